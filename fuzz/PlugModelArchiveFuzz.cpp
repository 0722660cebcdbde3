// Fuzzes the loading of archive images whose main nod is an editable model, a model node or a
// lod mesh: the current chunks and the older node, lod mesh and model forms, nodes listed inline
// or referenced again, meshes, extension nods and child generators, with the core, system and
// plug classes registered.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation, and a failed load
// leaves no nod behind. A loaded node tree is a tree: every child names its parent, heights
// agree, no tree passes 1024 levels, every list holds nods of its class and every location list
// its list's count; both walks visit it whole, every member answers; it saves (unless its bodies
// would nest deeper than a reader takes: then the save is refused), loads and saves again to the
// same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "plug/PlugClasses.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "system/SystemClasses.h"
#include "system/fid/SystemFidFile.h"

#include <algorithm>
#include <memory>

namespace {

constexpr const char* kModelMembers[] = {"IsSaveGenerated", "IsToKeepInSaveAsRelease", "Origin",
                                         "ExportScale", "ModelTree"};
constexpr const char* kNodeMembers[] = {"Childs",          "LodMeshes",     "Surfaces",
                                        "IsKeepWhenOptim", "RotationPivot", "ScalePivot",
                                        "Location",        "ChildGens",     "ChildGensLocs"};
constexpr const char* kLodMembers[] = {"SplitGridIsUse", "SplitGridCellSize", "SplitGridOrigin"};

template <size_t N>
void ReadMembers(CMwNod& nod, const char* const (&names)[N]) {
    for (const char* name : names) {
        CMwMemberPath path;
        FUZZ_CHECK(path.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(name)) == 0);
        CMwParamValue out;
        FUZZ_CHECK(nod.GetParam(&path, &out) == 0);
    }
}

void ExerciseLodMesh(CPlugModelLodMesh& lod) {
    ReadMembers(lod, kLodMembers);
    (void)lod.IsSplitGridUsed();
    for (u32 l = 0; l < lod.GetLevelCount(); ++l)
        for (u32 i = 0; i < lod.m_Levels[l].m_Meshes.size(); ++i)
            FUZZ_CHECK(lod.GetLevelMesh(l, i) &&
                       lod.GetLevelMesh(l, i)->IsKindOf(CPlugModelMesh::s_ClassId));
}

template <class T>
void CheckList(const CFastBuffer<T*>& list, const CFastBuffer<Iso4>* locations, u32 classId) {
    if (locations)
        FUZZ_CHECK(locations->m_Count == list.m_Count);
    for (u32 i = 0; i < list.m_Count; ++i)
        FUZZ_CHECK(list.m_Items[i] && list.m_Items[i]->IsKindOf(classId));
}

// One node: its lists, its children's parent, its height.
void ExerciseNode(CPlugModelTree& node) {
    ReadMembers(node, kNodeMembers);
    CheckList(node.m_LodMeshes, &node.m_LodMeshesLocs, CPlugModelLodMesh::s_ClassId);
    CheckList(node.m_Surfaces, &node.m_SurfacesLocs, CPlugModelMesh::s_ClassId);
    CheckList(node.m_ChildGens, &node.m_ChildGensLocs, CMwNod::s_ClassId);
    CheckList(node.m_Childs, nullptr, CPlugModelTree::s_ClassId);
    u32 height = 0;
    for (u32 i = 0; i < node.GetChildCount(); ++i) {
        FUZZ_CHECK(node.GetChild(i)->GetParent() == &node);
        height = std::max(height, node.GetChild(i)->GetHeight() + 1);
    }
    FUZZ_CHECK(node.GetHeight() == height);
    for (u32 i = 0; i < node.m_LodMeshes.m_Count; ++i)
        ExerciseLodMesh(*node.m_LodMeshes.m_Items[i]);
}

// Both walks over the tree of the node: each visits every node once, the one without the root
// one node less.
void ExerciseTree(CPlugModelTree* root) {
    if (!root)
        return;
    u32 levels = 1;
    for (CPlugModelTree* node = root->GetParent(); node; node = node->GetParent())
        FUZZ_CHECK(++levels <= CPlugModelTree::s_MaxDepth);
    FUZZ_CHECK(levels + root->GetHeight() <= CPlugModelTree::s_MaxDepth);
    CPlugModelTreeIterator walk;
    walk.Start(root, false);
    u32 all = 0;
    while (CPlugModelTree* node = walk.Step()) {
        ++all;
        ExerciseNode(*node);
    }
    walk.Start(root, true);
    u32 below = 0;
    while (walk.Step())
        ++below;
    FUZZ_CHECK(below + 1 == all);
}

void Exercise(CMwNod& nod) {
    if (nod.IsKindOf(CPlugModel::s_ClassId)) {
        auto& model = static_cast<CPlugModel&>(nod);
        ReadMembers(model, kModelMembers);
        ExerciseTree(model.GetModelTree());
    } else if (nod.IsKindOf(CPlugModelTree::s_ClassId)) {
        ExerciseTree(&static_cast<CPlugModelTree&>(nod));
    } else {
        ExerciseLodMesh(static_cast<CPlugModelLodMesh&>(nod));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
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
        if (nod &&
            (nod->IsKindOf(CPlugModel::s_ClassId) || nod->IsKindOf(CPlugModelTree::s_ClassId) ||
             nod->IsKindOf(CPlugModelLodMesh::s_ClassId))) {
            Exercise(*nod.Get());
            // A tree read flat (its nodes referenced after being read elsewhere) may be deeper
            // than the inline bodies of an archive may nest: its save is then refused.
            FuzzCheckSaveReloads(nod.Get());
        }
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
