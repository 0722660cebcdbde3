// Sprite visuals: the settings and their members, the atlas grid and its limit, the sprites'
// box, ray test and transformation, the shader hook, the clone and the saved forms (the current
// chunks in both encodings and both save kinds, the older chunks as byte images, a refused grid).
#include "plug/visual/PlugVisualSprite.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicBuffer.h"
#include "plug/shader/PlugShader.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/shader/TestShader.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

namespace {

using plug_test::Get;
using plug_test::Set;

class PlugVisualSprite : public CPlugNodCountFixture {};

CPlugVisualSprite& MakeSprite(CMwNodRef& held) {
    held.Set(new CPlugVisualSprite);
    return static_cast<CPlugVisualSprite&>(*held.Get());
}

// Sprites given as centre, diameter and ratio.
struct SpriteSpec {
    Vec3 Center;
    f32 Diameter;
    f32 Ratio = 1.0f;
};

CPlugVisualSprite& MakeSprites(CMwNodRef& held, std::initializer_list<SpriteSpec> sprites) {
    CPlugVisualSprite& visual = MakeSprite(held);
    visual.SetVertexCount(u32(sprites.size()));
    u32 i = 0;
    for (const SpriteSpec& s : sprites)
        visual.SetSprite(i++, s.Center, s.Diameter, {1, 1, 1, 1}, 0.0f, s.Ratio, 0);
    return visual;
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

std::string Word(u32 v) {
    char bytes[4];
    std::memcpy(bytes, &v, 4);
    return std::string(bytes, 4);
}

// The body written by the nod (a release save or another), or by the chunks listed.
std::string Body(CMwNod& nod, bool text, bool release, const std::vector<u32>* chunks = nullptr) {
    CNodIndexArchive archive;
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    archive.m_Text = text;
    archive.m_Release = release;
    if (!chunks) {
        EXPECT_EQ(nod.Archive(archive), 0u);
    } else {
        for (u32 id : *chunks) {
            archive.WriteUIntsHex(&id, 1);
            nod.ArchiveChunk(archive, id);
        }
        u32 end = CMwNod::s_UnknownChunk;
        archive.WriteUIntsHex(&end, 1);
    }
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

std::vector<f32> Cell(const CPlugVisualSprite& visual, u32 i) {
    const Vec4& c = visual.m_AtlasCells[i];
    return {c.x, c.y, c.z, c.w};
}

// ---------------------------------------------------------------------------------------------
// Settings

// A new sprite visual: its kind, 41 members, the 1 × 1 atlas, the global direction up, vertex
// colours on, four texture elements per set and no indices.
TEST_F(PlugVisualSprite, NewSprite) {
    CMwNodRef held;
    CPlugVisualSprite& visual = MakeSprite(held);
    EXPECT_EQ(visual.GetClassId(), 0x09010000u);
    EXPECT_TRUE(visual.IsKindOf(CPlugVisual3D::s_ClassId));
    EXPECT_EQ(visual.GetVisualKind(), 7u);
    EXPECT_EQ(visual.MemberCount(), 41u);
    EXPECT_TRUE(visual.UseVertexColor());
    EXPECT_EQ(visual.m_SpriteFlags, 0u);
    EXPECT_EQ(visual.m_AtlasGridCountU, 1u);
    EXPECT_EQ(visual.m_AtlasGridCountV, 1u);
    ASSERT_EQ(visual.m_AtlasCells.m_Count, 1u);
    EXPECT_EQ(Cell(visual, 0), (std::vector<f32>{0, 0, 1, 1}));
    EXPECT_EQ(Get<Vec3>(&visual, "GlobalDirection").y, 1.0f);
    EXPECT_EQ(visual.GetTexCoordVertexCount(), 4u);
    const u16* data = reinterpret_cast<const u16*>(1);
    EXPECT_EQ(visual.GetIndexCount(&data), 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(visual.ReservedQuery(1, 2, 3, 4, 5), 0u);
}

// Grids through the member records and SetAtlasGrid: a count of 0 gives 1, the cells are the
// 32-bit products row by row, and a grid past 65 535 cells is refused, counts and cells kept.
TEST_F(PlugVisualSprite, AtlasGrid) {
    CMwNodRef held;
    CPlugVisualSprite& visual = MakeSprite(held);
    EXPECT_EQ(Set<u32>(&visual, "AtlasGridCountU", 0), 0u);
    EXPECT_EQ(visual.m_AtlasGridCountU, 1u);
    EXPECT_EQ(Set<u32>(&visual, "AtlasGridCountU", 4), 0u);
    EXPECT_EQ(Set<u32>(&visual, "AtlasGridCountV", 2), 0u);
    ASSERT_EQ(visual.m_AtlasCells.m_Count, 8u);
    EXPECT_EQ(Cell(visual, 5), (std::vector<f32>{0.25f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(Get<u32>(&visual, "AtlasGridCountU"), 4u);
    ASSERT_TRUE(visual.SetAtlasGrid(3 | 7u << 16));
    ASSERT_EQ(visual.m_AtlasCells.m_Count, 21u);
    const f32 iu = 1.0f / 3.0f, iv = 1.0f / 7.0f;
    for (u32 r = 0; r < 7; ++r)
        for (u32 c = 0; c < 3; ++c)
            EXPECT_EQ(
                Cell(visual, 3 * r + c),
                (std::vector<f32>{f32(c) * iu, f32(r) * iv, f32(c + 1) * iu, f32(r + 1) * iv}));
    const struct {
        u32 U, V;
        bool Accepted;
    } limits[] = {{255, 257, true},  {256, 256, false}, {65535, 1, true},
                  {65535, 2, false}, {0, 65535, true},  {2, 0x8000, false}};
    for (const auto& c : limits) {
        SCOPED_TRACE(testing::Message() << c.U << " x " << c.V);
        ASSERT_TRUE(visual.SetAtlasGrid(2 | 2u << 16));
        EXPECT_EQ(visual.SetAtlasGrid(c.U | c.V << 16), c.Accepted);
        const u32 cells = c.Accepted ? std::max(c.U, 1u) * c.V : 4u;
        EXPECT_EQ(visual.m_AtlasCells.m_Count, cells);
        EXPECT_EQ(u32(visual.m_AtlasGridCountU) * visual.m_AtlasGridCountV, cells);
        // The same grid through the two member writes: the second one is refused as a whole.
        ASSERT_TRUE(visual.SetAtlasGrid(1 | 1u << 16));
        EXPECT_EQ(Set<u32>(&visual, "AtlasGridCountU", c.U), 0u);
        EXPECT_EQ(Set<u32>(&visual, "AtlasGridCountV", c.V), c.Accepted ? 0u : 2u);
        EXPECT_EQ(visual.m_AtlasCells.m_Count, c.Accepted ? cells : std::max(c.U, 1u));
    }
}

// RenderMode stores 1 for any non-zero value and, when it changes, raises pending geometry with
// one notification; the switches and the output colour set their bits without any; the pivot
// takes one component at a time; ZBiasFactor is a 0 to 1 range.
TEST_F(PlugVisualSprite, Members) {
    CMwNodRef held;
    CPlugVisualSprite& visual = MakeSprite(held);
    visual.m_Flags &= ~CPlugVisual::s_PendingGeometryBit;
    CCountingListener listener;
    EXPECT_EQ(Set<u32>(&visual, "RenderMode", 5), 0u);
    EXPECT_EQ(Get<u32>(&visual, "RenderMode"), 1u);
    EXPECT_EQ(visual.m_SpriteFlags, 1u);
    EXPECT_EQ(listener.m_Calls, 1u);
    visual.m_Flags &= ~CPlugVisual::s_PendingGeometryBit;
    EXPECT_EQ(Set<u32>(&visual, "RenderMode", 1), 0u);
    EXPECT_EQ(listener.m_Calls, 1u);
    const struct {
        const char* Name;
        u32 Value;
        u32 Bits;
    } switches[] = {
        {"RadiusInScreen", 3, 1u << 3},
        {"SortBackToFront", 1, 1u << 4},
        {"UseGlobalDir", 0xFFFFFFFF, 1u << 5},
        {"UseTextureAtlas", 1, 1u << 6},
        {"OutColor0", 2, 2u << 7},
        {"OutColor0", 9, 7u << 7},
    };
    for (const auto& c : switches) {
        SCOPED_TRACE(c.Name);
        visual.m_SpriteFlags = 1;
        EXPECT_EQ(Set<u32>(&visual, c.Name, c.Value), 0u);
        EXPECT_EQ(visual.m_SpriteFlags, 1u | c.Bits);
        EXPECT_EQ(Set<u32>(&visual, c.Name, 0), 0u);
        EXPECT_EQ(visual.m_SpriteFlags, 1u);
    }
    EXPECT_EQ(listener.m_Calls, 1u);
    EXPECT_EQ(visual.m_Flags & CPlugVisual::s_PendingGeometryBit, 0u);
    EXPECT_EQ(Set<f32>(&visual, "PivotPoint.y", 0.75f), 0u);
    EXPECT_EQ(visual.m_PivotPoint.x, 0.0f);
    EXPECT_EQ(visual.m_PivotPoint.y, 0.75f);
    EXPECT_EQ(Set<Vec3>(&visual, "GlobalDirection", Vec3{1, 0, 0}), 0u);
    EXPECT_EQ(visual.m_GlobalDirection.x, 1.0f);
    EXPECT_EQ(Set<f32>(&visual, "ZBiasFactor", 0.5f), 0u);
    EXPECT_EQ(visual.m_ZBiasFactor, 0.5f);
}

// SetSpriteFlags stores the word and notifies once while pending geometry stays raised;
// SetSprite stores the cell's bits in place of the angle with the atlas on, and ignores an index
// past the sprites.
TEST_F(PlugVisualSprite, SetSpriteFlagsAndSprites) {
    CMwNodRef held;
    CPlugVisualSprite& visual = MakeSprite(held);
    visual.SetVertexCount(2);
    visual.m_Flags &= ~CPlugVisual::s_PendingGeometryBit;
    CCountingListener listener;
    visual.SetSpriteFlags(0x2C1);
    visual.SetSpriteFlags(0x041);
    EXPECT_EQ(visual.m_SpriteFlags, 0x41u);
    EXPECT_EQ(listener.m_Calls, 1u);
    EXPECT_NE(visual.m_Flags & CPlugVisual::s_PendingGeometryBit, 0u);
    visual.SetSprite(1, {1, 2, 3}, 4, {0.5f, 0.25f, 1, 1}, 1.5f, 2, 0x7FC00001);
    const SPlugVertex3D& sprite = visual.GetOwnVertices()[1];
    EXPECT_EQ(CPlugVisualSprite::GetSpriteCell(sprite), 0x7FC00001u);
    EXPECT_EQ(sprite.m_Normal.x, 4.0f);
    EXPECT_EQ(sprite.m_Normal.z, 2.0f);
    EXPECT_EQ(sprite.m_Color[1], 0.25f);
    visual.SetSpriteFlags(0);
    visual.SetSprite(0, {1, 2, 3}, 4, {}, 1.5f, 2, 9);
    EXPECT_EQ(visual.GetOwnVertices()[0].m_Normal.y, 1.5f);
    const std::string before(reinterpret_cast<const char*>(visual.GetOwnVertices()), 80);
    visual.SetSprite(2, {9, 9, 9}, 9, {}, 9, 9, 9);
    visual.SetSprite(0xFFFFFFFF, {9, 9, 9}, 9, {}, 9, 9, 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(visual.GetOwnVertices()), 80), before);
}

// ---------------------------------------------------------------------------------------------
// Geometry

// The extent is diameter × ratio from 0.999, diameter ÷ ratio from 0.001, else the diameter; the
// box grows by half the largest extent around the centres. Without sprites it stays.
TEST_F(PlugVisualSprite, BoundingBox) {
    const struct {
        std::vector<SpriteSpec> Sprites;
        Vec3 Center;
        Vec3 Half;
    } cases[] = {
        {{{{0, 0, 0}, 2, 0.5f}}, {0, 0, 0}, {2, 2, 2}},
        {{{{0, 0, 0}, 2, 3}}, {0, 0, 0}, {3, 3, 3}},
        {{{{0, 0, 0}, 2, 0.0005f}}, {0, 0, 0}, {1, 1, 1}},
        {{{{0, 0, 0}, 2, -4}}, {0, 0, 0}, {1, 1, 1}},
        {{{{1, 0, 0}, 1, 1}, {{3, 2, 0}, 4, 1}, {{2, 0, -2}, 3, 1}}, {2, 1, -1}, {3, 3, 3}},
    };
    for (const auto& c : cases) {
        CMwNodRef held;
        CPlugVisualSprite& visual = MakeSprite(held);
        visual.SetVertexCount(u32(c.Sprites.size()));
        for (u32 i = 0; i < c.Sprites.size(); ++i)
            visual.SetSprite(i, c.Sprites[i].Center, c.Sprites[i].Diameter, {}, 0,
                             c.Sprites[i].Ratio, 0);
        visual.ComputeBBox();
        const Vec3 &m = visual.m_BBoxCenter, &h = visual.m_BBoxHalfDiag;
        EXPECT_EQ(
            std::vector<f32>({m.x, m.y, m.z, h.x, h.y, h.z}),
            std::vector<f32>({c.Center.x, c.Center.y, c.Center.z, c.Half.x, c.Half.y, c.Half.z}));
    }
    CMwNodRef held;
    CPlugVisualSprite& empty = MakeSprite(held);
    empty.m_BBoxCenter = {1, 2, 3};
    empty.ComputeBBox();
    EXPECT_EQ(empty.m_BBoxCenter.z, 3.0f);
    EXPECT_EQ(empty.m_BBoxHalfDiag.x, -1.0f);
}

// The first sprite in index order that the line passes strictly inside answers, nearer ones
// later in the order do not; the distance may be negative; the screen scale applies only with
// RadiusInScreen; a miss writes nothing.
TEST_F(PlugVisualSprite, RayTest) {
    CMwNodRef held;
    CPlugVisualSprite& visual = MakeSprites(
        held, {{{0.5f, 0, 5}, 2}, {{0, 0, 1}, 2}, {{0, 0, -3}, 1}, {{4, 0, 5}, 2}, {{0, 9, 2}, 2}});
    const Vec3 forward{0, 0, 1};
    const Vec4 flat{0, 0, 0, 3.5f}, depth{0, 0, 1, 0};
    const struct {
        Vec3 Origin;
        bool RadiusInScreen;
        const Vec4* Scale;
        bool Hit;
        u32 Index;
        f32 Distance;
    } cases[] = {
        {{0, 0, 0}, false, nullptr, true, 0, 5}, // the first one, though the second is nearer
        {{0, 0, -10}, false, nullptr, true, 0, 15},
        {{-0.6f, 0, 0}, false, nullptr, true, 1, 1}, // past the first one's radius
        {{0, 0.2f, 10}, false, nullptr, true, 0, -5},
        {{4.5f, 0, 0}, false, nullptr, true, 3, 5},
        {{5, 0, 0}, false, nullptr, false, 0, 0}, // on the edge: r² = distance² is a miss
        {{7, 0, 0}, false, &flat, false, 0, 0},   // a scale without RadiusInScreen
        {{7, 0, 0}, true, &flat, true, 3, 5},
        {{7, 0, 0}, true, &depth, true, 3, 5},
        {{7, 0, 0}, true, nullptr, false, 0, 0},
        {{0, 9.5f, -1}, false, nullptr, true, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Origin.x << " " << c.Origin.y << " " << c.Origin.z);
        visual.m_SpriteFlags = c.RadiusInScreen ? CPlugVisualSprite::s_RadiusInScreenBit : 0;
        f32 best = 77.0f;
        Vec3 normal{7, 7, 7};
        SPlugRayHit hit;
        hit.m_Triangle = 99;
        const bool found =
            visual.RayTest(c.Origin, forward, true, 1e30f, &best, &normal, &hit, c.Scale);
        EXPECT_EQ(found, c.Hit);
        if (!c.Hit) {
            EXPECT_EQ(best, 77.0f);
            EXPECT_EQ(normal.x, 7.0f);
            EXPECT_EQ(hit.m_Triangle, 99u);
            continue;
        }
        EXPECT_EQ(best, c.Distance);
        EXPECT_EQ(hit.m_Triangle, c.Index);
        EXPECT_EQ(std::vector<u16>(hit.m_Indices, hit.m_Indices + 3),
                  std::vector<u16>(3, u16(c.Index)));
        EXPECT_EQ(hit.m_U + hit.m_V, 0.0f);
        EXPECT_EQ(std::vector<f32>({normal.x, normal.y, normal.z}), std::vector<f32>({0, 0, -1}));
    }
    // The out records are optional.
    f32 best = 0.0f;
    EXPECT_TRUE(visual.RayTest({0, 0, 0}, forward, false, 0.0f, &best, nullptr, nullptr));
}

// A pure translation moves the sprites and keeps their diameters; a scale multiplies them by the
// length of the first column; each raises pending layout with at most one notification.
TEST_F(PlugVisualSprite, TransformAffine) {
    CMwNodRef held;
    CPlugVisualSprite& visual = MakeSprites(held, {{{1, 2, 3}, 2}, {{0, 0, 0}, 0.5f}});
    visual.m_Flags &= ~CPlugVisual::s_PendingLayoutBit;
    CCountingListener listener;
    Iso4 move;
    move.t = {10, 20, 30};
    visual.TransformAffine(move);
    EXPECT_EQ(listener.m_Calls, 1u);
    const SPlugVertex3D* s = visual.GetOwnVertices();
    EXPECT_EQ(std::vector<f32>({s[0].m_Position.x, s[0].m_Position.y, s[0].m_Position.z,
                                s[0].m_Normal.x, s[1].m_Normal.x}),
              std::vector<f32>({11, 22, 33, 2, 0.5f}));
    Iso4 scale;
    scale.R.m00 = 0.0f;
    scale.R.m10 = 3.0f;
    scale.R.m20 = 4.0f;
    visual.TransformAffine(scale);
    EXPECT_EQ(listener.m_Calls, 1u);
    EXPECT_EQ(s[0].m_Normal.x, 10.0f);
    EXPECT_EQ(s[1].m_Normal.x, 2.5f);
    // The sprite at (10, 20, 30) after the move: x = 0 × 10, y = 3 × 10 + 20, z = 4 × 10 + 30.
    EXPECT_EQ(std::vector<f32>({s[1].m_Position.x, s[1].m_Position.y, s[1].m_Position.z}),
              std::vector<f32>({0, 50, 70}));
}

// The hook: shadow groups and projector reception off on every shader; a generic shader also
// loses its ambient and diffuse lighting, a plain one has none to lose.
TEST_F(PlugVisualSprite, ShaderHook) {
    CMwNodRef held, genericHeld(new CPlugShaderApply), plainHeld(new CTestShader);
    CPlugVisualSprite& visual = MakeSprite(held);
    auto& generic = static_cast<CPlugShaderGeneric&>(*genericHeld.Get());
    auto& plain = static_cast<CPlugShader&>(*plainHeld.Get());
    for (CPlugShader* shader : {static_cast<CPlugShader*>(&generic), &plain}) {
        shader->SetShadowRecvGroups(0xFFF);
        shader->SetProjectorReceiver(true);
        ASSERT_NE(shader->m_ReceiveFlags & 0xFFF0, 0u);
        const u32 texCoords = shader->GetTexCoordCount();
        visual.UseShader(shader);
        EXPECT_EQ(shader->m_ReceiveFlags & 0xFFF0, 0u);
        EXPECT_EQ((shader->m_RenderFlags >> 12) & 1, 0u);
        EXPECT_EQ(shader->GetTexCoordCount(), texCoords);
    }
    EXPECT_FALSE(generic.UsesAmbient());
    EXPECT_FALSE(generic.UsesDiffuse());
    visual.UseShader(nullptr);
}

// A clone carries the flag word, direction, pivot and grid with its cells; not the sprites, the
// depth bias or the visual's other state.
TEST_F(PlugVisualSprite, Clone) {
    CMwNodRef held;
    CPlugVisualSprite& visual = MakeSprites(held, {{{1, 2, 3}, 2}});
    visual.m_SpriteFlags = 0x1F3;
    visual.m_GlobalDirection = {0, 0, 1};
    visual.m_PivotPoint = {0.5f, -0.5f};
    visual.m_ZBiasFactor = 0.5f;
    visual.SetUseVertexColor(false);
    ASSERT_TRUE(visual.SetAtlasGrid(4 | 2u << 16));
    visual.m_AtlasCells[3] = {9, 9, 9, 9};
    const CMwNodRef cloneHeld(visual.Clone());
    ASSERT_EQ(cloneHeld->GetClassId(), CPlugVisualSprite::s_ClassId);
    auto& clone = static_cast<CPlugVisualSprite&>(*cloneHeld.Get());
    EXPECT_EQ(clone.m_SpriteFlags, 0x1F3u);
    EXPECT_EQ(clone.m_GlobalDirection.z, 1.0f);
    EXPECT_EQ(clone.m_PivotPoint.y, -0.5f);
    EXPECT_EQ(clone.m_ZBiasFactor, 0.0f);
    EXPECT_EQ(clone.m_AtlasGridCountU, 4u);
    EXPECT_EQ(clone.m_AtlasGridCountV, 2u);
    ASSERT_EQ(clone.m_AtlasCells.m_Count, 8u);
    EXPECT_EQ(Cell(clone, 3), (std::vector<f32>{9, 9, 9, 9}));
    EXPECT_EQ(clone.GetVertexCount(), 0u);
    EXPECT_TRUE(clone.UseVertexColor());
}

// ---------------------------------------------------------------------------------------------
// Chunks

// A release save holds the settings and the grid after the 3D visual's chunks; another save also
// the empty 0x09010004 before them; 0x09010003 is never written. Saved and read back in both
// encodings the word, direction, pivot, grid and sprites stay, and the depth bias comes back 0.
TEST_F(PlugVisualSprite, SavedChunksAndRoundTrip) {
    const std::vector<u32> common = {0x09006001, 0x09006004, 0x09006005, 0x09006006, 0x09006007,
                                     0x09006009, 0x0900600A, 0x0900600B, 0x0902C002, 0x0902C003};
    std::vector<u32> release = common, other = common;
    release.insert(release.end(), {0x09010005, 0x09010006});
    other.insert(other.end(), {0x09010004, 0x09010005, 0x09010006});
    CMwNodRef held;
    CPlugVisualSprite& visual =
        MakeSprites(held, {{{1, 2, 3}, 2, 0.5f}, {{-1, 0, 4}, 1}, {{0, 0, 0}, 3}});
    visual.m_SpriteFlags = 0x2F9;
    visual.m_GlobalDirection = {0.25f, 0.5f, -1};
    visual.m_PivotPoint = {0.125f, 4};
    visual.m_ZBiasFactor = 0.75f;
    ASSERT_TRUE(visual.SetAtlasGrid(5 | 3u << 16));
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        EXPECT_EQ(Body(visual, text, true), Body(visual, text, true, &release));
        EXPECT_EQ(Body(visual, text, false), Body(visual, text, false, &other));
        const CMwNodRef loaded = RoundTrip(Engine(), visual, text);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->GetClassId(), CPlugVisualSprite::s_ClassId);
        auto& back = static_cast<CPlugVisualSprite&>(*loaded.Get());
        EXPECT_EQ(back.m_SpriteFlags, 0x2F9u);
        EXPECT_EQ(
            std::vector<f32>({back.m_GlobalDirection.x, back.m_GlobalDirection.y,
                              back.m_GlobalDirection.z, back.m_PivotPoint.x, back.m_PivotPoint.y}),
            std::vector<f32>({0.25f, 0.5f, -1, 0.125f, 4}));
        EXPECT_EQ(back.m_ZBiasFactor, 0.0f);
        EXPECT_EQ(back.m_AtlasGridCountU, 5u);
        EXPECT_EQ(back.m_AtlasGridCountV, 3u);
        ASSERT_EQ(back.m_AtlasCells.m_Count, 15u);
        EXPECT_EQ(
            std::memcmp(back.m_AtlasCells.m_Items, visual.m_AtlasCells.m_Items, 15 * sizeof(Vec4)),
            0);
        ASSERT_EQ(back.GetOwnVertexCount(), 3u);
        EXPECT_EQ(
            std::memcmp(back.GetOwnVertices(), visual.GetOwnVertices(), 3 * sizeof(SPlugVertex3D)),
            0);
        EXPECT_EQ(Body(back, text, false), Body(visual, text, false));
    }
    // The word is four raw bytes in both encodings.
    const std::string settings = WriteChunkBody(visual, CPlugVisualSprite::s_SettingsChunk, false);
    EXPECT_EQ(settings.substr(0, 4), Word(0x2F9));
    EXPECT_EQ(settings.size(), 24u);
    EXPECT_EQ(WriteChunkBody(visual, CPlugVisualSprite::s_AtlasChunk, false),
              std::string("\5\0\3\0", 4));
}

// The older chunks as byte images: the render mode's low three bits, the sort switch, the raw
// word; the two empty chunks read nothing.
TEST_F(PlugVisualSprite, OlderChunks) {
    const struct {
        u32 Chunk;
        std::string Body;
        u32 Flags;
    } cases[] = {
        {0x09010000, Word(13), 0x1F5},
        {0x09010000, Word(0xFFFFFFF8), 0x1F0},
        {0x09010001, Word(2) + Word(0), 0x1E2},
        {0x09010001, Word(9) + Word(1), 0x1F1},
        {0x09010002, Word(0x00C0FFEE), 0x00C0FFEE},
        {0x09010003, "", 0x1F0},
        {0x09010004, "", 0x1F0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Chunk);
        CMwNodRef held;
        CPlugVisualSprite& visual = MakeSprite(held);
        visual.m_SpriteFlags = 0x1F0;
        ReadChunkBody(visual, c.Chunk, c.Body);
        EXPECT_EQ(visual.m_SpriteFlags, c.Flags);
    }
}

// A grid chunk of more than 65 535 cells fails the read as a damaged stream does, with one log
// line naming the class, the chunk and the reason, the grid unchanged; a whole image holding one
// does not load.
TEST_F(PlugVisualSprite, OversizedGridIsRefused) {
    CMwNodRef held;
    CPlugVisualSprite& visual = MakeSprite(held);
    ASSERT_TRUE(visual.SetAtlasGrid(2 | 2u << 16));
    ReadChunkBody(visual, CPlugVisualSprite::s_AtlasChunk, std::string("\xFF\0\x01\x01", 4));
    EXPECT_EQ(visual.m_AtlasCells.m_Count, 65535u);
    for (const std::string& body :
         {std::string("\0\x01\0\x01", 4), std::string("\xFF\0\x02\x01", 4),
          std::string("\xFF\xFF\xFF\xFF", 4)}) {
        CLogWatch log;
        try {
            ReadChunkBody(visual, CPlugVisualSprite::s_AtlasChunk, body);
            ADD_FAILURE() << "read without failing";
        } catch (const CClassicBufferException& e) {
            EXPECT_EQ(e.m_Code, kClassicBufferErrorBadData);
        }
        const std::string text = log.Since();
        EXPECT_NE(text.find("CPlugVisualSprite: chunk 0x09010006 not read: atlas grid past 65535 "
                            "cells"),
                  std::string::npos)
            << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_EQ(visual.m_AtlasGridCountU, 255u);
        EXPECT_EQ(visual.m_AtlasGridCountV, 257u);
        EXPECT_EQ(visual.m_AtlasCells.m_Count, 65535u);
    }
    // The largest grid saved, then one count raised in the image.
    std::string image = SaveImage(Engine(), visual, false);
    const std::string counts("\xFF\0\x01\x01", 4);
    const size_t at = image.rfind(counts);
    ASSERT_NE(at, std::string::npos);
    image[at + 2] = 2;
    CClassicBufferMemory in;
    in.Write(image.data(), u32(image.size()));
    in.Rewind();
    CMwNod* out = nullptr;
    EXPECT_NE(LoadNodFromMemoryBuffer(&in, &out), 1);
    EXPECT_EQ(out, nullptr);
}

// Texture-coordinate sets of sprites hold four elements, while the geometry chunk stores one per
// sprite: with 2 and with 10 sprites a default set saves and reads back without reaching past the
// set.
TEST_F(PlugVisualSprite, TexCoordSetsOfSprites) {
    for (const u32 sprites : {2u, 10u}) {
        SCOPED_TRACE(sprites);
        CMwNodRef held;
        CPlugVisualSprite& visual = MakeSprite(held);
        visual.SetVertexCount(sprites);
        ASSERT_EQ(visual.AddDefaultTexCoordSet(1, 1, 0, 0, 0), 0);
        EXPECT_EQ(visual.m_TexCoordSets[0].m_Count, 4u);
        for (const bool text : {false, true}) {
            const CMwNodRef loaded = RoundTrip(Engine(), visual, text);
            ASSERT_TRUE(loaded);
            auto& back = static_cast<CPlugVisualSprite&>(*loaded.Get());
            ASSERT_EQ(back.GetTexCoordSetCount(), 1u);
            const TexCoordSet& set = back.m_TexCoordSets[0];
            const TexCoordSet& original = visual.m_TexCoordSets[0];
            const u32 shared = std::min(set.m_Count, original.m_Count);
            EXPECT_EQ(std::memcmp(set.m_Data.get(), original.m_Data.get(), size_t(shared) * 8), 0);
            EXPECT_EQ(back.GetOwnVertexCount(), sprites);
        }
    }
}

} // namespace
