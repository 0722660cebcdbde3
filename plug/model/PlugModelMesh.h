#pragma once
// The editable polygon mesh that the model readers fill and the mesh operations transform before
// export: shared positions, polygons of any corner count grouped by that count with every other
// attribute per corner, skinning influences, vertex-animation frames, blend shapes, sprites,
// collision spheres and ellipsoids, materials and extension nods.
#include "core/base/FastBuffer.h"
#include "core/math/Iso.h"
#include "core/math/Vec.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwId.h"
#include "core/nod/MwNod.h"

#include <bit>
#include <unordered_map>
#include <vector>

class CPlugMaterial;

static_assert(std::endian::native == std::endian::little, "raw records are stored as bytes");
static_assert(sizeof(Vec2) == 8 && sizeof(Vec3) == 12, "positions are stored as raw floats");

// A corner colour, RGBA.
struct PlugMeshColor {
    f32 r = 0.0f;
    f32 g = 0.0f;
    f32 b = 0.0f;
    f32 a = 0.0f;
};
static_assert(sizeof(PlugMeshColor) == 16);

// A corner's tangent pair: tangent U then tangent V.
struct PlugMeshTangents {
    Vec3 u;
    Vec3 v;
};
static_assert(sizeof(PlugMeshTangents) == 24);

// Which attributes the polygons carry.
struct PlugMeshPolyFormat {
    static constexpr u32 s_MaterialIndexBit = 1u << 0;
    static constexpr u32 s_SmoothingGroupBit = 1u << 1;
    static constexpr u32 s_VertexNormalBit = 1u << 2;
    static constexpr u32 s_VertexColorBit = 1u << 3;
    static constexpr u32 s_FlagsMask = 0xF;
    static constexpr u32 s_VertexTangentBit = 1u << 0;

    u32 m_Flags = 0;
    u32 m_UvLayerCount = 0;
    u32 m_InfluenceCount = 0;
    u32 m_Flags2 = 0;

    bool Has(u32 bit) const { return (m_Flags & bit) != 0; }
    bool HasTangents() const { return (m_Flags2 & s_VertexTangentBit) != 0; }
    // Equal in the four flag bits, the layer count, the influence count and the tangent bit.
    bool IsSameAs(const PlugMeshPolyFormat& other) const;
};
static_assert(sizeof(PlugMeshPolyFormat) == 16);

// A polygon: its group and its index in that group.
struct PlugMeshPolygon {
    u32 m_Group = 0;
    u32 m_Index = 0;
};
static_assert(sizeof(PlugMeshPolygon) == 8);

// Which attributes the sprites carry and how they are drawn.
struct PlugMeshSpriteFormat {
    static constexpr u32 s_MaterialIndexBit = 1u << 6;
    static constexpr u32 s_DiameterBit = 1u << 7;
    static constexpr u32 s_ColorBit = 1u << 8;
    static constexpr u32 s_RotAngleBit = 1u << 9;
    static constexpr u32 s_XYRatioBit = 1u << 10;
    static constexpr u32 s_TextureAtlasBit = 1u << 11;
    // The bits two formats must agree on to be merged.
    static constexpr u32 s_ComparedMask = 0x00000FF8;

    u32 m_Flags = 1;
    Vec3 m_GlobalDirection{0.0f, 1.0f, 0.0f};
    Vec2 m_PivotPoint;
    u16 m_AtlasCountX = 1;
    u16 m_AtlasCountY = 1;

    bool Has(u32 bit) const { return (m_Flags & bit) != 0; }
    // Equal in flag bits 3-11, the direction and pivot within the vector epsilon and both atlas
    // counts.
    bool IsSameAs(const PlugMeshSpriteFormat& other) const;
};
static_assert(sizeof(PlugMeshSpriteFormat) == 28);

// The polygons of one corner count n; every corner array is indexed by c + p x n, the texture
// coordinates layer-minor (layer l of that corner at l + (c + p x n) x layers). Keeping the
// arrays in one record lets them grow in step.
struct PlugMeshGroup {
    u32 m_N = 0;
    std::vector<u32> m_Vertices;
    std::vector<Vec3> m_Normals;
    std::vector<PlugMeshColor> m_Colors;
    std::vector<Vec2> m_Uvs;
    std::vector<PlugMeshTangents> m_Tangents;

    u32 GetPolyCount() const { return m_N ? u32(m_Vertices.size() / m_N) : 0; }
};

struct PlugMeshBlendTarget {
    f32 m_Value = 0.0f;
    // One position per vertex of the shape.
    std::vector<Vec3> m_Positions;
};

struct PlugMeshBlendShape {
    CMwId m_Id;
    std::vector<u32> m_Vertices;
    std::vector<PlugMeshBlendTarget> m_Targets;
};

struct PlugMeshMaterial {
    CMwId m_Id;
    // A CPlugMaterial, or null.
    CMwNodRef m_Material;
};

struct PlugMeshSphere {
    f32 m_Radius = 0.0f;
    Vec3 m_Center;
    u32 m_Material = 0;
};

struct PlugMeshEllipsoid {
    Vec3 m_Radii;
    Iso4 m_Location;
    u32 m_Material = 0;
};

class CPlugModelMesh : public CMwNod {
    MW_DECLARE_CLASS(CPlugModelMesh, CMwNod, 0x09073000)
public:
    // The material number of "no material".
    static constexpr u32 s_NoMaterial = 0xFFFFFFFF;

    CPlugModelMesh() = default;
    CPlugModelMesh(const CPlugModelMesh&) = delete;
    CPlugModelMesh& operator=(const CPlugModelMesh&) = delete;
    ~CPlugModelMesh() override;

    CMwId* GetIdPtr() override { return &m_Id; }
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 AddParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 SubParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // Checks the mesh read: a broken rule fails the load.
    void OnAfterLoad() override;
    // The first rule of a consistent mesh that this one breaks (an index past what it indexes, a
    // list not sized as the format asks), or null. The load refuses a mesh that breaks one; the
    // mesh operations keep a consistent mesh consistent.
    const char* FindBrokenRule() const;

    // Counts.
    u32 GetVertexCount() const { return u32(m_Vertices.size()); }
    u32 GetInfluenceCount() const { return u32(m_Bones.size()); }
    u32 GetBlendShapeCount() const { return u32(m_BlendShapes.size()); }
    u32 GetFrameCount() const;
    u32 GetVertexInfluenceCount() const { return m_PolyFormat.m_InfluenceCount; }
    u32 GetPolyCount() const { return u32(m_Polygons.size()); }
    // The polygons of the group of n corners (0 without one).
    u32 GetPolyCountOfN(u32 n) const;
    u32 GetSpriteCount() const { return u32(m_SpriteVertices.size()); }

    // Editing. The caller keeps indices in range. Everything new (vertices, influence slots,
    // corners, per-polygon and per-sprite entries) starts at zero.
    void SetVertexCount(u32 n);
    u32 AddVertex();
    void SetVertex(u32 i, const Vec3& position) { m_Vertices[i] = position; }
    void SetVertexBone(u32 vertex, u32 k, u32 bone);
    void SetVertexWeight(u32 vertex, u32 k, f32 weight);
    void SetBoneCount(u32 n) { m_Bones.resize(n); }
    void SetBone(u32 i, CMwId id) { m_Bones[i] = id; }

    // Appends a polygon of n corners to the first group of that corner count (a new group when
    // there is none) and returns its number. The group is found in constant time through an
    // index of the first group of each count.
    u32 AddPolygon(u32 n);
    // Appends `count` polygons of n corners as AddPolygon would one by one, each array sized
    // once, and returns the number of the first (the polygon count when `count` is 0). They
    // follow each other in their group: polygon first + k has corners from
    // GetPolygonCorner(first, 0) + k x n on.
    u32 AddPolygons(u32 n, u32 count);
    // To be called after m_Groups changes other than by groups appended (appended ones are
    // indexed at the next AddPolygon): the index of the groups is built again when next needed.
    void ReindexGroups();
    // The corner setters are inline: an importer calls them for every corner.
    void SetPolygonVertex(u32 polygon, u32 corner, u32 vertex) {
        GroupOf(polygon).m_Vertices[CornerOf(polygon, corner)] = vertex;
    }
    void SetPolygonNormal(u32 polygon, u32 corner, const Vec3& normal) {
        GroupOf(polygon).m_Normals[CornerOf(polygon, corner)] = normal;
    }
    void SetPolygonColor(u32 polygon, u32 corner, const PlugMeshColor& color) {
        GroupOf(polygon).m_Colors[CornerOf(polygon, corner)] = color;
    }
    void SetPolygonUv(u32 polygon, u32 corner, u32 layer, const Vec2& uv) {
        GroupOf(polygon)
            .m_Uvs[layer + size_t(CornerOf(polygon, corner)) * m_PolyFormat.m_UvLayerCount] = uv;
    }
    void SetPolygonTangents(u32 polygon, u32 corner, const PlugMeshTangents& tangents) {
        GroupOf(polygon).m_Tangents[CornerOf(polygon, corner)] = tangents;
    }
    void SetPolygonSmoothingGroup(u32 polygon, u32 mask) { m_PolySmoothingGroups[polygon] = mask; }
    void SetPolygonMaterial(u32 polygon, u32 number) { m_PolyMaterials[polygon] = number; }
    // Every count of the polygon part becomes 0; the storage stays.
    void ClearPolygons();
    // The group and the first corner of a polygon.
    const PlugMeshGroup& GetPolygonGroup(u32 polygon) const {
        return m_Groups[m_Polygons[polygon].m_Group];
    }
    u32 GetPolygonCorner(u32 polygon, u32 corner) const { return CornerOf(polygon, corner); }

    // The format. Switching a field on sizes its arrays for the polygons (or sprites) already
    // there: new normals are (1, 0, 0), every other new entry is zero. Switching a field off
    // keeps the arrays. A new layer or influence count re-lays the existing entries, keeping
    // the layers and influences both counts have.
    void SetPolyIsVertexNormal(bool on);
    void SetPolyIsMaterialIndex(bool on);
    void SetPolyIsSmoothingGroup(bool on);
    void SetPolyIsVertexColor(bool on);
    void SetPolyIsVertexTangent(bool on);
    void SetPolyVertexUvLayerCount(u32 layers);
    void SetVertexInfluenceCount(u32 count);
    void SetSpriteFlags(u32 flags);
    const PlugMeshPolyFormat& GetPolyFormat() const { return m_PolyFormat; }
    const PlugMeshSpriteFormat& GetSpriteFormat() const { return m_SpriteFormat; }

    // Materials.
    void SetMaterialCount(u32 n);
    // Stores the material and sets entry i's id to the number i.
    void SetMaterial(u32 i, CPlugMaterial* material);
    void SetMaterialId(u32 i, CMwId id) { m_Materials[i].m_Id = id; }
    CPlugMaterial* GetMaterial(u32 i) const;

    // Frames: n x VertexCount positions, frame-major.
    void SetFrameCount(u32 n);
    void SetFrameVertex(u32 frame, u32 vertex, const Vec3& position);

    // Blend shapes.
    void SetBlendShapeCount(u32 n) { m_BlendShapes.resize(n); }
    void SetBlendShapeId(u32 i, CMwId id) { m_BlendShapes[i].m_Id = id; }
    void SetBlendShapeVertexCount(u32 i, u32 n);
    // The shape gets n targets, each with one position per vertex of the shape.
    void SetBlendShapeTargetCount(u32 i, u32 n);
    void SetBlendShapesId(CMwId id) { m_BlendShapesId = id; }

    // The sprite vertices and every per-sprite list whose flag is set get n entries.
    void SetSpriteCount(u32 n);

    // Extension nods: a nod already listed is not added again.
    void AddExt(CMwNod* nod);
    void RemoveExt(u32 index);

    CMwId m_Id;
    CFastBuffer<CMwNod*> m_Exts;
    std::vector<Vec3> m_Vertices;
    std::vector<u32> m_VertexBones;
    std::vector<f32> m_VertexWeights;
    std::vector<CMwId> m_Bones;
    CMwId m_BlendShapesId;
    std::vector<PlugMeshBlendShape> m_BlendShapes;
    std::vector<Vec3> m_Frames;
    std::vector<PlugMeshMaterial> m_Materials;
    PlugMeshPolyFormat m_PolyFormat;
    std::vector<PlugMeshPolygon> m_Polygons;
    std::vector<u32> m_PolyMaterials;
    std::vector<u32> m_PolySmoothingGroups;
    // Changed other than by appending groups: ReindexGroups.
    std::vector<PlugMeshGroup> m_Groups;
    PlugMeshSpriteFormat m_SpriteFormat;
    std::vector<u32> m_SpriteVertices;
    std::vector<f32> m_SpriteDiameters;
    std::vector<PlugMeshColor> m_SpriteColors;
    std::vector<f32> m_SpriteRotAngles;
    std::vector<f32> m_SpriteXYRatios;
    std::vector<u32> m_SpriteAtlasCells;
    std::vector<u32> m_SpriteMaterials;
    std::vector<PlugMeshSphere> m_Spheres;
    std::vector<PlugMeshEllipsoid> m_Ellipsoids;

private:
    // The first group of each corner count among the first m_GroupsIndexed groups.
    std::unordered_map<u32, u32> m_FirstGroupOfN;
    size_t m_GroupsIndexed = 0;

    // The first group of n corners, or the group count when there is none.
    u32 FindFirstGroupOfN(u32 n);
    PlugMeshGroup& GroupOf(u32 polygon) { return m_Groups[m_Polygons[polygon].m_Group]; }
    u32 CornerOf(u32 polygon, u32 corner) const {
        const PlugMeshPolygon& record = m_Polygons[polygon];
        return corner + record.m_Index * m_Groups[record.m_Group].m_N;
    }
    // Material numbers past the list become s_NoMaterial; true when any did.
    bool ForgetUnknownMaterials();
    void ReserveGeometry(CClassicArchive& archive) const;
    void ArchiveGeometry(CClassicArchive& archive);
    void ArchiveSprites(CClassicArchive& archive);
    void ArchiveCollision(CClassicArchive& archive);
    void ArchiveExts(CClassicArchive& archive);
    void ArchiveBlendShapes(CClassicArchive& archive, u32 chunkId);
    void ArchiveMaterials(CClassicArchive& archive, u32 chunkId);
    void ArchiveInfluences(CClassicArchive& archive, u32 chunkId);
    void ArchiveGroups(CClassicArchive& archive, u32 chunkId, bool tangents);
    void ReadOlderGeometry(CClassicArchive& archive, u32 chunkId);
    void ReadOlderShaders(CClassicArchive& archive, u32 chunkId);
    void ReadFixedFormat(CClassicArchive& archive);
};

// What a conversion of the mesh (to a visual or a collision mesh) walks, in triangles, for the
// generation's bound: a triangle's worth is four of its polygons and corners (a triangle and its
// three corners) or four of its vertices, whichever walk is longer; then a triangle a bone, and,
// for a mesh of several material entries (split into a part for each), a triangle an entry and
// the bytes every part carries whatever it holds (the bone list, a record per blend shape and
// target; CPlugGenerationBudget::CountBytes). No more than its triangles for a mesh of one
// material without bones whose polygons all have three corners or more and whose vertices are at
// most four a triangle; polygons too small to make a triangle, vertices no corner uses and
// entries no polygon names are charged all the same.
u64 CountMeshWalk(const CPlugModelMesh& mesh);
