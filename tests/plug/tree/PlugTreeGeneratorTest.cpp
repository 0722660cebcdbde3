// Tree generators: the base's flags, members and chunk, and the node's generator protocol (a
// generator set with and without building, taken away with its output kept or removed, forced
// and lazy generation over the tree, and generators that keep building generators).
#include "plug/tree/PlugTreeGenerator.h"

#include "plug/tree/PlugTree.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"
#include "tests/plug/support/TreeTestNods.h"

#include <string>

namespace {

class PlugTreeGenerator : public CFuncFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugTreeTestClassList);
        CFuncFixture::SetUp();
    }
};

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

CTestTreeGenerator* Gen(const CMwNodRef& held) {
    return static_cast<CTestTreeGenerator*>(held.Get());
}

std::string NameOf(CPlugTree* node) {
    return node->m_Id.ToString().GetText();
}

// "name:r" for a rooted node and "name:g" for a generated one, children in index order.
std::string Shape(CPlugTree* node) {
    std::string out = NameOf(node) + (node->IsRooted() ? ":r" : ":g");
    if (node->GetChildCount() == 0)
        return out;
    out += "(";
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        out += (i ? " " : "") + Shape(node->GetChild(i));
    return out + ")";
}

CPlugTree* NewNode(const char* name, bool rooted) {
    auto* node = new CPlugTree;
    node->SetIdName(name);
    node->SetIsRooted(rooted);
    return node;
}

u32 Depth(CPlugTree* node) {
    u32 depth = 0;
    while (node->GetChildCount() > 0) {
        node = node->GetChild(0);
        ++depth;
    }
    return depth;
}

TEST_F(PlugTreeGenerator, FlagsMembersAndChunk) {
    const CMwNodRef held(new CTestTreeGenerator);
    CTestTreeGenerator& gen = *Gen(held);
    EXPECT_EQ(gen.m_GeneratorFlags, 2u);
    EXPECT_FALSE(gen.IsSaveGenerated());
    EXPECT_TRUE(gen.IsToKeepInSaveAsRelease());
    EXPECT_TRUE(CMwClassRegistry::IsClassKindOf(CTestTreeGenerator::s_ClassId,
                                                CPlugTreeGenerator::s_ClassId));

    const struct {
        const char* Member;
        u32 Value;
        u32 Flags;
    } writes[] = {{"IsSaveGenerated", 1, 3},
                  {"IsToKeepInSaveAsRelease", 0, 1},
                  {"IsSaveGenerated", 0, 0},
                  {"IsToKeepInSaveAsRelease", 1, 2}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.Member);
        EXPECT_EQ(plug_test::Set<u32>(&gen, w.Member, w.Value), 0u);
        EXPECT_EQ(gen.m_GeneratorFlags, w.Flags);
        EXPECT_EQ(plug_test::Get<u32>(&gen, w.Member), w.Value);
    }

    // The chunk is the whole flag word as four raw bytes, unknown bits included.
    gen.m_GeneratorFlags = 0x80000001;
    EXPECT_EQ(WriteChunk(gen, 0x09051000), Words({0x80000001}));
    const CMwNodRef backHeld(new CTestTreeGenerator);
    ReadChunk(*Gen(backHeld), 0x09051000, Words({0x00000003}));
    EXPECT_EQ(Gen(backHeld)->m_GeneratorFlags, 3u);
}

// Set with generate, the generator builds; taken away without generate, its output stays as
// authored content (ids cleared, rooted, not below rooted nodes); taken away with generate or
// replaced, the old generator removes its output first.
TEST_F(PlugTreeGenerator, SetGenerator) {
    const struct {
        const char* Case;
        bool Replace;
        bool Generate;
        const char* Shape;
        u32 Removals;
    } cases[] = {
        {"kept as authored content", false, false,
         "N:r(K:r(K1:g) Unassigned:r(Unassigned:r) Unassigned:r)", 0},
        {"removed", false, true, "N:r(K:r(K1:g))", 1},
        {"replaced without building", true, false, "N:r(K:r(K1:g))", 1},
        {"replaced and built", true, true, "N:r(K:r(K1:g) Unassigned:g Unassigned:g)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const CMwNodRef root(NewNode("N", true));
        const CMwNodRef gen(new CTestTreeGenerator);
        Node(root)->AddChild(NewNode("K", true));
        Node(root)->GetChild(0)->AddChild(NewNode("K1", false));
        Node(root)->SetGenerator(Gen(gen), true);
        EXPECT_EQ(Gen(gen)->m_Builds, 1u);
        EXPECT_EQ(Node(root)->GetGenerator(), Gen(gen));
        EXPECT_EQ(gen->GetRefCount(), 2);
        ASSERT_EQ(Node(root)->GetChildCount(), 3u);
        // Names on the generated nodes, and a generated grandchild.
        Node(root)->GetChild(1)->SetIdName("G1");
        Node(root)->GetChild(1)->AddChild(NewNode("G11", false));
        Node(root)->GetChild(2)->SetIdName("G2");
        EXPECT_EQ(Shape(Node(root)), "N:r(K:r(K1:g) G1:g(G11:g) G2:g)");

        const CMwNodRef other(new CTestTreeGenerator);
        Node(root)->SetGenerator(c.Replace ? Gen(other) : nullptr, c.Generate);
        EXPECT_EQ(Shape(Node(root)), c.Shape);
        EXPECT_EQ(Gen(gen)->m_Removals, c.Removals);
        EXPECT_EQ(gen->GetRefCount(), 1);
        EXPECT_EQ(Node(root)->GetGenerator(), c.Replace ? Gen(other) : nullptr);
        EXPECT_EQ(Gen(other)->m_Builds, c.Replace && c.Generate ? 1u : 0u);
    }
}

// Generate builds with force, or lazily on a node without a visual and without generated
// children, updates the box, and goes on into every child, the new ones included.
TEST_F(PlugTreeGenerator, Generate) {
    const struct {
        const char* Case;
        bool Force;
        bool Visual;
        bool GeneratedChild;
        u32 Builds;
    } cases[] = {
        {"lazy on an empty node", false, false, false, 1},
        {"lazy with a visual", false, true, false, 0},
        {"lazy with a generated child", false, false, true, 0},
        {"forced with a visual", true, true, false, 1},
        {"forced with a generated child", true, false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const CMwNodRef root(NewNode("R", true));
        const CMwNodRef gen(new CTestTreeGenerator);
        Node(root)->SetGenerator(Gen(gen), false);
        if (c.Visual) {
            const CMwNodRef other(new CTestTreeGenerator);
            Gen(other)->m_Count = 1;
            Node(root)->AddChild(NewNode("V", true));
            Node(root)->GetChild(0)->SetGenerator(Gen(other), true);
            // The visual of the built child moves to the root.
            CPlugTree* built = Node(root)->GetChild(0)->GetChild(0);
            Node(root)->SetVisual(built->GetVisual(), nullptr, nullptr, false);
            Node(root)->DeleteAllChilds();
        }
        if (c.GeneratedChild)
            Node(root)->AddChild(NewNode("X", false));
        // A rooted child with a generator of its own is generated in the same walk.
        const CMwNodRef below(new CTestTreeGenerator);
        Gen(below)->m_Count = 1;
        Node(root)->AddChild(NewNode("B", true));
        CPlugTree* b = Node(root)->GetLastChild();
        b->SetGenerator(Gen(below), false);

        Node(root)->Generate(c.Force);
        EXPECT_EQ(Gen(gen)->m_Builds, c.Builds);
        EXPECT_EQ(Gen(below)->m_Builds, 1u);
        EXPECT_EQ(b->GetChildCount(), 1u);
        if (c.Builds) {
            // Two unit boxes at x 0 and 2 under the root; the rooted child's box at x 0.
            EXPECT_FLOAT_EQ(Node(root)->m_BoundingBoxCenter.x, 1.5f);
            EXPECT_FLOAT_EQ(Node(root)->m_BoundingBoxHalfDiag.x, 1.5f);
            EXPECT_FLOAT_EQ(Node(root)->m_BoundingBoxHalfDiag.y, 0.5f);
        }
    }
}

// Children that carry the generator that built them: each level builds the next, and the walk
// stops at the depth bound with a log line instead of going on without end.
TEST_F(PlugTreeGenerator, GeneratorsBuildingGeneratorsStop) {
    const CMwNodRef root(NewNode("R", true));
    const CMwNodRef gen(new CTestTreeGenerator);
    Gen(gen)->m_Count = 1;
    Gen(gen)->m_WithVisuals = false;
    Gen(gen)->m_Nest = true;
    Node(root)->SetGenerator(Gen(gen), false);
    CLogWatch log;
    Node(root)->Generate(false);
    EXPECT_NE(log.Since().find("CPlugTree::Generate: deeper than 1024 levels"), std::string::npos);
    EXPECT_EQ(Depth(Node(root)), CPlugTree::s_MaxDepth);
    EXPECT_EQ(Gen(gen)->m_Builds, CPlugTree::s_MaxDepth);
    // Taken away at the top: the output is removed, the other levels keep theirs.
    Node(root)->SetGenerator(nullptr, true);
    EXPECT_EQ(Node(root)->GetChildCount(), 0u);
}

} // namespace
