// The editable model, its node tree and its lod meshes: the tree operations and their refusals,
// the members, the pre-order walk, the chunks saved and read back (decoded by an independent
// reader), the older chunk forms, the checks of entries, counts and tree shape on reading, and a
// real model's hierarchy.
#include "plug/model/PlugModel.h"

#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugLight.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/tree/PlugTree.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"
#include "tests/plug/support/ModelTriangles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

// A save without flags takes its form from the memory file, which is text: binary saves ask for
// a flag that changes nothing else here.
constexpr u32 kBinary = kSystemArchiveSaveKeepOwnFileInline;
constexpr f32 kFar = CPlugModelLodMesh::s_FarDistance;

class PlugModel : public CFuncFixture {
protected:
    // The main nod of an image, held; empty when the load fails.
    CMwNodRef Load(const std::string& bytes) {
        CMwNod* nod = LoadImage(bytes);
        return CMwNodRef(nod);
    }
};

CPlugModelTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugModelTree*>(held.Get());
}

CPlugModelTree* NewNode(const char* name) {
    auto* node = new CPlugModelTree;
    node->SetIdName(name);
    return node;
}

// A mesh of one triangle at height y.
CPlugModelMesh* NewTriangle(f32 y) {
    auto* mesh = new CPlugModelMesh;
    mesh->SetVertexCount(3);
    for (u32 v = 0; v < 3; ++v)
        mesh->SetVertex(v, {f32(v & 1), y, f32(v >> 1)});
    const u32 p = mesh->AddPolygon(3);
    for (u32 c = 0; c < 3; ++c)
        mesh->SetPolygonVertex(p, c, c);
    return mesh;
}

// A lod mesh of one level per entry: its distance and its meshes.
CPlugModelLodMesh*
NewLodMesh(const std::vector<std::pair<f32, std::vector<CPlugModelMesh*>>>& levels) {
    auto* lodMesh = new CPlugModelLodMesh;
    lodMesh->SetLevelCount(u32(levels.size()));
    for (u32 l = 0; l < levels.size(); ++l) {
        lodMesh->SetLevelDistance(l, levels[l].first);
        lodMesh->SetLevelMeshCount(l, u32(levels[l].second.size()));
        for (u32 i = 0; i < levels[l].second.size(); ++i)
            lodMesh->SetLevelMesh(l, i, levels[l].second[i]);
    }
    return lodMesh;
}

Iso4 At(f32 x, f32 y, f32 z) {
    return Iso4(Mat3{}, Vec3{x, y, z});
}

// A quarter turn about y, then a move.
Iso4 Turned(f32 x, f32 y, f32 z) {
    return Iso4(Mat3{0, 0, 1, 0, 1, 0, -1, 0, 0}, Vec3{x, y, z});
}

// "name(child child ...)" in list order, "-" for an empty entry; each child's parent is checked.
std::string Shape(const CPlugModelTree* node) {
    if (!node)
        return "-";
    std::string out = node->m_Id.ToString().GetText();
    if (!node->GetChildCount())
        return out;
    out += "(";
    for (u32 i = 0; i < node->GetChildCount(); ++i) {
        const CPlugModelTree* child = node->GetChild(i);
        if (child) {
            EXPECT_EQ(child->GetParent(), node) << out;
        }
        out += (i ? " " : "") + Shape(child);
    }
    return out + ")";
}

// The ids of the walk, one per step.
std::string Walk(CPlugModelTree* root, bool skipRoot) {
    CPlugModelTreeIterator walk;
    walk.Start(root, skipRoot);
    std::string out;
    while (CPlugModelTree* node = walk.Step())
        out += std::string(out.empty() ? "" : " ") + std::string(node->m_Id.ToString().GetText());
    return out;
}

std::string Words(std::initializer_list<u32> values) {
    std::string out;
    for (u32 v : values)
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
}

// A chunk body written value by value in the binary encoding (ids in the archive's id form).
class CBody {
public:
    CBody() {
        m_Archive.SetBuffer(m_Memory = new CClassicBufferMemory);
        m_Archive.m_Writing = 1;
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
    CBody& Id(const char* name) {
        CMwId id = CMwId::FromName(name);
        id.Archive(m_Archive);
        return *this;
    }
    CBody& Text(const char* text) {
        CClassicString value(text);
        m_Archive.WriteStrings(&value, 1);
        return *this;
    }
    // The name id, an identity location at (x, 0, 0) and zero pivots of a node chunk.
    CBody& Head(const char* name, f32 x) {
        return Id(name).F({1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 0}).F({0, 0, 0, 0, 0, 0});
    }
    std::string Bytes() const {
        return std::string(reinterpret_cast<const char*>(m_Memory->GetData()), m_Memory->GetSize());
    }

private:
    CClassicArchive m_Archive;
    CClassicBufferMemory* m_Memory = nullptr;
};

// The body of the nod, references written as indexes into the table.
std::string Body(CMwNod& nod, const std::vector<CMwNod*>& table, bool text) {
    CNodTableArchive archive(table);
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    archive.m_Text = text;
    EXPECT_EQ(nod.Archive(archive), 0u);
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

// A chunk read alone, references from the table; the whole body must be read.
void ReadAs(CMwNod& nod, u32 chunkId, const std::string& bytes, std::vector<CMwNod*> table) {
    CNodTableArchive archive(std::move(table));
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    memory->Write(bytes.data(), u32(bytes.size()));
    memory->Rewind();
    nod.ArchiveChunk(archive, chunkId);
    EXPECT_EQ(memory->GetPosition(), memory->GetSize()) << std::hex << chunkId << " left bytes";
}

// A model of three nodes: Body (a lod mesh of three levels, a collision mesh at a location, two
// child generators: a model of its own and a light) with the children Wheel (a one-level lod mesh
// at a location, a turned child generator that is a model) and Door (not kept when optimising,
// pivots). The meshes carry an extension nod. Everything made is held by `held`.
struct CFullModel {
    CFullModel() {
        const auto hold = [&](CMwNod* nod) {
            held.emplace_back(nod);
            return nod;
        };
        auto* ext = static_cast<CPlugMaterial*>(hold(new CPlugMaterial));
        CPlugModelMesh* near = NewTriangle(0);
        CPlugModelMesh* mid = NewTriangle(1);
        CPlugModelMesh* far = NewTriangle(2);
        CPlugModelMesh* hull = NewTriangle(3);
        for (CPlugModelMesh* mesh : {near, mid, far, hull}) {
            hold(mesh);
            mesh->AddExt(ext);
        }
        auto* body = static_cast<CPlugModelTree*>(hold(NewNode("Body")));
        auto* wheel = static_cast<CPlugModelTree*>(hold(NewNode("Wheel")));
        auto* door = static_cast<CPlugModelTree*>(hold(NewNode("Door")));
        auto* levels = static_cast<CPlugModelLodMesh*>(
            hold(NewLodMesh({{10.0f, {near, mid}}, {50.0f, {far}}, {kFar, {}}})));
        levels->m_SplitGridCellSize = {4, 4, 4};
        levels->m_SplitGridOrigin = {1, 0, -1};
        auto* single = static_cast<CPlugModelLodMesh*>(hold(NewLodMesh({{kFar, {near}}})));
        auto* spare = static_cast<CPlugModel*>(hold(new CPlugModel));
        spare->SetModelTree(static_cast<CPlugModelTree*>(hold(NewNode("Spare"))));
        auto* light = hold(new CPlugLight);

        body->SetLodMeshCount(1);
        body->SetLodMesh(0, levels);
        body->SetSurfaceCount(1);
        body->SetSurface(0, hull);
        body->m_SurfacesLocs.m_Items[0] = At(0, 0, 1);
        body->SetChildGenCount(2);
        body->SetChildGen(0, spare);
        body->SetChildGenLoc(0, At(1, 0, 0));
        body->SetChildGen(1, light);
        body->AddChild(wheel);
        body->AddChild(door);
        wheel->m_Location = At(1, 2, 3);
        wheel->SetLodMeshCount(1);
        wheel->SetLodMesh(0, single);
        wheel->m_LodMeshesLocs.m_Items[0] = At(0, 5, 0);
        wheel->SetChildGenCount(1);
        wheel->SetChildGen(0, spare);
        wheel->SetChildGenLoc(0, Turned(0, 0, 2));
        door->SetIsKeepWhenOptim(false);
        door->m_RotationPivot = {0, 1, 0};
        door->m_ScalePivot = {0, 0, 2};

        model = static_cast<CPlugModel*>(hold(new CPlugModel));
        model->SetModelTree(body);
        model->m_ExportScale = 2.5f;
        model->m_Origin = "Car.3ds";
    }

    std::vector<CMwNodRef> held;
    CPlugModel* model = nullptr;
};

// ---- Defaults and members ----

// New nods hold their defaults; the members read and write the fields, the flag bit and the
// split-grid test, and refuse what they may not change.
TEST_F(PlugModel, DefaultsAndMembers) {
    const CMwNodRef model(new CPlugModel);
    auto& m = static_cast<CPlugModel&>(*model.Get());
    EXPECT_EQ(m.GetModelTree(), nullptr);
    EXPECT_EQ(m.m_ExportScale, 1.0f);
    EXPECT_EQ(m.m_Origin.GetLength(), 0u);
    EXPECT_EQ(m.GetLinkedNod(), nullptr);
    EXPECT_EQ(m.m_GeneratorFlags, 2u);
    EXPECT_EQ(plug_test::Set(&m, "ExportScale", 0.5f), 0u);
    EXPECT_EQ(m.m_ExportScale, 0.5f);
    CClassicString origin("Car.obj");
    EXPECT_EQ(plug_test::Set(&m, "Origin", origin), 0u);
    EXPECT_EQ(plug_test::GetText(&m, "Origin"), "Car.obj");
    // The tree is set through SetModelTree only: one reference taken, the old one given back.
    const CMwNodRef tree(new CPlugModelTree);
    EXPECT_EQ(plug_test::SetNod(&m, "ModelTree", tree.Get()), u32(MwParam_NotFound));
    m.SetModelTree(Node(tree));
    EXPECT_EQ(tree->GetRefCount(), 2);
    EXPECT_EQ(plug_test::GetNod(&m, "ModelTree"), tree.Get());
    m.SetModelTree(Node(tree));
    EXPECT_EQ(tree->GetRefCount(), 2);
    m.SetModelTree(nullptr);
    EXPECT_EQ(tree->GetRefCount(), 1);
    // The generator's own members come first.
    EXPECT_EQ(plug_test::Get<u32>(&m, "IsToKeepInSaveAsRelease"), 1u);

    CPlugModelTree& node = *Node(tree);
    EXPECT_EQ(node.m_Id.m_Value, CMwId::Unassigned);
    EXPECT_TRUE(node.m_Location.IsEqual(GmIso4Identity));
    EXPECT_EQ(node.m_Flags, 1u);
    EXPECT_EQ(plug_test::Get<u32>(&node, "IsKeepWhenOptim"), 1u);
    EXPECT_EQ(plug_test::Set(&node, "IsKeepWhenOptim", 0u), 0u);
    EXPECT_EQ(node.m_Flags, 0u);
    EXPECT_EQ(plug_test::Set(&node, "RotationPivot", Vec3{1, 2, 3}), 0u);
    EXPECT_EQ(node.m_RotationPivot.y, 2.0f);
    EXPECT_EQ(plug_test::Set(&node, "Location", At(4, 5, 6)), 0u);
    EXPECT_EQ(node.m_Location.t.z, 6.0f);

    const CMwNodRef lodHeld(new CPlugModelLodMesh);
    auto& lod = static_cast<CPlugModelLodMesh&>(*lodHeld.Get());
    EXPECT_EQ(lod.GetLevelCount(), 0u);
    lod.SetLevelCount(2);
    EXPECT_EQ(lod.m_Levels[1].m_Distance, 3.402823466e38f);
    // A new count keeps the meshes of the levels kept and puts every level at any distance.
    const CMwNodRef mesh(NewTriangle(0));
    lod.SetLevelDistance(0, 5.0f);
    lod.SetLevelMeshCount(0, 2);
    lod.SetLevelMesh(0, 1, static_cast<CPlugModelMesh*>(mesh.Get()));
    lod.SetLevelCount(3);
    ASSERT_EQ(lod.GetLevelCount(), 3u);
    EXPECT_EQ(lod.m_Levels[0].m_Distance, kFar);
    EXPECT_EQ(lod.GetLevelMesh(0, 0), nullptr);
    EXPECT_EQ(lod.GetLevelMesh(0, 1), mesh.Get());
    lod.SetLevelCount(0);
    EXPECT_EQ(mesh->GetRefCount(), 1);
    // The squared length must be above 1e-10: 0.00001 along one axis is not.
    const struct {
        Vec3 Cell;
        u32 InUse;
    } grids[] = {{{0, 0, 0}, 0}, {{0.00001f, 0, 0}, 0}, {{0.0001f, 0, 0}, 1}, {{0, 0, -2}, 1}};
    for (const auto& g : grids) {
        EXPECT_EQ(plug_test::Set(&lod, "SplitGridCellSize", g.Cell), 0u);
        EXPECT_EQ(plug_test::Get<u32>(&lod, "SplitGridIsUse"), g.InUse) << g.Cell.x;
    }
    EXPECT_EQ(plug_test::Set(&lod, "SplitGridIsUse", 1u), u32(MwParam_NotFound));
}

// ---- The node tree ----

// Children: AddChild and SetChild make the node their parent with one reference; SetChildCount
// and removals release them, and a child that outlives its parent's list (or its parent) loses
// its parent.
TEST_F(PlugModel, ChildOperations) {
    const CMwNodRef root(NewNode("Root"));
    const CMwNodRef a(NewNode("A")), b(NewNode("B")), c(NewNode("C"));
    EXPECT_FALSE(Node(root)->AddChild(nullptr));
    EXPECT_EQ(Node(root)->GetChildCount(), 0u);
    EXPECT_TRUE(Node(root)->AddChild(Node(a)));
    EXPECT_TRUE(Node(a)->AddChild(Node(c)));
    EXPECT_TRUE(Node(root)->AddChild(Node(b)));
    EXPECT_EQ(Shape(Node(root)), "Root(A(C) B)");
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(Node(root)->GetHeight(), 2u);

    // Removing A through the member keeps the order of the rest and lets A go.
    u32 index = 0;
    plug_test::CPath remove(Node(root), "Childs");
    EXPECT_EQ(Node(root)->SubParam(&remove.Path, &index), 0u);
    EXPECT_EQ(Shape(Node(root)), "Root(B)");
    EXPECT_EQ(Node(a)->GetParent(), nullptr);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(Node(root)->GetHeight(), 1u);

    // SetChildCount: every child released, then empty entries filled by SetChild.
    Node(root)->SetChildCount(2);
    EXPECT_EQ(Node(b)->GetParent(), nullptr);
    EXPECT_EQ(Shape(Node(root)), "Root(- -)");
    EXPECT_TRUE(Node(root)->SetChild(1, Node(a)));
    EXPECT_TRUE(Node(root)->SetChild(0, Node(b)));
    EXPECT_EQ(Shape(Node(root)), "Root(B A(C))");
    EXPECT_TRUE(Node(root)->SetChild(1, Node(a)));
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_TRUE(Node(root)->SetChild(1, nullptr));
    EXPECT_EQ(Node(a)->GetParent(), nullptr);
    EXPECT_EQ(Node(root)->GetHeight(), 1u);

    // A parent that goes while its child lives on leaves the child without a parent, free to
    // join another.
    {
        const CMwNodRef parent(NewNode("Parent"));
        EXPECT_TRUE(Node(parent)->AddChild(Node(a)));
        EXPECT_EQ(Node(a)->GetParent(), Node(parent));
    }
    EXPECT_EQ(Node(a)->GetParent(), nullptr);
    EXPECT_TRUE(Node(b)->AddChild(Node(a)));
    EXPECT_EQ(Shape(Node(root)), "Root(B(A(C)) -)");
    EXPECT_EQ(Node(root)->GetHeight(), 3u);
}

// The tree rules: a node never becomes its own child, an ancestor's child, a second parent's
// child or part of a tree deeper than 1024 levels; each refusal changes nothing and logs a line.
TEST_F(PlugModel, TreeRulesRefuseChildren) {
    const CMwNodRef root(NewNode("Root"));
    const CMwNodRef a(NewNode("A")), b(NewNode("B"));
    Node(root)->AddChild(Node(a));
    Node(a)->AddChild(Node(b));
    const CMwNodRef other(NewNode("Other"));
    const struct {
        CPlugModelTree* Parent;
        CPlugModelTree* Child;
        const char* Line;
    } cases[] = {
        {Node(a), Node(a), "a node cannot be its own child"},
        {Node(b), Node(root), "an ancestor cannot become a child"},
        {Node(b), Node(a), "the child already has a parent"},
        {Node(other), Node(b), "the child already has a parent"},
        {Node(root), Node(b), "the child already has a parent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        for (bool set : {false, true}) {
            const CLogWatch log;
            const std::string before = Shape(Node(root)) + Shape(Node(other));
            if (set) {
                c.Parent->SetChildCount(c.Parent->GetChildCount() + 1);
                EXPECT_FALSE(c.Parent->SetChild(c.Parent->GetChildCount() - 1, c.Child));
            } else {
                EXPECT_FALSE(c.Parent->AddChild(c.Child));
            }
            EXPECT_NE(log.Since().find(c.Line), std::string::npos) << log.Since();
            if (!set) {
                EXPECT_EQ(Shape(Node(root)) + Shape(Node(other)), before);
            }
            // Put the shape back for the next case.
            Node(root)->SetChildCount(0);
            Node(a)->SetChildCount(0);
            Node(b)->SetChildCount(0);
            Node(other)->SetChildCount(0);
            Node(root)->AddChild(Node(a));
            Node(a)->AddChild(Node(b));
        }
    }

    // 1024 levels are allowed, 1025 are not, whether the chain grows at its foot or at its top.
    std::vector<CMwNodRef> chain;
    chain.emplace_back(NewNode("Top"));
    for (u32 level = 2; level <= CPlugModelTree::s_MaxDepth; ++level) {
        chain.emplace_back(new CPlugModelTree);
        ASSERT_TRUE(Node(chain[chain.size() - 2])->AddChild(Node(chain.back()))) << level;
    }
    EXPECT_EQ(Node(chain[0])->GetHeight(), 1023u);
    const CMwNodRef foot(new CPlugModelTree);
    const CLogWatch log;
    EXPECT_FALSE(Node(chain.back())->AddChild(Node(foot)));
    const CMwNodRef above(new CPlugModelTree);
    EXPECT_FALSE(Node(above)->AddChild(Node(chain[0])));
    EXPECT_NE(log.Since().find("the tree would be deeper than 1024 levels"), std::string::npos);
    // Cut in the middle, the halves take new places.
    Node(chain[500])->SetChildCount(0);
    EXPECT_EQ(Node(chain[0])->GetHeight(), 500u);
    EXPECT_TRUE(Node(above)->AddChild(Node(chain[0])));
    EXPECT_EQ(Node(above)->GetHeight(), 501u);
}

// Lod meshes, collision meshes and child generators: counts give identity locations (child
// generators too, where new locations would be left as the memory was), the members append with
// an identity location and remove with the location, keeping the order, and take only nods of
// the list's class.
TEST_F(PlugModel, ListsWithLocations) {
    const CMwNodRef held(NewNode("Node"));
    CPlugModelTree& node = *Node(held);
    const CMwNodRef lodA(new CPlugModelLodMesh), lodB(new CPlugModelLodMesh);
    const CMwNodRef mesh(NewTriangle(0));
    const CMwNodRef light(new CPlugLight);

    node.SetChildGenCount(2);
    node.SetChildGen(0, light.Get());
    node.SetChildGenLoc(1, At(7, 7, 7));
    node.SetChildGenCount(3);
    EXPECT_EQ(light->GetRefCount(), 1);
    ASSERT_EQ(node.m_ChildGensLocs.m_Count, 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_TRUE(node.m_ChildGensLocs.m_Items[i].IsEqual(GmIso4Identity)) << i;
        EXPECT_EQ(node.m_ChildGens.m_Items[i], nullptr);
    }

    node.SetLodMeshCount(2);
    node.SetLodMesh(0, static_cast<CPlugModelLodMesh*>(lodA.Get()));
    node.SetLodMesh(1, static_cast<CPlugModelLodMesh*>(lodB.Get()));
    node.m_LodMeshesLocs.m_Items[1] = At(1, 1, 1);
    node.SetLodMeshCount(1);
    EXPECT_EQ(lodB->GetRefCount(), 1);
    EXPECT_EQ(node.m_LodMeshes.m_Items[0], lodA.Get());
    node.SetSurfaceCount(1);
    node.SetSurface(0, static_cast<CPlugModelMesh*>(mesh.Get()));
    EXPECT_EQ(mesh->GetRefCount(), 2);

    // The set of one location through its index; a set without one, or past the count, does
    // nothing.
    const Iso4 turned = Turned(1, 2, 3);
    {
        CMwMemberPath path;
        plug_test::MemberIndexPath(path, 0x09072008, 2);
        EXPECT_EQ(node.SetParam(&path, &turned), 0u);
        EXPECT_TRUE(node.m_ChildGensLocs.m_Items[2].IsEqual(turned));
        CMwMemberPath past;
        plug_test::MemberIndexPath(past, 0x09072008, 3);
        EXPECT_EQ(node.SetParam(&past, &turned), u32(MwParam_NotFound));
        plug_test::CPath whole(&node, "ChildGensLocs");
        EXPECT_EQ(node.SetParam(&whole.Path, &turned), u32(MwParam_NotFound));
        CMwMemberPath read;
        plug_test::MemberIndexPath(read, 0x09072008, 2);
        CMwParamValue out;
        ASSERT_EQ(node.GetParam(&read, &out), 0u);
        EXPECT_TRUE(static_cast<const Iso4*>(out.Value)->IsEqual(turned));
    }

    // Appending through the members: a nod of the list's class with an identity location.
    const auto add = [&](const char* list, CMwNod* nod) {
        plug_test::CPath path(&node, list);
        return node.AddParam(&path.Path, nod);
    };
    const auto remove = [&](const char* list, u32 index) {
        plug_test::CPath path(&node, list);
        return node.SubParam(&path.Path, &index);
    };
    EXPECT_EQ(add("LodMeshes", mesh.Get()), u32(MwParam_NotFound));
    EXPECT_EQ(add("Surfaces", lodB.Get()), u32(MwParam_NotFound));
    EXPECT_EQ(add("Childs", mesh.Get()), u32(MwParam_NotFound));
    EXPECT_EQ(add("ChildGens", nullptr), u32(MwParam_NotFound));
    EXPECT_EQ(add("LodMeshes", lodB.Get()), 0u);
    EXPECT_EQ(add("ChildGens", lodA.Get()), 0u);
    ASSERT_EQ(node.m_LodMeshes.m_Count, 2u);
    EXPECT_EQ(node.m_LodMeshesLocs.m_Count, 2u);
    EXPECT_TRUE(node.m_LodMeshesLocs.m_Items[1].IsEqual(GmIso4Identity));
    ASSERT_EQ(node.m_ChildGens.m_Count, 4u);
    EXPECT_EQ(node.m_ChildGens.m_Items[3], lodA.Get());
    EXPECT_EQ(lodA->GetRefCount(), 3);

    // Removing keeps the order of the rest, location by location.
    EXPECT_EQ(remove("ChildGens", 1), 0u);
    ASSERT_EQ(node.m_ChildGens.m_Count, 3u);
    EXPECT_EQ(node.m_ChildGensLocs.m_Count, 3u);
    EXPECT_TRUE(node.m_ChildGensLocs.m_Items[1].IsEqual(turned));
    EXPECT_EQ(node.m_ChildGens.m_Items[2], lodA.Get());
    EXPECT_EQ(remove("ChildGens", 3), u32(MwParam_NotFound));
    EXPECT_EQ(remove("LodMeshes", 0), 0u);
    EXPECT_EQ(node.m_LodMeshes.m_Items[0], lodB.Get());
    EXPECT_EQ(lodA->GetRefCount(), 2);
    // An element of a list is set along its path; the list itself takes no set.
    plug_test::CPath grid(&node, "LodMeshes.0.SplitGridCellSize");
    const Vec3 cell{2, 2, 2};
    EXPECT_EQ(node.SetParam(&grid.Path, &cell), 0u);
    EXPECT_TRUE(static_cast<CPlugModelLodMesh*>(lodB.Get())->IsSplitGridUsed());
    plug_test::CPath set(&node, "LodMeshes.0");
    EXPECT_EQ(node.SetParam(&set.Path, lodA.Get()), u32(MwParam_NotFound));
    EXPECT_EQ(node.m_LodMeshes.m_Items[0], lodB.Get());
}

// The walk: the root, then each child's subtree in list order; with skipRoot it starts at the
// first child. Empty entries are passed over.
TEST_F(PlugModel, IteratorWalksInPreOrder) {
    const CMwNodRef root(NewNode("Root"));
    CPlugModelTree* child1 = NewNode("Child1");
    CPlugModelTree* child2 = NewNode("Child2");
    Node(root)->AddChild(child1);
    Node(root)->AddChild(child2);
    child1->AddChild(NewNode("Grandchild"));
    EXPECT_EQ(Walk(Node(root), false), "Root Child1 Grandchild Child2");
    EXPECT_EQ(Walk(Node(root), true), "Child1 Grandchild Child2");
    EXPECT_EQ(Walk(child1, false), "Child1 Grandchild");
    EXPECT_EQ(Walk(child2, false), "Child2");
    EXPECT_EQ(Walk(child2, true), "");
    EXPECT_EQ(Walk(nullptr, false), "");

    // Empty entries at the front, the middle and the end of lists.
    const CMwNodRef gappy(NewNode("Gappy"));
    Node(gappy)->SetChildCount(4);
    Node(gappy)->SetChild(1, NewNode("X"));
    CPlugModelTree* y = NewNode("Y");
    Node(gappy)->SetChild(2, y);
    y->SetChildCount(2);
    y->SetChild(0, NewNode("Z"));
    EXPECT_EQ(Walk(Node(gappy), false), "Gappy X Y Z");
}

// ---- Chunks ----

// The saved chunks as an independent reader decodes them, in both encodings: the model's
// generator flags and its tree reference, origin and scale (or only its linked nod); a node's
// name, location, pivots, lists with their raw locations, child generators and flags; a lod
// mesh's grid and levels.
TEST_F(PlugModel, ChunksDecodedByAnIndependentReader) {
    CFullModel full;
    CPlugModelTree* body = full.model->GetModelTree();
    CPlugModelTree* wheel = body->GetChild(0);
    CPlugModelTree* door = body->GetChild(1);
    CMwNod* spare = body->m_ChildGens.m_Items[0];
    CMwNod* light = body->m_ChildGens.m_Items[1];
    CPlugModelLodMesh* levels = body->m_LodMeshes.m_Items[0];
    CPlugModelMesh* hull = body->m_Surfaces.m_Items[0];
    CPlugModelMesh* near = levels->GetLevelMesh(0, 0);
    CPlugModelMesh* mid = levels->GetLevelMesh(0, 1);
    CPlugModelMesh* far = levels->GetLevelMesh(1, 0);
    const std::vector<CMwNod*> table = {body, wheel, door, spare, light,     levels,
                                        hull, near,  mid,  far,   full.model};
    const struct {
        CMwNod* Nod;
        const char* Listing;
    } cases[] = {
        {full.model, "09051000 00000002\n"
                     "09092001 linked - tree 0 origin Car.3ds scale 2.5\n"},
        {body, "09072006 Body t(0,0,0) pivots (0,0,0) (0,0,0) lods v10 [5] locs 1 t(0,0,0) "
               "childs v10 [1,2]\n"
               "09072007 2 t(1,0,0)@3 t(0,0,0)@4\n"
               "09072008 surfaces v10 [6] locs 1 t(0,0,1)\n"
               "09072009 00000001\n"},
        {wheel, "09072006 Wheel t(1,2,3) pivots (0,0,0) (0,0,0) lods v10 [-] locs 1 t(0,5,0) "
                "childs v10 []\n"
                "09072007 1 r(0,0,1,0,1,0,-1,0,0)t(0,0,2)@3\n"
                "09072008 surfaces v10 [] locs 0\n"
                "09072009 00000001\n"},
        {door, "09072006 Door t(0,0,0) pivots (0,1,0) (0,0,2) lods v10 [] locs 0 childs v10 []\n"
               "09072007 0\n"
               "09072008 surfaces v10 [] locs 0\n"
               "09072009 00000000\n"},
        {levels, "0909C001 cell (4,4,4) origin (1,0,-1)\n"
                 "0909C002 3 [7,8]@10 [9]@50 []@3.40282e+38\n"},
    };
    CTempFolder temp;
    const std::string decoder = std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                                "/tests/plug/model/model_chunks.py ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Nod->GetClassInfo()->m_Name);
        for (bool text : {false, true}) {
            WriteWholeFile(temp.File("body.dat"), Body(*c.Nod, table, text));
            EXPECT_EQ(RunCommand(decoder + (text ? "--text " : "") + temp.File("body.dat")),
                      c.Listing)
                << (text ? "text" : "binary");
        }
    }
    // With a linked nod, the model's chunk holds only that.
    full.model->SetLinkedNod(light);
    WriteWholeFile(temp.File("body.dat"), Body(*full.model, table, false));
    EXPECT_EQ(RunCommand(decoder + temp.File("body.dat")),
              "09051000 00000002\n09092001 linked 4\n");
}

// A whole model saved and loaded in both encodings compares equal and saves the same bytes
// again: shared lod meshes, meshes and child generators stay shared, every child has its
// parent, and the linked nod comes back in place of the tree.
TEST_F(PlugModel, SavedAndLoaded) {
    CFullModel full;
    for (u32 flags : {kBinary, kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        const std::string first = SaveImage(full.model, flags);
        EXPECT_EQ(first[5], flags == kBinary ? 'B' : 'T');
        const CMwNodRef loaded = Load(first);
        ASSERT_TRUE(loaded.Get());
        u32 equal = 0;
        EXPECT_EQ(CompareNods(full.model, loaded.Get(), &equal), 0);
        EXPECT_EQ(equal, 1u);
        EXPECT_EQ(SaveImage(loaded.Get(), flags), first);
        auto& model = static_cast<CPlugModel&>(*loaded.Get());
        EXPECT_EQ(model.m_ExportScale, 2.5f);
        EXPECT_STREQ(model.m_Origin.GetText(), "Car.3ds");
        CPlugModelTree* body = model.GetModelTree();
        ASSERT_TRUE(body);
        EXPECT_EQ(Shape(body), "Body(Wheel Door)");
        EXPECT_EQ(Walk(body, false), "Body Wheel Door");
        CPlugModelTree* wheel = body->GetChild(0);
        EXPECT_EQ(body->m_ChildGens.m_Items[0], wheel->m_ChildGens.m_Items[0]);
        EXPECT_TRUE(body->m_ChildGens.m_Items[1]->IsKindOf(CPlugLight::s_ClassId));
        EXPECT_TRUE(wheel->m_ChildGensLocs.m_Items[0].IsEqual(Turned(0, 0, 2)));
        EXPECT_TRUE(body->m_SurfacesLocs.m_Items[0].IsEqual(At(0, 0, 1)));
        const CPlugModelLodMesh* levels = body->m_LodMeshes.m_Items[0];
        ASSERT_EQ(levels->GetLevelCount(), 3u);
        EXPECT_EQ(levels->m_Levels[1].m_Distance, 50.0f);
        EXPECT_EQ(levels->m_Levels[2].m_Distance, kFar);
        EXPECT_EQ(levels->GetLevelMesh(0, 0), wheel->m_LodMeshes.m_Items[0]->GetLevelMesh(0, 0));
        EXPECT_EQ(levels->GetLevelMesh(0, 0)->m_Exts.m_Count, 1u);
        EXPECT_FALSE(body->GetChild(1)->IsKeepWhenOptim());
    }
    // A linked nod is saved in place of the tree, origin and scale.
    const CMwNodRef linked(new CPlugLight);
    full.model->SetLinkedNod(linked.Get());
    const CMwNodRef loaded = Load(SaveImage(full.model, kBinary));
    ASSERT_TRUE(loaded.Get());
    auto& model = static_cast<CPlugModel&>(*loaded.Get());
    ASSERT_TRUE(model.GetLinkedNod());
    EXPECT_TRUE(model.GetLinkedNod()->IsKindOf(CPlugLight::s_ClassId));
    EXPECT_EQ(model.GetModelTree(), nullptr);
    EXPECT_EQ(model.m_ExportScale, 1.0f);

    // A model linked to itself (only a damaged file holds one) reads without the link: holding
    // it, the model would never go.
    full.model->SetLinkedNod(full.model);
    const std::string self = SaveImage(full.model, kBinary);
    full.model->SetLinkedNod(nullptr);
    const CLogWatch log;
    const CMwNodRef unlinked = Load(self);
    ASSERT_TRUE(unlinked.Get());
    EXPECT_EQ(static_cast<CPlugModel&>(*unlinked.Get()).GetLinkedNod(), nullptr);
    EXPECT_NE(log.Since().find("the linked nod read is still being read; read as null"),
              std::string::npos)
        << log.Since();
}

// The older node forms: one mesh (or a list of meshes with distances) becomes the node's only
// lod mesh at the identity, one level per mesh at its distance or at any distance past the
// distances read; a null mesh gives no lod mesh. The children read get their parent; dropped
// words and texts are read past. The older lod mesh and model forms read the same way.
TEST_F(PlugModel, OlderChunks) {
    const CMwNodRef m0(NewTriangle(0)), m1(NewTriangle(1)), m2(NewTriangle(2));
    const CMwNodRef kid(NewNode("Kid"));
    const std::vector<CMwNod*> table = {m0.Get(), m1.Get(), m2.Get(), kid.Get()};
    const struct {
        u32 Chunk;
        std::string Bytes;
        std::vector<f32> Distances;
    } cases[] = {
        {0x09072000, CBody().Head("Old", 1).U(0).U(10).U(1).U(3).Bytes(), {kFar}},
        {0x09072000, CBody().Head("Old", 1).U(0xFFFFFFFF).U(10).U(1).U(3).Bytes(), {}},
        {0x09072002, CBody().Head("Old", 1).U(0).U(10).U(1).U(3).F({9}).Bytes(), {kFar}},
        {0x09072004, CBody().Head("Old", 1).U(0).U(10).U(1).U(3).Bytes(), {kFar}},
        {0x09072005,
         CBody().Head("Old", 1).U(10).U(3).U(0).U(1).U(2).U(2).F({5, 25}).U(10).U(1).U(3).Bytes(),
         {5, 25, kFar}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chunk);
        const CMwNodRef held(new CPlugModelTree);
        CPlugModelTree& node = *Node(held);
        ReadAs(node, c.Chunk, c.Bytes, table);
        EXPECT_EQ(node.m_Id, CMwId::FromName("Old"));
        EXPECT_EQ(node.m_Location.t.x, 1.0f);
        EXPECT_EQ(Shape(&node), "Old(Kid)");
        if (c.Distances.empty()) {
            EXPECT_EQ(node.m_LodMeshes.m_Count, 0u);
            EXPECT_EQ(node.m_LodMeshesLocs.m_Count, 0u);
        } else {
            ASSERT_EQ(node.m_LodMeshes.m_Count, 1u);
            EXPECT_TRUE(node.m_LodMeshesLocs.m_Items[0].IsEqual(GmIso4Identity));
            const CPlugModelLodMesh& lod = *node.m_LodMeshes.m_Items[0];
            ASSERT_EQ(lod.GetLevelCount(), c.Distances.size());
            for (u32 l = 0; l < lod.GetLevelCount(); ++l) {
                EXPECT_EQ(lod.m_Levels[l].m_Distance, c.Distances[l]) << l;
                ASSERT_EQ(lod.m_Levels[l].m_Meshes.size(), 1u);
                EXPECT_EQ(lod.GetLevelMesh(l, 0), table[l]);
            }
        }
    }
    // The texts of two older chunks are read and dropped.
    for (u32 chunk : {0x09072001u, 0x09072003u}) {
        const CMwNodRef held(new CPlugModelTree);
        ReadAs(*held.Get(), chunk, CBody().Text("C:\\old\\car.max").Bytes(), {});
    }

    // The older lod mesh form: one level per mesh.
    const CMwNodRef lodHeld(new CPlugModelLodMesh);
    auto& lod = static_cast<CPlugModelLodMesh&>(*lodHeld.Get());
    ReadAs(lod, 0x0909C000, CBody().U(10).U(2).U(1).U(0).U(1).F({7}).Bytes(), table);
    ASSERT_EQ(lod.GetLevelCount(), 2u);
    EXPECT_EQ(lod.m_Levels[0].m_Distance, 7.0f);
    EXPECT_EQ(lod.m_Levels[1].m_Distance, kFar);
    EXPECT_EQ(lod.GetLevelMesh(0, 0), m1.Get());
    // A current levels chunk with a count of 0 keeps the levels.
    ReadAs(lod, 0x0909C002, CBody().U(0).Bytes(), table);
    EXPECT_EQ(lod.GetLevelCount(), 2u);

    // The older model forms: tree, origin and scale; six dropped floats.
    const CMwNodRef modelHeld(new CPlugModel);
    auto& model = static_cast<CPlugModel&>(*modelHeld.Get());
    ReadAs(model, 0x09092000, CBody().U(3).Text("Old.3ds").F({3}).Bytes(), table);
    EXPECT_EQ(model.GetModelTree(), kid.Get());
    EXPECT_STREQ(model.m_Origin.GetText(), "Old.3ds");
    EXPECT_EQ(model.m_ExportScale, 3.0f);
    ReadAs(model, 0x09092002, CBody().F({1, 2, 3, 4, 5, 6}).Bytes(), table);
    EXPECT_EQ(model.m_ExportScale, 3.0f);
    // The current form with a linked nod stops after it; the tree stays.
    ReadAs(model, 0x09092001, CBody().U(0).Bytes(), table);
    EXPECT_EQ(model.GetLinkedNod(), m0.Get());
    EXPECT_EQ(model.GetModelTree(), kid.Get());
}

// Every entry read is checked: a null entry or one of another class is left out with its
// location (and a log line), so that lists hold their class and locations stay one per entry; a
// child that breaks the tree rules is left out; a chunk whose two counts differ is refused.
TEST_F(PlugModel, EntriesReadAreChecked) {
    const CMwNodRef lod(new CPlugModelLodMesh), mesh(NewTriangle(0)), light(new CPlugLight);
    const CMwNodRef parent(NewNode("Parent")), node(NewNode("Node")), kid(NewNode("Kid"));
    Node(parent)->AddChild(Node(node));
    const std::vector<CMwNod*> table = {lod.Get(),    mesh.Get(), light.Get(),
                                        parent.Get(), node.Get(), kid.Get()};
    const std::string locs = Words({3}) +
                             std::string(reinterpret_cast<const char*>(&GmIso4Identity), 48) +
                             std::string(48, '\0') + std::string(48, '\0');
    {
        // Lod meshes: the lod mesh kept, a mesh and a null left out; children: the node itself,
        // its parent, a node twice, a light and the kid.
        Iso4 moved = At(0, 0, 0);
        std::string lodLocs = Words({3});
        for (f32 x : {1.0f, 2.0f, 3.0f}) {
            moved.t.x = x;
            lodLocs.append(reinterpret_cast<const char*>(&moved), 48);
        }
        const std::string bytes =
            CBody().Head("Node", 0).U(10).U(3).U(1).U(0xFFFFFFFF).U(0).Bytes() + lodLocs +
            Words({10, 5, 4, 3, 5, 2, 5});
        const CLogWatch log;
        ReadAs(*Node(node), 0x09072006, bytes, table);
        ASSERT_EQ(Node(node)->m_LodMeshes.m_Count, 1u);
        EXPECT_EQ(Node(node)->m_LodMeshesLocs.m_Count, 1u);
        EXPECT_EQ(Node(node)->m_LodMeshesLocs.m_Items[0].t.x, 3.0f);
        EXPECT_EQ(Shape(Node(parent)), "Parent(Node(Kid))");
        const std::string lines = log.Since();
        for (const char* line : {"lod meshes is left out: a nod of another class",
                                 "lod meshes is left out: a null entry",
                                 "children is left out: a node cannot be its "
                                 "own child",
                                 "children is left out: an ancestor cannot become a child",
                                 "children is left out: the child already has a parent",
                                 "children is left out: a nod of another class"})
            EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
    }
    {
        // Collision meshes and child generators: any nod generates, null does not.
        const std::string surfaces = CBody().U(10).U(3).U(0).U(1).U(0xFFFFFFFF).Bytes() + locs;
        ReadAs(*Node(kid), 0x09072008, surfaces, table);
        ASSERT_EQ(Node(kid)->m_Surfaces.m_Count, 1u);
        EXPECT_EQ(Node(kid)->m_Surfaces.m_Items[0], mesh.Get());
        EXPECT_EQ(Node(kid)->m_SurfacesLocs.m_Count, 1u);
        std::string gens = Words({3});
        for (u32 ref : {2u, 0xFFFFFFFFu, 0u})
            gens += CBody().F({1, 0, 0, 0, 1, 0, 0, 0, 1, f32(ref & 7), 0, 0}).U(ref).Bytes();
        ReadAs(*Node(kid), 0x09072007, gens, table);
        ASSERT_EQ(Node(kid)->m_ChildGens.m_Count, 2u);
        EXPECT_EQ(Node(kid)->m_ChildGens.m_Items[1], lod.Get());
        EXPECT_EQ(Node(kid)->m_ChildGensLocs.m_Items[1].t.x, 0.0f);
        EXPECT_EQ(Node(kid)->m_ChildGensLocs.m_Items[0].t.x, 2.0f);
        // Level meshes: only meshes.
        const CMwNodRef levelsHeld(new CPlugModelLodMesh);
        auto& levels = static_cast<CPlugModelLodMesh&>(*levelsHeld.Get());
        ReadAs(levels, 0x0909C002,
               CBody().U(2).U(10).U(2).U(1).U(2).F({4}).U(10).U(0).F({8}).Bytes(), table);
        ASSERT_EQ(levels.GetLevelCount(), 2u);
        EXPECT_EQ(levels.m_Levels[0].m_Meshes.size(), 1u);
        EXPECT_EQ(levels.m_Levels[1].m_Distance, 8.0f);
        // A model's tree of another class reads as null.
        const CMwNodRef model(new CPlugModel);
        const CLogWatch log;
        ReadAs(*model.Get(), 0x09092001, CBody().U(0xFFFFFFFF).U(1).Text("").F({1}).Bytes(), table);
        EXPECT_EQ(static_cast<CPlugModel*>(model.Get())->GetModelTree(), nullptr);
        EXPECT_NE(log.Since().find("the tree read is a nod of another class; read as null"),
                  std::string::npos);
    }
    // Two counts that differ refuse the chunk; the node keeps its lists.
    const struct {
        u32 Chunk;
        std::string Bytes;
        const char* Line;
    } refused[] = {
        {0x09072006, CBody().Head("Node", 0).U(10).U(1).U(0).U(0).U(10).U(0).Bytes(),
         "lod mesh locations not one per lod mesh (0)"},
        {0x09072008, CBody().U(10).U(1).U(1).Bytes() + locs,
         "surface locations not one per surface (3)"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Line);
        const CLogWatch log;
        CNodTableArchive archive(table);
        auto* memory = new CClassicBufferMemory;
        archive.SetBuffer(memory);
        memory->Write(r.Bytes.data(), u32(r.Bytes.size()));
        memory->Rewind();
        EXPECT_THROW(Node(kid)->ArchiveChunk(archive, r.Chunk), CClassicBufferException);
        EXPECT_NE(log.Since().find(r.Line), std::string::npos) << log.Since();
        EXPECT_EQ(Node(kid)->m_Surfaces.m_Count, 1u);
    }
    Node(parent)->SetChildCount(0);
    Node(node)->SetChildCount(0);
}

// Counts the bytes left cannot hold fail the read with one log line before anything is sized by
// them.
TEST_F(PlugModel, CountsPastTheBytesLeft) {
    const struct {
        CMwNod* (*Make)();
        u32 Chunk;
        std::string Bytes;
        const char* Line;
    } cases[] = {
        {[]() -> CMwNod* { return new CPlugModelTree; }, 0x09072005,
         CBody().Head("N", 0).U(10).U(0).U(0x20000000).Bytes(),
         "chunk 0x09072005 not read: distances past the bytes left (536870912)"},
        {[]() -> CMwNod* { return new CPlugModelTree; }, 0x09072007, Words({0x01000000, 0, 0}),
         "chunk 0x09072007 not read: child generators past the bytes left (16777216)"},
        {[]() -> CMwNod* { return new CPlugModelTree; }, 0x09072008, Words({10, 0, 0x10000000}),
         "chunk 0x09072008 not read: locations past the bytes left"},
        {[]() -> CMwNod* { return new CPlugModelTree; }, 0x09072006,
         CBody().Head("N", 0).U(10).U(0xFFFFFFFF).Bytes(), "nod references past the bytes left"},
        {[]() -> CMwNod* { return new CPlugModelLodMesh; }, 0x0909C000, Words({10, 0, 0xFFFFFFFF}),
         "chunk 0x0909C000 not read: distances past the bytes left"},
        {[]() -> CMwNod* { return new CPlugModelLodMesh; }, 0x0909C002, Words({0x40000000, 10, 0}),
         "chunk 0x0909C002 not read: levels past the bytes left (1073741824)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const CMwNodRef held(c.Make());
        const CLogWatch log;
        CNodTableArchive archive({});
        auto* memory = new CClassicBufferMemory;
        archive.SetBuffer(memory);
        memory->Write(c.Bytes.data(), u32(c.Bytes.size()));
        memory->Rewind();
        try {
            held->ArchiveChunk(archive, c.Chunk);
            ADD_FAILURE() << "read";
        } catch (const CClassicBufferException& e) {
            EXPECT_EQ(e.m_Code, kClassicBufferErrorBadData);
        }
        EXPECT_NE(log.Since().find(c.Line), std::string::npos) << log.Since();
    }
}

// ---- Hostile images ----

// Damaged node trees saved by hand (the lists changed behind the operations' backs) in both
// encodings; each entry gives the image and the shape it must load as (empty: the load fails).
struct CHostileImage {
    std::string Name;
    std::string Bytes;
    std::string Shape;
};

// Runs the work on a thread of its own with a stack large enough for the writer's recursion
// over a chain of thousands of inline bodies (the sanitizers make each level's frames large).
void RunOnLargeStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, size_t(512) << 20), 0);
    pthread_t thread;
    auto* call = new std::function<void()>(work);
    const auto run = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    delete call;
}

// Appends the nod to a node's child list without any check, as only a damaged file does.
void ForceChild(CPlugModelTree* parent, CPlugModelTree* child) {
    MwNodListAdd(parent->m_Childs, child);
}

// Empties a list changed by ForceChild, giving its references back, without parent updates.
void DropForced(CPlugModelTree* node) {
    MwNodListClear(node->m_Childs);
}

class PlugModelHostile : public PlugModel {
protected:
    // The damaged trees of the fuzz corpus, each saved in both encodings.
    std::vector<CHostileImage> MakeImages() {
        std::vector<CHostileImage> out;
        const auto save = [&](const std::string& name, CMwNod* nod, const std::string& shape,
                              bool capped = true) {
            for (u32 flags : {kBinary, kSystemArchiveSaveText})
                out.push_back({name + (flags == kBinary ? "-binary.Zun" : "-text.Zun"),
                               SaveImage(nod, flags, capped), shape});
        };
        {
            // A node listing itself.
            const CMwNodRef self(NewNode("Self"));
            ForceChild(Node(self), Node(self));
            save("hostile-self", self.Get(), "Self");
            DropForced(Node(self));
        }
        {
            // A cycle through two nodes.
            const CMwNodRef a(NewNode("A"));
            CPlugModelTree* b = NewNode("B");
            Node(a)->AddChild(b);
            ForceChild(b, Node(a));
            save("hostile-cycle", a.Get(), "A(B)");
            DropForced(b);
        }
        {
            // A diamond: X under A and under B.
            const CMwNodRef root(NewNode("Root"));
            CPlugModelTree* a = NewNode("A");
            CPlugModelTree* b = NewNode("B");
            CPlugModelTree* x = NewNode("X");
            Node(root)->AddChild(a);
            Node(root)->AddChild(b);
            a->AddChild(x);
            ForceChild(b, x);
            save("hostile-diamond", root.Get(), "Root(A(X) B)");
            DropForced(b);
        }
        // A chain of 2 000 levels, each node inline in its parent's body: past the archive's
        // nesting cap (the writer's cap lifted to make it), the load fails.
        std::vector<CMwNodRef> chain;
        for (u32 i = 0; i < 2000; ++i) {
            chain.emplace_back(NewNode(std::string("N").append(std::to_string(i)).c_str()));
            if (i)
                ForceChild(Node(chain[i - 1]), Node(chain[i]));
        }
        RunOnLargeStack([&] { save("hostile-chain-inline", chain[0].Get(), "", false); });
        // The same chain read foot first: a holder lists the nodes as child generators from the
        // foot up, so that each node is read before the one above lists it. The depth rule cuts
        // the chain where it would pass 1024 levels.
        const CMwNodRef holder(NewNode("Holder"));
        Node(holder)->SetChildGenCount(2000);
        for (u32 i = 0; i < 2000; ++i)
            Node(holder)->SetChildGen(i, chain[1999 - i].Get());
        save("hostile-chain-referenced", holder.Get(), "Holder");
        for (size_t i = chain.size(); i-- > 0;)
            DropForced(Node(chain[i]));
        return out;
    }
};

// A node listing itself, a cycle and a diamond load as trees, the entries breaking the rules left
// out; a chain past the nesting cap fails to load; the chain read foot first is cut at 1024
// levels, and the walk over each piece ends.
TEST_F(PlugModelHostile, DamagedTreesLoadAsTrees) {
    for (const CHostileImage& image : MakeImages()) {
        SCOPED_TRACE(image.Name);
        const CLogWatch log;
        const CMwNodRef loaded = Load(image.Bytes);
        if (image.Shape.empty()) {
            EXPECT_FALSE(loaded.Get());
            continue;
        }
        ASSERT_TRUE(loaded.Get());
        CPlugModelTree* root = Node(loaded);
        if (image.Name.find("referenced") == std::string::npos) {
            EXPECT_EQ(Shape(root), image.Shape);
            continue;
        }
        // The holder lists the foot first; the top of the chain is its last generator.
        ASSERT_EQ(root->m_ChildGens.m_Count, 2000u);
        EXPECT_NE(log.Since().find("CPlugModelTree: chunk 0x09072006: an entry of the children is "
                                   "left out: the tree would be deeper than 1024 levels"),
                  std::string::npos);
        u32 pieces = 0, nodes = 0;
        for (u32 i = 0; i < 2000; ++i) {
            auto* node = static_cast<CPlugModelTree*>(root->m_ChildGens.m_Items[i]);
            EXPECT_LT(node->GetHeight(), CPlugModelTree::s_MaxDepth);
            if (node->GetParent())
                continue;
            ++pieces;
            CPlugModelTreeIterator walk;
            walk.Start(node, false);
            while (walk.Step())
                ++nodes;
        }
        EXPECT_EQ(pieces, 2u);
        EXPECT_EQ(nodes, 2000u);
        auto* top = static_cast<CPlugModelTree*>(root->m_ChildGens.m_Items[1999]);
        EXPECT_EQ(top->m_Id, CMwId::FromName("N0"));
        EXPECT_EQ(top->GetHeight(), 2000u - 1024u - 1u);
    }
}

// ---- A real model ----

// The hierarchy of a real glTF file read without post-processing becomes a model: node names as
// ids, transformations as locations, each mesh a model mesh in a one-level lod mesh shared by the
// nodes that show it. Saved and loaded in both encodings it compares equal, and the walk visits
// the nodes in the order of the file's depth-first walk.
TEST_F(PlugModel, RealModelHierarchy) {
    const std::string file = std::string(modeltri::kModelFolder) +
                             "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
    modeltri::Scene scene;
    std::string error;
    ASSERT_TRUE(modeltri::LoadScene(file, scene, &error)) << error;
    std::vector<modeltri::SkeletonNode> order;
    std::vector<modeltri::SkeletonMesh> unused;
    ASSERT_TRUE(modeltri::LoadHierarchy(file, order, unused, &error)) << error;
    ASSERT_EQ(scene.nodes.size(), 83u);
    ASSERT_EQ(scene.meshes.size(), 34u);

    std::vector<CMwNodRef> lodMeshes;
    for (const modeltri::Mesh& source : scene.meshes) {
        const CMwNodRef mesh(new CPlugModelMesh);
        auto& m = static_cast<CPlugModelMesh&>(*mesh.Get());
        m.SetVertexCount(u32(source.positions.size()));
        for (u32 v = 0; v < source.positions.size(); ++v)
            m.SetVertex(v,
                        {source.positions[v][0], source.positions[v][1], source.positions[v][2]});
        for (size_t i = 0; i + 2 < source.indices.size(); i += 3) {
            const u32 p = m.AddPolygon(3);
            for (u32 c = 0; c < 3; ++c)
                m.SetPolygonVertex(p, c, source.indices[i + c]);
        }
        lodMeshes.emplace_back(NewLodMesh({{kFar, {&m}}}));
    }
    std::vector<CPlugModelTree*> nodes;
    u32 references = 0, showing = 0;
    for (const modeltri::SceneNode& source : scene.nodes) {
        CPlugModelTree* node = NewNode(source.name.c_str());
        const auto& t = source.transform;
        node->m_Location = Iso4(Mat3{f32(t[0]), f32(t[1]), f32(t[2]), f32(t[4]), f32(t[5]),
                                     f32(t[6]), f32(t[8]), f32(t[9]), f32(t[10])},
                                Vec3{f32(t[3]), f32(t[7]), f32(t[11])});
        node->SetLodMeshCount(u32(source.meshes.size()));
        for (u32 i = 0; i < source.meshes.size(); ++i)
            node->SetLodMesh(i, static_cast<CPlugModelLodMesh*>(lodMeshes[source.meshes[i]].Get()));
        references += u32(source.meshes.size());
        showing += source.meshes.empty() ? 0 : 1;
        if (source.parent >= 0) {
            ASSERT_TRUE(nodes[source.parent]->AddChild(node));
        }
        nodes.push_back(node);
    }
    EXPECT_EQ(references, 115u);
    EXPECT_EQ(showing, 67u);
    EXPECT_EQ(nodes[0]->GetHeight(), 6u);
    const CMwNodRef model(new CPlugModel);
    static_cast<CPlugModel*>(model.Get())->SetModelTree(nodes[0]);

    std::string expected;
    for (const modeltri::SkeletonNode& node : order)
        expected += (expected.empty() ? "" : " ") +
                    std::string(CMwId::FromName(node.name.c_str()).ToString().GetText());
    for (u32 flags : {kBinary, kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        const CMwNodRef loaded = Load(SaveImage(model.Get(), flags));
        ASSERT_TRUE(loaded.Get());
        u32 equal = 0;
        EXPECT_EQ(CompareNods(model.Get(), loaded.Get(), &equal), 0);
        EXPECT_EQ(equal, 1u);
        CPlugModelTree* root = static_cast<CPlugModel*>(loaded.Get())->GetModelTree();
        ASSERT_TRUE(root);
        EXPECT_EQ(Walk(root, false), expected);
        EXPECT_EQ(root->GetHeight(), 6u);
    }
}

// ---- Generation ----

// As a generator the model removes the node's generated children and keeps its authored ones,
// whether it builds or takes its output away. The export itself: ModelExportTest.
TEST_F(PlugModel, GeneratorRemovesGeneratedChildren) {
    const CMwNodRef model(new CPlugModel);
    const CMwNodRef tree(new CPlugTree);
    auto& node = static_cast<CPlugTree&>(*tree.Get());
    const auto child = [&](const char* name, bool rooted) {
        auto* made = new CPlugTree;
        made->SetIdName(name);
        made->SetIsRooted(rooted);
        node.AddChild(made);
    };
    child("Authored", true);
    child("Made", false);
    node.SetGenerator(static_cast<CPlugModel*>(model.Get()), true);
    // A model without a node tree builds one empty node, hidden.
    ASSERT_EQ(node.GetChildCount(), 2u);
    EXPECT_EQ(node.GetChild(0)->m_Id, CMwId::FromName("Authored"));
    EXPECT_FALSE(node.GetChild(1)->IsRooted());
    EXPECT_FALSE(node.GetChild(1)->IsVisible());
    child("Made again", false);
    static_cast<CPlugModel*>(model.Get())->Ungenerate(&node);
    ASSERT_EQ(node.GetChildCount(), 1u);
    EXPECT_EQ(node.GetChild(0)->m_Id, CMwId::FromName("Authored"));
    node.SetGenerator(nullptr, true);
}

// ---- Fuzz seeds ----

// The seed corpus of PlugModelArchiveFuzz: the full model and its parts as main nods in both
// encodings, a bare node's binary image with each older node chunk in place of its chunks, older
// lod mesh and model images, and the damaged trees. Written with PLUG_MODEL_WRITE_SEEDS set,
// compared otherwise.
TEST_F(PlugModelHostile, FuzzSeeds) {
    std::vector<std::pair<std::string, std::string>> seeds;
    CFullModel full;
    CPlugModelTree* body = full.model->GetModelTree();
    const std::pair<const char*, CMwNod*> mains[] = {
        {"model", full.model}, {"node", body}, {"lod-mesh", body->m_LodMeshes.m_Items[0]}};
    for (const auto& [name, nod] : mains) {
        seeds.emplace_back(std::string(name) + "-binary.Zun", SaveImage(nod, kBinary));
        seeds.emplace_back(std::string(name) + "-text.Zun", SaveImage(nod, kSystemArchiveSaveText));
    }

    // Older chunks in place of the current ones.
    const auto word = [](u32 value) { return Words({value}); };
    const auto replaced = [&](CMwNod* nod, u32 firstChunk, u32 chunk, const std::string& bytes) {
        const std::string image = SaveImage(nod, kBinary);
        const size_t at = image.find(word(firstChunk));
        EXPECT_NE(at, std::string::npos);
        return image.substr(0, at) + word(chunk) + bytes + word(0xFACADE01);
    };
    const CMwNodRef bare(new CPlugModelTree);
    const std::string null = word(0xFFFFFFFF);
    const std::string head = CBody().Head("Old", 1).Bytes();
    const std::string noChilds = Words({10, 0});
    const std::pair<u32, std::string> older[] = {
        {0x09072000, head + null + noChilds},
        {0x09072001, CBody().Text("C:\\old\\car.max").Bytes()},
        {0x09072002, head + null + noChilds + CBody().F({2}).Bytes()},
        {0x09072003, CBody().Text("C:\\old\\car.max").Bytes()},
        {0x09072004, head + null + noChilds},
        {0x09072005, head + Words({10, 2}) + null + null + CBody().U(1).F({5}).Bytes() + noChilds},
    };
    for (const auto& [chunk, bytes] : older) {
        char name[32];
        std::snprintf(name, sizeof name, "older-%08X.Zun", chunk);
        seeds.emplace_back(name, replaced(bare.Get(), 0x09072006, chunk, bytes));
    }
    const CMwNodRef bareLod(new CPlugModelLodMesh);
    seeds.emplace_back("older-0909C000.Zun",
                       replaced(bareLod.Get(), 0x0909C001, 0x0909C000,
                                Words({10, 1}) + null + CBody().U(1).F({9}).Bytes()));
    const CMwNodRef bareModel(new CPlugModel);
    seeds.emplace_back("older-09092000.Zun",
                       replaced(bareModel.Get(), 0x09092001, 0x09092000,
                                null + CBody().Text("Old.3ds").F({2}).Bytes()));
    seeds.emplace_back("older-09092002.Zun", replaced(bareModel.Get(), 0x09092001, 0x09092002,
                                                      CBody().F({1, 2, 3, 4, 5, 6}).Bytes()));
    const size_t olderEnd = seeds.size();
    for (const CHostileImage& image : MakeImages())
        seeds.emplace_back(image.Name, image.Bytes);

    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugModelArchiveFuzz";
    const bool write = std::getenv("PLUG_MODEL_WRITE_SEEDS") != nullptr;
    for (size_t i = 0; i < seeds.size(); ++i) {
        const auto& [name, bytes] = seeds[i];
        SCOPED_TRACE(name);
        const std::string stored = CheckCommittedSeed(folder, name, bytes, write);
        if (i < olderEnd) {
            EXPECT_TRUE(Load(stored).Get());
        }
    }
}

} // namespace
