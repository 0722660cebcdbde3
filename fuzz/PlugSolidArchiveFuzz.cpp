// Fuzzes the loading of archive images whose main nod is a solid: its tree stored inline or
// referenced, a model solid in the same archive, the physics record, the counter of node ids and
// the older chunk forms, with the core, system and plug classes registered.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation, and a failed load
// leaves no nod behind (a loop of solids holding each other would). A loaded solid then describes
// itself without finding a stale pointer, finds every node by its id, renames a node to a taken
// name (the ids stay unique), instantiates its tree (nodes linked to a model follow their model
// node), turns its model off and on, drops it (no node stays linked), drives the level and light
// nodes of its tree with values read from the input (inside the solid: inserted levels are
// generated and given ids of their own) and bounds its tree; saved and loaded once (a load that
// fails only when its work passed the generation's bounds), it saves, loads and saves again to
// the same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzGenerationBounds.h"
#include "FuzzPictureLimit.h"
#include "FuzzTreeLevels.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeWalk.h"
#include "system/SystemClasses.h"
#include "system/fid/SystemFidFile.h"

#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace {

// The most nodes searched one by one.
constexpr u32 kSearched = 256;

// The name-scope roots of the tree in pre-order; with reachable, only those the searches reach
// (every node above them a name-scope root too).
std::vector<CPlugTree*> Authored(CPlugTree* tree, bool reachable) {
    std::vector<CPlugTree*> nodes;
    CPlugTreeIterator walk(tree, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next()) {
        if (!node->IsNameScopeRoot())
            continue;
        bool reached = true;
        for (CPlugTree* above = node->m_Parent; reachable && above && reached;
             above = above->m_Parent)
            reached = above->IsNameScopeRoot();
        if (reached)
            nodes.push_back(node);
    }
    return nodes;
}

void CheckUniqueIds(CPlugSolid& solid, u32 counterBefore) {
    CPlugTree* tree = solid.GetTree();
    if (!tree)
        return;
    const std::vector<CPlugTree*> nodes = Authored(tree, false);
    // A counter near the end of the number range runs out and leaves nodes unassigned: only a
    // counter with room for every node promises unique ids.
    if (counterBefore >= 0x40000000u - 2 * u32(nodes.size()) - 2)
        return;
    // A tree counted as one node has only its root made unique.
    if (tree->CountNodes(false, true) <= 1)
        return;
    std::set<u32> seen;
    for (CPlugTree* node : nodes) {
        FUZZ_CHECK(node->m_Id.m_Value != CMwId::Unassigned);
        FUZZ_CHECK(seen.insert(node->m_Id.m_Value).second);
    }
}

void Exercise(CPlugSolid& solid, const u8* data, size_t size) {
    {
        CClassicString text;
        FUZZ_CHECK(solid.Describe(text) == 1);
        FUZZ_CHECK(std::string_view(text.GetText(), text.GetLength()).find("!! Invalid") ==
                   std::string_view::npos);
    }
    if (CPlugTree* tree = solid.GetTree()) {
        FUZZ_CHECK(tree->m_Solid == &solid);
        FUZZ_CHECK(solid.m_Physics.m_PhysicsTree == tree);
        const std::vector<CPlugTree*> nodes = Authored(tree, true);
        for (u32 i = 0; i < nodes.size() && i < kSearched; ++i)
            if (nodes[i]->m_Id.m_Value != CMwId::Unassigned)
                FUZZ_CHECK(solid.FindTreeNode(nodes[i]->m_Id) != nullptr);
        // A node renamed to the root's name gets a name of its own.
        if (nodes.size() >= 2 && nodes[0]->m_Id.IsName()) {
            const u32 counter = solid.m_NextNodeId;
            nodes.back()->SetId(nodes[0]->m_Id);
            CheckUniqueIds(solid, counter);
        }
        const CMwNodRef instance(tree->Instantiate());
        FUZZ_CHECK(instance.Get() != nullptr);
    }
    solid.SetUseModel(false);
    solid.SetUseModel(true);
    solid.DropModel(false);
    FUZZ_CHECK(solid.GetModel() == nullptr);
    if (CPlugTree* tree = solid.GetTree()) {
        {
            CPlugTreeIterator walk(tree, CPlugTreeIterator::s_ModeAll);
            while (CPlugTree* node = walk.Next())
                FUZZ_CHECK(node->GetModel() == nullptr);
        }
        const u32 counter = solid.m_NextNodeId;
        FuzzDriveLevelsAndLights(*tree, data, size);
        FUZZ_CHECK(tree->m_Solid == &solid);
        CheckUniqueIds(solid, counter);
        tree->UpdateBBox(true);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
    FuzzLimitPictures();
    FuzzLowerGenerationBounds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const u32 before = CMwNod::GetLiveNodCount();
    {
        std::unique_ptr<CSystemFidMemory> fid(new CSystemFidMemory);
        CSystemArchive archive;
        CMwNodRef nod(FuzzLoadBytes(archive, fid.get(), data, size));
        if (nod && nod->IsKindOf(CPlugSolid::s_ClassId)) {
            auto& solid = static_cast<CPlugSolid&>(*nod.Get());
            Exercise(solid, data, size);
            // A release load forces flags on the tree's nodes: the solid is saved and loaded once
            // before the bytes must repeat.
            CClassicBufferMemory image;
            if (FuzzSaveBytes(&solid, image)) {
                std::unique_ptr<CSystemFidMemory> loadedFid(new CSystemFidMemory);
                CSystemArchive loader;
                CMwNodRef loaded(
                    FuzzLoadBytes(loader, loadedFid.get(), image.GetData(), image.GetSize()));
                // What the exercise made may pass the bounds once loaded: that load fails whole.
                FUZZ_CHECK(loaded.Get() != nullptr || CPlugGenerationBudget::IsCut());
                if (loaded.Get()) {
                    FUZZ_CHECK(loaded->GetClassId() == solid.GetClassId());
                    FuzzCheckSaveReloads(loaded.Get());
                }
            }
        }
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
