#pragma once
// The 3D visuals whose triangles follow from the vertex order: CPlugVisualQuads (every four
// vertices a quad, drawn as the two triangles of a strip: 4k, 4k + 1, 4k + 2 and 4k + 1, 4k + 3,
// 4k + 2) and CPlugVisualTriangles (every three vertices a triangle). Neither stores indices; they
// answer the triangulated index list, the texture-space queries, face flipping, default texture
// coordinates and neighbours from the order alone.
//
// Only whole quads and whole triangles are used: a file may hold a vertex count that is not a
// multiple of 4 (or 3), and the trailing vertices then belong to no primitive.
#include "core/math/GmColor.h"
#include "plug/visual/PlugVisual3D.h"

// Indices of the whole quads of n vertices: 6 per quad.
inline u32 PlugQuadIndexCount(u32 n) {
    return n / 4 * 6;
}
// Writes the indices of the whole quads of n vertices (16-bit, as every index list).
void PlugCopyQuadIndices(u32 n, u16* destination);
// One element per vertex: each whole quad (0, 0), (1, 0), (0, 1), (1, 1) in the first two floats
// of its elements; trailing elements stay zero.
void PlugMakeQuadTexCoords(TexCoordSet& set, u32 n);
// The texture-space inside test of point q against the triangle t0 t1 t2, all in 32-bit floats:
// true with s and t (q = t0 + s (t1 - t0) + t (t2 - t0)) when q lies in the triangle, its border
// included. A triangle of no area, or one so thin that the quotients would pass 100000, holds
// nothing.
bool PlugTexSpaceInside(const Vec2& q, const Vec2& t0, const Vec2& t1, const Vec2& t2, f32& s,
                        f32& t);

class CPlugVisualQuads : public CPlugVisual3D {
    MW_DECLARE_CLASS(CPlugVisualQuads, CPlugVisual3D, 0x09027000)
public:
    CPlugVisualQuads() = default;
    CPlugVisualQuads(const CPlugVisualQuads& source) = default;

    u32 GetVisualKind() override { return 6; }
    CPlugVisual* Clone() override { return new CPlugVisualQuads(*this); }
    // Whole quads only; no direct data.
    u32 GetIndexCount(const u16** data) override;
    void CopyIndices(u16* destination) override;
    // The first triangle of a whole quad whose texture points in set `set` hold the point gives
    // `out` by interpolation (1); 0 when none does. The position is not used.
    u32 FindTexSpaceVertex(const Vec2& point, SPlugVertex3D* out, u32 set, u32*) override;
    void FlipFaces() override {}
    void MakeDefaultTexCoords(TexCoordSet& set, u32) override;
    // The two vertices next to v on its quad's outline; nothing for a vertex outside the whole
    // quads.
    void GetNeighbourVertices(u32 v, CFastBuffer<u16>& out) override;
};

class CPlugVisualTriangles : public CPlugVisual3D {
    MW_DECLARE_CLASS(CPlugVisualTriangles, CPlugVisual3D, 0x09028000)
public:
    CPlugVisualTriangles() = default;
    CPlugVisualTriangles(const CPlugVisualTriangles& source) = default;

    u32 GetVisualKind() override { return 9; }
    CPlugVisual* Clone() override { return new CPlugVisualTriangles(*this); }
    // 0 ... count - 1 (trailing vertices included; whole-triangle loops ignore them).
    u32 GetIndexCount(const u16** data) override;
    void CopyIndices(u16* destination) override;

    // The texture-space queries search the whole triangles from the one whose first vertex is
    // *position (0 without a position, or when that triangle would not be whole), wrapping to 0,
    // and store the first vertex of the triangle found back in *position.
    //
    // The triangle that GmTriangleBarycentric2D says meets the box (min x, min y, max x, max y):
    // the first one holding the box's centre, else the last one that meets it (1); 0 for none.
    u32 FindTexSpaceTriangle(const f32* box, u32 set, u32* position, u16* indices) override;
    // The hit record of the first triangle holding the point (1); 0 for none.
    u32 FindTexSpaceHit(const Vec2& point, u32 set, u32* position, SPlugRayHit* hit) override;
    // `out` interpolated in the first triangle holding the point (1); 0 for none.
    u32 FindTexSpaceVertex(const Vec2& point, SPlugVertex3D* out, u32 set, u32* position) override;
    // Every whole triangle turns over: its first two vertex records and texture elements swap,
    // its normals are negated. Raises pending layout.
    void FlipFaces() override;

    // The box of half sizes a, b and c around the origin (see PlugVisualPrimitives.cpp): 36 new
    // vertices with the colour, two triangles per face, and the bounding box. Nothing pending is
    // raised; the sets stay as they are.
    void BuildBoxTriangles(f32 a, f32 b, f32 c, const GmColor& colour);

private:
    // The search of the point queries: the first whole triangle holding the point, with its
    // first vertex and s, t. False when the set is missing or nothing holds the point.
    bool FindTriangle(const Vec2& point, u32 set, u32* position, u32& first, f32& s, f32& t);
};
