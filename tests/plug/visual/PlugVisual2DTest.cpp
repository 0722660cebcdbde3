// 2D visuals: the records and what the visual operations answer from them, the box, the ray test
// in the plane z = 0, the 2D transformation, the shader hook, the chunk with its refusal, and
// 2D quads' index lists, coordinates and clone.
#include "plug/visual/PlugVisual2D.h"

#include "plug/shader/PlugShader.h"
#include "plug/visual/PlugVisual3D.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/shader/TestShader.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

namespace {

class PlugVisual2D : public CPlugNodCountFixture {};

class CRecordingListener : public CPlugVisualListener {
public:
    CRecordingListener() { g_PlugVisualListener = this; }
    ~CRecordingListener() { g_PlugVisualListener = nullptr; }
    CRecordingListener(const CRecordingListener&) = delete;
    CRecordingListener& operator=(const CRecordingListener&) = delete;
    void OnVisualChanged(CPlugVisual*) override { ++m_Calls; }

    u32 m_Calls = 0;
};

// 2D quads whose vertex i has position points[i], direction (i, -i) and colour (i, 0.5, 0.25, 1).
CPlugVisualQuads2D& Make2D(CMwNodRef& held, std::initializer_list<Vec2> points) {
    held.Set(new CPlugVisualQuads2D);
    auto& visual = static_cast<CPlugVisualQuads2D&>(*held.Get());
    visual.SetVertexCount(u32(points.size()));
    u32 i = 0;
    for (const Vec2& p : points) {
        visual.m_Vertices[i] = {p, {f32(i), -f32(i)}, {f32(i), 0.5f, 0.25f, 1.0f}};
        ++i;
    }
    return visual;
}

std::string Words(std::initializer_list<u32> words) {
    std::string out;
    for (u32 w : words)
        out.append({char(w), char(w >> 8), char(w >> 16), char(w >> 24)});
    return out;
}

// A new 2D visual has no vertex, no vertex normals, kind 13, no 3D records and the plane's
// answers for the 3D operations.
TEST_F(PlugVisual2D, RecordsAndTheirAnswers) {
    CMwNodRef held;
    CPlugVisualQuads2D& visual = Make2D(held, {});
    EXPECT_FALSE(visual.UseVertexNormal());
    EXPECT_FALSE(visual.HasGeometry());
    EXPECT_EQ(visual.GetVisualKind(), 13u);
    Make2D(held, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}});
    CPlugVisualQuads2D& v = static_cast<CPlugVisualQuads2D&>(*held.Get());
    EXPECT_TRUE(v.HasGeometry());
    EXPECT_EQ(v.GetVertexCount(), 5u);
    EXPECT_EQ(v.GetTexCoordVertexCount(), 5u);
    EXPECT_EQ(v.GetVertexFormat3D(), ~0u);
    EXPECT_EQ(v.GetVertexFormat2D(), 0);
    i32 format = 7;
    u32 count = 7;
    const SPlugVertex3D* data3 = reinterpret_cast<const SPlugVertex3D*>(1);
    v.GetVertices3D(&format, &count, &data3);
    EXPECT_EQ(format, -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(data3, nullptr);
    const void* data2 = nullptr;
    v.GetVertices2D(&format, &count, &data2);
    EXPECT_EQ(format, -1);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(data2, v.m_Vertices.m_Items);
    std::vector<SPlugVertex3D> out(5);
    EXPECT_EQ(v.CopyVertices(out.data()), 5u);
    EXPECT_EQ(out[4].m_Position.x, 9.0f);
    EXPECT_EQ(out[4].m_Position.y, 10.0f);
    EXPECT_EQ(out[4].m_Position.z, 0.0f);
    EXPECT_EQ(out[4].m_Normal.z, -1.0f);
    EXPECT_EQ(out[4].m_Color[0], 4.0f);
    EXPECT_EQ(out[4].m_Color[2], 0.25f);
    // A partial quad adds no indices.
    const u16* direct = reinterpret_cast<const u16*>(1);
    ASSERT_EQ(v.GetIndexCount(&direct), 6u);
    EXPECT_EQ(direct, nullptr);
    std::vector<u16> indices(7, 0xBEEF);
    v.CopyIndices(indices.data());
    EXPECT_EQ(indices, (std::vector<u16>{0, 1, 2, 1, 3, 2, 0xBEEF}));
    // The 3D operations leave the records alone.
    Iso4 move;
    move.t = {5, 5, 5};
    v.TransformRigid(move);
    v.TransformAffine(move);
    v.FlipFaces();
    EXPECT_EQ(v.m_Vertices[0].m_Position.x, 1.0f);
    // 2D quads are not cloned.
    EXPECT_EQ(v.Clone(), nullptr);
}

// Growing keeps the records and zeroes new ones; the sets follow the count.
TEST_F(PlugVisual2D, SetVertexCountKeepsRecords) {
    CMwNodRef held;
    CPlugVisualQuads2D& visual = Make2D(held, {{1, 2}, {3, 4}});
    visual.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
    for (const u32 n : {3u, 40u, 1u, 0u, 6u}) {
        SCOPED_TRACE(n);
        visual.SetVertexCount(n);
        ASSERT_EQ(visual.GetVertexCount(), n);
        ASSERT_GE(visual.m_Vertices.m_Capacity, n);
        EXPECT_EQ(visual.m_TexCoordSets[0].m_Count, n);
    }
    Make2D(held, {{1, 2}, {3, 4}});
    CPlugVisualQuads2D& again = static_cast<CPlugVisualQuads2D&>(*held.Get());
    again.SetVertexCount(100);
    EXPECT_EQ(again.m_Vertices[1].m_Position.y, 4.0f);
    EXPECT_EQ(again.m_Vertices[1].m_Color[0], 1.0f);
    for (u32 i = 2; i < 100; ++i)
        EXPECT_EQ(again.m_Vertices[i].m_Position.x, 0.0f);
}

// Default coordinates cover whole quads; the partial quad's elements stay zero.
TEST_F(PlugVisual2D, DefaultCoordinatesOfQuads) {
    CMwNodRef held;
    CPlugVisualQuads2D& visual = Make2D(held, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}, {3, 3}});
    TexCoordSet set;
    visual.MakeDefaultTexCoords(set, 0);
    ASSERT_EQ(set.m_Count, 6u);
    std::vector<f32> uv(12);
    std::memcpy(uv.data(), set.m_Data.get(), 48);
    EXPECT_EQ(uv, (std::vector<f32>{0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0}));
}

// The box of the positions at z = 0; without vertices no box.
TEST_F(PlugVisual2D, BoundingBox) {
    const struct {
        std::initializer_list<Vec2> Points;
        Vec3 Center, Half;
    } cases[] = {
        {{{0, 0}, {4, 2}}, {2, 1, 0}, {2, 1, 0}},
        {{{-1, 3}}, {-1, 3, 0}, {0, 0, 0}},
        {{{1, -5}, {-3, 1}, {0, 0}}, {-1, -2, 0}, {2, 3, 0}},
        {{}, {0, 0, 0}, {-1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Points.size());
        CMwNodRef held;
        CPlugVisualQuads2D& visual = Make2D(held, c.Points);
        visual.m_BBoxCenter = {9, 9, 9};
        visual.ComputeBBox();
        EXPECT_EQ(visual.m_BBoxCenter.x, c.Center.x);
        EXPECT_EQ(visual.m_BBoxCenter.y, c.Center.y);
        EXPECT_EQ(visual.m_BBoxCenter.z, c.Center.z);
        EXPECT_EQ(visual.m_BBoxHalfDiag.x, c.Half.x);
        EXPECT_EQ(visual.m_BBoxHalfDiag.y, c.Half.y);
        EXPECT_EQ(visual.m_BBoxHalfDiag.z, c.Half.z);
    }
}

// The ray meets the quads' triangles at z = 0: the nearest hit strictly past the minimum
// distance; the normal (0, 0, -1) is written whether anything is hit or not.
TEST_F(PlugVisual2D, RayTestInThePlane) {
    CMwNodRef held;
    CPlugVisualQuads2D& visual =
        Make2D(held, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {3, 1}});
    const struct {
        Vec3 Origin;
        Vec3 Direction;
        f32 MinDistance;
        bool Hit;
        u32 Triangle;
    } cases[] = {
        {{0.25f, 0.25f, -5}, {0, 0, 1}, 0, true, 0},
        {{0.75f, 0.75f, -5}, {0, 0, 1}, 0, true, 1},
        {{2.25f, 0.25f, 5}, {0, 0, -1}, 0, true, 2},
        {{1.5f, 0.5f, -5}, {0, 0, 1}, 0, false, 0},
        // The plane lies at distance 5: a minimum of 5 leaves nothing.
        {{0.25f, 0.25f, -5}, {0, 0, 1}, 5, false, 0},
        {{0.25f, 0.25f, -5}, {0, 0, 1}, 4.9f, true, 0},
        {{0.25f, 0.25f, -5}, {1, 0, 0}, -FLT_MAX, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Origin.x << " " << c.MinDistance);
        f32 best = 0;
        Vec3 normal{7, 7, 7};
        SPlugRayHit hit;
        hit.m_Triangle = 99;
        EXPECT_EQ(visual.RayTest(c.Origin, c.Direction, false, c.MinDistance, &best, &normal, &hit),
                  c.Hit);
        EXPECT_EQ(normal.x, 0.0f);
        EXPECT_EQ(normal.y, 0.0f);
        EXPECT_EQ(normal.z, -1.0f);
        if (c.Hit) {
            EXPECT_EQ(hit.m_Triangle, c.Triangle);
            EXPECT_FLOAT_EQ(best, 5.0f);
        } else {
            EXPECT_EQ(hit.m_Triangle, 99u);
        }
    }
    // With no triangles: false, and still the normal.
    CMwNodRef emptyHeld;
    CPlugVisualQuads2D& empty = Make2D(emptyHeld, {{0, 0}, {1, 0}});
    f32 best = 0;
    Vec3 normal;
    EXPECT_FALSE(empty.RayTest({0, 0, -1}, {0, 0, 1}, false, 0, &best, &normal, nullptr, nullptr));
    EXPECT_EQ(normal.z, -1.0f);
}

// Positions move by the whole matrix, directions by its 2 x 2 part; pending layout is raised
// only for static geometry.
TEST_F(PlugVisual2D, Transform2D) {
    for (const bool isStatic : {false, true}) {
        SCOPED_TRACE(isStatic);
        CMwNodRef held;
        CPlugVisualQuads2D& visual = Make2D(held, {{1, 2}, {3, 4}});
        visual.m_Flags &= ~CPlugVisual::s_PendingLayoutBit;
        if (isStatic)
            visual.m_Flags |= CPlugVisual::s_GeometryStaticBit;
        else
            visual.m_Flags &= ~CPlugVisual::s_GeometryStaticBit;
        CRecordingListener listener;
        const f32 m[6] = {2, 1, -1, 3, 10, 20};
        visual.Transform2D(m);
        const SPlugVertex2D& v = visual.m_Vertices[1];
        EXPECT_EQ(v.m_Position.x, 2 * 3 + 1 * 4 + 10.0f);
        EXPECT_EQ(v.m_Position.y, -1 * 3 + 3 * 4 + 20.0f);
        EXPECT_EQ(v.m_Direction.x, 2 * 1 + 1 * -1.0f);
        EXPECT_EQ(v.m_Direction.y, -1 * 1 + 3 * -1.0f);
        EXPECT_EQ((visual.m_Flags & CPlugVisual::s_PendingLayoutBit) != 0, isStatic);
        EXPECT_EQ(listener.m_Calls, isStatic ? 1u : 0u);
    }
}

// On a generic shader the hook turns ambient and diffuse off and double-sided on; another
// shader is left as it is.
TEST_F(PlugVisual2D, ShaderHook) {
    CMwNodRef held, genericHeld(new CPlugShaderApply), plainHeld(new CTestShader);
    CPlugVisualQuads2D& visual = Make2D(held, {});
    auto& generic = static_cast<CPlugShaderGeneric&>(*genericHeld.Get());
    auto& plain = static_cast<CPlugShader&>(*plainHeld.Get());
    ASSERT_TRUE(generic.UsesAmbient() && generic.UsesDiffuse() && !generic.IsDoubleSided());
    visual.UseShader(&generic);
    EXPECT_FALSE(generic.UsesAmbient());
    EXPECT_FALSE(generic.UsesDiffuse());
    EXPECT_TRUE(generic.IsDoubleSided());
    ASSERT_FALSE(plain.IsDoubleSided());
    visual.UseShader(&plain);
    EXPECT_FALSE(plain.IsDoubleSided());
    visual.UseShader(nullptr);
}

// Saved whole and read back in both encodings: the records, their count and the sets.
TEST_F(PlugVisual2D, SavedAndReadBack) {
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text);
        CMwNodRef held;
        CPlugVisualQuads2D& visual = Make2D(held, {{0, 0}, {1.5f, 0}, {0, 1}, {1, -1e30f}, {7, 8}});
        visual.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
        const CMwNodRef loaded = RoundTrip(Engine(), visual, text);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->GetClassId(), CPlugVisualQuads2D::s_ClassId);
        auto& back = static_cast<CPlugVisualQuads2D&>(*loaded.Get());
        ASSERT_EQ(back.GetVertexCount(), 5u);
        EXPECT_EQ(std::memcmp(back.m_Vertices.m_Items, visual.m_Vertices.m_Items,
                              5 * sizeof(SPlugVertex2D)),
                  0);
        ASSERT_EQ(back.GetTexCoordSetCount(), 1u);
        EXPECT_EQ(back.m_TexCoordSets[0].m_Count, 5u);
    }
}

// The chunk: u32 count then the raw records. A count whose records are not all in the stream is
// refused before anything grows: one log line, then the damaged stream's failure. A count other
// than the visual's resizes the per-vertex data with the records.
TEST_F(PlugVisual2D, VertexChunk) {
    CMwNodRef held;
    CPlugVisualQuads2D& visual = Make2D(held, {{1, 2}, {3, 4}});
    const std::string body = WriteChunkBody(visual, CPlugVisual2D::s_VerticesChunk);
    ASSERT_EQ(body.size(), 4u + 64u);
    EXPECT_EQ(body.substr(0, 4), Words({2}));
    CMwNodRef otherHeld;
    CPlugVisualQuads2D& other = Make2D(otherHeld, {{9, 9}, {9, 9}, {9, 9}});
    other.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
    ReadChunkBody(other, CPlugVisual2D::s_VerticesChunk, body);
    ASSERT_EQ(other.GetVertexCount(), 2u);
    EXPECT_EQ(other.m_TexCoordSets[0].m_Count, 2u);
    EXPECT_EQ(std::memcmp(other.m_Vertices.m_Items, visual.m_Vertices.m_Items, 64), 0);

    for (const u32 count : {3u, 0x08000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        CLogWatch log;
        try {
            ReadChunkBody(other, CPlugVisual2D::s_VerticesChunk,
                          Words({count}) + std::string(64, '\0'));
            ADD_FAILURE() << "read without failing";
        } catch (const CClassicBufferException& e) {
            EXPECT_EQ(e.m_Code, kClassicBufferErrorBadData);
        }
        const std::string text = log.Since();
        EXPECT_NE(text.find("CPlugVisual2D: chunk 0x0904A000 not read: "), std::string::npos)
            << text;
        EXPECT_NE(text.find("vertices past the bytes left"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        // Nothing read, nothing grown.
        EXPECT_EQ(other.GetVertexCount(), 2u);
        EXPECT_LT(other.m_Vertices.m_Capacity, 100u);
    }
}

} // namespace
