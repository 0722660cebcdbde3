// Solids: MakeTreeIdsUnique over balanced trees of 2^10 to 2^16 rooted nodes (8 children each),
// half of them sharing one of 16 names, a quarter unassigned and a quarter unique numbers, against
// a peer that hands out the same ids in the same pre-order with a std::unordered_map from text to
// the last suffix and std::to_chars. The ids are put back untimed before every operation. The
// complexity fit runs on the project side alone.
// ScalingLoadGenerators: the load of a solid archive whose root holds 2^10 to 2^14 rooted
// children, each generating one small model (a node with a lod mesh of one triangle), as a scene
// placing thousands of instances does: the walk that generates them makes the ids unique and
// updates the boxes once, so the load is linear in the number of children.
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "core/nod/MwId.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeWalk.h"
#include "system/archive/SystemArchive.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr u32 kNames = 16;

void RegisterClasses() {
    RegisterPlugBenchEngine("plug-solid-bench-engine");
}

// The id node i starts with: a shared name (even i), unassigned (i % 4 == 1) or a unique number.
std::string NameOf(u32 i) {
    return "Part" + std::to_string((i / 2) % kNames);
}

struct SolidSide {
    explicit SolidSide(u32 n) : solid(new CPlugSolid) {
        RegisterClasses();
        std::vector<CPlugTree*> made(n);
        for (u32 i = 0; i < n; ++i) {
            made[i] = new CPlugTree;
            made[i]->SetFlag(CPlugTree::s_IsRootedBit, true);
            if (i)
                made[(i - 1) / 8]->AddChild(made[i]);
        }
        Get().SetTree(made[0]);
        CPlugTreeIterator walk(made[0], CPlugTreeIterator::s_ModeAll);
        for (u32 i = 0; CPlugTree* node = walk.Next(); ++i) {
            CMwId id;
            if (i % 2 == 0)
                id.SetFromName(NameOf(i).c_str());
            else if (i % 4 == 3)
                id.m_Value = i;
            nodes.push_back(node);
            ids.push_back(id);
        }
        counter = n + 1;
    }
    CPlugSolid& Get() { return *static_cast<CPlugSolid*>(solid.Get()); }
    void Setup() {
        for (size_t i = 0; i < nodes.size(); ++i)
            nodes[i]->m_Id = ids[i];
        Get().m_NextNodeId = counter;
    }
    void Run() { Get().MakeTreeIdsUnique(); }

    CMwNodRef solid;
    std::vector<CPlugTree*> nodes;
    std::vector<CMwId> ids;
    u32 counter = 0;
};

// The peer: the same ids over a pre-order list of texts ("" unassigned, "#n" a number).
struct PlainSide {
    explicit PlainSide(u32 n) {
        for (u32 i = 0; i < n; ++i)
            start.push_back(i % 2 == 0   ? NameOf(i)
                            : i % 4 == 1 ? std::string()
                                         : "#" + std::to_string(i));
        counter = n + 1;
    }
    void Setup() {
        ids = start;
        next = counter;
        seen.clear();
    }
    std::string Number(u32 value) {
        char text[16] = "#";
        const auto end = std::to_chars(text + 1, text + sizeof text, value).ptr;
        return std::string(text, end);
    }
    void Run() {
        for (std::string& id : ids) {
            if (id.empty() ||
                (id[0] == '#' && (std::stoul(id.substr(1)) >= next || seen.count(id) != 0))) {
                id = Number(next++);
                seen.emplace(id, 0);
            } else if (id[0] == '#' || seen.count(id) == 0) {
                seen.emplace(id, 0);
            } else {
                u32& suffix = seen[id];
                std::string candidate;
                do {
                    char digits[16] = {' ', ' '};
                    ++suffix;
                    const auto end = std::to_chars(digits + 1, digits + sizeof digits, suffix).ptr;
                    // Two characters at least, padded with a space.
                    const char* from = end - digits - 1 >= 2 ? digits + 1 : end - 2;
                    candidate = id + "_" + std::string(from, size_t(end - from));
                } while (seen.count(candidate) != 0);
                seen.emplace(candidate, 0);
                id = candidate;
            }
        }
    }

    std::vector<std::string> start;
    std::vector<std::string> ids;
    std::unordered_map<std::string, u32> seen;
    u32 counter = 0;
    u32 next = 0;
};

void MakeIdsUnique(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    SolidSide project(n);
    PlainSide peer(n);
    // Both sides must give the same ids.
    project.Setup();
    project.Run();
    peer.Setup();
    peer.Run();
    for (size_t i = 0; i < project.nodes.size(); ++i) {
        const CMwId& id = project.nodes[i]->m_Id;
        const std::string text = id.GetKind() == CMwId::KindNumber
                                     ? "#" + std::to_string(id.m_Value)
                                     : std::string(id.ToString().GetText());
        if (text != peer.ids[i]) {
            state.SkipWithError(("the peer's id " + peer.ids[i] + " differs from " + text).c_str());
            return;
        }
    }
    bench::InterleaveWithSetup(
        state, [&] { project.Setup(); }, [&] { project.Run(); }, [&] { peer.Setup(); },
        [&] { peer.Run(); });
}

void ScalingMakeIdsUnique(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    SolidSide project(n);
    for (auto _ : state) {
        state.PauseTiming();
        project.Setup();
        state.ResumeTiming();
        project.Run();
    }
    state.SetComplexityN(n);
}

// The archive of a solid whose root holds n rooted children, each with a small model as its
// generator, saved before it was generated.
void GeneratorsImage(u32 n, CClassicBufferMemory& image) {
    CMwNodRef mesh(new CPlugModelMesh);
    auto& triangle = *static_cast<CPlugModelMesh*>(mesh.Get());
    const u32 p = triangle.AddPolygon(3);
    const Vec3 corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (u32 c = 0; c < 3; ++c) {
        const u32 v = triangle.AddVertex();
        triangle.SetVertex(v, corners[c]);
        triangle.SetPolygonVertex(p, c, v);
    }
    CMwNodRef lodHeld(new CPlugModelLodMesh);
    auto& lod = *static_cast<CPlugModelLodMesh*>(lodHeld.Get());
    lod.SetLevelCount(1);
    lod.SetLevelDistance(0, CPlugModelLodMesh::s_FarDistance);
    lod.SetLevelMeshCount(0, 1);
    lod.SetLevelMesh(0, 0, &triangle);
    auto* node = new CPlugModelTree;
    node->SetIdName("Small");
    node->SetLodMeshCount(1);
    node->SetLodMesh(0, &lod);
    CMwNodRef model(new CPlugModel);
    static_cast<CPlugModel*>(model.Get())->SetModelTree(node);
    const CMwNodRef solid(new CPlugSolid);
    auto* root = new CPlugTree;
    for (u32 i = 0; i < n; ++i) {
        auto* child = new CPlugTree;
        child->SetFlag(CPlugTree::s_IsRootedBit, true);
        Iso4 location;
        location.t = Vec3{f32(i % 100), 0.0f, f32(i / 100)};
        child->SetLocation(location);
        child->SetUseLocation(true);
        child->SetGenerator(static_cast<CPlugModel*>(model.Get()), false);
        root->AddChild(child);
    }
    // Generated as the solid takes it; the save keeps the rooted children and their generator
    // only, as a generator's content is not saved.
    static_cast<CPlugSolid*>(solid.Get())->SetTree(root);
    if (SaveNodToMemoryBuffer(&image, solid.Get(), 0) != 1)
        std::abort();
}

void ScalingLoadGenerators(benchmark::State& state) {
    RegisterClasses();
    const u32 n = u32(state.range(0));
    CClassicBufferMemory image;
    GeneratorsImage(n, image);
    u32 nodes = 0;
    for (auto _ : state) {
        image.Rewind();
        CMwNod* loaded = nullptr;
        if (LoadNodFromMemoryBuffer(&image, &loaded) != 1 || !loaded) {
            state.SkipWithError("the archive did not load");
            return;
        }
        const CMwNodRef held(loaded);
        nodes = static_cast<CPlugSolid*>(loaded)->GetTree()->CountNodes(false, false);
    }
    state.counters["nodes"] = nodes;
    state.counters["archive_bytes"] = image.GetSize();
    state.SetComplexityN(n);
}

} // namespace

BENCHMARK(MakeIdsUnique)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ScalingMakeIdsUnique)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(ScalingLoadGenerators)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
