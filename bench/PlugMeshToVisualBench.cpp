// The visuals of editable meshes built from real models (read through assimp, triangulated and
// identical vertices joined, cut into parts of at most 20 000 triangles), against meshoptimizer's
// vertex-cache optimiser on the same triangles: MeshToVisual with the cache order off (corner
// grouping, clipping and filling) and the platform's vertex-cache layer (the optimiser, then the
// recovery of the face order and the vertex order by first use). Beside them, both project sides
// alone over shuffled grids of growing size for the complexity fits.
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "platform/mesh/VertexCache.h"
#include "plug/model/MeshToVisual.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "tests/plug/support/ModelMeshes.h"
#include "tests/plug/support/ModelTriangles.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <malloc.h>
#include <meshoptimizer.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Freed memory stays in the process for both sides, so that neither times the page faults of
// its temporaries (as in the clean-up benchmark).
const bool s_KeepFreedMemory = [] {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}();

// One mesh and the triangles of its visual in polygon order, over its visual vertices.
struct Part {
    CMwNodRef mesh;
    std::vector<u32> indices;
    u32 vertices = 0;
};

// The part of a mesh, false when the mesh gives no indexed visual.
bool MakePart(const CMwNodRef& held, Part& part) {
    const CMwNodRef visual(MeshToVisual(static_cast<CPlugModelMesh&>(*held.Get()), nullptr, false));
    if (!visual || !visual->IsKindOf(CPlugVisualIndexedTriangles::s_ClassId))
        return false;
    auto& triangles = static_cast<CPlugVisualIndexedTriangles&>(*visual.Get());
    u32 count = 0;
    const u16* indices = nullptr;
    triangles.GetIndexArray(&count, &indices);
    part.mesh = held;
    part.indices.assign(indices, indices + count);
    part.vertices = triangles.GetOwnVertexCount();
    return true;
}

// The meshes of a model cut into parts of at most this many triangles, as a model's export cuts
// a mesh too large for one visual's 16-bit indices.
constexpr unsigned kPartTriangles = 20000;

// Every mesh part of a model that gives a visual.
std::vector<Part> LoadModel(const std::string& file) {
    std::vector<CMwNodRef> meshes;
    std::vector<Part> parts;
    if (!modelmesh::LoadMeshes(std::string(modeltri::kModelFolder) + file, meshes, nullptr,
                               kPartTriangles))
        return parts;
    for (const CMwNodRef& held : meshes) {
        Part part;
        if (MakePart(held, part))
            parts.push_back(std::move(part));
    }
    return parts;
}

// The peer: meshoptimizer's vertex-cache order of every part's triangles.
struct Peer {
    const std::vector<Part>& parts;
    std::vector<u32> out;

    void operator()() {
        for (const Part& part : parts) {
            out.resize(part.indices.size());
            meshopt_optimizeVertexCache(out.data(), part.indices.data(), part.indices.size(),
                                        part.vertices);
            benchmark::DoNotOptimize(out.data());
        }
    }
};

// The platform layer over every part.
struct Layer {
    const std::vector<Part>& parts;
    std::vector<u32> ordered, vertices;

    void operator()() {
        for (const Part& part : parts) {
            platform::OptimizeVertexCache(part.indices, part.vertices, ordered, vertices);
            benchmark::DoNotOptimize(vertices.data());
        }
    }
};

void Counters(benchmark::State& state, const std::vector<Part>& parts) {
    size_t triangles = 0, vertices = 0;
    for (const Part& part : parts) {
        triangles += part.indices.size() / 3;
        vertices += part.vertices;
    }
    state.counters["meshes"] = double(parts.size());
    state.counters["triangles"] = double(triangles);
    state.counters["visual_vertices"] = double(vertices);
}

void Visual(benchmark::State& state, const char* file) {
    RegisterPlugBenchEngine("meshtovisualbench");
    const std::vector<Part> parts = LoadModel(file);
    if (parts.empty()) {
        state.SkipWithError("the model cannot be read");
        return;
    }
    Peer peer{parts, {}};
    bench::Interleave(
        state,
        [&] {
            for (const Part& part : parts) {
                const CMwNodRef visual(
                    MeshToVisual(static_cast<CPlugModelMesh&>(*part.mesh.Get()), nullptr, false));
                benchmark::DoNotOptimize(visual.Get());
            }
        },
        [&] { peer(); });
    Counters(state, parts);
}

void VertexCache(benchmark::State& state, const char* file) {
    RegisterPlugBenchEngine("meshtovisualbench");
    const std::vector<Part> parts = LoadModel(file);
    if (parts.empty()) {
        state.SkipWithError("the model cannot be read");
        return;
    }
    Layer layer{parts, {}, {}};
    Peer peer{parts, {}};
    bench::Interleave(
        state, [&] { layer(); }, [&] { peer(); });
    Counters(state, parts);
}

// Not timed: the digest (64-bit FNV-1a) of every part's visual saved in binary, with the cache
// order off and on, as the row's label. A change that must keep the visuals byte for byte keeps
// the labels of `--benchmark_filter=Digest` equal.
void Digest(benchmark::State& state, const char* file) {
    RegisterPlugBenchEngine("meshtovisualbench");
    const std::vector<Part> parts = LoadModel(file);
    if (parts.empty()) {
        state.SkipWithError("the model cannot be read");
        return;
    }
    u64 hash = 0xCBF29CE484222325ull;
    for (auto _ : state)
        for (const bool optimize : {false, true})
            for (const Part& part : parts) {
                const CMwNodRef visual(MeshToVisual(static_cast<CPlugModelMesh&>(*part.mesh.Get()),
                                                    nullptr, optimize));
                CClassicBufferMemory image;
                CSystemArchive saver;
                if (saver.SaveToMemory(&image, visual.Get(), kSystemArchiveSaveRelease) != 1) {
                    state.SkipWithError("a visual does not save");
                    return;
                }
                GetSystemEngine()->ReleaseMemoryFid(&image);
                const auto* bytes = static_cast<const u8*>(image.GetData());
                for (u32 i = 0; i < image.GetSize(); ++i)
                    hash = (hash ^ bytes[i]) * 0x100000001B3ull;
            }
    char label[32];
    std::snprintf(label, sizeof label, "%016" PRIx64, hash);
    state.SetLabel(label);
}

// A mesh over an (n + 1) x (n + 1) grid of points, two triangles a cell, in a shuffled order.
CMwNodRef Grid(u32 n) {
    const CMwNodRef held(new CPlugModelMesh);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    const u32 side = n + 1;
    mesh.SetVertexCount(side * side);
    for (u32 v = 0; v < side * side; ++v)
        mesh.SetVertex(v, {f32(v % side), f32(v / side), 0});
    std::vector<std::array<u32, 3>> triangles;
    for (u32 y = 0; y < n; ++y)
        for (u32 x = 0; x < n; ++x) {
            const u32 a = y * side + x;
            triangles.push_back({a, a + 1, a + side + 1});
            triangles.push_back({a, a + side + 1, a + side});
        }
    std::mt19937 random(5);
    std::shuffle(triangles.begin(), triangles.end(), random);
    for (const auto& t : triangles) {
        const u32 polygon = mesh.AddPolygon(3);
        for (u32 c = 0; c < 3; ++c)
            mesh.SetPolygonVertex(polygon, c, t[c]);
    }
    return held;
}

void ScalingVisual(benchmark::State& state) {
    RegisterPlugBenchEngine("meshtovisualbench");
    const CMwNodRef held = Grid(u32(state.range(0)));
    const auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    for (auto _ : state) {
        const CMwNodRef visual(MeshToVisual(mesh, nullptr, false));
        benchmark::DoNotOptimize(visual.Get());
    }
    state.SetComplexityN(i64(mesh.GetPolyCount()));
}

void ScalingVertexCache(benchmark::State& state) {
    RegisterPlugBenchEngine("meshtovisualbench");
    Part part;
    if (!MakePart(Grid(u32(state.range(0))), part)) {
        state.SkipWithError("the grid gives no visual");
        return;
    }
    std::vector<u32> ordered, vertices;
    for (auto _ : state) {
        platform::OptimizeVertexCache(part.indices, part.vertices, ordered, vertices);
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetComplexityN(i64(part.indices.size() / 3));
}

const char* const kModels[] = {"OBJ/WusonOBJ.obj", "Collada/human.zae", "BLEND/yxa_1.blend"};

const bool s_Registered = [] {
    for (const char* model : kModels) {
        benchmark::RegisterBenchmark((std::string("MeshToVisual/") + model).c_str(), Visual, model)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("VertexCache/") + model).c_str(), VertexCache,
                                     model)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Digest/") + model).c_str(), Digest, model)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

// Grids of 2 x 32^2 to 2 x 255^2 triangles (at most 65 536 visual vertices).
BENCHMARK(ScalingVisual)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Arg(181)
    ->Arg(255)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(ScalingVertexCache)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Arg(181)
    ->Arg(255)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
