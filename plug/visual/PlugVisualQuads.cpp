/*
 * Gives the quad and triangle visuals their class records and everything they derive from vertex
 * order alone: index lists, texture-space searches, neighbours and face flipping. The free helpers
 * PlugCopyQuadIndices, PlugMakeQuadTexCoords and the inside test PlugTexSpaceInside are shared
 * through the header. Both triangle point queries go through FindTriangle, and it and
 * FindTexSpaceTriangle walk the triangles with WalkTriangles from a caller-held position. Every
 * texture query reads a set's elements through TexPoint, as two floats at an 8-byte stride.
 */
#include "plug/visual/PlugVisualQuads.h"

#include "core/math/GmQuery.h"
#include "plug/visual/PlugVecMath.h"

#include <cmath>
#include <cstring>
#include <utility>

using namespace plug_math;

#define CPLUGVISUALQUADS_MEMBERS(X)
#define CPLUGVISUALQUADS_CHUNKS(X)
#define CPLUGVISUALTRIANGLES_MEMBERS(X)
#define CPLUGVISUALTRIANGLES_CHUNKS(X)

MW_DEFINE_CLASS(CPlugVisualQuads, MwFactory<CPlugVisualQuads>, CPLUGVISUALQUADS_MEMBERS,
                CPLUGVISUALQUADS_CHUNKS);
MW_DEFINE_CLASS(CPlugVisualTriangles, MwFactory<CPlugVisualTriangles>, CPLUGVISUALTRIANGLES_MEMBERS,
                CPLUGVISUALTRIANGLES_CHUNKS);

// ---------------------------------------------------------------------------------------------
// Shared by the quad visuals

void PlugCopyQuadIndices(u32 n, u16* destination) {
    // Each whole quad q yields the triangles 4q, 4q+1, 4q+2 and 4q+1, 4q+3, 4q+2; for n = 10 that
    // is 0 1 2 1 3 2 4 5 6 5 7 6, and vertices 8 and 9 get no index.
    for (u32 q = 0; q < n / 4; ++q) {
        const u32 k = 4 * q;
        const u16 quad[6] = {u16(k), u16(k + 1), u16(k + 2), u16(k + 1), u16(k + 3), u16(k + 2)};
        std::memcpy(destination + size_t(q) * 6, quad, sizeof quad);
    }
}

void PlugMakeQuadTexCoords(TexCoordSet& set, u32 n) {
    // The set is sized for all n elements before the width check, so a set narrower than two
    // floats is allocated but never written.
    set.Allocate(n);
    const u32 bytes = set.ElementBytes();
    if (bytes < 8)
        return;
    static constexpr f32 kCorners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // Only whole quads are written, and the corner order follows the index order: for n = 6,
    // elements 0 to 3 get the corners and elements 4 and 5 are left alone.
    for (u32 i = 0; i < n / 4 * 4; ++i)
        std::memcpy(set.m_Data.get() + size_t(i) * bytes, kCorners[i % 4], sizeof kCorners[0]);
}

bool PlugTexSpaceInside(const Vec2& q, const Vec2& t0, const Vec2& t1, const Vec2& t2, f32& s,
                        f32& t) {
    // Every step is a 32-bit float operation: a wider type would move points on the edges.
    const f32 dx = q.x - t0.x;
    const f32 dy = q.y - t0.y;
    const f32 e1u = t1.x - t0.x, e1v = t1.y - t0.y;
    const f32 e2u = t2.x - t0.x, e2v = t2.y - t0.y;
    // This is Cramer's rule on q − t0 = s e1 + t e2, with det the edge cross product and ns, nt
    // the numerators. For t0 (0, 0), t1 (1, 0), t2 (0, 1) and q (0.25, 0.5), det 1, ns 0.25 and nt
    // 0.5 give s 0.25 and t 0.5, which is inside because 0.75 ≤ 1.
    const f32 det = e1u * e2v - e1v * e2u;
    const f32 g = std::fabs(det) * 100000.0f;
    const f32 ns = e2v * dx - e2u * dy;
    const f32 nt = dy * e1u - e1v * dx;
    // With det 0, g is 0 and no numerator is below it, so a degenerate triangle fails here before
    // any division; the negated form also rejects NaN.
    if (!(std::fabs(ns) < g) || !(std::fabs(nt) < g))
        return false;
    const f32 ss = ns / det;
    const f32 tt = nt / det;
    if (!(ss >= 0.0f && tt >= 0.0f && ss + tt <= 1.0f))
        return false;
    s = ss;
    t = tt;
    return true;
}

namespace {

// Element i of a set read as two floats (the queries' reading, whatever the set's format).
Vec2 TexPoint(const TexCoordSet& set, u32 i) {
    Vec2 p;
    std::memcpy(&p, set.m_Data.get() + size_t(i) * 8, sizeof p);
    return p;
}

// The set a query names, when it exists and has data.
const TexCoordSet* QuerySet(const std::vector<TexCoordSet>& sets, u32 set) {
    return set < sets.size() && sets[set].m_Data ? &sets[set] : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Quads

u32 CPlugVisualQuads::GetIndexCount(const u16** data) {
    if (data)
        *data = nullptr;
    // No index array is stored, so data is nulled and callers fill their own through CopyIndices,
    // 6 indices per whole quad.
    return PlugQuadIndexCount(GetVertexCount());
}

void CPlugVisualQuads::CopyIndices(u16* destination) {
    PlugCopyQuadIndices(GetVertexCount(), destination);
}

u32 CPlugVisualQuads::FindTexSpaceVertex(const Vec2& point, SPlugVertex3D* out, u32 set, u32*) {
    const TexCoordSet* tex = QuerySet(m_TexCoordSets, set);
    if (!tex)
        return 0;
    // Whole quads whose vertices all have an element.
    const u32 n = std::min(GetVertexCount(), tex->m_Count) / 4 * 4;
    for (u32 k = 0; k < n; k += 4) {
        // i0 = k tests k, k+1, k+2 and i0 = k+1 tests k+1, k+2, k+3, the same vertices as the
        // quad's two index triangles; s and t are measured from i0.
        for (const u32 i0 : {k, k + 1}) {
            f32 s = 0.0f, t = 0.0f;
            if (!PlugTexSpaceInside(point, TexPoint(*tex, i0), TexPoint(*tex, i0 + 1),
                                    TexPoint(*tex, i0 + 2), s, t))
                continue;
            InterpolateVertex(out, s, t, i0, i0 + 1, i0 + 2);
            return 1;
        }
    }
    return 0;
}

void CPlugVisualQuads::MakeDefaultTexCoords(TexCoordSet& set, u32) {
    PlugMakeQuadTexCoords(set, GetTexCoordVertexCount());
}

void CPlugVisualQuads::GetNeighbourVertices(u32 v, CFastBuffer<u16>& out) {
    out.m_Count = 0;
    if (v >= GetVertexCount() / 4 * 4)
        return;
    // The outline runs 0, 1, 3, 2: corners 0 and 3 touch 1 and 2, corners 1 and 2 touch 0 and 3.
    const u32 q = v & ~3u;
    const bool outer = (v & 3) == 0 || (v & 3) == 3;
    out.Add(u16(q + (outer ? 1 : 0)));
    out.Add(u16(q + (outer ? 2 : 3)));
}

// ---------------------------------------------------------------------------------------------
// Triangles

u32 CPlugVisualTriangles::GetIndexCount(const u16** data) {
    if (data)
        *data = nullptr;
    return GetVertexCount();
}

void CPlugVisualTriangles::CopyIndices(u16* destination) {
    const u32 n = GetVertexCount();
    for (u32 i = 0; i < n; ++i)
        destination[i] = u16(i);
}

namespace {

// The walk of the triangle searches: `triangles` whole triangles of n vertices from the one at
// `start`, wrapping to 0 when the next would not be whole. visit(first) answers true to stop.
template <class Visit>
void WalkTriangles(u32 n, u32 start, Visit visit) {
    // For n = 9 and start 7, triangle 7 is not whole (9 − 7 = 2), so the walk visits 0, 3 and 6,
    // then stops after three. Start 1 visits 1 and 4, then wraps to 0.
    const u32 triangles = n / 3;
    u32 first = start;
    for (u32 i = 0; i < triangles; ++i, first += 3) {
        // Compared without adding: a start near the top of the range would wrap.
        if (first > n || n - first < 3)
            first = 0;
        if (visit(first))
            return;
    }
}

} // namespace

bool CPlugVisualTriangles::FindTriangle(const Vec2& point, u32 set, u32* position, u32& first,
                                        f32& s, f32& t) {
    const TexCoordSet* tex = QuerySet(m_TexCoordSets, set);
    if (!tex)
        return false;
    const u32 n = std::min(GetVertexCount(), tex->m_Count);
    bool found = false;
    // The position is passed as it is, whereas FindTexSpaceTriangle rounds its own down to a
    // multiple of 3.
    WalkTriangles(n, position ? *position : 0, [&](u32 i0) {
        found = PlugTexSpaceInside(point, TexPoint(*tex, i0), TexPoint(*tex, i0 + 1),
                                   TexPoint(*tex, i0 + 2), s, t);
        first = i0;
        return found;
    });
    // first changes on every visit, so the position is written back only on success. s and t then
    // belong to the triangle found, because the inside test writes them only when it succeeds.
    if (found && position)
        *position = first;
    return found;
}

u32 CPlugVisualTriangles::FindTexSpaceTriangle(const f32* box, u32 set, u32* position,
                                               u16* indices) {
    const TexCoordSet* tex = QuerySet(m_TexCoordSets, set);
    if (!tex)
        return 0;
    const GmBox2D rect{{box[0], box[1]}, {box[2], box[3]}};
    const u32 n = std::min(GetVertexCount(), tex->m_Count);
    // The start is rounded down to a triangle start, so position 7 starts the walk at 6.
    const u32 start = position ? *position / 3 * 3 : 0;
    bool found = false;
    WalkTriangles(n, start, [&](u32 i0) {
        bool inside = false;
        if (!GmTriangleBarycentric2D(rect, TexPoint(*tex, i0), TexPoint(*tex, i0 + 1),
                                     TexPoint(*tex, i0 + 2), inside, nullptr, nullptr, nullptr,
                                     false))
            return false;
        // Every triangle that meets the box overwrites position and indices before the stop test,
        // so when no triangle sets inside, the last one met remains.
        found = true;
        if (position)
            *position = i0;
        indices[0] = u16(i0);
        indices[1] = u16(i0 + 1);
        indices[2] = u16(i0 + 2);
        return inside;
    });
    return found ? 1 : 0;
}

u32 CPlugVisualTriangles::FindTexSpaceHit(const Vec2& point, u32 set, u32* position,
                                          SPlugRayHit* hit) {
    u32 first = 0;
    f32 s = 0.0f, t = 0.0f;
    if (!FindTriangle(point, set, position, first, s, t))
        return 0;
    if (hit)
        *hit = {first / 3, {u16(first), u16(first + 1), u16(first + 2)}, s, t};
    return 1;
}

u32 CPlugVisualTriangles::FindTexSpaceVertex(const Vec2& point, SPlugVertex3D* out, u32 set,
                                             u32* position) {
    u32 first = 0;
    f32 s = 0.0f, t = 0.0f;
    if (!FindTriangle(point, set, position, first, s, t))
        return 0;
    InterpolateVertex(out, s, t, first, first + 1, first + 2);
    return 1;
}

void CPlugVisualTriangles::FlipFaces() {
    // Only the visual's own vertices change, and only in whole triangles; swapping the first two
    // turns a, b, c into b, a, c, which reverses the winding.
    const u32 own = GetOwnVertexCount() / 3 * 3;
    SPlugVertex3D* v = GetOwnVertices();
    for (u32 k = 0; k < own; k += 3) {
        std::swap(v[k], v[k + 1]);
        for (u32 c = 0; c < 3; ++c)
            v[k + c].m_Normal = Neg(v[k + c].m_Normal);
    }
    // Texture elements of the first two vertices of each whole triangle, whatever their size.
    u8 scratch[16];
    for (TexCoordSet& set : m_TexCoordSets) {
        const u32 bytes = set.ElementBytes();
        if (!set.m_Data || bytes == 0)
            continue;
        u8* data = set.m_Data.get();
        // Each set is walked by its own element count rather than the vertex count, and a trailing
        // partial triangle is skipped by k + 3 ≤ count.
        for (u32 k = 0; k + 3 <= set.m_Count; k += 3) {
            u8* a = data + size_t(k) * bytes;
            std::memcpy(scratch, a, bytes);
            std::memcpy(a, a + bytes, bytes);
            std::memcpy(a + bytes, scratch, bytes);
        }
    }
    RaisePending(s_PendingLayoutBit);
}
