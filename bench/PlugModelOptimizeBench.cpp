// The optimisation of a model's node tree (the tree merge, the per-node lod mesh merge, the
// surface merge and the grid split, in the export's order) on models of 2^6 to 2^12 nodes, none
// kept below the root, each node with one lod mesh of one 1 000-triangle mesh, against one
// MergeMeshes of all the meshes at their world locations (the floor: the one merge the passes end
// in). On both sides the export's private copy of the tree is made untimed before each operation.
// The complexity fit runs on the project side alone.
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "plug/model/ModelOptimize.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/SubMesh.h"

#include <malloc.h>
#include <vector>

namespace {

// Freed memory stays in the process (no trimming of the heap, no mapping per block below 32 MB),
// as in the clean-up benchmark: otherwise every operation on the larger models times the page
// faults of its fresh blocks, more or fewer of them depending on what ran before.
const bool s_KeepFreedMemory = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}();

constexpr u32 kTriangles = 1000;

// A strip of kTriangles triangles, 2 long in x and 1 wide in y.
CMwNodRef MakeStrip() {
    CMwNodRef held(new CPlugModelMesh);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    mesh.SetVertexCount(kTriangles + 2);
    for (u32 v = 0; v < kTriangles + 2; ++v)
        mesh.SetVertex(v, {f32(v / 2) * 0.004f, f32(v & 1), 0.0f});
    for (u32 t = 0; t < kTriangles; ++t) {
        const u32 p = mesh.AddPolygon(3);
        for (u32 c = 0; c < 3; ++c)
            mesh.SetPolygonVertex(p, c, t + c);
    }
    return held;
}

// n nodes, node i a child of node (i - 1) / 4, none kept below the root; each holds its own lod
// mesh of the shared strip and is placed, every other one turned about y, so that no two copies of
// the strip meet in the world and their vertices spread along x (the weld of the clean-up looks for
// neighbours along x).
struct Model {
    explicit Model(u32 n) : strip(MakeStrip()) {
        std::vector<Iso4> world(n);
        for (u32 i = 0; i < n; ++i) {
            CMwNodRef& node = nodes.emplace_back(new CPlugModelTree);
            auto& tree = static_cast<CPlugModelTree&>(*node.Get());
            tree.SetIsKeepWhenOptim(i == 0);
            const CMwNodRef lod(new CPlugModelLodMesh);
            auto& lodMesh = static_cast<CPlugModelLodMesh&>(*lod.Get());
            lodMesh.SetLevelCount(1);
            lodMesh.SetLevelMeshCount(0, 1);
            lodMesh.SetLevelMesh(0, 0, static_cast<CPlugModelMesh*>(strip.Get()));
            tree.SetLodMeshCount(1);
            tree.SetLodMesh(0, &lodMesh);
            // World: turned by 30 degrees about y for odd i, at x = 0.0123457 i, z = 3 i. Local:
            // the parent's inverse first.
            const f32 c = 0.8660254f, s = 0.5f;
            world[i] = Iso4(i & 1 ? Mat3{c, 0, s, 0, 1, 0, -s, 0, c} : Mat3{},
                            Vec3{0.0123457f * f32(i), 0.0f, 3.0f * f32(i)});
            tree.m_Location = world[i];
            if (i) {
                const u32 parent = (i - 1) / 4;
                Iso4 inverse;
                inverse.SetInverse(world[parent]);
                tree.m_Location.MultInPlaceBy(inverse);
                static_cast<CPlugModelTree&>(*nodes[parent].Get()).AddChild(&tree);
            }
            meshes.push_back(static_cast<CPlugModelMesh*>(strip.Get()));
        }
        // The floor merges in the root's frame, as the passes do.
        Iso4 inverseRoot;
        inverseRoot.SetInverse(world[0]);
        for (u32 i = 0; i < n; ++i) {
            locations.push_back(world[i]);
            locations.back().MultInPlaceBy(inverseRoot);
        }
    }

    CPlugModelTree& Root() const { return static_cast<CPlugModelTree&>(*nodes[0].Get()); }

    CMwNodRef strip;
    std::vector<CMwNodRef> nodes;
    std::vector<const CPlugModelMesh*> meshes;
    std::vector<Iso4> locations;
};

// The export's private copy: new nodes with the source's lists, sharing its lod meshes.
CMwNodRef CopyTree(const CPlugModelTree& source) {
    CMwNodRef held(new CPlugModelTree);
    auto& node = static_cast<CPlugModelTree&>(*held.Get());
    node.SetIsKeepWhenOptim(source.IsKeepWhenOptim());
    node.m_Location = source.m_Location;
    node.SetLodMeshCount(source.m_LodMeshes.m_Count);
    for (u32 i = 0; i < source.m_LodMeshes.m_Count; ++i) {
        node.SetLodMesh(i, source.m_LodMeshes.m_Items[i]);
        node.m_LodMeshesLocs.m_Items[i] = source.m_LodMeshesLocs.m_Items[i];
    }
    for (u32 i = 0; i < source.GetChildCount(); ++i)
        node.AddChild(static_cast<CPlugModelTree*>(CopyTree(*source.GetChild(i)).Get()));
    return held;
}

constexpr u32 kAllPasses = kPlugModelOptimizePerNode | kPlugModelOptimizeSurfaceMerge;

void Optimize(benchmark::State& state) {
    RegisterPlugBenchEngine("modeloptimizebench");
    const Model model(u32(state.range(0)));
    CMwNodRef copy;
    u32 polygons = 0, peerPolygons = 0;
    bench::InterleaveWithSetup(
        state, [&] { copy = CopyTree(model.Root()); },
        [&] {
            const CMwNodRef optimized =
                OptimizeModelTree(static_cast<CPlugModelTree&>(*copy.Get()), kAllPasses);
            polygons = static_cast<CPlugModelTree&>(*optimized.Get())
                           .m_LodMeshes.m_Items[0]
                           ->GetLevelMesh(0, 0)
                           ->GetPolyCount();
        },
        [&] { copy = CopyTree(model.Root()); },
        [&] {
            const CMwNodRef merged = MergeMeshes(model.meshes, model.locations);
            peerPolygons = static_cast<CPlugModelMesh&>(*merged.Get()).GetPolyCount();
        });
    state.counters["nodes"] = double(state.range(0));
    state.counters["triangles_out"] = polygons;
    state.counters["peer_triangles_out"] = peerPolygons;
}

void ScalingOptimize(benchmark::State& state) {
    RegisterPlugBenchEngine("modeloptimizebench");
    const Model model(u32(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const CMwNodRef copy = CopyTree(model.Root());
        state.ResumeTiming();
        const CMwNodRef optimized =
            OptimizeModelTree(static_cast<CPlugModelTree&>(*copy.Get()), kAllPasses);
        benchmark::DoNotOptimize(optimized.Get());
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(Optimize)->RangeMultiplier(2)->Range(1 << 6, 1 << 12)->Unit(benchmark::kMillisecond);
BENCHMARK(ScalingOptimize)
    ->RangeMultiplier(2)
    ->Range(1 << 6, 1 << 12)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
