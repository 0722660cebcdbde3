// Merging a scene tree's visuals: MergeVisuals on a root with 2^6 to 2^12 leaves, each with a
// visual of its own (a 10 x 10 grid: 100 vertices, 162 triangles) drawn with one of four shaders
// (distinct nods that save to the same bytes, so the shader comparison runs), against the floor
// of the same work: the same vertex and index arrays concatenated per shader into std::vectors,
// the indices offset. Both sides start from nothing at each operation (the previous result is
// released untimed). Pairs alternate rounds; the complexity fit runs on the project side alone.
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeMerge.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisualIndexed.h"

#include <array>
#include <cstdlib>
#include <malloc.h>
#include <vector>

namespace {

// Freed memory stays in the process for both sides, as in string_bench: a merge of 2^12 leaves
// makes 16 MB of merged arrays, which the C library's default gives back to the kernel when the
// result is released, so that every round would time the page faults of this virtual machine
// (about 40 us a leaf from 2^11 leaves up) instead of the merge.
const bool s_KeepFreedMemory = [] {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}();

constexpr u32 kShaders = 4;
constexpr u32 kGrid = 10;

// The leaves' visual: a grid of kGrid x kGrid vertices shifted along x.
CMwNodRef Grid(f32 x) {
    CMwNodRef held(new CPlugVisualIndexedTriangles);
    PlugVertexArray vertices = PlugAllocateVertices(kGrid * kGrid);
    for (u32 i = 0; i < kGrid * kGrid; ++i) {
        vertices[i].m_Position = Vec3{x + f32(i % kGrid), f32(i / kGrid), 0.0f};
        vertices[i].m_Normal = Vec3{0.0f, 0.0f, 1.0f};
        vertices[i].m_Color[3] = 1.0f;
    }
    CFastBuffer<u16> indices;
    indices.Reserve((kGrid - 1) * (kGrid - 1) * 6);
    for (u32 r = 0; r + 1 < kGrid; ++r)
        for (u32 c = 0; c + 1 < kGrid; ++c) {
            const u16 a = u16(r * kGrid + c), b = u16(a + 1), d = u16(a + kGrid), e = u16(d + 1);
            for (const u16 index : {a, b, e, a, e, d})
                indices.m_Items[indices.m_Count++] = index;
        }
    static_cast<CPlugVisualIndexedTriangles*>(held.Get())
        ->SetGeometry(kGrid * kGrid, std::move(vertices), std::move(indices));
    return held;
}

struct MergeTree {
    explicit MergeTree(u32 n) : root(new CPlugTree) {
        RegisterPlugBenchEngine("treemergebench");
        for (u32 s = 0; s < kShaders; ++s)
            shaders[s].Set(new CPlugShaderApply);
        for (u32 i = 0; i < n; ++i) {
            const CMwNodRef visual = Grid(f32(i));
            auto* leaf = new CPlugTree;
            leaf->SetVisual(static_cast<CPlugVisual*>(visual.Get()),
                            static_cast<CPlugShader*>(shaders[i % kShaders].Get()), nullptr, false);
            Root()->AddChild(leaf);
        }
        Root()->UpdateBBox(true);
    }
    CPlugTree* Root() const { return static_cast<CPlugTree*>(root.Get()); }

    std::array<CMwNodRef, kShaders> shaders;
    CMwNodRef root;
};

// The vertices of every merged visual of a result.
u64 MergedVertices(CPlugTree* result) {
    u64 total = 0;
    CPlugTreeIterator walk(result, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        if (CPlugVisual* visual = node->GetVisual())
            total += visual->GetVertexCount();
    return total;
}

// The floor: per shader, the leaves' vertex records and their indices (offset) appended.
struct Concatenation {
    void Run(const MergeTree& tree) {
        for (u32 i = 0; i < tree.Root()->m_Childs.m_Count; ++i) {
            CPlugTree* leaf = tree.Root()->m_Childs.m_Items[i];
            auto* visual = static_cast<CPlugVisualIndexed*>(leaf->GetVisual());
            const u32 s = i % kShaders;
            const u16 base = u16(vertices[s].size());
            const SPlugVertex3D* from = visual->GetOwnVertices();
            vertices[s].insert(vertices[s].end(), from, from + visual->GetOwnVertexCount());
            u32 count = 0;
            const u16* list = nullptr;
            visual->GetIndexArray(&count, &list);
            for (u32 k = 0; k < count; ++k)
                indices[s].push_back(u16(base + list[k]));
        }
    }
    void Clear() {
        for (u32 s = 0; s < kShaders; ++s) {
            vertices[s] = {};
            indices[s] = {};
        }
    }
    u64 Vertices() const {
        u64 total = 0;
        for (const auto& v : vertices)
            total += v.size();
        return total;
    }

    std::array<std::vector<SPlugVertex3D>, kShaders> vertices;
    std::array<std::vector<u16>, kShaders> indices;
};

void Pair(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    MergeTree tree(n);
    const CPlugTreeMergeOptions options;
    CMwNodRef result;
    Concatenation peer;
    bench::InterleaveWithSetup(
        state, [&] { result.Set(nullptr); }, [&] { tree.Root()->MergeVisuals(result, options); },
        [&] { peer.Clear(); }, [&] { peer.Run(tree); });
    // Both sides made every vertex once.
    if (!result || MergedVertices(static_cast<CPlugTree*>(result.Get())) != u64(n) * 100 ||
        peer.Vertices() != u64(n) * 100)
        std::abort();
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

void Scaling(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    MergeTree tree(n);
    const CPlugTreeMergeOptions options;
    CMwNodRef result;
    for (auto _ : state) {
        state.PauseTiming();
        result.Set(nullptr);
        state.ResumeTiming();
        tree.Root()->MergeVisuals(result, options);
    }
    state.SetComplexityN(n);
}

} // namespace

BENCHMARK(Pair)->RangeMultiplier(2)->Range(1 << 6, 1 << 12)->Unit(benchmark::kMicrosecond);
BENCHMARK(Scaling)
    ->RangeMultiplier(2)
    ->Range(1 << 6, 1 << 12)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
