// The music conversion of the custom-data import against copies of the same song, at 0.64, 6.4
// and 64 MB:
// - Convert/bytes:n against CrashSafeCopy (BenchPair, alternating rounds timed by the wall
//   clock, counters project_ns, peer_ns and ratio): ConvertMusicFile (the source read and
//   enciphered, the target written through a temporary file that is flushed to disk and renamed
//   over the previous result, the folder flushed) against the same steps without the cipher, in
//   the process: read() into a piece of kPeerPiece bytes and write() to a new file beside the
//   target, fsync, rename over the target, fsync of the folder;
// - CopyAndSync: `sh -c 'cp in out && sync out'` of the 64 MB song as one process, so that the
//   copy is on disk too; CopyAndSyncEmpty: the same command over an empty file, the start of the
//   peer's processes, which the conversion inside the benchmark does not pay: that copy is
//   CopyAndSync less CopyAndSyncEmpty. Each a benchmark of its own, timed by the wall clock: run
//   them with --benchmark_repetitions and compare the medians.
#include "BenchFileFolder.h"
#include "BenchPair.h"
#include "launcher/import/MusicImport.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr u32 kFileSize = 64u << 20;
// The crash-safe copy's piece: as large as the conversion's.
constexpr u32 kPeerPiece = 256u << 10;

// The 64 MB song "song.ogg", made once: it begins with the OGG capture pattern the conversion
// checks.
CBenchFileFolder& Folder() {
    static CBenchFileFolder s_Folder("music-bench", "song.ogg", kFileSize, "OggS");
    return s_Folder;
}

void SetBytes(benchmark::State& state, u64 size) {
    state.SetBytesProcessed(i64(state.iterations() * size));
}

// The song's first `size` bytes as "song-<size>.ogg"; its name.
std::string SongOf(CBenchFileFolder& folder, u32 size) {
    const std::string name = "song-" + std::to_string(size) + ".ogg";
    const int fd = open(folder.Host(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, folder.m_Data.data(), size) != ssize_t(size))
        std::abort();
    close(fd);
    return name;
}

// The crash-safe copy: a new file beside the target, written, flushed, renamed over the target,
// the folder flushed. False when a step failed.
bool CrashSafeCopy(const std::string& source, const std::string& temporary,
                   const std::string& target, const std::string& folder, std::vector<u8>& piece) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    ssize_t got;
    while (ok && (got = read(in, piece.data(), piece.size())) > 0)
        ok = write(out, piece.data(), size_t(got)) == got;
    ok = ok && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    close(in);
    ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && fsync(dir) == 0;
    close(dir);
    return ok;
}

void Convert(benchmark::State& state) {
    CBenchFileFolder& folder = Folder();
    const u32 size = u32(state.range(0));
    const std::string song = SongOf(folder, size);
    const CClassicWideString source = folder.Engine(song);
    const CClassicWideString target = folder.Engine("song.mux");
    std::vector<u8> piece(kPeerPiece);
    bool failed = false;
    bench::InterleaveWallTime(
        state, [&] { failed |= !ConvertMusicFile(source, target); },
        [&] {
            failed |= !CrashSafeCopy(folder.Host(song), folder.Host("copy.tmp"),
                                     folder.Host("copy.ogg"), folder.m_Host, piece);
        });
    if (failed)
        state.SkipWithError("a conversion or a copy failed");
    SetBytes(state, size);
}

// `cp source target && sync target` as one process, `empty`: over an empty file.
void RunCopyAndSync(benchmark::State& state, bool empty) {
    CBenchFileFolder& folder = Folder();
    const std::string source = folder.Host(empty ? "empty.ogg" : "song.ogg");
    const std::string target = folder.Host(empty ? "empty-copy.ogg" : "cp-copy.ogg");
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
        SetBytes(state, kFileSize);
}

void CopyAndSync(benchmark::State& state) {
    RunCopyAndSync(state, false);
}

void CopyAndSyncEmpty(benchmark::State& state) {
    RunCopyAndSync(state, true);
}

BENCHMARK(Convert)
    ->ArgName("bytes")
    ->Arg(kFileSize / 100)
    ->Arg(kFileSize / 10)
    ->Arg(kFileSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(CopyAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyAndSyncEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
