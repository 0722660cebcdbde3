// The fur: its members and chunks, the polygon steps and map sampling of its builder, and the
// strands it grows (sizes and draw order against a Python reference of the generator, maps
// against what ImageMagick reads from the same pictures).
#include "plug/tree/PlugModelFur.h"

#include "core/base/ClassicLog.h"
#include "core/math/GmColor.h"
#include "platform/Crt.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/bitmap/PlugFileTga.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugModelFences.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Saves in binary form: a memory image takes the text form of its file id unless flags say
// otherwise.
constexpr u32 kBinary = kSystemArchiveSaveKeepOwnFileInline;

class PlugModelFur : public CPlugNodCountFixture {
protected:
    std::string Save(CMwNod* nod, u32 flags) { return SaveImageWithFlags(Engine(), *nod, flags); }
    // The nod loaded from an image, held; empty when the load fails.
    CMwNodRef Load(const std::string& bytes) { return TryLoadImage(bytes); }
};

CPlugModelFur& Fur(const CMwNodRef& held) {
    return static_cast<CPlugModelFur&>(*held.Get());
}
CPlugModelMesh& Mesh(const CMwNodRef& held) {
    return static_cast<CPlugModelMesh&>(*held.Get());
}
CPlugBitmap& Bitmap(const CMwNodRef& held) {
    return static_cast<CPlugBitmap&>(*held.Get());
}

Vec3 Sub(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
f32 Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
f32 Length(const Vec3& v) {
    return std::sqrt(Dot(v, v));
}
Vec3 Unit(const Vec3& v) {
    const f32 l = Length(v);
    return {v.x / l, v.y / l, v.z / l};
}

void ExpectVec(const Vec3& got, const Vec3& want, f32 tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

std::string Floats(std::initializer_list<f32> values) {
    std::string out;
    for (f32 v : values)
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
}
std::string Words(std::initializer_list<u32> values) {
    std::string out;
    for (u32 v : values)
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
}

// What a source polygon is made of.
struct SPolygon {
    std::vector<Vec3> positions;
    Vec3 normal{0.0f, 0.0f, 1.0f};
    Vec3 tangent{1.0f, 0.0f, 0.0f};
    Vec2 uv;
};

// A source of these polygons, each with vertices of its own, their corner normals, tangents
// (second vector), and layer-0 coordinates as asked.
CMwNodRef MakeSource(const std::vector<SPolygon>& polygons, bool normals = true,
                     bool tangents = false, bool uvs = false) {
    CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsVertexNormal(normals);
    mesh.SetPolyIsVertexTangent(tangents);
    mesh.SetPolyVertexUvLayerCount(uvs ? 1 : 0);
    for (const SPolygon& polygon : polygons) {
        const u32 p = mesh.AddPolygon(u32(polygon.positions.size()));
        for (u32 c = 0; c < polygon.positions.size(); ++c) {
            const u32 v = mesh.AddVertex();
            mesh.SetVertex(v, polygon.positions[c]);
            mesh.SetPolygonVertex(p, c, v);
            if (normals)
                mesh.SetPolygonNormal(p, c, polygon.normal);
            if (tangents)
                mesh.SetPolygonTangents(p, c, {{0, 0, 1}, polygon.tangent});
            if (uvs)
                mesh.SetPolygonUv(p, c, 0, polygon.uv);
        }
    }
    return held;
}

// A triangle round a centre, in the plane whose normal is given.
SPolygon Triangle(const Vec3& centre, const Vec3& normal) {
    const Vec3 a = std::fabs(normal.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    const Vec3 u = Unit({a.y * normal.z - a.z * normal.y, a.z * normal.x - a.x * normal.z,
                         a.x * normal.y - a.y * normal.x});
    const Vec3 w = {normal.y * u.z - normal.z * u.y, normal.z * u.x - normal.x * u.z,
                    normal.x * u.y - normal.y * u.x};
    SPolygon polygon;
    polygon.positions = {{centre.x + u.x, centre.y + u.y, centre.z + u.z},
                         {centre.x + w.x, centre.y + w.y, centre.z + w.z},
                         {centre.x - u.x - w.x, centre.y - u.y - w.y, centre.z - u.z - w.z}};
    polygon.normal = normal;
    return polygon;
}

// Ten triangles facing round the y axis, tilted up a little, spread along x.
std::vector<SPolygon> Walls(u32 count = 10) {
    std::vector<SPolygon> out;
    for (u32 i = 0; i < count; ++i) {
        const f32 a = 0.6f * f32(i);
        out.push_back(
            Triangle({f32(i) * 3.0f, 0.5f, -1.0f}, Unit({std::cos(a), 0.2f, std::sin(a)})));
    }
    return out;
}

// A strand as measured on its quad, against the normal of the polygon it grew on.
struct SMeasure {
    f32 width = 0.0f;
    f32 length = 0.0f;
    f32 stick = 0.0f;
    Vec3 centre;
};
SMeasure Measure(const CPlugModelMesh& mesh, u32 polygon, const Vec3& normal) {
    const PlugMeshGroup& group = mesh.GetPolygonGroup(polygon);
    Vec3 corners[4];
    for (u32 c = 0; c < 4; ++c)
        corners[c] = mesh.m_Vertices[group.m_Vertices[mesh.GetPolygonCorner(polygon, c)]];
    SMeasure out;
    out.width = Length(Sub(corners[3], corners[0]));
    const Vec3 up = Sub(corners[1], corners[0]);
    out.length = Length(up);
    out.stick = std::asin(std::clamp(Dot(Unit(up), normal), -1.0f, 1.0f)) * 2.0f / 3.1415927f;
    out.centre = {(corners[0].x + corners[3].x) * 0.5f, (corners[0].y + corners[3].y) * 0.5f,
                  (corners[0].z + corners[3].z) * 0.5f};
    return out;
}

// A bitmap over a generated image of raw pixel bytes (rows bottom-up).
CMwNodRef PixelMap(u32 width, u32 height, u32 components, const std::vector<u8>& bytes) {
    CMwNodRef image(new CPlugFileGen);
    auto& gen = static_cast<CPlugFileGen&>(*image.Get());
    gen.GeneratePixels(width, height, components, 0, 0);
    EXPECT_EQ(gen.m_ByteSize, bytes.size());
    if (!bytes.empty() && gen.m_Pixels)
        std::memcpy(gen.m_Pixels, bytes.data(), std::min<size_t>(bytes.size(), gen.m_ByteSize));
    CMwNodRef bitmap(new CPlugBitmap);
    Bitmap(bitmap).SetImage(&gen);
    return bitmap;
}

// ---- Members and chunks ----

// Every member with its label, kind, flags and default; the range members carry the bounds 0
// to 1. Enabled and the grow direction are not in any chunk.
TEST_F(PlugModelFur, Members) {
    struct SRow {
        const char* name;
        const char* label;
        u32 type;
        f32 value;
    };
    const SRow rows[] = {
        {"Material", "Material", MwType_Class, 0},
        {"ColorMap", "ColorMap", MwType_Class, 0},
        {"DensityMap", "DensityMap", MwType_Class, 0},
        {"StickToSkinMap", "SitckToSkinMap", MwType_Class, 0},
        {"LengthMap", "Length", MwType_Class, 0},
        {"RandSeed", "RandSeed", MwType_Natural, 0},
        {"Enabled", "Enabled", MwType_Bool, 1},
        {"DirVar", "DirVar", MwType_RealRange, 0},
        {"StickToSkin", "StickToSkin", MwType_RealRange, 0.1f},
        {"StickToSkinVar", "StickToSkinVar", MwType_RealRange, 0},
        {"Width", "Width", MwType_Real, 0.1f},
        {"WidthVar", "WidthVar", MwType_RealRange, 0},
        {"Length", "Length", MwType_Real, 0.2f},
        {"LengthVar", "LengthVar", MwType_RealRange, 0},
        {"NormalBend", "NormalBend", MwType_RealRange, 0},
        {"Debug", "Debug", MwType_Bool, 0},
        {"DoubleLayer", "DoubleLayer", MwType_Bool, 1},
    };
    const CMwNodRef held(new CPlugModelFur);
    const CMwClassInfo* info = CMwClassRegistry::GetClassInfoById(0x0909D000);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->m_MemberCount, std::size(rows));
    for (u32 i = 0; i < std::size(rows); ++i) {
        const SRow& row = rows[i];
        SCOPED_TRACE(row.name);
        const CMwMemberInfo& member = *info->m_MemberInfos[i];
        EXPECT_EQ(member.MemberId, 0x0909D000u + i);
        EXPECT_STREQ(member.Name, row.name);
        EXPECT_STREQ(member.Label, row.label);
        EXPECT_EQ(member.TypeCode, row.type);
        EXPECT_EQ(member.Flags, 0x03u);
        if (row.type == MwType_RealRange) {
            const auto& range = static_cast<const CMwMemberInfoRealRange&>(member);
            EXPECT_EQ(range.Min, 0.0f);
            EXPECT_EQ(range.Max, 1.0f);
        }
        if (row.type == MwType_Class) {
            EXPECT_EQ(plug_test::GetNod(held.Get(), row.name), nullptr);
        } else if (row.type == MwType_Real || row.type == MwType_RealRange) {
            EXPECT_EQ(plug_test::Get<f32>(held.Get(), row.name), row.value);
        } else {
            EXPECT_EQ(plug_test::Get<u32>(held.Get(), row.name), u32(row.value));
        }
    }
    const Vec3 grow = Fur(held).m_GrowDirection;
    EXPECT_EQ(grow.x, 0.0f);
    EXPECT_EQ(grow.y, -1.0f);
    EXPECT_EQ(grow.z, 0.0f);

    const CMwNodRef map(new CPlugBitmap);
    EXPECT_EQ(plug_test::SetNod(held.Get(), "StickToSkinMap", map.Get()), 0u);
    EXPECT_EQ(Fur(held).GetStickToSkinMap(), map.Get());
    EXPECT_EQ(map->GetRefCount(), 2);
    // A nod of another class set through a member is no map for the builder.
    EXPECT_EQ(plug_test::SetNod(held.Get(), "LengthMap", held.Get()), 0u);
    EXPECT_EQ(Fur(held).GetLengthMap(), nullptr);
    Fur(held).m_LengthMap.Set(nullptr);
}

// The three chunk bodies as stored: eleven floats, the debug flag and the five references (the
// material, then the colour, density, length and stick maps); the seed; the layer flag.
TEST_F(PlugModelFur, ChunkBodies) {
    const CMwNodRef held(new CPlugModelFur);
    CPlugModelFur& fur = Fur(held);
    fur.m_GrowDirection = {0.5f, -0.25f, 2.0f};
    fur.m_DirVar = 0.125f;
    fur.m_StickToSkin = 0.75f;
    fur.m_StickToSkinVar = 0.375f;
    fur.m_Width = 3.0f;
    fur.m_WidthVar = 0.0625f;
    fur.m_Length = 7.0f;
    fur.m_LengthVar = 0.5f;
    fur.m_NormalBend = 2.5f;
    fur.m_Debug = 1;
    fur.m_RandSeed = 0xDEADBEEF;
    fur.m_DoubleLayer = 0;
    fur.m_Enabled = 0;
    const CMwNodRef map(new CPlugBitmap);
    fur.m_LengthMap.Set(map.Get());
    EXPECT_EQ(WriteChunkBody(fur, 0x0909D000),
              Floats({0.5f, -0.25f, 2.0f, 0.125f, 0.75f, 0.375f, 3.0f, 0.0625f, 7.0f, 0.5f, 2.5f}) +
                  Words({1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF}));
    EXPECT_EQ(WriteChunkBody(fur, 0x0909D001), Words({0xDEADBEEF}));
    EXPECT_EQ(WriteChunkBody(fur, 0x0909D002), Words({0}));

    // Read back: the values as stored (no bounds), Enabled untouched.
    const CMwNodRef back(new CPlugModelFur);
    for (u32 chunk : {0x0909D000u, 0x0909D001u, 0x0909D002u})
        ReadChunkBody(*back.Get(), chunk, WriteChunkBody(fur, chunk), false, map.Get());
    EXPECT_EQ(Fur(back).m_NormalBend, 2.5f);
    EXPECT_EQ(Fur(back).m_GrowDirection.z, 2.0f);
    EXPECT_EQ(Fur(back).m_RandSeed, 0xDEADBEEFu);
    EXPECT_EQ(Fur(back).m_DoubleLayer, 0u);
    EXPECT_EQ(Fur(back).m_Debug, 1u);
    EXPECT_EQ(Fur(back).m_Enabled, 1u);
    EXPECT_EQ(Fur(back).GetLengthMap(), map.Get());
    EXPECT_EQ(Fur(back).m_ColorMap.Get(), nullptr);
}

// A fur with its material and maps saved and loaded in both encodings holds the same values and
// nods of the same classes, and saves to the same bytes. A reference of another class reads as
// null with a log line; the rest of the chunk is read.
TEST_F(PlugModelFur, ArchiveAndForeignReferences) {
    const CMwNodRef held(new CPlugModelFur);
    CPlugModelFur& fur = Fur(held);
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef colour = PixelMap(2, 1, 3, {10, 20, 30, 40, 50, 60});
    const CMwNodRef density(new CPlugBitmap);
    fur.m_Material.Set(material.Get());
    fur.m_ColorMap.Set(colour.Get());
    fur.m_DensityMap.Set(density.Get());
    fur.m_RandSeed = 77;
    fur.m_WidthVar = 0.5f;
    fur.m_DoubleLayer = 0;
    for (u32 flags : {kBinary, kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        const std::string image = Save(held.Get(), flags);
        const CMwNodRef back = Load(image);
        ASSERT_TRUE(back && back->IsKindOf(CPlugModelFur::s_ClassId));
        EXPECT_NE(Fur(back).GetMaterial(), nullptr);
        ASSERT_NE(Fur(back).GetColorMap(), nullptr);
        EXPECT_TRUE(Fur(back).m_DensityMap->IsKindOf(CPlugBitmap::s_ClassId));
        EXPECT_EQ(Fur(back).m_LengthMap.Get(), nullptr);
        EXPECT_EQ(Fur(back).m_RandSeed, 77u);
        EXPECT_EQ(Fur(back).m_WidthVar, 0.5f);
        EXPECT_EQ(Fur(back).m_DoubleLayer, 0u);
        EXPECT_EQ(Save(back.Get(), flags), image);
        // The loaded map samples as the original.
        const PlugMeshColor got = CPlugModelFur::SampleColorMap(Fur(back).GetColorMap(), {0.9f, 0});
        EXPECT_EQ(got.r, 60.0f * GmColorByteScale);
        EXPECT_EQ(got.b, 40.0f * GmColorByteScale);
    }

    const CMwNodRef read(new CPlugModelFur);
    Fur(read).m_ColorMap.Set(colour.Get());
    const CLogWatch log;
    // Every reference reads as the material: right for the material, wrong for the four maps.
    ReadChunkBody(*read.Get(), 0x0909D000, WriteChunkBody(fur, 0x0909D000), false, material.Get());
    EXPECT_EQ(Fur(read).GetMaterial(), material.Get());
    for (const CMwNodRef* map : {&Fur(read).m_ColorMap, &Fur(read).m_DensityMap,
                                 &Fur(read).m_LengthMap, &Fur(read).m_StickToSkinMap})
        EXPECT_EQ(map->Get(), nullptr);
    EXPECT_EQ(Fur(read).m_WidthVar, 0.5f);
    for (const char* what : {"colour map", "density map"})
        EXPECT_NE(log.Since().find(std::string("CPlugModelFur: chunk 0x0909D000: the ") + what +
                                   " read is a nod of class 0x09079000, not 0x09011000; read as "
                                   "null"),
                  std::string::npos)
            << log.Since();
}

// ---- Polygon steps and maps ----

// Centre, normal, tangent and texture coordinates of a polygon; sums below 1e-10 stay as they
// are (corner normals that cancel give a zero normal).
TEST_F(PlugModelFur, PolygonSteps) {
    const CMwNodRef held = MakeSource({}, true, true, true);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetVertexCount(4);
    const Vec3 positions[4] = {{0, 0, 0}, {2, 0, 0}, {2, 4, 0}, {0, 4, 6}};
    const Vec3 normals[4] = {{0, 0, 3}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}};
    const Vec3 cancel[4] = {{1, 2, 3}, {-1, -2, -3}, {0.000001f, 0, 0}, {0, 0, 0}};
    for (u32 p = 0; p < 2; ++p) {
        mesh.AddPolygon(4);
        for (u32 c = 0; c < 4; ++c) {
            mesh.SetVertex(c, positions[c]);
            mesh.SetPolygonVertex(p, c, c);
            mesh.SetPolygonNormal(p, c, p == 0 ? normals[c] : cancel[c]);
            mesh.SetPolygonTangents(p, c, {{9, 9, 9}, p == 0 ? normals[c] : cancel[c]});
            mesh.SetPolygonUv(p, c, 0, {f32(c), f32(c) * 0.5f - 1.0f});
        }
    }
    ExpectVec(CPlugModelFur::PolyCenter(mesh, 0), {1.0f, 2.0f, 1.5f}, 0);
    ExpectVec(CPlugModelFur::PolyNormal(mesh, 0), Unit({0, 1, 4}), 1e-7f);
    ExpectVec(CPlugModelFur::PolyTangent(mesh, 0), Unit({0, 1, 4}), 1e-7f);
    const Vec2 uv = CPlugModelFur::PolyUv(mesh, 0);
    EXPECT_EQ(uv.x, 1.5f);
    EXPECT_EQ(uv.y, -0.25f);
    const Vec3 zero = CPlugModelFur::PolyNormal(mesh, 1);
    EXPECT_EQ(zero.x, 0.000001f) << "a sum of squared length 1e-12 is not normalised";
    EXPECT_EQ(zero.y, 0.0f);
    ExpectVec(CPlugModelFur::PolyTangent(mesh, 1), {0.000001f, 0, 0}, 0);
}

// Each corner's influences (the last weight being 1 less the stored ones), divided by the corner
// count, merged by bone, heaviest first, normalised: a two-bone triangle whose vertices weigh
// bone 3 by 1, 0.5 and 0.25 gives bone 3 at 1.75 / 3 and bone 5 at 1.25 / 3.
TEST_F(PlugModelFur, PolygonInfluences) {
    const CMwNodRef held = MakeSource({Triangle({0, 0, 0}, {0, 0, 1})});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetVertexInfluenceCount(2);
    mesh.SetBoneCount(6);
    const f32 weights[3] = {1.0f, 0.5f, 0.25f};
    for (u32 v = 0; v < 3; ++v) {
        mesh.SetVertexBone(v, 0, 3);
        mesh.SetVertexBone(v, 1, 5);
        mesh.SetVertexWeight(v, 0, weights[v]);
    }
    std::vector<PlugMeshInfluence> out;
    CPlugModelFur::PolyInfluences(mesh, 0, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].m_Bone, 3u);
    EXPECT_NEAR(out[0].m_Weight, 1.75f / 3.0f, 1e-6f);
    EXPECT_EQ(out[1].m_Bone, 5u);
    EXPECT_NEAR(out[1].m_Weight, 1.25f / 3.0f, 1e-6f);

    // Three influences of one bone each merge; the list is padded with bone 0.
    mesh.SetVertexInfluenceCount(3);
    for (u32 v = 0; v < 3; ++v) {
        mesh.SetVertexBone(v, 0, 4);
        mesh.SetVertexBone(v, 1, 4);
        mesh.SetVertexBone(v, 2, 4);
        mesh.SetVertexWeight(v, 0, 0.5f);
        mesh.SetVertexWeight(v, 1, 0.25f);
    }
    CPlugModelFur::PolyInfluences(mesh, 0, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].m_Bone, 4u);
    EXPECT_NEAR(out[0].m_Weight, 1.0f, 1e-6f);
    EXPECT_EQ(out[1].m_Bone, 0u);
    EXPECT_EQ(out[1].m_Weight, 0.0f);
}

// The map's pixel at (trunc (width u), trunc (height v)); coordinates outside the image and not
// a number read the nearest edge pixel. The colour takes the image's component count. A missing
// map, a bitmap without image, an image without pixels, a compressed image and one without
// components count as 1.0 and white.
TEST_F(PlugModelFur, SamplingClampsToTheImage) {
    // 3 x 2, four components: pixel (x, y) holds B = 10 x + 100 y, G = 1, R = 2, A = 3.
    std::vector<u8> bytes;
    for (u32 y = 0; y < 2; ++y)
        for (u32 x = 0; x < 3; ++x)
            bytes.insert(bytes.end(), {u8(10 * x + 100 * y), 1, 2, 3});
    const CMwNodRef map = PixelMap(3, 2, 4, bytes);
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    struct SCase {
        Vec2 uv;
        u32 x, y;
    };
    const SCase cases[] = {
        {{0.0f, 0.0f}, 0, 0},  {{0.34f, 0.0f}, 1, 0},   {{0.99f, 0.99f}, 2, 1},
        {{0.5f, 0.5f}, 1, 1},  {{1.0f, 0.25f}, 2, 0},   {{-0.2f, 0.7f}, 0, 1},
        {{7.5f, -3.0f}, 2, 0}, {{nan, 0.6f}, 0, 1},     {{0.9f, nan}, 2, 0},
        {{inf, -inf}, 2, 0},   {{-1e30f, 1e30f}, 0, 1}, {{0.3333f, 0.4999f}, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.uv.x) + " " + std::to_string(c.uv.y));
        const u8 blue = u8(10 * c.x + 100 * c.y);
        EXPECT_EQ(CPlugModelFur::SampleMap(&Bitmap(map), c.uv), f32(blue) * (1.0f / 255.0f));
        const PlugMeshColor colour = CPlugModelFur::SampleColorMap(&Bitmap(map), c.uv);
        EXPECT_EQ(colour.r, 2.0f * GmColorByteScale);
        EXPECT_EQ(colour.g, 1.0f * GmColorByteScale);
        EXPECT_EQ(colour.b, f32(blue) * GmColorByteScale);
        EXPECT_EQ(colour.a, 3.0f * GmColorByteScale);
    }
    // One and three components.
    const CMwNodRef grey = PixelMap(1, 1, 1, {51});
    const PlugMeshColor g = CPlugModelFur::SampleColorMap(&Bitmap(grey), {5, 5});
    EXPECT_EQ(g.r, 51 * GmColorByteScale);
    EXPECT_EQ(g.g, 51 * GmColorByteScale);
    EXPECT_EQ(g.b, 51 * GmColorByteScale);
    EXPECT_EQ(g.a, 1.0f);
    const CMwNodRef rgb = PixelMap(2, 1, 3, {0, 0, 255, 255, 0, 0});
    const PlugMeshColor red = CPlugModelFur::SampleColorMap(&Bitmap(rgb), {0.2f, 0});
    EXPECT_EQ(red.r, 1.0f);
    EXPECT_EQ(red.b, 0.0f);
    EXPECT_EQ(red.a, 1.0f);

    // Maps that count as missing.
    const CMwNodRef bare(new CPlugBitmap);
    const CMwNodRef unloaded(new CPlugBitmap);
    const CMwNodRef unloadedImage(new CPlugFileTga);
    Bitmap(unloaded).SetImage(static_cast<CPlugFileImg*>(unloadedImage.Get()));
    const CMwNodRef compressed(new CPlugBitmap);
    const CMwNodRef dxt(new CPlugFileGen);
    static_cast<CPlugFileGen&>(*dxt.Get()).GeneratePixels(4, 4, 4, CPlugFileImg::EFormat_BGRA, 0);
    static_cast<CPlugFileImg&>(*dxt.Get())
        .Create(4, 4, 4, CPlugFileImg::EFormat_DXT1, new u8[8]{}, 8, false, false, 1, 1);
    Bitmap(compressed).SetImage(static_cast<CPlugFileImg*>(dxt.Get()));
    const CMwNodRef noComponents = PixelMap(2, 2, 0, {});
    for (const CPlugBitmap* missing :
         std::initializer_list<const CPlugBitmap*>{nullptr, &Bitmap(bare), &Bitmap(unloaded),
                                                   &Bitmap(compressed), &Bitmap(noComponents)}) {
        EXPECT_EQ(CPlugModelFur::SampleMap(missing, {0.5f, 0.5f}), 1.0f);
        const PlugMeshColor white = CPlugModelFur::SampleColorMap(missing, {0.5f, 0.5f});
        EXPECT_EQ(white.r + white.g + white.b + white.a, 4.0f);
    }
}

// A TGA written by ImageMagick and loaded through the picture road: SampleMap at the 16 pixel
// centres of a 4 x 4 grey gradient and SampleColorMap at the centres of a 3 x 5 picture with
// alpha read the bytes ImageMagick reports, / 255. The image's rows run bottom-up.
TEST_F(PlugModelFur, MapsReadWhatImageMagickReads) {
    CTempFolder temp;
    struct SPicture {
        const char* name;
        const char* make;
        u32 components;
    };
    for (const SPicture& picture :
         {SPicture{"grey.tga", "-size 4x4 gradient:", 1},
          SPicture{"alpha.tga",
                   "-size 3x5 gradient:red-blue -alpha set -channel A -fx 'i/4+j/8' +channel "
                   "-type TrueColorAlpha",
                   4}}) {
        SCOPED_TRACE(picture.name);
        const std::string file = temp.File(picture.name);
        RunCommand(std::string("convert ") + picture.make + " " + file);
        const std::string bytes = ReadWholeFile(file);
        CClassicBufferMemory stream;
        stream.Write(bytes.data(), u32(bytes.size()));
        stream.Rewind();
        const CMwNodRef image(new CPlugFileTga);
        ASSERT_EQ(static_cast<CPlugFileTga&>(*image.Get()).ReadFromStream(stream), 1);
        const CMwNodRef map(new CPlugBitmap);
        Bitmap(map).SetImage(static_cast<CPlugFileImg*>(image.Get()));
        const CPlugFileImg& img = static_cast<CPlugFileImg&>(*image.Get());
        ASSERT_EQ(img.GetNbComp(), picture.components);

        // "x,y: (r,g,b[,a])  ...", the picture as it shows once its stored orientation (bottom
        // row first) is applied, row 0 at the top.
        std::istringstream text(RunCommand("convert " + file + " -auto-orient -depth 8 txt:-"));
        std::string line;
        u32 pixels = 0;
        while (std::getline(text, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            u32 x = 0, y = 0, r = 0, g = 0, b = 0, a = 255;
            ASSERT_GE(std::sscanf(line.c_str(), "%u,%u: (%u,%u,%u,%u", &x, &y, &r, &g, &b, &a), 5)
                << line;
            ++pixels;
            const Vec2 uv = {(f32(x) + 0.5f) / f32(img.m_Width),
                             (f32(img.m_Height - 1 - y) + 0.5f) / f32(img.m_Height)};
            SCOPED_TRACE(line);
            EXPECT_EQ(CPlugModelFur::SampleMap(&Bitmap(map), uv),
                      f32(picture.components == 1 ? r : b) * (1.0f / 255.0f));
            const PlugMeshColor colour = CPlugModelFur::SampleColorMap(&Bitmap(map), uv);
            EXPECT_EQ(colour.r, f32(r) * GmColorByteScale);
            EXPECT_EQ(colour.g, f32(g) * GmColorByteScale);
            EXPECT_EQ(colour.b, f32(b) * GmColorByteScale);
            EXPECT_EQ(colour.a, f32(a) * GmColorByteScale);
        }
        EXPECT_EQ(pixels, img.m_Width * img.m_Height);
    }
}

// ---- Strands ----

// Without variation or maps every strand has width 0.1, length 0.2 and stick 0.1 (0.01 for the
// second layer), standing on its polygon's centre; two quads per polygon with DoubleLayer, one
// without. The mesh has corner normals only, the strand's own normal at every corner when the
// normal bend is 0.
TEST_F(PlugModelFur, StrandsWithoutVariation) {
    const std::vector<SPolygon> polygons = Walls(5);
    const CMwNodRef source = MakeSource(polygons);
    for (u32 layers : {1u, 2u}) {
        SCOPED_TRACE(layers);
        const CMwNodRef held(new CPlugModelFur);
        Fur(held).m_DoubleLayer = layers == 2;
        const CMwNodRef built = Fur(held).BuildMesh(Mesh(source));
        const CPlugModelMesh& mesh = Mesh(built);
        EXPECT_EQ(mesh.FindBrokenRule(), nullptr);
        EXPECT_EQ(mesh.GetPolyFormat().m_Flags, PlugMeshPolyFormat::s_VertexNormalBit);
        EXPECT_EQ(mesh.GetPolyFormat().m_UvLayerCount, 0u);
        EXPECT_EQ(mesh.GetVertexInfluenceCount(), 0u);
        EXPECT_EQ(mesh.m_Materials.size(), 0u);
        ASSERT_EQ(mesh.GetPolyCount(), polygons.size() * layers);
        EXPECT_EQ(mesh.GetPolyCountOfN(4), polygons.size() * layers);
        EXPECT_EQ(mesh.GetVertexCount(), 4 * polygons.size() * layers);
        for (u32 p = 0; p < polygons.size(); ++p)
            for (u32 layer = 0; layer < layers; ++layer) {
                SCOPED_TRACE(p);
                const u32 strand = p * layers + layer;
                const SMeasure m = Measure(mesh, strand, polygons[p].normal);
                EXPECT_NEAR(m.width, 0.1f, 1e-6f);
                EXPECT_NEAR(m.length, 0.2f, 1e-6f);
                EXPECT_NEAR(m.stick, layer == 0 ? 0.1f : 0.01f, 1e-5f);
                ExpectVec(m.centre, CPlugModelFur::PolyCenter(Mesh(source), p), 1e-6f);
                const PlugMeshGroup& group = mesh.GetPolygonGroup(strand);
                // The strand's own normal, tilted with it: across its face, leaning away from
                // the polygon's normal by the stick's angle.
                const u32 first = mesh.GetPolygonCorner(strand, 0);
                const Vec3 up = Sub(mesh.m_Vertices[group.m_Vertices[first + 1]],
                                    mesh.m_Vertices[group.m_Vertices[first]]);
                const Vec3 side = Sub(mesh.m_Vertices[group.m_Vertices[first + 3]],
                                      mesh.m_Vertices[group.m_Vertices[first]]);
                const f32 stick = layer == 0 ? 0.1f : 0.01f;
                for (u32 c = 0; c < 4; ++c) {
                    const Vec3 n = group.m_Normals[first + c];
                    EXPECT_NEAR(Length(n), 1.0f, 1e-6f);
                    EXPECT_NEAR(Dot(n, up), 0.0f, 1e-6f);
                    EXPECT_NEAR(Dot(n, side), 0.0f, 1e-6f);
                    EXPECT_NEAR(Dot(n, polygons[p].normal), std::cos(3.1415927f / 2 * stick),
                                1e-6f);
                }
            }
    }
}

// The strand's frame: with DirVar 0 the strand leans towards the grow direction (the tangent's
// second vector when the source has tangents, else GrowDirection); its normal bend tilts the
// corner normals towards the strand's sides (corners 0 and 1 one way, 2 and 3 the other); the
// texture corners run (0, 0), (0, 1), (1, 1), (1, 0).
TEST_F(PlugModelFur, StrandFrame) {
    SPolygon floor = Triangle({1, 2, 3}, {0, 1, 0});
    floor.tangent = {0, 0, 2};
    SPolygon wall = Triangle({0, 0, 0}, {0, 0, 1});
    const CMwNodRef material(new CPlugMaterial);
    for (bool tangents : {false, true}) {
        SCOPED_TRACE(tangents);
        // The default grow direction (0, -1, 0) along a floor's normal makes no frame: the walls
        // take it, the floors their tangents.
        const SPolygon& polygon = tangents ? floor : wall;
        const Vec3 grow = tangents ? Vec3{0, 0, 1} : Vec3{0, -1, 0};
        const CMwNodRef source = MakeSource({polygon}, true, tangents);
        const CMwNodRef held(new CPlugModelFur);
        CPlugModelFur& fur = Fur(held);
        fur.m_StickToSkin = 0.0f;
        fur.m_NormalBend = 1.0f / 3.0f;
        fur.m_DoubleLayer = 0;
        fur.m_Material.Set(material.Get());
        const CMwNodRef built = fur.BuildMesh(Mesh(source));
        const CPlugModelMesh& mesh = Mesh(built);
        ASSERT_EQ(mesh.GetPolyCount(), 1u);
        const PlugMeshGroup& group = mesh.GetPolygonGroup(0);
        Vec3 corners[4];
        for (u32 c = 0; c < 4; ++c)
            corners[c] = mesh.m_Vertices[group.m_Vertices[c]];
        // Stick 0: the strand lies along the bend, which is the grow direction.
        ExpectVec(Unit(Sub(corners[1], corners[0])), grow, 1e-6f);
        const Vec3 side = Unit(Sub(corners[3], corners[0]));
        EXPECT_NEAR(Dot(side, polygon.normal), 0.0f, 1e-6f);
        EXPECT_NEAR(Dot(side, grow), 0.0f, 1e-6f);
        // Normals: cos 30 degrees along the normal, sin 30 degrees along the side.
        for (u32 c = 0; c < 4; ++c) {
            const Vec3 n = group.m_Normals[c];
            EXPECT_NEAR(Dot(n, polygon.normal), std::sqrt(3.0f) / 2.0f, 1e-6f);
            EXPECT_NEAR(Dot(n, side), c < 2 ? -0.5f : 0.5f, 1e-6f);
        }
        ASSERT_EQ(mesh.GetPolyFormat().m_UvLayerCount, 1u);
        const Vec2 uvs[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        for (u32 c = 0; c < 4; ++c) {
            EXPECT_EQ(group.m_Uvs[c].x, uvs[c].x);
            EXPECT_EQ(group.m_Uvs[c].y, uvs[c].y);
        }
        ASSERT_EQ(mesh.m_Materials.size(), 1u);
        EXPECT_EQ(mesh.GetMaterial(0), material.Get());
        EXPECT_EQ(mesh.m_PolyMaterials, std::vector<u32>{0});
    }
}

// The same seed and source give the same mesh; DirVar changes the bends only (its two numbers
// are drawn whatever it is); another seed changes the sizes; the density map and a different
// fence grass material change nothing.
TEST_F(PlugModelFur, SameSeedSameFur) {
    const std::vector<SPolygon> polygons = Walls();
    const CMwNodRef source = MakeSource(polygons);
    const CMwNodRef held(new CPlugModelFur);
    CPlugModelFur& fur = Fur(held);
    fur.m_RandSeed = 99;
    fur.m_WidthVar = 0.5f;
    fur.m_LengthVar = 0.5f;
    fur.m_StickToSkinVar = 0.5f;
    fur.m_DirVar = 0.0f;
    const CMwNodRef first = fur.BuildMesh(Mesh(source));
    platform::Random15();
    const CMwNodRef second = fur.BuildMesh(Mesh(source));
    u32 equal = 0;
    ASSERT_EQ(CompareNods(first.Get(), second.Get(), &equal), 0);
    EXPECT_EQ(equal, 1u);

    const CMwNodRef density(new CPlugBitmap);
    fur.m_DensityMap.Set(density.Get());
    const CMwNodRef withDensity = fur.BuildMesh(Mesh(source));
    ASSERT_EQ(CompareNods(first.Get(), withDensity.Get(), &equal), 0);
    EXPECT_EQ(equal, 1u);

    fur.m_DirVar = 0.7f;
    const CMwNodRef bent = fur.BuildMesh(Mesh(source));
    fur.m_RandSeed = 100;
    const CMwNodRef reseeded = fur.BuildMesh(Mesh(source));
    u32 moved = 0;
    for (u32 s = 0; s < Mesh(first).GetPolyCount(); ++s) {
        const Vec3& normal = polygons[s / 2].normal;
        const SMeasure a = Measure(Mesh(first), s, normal);
        const SMeasure b = Measure(Mesh(bent), s, normal);
        const SMeasure c = Measure(Mesh(reseeded), s, normal);
        EXPECT_NEAR(a.width, b.width, 1e-5f);
        EXPECT_NEAR(a.length, b.length, 1e-5f);
        EXPECT_NEAR(a.stick, b.stick, 1e-5f);
        EXPECT_GT(std::fabs(a.width - c.width), 1e-5f);
        // The straight strands lean exactly downwards; the bent ones do not.
        const Vec3 corner0 = Mesh(first).m_Vertices[4 * s];
        const Vec3 corner1 = Mesh(first).m_Vertices[4 * s + 1];
        const Vec3 lean = Unit(Sub(corner1, corner0));
        const f32 along = Dot(lean, normal);
        const Vec3 flat = {lean.x - normal.x * along, lean.y - normal.y * along,
                           lean.z - normal.z * along};
        // (0, -1, 0) less its part along the normal.
        const Vec3 down = {normal.x * normal.y, normal.y * normal.y - 1.0f, normal.z * normal.y};
        EXPECT_NEAR(Dot(Unit(flat), Unit(down)), 1.0f, 1e-5f);
        const Vec3 bentUp = Sub(Mesh(bent).m_Vertices[4 * s + 1], Mesh(bent).m_Vertices[4 * s]);
        moved += Dot(Unit(bentUp), lean) < 0.9999f;
    }
    EXPECT_GE(moved, Mesh(first).GetPolyCount() - 2);
}

// A polygon without corners grows no strand and keeps its draws: the strands of the polygons
// around it are those of a source where it were a real polygon. A source without corner normals
// grows its strands on the face normal.
TEST_F(PlugModelFur, CornerlessPolygonsAndSourcesWithoutNormals) {
    const std::vector<SPolygon> polygons = Walls(3);
    const CMwNodRef full = MakeSource(polygons);
    const CMwNodRef holed = MakeSource({polygons[0]});
    Mesh(holed).AddPolygon(0);
    const CMwNodRef rest = MakeSource({polygons[2]});
    // The third polygon, appended with vertices of its own after the empty one.
    for (u32 c = 0; c < 3; ++c) {
        const u32 v = Mesh(holed).AddVertex();
        Mesh(holed).SetVertex(v, polygons[2].positions[c]);
    }
    const u32 last = Mesh(holed).AddPolygon(3);
    for (u32 c = 0; c < 3; ++c) {
        Mesh(holed).SetPolygonVertex(last, c, 3 + c);
        Mesh(holed).SetPolygonNormal(last, c, polygons[2].normal);
    }
    const CMwNodRef held(new CPlugModelFur);
    Fur(held).m_WidthVar = 0.5f;
    Fur(held).m_DirVar = 0.5f;
    for (u32 debug : {0u, 1u}) {
        SCOPED_TRACE(debug);
        Fur(held).m_Debug = debug;
        const CMwNodRef a = Fur(held).BuildMesh(Mesh(full));
        const CMwNodRef b = Fur(held).BuildMesh(Mesh(holed));
        ASSERT_EQ(Mesh(b).GetPolyCount(), 4u);
        EXPECT_EQ(Mesh(b).FindBrokenRule(), nullptr);
        for (u32 s : {0u, 1u, 4u, 5u}) {
            const u32 t = s < 2 ? s : s - 2;
            for (u32 c = 0; c < 4; ++c)
                ExpectVec(Mesh(b).m_Vertices[4 * t + c], Mesh(a).m_Vertices[4 * s + c], 0);
            if (debug) {
                EXPECT_EQ(std::memcmp(&Mesh(b).m_Groups[0].m_Colors[4 * t],
                                      &Mesh(a).m_Groups[0].m_Colors[4 * s], sizeof(PlugMeshColor)),
                          0);
            }
        }
    }

    const CMwNodRef bare = MakeSource(polygons, false);
    Fur(held).m_Debug = 0;
    Fur(held).m_WidthVar = 0.0f;
    const CMwNodRef grown = Fur(held).BuildMesh(Mesh(bare));
    for (u32 p = 0; p < 3; ++p) {
        const Vec3 face = Unit(ComputePolygonFaceNormal(Mesh(bare), p));
        ExpectVec(face, polygons[p].normal, 1e-5f);
        EXPECT_NEAR(Measure(Mesh(grown), 2 * p, face).stick, 0.1f, 1e-5f);
    }
}

// Skinned sources: the fur takes the bone names and influences per vertex; each strand vertex
// gets its polygon's reduced influences.
TEST_F(PlugModelFur, StrandsCarryTheSkinning) {
    const CMwNodRef source =
        MakeSource({Triangle({0, 0, 0}, {0, 0, 1}), Triangle({4, 0, 0}, {1, 0, 0})});
    CPlugModelMesh& mesh = Mesh(source);
    mesh.SetVertexInfluenceCount(2);
    mesh.SetBoneCount(3);
    for (u32 b = 0; b < 3; ++b)
        mesh.SetBone(b, CMwId::FromName(("Bone" + std::to_string(b)).c_str()));
    for (u32 v = 0; v < 6; ++v) {
        mesh.SetVertexBone(v, 0, v < 3 ? 1 : 2);
        mesh.SetVertexBone(v, 1, v < 3 ? 2 : 0);
        mesh.SetVertexWeight(v, 0, v < 3 ? 0.25f : 0.75f);
    }
    const CMwNodRef held(new CPlugModelFur);
    const CMwNodRef built = Fur(held).BuildMesh(mesh);
    const CPlugModelMesh& fur = Mesh(built);
    EXPECT_EQ(fur.FindBrokenRule(), nullptr);
    EXPECT_EQ(fur.m_Bones, mesh.m_Bones);
    EXPECT_EQ(fur.GetVertexInfluenceCount(), 2u);
    ASSERT_EQ(fur.GetVertexCount(), 16u);
    for (u32 v = 0; v < 16; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(fur.m_VertexBones[2 * v], 2u);
        EXPECT_EQ(fur.m_VertexBones[2 * v + 1], v < 8 ? 1u : 0u);
        EXPECT_NEAR(fur.m_VertexWeights[v], 0.75f, 1e-6f);
    }
}

// Debug mode: one new material holding an applied shader lit from the vertex colours, and per
// strand a colour of the eight corners of the RGB cube; no texture layer even with a material.
TEST_F(PlugModelFur, DebugColours) {
    const CMwNodRef source = MakeSource(Walls(6));
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef held(new CPlugModelFur);
    Fur(held).m_Debug = 1;
    Fur(held).m_Material.Set(material.Get());
    const CMwNodRef built = Fur(held).BuildMesh(Mesh(source));
    const CPlugModelMesh& mesh = Mesh(built);
    EXPECT_EQ(mesh.FindBrokenRule(), nullptr);
    const PlugMeshPolyFormat& format = mesh.GetPolyFormat();
    EXPECT_EQ(format.m_Flags, PlugMeshPolyFormat::s_VertexNormalBit |
                                  PlugMeshPolyFormat::s_MaterialIndexBit |
                                  PlugMeshPolyFormat::s_VertexColorBit);
    EXPECT_EQ(format.m_UvLayerCount, 0u);
    ASSERT_EQ(mesh.m_Materials.size(), 1u);
    CPlugMaterial* debug = mesh.GetMaterial(0);
    ASSERT_NE(debug, nullptr);
    EXPECT_NE(debug, material.Get());
    EXPECT_EQ(debug->GetRefCount(), 1) << "held by the mesh alone";
    ASSERT_EQ(debug->GetDeviceShaderCount(), 1u);
    CPlugShader* shader = debug->GetDeviceShader(0).GetShader();
    ASSERT_TRUE(shader && shader->IsKindOf(CPlugShaderApply::s_ClassId));
    const auto& lit = static_cast<const CPlugShaderApply&>(*shader);
    EXPECT_TRUE(lit.UsesAmbient() && lit.UsesDiffuse());
    EXPECT_TRUE(lit.HasLightingFlag(SPlugShaderLighting::s_UseAmbientCV));
    EXPECT_TRUE(lit.HasLightingFlag(SPlugShaderLighting::s_UseDiffuseCV));
    EXPECT_FALSE(lit.HasLightingFlag(SPlugShaderLighting::s_UseEmissive));
    u32 colours = 0;
    for (u32 s = 0; s < mesh.GetPolyCount(); ++s) {
        const PlugMeshColor first = mesh.m_Groups[0].m_Colors[4 * s];
        for (u32 c = 1; c < 4; ++c)
            EXPECT_EQ(std::memcmp(&first, &mesh.m_Groups[0].m_Colors[4 * s + c], sizeof first), 0);
        for (f32 v : {first.r, first.g, first.b})
            EXPECT_TRUE(v == 0.0f || v == 1.0f);
        EXPECT_EQ(first.a, 1.0f);
        colours |= 1u << (u32(first.r) + 2 * u32(first.g) + 4 * u32(first.b));
    }
    EXPECT_GT(std::popcount(colours), 2);
}

// A colour map gives the vertex colours, sampled at the polygon's mean texture coordinates; the
// length and stick maps scale the strand.
TEST_F(PlugModelFur, MapsScaleAndColourTheStrands) {
    std::vector<SPolygon> polygons = Walls(2);
    polygons[0].uv = {0.25f, 0.5f};
    polygons[1].uv = {0.75f, 0.5f};
    const CMwNodRef source = MakeSource(polygons, true, false, true);
    // 2 x 1: the left pixel B 51, G 102, R 153, the right B 255, G 0, R 204.
    const CMwNodRef map = PixelMap(2, 1, 3, {51, 102, 153, 255, 0, 204});
    const CMwNodRef held(new CPlugModelFur);
    Fur(held).m_ColorMap.Set(map.Get());
    Fur(held).m_LengthMap.Set(map.Get());
    Fur(held).m_StickToSkinMap.Set(map.Get());
    Fur(held).m_DoubleLayer = 0;
    const CMwNodRef built = Fur(held).BuildMesh(Mesh(source));
    const CPlugModelMesh& mesh = Mesh(built);
    EXPECT_EQ(mesh.GetPolyFormat().m_Flags,
              PlugMeshPolyFormat::s_VertexNormalBit | PlugMeshPolyFormat::s_VertexColorBit);
    const f32 blue[2] = {51 * GmColorByteScale, 255 * GmColorByteScale};
    for (u32 p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        const SMeasure m = Measure(mesh, p, polygons[p].normal);
        EXPECT_NEAR(m.length, 0.2f * blue[p], 1e-6f);
        EXPECT_NEAR(m.stick, 0.1f * blue[p], 1e-5f);
        const PlugMeshColor colour = mesh.m_Groups[0].m_Colors[4 * p + 2];
        EXPECT_EQ(colour.b, blue[p]);
        EXPECT_EQ(colour.r, (p == 0 ? 153 : 204) * GmColorByteScale);
        EXPECT_EQ(colour.a, 1.0f);
    }
}

// A Python reference of the generator and the draw order gives, for seed 12345 over ten
// polygons with the stick, width and length variations at 0.5, every polygon's stick, width and
// length, and in debug mode the palette entry of each strand; the strands built match them.
TEST_F(PlugModelFur, DrawsMatchAPythonReference) {
    const char* script = R"(import struct, sys
def f(x): return struct.unpack('<f', struct.pack('<f', x))[0]
seed, count, debug, layers = (int(a) for a in sys.argv[1:5])
var = f(0.5)
state = seed
def rand():
    global state
    state = (state * 214013 + 2531011) & 0xFFFFFFFF
    return (state >> 16) & 0x7FFF
def rnd(): return f(f(f(f(rand()) * f(3.0518509e-5)) * 2.0) - 1.0)
for p in range(count):
    rnd(); rnd()
    stick = f(f(1.0 * f(1.0 + f(rnd() * var))) * f(0.1))
    width = f(f(1.0 + f(rnd() * var)) * f(0.1))
    length = f(f(1.0 * f(1.0 + f(rnd() * var))) * f(0.2))
    colours = [rand() * 8 // 32768 for s in range(layers)] if debug else []
    print('%.9g %.9g %.9g' % (stick, width, length), *colours)
)";
    const std::vector<SPolygon> polygons = Walls(10);
    const CMwNodRef source = MakeSource(polygons);
    CTempFolder temp;
    for (u32 debug : {0u, 1u})
        for (u32 layers : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(debug) + " " + std::to_string(layers));
            const CMwNodRef held(new CPlugModelFur);
            CPlugModelFur& fur = Fur(held);
            fur.m_RandSeed = 12345;
            fur.m_DirVar = 0.5f;
            fur.m_WidthVar = 0.5f;
            fur.m_LengthVar = 0.5f;
            fur.m_StickToSkinVar = 0.5f;
            fur.m_Debug = debug;
            fur.m_DoubleLayer = layers == 2;
            const CMwNodRef built = fur.BuildMesh(Mesh(source));
            const CPlugModelMesh& mesh = Mesh(built);
            ASSERT_EQ(mesh.GetPolyCount(), 10 * layers);
            std::istringstream reference(RunPython(
                temp, script, "12345 10 " + std::to_string(debug) + " " + std::to_string(layers)));
            for (u32 p = 0; p < 10; ++p) {
                SCOPED_TRACE(p);
                f32 stick = 0, width = 0, length = 0;
                ASSERT_TRUE(reference >> stick >> width >> length);
                for (u32 layer = 0; layer < layers; ++layer) {
                    const u32 s = p * layers + layer;
                    const SMeasure m = Measure(mesh, s, polygons[p].normal);
                    EXPECT_NEAR(m.width, width, 1e-5f);
                    EXPECT_NEAR(m.length, length, 1e-5f);
                    EXPECT_NEAR(m.stick, layer == 0 ? stick : stick * 0.1f, 1e-5f);
                    if (debug) {
                        u32 entry = 0;
                        ASSERT_TRUE(reference >> entry);
                        const PlugMeshColor colour = mesh.m_Groups[0].m_Colors[4 * s];
                        EXPECT_EQ(colour.r, f32(entry & 1));
                        EXPECT_EQ(colour.g, f32((entry >> 1) & 1));
                        EXPECT_EQ(colour.b, f32((entry >> 2) & 1));
                    }
                }
            }
            std::string left;
            EXPECT_FALSE(reference >> left) << "the reference has more";
        }
}

// The fur's seeds of the mesh archive fuzz target, in both encodings: the defaults; a fur with
// variation, a material and maps of 1 x 1 grey, 3 x 5 colour and 5 x 3 colour with alpha; the
// same in debug mode with one layer. Written with PLUG_MODEL_MESH_WRITE_SEEDS set, compared
// otherwise; each loads and builds the fur its original builds.
TEST_F(PlugModelFur, FuzzSeeds) {
    const CMwNodRef plain(new CPlugModelFur);
    const CMwNodRef material(new CPlugMaterial);
    std::vector<u8> colour, alpha;
    for (u32 i = 0; i < 15; ++i) {
        colour.insert(colour.end(), {u8(17 * i), u8(255 - 17 * i), u8(i * i)});
        alpha.insert(alpha.end(), {u8(16 * i), 7, u8(200 - 9 * i), u8(255 - 16 * i)});
    }
    const CMwNodRef grey = PixelMap(1, 1, 1, {128});
    const CMwNodRef rgb = PixelMap(3, 5, 3, colour);
    const CMwNodRef rgba = PixelMap(5, 3, 4, alpha);
    const CMwNodRef mapped(new CPlugModelFur);
    CPlugModelFur& fur = Fur(mapped);
    fur.m_RandSeed = 4242;
    fur.m_DirVar = 0.5f;
    fur.m_StickToSkinVar = 0.25f;
    fur.m_WidthVar = 0.5f;
    fur.m_LengthVar = 0.75f;
    fur.m_NormalBend = 0.5f;
    fur.m_GrowDirection = {0.0f, 0.0f, 1.0f};
    fur.m_Material.Set(material.Get());
    fur.m_ColorMap.Set(rgba.Get());
    fur.m_LengthMap.Set(rgb.Get());
    fur.m_StickToSkinMap.Set(grey.Get());
    fur.m_DensityMap.Set(grey.Get());
    const CMwNodRef debug(new CPlugModelFur);
    Fur(debug).m_Debug = 1;
    Fur(debug).m_DoubleLayer = 0;
    Fur(debug).m_RandSeed = 7;
    Fur(debug).m_ColorMap.Set(rgb.Get());

    std::vector<SPolygon> polygons = Walls(4);
    for (u32 p = 0; p < polygons.size(); ++p)
        polygons[p].uv = {1.5f * f32(p) - 1.0f, 0.3f * f32(p)};
    const CMwNodRef source = MakeSource(polygons, true, false, true);
    std::vector<std::pair<std::string, std::string>> seeds;
    std::vector<CMwNod*> nods;
    for (const auto& [name, nod] :
         {std::pair{"fur-plain", plain.Get()}, std::pair{"fur-maps", mapped.Get()},
          std::pair{"fur-debug", debug.Get()}}) {
        for (u32 flags : {kBinary, kSystemArchiveSaveText}) {
            seeds.emplace_back(std::string(name) + (flags == kBinary ? "-binary.Zun" : "-text.Zun"),
                               Save(nod, flags));
            nods.push_back(nod);
        }
    }
    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugModelMeshArchiveFuzz";
    const bool write = std::getenv("PLUG_MODEL_MESH_WRITE_SEEDS") != nullptr;
    for (size_t i = 0; i < seeds.size(); ++i) {
        const auto& [name, bytes] = seeds[i];
        SCOPED_TRACE(name);
        const std::string stored = CheckCommittedSeed(folder, name, bytes, write);
        const CMwNodRef loaded = Load(stored);
        ASSERT_TRUE(loaded && loaded->IsKindOf(CPlugModelFur::s_ClassId));
        const CMwNodRef want = static_cast<CPlugModelFur&>(*nods[i]).BuildMesh(Mesh(source));
        const CMwNodRef got = Fur(loaded).BuildMesh(Mesh(source));
        EXPECT_EQ(Save(got.Get(), kBinary), Save(want.Get(), kBinary));
    }
}

} // namespace
