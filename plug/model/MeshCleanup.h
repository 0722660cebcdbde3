#pragma once
// Operations in place on one editable mesh: the clean-up chain (materials nothing names, vertices
// no polygon uses, degenerate polygons, coincident vertices), rigid transforms, fan
// triangulation, corner normals from smoothing groups, the remap of the per-vertex data, bone
// compaction and the normalisation of skinning influences.
//
// They take a consistent mesh (one that CPlugModelMesh::FindBrokenRule accepts: what the readers
// build, what a load lets through) and leave it consistent. They report nothing and fail on
// nothing; the caller keeps the arguments in range as each function says.
#include "core/math/Iso.h"
#include "platform/Types.h"

#include <vector>

class CPlugModelMesh;

// The clean-up chain, in this order: CompactMeshMaterials, RemoveUnreferencedVertices,
// RemoveDegeneratePolygons (absoluteArea), WeldVertices (0.00001), RemoveDegeneratePolygons
// (absoluteArea). The readers and the merges pass false, the collision road true.
void CleanupMesh(CPlugModelMesh& mesh, bool absoluteArea);

// Keeps the material entries that something names, each material once. Named are: the polygons'
// material numbers (with PolyIsMaterialIndex), the sprites' (with SpriteIsMaterialIndex) and
// every collision sphere's and ellipsoid's; s_NoMaterial names nothing. Entries holding one
// material (the same nod, or both none) fold into the first; every number is rewritten, the
// entries' ids become their new positions. A number past the list becomes s_NoMaterial. Numbers
// kept while their flag is off name nothing but follow too (s_NoMaterial when their entry goes).
// Nothing happens to a mesh without materials.
void CompactMeshMaterials(CPlugModelMesh& mesh);

// Keeps the bones that a vertex's bone numbers name, in their order, and rewrites the numbers.
// Relies on every bone number being a position in the bone list, which the load check and the
// readers guarantee. Nothing happens without bones or without influences per vertex.
void CompactMeshBones(CPlugModelMesh& mesh);

// Keeps the vertices that polygons use, numbered in order of first use (polygons in order, their
// corners in order), and rewrites the corners. Nothing happens to a mesh with sprites or blend
// shapes, whose vertex numbers this would break.
void RemoveUnreferencedVertices(CPlugModelMesh& mesh);

// Rebuilds the per-vertex data from `keep`, a list of old vertex numbers (each below the vertex
// count): new vertex k takes old vertex keep[k]'s position, bone numbers, weights and its
// position in every frame row (the frame count is unchanged). Polygons, sprites and blend shapes
// are not touched: the caller rewrites their vertex numbers.
void RemapMeshVertices(CPlugModelMesh& mesh, const std::vector<u32>& keep);

// Drops the polygons of fewer than three corners, those that use a vertex twice and those without
// area, measured on their first three corners (e1 = p1 - p0, e2 = p2 - p0, c = e1 x e2): with
// absoluteArea false when |c|^2 < 1e-10 |e1|^2 |e2|^2 (an angle below about 0.00001 radian),
// with it true when |c| < 0.00001. The others keep their order and every attribute. Nothing
// happens to a mesh with sprites.
void RemoveDegeneratePolygons(CPlugModelMesh& mesh, bool absoluteArea);

// Merges coincident vertices. In ascending order of x (a stable sort, NaN last), each vertex a
// not merged yet takes in every later vertex b not merged yet whose x is less than `distance`
// above a's and whose squared distance to a's position is below distance^2; a moves to the
// average of its own and their positions (summed in x order). The survivors are renumbered in
// ascending x and every corner follows its vertex. Nothing happens to a mesh with sprites or
// blend shapes, or with fewer than two vertices.
void WeldVertices(CPlugModelMesh& mesh, f32 distance);

// Applies p -> R p + t to the positions, the blend-shape targets, every frame and the collision
// spheres' centres; the corner normals and both tangents go through the inverse of R transposed
// (R's own transpose when its determinant is exactly 0) and are renormalised when their squared
// length exceeds 1e-10; each collision ellipsoid's location becomes `transform` applied after it.
void TransformMesh(CPlugModelMesh& mesh, const Iso4& transform);

// Cuts every polygon of n corners into the fan (c0, c(k-1), ck), k = 2 to n - 1, each triangle
// carrying its corners' attributes and its polygon's material number and smoothing mask.
// Polygons of fewer than three corners disappear. Nothing changes when no polygon has more than
// three corners.
void TriangulateMesh(CPlugModelMesh& mesh);

// Cuts every polygon of more than three corners into the triangles the visual conversion makes of
// it (TriangulatePolygon: ear clipping, so that a concave polygon's triangles cover the polygon
// and no more; a convex one gives the fan of TriangulateMesh), each carrying its corners'
// attributes and its polygon's material number and smoothing mask. Polygons of fewer than three
// corners disappear. Nothing changes when no polygon has more than three corners.
void TriangulateMeshByEars(CPlugModelMesh& mesh);

// Corner normals from smoothing groups, only when the mesh has both smoothing groups and corner
// normals. A polygon of mask 0 gives each corner its face normal as it is. Any other corner gets
// the normalised sum of the face normals of the polygons that use its vertex (the latest first)
// and share a smoothing bit with its polygon, a face normal f being left out when an already
// summed g has |f.g - 1| < 0.00001.
//
// The sums cost, per vertex and mask, the polygons round the vertex times the normals summed: a
// hostile mesh (one vertex shared by many large polygons of many masks) would take time cubic in
// its polygon count. The work, in polygons met and duplicate tests made, is bounded by
// `workLimit`: once it is spent, each corner whose sum is not known yet gets its polygon's face
// normal, normalised (the sum of a mask that no other polygon shares), with one log line. The
// work done (at most `workLimit`) is returned, so that a caller smoothing many meshes can bound
// their sum.
inline constexpr u64 kPlugMeshSmoothingWorkLimit = u64(1) << 26;
u64 ComputeSmoothingGroupNormals(CPlugModelMesh& mesh, u64 workLimit = kPlugMeshSmoothingWorkLimit);

// A link of the per-vertex polygon lists: the next link of the same vertex and a polygon.
struct PlugMeshPolygonLink {
    u32 m_Next = 0;
    u32 m_Polygon = 0;
};
// The end of a list.
inline constexpr u32 kPlugMeshNoLink = 0xFFFFFFFF;

// Per vertex, the list of the polygons that use it: heads[v] is its first link (kPlugMeshNoLink
// for none), and each corner of the mesh, walked in polygon and corner order, is pushed in front
// of its vertex's list, so a list gives the latest user first and names a polygon that uses the
// vertex twice twice. False (with a log line, and empty lists) when the corners are too many to
// be numbered by a 32-bit link.
bool BuildVertexPolygonLists(const CPlugModelMesh& mesh, std::vector<u32>& heads,
                             std::vector<PlugMeshPolygonLink>& links);

// (p1 - p0) x (p2 - p0) of the positions of the polygon's first three corners, not normalised;
// zero for a polygon of fewer than three corners.
Vec3 ComputePolygonFaceNormal(const CPlugModelMesh& mesh, u32 polygon);

// A skinning influence: a bone number and its weight.
struct PlugMeshInfluence {
    u32 m_Bone = 0;
    f32 m_Weight = 0.0f;
};

// Reduces a list of influences to exactly `count` entries: entries of one bone are merged by
// adding their weights, the list is sorted heaviest first (equal weights keep their order, NaN
// weights go last), cut or padded with {0, 0}, and every weight is divided by the sum of the
// kept weights when that sum exceeds 0.00001.
void NormalizeVertexInfluences(std::vector<PlugMeshInfluence>& list, u32 count);
