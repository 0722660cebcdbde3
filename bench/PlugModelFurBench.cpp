// Fur grown over sources of 2^10 to 2^17 triangles, two strands a triangle (DoubleLayer), with
// variation on every size: CPlugModelFur::BuildMesh against building the same number of
// four-corner polygons with the same positions and corner normals through the mesh's own
// SetVertexCount, AddPolygon and corner setters (the floor: the writes without the strands'
// geometry and random draws). Pairs alternate rounds; the complexity fit runs on the project
// side alone.
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/tree/PlugModelFur.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A strip of n triangles over n + 2 vertices, on a wavy surface whose corner normals lean
// every way but never along the grow direction (0, -1, 0).
CMwNodRef MakeSource(u32 n) {
    CMwNodRef held(new CPlugModelMesh);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetVertexCount(n + 2);
    for (u32 v = 0; v < n + 2; ++v)
        mesh.SetVertex(v, {f32(v & 1023) * 0.5f, f32(v >> 10), std::sin(f32(v) * 0.01f)});
    for (u32 t = 0; t < n; ++t) {
        const u32 p = mesh.AddPolygon(3);
        const f32 a = f32(t) * 0.001f;
        for (u32 c = 0; c < 3; ++c) {
            mesh.SetPolygonVertex(p, c, t + c);
            mesh.SetPolygonNormal(p, c, {0.3f * std::cos(a), 0.2f, 1.0f + 0.3f * std::sin(a)});
        }
    }
    return held;
}

CMwNodRef MakeFur() {
    CMwNodRef held(new CPlugModelFur);
    auto& fur = static_cast<CPlugModelFur&>(*held.Get());
    fur.m_RandSeed = 12345;
    fur.m_DirVar = 0.5f;
    fur.m_StickToSkinVar = 0.5f;
    fur.m_WidthVar = 0.5f;
    fur.m_LengthVar = 0.5f;
    fur.m_NormalBend = 0.25f;
    fur.m_DoubleLayer = 1;
    return held;
}

// The floor: the fur's positions and corner normals written into a new mesh of as many quads.
struct Floor {
    explicit Floor(const CPlugModelMesh& fur) : positions(fur.m_Vertices) {
        normals = fur.m_Groups.at(0).m_Normals;
    }
    void Build() const {
        const CMwNodRef held(new CPlugModelMesh);
        auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
        mesh.SetPolyIsVertexNormal(true);
        const u32 count = u32(positions.size());
        mesh.SetVertexCount(count);
        for (u32 q = 0; 4 * q < count; ++q) {
            const u32 p = mesh.AddPolygon(4);
            for (u32 c = 0; c < 4; ++c) {
                mesh.SetVertex(4 * q + c, positions[4 * q + c]);
                mesh.SetPolygonVertex(p, c, 4 * q + c);
                mesh.SetPolygonNormal(p, c, normals[4 * q + c]);
            }
        }
        benchmark::DoNotOptimize(mesh.m_Groups.data());
    }
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
};

void BuildFur(benchmark::State& state) {
    RegisterPlugBenchEngine("furbench");
    const u32 n = u32(state.range(0));
    const CMwNodRef source = MakeSource(n);
    const CMwNodRef fur = MakeFur();
    const auto& grower = static_cast<const CPlugModelFur&>(*fur.Get());
    const auto& from = static_cast<const CPlugModelMesh&>(*source.Get());
    const CMwNodRef model = grower.BuildMesh(from);
    const Floor floor(static_cast<const CPlugModelMesh&>(*model.Get()));
    if (floor.positions.size() != 8 * size_t(n))
        std::abort();
    bench::Interleave(
        state,
        [&] {
            const CMwNodRef built = grower.BuildMesh(from);
            benchmark::DoNotOptimize(built.Get());
        },
        [&] { floor.Build(); });
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

void ScalingBuildFur(benchmark::State& state) {
    RegisterPlugBenchEngine("furbench");
    const CMwNodRef source = MakeSource(u32(state.range(0)));
    const CMwNodRef fur = MakeFur();
    const auto& grower = static_cast<const CPlugModelFur&>(*fur.Get());
    for (auto _ : state) {
        const CMwNodRef built = grower.BuildMesh(static_cast<const CPlugModelMesh&>(*source.Get()));
        benchmark::DoNotOptimize(built.Get());
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BuildFur)->RangeMultiplier(2)->Range(1 << 10, 1 << 17)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScalingBuildFur)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 17)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

} // namespace
