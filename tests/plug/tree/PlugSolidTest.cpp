// Solids: the physical record's values to the bit, unique node ids over a tree, the tree's steps
// inside a solid (generation, attachment, renaming, bones), members, model copies with their
// refusal of cycles, the chunks, and the default red box saved and read back.
#include "plug/tree/PlugSolid.h"

#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeVisualMip.h"
#include "plug/visual/PlugVisual3D.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

class PlugSolid : public CFuncFixture {};

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

CPlugSolid* Solid(const CMwNodRef& held) {
    return static_cast<CPlugSolid*>(held.Get());
}

// "-" the unassigned id, "#n" the number n, anything else a name.
CMwId IdOf(const std::string& text) {
    CMwId id;
    if (text == "-")
        return id;
    if (text[0] == '#') {
        id.m_Value = u32(std::stoul(text.substr(1)));
        return id;
    }
    id.SetFromName(text.c_str());
    return id;
}

std::string TextOf(const CMwId& id) {
    if (id.m_Value == CMwId::Unassigned)
        return "-";
    if (id.GetKind() == CMwId::KindNumber)
        return "#" + std::to_string(id.m_Value);
    return id.ToString().GetText();
}

// A new node with the id; generated nodes are not rooted.
CPlugTree* MakeNode(const std::string& id, bool rooted = true) {
    auto* node = new CPlugTree;
    node->m_Id = IdOf(id);
    node->SetIsRooted(rooted);
    return node;
}

// The ids of the tree in pre-order, separated by "|".
std::string Ids(CPlugTree* node) {
    std::string out = TextOf(node->m_Id);
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        out += std::string("|") + Ids(node->GetChild(i));
    return out;
}

u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// The expected inverse inertias were computed apart, rounding to a float after every step.
TEST_F(PlugSolid, Defaults) {
    const CMwNodRef held(new CPlugSolid);
    CPlugSolid& solid = *Solid(held);
    EXPECT_EQ(solid.m_IsSkinned, 0u);
    EXPECT_EQ(solid.m_NextNodeId, 1u);
    EXPECT_EQ(solid.m_UseModel, 1u);
    EXPECT_EQ(solid.GetTree(), nullptr);
    EXPECT_EQ(solid.GetModel(), nullptr);
    EXPECT_EQ(solid.m_ExclusionEllipsoidRadius, 0.0f);
    const CPlugSolidPhysics& physics = solid.m_Physics;
    EXPECT_EQ(physics.m_Mass, 1.0f);
    EXPECT_EQ(physics.m_LinearFluidFriction, 0.1f);
    EXPECT_EQ(physics.m_AngularFluidFriction, 0.3f);
    EXPECT_EQ(physics.m_MaxDistPerStep, 0.3f);
    EXPECT_EQ(physics.m_PhysicsFactor, 1.0f);
    EXPECT_EQ(physics.m_PhysicsTree, nullptr);
    for (u32 i = 0; i < 9; ++i)
        EXPECT_EQ(Bits(physics.m_InvInertia[i]), i % 4 == 0 ? 0x3E747645u : 0u) << i;

    CPlugSolidPhysics heavy;
    heavy.m_Mass = 2.0f;
    heavy.SetSphereInertia(0.5f);
    EXPECT_EQ(Bits(heavy.m_InvInertia[0]), 0x3F747645u);
    EXPECT_EQ(Bits(heavy.m_InvInertia[8]), 0x3F747645u);
    EXPECT_EQ(heavy.m_InvInertia[1], 0.0f);

    // Everything but the tree pointer is copied.
    CPlugSolidPhysics other;
    other.m_PhysicsTree = reinterpret_cast<CPlugTree*>(&other);
    heavy.SetOffset({1, 2, 3});
    other.CopyFrom(heavy);
    EXPECT_EQ(other.m_Mass, 2.0f);
    EXPECT_EQ(other.m_PhysicsOffset.z, 3.0f);
    EXPECT_EQ(Bits(other.m_InvInertia[4]), 0x3F747645u);
    EXPECT_EQ(other.m_PhysicsTree, reinterpret_cast<CPlugTree*>(&other));
}

// Each tree is built first, then handed to a solid whose counter starts as given.
TEST_F(PlugSolid, UniqueIds) {
    struct Case {
        const char* what;
        u32 counter;
        std::vector<std::string> ids; // the root, then its children
        std::string expected;
        u32 counterAfter;
    };
    const Case cases[] = {
        {"three wheels", 1, {"Car", "Wheel", "Wheel", "Wheel"}, "Car|Wheel|Wheel_ 1|Wheel_ 2", 1},
        {"a suffix already there",
         1,
         {"Car", "Wheel_ 1", "Wheel", "Wheel"},
         "Car|Wheel_ 1|Wheel|Wheel_ 2",
         1},
        {"the remembered suffix goes on past a taken one",
         1,
         {"Car", "Wheel", "Wheel_ 2", "Wheel", "Wheel"},
         "Car|Wheel|Wheel_ 2|Wheel_ 1|Wheel_ 3",
         1},
        {"unassigned ids", 1, {"-", "-", "-"}, "#1|#2|#3", 4},
        {"numbers at or above the counter and repeated",
         5,
         {"#2", "#9", "#2", "#3", "#5"},
         "#2|#5|#6|#3|#7",
         8},
        {"one assigned node", 1, {"#7"}, "#7", 1},
        {"one unassigned node", 4, {"-"}, "#4", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CMwNodRef root(MakeNode(c.ids[0]));
        for (size_t i = 1; i < c.ids.size(); ++i)
            Node(root)->AddChild(MakeNode(c.ids[i]));
        const CMwNodRef solid(new CPlugSolid);
        Solid(solid)->m_NextNodeId = c.counter;
        Solid(solid)->SetTree(Node(root));
        EXPECT_EQ(Ids(Node(root)), c.expected);
        EXPECT_EQ(Solid(solid)->m_NextNodeId, c.counterAfter);
    }

    // Generated nodes keep their ids, repeated and unassigned ones too; pre-order goes deep first.
    {
        const CMwNodRef root(MakeNode("Car"));
        CPlugTree* axle = MakeNode("Wheel");
        Node(root)->AddChild(axle);
        axle->AddChild(MakeNode("Wheel"));
        Node(root)->AddChild(MakeNode("Wheel", false));
        Node(root)->AddChild(MakeNode("-", false));
        Node(root)->AddChild(MakeNode("Wheel"));
        const CMwNodRef solid(new CPlugSolid);
        Solid(solid)->SetTree(Node(root));
        EXPECT_EQ(Ids(Node(root)), "Car|Wheel|Wheel_ 1|Wheel|-|Wheel_ 2");
    }

    // Past the small map's size: 33 wheels under one root.
    {
        const CMwNodRef root(MakeNode("Car"));
        std::string expected = "Car|Wheel";
        Node(root)->AddChild(MakeNode("Wheel"));
        for (u32 k = 1; k <= 32; ++k) {
            Node(root)->AddChild(MakeNode("Wheel"));
            char text[32];
            std::snprintf(text, sizeof text, "|Wheel_%2u", k);
            expected += text;
        }
        const CMwNodRef solid(new CPlugSolid);
        Solid(solid)->SetTree(Node(root));
        EXPECT_EQ(Ids(Node(root)), expected);
        EXPECT_NE(expected.find("|Wheel_ 9|Wheel_10|"), std::string::npos);
        // Every node is found by its id.
        for (u32 i = 0; i < Node(root)->GetChildCount(); ++i) {
            CPlugTree* child = Node(root)->GetChild(i);
            EXPECT_EQ(Solid(solid)->FindTreeNode(child->m_Id), child);
        }
        EXPECT_EQ(Solid(solid)->FindTreeNode(CMwId()), nullptr);
    }
}

// A large tree whose ids come in runs (numbers one after the other, names with their suffixed
// forms, past "_100") and repeat, against the rule followed over texts.
TEST_F(PlugSolid, UniqueIdsOfALargeTree) {
    constexpr u32 kCount = 3000;
    std::vector<std::string> start;
    u32 state = 7;
    for (u32 i = 0; i < kCount; ++i) {
        state = state * 1103515245 + 12345;
        const u32 pick = (state >> 8) % 16;
        if (pick < 4)
            start.push_back("-");
        else if (pick < 8)
            start.push_back("#" + std::to_string(1 + (state >> 12) % (2 * kCount)));
        else if (pick < 14)
            start.push_back("Part" + std::to_string((state >> 12) % 8));
        else
            start.push_back("Part" + std::to_string((state >> 12) % 8) + "_ " +
                            std::to_string(1 + (state >> 20) % 9));
    }

    // The rule over texts: each text keeps the last suffix used for it.
    std::vector<std::string> expected = start;
    std::map<std::string, u32> seen;
    u32 next = kCount;
    for (std::string& id : expected) {
        const bool number = id[0] == '#';
        if (id == "-" || (number && (std::stoul(id.substr(1)) >= next || seen.count(id)))) {
            id = "#" + std::to_string(next++);
            seen[id] = 0;
        } else if (number || !seen.count(id)) {
            seen[id] = 0;
        } else {
            u32& suffix = seen[id];
            std::string candidate;
            do {
                char text[16];
                std::snprintf(text, sizeof text, "_%2u", ++suffix);
                candidate = id + text;
            } while (seen.count(candidate));
            id = candidate;
            seen[id] = 0;
        }
    }

    // A balanced tree of eight children a node, whose pre-order is the list's order.
    std::vector<CPlugTree*> made(kCount);
    for (u32 i = 0; i < kCount; ++i) {
        made[i] = new CPlugTree;
        made[i]->SetIsRooted(true);
        if (i)
            made[(i - 1) / 8]->AddChild(made[i]);
    }
    const CMwNodRef root(made[0]);
    std::vector<CPlugTree*> order;
    const auto collect = [&](const auto& self, CPlugTree* node) -> void {
        order.push_back(node);
        for (u32 i = 0; i < node->GetChildCount(); ++i)
            self(self, node->GetChild(i));
    };
    collect(collect, Node(root));
    ASSERT_EQ(order.size(), size_t(kCount));
    for (u32 i = 0; i < kCount; ++i)
        order[i]->m_Id = IdOf(start[i]);

    const CMwNodRef solid(new CPlugSolid);
    Solid(solid)->m_NextNodeId = kCount;
    Solid(solid)->SetTree(Node(root));
    u32 differing = 0;
    for (u32 i = 0; i < kCount; ++i)
        if (TextOf(order[i]->m_Id) != expected[i] && differing++ < 5)
            ADD_FAILURE() << "node " << i << " (" << start[i] << "): " << TextOf(order[i]->m_Id)
                          << ", expected " << expected[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(Solid(solid)->m_NextNodeId, next);
}

// Inside a solid a child added is generated, attached and renamed; a renamed or rooted node
// makes the ids unique again; bones find their nodes.
TEST_F(PlugSolid, TreeStepsInsideASolid) {
    const CMwNodRef solid(new CPlugSolid);
    Solid(solid)->SetTree(MakeNode("Car"));
    CPlugTree* root = Solid(solid)->GetTree();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->m_Solid, Solid(solid));
    EXPECT_EQ(Solid(solid)->m_Physics.m_PhysicsTree, root);

    CPlugTree* first = MakeNode("Wheel");
    CPlugTree* second = MakeNode("Wheel");
    second->AddChild(MakeNode("Wheel"));
    root->AddChild(first);
    root->AddChild(second);
    EXPECT_EQ(Ids(root), "Car|Wheel|Wheel_ 1|Wheel_ 2");
    EXPECT_EQ(second->GetChild(0)->m_Solid, Solid(solid));

    // A rename to a taken name, then a node becoming rooted.
    second->SetId(IdOf("Car"));
    EXPECT_EQ(Ids(root), "Car|Wheel|Car_ 1|Wheel_ 2");
    CPlugTree* loose = MakeNode("Wheel", false);
    root->AddChild(loose);
    EXPECT_EQ(TextOf(loose->m_Id), "Wheel");
    loose->SetIsRooted(true);
    EXPECT_EQ(TextOf(loose->m_Id), "Wheel_ 1");

    // A replaced child goes with its subtree; the new one is attached.
    CPlugTree* replacement = MakeNode("Tyre");
    ASSERT_TRUE(root->ReplaceChild(replacement, 1));
    EXPECT_EQ(replacement->m_Solid, Solid(solid));
    EXPECT_EQ(Ids(root), "Car|Wheel|Tyre|Wheel_ 1");

    // Bones: one found by id, one missing (the owning node stands in).
    EXPECT_EQ(Solid(solid)->m_IsSkinned, 0u);
    CPlugTree* skinned = MakeNode("Skin");
    skinned->SetBoneCount(2);
    skinned->m_Bones->m_Bones[0].m_Id = IdOf("Wheel");
    skinned->m_Bones->m_Bones[1].m_Id = IdOf("Nowhere");
    root->AddChild(skinned);
    EXPECT_EQ(skinned->m_Bones->m_Bones[0].m_Node, first);
    EXPECT_EQ(skinned->m_Bones->m_Bones[1].m_Node, skinned);
    EXPECT_EQ(Solid(solid)->m_IsSkinned, 1u);

    // Taken out, a child no longer names the solid; a new tree lets the old one go.
    CPlugTree* removed = root->RemoveChildNode(first);
    ASSERT_EQ(removed, first);
    EXPECT_EQ(removed->m_Solid, nullptr);
    removed->Release();
    const CMwNodRef oldRoot(root);
    Solid(solid)->SetTree(MakeNode("Other"));
    EXPECT_EQ(root->m_Solid, nullptr);
    EXPECT_EQ(replacement->m_Solid, nullptr);
}

// A bone names its node by a plain pointer: a node that goes is forgotten by every bone naming it
// (found again by the next attachment), and a node whose bones go is forgotten by their nodes.
TEST_F(PlugSolid, BonesForgetNodesThatGo) {
    const CMwNodRef solid(new CPlugSolid);
    Solid(solid)->SetTree(MakeNode("Car"));
    CPlugTree* root = Solid(solid)->GetTree();
    CPlugTree* wheel = MakeNode("Wheel");
    root->AddChild(wheel);
    CPlugTree* skinned = MakeNode("Skin");
    skinned->SetBoneCount(3);
    for (u32 i = 0; i < 3; ++i)
        skinned->m_Bones->m_Bones[i].m_Id = IdOf(i == 1 ? "Nowhere" : "Wheel");
    root->AddChild(skinned);
    ASSERT_EQ(skinned->m_Bones->m_Bones[0].m_Node, wheel);
    ASSERT_EQ(skinned->m_Bones->m_Bones[1].m_Node, skinned);
    ASSERT_EQ(skinned->m_Bones->m_Bones[2].m_Node, wheel);

    root->DeleteChildNode(wheel);
    EXPECT_EQ(skinned->m_Bones->m_Bones[0].m_Node, nullptr);
    EXPECT_EQ(skinned->m_Bones->m_Bones[1].m_Node, skinned);
    EXPECT_EQ(skinned->m_Bones->m_Bones[2].m_Node, nullptr);
    // The save writes the ids the bones had.
    const std::string image = SaveImage(Solid(solid), kSystemArchiveSaveKeepOwnFileInline);
    EXPECT_NE(image.find("Wheel"), std::string::npos);
    CPlugTree* again = MakeNode("Wheel");
    root->AddChild(again);
    EXPECT_EQ(skinned->m_Bones->m_Bones[0].m_Node, again);
    EXPECT_EQ(skinned->m_Bones->m_Bones[2].m_Node, again);

    // The skinned node taken out outlives the tree its bones named.
    const CMwNodRef held(root->RemoveChildNode(skinned));
    skinned->Release();
    Solid(solid)->SetTree(MakeNode("Other"));
    EXPECT_EQ(skinned->m_Bones->m_Bones[0].m_Node, nullptr);
    EXPECT_EQ(skinned->m_Bones->m_Bones[1].m_Node, skinned);
    EXPECT_NE(SaveImage(skinned, kSystemArchiveSaveKeepOwnFileInline), "");

    // A node whose bones go first, then the node they named.
    CPlugTree* other = Solid(solid)->GetTree();
    CPlugTree* target = MakeNode("Hub");
    other->AddChild(target);
    CPlugTree* owner = MakeNode("Skin");
    owner->SetBoneCount(2);
    owner->m_Bones->m_Bones[0].m_Id = IdOf("Hub");
    owner->m_Bones->m_Bones[1].m_Id = IdOf("Hub");
    other->AddChild(owner);
    ASSERT_EQ(owner->m_Bones->m_Bones[1].m_Node, target);
    owner->SetBoneCount(1);
    other->DeleteChildNode(owner);
    other->DeleteChildNode(target);
    EXPECT_EQ(other->GetChildCount(), 0u);
}

// Bones find their nodes as the searches by id do (only through name-scope roots; the owning
// node for an id found nowhere), through one gathering of the nodes when the tree is handed to
// the solid and when the solid is loaded (each bone searched the whole tree: half a minute here).
TEST_F(PlugSolid, ManyBones) {
    constexpr u32 kNodes = 1u << 13;
    constexpr u32 kBones = 1u << 16;
    const CMwNodRef root(MakeNode("Car"));
    for (u32 i = 1; i < kNodes; ++i)
        Node(root)->AddChild(MakeNode("-"));
    CPlugTree* generated = MakeNode("Generated", false);
    generated->AddChild(MakeNode("Hidden"));
    Node(root)->AddChild(generated);
    CPlugTree* skinned = MakeNode("Skin");
    Node(root)->AddChild(skinned);
    // Each bone's id, and the node it finds: the root, the fifth child (numbered 5 in
    // pre-order), then the owning node for a missing name, an unassigned id, a generated node
    // and a rooted node below it.
    const struct {
        const char* Id;
        CPlugTree* Found;
    } kinds[] = {{"Car", Node(root)}, {"#5", Node(root)->GetChild(4)}, {"Nowhere", skinned},
                 {"-", skinned},      {"Generated", skinned},          {"Hidden", skinned}};
    constexpr u32 kKinds = std::size(kinds);
    skinned->SetBoneCount(kBones);
    for (u32 i = 0; i < kBones; ++i)
        skinned->m_Bones->m_Bones[i].m_Id = IdOf(kinds[i % kKinds].Id);
    const auto check = [&](CPlugTree* node, const std::vector<CPlugTree*>& found) {
        u32 wrong = 0;
        for (u32 i = 0; i < kBones; ++i)
            if (node->m_Bones->m_Bones[i].m_Node != found[i % kKinds] && wrong++ < 5)
                ADD_FAILURE() << "bone " << i << " (" << kinds[i % kKinds].Id << ")";
        EXPECT_EQ(wrong, 0u);
    };

    const CMwNodRef solid(new CPlugSolid);
    Solid(solid)->SetTree(Node(root));
    ASSERT_EQ(TextOf(Node(root)->GetChild(4)->m_Id), "#5");
    std::vector<CPlugTree*> found;
    for (const auto& kind : kinds)
        found.push_back(kind.Found);
    check(skinned, found);
    EXPECT_EQ(Solid(solid)->m_IsSkinned, 1u);

    // Saved with the bones unresolved, so that they keep their ids.
    for (u32 i = 0; i < kBones; ++i)
        skinned->SetBoneNode(i, nullptr);
    const std::string image = SaveImage(Solid(solid), kSystemArchiveSaveKeepOwnFileInline);
    const CMwNodRef loaded(LoadImage(image));
    ASSERT_TRUE(loaded.Get());
    CPlugTree* tree = Solid(loaded)->GetTree();
    ASSERT_TRUE(tree);
    CPlugTree* loadedSkin = tree->GetChild(kNodes);
    ASSERT_TRUE(loadedSkin);
    ASSERT_EQ(loadedSkin->GetBoneCount(), kBones);
    check(loadedSkin, {tree, tree->GetChild(4), loadedSkin, loadedSkin, loadedSkin, loadedSkin});
}

// Inside a solid, a node linked to a model finds its bones among the model node ids (the root
// for the unassigned id); a node without a model finds them among the ids.
TEST_F(PlugSolid, BonesOfModelLinkedNodes) {
    const CMwNodRef model(new CPlugSolid);
    CPlugTree* modelRoot = MakeNode("Car");
    modelRoot->AddChild(MakeNode("Arm"));
    modelRoot->AddChild(MakeNode("Skin"));
    Solid(model)->SetTree(modelRoot);

    const CMwNodRef root(MakeNode("Root"));
    CPlugTree* arm = CPlugTree::CloneFromModelNode(modelRoot->GetChild(0));
    CPlugTree* skin = CPlugTree::CloneFromModelNode(modelRoot->GetChild(1));
    CPlugTree* plain = MakeNode("Plain");
    for (CPlugTree* node : {arm, skin, plain})
        Node(root)->AddChild(node);
    const struct {
        CPlugTree* Node;
        const char* Bone;
        CPlugTree* Found;
    } cases[] = {
        {skin, "Arm", arm},    {skin, "-", Node(root)},     {skin, "Root", skin},
        {plain, "Arm", plain}, {plain, "Root", Node(root)}, {plain, "-", plain},
    };
    for (CPlugTree* node : {skin, plain})
        node->SetBoneCount(3);
    for (u32 i = 0; i < std::size(cases); ++i)
        cases[i].Node->m_Bones->m_Bones[i % 3].m_Id = IdOf(cases[i].Bone);

    const CMwNodRef solid(new CPlugSolid);
    Solid(solid)->SetTree(Node(root));
    ASSERT_EQ(skin->GetModel(), Solid(model));
    for (u32 i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Bone);
        EXPECT_EQ(cases[i].Node->m_Bones->m_Bones[i % 3].m_Node, cases[i].Found);
    }
}

// A long chain of solids, each held by the next one's model or by a node linked to it, goes
// when its last solid goes, one solid after the other: each solid's destruction destroyed the
// one it held from inside its own, until the stack ran out.
TEST_F(PlugSolid, LongModelChainGoes) {
    constexpr u32 kSolids = 20000;
    const u32 before = CMwNod::GetLiveNodCount();
    {
        CMwNodRef last;
        for (u32 i = 0; i < kSolids; ++i) {
            const CMwNodRef solid(new CPlugSolid);
            CPlugTree* root = MakeNode("Car");
            CPlugTree* link = MakeNode("Link");
            root->AddChild(link);
            Solid(solid)->SetTree(root);
            // Linked as a load links them, past the checks of the linking calls.
            if (i % 2)
                link->m_Model.Set(last.Get());
            else
                Solid(solid)->m_Model.Set(last.Get());
            last = solid;
        }
        EXPECT_GE(CMwNod::GetLiveNodCount() - before, 3 * kSolids);
    }
    EXPECT_EQ(CMwNod::GetLiveNodCount(), before);
}

// Bones across a node that leaves a solid's tree: a bone whose node goes forgets it and is
// found again by id at the next attachment, and one whose node lives on keeps it until that
// node goes; bones within the part that leaves keep their node.
TEST_F(PlugSolid, BonesLetGoOfNodesThatLeave) {
    const CMwNodRef solid(new CPlugSolid);
    CPlugTree* root = MakeNode("Car");
    CPlugTree* wheel = MakeNode("Wheel");
    CPlugTree* skin = MakeNode("Skin");
    CPlugTree* arm = MakeNode("Arm");
    CPlugTree* body = MakeNode("Body");
    skin->AddChild(arm);
    skin->SetBoneCount(2);
    skin->m_Bones->m_Bones[0].m_Id = IdOf("Body");
    skin->m_Bones->m_Bones[1].m_Id = IdOf("Arm");
    body->SetBoneCount(1);
    body->m_Bones->m_Bones[0].m_Id = IdOf("Wheel");
    for (CPlugTree* node : {wheel, skin, body})
        root->AddChild(node);
    Solid(solid)->SetTree(root);
    ASSERT_EQ(body->m_Bones->m_Bones[0].m_Node, wheel);
    ASSERT_EQ(skin->m_Bones->m_Bones[0].m_Node, body);
    ASSERT_EQ(skin->m_Bones->m_Bones[1].m_Node, arm);

    // The wheel goes: the body's bone forgets it and is saved with its id.
    root->DeleteChildNode(wheel);
    EXPECT_EQ(body->m_Bones->m_Bones[0].m_Node, nullptr);
    EXPECT_EQ(TextOf(body->m_Bones->m_Bones[0].m_Id), "Wheel");
    const CMwNodRef loaded(LoadImage(SaveImage(Solid(solid), kSystemArchiveSaveKeepOwnFileInline)));
    ASSERT_TRUE(loaded.Get());
    // The last child takes the place of the one that went.
    ASSERT_EQ(Ids(Solid(loaded)->GetTree()), "Car|Body|Skin|Arm");
    CPlugTree* loadedBody = Solid(loaded)->GetTree()->GetChild(0);
    EXPECT_EQ(loadedBody->m_Bones->m_Bones[0].m_Node, loadedBody) << "found nowhere";

    // The skin leaves, then the tree goes: its bone to the body is forgotten with the body, the
    // one to its arm kept, and it saves on its own.
    CPlugTree* taken = root->RemoveChildNode(skin);
    ASSERT_EQ(taken, skin);
    const CMwNodRef held(skin);
    skin->Release();
    EXPECT_EQ(skin->m_Bones->m_Bones[0].m_Node, body);
    Solid(solid)->SetTree(MakeNode("Other"));
    EXPECT_EQ(skin->m_Bones->m_Bones[0].m_Node, nullptr);
    EXPECT_EQ(skin->m_Bones->m_Bones[1].m_Node, arm);
    EXPECT_FALSE(SaveImage(skin, kSystemArchiveSaveKeepOwnFileInline).empty());
    EXPECT_EQ(TextOf(skin->m_Bones->m_Bones[0].m_Id), "Body");
}

// A model without a tree leaves the tree as it is: its bones still let go of a node that goes.
TEST_F(PlugSolid, ModelWithoutTreeKeepsTheSkinning) {
    const CMwNodRef solid(new CPlugSolid);
    CPlugTree* root = MakeNode("Car");
    CPlugTree* wheel = MakeNode("Wheel");
    CPlugTree* body = MakeNode("Body");
    body->SetBoneCount(1);
    body->m_Bones->m_Bones[0].m_Id = IdOf("Wheel");
    root->AddChild(wheel);
    root->AddChild(body);
    Solid(solid)->SetTree(root);
    ASSERT_EQ(body->m_Bones->m_Bones[0].m_Node, wheel);

    const CMwNodRef model(new CPlugSolid);
    ASSERT_TRUE(Solid(solid)->SetModel(Solid(model)));
    EXPECT_EQ(Solid(solid)->GetTree(), root);
    root->DeleteChildNode(wheel);
    EXPECT_EQ(body->m_Bones->m_Bones[0].m_Node, nullptr);
}

// The levels of a level-of-detail node go together: a level kept elsewhere forgets its bone to
// another level that went.
TEST_F(PlugSolid, BonesBetweenLevelsThatGo) {
    const CMwNodRef solid(new CPlugSolid);
    CPlugTree* root = MakeNode("Car");
    auto* mip = new CPlugTreeVisualMip;
    mip->SetIsRooted(true);
    root->AddChild(mip);
    CPlugTree* near = MakeNode("Near");
    CPlugTree* far = MakeNode("Far");
    far->SetBoneCount(1);
    far->m_Bones->m_Bones[0].m_Id = IdOf("Near");
    mip->InsertLevel(near, 10.0f);
    mip->InsertLevel(far, 20.0f);
    Solid(solid)->SetTree(root);
    ASSERT_EQ(far->m_Bones->m_Bones[0].m_Node, near);

    const CMwNodRef kept(far);
    mip->DeleteAllChilds();
    EXPECT_EQ(mip->GetLevelCount(), 0u);
    EXPECT_EQ(far->m_Parent, nullptr);
    EXPECT_EQ(far->m_Bones->m_Bones[0].m_Node, nullptr);
    EXPECT_FALSE(SaveImage(far, kSystemArchiveSaveKeepOwnFileInline).empty());
    EXPECT_EQ(TextOf(far->m_Bones->m_Bones[0].m_Id), "Near");
}

// A tree that is a child elsewhere is refused; so is a model whose chain leads back.
TEST_F(PlugSolid, Refusals) {
    const CMwNodRef root(MakeNode("Car"));
    CPlugTree* child = MakeNode("Wheel");
    Node(root)->AddChild(child);
    const CMwNodRef solid(new CPlugSolid);
    {
        const CLogWatch log;
        Solid(solid)->SetTree(child);
        EXPECT_NE(log.Since().find("CPlugSolid::SetTree refused"), std::string::npos);
    }
    EXPECT_EQ(Solid(solid)->GetTree(), nullptr);
    EXPECT_EQ(child->m_Solid, nullptr);

    // A tree belongs to one solid: another refuses it, given or read.
    Solid(solid)->SetTree(Node(root));
    const CMwNodRef other(new CPlugSolid);
    {
        const CLogWatch log;
        Solid(other)->SetTree(Node(root));
        ReadChunk(*Solid(other), 0x0900500D, Words({1, 0, 0}), {Node(root)});
        EXPECT_NE(log.Since().find("the tree belongs to another solid"), std::string::npos);
        EXPECT_NE(log.Since().find("belongs to another solid; read as null"), std::string::npos);
    }
    EXPECT_EQ(Solid(other)->GetTree(), nullptr);
    EXPECT_EQ(Node(root)->m_Solid, Solid(solid));

    const CMwNodRef a(new CPlugSolid);
    const CMwNodRef b(new CPlugSolid);
    const CMwNodRef c(new CPlugSolid);
    EXPECT_TRUE(Solid(b)->SetModel(Solid(a)));
    EXPECT_TRUE(Solid(c)->SetModel(Solid(b)));
    for (CPlugSolid* model : {Solid(a), Solid(c)}) {
        const CLogWatch log;
        EXPECT_FALSE(Solid(a)->SetModel(model));
        EXPECT_NE(log.Since().find("CPlugSolid::SetModel refused"), std::string::npos);
    }
    EXPECT_EQ(Solid(a)->GetModel(), nullptr);

    // A damaged archive naming a loop of models loads with the loop cut.
    const CMwNodRef d(new CPlugSolid);
    const CMwNodRef e(new CPlugSolid);
    Solid(d)->m_Model.Set(e.Get());
    Solid(e)->m_Model.Set(d.Get());
    const std::string image = SaveImage(Solid(d), kSystemArchiveSaveKeepOwnFileInline);
    Solid(e)->m_Model.Set(nullptr);
    Solid(d)->m_Model.Set(nullptr);
    const CLogWatch log;
    const CMwNodRef loaded(LoadImage(image));
    ASSERT_TRUE(loaded.Get());
    CPlugSolid* model = Solid(loaded)->GetModel();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->GetModel(), nullptr);
    EXPECT_NE(log.Since().find("not a solid that can be held"), std::string::npos);
}

// A solid following its model copies the model's tree and record; turning the model off or
// dropping it makes the copy independent.
TEST_F(PlugSolid, ModelCopies) {
    const CMwNodRef model(new CPlugSolid);
    Solid(model)->InitDefault();
    Solid(model)->GetTree()->AddChild(MakeNode("Wheel"));
    Solid(model)->m_Physics.m_Mass = 3.0f;
    Solid(model)->m_IsSkinned = 1;
    const u32 counter = Solid(model)->m_NextNodeId;
    CPlugTree* modelTree = Solid(model)->GetTree();

    const CMwNodRef solid(new CPlugSolid);
    ASSERT_TRUE(Solid(solid)->SetModel(Solid(model)));
    CPlugTree* tree = Solid(solid)->GetTree();
    ASSERT_TRUE(tree);
    EXPECT_NE(tree, modelTree);
    EXPECT_EQ(Ids(tree), Ids(modelTree));
    EXPECT_EQ(Solid(solid)->m_NextNodeId, counter);
    EXPECT_EQ(Solid(solid)->m_Physics.m_Mass, 3.0f);
    EXPECT_EQ(Solid(solid)->m_IsSkinned, 1u);
    EXPECT_EQ(Solid(solid)->m_Physics.m_PhysicsTree, tree);
    EXPECT_EQ(tree->m_Solid, Solid(solid));
    EXPECT_EQ(tree->GetVisual(), modelTree->GetVisual()) << "the copy shares the visual";

    Solid(solid)->SetUseModel(false);
    EXPECT_EQ(Solid(solid)->GetTree(), tree);
    ASSERT_TRUE(tree->GetVisual());
    EXPECT_NE(tree->GetVisual(), modelTree->GetVisual()) << "own visual after UseModel off";
    // On again: a fresh copy replaces the tree.
    const CMwNodRef heldTree(tree);
    Solid(solid)->SetUseModel(true);
    EXPECT_NE(Solid(solid)->GetTree(), tree);
    EXPECT_EQ(Solid(solid)->GetTree()->GetVisual(), modelTree->GetVisual());

    // The UseModel member is the plain field: no copy is made.
    CPlugTree* current = Solid(solid)->GetTree();
    EXPECT_EQ(SetValue(*Solid(solid), "UseModel", u32(0)), 0u);
    EXPECT_EQ(Solid(solid)->m_UseModel, 0u);
    EXPECT_EQ(current->GetVisual(), modelTree->GetVisual());
    Solid(solid)->m_UseModel = 1;

    // The Model member set to null drops the model after making the tree independent.
    EXPECT_EQ(GetNod(*Solid(solid), "Model"), Solid(model));
    EXPECT_EQ(SetNod(*Solid(solid), "Model", nullptr), 0u);
    EXPECT_EQ(Solid(solid)->GetModel(), nullptr);
    EXPECT_EQ(Solid(solid)->GetTree(), current);
    EXPECT_NE(current->GetVisual(), modelTree->GetVisual());

    // A model without a tree leaves the tree alone.
    const CMwNodRef bare(new CPlugSolid);
    ASSERT_TRUE(Solid(solid)->SetModel(Solid(bare)));
    EXPECT_EQ(Solid(solid)->GetTree(), current);
    Solid(solid)->DropModel(true);
    EXPECT_EQ(Solid(solid)->GetModel(), nullptr);
}

// The physics members read and write the record as it stands; Tree refuses a new tree.
TEST_F(PlugSolid, Members) {
    const CMwNodRef solid(new CPlugSolid);
    Solid(solid)->InitDefault();
    CPlugTree* tree = Solid(solid)->GetTree();
    EXPECT_EQ(Solid(solid)->MemberCount(), 9u);
    EXPECT_EQ(GetValue<f32>(*Solid(solid), "Mass"), 1.0f);
    EXPECT_EQ(SetValue(*Solid(solid), "Mass", 4.0f), 0u);
    EXPECT_EQ(SetValue(*Solid(solid), "LinearFluidFriction", 0.5f), 0u);
    EXPECT_EQ(SetValue(*Solid(solid), "AngularFluidFriction", 0.75f), 0u);
    EXPECT_EQ(SetValue(*Solid(solid), "MaxDistPerStep", 2.0f), 0u);
    const CPlugSolidPhysics& physics = Solid(solid)->m_Physics;
    EXPECT_EQ(physics.m_Mass, 4.0f);
    EXPECT_EQ(Bits(physics.m_InvInertia[0]), 0x3E747645u) << "not recomputed";
    EXPECT_EQ(GetValue<f32>(*Solid(solid), "LinearFluidFriction"), 0.5f);
    EXPECT_EQ(GetValue<f32>(*Solid(solid), "AngularFluidFriction"), 0.75f);
    EXPECT_EQ(GetValue<f32>(*Solid(solid), "MaxDistPerStep"), 2.0f);
    EXPECT_EQ(GetValue<f32>(*Solid(solid), "ExclusionEllipsoidRadius"), 0.0f);
    EXPECT_NE(SetValue(*Solid(solid), "ExclusionEllipsoidRadius", 1.0f), 0u);

    EXPECT_EQ(GetNod(*Solid(solid), "Tree"), tree);
    const CMwNodRef other(MakeNode("Other"));
    {
        const CLogWatch log;
        SetNod(*Solid(solid), "Tree", Node(other));
        EXPECT_NE(log.Since().find("Please use EditSolid to edit the solid!\r\n"),
                  std::string::npos);
    }
    EXPECT_EQ(Solid(solid)->GetTree(), tree);
    // A longer path reaches the tree's members.
    EXPECT_EQ(SetValue(*Solid(solid), "Tree.IsVisible", u32(0)), 0u);
    EXPECT_FALSE(tree->IsVisible());
}

// The written chunks and their bodies, the older model chunk in each version, and references of
// the wrong kind.
TEST_F(PlugSolid, Chunks) {
    const CMwNodRef solid(new CPlugSolid);
    EXPECT_EQ(Solid(solid)->ChunkCount(), 18u);
    EXPECT_EQ(Solid(solid)->ChunkIdByIndex(0), 0x01001000u);
    EXPECT_EQ(Solid(solid)->ChunkIdByIndex(1), 0x09005000u);
    EXPECT_EQ(Solid(solid)->ChunkIdByIndex(17), 0x09005010u);
    for (u32 id = 0x09005000; id <= 0x09005010; ++id) {
        const bool written = id == 0x09005000 || id == 0x09005007 || id == 0x0900500D ||
                             id == 0x0900500E || id == 0x09005010;
        EXPECT_EQ(Solid(solid)->GetChunkInfo(id), written ? 3u : 1u) << std::hex << id;
    }

    const CMwNodRef tree(MakeNode("Car"));
    Solid(solid)->SetTree(Node(tree));
    Solid(solid)->m_NextNodeId = 12;
    EXPECT_EQ(WriteChunk(*Solid(solid), 0x09005000), Words({12}));
    EXPECT_EQ(WriteChunk(*Solid(solid), 0x0900500D, {Node(tree)}), Words({1, 0, 0}));
    EXPECT_EQ(WriteChunk(*Solid(solid), 0x09005010), Words({0xFFFFFFFF}));
    const f32 d = std::bit_cast<f32>(0x3E747645u);
    EXPECT_EQ(WriteChunk(*Solid(solid), 0x0900500E),
              Floats({1, 0, 0, 0, d, 0, 0, 0, d, 0, 0, 0, d, 0.1f, 0.3f, 0.3f}));
    const CMwNodRef model(new CPlugSolid);
    const CMwNodRef follower(new CPlugSolid);
    Solid(follower)->SetModel(Solid(model));
    EXPECT_EQ(WriteChunk(*Solid(follower), 0x0900500D, {Node(tree), Solid(model)}),
              Words({1, 1, 1}));

    // The counter hands out number ids: a stored one past them refuses the body as damaged (it
    // would hand out ids of another kind, renumbered at every load).
    const struct {
        u32 stored;
        bool read;
    } counters[] = {{0, true},           {0x3FFFFFFF, true},  {0x40000000, false},
                    {0x7D000006, false}, {0xC0000000, false}, {0xFFFFFFFF, false}};
    for (const auto& c : counters) {
        SCOPED_TRACE(c.stored);
        const CMwNodRef reader(new CPlugSolid);
        const CLogWatch log;
        if (c.read) {
            ReadChunk(*Solid(reader), 0x09005000, Words({c.stored}));
            EXPECT_EQ(Solid(reader)->m_NextNodeId, c.stored);
        } else {
            EXPECT_THROW(ReadChunk(*Solid(reader), 0x09005000, Words({c.stored})),
                         CClassicBufferException);
            EXPECT_EQ(Solid(reader)->m_NextNodeId, 1u);
            EXPECT_NE(log.Since().find("is past the number ids"), std::string::npos);
        }
    }

    // The older model chunk: useModel 0, no model, then version, A, B and the references.
    const CMwNodRef first(MakeNode("First"));
    const CMwNodRef second(MakeNode("Second"));
    struct Case {
        const char* what;
        std::string bytes;
        CPlugTree* expected;
    };
    const u32 none = 0xFFFFFFFF;
    const Case cases[] = {
        {"version 0", Words({0, 0, 0, 0, 0, 0}), Node(first)},
        {"version 1, both", Words({0, 0, 1, 1, 1, 0, 1}), Node(first)},
        {"version 3 reads as 1", Words({0, 0, 3, 1, 1, 0, 1}), Node(first)},
        {"version 1, first null", Words({0, 0, 1, 1, 1, none, 1}), Node(second)},
        {"version 1, B only", Words({0, 0, 1, 0, 1, 1}), Node(second)},
        {"version 2", Words({0, 0, 2, 0, 0, 1}), Node(second)},
        {"another version", Words({0, 0, 7, 1, 1}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CMwNodRef reader(new CPlugSolid);
        ReadChunk(*Solid(reader), 0x0900500A, c.bytes, {Node(first), Node(second)});
        EXPECT_EQ(Solid(reader)->GetTree(), c.expected);
        EXPECT_EQ(Solid(reader)->m_UseModel, 0u);
        Solid(reader)->OnAfterLoad();
        if (c.expected) {
            EXPECT_EQ(c.expected->m_Solid, Solid(reader));
        }
    }

    // Wrong classes and a tree with a parent are read as null, with a log line.
    const CMwNodRef box(new CPlugVisualTrianglesBox);
    CPlugTree* child = MakeNode("Child");
    Node(second)->AddChild(child);
    for (const std::string& bytes : {Words({1, 0, 0}), Words({1, 0, 1}), Words({1, 1, 2})}) {
        const CMwNodRef reader(new CPlugSolid);
        const CLogWatch log;
        ReadChunk(*Solid(reader), 0x0900500D, bytes, {box.Get(), child, Node(first)});
        EXPECT_EQ(Solid(reader)->GetTree(), nullptr);
        EXPECT_EQ(Solid(reader)->GetModel(), nullptr);
        EXPECT_NE(log.Since().find("read as null"), std::string::npos);
    }
}

// Saved and read back through archive images: the default box, a solid with its model in the
// same archive, and a model cycle in a damaged image.
TEST_F(PlugSolid, SaveAndLoad) {
    const CMwNodRef solid(new CPlugSolid);
    Solid(solid)->InitDefault();
    CPlugTree* tree = Solid(solid)->GetTree();
    ASSERT_TRUE(tree);
    ASSERT_TRUE(tree->GetVisual());
    EXPECT_TRUE(tree->GetVisual()->IsKindOf(CPlugVisualTrianglesBox::s_ClassId));
    EXPECT_EQ(tree->GetVertexCount(false), 36u);
    EXPECT_EQ(TextOf(tree->m_Id), "#1");

    for (const u32 flags :
         {u32(kSystemArchiveSaveKeepOwnFileInline), u32(kSystemArchiveSaveText)}) {
        const std::string image = SaveImage(Solid(solid), flags);
        const CMwNodRef loaded(LoadImage(image));
        ASSERT_TRUE(loaded.Get());
        ASSERT_TRUE(loaded->IsKindOf(CPlugSolid::s_ClassId));
        CPlugTree* copy = Solid(loaded)->GetTree();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->m_Solid, Solid(loaded));
        EXPECT_EQ(copy->GetVertexCount(false), 36u);
        EXPECT_EQ(Solid(loaded)->m_NextNodeId, 2u);
        EXPECT_EQ(SaveImage(loaded.Get(), flags), image);
    }

    // A follower and its model in one archive: the model is stored, the tree rebuilt from it.
    const CMwNodRef follower(new CPlugSolid);
    Solid(solid)->GetTree()->AddChild(MakeNode("Wheel"));
    ASSERT_TRUE(Solid(follower)->SetModel(Solid(solid)));
    const std::string image = SaveImage(Solid(follower), kSystemArchiveSaveKeepOwnFileInline);
    const CMwNodRef loaded(LoadImage(image));
    ASSERT_TRUE(loaded.Get());
    CPlugSolid* model = Solid(loaded)->GetModel();
    ASSERT_TRUE(model);
    ASSERT_TRUE(Solid(loaded)->GetTree());
    EXPECT_NE(Solid(loaded)->GetTree(), model->GetTree());
    EXPECT_EQ(Ids(Solid(loaded)->GetTree()), Ids(model->GetTree()));
    EXPECT_EQ(Ids(Solid(loaded)->GetTree()), "#1|Wheel");
}

// The counter hands out number ids only, as a stored counter must be one: once it reaches the
// last number, nodes still without an id stay unassigned (a log line), and the solid saves an
// image that loads and saves the same bytes.
TEST_F(PlugSolid, CounterAtTheLastNumber) {
    const CMwNodRef root(MakeNode("-"));
    for (const char* id : {"-", "#1073741823", "-"})
        Node(root)->AddChild(MakeNode(id));
    const CMwNodRef solid(new CPlugSolid);
    Solid(solid)->m_NextNodeId = 0x3FFFFFFE;
    {
        const CLogWatch log;
        Solid(solid)->SetTree(Node(root));
        EXPECT_NE(log.Since().find("ran out of number ids"), std::string::npos);
    }
    EXPECT_EQ(Ids(Node(root)), "#1073741822|-|-|-");
    EXPECT_EQ(Solid(solid)->m_NextNodeId, 0x3FFFFFFFu);

    const std::string image = SaveImage(Solid(solid), kSystemArchiveSaveKeepOwnFileInline);
    const CMwNodRef loaded(LoadImage(image));
    ASSERT_TRUE(loaded.Get());
    ASSERT_TRUE(Solid(loaded)->GetTree());
    EXPECT_EQ(Ids(Solid(loaded)->GetTree()), "#1073741822|-|-|-");
    EXPECT_EQ(Solid(loaded)->m_NextNodeId, 0x3FFFFFFFu);
    EXPECT_EQ(SaveImage(loaded.Get(), kSystemArchiveSaveKeepOwnFileInline), image);
}

// The address a nod had before it was destroyed.
const void* FreedAddress(CMwNod* nod) {
    // Kept where the compiler does not follow it: the pointer is not used after the delete.
    const volatile uintptr_t address = reinterpret_cast<uintptr_t>(nod);
    delete nod;
    return reinterpret_cast<const void*>(uintptr_t(address));
}

// Overwrites a holder's pointer without counting references: what a holder left with a freed
// nod looks like. Putting the old pointer back makes the holder whole again.
void Plant(CMwNodRef& holder, const void* pointer) {
    static_assert(sizeof(CMwNodRef) == sizeof(void*));
    std::memcpy(static_cast<void*>(&holder), &pointer, sizeof pointer);
}

std::string PointerText(const void* pointer) {
    char text[40];
    std::snprintf(text, sizeof text, "0x%016" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
    return text;
}

// Each line after a line end, as the diagnostic writer begins them.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string out;
    for (const std::string& line : lines)
        out += "\r\n" + line;
    return out;
}

std::string Described(CPlugSolid& solid) {
    CClassicString text;
    EXPECT_EQ(solid.Describe(text), 1);
    return std::string(text.GetText(), text.GetLength());
}

std::string BaseLine(const CMwNod* nod, const char* indentation = "") {
    char text[64];
    std::snprintf(text, sizeof text, "\r\n%sCPlugSolid(0x%08" PRIXPTR ")", indentation,
                  reinterpret_cast<uintptr_t>(nod));
    return text;
}

// A healthy solid writes its base line alone (its model below it under "Solid Model"); every
// pointer of the tree that no live nod of its class answers is reported under "Tree" and the
// headers of the children above it, which the diagnostic writer writes again above each report.
TEST_F(PlugSolid, Describe) {
    const CMwNodRef solid(new CPlugSolid);
    Solid(solid)->InitDefault();
    CPlugTree* root = Solid(solid)->GetTree();
    CPlugTree* healthy = MakeNode("Healthy");
    CPlugTree* damaged = MakeNode("Damaged");
    root->AddChild(healthy);
    root->AddChild(damaged);
    for (CPlugTree* node : {healthy, damaged})
        node->SetVisual(root->GetVisual(), nullptr, nullptr, false);
    EXPECT_EQ(Described(*Solid(solid)), BaseLine(solid.Get()));

    const CMwNodRef follower(new CPlugSolid);
    ASSERT_TRUE(Solid(follower)->SetModel(Solid(solid)));
    EXPECT_EQ(Described(*Solid(follower)),
              BaseLine(follower.Get()) + "\r\n   Solid Model" + BaseLine(solid.Get(), "      "));

    // Stale pointers: the root's visual, the shader and material of child 1, a child of child 1.
    const void* visual = FreedAddress(new CPlugVisualBoxQuads);
    const void* shader = FreedAddress(new CPlugShaderApply);
    const void* material = FreedAddress(new CPlugMaterial);
    const void* node = FreedAddress(new CPlugTree);
    const void* solidVisual = root->GetVisual();
    const void* damagedShader = damaged->GetShader();
    Plant(root->m_Visual, visual);
    Plant(damaged->m_Shader, shader);
    Plant(damaged->m_Material, material);
    damaged->m_Childs.Add(static_cast<CPlugTree*>(const_cast<void*>(node)));
    const std::string text = Described(*Solid(solid));
    damaged->m_Childs.m_Count = 0;
    Plant(damaged->m_Material, nullptr);
    Plant(damaged->m_Shader, damagedShader);
    Plant(root->m_Visual, solidVisual);
    // The degree sign is the byte 0xB0 of the engine's narrow texts.
    const std::string child = "Child n\xB0";
    EXPECT_EQ(text,
              BaseLine(solid.Get()) +
                  Lines({"   Tree", "      !! Invalid PlugVisual pointer :" + PointerText(visual),
                         "   Tree", "      " + child + "1",
                         "         !! Invalid PlugShader pointer :" + PointerText(shader),
                         "         !! Invalid PlugMaterial pointer :" + PointerText(material),
                         "   Tree", "      " + child + "1", "         " + child + "0",
                         "            !! Invalid PlugTree pointer :" + PointerText(node)}));

    // A stale tree and a stale model.
    const void* tree = FreedAddress(new CPlugTree);
    const void* model = FreedAddress(new CPlugSolid);
    CPlugTree* ownTree = Solid(follower)->m_Tree;
    Solid(follower)->m_Tree = static_cast<CPlugTree*>(const_cast<void*>(tree));
    Plant(Solid(follower)->m_Model, model);
    const std::string stale = Described(*Solid(follower));
    Plant(Solid(follower)->m_Model, solid.Get());
    Solid(follower)->m_Tree = ownTree;
    EXPECT_EQ(
        stale,
        BaseLine(follower.Get()) +
            Lines({"   Tree", "      !! Invalid PlugTree pointer :" + PointerText(tree),
                   "   Solid Model", "      !! Invalid PlugSolid pointer :" + PointerText(model)}));
    // The writer is left as it was: a healthy solid writes its base line alone again.
    EXPECT_EQ(Described(*Solid(solid)), BaseLine(solid.Get()));
}

// The body of a solid, references as indexes into the table.
std::string SolidBody(CPlugSolid& solid, const std::vector<CMwNod*>& table, bool text) {
    CNodTableArchive archive(table);
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    archive.m_Text = text;
    solid.Archive(archive);
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

// A decoder sharing none of this code lists the chunks of three solids: the default box, a
// follower of it and one of 200 nodes with a heavier record.
TEST_F(PlugSolid, DecodedChunks) {
    const CMwNodRef box(new CPlugSolid);
    Solid(box)->InitDefault();
    const CMwNodRef follower(new CPlugSolid);
    ASSERT_TRUE(Solid(follower)->SetModel(Solid(box)));
    const CMwNodRef large(new CPlugSolid);
    {
        const CMwNodRef root(MakeNode("-"));
        for (u32 i = 1; i < 200; ++i)
            Node(root)->AddChild(MakeNode("-"));
        Solid(large)->SetTree(Node(root));
        Solid(large)->m_Physics.m_Mass = 2.0f;
        Solid(large)->m_Physics.SetSphereInertia(0.5f);
        Solid(large)->m_Physics.SetOffset({0.5f, 1.5f, -2.0f});
    }
    const std::string unit = " 1.000000 0.000000 0.000000 0.000000 0.238732 0.000000 0.000000 "
                             "0.000000 0.238732 0.000000 0.000000 0.000000 0.238732";
    const std::string heavy = " 2.000000 0.500000 1.500000 -2.000000 0.954930 0.000000 0.000000 "
                              "0.000000 0.954930 0.000000 0.000000 0.000000 0.954930";
    const std::string rest = " 0.100000 0.300000 0.300000";
    const struct {
        const char* Name;
        CPlugSolid* Solid;
        std::vector<std::string> Want;
    } cases[] = {
        {"default box",
         Solid(box),
         {"09005000 next 2", "09005007 skinned 0", "0900500D use 1 tree 0",
          "0900500E" + unit + rest, "09005010 -"}},
        {"follower",
         Solid(follower),
         {"09005000 next 2", "09005007 skinned 0", "0900500D use 1 model 3",
          "0900500E" + unit + rest, "09005010 -"}},
        {"200 nodes",
         Solid(large),
         {"09005000 next 201", "09005007 skinned 0", "0900500D use 1 tree 2",
          "0900500E" + heavy + rest, "09005010 -"}},
    };
    const std::vector<CMwNod*> table = {Solid(box)->GetTree(), Solid(follower)->GetTree(),
                                        Solid(large)->GetTree(), Solid(box)};
    const CTempFolder temp;
    const std::string decoder = std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                                "/tests/plug/tree/tree_chunks.py ";
    for (const auto& c : cases)
        for (const bool text : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (text ? " (text)" : " (binary)"));
            WriteWholeFile(temp.File("body.dat"), SolidBody(*c.Solid, table, text));
            std::string lines;
            for (const std::string& line : c.Want)
                lines += line + "\n";
            EXPECT_EQ(RunCommand(decoder + (text ? "--text " : "") + temp.File("body.dat")), lines);
        }
}

// The default box through the file road: saved as "Box.Solid.Zun" in the data folder and loaded
// back, it compares equal and draws 36 red vertices.
TEST_F(PlugSolid, DefaultSolidThroughAFile) {
    const CMwNodRef solid(new CPlugSolid);
    Solid(solid)->InitDefault();
    {
        CSystemArchive saver;
        ASSERT_EQ(
            saver.SaveNodToFile(Name("Box.Solid.Zun"), solid.Get(), nullptr, 0, 7, false, false),
            1);
    }
    CSystemArchive loader;
    CMwNod* out = nullptr;
    ASSERT_EQ(
        loader.LoadNodFromFile(Name("Box.Solid.Zun"), &out, nullptr, kSystemArchiveLoadFull, false),
        1);
    const CMwNodRef loaded(out);
    ASSERT_TRUE(loaded.Get());
    ASSERT_TRUE(loaded->IsKindOf(CPlugSolid::s_ClassId));
    u32 equal = 0;
    CompareNods(solid.Get(), loaded.Get(), &equal);
    EXPECT_EQ(equal, 1u);
    CPlugTree* tree = Solid(loaded)->GetTree();
    ASSERT_TRUE(tree);
    auto* box = static_cast<CPlugVisual3D*>(tree->GetVisual());
    ASSERT_TRUE(box);
    ASSERT_EQ(box->GetVertexCount(), 36u);
    for (u32 i = 0; i < 36; ++i) {
        const f32* colour = box->GetOwnVertices()[i].m_Color;
        EXPECT_EQ(colour[0], 1.0f);
        EXPECT_EQ(colour[1], 0.0f);
        EXPECT_EQ(colour[2], 0.0f);
        EXPECT_EQ(colour[3], 1.0f);
    }
}

// The seed corpus of the solid fuzz target: saved solids in both encodings (the default box,
// repeated names and numbers, a follower with its model) and binary images with the older chunks.
// PLUG_SOLID_WRITE_SEEDS=1 writes them; otherwise the committed ones must match and load.
TEST_F(PlugSolid, FuzzSeeds) {
    std::vector<std::pair<std::string, std::string>> seeds;
    const u32 binary = kSystemArchiveSaveKeepOwnFileInline;
    const auto save = [&](const std::string& name, CMwNod* nod) {
        for (const u32 flags : {binary, u32(kSystemArchiveSaveText)})
            seeds.emplace_back(name +
                                   ((flags & kSystemArchiveSaveText) ? "-text.Zun" : "-binary.Zun"),
                               SaveImage(nod, flags));
    };
    const CMwNodRef box(new CPlugSolid);
    Solid(box)->InitDefault();
    save("default", Solid(box));

    // Repeated names and numbers, stored raw after the solid made them unique.
    const CMwNodRef repeated(new CPlugSolid);
    {
        const CMwNodRef root(MakeNode("Car"));
        for (const char* id : {"Wheel", "Wheel", "#3", "#3", "-"})
            Node(root)->AddChild(MakeNode(id));
        Node(root)->GetChild(0)->AddChild(MakeNode("Wheel"));
        Solid(repeated)->SetTree(Node(root));
        CPlugTree* tree = Solid(repeated)->GetTree();
        for (u32 i = 0; i < tree->GetChildCount(); ++i)
            tree->GetChild(i)->m_Id = IdOf(i < 2 ? "Wheel" : i < 4 ? "#3" : "#40");
    }
    save("repeated-ids", Solid(repeated));

    // Nodes linked to nodes of a model stored in the same archive: by name, to the model's root,
    // and to a node the model does not have.
    const CMwNodRef linked(new CPlugSolid);
    {
        const CMwNodRef model(new CPlugSolid);
        Solid(model)->InitDefault();
        CPlugTree* wheel = MakeNode("Wheel");
        Solid(model)->GetTree()->AddChild(wheel);
        wheel->SetVisual(Solid(model)->GetTree()->GetVisual(), nullptr, nullptr, false);
        CPlugTree* root = MakeNode("-");
        CPlugTree* byName = CPlugTree::CloneFromModelNode(wheel);
        byName->SetLocation(Iso4(Mat3{}, Vec3{4.0f, 0.0f, 0.0f}));
        byName->SetUseLocation(true);
        byName->AddChild(MakeNode("Badge"));
        root->AddChild(byName);
        root->AddChild(CPlugTree::CloneFromModelNode(Solid(model)->GetTree()));
        CPlugTree* gone = CPlugTree::CloneFromModelNode(wheel);
        gone->m_ModelNodeId = IdOf("Gone");
        root->AddChild(gone);
        Solid(linked)->SetTree(root);
    }
    save("linked", Solid(linked));

    const CMwNodRef follower(new CPlugSolid);
    ASSERT_TRUE(Solid(follower)->SetModel(Solid(box)));
    save("follower", Solid(follower));
    Solid(follower)->SetUseModel(false);
    save("follower-apart", Solid(follower));

    // The default box with the model chunk in its older form, and with the older chunks added.
    const std::string image = SaveImage(Solid(box), binary);
    const std::string current = Words({0x0900500D, 1, 0});
    const size_t modelAt = image.find(current);
    const size_t physicsAt = image.find(Words({0x0900500E}));
    ASSERT_NE(modelAt, std::string::npos);
    ASSERT_NE(physicsAt, std::string::npos);
    for (const u32 version : {0u, 1u, 2u, 3u, 7u}) {
        const u32 a = version == 1 || version == 3;
        std::string older = image;
        older.replace(modelAt, current.size(), Words({0x0900500A, 1, 0, version, a, 0}));
        seeds.emplace_back("older-0A-v" + std::to_string(version) + "-binary.Zun", older);
    }
    const std::string oldChunks =
        Words({0x09005006}) + Floats({5, 6, 2, 1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1}) +
        Words({0x0900500B, 1, 0, 1, 0, 1, 0}) + Floats({0.5f}) + Words({9, 0x0900500C}) +
        Words({1, 0, 1, 0, 1, 0, 1, 0, 1, 0}) + Floats({0.25f}) + Words({4}) +
        Floats({1, 2, 3, 4}) + Words({5, 6, 0x0900500F}) + Floats({7, 8});
    seeds.emplace_back("older-06-0B-0C-0F-binary.Zun",
                       image.substr(0, physicsAt) + oldChunks + image.substr(physicsAt));

    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugSolidArchiveFuzz";
    const bool write = std::getenv("PLUG_SOLID_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        const std::string stored = CheckCommittedSeed(folder, name, bytes, write);
        const CMwNodRef loaded(LoadImage(stored));
        if (name.find("v7") != std::string::npos)
            continue;
        ASSERT_TRUE(loaded.Get());
        ASSERT_TRUE(loaded->IsKindOf(CPlugSolid::s_ClassId));
        ASSERT_TRUE(Solid(loaded)->GetTree());
        EXPECT_EQ(Solid(loaded)->GetTree()->m_Solid, Solid(loaded));
    }
}

} // namespace
