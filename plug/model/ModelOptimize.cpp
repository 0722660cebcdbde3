/*
 * Simplifies a model node tree before export. MergeModelTree builds a new tree that keeps the root
 * and the nodes flagged IsKeepWhenOptim, folding every other node's lod meshes, collision meshes
 * and child generators into its nearest kept ancestor, with their locations composed along the
 * way. OptimizeModelTree then walks that new tree in pre-order. It runs the optional passes that
 * merge one node's lod meshes by level and mesh format, or its collision meshes into one, and it
 * always runs the grid split of lod meshes that use a split grid. Each merge or split first takes
 * its triangles from the running generation budget and leaves the node as it was when they do not
 * fit.
 */
#include "plug/model/ModelOptimize.h"

#include "core/base/ClassicLog.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/ModelExport.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/SubMesh.h"
#include "plug/tree/PlugGenerationBudget.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace {

// Material number meaning none; the collision merge also keeps its counts under it, so its u32
// indices and running bases never wrap.
constexpr u32 kNoMaterial = CPlugModelMesh::s_NoMaterial;

// Inclusive within GmEpsilon, so lod meshes whose distances or grid differ only by rounding still
// group together.
bool NearlyEqual(f32 a, f32 b) {
    return std::fabs(a - b) <= GmEpsilon;
}

bool NearlyEqual(const Vec3& a, const Vec3& b) {
    return NearlyEqual(a.x, b.x) && NearlyEqual(a.y, b.y) && NearlyEqual(a.z, b.z);
}

// A merge takes one location per entry; false, with a log line, otherwise.
bool CountsAgree(size_t entries, size_t locations, const char* what) {
    if (entries == locations)
        return true;
    ClassicLogFormatLine("CPlugModelTree: a merge of %zu %s is given %zu locations", entries, what,
                         locations);
    return false;
}

// Unchecked cast: the held node must be a CPlugModelTree.
CPlugModelTree* AsTree(const CMwNodRef& held) {
    return static_cast<CPlugModelTree*>(held.Get());
}

// Appends each entry of a node's list with `place` applied after its own location.
template <class T>
void AppendPlaced(const CFastBuffer<T*>& list, const CFastBuffer<Iso4>& locations,
                  const Iso4& place, std::vector<CMwNodRef>& to, std::vector<Iso4>& toLocations) {
    for (u32 i = 0; i < list.m_Count; ++i) {
        // Null entries are appended too, so each entry stays paired with its location at the same
        // position.
        to.emplace_back(list.m_Items[i]);
        toLocations.push_back(locations.m_Items[i]);
        // The entry's own location comes first, then `place`; with the identity as `place` the
        // location is kept as it was.
        toLocations.back().MultInPlaceBy(place);
    }
}

// The new node of a merge: the source's flag, name and frame, the filled lists and the children.
CMwNodRef MakeMergedNode(const CPlugModelTree& source, PlugModelTreeLists& lists) {
    // The result is always a new node, whatever the source's own flag, so the source tree is only
    // read.
    CMwNodRef held(new CPlugModelTree);
    CPlugModelTree& node = *AsTree(held);
    node.SetIsKeepWhenOptim(source.IsKeepWhenOptim());
    node.m_Id = source.m_Id;
    node.m_Location = source.m_Location;
    node.m_RotationPivot = source.m_RotationPivot;
    node.m_ScalePivot = source.m_ScalePivot;
    // Each list is sized first, then filled slot by slot in the order the folds appended.
    node.SetLodMeshCount(u32(lists.m_LodMeshes.size()));
    for (u32 i = 0; i < lists.m_LodMeshes.size(); ++i) {
        node.SetLodMesh(i, static_cast<CPlugModelLodMesh*>(lists.m_LodMeshes[i].Get()));
        node.m_LodMeshesLocs.m_Items[i] = lists.m_LodMeshesLocs[i];
    }
    node.SetSurfaceCount(u32(lists.m_Surfaces.size()));
    for (u32 i = 0; i < lists.m_Surfaces.size(); ++i) {
        node.SetSurface(i, static_cast<CPlugModelMesh*>(lists.m_Surfaces[i].Get()));
        node.m_SurfacesLocs.m_Items[i] = lists.m_SurfacesLocs[i];
    }
    node.SetChildGenCount(u32(lists.m_ChildGens.size()));
    for (u32 i = 0; i < lists.m_ChildGens.size(); ++i) {
        node.SetChildGen(i, lists.m_ChildGens[i].Get());
        node.SetChildGenLoc(i, lists.m_ChildGensLocs[i]);
    }
    // The merged tree is no deeper than the source's and every child is new: none is refused.
    for (const CMwNodRef& child : lists.m_Childs)
        node.AddChild(AsTree(child));
    return held;
}

// Installs new lod meshes as a node's whole list, each with its location.
void InstallLodMeshes(CPlugModelTree& node, const std::vector<CMwNodRef>& lodMeshes,
                      const std::vector<Iso4>& locations) {
    node.SetLodMeshCount(u32(lodMeshes.size()));
    for (u32 i = 0; i < lodMeshes.size(); ++i) {
        node.SetLodMesh(i, static_cast<CPlugModelLodMesh*>(lodMeshes[i].Get()));
        node.m_LodMeshesLocs.m_Items[i] = locations[i];
    }
}

// A new lod mesh with the source's level count and distances and, with slots, its slot counts
// (the slots empty).
CMwNodRef NewLodMeshLike(const CPlugModelLodMesh& source, bool slots) {
    CMwNodRef held(new CPlugModelLodMesh);
    auto& lod = static_cast<CPlugModelLodMesh&>(*held.Get());
    lod.SetLevelCount(source.GetLevelCount());
    for (u32 k = 0; k < source.GetLevelCount(); ++k) {
        lod.SetLevelDistance(k, source.m_Levels[k].m_Distance);
        if (slots)
            lod.SetLevelMeshCount(k, u32(source.m_Levels[k].m_Meshes.size()));
    }
    return held;
}

// Runs a pass on every node of the tree in pre-order.
template <class Pass>
void ForEachNode(CPlugModelTree& root, Pass pass) {
    CPlugModelTreeIterator walk;
    walk.Start(&root, false);
    while (CPlugModelTree* node = walk.Step())
        pass(*node);
}

} // namespace

// The node's own entries keep their locations (identity place). Children flagged IsKeepWhenOptim
// become merged subtrees; any other child is flattened into this node's lists. Example: root R
// with unflagged child A at LA, holding mesh M at L, gives M in R's list at L followed by LA, and
// A disappears.
CMwNodRef MergeModelTree(const CPlugModelTree& node) {
    PlugModelTreeLists lists;
    AppendPlaced(node.m_LodMeshes, node.m_LodMeshesLocs, GmIso4Identity, lists.m_LodMeshes,
                 lists.m_LodMeshesLocs);
    AppendPlaced(node.m_Surfaces, node.m_SurfacesLocs, GmIso4Identity, lists.m_Surfaces,
                 lists.m_SurfacesLocs);
    AppendPlaced(node.m_ChildGens, node.m_ChildGensLocs, GmIso4Identity, lists.m_ChildGens,
                 lists.m_ChildGensLocs);
    for (u32 i = 0; i < node.GetChildCount(); ++i) {
        const CPlugModelTree* child = node.GetChild(i);
        if (!child)
            continue;
        if (child->IsKeepWhenOptim())
            lists.m_Childs.push_back(MergeModelTree(*child));
        else
            FoldModelTreeNode(*child, GmIso4Identity, lists);
    }
    return MakeMergedNode(node, lists);
}

void FoldModelTreeNode(const CPlugModelTree& node, const Iso4& accumulated,
                       PlugModelTreeLists& lists) {
    Iso4 place;
    // `place` is this node's location followed by the placement of its unkept ancestors, so an
    // entry two folded levels down gets its own location, then its node's, then that node's
    // parent's.
    Iso4::Mult(place, node.m_Location, accumulated);
    AppendPlaced(node.m_LodMeshes, node.m_LodMeshesLocs, place, lists.m_LodMeshes,
                 lists.m_LodMeshesLocs);
    AppendPlaced(node.m_Surfaces, node.m_SurfacesLocs, place, lists.m_Surfaces,
                 lists.m_SurfacesLocs);
    AppendPlaced(node.m_ChildGens, node.m_ChildGensLocs, place, lists.m_ChildGens,
                 lists.m_ChildGensLocs);
    for (u32 i = 0; i < node.GetChildCount(); ++i) {
        const CPlugModelTree* child = node.GetChild(i);
        if (!child)
            continue;
        if (!child->IsKeepWhenOptim()) {
            FoldModelTreeNode(*child, place, lists);
            continue;
        }
        // A kept descendant becomes a direct child of the kept ancestor. Its location is followed
        // by the folded nodes' placement so it stays where it was.
        CMwNodRef merged = MergeModelTree(*child);
        AsTree(merged)->m_Location.MultInPlaceBy(place);
        lists.m_Childs.push_back(std::move(merged));
    }
}

// Lod meshes group only with the same level count, grid cell size, grid origin and level
// distances. The merged lod mesh takes the first member's values, so the later grid split still
// applies to it.
bool AreLodMeshesCompatible(const CPlugModelLodMesh& a, const CPlugModelLodMesh& b) {
    if (a.GetLevelCount() != b.GetLevelCount() ||
        !NearlyEqual(a.m_SplitGridCellSize, b.m_SplitGridCellSize) ||
        !NearlyEqual(a.m_SplitGridOrigin, b.m_SplitGridOrigin))
        return false;
    for (u32 k = 0; k < a.GetLevelCount(); ++k)
        if (!NearlyEqual(a.m_Levels[k].m_Distance, b.m_Levels[k].m_Distance))
            return false;
    return true;
}

bool AreMeshFormatsCompatible(const CPlugModelMesh* a, const CPlugModelMesh* b) {
    // Two nulls count as compatible; a null and a mesh do not. MergeLodMeshes passes no null,
    // having skipped those.
    if (!a || !b)
        return !a && !b;
    return a->GetPolyFormat().IsSameAs(b->GetPolyFormat()) &&
           a->GetSpriteFormat().IsSameAs(b->GetSpriteFormat());
}

void MergeLodMeshes(const std::vector<CPlugModelLodMesh*>& lodMeshes,
                    const std::vector<Iso4>& locations, std::vector<CMwNodRef>& out) {
    out.clear();
    if (!CountsAgree(lodMeshes.size(), locations.size(), "lod meshes"))
        return;
    // The groups of compatible lod meshes: their members' positions in the list.
    std::vector<std::vector<u32>> groups;
    // First fit: each lod mesh joins the first group whose first member it matches. Example: A, B,
    // C with A and C compatible and B not give groups {0, 2} and {1}, so out gets two lod meshes.
    // Null lod meshes give nothing.
    for (u32 i = 0; i < lodMeshes.size(); ++i) {
        if (!lodMeshes[i])
            continue;
        size_t g = 0;
        while (g < groups.size() &&
               !AreLodMeshesCompatible(*lodMeshes[groups[g][0]], *lodMeshes[i]))
            ++g;
        if (g == groups.size())
            groups.emplace_back();
        groups[g].push_back(i);
    }

    // Per level, the format groups of the members' meshes: the meshes and their locations.
    struct FormatGroup {
        std::vector<const CPlugModelMesh*> m_Meshes;
        std::vector<Iso4> m_Locations;
    };
    std::vector<FormatGroup> formats;
    for (const std::vector<u32>& group : groups) {
        const CPlugModelLodMesh& first = *lodMeshes[group[0]];
        CMwNodRef held = NewLodMeshLike(first, false);
        auto& lod = static_cast<CPlugModelLodMesh&>(*held.Get());
        lod.m_SplitGridCellSize = first.m_SplitGridCellSize;
        lod.m_SplitGridOrigin = first.m_SplitGridOrigin;
        // Each level of the result holds one merged mesh per format met at that level, in order of
        // first appearance. A level whose members hold no meshes gets no slot.
        for (u32 k = 0; k < lod.GetLevelCount(); ++k) {
            formats.clear();
            for (const u32 member : group)
                for (const CMwNodRef& slot : lodMeshes[member]->m_Levels[k].m_Meshes) {
                    const auto* mesh = static_cast<const CPlugModelMesh*>(slot.Get());
                    if (!mesh)
                        continue;
                    size_t f = 0;
                    while (f < formats.size() &&
                           !AreMeshFormatsCompatible(formats[f].m_Meshes[0], mesh))
                        ++f;
                    if (f == formats.size())
                        formats.emplace_back();
                    formats[f].m_Meshes.push_back(mesh);
                    // The member's location is baked into the merged mesh, which is why
                    // MergeNodeLodMeshes installs the results at the identity.
                    formats[f].m_Locations.push_back(locations[member]);
                }
            lod.SetLevelMeshCount(k, u32(formats.size()));
            for (u32 f = 0; f < formats.size(); ++f) {
                const CMwNodRef merged = MergeMeshes(formats[f].m_Meshes, formats[f].m_Locations);
                lod.SetLevelMesh(k, f, static_cast<CPlugModelMesh*>(merged.Get()));
            }
        }
        out.push_back(std::move(held));
    }
}

void MergeNodeLodMeshes(CPlugModelTree& node) {
    const std::vector<CPlugModelLodMesh*> lodMeshes(
        node.m_LodMeshes.m_Items, node.m_LodMeshes.m_Items + node.m_LodMeshes.m_Count);
    // The merges copy the meshes, a mesh named many times as often: charged to the generation
    // first; the node keeps its lists when they do not fit.
    u64 triangles = 0;
    // Every non-null slot of every level is counted, so a mesh named in several slots is charged
    // once per naming.
    for (const CPlugModelLodMesh* lod : lodMeshes)
        if (lod)
            for (const PlugModelLodLevel& level : lod->m_Levels)
                for (const CMwNodRef& slot : level.m_Meshes)
                    if (slot.Get())
                        triangles += CountMeshTriangles(static_cast<CPlugModelMesh&>(*slot.Get()));
    if (!CPlugGenerationBudget::Take(0, triangles, "a merge of a node's meshes"))
        return;
    const std::vector<Iso4> locations(node.m_LodMeshesLocs.m_Items,
                                      node.m_LodMeshesLocs.m_Items + node.m_LodMeshesLocs.m_Count);
    std::vector<CMwNodRef> merged;
    MergeLodMeshes(lodMeshes, locations, merged);
    // The node's old lod meshes are replaced by the merged ones, each at the identity since their
    // meshes already hold their locations.
    InstallLodMeshes(node, merged, std::vector<Iso4>(merged.size(), GmIso4Identity));
}

void MergeSurfaceMeshes(const std::vector<CPlugModelMesh*>& meshes,
                        const std::vector<Iso4>& locations, std::vector<CMwNodRef>& out) {
    out.clear();
    if (!CountsAgree(meshes.size(), locations.size(), "collision meshes"))
        return;
    u64 vertices = 0, polygons = 0, spheres = 0, ellipsoids = 0, materials = 0;
    // Totals over the non-null meshes size the result and decide below whether a merge happens at
    // all.
    for (const CPlugModelMesh* mesh : meshes) {
        if (!mesh)
            continue;
        vertices += mesh->GetVertexCount();
        polygons += mesh->GetPolyCount();
        spheres += mesh->m_Spheres.size();
        ellipsoids += mesh->m_Ellipsoids.size();
        materials += mesh->m_Materials.size();
    }
    // Nothing to collide with, or a count too large to number: out stays empty.
    if (vertices == 0 && spheres == 0 && ellipsoids == 0)
        return;
    // Material numbers keep s_NoMaterial for "none".
    if (std::max({vertices, polygons, spheres, ellipsoids}) > kNoMaterial ||
        materials >= kNoMaterial) {
        ClassicLogFormatLine("CPlugModelMesh: a merge of %zu collision meshes would hold too many "
                             "items to number in 32 bits",
                             meshes.size());
        return;
    }

    // One mesh for all: vertices in node space, and polygons material-numbered whatever the
    // sources' formats.
    CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& to = static_cast<CPlugModelMesh&>(*held.Get());
    to.SetPolyIsMaterialIndex(true);
    to.m_Vertices.reserve(vertices);
    to.m_Spheres.reserve(spheres);
    to.m_Ellipsoids.reserve(ellipsoids);
    to.m_Materials.reserve(materials);
    // The counts of vertices and material entries of the meshes copied before, offsetting this
    // mesh's indices; the bound above keeps their sums within u32.
    u32 vertexBase = 0, materialBase = 0;
    for (size_t m = 0; m < meshes.size(); ++m) {
        if (!meshes[m])
            continue;
        const CPlugModelMesh& mesh = *meshes[m];
        const Iso4& location = locations[m];
        const bool numbered = mesh.GetPolyFormat().Has(PlugMeshPolyFormat::s_MaterialIndexBit);
        const u32 ownEntries = u32(mesh.m_Materials.size());
        // Maps a mesh's own material number into the merged list; a number past the mesh's own
        // entries becomes none. Example: after a first mesh of 3 entries, number 1 of a second
        // mesh with 2 entries becomes 4, and its number 5 becomes s_NoMaterial.
        const auto material = [&](u32 number) {
            return number < ownEntries ? number + materialBase : kNoMaterial;
        };
        for (const Vec3& p : mesh.m_Vertices)
            to.m_Vertices.emplace_back().SetTransformByIso4(p, location);
        for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
            const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
            const u32* corners = group.m_Vertices.data() + mesh.GetPolygonCorner(p, 0);
            const u32 q = to.AddPolygon(group.m_N);
            for (u32 c = 0; c < group.m_N; ++c)
                to.SetPolygonVertex(q, c, corners[c] + vertexBase);
            // Polygons of a mesh without material numbers get none.
            to.SetPolygonMaterial(q, numbered ? material(mesh.m_PolyMaterials[p]) : kNoMaterial);
        }
        for (const PlugMeshSphere& sphere : mesh.m_Spheres) {
            PlugMeshSphere& added = to.m_Spheres.emplace_back(sphere);
            // Only the centre is moved; the rest of the sphere is copied unchanged.
            added.m_Center.SetTransformByIso4(sphere.m_Center, location);
            added.m_Material = material(sphere.m_Material);
        }
        for (const PlugMeshEllipsoid& ellipsoid : mesh.m_Ellipsoids) {
            PlugMeshEllipsoid& added = to.m_Ellipsoids.emplace_back(ellipsoid);
            // The ellipsoid's own location comes first, then the mesh's.
            added.m_Location.MultInPlaceBy(location);
            added.m_Material = material(ellipsoid.m_Material);
        }
        to.m_Materials.insert(to.m_Materials.end(), mesh.m_Materials.begin(),
                              mesh.m_Materials.end());
        vertexBase += mesh.GetVertexCount();
        materialBase += ownEntries;
    }
    CleanupMesh(to, false);
    out.push_back(std::move(held));
}

void MergeNodeSurfaces(CPlugModelTree& node) {
    const std::vector<CPlugModelMesh*> meshes(node.m_Surfaces.m_Items,
                                              node.m_Surfaces.m_Items + node.m_Surfaces.m_Count);
    // The merge copies the meshes, a mesh named many times as often: charged to the generation
    // first (a sphere or an ellipsoid as a triangle); the node keeps its list when it does not
    // fit.
    u64 triangles = 0;
    // A sphere or an ellipsoid counts as one triangle.
    for (const CPlugModelMesh* mesh : meshes)
        if (mesh)
            triangles +=
                CountMeshTriangles(*mesh) + mesh->m_Spheres.size() + mesh->m_Ellipsoids.size();
    if (!CPlugGenerationBudget::Take(0, triangles, "a merge of a node's collision meshes"))
        return;
    const std::vector<Iso4> locations(node.m_SurfacesLocs.m_Items,
                                      node.m_SurfacesLocs.m_Items + node.m_SurfacesLocs.m_Count);
    std::vector<CMwNodRef> merged;
    // Whenever the merge gives nothing, the node ends with no collision meshes; otherwise it ends
    // with exactly one.
    MergeSurfaceMeshes(meshes, locations, merged);
    // The new list is complete before the old one goes: it may hold the last references.
    node.SetSurfaceCount(u32(merged.size()));
    for (u32 i = 0; i < merged.size(); ++i)
        node.SetSurface(i, static_cast<CPlugModelMesh*>(merged[i].Get()));
}

void ComputeModelNodeWorldLocation(const CPlugModelTree& node, Iso4& out) {
    Iso4 world;
    // Composes the node's location, then its parent's, up to the root: the same order the folds
    // use.
    for (const CPlugModelTree* at = &node; at; at = at->GetParent())
        world.MultInPlaceBy(at->m_Location);
    out = world;
}

bool SplitLodMeshByGrid(const CPlugModelLodMesh& lodMesh, const Iso4& transform, const Vec3& origin,
                        const Vec3& size, std::vector<CMwNodRef>& out) {
    out.clear();
    // The output lod mesh of each cell met.
    std::map<std::array<i32, 3>, size_t> lodMeshOf;
    CFastBuffer<CMwNodRef> parts;
    std::vector<PlugMeshGridCell> cells;
    bool split = true;
    // Each level and slot is split in turn. One failure, of the budget or of SplitMeshByGrid,
    // stops both loops and clears out, so a lod mesh is split whole or not at all.
    for (u32 k = 0; k < lodMesh.GetLevelCount() && split; ++k) {
        const std::vector<CMwNodRef>& slots = lodMesh.m_Levels[k].m_Meshes;
        for (u32 i = 0; i < slots.size() && split; ++i) {
            auto* mesh = static_cast<CPlugModelMesh*>(slots[i].Get());
            if (!mesh)
                continue;
            // The parts copy the mesh: charged to the generation first.
            if (!CPlugGenerationBudget::Take(0, CountMeshTriangles(*mesh), "a split of a mesh") ||
                !SplitMeshByGrid(*mesh, transform, origin, size, parts, cells)) {
                split = false;
                break;
            }
            // A size too short along every axis puts everything in cell (0, 0, 0).
            if (cells.size() < parts.m_Count)
                cells.assign(parts.m_Count, PlugMeshGridCell{});
            for (u32 p = 0; p < parts.m_Count; ++p) {
                // Output lod meshes are made in the order their cells are first met, each with the
                // source's levels and slot counts; a part fills the slot it came from. Example:
                // level 0's mesh in cells (0,0,0) and (1,0,0) and level 1's in (1,0,0) and (2,0,0)
                // give three lod meshes, the last with level 0 empty.
                const auto [at, added] =
                    lodMeshOf.try_emplace({cells[p].m_X, cells[p].m_Y, cells[p].m_Z}, out.size());
                if (added)
                    out.push_back(NewLodMeshLike(lodMesh, true));
                static_cast<CPlugModelLodMesh&>(*out[at->second].Get())
                    .SetLevelMesh(k, i, static_cast<CPlugModelMesh*>(parts.m_Items[p].Get()));
            }
        }
    }
    // Freed on both paths, split or not.
    MwNodListFree(parts);
    if (!split)
        out.clear();
    return split;
}

void SplitNodeLodMeshesByGrid(CPlugModelTree& node) {
    Iso4 world;
    ComputeModelNodeWorldLocation(node, world);
    std::vector<CMwNodRef> lodMeshes, parts;
    std::vector<Iso4> locations;
    bool changed = false;
    for (u32 i = 0; i < node.m_LodMeshes.m_Count; ++i) {
        CPlugModelLodMesh* lod = node.m_LodMeshes.m_Items[i];
        const Iso4& location = node.m_LodMeshesLocs.m_Items[i];
        if (lod && lod->IsSplitGridUsed()) {
            Iso4 transform;
            // The grid is laid out after the lod mesh's location and the node's world location, so
            // cells are fixed in the tree's space and not per node.
            Iso4::Mult(transform, location, world);
            if (SplitLodMeshByGrid(*lod, transform, lod->m_SplitGridOrigin,
                                   lod->m_SplitGridCellSize, parts)) {
                // The parts take the split lod mesh's place in the list, each at its location.
                for (CMwNodRef& part : parts) {
                    lodMeshes.push_back(std::move(part));
                    locations.push_back(location);
                }
                changed = true;
                continue;
            }
        }
        // A lod mesh not split stays in place, with its location.
        lodMeshes.emplace_back(lod);
        locations.push_back(location);
    }
    // The node's list is rebuilt only when some lod mesh was split.
    if (changed)
        InstallLodMeshes(node, lodMeshes, locations);
}

CMwNodRef OptimizeModelTree(const CPlugModelTree& root, u32 passes) {
    // The merges and splits are charged to a generation of their own, or to the one under way.
    const CPlugGenerationBudget generation;
    // The passes below change only nodes of this new tree. Its lod meshes and surfaces are shared
    // with the source until a pass replaces them in the copy.
    CMwNodRef merged = MergeModelTree(root);
    CPlugModelTree& tree = *AsTree(merged);
    if (passes & kPlugModelOptimizePerNode)
        ForEachNode(tree, MergeNodeLodMeshes);
    if (passes & kPlugModelOptimizeSurfaceMerge)
        ForEachNode(tree, MergeNodeSurfaces);
    // The split runs whatever the passes, after the merges, so merged lod meshes are split with
    // the grid they kept.
    ForEachNode(tree, SplitNodeLodMeshesByGrid);
    return merged;
}
