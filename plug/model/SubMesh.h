#pragma once
// New editable meshes made from parts of one mesh or from several meshes: one part per material
// (the export builds one visual per part), a copy of chosen polygons and sprites, the polygons of
// chosen materials (the collision road), the merge of meshes of one format at their locations and
// the cut of a mesh into grid cells (the optimisation passes).
//
// The sources are never changed; they are consistent meshes (ones that
// CPlugModelMesh::FindBrokenRule accepts), and so is every mesh made here. A part numbers its
// vertices in order of first use: the chosen polygons in the order given and their corners in
// order, then the chosen sprites in the order given. Collision spheres and ellipsoids go into no
// result. Every new mesh comes held by a CMwNodRef; the out lists hold one reference per entry.
//
// Material numbers: a polygon without material numbers (PolyIsMaterialIndex clear), or whose
// number is -1 or names no entry of its mesh, belongs to material 0 when a split or an extraction
// sorts polygons by material, so that its geometry stays in the first part; its own number stays
// as it was (-1 for no material). Sprites the same under SpriteIsMaterialIndex.
#include "core/base/FastBuffer.h"
#include "core/math/Iso.h"
#include "core/math/Vec.h"
#include "core/nod/MwNod.h"
#include "platform/Types.h"

#include <memory>
#include <span>
#include <vector>

class CPlugModelMesh;

// A cell of a grid split: its index along each axis.
struct PlugMeshGridCell {
    i32 m_X = 0;
    i32 m_Y = 0;
    i32 m_Z = 0;

    bool operator==(const PlugMeshGridCell&) const = default;
};

// The parts of one split together carry at most the carried limit (in bytes) beyond four times
// what their source carries itself, counting bone names, blend-shape and target records,
// blend-shape entries (a vertex number and a position per target each) and frame positions: each
// part carries the whole bone list and every blend shape, and a vertex in several parts brings its
// entries and frame rows to each, so that a mesh with many of them cut into many parts would
// otherwise grow by their product. The limit is settable for tests.
inline constexpr u64 kSubMeshCarriedLimit = u64(128) << 20;
u64 GetSubMeshCarriedLimit();
void SetSubMeshCarriedLimit(u64 limit);

// Clears `out`, then: a mesh with at most one material entry gives {the mesh itself}; otherwise
// one part per material entry, in entry order, each the CopySubMesh of the polygons and sprites of
// that material (in order), even when that is none. False, with a log line and `out` empty, when
// the parts would carry too much (GetSubMeshCarriedLimit).
bool SplitMeshByMaterial(CPlugModelMesh& mesh, CFastBuffer<CMwNodRef>& out);

// A new mesh with the source's polygon and sprite formats, blend-shape id and, with influences,
// its whole bone list; the vertices the chosen polygons and sprites use (numbered by first use)
// with their positions, their rows in every frame and their influences; every blend shape with the
// shape's vertices that were received (in the shape's order) and each target's value and
// positions for them; the chosen polygons, then the chosen sprites, in the order given (a number
// may come twice), with all their data. Its materials are the source's that the received polygons
// and sprites name, each material once, in entry order (what CompactMeshMaterials leaves of the
// whole list). Numbers past the polygons or the sprites are skipped, with a log line.
CMwNodRef CopySubMesh(const CPlugModelMesh& mesh, std::span<const u32> polygons,
                      std::span<const u32> sprites);

// CopySubMesh of chosen polygons (no sprites) of one mesh, copy after copy, each charged as that
// copy alone: the tables a copy keeps per vertex, group and material of the mesh are made once
// for all the copies, so that many small copies of a large mesh cost what they copy. The mesh
// stays unchanged while the copier lives.
class CSubMeshCopier {
public:
    explicit CSubMeshCopier(const CPlugModelMesh& mesh);
    CSubMeshCopier(const CSubMeshCopier&) = delete;
    CSubMeshCopier& operator=(const CSubMeshCopier&) = delete;
    ~CSubMeshCopier();

    CMwNodRef Copy(std::span<const u32> polygons);

private:
    struct CBuilder;
    const CPlugModelMesh& m_Mesh;
    std::unique_ptr<CBuilder> m_Builder;
};

// A new mesh with the source's polygon format, bones (with influences) and blend shapes carried
// as CopySubMesh carries them; its material entry k is the source's entry numbers[k] (an empty
// entry, with a log line, for a number that names none); it receives the polygons whose material
// is listed, in polygon order, each numbered with its material's first position in the list (-1
// stays -1). No sprites.
CMwNodRef ExtractSubMeshByMaterials(const CPlugModelMesh& mesh, std::span<const u32> numbers);

// Null for an empty list, or when a mesh's polygon or sprite format differs from the first's
// (PlugMeshPolyFormat::IsSameAs, PlugMeshSpriteFormat::IsSameAs). Otherwise a new mesh with the
// first's formats that receives, mesh after mesh at its location {R, t}: the vertices at R p + t
// with their influences (bone numbers after the bones received before); the polygons and sprites
// with every datum, vertex numbers after the vertices received before, material numbers after the
// materials received before (-1, or a number that names none of its mesh's entries, stays -1),
// corner normals and both tangents turned by R (not renormalised); the materials and bones
// appended. Frames, blend shapes, spheres and ellipsoids are not carried. Then CleanupMesh
// (result, false), which folds materials that several meshes shared into one entry. Null, with a
// log line, for a null mesh, a count of locations that is not the count of meshes, or a result
// too large to number in 32 bits.
CMwNodRef MergeMeshes(std::span<const CPlugModelMesh* const> meshes,
                      std::span<const Iso4> locations);

// Clears `out` and `cells`, then: a zero size (Vec3::IsEqual) gives {the mesh itself} and no
// cell. Otherwise each polygon's centroid (the mean of its corners' positions), then each sprite's
// position, goes through `transform` and falls in the cell whose index along an axis is the
// nearest integer (an exact half to the even one) to (q - origin) / size - 0.5 when |size| exceeds
// 0.00001, and 0 otherwise; a quotient that is not a number gives 0 and one beyond the 32-bit
// range the nearest end of it. For each cell in order of first appearance, the CopySubMesh of its
// polygons and sprites goes to `out` and the cell to `cells`, at the same position. False, with a
// log line and both lists empty, when the parts would carry too much (GetSubMeshCarriedLimit).
bool SplitMeshByGrid(CPlugModelMesh& mesh, const Iso4& transform, const Vec3& origin,
                     const Vec3& size, CFastBuffer<CMwNodRef>& out,
                     std::vector<PlugMeshGridCell>& cells);

// The index of a point's cell along one axis, as SplitMeshByGrid computes it.
i32 GridCellIndex(f32 q, f32 origin, f32 size);
