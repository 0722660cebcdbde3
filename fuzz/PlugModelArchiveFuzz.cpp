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
// same bytes. A loaded tree whose meshes are small in all goes through the optimisation passes
// with every pass on: every mesh of the result passes the load check, every node of it is reached
// once and it is no deeper than the source. Such a model is then exported to a solid with the
// default options and with the car import's: the solid's tree has no cycle, is no deeper than a
// tree may be, every index of every visual names one of its vertices, and the solid saves and
// loads, and from then on saves, loads and saves again to the same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzGenerationBounds.h"
#include "FuzzPictureLimit.h"
#include "FuzzSolid.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "plug/PlugClasses.h"
#include "plug/model/ModelOptimize.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "system/SystemClasses.h"
#include "system/fid/SystemFidFile.h"

#include <algorithm>
#include <memory>
#include <set>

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

// Beyond this many vertices, corners, sprites and collision shapes over every mesh reference of a
// tree, the passes are not run: a mesh shared by many nodes is merged once per reference.
constexpr u64 kOptimizeWork = 1u << 15;

u64 MeshWork(const CPlugModelMesh* mesh) {
    if (!mesh)
        return 0;
    u64 work = u64(mesh->GetVertexCount()) + mesh->GetSpriteCount() + mesh->m_Spheres.size() +
               mesh->m_Ellipsoids.size();
    for (const PlugMeshGroup& group : mesh->m_Groups)
        work += group.m_Vertices.size();
    return work;
}

// The work of the passes on the tree, counted until it passes the bound.
u64 TreeWork(CPlugModelTree* root) {
    u64 work = 0;
    CPlugModelTreeIterator walk;
    walk.Start(root, false);
    while (CPlugModelTree* node = walk.Step()) {
        for (u32 i = 0; i < node->m_Surfaces.m_Count; ++i)
            work += MeshWork(node->m_Surfaces.m_Items[i]) + 1;
        for (u32 i = 0; i < node->m_LodMeshes.m_Count; ++i) {
            const CPlugModelLodMesh& lod = *node->m_LodMeshes.m_Items[i];
            for (u32 k = 0; k < lod.GetLevelCount(); ++k)
                for (u32 j = 0; j < lod.m_Levels[k].m_Meshes.size(); ++j)
                    work += MeshWork(lod.GetLevelMesh(k, j)) + 1;
        }
        if (work > kOptimizeWork)
            break;
    }
    return work;
}

void CheckMesh(const CPlugModelMesh* mesh) {
    FUZZ_CHECK(!mesh || !mesh->FindBrokenRule());
}

// The export's passes on a copy of the tree.
void Optimize(CPlugModelTree* root) {
    if (!root || TreeWork(root) > kOptimizeWork)
        return;
    const CMwNodRef optimized =
        OptimizeModelTree(*root, kPlugModelOptimizePerNode | kPlugModelOptimizeSurfaceMerge);
    auto* top = static_cast<CPlugModelTree*>(optimized.Get());
    FUZZ_CHECK(top && !top->GetParent() && top->GetHeight() <= root->GetHeight());
    std::set<CPlugModelTree*> reached;
    CPlugModelTreeIterator walk;
    walk.Start(top, false);
    while (CPlugModelTree* node = walk.Step()) {
        FUZZ_CHECK(reached.insert(node).second);
        for (u32 i = 0; i < node->m_Surfaces.m_Count; ++i)
            CheckMesh(node->m_Surfaces.m_Items[i]);
        FUZZ_CHECK(node->m_Surfaces.m_Count <= 1);
        for (u32 i = 0; i < node->m_LodMeshes.m_Count; ++i) {
            const CPlugModelLodMesh& lod = *node->m_LodMeshes.m_Items[i];
            for (u32 k = 0; k < lod.GetLevelCount(); ++k)
                for (u32 j = 0; j < lod.m_Levels[k].m_Meshes.size(); ++j)
                    CheckMesh(lod.GetLevelMesh(k, j));
        }
    }
}

void Export(CPlugModel& model) {
    CPlugModelTree* root = model.GetModelTree();
    if (root && TreeWork(root) > kOptimizeWork)
        return;
    FuzzCheckExportSolid(model, CPlugModelExportOptions());
    FuzzCheckExportSolid(model, g_FuzzCarImportOptions);
}

void Exercise(CMwNod& nod) {
    if (nod.IsKindOf(CPlugModel::s_ClassId)) {
        auto& model = static_cast<CPlugModel&>(nod);
        ReadMembers(model, kModelMembers);
        ExerciseTree(model.GetModelTree());
        Optimize(model.GetModelTree());
    } else if (nod.IsKindOf(CPlugModelTree::s_ClassId)) {
        ExerciseTree(&static_cast<CPlugModelTree&>(nod));
        Optimize(&static_cast<CPlugModelTree&>(nod));
    } else {
        ExerciseLodMesh(static_cast<CPlugModelLodMesh&>(nod));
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
        if (nod &&
            (nod->IsKindOf(CPlugModel::s_ClassId) || nod->IsKindOf(CPlugModelTree::s_ClassId) ||
             nod->IsKindOf(CPlugModelLodMesh::s_ClassId))) {
            Exercise(*nod.Get());
            // A tree read flat (its nodes referenced after being read elsewhere) may be deeper
            // than the inline bodies of an archive may nest: its save is then refused.
            FuzzCheckSaveReloads(nod.Get());
            if (nod->IsKindOf(CPlugModel::s_ClassId))
                Export(static_cast<CPlugModel&>(*nod.Get()));
        }
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
