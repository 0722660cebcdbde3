// The HLSL back-end's declaration scanner over 64 KiB to 8 MiB of generated HLSL (global
// declarations with literal initialisers, annotations, a technique now and then, and functions),
// against glslang's own preprocessing of the same text (goal: ratio at most 0.5); how the
// scanner's time grows (complexity fit, expected O(N)); and the front stages of a 20 KiB program
// that includes the two common texts (preamble, preprocessing and scan), for scale.
#include "BenchPair.h"
#include "platform/gpu/glslang/GlslangHlsl.h"

#include <benchmark/benchmark.h>
#include <string>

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

BENCHMARK(Pair)->RangeMultiplier(8)->Range(64 << 10, 8 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Scaling)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 8 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Program20K)->Unit(benchmark::kMillisecond);

} // namespace
