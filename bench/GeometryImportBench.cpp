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
// - Crowded/<file>: the whole import (ImportGeometryFile: read, export, save) of files made in
//   code whose triangles crowd one vertex, against `assimp export` of the same file as above:
//   one triangle given 200 000 times (repeated.obj), 200 000 faces on one vertex thrice
//   (points.obj, which gives no car), a 3DS disc of 65 534 triangles round one vertex (disc.3ds),
//   64 hubs of 4 096 triangles each over one shared rim (hubs.obj, 262 144 triangles) and one OBJ
//   face of 200 000 corners (face.obj). Goal: each under 2 s. Counter: imported.
// - ModelChainLoad: the load of a solid archive of a few kilobytes whose root generates M0, each
//   model Mi naming M(i+1) four times, eleven models (expanded whole: 1 398 101 nodes), from
//   memory; counter nodes, the nodes of the loaded tree. Its peak memory is read with
//   `/usr/bin/time -v` on a run of this benchmark alone.
#include "BenchFileFolder.h"
#include "BenchPlugEngine.h"
#include "launcher/import/GeometryImport.h"
#include "platform/HostPath.h"
#include "plug/model/PlugModel.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "system/archive/SystemArchive.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

// ---- Crowded triangles ----

void Put16(std::string& out, u32 v) {
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}
void Put32(std::string& out, u32 v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
std::string Chunk(u32 id, const std::string& content) {
    std::string out;
    Put16(out, id);
    Put32(out, u32(content.size()) + 6);
    return out + content;
}

// A 3DS file of one object: a disc of 65 534 triangles round its first point.
std::string Disc3ds() {
    constexpr u32 kRim = 65534;
    std::string points, faces;
    Put16(points, kRim + 1);
    for (u32 i = 0; i <= kRim; ++i) {
        const double angle = 6.283185307179586 * double(i) / kRim;
        const f32 xyz[3] = {i ? f32(std::cos(angle)) : 0.0f, i ? f32(std::sin(angle)) : 0.0f, 0};
        for (const f32 v : xyz) {
            u32 bits;
            std::memcpy(&bits, &v, 4);
            Put32(points, bits);
        }
    }
    Put16(faces, kRim);
    for (u32 i = 1; i <= kRim; ++i) {
        Put16(faces, 0);
        Put16(faces, i);
        Put16(faces, i < kRim ? i + 1 : 1);
        Put16(faces, 0);
    }
    const std::string mesh = Chunk(0x4100, Chunk(0x4110, points) + Chunk(0x4120, faces));
    return Chunk(0x4D4D, Chunk(0x3D3D, Chunk(0x4000, std::string("Disc") + '\0' + mesh)));
}

struct SCrowded {
    const char* Name;
    std::string (*Make)();
};
const SCrowded kCrowded[] = {
    {"repeated.obj",
     [] {
         std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
         for (u32 i = 0; i < 200000; ++i)
             text += "f 1 2 3\n";
         return text;
     }},
    {"points.obj",
     [] {
         std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
         for (u32 i = 0; i < 200000; ++i)
             text += "f 1 1 1\n";
         return text;
     }},
    {"disc.3ds", Disc3ds},
    {"hubs.obj",
     [] {
         // 64 hubs of 4 096 triangles each over one shared rim of 4 097 points: no vertex past
         // 4 096 triangles, yet the library's order would take seconds.
         constexpr u32 kRim = 4097, kHubs = 64;
         std::string text;
         for (u32 i = 0; i < kRim; ++i) {
             const double angle = 6.283185307179586 * double(i) / kRim;
             text += "v " + std::to_string(std::cos(angle)) + " " +
                     std::to_string(std::sin(angle)) + " 0\n";
         }
         for (u32 h = 0; h < kHubs; ++h)
             text += "v 0 0 " + std::to_string(0.25 + h) + "\n";
         for (u32 h = 0; h < kHubs; ++h)
             for (u32 i = 1; i < kRim; ++i)
                 text += "f " + std::to_string(kRim + 1 + h) + " " + std::to_string(i) + " " +
                         std::to_string(i + 1) + "\n";
         return text;
     }},
    {"face.obj",
     [] {
         std::string text, face = "f";
         for (u32 i = 0; i < 200000; ++i) {
             const double angle = 6.283185307179586 * double(i) / 200000;
             text += "v " + std::to_string(std::cos(angle)) + " " +
                     std::to_string(std::sin(angle)) + " 0\n";
             face += " " + std::to_string(i + 1);
         }
         return text + face + "\n";
     }},
};

// The file made in the temporary folder on first use.
std::string CrowdedFile(const SCrowded& input) {
    const std::string path = (Folder() / input.Name).string();
    if (!std::filesystem::exists(path))
        std::ofstream(path, std::ios::binary) << input.Make();
    return path;
}

void Crowded(benchmark::State& state, const SCrowded& input) {
    RegisterPlugBenchEngine("geometry-import-bench-engine");
    const CClassicWideString source(platform::FromHostPath(CrowdedFile(input)).c_str());
    const CClassicWideString result = GeometryImportResultPath(source);
    bool imported = false;
    for (auto _ : state)
        imported = ImportGeometryFile(source, result);
    state.counters["imported"] = imported ? 1 : 0;
}

void CrowdedAssimp(benchmark::State& state, const SCrowded& input) {
    const std::string path = CrowdedFile(input);
    const std::string out = (Folder() / (std::string(input.Name) + ".assbin")).string();
    for (auto _ : state)
        Spawn({"assimp", "export", path, out});
}

// ---- The load of models naming one another many times over ----

// The archive, in memory: a solid whose root has M0 as its generator, not generated.
CClassicBufferMemory& ModelChainImage() {
    static CClassicBufferMemory image;
    static const bool made = [] {
        constexpr u32 kModels = 11;
        constexpr u32 kNames = 4;
        std::vector<CMwNodRef> models;
        for (u32 i = 0; i < kModels; ++i) {
            CMwNodRef model(new CPlugModel);
            auto* node = new CPlugModelTree;
            node->SetIdName(("M" + std::to_string(i)).c_str());
            static_cast<CPlugModel*>(model.Get())->SetModelTree(node);
            models.push_back(model);
        }
        for (u32 i = 0; i + 1 < kModels; ++i) {
            CPlugModelTree* node = static_cast<CPlugModel*>(models[i].Get())->GetModelTree();
            node->SetChildGenCount(kNames);
            for (u32 j = 0; j < kNames; ++j) {
                Iso4 location;
                location.t = Vec3{f32(j), 0.0f, 0.0f};
                node->SetChildGen(j, models[i + 1].Get());
                node->SetChildGenLoc(j, location);
            }
        }
        const CMwNodRef solid(new CPlugSolid);
        auto* root = new CPlugTree;
        static_cast<CPlugSolid*>(solid.Get())->SetTree(root);
        root->SetGenerator(static_cast<CPlugModel*>(models[0].Get()), false);
        return SaveNodToMemoryBuffer(&image, solid.Get(), 0) == 1;
    }();
    (void)made;
    return image;
}

void ModelChainLoad(benchmark::State& state) {
    RegisterPlugBenchEngine("geometry-import-bench-engine");
    CClassicBufferMemory& image = ModelChainImage();
    u32 nodes = 0;
    for (auto _ : state) {
        image.Rewind();
        CMwNod* loaded = nullptr;
        if (LoadNodFromMemoryBuffer(&image, &loaded) != 1 || !loaded) {
            state.SkipWithError("the archive did not load");
            return;
        }
        const CMwNodRef held(loaded);
        CPlugTree* tree = static_cast<CPlugSolid*>(loaded)->GetTree();
        nodes = tree ? tree->CountNodes(false, false) : 0;
    }
    state.counters["nodes"] = nodes;
    state.counters["archive_bytes"] = image.GetSize();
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
    for (const SCrowded& input : kCrowded) {
        benchmark::RegisterBenchmark((std::string("Crowded/") + input.Name).c_str(), Crowded, input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("CrowdedAssimpExport/") + input.Name).c_str(),
                                     CrowdedAssimp, input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("ModelChainLoad", ModelChainLoad)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

} // namespace
