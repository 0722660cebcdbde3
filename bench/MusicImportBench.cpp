// The music conversion of the custom-data import against a plain copy of the same 64 MB file:
// - Convert: ConvertMusicFile (1024-byte reads, the cipher's 256-byte pieces, the target written
//   through a temporary file that is flushed to disk and renamed over the previous result);
// - CopyAndSync: `sh -c 'cp in out && sync out'` as one process, so that the copy is on disk too;
// - CopyAndSyncEmpty: the same command over an empty file, the start of the peer's processes,
//   which the conversion inside the benchmark does not pay: the peer's copy is CopyAndSync less
//   CopyAndSyncEmpty.
// Each side is a benchmark of its own, timed by the wall clock: run them with
// --benchmark_repetitions and compare the medians.
#include "BenchFileFolder.h"
#include "launcher/import/MusicImport.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr u32 kFileSize = 64u << 20;

// The 64 MB song "song.ogg", made once: it begins with the OGG capture pattern the conversion
// checks.
CBenchFileFolder& Folder() {
    static CBenchFileFolder s_Folder("music-bench", "song.ogg", kFileSize, "OggS");
    return s_Folder;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(i64(state.iterations()) * kFileSize);
}

void Convert(benchmark::State& state) {
    CBenchFileFolder& folder = Folder();
    const CClassicWideString source = folder.Engine("song.ogg");
    const CClassicWideString target = folder.Engine("song.mux");
    for (auto _ : state) {
        if (!ConvertMusicFile(source, target))
            state.SkipWithError("conversion failed");
    }
    SetBytes(state);
}

// `cp source target && sync target` as one process, `empty`: over an empty file.
void RunCopyAndSync(benchmark::State& state, bool empty) {
    CBenchFileFolder& folder = Folder();
    const std::string source = folder.Host(empty ? "empty.ogg" : "song.ogg");
    const std::string target = folder.Host(empty ? "empty-copy.ogg" : "copy.ogg");
    if (empty)
        std::ofstream(source, std::ios::binary);
    const std::string command = "cp '" + source + "' '" + target + "' && sync '" + target + "'";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>(command.c_str()), nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, "sh", nullptr, nullptr, argv, environ) != 0 ||
            waitpid(child, &status, 0) != child || status != 0)
            state.SkipWithError("cp failed");
    }
    if (!empty)
        SetBytes(state);
}

void CopyAndSync(benchmark::State& state) {
    RunCopyAndSync(state, false);
}

void CopyAndSyncEmpty(benchmark::State& state) {
    RunCopyAndSync(state, true);
}

BENCHMARK(Convert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyAndSyncEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
