// Collision surfaces made from editable meshes: the analytic shapes with their words and
// locations, the crystal of the collidable polygons, the collision mesh's words, the material
// colours (against a Python table) and the display visuals of each kind of surface.
#include "plug/model/MeshToSurfaces.h"

#include "core/base/ClassicBuffer.h"
#include "core/math/GmSurf.h"
#include "platform/HostPath.h"
#include "plug/model/ObjReader.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/Reader3ds.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVecMath.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/file/ClassicBufferFile.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/support/EditableMeshes.h"
#include "tests/plug/support/ModelTriangles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace plug_math;

namespace {

constexpr u32 kNo = CPlugModelMesh::s_NoMaterial;

class MeshToSurfaces : public CPlugNodCountFixture {};

CPlugModelMesh& Mesh(const CMwNodRef& held) {
    return static_cast<CPlugModelMesh&>(*held.Get());
}

// A material whose flag word's low half is `word`.
CMwNodRef Material(u16 word) {
    CMwNodRef held(new CPlugMaterial);
    auto& material = static_cast<CPlugMaterial&>(*held.Get());
    material.m_MaterialFlags = (material.m_MaterialFlags & 0xFFFF0000) | word;
    return held;
}

// A mesh of the positions and polygons, each polygon numbered as listed (no numbers when the
// list is empty), with one entry per material (null for an entry without one).
CMwNodRef MakeMesh(const std::vector<Vec3>& positions,
                   const std::vector<std::vector<u32>>& polygons, const std::vector<u32>& numbers,
                   const std::vector<CMwNodRef>& materials) {
    CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetVertexCount(u32(positions.size()));
    for (u32 v = 0; v < positions.size(); ++v)
        mesh.SetVertex(v, positions[v]);
    mesh.SetPolyIsMaterialIndex(!numbers.empty());
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyVertexUvLayerCount(1);
    for (const std::vector<u32>& polygon : polygons) {
        const u32 p = mesh.AddPolygon(u32(polygon.size()));
        for (u32 c = 0; c < polygon.size(); ++c)
            mesh.SetPolygonVertex(p, c, polygon[c]);
        if (!numbers.empty())
            mesh.SetPolygonMaterial(p, numbers[p]);
    }
    mesh.SetMaterialCount(u32(materials.size()));
    for (u32 k = 0; k < materials.size(); ++k)
        mesh.SetMaterial(k, static_cast<CPlugMaterial*>(materials[k].Get()));
    EXPECT_EQ(mesh.FindBrokenRule(), nullptr);
    return held;
}

void ExpectIsoNear(const Iso4& got, const Iso4& want) {
    const f32* g = &got.R.m00;
    const f32* w = &want.R.m00;
    for (u32 i = 0; i < 9; ++i)
        EXPECT_NEAR(g[i], w[i], 1e-6f) << i;
    EXPECT_NEAR(got.t.x, want.t.x, 1e-5f);
    EXPECT_NEAR(got.t.y, want.t.y, 1e-5f);
    EXPECT_NEAR(got.t.z, want.t.z, 1e-5f);
}

u16 Word(const GmSurf& shape) {
    return u16(shape.m_MaterialId | shape.m_MaterialType << 8);
}

u16 Word(const GmSurfMeshTriangle& triangle) {
    return u16(triangle.materialId | triangle.materialType << 8);
}

CPlugSurface& Surface(const CFastBuffer<CMwNodRef>& list, u32 i) {
    return static_cast<CPlugSurface&>(*list.m_Items[i].Get());
}

// The location M: a quarter turn about z, then a move.
const Iso4 kM(Mat3{0, -1, 0, 1, 0, 0, 0, 0, 1}, {10, 20, 30});

} // namespace

// Spheres and ellipsoids become geoms in order, each with its material's word (0 for -1, a
// number past the list or an entry without a material) and located with M applied after its
// own place; surfaces of several meshes follow the meshes' order.
TEST_F(MeshToSurfaces, AnalyticShapesTakeWordsAndLocations) {
    const CMwNodRef held = MakeMesh({}, {}, {}, {Material(0x0207), CMwNodRef()});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.m_Spheres = {{2.0f, {0, 5, 0}, 0}, {0.5f, {1, 1, 1}, kNo}, {1.5f, {}, 1}};
    Iso4 ellipsoidAt(Mat3{1, 0, 0, 0, 0, -1, 0, 1, 0}, {3, 0, 0});
    mesh.m_Ellipsoids = {{{1, 2, 3}, ellipsoidAt, 0}, {{4, 5, 6}, Iso4(), 7}};
    const CMwNodRef other = MakeMesh({}, {}, {}, {Material(0x0102)});
    Mesh(other).m_Spheres = {{9.0f, {}, 0}};

    CPlugModelMesh* meshes[] = {&mesh, &Mesh(other)};
    const Iso4 locations[] = {kM, Iso4()};
    CFastBuffer<CMwNodRef> surfaces;
    std::vector<Iso4> at;
    ASSERT_TRUE(::MeshToSurfaces(meshes, locations, surfaces, at));
    ASSERT_EQ(surfaces.m_Count, 6u);
    ASSERT_EQ(at.size(), 6u);

    struct Want {
        GmSurfType kind;
        f32 size[3];
        u16 word;
        Iso4 local;
        Iso4 after;
    };
    const Iso4 identity;
    const Want wants[] = {
        {GmSurfType::Sphere, {2, 0, 0}, 0x0207, Iso4(Mat3(), {0, 5, 0}), kM},
        {GmSurfType::Sphere, {0.5f, 0, 0}, 0, Iso4(Mat3(), {1, 1, 1}), kM},
        {GmSurfType::Sphere, {1.5f, 0, 0}, 0, identity, kM},
        {GmSurfType::Ellipsoid, {1, 2, 3}, 0x0207, ellipsoidAt, kM},
        {GmSurfType::Ellipsoid, {4, 5, 6}, 0, identity, kM},
        {GmSurfType::Sphere, {9, 0, 0}, 0x0102, identity, identity},
    };
    for (u32 i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Want& want = wants[i];
        ASSERT_TRUE(Surface(surfaces, i).IsKindOf(CPlugSurfaceGeom::s_ClassId));
        const GmSurf& shape = *static_cast<CPlugSurfaceGeom&>(Surface(surfaces, i)).m_Surf;
        EXPECT_EQ(shape.m_GmSurfType, want.kind);
        EXPECT_EQ(Word(shape), want.word);
        if (want.kind == GmSurfType::Sphere) {
            EXPECT_EQ(shape.m_Radius, want.size[0]);
            EXPECT_EQ(Surface(surfaces, i).m_BBox.halfSize.y, want.size[0]);
        } else {
            EXPECT_TRUE(shape.m_Radii.IsEqual({want.size[0], want.size[1], want.size[2]}));
            EXPECT_EQ(Surface(surfaces, i).m_BBox.halfSize.z, want.size[2]);
        }
        // The shape's centre lands where M takes the local place.
        Iso4 expected;
        Iso4::Mult(expected, want.local, want.after);
        ExpectIsoNear(at[i], expected);
    }
    // The first sphere's centre is (0, 5, 0) carried by M.
    Vec3 centre;
    centre.SetTransformByIso4(Vec3{0, 5, 0}, kM);
    EXPECT_TRUE(at[0].t.IsEqual(centre));

    // Lists that do not match are refused and nothing is appended.
    CPlugModelMesh* withNull[] = {&mesh, nullptr};
    EXPECT_FALSE(::MeshToSurfaces(withNull, locations, surfaces, at));
    EXPECT_FALSE(::MeshToSurfaces(meshes, std::span<const Iso4>(locations, 1), surfaces, at));
    EXPECT_EQ(surfaces.m_Count, 6u);
    EXPECT_EQ(at.size(), 6u);
    MwNodListFree(surfaces);
}

// Only the polygons of present materials whose type is not NotCollidable reach the crystal:
// quads as two triangles, slivers dropped, each triangle with its material's word; a polygon
// numbered -1 stays out even though material 0, under which the extraction sorts it, collides.
TEST_F(MeshToSurfaces, CrystalHoldsTheCollidablePolygons) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0},
                                         {0, 1, 0},                                  // quad
                                         {2, 0, 0}, {3, 0, 0}, {2, 0, 1},            // type 3
                                         {4, 0, 0}, {5, 0, 0}, {4, 1, 0},            // null
                                         {6, 0, 0}, {7, 0, 0}, {6, 1, 0},            // -1
                                         {8, 0, 0}, {9, 0, 0}, {8.5f, 0.000004f, 0}, // sliver
                                         {0, 0, 5}, {0, 2, 5}, {2, 0, 5}};           // second
    const std::vector<std::vector<u32>> polygons = {{0, 1, 2, 3}, {4, 5, 6},    {7, 8, 9},
                                                    {10, 11, 12}, {13, 14, 15}, {16, 17, 18}};
    const std::vector<u32> numbers = {0, 1, 2, kNo, 0, 3};
    const CMwNodRef held =
        MakeMesh(positions, polygons, numbers,
                 {Material(0x0005), Material(0x0309), CMwNodRef(), Material(0x0106)});
    CPlugModelMesh* meshes[] = {&Mesh(held)};
    const Iso4 locations[] = {kM};
    CFastBuffer<CMwNodRef> surfaces;
    std::vector<Iso4> at;
    ASSERT_TRUE(::MeshToSurfaces(meshes, locations, surfaces, at));
    ASSERT_EQ(surfaces.m_Count, 1u);
    ASSERT_TRUE(Surface(surfaces, 0).IsKindOf(CPlugSurfaceCrystal::s_ClassId));
    ExpectIsoNear(at[0], kM);
    const auto& crystal = static_cast<CPlugSurfaceCrystal&>(Surface(surfaces, 0));
    const GmSurfMesh& shape = crystal.m_Mesh;
    ASSERT_EQ(shape.m_Triangles.m_Count, 3u);
    std::vector<u16> words;
    std::vector<f32> heights;
    for (u32 t = 0; t < shape.m_Triangles.m_Count; ++t) {
        const GmSurfMeshTriangle& triangle = shape.m_Triangles[t];
        words.push_back(Word(triangle));
        const Vec3& p0 = shape.m_Vertices[triangle.indices[0]];
        heights.push_back(p0.z);
        // Every plane holds its triangle, normal along z.
        for (u32 c = 0; c < 3; ++c) {
            const Vec3& p = shape.m_Vertices[triangle.indices[c]];
            EXPECT_NEAR(triangle.normal.x * p.x + triangle.normal.y * p.y +
                            triangle.normal.z * p.z + triangle.distance,
                        0.0f, 1e-6f);
        }
        EXPECT_NEAR(std::fabs(triangle.normal.z), 1.0f, 1e-6f);
    }
    EXPECT_EQ(words, (std::vector<u16>{0x0005, 0x0005, 0x0106}));
    EXPECT_EQ(heights, (std::vector<f32>{0, 0, 5}));
    EXPECT_TRUE(shape.m_Tree.IsValid(shape.m_Triangles.m_Count));
    // The box spans the collidable polygons alone.
    EXPECT_TRUE(crystal.m_BBox.centre.IsEqual({1, 1, 2.5f}));
    EXPECT_TRUE(crystal.m_BBox.halfSize.IsEqual({1, 1, 2.5f}));
    // The source is untouched.
    EXPECT_EQ(Mesh(held).GetPolyCount(), 6u);
    MwNodListFree(surfaces);
}

// Which meshes give a crystal: none for a mesh whose only material is NotCollidable or that has
// no material, one carrying material 0's word for a mesh of one collidable material and no
// material numbers.
TEST_F(MeshToSurfaces, CrystalOnlyWithACollidableMaterial) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<std::vector<u32>> polygons = {{0, 1, 2}, {1, 3, 2}};
    struct Case {
        const char* name;
        std::vector<u32> numbers;
        std::vector<CMwNodRef> materials;
        u32 triangles; // ~0u: no crystal
        u16 word;
    };
    const Case cases[] = {
        {"not collidable", {0, 0}, {Material(0x0301)}, ~0u, 0},
        {"no material", {}, {}, ~0u, 0},
        {"only entries without material", {0, 0}, {CMwNodRef()}, ~0u, 0},
        {"no numbers", {}, {Material(0x0204)}, 2, 0x0204},
        {"numbers -1 only", {kNo, kNo}, {Material(0x0204)}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CMwNodRef held = MakeMesh(positions, polygons, c.numbers, c.materials);
        CPlugModelMesh* meshes[] = {&Mesh(held)};
        const Iso4 locations[] = {Iso4()};
        CFastBuffer<CMwNodRef> surfaces;
        std::vector<Iso4> at;
        ASSERT_TRUE(::MeshToSurfaces(meshes, locations, surfaces, at));
        if (c.triangles == ~0u) {
            EXPECT_EQ(surfaces.m_Count, 0u);
            continue;
        }
        ASSERT_EQ(surfaces.m_Count, 1u);
        const GmSurfMesh& shape = static_cast<CPlugSurfaceCrystal&>(Surface(surfaces, 0)).m_Mesh;
        ASSERT_EQ(shape.m_Triangles.m_Count, c.triangles);
        for (u32 t = 0; t < shape.m_Triangles.m_Count; ++t)
            EXPECT_EQ(Word(shape.m_Triangles[t]), c.word);
        MwNodListFree(surfaces);
    }
}

// A collidable polygon is cut as the visual conversion cuts it: the concave pentagon (30,0) (34,0)
// (34,4) (32,1) (30,4) of area 10 gives three triangles of area 4, 2 and 4 facing one way, none
// in the notch (a fan from corner 0 would cover 14 and turn one triangle over), and a convex
// hexagon keeps the fan from its first corner.
TEST_F(MeshToSurfaces, ConcavePolygonsCoverNoAir) {
    using Triangle = std::array<std::array<f32, 2>, 3>;
    // The same turn, from its lowest point.
    const auto fromLowest = [](Triangle t) {
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        return t;
    };
    // A rectangle of 20 x 10 with a half-disc notch of radius 8 in its bottom edge, the arc in
    // 11 steps: most corners are reflex.
    std::vector<Vec3> arch = {{10, 0, 0}, {10, 10, 0}, {-10, 10, 0}, {-10, 0, 0}};
    for (u32 k = 0; k <= 11; ++k) {
        const double angle = GmPi - k * GmPi / 11;
        arch.push_back({f32(std::round(8000 * std::cos(angle)) / 1000),
                        f32(std::round(8000 * std::sin(angle)) / 1000), 0});
    }
    // The rows without triangles are held to their area and facing only.
    const struct {
        const char* Name;
        std::vector<Vec3> Corners;
        std::vector<Triangle> Triangles;
    } cases[] = {
        {"concave pentagon, first corner on its left edge",
         {{30, 2, 0}, {30, 0, 0}, {34, 0, 0}, {34, 4, 0}, {32, 1, 0}, {30, 4, 0}},
         {}},
        {"concave pentagon, first corner repeated",
         {{30, 0, 0}, {30, 0, 0}, {34, 0, 0}, {34, 4, 0}, {32, 1, 0}, {30, 4, 0}},
         {}},
        {"arch, most corners reflex", arch, {}},
        // Faces whose cut by the plain ear rule turns a triangle over outside them.
        {"the smallest pentagon the plain rule leaves", editmesh::NotchedPentagon(), {}},
        {"a side panel with two wheel arches", editmesh::ArchedSidePanel(), {}},
        {"concave pentagon",
         {{30, 0, 0}, {34, 0, 0}, {34, 4, 0}, {32, 1, 0}, {30, 4, 0}},
         {{{{30, 0}, {34, 0}, {32, 1}}},
          {{{34, 0}, {34, 4}, {32, 1}}},
          {{{30, 0}, {32, 1}, {30, 4}}}}},
        {"convex hexagon",
         {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {2, 2, 0}, {0, 2, 0}, {-1, 1, 0}},
         {{{{0, 0}, {2, 0}, {3, 1}}},
          {{{0, 0}, {3, 1}, {2, 2}}},
          {{{0, 0}, {2, 2}, {0, 2}}},
          {{{0, 0}, {0, 2}, {-1, 1}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<u32> polygon(c.Corners.size());
        std::iota(polygon.begin(), polygon.end(), 0u);
        const CMwNodRef held = MakeMesh(c.Corners, {polygon}, {0}, {Material(0x0005)});
        CPlugModelMesh* meshes[] = {&Mesh(held)};
        const Iso4 locations[] = {Iso4()};
        CFastBuffer<CMwNodRef> surfaces;
        std::vector<Iso4> at;
        ASSERT_TRUE(::MeshToSurfaces(meshes, locations, surfaces, at));
        ASSERT_EQ(surfaces.m_Count, 1u);
        const GmSurfMesh& shape = static_cast<CPlugSurfaceCrystal&>(Surface(surfaces, 0)).m_Mesh;
        std::vector<Triangle> got;
        double area = 0, polygonArea = 0;
        for (u32 t = 0; t < shape.m_Triangles.m_Count; ++t) {
            const GmSurfMeshTriangle& triangle = shape.m_Triangles[t];
            // Every triangle faces the polygon's way (counter-clockwise seen from +z).
            EXPECT_NEAR(triangle.normal.z, 1.0f, 1e-6f) << t;
            Triangle points;
            for (u32 k = 0; k < 3; ++k) {
                const Vec3& p = shape.m_Vertices[triangle.indices[k]];
                points[k] = {p.x, p.y};
            }
            got.push_back(fromLowest(points));
            area += 0.5 * std::fabs((double(points[1][0]) - points[0][0]) *
                                        (double(points[2][1]) - points[0][1]) -
                                    (double(points[2][0]) - points[0][0]) *
                                        (double(points[1][1]) - points[0][1]));
        }
        for (size_t k = 0; k < c.Corners.size(); ++k) {
            const Vec3& a = c.Corners[k];
            const Vec3& b = c.Corners[(k + 1) % c.Corners.size()];
            polygonArea += 0.5 * (double(a.x) * b.y - double(b.x) * a.y);
        }
        if (!c.Triangles.empty()) {
            std::sort(got.begin(), got.end());
            std::vector<Triangle> want;
            for (const Triangle& triangle : c.Triangles)
                want.push_back(fromLowest(triangle));
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
        }
        EXPECT_NEAR(area, polygonArea, 1e-4);
        MwNodListFree(surfaces);
    }
}

// Two thousand random simple faces of 5 to 12 corners in one collidable mesh, each turned
// counter-clockwise and set apart from the others: the crystal's triangles all face +z and cover
// the faces' area, where the plain ear rule would turn hundreds of triangles over.
TEST_F(MeshToSurfaces, RandomSimpleFacesCoverNoAir) {
    std::mt19937 random(5);
    std::vector<Vec3> positions;
    std::vector<std::vector<u32>> polygons;
    double polygonArea = 0;
    for (u32 k = 0; k < 2000; ++k) {
        std::vector<Vec3> face = editmesh::RandomSimplePolygon(random, 5 + random() % 8);
        double twice = 0;
        for (size_t i = 0; i < face.size(); ++i) {
            const Vec3& a = face[i];
            const Vec3& b = face[(i + 1) % face.size()];
            twice += double(a.x) * b.y - double(b.x) * a.y;
        }
        if (twice < 0)
            std::reverse(face.begin(), face.end());
        polygonArea += 0.5 * std::fabs(twice);
        std::vector<u32>& polygon = polygons.emplace_back();
        for (const Vec3& corner : face) {
            polygon.push_back(u32(positions.size()));
            positions.push_back({corner.x + 2.0f * f32(k), corner.y, 0});
        }
    }
    const CMwNodRef held =
        MakeMesh(positions, polygons, std::vector<u32>(polygons.size(), 0), {Material(0x0005)});
    CPlugModelMesh* meshes[] = {&Mesh(held)};
    const Iso4 locations[] = {Iso4()};
    CFastBuffer<CMwNodRef> surfaces;
    std::vector<Iso4> at;
    ASSERT_TRUE(::MeshToSurfaces(meshes, locations, surfaces, at));
    ASSERT_EQ(surfaces.m_Count, 1u);
    const GmSurfMesh& shape = static_cast<CPlugSurfaceCrystal&>(Surface(surfaces, 0)).m_Mesh;
    double area = 0;
    u32 reversed = 0;
    for (u32 t = 0; t < shape.m_Triangles.m_Count; ++t) {
        const GmSurfMeshTriangle& triangle = shape.m_Triangles[t];
        const Vec3& a = shape.m_Vertices[triangle.indices[0]];
        const Vec3& b = shape.m_Vertices[triangle.indices[1]];
        const Vec3& c = shape.m_Vertices[triangle.indices[2]];
        const double twice =
            (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
        reversed += twice < 0;
        area += 0.5 * std::fabs(twice);
    }
    EXPECT_EQ(reversed, 0u);
    EXPECT_NEAR(area, polygonArea, 1e-6 * polygonArea);
    MwNodListFree(surfaces);
}

// Numbers that are not finite never reach collision geometry: collidable polygons with a NaN
// corner, or whose corners lie so far apart that the plane overflows, stay out of the crystal;
// spheres of radius NaN or infinity, or at a NaN centre, ellipsoids with a NaN radius and a
// mesh placed at a location that is not finite give no surface; one log line each counts them.
TEST_F(MeshToSurfaces, ValuesThatAreNotFiniteStayOut) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    const std::vector<Vec3> positions = {{0, 0, 0},      {1, 0, 0},     {0, 1, 0},    {nan, 0, 0},
                                         {-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}};
    const CMwNodRef held =
        MakeMesh(positions, {{0, 1, 2}, {0, 1, 3}, {4, 5, 6}}, {0, 0, 0}, {Material(0x0005)});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.m_Spheres = {{nan, {}, 0}, {inf, {}, 0}, {1.0f, {nan, 0, 0}, 0}, {2.0f, {0, 5, 0}, 0}};
    mesh.m_Ellipsoids = {{{1, nan, 3}, Iso4(), 0}, {{1, 2, 3}, Iso4(), 0}};
    const CMwNodRef other = MakeMesh(positions, {{0, 1, 2}}, {0}, {Material(0x0005)});
    Iso4 lost;
    lost.t.y = inf;
    CPlugModelMesh* meshes[] = {&mesh, &Mesh(other)};
    const Iso4 locations[] = {Iso4(), lost};
    CFastBuffer<CMwNodRef> surfaces;
    std::vector<Iso4> at;
    const CLogWatch log;
    ASSERT_TRUE(::MeshToSurfaces(meshes, locations, surfaces, at));
    ASSERT_EQ(surfaces.m_Count, 3u);
    EXPECT_EQ(static_cast<CPlugSurfaceGeom&>(Surface(surfaces, 0)).m_Surf->m_Radius, 2.0f);
    EXPECT_TRUE(
        static_cast<CPlugSurfaceGeom&>(Surface(surfaces, 1)).m_Surf->m_Radii.IsEqual({1, 2, 3}));
    const GmSurfMesh& shape = static_cast<CPlugSurfaceCrystal&>(Surface(surfaces, 2)).m_Mesh;
    ASSERT_EQ(shape.m_Triangles.m_Count, 1u);
    for (u32 v = 0; v < shape.m_Vertices.m_Count; ++v)
        EXPECT_TRUE(std::isfinite(shape.m_Vertices[v].x)) << v;
    EXPECT_TRUE(shape.m_Triangles[0].normal.IsEqual({0, 0, 1}));
    EXPECT_NE(log.Since().find("2 collidable polygons with a corner or a plane that is not finite"),
              std::string::npos)
        << log.Since();
    EXPECT_NE(log.Since().find("5 collision spheres, ellipsoids or meshes whose size or place is "
                               "not finite are left out"),
              std::string::npos)
        << log.Since();
    MwNodListFree(surfaces);
}

// The collision mesh takes the positions as they are and each polygon's first three corners;
// without materials the word is the low half of the material number (0 for -1); a mesh without
// polygons leaves the shape as it was.
TEST_F(MeshToSurfaces, CollisionMeshWordsWithoutMaterials) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};
    const CMwNodRef held = MakeMesh(positions, {{0, 1, 2, 3}, {0, 2, 3}}, {0x12345, kNo}, {});
    // A consistent mesh without materials holds -1 alone; a raw number is set after the check.
    Mesh(held).m_PolyMaterials[0] = 0x12345;
    GmSurfMesh shape;
    ASSERT_TRUE(MeshToCollisionMesh(Mesh(held), shape));
    ASSERT_EQ(shape.m_Vertices.m_Count, 5u);
    EXPECT_TRUE(shape.m_Vertices[4].IsEqual({5, 5, 5}));
    ASSERT_EQ(shape.m_Triangles.m_Count, 2u);
    EXPECT_EQ(Word(shape.m_Triangles[0]), 0x2345);
    EXPECT_EQ(Word(shape.m_Triangles[1]), 0);
    const u32 first[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (u32 t = 0; t < 2; ++t)
        for (u32 c = 0; c < 3; ++c)
            EXPECT_EQ(shape.m_Triangles[t].indices[c], first[t][c]);
    EXPECT_EQ(shape.m_Triangles[0].reserved[0] | shape.m_Triangles[0].reserved[1], 0);
    EXPECT_TRUE(shape.m_Tree.IsValid(2));

    const CMwNodRef empty = MakeMesh(positions, {}, {}, {});
    ASSERT_TRUE(MeshToCollisionMesh(Mesh(empty), shape));
    EXPECT_EQ(shape.m_Vertices.m_Count, 5u);
    EXPECT_EQ(shape.m_Triangles.m_Count, 2u);
}

// The colours of ids 0, 1 and 63, and the whole byte range against plain bit arithmetic in
// Python, rounded to single precision.
TEST_F(MeshToSurfaces, MaterialIdColors) {
    const auto expect = [](u8 id, GmColor want) {
        const GmColor got = MaterialIdColor(id);
        EXPECT_EQ(got.r, want.r) << int(id);
        EXPECT_EQ(got.g, want.g) << int(id);
        EXPECT_EQ(got.b, want.b) << int(id);
        EXPECT_EQ(got.a, want.a) << int(id);
    };
    expect(0, {1.0f / 3.0f, 0, 0, 1});
    expect(1, {0, 1.0f / 3.0f, 0, 1});
    expect(63, {0, 0, 0, 1});
    expect(62, {1, 1, 1, 1});

    CTempFolder temp;
    const std::string script = R"(import struct
def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]
for b in range(256):
    v = (b + 1) % 64
    bit = lambda k: (v >> k) & 1
    levels = [2 / 3 * bit(3) + 1 / 3 * bit(0), 2 / 3 * bit(4) + 1 / 3 * bit(1),
              2 / 3 * bit(5) + 1 / 3 * bit(2), 1.0]
    print(' '.join(repr(f32(x)) for x in levels))
)";
    std::istringstream table(RunPython(temp, script, ""));
    for (u32 b = 0; b < 256; ++b) {
        double want[4] = {};
        ASSERT_TRUE(table >> want[0] >> want[1] >> want[2] >> want[3]) << b;
        const GmColor got = MaterialIdColor(u8(b));
        EXPECT_EQ(double(got.r), want[0]) << b;
        EXPECT_EQ(double(got.g), want[1]) << b;
        EXPECT_EQ(double(got.b), want[2]) << b;
        EXPECT_EQ(double(got.a), want[3]) << b;
    }
}

namespace {

CMwNodRef NewNode() {
    return CMwNodRef(new CPlugTree);
}

CPlugTree& Node(const CMwNodRef& held) {
    return static_cast<CPlugTree&>(*held.Get());
}

CMwNodRef Geom(GmSurfType kind) {
    CMwNodRef held(new CPlugSurfaceGeom);
    static_cast<CPlugSurfaceGeom&>(*held.Get()).SetGmSurfType(u32(kind));
    return held;
}

GmSurf& Shape(const CMwNodRef& geom) {
    return *static_cast<CPlugSurfaceGeom&>(*geom.Get()).m_Surf;
}

// The shape shaders: colour (0, 0, 1, 0.5) by the emissive term alone.
void ExpectShapeShader(CPlugShader* shader) {
    ASSERT_NE(shader, nullptr);
    ASSERT_TRUE(shader->IsKindOf(CPlugShaderApply::s_ClassId));
    const auto& apply = static_cast<CPlugShaderApply&>(*shader);
    EXPECT_FALSE(apply.UsesAmbient());
    EXPECT_TRUE(apply.HasLightingFlag(SPlugShaderLighting::s_UseEmissive));
    const GmColorRgb& e = apply.m_Lighting.m_Emissive;
    EXPECT_EQ(e.r, 0.0f);
    EXPECT_EQ(e.g, 0.0f);
    EXPECT_EQ(e.b, 1.0f);
    EXPECT_EQ(apply.m_Lighting.m_DiffuseAlpha, 0.5f);
}

// The extreme coordinates of the visual's vertices.
void Extent(CPlugVisual& visual, Vec3& lo, Vec3& hi) {
    std::vector<SPlugVertex3D> vertices(visual.GetVertexCount());
    visual.CopyVertices(vertices.data());
    lo = hi = vertices.at(0).m_Position;
    for (const SPlugVertex3D& v : vertices) {
        lo = {std::min(lo.x, v.m_Position.x), std::min(lo.y, v.m_Position.y),
              std::min(lo.z, v.m_Position.z)};
        hi = {std::max(hi.x, v.m_Position.x), std::max(hi.y, v.m_Position.y),
              std::max(hi.z, v.m_Position.z)};
    }
}

} // namespace

// A sphere of radius 3 shows as a 10-segment translucent blue sphere of radius 3, a box as its
// quads, an ellipsoid as a white unit sphere scaled by its radii; the node's box is taken once
// it holds the sphere's or the box's visual.
TEST_F(MeshToSurfaces, ShapeDisplayVisuals) {
    const CMwNodRef sphere = Geom(GmSurfType::Sphere);
    Shape(sphere).m_Radius = 3.0f;
    const CMwNodRef node = NewNode();
    AddSurfaceDisplayVisual(Node(node), static_cast<CPlugSurface*>(sphere.Get()));
    CPlugVisual* visual = Node(node).GetVisual();
    ASSERT_NE(visual, nullptr);
    ASSERT_TRUE(visual->IsKindOf(CPlugVisualSphere::s_ClassId));
    EXPECT_EQ(visual->GetVertexCount(), PlugSphereVertexCount(10));
    std::vector<SPlugVertex3D> vertices(visual->GetVertexCount());
    visual->CopyVertices(vertices.data());
    for (const SPlugVertex3D& v : vertices) {
        const Vec3& p = v.m_Position;
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 3.0f, 1e-5f);
        EXPECT_EQ(v.m_Color[2], 1.0f);
        EXPECT_EQ(v.m_Color[3], 0.2f);
        EXPECT_EQ(v.m_Color[0] + v.m_Color[1], 0.0f);
    }
    ExpectShapeShader(Node(node).GetShader());
    EXPECT_EQ(Node(node).GetMaterial(), nullptr);
    // The node's box is the new visual's: the poles reach the radius.
    Vec3 lo, hi;
    Extent(*visual, lo, hi);
    EXPECT_EQ(hi.y, 3.0f);
    EXPECT_TRUE(Node(node).m_BoundingBoxCenter.IsEqual(Scale(Add(lo, hi), 0.5f)));
    EXPECT_TRUE(Node(node).m_BoundingBoxHalfDiag.IsEqual(Scale(Sub(hi, lo), 0.5f)));

    const CMwNodRef box = Geom(GmSurfType::Box);
    Shape(box).m_Box = Aabb{{1, 2, 3}, {0.5f, 1, 2}};
    AddSurfaceDisplayVisual(Node(node), static_cast<CPlugSurface*>(box.Get()));
    visual = Node(node).GetVisual();
    ASSERT_TRUE(visual->IsKindOf(CPlugVisualBoxQuads::s_ClassId));
    EXPECT_EQ(visual->GetVertexCount(), 24u);
    Extent(*visual, lo, hi);
    EXPECT_TRUE(lo.IsEqual({0.5f, 1, 1}));
    EXPECT_TRUE(hi.IsEqual({1.5f, 3, 5}));
    ExpectShapeShader(Node(node).GetShader());
    EXPECT_TRUE(Node(node).m_BoundingBoxCenter.IsEqual({1, 2, 3}));
    EXPECT_TRUE(Node(node).m_BoundingBoxHalfDiag.IsEqual({0.5f, 1, 2}));

    const CMwNodRef ellipsoid = Geom(GmSurfType::Ellipsoid);
    Shape(ellipsoid).m_Radii = {1, 2, 3};
    AddSurfaceDisplayVisual(Node(node), static_cast<CPlugSurface*>(ellipsoid.Get()));
    visual = Node(node).GetVisual();
    ASSERT_TRUE(visual->IsKindOf(CPlugVisualSphere::s_ClassId));
    EXPECT_EQ(visual->GetVertexCount(), PlugSphereVertexCount(10));
    vertices.resize(visual->GetVertexCount());
    visual->CopyVertices(vertices.data());
    // Every vertex lies on the ellipsoid; the poles reach its y radius.
    for (const SPlugVertex3D& v : vertices) {
        const Vec3& p = v.m_Position;
        EXPECT_NEAR(p.x * p.x + p.y * p.y / 4 + p.z * p.z / 9, 1.0f, 1e-5f);
    }
    Extent(*visual, lo, hi);
    EXPECT_NEAR(hi.y, 2.0f, 1e-6f);
    EXPECT_NEAR(lo.y, -2.0f, 1e-6f);
    EXPECT_EQ(vertices[0].m_Color[0], 1.0f);
    EXPECT_EQ(vertices[0].m_Color[3], 1.0f);
    ExpectShapeShader(Node(node).GetShader());

    // No surface, a geom of another kind, a geom without a shape: no visual, shader or material.
    const CMwNodRef polygon = Geom(GmSurfType::Polygon);
    const CMwNodRef bare(new CPlugSurfaceGeom);
    for (CMwNod* surface : {static_cast<CMwNod*>(nullptr), polygon.Get(), bare.Get()}) {
        AddSurfaceDisplayVisual(Node(node), static_cast<CPlugSurface*>(sphere.Get()));
        ASSERT_NE(Node(node).GetVisual(), nullptr);
        AddSurfaceDisplayVisual(Node(node), static_cast<CPlugSurface*>(surface));
        EXPECT_EQ(Node(node).GetVisual(), nullptr);
        EXPECT_EQ(Node(node).GetShader(), nullptr);
        EXPECT_EQ(Node(node).GetMaterial(), nullptr);
    }
}

// A crystal shows in runs of at most 10 000 triangles: 25 000 give visuals of 30 000, 30 000
// and 15 000 vertices, the first on the node and the others on two new children, each with a
// shader of its own; every vertex carries its triangle's position, normal and id colour.
TEST_F(MeshToSurfaces, CrystalDisplayRuns) {
    struct Case {
        u32 triangles;
        std::vector<u32> runs;
    };
    const Case cases[] = {{25000, {10000, 10000, 5000}}, {3, {3}}, {20000, {10000, 10000, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.triangles);
        const CMwNodRef held(new CPlugSurfaceCrystal);
        GmSurfMesh& shape = static_cast<CPlugSurfaceCrystal&>(*held.Get()).m_Mesh;
        shape.m_Vertices.SetCount(c.triangles + 2);
        for (u32 v = 0; v < c.triangles + 2; ++v)
            shape.m_Vertices[v] = {f32(v), f32(v % 2), f32(v % 3)};
        shape.m_Triangles.SetCount(c.triangles);
        for (u32 t = 0; t < c.triangles; ++t) {
            GmSurfMeshTriangle& triangle = shape.m_Triangles[t] = GmSurfMeshTriangle{};
            triangle.indices[0] = t;
            triangle.indices[1] = t + 1;
            triangle.indices[2] = t + 2;
            triangle.materialId = u8(t * 7);
            triangle.materialType = 3;
            shape.UpdateTrianglePlane(t);
        }
        const CMwNodRef node = NewNode();
        AddSurfaceDisplayVisual(Node(node), static_cast<CPlugSurface*>(held.Get()));
        ASSERT_EQ(Node(node).GetChildCount(), c.runs.size() - 1);
        std::vector<CPlugShader*> shaders;
        u32 first = 0;
        for (u32 r = 0; r < c.runs.size(); ++r) {
            SCOPED_TRACE(r);
            CPlugTree& holder = r == 0 ? Node(node) : *Node(node).GetChild(r - 1);
            CPlugVisual* visual = holder.GetVisual();
            ASSERT_NE(visual, nullptr);
            ASSERT_EQ(visual->GetClassId(), CPlugVisualIndexedTriangles::s_ClassId);
            const u32 count = c.runs[r];
            ASSERT_EQ(visual->GetVertexCount(), 3 * count);
            const u16* indices = nullptr;
            ASSERT_EQ(visual->GetIndexCount(&indices), 3 * count);
            EXPECT_TRUE(visual->UseVertexColor());
            EXPECT_TRUE(visual->IsGeometryStatic());
            EXPECT_TRUE(visual->IsIndexationStatic());
            std::vector<SPlugVertex3D> vertices(3 * count);
            visual->CopyVertices(vertices.data());
            for (u32 k = 0; k < 3 * count; ++k) {
                ASSERT_EQ(indices[k], k);
                const GmSurfMeshTriangle& triangle = shape.m_Triangles[first + k / 3];
                const SPlugVertex3D& v = vertices[k];
                ASSERT_TRUE(v.m_Position.IsEqual(shape.m_Vertices[triangle.indices[k % 3]]));
                ASSERT_TRUE(v.m_Normal.IsEqual(triangle.normal));
                const GmColor color = MaterialIdColor(triangle.materialId);
                ASSERT_EQ(v.m_Color[0], color.r);
                ASSERT_EQ(v.m_Color[1], color.g);
                ASSERT_EQ(v.m_Color[2], color.b);
                ASSERT_EQ(v.m_Color[3], 1.0f);
            }
            if (count != 0) {
                // The box spans the run's positions: x runs from its first vertex to its last.
                EXPECT_EQ(visual->m_BBoxCenter.x - visual->m_BBoxHalfDiag.x, f32(first));
                EXPECT_EQ(visual->m_BBoxCenter.x + visual->m_BBoxHalfDiag.x,
                          f32(first + count + 1));
            }
            CPlugShader* shader = holder.GetShader();
            ASSERT_NE(shader, nullptr);
            ASSERT_TRUE(shader->IsKindOf(CPlugShaderApply::s_ClassId));
            const auto& apply = static_cast<CPlugShaderApply&>(*shader);
            EXPECT_FALSE(apply.UsesAmbient());
            EXPECT_FALSE(apply.UsesDiffuse());
            EXPECT_TRUE(apply.HasLightingFlag(SPlugShaderLighting::s_UseEmissive));
            EXPECT_TRUE(apply.HasLightingFlag(SPlugShaderLighting::s_UseEmissiveCV));
            EXPECT_EQ(apply.GetBiasZ(), 1u);
            for (CPlugShader* seen : shaders)
                EXPECT_NE(seen, shader);
            shaders.push_back(shader);
            first += count;
        }
    }
}

// A seed of PlugModelMeshArchiveFuzz whose mesh gives every kind of surface: two spheres, an
// ellipsoid, a collidable and a NotCollidable material (inline), a quad, triangles of both and
// one numbered -1, in both encodings. Written with PLUG_MODEL_MESH_WRITE_SEEDS set, compared
// otherwise.
TEST_F(MeshToSurfaces, FuzzSeeds) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    const CMwNodRef held = MakeMesh(positions, {{0, 1, 2, 3}, {4, 5, 6}, {0, 4, 6}, {1, 5, 4}},
                                    {0, 1, 0, kNo}, {Material(0x0204), Material(0x0301)});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.m_Spheres = {{2.0f, {0, 5, 0}, 0}, {1.0f, {1, 2, 3}, 1}};
    mesh.m_Ellipsoids = {{{1, 2, 3}, Iso4(Mat3{1, 0, 0, 0, 0, -1, 0, 1, 0}, {3, 0, 0}), 0}};
    const auto save = [this](CMwNod* nod, u32 flags) {
        CClassicBufferMemory image;
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveToMemory(&image, nod, kSystemArchiveSaveKeepOwnFileInline | flags), 1);
        Engine().ReleaseMemoryFid(&image);
        return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
    };
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"surfaces-binary.Zun", save(held.Get(), 0)},
        {"surfaces-text.Zun", save(held.Get(), kSystemArchiveSaveText)},
    };
    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugModelMeshArchiveFuzz";
    const bool write = std::getenv("PLUG_MODEL_MESH_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        CheckCommittedSeed(folder, name, bytes, write);
    }
    // Three geoms and a crystal of the quad and the other triangle of material 0.
    CPlugModelMesh* meshes[] = {&mesh};
    const Iso4 locations[] = {Iso4()};
    CFastBuffer<CMwNodRef> surfaces;
    std::vector<Iso4> at;
    ASSERT_TRUE(::MeshToSurfaces(meshes, locations, surfaces, at));
    ASSERT_EQ(surfaces.m_Count, 4u);
    EXPECT_EQ(static_cast<CPlugSurfaceCrystal&>(Surface(surfaces, 3)).m_Mesh.m_Triangles.m_Count,
              3u);
    MwNodListFree(surfaces);
}

namespace {

// The meshes of a model's tree with their places in the world: node locations after their
// parents', then the lod mesh's location; the first level of each lod mesh.
void GatherMeshes(CPlugModelTree* node, const Iso4& parent, std::vector<CPlugModelMesh*>& meshes,
                  std::vector<Iso4>& locations) {
    Iso4 world;
    Iso4::Mult(world, node->m_Location, parent);
    for (u32 l = 0; l < node->m_LodMeshes.m_Count; ++l) {
        const CPlugModelLodMesh* lod = node->m_LodMeshes.m_Items[l];
        if (!lod || lod->GetLevelCount() == 0)
            continue;
        Iso4 at;
        Iso4::Mult(at, node->m_LodMeshesLocs.m_Items[l], world);
        for (u32 i = 0; i < lod->m_Levels[0].m_Meshes.size(); ++i)
            if (CPlugModelMesh* mesh = lod->GetLevelMesh(0, i)) {
                meshes.push_back(mesh);
                locations.push_back(at);
            }
    }
    for (u32 c = 0; c < node->GetChildCount(); ++c)
        if (node->GetChild(c))
            GatherMeshes(node->GetChild(c), world, meshes, locations);
}

using Point = std::array<double, 3>;

Point Cross(const Point& a, const Point& b, const Point& c) {
    const Point e = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Point f = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
}

double Length(const Point& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The cell of a point on a grid of 1/1024, the key of the triangle lookup.
std::array<i64, 3> Cell(const Point& p) {
    return {i64(std::floor(p[0] * 1024)), i64(std::floor(p[1] * 1024)),
            i64(std::floor(p[2] * 1024))};
}

} // namespace

// Real models read by our 3DS and OBJ readers, every mesh given one collidable material, against
// assimp's reading of the same files (triangulated, pre-transformed; assimp turns 3DS axes as our
// reader does): the crystals together span assimp's
// box; their triangles are assimp's less those whose cross product is below 0.00001 (counted
// here in double); each plane is the normalised cross product of the same three positions of
// assimp's, to 1e-6.
TEST_F(MeshToSurfaces, RealModelsMatchAssimp) {
    struct Case {
        const char* file;
        CPlugModel* (*read)(CClassicBuffer&);
        u32 slivers;
    };
    const auto read3ds = [](CClassicBuffer& stream) {
        return Read3ds(stream, Model3dsReadContext());
    };
    const Case cases[] = {
        {"3DS/fels.3ds", read3ds, 0},
        {"3DS/testFormatDetection", read3ds, 56},
        {"OBJ/spider.obj", ReadObj, 56},
        {"OBJ/regr01.obj", ReadObj, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(modeltri::kModelFolder) + c.file;
        std::vector<modeltri::Mesh> theirs;
        std::string error;
        ASSERT_TRUE(modeltri::LoadTriangles(path, theirs, &error)) << error;
        CClassicBufferFile file;
        ASSERT_EQ(file.Open(CClassicWideString(platform::FromHostPath(path).c_str()), false, false,
                            false, false),
                  1u);
        const CMwNodRef model(c.read(file));
        file.Close();
        ASSERT_TRUE(model.Get());
        std::vector<CPlugModelMesh*> meshes;
        std::vector<Iso4> locations;
        GatherMeshes(static_cast<CPlugModel&>(*model.Get()).GetModelTree(), Iso4(), meshes,
                     locations);
        ASSERT_FALSE(meshes.empty());
        const CMwNodRef collidable = Material(0x0102);
        for (CPlugModelMesh* mesh : meshes) {
            mesh->SetMaterialCount(1);
            mesh->SetMaterial(0, static_cast<CPlugMaterial*>(collidable.Get()));
            mesh->SetPolyIsMaterialIndex(true);
            std::fill(mesh->m_PolyMaterials.begin(), mesh->m_PolyMaterials.end(), 0u);
        }

        // assimp's triangles, the slivers counted, the others looked up by their corners' cells.
        std::multimap<std::array<i64, 3>, std::array<Point, 3>> lookup;
        u32 triangles = 0, slivers = 0;
        Point low{}, high{};
        bool first = true;
        for (const modeltri::Mesh& mesh : theirs)
            for (u32 t = 0; t < mesh.TriangleCount(); ++t) {
                std::array<Point, 3> corners;
                for (u32 k = 0; k < 3; ++k) {
                    const auto& q = mesh.positions[mesh.indices[3 * t + k]];
                    corners[k] = {q[0], q[1], q[2]};
                    for (u32 a = 0; a < 3; ++a) {
                        low[a] = first ? corners[k][a] : std::min(low[a], corners[k][a]);
                        high[a] = first ? corners[k][a] : std::max(high[a], corners[k][a]);
                    }
                    first = false;
                }
                ++triangles;
                if (Length(Cross(corners[0], corners[1], corners[2])) < 0.00001) {
                    ++slivers;
                    continue;
                }
                for (u32 k = 0; k < 3; ++k)
                    lookup.emplace(Cell(corners[k]), corners);
            }
        EXPECT_EQ(slivers, c.slivers);

        CFastBuffer<CMwNodRef> surfaces;
        std::vector<Iso4> at;
        ASSERT_TRUE(::MeshToSurfaces(meshes, locations, surfaces, at));
        ASSERT_EQ(surfaces.m_Count, meshes.size());
        u32 ours = 0, planes = 0, strict = 0;
        Point ourLow{}, ourHigh{};
        first = true;
        for (u32 i = 0; i < surfaces.m_Count; ++i) {
            const GmSurfMesh& shape =
                static_cast<CPlugSurfaceCrystal&>(Surface(surfaces, i)).m_Mesh;
            ours += shape.m_Triangles.m_Count;
            const auto world = [&](u32 v) {
                Vec3 p;
                p.SetTransformByIso4(shape.m_Vertices[v], at[i]);
                return Point{p.x, p.y, p.z};
            };
            for (u32 v = 0; v < shape.m_Vertices.m_Count; ++v) {
                const Point p = world(v);
                for (u32 a = 0; a < 3; ++a) {
                    ourLow[a] = first ? p[a] : std::min(ourLow[a], p[a]);
                    ourHigh[a] = first ? p[a] : std::max(ourHigh[a], p[a]);
                }
                first = false;
            }
            for (u32 t = 0; t < shape.m_Triangles.m_Count; ++t) {
                const GmSurfMeshTriangle& triangle = shape.m_Triangles[t];
                const Point p[3] = {world(triangle.indices[0]), world(triangle.indices[1]),
                                    world(triangle.indices[2])};
                EXPECT_EQ(Word(triangle), 0x0102);
                // assimp's triangle with the same corners (the weld moves them by less than
                // 0.00001), in the same turn.
                const auto near = [](const Point& a, const Point& b) {
                    return std::fabs(a[0] - b[0]) < 2e-5 && std::fabs(a[1] - b[1]) < 2e-5 &&
                           std::fabs(a[2] - b[2]) < 2e-5;
                };
                const std::array<Point, 3>* match = nullptr;
                const auto [from, to] = lookup.equal_range(Cell(p[0]));
                for (auto it = from; it != to && !match; ++it)
                    for (u32 r = 0; r < 3 && !match; ++r)
                        if (near(p[0], it->second[r]) && near(p[1], it->second[(r + 1) % 3]) &&
                            near(p[2], it->second[(r + 2) % 3]))
                            match = &it->second;
                if (!match)
                    continue; // a corner that fell across a cell edge
                const std::array<Point, 3>& q = *match;
                const Point n = Cross(q[0], q[1], q[2]);
                const double length = Length(n);
                // 1e-6, widened where single precision cannot hold it: the rounding of the
                // single-precision cross product over its length, and where a corner of ours
                // lies off assimp's (the weld moved it, or the readers rounded a decimal
                // apart), that distance over it.
                const Point e = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
                const Point f = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
                double moved = 0;
                for (u32 k = 0; k < 3; ++k)
                    for (u32 a = 0; a < 3; ++a)
                        moved = std::max(moved, std::fabs(p[k][a] - q[k][a]));
                const double edges = Length(e) + Length(f);
                const double rounding = 4 * 6e-8 * Length(e) * Length(f) / length;
                const double tolerance = 1e-6 + rounding + 2 * moved * edges / length;
                strict += tolerance <= 2e-6;
                // Our normal turned into the world (the locations here are rigid).
                Vec3 normal = triangle.normal;
                normal.SetTransformByIso4(normal, Iso4(at[i].R, Vec3()));
                EXPECT_NEAR(normal.x, n[0] / length, tolerance) << t;
                EXPECT_NEAR(normal.y, n[1] / length, tolerance) << t;
                EXPECT_NEAR(normal.z, n[2] / length, tolerance) << t;
                ++planes;
            }
        }
        EXPECT_EQ(ours, triangles - slivers);
        EXPECT_GT(planes, ours * 9 / 10);
        EXPECT_GT(strict, planes / 2);
        for (u32 a = 0; a < 3; ++a) {
            EXPECT_NEAR(ourLow[a], low[a], 2e-5 + 1e-7 * std::fabs(low[a])) << a;
            EXPECT_NEAR(ourHigh[a], high[a], 2e-5 + 1e-7 * std::fabs(high[a])) << a;
        }
        MwNodListFree(surfaces);
    }
}
