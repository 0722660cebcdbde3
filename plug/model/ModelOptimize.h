#pragma once
// The simplification of a model's node tree before it becomes a scene tree: nodes that need not
// survive are folded into their nearest surviving ancestor (every mesh kept where it is in
// space), the lod meshes and the collision meshes of a node are merged into as few meshes as their
// formats allow, and lod meshes with a split grid are cut into one lod mesh per grid cell.
//
// The passes work on a private copy of a tree whose meshes and lod meshes are shared with the
// model: they replace the entries and locations of a node's lists, never its children, and never
// change a mesh or a lod mesh in place; merged and split meshes and lod meshes are new objects.
// The node passes walk the tree with CPlugModelTreeIterator, which has taken its next node before
// the pass changes the current one. Null list entries are passed over by the merges and kept by
// the split.
#include "core/math/Iso.h"
#include "core/math/Vec.h"
#include "core/nod/MwNod.h"

#include <vector>

class CPlugModelLodMesh;
class CPlugModelMesh;
class CPlugModelTree;

// The lists a fold fills: those of the surviving ancestor (each entry one reference, each with its
// location) and its children to be.
struct PlugModelTreeLists {
    std::vector<CMwNodRef> m_LodMeshes;
    std::vector<Iso4> m_LodMeshesLocs;
    std::vector<CMwNodRef> m_Surfaces;
    std::vector<Iso4> m_SurfacesLocs;
    std::vector<CMwNodRef> m_ChildGens;
    std::vector<Iso4> m_ChildGensLocs;
    std::vector<CMwNodRef> m_Childs;
};

// A new node tree: the node with its own lists, then the lists of every descendant that does not
// survive (IsKeepWhenOptim clear) folded into it by FoldModelTreeNode, and as children the merged
// trees of its surviving children and of the surviving descendants of the folded ones, in
// depth-first order. The new node takes the node's flag, name id, location and pivots.
CMwNodRef MergeModelTree(const CPlugModelTree& node);

// Appends the node's lod meshes, surfaces and generators to `lists`, each with P applied after its
// own location, where P is `accumulated` applied after the node's location; then folds its
// children that do not survive with P, and appends the merged tree of each surviving child, its
// location P applied after its own, to the children.
void FoldModelTreeNode(const CPlugModelTree& node, const Iso4& accumulated,
                       PlugModelTreeLists& lists);

// Two lod meshes may merge: the same level count, SplitGridCellSize and SplitGridOrigin equal per
// component and every level's distance equal, within 0.00001.
bool AreLodMeshesCompatible(const CPlugModelLodMesh& a, const CPlugModelLodMesh& b);

// Two mesh slots may merge: both empty, or both meshes with the same polygon and sprite formats.
bool AreMeshFormatsCompatible(const CPlugModelMesh* a, const CPlugModelMesh* b);

// Groups the lod meshes (null ones left out), each joining the first group whose first member is
// compatible with it; per group a new lod mesh with the first member's split grid, level count and
// distances whose level i holds one slot per format group of the members' meshes of level i (in
// member and slot order), the MergeMeshes of that group at the members' locations. `out` receives
// the new lod meshes in group order; nothing, with a log line, when the locations are not one per
// lod mesh.
void MergeLodMeshes(const std::vector<CPlugModelLodMesh*>& lodMeshes,
                    const std::vector<Iso4>& locations, std::vector<CMwNodRef>& out);

// The node's lod meshes replaced by their MergeLodMeshes, at the identity. The merge copies every
// mesh named (as often as it is named): their triangles (CountMeshTriangles) are taken from the
// generation under way first, and the node keeps its list when they do not fit.
void MergeNodeLodMeshes(CPlugModelTree& node);

// Nothing in `out` for no mesh, or when the meshes hold no vertex, collision sphere or ellipsoid
// in all; otherwise one new mesh with material numbers and nothing else per corner: each mesh's
// vertices at its location, its polygons, spheres (centres moved) and ellipsoids (its location
// applied after theirs) with vertex and material numbers after those received before, then its
// materials; cleaned up with CleanupMesh (false). A polygon of a mesh without material numbers, and
// any number that names none of its mesh's entries, gets s_NoMaterial (no material, so never
// collidable), never an entry of another mesh. Null meshes are passed over; nothing, with a log
// line, when the locations are not one per mesh.
void MergeSurfaceMeshes(const std::vector<CPlugModelMesh*>& meshes,
                        const std::vector<Iso4>& locations, std::vector<CMwNodRef>& out);

// The node's surfaces replaced by their MergeSurfaceMeshes, at the identity; taken from the
// generation under way first as MergeNodeLodMeshes is (a sphere or an ellipsoid as a triangle).
void MergeNodeSurfaces(CPlugModelTree& node);

// The node's location, then each ancestor's applied after it: the node's frame in the root's.
void ComputeModelNodeWorldLocation(const CPlugModelTree& node, Iso4& out);

// Cuts every mesh of the lod mesh by SplitMeshByGrid (transform, origin, size) and gathers the
// parts by cell: one new lod mesh per cell in order of first appearance, with the source's levels,
// distances and slot counts, holding in level k slot i the part of the source's mesh there. The new
// lod meshes have no split grid. Each mesh's triangles are taken from the generation under way
// before it is cut. False, with `out` empty, when a mesh cannot be split (its triangles do not fit
// the generation, or the parts would carry too much: SplitMeshByGrid logs it).
bool SplitLodMeshByGrid(const CPlugModelLodMesh& lodMesh, const Iso4& transform, const Vec3& origin,
                        const Vec3& size, std::vector<CMwNodRef>& out);

// Each lod mesh of the node whose split grid is in use is replaced, in place in the list, by its
// SplitLodMeshByGrid at the node's world location applied after the lod mesh's location; the new
// lod meshes take that lod mesh's location. One that cannot be split stays as it is.
void SplitNodeLodMeshesByGrid(CPlugModelTree& node);

// The passes the optimisation runs after the tree merge.
enum PlugModelOptimizePasses : u32 {
    kPlugModelOptimizePerNode = 1u << 0,
    kPlugModelOptimizeSurfaceMerge = 1u << 1,
};

// The export's sequence: the tree merge; with kPlugModelOptimizePerNode MergeNodeLodMeshes on
// every node in pre-order; with kPlugModelOptimizeSurfaceMerge MergeNodeSurfaces on every node;
// then SplitNodeLodMeshesByGrid on every node. Returns the new tree. A generation of its own, or
// part of the one under way: an optimised export takes a mesh's triangles for its merge or split
// and again for its conversion.
CMwNodRef OptimizeModelTree(const CPlugModelTree& root, u32 passes);
