// Editable meshes of 2^10 to 2^20 triangles with normals and one texture layer: building one
// through SetVertexCount, AddPolygon and the corner setters against std::vector appends of the
// same values; saving and loading it through a binary memory archive against one memcpy of the
// same arrays into a buffer and back (the floor). Pairs alternate rounds; the complexity fits run
// on the project side alone.
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwEngine.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/model/PlugModelMesh.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <vector>

namespace {

// Freed memory stays in the process for both sides (no trimming of the heap, no mapping of its
// own for any block, up to the 92 MB images of 2^20 triangles), as in string_bench. A load makes
// a new mesh in the arrays the previous round freed; with the C library's default their pages
// went back to the kernel after each round only to be faulted in again (a fault costs
// microseconds on this virtual machine), so that the time depended on which sizes had run before
// (the library raises its thresholds after freeing large blocks) and measured the kernel.
const bool s_KeepFreedMemory = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    return true;
}();

// Memory archives need the System engine: the classes and an engine over a temporary folder are
// set up once.
void RegisterClasses() {
    RegisterPlugBenchEngine("meshbench");
}

// The values of a strip of n triangles over n + 2 vertices.
Vec3 Position(u32 v) {
    return {f32(v & 1023), f32(v >> 10), f32(v & 1)};
}
u32 Corner(u32 t, u32 c) {
    return t + c;
}
Vec3 Normal(u32 t) {
    return {0.0f, 1.0f, f32(t & 1)};
}
Vec2 Uv(u32 t, u32 c) {
    return {f32(c), f32(t & 255)};
}

void Build(CPlugModelMesh& mesh, u32 n) {
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyVertexUvLayerCount(1);
    mesh.SetVertexCount(n + 2);
    for (u32 v = 0; v < n + 2; ++v)
        mesh.SetVertex(v, Position(v));
    for (u32 t = 0; t < n; ++t) {
        const u32 p = mesh.AddPolygon(3);
        for (u32 c = 0; c < 3; ++c) {
            mesh.SetPolygonVertex(p, c, Corner(t, c));
            mesh.SetPolygonNormal(p, c, Normal(t));
            mesh.SetPolygonUv(p, c, 0, Uv(t, c));
        }
    }
}

// The peer: the same arrays as plain vectors.
struct PlainMesh {
    void Build(u32 n) {
        *this = PlainMesh();
        for (u32 v = 0; v < n + 2; ++v)
            vertices.push_back(Position(v));
        for (u32 t = 0; t < n; ++t) {
            for (u32 c = 0; c < 3; ++c) {
                corners.push_back(Corner(t, c));
                normals.push_back(Normal(t));
                uvs.push_back(Uv(t, c));
            }
            polygons.push_back({0, t});
        }
    }
    std::vector<Vec3> vertices;
    std::vector<u32> corners;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    std::vector<PlugMeshPolygon> polygons;
};

void BuildMesh(benchmark::State& state) {
    RegisterClasses();
    const u32 n = u32(state.range(0));
    PlainMesh plain;
    bench::Interleave(
        state,
        [&] {
            const CMwNodRef mesh(new CPlugModelMesh);
            Build(static_cast<CPlugModelMesh&>(*mesh.Get()), n);
            benchmark::DoNotOptimize(mesh.Get());
        },
        [&] {
            plain.Build(n);
            benchmark::DoNotOptimize(plain.corners.data());
        });
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

void ScalingBuildMesh(benchmark::State& state) {
    RegisterClasses();
    for (auto _ : state) {
        const CMwNodRef mesh(new CPlugModelMesh);
        Build(static_cast<CPlugModelMesh&>(*mesh.Get()), u32(state.range(0)));
    }
    state.SetComplexityN(state.range(0));
}

void SaveAndLoad(CMwNod* nod) {
    CClassicBufferMemory image;
    if (!SaveNodToMemoryBuffer(&image, nod, kSystemArchiveSaveKeepOwnFileInline))
        std::abort();
    image.Rewind();
    CMwNod* loaded = nullptr;
    if (!LoadNodFromMemoryBuffer(&image, &loaded) || !loaded)
        std::abort();
    const CMwNodRef dropped(loaded);
}

template <class T>
void CopyOut(std::vector<u8>& buffer, size_t& at, const std::vector<T>& items) {
    const size_t bytes = items.size() * sizeof(T);
    std::memcpy(buffer.data() + at, items.data(), bytes);
    at += bytes;
}

template <class T>
void CopyIn(const std::vector<u8>& buffer, size_t& at, std::vector<T>& items, size_t count) {
    items.resize(count);
    std::memcpy(items.data(), buffer.data() + at, count * sizeof(T));
    at += count * sizeof(T);
}

void SaveLoadMesh(benchmark::State& state) {
    RegisterClasses();
    const u32 n = u32(state.range(0));
    const CMwNodRef mesh(new CPlugModelMesh);
    Build(static_cast<CPlugModelMesh&>(*mesh.Get()), n);
    PlainMesh plain;
    plain.Build(n);
    PlainMesh back;
    bench::Interleave(
        state, [&] { SaveAndLoad(mesh.Get()); },
        [&] {
            std::vector<u8> buffer(plain.vertices.size() * 12 + plain.corners.size() * 4 +
                                   plain.normals.size() * 12 + plain.uvs.size() * 8 +
                                   plain.polygons.size() * 8);
            size_t at = 0;
            CopyOut(buffer, at, plain.vertices);
            CopyOut(buffer, at, plain.corners);
            CopyOut(buffer, at, plain.normals);
            CopyOut(buffer, at, plain.uvs);
            CopyOut(buffer, at, plain.polygons);
            at = 0;
            CopyIn(buffer, at, back.vertices, plain.vertices.size());
            CopyIn(buffer, at, back.corners, plain.corners.size());
            CopyIn(buffer, at, back.normals, plain.normals.size());
            CopyIn(buffer, at, back.uvs, plain.uvs.size());
            CopyIn(buffer, at, back.polygons, plain.polygons.size());
            benchmark::DoNotOptimize(back.polygons.data());
        });
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

void ScalingSaveLoadMesh(benchmark::State& state) {
    RegisterClasses();
    const CMwNodRef mesh(new CPlugModelMesh);
    Build(static_cast<CPlugModelMesh&>(*mesh.Get()), u32(state.range(0)));
    for (auto _ : state)
        SaveAndLoad(mesh.Get());
    state.SetComplexityN(state.range(0));
}

// Two seconds a size, so that the largest still gets several pairs: its first rounds grow the heap
// and fault its pages in, which took up to a second on this machine.
BENCHMARK(BuildMesh)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->MinTime(2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ScalingBuildMesh)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(SaveLoadMesh)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->MinTime(2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ScalingSaveLoadMesh)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

} // namespace
