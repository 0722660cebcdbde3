// Light skins of solids: the skin folder from a solid file's place in the data folder, and the
// skin put beside a solid's tree when the solid is loaded with the light skin asked for, on a
// data folder laid out on disk in mixed case.
#include "platform/HostPath.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemParamSet.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"

#include <filesystem>
#include <memory>
#include <string>

namespace {

// The solid of the tests and its skin, in folders whose case differs from the engine's names.
constexpr const char* kCarFile = "gamedata/Top/media/Solid/Cars/Car.Solid.Zun";
constexpr const char* kSkinFolder = "gamedata/Top/media/SOLIDSKINS/cars/Car.Solid.Zun";
// The car as the engine names it, and the skin path the solid computes.
constexpr const char* kCarName = "GameData/Top/media/Solid/Cars/Car.Solid.Zun";
constexpr const char* kSkinPath =
    "GameData/Top/Media/SolidSkins/Cars/Car.Solid.Zun/Light.Solid.Zun";

// An engine over a temporary install folder whose data folder is spelled "gamedata" on disk.
// Every nod a test makes is gone at its end, but for the file ids the engine keeps.
class PlugSolidSkin : public CPlugFixture {
protected:
    void SetUp() override {
        CPlugFixture::SetUp();
        RunCommand("mkdir -p '" + m_Temp.File("gamedata/Top/media/Solid/Cars") + "' '" +
                   m_Temp.File(kSkinFolder) + "' '" + m_Temp.File("Top/Media/Solid/Cars") + "'");
        CClassicWideString current = m_Temp.Engine();
        StripTrailingSlashes(current);
        m_Host = std::make_unique<CEngineHost>(FakeEngineHost(current));
        ASSERT_NE(Engine().GetDataFolder(), nullptr);
        // The loader of alias file ids lives while one names it: held over the whole test.
        m_Loader.Set(CSystemDummyFidLoader::Get());
        m_LiveAtStart = CMwNod::GetLiveNodCount() - KeptNods();
    }
    void TearDown() override {
        EXPECT_EQ(CMwNod::GetLiveNodCount() - KeptNods(), m_LiveAtStart)
            << "a nod of the test is left";
        m_Loader.Set(nullptr);
        m_Host.reset();
        CPlugFixture::TearDown();
    }

    CSystemEngine& Engine() { return m_Host->Engine(); }
    // The file ids below the local drive's root: the data folder's and the install folder's.
    u32 KeptNods() { return CountFolderNods(Engine().GetDataFolder()->GetRoot()); }

    void Save(CMwNod* nod, const std::string& name) {
        CSystemArchive saver;
        ASSERT_EQ(saver.SaveNodToFile(m_Temp.Engine(name), nod, nullptr, 0, 7, false, false), 1)
            << name;
    }
    // The nod of the file, loaded under the set given.
    CMwNodRef Load(const std::string& name, const CSystemParamSet* set = nullptr) {
        PushParamSet(set, true);
        CSystemArchive loader;
        CMwNod* out = nullptr;
        loader.LoadNodFromFile(m_Temp.Engine(name), &out, nullptr, kSystemArchiveLoadFull, true);
        PopParamSet();
        return CMwNodRef(out);
    }

    CTempFolder m_Temp;
    std::unique_ptr<CEngineHost> m_Host;
    CMwNodRef m_Loader;
    u32 m_LiveAtStart = 0;
};

// A set of one "Id" record.
CSystemParamSet IdSet(const char* name, u32 value) {
    CSystemParamSet set;
    set.SetParam(CSystemParamId(CMwId::FromName(name), value));
    return set;
}

CPlugSolid* Solid(const CMwNodRef& held) {
    return static_cast<CPlugSolid*>(held.Get());
}

CPlugTree* Named(const char* name) {
    auto* node = new CPlugTree;
    node->SetIdName(name);
    return node;
}

// A node showing a box from the origin to (size, size, size).
CPlugTree* WithBox(CPlugTree* node, f32 size) {
    const CMwNodRef box(new CPlugVisualBoxQuads);
    static_cast<CPlugVisualBoxQuads*>(box.Get())->Generate(Vec3{0.0f, 0.0f, 0.0f},
                                                           Vec3{size, size, size});
    node->SetVisual(static_cast<CPlugVisual*>(box.Get()), nullptr, nullptr, false);
    return node;
}

void SetBits(CPlugTree* node, bool visible, bool pickable, bool collidable) {
    node->SetFlag(CPlugTree::s_IsVisibleBit, visible);
    node->SetFlag(CPlugTree::s_IsPickableBit, pickable);
    node->SetFlag(CPlugTree::s_IsCollidableBit, collidable);
}

std::string Bits(CPlugTree* node) {
    std::string out;
    out += node->HasFlag(CPlugTree::s_IsVisibleBit) ? "V" : "-";
    out += node->HasFlag(CPlugTree::s_IsPickableBit) ? "P" : "-";
    out += node->HasFlag(CPlugTree::s_IsCollidableBit) ? "C" : "-";
    return out;
}

// The ids of the tree in pre-order, separated by "|".
std::string Ids(CPlugTree* node) {
    std::string out = node->m_Id.ToString().GetText();
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        out += "|" + Ids(node->GetChild(i));
    return out;
}

// A solid of one box under a root with the flags and the ids given.
CMwNodRef MakeSolid(const char* root, std::initializer_list<const char*> children, f32 size,
                    bool visible, bool pickable, bool collidable) {
    CMwNodRef solid(new CPlugSolid);
    CPlugTree* tree = WithBox(Named(root), size);
    for (const char* child : children)
        tree->AddChild(Named(child));
    SetBits(tree, visible, pickable, collidable);
    Solid(solid)->SetTree(tree);
    return solid;
}

// The record the used set holds for the light skin; -1 when it holds none.
i64 UsedValue(const CSystemParamSet& used) {
    CSystemParamId query(CMwId::FromName("SolidSkin_Light"), 0);
    return used.GetParam(query) ? i64(query.m_Value) : -1;
}

// The folder from a data folder and a relative path: the components after the first must be
// Media and Solid in any case, with something after them; runs of separators count as one.
TEST_F(PlugSolidSkin, SkinFolderFromPaths) {
    const struct {
        const char16_t* Relative;
        const char16_t* Folder; // null: no skin
    } cases[] = {
        {u"Top\\Media\\Solid\\Cars\\Car.Solid.Zun",
         u"Z:\\d\\Top\\Media\\SolidSkins\\Cars\\Car.Solid.Zun\\"},
        {u"Top\\media\\SOLID\\Car.Solid.Zun", u"Z:\\d\\Top\\Media\\SolidSkins\\Car.Solid.Zun\\"},
        {u"Top\\\\Media\\Solid\\\\\\Cars\\Car.Solid.Zun",
         u"Z:\\d\\Top\\Media\\SolidSkins\\Cars\\Car.Solid.Zun\\"},
        {u"\\Top\\Media\\Solid\\A\\B\\C.Solid.Zun",
         u"Z:\\d\\Top\\Media\\SolidSkins\\A\\B\\C.Solid.Zun\\"},
        {u"Top\\Media\\Solid\\Car.Solid.Zun\\", u"Z:\\d\\Top\\Media\\SolidSkins\\Car.Solid.Zun\\"},
        {u"Top\\Media\\Solid", nullptr},
        {u"Top\\Media\\Car.Solid.Zun", nullptr},
        {u"Top\\Medias\\Solid\\Car.Solid.Zun", nullptr},
        {u"Top\\Solid\\Media\\Car.Solid.Zun", nullptr},
        {u"Top\\Media\\SolidSkins\\Car.Solid.Zun\\Light.Solid.Zun", nullptr},
        {u"Car.Solid.Zun", nullptr},
        {u"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(CClassicWideString(c.Relative)));
        CClassicWideString out(u"stale");
        EXPECT_EQ(CPlugSolid::MakeSkinFolder(u"Z:\\d\\", c.Relative, out), c.Folder != nullptr);
        EXPECT_EQ(Narrow(out), c.Folder ? Narrow(CClassicWideString(c.Folder)) : "");
    }
}

// The folder of solids bound in different ways: to no file, to a memory image, to a file of the
// data folder (loaded plain or under parameters, as an alias of that file), and to a file of the
// install folder outside the data folder.
TEST_F(PlugSolidSkin, SkinFolderOfSolids) {
    {
        const CMwNodRef car = MakeSolid("Car", {}, 1.0f, true, false, false);
        Save(car.Get(), kCarName);
        Save(car.Get(), "Top/Media/Solid/Cars/Out.Solid.Zun");
    }
    const std::string folder =
        Narrow(m_Temp.Engine("GameData/Top/Media/SolidSkins/Cars/Car.Solid.Zun/"));
    const CMwNodRef unbound = MakeSolid("Car", {}, 1.0f, true, false, false);
    // The file id outlives its nod, which lets go of it when it goes.
    CSystemFidMemory memory;
    const CMwNodRef inMemory = MakeSolid("Car", {}, 1.0f, true, false, false);
    memory.SetNod(inMemory.Get());
    // Loaded plain, the file records the light skin off; asked on, it gives an alias (no skin
    // lies there).
    const CMwNodRef plain = Load(kCarName);
    const CSystemParamSet light = IdSet("SolidSkin_Light", 1);
    const CMwNodRef alias = Load(kCarName, &light);
    const CMwNodRef outside = Load("Top/Media/Solid/Cars/Out.Solid.Zun");
    ASSERT_TRUE(plain && alias && outside);
    ASSERT_NE(alias->GetFid(), plain->GetFid());
    EXPECT_EQ(alias->GetFid()->GetMasterFid(), plain->GetFid()) << "an alias of the file";
    const struct {
        const char* What;
        CMwNod* Nod;
        std::string Folder; // empty: no skin
    } cases[] = {
        {"no file", unbound.Get(), ""},
        {"a memory image", inMemory.Get(), ""},
        {"a file of the data folder", plain.Get(), folder},
        {"an alias", alias.Get(), folder},
        {"outside the data folder", outside.Get(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        CClassicWideString out;
        EXPECT_EQ(static_cast<CPlugSolid*>(c.Nod)->GetSkinFolder(out), !c.Folder.empty());
        EXPECT_EQ(Narrow(out), c.Folder);
        CClassicWideString path;
        EXPECT_EQ(static_cast<CPlugSolid*>(c.Nod)->GetSkinPath("Light", path), !c.Folder.empty());
        EXPECT_EQ(Narrow(path), c.Folder.empty() ? "" : c.Folder + "Light.Solid.Zun");
    }
}

// Loaded with the light skin asked for, the car gets a new root: its own tree as child 0, a copy
// of the skin's tree named SolidSkin_Light as child 1 (renamed, as its nodes are, where the car
// has the name already), the three flags joined. The skin file is the one on disk whatever the
// case of its folders, and the skin solid is let go.
TEST_F(PlugSolidSkin, LightSkinFromTheDataFolder) {
    {
        const CMwNodRef car =
            MakeSolid("Car", {"Wheel", "SolidSkin_Light"}, 1.0f, true, false, true);
        Save(car.Get(), kCarName);
        const CMwNodRef skin = MakeSolid("Shell", {"Wheel"}, 3.0f, false, true, false);
        Save(skin.Get(), std::string(kSkinFolder) + "/light.solid.zun");
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(m_Temp.File(kCarFile)))
        << "saved into the folders on disk";
    // The file the solid's skin path leads to is the one find lists, ignoring case.
    const std::string found =
        RunCommand("find '" + m_Temp.Path().string() + "' -iname light.solid.zun");
    EXPECT_EQ(found, m_Temp.File(std::string(kSkinFolder) + "/light.solid.zun") + "\n");

    const CSystemParamSet light = IdSet("SolidSkin_Light", 1);
    const CMwNodRef loaded = Load(kCarName, &light);
    ASSERT_TRUE(loaded && loaded->IsKindOf(CPlugSolid::s_ClassId));
    CPlugSolid& solid = *Solid(loaded);
    CClassicWideString path;
    ASSERT_TRUE(solid.GetSkinPath("Light", path));
    EXPECT_EQ(Narrow(path), Narrow(m_Temp.Engine(kSkinPath)));
    std::string host;
    ASSERT_TRUE(
        platform::ResolveHostPath(std::u16string_view(path.GetText(), path.GetLength()), host));
    EXPECT_EQ(host + "\n", found);

    CPlugTree* root = solid.GetTree();
    ASSERT_TRUE(root);
    EXPECT_EQ(Ids(root), "Id1|Car|Wheel|SolidSkin_Light|SolidSkin_Light_ 1|Wheel_ 1");
    EXPECT_EQ(Bits(root), "VPC");
    ASSERT_EQ(root->GetChildCount(), 2u);
    CPlugTree* own = root->GetChild(0);
    CPlugTree* shell = root->GetChild(1);
    EXPECT_EQ(Bits(own), "V-C");
    EXPECT_EQ(Bits(shell), "-P-");
    ASSERT_TRUE(shell->GetVisual());
    EXPECT_EQ(shell->GetVisual()->m_BBoxHalfDiag.x, 1.5f) << "the skin's box";
    for (CPlugTree* node : {root, own, own->GetChild(0), shell, shell->GetChild(0)})
        EXPECT_EQ(node->m_Solid, &solid);
    EXPECT_EQ(solid.m_Physics.m_PhysicsTree, root);
    EXPECT_EQ(root->m_BoundingBoxHalfDiag.x, 1.5f) << "the box of both trees";
    // The record went into the set the file was loaded under.
    EXPECT_EQ(UsedValue(loaded->GetFid()->m_ParamSet), 1);
    // Nothing holds the skin solid any more.
    CSystemFid* skinFid = Engine().FindFidByFullPath(path, false);
    ASSERT_TRUE(skinFid);
    EXPECT_EQ(skinFid->m_Nod, nullptr);
    for (u32 i = 0; i < skinFid->m_Aliases.m_Count; ++i)
        EXPECT_EQ(skinFid->m_Aliases.m_Items[i]->m_Nod, nullptr);

    // Asked again with neither tree showing nor taking anything: the flags stay clear.
    {
        const CMwNodRef skin = MakeSolid("Shell", {}, 3.0f, false, false, false);
        Save(skin.Get(), std::string(kSkinFolder) + "/light.solid.zun");
    }
    SetBits(root, false, false, false);
    CSystemParamSet offered, used;
    offered.SetParam(CSystemParamId(CMwId::FromName("SolidSkin_Light"), 2));
    solid.ApplyParamSets(&offered, &used);
    EXPECT_EQ(UsedValue(used), 2);
    ASSERT_EQ(solid.GetTree()->GetChildCount(), 2u);
    EXPECT_EQ(solid.GetTree()->GetChild(0), root);
    EXPECT_EQ(Bits(solid.GetTree()), "---");
}

// Without the record, with the value 0, without a tree, without a skin file, with a skin file of
// another class or a skin without a tree, the tree stays as it is; the record asked (or the
// empty query) always goes into the used set.
TEST_F(PlugSolidSkin, NoSkin) {
    {
        const CMwNodRef car = MakeSolid("Car", {}, 1.0f, true, false, false);
        for (const char* name : {"Car", "Bare", "Odd", "Empty"})
            Save(car.Get(), std::string("GameData/Top/media/Solid/Cars/") + name + ".Solid.Zun");
        const CMwNodRef node(Named("Odd"));
        const CMwNodRef empty(new CPlugSolid);
        for (const char* name : {"Odd", "Empty"})
            std::filesystem::create_directories(m_Temp.File(
                std::string("gamedata/Top/media/SOLIDSKINS/cars/") + name + ".Solid.Zun"));
        Save(node.Get(), "GameData/Top/Media/SolidSkins/Cars/Odd.Solid.Zun/Light.Solid.Zun");
        Save(empty.Get(), "GameData/Top/Media/SolidSkins/Cars/Empty.Solid.Zun/Light.Solid.Zun");
    }
    const struct {
        const char* What;
        const char* File; // null: a solid of no file and no tree
        i64 Offered;      // -1: no record
        const char* Log;  // "" when nothing is logged
    } cases[] = {
        {"no record", "Car", -1, ""},
        {"the value 0", "Car", 0, ""},
        {"no tree", nullptr, 1, "a solid without a tree takes no light skin"},
        {"no skin file", "Bare", 1, "no light skin in "},
        {"a skin of another class", "Odd", 1, "not a solid; let go"},
        {"a skin without a tree", "Empty", 1, "no light skin in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const CMwNodRef solid =
            c.File ? Load(std::string("GameData/Top/media/Solid/Cars/") + c.File + ".Solid.Zun")
                   : CMwNodRef(new CPlugSolid);
        ASSERT_TRUE(solid);
        CPlugTree* tree = Solid(solid)->GetTree();
        ASSERT_EQ(tree != nullptr, c.File != nullptr);
        CSystemParamSet offered, used;
        if (c.Offered >= 0)
            offered.SetParam(CSystemParamId(CMwId::FromName("SolidSkin_Light"), u32(c.Offered)));
        const CLogWatch log;
        Solid(solid)->ApplyParamSets(&offered, &used);
        EXPECT_EQ(UsedValue(used), c.Offered < 0 ? 0 : c.Offered);
        EXPECT_EQ(Solid(solid)->GetTree(), tree);
        if (tree) {
            EXPECT_EQ(tree->GetChildCount(), 0u);
        }
        if (*c.Log) {
            EXPECT_NE(log.Since().find(c.Log), std::string::npos) << log.Since();
        } else {
            EXPECT_EQ(log.Since(), "");
        }
    }
}

} // namespace
