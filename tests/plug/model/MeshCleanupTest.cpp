// The mesh operations: material and bone compaction, the removal of unused vertices and
// degenerate polygons, the weld (its cell search against a plain scan of every window),
// transforms, triangulation, smoothing-group normals and influence normalisation (against a
// Python reference), and the clean-up of real model files against meshoptimizer's vertex remap.
#include "plug/model/MeshCleanup.h"

#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/visual/PlugVecMath.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/support/EditableMeshes.h"
#include "tests/plug/support/ModelTriangles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <meshoptimizer.h>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr f32 kD = 0.00001f;
constexpr u32 kNo = CPlugModelMesh::s_NoMaterial;

class MeshCleanup : public CPlugNodCountFixture {
protected:
    std::string Save(CMwNod* nod, u32 flags) {
        CClassicBufferMemory image;
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveToMemory(&image, nod, flags), 1);
        Engine().ReleaseMemoryFid(&image);
        return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
    }
};

CPlugModelMesh& Mesh(const CMwNodRef& held) {
    return static_cast<CPlugModelMesh&>(*held.Get());
}

using editmesh::AddPolygon;
using editmesh::MakeMesh;

// The corner vertices of every polygon, in order.
std::vector<std::vector<u32>> Polygons(const CPlugModelMesh& mesh) {
    std::vector<std::vector<u32>> out;
    for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
        const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
        const u32 first = mesh.GetPolygonCorner(p, 0);
        out.emplace_back(group.m_Vertices.begin() + first,
                         group.m_Vertices.begin() + first + group.m_N);
    }
    return out;
}

bool SameBits(const Vec3& a, const Vec3& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void ExpectVec(const Vec3& got, const Vec3& want, f32 tolerance = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

void ExpectConsistent(const CPlugModelMesh& mesh) {
    const char* rule = mesh.FindBrokenRule();
    EXPECT_EQ(rule, nullptr) << rule;
}

// ---- Materials and bones ----

// Entries holding one material fold into the first; polygons, sprites, spheres and ellipsoids
// follow; an entry nothing names goes and gives its reference back; -1 stays, a number past the
// list becomes -1; the ids become the new positions.
TEST_F(MeshCleanup, CompactMaterialsFoldsSharedEntriesAndDropsUnnamedOnes) {
    const CMwNodRef a(new CPlugMaterial), b(new CPlugMaterial), c(new CPlugMaterial),
        unused(new CPlugMaterial);
    const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsMaterialIndex(true);
    for (u32 i = 0; i < 5; ++i)
        AddPolygon(mesh, {0, 1, 2});
    mesh.SetMaterialCount(5);
    CPlugMaterial* const materials[5] = {
        static_cast<CPlugMaterial*>(a.Get()), static_cast<CPlugMaterial*>(b.Get()),
        static_cast<CPlugMaterial*>(a.Get()), static_cast<CPlugMaterial*>(c.Get()),
        static_cast<CPlugMaterial*>(unused.Get())};
    for (u32 i = 0; i < 5; ++i)
        mesh.SetMaterial(i, materials[i]);
    mesh.SetMaterialId(2, CMwId::FromName("Chrome"));
    const u32 polygonNumbers[5] = {2, 0, kNo, 3, 7};
    for (u32 p = 0; p < 5; ++p)
        mesh.SetPolygonMaterial(p, polygonNumbers[p]);
    mesh.SetSpriteFlags(1 | PlugMeshSpriteFormat::s_MaterialIndexBit);
    mesh.SetSpriteCount(2);
    mesh.m_SpriteMaterials = {2, kNo};
    mesh.m_Spheres.push_back({1.0f, {}, 1});
    mesh.m_Ellipsoids.resize(2);
    mesh.m_Ellipsoids[0].m_Material = 3;
    mesh.m_Ellipsoids[1].m_Material = 0;
    const i32 unusedRefs = unused->GetRefCount();

    CompactMeshMaterials(mesh);
    ASSERT_EQ(mesh.m_Materials.size(), 3u);
    EXPECT_EQ(mesh.GetMaterial(0), a.Get());
    EXPECT_EQ(mesh.GetMaterial(1), b.Get());
    EXPECT_EQ(mesh.GetMaterial(2), c.Get());
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(mesh.m_Materials[i].m_Id, CMwId::FromValue(i));
    EXPECT_EQ(mesh.m_PolyMaterials, (std::vector<u32>{0, 0, kNo, 2, kNo}));
    EXPECT_EQ(mesh.m_SpriteMaterials, (std::vector<u32>{0, kNo}));
    EXPECT_EQ(mesh.m_Spheres[0].m_Material, 1u);
    EXPECT_EQ(mesh.m_Ellipsoids[0].m_Material, 2u);
    EXPECT_EQ(mesh.m_Ellipsoids[1].m_Material, 0u);
    EXPECT_EQ(unused->GetRefCount(), unusedRefs - 1);
    EXPECT_EQ(a->GetRefCount(), 2); // the test's holder and the one entry
    ExpectConsistent(mesh);
}

// What names a material, case by case: numbers under a flag that is off name nothing; every
// sphere and ellipsoid does.
TEST_F(MeshCleanup, CompactMaterialsCountsOnlyWhatNamesThem) {
    struct Case {
        const char* name;
        bool polygonFlag;
        bool spriteFlag;
        u32 sphere;
        u32 ellipsoid;
        size_t kept;
    };
    const Case cases[] = {
        {"polygon and sprite numbers without their flags name nothing", false, false, kNo, kNo, 0},
        {"a polygon names its entry", true, false, kNo, kNo, 1},
        {"a sprite names its entry", false, true, kNo, kNo, 1},
        {"an ellipsoid alone keeps its entry", false, false, kNo, 2, 1},
        {"a sphere alone keeps its entry", false, false, 2, kNo, 1},
    };
    const CMwNodRef material(new CPlugMaterial);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetMaterialCount(3);
        mesh.SetMaterial(2, static_cast<CPlugMaterial*>(material.Get()));
        mesh.SetPolyIsMaterialIndex(true);
        mesh.SetPolygonMaterial(0, 2);
        mesh.SetPolyIsMaterialIndex(c.polygonFlag);
        mesh.SetSpriteFlags(1 | PlugMeshSpriteFormat::s_MaterialIndexBit);
        mesh.SetSpriteCount(1);
        mesh.m_SpriteMaterials[0] = 2;
        mesh.m_SpriteFormat.m_Flags =
            c.spriteFlag ? 1 | PlugMeshSpriteFormat::s_MaterialIndexBit : 1;
        mesh.m_Spheres.push_back({1.0f, {}, c.sphere});
        mesh.m_Ellipsoids.resize(2);
        mesh.m_Ellipsoids[0].m_Material = kNo;
        mesh.m_Ellipsoids[1].m_Material = c.ellipsoid;
        CompactMeshMaterials(mesh);
        ASSERT_EQ(mesh.m_Materials.size(), c.kept);
        if (c.kept == 1) {
            EXPECT_EQ(mesh.GetMaterial(0), material.Get());
            EXPECT_EQ(mesh.m_Ellipsoids[1].m_Material, c.ellipsoid == kNo ? kNo : 0u);
            EXPECT_EQ(mesh.m_Spheres[0].m_Material, c.sphere == kNo ? kNo : 0u);
        }
        EXPECT_EQ(mesh.m_Ellipsoids[0].m_Material, kNo);
        // Numbers kept while their flag is off follow their entry, or name nothing once it is
        // gone (the sprites' list is saved whatever the flag; a load would forget them).
        EXPECT_EQ(mesh.m_PolyMaterials[0], c.kept ? 0u : kNo);
        EXPECT_EQ(mesh.m_SpriteMaterials[0], c.kept ? 0u : kNo);
    }
}

// The bones the vertices name stay in their order; the numbers follow.
TEST_F(MeshCleanup, CompactBonesKeepsNamedBonesInOrder) {
    const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetVertexInfluenceCount(2);
    mesh.SetBoneCount(5);
    const char* names[5] = {"Root", "Hip", "Knee", "Foot", "Toe"};
    for (u32 i = 0; i < 5; ++i)
        mesh.SetBone(i, CMwId::FromName(names[i]));
    mesh.m_VertexBones = {3, 1, 1, 3, 4, 3};
    mesh.m_VertexWeights = {0.5f, 0.25f, 0.75f};
    CompactMeshBones(mesh);
    EXPECT_EQ(mesh.m_Bones, (std::vector<CMwId>{CMwId::FromName("Hip"), CMwId::FromName("Foot"),
                                                CMwId::FromName("Toe")}));
    EXPECT_EQ(mesh.m_VertexBones, (std::vector<u32>{1, 0, 0, 1, 2, 1}));
    EXPECT_EQ(mesh.m_VertexWeights, (std::vector<f32>{0.5f, 0.25f, 0.75f}));
    ExpectConsistent(mesh);

    // Without influences per vertex the bone list stays.
    const CMwNodRef bare = MakeMesh({{0, 0, 0}}, {});
    Mesh(bare).SetBoneCount(2);
    CompactMeshBones(Mesh(bare));
    EXPECT_EQ(Mesh(bare).m_Bones.size(), 2u);
}

// ---- Vertices ----

// The vertices the polygons use, in order of first use, with their influences and frame rows.
TEST_F(MeshCleanup, RemoveUnreferencedVerticesKeepsFirstUseOrder) {
    const CMwNodRef held = MakeMesh(
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}, {{4, 2, 5}, {2, 0, 4}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetBoneCount(6);
    mesh.SetVertexInfluenceCount(3);
    mesh.SetFrameCount(2);
    for (u32 v = 0; v < 6; ++v) {
        for (u32 k = 0; k < 3; ++k)
            mesh.SetVertexBone(v, k, (v + k) % 6);
        mesh.SetVertexWeight(v, 0, 0.1f * f32(v));
        mesh.SetVertexWeight(v, 1, 0.01f * f32(v));
        mesh.SetFrameVertex(0, v, {f32(v), 10, 0});
        mesh.SetFrameVertex(1, v, {f32(v), 20, 0});
    }
    RemoveUnreferencedVertices(mesh);
    const u32 keep[4] = {4, 2, 5, 0};
    ASSERT_EQ(mesh.GetVertexCount(), 4u);
    EXPECT_EQ(Polygons(mesh), (std::vector<std::vector<u32>>{{0, 1, 2}, {1, 3, 0}}));
    ASSERT_EQ(mesh.GetFrameCount(), 2u);
    for (u32 k = 0; k < 4; ++k) {
        const u32 old = keep[k];
        EXPECT_EQ(mesh.m_Vertices[k].x, f32(old));
        for (u32 i = 0; i < 3; ++i)
            EXPECT_EQ(mesh.m_VertexBones[3 * k + i], (old + i) % 6);
        EXPECT_EQ(mesh.m_VertexWeights[2 * k], 0.1f * f32(old));
        EXPECT_EQ(mesh.m_VertexWeights[2 * k + 1], 0.01f * f32(old));
        EXPECT_EQ(mesh.m_Frames[k].x, f32(old));
        EXPECT_EQ(mesh.m_Frames[4 + k].y, 20.0f);
        EXPECT_EQ(mesh.m_Frames[4 + k].x, f32(old));
    }
    ExpectConsistent(mesh);
}

// Corners that already name their vertices in order of first use keep their numbers; from the
// first corner that skips a vertex on, the renumbering takes over, earlier vertices included.
TEST_F(MeshCleanup, RemoveUnreferencedVerticesFromTheFirstSkip) {
    struct Case {
        const char* name;
        std::vector<std::vector<u32>> polygons;
        std::vector<u32> kept;
        std::vector<std::vector<u32>> after;
    };
    const Case cases[] = {
        {"every vertex in order",
         {{0, 1, 2}, {2, 1, 3}, {3, 4, 5}, {5, 6, 0}},
         {0, 1, 2, 3, 4, 5, 6},
         {{0, 1, 2}, {2, 1, 3}, {3, 4, 5}, {5, 6, 0}}},
        {"in order, the last vertices unused",
         {{0, 1, 2}, {1, 2, 3}},
         {0, 1, 2, 3},
         {{0, 1, 2}, {1, 2, 3}}},
        {"in order, the last vertex unused",
         {{0, 1, 2}, {2, 3, 4}, {4, 5, 3}},
         {0, 1, 2, 3, 4, 5},
         {{0, 1, 2}, {2, 3, 4}, {4, 5, 3}}},
        {"a skip inside a polygon, earlier vertices met again",
         {{0, 1, 2}, {1, 4, 0}, {3, 2, 4}},
         {0, 1, 2, 4, 3},
         {{0, 1, 2}, {1, 3, 0}, {4, 2, 3}}},
        {"a skip at the first corner",
         {{3, 0, 1}, {0, 2, 3}},
         {3, 0, 1, 2},
         {{0, 1, 2}, {1, 3, 0}}},
        {"a quad and triangles",
         {{0, 1, 2, 3}, {1, 5, 2}, {4, 3, 5}},
         {0, 1, 2, 3, 5, 4},
         {{0, 1, 2, 3}, {1, 4, 2}, {5, 3, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vec3> positions;
        for (u32 v = 0; v < 7; ++v)
            positions.push_back({f32(v), 0, 0});
        const CMwNodRef held = MakeMesh(positions, c.polygons);
        CPlugModelMesh& mesh = Mesh(held);
        RemoveUnreferencedVertices(mesh);
        EXPECT_EQ(Polygons(mesh), c.after);
        ASSERT_EQ(mesh.GetVertexCount(), c.kept.size());
        for (u32 k = 0; k < c.kept.size(); ++k)
            EXPECT_EQ(mesh.m_Vertices[k].x, f32(c.kept[k])) << k;
        ExpectConsistent(mesh);
    }
}

// With sprites or blend shapes, whose vertex numbers the operations would break, the vertices
// stay: unreferenced, coincident and all.
TEST_F(MeshCleanup, SpritesAndBlendShapesKeepTheVertices) {
    for (bool sprites : {true, false}) {
        SCOPED_TRACE(sprites ? "sprite" : "blend shape");
        const CMwNodRef held = MakeMesh({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}},
                                        {{0, 2, 3}, {1, 2, 3}, {0, 0, 2}});
        CPlugModelMesh& mesh = Mesh(held);
        if (sprites) {
            mesh.SetSpriteCount(1);
            mesh.m_SpriteVertices[0] = 4;
        } else {
            mesh.SetBlendShapeCount(1);
            mesh.SetBlendShapeVertexCount(0, 1);
        }
        const std::vector<Vec3> before = mesh.m_Vertices;
        CleanupMesh(mesh, false);
        EXPECT_EQ(mesh.GetVertexCount(), 5u);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), mesh.m_Vertices.begin(), SameBits));
        // A mesh with sprites keeps its degenerate polygon too; a blend shape does not protect
        // polygons.
        EXPECT_EQ(mesh.GetPolyCount(), sprites ? 3u : 2u);
        ExpectConsistent(mesh);
    }
}

// Group slots that no polygon names (a load lets them through) are dropped with the renumbering
// rather than left with old vertex numbers.
TEST_F(MeshCleanup, RemoveUnreferencedVerticesDropsUnnamedSlots) {
    const CMwNodRef held = MakeMesh(
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 6, 6}, {7, 7, 7}}, {{3, 4, 5}, {0, 1, 2}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.m_Polygons.erase(mesh.m_Polygons.begin());
    ExpectConsistent(mesh);
    RemoveUnreferencedVertices(mesh);
    EXPECT_EQ(mesh.GetVertexCount(), 3u);
    EXPECT_EQ(Polygons(mesh), (std::vector<std::vector<u32>>{{0, 1, 2}}));
    EXPECT_EQ(mesh.m_Groups[0].m_Vertices.size(), 3u);
    ExpectConsistent(mesh);
}

// ---- Degenerate polygons ----

TEST_F(MeshCleanup, RemoveDegeneratePolygonsByRepeatAndArea) {
    const std::vector<Vec3> positions = {
        {0, 0, 0},
        {1, 0, 0},
        {0, 1, 0},
        {2, 0, 0},
        {1000, 0, 0},
        {1000, 0.001f, 0},
        {0.001f, 0, 0},
        {0, 0.001f, 0},
        {0, 0, 1},
        {3, 3, 3},
        // With vertex 0, triangles whose squared area equals the relative limit's right side
        // exactly (10, 11), and one a float step below it (10, 12); with vertices 0 and 2, a
        // triangle of area exactly the absolute limit (13) and one a float step below it (14).
        {7, 0, 0},
        {7, 0x1.2599eep-14f, 0},
        {7, 0x1.2599ecp-14f, 0},
        {0.00001f, 0, 0},
        {0x1.4f8b56p-17f, 0, 0}};
    struct Case {
        const char* name;
        std::vector<u32> vertices;
        bool keptRelative;
        bool keptAbsolute;
    };
    const Case cases[] = {
        {"a plain triangle", {0, 1, 2}, true, true},
        {"a quad repeating its first vertex", {0, 1, 2, 0}, false, false},
        {"a hexagon repeating a vertex at corners 3 and 5", {0, 1, 2, 8, 9, 8}, false, false},
        {"collinear points", {0, 1, 3}, false, false},
        {"two corners", {0, 1}, false, false},
        {"one corner", {0}, false, false},
        // |c| = 1, but the angle is 1e-6: only the relative test sees it.
        {"a long sliver", {0, 4, 5}, false, true},
        // A well-shaped triangle of |c| = 1e-6: only the absolute test sees it.
        {"a tiny triangle", {0, 6, 7}, true, false},
        // Only the first three corners are measured.
        {"a quad flat on its first three corners", {0, 1, 3, 2}, false, false},
        {"a quad flat on its last three corners", {2, 0, 1, 3}, true, true},
        // Each limit is strict.
        {"a sliver at the relative limit", {0, 10, 11}, true, true},
        {"a sliver a step below the relative limit", {0, 10, 12}, false, true},
        {"a triangle at the absolute limit", {0, 13, 2}, true, true},
        {"a triangle a step below the absolute limit", {0, 14, 2}, true, false},
    };
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute" : "relative");
        const CMwNodRef held = MakeMesh(positions, {});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsMaterialIndex(true);
        mesh.SetPolyIsSmoothingGroup(true);
        mesh.SetPolyIsVertexNormal(true);
        mesh.SetPolyIsVertexColor(true);
        mesh.SetPolyVertexUvLayerCount(2);
        mesh.SetPolyIsVertexTangent(true);
        std::vector<u32> expected;
        for (u32 i = 0; i < std::size(cases); ++i) {
            const u32 p = AddPolygon(mesh, cases[i].vertices);
            mesh.SetPolygonMaterial(p, i);
            mesh.SetPolygonSmoothingGroup(p, 1u << i);
            for (u32 c = 0; c < cases[i].vertices.size(); ++c) {
                mesh.SetPolygonNormal(p, c, {f32(i), f32(c), 1});
                mesh.SetPolygonColor(p, c, {f32(i), f32(c), 0.5f, 1});
                mesh.SetPolygonUv(p, c, 0, {f32(i), f32(c)});
                mesh.SetPolygonUv(p, c, 1, {f32(c), f32(i)});
                mesh.SetPolygonTangents(p, c, {{f32(i), 0, 0}, {0, f32(c), 0}});
            }
            if (absolute ? cases[i].keptAbsolute : cases[i].keptRelative)
                expected.push_back(i);
        }
        RemoveDegeneratePolygons(mesh, absolute);
        ASSERT_EQ(mesh.GetPolyCount(), expected.size());
        for (u32 q = 0; q < expected.size(); ++q) {
            const u32 i = expected[q];
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(Polygons(mesh)[q], cases[i].vertices);
            EXPECT_EQ(mesh.m_PolyMaterials[q], i);
            EXPECT_EQ(mesh.m_PolySmoothingGroups[q], 1u << i);
            const PlugMeshGroup& group = mesh.GetPolygonGroup(q);
            for (u32 c = 0; c < group.m_N; ++c) {
                const u32 corner = mesh.GetPolygonCorner(q, c);
                EXPECT_EQ(group.m_Normals[corner].x, f32(i));
                EXPECT_EQ(group.m_Colors[corner].g, f32(c));
                EXPECT_EQ(group.m_Uvs[2 * corner].x, f32(i));
                EXPECT_EQ(group.m_Uvs[2 * corner + 1].x, f32(c));
                EXPECT_EQ(group.m_Tangents[corner].v.y, f32(c));
            }
        }
        EXPECT_EQ(mesh.GetVertexCount(), positions.size());
        ExpectConsistent(mesh);
    }

    // A mesh with a sprite keeps even its repeated-vertex polygon.
    const CMwNodRef sprites = MakeMesh(positions, {{0, 1, 2, 0}});
    Mesh(sprites).SetSpriteCount(1);
    RemoveDegeneratePolygons(Mesh(sprites), false);
    EXPECT_EQ(Mesh(sprites).GetPolyCount(), 1u);
}

// The polygon parts are equal field by field.
void ExpectSamePolygonPart(const CPlugModelMesh& got, const CPlugModelMesh& want) {
    ASSERT_EQ(got.m_Groups.size(), want.m_Groups.size());
    for (size_t g = 0; g < want.m_Groups.size(); ++g) {
        SCOPED_TRACE(g);
        const PlugMeshGroup &a = got.m_Groups[g], &b = want.m_Groups[g];
        EXPECT_EQ(a.m_N, b.m_N);
        EXPECT_EQ(a.m_Vertices, b.m_Vertices);
        ASSERT_EQ(a.m_Normals.size(), b.m_Normals.size());
        for (size_t i = 0; i < a.m_Normals.size(); ++i)
            EXPECT_TRUE(SameBits(a.m_Normals[i], b.m_Normals[i]));
        ASSERT_EQ(a.m_Uvs.size(), b.m_Uvs.size());
        for (size_t i = 0; i < a.m_Uvs.size(); ++i)
            EXPECT_EQ(a.m_Uvs[i].x, b.m_Uvs[i].x);
        EXPECT_EQ(a.m_Colors.size(), b.m_Colors.size());
        EXPECT_EQ(a.m_Tangents.size(), b.m_Tangents.size());
    }
    ASSERT_EQ(got.m_Polygons.size(), want.m_Polygons.size());
    for (size_t p = 0; p < want.m_Polygons.size(); ++p) {
        EXPECT_EQ(got.m_Polygons[p].m_Group, want.m_Polygons[p].m_Group);
        EXPECT_EQ(got.m_Polygons[p].m_Index, want.m_Polygons[p].m_Index);
    }
    EXPECT_EQ(got.m_PolyMaterials, want.m_PolyMaterials);
    EXPECT_EQ(got.m_PolySmoothingGroups, want.m_PolySmoothingGroups);
}

// The kept polygons are laid as appending them in order lays them, whatever the layout read:
// groups in order of their first kept polygon, slots in polygon order, lists the format leaves
// out dropped.
TEST_F(MeshCleanup, RemoveDegeneratePolygonsLaysTheKeptOnesInOrder) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    const std::vector<std::vector<u32>> polygons = {{0, 1, 4, 0}, {0, 1, 2},       {0, 1, 2, 3},
                                                    {0, 0, 1},    {0, 4, 2, 3, 1}, {1, 2, 3}};
    const std::vector<bool> kept = {false, true, true, false, true, true};
    // A mesh of the polygons, attributes numbered by polygon and corner; normals switched off
    // again after being filled, so that their arrays are there but not carried.
    const auto build = [&](const std::vector<u32>& which) {
        CMwNodRef held = MakeMesh(positions, {});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsMaterialIndex(true);
        mesh.SetPolyIsVertexNormal(true);
        mesh.SetPolyVertexUvLayerCount(2);
        for (u32 i : which) {
            const u32 p = AddPolygon(mesh, polygons[i]);
            mesh.SetPolygonMaterial(p, i);
            for (u32 c = 0; c < polygons[i].size(); ++c) {
                mesh.SetPolygonUv(p, c, 0, {f32(10 * i + c), 0});
                mesh.SetPolygonUv(p, c, 1, {f32(100 * i + c), 0});
            }
        }
        mesh.SetPolyIsVertexNormal(false);
        return held;
    };
    std::vector<u32> all, survivors;
    for (u32 i = 0; i < polygons.size(); ++i) {
        all.push_back(i);
        if (kept[i])
            survivors.push_back(i);
    }
    const CMwNodRef want = build(survivors);
    Mesh(want).m_Groups[0].m_Normals.clear();
    Mesh(want).m_Groups[1].m_Normals.clear();
    Mesh(want).m_Groups[2].m_Normals.clear();
    ASSERT_EQ(Mesh(want).m_Groups[0].m_N, 3u);

    // Laid in order: compacted where it lies (the quads' group was first, the triangles' now are).
    const CMwNodRef inOrder = build(all);
    RemoveDegeneratePolygons(Mesh(inOrder), false);
    ExpectSamePolygonPart(Mesh(inOrder), Mesh(want));

    // Laid otherwise: the two last triangles' slots swapped, and the pentagon in a group of its
    // own after an empty group of five corners.
    const CMwNodRef shuffled = build(all);
    CPlugModelMesh& mesh = Mesh(shuffled);
    std::swap(mesh.m_Polygons[1].m_Index, mesh.m_Polygons[5].m_Index);
    const u32 pentagon = mesh.m_Polygons[4].m_Group;
    mesh.m_Groups.push_back(mesh.m_Groups[pentagon]);
    mesh.m_Groups[pentagon].m_Vertices.clear();
    mesh.m_Groups[pentagon].m_Uvs.clear();
    mesh.m_Groups[pentagon].m_Normals.clear();
    mesh.m_Polygons[4].m_Group = u32(mesh.m_Groups.size() - 1);
    ExpectConsistent(mesh);
    // The slots' contents follow their polygons (slots 0 and 2).
    PlugMeshGroup& triangles = mesh.m_Groups[mesh.m_Polygons[1].m_Group];
    for (u32 c = 0; c < 3; ++c) {
        std::swap(triangles.m_Vertices[c], triangles.m_Vertices[6 + c]);
        for (u32 l = 0; l < 2; ++l)
            std::swap(triangles.m_Uvs[2 * c + l], triangles.m_Uvs[2 * (6 + c) + l]);
    }
    EXPECT_EQ(Polygons(mesh)[1], polygons[1]);
    EXPECT_EQ(Polygons(mesh)[5], polygons[5]);
    RemoveDegeneratePolygons(mesh, false);
    ExpectSamePolygonPart(mesh, Mesh(want));
}

// A clean-up that drops nothing still lays the part as appending its polygons in order lays it:
// a part already so laid is left as it is, one whose groups are first met out of their order, or
// that holds an empty group or arrays the format leaves out, is laid anew.
TEST_F(MeshCleanup, RemoveDegeneratePolygonsKeepingEveryPolygonLaysThemInOrder) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<std::vector<u32>> polygons = {
        {0, 1, 2, 3}, {0, 1, 2}, {0, 2, 3}, {1, 2, 3, 0}};
    const auto build = [&] {
        CMwNodRef held = MakeMesh(positions, {});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsMaterialIndex(true);
        mesh.SetPolyVertexUvLayerCount(1);
        for (u32 i = 0; i < polygons.size(); ++i) {
            const u32 p = AddPolygon(mesh, polygons[i]);
            mesh.SetPolygonMaterial(p, i);
            for (u32 c = 0; c < polygons[i].size(); ++c)
                mesh.SetPolygonUv(p, c, 0, {f32(10 * i + c), 0});
        }
        return held;
    };
    const CMwNodRef want = build();
    const struct {
        const char* name;
        void (*change)(CPlugModelMesh&);
    } cases[] = {
        {"laid in order", [](CPlugModelMesh&) {}},
        {"groups first met out of their order",
         [](CPlugModelMesh& mesh) {
             std::swap(mesh.m_Groups[0], mesh.m_Groups[1]);
             for (PlugMeshPolygon& polygon : mesh.m_Polygons)
                 polygon.m_Group = 1 - polygon.m_Group;
             mesh.ReindexGroups();
         }},
        {"an empty group",
         [](CPlugModelMesh& mesh) {
             mesh.m_Groups.emplace_back().m_N = 5;
             mesh.ReindexGroups();
         }},
        {"normals the format leaves out",
         [](CPlugModelMesh& mesh) {
             mesh.SetPolyIsVertexNormal(true);
             mesh.SetPolyIsVertexNormal(false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CMwNodRef held = build();
        CPlugModelMesh& mesh = Mesh(held);
        c.change(mesh);
        ExpectConsistent(mesh);
        RemoveDegeneratePolygons(mesh, false);
        ExpectSamePolygonPart(mesh, Mesh(want));
        EXPECT_EQ(mesh.m_PolyMaterials, Mesh(want).m_PolyMaterials);
        // The groups' index follows the part: a polygon added now goes to its group.
        EXPECT_EQ(mesh.m_Polygons[mesh.AddPolygon(3)].m_Group, 1u);
    }
}

// ---- The weld ----

// The weld as a plain scan of every window: the reference of the cell search. Returns the
// positions after the weld and each old vertex's new number.
struct WeldResult {
    std::vector<Vec3> positions;
    std::vector<u32> renumbered;
};

WeldResult PlainWeld(const std::vector<Vec3>& in, f32 d) {
    const u32 n = u32(in.size());
    std::vector<u32> order(n);
    for (u32 i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) {
        const f32 x = in[a].x, y = in[b].x;
        if (std::isnan(x) || std::isnan(y))
            return !std::isnan(x) && std::isnan(y);
        return x < y;
    });
    std::vector<Vec3> p(n);
    for (u32 s = 0; s < n; ++s)
        p[s] = in[order[s]];
    const u32 none = ~0u;
    std::vector<u32> into(n, none);
    for (u32 i = 0; i < n; ++i) {
        if (into[i] != none)
            continue;
        const Vec3 a = p[i];
        Vec3 sum = a;
        u32 merged = 0;
        for (u32 j = i + 1; j < n && p[j].x - a.x < d; ++j) {
            if (into[j] != none)
                continue;
            const f32 dx = p[j].x - a.x, dy = p[j].y - a.y, dz = p[j].z - a.z;
            if (dx * dx + dy * dy + dz * dz < d * d) {
                into[j] = i;
                sum = {sum.x + p[j].x, sum.y + p[j].y, sum.z + p[j].z};
                ++merged;
            }
        }
        if (merged)
            p[i] = {sum.x / f32(merged + 1), sum.y / f32(merged + 1), sum.z / f32(merged + 1)};
    }
    WeldResult out;
    out.renumbered.resize(n);
    std::vector<u32> rank(n);
    for (u32 s = 0; s < n; ++s)
        if (into[s] == none) {
            rank[s] = u32(out.positions.size());
            out.positions.push_back(p[s]);
        }
    for (u32 s = 0; s < n; ++s)
        out.renumbered[order[s]] = rank[into[s] == none ? s : into[s]];
    return out;
}

// Welds a mesh of these positions (a triangle over each three) and checks it against the plain
// scan, bit for bit.
void ExpectWeldMatchesPlainScan(const std::vector<Vec3>& positions, f32 d) {
    std::vector<std::vector<u32>> triangles;
    for (u32 v = 0; v + 2 < positions.size(); v += 3)
        triangles.push_back({v, v + 1, v + 2});
    const CMwNodRef held = MakeMesh(positions, triangles);
    CPlugModelMesh& mesh = Mesh(held);
    WeldVertices(mesh, d);
    const WeldResult want = PlainWeld(positions, d);
    ASSERT_EQ(mesh.GetVertexCount(), want.positions.size());
    EXPECT_LT(want.positions.size(), positions.size()) << "nothing merged: a weak case";
    for (u32 v = 0; v < want.positions.size(); ++v)
        ASSERT_TRUE(SameBits(mesh.m_Vertices[v], want.positions[v])) << v;
    const std::vector<std::vector<u32>> polygons = Polygons(mesh);
    for (u32 t = 0; t < triangles.size(); ++t)
        for (u32 c = 0; c < 3; ++c)
            ASSERT_EQ(polygons[t][c], want.renumbered[triangles[t][c]]) << t;
    ExpectConsistent(mesh);
}

// The cases: merges at the midpoint only below the distance (the x window alone does not
// merge), chains that do not carry a merge further, averages of several, the survivors in
// ascending x.
TEST_F(MeshCleanup, WeldMergesOnlyWithinTheDistance) {
    struct Case {
        const char* name;
        std::vector<Vec3> positions;
        std::vector<Vec3> welded;
    };
    const Vec3 a{1, 2, 3};
    const auto y = [&](f32 dy) { return Vec3{a.x, a.y + dy, a.z}; };
    const auto mid = [](const Vec3& p, const Vec3& q) {
        return Vec3{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2};
    };
    const Case cases[] = {
        {"0.000005 apart in y: one vertex at the midpoint",
         {a, y(0.000005f)},
         {mid(a, y(0.000005f))}},
        {"0.00002 apart in y: two vertices", {a, y(0.00002f)}, {a, y(0.00002f)}},
        // Thin parts of real files: within the x window, far in y.
        {"0.00184 apart in y with equal x: two vertices", {y(0.00184f), a}, {y(0.00184f), a}},
        {"0.00002 apart in x: two vertices",
         {a, {a.x + 0.00002f, a.y, a.z}},
         {a, {a.x + 0.00002f, a.y, a.z}}},
        {"close on each axis, not in all three",
         {a, {a.x + 0.000007f, a.y + 0.000007f, a.z + 0.000007f}},
         {a, {a.x + 0.000007f, a.y + 0.000007f, a.z + 0.000007f}}},
        {"a chain: the third is measured from the first, not from the average",
         {a, y(0.000006f), y(0.000012f)},
         {mid(a, y(0.000006f)), y(0.000012f)}},
        {"three at once, summed in x order then divided",
         {y(0.000004f), a, y(-0.000004f)},
         {Vec3{(y(0.000004f).x + a.x + y(-0.000004f).x) / 3,
               (y(0.000004f).y + a.y + y(-0.000004f).y) / 3, a.z}}},
        {"survivors in ascending x, NaN last",
         {{5, 0, 0}, {std::nanf(""), 0, 0}, {-1, 0, 0}, {5, 0, 0}},
         {{-1, 0, 0}, {5, 0, 0}, {std::nanf(""), 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CMwNodRef held = MakeMesh(c.positions, {});
        CPlugModelMesh& mesh = Mesh(held);
        WeldVertices(mesh, kD);
        ASSERT_EQ(mesh.GetVertexCount(), c.welded.size());
        for (u32 v = 0; v < c.welded.size(); ++v)
            EXPECT_TRUE(SameBits(mesh.m_Vertices[v], c.welded[v]) ||
                        (std::isnan(c.welded[v].x) && std::isnan(mesh.m_Vertices[v].x)))
                << v << ": " << mesh.m_Vertices[v].x << " " << mesh.m_Vertices[v].y << " "
                << mesh.m_Vertices[v].z;
    }
}

// Corners follow their vertex's group; vertex 0 is the survivor of smallest x; the survivors'
// influences and frame rows stay theirs.
TEST_F(MeshCleanup, WeldRenumbersCornersAndKeepsSurvivorData) {
    const CMwNodRef held = MakeMesh({{3, 0, 0}, {1, 0, 0}, {3, 0.000001f, 0}, {2, 0, 0}, {1, 0, 0}},
                                    {{0, 1, 3}, {2, 4, 3}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetBoneCount(5);
    mesh.SetVertexInfluenceCount(1);
    mesh.SetFrameCount(1);
    for (u32 v = 0; v < 5; ++v) {
        mesh.SetVertexBone(v, 0, v);
        mesh.SetFrameVertex(0, v, {f32(v), 0, 0});
    }
    WeldVertices(mesh, kD);
    ASSERT_EQ(mesh.GetVertexCount(), 3u);
    EXPECT_EQ(mesh.m_Vertices[0].x, 1.0f);
    EXPECT_EQ(mesh.m_Vertices[1].x, 2.0f);
    EXPECT_EQ(mesh.m_Vertices[2].y, 0.0000005f);
    EXPECT_EQ(Polygons(mesh), (std::vector<std::vector<u32>>{{2, 0, 1}, {2, 0, 1}}));
    EXPECT_EQ(mesh.m_VertexBones, (std::vector<u32>{1, 3, 0}));
    EXPECT_EQ(mesh.m_Frames[2].x, 0.0f);
    ExpectConsistent(mesh);
}

u32 Bits(std::mt19937& random, u32 bits) {
    return u32(random()) >> (32 - bits);
}

f32 Unit(std::mt19937& random) {
    return f32(Bits(random, 24)) / 16777216.0f;
}

// Positions to weld at distance d, named for the messages.
struct Cloud {
    const char* name;
    f32 d;
    std::vector<Vec3> positions;
};

// The cell search finds exactly what a plain scan of every window finds, bit for bit, on windows
// far larger than a direct scan takes: planes x = const, clusters around cell corners, the
// magnitude where floats get further apart than the distance, non-finite coordinates.
TEST_F(MeshCleanup, WeldCellSearchMatchesPlainScan) {
    std::mt19937 random(97);
    std::vector<Cloud> clouds;
    {
        Cloud c{"a plane x = 0 on a lattice of 0.37 d", kD, {}};
        for (u32 i = 0; i < 3000; ++i)
            c.positions.push_back(
                {0.0f, f32(Bits(random, 7)) * 0.37f * kD, f32(Bits(random, 7)) * 0.37f * kD});
        clouds.push_back(std::move(c));
    }
    {
        Cloud c{"clusters in a thin slab of x", kD, {}};
        for (u32 i = 0; i < 3000; ++i) {
            const f32 cx = f32(Bits(random, 3)) * 3e-5f, cy = f32(Bits(random, 4)) * 0.25f;
            c.positions.push_back({cx + Unit(random) * 2 * kD, cy + Unit(random) * 2 * kD,
                                   -1.0f + Unit(random) * 3 * kD});
        }
        clouds.push_back(std::move(c));
    }
    {
        // Around 128, where floats become 1.5 d apart, and around -128 and 0.
        Cloud c{"the magnitude where floats part", kD, {}};
        const f32 bases[] = {128.0f, -128.0f, 0.0f, 127.99999f, 1e7f, -3e9f};
        for (u32 i = 0; i < 3000; ++i) {
            f32 y = bases[Bits(random, 16) % 6];
            f32 z = bases[Bits(random, 16) % 6];
            for (u32 k = Bits(random, 2); k > 0; --k)
                y = std::nextafter(y, Bits(random, 1) ? 1e30f : -1e30f);
            for (u32 k = Bits(random, 2); k > 0; --k)
                z = std::nextafter(z, Bits(random, 1) ? 1e30f : -1e30f);
            c.positions.push_back({0.0f, y, z});
        }
        clouds.push_back(std::move(c));
    }
    {
        Cloud c{"non-finite coordinates among coincident ones", kD, {}};
        const f32 odd[] = {std::numeric_limits<f32>::infinity(),
                           -std::numeric_limits<f32>::infinity(), std::nanf(""), 0.5f};
        for (u32 i = 0; i < 2000; ++i)
            c.positions.push_back({Bits(random, 5) == 0 ? odd[Bits(random, 2)] : 0.25f,
                                   odd[Bits(random, 2)],
                                   Bits(random, 1) ? 0.5f : odd[Bits(random, 2)]});
        clouds.push_back(std::move(c));
    }
    {
        Cloud c{"a coarse distance", 0.25f, {}};
        for (u32 i = 0; i < 3000; ++i)
            c.positions.push_back({Unit(random) * 0.5f, Unit(random) * 4, Unit(random) * 4});
        clouds.push_back(std::move(c));
    }
    for (const Cloud& c : clouds) {
        SCOPED_TRACE(c.name);
        ExpectWeldMatchesPlainScan(c.positions, c.d);
    }
}

// The direct scan of small windows, tested a block of vertices at a time, finds what the plain
// scan finds, bit for bit: windows of 1 to about 200 vertices (across the block size), vertices
// merged already inside a window, coordinates that are not finite, and an infinite distance that
// makes every window the whole mesh.
TEST_F(MeshCleanup, WeldDirectScanMatchesPlainScan) {
    std::mt19937 random(53);
    std::vector<Cloud> clouds;
    for (const u32 width : {2u, 8u, 40u, 64u, 100u, 127u, 128u, 129u, 200u}) {
        // Runs of `width` vertices of about one x, the runs 2 d apart; within a run, points on a
        // coarse lattice in y and z, some within d of each other.
        std::vector<Vec3> positions;
        for (u32 run = 0; run < 40; ++run)
            for (u32 k = 0; k < width; ++k) {
                const f32 x = f32(run) * 2 * kD + (Bits(random, 3) == 0 ? kD / 2 : 0.0f);
                positions.push_back(
                    {x, f32(Bits(random, 3)) * 0.6f * kD, f32(Bits(random, 2)) * 0.6f * kD});
            }
        SCOPED_TRACE(width);
        ExpectWeldMatchesPlainScan(positions, kD);
    }
    {
        Cloud c{"non-finite coordinates in small windows", kD, {}};
        const f32 odd[] = {std::numeric_limits<f32>::infinity(), std::nanf(""), 0.5f, 0.5f};
        for (u32 i = 0; i < 600; ++i)
            c.positions.push_back({f32(i / 30) * 3 * kD, odd[Bits(random, 2)],
                                   Bits(random, 1) ? 0.25f : odd[Bits(random, 2)]});
        clouds.push_back(std::move(c));
    }
    {
        Cloud c{"an infinite distance", std::numeric_limits<f32>::infinity(), {}};
        for (u32 i = 0; i < 300; ++i)
            c.positions.push_back({Unit(random), Unit(random), Unit(random)});
        clouds.push_back(std::move(c));
    }
    {
        // The first vertex's window begins with whole blocks that cannot merge.
        Cloud c{"an infinite distance past non-finite coordinates",
                std::numeric_limits<f32>::infinity(),
                {{-3.0f, 0.0f, 0.0f}}};
        for (u32 i = 0; i < 300; ++i)
            c.positions.push_back({-2.0f + Unit(random), std::nanf(""), 0.0f});
        for (u32 i = 0; i < 100; ++i)
            c.positions.push_back({Unit(random), Unit(random), Unit(random)});
        clouds.push_back(std::move(c));
    }
    for (const Cloud& c : clouds) {
        SCOPED_TRACE(c.name);
        ExpectWeldMatchesPlainScan(c.positions, c.d);
    }
}

// A 300 x 300 grid in the plane x = 0, every point twice (the second d / 4 above the first):
// one window holds the whole plane, the cells find each pair.
TEST_F(MeshCleanup, WeldPlaneGrid) {
    const u32 side = 300;
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    for (u32 i = 0; i < side; ++i)
        for (u32 j = 0; j < side; ++j) {
            const Vec3 p{0.0f, f32(i) * 0.001f, f32(j) * 0.001f};
            mesh.m_Vertices.push_back(p);
            mesh.m_Vertices.push_back({p.x, p.y + kD / 4, p.z});
        }
    const std::vector<Vec3> positions = mesh.m_Vertices;
    // One triangle a cell, its polygon part laid directly (a group of three corners).
    PlugMeshGroup& group = mesh.m_Groups.emplace_back();
    group.m_N = 3;
    for (u32 i = 0; i + 1 < side; ++i)
        for (u32 j = 0; j + 1 < side; ++j) {
            const u32 v = 2 * (i * side + j);
            mesh.m_Polygons.push_back({0, group.GetPolyCount()});
            group.m_Vertices.insert(group.m_Vertices.end(), {v, v + 2 * side + 1, v + 3});
        }
    const std::vector<u32> corners = group.m_Vertices;
    ExpectConsistent(mesh);
    WeldVertices(mesh, kD);
    ASSERT_EQ(mesh.GetVertexCount(), side * side);
    for (u32 k = 0; k < side * side; ++k) {
        const Vec3& p = positions[2 * k];
        const Vec3& q = positions[2 * k + 1];
        const Vec3 want{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2};
        ASSERT_TRUE(SameBits(mesh.m_Vertices[k], want)) << k;
    }
    const std::vector<u32>& welded = mesh.m_Groups[0].m_Vertices;
    ASSERT_EQ(welded.size(), corners.size());
    for (size_t c = 0; c < corners.size(); ++c)
        ASSERT_EQ(welded[c], corners[c] / 2) << c;
}

// ---- Transforms and triangulation ----

Iso4 AxisChange(const Vec3& t = {}) {
    return Iso4(Mat3{1, 0, 0, 0, 0, 1, 0, -1, 0}, t);
}

// Positions, targets, frames and sphere centres by R p + t; normals and tangents by the inverse
// transpose, kept unit; ellipsoid locations with the transform after them.
TEST_F(MeshCleanup, TransformMeshMovesEveryPart) {
    const CMwNodRef held = MakeMesh({{1, 2, 3}, {0, 0, 0}, {4, 5, 6}}, {{0, 1, 2}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyIsVertexTangent(true);
    const f32 r = 1.0f / std::sqrt(2.0f);
    mesh.SetPolygonNormal(0, 0, {0, r, r});
    mesh.SetPolygonTangents(0, 0, {{1, 0, 0}, {0, 1, 0}});
    mesh.SetFrameCount(1);
    mesh.SetFrameVertex(0, 2, {1, 2, 3});
    mesh.SetBlendShapeCount(1);
    mesh.SetBlendShapeVertexCount(0, 1);
    mesh.SetBlendShapeTargetCount(0, 1);
    mesh.m_BlendShapes[0].m_Targets[0].m_Positions[0] = {1, 2, 3};
    mesh.m_Spheres.push_back({2.0f, {1, 2, 3}, kNo});
    PlugMeshEllipsoid ellipsoid;
    ellipsoid.m_Radii = {1, 2, 3};
    ellipsoid.m_Location = Iso4(Mat3{0, -1, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0});
    mesh.m_Ellipsoids.push_back(ellipsoid);

    const Iso4 t = AxisChange({10, 20, 30});
    TransformMesh(mesh, t);
    ExpectVec(mesh.m_Vertices[0], {11, 23, 28});
    ExpectVec(mesh.m_Frames[2], {11, 23, 28});
    ExpectVec(mesh.m_BlendShapes[0].m_Targets[0].m_Positions[0], {11, 23, 28});
    ExpectVec(mesh.m_Spheres[0].m_Center, {11, 23, 28});
    EXPECT_EQ(mesh.m_Spheres[0].m_Radius, 2.0f);
    const PlugMeshGroup& group = mesh.m_Groups[0];
    ExpectVec(group.m_Normals[0], {0, r, -r}, 1e-7f);
    ExpectVec(group.m_Tangents[0].u, {1, 0, 0});
    ExpectVec(group.m_Tangents[0].v, {0, 0, -1});
    // The ellipsoid's frame: its rotation, then the axis change; its centre moved like a point.
    Iso4 want;
    Iso4::Mult(want, ellipsoid.m_Location, t);
    EXPECT_TRUE(mesh.m_Ellipsoids[0].m_Location.IsEqual(want));
    ExpectVec(mesh.m_Ellipsoids[0].m_Location.t, {11, 20, 30});
    ExpectVec(mesh.m_Ellipsoids[0].m_Radii, {1, 2, 3});

    // The axis change alone moves (1, 2, 3) to (1, 3, -2).
    const CMwNodRef plain = MakeMesh({{1, 2, 3}}, {});
    TransformMesh(Mesh(plain), AxisChange());
    ExpectVec(Mesh(plain).m_Vertices[0], {1, 3, -2});
}

// A scale turns normals by the inverse transpose and renormalises them; a singular matrix (an
// exactly zero determinant) turns them by its transpose, and a normal it flattens to zero stays
// zero.
TEST_F(MeshCleanup, TransformMeshNormalsThroughTheInverseTranspose) {
    struct Case {
        const char* name;
        Mat3 r;
        Vec3 normal;
        Vec3 want;
    };
    const f32 h = 1.0f / std::sqrt(2.0f);
    const f32 s = 1.0f / std::sqrt(1.25f);
    const Case cases[] = {
        {"a scale of 2 along x", Mat3{2, 0, 0, 0, 1, 0, 0, 0, 1}, {h, h, 0}, {0.5f * s, s, 0}},
        {"a mirror in x", Mat3{-1, 0, 0, 0, 1, 0, 0, 0, 1}, {h, h, 0}, {-h, h, 0}},
        {"a singular matrix", Mat3{1, 0, 0, 0, 1, 0, 0, 0, 0}, {h, 0, h}, {1, 0, 0}},
        {"a singular matrix flattening the normal",
         Mat3{1, 0, 0, 0, 1, 0, 0, 0, 0},
         {0, 0, 1},
         {0, 0, 0}},
        // The plane x = 0 sheared to x = y.
        {"a shear: the transpose of the inverse",
         Mat3{1, 1, 0, 0, 1, 0, 0, 0, 1},
         {1, 0, 0},
         {h, -h, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsVertexNormal(true);
        mesh.SetPolygonNormal(0, 0, c.normal);
        TransformMesh(mesh, Iso4(c.r, {}));
        ExpectVec(mesh.m_Groups[0].m_Normals[0], c.want, 1e-6f);
    }
}

// Every corner normal is turned as a single one is, whatever its place in the group's list:
// random transforms (a singular one among them) over normals from zero to past the float range,
// around the length below which a normal is left unnormalised, and not finite; groups whose
// corner counts are not multiples of four. Finite results are the same bits, NaN stays NaN.
TEST_F(MeshCleanup, TransformMeshNormalsOneByOne) {
    std::mt19937 random(20261214);
    const auto pick = [&](u32 count) { return u32(random() % count); };
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    const auto normal = [&] {
        const f32 scales[] = {0.0f, 1e-6f, 9e-6f, 1e-5f, 1.1e-5f, 1.0f, 3e19f, 3e38f};
        Vec3 n{f32(pick(2001)) - 1000.0f, f32(pick(2001)) - 1000.0f, f32(pick(2001)) - 1000.0f};
        n = plug_math::Scale(plug_math::NormalizeAbove(n, 0.0f), scales[pick(std::size(scales))]);
        if (pick(20) == 0)
            (&n.x)[pick(3)] = pick(2) ? nan : inf;
        return n;
    };
    for (u32 m = 0; m < 40; ++m) {
        SCOPED_TRACE(m);
        const CMwNodRef held =
            MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}}, {});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsVertexNormal(true);
        const u32 polygons = 1 + pick(9);
        for (u32 p = 0; p < polygons; ++p) {
            const u32 n = 3 + pick(3);
            std::vector<u32> corners(n);
            std::iota(corners.begin(), corners.end(), 0u);
            const u32 added = AddPolygon(mesh, corners);
            for (u32 c = 0; c < n; ++c)
                mesh.SetPolygonNormal(added, c, normal());
        }
        Mat3 r;
        for (f32* e : {&r.m00, &r.m01, &r.m02, &r.m10, &r.m11, &r.m12, &r.m20, &r.m21, &r.m22})
            *e = f32(pick(9)) * 0.5f - 2.0f;
        if (m % 10 == 0)
            r.m20 = r.m21 = r.m22 = 0.0f;
        const Mat3 turn = plug_math::NormalMatrix(r);
        std::vector<std::vector<Vec3>> want;
        for (const PlugMeshGroup& group : mesh.m_Groups) {
            want.emplace_back();
            for (const Vec3& n : group.m_Normals)
                want.back().push_back(
                    plug_math::NormalizeAbove(gm_detail::Apply(turn, n), GmEpsilonSq));
        }
        TransformMesh(mesh, Iso4(r, {}));
        for (size_t g = 0; g < want.size(); ++g)
            for (size_t i = 0; i < want[g].size(); ++i) {
                const Vec3& got = mesh.m_Groups[g].m_Normals[i];
                const Vec3& w = want[g][i];
                for (u32 k = 0; k < 3; ++k) {
                    const f32 a = (&got.x)[k], b = (&w.x)[k];
                    if (std::isnan(b))
                        EXPECT_TRUE(std::isnan(a)) << "group " << g << " corner " << i;
                    else
                        EXPECT_EQ(std::bit_cast<u32>(a), std::bit_cast<u32>(b))
                            << "group " << g << " corner " << i << " axis " << k;
                }
            }
    }
}

// Fans of polygons with their attributes; triangles as they are; polygons of fewer than three
// corners dropped; a mesh of triangles only left alone.
TEST_F(MeshCleanup, TriangulateMeshFansPolygons) {
    const CMwNodRef held =
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}, {5, 5, 5}}, {});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsMaterialIndex(true);
    mesh.SetPolyIsSmoothingGroup(true);
    mesh.SetPolyIsVertexColor(true);
    mesh.SetPolyVertexUvLayerCount(1);
    const std::vector<std::vector<u32>> input = {
        {5, 0, 1}, {0, 1, 2, 3, 4}, {1, 2}, {3}, {2, 3, 4, 5}};
    for (u32 i = 0; i < input.size(); ++i) {
        const u32 p = AddPolygon(mesh, input[i]);
        mesh.SetPolygonMaterial(p, i);
        mesh.SetPolygonSmoothingGroup(p, 0x10 + i);
        for (u32 c = 0; c < input[i].size(); ++c) {
            mesh.SetPolygonColor(p, c, {f32(i), f32(c), 0, 1});
            mesh.SetPolygonUv(p, c, 0, {f32(10 * i + c), 0});
        }
    }
    TriangulateMesh(mesh);
    const std::vector<std::vector<u32>> want = {{5, 0, 1}, {0, 1, 2}, {0, 2, 3},
                                                {0, 3, 4}, {2, 3, 4}, {2, 4, 5}};
    const u32 source[] = {0, 1, 1, 1, 4, 4};
    const u32 corners[][3] = {{0, 1, 2}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 1, 2}, {0, 2, 3}};
    EXPECT_EQ(Polygons(mesh), want);
    ASSERT_EQ(mesh.GetPolyCount(), 6u);
    EXPECT_EQ(mesh.m_Groups.size(), 1u);
    for (u32 t = 0; t < 6; ++t) {
        EXPECT_EQ(mesh.m_PolyMaterials[t], source[t]);
        EXPECT_EQ(mesh.m_PolySmoothingGroups[t], 0x10 + source[t]);
        for (u32 c = 0; c < 3; ++c) {
            const u32 corner = mesh.GetPolygonCorner(t, c);
            EXPECT_EQ(mesh.m_Groups[0].m_Colors[corner].g, f32(corners[t][c]));
            EXPECT_EQ(mesh.m_Groups[0].m_Uvs[corner].x, f32(10 * source[t] + corners[t][c]));
        }
    }
    ExpectConsistent(mesh);

    // Triangles only (and a two-corner polygon): nothing changes.
    const CMwNodRef triangles =
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1}, {2, 1, 0}});
    const std::vector<PlugMeshGroup> before = Mesh(triangles).m_Groups;
    TriangulateMesh(Mesh(triangles));
    ASSERT_EQ(Mesh(triangles).m_Groups.size(), before.size());
    for (size_t g = 0; g < before.size(); ++g)
        EXPECT_EQ(Mesh(triangles).m_Groups[g].m_Vertices, before[g].m_Vertices);
    EXPECT_EQ(Mesh(triangles).GetPolyCount(), 3u);
}

// ---- The clean-up chain ----

// Each step in its place: a material nothing names goes, an unreferenced vertex goes, the weld
// joins coincident vertices, and a triangle that only the weld makes degenerate goes in the
// second pass.
TEST_F(MeshCleanup, CleanupMeshRunsTheChainInOrder) {
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef held =
        MakeMesh({{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0.000001f, 0}, {0, 0, 0}},
                 {{1, 2, 3}, {5, 4, 3}, {2, 4, 3}, {1, 1, 2}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetMaterialCount(2);
    mesh.SetMaterial(1, static_cast<CPlugMaterial*>(material.Get()));
    mesh.SetPolyIsMaterialIndex(true);
    for (u32 p = 0; p < 4; ++p)
        mesh.SetPolygonMaterial(p, 1);
    CleanupMesh(mesh, false);
    ASSERT_EQ(mesh.m_Materials.size(), 1u);
    EXPECT_EQ(mesh.GetMaterial(0), material.Get());
    // (0, 0, 0) twice and (1, 0, 0) with its neighbour weld; (9, 9, 9) is unreferenced.
    ASSERT_EQ(mesh.GetVertexCount(), 3u);
    EXPECT_EQ(mesh.m_Vertices[0].x, 0.0f);
    EXPECT_EQ(mesh.m_Vertices[1].y, 1.0f);
    EXPECT_EQ(mesh.m_Vertices[2].y, 0.0000005f);
    // The second triangle becomes the first again after the weld and stays (a repeat of a
    // polygon is no degeneracy); the third uses the welded vertex twice and goes; the fourth
    // went in the first pass.
    EXPECT_EQ(Polygons(mesh), (std::vector<std::vector<u32>>{{0, 2, 1}, {0, 2, 1}}));
    EXPECT_EQ(mesh.m_PolyMaterials, (std::vector<u32>{0, 0}));
    ExpectConsistent(mesh);
}

// The chain drops the degenerate polygons of its two passes at once and tests again after the
// weld only the polygons at vertices the weld merged: on random meshes (points of a coarse
// lattice, some within the weld distance of another; polygons of 1 to 10 corners, many of them
// flat or with a repeated corner) it saves to the same bytes as its steps run one by one.
TEST_F(MeshCleanup, CleanupMeshEqualsItsStepsOneByOne) {
    std::mt19937 random(61);
    u32 dropped = 0;
    for (u32 round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        const bool absoluteArea = round % 2;
        const u32 vertices = 4 + Bits(random, 6);
        std::vector<Vec3> positions;
        for (u32 v = 0; v < vertices; ++v) {
            Vec3 p{f32(Bits(random, 2)), f32(Bits(random, 2)), f32(Bits(random, 1))};
            if (Bits(random, 1))
                p.y += f32(Bits(random, 2)) * 0.4f * kD;
            positions.push_back(p);
        }
        std::vector<std::vector<u32>> polygons(2 + Bits(random, 5));
        for (std::vector<u32>& polygon : polygons) {
            polygon.resize(1 + Bits(random, 4) % 10);
            for (u32& v : polygon)
                v = Bits(random, 8) % vertices;
        }
        const CMwNodRef chained = MakeMesh(positions, polygons);
        const CMwNodRef stepped = MakeMesh(positions, polygons);
        CleanupMesh(Mesh(chained), absoluteArea);
        RemoveUnreferencedVertices(Mesh(stepped));
        RemoveDegeneratePolygons(Mesh(stepped), absoluteArea);
        const u32 beforeWeld = Mesh(stepped).GetPolyCount();
        WeldVertices(Mesh(stepped), kD);
        RemoveDegeneratePolygons(Mesh(stepped), absoluteArea);
        dropped += beforeWeld - Mesh(stepped).GetPolyCount();
        ASSERT_EQ(Save(chained.Get(), 0), Save(stepped.Get(), 0));
    }
    EXPECT_GT(dropped, 10u) << "the weld made few polygons degenerate: a weak case";
}

// The area test after the weld is made again for the polygons whose corners the weld moved, and
// only the repeat test for those whose corners it merged with copies of the very same position.
// A triangle's corner (2, y, 0) is merged into (2, s, 0), an earlier vertex of another triangle,
// with, in some cases, a third vertex (2, t, 0) of a third: the averaging makes the triangle flat
// (relative and absolute limits, as a triangle and as the first three corners of a quad, and once
// with s the exact average, so that only a vertex merged into it moved), while one merged with
// exact copies stays as it was.
TEST_F(MeshCleanup, CleanupMeshTestsTheAreaOfPolygonsTheWeldMoved) {
    constexpr f32 kUnit = 1.0f / 65536.0f;
    struct Case {
        const char* name;
        bool absoluteArea;
        f32 s, y;
        std::optional<f32> t;
        u32 corners;
        u32 polygonsLeft;
    };
    const Case cases[] = {
        {"relative, moved flat", false, 1.3e-5f, 2.2e-5f, {}, 3, 2},
        {"relative, quad moved flat", false, 1.3e-5f, 2.2e-5f, {}, 4, 2},
        {"absolute, moved flat", true, 0.5e-5f, 1.4e-5f, {}, 3, 2},
        {"absolute, quad moved flat", true, 0.5e-5f, 1.4e-5f, {}, 4, 2},
        {"the survivor at the average", false, kUnit, 1.5f * kUnit, 0.5f * kUnit, 3, 2},
        {"exact copies", false, 2.2e-5f, 2.2e-5f, 2.2e-5f, 3, 3},
        {"exact copies, quad", true, 1.4e-5f, 1.4e-5f, {}, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Vec3> positions{
            {2, c.s, 0}, {0, 0, 0}, {1, 0, 0}, {2, c.y, 0},
            {0, -1, 0},  {5, 5, 0}, {6, 5, 0}, c.t ? Vec3{2, *c.t, 0} : Vec3{9, 9, 9}};
        // This polygon is not flat before the weld.
        std::vector<u32> first{1, 2, 3};
        if (c.corners == 4)
            first.push_back(4);
        // The other triangles first: after the removal of unreferenced vertices (2, s, 0) still
        // comes before the others at x = 2, and survives.
        const std::vector<std::vector<u32>> polygons{{5, 6, 0}, first, {6, 5, 7}};
        const CMwNodRef chained = MakeMesh(positions, polygons);
        const CMwNodRef stepped = MakeMesh(positions, polygons);
        CleanupMesh(Mesh(chained), c.absoluteArea);
        RemoveUnreferencedVertices(Mesh(stepped));
        RemoveDegeneratePolygons(Mesh(stepped), c.absoluteArea);
        ASSERT_EQ(Mesh(stepped).GetPolyCount(), 3u) << "flat before the weld: a weak case";
        WeldVertices(Mesh(stepped), kD);
        RemoveDegeneratePolygons(Mesh(stepped), c.absoluteArea);
        EXPECT_EQ(Mesh(chained).GetPolyCount(), c.polygonsLeft);
        EXPECT_EQ(Save(chained.Get(), 0), Save(stepped.Get(), 0));
        ExpectConsistent(Mesh(chained));
    }
}

// ---- Smoothing normals ----

// A mesh with smoothing groups and corner normals.
CMwNodRef SmoothedMesh(const std::vector<Vec3>& positions,
                       const std::vector<std::vector<u32>>& polygons,
                       const std::vector<u32>& masks) {
    CMwNodRef held = MakeMesh(positions, {});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsSmoothingGroup(true);
    mesh.SetPolyIsVertexNormal(true);
    for (u32 p = 0; p < polygons.size(); ++p)
        mesh.SetPolygonSmoothingGroup(AddPolygon(mesh, polygons[p]), masks[p]);
    return held;
}

Vec3 CornerNormal(const CPlugModelMesh& mesh, u32 polygon, u32 corner) {
    return mesh.GetPolygonGroup(polygon).m_Normals[mesh.GetPolygonCorner(polygon, corner)];
}

Vec3 Normalized(const Vec3& v) {
    const f32 length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

// Two triangles sharing vertex 0, face normals (0, 0, 2) and (0, -2, 0): masks sharing no bit
// keep each to its own face normal, masks sharing one sum both; mask 0 keeps the face normal
// unnormalised; without both flags nothing is computed.
TEST_F(MeshCleanup, SmoothingNormalsFollowTheMasks) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<std::vector<u32>> polygons = {{0, 1, 2}, {0, 1, 3}};
    const Vec3 f0{0, 0, 2}, f1{0, -2, 0};
    struct Case {
        u32 mask0, mask1;
        Vec3 corner0;
    };
    const Case cases[] = {
        {1, 2, {0, 0, 1}},
        {1, 3, Normalized({0, -2, 2})},
        {0, 1, f0},
        {0x80000000u, 0xFFFFFFFFu, Normalized({0, -2, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask0 << " " << c.mask1);
        const CMwNodRef held = SmoothedMesh(positions, polygons, {c.mask0, c.mask1});
        CPlugModelMesh& mesh = Mesh(held);
        ExpectVec(ComputePolygonFaceNormal(mesh, 0), f0);
        ExpectVec(ComputePolygonFaceNormal(mesh, 1), f1);
        ComputeSmoothingGroupNormals(mesh);
        ExpectVec(CornerNormal(mesh, 0, 0), c.corner0, 1e-7f);
        // Vertex 2 belongs to the first triangle alone.
        ExpectVec(CornerNormal(mesh, 0, 2), c.mask0 ? Vec3{0, 0, 1} : f0);
    }
    for (bool smoothing : {false, true}) {
        const CMwNodRef held = SmoothedMesh(positions, polygons, {1, 1});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolygonNormal(0, 0, {7, 7, 7});
        if (smoothing)
            mesh.SetPolyIsVertexNormal(false);
        else
            mesh.SetPolyIsSmoothingGroup(false);
        ComputeSmoothingGroupNormals(mesh);
        ExpectVec(mesh.m_Groups[0].m_Normals[0], {7, 7, 7});
    }
}

// The lists of the polygons round each vertex: the latest user first, a polygon using a vertex
// twice listed twice; the face normal of a polygon of two corners.
TEST_F(MeshCleanup, VertexPolygonListsGiveTheLatestUserFirst) {
    const CMwNodRef held =
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2, 3}, {2, 0}});
    std::vector<u32> heads;
    std::vector<PlugMeshPolygonLink> links;
    ASSERT_TRUE(BuildVertexPolygonLists(Mesh(held), heads, links));
    EXPECT_EQ(links.size(), 9u);
    const auto list = [&](u32 v) {
        std::vector<u32> out;
        for (u32 link = heads[v]; link != kPlugMeshNoLink; link = links[link].m_Next)
            out.push_back(links[link].m_Polygon);
        return out;
    };
    EXPECT_EQ(list(0), (std::vector<u32>{2, 0}));
    EXPECT_EQ(list(1), (std::vector<u32>{1, 0}));
    EXPECT_EQ(list(2), (std::vector<u32>{2, 1, 0}));
    EXPECT_EQ(list(3), (std::vector<u32>{1, 1}));
    // A polygon of two corners has no face normal to read past its corners: zero.
    ExpectVec(ComputePolygonFaceNormal(Mesh(held), 2), {0, 0, 0});
    ExpectVec(ComputePolygonFaceNormal(Mesh(held), 0), {0, 0, 1});
}

// The smoothing normals of a small mesh (a quad, shared vertices, several masks, a polygon of
// mask 0, a face normal that duplicates a summed one, a polygon repeating a vertex) against a
// Python reference that follows the rule corner by corner with every step rounded to 32 bits.
TEST_F(MeshCleanup, SmoothingNormalsMatchAPythonReference) {
    const std::vector<Vec3> positions = {{0, 0, 0},     {0, 1, 0},     {0, 0, 1},
                                         {0, 0, -1},    {1, 1, 0},     {0.3f, -2, 1},
                                         {2, 2, 0.25f}, {-1, 0.7f, 3}, {1, 1, 1}};
    const std::vector<std::vector<u32>> polygons = {
        {0, 1, 2},    // face normal (1, 0, 0)
        {0, 3, 4},    // (1, -1, 0): its dot product with the first is 1
        {0, 5, 6, 7}, // a quad
        {0, 2, 5},    {1, 2, 8}, {8, 0, 8}, {6, 7, 8}, {0, 8, 6},
    };
    const std::vector<u32> masks = {1, 1, 3, 2, 0, 1, 4, 5};
    const CMwNodRef held = SmoothedMesh(positions, polygons, masks);
    CPlugModelMesh& mesh = Mesh(held);
    ComputeSmoothingGroupNormals(mesh);

    std::string input;
    const auto hex = [](f32 v) {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", std::bit_cast<u32>(v));
        return std::string(text);
    };
    for (const Vec3& p : positions)
        input += "v " + hex(p.x) + " " + hex(p.y) + " " + hex(p.z) + "\n";
    for (u32 p = 0; p < polygons.size(); ++p) {
        input += "p " + std::to_string(masks[p]);
        for (u32 v : polygons[p])
            input += std::string(" ") + std::to_string(v);
        input += "\n";
    }
    std::string ours;
    for (u32 p = 0; p < polygons.size(); ++p)
        for (u32 c = 0; c < polygons[p].size(); ++c) {
            const Vec3 n = CornerNormal(mesh, p, c);
            ours += hex(n.x) + " " + hex(n.y) + " " + hex(n.z) + "\n";
        }
    const char* script = R"(import math, struct, sys
def f(x): return struct.unpack('<f', struct.pack('<f', x))[0]
def h(x): return struct.unpack('<f', bytes.fromhex(x)[::-1])[0]
def sub(a, b): return [f(a[i] - b[i]) for i in range(3)]
def add(a, b): return [f(a[i] + b[i]) for i in range(3)]
def dot(a, b): return f(f(f(a[0] * b[0]) + f(a[1] * b[1])) + f(a[2] * b[2]))
def cross(a, b):
    return [f(f(a[1] * b[2]) - f(a[2] * b[1])), f(f(a[2] * b[0]) - f(a[0] * b[2])),
            f(f(a[0] * b[1]) - f(a[1] * b[0]))]
eps = f(f(0.00001) * f(0.00001))
def normalize(v):
    s = dot(v, v)
    if not s > eps: return v
    l = f(math.sqrt(s))
    return [f(c / l) for c in v]
vs, ps = [], []
for line in open(sys.argv[1]):
    w = line.split()
    if w[0] == 'v': vs.append([h(x) for x in w[1:]])
    else: ps.append((int(w[1]), [int(x) for x in w[2:]]))
faces = [cross(sub(vs[c[1]], vs[c[0]]), sub(vs[c[2]], vs[c[0]])) for m, c in ps]
chain = [[] for v in vs]
for p, (m, c) in enumerate(ps):
    for v in c: chain[v].insert(0, p)
for p, (m, c) in enumerate(ps):
    for v in c:
        if m == 0:
            n = faces[p]
        else:
            summed, s = [], [0.0, 0.0, 0.0]
            for q in chain[v]:
                if ps[q][0] & m == 0: continue
                g = faces[q]
                if any(abs(dot(g, k) - 1.0) < 0.00001 for k in summed): continue
                s = add(s, g)
                summed.append(g)
            n = normalize(s)
        print(' '.join(struct.pack('>f', x).hex() for x in n))
)";
    CTempFolder temp;
    WriteWholeFile(temp.File("mesh.txt"), input);
    EXPECT_EQ(RunPython(temp, script, temp.File("mesh.txt")), ours);
}

// A fan of 65 535 triangles round one vertex, one mask: every corner of the centre gets one sum,
// made once; then a smaller fan with face normals long enough for every duplicate test to run
// (k^2 tests, where a sum per corner would need k^3).
TEST_F(MeshCleanup, SmoothingNormalsOfALargeFan) {
    for (const auto& [count, radius] : {std::pair<u32, f32>{65535, 1.0f}, {2000, 100.0f}}) {
        SCOPED_TRACE(count);
        std::vector<Vec3> positions = {{0, 0, 0}};
        std::vector<std::vector<u32>> polygons;
        for (u32 k = 0; k <= count; ++k) {
            const f32 angle = 6.0f * f32(k) / f32(count);
            positions.push_back({radius * std::cos(angle), radius * std::sin(angle), 0});
            if (k > 0)
                polygons.push_back({0, k, k + 1});
        }
        const CMwNodRef held = SmoothedMesh(positions, polygons, std::vector<u32>(count, 1));
        CPlugModelMesh& mesh = Mesh(held);
        ComputeSmoothingGroupNormals(mesh);
        const Vec3 centre = CornerNormal(mesh, 0, 0);
        ExpectVec(centre, {0, 0, 1}, 1e-6f);
        for (u32 p = 0; p < count; ++p) {
            ASSERT_TRUE(SameBits(CornerNormal(mesh, p, 0), centre)) << p;
            ExpectVec(CornerNormal(mesh, p, 1), {0, 0, 1}, 1e-6f);
        }
    }
}

// The work of the sums is bounded: past the limit, a corner whose sum is not known yet gets its
// own polygon's face normal, normalised, with a log line. Two triangles of masks 1 and 3 sharing
// vertex 0 (face normals (0, 0, 2) and (0, -2, 0)) show the fallback; a fan whose every triangle
// has a mask of its own, all sharing bit 0, with large face normals (so that every duplicate test
// runs) took time cubic in its triangle count (minutes for 2 000) and now ends within the limit.
TEST_F(MeshCleanup, SmoothingNormalsWorkIsBounded) {
    const std::vector<Vec3> positions = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<std::vector<u32>> polygons = {{0, 1, 2}, {0, 1, 3}};
    const struct {
        u64 limit;
        Vec3 corner0, corner3;
        const char* log;
        u64 work;
    } cases[] = {
        // Vertices 0 and 1 cost their two polygons and one duplicate test for each mask, vertices
        // 2 and 3 their one polygon.
        {kPlugMeshSmoothingWorkLimit, Normalized({0, -2, 2}), Normalized({0, -2, 2}), nullptr, 14},
        // Vertex 0's sum is made; vertex 1's is not reached.
        {3, Normalized({0, -2, 2}), {0, -1, 0}, "more than 3 steps; 5 corners", 3},
        {0, {0, 0, 1}, {0, -1, 0}, "more than 0 steps; 6 corners", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const CMwNodRef held = SmoothedMesh(positions, polygons, {1, 3});
        CPlugModelMesh& mesh = Mesh(held);
        const CLogWatch log;
        EXPECT_EQ(ComputeSmoothingGroupNormals(mesh, c.limit), c.work);
        ExpectVec(CornerNormal(mesh, 0, 0), c.corner0, 1e-7f);
        ExpectVec(CornerNormal(mesh, 1, 0), c.corner3, 1e-7f);
        if (c.log)
            EXPECT_NE(log.Since().find(c.log), std::string::npos) << log.Since();
        else
            EXPECT_EQ(log.Since().find("smoothing normals"), std::string::npos) << log.Since();
    }

    constexpr u32 kCount = 2000;
    std::vector<Vec3> fan = {{0, 0, 0}};
    std::vector<std::vector<u32>> triangles;
    std::vector<u32> masks;
    for (u32 k = 0; k <= kCount; ++k) {
        const f32 angle = 6.0f * f32(k) / f32(kCount);
        fan.push_back({1000.0f * std::cos(angle), 1000.0f * std::sin(angle), 0});
        if (k > 0) {
            triangles.push_back({0, k, k + 1});
            masks.push_back(1u | k << 1);
        }
    }
    const CMwNodRef held = SmoothedMesh(fan, triangles, masks);
    CPlugModelMesh& mesh = Mesh(held);
    const CLogWatch log;
    ComputeSmoothingGroupNormals(mesh);
    EXPECT_NE(log.Since().find("smoothing normals took more than"), std::string::npos)
        << log.Since();
    // Summed or not, every normal of the flat fan is the plane's.
    for (u32 p = 0; p < kCount; ++p)
        for (u32 c = 0; c < 3; ++c) {
            SCOPED_TRACE(testing::Message() << p << " " << c);
            ExpectVec(CornerNormal(mesh, p, c), {0, 0, 1}, 1e-6f);
        }
}

// ---- Influences ----

std::string InfluenceText(const std::vector<PlugMeshInfluence>& list) {
    std::string out;
    for (const PlugMeshInfluence& entry : list) {
        char text[32];
        std::snprintf(text, sizeof text, "%u:%08x ", entry.m_Bone,
                      std::bit_cast<u32>(entry.m_Weight));
        out += text;
    }
    return out + "\n";
}

// The examples, then a table against a Python reference (merge in list order, a stable sort
// heaviest first with NaN last, cut or pad, divide by a sum above 0.00001).
TEST_F(MeshCleanup, NormalizeVertexInfluences) {
    const std::vector<PlugMeshInfluence> example = {{4, 0.1f}, {7, 0.5f}, {4, 0.1f}, {9, 0.3f}};
    std::vector<PlugMeshInfluence> two = example, four = example;
    NormalizeVertexInfluences(two, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].m_Bone, 7u);
    EXPECT_FLOAT_EQ(two[0].m_Weight, 0.625f);
    EXPECT_EQ(two[1].m_Bone, 9u);
    EXPECT_FLOAT_EQ(two[1].m_Weight, 0.375f);
    NormalizeVertexInfluences(four, 4);
    ASSERT_EQ(four.size(), 4u);
    const u32 bones[] = {7, 9, 4, 0};
    const f32 weights[] = {0.5f, 0.3f, 0.2f, 0.0f};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(four[i].m_Bone, bones[i]);
        EXPECT_EQ(four[i].m_Weight, weights[i]);
    }

    const f32 nan = std::nanf("");
    std::vector<std::pair<std::vector<PlugMeshInfluence>, u32>> cases = {
        {example, 2},
        {example, 4},
        {example, 0},
        {{{3, 0.25f}, {1, 0.25f}, {2, 0.5f}, {5, 0.25f}}, 3}, // equal weights keep their order
        {{{3, 0.000002f}, {1, 0.000003f}}, 2},                // a sum too small to divide by
        {{{3, nan}, {1, 0.2f}, {2, -0.5f}, {3, 0.1f}}, 3},    // NaN merged, sorted last
        {{{1, -0.2f}, {2, 0.7f}, {1, 0.1f}}, 5},
        {{}, 2},
    };
    // A long list, as a polygon of many corners gives.
    std::vector<PlugMeshInfluence> many;
    for (u32 i = 0; i < 200; ++i)
        many.push_back({i % 37, f32(i % 11) * 0.01f});
    cases.emplace_back(many, 4);
    std::string input, ours;
    for (auto& [list, count] : cases) {
        input += std::to_string(count) + " " + InfluenceText(list);
        std::vector<PlugMeshInfluence> reduced = list;
        NormalizeVertexInfluences(reduced, count);
        EXPECT_EQ(reduced.size(), count);
        ours += InfluenceText(reduced);
    }
    const char* script = R"(import math, struct, sys
def f(x): return struct.unpack('<f', struct.pack('<f', x))[0]
def h(x): return struct.unpack('>f', bytes.fromhex(x))[0]
for line in open(sys.argv[1]):
    w = line.split()
    count, merged = int(w[0]), []
    for item in w[1:]:
        bone, weight = item.split(':')
        bone, weight = int(bone), h(weight)
        for m in merged:
            if m[0] == bone:
                m[1] = f(m[1] + weight)
                break
        else:
            merged.append([bone, weight])
    merged.sort(key=lambda m: (math.isnan(m[1]), 0.0 if math.isnan(m[1]) else -m[1]))
    merged = (merged + [[0, 0.0]] * count)[:count]
    total = 0.0
    for m in merged: total = f(total + m[1])
    if total > f(0.00001):
        for m in merged: m[1] = f(m[1] / total)
    print(''.join('%u:%s ' % (m[0], struct.pack('>f', m[1]).hex()) for m in merged))
)";
    CTempFolder temp;
    WriteWholeFile(temp.File("influences.txt"), input);
    EXPECT_EQ(RunPython(temp, script, temp.File("influences.txt")), ours);
}

// ---- Real model files ----

// A mesh of a file's triangles, one vertex per corner as assimp gives them.
CMwNodRef MeshOf(const modeltri::Mesh& part) {
    CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetVertexCount(u32(part.positions.size()));
    for (u32 v = 0; v < part.positions.size(); ++v)
        mesh.SetVertex(v, {part.positions[v][0], part.positions[v][1], part.positions[v][2]});
    for (size_t i = 0; i + 2 < part.indices.size(); i += 3)
        AddPolygon(mesh, {part.indices[i], part.indices[i + 1], part.indices[i + 2]});
    return held;
}

// The model files of assimp's test set the clean-up is checked on: the 3DS files (one without
// an extension) and the OBJ files, each mesh loaded without joining vertices.
std::vector<std::string> ModelFiles() {
    std::vector<std::string> files;
    for (const char* folder : {"3DS", "OBJ"})
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(modeltri::kModelFolder) / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".3ds" || extension == ".3DS" || extension == ".obj" ||
                entry.path().filename() == "testFormatDetection")
                files.push_back(std::string(folder) + "/" + entry.path().filename().string());
        }
    std::sort(files.begin(), files.end());
    return files;
}

// After CleanupMesh (mesh, 0) a mesh has one vertex per distinct position (meshoptimizer's
// remap of the positions alone), less the merges of positions closer than 0.00001. The pairs
// that the window's x test and a distance test of d^2 + 0.00001 would have merged (vertices up
// to 0.0032 apart) are counted too: they are distinct vertices of the files.
TEST_F(MeshCleanup, CleanupOfRealModelsKeepsDistinctPositions) {
    struct Counts {
        u32 distinct = 0;
        u32 close = 0;
        u32 wide = 0;
        u32 merged = 0;
        u32 meshes = 0;
    };
    std::map<std::string, Counts> counts;
    std::vector<std::string> unread;
    for (const std::string& file : ModelFiles()) {
        SCOPED_TRACE(file);
        std::vector<modeltri::Mesh> meshes;
        if (!modeltri::LoadTriangles(modeltri::kModelFolder + file, meshes, nullptr)) {
            unread.push_back(file);
            continue;
        }
        Counts& total = counts[file];
        for (const modeltri::Mesh& part : meshes) {
            // The positions the triangles use.
            std::vector<bool> used(part.positions.size());
            for (u32 index : part.indices)
                used[index] = true;
            std::vector<f32> positions;
            for (size_t v = 0; v < used.size(); ++v)
                if (used[v])
                    positions.insert(positions.end(), part.positions[v].begin(),
                                     part.positions[v].end());
            const size_t n = positions.size() / 3;
            std::vector<u32> remap(n);
            const size_t distinct =
                n ? meshopt_generateVertexRemap(remap.data(), nullptr, n, positions.data(), n, 12)
                  : 0;
            std::vector<Vec3> unique(distinct);
            for (size_t v = 0; v < n; ++v)
                unique[remap[v]] = {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
            // In order of x, then of first use: each position not merged yet takes in the
            // later ones closer than 0.00001 (in a chain of close pairs the third may stay).
            std::stable_sort(unique.begin(), unique.end(),
                             [](const Vec3& a, const Vec3& b) { return a.x < b.x; });
            u32 close = 0, wide = 0, merged = 0;
            std::vector<bool> taken(distinct);
            for (size_t i = 0; i < distinct; ++i)
                for (size_t j = i + 1; j < distinct && unique[j].x - unique[i].x < kD; ++j) {
                    const f32 dx = unique[j].x - unique[i].x, dy = unique[j].y - unique[i].y,
                              dz = unique[j].z - unique[i].z;
                    const f32 squared = dx * dx + dy * dy + dz * dz;
                    close += squared < kD * kD;
                    wide += squared < kD * kD + 0.00001f;
                    if (squared < kD * kD && !taken[i] && !taken[j]) {
                        taken[j] = true;
                        ++merged;
                    }
                }

            const CMwNodRef held = MeshOf(part);
            CleanupMesh(Mesh(held), false);
            EXPECT_EQ(Mesh(held).GetVertexCount(), distinct - merged);
            ExpectConsistent(Mesh(held));
            total.distinct += u32(distinct);
            total.close += close;
            total.wide += wide;
            total.merged += merged;
            ++total.meshes;
        }
    }
    // What assimp cannot read is known.
    EXPECT_EQ(unread, (std::vector<std::string>{"OBJ/point_cloud.obj"}));
    EXPECT_EQ(counts["OBJ/WusonOBJ.obj"].close, 28u);
    EXPECT_EQ(counts["OBJ/WusonOBJ.obj"].merged, 27u);
    EXPECT_EQ(counts["OBJ/WusonOBJ.obj"].wide, 58u);
    EXPECT_EQ(counts["OBJ/regr01.obj"].close, 6u);
    for (const auto& [file, total] : counts) {
        if (file.rfind("3DS/", 0) == 0) {
            EXPECT_EQ(total.close, 0u) << file;
        }
    }
    EXPECT_EQ(counts["3DS/fels.3ds"].distinct, 386u);
    EXPECT_EQ(counts["3DS/testFormatDetection"].distinct, 722u);
    EXPECT_EQ(counts["3DS/testFormatDetection"].wide, 11u);
    EXPECT_EQ(counts["3DS/cubes_with_alpha.3DS"].distinct, 5u * 8u);
    EXPECT_EQ(counts["3DS/cubes_with_alpha.3DS"].meshes, 5u);
}

// The axis change of 3DS files applied by TransformMesh to fels.3ds as stored gives the box that
// assimp gives after applying its own change of axes.
TEST_F(MeshCleanup, TransformOfARealModelMatchesAssimpAxes) {
    const std::string path = std::string(modeltri::kModelFolder) + "3DS/fels.3ds";
    modeltri::Scene scene;
    std::vector<modeltri::Mesh> placed;
    std::string error;
    ASSERT_TRUE(modeltri::LoadScene(path, scene, &error)) << error;
    ASSERT_TRUE(modeltri::LoadTriangles(path, placed, &error)) << error;
    ASSERT_EQ(scene.meshes.size(), 1u);
    ASSERT_EQ(placed.size(), 1u);
    const CMwNodRef held = MeshOf(scene.meshes[0]);
    CPlugModelMesh& mesh = Mesh(held);
    TransformMesh(mesh, AxisChange());
    Vec3 low = mesh.m_Vertices[0], high = low;
    for (const Vec3& p : mesh.m_Vertices)
        for (u32 a = 0; a < 3; ++a) {
            *low.GetComponentPtr(a) = std::min(*low.GetComponentPtr(a), *p.GetComponentPtr(a));
            *high.GetComponentPtr(a) = std::max(*high.GetComponentPtr(a), *p.GetComponentPtr(a));
        }
    for (u32 a = 0; a < 3; ++a) {
        EXPECT_EQ(*low.GetComponentPtr(a), placed[0].min[a]) << a;
        EXPECT_EQ(*high.GetComponentPtr(a), placed[0].max[a]) << a;
    }
    // The file's own box is not that one: the change of axes did something.
    EXPECT_NE(scene.meshes[0].max[1], placed[0].max[1]);
}

// ---- Fuzz seeds ----

// Seeds of PlugModelMeshArchiveFuzz on which the clean-up has work (no sprites): an unjoined grid
// of quads, a pentagon and triangles with every corner attribute, degenerate polygons, shared
// materials, smoothing masks, influences, a frame, collision shapes; in both encodings. Written
// with PLUG_MODEL_MESH_WRITE_SEEDS set, compared otherwise.
TEST_F(MeshCleanup, FuzzSeeds) {
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsMaterialIndex(true);
    mesh.SetPolyIsSmoothingGroup(true);
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyIsVertexColor(true);
    mesh.SetPolyVertexUvLayerCount(1);
    mesh.SetPolyIsVertexTangent(true);
    mesh.SetVertexInfluenceCount(2);
    mesh.SetBoneCount(3);
    for (u32 b = 0; b < 3; ++b)
        mesh.SetBone(b, CMwId::FromValue(b));
    mesh.SetMaterialCount(3);
    mesh.SetMaterial(0, static_cast<CPlugMaterial*>(material.Get()));
    mesh.SetMaterial(2, static_cast<CPlugMaterial*>(material.Get()));
    // A 3 x 3 grid of quads, each with vertices of its own.
    for (u32 i = 0; i < 3; ++i)
        for (u32 j = 0; j < 3; ++j) {
            const u32 first = mesh.GetVertexCount();
            const f32 x[4] = {f32(i), f32(i + 1), f32(i + 1), f32(i)};
            const f32 y[4] = {f32(j), f32(j), f32(j + 1), f32(j + 1)};
            for (u32 c = 0; c < 4; ++c) {
                const u32 v = mesh.AddVertex();
                mesh.SetVertex(v, {x[c], y[c], 0.25f * x[c] * y[c]});
                mesh.SetVertexBone(v, 0, c % 3);
                mesh.SetVertexBone(v, 1, (c + 1) % 3);
                mesh.SetVertexWeight(v, 0, 0.25f * f32(c));
            }
            AddPolygon(mesh, {first, first + 1, first + 2, first + 3});
        }
    AddPolygon(mesh, {0, 1, 6, 9, 3});
    AddPolygon(mesh, {4, 5, 4});
    AddPolygon(mesh, {0, 1, 5});
    AddPolygon(mesh, {0, 5});
    for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
        mesh.SetPolygonMaterial(p, p % 3 == 1 ? kNo : p % 3);
        mesh.SetPolygonSmoothingGroup(p, p % 4);
        for (u32 c = 0; c < mesh.GetPolygonGroup(p).m_N; ++c) {
            mesh.SetPolygonNormal(p, c, {0, 0, 1});
            mesh.SetPolygonColor(p, c, {1, 1, 1, 1});
            mesh.SetPolygonUv(p, c, 0, {f32(c), f32(p)});
            mesh.SetPolygonTangents(p, c, {{1, 0, 0}, {0, 1, 0}});
        }
    }
    mesh.SetFrameCount(1);
    mesh.SetFrameVertex(0, 3, {1, 2, 3});
    mesh.m_Spheres.push_back({0.5f, {1, 1, 1}, 2});
    mesh.m_Ellipsoids.resize(1);
    mesh.m_Ellipsoids[0].m_Material = 0;
    ExpectConsistent(mesh);
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"cleanup-grid-binary.Zun", Save(held.Get(), kSystemArchiveSaveKeepOwnFileInline)},
        {"cleanup-grid-text.Zun", Save(held.Get(), kSystemArchiveSaveText)},
    };
    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugModelMeshArchiveFuzz";
    const bool write = std::getenv("PLUG_MODEL_MESH_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        CheckCommittedSeed(folder, name, bytes, write);
    }
    // The clean-up has work on it: the grid's 16 points, a repeated vertex, two corners, a
    // pentagon that the weld makes use one point twice, shared materials.
    CleanupMesh(mesh, false);
    EXPECT_EQ(mesh.GetVertexCount(), 16u);
    EXPECT_EQ(mesh.GetPolyCount(), 10u);
    EXPECT_EQ(mesh.m_Materials.size(), 1u);
}

} // namespace
