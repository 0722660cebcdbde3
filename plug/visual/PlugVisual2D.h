#pragma once
// The visuals with two-dimensional vertices: CPlugVisual2D (abstract) keeps an array of 2D vertex
// records of its own and answers the visual operations from it (the 3D ones do nothing), with its
// box, its ray test in the plane z = 0 and a 2D transformation; CPlugVisualQuads2D draws every
// four records as a quad, in the order of 3D quads.
#include "core/base/FastBuffer.h"
#include "plug/visual/PlugVisual.h"

#include <type_traits>

// One 2D vertex: position, a direction moved by the linear part of a transformation, and an r,
// g, b, a colour. Stored as raw bytes in archives.
struct SPlugVertex2D {
    Vec2 m_Position;
    Vec2 m_Direction;
    f32 m_Color[4] = {};
};
static_assert(sizeof(SPlugVertex2D) == 32);
static_assert(std::is_trivially_copyable_v<SPlugVertex2D>);

class CPlugVisual2D : public CPlugVisual {
    MW_DECLARE_CLASS(CPlugVisual2D, CPlugVisual, 0x0904A000)
public:
    static constexpr u32 s_VerticesChunk = 0x0904A000;

    // No vertices; vertex normals off.
    CPlugVisual2D();
    // The base copy and the records.
    CPlugVisual2D(const CPlugVisual2D& source);
    ~CPlugVisual2D() override;

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // On a generic shader: ambient and diffuse use off, double-sided on.
    void UseShader(CPlugShader* shader) override;
    u32 GetVertexFormat3D() override { return ~0u; }
    // No 3D records: format -1, count 0, no data.
    void GetVertices3D(i32* format, u32* count, const SPlugVertex3D** data) override;
    i32 GetVertexFormat2D() override { return 0; }
    // Format -1, the count and the records.
    void GetVertices2D(i32* format, u32* count, const void** data) override;
    u32 GetVertexCount() override { return m_Vertices.m_Count; }
    u32 GetTexCoordVertexCount() override { return m_Vertices.m_Count; }
    // Each record as position (x, y, 0), normal (0, 0, -1) and its colour.
    u32 CopyVertices(SPlugVertex3D* destination) override;
    void FlipFaces() override {}
    void CopyVertexAttributesFrom(CPlugVisual*, const u16*) override {}
    void TransformRigid(const Iso4&) override {}
    void TransformAffine(const Iso4&) override {}
    bool HasGeometry() override { return m_Vertices.m_Count > 0; }
    // The triangles of the index list at z = 0 (see the source); the normal, when asked for, is
    // (0, 0, -1) whether anything is hit or not.
    bool RayTest(const Vec3& origin, const Vec3& direction, bool oneSided, f32 minDistance,
                 f32* best, Vec3* normal, SPlugRayHit* hit,
                 const Vec4* spriteScale = nullptr) override;
    // The base's resize of the per-vertex data, then the records (new ones zero).
    void SetVertexCount(u32 n) override;
    // The box of the positions in the plane z = 0; no vertex gives no box.
    void ComputeBBox() override;

    // The operation added by 2D visuals: m = m00, m01, m10, m11, tx, ty moves each position by
    // the whole matrix and each direction by its 2 x 2 part. Raises pending layout when the
    // geometry is static.
    virtual void Transform2D(const f32* m);

    // {count, records, capacity}, grown by the engine's array rule.
    CFastBuffer<SPlugVertex2D> m_Vertices;

protected:
    u32 OwnVertexBytes() const override { return sizeof(SPlugVertex2D); }

private:
    void ReadVertices(CClassicArchive& archive);
};

class CPlugVisualQuads2D : public CPlugVisual2D {
    MW_DECLARE_CLASS(CPlugVisualQuads2D, CPlugVisual2D, 0x0904B000)
public:
    CPlugVisualQuads2D() = default;

    u32 GetVisualKind() override { return 13; }
    // 2D quads are not cloned.
    CPlugVisual* Clone() override { return nullptr; }
    // Whole quads only, as 3D quads.
    u32 GetIndexCount(const u16** data) override;
    void CopyIndices(u16* destination) override;
    void MakeDefaultTexCoords(TexCoordSet& set, u32) override;
};
