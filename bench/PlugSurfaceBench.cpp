// Reading a crystal's older polygon records (chunk 0x0900D001: the records parsed, the mesh
// filled and its box tree built) against a plain loop that parses the same bytes into
// std::vectors of vertices and triangles and then runs the same tree builder. Pairs at 2^10 to
// 2^18 quad records; the complexity fit runs on the project side alone.
//
// The collision mesh of an editable triangle mesh of four materials (MeshToCollisionMesh: the
// positions copied, a triangle record per polygon with its material's word, the planes, the
// tree) against the same triangles filled into a GmSurfMesh straight from std::vectors, then the
// same plane loop and tree builder. Pairs at 2^10 to 2^20 triangles, the complexity fit on the
// project side alone; beside them the whole road from a mesh to its surfaces (MeshToSurfaces:
// the extraction of the collidable polygons, triangulation, clean-up and the collision mesh).
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "core/base/ClassicArchive.h"
#include "core/base/ClassicBuffer.h"
#include "plug/model/MeshToSurfaces.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/tree/PlugSurface.h"

#include <cmath>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

// Freed memory stays in the process for both sides (no trimming of the heap, no mapping of its
// own for any block up to the tree items of 2^20 triangles), as in plug_mesh_cleanup_bench: every
// tree build gathers its items afresh, and with the C library's default their pages went back to
// the kernel after each build only to be faulted in again, so that the largest sizes timed the
// kernel.
const bool s_KeepFreedMemory = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    return true;
}();

void Put(std::string& out, const void* value, size_t size) {
    out.append(static_cast<const char*>(value), size);
}

// The chunk body of n quads on a wavy grid: the count, the records and the four ignored values.
std::string MakeChunk(u32 n) {
    std::string out;
    Put(out, &n, 4);
    const u32 side = u32(std::sqrt(double(n))) + 1;
    for (u32 i = 0; i < n; ++i) {
        u8 record[72] = {};
        record[0] = u8(i);
        record[1] = 1;
        const f32 x = f32(i % side), z = f32(i / side);
        const f32 corners[4][3] = {{x, std::sin(x), z},
                                   {x + 1, std::sin(x + 1), z},
                                   {x + 1, std::sin(x + 1), z + 1},
                                   {x, std::sin(x), z + 1}};
        std::memcpy(record + 4, corners, sizeof corners);
        record[52] = 4;
        const f32 normal[3] = {0.0f, 1.0f, 0.0f};
        std::memcpy(record + 56, normal, sizeof normal);
        Put(out, record, sizeof record);
    }
    const u32 tail[4] = {0, 0, 0, 0};
    Put(out, tail, sizeof tail);
    return out;
}

struct Reader {
    explicit Reader(const std::string& bytes) {
        memory = new CClassicBufferMemory;
        memory->Write(bytes.data(), u32(bytes.size()));
        archive.SetBuffer(memory);
    }
    void Read() {
        memory->Rewind();
        crystal->ArchiveChunk(archive, 0x0900D001);
        benchmark::DoNotOptimize(crystal->m_Mesh.m_Tree.m_Nodes.m_Items);
    }
    CClassicBufferMemory* memory;
    CClassicArchive archive;
    CMwNodRef held{new CPlugSurfaceCrystal};
    CPlugSurfaceCrystal* crystal = static_cast<CPlugSurfaceCrystal*>(held.Get());
};

f32 LoadF32(const char* p) {
    f32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The peer: the same records parsed into std::vectors, copied into a mesh, the same tree built.
struct Plain {
    explicit Plain(const std::string& bytes) : data(bytes) {}
    void Read() {
        u32 n;
        std::memcpy(&n, data.data(), 4);
        vertices.clear();
        triangles.clear();
        for (u32 i = 0; i < n; ++i) {
            const char* r = data.data() + 4 + 72 * size_t(i);
            const u8 count = u8(r[52]);
            const Vec3 normal{LoadF32(r + 56), LoadF32(r + 60), LoadF32(r + 64)};
            Vec3 v[4];
            for (u32 k = 0; k < 4; ++k)
                v[k] = {LoadF32(r + 4 + 12 * k), LoadF32(r + 8 + 12 * k), LoadF32(r + 12 + 12 * k)};
            const auto add = [&](u32 a, u32 b, u32 c) {
                const u32 base = u32(vertices.size());
                vertices.insert(vertices.end(), {v[a], v[b], v[c]});
                GmSurfMeshTriangle t;
                t.normal = normal;
                t.distance = -(normal.x * v[a].x + normal.y * v[a].y + normal.z * v[a].z);
                t.indices[0] = base, t.indices[1] = base + 1, t.indices[2] = base + 2;
                t.materialId = u8(r[0]);
                t.materialType = u8(r[1]);
                triangles.push_back(t);
            };
            if (count == 3 || count == 4)
                add(0, 1, 2);
            if (count == 4)
                add(0, 2, 3);
        }
        mesh.m_Vertices.SetCount(u32(vertices.size()));
        std::memcpy(mesh.m_Vertices.m_Items, vertices.data(), vertices.size() * sizeof(Vec3));
        mesh.m_Triangles.SetCount(u32(triangles.size()));
        std::memcpy(mesh.m_Triangles.m_Items, triangles.data(),
                    triangles.size() * sizeof(GmSurfMeshTriangle));
        mesh.BuildTree();
        benchmark::DoNotOptimize(mesh.m_Tree.m_Nodes.m_Items);
    }
    const std::string& data;
    std::vector<Vec3> vertices;
    std::vector<GmSurfMeshTriangle> triangles;
    GmSurfMesh mesh;
};

void Pair(benchmark::State& state) {
    const std::string bytes = MakeChunk(u32(state.range(0)));
    Reader project(bytes);
    Plain peer(bytes);
    bench::Interleave(
        state, [&] { project.Read(); }, [&] { peer.Read(); });
    state.SetItemsProcessed(i64(state.iterations()) * state.range(0));
}

void Scaling(benchmark::State& state) {
    const std::string bytes = MakeChunk(u32(state.range(0)));
    Reader project(bytes);
    // Untimed: the first read also allocates the mesh and the tree, which later ones reuse.
    project.Read();
    for (auto _ : state)
        project.Read();
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(i64(state.iterations()) * state.range(0));
}

// Three seconds a size, so that the largest still gets several pairs for its medians.
BENCHMARK(Pair)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 18)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Scaling)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// ---- Collision meshes ----

constexpr u32 kMaterials = 4;
constexpr u32 kRowQuads = 1024;

// n triangles, two per quad of a wavy grid of kRowQuads quads a row, sharing their corners;
// blocks of eight quads take the four materials in turn.
struct Triangles {
    explicit Triangles(u32 n) {
        const u32 quads = (n + 1) / 2;
        const u32 rows = (quads + kRowQuads - 1) / kRowQuads;
        for (u32 z = 0; z <= rows; ++z)
            for (u32 x = 0; x <= kRowQuads; ++x)
                positions.push_back(
                    {f32(x), std::sin(0.3f * f32(x)) + std::cos(0.2f * f32(z)), f32(z)});
        for (u32 t = 0; t < n; ++t) {
            const u32 q = t / 2, x = q % kRowQuads, z = q / kRowQuads;
            const u32 a = z * (kRowQuads + 1) + x, b = a + 1, c = a + kRowQuads + 1, d = c + 1;
            const u32 corners[2][3] = {{a, c, b}, {b, c, d}};
            indices.insert(indices.end(), corners[t % 2], corners[t % 2] + 3);
            words.push_back(u16(1 + (q / 8) % kMaterials));
        }
    }
    std::vector<Vec3> positions;
    std::vector<u32> indices;
    std::vector<u16> words;
};

// The triangles as an editable mesh, material k (of word k + 1) numbered k.
CMwNodRef MakeMesh(const Triangles& source) {
    RegisterPlugBenchEngine("surfacebench");
    CMwNodRef held(new CPlugModelMesh);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    mesh.SetPolyIsMaterialIndex(true);
    mesh.SetVertexCount(u32(source.positions.size()));
    for (u32 v = 0; v < source.positions.size(); ++v)
        mesh.SetVertex(v, source.positions[v]);
    mesh.SetMaterialCount(kMaterials);
    for (u32 k = 0; k < kMaterials; ++k) {
        auto* material = new CPlugMaterial;
        material->m_MaterialFlags = (material->m_MaterialFlags & 0xFFFF0000) | (k + 1);
        mesh.SetMaterial(k, material);
    }
    for (u32 t = 0; t < source.words.size(); ++t) {
        const u32 p = mesh.AddPolygon(3);
        for (u32 c = 0; c < 3; ++c)
            mesh.SetPolygonVertex(p, c, source.indices[3 * t + c]);
        mesh.SetPolygonMaterial(p, source.words[t] - 1u);
    }
    return held;
}

// The peer: the same records filled from the vectors, the same planes and tree.
void FillDirectly(const Triangles& source, GmSurfMesh& mesh) {
    mesh.m_Vertices.SetCount(u32(source.positions.size()));
    std::memcpy(mesh.m_Vertices.m_Items, source.positions.data(),
                source.positions.size() * sizeof(Vec3));
    const u32 n = u32(source.words.size());
    mesh.m_Triangles.SetCount(n);
    for (u32 t = 0; t < n; ++t) {
        GmSurfMeshTriangle& triangle = mesh.m_Triangles[t] = GmSurfMeshTriangle{};
        std::memcpy(triangle.indices, &source.indices[3 * size_t(t)], sizeof triangle.indices);
        triangle.materialId = u8(source.words[t]);
        triangle.materialType = u8(source.words[t] >> 8);
        mesh.UpdateTrianglePlane(t);
    }
    mesh.BuildTree();
}

void CollisionMeshPair(benchmark::State& state) {
    const Triangles source(u32(state.range(0)));
    const CMwNodRef held = MakeMesh(source);
    const auto& mesh = static_cast<const CPlugModelMesh&>(*held.Get());
    GmSurfMesh ours, theirs;
    bench::Interleave(
        state,
        [&] {
            MeshToCollisionMesh(mesh, ours);
            benchmark::DoNotOptimize(ours.m_Tree.m_Nodes.m_Items);
        },
        [&] {
            FillDirectly(source, theirs);
            benchmark::DoNotOptimize(theirs.m_Tree.m_Nodes.m_Items);
        });
    if (ours.m_Triangles.m_Count != theirs.m_Triangles.m_Count ||
        std::memcmp(ours.m_Triangles.m_Items, theirs.m_Triangles.m_Items,
                    ours.m_Triangles.m_Count * sizeof(GmSurfMeshTriangle)) != 0)
        state.SkipWithError("the two sides built different triangles");
    state.SetItemsProcessed(i64(state.iterations()) * state.range(0));
}

void CollisionMeshScaling(benchmark::State& state) {
    const Triangles source(u32(state.range(0)));
    const CMwNodRef held = MakeMesh(source);
    const auto& mesh = static_cast<const CPlugModelMesh&>(*held.Get());
    GmSurfMesh shape;
    for (auto _ : state) {
        MeshToCollisionMesh(mesh, shape);
        benchmark::DoNotOptimize(shape.m_Tree.m_Nodes.m_Items);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(i64(state.iterations()) * state.range(0));
}

// The whole road: one crystal of every triangle, through the extraction, triangulation and
// clean-up.
void MeshToSurfacesRoad(benchmark::State& state) {
    const Triangles source(u32(state.range(0)));
    const CMwNodRef held = MakeMesh(source);
    CPlugModelMesh* meshes[] = {static_cast<CPlugModelMesh*>(held.Get())};
    const Iso4 locations[] = {Iso4()};
    for (auto _ : state) {
        CFastBuffer<CMwNodRef> surfaces;
        std::vector<Iso4> at;
        MeshToSurfaces(meshes, locations, surfaces, at);
        if (surfaces.m_Count != 1)
            state.SkipWithError("no crystal");
        MwNodListFree(surfaces);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(i64(state.iterations()) * state.range(0));
}

BENCHMARK(CollisionMeshPair)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CollisionMeshScaling)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(MeshToSurfacesRoad)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

} // namespace
