// Light tree nodes: the defaults, the GxLight taken from the light (shared, or a private copy
// when the light asks for one), its refresh from the loading parameters (directly and through
// files loaded under parameter sets), private lights, copies, the point box, the members, and the
// light's chunk in its current and older forms.
#include "plug/tree/PlugTreeLight.h"

#include "core/nod/MwMemberInfo.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/func/FuncRecords.h"
#include "plug/shader/PlugLight.h"
#include "plug/visual/GxLight.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemFids.h"
#include "system/fid/SystemParamSet.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"

#include <set>
#include <string>
#include <vector>

namespace {

class PlugTreeLight : public CFuncFixture {
protected:
    void TearDown() override {
        CFuncFixture::TearDown();
        m_Loader.Set(nullptr);
    }
    // The file ids the engine keeps in its data folder: the leaves and their aliases.
    u32 CountDataFids() {
        CFastBuffer<CSystemFid*> leaves;
        Engine().GetDataFolder()->CollectFids(leaves, false);
        std::set<CSystemFid*> seen;
        std::vector<CSystemFid*> pending(leaves.m_Items, leaves.m_Items + leaves.m_Count);
        leaves.FreeItems();
        while (!pending.empty()) {
            CSystemFid* fid = pending.back();
            pending.pop_back();
            if (seen.insert(fid).second)
                pending.insert(pending.end(), fid->m_Aliases.m_Items,
                               fid->m_Aliases.m_Items + fid->m_Aliases.m_Count);
        }
        return u32(seen.size());
    }

    // The loader alias file ids share, held over a test that loads under parameter sets: it lives
    // while one names it.
    CMwNodRef m_Loader;
};

CPlugTreeLight* LightNode(const CMwNodRef& held) {
    return static_cast<CPlugTreeLight*>(held.Get());
}

CPlugLight* Light(const CMwNodRef& held) {
    return static_cast<CPlugLight*>(held.Get());
}

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

// A light node with its default light, made a frustum light in the projector mode given (or left
// a ball light), night-only as asked.
CMwNodRef MakeLightNode(bool nightOnly, i32 projectorMode = -1) {
    CMwNodRef held(new CPlugTreeLight);
    CPlugTreeLight& node = *LightNode(held);
    node.InitDefault();
    CPlugLight& light = *node.GetPlugLight();
    if (!nightOnly)
        light.m_Flags &= ~CPlugLight::s_NightOnlyBit;
    if (projectorMode >= 0) {
        light.MakeFrustrum();
        auto* frustum = static_cast<GxLightFrustrum*>(light.GetLightModel());
        frustum->m_ProjectorFlags =
            (frustum->m_ProjectorFlags & ~(0x7u << 11)) | (u32(projectorMode) << 11);
    }
    node.m_GxLight.Set(nullptr);
    return held;
}

TEST_F(PlugTreeLight, NewNode) {
    const CMwNodRef held(new CPlugTreeLight);
    CPlugTreeLight& node = *LightNode(held);
    EXPECT_EQ(node.m_Flags, CPlugTree::s_DefaultFlags & ~CPlugTree::s_IsVisibleBit);
    EXPECT_EQ(node.GetPlugLight(), nullptr);
    EXPECT_EQ(node.GetGxLight(), nullptr);
    ASSERT_EQ(node.ChunkCount(), 32u);
    for (u32 i = 0; i < 5; ++i) {
        EXPECT_EQ(node.ChunkIdByIndex(27 + i), 0x09062000u + i);
        EXPECT_EQ(node.GetChunkInfo(0x09062000 + i), i == 4 ? 3u : 1u);
    }
    ASSERT_EQ(node.MemberCount(), 33u);
    const CMwMemberInfo* light = CMwClassRegistry::GetMemberInfo(0x09062000);
    const CMwMemberInfo* gx = CMwClassRegistry::GetMemberInfo(0x09062001);
    ASSERT_TRUE(light && gx);
    EXPECT_STREQ(light->Name, "PlugLight");
    EXPECT_STREQ(gx->Name, "Light");
    EXPECT_STREQ(gx->Label, "GxLight");
    // Without a light the GxLight stays empty.
    node.UpdateGxLight();
    EXPECT_EQ(node.GetGxLight(), nullptr);
}

// The default light is a night-only ball light, whose model the node uses as it is. The GxLight
// is a private copy when the light asks for one, and none without a model; changing the light
// alone does not change it.
TEST_F(PlugTreeLight, GxLightFromTheLight) {
    const CMwNodRef held(new CPlugTreeLight);
    CPlugTreeLight& node = *LightNode(held);
    node.InitDefault();
    CPlugLight* light = node.GetPlugLight();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->m_Flags, CPlugLight::s_NightOnlyBit);
    ASSERT_NE(light->GetLightModel(), nullptr);
    EXPECT_EQ(light->GetLightModel()->GetLightKind(), 3u);
    EXPECT_EQ(node.GetGxLight(), light->GetLightModel());
    EXPECT_EQ(light->GetRefCount(), 1);

    const CMwNodRef randomPhase(new CFuncLight), steady(new CFuncLight);
    static_cast<CFuncLight*>(randomPhase.Get())->m_RandomizePhase = 1;
    const struct {
        const char* Name;
        bool Duplicate;
        CMwNod* Function;
        bool Private;
    } cases[] = {
        {"plain", false, nullptr, false},          {"steady function", false, steady.Get(), false},
        {"DuplicateGxLight", true, nullptr, true}, {"random phase", false, randomPhase.Get(), true},
        {"both", true, randomPhase.Get(), true},
    };
    light->GetLightModel()->SetColor(GmColorRgb{0.25f, 0.5f, 0.75f});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        light->m_Flags = c.Duplicate ? CPlugLight::s_DuplicateGxLightBit : 0;
        light->m_FuncLight.Set(c.Function);
        node.UpdateGxLight();
        GxLight* model = light->GetLightModel();
        ASSERT_NE(node.GetGxLight(), nullptr);
        EXPECT_EQ(node.GetGxLight() != model, c.Private);
        EXPECT_EQ(node.GetGxLight()->GetClassId(), model->GetClassId());
        EXPECT_EQ(node.GetGxLight()->m_Color.b, 0.75f);
        EXPECT_EQ(node.GetGxLight()->GetRefCount(), c.Private ? 1 : 2);
    }
    light->m_FuncLight.Set(nullptr);

    // Another light leaves the GxLight as it was.
    GxLight* before = node.GetGxLight();
    const CMwNodRef other(new CPlugLight);
    node.SetPlugLight(Light(other));
    EXPECT_EQ(node.GetPlugLight(), Light(other));
    EXPECT_EQ(node.GetGxLight(), before);
    // A light without a model leaves none.
    node.UpdateGxLight();
    EXPECT_EQ(node.GetGxLight(), nullptr);
}

// While loading, the parameters in force are recorded in the load's set, and the GxLight is
// refreshed unless the light is night-only by day, or its model is a projector whose mode the
// parameters switch off.
TEST_F(PlugTreeLight, ParameterSets) {
    constexpr i32 kBall = -1;
    const struct {
        const char* Name;
        bool NightOnly;
        i32 Mode;
        u32 IsNight, No2dBall, NoShadow;
        bool Refreshed;
    } cases[] = {
        {"night-only by day", true, kBall, 0, 0, 0, false},
        {"night-only at night", true, kBall, 1, 0, 0, true},
        {"night-only, any value", true, kBall, 7, 0, 0, true},
        {"ball light by day, projectors disabled", false, kBall, 0, 1, 1, true},
        {"2d ball light", false, 2, 0, 0, 0, true},
        {"2d ball light disabled", false, 2, 0, 1, 0, false},
        {"2d ball light, shadows disabled", false, 2, 0, 0, 1, true},
        {"shadow projector", false, 3, 0, 0, 0, true},
        {"shadow projector disabled", false, 3, 0, 0, 1, false},
        {"shadow projector, 2d disabled", false, 3, 0, 1, 0, true},
        {"other projector, both disabled", false, 1, 0, 1, 1, true},
        {"night-only projector at night, disabled", true, 3, 1, 0, 1, false},
    };
    const CMwId isNight = CMwId::FromName("IsNight");
    const CMwId no2dBall = CMwId::FromName("DisableProjector2dBallLight");
    const CMwId noShadow = CMwId::FromName("DisableProjectorShadow");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CMwNodRef held = MakeLightNode(c.NightOnly, c.Mode);
        CPlugTreeLight& node = *LightNode(held);
        CSystemParamSet offered, recorded;
        offered.SetParam(CSystemParamId(CMwId::FromName("Unrelated"), 5));
        if (c.IsNight)
            offered.SetParam(CSystemParamId(isNight, c.IsNight));
        if (c.No2dBall)
            offered.SetParam(CSystemParamId(no2dBall, c.No2dBall));
        if (c.NoShadow)
            offered.SetParam(CSystemParamId(noShadow, c.NoShadow));
        node.ApplyParamSets(&offered, &recorded);
        EXPECT_EQ(node.GetGxLight() != nullptr, c.Refreshed);
        if (c.Refreshed) {
            EXPECT_EQ(node.GetGxLight(), node.GetPlugLight()->GetLightModel());
        }
        // The three, found or not, are recorded; nothing else is.
        ASSERT_EQ(recorded.GetCount(), 3u);
        for (const auto& [id, value] :
             {std::pair{isNight, c.IsNight}, std::pair{no2dBall, c.No2dBall},
              std::pair{noShadow, c.NoShadow}}) {
            CSystemParamId query(id, 99);
            ASSERT_EQ(recorded.GetParam(query), 1u);
            EXPECT_EQ(query.m_Value, value);
        }
    }
    // Without a refresh the GxLight the node had stays; without sets the light is refreshed.
    const CMwNodRef held = MakeLightNode(true);
    CPlugTreeLight& node = *LightNode(held);
    const CMwNodRef kept(new GxLightPoint);
    node.m_GxLight.Set(kept.Get());
    CSystemParamSet offered, recorded;
    node.ApplyParamSets(&offered, &recorded);
    EXPECT_EQ(node.GetGxLight(), kept.Get());
    node.GetPlugLight()->m_Flags = 0;
    node.ApplyParamSets(nullptr, nullptr);
    EXPECT_EQ(node.GetGxLight(), node.GetPlugLight()->GetLightModel());
}

// Through files loaded under parameter sets: a node keeps no GxLight after loading unless the
// parameters let it be refreshed; a plain load gives none.
TEST_F(PlugTreeLight, LoadedUnderParameters) {
    m_Loader.Set(CSystemDummyFidLoader::Get());
    m_LiveAtStart = CMwNod::GetLiveNodCount();
    const u32 fidsAtStart = CountDataFids();
    const auto save = [&](const CMwNodRef& held, const char* name) {
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveNodToFile(Name(name), held.Get(), nullptr, 0, 7, false, true), 1);
    };
    save(MakeLightNode(true), "Night.Tree.Zun");
    save(MakeLightNode(false, 3), "Shadow.Tree.Zun");
    save(MakeLightNode(false, 2), "Ball.Tree.Zun");
    const struct {
        const char* File;
        u32 IsNight, No2dBall, NoShadow;
        bool WithLight;
    } cases[] = {
        {"Night.Tree.Zun", 0, 0, 0, false},  {"Night.Tree.Zun", 1, 0, 0, true},
        {"Shadow.Tree.Zun", 0, 0, 1, false}, {"Shadow.Tree.Zun", 0, 1, 0, true},
        {"Ball.Tree.Zun", 0, 1, 0, false},   {"Ball.Tree.Zun", 0, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.File) + " " + std::to_string(c.IsNight) +
                     std::to_string(c.No2dBall) + std::to_string(c.NoShadow));
        CSystemParamSet set;
        const std::pair<const char*, u32> records[] = {{"IsNight", c.IsNight},
                                                       {"DisableProjector2dBallLight", c.No2dBall},
                                                       {"DisableProjectorShadow", c.NoShadow}};
        for (const auto& [name, value] : records)
            if (value)
                set.SetParam(CSystemParamId(CMwId::FromName(name), value));
        PushParamSet(&set, true);
        CSystemArchive archive;
        CMwNod* out = nullptr;
        EXPECT_EQ(archive.LoadNodFromFile(Name(c.File), &out, nullptr, 7, true), 1);
        PopParamSet();
        const CMwNodRef loaded(out);
        ASSERT_TRUE(out && out->IsKindOf(CPlugTreeLight::s_ClassId));
        CPlugTreeLight& node = *LightNode(loaded);
        ASSERT_NE(node.GetPlugLight(), nullptr);
        EXPECT_EQ(node.GetGxLight() != nullptr, c.WithLight);
        if (c.WithLight) {
            EXPECT_EQ(node.GetGxLight(), node.GetPlugLight()->GetLightModel());
        }
    }
    // Loaded without any parameter step, from an archive image: no GxLight.
    const CMwNodRef image(LoadImage(SaveImage(MakeLightNode(false).Get(), 0)));
    ASSERT_TRUE(image.Get());
    EXPECT_NE(LightNode(image)->GetPlugLight(), nullptr);
    EXPECT_EQ(LightNode(image)->GetGxLight(), nullptr);
    EXPECT_EQ(GetParamSetDepth(), 0u);
    // What is left is the engine's: the three files' ids and those of the loads under other
    // parameters (aliases).
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// MakeOwnCopies with the light flag gives the node a private light (with its own model, which
// becomes the GxLight when the node had one); without it the light stays shared. The light's step
// does not need force, the scene tree node's does.
TEST_F(PlugTreeLight, PrivateLights) {
    const struct {
        const char* Name;
        bool Force;
        u32 Flags;
        bool HadGxLight;
        bool Private;
    } cases[] = {
        {"light flag", true, CPlugTreeLight::s_OwnLight, true, true},
        {"all flags", true, 0xFFFFFFFF, true, true},
        {"without a GxLight", true, CPlugTreeLight::s_OwnLight, false, true},
        {"without force", false, CPlugTreeLight::s_OwnLight, true, true},
        {"other flags", true, 0x3F, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CMwNodRef held(new CPlugTreeLight);
        CPlugTreeLight& node = *LightNode(held);
        node.InitDefault();
        const CMwNodRef shared(node.GetPlugLight());
        Light(shared)->GetLightModel()->SetColor(GmColorRgb{1.0f, 0.5f, 0.0f});
        if (!c.HadGxLight)
            node.m_GxLight.Set(nullptr);
        node.MakeOwnCopies(c.Force, c.Flags);
        CPlugLight* light = node.GetPlugLight();
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light != Light(shared), c.Private);
        EXPECT_EQ(light->GetLightModel()->m_Color.g, 0.5f);
        EXPECT_EQ(light->m_Flags, Light(shared)->m_Flags);
        if (c.Private) {
            EXPECT_NE(light->GetLightModel(), Light(shared)->GetLightModel());
        }
        EXPECT_EQ(node.GetGxLight(), c.HadGxLight ? light->GetLightModel() : nullptr);
    }
    // Recursively, from a parent: every light node of the subtree gets its own.
    const CMwNodRef root(new CPlugTree);
    const CMwNodRef shared(new CPlugLight);
    Light(shared)->InitDefault();
    for (u32 i = 0; i < 2; ++i) {
        auto* node = new CPlugTreeLight;
        node->SetPlugLight(Light(shared));
        Node(root)->AddChild(node);
    }
    Node(root)->MakeOwnCopiesRecursive(true, 0xFFFFFFFF);
    auto* first = static_cast<CPlugTreeLight*>(Node(root)->GetChild(0));
    auto* second = static_cast<CPlugTreeLight*>(Node(root)->GetChild(1));
    EXPECT_NE(first->GetPlugLight(), Light(shared));
    EXPECT_NE(second->GetPlugLight(), Light(shared));
    EXPECT_NE(first->GetPlugLight(), second->GetPlugLight());
}

// A copy takes the scene tree node's content and, from another light node, its light; the
// GxLight is refreshed only when the source had one.
TEST_F(PlugTreeLight, CopyFrom) {
    const CMwNodRef source(new CPlugTreeLight);
    LightNode(source)->InitDefault();
    LightNode(source)->SetUseLocation(true);
    const CMwNodRef target(new CPlugTreeLight);
    LightNode(target)->CopyFrom(Node(source), true);
    EXPECT_EQ(LightNode(target)->GetPlugLight(), LightNode(source)->GetPlugLight());
    EXPECT_EQ(LightNode(target)->GetGxLight(), LightNode(source)->GetGxLight());
    EXPECT_TRUE(LightNode(target)->HasFlag(CPlugTree::s_UseLocationBit));

    const CMwNodRef dark(new CPlugTreeLight);
    const CMwNodRef other(new CPlugLight);
    Light(other)->InitDefault();
    LightNode(dark)->SetPlugLight(Light(other));
    const CMwNodRef second(new CPlugTreeLight);
    LightNode(second)->CopyFrom(Node(dark), true);
    EXPECT_EQ(LightNode(second)->GetPlugLight(), Light(other));
    EXPECT_EQ(LightNode(second)->GetGxLight(), nullptr) << "the source had no GxLight";

    // From a plain node the light stays.
    const CMwNodRef plain(new CPlugTree);
    LightNode(second)->CopyFrom(Node(plain), true);
    EXPECT_EQ(LightNode(second)->GetPlugLight(), Light(other));
    // A rooted clone is a light node with the same light.
    const CMwNodRef clone(LightNode(source)->CloneRooted());
    ASSERT_TRUE(clone->IsKindOf(CPlugTreeLight::s_ClassId));
    EXPECT_EQ(LightNode(clone)->GetPlugLight(), LightNode(source)->GetPlugLight());
}

// The node's own box is a point at its origin: placed by its location, it widens its parent's box
// only up to that position.
TEST_F(PlugTreeLight, BoxIsAPoint) {
    const CMwNodRef root(new CPlugTree);
    CPlugTree* solidPart = new CPlugTree;
    Node(root)->AddChild(solidPart);
    const CMwNodRef box(new CPlugVisualBoxQuads);
    static_cast<CPlugVisualBoxQuads*>(box.Get())->Generate(Vec3{-1, -1, -1}, Vec3{1, 1, 1});
    solidPart->SetVisual(static_cast<CPlugVisual*>(box.Get()), nullptr, nullptr, false);
    auto* lamp = new CPlugTreeLight;
    Node(root)->AddChild(lamp);
    lamp->InitDefault();
    // Even a visual on the light node does not count.
    lamp->SetVisual(static_cast<CPlugVisual*>(box.Get()), nullptr, nullptr, false);
    lamp->SetLocation(Iso4(Mat3{}, Vec3{10.0f, 0.0f, 0.0f}));
    lamp->SetUseLocation(true);
    Aabb own;
    EXPECT_TRUE(lamp->GetOwnBBox(true, own));
    EXPECT_EQ(own.centre.x, 0.0f);
    EXPECT_EQ(own.halfSize.x, 0.0f);
    ASSERT_TRUE(Node(root)->UpdateBBox(true));
    EXPECT_EQ(lamp->m_BoundingBoxCenter.x, 10.0f);
    EXPECT_EQ(lamp->m_BoundingBoxHalfDiag.x, 0.0f);
    // From x = -1 to the light at 10.
    EXPECT_EQ(Node(root)->m_BoundingBoxCenter.x, 4.5f);
    EXPECT_EQ(Node(root)->m_BoundingBoxHalfDiag.x, 5.5f);
    EXPECT_EQ(Node(root)->m_BoundingBoxHalfDiag.y, 1.0f);
}

// PlugLight takes a light (only a light) without touching the GxLight, and a longer path sets the
// light's own members; the GxLight is read only.
TEST_F(PlugTreeLight, Members) {
    const CMwNodRef held(new CPlugTreeLight);
    CPlugTreeLight& node = *LightNode(held);
    EXPECT_EQ(SetValue(node, "PlugLight.NightOnly", u32(0)), u32(MwParam_NotFound)) << "no light";
    node.InitDefault();
    GxLight* model = node.GetGxLight();
    const CMwNodRef other(new CPlugLight);
    EXPECT_EQ(SetNod(node, "PlugLight", Light(other)), u32(MwParam_Ok));
    EXPECT_EQ(GetNod(node, "PlugLight"), other.Get());
    EXPECT_EQ(GetNod(node, "Light"), model);
    const CMwNodRef tree(new CPlugTree);
    EXPECT_EQ(SetNod(node, "PlugLight", tree.Get()), u32(MwParam_NotFound));
    EXPECT_EQ(node.GetPlugLight(), Light(other));
    EXPECT_EQ(SetValue(node, "PlugLight.NightOnly", u32(0)), u32(MwParam_Ok));
    EXPECT_EQ(Light(other)->m_Flags & CPlugLight::s_NightOnlyBit, 0u);
    const CMwNodRef point(new GxLightPoint);
    EXPECT_EQ(SetNod(node, "Light", point.Get()), u32(MwParam_NotFound));
    EXPECT_EQ(node.GetGxLight(), model);
    EXPECT_EQ(SetNod(node, "PlugLight", nullptr), u32(MwParam_Ok));
    EXPECT_EQ(node.GetPlugLight(), nullptr);
}

// The light's chunk holds its reference, decoded apart; the older chunks make a new light from the
// light's own references, each checked for its class; the node saved through an archive image
// keeps its light.
TEST_F(PlugTreeLight, Chunks) {
    const CMwNodRef held(new CPlugTreeLight);
    CPlugTreeLight& node = *LightNode(held);
    node.InitDefault();
    EXPECT_EQ(WriteChunk(node, 0x09062004, {nullptr, node.GetPlugLight()}), Words({1}));
    {
        const CTempFolder temp;
        CNodTableArchive archive({nullptr, nullptr, node.GetPlugLight()});
        auto* memory = new CClassicBufferMemory;
        archive.SetBuffer(memory);
        archive.m_Writing = 1;
        node.Archive(archive);
        WriteWholeFile(
            temp.File("body.dat"),
            std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize()));
        const std::string listing =
            RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                       "/tests/plug/tree/tree_chunks.py " + temp.File("body.dat"));
        EXPECT_NE(listing.find("\n0904F019 0001E002\n09062004 2\n"), std::string::npos) << listing;
    }

    const CMwNodRef model(new GxLightSpot), function(new CFuncLight);
    const CMwNodRef projector(new CPlugBitmap), flare(new CPlugBitmap);
    const CMwNodRef light(new CPlugLight);
    // 0 model, 1 function, 2 projector, 3 flare, 4 a light, 5 a node.
    const std::vector<CMwNod*> table = {model.Get(), function.Get(), projector.Get(),
                                        flare.Get(), light.Get(),    held.Get()};
    const struct {
        u32 ChunkId;
        std::string Bytes;
        std::vector<CMwNod*> Want; // model, function, projector, flare
        const char* Line;
    } cases[] = {
        {0x09062001, Words({0, 1}), {model.Get(), function.Get(), nullptr, nullptr}, nullptr},
        {0x09062002,
         Words({0, 1, 2}),
         {model.Get(), function.Get(), projector.Get(), nullptr},
         nullptr},
        {0x09062003,
         Words({0, 1, 2, 3}),
         {model.Get(), function.Get(), projector.Get(), flare.Get()},
         nullptr},
        {0x09062003,
         Words({1, 0, 0xFFFFFFFF, 5}),
         {nullptr, nullptr, nullptr, nullptr},
         "the light model read is a nod of class 0x05018000"},
        {0x09062002,
         Words({0xFFFFFFFF, 2, 1}),
         {nullptr, nullptr, nullptr, nullptr},
         "the projector bitmap read is a nod of class 0x05018000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(&c - cases));
        const CLogWatch log;
        CPlugLight* before = node.GetPlugLight();
        ReadChunk(node, c.ChunkId, c.Bytes, table);
        CPlugLight* read = node.GetPlugLight();
        ASSERT_NE(read, nullptr);
        EXPECT_NE(read, before) << "a new light";
        EXPECT_EQ(read->m_Flags, CPlugLight::s_NightOnlyBit);
        EXPECT_EQ(read->GetLightModel(), c.Want[0]);
        EXPECT_EQ(read->GetFuncLight(), c.Want[1]);
        EXPECT_EQ(read->GetBitmapProjector(), c.Want[2]);
        EXPECT_EQ(read->GetBitmapFlare(), c.Want[3]);
        if (c.Line) {
            EXPECT_NE(log.Since().find(c.Line), std::string::npos) << log.Since();
        }
    }
    // The current chunk: a light, or null for anything else.
    ReadChunk(node, 0x09062004, Words({4}), table);
    EXPECT_EQ(node.GetPlugLight(), light.Get());
    {
        const CLogWatch log;
        ReadChunk(node, 0x09062004, Words({5}), table);
        EXPECT_EQ(node.GetPlugLight(), nullptr);
        EXPECT_NE(log.Since().find("the light read is a nod of class 0x09062000"),
                  std::string::npos);
    }
    // A stream that ends among the older chunk's references keeps the light.
    ReadChunk(node, 0x09062004, Words({4}), table);
    EXPECT_THROW(ReadChunk(node, 0x09062003, Words({0, 1, 2}), table), CClassicBufferException);
    EXPECT_EQ(node.GetPlugLight(), light.Get());

    // Through an archive image, in both encodings and a release save.
    const CMwNodRef saved = MakeLightNode(false, 3);
    LightNode(saved)->GetPlugLight()->GetLightModel()->SetColor(GmColorRgb{0.5f, 0.25f, 1.0f});
    for (const u32 flags : {u32(kSystemArchiveSaveKeepOwnFileInline), u32(kSystemArchiveSaveText),
                            u32(kSystemArchiveSaveRelease)}) {
        SCOPED_TRACE(flags);
        const CMwNodRef loaded(LoadImage(SaveImage(saved.Get(), flags)));
        ASSERT_TRUE(loaded.Get() && loaded->IsKindOf(CPlugTreeLight::s_ClassId));
        CPlugLight* copy = LightNode(loaded)->GetPlugLight();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->m_Flags, 0u);
        ASSERT_EQ(copy->GetLightModel()->GetLightKind(), 4u);
        EXPECT_EQ(copy->GetLightModel()->m_Color.g, 0.25f);
        EXPECT_EQ(static_cast<GxLightFrustrum*>(copy->GetLightModel())->m_ProjectorFlags >> 11 & 7,
                  3u);
        EXPECT_FALSE(LightNode(loaded)->IsVisible());
    }
}

} // namespace
