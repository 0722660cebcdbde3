// Scene tree copies: a node's content copied from another (full or not, with or without a
// generator), subtrees cloned by their rooted or generated children, instantiated, made
// independent of shared nods, and the bones of skinned nodes set up after an export.
#include "plug/func/FuncShaderLayerUV.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"
#include "tests/plug/support/ModelTriangles.h"
#include "tests/plug/support/TreeTestNods.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

class PlugTreeCopy : public CFuncFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugTreeTestClassList);
        CFuncFixture::SetUp();
    }
};

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

CPlugTree* Named(const char* name, bool rooted) {
    auto* node = new CPlugTree;
    node->SetIdName(name);
    node->SetIsRooted(rooted);
    return node;
}

CPlugVisual* Box(const CMwNodRef& held) {
    return static_cast<CPlugVisual*>(held.Get());
}

CMwNodRef NewBox(f32 size) {
    CMwNodRef held(new CPlugVisualBoxQuads);
    static_cast<CPlugVisualBoxQuads*>(held.Get())
        ->Generate(Vec3{0.0f, 0.0f, 0.0f}, Vec3{size, size, size});
    return held;
}

std::string Shape(CPlugTree* node) {
    std::string out =
        std::string(node->m_Id.ToString().GetText()) + (node->IsRooted() ? ":r" : ":g");
    if (node->GetChildCount() == 0)
        return out;
    out += "(";
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        out += (i ? " " : "") + Shape(node->GetChild(i));
    return out + ")";
}

// Full and partial copies: which flags, location and references are taken, and what stays.
TEST_F(PlugTreeCopy, CopyFrom) {
    const CMwNodRef visual = NewBox(1.0f);
    const CMwNodRef surface(new CPlugSurfaceGeom);
    const CMwNodRef function(new CFuncShaderLayerUV);
    const CMwNodRef source(Named("Source", true));
    CPlugTree& from = *Node(source);
    from.SetVisual(Box(visual), nullptr, nullptr, false);
    from.SetSurface(static_cast<CPlugSurface*>(surface.Get()));
    from.SetFuncTree(function.Get());
    from.SetBoneCount(2);
    from.m_Bones->m_Bones[0].m_Id.SetFromName("B0");
    from.m_Bones->m_Bones[1].m_Id.SetFromName("B1");
    from.SetLocation(Iso4(Mat3{}, Vec3{3.0f, 0.0f, 0.0f}));
    // Every bit that has a meaning flipped from the defaults (bit 16 aside).
    const u32 defaults = CPlugTree::s_DefaultFlags;
    from.m_Flags = (defaults ^ 0x0000F7FD) | CPlugTree::s_LocationChangedBit;
    from.AddChild(Named("Child", true));

    const u32 always = 0x1u | 1u << 4 | 1u << 5 | 1u << 14 | 1u << 15;
    const u32 onlyFull = 1u << 2 | 1u << 3 | 1u << 6 | 1u << 7 | 1u << 12;
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "partial");
        const CMwNodRef held(Named("Target", true));
        CPlugTree& to = *Node(held);
        to.m_Flags = defaults & ~CPlugTree::s_LocationChangedBit;
        to.SetBoneCount(1);
        const CMwNodRef marker(new CPlugTree);
        to.SetBoneNode(0, Node(marker));
        to.CopyFrom(&from, full);
        const u32 copied = always | (full ? onlyFull : 0);
        EXPECT_EQ(to.m_Flags & copied, from.m_Flags & copied);
        EXPECT_EQ(to.m_Flags & ~copied & 0xFFFF, defaults & ~copied & 0xFFFF);
        EXPECT_EQ(to.HasFlag(CPlugTree::s_LocationChangedBit), full);
        EXPECT_EQ(to.m_Location.t.x, full ? 3.0f : 0.0f);
        EXPECT_EQ(to.GetVisual(), Box(visual));
        EXPECT_EQ(to.GetSurface(), surface.Get());
        EXPECT_EQ(to.GetFuncTree(), function.Get());
        EXPECT_EQ(to.GetChildCount(), 0u) << "children are not copied";
        ASSERT_EQ(to.GetBoneCount(), 2u);
        EXPECT_EQ(to.m_Bones->m_Bones[1].m_Id, from.m_Bones->m_Bones[1].m_Id);
        EXPECT_EQ(to.m_Bones->m_Bones[0].m_Node, Node(marker)) << "bone nodes are not copied";
        EXPECT_GE(to.m_BoundingBoxHalfDiag.x, 0.0f) << "the box is updated";
        to.SetBoneNode(0, nullptr);
        // Null and the node itself change nothing.
        const u32 before = to.m_Flags;
        to.CopyFrom(static_cast<CPlugTree*>(nullptr), full);
        to.CopyFrom(&to, full);
        EXPECT_EQ(to.m_Flags, before);
    }

    // The nod-level copy is a full copy, and ignores a nod of another class.
    const CMwNodRef held(new CPlugTree);
    static_cast<CMwNod*>(Node(held))->CopyFrom(&from);
    EXPECT_EQ(Node(held)->m_Location.t.x, 3.0f);
    const CLogWatch log;
    static_cast<CMwNod*>(Node(held))->CopyFrom(surface.Get());
    EXPECT_NE(log.Since().find("is not a scene tree node"), std::string::npos);
}

// A source with a generator gives the target the generator without building, its visual and
// surface, and clones of its generated children; the target's own generator removes its output.
TEST_F(PlugTreeCopy, CopyGeneratedContent) {
    const CMwNodRef generator(new CTestTreeGenerator);
    auto* gen = static_cast<CTestTreeGenerator*>(generator.Get());
    const CMwNodRef source(Named("Source", true));
    Node(source)->SetGenerator(gen, true);
    Node(source)->AddChild(Named("Authored", true));
    ASSERT_EQ(Node(source)->GetChildCount(), 3u);

    const CMwNodRef other(new CTestTreeGenerator);
    const CMwNodRef target(Named("Target", true));
    Node(target)->SetGenerator(static_cast<CTestTreeGenerator*>(other.Get()), true);
    Node(target)->CopyFrom(Node(source), true);
    EXPECT_GE(static_cast<CTestTreeGenerator*>(other.Get())->m_Removals, 1u);
    EXPECT_EQ(Node(target)->GetGenerator(), gen);
    EXPECT_EQ(gen->m_Builds, 1u) << "not built again";
    EXPECT_EQ(Shape(Node(target)), "Target:r(Unassigned:g Unassigned:g)");
    EXPECT_EQ(Node(target)->GetChild(0)->GetVisual(), Node(source)->GetChild(0)->GetVisual());
}

// Rooted clones skip generated children, generated clones take only them; ids are copied as
// they are and IsRooted follows the name-scope root; instantiating builds what the generators
// have not built yet.
TEST_F(PlugTreeCopy, CloneAndInstantiate) {
    const CMwNodRef generator(new CTestTreeGenerator);
    auto* gen = static_cast<CTestTreeGenerator*>(generator.Get());
    const CMwNodRef root(Named("Root", false));
    CPlugTree* arm = Named("Arm", true);
    Node(root)->AddChild(arm);
    arm->AddChild(Named("Hand", true));
    arm->AddChild(Named("Made", false));
    Node(root)->AddChild(Named("Loose", false));

    const CMwNodRef rooted(Node(root)->CloneRooted());
    ASSERT_TRUE(rooted.Get());
    EXPECT_EQ(Shape(Node(rooted)), "Root:r(Arm:r(Hand:r))") << "a root without parent is rooted";
    EXPECT_FALSE(Node(rooted)->m_Parent);

    const CMwNodRef target(Named("Target", true));
    Node(target)->CloneGeneratedInto(Node(root));
    EXPECT_EQ(Shape(Node(target)), "Target:r(Loose:g)");
    const CMwNodRef generated(arm->Clone(&CPlugTree::CloneNodeShallow, false, nullptr));
    EXPECT_EQ(Shape(Node(generated)), "Arm:r(Made:g)");

    // A node whose generator has not built yet is built in the instance.
    CPlugTree* leg = Named("Leg", true);
    Node(root)->AddChild(leg);
    leg->SetGenerator(gen, false);
    const CMwNodRef instance(Node(root)->Instantiate());
    ASSERT_TRUE(instance.Get());
    EXPECT_EQ(gen->m_Builds, 1u);
    EXPECT_EQ(Shape(Node(instance)), "Root:r(Arm:r(Hand:r) Leg:r(Unassigned:g Unassigned:g))");
    EXPECT_EQ(Node(instance)->GetChild(1)->GetGenerator(), gen);
    EXPECT_GE(Node(instance)->m_BoundingBoxHalfDiag.x, 0.0f) << "the box is updated";
    EXPECT_EQ(Shape(Node(root)), "Root:g(Arm:r(Hand:r Made:g) Loose:g Leg:r)")
        << "the original is left alone";
}

// Private copies replace shared nods as the flags ask; the other holders keep the shared ones.
TEST_F(PlugTreeCopy, MakeOwnCopies) {
    const CMwNodRef visual = NewBox(2.0f);
    const CMwNodRef surface(new CPlugSurfaceGeom);
    const CMwNodRef function(new CFuncShaderLayerUV);
    const CMwNodRef first(Named("First", true));
    const CMwNodRef second(Named("Second", true));
    for (CPlugTree* node : {Node(first), Node(second)}) {
        node->SetVisual(Box(visual), nullptr, nullptr, false);
        node->SetSurface(static_cast<CPlugSurface*>(surface.Get()));
        node->SetFuncTree(function.Get());
    }
    CPlugShader* shader = Node(second)->GetShader();

    // Without a model nothing happens unless forced.
    Node(first)->MakeOwnCopies(false, 0xFFFFFFFF);
    EXPECT_EQ(Node(first)->GetVisual(), Box(visual));

    const struct {
        u32 Flags;
        bool Visual, Shader, Surface, Function;
    } cases[] = {
        {CPlugTree::s_OwnVisual, true, false, false, false},
        {CPlugTree::s_OwnShader, false, true, false, false},
        {CPlugTree::s_OwnSurface, false, false, true, false},
        {CPlugTree::s_OwnFuncTree, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Flags);
        CMwNodRef before[4] = {
            CMwNodRef(Node(first)->GetVisual()), CMwNodRef(Node(first)->GetShader()),
            CMwNodRef(Node(first)->GetSurface()), CMwNodRef(Node(first)->GetFuncTree())};
        Node(first)->MakeOwnCopies(true, c.Flags);
        const CMwNod* after[4] = {Node(first)->GetVisual(), Node(first)->GetShader(),
                                  Node(first)->GetSurface(), Node(first)->GetFuncTree()};
        const bool changed[4] = {c.Visual, c.Shader, c.Surface, c.Function};
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(after[i]) << i;
            EXPECT_EQ(after[i] != before[i].Get(), changed[i]) << i;
            u32 equal = 0;
            CompareNods(before[i].Get(), const_cast<CMwNod*>(after[i]), &equal);
            EXPECT_EQ(equal, 1u) << "a copy saves as its original: " << i;
        }
    }
    EXPECT_EQ(Node(second)->GetVisual(), Box(visual));
    EXPECT_EQ(Node(second)->GetShader(), shader);
    EXPECT_EQ(Node(second)->GetSurface(), surface.Get());
    EXPECT_EQ(Node(second)->GetFuncTree(), function.Get());

    // With a generator, the generator is copied and builds into the node.
    const CMwNodRef generator(new CTestTreeGenerator);
    Node(second)->SetGenerator(static_cast<CTestTreeGenerator*>(generator.Get()), true);
    Node(second)->MakeOwnCopies(true, CPlugTree::s_OwnGenerator | CPlugTree::s_OwnVisual);
    ASSERT_TRUE(Node(second)->GetGenerator());
    EXPECT_NE(Node(second)->GetGenerator(), generator.Get());
    EXPECT_EQ(static_cast<CTestTreeGenerator*>(generator.Get())->m_Removals, 1u);
    EXPECT_EQ(Node(second)->GetVisual(), Box(visual)) << "a generator's node keeps its visual";
    EXPECT_EQ(Node(second)->GetChildCount(), 2u);

    // The recursive form reaches every node.
    const CMwNodRef root(Named("Root", true));
    for (int i = 0; i < 3; ++i) {
        CPlugTree* child = Named("Child", true);
        child->SetVisual(Box(visual), nullptr, nullptr, false);
        Node(root)->AddChild(child);
    }
    Node(root)->MakeOwnCopiesRecursive(true, CPlugTree::s_OwnVisual);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_NE(Node(root)->GetChild(i)->GetVisual(), Box(visual)) << i;
}

// A box that counts the times its own box is made again.
class CCountedBox : public CPlugVisualBoxQuads {
public:
    void ComputeBBox() override {
        ++m_Computed;
        CPlugVisualBoxQuads::ComputeBBox();
    }
    u32 m_Computed = 0;
};

// A chain of 64 rooted nodes whose deepest holds a counted box, and, when asked, a generator on
// every node that builds nothing.
CMwNodRef DeepChain(CCountedBox& box, CTestTreeGenerator* generator) {
    CMwNodRef root(Named("Top", true));
    CPlugTree* at = Node(root);
    for (u32 i = 1; i < 64; ++i) {
        CPlugTree* child = Named("Link", true);
        at->AddChild(child);
        at = child;
    }
    at->SetVisual(&box, nullptr, nullptr, false);
    if (generator)
        for (CPlugTree* node = at; node; node = node->m_Parent)
            node->SetGenerator(generator, false);
    return root;
}

// Passes over a whole subtree run once, not again below every node: the private copies of a deep
// chain, and a forced walk of a chain of generators, make the deepest visual's box again once
// (an update of the boxes below every node would make it 64 times). A recursive copy passes over
// the generated children that a node's rebuild took out of the tree: they keep their visuals.
TEST_F(PlugTreeCopy, PassesOverADeepTreeRunOnce) {
    {
        CMwNodRef held(new CCountedBox);
        auto& box = static_cast<CCountedBox&>(*held.Get());
        box.Generate(Vec3{0, 0, 0}, Vec3{1, 1, 1});
        const CMwNodRef root = DeepChain(box, nullptr);
        box.m_Computed = 0;
        Node(root)->MakeOwnCopiesRecursive(true, 0);
        EXPECT_EQ(box.m_Computed, 1u);
    }
    {
        CMwNodRef held(new CCountedBox);
        auto& box = static_cast<CCountedBox&>(*held.Get());
        box.Generate(Vec3{0, 0, 0}, Vec3{1, 1, 1});
        const CMwNodRef generator(new CTestTreeGenerator);
        static_cast<CTestTreeGenerator*>(generator.Get())->m_Count = 0;
        const CMwNodRef root = DeepChain(box, static_cast<CTestTreeGenerator*>(generator.Get()));
        box.m_Computed = 0;
        Node(root)->Generate(true);
        EXPECT_EQ(static_cast<CTestTreeGenerator*>(generator.Get())->m_Builds, 64u);
        EXPECT_EQ(box.m_Computed, 1u);
        EXPECT_FLOAT_EQ(Node(root)->m_BoundingBoxHalfDiag.x, 0.5f);
    }
    const CMwNodRef generator(new CTestTreeGenerator);
    const CMwNodRef root(Named("Root", true));
    Node(root)->SetGenerator(static_cast<CTestTreeGenerator*>(generator.Get()), true);
    ASSERT_EQ(Node(root)->GetChildCount(), 2u);
    std::vector<std::pair<CMwNodRef, CMwNod*>> old;
    for (u32 i = 0; i < 2; ++i)
        old.emplace_back(CMwNodRef(Node(root)->GetChild(i)), Node(root)->GetChild(i)->GetVisual());
    Node(root)->MakeOwnCopiesRecursive(true, CPlugTree::s_OwnGenerator | CPlugTree::s_OwnVisual);
    ASSERT_EQ(Node(root)->GetChildCount(), 2u);
    for (const auto& [child, visual] : old) {
        EXPECT_EQ(Node(child)->m_Parent, nullptr);
        EXPECT_EQ(Node(child)->GetVisual(), visual);
    }
}

Mat3 Turn(f32 angle) {
    const f32 c = std::cos(angle), s = std::sin(angle);
    return Mat3{c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f};
}

// Each bone's matrix is the skinned node's world location seen from the first node in pre-order
// with the bone's id; a bone not found gets the identity and no node; a node without a skin
// record is passed over; the skinned visuals get their bone boxes.
TEST_F(PlugTreeCopy, SetupSkinBones) {
    const CMwNodRef root(Named("Root", true));
    Node(root)->SetLocation(Iso4(Turn(0.5f), Vec3{1.0f, 2.0f, 3.0f}));
    Node(root)->SetUseLocation(true);
    CPlugTree* hip = Named("Hip", true);
    hip->SetLocation(Iso4(Turn(-1.0f), Vec3{0.0f, 4.0f, 0.0f}));
    hip->SetUseLocation(true);
    Node(root)->AddChild(hip);
    CPlugTree* knee = Named("Knee", true);
    knee->SetLocation(Iso4(Turn(0.25f), Vec3{0.0f, -2.0f, 0.0f}));
    knee->SetUseLocation(true);
    hip->AddChild(knee);
    // A second node with the id of the hip, after it in pre-order.
    Node(root)->AddChild(Named("Hip", true));
    CPlugTree* mesh = Named("Mesh", true);
    mesh->SetLocation(Iso4(Turn(2.0f), Vec3{5.0f, 0.0f, 1.0f}));
    mesh->SetUseLocation(true);
    Node(root)->AddChild(mesh);
    const CMwNodRef visual = NewBox(1.0f);
    Box(visual)->m_Skin = std::make_unique<PlugVisualSkin>();
    mesh->SetVisual(Box(visual), nullptr, nullptr, false);
    mesh->SetBoneCount(3);
    mesh->m_Bones->m_Bones[0].m_Id.SetFromName("Knee");
    mesh->m_Bones->m_Bones[1].m_Id.SetFromName("Hip");
    mesh->m_Bones->m_Bones[2].m_Id.SetFromName("Nowhere");
    mesh->SetBoneNode(2, knee);
    CPlugTree* bare = Named("Bare", true);
    bare->SetBoneCount(1);
    bare->m_Bones->m_Bones[0].m_Id.SetFromName("Hip");
    Node(root)->AddChild(bare);

    Node(root)->SetupSkinBones();

    const PlugVisualSkin& skin = *Box(visual)->m_Skin;
    ASSERT_EQ(skin.m_Bones.size(), 3u);
    Iso4 world;
    mesh->GetWorldLocation(world, true, nullptr);
    for (const auto& [index, bone] : {std::pair{0, knee}, std::pair{1, hip}}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(mesh->m_Bones->m_Bones[index].m_Node, bone);
        Iso4 boneWorld;
        bone->GetWorldLocation(boneWorld, true, nullptr);
        // The matrix carries bone space back to the mesh's world: boneWorld after it is world.
        Iso4 back;
        Iso4::Mult(back, skin.m_Bones[index], boneWorld);
        EXPECT_TRUE(back.IsEqual(world));
    }
    EXPECT_FALSE(mesh->m_Bones->m_Bones[2].m_Node);
    EXPECT_TRUE(skin.m_Bones[2].IsEqual(Iso4{})) << "a bone not found gets the identity";
    EXPECT_FALSE(bare->m_Bones->m_Bones[0].m_Node) << "a node without a visual is passed over";
    EXPECT_EQ(skin.m_BoneBoxes.size(), 3u) << "the bone boxes are computed";
}

Iso4 IsoOf(const modeltri::Rows& m) {
    return Iso4(Mat3{m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]},
                Vec3{m[3], m[7], m[11]});
}

// A real model's skeleton read through assimp: the node hierarchy with its locations, the mesh
// node skinned with one bone per bone of the file, named as the file names them. Every matrix
// the set-up computes is the file's own offset matrix (the bone's world location inverted,
// after the mesh node's).
TEST_F(PlugTreeCopy, SkinBonesOfAModelFile) {
    std::vector<modeltri::SkeletonNode> nodes;
    std::vector<modeltri::SkeletonMesh> meshes;
    std::string error;
    ASSERT_TRUE(modeltri::LoadHierarchy(
        std::string(modeltri::kModelFolder) + "MD5/SimpleCube.md5mesh", nodes, meshes, &error))
        << error;
    ASSERT_EQ(meshes.size(), 1u);
    const modeltri::SkeletonMesh& mesh = meshes[0];
    ASSERT_EQ(mesh.bones.size(), 2u);

    std::vector<CPlugTree*> trees;
    CPlugTree* meshNode = nullptr;
    for (const modeltri::SkeletonNode& node : nodes) {
        auto* tree = new CPlugTree;
        tree->SetIdName(node.name.c_str());
        tree->SetLocation(IsoOf(node.local));
        tree->SetUseLocation(true);
        if (node.parent >= 0)
            trees[node.parent]->AddChild(tree);
        trees.push_back(tree);
        if (node.name == mesh.node && !meshNode)
            meshNode = tree;
    }
    const CMwNodRef root(trees[0]);
    ASSERT_TRUE(meshNode);
    const CMwNodRef visual = NewBox(1.0f);
    Box(visual)->m_Skin = std::make_unique<PlugVisualSkin>();
    Box(visual)->m_Skin->Allocate(mesh.vertexCount, 1);
    meshNode->SetVisual(Box(visual), nullptr, nullptr, false);
    meshNode->SetBoneCount(u32(mesh.bones.size()));
    for (u32 i = 0; i < mesh.bones.size(); ++i)
        meshNode->m_Bones->m_Bones[i].m_Id.SetFromName(mesh.bones[i].name.c_str());

    Node(root)->SetupSkinBones();

    const PlugVisualSkin& skin = *Box(visual)->m_Skin;
    ASSERT_EQ(skin.m_Bones.size(), mesh.bones.size());
    bool moved = false;
    for (u32 i = 0; i < mesh.bones.size(); ++i) {
        moved = moved || !IsoOf(mesh.bones[i].offset).IsEqual(Iso4{});
        SCOPED_TRACE(mesh.bones[i].name);
        ASSERT_TRUE(meshNode->m_Bones->m_Bones[i].m_Node);
        const Iso4 want = IsoOf(mesh.bones[i].offset);
        const Iso4& got = skin.m_Bones[i];
        const f32 g[12] = {got.R.m00, got.R.m01, got.R.m02, got.R.m10, got.R.m11, got.R.m12,
                           got.R.m20, got.R.m21, got.R.m22, got.t.x,   got.t.y,   got.t.z};
        const f32 w[12] = {want.R.m00, want.R.m01, want.R.m02, want.R.m10, want.R.m11, want.R.m12,
                           want.R.m20, want.R.m21, want.R.m22, want.t.x,   want.t.y,   want.t.z};
        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR(g[k], w[k], 1e-5f) << k;
    }
    EXPECT_TRUE(moved) << "the file's offsets are not all the identity";
}

} // namespace
