// Reading a crystal's older polygon records (chunk 0x0900D001: the records parsed, the mesh
// filled and its box tree built) against a plain loop that parses the same bytes into
// std::vectors of vertices and triangles and then runs the same tree builder. Pairs at 2^10 to
// 2^18 quad records; the complexity fit runs on the project side alone.
#include "BenchPair.h"
#include "core/base/ClassicArchive.h"
#include "core/base/ClassicBuffer.h"
#include "plug/tree/PlugSurface.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

} // namespace
