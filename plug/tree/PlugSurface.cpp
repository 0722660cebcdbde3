/*
 * Defines three collision surfaces registered with the reflection system: a base surface that
 * stores an id and a weight flag, a crystal that holds a triangle mesh, and a geom that holds at
 * most one analytic shape. The crystal reads stored polygon records of three or four corners into
 * a mesh whose triangles each have three vertices of their own. It then drops triangles that are
 * not finite and rebuilds the mesh tree and the box. The geom makes its shape through
 * SetGmSurfType, answers its members through GetParamVirtual and SetParamVirtual, and archives the
 * shape kind, its sizes and a material word. Each shown change to a shape's size ends with
 * UpdateBBox, so m_BBox follows the shape. A refused chunk logs a line and throws a bad-data
 * buffer exception.
 */
#include "plug/tree/PlugSurface.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The component names given to the three parts of the Radii member.
constexpr const char* kXyzNames[] = {"x", "y", "z"};

// These are the geom's virtual member ids. They equal the ids in CPLUGSURFACEGEOM_MEMBERS, which
// is how the two param lambdas recognise their own members.
enum : u32 {
    mGmSurfType = 0x0900F000,
    mRadius = 0x0900F001,
    mRadii = 0x0900F002,
    mMaterialId = 0x0900F003,
    mMaterialType = 0x0900F004,
};

} // namespace

// Only IsWeight is reflected here; the surface id is archived by chunk 0x0900C000 but has no
// member.
#define CPLUGSURFACE_MEMBERS(X)                                                                    \
    X(Bool, 0x0900C000, "IsWeight", MW_FIELD(m_IsWeight), "IsWeight", 0x03, 0x380)
#define CPLUGSURFACE_CHUNKS(X) X(0x0900C000, 3) X(0x0900C001, 3)

#define CPLUGSURFACECRYSTAL_MEMBERS(X)                                                             \
    X(Action, 0x0900D000, "Debug", MW_VIRTUAL(""), "Debug", 0x02, 0x380,                           \
      MwThunk<&CPlugSurfaceCrystal::Debug>::Call)
#define CPLUGSURFACECRYSTAL_CHUNKS(X) X(0x0900D000, 1) X(0x0900D001, 1) X(0x0900D002, 3)

// No geom member maps to a field, so every read and write goes through GetParamVirtual or
// SetParamVirtual, which also answer when there is no shape or a shape of another kind.
#define CPLUGSURFACEGEOM_MEMBERS(X)                                                                \
    X(Enum, 0x0900F000, "GmSurfType", MW_VIRTUAL(""), "GmSurfType", 0x33, 0x380, "",               \
      g_GmSurfTypeNames)                                                                           \
    X(Real, 0x0900F001, "Radius", MW_VIRTUAL(""), "Radius", 0x33, 0x380)                           \
    X(Vec3, 0x0900F002, "Radii", MW_VIRTUAL(""), "Radii", 0x33, 0x380, kXyzNames)                  \
    X(Enum, 0x0900F003, "MaterialId", MW_VIRTUAL(""), "MaterialId", 0x33, 0x380, "",               \
      MwNoEnumNames)                                                                               \
    X(Enum, 0x0900F004, "MaterialType", MW_VIRTUAL(""), "MaterialType", 0x33, 0x380, "",           \
      MwNoEnumNames)
#define CPLUGSURFACEGEOM_CHUNKS(X) X(0x0900F000, 1) X(0x0900F001, 1) X(0x0900F002, 3)

// The base surface is registered with no factory; the crystal and the geom use MwFactory of their
// own class.
MW_DEFINE_CLASS(CPlugSurface, nullptr, CPLUGSURFACE_MEMBERS, CPLUGSURFACE_CHUNKS);
MW_DEFINE_CLASS(CPlugSurfaceCrystal, MwFactory<CPlugSurfaceCrystal>, CPLUGSURFACECRYSTAL_MEMBERS,
                CPLUGSURFACECRYSTAL_CHUNKS);
MW_DEFINE_CLASS(CPlugSurfaceGeom, MwFactory<CPlugSurfaceGeom>, CPLUGSURFACEGEOM_MEMBERS,
                CPLUGSURFACEGEOM_CHUNKS);

namespace {

// A refused chunk: one log line naming the class and the chunk, then the failure of a damaged
// stream, which the operation that started the read catches.
[[noreturn]] void Refuse(const char* className, u32 chunkId, const char* reason) {
    ClassicLogFormatLine("%s: chunk 0x%08X not read: %s", className, chunkId, reason);
    throw CClassicBufferException(kClassicBufferErrorBadData, u"Bad collision surface");
}

// Bytes left in a stream that knows its size; the largest u64 for one that does not.
u64 BytesLeft(CClassicArchive& archive) {
    // With no buffer the answer is UINT64_MAX, so size checks made against it never refuse.
    const CClassicBuffer* stream = archive.GetBuffer();
    return stream ? stream->GetBytesLeft() : UINT64_MAX;
}

// Little-endian whatever the host's order: the bytes 01 00 00 00 give 1.
u32 LoadU32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

f32 LoadF32(const u8* p) {
    const u32 bits = LoadU32(p);
    f32 value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Vec3 LoadVec3(const u8* p) {
    return {LoadF32(p), LoadF32(p + 4), LoadF32(p + 8)};
}

// Whether the analytic shape's sizes (and a box's corners) are finite.
bool HasFiniteShape(const GmSurf& surf) {
    // Kinds other than these three have no sizes checked here and count as finite.
    switch (surf.m_GmSurfType) {
        case GmSurfType::Sphere:
            return std::isfinite(surf.m_Radius);
        case GmSurfType::Ellipsoid:
            return IsFinite(surf.m_Radii);
        case GmSurfType::Box:
            return IsFinite(surf.m_Box.centre) && IsFinite(surf.m_Box.halfSize);
        default:
            return true;
    }
}

// Copies the first four bytes of the passed value, whatever that pointer's alignment.
u32 ReadU32Value(const void* value) {
    u32 v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

f32 ReadF32Value(const void* value) {
    f32 v = 0.0f;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// A stored or requested kind; a value past the kinds is none.
GmSurfType KindOf(u32 kind) {
    // A value in range maps to its kind, including kinds the switches below do not handle. Any
    // value above Cylinder's, such as 0xFFFFFFFF, maps to None.
    return kind <= u32(GmSurfType::Cylinder) ? GmSurfType(kind) : GmSurfType::None;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CPlugSurface

bool CPlugSurface::CanMergeWith(CPlugSurface* other) {
    // True only when both surfaces are crystals; a null other gives false.
    return IsKindOf(CPlugSurfaceCrystal::s_ClassId) && other &&
           other->IsKindOf(CPlugSurfaceCrystal::s_ClassId);
}

void CPlugSurface::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x0900C000:
            m_SurfId.Archive(archive);
            break;
        case 0x0900C001:
            archive.SerializeBools(&m_IsWeight, 1);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// ---------------------------------------------------------------------------------------------
// Polygon records

PlugSurfacePolygon PlugSurfacePolygon::Parse(const u8* bytes) {
    // Layout as parsed: bytes 0–1 hold the material word (little-endian), byte 2 the kind, bytes
    // 4–51 four corners of three floats, byte 52 the corner count and bytes 56–67 the normal.
    // Bytes 3 and 53–55 are not read.
    PlugSurfacePolygon polygon;
    polygon.materialWord = u16(bytes[0] | bytes[1] << 8);
    polygon.kind = bytes[2];
    for (u32 i = 0; i < 4; ++i)
        polygon.vertices[i] = LoadVec3(bytes + 4 + 12 * i);
    polygon.vertexCount = bytes[52];
    polygon.normal = LoadVec3(bytes + 56);
    return polygon;
}

// ---------------------------------------------------------------------------------------------
// CPlugSurfaceCrystal

void CPlugSurfaceCrystal::BuildFromPolygons(std::span<const PlugSurfacePolygon> polygons) {
    // A first pass counts the triangles so that both arrays are sized once, before any element is
    // written.
    u64 triangles = 0;
    for (const PlugSurfacePolygon& polygon : polygons)
        triangles += polygon.TriangleCount();
    // Exact sizes: a block of the right size is kept, any other replaced without copying what
    // it held, as every element is written below.
    const auto size = [](auto& array, u32 n) {
        if (array.m_Count != n) {
            array.SetCount(0);
            array.SetCount(n);
        }
    };
    // Vertices are not shared: two quads and one triangle give 5 triangles and 15 vertices.
    size(m_Mesh.m_Vertices, u32(triangles * 3));
    size(m_Mesh.m_Triangles, u32(triangles));
    u32 t = 0;
    const auto add = [&](const PlugSurfacePolygon& polygon, u32 a, u32 b, u32 c) {
        // t is the running triangle index; triangle t owns vertices 3t to 3t+2.
        Vec3* v = &m_Mesh.m_Vertices.m_Items[3 * t];
        v[0] = polygon.vertices[a];
        v[1] = polygon.vertices[b];
        v[2] = polygon.vertices[c];
        const Vec3& n = polygon.normal;
        GmSurfMeshTriangle& triangle = m_Mesh.m_Triangles.m_Items[t];
        // The triangle is reset first, so fields not set below do not keep values from the array's
        // old contents.
        triangle = GmSurfMeshTriangle{};
        triangle.normal = n;
        // The plane keeps n·p + d = 0 for the first corner: normal (0,1,0) through y = 2 gives a
        // distance of -2.
        triangle.distance = -(n.x * v[0].x + n.y * v[0].y + n.z * v[0].z);
        triangle.indices[0] = 3 * t;
        triangle.indices[1] = 3 * t + 1;
        triangle.indices[2] = 3 * t + 2;
        // The low byte is the id and the high byte the type, so 0x0305 gives id 5 and type 3. The
        // geom packs its word the same way.
        triangle.materialId = u8(polygon.materialWord);
        triangle.materialType = u8(polygon.materialWord >> 8);
        ++t;
    };
    for (const PlugSurfacePolygon& polygon : polygons) {
        // A quad becomes the fan 0-1-2 and 0-2-3, split along the diagonal 0–2. Records with any
        // other corner count add no triangle.
        if (polygon.vertexCount == 3) {
            add(polygon, 0, 1, 2);
        } else if (polygon.vertexCount == 4) {
            add(polygon, 0, 1, 2);
            add(polygon, 0, 2, 3);
        }
    }
    // The tree and the box are rebuilt only after every triangle is written.
    m_Mesh.BuildTree();
    UpdateBBox();
}

void CPlugSurfaceCrystal::DropTrianglesNotFinite() {
    // Compacts the triangles in place and keeps their order. The vertex array is not shrunk, so
    // vertices of dropped triangles stay in it, unreferenced.
    CFastArray<GmSurfMeshTriangle>& triangles = m_Mesh.m_Triangles;
    u32 kept = 0;
    for (u32 i = 0; i < triangles.m_Count; ++i) {
        const GmSurfMeshTriangle& triangle = triangles.m_Items[i];
        bool finite = IsFinite(triangle.normal) && std::isfinite(triangle.distance);
        for (u32 k = 0; k < 3 && finite; ++k)
            finite = IsFinite(m_Mesh.m_Vertices.m_Items[triangle.indices[k]]);
        if (finite)
            triangles.m_Items[kept++] = triangle;
    }
    // When nothing was dropped, the tree and the box are left as they are.
    if (kept == triangles.m_Count)
        return;
    ClassicLogFormatLine("CPlugSurfaceCrystal: %u triangles with a corner or a plane that is not "
                         "finite are left out",
                         triangles.m_Count - kept);
    triangles.SetCount(kept);
    m_Mesh.BuildTree();
    UpdateBBox();
}

void CPlugSurfaceCrystal::Transform(const Iso4& iso) {
    m_Mesh.Transform(iso);
    UpdateBBox();
}

void CPlugSurfaceCrystal::SetMaterial(u32 id, u32 type) {
    for (u32 i = 0; i < m_Mesh.m_Triangles.m_Count; ++i) {
        // Only the low byte is kept: id 0x105 becomes 5.
        m_Mesh.m_Triangles.m_Items[i].materialId = u8(id);
        m_Mesh.m_Triangles.m_Items[i].materialType = u8(type);
    }
}

void CPlugSurfaceCrystal::ReadPolygons(CClassicArchive& archive) {
    constexpr u32 kChunk = 0x0900D001;
    u32 count = 0;
    archive.SerializeUInts(&count, 1);
    // Two triangles at most per record, within the mesh's limit; the records before the four
    // trailing values (at least 16 bytes in either encoding) within the bytes left.
    if (u64(count) * 2 > kGmSurfMeshMaxTriangles)
        Refuse("CPlugSurfaceCrystal", kChunk, "more polygons than a mesh may hold");
    if (u64(count) * PlugSurfacePolygon::s_Bytes + 16 > BytesLeft(archive))
        Refuse("CPlugSurfaceCrystal", kChunk, "more polygons than the bytes left");
    std::vector<PlugSurfacePolygon> polygons;
    // Memory is reserved only when the stream knows its size, because only then has the count been
    // checked against the bytes left.
    polygons.reserve(BytesLeft(archive) == UINT64_MAX ? 0 : count);
    u64 triangles = 0;
    for (u32 i = 0; i < count; ++i) {
        u8 bytes[PlugSurfacePolygon::s_Bytes];
        archive.ReadRaw(bytes, sizeof bytes);
        polygons.push_back(PlugSurfacePolygon::Parse(bytes));
        triangles += polygons.back().TriangleCount();
    }
    // Here the real triangle count of the parsed records, three vertices each, is checked against
    // the vertex limit.
    if (triangles * 3 > kGmSurfMeshMaxVertices)
        Refuse("CPlugSurfaceCrystal", kChunk, "more vertices than a mesh may hold");
    // The four trailing values are read and discarded in their stored order (bool, word, real,
    // bool), only to move the stream past them.
    u32 ignoredBool = 0, ignoredWord = 0;
    f32 ignoredReal = 0.0f;
    archive.SerializeBools(&ignoredBool, 1);
    archive.SerializeUInts(&ignoredWord, 1);
    archive.SerializeFloats(&ignoredReal, 1);
    archive.SerializeBools(&ignoredBool, 1);
    BuildFromPolygons(polygons);
    // This runs after the build, so a record with a NaN corner or normal gives triangles that are
    // removed again.
    DropTrianglesNotFinite();
}

void CPlugSurfaceCrystal::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // This chunk has no body.
        case 0x0900D000:
            break;
        case 0x0900D001:
            // The polygon chunk is only ever read; when writing it has no body, and the mesh goes
            // out through chunk 0x0900D002.
            if (!archive.m_Writing)
                ReadPolygons(archive);
            break;
        case 0x0900D002:
            // A refused mesh leaves the stream inside its data: the body cannot go on.
            if (!m_Mesh.Archive(archive))
                Refuse("CPlugSurfaceCrystal", chunkId, "damaged mesh");
            // The box is set from the loaded mesh first; the drop that follows rebuilds it again
            // only when something was dropped.
            if (!archive.m_Writing) {
                UpdateBBox();
                DropTrianglesNotFinite();
            }
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// ---------------------------------------------------------------------------------------------
// CPlugSurfaceGeom

void CPlugSurfaceGeom::InitDefault() {
    // The shape is reset first so that the same-kind early return in SetGmSurfType cannot keep the
    // old sizes: the result is always a default sphere.
    m_Surf.reset();
    SetGmSurfType(u32(GmSurfType::Sphere));
}

void CPlugSurfaceGeom::SetGmSurfType(u32 kind) {
    // Asking for the current kind changes nothing, so the sizes are kept.
    if (m_Surf && u32(m_Surf->m_GmSurfType) == kind)
        return;
    m_Surf.reset();
    auto surf = std::make_unique<GmSurf>();
    switch (KindOf(kind)) {
        case GmSurfType::Sphere:
            surf->InitSphere();
            break;
        case GmSurfType::Ellipsoid:
            surf->InitEllipsoid();
            break;
        case GmSurfType::Polygon:
            surf->InitPolygon(3);
            break;
        case GmSurfType::Box:
            surf->InitBox();
            break;
        // None, Cylinder and out-of-range kinds leave the geom with no shape and with the no-shape
        // box.
        default:
            UpdateBBox();
            return;
    }
    surf->SetDefaults();
    m_Surf = std::move(surf);
    UpdateBBox();
}

u32 CPlugSurfaceGeom::GetSurfKind() {
    return m_Surf ? u32(m_Surf->m_GmSurfType) : u32(GmSurfType::None);
}

void CPlugSurfaceGeom::UpdateBBox() {
    if (m_Surf)
        m_Surf->GetLocalBox(m_BBox);
    else
        m_BBox = Aabb{{}, {-1.0f, -1.0f, -1.0f}};
}

f32 CPlugSurfaceGeom::GetVolume() {
    if (!m_Surf)
        return 0.0f;
    switch (m_Surf->m_GmSurfType) {
        case GmSurfType::Sphere: {
            const f32 r = m_Surf->m_Radius;
            // 4/3·pi·r³ in floats, in this order: r = 1 gives about 4.18879.
            return r * r * r * 3.1415927f * 1.3333334f;
        }
        case GmSurfType::Ellipsoid: {
            const Vec3& r = m_Surf->m_Radii;
            return r.x * r.y * r.z * 3.1415927f * 1.3333334f;
        }
        case GmSurfType::Box: {
            const Vec3& c = m_Surf->m_Box.centre;
            const Vec3& h = m_Surf->m_Box.halfSize;
            // The volume from the corners: (c+h)-(c-h) is 2h up to rounding, so half sizes (1,2,3)
            // give 48. Polygons and any other kind give 0.
            return ((c.x + h.x) - (c.x - h.x)) * ((c.y + h.y) - (c.y - h.y)) *
                   ((c.z + h.z) - (c.z - h.z));
        }
        default:
            return 0.0f;
    }
}

void CPlugSurfaceGeom::Transform(const Iso4& iso) {
    // Only a sphere changes. Its radius is scaled by the length of the rotation's first column,
    // and the translation plays no part: a column of (2,0,0) and r = 1.5 give 3.
    if (!m_Surf || m_Surf->m_GmSurfType != GmSurfType::Sphere)
        return;
    // In doubles: the squares of a radius near the float range stay finite.
    const double r = m_Surf->m_Radius;
    const double x = iso.R.m00 * r, y = iso.R.m10 * r, z = iso.R.m20 * r;
    const f32 radius = f32(std::sqrt(x * x + y * y + z * z));
    // When the result is not finite, the old radius and the box both stay.
    if (!std::isfinite(radius)) {
        ClassicLogFormatLine("CPlugSurfaceGeom::Transform: the sphere's radius would not be "
                             "finite; it is kept");
        return;
    }
    m_Surf->m_Radius = radius;
    UpdateBBox();
}

void CPlugSurfaceGeom::SetMaterial(u32 id, u32 type) {
    if (!m_Surf)
        return;
    m_Surf->m_MaterialId = u8(id);
    m_Surf->m_MaterialType = u8(type);
}

u32 CPlugSurfaceGeom::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        const GmSurf* s = m_Surf.get();
        switch (member.MemberId) {
            case mGmSurfType:
                // With no shape the kind reads as 0xFFFFFFFF; written back, KindOf maps it to
                // None.
                return MwAnswerValue(out, s ? u32(s->m_GmSurfType) : 0xFFFFFFFFu);
            case mRadius:
                // When the shape is not a sphere, the radius reads as 1 and the radii as (1,1,1).
                return MwAnswerValue(out, s && s->m_GmSurfType == GmSurfType::Sphere ? s->m_Radius
                                                                                     : 1.0f);
            case mRadii:
                // A whole value or one component (index -1: the length).
                MwAnswerValue(out, s && s->m_GmSurfType == GmSurfType::Ellipsoid
                                       ? s->m_Radii
                                       : Vec3{1.0f, 1.0f, 1.0f});
                return member.Param->Get(out->Scratch, path, out);
            case mMaterialId:
                return MwAnswerValue(out, u32(s ? s->m_MaterialId : 0));
            case mMaterialType:
                return MwAnswerValue(out, u32(s ? s->m_MaterialType : 0));
            default:
                return MwNotOwnMember;
        }
    });
}

u32 CPlugSurfaceGeom::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case mGmSurfType:
            case mRadius:
            case mRadii:
            case mMaterialId:
            case mMaterialType:
                break;
            default:
                return MwNotOwnMember;
        }
        // A null value is refused only after the member is known to be the geom's own, so paths to
        // other members still reach the base class.
        if (!value)
            return MwParam_NotFound;
        GmSurf* s = m_Surf.get();
        switch (member.MemberId) {
            case mGmSurfType:
                SetGmSurfType(ReadU32Value(value));
                return MwParam_Ok;
            case mRadius:
                // When there is no sphere, or the value is not finite, nothing changes, yet the
                // answer is still Ok.
                if (s && s->m_GmSurfType == GmSurfType::Sphere &&
                    std::isfinite(ReadF32Value(value))) {
                    s->m_Radius = ReadF32Value(value);
                    UpdateBBox();
                }
                return MwParam_Ok;
            case mRadii: {
                if (!s || s->m_GmSurfType != GmSurfType::Ellipsoid)
                    return MwParam_Ok;
                // The write goes to a copy, so a failed or non-finite write leaves the radii
                // untouched.
                Vec3 radii = s->m_Radii;
                const u32 result = member.Param->Set(&radii, path, value);
                if (result == MwParam_Ok && IsFinite(radii)) {
                    s->m_Radii = radii;
                    UpdateBBox();
                }
                return result;
            }
            case mMaterialId:
                // With no shape, the material id is ignored; here and below only the low byte is
                // kept.
                if (s)
                    s->m_MaterialId = u8(ReadU32Value(value));
                return MwParam_Ok;
            default: // mMaterialType
                if (s)
                    s->m_MaterialType = u8(ReadU32Value(value));
                return MwParam_Ok;
        }
    });
}

void CPlugSurfaceGeom::ArchiveShape(CClassicArchive& archive, bool withWord) {
    if (archive.m_Writing) {
        GmSurf* s = m_Surf.get();
        u32 kind = s ? u32(s->m_GmSurfType) : s_NoShapeKind;
        archive.SerializeUInts(&kind, 1);
        // A polygon or any other kind writes only its kind; on reading, that kind leaves the geom
        // with no shape.
        if (s && s->m_GmSurfType == GmSurfType::Sphere)
            archive.SerializeFloats(&s->m_Radius, 1);
        else if (s && s->m_GmSurfType == GmSurfType::Ellipsoid)
            archive.SerializeFloats(&s->m_Radii.x, 3);
        else if (s && s->m_GmSurfType == GmSurfType::Box)
            s->m_Box.Archive(archive);
        if (withWord) {
            // The type goes in the high byte and the id in the low byte: type 3 with id 5 gives
            // 0x0305.
            u16 word = s ? u16(s->m_MaterialType << 8 | s->m_MaterialId) : 0;
            archive.SerializeShorts(&word, 1);
        }
        return;
    }
    u32 kind = 0;
    archive.SerializeUInts(&kind, 1);
    // Only the analytic kinds are stored with their values; any other leaves no shape.
    auto surf = std::make_unique<GmSurf>();
    switch (KindOf(kind)) {
        case GmSurfType::Sphere:
            surf->InitSphere();
            archive.SerializeFloats(&surf->m_Radius, 1);
            break;
        case GmSurfType::Ellipsoid:
            surf->InitEllipsoid();
            archive.SerializeFloats(&surf->m_Radii.x, 3);
            break;
        case GmSurfType::Box:
            surf->InitBox();
            surf->m_Box.Archive(archive);
            break;
        default:
            surf.reset();
    }
    // The word is read whatever the kind, even when the shape is refused, so the stream stays in
    // step.
    u16 word = 0;
    if (withWord)
        archive.SerializeShorts(&word, 1);
    // A size or a box that is not finite collides with everything or with nothing, and turns
    // into NaN when the geom is turned: it is no shape.
    if (surf && !HasFiniteShape(*surf)) {
        ClassicLogFormatLine("CPlugSurfaceGeom: a shape of kind %u whose size is not finite is "
                             "not read; the geom has none",
                             kind);
        surf.reset();
    }
    if (surf) {
        surf->m_MaterialId = u8(word);
        surf->m_MaterialType = u8(word >> 8);
    }
    // The old shape is replaced even when the read left none.
    m_Surf = std::move(surf);
    UpdateBBox();
}

void CPlugSurfaceGeom::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x0900F000:
            // This chunk has no body.
            break;
        case 0x0900F001:
            // Chunk 0x0900F001 (no material word) is only read; chunk 0x0900F002, with the word,
            // is both written and read.
            if (!archive.m_Writing)
                ArchiveShape(archive, false);
            break;
        case 0x0900F002:
            ArchiveShape(archive, true);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugSurfaceGeom::OnAfterLoad() {
    // The base class runs first, then the box is refreshed from whatever shape was loaded.
    Super::OnAfterLoad();
    UpdateBBox();
}
