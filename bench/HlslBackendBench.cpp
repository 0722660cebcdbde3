// The HLSL back-end's declaration scanner over 64 KiB to 8 MiB of generated HLSL (global
// declarations with literal initialisers, annotations, a technique now and then, and functions),
// against glslang's own preprocessing of the same text (goal: ratio at most 0.5); how the
// scanner's time grows (complexity fit, expected O(N)); and the front stages of a 20 KiB program
// that includes the two common texts (preamble, preprocessing and scan), for scale.
//
// ShaderPrograms: the four HLSL programs of a material's shader's two passes (150 to 250 lines
// each with the stand-in common texts) compiled through the engine's own road (the shader from the
// material's GetShader, the vertex programs by its UpdateShaderRequirements, the pixel programs by
// their Compile: CompileHlsl, the back-end, AnalyseCode), against glslangValidator run as whole
// processes on the same four rewritten texts (includes expanded), wall clock, medians of
// alternating runs (goal: ratio at most 1.0); and against glslang's own parse, link and SPIR-V of
// those texts in this process (goal: inprocess_ratio at most 1.5). Besides, the helper program's
// whole compile of the four texts (the engine's road less the engine's own analysis) and
// glslang's parse of them here.
#include "BenchPair.h"
#include "BenchSystemHost.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwEngine.h"
#include "core/nod/MwId.h"
#include "platform/gpu/HlslHelperCompiler.h"
#include "platform/gpu/glslang/GlslangHlsl.h"
#include "plug/PlugClasses.h"
#include "plug/PlugStart.h"
#include "plug/gpu/GpuCompile.h"
#include "plug/gpu/PlugFileHlsl.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/shader/PlugShaderPass.h"
#include "system/engine/SystemEngine.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace platform;

GlslangHlsl& BackEnd() {
    static GlslangHlsl backEnd;
    return backEnd;
}

// Declarations and functions in turn until the text has `size` bytes.
std::string MakeProgram(size_t size, const char* prefix) {
    std::string text;
    text.reserve(size + 512);
    for (u32 i = 0; text.size() < size; ++i) {
        const std::string n = prefix + std::to_string(i);
        switch (i % 8) {
            case 0:
                text += "const float4 " + n + " : register(c" + std::to_string(i % 200) +
                        ") = float4(1, 0.5, 0, 1);\n";
                break;
            case 1:
                text += "float4x4 " + n + "; // the matrix of item " + n + "\n";
                break;
            case 2:
                text += "float4 " + n + " < string UIName = \"" + n + "\"; > = {1, 2, 3, 4};\n";
                break;
            case 3:
                text += "static const float " + n + " = 3.25;\n";
                break;
            case 4:
                text += "float4 F" + n + "(float4 x : TEXCOORD0) : COLOR\n{\n  float4 y = x * " +
                        "2.0;\n  return y + float4(1, 2, 3, 4);\n}\n";
                break;
            case 5:
                text += "sampler2D Map" + n + " : register(s" + std::to_string(i % 16) + ");\n";
                break;
            case 6:
                text += "const float2 " + n + "[2] = { {1, 2}, {3, 4} };\n";
                break;
            default:
                text += "/* a note on " + n + " */\ncolumn_major float4x3 " + n + ";\n";
                break;
        }
    }
    return text;
}

void Pair(benchmark::State& state) {
    BackEnd();
    const std::string text = MakeProgram(size_t(state.range(0)), "Item");
    HlslScanner scanner;
    bench::Interleave(
        state, [&] { benchmark::DoNotOptimize(scanner.Scan(text)); },
        [&] {
            benchmark::DoNotOptimize(PreprocessHlsl(text, {}, HlslStage::Vertex, "vsMain", {}).Ok);
        });
    state.SetBytesProcessed(i64(state.iterations()) * state.range(0));
    if (!scanner.Scan(text) || scanner.GetDeclarations().empty() ||
        !PreprocessHlsl(text, {}, HlslStage::Vertex, "vsMain", {}).Ok)
        state.SkipWithError("the generated text does not scan and preprocess");
}

void Scaling(benchmark::State& state) {
    const std::string text = MakeProgram(size_t(state.range(0)), "Item");
    // One untimed scan first: the scanner keeps its storage, whose first pages are the system's
    // cost of a fresh allocation, not the scan's.
    HlslScanner scanner;
    scanner.Scan(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(scanner.Scan(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(i64(state.iterations()) * state.range(0));
}

void Program20K(benchmark::State& state) {
    const std::string vertexCommon = MakeProgram(8 << 10, "CommonV");
    const std::string pixelCommon = MakeProgram(8 << 10, "CommonP");
    const std::string text = "#include <common.vhlsl.txt>\n#include <common.phlsl.txt>\n" +
                             MakeProgram(20 << 10, "Own") +
                             "float4 vsMain(float4 p : POSITION) : POSITION { return p; }\n";
    const HlslMacro macros[] = {{"DZunVersion", "1"}, {"DZunQuality", "2"}};
    HlslCompileRequest request;
    request.Text = text;
    request.Macros = macros;
    request.Include = [&](u32, std::string_view name) {
        HlslIncludeAnswer answer;
        answer.Result = 0;
        answer.Bytes = name == "common.vhlsl.txt" ? vertexCommon : pixelCommon;
        return answer;
    };
    request.Entry = "vsMain";
    request.Profile = "vs_2_0";
    for (auto _ : state) {
        const HlslFrontEnd front = BackEnd().RunFrontEnd(request);
        if (!front.Ok)
            state.SkipWithError(front.Errors.c_str());
        benchmark::DoNotOptimize(front.Declarations.size());
    }
}

// The stand-in common text of one stage: engine constants and helpers (about 60 lines).
std::string CommonText(const char* stage) {
    std::string text = std::string("// The ") + stage +
                       " common text.\n"
                       "float4 ZunFogRGB;\nfloat4 ZunTime;\nfloat4 ZunLightAmbient;\n";
    for (int k = 0; k < 14; ++k) {
        const std::string n = std::string(stage) + std::to_string(k);
        text += "float4 Common" + n +
                "(float4 c, float f)\n{\n  return lerp(ZunFogRGB, c, saturate(f * " +
                std::to_string(k + 1) + ".0)) + ZunLightAmbient * ZunTime.x;\n}\n";
    }
    return text;
}

// A program of the pass: the common text, 22 steps over constants of its own, the entry (about
// 150 lines of its own).
std::string PassProgram(bool vertex, int pass) {
    const std::string common = vertex ? "common.vhlsl.txt" : "common.phlsl.txt";
    const std::string stage = vertex ? "Vertex" : "Pixel";
    std::string text =
        "#include <" + common + ">\n// " + (vertex ? "vs_2_0 vs_3_0" : "ps_2_0 ps_3_0") + "\n";
    text +=
        vertex ? "float4x4 ZunVisualPrCamera;\n" : "sampler2D MapDiffuse;\nsampler2D MapDetail;\n";
    constexpr int kSteps = 22;
    for (int k = 0; k < kSteps; ++k) {
        const std::string n = std::to_string(pass) + "_" + std::to_string(k);
        text += "float4 Weight" + n + " = float4(0.5, 0.25, " + std::to_string(k) + ", 1);\n";
        text += "float4 Bias" + n + ";\n";
        text += "float4 Step" + n + "(float4 v)\n{\n  float4 w = v * Weight" + n + " + Bias" + n +
                ";\n  return lerp(v, w, 0.5);\n}\n";
    }
    std::string chain = vertex ? "i.Pos" : "c";
    for (int k = 0; k < kSteps; ++k)
        chain = "Step" + std::to_string(pass) + "_" + std::to_string(k) + "(" + chain + ")";
    if (vertex) {
        text += "struct VIn\n{\n  float4 Pos : POSITION;\n  float3 Normal : NORMAL;\n"
                "  float2 Uv0 : TEXCOORD0;\n  float2 Uv1 : TEXCOORD1;\n};\n"
                "struct VOut\n{\n  float4 Pos : POSITION;\n  float4 Color : COLOR0;\n"
                "  float2 Uv0 : TEXCOORD0;\n  float2 Uv1 : TEXCOORD1;\n};\n"
                "VOut vsMain(VIn i)\n{\n  VOut o;\n  float4 v = " +
                chain +
                ";\n  o.Pos = mul(v, ZunVisualPrCamera);\n"
                "  o.Color = CommonVertex3(float4(i.Normal, 1), v.z);\n"
                "  o.Uv0 = i.Uv0;\n  o.Uv1 = i.Uv1;\n  return o;\n}\n";
    } else {
        text += "float4 psMain(float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1, float4 color : "
                "COLOR0) : COLOR\n{\n  float4 c = tex2D(MapDiffuse, uv0) * tex2D(MapDetail, uv1) "
                "* color;\n  c = " +
                chain + ";\n  return CommonPixel5(c, c.w);\n}\n";
    }
    return text;
}

// The System engine over a temporary folder with the two common texts, the Plug library started
// (the glslang back-end in the slot); the four programs and their rewritten texts on disk.
struct SShaderBenchWorld {
    std::filesystem::path Folder;
    std::string Texts[4];
    std::string Rewritten[4];
    // The requests of the four texts as the engine makes them.
    HlslCompileRequest Requests[4];
    std::string VertexCommon, PixelCommon;
    HlslMacro Macros[1] = {{"DZunVersion", "1"}};

    SShaderBenchWorld() {
        g_ClassicLog.m_SuspendCount = 1;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "hlslbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        Folder = pattern;
        // The folder goes when the program ends (the world itself is never destroyed).
        static std::filesystem::path s_Remove;
        s_Remove = Folder;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(s_Remove, ignored);
        });
        VertexCommon = CommonText("Vertex");
        PixelCommon = CommonText("Pixel");
        const std::string& vertexCommon = VertexCommon;
        const std::string& pixelCommon = PixelCommon;
        std::filesystem::create_directories(Folder / "GameData");
        std::filesystem::create_directories(Folder / "Resource/Media/Text/VHlsl");
        std::filesystem::create_directories(Folder / "Resource/Media/Text/PHlsl");
        std::ofstream(Folder / "Resource/Media/Text/VHlsl/Common.VHlsl.txt") << vertexCommon;
        std::ofstream(Folder / "Resource/Media/Text/PHlsl/Common.PHlsl.txt") << pixelCommon;
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_PlugClassList);
        CMwClassRegistry::Init();
        auto* manager = new CMwEngineManager;
        manager->AddRef();
        CSystemEngine* engine = SystemRegisterEngine(BenchEngineHost(Folder.string()));
        if (!engine || !engine->GetDataFolder())
            std::abort();
        PlugStart();
        // The texts the back-end compiles, as the engine asks for them (its one macro, the
        // common texts for angled names).
        // glslang set up in this process for the in-process sides, for the whole run.
        GlslangHlsl& frontEnd = BackEnd();
        for (int i = 0; i < 4; ++i) {
            const bool vertex = i % 2 == 0;
            Texts[i] = PassProgram(vertex, i / 2);
            HlslCompileRequest& request = Requests[i];
            request.Text = Texts[i];
            request.Macros = Macros;
            request.Include = [this](u32, std::string_view name) {
                HlslIncludeAnswer answer;
                answer.Result = 0;
                answer.Bytes = name == "common.vhlsl.txt" ? VertexCommon : PixelCommon;
                return answer;
            };
            request.Entry = vertex ? "vsMain" : "psMain";
            request.Profile = vertex ? "vs_3_0" : "ps_3_0";
            const HlslFrontEnd front = frontEnd.RunFrontEnd(request);
            if (!front.Ok)
                std::abort();
            Rewritten[i] = front.Text;
            std::ofstream(File(i)) << front.Text;
        }
    }
    std::string File(int i) const {
        return (Folder / ("program" + std::to_string(i) + ".hlsl")).string();
    }
};

SShaderBenchWorld& ShaderWorld() {
    static SShaderBenchWorld* world = new SShaderBenchWorld;
    return *world;
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <class T>
T* NewProgram(const std::string& text) {
    T* program = new T;
    program->m_Text.Assign(CClassicStringRef(text.data(), u32(text.size())));
    return program;
}

// The engine's road: a material whose one device shader has two passes of new programs; the
// shader comes through the material's GetShader, the material's UpdateShaderRequirements compiles
// the vertex programs (the requirement road compiles no pixel program), and the pixel programs
// compile as a pass's use would. False when any fails.
bool EngineRoad(const SShaderBenchWorld& world) {
    CMwNodRef built(new CPlugShaderApply);
    auto& generic = static_cast<CPlugShaderGeneric&>(*built.Get());
    CMwNodRef programs[4];
    for (int p = 0; p < 2; ++p) {
        CMwNodRef pass(new CPlugShaderPass);
        programs[2 * p] = CMwNodRef(NewProgram<CPlugFileVHlsl>(world.Texts[2 * p]));
        programs[2 * p + 1] = CMwNodRef(NewProgram<CPlugFilePHlsl>(world.Texts[2 * p + 1]));
        auto& shaderPass = static_cast<CPlugShaderPass&>(*pass.Get());
        shaderPass.SetProgram(CPlugShaderPass::Vertex,
                              static_cast<CPlugFileGPU*>(programs[2 * p].Get()));
        shaderPass.SetProgram(CPlugShaderPass::Pixel,
                              static_cast<CPlugFileGPU*>(programs[2 * p + 1].Get()));
        generic.AddPass(&shaderPass);
    }
    CMwNodRef held(new CPlugMaterial(&generic));
    auto& material = static_cast<CPlugMaterial&>(*held.Get());
    CPlugShader* shader = material.GetShader();
    if (shader != &generic)
        return false;
    material.UpdateShaderRequirements();
    bool ok = (shader->m_RequirementFlags & 0x2801) == 0x2801;
    for (int p = 0; p < 2; ++p)
        ok = static_cast<CPlugFileGPU*>(programs[2 * p + 1].Get())->Compile(1, 0) == 1 && ok;
    material.ClearDeviceShaders();
    generic.DeletePasses();
    return ok;
}

bool RunValidator(const std::string& file, bool vertex) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"glslangValidator",
                          "-D",
                          "-V",
                          "--hlsl-dx9-compatible",
                          "-fhlsl_functionality1",
                          "--auto-map-bindings",
                          "--auto-map-locations",
                          "-S",
                          vertex ? "vert" : "frag",
                          "-e",
                          vertex ? "vsMain" : "psMain",
                          "-o",
                          "/dev/null",
                          file.c_str(),
                          nullptr};
    pid_t child = 0;
    int status = 0;
    const bool ran = posix_spawnp(&child, "glslangValidator", &actions, nullptr,
                                  const_cast<char* const*>(argv), environ) == 0 &&
                     waitpid(child, &status, 0) == child && status == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ran;
}

void ShaderPrograms(benchmark::State& state) {
    SShaderBenchWorld& world = ShaderWorld();
    if (!EngineRoad(world)) {
        state.SkipWithError("the engine's road failed to compile the programs");
        return;
    }
    // Sides: the engine's road, the validator processes, parse, link and SPIR-V as the back-end
    // runs them in this process, the helper program's whole compiles, and glslang's parse alone
    // in this process. Each round starts with the next side.
    constexpr int kSides = 5;
    std::vector<double> times[kSides];
    const auto stageOf = [](int i) { return i % 2 == 0 ? HlslStage::Vertex : HlslStage::Pixel; };
    const auto entryOf = [](int i) { return i % 2 == 0 ? "vsMain" : "psMain"; };
    // One program on one side (the engine's road takes all four at once).
    const auto runOne = [&](int side, int i) {
        const std::string& text = world.Rewritten[i];
        switch (side) {
            case 1:
                return RunValidator(world.File(i), i % 2 == 0);
            case 2:
                return CompileHlslSpirv(text, stageOf(i), entryOf(i)).Ok;
            case 3:
                return HlslHelperCompiler::Shared().Compile(world.Requests[i]).Code == 0;
            default:
                return ParseHlsl(text, stageOf(i), entryOf(i)).Ok;
        }
    };
    int first = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < kSides; ++turn) {
            const int side = (first + turn) % kSides;
            const double start = NowMs();
            bool ok = side != 0 || EngineRoad(world);
            for (int i = 0; i < 4 && ok && side != 0; ++i)
                ok = runOne(side, i);
            times[side].push_back(NowMs() - start);
            if (!ok) {
                state.SkipWithError("a compile failed");
                return;
            }
        }
        first = (first + 1) % kSides;
    }
    const double project = bench::Median(times[0]);
    const double inProcess = bench::Median(times[2]);
    state.counters["project_ms"] = project;
    state.counters["peer_ms"] = bench::Median(times[1]);
    state.counters["ratio"] = project / bench::Median(times[1]);
    state.counters["inprocess_ms"] = inProcess;
    state.counters["inprocess_ratio"] = project / inProcess;
    // The helper's whole compiles of the four texts (request, includes, compile, answer), and
    // glslang's parse of the rewritten texts here.
    state.counters["helper_ms"] = bench::Median(times[3]);
    state.counters["parse_ms"] = bench::Median(times[4]);
}

// SmallProgram: one short vertex program compiled whole through the helper program, as the
// engine compiles: the fixed cost of one compile.
void SmallProgram(benchmark::State& state) {
    ShaderWorld();
    const std::string text = "float4x4 Camera;\n"
                             "float4 vsMain(float4 p : POSITION) : POSITION\n"
                             "{\n  return mul(p, Camera);\n}\n";
    HlslCompileRequest request;
    request.Text = text;
    request.Entry = "vsMain";
    request.Profile = "vs_3_0";
    for (auto _ : state) {
        if (HlslHelperCompiler::Shared().Compile(request).Code != 0) {
            state.SkipWithError("the small program does not compile");
            return;
        }
    }
}

BENCHMARK(Pair)->RangeMultiplier(8)->Range(64 << 10, 8 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Scaling)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 8 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Program20K)->Unit(benchmark::kMillisecond);
BENCHMARK(SmallProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ShaderPrograms)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
