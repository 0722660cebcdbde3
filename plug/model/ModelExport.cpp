#include "plug/model/ModelExport.h"

#include "core/base/ClassicLog.h"
#include "core/base/ClassicString.h"
#include "core/base/FastBuffer.h"
#include "plug/PlugStart.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/MeshToSurfaces.h"
#include "plug/model/MeshToVisual.h"
#include "plug/model/ModelOptimize.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/SubMesh.h"
#include "plug/shader/PlugLight.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/tree/PlugGenerationBudget.h"
#include "plug/tree/PlugModelFences.h"
#include "plug/tree/PlugModelFur.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeGenerator.h"
#include "plug/tree/PlugTreeLight.h"
#include "plug/tree/PlugTreeVisualMip.h"
#include "plug/visual/PlugVisual.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

// The models whose export is under way, outermost first: a generated node of a model's own tree
// may ask for the same model again, which would never end.
std::vector<const CPlugModel*> s_ModelsExporting;

bool IsExporting(const CPlugModel* model) {
    return std::find(s_ModelsExporting.begin(), s_ModelsExporting.end(), model) !=
           s_ModelsExporting.end();
}

// The copy of each copied node's source, for the node map's records.
using SourceMap = std::unordered_map<const CPlugModelTree*, CPlugModelTree*>;

CPlugModelTree* AsModelTree(const CMwNodRef& held) {
    return static_cast<CPlugModelTree*>(held.Get());
}

CPlugTree* AsTree(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

CPlugModelMesh* AsMesh(const CMwNodRef& held) {
    return static_cast<CPlugModelMesh*>(held.Get());
}

template <class T>
T* As(CMwNod* nod) {
    return nod && nod->IsKindOf(T::s_ClassId) ? static_cast<T*>(nod) : nullptr;
}

// A new node appended to the parent, charged to the generation as `what` (null for a node whose
// charge was taken with something else); null, nothing made, when it does not fit.
CPlugTree* NewChild(CPlugTree& parent, CMwNodRef& held, const char* what) {
    if (what && !CPlugGenerationBudget::Take(1, 0, what))
        return nullptr;
    held.Set(new CPlugTree);
    parent.AddChild(AsTree(held));
    return AsTree(held);
}

void ClearKeepWhenOptim(CPlugModelTree& root) {
    CPlugModelTreeIterator walk;
    walk.Start(&root, false);
    while (CPlugModelTree* node = walk.Step())
        node->SetIsKeepWhenOptim(false);
}

bool IsExpanding(const std::vector<const CPlugModel*>& path, const CPlugModel* model) {
    return std::find(path.begin(), path.end(), model) != path.end() || IsExporting(model);
}

// `depth`: the levels of the copy down to this node, the root counting as one. `path`: the models
// being expanded above this node.
CMwNodRef CopyNode(const CPlugModelTree& node, u32 depth, std::vector<const CPlugModel*>& path,
                   SourceMap* sources) {
    CMwNodRef held(new CPlugModelTree);
    CPlugModelTree& copy = *AsModelTree(held);
    if (sources)
        (*sources)[&copy] = const_cast<CPlugModelTree*>(&node);
    copy.m_Id = node.m_Id;
    copy.m_Location = node.m_Location;
    copy.m_RotationPivot = node.m_RotationPivot;
    copy.m_ScalePivot = node.m_ScalePivot;
    copy.SetIsKeepWhenOptim(node.IsKeepWhenOptim());

    copy.SetLodMeshCount(node.m_LodMeshes.m_Count);
    for (u32 i = 0; i < node.m_LodMeshes.m_Count; ++i) {
        copy.SetLodMesh(i, node.m_LodMeshes.m_Items[i]);
        copy.m_LodMeshesLocs.m_Items[i] = node.m_LodMeshesLocs.m_Items[i];
    }
    copy.SetSurfaceCount(node.m_Surfaces.m_Count);
    for (u32 i = 0; i < node.m_Surfaces.m_Count; ++i) {
        copy.SetSurface(i, node.m_Surfaces.m_Items[i]);
        copy.m_SurfacesLocs.m_Items[i] = node.m_SurfacesLocs.m_Items[i];
    }
    for (u32 i = 0; i < node.m_Childs.m_Count; ++i) {
        if (const CPlugModelTree* child = node.m_Childs.m_Items[i])
            copy.AddChild(AsModelTree(CopyNode(*child, depth + 1, path, sources)));
    }

    // The generators that stay generators, with their locations.
    std::vector<std::pair<CMwNod*, Iso4>> kept;
    for (u32 i = 0; i < node.m_ChildGens.m_Count; ++i) {
        CMwNod* generator = node.m_ChildGens.m_Items[i];
        const Iso4& location = node.m_ChildGensLocs.m_Items[i];
        CPlugModel* model = As<CPlugModel>(generator);
        CPlugModelTree* tree = model ? model->GetModelTree() : nullptr;
        if (!tree) {
            kept.emplace_back(generator, location);
            continue;
        }
        if (IsExpanding(path, model)) {
            ClassicLogFormatLine("ModelExport: a model reaches itself through its child "
                                 "generators; kept as a child generator");
            kept.emplace_back(generator, location);
            continue;
        }
        if (depth + 1 + tree->GetHeight() > CPlugModelTree::s_MaxDepth) {
            ClassicLogFormatLine("ModelExport: expanding a child model would make the tree "
                                 "deeper than %u levels; kept as a child generator",
                                 CPlugModelTree::s_MaxDepth);
            kept.emplace_back(generator, location);
            continue;
        }
        // What the copy will hold, charged before anything of it is made.
        if (!CPlugGenerationBudget::Take(CountModelTreeCopy(*tree), 0,
                                         "a child model's expansion")) {
            kept.emplace_back(generator, location);
            continue;
        }
        path.push_back(model);
        CMwNodRef expanded = CopyNode(*tree, depth + 1, path, sources);
        path.pop_back();
        CPlugModelTree& root = *AsModelTree(expanded);
        ClearKeepWhenOptim(root);
        Iso4 placed;
        Iso4::Mult(placed, root.m_Location, location);
        root.m_Location = placed;
        copy.AddChild(&root);
    }
    copy.SetChildGenCount(u32(kept.size()));
    for (u32 i = 0; i < kept.size(); ++i) {
        copy.SetChildGen(i, kept[i].first);
        copy.SetChildGenLoc(i, kept[i].second);
    }
    return held;
}

// Hangs every node of the copy that lies deeper than kModelExportMaxDepth levels below its
// ancestor one level above that bound, in pre-order after that ancestor's children, its location
// composed with those of the nodes between so that it keeps its place. The nodes moved.
u32 HangDeepNodes(CPlugModelTree& root) {
    struct SStep {
        CPlugModelTree* m_Node;
        u32 m_Level;
    };
    u32 moved = 0;
    std::vector<SStep> pending{{&root, 1}};
    std::vector<std::pair<CMwNodRef, Iso4>> hung;
    std::vector<std::pair<CPlugModelTree*, Iso4>> below;
    while (!pending.empty()) {
        const SStep step = pending.back();
        pending.pop_back();
        CPlugModelTree& node = *step.m_Node;
        if (step.m_Level + 1 < kModelExportMaxDepth) {
            for (u32 i = node.GetChildCount(); i-- > 0;)
                if (CPlugModelTree* child = node.GetChild(i))
                    pending.push_back({child, step.m_Level + 1});
            continue;
        }
        // The anchor: its children lie at the deepest level; whatever is below them comes up.
        hung.clear();
        for (u32 i = 0; i < node.GetChildCount(); ++i) {
            CPlugModelTree* child = node.GetChild(i);
            if (!child || child->GetChildCount() == 0)
                continue;
            // Pre-order below the child, each with its place in the anchor's frame.
            below.assign({{child, child->m_Location}});
            while (!below.empty()) {
                const auto [at, place] = below.back();
                below.pop_back();
                for (u32 k = at->GetChildCount(); k-- > 0;) {
                    CPlugModelTree* deeper = at->GetChild(k);
                    if (!deeper)
                        continue;
                    Iso4 composed;
                    Iso4::Mult(composed, deeper->m_Location, place);
                    below.emplace_back(deeper, composed);
                }
                if (at != child)
                    hung.emplace_back(CMwNodRef(at), place);
            }
        }
        if (hung.empty())
            continue;
        for (u32 i = 0; i < node.GetChildCount(); ++i)
            if (CPlugModelTree* child = node.GetChild(i))
                child->SetChildCount(0);
        for (auto& [held, place] : hung) {
            CPlugModelTree& deep = *AsModelTree(held);
            deep.SetChildCount(0);
            deep.m_Location = place;
            node.AddChild(&deep);
        }
        moved += u32(hung.size());
    }
    return moved;
}

CMwNodRef CopyModelTreeOf(const CPlugModelTree& node, SourceMap* sources) {
    std::vector<const CPlugModel*> path;
    return CopyNode(node, 1, path, sources);
}

void ConvertChildGen(CPlugTree& tree, const CPlugModelTree& node, CMwNod* generator,
                     const Iso4& location, const CPlugModelExportOptions& options) {
    CMwNodRef held;
    if (CPlugTreeGenerator* treeGenerator = As<CPlugTreeGenerator>(generator)) {
        CPlugModel* model = As<CPlugModel>(generator);
        CPlugTree* child = NewChild(tree, held, "a child generator's node");
        if (!child)
            return;
        child->SetUseLocation(true);
        child->SetLocation(location);
        child->SetIsRooted(options.m_SetRooted != 0);
        // A model whose export is under way would generate itself again and again.
        const bool generate = !model || !IsExporting(model);
        if (!generate)
            ClassicLogFormatLine("ModelExport: a model generating itself is set without being "
                                 "generated");
        child->SetGenerator(treeGenerator, generate);
        return;
    }
    if (CPlugLight* light = As<CPlugLight>(generator)) {
        if (!CPlugGenerationBudget::Take(1, 0, "a light's node"))
            return;
        held.Set(new CPlugTreeLight);
        auto* child = static_cast<CPlugTreeLight*>(held.Get());
        child->SetUseLocation(true);
        child->SetLocation(location);
        child->SetPlugLight(light);
        tree.AddChild(child);
        return;
    }
    CClassicString line(" while exporting tree(");
    line.Append(node.m_Id.ToString());
    line.Append("), gen of unsupported classid ( ");
    line.AppendInt(generator ? i32(generator->GetClassId()) : 0);
    line.Append(")\r\n");
    PlugMessage(1, line.GetText());
}

void ConvertLodMeshes(CPlugModelTree& node, CPlugTree& tree, const CPlugModelExportOptions& options,
                      u32 recordIndex) {
    std::vector<CPlugModelExportNode>* map = options.m_OutNodeMap;
    const auto single = [&]() -> CPlugModelMesh* {
        if (node.m_LodMeshes.m_Count != 1 || !options.m_SingleMeshOnNode || map)
            return nullptr;
        const CPlugModelLodMesh* lod = node.m_LodMeshes.m_Items[0];
        if (!lod || lod->GetLevelCount() != 1 || lod->m_Levels[0].m_Meshes.size() != 1)
            return nullptr;
        return lod->GetLevelMesh(0, 0);
    }();
    if (single) {
        ConvertLodMeshToTrees(*single, node.m_LodMeshesLocs.m_Items[0], tree, options);
        return;
    }
    for (u32 i = 0; i < node.m_LodMeshes.m_Count; ++i) {
        CPlugModelLodMesh* lod = node.m_LodMeshes.m_Items[i];
        const Iso4& location = node.m_LodMeshesLocs.m_Items[i];
        if (!lod || lod->GetLevelCount() == 0)
            continue;
        if (lod->GetLevelCount() == 1) {
            for (const CMwNodRef& slot : lod->m_Levels[0].m_Meshes) {
                auto* mesh = static_cast<CPlugModelMesh*>(slot.Get());
                if (!mesh)
                    continue;
                CMwNodRef held;
                CPlugTree* holder = NewChild(tree, held, "a mesh's node");
                if (!holder)
                    continue;
                ConvertLodMeshToTrees(*mesh, location, *holder, options);
                if (map)
                    (*map)[recordIndex].m_LodTree = holder;
            }
            continue;
        }
        if (!CPlugGenerationBudget::Take(1, 0, "a level of detail's node"))
            continue;
        CMwNodRef mipHeld(new CPlugTreeVisualMip);
        auto* mip = static_cast<CPlugTreeVisualMip*>(mipHeld.Get());
        // The levels go in at once: inserted one by one, each would rebuild the node's lists and
        // lookup, quadratic in the level count.
        std::vector<CMwNodRef> levelsHeld;
        std::vector<CPlugTreeVisualMip::SLevelInsert> levels;
        levelsHeld.reserve(lod->m_Levels.size());
        levels.reserve(lod->m_Levels.size());
        for (const PlugModelLodLevel& level : lod->m_Levels) {
            // The levels that fit, nearest first: a level left out leaves out those after it.
            if (!CPlugGenerationBudget::Take(1, 0, "a level of detail's node"))
                break;
            CPlugTree* levelTree = AsTree(levelsHeld.emplace_back(new CPlugTree));
            for (u32 s = 0; s < level.m_Meshes.size(); ++s) {
                auto* mesh = static_cast<CPlugModelMesh*>(level.m_Meshes[s].Get());
                if (!mesh)
                    continue;
                if (s == 0) {
                    ConvertLodMeshToTrees(*mesh, location, *levelTree, options);
                    continue;
                }
                CMwNodRef held;
                if (CPlugTree* holder = NewChild(*levelTree, held, "a mesh's node"))
                    ConvertLodMeshToTrees(*mesh, location, *holder, options);
            }
            levels.push_back({levelTree, level.m_Distance});
        }
        mip->InsertLevels(levels);
        tree.AddChild(mip);
    }
}

void ConvertSurfaces(CPlugModelTree& node, CPlugTree& tree,
                     const CPlugModelExportOptions& options) {
    std::vector<CPlugModelMesh*> meshes;
    std::vector<Iso4> locations;
    for (u32 i = 0; i < node.m_Surfaces.m_Count; ++i) {
        if (CPlugModelMesh* mesh = node.m_Surfaces.m_Items[i]) {
            meshes.push_back(mesh);
            locations.push_back(node.m_SurfacesLocs.m_Items[i]);
        }
    }
    if (meshes.empty())
        return;
    CFastBuffer<CMwNodRef> surfaces;
    std::vector<Iso4> surfaceLocations;
    MeshToSurfaces(meshes, locations, surfaces, surfaceLocations);
    for (u32 i = 0; i < surfaces.m_Count; ++i) {
        auto* surface = static_cast<CPlugSurface*>(surfaces.m_Items[i].Get());
        CPlugTree* holder = &tree;
        CMwNodRef held;
        if (i != 0 || !surfaceLocations[i].IsEqual(GmIso4Identity)) {
            // Charged with its surface (MeshToSurfaces).
            holder = NewChild(tree, held, nullptr);
            holder->SetLocation(surfaceLocations[i]);
            holder->SetUseLocation(true);
        }
        holder->SetSurface(surface);
        holder->SetFlag(CPlugTree::s_IsCollidableBit, true);
        if (options.m_SurfacesOnly)
            AddSurfaceDisplayVisual(*holder, surface);
    }
    MwNodListFree(surfaces);
}

CMwNodRef ConvertNode(CPlugModelTree& node, const CPlugModelExportOptions& options,
                      const SourceMap* sources) {
    CMwNodRef held(new CPlugTree);
    CPlugTree& tree = *AsTree(held);
    tree.SetIsRooted(options.m_SetRooted != 0);
    tree.SetLocation(node.m_Location);
    tree.SetUseLocation(true);
    tree.SetId(node.m_Id);

    std::vector<CPlugModelExportNode>* map = options.m_OutNodeMap;
    u32 recordIndex = 0;
    if (map) {
        recordIndex = u32(map->size());
        CPlugModelExportNode record;
        if (sources) {
            const auto found = sources->find(&node);
            record.m_ModelNode = found != sources->end() ? found->second : nullptr;
        }
        record.m_Tree = &tree;
        map->push_back(std::move(record));
    }

    for (u32 i = 0; i < node.m_Childs.m_Count; ++i) {
        CPlugModelTree* child = node.m_Childs.m_Items[i];
        if (!child)
            continue;
        if (map)
            (*map)[recordIndex].m_ChildIndices.push_back(u32(map->size()));
        tree.AddChild(AsTree(ConvertNode(*child, options, sources)));
    }
    for (u32 i = 0; i < node.m_ChildGens.m_Count; ++i)
        ConvertChildGen(tree, node, node.m_ChildGens.m_Items[i], node.m_ChildGensLocs.m_Items[i],
                        options);
    if (!options.m_SurfacesOnly)
        ConvertLodMeshes(node, tree, options, recordIndex);
    ConvertSurfaces(node, tree, options);

    for (u32 i = 0; i < tree.GetChildCount(); ++i) {
        if (tree.GetChild(i)->HasFlag(CPlugTree::s_IsCollidableBit)) {
            tree.SetFlag(CPlugTree::s_IsCollidableBit, true);
            break;
        }
    }
    if (map) {
        for (u32 child : (*map)[recordIndex].m_ChildIndices)
            (*map)[child].m_ParentIndex = i32(recordIndex);
    }
    return held;
}

// The meshes a mesh gives: its material parts, then those of its enabled fur and its fences.
void CollectMeshParts(CPlugModelMesh& mesh, CFastBuffer<CMwNodRef>& parts) {
    SplitMeshByMaterial(mesh, parts);
    for (u32 i = 0; i < mesh.m_Exts.m_Count; ++i) {
        CMwNod* ext = mesh.m_Exts.m_Items[i];
        CMwNodRef built;
        // Their triangles are known before they are built: a strand (a quad) a polygon, two
        // with DoubleLayer; sixteen panels a fence.
        if (const CPlugModelFur* fur = As<CPlugModelFur>(ext)) {
            if (fur->m_Enabled && CPlugGenerationBudget::Take(
                                      0, u64(mesh.GetPolyCount()) * (fur->m_DoubleLayer ? 4 : 2),
                                      "the conversion of a mesh's fur"))
                built = fur->BuildMesh(mesh);
        } else if (const CPlugModelFences* fences = As<CPlugModelFences>(ext)) {
            if (CPlugGenerationBudget::Take(0, 2 * CPlugModelFences::s_PanelCount,
                                            "the conversion of a mesh's fences"))
                built = fences->BuildMesh();
        }
        if (built)
            parts.Add(built);
    }
}

// The parts in order to `onPart`, each one too large for one visual replaced by its runs
// (ForEachMeshVisualPart, whose grouping of the corners goes with each run); a single polygon that
// does not fit is kept and refused by the visual conversion. A run is given as soon as it is cut,
// so that its copy is converted and released before the next one is made. The parts come from a
// mesh ConvertLodMeshToTrees has checked, or from the export's own builders: they keep the rules
// of consistent meshes and are not checked again.
template <class OnPart>
void FitPartsToIndices(const CFastBuffer<CMwNodRef>& parts, OnPart&& onPart) {
    for (u32 i = 0; i < parts.m_Count; ++i) {
        CPlugModelMesh& part = *AsMesh(parts.m_Items[i]);
        // Each visual vertex stands for at least one corner: a part with no more corners than a
        // visual may have vertices fits without the grouping pass.
        size_t corners = 0;
        for (const PlugMeshGroup& group : part.m_Groups)
            corners += group.m_Vertices.size();
        if (corners <= kPlugMeshVisualMaxVertices) {
            onPart(PlugMeshVisualPart{parts.m_Items[i], nullptr});
            continue;
        }
        bool cut = false;
        size_t runs = 0;
        ForEachMeshVisualPart(
            part, kPlugMeshVisualMaxVertices, &cut,
            [&](PlugMeshVisualPart&& run) {
                ++runs;
                onPart(std::move(run));
            },
            PlugMeshRules::Kept);
        if (cut)
            ClassicLogFormatLine("ModelExport: mesh %s needs more than %u visual vertices; cut "
                                 "into %zu parts",
                                 part.m_Id.ToString().GetText(), kPlugMeshVisualMaxVertices, runs);
    }
}

// The visual of part `i` of a mesh and its node (the mesh's node itself with `onNode`); the
// part's copy and grouping are released once it is converted. The part keeps the rules of
// consistent meshes (FitPartsToIndices), as the compaction of its materials and bones does.
// `compared`: the count of the groupings' comparisons (PlugMeshGroupingComparisons) up to which
// the mesh's conversion was charged.
void ConvertMeshPart(PlugMeshVisualPart& given, u32 i, bool onNode, const CClassicString& name,
                     const Iso4& location, CPlugTree& node, const CPlugModelExportOptions& options,
                     u64& compared) {
    const PlugMeshVisualPart taken = std::move(given);
    CPlugModelMesh& part = *AsMesh(taken.m_Mesh);
    CompactMeshMaterials(part);
    CompactMeshBones(part);
    CPlugMaterial* material = part.m_Materials.empty() ? nullptr : part.GetMaterial(0);
    CMwNodRef visual(MeshToVisual(part, material, options.m_OptimizeVertexCache != 0,
                                  taken.m_Groups.get(), PlugMeshRules::Kept));
    // The comparisons the grouping of the corners made (a corner with every group of its
    // vertex) beyond those of its triangles, and the visual's bytes, known once it is made.
    const u64 now = PlugMeshGroupingComparisons();
    const u64 searched = (now - compared) / kPlugMeshComparisonsPerTriangle;
    compared = now;
    if (!CPlugGenerationBudget::Take(0, searched, "a mesh's visual") || !visual ||
        !CPlugGenerationBudget::TakeBytes(
            CPlugGenerationBudget::CountVisualBytes(static_cast<CPlugVisual&>(*visual.Get())),
            "a mesh's visual"))
        return;
    if (!location.IsEqual(GmIso4Identity))
        static_cast<CPlugVisual*>(visual.Get())->TransformAffine(location);

    CPlugTree* holder = &node;
    CMwNodRef held;
    if (!onNode) {
        holder = NewChild(node, held, "a mesh part's node");
        if (!holder)
            return;
        holder->SetIsRooted(options.m_SetRooted != 0);
        CClassicString id;
        id.Format("%s_%d", name.GetText(), i32(i));
        holder->SetId(CMwId::FromName(id.GetText()));
    }
    auto* plugVisual = static_cast<CPlugVisual*>(visual.Get());
    if (!part.m_Materials.empty()) {
        holder->SetVisual(plugVisual, nullptr, material, false);
        holder->SetMaterial(material);
        if (material)
            material->ApplyToTree(holder);
    } else {
        holder->SetVisual(plugVisual, nullptr, nullptr, false);
    }
    if (part.GetVertexInfluenceCount() > 0 && part.GetInfluenceCount() > 0) {
        holder->SetBoneCount(part.GetInfluenceCount());
        for (u32 b = 0; b < part.GetInfluenceCount(); ++b)
            holder->m_Bones->m_Bones[b].m_Id = part.m_Bones[b];
    }
}

// The tree of an export that has nothing to convert: one hidden node, rooted as the node of a model
// node would be (a new node is rooted, and Generate could then never remove it).
CMwNodRef EmptyExport(const CPlugModelExportOptions& options) {
    CMwNodRef empty(new CPlugTree);
    AsTree(empty)->SetIsRooted(options.m_SetRooted != 0);
    AsTree(empty)->HideEmptyNodes();
    return empty;
}

} // namespace

u64 CountMeshTriangles(const CPlugModelMesh& mesh) {
    u64 triangles = mesh.GetSpriteCount();
    for (const PlugMeshGroup& group : mesh.m_Groups)
        if (group.m_N >= 3)
            triangles += u64(group.GetPolyCount()) * (group.m_N - 2);
    return triangles;
}

u64 CountConversionWork(const CPlugModelMesh& mesh) {
    // The records beyond the triangles, kept for the generation (keyed by the mesh's frames): a
    // mesh named by many nodes is counted once.
    const u64 records = CPlugGenerationBudget::Remember(&mesh.m_Frames, [&] {
        u64 corners = 0;
        for (const PlugMeshGroup& group : mesh.m_Groups)
            corners += group.m_Vertices.size();
        // A frame's visual vertices: at most one a corner and one a vertex no corner uses, and
        // no more than 16-bit indices reach.
        const u64 perFrame =
            std::min<u64>(corners + mesh.GetVertexCount(), kPlugMeshVisualMaxVertices);
        const u32 frames = mesh.GetFrameCount();
        if (frames >= 2)
            return std::min<u64>((frames - 1) * perFrame, kPlugMeshVisualMaxRecords);
        if (mesh.m_BlendShapes.empty())
            return u64(0);
        // A blend shape lists every visual vertex of its mesh vertices, each at most as many as
        // the vertex's corners (one for a vertex no corner uses) and the groups a vertex keeps.
        std::vector<u32> cornersOf(mesh.GetVertexCount(), 0);
        for (const PlugMeshGroup& group : mesh.m_Groups)
            for (const u32 v : group.m_Vertices)
                if (v < cornersOf.size())
                    ++cornersOf[v];
        u64 entries = 0;
        for (const PlugMeshBlendShape& shape : mesh.m_BlendShapes) {
            u64 listed = 0;
            for (const u32 v : shape.m_Vertices)
                if (v < cornersOf.size())
                    listed += std::clamp<u64>(cornersOf[v], 1, kPlugMeshVisualMaxVertexGroups);
            entries += listed * (1 + u64(shape.m_Targets.size()));
            if (entries > kPlugMeshVisualMaxRecords)
                break;
        }
        return std::min<u64>(entries, kPlugMeshVisualMaxRecords);
    });
    return CountMeshTriangles(mesh) + records;
}

u64 CountModelTreeCopy(const CPlugModelTree& root) {
    return CPlugGenerationBudget::Remember(&root, [&] {
        u64 held = 0;
        CPlugModelTreeIterator walk;
        walk.Start(const_cast<CPlugModelTree*>(&root), false);
        while (const CPlugModelTree* node = walk.Step())
            held += 1 + u64(node->m_LodMeshes.m_Count) + node->m_Surfaces.m_Count +
                    node->m_ChildGens.m_Count;
        return held;
    });
}

CMwNodRef CopyModelTree(const CPlugModelTree& node) {
    // The child models it expands are charged to a generation of its own, or to the one under
    // way.
    const CPlugGenerationBudget generation;
    return CopyModelTreeOf(node, nullptr);
}

CMwNodRef ConvertModelTreeNode(CPlugModelTree& node, const CPlugModelExportOptions& options) {
    const CPlugGenerationBudget generation;
    return ConvertNode(node, options, nullptr);
}

void ConvertLodMeshToTrees(CPlugModelMesh& mesh, const Iso4& location, CPlugTree& node,
                           const CPlugModelExportOptions& options) {
    // A mesh is checked once a generation (with one log line when it breaks a rule), however many
    // nodes name it.
    const bool broken = CPlugGenerationBudget::Remember(&mesh.m_Groups, [&] {
        const char* rule = mesh.FindBrokenRule();
        if (rule)
            ClassicLogFormatLine("ModelExport: mesh %s left out: %s",
                                 mesh.m_Id.ToString().GetText(), rule);
        return u64(rule != nullptr);
    });
    if (broken)
        return;
    // Its triangles and records, or what its conversion walks when that is more: a mesh named by
    // many nodes is walked again for each.
    if (!CPlugGenerationBudget::Take(0, std::max(CountConversionWork(mesh), CountMeshWalk(mesh)),
                                     "a mesh's conversion"))
        return;
    u64 compared = PlugMeshGroupingComparisons();
    CFastBuffer<CMwNodRef> collected;
    CollectMeshParts(mesh, collected);
    const CClassicString name = mesh.m_Id.ToString();
    // A part is converted when the next one comes, or at the end: the last one alone knows whether
    // it is the only one, which a single mesh on the node needs.
    std::optional<PlugMeshVisualPart> pending;
    u32 index = 0;
    FitPartsToIndices(collected, [&](PlugMeshVisualPart&& part) {
        if (pending)
            ConvertMeshPart(*pending, index++, false, name, location, node, options, compared);
        pending.emplace(std::move(part));
    });
    if (pending) {
        const bool onNode = index == 0 && options.m_SingleMeshOnNode && !options.m_OutNodeMap;
        ConvertMeshPart(*pending, index, onNode, name, location, node, options, compared);
    }
    MwNodListFree(collected);
}

CMwNodRef ExportModelTree(CPlugModel& model, const CPlugModelExportOptions& options) {
    if (options.m_OutNodeMap)
        options.m_OutNodeMap->clear();
    CPlugModelTree* source = model.GetModelTree();
    const bool again = IsExporting(&model);
    if (again)
        ClassicLogFormatLine("ModelExport: the model's export is already under way; an empty "
                             "tree is given");
    // A generation of its own, or part of the one under way.
    const CPlugGenerationBudget generation;
    if (!source || again)
        return EmptyExport(options);
    // The copy of the model's own tree: each of its nodes becomes a node of the export.
    if (!CPlugGenerationBudget::Take(CountModelTreeCopy(*source), 0, "a model's export"))
        return CMwNodRef();
    s_ModelsExporting.push_back(&model);

    // The tree merge makes new nodes, so the records of an optimised tree name no model node:
    // its sources are not gathered.
    SourceMap sources;
    CMwNodRef copy =
        CopyModelTreeOf(*source, options.m_OutNodeMap && !options.m_Optimize ? &sources : nullptr);
    if (options.m_Optimize) {
        u32 passes = 0;
        if (options.m_PerNodePass)
            passes |= kPlugModelOptimizePerNode;
        if (options.m_SurfaceMergePass)
            passes |= kPlugModelOptimizeSurfaceMerge;
        copy = OptimizeModelTree(*AsModelTree(copy), passes);
    }
    if (const u32 moved = HangDeepNodes(*AsModelTree(copy)))
        ClassicLogFormatLine("ModelExport: %u nodes lie deeper than the %u levels a solid archive "
                             "holds; they hang at the deepest level, where they keep their places",
                             moved, kModelExportMaxDepth);
    CMwNodRef result = ConvertNode(*AsModelTree(copy), options, &sources);
    copy.Set(nullptr);
    s_ModelsExporting.pop_back();

    CPlugTree& tree = *AsTree(result);
    tree.SetupSkinBones();
    tree.HideEmptyNodes();
    tree.UpdateBBox(false);
    return result;
}

CMwNodRef ExportModelSolid(CPlugModel& model, const CPlugModelExportOptions& options, bool* cut) {
    // The export and the walk of the solid's tree are one generation.
    const CPlugGenerationBudget generation;
    CMwNodRef tree = ExportModelTree(model, options);
    if (!tree)
        tree = EmptyExport(options);
    CMwNodRef solid(new CPlugSolid);
    static_cast<CPlugSolid*>(solid.Get())->SetTree(AsTree(tree));
    if (cut)
        *cut = CPlugGenerationBudget::IsCut();
    return solid;
}
