// Scene tree nodes: the data model and flags, children with their ownership and refusals, the
// searches, the walks, the small setters, and the pairing of a visual with its shader (material,
// default, sprite), the shader class change and a material applied to a node.
#include "plug/tree/PlugTree.h"

#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugMaterialFx.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTreeVisualMip.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisualSprite.h"
#include "system/archive/SystemArchive.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// A second generic shader class, so that a class change between generic shaders can be seen.
class CTestGenericShader : public CPlugShaderApply {
    MW_DECLARE_CLASS(CTestGenericShader, CPlugShaderApply, 0x09FF4000)
};

MW_DEFINE_CLASS(CTestGenericShader, MwFactory<CTestGenericShader>, MW_NO_MEMBERS, MW_NO_CHUNKS);

// A scripted vertex program that writes the point size whenever it is compiled, also when it is
// read back from a file.
class CTestSpriteProgram : public CTestGpuProgramV {
    MW_DECLARE_CLASS(CTestSpriteProgram, CTestGpuProgramV, 0x09FF3000)
public:
    CTestSpriteProgram() {
        m_Script.m_Result.OutputMask = 1u << 4;
        m_Script.m_Result.Code = {0xFFFE0300, 0x0000FFFF};
    }
};

MW_DEFINE_CLASS(CTestSpriteProgram, MwFactory<CTestSpriteProgram>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

constinit CMwClassInfo* const s_TreeTestClasses[] = {&CTestGenericShader::s_ClassInfo,
                                                     &CTestSpriteProgram::s_ClassInfo};
constinit const CMwClassList s_TreeTestClassList = {s_TreeTestClasses, 2};

class PlugTree : public CShaderFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(s_TreeTestClassList);
        CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
        CShaderFixture::SetUp();
    }
};

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

// A node named by the text, rooted or generated.
CPlugTree* NewNode(const char* name, bool rooted = true) {
    auto* node = new CPlugTree;
    node->SetIdName(name);
    node->SetIsRooted(rooted);
    return node;
}

// The three components, for comparisons.
std::vector<f32> Components(const Vec3& v) {
    return {v.x, v.y, v.z};
}
std::vector<f32> Components(const GmColorRgb& c) {
    return {c.r, c.g, c.b};
}

std::string NameOf(CPlugTree* node) {
    return node->m_Id.ToString().GetText();
}

std::string ChildNames(CPlugTree* node) {
    std::string names;
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        names += NameOf(node->GetChild(i));
    return names;
}

// Root R with children A (children A1, A2) and B (child B1).
struct STree {
    STree() {
        Root.Set(NewNode("R"));
        for (const char* name : {"A", "B"})
            Node(Root)->AddChild(NewNode(name));
        Node(Root)->GetChild(0)->AddChild(NewNode("A1"));
        Node(Root)->GetChild(0)->AddChild(NewNode("A2"));
        Node(Root)->GetChild(1)->AddChild(NewNode("B1"));
    }
    CPlugTree* operator->() const { return Node(Root); }
    CMwNodRef Root;
};

std::string WalkNames(CPlugTree* start, u32 mode) {
    std::string names;
    CPlugTreeIterator walk(start, mode);
    while (CPlugTree* node = walk.Next())
        names += NameOf(node) + " ";
    return names;
}

// A shader of the class whose one pass has a vertex program writing the point size.
template <class Shader = CPlugShaderApply>
Shader* NewSpriteShader() {
    auto* shader = new Shader;
    auto* pass = new CPlugShaderPass;
    CMwNodRef program(new CTestSpriteProgram);
    EXPECT_TRUE(
        pass->SetProgram(CPlugShaderPass::Vertex, static_cast<CPlugFileGPU*>(program.Get())));
    shader->AddPass(pass);
    return shader;
}

TEST_F(PlugTree, NewNodeDefaults) {
    CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);
    EXPECT_EQ(node->m_Flags, 0x0001E00Au);
    EXPECT_EQ(Components(node->m_BoundingBoxCenter), (std::vector<f32>{0, 0, 0}));
    EXPECT_EQ(Components(node->m_BoundingBoxHalfDiag), (std::vector<f32>{-1, -1, -1}));
    EXPECT_EQ(node->m_Id.m_Value, CMwId::Unassigned);
    EXPECT_EQ(node->GetIdPtr(), &node->m_Id);
    EXPECT_EQ(node->m_ModelNodeId.m_Value, CMwId::Unassigned);
    EXPECT_TRUE(node->IsVisible() && node->IsRooted() && node->IsShadowCaster());
    EXPECT_TRUE(node->IsNameScopeRoot());
    EXPECT_EQ(node->GetChildCount(), 0u);
    EXPECT_EQ(node->GetLastChild(), nullptr);
    EXPECT_EQ(node->GetCurrentLevel(), nullptr);
    EXPECT_EQ(node->GetBoneCount(), 0u);
    EXPECT_TRUE(held->IsKindOf(CPlug::s_ClassId));
    EXPECT_EQ(held->GetClassId(), 0x0904F000u);
}

// What AddChild touches in a child (its reference count and parent) sits on the node's first
// cache line with the virtual table pointer; what walks and searches read (the child list, the
// flags, the id) sits on the second. Nodes made by new and by the class factory start a line.
TEST_F(PlugTree, HotFieldsShareTheFirstTwoCacheLines) {
    CMwNodRef made(new CPlugTree);
    CMwNodRef created(CMwClassRegistry::CreateNodById(CPlugTree::s_ClassId));
    for (const CMwNodRef& held : {made, created}) {
        CPlugTree* node = Node(held);
        ASSERT_NE(node, nullptr);
        const auto start = reinterpret_cast<uintptr_t>(node);
        EXPECT_EQ(start % 64, 0u);
        struct SField {
            const char* name;
            const void* address;
            size_t size;
            uintptr_t line;
        };
        const SField fields[] = {
            {"m_RefCount", &node->m_RefCount, sizeof(node->m_RefCount), 0},
            {"m_Parent", &node->m_Parent, sizeof(node->m_Parent), 0},
            {"m_Childs", &node->m_Childs, sizeof(node->m_Childs), 1},
            {"m_Flags", &node->m_Flags, sizeof(node->m_Flags), 1},
            {"m_Id", &node->m_Id, sizeof(node->m_Id), 1},
        };
        for (const SField& field : fields) {
            const uintptr_t first = reinterpret_cast<uintptr_t>(field.address) - start;
            EXPECT_EQ(first / 64, field.line) << field.name;
            EXPECT_EQ((first + field.size - 1) / 64, field.line) << field.name;
        }
    }
}

// Both layouts of the sub-visual word read and write the one word.
TEST_F(PlugTree, SubVisualWordLayouts) {
    CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);
    node->SetSubVisualIndex1(0xABC);
    node->SetSubVisualIndex2(0x123);
    node->SetSubVisualIndexB(0xFF);
    EXPECT_EQ(node->m_SubVisualWord, 0xFF123ABCu);
    EXPECT_EQ(node->GetSplitVisualIndex(), 0x3ABCu);
    EXPECT_EQ(node->GetSplitVisualCount(), 0xFF12u);
    node->SetSplitVisualIndex(7);
    node->SetSplitVisualCount(9);
    EXPECT_EQ(node->m_SubVisualWord, 0x00090007u);
    EXPECT_EQ(node->GetSubVisualIndex1(), 7u);
    EXPECT_EQ(node->GetSubVisualIndex2(), 0x90u);
}

// RemoveChild moves the last child into the gap and hands the child back alive, detached;
// DeleteChild gives the node's reference back, so a child held by nothing else dies.
TEST_F(PlugTree, RemoveAndDeleteChildren) {
    CMwNodRef root(NewNode("R"));
    for (const char* name : {"A", "B", "C"})
        ASSERT_TRUE(Node(root)->AddChild(NewNode(name)));
    CPlugTree* a = Node(root)->GetChild(0);
    EXPECT_EQ(a->m_Parent, Node(root));
    EXPECT_EQ(a->GetRefCount(), 1);

    CMwNodRef removed;
    removed.Set(Node(root)->RemoveChild(0));
    removed->Release(); // The node's reference, handed over.
    EXPECT_EQ(removed.Get(), a);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(a->m_Parent, nullptr);
    EXPECT_EQ(ChildNames(Node(root)), "CB");
    EXPECT_EQ(Node(root)->IndexOfChild(a), -1);

    // The removed child can be added again, then deleted while held elsewhere: it stays alive.
    ASSERT_TRUE(Node(root)->AddChild(a));
    EXPECT_EQ(a->GetRefCount(), 2);
    Node(root)->DeleteChildNode(a);
    EXPECT_TRUE(CMwNod::IsValidNod(a));
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(a->m_Parent, nullptr);

    // Held by the node alone, a deleted child dies.
    CPlugTree* c = Node(root)->GetChild(0);
    Node(root)->DeleteChild(0);
    EXPECT_FALSE(CMwNod::IsValidNod(c));
    EXPECT_EQ(ChildNames(Node(root)), "B");
    EXPECT_EQ(Node(root)->RemoveChildNode(a), nullptr);
}

// A child held by another holder outlives its parent; the parent's end detaches it.
TEST_F(PlugTree, ParentDiesBeforeHeldChild) {
    CMwNodRef child(NewNode("A"));
    {
        CMwNodRef root(NewNode("R"));
        ASSERT_TRUE(Node(root)->AddChild(Node(child)));
    }
    EXPECT_EQ(Node(child)->m_Parent, nullptr);
    EXPECT_EQ(child->GetRefCount(), 1);
}

// Generated children go; the child moved into a deleted one's place is tested too.
TEST_F(PlugTree, DeleteGeneratedChilds) {
    CMwNodRef root(NewNode("R"));
    const std::vector<std::pair<const char*, bool>> children = {
        {"a", false}, {"B", true}, {"c", false}, {"D", true}, {"e", false}, {"f", false}};
    for (const auto& [name, rooted] : children)
        Node(root)->AddChild(NewNode(name, rooted));
    Node(root)->DeleteGeneratedChilds();
    EXPECT_EQ(ChildNames(Node(root)), "DB");
    Node(root)->DeleteAllChilds();
    EXPECT_EQ(Node(root)->GetChildCount(), 0u);
}

// Every refused operation changes nothing and leaves every node alive.
TEST_F(PlugTree, Refusals) {
    STree tree;
    CPlugTree* a = tree->GetChild(0);
    CPlugTree* a1 = a->GetChild(0);
    CMwNodRef loose(NewNode("L"));
    struct SCase {
        const char* What;
        bool (*Run)(CPlugTree* root, CPlugTree* a, CPlugTree* a1, CPlugTree* loose);
    };
    const SCase cases[] = {
        {"add null",
         [](CPlugTree* r, CPlugTree*, CPlugTree*, CPlugTree*) { return r->AddChild(nullptr); }},
        {"add itself",
         [](CPlugTree* r, CPlugTree*, CPlugTree*, CPlugTree*) { return r->AddChild(r); }},
        {"add an ancestor",
         [](CPlugTree* r, CPlugTree*, CPlugTree* a1, CPlugTree*) { return a1->AddChild(r); }},
        {"add a parent's own",
         [](CPlugTree*, CPlugTree* a, CPlugTree* a1, CPlugTree*) { return a->AddChild(a1); }},
        {"add to a second parent",
         [](CPlugTree* r, CPlugTree*, CPlugTree* a1, CPlugTree*) { return r->AddChild(a1); }},
        {"replace by null", [](CPlugTree* r, CPlugTree*, CPlugTree*,
                               CPlugTree*) { return r->ReplaceChild(nullptr, 0); }},
        {"replace by itself",
         [](CPlugTree* r, CPlugTree*, CPlugTree*, CPlugTree*) { return r->ReplaceChild(r, 0); }},
        {"replace by an ancestor",
         [](CPlugTree* r, CPlugTree* a, CPlugTree*, CPlugTree*) { return a->ReplaceChild(r, 0); }},
        {"replace by a child", [](CPlugTree* r, CPlugTree*, CPlugTree* a1,
                                  CPlugTree*) { return r->ReplaceChild(a1, 1); }},
        {"replace past the count",
         [](CPlugTree* r, CPlugTree*, CPlugTree*, CPlugTree* l) { return r->ReplaceChild(l, 2); }},
        {"get past the count", [](CPlugTree* r, CPlugTree*, CPlugTree*,
                                  CPlugTree*) { return r->GetChild(2) != nullptr; }},
        {"remove past the count", [](CPlugTree* r, CPlugTree*, CPlugTree*,
                                     CPlugTree*) { return r->RemoveChild(2) != nullptr; }},
        {"delete past the count",
         [](CPlugTree* r, CPlugTree*, CPlugTree*, CPlugTree*) {
             r->DeleteChild(7);
             return false;
         }},
    };
    const u32 live = CMwNod::GetLiveNodCount();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_FALSE(c.Run(Node(tree.Root), a, a1, Node(loose)));
        EXPECT_EQ(ChildNames(Node(tree.Root)), "AB");
        EXPECT_EQ(ChildNames(a), "A1A2");
        EXPECT_EQ(a1->m_Parent, a);
        EXPECT_EQ(tree->m_Parent, nullptr);
        EXPECT_EQ(Node(loose)->m_Parent, nullptr);
        EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
    }
}

// The replaced child is detached and deleted; the new one attached.
TEST_F(PlugTree, ReplaceChild) {
    STree tree;
    CPlugTree* b = tree->GetChild(1);
    CPlugTree* b1 = b->GetChild(0);
    CMwNodRef kept(b1);
    ASSERT_TRUE(tree->ReplaceChild(NewNode("C"), 1));
    EXPECT_FALSE(CMwNod::IsValidNod(b));
    EXPECT_EQ(b1->m_Parent, nullptr); // Its parent's end detached it.
    EXPECT_EQ(ChildNames(Node(tree.Root)), "AC");
    EXPECT_EQ(tree->GetChild(1)->m_Parent, Node(tree.Root));
}

// The levels below a node, counted afresh.
u32 CountedHeight(CPlugTree* node) {
    u32 height = 0;
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        if (CPlugTree* child = node->GetChild(i))
            height = std::max(height, CountedHeight(child) + 1);
    return height;
}

// Every node of the tree holds the height counted afresh.
void ExpectHeights(CPlugTree* root) {
    CPlugTreeIterator walk(root, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        EXPECT_EQ(node->GetHeight(), CountedHeight(node)) << NameOf(node);
}

// The height each node keeps follows every road that adds or takes children and levels: a
// deeper child raises every ancestor, the tallest child leaving lowers them unless another is
// as tall, a replaced or deleted child takes its levels with it.
TEST_F(PlugTree, HeightsFollowTheChildren) {
    STree tree;
    CPlugTree* a = tree->GetChild(0);
    CPlugTree* b = tree->GetChild(1);
    EXPECT_EQ(tree->GetHeight(), 2u);
    const struct {
        const char* What;
        void (*Run)(CPlugTree* root, CPlugTree* a, CPlugTree* b);
        u32 Height;
    } steps[] = {
        {"a chain below A1",
         [](CPlugTree*, CPlugTree* a, CPlugTree*) {
             CPlugTree* at = a->GetChild(0);
             for (const char* name : {"C1", "C2", "C3"}) {
                 at->AddChild(NewNode(name));
                 at = at->GetChild(0);
             }
         },
         5},
        {"A taken out",
         [](CPlugTree* r, CPlugTree* a, CPlugTree*) {
             CMwNodRef taken;
             taken.Set(r->RemoveChild(u32(r->IndexOfChild(a))));
             taken->Release();
             EXPECT_EQ(a->GetHeight(), 4u);
             r->AddChild(a);
         },
         5},
        {"a chain as deep below B1",
         [](CPlugTree*, CPlugTree*, CPlugTree* b) {
             CPlugTree* at = b->GetChild(0);
             for (const char* name : {"D1", "D2", "D3"}) {
                 at->AddChild(NewNode(name));
                 at = at->GetChild(0);
             }
         },
         5},
        {"the first chain deleted, the other as tall",
         [](CPlugTree*, CPlugTree* a, CPlugTree*) { a->GetChild(0)->DeleteAllChilds(); }, 5},
        {"B's chain replaced by a leaf",
         [](CPlugTree*, CPlugTree*, CPlugTree* b) { b->ReplaceChild(NewNode("E"), 0); }, 2},
        {"a level with a child on a level node",
         [](CPlugTree*, CPlugTree*, CPlugTree* b) {
             const CMwNodRef mip(new CPlugTreeVisualMip);
             mip->SetIdName("M");
             const CMwNodRef level(NewNode("L"));
             Node(level)->AddChild(NewNode("L1"));
             ASSERT_TRUE(
                 static_cast<CPlugTreeVisualMip*>(mip.Get())->InsertLevel(Node(level), 10.0f));
             b->GetChild(0)->AddChild(static_cast<CPlugTree*>(mip.Get()));
         },
         5},
        {"the level taken out",
         [](CPlugTree*, CPlugTree*, CPlugTree* b) {
             CPlugTree* mip = b->GetChild(0)->GetChild(0);
             mip->RemoveChild(0)->Release();
         },
         3},
        {"every child deleted", [](CPlugTree* r, CPlugTree*, CPlugTree*) { r->DeleteAllChilds(); },
         0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.What);
        step.Run(Node(tree.Root), a, b);
        EXPECT_EQ(tree->GetHeight(), step.Height);
        ExpectHeights(Node(tree.Root));
    }
}

TEST_F(PlugTree, FindById) {
    STree tree;
    CPlugTree* a = tree->GetChild(0);
    CPlugTree* a2 = a->GetChild(1);
    EXPECT_EQ(tree->FindById(CMwId::FromName("A2")), a2);
    EXPECT_EQ(tree->FindById(CMwId::FromName("B1")), tree->GetChild(1)->GetChild(0));
    EXPECT_EQ(tree->FindById(CMwId::FromName("Z")), nullptr);
    // The unassigned id finds a root at once, and nothing below.
    EXPECT_EQ(tree->FindById(CMwId()), Node(tree.Root));
    EXPECT_EQ(a->FindById(CMwId()), nullptr);
    // A generated node is no name-scope root: neither it nor what is below it is found.
    a->SetIsRooted(false);
    EXPECT_EQ(tree->FindById(CMwId::FromName("A2")), nullptr);
    EXPECT_EQ(tree->FindById(CMwId::FromName("A")), nullptr);
    EXPECT_EQ(tree->FindById(CMwId::FromName("B1")), tree->GetChild(1)->GetChild(0));
    // The model ids, the same way.
    tree->GetChild(1)->GetChild(0)->m_ModelNodeId = CMwId::FromName("M");
    a2->m_ModelNodeId = CMwId::FromName("N");
    EXPECT_EQ(tree->FindByModelId(CMwId::FromName("M")), tree->GetChild(1)->GetChild(0));
    EXPECT_EQ(tree->FindByModelId(CMwId::FromName("N")), nullptr);
    a->SetIsRooted(true);
    EXPECT_EQ(tree->FindByModelId(CMwId::FromName("N")), a2);
}

// Pre-order, never above the start; mode 2 skips rooted subtrees below the start.
TEST_F(PlugTree, Walks) {
    STree tree;
    EXPECT_EQ(WalkNames(Node(tree.Root), CPlugTreeIterator::s_ModeAll), "R A A1 A2 B B1 ");
    EXPECT_EQ(WalkNames(tree->GetChild(0), CPlugTreeIterator::s_ModeAll), "A A1 A2 ");
    tree->GetChild(1)->GetChild(0)->SetIsRooted(false);
    tree->GetChild(0)->SetIsRooted(false);
    tree->GetChild(0)->GetChild(1)->SetIsRooted(false);
    EXPECT_EQ(WalkNames(Node(tree.Root), CPlugTreeIterator::s_ModeOwnScope), "R A A2 ");

    // Two indexed walks interleaved over two trees keep their own orders.
    STree other;
    other->GetChild(0)->DeleteAllChilds();
    CPlugTreeWalk first(Node(tree.Root));
    CPlugTreeWalk second(Node(other.Root));
    i32 i = 0;
    i32 j = 0;
    std::string one;
    std::string two;
    while (i >= 0 || j >= 0) {
        if (CPlugTree* node = first.WalkPreOrder(i))
            one += NameOf(node);
        if (CPlugTree* node = second.WalkPreOrder(j))
            two += NameOf(node);
    }
    EXPECT_EQ(one, "RAA1A2BB1");
    EXPECT_EQ(two, "RABB1");
    EXPECT_EQ(first.WalkPreOrder(i), nullptr);
    i = 0;
    EXPECT_EQ(first.WalkPreOrder(i), Node(tree.Root));
    EXPECT_EQ(i, 1);
}

// A detached subtree loses its solid on every node; bones keep their records over a resize.
TEST_F(PlugTree, SolidBonesAndSetters) {
    // The solid outlives the tree, whose nodes name it without being its tree.
    const CMwNodRef heldSolid(new CPlugSolid);
    auto* solid = static_cast<CPlugSolid*>(heldSolid.Get());
    STree tree;
    CPlugTreeIterator walk(Node(tree.Root), CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        node->SetSolid(solid);
    CMwNodRef a(tree->RemoveChild(0));
    a->Release();
    EXPECT_EQ(Node(a)->m_Solid, nullptr);
    EXPECT_EQ(Node(a)->GetChild(0)->m_Solid, nullptr);
    EXPECT_EQ(Node(a)->GetChild(1)->m_Solid, nullptr);
    EXPECT_EQ(tree->m_Solid, solid);
    EXPECT_EQ(tree->GetChild(0)->m_Solid, solid);

    CPlugTree* node = Node(a);
    node->SetBoneCount(2);
    node->m_Bones->m_Bones[1].m_Id = CMwId::FromName("Bone");
    node->SetBoneNode(1, node);
    node->SetBoneCount(3);
    ASSERT_EQ(node->GetBoneCount(), 3u);
    EXPECT_EQ(node->m_Bones->m_Bones[1].m_Node, node);
    EXPECT_EQ(node->m_Bones->m_Bones[1].m_Id, CMwId::FromName("Bone"));
    EXPECT_EQ(node->m_Bones->m_Bones[2].m_Node, nullptr);
    EXPECT_EQ(node->m_Bones->m_Bones[2].m_Id.m_Value, CMwId::Unassigned);
    node->SetBoneCount(1);
    EXPECT_EQ(node->GetBoneCount(), 1u);
    node->SetBoneCount(0);
    EXPECT_EQ(node->m_Bones, nullptr);

    node->m_Flags &= ~CPlugTree::s_LocationChangedBit;
    node->SetUseLocation(true);
    EXPECT_EQ(node->m_Flags & (CPlugTree::s_UseLocationBit | CPlugTree::s_LocationChangedBit),
              CPlugTree::s_UseLocationBit | CPlugTree::s_LocationChangedBit);
    node->m_Flags &= ~CPlugTree::s_LocationChangedBit;
    Iso4 moved;
    moved.t = {1, 2, 3};
    node->SetLocation(moved);
    EXPECT_EQ(Components(node->m_Location.t), (std::vector<f32>{1, 2, 3}));
    EXPECT_TRUE(node->HasFlag(CPlugTree::s_LocationChangedBit));

    CMwNodRef surface(new CPlugSurfaceGeom);
    node->SetSurface(static_cast<CPlugSurface*>(surface.Get()));
    node->SetSurface(static_cast<CPlugSurface*>(surface.Get()));
    EXPECT_EQ(surface->GetRefCount(), 2);
    node->SetSurface(nullptr);
    EXPECT_EQ(surface->GetRefCount(), 1);
}

TEST_F(PlugTree, VertexCountCountsVisibleChildren) {
    STree tree;
    const u32 counts[] = {1, 10, 100, 1000, 10000, 100000};
    CPlugTreeIterator walk(Node(tree.Root), CPlugTreeIterator::s_ModeAll);
    u32 k = 0;
    while (CPlugTree* node = walk.Next()) {
        auto* visual = new CPlugVisualTest;
        visual->m_Count = counts[k++];
        node->SetVisual(visual, nullptr, nullptr, false);
    }
    EXPECT_EQ(tree->GetVertexCount(false), 111111u);
    tree->GetChild(0)->SetIsVisible(false); // A, and with it A1 and A2.
    EXPECT_EQ(tree->GetVertexCount(true), 110001u);
}

// A sprite visual in the render mode.
CPlugVisualSprite* NewSprite(u32 renderMode) {
    auto* sprite = new CPlugVisualSprite;
    sprite->m_SpriteFlags = renderMode;
    return sprite;
}

// One row per step of pairing a visual with its shader.
TEST_F(PlugTree, SetVisualSteps) {
    CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);
    CMwNodRef visual(new CPlugVisualTest);
    auto* v = static_cast<CPlugVisual*>(visual.Get());

    // No shader given and none there: a new default applied shader.
    node->SetVisual(v, nullptr, nullptr, false);
    ASSERT_NE(node->GetShader(), nullptr);
    EXPECT_EQ(node->GetShader()->GetClassId(), CPlugShaderApply::s_ClassId);
    EXPECT_EQ(node->GetVisual(), v);
    CMwNodRef first(node->GetShader());
    auto* apply = static_cast<CPlugShaderApply*>(first.Get());
    const CMwNodRef layer(new CPlugBitmapApply);
    apply->SetLayer(0, static_cast<CPlugBitmapApply*>(layer.Get()));
    ASSERT_EQ(apply->GetLayerCount(), 1u);

    // The same visual, nothing else given: nothing at all.
    node->SetVisual(v, nullptr, nullptr, false);
    EXPECT_EQ(apply->GetLayerCount(), 1u);

    // Another visual, no shader given: the shader is kept, emptied of its layers. The visual's
    // splits set the split layout.
    CMwNodRef split(new CPlugVisualTest);
    static_cast<CPlugVisual*>(split.Get())->m_Splits.resize(3);
    node->SetVisual(static_cast<CPlugVisual*>(split.Get()), nullptr, nullptr, false);
    EXPECT_EQ(node->GetShader(), apply);
    EXPECT_EQ(apply->GetLayerCount(), 0u);
    EXPECT_EQ(node->GetSplitVisualIndex(), 0u);
    EXPECT_EQ(node->GetSplitVisualCount(), 3u);
    EXPECT_EQ(visual->GetRefCount(), 1); // Let go by the node.

    // A material: its device shader.
    CMwNodRef materialShader(new CPlugShaderApply);
    CMwNodRef material(new CPlugMaterial(static_cast<CPlugShader*>(materialShader.Get())));
    auto* m = static_cast<CPlugMaterial*>(material.Get());
    node->SetVisual(v, nullptr, m, false);
    EXPECT_EQ(node->GetMaterial(), m);
    EXPECT_EQ(node->GetShader(), materialShader.Get());

    // A shader that the material does not list drops the material.
    node->SetVisual(static_cast<CPlugVisual*>(split.Get()), apply, nullptr, false);
    EXPECT_EQ(node->GetShader(), apply);
    EXPECT_EQ(node->GetMaterial(), nullptr);
    // A material listing it stays.
    node->SetVisual(v, nullptr, m, false);
    node->SetVisual(static_cast<CPlugVisual*>(split.Get()), nullptr, nullptr, false);
    EXPECT_EQ(node->GetMaterial(), m);

    // A material without a device shader: the operation ends without a shader.
    CMwNodRef empty(new CPlugMaterial);
    node->SetVisual(v, nullptr, static_cast<CPlugMaterial*>(empty.Get()), true);
    EXPECT_EQ(node->GetMaterial(), empty.Get());
    EXPECT_EQ(node->GetShader(), nullptr);

    // A null visual lets go of everything.
    node->SetVisual(nullptr, nullptr, nullptr, false);
    EXPECT_EQ(node->GetVisual(), nullptr);
    EXPECT_EQ(node->GetShader(), nullptr);
    EXPECT_EQ(node->GetMaterial(), nullptr);
    EXPECT_EQ(empty->GetRefCount(), 1);
    EXPECT_EQ(first->GetRefCount(), 1);
}

// Sprite visuals and sprite shaders that disagree.
TEST_F(PlugTree, SpriteRule) {
    CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);

    // Any other visual loses a sprite shader: a new applied shader, the lighting kept.
    CMwNodRef generic(NewSpriteShader<CTestGenericShader>());
    static_cast<CPlugShaderGeneric*>(generic.Get())->m_Lighting.m_Ambient = {0.25f, 0.5f, 0.75f};
    CMwNodRef visual(new CPlugVisualTest);
    node->SetVisual(static_cast<CPlugVisual*>(visual.Get()),
                    static_cast<CPlugShader*>(generic.Get()), nullptr, false);
    ASSERT_NE(node->GetShader(), nullptr);
    EXPECT_EQ(node->GetShader()->GetClassId(), CPlugShaderApply::s_ClassId);
    EXPECT_EQ(node->GetShader()->GetPassCount(), 0u);
    EXPECT_EQ(Components(static_cast<CPlugShaderGeneric*>(node->GetShader())->m_Lighting.m_Ambient),
              (std::vector<f32>{0.25f, 0.5f, 0.75f}));

    // A sprite in another render mode is no default sprite: the shader stays.
    CMwNodRef rotated(NewSprite(CPlugVisualSprite::ERenderMode_RotatedQuad));
    CPlugShader* plain = node->GetShader();
    node->SetVisual(static_cast<CPlugVisual*>(rotated.Get()), nullptr, nullptr, false);
    EXPECT_EQ(node->GetShader(), plain);

    // A default sprite with its sprite shader keeps it.
    CMwNodRef spriteShader(NewSpriteShader());
    CMwNodRef sprite(NewSprite(CPlugVisualSprite::ERenderMode_Quad));
    node->SetVisual(static_cast<CPlugVisual*>(sprite.Get()),
                    static_cast<CPlugShader*>(spriteShader.Get()), nullptr, true);
    EXPECT_EQ(node->GetShader(), spriteShader.Get());

    // A default sprite without one, when the shared sprite shader cannot be loaded: the shader
    // stays as it was.
    CMwNodRef other(new CTestGenericShader);
    node->SetVisual(static_cast<CPlugVisual*>(sprite.Get()), static_cast<CPlugShader*>(other.Get()),
                    nullptr, false);
    EXPECT_EQ(node->GetShader(), other.Get());
}

// The default sprite receives the sprite shader read from its resource file.
TEST_F(PlugTree, DefaultSpriteGetsTheSharedSpriteShader) {
    std::filesystem::create_directories(m_Temp.File("Resource/Media/Shader"));
    {
        CMwNodRef saved(NewSpriteShader());
        CSystemArchive saver;
        ASSERT_EQ(
            saver.SaveNodToFile(m_Temp.Engine("Resource/Media/Shader/Default.ShaderSprite.zun"),
                                saved.Get(), nullptr, 0, 7, false, false),
            1);
    }
    CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);
    CMwNodRef sprite(NewSprite(CPlugVisualSprite::ERenderMode_Quad));
    node->SetVisual(static_cast<CPlugVisual*>(sprite.Get()), nullptr, nullptr, true);
    CPlugShader* shader = node->GetShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetClassId(), CPlugShaderApply::s_ClassId);
    ASSERT_EQ(shader->GetPassCount(), 1u);
    CPlugFileGPU* program = shader->GetPass(0)->GetProgram(CPlugShaderPass::Vertex);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetClassId(), CTestSpriteProgram::s_ClassId);
    EXPECT_EQ(shader->GetFid(), nullptr); // Detached from its file.
    EXPECT_EQ(shader->GetRefCount(), 1);
    node->SetVisual(nullptr, nullptr, nullptr, false);
}

TEST_F(PlugTree, SetShaderClass) {
    CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);
    // Nothing without a shader.
    EXPECT_EQ(node->SetShaderClass(CTestGenericShader::s_ClassId), nullptr);

    CMwNodRef visual(new CPlugVisualTest);
    node->SetVisual(static_cast<CPlugVisual*>(visual.Get()), nullptr, nullptr, false);
    auto* old = static_cast<CPlugShaderGeneric*>(node->GetShader());
    old->m_Lighting.m_Specular = {0.5f, 0.25f, 0.125f};
    old->m_Lighting.m_SpecularExp = 7;
    const u32 live = CMwNod::GetLiveNodCount();
    // Class ids that do not make a shader change nothing.
    for (const u32 classId : {CPlugTree::s_ClassId, 0x09FF0000u, CPlugShader::s_ClassId}) {
        SCOPED_TRACE(classId);
        EXPECT_EQ(node->SetShaderClass(classId), old);
        EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
    }
    // The class already there: nothing.
    EXPECT_EQ(node->SetShaderClass(CPlugShaderApply::s_ClassId), old);

    CPlugShader* made = node->SetShaderClass(CTestGenericShader::s_ClassId);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, node->GetShader());
    EXPECT_EQ(made->GetClassId(), CTestGenericShader::s_ClassId);
    const SPlugShaderLighting& lighting = static_cast<CPlugShaderGeneric*>(made)->m_Lighting;
    EXPECT_EQ(Components(lighting.m_Specular), (std::vector<f32>{0.5f, 0.25f, 0.125f}));
    EXPECT_EQ(lighting.m_SpecularExp, 7.0f);

    // A non-generic shader keeps no lighting.
    CPlugShader* plain = node->SetShaderClass(CTestShader::s_ClassId);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetClassId(), CTestShader::s_ClassId);

    // Nothing on a default sprite.
    CMwNodRef sprite(NewSprite(CPlugVisualSprite::ERenderMode_Quad));
    node->m_Visual.Set(sprite.Get());
    EXPECT_EQ(node->SetShaderClass(CPlugShaderApply::s_ClassId), plain);
}

// SetShader and SetMaterial act only on a node that has a shader.
TEST_F(PlugTree, SetShaderAndMaterial) {
    CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);
    CMwNodRef shader(new CPlugShaderApply);
    CMwNodRef material(new CPlugMaterial(static_cast<CPlugShader*>(shader.Get())));
    node->SetShader(static_cast<CPlugShader*>(shader.Get()));
    node->SetMaterial(static_cast<CPlugMaterial*>(material.Get()));
    EXPECT_EQ(node->GetShader(), nullptr);
    EXPECT_EQ(node->GetMaterial(), nullptr);

    CMwNodRef visual(new CPlugVisualTest);
    node->SetVisual(static_cast<CPlugVisual*>(visual.Get()), nullptr, nullptr, false);
    node->SetMaterial(static_cast<CPlugMaterial*>(material.Get()));
    EXPECT_EQ(node->GetMaterial(), material.Get());
    EXPECT_EQ(node->GetShader(), shader.Get());
    CMwNodRef other(new CPlugShaderApply);
    node->SetShader(static_cast<CPlugShader*>(other.Get()));
    EXPECT_EQ(node->GetShader(), other.Get());
    EXPECT_EQ(node->GetMaterial(), nullptr);
}

// An effect that acts on trees, counting its calls.
class CTreeCountingFx : public CPlugMaterialFx {
public:
    u32 GetCapabilities() override { return s_CapApplyToTree; }
    void ApplyToTree(CMwNod* tree) override { m_Trees.push_back(tree); }
    std::vector<CMwNod*> m_Trees;
};

// A material sets the node's flags, the visual's vertex colours and normals from its shaders'
// needs, and has its effect act; a node without a visual is left without one.
TEST_F(PlugTree, MaterialAppliedToTree) {
    CMwNodRef held(new CPlugTree);
    CPlugTree* node = Node(held);
    CMwNodRef shader(new CPlugShaderApply);
    CMwNodRef material(new CPlugMaterial(static_cast<CPlugShader*>(shader.Get())));
    auto* m = static_cast<CPlugMaterial*>(material.Get());
    CMwNodRef fx(new CTreeCountingFx);
    m->m_MaterialFx.Set(fx.Get());
    m->m_MaterialFlags = CPlugMaterial::s_ShadowCasterBit |
                         CPlugMaterial::s_VertexColorFromShaderBit |
                         CPlugMaterial::s_VertexNormalFromShaderBit;

    // Without a visual: the flags and the effect only.
    m->ApplyToTree(node);
    EXPECT_FALSE(node->IsVisible());
    EXPECT_TRUE(node->IsShadowCaster());
    EXPECT_EQ(static_cast<CTreeCountingFx*>(fx.Get())->m_Trees, std::vector<CMwNod*>{node});

    CMwNodRef visual(new CPlugVisualTest);
    auto* v = static_cast<CPlugVisual*>(visual.Get());
    node->SetVisual(v, nullptr, m, false);
    u32 mask = 0;
    m->GetShaderRequirements(mask);
    v->SetUseVertexColor(!(mask & CPlugShader::s_ReqColor0));
    v->SetUseVertexNormal(!(mask & CPlugShader::s_ReqNormal));
    m->m_MaterialFlags = CPlugMaterial::s_VisibleBit | CPlugMaterial::s_VertexColorFromShaderBit |
                         CPlugMaterial::s_VertexNormalFromShaderBit;
    m->ApplyToTree(node);
    EXPECT_TRUE(node->IsVisible());
    EXPECT_FALSE(node->IsShadowCaster());
    EXPECT_EQ(v->UseVertexColor(), (mask & CPlugShader::s_ReqColor0) != 0);
    EXPECT_EQ(v->UseVertexNormal(), (mask & CPlugShader::s_ReqNormal) != 0);
    EXPECT_EQ(static_cast<CTreeCountingFx*>(fx.Get())->m_Trees.size(), 2u);
    node->SetVisual(nullptr, nullptr, nullptr, false);
}

} // namespace
