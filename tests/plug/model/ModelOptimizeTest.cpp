// The optimisation of a model's node tree: the fold of the nodes that do not survive, the merges
// of lod meshes and of collision meshes, the world location of a node and the grid split, on small
// trees that show each rule; the merge of a real model against assimp's pre-transformed reading
// and the grid split of real models against assimp's area.
#include "plug/model/ModelOptimize.h"

#include "platform/HostPath.h"
#include "plug/model/ObjReader.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/Reader3ds.h"
#include "plug/model/SubMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "system/file/ClassicBufferFile.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/support/EditableMeshes.h"
#include "tests/plug/support/ImportOracle.h"
#include "tests/plug/support/ModelTriangles.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr u32 kNo = CPlugModelMesh::s_NoMaterial;
constexpr f32 kFar = CPlugModelLodMesh::s_FarDistance;

class ModelOptimize : public CPlugNodCountFixture {};

CPlugModelTree* Tree(const CMwNodRef& held) {
    return static_cast<CPlugModelTree*>(held.Get());
}

CPlugModelLodMesh* Lod(const CMwNodRef& held) {
    return static_cast<CPlugModelLodMesh*>(held.Get());
}

CPlugModelMesh* Mesh(const CMwNodRef& held) {
    return static_cast<CPlugModelMesh*>(held.Get());
}

// A node held by the caller; `keep` sets IsKeepWhenOptim.
CMwNodRef NewNode(const char* name, bool keep, const Iso4& location = {}) {
    CMwNodRef held(new CPlugModelTree);
    Tree(held)->SetIdName(name);
    Tree(held)->SetIsKeepWhenOptim(keep);
    Tree(held)->m_Location = location;
    return held;
}

// A mesh of triangles, each given by its three corners (every corner a vertex of its own).
CMwNodRef NewTriangles(const std::vector<std::array<Vec3, 3>>& triangles, u32 uvLayers = 0) {
    CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = *Mesh(held);
    mesh.SetPolyVertexUvLayerCount(uvLayers);
    for (const auto& corners : triangles) {
        const u32 p = mesh.AddPolygon(3);
        for (u32 c = 0; c < 3; ++c) {
            const u32 v = mesh.AddVertex();
            mesh.SetVertex(v, corners[c]);
            mesh.SetPolygonVertex(p, c, v);
        }
    }
    return held;
}

// A right triangle of legs 1 whose centroid is at (x, y, z).
std::array<Vec3, 3> TriangleAt(f32 x, f32 y, f32 z) {
    return {Vec3{x - 1.0f / 3, y - 1.0f / 3, z}, Vec3{x + 2.0f / 3, y - 1.0f / 3, z},
            Vec3{x - 1.0f / 3, y + 2.0f / 3, z}};
}

// A lod mesh of one level per entry: its distance and its slots (null for an empty one).
CMwNodRef NewLodMesh(const std::vector<std::pair<f32, std::vector<CMwNod*>>>& levels) {
    CMwNodRef held(new CPlugModelLodMesh);
    CPlugModelLodMesh& lod = *Lod(held);
    lod.SetLevelCount(u32(levels.size()));
    for (u32 k = 0; k < levels.size(); ++k) {
        lod.SetLevelDistance(k, levels[k].first);
        lod.SetLevelMeshCount(k, u32(levels[k].second.size()));
        for (u32 i = 0; i < levels[k].second.size(); ++i)
            lod.SetLevelMesh(k, i, static_cast<CPlugModelMesh*>(levels[k].second[i]));
    }
    return held;
}

void AddLodMesh(CPlugModelTree& node, CMwNod* lodMesh, const Iso4& location = {}) {
    const u32 n = node.m_LodMeshes.m_Count;
    std::vector<CPlugModelLodMesh*> lods(node.m_LodMeshes.m_Items, node.m_LodMeshes.m_Items + n);
    std::vector<Iso4> locations(node.m_LodMeshesLocs.m_Items, node.m_LodMeshesLocs.m_Items + n);
    node.SetLodMeshCount(n + 1);
    for (u32 i = 0; i < n; ++i)
        node.m_LodMeshesLocs.m_Items[i] = locations[i];
    node.SetLodMesh(n, static_cast<CPlugModelLodMesh*>(lodMesh));
    node.m_LodMeshesLocs.m_Items[n] = location;
}

void AddSurface(CPlugModelTree& node, CMwNod* mesh, const Iso4& location = {}) {
    const u32 n = node.m_Surfaces.m_Count;
    std::vector<Iso4> locations(node.m_SurfacesLocs.m_Items, node.m_SurfacesLocs.m_Items + n);
    node.SetSurfaceCount(n + 1);
    for (u32 i = 0; i < n; ++i)
        node.m_SurfacesLocs.m_Items[i] = locations[i];
    node.SetSurface(n, static_cast<CPlugModelMesh*>(mesh));
    node.m_SurfacesLocs.m_Items[n] = location;
}

Iso4 At(f32 x, f32 y, f32 z) {
    return Iso4(Mat3{}, Vec3{x, y, z});
}

// A quarter turn about y, then a move.
Iso4 Turned(f32 x, f32 y, f32 z) {
    return Iso4(Mat3{0, 0, 1, 0, 1, 0, -1, 0, 0}, Vec3{x, y, z});
}

Iso4 After(const Iso4& second, const Iso4& first) {
    Iso4 out;
    Iso4::Mult(out, first, second);
    return out;
}

void ExpectIso(const Iso4& actual, const Iso4& expected) {
    EXPECT_TRUE(actual.IsEqual(expected))
        << "t (" << actual.t.x << ", " << actual.t.y << ", " << actual.t.z << ") expected ("
        << expected.t.x << ", " << expected.t.y << ", " << expected.t.z << ")";
}

std::string Name(const CPlugModelTree* node) {
    return node->m_Id.ToString().GetText();
}

// "name(child child ...)", each child's parent checked.
std::string Shape(const CPlugModelTree* node) {
    std::string out = Name(node);
    if (!node->GetChildCount())
        return out;
    out += "(";
    for (u32 i = 0; i < node->GetChildCount(); ++i) {
        EXPECT_EQ(node->GetChild(i)->GetParent(), node) << out;
        out += (i ? " " : "") + Shape(node->GetChild(i));
    }
    return out + ")";
}

// The positions of a mesh's corners, polygon by polygon.
std::vector<std::vector<Vec3>> Corners(const CPlugModelMesh& mesh) {
    std::vector<std::vector<Vec3>> out;
    for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
        const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
        const u32* corners = group.m_Vertices.data() + mesh.GetPolygonCorner(p, 0);
        auto& polygon = out.emplace_back();
        for (u32 c = 0; c < group.m_N; ++c)
            polygon.push_back(mesh.m_Vertices[corners[c]]);
    }
    return out;
}

// The centroids of a mesh's polygons, each through `transform`.
std::vector<Vec3> Centroids(const CPlugModelMesh& mesh, const Iso4& transform = {}) {
    std::vector<Vec3> out;
    for (const std::vector<Vec3>& polygon : Corners(mesh)) {
        Vec3 sum;
        for (const Vec3& p : polygon)
            sum = {sum.x + p.x, sum.y + p.y, sum.z + p.z};
        const f32 n = f32(polygon.size());
        out.emplace_back().SetTransformByIso4({sum.x / n, sum.y / n, sum.z / n}, transform);
    }
    return out;
}

void ExpectNear(const Vec3& actual, const Vec3& expected, f32 tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectConsistent(const CPlugModelMesh& mesh) {
    const char* broken = mesh.FindBrokenRule();
    EXPECT_EQ(broken, nullptr) << broken;
}

// ---- The tree merge ----

// root(A(G*), B, C*(D)) with * kept: A and B fold into the root, G (under the folded A) and C
// survive as the root's children in depth-first order, D folds into C. Every mesh stays where it
// was in space: a lod mesh's new location is its folded nodes' locations applied after its own; G
// takes A's location after its own. Generators and collision meshes travel the same way.
TEST_F(ModelOptimize, TreeMergeFoldsIntoTheSurvivingAncestor) {
    const CMwNodRef mesh = NewTriangles({TriangleAt(0, 0, 0)});
    const CMwNodRef lod = NewLodMesh({{kFar, {mesh.Get()}}});
    const CMwNodRef light(new CPlugMaterial);

    const CMwNodRef root = NewNode("Root", true, At(100, 0, 0));
    Tree(root)->m_RotationPivot = {1, 2, 3};
    Tree(root)->m_ScalePivot = {4, 5, 6};
    AddLodMesh(*Tree(root), lod.Get(), At(0, 0, 7));
    const CMwNodRef a = NewNode("A", false, Turned(1, 0, 0));
    AddLodMesh(*Tree(a), lod.Get(), At(0, 2, 0));
    AddSurface(*Tree(a), mesh.Get(), At(0, 0, 3));
    Tree(a)->SetChildGenCount(1);
    Tree(a)->SetChildGen(0, light.Get());
    Tree(a)->SetChildGenLoc(0, At(5, 0, 0));
    const CMwNodRef g = NewNode("G", true, At(0, 0, 9));
    AddLodMesh(*Tree(g), lod.Get());
    const CMwNodRef b = NewNode("B", false, At(0, 10, 0));
    const CMwNodRef bb = NewNode("BB", false, At(20, 0, 0));
    AddLodMesh(*Tree(bb), lod.Get(), At(0, 0, 1));
    const CMwNodRef c = NewNode("C", true, At(0, 0, 30));
    const CMwNodRef d = NewNode("D", false, At(40, 0, 0));
    AddLodMesh(*Tree(d), lod.Get());
    ASSERT_TRUE(Tree(a)->AddChild(Tree(g)));
    ASSERT_TRUE(Tree(b)->AddChild(Tree(bb)));
    ASSERT_TRUE(Tree(c)->AddChild(Tree(d)));
    for (const CMwNodRef* child : {&a, &b, &c})
        ASSERT_TRUE(Tree(root)->AddChild(Tree(*child)));
    const std::string before = Shape(Tree(root));

    const CMwNodRef merged = MergeModelTree(*Tree(root));
    ASSERT_TRUE(merged);
    const CPlugModelTree& top = *Tree(merged);
    EXPECT_EQ(Shape(&top), "Root(G C)");
    EXPECT_EQ(top.m_Id, Tree(root)->m_Id);
    EXPECT_TRUE(top.IsKeepWhenOptim());
    ExpectIso(top.m_Location, At(100, 0, 0));
    ExpectNear(top.m_RotationPivot, {1, 2, 3});
    ExpectNear(top.m_ScalePivot, {4, 5, 6});

    // The root's own lod mesh, then A's, then BB's (through B), each the shared lod mesh.
    ASSERT_EQ(top.m_LodMeshes.m_Count, 3u);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(top.m_LodMeshes.m_Items[i], Lod(lod));
    ExpectIso(top.m_LodMeshesLocs.m_Items[0], At(0, 0, 7));
    ExpectIso(top.m_LodMeshesLocs.m_Items[1], After(Turned(1, 0, 0), At(0, 2, 0)));
    ExpectIso(top.m_LodMeshesLocs.m_Items[2],
              After(At(0, 10, 0), After(At(20, 0, 0), At(0, 0, 1))));
    ASSERT_EQ(top.m_Surfaces.m_Count, 1u);
    EXPECT_EQ(top.m_Surfaces.m_Items[0], Mesh(mesh));
    ExpectIso(top.m_SurfacesLocs.m_Items[0], After(Turned(1, 0, 0), At(0, 0, 3)));
    ASSERT_EQ(top.m_ChildGens.m_Count, 1u);
    EXPECT_EQ(top.m_ChildGens.m_Items[0], light.Get());
    ExpectIso(top.m_ChildGensLocs.m_Items[0], After(Turned(1, 0, 0), At(5, 0, 0)));

    // G: a new node, A's location applied after its own; C holds D's lod mesh at D's location.
    const CPlugModelTree& newG = *top.GetChild(0);
    EXPECT_NE(&newG, Tree(g));
    ExpectIso(newG.m_Location, After(Turned(1, 0, 0), At(0, 0, 9)));
    ASSERT_EQ(newG.m_LodMeshes.m_Count, 1u);
    ExpectIso(newG.m_LodMeshesLocs.m_Items[0], Iso4{});
    const CPlugModelTree& newC = *top.GetChild(1);
    ExpectIso(newC.m_Location, At(0, 0, 30));
    ASSERT_EQ(newC.m_LodMeshes.m_Count, 1u);
    ExpectIso(newC.m_LodMeshesLocs.m_Items[0], At(40, 0, 0));

    // The source is as it was.
    EXPECT_EQ(Shape(Tree(root)), before);
    EXPECT_EQ(Tree(a)->m_LodMeshes.m_Count, 1u);
    ExpectIso(Tree(g)->m_Location, At(0, 0, 9));
    ExpectIso(Tree(a)->m_LodMeshesLocs.m_Items[0], At(0, 2, 0));
}

// Every mesh of a merged tree lands at the same world position as in the source, whatever is
// kept: the world corners of every lod mesh reference are compared as multisets.
TEST_F(ModelOptimize, TreeMergeKeepsEveryMeshInPlace) {
    const CMwNodRef mesh = NewTriangles({TriangleAt(1, 2, 3)});
    const CMwNodRef lod = NewLodMesh({{kFar, {mesh.Get()}}});
    const auto worldCentroids = [](const CPlugModelTree& root) {
        std::multiset<std::array<long, 3>> out;
        CPlugModelTreeIterator walk;
        walk.Start(const_cast<CPlugModelTree*>(&root), false);
        while (CPlugModelTree* node = walk.Step()) {
            Iso4 world;
            ComputeModelNodeWorldLocation(*node, world);
            for (u32 i = 0; i < node->m_LodMeshes.m_Count; ++i) {
                const Iso4 t = After(world, node->m_LodMeshesLocs.m_Items[i]);
                for (const Vec3& q :
                     Centroids(*node->m_LodMeshes.m_Items[i]->GetLevelMesh(0, 0), t))
                    out.insert({std::lround(q.x * 1000), std::lround(q.y * 1000),
                                std::lround(q.z * 1000)});
            }
        }
        return out;
    };
    // A chain of six nodes and a side branch, the kept ones chosen by bits.
    for (u32 keep = 0; keep < 64; keep += 5) {
        SCOPED_TRACE(keep);
        std::vector<CMwNodRef> nodes;
        nodes.push_back(NewNode("N0", true, Turned(1, 2, 3)));
        for (u32 i = 1; i < 7; ++i) {
            const std::string name = std::string("N") + std::to_string(i);
            nodes.push_back(NewNode(name.c_str(), (keep >> (i - 1)) & 1,
                                    i & 1 ? Turned(f32(i), 0, 1) : At(0, f32(i), 2)));
            AddLodMesh(*Tree(nodes.back()), lod.Get(), At(0, 0, f32(i)));
            const u32 parent = i == 6 ? 2 : i - 1;
            ASSERT_TRUE(Tree(nodes[parent])->AddChild(Tree(nodes.back())));
        }
        const CMwNodRef merged = MergeModelTree(*Tree(nodes[0]));
        EXPECT_EQ(worldCentroids(*Tree(merged)), worldCentroids(*Tree(nodes[0])));
        u32 count = 0;
        CPlugModelTreeIterator walk;
        walk.Start(Tree(merged), false);
        while (walk.Step())
            ++count;
        EXPECT_EQ(count, 1u + std::popcount(keep & 63));
    }
}

// ---- Lod meshes ----

TEST_F(ModelOptimize, LodMeshCompatibility) {
    struct Case {
        const char* what;
        std::vector<f32> distancesB;
        Vec3 sizeB, originB;
        bool compatible;
    };
    const Case cases[] = {
        {"same", {10, kFar}, {0, 0, 0}, {0, 0, 0}, true},
        {"distance 0.001 apart", {10.001f, kFar}, {0, 0, 0}, {0, 0, 0}, false},
        {"distance 0.000001 apart", {10.000001f, kFar}, {0, 0, 0}, {0, 0, 0}, true},
        {"one level less", {10}, {0, 0, 0}, {0, 0, 0}, false},
        {"cell size 0.001 apart", {10, kFar}, {0, 0.001f, 0}, {0, 0, 0}, false},
        {"cell size 0.000001 apart", {10, kFar}, {0, 0.000001f, 0}, {0, 0, 0}, true},
        {"origin 0.001 apart", {10, kFar}, {0, 0, 0}, {0, 0, 0.001f}, false},
    };
    const CMwNodRef a = NewLodMesh({{10, {}}, {kFar, {}}});
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const CMwNodRef b(new CPlugModelLodMesh);
        Lod(b)->SetLevelCount(u32(t.distancesB.size()));
        for (u32 k = 0; k < t.distancesB.size(); ++k)
            Lod(b)->SetLevelDistance(k, t.distancesB[k]);
        Lod(b)->m_SplitGridCellSize = t.sizeB;
        Lod(b)->m_SplitGridOrigin = t.originB;
        EXPECT_EQ(AreLodMeshesCompatible(*Lod(a), *Lod(b)), t.compatible);
        EXPECT_EQ(AreLodMeshesCompatible(*Lod(b), *Lod(a)), t.compatible);
        // Merged, compatible lod meshes give one lod mesh, the others two.
        std::vector<CMwNodRef> out;
        MergeLodMeshes({Lod(a), Lod(b)}, {Iso4{}, Iso4{}}, out);
        EXPECT_EQ(out.size(), t.compatible ? 1u : 2u);
    }
}

TEST_F(ModelOptimize, MeshFormatCompatibility) {
    const CMwNodRef plain = NewTriangles({TriangleAt(0, 0, 0)});
    const CMwNodRef plain2 = NewTriangles({TriangleAt(1, 0, 0)});
    const CMwNodRef layered = NewTriangles({TriangleAt(0, 0, 0)}, 1);
    const CMwNodRef normals = NewTriangles({TriangleAt(0, 0, 0)});
    Mesh(normals)->SetPolyIsVertexNormal(true);
    const CMwNodRef sprites = NewTriangles({TriangleAt(0, 0, 0)});
    Mesh(sprites)->SetSpriteFlags(PlugMeshSpriteFormat::s_DiameterBit | 1);
    struct Case {
        const char* what;
        CPlugModelMesh* a;
        CPlugModelMesh* b;
        bool compatible;
    };
    const Case cases[] = {
        {"both absent", nullptr, nullptr, true},
        {"one absent", Mesh(plain), nullptr, false},
        {"same format", Mesh(plain), Mesh(plain2), true},
        {"texture layers differ", Mesh(plain), Mesh(layered), false},
        {"normals differ", Mesh(plain), Mesh(normals), false},
        {"sprite formats differ", Mesh(plain), Mesh(sprites), false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(AreMeshFormatsCompatible(t.a, t.b), t.compatible);
        EXPECT_EQ(AreMeshFormatsCompatible(t.b, t.a), t.compatible);
    }
}

// Two compatible two-level lod meshes at two locations and one that is not: the first group takes
// the first member's grid and distances; per level the present meshes of both members, in member
// and slot order, sort into format groups (the mesh with a texture layer stays apart), each slot
// the merge of its group at the members' locations. The sources are unchanged.
TEST_F(ModelOptimize, LodMeshMergeByGroupAndFormat) {
    const CMwNodRef near1 = NewTriangles({TriangleAt(0, 0, 0)});
    const CMwNodRef near2 = NewTriangles({TriangleAt(0, 1, 0)});
    const CMwNodRef layered = NewTriangles({TriangleAt(0, 2, 0)}, 1);
    const CMwNodRef far1 = NewTriangles({TriangleAt(0, 3, 0)});
    const CMwNodRef far2 = NewTriangles({TriangleAt(0, 4, 0)});
    const CMwNodRef other = NewTriangles({TriangleAt(0, 5, 0)});
    const CMwNodRef a =
        NewLodMesh({{10, {near1.Get(), nullptr, layered.Get()}}, {kFar, {far1.Get()}}});
    Lod(a)->m_SplitGridCellSize = {5, 0, 0};
    Lod(a)->m_SplitGridOrigin = {1, 0, 0};
    const CMwNodRef b = NewLodMesh({{10.000001f, {near2.Get()}}, {kFar, {nullptr, far2.Get()}}});
    Lod(b)->m_SplitGridCellSize = {5, 0, 0};
    Lod(b)->m_SplitGridOrigin = {1, 0, 0};
    const CMwNodRef c = NewLodMesh({{20, {other.Get()}}, {kFar, {}}});

    std::vector<CMwNodRef> out;
    MergeLodMeshes({Lod(a), nullptr, Lod(c), Lod(b)},
                   {At(100, 0, 0), Iso4{}, At(7, 0, 0), At(200, 0, 0)}, out);
    ASSERT_EQ(out.size(), 2u);
    const CPlugModelLodMesh& ab = *Lod(out[0]);
    ASSERT_EQ(ab.GetLevelCount(), 2u);
    EXPECT_EQ(ab.m_Levels[0].m_Distance, 10.0f);
    EXPECT_EQ(ab.m_Levels[1].m_Distance, kFar);
    ExpectNear(ab.m_SplitGridCellSize, {5, 0, 0});
    ExpectNear(ab.m_SplitGridOrigin, {1, 0, 0});
    ASSERT_EQ(ab.m_Levels[0].m_Meshes.size(), 2u);
    ASSERT_EQ(ab.m_Levels[1].m_Meshes.size(), 1u);
    const auto centroids = [](const CPlugModelMesh* mesh) {
        std::vector<std::array<long, 3>> out;
        for (const Vec3& q : Centroids(*mesh))
            out.push_back({std::lround(q.x), std::lround(q.y), std::lround(q.z)});
        return out;
    };
    using C = std::vector<std::array<long, 3>>;
    EXPECT_EQ(centroids(ab.GetLevelMesh(0, 0)), (C{{100, 0, 0}, {200, 1, 0}}));
    EXPECT_EQ(centroids(ab.GetLevelMesh(0, 1)), (C{{100, 2, 0}}));
    EXPECT_EQ(ab.GetLevelMesh(0, 1)->GetPolyFormat().m_UvLayerCount, 1u);
    EXPECT_EQ(centroids(ab.GetLevelMesh(1, 0)), (C{{100, 3, 0}, {200, 4, 0}}));
    const CPlugModelLodMesh& alone = *Lod(out[1]);
    EXPECT_EQ(alone.m_Levels[0].m_Distance, 20.0f);
    EXPECT_EQ(centroids(alone.GetLevelMesh(0, 0)), (C{{7, 5, 0}}));
    // A level without meshes keeps no slot.
    EXPECT_TRUE(alone.m_Levels[1].m_Meshes.empty());
    for (const CMwNodRef& out1 : out)
        for (const PlugModelLodLevel& level : Lod(out1)->m_Levels)
            for (const CMwNodRef& slot : level.m_Meshes)
                ExpectConsistent(*Mesh(slot));
    // Sources as they were.
    EXPECT_EQ(centroids(Mesh(near1)), (C{{0, 0, 0}}));
    EXPECT_EQ(Lod(a)->GetLevelMesh(0, 0), Mesh(near1));
    EXPECT_EQ(Lod(a)->m_Levels[0].m_Meshes.size(), 3u);
}

// A root with two children, neither kept, each with one mesh at its own location: the tree merge
// gives one node whose two lod meshes carry the children's locations; the per-node pass turns
// them into one lod mesh at the identity whose one level holds one mesh with both triangles where
// they were.
TEST_F(ModelOptimize, TwoFoldedChildrenMergeIntoOneMesh) {
    const CMwNodRef mesh1 = NewTriangles({TriangleAt(0, 0, 0)});
    const CMwNodRef mesh2 = NewTriangles({TriangleAt(0, 0, 0)});
    const CMwNodRef root = NewNode("Root", true);
    const Iso4 where[2] = {At(10, 0, 0), Turned(0, 20, 0)};
    CMwNod* const meshes[2] = {mesh1.Get(), mesh2.Get()};
    std::vector<CMwNodRef> keep;
    for (u32 i = 0; i < 2; ++i) {
        keep.push_back(NewNode(i ? "B" : "A", false, where[i]));
        keep.push_back(NewLodMesh({{kFar, {meshes[i]}}}));
        AddLodMesh(*Tree(keep[2 * i]), keep[2 * i + 1].Get());
        ASSERT_TRUE(Tree(root)->AddChild(Tree(keep[2 * i])));
    }
    const CMwNodRef merged = MergeModelTree(*Tree(root));
    ASSERT_EQ(Tree(merged)->GetChildCount(), 0u);
    ASSERT_EQ(Tree(merged)->m_LodMeshes.m_Count, 2u);
    ExpectIso(Tree(merged)->m_LodMeshesLocs.m_Items[0], where[0]);
    ExpectIso(Tree(merged)->m_LodMeshesLocs.m_Items[1], where[1]);

    const CMwNodRef optimized = OptimizeModelTree(*Tree(root), kPlugModelOptimizePerNode);
    const CPlugModelTree& top = *Tree(optimized);
    ASSERT_EQ(top.m_LodMeshes.m_Count, 1u);
    ExpectIso(top.m_LodMeshesLocs.m_Items[0], Iso4{});
    const CPlugModelLodMesh& lod = *top.m_LodMeshes.m_Items[0];
    ASSERT_EQ(lod.GetLevelCount(), 1u);
    ASSERT_EQ(lod.m_Levels[0].m_Meshes.size(), 1u);
    const std::vector<Vec3> centroids = Centroids(*lod.GetLevelMesh(0, 0));
    ASSERT_EQ(centroids.size(), 2u);
    ExpectNear(centroids[0], {10, 0, 0});
    ExpectNear(centroids[1], {0, 20, 0});
    // The turned triangle: its second corner (2/3, -1/3, 0) goes to (0, -1/3, -2/3) + (0, 20, 0).
    ExpectNear(Corners(*lod.GetLevelMesh(0, 0))[1][1], {0, 20 - 1.0f / 3, -2.0f / 3});
}

// ---- Collision meshes ----

// The collision meshes of a node merge into one: vertices, spheres and ellipsoids placed by their
// mesh's location, material numbers after those received before, a material shared by both meshes
// once after the clean-up. A mesh without material numbers gives its polygons no material, and no
// material (-1) stays none: neither borrows another mesh's entry.
TEST_F(ModelOptimize, SurfaceMerge) {
    const CMwNodRef shared(new CPlugMaterial);
    const CMwNodRef own(new CPlugMaterial);
    const CMwNodRef a = NewTriangles({TriangleAt(0, 0, 0), TriangleAt(3, 0, 0)});
    Mesh(a)->SetPolyIsMaterialIndex(true);
    Mesh(a)->SetMaterialCount(2);
    Mesh(a)->SetMaterial(0, static_cast<CPlugMaterial*>(own.Get()));
    Mesh(a)->SetMaterial(1, static_cast<CPlugMaterial*>(shared.Get()));
    Mesh(a)->SetPolygonMaterial(0, 1);
    Mesh(a)->SetPolygonMaterial(1, kNo);
    Mesh(a)->m_Spheres.push_back({2.0f, {1, 2, 3}, 0});
    Mesh(a)->m_Spheres.push_back({3.0f, {0, 0, 0}, kNo});
    const CMwNodRef b = NewTriangles({TriangleAt(0, 5, 0)});
    Mesh(b)->SetPolyIsMaterialIndex(true);
    Mesh(b)->SetMaterialCount(1);
    Mesh(b)->SetMaterial(0, static_cast<CPlugMaterial*>(shared.Get()));
    Mesh(b)->SetPolygonMaterial(0, 0);
    Mesh(b)->m_Ellipsoids.push_back({{1, 2, 3}, At(0, 1, 0), 0});
    // No material numbers, but a material entry of its own.
    const CMwNodRef c = NewTriangles({TriangleAt(0, 9, 0)});
    Mesh(c)->SetMaterialCount(1);
    Mesh(c)->SetMaterial(0, static_cast<CPlugMaterial*>(own.Get()));

    const CMwNodRef node = NewNode("N", true);
    AddSurface(*Tree(node), a.Get(), At(100, 0, 0));
    AddSurface(*Tree(node), b.Get(), Turned(200, 0, 0));
    AddSurface(*Tree(node), c.Get(), At(300, 0, 0));
    MergeNodeSurfaces(*Tree(node));
    ASSERT_EQ(Tree(node)->m_Surfaces.m_Count, 1u);
    ExpectIso(Tree(node)->m_SurfacesLocs.m_Items[0], Iso4{});
    const CPlugModelMesh& merged = *Tree(node)->m_Surfaces.m_Items[0];
    ExpectConsistent(merged);
    const PlugMeshPolyFormat& format = merged.GetPolyFormat();
    EXPECT_EQ(format.m_Flags & PlugMeshPolyFormat::s_FlagsMask,
              PlugMeshPolyFormat::s_MaterialIndexBit);
    EXPECT_EQ(format.m_UvLayerCount, 0u);
    // The clean-up keeps the named entries, each material once: own (a's sphere), shared.
    ASSERT_EQ(merged.m_Materials.size(), 2u);
    EXPECT_EQ(merged.GetMaterial(0), own.Get());
    EXPECT_EQ(merged.GetMaterial(1), shared.Get());
    const std::vector<Vec3> centroids = Centroids(merged);
    ASSERT_EQ(centroids.size(), 4u);
    const Vec3 expected[4] = {{100, 0, 0}, {103, 0, 0}, {200, 5, 0}, {300, 9, 0}};
    const u32 materials[4] = {1, kNo, 1, kNo};
    for (u32 p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        ExpectNear(centroids[p], expected[p]);
        EXPECT_EQ(merged.m_PolyMaterials[p], materials[p]);
    }
    ASSERT_EQ(merged.m_Spheres.size(), 2u);
    ExpectNear(merged.m_Spheres[0].m_Center, {101, 2, 3});
    EXPECT_EQ(merged.m_Spheres[0].m_Radius, 2.0f);
    EXPECT_EQ(merged.m_Spheres[0].m_Material, 0u);
    EXPECT_EQ(merged.m_Spheres[1].m_Material, kNo);
    ASSERT_EQ(merged.m_Ellipsoids.size(), 1u);
    ExpectIso(merged.m_Ellipsoids[0].m_Location, After(Turned(200, 0, 0), At(0, 1, 0)));
    ExpectNear(merged.m_Ellipsoids[0].m_Radii, {1, 2, 3});
    EXPECT_EQ(merged.m_Ellipsoids[0].m_Material, 1u);
    // The sources are unchanged.
    EXPECT_EQ(Mesh(a)->m_Spheres[0].m_Center.x, 1.0f);
    EXPECT_EQ(Mesh(b)->m_PolyMaterials[0], 0u);
}

TEST_F(ModelOptimize, SurfaceMergeOfNothingGivesNothing) {
    const CMwNodRef empty(new CPlugModelMesh);
    Mesh(empty)->SetMaterialCount(1);
    std::vector<CMwNodRef> out;
    MergeSurfaceMeshes({}, {}, out);
    EXPECT_TRUE(out.empty());
    MergeSurfaceMeshes({Mesh(empty), nullptr, Mesh(empty)}, {Iso4{}, Iso4{}, Iso4{}}, out);
    EXPECT_TRUE(out.empty());
    // A sphere alone is something.
    Mesh(empty)->m_Spheres.push_back({1.0f, {0, 0, 0}, 0});
    MergeSurfaceMeshes({Mesh(empty)}, {At(1, 0, 0)}, out);
    ASSERT_EQ(out.size(), 1u);
    ExpectNear(Mesh(out[0])->m_Spheres[0].m_Center, {1, 0, 0});
    // Locations that are not one per mesh make nothing.
    MergeSurfaceMeshes({Mesh(empty)}, {}, out);
    EXPECT_TRUE(out.empty());
    const CMwNodRef lod = NewLodMesh({{kFar, {}}});
    MergeLodMeshes({Lod(lod), Lod(lod)}, {Iso4{}}, out);
    EXPECT_TRUE(out.empty());
    // A node whose collision meshes hold nothing is left without any.
    Mesh(empty)->m_Spheres.clear();
    const CMwNodRef node = NewNode("N", true);
    AddSurface(*Tree(node), empty.Get(), At(5, 0, 0));
    MergeNodeSurfaces(*Tree(node));
    EXPECT_EQ(Tree(node)->m_Surfaces.m_Count, 0u);
    EXPECT_EQ(Tree(node)->m_SurfacesLocs.m_Count, 0u);
}

// ---- World locations and the grid split ----

TEST_F(ModelOptimize, WorldLocationComposesTheAncestors) {
    const CMwNodRef root = NewNode("R", true, At(1, 0, 0));
    const CMwNodRef mid = NewNode("M", true, Turned(0, 2, 0));
    const CMwNodRef leaf = NewNode("L", true, At(0, 0, 3));
    ASSERT_TRUE(Tree(root)->AddChild(Tree(mid)));
    ASSERT_TRUE(Tree(mid)->AddChild(Tree(leaf)));
    Iso4 world;
    ComputeModelNodeWorldLocation(*Tree(leaf), world);
    ExpectIso(world, After(At(1, 0, 0), After(Turned(0, 2, 0), At(0, 0, 3))));
    // (0, 0, 0) in the leaf: (0, 0, 3), turned to (3, 0, 0), moved by (0, 2, 0) then (1, 0, 0).
    Vec3 q;
    q.SetTransformByIso4({0, 0, 0}, world);
    ExpectNear(q, {4, 2, 0});
    ComputeModelNodeWorldLocation(*Tree(root), world);
    ExpectIso(world, At(1, 0, 0));
}

// A lod mesh of two levels with cell size (10, 0, 0) under a node placed at x = -2 (the lod mesh
// itself at x = +1): triangles with world centroids at x = 3 and x = 14 go to cells 0 and 1, in
// two lod meshes that each take the lod mesh's location; the second level's parts go to the same
// two lod meshes by cell, into their own slot; the new lod meshes carry no grid.
TEST_F(ModelOptimize, GridSplitGathersPartsByCell) {
    const CMwNodRef near = NewTriangles({TriangleAt(4, 0, 0), TriangleAt(15, 0, 0)});
    const CMwNodRef far = NewTriangles({TriangleAt(16, 1, 0), TriangleAt(5, 2, 0)});
    const CMwNodRef lod = NewLodMesh({{50, {near.Get()}}, {kFar, {nullptr, far.Get()}}});
    Lod(lod)->m_SplitGridCellSize = {10, 0, 0};
    const CMwNodRef other = NewLodMesh({{kFar, {near.Get()}}});
    const CMwNodRef root = NewNode("R", true);
    const CMwNodRef node = NewNode("N", true, At(-2, 0, 0));
    ASSERT_TRUE(Tree(root)->AddChild(Tree(node)));
    AddLodMesh(*Tree(node), other.Get(), At(0, 0, 9));
    AddLodMesh(*Tree(node), lod.Get(), At(1, 0, 0));
    AddLodMesh(*Tree(node), other.Get(), At(0, 0, 8));

    SplitNodeLodMeshesByGrid(*Tree(node));
    const CPlugModelTree& n = *Tree(node);
    ASSERT_EQ(n.m_LodMeshes.m_Count, 4u);
    EXPECT_EQ(n.m_LodMeshes.m_Items[0], Lod(other));
    EXPECT_EQ(n.m_LodMeshes.m_Items[3], Lod(other));
    ExpectIso(n.m_LodMeshesLocs.m_Items[0], At(0, 0, 9));
    ExpectIso(n.m_LodMeshesLocs.m_Items[3], At(0, 0, 8));
    const Iso4 world = At(-1, 0, 0);
    const f32 cellX[2] = {3, 14};
    for (u32 c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const CPlugModelLodMesh& part = *n.m_LodMeshes.m_Items[1 + c];
        ExpectIso(n.m_LodMeshesLocs.m_Items[1 + c], At(1, 0, 0));
        EXPECT_FALSE(part.IsSplitGridUsed());
        ExpectNear(part.m_SplitGridOrigin, {0, 0, 0});
        ASSERT_EQ(part.GetLevelCount(), 2u);
        EXPECT_EQ(part.m_Levels[0].m_Distance, 50.0f);
        EXPECT_EQ(part.m_Levels[1].m_Distance, kFar);
        ASSERT_EQ(part.m_Levels[0].m_Meshes.size(), 1u);
        ASSERT_EQ(part.m_Levels[1].m_Meshes.size(), 2u);
        EXPECT_FALSE(part.GetLevelMesh(1, 0));
        const std::vector<Vec3> level0 = Centroids(*part.GetLevelMesh(0, 0), world);
        ASSERT_EQ(level0.size(), 1u);
        EXPECT_NEAR(level0[0].x, cellX[c], 1e-5f);
        const std::vector<Vec3> level1 = Centroids(*part.GetLevelMesh(1, 1), world);
        ASSERT_EQ(level1.size(), 1u);
        EXPECT_NEAR(level1[0].x, cellX[c] + 1, 1e-5f);
    }
}

TEST_F(ModelOptimize, GridSplitNeedsACellLongerThanTheTolerance) {
    const CMwNodRef mesh = NewTriangles({TriangleAt(0, 0, 0), TriangleAt(0.001f, 0, 0)});
    struct Case {
        f32 size;
        u32 lodMeshes;
    };
    // 0.000005: squared 2.5e-11, not above 1e-10; 0.00002 cuts the two centroids apart.
    const Case cases[] = {{0.000005f, 1}, {0.00002f, 2}, {0.0f, 1}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.size);
        const CMwNodRef lod = NewLodMesh({{kFar, {mesh.Get()}}});
        Lod(lod)->m_SplitGridCellSize = {t.size, 0, 0};
        const CMwNodRef node = NewNode("N", true);
        AddLodMesh(*Tree(node), lod.Get());
        SplitNodeLodMeshesByGrid(*Tree(node));
        ASSERT_EQ(Tree(node)->m_LodMeshes.m_Count, t.lodMeshes);
        EXPECT_EQ(Tree(node)->m_LodMeshes.m_Items[0] == Lod(lod), t.lodMeshes == 1);
    }
}

// Called directly with a size too short to cut along any axis, the split gives one lod mesh,
// cell (0, 0, 0), holding the meshes themselves; a split that would carry too much leaves the
// pass's lod mesh as it was.
TEST_F(ModelOptimize, GridSplitEdges) {
    std::vector<std::array<Vec3, 3>> triangles;
    for (u32 i = 0; i < 6; ++i)
        triangles.push_back(TriangleAt(f32(10 * i + 5), 0, 0));
    const CMwNodRef mesh = NewTriangles(triangles);
    const CMwNodRef lod = NewLodMesh({{kFar, {mesh.Get(), nullptr}}});
    std::vector<CMwNodRef> out;
    ASSERT_TRUE(SplitLodMeshByGrid(*Lod(lod), Iso4{}, {0, 0, 0}, {0, 0, 0}, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Lod(out[0])->GetLevelMesh(0, 0), Mesh(mesh));
    EXPECT_EQ(Lod(out[0])->m_Levels[0].m_Meshes.size(), 2u);

    // Bones make each of the six parts carry the whole bone list: beyond four times the source's
    // and a small limit, the split is refused.
    Mesh(mesh)->SetVertexInfluenceCount(1);
    Mesh(mesh)->SetBoneCount(1000);
    const u64 limit = GetSubMeshCarriedLimit();
    SetSubMeshCarriedLimit(16);
    EXPECT_FALSE(SplitLodMeshByGrid(*Lod(lod), Iso4{}, {0, 0, 0}, {10, 0, 0}, out));
    EXPECT_TRUE(out.empty());
    Lod(lod)->m_SplitGridCellSize = {10, 0, 0};
    const CMwNodRef node = NewNode("N", true);
    AddLodMesh(*Tree(node), lod.Get(), At(1, 2, 3));
    SplitNodeLodMeshesByGrid(*Tree(node));
    SetSubMeshCarriedLimit(limit);
    ASSERT_EQ(Tree(node)->m_LodMeshes.m_Count, 1u);
    EXPECT_EQ(Tree(node)->m_LodMeshes.m_Items[0], Lod(lod));
    ExpectIso(Tree(node)->m_LodMeshesLocs.m_Items[0], At(1, 2, 3));
}

// ---- The passes over a tree ----

// Each pass walked over a tree whose every node holds three lod meshes (each to merge and to cut in
// two) and three collision meshes: every node is visited once, in pre-order, and each finds its
// own lists as the pass left them nowhere else: three lod meshes become one, three collision
// meshes one, three lod meshes six.
TEST_F(ModelOptimize, PassesVisitEveryNodeOnce) {
    const CMwNodRef mesh = NewTriangles({TriangleAt(1, 0, 0), TriangleAt(12, 0, 0)});
    std::vector<CMwNodRef> nodes;
    std::vector<CMwNodRef> lods;
    for (u32 i = 0; i < 15; ++i) {
        nodes.push_back(
            NewNode((std::string("N") + std::to_string(i)).c_str(), true, At(0, f32(i), 0)));
        for (u32 k = 0; k < 3; ++k) {
            lods.push_back(NewLodMesh({{kFar, {mesh.Get()}}}));
            Lod(lods.back())->m_SplitGridCellSize = {10, 0, 0};
            AddLodMesh(*Tree(nodes[i]), lods.back().Get(), At(0, 0, f32(k)));
            AddSurface(*Tree(nodes[i]), mesh.Get(), At(0, 0, f32(k)));
        }
        if (i) {
            ASSERT_TRUE(Tree(nodes[(i - 1) / 2])->AddChild(Tree(nodes[i])));
        }
    }
    struct Pass {
        const char* what;
        void (*run)(CPlugModelTree&);
        u32 lodMeshes, surfaces;
    };
    const Pass passes[] = {{"lod meshes", MergeNodeLodMeshes, 1, 3},
                           {"surfaces", MergeNodeSurfaces, 3, 1},
                           {"grid", SplitNodeLodMeshesByGrid, 6, 3}};
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.what);
        const CMwNodRef tree = MergeModelTree(*Tree(nodes[0]));
        std::vector<CPlugModelTree*> visited;
        CPlugModelTreeIterator walk;
        walk.Start(Tree(tree), false);
        while (CPlugModelTree* node = walk.Step()) {
            EXPECT_EQ(node->m_LodMeshes.m_Count, 3u);
            visited.push_back(node);
            pass.run(*node);
        }
        ASSERT_EQ(visited.size(), 15u);
        EXPECT_EQ(std::set<CPlugModelTree*>(visited.begin(), visited.end()).size(), 15u);
        for (CPlugModelTree* node : visited) {
            EXPECT_EQ(node->m_LodMeshes.m_Count, pass.lodMeshes);
            EXPECT_EQ(node->m_Surfaces.m_Count, pass.surfaces);
        }
        // The children are as they were.
        EXPECT_EQ(Shape(Tree(tree)), Shape(Tree(nodes[0])));
    }
}

// The export's sequence on a two-node tree with everything on: the folded child's lod meshes
// merge with the root's, its collision meshes too, then the merged lod mesh (which took the first
// member's grid) is cut by cell.
TEST_F(ModelOptimize, OptimizeRunsThePassesInOrder) {
    const CMwNodRef mesh = NewTriangles({TriangleAt(1, 0, 0), TriangleAt(12, 0, 0)});
    const CMwNodRef lod = NewLodMesh({{kFar, {mesh.Get()}}});
    Lod(lod)->m_SplitGridCellSize = {10, 0, 0};
    const CMwNodRef root = NewNode("R", true);
    const CMwNodRef child = NewNode("C", false, At(0, 5, 0));
    ASSERT_TRUE(Tree(root)->AddChild(Tree(child)));
    for (const CMwNodRef* node : {&root, &child}) {
        AddLodMesh(*Tree(*node), lod.Get());
        AddSurface(*Tree(*node), mesh.Get());
    }
    const struct {
        u32 passes;
        u32 lodMeshes, surfaces;
    } cases[] = {{0, 4, 2},
                 {kPlugModelOptimizePerNode, 2, 2},
                 {kPlugModelOptimizeSurfaceMerge, 4, 1},
                 {kPlugModelOptimizePerNode | kPlugModelOptimizeSurfaceMerge, 2, 1}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.passes);
        const CMwNodRef optimized = OptimizeModelTree(*Tree(root), t.passes);
        const CPlugModelTree& top = *Tree(optimized);
        EXPECT_EQ(top.GetChildCount(), 0u);
        EXPECT_EQ(top.m_LodMeshes.m_Count, t.lodMeshes);
        EXPECT_EQ(top.m_Surfaces.m_Count, t.surfaces);
        // Each lod mesh is one cell's: its centroids all in one cell.
        for (u32 i = 0; i < top.m_LodMeshes.m_Count; ++i) {
            const CPlugModelLodMesh& part = *top.m_LodMeshes.m_Items[i];
            EXPECT_FALSE(part.IsSplitGridUsed());
            std::set<i32> cells;
            for (const Vec3& q :
                 Centroids(*part.GetLevelMesh(0, 0), top.m_LodMeshesLocs.m_Items[i]))
                cells.insert(GridCellIndex(q.x, 0, 10));
            EXPECT_EQ(cells.size(), 1u);
        }
    }
    EXPECT_EQ(Tree(root)->m_LodMeshes.m_Items[0], Lod(lod));
    EXPECT_EQ(Mesh(mesh)->GetPolyCount(), 2u);
}

// ---- A real model ----

// A glTF engine model of 83 nodes, none kept below the root, every mesh in a one-level lod mesh:
// the tree merge and the per-node pass leave the root with one lod mesh whose one level holds one
// mesh. Placed by the root's location, its box is the box of assimp's pre-transformed vertices
// and its area assimp's to 1e-4.
TEST_F(ModelOptimize, RealModelMergesToAssimpPreTransformed) {
    const std::string path = std::string(modeltri::kModelFolder) +
                             "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
    modeltri::Scene scene;
    std::vector<modeltri::Mesh> placed;
    std::string error;
    ASSERT_TRUE(modeltri::LoadScene(path, scene, &error)) << error;
    ASSERT_TRUE(modeltri::LoadTriangles(path, placed, &error)) << error;
    ASSERT_EQ(scene.nodes.size(), 83u);
    ASSERT_EQ(scene.meshes.size(), 34u);

    std::vector<CMwNodRef> meshes, lods, nodes;
    for (const modeltri::Mesh& source : scene.meshes) {
        meshes.push_back(editmesh::MeshOf(source));
        lods.push_back(NewLodMesh({{kFar, {meshes.back().Get()}}}));
    }
    u32 references = 0;
    for (const modeltri::SceneNode& source : scene.nodes) {
        const auto& t = source.transform;
        nodes.push_back(NewNode(source.name.c_str(), source.parent < 0,
                                Iso4(Mat3{f32(t[0]), f32(t[1]), f32(t[2]), f32(t[4]), f32(t[5]),
                                          f32(t[6]), f32(t[8]), f32(t[9]), f32(t[10])},
                                     Vec3{f32(t[3]), f32(t[7]), f32(t[11])})));
        for (unsigned m : source.meshes)
            AddLodMesh(*Tree(nodes.back()), lods[m].Get());
        references += u32(source.meshes.size());
        if (source.parent >= 0) {
            ASSERT_TRUE(Tree(nodes[source.parent])->AddChild(Tree(nodes.back())));
        }
    }
    ASSERT_EQ(references, 115u);
    ASSERT_EQ(Tree(nodes[0])->GetHeight(), 6u);

    const CMwNodRef merged = MergeModelTree(*Tree(nodes[0]));
    CPlugModelTree& root = *Tree(merged);
    EXPECT_EQ(root.GetChildCount(), 0u);
    EXPECT_EQ(root.m_LodMeshes.m_Count, 115u);
    MergeNodeLodMeshes(root);
    ASSERT_EQ(root.m_LodMeshes.m_Count, 1u);
    const CPlugModelLodMesh& lod = *root.m_LodMeshes.m_Items[0];
    ASSERT_EQ(lod.GetLevelCount(), 1u);
    ASSERT_EQ(lod.m_Levels[0].m_Meshes.size(), 1u);
    const CPlugModelMesh& mesh = *lod.GetLevelMesh(0, 0);
    ExpectConsistent(mesh);

    const auto area = [](const std::array<double, 3>& a, const std::array<double, 3>& b,
                         const std::array<double, 3>& c) {
        const double e[2][3] = {{b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                                {c[0] - a[0], c[1] - a[1], c[2] - a[2]}};
        const double x = e[0][1] * e[1][2] - e[0][2] * e[1][1],
                     y = e[0][2] * e[1][0] - e[0][0] * e[1][2],
                     z = e[0][0] * e[1][1] - e[0][1] * e[1][0];
        return 0.5 * std::sqrt(x * x + y * y + z * z);
    };
    std::array<double, 3> low{}, high{}, ourLow{}, ourHigh{};
    low.fill(INFINITY);
    high.fill(-INFINITY);
    ourLow = low;
    ourHigh = high;
    double theirArea = 0, ourArea = 0;
    for (const modeltri::Mesh& part : placed)
        for (size_t t = 0; t + 2 < part.indices.size(); t += 3) {
            std::array<double, 3> p[3];
            for (u32 k = 0; k < 3; ++k)
                for (u32 a = 0; a < 3; ++a) {
                    p[k][a] = part.positions[part.indices[t + k]][a];
                    low[a] = std::min(low[a], p[k][a]);
                    high[a] = std::max(high[a], p[k][a]);
                }
            theirArea += area(p[0], p[1], p[2]);
        }
    // The merged mesh is in the root's frame; the root's location places it in the world.
    for (const std::vector<Vec3>& polygon : Corners(mesh)) {
        ASSERT_EQ(polygon.size(), 3u);
        std::array<double, 3> p[3];
        for (u32 k = 0; k < 3; ++k) {
            Vec3 q;
            q.SetTransformByIso4(polygon[k], root.m_Location);
            p[k] = {q.x, q.y, q.z};
            for (u32 a = 0; a < 3; ++a) {
                ourLow[a] = std::min(ourLow[a], p[k][a]);
                ourHigh[a] = std::max(ourHigh[a], p[k][a]);
            }
        }
        ourArea += area(p[0], p[1], p[2]);
    }
    EXPECT_NEAR(ourArea, theirArea, 1e-4 * theirArea);
    for (u32 a = 0; a < 3; ++a) {
        const double tolerance = 1e-6 * (high[a] - low[a]);
        EXPECT_NEAR(ourLow[a], low[a], tolerance) << a;
        EXPECT_NEAR(ourHigh[a], high[a], tolerance) << a;
    }
}

// A point in double, placed by a transform.
std::array<double, 3> Placed(const Vec3& p, const Iso4& t) {
    const Mat3& r = t.R;
    return {r.m00 * double(p.x) + r.m01 * double(p.y) + r.m02 * double(p.z) + t.t.x,
            r.m10 * double(p.x) + r.m11 * double(p.y) + r.m12 * double(p.z) + t.t.y,
            r.m20 * double(p.x) + r.m21 * double(p.y) + r.m22 * double(p.z) + t.t.z};
}

// Newell's vector area of a polygon, exact for a planar one.
double Area(const std::vector<std::array<double, 3>>& corners) {
    double n[3] = {0, 0, 0};
    for (size_t i = 0; i < corners.size(); ++i) {
        const auto& a = corners[i];
        const auto& b = corners[(i + 1) % corners.size()];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

struct RealSplitCase {
    const char* file;
    CPlugModel* (*read)(CClassicBuffer& stream);
    importoracle::AssimpRead how;
    // Whether our reader keeps every triangle assimp reads (one that cleans its meshes drops the
    // degenerate ones).
    bool sameTriangles;
};

// Every lod mesh of a real model read by our reader is given the cell size (1, 1, 1) and cut by
// the grid pass on its node: the parts hold the model's triangles, every part's polygons have
// their centroids (computed here in double from the positions, placed in the world) in one cell,
// no two parts of a lod mesh share a cell, and the parts' areas add up to assimp's area of the
// file.
void CheckRealGridSplit(const RealSplitCase& t) {
    SCOPED_TRACE(t.file);
    const std::string path = std::string(modeltri::kModelFolder) + t.file;
    importoracle::Figures theirs;
    std::string error;
    ASSERT_TRUE(importoracle::AssimpFigures(path, t.how, theirs, &error)) << error;
    CClassicBufferFile file;
    ASSERT_EQ(file.Open(CClassicWideString(platform::FromHostPath(path).c_str()), false, false,
                        false, false),
              1u);
    const CMwNodRef model(t.read(file));
    file.Close();
    ASSERT_TRUE(model);
    CPlugModelTree* root = static_cast<CPlugModel*>(model.Get())->GetModelTree();
    ASSERT_TRUE(root);

    const auto triangles = [](const CPlugModelMesh& mesh) {
        u64 count = 0;
        for (u32 p = 0; p < mesh.GetPolyCount(); ++p)
            count += mesh.GetPolygonGroup(p).m_N - 2;
        return count;
    };
    u64 before = 0, after = 0, parts = 0;
    double area = 0;
    CPlugModelTreeIterator walk;
    walk.Start(root, false);
    while (CPlugModelTree* node = walk.Step()) {
        for (u32 i = 0; i < node->m_LodMeshes.m_Count; ++i) {
            CPlugModelLodMesh& lod = *node->m_LodMeshes.m_Items[i];
            for (u32 j = 0; j < lod.m_Levels[0].m_Meshes.size(); ++j)
                before += lod.GetLevelMesh(0, j) ? triangles(*lod.GetLevelMesh(0, j)) : 0;
            lod.m_SplitGridCellSize = {1, 1, 1};
        }
        const u32 sources = node->m_LodMeshes.m_Count;
        SplitNodeLodMeshesByGrid(*node);
        EXPECT_GE(node->m_LodMeshes.m_Count, sources);
        Iso4 world;
        ComputeModelNodeWorldLocation(*node, world);
        std::set<std::array<i64, 3>> cells;
        for (u32 i = 0; i < node->m_LodMeshes.m_Count; ++i) {
            const CPlugModelLodMesh& part = *node->m_LodMeshes.m_Items[i];
            EXPECT_FALSE(part.IsSplitGridUsed());
            const Iso4 t = After(world, node->m_LodMeshesLocs.m_Items[i]);
            // The cells each centroid may be in (its lowest and highest index per axis, a point
            // on a cell's face belonging to both): the part's common one is their intersection.
            std::array<i64, 3> low{INT64_MIN, INT64_MIN, INT64_MIN};
            std::array<i64, 3> high{INT64_MAX, INT64_MAX, INT64_MAX};
            for (const PlugModelLodLevel& level : part.m_Levels)
                for (const CMwNodRef& slot : level.m_Meshes) {
                    if (!slot)
                        continue;
                    const CPlugModelMesh& mesh = *Mesh(slot);
                    ExpectConsistent(mesh);
                    after += triangles(mesh);
                    for (const std::vector<Vec3>& polygon : Corners(mesh)) {
                        std::array<double, 3> centroid{0, 0, 0};
                        std::vector<std::array<double, 3>> corners;
                        for (const Vec3& p : polygon) {
                            corners.push_back(Placed(p, t));
                            for (u32 a = 0; a < 3; ++a)
                                centroid[a] += double(p.GetComponentPtr(a)[0]) / polygon.size();
                        }
                        area += Area(corners);
                        const auto q =
                            Placed(Vec3{f32(centroid[0]), f32(centroid[1]), f32(centroid[2])}, t);
                        for (u32 a = 0; a < 3; ++a) {
                            low[a] = std::max(low[a], i64(std::ceil(q[a] - 1 - 1e-4)));
                            high[a] = std::min(high[a], i64(std::floor(q[a] + 1e-4)));
                        }
                    }
                }
            ++parts;
            for (u32 a = 0; a < 3; ++a) {
                ASSERT_LE(low[a], high[a]) << "part " << i << " spans cells along axis " << a;
            }
            cells.insert({low[0], low[1], low[2]});
        }
        // The parts of one lod mesh lie in distinct cells.
        if (sources == 1) {
            EXPECT_EQ(cells.size(), node->m_LodMeshes.m_Count);
        }
    }
    EXPECT_EQ(after, before);
    if (t.sameTriangles) {
        EXPECT_EQ(after, theirs.triangles);
    }
    EXPECT_GT(parts, 1u);
    EXPECT_NEAR(area, theirs.area, 1e-5 * theirs.area);
}

TEST_F(ModelOptimize, GridSplitOfRealModels) {
    const RealSplitCase cases[] = {
        {"3DS/fels.3ds", [](CClassicBuffer& stream) { return Read3ds(stream, {}); },
         importoracle::AssimpRead::TriangulatePreTransform, false},
        {"OBJ/spider.obj", ReadObj, importoracle::AssimpRead::Triangulate, true},
    };
    for (const RealSplitCase& t : cases)
        CheckRealGridSplit(t);
}

} // namespace
