// The export of an editable model into a scene tree and a solid: where the visuals of a node's
// meshes go (on the node, on part holders, in level trees), the node map, the child generators
// (models expanded, lights, tree generators, other classes warned about), the collision surfaces,
// models that reach themselves, and what the export changes on the model.
#include "plug/model/ModelExport.h"

#include "plug/PlugStart.h"
#include "plug/model/MeshToVisual.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugLight.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugGenerationBudget.h"
#include "plug/tree/PlugModelFences.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeLight.h"
#include "plug/tree/PlugTreeVisualMip.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisual.h"
#include "script/block/MwCmdBlockMain.h"
#include "script/system/SystemCmd.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptExpressions.h"
#include "tests/script/support/ScriptStatements.h"
#include "tests/script/support/ScriptSystemCmds.h"
#include "tests/script/support/ScriptTimeHost.h"
#include "tests/system/SystemTestSupport.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

class ModelExport : public CPlugNodCountFixture {};

CPlugModelTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugModelTree*>(held.Get());
}

CPlugModelMesh* Mesh(const CMwNodRef& held) {
    return static_cast<CPlugModelMesh*>(held.Get());
}

CPlugTree* Tree(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

CPlugModel* Model(const CMwNodRef& held) {
    return static_cast<CPlugModel*>(held.Get());
}

CPlugMaterial* Material(const CMwNodRef& held) {
    return static_cast<CPlugMaterial*>(held.Get());
}

std::string IdOf(CPlugTree* tree) {
    return tree->m_Id.ToString().GetText();
}

Iso4 Moved(f32 x, f32 y, f32 z) {
    Iso4 iso;
    iso.t = Vec3{x, y, z};
    return iso;
}

// A mesh named `name` of one triangle per material number (none: one triangle, no materials).
CMwNodRef NewMesh(const char* name, const std::vector<CPlugMaterial*>& materials = {}) {
    CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = *Mesh(held);
    mesh.SetIdName(name);
    const u32 triangles = materials.empty() ? 1 : u32(materials.size());
    if (!materials.empty()) {
        mesh.SetPolyIsMaterialIndex(true);
        mesh.SetMaterialCount(u32(materials.size()));
        for (u32 m = 0; m < materials.size(); ++m)
            mesh.SetMaterial(m, materials[m]);
    }
    for (u32 t = 0; t < triangles; ++t) {
        const u32 p = mesh.AddPolygon(3);
        const Vec3 corners[3] = {{f32(t), 0, 0}, {f32(t) + 1, 0, 0}, {f32(t), 1, 0}};
        for (u32 c = 0; c < 3; ++c) {
            const u32 v = mesh.AddVertex();
            mesh.SetVertex(v, corners[c]);
            mesh.SetPolygonVertex(p, c, v);
        }
        if (!materials.empty())
            mesh.SetPolygonMaterial(p, t);
    }
    return held;
}

// A lod mesh of one level per entry: its distance and its meshes.
CMwNodRef NewLod(const std::vector<std::pair<f32, std::vector<CMwNod*>>>& levels) {
    CMwNodRef held(new CPlugModelLodMesh);
    auto* lod = static_cast<CPlugModelLodMesh*>(held.Get());
    lod->SetLevelCount(u32(levels.size()));
    for (u32 l = 0; l < levels.size(); ++l) {
        lod->SetLevelDistance(l, levels[l].first);
        lod->SetLevelMeshCount(l, u32(levels[l].second.size()));
        for (u32 s = 0; s < levels[l].second.size(); ++s)
            lod->SetLevelMesh(l, s, static_cast<CPlugModelMesh*>(levels[l].second[s]));
    }
    return held;
}

CMwNodRef NewNode(const char* name, const Iso4& location = {}) {
    CMwNodRef held(new CPlugModelTree);
    Node(held)->SetIdName(name);
    Node(held)->m_Location = location;
    return held;
}

void AddLod(CPlugModelTree& node, const CMwNodRef& lod, const Iso4& location = {}) {
    const u32 i = node.m_LodMeshes.m_Count;
    node.SetLodMeshCount(i + 1);
    node.SetLodMesh(i, static_cast<CPlugModelLodMesh*>(lod.Get()));
    node.m_LodMeshesLocs.m_Items[i] = location;
}

void SetGens(CPlugModelTree& node, const std::vector<std::pair<CMwNod*, Iso4>>& gens) {
    node.SetChildGenCount(u32(gens.size()));
    for (u32 i = 0; i < gens.size(); ++i) {
        node.SetChildGen(i, gens[i].first);
        node.SetChildGenLoc(i, gens[i].second);
    }
}

CMwNodRef NewModel(const CMwNodRef& tree) {
    CMwNodRef held(new CPlugModel);
    Model(held)->SetModelTree(Node(tree));
    return held;
}

CMwNodRef NewMaterial() {
    return CMwNodRef(new CPlugMaterial(new CPlugShaderApply));
}

// Collects the Plug library's messages while it lives.
struct CMessageCapture {
    CMessageCapture() { s_Lines.clear(), m_Old = SetPlugMessageOutput(&Capture); }
    ~CMessageCapture() { SetPlugMessageOutput(m_Old); }
    CMessageCapture(const CMessageCapture&) = delete;
    CMessageCapture& operator=(const CMessageCapture&) = delete;
    static void Capture(i32 level, const char* line) {
        s_Lines.push_back(std::to_string(level) + ":" + line);
    }
    static inline std::vector<std::string> s_Lines;
    PlugMessageOutput m_Old = nullptr;
};

TEST_F(ModelExport, SingleMeshGoesOnTheNodeWithItsMaterialAndLocation) {
    const CMwNodRef material = NewMaterial();
    const CMwNodRef mesh = NewMesh("Hull", {Material(material)});
    const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {mesh.Get()}}});
    const CMwNodRef root = NewNode("Body", Moved(1, 2, 3));
    AddLod(*Node(root), lod);
    const CMwNodRef model = NewModel(root);

    const CMwNodRef tree = ExportModelTree(*Model(model), {});
    CPlugTree& out = *Tree(tree);
    EXPECT_EQ(IdOf(&out), "Body");
    EXPECT_NE(out.GetVisual(), nullptr);
    EXPECT_EQ(out.GetMaterial(), Material(material));
    EXPECT_EQ(out.GetShader(), Material(material)->GetShader());
    EXPECT_TRUE(out.m_Location.IsEqual(Moved(1, 2, 3)));
    EXPECT_TRUE(out.HasFlag(CPlugTree::s_UseLocationBit));
    EXPECT_EQ(out.GetChildCount(), 0u);
    EXPECT_FALSE(out.IsRooted());
}

// Where a node's meshes go: several materials, or a node map, put each part on a holder child.
TEST_F(ModelExport, PartsGoOnHoldersNamedAfterTheMesh) {
    const CMwNodRef red = NewMaterial();
    const CMwNodRef blue = NewMaterial();
    const CMwNodRef two = NewMesh("Mesh", {Material(red), Material(blue)});
    const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {two.Get()}}});
    const CMwNodRef root = NewNode("Body");
    AddLod(*Node(root), lod);
    const CMwNodRef model = NewModel(root);

    CPlugModelExportOptions options;
    options.m_SetRooted = 1;
    const CMwNodRef tree = ExportModelTree(*Model(model), options);
    CPlugTree& out = *Tree(tree);
    EXPECT_EQ(out.GetVisual(), nullptr);
    ASSERT_EQ(out.GetChildCount(), 2u);
    const CPlugMaterial* expected[2] = {Material(red), Material(blue)};
    for (u32 i = 0; i < 2; ++i) {
        CPlugTree* holder = out.GetChild(i);
        EXPECT_EQ(IdOf(holder), "Mesh_" + std::to_string(i));
        EXPECT_NE(holder->GetVisual(), nullptr);
        EXPECT_EQ(holder->GetMaterial(), expected[i]);
        EXPECT_TRUE(holder->IsRooted());
    }
    // The model's mesh keeps both materials: the parts are new meshes.
    EXPECT_EQ(Mesh(two)->m_Materials.size(), 2u);
}

TEST_F(ModelExport, NodeMapNamesEveryNodeItsParentAndItsLodHolder) {
    const CMwNodRef mesh = NewMesh("Wheel");
    const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {mesh.Get()}}});
    const CMwNodRef root = NewNode("Body");
    const CMwNodRef left = NewNode("Left");
    const CMwNodRef right = NewNode("Right");
    const CMwNodRef tip = NewNode("Tip");
    AddLod(*Node(left), lod);
    Node(root)->AddChild(Node(left));
    Node(root)->AddChild(Node(right));
    Node(left)->AddChild(Node(tip));
    const CMwNodRef model = NewModel(root);

    std::vector<CPlugModelExportNode> map(3);
    CPlugModelExportOptions options;
    options.m_OutNodeMap = &map;
    const CMwNodRef tree = ExportModelTree(*Model(model), options);

    ASSERT_EQ(map.size(), 4u);
    const CPlugModelTree* nodes[4] = {Node(root), Node(left), Node(tip), Node(right)};
    const i32 parents[4] = {-1, 0, 1, 0};
    const std::vector<u32> childs[4] = {{1, 3}, {2}, {}, {}};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(map[i].m_ModelNode, nodes[i]) << i;
        EXPECT_EQ(map[i].m_ParentIndex, parents[i]) << i;
        EXPECT_EQ(map[i].m_ChildIndices, childs[i]) << i;
        EXPECT_EQ(map[i].m_Scales[0], 1.0f);
    }
    EXPECT_EQ(map[0].m_Tree, Tree(tree));
    // The single mesh goes on a slot child that the record names, its visual on the part holder
    // below it.
    CPlugTree* leftTree = map[1].m_Tree;
    ASSERT_EQ(leftTree, Tree(tree)->GetChild(0));
    ASSERT_NE(map[1].m_LodTree, nullptr);
    EXPECT_EQ(map[1].m_LodTree->m_Parent, leftTree);
    ASSERT_EQ(map[1].m_LodTree->GetChildCount(), 1u);
    EXPECT_EQ(IdOf(map[1].m_LodTree->GetChild(0)), "Wheel_0");
    EXPECT_NE(map[1].m_LodTree->GetChild(0)->GetVisual(), nullptr);
    EXPECT_EQ(leftTree->GetVisual(), nullptr);
    EXPECT_EQ(map[0].m_LodTree, nullptr);
}

TEST_F(ModelExport, LevelsBecomeLevelTreesAtTheirDistances) {
    const CMwNodRef near = NewMesh("Near");
    const CMwNodRef extra = NewMesh("Extra");
    const CMwNodRef mid = NewMesh("Mid");
    const CMwNodRef far = NewMesh("Far");
    const CMwNodRef lod = NewLod({{10.0f, {near.Get(), nullptr, extra.Get()}},
                                  {50.0f, {mid.Get()}},
                                  {CPlugModelLodMesh::s_FarDistance, {far.Get()}}});
    const CMwNodRef root = NewNode("Body");
    AddLod(*Node(root), lod);
    const CMwNodRef model = NewModel(root);

    const CMwNodRef tree = ExportModelTree(*Model(model), {});
    ASSERT_EQ(Tree(tree)->GetChildCount(), 1u);
    CPlugTree* child = Tree(tree)->GetChild(0);
    ASSERT_TRUE(child->IsKindOf(CPlugTreeVisualMip::s_ClassId));
    auto* mip = static_cast<CPlugTreeVisualMip*>(child);
    ASSERT_EQ(mip->GetLevelCount(), 3u);
    const f32 distances[3] = {10.0f, 50.0f, CPlugModelLodMesh::s_FarDistance};
    for (u32 l = 0; l < 3; ++l) {
        EXPECT_EQ(mip->m_LevelDescsFarZ[l], distances[l]) << l;
        EXPECT_NE(mip->GetLevel(l)->GetVisual(), nullptr) << l;
    }
    // The further mesh of the first level (an empty slot passed over) goes on a child of its
    // level tree.
    ASSERT_EQ(mip->GetLevel(0)->GetChildCount(), 1u);
    EXPECT_NE(mip->GetLevel(0)->GetChild(0)->GetVisual(), nullptr);
}

// A lod mesh's levels go into the level node in one step: the order one-by-one insertion gives
// (nearest first, ties in their order, a NaN distance after the levels before it), with the
// node's lookup rebuilt once however many levels there are, not once per level.
TEST_F(ModelExport, LevelsInsertedInOneStep) {
    constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
    // Level l has a mesh of l + 1 triangles: its level tree tells it by its vertex count.
    const f32 distances[] = {30.0f, 10.0f, kNaN, 20.0f, 10.0f, 5.0f};
    std::vector<CMwNodRef> meshes;
    std::vector<std::pair<f32, std::vector<CMwNod*>>> levels;
    CMwNodRef referenceHeld(new CPlugTreeVisualMip);
    auto* reference = static_cast<CPlugTreeVisualMip*>(referenceHeld.Get());
    for (u32 l = 0; l < std::size(distances); ++l) {
        const CMwNodRef& mesh = meshes.emplace_back(new CPlugModelMesh);
        for (u32 t = 0; t <= l; ++t) {
            const u32 p = Mesh(mesh)->AddPolygon(3);
            for (u32 c = 0; c < 3; ++c) {
                const u32 v = Mesh(mesh)->AddVertex();
                Mesh(mesh)->SetVertex(v, Vec3{f32(3 * t + (c == 1)), f32(c == 2), 0});
                Mesh(mesh)->SetPolygonVertex(p, c, v);
            }
        }
        levels.push_back({distances[l], {mesh.Get()}});
        // The reference level tree carries the level number as its vertex count would.
        const CMwNodRef tree(new CPlugTree);
        Tree(tree)->SetIdName(std::to_string(3 * (l + 1)).c_str());
        ASSERT_TRUE(reference->InsertLevel(Tree(tree), distances[l]));
    }
    const CMwNodRef lod = NewLod(levels);
    const CMwNodRef root = NewNode("Body");
    AddLod(*Node(root), lod);
    const CMwNodRef model = NewModel(root);

    const CMwNodRef tree = ExportModelTree(*Model(model), {});
    ASSERT_EQ(Tree(tree)->GetChildCount(), 1u);
    ASSERT_TRUE(Tree(tree)->GetChild(0)->IsKindOf(CPlugTreeVisualMip::s_ClassId));
    auto* mip = static_cast<CPlugTreeVisualMip*>(Tree(tree)->GetChild(0));
    ASSERT_EQ(mip->GetLevelCount(), std::size(distances));
    for (u32 i = 0; i < mip->GetLevelCount(); ++i) {
        EXPECT_EQ(std::to_string(mip->GetLevel(i)->GetVertexCount(false)),
                  IdOf(reference->GetLevel(i)))
            << i;
        EXPECT_EQ(std::bit_cast<u32>(mip->m_LevelDescsFarZ[i]),
                  std::bit_cast<u32>(reference->m_LevelDescsFarZ[i]))
            << i;
    }
    EXPECT_EQ(mip->GetLookupRebuildCount(), 1u);

    // Many levels, nearest last (the worst order one at a time): still one rebuild.
    constexpr u32 kMany = 5000;
    const CMwNodRef manyLod(new CPlugModelLodMesh);
    auto* many = static_cast<CPlugModelLodMesh*>(manyLod.Get());
    many->SetLevelCount(kMany);
    for (u32 l = 0; l < kMany; ++l)
        many->SetLevelDistance(l, f32(kMany - l));
    const CMwNodRef manyRoot = NewNode("Many");
    AddLod(*Node(manyRoot), manyLod);
    const CMwNodRef manyModel = NewModel(manyRoot);
    const CMwNodRef manyTree = ExportModelTree(*Model(manyModel), {});
    ASSERT_EQ(Tree(manyTree)->GetChildCount(), 1u);
    auto* manyMip = static_cast<CPlugTreeVisualMip*>(Tree(manyTree)->GetChild(0));
    ASSERT_EQ(manyMip->GetLevelCount(), kMany);
    EXPECT_EQ(manyMip->m_LevelDescsFarZ[0], 1.0f);
    EXPECT_EQ(manyMip->m_LevelDescsFarZ[kMany - 1], f32(kMany));
    EXPECT_EQ(manyMip->GetLookupRebuildCount(), 1u);
}

TEST_F(ModelExport, ChildGeneratorsByClass) {
    const CMwNodRef wheelMesh = NewMesh("Rim");
    const CMwNodRef wheelLod = NewLod({{CPlugModelLodMesh::s_FarDistance, {wheelMesh.Get()}}});
    const CMwNodRef wheelRoot = NewNode("Wheel", Moved(0, 1, 0));
    const CMwNodRef wheelHub = NewNode("Hub");
    AddLod(*Node(wheelRoot), wheelLod);
    Node(wheelRoot)->AddChild(Node(wheelHub));
    const CMwNodRef wheel = NewModel(wheelRoot);
    const CMwNodRef light(new CPlugLight);
    const CMwNodRef stray = NewMesh("Stray");

    const CMwNodRef root = NewNode("Body");
    SetGens(*Node(root), {{wheel.Get(), Moved(5, 0, 0)},
                          {light.Get(), Moved(0, 0, 7)},
                          {stray.Get(), Moved(0, 0, 0)}});
    const CMwNodRef model = NewModel(root);

    // The copy: the model expanded into a child whose nodes lost IsKeepWhenOptim, placed by the
    // generator's location after its own; the light stays a generator.
    const CMwNodRef copy = CopyModelTree(*Node(root));
    ASSERT_EQ(Node(copy)->GetChildCount(), 1u);
    CPlugModelTree* expanded = Node(copy)->GetChild(0);
    EXPECT_TRUE(expanded->m_Location.IsEqual(Moved(5, 1, 0)));
    EXPECT_FALSE(expanded->IsKeepWhenOptim());
    EXPECT_FALSE(expanded->GetChild(0)->IsKeepWhenOptim());
    EXPECT_TRUE(Node(wheelRoot)->IsKeepWhenOptim());
    EXPECT_EQ(Node(copy)->m_ChildGens.m_Count, 2u);
    EXPECT_EQ(expanded->m_LodMeshes.m_Items[0], Node(wheelRoot)->m_LodMeshes.m_Items[0]);

    const CMessageCapture messages;
    const CMwNodRef tree = ExportModelTree(*Model(model), {});
    ASSERT_EQ(Tree(tree)->GetChildCount(), 2u);
    CPlugTree* wheelTree = Tree(tree)->GetChild(0);
    EXPECT_EQ(IdOf(wheelTree), "Wheel");
    EXPECT_NE(wheelTree->GetVisual(), nullptr);
    EXPECT_EQ(wheelTree->GetChildCount(), 1u);
    CPlugTree* lightTree = Tree(tree)->GetChild(1);
    ASSERT_TRUE(lightTree->IsKindOf(CPlugTreeLight::s_ClassId));
    EXPECT_EQ(static_cast<CPlugTreeLight*>(lightTree)->GetPlugLight(), light.Get());
    EXPECT_TRUE(lightTree->m_Location.IsEqual(Moved(0, 0, 7)));
    EXPECT_TRUE(lightTree->HasFlag(CPlugTree::s_UseLocationBit));
    ASSERT_EQ(messages.s_Lines.size(), 1u);
    EXPECT_EQ(messages.s_Lines[0],
              "1: while exporting tree(Body), gen of unsupported classid ( 151 465 984)\r\n");
}

TEST_F(ModelExport, TreeGeneratorGetsANodeThatGenerates) {
    // A model without a tree is a generator that is not expanded.
    const CMwNodRef empty(new CPlugModel);
    const CMwNodRef root = NewNode("Body");
    SetGens(*Node(root), {{empty.Get(), Moved(1, 0, 0)}});
    const CMwNodRef model = NewModel(root);

    CPlugModelExportOptions options;
    options.m_SetRooted = 1;
    const CMwNodRef tree = ExportModelTree(*Model(model), options);
    ASSERT_EQ(Tree(tree)->GetChildCount(), 1u);
    CPlugTree* holder = Tree(tree)->GetChild(0);
    EXPECT_EQ(holder->GetGenerator(), empty.Get());
    EXPECT_TRUE(holder->IsRooted());
    EXPECT_TRUE(holder->m_Location.IsEqual(Moved(1, 0, 0)));
}

// A model reaching itself through its generators, directly or through another model, is expanded
// once per path and then kept as a generator that is not generated: the export ends.
TEST_F(ModelExport, ModelsReachingThemselvesEnd) {
    const CMwNodRef meshA = NewMesh("A");
    const CMwNodRef lodA = NewLod({{CPlugModelLodMesh::s_FarDistance, {meshA.Get()}}});
    const CMwNodRef rootA = NewNode("A");
    AddLod(*Node(rootA), lodA);
    const CMwNodRef rootB = NewNode("B");
    const CMwNodRef a = NewModel(rootA);
    const CMwNodRef b = NewModel(rootB);
    SetGens(*Node(rootA), {{b.Get(), {}}, {a.Get(), {}}});
    SetGens(*Node(rootB), {{a.Get(), {}}});

    const CLogWatch log;
    const CMwNodRef tree = ExportModelTree(*Model(a), {});
    EXPECT_NE(log.Since().find("reaches itself through its child generators"), std::string::npos);
    // A: the expanded B (which keeps A as a generator node), then A kept as a generator node.
    CPlugTree& out = *Tree(tree);
    ASSERT_EQ(out.GetChildCount(), 2u);
    CPlugTree* bTree = out.GetChild(0);
    EXPECT_EQ(IdOf(bTree), "B");
    ASSERT_EQ(bTree->GetChildCount(), 1u);
    EXPECT_EQ(bTree->GetChild(0)->GetGenerator(), a.Get());
    EXPECT_EQ(bTree->GetChild(0)->GetChildCount(), 0u);
    EXPECT_EQ(out.GetChild(1)->GetGenerator(), a.Get());
    EXPECT_EQ(out.GetChild(1)->GetChildCount(), 0u);
    // The models hold each other through their generators: the cycle is broken by hand.
    SetGens(*Node(rootA), {});
    SetGens(*Node(rootB), {});
}

TEST_F(ModelExport, SurfacesGoOnTheNodeOrOnHoldersAndMakeParentsCollidable) {
    const CMwNodRef collision(new CPlugModelMesh);
    Mesh(collision)->m_Spheres.push_back({1.0f, Vec3{0, 0, 0}, 0});
    Mesh(collision)->m_Spheres.push_back({2.0f, Vec3{3, 0, 0}, 0});
    const CMwNodRef root = NewNode("Body");
    const CMwNodRef child = NewNode("Bumper");
    Node(child)->SetSurfaceCount(1);
    Node(child)->SetSurface(0, Mesh(collision));
    Node(root)->AddChild(Node(child));
    const CMwNodRef model = NewModel(root);

    for (const u32 surfacesOnly : {0u, 1u}) {
        CPlugModelExportOptions options;
        options.m_SurfacesOnly = surfacesOnly;
        const CMwNodRef tree = ExportModelTree(*Model(model), options);
        CPlugTree* bumper = Tree(tree)->GetChild(0);
        EXPECT_NE(bumper->GetSurface(), nullptr);
        EXPECT_TRUE(bumper->HasFlag(CPlugTree::s_IsCollidableBit));
        ASSERT_EQ(bumper->GetChildCount(), 1u);
        CPlugTree* second = bumper->GetChild(0);
        EXPECT_NE(second->GetSurface(), nullptr);
        EXPECT_TRUE(second->m_Location.IsEqual(Moved(3, 0, 0)));
        EXPECT_TRUE(Tree(tree)->HasFlag(CPlugTree::s_IsCollidableBit));
        EXPECT_EQ(bumper->GetVisual() != nullptr, surfacesOnly != 0) << surfacesOnly;
    }
}

TEST_F(ModelExport, ExportsAreIndependentAndDropUnusedBonesOfWholeMeshes) {
    const CMwNodRef mesh = NewMesh("Skin");
    CPlugModelMesh& skin = *Mesh(mesh);
    skin.SetVertexInfluenceCount(1);
    skin.SetBoneCount(2);
    skin.SetBone(0, CMwId::FromName("Unused"));
    skin.SetBone(1, CMwId::FromName("Arm"));
    for (u32 v = 0; v < skin.GetVertexCount(); ++v) {
        skin.SetVertexBone(v, 0, 1);
    }
    ASSERT_EQ(skin.FindBrokenRule(), nullptr);
    const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {mesh.Get()}}});
    const CMwNodRef root = NewNode("Body");
    AddLod(*Node(root), lod);
    const CMwNodRef model = NewModel(root);

    const CMwNodRef first = ExportModelTree(*Model(model), {});
    const CMwNodRef second = ExportModelTree(*Model(model), {});
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_NE(Tree(first)->GetVisual(), Tree(second)->GetVisual());
    // The model's own mesh lost the bone nothing uses.
    ASSERT_EQ(skin.GetInfluenceCount(), 1u);
    EXPECT_EQ(skin.m_Bones[0], CMwId::FromName("Arm"));
    for (const CMwNodRef* tree : {&first, &second}) {
        ASSERT_EQ(Tree(*tree)->GetBoneCount(), 1u);
        EXPECT_EQ(Tree(*tree)->m_Bones->m_Bones[0].m_Id, CMwId::FromName("Arm"));
    }
}

TEST_F(ModelExport, ModelWithoutTreeAndSolid) {
    const CMwNodRef bare(new CPlugModel);
    std::vector<CPlugModelExportNode> map(2);
    CPlugModelExportOptions options;
    options.m_OutNodeMap = &map;
    const CMwNodRef tree = ExportModelTree(*Model(bare), options);
    ASSERT_TRUE(tree);
    EXPECT_EQ(Tree(tree)->GetChildCount(), 0u);
    EXPECT_FALSE(Tree(tree)->IsRooted());
    EXPECT_FALSE(Tree(tree)->IsVisible());
    EXPECT_TRUE(map.empty());

    const CMwNodRef mesh = NewMesh("Hull");
    const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {mesh.Get()}}});
    const CMwNodRef root = NewNode("Body");
    AddLod(*Node(root), lod);
    const CMwNodRef model = NewModel(root);
    const CMwNodRef solid = ExportModelSolid(*Model(model), {nullptr, 1, 0, 1, 1, 0, 1, 1, 0});
    CPlugTree* solidTree = static_cast<CPlugSolid*>(solid.Get())->GetTree();
    ASSERT_NE(solidTree, nullptr);
    EXPECT_NE(solidTree->GetVisual(), nullptr);
    EXPECT_TRUE(solidTree->IsRooted());
}

// As a generator, the model hangs its export under the node; generating again replaces it, the
// rooted children stay, and the boxes are updated from the root of the node's tree.
TEST_F(ModelExport, GenerateTwiceLeavesOneExportBesideRootedChildren) {
    const CMwNodRef mesh = NewMesh("Hull");
    const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {mesh.Get()}}});
    const CMwNodRef root = NewNode("Body", Moved(0, 0, 10));
    AddLod(*Node(root), lod);
    const CMwNodRef model = NewModel(root);

    const CMwNodRef top(new CPlugTree);
    CPlugTree* host = new CPlugTree;
    Tree(top)->AddChild(host);
    CPlugTree* authored = new CPlugTree;
    authored->SetIdName("Authored");
    host->AddChild(authored);
    for (u32 pass = 0; pass < 2; ++pass) {
        Model(model)->Generate(host);
        ASSERT_EQ(host->GetChildCount(), 2u) << pass;
        EXPECT_EQ(host->GetChild(0), authored);
        CPlugTree* exported = host->GetChild(1);
        EXPECT_EQ(IdOf(exported), "Body");
        EXPECT_FALSE(exported->IsRooted());
        EXPECT_NE(exported->GetVisual(), nullptr);
    }
    // The triangle lies at z = 10 in the top node's frame.
    ASSERT_GE(Tree(top)->m_BoundingBoxHalfDiag.x, 0.0f);
    EXPECT_NEAR(Tree(top)->m_BoundingBoxCenter.z, 10.0f, 1e-5f);
}

// A child model whose expansion would make the copy deeper than a node tree may be stays a
// generator, with a log line.
TEST_F(ModelExport, ExpansionStopsAtTheDepthBound) {
    const CMwNodRef deepRoot = NewNode("Deep");
    CPlugModelTree* last = Node(deepRoot);
    for (u32 i = 1; i < CPlugModelTree::s_MaxDepth - 1; ++i) {
        const CMwNodRef next = NewNode("Link");
        ASSERT_TRUE(last->AddChild(Node(next)));
        last = Node(next);
    }
    const CMwNodRef deep = NewModel(deepRoot);
    for (const auto& [levels, expanded] : {std::pair{1u, true}, std::pair{2u, false}}) {
        const CMwNodRef root = NewNode("Top");
        CPlugModelTree* holder = Node(root);
        for (u32 i = 1; i < levels; ++i) {
            const CMwNodRef next = NewNode("Step");
            holder->AddChild(Node(next));
            holder = Node(next);
        }
        SetGens(*holder, {{deep.Get(), {}}});
        const CLogWatch log;
        const CMwNodRef copy = CopyModelTree(*Node(root));
        CPlugModelTree* copied = Node(copy);
        for (u32 i = 1; i < levels; ++i)
            copied = copied->GetChild(0);
        EXPECT_EQ(copied->GetChildCount(), expanded ? 1u : 0u) << levels;
        EXPECT_EQ(copied->m_ChildGens.m_Count, expanded ? 0u : 1u) << levels;
        EXPECT_EQ(log.Since().find("deeper than 1024 levels") != std::string::npos, !expanded)
            << levels;
    }
}

// Models M0..Md, each Mi's one node naming M(i+1) k times as a child generator (a chain of models,
// no cycle), and a solid whose root has M0 as its generator: expanded whole this would make
// (k^(d+1) - 1) / (k - 1) nodes, d chosen so that this is several times the generation's bound.
// Set up, then saved and loaded, the solid makes no more nodes than the bound, with one log line
// each time, and every nod goes with it. The same chain a few levels deep expands whole, with no
// log line.
TEST_F(ModelExport, ModelsNamedManyTimesOverStayWithinTheBound) {
    constexpr u32 k = 4;
    u32 d = 0;
    u64 whole = 1;
    for (u64 level = 1; whole <= 4 * CPlugGenerationBudget::s_MaxNodes; ++d)
        whole += level *= k;
    const auto chain = [&](u32 depth) {
        std::vector<CMwNodRef> models;
        for (u32 i = 0; i <= depth; ++i)
            models.push_back(NewModel(NewNode((std::string("M") + std::to_string(i)).c_str())));
        for (u32 i = 0; i < depth; ++i) {
            std::vector<std::pair<CMwNod*, Iso4>> gens;
            for (u32 j = 0; j < k; ++j)
                gens.emplace_back(models[i + 1].Get(), Moved(f32(j), 0, 0));
            SetGens(*Model(models[i])->GetModelTree(), gens);
        }
        return models;
    };
    const auto solidOf = [](CPlugModel& model) {
        CMwNodRef solid(new CPlugSolid);
        auto* root = new CPlugTree;
        root->SetGenerator(&model, false);
        static_cast<CPlugSolid*>(solid.Get())->SetTree(root);
        return solid;
    };
    const auto nodes = [](const CMwNodRef& solid) {
        return static_cast<CPlugSolid*>(solid.Get())->GetTree()->CountNodes(false, false);
    };
    const auto refusals = [](const std::string& log) {
        u32 count = 0;
        for (size_t at = 0; (at = log.find("Generation: ", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    {
        const std::vector<CMwNodRef> models = chain(d);
        const CLogWatch log;
        CClassicBufferMemory image;
        {
            const CMwNodRef solid = solidOf(*Model(models[0]));
            EXPECT_LE(nodes(solid), CPlugGenerationBudget::s_MaxNodes + 1);
            EXPECT_GT(nodes(solid), CPlugGenerationBudget::s_MaxNodes / k);
            ASSERT_EQ(SaveNodToMemoryBuffer(&image, solid.Get(), 0), 1);
        }
        // The load meets the bound too: it fails whole, with its own line.
        image.Rewind();
        CMwNod* loaded = nullptr;
        EXPECT_NE(LoadNodFromMemoryBuffer(&image, &loaded), 1);
        EXPECT_EQ(loaded, nullptr);
        EXPECT_TRUE(CPlugGenerationBudget::IsCut());
        EXPECT_EQ(refusals(log.Since()), 2u) << log.Since();
        EXPECT_NE(log.Since().find("[Sys] Archive <memory> not loaded: it makes more than one "
                                   "load may make"),
                  std::string::npos)
            << log.Since();
    }
    {
        const std::vector<CMwNodRef> models = chain(3);
        const CLogWatch log;
        const CMwNodRef solid = solidOf(*Model(models[0]));
        // The root, and one node for each time a model is reached.
        EXPECT_EQ(nodes(solid), 1 + (1 + k + k * k + k * k * k));
        EXPECT_EQ(refusals(log.Since()), 0u) << log.Since();
    }
}

// The nodes and triangles a tree holds, as a generation counts them.
std::pair<u64, u64> Held(CPlugTree* tree) {
    u64 nodes = 0, triangles = 0;
    if (tree)
        CPlugGenerationBudget::CountTree(*tree, nodes, triangles);
    return {nodes, triangles};
}

u32 Refusals(const std::string& log) {
    u32 count = 0;
    for (size_t at = 0; (at = log.find("Generation: ", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

// A load whose work the bound refused fails whole, with one refusal and the load's own line, and
// gives no nod; the budget still says it was cut once the load is over.
void ExpectCutLoadFails(CClassicBufferMemory& image) {
    const CLogWatch log;
    image.Rewind();
    CMwNod* loaded = nullptr;
    EXPECT_NE(LoadNodFromMemoryBuffer(&image, &loaded), 1);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_TRUE(CPlugGenerationBudget::IsCut());
    EXPECT_EQ(Refusals(log.Since()), 1u) << log.Since();
    EXPECT_NE(log.Since().find("[Sys] Archive <memory> not loaded: it makes more than one load "
                               "may make"),
              std::string::npos)
        << log.Since();
}

// The image as a committed seed of the solid archive's fuzz target (written with
// PLUG_SOLID_WRITE_SEEDS set).
void CheckSolidSeed(const char* name, const CClassicBufferMemory& image) {
    CheckCommittedSeed(
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugSolidArchiveFuzz", name,
        std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize()),
        std::getenv("PLUG_SOLID_WRITE_SEEDS") != nullptr);
}

// Puts the generation's bounds back as they were when it goes.
struct SBoundsRestore {
    ~SBoundsRestore() {
        CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes,
                                         CPlugGenerationBudget::s_MaxTriangles);
    }
};

// Models M0..M5, each naming the next one four times; M5's one node holds `bottom`: 1 024 of them
// once expanded whole.
std::vector<CMwNodRef> ChainOver(const std::function<void(CPlugModelTree&)>& bottom) {
    std::vector<CMwNodRef> models;
    for (u32 i = 0; i <= 5; ++i)
        models.push_back(NewModel(NewNode(std::string("M").append(std::to_string(i)).c_str())));
    for (u32 i = 0; i < 5; ++i) {
        std::vector<std::pair<CMwNod*, Iso4>> gens;
        for (u32 j = 0; j < 4; ++j)
            gens.emplace_back(models[i + 1].Get(), Moved(f32(j), 0, 0));
        SetGens(*Model(models[i])->GetModelTree(), gens);
    }
    bottom(*Model(models[5])->GetModelTree());
    return models;
}

// A solid whose root has the model as its generator, generated when the solid takes it.
CMwNodRef SolidGenerating(CPlugModel& model) {
    CMwNodRef solid(new CPlugSolid);
    auto* root = new CPlugTree;
    root->SetGenerator(&model, false);
    static_cast<CPlugSolid*>(solid.Get())->SetTree(root);
    return solid;
}

CPlugTree* TreeOf(const CMwNodRef& solid) {
    return static_cast<CPlugSolid*>(solid.Get())->GetTree();
}

// Every road by which a chain of models named four times over fills a solid's tree is charged to
// one budget per tree: at its bottom a collision mesh of 100 triangles (a crystal each time it is
// reached: 102 400 triangles once expanded), 64 collision spheres (65 536 surfaces, each with its
// node), or a lod mesh of 100 triangles with few nodes allowed (the child models that do not fit
// stay generators, which the solid's walk must not generate on a budget of its own). Set up
// through the tree's walk or through the export of a solid, saved and loaded, then walked again,
// and walked again by force, the tree never holds more nodes or triangles than the lowered bounds
// (the root, read from the file, aside), and each operation that was cut says so once.
TEST_F(ModelExport, EveryRoadIntoATreeIsChargedToItsBudget) {
    const SBoundsRestore restore;
    const CMwNodRef collidable = NewMaterial();
    Material(collidable)->m_MaterialFlags = (Material(collidable)->m_MaterialFlags & ~0xFFFFu) | 5;
    CMwNodRef hundred(new CPlugModelMesh);
    Mesh(hundred)->SetIdName("Hundred");
    Mesh(hundred)->SetMaterialCount(1);
    Mesh(hundred)->SetMaterial(0, Material(collidable));
    for (u32 t = 0; t < 100; ++t) {
        const u32 p = Mesh(hundred)->AddPolygon(3);
        const Vec3 corners[3] = {{f32(t), 0, 0}, {f32(t) + 1, 0, 0}, {f32(t), 1, 0}};
        for (u32 c = 0; c < 3; ++c) {
            const u32 v = Mesh(hundred)->AddVertex();
            Mesh(hundred)->SetVertex(v, corners[c]);
            Mesh(hundred)->SetPolygonVertex(p, c, v);
        }
    }
    CMwNodRef spheres(new CPlugModelMesh);
    for (u32 i = 0; i < 64; ++i)
        Mesh(spheres)->m_Spheres.push_back({1.0f, {f32(i), 0, 0}, CPlugModelMesh::s_NoMaterial});
    const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {hundred.Get()}}});
    const auto surface = [](const CMwNodRef& mesh) {
        return [&mesh](CPlugModelTree& node) {
            node.SetSurfaceCount(1);
            node.SetSurface(0, Mesh(mesh));
        };
    };
    const struct {
        const char* Name;
        std::function<void(CPlugModelTree&)> Bottom;
        u64 Nodes;
        u64 Triangles;
        // The archive's seed for the solid archive's fuzz target, if it is one.
        const char* Seed;
    } cases[] = {
        {"crystals", surface(hundred), CPlugGenerationBudget::s_MaxNodes, 10000,
         "chain-crystals-binary.Zun"},
        {"spheres", surface(spheres), 4000, CPlugGenerationBudget::s_MaxTriangles,
         "chain-spheres-binary.Zun"},
        // No seed: its visuals take the fuzz target seconds to make at every operation.
        {"lod meshes", [&](CPlugModelTree& node) { AddLod(node, lod); }, 500, 10000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CPlugGenerationBudget::SetBounds(c.Nodes, c.Triangles);
        const std::vector<CMwNodRef> models = ChainOver(c.Bottom);
        const auto within = [&](CPlugTree* tree, u64 read, const char* step) {
            const auto [nodes, triangles] = Held(tree);
            EXPECT_LE(nodes, c.Nodes + read) << step;
            EXPECT_LE(triangles, c.Triangles) << step;
            // Cut near the bound, not far below it.
            EXPECT_GT(nodes + triangles * c.Nodes / c.Triangles, c.Nodes / 8) << step;
        };
        CClassicBufferMemory image;
        {
            const CLogWatch log;
            const CMwNodRef solid = SolidGenerating(*Model(models[0]));
            within(TreeOf(solid), 0, "set up");
            EXPECT_EQ(Refusals(log.Since()), 1u) << log.Since();
            ASSERT_EQ(SaveNodToMemoryBuffer(&image, solid.Get(), 0), 1);
            if (c.Seed)
                CheckSolidSeed(c.Seed, image);
            CPlugTree* tree = TreeOf(solid);
            tree->Generate(false);
            within(tree, 0, "walked again");
            tree->Generate(true);
            within(tree, 0, "walked again by force");
        }
        {
            const CLogWatch log;
            bool cut = false;
            const CMwNodRef solid = ExportModelSolid(*Model(models[0]), {}, &cut);
            EXPECT_TRUE(cut);
            within(TreeOf(solid), 0, "exported");
            EXPECT_EQ(Refusals(log.Since()), 1u) << log.Since();
        }
        ExpectCutLoadFails(image);
    }
}

// Every other kind of node and triangle an export makes is taken from the bound where it is made:
// a node of 200 lights, of one lod mesh of 200 levels, of one lod mesh named 200 times, of a lod
// mesh of one triangle in 50 frames named 200 times (its visual's records charged, a third of them
// counted in the tree), of a mesh of 200 materials (a part each), of a mesh with 200 fences, or,
// with SurfacesOnly, of a crystal
// of 30 000 triangles (shown in runs of 10 000, each after the first on a node of its own) gives
// a tree within bounds lowered to 50 nodes and 1 000 triangles, and the export says it was cut;
// a model of more nodes than that gives a solid holding the empty tree.
TEST_F(ModelExport, EveryNodeAndTriangleMadeIsCharged) {
    const SBoundsRestore restore;
    CPlugGenerationBudget::SetBounds(50, 1000);
    const CMwNodRef light(new CPlugLight);
    const CMwNodRef tri = NewMesh("Tri");
    std::vector<CMwNodRef> materials;
    std::vector<CPlugMaterial*> raw;
    for (u32 i = 0; i < 200; ++i) {
        materials.push_back(NewMaterial());
        raw.push_back(Material(materials.back()));
    }
    const CMwNodRef coloured = NewMesh("Coloured", raw);
    const CMwNodRef fenced = NewMesh("Fenced");
    std::vector<CMwNodRef> fences;
    for (u32 i = 0; i < 200; ++i) {
        fences.emplace_back(new CPlugModelFences);
        Mesh(fenced)->AddExt(fences.back().Get());
    }
    const CMwNodRef collidable = NewMaterial();
    Material(collidable)->m_MaterialFlags = (Material(collidable)->m_MaterialFlags & ~0xFFFFu) | 5;
    CMwNodRef crystal(new CPlugModelMesh);
    Mesh(crystal)->SetMaterialCount(1);
    Mesh(crystal)->SetMaterial(0, Material(collidable));
    for (u32 t = 0; t < 30000; ++t) {
        const u32 p = Mesh(crystal)->AddPolygon(3);
        const Vec3 corners[3] = {{f32(t), 0, 0}, {f32(t) + 1, 0, 0}, {f32(t), 1, 0}};
        for (u32 c = 0; c < 3; ++c) {
            const u32 v = Mesh(crystal)->AddVertex();
            Mesh(crystal)->SetVertex(v, corners[c]);
            Mesh(crystal)->SetPolygonVertex(p, c, v);
        }
    }
    std::vector<std::pair<f32, std::vector<CMwNod*>>> levels;
    for (u32 i = 0; i < 200; ++i)
        levels.push_back({f32(i + 1), {tri.Get()}});
    const CMwNodRef deep = NewLod(levels);
    const CMwNodRef single = NewLod({{CPlugModelLodMesh::s_FarDistance, {tri.Get()}}});
    const CMwNodRef framed = NewMesh("Framed");
    Mesh(framed)->SetFrameCount(50);
    const CMwNodRef framedLod = NewLod({{CPlugModelLodMesh::s_FarDistance, {framed.Get()}}});
    const struct {
        const char* Name;
        std::function<void(CPlugModelTree&)> Fill;
        bool SurfacesOnly;
    } cases[] = {
        {"lights",
         [&](CPlugModelTree& node) {
             SetGens(node, std::vector<std::pair<CMwNod*, Iso4>>(200, {light.Get(), Iso4()}));
         },
         false},
        {"levels", [&](CPlugModelTree& node) { AddLod(node, deep); }, false},
        {"lod mesh named 200 times",
         [&](CPlugModelTree& node) {
             for (u32 i = 0; i < 200; ++i)
                 AddLod(node, single);
         },
         false},
        // One triangle, but a record of each of its vertices in each of 50 frames.
        {"frames named 200 times",
         [&](CPlugModelTree& node) {
             for (u32 i = 0; i < 200; ++i)
                 AddLod(node, framedLod);
         },
         false},
        {"materials",
         [&](CPlugModelTree& node) {
             AddLod(node, NewLod({{CPlugModelLodMesh::s_FarDistance, {coloured.Get()}}}));
         },
         false},
        {"fences",
         [&](CPlugModelTree& node) {
             AddLod(node, NewLod({{CPlugModelLodMesh::s_FarDistance, {fenced.Get()}}}));
         },
         false},
        {"crystal shown",
         [&](CPlugModelTree& node) {
             node.SetSurfaceCount(1);
             node.SetSurface(0, Mesh(crystal));
         },
         true},
        // The model's own nodes do not fit: the solid holds the empty tree.
        {"children",
         [&](CPlugModelTree& node) {
             for (u32 i = 0; i < 60; ++i)
                 node.AddChild(Node(NewNode("Child")));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CMwNodRef root = NewNode("Root");
        c.Fill(*Node(root));
        const CMwNodRef model = NewModel(root);
        CPlugModelExportOptions options;
        options.m_SurfacesOnly = c.SurfacesOnly;
        const CLogWatch log;
        bool cut = false;
        const CMwNodRef solid = ExportModelSolid(*Model(model), options, &cut);
        EXPECT_TRUE(cut);
        ASSERT_NE(TreeOf(solid), nullptr);
        const auto [nodes, triangles] = Held(TreeOf(solid));
        EXPECT_LE(nodes, 50u);
        EXPECT_LE(triangles, 1000u);
        EXPECT_EQ(Refusals(log.Since()), 1u) << log.Since();
    }
}

// What a copy of a node tree holds: its nodes and every entry of their lists.
u64 CopyHolds(CPlugModelTree& root) {
    u64 held = 0;
    CPlugModelTreeIterator walk;
    walk.Start(&root, false);
    while (const CPlugModelTree* node = walk.Step())
        held += 1 + u64(node->m_LodMeshes.m_Count) + node->m_Surfaces.m_Count +
                node->m_ChildGens.m_Count;
    return held;
}

// A model whose root names, 100 times, a model of one node whose lists hold 200 entries that make
// nothing (generators of no generating class, lod meshes of no level, or empty collision meshes):
// each expansion is charged what its copy holds before it is made, so the copy of the root, and
// the export of a solid, stay within a bound lowered to 1 000 nodes (not 20 101), cut near it,
// with one log line each.
TEST_F(ModelExport, ExpansionsAreChargedWhatTheirCopiesHold) {
    const SBoundsRestore restore;
    CPlugGenerationBudget::SetBounds(1000, CPlugGenerationBudget::s_MaxTriangles);
    const CMwNodRef idle(new CPlugModelMesh);
    const CMwNodRef noLevel(new CPlugModelLodMesh);
    const struct {
        const char* Name;
        std::function<void(CPlugModelTree&)> Fill;
    } cases[] = {
        {"generators of no generating class",
         [&](CPlugModelTree& node) {
             SetGens(node, std::vector<std::pair<CMwNod*, Iso4>>(200, {idle.Get(), Iso4()}));
         }},
        {"lod meshes of no level",
         [&](CPlugModelTree& node) {
             for (u32 i = 0; i < 200; ++i)
                 AddLod(node, noLevel);
         }},
        {"empty collision meshes",
         [&](CPlugModelTree& node) {
             node.SetSurfaceCount(200);
             for (u32 i = 0; i < 200; ++i)
                 node.SetSurface(i, Mesh(idle));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CMwNodRef leaf = NewNode("Leaf");
        c.Fill(*Node(leaf));
        const CMwNodRef inner = NewModel(leaf);
        const CMwNodRef root = NewNode("Root");
        SetGens(*Node(root), std::vector<std::pair<CMwNod*, Iso4>>(100, {inner.Get(), Iso4()}));
        const CMwNodRef outer = NewModel(root);
        {
            const CLogWatch log;
            const CMwNodRef copy = CopyModelTree(*Node(root));
            EXPECT_LE(CopyHolds(*Node(copy)), 1000u);
            EXPECT_GT(CopyHolds(*Node(copy)), 700u);
            EXPECT_EQ(Refusals(log.Since()), 1u) << log.Since();
        }
        {
            const CLogWatch log;
            bool cut = false;
            const CMwNodRef solid = ExportModelSolid(*Model(outer), {}, &cut);
            EXPECT_TRUE(cut);
            EXPECT_LE(Held(TreeOf(solid)).first, 1000u);
            EXPECT_EQ(Refusals(log.Since()), 1u) << log.Since();
        }
    }
}

// What a mesh of one triangle carries that a conversion walks far more of.
enum class ELongWalk { SmallPolygons, UnusedVertices, MaterialEntries, Bones, SplitBones };

// A mesh of one triangle with a collidable material that a conversion walks far more of: 3 000
// polygons of two corners, 12 000 vertices no corner uses, 3 000 material entries no polygon
// names (each a part of its own), 3 000 bones (a skin of three influences over 1 000 vertices no
// corner uses, each influence a bone of its own), or 40 material entries and 1 000 bones (each
// part carrying the bone list).
CMwNodRef LongWalkMesh(ELongWalk kind) {
    CMwNodRef held = NewMesh("Walked");
    CPlugModelMesh& mesh = *Mesh(held);
    const CMwNodRef collidable = NewMaterial();
    Material(collidable)->m_MaterialFlags = (Material(collidable)->m_MaterialFlags & ~0xFFFFu) | 5;
    const u32 entries = kind == ELongWalk::MaterialEntries ? 3000
                        : kind == ELongWalk::SplitBones    ? 40
                                                           : 1;
    mesh.SetMaterialCount(entries);
    for (u32 i = 0; i < entries; ++i)
        mesh.SetMaterial(i, Material(collidable));
    if (kind == ELongWalk::Bones) {
        mesh.SetVertexInfluenceCount(3);
        mesh.SetBoneCount(3000);
        const u32 first = mesh.GetVertexCount();
        mesh.SetVertexCount(first + 1000);
        for (u32 v = 0; v < 1000; ++v)
            for (u32 k = 0; k < 3; ++k)
                mesh.SetVertexBone(first + v, k, 3 * v + k);
    } else if (kind == ELongWalk::SplitBones) {
        mesh.SetVertexInfluenceCount(1);
        mesh.SetBoneCount(1000);
    }
    if (kind == ELongWalk::SmallPolygons) {
        for (u32 i = 0; i < 3000; ++i) {
            const u32 p = mesh.AddPolygon(2);
            mesh.SetPolygonVertex(p, 0, 0);
            mesh.SetPolygonVertex(p, 1, 1);
        }
    } else if (kind == ELongWalk::UnusedVertices) {
        mesh.SetVertexCount(mesh.GetVertexCount() + 12000);
    }
    return held;
}

// One such mesh named 100 times by a node, as lod meshes (the visual road) or collision meshes
// (the collision road): each conversion is charged what it walks, so that under a bound lowered to
// 10 000 triangles only as many are made as their walks fit (not all 100, each charged one
// triangle), and the export says it was cut.
TEST_F(ModelExport, ConversionsAreChargedWhatTheyWalk) {
    const SBoundsRestore restore;
    CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes, 10000);
    const struct {
        ELongWalk Kind;
        const char* Name;
    } kinds[] = {
        {ELongWalk::SmallPolygons, "polygons of two corners"},
        {ELongWalk::UnusedVertices, "vertices no corner uses"},
        {ELongWalk::MaterialEntries, "material entries no polygon names"},
        {ELongWalk::Bones, "bones"},
        {ELongWalk::SplitBones, "material entries carrying the bones"},
    };
    for (const auto& kind : kinds) {
        for (const bool collision : {false, true}) {
            // A mesh of its own for each road: the visual road compacts a mesh's materials.
            const CMwNodRef mesh = LongWalkMesh(kind.Kind);
            const u64 walk = CountMeshWalk(*Mesh(mesh));
            SCOPED_TRACE(testing::Message()
                         << kind.Name << (collision ? ", collision" : ", visual"));
            ASSERT_GT(walk, 2000u);
            const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {mesh.Get()}}});
            const CMwNodRef root = NewNode("Root");
            if (collision) {
                Node(root)->SetSurfaceCount(100);
                for (u32 i = 0; i < 100; ++i)
                    Node(root)->SetSurface(i, Mesh(mesh));
            } else {
                for (u32 i = 0; i < 100; ++i)
                    AddLod(*Node(root), lod);
            }
            const CMwNodRef model = NewModel(root);
            const CLogWatch log;
            bool cut = false;
            const CMwNodRef solid = ExportModelSolid(*Model(model), {}, &cut);
            EXPECT_TRUE(cut);
            u64 made = 0;
            CPlugTreeIterator nodes(TreeOf(solid), CPlugTreeIterator::s_ModeAll);
            while (CPlugTree* node = nodes.Next())
                made += collision ? node->GetSurface() != nullptr : node->GetVisual() != nullptr;
            EXPECT_GE(made, 1u) << log.Since();
            EXPECT_LE(made * walk, 10000u);
            EXPECT_EQ(Refusals(log.Since()), 1u) << log.Since();
        }
    }
}

// A mesh of 600 triangles over vertices 0, 1 and 2, each corner with a texture coordinate of its
// own: every corner is compared with every group its vertex has made so far (up to 1 024), some
// 500 000 comparisons for 600 triangles. Named 100 times under a bound lowered to 10 000
// triangles, each conversion is charged its comparisons (a triangle for every 256) besides its
// triangles: only as many are made as fit, and the export says it was cut.
TEST_F(ModelExport, CornersCrowdingTheirVerticesAreChargedTheirComparisons) {
    const SBoundsRestore restore;
    const CMwNodRef held = NewMesh("Crowded");
    CPlugModelMesh& mesh = *Mesh(held);
    mesh.SetPolyVertexUvLayerCount(1);
    const u32 first = mesh.AddPolygons(3, 600);
    for (u32 t = 0; t < 600; ++t)
        for (u32 c = 0; c < 3; ++c) {
            mesh.SetPolygonVertex(first + t, c, c);
            mesh.SetPolygonUv(first + t, c, 0, Vec2{0.02f * f32(t), f32(c)});
        }
    const u64 before = PlugMeshGroupingComparisons();
    ASSERT_NE(CMwNodRef(MeshToVisual(mesh, nullptr, false)).Get(), nullptr);
    const u64 charge = 601 + (PlugMeshGroupingComparisons() - before) / 256;
    ASSERT_GT(charge, 1500u);
    CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes, 10000);
    const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {held.Get()}}});
    const CMwNodRef root = NewNode("Root");
    for (u32 i = 0; i < 100; ++i)
        AddLod(*Node(root), lod);
    const CMwNodRef model = NewModel(root);
    const CLogWatch log;
    bool cut = false;
    const CMwNodRef solid = ExportModelSolid(*Model(model), {}, &cut);
    EXPECT_TRUE(cut);
    u64 made = 0;
    CPlugTreeIterator nodes(TreeOf(solid), CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = nodes.Next())
        made += node->GetVisual() != nullptr;
    EXPECT_GE(made, 1u) << log.Since();
    // The last one made may pass the bound by its comparisons, which are known once it is made.
    EXPECT_LE((made - 1) * charge, 10000u);
    EXPECT_EQ(Refusals(log.Since()), 1u) << log.Since();
}

// The bytes of geometry made are bounded apart from the triangles: a mesh of 100 triangles each
// with three vertices of its own, with normals and four texture layers (its visual some 230
// bytes a triangle),
// the same as a collidable collision mesh (a crystal of vertices, triangles and tree nodes), and
// that crystal shown (SurfacesOnly: three vertices of their own a triangle), each named 100 times
// under a bound of bytes lowered to ten times what one of them makes: about ten are made, the
// tree holds no more bytes than the bound, and the export says it was cut, with one line naming
// the bound of bytes. The triangles (10 000) are far within their bound.
TEST_F(ModelExport, GeometryIsChargedItsBytes) {
    const SBoundsRestore restore;
    const CMwNodRef collidable = NewMaterial();
    Material(collidable)->m_MaterialFlags = (Material(collidable)->m_MaterialFlags & ~0xFFFFu) | 5;
    const struct {
        const char* Name;
        bool Collision;
        bool SurfacesOnly;
    } cases[] = {{"visual", false, false}, {"crystal", true, false}, {"crystal shown", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A mesh of its own for each road: the visual road compacts a mesh's materials.
        const CMwNodRef held = NewMesh("Flat");
        CPlugModelMesh& mesh = *Mesh(held);
        mesh.SetPolyVertexUvLayerCount(4);
        mesh.SetPolyIsVertexNormal(true);
        mesh.SetMaterialCount(1);
        mesh.SetMaterial(0, Material(collidable));
        for (u32 t = 1; t < 100; ++t) {
            const u32 p = mesh.AddPolygon(3);
            const Vec3 corners[3] = {{f32(t), 0, 0}, {f32(t) + 1, 0, 0}, {f32(t), 1, 0}};
            for (u32 k = 0; k < 3; ++k) {
                const u32 v = mesh.AddVertex();
                mesh.SetVertex(v, corners[k]);
                mesh.SetPolygonVertex(p, k, v);
            }
        }
        const auto named = [&](u32 times) {
            const CMwNodRef root = NewNode("Root");
            const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {held.Get()}}});
            for (u32 i = 0; i < times; ++i) {
                if (c.Collision) {
                    Node(root)->SetSurfaceCount(i + 1);
                    Node(root)->SetSurface(i, &mesh);
                } else {
                    AddLod(*Node(root), lod);
                }
            }
            return NewModel(root);
        };
        CPlugModelExportOptions options;
        options.m_SurfacesOnly = c.SurfacesOnly;
        const auto bytesOf = [](CPlugTree* tree) {
            u64 nodes = 0, triangles = 0, bytes = 0;
            CPlugGenerationBudget::CountTree(*tree, nodes, triangles, &bytes);
            return bytes;
        };
        CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes,
                                         CPlugGenerationBudget::s_MaxTriangles);
        const u64 one = bytesOf(TreeOf(ExportModelSolid(*Model(named(1)), options)));
        ASSERT_GT(one, 100u * 100);
        const u64 bound = 10 * one + one / 2;
        CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes,
                                         CPlugGenerationBudget::s_MaxTriangles, bound);
        const CLogWatch log;
        bool cut = false;
        const CMwNodRef solid = ExportModelSolid(*Model(named(100)), options, &cut);
        EXPECT_TRUE(cut);
        const u64 made = bytesOf(TreeOf(solid));
        EXPECT_LE(made, bound);
        EXPECT_GE(made, 9 * one);
        EXPECT_EQ(Refusals(log.Since()), 1u) << log.Since();
        EXPECT_NE(log.Since().find("bytes of geometry made at once"), std::string::npos)
            << log.Since();
    }
}

// A solid whose root holds 64 rooted children side by side, each generating a model of a lod mesh
// of two levels (its level nodes are rooted and come without ids), as a scene placing instances
// does: the walk that generates them, set up and loaded again, leaves every name-scope root of the
// solid's tree with an id of its own and the root's box around every instance, as the passes run
// after each instance would; the bones of a skinned child are resolved too. (That the walk runs
// each pass once is the load benchmark's row, ScalingLoadGenerators.)
TEST_F(ModelExport, AWalkOfManyGeneratorsEndsWithUniqueIdsAndTheWholeBox) {
    const CMwNodRef tri = NewMesh("Tri");
    const CMwNodRef root = NewNode("Instance");
    AddLod(*Node(root), NewLod({{10.0f, {tri.Get()}}, {100.0f, {tri.Get()}}}));
    const CMwNodRef model = NewModel(root);
    auto* top = new CPlugTree;
    for (u32 i = 0; i < 64; ++i) {
        auto* child = new CPlugTree;
        child->SetIsRooted(true);
        child->SetLocation(Moved(f32(10 * i), 0, 0));
        child->SetUseLocation(true);
        child->SetGenerator(Model(model), false);
        top->AddChild(child);
    }
    // A skinned child whose bone names the first instance's node.
    auto* skinned = new CPlugTree;
    skinned->SetIsRooted(true);
    skinned->SetBoneCount(1);
    top->GetChild(0)->SetIdName("First");
    skinned->m_Bones->m_Bones[0].m_Id = top->GetChild(0)->m_Id;
    top->AddChild(skinned);
    // The solid takes the tree and walks it.
    CMwNodRef solid(new CPlugSolid);
    static_cast<CPlugSolid*>(solid.Get())->SetTree(top);
    CClassicBufferMemory image;
    ASSERT_EQ(SaveNodToMemoryBuffer(&image, solid.Get(), 0), 1);
    const auto check = [](CPlugSolid& held, f32 right) {
        CPlugTree* tree = held.GetTree();
        std::set<u32> ids;
        u32 roots = 0;
        CPlugTreeIterator nodes(tree, CPlugTreeIterator::s_ModeAll);
        while (CPlugTree* node = nodes.Next()) {
            if (!node->IsNameScopeRoot())
                continue;
            ++roots;
            EXPECT_NE(node->m_Id.m_Value, CMwId::Unassigned);
            EXPECT_TRUE(ids.insert(node->m_Id.m_Value).second) << IdOf(node);
        }
        // The root, the 64 instances and the skinned child, and each instance's level node and
        // its two levels.
        EXPECT_EQ(roots, 1u + 64 + 1 + 64 * 3);
        // The triangles span x 0 to 1 in each instance.
        EXPECT_FLOAT_EQ(tree->m_BoundingBoxCenter.x - tree->m_BoundingBoxHalfDiag.x, 0.0f);
        EXPECT_FLOAT_EQ(tree->m_BoundingBoxCenter.x + tree->m_BoundingBoxHalfDiag.x, right);
        CPlugTree* bone = tree->GetChild(tree->GetChildCount() - 1);
        ASSERT_EQ(bone->GetBoneCount(), 1u);
        EXPECT_EQ(bone->m_Bones->m_Bones[0].m_Node, tree->GetChild(0));
    };
    check(*static_cast<CPlugSolid*>(solid.Get()), 631.0f);
    image.Rewind();
    CMwNod* loaded = nullptr;
    ASSERT_EQ(LoadNodFromMemoryBuffer(&image, &loaded), 1);
    const CMwNodRef held(loaded);
    auto& solidLoaded = *static_cast<CPlugSolid*>(loaded);
    check(solidLoaded, 631.0f);
    // Walked again by force, with the last instance moved: what it generates anew gets ids of
    // its own and the root's box follows the move, by the passes at the walk's end alone.
    solidLoaded.GetTree()->GetChild(63)->SetLocation(Moved(1000, 0, 0));
    solidLoaded.GetTree()->Generate(true);
    check(solidLoaded, 1001.0f);
}

// Nodes of a solid's tree that follow another solid's generated root (a node with a model, whose
// content is the model node's, generated children included) take their copies from the budget
// of the load that reads them, with the model's own generation: twenty such nodes, saved with
// their model, pass a bound of 500 nodes, and their load fails whole. Under the default bound the
// same archive loads, and later walks of the loaded tree add nothing.
TEST_F(ModelExport, NodesFollowingAGeneratedRootShareTheLoadsBudget) {
    const SBoundsRestore restore;
    CPlugGenerationBudget::SetBounds(500, CPlugGenerationBudget::s_MaxTriangles);
    const std::vector<CMwNodRef> models = ChainOver([](CPlugModelTree& node) {
        AddLod(node, NewLod({{1000.0f, {NewMesh("Tri").Get()}}}));
    });
    CClassicBufferMemory image;
    {
        const CMwNodRef model = SolidGenerating(*Model(models[0]));
        // Cut near the bound, its copies charged their nodes and the entries of their lists: the
        // followers' copies of it pass the bound many times over.
        EXPECT_GT(Held(TreeOf(model)).first, 150u);
        CMwNodRef solid(new CPlugSolid);
        auto* root = new CPlugTree;
        static_cast<CPlugSolid*>(solid.Get())->SetTree(root);
        for (u32 i = 0; i < 20; ++i) {
            const CMwNodRef follower(new CPlugTree);
            Tree(follower)->m_Model.Set(model.Get());
            Tree(follower)->SetIsRooted(true);
            Tree(follower)->SetIdName(("Follower" + std::to_string(i)).c_str());
            root->AddChild(Tree(follower));
        }
        ASSERT_EQ(SaveNodToMemoryBuffer(&image, solid.Get(), 0), 1);
        CheckSolidSeed("followers-of-generated-binary.Zun", image);
    }
    ExpectCutLoadFails(image);
    // With room for the copies the same archive loads, and later walks add nothing.
    CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes,
                                     CPlugGenerationBudget::s_MaxTriangles);
    image.Rewind();
    CMwNod* loaded = nullptr;
    ASSERT_EQ(LoadNodFromMemoryBuffer(&image, &loaded), 1);
    EXPECT_FALSE(CPlugGenerationBudget::IsCut());
    const CMwNodRef held(loaded);
    CPlugTree* tree = static_cast<CPlugSolid*>(loaded)->GetTree();
    ASSERT_EQ(tree->GetChildCount(), 20u);
    CPlugSolid* model = tree->GetChild(0)->GetModel();
    ASSERT_NE(model, nullptr);
    const u64 modelNodes = Held(model->GetTree()).first;
    // Each follower holds its copy of the model's content.
    EXPECT_GE(Held(tree).first, 20 * modelNodes);
    tree->Generate(false);
    const u64 walked = Held(tree).first;
    tree->Generate(false);
    EXPECT_EQ(Held(tree).first, walked);
    EXPECT_EQ(Held(model->GetTree()).first, modelNodes);
}

// The work behind the nods script commands made: the bounds lowered while it lives.
struct SMadeWorkBounds {
    SMadeWorkBounds(u64 nodes, u64 triangles) { script::SetMadeWorkBounds(nodes, triangles); }
    ~SMadeWorkBounds() { script::SetMadeWorkBounds(0, 0); }
};

// A root on solids: c := <made> for each command given, then a Sleep of 10 ms that keeps the made
// nods held.
TNodRef<CMwCmdBlockMain> MakingRoot(const std::vector<CMwCmdExpClass*>& made) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    for (CMwCmdExpClass* command : made)
        root->AddCmd(NewAffectIdent<CMwCmdAffectIdentClass>("c", command));
    root->AddCmd(NewSleep(NewInt(10)));
    DeclareVariables(*root, false, {{"c", BlockVariable_Class, CMwNod::s_ClassId}});
    root->SetThisClassId(CPlugSolid::s_ClassId);
    root->Bind(nullptr);
    return root;
}

// Ten copies of a solid whose load generates some 200 nodes (a model naming another 200 times),
// or ten loads of as many such files, by one execution: the nodes and triangles they make
// are charged to one budget of what script commands made, so that, under a budget lowered to two
// and a half times what one of them makes, two are made and the rest refused (each load cut, with
// the command's warning), and under twice that, two are made and the rest refused before anything
// is read, with the budget's line; not ten, each on a fresh bound. When the execution ends and the
// nods go, their work is given back, and the next execution makes two again.
TEST_F(ModelExport, ScriptCommandsShareOneBudget) {
    const CMwNodRef part = NewNode("Part");
    AddLod(*Node(part), NewLod({{1000.0f, {NewMesh("Tri").Get()}}}));
    const CMwNodRef inner = NewModel(part);
    const CMwNodRef top = NewNode("Top");
    SetGens(*Node(top), std::vector<std::pair<CMwNod*, Iso4>>(200, {inner.Get(), Iso4()}));
    const CMwNodRef outer = NewModel(top);
    const CMwNodRef solid = SolidGenerating(*Model(outer));
    ASSERT_GT(Held(TreeOf(solid)).first, 200u);
    // The files' ids stay in the engine's folder tree after the test.
    const u32 folderNods = CountFolderNods(Engine().GetDataFolder());
    for (u32 i = 0; i < 10; ++i) {
        CSystemArchive saver;
        ASSERT_EQ(saver.SaveNodToFile(Name("Part" + std::to_string(i) + ".Solid.Zun"), solid.Get(),
                                      nullptr, 0, 7, false, false),
                  1);
    }
    const auto commands = [](bool copies, u32 count) {
        std::vector<CMwCmdExpClass*> made;
        for (u32 i = 0; i < count; ++i)
            made.push_back(copies
                               ? static_cast<CMwCmdExpClass*>(
                                     NewDuplicateNod(NewClassThis(CPlugSolid::s_ClassId)))
                               : NewLoadNod(("Part" + std::to_string(i) + ".Solid.Zun").c_str()));
        return MakingRoot(made);
    };
    CScriptTimeHost host;
    for (const bool copies : {true, false}) {
        // What one command is charged, made alone.
        u64 each = 0, triangles = 0;
        {
            const TNodRef<CMwCmdBlockMain> root = commands(copies, 1);
            ASSERT_EQ(root->ExecuteOn(solid.Get()), 1u);
            script::GetMadeWork(each, triangles);
            host.Advance(10);
        }
        ASSERT_GT(each, 400u);
        for (const u64 bound : {each * 5 / 2, each * 2}) {
            SCOPED_TRACE(testing::Message() << (copies ? "copies" : "loads") << ", bound " << bound
                                            << " (each " << each << ")");
            const SMadeWorkBounds bounds(bound, CPlugGenerationBudget::s_MaxTriangles);
            for (u32 round = 0; round < 2; ++round) {
                const TNodRef<CMwCmdBlockMain> root = commands(copies, 10);
                const CLogWatch log;
                ASSERT_EQ(root->ExecuteOn(solid.Get()), 1u);
                ASSERT_EQ(root->GetCallFrameCount(), 1u);
                EXPECT_EQ(root->GetCallFrame(0).m_CreatedNods.m_Count, 2u) << log.Since();
                u64 nodes = 0;
                script::GetMadeWork(nodes, triangles);
                EXPECT_EQ(nodes, 2 * each);
                const std::string refusal =
                    bound > 2 * each ? (copies ? "Script Warning : Unable to duplicate nod."
                                               : "Script Warning : Unable to load nod")
                                     : "Script Warning : Nod not made, the nods scripts made "
                                       "hold " +
                                           std::to_string(2 * each) + " nodes";
                EXPECT_NE(log.Since().find(refusal), std::string::npos) << log.Since();
                host.Advance(10);
                EXPECT_EQ(root->GetCallFrameCount(), 0u);
                script::GetMadeWork(nodes, triangles);
                EXPECT_EQ(nodes, 0u);
                EXPECT_EQ(triangles, 0u);
            }
        }
    }
    m_LiveAtStart += CountFolderNods(Engine().GetDataFolder()) - folderNods;
}

// A model of five nodes under a root, each naming the same one-triangle mesh.
CMwNodRef FiveNodesNamingOneTriangle() {
    const CMwNodRef mesh = NewMesh("Tri");
    const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {mesh.Get()}}});
    const CMwNodRef root = NewNode("Root");
    for (u32 i = 0; i < 5; ++i) {
        const CMwNodRef child = NewNode("Copy", Moved(f32(i), 0, 0));
        AddLod(*Node(child), lod);
        Node(root)->AddChild(Node(child));
    }
    return NewModel(root);
}

// The children of an exported tree's root that carry a visual.
u32 ChildVisuals(const CMwNodRef& tree) {
    u32 count = 0;
    for (u32 i = 0; i < Tree(tree)->GetChildCount(); ++i)
        count += Tree(tree)->GetChild(i)->GetVisual() != nullptr;
    return count;
}

// One mesh named by many nodes: past what is left of the generation's triangles the nodes get no
// visual. Inside a generation that has two triangles left, a model of five nodes naming one
// one-triangle mesh converts it twice; outside one, five times.
TEST_F(ModelExport, OneMeshNamedByManyNodesStaysWithinTheBound) {
    const CMwNodRef model = FiveNodesNamingOneTriangle();
    {
        const CPlugGenerationBudget generation;
        CPlugGenerationBudget::Add(0, CPlugGenerationBudget::s_MaxTriangles - 2);
        const CLogWatch log;
        EXPECT_EQ(ChildVisuals(ExportModelTree(*Model(model), {})), 2u);
        EXPECT_NE(log.Since().find("Generation: a mesh's conversion would pass the bound"),
                  std::string::npos)
            << log.Since();
    }
    EXPECT_EQ(ChildVisuals(ExportModelTree(*Model(model), {})), 5u);
}

// Bounds lowered for the generations that follow (as a fuzz target lowers them) refuse the
// conversions past them, with the refusal's log line naming the lowered bound; bounds above the
// defaults are held to the defaults; restored, the defaults apply again.
TEST_F(ModelExport, LoweredBoundsApplyToTheGenerationsThatFollow) {
    const CMwNodRef model = FiveNodesNamingOneTriangle();
    struct SRestore {
        ~SRestore() {
            CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes,
                                             CPlugGenerationBudget::s_MaxTriangles);
        }
    } restore;
    const struct {
        u64 Triangles;
        u32 Visuals;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {5, 5}, {6, 5}};
    for (const auto& c : cases) {
        CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes, c.Triangles);
        const CLogWatch log;
        EXPECT_EQ(ChildVisuals(ExportModelTree(*Model(model), {})), c.Visuals) << c.Triangles;
        const std::string line = "nodes and " + std::to_string(c.Triangles) + " triangles";
        EXPECT_EQ(log.Since().find(line) != std::string::npos, c.Visuals < 5)
            << c.Triangles << ": " << log.Since();
    }
    CPlugGenerationBudget::SetBounds(4 * CPlugGenerationBudget::s_MaxNodes,
                                     4 * CPlugGenerationBudget::s_MaxTriangles);
    {
        const CPlugGenerationBudget generation;
        CPlugGenerationBudget::Add(0, CPlugGenerationBudget::s_MaxTriangles - 2);
        EXPECT_EQ(ChildVisuals(ExportModelTree(*Model(model), {})), 2u);
    }
    CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes, 1);
    CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes,
                                     CPlugGenerationBudget::s_MaxTriangles);
    EXPECT_EQ(ChildVisuals(ExportModelTree(*Model(model), {})), 5u);
}

// A grid of 300 x 300 quads (90 601 positions) needs more vertices than one visual's 16-bit
// indices can name: it is cut into runs that fit, and together they hold every triangle.
TEST_F(ModelExport, LargeMeshIsCutIntoVisualsThatFit) {
    constexpr u32 kSide = 300;
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& grid = *Mesh(held);
    grid.SetIdName("Grid");
    grid.SetVertexCount((kSide + 1) * (kSide + 1));
    for (u32 y = 0; y <= kSide; ++y)
        for (u32 x = 0; x <= kSide; ++x)
            grid.SetVertex(y * (kSide + 1) + x, Vec3{f32(x), 0.0f, f32(y)});
    for (u32 y = 0; y < kSide; ++y) {
        for (u32 x = 0; x < kSide; ++x) {
            const u32 p = grid.AddPolygon(4);
            const u32 v = y * (kSide + 1) + x;
            const u32 corners[4] = {v, v + kSide + 1, v + kSide + 2, v + 1};
            for (u32 c = 0; c < 4; ++c)
                grid.SetPolygonVertex(p, c, corners[c]);
        }
    }
    const CMwNodRef lod = NewLod({{CPlugModelLodMesh::s_FarDistance, {held.Get()}}});
    const CMwNodRef root = NewNode("Floor");
    AddLod(*Node(root), lod);
    const CMwNodRef model = NewModel(root);

    const CLogWatch log;
    const CMwNodRef tree = ExportModelTree(*Model(model), {nullptr, 1, 0, 1, 0, 0, 1, 1, 0});
    EXPECT_NE(log.Since().find("needs more than 65536 visual vertices; cut into 2 parts"),
              std::string::npos)
        << log.Since();
    CPlugTree& out = *Tree(tree);
    EXPECT_EQ(out.GetVisual(), nullptr);
    ASSERT_EQ(out.GetChildCount(), 2u);
    u32 triangles = 0;
    for (u32 i = 0; i < out.GetChildCount(); ++i) {
        CPlugTree* holder = out.GetChild(i);
        EXPECT_EQ(IdOf(holder), "Grid_" + std::to_string(i));
        CPlugVisual* visual = holder->GetVisual();
        ASSERT_NE(visual, nullptr);
        const u32 vertices = visual->GetVertexCount();
        EXPECT_LE(vertices, kPlugMeshVisualMaxVertices);
        const u16* indices = nullptr;
        const u32 count = visual->GetIndexCount(&indices);
        ASSERT_NE(indices, nullptr);
        ASSERT_EQ(count % 3, 0u);
        triangles += count / 3;
        const u32 highest = *std::max_element(indices, indices + count);
        EXPECT_LT(highest, vertices) << i;
    }
    EXPECT_EQ(triangles, 2 * kSide * kSide);
}

TEST_F(ModelExport, OptimizeFoldsNodesThatNeedNotSurvive) {
    const CMwNodRef a = NewMesh("A");
    const CMwNodRef b = NewMesh("B");
    const CMwNodRef lodA = NewLod({{CPlugModelLodMesh::s_FarDistance, {a.Get()}}});
    const CMwNodRef lodB = NewLod({{CPlugModelLodMesh::s_FarDistance, {b.Get()}}});
    const CMwNodRef root = NewNode("Body");
    const CMwNodRef child = NewNode("Folded", Moved(0, 0, 4));
    Node(child)->SetIsKeepWhenOptim(false);
    AddLod(*Node(root), lodA);
    AddLod(*Node(child), lodB);
    Node(root)->AddChild(Node(child));
    const CMwNodRef model = NewModel(root);

    // The child folded into the root; with the per-node pass its lod mesh merged with the root's
    // (one visual on the root), without it the two stay apart (one slot child each).
    for (const u32 perNode : {1u, 0u}) {
        CPlugModelExportOptions options;
        options.m_Optimize = 1;
        options.m_PerNodePass = perNode;
        const CMwNodRef tree = ExportModelTree(*Model(model), options);
        EXPECT_EQ(Tree(tree)->GetChildCount(), perNode ? 0u : 2u);
        EXPECT_EQ(Tree(tree)->GetVisual() != nullptr, perNode != 0);
    }
    EXPECT_EQ(Node(root)->GetChildCount(), 1u);
}

} // namespace
