// The clean-up of editable meshes built from real models read through assimp without joining
// vertices (one vertex per corner, or nearly), against meshoptimizer's vertex remap of the same
// positions, the remap of the index list and a loop dropping the triangles that repeat an index.
// Beside it: the smoothing normals of the cleaned meshes with one smoothing group, the clean-up of
// a 300 x 300 grid in a plane x = const against the same grid's points scattered in a cube (the
// weld's cell search against its direct scan), and the clean-up alone over growing meshes for the
// complexity fit.
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/PlugModelMesh.h"
#include "tests/plug/support/ModelTriangles.h"

#include <algorithm>
#include <malloc.h>
#include <meshoptimizer.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Freed memory stays in the process (no trimming of the heap, no mapping per large block), so
// that both sides and every size reuse the same pages round after round: on this virtual machine
// a page fault costs microseconds, and with the C library's default a clean-up of a few hundred
// thousand vertices timed the faults of its temporaries (and more or fewer of them depending on
// what ran before in the process) rather than the work.
const bool s_KeepFreedMemory = [] {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}();

// Positions and triangles, three indices each.
struct Soup {
    std::vector<Vec3> positions;
    std::vector<u32> indices;
};

// Every mesh of a model, one after the other.
Soup LoadModel(const std::string& file) {
    Soup soup;
    std::vector<modeltri::Mesh> meshes;
    if (!modeltri::LoadTriangles(modeltri::kModelFolder + file, meshes, nullptr))
        return soup;
    for (const modeltri::Mesh& mesh : meshes) {
        const u32 first = u32(soup.positions.size());
        for (const auto& p : mesh.positions)
            soup.positions.push_back({p[0], p[1], p[2]});
        for (unsigned index : mesh.indices)
            soup.indices.push_back(first + index);
    }
    return soup;
}

// The mesh of a soup, its polygon part laid directly.
void Fill(CPlugModelMesh& mesh, const Soup& soup) {
    mesh.m_Vertices = soup.positions;
    mesh.m_Groups.assign(1, PlugMeshGroup{});
    mesh.m_Groups[0].m_N = 3;
    mesh.m_Groups[0].m_Vertices = soup.indices;
    const u32 triangles = u32(soup.indices.size() / 3);
    mesh.m_Polygons.resize(triangles);
    for (u32 t = 0; t < triangles; ++t)
        mesh.m_Polygons[t] = {0, t};
}

// The peer: distinct positions by meshoptimizer's remap, the index list remapped, the triangles
// that repeat an index dropped.
struct Peer {
    const Soup& soup;
    std::vector<unsigned> remap;
    std::vector<unsigned> indices;
    std::vector<unsigned> kept;
    size_t vertices = 0;

    void operator()() {
        const size_t n = soup.positions.size();
        remap.resize(n);
        indices.resize(soup.indices.size());
        vertices =
            meshopt_generateVertexRemap(remap.data(), soup.indices.data(), soup.indices.size(),
                                        soup.positions.data(), n, sizeof(Vec3));
        meshopt_remapIndexBuffer(indices.data(), soup.indices.data(), indices.size(), remap.data());
        kept.clear();
        for (size_t i = 0; i + 2 < indices.size(); i += 3) {
            const unsigned a = indices[i], b = indices[i + 1], c = indices[i + 2];
            if (a != b && b != c && a != c)
                kept.insert(kept.end(), {a, b, c});
        }
        benchmark::DoNotOptimize(kept.data());
    }
};

void Cleanup(benchmark::State& state, const char* file) {
    RegisterPlugBenchEngine("meshcleanupbench");
    const Soup soup = LoadModel(file);
    if (soup.indices.empty()) {
        state.SkipWithError("the model cannot be read");
        return;
    }
    CMwNodRef held;
    Peer peer{soup, {}, {}, {}};
    bench::InterleaveWithSetup(
        state,
        [&] {
            held.Set(new CPlugModelMesh);
            Fill(static_cast<CPlugModelMesh&>(*held.Get()), soup);
        },
        [&] { CleanupMesh(static_cast<CPlugModelMesh&>(*held.Get()), false); }, bench::NoSetup{},
        [&] { peer(); });
    const CPlugModelMesh& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    state.counters["triangles"] = double(soup.indices.size() / 3);
    state.counters["vertices_in"] = double(soup.positions.size());
    state.counters["vertices_out"] = mesh.GetVertexCount();
    state.counters["peer_vertices"] = double(peer.vertices);
    state.counters["triangles_out"] = mesh.GetPolyCount();
    state.counters["peer_triangles"] = double(peer.kept.size() / 3);
}

// The smoothing normals of the cleaned mesh, every polygon in smoothing group 1.
void Smoothing(benchmark::State& state, const char* file) {
    RegisterPlugBenchEngine("meshcleanupbench");
    const Soup soup = LoadModel(file);
    if (soup.indices.empty()) {
        state.SkipWithError("the model cannot be read");
        return;
    }
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    Fill(mesh, soup);
    CleanupMesh(mesh, false);
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyIsSmoothingGroup(true);
    std::fill(mesh.m_PolySmoothingGroups.begin(), mesh.m_PolySmoothingGroups.end(), 1u);
    for (auto _ : state)
        ComputeSmoothingGroupNormals(mesh);
    state.counters["triangles"] = mesh.GetPolyCount();
    state.counters["vertices"] = mesh.GetVertexCount();
}

// Triangles over an n x n grid of points, each triangle with vertices of its own; the points in
// the plane x = 0 (spaced 0.001), or the same count scattered in a box 0.3 high and deep and
// 0.3 (n / 300)^2 wide in x, so that an x window of the weld holds as many points at every n (a
// cube of side 0.3 at n = 300).
Soup Grid(u32 n, bool plane) {
    std::mt19937 random(1);
    std::vector<Vec3> points(size_t(n) * n);
    for (u32 i = 0; i < n; ++i)
        for (u32 j = 0; j < n; ++j) {
            const auto unit = [&] { return f32(random() >> 8) * (0.3f / 16777216.0f); };
            const f32 wide = f32(n) * f32(n) / 90000.0f;
            points[size_t(i) * n + j] = plane ? Vec3{0.0f, 0.001f * f32(i), 0.001f * f32(j)}
                                              : Vec3{unit() * wide, unit(), unit()};
        }
    Soup soup;
    for (u32 i = 0; i + 1 < n; ++i)
        for (u32 j = 0; j + 1 < n; ++j) {
            const u32 a = i * n + j, b = a + 1, c = a + n, d = c + 1;
            for (u32 v : {a, b, d, a, d, c}) {
                soup.indices.push_back(u32(soup.positions.size()));
                soup.positions.push_back(points[v]);
            }
        }
    return soup;
}

// The plane grid (project) against the cube (peer): the ratio is the plane's time over the
// cube's.
void PlaneAgainstCloud(benchmark::State& state) {
    RegisterPlugBenchEngine("meshcleanupbench");
    const Soup plane = Grid(300, true), cloud = Grid(300, false);
    CMwNodRef a, b;
    const auto make = [](CMwNodRef& held, const Soup& soup) {
        held.Set(new CPlugModelMesh);
        Fill(static_cast<CPlugModelMesh&>(*held.Get()), soup);
    };
    bench::InterleaveWithSetup(
        state, [&] { make(a, plane); },
        [&] { CleanupMesh(static_cast<CPlugModelMesh&>(*a.Get()), false); },
        [&] { make(b, cloud); },
        [&] { CleanupMesh(static_cast<CPlugModelMesh&>(*b.Get()), false); });
    state.counters["vertices_plane"] = static_cast<CPlugModelMesh&>(*a.Get()).GetVertexCount();
    state.counters["vertices_cloud"] = static_cast<CPlugModelMesh&>(*b.Get()).GetVertexCount();
}

// The clean-up alone over scattered grids of n x n points, for the complexity fit.
void Scaling(benchmark::State& state) {
    RegisterPlugBenchEngine("meshcleanupbench");
    const u32 n = u32(state.range(0));
    const Soup soup = Grid(n, false);
    CMwNodRef held;
    for (auto _ : state) {
        state.PauseTiming();
        held.Set(new CPlugModelMesh);
        Fill(static_cast<CPlugModelMesh&>(*held.Get()), soup);
        state.ResumeTiming();
        CleanupMesh(static_cast<CPlugModelMesh&>(*held.Get()), false);
    }
    state.SetComplexityN(i64(soup.positions.size()));
}

const char* const kModels[] = {"OBJ/WusonOBJ.obj", "BLEND/HUMAN.blend", "Collada/human.zae",
                               "BLEND/yxa_1.blend"};

const bool s_Registered = [] {
    for (const char* model : kModels) {
        benchmark::RegisterBenchmark((std::string("Cleanup/") + model).c_str(), Cleanup, model)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Smoothing/") + model).c_str(), Smoothing, model)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

BENCHMARK(PlaneAgainstCloud)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Scaling)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(362)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

} // namespace
