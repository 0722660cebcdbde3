// The glslang back-end in the engine: installed by the Plug library's start and removed by its
// stop, and real HLSL programs compiled and analysed through the engine's own road (bindings,
// LoadFx defaults, masks, sampler order, failure reports, a shader's requirements).
#include "platform/gpu/HlslCompiler.h"
#include "plug/PlugStart.h"
#include "plug/gpu/GpuCompile.h"
#include "plug/gpu/PlugFileHlsl.h"
#include "plug/shader/PlugShaderPass.h"
#include "tests/plug/gpu/HlslTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"

#include <string>

namespace {

class HlslBackend : public CShaderFixture {
protected:
    void SetUp() override {
        CShaderFixture::SetUp();
        PlugStart();
        ++g_ClassicLog.m_SecondaryEnableCount;
        m_SecondaryStart = SecondaryLogText().size();
    }
    void TearDown() override {
        ReleaseCommonHlslTexts();
        --g_ClassicLog.m_SecondaryEnableCount;
        PlugStop();
        CShaderFixture::TearDown();
    }
    std::string SecondarySince() const { return SecondaryLogText().substr(m_SecondaryStart); }

    size_t m_SecondaryStart = 0;
};

// Reads TEXCOORD0 to TEXCOORD2; an engine matrix, two tunable constants (one with a default).
constexpr const char* kVertexText = "// vs_2_0\n"
                                    "float4x4 ZunVisualPrCamera;\n"
                                    "float4 RgbTint = float4(1, 0.5, 0.25, 1);\n"
                                    "float4 InvFade;\n"
                                    "struct VIn { float4 p : POSITION; float2 t0 : TEXCOORD0;\n"
                                    "  float2 t1 : TEXCOORD1; float2 t2 : TEXCOORD2; };\n"
                                    "struct VOut { float4 p : POSITION; float4 c : COLOR0;\n"
                                    "  float2 t : TEXCOORD0; };\n"
                                    "VOut vsMain(VIn i)\n"
                                    "{\n"
                                    "  VOut o;\n"
                                    "  o.p = mul(i.p, ZunVisualPrCamera);\n"
                                    "  o.c = RgbTint * InvFade;\n"
                                    "  o.t = i.t0 + i.t1 + i.t2;\n"
                                    "  return o;\n"
                                    "}\n";

std::string NameOf(CMwId id) {
    const char* chars = id.GetChars();
    return chars ? chars : "";
}

// PlugStart puts a working back-end in the slot, PlugStop the null one; a second start makes a
// new one that works (glslang's process state started again); a scripted back-end can stand in
// for a scope.
TEST_F(HlslBackend, InstalledByThePlugStart) {
    EXPECT_NE(&platform::GetHlslCompiler(), &platform::NullHlslCompiler());
    CMwNodRef ref = NewProgram<CPlugFileVHlsl>(kVertexText);
    EXPECT_EQ(VertexOf(ref)->Compile(1, 0), 1);

    PlugStop();
    EXPECT_EQ(&platform::GetHlslCompiler(), &platform::NullHlslCompiler());
    CMwNodRef failing = NewProgram<CPlugFileVHlsl>(kVertexText);
    EXPECT_EQ(VertexOf(failing)->Compile(1, 0), 0);
    EXPECT_NE(SecondarySince().find("no HLSL compiler is installed"), std::string::npos);

    PlugStart();
    PlugStart();
    platform::HlslCompiler* const installed = &platform::GetHlslCompiler();
    EXPECT_NE(installed, &platform::NullHlslCompiler());
    CMwNodRef again = NewProgram<CPlugFileVHlsl>(kVertexText);
    EXPECT_EQ(VertexOf(again)->Compile(1, 0), 1);
    {
        CScriptedHlslCompiler scripted;
        EXPECT_EQ(&platform::GetHlslCompiler(), &scripted);
    }
    EXPECT_EQ(&platform::GetHlslCompiler(), installed);
}

// The engine's analysis of a real compile: the camera matrix bound to its row at c0, the
// tunable constants as LoadFx entries with their default (or the warning), the masks and the
// coordinate set count, the version.
TEST_F(HlslBackend, BindingsOfARealProgram) {
    CMwNodRef ref = NewProgram<CPlugFileVHlsl>(kVertexText);
    CPlugFileVHlsl& program = *VertexOf(ref);
    ASSERT_EQ(program.Compile(1, 0), 1) << SecondarySince();
    EXPECT_EQ(program.m_VersionIdMin, 0x0200u);
    ASSERT_EQ(program.m_FloatBindings.size(), 3u);
    EXPECT_TRUE(program.m_FloatBindings[0].IsLoadId());
    EXPECT_EQ(program.m_FloatBindings[0].m_Code, GpuConstantBinding::LoadIdCode(0));
    EXPECT_EQ(program.m_FloatBindings[0].m_Usage, 0);
    EXPECT_EQ(program.m_FloatBindings[0].m_Register, 0u);
    EXPECT_EQ(program.m_FloatBindings[1].m_Code, GpuConstantBinding::LoadFxCode(0));
    EXPECT_EQ(program.m_FloatBindings[1].m_Register, 4u);
    EXPECT_EQ(program.m_FloatBindings[2].m_Code, GpuConstantBinding::LoadFxCode(1));
    EXPECT_EQ(program.m_FloatBindings[2].m_Register, 5u);
    ASSERT_EQ(program.m_LoadFx.size(), 2u);
    EXPECT_EQ(NameOf(program.m_LoadFx[0].m_Name), "Tint");
    EXPECT_EQ(program.m_LoadFx[0].GetConversion(), u32(LoadFxConversion_Rgb));
    EXPECT_EQ(NameOf(program.m_LoadFx[1].m_Name), "Fade");
    EXPECT_EQ(program.m_LoadFx[1].GetConversion(), u32(LoadFxConversion_Inv));
    ASSERT_EQ(program.m_LoadFxDefaults.size(), 2u);
    const auto text = [](const Vec4& v) {
        return std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + " " +
               std::to_string(v.w);
    };
    EXPECT_EQ(text(program.m_LoadFxDefaults[0]), text(Vec4{1, 0.5f, 0.25f, 1}));
    EXPECT_EQ(text(program.m_LoadFxDefaults[1]), text(Vec4{0, 0, 0, 1}));
    EXPECT_NE(SecondaryLogText().find("Warning : No default value for LoadFx \"Fade\""),
              std::string::npos);
    // POSITION0, TEXCOORD0 to TEXCOORD2 in; COLOR0, POSITION0 and TEXCOORD0 out.
    EXPECT_EQ(program.m_InputMask, 0x1u | 0x800u | 0x2000u | 0x8000u);
    EXPECT_EQ(program.m_TexCoordSetCount, 3u);
    EXPECT_EQ(program.m_OutputMask, 0x1u | 0x8u | 0x20u);
}

// Samplers take registers in declaration order unless a register is written: the order the
// applied shader's layers bind by.
TEST_F(HlslBackend, SamplerOrder) {
    const struct {
        const char* Declarations;
        const char* First;
        const char* Second;
    } cases[] = {
        {"sampler2D MapDiffuse;\nsampler2D MapNormal;\n", "Diffuse", "Normal"},
        {"sampler2D MapDiffuse : register(s1);\nsampler2D MapNormal;\n", "Normal", "Diffuse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Declarations);
        CMwNodRef ref =
            NewProgram<CPlugFilePHlsl>(std::string("// ps_2_0\n") + c.Declarations +
                                       "float4 psMain(float2 t : TEXCOORD0) : COLOR\n"
                                       "{ return tex2D(MapNormal, t) + tex2D(MapDiffuse, t); }\n");
        ASSERT_EQ(PixelOf(ref)->Compile(1, 0), 1) << SecondarySince();
        const std::vector<GpuSamplerEntry>& samplers = PixelOf(ref)->m_Samplers;
        ASSERT_EQ(samplers.size(), 2u);
        EXPECT_EQ(NameOf(samplers[0].m_Name), c.First);
        EXPECT_EQ(samplers[0].GetRegister(), 0u);
        EXPECT_EQ(NameOf(samplers[1].m_Name), c.Second);
        EXPECT_EQ(samplers[1].GetRegister(), 1u);
    }
}

// Failures reach the report with the source line they name: a syntax error; a missing entry
// point on every profile the text names (each tried, from the highest down).
TEST_F(HlslBackend, FailuresReported) {
    CMwNodRef syntax = NewProgram<CPlugFileVHlsl>(
        "// vs_2_0\nfloat4 vsMain(float4 p : POSITION) : POSITION\n{\n  return p +;\n}\n");
    EXPECT_EQ(VertexOf(syntax)->Compile(1, 0), 0);
    const std::string report = SecondarySince();
    EXPECT_NE(report.find("Compilation of EntryPoint \"vsMain\" failed :\r\n(4): error: "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\r\n  return p +;\r\n"), std::string::npos) << report;
    EXPECT_TRUE(VertexOf(syntax)->m_FloatBindings.empty());

    m_SecondaryStart = SecondaryLogText().size();
    CMwNodRef missing = NewProgram<CPlugFileVHlsl>(
        "// vs_2_0 vs_1_1\nfloat4 other(float4 p : POSITION) : POSITION { return p; }\n");
    EXPECT_EQ(VertexOf(missing)->Compile(1, 0), 0);
    const std::string missed = SecondarySince();
    EXPECT_NE(missed.find("(1): error: 'vsMain': entrypoint not found\r\n// vs_2_0 vs_1_1\r\n"),
              std::string::npos)
        << missed;
}

// End to end through a pass: the shader's requirements come from the compiled vertex program.
TEST_F(HlslBackend, ShaderRequirementsFromARealProgram) {
    const CMwNodRef held(new CTestShader);
    CTestShader& shader = static_cast<CTestShader&>(*held.Get());
    const CMwNodRef pass(new CPlugShaderPass);
    const CMwNodRef vertex = NewProgram<CPlugFileVHlsl>(kVertexText);
    static_cast<CPlugShaderPass*>(pass.Get())
        ->SetProgram(CPlugShaderPass::Vertex, VertexOf(vertex));
    shader.AddPass(static_cast<CPlugShaderPass*>(pass.Get()));
    shader.UpdateRequirements();
    EXPECT_EQ(shader.GetTexCoordCount(), 3u);
    EXPECT_EQ(shader.m_RequirementFlags & 0xA801u, 0xA801u);
    shader.ClearLayers();
}

} // namespace
