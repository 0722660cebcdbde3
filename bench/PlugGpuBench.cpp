// The failure report of HLSL compilation: CPlugFileGPU::ReportShaderErrors over a 1 MiB program
// with 10 000 compiler messages naming lines all over it, against one pass that splits the same
// program into lines with memchr (the least any report must do: find the lines). Scaling/* fits
// the report's complexity from 64 KiB to 8 MiB of program, with one message per 100 bytes.
//
// The assembler programs' builds (pixel and vertex) over generated assembler texts with
// directives, condition lines, instructions and symbolic registers naming 200 bound constants,
// against one pass that splits the same text into lines with memchr and looks each line's first
// word up in a std::unordered_set. AsmScaling/* fit the builds alone from 64 KiB to 8 MiB.
#include "BenchPair.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/gpu/PlugFileAsm.h"
#include "plug/gpu/PlugFileGPU.h"
#include "system/SystemClasses.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

// A program of about `size` bytes in lines of 40 to 100 characters, CR-LF ends.
std::string MakeProgram(size_t size) {
    std::string text;
    text.reserve(size + 128);
    u32 state = 12345;
    while (text.size() < size) {
        state = state * 214013 + 2531011;
        const size_t length = 40 + (state >> 16) % 61;
        text.append("\tfloat4 value = mul(v.Position, ZunVisualPrCamera); ", 0, length / 2);
        text.append(length - length / 2, 'x');
        text.append("\r\n");
    }
    return text;
}

// `count` messages naming lines spread over the program's `lines` lines.
std::string MakeErrors(size_t count, size_t lines) {
    std::string errors;
    for (size_t i = 0; i < count; ++i) {
        const size_t line = 1 + (i * 7919) % lines;
        errors += "(" + std::to_string(line) + ",5): error X3004: undeclared identifier 'x'\n";
    }
    return errors;
}

size_t CountLines(const std::string& text) {
    size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// The peer: every line of the program found with memchr.
size_t SplitLines(const std::string& text) {
    size_t lines = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (const char* next = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) {
        ++lines;
        benchmark::DoNotOptimize(next);
        p = next + 1;
    }
    return lines + 1;
}

void Report(benchmark::State& state) {
    const std::string program = MakeProgram(1 << 20);
    const std::string errors = MakeErrors(10000, CountLines(program));
    std::string report;
    bench::Interleave(
        state,
        [&] {
            report.clear();
            CPlugFileGPU::ReportShaderErrors(errors, program, report);
            benchmark::DoNotOptimize(report.data());
        },
        [&] { benchmark::DoNotOptimize(SplitLines(program)); });
    state.SetBytesProcessed(i64(state.iterations()) * i64(program.size() + errors.size()));
}

void Scaling(benchmark::State& state) {
    const std::string program = MakeProgram(size_t(state.range(0)));
    const std::string errors = MakeErrors(size_t(state.range(0)) / 100, CountLines(program));
    std::string report;
    for (auto _ : state) {
        report.clear();
        CPlugFileGPU::ReportShaderErrors(errors, program, report);
        benchmark::DoNotOptimize(report.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(i64(state.iterations()) * state.range(0));
}

// The registry, for the programs' class records and names; the log stays quiet.
struct CRegistry {
    CRegistry() {
        g_ClassicLog.m_SuspendCount = 1;
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_MwCoreClassList);
        CMwClassRegistry::AddClassList(g_SystemClassList);
        CMwClassRegistry::AddClassList(g_PlugClassList);
        CMwClassRegistry::Init();
    }
};

// The number of LoadFx constants the generated texts bind (with the engine constants, 200 names).
constexpr u32 kAsmLoadFxCount = 197;

// An assembler text of about `size` bytes: its declarations and 200 bindings, then blocks of
// condition lines, skipped and recorded directives, comments and instructions that name the
// inputs and bound constants symbolically.
std::string MakeAsm(size_t size, bool vertex) {
    std::string text = vertex ? "vs.1.1\n// Decl(Position, v0)\n// Decl(Normal, v1)\n"
                              : "ps.1.4\n// Decl(t0, Diffuse)\n";
    text += vertex ? "// Load(VisualPrCamera, c0, c3)\n// Load(VisualToWorld, c4, c6)\n"
                     "// Load(LightDirRgb, c7, c7)\n"
                   : "// Load(c0, LightAmbient)\n// Load(c1, LightDirRgb)\n// Load(c2, Time)\n";
    const u32 first = vertex ? 8 : 3;
    for (u32 i = 0; i < kAsmLoadFxCount; ++i)
        text += "// LoadFx(Const" + std::to_string(i) + ", c" + std::to_string(first + i) +
                (vertex ? ".xyzw, 1, 2, 3, 4)\n" : ".rgba, 1, 0.5, 0.25, 1)\n");
    u32 state = 12345;
    while (text.size() < size) {
        state = state * 214013 + 2531011;
        const std::string a = std::to_string((state >> 16) % kAsmLoadFxCount);
        const std::string b = std::to_string((state >> 8) % kAsmLoadFxCount);
        text += std::string("#ifdef DZunPDefinedPC2_RenderPath_Opacity\n") +
                (vertex ? "// Decl(Normal, v1)\n" : "// LoadFx(Skipped, c0, 1)\n") + "#else\n" +
                (vertex ? "// Decl(Normal, v1)\n" : "// Decl(t1, Lightmap)\n") +
                "#endif\n"
                "; a comment line that an assembler ignores\n"
                "m4x4 oPos, vPosition, cVisualPrCamera\n"
                "m3x3 r0.xyz, vNormal, c[VisualToWorld1]\n"
                "mad r1, cConst" +
                a + ", vPosition, c[Const" + b +
                "]\n"
                "dp3 r2, r0, cLightDirRgb\n"
                "mul oD0, r1, cConst" +
                b + "\n";
    }
    return text;
}

// The peer: every line found with memchr and its first word looked up in a set.
size_t LookUpLines(const std::string& text, const std::unordered_set<std::string_view>& words) {
    size_t found = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* next = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!next)
            next = end;
        const char* word = p;
        while (word < next && (*word == ' ' || *word == '\t'))
            ++word;
        const char* wordEnd = word;
        while (wordEnd < next && *wordEnd != ' ' && *wordEnd != '\t')
            ++wordEnd;
        found += words.count(std::string_view(word, size_t(wordEnd - word)));
        p = next + 1;
    }
    return found;
}

const std::unordered_set<std::string_view> kAsmWords = {"//",  "#ifdef", "#else",  "#endif",
                                                        ";",   "m4x4",   "m3x3",   "mad",
                                                        "dp3", "mul",    "ps.1.4", "vs.1.1"};

template <class T>
CMwNodRef AsmProgram(const std::string& text) {
    static const CRegistry registry;
    CMwNodRef ref(new T);
    auto& program = static_cast<T&>(*ref.Get());
    program.m_Text.Assign(CClassicStringRef(text.data(), u32(text.size())));
    program.CollectDefines();
    return ref;
}

template <class T>
void AsmBuild(benchmark::State& state) {
    const std::string text = MakeAsm(1 << 20, T::s_ClassId == CPlugFileVsh::s_ClassId);
    const CMwNodRef ref = AsmProgram<T>(text);
    auto& program = static_cast<T&>(*ref.Get());
    if (program.Compile(1, 0) != 1)
        state.SkipWithError("the generated program does not build");
    bench::Interleave(
        state, [&] { benchmark::DoNotOptimize(program.Compile(1, 0)); },
        [&] { benchmark::DoNotOptimize(LookUpLines(text, kAsmWords)); });
    state.SetBytesProcessed(i64(state.iterations()) * i64(text.size()));
}

template <class T>
void AsmScaling(benchmark::State& state) {
    const std::string text =
        MakeAsm(size_t(state.range(0)), T::s_ClassId == CPlugFileVsh::s_ClassId);
    const CMwNodRef ref = AsmProgram<T>(text);
    auto& program = static_cast<T&>(*ref.Get());
    for (auto _ : state)
        benchmark::DoNotOptimize(program.Compile(1, 0));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(i64(state.iterations()) * state.range(0));
}

BENCHMARK(Report);
BENCHMARK(Scaling)->RangeMultiplier(2)->Range(64 << 10, 8 << 20)->Complexity(benchmark::oN);
BENCHMARK_TEMPLATE(AsmBuild, CPlugFilePsh)->Name("AsmPixel");
BENCHMARK_TEMPLATE(AsmBuild, CPlugFileVsh)->Name("AsmVertex");
BENCHMARK_TEMPLATE(AsmScaling, CPlugFilePsh)
    ->Name("AsmScalingPixel")
    ->RangeMultiplier(2)
    ->Range(64 << 10, 8 << 20)
    ->Complexity(benchmark::oN);
BENCHMARK_TEMPLATE(AsmScaling, CPlugFileVsh)
    ->Name("AsmScalingVertex")
    ->RangeMultiplier(2)
    ->Range(64 << 10, 8 << 20)
    ->Complexity(benchmark::oN);

} // namespace
