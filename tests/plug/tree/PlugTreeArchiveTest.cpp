// Scene tree nodes saved and read back: the chunk table, which chunks and references each kind
// of save writes (decoded here independently of the writer), the older chunk forms with their
// flag conversions, and loading that refuses wrong classes, shared or looping children, counts
// past the bytes left and trees nested past the archive's cap.
#include "plug/func/FuncShaderLayerUV.h"
#include "plug/model/PlugModel.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugNodRefList.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"
#include "tests/plug/support/TreeTestNods.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class PlugTreeArchive : public CFuncFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugTreeTestClassList);
        CFuncFixture::SetUp();
    }

    // A binary image whose scene tree reads a chain of `count` nodes flat: its generator, an
    // editable model, links a model node that lists the chain as child generators foot first (so
    // that each node is read before the one above lists it), and a second children chunk, after
    // the generator's, names the chain's top. Saved, the tree writes its children first: the
    // chain would nest inline.
    std::string FlatChainImage(u32 count);
};

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

CPlugVisual* Box(const CMwNodRef& held) {
    return static_cast<CPlugVisual*>(held.Get());
}

CPlugTree* Named(const char* name, bool rooted) {
    auto* node = new CPlugTree;
    node->SetIdName(name);
    node->SetIsRooted(rooted);
    return node;
}

std::string Hex(u32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The body of the nod, references written as indexes into the table.
std::string Body(CMwNod& nod, const std::vector<CMwNod*>& table, bool text, bool release) {
    CNodTableArchive archive(table);
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    archive.m_Text = text;
    archive.m_Release = release;
    nod.Archive(archive);
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

// One line per chunk of a scene tree body, decoded from the layout the format gives each chunk:
// references as table indexes ('-' for null).
std::vector<std::string> Listing(const std::string& bytes, const std::vector<CMwNod*>& table,
                                 bool text) {
    CNodTableArchive archive(table);
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Text = text;
    memory->Write(bytes.data(), u32(bytes.size()));
    memory->Rewind();
    auto ref = [&] {
        u32 index = 0;
        archive.ReadUInts(&index, 1);
        return index == 0xFFFFFFFF ? std::string("-") : std::to_string(index);
    };
    std::vector<std::string> out;
    for (;;) {
        u32 id = 0;
        archive.ReadUIntsHex(&id, 1);
        if (id == 0xFACADE01)
            break;
        std::string line = Hex(id);
        switch (id) {
            case 0x0904F006: {
                u32 header[2] = {};
                archive.ReadUInts(header, 2);
                line += " v" + std::to_string(header[0]) + " [";
                for (u32 i = 0; i < header[1]; ++i)
                    line += (i ? "," : "") + ref();
                line += "]";
                break;
            }
            case 0x0904F00C: {
                u32 count = 0;
                archive.ReadUInts(&count, 1);
                line += " bones";
                for (u32 i = 0; i < count; ++i) {
                    CMwId bone;
                    bone.Archive(archive);
                    line += " " + std::string(bone.ToString().GetText());
                }
                break;
            }
            case 0x0904F00D: {
                CMwId id;
                id.Archive(archive);
                const std::string model = ref();
                line += " " + std::string(id.ToString().GetText()) + " model " + model;
                if (model != "-") {
                    id.Archive(archive);
                    line += " " + std::string(id.ToString().GetText());
                }
                break;
            }
            case 0x0904F011:
            case 0x0904F017:
                line += " " + ref();
                break;
            case 0x0904F016:
                for (int i = 0; i < 4; ++i)
                    line += " " + ref();
                break;
            case 0x0904F019: {
                u32 flags = 0;
                archive.ReadRaw(&flags, 4);
                line += " " + Hex(flags);
                if (flags & CPlugTree::s_UseLocationBit) {
                    f32 location[12];
                    archive.ReadFloats(location, 12);
                    line += " at " + std::to_string(int(location[9]));
                }
                break;
            }
            default:
                line += " unexpected";
                out.push_back(line);
                return out;
        }
        out.push_back(line);
    }
    EXPECT_EQ(memory->GetPosition(), memory->GetSize()) << "bytes after the end tag";
    return out;
}

// A save without flags takes its form from the memory file, which is text: binary saves ask for
// a flag that changes nothing else here.
constexpr u32 kBinary = kSystemArchiveSaveKeepOwnFileInline;

// A chunk read alone, references from the table, in a normal or release archive.
void ReadAs(CMwNod& nod, u32 chunkId, const std::string& bytes, std::vector<CMwNod*> table,
            bool release) {
    CNodTableArchive archive(std::move(table));
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Release = release;
    memory->Write(bytes.data(), u32(bytes.size()));
    memory->Rewind();
    nod.ArchiveChunk(archive, chunkId);
    EXPECT_EQ(memory->GetPosition(), memory->GetSize()) << Hex(chunkId) << " left bytes unread";
}

// "name:r" for a rooted node and "name:g" for another, children in index order; every child's
// parent is checked on the way.
std::string Shape(CPlugTree* node) {
    std::string out =
        std::string(node->m_Id.ToString().GetText()) + (node->IsRooted() ? ":r" : ":g");
    if (node->GetChildCount() == 0)
        return out;
    out += "(";
    for (u32 i = 0; i < node->GetChildCount(); ++i) {
        CPlugTree* child = node->GetChild(i);
        EXPECT_EQ(child->m_Parent, node) << out;
        out += (i ? " " : "") + Shape(child);
    }
    return out + ")";
}

TEST_F(PlugTreeArchive, ChunkTable) {
    const CMwNodRef held(new CPlugTree);
    CPlugTree& node = *Node(held);
    ASSERT_EQ(node.ChunkCount(), 27u);
    EXPECT_EQ(node.ChunkIdByIndex(0), 0x01001000u);
    for (u32 i = 1; i < 27; ++i)
        EXPECT_EQ(node.ChunkIdByIndex(i), 0x0904F000u + i - 1) << i;
    for (u32 id = 0x0904F000; id <= 0x0904F019; ++id) {
        u32 want = 1;
        if (id == 0x0904F006 || id == 0x0904F00C || id == 0x0904F00D || id == 0x0904F011 ||
            id == 0x0904F016 || id == 0x0904F019)
            want = 3;
        if (id == 0x0904F017)
            want = 7;
        EXPECT_EQ(node.GetChunkInfo(id), want) << Hex(id);
    }
    EXPECT_EQ(node.GetChunkInfo(0x0904F01A), 0xFACADE01u) << "an unknown id goes to the parent";
    const CMwNodRef model(new CPlugTree);
    node.m_Model.Set(model.Get());
    EXPECT_EQ(node.GetChunkInfo(0x0904F016), 1u) << "with a model";
    node.m_Model.Set(nullptr);
}

// Which chunks, children and references each kind of save writes, in both encodings.
TEST_F(PlugTreeArchive, SavedChunks) {
    // Table: 0 root, 1 rooted child, 2 generated child, 3 visual, 4 shader, 5 surface,
    // 6 generator, 7 function, 8 model.
    const CMwNodRef root(Named("Root", true));
    CPlugTree* rooted = Named("Kept", true);
    CPlugTree* generated = Named("Made", false);
    Node(root)->AddChild(rooted);
    Node(root)->AddChild(generated);
    const CMwNodRef visual(new CPlugVisualBoxQuads);
    Node(root)->SetVisual(static_cast<CPlugVisual*>(visual.Get()), nullptr, nullptr, false);
    const CMwNodRef surface(new CPlugSurfaceGeom);
    Node(root)->SetSurface(static_cast<CPlugSurface*>(surface.Get()));
    const CMwNodRef generator(new CTestTreeGenerator);
    const CMwNodRef function(new CFuncShaderLayerUV);
    Node(root)->SetFuncTree(function.Get());
    const CMwNodRef model(new CPlugTree);
    Node(root)->SetBoneCount(2);
    Node(root)->SetBoneNode(0, rooted);
    Node(root)->m_Bones->m_Bones[1].m_Id.SetFromName("Loose");
    Node(root)->SetLocation(Iso4(Mat3{}, Vec3{7.0f, 0.0f, 0.0f}));
    Node(root)->SetUseLocation(true);
    const std::vector<CMwNod*> table = {
        root.Get(),    rooted,          generated,      visual.Get(), Node(root)->m_Shader.Get(),
        surface.Get(), generator.Get(), function.Get(), model.Get()};
    const std::string flags = Hex(Node(root)->m_Flags) + " at 7";

    const CTempFolder temp;
    const std::string decoder = std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                                "/tests/plug/tree/tree_chunks.py ";
    constexpr i32 kNone = -1;
    const struct {
        const char* Name;
        i32 GeneratorFlags; // kNone: no generator
        bool WithModel;
        bool Release;
        const char* Childs;
        const char* Visual; // the 0x0904F016 line, or "" when it is not written
    } cases[] = {
        {"plain", kNone, false, false, "[1,2]", " 3 4 5 -"},
        {"plain release", kNone, false, true, "[1,2]", " 3 4 5 -"},
        {"generator that saves nothing", 0, false, false, "[1]", " - 4 5 6"},
        {"same in release: all, generator null", 0, false, true, "[1,2]", " 3 4 5 -"},
        {"kept for release, release", 2, false, true, "[1]", " - 4 5 6"},
        {"kept for release, normal", 2, false, false, "[1]", " - 4 5 6"},
        {"saves its output", 1, false, false, "[1,2]", " 3 4 5 6"},
        {"saves its output, kept, release", 3, false, true, "[1,2]", " 3 4 5 6"},
        {"model", kNone, true, false, "[1]", ""},
        {"model release", kNone, true, true, "[1]", ""},
    };
    for (const auto& c : cases) {
        Node(root)->m_Generator.Set(nullptr);
        if (c.GeneratorFlags != kNone) {
            static_cast<CTestTreeGenerator*>(generator.Get())->m_GeneratorFlags =
                u32(c.GeneratorFlags);
            Node(root)->m_Generator.Set(generator.Get());
        }
        Node(root)->m_Model.Set(c.WithModel ? model.Get() : nullptr);
        std::vector<std::string> want = {
            "0904F006 v10 " + std::string(c.Childs), "0904F00C bones Kept Loose",
            c.WithModel ? "0904F00D Root model 8 Unassigned" : "0904F00D Root model -",
            "0904F011 7"};
        if (*c.Visual)
            want.push_back("0904F016" + std::string(c.Visual));
        if (!c.Release)
            want.push_back("0904F017 -");
        want.push_back("0904F019 " + flags);
        for (bool text : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (text ? " (text)" : " (binary)"));
            const std::string body = Body(*Node(root), table, text, c.Release);
            EXPECT_EQ(Listing(body, table, text), want);
            // A decoder of our own, sharing none of our code, agrees.
            WriteWholeFile(temp.File("body.dat"), body);
            std::string lines;
            for (const std::string& line : want)
                lines += line + "\n";
            EXPECT_EQ(RunCommand(decoder + (text ? "--text " : "") + temp.File("body.dat")), lines);
        }
    }
    Node(root)->m_Model.Set(nullptr);
    Node(root)->m_Generator.Set(nullptr);
}

// A tree saved through the archive file and loaded back keeps its shape, parents, references,
// bones, location and flags; the flags chunk forces TestBBoxVisibility always and IsRooted from a
// release archive only, and the after-load step sets LocationChanged. A copy compares equal, and
// a release save read back saves the same bytes again.
TEST_F(PlugTreeArchive, SaveAndLoad) {
    const CMwNodRef root(Named("Root", true));
    CPlugTree* arm = Named("Arm", true);
    Node(root)->AddChild(arm);
    arm->AddChild(Named("Hand", true));
    CPlugTree* loose = Named("Loose", false);
    Node(root)->AddChild(loose);
    const CMwNodRef visual(new CPlugVisualBoxQuads);
    static_cast<CPlugVisualBoxQuads*>(visual.Get())
        ->Generate(Vec3{0.0f, 0.0f, 0.0f}, Vec3{1.0f, 2.0f, 3.0f});
    arm->SetVisual(static_cast<CPlugVisual*>(visual.Get()), nullptr, nullptr, false);
    loose->SetVisual(static_cast<CPlugVisual*>(visual.Get()), nullptr, nullptr, false);
    const CMwNodRef function(new CFuncShaderLayerUV);
    arm->SetFuncTree(function.Get());
    const CMwNodRef generator(new CTestTreeGenerator);
    static_cast<CTestTreeGenerator*>(generator.Get())->m_GeneratorFlags = 3;
    Node(root)->SetGenerator(static_cast<CTestTreeGenerator*>(generator.Get()), false);
    arm->SetBoneCount(1);
    arm->SetBoneNode(0, Node(root));
    arm->SetLocation(Iso4(Mat3{0, -1, 0, 1, 0, 0, 0, 0, 1}, Vec3{1.0f, 2.0f, 3.0f}));
    arm->SetUseLocation(true);
    // Bits a save must not force on: cleared in the original.
    loose->m_Flags &= ~(CPlugTree::s_TestBBoxVisibilityBit | CPlugTree::s_LocationChangedBit);

    for (const u32 flags : {kBinary, kSystemArchiveSaveText, kSystemArchiveSaveRelease,
                            kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        const bool release = flags & kSystemArchiveSaveRelease;
        const std::string image = SaveImage(Node(root), flags);
        const CMwNodRef loaded(LoadImage(image));
        ASSERT_TRUE(loaded.Get());
        ASSERT_TRUE(loaded->IsKindOf(CPlugTree::s_ClassId));
        CPlugTree& copy = *Node(loaded);
        EXPECT_EQ(Shape(&copy),
                  release ? "Root:r(Arm:r(Hand:r) Loose:r)" : "Root:r(Arm:r(Hand:r) Loose:g)");
        CPlugTree* copyArm = copy.GetChild(0);
        CPlugTree* copyLoose = copy.GetChild(1);
        ASSERT_TRUE(copyArm->GetVisual());
        EXPECT_EQ(copyArm->GetVisual(), copyLoose->GetVisual()) << "one shared visual";
        EXPECT_EQ(copyArm->GetFuncTree()->GetClassId(), CFuncShaderLayerUV::s_ClassId);
        ASSERT_TRUE(copy.GetGenerator());
        EXPECT_EQ(copy.GetGenerator()->m_GeneratorFlags, 3u);
        ASSERT_EQ(copyArm->GetBoneCount(), 1u);
        EXPECT_EQ(copyArm->m_Bones->m_Bones[0].m_Id, Node(root)->m_Id);
        EXPECT_TRUE(copyArm->m_Location.IsEqual(arm->m_Location));
        EXPECT_EQ(copyArm->m_Flags, arm->m_Flags);
        EXPECT_EQ(copyLoose->m_Flags, loose->m_Flags | CPlugTree::s_TestBBoxVisibilityBit |
                                          CPlugTree::s_LocationChangedBit |
                                          (release ? CPlugTree::s_IsRootedBit : 0));
        if (release) {
            // The first load roots every node and forces the flags: from then on a release save
            // read back saves the same bytes.
            const std::string again = SaveImage(&copy, flags);
            const CMwNodRef reloaded(LoadImage(again));
            ASSERT_TRUE(reloaded.Get());
            EXPECT_TRUE(SaveImage(reloaded.Get(), flags) == again)
                << "release save, loaded and saved again";
        } else if (!(flags & kSystemArchiveSaveText)) {
            // The save forced TestBBoxVisibility on the loose node: put the original in step.
            loose->m_Flags |= CPlugTree::s_TestBBoxVisibilityBit | CPlugTree::s_LocationChangedBit;
            u32 equal = 0;
            CompareNods(Node(root), &copy, &equal);
            EXPECT_EQ(equal, 1u);
            loose->m_Flags &=
                ~(CPlugTree::s_TestBBoxVisibilityBit | CPlugTree::s_LocationChangedBit);
        }
    }
    // A copy through memory compares equal to its original.
    CMwNod* duplicate = Node(root);
    ASSERT_EQ(DuplicateNod(&duplicate, false), 1);
    const CMwNodRef heldDuplicate(duplicate);
    loose->m_Flags |= CPlugTree::s_TestBBoxVisibilityBit | CPlugTree::s_LocationChangedBit |
                      CPlugTree::s_IsRootedBit;
    u32 equal = 0;
    CompareNods(Node(root), duplicate, &equal);
    EXPECT_EQ(equal, 1u);
}

// The older chunks, read alone: the flag forms keep bits 0-16 of their word and force their own
// bits (release archives force IsRooted in three of them), a location follows bit 2, and the
// visual forms set visual, shader, material, surface and generator.
TEST_F(PlugTreeArchive, OlderChunks) {
    const std::string location = Floats({0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6});
    const struct {
        u32 ChunkId;
        std::string Bytes;
        bool Release;
        u32 Flags;
        bool Located;
    } flagCases[] = {
        {0x0904F010, Words({0xABC00005}) + location, false, 0x0000E005, true},
        {0x0904F010, Words({0x00004001}), false, 0x0000A001, false},
        {0x0904F013, Words({0xABC00005}) + location, false, 0x00006005, true},
        {0x0904F013, Words({0xABC00005}) + location, true, 0x0000E005, true},
        {0x0904F015, Words({0x00014001}), false, 0x00016001, false},
        {0x0904F015, Words({0x00014001}), true, 0x0001E001, false},
        {0x0904F018, Words({0xABC00005, 0x12345678}) + location, false, 0x00002005, true},
        {0x0904F018, Words({0x00000001, 0xFFFFFFFF}), true, 0x0000A001, false},
        {0x0904F019, Words({0x80000001}), false, 0x80002001, false},
        {0x0904F019, Words({0x80000005}) + location, true, 0x8000A005, true},
    };
    for (const auto& c : flagCases) {
        SCOPED_TRACE(Hex(c.ChunkId) + (c.Release ? " release" : ""));
        const CMwNodRef held(new CPlugTree);
        ReadAs(*Node(held), c.ChunkId, c.Bytes, {}, c.Release);
        EXPECT_EQ(Hex(Node(held)->m_Flags), Hex(c.Flags));
        const Iso4 want =
            c.Located ? Iso4(Mat3{0, 1, 0, -1, 0, 0, 0, 0, 1}, Vec3{4, 5, 6}) : Iso4{};
        EXPECT_TRUE(Node(held)->m_Location.IsEqual(want));
    }

    const CMwNodRef visual(new CPlugVisualBoxQuads);
    const CMwNodRef shader(new CPlugShaderApply);
    const CMwNodRef surface(new CPlugSurfaceGeom);
    const CMwNodRef generator(new CTestTreeGenerator);
    const CMwNodRef material(new CPlugMaterial);
    const std::vector<CMwNod*> table = {visual.Get(), shader.Get(), surface.Get(), generator.Get(),
                                        material.Get()};
    const struct {
        u32 ChunkId;
        std::string Bytes;
        bool HasGenerator;
    } visualCases[] = {
        {0x0904F00E, Words({0, 1, 2}), false},
        {0x0904F012, Words({0, 1, 2, 3}), true},
        {0x0904F014, Words({0, 1, 0xFFFFFFFF, 2, 3}), true},
        {0x0904F016, Words({0, 1, 2, 3}), true},
    };
    for (const auto& c : visualCases) {
        SCOPED_TRACE(Hex(c.ChunkId));
        const CMwNodRef held(new CPlugTree);
        ReadAs(*Node(held), c.ChunkId, c.Bytes, table, false);
        EXPECT_EQ(Node(held)->GetVisual(), visual.Get());
        EXPECT_EQ(Node(held)->GetShader(), shader.Get());
        EXPECT_EQ(Node(held)->GetSurface(), surface.Get());
        EXPECT_EQ(Node(held)->GetGenerator(), c.HasGenerator ? generator.Get() : nullptr);
        EXPECT_EQ(static_cast<CTestTreeGenerator*>(generator.Get())->m_Builds, 0u);
    }
    // A material in second place of the visual chunk is the node's material.
    const CMwNodRef held(new CPlugTree);
    ReadAs(*Node(held), 0x0904F016, Words({0, 4, 0xFFFFFFFF, 0xFFFFFFFF}), table, false);
    EXPECT_EQ(Node(held)->GetMaterial(), material.Get());
    // The chunks that carry nothing read nothing.
    for (u32 id : {0x0904F000u, 0x0904F005u, 0x0904F007u, 0x0904F00Bu, 0x0904F00Fu})
        ReadAs(*Node(held), id, "", {}, false);
}

// A reference of the wrong class in any slot is logged and read as null, and the body goes on.
TEST_F(PlugTreeArchive, WrongClassesReadAsNull) {
    const CMwNodRef visual(new CPlugVisualBoxQuads);
    const CMwNodRef surface(new CPlugSurfaceGeom);
    const CMwNodRef tree(new CPlugTree);
    // 0 visual, 1 surface, 2 tree.
    const std::vector<CMwNod*> table = {visual.Get(), surface.Get(), tree.Get()};
    const struct {
        const char* Name;
        u32 ChunkId;
        std::string Bytes;
    } cases[] = {
        {"visual slot", 0x0904F016, Words({1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF})},
        {"shader slot", 0x0904F016, Words({0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF})},
        {"surface slot", 0x0904F016, Words({0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF})},
        {"generator slot", 0x0904F016, Words({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0})},
        {"older shader slot", 0x0904F00E, Words({0xFFFFFFFF, 0, 0xFFFFFFFF})},
        {"older material slot", 0x0904F014, Words({0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, 1})},
        {"function", 0x0904F011, Words({0})},
        {"children", 0x0904F006, Words({10, 2, 0, 0xFFFFFFFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CMwNodRef held(new CPlugTree);
        const CLogWatch log;
        ReadAs(*Node(held), c.ChunkId, c.Bytes, table, false);
        EXPECT_NE(log.Since().find("CPlugTree: chunk 0x" + Hex(c.ChunkId)), std::string::npos)
            << log.Since();
        EXPECT_FALSE(Node(held)->GetVisual());
        EXPECT_FALSE(Node(held)->GetSurface());
        EXPECT_FALSE(Node(held)->GetGenerator());
        EXPECT_FALSE(Node(held)->GetFuncTree());
        EXPECT_EQ(Node(held)->GetChildCount(), 0u);
    }

    // A model that is not a solid: logged and null, and its node id is still read past.
    const CMwNodRef writer(Named("Copy", true));
    Node(writer)->m_Model.Set(tree.Get());
    Node(writer)->m_ModelNodeId.SetFromName("There");
    const std::string bytes = WriteChunk(*Node(writer), 0x0904F00D, table);
    Node(writer)->m_Model.Set(nullptr);
    const CMwNodRef held(new CPlugTree);
    const CLogWatch log;
    ReadAs(*Node(held), 0x0904F00D, bytes, table, false);
    EXPECT_NE(log.Since().find("the model read (class 0x0904F000) is not a solid"),
              std::string::npos);
    EXPECT_FALSE(Node(held)->m_Model.Get());
    EXPECT_EQ(Node(held)->m_Id, Node(writer)->m_Id);
}

// The children list keeps the order of the nodes it accepts and leaves out the ones the attach
// rule refuses: a null child, a node listed twice, the node itself, one of its ancestors.
TEST_F(PlugTreeArchive, ChildrenVetted) {
    const CMwNodRef parent(Named("Parent", true));
    const CMwNodRef node(Named("Node", true));
    Node(parent)->AddChild(Node(node));
    CPlugTree* a = Named("A", true);
    CPlugTree* b = Named("B", true);
    const CMwNodRef heldA(a), heldB(b);
    const std::vector<CMwNod*> table = {a, b, node.Get(), parent.Get()};
    ReadAs(*Node(node), 0x0904F006, Words({10, 6, 0, 0xFFFFFFFF, 0, 2, 3, 1}), table, false);
    EXPECT_EQ(Shape(Node(node)), "Node:r(A:r B:r)");
    // A count of 0 leaves the list as it is.
    ReadAs(*Node(node), 0x0904F006, Words({10, 0}), table, false);
    EXPECT_EQ(Node(node)->GetChildCount(), 2u);
    // A node that already has a parent is refused by another one.
    const CMwNodRef other(Named("Other", true));
    const CLogWatch log;
    ReadAs(*Node(other), 0x0904F006, Words({10, 1, 0}), table, false);
    EXPECT_EQ(Node(other)->GetChildCount(), 0u);
    EXPECT_NE(log.Since().find("the child already has a parent"), std::string::npos);
}

// Through whole archive images: a child listed under two parents stays with the first, and a
// child listing its ancestor (or a node listing itself) is read without the back-reference.
TEST_F(PlugTreeArchive, SharedAndLoopingChildrenInImages) {
    const struct {
        const char* Name;
        int Form;
        const char* Shape;
    } cases[] = {
        {"child under two parents", 0, "Root:r(A:r(X:r) B:r)"},
        {"child listing its ancestor", 1, "Root:r(A:r)"},
        {"node listing itself", 2, "Root:r(A:r)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CMwNodRef root(Named("Root", true));
        CPlugTree* a = Named("A", true);
        Node(root)->AddChild(a);
        CPlugTree* b = nullptr;
        CPlugTree* extraOwner = nullptr;
        if (c.Form == 0) {
            b = Named("B", true);
            Node(root)->AddChild(b);
            a->AddChild(Named("X", true));
            // Listed a second time under B, without a parent change: only a damaged file does this.
            extraOwner = b;
            MwNodListAdd(b->m_Childs, a->GetChild(0));
        } else {
            extraOwner = c.Form == 1 ? a : Node(root);
            MwNodListAdd(extraOwner->m_Childs, Node(root));
        }
        std::string image = SaveImage(Node(root), 0);
        // Undo the damage before anything is destroyed.
        CPlugTree* last = extraOwner->m_Childs.m_Items[extraOwner->m_Childs.m_Count - 1];
        extraOwner->m_Childs.m_Items[--extraOwner->m_Childs.m_Count] = nullptr;
        last->Release();

        const CLogWatch log;
        const CMwNodRef loaded(LoadImage(image));
        ASSERT_TRUE(loaded.Get());
        EXPECT_EQ(Shape(Node(loaded)), c.Shape);
        EXPECT_FALSE(Node(loaded)->m_Parent);
        EXPECT_NE(log.Since().find(c.Form == 0 ? "the child already has a parent"
                                               : "a child whose body is still being read"),
                  std::string::npos)
            << log.Since();
    }
}

// Stored counts that the bytes left cannot hold fail the read with one log line, before anything
// is sized by them.
TEST_F(PlugTreeArchive, CountsPastTheBytesLeft) {
    const struct {
        u32 ChunkId;
        std::string Bytes;
        const char* Line;
    } cases[] = {
        {0x0904F00C, Words({0x40000000}), "bone ids past the bytes left"},
        {0x0904F00C, Words({2, 0}), "bone ids past the bytes left"},
        {0x0904F006, Words({10, 0xFFFFFFFF}), "nod references past the bytes left"},
        {0x0904F006, Words({10, 3, 0, 0}), "nod references past the bytes left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.ChunkId));
        const CMwNodRef held(new CPlugTree);
        const CLogWatch log;
        CNodTableArchive archive({});
        auto* memory = new CClassicBufferMemory;
        archive.SetBuffer(memory);
        memory->Write(c.Bytes.data(), u32(c.Bytes.size()));
        memory->Rewind();
        try {
            Node(held)->ArchiveChunk(archive, c.ChunkId);
            ADD_FAILURE() << "read";
        } catch (const CClassicBufferException& e) {
            EXPECT_EQ(e.m_Code, kClassicBufferErrorBadData);
        }
        EXPECT_NE(log.Since().find(c.Line), std::string::npos) << log.Since();
        EXPECT_EQ(Node(held)->GetBoneCount(), 0u);
        EXPECT_EQ(Node(held)->GetChildCount(), 0u);
    }
}

u32 LevelsBelow(CPlugTree* node) {
    u32 levels = 0;
    for (; node->GetChildCount(); node = node->GetChild(0))
        ++levels;
    return levels;
}

// Children are stored inline at their first reference: a chain built in code whose bodies would
// nest past the archive's cap is not saved (one log line naming the depth, the save reported as
// failed) instead of becoming an image that will not load; up to the cap it saves and loads whole.
TEST_F(PlugTreeArchive, DeepChains) {
    for (const u32 depth : {kClassicArchiveMaxBodyDepth - 1, kClassicArchiveMaxBodyDepth, 300u}) {
        SCOPED_TRACE(depth);
        const CMwNodRef root(new CPlugTree);
        CPlugTree* last = Node(root);
        for (u32 i = 0; i < depth; ++i) {
            CPlugTree* child = new CPlugTree;
            last->AddChild(child);
            last = child;
        }
        EXPECT_EQ(Node(root)->GetHeight(), depth);
        for (const u32 flags : {kBinary, kSystemArchiveSaveText}) {
            const CLogWatch log;
            CClassicBufferMemory image;
            CSystemArchive saver;
            const i32 saved = saver.SaveToMemory(&image, Node(root), flags);
            Engine().ReleaseMemoryFid(&image);
            // The root's body and one per level below it.
            if (depth + 1 > kClassicArchiveMaxBodyDepth) {
                EXPECT_EQ(saved, 0);
                EXPECT_EQ(saver.GetSaveFailure(), kClassicBufferErrorTooDeep);
                EXPECT_NE(log.Since().find("[Archive] Nod bodies nested deeper than 256 levels are "
                                           "not written"),
                          std::string::npos)
                    << log.Since();
                EXPECT_EQ(Node(root)->GetFid(), nullptr);
                continue;
            }
            ASSERT_EQ(saved, 1);
            const CMwNodRef loaded(LoadImage(
                std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize())));
            ASSERT_TRUE(loaded.Get());
            EXPECT_EQ(LevelsBelow(Node(loaded)), depth);
            EXPECT_EQ(Node(loaded)->GetHeight(), depth);
        }
    }
}

std::string PlugTreeArchive::FlatChainImage(u32 count) {
    const CMwNodRef tree(Named("Main", true));
    const CMwNodRef model(new CPlugModel);
    const CMwNodRef holder(new CPlugModelTree);
    std::vector<CMwNodRef> chain;
    for (u32 i = 0; i < count; ++i) {
        chain.emplace_back(Named((std::string("N") + std::to_string(i)).c_str(), true));
        if (i)
            Node(chain[i - 1])->AddChild(Node(chain[i]));
    }
    auto& list = static_cast<CPlugModelTree&>(*holder.Get());
    list.SetChildGenCount(count);
    for (u32 i = 0; i < count; ++i)
        list.SetChildGen(i, chain[count - 1 - i].Get());
    static_cast<CPlugModel&>(*model.Get()).SetLinkedNod(holder.Get());
    Node(tree)->SetGenerator(static_cast<CPlugTreeGenerator*>(model.Get()), false);
    std::string image = SaveImage(Node(tree), kBinary);
    // Node indices: the tree 0, the model 1, the model node 2, the chain from its foot; the
    // tree's end tag ends the image.
    image.insert(image.size() - 4, Words({0x0904F006, 10, 1, 2 + count}));
    return image;
}

// A tree read flat keeps within its depth bound: the reader leaves out, with a log line, a child
// that would put a node more than 1024 levels below the root, so that the bound itself loads
// whole (though its save would nest too deep and is refused), one level more leaves the top's
// chain out (and the tree saves), and a chain of 2 000 is cut where it would pass the bound: its
// upper piece joins the tree, whose save fails cleanly instead of running the stack out.
TEST_F(PlugTreeArchive, TreesReadFlatKeepTheDepthBound) {
    const std::string line = "CPlugTree: chunk 0x0904F006: a child that would make the tree "
                             "deeper than 1024 levels is left out of the children";
    const struct {
        u32 Count;
        u32 Height;
        bool Cut;
        bool Saves;
    } cases[] = {
        {CPlugTree::s_MaxDepth, CPlugTree::s_MaxDepth, false, false},
        {CPlugTree::s_MaxDepth + 1, 0, true, true},
        {2000, 2000 - (CPlugTree::s_MaxDepth + 1), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Count);
        const std::string image = FlatChainImage(c.Count);
        const CLogWatch log;
        const CMwNodRef loaded(LoadImage(image));
        ASSERT_TRUE(loaded.Get());
        EXPECT_EQ(log.Since().find(line) != std::string::npos, c.Cut) << log.Since();
        EXPECT_EQ(Node(loaded)->GetHeight(), c.Height);
        EXPECT_EQ(LevelsBelow(Node(loaded)), c.Height);
        // Every node of the chain, pieces included, keeps within the bound.
        const auto* model = static_cast<CPlugModel*>(Node(loaded)->GetGenerator());
        ASSERT_NE(model, nullptr);
        const auto* holder = static_cast<CPlugModelTree*>(model->GetLinkedNod());
        ASSERT_EQ(holder->m_ChildGens.m_Count, c.Count);
        for (u32 i = 0; i < c.Count; ++i)
            EXPECT_LE(static_cast<CPlugTree*>(holder->m_ChildGens.m_Items[i])->GetHeight(),
                      CPlugTree::s_MaxDepth);

        const CLogWatch saveLog;
        CSystemArchive saver;
        saver.SetSaveFlags(kSystemArchiveSaveRelease);
        CClassicBufferMemory out;
        EXPECT_EQ(saver.Save(loaded.Get(), &out), c.Saves);
        if (!c.Saves) {
            EXPECT_EQ(saver.GetSaveFailure(), kClassicBufferErrorTooDeep);
            EXPECT_NE(saveLog.Since().find("nested deeper than 256 levels are not written"),
                      std::string::npos);
            continue;
        }
        const CMwNodRef reloaded(
            LoadImage(std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize())));
        ASSERT_TRUE(reloaded.Get());
        EXPECT_EQ(Node(reloaded)->GetChildCount(), 0u);
    }
}

// The list form shared by the classes that save lists of nods: version, count, references.
TEST_F(PlugTreeArchive, NodRefList) {
    const CMwNodRef a(new CPlugTree), b(new CPlugTree);
    const std::vector<CMwNod*> table = {a.Get(), b.Get()};
    std::vector<CMwNod*> nods = {b.Get(), nullptr, a.Get()};
    CNodTableArchive writer(table);
    auto* memory = new CClassicBufferMemory;
    writer.SetBuffer(memory);
    writer.m_Writing = 1;
    ArchiveNodRefList(writer, nods, "CTest", 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize()),
              Words({10, 3, 1, 0xFFFFFFFF, 0}));
    // Reading ignores the version and answers the nods in order, nulls included.
    CNodTableArchive reader(table);
    auto* input = new CClassicBufferMemory;
    reader.SetBuffer(input);
    const std::string bytes = Words({7, 3, 0, 0xFFFFFFFF, 1});
    input->Write(bytes.data(), u32(bytes.size()));
    input->Rewind();
    std::vector<CMwNod*> read = {b.Get()};
    ArchiveNodRefList(reader, read, "CTest", 1);
    EXPECT_EQ(read, (std::vector<CMwNod*>{a.Get(), nullptr, b.Get()}));
}

// The seed corpus of PlugTreeArchiveFuzz: saved trees (with visuals, a surface, the test
// generator, bones and a function; both encodings, normal and release saves), images holding each
// older chunk, damaged trees (a child under two parents, a child listing its ancestor) and a
// wrong class in every reference slot. Written with PLUG_TREE_WRITE_SEEDS set, compared
// otherwise.
TEST_F(PlugTreeArchive, FuzzSeeds) {
    std::vector<std::pair<std::string, std::string>> seeds;
    const auto save = [&](const std::string& name, CMwNod* nod) {
        for (const u32 flags : {kBinary, kSystemArchiveSaveText, kSystemArchiveSaveRelease,
                                kSystemArchiveSaveRelease | kSystemArchiveSaveText})
            seeds.emplace_back(name + ((flags & kSystemArchiveSaveRelease) ? "-release" : "") +
                                   ((flags & kSystemArchiveSaveText) ? "-text.Zun" : "-binary.Zun"),
                               SaveImage(nod, flags));
    };

    const CMwNodRef visual(new CPlugVisualBoxQuads);
    static_cast<CPlugVisualBoxQuads*>(visual.Get())
        ->Generate(Vec3{0.0f, 0.0f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
    Box(visual)->m_Skin = std::make_unique<PlugVisualSkin>();
    const CMwNodRef surface(new CPlugSurfaceGeom);
    const CMwNodRef function(new CFuncShaderLayerUV);
    const CMwNodRef generator(new CTestTreeGenerator);
    const CMwNodRef root(Named("Root", true));
    CPlugTree* arm = Named("Arm", true);
    Node(root)->AddChild(arm);
    arm->SetLocation(Iso4(Mat3{0, -1, 0, 1, 0, 0, 0, 0, 1}, Vec3{0.0f, 2.0f, 0.0f}));
    arm->SetUseLocation(true);
    CPlugTree* skin = Named("Skin", true);
    Node(root)->AddChild(skin);
    skin->SetVisual(Box(visual), nullptr, nullptr, false);
    skin->SetSurface(static_cast<CPlugSurface*>(surface.Get()));
    skin->SetFuncTree(function.Get());
    skin->SetBoneCount(2);
    skin->SetBoneNode(0, arm);
    skin->m_Bones->m_Bones[1].m_Id.SetFromName("Root");
    CPlugTree* made = Named("Made", true);
    Node(root)->AddChild(made);
    made->SetGenerator(static_cast<CTestTreeGenerator*>(generator.Get()), true);
    for (const u32 flags : {0u, 1u, 2u, 3u}) {
        static_cast<CTestTreeGenerator*>(generator.Get())->m_GeneratorFlags = flags;
        save("tree-generator-" + std::to_string(flags), Node(root));
    }

    // Older chunks in place of the current ones, in a plain node's binary image.
    const CMwNodRef plain(Named("Plain", true));
    const std::string image = SaveImage(Node(plain), kBinary);
    const std::string null = Words({0xFFFFFFFF});
    const size_t visualAt = image.find(Words({0x0904F016}) + null + null + null + null);
    const size_t flagsAt = image.find(Words({0x0904F019}));
    ASSERT_NE(visualAt, std::string::npos);
    ASSERT_NE(flagsAt, std::string::npos);
    const std::string before = image.substr(0, visualAt);
    const std::string between = image.substr(visualAt + 20, flagsAt - visualAt - 20);
    const std::string location = Floats({0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6});
    const struct {
        const char* Name;
        std::string Visual;
        std::string Flags;
    } older[] = {
        {"older-0E-10", Words({0x0904F00E}) + null + null + null,
         Words({0x0904F010, 0x0000E00E}) + location},
        {"older-12-13", Words({0x0904F012}) + null + null + null + null,
         Words({0x0904F013, 0xFFFF400A})},
        {"older-14-15", Words({0x0904F014}) + null + null + null + null + null,
         Words({0x0904F015, 0x0001E00E}) + location},
        {"older-00-18", Words({0x0904F000, 0x0904F00F}),
         Words({0x0904F018, 0x0000E00A, 0x12345678})},
    };
    for (const auto& o : older)
        seeds.emplace_back(std::string(o.Name) + "-binary.Zun",
                           before + o.Visual + between + o.Flags + Words({0xFACADE01}));

    // Damaged trees: a child under two parents, a child listing its ancestor.
    {
        const CMwNodRef two(Named("Two", true));
        CPlugTree* a = Named("A", true);
        CPlugTree* b = Named("B", true);
        Node(two)->AddChild(a);
        Node(two)->AddChild(b);
        a->AddChild(Named("X", true));
        MwNodListAdd(b->m_Childs, a->GetChild(0));
        save("child-two-parents", Node(two));
        b->m_Childs.m_Items[0] = nullptr;
        b->m_Childs.m_Count = 0;
        a->GetChild(0)->Release();
        CPlugTree* c = Named("C", true);
        a->AddChild(c);
        MwNodListAdd(c->m_Childs, Node(two));
        save("child-lists-ancestor", Node(two));
        c->m_Childs.m_Items[0] = nullptr;
        c->m_Childs.m_Count = 0;
        Node(two)->Release();
    }
    // A wrong class in every reference slot: the function (a nod of the right class for its own
    // slot) named again in the four slots of the visual chunk, and a model that is not a solid
    // with a visual in the function slot.
    {
        const CMwNodRef wrong(Named("Wrong", true));
        CPlugTree& node = *Node(wrong);
        node.SetFuncTree(function.Get());
        for (const bool text : {false, true}) {
            std::string bytes = SaveImage(&node, text ? kSystemArchiveSaveText : kBinary);
            const std::string funcTag = text ? "904f011\r\n" : Words({0x0904F011});
            const size_t funcAt = bytes.find(funcTag);
            ASSERT_NE(funcAt, std::string::npos);
            const size_t indexAt = funcAt + funcTag.size();
            const std::string index =
                text ? bytes.substr(indexAt, bytes.find("\r\n", indexAt) - indexAt + 2)
                     : bytes.substr(indexAt, 4);
            const std::string none = text ? "4294967295\r\n" : null;
            const std::string slots = (text ? "904f016\r\n" : Words({0x0904F016}));
            const size_t slotsAt = bytes.find(slots + none + none + none + none);
            ASSERT_NE(slotsAt, std::string::npos);
            bytes.replace(slotsAt, slots.size() + 4 * none.size(),
                          slots + index + index + index + index);
            seeds.emplace_back(std::string("wrong-classes") + (text ? "-text.Zun" : "-binary.Zun"),
                               bytes);
        }
        node.SetFuncTree(visual.Get());
        node.m_Model.Set(surface.Get());
        node.m_ModelNodeId.SetFromName("Model");
        save("wrong-model", &node);
        node.m_Model.Set(nullptr);
        node.SetFuncTree(nullptr);
    }

    // A chain of 2 000 read flat whose save would nest past the stack.
    seeds.emplace_back("chain-read-flat-binary.Zun", FlatChainImage(2000));

    // Nodes linked to the nodes of a model solid stored with them: one showing a box, one with
    // a generator, each with a rooted child of its own.
    {
        const CMwNodRef model(new CPlugSolid);
        CPlugTree* body = Named("Body", true);
        const CMwNodRef box(new CPlugVisualBoxQuads);
        static_cast<CPlugVisualBoxQuads*>(box.Get())->Generate(Vec3{0.0f, 0.0f, 0.0f},
                                                               Vec3{2.0f, 2.0f, 2.0f});
        body->SetVisual(Box(box), nullptr, nullptr, false);
        CPlugTree* fan = Named("Fan", true);
        body->AddChild(fan);
        static_cast<CTestTreeGenerator*>(generator.Get())->m_GeneratorFlags = 0;
        fan->SetGenerator(static_cast<CTestTreeGenerator*>(generator.Get()), true);
        static_cast<CPlugSolid*>(model.Get())->SetTree(body);
        const CMwNodRef linked(Named("Linked", true));
        for (CPlugTree* modelNode : {body, fan}) {
            CPlugTree* node = CPlugTree::CloneFromModelNode(modelNode);
            node->AddChild(Named("Own", true));
            Node(linked)->AddChild(node);
        }
        save("linked", Node(linked));
    }

    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugTreeArchiveFuzz";
    const bool write = std::getenv("PLUG_TREE_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        const std::string stored = CheckCommittedSeed(folder, name, bytes, write);
        const CMwNodRef loaded(LoadImage(stored));
        ASSERT_TRUE(loaded.Get());
        EXPECT_TRUE(loaded->IsKindOf(CPlugTree::s_ClassId));
    }
}

} // namespace
