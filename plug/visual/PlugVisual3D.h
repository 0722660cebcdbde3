#pragma once
// CPlugVisual3D, the abstract base of every visual whose vertices live in 3D space: its own array
// of vertex records (used while the visual has no vertex stream), optional per-vertex tangent U
// and V arrays, and optional blend shapes. It fills in the vertex side of the visual operations:
// counts, copies, resizing and reordering, rigid and affine transforms, the box, normals, the ray
// test and interpolation. Transforms, normals and tangents work on the own array only.
#include "core/nod/MwNod.h"
#include "plug/visual/PlugVertexStream.h"
#include "plug/visual/PlugVisual.h"

#include <span>
#include <vector>

class CPlugBlendShapes;
struct GmPlane;
struct PlugVertexReorderPlan;

// The triangle a ray test hit: its number (index position / 3), its three indices and the
// barycentric weights of its second and third corner. Kept in memory only.
struct SPlugRayHit {
    u32 m_Triangle = 0;
    u16 m_Indices[3] = {};
    f32 m_U = 0.0f;
    f32 m_V = 0.0f;
};

// The most opposed pair of plane normals, as the face-cull cones take it: over every pair
// (j, i), j <= i in plane order (a plane with itself included), the least dot product below 1
// and the first pair in that order that has it; 1 and (0, 0) when no dot product is below 1.
struct PlugOpposedNormals {
    f32 m_Least = 1.0f;
    u32 m_J = 0;
    u32 m_I = 0;
};
PlugOpposedNormals PlugMostOpposedNormals(std::span<const GmPlane> planes);

class CPlugVisual3D : public CPlugVisual {
    MW_DECLARE_CLASS(CPlugVisual3D, CPlugVisual, 0x0902C000)
public:
    static constexpr u32 s_VerticesChunk = 0x0902C003;
    static constexpr u32 s_OldVerticesChunk = 0x0902C001;
    static constexpr u32 s_BlendShapesChunk = 0x0902C002;

    CPlugVisual3D() = default;
    // The base copy and the vertex records (with the source's capacity); no tangents, no blend
    // shapes.
    CPlugVisual3D(const CPlugVisual3D& source);
    ~CPlugVisual3D() override;

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // The visual operations filled in here.
    u32 GetVertexFormat3D() override { return 0; }
    void GetVertices3D(i32* format, u32* count, const SPlugVertex3D** data) override;
    SPlugVertexBuffer* GetInterleavedVertices(bool position, bool normal, bool colour) override;
    i32 GetVertexFormat2D() override { return -1; }
    void GetVertices2D(i32*, u32*, const void**) override {}
    // The first stream's count when there is a stream, else the own array's.
    u32 GetVertexCount() override;
    u32 GetTexCoordVertexCount() override { return GetVertexCount(); }
    u32 CopyVertices(SPlugVertex3D* destination) override;
    void CopyVertexAttributesFrom(CPlugVisual* source, const u16* remap) override;
    void ReorderVertices(u32 n, const PlugVertexReorder* table) override;
    void TransformRigid(const Iso4& iso) override;
    void TransformAffine(const Iso4& m) override;
    bool HasGeometry() override;
    // Indices at or past the count of the positions tested are skipped.
    bool RayTest(const Vec3& origin, const Vec3& direction, bool oneSided, f32 minDistance,
                 f32* best, Vec3* normal, SPlugRayHit* hit,
                 const Vec4* spriteScale = nullptr) override;
    void SetVertexCount(u32 n) override;
    void ComputeBBox() override;
    // Triangles with an index at or past the own array's count are skipped.
    void ComputeNormals() override;
    // The back and front cones when every triangle faces roughly one way (the record made, 1);
    // else the record deleted and 0. Clears the face-cull pending bit either way.
    u32 ComputeFaceCull() override;
    // The own records, count and capacity become 0; the caller owns the block.
    PlugVertexArray DetachGeometry() override;

    // The operations added by 3D visuals, in their order. SetVertices frees the own array and
    // takes over the block (count and capacity become count); nothing is raised.
    virtual void SetVertices(u32 count, PlugVertexArray vertices);
    // The vertices that share a triangle with the vertex (nothing here).
    virtual void GetNeighbourVertices(u32, CFastBuffer<u16>&) {}
    // Fills the wanted tangent arrays (one zeroed entry per own vertex; the others are emptied)
    // from the own positions, the indices and texture-coordinate set `set`, per sub-visual range,
    // and logs the shares of vertices without tangents and with mirrored mappings. False, with
    // both arrays emptied, when there is no such set.
    virtual bool ComputeTangents(u32 set, bool recomputeNormals, bool wantU, bool wantV);

    // out = (1 - a - b) V(i0) + a V(i1) + b V(i2) over the own records (position, normal and
    // colour; the normal normalised). Nothing when an index is past the own array.
    void InterpolateVertex(SPlugVertex3D* out, f32 a, f32 b, u32 i0, u32 i1, u32 i2) const;

    // Holds the blend shapes (one reference) and makes them blend into this visual; the ones let
    // go no longer name it. Null lets go.
    void SetBlendShapes(CPlugBlendShapes* blendShapes);
    CPlugBlendShapes* GetBlendShapes() const;
    // Negates every own normal and the blend shapes' normals: what turning the faces over does
    // to them.
    void NegateNormalsWithFaces();

    u32 GetOwnVertexCount() const { return m_Vertices.m_Count; }
    SPlugVertex3D* GetOwnVertices() { return m_Vertices.m_Data; }
    const SPlugVertex3D* GetOwnVertices() const { return m_Vertices.m_Data; }
    u32 GetOwnVertexCapacity() const { return m_Vertices.m_Capacity; }

    // Own records {count, records, capacity}; the block comes from PlugAllocateVertices.
    SPlugVertexBuffer m_Vertices;
    // Empty, or one entry per own vertex.
    std::vector<Vec3> m_TangentU;
    std::vector<Vec3> m_TangentV;
    CMwNodRef m_BlendShapes;

protected:
    u32 OwnVertexBytes() const override { return sizeof(SPlugVertex3D); }
    // The 3D reorder by a plan already made for the table.
    void ReorderVerticesByPlan(u32 n, const PlugVertexReorder* table,
                               const PlugVertexReorderPlan& plan);
    // Drops the vertices that `used` does not mark (every vertex from `named` on is dropped) and
    // keeps the others in their order: the 3D reorder by that compaction's table, without the
    // index work. newIndex[k] becomes the new index of old vertex k < named. Nothing changes when
    // every vertex is used. Returns the used count.
    u32 CompactVertices(u32 named, const u8* used, u16* newIndex);

public:
    // The member actions: NegNormals and ComputeOccBox do nothing; ComputeFaceCull runs the
    // operation.
    void Nothing() {}
    void RunComputeFaceCull() { ComputeFaceCull(); }

private:
    // The own array holds n records: grown by the engine's rule, new records zero.
    void ResizeOwnVertices(u32 n);
    void FreeOwnVertices();
    void ReadVertices(CClassicArchive& archive, u32 chunkId);
    void WriteVertices(CClassicArchive& archive);
    void ReadTangents(CClassicArchive& archive, u32 chunkId, std::vector<Vec3>& tangents);
    u32 SetTangentMember(std::vector<Vec3>& tangents, bool on, bool isU);
};
