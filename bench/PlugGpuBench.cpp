// The failure report of HLSL compilation: CPlugFileGPU::ReportShaderErrors over a 1 MiB program
// with 10 000 compiler messages naming lines all over it, against one pass that splits the same
// program into lines with memchr (the least any report must do: find the lines). Scaling/* fits
// the report's complexity from 64 KiB to 8 MiB of program, with one message per 100 bytes.
#include "BenchPair.h"
#include "plug/gpu/PlugFileGPU.h"

#include <cstring>
#include <string>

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

BENCHMARK(Report);
BENCHMARK(Scaling)->RangeMultiplier(2)->Range(64 << 10, 8 << 20)->Complexity(benchmark::oN);

} // namespace
