// The generated visuals: spheres (counts, limits, the mesh's soundness, its cache behaviour as
// meshoptimizer measures it, texture coordinates for any vertex count), boxes of quads and of
// triangles (their tables checked against their own normals) and the box form's cube layouts,
// clone and saved form.
#include "plug/visual/PlugVisualPrimitives.h"

#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <meshoptimizer.h>
#include <vector>

namespace {

class PlugVisualPrimitives : public CPlugNodCountFixture {};

template <class T>
T& Make(CMwNodRef& held) {
    held.Set(new T);
    return static_cast<T&>(*held.Get());
}

std::vector<u16> IndicesOf(CPlugVisualIndexed& visual) {
    u32 count = 0;
    const u16* data = nullptr;
    visual.GetIndexArray(&count, &data);
    return std::vector<u16>(data, data + count);
}

std::vector<f32> Floats(const TexCoordSet& set) {
    std::vector<f32> out(size_t(set.m_Count) * set.ElementBytes() / 4);
    std::memcpy(out.data(), set.m_Data.get(), out.size() * 4);
    return out;
}

Vec3 Minus(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 CrossOf(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f32 DotOf(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// FNV-1a over the bytes: pins the generated bits.
u64 Fnv(const void* data, size_t bytes, u64 hash = 0xCBF29CE484222325ull) {
    const auto* p = static_cast<const u8*>(data);
    for (size_t i = 0; i < bytes; ++i)
        hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

// ---------------------------------------------------------------------------------------------
// Sphere

// Segments below 3 give the 3-segment sphere, above 181 the 181-segment one (the most 16-bit
// indices reach); vertex and triangle counts follow m (2m − 1) − 2 and 2 (2m − 2)(m − 2).
TEST_F(PlugVisualPrimitives, SphereCountsAndLimits) {
    const struct {
        u32 Segments;
        u32 Vertices;
        u32 Triangles;
    } cases[] = {
        {0, 13, 8},           {2, 13, 8},           {3, 13, 8},
        {8, 118, 168},        {10, 188, 288},       {181, 65339, 128880},
        {182, 65339, 128880}, {200, 65339, 128880}, {1u << 31, 65339, 128880},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Segments);
        CMwNodRef held;
        auto& sphere = Make<CPlugVisualSphere>(held);
        sphere.Generate(c.Segments, 2.5f, {0.25f, 0.5f, 0.75f, 1.0f});
        EXPECT_EQ(sphere.GetVertexCount(), c.Vertices);
        EXPECT_EQ(sphere.GetOwnVertexCount(), c.Vertices);
        EXPECT_EQ(IndicesOf(sphere).size(), size_t(3) * c.Triangles);
        EXPECT_EQ(sphere.m_BBoxCenter.x, 0.0f);
        EXPECT_EQ(sphere.m_BBoxHalfDiag.y, 2.5f);
        const SPlugVertex3D* v = sphere.GetOwnVertices();
        for (u32 i = 0; i < c.Vertices; i += 97) {
            EXPECT_NEAR(std::sqrt(DotOf(v[i].m_Position, v[i].m_Position)), 2.5f, 1e-5f);
            EXPECT_EQ(v[i].m_Color[2], 0.75f);
        }
    }
}

// A sphere drawn from a vertex stream keeps its own array apart from the stream's count: the
// generator gives that array the sphere's records rather than writing past it.
TEST_F(PlugVisualPrimitives, SphereOnAVisualDrawnFromAStream) {
    CMwNodRef held, stream(new CPlugVertexStream);
    auto& sphere = Make<CPlugVisualSphere>(held);
    MakeInterleavedStream(static_cast<CPlugVertexStream&>(*stream.Get()), 3);
    sphere.AddVertexStream(static_cast<CPlugVertexStream*>(stream.Get()));
    sphere.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
    sphere.Generate(4, 1.0f, {});
    EXPECT_EQ(sphere.GetOwnVertexCount(), 26u);
    EXPECT_EQ(sphere.GetOwnVertices()[25].m_Position.y, -1.0f);
    EXPECT_EQ(sphere.m_TexCoordSets[0].m_Count, 26u);
    EXPECT_EQ(IndicesOf(sphere).size(), 3u * 24);
}

// The default content: 8 segments of radius 1 in opaque blue.
TEST_F(PlugVisualPrimitives, SphereDefault) {
    CMwNodRef held;
    auto& sphere = Make<CPlugVisualSphere>(held);
    sphere.InitDefault();
    ASSERT_EQ(sphere.GetVertexCount(), 118u);
    EXPECT_EQ(IndicesOf(sphere).size(), 3u * 168);
    EXPECT_EQ(sphere.GetVisualKind(), 2u);
    EXPECT_EQ(sphere.m_BBoxHalfDiag.x, 1.0f);
    for (u32 i = 0; i < 118; ++i) {
        const SPlugVertex3D& v = sphere.GetOwnVertices()[i];
        EXPECT_NEAR(std::sqrt(DotOf(v.m_Position, v.m_Position)), 1.0f, 1e-6f);
        EXPECT_EQ(std::vector<f32>(v.m_Color, v.m_Color + 4), (std::vector<f32>{0, 0, 1, 1}));
    }
    // The poles lead and close the array.
    EXPECT_EQ(sphere.GetOwnVertices()[0].m_Position.y, 1.0f);
    EXPECT_EQ(sphere.GetOwnVertices()[117].m_Position.y, -1.0f);
}

// For every segment count the mesh is sound: indices in range, no triangle without area, every
// triangle wound outward, no edge shared by more than two triangles.
TEST_F(PlugVisualPrimitives, SphereMeshIsSoundForEverySegmentCount) {
    for (u32 m = 3; m <= kPlugSphereMaxSegments; ++m) {
        CMwNodRef held;
        auto& sphere = Make<CPlugVisualSphere>(held);
        sphere.Generate(m, 1.0f, {});
        const std::vector<u16> indices = IndicesOf(sphere);
        const u32 n = sphere.GetVertexCount();
        const SPlugVertex3D* v = sphere.GetOwnVertices();
        std::vector<u32> edges;
        edges.reserve(indices.size());
        u32 bad = 0;
        for (size_t t = 0; t < indices.size(); t += 3) {
            const u32 a = indices[t], b = indices[t + 1], c = indices[t + 2];
            if (a >= n || b >= n || c >= n || a == b || b == c || a == c) {
                ++bad;
                continue;
            }
            const Vec3 face = CrossOf(Minus(v[b].m_Position, v[a].m_Position),
                                      Minus(v[c].m_Position, v[a].m_Position));
            const Vec3 centroid{(v[a].m_Position.x + v[b].m_Position.x + v[c].m_Position.x) / 3,
                                (v[a].m_Position.y + v[b].m_Position.y + v[c].m_Position.y) / 3,
                                (v[a].m_Position.z + v[b].m_Position.z + v[c].m_Position.z) / 3};
            if (!(DotOf(face, face) > 0.0f) || !(DotOf(face, centroid) > 0.0f))
                ++bad;
            for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}})
                edges.push_back(std::min(p, q) << 16 | std::max(p, q));
        }
        std::sort(edges.begin(), edges.end());
        u32 crowded = 0;
        for (size_t i = 2; i < edges.size(); ++i)
            crowded += edges[i] == edges[i - 2];
        ASSERT_EQ(bad, 0u) << m << " segments";
        ASSERT_EQ(crowded, 0u) << m << " segments";
    }
}

// The vertex and triangle order measured by meshoptimizer's FIFO cache of 16 entries: the
// average cache miss ratio of the sphere's order at each size.
TEST_F(PlugVisualPrimitives, SphereOrderMeasuredByMeshoptimizer) {
    const struct {
        u32 Segments;
        f32 Acmr;
    } cases[] = {{3, 1.625f}, {8, 1.238f}, {10, 1.181f}, {32, 1.049f}, {64, 1.024f}, {181, 1.008f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Segments);
        CMwNodRef held;
        auto& sphere = Make<CPlugVisualSphere>(held);
        sphere.Generate(c.Segments, 1.0f, {});
        const std::vector<u16> indices = IndicesOf(sphere);
        const std::vector<u32> wide(indices.begin(), indices.end());
        const meshopt_VertexCacheStatistics stats =
            meshopt_analyzeVertexCache(wide.data(), wide.size(), sphere.GetVertexCount(), 16, 0, 0);
        EXPECT_NEAR(stats.acmr, c.Acmr, 0.0005f);
    }
}

// The generated bits of two spheres, pinned: the angles and the coordinate sums are taken in
// extended precision and stored as 32-bit floats, so a change of type or order shows here.
TEST_F(PlugVisualPrimitives, SphereBitsArePinned) {
    const struct {
        u32 Segments;
        u64 Hash;
    } cases[] = {{8, 0x2477ABC986783C63ull}, {32, 0xB87ADD4BB9D8F82Bull}};
    for (const auto& c : cases) {
        CMwNodRef held;
        auto& sphere = Make<CPlugVisualSphere>(held);
        sphere.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
        sphere.Generate(c.Segments, 1.5f, {1, 0.5f, 0.25f, 1});
        const std::vector<u16> indices = IndicesOf(sphere);
        u64 hash = Fnv(sphere.GetOwnVertices(), size_t(sphere.GetVertexCount()) * 40);
        hash = Fnv(indices.data(), indices.size() * 2, hash);
        const TexCoordSet& set = sphere.m_TexCoordSets[0];
        hash = Fnv(set.m_Data.get(), size_t(set.m_Count) * 8, hash);
        EXPECT_EQ(hash, c.Hash) << c.Segments << std::hex << " 0x" << hash;
    }
}

// The 3-segment sphere's coordinates: the pole copies a quarter step in, the ring from 0 to 1 on
// the equator (v one half), whether the set is made or refilled by Generate; a wider set gets the
// pairs in the first two floats of its elements.
TEST_F(PlugVisualPrimitives, SphereTexCoords) {
    CMwNodRef held;
    auto& sphere = Make<CPlugVisualSphere>(held);
    TexCoordSet wide;
    wide.m_Format = 2;
    wide.Allocate(4);
    ASSERT_EQ(sphere.AddTexCoordSet(wide), 0);
    sphere.Generate(3, 1.0f, {});
    for (u32 i = 4; i < 9; ++i)
        EXPECT_NEAR(sphere.GetOwnVertices()[i].m_Normal.y, 0.0f, 1e-6f) << i;
    const std::vector<f32> expected = {
        0.125f, 1,    0.375f, 1,    0.625f, 1,    0.875f, 1,             // north pole copies
        0,      0.5f, 0.25f,  0.5f, 0.5f,   0.5f, 0.75f,  0.5f, 1, 0.5f, // the ring
        0.125f, 0,    0.375f, 0,    0.625f, 0,    0.875f, 0,             // south pole copies
    };
    TexCoordSet made;
    sphere.MakeDefaultTexCoords(made, 0);
    ASSERT_EQ(made.m_Count, 13u);
    const std::vector<f32> got = Floats(made);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-6f) << i;
    const TexCoordSet& refilled = sphere.m_TexCoordSets[0];
    ASSERT_EQ(refilled.m_Count, 13u);
    const std::vector<f32> four = Floats(refilled);
    for (u32 i = 0; i < 13; ++i) {
        EXPECT_EQ(four[4 * i], got[2 * i]) << i;
        EXPECT_EQ(four[4 * i + 1], got[2 * i + 1]) << i;
        EXPECT_EQ(four[4 * i + 2], 0.0f) << i;
        EXPECT_EQ(four[4 * i + 3], 0.0f) << i;
    }
}

// A vertex count that is no sphere's (a file may hold any): the search ends at 181 segments and
// only as many elements as there are vertices are written, the rest of a larger sphere's are
// left out, and vertices past the largest sphere keep zeros.
TEST_F(PlugVisualPrimitives, SphereTexCoordsForCountsThatAreNoSphere) {
    const struct {
        u32 Vertices;
        u32 Segments; // of the sphere whose coordinates are written
    } cases[] = {{1, 3}, {20, 4}, {118, 8}, {119, 9}, {65339, 181}, {70000, 181}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Vertices);
        CMwNodRef held, modelHeld;
        auto& sphere = Make<CPlugVisualSphere>(held);
        sphere.SetVertexCount(c.Vertices);
        auto& model = Make<CPlugVisualSphere>(modelHeld);
        model.Generate(c.Segments, 1.0f, {});
        TexCoordSet set, reference;
        sphere.MakeDefaultTexCoords(set, 0);
        model.MakeDefaultTexCoords(reference, 0);
        ASSERT_EQ(set.m_Count, c.Vertices);
        const u32 written = std::min(c.Vertices, model.GetVertexCount());
        // Ring coordinates take v from the vertices' normals, which are zero here: compare u.
        const std::vector<f32> got = Floats(set), want = Floats(reference);
        for (u32 i = 0; i < written; i += 7)
            ASSERT_EQ(got[2 * i], want[2 * i]) << i;
        for (u32 i = written; i < c.Vertices; ++i)
            ASSERT_EQ(got[2 * i] + got[2 * i + 1], 0.0f) << i;
    }
}

// A clone is a sphere with the geometry and the two extra words; a saved sphere comes back a
// sphere with the same vertices and indices.
TEST_F(PlugVisualPrimitives, SphereCloneAndSavedForm) {
    CMwNodRef held;
    auto& sphere = Make<CPlugVisualSphere>(held);
    sphere.Generate(5, 1.0f, {1, 1, 1, 1});
    sphere.m_Extra[0] = 7;
    sphere.m_Extra[1] = 9;
    const CMwNodRef clone(sphere.Clone());
    ASSERT_EQ(clone->GetClassId(), 0x0900B000u);
    auto& copy = static_cast<CPlugVisualSphere&>(*clone.Get());
    EXPECT_EQ(copy.m_Extra[0], 7u);
    EXPECT_EQ(copy.m_Extra[1], 9u);
    EXPECT_EQ(IndicesOf(copy), IndicesOf(sphere));
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text);
        const CMwNodRef loaded = RoundTrip(Engine(), sphere, text);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->GetClassId(), 0x0900B000u);
        auto& back = static_cast<CPlugVisualSphere&>(*loaded.Get());
        ASSERT_EQ(back.GetVertexCount(), sphere.GetVertexCount());
        EXPECT_EQ(std::memcmp(back.GetOwnVertices(), sphere.GetOwnVertices(),
                              size_t(sphere.GetVertexCount()) * sizeof(SPlugVertex3D)),
                  0);
        EXPECT_EQ(IndicesOf(back), IndicesOf(sphere));
        EXPECT_EQ(back.m_Extra[0], 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Boxes

// Each primitive's corners, read in the visual's own triangle order, turn about the normal
// its vertices carry: the tables agree with themselves.
void ExpectFacesAgreeWithNormals(CPlugVisual3D& visual) {
    std::vector<u16> indices(visual.GetIndexCount(nullptr));
    visual.CopyIndices(indices.data());
    const SPlugVertex3D* v = visual.GetOwnVertices();
    for (size_t t = 0; t < indices.size(); t += 3) {
        const SPlugVertex3D &a = v[indices[t]], &b = v[indices[t + 1]], &c = v[indices[t + 2]];
        const Vec3 face =
            CrossOf(Minus(b.m_Position, a.m_Position), Minus(c.m_Position, a.m_Position));
        EXPECT_GT(DotOf(face, a.m_Normal), 0.0f) << "triangle " << t / 3;
        EXPECT_EQ(std::memcmp(&a.m_Normal, &b.m_Normal, 12), 0);
        EXPECT_EQ(std::memcmp(&a.m_Normal, &c.m_Normal, 12), 0);
    }
}

class CCountingListener : public CPlugVisualListener {
public:
    CCountingListener() { g_PlugVisualListener = this; }
    ~CCountingListener() { g_PlugVisualListener = nullptr; }
    CCountingListener(const CCountingListener&) = delete;
    CCountingListener& operator=(const CCountingListener&) = delete;
    void OnVisualChanged(CPlugVisual*) override { ++m_Calls; }
    u32 m_Calls = 0;
};

// Box quads from P to Q: the box, 24 opaque white vertices in an array of exactly 24, each quad
// on its face; nothing raised and the sets left as they were.
TEST_F(PlugVisualPrimitives, BoxQuads) {
    CMwNodRef held;
    auto& box = Make<CPlugVisualBoxQuads>(held);
    EXPECT_EQ(box.GetVisualKind(), 6u);
    box.SetVertexCount(4);
    box.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
    box.m_Flags = 0;
    CCountingListener listener;
    box.Generate({0, 0, 0}, {1, 2, 3});
    EXPECT_EQ(listener.m_Calls, 0u);
    EXPECT_EQ(box.m_Flags, 0u);
    EXPECT_EQ(box.m_TexCoordSets[0].m_Count, 4u);
    ASSERT_EQ(box.GetOwnVertexCount(), 24u);
    EXPECT_EQ(box.GetOwnVertexCapacity(), 24u);
    const Vec3 center = box.m_BBoxCenter, half = box.m_BBoxHalfDiag;
    EXPECT_EQ(std::vector<f32>({center.x, center.y, center.z, half.x, half.y, half.z}),
              std::vector<f32>({0.5f, 1, 1.5f, 0.5f, 1, 1.5f}));
    for (u32 i = 0; i < 24; ++i) {
        const SPlugVertex3D& v = box.GetOwnVertices()[i];
        EXPECT_EQ(std::vector<f32>(v.m_Color, v.m_Color + 4), (std::vector<f32>{1, 1, 1, 1}));
        // On its face: the coordinate along the normal is that side's.
        const f32 along = DotOf(v.m_Position, v.m_Normal);
        const f32 side = DotOf(v.m_Normal, {1, 1, 1}) > 0 ? DotOf({1, 2, 3}, v.m_Normal) : 0.0f;
        EXPECT_EQ(along, side) << i;
    }
    ExpectFacesAgreeWithNormals(box);
    EXPECT_EQ(box.GetOwnVertices()[5].m_Position.y, 2.0f);
}

// The box of triangles: 36 vertices with the colour, the box, every triangle on its face; any
// triangles visual takes it.
TEST_F(PlugVisualPrimitives, BoxTriangles) {
    CMwNodRef held;
    auto& triangles = Make<CPlugVisualTriangles>(held);
    triangles.m_Flags = 0;
    CCountingListener listener;
    triangles.BuildBoxTriangles(1, 2, 3, {0.5f, 0.25f, 1, 1});
    EXPECT_EQ(listener.m_Calls, 0u);
    EXPECT_EQ(triangles.m_Flags, 0u);
    ASSERT_EQ(triangles.GetOwnVertexCount(), 36u);
    EXPECT_EQ(triangles.GetOwnVertexCapacity(), 36u);
    EXPECT_EQ(triangles.m_BBoxHalfDiag.z, 3.0f);
    std::vector<u32> corners(8);
    for (u32 i = 0; i < 36; ++i) {
        const SPlugVertex3D& v = triangles.GetOwnVertices()[i];
        EXPECT_EQ(std::fabs(v.m_Position.x), 1.0f);
        EXPECT_EQ(std::fabs(v.m_Position.y), 2.0f);
        EXPECT_EQ(std::fabs(v.m_Position.z), 3.0f);
        EXPECT_EQ(v.m_Color[1], 0.25f);
        ++corners[(v.m_Position.x > 0) | (v.m_Position.y > 0) << 1 | (v.m_Position.z > 0) << 2];
    }
    // Every corner is met; the faces' diagonals all run through (−a, −b, −c) and (a, b, c).
    EXPECT_EQ(corners, (std::vector<u32>{6, 4, 4, 4, 4, 4, 4, 6}));
    ExpectFacesAgreeWithNormals(triangles);
}

// The box form: a clone stays one; saved and read back it is a plain triangles visual with the
// same vertices, and it never has a class record of its own.
TEST_F(PlugVisualPrimitives, BoxFormCloneAndSavedForm) {
    CMwNodRef held;
    auto& box = Make<CPlugVisualTrianglesBox>(held);
    box.BuildBoxTriangles(0.5f, 1, 2, {1, 0, 0, 1});
    EXPECT_EQ(box.GetClassId(), 0x09028000u);
    EXPECT_EQ(box.GetClassInfo(), &CPlugVisualTriangles::s_ClassInfo);
    const CMwNodRef clone(box.Clone());
    ASSERT_NE(dynamic_cast<CPlugVisualTrianglesBox*>(clone.Get()), nullptr);
    EXPECT_EQ(std::memcmp(static_cast<CPlugVisual3D&>(*clone.Get()).GetOwnVertices(),
                          box.GetOwnVertices(), 36 * sizeof(SPlugVertex3D)),
              0);
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text);
        const CMwNodRef loaded = RoundTrip(Engine(), box, text);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->GetClassId(), 0x09028000u);
        EXPECT_EQ(dynamic_cast<CPlugVisualTrianglesBox*>(loaded.Get()), nullptr);
        auto& back = static_cast<CPlugVisualTriangles&>(*loaded.Get());
        ASSERT_EQ(back.GetOwnVertexCount(), 36u);
        EXPECT_EQ(
            std::memcmp(back.GetOwnVertices(), box.GetOwnVertices(), 36 * sizeof(SPlugVertex3D)),
            0);
    }
}

// The cube layouts. Layout 0: every face on the whole square, one corner of it per corner of the
// face. Layouts 1 and 2 (the same): each face fills its own cell of three columns by two rows,
// cut at the floats nearest a third and two thirds. Any other layout: zeros.
TEST_F(PlugVisualPrimitives, BoxFormLayouts) {
    CMwNodRef held;
    auto& box = Make<CPlugVisualTrianglesBox>(held);
    box.BuildBoxTriangles(1, 1, 1, {});
    const SPlugVertex3D* v = box.GetOwnVertices();
    const auto layout = [&](u32 which) {
        TexCoordSet set;
        set.m_Format = 2;
        box.MakeDefaultTexCoords(set, which);
        EXPECT_EQ(set.m_Format, 0u);
        EXPECT_EQ(set.m_Count, 36u);
        return Floats(set);
    };
    const std::vector<f32> whole = layout(0), grid = layout(1);
    EXPECT_EQ(layout(2), grid);
    EXPECT_EQ(layout(3), std::vector<f32>(72, 0.0f));
    EXPECT_EQ(layout(0xFFFFFFFF), std::vector<f32>(72, 0.0f));
    const f32 third = std::bit_cast<f32>(0x3EAAAAABu), twoThirds = std::bit_cast<f32>(0x3F2AAAABu);
    const f32 columns[4] = {0, third, twoThirds, 1};
    std::vector<u32> cellsUsed;
    for (u32 f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        // Same corner, same coordinates; four corners, four coordinates.
        for (u32 i = 0; i < 6; ++i)
            for (u32 j = 0; j < 6; ++j) {
                const bool samePlace =
                    std::memcmp(&v[6 * f + i].m_Position, &v[6 * f + j].m_Position, 12) == 0;
                const u32 a = 12 * f + 2 * i, b = 12 * f + 2 * j;
                const bool sameWhole = whole[a] == whole[b] && whole[a + 1] == whole[b + 1];
                const bool sameGrid = grid[a] == grid[b] && grid[a + 1] == grid[b + 1];
                EXPECT_EQ(samePlace, sameWhole) << i << " " << j;
                EXPECT_EQ(samePlace, sameGrid) << i << " " << j;
            }
        f32 uMin = 1, uMax = 0, vMin = 1, vMax = 0;
        for (u32 i = 0; i < 6; ++i) {
            const f32 u = whole[12 * f + 2 * i], w = whole[12 * f + 2 * i + 1];
            EXPECT_TRUE((u == 0 || u == 1) && (w == 0 || w == 1));
            uMin = std::min(uMin, grid[12 * f + 2 * i]);
            uMax = std::max(uMax, grid[12 * f + 2 * i]);
            vMin = std::min(vMin, grid[12 * f + 2 * i + 1]);
            vMax = std::max(vMax, grid[12 * f + 2 * i + 1]);
        }
        u32 column = 0;
        while (column < 3 && columns[column] != uMin)
            ++column;
        ASSERT_LT(column, 3u);
        EXPECT_EQ(uMax, columns[column + 1]);
        EXPECT_TRUE((vMin == 0 && vMax == 0.5f) || (vMin == 0.5f && vMax == 1));
        cellsUsed.push_back(column + (vMin == 0 ? 0 : 3));
    }
    std::sort(cellsUsed.begin(), cellsUsed.end());
    EXPECT_EQ(cellsUsed, (std::vector<u32>{0, 1, 2, 3, 4, 5}));
    // The −Y face, as the table gives it.
    EXPECT_EQ(
        std::vector<f32>(grid.begin(), grid.begin() + 12),
        (std::vector<f32>{twoThirds, 0, 1, 0.5f, 1, 0, twoThirds, 0, twoThirds, 0.5f, 1, 0.5f}));
    // A default set added to a box form takes layout 0.
    ASSERT_EQ(box.AddDefaultTexCoordSet(1, 1, 0, 0, 0), 0);
    EXPECT_EQ(Floats(box.m_TexCoordSets[0]), whole);
}

} // namespace
