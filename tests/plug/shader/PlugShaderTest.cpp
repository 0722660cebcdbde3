// The shader base: its members and their write rules, the passes, the wire layer, the companions
// and the fill value, the requirements rebuilt from programs and layers, the stored nods with
// their after-load steps, and the render-path ids.
#include "core/base/ClassicBuffer.h"
#include "core/nod/MwId.h"
#include "plug/func/FuncShader.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/shader/RenderPathId.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFidFile.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using plug_test::Get;
using plug_test::GetNod;
using plug_test::Set;
using plug_test::SetNod;

class PlugShader : public CShaderFixture {};

template <class T>
T& As(const CMwNodRef& held) {
    return *static_cast<T*>(held.Get());
}

// The vertex input bits of TEXCOORD0 to TEXCOORD(n-1), with POSITION0.
u32 TexCoordInputs(u32 n) {
    u32 mask = CPlugShader::s_ReqPosition;
    for (u32 k = 0; k < n; ++k)
        mask |= 3u << (11 + 2 * k);
    return mask;
}

// A pass holding a scripted vertex program that compiles to the input mask, and a pixel program
// writing `colors` colours; the programs are marked as written by hand unless `generated`.
CMwNodRef MakePass(u32 inputMask, u32 colors = 1, bool generated = false) {
    CMwNodRef pass(new CPlugShaderPass);
    CMwNodRef vertex(new CTestGpuProgramV);
    CMwNodRef pixel(new CTestGpuProgramP);
    As<CTestGpuProgramV>(vertex).m_Script.m_Result.InputMask = inputMask;
    As<CTestGpuProgramP>(pixel).m_Script.m_Result.OutputMask = colors == 2 ? 3 : 1;
    As<CPlugShaderPass>(pass).SetProgram(CPlugShaderPass::Vertex, &As<CTestGpuProgramV>(vertex));
    As<CPlugShaderPass>(pass).SetProgram(CPlugShaderPass::Pixel, &As<CTestGpuProgramP>(pixel));
    As<CTestGpuProgramV>(vertex).m_IsGeneratedFromFixedPipe = generated;
    As<CTestGpuProgramP>(pixel).m_IsGeneratedFromFixedPipe = generated;
    return pass;
}

CMwNodRef MakeLayer(i32 texCoordIndex, u32 generateUV = 0, const char* name = nullptr) {
    CMwNodRef layer(new CPlugBitmapApply);
    As<CPlugBitmapApply>(layer).m_TexCoordIndex = texCoordIndex;
    As<CPlugBitmapApply>(layer).m_AddressFlags = generateUV;
    As<CPlugBitmapApply>(layer).m_Name.SetFromName(name);
    return layer;
}

CMwNodRef Load(const std::string& bytes) {
    CClassicBufferMemory image;
    image.Write(bytes.data(), u32(bytes.size()));
    image.Rewind();
    CMwNod* out = nullptr;
    EXPECT_EQ(LoadNodFromMemoryBuffer(&image, &out), 1);
    return CMwNodRef(out);
}

constexpr u32 kEncodings[] = {kSystemArchiveSaveRelease,
                              kSystemArchiveSaveRelease | kSystemArchiveSaveText};

} // namespace

class PlugShaderSaving : public PlugShader {
protected:
    std::string Save(CMwNod* nod, u32 flags) {
        CClassicBufferMemory image;
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveToMemory(&image, nod, flags), 1);
        Engine().ReleaseMemoryFid(&image);
        return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
    }
};

namespace {

// A new shader's members, the class's member and chunk lists, against the numbers of the design.
TEST_F(PlugShader, NewShaderMembers) {
    const CMwNodRef held(new CTestShader);
    CMwNod* nod = held.Get();
    struct SCase {
        const char* Member;
        u32 Value;
    };
    const SCase cases[] = {
        {"FillMode", 0},         {"BiasZ", 0},          {"ShadowRecvGrp0", 1},
        {"ShadowRecvGrp1", 2},   {"ShadowRecvGrp2", 4}, {"ShadowRecvGrp3", 8},
        {"SortZTest", 1},        {"SortZWrite", 1},     {"VIdReflected", 1},
        {"VIdRefracted", 0},     {"GReqNormal", 1},     {"GReqColor0", 0},
        {"TexCoordCount", 0},    {"StaticLighting", 1}, {"ShadowMPassEnable", 1},
        {"ComputeFillValue", 0}, {"FillValueTime", 0},  {"SortIndex", 0},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Get<u32>(nod, c.Member), c.Value) << c.Member;
    EXPECT_EQ(Get<f32>(nod, "LightMapQuality"), 1.0f);
    EXPECT_EQ(Get<f32>(nod, "FillValue"), 0.0f);
    EXPECT_EQ(GetNod(nod, "SolidWiredApply"), nullptr);
    EXPECT_EQ(GetNod(nod, "ShaderCustom_GlowInput"), nullptr);
    // 47 members of its own after IdName; 23 chunk ids with the root's.
    EXPECT_EQ(nod->MemberCount(), 48u);
    EXPECT_EQ(nod->MemberIdByIndex(1), 0x09002000u);
    EXPECT_EQ(nod->MemberIdByIndex(47), 0x0900202Eu);
    EXPECT_EQ(nod->ChunkCount(), 23u);
    EXPECT_EQ(nod->GetChunkInfo(0x0900200E), 3u);
    EXPECT_EQ(nod->GetChunkInfo(0x09002007), 1u);
    ASSERT_EQ(nod->AuxMemberCount(), 2u);
    EXPECT_EQ(nod->AuxMemberIdByIndex(0), 0x09002000u);
    EXPECT_EQ(nod->AuxMemberIdByIndex(1), 0x09002001u);
    struct SLabel {
        u32 Id;
        const char* Label;
    };
    const SLabel labels[] = {
        {0x09002000, "DblSided"},         {0x09002007, "Shadow MPass"},
        {0x09002009, "Project Receiver"}, {0x0900200E, "TexCoord Cnt"},
        {0x09002010, "Vert.Normal"},      {0x09002012, "Vert.TangentV"},
        {0x09002018, "Passes"},           {0x09002020, "HideWhenUnderground"},
        {0x0900202A, "FillValue"},        {0x0900202C, "FillVTime"},
        {0x0900202D, "DepthToAlpha"},     {0x0900202E, "GlowInput"},
    };
    for (const SLabel& l : labels) {
        const CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(l.Id);
        ASSERT_NE(member, nullptr) << std::hex << l.Id;
        EXPECT_STREQ(member->Label, l.Label);
    }
}

// Each write rule: the value stored, and whether the shader became dirty.
TEST_F(PlugShader, MemberWrites) {
    struct SCase {
        const char* Member;
        i32 Written;
        i32 Read;
        bool Dirty;
    };
    const SCase cases[] = {
        {"BiasZ", 40, 31, true},
        {"BiasZ", 300, 31, true},
        {"BiasZ", 20, 20, true},
        {"BiasZ", 0x120, 31, true},
        {"SortIndex", -100, -63, true},
        {"SortIndex", 100, 63, true},
        {"SortIndex", -5, -5, true},
        {"IsDoubleSided", 1, 1, true},
        {"TransTreeMip", 1, 1, true},
        {"Alpha01SoftEdges", 0, 0, true},
        {"SortCustom", 1, 1, false},
        {"SortPosition", 2, 2, false},
        {"VIdHideAlways", 1, 1, false},
        {"ShadowRecvGrp1", 0, 0, false},
        {"ShadowDepthBiasExtra", 1, 1, false},
        {"FillMode", 1, 1, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.Member) + " " + std::to_string(c.Written));
        const CMwNodRef held(new CTestShader);
        auto& shader = As<CTestShader>(held);
        shader.SetDirty(0, 0);
        EXPECT_EQ(Set(&shader, c.Member, c.Written), 0u);
        EXPECT_EQ(Get<i32>(&shader, c.Member), c.Read);
        EXPECT_EQ(shader.IsDirty(), c.Dirty);
    }
    // The read-only members refuse writes and keep their value.
    const CMwNodRef held(new CTestShader);
    for (const char* member : {"TexCoordCount", "GReqNormal", "IsAlphaBlended", "FillValueTime"})
        EXPECT_NE(Set(held.Get(), member, 5u), 0u) << member;
    EXPECT_EQ(Get<u32>(held.Get(), "GReqNormal"), 1u);
    // The shadow groups go into the receive word's bits 4 to 15 only.
    As<CTestShader>(held).SetShadowRecvGroups(0xFFFF'F00Fu);
    EXPECT_EQ(As<CTestShader>(held).m_ReceiveFlags, 0x0000'00F0u);
}

// A fog flag written on an alpha-blended shader that does not blend by (SrcAlpha, 1-SrcAlpha)
// is cleared again by the blend rule, with the other one.
TEST_F(PlugShader, FogFlagsFollowTheBlendRule) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    EXPECT_EQ(Set(&shader, "IsFogEyeZEnable", 1u), 0u);
    EXPECT_EQ(Get<u32>(&shader, "IsFogEyeZEnable"), 1u);
    shader.m_RenderFlags |= 1u << 8;
    shader.SetDirty(0, 0);
    EXPECT_EQ(Set(&shader, "IsFogEyeZEnable", 1u), 0u);
    EXPECT_EQ(Get<u32>(&shader, "IsFogEyeZEnable"), 0u);
    EXPECT_EQ(Get<u32>(&shader, "IsFogPlaneEnable"), 0u);
    EXPECT_TRUE(shader.IsDirty());
}

TEST_F(PlugShader, FillModeKeepsTheWireLayerOnlyWhenSolidWired) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    const CMwNodRef wire = MakeLayer(0);
    EXPECT_EQ(SetNod(&shader, "SolidWiredApply", wire.Get()), 0u);
    EXPECT_EQ(wire->GetRefCount(), 2);
    EXPECT_EQ(Set(&shader, "FillMode", 3u), 0u);
    EXPECT_EQ(shader.GetSolidWiredApply(), wire.Get());
    shader.SetDirty(0, 0);
    shader.SetFillMode(CPlugShader::SolidWired);
    EXPECT_FALSE(shader.IsDirty()) << "unchanged";
    shader.SetFillMode(CPlugShader::Solid);
    EXPECT_EQ(shader.GetSolidWiredApply(), nullptr);
    EXPECT_EQ(wire->GetRefCount(), 1);
    EXPECT_TRUE(shader.IsDirty());
    // A layer of another class is refused.
    const CMwNodRef other(new CTestShader);
    EXPECT_NE(SetNod(&shader, "SolidWiredApply", other.Get()), 0u);
}

TEST_F(PlugShader, ComputeFillValue) {
    const CMwNodRef held(new CTestShader);
    CMwNod* nod = held.Get();
    EXPECT_EQ(Set(nod, "ComputeFillValue", 1u), 0u);
    EXPECT_EQ(Get<u32>(nod, "ComputeFillValue"), 1u);
    EXPECT_EQ(Get<f32>(nod, "FillValue"), 0.0f);
    EXPECT_EQ(Get<u32>(nod, "FillValueTime"), 0xFFFFFFFFu);
    As<CTestShader>(held).GetFillValue()->FillValue = 0.5f;
    EXPECT_EQ(Get<f32>(nod, "FillValue"), 0.5f);
    EXPECT_EQ(Set(nod, "ComputeFillValue", 0u), 0u);
    EXPECT_EQ(As<CTestShader>(held).GetFillValue(), nullptr);
    EXPECT_EQ(Get<f32>(nod, "FillValue"), 0.0f);
    EXPECT_EQ(Get<u32>(nod, "FillValueTime"), 0u);
}

// The companion array exists exactly while a slot is held; each slot holds one reference.
TEST_F(PlugShader, CompanionArray) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    const CMwNodRef depth(new CTestShader);
    const CMwNodRef glow(new CTestShader);
    EXPECT_EQ(SetNod(&shader, "ShaderCustom_DepthToAlpha", depth.Get()), 0u);
    EXPECT_TRUE(shader.HasCustomShaders());
    EXPECT_EQ(SetNod(&shader, "ShaderCustom_GlowInput", glow.Get()), 0u);
    EXPECT_EQ(GetNod(&shader, "ShaderCustom_GlowInput"), glow.Get());
    EXPECT_EQ(shader.GetCustomShader(CPlugShader::Companion_DepthToAlpha), depth.Get());
    EXPECT_EQ(depth->GetRefCount(), 2);
    // A deeper path goes on into the companion.
    EXPECT_EQ(Set(&shader, "ShaderCustom_GlowInput.BiasZ", 7u), 0u);
    EXPECT_EQ(As<CTestShader>(glow).GetBiasZ(), 7u);
    EXPECT_EQ(SetNod(&shader, "ShaderCustom_DepthToAlpha", nullptr), 0u);
    EXPECT_EQ(depth->GetRefCount(), 1);
    EXPECT_TRUE(shader.HasCustomShaders());
    // A pass is not a shader.
    const CMwNodRef pass(new CPlugShaderPass);
    EXPECT_NE(SetNod(&shader, "ShaderCustom_DepthToAlpha", pass.Get()), 0u);
    // A shader never holds itself, directly or through its companions.
    CLogWatch log;
    EXPECT_NE(SetNod(&shader, "ShaderCustom_DepthToAlpha", &shader), 0u);
    EXPECT_NE(SetNod(glow.Get(), "ShaderCustom_DepthToAlpha", &shader), 0u);
    EXPECT_NE(log.Since().find("a companion that holds its shader is refused"), std::string::npos);
    EXPECT_EQ(SetNod(&shader, "ShaderCustom_GlowInput", nullptr), 0u);
    EXPECT_FALSE(shader.HasCustomShaders());
    EXPECT_EQ(glow->GetRefCount(), 1);
}

// Shaders that share companions form a graph, not a tree: the check of a companion write follows
// each companion link at most once per depth, where walking every path would take 5^depth steps;
// the answers are those of the whole walk, chains deeper than 16 counting as reaching.
TEST_F(PlugShader, SharedCompanionsAreWalkedOncePerDepth) {
    // Levels of five shaders, each holding the five of the next level as its companions.
    constexpr u32 kWidth = CPlugShader::s_CompanionCount;
    constexpr u32 kLevels = 10;
    std::vector<std::vector<CMwNodRef>> levels(kLevels);
    for (u32 k = 0; k < kLevels; ++k)
        for (u32 i = 0; i < kWidth; ++i)
            levels[k].emplace_back(new CTestShader);
    for (u32 k = 0; k + 1 < kLevels; ++k)
        for (const CMwNodRef& shader : levels[k])
            for (u32 slot = 0; slot < kWidth; ++slot)
                As<CTestShader>(shader).SetCustomShader(slot,
                                                        &As<CTestShader>(levels[k + 1][slot]));
    auto& top = As<CTestShader>(levels[0][0]);
    // The top's links, then those of every shader of the levels below it but the last.
    constexpr u32 kLinks = kWidth + kWidth * kWidth * (kLevels - 2);

    const CMwNodRef fresh(new CTestShader);
    u32 visits = 0;
    EXPECT_FALSE(CPlugShader::ReachesThroughCompanions(&top, &As<CTestShader>(fresh), &visits));
    EXPECT_LE(visits, 1 + kLinks);
    EXPECT_TRUE(CPlugShader::ReachesThroughCompanions(
        &top, &As<CTestShader>(levels[kLevels - 1][kWidth - 1]), &visits));
    EXPECT_LE(visits, 1 + kLinks);
    // Through the members: a fresh shader takes the top; a shader of the last level does not.
    EXPECT_EQ(SetNod(fresh.Get(), "ShaderCustom_GlowInput", &top), 0u);
    CLogWatch log;
    EXPECT_NE(SetNod(levels[kLevels - 1][0].Get(), "ShaderCustom_DepthToAlpha", &top), 0u);
    EXPECT_NE(log.Since().find("a companion that holds its shader is refused"), std::string::npos);
    EXPECT_FALSE(As<CTestShader>(levels[kLevels - 1][0]).HasCustomShaders());
    As<CTestShader>(fresh).SetCustomShader(CPlugShader::Companion_GlowInput, nullptr);

    // A shared companion met first near the top and again at the end of a long chain: the chain
    // decides. The start holds the shared shader and a chain of 6 leading to it; the shared one
    // heads a chain of `tail` shaders, whose last is at depth 7 + tail through the long way.
    const struct {
        u32 Tail;
        bool Reaches;
    } cases[] = {{8, false}, {9, true}, {12, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tail);
        std::vector<CMwNodRef> chain, tail;
        const CMwNodRef start(new CTestShader), shared(new CTestShader);
        for (u32 i = 0; i < 6; ++i)
            chain.emplace_back(new CTestShader);
        for (u32 i = 0; i < c.Tail; ++i)
            tail.emplace_back(new CTestShader);
        As<CTestShader>(start).SetCustomShader(0, &As<CTestShader>(shared));
        As<CTestShader>(start).SetCustomShader(1, &As<CTestShader>(chain[0]));
        for (u32 i = 0; i + 1 < chain.size(); ++i)
            As<CTestShader>(chain[i]).SetCustomShader(0, &As<CTestShader>(chain[i + 1]));
        As<CTestShader>(chain.back()).SetCustomShader(0, &As<CTestShader>(shared));
        As<CTestShader>(shared).SetCustomShader(0, &As<CTestShader>(tail[0]));
        for (u32 i = 0; i + 1 < tail.size(); ++i)
            As<CTestShader>(tail[i]).SetCustomShader(0, &As<CTestShader>(tail[i + 1]));
        EXPECT_EQ(
            CPlugShader::ReachesThroughCompanions(&As<CTestShader>(start), &As<CTestShader>(fresh)),
            c.Reaches);
    }
}

// Passes added through the member learn their owner and index; removing one lets go of it,
// closes the list and makes the shader dirty.
TEST_F(PlugShader, PassesMember) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    const CMwNodRef first(new CPlugShaderPass);
    const CMwNodRef second(new CPlugShaderPass);
    for (const CMwNodRef* pass : {&first, &second}) {
        plug_test::CPath path(&shader, "Passes");
        EXPECT_EQ(shader.AddParam(&path.Path, pass->Get()), 0u);
    }
    ASSERT_EQ(shader.GetPassCount(), 2u);
    EXPECT_EQ(As<CPlugShaderPass>(second).GetOwner(), &shader);
    EXPECT_EQ(As<CPlugShaderPass>(second).GetPassIndex(), 1u);
    EXPECT_EQ(first->GetRefCount(), 2);
    // A path into a pass goes on into it.
    EXPECT_EQ(Get<u32>(&shader, "Passes[1].iPass"), 1u);
    // A pass stored again in its own place stays this shader's.
    EXPECT_EQ(SetNod(&shader, "Passes[1]", second.Get()), 0u);
    EXPECT_EQ(As<CPlugShaderPass>(second).GetOwner(), &shader);
    EXPECT_EQ(second->GetRefCount(), 2);
    shader.SetDirty(0, 0);
    plug_test::CPath remove(&shader, "Passes");
    const u32 position = 0;
    EXPECT_EQ(shader.SubParam(&remove.Path, &position), 0u);
    ASSERT_EQ(shader.GetPassCount(), 1u);
    EXPECT_EQ(shader.GetPass(0), second.Get());
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(As<CPlugShaderPass>(first).GetOwner(), nullptr);
    EXPECT_TRUE(shader.IsDirty());
    // Destruction detaches the passes it lets go of.
    const_cast<CMwNodRef&>(held).Set(nullptr);
    EXPECT_EQ(As<CPlugShaderPass>(second).GetOwner(), nullptr);
    EXPECT_EQ(second->GetRefCount(), 1);
}

// Destruction tells the observers once, after the passes are let go.
TEST_F(PlugShader, DestructionTellsTheObservers) {
    CMessageRecorder recorder;
    CMwNodRef held(new CTestShader);
    CMwNod* shader = held.Get();
    held->AddObserver(&recorder);
    held.Set(nullptr);
    ASSERT_EQ(recorder.m_Messages.size(), 1u);
    EXPECT_EQ(recorder.m_Messages[0].Id, 0x09002000u);
    EXPECT_EQ(recorder.m_Messages[0].Sender, shader);
}

// A list given over a single function takes that function first; an edit through FuncShader
// publishes the shader while it runs and puts back the shader published before.
TEST_F(PlugShader, FuncShaderMember) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    const CMwNodRef single(new CFuncShaders);
    const CMwNodRef list(new CFuncShaders);
    const CMwNodRef item(new CFuncShaders);
    // A list is not a single function: nothing is moved.
    EXPECT_EQ(SetNod(&shader, "FuncShader", single.Get()), 0u);
    EXPECT_EQ(SetNod(&shader, "FuncShader", list.Get()), 0u);
    EXPECT_EQ(As<CFuncShaders>(list).GetCount(), 0u);
    EXPECT_EQ(shader.GetFuncShader(), list.Get());

    const CMwNodRef outerHeld(new CTestShader);
    CPlugShader* outer = &As<CTestShader>(outerHeld);
    CurrentEditedShaderScope scope(outer);
    As<CFuncShaders>(list).AddUnique(&As<CFuncShaders>(item));
    // The function's state is made again when an item of the list is replaced through the path:
    // the state dropped is this shader's, not the outer one's.
    shader.GetFuncShader()->Bind(&shader, shader.GetFuncStateSlot());
    ASSERT_NE(*shader.GetFuncStateSlot(), nullptr);
    EXPECT_EQ(SetNod(&shader, "FuncShader.FuncShaders[0]", single.Get()), 0u);
    EXPECT_EQ(As<CFuncShaders>(list).GetAt(0), single.Get());
    EXPECT_EQ(*shader.GetFuncStateSlot(), nullptr);
    EXPECT_EQ(CurrentEditedShader, outer);
}

struct SRequirementCase {
    const char* Name;
    u32 InputMask;     // of the first pass's vertex program; 0 for no pass
    i32 Layers[2];     // texture-coordinate indices; -2 for no layer
    u32 GenerateUV[2]; // of the layers
    u32 Count;         // TexCoordCount afterwards
    i32 IndexAfter[2]; // the layers' indices afterwards
    bool Normal;       // GReqNormal afterwards
    bool Mismatch;     // the line is logged (the shader has a file)
};

// TexCoordCount and the requirement word from the vertex programs and the layers.
TEST_F(PlugShader, UpdateRequirements) {
    const SRequirementCase cases[] = {
        {"program sets win", TexCoordInputs(3), {0, -2}, {0, 0}, 3, {0, -2}, false, true},
        {"layers win", TexCoordInputs(1), {2, -2}, {0, 0}, 3, {2, -2}, false, true},
        {"agreeing", TexCoordInputs(2), {1, 0}, {0, 0}, 2, {1, 0}, false, false},
        {"index past 15 clamped", TexCoordInputs(1), {20, -2}, {0, 0}, 15, {14, -2}, false, true},
        {"no program, index 20", 0, {20, -2}, {0, 0}, 15, {20, -2}, false, false},
        {"no program, normal source", 0, {-1, -1}, {7, 9}, 0, {-1, -1}, true, false},
        {"no program, mode 200", 0, {-1, -2}, {200, 0}, 0, {-1, -2}, false, false},
        {"normal source with a program",
         TexCoordInputs(1),
         {-1, 0},
         {7, 0},
         1,
         {-1, 0},
         false,
         false},
        {"no layers, no program", 0, {-2, -2}, {0, 0}, 0, {-2, -2}, false, false},
    };
    CMwNodRef fid(new CSystemFidFile);
    static_cast<CSystemFidFile*>(fid.Get())->SetFileName(u"Body.Shader.Zun");
    for (const SRequirementCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const CMwNodRef held(new CTestShader);
        auto& shader = As<CTestShader>(held);
        CMwNodRef pass;
        if (c.InputMask) {
            pass = MakePass(c.InputMask);
            shader.AddPass(&As<CPlugShaderPass>(pass));
        }
        CMwNodRef layers[2];
        for (u32 i = 0; i < 2; ++i) {
            if (c.Layers[i] == -2)
                continue;
            layers[i] = MakeLayer(c.Layers[i], c.GenerateUV[i]);
            shader.AddLayer(&As<CPlugBitmapApply>(layers[i]));
        }
        // Bound to a disk file for the call only: the line names it.
        shader.m_Fid = static_cast<CSystemFid*>(fid.Get());
        CLogWatch log;
        shader.UpdateRequirements();
        shader.m_Fid = nullptr;
        EXPECT_EQ(shader.GetTexCoordCount(), c.Count);
        EXPECT_EQ(shader.m_ReceiveFlags & 0xFFF0, 0xFFF0u) << "the shadow groups";
        for (u32 i = 0; i < 2; ++i) {
            if (layers[i]) {
                EXPECT_EQ(As<CPlugBitmapApply>(layers[i]).m_TexCoordIndex, c.IndexAfter[i]);
            }
        }
        EXPECT_EQ((shader.m_RequirementFlags & CPlugShader::s_ReqNormal) != 0, c.Normal);
        EXPECT_EQ(shader.m_RequirementFlags & c.InputMask, c.InputMask);
        const std::string line =
            "!! Shader TexCoord usage does not match vertex shader : Body.Shader.Zun\r\n";
        EXPECT_EQ(log.Since().find(line) != std::string::npos, c.Mismatch) << log.Since();
        shader.ClearLayers();
    }
}

// A program that fails to compile is compiled again by every call.
TEST_F(PlugShader, FailingProgramIsCompiledOnEveryCall) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    const CMwNodRef pass = MakePass(TexCoordInputs(1));
    auto& vertex = *static_cast<CTestGpuProgramV*>(
        As<CPlugShaderPass>(pass).GetProgram(CPlugShaderPass::Vertex));
    vertex.m_InputMask = 0;
    vertex.m_Script.m_Fails = true;
    vertex.m_Script.m_CompileCount = 0;
    shader.AddPass(&As<CPlugShaderPass>(pass));
    shader.UpdateRequirements();
    shader.UpdateRequirements();
    EXPECT_EQ(vertex.m_Script.m_CompileCount, 2u);
    EXPECT_EQ(shader.m_RequirementFlags, 0u);
}

// A vertex program that many passes share (a stored list may name one pass thousands of times)
// is compiled once per rebuild, not once per pass.
TEST_F(PlugShader, SharedProgramIsCompiledOncePerCall) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    // Read without POSITION0: compiled again by every rebuild.
    const CMwNodRef pass = MakePass(TexCoordInputs(2) & ~CPlugShader::s_ReqPosition);
    const CMwNodRef other(new CPlugShaderPass);
    auto& vertex = *static_cast<CTestGpuProgramV*>(
        As<CPlugShaderPass>(pass).GetProgram(CPlugShaderPass::Vertex));
    ASSERT_TRUE(As<CPlugShaderPass>(other).SetProgram(CPlugShaderPass::Vertex, &vertex));
    for (u32 i = 0; i < 100; ++i)
        shader.AddPass(&As<CPlugShaderPass>(i % 2 ? other : pass));
    vertex.m_Script.m_CompileCount = 0;
    shader.UpdateRequirements();
    EXPECT_EQ(vertex.m_Script.m_CompileCount, 1u);
    EXPECT_EQ(shader.GetTexCoordCount(), 2u);
    shader.UpdateRequirements();
    EXPECT_EQ(vertex.m_Script.m_CompileCount, 2u);
}

// The colour outputs: the largest of the pixel programs', at least 1.
TEST_F(PlugShader, ColorOutputCount) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    EXPECT_EQ(CPlugShader::GetColorOutputCount(nullptr), 1u);
    EXPECT_EQ(CPlugShader::GetColorOutputCount(&shader), 1u);
    const CMwNodRef one = MakePass(TexCoordInputs(0), 1);
    const CMwNodRef two = MakePass(TexCoordInputs(0), 2);
    for (const CMwNodRef* pass : {&one, &two, &one}) {
        auto& p = As<CPlugShaderPass>(*pass);
        static_cast<CPlugFileGPU*>(p.GetProgram(CPlugShaderPass::Pixel))->Compile(1, 0);
        shader.AddPass(&p);
    }
    EXPECT_EQ(CPlugShader::GetColorOutputCount(&shader), 2u);
    // A pass emptied through the member is skipped.
    ASSERT_EQ(SetNod(&shader, "Passes[1]", nullptr), 0u);
    EXPECT_EQ(shader.GetPass(1), nullptr);
    EXPECT_EQ(CPlugShader::GetColorOutputCount(&shader), 1u);
}

// The value row of a LoadFx constant, found in the first program that knows it, and none when
// the pass's values stop before the constant's rows.
TEST_F(PlugShader, FindLoadFxValue) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    const CMwNodRef pass = MakePass(TexCoordInputs(0));
    auto& p = As<CPlugShaderPass>(pass);
    auto& pixel = *static_cast<CTestGpuProgramP*>(p.GetProgram(CPlugShaderPass::Pixel));
    LoadFxEntry tint;
    ASSERT_TRUE(LoadFxEntry::Make(CMwId::FromName("Tint"), 4, 1, 0, 2, 1, tint));
    LoadFxEntry glow;
    ASSERT_TRUE(LoadFxEntry::Make(CMwId::FromName("Glow"), 4, 1, 0, 1, 0, glow));
    pixel.m_Script.m_Result.LoadFx = {glow, tint};
    pixel.m_Script.m_Result.LoadFxDefaults = {Vec4{1, 1, 1, 1}, Vec4{2, 2, 2, 2}, Vec4{3, 3, 3, 3}};
    ASSERT_EQ(pixel.Compile(1, 0), 1);
    shader.AddPass(&p);
    p.RebindValues(CPlugShaderPass::Pixel);
    ASSERT_EQ(p.m_Values[1].size(), 3u);
    const LoadFxEntry* entry = nullptr;
    CPlugShaderPass* found = nullptr;
    u32 program = 9;
    u32 index = 9;
    Vec4* row = shader.FindLoadFxValue(CMwId::FromName("Tint"), &entry, &found, &program, &index);
    EXPECT_EQ(row, &p.m_Values[1][1]);
    EXPECT_EQ(found, &p);
    EXPECT_EQ(program, 1u);
    EXPECT_EQ(index, 1u);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetElementCount(), 2u);
    EXPECT_EQ(
        shader.FindLoadFxValue(CMwId::FromName("Nothing"), nullptr, nullptr, nullptr, nullptr),
        nullptr);
    // Values shorter than the layout: the constant is known, its rows are not there.
    p.m_Values[1].resize(2);
    EXPECT_EQ(shader.FindLoadFxValue(CMwId::FromName("Tint"), nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_NE(shader.FindLoadFxValue(CMwId::FromName("Glow"), nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

TEST_F(PlugShader, LayersByName) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    const CMwNodRef base = MakeLayer(0, 0, "Diffuse");
    const CMwNodRef detail = MakeLayer(1, 0, "Detail");
    shader.AddLayer(&As<CPlugBitmapApply>(base));
    shader.AddLayer(&As<CPlugBitmapApply>(detail));
    EXPECT_EQ(shader.FindLayerByName("Detail"), 1);
    EXPECT_EQ(shader.FindLayerByName("detail"), -1);
    EXPECT_EQ(shader.FindLayerByName("Detai"), -1);
    EXPECT_EQ(shader.GetLayerByName("Diffuse"), base.Get());
    EXPECT_EQ(shader.GetLayerByName("Specular"), nullptr);
    CMwId id;
    shader.GetLayerNameId(1, id);
    EXPECT_EQ(id, CMwId::FromName("Detail"));
    // A layer's new index makes its owner dirty and rebuild its requirements.
    shader.SetDirty(0, 0);
    As<CPlugBitmapApply>(detail).SetTexCoordIndex(4);
    EXPECT_TRUE(shader.IsDirty());
    EXPECT_EQ(shader.GetTexCoordCount(), 5u);
}

// The nods chunk as stored: the function, the pass count and passes, the wire layer, then the
// companion count and companions, each reference a node index (null 0xFFFFFFFF).
TEST_F(PlugShader, NodsChunkImage) {
    const CMwNodRef held(new CTestShader);
    auto& shader = As<CTestShader>(held);
    const CMwNodRef first = MakePass(TexCoordInputs(1));
    const CMwNodRef second = MakePass(TexCoordInputs(1), 1, true);
    shader.AddPass(&As<CPlugShaderPass>(first));
    shader.AddPass(&As<CPlugShaderPass>(second));
    const CMwNodRef companion(new CTestShader);
    shader.SetCustomShader(1, &As<CTestShader>(companion));
    shader.SetCustomShader(3, &As<CTestShader>(companion));
    const std::string null("\xFF\xFF\xFF\xFF", 4);
    const std::string zero("\x00\x00\x00\x00", 4);
    const std::string image = null + std::string("\x02\x00\x00\x00", 4) + zero + zero + null +
                              std::string("\x05\x00\x00\x00", 4) + null + zero + null + zero + null;
    EXPECT_EQ(WriteChunkBody(shader, 0x0900200E), image);
    EXPECT_EQ(WriteChunkBody(shader, 0x0900200E, true),
              "4294967295\r\n2\r\n0\r\n0\r\n4294967295\r\n5\r\n4294967295\r\n0\r\n4294967295\r\n0"
              "\r\n4294967295\r\n");
    // Read back (every stored nod reads as one shader): companions kept, passes of the wrong
    // class dropped with a line, the array made.
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        const CMwNodRef backHeld(new CTestShader);
        auto& back = As<CTestShader>(backHeld);
        const CMwNodRef stored(new CTestShader);
        CLogWatch log;
        ReadChunkBody(back, 0x0900200E, WriteChunkBody(shader, 0x0900200E, text), text,
                      stored.Get());
        EXPECT_EQ(back.GetPassCount(), 0u);
        EXPECT_NE(log.Since().find("a pass of class 0x09FFC000 is dropped"), std::string::npos);
        ASSERT_TRUE(back.HasCustomShaders());
        EXPECT_EQ(back.GetCustomShader(0), nullptr);
        EXPECT_EQ(back.GetCustomShader(1), stored.Get());
        EXPECT_EQ(back.GetCustomShader(3), stored.Get());
        // No companion: the array goes.
        ReadChunkBody(back, 0x0900200E,
                      null + zero.substr(0, 4) + null + std::string("\x00\x00\x00\x00", 4));
        EXPECT_FALSE(back.HasCustomShaders());
    }
    // Companion references past the fifth are read and dropped.
    const CMwNodRef extraHeld(new CTestShader);
    auto& extra = As<CTestShader>(extraHeld);
    std::string seven = null + zero + null + std::string("\x07\x00\x00\x00", 4);
    for (u32 i = 0; i < 7; ++i)
        seven += zero;
    seven += std::string("\x2A\x00\x00\x00", 4);
    const CMwNodRef stored(new CTestShader);
    ReadChunkBody(extra, 0x0900200E, seven, false, stored.Get());
    EXPECT_EQ(stored->GetRefCount(), 6);
}

// Passes are saved only when one program is written by hand; the after-load steps.
TEST_F(PlugShaderSaving, SavedPassesAndAfterLoad) {
    struct SCase {
        const char* Name;
        bool FirstGenerated;
        bool SecondGenerated;
        u32 PassesLoaded;
    };
    const SCase cases[] = {
        {"all generated", true, true, 0},
        {"one by hand", true, false, 2},
        {"all by hand", false, false, 2},
    };
    for (const SCase& c : cases) {
        for (u32 flags : kEncodings) {
            SCOPED_TRACE(std::string(c.Name) + (flags & kSystemArchiveSaveText ? " text" : ""));
            const CMwNodRef held(new CTestShader);
            auto& shader = As<CTestShader>(held);
            const CMwNodRef first = MakePass(TexCoordInputs(1), 1, c.FirstGenerated);
            const CMwNodRef second = MakePass(TexCoordInputs(2), 1, c.SecondGenerated);
            shader.AddPass(&As<CPlugShaderPass>(first));
            shader.AddPass(&As<CPlugShaderPass>(second));
            shader.m_RenderFlags &= ~(1u << 15);
            shader.m_RenderFlags |= CPlugShader::s_ParamSetBit;
            shader.m_ViewFlags = 0x0004;
            const CMwNodRef wire = MakeLayer(0);
            shader.SetSolidWiredApply(&As<CPlugBitmapApply>(wire));
            const CMwNodRef loaded = Load(Save(&shader, flags));
            ASSERT_TRUE(loaded.Get() && loaded->IsKindOf(CTestShader::s_ClassId));
            auto& back = As<CTestShader>(loaded);
            ASSERT_EQ(back.GetPassCount(), c.PassesLoaded);
            for (u32 i = 0; i < back.GetPassCount(); ++i) {
                EXPECT_EQ(back.GetPass(i)->GetOwner(), &back);
                EXPECT_EQ(back.GetPass(i)->GetPassIndex(), i);
            }
            EXPECT_EQ(Get<u32>(&back, "StaticLighting"), 1u);
            EXPECT_EQ(back.m_ViewFlags, 0x0004u) << "Reflected is not Refracted";
            EXPECT_EQ(back.m_RenderFlags & CPlugShader::s_ParamSetBit, 0u);
            EXPECT_TRUE(back.IsDirty());
            // Solid: the wire layer read is let go.
            EXPECT_EQ(back.GetSolidWiredApply(), nullptr);
        }
    }
}

// Two shaders of one archive sharing one pass load, duplicate and die without a double release.
TEST_F(PlugShaderSaving, SharedPass) {
    const CMwNodRef outerHeld(new CTestShader);
    auto& outer = As<CTestShader>(outerHeld);
    const CMwNodRef innerHeld(new CTestShader);
    auto& inner = As<CTestShader>(innerHeld);
    const CMwNodRef pass = MakePass(TexCoordInputs(1));
    outer.AddPass(&As<CPlugShaderPass>(pass));
    inner.AddPass(&As<CPlugShaderPass>(pass));
    outer.SetCustomShader(CPlugShader::Companion_GlowInput, &inner);
    outer.SetFillMode(CPlugShader::SolidWired);
    const CMwNodRef wire = MakeLayer(0);
    outer.SetSolidWiredApply(&As<CPlugBitmapApply>(wire));
    for (u32 flags : kEncodings) {
        SCOPED_TRACE(flags);
        const std::string first = Save(&outer, flags);
        // Set when the fuzz target's seeds are to be written again.
        if (std::getenv("ENGINE_WRITE_SEEDS"))
            std::ofstream(std::string(ENGINE_TEST_SOURCE_DIR) +
                              "/fuzz/corpus/PlugShaderArchiveFuzz/shader-shared" +
                              (flags & kSystemArchiveSaveText ? "-text.Zun" : ".Zun"),
                          std::ios::binary)
                << first;
        const CMwNodRef loaded = Load(first);
        ASSERT_TRUE(loaded.Get());
        auto& back = As<CTestShader>(loaded);
        CPlugShader* companion = back.GetCustomShader(CPlugShader::Companion_GlowInput);
        ASSERT_NE(companion, nullptr);
        ASSERT_EQ(back.GetPassCount(), 1u);
        EXPECT_EQ(companion->GetPass(0), back.GetPass(0));
        EXPECT_NE(back.GetSolidWiredApply(), nullptr);
        EXPECT_EQ(Save(&back, flags), first);
        CMwNod* copy = loaded.Get();
        ASSERT_EQ(DuplicateNod(&copy, false), 1);
        const CMwNodRef copied(copy);
        ASSERT_NE(copy, loaded.Get());
        EXPECT_EQ(As<CTestShader>(copied).GetPassCount(), 1u);
    }
}

// The render-path ids exist while the name pool does.
TEST(PlugRenderPathIds, FollowTheNamePool) {
    CMwIdTable::Create();
    for (u32 i = 0; i < RenderPath_Count; ++i)
        EXPECT_EQ(g_RenderPathIds[i], CMwId::FromName(g_RenderPathNames[i])) << i;
    EXPECT_STREQ(g_RenderPathIds[RenderPath_MrtGenMotionBlur].GetChars(), "MrtGenMotionBlur");
    EXPECT_STREQ(g_RenderPathNames[0], "Shadow");
    EXPECT_STREQ(g_RenderPathNames[7], "LightOcc");
    CMwIdTable::Destroy();
    for (u32 i = 0; i < RenderPath_Count; ++i)
        EXPECT_EQ(g_RenderPathIds[i].m_Value, CMwId::Unassigned) << i;
}

// The source kinds of the coordinate modes, with the modes no table knows.
TEST(PlugUVSourceKinds, TableAndBounds) {
    const u32 expected[] = {0, 1, 1, 1, 1, 1, 2, 2, 3, 3, 2, 3, 1, 0, 1, 1, 1, 3, 2, 1, 0, 1, 1, 1};
    for (u32 mode = 0; mode < 24; ++mode)
        EXPECT_EQ(GxUVSourceKind(mode), expected[mode]) << mode;
    for (u32 mode : {24u, 200u, 255u, 0xFFFFFFFFu})
        EXPECT_EQ(GxUVSourceKind(mode), 0u) << mode;
}

// The least layer classes: their defaults.
TEST_F(PlugShader, LayerDefaults) {
    const CMwNodRef held(new CPlugBitmapApply);
    const auto& layer = As<CPlugBitmapApply>(held);
    EXPECT_EQ(layer.GetOwner(), nullptr);
    EXPECT_EQ(layer.m_Name.m_Value, CMwId::Unassigned);
    EXPECT_FALSE(layer.m_Bitmap);
    EXPECT_EQ(layer.m_SamplerFlags, 0x605u);
    EXPECT_EQ(layer.m_BiasValue, 0.0f);
    EXPECT_EQ(layer.m_BumpEnvScale, 1.0f);
    EXPECT_EQ(layer.m_TexCoordIndex, -1);
    EXPECT_EQ(layer.m_AddressFlags, 0u);
    EXPECT_FALSE(layer.m_TexCoordTransfo || layer.m_TexCoordTransfoMat4);
    EXPECT_TRUE(layer.m_Records.empty());
    EXPECT_EQ(layer.m_TexOp, 1u);
    EXPECT_EQ(layer.m_TexArg, 0u);
    EXPECT_EQ(held->GetClassId(), 0x09012000u);
    EXPECT_TRUE(held->IsKindOf(0x09047000) && held->IsKindOf(0x0907E000));
}

// The ambient and diffuse switches of a generic shader: on by default, and the shader turns dirty
// only when one of them changes.
TEST_F(PlugShader, UseAmbientDiffuse) {
    const CMwNodRef held(new CPlugShaderApply);
    auto& shader = As<CPlugShaderApply>(held);
    EXPECT_EQ(shader.m_Lighting.m_Flags, 0x005u);
    struct SCase {
        bool Ambient, Diffuse;
        u32 Flags;
        bool Dirty;
    } const cases[] = {
        {true, true, 0x005, false},  {false, true, 0x004, true}, {false, true, 0x004, false},
        {false, false, 0x000, true}, {true, false, 0x001, true},
    };
    shader.m_Lighting.m_Flags |= 0x3F8;
    for (const SCase& c : cases) {
        shader.SetDirty(0, 0);
        shader.SetUseAmbientDiffuse(c.Ambient, c.Diffuse);
        EXPECT_EQ(shader.m_Lighting.m_Flags, c.Flags | 0x3F8) << c.Ambient << c.Diffuse;
        EXPECT_EQ(shader.IsDirty(), c.Dirty) << c.Ambient << c.Diffuse;
        EXPECT_EQ(shader.UsesAmbient(), c.Ambient);
        EXPECT_EQ(shader.UsesDiffuse(), c.Diffuse);
    }
}

} // namespace
