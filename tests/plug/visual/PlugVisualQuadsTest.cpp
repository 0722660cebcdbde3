// Quads and triangles drawn from the vertex order: the index lists with partial primitives, the
// neighbours, default coordinates, the texture-space queries (with the set, position and wrap
// rules), face flipping, cloning and the saved form.
#include "plug/visual/PlugVisualQuads.h"

#include "plug/visual/PlugVisual2D.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

class PlugVisualQuads : public CPlugNodCountFixture {};

template <class T>
T& Make(CMwNodRef& held, u32 vertices) {
    held.Set(new T);
    auto& visual = static_cast<T&>(*held.Get());
    visual.SetVertexCount(vertices);
    return visual;
}

std::vector<u16> Indices(CPlugVisual& visual) {
    const u16* direct = reinterpret_cast<const u16*>(1);
    std::vector<u16> out(visual.GetIndexCount(&direct));
    EXPECT_EQ(direct, nullptr);
    // One guard past the end catches a write beyond the count.
    out.push_back(0xBEEF);
    visual.CopyIndices(out.data());
    EXPECT_EQ(out.back(), 0xBEEF);
    out.pop_back();
    return out;
}

// A set of the format whose element i starts with uv[i]; other floats are 9.
TexCoordSet SetOf(u32 format, std::initializer_list<Vec2> uv) {
    TexCoordSet set;
    set.m_Format = format;
    set.Allocate(u32(uv.size()));
    const u32 floats = set.ElementBytes() / 4;
    auto* f = reinterpret_cast<f32*>(set.m_Data.get());
    u32 i = 0;
    for (const Vec2& p : uv) {
        f[i * floats] = p.x;
        f[i * floats + 1] = p.y;
        for (u32 c = 2; c < floats; ++c)
            f[i * floats + c] = 9.0f;
        ++i;
    }
    return set;
}

std::vector<f32> Floats(const TexCoordSet& set) {
    std::vector<f32> out(set.m_Count * set.ElementBytes() / 4);
    std::memcpy(out.data(), set.m_Data.get(), out.size() * 4);
    return out;
}

// Whole quads only: a partial quad adds no index (the index count stays a multiple of 3 and
// matches what is copied); triangles list every vertex.
TEST_F(PlugVisualQuads, IndexListsFollowTheVertexOrder) {
    const struct {
        u32 Vertices;
        std::vector<u16> Quads;
    } cases[] = {
        {0, {}},
        {3, {}},
        {4, {0, 1, 2, 1, 3, 2}},
        {5, {0, 1, 2, 1, 3, 2}},
        {8, {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6}},
        {11, {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Vertices);
        CMwNodRef quadsHeld, trianglesHeld;
        auto& quads = Make<CPlugVisualQuads>(quadsHeld, c.Vertices);
        auto& triangles = Make<CPlugVisualTriangles>(trianglesHeld, c.Vertices);
        EXPECT_EQ(Indices(quads), c.Quads);
        std::vector<u16> all(c.Vertices);
        for (u32 i = 0; i < c.Vertices; ++i)
            all[i] = u16(i);
        EXPECT_EQ(Indices(triangles), all);
    }
}

// The kinds, and the copies made by cloning keep the class and the vertices.
TEST_F(PlugVisualQuads, KindsAndClones) {
    CMwNodRef quadsHeld, trianglesHeld;
    auto& quads = Make<CPlugVisualQuads>(quadsHeld, 4);
    auto& triangles = Make<CPlugVisualTriangles>(trianglesHeld, 3);
    FillSampleVertices(quads, 4);
    FillSampleVertices(triangles, 3);
    EXPECT_EQ(quads.GetVisualKind(), 6u);
    EXPECT_EQ(triangles.GetVisualKind(), 9u);
    for (CPlugVisual3D* visual :
         {static_cast<CPlugVisual3D*>(&quads), static_cast<CPlugVisual3D*>(&triangles)}) {
        const CMwNodRef copy(visual->Clone());
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->GetClassId(), visual->GetClassId());
        auto& c = static_cast<CPlugVisual3D&>(*copy.Get());
        ASSERT_EQ(c.GetOwnVertexCount(), visual->GetOwnVertexCount());
        EXPECT_EQ(std::memcmp(c.GetOwnVertices(), visual->GetOwnVertices(),
                              c.GetOwnVertexCount() * sizeof(SPlugVertex3D)),
                  0);
    }
}

// Neighbours on the quad outline 0, 1, 3, 2; none outside the whole quads.
TEST_F(PlugVisualQuads, NeighboursFollowTheOutline) {
    CMwNodRef held;
    auto& quads = Make<CPlugVisualQuads>(held, 10);
    const struct {
        u32 Vertex;
        std::vector<u16> Neighbours;
    } cases[] = {
        {0, {1, 2}}, {1, {0, 3}}, {2, {0, 3}}, {3, {1, 2}}, {6, {4, 7}},
        {7, {5, 6}}, {8, {}},     {9, {}},     {10, {}},    {0xFFFF, {}},
    };
    CFastBuffer<u16> out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Vertex);
        out.Add(77);
        quads.GetNeighbourVertices(c.Vertex, out);
        EXPECT_EQ(std::vector<u16>(out.m_Items, out.m_Items + out.m_Count), c.Neighbours);
    }
    out.FreeItems();
}

// Each whole quad gets the four corners of the unit square; a partial quad's elements stay zero
// and nothing is written past the set, whatever the element size.
TEST_F(PlugVisualQuads, DefaultCoordinatesCoverWholeQuads) {
    for (const u32 format : {0u, 1u, 2u}) {
        SCOPED_TRACE(format);
        CMwNodRef held;
        auto& quads = Make<CPlugVisualQuads>(held, 6);
        TexCoordSet set;
        set.m_Format = format;
        quads.MakeDefaultTexCoords(set, 0);
        ASSERT_EQ(set.m_Count, 6u);
        const u32 floats = set.ElementBytes() / 4;
        const std::vector<f32> got = Floats(set);
        const f32 want[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}, {0, 0}};
        for (u32 i = 0; i < 6; ++i) {
            EXPECT_EQ(got[i * floats], want[i][0]) << i;
            EXPECT_EQ(got[i * floats + 1], want[i][1]) << i;
            for (u32 c = 2; c < floats; ++c)
                EXPECT_EQ(got[i * floats + c], 0.0f) << i;
        }
    }
}

// A set of no known format gets a block with room for no element: the default coordinates of
// every visual kind leave it alone instead of writing pairs into it.
TEST_F(PlugVisualQuads, DefaultCoordinatesOfASetOfNoKnownFormat) {
    CMwNodRef quads, quads2D, triangles;
    Make<CPlugVisualQuads>(quads, 8);
    Make<CPlugVisualQuads2D>(quads2D, 8);
    Make<CPlugVisualTriangles>(triangles, 9);
    for (CMwNodRef* held : {&quads, &quads2D, &triangles}) {
        auto& visual = static_cast<CPlugVisual&>(*held->Get());
        SCOPED_TRACE(visual.GetVisualKind());
        TexCoordSet set;
        set.m_Format = 3;
        visual.MakeDefaultTexCoords(set, 0);
        EXPECT_EQ(set.m_Count, visual.GetVertexCount());
        ASSERT_NE(set.m_Data, nullptr);
        EXPECT_EQ(set.m_Data[0], 0);
        EXPECT_EQ(visual.AddTexCoordSet(set), -1);
    }
}

// The point (0.5, 0.5) with the default coordinates lies on the shared diagonal: the first
// triangle answers with s + t = 1, and the vertex is interpolated there.
TEST_F(PlugVisualQuads, QuadPointOnTheDiagonalIsTheFirstTriangles) {
    CMwNodRef held;
    auto& quads = Make<CPlugVisualQuads>(held, 8);
    FillSampleVertices(quads, 8);
    ASSERT_EQ(quads.AddDefaultTexCoordSet(1, 1, 0, 0, 0), 0);
    SPlugVertex3D out{};
    ASSERT_EQ(quads.FindTexSpaceVertex({0.5f, 0.5f}, &out, 0, nullptr), 1u);
    // s = t = 0.5 on vertices 0, 1, 2: the middle of 1 and 2.
    SPlugVertex3D want{};
    quads.InterpolateVertex(&want, 0.5f, 0.5f, 0, 1, 2);
    EXPECT_EQ(std::memcmp(&out, &want, sizeof out), 0);
    // A point only the second triangle holds.
    ASSERT_EQ(quads.FindTexSpaceVertex({0.9f, 0.9f}, &out, 0, nullptr), 1u);
    f32 s = 0, t = 0;
    ASSERT_TRUE(PlugTexSpaceInside({0.9f, 0.9f}, {1, 0}, {0, 1}, {1, 1}, s, t));
    quads.InterpolateVertex(&want, s, t, 1, 2, 3);
    EXPECT_EQ(std::memcmp(&out, &want, sizeof out), 0);
    // Outside every quad, and sets that do not exist.
    EXPECT_EQ(quads.FindTexSpaceVertex({1.5f, 0.5f}, &out, 0, nullptr), 0u);
    EXPECT_EQ(quads.FindTexSpaceVertex({0.5f, 0.5f}, &out, 1, nullptr), 0u);
    EXPECT_EQ(quads.FindTexSpaceVertex({0.5f, 0.5f}, &out, 0xFFFFFFFF, nullptr), 0u);
    EXPECT_EQ(quads.FindTexSpaceHit({0.5f, 0.5f}, 0, nullptr, nullptr), 0u);
}

// Inside test cases: corners and edges count, a zero-area triangle holds nothing.
TEST_F(PlugVisualQuads, InsideTestCases) {
    const struct {
        Vec2 Q;
        Vec2 T[3];
        bool Inside;
        f32 S, T2;
    } cases[] = {
        {{0, 0}, {{0, 0}, {1, 0}, {0, 1}}, true, 0, 0},
        {{1, 0}, {{0, 0}, {1, 0}, {0, 1}}, true, 1, 0},
        {{0, 0.5f}, {{0, 0}, {1, 0}, {0, 1}}, true, 0, 0.5f},
        {{0.5f, 0.5f}, {{0, 0}, {1, 0}, {0, 1}}, true, 0.5f, 0.5f},
        {{0.25f, 0.25f}, {{0, 0}, {0, 1}, {1, 0}}, true, 0.25f, 0.25f},
        {{0.6f, 0.6f}, {{0, 0}, {1, 0}, {0, 1}}, false, 0, 0},
        {{-0.1f, 0.5f}, {{0, 0}, {1, 0}, {0, 1}}, false, 0, 0},
        {{0.5f, 0.5f}, {{0, 0}, {1, 1}, {2, 2}}, false, 0, 0},
        {{0, 0}, {{0, 0}, {0, 0}, {0, 0}}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Q.x << ", " << c.Q.y);
        f32 s = -7, t = -7;
        EXPECT_EQ(PlugTexSpaceInside(c.Q, c.T[0], c.T[1], c.T[2], s, t), c.Inside);
        if (c.Inside) {
            EXPECT_EQ(s, c.S);
            EXPECT_EQ(t, c.T2);
        }
    }
}

// The inside test against a reference that rounds every operation to 32 bits: random triangles
// (on a coarse grid, so that many points fall exactly on edges, and of any float), with points at
// random, on the corners and on the edges. Any step taken in a wider type changes some answers.
TEST_F(PlugVisualQuads, InsideTestMatchesTheReference) {
    std::mt19937 random(70);
    std::uniform_int_distribution<int> grid(-16, 16);
    std::uniform_real_distribution<f32> any(-4.0f, 4.0f);
    std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
    std::vector<f32> cases;
    for (u32 k = 0; k < 4000; ++k) {
        Vec2 t[3];
        for (Vec2& p : t)
            p = k % 2 ? Vec2{any(random), any(random)}
                      : Vec2{f32(grid(random)) / 8.0f, f32(grid(random)) / 8.0f};
        Vec2 q;
        const Vec2& a = t[k % 3];
        const Vec2& b = t[(k + 1) % 3];
        switch (k / 2 % 4) {
            case 0:
                q = {any(random) / 2.0f, any(random) / 2.0f};
                break;
            case 1:
                q = a;
                break;
            case 2: {
                // A point of an edge, rounded as any point would be.
                const f32 f = k % 4 ? 0.5f : unit(random);
                q = {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
                break;
            }
            default:
                q = {f32(grid(random)) / 16.0f, f32(grid(random)) / 16.0f};
        }
        for (const f32 f : {q.x, q.y, t[0].x, t[0].y, t[1].x, t[1].y, t[2].x, t[2].y})
            cases.push_back(f);
    }
    CTempFolder temp;
    WriteWholeFile(temp.File("cases.dat"),
                   std::string(reinterpret_cast<const char*>(cases.data()), cases.size() * 4));
    std::string ours;
    u32 insideCount = 0;
    for (size_t k = 0; k < cases.size(); k += 8) {
        const f32* c = &cases[k];
        f32 s = 0, t = 0;
        if (!PlugTexSpaceInside({c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}, {c[6], c[7]}, s, t)) {
            ours += "0\n";
            continue;
        }
        ++insideCount;
        u32 sb, tb;
        std::memcpy(&sb, &s, 4);
        std::memcpy(&tb, &t, 4);
        char line[32];
        std::snprintf(line, sizeof line, "1 %08X %08X\n", sb, tb);
        ours += line;
    }
    // Enough of both answers to mean something.
    EXPECT_GT(insideCount, 800u);
    EXPECT_LT(insideCount, 3200u);
    const std::string reference =
        RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/plug/visual/inside_oracle.py " + temp.File("cases.dat"));
    EXPECT_EQ(ours, reference);
}

// The triangle searches: start position, wrap, the hit record, sets past the count, starts past
// the last whole triangle.
TEST_F(PlugVisualQuads, TriangleSearchesStartAndWrap) {
    CMwNodRef held;
    // Three triangles over the same unit texture triangle, and one trailing vertex.
    auto& triangles = Make<CPlugVisualTriangles>(held, 10);
    FillSampleVertices(triangles, 10);
    TexCoordSet set =
        SetOf(0, {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {5, 5}});
    ASSERT_EQ(triangles.AddTexCoordSet(set), 0);
    // From 4 the triangle (4, 5, 6) holds the point with its corners in another order.
    const struct {
        u32 Start;
        u32 Found;
        f32 S, T;
    } cases[] = {
        {0, 0, 0.25f, 0.5f},    {3, 3, 0.25f, 0.5f},          {6, 6, 0.25f, 0.5f},
        {4, 4, 0.5f, 0.25f},    {7, 0, 0.25f, 0.5f},          {9, 0, 0.25f, 0.5f},
        {1000, 0, 0.25f, 0.5f}, {0xFFFFFFFF, 0, 0.25f, 0.5f}, {0xFFFFFFFE, 0, 0.25f, 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Start);
        u32 position = c.Start;
        SPlugRayHit hit;
        ASSERT_EQ(triangles.FindTexSpaceHit({0.25f, 0.5f}, 0, &position, &hit), 1u);
        EXPECT_EQ(position, c.Found);
        EXPECT_EQ(hit.m_Triangle, c.Found / 3);
        EXPECT_EQ(hit.m_Indices[0], c.Found);
        EXPECT_EQ(hit.m_Indices[2], c.Found + 2);
        EXPECT_EQ(hit.m_U, c.S);
        EXPECT_EQ(hit.m_V, c.T);
        position = c.Start;
        SPlugVertex3D out{}, want{};
        ASSERT_EQ(triangles.FindTexSpaceVertex({0.25f, 0.5f}, &out, 0, &position), 1u);
        triangles.InterpolateVertex(&want, c.S, c.T, c.Found, c.Found + 1, c.Found + 2);
        EXPECT_EQ(std::memcmp(&out, &want, sizeof out), 0);
        EXPECT_EQ(position, c.Found);
        // The box query rounds the start down to a triangle.
        position = c.Start;
        u16 corners[3] = {};
        const f32 box[4] = {0.2f, 0.2f, 0.3f, 0.3f};
        ASSERT_EQ(triangles.FindTexSpaceTriangle(box, 0, &position, corners), 1u);
        const u32 rounded = c.Start / 3 * 3 > 7 ? 0 : c.Start / 3 * 3;
        EXPECT_EQ(position, rounded);
        EXPECT_EQ(corners[0], rounded);
    }
    u32 position = 0;
    EXPECT_EQ(triangles.FindTexSpaceHit({2, 2}, 0, &position, nullptr), 0u);
    EXPECT_EQ(triangles.FindTexSpaceHit({0.25f, 0.5f}, 1, &position, nullptr), 0u);
    EXPECT_EQ(triangles.FindTexSpaceHit({0.25f, 0.5f}, 0xFFFFFFFF, &position, nullptr), 0u);
    u16 corners[3] = {};
    const f32 box[4] = {0.2f, 0.2f, 0.3f, 0.3f};
    EXPECT_EQ(triangles.FindTexSpaceTriangle(box, 3, &position, corners), 0u);
}

// The box query takes a triangle holding the centre at once; otherwise the last one that meets
// the box.
TEST_F(PlugVisualQuads, BoxQueryPrefersTheCentre) {
    CMwNodRef held;
    auto& triangles = Make<CPlugVisualTriangles>(held, 9);
    // Triangle 0 and 1 touch the box without holding its centre (0.5, 0.5); triangle 2 holds it.
    TexCoordSet set = SetOf(0, {{0.45f, 0},
                                {0.45f, 1},
                                {0, 0.5f},
                                {0.55f, 0},
                                {1, 0.5f},
                                {0.55f, 1},
                                {0, 0},
                                {1, 0},
                                {0, 1}});
    ASSERT_EQ(triangles.AddTexCoordSet(set), 0);
    const f32 box[4] = {0.4f, 0.4f, 0.6f, 0.6f};
    u32 position = 0;
    u16 corners[3] = {};
    ASSERT_EQ(triangles.FindTexSpaceTriangle(box, 0, &position, corners), 1u);
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(corners[0], 6u);
    // Without the third, the last meeting one is kept.
    const f32 away[4] = {0.4f, 0.8f, 0.6f, 0.9f};
    position = 0;
    ASSERT_EQ(triangles.FindTexSpaceTriangle(away, 0, &position, corners), 1u);
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(corners[1], 4u);
}

// Flipping twice restores the records and every set; once swaps the first two of each whole
// triangle and negates its normals; trailing vertices stay.
TEST_F(PlugVisualQuads, FlippingTrianglesTwiceRestoresThem) {
    CMwNodRef held;
    auto& triangles = Make<CPlugVisualTriangles>(held, 7);
    FillSampleVertices(triangles, 7);
    for (u32 format : {0u, 1u, 2u}) {
        TexCoordSet set =
            SetOf(format, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}, {12, 13}});
        ASSERT_GE(triangles.AddTexCoordSet(set), 0);
    }
    std::vector<SPlugVertex3D> before(triangles.GetOwnVertices(), triangles.GetOwnVertices() + 7);
    std::vector<std::vector<f32>> setsBefore;
    for (const TexCoordSet& set : triangles.m_TexCoordSets)
        setsBefore.push_back(Floats(set));
    triangles.m_Flags &= ~CPlugVisual::s_PendingLayoutBit;
    triangles.FlipFaces();
    EXPECT_NE(triangles.m_Flags & CPlugVisual::s_PendingLayoutBit, 0u);
    const SPlugVertex3D* v = triangles.GetOwnVertices();
    EXPECT_EQ(v[0].m_Position.x, before[1].m_Position.x);
    EXPECT_EQ(v[1].m_Position.x, before[0].m_Position.x);
    EXPECT_EQ(v[2].m_Normal.z, -before[2].m_Normal.z);
    EXPECT_EQ(v[6].m_Normal.z, before[6].m_Normal.z);
    for (u32 s = 0; s < 3; ++s) {
        const std::vector<f32> now = Floats(triangles.m_TexCoordSets[s]);
        const u32 floats = s + 2;
        EXPECT_EQ(now[0], 2.0f);
        EXPECT_EQ(now[floats], 0.0f);
        EXPECT_EQ(now[6 * floats], 12.0f);
    }
    triangles.FlipFaces();
    EXPECT_EQ(std::memcmp(triangles.GetOwnVertices(), before.data(), 7 * sizeof(SPlugVertex3D)), 0);
    for (u32 s = 0; s < 3; ++s)
        EXPECT_EQ(Floats(triangles.m_TexCoordSets[s]), setsBefore[s]);
}

// Both classes save their vertices through the 3D chunks and come back the same, in both
// encodings.
TEST_F(PlugVisualQuads, SavedAndReadBack) {
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text);
        CMwNodRef quadsHeld, trianglesHeld;
        auto& quads = Make<CPlugVisualQuads>(quadsHeld, 4);
        auto& triangles = Make<CPlugVisualTriangles>(trianglesHeld, 6);
        FillSampleVertices(quads, 4);
        FillSampleVertices(triangles, 6);
        quads.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
        for (CPlugVisual3D* visual :
             {static_cast<CPlugVisual3D*>(&quads), static_cast<CPlugVisual3D*>(&triangles)}) {
            const CMwNodRef loaded = RoundTrip(Engine(), *visual, text);
            ASSERT_TRUE(loaded);
            ASSERT_EQ(loaded->GetClassId(), visual->GetClassId());
            auto& back = static_cast<CPlugVisual3D&>(*loaded.Get());
            ASSERT_EQ(back.GetOwnVertexCount(), visual->GetOwnVertexCount());
            EXPECT_EQ(std::memcmp(back.GetOwnVertices(), visual->GetOwnVertices(),
                                  back.GetOwnVertexCount() * sizeof(SPlugVertex3D)),
                      0);
            ASSERT_EQ(back.GetTexCoordSetCount(), visual->GetTexCoordSetCount());
            EXPECT_EQ(Indices(back), Indices(*visual));
        }
    }
}

} // namespace
