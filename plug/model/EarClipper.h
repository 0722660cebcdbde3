#pragma once
// The cut of one polygon into triangles by ear clipping, shared by the visual conversion, the
// collision meshes and the OBJ reader's largest faces.
//
// An ear is a convex corner whose triangle (the corner and its two ring neighbours) holds no
// reflex corner of the ring: clipping it never covers anything outside the polygon. Among the
// ears the first in corner order whose successor is reflex is clipped, else the first ear of any
// kind: a polygon whose cut by the plain rule (the first convex corner followed by a reflex one)
// stays inside it is cut as that rule cuts it (short of a reflex corner lying on an ear's edge,
// which the test counts as inside), and a convex polygon is fanned from its first corner, so
// ordinary meshes keep their triangles. Only a polygon that is not simple (or not planar) can be
// left without an ear; the plain rule then goes on, and a ring without a reflex corner is fanned
// from its first corner.
//
// Bounded work: the reflex corners wait in a grid over the polygon's plane, so an ear test looks
// only at the cells the triangle crosses, and the tests of one polygon look at no more than
// WorkLimit(n) rows, cells and corners. Past that bound (only a hostile or damaged polygon comes
// near it) the tests stop, every convex corner counting as an ear from then on (the plain rule's
// choice first), and the cut is counted (m_CutPolygons), for the caller's log line.
#include "core/math/Vec.h"
#include "platform/Types.h"

#include <span>
#include <vector>

class EarClipper {
public:
    // The cells and corners the ear tests of a polygon of n corners may look at.
    // Polygons of thousands of corners (spirals, combs, stars) take 10 to 40 a corner.
    static constexpr u64 s_WorkPerCorner = 96;
    static constexpr u64 s_WorkBase = 4096;
    // The limit in force for a polygon of n corners.
    static u64 WorkLimit(u64 n);
    // What Clip may answer for a polygon of n corners: the limit, the ear tests themselves (one
    // a corner at the start, three a clipped ear) and a last making of the grid.
    static u64 WorkBound(u64 n) { return WorkLimit(n) + 5 * n; }
    // Lowers the limit (each term at most its default) for the polygons cut after the call;
    // SetWorkLimit(s_WorkPerCorner, s_WorkBase) restores it. For tests, which meet the bound on
    // small polygons this way; the product keeps the defaults.
    static void SetWorkLimit(u64 perCorner, u64 base);

    // Appends to `out` the n - 2 triangles of the polygon whose corner positions are given, three
    // corner numbers each (nothing for fewer than three corners); returns the work done.
    u64 Clip(std::span<const Vec3> positions, std::vector<u32>& out);

    // Polygons whose ear tests reached their bound, over the clipper's life.
    u64 m_CutPolygons = 0;
    // The log line for `polygons` such polygons, its tag naming the caller.
    static void LogCut(const char* tag, u64 polygons);

private:
    enum : u8 { kTierPlainEar, kTierEar, kTierPlain, kTierNone };

    void Project(std::span<const Vec3> p, const Vec3& normal);
    void BuildGrid();
    u32 CellOf(u32 i) const;
    void CellRange(double lo, double hi, bool vertical, u32& first, u32& last) const;
    void InsertReflex(u32 i);
    void RemoveReflex(u32 i);
    void UpdateConvex(std::span<const Vec3> p, u32 i);
    // Whether a reflex corner lies in the triangle of corner e (its edges included, corners at
    // the positions of its two neighbours excepted); false, uncounted, once the work is spent.
    bool IsBlocked(u32 e);
    // The corner's tier from its flags, its ear test run again when `test`.
    u8 Evaluate(u32 i, bool test);
    void Push(u32 i);

    std::vector<u32> m_Prev;
    std::vector<u32> m_Next;
    std::vector<u8> m_Convex;
    std::vector<u8> m_Clipped;
    std::vector<u8> m_Valid;
    std::vector<u8> m_Tier;
    // The corners in the polygon's plane: the axis along which its normal is longest dropped,
    // oriented so that a convex corner turns counter-clockwise.
    std::vector<double> m_U;
    std::vector<double> m_V;
    // The reflex corners by grid cell, in doubly linked lists, and a bit per cell that holds
    // any, row by row.
    std::vector<u32> m_CellHead;
    std::vector<u64> m_Occupied;
    u32 m_RowWords = 1;
    std::vector<u32> m_CellNext;
    std::vector<u32> m_CellPrev;
    std::vector<u32> m_CellOfCorner;
    u32 m_GridSize[2] = {1, 1};
    // The reflex corners the grid was made for.
    u32 m_GridCorners = 0;
    double m_GridMin[2] = {0.0, 0.0};
    double m_GridMax[2] = {0.0, 0.0};
    // A corner turned reflex outside the grid's box: the grid is made again.
    bool m_GridStale = false;
    double m_GridScale[2] = {0.0, 0.0};
    // Entries tier * n + corner, lowest on top; entries whose corner changed tier are stale.
    std::vector<u64> m_Heap;
    Vec3 m_Reference;
    u32 m_Count = 0;
    u32 m_ReflexCount = 0;
    u64 m_Work = 0;
    u64 m_Limit = 0;
    bool m_Spent = false;
};
