// Solids: MakeTreeIdsUnique over balanced trees of 2^10 to 2^16 rooted nodes (8 children each),
// half of them sharing one of 16 names, a quarter unassigned and a quarter unique numbers, against
// a peer that hands out the same ids in the same pre-order with a std::unordered_map from text to
// the last suffix and std::to_chars. The ids are put back untimed before every operation. The
// complexity fit runs on the project side alone.
#include "BenchPair.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeWalk.h"
#include "system/SystemClasses.h"

#include <charconv>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr u32 kNames = 16;

void RegisterClasses() {
    static const bool done = [] {
        g_ClassicLog.m_SuspendCount = 1;
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_SystemClassList);
        CMwClassRegistry::AddClassList(g_PlugClassList);
        CMwClassRegistry::Init();
        return true;
    }();
    (void)done;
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
