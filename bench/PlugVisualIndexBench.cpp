// The indexed visuals' index work against plain std::vector peers, in alternating rounds (see
// BenchPair.h): strip expansion, the clean-up after a reorder, the edge list and the reorder
// itself, over 3 x 2^10 to 3 x 2^20 indices; the weld on real meshes against meshoptimizer's
// vertex remap; the index lists of quads and triangles (from the vertex order) against a plain
// fill of a std::vector<u16>. The scaling series time the engine side alone with a complexity
// fit.
#include "BenchPair.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "plug/visual/PlugVisualQuads.h"
#include "system/SystemClasses.h"
#include "tests/plug/visual/IndexedMeshes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <meshoptimizer.h>
#include <unordered_set>
#include <vector>

namespace {

// The id table is created and the core, system and plug class lists are added before Init runs.
// s_Registry does this during static initialisation, ahead of the benchmark registrations further
// down this file, so the visuals built in the bodies can be created.
struct CRegistry {
    CRegistry() {
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_MwCoreClassList);
        CMwClassRegistry::AddClassList(g_SystemClassList);
        CMwClassRegistry::AddClassList(g_PlugClassList);
        CMwClassRegistry::Init();
    }
};
const CRegistry s_Registry;

// The clean-up logs its removals; the log would keep every line of every round.
struct CQuietLog {
    // Setting the suspend count once, at static initialisation, leaves the log suspended for the
    // whole process rather than around each round.
    CQuietLog() { g_ClassicLog.m_SuspendCount = 1; }
};
const CQuietLog s_QuietLog;

// 60000 stays below the u16 limit of 65535, and every generator below wraps its indices modulo
// this count, so each index names an existing vertex.
constexpr u32 kVertices = 60000;

// range(0) = k gives 3 << k indices, e.g. k = 10 gives 3072 and k = 20 gives 3145728. The count is
// always a multiple of 3, so TriangleList fills whole triangles.
u32 IndexCount(const benchmark::State& state) {
    return 3u << state.range(0);
}

// Triangles walking a ring of vertices; `degeneratePercent` of them repeat an index.
std::vector<u16> TriangleList(u32 count, u32 degeneratePercent) {
    std::vector<u16> out(count);
    // The ring wraps at kVertices - 2, so a + 2 is at most 59999. Because 37 and 100 share no
    // factor, t * 37 % 100 runs through 0..99 once in every 100 consecutive triangles. With 10
    // percent, exactly 10 of each 100 are degenerate, e.g. t = 0 gives (0, 1, 0).
    for (u32 t = 0; t < count / 3; ++t) {
        const u16 a = u16(t % (kVertices - 2));
        const bool degenerate = (t * 37 % 100) < degeneratePercent;
        out[3 * t] = a;
        out[3 * t + 1] = u16(a + 1);
        out[3 * t + 2] = degenerate ? a : u16(a + 2);
    }
    return out;
}

// Each three consecutive entries are distinct, even across the wrap (59998, 59999, 0), so a strip
// of count indices expands to count - 2 triangles.
std::vector<u16> Strip(u32 count) {
    std::vector<u16> out(count);
    for (u32 i = 0; i < count; ++i)
        out[i] = u16(i % kVertices);
    return out;
}

// The indices are copied bytewise after Reserve, so m_Count has to be set by hand to make the
// copied entries count. The vertices and the list are moved into SetGeometry, and the returned
// reference keeps the visual alive for the benchmark.
template <class Visual>
CMwNodRef MakeVisual(const std::vector<u16>& indices) {
    CMwNodRef held(new Visual);
    auto& visual = static_cast<Visual&>(*held.Get());
    PlugVertexArray vertices = PlugAllocateVertices(kVertices);
    for (u32 i = 0; i < kVertices; ++i)
        vertices[i].m_Position = {f32(i), f32(i % 7), 0.0f};
    CFastBuffer<u16> list;
    list.Reserve(u32(indices.size()));
    std::memcpy(list.m_Items, indices.data(), indices.size() * 2);
    list.m_Count = u32(indices.size());
    visual.SetGeometry(kVertices, std::move(vertices), std::move(list));
    return held;
}

// The cast is unchecked: the held object must derive from CPlugVisualIndexed.
CPlugVisualIndexed& Indexed(const CMwNodRef& held) {
    return static_cast<CPlugVisualIndexed&>(*held.Get());
}

// Each entry maps i to i. The reorder then moves no vertex, and only its clean-up of degenerate
// triangles and unused vertices does work.
std::vector<PlugVertexReorder> IdentityTable() {
    std::vector<PlugVertexReorder> table(kVertices);
    for (u32 i = 0; i < kVertices; ++i)
        table[i] = {i, i};
    return table;
}

// The peer of the strip expansion: the same rule over vectors.
void VectorExpand(const std::vector<u16>& strip, std::vector<u16>& out) {
    out.clear();
    u16 p[2] = {strip[0], strip[1]};
    u32 f = 0;
    for (size_t k = 2; k < strip.size(); ++k) {
        const u16 d = strip[k];
        if (d != p[0] && d != p[1] && p[0] != p[1]) {
            if (f == 0)
                out.insert(out.end(), {p[0], p[1], d});
            else
                out.insert(out.end(), {p[1], d, p[0]});
        }
        // d overwrites the older of the two slots. A skipped degenerate triangle still flips the
        // parity.
        p[f] = d;
        f ^= 1;
    }
}

// ours is sized to three times the strip, above the (count - 2) * 3 the expansion can need. theirs
// is reserved to the same size, so neither side reallocates inside the timed rounds.
void StripExpand(benchmark::State& state) {
    const std::vector<u16> strip = Strip(IndexCount(state));
    const CMwNodRef held = MakeVisual<CPlugVisualIndexedStrip>(strip);
    std::vector<u16> ours(strip.size() * 3), theirs;
    theirs.reserve(strip.size() * 3);
    bench::Interleave(
        state,
        [&] {
            const u32 n = Indexed(held).GetIndexCount(nullptr);
            Indexed(held).CopyIndices(ours.data());
            benchmark::DoNotOptimize(n);
        },
        [&] { VectorExpand(strip, theirs); });
    // ours is cut to the real count, so the comparison checks both length and contents of the last
    // round's output.
    ours.resize(Indexed(held).GetIndexCount(nullptr));
    if (ours != theirs)
        state.SkipWithError("the expansions differ");
}

// The peer of the clean-up: remove_if over triples, then the used-vertex pass and the vertex
// gather of the compaction.
void VectorCleanUp(std::vector<std::array<u16, 3>>& triangles, std::vector<SPlugVertex3D>& vertices,
                   std::vector<u8>& used) {
    // A triple is removed if any two of its indices match. The survivors then mark their vertices
    // in used, and the marked vertices are gathered forward in their original order.
    triangles.erase(std::remove_if(triangles.begin(), triangles.end(),
                                   [](const std::array<u16, 3>& t) {
                                       return t[0] == t[1] || t[1] == t[2] || t[0] == t[2];
                                   }),
                    triangles.end());
    used.assign(vertices.size(), 0);
    for (const auto& t : triangles)
        used[t[0]] = used[t[1]] = used[t[2]] = 1;
    size_t next = 0;
    for (size_t i = 0; i < vertices.size(); ++i)
        if (used[i])
            vertices[next++] = vertices[i];
    vertices.resize(next);
}

// Each engine round's setup restores fresh vertices and the full index list. The reorder's
// clean-up shrinks the visual, and without the restore later rounds would find nothing to remove.
// The peer likewise restarts from source, whose triples are filled bytewise from the flat list.
void CleanUp(benchmark::State& state) {
    const std::vector<u16> list = TriangleList(IndexCount(state), u32(state.range(1)));
    const CMwNodRef held = MakeVisual<CPlugVisualIndexedTriangles>(list);
    const std::vector<PlugVertexReorder> table = IdentityTable();
    std::vector<std::array<u16, 3>> triangles, source(list.size() / 3);
    std::memcpy(source.data(), list.data(), list.size() * 2);
    std::vector<SPlugVertex3D> vertices, sourceVertices(kVertices);
    std::vector<u8> used;
    bench::InterleaveWithSetup(
        state,
        [&] {
            PlugVertexArray block = PlugAllocateVertices(kVertices);
            Indexed(held).SetVertices(kVertices, std::move(block));
            Indexed(held).GetIndexBuffer()->SetIndices(list.data(), u32(list.size()));
        },
        [&] { Indexed(held).ReorderVertices(kVertices, table.data()); },
        [&] {
            triangles = source;
            vertices = sourceVertices;
        },
        [&] { VectorCleanUp(triangles, vertices, used); });
    // The check compares only the surviving index count. With 10 or 50 percent degenerate, both
    // sides must have dropped the same triangles.
    if (Indexed(held).GetIndexCount(nullptr) != triangles.size() * 3)
        state.SkipWithError("the clean-ups differ");
}

// Each directed edge (a, b) is keyed as a << 16 | b. It is skipped if its reverse was seen, or if
// inserting it fails because it was seen itself. Each undirected edge is therefore appended once,
// as two indices, in the first direction met. A trailing partial triangle is ignored.
void VectorEdges(const std::vector<u16>& list, std::unordered_set<u32>& seen,
                 std::vector<u16>& edges) {
    seen.clear();
    edges.clear();
    for (size_t t = 0; t + 3 <= list.size(); t += 3)
        for (u32 e = 0; e < 3; ++e) {
            const u16 a = list[t + e], b = list[t + (e + 1) % 3];
            if (seen.count(u32(b) << 16 | a) || !seen.insert(u32(a) << 16 | b).second)
                continue;
            edges.push_back(a);
            edges.push_back(b);
        }
}

// In the ring, triangle (1, 2, 3) repeats edge 1-2 of (0, 1, 2). Every triangle after the first
// therefore adds two edges, four indices. The engine's count is compared to edges.size(), which
// also counts indices.
void Edges(benchmark::State& state) {
    const std::vector<u16> list = TriangleList(IndexCount(state), 0);
    const CMwNodRef held = MakeVisual<CPlugVisualIndexedTriangles>(list);
    std::unordered_set<u32> seen;
    std::vector<u16> edges;
    u32 ours = 0;
    bench::Interleave(
        state, [&] { ours = Indexed(held).GetEdgeIndexCount(); },
        [&] { VectorEdges(list, seen, edges); });
    if (ours != edges.size())
        state.SkipWithError("the edge lists differ");
}

// A reversing reorder of a strip (no clean-up) against a vector gather of the vertices and a
// remap of the indices.
void Reorder(benchmark::State& state) {
    // Both fields of each entry are kVertices - 1 - i. The reversal is its own inverse, so
    // successive rounds flip the visual between two valid states and need no restore.
    const std::vector<u16> strip = Strip(IndexCount(state));
    const CMwNodRef held = MakeVisual<CPlugVisualIndexedStrip>(strip);
    std::vector<PlugVertexReorder> table(kVertices);
    for (u32 i = 0; i < kVertices; ++i)
        table[i] = {kVertices - 1 - i, kVertices - 1 - i};
    std::vector<SPlugVertex3D> vertices(kVertices), gathered(kVertices);
    std::vector<u16> indices = strip;
    bench::Interleave(
        state, [&] { Indexed(held).ReorderVertices(kVertices, table.data()); },
        [&] {
            // The peer gathers into a second array and swaps, so no vertex is overwritten before
            // it is read. The indices are then remapped through the same table.
            for (u32 i = 0; i < kVertices; ++i)
                gathered[i] = vertices[table[i].m_Source];
            vertices.swap(gathered);
            for (u16& index : indices)
                index = u16(table[index].m_NewIndex);
        });
}

// The weld of a real mesh loaded without joining, against meshoptimizer's remap of the same
// positions, normals and texture coordinates (which merges identical vertices only).
void Weld(benchmark::State& state, const char* model) {
    // An empty result skips the benchmark. Only the first mesh is timed.
    const auto meshes = indexedmesh::Load(model, false);
    if (meshes.empty()) {
        state.SkipWithError("no model");
        return;
    }
    const indexedmesh::Mesh& mesh = meshes[0];
    const u32 n = u32(mesh.Vertices.size());
    struct Key {
        f32 Values[8];
    };
    std::vector<Key> keys(n);
    // Each key takes the first 24 bytes of a vertex, six f32 taken as the position and normal,
    // followed by its two texture coordinates. This gives a 32-byte stride for meshoptimizer,
    // which compares the keys byte for byte.
    for (u32 i = 0; i < n; ++i) {
        std::memcpy(keys[i].Values, &mesh.Vertices[i], 24);
        keys[i].Values[6] = mesh.TexCoords[2 * i];
        keys[i].Values[7] = mesh.TexCoords[2 * i + 1];
    }
    std::vector<u32> remap(n);
    CMwNodRef held;
    u32 merged = 0;
    bench::InterleaveWithSetup(
        state,
        [&] {
            // Welding changes the visual, so every engine round welds a newly filled one. The
            // first argument, a position tolerance of 0, limits merging to matching positions.
            held.Set(new CPlugVisualIndexedTriangles);
            indexedmesh::Fill(Indexed(held), mesh);
        },
        [&] { merged = Indexed(held).WeldVertices(0.0f, 0.002f, 0.0f, 0.0f, false); },
        bench::NoSetup{},
        [&] {
            // With null indices, meshoptimizer treats the n keys as an unindexed stream and
            // returns the unique count. It rewrites all of remap every call, so no setup is
            // needed.
            benchmark::DoNotOptimize(
                meshopt_generateVertexRemap(remap.data(), nullptr, n, keys.data(), n, sizeof(Key)));
        });
    // Both counters come from the last rounds.
    state.counters["vertices"] = n;
    state.counters["merged"] = merged;
}

// The engine side alone, for the complexity fits.
void ScalingStripExpand(benchmark::State& state) {
    const std::vector<u16> strip = Strip(IndexCount(state));
    const CMwNodRef held = MakeVisual<CPlugVisualIndexedStrip>(strip);
    std::vector<u16> out(strip.size() * 3);
    // This loop times the engine alone. SetComplexityN gives the fit the index count, matching the
    // interleaved series.
    for (auto _ : state) {
        benchmark::DoNotOptimize(Indexed(held).GetIndexCount(nullptr));
        Indexed(held).CopyIndices(out.data());
    }
    state.SetComplexityN(IndexCount(state));
}

void ScalingCleanUp(benchmark::State& state) {
    const std::vector<u16> list = TriangleList(IndexCount(state), 50);
    const CMwNodRef held = MakeVisual<CPlugVisualIndexedTriangles>(list);
    const std::vector<PlugVertexReorder> table = IdentityTable();
    for (auto _ : state) {
        // Only ReorderVertices is timed. The restore of vertices and the half-degenerate list is
        // paused out.
        state.PauseTiming();
        Indexed(held).SetVertices(kVertices, PlugAllocateVertices(kVertices));
        Indexed(held).GetIndexBuffer()->SetIndices(list.data(), u32(list.size()));
        state.ResumeTiming();
        Indexed(held).ReorderVertices(kVertices, table.data());
    }
    state.SetComplexityN(IndexCount(state));
}

void ScalingEdges(benchmark::State& state) {
    const CMwNodRef held =
        MakeVisual<CPlugVisualIndexedTriangles>(TriangleList(IndexCount(state), 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Indexed(held).GetEdgeIndexCount());
    state.SetComplexityN(IndexCount(state));
}

void ScalingReorder(benchmark::State& state) {
    const CMwNodRef held = MakeVisual<CPlugVisualIndexedStrip>(Strip(IndexCount(state)));
    std::vector<PlugVertexReorder> table(kVertices);
    for (u32 i = 0; i < kVertices; ++i)
        table[i] = {kVertices - 1 - i, kVertices - 1 - i};
    // No restore is needed, for the same reason as in Reorder: the reversing table undoes itself
    // every second round.
    for (auto _ : state)
        Indexed(held).ReorderVertices(kVertices, table.data());
    state.SetComplexityN(IndexCount(state));
}

// The weld over n vertices scattered in x, and over a column of n vertices sharing one x, whose
// window holds them all (the sweep meets only the cells around each vertex in y and z).
void ScalingWeld(benchmark::State& state, bool column) {
    // n is a power of two and 7919 is odd, so i * 7919 % n visits every x in 0..n-1 once. The y
    // values are all distinct and one unit apart, beyond the 0.5 tolerance. The mesh holds a
    // single triangle (0, 1, 2) and all-zero texture coordinates.
    const u32 n = u32(state.range(0));
    std::vector<SPlugVertex3D> vertices(n);
    for (u32 i = 0; i < n; ++i)
        vertices[i] = {{column ? 0.0f : f32(i * 7919 % n), f32(i), 0.0f}, {0, 0, 1}, {1, 1, 1, 1}};
    indexedmesh::Mesh mesh{vertices, std::vector<f32>(size_t(n) * 2), {0, 1, 2}};
    CMwNodRef held;
    for (auto _ : state) {
        state.PauseTiming();
        held.Set(new CPlugVisualIndexedTriangles);
        indexedmesh::Fill(Indexed(held), mesh);
        state.ResumeTiming();
        benchmark::DoNotOptimize(Indexed(held).WeldVertices(0.5f, 0.002f, 0.0f, 0.0f, false));
    }
    state.SetComplexityN(n);
}

// A square grid of range(0) x range(0) vertices one unit apart, two triangles a cell, in the
// floor (z = 0) or in a wall (x = 0), welded with a position tolerance of 0.01: nothing merges.
// The sweep goes along x, so the wall puts every vertex in one window; its time is to stay
// within 3 times the floor's.
void WeldPlane(benchmark::State& state, bool wall) {
    // Vertices are laid out row-major as j * side + i. A side of 256 gives 65536 vertices, whose
    // largest index, 65535, still fits a u16.
    const u32 side = u32(state.range(0));
    indexedmesh::Mesh mesh;
    for (u32 j = 0; j < side; ++j)
        for (u32 i = 0; i < side; ++i) {
            const f32 a = f32(i), b = f32(j);
            mesh.Vertices.push_back({wall ? Vec3{0, a, b} : Vec3{a, b, 0},
                                     wall ? Vec3{1, 0, 0} : Vec3{0, 0, 1},
                                     {1, 1, 1, 1}});
            mesh.TexCoords.insert(mesh.TexCoords.end(), {a / f32(side), b / f32(side)});
        }
    // Each cell gives (v, v + 1, v + side) and (v + 1, v + side + 1, v + side). A side of 64 makes
    // 63 * 63 * 2 = 7938 triangles.
    for (u32 j = 0; j + 1 < side; ++j)
        for (u32 i = 0; i + 1 < side; ++i) {
            const u16 v = u16(j * side + i);
            mesh.Indices.insert(mesh.Indices.end(), {v, u16(v + 1), u16(v + side), u16(v + 1),
                                                     u16(v + side + 1), u16(v + side)});
        }
    CMwNodRef held;
    u32 merged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        held.Set(new CPlugVisualIndexedTriangles);
        indexedmesh::Fill(Indexed(held), mesh);
        state.ResumeTiming();
        // Merges add up over all iterations, so a single merge in any round triggers the error
        // below.
        merged += Indexed(held).WeldVertices(0.01f, 0.002f, 0.0f, 0.0f, false);
    }
    if (merged != 0)
        state.SkipWithError("vertices one unit apart merged");
    state.counters["vertices"] = side * side;
}

// A quads or triangles visual of 2^k own vertices.
template <class Visual>
CMwNodRef MakeOrdered(const benchmark::State& state) {
    CMwNodRef held(new Visual);
    static_cast<Visual&>(*held.Get()).SetVertexCount(1u << state.range(0));
    return held;
}

// The peers: the quads' pattern and the running count, appended to a reserved vector.
void VectorQuads(u32 n, std::vector<u16>& out) {
    out.clear();
    // Each group of four vertices k..k+3 gives (k, k+1, k+2) and (k+1, k+3, k+2), six indices.
    // Trailing vertices short of four are dropped.
    for (u32 k = 0; k + 4 <= n; k += 4)
        out.insert(out.end(), {u16(k), u16(k + 1), u16(k + 2), u16(k + 1), u16(k + 3), u16(k + 2)});
}

void VectorTriangles(u32 n, std::vector<u16>& out) {
    out.clear();
    for (u32 i = 0; i < n; ++i)
        out.push_back(u16(i));
}

template <class Visual>
void OrderedIndices(benchmark::State& state, void (*peer)(u32, std::vector<u16>&)) {
    const CMwNodRef held = MakeOrdered<Visual>(state);
    CPlugVisual& visual = static_cast<CPlugVisual&>(*held.Get());
    const u32 n = visual.GetVertexCount();
    // Two indices per vertex covers both the quads' 1.5 and the triangles' 1 per vertex. The
    // reserve keeps the peer from reallocating in timed rounds.
    std::vector<u16> ours(size_t(n) * 2), theirs;
    theirs.reserve(size_t(n) * 2);
    bench::Interleave(
        state,
        [&] {
            const u32 count = visual.GetIndexCount(nullptr);
            visual.CopyIndices(ours.data());
            benchmark::DoNotOptimize(count);
            // The buffer pointers are passed to DoNotOptimize so the writes are not discarded.
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            peer(n, theirs);
            benchmark::DoNotOptimize(theirs.data());
        });
    ours.resize(visual.GetIndexCount(nullptr));
    if (ours != theirs)
        state.SkipWithError("the index lists differ");
}

void QuadIndices(benchmark::State& state) {
    OrderedIndices<CPlugVisualQuads>(state, VectorQuads);
}

void TriangleIndices(benchmark::State& state) {
    OrderedIndices<CPlugVisualTriangles>(state, VectorTriangles);
}

template <class Visual>
void ScalingOrdered(benchmark::State& state) {
    const CMwNodRef held = MakeOrdered<Visual>(state);
    CPlugVisual& visual = static_cast<CPlugVisual&>(*held.Get());
    std::vector<u16> out(size_t(visual.GetVertexCount()) * 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(visual.GetIndexCount(nullptr));
        visual.CopyIndices(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // The complexity N is the vertex count, built in i64.
    state.SetComplexityN(i64(1) << state.range(0));
}

void ScalingQuadIndices(benchmark::State& state) {
    ScalingOrdered<CPlugVisualQuads>(state);
}

void ScalingTriangleIndices(benchmark::State& state) {
    ScalingOrdered<CPlugVisualTriangles>(state);
}

// Steps of 2 from 10 to 20 give six sizes, 3072 to 3145728 indices.
BENCHMARK(StripExpand)->DenseRange(10, 20, 2);
// There are six sizes, each at 0, 10 and 50 percent degenerate triangles, for 18 runs in all.
BENCHMARK(CleanUp)->ArgsProduct({{10, 12, 14, 16, 18, 20}, {0, 10, 50}});
BENCHMARK(Edges)->DenseRange(10, 20, 2);
BENCHMARK(Reorder)->DenseRange(10, 20, 2);
BENCHMARK_CAPTURE(Weld, duck, "Collada/duck.dae");
BENCHMARK_CAPTURE(Weld, WusonOBJ, "OBJ/WusonOBJ.obj");
// Sides of 64, 128 and 256 give 4096, 16384 and 65536 vertices.
BENCHMARK_CAPTURE(WeldPlane, floor, false)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WeldPlane, wall, true)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(QuadIndices)->DenseRange(10, 20, 2);
BENCHMARK(TriangleIndices)->DenseRange(10, 20, 2);
// Steps of 1 give the linear fits eleven points.
BENCHMARK(ScalingStripExpand)->DenseRange(10, 20, 1)->Complexity(benchmark::oN);
BENCHMARK(ScalingQuadIndices)->DenseRange(10, 20, 1)->Complexity(benchmark::oN);
BENCHMARK(ScalingTriangleIndices)->DenseRange(10, 20, 1)->Complexity(benchmark::oN);
BENCHMARK(ScalingCleanUp)->DenseRange(10, 20, 1)->Complexity(benchmark::oN);
BENCHMARK(ScalingEdges)->DenseRange(10, 20, 1)->Complexity(benchmark::oN);
BENCHMARK(ScalingReorder)->DenseRange(10, 20, 1)->Complexity(benchmark::oN);
// Powers of two are required: the scattered x pattern is a permutation only for these n.
BENCHMARK_CAPTURE(ScalingWeld, scattered, false)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 15)
    ->Complexity(benchmark::oNLogN);
BENCHMARK_CAPTURE(ScalingWeld, column, true)
    ->RangeMultiplier(2)
    ->Range(1 << 8, 1 << 15)
    ->Complexity(benchmark::oNLogN);

} // namespace
