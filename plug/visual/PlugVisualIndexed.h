#pragma once
// The indexed visuals: 3D visuals whose triangles are a list of 16-bit vertex indices held in an
// index buffer. CPlugVisualIndexed (abstract) owns the buffer reference, archives it, welds
// vertices and remaps indices when vertices are reordered; CPlugVisualIndexedTriangles reads the
// indices as a triangle list and cleans degenerate triangles and unused vertices up after every
// reorder; CPlugVisualIndexedStrip reads them as one triangle strip and expands it on demand.
//
// Indices are not trusted: an index at or past the vertex count is never used to reach a vertex.
// The clean-up drops a triangle that names one; a strip keeps it and every use skips it.
#include "plug/visual/PlugIndexBuffer.h"
#include "plug/visual/PlugVisual3D.h"

class CPlugVisualIndexed : public CPlugVisual3D {
    MW_DECLARE_CLASS(CPlugVisualIndexed, CPlugVisual3D, 0x0906A000)
public:
    static constexpr u32 s_IndexCountMemberId = 0x0906A000;
    static constexpr u32 s_IndexBufferMemberId = 0x0906A001;
    // The chunks: the index buffer, then the older index forms (read only).
    static constexpr u32 s_IndexBufferChunk = 0x0906A001;
    static constexpr u32 s_OldIndexChunk = 0x0906A000;
    static constexpr u32 s_OldTriangleChunk = 0x0901E000;
    static constexpr u32 s_OlderIndexChunk = 0x09009000;
    static constexpr u32 s_OldStripChunk = 0x0902A000;

    // A new empty index buffer, held once.
    CPlugVisualIndexed();
    // The 3D copy and a new index buffer holding a copy of the source's indices.
    CPlugVisualIndexed(const CPlugVisualIndexed& source);
    ~CPlugVisualIndexed() override;

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // 0x09009000 is read though not in the list.
    u32 GetChunkInfo(u32 chunkId) override;

    // Takes both blocks over: the vertices through SetVertices, the index block (from a
    // CFastBuffer<u16>) becomes the buffer's data with count and capacity = its count. Nothing
    // pending is raised. A visual without a buffer gets a new one.
    void SetGeometry(u32 vertexCount, PlugVertexArray vertices, CFastBuffer<u16>&& indices);
    // The buffer's count and data (0 and null without a buffer).
    void GetIndexArray(u32* count, const u16** data) override;
    // A triangle list answers its own indices; a strip answers its expansion.
    u32 GetIndexCount(const u16** data) override;
    void CopyIndices(u16* destination) override;
    bool HasGeometry() override;
    // Null for a visual with its own vertex array; otherwise the base duplicate, made without
    // the index buffer, which both then share (one more reference).
    CPlugVisual* Duplicate(u32 maxStreams) override;
    // The vertex block goes to the caller; the index block is freed and the buffer emptied (a
    // caller that wants the indices takes them with DetachIndices first).
    PlugVertexArray DetachGeometry() override;
    CFastBuffer<u16> DetachIndices();
    // Merges vertices that the tolerances call the same: see the source. Returns the count
    // merged; the vertices come out in ascending x order.
    u32 WeldVertices(f32 positionTolerance, f32 normalAngleTolerance, f32 colorTolerance,
                     f32 texCoordTolerance, bool keepTangentsApart) override;
    // The 3D reorder, then every index becomes the new index of its old vertex (0xFFFF for an
    // index past the old vertex count).
    void ReorderVertices(u32 n, const PlugVertexReorder* table) override;
    // Recomputes the tangent arrays the visual carries (from texture-coordinate set 0) after the
    // geometry changed; nothing for a visual without tangents or without that set. The values are
    // not read.
    u32 PostProcess(const u32 (&values)[5]) override;

    CPlugIndexBuffer* GetIndexBuffer() const {
        return static_cast<CPlugIndexBuffer*>(m_IndexBuffer.Get());
    }

    // One reference; null only after reading an index-buffer chunk that says there is none.
    CMwNodRef m_IndexBuffer;

protected:
    // The buffer's indices (null and 0 without a buffer).
    u16* Indices(u32* count) const;
    // The buffer, made when there is none.
    CPlugIndexBuffer& EnsureIndexBuffer();
    // Run after every reorder (triangle lists clean up).
    virtual void AfterReorder() {}
    // The leading indices among `count` whose triangles AfterReorder drops on its own when one
    // of them names a vertex past the count (a triangle list's whole triangles): a reorder that
    // keeps the indices leaves those past the table as they are there.
    virtual u32 IndicesCheckedAfterReorder(u32) const { return 0; }
    // Replaces the indices by `count` read ones (raw bytes, or shorts), the count first checked
    // against the bytes left.
    void ReadIndices(CClassicArchive& archive, u32 chunkId, u64 count, bool raw);
};

class CPlugVisualIndexedTriangles : public CPlugVisualIndexed {
    MW_DECLARE_CLASS(CPlugVisualIndexedTriangles, CPlugVisualIndexed, 0x0901E000)
public:
    CPlugVisualIndexedTriangles() = default;
    CPlugVisualIndexedTriangles(const CPlugVisualIndexedTriangles& source) = default;

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    u32 GetVisualKind() override { return 2; }
    CPlugVisual* Clone() override { return new CPlugVisualIndexedTriangles(*this); }
    // Negates the own normals, reverses every whole triangle, raises pending layout (and
    // indices when the indexation is static) and turns the blend shapes' normals over.
    void FlipFaces() override;
    // 2 x the distinct edges, each pair named once in first-met order. The list lives in one
    // buffer for all visuals: CopyEdgeIndices copies the latest one made (one thread only).
    u32 GetEdgeIndexCount() override;
    void CopyEdgeIndices(u16* destination) override;
    // The vertices sharing a triangle with v, each once, in first-met order.
    void GetNeighbourVertices(u32 v, CFastBuffer<u16>& out) override;

protected:
    // Drops the degenerate triangles and those naming a vertex past the count, then the unused
    // vertices, with one log line for each kind of removal.
    void AfterReorder() override;
    u32 IndicesCheckedAfterReorder(u32 count) const override { return count - count % 3; }
};

class CPlugVisualIndexedStrip : public CPlugVisualIndexed {
    MW_DECLARE_CLASS(CPlugVisualIndexedStrip, CPlugVisualIndexed, 0x0902A000)
public:
    CPlugVisualIndexedStrip() = default;
    // The copy's triangle count starts at 0.
    CPlugVisualIndexedStrip(const CPlugVisualIndexedStrip& source) : CPlugVisualIndexed(source) {}

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    u32 GetVisualKind() override { return 3; }
    CPlugVisual* Clone() override { return new CPlugVisualIndexedStrip(*this); }
    // The expanded triangle list: its count, no direct data.
    u32 GetIndexCount(const u16** data) override;
    void CopyIndices(u16* destination) override;
    // Raises pending layout (and indices when the indexation is static); nothing else changes.
    void FlipFaces() override;
    // Refreshes the triangle count only (no bone boxes).
    void OnAfterLoad() override;
    void RefreshTriangleCount();

    u32 m_TriangleCount = 0;
};

// Expands a strip of n indices into triangles (see the source); writes 3 indices per triangle
// kept when `out` is given. Returns the triangle count.
u32 PlugExpandStrip(const u16* strip, u32 n, u16* out);
