#include "plug/visual/PlugVisualPrimitives.h"

#include "plug/visual/PlugVecMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace plug_math;

#define CPLUGVISUALSPHERE_MEMBERS(X)
#define CPLUGVISUALSPHERE_CHUNKS(X)
#define CPLUGVISUALBOXQUADS_MEMBERS(X)
#define CPLUGVISUALBOXQUADS_CHUNKS(X)

MW_DEFINE_CLASS(CPlugVisualSphere, MwFactory<CPlugVisualSphere>, CPLUGVISUALSPHERE_MEMBERS,
                CPLUGVISUALSPHERE_CHUNKS);
MW_DEFINE_CLASS(CPlugVisualBoxQuads, MwFactory<CPlugVisualBoxQuads>, CPLUGVISUALBOXQUADS_MEMBERS,
                CPLUGVISUALBOXQUADS_CHUNKS);

namespace {

void SetColour(SPlugVertex3D& vertex, const GmColor& colour) {
    vertex.m_Color[0] = colour.r;
    vertex.m_Color[1] = colour.g;
    vertex.m_Color[2] = colour.b;
    vertex.m_Color[3] = colour.a;
}

// A box corner as three bits: bit 0 takes x from the far corner, bit 1 y, bit 2 z.
Vec3 Corner(u32 bits, const Vec3& near, const Vec3& far) {
    return {bits & 1 ? far.x : near.x, bits & 2 ? far.y : near.y, bits & 4 ? far.z : near.z};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Sphere

void CPlugVisualSphere::InitDefault() {
    Generate(8, 1.0f, {0.0f, 0.0f, 1.0f, 1.0f});
}

void CPlugVisualSphere::Generate(u32 segments, f32 radius, const GmColor& colour) {
    const u32 m = std::clamp(segments, 3u, kPlugSphereMaxSegments);
    const u32 ring = 2 * m - 1;
    const u32 count = PlugSphereVertexCount(m);
    SetVertexCount(count);
    // A visual drawn from a stream keeps its own array apart from the count: the sphere is
    // written there, so it is given the sphere's size.
    if (GetOwnVertexCount() != count)
        SetVertices(count, PlugAllocateVertices(count));

    SPlugVertex3D* vertices = GetOwnVertices();
    u32 next = 0;
    const auto put = [&](const Vec3& normal) {
        SPlugVertex3D& vertex = vertices[next++];
        vertex.m_Normal = normal;
        vertex.m_Position = Scale(normal, radius);
        SetColour(vertex, colour);
    };
    for (u32 i = 0; i + 1 < ring; ++i)
        put({0.0f, 1.0f, 0.0f});
    // The angles are sums of the 32-bit step taken in extended precision, so the last vertex of
    // a ring closes it at about 2π whatever the count.
    const f32 step = 3.1415927f / f32(m - 1);
    long double angle = 0.0L;
    for (u32 k = 1; k + 1 < m; ++k) {
        angle += step;
        const f32 s = f32(std::sin(angle));
        const f32 c = f32(std::cos(angle));
        long double around = 0.0L;
        for (u32 j = 0; j < ring; ++j) {
            put({f32(std::sin(around) * s), c, f32(std::cos(around) * s)});
            around += step;
        }
    }
    for (u32 i = 0; i + 1 < ring; ++i)
        put({0.0f, -1.0f, 0.0f});

    // North cap, the bands between consecutive rings, south cap; every triangle wound outward.
    std::vector<u16> indices;
    indices.reserve(size_t(6) * (ring - 1) * (m - 2));
    const auto triangle = [&](u32 a, u32 b, u32 c) {
        indices.insert(indices.end(), {u16(a), u16(b), u16(c)});
    };
    for (u32 t = 0; t + 1 < ring; ++t)
        triangle(t, ring - 1 + t, ring + t);
    for (u32 j = 1; j + 3 <= m; ++j)
        for (u32 g = j * ring; g + 1 < (j + 1) * ring; ++g) {
            triangle(g - 1, ring + g - 1, g);
            triangle(g, ring + g - 1, ring + g);
        }
    for (u32 t = 0; t + 1 < ring; ++t)
        triangle(count - ring + 1 + t, count - 2 * ring + 2 + t, count - 2 * ring + 1 + t);
    EnsureIndexBuffer().SetIndices(indices.data(), u32(indices.size()));

    m_BBoxCenter = Vec3();
    m_BBoxHalfDiag = {radius, radius, radius};
    for (TexCoordSet& set : m_TexCoordSets)
        FillTexCoords(set);
}

void CPlugVisualSphere::MakeDefaultTexCoords(TexCoordSet& set, u32) {
    set.Allocate(GetTexCoordVertexCount());
    FillTexCoords(set);
}

void CPlugVisualSphere::FillTexCoords(TexCoordSet& set) {
    const u32 bytes = set.ElementBytes();
    if (!set.m_Data || bytes < 8)
        return;
    // The sphere whose count reaches the vertex count; a count no sphere reaches (one read from
    // a file) takes the largest sphere, and only the first vertices get coordinates.
    const u32 n = GetTexCoordVertexCount();
    u32 m = 3;
    while (m < kPlugSphereMaxSegments && PlugSphereVertexCount(m) < n)
        ++m;
    const u32 ring = 2 * m - 1;
    const u32 limit = std::min({n, set.m_Count, PlugSphereVertexCount(m)});
    const u32 own = GetOwnVertexCount();
    const SPlugVertex3D* vertices = GetOwnVertices();
    u8* data = set.m_Data.get();
    u32 next = 0;
    const auto put = [&](long double u, f32 v) {
        if (next < limit) {
            const f32 uv[2] = {f32(u), v};
            std::memcpy(data + size_t(next) * bytes, uv, sizeof uv);
        }
        ++next;
    };
    const f32 h = 0.5f / f32(m - 1);
    const long double u0 = 0.25L / (m - 1);
    long double u = u0;
    for (u32 i = 0; i + 1 < ring; ++i, u += h)
        put(u, 1.0f);
    for (u32 k = 1; k + 1 < m; ++k) {
        u = 0.0L;
        for (u32 j = 0; j < ring; ++j, u += h) {
            const f32 y = next < own ? vertices[next].m_Normal.y : 0.0f;
            put(u, (y + 1.0f) * 0.5f);
        }
    }
    u = u0;
    for (u32 i = 0; i + 1 < ring; ++i, u += h)
        put(u, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Box quads

void CPlugVisualBoxQuads::Generate(const Vec3& p, const Vec3& q) {
    m_BBoxCenter = Scale(Add(p, q), 0.5f);
    m_BBoxHalfDiag = Scale(Sub(q, p), 0.5f);
    // Four corners per face, read as a quad in the order 0, 1, 3, 2.
    static constexpr struct {
        Vec3 Normal;
        u8 Corners[4];
    } kFaces[6] = {
        {{-1, 0, 0}, {0, 4, 2, 6}}, {{1, 0, 0}, {1, 3, 5, 7}},  {{0, -1, 0}, {1, 5, 0, 4}},
        {{0, 1, 0}, {3, 2, 7, 6}},  {{0, 0, -1}, {1, 0, 3, 2}}, {{0, 0, 1}, {5, 7, 4, 6}},
    };
    PlugVertexArray block = PlugAllocateVertices(24);
    for (u32 f = 0; f < 6; ++f)
        for (u32 c = 0; c < 4; ++c) {
            SPlugVertex3D& vertex = block[4 * f + c];
            vertex.m_Position = Corner(kFaces[f].Corners[c], p, q);
            vertex.m_Normal = kFaces[f].Normal;
            SetColour(vertex, {1.0f, 1.0f, 1.0f, 1.0f});
        }
    SetVertices(24, std::move(block));
}

// ---------------------------------------------------------------------------------------------
// Box triangles

void CPlugVisualTriangles::BuildBoxTriangles(f32 a, f32 b, f32 c, const GmColor& colour) {
    // Two triangles per face; corners as bits (set: the positive side on that axis).
    static constexpr struct {
        Vec3 Normal;
        u8 Corners[6];
    } kFaces[6] = {
        {{0, -1, 0}, {0, 5, 4, 0, 1, 5}}, {{-1, 0, 0}, {0, 4, 6, 0, 6, 2}},
        {{0, 0, -1}, {0, 3, 1, 0, 2, 3}}, {{0, 0, 1}, {7, 6, 4, 7, 4, 5}},
        {{1, 0, 0}, {7, 5, 1, 7, 1, 3}},  {{0, 1, 0}, {7, 2, 6, 7, 3, 2}},
    };
    const Vec3 low{-a, -b, -c}, high{a, b, c};
    PlugVertexArray block = PlugAllocateVertices(36);
    for (u32 f = 0; f < 6; ++f)
        for (u32 k = 0; k < 6; ++k) {
            SPlugVertex3D& vertex = block[6 * f + k];
            vertex.m_Position = Corner(kFaces[f].Corners[k], low, high);
            vertex.m_Normal = kFaces[f].Normal;
            SetColour(vertex, colour);
        }
    SetVertices(36, std::move(block));
    m_BBoxCenter = Vec3();
    m_BBoxHalfDiag = high;
}

void CPlugVisualTrianglesBox::MakeDefaultTexCoords(TexCoordSet& set, u32 layout) {
    constexpr f32 T = 1.0f / 3.0f, W = 2.0f / 3.0f, H = 0.5f;
    // Per face (−Y, −X, −Z, +Z, +X, +Y), the six (u, v) pairs in vertex order.
    static constexpr f32 kWhole[36][2] = {
        {0, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, // −Y
        {0, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 1}, {1, 0}, // −X
        {0, 0}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}, // −Z
        {1, 1}, {0, 1}, {0, 0}, {1, 1}, {0, 0}, {1, 0}, // +Z
        {1, 1}, {0, 1}, {0, 0}, {1, 1}, {0, 0}, {1, 0}, // +X
        {1, 1}, {0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}, // +Y
    };
    static constexpr f32 kGrid[36][2] = {
        {W, 0}, {1, H}, {1, 0}, {W, 0}, {W, H}, {1, H}, // −Y
        {1, H}, {W, H}, {W, 1}, {1, H}, {W, 1}, {1, 1}, // −X
        {0, 0}, {T, H}, {T, 0}, {0, 0}, {0, H}, {T, H}, // −Z
        {T, 1}, {W, 1}, {W, H}, {T, 1}, {W, H}, {T, H}, // +Z
        {T, 1}, {T, H}, {0, H}, {T, 1}, {0, H}, {0, 1}, // +X
        {W, 0}, {T, H}, {W, H}, {W, 0}, {T, 0}, {T, H}, // +Y
    };
    set.m_Format = 0;
    set.Allocate(36);
    // Other layouts have no table: their elements stay zero.
    if (layout == 0)
        std::memcpy(set.m_Data.get(), kWhole, sizeof kWhole);
    else if (layout == 1 || layout == 2)
        std::memcpy(set.m_Data.get(), kGrid, sizeof kGrid);
}
