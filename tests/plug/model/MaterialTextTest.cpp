// Material description files over a temporary data folder: the lines that make or name a
// material, the collision values, colour and real values, the pictures made into textures (with
// and without a texture folder), the base-name search of materials, the file reader's limits, and
// values that try to reach files outside the data folder.
#include "plug/model/MaterialText.h"

#include "core/base/ClassicLog.h"
#include "plug/PlugStart.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugMaterialCustom.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/PlugShader.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemFids.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"

#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using Fx = CSystemParamFileGpuFx;

template <class T>
T& As(const CMwNodRef& held) {
    return *static_cast<T*>(held.Get());
}

u32 Bits(f32 value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

SMaterialTextFolders Folders(const char16_t* material, const char16_t* texture) {
    return {CClassicWideString(material), CClassicWideString(texture)};
}

// The engine over a temporary install folder with the plug file classes installed (pictures are
// loaded by their extension). Every nod a test makes is gone at its end, but for the file ids
// the engine keeps in its data folder.
class MaterialText : public CInstallFixture<CPlugFixture> {
protected:
    void SetUp() override {
        CInstallFixture::SetUp();
        PlugStart();
        for (const char* folder : {"Sub", "Mat/Image", "A/Deeper", "b"})
            std::filesystem::create_directories(HostFile(folder));
        SaveModel("Stone.Material.Zun", 0x01AB5678);
        SaveModel("Sub/Metal.Material.Zun", 0x000E0000);
        // The loader that alias file ids share lives while one names it: held over the whole
        // test, it counts the same at both ends.
        m_Loader.Set(CSystemDummyFidLoader::Get());
        m_LiveAtStart = CMwNod::GetLiveNodCount() - CountDataFids();
    }
    void TearDown() override {
        EXPECT_EQ(CMwNod::GetLiveNodCount() - CountDataFids(), m_LiveAtStart)
            << "a nod of the test is left";
        m_Loader.Set(nullptr);
        PlugStop();
        CInstallFixture::TearDown();
    }

    // The nods the engine keeps in its data folder.
    u32 CountDataFids() { return CountFolderNods(Engine().GetDataFolder()); }

    // A model material with the flag word and an inline shader of one layer "Diffuse", saved as
    // a file (of the data folder unless an engine path is given) without becoming its file id.
    void SaveModel(const std::string& name, u32 flags) { SaveModelAt(Name(name), flags); }
    void SaveModelAt(const CClassicWideString& path, u32 flags) {
        const CMwNodRef shader(new CPlugShaderApply);
        CPlugBitmapApply* layer =
            As<CPlugShaderApply>(shader).AddLayer(nullptr, GxTexOp_Modulate, 0);
        ASSERT_NE(layer, nullptr);
        layer->m_Name.SetFromName("Diffuse");
        const CMwNodRef model(new CPlugMaterial);
        As<CPlugMaterial>(model).SetDeviceShader(&As<CPlugShader>(shader), 0);
        As<CPlugMaterial>(model).m_MaterialFlags = flags;
        Save(model.Get(), path);
    }
    void Save(CMwNod* nod, const CClassicWideString& path) {
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveNodToFile(path, nod, nullptr, 0, 7, false, false), 1) << Narrow(path);
    }
    CMwNodRef Parse(const std::string& text, const SMaterialTextFolders& folders = {},
                    CPlugMaterial* material = nullptr) {
        return CMwNodRef(
            ParseMaterialText(CClassicStringRef(text.data(), u32(text.size())), folders, material));
    }
    // The material file's nod as the engine loads it.
    CMwNodRef LoadFile(const std::string& name) {
        CSystemArchive loader;
        CMwNod* out = nullptr;
        loader.LoadNodFromFile(Name(name), &out, nullptr, 7, true);
        return CMwNodRef(out);
    }
    void Picture(const std::string& name, const std::string& colour) {
        std::filesystem::create_directories(std::filesystem::path(HostFile(name)).parent_path());
        RunCommand("convert -size 8x8 xc:'" + colour + "' " + HostFile(name));
    }

    u32 m_LiveAtStart = 0;
    CMwNodRef m_Loader;
};

// A material with a custom material of its own (no model, no shader, so values are stored as
// they come): slots "Diffuse" twice and "Detail", colour records "Tint" and "Shine", real records
// "Gloss" and "Shine", and the slot "Shine" too.
struct CPrepared {
    CPrepared() {
        auto& c = As<CPlugMaterialCustom>(custom);
        for (const char* name : {"Diffuse", "Diffuse", "Detail", "Shine"})
            c.m_BitmapSlots.emplace_back(CMwId::FromName(name), nullptr);
        c.m_LoadFxColors.emplace_back(CMwId::FromName("Tint"));
        c.m_LoadFxColors.emplace_back(CMwId::FromName("Shine"));
        c.m_LoadFxReals.emplace_back(CMwId::FromName("Gloss"));
        c.m_LoadFxReals.emplace_back(CMwId::FromName("Shine"));
        Material().SetCustomMaterial(&c);
    }
    CPlugMaterial& Material() { return As<CPlugMaterial>(material); }
    CPlugMaterialCustom& Custom() { return As<CPlugMaterialCustom>(custom); }
    CSystemFid* SlotFid(u32 slot) { return Custom().m_BitmapSlots[slot].m_BitmapFid; }

    CMwNodRef material{new CPlugMaterial};
    CMwNodRef custom{new CPlugMaterialCustom};
};

// The lines that make or name a material and the collision values, one table. The model "Stone"
// lies in the data folder, "Metal" in its sub-folder "Sub\"; "Plain" is a shader file only.
TEST_F(MaterialText, MakesAndNamesMaterials) {
    {
        const CMwNodRef shader(new CPlugShaderApply);
        Save(shader.Get(), Name("Plain.Shader.Zun"));
    }
    struct Case {
        const char* text;
        const char* model; // the model of the new material, "=" for the named Stone, or null
        u32 low16;         // the collision bits of a new material
    };
    const Case cases[] = {
        {"CollisionId=Turbo\r\n", nullptr, 0},
        {"Model=Stone\r\nCollisionType=Wall\nCollisionId=Turbo2", "Stone", 26 | 1 << 8},
        {"Model=Stone\nCollisionId=Sand\nCollisionId=Gravel", "Stone", 5 | 3 << 8},
        {"Model=Stone", "Stone", 0 | 3 << 8},
        {"model=STONE\r\r\n\ncollisionid=wetgrass\r\ncollisiontype=BUMPER\n", "Stone", 20 | 5 << 8},
        {"CollisionId=Sand\nModel=Stone\nCollisionType=Platform", "Stone", 0 | 4 << 8},
        {"Model =Stone", nullptr, 0},
        {"Model= Stone", nullptr, 0},
        {"Model=Stone=Metal\nCollisionId=Ice=Rock", "Stone", 3 | 3 << 8},
        {"Model=\nModel\nModel=Nowhere", nullptr, 0},
        {"Model=Nowhere\nModel=Metal", "Metal", 0 | 3 << 8},
        {"Model=Sub\\Metal\nCollisionType=Actor", "Metal", 0 | 2 << 8},
        {"Model=Stone\nModel=Metal\nName=Metal", "Stone", 0 | 3 << 8},
        {"Model=Plain", nullptr, 0},
        {"Name=Stone\nCollisionId=Ice\nModel=Metal", "=", 0},
        {"Name=Nowhere\nModel=Metal", "Metal", 0 | 3 << 8},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const CMwNodRef stone = LoadFile("Stone.Material.Zun");
        const CMwNodRef metal = LoadFile("Sub/Metal.Material.Zun");
        ASSERT_TRUE(stone && metal);
        const CMwNodRef result = Parse(test.text);
        if (!test.model) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result && result->IsKindOf(CPlugMaterial::s_ClassId));
        auto& m = As<CPlugMaterial>(result);
        if (std::string(test.model) == "=") {
            // The named material itself, its flag word untouched.
            EXPECT_EQ(result.Get(), stone.Get());
            EXPECT_EQ(m.m_MaterialFlags, 0x01AB5678u);
            continue;
        }
        const CMwNodRef& model = std::string(test.model) == "Stone" ? stone : metal;
        EXPECT_EQ(m.GetModel(), model.Get());
        const u32 upper = As<CPlugMaterial>(model).m_MaterialFlags & 0xFFFF0000;
        EXPECT_EQ(m.m_MaterialFlags, upper | test.low16);
        // The model's shader entry, loaded, and an empty custom material of its own.
        ASSERT_EQ(m.GetDeviceShaderCount(), 1u);
        EXPECT_NE(m.GetDeviceShader(0).GetShader(), nullptr);
        ASSERT_NE(m.GetCustomMaterial(), nullptr);
        EXPECT_EQ(m.GetCustomMaterial()->m_OwnerMaterial, &m);
    }
}

// Bare names are searched below the data folder after a refresh from disk, folder by folder in
// pre-order with sub-folders ignoring case; a path names its file. Found is only ever answered
// with a material of the class.
TEST_F(MaterialText, LookupNamedMaterial) {
    SaveModel("b/Twin.Material.Zun", 0x00000001);
    SaveModel("A/Twin.Material.Zun", 0x00000002);
    SaveModel("A/Deeper/Late.Material.Zun", 0x00000003);
    SaveModel("Late.Material.Zun", 0x00000004);
    {
        const CMwNodRef shader(new CPlugShaderApply);
        Save(shader.Get(), Name("Sub/Shade.Material.Zun"));
    }
    WriteWholeFile(HostFile("Sub/Broken.Material.Zun"), "not an archive");
    // A file the tree does not hold yet is found by base name only after the refresh.
    SaveModel("Sub/Fresh.Material.Zun", 0x00000005);
    struct Case {
        const char* name;
        bool refresh;
        u32 flags; // 0: not found
    };
    const Case cases[] = {
        {"Fresh", false, 0},
        {"fresh", true, 0x5},
        {"Twin", false, 0x2},
        {"late", false, 0x4},
        {"A\\Deeper\\Late", false, 0x3},
        {"b\\twin", false, 0x1},
        {"Sub\\Shade", false, 0},
        {"Shade", false, 0},
        {"Sub\\Broken", false, 0},
        {"Broken", false, 0},
        {"Sub\\Nowhere", false, 0},
        {"Twin.Material", false, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CMwNodRef found;
        found.Set(new CPlugMaterial); // replaced whatever the answer
        const bool answer =
            LookupNamedMaterial(test.name, CPlugMaterial::s_ClassId, found, test.refresh);
        EXPECT_EQ(answer, test.flags != 0);
        EXPECT_EQ(bool(found), answer);
        if (answer) {
            ASSERT_TRUE(found->IsKindOf(CPlugMaterial::s_ClassId));
            EXPECT_EQ(As<CPlugMaterial>(found).m_MaterialFlags, test.flags);
        }
    }
}

// Colour values against Python's integer conversions (saturating, text after the digits ending
// the number) and its single-precision division, to the last bit; each is also read through a
// description into a colour record.
TEST_F(MaterialText, ColourValuesMatchReference) {
    const std::vector<std::string> notations = {"0",
                                                "1",
                                                "255",
                                                "4294967295",
                                                "4294967296",
                                                "99999999999999999999",
                                                "0x80FF0000",
                                                "0X80ff0000",
                                                "0xFFFFFFFF",
                                                "0x100000000",
                                                "0x0000000000000000FF",
                                                "0x",
                                                "0xg1",
                                                "0x1G",
                                                "0777",
                                                "0778",
                                                "08",
                                                "00000000001",
                                                "037777777777",
                                                "040000000000",
                                                "12abc",
                                                "  42",
                                                "\t0x10",
                                                "+5",
                                                "-1",
                                                "abc",
                                                "1 5",
                                                "0x7f 00",
                                                "16777215",
                                                "3.5"};
    ASSERT_EQ(notations.size(), 30u);
    std::string list;
    for (const std::string& n : notations)
        list += n + "\n";
    WriteWholeFile(m_Temp.File("notations.txt"), list);
    std::istringstream reference(RunPython(
        m_Temp,
        "import re, struct, sys\n"
        "for text in open(sys.argv[1], encoding='latin-1').read().split('\\n')[:-1]:\n"
        "    m = re.match(r'[ \\t\\v\\f]*(?:0[xX]([0-9a-fA-F]+)|(0[0-7]*)|([0-9]*))', text)\n"
        "    if m.group(1) is not None: v = int(m.group(1), 16)\n"
        "    elif m.group(2) is not None: v = int(m.group(2), 8)\n"
        "    else: v = int(m.group(3) or '0')\n"
        "    v = min(v, 0xFFFFFFFF)\n"
        "    b, g, r, a = [(v >> s) & 0xFF for s in (0, 8, 16, 24)]\n"
        "    bits = [struct.unpack('<I', struct.pack('<f', c / 255))[0] for c in (r, g, b, a)]\n"
        "    print(v, *bits)\n",
        m_Temp.File("notations.txt")));
    for (const std::string& notation : notations) {
        SCOPED_TRACE("\"" + notation + "\"");
        u32 value = 0, x = 0, y = 0, z = 0, w = 0;
        ASSERT_TRUE(reference >> value >> x >> y >> z >> w);
        EXPECT_EQ(ParseMaterialColor(notation), value);
        const Vec4 colour = MaterialColorToVec4(ParseMaterialColor(notation));
        EXPECT_EQ(Bits(colour.x), x);
        EXPECT_EQ(Bits(colour.y), y);
        EXPECT_EQ(Bits(colour.z), z);
        EXPECT_EQ(Bits(colour.w), w);
        CPrepared prepared;
        EXPECT_EQ(Parse("Tint=" + notation, {}, &prepared.Material()).Get(),
                  prepared.material.Get());
        const Fx& tint = prepared.Custom().m_LoadFxColors[0];
        EXPECT_FALSE(tint.IsDefault());
        EXPECT_EQ(std::memcmp(&tint.GetValues()[0], &colour, sizeof colour), 0);
    }
    // The described example: 0x80FF0000 is opaque-ish red, (1, 0, 0, 128 / 255) as R, G, B, A.
    const Vec4 red = MaterialColorToVec4(ParseMaterialColor("0x80FF0000"));
    EXPECT_EQ(red.x, 1.0f);
    EXPECT_EQ(red.y, 0.0f);
    EXPECT_EQ(red.z, 0.0f);
    EXPECT_NEAR(red.w, 0.502f, 0.0005f);
}

// Real values are read as engine reals and given to all four components; text that is not a
// number leaves the record as it was. A key naming a slot, a colour and a real record acts as
// all three, and the collision keys still apply to a material given from the start.
TEST_F(MaterialText, RealsAndKeysOfSeveralKinds) {
    const struct {
        const char* value;
        bool stored;
        f32 real;
    } reals[] = {{"0.25", true, 0.25f}, {"1 5", true, 15.0f}, {"-2.5e1", true, -25.0f},
                 {"1d2", true, 100.0f}, {"abc", false, 0},    {"0", true, 0.0f}};
    for (const auto& test : reals) {
        SCOPED_TRACE(test.value);
        CPrepared prepared;
        Parse(std::string("gloss=") + test.value, {}, &prepared.Material());
        const Fx& gloss = prepared.Custom().m_LoadFxReals[0];
        EXPECT_EQ(gloss.IsDefault(), !test.stored);
        if (test.stored) {
            const Vec4 v = gloss.GetValues()[0];
            EXPECT_TRUE(v.x == test.real && v.y == test.real && v.z == test.real &&
                        v.w == test.real);
        }
    }

    Picture("Mat/255.tga", "#0000FF");
    CPrepared prepared;
    const CMwNodRef result =
        Parse("SHINE=255.tga\nCollisionId=Snow", Folders(u"Mat\\", u""), &prepared.Material());
    ASSERT_EQ(result.Get(), prepared.material.Get());
    // The slot shows the picture's texture; the colour reads 255 (blue), the real 255.
    CSystemFid* texture = prepared.SlotFid(3);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture, Engine().GetDataFolder()->FindFid(u"Mat\\255.Texture.Zun", false));
    const Vec4 colour = prepared.Custom().m_LoadFxColors[1].GetValues()[0];
    EXPECT_TRUE(colour.x == 0 && colour.y == 0 && colour.z == 1 && colour.w == 0);
    const Vec4 real = prepared.Custom().m_LoadFxReals[1].GetValues()[0];
    EXPECT_TRUE(real.x == 255 && real.w == 255);
    EXPECT_EQ(prepared.Material().m_MaterialFlags, (0x000E0000u | 21 | 3 << 8));
}

// Pictures become textures beside them (an "Image\" folder left out), which the first slot of
// the name shows; an existing texture is taken as it is. The textures hold the pictures as
// ImageMagick reads them.
TEST_F(MaterialText, PicturesBecomeTextures) {
    Picture("Mat/Image/Rock.tga", "red");
    Picture("Mat/Image/Sky.jpg", "#2050C0");
    Picture("Mat/Leaf.tga", "#00FF00");
    WriteWholeFile(HostFile("Mat/Notes.tga.txt"), "Model=Stone\n");
    const SMaterialTextFolders folders = Folders(u"Mat\\", u"");
    {
        CPrepared prepared;
        Parse("Diffuse=Image\\Rock.tga\nDetail=Image\\Sky.jpg\nShine=Notes.tga.txt", folders,
              &prepared.Material());
        EXPECT_EQ(prepared.SlotFid(0),
                  Engine().GetDataFolder()->FindFid(u"Mat\\Rock.Texture.Zun", false));
        EXPECT_NE(prepared.SlotFid(0), nullptr);
        EXPECT_EQ(prepared.SlotFid(1), nullptr) << "only the first slot of the name";
        EXPECT_EQ(prepared.SlotFid(2),
                  Engine().GetDataFolder()->FindFid(u"Mat\\Sky.Texture.Zun", false));
        EXPECT_NE(prepared.SlotFid(2), nullptr);
        EXPECT_EQ(prepared.SlotFid(3), nullptr) << "not a picture";
        EXPECT_FALSE(std::filesystem::exists(HostFile("Mat/Notes.Texture.Zun")));
    }
    for (const char* name : {"Rock", "Sky"}) {
        SCOPED_TRACE(name);
        const std::string picture =
            HostFile(std::string("Mat/Image/") + name + (name[0] == 'R' ? ".tga" : ".jpg"));
        std::istringstream size(RunCommand("identify -format '%w %h' " + picture));
        u32 width = 0, height = 0;
        ASSERT_TRUE(size >> width >> height);
        // "0,0: (r,g,b)  #RRGGBB  name"
        const std::string text = RunCommand("convert " + picture + " -depth 8 -crop 1x1+0+0 txt:-");
        const size_t open = text.find("0,0: (");
        ASSERT_NE(open, std::string::npos) << text;
        u32 r = 0, g = 0, b = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + open, "0,0: (%u,%u,%u", &r, &g, &b), 3) << text;

        CSystemFid* fid =
            FindMaterialTexture(Wide(std::string("Mat\\") + name + ".Texture.Zun"), true);
        ASSERT_NE(fid, nullptr);
        const CMwNodRef texture = LoadFidInFull(fid);
        ASSERT_TRUE(texture && texture->IsKindOf(CPlugBitmap::s_ClassId));
        CPlugFileImg* image = As<CPlugBitmap>(texture).GetImage();
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->EnsureLoaded(), 1);
        EXPECT_EQ(image->m_Width, width);
        EXPECT_EQ(image->m_Height, height);
        u32 pixel = 0;
        image->GetPixel(&pixel, 0, 0, 0, 0);
        EXPECT_EQ((pixel >> 16) & 0xFF, r);
        EXPECT_EQ((pixel >> 8) & 0xFF, g);
        EXPECT_EQ(pixel & 0xFF, b);
    }
    // Lookup only finds existing textures; an existing texture is taken without being made
    // again, also when its picture changed.
    EXPECT_EQ(FindMaterialTexture(u"Mat\\Leaf.tga", true), nullptr);
    const std::string rock = ReadWholeFile(HostFile("Mat/Rock.Texture.Zun"));
    Picture("Mat/Image/Rock.tga", "blue");
    CPrepared again;
    Parse("Detail=Image\\Rock.tga\nDiffuse=Leaf.tga\nDetail=Image\\Missing.tga", folders,
          &again.Material());
    EXPECT_EQ(again.SlotFid(2), Engine().GetDataFolder()->FindFid(u"Mat\\Rock.Texture.Zun", false));
    EXPECT_EQ(ReadWholeFile(HostFile("Mat/Rock.Texture.Zun")), rock);
    EXPECT_NE(again.SlotFid(0), nullptr);
    EXPECT_TRUE(std::filesystem::exists(HostFile("Mat/Leaf.Texture.Zun")));
    EXPECT_EQ(FindMaterialTexture(u"Mat\\Image\\Missing.tga", false), nullptr);
    // Without a material folder the value is relative to the data folder.
    CPrepared plain;
    Parse("Diffuse=Mat\\Leaf.tga", {}, &plain.Material());
    EXPECT_EQ(plain.SlotFid(0), again.SlotFid(0));
}

// With a texture folder the picture is copied first (its folders made, an older copy
// overwritten) and the texture made beside the copy. A copy that fails is logged and the slot
// gets no texture, even when one is there already.
TEST_F(MaterialText, TextureFolderCopies) {
    Picture("Mat/Image/Rock.tga", "red");
    std::filesystem::create_directories(HostFile("Tex/Image"));
    WriteWholeFile(HostFile("Tex/Image/Rock.tga"), "an older copy");
    const SMaterialTextFolders folders = Folders(u"Mat\\", u"Tex\\");
    {
        CPrepared prepared;
        Parse("Diffuse=Image\\Rock.tga", folders, &prepared.Material());
        EXPECT_EQ(ReadWholeFile(HostFile("Tex/Image/Rock.tga")),
                  ReadWholeFile(HostFile("Mat/Image/Rock.tga")));
        ASSERT_NE(prepared.SlotFid(0), nullptr);
        EXPECT_EQ(prepared.SlotFid(0),
                  Engine().GetDataFolder()->FindFid(u"Tex\\Rock.Texture.Zun", false));
        EXPECT_FALSE(std::filesystem::exists(HostFile("Mat/Rock.Texture.Zun")));
    }
    // Folders missing on the way are made.
    {
        CPrepared prepared;
        Parse("Detail=Image\\Rock.tga", Folders(u"Mat\\", u"New\\Deep\\"), &prepared.Material());
        EXPECT_NE(prepared.SlotFid(2), nullptr);
        EXPECT_TRUE(std::filesystem::exists(HostFile("New/Deep/Image/Rock.tga")));
        EXPECT_TRUE(std::filesystem::exists(HostFile("New/Deep/Rock.Texture.Zun")));
    }
    // A read-only copy is not replaced: logged, and no texture although one exists.
    ASSERT_EQ(chmod(HostFile("Tex/Image/Rock.tga").c_str(), 0444), 0);
    Picture("Mat/Image/Rock.tga", "blue");
    {
        CPrepared prepared;
        const CLogWatch log;
        Parse("Diffuse=Image\\Rock.tga", folders, &prepared.Material());
        EXPECT_EQ(prepared.SlotFid(0), nullptr);
        EXPECT_NE(log.Since().find("the picture \"Mat\\Image\\Rock.tga\" could not be copied "
                                   "to \"Tex\\Image\\Rock.tga\"; no texture"),
                  std::string::npos)
            << log.Since();
    }
    // A missing picture cannot be copied either.
    CPrepared prepared;
    Parse("Diffuse=Image\\Missing.tga", folders, &prepared.Material());
    EXPECT_EQ(prepared.SlotFid(0), nullptr);
    EXPECT_FALSE(std::filesystem::exists(HostFile("Tex/Image/Missing.tga")));
}

// Values and folders that would reach outside the data folder are refused with a log line naming
// the key: no copy, load or save leaves it. A material and a picture lie just outside, where
// each of these would have found or written them. Afterwards the install folder holds exactly
// the files the tests made.
TEST_F(MaterialText, NothingLeavesTheDataFolder) {
    SaveModelAt(m_Temp.Engine("Outside.Material.Zun"), 0x000E0007);
    RunCommand("convert -size 8x8 xc:red " + m_Temp.File("Evil.tga"));
    Picture("Mat/Image/Rock.tga", "red");
    WriteWholeFile(m_Temp.File("Outside.Material.txt"), "Model=Stone\n");
    struct Case {
        const char* text;
        const char16_t* materialFolder;
        const char16_t* textureFolder;
    };
    const Case cases[] = {
        {"Model=..\\Outside", u"", u""},
        {"Name=..\\Outside", u"", u""},
        {"Model=Sub\\..\\..\\Outside", u"", u""},
        {"Model=Z:\\Outside", u"", u""},
        {"Model=\\Outside", u"", u""},
        {"Model=../Outside", u"", u""},
        {"Model=Stone\nDiffuse=..\\Evil.tga", u"", u""},
        {"Model=Stone\nDiffuse=Image\\..\\..\\..\\Evil.tga", u"Mat\\", u""},
        {"Model=Stone\nDiffuse=Image/Rock.tga", u"Mat\\", u""},
        {"Model=Stone\nDiffuse=Image\\Rock.tga", u"..\\GameData\\Mat\\", u""},
        {"Model=Stone\nDiffuse=Image\\Rock.tga", u"Mat\\", u"..\\"},
        {"Model=Stone\nDiffuse=Image\\Rock.tga", u"Mat\\", u"C:\\Temp\\"},
        {"Model=Stone\nDiffuse=.\\Evil.tga", u".", u""},
        {"Model=Stone\nDiffuse=.\\Evil.tga", u"", u"."},
        {"Model=Stone\nDiffuse=Evil.tga", u"Mat\\", u"\\"},
        {"Model=Stone\nDiffuse=Image\\Rock.tga\x01", u"Mat\\", u""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        CPrepared prepared;
        const CLogWatch log;
        const std::string text(test.text);
        const bool model = text.find("Diffuse") == std::string::npos;
        const CMwNodRef result = Parse(text, Folders(test.materialFolder, test.textureFolder),
                                       model ? nullptr : &prepared.Material());
        if (model) {
            EXPECT_FALSE(result);
            EXPECT_NE(log.Since().find("would leave the data folder; ignored"), std::string::npos)
                << log.Since();
            continue;
        }
        EXPECT_EQ(prepared.SlotFid(0), nullptr);
        EXPECT_NE(log.Since().find("MaterialText: the line \"Diffuse\" names"), std::string::npos)
            << log.Since();
    }
    // The description file itself, and the texture search, by the same rule.
    for (const auto& [name, folder] : {std::pair{u"..\\Outside.Material.txt", u""},
                                       std::pair{u"Outside.Material.txt", u"..\\"}}) {
        const CLogWatch log;
        EXPECT_EQ(LoadMaterialText(name, Folders(folder, u"")), nullptr);
        EXPECT_NE(log.Since().find("would leave the data folder"), std::string::npos);
    }
    EXPECT_EQ(FindMaterialTexture(u"..\\Evil.tga", false), nullptr);
    EXPECT_EQ(FindMaterialTexture(u"Mat\\..\\..\\Evil.tga", false), nullptr);

    // The install folder as the tests left it.
    const std::string listing = RunCommand("cd " + m_Temp.File("") +
                                           " && find . -path ./script.py -prune -o -type f "
                                           "-print | LC_ALL=C sort");
    EXPECT_EQ(listing, "./Evil.tga\n"
                       "./GameData/Mat/Image/Rock.tga\n"
                       "./GameData/Stone.Material.Zun\n"
                       "./GameData/Sub/Metal.Material.Zun\n"
                       "./Outside.Material.Zun\n"
                       "./Outside.Material.txt\n");
}

// The description file: read whole and parsed; a missing one logs "File not found" and its path;
// one past the size limit is refused with a log line.
TEST_F(MaterialText, LoadMaterialText) {
    WriteWholeFile(HostFile("Mat/Rock.Material.txt"), "Model=Stone\r\nCollisionId=Rock\r\n");
    const SMaterialTextFolders folders = Folders(u"Mat\\", u"");
    {
        const CMwNodRef material(LoadMaterialText(u"Rock.Material.txt", folders));
        ASSERT_TRUE(material);
        EXPECT_EQ(As<CPlugMaterial>(material).m_MaterialFlags & 0xFFFF, 12u | 3 << 8);
    }
    {
        const CLogWatch log;
        EXPECT_EQ(LoadMaterialText(u"Gone.Material.txt", folders), nullptr);
        const std::string path = Narrow(Name("Mat\\Gone.Material.txt"));
        EXPECT_NE(log.Since().find("File not found " + path + "\r\n"), std::string::npos)
            << log.Since();
        // A folder is not a file.
        EXPECT_EQ(LoadMaterialText(u"Image", folders), nullptr);
    }
    // Exactly at the limit it is read; one byte more is refused.
    std::string text = "Model=Stone\n";
    text.resize(kMaxMaterialTextSize, '#');
    WriteWholeFile(HostFile("Mat/Big.Material.txt"), text);
    const CMwNodRef big(LoadMaterialText(u"Big.Material.txt", folders));
    EXPECT_TRUE(big);
    text.push_back('#');
    WriteWholeFile(HostFile("Mat/Big.Material.txt"), text);
    const CLogWatch log;
    EXPECT_EQ(LoadMaterialText(u"Big.Material.txt", folders), nullptr);
    EXPECT_NE(log.Since().find("is larger than 1048576 bytes; not read"), std::string::npos)
        << log.Since();
}

// The path rule on its own.
TEST_F(MaterialText, DataFolderPaths) {
    const struct {
        const char16_t* path;
        bool inside;
    } cases[] = {{u"", true},
                 {u"Rock.tga", true},
                 {u"Image\\Rock.tga", true},
                 {u"a\\..b\\c..\\...\\.\\x", true},
                 {u"..", false},
                 {u"a\\..", false},
                 {u"a\\..\\b", false},
                 {u"..\\b", false},
                 {u"a\\\\..\\\\b", false},
                 {u"\\a", false},
                 {u"C:x", false},
                 {u"a\\b:c", false},
                 {u"a/b", false},
                 {u"a\tb", false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(Narrow(CClassicWideString(test.path)));
        EXPECT_EQ(IsDataFolderPath(test.path), test.inside);
    }
    const char16_t withNul[] = {u'a', 0, u'.', u'.', 0};
    EXPECT_FALSE(IsDataFolderPath(CClassicWideStringRef(withNul, 4)));
}

} // namespace
