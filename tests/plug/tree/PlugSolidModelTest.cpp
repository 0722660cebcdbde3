// Tree nodes linked to a node of another solid's tree: made from the model node, saved as the
// link alone, rebuilt from the model after loading, instantiated from the model node, made
// independent with their solid; and the links that would make solids hold each other.
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugGenerationBudget.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"
#include "tests/plug/support/TreeTestNods.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class PlugSolidModel : public CFuncFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugTreeTestClassList);
        CFuncFixture::SetUp();
    }
};

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

CPlugSolid* Solid(const CMwNodRef& held) {
    return static_cast<CPlugSolid*>(held.Get());
}

CPlugTree* Named(const char* name, bool rooted = true) {
    auto* node = new CPlugTree;
    if (name)
        node->SetIdName(name);
    node->SetIsRooted(rooted);
    return node;
}

CMwId IdOf(const char* name) {
    CMwId id;
    id.SetFromName(name);
    return id;
}

// A node showing a new box of the size (with the default applied shader).
CPlugTree* WithBox(CPlugTree* node, f32 size) {
    const CMwNodRef box(new CPlugVisualBoxQuads);
    static_cast<CPlugVisualBoxQuads*>(box.Get())->Generate(Vec3{0.0f, 0.0f, 0.0f},
                                                           Vec3{size, size, size});
    node->SetVisual(static_cast<CPlugVisual*>(box.Get()), nullptr, nullptr, false);
    return node;
}

// The model: Body (a box) over Wheel (a box) and Fan, whose test generator builds two boxes.
CMwNodRef MakeModel() {
    CMwNodRef model(new CPlugSolid);
    CPlugTree* body = WithBox(Named("Body"), 2.0f);
    body->AddChild(WithBox(Named("Wheel"), 1.0f));
    CPlugTree* fan = Named("Fan");
    body->AddChild(fan);
    const CMwNodRef generator(new CTestTreeGenerator);
    fan->SetGenerator(static_cast<CTestTreeGenerator*>(generator.Get()), true);
    Solid(model)->SetTree(body);
    return model;
}

// Every node of the tree, in pre-order.
std::vector<CPlugTree*> Nodes(CPlugTree* tree) {
    std::vector<CPlugTree*> nodes;
    CPlugTreeIterator walk(tree, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        nodes.push_back(node);
    return nodes;
}

std::string Hex(u32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The model node's id is kept but for a root known by a number; the model is the node's solid.
TEST_F(PlugSolidModel, CloneFromModelNode) {
    const CMwNodRef named = MakeModel();
    const CMwNodRef numbered(new CPlugSolid);
    {
        CPlugTree* root = Named(nullptr);
        root->AddChild(WithBox(Named(nullptr), 1.0f));
        Solid(numbered)->SetTree(root);
    }
    CPlugTree* body = Solid(named)->GetTree();
    CPlugTree* numberedRoot = Solid(numbered)->GetTree();
    ASSERT_EQ(numberedRoot->m_Id, CMwId(1));
    const CMwNodRef loose(WithBox(Named(nullptr), 3.0f));
    Node(loose)->m_Id = CMwId(7);
    const struct {
        const char* What;
        CPlugTree* ModelNode;
        CPlugSolid* Model;
        CMwId ModelNodeId;
    } cases[] = {
        {"a root with a name", body, Solid(named), IdOf("Body")},
        {"a child with a name", body->GetChild(0), Solid(named), IdOf("Wheel")},
        {"a root with a number", numberedRoot, Solid(numbered), CMwId()},
        {"a child with a number", numberedRoot->GetChild(0), Solid(numbered), CMwId(2)},
        {"a node of no solid", Node(loose), nullptr, CMwId()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const CMwNodRef copy(CPlugTree::CloneFromModelNode(c.ModelNode));
        ASSERT_TRUE(copy.Get());
        EXPECT_EQ(Node(copy)->GetModel(), c.Model);
        EXPECT_EQ(Node(copy)->m_ModelNodeId, c.ModelNodeId);
        EXPECT_EQ(Node(copy)->m_Id, CMwId()) << "the copy's own id is left to its solid";
        EXPECT_EQ(Node(copy)->GetVisual(), c.ModelNode->GetVisual());
        EXPECT_EQ(Node(copy)->GetShader(), c.ModelNode->GetShader());
        EXPECT_EQ(Node(copy)->GetChildCount(), 0u);
        // The unassigned id finds the model's root, whatever its number.
        if (c.Model) {
            EXPECT_EQ(Node(copy)->FindModelNode(), c.ModelNode);
        }
    }
}

// A solid whose tree holds two nodes linked to nodes of its model, saved with the model in the
// same archive: the links alone are stored, and the loaded nodes take the model nodes' content
// again while keeping their own location and rooted children.
TEST_F(PlugSolidModel, LinkedNodesSaveAndLoad) {
    const CMwNodRef model = MakeModel();
    CPlugTree* body = Solid(model)->GetTree();
    CPlugTree* wheel = body->GetChild(0);
    CPlugTree* fan = body->GetChild(1);
    ASSERT_EQ(fan->GetChildCount(), 2u);

    const CMwNodRef solid(new CPlugSolid);
    CPlugTree* car = Named(nullptr);
    CPlugTree* linkedWheel = CPlugTree::CloneFromModelNode(wheel);
    linkedWheel->SetLocation(Iso4(Mat3{}, Vec3{5.0f, 0.0f, 0.0f}));
    linkedWheel->SetUseLocation(true);
    CPlugTree* badge = Named("Badge");
    linkedWheel->AddChild(badge);
    linkedWheel->AddChild(Named("Loose", false));
    CPlugTree* linkedFan = CPlugTree::CloneFromModelNode(fan);
    car->AddChild(linkedWheel);
    car->AddChild(linkedFan);
    Solid(solid)->SetTree(car);
    EXPECT_EQ(linkedWheel->GetVisual(), wheel->GetVisual());
    EXPECT_EQ(linkedFan->GetGenerator(), fan->GetGenerator());
    ASSERT_EQ(linkedFan->GetChildCount(), 2u);
    EXPECT_EQ(linkedWheel->m_Id, CMwId(2)) << "numbered by the solid";

    // The link's chunks, listed by a decoder sharing none of this code: the model and the model
    // node's id, no visual chunk, and the rooted child alone.
    {
        const std::vector<CMwNod*> table = {linkedWheel, badge, Solid(model)};
        const CTempFolder temp;
        const std::string decoder = std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                                    "/tests/plug/tree/tree_chunks.py ";
        const std::string want = "0904F006 v10 [1]\n0904F00C bones\n0904F00D Id2 model 2 Wheel\n"
                                 "0904F011 -\n0904F017 -\n0904F019 " +
                                 Hex(linkedWheel->m_Flags) + " at 5\n";
        for (const bool text : {false, true}) {
            SCOPED_TRACE(text ? "text" : "binary");
            CNodTableArchive archive(table);
            auto* memory = new CClassicBufferMemory;
            archive.SetBuffer(memory);
            archive.m_Writing = 1;
            archive.m_Text = text;
            linkedWheel->Archive(archive);
            WriteWholeFile(
                temp.File("body.dat"),
                std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize()));
            EXPECT_EQ(RunCommand(decoder + (text ? "--text " : "") + temp.File("body.dat")), want);
        }
    }

    for (const u32 flags :
         {u32(kSystemArchiveSaveKeepOwnFileInline), u32(kSystemArchiveSaveText)}) {
        SCOPED_TRACE(flags);
        const std::string image = SaveImage(Solid(solid), flags);
        const CMwNodRef loaded(LoadImage(image));
        ASSERT_TRUE(loaded.Get());
        CPlugTree* tree = Solid(loaded)->GetTree();
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->GetChildCount(), 2u);
        CPlugTree* wheelCopy = tree->GetChild(0);
        CPlugTree* fanCopy = tree->GetChild(1);
        CPlugSolid* loadedModel = wheelCopy->GetModel();
        ASSERT_TRUE(loadedModel);
        EXPECT_NE(loadedModel, Solid(model));
        EXPECT_EQ(fanCopy->GetModel(), loadedModel) << "one model for both links";
        ASSERT_TRUE(loadedModel->GetTree());
        CPlugTree* modelWheel = loadedModel->FindTreeNode(IdOf("Wheel"));
        CPlugTree* modelFan = loadedModel->FindTreeNode(IdOf("Fan"));
        ASSERT_TRUE(modelWheel && modelFan);

        // The model node's visual and shader, shared; the node's own place and rooted child.
        ASSERT_TRUE(wheelCopy->GetVisual());
        EXPECT_EQ(wheelCopy->GetVisual(), modelWheel->GetVisual());
        EXPECT_EQ(wheelCopy->GetShader(), modelWheel->GetShader());
        EXPECT_EQ(wheelCopy->m_ModelNodeId, IdOf("Wheel"));
        EXPECT_TRUE(wheelCopy->HasFlag(CPlugTree::s_UseLocationBit));
        EXPECT_EQ(wheelCopy->m_Location.t.x, 5.0f);
        ASSERT_EQ(wheelCopy->GetChildCount(), 1u);
        EXPECT_EQ(wheelCopy->GetChild(0)->m_Id, IdOf("Badge"));
        EXPECT_GE(wheelCopy->m_BoundingBoxHalfDiag.x, 0.0f);

        // The generator and copies of its output, not stored with the link.
        EXPECT_EQ(fanCopy->GetGenerator(), modelFan->GetGenerator());
        ASSERT_EQ(fanCopy->GetChildCount(), 2u);
        ASSERT_EQ(modelFan->GetChildCount(), 2u);
        for (u32 i = 0; i < 2; ++i) {
            EXPECT_FALSE(fanCopy->GetChild(i)->IsRooted());
            EXPECT_NE(fanCopy->GetChild(i), modelFan->GetChild(i));
            EXPECT_EQ(fanCopy->GetChild(i)->GetVisual(), modelFan->GetChild(i)->GetVisual());
        }

        // An instance follows the model nodes: linked copies, the generated output copied.
        {
            const CMwNodRef instance(tree->Instantiate());
            ASSERT_TRUE(instance.Get());
            ASSERT_EQ(Node(instance)->GetChildCount(), 2u);
            CPlugTree* wheelInstance = Node(instance)->GetChild(0);
            EXPECT_EQ(wheelInstance->GetModel(), loadedModel);
            EXPECT_EQ(wheelInstance->m_ModelNodeId, IdOf("Wheel"));
            EXPECT_EQ(wheelInstance->GetVisual(), modelWheel->GetVisual());
            ASSERT_EQ(wheelInstance->GetChildCount(), 1u);
            EXPECT_EQ(wheelInstance->GetChild(0)->m_Id, IdOf("Badge"));
            CPlugTree* fanInstance = Node(instance)->GetChild(1);
            EXPECT_EQ(fanInstance->GetModel(), loadedModel);
            EXPECT_EQ(fanInstance->GetGenerator(), modelFan->GetGenerator());
            EXPECT_EQ(fanInstance->GetChildCount(), 2u);
        }

        // Dropping the model makes every node independent: no link left, private copies.
        const CMwNodRef keptModel(loadedModel);
        Solid(loaded)->DropModel(false);
        for (CPlugTree* node : Nodes(tree))
            EXPECT_EQ(node->GetModel(), nullptr);
        ASSERT_TRUE(wheelCopy->GetVisual());
        EXPECT_NE(wheelCopy->GetVisual(), modelWheel->GetVisual());
        EXPECT_NE(wheelCopy->GetShader(), modelWheel->GetShader());
        EXPECT_NE(fanCopy->GetGenerator(), modelFan->GetGenerator());
        EXPECT_EQ(fanCopy->GetChildCount(), 2u);
    }
}

// A solid following its model, holding a linked node besides: UseModel turned off leaves no
// node linked, and every node owns its nods.
TEST_F(PlugSolidModel, UseModelOffMakesLinkedNodesIndependent) {
    const CMwNodRef model = MakeModel();
    CPlugTree* wheel = Solid(model)->GetTree()->GetChild(0);
    const CMwNodRef solid(new CPlugSolid);
    ASSERT_TRUE(Solid(solid)->SetModel(Solid(model)));
    CPlugTree* tree = Solid(solid)->GetTree();
    ASSERT_TRUE(tree);
    CPlugTree* linked = CPlugTree::CloneFromModelNode(wheel);
    tree->AddChild(linked);
    EXPECT_EQ(linked->GetModel(), Solid(model));
    EXPECT_EQ(linked->GetVisual(), wheel->GetVisual());
    EXPECT_EQ(tree->GetVisual(), Solid(model)->GetTree()->GetVisual());

    Solid(solid)->SetUseModel(false);
    EXPECT_EQ(Solid(solid)->GetModel(), Solid(model)) << "the solid keeps its model";
    for (CPlugTree* node : Nodes(Solid(solid)->GetTree()))
        EXPECT_EQ(node->GetModel(), nullptr);
    EXPECT_NE(linked->GetVisual(), wheel->GetVisual());
    EXPECT_NE(tree->GetVisual(), Solid(model)->GetTree()->GetVisual());
}

// Private copies are charged to the tree's generation by the size of their image: a model whose
// 64 nodes share one sphere of 64 segments, made independent (UseModel off) by a solid set up with
// it, copies the sphere only while the copies fit a bound lowered to ten of them; the other nodes
// keep sharing it, with one log line. Loaded with the model and UseModel off, the solid's copies
// pass that bound and the load fails whole; with room for them it loads with 64 spheres.
TEST_F(PlugSolidModel, PrivateCopiesFitTheBound) {
    struct SRestore {
        ~SRestore() {
            CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes,
                                             CPlugGenerationBudget::s_MaxTriangles);
        }
    } restore;
    const CMwNodRef sphere(new CPlugVisualSphere);
    static_cast<CPlugVisualSphere*>(sphere.Get())->Generate(64, 1.0f, {1, 1, 1, 1});
    CClassicBufferMemory image;
    ASSERT_EQ(SaveNodToMemoryBuffer(&image, sphere.Get(), kSystemArchiveSaveRelease), 1);
    const u64 perCopy = image.GetSize() / CPlugGenerationBudget::s_BytesPerTriangle;
    const CMwNodRef model(new CPlugSolid);
    CPlugTree* root = Named("Root");
    for (u32 i = 0; i < 64; ++i) {
        CPlugTree* node = Named(("Part" + std::to_string(i)).c_str());
        node->SetVisual(static_cast<CPlugVisual*>(sphere.Get()), nullptr, nullptr, false);
        root->AddChild(node);
    }
    Solid(model)->SetTree(root);
    // The spheres of a tree, each once.
    const auto spheres = [](CPlugTree* tree) {
        std::vector<CPlugVisual*> visuals;
        for (CPlugTree* node : Nodes(tree))
            if (CPlugVisual* visual = node->GetVisual())
                if (std::find(visuals.begin(), visuals.end(), visual) == visuals.end())
                    visuals.push_back(visual);
        return visuals.size();
    };
    // Room for ten copies besides what the tree holds (its nodes, the sphere once).
    u64 heldNodes = 0, heldTriangles = 0;
    CPlugGenerationBudget::CountTree(*root, heldNodes, heldTriangles);
    const u64 bound = heldTriangles + 10 * perCopy + perCopy / 2;
    CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes, bound);
    CClassicBufferMemory saved;
    {
        const CLogWatch log;
        const CMwNodRef solid(new CPlugSolid);
        ASSERT_TRUE(Solid(solid)->SetModel(Solid(model)));
        Solid(solid)->SetUseModel(false);
        // Ten copies at most (the shaders copied with them take a little), and the shared one.
        EXPECT_LE(spheres(Solid(solid)->GetTree()), 11u);
        EXPECT_GE(spheres(Solid(solid)->GetTree()), 9u);
        EXPECT_NE(log.Since().find("Generation: a private copy of a shared nod would pass"),
                  std::string::npos)
            << log.Since();
        ASSERT_EQ(SaveNodToMemoryBuffer(&saved, solid.Get(), 0), 1);
    }
    // A load's work is counted from its start: the copies pass the bound, and the load fails
    // whole, keeping nothing.
    saved.Rewind();
    const CLogWatch log;
    CMwNod* loaded = nullptr;
    EXPECT_NE(LoadNodFromMemoryBuffer(&saved, &loaded), 1);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_TRUE(CPlugGenerationBudget::IsCut());
    EXPECT_NE(log.Since().find("Generation: a private copy of a shared nod would pass"),
              std::string::npos)
        << log.Since();
    EXPECT_NE(log.Since().find("[Sys] Archive <memory> not loaded: it makes more than one load "
                               "may make"),
              std::string::npos)
        << log.Since();
    // With room for 64 copies it loads, each node with its own sphere.
    CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes,
                                     heldTriangles + 70 * perCopy);
    saved.Rewind();
    ASSERT_EQ(LoadNodFromMemoryBuffer(&saved, &loaded), 1);
    const CMwNodRef held(loaded);
    ASSERT_FALSE(static_cast<CPlugSolid*>(loaded)->m_UseModel);
    EXPECT_EQ(spheres(static_cast<CPlugSolid*>(loaded)->GetTree()), 64u);
}

// A solid set up with a model of 40 nodes and UseModel off, under a bound lowered to 60 nodes,
// saves (its model and UseModel) and loads again from its own image: its load copies the model's
// tree once, as its set-up did, and every node of the copy is its own.
TEST_F(PlugSolidModel, UseModelOffLoadsWithinTheBoundItWasMadeIn) {
    struct SRestore {
        ~SRestore() {
            CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes,
                                             CPlugGenerationBudget::s_MaxTriangles);
        }
    } restore;
    const CMwNodRef model(new CPlugSolid);
    CPlugTree* root = Named("Root");
    for (u32 i = 0; i < 39; ++i)
        root->AddChild(Named(("Part" + std::to_string(i)).c_str()));
    Solid(model)->SetTree(root);
    CPlugGenerationBudget::SetBounds(60, CPlugGenerationBudget::s_MaxTriangles);
    const CMwNodRef solid(new CPlugSolid);
    ASSERT_TRUE(Solid(solid)->SetModel(Solid(model)));
    Solid(solid)->SetUseModel(false);
    ASSERT_EQ(Nodes(Solid(solid)->GetTree()).size(), 40u);
    CClassicBufferMemory saved;
    ASSERT_EQ(SaveNodToMemoryBuffer(&saved, solid.Get(), 0), 1);
    saved.Rewind();
    const CLogWatch log;
    CMwNod* loaded = nullptr;
    ASSERT_EQ(LoadNodFromMemoryBuffer(&saved, &loaded), 1) << log.Since();
    const CMwNodRef held(loaded);
    EXPECT_FALSE(CPlugGenerationBudget::IsCut());
    auto* back = static_cast<CPlugSolid*>(loaded);
    EXPECT_FALSE(back->m_UseModel);
    ASSERT_NE(back->GetModel(), nullptr);
    EXPECT_EQ(Nodes(back->GetTree()).size(), 40u);
    for (CPlugTree* node : Nodes(back->GetTree()))
        EXPECT_EQ(node->GetModel(), nullptr);
}

// A node whose model node is gone from the model's tree is copied from its own content, with a
// log line; after loading, such a node keeps what it has.
TEST_F(PlugSolidModel, MissingModelNode) {
    const CMwNodRef model = MakeModel();
    CPlugTree* wheel = Solid(model)->GetTree()->GetChild(0);
    const CMwNodRef linked(CPlugTree::CloneFromModelNode(wheel));
    Node(linked)->m_ModelNodeId = IdOf("Gone");
    Node(linked)->m_Id = IdOf("Kept");
    const CLogWatch log;
    const CMwNodRef copy(CPlugTree::CloneNode(Node(linked)));
    ASSERT_TRUE(copy.Get());
    EXPECT_NE(log.Since().find("the model node Gone is not in the model's tree"),
              std::string::npos);
    EXPECT_EQ(Node(copy)->GetModel(), nullptr);
    EXPECT_EQ(Node(copy)->m_Id, IdOf("Kept"));
    EXPECT_EQ(Node(copy)->GetVisual(), wheel->GetVisual());

    // Rebuilt without a model node: nothing is copied, nothing is lost.
    Node(linked)->RebuildFromModel();
    EXPECT_EQ(Node(linked)->GetVisual(), wheel->GetVisual());
    // A model without a tree finds no node either.
    const CMwNodRef bare(new CPlugSolid);
    Node(linked)->m_Model.Set(bare.Get());
    EXPECT_EQ(Node(linked)->FindModelNode(), nullptr);
    const CMwNodRef second(CPlugTree::CloneNode(Node(linked)));
    ASSERT_TRUE(second.Get());
    EXPECT_EQ(Node(second)->GetModel(), nullptr);
}

// Links that would make solids hold each other: a node linked to its own solid, or to a solid
// that holds it, is let go of its model when it joins the tree (it keeps its content); a model
// that holds the solid is refused; an archive naming such a link loads with the link cut. The
// fixture's count of live nods shows that nothing is left holding itself.
TEST_F(PlugSolidModel, LoopsOfModels) {
    const CMwNodRef first = MakeModel();
    CPlugTree* wheel = Solid(first)->GetTree()->GetChild(0);
    {
        CPlugTree* own = CPlugTree::CloneFromModelNode(wheel);
        const CLogWatch log;
        Solid(first)->GetTree()->AddChild(own);
        EXPECT_EQ(own->GetModel(), nullptr);
        EXPECT_EQ(own->GetVisual(), wheel->GetVisual());
        EXPECT_NE(log.Since().find("holds the solid the node belongs to"), std::string::npos);
    }

    // second's tree follows first; first may then hold second in neither way.
    const CMwNodRef second(new CPlugSolid);
    Solid(second)->SetTree(Named("Other"));
    Solid(second)->GetTree()->AddChild(CPlugTree::CloneFromModelNode(wheel));
    ASSERT_EQ(Solid(second)->GetTree()->GetChild(0)->GetModel(), Solid(first));
    {
        const CLogWatch log;
        EXPECT_FALSE(Solid(first)->SetModel(Solid(second)));
        EXPECT_NE(log.Since().find("CPlugSolid::SetModel refused"), std::string::npos);
        CPlugTree* back = CPlugTree::CloneFromModelNode(Solid(second)->GetTree());
        Solid(first)->GetTree()->AddChild(back);
        EXPECT_EQ(back->GetModel(), nullptr);
        EXPECT_NE(log.Since().find("holds the solid the node belongs to"), std::string::npos);
    }
    EXPECT_EQ(Solid(first)->GetModel(), nullptr);

    // Stored links back to the solid being read are cut as they are read.
    const CMwNodRef third(new CPlugSolid);
    Solid(third)->SetTree(Named("Third"));
    CPlugTree* node = Named("Self");
    Solid(third)->GetTree()->AddChild(node);
    node->m_Model.Set(third.Get());
    node->m_ModelNodeId = IdOf("Third");
    const std::string image = SaveImage(Solid(third), kSystemArchiveSaveKeepOwnFileInline);
    node->m_Model.Set(nullptr);
    const CLogWatch log;
    const CMwNodRef loaded(LoadImage(image));
    ASSERT_TRUE(loaded.Get());
    ASSERT_EQ(Solid(loaded)->GetTree()->GetChildCount(), 1u);
    EXPECT_EQ(Solid(loaded)->GetTree()->GetChild(0)->GetModel(), nullptr);
    EXPECT_NE(log.Since().find("not a solid that can be held"), std::string::npos);
}

} // namespace
