// The generic and applied shaders: the lighting block with its members, operations, computed
// mode, requirements and stored forms; the applied shader's blending, alpha test and layers, its
// chunk bodies byte for byte, and the default texture it shares.
#include "core/base/ClassicBuffer.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/shader/PlugShaderPass.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace {

using plug_test::Get;
using plug_test::Set;

class PlugShaderApply : public CShaderFixture {};

CPlugShaderApply& AsApply(const CMwNodRef& held) {
    return *static_cast<CPlugShaderApply*>(held.Get());
}

std::string Le32(u32 v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string F32(f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return Le32(v);
}

// The 88 bytes of a lighting block, field by field.
std::string LightingBytes(const std::initializer_list<f32>& values, u32 flags) {
    std::string out;
    for (f32 v : values)
        out += F32(v);
    return out + Le32(flags);
}

const std::string kDefaultLighting =
    LightingBytes({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 20, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1}, 0x005);

constexpr u32 kDirtyBits = CPlugShader::s_DirtyBit | CPlugShader::s_SecondDirtyBit;

// A new applied shader: its construction values through the members, and the class's member
// and chunk lists with their labels.
TEST_F(PlugShaderApply, NewShader) {
    const CMwNodRef held(new CPlugShaderApply);
    CMwNod* nod = held.Get();
    auto& shader = AsApply(held);
    shader.UpdateBlendFlags();
    struct SCase {
        const char* Member;
        u32 Value;
    } const cases[] = {
        {"BlendSrc", 1},       {"BlendDst", 0},           {"IsTranslucent", 0},
        {"IsAlphaBlended", 0}, {"UseAmbient", 1},         {"UseDiffuse", 1},
        {"UseSpecular", 0},    {"UseEmissive", 0},        {"Lighting", 3},
        {"TestAlpha", 0},      {"AlphaRef", 0},           {"DblSidedLighting", 0},
        {"UseAmbientCV", 0},   {"OnlyInfiniteLights", 0},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Get<u32>(nod, c.Member), c.Value) << c.Member;
    EXPECT_EQ(Get<f32>(nod, "BlendConstant"), 1.0f);
    EXPECT_EQ(Get<f32>(nod, "SpecularExp"), 20.0f);
    EXPECT_EQ(Get<f32>(nod, "DiffuseAlpha"), 1.0f);
    EXPECT_EQ(shader.GetLayerCount(), 0u);
    EXPECT_EQ(shader.GetLayer(0), nullptr);
    EXPECT_TRUE(shader.IsLayered());
    std::string block(88, '\0');
    std::memcpy(block.data(), &shader.m_Lighting, 88);
    EXPECT_EQ(block, kDefaultLighting);

    // 67 members for the generic shader, 73 with the applied shader's; 27 and 29 chunk ids.
    EXPECT_EQ(nod->MemberCount(), 73u);
    EXPECT_EQ(nod->MemberIdByIndex(48), 0x09004000u);
    EXPECT_EQ(nod->MemberIdByIndex(66), 0x09004012u);
    EXPECT_EQ(nod->MemberIdByIndex(67), 0x09026000u);
    EXPECT_EQ(nod->MemberIdByIndex(72), 0x09026005u);
    EXPECT_EQ(nod->ChunkCount(), 29u);
    EXPECT_EQ(nod->GetChunkInfo(0x09004000), 1u);
    EXPECT_EQ(nod->GetChunkInfo(0x09004003), 3u);
    EXPECT_EQ(nod->GetChunkInfo(0x09026000), 1u);
    EXPECT_EQ(nod->GetChunkInfo(0x09026001), 3u);
    struct SLabel {
        u32 Id;
        const char* Name;
        const char* Label;
    } const labels[] = {
        {0x09004000, "Lighting", "Lighting"},
        {0x09004001, "UseAmbient", "Ambient"},
        {0x09004003, "AmbientRGB", "AmbientRGB"},
        {0x09004007, "DiffuseAlpha", "DiffuseAlpha"},
        {0x0900400A, "SpecularExp", "SpecularExp"},
        {0x0900400D, "EmissiveRGB", "EmisiveRGB"},
        {0x0900400F, "OnlyInfiniteLights", "OnlyInfiniteLights"},
        {0x09004011, "WireAlpha", "WireAlpha"},
        {0x09004012, "DblSidedLighting", "DblSidedLight"},
        {0x09026000, "BlendConstant", "BlendConstant"},
        {0x09026001, "BlendSrc", "BlendSrc"},
        {0x09026002, "BlendDst", "BlendDst"},
        {0x09026003, "BitmapApply", "BitmapApplys"},
        {0x09026004, "TestAlpha", "TestAlpha"},
        {0x09026005, "AlphaRef", "AlphaRef"},
    };
    for (const SLabel& l : labels) {
        const CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(l.Id);
        ASSERT_NE(member, nullptr) << std::hex << l.Id;
        EXPECT_STREQ(member->Name, l.Name);
        EXPECT_STREQ(member->Label, l.Label);
    }
    const auto* lighting =
        static_cast<const CMwMemberInfoEnum*>(CMwClassRegistry::GetMemberInfo(0x09004000));
    ASSERT_EQ(lighting->EnumCount, 5u);
    EXPECT_STREQ(lighting->EnumPrefix, "");
    EXPECT_STREQ(lighting->EnumNames[2], "CopyVertex");
    EXPECT_STREQ(lighting->EnumNames[4], "LightVertex");
    const auto* blend =
        static_cast<const CMwMemberInfoEnum*>(CMwClassRegistry::GetMemberInfo(0x09026002));
    ASSERT_EQ(blend->EnumCount, 13u);
    EXPECT_STREQ(blend->EnumNames[5], "1-SrcAlpha");
    EXPECT_STREQ(blend->EnumNames[12], "1-Constant");
}

// The computed mode, from the flags and colours, with colours just below and above the zero
// threshold, a specular exponent too small to light, and NaN components (not zero).
TEST_F(PlugShaderApply, LightingMode) {
    using L = SPlugShaderLighting;
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    constexpr u32 A = L::s_UseAmbient, ACV = L::s_UseAmbientCV, D = L::s_UseDiffuse,
                  DCV = L::s_UseDiffuseCV, S = L::s_UseSpecular, E = L::s_UseEmissive,
                  ECV = L::s_UseEmissiveCV;
    struct SCase {
        u32 Flags;
        f32 Ambient, Diffuse, Specular, Exp;
        u32 Expected;
    } const cases[] = {
        {A | D, 1, 1, 1, 20, 3},             // Light
        {D, 0, 0.5f, 1, 20, 3},              // diffuse alone: Light
        {D | DCV, 0, 0.5f, 1, 20, 4},        // from the vertices: LightVertex
        {0, 1, 1, 1, 20, 2},                 // nothing: CopyVertex
        {D, 0, 0, 1, 20, 1},                 // a black diffuse: Copy
        {D, 0, 0.000009f, 1, 20, 1},         // below the threshold: still Copy
        {D, 0, -0.00002f, 1, 20, 3},         // above it in magnitude: Light
        {E, 0, 0, 0, 20, 1},                 // emissive from the shader: Copy
        {E | ECV, 0, 0, 0, 20, 2},           // emissive from the vertices: CopyVertex
        {A | ACV, 0, 0, 0, 20, 4},           // ambient from the vertices: LightVertex
        {A | ACV | E | ECV, 0, 0, 0, 20, 4}, // and emissive from them: LightVertex
        {A | ACV | E, 0, 0, 0, 20, 0},       // emissive from the shader: Custom
        {A | ACV | D, 0, 1, 0, 20, 0},       // a diffuse colour beside: Custom
        {A | E, 1, 0, 0, 20, 3},             // emissive from the shader, no CV: Light
        {S, 0, 0, 1, 20, 3},                 // specular: Light
        {S, 0, 0, 1, 0.01f, 2},              // an exponent too small: no term, CopyVertex
        {S | ACV | A, 0, 0, 1, 20, 0},       // specular beside vertex colours: Custom
        {D, 0, nan, 1, 20, 3},               // NaN is a colour
        {S, 0, 0, nan, 20, 3},               // also for specular
        {S, 0, 0, 1, nan, 2},                // a NaN exponent is not above 0.01
        {0xFFFFFFFF, nan, nan, nan, nan, 0}, // every bit of a file: one of the five
    };
    const CMwNodRef held(new CPlugShaderApply);
    auto& shader = AsApply(held);
    for (const SCase& c : cases) {
        shader.m_Lighting.m_Flags = c.Flags;
        shader.m_Lighting.m_Ambient = {c.Ambient, c.Ambient, c.Ambient};
        shader.m_Lighting.m_Diffuse = {0, c.Diffuse, 0};
        shader.m_Lighting.m_Specular = {c.Specular, 0, 0};
        shader.m_Lighting.m_SpecularExp = c.Exp;
        EXPECT_EQ(shader.GetLighting(), c.Expected) << std::hex << c.Flags << " " << c.Diffuse;
        EXPECT_EQ(Get<u32>(held.Get(), "Lighting"), c.Expected);
    }
    // The mode is read only: a write answers the failure code and changes nothing.
    shader.m_Lighting = SPlugShaderLighting();
    EXPECT_NE(Set<u32>(held.Get(), "Lighting", 0), 0u);
    EXPECT_EQ(shader.GetLighting(), CPlugShaderGeneric::Light);
}

// Member writes of the lighting block: the switches and colours (whole or one component) mark the
// shader dirty, the emissive colour keeps the dirty bit, the diffuse alpha keeps it only when the
// old alpha was below 0.99.
TEST_F(PlugShaderApply, LightingMemberWrites) {
    const CMwNodRef held(new CPlugShaderApply);
    auto& shader = AsApply(held);
    CMwNod* nod = held.Get();
    struct SCase {
        const char* Member;
        f32 Value; // a switch takes 0 or 1
        bool Real;
        u32 DirtyAfter; // both bits, from a shader with both clear
    } const cases[] = {
        {"UseSpecular", 1, false, kDirtyBits},
        {"NormalizeNs", 1, false, kDirtyBits},
        {"DblSidedLighting", 1, false, kDirtyBits},
        {"SpecularRGB", 0.5f, false, kDirtyBits},
        {"SpecularExp", 30, true, kDirtyBits},
        {"WireAlpha", 0.5f, true, kDirtyBits},
        {"EmissiveRGB", 0.5f, false, CPlugShader::s_SecondDirtyBit},
        {"DiffuseAlpha", 0.5f, true, kDirtyBits},                     // the old alpha was 1
        {"DiffuseAlpha", 0.25f, true, CPlugShader::s_SecondDirtyBit}, // it was 0.5
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Member);
        shader.SetDirty(0, 0);
        u32 result = 1;
        if (c.Real) {
            result = Set<f32>(nod, c.Member, c.Value);
        } else if (std::strstr(c.Member, "RGB")) {
            result = Set<GmColorRgb>(nod, c.Member, GmColorRgb{c.Value, c.Value, c.Value});
        } else {
            result = Set<u32>(nod, c.Member, u32(c.Value));
        }
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(shader.m_RenderFlags & kDirtyBits, c.DirtyAfter);
    }
    EXPECT_EQ(shader.m_Lighting.m_Flags, 0x005u | 0x010u | 0x080u | 0x200u);
    EXPECT_EQ(shader.m_Lighting.m_Specular.g, 0.5f);
    EXPECT_EQ(shader.m_Lighting.m_SpecularExp, 30.0f);
    EXPECT_EQ(shader.m_Lighting.m_Emissive.b, 0.5f);
    EXPECT_EQ(shader.m_Lighting.m_DiffuseAlpha, 0.25f);
    // One component of a colour.
    shader.SetDirty(0, 0);
    EXPECT_EQ(Set<f32>(nod, "AmbientRGB.g", 0.75f), 0u);
    EXPECT_EQ(shader.m_Lighting.m_Ambient.r, 1.0f);
    EXPECT_EQ(shader.m_Lighting.m_Ambient.g, 0.75f);
    EXPECT_EQ(Get<f32>(nod, "AmbientRGB.g"), 0.75f);
    EXPECT_EQ(shader.m_RenderFlags & kDirtyBits, kDirtyBits);
}

// The lighting operations and their dirty rules.
TEST_F(PlugShaderApply, LightingOperations) {
    using L = SPlugShaderLighting;
    const CMwNodRef held(new CPlugShaderApply);
    auto& shader = AsApply(held);

    // A plain colour lit by neither term becomes emissive.
    shader.SetDirty(0, 0);
    shader.SetColor({0.5f, 0.25f, 1.0f, 0.75f}, false, false);
    EXPECT_EQ(shader.m_Lighting.m_Flags, L::s_UseDiffuse | L::s_UseEmissive);
    EXPECT_EQ(shader.m_Lighting.m_Diffuse.r, 0.0f);
    EXPECT_EQ(shader.m_Lighting.m_Emissive.g, 0.25f);
    EXPECT_EQ(shader.m_Lighting.m_Ambient.b, 1.0f);
    EXPECT_EQ(shader.m_Lighting.m_DiffuseAlpha, 0.75f);
    EXPECT_TRUE(shader.IsDirty());
    shader.SetColor({0.5f, 0.25f, 1.0f, 1.0f}, true, true);
    EXPECT_EQ(shader.m_Lighting.m_Flags, L::s_UseAmbient | L::s_UseDiffuse);
    EXPECT_EQ(shader.m_Lighting.m_Diffuse.r, 0.5f);
    EXPECT_EQ(shader.GetLighting(), CPlugShaderGeneric::Light);

    shader.SetVertexColorLighting(false, true);
    EXPECT_EQ(shader.m_Lighting.m_Flags, L::s_UseAmbientCV | L::s_UseDiffuse | L::s_UseDiffuseCV);
    EXPECT_EQ(shader.GetLighting(), CPlugShaderGeneric::LightVertex);

    // SetDiffuse: the same source and colour compare the alpha only.
    struct SDiffuse {
        bool FromVertices;
        GmColor Rgba;
        u32 DirtyAfter;
    } const diffuse[] = {
        {true, {0.5f, 0.25f, 1.0f, 1.0f}, 0},                             // all the same: nothing
        {true, {0.500001f, 0.25f, 1.0f, 0.5f}, kDirtyBits},               // alpha from 1: dirty
        {true, {0.5f, 0.25f, 1.0f, 0.4f}, CPlugShader::s_SecondDirtyBit}, // from 0.5
        {false, {0.5f, 0.25f, 1.0f, 0.4f}, kDirtyBits},                   // another source
        {false, {0.5f, 0.3f, 1.0f, 0.4f}, kDirtyBits},                    // another colour
    };
    shader.m_Lighting.m_Diffuse = {0.5f, 0.25f, 1.0f};
    for (const SDiffuse& d : diffuse) {
        shader.SetDirty(0, 0);
        shader.SetDiffuse(d.FromVertices, d.Rgba);
        EXPECT_EQ(shader.m_RenderFlags & kDirtyBits, d.DirtyAfter) << d.Rgba.g << " " << d.Rgba.a;
        EXPECT_EQ(shader.HasLightingFlag(L::s_UseDiffuseCV), d.FromVertices);
        EXPECT_EQ(shader.m_Lighting.m_DiffuseAlpha, d.Rgba.a);
    }
    EXPECT_EQ(shader.m_Lighting.m_Diffuse.g, 0.3f);

    // SetEmissive: the switches make the shader dirty, a new colour only its second bit.
    shader.SetDirty(0, 0);
    shader.SetEmissive(true, {0.1f, 0.2f, 0.3f}, false);
    EXPECT_EQ(shader.m_RenderFlags & kDirtyBits, kDirtyBits);
    EXPECT_EQ(shader.m_Lighting.m_Emissive.b, 0.3f);
    shader.SetDirty(0, 0);
    shader.SetEmissive(true, {0.1f, 0.2f, 0.3f}, false);
    EXPECT_EQ(shader.m_RenderFlags & kDirtyBits, 0u);
    shader.SetEmissive(true, {0.4f, 0.2f, 0.3f}, false);
    EXPECT_EQ(shader.m_RenderFlags & kDirtyBits, CPlugShader::s_SecondDirtyBit);
    EXPECT_EQ(shader.m_Lighting.m_Emissive.r, 0.4f);
    // From the vertices the colour is kept.
    shader.SetEmissive(true, {0.9f, 0.9f, 0.9f}, true);
    EXPECT_EQ(shader.m_Lighting.m_Emissive.r, 0.4f);

    SPlugShaderLighting block;
    block.m_Wire = {0, 0.5f, 0};
    block.m_Flags = 0x3FF;
    shader.SetDirty(0, 0);
    shader.SetLightingValues(block);
    EXPECT_EQ(std::memcmp(&shader.m_Lighting, &block, sizeof block), 0);
    EXPECT_TRUE(shader.IsDirty());
}

// The requirements of the fixed-function lighting, added only without a vertex program.
TEST_F(PlugShaderApply, Requirements) {
    using L = SPlugShaderLighting;
    struct SCase {
        u32 Flags;
        f32 Diffuse;
        bool Normal, Color0;
    } const cases[] = {
        {L::s_UseAmbient | L::s_UseDiffuse, 1, true, false},
        {L::s_UseAmbient | L::s_UseDiffuse, 0, false, false},
        {L::s_UseDiffuse | L::s_UseDiffuseCV, 0, true, true},
        {L::s_UseSpecular, 0, true, true}, // no ambient, diffuse or emissive term
        {L::s_UseEmissive | L::s_UseEmissiveCV, 0, false, true},
        {L::s_UseEmissive, 0, false, false},
        {L::s_UseAmbient | L::s_UseAmbientCV, 0, false, true},
        {L::s_UseAmbientCV | L::s_UseDiffuse, 0, false, false}, // CV without its term
        {0, 1, false, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Flags << " " << c.Diffuse);
        const CMwNodRef held(new CPlugShaderApply);
        auto& shader = AsApply(held);
        shader.m_Lighting.m_Flags = c.Flags;
        shader.m_Lighting.m_Diffuse = {c.Diffuse, 0, 0};
        shader.UpdateRequirements();
        EXPECT_EQ((shader.m_RequirementFlags & CPlugShader::s_ReqNormal) != 0, c.Normal);
        EXPECT_EQ((shader.m_RequirementFlags & CPlugShader::s_ReqColor0) != 0, c.Color0);
        // A pass without programs adds nothing of its own and leaves the rule as it is.
        const CMwNodRef pass(new CPlugShaderPass);
        shader.AddPass(static_cast<CPlugShaderPass*>(pass.Get()));
        shader.UpdateRequirements();
        EXPECT_EQ((shader.m_RequirementFlags & CPlugShader::s_ReqColor0) != 0, c.Color0);
        // With a vertex program, the program alone says what the vertices carry.
        const CMwNodRef vertex(new CTestGpuProgramV);
        static_cast<CTestGpuProgramV*>(vertex.Get())->m_Script.m_Result.InputMask =
            CPlugShader::s_ReqPosition;
        static_cast<CPlugShaderPass*>(pass.Get())
            ->SetProgram(CPlugShaderPass::Vertex, static_cast<CTestGpuProgramV*>(vertex.Get()));
        shader.UpdateRequirements();
        EXPECT_EQ(shader.m_RequirementFlags, CPlugShader::s_ReqPosition);
    }
}

// Blending: the translucency bits and the fog rule follow the factors; the member writes go
// through SetBlend; one-bit alpha on the first layer's bitmap keeps the shader unblended.
TEST_F(PlugShaderApply, Blending) {
    const CMwNodRef held(new CPlugShaderApply);
    auto& shader = AsApply(held);
    constexpr u32 kTranslucent = 1u << 7, kBlended = 1u << 8, kFog = 3u << 13;
    shader.m_RenderFlags |= kFog;
    struct SCase {
        u32 Src, Dst;
        u32 Bits;
        bool Fog;
    } const cases[] = {
        {4, 5, kTranslucent | kBlended, true},
        {2, 3, kTranslucent | kBlended, false},
        {1, 0, 0, false},
        {1, 5, kTranslucent | kBlended, false},
        {0, 1, kTranslucent | kBlended, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Src << " " << c.Dst);
        shader.SetDirty(0, 0);
        shader.SetBlend(c.Src, c.Dst);
        u32 src = 9, dst = 9;
        shader.GetBlendFactors(src, dst);
        EXPECT_EQ(src, c.Src);
        EXPECT_EQ(dst, c.Dst);
        EXPECT_EQ(shader.m_RenderFlags & (kTranslucent | kBlended), c.Bits);
        EXPECT_EQ((shader.m_RenderFlags & kFog) == kFog, c.Fog);
        EXPECT_EQ(shader.m_RenderFlags & kDirtyBits, kDirtyBits);
        // The same factors again: nothing.
        shader.SetDirty(0, 0);
        shader.SetBlend(c.Src, c.Dst);
        EXPECT_FALSE(shader.IsDirty());
    }
    EXPECT_EQ(Set<u32>(held.Get(), "BlendSrc", 4), 0u);
    EXPECT_EQ(Set<u32>(held.Get(), "BlendDst", 5), 0u);
    EXPECT_EQ(shader.m_RenderFlags & (kTranslucent | kBlended), kTranslucent | kBlended);
    EXPECT_EQ(Get<u32>(held.Get(), "BlendDst"), 5u);

    // A one-bit-alpha texture on the first layer: translucent, not blended.
    const CMwNodRef bitmap(new CPlugBitmap);
    ASSERT_EQ(Set<u32>(bitmap.Get(), "IsOneBitAlpha", 1), 0u);
    shader.AddLayer(static_cast<CPlugBitmap*>(bitmap.Get()), GxTexOp_Modulate, 0);
    shader.UpdateBlendFlags();
    EXPECT_EQ(shader.m_RenderFlags & (kTranslucent | kBlended), kTranslucent);

    // The plain constant.
    shader.SetDirty(0, 0);
    EXPECT_EQ(Set<f32>(held.Get(), "BlendConstant", 0.5f), 0u);
    EXPECT_EQ(shader.m_AlphaBlendConstant, 0.5f);
    EXPECT_FALSE(shader.IsDirty());
}

// SetAlpha: blending by alpha below 0.999, none from it on, refused with vertex colours; a shader
// without diffuse gets a black one first.
TEST_F(PlugShaderApply, SetAlpha) {
    const CMwNodRef held(new CPlugShaderApply);
    auto& shader = AsApply(held);
    u32 src = 0, dst = 0;
    EXPECT_TRUE(shader.SetAlpha(0.5f));
    shader.GetBlendFactors(src, dst);
    EXPECT_EQ(src, 4u);
    EXPECT_EQ(dst, 5u);
    EXPECT_EQ(shader.m_Lighting.m_DiffuseAlpha, 0.5f);
    EXPECT_TRUE(shader.SetAlpha(1.0f));
    shader.GetBlendFactors(src, dst);
    EXPECT_EQ(src, 1u);
    EXPECT_EQ(dst, 0u);
    EXPECT_TRUE(shader.SetAlpha(0.9989f));
    shader.GetBlendFactors(src, dst);
    EXPECT_EQ(dst, 5u);

    shader.SetUseAmbientDiffuse(true, false);
    shader.m_Lighting.m_Diffuse = {1, 1, 1};
    EXPECT_TRUE(shader.SetAlpha(0.25f));
    EXPECT_TRUE(shader.UsesDiffuse());
    EXPECT_EQ(shader.m_Lighting.m_Diffuse.r, 0.0f);
    EXPECT_EQ(shader.m_Lighting.m_DiffuseAlpha, 0.25f);

    shader.m_RequirementFlags |= CPlugShader::s_ReqColor0;
    EXPECT_FALSE(shader.SetAlpha(1.0f));
    shader.GetBlendFactors(src, dst);
    EXPECT_EQ(dst, 5u);
    EXPECT_EQ(shader.m_Lighting.m_DiffuseAlpha, 0.25f);
}

// The alpha-test word: the test bit, the reference clamped to 255, both marking the shader dirty.
TEST_F(PlugShaderApply, AlphaTest) {
    const CMwNodRef held(new CPlugShaderApply);
    auto& shader = AsApply(held);
    struct SCase {
        const char* Member;
        u32 Value;
        u32 Word;
    } const cases[] = {
        {"TestAlpha", 1, 0x001},         {"AlphaRef", 128, 0x101}, {"AlphaRef", 300, 0x1FF},
        {"AlphaRef", 0xFFFFFFFF, 0x1FF}, {"TestAlpha", 0, 0x1FE},  {"AlphaRef", 0, 0x000},
    };
    for (const SCase& c : cases) {
        shader.SetDirty(0, 0);
        EXPECT_EQ(Set<u32>(held.Get(), c.Member, c.Value), 0u) << c.Member << c.Value;
        EXPECT_EQ(shader.m_AlphaTest, c.Word) << c.Member << c.Value;
        EXPECT_EQ(shader.m_RenderFlags & kDirtyBits, kDirtyBits);
    }
    shader.m_AlphaTest = 0x1FF;
    EXPECT_EQ(Get<u32>(held.Get(), "AlphaRef"), 255u);
    EXPECT_EQ(Get<u32>(held.Get(), "TestAlpha"), 1u);
}

// The layer operations: AddLayer sets a layer up and raises TexCoordCount (at most 15), SetLayer
// appends copies or copies over, RemoveLayer and ClearLayers let go; every index past the count
// answers null.
TEST_F(PlugShaderApply, Layers) {
    const CMwNodRef held(new CPlugShaderApply);
    auto& shader = AsApply(held);
    const CMwNodRef bitmap(new CPlugBitmap);
    auto* texture = static_cast<CPlugBitmap*>(bitmap.Get());
    struct SAdd {
        i32 Index;
        u32 CountAfter;
    } const adds[] = {{-1, 0}, {0, 1}, {3, 4}, {1, 4}, {20, 15}, {0x7FFFFFFF, 15}};
    for (const SAdd& a : adds) {
        shader.SetDirty(0, 0);
        CPlugBitmapApply* layer = shader.AddLayer(texture, GxTexOp_Add, a.Index);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(shader.GetTexCoordCount(), a.CountAfter) << a.Index;
        EXPECT_EQ(layer->GetOwner(), &shader);
        EXPECT_EQ(layer->GetBitmap(), texture);
        EXPECT_EQ(layer->m_TexCoordIndex, a.Index);
        EXPECT_EQ(layer->m_TexOp, u32(GxTexOp_Add));
        EXPECT_EQ(layer->m_TexArg, 0u);
        EXPECT_TRUE(shader.IsDirty());
        EXPECT_EQ(shader.GetLayer(shader.GetLayerCount() - 1), layer);
    }
    const u32 count = shader.GetLayerCount();
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(shader.GetTexCoordLayerCount(), count);
    EXPECT_EQ(shader.GetSamplerCount(), count);
    for (u32 index : {count, count + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(shader.GetLayer(index), nullptr);
        EXPECT_EQ(shader.GetSampler(index), nullptr);
        EXPECT_EQ(shader.GetLayerSampler(index), nullptr);
    }

    // Names.
    shader.GetApply(2)->m_Name.SetFromName("Detail");
    EXPECT_EQ(shader.FindLayerByNameId(CMwId::FromName("Detail")), 2);
    EXPECT_EQ(shader.FindLayerByName("Detail"), 2);
    EXPECT_EQ(shader.FindLayerByNameId(CMwId::FromName("None")), -1);
    CMwId id;
    shader.GetLayerNameId(2, id);
    EXPECT_EQ(id, CMwId::FromName("Detail"));

    // SetLayer past the count: a new layer with every setting of the given one.
    const CMwNodRef source(new CPlugBitmapApply);
    auto& from = *static_cast<CPlugBitmapApply*>(source.Get());
    from.m_Name.SetFromName("Copied");
    from.m_TexOp = GxTexOp_Subtract;
    from.m_TexCoordIndex = 2;
    from.m_SamplerFlags = 0x20;
    shader.SetLayer(99, &from);
    ASSERT_EQ(shader.GetLayerCount(), count + 1);
    CPlugBitmapApply* copy = shader.GetApply(count);
    EXPECT_NE(copy, &from);
    EXPECT_EQ(copy->m_Name, from.m_Name);
    EXPECT_EQ(copy->m_TexOp, u32(GxTexOp_Subtract));
    EXPECT_EQ(copy->m_SamplerFlags, 0x20u);
    EXPECT_EQ(copy->GetOwner(), &shader);
    EXPECT_EQ(from.GetOwner(), nullptr);
    // Null past the count: nothing.
    shader.SetLayer(99, nullptr);
    EXPECT_EQ(shader.GetLayerCount(), count + 1);
    // Over an existing layer: a copy; null there removes it.
    shader.SetLayer(0, &from);
    EXPECT_EQ(shader.GetApply(0)->m_TexOp, u32(GxTexOp_Subtract));
    const CMwNodRef kept(shader.GetApply(1));
    shader.SetLayer(1, nullptr);
    EXPECT_EQ(shader.GetLayerCount(), count);
    EXPECT_EQ(static_cast<CPlugBitmapApply*>(kept.Get())->GetOwner(), nullptr);
    EXPECT_EQ(kept->GetRefCount(), 1);

    shader.RemoveLayer(0xFFFFFFFF);
    EXPECT_EQ(shader.GetLayerCount(), count);
    shader.RemoveLayer(0);
    EXPECT_EQ(shader.GetLayerCount(), count - 1);
    EXPECT_EQ(shader.GetApply(0)->m_Name, CMwId::FromName("Detail"));
    shader.SetDirty(0, 0);
    shader.ClearLayers();
    EXPECT_EQ(shader.GetLayerCount(), 0u);
    EXPECT_EQ(shader.GetLayer(0), nullptr);
    EXPECT_TRUE(shader.IsDirty());
    // The requirements were rebuilt: no layer, no vertex set.
    EXPECT_EQ(shader.GetTexCoordCount(), 0u);
}

// The four chunk bodies of a new applied shader and of one with two layers, written out from the
// layouts: the function, passes, wire layer and companions; the render and receive words, the
// quality, a dropped reference and the view word; the lighting block; the blend factors, the
// layers and the alpha-test word.
TEST_F(PlugShaderApply, ChunkBodies) {
    const std::string none = Le32(0xFFFFFFFF);
    const std::string nods = none + Le32(0) + none + Le32(0);
    const std::string words =
        Le32(0xB003F800) + Le32(0x0000FFF0) + F32(1.0f) + none + std::string("\x01\x00", 2);
    {
        const CMwNodRef held(new CPlugShaderApply);
        CMwNod& nod = *held.Get();
        EXPECT_EQ(WriteChunkBody(nod, 0x0900200E), nods);
        EXPECT_EQ(WriteChunkBody(nod, 0x09002015), words);
        EXPECT_EQ(WriteChunkBody(nod, 0x09004003), kDefaultLighting);
        EXPECT_EQ(WriteChunkBody(nod, 0x09026001), Le32(1) + Le32(0) + Le32(0) + Le32(0));
        EXPECT_EQ(WriteChunkBody(nod, 0x09026000), "");
        EXPECT_EQ(WriteChunkBody(nod, 0x09004000), "");
    }
    {
        const CMwNodRef held(new CPlugShaderApply);
        auto& shader = AsApply(held);
        shader.AddLayer(nullptr, GxTexOp_Modulate, 0);
        shader.AddLayer(nullptr, GxTexOp_Add, -1);
        shader.SetBlend(4, 5);
        shader.SetTestAlpha(true);
        shader.SetAlphaRef(128);
        shader.m_Lighting.m_Flags = 0xFFFFFC35;
        shader.m_Lighting.m_SpecularExp = 0.5f;
        shader.m_Lighting.m_Reserved = {0.25f, 0, 0};
        // Bits 9 and up of either word are never written.
        shader.m_AlphaTest |= 0x80000000u;
        // The two layers raised the count to 1 and the blending made the shader translucent.
        const std::string layered =
            Le32(0xB003F980) + Le32(0x0000FFF1) + F32(1.0f) + none + std::string("\x01\x00", 2);
        EXPECT_EQ(WriteChunkBody(*held.Get(), 0x09002015), layered);
        EXPECT_EQ(
            WriteChunkBody(*held.Get(), 0x09004003),
            LightingBytes({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5f, 1, 1, 1, 0.25f, 0, 0, 1, 1, 1, 1},
                          0x035));
        EXPECT_EQ(WriteChunkBody(*held.Get(), 0x09026001),
                  Le32(4) + Le32(5) + Le32(2) + Le32(0) + Le32(0) + Le32(0x101));
    }
}

// The older lighting chunks read with their repairs, in both encodings: 0x09004000 through the
// byte-array form, the others as raw bytes; 0x09004003 keeps ten bits.
TEST_F(PlugShaderApply, OlderLightingChunks) {
    const std::string colours =
        LightingBytes({0.5f, 0, 0,    0,    0.5f, 0,    0.75f, 0, 0, 0.5f, 10,
                       0,    0, 0.5f, 0.1f, 0.2f, 0.3f, 0,     1, 0, 0.5f},
                      0);
    const std::string body = colours.substr(0, 84);
    struct SCase {
        u32 Chunk;
        u32 StoredFlags;
        u32 Flags;
    } const cases[] = {
        {0x09004000, 0xFFFFFFFF, 0x2FF}, {0x09004000, 0x00000105, 0x205},
        {0x09004001, 0xFFFFFFFF, 0x2FF}, {0x09004001, 0x00000000, 0x200},
        {0x09004002, 0xFFFFFFFF, 0x3FF}, {0x09004002, 0x00000105, 0x305},
        {0x09004003, 0xFFFFFFFF, 0x3FF}, {0x09004003, 0x00000105, 0x105},
    };
    for (const SCase& c : cases) {
        for (bool text : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.Chunk << " " << c.StoredFlags
                                            << (text ? " text" : " binary"));
            const std::string bytes = body + Le32(c.StoredFlags);
            std::string stored = bytes;
            if (text && c.Chunk == 0x09004000) {
                // One byte per line.
                CNodIndexArchive archive;
                auto* memory = new CClassicBufferMemory;
                archive.SetBuffer(memory);
                archive.m_Writing = 1;
                archive.m_Text = 1;
                archive.WriteBytes(reinterpret_cast<const u8*>(bytes.data()), 88);
                stored.assign(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
                EXPECT_GT(stored.size(), 88u * 3);
            }
            const CMwNodRef held(new CPlugShaderApply);
            auto& shader = AsApply(held);
            ReadChunkBody(*held.Get(), c.Chunk, stored, text);
            EXPECT_EQ(shader.m_Lighting.m_Flags, c.Flags);
            EXPECT_EQ(std::memcmp(&shader.m_Lighting, body.data(), 84), 0);
            EXPECT_EQ(shader.m_Lighting.m_SpecularExp, 10.0f);
            EXPECT_EQ(shader.m_Lighting.m_Reserved.g, 0.2f);
        }
    }
}

// The applied chunks read: the old form without the alpha test, the current one with it masked,
// a layer count larger than the bytes left refused, a reference of another class dropped with a
// log line.
TEST_F(PlugShaderApply, AppliedChunksRead) {
    const CMwNodRef layerHeld(new CPlugBitmapApply);
    {
        const CMwNodRef held(new CPlugShaderApply);
        auto& shader = AsApply(held);
        ReadChunkBody(*held.Get(), 0x09026000, Le32(2) + Le32(3) + Le32(2) + Le32(0) + Le32(0),
                      false, layerHeld.Get());
        u32 src = 0, dst = 0;
        shader.GetBlendFactors(src, dst);
        EXPECT_EQ(src, 2u);
        EXPECT_EQ(dst, 3u);
        ASSERT_EQ(shader.GetLayerCount(), 2u);
        EXPECT_EQ(shader.GetApply(0), layerHeld.Get());
        EXPECT_EQ(shader.GetApply(1), layerHeld.Get());
        EXPECT_EQ(layerHeld->GetRefCount(), 3);
        ReadChunkBody(*held.Get(), 0x09026001,
                      Le32(1) + Le32(0) + Le32(1) + Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF), false);
        EXPECT_EQ(shader.GetLayerCount(), 0u);
        EXPECT_EQ(shader.m_AlphaTest, 0x1FFu);
        EXPECT_EQ(layerHeld->GetRefCount(), 1);
    }
    {
        const CMwNodRef held(new CPlugShaderApply);
        CLogWatch log;
        bool thrown = false;
        try {
            ReadChunkBody(*held.Get(), 0x09026001, Le32(1) + Le32(0) + Le32(0x40000000) + Le32(0),
                          false);
        } catch (...) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(AsApply(held).GetLayerCount(), 0u);
    }
    {
        // A shader pass where a layer belongs.
        const CMwNodRef other(new CPlugShaderPass);
        const CMwNodRef held(new CPlugShaderApply);
        CLogWatch log;
        ReadChunkBody(*held.Get(), 0x09026001, Le32(1) + Le32(0) + Le32(1) + Le32(0) + Le32(0),
                      false, other.Get());
        EXPECT_EQ(AsApply(held).GetLayerCount(), 0u);
        EXPECT_NE(log.Since().find("a layer of class 0x09067000 is dropped"), std::string::npos)
            << log.Since();
    }
}

// A saved shader holds its chunks in the order of the classes, and a shader with layers, blending
// and lighting loads back (its layers owned by it) and saves the same bytes, in both encodings.
class PlugShaderApplySaving : public PlugShaderApply {
protected:
    std::string Save(CMwNod* nod, u32 flags) {
        CClassicBufferMemory image;
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveToMemory(&image, nod, flags), 1);
        Engine().ReleaseMemoryFid(&image);
        return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
    }
};

TEST_F(PlugShaderApplySaving, RoundTrip) {
    const CMwNodRef held(new CPlugShaderApply);
    auto& shader = AsApply(held);
    shader.AddLayer(nullptr, GxTexOp_Modulate, 0)->m_Name.SetFromName("Diffuse");
    shader.AddLayer(nullptr, GxTexOp_Add, 1);
    shader.SetBlend(2, 3);
    shader.SetTestAlpha(true);
    shader.SetAlphaRef(64);
    shader.SetColor({0.5f, 0.25f, 1.0f, 0.5f}, true, false);
    shader.m_AlphaBlendConstant = 0.75f;
    // What a load rebuilds is settled before the first save.
    shader.OnAfterLoad();
    for (u32 flags :
         {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        const std::string first = Save(held.Get(), flags);
        if (!(flags & kSystemArchiveSaveText)) {
            // The chunk ids in the order they are written.
            size_t at = first.find(Le32(0x0900200E));
            const size_t chunks = at;
            for (u32 id : {0x0900200Eu, 0x09002015u, 0x09004003u, 0x09026001u}) {
                const size_t found = first.find(Le32(id), at);
                ASSERT_NE(found, std::string::npos) << std::hex << id;
                at = found + 4;
            }
            EXPECT_EQ(first.find(Le32(0x09026000), chunks), std::string::npos);
        }
        // Set when the fuzz target's seeds are to be written again.
        if (std::getenv("ENGINE_WRITE_SEEDS"))
            std::ofstream(std::string(ENGINE_TEST_SOURCE_DIR) +
                              "/fuzz/corpus/PlugShaderArchiveFuzz/apply" +
                              (flags & kSystemArchiveSaveText ? "-text.Zun" : ".Zun"),
                          std::ios::binary)
                << first;
        CClassicBufferMemory image;
        image.Write(first.data(), u32(first.size()));
        image.Rewind();
        CMwNod* out = nullptr;
        ASSERT_EQ(LoadNodFromMemoryBuffer(&image, &out), 1);
        const CMwNodRef loaded(out);
        ASSERT_TRUE(out->IsKindOf(CPlugShaderApply::s_ClassId));
        auto& back = AsApply(loaded);
        ASSERT_EQ(back.GetLayerCount(), 2u);
        EXPECT_EQ(back.GetApply(0)->GetOwner(), &back);
        EXPECT_EQ(back.GetApply(1)->GetOwner(), &back);
        EXPECT_EQ(back.GetApply(0)->m_Name, CMwId::FromName("Diffuse"));
        EXPECT_EQ(back.m_AlphaTest, 0x81u);
        EXPECT_EQ(back.m_AlphaBlendConstant, 1.0f) << "the constant is not stored";
        EXPECT_EQ(std::memcmp(&back.m_Lighting, &shader.m_Lighting, 88), 0);
        EXPECT_EQ(back.m_RenderFlags & (3u << 7), 3u << 7);
        EXPECT_EQ(Save(out, flags), first);
    }
}

// Writes the default texture's resource: a bitmap over a generated image.
void WriteDefaultTextureResource(const CTempFolder& temp) {
    std::filesystem::create_directories(temp.File("Resource/Media/Texture"));
    const CMwNodRef image(new CPlugFileGen);
    static_cast<CPlugFileGen*>(image.Get())->GeneratePlain({1.0f, 0.0f, 1.0f, 1.0f}, 8, 8, 4);
    const CMwNodRef bitmap(new CPlugBitmap);
    static_cast<CPlugBitmap*>(bitmap.Get())->SetImage(static_cast<CPlugFileImg*>(image.Get()));
    CSystemArchive saver;
    ASSERT_EQ(saver.SaveNodToFile(temp.Engine("Resource/Media/Texture/NoBitmap.Texture.Zun"),
                                  bitmap.Get(), nullptr, 0, 7, false, false),
              1);
}

// The default texture: loaded once from the resource (a bitmap over a generated image),
// held by every living applied shader, forgotten with the last one and loaded again by the next,
// also when a layer holding it outlives every shader.
TEST_F(PlugShaderApply, DefaultTexture) {
    namespace fs = std::filesystem;
    fs::create_directories(m_Temp.File("Resource/Media/Texture"));
    {
        // A bitmap over a generated image, which the archive holds.
        const CMwNodRef image(new CPlugFileGen);
        static_cast<CPlugFileGen*>(image.Get())->GeneratePlain({1.0f, 0.0f, 1.0f, 1.0f}, 8, 8, 4);
        const CMwNodRef bitmap(new CPlugBitmap);
        static_cast<CPlugBitmap*>(bitmap.Get())->SetImage(static_cast<CPlugFileImg*>(image.Get()));
        CSystemArchive saver;
        ASSERT_EQ(saver.SaveNodToFile(m_Temp.Engine("Resource/Media/Texture/NoBitmap.Texture.Zun"),
                                      bitmap.Get(), nullptr, 0, 7, false, false),
                  1);
    }
    const u32 live = CMwNod::GetLiveNodCount();
    EXPECT_EQ(CPlugShaderApply::GetDefaultTexture(), nullptr);
    CMwNodRef outliving;
    {
        CLogWatch log;
        const CMwNodRef first(new CPlugShaderApply);
        CPlugBitmap* texture = CPlugShaderApply::GetDefaultTexture();
        ASSERT_NE(texture, nullptr) << log.Since();
        ASSERT_NE(texture->GetImage(), nullptr);
        EXPECT_EQ(texture->GetFid(),
                  Engine().GetResourceFid(kSystemResourceIdBase |
                                          CPlugShaderApply::s_DefaultTextureResource));
        EXPECT_EQ(texture->GetRefCount(), 1);
        const CMwNodRef second(new CPlugShaderApply);
        EXPECT_EQ(CPlugShaderApply::GetDefaultTexture(), texture);
        EXPECT_EQ(texture->GetRefCount(), 2);
        EXPECT_EQ(CPlugShaderApply::GetLivingCount(), 2u);
        // A layer with the texture, kept beyond the shaders (as a copy elsewhere would keep it).
        outliving.Set(AsApply(first).AddLayer(texture, GxTexOp_Modulate, 0));
        EXPECT_EQ(texture->GetRefCount(), 3);
    }
    EXPECT_EQ(CPlugShaderApply::GetLivingCount(), 0u);
    EXPECT_EQ(CPlugShaderApply::GetDefaultTexture(), nullptr);
    CPlugBitmap* held = static_cast<CPlugBitmapApply*>(outliving.Get())->GetBitmap();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->GetRefCount(), 1);
    {
        // The next shader finds the texture the layer keeps alive, and holds it.
        const CMwNodRef next(new CPlugShaderApply);
        EXPECT_EQ(CPlugShaderApply::GetDefaultTexture(), held);
        EXPECT_EQ(held->GetRefCount(), 2);
        outliving.Set(nullptr);
        EXPECT_EQ(held->GetRefCount(), 1);
    }
    EXPECT_EQ(CPlugShaderApply::GetDefaultTexture(), nullptr);
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
    {
        // Everything went: the next shader loads the file again.
        const CMwNodRef again(new CPlugShaderApply);
        ASSERT_NE(CPlugShaderApply::GetDefaultTexture(), nullptr);
        EXPECT_EQ(CPlugShaderApply::GetDefaultTexture()->GetRefCount(), 1);
    }
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
    // Without the resource, shaders have no default texture and their layers no bitmap.
    fs::remove(m_Temp.File("Resource/Media/Texture/NoBitmap.Texture.Zun"));
    {
        const CMwNodRef missing(new CPlugShaderApply);
        EXPECT_EQ(CPlugShaderApply::GetDefaultTexture(), nullptr);
        EXPECT_EQ(
            AsApply(missing).AddLayer(CPlugShaderApply::GetDefaultTexture(), 1, 0)->GetBitmap(),
            nullptr);
    }
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
}

// A shader made while the resource could not be loaded holds no texture: when the shaders that
// loaded it later are gone, the texture is gone and so is the pointer, and the next shader loads
// it again.
TEST_F(PlugShaderApply, DefaultTextureWithAShaderThatHoldsNone) {
    const u32 live = CMwNod::GetLiveNodCount();
    {
        const CMwNodRef without(new CPlugShaderApply);
        ASSERT_EQ(CPlugShaderApply::GetDefaultTexture(), nullptr);
        WriteDefaultTextureResource(m_Temp);
        {
            const CMwNodRef loader(new CPlugShaderApply);
            ASSERT_NE(CPlugShaderApply::GetDefaultTexture(), nullptr);
            EXPECT_EQ(CPlugShaderApply::GetDefaultTexture()->GetRefCount(), 1);
        }
        // The one reference went with its shader.
        EXPECT_EQ(CPlugShaderApply::GetDefaultTexture(), nullptr);
        {
            const CMwNodRef next(new CPlugShaderApply);
            ASSERT_NE(CPlugShaderApply::GetDefaultTexture(), nullptr);
            EXPECT_EQ(CPlugShaderApply::GetDefaultTexture()->GetRefCount(), 1);
            EXPECT_EQ(AsApply(next)
                          .AddLayer(CPlugShaderApply::GetDefaultTexture(), 1, 0)
                          ->GetBitmap()
                          ->GetRefCount(),
                      2);
        }
        EXPECT_EQ(CPlugShaderApply::GetLivingCount(), 1u);
    }
    EXPECT_EQ(CPlugShaderApply::GetDefaultTexture(), nullptr);
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
}

} // namespace
