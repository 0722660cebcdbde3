// The car geometry import without the dialog, step by step, against assimp converting the same
// file to its own binary format as one process:
// - Import/<file>: ReadImportGeometry (the file opened and read by the OBJ or 3DS reader, no
//   materials), ExportImportGeometry (the export with the import's options, SetRooted on) and
//   SaveImportGeometry (the binary archive written through a temporary file beside the result,
//   the previous result removed untimed before each round so that it is written every time), each
//   timed by the wall clock: counters read_ms, export_ms, save_ms (means per round) and
//   save_share, the save's share of the whole (goal: at most 0.15).
// - AssimpExport/<file>: `assimp export in out.assbin` (assimp-utils) as one child process, timed
//   by the wall clock.
// The inputs are OBJ and 3DS files that `assimp export` makes at start, into a temporary folder,
// from two larger models of Debian's assimp-testmodels: Collada/human.zae (28 796 triangles) and
// BLEND/yxa_1.blend (115 712).
#include "BenchFileFolder.h"
#include "BenchPlugEngine.h"
#include "launcher/import/GeometryImport.h"
#include "platform/HostPath.h"
#include "plug/model/PlugModel.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kModels = "/usr/share/assimp/models/";

struct SInput {
    const char* Name;
    const char* Model;
};
const SInput kInputs[] = {
    {"human", "Collada/human.zae"},
    {"yxa_1", "BLEND/yxa_1.blend"},
};

// The temporary folder of the made files and the results, removed at exit.
const std::filesystem::path& Folder() {
    static const CBenchTempFolder folder("geometry-import-bench");
    static const std::filesystem::path path(folder.m_Host);
    return path;
}

// Runs a program with its arguments as a child process; whether it ended with status 0.
bool Spawn(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = 0;
    const bool ran = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                     waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ran;
}

// The input in the format ("obj" or "3ds"), made by `assimp export` on first use; empty with the
// reason in *error when it cannot be made.
std::string MadeFile(const SInput& input, const std::string& format, std::string* error) {
    const std::string model = std::string(kModels) + input.Model;
    if (!std::filesystem::exists(model)) {
        *error = model + " is missing: install assimp-testmodels (bench/install-inputs.sh)";
        return {};
    }
    const std::string made = (Folder() / (std::string(input.Name) + "." + format)).string();
    if (!std::filesystem::exists(made) && !Spawn({"assimp", "export", model, made})) {
        *error = "assimp export could not make " + made + " (assimp-utils)";
        return {};
    }
    return made;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void Import(benchmark::State& state, const SInput& input, const std::string& format) {
    RegisterPlugBenchEngine("geometry-import-bench-engine");
    std::string error;
    const std::string path = MadeFile(input, format, &error);
    if (path.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const CClassicWideString source(platform::FromHostPath(path).c_str());
    const CClassicWideString result = GeometryImportResultPath(source);
    std::string resultHost;
    platform::ResolveHostPath(std::u16string_view(result.GetText(), result.GetLength()),
                              resultHost);
    double read = 0;
    double exported = 0;
    double saved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        std::filesystem::remove(resultHost, ignored);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        const CMwNodRef model = ReadImportGeometry(source);
        read += Since(start);
        if (!model.Get()) {
            state.SkipWithError("the file was not read");
            return;
        }
        start = std::chrono::steady_clock::now();
        const CMwNodRef solid = ExportImportGeometry(*static_cast<CPlugModel*>(model.Get()));
        exported += Since(start);
        if (!solid.Get()) {
            state.SkipWithError("the model gave no solid");
            return;
        }
        start = std::chrono::steady_clock::now();
        if (!SaveImportGeometry(*solid.Get(), result)) {
            state.SkipWithError("the solid was not saved");
            return;
        }
        saved += Since(start);
    }
    const double rounds = double(state.iterations());
    state.counters["read_ms"] = read / rounds;
    state.counters["export_ms"] = exported / rounds;
    state.counters["save_ms"] = saved / rounds;
    state.counters["save_share"] = saved / (read + exported + saved);
}

void AssimpExport(benchmark::State& state, const SInput& input, const std::string& format) {
    std::string error;
    const std::string path = MadeFile(input, format, &error);
    if (path.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string out =
        (Folder() / (std::string(input.Name) + "-" + format + ".assbin")).string();
    for (auto _ : state) {
        if (!Spawn({"assimp", "export", path, out})) {
            state.SkipWithError("assimp export failed");
            return;
        }
    }
}

const bool s_Registered = [] {
    for (const char* format : {"obj", "3ds"})
        for (const SInput& input : kInputs) {
            const std::string name = std::string(input.Name) + "_" + format;
            benchmark::RegisterBenchmark(("Import/" + name).c_str(), Import, input,
                                         std::string(format))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("AssimpExport/" + name).c_str(), AssimpExport, input,
                                         std::string(format))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    return true;
}();

} // namespace
