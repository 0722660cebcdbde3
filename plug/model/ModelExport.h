#pragma once
// The export of an editable model into the runtime scene tree, and of that tree into a solid.
//
// The model's node tree is never changed: the export works on a copy whose meshes are shared with
// the model (each holder taking a reference) and, in the copy, only replaced. The one change made
// to the model's own meshes is the material and bone compaction of a mesh converted whole (a mesh
// with at most one material entry): its unused material entries and the bones no vertex names are
// dropped. Exporting a model twice is therefore not idempotent for such a mesh's unused bones: the
// first export removes them from the model.
//
// Warnings go to the Plug library's message output (SetPlugMessageOutput); the export itself does
// not fail: a model without a tree gives an empty tree, a mesh that gives no visual gives no node.
//
// Bounded work: an export is a generation (CPlugGenerationBudget), or part of the one under way,
// and takes every node and triangle from it before making them: the copy of the model's own
// tree first, its nodes and every entry of their lists (CountModelTreeCopy; the export gives
// nothing when they do not fit), the copy of a child model's tree the same way before expanding
// it (it stays a child generator, not generated, when they do not fit), and each further node
// where it is made (a child generator's or a light's node, a
// level of detail's node and its levels, a mesh's node and its parts' nodes, each collision
// surface with its node, the children showing a crystal); a mesh's triangles before it is
// converted (or what the conversion walks, CountMeshWalk, when that is more), its fur's and
// fences' before they are built, a crystal's (or its making's walk) before it is built. What does
// not fit is left undone, with one log line for the generation.
//
// Models reaching themselves: a child generator that is a model already being expanded on the
// current path, or whose expansion would make the copy deeper than a node tree may be, stays a
// child generator (log line); an export of a model asked for while that model's export is under
// way (a generated node of its own tree generating it again) gives an empty tree (log line).
#include "core/base/ClassicArchive.h"
#include "core/math/Iso.h"
#include "core/nod/MwNod.h"
#include "platform/Types.h"

#include <vector>

class CPlugModel;
class CPlugModelMesh;
class CPlugModelTree;
class CPlugSolid;
class CPlugTree;
struct CPlugModelExportNode;

// The most levels of model nodes an export keeps, its root counting as one: as deep as a solid
// archive can hold, each node's body nested in its parent's. Above the root lies the solid's body;
// below a model node the export makes up to three levels of nodes for its meshes (a level node, a
// level, a part holder), and the visuals, shaders, materials and surfaces they hold nest bodies of
// their own: the rest of the archive's depth is kept for those.
inline constexpr u32 kModelExportMaxDepth = kClassicArchiveMaxBodyDepth - 16;

// Nine words; a new record holds the defaults. Never stored.
struct CPlugModelExportOptions {
    // Records to fill, one per exported node, or null.
    std::vector<CPlugModelExportNode>* m_OutNodeMap = nullptr;
    // IsRooted for every node made for a model node or a tree generator, and for the holders of a
    // mesh's parts.
    u32 m_SetRooted = 0;
    // Not read by the export.
    u32 m_Unused = 0;
    // A node whose only content is one mesh carries its visual itself.
    u32 m_SingleMeshOnNode = 1;
    // The visuals' triangles and vertices in vertex-cache order.
    u32 m_OptimizeVertexCache = 1;
    // Simplifies the copy first (the tree merge, then the passes below, then the grid split).
    u32 m_Optimize = 0;
    // With Optimize: each node's lod meshes merged.
    u32 m_PerNodePass = 1;
    // With Optimize: each node's collision meshes merged.
    u32 m_SurfaceMergePass = 1;
    // No visuals from meshes; the collision surfaces get display visuals instead.
    u32 m_SurfacesOnly = 0;
};

// One exported node, in conversion order (parents before children, children in order).
struct CPlugModelExportNode {
    // The model's node the record stands for (no reference): the node of the model's tree, or of
    // a child model's tree it expanded; null for a node the optimisation made.
    CPlugModelTree* m_ModelNode = nullptr;
    // The tree node made for it, and the holder of its last single-level mesh (or null); no
    // references: valid while the exported tree lives.
    CPlugTree* m_Tree = nullptr;
    CPlugTree* m_LodTree = nullptr;
    // Set to 1, read by nothing.
    f32 m_Scales[3] = {1.0f, 1.0f, 1.0f};
    // -1 for the root.
    i32 m_ParentIndex = -1;
    std::vector<u32> m_ChildIndices;
};

// The export's tree in a new solid (CPlugSolid::SetTree), the export and the solid's walk being
// one generation. The solid comes held by the ref (with the empty tree of a model without a node
// tree when the model's own nodes do not fit). `cut`, when given, tells whether the generation left
// work undone: the solid then holds less than the model.
CMwNodRef ExportModelSolid(CPlugModel& model, const CPlugModelExportOptions& options,
                           bool* cut = nullptr);

// The root of the export: the copy of the model's node tree (optimised with Optimize), its nodes
// deeper than kModelExportMaxDepth levels hung at the deepest level, below their ancestor there,
// with their places kept (one log line), then converted node by node, then its skin bones set up,
// its empty nodes hidden and its boxes updated. A model without a node tree gives a new empty node,
// hidden, rooted only with SetRooted (so that the model as a generator can remove it again). The
// OutNodeMap is emptied first. Null, with the generation's log line, when the nodes of the
// model's tree do not fit what is left of the generation.
CMwNodRef ExportModelTree(CPlugModel& model, const CPlugModelExportOptions& options);

// The triangles (and sprites) a mesh gives: n - 2 for a polygon of n corners.
u64 CountMeshTriangles(const CPlugModelMesh& mesh);

// What a generation charges for a mesh's conversion, in triangles: its triangles, and the vertex
// records its visual may hold beyond them, which a mesh of few triangles can make many of: the
// frames after the first (a frame's visual vertices each), or the entries of its blend shapes;
// those at most kPlugMeshVisualMaxRecords, past which the conversion makes no visual.
u64 CountConversionWork(const CPlugModelMesh& mesh);

// What a copy of a node tree holds (the child models it names not included), which an export
// takes as nodes before it copies them: each node, which becomes one node of the export, and each
// entry of its lists of lod meshes, collision meshes and child generators, copied with it whether
// or not it makes anything. Inside a generation the count of a tree is kept: it is made once
// however often the tree is named.
u64 CountModelTreeCopy(const CPlugModelTree& root);

// A new node tree: the node's name id, location, pivots and IsKeepWhenOptim; the same lod meshes
// and collision meshes at the same locations (shared); the copies of its children; then per child
// generator, in order, at its location G: a model with a node tree expanded (its tree copied,
// IsKeepWhenOptim cleared on the copy, the copy's root location followed by G) and appended to the
// children, when its copy fits the generation (its own, or the one under way; CountModelTreeCopy);
// any other generator kept as a child generator at G.
CMwNodRef CopyModelTree(const CPlugModelTree& node);

// The scene tree made for a copied node and its subtree (children, generators, lod meshes,
// collision surfaces), filling the OutNodeMap when one is given; a generation of its own, or part
// of the one under way (the node's own nodes are not taken: the copy's were).
CMwNodRef ConvertModelTreeNode(CPlugModelTree& node, const CPlugModelExportOptions& options);

// Puts the visuals of one mesh (placed by `location`) on the node or on new children of it: one per
// material part, plus the meshes its enabled fur and its fences build. A part whose visual would
// need more than kPlugMeshVisualMaxVertices vertices a frame (more than 16-bit indices can name)
// is first cut into runs of consecutive polygons whose visuals fit, each taking its place in the
// list (and its holder the next "%s_%d" number), with a log line.
void ConvertLodMeshToTrees(CPlugModelMesh& mesh, const Iso4& location, CPlugTree& node,
                           const CPlugModelExportOptions& options);
