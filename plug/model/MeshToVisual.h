#pragma once
// An editable mesh turned into the visual a scene-tree node shows: an indexed triangle list for
// a mesh with polygons, a sprite visual for a mesh of sprites only.
//
// The mesh keeps normals, colours, texture coordinates and tangents per polygon corner, the
// visual per vertex: each mesh vertex becomes as many visual vertices as its corners form groups
// whose attributes agree within the corner tolerances, each taking its group's average. Polygons
// are cut into triangles by ear clipping, the triangles can be put in vertex-cache order, and
// frames, blend shapes, skin weights and texture-coordinate sets are carried over.
#include "plug/model/PlugModelMesh.h"

#include <functional>
#include <memory>
#include <span>
#include <vector>

class CPlugMaterial;
class CPlugVisual;

// The tolerances within which two corners share a visual vertex: the position distance, the
// normal angle (times pi / 100 radian), the colour distance (times 0.04, squared) and the
// texture-coordinate distance.
struct PlugCornerTolerances {
    f32 m_Position = 0.01f;
    f32 m_Normal = 5.0f;
    f32 m_Color = 5.0f;
    f32 m_Uv = 0.01f;
};
inline constexpr PlugCornerTolerances kPlugCornerTolerances{};

// The most visual vertices a frame may have: 16-bit indices reach no further.
inline constexpr u32 kPlugMeshVisualMaxVertices = 65536;
// The most vertex records (visual vertices times frames, or sprites) a visual is given.
inline constexpr u32 kPlugMeshVisualMaxRecords = 1u << 22;
// The most groups of distinct attributes the corners of one mesh vertex form: each corner is
// compared with every group of its vertex, so that many already mean a damaged or hostile mesh
// and the comparisons would go on for minutes. A corner that matches none of a full vertex's
// groups shares the vertex of its last group, without its own attributes.
inline constexpr u32 kPlugMeshVisualMaxVertexGroups = 1024;
// CountMeshVisualVertices' answer for a mesh whose corners cannot be grouped.
inline constexpr u32 kPlugMeshVisualCountRefused = 0xFFFFFFFF;

// A corner of a polygon, as its place in its group's arrays: m_Corners of group m_Group.
struct PlugMeshCornerRef {
    u32 m_Group = 0;
    u32 m_Corner = 0;
};

PlugMeshCornerRef GetMeshCornerRef(const CPlugModelMesh& mesh, u32 polygon, u32 corner);

// Whether two corners may share one visual vertex (kPlugCornerTolerances): their positions within
// 0.01, with corner normals both of squared length at least 1e-10 and at most about 9 degrees
// apart (Vec3::AngleBetweenUnit; the directions compared when the dot product of the two is
// past 1, as with two alike but slightly long normals), with colours within a squared RGBA distance
// of 0.2, every texture layer within 0.01, with tangents both pairs pointing the same way (positive
// dots).
bool AreCornersCompatible(const CPlugModelMesh& mesh, u32 polygonA, u32 cornerA, u32 polygonB,
                          u32 cornerB);

// The averages over the corners of one group (at least one corner), in the order given.
// Normal: the first corner's alone; of several, their sum normalised when its squared length
// exceeds 1e-10.
Vec3 AverageCornerNormal(const CPlugModelMesh& mesh, std::span<const PlugMeshCornerRef> corners);
// Colour: the mean of red, green and blue; the first corner's alpha.
PlugMeshColor AverageCornerColor(const CPlugModelMesh& mesh,
                                 std::span<const PlugMeshCornerRef> corners);
// Texture coordinate of a layer: the mean.
Vec2 AverageCornerUv(const CPlugModelMesh& mesh, std::span<const PlugMeshCornerRef> corners,
                     u32 layer);
// Tangents: U and V the first corner's, of several the normalised sums; then, with N the group's
// normal (`normal`), V' = normalize(N x U), U' = V' x N, and V' turned over when V' . V <= 0.
PlugMeshTangents AverageCornerTangents(const CPlugModelMesh& mesh,
                                       std::span<const PlugMeshCornerRef> corners,
                                       const Vec3& normal);

// Cuts a polygon into triangles, three corner numbers of the polygon each, into `triangles`
// (emptied first), by EarClipper: triangles that stay inside a simple polygon, a convex one fanned
// from its first corner. A triangle gives (0, 1, 2); fewer than three corners give nothing.
// Returns the work done, at most EarClipper::WorkBound(n); `cut`, when given, tells whether the
// ear tests reached their bound.
u64 TriangulatePolygon(const CPlugModelMesh& mesh, u32 polygon, std::vector<u32>& triangles,
                       bool* cut = nullptr);

// The vertex-cache order of a triangle list (three visual vertex numbers per triangle) over
// `vertexCount` vertices: `ordered` the triangles in their new order, vertexOrder[k] the vertex
// that becomes vertex k (platform::OptimizeVertexCache: triangles that draw nothing come last).
// When the platform cannot give orders, or the triangles crowd their vertices past the work it
// does a triangle (platform::kVertexCacheWorkPerTriangle), the triangles keep their order and the
// vertex order is the identity, with a log line.
void OptimizeMeshVertexCache(std::span<const u32> indices, u32 vertexCount,
                             std::vector<u32>& ordered, std::vector<u32>& vertexOrder);

// The comparisons of corners with groups of distinct attributes that every grouping of corners
// into visual vertices (a visual's, a count's, a cut's) made so far in the process: a corner is
// compared with every group of its vertex, up to kPlugMeshVisualMaxVertexGroups of them, so that
// a mesh whose corners crowd a few vertices costs far more than its triangles. Read before and
// after a conversion, for its charge.
u64 PlugMeshGroupingComparisons();
// The comparisons a triangle's worth of a conversion makes, as the generation's bound counts them
// (CPlugGenerationBudget): those of a usual mesh, a few a corner, are within its triangles.
inline constexpr u64 kPlugMeshComparisonsPerTriangle = 256;

// The visual vertices the mesh's polygons would give (one frame), however many: so that a mesh
// too large for one visual can be cut into parts that fit. kPlugMeshVisualCountRefused for a mesh
// that breaks a rule of consistent meshes.
u32 CountMeshVisualVertices(const CPlugModelMesh& mesh);

// The cut of a mesh of consistent polygons into runs of consecutive polygons whose visuals need at
// most `maxVertices` vertices a frame: the first polygon of each run, ascending (none without
// polygons). A run first grows while its distinct mesh vertices fit (each gives at least one
// visual vertex), then is halved until the count CountMeshVisualVertices gives for a mesh of its
// polygons alone (CopySubMesh) fits; a single polygon that does not fit is a run of its own. The
// counts are taken on the mesh itself, each run's grouping stopping where it passes the bound.
std::vector<u32> CutMeshForVisuals(const CPlugModelMesh& mesh, u32 maxVertices);

// The corners of a mesh's polygons grouped into visual vertices by MeshVisualParts, for the
// visual of one part; it holds the mesh that was cut.
struct CPlugMeshCornerGroups;
struct PlugMeshCornerGroupsDelete {
    void operator()(CPlugMeshCornerGroups* groups) const;
};

// A mesh to turn into a visual and, when the cut grouped them, its corners.
struct PlugMeshVisualPart {
    CMwNodRef m_Mesh;
    std::unique_ptr<CPlugMeshCornerGroups, PlugMeshCornerGroupsDelete> m_Groups;
};

// The meshes whose visuals together hold the polygons of a consistent mesh: the mesh itself when
// one visual of at most `maxVertices` vertices a frame holds them, else one copy (CopySubMesh)
// per run of CutMeshForVisuals, and *cut set. Each run's corners are grouped once, on the mesh
// itself and in memory of the run's size, and the grouping goes with its part (none for a single
// polygon that does not fit), so that MeshToVisual does not group them again. A mesh that breaks
// a rule of consistent meshes is given back whole, without a grouping.
std::vector<PlugMeshVisualPart> MeshVisualParts(CPlugModelMesh& mesh, u32 maxVertices, bool* cut);

// Whether a mesh handed to ForEachMeshVisualPart or MeshToVisual is checked against the rules of
// consistent meshes (FindBrokenRule) first. Kept: its maker vouches for it, as the export does
// for the parts it makes of a mesh it has checked; each check reads every corner and polygon.
enum class PlugMeshRules : u8 { Check, Kept };

// MeshVisualParts part by part: `onPart` takes each part, in order, as soon as its run is cut and
// copied (*cut is set before the first copy is given), so that a caller converting and releasing
// each part in turn keeps one run's copy and grouping at a time. `onPart` must leave the mesh
// unchanged.
void ForEachMeshVisualPart(CPlugModelMesh& mesh, u32 maxVertices, bool* cut,
                           const std::function<void(PlugMeshVisualPart&&)>& onPart,
                           PlugMeshRules rules = PlugMeshRules::Check);

// The visual of the mesh (carrying no reference: the caller takes one), or null: for a mesh
// without vertices, with neither polygons nor sprites, and, with a log line, for a mesh that
// breaks a rule of consistent meshes or needs more than kPlugMeshVisualMaxVertices visual vertices
// a frame or more than kPlugMeshVisualMaxRecords records. Corners past the
// kPlugMeshVisualMaxVertexGroups groups of their vertex share its last group's vertex (log line).
// `material` (the mesh's first, or null) says
// whether tangents are needed; with `optimizeVertexCache` the triangles and vertices come in
// vertex-cache order, else in polygon order and in the order their corners are first met.
// `groups`, the grouping MeshVisualParts made for this mesh (any other is not used), saves
// grouping the corners again; the visual is the same.
//
// Beyond the plain conversion: more than four influences per vertex are reduced to the four
// heaviest (NormalizeVertexInfluences); bone numbers past 255 do not fit the skin's bytes, and
// such a visual gets no skin (log line); a mesh with frames gets no skin; tangents of a mesh
// without corner normals are built around its face normals; the frames after the first carry
// the first frame's tangents; visual vertices that no triangle uses stay in the visual, last.
CPlugVisual* MeshToVisual(const CPlugModelMesh& mesh, CPlugMaterial* material,
                          bool optimizeVertexCache, const CPlugMeshCornerGroups* groups = nullptr,
                          PlugMeshRules rules = PlugMeshRules::Check);
