#pragma once
// Collision surfaces: the shapes a scene-tree node offers to collision and picking. CPlugSurface
// holds the box in the node's frame, an id and the IsWeight flag; CPlugSurfaceCrystal holds a
// triangle mesh with its box tree, CPlugSurfaceGeom one analytic shape (sphere, ellipsoid or
// box). The geometry itself is the engine's collision math (core/math/GmSurf.h).
//
// Chunks: 0x0900C000 the id (id archive form), 0x0900C001 the bool IsWeight. Crystal:
// 0x0900D002 the mesh (GmSurfMesh::Archive), 0x0900D001 (read only) the older polygon records:
// u32 count, count records of 72 bytes, a bool, a u32, a float and a bool (ignored). Geom:
// 0x0900F002 u32 kind (255 without a shape), the sphere's radius, the ellipsoid's three radii or
// the box's corners, then the u16 material word; 0x0900F001 (read only) the same without the
// word. A chunk whose counts or mesh do not fit is refused: a log line, then the failure of a
// damaged stream; the surface keeps what it held.
#include "core/math/GmSurf.h"
#include "core/nod/MwId.h"
#include "plug/bitmap/PlugFile.h"

#include <memory>
#include <span>

class CPlugSurface : public CPlug {
    MW_DECLARE_CLASS(CPlugSurface, CPlug, 0x0900C000)
public:
    // The kind answered by a surface without a shape of its own.
    static constexpr u32 s_NoKind = 9;

    CMwId* GetIdPtr() override { return &m_SurfId; }
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // The shape's kind (GmSurfType); s_NoKind here.
    virtual u32 GetSurfKind() { return s_NoKind; }
    // m_BBox := the shape's box.
    virtual void UpdateBBox() = 0;
    // Answers 0 in every class; nothing in the system reads it.
    virtual u32 GetQueryZero() { return 0; }
    virtual u32 GetIsWeight() { return m_IsWeight; }
    // Writes the zero vector in every class; nothing in the system reads it.
    virtual void GetQueryVector(Vec3& out) { out = Vec3{}; }
    virtual f32 GetVolume() { return 1.0f; }
    // Moves the shape by a transform of the node's frame.
    virtual void Transform(const Iso4&) {}
    // True when both surfaces are crystals.
    virtual bool CanMergeWith(CPlugSurface* other);
    virtual GmSurf* GetGmSurf() { return nullptr; }
    // The material word := type x 256 + (id & 0xFF).
    virtual void SetMaterial(u32, u32) {}
    virtual GmSurf* GetAnalyticSurf() { return nullptr; }

    // Centre 0, half size -1: no box.
    Aabb m_BBox{{}, {-1.0f, -1.0f, -1.0f}};
    CMwId m_SurfId;
    u32 m_IsWeight = 1;
};

// One polygon of the older crystal records (72 bytes, little-endian): bytes 0-1 the material
// word, byte 2 the kind, bytes 4-51 four vertices, byte 52 the vertex count, bytes 56-67 the
// plane normal; the other bytes are reserved.
struct PlugSurfacePolygon {
    static constexpr u32 s_Bytes = 72;

    u16 materialWord = 0;
    u8 kind = 0;
    Vec3 vertices[4];
    u8 vertexCount = 0;
    Vec3 normal;

    static PlugSurfacePolygon Parse(const u8* bytes);
    // The mesh triangles the record gives: 1 for 3 vertices, 2 for 4, else 0.
    u32 TriangleCount() const { return vertexCount == 3 ? 1 : vertexCount == 4 ? 2 : 0; }
};

class CPlugSurfaceCrystal : public CPlugSurface {
    MW_DECLARE_CLASS(CPlugSurfaceCrystal, CPlugSurface, 0x0900D000)
public:
    // The member action Debug: nothing.
    void Debug() {}
    // The mesh of the records: each triangle (or both halves of a quad) gets three vertices of
    // its own, the record's normal and word; then the tree and the box.
    void BuildFromPolygons(std::span<const PlugSurfacePolygon> polygons);

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    u32 GetSurfKind() override { return u32(GmSurfType::Mesh); }
    void UpdateBBox() override { m_Mesh.GetBox(m_BBox); }
    void Transform(const Iso4& iso) override;
    GmSurf* GetGmSurf() override { return &m_Mesh; }
    void SetMaterial(u32 id, u32 type) override;

    GmSurfMesh m_Mesh;

private:
    void ReadPolygons(CClassicArchive& archive);
    // After a read: the triangles with a corner, a normal or a distance that is not finite are
    // dropped (one log line), the tree built again and the box taken.
    void DropTrianglesNotFinite();
};

class CPlugSurfaceGeom : public CPlugSurface {
    MW_DECLARE_CLASS(CPlugSurfaceGeom, CPlugSurface, 0x0900F000)
public:
    // The kind written for a geom without a shape.
    static constexpr u32 s_NoShapeKind = 255;

    // A sphere of radius 1.
    void InitDefault() override;
    // Nothing when the shape already has that kind; else the shape goes and kinds Sphere,
    // Ellipsoid, Polygon (of 3 vertices) and Box get a new one with its defaults and the box is
    // recomputed; any other kind leaves the geom without a shape.
    void SetGmSurfType(u32 kind);

    // Sizes that are not finite are never taken: a Radius or Radii write of one is ignored, and
    // a shape read with one (a box whose half size overflows included) is read as none, with a
    // log line.
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;

    u32 GetSurfKind() override;
    // The shape's own box; none without a shape.
    void UpdateBBox() override;
    f32 GetVolume() override;
    // A sphere's radius becomes the length of (radius, 0, 0) under the linear part (kept, with a
    // log line, when that length would not be finite); the other kinds keep their values (a
    // record has no orientation).
    void Transform(const Iso4& iso) override;
    GmSurf* GetGmSurf() override { return m_Surf.get(); }
    void SetMaterial(u32 id, u32 type) override;
    GmSurf* GetAnalyticSurf() override { return m_Surf.get(); }

    std::unique_ptr<GmSurf> m_Surf;

private:
    void ArchiveShape(CClassicArchive& archive, bool withWord);
};
