// The glslang back-end in the engine: installed by the Plug library's start and removed by its
// stop, and real HLSL programs compiled and analysed through the engine's own road (bindings,
// LoadFx defaults, masks, sampler order, failure reports, a shader's requirements).
#include "platform/gpu/HlslCompiler.h"
#include "plug/PlugStart.h"
#include "plug/gpu/GpuCompile.h"
#include "plug/gpu/GpuTables.h"
#include "plug/gpu/PlugFileHlsl.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/shader/RenderPathId.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemParamSet.h"
#include "tests/platform/gpu/HlslTestPrograms.h"
#include "tests/plug/gpu/HlslTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

class HlslBackend : public CShaderFixture {
protected:
    void SetUp() override {
        CShaderFixture::SetUp();
        PlugStart();
        ++g_ClassicLog.m_SecondaryEnableCount;
        m_SecondaryStart = SecondaryLogMark();
    }
    void TearDown() override {
        ReleaseCommonHlslTexts();
        --g_ClassicLog.m_SecondaryEnableCount;
        PlugStop();
        CShaderFixture::TearDown();
    }
    std::string SecondarySince() const { return SecondaryLogSince(m_SecondaryStart); }
    // A program file of the data folder written with the text, loaded through the archive as the
    // engine loads a stored program. The engine keeps its file id.
    CMwNodRef StoredProgram(const std::string& name, const std::string& text) {
        WriteWholeFile(HostFile(name), text);
        ++m_LiveAtStart;
        CSystemArchive archive;
        CMwNod* nod = nullptr;
        EXPECT_EQ(archive.LoadNodFromFile(Name(name), &nod, nullptr, 7, true), 1);
        return CMwNodRef(nod);
    }

    u64 m_SecondaryStart = 0;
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
    EXPECT_NE(SecondarySince().find("Warning : No default value for LoadFx \"Fade\""),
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

    m_SecondaryStart = SecondaryLogMark();
    CMwNodRef missing = NewProgram<CPlugFileVHlsl>(
        "// vs_2_0 vs_1_1\nfloat4 other(float4 p : POSITION) : POSITION { return p; }\n");
    EXPECT_EQ(VertexOf(missing)->Compile(1, 0), 0);
    const std::string missed = SecondarySince();
    EXPECT_NE(missed.find("(1): error: 'vsMain': entrypoint not found\r\n// vs_2_0 vs_1_1\r\n"),
              std::string::npos)
        << missed;
}

// Attributes after "else" and "do" begin statements: a program whose "#if" chain keeps a branch
// of "[branch]" attributes compiles, and the constant only that branch reads is registered.
TEST_F(HlslBackend, AttributesAfterElseAndDo) {
    CMwNodRef ref = NewProgram<CPlugFilePHlsl>("// ps_3_0\n"
                                               "float4 RgbTint = float4(1, 0, 0, 1);\n"
                                               "float4 psMain(float4 c : COLOR0) : COLOR0\n"
                                               "{\n"
                                               "  float4 r = c;\n"
                                               "#if DZunVersion >= 2\n"
                                               "  r = 0;\n"
                                               "#elif DZunVersion == 1\n"
                                               "  [branch] if (c.x > 0.5) r = RgbTint;\n"
                                               "  else [branch] if (c.y > 0.5) r = c * 2;\n"
                                               "  else [flatten] if (c.z > 0.5) r = c * 3;\n"
                                               "  else [loop] for (int i = 0; i < 3; ++i) r += c;\n"
                                               "#else\n"
                                               "  r = 1;\n"
                                               "#endif\n"
                                               "  do [unroll] for (int k = 0; k < 2; ++k) r *= c;\n"
                                               "  while (r.w > 4);\n"
                                               "  return r;\n"
                                               "}\n");
    ASSERT_EQ(PixelOf(ref)->Compile(1, 0), 1) << SecondarySince();
    ASSERT_EQ(PixelOf(ref)->m_LoadFx.size(), 1u);
    EXPECT_EQ(NameOf(PixelOf(ref)->m_LoadFx[0].m_Name), "Tint");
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

// A vertex program around the generated defines: DECL inside the output structure, LOAD at
// global scope, CODE in the entry point; the comment names the defines that only select a form.
std::string VertexAround(const std::string& named, const std::string& decl, const std::string& load,
                         const std::string& code) {
    return "// vs_3_0 " + named +
           "\n"
           "float4x4 ZunVisualPrCamera;\n"
           "float3 ZunLightAmbient;\n"
           "float3 ZunLightDirRgb0;\n"
           "float3 ZunLightDirDir0;\n"
           "float3 ZunLightDirRgbDblSided0;\n"
           "float4 ZunPrelight_ScaleTrans;\n"
           "float4 ZunTransTreeMip;\n"
           "struct VIn { float4 Position : POSITION; float3 Normal : NORMAL;\n"
           "  float4 Color0 : COLOR0; float3 Color1 : COLOR1; };\n"
           "struct VOut { float4 Position : POSITION; float4 Color0 : COLOR0;\n"
           "  float4 Color1 : COLOR1; float3 Normal : TEXCOORD0; float4 TcShadowBuffer : "
           "TEXCOORD1;\n"
           "  float4 TcZunShadow0 : TEXCOORD2; float4 TcZunShadow1 : TEXCOORD3;\n"
           "  float4 TcProjector : TEXCOORD4;\n" +
           decl + "\n};\n" + load +
           "\n"
           "VOut vsMain(VIn v)\n"
           "{\n"
           "  VOut Output = (VOut)0;\n"
           "  Output.Position = mul(v.Position, ZunVisualPrCamera);\n"
           "  " +
           code +
           "\n"
           "  return Output;\n"
           "}\n";
}

// A pixel program around the generated defines, with stand-ins for the common text's fpart
// types and SoftShadow; RESULT is the colour written.
std::string PixelAround(const std::string& named, const std::string& decl, const std::string& out,
                        const std::string& load, const std::string& code,
                        const std::string& result) {
    return "// ps_3_0 " + named +
           "\n"
           "#define fpart half\n"
           "#define fpart3 half3\n"
           "#define fpart4 half4\n"
           "float4 SoftShadow(sampler2D map, float4 tc, float4x2 corners, float4 wh)\n"
           "{ return tex2Dproj(map, tc) * (corners[0].x + corners[3].y + wh.x); }\n"
           "float4 SoftShadow(sampler2D map, float4 tc) { return tex2Dproj(map, tc); }\n"
           "struct PIn { float3 Normal : TEXCOORD0; float4 TcShadowBuffer : TEXCOORD1;\n"
           "  float4 TcZunShadow0 : TEXCOORD2; float4 TcZunShadow1 : TEXCOORD3;\n"
           "  float4 TcProjector : TEXCOORD4; float4 PosInVisual : TEXCOORD5;\n" +
           decl + "\n};\nstruct POut { float4 Color0 : COLOR0;\n" + out + "\n};\n" + load +
           "\n"
           "POut psMain(PIn v)\n"
           "{\n"
           "  POut Output = (POut)0;\n"
           "  float3 Normal = normalize(v.Normal);\n"
           "  " +
           code + "\n  Output.Color0 = " + result +
           ";\n"
           "  return Output;\n"
           "}\n";
}

// The engine constants bound, as "Row usage", with the sampler-indexed rows by sampler name.
std::vector<std::string> BoundRows(const CPlugFileGPU& program) {
    std::vector<std::string> rows;
    for (const GpuConstantBinding& binding : program.m_FloatBindings) {
        if (!binding.IsLoadId() || binding.GetIndex() >= kGpuLoadIdCount)
            continue;
        const std::string row = g_GpuLoadIds[binding.GetIndex()].Name;
        std::string usage = std::to_string(binding.m_Usage);
        // The Sampler rows' usage is the register of the sampler they describe.
        for (const GpuSamplerEntry& sampler : program.m_Samplers)
            if (row.starts_with("Sampler") && sampler.GetRegister() == binding.m_Usage)
                usage += "/" + NameOf(sampler.m_Name);
        rows.push_back(row + " " + usage);
    }
    return rows;
}

// Every generated text compiles with the real back-end inside a program written around its
// defines, and the constants and samplers it declares are bound to their engine rows.
TEST_F(HlslBackend, GeneratedTextsCompile) {
    const std::string vShadowNames = "DZunGenLoadPC3_VS_Shadow DZunGenCodePC3_VS_Shadow";
    const std::string pShadowCode = "DZunGenCodePC3_PS_Shadow";
    const struct {
        const char* Case;
        bool Pixel;
        std::string Text;
        std::vector<std::pair<u32, u32>> Paths;
        std::vector<std::string> Rows;     // each must be bound
        std::vector<std::string> Samplers; // in register order
    } cases[] = {
        {"vertex shadow, one source",
         false,
         VertexAround("", "", "DZunVGenLoadPC3_Shadow", "DZunVGenCodePC3_Shadow"),
         {{RenderPath_Shadow, 1}},
         {"VisualPw01Shadow 0"},
         {}},
        {"vertex shadow, two sources",
         false,
         VertexAround("DZunVSetDeclPC3_Shadow_Count3", "", "DZunGenLoadPC3_VS_Shadow",
                      "DZunGenCodePC3_VS_Shadow"),
         {{RenderPath_Shadow, 2}},
         {"VisualPw01Shadow 0", "VisualPw01Shadow 1"},
         {}},
        {"vertex projector 0",
         false,
         VertexAround("", "", "DZunVGenLoadPC3_Projector", "DZunVGenCodePC3_Projector"),
         {{RenderPath_Projector, 1}},
         {"VisualPz01Projector 0"},
         {}},
        {"vertex projector 1",
         false,
         VertexAround("", "", "", "DZunVGenCodePC3_Projector_TcInPS"),
         {{RenderPath_Projector, 1}},
         {},
         {}},
        {"vertex projector 2",
         false,
         VertexAround("", "", "DZunVGenLoadPC3_Projector_NoDot", "DZunVGenCodePC3_Projector_NoDot"),
         {{RenderPath_Projector, 1}},
         {"VisualPz01Projector 0"},
         {}},
        {"vertex projector deferred",
         false,
         VertexAround("", "", "DZunVGenLoadPC3_Projector", "DZunVGenCodePC3_Projector"),
         {{RenderPath_Projector, 0x400}},
         {"VisualPz01Camera 0"},
         {}},
        {"vertex prelight PC2",
         false,
         VertexAround("", "", "", "DZunVGenCodePC2_Prelight"),
         {{RenderPath_PreLight, 1}},
         {},
         {}},
        {"vertex prelight lit",
         false,
         VertexAround("", "", "", "DZunGenCodePC3_PrelightCV"),
         {{RenderPath_PreLight, 1}},
         {"Prelight_ScaleTrans 0"},
         {}},
        {"vertex prelight double-sided",
         false,
         VertexAround("", "", "", "DZunGenCodePC3_PrelightCV_DblSidedAmbient"),
         {{RenderPath_PreLight, 1}},
         {"Prelight_ScaleTrans 0", "LightDirRgbDblSided 0"},
         {}},
        {"vertex MRT motion",
         false,
         VertexAround("DZunVGlobalSet_ExtraTexCoordStartAt6", "DZunVGenOutputPC3_MrtEffects",
                      "DZunVGenLoadPC3_MrtEffects", "DZunVGenCodePC3_MrtEffects"),
         {{RenderPath_MrtGenMotionBlur, 1}},
         {"VisualToCameraZ01 0", "VisualPrCameraPrev 0"},
         {}},
        {"pixel shadow, one source",
         true,
         PixelAround("", "", "", "DZunGenLoadPC3_PS_Shadow", pShadowCode, "ShadowDiffus"),
         {{RenderPath_Shadow, 1}},
         {"ShadowInShaderRgb 1", "SamplerBilinearCorners 0/ZunShadow0",
          "Sampler_W_H_0x5_1 0/ZunShadow0"},
         {"ZunShadow0"}},
        {"pixel shadow, two sources",
         true,
         PixelAround("DZunPSetDeclPC3_Shadow_Count3", "", "", "DZunPGenLoadPC3_Shadow",
                     "DZunPGenCodePC3_Shadow", "ShadowDiffs[0] + ShadowDiffs[1]"),
         {{RenderPath_Shadow, 2}},
         {"ShadowInShaderRgb 1", "Sampler_W_H_0x5_1 0/ZunShadow0",
          "Sampler_W_H_0x5_1 1/ZunShadow1"},
         {"ZunShadow0", "ZunShadow1"}},
        {"pixel projector 0",
         true,
         PixelAround("", "", "", "DZunPGenLoadPC3_Projector", "DZunPGenCodePC3_Projector",
                     "ProjectorDiffus + ProjectorSpecular"),
         {{RenderPath_Projector, 1}},
         {"ProjectorPos_wInvFarZ2 0", "ProjectorRgb 0"},
         {"Projector"}},
        {"pixel projector 1",
         true,
         PixelAround("", "", "", "DZunPGenLoadPC3_Projector_TcInPS",
                     "DZunPGenCodePC3_Projector_TcInPS", "ProjectorDiffus + ProjectorSpecular"),
         {{RenderPath_Projector, 1}},
         {"VisualPz01Projector 0", "ProjectorRgb 0"},
         {"Projector"}},
        {"pixel projector 2",
         true,
         PixelAround("", "", "", "DZunPGenLoadPC3_Projector_NoDot",
                     "DZunPGenCodePC3_Projector_NoDot", "ProjectorDiffus + ProjectorSpecular"),
         {{RenderPath_Projector, 1}},
         {"ProjectorBaseRgb 0"},
         {"Projector"}},
        {"pixel projector deferred",
         true,
         PixelAround("", "", "", "DZunPGenLoadPC3_Projector", "DZunPGenCodePC3_Projector",
                     "ProjectorDiffus + ProjectorSpecular"),
         {{RenderPath_Projector, 0x400}},
         {"ProjectorDeferedScale 0"},
         {"Projector"}},
        // The water-fog code reads MapShadowBuffer and ZunShadowInShaderRgb1, which the
        // program declares itself.
        {"pixel water fog",
         true,
         PixelAround("", "", "",
                     "sampler2D MapShadowBuffer;\nfloat4 ZunShadowInShaderRgb1;\n"
                     "DZunPGenLoadPC3_WaterFog",
                     "DZunPGenCodePC3_WaterFog",
                     "ShadowDiffus + tex2D(MapWaterFog, v.TcProjector.xy)"),
         {{RenderPath_WaterFog, 1}},
         {"ShadowInShaderRgb 1"},
         {"ShadowBuffer", "WaterFog"}},
        {"pixel MRT depth and motion",
         true,
         PixelAround("DZunPGlobalSet_ExtraTexCoordStartAt6", "DZunPGenInputPC3_MrtEffects",
                     "DZunPGenOutputPC3_MrtEffects", "DZunPGenLoadPC3_MrtEffects",
                     "DZunPGenCodePC3_MrtEffects", "float4(1, 1, 1, 1)"),
         {{RenderPath_MrtGenDepthBlur, 1}, {RenderPath_MrtGenMotionBlur, 1}},
         {"FxDOF_FocusZ01_Scale 0"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        CMwNodRef ref =
            c.Pixel ? NewProgram<CPlugFilePHlsl>(c.Text) : NewProgram<CPlugFileVHlsl>(c.Text);
        CPlugFileGPU& program = static_cast<CPlugFileGPU&>(*ref.Get());
        program.CollectDefines();
        CSystemParamSet current;
        for (const auto& [path, value] : c.Paths)
            current.SetParam(CSystemParamId(g_RenderPathIds[path], value));
        program.ApplyParamSets(&current, nullptr);
        ASSERT_FALSE(program.m_DefineValues.empty());
        m_SecondaryStart = SecondaryLogMark();
        ASSERT_EQ(program.Compile(1, 0), 1) << SecondarySince();
        const std::vector<std::string> rows = BoundRows(program);
        for (const std::string& row : c.Rows)
            EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end())
                << row << " among " << ::testing::PrintToString(rows);
        std::vector<std::string> samplers;
        for (const GpuSamplerEntry& sampler : program.m_Samplers)
            samplers.push_back(NameOf(sampler.m_Name));
        EXPECT_EQ(samplers, c.Samplers);
        // No generated constant is left to the material (every one is an engine row), except
        // the water-fog program's own declarations.
        EXPECT_TRUE(program.m_LoadFx.empty());
    }
}

// Stored programs whose texts crash glslang (case labels that are no constants, a damaged
// declaration) fail their compile with the reason in the report, and this process goes on to
// compile the next program.
TEST_F(HlslBackend, CrashingProgramsRefusedTheEngineGoesOn) {
    const std::string sound =
        "// ps_3_0\nfloat4 psMain(float4 c : COLOR0) : COLOR { return c * 2; }\n";
    u32 i = 0;
    for (const auto& c : hlsl_programs::CrashingTexts("ps")) {
        SCOPED_TRACE(c.What);
        const std::string name = "Crash" + std::to_string(i++);
        const CMwNodRef program = StoredProgram(name + ".PHlsl.txt", c.Text);
        ASSERT_TRUE(program && program->IsKindOf(CPlugFilePHlsl::s_ClassId));
        m_SecondaryStart = SecondaryLogMark();
        EXPECT_EQ(PixelOf(program)->Compile(1, 0), 0);
        EXPECT_NE(SecondarySince().find("failed :\r\nerror: the HLSL compiler ended on signal 11 "
                                        "(SIGSEGV) with this text\r\n"),
                  std::string::npos)
            << SecondarySince();
        const CMwNodRef next = StoredProgram(name + "Next.PHlsl.txt", sound);
        EXPECT_EQ(PixelOf(next)->Compile(1, 0), 1) << SecondarySince();
    }
}

// A program file's whole compile is bounded: a chain of calls ten levels deep compiles; fourteen
// levels are stopped at the time limit, and the chain of macros at the memory limit, each within
// the time the limit allows (processor time is what counts: the wall clock's bound is loose for a
// loaded machine), the report naming the limit.
TEST_F(HlslBackend, CompileBoundedInTimeAndMemory) {
    const CMwNodRef ten = StoredProgram("Ten.VHlsl.txt", hlsl_programs::CallChain(10));
    EXPECT_EQ(VertexOf(ten)->Compile(1, 0), 1) << SecondarySince();
    const struct {
        const char* Name;
        std::string Text;
        const char* Limit;
    } refused[] = {
        {"Fourteen.VHlsl.txt", hlsl_programs::CallChain(14), "time limit of 10 s of work"},
        {"Macros.VHlsl.txt", hlsl_programs::MacroChain(), "memory limit of 256 MB"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Name);
        EXPECT_LE(c.Text.size(), 1000u);
        const CMwNodRef program = StoredProgram(c.Name, c.Text);
        m_SecondaryStart = SecondaryLogMark();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(VertexOf(program)->Compile(1, 0), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_NE(SecondarySince().find(std::string("failed :\r\nerror: the compile passed its ") +
                                        c.Limit + " and was stopped\r\n"),
                  std::string::npos)
            << SecondarySince();
    }
}

// The processes whose parent is this process.
std::set<pid_t> Children() {
    std::set<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        std::istringstream(line.substr(close + 1)) >> state >> parent;
        if (parent == long(getpid()))
            children.insert(pid_t(std::stol(name)));
    }
    return children;
}

// The compile's helper process holds none of this process's memory: a large block this process
// touched before the helper started and let go after is not in the helper's resident memory.
TEST_F(HlslBackend, HelperHoldsNoneOfTheEnginesMemory) {
    // A helper started by an earlier compile goes, so that the next compile starts one.
    PlugStop();
    PlugStart();
    const std::set<pid_t> before = Children();
    constexpr size_t kBlock = size_t(256) << 20;
    void* block = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    std::memset(block, 0x5A, kBlock);
    CMwNodRef ref = NewProgram<CPlugFileVHlsl>(kVertexText);
    EXPECT_EQ(VertexOf(ref)->Compile(1, 0), 1) << SecondarySince();
    munmap(block, kBlock);
    u32 helpers = 0;
    for (const pid_t child : Children()) {
        if (before.count(child))
            continue;
        ++helpers;
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        long long resident = -1;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                resident = std::atoll(line.c_str() + 6);
        EXPECT_GT(resident, 0);
        EXPECT_LT(resident, 64 * 1024) << "kB";
    }
    EXPECT_EQ(helpers, 1u);
}

} // namespace
