// The editable mesh: its editing operations and members, its chunks saved and read back in both
// encodings, the older chunk forms, and the check that refuses a mesh read with broken indices.
#include "plug/model/PlugModelMesh.h"

#include "plug/model/MeshCleanup.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/support/ModelTriangles.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Binary saves: a save with flags 0 takes the memory file's own format, which is text. This flag
// asks for binary and otherwise only keeps inline the nods that have files of their own (none
// here).
constexpr u32 kBinary = kSystemArchiveSaveKeepOwnFileInline;

class PlugModelMesh : public CPlugNodCountFixture {
protected:
    std::string Save(CMwNod* nod, u32 flags) { return SaveImageWithFlags(Engine(), *nod, flags); }
    // The nod loaded from an image, held; empty when the load fails.
    CMwNodRef Load(const std::string& bytes) { return TryLoadImage(bytes); }
};

CPlugModelMesh& Mesh(const CMwNodRef& held) {
    return static_cast<CPlugModelMesh&>(*held.Get());
}

u32 Member(CMwNod& nod, const char* name) {
    u32 result = 1;
    const u32 value = plug_test::Get<u32>(&nod, name, &result);
    EXPECT_EQ(result, 0u) << name;
    return value;
}

// A mesh with every part filled: influences (two by default) over two bones, a blend shape, two
// frames, sprites with every flag, spheres, ellipsoids, normals, colours, two texture layers,
// tangents, material numbers and smoothing groups, a material and an extension nod.
void Fill(CPlugModelMesh& mesh, CPlugMaterial* material, CMwNod* ext, u32 influences = 2) {
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyIsVertexColor(true);
    mesh.SetPolyVertexUvLayerCount(2);
    mesh.SetPolyIsVertexTangent(true);
    mesh.SetPolyIsMaterialIndex(true);
    mesh.SetPolyIsSmoothingGroup(true);
    mesh.SetVertexInfluenceCount(influences);
    mesh.SetVertexCount(5);
    mesh.SetBoneCount(2);
    mesh.SetBone(0, CMwId::FromName("Hip"));
    mesh.SetBone(1, CMwId::FromName("Knee"));
    for (u32 v = 0; v < 5; ++v) {
        mesh.SetVertex(v, {f32(v), f32(v & 1), 0.5f * f32(v)});
        for (u32 k = 0; k < influences; ++k)
            mesh.SetVertexBone(v, k, (v + k) & 1);
        for (u32 k = 0; k + 1 < influences; ++k)
            mesh.SetVertexWeight(v, k, k == 0 ? 0.25f * f32(v % 4) : 0.125f);
    }
    mesh.SetMaterialCount(2);
    mesh.SetMaterial(1, material);
    mesh.SetMaterialId(0, CMwId::FromName("Rubber"));
    for (u32 n : {3u, 4u, 3u}) {
        const u32 p = mesh.AddPolygon(n);
        for (u32 c = 0; c < n; ++c) {
            mesh.SetPolygonVertex(p, c, (p + c) % 5);
            mesh.SetPolygonNormal(p, c, {0.0f, 1.0f, f32(c)});
            mesh.SetPolygonColor(p, c, {1.0f, 0.5f, f32(p), 1.0f});
            mesh.SetPolygonUv(p, c, 0, {f32(c), f32(p)});
            mesh.SetPolygonUv(p, c, 1, {0.5f, f32(c)});
            mesh.SetPolygonTangents(p, c, {{1, 0, 0}, {0, 0, f32(p)}});
        }
        mesh.SetPolygonMaterial(p, p % 2);
        mesh.SetPolygonSmoothingGroup(p, 1u << p);
    }
    mesh.SetFrameCount(2);
    mesh.SetFrameVertex(1, 4, {9, 8, 7});
    mesh.SetBlendShapesId(CMwId::FromName("Face"));
    mesh.SetBlendShapeCount(1);
    mesh.SetBlendShapeId(0, CMwId::FromName("Smile"));
    mesh.SetBlendShapeVertexCount(0, 2);
    mesh.m_BlendShapes[0].m_Vertices = {1, 3};
    mesh.SetBlendShapeTargetCount(0, 2);
    mesh.m_BlendShapes[0].m_Targets[1].m_Value = 0.5f;
    mesh.m_BlendShapes[0].m_Targets[1].m_Positions[1] = {1, 2, 3};
    mesh.SetSpriteFlags(1 | 0xFC0);
    mesh.SetSpriteCount(2);
    mesh.m_SpriteVertices = {2, 4};
    mesh.m_SpriteDiameters[1] = 3.0f;
    mesh.m_SpriteColors[0] = {1, 1, 0, 1};
    mesh.m_SpriteMaterials[1] = 1;
    mesh.m_Spheres.push_back({2.0f, {1, 2, 3}, 0});
    PlugMeshEllipsoid ellipsoid;
    ellipsoid.m_Radii = {1, 2, 3};
    ellipsoid.m_Location.SetIdentity();
    ellipsoid.m_Location.t = {4, 5, 6};
    ellipsoid.m_Material = 1;
    mesh.m_Ellipsoids.push_back(ellipsoid);
    mesh.AddExt(ext);
}

// AddPolygon groups polygons by corner count in group order; the counts follow.
TEST_F(PlugModelMesh, PolygonsGroupByCornerCount) {
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    const PlugMeshPolyFormat fresh = mesh.GetPolyFormat();
    EXPECT_EQ(fresh.m_Flags | fresh.m_UvLayerCount | fresh.m_InfluenceCount | fresh.m_Flags2, 0u);
    EXPECT_EQ(mesh.AddPolygon(3), 0u);
    EXPECT_EQ(mesh.AddPolygon(4), 1u);
    EXPECT_EQ(mesh.AddPolygon(3), 2u);
    ASSERT_EQ(mesh.m_Groups.size(), 2u);
    EXPECT_EQ(mesh.m_Groups[0].m_N, 3u);
    EXPECT_EQ(mesh.m_Groups[1].m_N, 4u);
    EXPECT_EQ(mesh.m_Polygons[2].m_Group, 0u);
    EXPECT_EQ(mesh.m_Polygons[2].m_Index, 1u);
    EXPECT_EQ(Member(mesh, "PolyCount"), 3u);
    EXPECT_EQ(Member(mesh, "TriCount"), 2u);
    EXPECT_EQ(Member(mesh, "QuadCount"), 1u);
    // New corners are zero.
    for (u32 v : mesh.m_Groups[0].m_Vertices)
        EXPECT_EQ(v, 0u);

    // Two layers: corner 1 of polygon 0 writes layer 1 at entry 1 + 1 x 2.
    mesh.SetPolyVertexUvLayerCount(2);
    ASSERT_EQ(mesh.m_Groups[0].m_Uvs.size(), 12u);
    mesh.SetPolygonUv(0, 1, 1, {7.0f, 8.0f});
    EXPECT_EQ(mesh.m_Groups[0].m_Uvs[3].x, 7.0f);

    // Normals switched on fill (1, 0, 0); on again changes nothing; off keeps them.
    mesh.SetPolyIsVertexNormal(true);
    ASSERT_EQ(mesh.m_Groups[1].m_Normals.size(), 4u);
    EXPECT_EQ(mesh.m_Groups[1].m_Normals[3].x, 1.0f);
    mesh.SetPolygonNormal(1, 2, {0, 0, 1});
    mesh.SetPolyIsVertexNormal(true);
    EXPECT_EQ(mesh.m_Groups[1].m_Normals[2].z, 1.0f);
    mesh.SetPolyIsVertexNormal(false);
    EXPECT_EQ(mesh.m_Groups[1].m_Normals.size(), 4u);
    EXPECT_EQ(Member(mesh, "PolyIsVertexNormal"), 0u);

    mesh.ClearPolygons();
    EXPECT_EQ(Member(mesh, "PolyCount"), 0u);
    EXPECT_EQ(Member(mesh, "TriCount"), 0u);
    EXPECT_EQ(mesh.m_Groups.size(), 0u);
}

// AddPolygons(n, k) leaves the mesh as k calls of AddPolygon(n) do, with every per-corner and
// per-polygon array of the format; a run of no polygons makes no group.
TEST_F(PlugModelMesh, PolygonsAddedInRunsAsOneByOne) {
    const std::pair<u32, u32> runs[] = {{3, 2}, {4, 1}, {5, 0}, {3, 3}, {4, 2}};
    const auto make = [&](bool inRuns) {
        CMwNodRef held(new CPlugModelMesh);
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsVertexNormal(true);
        mesh.SetPolyIsVertexColor(true);
        mesh.SetPolyVertexUvLayerCount(2);
        mesh.SetPolyIsVertexTangent(true);
        mesh.SetPolyIsMaterialIndex(true);
        mesh.SetPolyIsSmoothingGroup(true);
        for (const auto& [n, count] : runs) {
            const u32 first = mesh.GetPolyCount();
            if (inRuns)
                EXPECT_EQ(mesh.AddPolygons(n, count), first);
            else
                for (u32 k = 0; k < count; ++k)
                    mesh.AddPolygon(n);
        }
        return held;
    };
    const CMwNodRef one = make(false), all = make(true);
    CPlugModelMesh &a = Mesh(one), &b = Mesh(all);
    ASSERT_EQ(b.m_Groups.size(), 2u);
    ASSERT_EQ(a.m_Groups.size(), b.m_Groups.size());
    for (size_t g = 0; g < a.m_Groups.size(); ++g) {
        EXPECT_EQ(a.m_Groups[g].m_N, b.m_Groups[g].m_N);
        EXPECT_EQ(a.m_Groups[g].m_Vertices.size(), b.m_Groups[g].m_Vertices.size());
        EXPECT_EQ(a.m_Groups[g].m_Normals.size(), b.m_Groups[g].m_Normals.size());
        EXPECT_EQ(a.m_Groups[g].m_Colors.size(), b.m_Groups[g].m_Colors.size());
        EXPECT_EQ(a.m_Groups[g].m_Uvs.size(), b.m_Groups[g].m_Uvs.size());
        EXPECT_EQ(a.m_Groups[g].m_Tangents.size(), b.m_Groups[g].m_Tangents.size());
    }
    EXPECT_EQ(b.m_Groups[0].m_Uvs.size(), 2u * 3 * 5);
    ASSERT_EQ(a.GetPolyCount(), 8u);
    ASSERT_EQ(b.GetPolyCount(), 8u);
    for (u32 p = 0; p < a.GetPolyCount(); ++p) {
        EXPECT_EQ(a.m_Polygons[p].m_Group, b.m_Polygons[p].m_Group) << p;
        EXPECT_EQ(a.m_Polygons[p].m_Index, b.m_Polygons[p].m_Index) << p;
    }
    EXPECT_EQ(b.m_PolyMaterials.size(), 8u);
    EXPECT_EQ(b.m_PolySmoothingGroups.size(), 8u);
    EXPECT_EQ(WriteChunkBody(a, 0x0907300A), WriteChunkBody(b, 0x0907300A));
}

// AddPolygon finds the first group of the corner count through an index; the index follows every
// change of the groups: groups appended directly, cleared, loaded over, renumbered by a removal,
// cut directly. After each change, every count goes where a search from the first group finds it.
TEST_F(PlugModelMesh, FirstGroupOfCornerCountFollowsGroupChanges) {
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    // The mesh loaded over the first: groups of 5, 3 and 5 corners.
    const CMwNodRef sourceHeld(new CPlugModelMesh);
    for (const u32 n : {5u, 3u})
        Mesh(sourceHeld).AddPolygon(n);
    Mesh(sourceHeld).m_Groups.emplace_back().m_N = 5;
    const std::string fiveThreeFive = WriteChunkBody(Mesh(sourceHeld), 0x0907300A);
    const struct {
        const char* Name;
        std::function<void()> Change;
        std::vector<u32> Counts;
    } steps[] = {
        {"fresh", [] {}, {3, 4, 3, 5, 4, 3}},
        {"groups of 4 and 7 appended directly",
         [&] {
             mesh.m_Groups.emplace_back().m_N = 4;
             mesh.m_Groups.emplace_back().m_N = 7;
         },
         {4, 7, 3}},
        {"cleared", [&] { mesh.ClearPolygons(); }, {4, 3, 4}},
        {"loaded over", [&] { ReadChunkBody(mesh, 0x0907300A, fiveThreeFive); }, {3, 5, 4, 3}},
        {"renumbered by a removal",
         [&] {
             // The triangle is degenerate (one vertex thrice): the quad and the pentagon go
             // down one group. A group appended then brings the count back.
             mesh.ClearPolygons();
             mesh.SetVertexCount(5);
             const Vec3 house[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 1.5f, 0}};
             for (u32 v = 0; v < 5; ++v)
                 mesh.SetVertex(v, house[v]);
             mesh.AddPolygon(3);
             for (const std::vector<u32>& corners :
                  {std::vector<u32>{0, 1, 2, 3}, std::vector<u32>{0, 1, 2, 4, 3}}) {
                 const u32 p = mesh.AddPolygon(u32(corners.size()));
                 for (u32 c = 0; c < corners.size(); ++c)
                     mesh.SetPolygonVertex(p, c, corners[c]);
             }
             RemoveDegeneratePolygons(mesh, false);
             ASSERT_EQ(mesh.m_Groups.size(), 2u);
             ASSERT_EQ(mesh.m_Groups[0].m_N, 4u);
             mesh.m_Groups.emplace_back().m_N = 9;
         },
         {5, 4, 9, 3, 5}},
        {"cut directly", [&] { mesh.m_Groups.pop_back(); }, {3, 4, 6}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Change();
        for (const u32 n : step.Counts) {
            u32 first = 0;
            while (first < mesh.m_Groups.size() && mesh.m_Groups[first].m_N != n)
                ++first;
            const size_t groups = mesh.m_Groups.size();
            const u32 p = mesh.AddPolygon(n);
            EXPECT_EQ(mesh.m_Polygons[p].m_Group, first) << n;
            EXPECT_EQ(mesh.m_Groups.size(), groups + (first == groups ? 1 : 0)) << n;
            EXPECT_EQ(mesh.m_Groups[first].m_N, n);
        }
    }
}

// Influences, frames and the members that count them; formats compared field by field.
TEST_F(PlugModelMesh, CountsAndFormats) {
    const CMwNodRef held(new CPlugModelMesh);
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef ext(new CPlugMaterial);
    CPlugModelMesh& mesh = Mesh(held);
    Fill(mesh, static_cast<CPlugMaterial*>(material.Get()), ext.Get());
    struct Case {
        const char* member;
        u32 value;
    };
    const Case cases[] = {
        {"VertexCount", 5},
        {"InfluenceCount", 2},
        {"BlendShapeCount", 1},
        {"FrameCount", 2},
        {"VertexInfluenceCount", 2},
        {"PolyCount", 3},
        {"TriCount", 2},
        {"QuadCount", 1},
        {"PolyIsMaterialIndex", 1},
        {"PolyIsSmoothingGroup", 1},
        {"PolyIsVertexNormal", 1},
        {"PolyIsVertexColor", 1},
        {"PolyVertexUvLayerCount", 2},
        {"PolyIsVertexTangent", 1},
        {"SpriteCount", 2},
        {"SpriteIsMaterialIndex", 1},
        {"SpriteIsDiameter", 1},
        {"SpriteIsColor", 1},
        {"SpriteIsRotAngle", 1},
        {"SpriteIsXYRatio", 1},
        {"SpriteIsTextureAtlas", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Member(mesh, c.member), c.value) << c.member;
    EXPECT_EQ(mesh.m_VertexBones.size(), 10u);
    EXPECT_EQ(mesh.m_VertexWeights.size(), 5u);
    EXPECT_EQ(mesh.GetMaterial(1), material.Get());
    EXPECT_EQ(mesh.m_Materials[1].m_Id, CMwId::FromValue(1));

    // A third influence re-lays the slots, keeping the two there were; the new ones are zero.
    mesh.SetVertexInfluenceCount(3);
    ASSERT_EQ(mesh.m_VertexBones.size(), 15u);
    EXPECT_EQ(mesh.m_VertexBones[3 * 1 + 0], 1u);
    EXPECT_EQ(mesh.m_VertexBones[3 * 1 + 2], 0u);
    EXPECT_EQ(mesh.m_VertexWeights[2 * 2], 0.5f);
    EXPECT_EQ(mesh.m_VertexWeights[2 * 2 + 1], 0.0f);

    PlugMeshPolyFormat a, b;
    EXPECT_TRUE(a.IsSameAs(b));
    b.m_Flags = 0x10; // past the compared bits
    EXPECT_TRUE(a.IsSameAs(b));
    for (auto change : {+[](PlugMeshPolyFormat& f) { f.m_Flags = 4; },
                        +[](PlugMeshPolyFormat& f) { f.m_UvLayerCount = 1; },
                        +[](PlugMeshPolyFormat& f) { f.m_InfluenceCount = 1; },
                        +[](PlugMeshPolyFormat& f) { f.m_Flags2 = 1; }}) {
        PlugMeshPolyFormat c;
        change(c);
        EXPECT_FALSE(a.IsSameAs(c));
    }
    PlugMeshSpriteFormat s, t;
    t.m_Flags = 0x7; // bits 0-2 are not compared
    t.m_GlobalDirection.y += 2e-6f;
    EXPECT_TRUE(s.IsSameAs(t));
    for (auto change : {+[](PlugMeshSpriteFormat& f) { f.m_Flags |= 0x8; },
                        +[](PlugMeshSpriteFormat& f) { f.m_PivotPoint.x = 0.5f; },
                        +[](PlugMeshSpriteFormat& f) { f.m_AtlasCountY = 2; }}) {
        PlugMeshSpriteFormat c;
        change(c);
        EXPECT_FALSE(s.IsSameAs(c));
    }
}

// Exts: an add of a nod already listed does nothing; a removal keeps the others' order and
// releases the entry.
TEST_F(PlugModelMesh, ExtsAddAndRemove) {
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    const CMwNodRef nods[] = {CMwNodRef(new CPlugMaterial), CMwNodRef(new CPlugMaterial),
                              CMwNodRef(new CPlugMaterial)};
    const auto add = [&](CMwNod* nod) {
        plug_test::CPath path(&mesh, "Exts");
        return mesh.AddParam(&path.Path, nod);
    };
    const auto remove = [&](u32 index) {
        plug_test::CPath path(&mesh, "Exts");
        return mesh.SubParam(&path.Path, &index);
    };
    for (const CMwNodRef& nod : nods)
        EXPECT_EQ(add(nod.Get()), 0u);
    EXPECT_EQ(add(nods[1].Get()), 0u);
    ASSERT_EQ(mesh.m_Exts.m_Count, 3u);
    EXPECT_EQ(nods[1]->GetRefCount(), 2);
    EXPECT_EQ(remove(0), 0u);
    ASSERT_EQ(mesh.m_Exts.m_Count, 2u);
    EXPECT_EQ(mesh.m_Exts.m_Items[0], nods[1].Get());
    EXPECT_EQ(mesh.m_Exts.m_Items[1], nods[2].Get());
    EXPECT_EQ(nods[0]->GetRefCount(), 1);
    EXPECT_EQ(remove(2), u32(MwParam_NotFound));
    // A set is not allowed on the list.
    plug_test::CPath set(&mesh, "Exts.0");
    EXPECT_EQ(mesh.SetParam(&set.Path, nods[0].Get()), u32(MwParam_NotFound));
    EXPECT_EQ(mesh.m_Exts.m_Items[0], nods[1].Get());
}

// A memory stream of another class: saves into it take the archive's two-pass road.
class CTwoPassMemory : public CClassicBufferMemory {};

// A full mesh saved and loaded in both encodings compares equal and saves the same bytes again;
// the load is of raw arrays in the text encoding too. Its binary memory copy, written in one pass
// into room made for the geometry at once, has the bytes of the two-pass write.
TEST_F(PlugModelMesh, SavedAndLoaded) {
    const CMwNodRef held(new CPlugModelMesh);
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef ext(new CPlugMaterial);
    Fill(Mesh(held), static_cast<CPlugMaterial*>(material.Get()), ext.Get());
    for (u32 flags : {kBinary, kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        const std::string first = Save(held.Get(), flags);
        const CMwNodRef loaded = Load(first);
        ASSERT_TRUE(loaded.Get());
        u32 equal = 0;
        EXPECT_EQ(CompareNods(held.Get(), loaded.Get(), &equal), 0);
        EXPECT_EQ(equal, 1u);
        EXPECT_EQ(Save(loaded.Get(), flags), first);
        const CPlugModelMesh& back = Mesh(loaded);
        // Layer 1 of corner 1 of the first triangle; layer 0 of corner 2 of the second (polygon 2).
        EXPECT_EQ(back.m_Groups[0].m_Uvs[1 + 1 * 2].x, 0.5f);
        EXPECT_EQ(back.m_Groups[0].m_Uvs[1 + 1 * 2].y, 1.0f);
        EXPECT_EQ(back.m_Groups[0].m_Uvs[0 + (2 + 1 * 3) * 2].x, 2.0f);
        EXPECT_EQ(back.m_Groups[0].m_Uvs[0 + (2 + 1 * 3) * 2].y, 2.0f);
        EXPECT_EQ(back.m_Frames[9].x, 9.0f);
        EXPECT_EQ(back.m_Ellipsoids[0].m_Location.t.z, 6.0f);
        EXPECT_EQ(back.m_BlendShapes[0].m_Targets[1].m_Positions[1].z, 3.0f);
        EXPECT_EQ(back.m_Bones[1], CMwId::FromName("Knee"));
        ASSERT_EQ(back.m_Exts.m_Count, 1u);
        ASSERT_NE(back.GetMaterial(1), nullptr);
    }
    CClassicBufferMemory onePass;
    ASSERT_EQ(SaveNodToMemoryBuffer(&onePass, held.Get(), kBinary), 1);
    CTwoPassMemory twoPass;
    CSystemArchive saver;
    saver.m_MemoryCopy = true;
    ASSERT_EQ(saver.SaveToMemory(&twoPass, held.Get(), kBinary), 1);
    Engine().ReleaseMemoryFid(&twoPass);
    ASSERT_EQ(onePass.GetSize(), twoPass.GetSize());
    EXPECT_TRUE(onePass.IsSameData(twoPass));
}

// A mesh read with a broken rule fails the load with one line naming it; a material number past
// the list becomes none, the mesh stays.
TEST_F(PlugModelMesh, LoadCheckRefusesBrokenMeshes) {
    struct Case {
        const char* line;
        std::function<void(CPlugModelMesh&)> damage;
    };
    const Case cases[] = {
        {"a corner vertex is past the vertices",
         [](CPlugModelMesh& m) { m.m_Groups[1].m_Vertices[2] = 5; }},
        {"a sprite vertex is past the vertices",
         [](CPlugModelMesh& m) { m.m_SpriteVertices[0] = 9; }},
        {"a blend-shape vertex is past the vertices",
         [](CPlugModelMesh& m) { m.m_BlendShapes[0].m_Vertices[1] = 5; }},
        {"a group's corners are not a whole number of polygons",
         [](CPlugModelMesh& m) { m.m_Groups[0].m_Vertices.push_back(0); }},
        {"a group's corners are not a whole number of polygons",
         [](CPlugModelMesh& m) { m.m_Groups[0].m_N = 0; }},
        {"a group's normals do not match its corners",
         [](CPlugModelMesh& m) { m.m_Groups[0].m_Normals.pop_back(); }},
        {"a group's colours do not match its corners",
         [](CPlugModelMesh& m) { m.m_Groups[1].m_Colors.pop_back(); }},
        {"a group's texture coordinates do not match its corners and layers",
         [](CPlugModelMesh& m) { m.m_Groups[0].m_Uvs.pop_back(); }},
        {"a group's tangents do not match its corners",
         [](CPlugModelMesh& m) { m.m_Groups[0].m_Tangents.push_back({}); }},
        {"a polygon names a group that does not exist",
         [](CPlugModelMesh& m) { m.m_Polygons[1].m_Group = 2; }},
        {"a polygon names an index past its group",
         [](CPlugModelMesh& m) { m.m_Polygons[1].m_Index = 1; }},
        // The records still in order, the group one triangle short.
        {"a polygon names an index past its group",
         [](CPlugModelMesh& m) {
             PlugMeshGroup& group = m.m_Groups[0];
             group.m_Vertices.resize(3);
             group.m_Normals.resize(3);
             group.m_Colors.resize(3);
             group.m_Uvs.resize(6);
             group.m_Tangents.resize(3);
         }},
        {"two polygons name one slot", [](CPlugModelMesh& m) { m.m_Polygons[2].m_Index = 0; }},
        {"the polygon materials are not one per polygon",
         [](CPlugModelMesh& m) { m.m_PolyMaterials.pop_back(); }},
        {"the smoothing groups are not one per polygon",
         [](CPlugModelMesh& m) { m.m_PolySmoothingGroups.push_back(0); }},
        {"the frames are not a whole number of rows",
         [](CPlugModelMesh& m) { m.m_Frames.pop_back(); }},
        {"the vertex bones are not VertexInfluenceCount per vertex",
         [](CPlugModelMesh& m) { m.m_VertexBones.pop_back(); }},
        {"the vertex weights are not VertexInfluenceCount - 1 per vertex",
         [](CPlugModelMesh& m) { m.m_VertexWeights.push_back(0); }},
        {"a vertex bone is past the bone list", [](CPlugModelMesh& m) { m.m_VertexBones[7] = 2; }},
        {"a blend-shape target does not have one position per shape vertex",
         [](CPlugModelMesh& m) { m.m_BlendShapes[0].m_Targets[0].m_Positions.pop_back(); }},
        {"a sprite list its flag asks for is not one per sprite",
         [](CPlugModelMesh& m) { m.m_SpriteColors.pop_back(); }},
    };
    const CMwNodRef material(new CPlugMaterial);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CMwNodRef held(new CPlugModelMesh);
        Fill(Mesh(held), static_cast<CPlugMaterial*>(material.Get()), nullptr);
        c.damage(Mesh(held));
        for (u32 flags : {kBinary, kSystemArchiveSaveText}) {
            const std::string image = Save(held.Get(), flags);
            CLogWatch log;
            EXPECT_FALSE(Load(image).Get());
            EXPECT_NE(log.Since().find(std::string("CPlugModelMesh: the mesh read is refused: ") +
                                       c.line),
                      std::string::npos)
                << log.Since();
        }
    }

    // Material numbers past the list: none, one line, the geometry kept.
    const CMwNodRef held(new CPlugModelMesh);
    Fill(Mesh(held), static_cast<CPlugMaterial*>(material.Get()), nullptr);
    Mesh(held).m_PolyMaterials[2] = 2;
    Mesh(held).m_Spheres[0].m_Material = 7;
    Mesh(held).m_PolyMaterials[0] = CPlugModelMesh::s_NoMaterial;
    CLogWatch log;
    const CMwNodRef loaded = Load(Save(held.Get(), kBinary));
    ASSERT_TRUE(loaded.Get());
    EXPECT_EQ(Mesh(loaded).m_PolyMaterials[2], CPlugModelMesh::s_NoMaterial);
    EXPECT_EQ(Mesh(loaded).m_PolyMaterials[1], 1u);
    EXPECT_EQ(Mesh(loaded).m_Spheres[0].m_Material, CPlugModelMesh::s_NoMaterial);
    EXPECT_EQ(Mesh(loaded).GetPolyCount(), 3u);
    EXPECT_NE(
        log.Since().find("CPlugModelMesh: material numbers past the 2 materials read as none"),
        std::string::npos);
}

// Long runs of polygon records, which the check compares by blocks: a mesh of 100 triangles and
// 60 quads in runs (each run longer than a block) loads; a record damaged inside a run, at
// either end of it or past the last whole block is refused with its rule; records that leave
// the order but name every slot once load.
TEST_F(PlugModelMesh, LongRunsOfPolygonRecords) {
    const auto build = [] {
        CMwNodRef held(new CPlugModelMesh);
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetVertexCount(4);
        for (u32 p = 0; p < 160; ++p)
            mesh.AddPolygon(p < 70 || p >= 130 ? 3 : 4);
        return held;
    };
    struct Case {
        const char* line; // null: the mesh loads
        std::function<void(CPlugModelMesh&)> damage;
    };
    const Case cases[] = {
        {nullptr, [](CPlugModelMesh&) {}},
        {nullptr, [](CPlugModelMesh& m) { std::swap(m.m_Polygons[40], m.m_Polygons[41]); }},
        {nullptr, [](CPlugModelMesh& m) { std::swap(m.m_Polygons[3], m.m_Polygons[150]); }},
        {"two polygons name one slot", [](CPlugModelMesh& m) { m.m_Polygons[40].m_Index = 39; }},
        {"two polygons name one slot", [](CPlugModelMesh& m) { m.m_Polygons[64].m_Index = 0; }},
        {"a polygon names an index past its group",
         [](CPlugModelMesh& m) { m.m_Polygons[33].m_Index = 100; }},
        {"a polygon names an index past its group",
         [](CPlugModelMesh& m) { m.m_Polygons[159].m_Index = 100; }},
        {"a polygon names a group that does not exist",
         [](CPlugModelMesh& m) { m.m_Polygons[95].m_Group = 2; }},
        // A quad's record naming a triangle slot past the triangles' own count.
        {"a polygon names an index past its group",
         [](CPlugModelMesh& m) {
             m.m_Polygons[100] = {0, 100};
         }},
        {"two polygons name one slot",
         [](CPlugModelMesh& m) {
             m.m_Polygons[100] = {0, 5};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "loads");
        const CMwNodRef held = build();
        c.damage(Mesh(held));
        CLogWatch log;
        const CMwNodRef loaded = Load(Save(held.Get(), kBinary));
        if (!c.line) {
            ASSERT_TRUE(loaded.Get());
            EXPECT_EQ(Mesh(loaded).m_Polygons.size(), 160u);
            continue;
        }
        EXPECT_FALSE(loaded.Get());
        EXPECT_NE(
            log.Since().find(std::string("CPlugModelMesh: the mesh read is refused: ") + c.line),
            std::string::npos)
            << log.Since();
    }
}

// A chunk body written value by value, in the binary encoding or the text one (ids in the
// archive's id form, a reference as index 0, null as -1, raw blocks raw in both).
class CBody {
public:
    explicit CBody(bool text = false) {
        m_Archive.SetBuffer(m_Memory = new CClassicBufferMemory);
        m_Archive.m_Writing = 1;
        m_Archive.m_Text = text;
    }
    CBody& U(u32 value) {
        m_Archive.WriteUInts(&value, 1);
        return *this;
    }
    CBody& F(std::initializer_list<f32> values) {
        for (f32 value : values)
            m_Archive.WriteFloats(&value, 1);
        return *this;
    }
    CBody& Raw(const void* data, u32 size) {
        m_Archive.WriteRaw(data, size);
        return *this;
    }
    CBody& Id(const char* name) { return Id(CMwId::FromName(name)); }
    CBody& Id(CMwId id) {
        id.Archive(m_Archive);
        return *this;
    }
    // An array: its count, then its items raw.
    template <class T>
    CBody& Array(const std::vector<T>& items) {
        U(u32(items.size()));
        return items.empty() ? *this : Raw(items.data(), u32(items.size() * sizeof(T)));
    }
    std::string Bytes() const {
        return std::string(reinterpret_cast<const char*>(m_Memory->GetData()), m_Memory->GetSize());
    }

private:
    CNodIndexArchive m_Archive;
    CClassicBufferMemory* m_Memory = nullptr;
};

// A fixed-format chunk: two vertices with two influences, two bones, one triangle whose middle
// corner has no texture pair, two shader references (the second null).
std::string FixedBody() {
    u8 records[16] = {1, 0, 0xEE, 0xEE};
    const f32 weights[2] = {0.75f, 0.25f};
    std::memcpy(records + 4, &weights[0], 4);
    records[8] = 0;
    records[9] = 1;
    std::memcpy(records + 12, &weights[1], 4);
    const u8 other[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    CBody body;
    body.U(2).F({1, 2, 3, 4, 5, 6}).U(99).U(2);
    body.U(2).Raw(other, 2).U(2).Raw(records, 16).U(0).U(1).Raw(other, 16);
    body.U(2).Id("Hip").Id("Knee");
    body.U(1).U(3);
    const Vec2 uvs[2] = {{0.5f, 0.25f}, {9, 9}};
    for (u32 c = 0; c < 3; ++c) {
        body.U(c % 2).F({0, 1, 0}).F({1, 0.5f, 0.25f, 1});
        const u32 pairs = c == 1 ? 0 : 2 - c / 2;
        body.U(pairs);
        if (pairs)
            body.Raw(uvs, pairs * sizeof(Vec2));
    }
    body.U(1).U(0xDEAD);
    body.U(10).U(2).U(0).U(0xFFFFFFFF);

    return body.Bytes();
}

// An early geometry chunk: four vertices and one early blend shape of three entries.
std::string EarlyBody() {
    const Vec3 vertices[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Entry {
        u32 vertex;
        Vec3 position;
    };
    const Entry entries[3] = {{3, {1, 1, 1}}, {0, {2, 2, 2}}, {2, {3, 3, 3}}};
    const PlugMeshPolyFormat format;
    CBody body;
    body.U(0).Raw(&format, 16).U(4).Raw(vertices, sizeof vertices);
    body.U(1).Id("Blink").U(3).Raw(entries, sizeof entries);
    body.U(0).U(0);
    return body.Bytes();
}

// The geometry of a mesh in the layout of an older chunk: 0x09073002 (blend shapes as {vertex,
// position} entries of their first target, materials as a list of references), 0x09073005 (the
// current blend shapes), 0x09073007 (tangents after the texture coordinates) or 0x09073008 (the
// materials in the current form, with their ids).
std::string OlderGeometryBody(const CPlugModelMesh& mesh, u32 chunk, bool text) {
    const PlugMeshPolyFormat& format = mesh.GetPolyFormat();
    CBody body(text);
    body.U(0).Raw(&format, 16).Array(mesh.m_Vertices);
    if (format.m_InfluenceCount != 0) {
        body.Array(mesh.m_VertexBones).Array(mesh.m_VertexWeights).U(u32(mesh.m_Bones.size()));
        for (CMwId bone : mesh.m_Bones)
            body.Id(bone);
    }
    body.U(mesh.GetBlendShapeCount());
    for (const PlugMeshBlendShape& shape : mesh.m_BlendShapes) {
        body.Id(shape.m_Id);
        if (chunk == 0x09073002) {
            struct Entry {
                u32 vertex;
                Vec3 position;
            };
            std::vector<Entry> entries;
            for (size_t i = 0; i < shape.m_Vertices.size(); ++i)
                entries.push_back({shape.m_Vertices[i], shape.m_Targets.at(0).m_Positions[i]});
            body.Array(entries);
            continue;
        }
        body.Array(shape.m_Vertices).U(u32(shape.m_Targets.size()));
        for (const PlugMeshBlendTarget& target : shape.m_Targets)
            body.F({target.m_Value}).Array(target.m_Positions);
    }
    body.U(u32(mesh.m_Groups.size()));
    for (const PlugMeshGroup& group : mesh.m_Groups) {
        body.U(group.m_N).Array(group.m_Vertices);
        if (format.Has(PlugMeshPolyFormat::s_VertexNormalBit))
            body.Array(group.m_Normals);
        if (format.Has(PlugMeshPolyFormat::s_VertexColorBit))
            body.Array(group.m_Colors);
        if (format.m_UvLayerCount != 0)
            body.Array(group.m_Uvs);
        if (chunk >= 0x09073007 && format.HasTangents())
            body.Array(group.m_Tangents);
    }
    body.Array(mesh.m_Polygons);
    if (format.Has(PlugMeshPolyFormat::s_MaterialIndexBit)) {
        body.Array(mesh.m_PolyMaterials).U(10).U(u32(mesh.m_Materials.size()));
        for (const PlugMeshMaterial& entry : mesh.m_Materials) {
            if (chunk == 0x09073008)
                body.Id(entry.m_Id);
            body.U(entry.m_Material.Get() ? 0 : 0xFFFFFFFF);
        }
    }
    if (format.Has(PlugMeshPolyFormat::s_SmoothingGroupBit))
        body.Array(mesh.m_PolySmoothingGroups);
    return body.Bytes();
}

// A filled mesh as an older geometry chunk can hold it: without tangents before 0x09073007.
void FillForOlderChunk(CPlugModelMesh& mesh, u32 chunk, CPlugMaterial* material) {
    Fill(mesh, material, nullptr);
    if (chunk < 0x09073007)
        mesh.SetPolyIsVertexTangent(false);
}

// The fixed-format chunk: two influences taken byte by byte from the 8-byte records (the other
// arrays dropped), corners with their first texture pair or (0, 0) without one, and shader
// references wrapped into new materials; a reference of another class reads as null.
TEST_F(PlugModelMesh, FixedFormatChunk) {
    const std::string bytes = FixedBody();
    const CMwNodRef shader(new CPlugShaderApply);
    const CMwNodRef wrong(new CPlugMaterial);
    for (CMwNod* reference : {shader.Get(), wrong.Get()}) {
        const CMwNodRef held(new CPlugModelMesh);
        CPlugModelMesh& mesh = Mesh(held);
        CLogWatch log;
        ReadChunkBody(mesh, 0x09073000, bytes, false, reference);
        const PlugMeshPolyFormat& format = mesh.GetPolyFormat();
        EXPECT_EQ(format.m_Flags, 0xDu);
        EXPECT_EQ(format.m_UvLayerCount, 1u);
        EXPECT_EQ(format.m_InfluenceCount, 2u);
        ASSERT_EQ(mesh.GetVertexCount(), 2u);
        EXPECT_EQ(mesh.m_Vertices[1].z, 6.0f);
        EXPECT_EQ(mesh.m_VertexBones, (std::vector<u32>{1, 0, 0, 1}));
        EXPECT_EQ(mesh.m_VertexWeights, (std::vector<f32>{0.75f, 0.25f}));
        ASSERT_EQ(mesh.m_Bones.size(), 2u);
        EXPECT_EQ(mesh.m_Bones[1], CMwId::FromName("Knee"));
        ASSERT_EQ(mesh.GetPolyCount(), 1u);
        const PlugMeshGroup& group = mesh.m_Groups[0];
        EXPECT_EQ(group.m_Vertices, (std::vector<u32>{0, 1, 0}));
        EXPECT_EQ(group.m_Uvs[0].x, 0.5f);
        EXPECT_EQ(group.m_Uvs[1].x, 0.0f);
        EXPECT_EQ(group.m_Uvs[1].y, 0.0f);
        EXPECT_EQ(group.m_Uvs[2].y, 0.25f);
        EXPECT_EQ(group.m_Normals[2].y, 1.0f);
        EXPECT_EQ(group.m_Colors[1].g, 0.5f);
        EXPECT_EQ(mesh.m_PolyMaterials, (std::vector<u32>{1}));
        ASSERT_EQ(mesh.m_Materials.size(), 2u);
        EXPECT_EQ(mesh.GetMaterial(1), nullptr);
        if (reference == shader.Get()) {
            ASSERT_NE(mesh.GetMaterial(0), nullptr);
            EXPECT_EQ(mesh.GetMaterial(0)->GetRefCount(), 1);
        } else {
            EXPECT_EQ(mesh.GetMaterial(0), nullptr);
            EXPECT_NE(log.Since().find("the shader read is a nod of class 0x09079000"),
                      std::string::npos)
                << log.Since();
        }
    }
}

// An early blend shape of three entries becomes three vertex numbers and one target of value 1
// with their positions.
TEST_F(PlugModelMesh, EarlyBlendShapes) {
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    ReadChunkBody(mesh, 0x09073001, EarlyBody());
    ASSERT_EQ(mesh.GetBlendShapeCount(), 1u);
    const PlugMeshBlendShape& shape = mesh.m_BlendShapes[0];
    EXPECT_EQ(shape.m_Id, CMwId::FromName("Blink"));
    EXPECT_EQ(shape.m_Vertices, (std::vector<u32>{3, 0, 2}));
    ASSERT_EQ(shape.m_Targets.size(), 1u);
    EXPECT_EQ(shape.m_Targets[0].m_Value, 1.0f);
    ASSERT_EQ(shape.m_Targets[0].m_Positions.size(), 3u);
    EXPECT_EQ(shape.m_Targets[0].m_Positions[2].z, 3.0f);
}

// The materials of chunk 0x09073002 are a nod list: entry i holds material i and the id
// "Material" followed by i; a reference of another class reads as null.
TEST_F(PlugModelMesh, OlderMaterialList) {
    PlugMeshPolyFormat format;
    format.m_Flags = PlugMeshPolyFormat::s_MaterialIndexBit;
    const std::string bytes = CBody()
                                  .U(0)
                                  .Raw(&format, 16)
                                  .U(0)
                                  .U(0)
                                  .U(0)
                                  .U(0)
                                  .U(0)
                                  .U(10)
                                  .U(3)
                                  .U(0)
                                  .U(0xFFFFFFFF)
                                  .U(0)
                                  .Bytes();
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef wrong(new CPlugShaderApply);
    for (CMwNod* reference : {material.Get(), wrong.Get()}) {
        const CMwNodRef held(new CPlugModelMesh);
        CPlugModelMesh& mesh = Mesh(held);
        ReadChunkBody(mesh, 0x09073002, bytes, false, reference);
        ASSERT_EQ(mesh.m_Materials.size(), 3u);
        EXPECT_EQ(mesh.m_Materials[2].m_Id, CMwId::FromName("Material2"));
        EXPECT_EQ(mesh.m_Materials[0].m_Id, CMwId::FromName("Material0"));
        EXPECT_EQ(mesh.GetMaterial(1), nullptr);
        EXPECT_EQ(mesh.GetMaterial(0), reference == material.Get() ? material.Get() : nullptr);
    }
}

// The raw bytes of a list, to compare lists of records.
template <class T>
std::string RawOf(const std::vector<T>& items) {
    return std::string(reinterpret_cast<const char*>(items.data()), items.size() * sizeof(T));
}

// Each older geometry chunk, written by hand from a filled mesh and read into a fresh one in both
// encodings, gives the mesh in the current layout: the format, vertices, influences, blend shapes
// (an early shape as one target of value 1), groups (tangents only from 0x09073007 on), polygons
// and the per-polygon lists; the materials named "Material" followed by their number, or with
// their stored ids in 0x09073008. The chunk is read to its end and the mesh passes the load check.
// The dropped chunk 0x09073006 reads its word and four reals and changes nothing.
TEST_F(PlugModelMesh, OlderGeometryChunks) {
    const CMwNodRef material(new CPlugMaterial);
    auto* plugMaterial = static_cast<CPlugMaterial*>(material.Get());
    for (u32 chunk : {0x09073002u, 0x09073005u, 0x09073007u, 0x09073008u}) {
        const CMwNodRef source(new CPlugModelMesh);
        const CPlugModelMesh& from = Mesh(source);
        FillForOlderChunk(Mesh(source), chunk, plugMaterial);
        for (bool text : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << chunk << (text ? " text" : " binary"));
            const CMwNodRef held(new CPlugModelMesh);
            CPlugModelMesh& mesh = Mesh(held);
            EXPECT_EQ(ReadChunkBody(mesh, chunk, OlderGeometryBody(from, chunk, text), text,
                                    material.Get()),
                      0u);
            EXPECT_EQ(RawOf(std::vector<PlugMeshPolyFormat>{mesh.GetPolyFormat()}),
                      RawOf(std::vector<PlugMeshPolyFormat>{from.GetPolyFormat()}));
            EXPECT_EQ(RawOf(mesh.m_Vertices), RawOf(from.m_Vertices));
            EXPECT_EQ(mesh.m_VertexBones, from.m_VertexBones);
            EXPECT_EQ(mesh.m_VertexWeights, from.m_VertexWeights);
            EXPECT_EQ(mesh.m_Bones, from.m_Bones);
            ASSERT_EQ(mesh.GetBlendShapeCount(), 1u);
            const PlugMeshBlendShape& shape = mesh.m_BlendShapes[0];
            const PlugMeshBlendShape& stored = from.m_BlendShapes[0];
            EXPECT_EQ(shape.m_Id, stored.m_Id);
            EXPECT_EQ(shape.m_Vertices, stored.m_Vertices);
            const size_t targets = chunk == 0x09073002 ? 1 : stored.m_Targets.size();
            ASSERT_EQ(shape.m_Targets.size(), targets);
            for (size_t t = 0; t < targets; ++t) {
                EXPECT_EQ(shape.m_Targets[t].m_Value,
                          chunk == 0x09073002 ? 1.0f : stored.m_Targets[t].m_Value);
                EXPECT_EQ(RawOf(shape.m_Targets[t].m_Positions),
                          RawOf(stored.m_Targets[t].m_Positions));
            }
            ASSERT_EQ(mesh.m_Groups.size(), from.m_Groups.size());
            for (size_t g = 0; g < mesh.m_Groups.size(); ++g) {
                const PlugMeshGroup& group = mesh.m_Groups[g];
                EXPECT_EQ(group.m_N, from.m_Groups[g].m_N);
                EXPECT_EQ(group.m_Vertices, from.m_Groups[g].m_Vertices);
                EXPECT_EQ(RawOf(group.m_Normals), RawOf(from.m_Groups[g].m_Normals));
                EXPECT_EQ(RawOf(group.m_Colors), RawOf(from.m_Groups[g].m_Colors));
                EXPECT_EQ(RawOf(group.m_Uvs), RawOf(from.m_Groups[g].m_Uvs));
                EXPECT_EQ(group.m_Tangents.size(),
                          chunk >= 0x09073007 ? group.m_Vertices.size() : 0u);
                if (chunk >= 0x09073007) {
                    EXPECT_EQ(RawOf(group.m_Tangents), RawOf(from.m_Groups[g].m_Tangents));
                }
            }
            EXPECT_EQ(RawOf(mesh.m_Polygons), RawOf(from.m_Polygons));
            EXPECT_EQ(mesh.m_PolyMaterials, from.m_PolyMaterials);
            EXPECT_EQ(mesh.m_PolySmoothingGroups, from.m_PolySmoothingGroups);
            ASSERT_EQ(mesh.m_Materials.size(), 2u);
            for (u32 i = 0; i < 2; ++i) {
                const CMwId id = chunk == 0x09073008
                                     ? from.m_Materials[i].m_Id
                                     : CMwId::FromName(("Material" + std::to_string(i)).c_str());
                EXPECT_EQ(mesh.m_Materials[i].m_Id, id) << i;
                EXPECT_EQ(mesh.GetMaterial(i), from.GetMaterial(i)) << i;
            }
            EXPECT_NO_THROW(mesh.OnAfterLoad());
        }
    }

    const CMwNodRef fresh(new CPlugModelMesh);
    for (bool text : {false, true}) {
        const CMwNodRef held(new CPlugModelMesh);
        EXPECT_EQ(
            ReadChunkBody(Mesh(held), 0x09073006, CBody(text).U(7).F({1, 2, 3, 4}).Bytes(), text),
            0u);
        EXPECT_EQ(WriteChunkBody(Mesh(held), 0x0907300A), WriteChunkBody(Mesh(fresh), 0x0907300A));
    }
}

// Counts the bytes left cannot hold, and an influence count no record can name, fail the read
// before anything is sized by them.
TEST_F(PlugModelMesh, CountsPastTheBytesLeft) {
    const PlugMeshPolyFormat format;
    struct Case {
        u32 chunk;
        std::string body;
        const char* line;
    };
    const Case cases[] = {
        {0x0907300A, CBody().Raw(&format, 16).U(0x10000000).Bytes(),
         "chunk 0x0907300A not read: vertices past the bytes left (268435456)"},
        {0x0907300A, CBody().Raw(&format, 16).U(0).U(10).U(0x40000000).Bytes(),
         "materials past the bytes left"},
        {0x09073003, CBody().U(0xFFFFFFFF).Bytes(), "frames past the bytes left"},
        {0x0907300B, CBody().U(3).F({1, 2, 3, 4}).U(0).Bytes(), "spheres past the bytes left"},
        {0x09073000, CBody().U(0).U(0).U(0x1000).Bytes(), "too many influences per vertex"},
        {0x09073000, CBody().U(0).U(0).U(2).U(0x7FFFFFFF).Bytes(),
         "influences past the bytes left"},
        {0x09073001, CBody().U(0).Raw(&format, 16).U(0).U(0x01000000).Bytes(),
         "blend shapes past the bytes left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CMwNodRef held(new CPlugModelMesh);
        CLogWatch log;
        EXPECT_THROW(ReadChunkBody(Mesh(held), c.chunk, c.body), CClassicBufferException);
        EXPECT_NE(log.Since().find(c.line), std::string::npos) << log.Since();
    }
}

// The seed corpus of PlugModelMeshArchiveFuzz: full meshes with one to four influences and a
// bare one, in both encodings, and a bare mesh's binary image with each older chunk in place of
// its chunks; every seed loads. Written with PLUG_MODEL_MESH_WRITE_SEEDS set, compared otherwise.
TEST_F(PlugModelMesh, FuzzSeeds) {
    std::vector<std::pair<std::string, std::string>> seeds;
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef ext(new CPlugMaterial);
    for (u32 influences = 1; influences <= 4; ++influences) {
        const CMwNodRef held(new CPlugModelMesh);
        Fill(Mesh(held), static_cast<CPlugMaterial*>(material.Get()), ext.Get(), influences);
        const std::string name = "mesh-influences-" + std::to_string(influences);
        seeds.emplace_back(name + "-binary.Zun", Save(held.Get(), kBinary));
        seeds.emplace_back(name + "-text.Zun", Save(held.Get(), kSystemArchiveSaveText));
    }
    const CMwNodRef bare(new CPlugModelMesh);
    seeds.emplace_back("mesh-bare-binary.Zun", Save(bare.Get(), kBinary));
    seeds.emplace_back("mesh-bare-text.Zun", Save(bare.Get(), kSystemArchiveSaveText));

    const std::string image = Save(bare.Get(), kBinary);
    const auto word = [](u32 value) {
        return std::string(reinterpret_cast<const char*>(&value), 4);
    };
    const size_t at = image.find(word(0x09073003));
    ASSERT_NE(at, std::string::npos);
    const std::string head = image.substr(0, at);
    seeds.emplace_back("older-fixed.Zun", head + word(0x09073000) + FixedBody() + word(0xFACADE01));
    seeds.emplace_back("older-early.Zun", head + word(0x09073001) + EarlyBody() + word(0xFACADE01));
    for (const auto& [chunk, name] :
         {std::pair{0x09073002u, "older-material-list.Zun"},
          std::pair{0x09073005u, "older-shapes.Zun"}, std::pair{0x09073007u, "older-tangents.Zun"},
          std::pair{0x09073008u, "older-material-ids.Zun"}}) {
        const CMwNodRef older(new CPlugModelMesh);
        FillForOlderChunk(Mesh(older), chunk, nullptr);
        seeds.emplace_back(name, head + word(chunk) + OlderGeometryBody(Mesh(older), chunk, false) +
                                     word(0xFACADE01));
    }
    seeds.emplace_back("older-dropped.Zun", head + word(0x09073006) +
                                                CBody().U(7).F({1, 2, 3, 4}).Bytes() +
                                                word(0xFACADE01));

    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugModelMeshArchiveFuzz";
    const bool write = std::getenv("PLUG_MODEL_MESH_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        const std::string stored = CheckCommittedSeed(folder, name, bytes, write);
        EXPECT_TRUE(Load(stored).Get());
    }
}

// The geometry chunk as an independent reader decodes it: the format words, the counts of every
// list and which lists the format leaves out. Without influences no bone data is saved; with one,
// the bones and an empty weight list are.
TEST_F(PlugModelMesh, GeometryDecodedByAnIndependentReader) {
    CTempFolder temp;
    const std::string reader = std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                               "/tests/plug/model/mesh_reader.py ";
    const CMwNodRef material(new CPlugMaterial);
    const auto listing = [](const CPlugModelMesh& mesh) {
        const PlugMeshPolyFormat& f = mesh.GetPolyFormat();
        const auto flagged = [](bool on, size_t count) {
            return on ? std::to_string(count) : std::string("-");
        };
        std::string out = "flags " + std::to_string(f.m_Flags) + " layers " +
                          std::to_string(f.m_UvLayerCount) + " influences " +
                          std::to_string(f.m_InfluenceCount) + " tangent " +
                          std::to_string(u32(f.HasTangents())) + " vertices " +
                          std::to_string(mesh.GetVertexCount()) + " materials " +
                          std::to_string(mesh.m_Materials.size());
        const bool bones = f.m_InfluenceCount != 0;
        out += " bones " + flagged(bones, mesh.m_VertexBones.size()) + " weights " +
               flagged(bones, mesh.m_VertexWeights.size()) + " bonenames " +
               flagged(bones, mesh.m_Bones.size());
        out += " shapes " + std::to_string(mesh.GetBlendShapeCount()) + " groups " +
               std::to_string(mesh.m_Groups.size()) + " ";
        for (const PlugMeshGroup& g : mesh.m_Groups)
            out += std::to_string(g.m_N) + ":" + std::to_string(g.m_Vertices.size()) + "/" +
                   flagged(f.Has(PlugMeshPolyFormat::s_VertexNormalBit), g.m_Normals.size()) + "/" +
                   flagged(f.Has(PlugMeshPolyFormat::s_VertexColorBit), g.m_Colors.size()) + "/" +
                   flagged(f.m_UvLayerCount != 0, g.m_Uvs.size()) + "/" +
                   flagged(f.HasTangents(), g.m_Tangents.size()) + " ";
        out += "polygons " + std::to_string(mesh.GetPolyCount()) + " polymaterials " +
               flagged(f.Has(PlugMeshPolyFormat::s_MaterialIndexBit), mesh.m_PolyMaterials.size()) +
               " smoothing " +
               flagged(f.Has(PlugMeshPolyFormat::s_SmoothingGroupBit),
                       mesh.m_PolySmoothingGroups.size());
        return out + "\n";
    };
    for (u32 kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE(kind);
        const CMwNodRef held(new CPlugModelMesh);
        CPlugModelMesh& mesh = Mesh(held);
        if (kind > 0)
            Fill(mesh, static_cast<CPlugMaterial*>(material.Get()), nullptr, kind - 1);
        if (kind == 4) {
            mesh.SetPolyIsVertexColor(false);
            mesh.SetPolyIsSmoothingGroup(false);
            mesh.SetPolyVertexUvLayerCount(3);
        }
        WriteWholeFile(temp.File("mesh.dat"), WriteChunkBody(mesh, 0x0907300A));
        const std::string decoded = RunCommand(reader + temp.File("mesh.dat"));
        EXPECT_EQ(decoded, listing(mesh));
        if (kind == 1) {
            EXPECT_NE(decoded.find("bones - weights - bonenames -"), std::string::npos);
        }
        if (kind == 2) {
            EXPECT_NE(decoded.find("bones 5 weights 0 bonenames 2"), std::string::npos);
        }
    }
}

// Real model files read through assimp become meshes through the editing operations (positions
// and triangles, one mesh per file); saved and loaded in both encodings they compare equal, and
// the independent reader counts assimp's positions and triangles in the saved geometry.
TEST_F(PlugModelMesh, RealModelFiles) {
    CTempFolder temp;
    const std::string reader = std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                               "/tests/plug/model/mesh_reader.py ";
    for (const char* file : {"OBJ/WusonOBJ.obj", "3DS/fels.3ds"}) {
        SCOPED_TRACE(file);
        std::vector<modeltri::Mesh> meshes;
        std::string error;
        ASSERT_TRUE(
            modeltri::LoadTriangles(std::string(modeltri::kModelFolder) + file, meshes, &error))
            << error;
        const CMwNodRef held(new CPlugModelMesh);
        CPlugModelMesh& mesh = Mesh(held);
        u32 triangles = 0;
        for (const modeltri::Mesh& part : meshes) {
            const u32 first = mesh.GetVertexCount();
            mesh.SetVertexCount(first + u32(part.positions.size()));
            for (size_t v = 0; v < part.positions.size(); ++v)
                mesh.SetVertex(first + u32(v),
                               {part.positions[v][0], part.positions[v][1], part.positions[v][2]});
            for (size_t i = 0; i + 2 < part.indices.size(); i += 3) {
                const u32 p = mesh.AddPolygon(3);
                for (u32 c = 0; c < 3; ++c)
                    mesh.SetPolygonVertex(p, c, first + part.indices[i + c]);
            }
            triangles += part.TriangleCount();
        }
        ASSERT_GT(triangles, 0u);
        EXPECT_EQ(Member(mesh, "TriCount"), triangles);
        for (u32 flags : {kBinary, kSystemArchiveSaveText}) {
            const CMwNodRef loaded = Load(Save(held.Get(), flags));
            ASSERT_TRUE(loaded.Get());
            u32 equal = 0;
            EXPECT_EQ(CompareNods(held.Get(), loaded.Get(), &equal), 0);
            EXPECT_EQ(equal, 1u);
        }
        WriteWholeFile(temp.File("mesh.dat"), WriteChunkBody(mesh, 0x0907300A));
        const std::string decoded = RunCommand(reader + temp.File("mesh.dat"));
        EXPECT_NE(decoded.find(" vertices " + std::to_string(mesh.GetVertexCount()) + " "),
                  std::string::npos)
            << decoded;
        EXPECT_NE(decoded.find(" 3:" + std::to_string(3 * triangles) + "/"), std::string::npos)
            << decoded;
        EXPECT_NE(decoded.find("polygons " + std::to_string(triangles) + " "), std::string::npos)
            << decoded;
    }
}

} // namespace
