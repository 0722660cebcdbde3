// Sub-meshes of meshes of 2^10 to 2^20 triangles over a grid of shared vertices, with corner
// normals, one texture layer and eight materials laid in patches: SplitMeshByMaterial against a
// plain bucket-by-material copy into std::vectors (positions, indices, corner normals and
// texture coordinates) with a first-use renumbering of the vertices; SplitMeshByGrid into 64
// cells against the same copy of buckets found through an std::unordered_map from cell to bucket.
// Pairs alternate rounds; the complexity fits run on the project side alone.
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/SubMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <malloc.h>
#include <unordered_map>
#include <vector>

namespace {

// Freed memory stays in the process for both sides (no trimming of the heap, no mapping of its
// own for any block up to the parts of 2^20 triangles), as in plug_model_mesh_bench: each round
// makes its parts afresh, and with the C library's default their pages went back to the kernel
// after each round only to be faulted in again, so that the largest sizes timed the kernel.
const bool s_KeepFreedMemory = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    return true;
}();

constexpr u32 kMaterials = 8;
constexpr u32 kNone = 0xFFFFFFFF;
// The grid split's cells: 8 x 8 over the mesh's square, one cell through its height.
constexpr f32 kSide = 256.0f;
const Vec3 kCellSize{kSide / 8.0f, kSide / 8.0f, 1000.0f};
const Vec3 kOrigin{0.0f, 0.0f, -500.0f};

// n triangles (a power of two) over a grid of vertices spanning [0, 256]^2 with a wavy height;
// each triangle with a corner normal and texture coordinates, its material that of its 8 x 8 patch
// of grid squares.
CMwNodRef MakeMesh(u32 n) {
    CMwNodRef held(new CPlugModelMesh);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    mesh.SetPolyIsMaterialIndex(true);
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyVertexUvLayerCount(1);
    u32 side = 1;
    while (2 * side * side < n)
        side *= 2;
    const u32 columns = n / (2 * side);
    const u32 across = columns + 1;
    mesh.SetVertexCount((side + 1) * across);
    for (u32 r = 0; r <= side; ++r)
        for (u32 c = 0; c <= columns; ++c)
            mesh.SetVertex(r * across + c,
                           {f32(c) * kSide / f32(columns), f32(r) * kSide / f32(side),
                            std::sin(f32(c) * 0.1f) * std::cos(f32(r) * 0.1f)});
    mesh.SetMaterialCount(kMaterials);
    for (u32 r = 0; r < side; ++r)
        for (u32 c = 0; c < columns; ++c) {
            const u32 a = r * across + c, b = a + 1, d = a + across, e = d + 1;
            const u32 material = ((r / 8) * 5 + (c / 8) * 3) % kMaterials;
            for (const std::array<u32, 3>& corners :
                 {std::array<u32, 3>{a, b, e}, std::array<u32, 3>{a, e, d}}) {
                const u32 p = mesh.AddPolygon(3);
                for (u32 k = 0; k < 3; ++k) {
                    const Vec3& position = mesh.m_Vertices[corners[k]];
                    mesh.SetPolygonVertex(p, k, corners[k]);
                    mesh.SetPolygonNormal(p, k, {0.1f * position.z, 0.2f, 1.0f});
                    mesh.SetPolygonUv(p, k, 0, {position.x / kSide, position.y / kSide});
                }
                mesh.SetPolygonMaterial(p, material);
            }
        }
    if (mesh.GetPolyCount() != n)
        std::abort();
    return held;
}

// The mesh as plain arrays: positions, three vertex numbers, normals and texture coordinates a
// triangle, a material a triangle.
struct Soup {
    explicit Soup(const CPlugModelMesh& mesh) : positions(mesh.m_Vertices) {
        const PlugMeshGroup& group = mesh.m_Groups.at(0);
        indices = group.m_Vertices;
        normals = group.m_Normals;
        uvs = group.m_Uvs;
        materials = mesh.m_PolyMaterials;
    }
    std::vector<Vec3> positions;
    std::vector<u32> indices;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    std::vector<u32> materials;
};

// A part of the peer's.
struct Part {
    std::vector<Vec3> positions;
    std::vector<u32> indices;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
};

// The peer's copy of buckets of triangles into parts, the vertices of each renumbered by first use
// through a table over the soup's vertices, filled again for each part.
struct PeerCopy {
    const Soup& soup;
    std::vector<u32> newOf;
    std::vector<Part> parts;

    void Copy(const std::vector<std::vector<u32>>& buckets) {
        parts.assign(buckets.size(), Part());
        for (size_t b = 0; b < buckets.size(); ++b) {
            newOf.assign(soup.positions.size(), kNone);
            Part& part = parts[b];
            part.indices.reserve(3 * buckets[b].size());
            part.normals.reserve(3 * buckets[b].size());
            part.uvs.reserve(3 * buckets[b].size());
            for (const u32 t : buckets[b])
                for (u32 k = 0; k < 3; ++k) {
                    const u32 v = soup.indices[3 * t + k];
                    if (newOf[v] == kNone) {
                        newOf[v] = u32(part.positions.size());
                        part.positions.push_back(soup.positions[v]);
                    }
                    part.indices.push_back(newOf[v]);
                    part.normals.push_back(soup.normals[3 * t + k]);
                    part.uvs.push_back(soup.uvs[3 * t + k]);
                }
        }
        benchmark::DoNotOptimize(parts.data());
    }
};

void SplitByMaterial(benchmark::State& state) {
    RegisterPlugBenchEngine("submeshbench");
    const u32 n = u32(state.range(0));
    const CMwNodRef held = MakeMesh(n);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    const Soup soup(mesh);
    CFastBuffer<CMwNodRef> out;
    PeerCopy peer{soup, {}, {}};
    std::vector<std::vector<u32>> buckets;
    bench::Interleave(
        state, [&] { SplitMeshByMaterial(mesh, out); },
        [&] {
            buckets.assign(kMaterials, {});
            for (u32 t = 0; t < n; ++t)
                buckets[soup.materials[t]].push_back(t);
            peer.Copy(buckets);
        });
    if (out.m_Count != kMaterials)
        std::abort();
    state.counters["triangles"] = n;
    MwNodListFree(out);
}

struct CellHash {
    size_t operator()(const std::array<i32, 3>& cell) const {
        return size_t(u32(cell[0])) * 73856093u ^ size_t(u32(cell[1])) * 19349663u ^
               size_t(u32(cell[2])) * 83492791u;
    }
};

void SplitByGrid(benchmark::State& state) {
    RegisterPlugBenchEngine("submeshbench");
    const u32 n = u32(state.range(0));
    const CMwNodRef held = MakeMesh(n);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    const Soup soup(mesh);
    CFastBuffer<CMwNodRef> out;
    std::vector<PlugMeshGridCell> cells;
    PeerCopy peer{soup, {}, {}};
    std::unordered_map<std::array<i32, 3>, u32, CellHash> bucketOf;
    std::vector<std::vector<u32>> buckets;
    const auto index = [](f32 q, f32 o, f32 s) { return i32(std::nearbyint((q - o) / s - 0.5f)); };
    bench::Interleave(
        state, [&] { SplitMeshByGrid(mesh, Iso4(), kOrigin, kCellSize, out, cells); },
        [&] {
            bucketOf.clear();
            buckets.clear();
            for (u32 t = 0; t < n; ++t) {
                const Vec3& a = soup.positions[soup.indices[3 * t]];
                const Vec3& b = soup.positions[soup.indices[3 * t + 1]];
                const Vec3& c = soup.positions[soup.indices[3 * t + 2]];
                const Vec3 centroid{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3,
                                    (a.z + b.z + c.z) / 3};
                const std::array<i32, 3> cell = {index(centroid.x, kOrigin.x, kCellSize.x),
                                                 index(centroid.y, kOrigin.y, kCellSize.y),
                                                 index(centroid.z, kOrigin.z, kCellSize.z)};
                const auto [at, added] = bucketOf.try_emplace(cell, u32(buckets.size()));
                if (added)
                    buckets.emplace_back();
                buckets[at->second].push_back(t);
            }
            peer.Copy(buckets);
        });
    if (out.m_Count != peer.parts.size() || cells.size() != 64)
        std::abort();
    state.counters["triangles"] = n;
    MwNodListFree(out);
}

// The project side alone, for the complexity fits.
void ScalingSplitByMaterial(benchmark::State& state) {
    RegisterPlugBenchEngine("submeshbench");
    const CMwNodRef held = MakeMesh(u32(state.range(0)));
    CFastBuffer<CMwNodRef> out;
    for (auto _ : state)
        SplitMeshByMaterial(static_cast<CPlugModelMesh&>(*held.Get()), out);
    state.SetComplexityN(state.range(0));
    MwNodListFree(out);
}

void ScalingSplitByGrid(benchmark::State& state) {
    RegisterPlugBenchEngine("submeshbench");
    const CMwNodRef held = MakeMesh(u32(state.range(0)));
    CFastBuffer<CMwNodRef> out;
    std::vector<PlugMeshGridCell> cells;
    for (auto _ : state)
        SplitMeshByGrid(static_cast<CPlugModelMesh&>(*held.Get()), Iso4(), kOrigin, kCellSize, out,
                        cells);
    state.SetComplexityN(state.range(0));
    MwNodListFree(out);
}

BENCHMARK(SplitByMaterial)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SplitByGrid)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ScalingSplitByMaterial)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(ScalingSplitByGrid)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
