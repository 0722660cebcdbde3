// Collision surfaces: the crystal's mesh and its older polygon records, the geom's shapes and
// members, the chunks in both encodings with a byte fixture, refused chunks, a real model through
// assimp, checks by Python, and the fuzz target's seeds.
#include "plug/tree/PlugSurface.h"

#include "core/base/ClassicArchive.h"
#include "core/nod/MwMemberPath.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/support/ModelTriangles.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

class PlugSurfaceTest : public CPlugFixture {};
class PlugSurfaceFiles : public CPlugNodCountFixture {};

CPlugSurfaceCrystal& Crystal(const CMwNodRef& held) {
    return *static_cast<CPlugSurfaceCrystal*>(held.Get());
}
CPlugSurfaceGeom& Geom(const CMwNodRef& held) {
    return *static_cast<CPlugSurfaceGeom*>(held.Get());
}

// Member access by name.
struct CPath {
    CPath(CMwNod* nod, const char* text) {
        Result = Path.ParseFromText(CMwNod::s_NoClassId, nod, CClassicString(text));
    }
    CMwMemberPath Path;
    u32 Result;
};

template <class T>
u32 Set(CMwNod& nod, const char* text, T value) {
    CPath path(&nod, text);
    EXPECT_EQ(path.Result, 0u) << text;
    return nod.SetParam(&path.Path, &value);
}

template <class T>
T Get(CMwNod& nod, const char* text) {
    CPath path(&nod, text);
    EXPECT_EQ(path.Result, 0u) << text;
    CMwParamValue out;
    EXPECT_EQ(nod.GetParam(&path.Path, &out), 0u) << text;
    T value{};
    if (out.Value)
        std::memcpy(&value, out.Value, sizeof value);
    return value;
}

// Little-endian images of stored values.
std::string W(u32 value, u32 bytes = 4) {
    std::string out;
    for (u32 i = 0; i < bytes; ++i)
        out += char(value >> (8 * i));
    return out;
}
std::string F(f32 value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return W(bits);
}
std::string V(const Vec3& v) {
    return F(v.x) + F(v.y) + F(v.z);
}

// One older polygon record; the reserved bytes hold junk, which the reader ignores.
std::string Record(u16 word, u8 count, std::initializer_list<Vec3> vertices, const Vec3& normal) {
    std::string out = W(word, 2) + char(5) + char(0x5A);
    u32 i = 0;
    for (const Vec3& v : vertices) {
        out += V(v);
        ++i;
    }
    for (; i < 4; ++i)
        out += V({9.0f, 9.0f, 9.0f});
    out += char(count) + std::string("\x77\x77\x77", 3) + V(normal) + W(0x77777777);
    EXPECT_EQ(out.size(), 72u);
    return out;
}

// A 0x0900D001 body: the count, the records and the four ignored values.
std::string PolygonChunk(u32 count, const std::string& records) {
    return W(count) + records + W(1) + W(7) + F(0.5f) + W(0);
}

const Vec3 kQuad[] = {
    {0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 2.0f}};
const Vec3 kUp{0.0f, 1.0f, 0.0f};

Iso4 Rotation(char axis, f32 degrees) {
    const f32 a = degrees * 3.14159265f / 180.0f;
    const f32 c = degrees == 90.0f ? 0.0f : degrees == 180.0f ? -1.0f : std::cos(a);
    const f32 s = degrees == 90.0f ? 1.0f : degrees == 180.0f ? 0.0f : std::sin(a);
    Iso4 iso;
    if (axis == 'x') {
        iso.R.m11 = c, iso.R.m12 = -s, iso.R.m21 = s, iso.R.m22 = c;
    } else if (axis == 'y') {
        iso.R.m00 = c, iso.R.m02 = s, iso.R.m20 = -s, iso.R.m22 = c;
    } else if (axis == 'z') {
        iso.R.m00 = c, iso.R.m01 = -s, iso.R.m10 = s, iso.R.m11 = c;
    }
    return iso;
}

void ExpectBox(const Aabb& box, const Vec3& centre, const Vec3& half) {
    EXPECT_FLOAT_EQ(box.centre.x, centre.x);
    EXPECT_FLOAT_EQ(box.centre.y, centre.y);
    EXPECT_FLOAT_EQ(box.centre.z, centre.z);
    EXPECT_FLOAT_EQ(box.halfSize.x, half.x);
    EXPECT_FLOAT_EQ(box.halfSize.y, half.y);
    EXPECT_FLOAT_EQ(box.halfSize.z, half.z);
}

// ---------------------------------------------------------------------------------------------

// What each class answers of the surface operations before it holds anything.
TEST_F(PlugSurfaceTest, NewSurfaces) {
    const CMwNodRef crystalHeld(new CPlugSurfaceCrystal);
    const CMwNodRef geomHeld(new CPlugSurfaceGeom);
    auto& crystal = Crystal(crystalHeld);
    auto& geom = Geom(geomHeld);
    EXPECT_TRUE(crystal.IsKindOf(0x0900C000) && crystal.IsKindOf(0x0902B000));
    EXPECT_EQ(crystal.GetSurfKind(), 7u);
    ExpectBox(crystal.m_BBox, {}, {-1.0f, -1.0f, -1.0f});
    crystal.UpdateBBox();
    ExpectBox(crystal.m_BBox, {}, {-1.0f, -1.0f, -1.0f});
    EXPECT_EQ(crystal.GetVolume(), 1.0f);
    EXPECT_EQ(crystal.GetGmSurf(), &crystal.m_Mesh);
    EXPECT_EQ(crystal.GetAnalyticSurf(), nullptr);
    EXPECT_EQ(crystal.GetIdPtr(), &crystal.m_SurfId);
    EXPECT_EQ(crystal.m_SurfId.m_Value, CMwId::Unassigned);
    EXPECT_EQ(crystal.GetIsWeight(), 1u);
    EXPECT_EQ(Get<u32>(crystal, "IsWeight"), 1u);
    EXPECT_EQ(Set(crystal, "IsWeight", u32(0)), 0u);
    EXPECT_EQ(crystal.GetIsWeight(), 0u);
    Vec3 v{1.0f, 2.0f, 3.0f};
    crystal.GetQueryVector(v);
    EXPECT_EQ(v.x + v.y + v.z, 0.0f);
    EXPECT_EQ(crystal.GetQueryZero(), 0u);

    // Made by class id, a geom holds no shape; its default content is a sphere of radius 1.
    EXPECT_EQ(geom.GetSurfKind(), 255u);
    EXPECT_EQ(Get<u32>(geom, "GmSurfType"), 0xFFFFFFFFu);
    EXPECT_EQ(geom.GetVolume(), 0.0f);
    geom.InitDefault();
    EXPECT_EQ(geom.GetSurfKind(), 0u);
    EXPECT_EQ(Get<f32>(geom, "Radius"), 1.0f);
    ExpectBox(geom.m_BBox, {}, {1.0f, 1.0f, 1.0f});
    EXPECT_EQ(geom.GetAnalyticSurf(), geom.m_Surf.get());

    // Only two crystals merge.
    const CMwNodRef other(new CPlugSurfaceCrystal);
    EXPECT_TRUE(crystal.CanMergeWith(&Crystal(other)));
    EXPECT_FALSE(crystal.CanMergeWith(&geom));
    EXPECT_FALSE(geom.CanMergeWith(&crystal));
    EXPECT_FALSE(crystal.CanMergeWith(nullptr));
}

// Records of 3 and 4 vertices give one and two triangles of their own vertices, with the
// record's plane and word; other counts give nothing.
TEST_F(PlugSurfaceTest, OlderPolygonRecords) {
    const CMwNodRef held(new CPlugSurfaceCrystal);
    auto& crystal = Crystal(held);
    const Vec3 tilted{0.6f, 0.8f, 0.0f};
    const std::string records =
        Record(0x0102, 4, {kQuad[0], kQuad[1], kQuad[2], kQuad[3]}, kUp) +
        Record(0x0304, 3, {{1.0f, 1.0f, 0.0f}, {2.0f, 1.0f, 0.0f}, {1.0f, 2.0f, 0.0f}}, tilted) +
        Record(0x0506, 5, {}, kUp) + Record(0x0708, 0, {}, kUp);
    ReadChunkBody(crystal, 0x0900D001, PolygonChunk(4, records));
    const GmSurfMesh& mesh = crystal.m_Mesh;
    ASSERT_EQ(mesh.m_Vertices.m_Count, 9u);
    ASSERT_EQ(mesh.m_Triangles.m_Count, 3u);
    const Vec3 corners[] = {kQuad[0], kQuad[1], kQuad[2], kQuad[0], kQuad[2], kQuad[3]};
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(mesh.m_Vertices[i].x, corners[i].x) << i;
        EXPECT_EQ(mesh.m_Vertices[i].z, corners[i].z) << i;
    }
    for (u32 t = 0; t < 3; ++t) {
        const GmSurfMeshTriangle& tri = mesh.m_Triangles[t];
        EXPECT_EQ(tri.indices[0], 3 * t);
        EXPECT_EQ(tri.indices[2], 3 * t + 2);
        EXPECT_EQ(tri.materialId | tri.materialType << 8, t < 2 ? 0x0102 : 0x0304) << t;
        EXPECT_EQ(tri.normal.x, t < 2 ? 0.0f : 0.6f);
    }
    // distance = -(normal . vertex 0)
    EXPECT_EQ(mesh.m_Triangles[0].distance, 0.0f);
    EXPECT_FLOAT_EQ(mesh.m_Triangles[2].distance, -(0.6f + 0.8f));
    EXPECT_GT(mesh.m_Tree.m_Nodes.m_Count, 0u);
    ExpectBox(crystal.m_BBox, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f});

    // SetMaterial(3, 1) gives word 0x0103 on every triangle.
    crystal.SetMaterial(3, 1);
    for (u32 t = 0; t < 3; ++t)
        EXPECT_EQ(mesh.m_Triangles[t].materialId | mesh.m_Triangles[t].materialType << 8, 0x0103);
    crystal.SetMaterial(0x1FF, 2);
    EXPECT_EQ(mesh.m_Triangles[0].materialId, 0xFF);
}

// Reading records again replaces the whole mesh: at the same sizes in the same blocks, at other
// sizes in blocks of exactly the new size; either way as a new crystal reads them.
TEST_F(PlugSurfaceTest, PolygonRecordsReadAgain) {
    const std::string first = PolygonChunk(
        2,
        Record(0x0102, 4, {kQuad[0], kQuad[1], kQuad[2], kQuad[3]}, kUp) +
            Record(0x0304, 3, {{1.0f, 1.0f, 0.0f}, {2.0f, 1.0f, 0.0f}, {1.0f, 2.0f, 0.0f}}, kUp));
    // Three triangles again, elsewhere and with other words and normals.
    const Vec3 tilted{0.6f, 0.8f, 0.0f};
    std::string records;
    for (u32 i = 0; i < 3; ++i) {
        const f32 x = 5.0f + f32(i);
        records +=
            Record(u16(0x0A00 + i), 3, {{x, 0.0f, 0.0f}, {x, 3.0f, 0.0f}, {x, 0.0f, 3.0f}}, tilted);
    }
    const std::string same = PolygonChunk(3, records);
    const std::string smaller =
        PolygonChunk(1, Record(0x0B00, 4, {kQuad[3], kQuad[2], kQuad[1], kQuad[0]}, tilted));
    const CMwNodRef held(new CPlugSurfaceCrystal);
    auto& crystal = Crystal(held);
    ReadChunkBody(crystal, 0x0900D001, first);
    const GmSurfMesh& mesh = crystal.m_Mesh;
    const Vec3* vertices = mesh.m_Vertices.m_Items;
    const GmSurfMeshTriangle* triangles = mesh.m_Triangles.m_Items;
    const GmAabbTreeNode* nodes = mesh.m_Tree.m_Nodes.m_Items;
    for (const std::string* chunk : {&same, &smaller}) {
        ReadChunkBody(crystal, 0x0900D001, *chunk);
        const CMwNodRef fresh(new CPlugSurfaceCrystal);
        ReadChunkBody(Crystal(fresh), 0x0900D001, *chunk);
        EXPECT_EQ(WriteChunkBody(crystal, 0x0900D002), WriteChunkBody(Crystal(fresh), 0x0900D002));
        EXPECT_EQ(std::memcmp(&crystal.m_BBox, &Crystal(fresh).m_BBox, sizeof(Aabb)), 0);
        if (chunk == &same) {
            EXPECT_EQ(mesh.m_Vertices.m_Items, vertices);
            EXPECT_EQ(mesh.m_Triangles.m_Items, triangles);
            EXPECT_EQ(mesh.m_Tree.m_Nodes.m_Items, nodes);
        }
    }
    EXPECT_EQ(mesh.m_Vertices.m_Count, 6u);
    EXPECT_EQ(mesh.m_Triangles.m_Count, 2u);
}

// A mesh without triangles read through its chunk leaves the box empty; the mesh chunk writes
// and reads back in both encodings.
TEST_F(PlugSurfaceTest, MeshChunk) {
    const CMwNodRef empty(new CPlugSurfaceCrystal);
    const CMwNodRef back(new CPlugSurfaceCrystal);
    ReadChunkBody(Crystal(back), 0x0900D002, WriteChunkBody(Crystal(empty), 0x0900D002));
    ExpectBox(Crystal(back).m_BBox, {}, {-1.0f, -1.0f, -1.0f});

    const CMwNodRef held(new CPlugSurfaceCrystal);
    ReadChunkBody(
        Crystal(held), 0x0900D001,
        PolygonChunk(1, Record(0x0203, 4, {kQuad[0], kQuad[1], kQuad[2], kQuad[3]}, kUp)));
    for (bool text : {false, true}) {
        const std::string body = WriteChunkBody(Crystal(held), 0x0900D002, text);
        const CMwNodRef read(new CPlugSurfaceCrystal);
        ReadChunkBody(Crystal(read), 0x0900D002, body, text);
        EXPECT_EQ(Crystal(read).m_Mesh.m_Triangles.m_Count, 2u);
        ExpectBox(Crystal(read).m_BBox, {1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f});
        EXPECT_EQ(WriteChunkBody(Crystal(read), 0x0900D002, text), body);
    }
}

// A damaged chunk is refused with a log line and the failure of a damaged stream; the crystal
// keeps the mesh it had. Through the archive loader the load fails.
TEST_F(PlugSurfaceFiles, DamagedCrystalChunks) {
    const std::string quad = Record(0x0203, 4, {kQuad[0], kQuad[1], kQuad[2], kQuad[3]}, kUp);
    std::string badMesh = WriteChunkBody(*CMwNodRef(new CPlugSurfaceCrystal).Get(), 0x0900D002);
    badMesh[0] = 9; // an unknown mesh version
    const struct {
        const char* name;
        u32 chunk;
        std::string body;
        const char* line;
    } cases[] = {
        {"count past the bytes", 0x0900D001, PolygonChunk(2, quad),
         "CPlugSurfaceCrystal: chunk 0x0900D001 not read: more polygons than the bytes left"},
        {"count past the mesh limit", 0x0900D001, PolygonChunk(0x00800001, quad),
         "CPlugSurfaceCrystal: chunk 0x0900D001 not read: more polygons than a mesh may hold"},
        {"unknown mesh version", 0x0900D002, badMesh,
         "CPlugSurfaceCrystal: chunk 0x0900D002 not read: damaged mesh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CMwNodRef held(new CPlugSurfaceCrystal);
        ReadChunkBody(Crystal(held), 0x0900D001, PolygonChunk(1, quad));
        CLogWatch log;
        EXPECT_THROW(ReadChunkBody(Crystal(held), c.chunk, c.body), CClassicBufferException);
        EXPECT_NE(log.Since().find(c.line), std::string::npos) << log.Since();
        EXPECT_EQ(Crystal(held).m_Mesh.m_Triangles.m_Count, 2u);

        // The same chunk as the body of a saved crystal: the load fails and leaves nothing.
        CClassicBufferMemory image;
        CSystemArchive saver;
        ASSERT_EQ(saver.SaveToMemory(&image, held.Get(), kSystemArchiveSaveRelease), 1);
        Engine().ReleaseMemoryFid(&image);
        std::string bytes(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
        const size_t at = bytes.find(W(0x0900D002));
        ASSERT_NE(at, std::string::npos);
        bytes = bytes.substr(0, at) + W(c.chunk) + c.body + W(0xFACADE01);
        CClassicBufferMemory damaged;
        damaged.Write(bytes.data(), u32(bytes.size()));
        damaged.Rewind();
        CMwNod* out = nullptr;
        EXPECT_NE(LoadNodFromMemoryBuffer(&damaged, &out), 1);
        EXPECT_EQ(out, nullptr);
    }
}

// Changing the kind: a new shape with its defaults, or none.
TEST_F(PlugSurfaceTest, GeomKinds) {
    const struct {
        u32 kind;
        u32 answered;
        f32 volume;
        Vec3 half;
    } cases[] = {
        {0, 0, 1.0f * 3.1415927f * 1.3333334f, {1.0f, 1.0f, 1.0f}},
        {1, 1, 1.0f * 3.1415927f * 1.3333334f, {1.0f, 1.0f, 1.0f}},
        {6, 6, 1.0f, {0.5f, 0.5f, 0.5f}},
        {5, 5, 0.0f, {0.5f, 0.5f, 0.5f}}, // a polygon keeps the box it had (the box's)
        {7, 0xFFFFFFFF, 0.0f, {-1.0f, -1.0f, -1.0f}},
        {2, 0xFFFFFFFF, 0.0f, {-1.0f, -1.0f, -1.0f}},
        {256, 0xFFFFFFFF, 0.0f, {-1.0f, -1.0f, -1.0f}},
    };
    const CMwNodRef held(new CPlugSurfaceGeom);
    auto& geom = Geom(held);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        geom.SetGmSurfType(6);
        EXPECT_EQ(Set(geom, "GmSurfType", c.kind), 0u);
        EXPECT_EQ(Get<u32>(geom, "GmSurfType"), c.answered);
        EXPECT_FLOAT_EQ(geom.GetVolume(), c.volume);
        ExpectBox(geom.m_BBox, {}, c.half);
    }
    // The same kind again keeps the shape as it is.
    geom.SetGmSurfType(0);
    geom.m_Surf->m_Radius = 3.0f;
    geom.SetGmSurfType(0);
    EXPECT_EQ(geom.m_Surf->m_Radius, 3.0f);
    EXPECT_EQ(geom.m_Surf->m_GmSurfType, GmSurfType::Sphere);
}

// Radius belongs to spheres and Radii to ellipsoids: other kinds read the default and ignore a
// write; a geom without a shape answers 0 for its material and ignores writes.
TEST_F(PlugSurfaceTest, GeomMembers) {
    const CMwNodRef held(new CPlugSurfaceGeom);
    auto& geom = Geom(held);
    geom.SetGmSurfType(1);
    EXPECT_EQ(Get<f32>(geom, "Radius"), 1.0f);
    EXPECT_EQ(Set(geom, "Radius", 4.0f), 0u);
    EXPECT_EQ(Get<f32>(geom, "Radius"), 1.0f);
    EXPECT_EQ(Set(geom, "Radii", Vec3{2.0f, 3.0f, 6.0f}), 0u);
    EXPECT_EQ(Get<Vec3>(geom, "Radii").z, 6.0f);
    EXPECT_EQ(Set(geom, "Radii.y", 5.0f), 0u);
    EXPECT_EQ(geom.m_Surf->m_Radii.y, 5.0f);
    ExpectBox(geom.m_BBox, {}, {2.0f, 5.0f, 6.0f});
    EXPECT_FLOAT_EQ(geom.GetVolume(), 2.0f * 5.0f * 6.0f * 3.1415927f * 1.3333334f);

    geom.SetGmSurfType(0);
    EXPECT_EQ(Set(geom, "Radii", Vec3{2.0f, 3.0f, 6.0f}), 0u);
    EXPECT_EQ(Get<Vec3>(geom, "Radii").x, 1.0f);
    EXPECT_EQ(Set(geom, "Radius", 2.5f), 0u);
    EXPECT_EQ(geom.m_Surf->m_Radius, 2.5f);
    ExpectBox(geom.m_BBox, {}, {2.5f, 2.5f, 2.5f});

    EXPECT_EQ(Set(geom, "MaterialId", u32(0x105)), 0u);
    EXPECT_EQ(Set(geom, "MaterialType", u32(2)), 0u);
    EXPECT_EQ(Get<u32>(geom, "MaterialId"), 5u);
    EXPECT_EQ(Get<u32>(geom, "MaterialType"), 2u);
    geom.SetMaterial(7, 3);
    EXPECT_EQ(geom.m_Surf->m_MaterialId | geom.m_Surf->m_MaterialType << 8, 0x0307);

    geom.SetGmSurfType(255);
    EXPECT_EQ(Set(geom, "MaterialId", u32(4)), 0u);
    EXPECT_EQ(Set(geom, "Radius", 4.0f), 0u);
    geom.SetMaterial(1, 1);
    EXPECT_EQ(Get<u32>(geom, "MaterialId"), 0u);
    EXPECT_EQ(Get<u32>(geom, "MaterialType"), 0u);
    EXPECT_EQ(Get<f32>(geom, "Radius"), 1.0f);
    EXPECT_EQ(Get<Vec3>(geom, "Radii").y, 1.0f);
}

// The sphere's radius under a rotation is the length of (r, 0, 0) turned: the true radius for
// every rotation (taking only the turned point's x would give 0 at 90 degrees about y or z and
// a negative radius at 180 degrees about z). Other shapes keep their values.
TEST_F(PlugSurfaceTest, GeomTransform) {
    const struct {
        char axis;
        f32 degrees;
    } cases[] = {{'-', 0.0f},  {'x', 90.0f},  {'y', 90.0f},
                 {'z', 90.0f}, {'z', 180.0f}, {'y', 30.0f}};
    const CMwNodRef held(new CPlugSurfaceGeom);
    auto& geom = Geom(held);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.axis << " " << c.degrees);
        geom.SetGmSurfType(255);
        geom.SetGmSurfType(0);
        EXPECT_EQ(Set(geom, "Radius", 2.0f), 0u);
        Iso4 iso = Rotation(c.axis, c.degrees);
        iso.t = {5.0f, 6.0f, 7.0f};
        geom.Transform(iso);
        EXPECT_FLOAT_EQ(geom.m_Surf->m_Radius, 2.0f);
        ExpectBox(geom.m_BBox, {}, {2.0f, 2.0f, 2.0f});
    }
    geom.SetGmSurfType(1);
    EXPECT_EQ(Set(geom, "Radii", Vec3{1.0f, 2.0f, 3.0f}), 0u);
    geom.Transform(Rotation('z', 90.0f));
    EXPECT_EQ(geom.m_Surf->m_Radii.x, 1.0f);
    EXPECT_EQ(geom.m_Surf->m_Radii.z, 3.0f);
}

// A sphere of radius 2 with material id 5 and type 2 writes u32 0, f32 2.0, u16 0x0205; every
// kind reads back the same from both encodings; a geom without a shape writes kind 255 and word
// 0; a stored kind without values (a polygon, an unknown kind, 255) reads no shape and drops
// the word.
TEST_F(PlugSurfaceTest, GeomChunks) {
    const CMwNodRef held(new CPlugSurfaceGeom);
    auto& geom = Geom(held);
    geom.InitDefault();
    EXPECT_EQ(Set(geom, "Radius", 2.0f), 0u);
    geom.SetMaterial(5, 2);
    EXPECT_EQ(WriteChunkBody(geom, 0x0900F002), W(0) + F(2.0f) + W(0x0205, 2));
    const std::string text = WriteChunkBody(geom, 0x0900F002, true);
    EXPECT_EQ(text, "0\r\n2.000000\r\n517\r\n");

    const CMwNodRef box(new CPlugSurfaceGeom);
    Geom(box).SetGmSurfType(6);
    Geom(box).m_Surf->m_Box = Aabb{{1.0f, 2.0f, 3.0f}, {0.5f, 1.0f, 1.5f}};
    Geom(box).UpdateBBox();
    Geom(box).SetMaterial(1, 9);
    EXPECT_EQ(WriteChunkBody(Geom(box), 0x0900F002),
              W(6) + V({0.5f, 1.0f, 1.5f}) + V({1.5f, 3.0f, 4.5f}) + W(0x0901, 2));
    const CMwNodRef ellipsoid(new CPlugSurfaceGeom);
    Geom(ellipsoid).SetGmSurfType(1);
    EXPECT_EQ(WriteChunkBody(Geom(ellipsoid), 0x0900F002), W(1) + V({1.0f, 1.0f, 1.0f}) + W(0, 2));
    for (const CMwNodRef* source : {&held, &box, &ellipsoid}) {
        for (bool asText : {false, true}) {
            const std::string body = WriteChunkBody(*source->Get(), 0x0900F002, asText);
            const CMwNodRef read(new CPlugSurfaceGeom);
            ReadChunkBody(*read.Get(), 0x0900F002, body, asText);
            ASSERT_NE(Geom(read).m_Surf, nullptr);
            EXPECT_EQ(Geom(read).GetSurfKind(), Geom(*source).GetSurfKind());
            EXPECT_EQ(WriteChunkBody(*read.Get(), 0x0900F002, asText), body);
            ExpectBox(Geom(read).m_BBox, Geom(*source).m_BBox.centre,
                      Geom(*source).m_BBox.halfSize);
        }
    }
    // The older chunk: the same without the word.
    const CMwNodRef old(new CPlugSurfaceGeom);
    ReadChunkBody(*old.Get(), 0x0900F001, W(0) + F(3.0f));
    EXPECT_EQ(Geom(old).m_Surf->m_Radius, 3.0f);
    ExpectBox(Geom(old).m_BBox, {}, {3.0f, 3.0f, 3.0f});

    const CMwNodRef none(new CPlugSurfaceGeom);
    EXPECT_EQ(WriteChunkBody(*none.Get(), 0x0900F002), W(255) + W(0, 2));
    const CMwNodRef polygon(new CPlugSurfaceGeom);
    Geom(polygon).SetGmSurfType(5);
    Geom(polygon).SetMaterial(4, 1);
    EXPECT_EQ(WriteChunkBody(*polygon.Get(), 0x0900F002), W(5) + W(0x0104, 2));
    for (u32 kind : {5u, 255u, 3u, 7u, 0x100u}) {
        SCOPED_TRACE(kind);
        const CMwNodRef read(new CPlugSurfaceGeom);
        read->InitDefault();
        ReadChunkBody(*read.Get(), 0x0900F002, W(kind) + W(0x0104, 2));
        EXPECT_EQ(Geom(read).m_Surf, nullptr);
        ExpectBox(Geom(read).m_BBox, {}, {-1.0f, -1.0f, -1.0f});
    }
}

// Sizes that are not finite never make a shape: a sphere of radius NaN or infinity, an ellipsoid
// with an infinite radius, a box with a NaN corner or one whose half size overflows are read as no
// shape (one log line each), a member write of such a size is ignored, and a quarter turn of a
// sphere whose radius is near the float range keeps it. A crystal read with a corner or a normal
// that is not finite keeps only its other triangles, in both chunks.
TEST_F(PlugSurfaceTest, SizesThatAreNotFiniteMakeNoShape) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    const struct {
        const char* Name;
        std::string Body;
        bool Read;
    } cases[] = {
        {"sphere", W(0) + F(2.0f) + W(0x0205, 2), true},
        {"sphere NaN", W(0) + F(nan) + W(0x0205, 2), false},
        {"sphere infinite", W(0) + F(-inf) + W(0x0205, 2), false},
        {"ellipsoid infinite", W(1) + V({1.0f, inf, 1.0f}) + W(0, 2), false},
        {"box NaN", W(6) + V({nan, 0.0f, 0.0f}) + V({1.0f, 1.0f, 1.0f}) + W(0, 2), false},
        {"box overflowing", W(6) + V({-3e38f, 0.0f, 0.0f}) + V({3e38f, 1.0f, 1.0f}) + W(0, 2),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CMwNodRef read(new CPlugSurfaceGeom);
        read->InitDefault();
        const CLogWatch log;
        ReadChunkBody(*read.Get(), 0x0900F002, c.Body);
        EXPECT_EQ(Geom(read).m_Surf != nullptr, c.Read);
        EXPECT_EQ(log.Since().find("whose size is not finite") != std::string::npos, !c.Read)
            << log.Since();
        if (!c.Read)
            ExpectBox(Geom(read).m_BBox, {}, {-1.0f, -1.0f, -1.0f});
    }

    const CMwNodRef held(new CPlugSurfaceGeom);
    auto& geom = Geom(held);
    geom.InitDefault();
    for (const f32 radius : {nan, inf})
        EXPECT_EQ(Set(geom, "Radius", radius), 0u);
    EXPECT_EQ(geom.m_Surf->m_Radius, 1.0f);
    EXPECT_EQ(Set(geom, "Radius", 3e38f), 0u);
    geom.Transform(Rotation('z', 90.0f));
    EXPECT_FLOAT_EQ(geom.m_Surf->m_Radius, 3e38f);
    geom.SetGmSurfType(1);
    EXPECT_EQ(Set(geom, "Radii", Vec3{1.0f, nan, 1.0f}), 0u);
    EXPECT_EQ(geom.m_Surf->m_Radii.y, 1.0f);

    // Two triangles: a corner of the second made NaN, or its normal.
    const std::string quad = Record(0x0203, 4, {kQuad[0], kQuad[1], kQuad[2], kQuad[3]}, kUp);
    const std::string records[] = {
        quad + Record(0x0203, 3, {kQuad[0], {nan, 0.0f, 0.0f}, kQuad[2]}, kUp),
        quad + Record(0x0203, 3, {kQuad[0], kQuad[1], kQuad[2]}, {0.0f, inf, 0.0f}),
    };
    for (const std::string& pair : records) {
        const CMwNodRef crystal(new CPlugSurfaceCrystal);
        const CLogWatch log;
        ReadChunkBody(Crystal(crystal), 0x0900D001, PolygonChunk(2, pair));
        EXPECT_EQ(Crystal(crystal).m_Mesh.m_Triangles.m_Count, 2u);
        ExpectBox(Crystal(crystal).m_BBox, {1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f});
        EXPECT_NE(log.Since().find("1 triangles with a corner or a plane that is not finite"),
                  std::string::npos)
            << log.Since();
    }
    const CMwNodRef whole(new CPlugSurfaceCrystal);
    ReadChunkBody(Crystal(whole), 0x0900D001,
                  PolygonChunk(2, quad + Record(0x0203, 3, {kQuad[0], kQuad[1], kQuad[2]}, kUp)));
    ASSERT_EQ(Crystal(whole).m_Mesh.m_Triangles.m_Count, 3u);
    Crystal(whole).m_Mesh.m_Vertices.m_Items[7].y = nan;
    const CMwNodRef back(new CPlugSurfaceCrystal);
    ReadChunkBody(Crystal(back), 0x0900D002, WriteChunkBody(Crystal(whole), 0x0900D002));
    EXPECT_EQ(Crystal(back).m_Mesh.m_Triangles.m_Count, 2u);
    EXPECT_TRUE(Crystal(back).m_Mesh.m_Tree.IsValid(2));
    ExpectBox(Crystal(back).m_BBox, {1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f});
}

// Saved through the archive writer in both encodings, each surface loads back equal, with its
// box recomputed, and saves to the same bytes.
TEST_F(PlugSurfaceFiles, ArchiveRoundTrips) {
    std::vector<CMwNodRef> surfaces;
    surfaces.emplace_back(new CPlugSurfaceCrystal);
    ReadChunkBody(
        *surfaces.back().Get(), 0x0900D001,
        PolygonChunk(1, Record(0x0203, 4, {kQuad[0], kQuad[1], kQuad[2], kQuad[3]}, kUp)));
    static_cast<CPlugSurface*>(surfaces.back().Get())->m_SurfId.SetFromName("Ground");
    for (u32 kind : {0u, 1u, 6u, 255u}) {
        surfaces.emplace_back(new CPlugSurfaceGeom);
        Geom(surfaces.back()).SetGmSurfType(kind);
        Geom(surfaces.back()).m_IsWeight = 0;
    }
    for (const CMwNodRef& held : surfaces) {
        for (u32 flags :
             {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
            auto& surface = static_cast<CPlugSurface&>(*held.Get());
            SCOPED_TRACE(testing::Message() << surface.GetSurfKind() << " " << flags);
            CClassicBufferMemory image;
            CSystemArchive saver;
            ASSERT_EQ(saver.SaveToMemory(&image, &surface, flags), 1);
            Engine().ReleaseMemoryFid(&image);
            const std::string first(reinterpret_cast<const char*>(image.GetData()),
                                    image.GetSize());
            CMwNod* out = nullptr;
            ASSERT_EQ(LoadNodFromMemoryBuffer(&image, &out), 1);
            const CMwNodRef loaded(out);
            auto& back = static_cast<CPlugSurface&>(*out);
            EXPECT_EQ(back.GetClassId(), surface.GetClassId());
            EXPECT_EQ(back.GetSurfKind(), surface.GetSurfKind());
            EXPECT_EQ(back.m_IsWeight, surface.m_IsWeight);
            EXPECT_EQ(back.m_SurfId, surface.m_SurfId);
            ExpectBox(back.m_BBox, surface.m_BBox.centre, surface.m_BBox.halfSize);
            u32 equal = 0;
            EXPECT_EQ(CompareNods(&surface, out, &equal), 0);
            EXPECT_EQ(equal, 1u);
            CClassicBufferMemory again;
            CSystemArchive resaver;
            ASSERT_EQ(resaver.SaveToMemory(&again, out, flags), 1);
            Engine().ReleaseMemoryFid(&again);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.GetData()), again.GetSize()),
                      first);
        }
    }
}

// The body of a whole nod, written alone.
std::string Body(CMwNod& nod) {
    CNodIndexArchive archive;
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    EXPECT_EQ(nod.Archive(archive), 0u);
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

std::string Real(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// A reader of our own, sharing none of our code, decodes saved bodies; its volumes come from
// Python's math.pi in double precision and agree with ours within one f32 rounding.
TEST_F(PlugSurfaceTest, BodiesDecodedByAnIndependentReader) {
    CTempFolder temp;
    const std::string reader = std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                               "/tests/plug/tree/surface_reader.py ";
    const CMwNodRef crystal(new CPlugSurfaceCrystal);
    ReadChunkBody(
        *crystal.Get(), 0x0900D001,
        PolygonChunk(1, Record(0x0203, 4, {kQuad[0], kQuad[1], kQuad[2], kQuad[3]}, kUp)));
    WriteWholeFile(temp.File("crystal.dat"), Body(*crystal.Get()));
    EXPECT_EQ(RunCommand(reader + temp.File("crystal.dat")),
              "id ffffffff weight 1 mesh version 3 vertices 6 triangles 2 nodes " +
                  std::to_string(Crystal(crystal).m_Mesh.m_Tree.m_Nodes.m_Count) + "\n");

    const struct {
        u32 kind;
        Vec3 values;
    } cases[] = {{0, {1.7f, 0, 0}}, {1, {0.3f, 2.0f, 1.1f}}, {6, {0.25f, 3.0f, 0.7f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const CMwNodRef held(new CPlugSurfaceGeom);
        auto& geom = Geom(held);
        geom.SetGmSurfType(c.kind);
        if (c.kind == 0)
            geom.m_Surf->m_Radius = c.values.x;
        if (c.kind == 1)
            geom.m_Surf->m_Radii = c.values;
        if (c.kind == 6)
            geom.m_Surf->m_Box = Aabb{{1.0f, -2.0f, 0.5f}, c.values};
        geom.SetMaterial(3, 4);
        WriteWholeFile(temp.File("geom.dat"), Body(geom));
        std::istringstream lines(RunCommand(reader + temp.File("geom.dat")));
        std::string word;
        u32 kind = 0, materialWord = 0;
        double volume = 0;
        lines >> word >> word >> word >> word >> word >> kind >> word >> std::hex >> materialWord >>
            word >> volume;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(materialWord, 0x0403u);
        // One rounding of the f32 arithmetic per operation.
        EXPECT_NEAR(geom.GetVolume(), volume, std::fabs(volume) * 6e-7) << Real(volume);
    }
}

// fels.3ds through assimp into a crystal: its 768 triangles, the box of assimp's positions, and
// every plane as Python computes it from the same three vertices.
TEST_F(PlugSurfaceTest, RealModelCrystal) {
    std::vector<modeltri::Mesh> meshes;
    std::string error;
    ASSERT_TRUE(modeltri::LoadTriangles(std::string(modeltri::kModelFolder) + "3DS/fels.3ds",
                                        meshes, &error))
        << error << " (install assimp-testmodels)";
    std::vector<PlugSurfacePolygon> polygons;
    std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const modeltri::Mesh& mesh : meshes) {
        for (u32 t = 0; t < mesh.TriangleCount(); ++t) {
            PlugSurfacePolygon polygon;
            polygon.vertexCount = 3;
            for (u32 k = 0; k < 3; ++k) {
                const auto& p = mesh.positions[mesh.indices[3 * t + k]];
                polygon.vertices[k] = {p[0], p[1], p[2]};
            }
            polygons.push_back(polygon);
        }
        for (u32 a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], mesh.min[a]);
            hi[a] = std::max(hi[a], mesh.max[a]);
        }
    }
    const CMwNodRef held(new CPlugSurfaceCrystal);
    auto& crystal = Crystal(held);
    crystal.BuildFromPolygons(polygons);
    GmSurfMesh& mesh = crystal.m_Mesh;
    ASSERT_EQ(mesh.m_Triangles.m_Count, 768u);
    for (u32 t = 0; t < mesh.m_Triangles.m_Count; ++t)
        mesh.UpdateTrianglePlane(t);
    crystal.UpdateBBox();
    const Aabb& box = crystal.m_BBox;
    const f32* c = &box.centre.x;
    const f32* h = &box.halfSize.x;
    for (u32 a = 0; a < 3; ++a) {
        EXPECT_NEAR(c[a] - h[a], lo[a], std::fabs(lo[a]) * 2.4e-7f + 1e-6f) << a;
        EXPECT_NEAR(c[a] + h[a], hi[a], std::fabs(hi[a]) * 2.4e-7f + 1e-6f) << a;
    }

    CTempFolder temp;
    std::ofstream vertices(temp.File("triangles.txt"));
    for (u32 t = 0; t < mesh.m_Triangles.m_Count; ++t) {
        for (u32 k = 0; k < 3; ++k) {
            const Vec3& v = mesh.m_Vertices[mesh.m_Triangles[t].indices[k]];
            vertices << Real(v.x) << " " << Real(v.y) << " " << Real(v.z) << " ";
        }
        vertices << "\n";
    }
    vertices.close();
    std::istringstream normals(
        RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/plug/tree/surface_reader.py --normals " + temp.File("triangles.txt")));
    u32 checked = 0;
    for (u32 t = 0; t < mesh.m_Triangles.m_Count; ++t) {
        double x = 0, y = 0, z = 0;
        ASSERT_TRUE(normals >> x >> y >> z) << t;
        const Vec3& n = mesh.m_Triangles[t].normal;
        if (x == 0 && y == 0 && z == 0)
            continue; // a degenerate triangle keeps its cross product unnormalised
        EXPECT_NEAR(n.x, x, 1e-6) << t;
        EXPECT_NEAR(n.y, y, 1e-6) << t;
        EXPECT_NEAR(n.z, z, 1e-6) << t;
        ++checked;
    }
    EXPECT_GT(checked, 700u);
}

// The fuzz target's seeds: the committed files are the images these surfaces save to (run with
// PLUG_SURFACE_WRITE_SEEDS=1 to write them again), and each loads as a surface.
TEST_F(PlugSurfaceFiles, FuzzSeeds) {
    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugSurfaceArchiveFuzz";
    std::vector<std::pair<std::string, std::string>> seeds;
    const auto save = [&](const std::string& name, CMwNod* nod, bool text) {
        for (bool asText : {false, true}) {
            if (asText && !text)
                continue;
            CClassicBufferMemory image;
            CSystemArchive saver;
            ASSERT_EQ(saver.SaveToMemory(&image, nod,
                                         kSystemArchiveSaveRelease |
                                             (asText ? kSystemArchiveSaveText : 0)),
                      1);
            Engine().ReleaseMemoryFid(&image);
            seeds.emplace_back(
                name + (asText ? "-text.Zun" : "-binary.Zun"),
                std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize()));
        }
    };
    for (u32 kind : {0u, 1u, 5u, 6u, 255u}) {
        const CMwNodRef geom(new CPlugSurfaceGeom);
        Geom(geom).SetGmSurfType(kind);
        Geom(geom).SetMaterial(kind, 1);
        save("geom-" + std::to_string(kind), geom.Get(), true);
    }
    // Crystals from older records: triangles, quads, and counts that give nothing.
    const std::string tri = Record(0x0101, 3, {kQuad[0], kQuad[1], kQuad[2]}, kUp);
    const std::string quad = Record(0x0203, 4, {kQuad[0], kQuad[1], kQuad[2], kQuad[3]}, kUp);
    const std::string other = Record(0x0305, 6, {kQuad[0], kQuad[1]}, kUp);
    const CMwNodRef crystal(new CPlugSurfaceCrystal);
    save("crystal-empty", crystal.Get(), true);
    ReadChunkBody(*crystal.Get(), 0x0900D001, PolygonChunk(3, tri + quad + other));
    save("crystal-records", crystal.Get(), true);
    {
        // The same crystal with its records in place of its mesh.
        std::string image = seeds.back().second;
        CClassicBufferMemory binary;
        CSystemArchive saver;
        ASSERT_EQ(saver.SaveToMemory(&binary, crystal.Get(), kSystemArchiveSaveRelease), 1);
        Engine().ReleaseMemoryFid(&binary);
        image.assign(reinterpret_cast<const char*>(binary.GetData()), binary.GetSize());
        const size_t at = image.find(W(0x0900D002));
        ASSERT_NE(at, std::string::npos);
        for (const auto& [name, records, count] :
             {std::tuple{"crystal-older-triangles", tri + tri, 2u},
              std::tuple{"crystal-older-quads", quad + quad + quad, 3u},
              std::tuple{"crystal-older-mixed", tri + other + quad, 3u}})
            seeds.emplace_back(std::string(name) + "-binary.Zun",
                               image.substr(0, at) + W(0x0900D001) + PolygonChunk(count, records) +
                                   W(0xFACADE01));
    }
    std::vector<modeltri::Mesh> meshes;
    ASSERT_TRUE(modeltri::LoadTriangles(std::string(modeltri::kModelFolder) + "3DS/fels.3ds",
                                        meshes, nullptr));
    std::vector<PlugSurfacePolygon> polygons;
    for (const modeltri::Mesh& mesh : meshes)
        for (u32 t = 0; t < mesh.TriangleCount(); ++t) {
            PlugSurfacePolygon polygon;
            polygon.vertexCount = 3;
            for (u32 k = 0; k < 3; ++k) {
                const auto& p = mesh.positions[mesh.indices[3 * t + k]];
                polygon.vertices[k] = {p[0], p[1], p[2]};
            }
            polygons.push_back(polygon);
        }
    const CMwNodRef fels(new CPlugSurfaceCrystal);
    Crystal(fels).BuildFromPolygons(polygons);
    for (u32 t = 0; t < Crystal(fels).m_Mesh.m_Triangles.m_Count; ++t)
        Crystal(fels).m_Mesh.UpdateTrianglePlane(t);
    save("crystal-fels", fels.Get(), false);

    const bool write = std::getenv("PLUG_SURFACE_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        EXPECT_LE(bytes.size(), 262144u);
        const std::string stored = CheckCommittedSeed(folder, name, bytes, write);
        CClassicBufferMemory in;
        in.Write(stored.data(), u32(stored.size()));
        in.Rewind();
        CMwNod* out = nullptr;
        ASSERT_EQ(LoadNodFromMemoryBuffer(&in, &out), 1);
        const CMwNodRef loaded(out);
        EXPECT_TRUE(out->IsKindOf(CPlugSurface::s_ClassId));
    }
}

} // namespace
