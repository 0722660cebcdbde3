// Fuzzes the loading of archive images whose main nod is a scene tree node: children stored
// inline or referenced again, visuals, shaders, materials, surfaces, the test generator, bones,
// functions, nodes linked to the nodes of a model solid and the older chunk forms, with the core,
// system and plug classes and the test generator registered.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation, and a failed load
// leaves no nod behind. A loaded tree (a level-of-detail or light node as well as a plain one)
// then goes through the whole-tree operations (boxes, counts, searches, clones, instances, private
// copies, a rotation, the skin set-up, hiding) and its level and light nodes through theirs, with
// values read from the input; saved and loaded once, it saves, loads and saves again to the same
// bytes. Before all that, the loaded tree is merged (MergeVisuals) with options read from the
// input: the result is a tree (no node reached twice, every child's parent its node), every visual
// the merge made names only its own vertices, and the result saves, loads and saves again to the
// same bytes. A tree read flat (its nodes listed after being read elsewhere) whose bodies would
// nest deeper than a reader takes is refused by the save instead.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzPictureLimit.h"
#include "FuzzReader.h"
#include "FuzzTreeLevels.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeMerge.h"
#include "plug/tree/PlugTreeVisualMip.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisual.h"
#include "system/SystemClasses.h"
#include "system/fid/SystemFidFile.h"
#include "tests/plug/support/TreeTestNods.h"

#include <bit>
#include <memory>
#include <unordered_set>
#include <vector>

namespace {

// The tree merged with options from the input's last bytes; the checks of the file's comment.
void MergeAndCheck(CPlugTree& tree, const u8* data, size_t size) {
    const size_t tail = std::min<size_t>(size, 64);
    CFuzzReader in{data + size - tail, tail};
    CPlugTreeMergeOptions options;
    options.m_Flags = in.Byte() & 0x0B;
    const u32 switches = in.Byte();
    options.m_MakeStatic = switches & 1;
    options.m_ApplyRequirements = (switches >> 1) & 1;
    options.m_Strip = (switches >> 2) & 1;
    options.m_StripMode = (switches >> 3) & 1;
    options.m_MaxExtent = std::bit_cast<f32>(in.Word());
    options.m_MaxVertices = in.Word();
    for (u32& value : options.m_PostProcessValues)
        value = in.Word();
    options.m_ModelVertexLimit = in.Word();

    std::unordered_set<CPlugVisual*> sourceVisuals;
    CPlugTreeIterator sourceWalk(&tree, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = sourceWalk.Next())
        sourceVisuals.insert(node->GetVisual());
    CMwNodRef out;
    tree.MergeVisuals(out, options);
    if (!out)
        return;
    auto* merged = static_cast<CPlugTree*>(out.Get());
    FUZZ_CHECK(merged->m_Parent == nullptr);
    // A walk that checks each node's children point back at it and reaches no node twice.
    std::unordered_set<CPlugTree*> seen;
    std::vector<CPlugTree*> stack{merged};
    std::vector<u16> indices;
    while (!stack.empty()) {
        CPlugTree* node = stack.back();
        stack.pop_back();
        FUZZ_CHECK(seen.insert(node).second);
        for (u32 i = 0; i < node->GetChildCount(); ++i)
            if (CPlugTree* child = node->GetChild(i)) {
                FUZZ_CHECK(child->m_Parent == node);
                stack.push_back(child);
            }
        CPlugVisual* visual = node->GetVisual();
        if (!visual || sourceVisuals.count(visual))
            continue;
        indices.resize(visual->GetIndexCount(nullptr));
        visual->CopyIndices(indices.data());
        const u32 vertices = visual->GetVertexCount();
        for (const u16 index : indices)
            FUZZ_CHECK(index < vertices);
    }
    CClassicBufferMemory image;
    if (!FuzzSaveBytes(merged, image))
        return;
    std::unique_ptr<CSystemFidMemory> fid(new CSystemFidMemory);
    CSystemArchive loader;
    CMwNodRef loaded(FuzzLoadBytes(loader, fid.get(), image.GetData(), image.GetSize()));
    FUZZ_CHECK(loaded.Get() != nullptr);
    FUZZ_CHECK(loaded->GetClassId() == merged->GetClassId());
    FuzzCheckSaveReloads(loaded.Get());
}

// The operations over a loaded tree; each must leave the tree whole.
void Exercise(CPlugTree& tree) {
    tree.UpdateBBox(true);
    const u32 all = tree.CountNodes(false, false);
    FUZZ_CHECK(tree.CountNodes(true, true) <= all);
    // The ids of the first nodes in pre-order, each searched from the root.
    CPlugTreeIterator walk(&tree, CPlugTreeIterator::s_ModeAll);
    u32 searched = 0;
    while (CPlugTree* node = walk.Next()) {
        if (++searched > 64)
            break;
        if (CPlugTree* found = tree.FindById(node->m_Id))
            FUZZ_CHECK(found->m_Id == node->m_Id || node->m_Id.m_Value == CMwId::Unassigned);
    }
    {
        const CMwNodRef rooted(tree.CloneRooted());
        FUZZ_CHECK(rooted.Get() != nullptr);
        FUZZ_CHECK(static_cast<CPlugTree*>(rooted.Get())->CountNodes(false, false) <= all);
        const CMwNodRef instance(tree.Instantiate());
        FUZZ_CHECK(instance.Get() != nullptr);
    }
    tree.MakeOwnCopiesRecursive(true, 0xFFFFFFFF);
    Iso4 rotation;
    rotation.R.m00 = 0.0f;
    rotation.R.m01 = -1.0f;
    rotation.R.m10 = 1.0f;
    rotation.R.m11 = 0.0f;
    rotation.t = {1.0f, 2.0f, 3.0f};
    tree.Transform(rotation);
    tree.SetupSkinBones();
    tree.HideEmptyNodes();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList, g_PlugTreeTestClassList});
    FuzzLimitPictures();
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
        if (nod && nod->IsKindOf(CPlugTree::s_ClassId)) {
            auto& tree = static_cast<CPlugTree&>(*nod.Get());
            MergeAndCheck(tree, data, size);
            Exercise(tree);
            FuzzDriveLevelsAndLights(tree, data, size);
            // A release load forces some flags and roots every node: the tree is saved and
            // loaded once before the bytes must repeat.
            CClassicBufferMemory image;
            if (FuzzSaveBytes(&tree, image)) {
                std::unique_ptr<CSystemFidMemory> loadedFid(new CSystemFidMemory);
                CSystemArchive loader;
                CMwNodRef loaded(
                    FuzzLoadBytes(loader, loadedFid.get(), image.GetData(), image.GetSize()));
                FUZZ_CHECK(loaded.Get() != nullptr);
                FUZZ_CHECK(loaded->GetClassId() == tree.GetClassId());
                FuzzCheckSaveReloads(loaded.Get());
            }
        }
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
