#pragma once
// CPlugModelFur, an extension nod of an editable mesh that grows fur on it: BuildMesh makes one
// quad (a strand) on every polygon of a source mesh, two with DoubleLayer, each bent, tilted and
// sized by random variation and by optional maps sampled at the polygon's texture coordinates,
// and skinned as the polygon's vertices are. The model export builds it (when Enabled is set) and
// converts the mesh like any other.
//
// The random variation comes from the engine's one 15-bit generator (platform/Crt.h), seeded
// with RandSeed at the start of every build and drawn in a fixed order, so the same RandSeed and
// source always give the same fur. That generator is process-wide: a build must run on one
// thread, and nothing else may draw from it while a build runs.
#include "core/math/Vec.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwNod.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/PlugModelMesh.h"

#include <vector>

class CPlugBitmap;
class CPlugMaterial;

class CPlugModelFur : public CMwNod {
    MW_DECLARE_CLASS(CPlugModelFur, CMwNod, 0x0909D000)
public:
    // The strands of a polygon's second layer stick to the skin ten times less.
    static constexpr f32 s_SecondLayerStick = 0.1f;
    // Debug strands take one of eight colours: the corners of the RGB cube, entry i having red
    // from bit 0, green from bit 1 and blue from bit 2 of i.
    static constexpr u32 s_DebugColorCount = 8;

    CPlugModelFur() = default;
    CPlugModelFur(const CPlugModelFur&) = delete;
    CPlugModelFur& operator=(const CPlugModelFur&) = delete;

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // A new mesh with fur over the polygons of `source`, a consistent mesh (one that
    // CPlugModelMesh::FindBrokenRule accepts). The mesh always has corner normals; in Debug mode
    // it holds one new material lit from the vertex colours and every strand gets a random
    // colour; otherwise Material gives it one material and one texture layer, and ColorMap the
    // vertex colours. It takes the source's bones and influences per vertex. A source polygon
    // without corners grows no strand (its random numbers are drawn all the same).
    CMwNodRef BuildMesh(const CPlugModelMesh& source) const;

    // The steps of the builder on one polygon of a consistent mesh.
    // The mean of the corner positions.
    static Vec3 PolyCenter(const CPlugModelMesh& mesh, u32 polygon);
    // The sum of the corner normals, normalised when its squared length exceeds 1e-10 (a sum
    // that cancels out stays as it is). The mesh has corner normals.
    static Vec3 PolyNormal(const CPlugModelMesh& mesh, u32 polygon);
    // The same on the second vector of each corner's tangent pair. The mesh has tangents.
    static Vec3 PolyTangent(const CPlugModelMesh& mesh, u32 polygon);
    // The mean of the corners' layer-0 texture coordinates. The mesh has a texture layer.
    static Vec2 PolyUv(const CPlugModelMesh& mesh, u32 polygon);
    // Every corner's influences (the last weight of a vertex being 1 less its stored ones)
    // divided by the corner count, reduced by NormalizeVertexInfluences to the mesh's influences
    // per vertex. The mesh has influences per vertex.
    static void PolyInfluences(const CPlugModelMesh& mesh, u32 polygon,
                               std::vector<PlugMeshInfluence>& out);
    // The first byte of the map's pixel at (trunc (width x u), trunc (height x v)) x (1/255);
    // 1.0 without a map. Coordinates outside the image (u or v outside [0, 1), or not a number)
    // read the nearest edge pixel; a map without a loaded, uncompressed image of at least one
    // byte a pixel counts as missing.
    static f32 SampleMap(const CPlugBitmap* map, const Vec2& uv);
    // The same pixel as an RGBA colour (GmColorFromBytes with the image's component count);
    // white without a map.
    static PlugMeshColor SampleColorMap(const CPlugBitmap* map, const Vec2& uv);

    // The references, or null also for a nod of another class set through a member.
    CPlugMaterial* GetMaterial() const;
    CPlugBitmap* GetColorMap() const;
    CPlugBitmap* GetStickToSkinMap() const;
    CPlugBitmap* GetLengthMap() const;

    // A CPlugMaterial, or null.
    CMwNodRef m_Material;
    // CPlugBitmaps, or null. The density map is stored, not used by the builder.
    CMwNodRef m_ColorMap;
    CMwNodRef m_DensityMap;
    CMwNodRef m_StickToSkinMap;
    CMwNodRef m_LengthMap;
    u32 m_RandSeed = 0;
    // Read by the export; not stored.
    u32 m_Enabled = 1;
    // The direction strands grow in on a source without tangents; stored, no member.
    Vec3 m_GrowDirection{0.0f, -1.0f, 0.0f};
    // The members of kind RealRange carry the bounds 0 to 1 in their records, the range offered
    // to whoever edits them; the chunks store and read any value, and the builder takes the
    // values as they are.
    f32 m_DirVar = 0.0f;
    f32 m_StickToSkin = 0.1f;
    f32 m_StickToSkinVar = 0.0f;
    f32 m_Width = 0.1f;
    f32 m_WidthVar = 0.0f;
    f32 m_Length = 0.2f;
    f32 m_LengthVar = 0.0f;
    f32 m_NormalBend = 0.0f;
    u32 m_Debug = 0;
    u32 m_DoubleLayer = 1;

private:
    struct SStrand;
    // The quad of one strand appended to the mesh, over its four vertices from `first` on.
    static void AddStrand(CPlugModelMesh& mesh, const SStrand& strand, f32 stick, u32 first);
};
