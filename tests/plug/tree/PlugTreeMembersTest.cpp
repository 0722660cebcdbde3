// Scene tree node members: the table, each member read and written through a path with its
// route (flags, location, visual, generator, material, shader, surface, function, actions, the
// read-only boxes), the removal of a child, the sub-visual clamps and the sprite render-mode hook.
#include "plug/PlugStart.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/func/Func.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisualSprite.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemParamSet.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/bitmap/PictureTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/support/TreeTestNods.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

// An applied shader of another class, so that a replacement by a new applied shader shows.
class CTestTreeMemberShader : public CPlugShaderApply {
    MW_DECLARE_CLASS(CTestTreeMemberShader, CPlugShaderApply, 0x09FFA010)
};

MW_DEFINE_CLASS(CTestTreeMemberShader, MwFactory<CTestTreeMemberShader>, MW_NO_MEMBERS,
                MW_NO_CHUNKS);

// A tree function.
class CTestTreeFunc : public CFunc {
    MW_DECLARE_CLASS(CTestTreeFunc, CFunc, 0x09FFA011)
};

MW_DEFINE_CLASS(CTestTreeFunc, MwFactory<CTestTreeFunc>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

constinit CMwClassInfo* const s_MemberTestClasses[] = {&CTestTreeMemberShader::s_ClassInfo,
                                                       &CTestTreeFunc::s_ClassInfo};
constinit const CMwClassList s_MemberTestClassList = {s_MemberTestClasses, 2};

class PlugTreeMembers : public CShaderFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(s_MemberTestClassList);
        CMwClassRegistry::AddClassList(g_PlugTreeTestClassList);
        CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
        CShaderFixture::SetUp();
    }
};

using plug_test::Get;
using plug_test::GetNod;
using plug_test::Set;
using plug_test::SetNod;

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

template <class T>
T* As(const CMwNodRef& held) {
    return static_cast<T*>(held.Get());
}

u32 Remove(CMwNod* nod, const char* text, u32 position) {
    plug_test::CPath path(nod, text);
    EXPECT_EQ(path.Result, 0u) << text;
    return nod->SubParam(&path.Path, &position);
}

TEST_F(PlugTreeMembers, Table) {
    const char* const labels[] = {"Childs",
                                  "Visible",
                                  "Collidable",
                                  "IsRooted",
                                  "LightVolume",
                                  "LightVolumeVisible",
                                  "UseLocation",
                                  "ShadowCaster",
                                  "Is Fixed Ratio 2D",
                                  "Is Pickable",
                                  "Portal",
                                  "Has model",
                                  "TestBBoxVisibility",
                                  "RenderBefore",
                                  "Location",
                                  "Visual",
                                  "SubVisual1",
                                  "SubVisual2",
                                  "SubVisual%",
                                  "SplitVIndex",
                                  "SplitVCount",
                                  "Generator",
                                  "Material",
                                  "Shader",
                                  "Surface",
                                  "UpdateBBox",
                                  "Generate",
                                  "FuncTree",
                                  "BoundingBoxCenter",
                                  "BoundingBoxHalfDiag"};
    const CMwNodRef held(new CPlugTree);
    ASSERT_EQ(held->MemberCount(), 31u);
    EXPECT_EQ(held->MemberIdByIndex(0), 0x01001000u); // IdName
    for (u32 i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(held->MemberIdByIndex(i + 1), 0x0904F000u + i);
        const CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(0x0904F000u + i);
        ASSERT_NE(member, nullptr);
        EXPECT_STREQ(member->Label, labels[i]);
    }
}

// Each flag member reads and writes its own bit and no other; HasModel is read only.
TEST_F(PlugTreeMembers, Flags) {
    const struct {
        const char* Member;
        u32 Bit;
    } flags[] = {{"IsVisible", 3},       {"IsCollidable", 7},          {"IsRooted", 15},
                 {"IsLightVolume", 9},   {"IsLightVolumeVisible", 10}, {"UseLocation", 2},
                 {"IsShadowCaster", 14}, {"IsFixedRatio2D", 8},        {"IsPickable", 6},
                 {"IsPortal", 0},        {"TestBBoxVisibility", 13},   {"UseRenderBefore", 12}};
    for (const auto& f : flags) {
        SCOPED_TRACE(f.Member);
        const CMwNodRef held(new CPlugTree);
        CPlugTree* node = Node(held);
        const bool before = (node->m_Flags >> f.Bit) & 1;
        EXPECT_EQ(Get<u32>(node, f.Member), u32(before));
        EXPECT_EQ(Set<u32>(node, f.Member, before ? 0 : 1), 0u);
        EXPECT_EQ(node->m_Flags, CPlugTree::s_DefaultFlags ^ (1u << f.Bit));
        EXPECT_EQ(Get<u32>(node, f.Member), u32(!before));
    }

    const CMwNodRef held(new CPlugTree);
    EXPECT_EQ(Get<u32>(Node(held), "HasModel"), 0u);
    EXPECT_EQ(Set<u32>(Node(held), "HasModel", 1), 2u);
    const CMwNodRef model(new CPlugTree);
    Node(held)->m_Model.Set(model.Get());
    EXPECT_EQ(Get<u32>(Node(held), "HasModel"), 1u);
}

// Location is the field; the boxes are read only, the half diagonal's -1 gives its length; the
// actions update the box and generate.
TEST_F(PlugTreeMembers, LocationBoxesAndActions) {
    const CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);
    Iso4 location;
    location.SetIdentity();
    location.t = Vec3{1.0f, 2.0f, 3.0f};
    EXPECT_EQ(Set(node, "Location", location), 0u);
    EXPECT_EQ(node->m_Location.t.z, 3.0f);
    EXPECT_EQ(Get<Iso4>(node, "Location").t.y, 2.0f);

    EXPECT_EQ(Set(node, "BoundingBoxCenter", Vec3{1.0f, 1.0f, 1.0f}), 2u);
    EXPECT_EQ(node->m_BoundingBoxCenter.x, 0.0f);

    // A generator builds two unit boxes at x 0 and 2: the actions build and bound them.
    const CMwNodRef gen(new CTestTreeGenerator);
    node->m_Generator.Set(gen.Get());
    EXPECT_EQ(Set<u32>(node, "Generate", 0), 0u);
    EXPECT_EQ(As<CTestTreeGenerator>(gen)->m_Builds, 1u);
    EXPECT_EQ(node->GetChildCount(), 2u);
    node->m_BoundingBoxHalfDiag = Vec3{-1.0f, -1.0f, -1.0f};
    EXPECT_EQ(Set<u32>(node, "UpdateBBox", 0), 0u);
    EXPECT_EQ(Get<Vec3>(node, "BoundingBoxHalfDiag").x, 1.5f);
    EXPECT_EQ(Get<Vec3>(node, "BoundingBoxCenter").x, 1.5f);
    CMwMemberPath path;
    plug_test::MemberIndexPath(path, 0x0904F01D, 0xFFFFFFFF);
    CMwParamValue out;
    ASSERT_EQ(node->GetParam(&path, &out), 0u);
    f32 length = 0.0f;
    std::memcpy(&length, out.Value, sizeof length);
    EXPECT_NEAR(length, std::sqrt(1.5f * 1.5f + 0.5f * 0.5f + 0.5f * 0.5f), 1e-6f);
}

// Childs is read and passed through; removing an entry deletes that child; it is never set or
// appended to through its list.
TEST_F(PlugTreeMembers, Childs) {
    const CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);
    const CMwNodRef a(new CPlugTree), b(new CPlugTree), c(new CPlugTree);
    for (const CMwNodRef* child : {&a, &b, &c})
        node->AddChild(As<CPlugTree>(*child));

    EXPECT_EQ(GetNod(node, "Childs.1"), b.Get());
    EXPECT_EQ(Set<u32>(node, "Childs.1.IsPickable", 1), 0u);
    EXPECT_TRUE(As<CPlugTree>(b)->HasFlag(CPlugTree::s_IsPickableBit));

    const CMwNodRef stranger(new CPlugTree);
    EXPECT_EQ(SetNod(node, "Childs.1", stranger.Get()), 2u);
    plug_test::CPath add(node, "Childs");
    EXPECT_EQ(node->AddParam(&add.Path, stranger.Get()), 2u);
    EXPECT_EQ(node->GetChildCount(), 3u);
    EXPECT_EQ(node->GetChild(1), b.Get());
    EXPECT_EQ(stranger->GetRefCount(), 1);

    EXPECT_EQ(Remove(node, "Childs", 3), 2u);
    EXPECT_EQ(Remove(node, "Childs", 0), 0u);
    ASSERT_EQ(node->GetChildCount(), 2u);
    EXPECT_EQ(node->GetChild(0), c.Get());
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(As<CPlugTree>(a)->m_Parent, nullptr);
}

// The clamps of the sub-visual selection.
TEST_F(PlugTreeMembers, SubVisualClamps) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const struct {
        const char* Case;
        const char* Member;
        u32 SubVisuals;
        u32 Splits;
        u32 Natural;
        f32 Real;
        u32 Stored;
    } cases[] = {
        {"index 1 past the sub-visuals", "SubVisualIndex1", 10, 0, 50, 0, 9},
        {"index 2 inside", "SubVisualIndex2", 10, 0, 4, 0, 4},
        {"no sub-visuals", "SubVisualIndex1", 0, 0, 50, 0, 0},
        {"no visual", "SubVisualIndex2", ~0u, 0, 7, 0, 0},
        {"more sub-visuals than the field holds", "SubVisualIndex1", 5000, 0, 4500, 0, 0xFFF},
        {"blend half", "SubVisualIndexB", 0, 0, 0, 0.5f, 127},
        {"blend not a number", "SubVisualIndexB", 0, 0, 0, nan, 0},
        {"blend negative", "SubVisualIndexB", 0, 0, 0, -1.0f, 0},
        {"blend past 1", "SubVisualIndexB", 0, 0, 0, 2.0f, 255},
        {"split index past the splits", "SplitVisualIndex", 0, 4, 9, 0, 3},
        {"split count 0", "SplitVisualCount", 0, 4, 0, 0, 1},
        {"split count past the splits", "SplitVisualCount", 0, 4, 9, 0, 4},
        {"split count inside", "SplitVisualCount", 0, 4, 2, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const CMwNodRef held(new CPlugTree);
        CPlugTree* node = Node(held);
        const CMwNodRef visual(new CPlugVisualTest);
        if (c.SubVisuals != ~0u) {
            As<CPlugVisual>(visual)->m_SubVisuals.resize(c.SubVisuals);
            As<CPlugVisual>(visual)->m_Splits.resize(c.Splits);
            node->SetVisual(As<CPlugVisual>(visual), nullptr, nullptr, false);
        }
        const bool real = std::string(c.Member) == "SubVisualIndexB";
        EXPECT_EQ(real ? Set(node, c.Member, c.Real) : Set(node, c.Member, c.Natural), 0u);
        if (real) {
            EXPECT_EQ(node->GetSubVisualIndexB(), c.Stored);
            EXPECT_EQ(Get<f32>(node, c.Member), f32(c.Stored) / 255.0f);
        } else {
            EXPECT_EQ(Get<u32>(node, c.Member), c.Stored);
        }
    }
}

// Visual, generator, material, shader, surface and function: set through their setters, read,
// and a path going on into the nod held.
TEST_F(PlugTreeMembers, NodMembers) {
    const CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);

    // Without a shader, Material and Shader change nothing.
    const CMwNodRef materialShader(new CPlugShaderApply);
    const CMwNodRef material(new CPlugMaterial(As<CPlugShader>(materialShader)));
    EXPECT_EQ(SetNod(node, "Material", material.Get()), 0u);
    const CMwNodRef shader(new CTestTreeMemberShader);
    EXPECT_EQ(SetNod(node, "Shader", shader.Get()), 0u);
    EXPECT_EQ(node->GetMaterial(), nullptr);
    EXPECT_EQ(node->GetShader(), nullptr);
    EXPECT_EQ(Set<u32>(node, "Visual.UseVertexColor", 1), 2u);

    // Visual: SetVisual, a default applied shader with it; a path goes on into it.
    const CMwNodRef visual(new CPlugVisualTest);
    EXPECT_EQ(SetNod(node, "Visual", shader.Get()), 2u);
    EXPECT_EQ(SetNod(node, "Visual", visual.Get()), 0u);
    EXPECT_EQ(node->GetVisual(), visual.Get());
    EXPECT_EQ(GetNod(node, "Visual"), visual.Get());
    ASSERT_NE(node->GetShader(), nullptr);
    EXPECT_EQ(Set<u32>(node, "Visual.UseVertexColor", 1), 0u);
    EXPECT_EQ(Get<u32>(As<CPlugVisual>(visual), "UseVertexColor"), 1u);

    // Shader: a shader goes to SetShader, a material to SetMaterial, null and other classes do
    // nothing; a path is not passed on for writing.
    EXPECT_EQ(SetNod(node, "Shader", nullptr), 0u);
    EXPECT_NE(node->GetShader(), nullptr);
    EXPECT_EQ(SetNod(node, "Shader", shader.Get()), 0u);
    EXPECT_EQ(node->GetShader(), shader.Get());
    EXPECT_EQ(GetNod(node, "Shader"), shader.Get());
    EXPECT_EQ(SetNod(node, "Shader", visual.Get()), 2u);
    EXPECT_EQ(node->GetShader(), shader.Get());
    EXPECT_EQ(Set<u32>(node, "Shader.IsDoubleSided", 1), 2u);
    EXPECT_EQ(SetNod(node, "Shader", material.Get()), 0u);
    EXPECT_EQ(node->GetMaterial(), material.Get());
    EXPECT_EQ(node->GetShader(), materialShader.Get());

    // Material: SetMaterial; null changes nothing.
    const CMwNodRef otherShader(new CPlugShaderApply);
    const CMwNodRef other(new CPlugMaterial(As<CPlugShader>(otherShader)));
    EXPECT_EQ(SetNod(node, "Material", nullptr), 0u);
    EXPECT_EQ(node->GetMaterial(), material.Get());
    EXPECT_EQ(SetNod(node, "Material", other.Get()), 0u);
    EXPECT_EQ(node->GetMaterial(), other.Get());
    EXPECT_EQ(node->GetShader(), otherShader.Get());
    EXPECT_EQ(GetNod(node, "Material"), other.Get());

    // Surface, with a path into it.
    const CMwNodRef surface(new CPlugSurfaceGeom);
    EXPECT_EQ(SetNod(node, "Surface", surface.Get()), 0u);
    EXPECT_EQ(node->GetSurface(), surface.Get());
    EXPECT_EQ(surface->GetRefCount(), 2);
    EXPECT_EQ(SetNod(node, "Surface", nullptr), 0u);
    EXPECT_EQ(node->GetSurface(), nullptr);

    // FuncTree: only a function; a path goes on only when one is set.
    const CMwNodRef function(new CTestTreeFunc);
    EXPECT_EQ(Set<u32>(node, "FuncTree.IdName", 0), 2u);
    EXPECT_EQ(SetNod(node, "FuncTree", visual.Get()), 2u);
    EXPECT_EQ(SetNod(node, "FuncTree", function.Get()), 0u);
    EXPECT_EQ(node->GetFuncTree(), function.Get());
    EXPECT_EQ(GetNod(node, "FuncTree"), function.Get());

    // Generator: set with building, taken away keeping its output; a path into it.
    const CMwNodRef gen(new CTestTreeGenerator);
    EXPECT_EQ(SetNod(node, "Generator", gen.Get()), 0u);
    EXPECT_EQ(As<CTestTreeGenerator>(gen)->m_Builds, 1u);
    ASSERT_EQ(node->GetChildCount(), 2u);
    EXPECT_FALSE(node->GetChild(0)->IsRooted());
    EXPECT_EQ(Set<u32>(node, "Generator.IsSaveGenerated", 1), 0u);
    EXPECT_TRUE(As<CTestTreeGenerator>(gen)->IsSaveGenerated());
    EXPECT_EQ(SetNod(node, "Generator", nullptr), 0u);
    EXPECT_EQ(node->GetGenerator(), nullptr);
    EXPECT_EQ(As<CTestTreeGenerator>(gen)->m_Removals, 0u);
    ASSERT_EQ(node->GetChildCount(), 2u);
    EXPECT_TRUE(node->GetChild(0)->IsRooted());
    EXPECT_EQ(gen->GetRefCount(), 1);
}

// A path that changes a sprite's render mode to a non-default one gives the node a new applied
// shader without passes; back to the default mode, nothing happens.
TEST_F(PlugTreeMembers, SpriteRenderModeHook) {
    const struct {
        const char* Case;
        bool OwnClass;
        u32 From;
        u32 To;
        bool Replaced;
        bool PassesDeleted;
    } cases[] = {
        {"0 to 1, another shader class: replaced", true, 0, 1, true, true},
        {"0 to 1, an applied shader: kept, passes deleted", false, 0, 1, false, true},
        {"1 to 0: nothing", true, 1, 0, false, false},
        {"1 to 1: nothing", true, 1, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const CMwNodRef held(new CPlugTree);
        CPlugTree* node = Node(held);
        const CMwNodRef sprite(new CPlugVisualSprite);
        As<CPlugVisualSprite>(sprite)->m_SpriteFlags = c.From;
        const CMwNodRef shader(c.OwnClass ? static_cast<CPlugShader*>(new CTestTreeMemberShader)
                                          : new CPlugShaderApply);
        As<CPlugShader>(shader)->AddPass(new CPlugShaderPass);
        node->SetVisual(As<CPlugVisual>(sprite), As<CPlugShader>(shader), nullptr, false);
        ASSERT_EQ(node->GetShader(), shader.Get());

        EXPECT_EQ(Set<u32>(node, "Visual.RenderMode", c.To), 0u);
        EXPECT_EQ(As<CPlugVisualSprite>(sprite)->GetRenderMode(), c.To);
        ASSERT_NE(node->GetShader(), nullptr);
        EXPECT_EQ(node->GetShader() != shader.Get(), c.Replaced);
        if (c.Replaced) {
            EXPECT_EQ(node->GetShader()->GetClassId(), CPlugShaderApply::s_ClassId);
        }
        EXPECT_EQ(node->GetShader()->GetPassCount(), c.PassesDeleted ? 0u : 1u);
    }
}

// While loading, a file record naming the file a layer of the node's shader shows makes the node
// be drawn first and is copied into the current set; records for other files are not.
TEST_F(PlugTreeMembers, ParamSetsMarkRenderBefore) {
    // The file classes, for the picture files.
    struct CStarted {
        CStarted() { PlugStart(); }
        ~CStarted() { PlugStop(); }
    } const started;
    for (const char* name : {"Rock.tga", "Sand.tga"})
        std::filesystem::copy_file(FixturePath("rgb24.tga"), HostFile(name),
                                   std::filesystem::copy_options::overwrite_existing);
    CSystemFid* rock = Engine().GetFileFid(nullptr, Name("Rock.tga"), nullptr);
    CSystemFid* sand = Engine().GetFileFid(nullptr, Name("Sand.tga"), nullptr);
    ASSERT_TRUE(rock && sand);
    m_LiveAtStart = CMwNod::GetLiveNodCount();
    {
        // A node whose shader's second layer shows Rock.tga.
        const CMwNodRef held(new CPlugTree);
        CPlugTree* node = Node(held);
        const CMwNodRef visual(new CPlugVisualTest);
        node->SetVisual(As<CPlugVisual>(visual), nullptr, nullptr, false);
        auto* shader = static_cast<CPlugShaderApply*>(node->GetShader());
        ASSERT_NE(shader, nullptr);
        const CMwNodRef image = LoadFidInFull(rock);
        ASSERT_TRUE(image && image->IsKindOf(CPlugFileImg::s_ClassId));
        const CMwNodRef bitmap(new CPlugBitmap);
        As<CPlugBitmap>(bitmap)->SetImage(As<CPlugFileImg>(image));
        const CMwNodRef empty(new CPlugBitmapApply), shown(new CPlugBitmapApply);
        As<CPlugBitmapApply>(shown)->SetBitmap(As<CPlugBitmap>(bitmap));
        shader->SetLayer(0, As<CPlugBitmapApply>(empty));
        shader->SetLayer(1, As<CPlugBitmapApply>(shown));
        ASSERT_EQ(shader->GetLayerCount(), 2u);

        // Only another file: nothing. The records are offered by the set in force (the first
        // argument) and recorded in the load's set (the second), as the archive passes them.
        CSystemParamSet offered, recorded;
        offered.SetParam(CSystemParamFid(sand));
        offered.SetParam(CSystemParamId(CMwId(), 1));
        node->ApplyParamSets(&offered, &recorded);
        EXPECT_FALSE(node->HasFlag(CPlugTree::s_UseRenderBeforeBit));
        EXPECT_EQ(recorded.GetCount(), 0u);

        // A record for Rock.tga besides: one copy, drawn first; the offered set is unchanged.
        CSystemParamFid record(rock);
        record.m_Name.Assign("Granite");
        offered.SetParam(record);
        node->ApplyParamSets(&offered, &recorded);
        EXPECT_TRUE(node->HasFlag(CPlugTree::s_UseRenderBeforeBit));
        EXPECT_EQ(offered.GetCount(), 3u);
        ASSERT_EQ(recorded.GetCount(), 1u);
        CSystemParamFid query(rock);
        ASSERT_EQ(recorded.GetParam(query), 1u);
        EXPECT_STREQ(query.m_Name.GetText(), "Granite");

        // A record only in the load's set is not an offer: nothing is drawn first.
        const CMwNodRef other(new CPlugTree);
        Node(other)->SetVisual(As<CPlugVisual>(visual), nullptr, nullptr, false);
        const CMwNodRef otherLayer(new CPlugBitmapApply);
        As<CPlugBitmapApply>(otherLayer)->SetBitmap(As<CPlugBitmap>(bitmap));
        static_cast<CPlugShaderApply*>(Node(other)->GetShader())
            ->SetLayer(0, As<CPlugBitmapApply>(otherLayer));
        CSystemParamSet none;
        Node(other)->ApplyParamSets(&none, &offered);
        EXPECT_FALSE(Node(other)->HasFlag(CPlugTree::s_UseRenderBeforeBit));

        // Without a shader nothing happens.
        const CMwNodRef bare(new CPlugTree);
        CSystemParamSet untouched;
        Node(bare)->ApplyParamSets(&offered, &untouched);
        EXPECT_FALSE(Node(bare)->HasFlag(CPlugTree::s_UseRenderBeforeBit));
        EXPECT_EQ(untouched.GetCount(), 0u);
    }
}

} // namespace
