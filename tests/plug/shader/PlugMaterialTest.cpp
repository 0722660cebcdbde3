// Materials: the device key a shader needs, the entries kept sorted, the choice by device level
// with its fallback, the lazy loads through the custom material, the model and custom-material
// links with their refusals, the day and night files, the absorbed properties effects, and the
// chunks. Custom materials: the owner link, the published parameter set, and edits that change
// the one material they are made through.
#include "plug/shader/PlugMaterial.h"

#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicString.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugBitmapMembers.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/shader/PlugMaterialCustom.h"
#include "plug/shader/PlugMaterialFx.h"
#include "plug/shader/PlugShaderPass.h"
#include "system/archive/SystemArchive.h"
#include "system/config/GpuInfo.h"
#include "system/config/SystemConfig.h"
#include "system/config/SystemConfigDisplay.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

// An effect of the material-properties class, which the system itself does not define: it hands
// out the property word it is given. Listed only in s_PropertiesClassList.
class CTestPropertiesFx : public CPlugMaterialFx {
    MW_DECLARE_CLASS(CTestPropertiesFx, CPlugMaterialFx, CPlugMaterial::s_MaterialPropertiesClassId)
public:
    u32 GetCapabilities() override { return 0; }
    bool GetMaterialProperties(u32& word) override {
        word = m_Word;
        return true;
    }
    // Visible, shadow caster, collision type 2 and id 3; bit 16 set.
    u32 m_Word = 0x00070203;
};

MW_DEFINE_CLASS(CTestPropertiesFx, MwFactory<CTestPropertiesFx>, MW_NO_MEMBERS, MW_NO_CHUNKS);

// A shader that reads the ShaderFlags record in force while it loads, as the consumers of a
// custom material's records do: it records it in its load set (an empty one when there is none,
// so that its file loaded under another record gives another nod) and keeps what it saw.
class CTestParamShader : public CTestShader {
    MW_DECLARE_CLASS(CTestParamShader, CTestShader, 0x09FF9000)
public:
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override {
        CSystemParamShaderFlags query;
        if (current)
            current->GetParam(query);
        if (load)
            load->SetParam(query);
        m_SeenOverride = query.OverrideFlags;
    }
    u32 m_SeenOverride = 0;
};

MW_DEFINE_CLASS(CTestParamShader, MwFactory<CTestParamShader>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

constinit CMwClassInfo* const s_PropertiesClasses[] = {&CTestPropertiesFx::s_ClassInfo};
constinit const CMwClassList s_PropertiesClassList = {s_PropertiesClasses, 1};
constinit CMwClassInfo* const s_ParamShaderClasses[] = {&CTestParamShader::s_ClassInfo};
constinit const CMwClassList s_ParamShaderClassList = {s_ParamShaderClasses, 1};

class PlugMaterial : public CShaderFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(s_ParamShaderClassList);
        CShaderFixture::SetUp();
        // The loader alias file ids share lives while one names it: held over the whole test, it
        // counts the same at both ends.
        m_Loader.Set(CSystemDummyFidLoader::Get());
        m_LiveAtStart = CMwNod::GetLiveNodCount();
    }
    void TearDown() override {
        CShaderFixture::TearDown();
        m_Loader.Set(nullptr);
    }
    // Saves the nod as a file of the data folder, which becomes its file id.
    CSystemFid* SaveFile(CMwNod* nod, const std::string& name) {
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveNodToFile(Name(name), nod, nullptr, 0, 7, false, true), 1);
        return nod->GetFid();
    }
    // The file ids the engine keeps in its data folder: the leaves and their aliases.
    u32 CountDataFids() {
        CFastBuffer<CSystemFid*> leaves;
        Engine().GetDataFolder()->CollectFids(leaves, false);
        std::set<CSystemFid*> seen;
        std::vector<CSystemFid*> pending(leaves.m_Items, leaves.m_Items + leaves.m_Count);
        leaves.FreeItems();
        while (!pending.empty()) {
            CSystemFid* fid = pending.back();
            pending.pop_back();
            if (seen.insert(fid).second)
                pending.insert(pending.end(), fid->m_Aliases.m_Items,
                               fid->m_Aliases.m_Items + fid->m_Aliases.m_Count);
        }
        return u32(seen.size());
    }
    CMwNodRef LoadFile(const std::string& name) {
        CSystemArchive loader;
        CMwNod* out = nullptr;
        EXPECT_EQ(loader.LoadNodFromFile(Name(name), &out, nullptr, 7, true), 1);
        return CMwNodRef(out);
    }

    // The files of one model: plain bitmaps "Base", "Blue" and "Red", a vertex program with
    // the tunable constant "Tint" (held loaded with its script, so that every load of the
    // shader finds the constant), the applied shader "Model.Shader.Zun" whose layer "Diffuse"
    // shows Base and whose one pass runs the program, and the model material of that shader,
    // "Model.Material.Zun". Another tag names other files; the pass and the layer may be saved
    // as files of their own first ("<tag>.Pass.Zun", "<tag>.Layer.Zun").
    struct SModelFiles {
        CSystemFid* Base = nullptr;
        CSystemFid* Blue = nullptr;
        CSystemFid* Red = nullptr;
        CSystemFid* Shader = nullptr;
        CMwNodRef Program;
    };
    SModelFiles SaveModelFiles(const std::string& tag = "Model", bool passFile = false,
                               bool layerFile = false);

    CMwNodRef m_Loader;
};

template <class T>
T& As(const CMwNodRef& held) {
    return *static_cast<T*>(held.Get());
}

PlugMaterial::SModelFiles PlugMaterial::SaveModelFiles(const std::string& tag, bool passFile,
                                                       bool layerFile) {
    SModelFiles files;
    std::vector<CMwNodRef> bitmaps;
    for (const auto& [fid, name, colour] :
         {std::tuple{&files.Base, "Base.Texture.Zun", Vec4{1, 1, 1, 1}},
          std::tuple{&files.Blue, "Blue.Texture.Zun", Vec4{0, 0, 1, 1}},
          std::tuple{&files.Red, "Red.Texture.Zun", Vec4{1, 0, 0, 1}}}) {
        const CMwNodRef image(new CPlugFileGen);
        As<CPlugFileGen>(image).GeneratePlain(colour, 4, 4, 4);
        const CMwNodRef& bitmap = bitmaps.emplace_back(new CPlugBitmap);
        As<CPlugBitmap>(bitmap).SetImage(&As<CPlugFileImg>(image));
        *fid = SaveFile(bitmap.Get(), name);
    }
    files.Program.Set(new CTestGpuProgramV);
    auto& program = As<CTestGpuProgramV>(files.Program);
    LoadFxEntry tint;
    EXPECT_TRUE(LoadFxEntry::Make(CMwId::FromName("Tint"), 4, 1, 0, 1, 0, tint));
    program.m_Script.m_Result.LoadFx = {tint};
    program.m_Script.m_Result.LoadFxDefaults = {Vec4{0, 0, 0, 1}};
    SaveFile(&program, tag + ".TestVp.Zun");
    const CMwNodRef shader(new CPlugShaderApply);
    auto& apply = As<CPlugShaderApply>(shader);
    CPlugBitmapApply* layer = apply.AddLayer(&As<CPlugBitmap>(bitmaps[0]), GxTexOp_Modulate, 0);
    EXPECT_NE(layer, nullptr);
    if (layer) {
        layer->m_Name.SetFromName("Diffuse");
        if (layerFile)
            SaveFile(layer, tag + ".Layer.Zun");
    }
    const CMwNodRef pass(new CPlugShaderPass);
    EXPECT_TRUE(As<CPlugShaderPass>(pass).SetProgram(CPlugShaderPass::Vertex, &program));
    if (passFile)
        SaveFile(pass.Get(), tag + ".Pass.Zun");
    apply.AddPass(&As<CPlugShaderPass>(pass));
    files.Shader = SaveFile(shader.Get(), tag + ".Shader.Zun");
    const CMwNodRef model(new CPlugMaterial(&apply));
    SaveFile(model.Get(), tag + ".Material.Zun");
    return files;
}

// The bitmap file the layer "Diffuse" of the material's shader shows, or null.
CSystemFid* DiffuseOf(CPlugMaterial& material) {
    CPlugShader* shader = material.GetShader();
    CPlugBitmapAddress* layer = shader ? shader->GetLayerByName("Diffuse") : nullptr;
    const CPlugBitmap* bitmap = layer ? layer->GetBitmap() : nullptr;
    return bitmap && bitmap->GetFid() ? bitmap->GetFid()->GetMasterFid() : nullptr;
}

// The value of "Tint" in the material's shader (the first component of its row), or -1.
f32 TintOf(CPlugMaterial& material) {
    CPlugShader* shader = material.GetShader();
    const Vec4* row = shader ? shader->FindLoadFxValue(CMwId::FromName("Tint"), nullptr, nullptr,
                                                       nullptr, nullptr)
                             : nullptr;
    return row ? row->x : -1;
}

// A material built on the model whose custom material maps the layer "Diffuse" to the file and
// gives "Tint" the value.
CMwNodRef Derive(CPlugMaterial& model, CSystemFid* diffuse, f32 tint) {
    CMwNodRef derived(new CPlugMaterial);
    const CMwNodRef held(new CPlugMaterialCustom);
    auto& custom = As<CPlugMaterialCustom>(held);
    custom.m_BitmapSlots.emplace_back(CMwId::FromName("Diffuse"), diffuse);
    CSystemParamFileGpuFx& record = custom.m_LoadFxColors.emplace_back(CMwId::FromName("Tint"));
    record.SetDefault(false);
    record.GetValues()[0] = Vec4{tint, tint, tint, tint};
    As<CPlugMaterial>(derived).SetCustomMaterial(&custom);
    EXPECT_TRUE(As<CPlugMaterial>(derived).SetModel(&model));
    return derived;
}

// Sets the device level while it lives.
class CDeviceLevel {
public:
    explicit CDeviceLevel(u32 level) { CurrentDeviceLevel = level; }
    ~CDeviceLevel() { CurrentDeviceLevel = m_Old; }
    CDeviceLevel(const CDeviceLevel&) = delete;
    CDeviceLevel& operator=(const CDeviceLevel&) = delete;

private:
    u32 m_Old = CurrentDeviceLevel;
};

constexpr u32 PC(u32 major, u32 minor) {
    return MakeDeviceKey(major, minor);
}

// A shader whose one pass has a pixel program needing the version (none for 0).
CMwNodRef MakeShader(u32 pixelVersion) {
    CMwNodRef shader(new CTestShader);
    if (pixelVersion) {
        const CMwNodRef pass(new CPlugShaderPass);
        const CMwNodRef pixel(new CTestGpuProgramP);
        EXPECT_TRUE(As<CPlugShaderPass>(pass).SetProgram(CPlugShaderPass::Pixel,
                                                         &As<CTestGpuProgramP>(pixel)));
        As<CTestGpuProgramP>(pixel).m_VersionIdMin = pixelVersion;
        As<CTestShader>(shader).AddPass(&As<CPlugShaderPass>(pass));
    }
    return shader;
}

// A shader keyed exactly PC(major, minor): PC2.x and PC3.0 by a pixel program, PC1.0 by a
// projected layer, PC0.0 by nothing.
CMwNodRef MakeShaderFor(u32 key) {
    const u32 major = key >> 16;
    if (major >= 2)
        return MakeShader(major == 3 ? 0x300 : 0x100 | (key & 0xFF));
    CMwNodRef shader = MakeShader(0);
    if (major == 1) {
        const CMwNodRef layer(new CPlugBitmapApply);
        As<CPlugBitmapApply>(layer).m_AddressFlags = CPlugBitmapAddress::s_AreUVProjectedBit;
        As<CTestShader>(shader).AddLayer(&As<CPlugBitmapApply>(layer));
    }
    return shader;
}

std::vector<u32> Keys(const CPlugMaterial& material) {
    std::vector<u32> keys;
    for (const MaterialDeviceShader& entry : material.m_DeviceShaders)
        keys.push_back(entry.Key);
    return keys;
}

// The material made of one shader per key, in the order given; the shaders are kept alive by
// the material only.
CMwNodRef MakeMaterial(std::initializer_list<u32> keys) {
    CMwNodRef material(new CPlugMaterial);
    for (const u32 key : keys) {
        const CMwNodRef shader = MakeShaderFor(key);
        As<CPlugMaterial>(material).SetDeviceShader(&As<CPlugShader>(shader), 0);
    }
    return material;
}

std::string KeyText(u32 key) {
    CClassicString text;
    FormatDeviceKey(key, text);
    return text.GetText();
}

// The device key of a shader: from the largest pixel version, else from the samplers.
TEST_F(PlugMaterial, ShaderDeviceLevel) {
    struct SCase {
        u32 Version;
        u32 Key;
    };
    for (const SCase c : {SCase{0x104, PC(2, 4)}, SCase{0x1FF, PC(2, 0xFF)}, SCase{0x200, PC(3, 0)},
                          SCase{0x300, PC(3, 0)}, SCase{0, PC(0, 0)}}) {
        const CMwNodRef shader = MakeShader(c.Version);
        EXPECT_EQ(CPlugMaterial::ShaderDeviceLevel(&As<CPlugShader>(shader)), c.Key)
            << std::hex << c.Version;
    }
    // The largest version over the passes counts; a pass without pixel program counts 0.
    const CMwNodRef two = MakeShader(0x102);
    const CMwNodRef other = MakeShader(0x104);
    const CMwNodRef bare(new CPlugShaderPass);
    As<CTestShader>(two).AddPass(As<CTestShader>(other).GetPass(0));
    As<CTestShader>(two).AddPass(&As<CPlugShaderPass>(bare));
    EXPECT_EQ(CPlugMaterial::ShaderDeviceLevel(&As<CPlugShader>(two)), PC(2, 4));

    // Without pixel programs: a projected layer, a cube map or a render target asks for PC1.0.
    EXPECT_EQ(CPlugMaterial::ShaderDeviceLevel(&As<CPlugShader>(MakeShaderFor(PC(1, 0)))),
              PC(1, 0));
    const CMwNodRef plain = MakeShader(0);
    const CMwNodRef layer(new CPlugBitmapApply);
    As<CTestShader>(plain).AddLayer(&As<CPlugBitmapApply>(layer));
    EXPECT_EQ(CPlugMaterial::ShaderDeviceLevel(&As<CPlugShader>(plain)), PC(0, 0));
    const CMwNodRef bitmap(new CPlugBitmap);
    As<CPlugBitmapApply>(layer).SetBitmap(&As<CPlugBitmap>(bitmap));
    EXPECT_EQ(CPlugMaterial::ShaderDeviceLevel(&As<CPlugShader>(plain)), PC(0, 0));
    auto& flags = As<CPlugBitmap>(bitmap).m_Flags[0];
    for (const u32 usage : {u32(CPlugBitmap::Render), u32(CPlugBitmap::RenderFloat),
                            u32(CPlugBitmap::Render16b), u32(CPlugBitmap::ColorFloat)}) {
        flags = (flags & ~0xFFu) | usage;
        EXPECT_EQ(CPlugMaterial::ShaderDeviceLevel(&As<CPlugShader>(plain)),
                  usage == CPlugBitmap::ColorFloat ? PC(0, 0) : PC(1, 0))
            << usage;
    }
    // A cube map (bit 19 of the first word, which an image sets).
    flags |= 1u << 19;
    ASSERT_EQ(As<CPlugBitmap>(bitmap).GetFlagMember(plugbitmap::mIsCubeMap), 1u);
    EXPECT_EQ(CPlugMaterial::ShaderDeviceLevel(&As<CPlugShader>(plain)), PC(1, 0));

    EXPECT_EQ(KeyText(PC(2, 4)), "PC2.4");
    EXPECT_EQ(KeyText(kInitialDeviceLevel), "PC65535.3");
}

// Entries stay sorted by key; a shader of a key already present replaces that entry's shader
// and answers 0; the minimum major raises the key; day and night files are the shader's file.
TEST_F(PlugMaterial, SetDeviceShader) {
    const CMwNodRef held = MakeMaterial({PC(3, 0), PC(1, 0), PC(2, 4), PC(2, 0)});
    auto& material = As<CPlugMaterial>(held);
    EXPECT_EQ(Keys(material), (std::vector<u32>{PC(1, 0), PC(2, 0), PC(2, 4), PC(3, 0)}));

    const CMwNodRef second = MakeShaderFor(PC(2, 0));
    auto& shader = As<CPlugShader>(second);
    EXPECT_EQ(material.SetDeviceShader(&shader, 0), 0u);
    EXPECT_EQ(material.GetDeviceShaderCount(), 4u);
    EXPECT_EQ(material.GetDeviceShader(1).GetShader(), &shader);
    EXPECT_EQ(shader.GetRefCount(), 2);
    u32 index = 9;
    EXPECT_EQ(material.FindShaderIndex(&shader, index), 1u);
    EXPECT_EQ(index, 1u);

    // PC0.0 raised to PC2.0 lands on the same entry; raised to PC5.0 it is appended.
    const CMwNodRef low = MakeShader(0);
    EXPECT_EQ(material.SetDeviceShader(&As<CPlugShader>(low), 2), 0u);
    EXPECT_EQ(material.GetDeviceShader(1).GetShader(), &As<CPlugShader>(low));
    EXPECT_EQ(shader.GetRefCount(), 1) << "the replaced shader is let go";
    EXPECT_EQ(material.SetDeviceShader(&As<CPlugShader>(low), 5), 1u);
    EXPECT_EQ(Keys(material).back(), PC(5, 0));
    EXPECT_EQ(material.FindShaderIndex(&shader, index), 0u);
    EXPECT_EQ(material.SetDeviceShader(nullptr, 0), 0u);
    EXPECT_EQ(material.GetDeviceShaderCount(), 5u);

    // A material made from a shader holds it at its key, without files.
    const CMwNodRef wrapped(new CPlugMaterial(&shader));
    ASSERT_EQ(As<CPlugMaterial>(wrapped).GetDeviceShaderCount(), 1u);
    const MaterialDeviceShader& entry = As<CPlugMaterial>(wrapped).GetDeviceShader(0);
    EXPECT_EQ(entry.Key, PC(2, 0));
    EXPECT_EQ(entry.DayShaderFid, nullptr);
    EXPECT_EQ(entry.ShaderFid, nullptr);
    EXPECT_EQ(As<CPlugMaterial>(wrapped).m_MaterialFlags, 0x000E0000u);
}

// The shader queries cover every entry: the largest texture-coordinate count, the OR of the
// requirement words and the tangents it holds, and the requirement update of each shader.
TEST_F(PlugMaterial, ShaderQueries) {
    const CMwNodRef held = MakeMaterial({PC(0, 0), PC(2, 0)});
    auto& material = As<CPlugMaterial>(held);
    CPlugShader& first = *material.GetDeviceShader(0).GetShader();
    CPlugShader& second = *material.GetDeviceShader(1).GetShader();
    first.m_ReceiveFlags = (first.m_ReceiveFlags & ~0xFu) | 3;
    second.m_ReceiveFlags = (second.m_ReceiveFlags & ~0xFu) | 2;
    first.m_RequirementFlags = CPlugShader::s_ReqTangentU | CPlugShader::s_ReqColor0;
    second.m_RequirementFlags = CPlugShader::s_ReqNormal;
    EXPECT_EQ(material.GetTexCoordCount(), 3u);
    u32 mask = 0;
    material.GetShaderRequirements(mask);
    EXPECT_EQ(mask,
              CPlugShader::s_ReqTangentU | CPlugShader::s_ReqColor0 | CPlugShader::s_ReqNormal);
    u32 u = 9, v = 9;
    material.GetTangentNeeds(u, v);
    EXPECT_EQ(u, 1u);
    EXPECT_EQ(v, 0u);
    // The update rebuilds each word as the shader alone would.
    const CMwNodRef alone = MakeShaderFor(PC(2, 0));
    As<CPlugShader>(alone).UpdateRequirements();
    material.UpdateShaderRequirements();
    EXPECT_EQ(second.m_RequirementFlags, As<CPlugShader>(alone).m_RequirementFlags);
    EXPECT_NE(first.m_RequirementFlags, CPlugShader::s_ReqTangentU | CPlugShader::s_ReqColor0);
    const CMwNodRef empty(new CPlugMaterial);
    EXPECT_EQ(As<CPlugMaterial>(empty).GetTexCoordCount(), 0u);
}

// The last entry whose key is at most the level, else the first; no entries, no shader.
TEST_F(PlugMaterial, ChoiceByDeviceLevel) {
    const CMwNodRef held = MakeMaterial({PC(1, 0), PC(2, 0), PC(3, 0)});
    auto& material = As<CPlugMaterial>(held);
    struct SCase {
        u32 Level;
        u32 Chosen;
    };
    for (const SCase c : {SCase{PC(2, 4), 1}, SCase{PC(0, 5), 0}, SCase{kInitialDeviceLevel, 2},
                          SCase{PC(2, 0), 1}, SCase{PC(3, 0), 2}, SCase{PC(1, 0xFFFF), 0}}) {
        const CDeviceLevel level(c.Level);
        EXPECT_EQ(material.GetShader(), material.GetDeviceShader(c.Chosen).GetShader())
            << KeyText(c.Level);
    }
    EXPECT_EQ(CurrentDeviceLevel, kInitialDeviceLevel);
    const CMwNodRef empty(new CPlugMaterial);
    EXPECT_EQ(As<CPlugMaterial>(empty).GetShader(), nullptr);
}

// Fallback mode 1 lowers a PC3 level when the display in use has no complex water: to PC2.3 on
// the one vendor's adapters, else to PC2.4.
TEST_F(PlugMaterial, FallbackLevel) {
    const CMwNodRef held = MakeMaterial({PC(2, 3), PC(2, 4), PC(3, 0)});
    auto& material = As<CPlugMaterial>(held);
    const u32 oldVendor = g_GpuInfo.VendorId;
    CMwNodRef config(new CSystemConfig);
    auto& configuration = As<CSystemConfig>(config);
    struct SCase {
        u32 Fallback;
        bool InUse;
        bool SafeMode;
        u32 WaterComplex;
        u32 VendorId;
        u32 Level;
        u32 Chosen;
    };
    const SCase cases[] = {
        {1, true, false, 0, 0x10DE, kInitialDeviceLevel, 2}, // major 65535: no fallback
        {1, true, false, 0, 0x10DE, PC(3, 0), 0},
        {1, true, false, 0, 0x1002, PC(3, 0), 1},
        {1, true, false, 1, 0x10DE, PC(3, 0), 2},
        {0, true, false, 0, 0x10DE, PC(3, 0), 2},
        {2, true, false, 0, 0x10DE, PC(3, 0), 2},
        {1, false, false, 0, 0x10DE, PC(3, 0), 2},
        // In safe mode the safe part decides.
        {1, true, true, 0, 0x10DE, PC(3, 0), 0},
        {1, true, true, 1, 0x10DE, PC(3, 0), 2},
    };
    for (const SCase& c : cases) {
        material.m_MaterialFlags = (material.m_MaterialFlags & ~CPlugMaterial::s_FallbackMask) |
                                   (c.Fallback << CPlugMaterial::s_FallbackShift);
        configuration.m_IsSafeMode = c.SafeMode;
        // The other part says the opposite, so that reading the wrong one shows.
        configuration.m_Display->m_WaterComplex = c.SafeMode ? !c.WaterComplex : c.WaterComplex;
        configuration.m_DisplaySafe->m_WaterComplex = c.SafeMode ? c.WaterComplex : !c.WaterComplex;
        g_CurrentSystemConfig = c.InUse ? &configuration : nullptr;
        g_GpuInfo.VendorId = c.VendorId;
        const CDeviceLevel level(c.Level);
        EXPECT_EQ(material.GetShader(), material.GetDeviceShader(c.Chosen).GetShader())
            << c.Fallback << c.InUse << c.SafeMode << c.WaterComplex << std::hex << c.VendorId;
    }
    g_GpuInfo.VendorId = oldVendor;
    g_CurrentSystemConfig = &configuration;
    config.Set(nullptr);
    EXPECT_EQ(g_CurrentSystemConfig, nullptr) << "the configuration clears the pointer";
}

// A material that would be its own model, directly or through its model's models, is refused
// by the setter and by the reader, which logs it; the chain is left as it was.
TEST_F(PlugMaterial, ModelCycleRefused) {
    const CMwNodRef a = MakeMaterial({PC(2, 0)});
    const CMwNodRef b(new CPlugMaterial);
    const CMwNodRef c(new CPlugMaterial);
    auto& ma = As<CPlugMaterial>(a);
    auto& mb = As<CPlugMaterial>(b);
    auto& mc = As<CPlugMaterial>(c);
    EXPECT_FALSE(ma.SetModel(&ma));
    EXPECT_EQ(ma.GetModel(), nullptr);
    EXPECT_EQ(ma.GetRefCount(), 1);
    ASSERT_TRUE(mb.SetModel(&ma));
    ASSERT_TRUE(mc.SetModel(&mb));
    EXPECT_EQ(Keys(mc), (std::vector<u32>{PC(2, 0)}));
    EXPECT_FALSE(ma.SetModel(&mc));
    EXPECT_EQ(ma.GetModel(), nullptr);
    EXPECT_EQ(ma.GetDeviceShaderCount(), 1u) << "the refused model empties nothing";
    EXPECT_EQ(ma.GetCustomMaterial(), nullptr);

    // The stored model read as c: refused with a log line, and the entry list is not read, since
    // a stored model stands in its place.
    const std::string body = WriteChunkBody(mc, 0x09079009);
    CLogWatch log;
    ReadChunkBody(ma, 0x09079009, body, false, &mc);
    EXPECT_NE(log.Since().find("CPlugMaterial: a model material that leads back to the material "
                               "is refused"),
              std::string::npos)
        << log.Since();
    EXPECT_EQ(ma.GetModel(), nullptr);
    EXPECT_EQ(ma.GetDeviceShaderCount(), 1u);
    // Read into a fresh material the same body gives the model.
    const CMwNodRef d(new CPlugMaterial);
    ReadChunkBody(As<CPlugMaterial>(d), 0x09079009, body, false, &mc);
    EXPECT_EQ(As<CPlugMaterial>(d).GetModel(), &mc);
    // A nod of another class where the model belongs is dropped with a log line.
    const CMwNodRef wrong(new CPlugMaterialCustom);
    const CLogWatch wrongLog;
    ReadChunkBody(As<CPlugMaterial>(d), 0x09079009, body, false, wrong.Get());
    EXPECT_EQ(As<CPlugMaterial>(d).GetModel(), nullptr);
    EXPECT_NE(wrongLog.Since().find("the model material read is a nod of class 0x0903A000"),
              std::string::npos);
    mc.SetModel(nullptr);
    mb.SetModel(nullptr);
}

// A derived material copies the model's entries in order with their shaders, and an empty
// custom material is made for it. A model shader stored inline (no file to load again) stays
// the entry's shader. Without a model the custom material and the entries go.
TEST_F(PlugMaterial, ModelEntries) {
    const CMwNodRef model = MakeMaterial({PC(1, 0), PC(3, 0)});
    auto& mm = As<CPlugMaterial>(model);
    const CMwNodRef derived(new CPlugMaterial);
    auto& md = As<CPlugMaterial>(derived);
    ASSERT_TRUE(md.SetModel(&mm));
    EXPECT_EQ(mm.GetRefCount(), 2);
    EXPECT_EQ(Keys(md), Keys(mm));
    for (u32 i = 0; i < 2; ++i) {
        EXPECT_EQ(md.GetDeviceShader(i).GetShader(), mm.GetDeviceShader(i).GetShader());
        EXPECT_NE(md.GetDeviceShader(i).GetShader(), nullptr);
    }
    EXPECT_EQ(mm.GetDeviceShader(0).GetShader()->GetRefCount(), 2);
    CPlugMaterialCustom* custom = md.GetCustomMaterial();
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->m_OwnerMaterial, &md);
    EXPECT_EQ(md.GetShader(), mm.GetShader());
    EXPECT_TRUE(md.SetModel(&mm)) << "the same model: nothing";
    EXPECT_EQ(md.GetCustomMaterial(), custom);

    // Kept alive elsewhere, the custom material is told its owner let go of it.
    const CMwNodRef kept(custom);
    EXPECT_TRUE(md.SetModel(nullptr));
    EXPECT_EQ(md.GetCustomMaterial(), nullptr);
    EXPECT_EQ(md.GetDeviceShaderCount(), 0u);
    EXPECT_EQ(As<CPlugMaterialCustom>(kept).m_OwnerMaterial, nullptr);
    EXPECT_EQ(As<CPlugMaterialCustom>(kept).GetRefCount(), 1);
    EXPECT_EQ(mm.GetRefCount(), 1);
}

// The custom material's owner: installing tells it; one owned by another material is refused;
// replacing, clearing or destroying the material clears the owner of the one it let go.
TEST_F(PlugMaterial, CustomMaterialOwner) {
    const CMwNodRef first(new CPlugMaterialCustom);
    const CMwNodRef second(new CPlugMaterialCustom);
    auto& c1 = As<CPlugMaterialCustom>(first);
    auto& c2 = As<CPlugMaterialCustom>(second);
    {
        const CMwNodRef a(new CPlugMaterial);
        const CMwNodRef b(new CPlugMaterial);
        auto& ma = As<CPlugMaterial>(a);
        auto& mb = As<CPlugMaterial>(b);
        ma.SetCustomMaterial(&c1);
        EXPECT_EQ(c1.m_OwnerMaterial, &ma);
        EXPECT_EQ(c1.GetRefCount(), 2);
        mb.SetCustomMaterial(&c1);
        EXPECT_EQ(mb.GetCustomMaterial(), nullptr) << "owned by another material";
        EXPECT_EQ(c1.m_OwnerMaterial, &ma);
        ma.SetCustomMaterial(&c2);
        EXPECT_EQ(c1.m_OwnerMaterial, nullptr);
        EXPECT_EQ(c1.GetRefCount(), 1);
        EXPECT_EQ(c2.m_OwnerMaterial, &ma);
        mb.SetCustomMaterial(&c1);
        EXPECT_EQ(c1.m_OwnerMaterial, &mb);
        mb.SetCustomMaterial(nullptr);
        EXPECT_EQ(c1.m_OwnerMaterial, nullptr);
        EXPECT_EQ(mb.GetCustomMaterial(), nullptr);
    }
    EXPECT_EQ(c2.m_OwnerMaterial, nullptr) << "the destroyed material let go of it";
    EXPECT_EQ(c2.GetRefCount(), 1);
}

// The parameter set a custom material publishes: without records the ShaderFlags record alone
// (its empty bit cleared, so it counts); with them each slot, each overridden value in colour
// then real order, and one FuncShader record naming the functions.
TEST_F(PlugMaterial, CustomParamSet) {
    const CMwNodRef held(new CPlugMaterialCustom);
    auto& custom = As<CPlugMaterialCustom>(held);
    const CMwNodRef owner(new CPlugMaterial);
    custom.m_OverrideFlags = 0x80000011;
    custom.m_VIdMask = 0x00F0;
    custom.m_VIdValues = 0x0030;
    custom.m_ShaderFlags1 = 7;
    custom.m_ShaderFlags2 = 0x0FF0;
    As<CPlugMaterial>(owner).SetCustomMaterial(&custom);
    ASSERT_EQ(custom.m_ParamSet.GetCount(), 1u);
    ASSERT_EQ(custom.m_ParamSet.GetParamAt(0)->m_Kind, &g_SystemParamKindShaderFlags);
    const auto& flags =
        *static_cast<const CSystemParamShaderFlags*>(custom.m_ParamSet.GetParamAt(0));
    EXPECT_EQ(flags.OverrideFlags, 0x11u);
    EXPECT_EQ(flags.VIdMask, 0x00F0);
    EXPECT_EQ(flags.VIdValues, 0x0030);
    EXPECT_EQ(flags.ShaderFlags1, 7u);
    EXPECT_EQ(flags.ShaderFlags2, 0x0FF0u);
    EXPECT_FALSE(flags.IsEmpty());

    // Records: two slots, a default and an overridden colour, an overridden real, two functions.
    CMwNodRef fids[3] = {CMwNodRef(new CSystemFidFile), CMwNodRef(new CSystemFidFile),
                         CMwNodRef(new CSystemFidFile)};
    auto fid = [&](u32 i) { return static_cast<CSystemFid*>(fids[i].Get()); };
    custom.m_BitmapSlots.emplace_back(CMwId::FromName("Diffuse"), fid(0));
    custom.m_BitmapSlots.emplace_back(CMwId::FromName("Detail"), nullptr);
    custom.m_LoadFxColors.emplace_back(CMwId::FromName("Tint"));
    custom.m_LoadFxColors.emplace_back(CMwId::FromName("Glow"));
    custom.m_LoadFxColors.back().SetDefault(false);
    custom.m_LoadFxReals.emplace_back(CMwId::FromName("Power"));
    custom.m_LoadFxReals.back().SetDefault(false);
    custom.m_FuncShaderFids = {fid(1), fid(2)};
    custom.BuildParamSet();
    const CSystemParamSet& set = custom.m_ParamSet;
    ASSERT_EQ(set.GetCount(), 6u);
    EXPECT_EQ(set.GetParamAt(0)->m_Kind, &g_SystemParamKindShaderFlags);
    const auto* diffuse = static_cast<const CSystemParamPlugSampler*>(set.GetParamAt(1));
    EXPECT_EQ(diffuse->m_Name, CMwId::FromName("Diffuse"));
    EXPECT_EQ(diffuse->m_BitmapFid, fid(0));
    EXPECT_EQ(static_cast<const CSystemParamPlugSampler*>(set.GetParamAt(2))->m_Name,
              CMwId::FromName("Detail"));
    EXPECT_EQ(static_cast<const CSystemParamFileGpuFx*>(set.GetParamAt(3))->m_Name,
              CMwId::FromName("Glow"));
    EXPECT_EQ(static_cast<const CSystemParamFileGpuFx*>(set.GetParamAt(4))->m_Name,
              CMwId::FromName("Power"));
    ASSERT_EQ(set.GetParamAt(5)->m_Kind, &g_SystemParamKindFuncShader);
    const auto& functions = *static_cast<const CSystemParamFuncShader*>(set.GetParamAt(5));
    ASSERT_EQ(functions.m_Entries.size(), 2u);
    EXPECT_EQ(functions.m_Entries[0].m_Fid, fid(1));
    EXPECT_EQ(functions.m_Entries[1].m_Fid, fid(2));
    EXPECT_EQ(functions.m_Entries[0].GetFunc(), nullptr);

    // A slot of a name already published replaces the earlier record.
    custom.m_BitmapSlots.emplace_back(CMwId::FromName("Diffuse"), fid(2));
    custom.BuildParamSet();
    ASSERT_EQ(custom.m_ParamSet.GetCount(), 6u);
    EXPECT_EQ(
        static_cast<const CSystemParamPlugSampler*>(custom.m_ParamSet.GetParamAt(1))->m_BitmapFid,
        fid(2));
    As<CPlugMaterial>(owner).SetCustomMaterial(nullptr);
}

// After loading: the model's fallback mode and entries, every material-properties effect
// absorbed into the flag word and dropped (also from nested lists, later ones winning), and PC3
// entries keyed PC3.0.
TEST_F(PlugMaterial, AfterLoad) {
    auto properties = [](u32 word) {
        CMwNodRef fx(new CTestPropertiesFx);
        As<CTestPropertiesFx>(fx).m_Word = word;
        return fx;
    };
    {
        // The effect itself: low 21 bits taken, the rest kept.
        const CMwNodRef held(new CPlugMaterial);
        auto& material = As<CPlugMaterial>(held);
        material.m_MaterialFlags = 0x01E00000 | 0x000E0000;
        const CMwNodRef fx = properties(0xFFE1ABCD);
        material.m_MaterialFx.Set(fx.Get());
        material.OnAfterLoad();
        EXPECT_EQ(material.m_MaterialFlags, 0x01E00000u | 0x0001ABCDu);
        EXPECT_EQ(material.GetMaterialFx(), nullptr);
        EXPECT_EQ(fx->GetRefCount(), 1);
    }
    {
        // A list: [properties A, other list [properties B, plain list], properties C].
        const CMwNodRef held(new CPlugMaterial);
        auto& material = As<CPlugMaterial>(held);
        const CMwNodRef outer(new CPlugMaterialFxs);
        const CMwNodRef inner(new CPlugMaterialFxs);
        const CMwNodRef plain(new CPlugMaterialFxs);
        const CMwNodRef a = properties(0x00020001);
        const CMwNodRef b = properties(0x00040002);
        const CMwNodRef c = properties(0x00080003);
        auto& list = As<CPlugMaterialFxs>(outer);
        list.AppendFx(&As<CPlugMaterialFx>(a));
        list.AppendFx(&As<CPlugMaterialFxs>(inner));
        list.AppendFx(&As<CPlugMaterialFx>(c));
        As<CPlugMaterialFxs>(inner).AppendFx(&As<CPlugMaterialFx>(b));
        As<CPlugMaterialFxs>(inner).AppendFx(&As<CPlugMaterialFxs>(plain));
        material.m_MaterialFx.Set(outer.Get());
        material.OnAfterLoad();
        EXPECT_EQ(material.m_MaterialFlags, 0x00080003u) << "the last one wins";
        EXPECT_EQ(material.GetMaterialFx(), &list) << "a list stays";
        ASSERT_EQ(list.GetFxCount(), 1u);
        EXPECT_EQ(list.GetFx(0), &As<CPlugMaterialFx>(inner));
        ASSERT_EQ(As<CPlugMaterialFxs>(inner).GetFxCount(), 1u);
        EXPECT_EQ(As<CPlugMaterialFxs>(inner).GetFx(0), &As<CPlugMaterialFx>(plain));
        for (const CMwNodRef* fx : {&a, &b, &c})
            EXPECT_EQ((*fx)->GetRefCount(), 1);
    }
    {
        // With a model: its fallback bits, then its entries; PC3.2 becomes PC3.0.
        const CMwNodRef model = MakeMaterial({PC(2, 0)});
        As<CPlugMaterial>(model).m_MaterialFlags |= 1u << CPlugMaterial::s_FallbackShift;
        const CMwNodRef held(new CPlugMaterial);
        auto& material = As<CPlugMaterial>(held);
        material.m_MaterialFlags |= 6u << CPlugMaterial::s_FallbackShift;
        material.m_ModelMaterial.Set(model.Get());
        material.OnAfterLoad();
        EXPECT_EQ(material.GetFallbackMode(), 1u);
        EXPECT_EQ(Keys(material), (std::vector<u32>{PC(2, 0)}));
        EXPECT_NE(material.GetCustomMaterial(), nullptr);
        material.SetModel(nullptr);

        const CMwNodRef plainMaterial = MakeMaterial({PC(2, 0)});
        auto& shaded = As<CPlugMaterial>(plainMaterial);
        shaded.GetDeviceShader(0).Key = PC(3, 2);
        shaded.OnAfterLoad();
        EXPECT_EQ(Keys(shaded), (std::vector<u32>{PC(3, 0)}));
    }
}

// The image of a material holding a material-properties effect (made directly: the registry
// need not know the class to write it).
std::string PropertiesMaterialImage(CSystemEngine& engine) {
    const CMwNodRef held(new CPlugMaterial);
    const CMwNodRef fx(new CTestPropertiesFx);
    As<CPlugMaterial>(held).m_MaterialFx.Set(fx.Get());
    CClassicBufferMemory buffer;
    CSystemArchive saver;
    EXPECT_EQ(saver.SaveToMemory(&buffer, held.Get(), kSystemArchiveSaveRelease), 1);
    engine.ReleaseMemoryFid(&buffer);
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

i32 LoadImage(const std::string& image, CMwNodRef& out) {
    CClassicBufferMemory buffer;
    buffer.Write(image.data(), u32(image.size()));
    buffer.Rewind();
    CMwNod* nod = nullptr;
    const i32 result = LoadNodFromMemoryBuffer(&buffer, &nod);
    out.Set(nod);
    return result;
}

// This system cannot read a stored material-properties effect: the load fails cleanly through
// the archive's unknown-class road and leaves nothing behind. (Before the next test, which
// registers the class for the rest of the process.)
TEST_F(PlugMaterial, PropertiesEffectFileFailsWithoutItsClass) {
    ASSERT_EQ(CMwClassRegistry::GetClassInfoById(CPlugMaterial::s_MaterialPropertiesClassId),
              nullptr);
    const std::string image = PropertiesMaterialImage(Engine());
    const CLogWatch log;
    CMwNodRef out;
    EXPECT_EQ(LoadImage(image, out), 0);
    EXPECT_FALSE(out);
    EXPECT_NE(log.Since().find("[Sys] Archive not read"), std::string::npos) << log.Since();
}

// With a class registered under that id, the same file loads and the material absorbs it.
TEST_F(PlugMaterial, PropertiesEffectFileAbsorbed) {
    CMwClassRegistry::AddClassList(s_PropertiesClassList);
    CMwClassRegistry::Shutdown();
    CMwClassRegistry::Init();
    const std::string image = PropertiesMaterialImage(Engine());
    CMwNodRef out;
    ASSERT_EQ(LoadImage(image, out), 1);
    ASSERT_TRUE(out && out->IsKindOf(CPlugMaterial::s_ClassId));
    auto& material = As<CPlugMaterial>(out);
    EXPECT_EQ(material.GetMaterialFx(), nullptr);
    EXPECT_EQ(material.m_MaterialFlags, 0x00070203u);
}

// The chunks written: the effect, the custom material, the entries (a shader without file
// inline) and the flag word; read back the same, and written again to the same bytes. A
// material with a model stores the model in place of the entries.
TEST_F(PlugMaterial, ChunksRoundTrip) {
    auto save = [&](CMwNod* nod, u32 flags) {
        CClassicBufferMemory buffer;
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveToMemory(&buffer, nod, flags), 1);
        Engine().ReleaseMemoryFid(&buffer);
        return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
    };
    auto load = [&](const std::string& bytes) {
        CClassicBufferMemory buffer;
        buffer.Write(bytes.data(), u32(bytes.size()));
        buffer.Rewind();
        CMwNod* out = nullptr;
        EXPECT_EQ(LoadNodFromMemoryBuffer(&buffer, &out), 1);
        return CMwNodRef(out);
    };
    for (const u32 flags :
         {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
        const CMwNodRef held = MakeMaterial({PC(1, 0), PC(2, 4)});
        auto& material = As<CPlugMaterial>(held);
        material.m_MaterialFlags = 0x00140201;
        const CMwNodRef fx(new CPlugMaterialFxs);
        material.m_MaterialFx.Set(fx.Get());
        const CMwNodRef custom(new CPlugMaterialCustom);
        material.SetCustomMaterial(&As<CPlugMaterialCustom>(custom));
        const std::string first = save(held.Get(), flags);
        const CMwNodRef back = load(first);
        ASSERT_TRUE(back && back->IsKindOf(CPlugMaterial::s_ClassId));
        auto& read = As<CPlugMaterial>(back);
        EXPECT_EQ(read.m_MaterialFlags, 0x00140201u);
        EXPECT_EQ(Keys(read), Keys(material));
        EXPECT_NE(read.GetDeviceShader(0).GetShader(), nullptr) << "stored inline";
        EXPECT_EQ(read.GetDeviceShader(0).ShaderFid, nullptr);
        ASSERT_NE(read.GetMaterialFx(), nullptr);
        EXPECT_TRUE(read.GetMaterialFx()->IsKindOf(CPlugMaterialFxs::s_ClassId));
        ASSERT_NE(read.GetCustomMaterial(), nullptr);
        EXPECT_EQ(read.GetCustomMaterial()->m_OwnerMaterial, &read);
        EXPECT_EQ(save(back.Get(), flags), first);

        // Derived: only the model, the custom material and the flags.
        const CMwNodRef derived(new CPlugMaterial);
        As<CPlugMaterial>(derived).SetModel(&material);
        const std::string stored = save(derived.Get(), flags);
        const CMwNodRef again = load(stored);
        auto& readDerived = As<CPlugMaterial>(again);
        ASSERT_NE(readDerived.GetModel(), nullptr);
        EXPECT_EQ(Keys(readDerived), Keys(material)) << "taken from the model after loading";
        EXPECT_EQ(readDerived.GetCustomMaterial()->m_OwnerMaterial, &readDerived);
        EXPECT_EQ(save(again.Get(), flags), stored);
        As<CPlugMaterial>(derived).SetModel(nullptr);
        readDerived.SetModel(nullptr);
    }
}

// The older chunks: the first flag form loses the fallback bits; the entry forms read their
// keys, PC3.x becoming PC3.0 after loading; the discarded records keep the stream in step.
TEST_F(PlugMaterial, OlderChunks) {
    const CMwNodRef held(new CPlugMaterial);
    auto& material = As<CPlugMaterial>(held);
    const u32 flags = 0x01FFFFFF;
    ReadChunkBody(material, 0x09079002,
                  std::string(reinterpret_cast<const char*>(&flags), sizeof flags));
    EXPECT_EQ(material.m_MaterialFlags, 0x001FFFFFu);

    // 0x09079000: count, then major, minor and a nod reference per entry.
    const CMwNodRef shader = MakeShader(0x104);
    const u32 count = 2;
    // major, minor, reference per entry.
    std::string body(reinterpret_cast<const char*>(&count), 4);
    const u16 keys[2][2] = {{2, 4}, {3, 2}};
    for (const auto& key : keys) {
        body.append(reinterpret_cast<const char*>(key), 4);
        body.append(4, '\0');
    }
    ReadChunkBody(material, 0x09079000, body, false, shader.Get());
    material.OnAfterLoad();
    EXPECT_EQ(Keys(material), (std::vector<u32>{PC(2, 4), PC(3, 0)}));
    EXPECT_EQ(material.GetDeviceShader(1).GetShader(), &As<CPlugShader>(shader));

    // 0x09079006: two lists of name id, u32 and four floats, read and dropped; a chunk after it
    // reads from the right place.
    std::string records;
    const u32 one = 1;
    records.append(reinterpret_cast<const char*>(&one), 4);
    const u32 idVersion = 3;
    const u32 numberId = 5; // a numeric id: no name text follows
    const u32 value = 9;
    const f32 floats[4] = {1, 2, 3, 4};
    records.append(reinterpret_cast<const char*>(&idVersion), 4);
    records.append(reinterpret_cast<const char*>(&numberId), 4);
    records.append(reinterpret_cast<const char*>(&value), 4);
    records.append(reinterpret_cast<const char*>(floats), 16);
    const u32 zero = 0;
    records.append(reinterpret_cast<const char*>(&zero), 4);
    const u32 after = 0x00010203;
    records.append(reinterpret_cast<const char*>(&after), 4);
    CNodIndexArchive archive;
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    memory->Write(records.data(), u32(records.size()));
    memory->Rewind();
    const u32 before = material.m_MaterialFlags;
    material.ArchiveChunk(archive, 0x09079006);
    EXPECT_EQ(material.m_MaterialFlags, before);
    material.ArchiveChunk(archive, 0x0907900A);
    EXPECT_EQ(material.m_MaterialFlags, after);

    // A count past the bytes left fails the read and keeps the entries.
    const u32 huge = 0x00100000;
    const std::string bad(reinterpret_cast<const char*>(&huge), 4);
    const CLogWatch log;
    EXPECT_THROW(ReadChunkBody(material, 0x09079004, bad), CClassicBufferException);
    EXPECT_EQ(material.GetDeviceShaderCount(), 2u);
}

// The entries' day and night files: a material file loaded with IsNight set selects its night
// files, without the record its day files; loaded shaders are not loaded again.
TEST_F(PlugMaterial, DayAndNightFiles) {
    const u32 fidsAtStart = CountDataFids();
    {
        const CMwNodRef day = MakeShader(0);
        const CMwNodRef night = MakeShader(0);
        As<CPlugShader>(day).SetBiasZ(3);
        As<CPlugShader>(night).SetBiasZ(7);
        CSystemFid* dayFid = SaveFile(day.Get(), "Day.Shader.Zun");
        CSystemFid* nightFid = SaveFile(night.Get(), "Night.Shader.Zun");
        ASSERT_TRUE(dayFid && nightFid);
        const CMwNodRef held(new CPlugMaterial);
        auto& material = As<CPlugMaterial>(held);
        material.SetDeviceShader(&As<CPlugShader>(day), 0);
        MaterialDeviceShader& entry = material.GetDeviceShader(0);
        EXPECT_EQ(entry.DayShaderFid, dayFid);
        EXPECT_EQ(entry.NightShaderFid, dayFid);
        EXPECT_EQ(entry.ShaderFid, nullptr);
        entry.NightShaderFid = nightFid;
        SaveFile(held.Get(), "Surface.Material.Zun");
        // Written as its file (read back below, loaded on demand); saving selects nothing.
        EXPECT_EQ(entry.ShaderFid, nullptr);
    }
    struct SCase {
        u32 IsNight;
        u32 BiasZ;
    };
    for (const SCase c : {SCase{1, 7}, SCase{0, 3}, SCase{2, 7}}) {
        CSystemParamSet set;
        if (c.IsNight)
            set.SetParam(CSystemParamId(CMwId::FromName("IsNight"), c.IsNight));
        PushParamSet(&set, true);
        const CMwNodRef held = LoadFile("Surface.Material.Zun");
        PopParamSet();
        ASSERT_TRUE(held);
        auto& material = As<CPlugMaterial>(held);
        ASSERT_EQ(material.GetDeviceShaderCount(), 1u);
        const MaterialDeviceShader& entry = material.GetDeviceShader(0);
        EXPECT_EQ(entry.ShaderFid, c.IsNight ? entry.NightShaderFid : entry.DayShaderFid);
        EXPECT_EQ(entry.GetShader(), nullptr) << "loaded on demand";
        CPlugShader* shader = material.GetShader();
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetBiasZ(), c.BiasZ) << c.IsNight;
        // The choice applies to the selected file; the loaded shader stays.
        material.ApplyParamSets(nullptr, nullptr);
        EXPECT_EQ(entry.ShaderFid, entry.DayShaderFid);
        EXPECT_EQ(material.GetShader(), shader);
    }
    EXPECT_EQ(GetParamSetDepth(), 0u);
    // What is left is the engine's: the file ids of the three files and one alias, which the
    // second load under other parameters took over once the first one's nod was gone.
    const u32 kept = CountDataFids() - fidsAtStart;
    EXPECT_EQ(kept, 4u);
    m_LiveAtStart += kept;
}

// A material's shader files load when first asked for, after the material's load: what they
// bring to compile is that load's work all the same, charged to its budget.
TEST_F(PlugMaterial, LaterShaderLoadsChargeTheMaterialsLoad) {
    const u32 fidsAtStart = CountDataFids();
    {
        const CMwNodRef program(new CTestGpuProgramV);
        const CMwNodRef pass(new CPlugShaderPass);
        EXPECT_TRUE(As<CPlugShaderPass>(pass).SetProgram(CPlugShaderPass::Vertex,
                                                         &As<CTestGpuProgramV>(program)));
        const CMwNodRef shader(new CPlugShaderApply);
        As<CPlugShaderApply>(shader).AddPass(&As<CPlugShaderPass>(pass));
        SaveFile(shader.Get(), "Lazy.Shader.Zun");
        const CMwNodRef material(new CPlugMaterial(&As<CPlugShaderApply>(shader)));
        EXPECT_EQ(As<CPlugMaterial>(material).m_CompileBudget, nullptr);
        SaveFile(material.Get(), "Lazy.Material.Zun");
    }
    const CMwNodRef material = LoadFile("Lazy.Material.Zun");
    auto& loaded = As<CPlugMaterial>(material);
    ASSERT_NE(loaded.m_CompileBudget, nullptr);
    ASSERT_EQ(loaded.GetDeviceShader(0).Shader.Get(), nullptr);
    CPlugShader* shader = loaded.GetShader();
    ASSERT_NE(shader, nullptr);
    ASSERT_EQ(shader->GetPassCount(), 1u);
    const CPlugFileGPU* program = shader->GetPass(0)->GetProgram(CPlugShaderPass::Vertex);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->m_LoadCompileBudget, loaded.m_CompileBudget);

    // A material made outside any load on it (a material text names it as a model) loads the
    // shader again under records of its own: the model's load's work too, however many do.
    for (u32 flags : {5u, 9u}) {
        const CMwNodRef derived(new CPlugMaterial);
        auto& md = As<CPlugMaterial>(derived);
        const CMwNodRef custom(new CPlugMaterialCustom);
        As<CPlugMaterialCustom>(custom).m_OverrideFlags = flags;
        md.SetCustomMaterial(&As<CPlugMaterialCustom>(custom));
        ASSERT_TRUE(md.SetModel(&loaded));
        EXPECT_EQ(md.m_CompileBudget, loaded.m_CompileBudget);
        CPlugShader* reloaded = md.GetShader();
        ASSERT_NE(reloaded, nullptr);
        ASSERT_NE(reloaded, shader);
        const CPlugFileGPU* again = reloaded->GetPass(0)->GetProgram(CPlugShaderPass::Vertex);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->m_LoadCompileBudget, loaded.m_CompileBudget) << flags;
        md.SetModel(nullptr);
    }
    // The file ids of the two files are the engine's.
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// Shaders load through the custom material's records only for a material with a model: the
// model's loaded shaders are loaded again under them (another nod of the same file), entries the
// model had not loaded load under them on demand, and the loading stack is left as it was. A
// file that holds no shader gives none, with a log line.
TEST_F(PlugMaterial, ShadersLoadThroughCustomMaterial) {
    const u32 fidsAtStart = CountDataFids();
    {
        const CMwNodRef shader(new CTestParamShader);
        CSystemFid* fid = SaveFile(shader.Get(), "Model.Shader.Zun");
        const CMwNodRef model(new CPlugMaterial);
        As<CPlugMaterial>(model).SetDeviceShader(&As<CPlugShader>(shader), 0);
        As<CPlugMaterial>(model).GetDeviceShader(0).ShaderFid = fid;
        SaveFile(model.Get(), "Model.Material.Zun");
    }
    const CMwNodRef model = LoadFile("Model.Material.Zun");
    auto& mm = As<CPlugMaterial>(model);
    auto* own = static_cast<CTestParamShader*>(mm.GetShader());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->m_SeenOverride, CSystemParamShaderFlags::s_EmptyBit);

    auto derive = [&](u32 overrideFlags) {
        CMwNodRef derived(new CPlugMaterial);
        const CMwNodRef custom(new CPlugMaterialCustom);
        As<CPlugMaterialCustom>(custom).m_OverrideFlags = overrideFlags;
        As<CPlugMaterial>(derived).SetCustomMaterial(&As<CPlugMaterialCustom>(custom));
        EXPECT_TRUE(As<CPlugMaterial>(derived).SetModel(&mm));
        return derived;
    };
    {
        const CMwNodRef derived = derive(5);
        auto& md = As<CPlugMaterial>(derived);
        auto* reloaded = static_cast<CTestParamShader*>(md.GetDeviceShader(0).GetShader());
        ASSERT_NE(reloaded, nullptr);
        EXPECT_NE(reloaded, own);
        EXPECT_EQ(reloaded->m_SeenOverride, 5u);
        EXPECT_EQ(reloaded->GetFid()->GetMasterFid(), own->GetFid());
        EXPECT_EQ(GetParamSetDepth(), 0u);
        EXPECT_EQ(md.GetShader(), reloaded);
        md.SetModel(nullptr);
    }
    {
        // The model's entry not loaded: the derived entry loads on demand, under its records.
        mm.GetDeviceShader(0).Shader.Set(nullptr);
        const CMwNodRef derived = derive(9);
        auto& md = As<CPlugMaterial>(derived);
        EXPECT_EQ(md.GetDeviceShader(0).GetShader(), nullptr);
        u32 mask = 0;
        md.GetShaderRequirements(mask);
        auto* loaded = static_cast<CTestParamShader*>(md.GetDeviceShader(0).GetShader());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->m_SeenOverride, 9u);
        EXPECT_EQ(mask, loaded->m_RequirementFlags);
        md.SetModel(nullptr);
    }
    {
        // Without a model the custom material is not used.
        const CMwNodRef plain(new CPlugMaterial);
        auto& mp = As<CPlugMaterial>(plain);
        const CMwNodRef custom(new CPlugMaterialCustom);
        As<CPlugMaterialCustom>(custom).m_OverrideFlags = 5;
        mp.SetCustomMaterial(&As<CPlugMaterialCustom>(custom));
        mp.m_DeviceShaders.emplace_back().ShaderFid = mm.GetDeviceShader(0).ShaderFid;
        auto* loaded = static_cast<CTestParamShader*>(mp.GetShader());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->m_SeenOverride, CSystemParamShaderFlags::s_EmptyBit);
        // A file that holds a material: no shader, a log line, the file's nod untouched.
        mp.GetDeviceShader(0).Shader.Set(nullptr);
        mp.GetDeviceShader(0).ShaderFid = mm.GetFid();
        const CLogWatch log;
        EXPECT_EQ(mp.GetShader(), nullptr);
        EXPECT_NE(log.Since().find("CPlugMaterial: a shader file holds a nod of class 0x09079000"),
                  std::string::npos)
            << log.Since();
        EXPECT_EQ(mm.GetRefCount(), 1);
        // No selected file: nothing to load.
        mp.GetDeviceShader(0).ShaderFid = nullptr;
        EXPECT_EQ(mp.GetShader(), nullptr);
        EXPECT_EQ(GetParamSetDepth(), 0u);
    }
    // What is left is the engine's: the file ids of the two files and of the shader's last load
    // under other parameters (an alias).
    const u32 kept = CountDataFids() - fidsAtStart;
    EXPECT_EQ(kept, 3u);
    m_LiveAtStart += kept;
}

// End to end through real files: the model material, its applied shader and two bitmaps are
// ".Zun" files of the data folder, the model loaded through the System engine. A material built
// on it, whose custom material maps the layer "Diffuse" to the other bitmap's file, loads the
// model's shader file again and gets that bitmap; the model's shader keeps its own.
TEST_F(PlugMaterial, DerivedMaterialTakesOtherBitmap) {
    const u32 fidsAtStart = CountDataFids();
    CSystemFid* baseFid = nullptr;
    CSystemFid* otherFid = nullptr;
    {
        auto bitmapFile = [&](const std::string& name, const Vec4& colour) {
            const CMwNodRef image(new CPlugFileGen);
            As<CPlugFileGen>(image).GeneratePlain(colour, 4, 4, 4);
            CMwNodRef bitmap(new CPlugBitmap);
            As<CPlugBitmap>(bitmap).SetImage(&As<CPlugFileImg>(image));
            EXPECT_NE(SaveFile(bitmap.Get(), name), nullptr);
            return bitmap;
        };
        const CMwNodRef base = bitmapFile("Base.Texture.Zun", {1, 0, 0, 1});
        const CMwNodRef other = bitmapFile("Other.Texture.Zun", {0, 0, 1, 1});
        baseFid = base->GetFid();
        otherFid = other->GetFid();
        const CMwNodRef shader(new CPlugShaderApply);
        CPlugBitmapApply* layer =
            As<CPlugShaderApply>(shader).AddLayer(&As<CPlugBitmap>(base), GxTexOp_Modulate, 0);
        ASSERT_NE(layer, nullptr);
        layer->m_Name.SetFromName("Diffuse");
        ASSERT_NE(SaveFile(shader.Get(), "Model.Shader.Zun"), nullptr);
        const CMwNodRef model(new CPlugMaterial);
        As<CPlugMaterial>(model).SetDeviceShader(&As<CPlugShader>(shader), 0);
        SaveFile(model.Get(), "Model.Material.Zun");
    }
    const CMwNodRef model = LoadFile("Model.Material.Zun");
    ASSERT_TRUE(model && model->IsKindOf(CPlugMaterial::s_ClassId));
    auto& mm = As<CPlugMaterial>(model);
    auto* own = static_cast<CPlugShaderApply*>(mm.GetShader());
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own->GetApply(0), nullptr);
    CPlugBitmap* ownBitmap = own->GetApply(0)->GetBitmap();
    ASSERT_NE(ownBitmap, nullptr);
    EXPECT_EQ(ownBitmap->GetFid()->GetMasterFid(), baseFid);
    {
        const CMwNodRef derived(new CPlugMaterial);
        auto& md = As<CPlugMaterial>(derived);
        const CMwNodRef custom(new CPlugMaterialCustom);
        As<CPlugMaterialCustom>(custom).m_BitmapSlots.emplace_back(CMwId::FromName("Diffuse"),
                                                                   otherFid);
        md.SetCustomMaterial(&As<CPlugMaterialCustom>(custom));
        ASSERT_TRUE(md.SetModel(&mm));
        auto* reloaded = static_cast<CPlugShaderApply*>(md.GetShader());
        ASSERT_NE(reloaded, nullptr);
        EXPECT_NE(reloaded, own);
        ASSERT_NE(reloaded->GetApply(0), nullptr);
        const CPlugBitmap* taken = reloaded->GetApply(0)->GetBitmap();
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->GetFid()->GetMasterFid(), otherFid);
        EXPECT_EQ(own->GetApply(0)->GetBitmap(), ownBitmap);
        EXPECT_EQ(GetParamSetDepth(), 0u);
        md.SetModel(nullptr);
    }
    // What is left is the engine's: the file ids of the four files and of the shader's load under
    // the custom material's records (an alias).
    const u32 kept = CountDataFids() - fidsAtStart;
    EXPECT_EQ(kept, 5u);
    m_LiveAtStart += kept;
}

// Materials built on one model under equal records share the shader nod filed under them. An
// edit through one material's custom material changes that material alone: A's bitmap and value
// edits load its shader again under its new records, while B (whose slot still names Blue) and
// a material C built afterwards with Blue show the nod filed under Blue, unchanged, and the model
// keeps Base. The same with A and B saved and loaded as files, and with the shader's pass (which
// reads "Tint") or its layer (which reads "Diffuse") kept in a file of its own: the part is loaded
// again under each set of records it reads differently, as the shader is.
TEST_F(PlugMaterial, EditChangesOneMaterialAlone) {
    const u32 fidsAtStart = CountDataFids();
    for (const auto& [tag, passFile, layerFile] :
         {std::tuple{"Model", false, false}, std::tuple{"PassFile", true, false},
          std::tuple{"LayerFile", false, true}}) {
        SCOPED_TRACE(tag);
        const SModelFiles files = SaveModelFiles(tag, passFile, layerFile);
        const CMwNodRef model = LoadFile(std::string(tag) + ".Material.Zun");
        ASSERT_TRUE(model && model->IsKindOf(CPlugMaterial::s_ClassId));
        auto& mm = As<CPlugMaterial>(model);
        const f32 modelTint = TintOf(mm);
        ASSERT_EQ(DiffuseOf(mm), files.Base);
        for (const bool fromFiles : {false, true}) {
            SCOPED_TRACE(fromFiles ? "from files" : "from memory");
            CMwNodRef a = Derive(mm, files.Blue, 2);
            CMwNodRef b = Derive(mm, files.Blue, 2);
            if (fromFiles) {
                SaveFile(a.Get(), "A.Material.Zun");
                SaveFile(b.Get(), "B.Material.Zun");
                a = CMwNodRef();
                b = CMwNodRef();
                a = LoadFile("A.Material.Zun");
                b = LoadFile("B.Material.Zun");
                ASSERT_TRUE(a && b);
            }
            auto& ma = As<CPlugMaterial>(a);
            auto& mb = As<CPlugMaterial>(b);
            ASSERT_EQ(DiffuseOf(ma), files.Blue);
            EXPECT_EQ(TintOf(ma), 2.0f);
            EXPECT_EQ(ma.GetShader(), mb.GetShader()) << "one nod under equal records";

            CPlugMaterialCustom& custom = *ma.GetCustomMaterial();
            custom.SetBitmap(0, files.Red);
            EXPECT_EQ(DiffuseOf(ma), files.Red);
            EXPECT_EQ(TintOf(ma), 2.0f);
            custom.SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0, Vec4{6, 6, 6, 6}, 0);
            EXPECT_EQ(DiffuseOf(ma), files.Red);
            EXPECT_EQ(TintOf(ma), 6.0f);
            EXPECT_EQ(mb.GetCustomMaterial()->m_BitmapSlots[0].m_BitmapFid, files.Blue);
            EXPECT_EQ(DiffuseOf(mb), files.Blue);
            EXPECT_EQ(TintOf(mb), 2.0f);
            const CMwNodRef c = Derive(mm, files.Blue, 2);
            EXPECT_EQ(DiffuseOf(As<CPlugMaterial>(c)), files.Blue);
            EXPECT_EQ(TintOf(As<CPlugMaterial>(c)), 2.0f);
            EXPECT_EQ(DiffuseOf(mm), files.Base);
            EXPECT_EQ(TintOf(mm), modelTint);
            EXPECT_EQ(GetParamSetDepth(), 0u);
        }
    }
    // What is left is the engine's: the file ids of the files and of the shader's loads under
    // other records (aliases).
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// A model made in memory of a shader loaded from its file: a material built on it loads that
// file again under its own records, so it shows its override, and its edits leave the model's
// shader as it was. A shader kept inline in the model (no file) stays the derived entry's
// shader and is never patched through the derived material: a log line says so.
TEST_F(PlugMaterial, ModelMadeInMemory) {
    const u32 fidsAtStart = CountDataFids();
    {
        const SModelFiles files = SaveModelFiles();
        const CMwNodRef shader = LoadFidInFull(files.Shader);
        ASSERT_TRUE(shader && shader->IsKindOf(CPlugShaderApply::s_ClassId));
        const CMwNodRef model(new CPlugMaterial(&As<CPlugShader>(shader)));
        auto& mm = As<CPlugMaterial>(model);
        const f32 modelTint = TintOf(mm);
        const CMwNodRef derived = Derive(mm, files.Blue, 2);
        auto& md = As<CPlugMaterial>(derived);
        EXPECT_EQ(DiffuseOf(md), files.Blue);
        EXPECT_EQ(TintOf(md), 2.0f);
        md.GetCustomMaterial()->SetBitmap(0, files.Red);
        md.GetCustomMaterial()->SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0,
                                               Vec4{6, 6, 6, 6}, 0);
        EXPECT_EQ(DiffuseOf(md), files.Red);
        EXPECT_EQ(TintOf(md), 6.0f);
        EXPECT_EQ(mm.GetShader(), shader.Get());
        EXPECT_EQ(DiffuseOf(mm), files.Base);
        EXPECT_EQ(TintOf(mm), modelTint);

        const CMwNodRef base = LoadFidInFull(files.Base);
        const CMwNodRef kept(new CPlugShaderApply);
        CPlugBitmapApply* layer =
            As<CPlugShaderApply>(kept).AddLayer(&As<CPlugBitmap>(base), GxTexOp_Modulate, 0);
        ASSERT_NE(layer, nullptr);
        layer->m_Name.SetFromName("Diffuse");
        const CMwNodRef inlineModel(new CPlugMaterial(&As<CPlugShader>(kept)));
        const CMwNodRef onInline = Derive(As<CPlugMaterial>(inlineModel), files.Blue, 2);
        auto& mi = As<CPlugMaterial>(onInline);
        EXPECT_EQ(mi.GetShader(), kept.Get()) << "no file to load again";
        const CLogWatch log;
        mi.GetCustomMaterial()->SetBitmap(0, files.Red);
        EXPECT_EQ(DiffuseOf(As<CPlugMaterial>(inlineModel)), files.Base);
        EXPECT_EQ(mi.GetShader(), kept.Get());
        EXPECT_EQ(mi.GetCustomMaterial()->m_BitmapSlots[0].m_BitmapFid, files.Red);
        EXPECT_NE(log.Since().find("CPlugMaterial: 1 shader(s) kept inline, without a file, "
                                   "cannot load again under the custom material's records; they "
                                   "are left as they are"),
                  std::string::npos)
            << log.Since();
    }
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// A custom material for a material without a model: the slot "Diffuse" on the file, "Tint" at
// the value.
CMwNodRef MakeCustom(CSystemFid* diffuse, f32 tint) {
    CMwNodRef held(new CPlugMaterialCustom);
    auto& custom = As<CPlugMaterialCustom>(held);
    custom.m_BitmapSlots.emplace_back(CMwId::FromName("Diffuse"), diffuse);
    CSystemParamFileGpuFx& record = custom.m_LoadFxColors.emplace_back(CMwId::FromName("Tint"));
    record.SetDefault(false);
    record.GetValues()[0] = Vec4{tint, tint, tint, tint};
    return held;
}

// A material without a model shows its edits in its shader at once; the nod it holds may be
// other holders' too (a derived material's, the shader file's own, the original of a duplicate),
// so the edit goes to a copy the material holds alone: the others, the model, a later load of
// the file and a material built later keep what their records say. A second edit patches the
// copy in place.
TEST_F(PlugMaterial, EditWithoutModelChangesOneMaterialAlone) {
    const u32 fidsAtStart = CountDataFids();
    {
        const SModelFiles files = SaveModelFiles();
        const CMwNodRef model = LoadFile("Model.Material.Zun");
        ASSERT_TRUE(model);
        auto& mm = As<CPlugMaterial>(model);
        const f32 modelTint = TintOf(mm);
        const CMwNodRef a = Derive(mm, files.Blue, 2);
        const CMwNodRef fileShader = LoadFidInFull(files.Shader);
        ASSERT_TRUE(fileShader);
        enum EHeld { DerivedShader, FileShader, Duplicate };
        for (const EHeld held : {DerivedShader, FileShader, Duplicate}) {
            SCOPED_TRACE(int(held));
            CPlugShader* shared = held == DerivedShader ? As<CPlugMaterial>(a).GetShader()
                                                        : &As<CPlugShader>(fileShader);
            // The other holder: the derived material A, or a second material on the nod.
            CMwNodRef other = held == DerivedShader ? a : CMwNodRef(new CPlugMaterial(shared));
            CMwNodRef x(new CPlugMaterial(shared));
            const CMwNodRef custom = MakeCustom(files.Base, 0);
            As<CPlugMaterial>(x).SetCustomMaterial(&As<CPlugMaterialCustom>(custom));
            if (held == Duplicate) {
                other = x;
                CMwNod* copy = x.Get();
                ASSERT_EQ(DuplicateNod(&copy, false), 1);
                x.Set(copy);
            }
            auto& mx = As<CPlugMaterial>(x);
            auto& mo = As<CPlugMaterial>(other);
            const CSystemFid* otherDiffuse = DiffuseOf(mo);
            const f32 otherTint = TintOf(mo);
            ASSERT_EQ(mx.GetShader(), mo.GetShader());

            mx.GetCustomMaterial()->SetBitmap(0, files.Red);
            mx.GetCustomMaterial()->SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0,
                                                   Vec4{6, 6, 6, 6}, 0);
            EXPECT_EQ(DiffuseOf(mx), files.Red);
            EXPECT_EQ(TintOf(mx), 6.0f);
            CPlugShader* own = mx.GetShader();
            EXPECT_NE(own, shared);
            mx.GetCustomMaterial()->SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0,
                                                   Vec4{7, 7, 7, 7}, 0);
            EXPECT_EQ(mx.GetShader(), own) << "the copy is the material's own";
            EXPECT_EQ(TintOf(mx), 7.0f);

            EXPECT_EQ(DiffuseOf(mo), otherDiffuse);
            EXPECT_EQ(TintOf(mo), otherTint);
            EXPECT_EQ(DiffuseOf(mm), files.Base);
            EXPECT_EQ(TintOf(mm), modelTint);
            const CMwNodRef later = LoadFidInFull(files.Shader);
            const CMwNodRef onLater(new CPlugMaterial(&As<CPlugShader>(later)));
            EXPECT_EQ(DiffuseOf(As<CPlugMaterial>(onLater)), files.Base);
            const CMwNodRef c = Derive(mm, files.Blue, 2);
            EXPECT_EQ(DiffuseOf(As<CPlugMaterial>(c)), files.Blue);
            EXPECT_EQ(TintOf(As<CPlugMaterial>(c)), 2.0f);
        }
    }
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// A material saved after edits reads back as it was shown: one without a model holding a
// derived material's shader (loaded under that material's records, not what the shader file
// holds), and one whose own copy an edit made. Saved twice, the second file says the same.
TEST_F(PlugMaterial, SavedEditsReadBack) {
    const u32 fidsAtStart = CountDataFids();
    {
        const SModelFiles files = SaveModelFiles();
        const CMwNodRef model = LoadFile("Model.Material.Zun");
        ASSERT_TRUE(model);
        const CMwNodRef a = Derive(As<CPlugMaterial>(model), files.Blue, 2);
        As<CPlugMaterial>(a).GetCustomMaterial()->SetBitmap(0, files.Red);
        ASSERT_EQ(DiffuseOf(As<CPlugMaterial>(a)), files.Red);
        const CMwNodRef fileShader = LoadFidInFull(files.Shader);
        ASSERT_TRUE(fileShader);
        const struct {
            CPlugShader* Shader;
            bool Edit;
            CSystemFid* Shown;
        } cases[] = {
            {As<CPlugMaterial>(a).GetShader(), false, files.Red},
            {&As<CPlugShader>(fileShader), true, files.Blue},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Edit);
            {
                const CMwNodRef x(new CPlugMaterial(c.Shader));
                const CMwNodRef custom = MakeCustom(files.Base, 0);
                As<CPlugMaterial>(x).SetCustomMaterial(&As<CPlugMaterialCustom>(custom));
                if (c.Edit)
                    As<CPlugMaterial>(x).GetCustomMaterial()->SetBitmap(0, files.Blue);
                ASSERT_EQ(DiffuseOf(As<CPlugMaterial>(x)), c.Shown);
                SaveFile(x.Get(), "X.Material.Zun");
            }
            for (const char* name : {"X.Material.Zun", "Y.Material.Zun"}) {
                const CMwNodRef back = LoadFile(name);
                ASSERT_TRUE(back);
                EXPECT_EQ(DiffuseOf(As<CPlugMaterial>(back)), c.Shown) << name;
                SaveFile(back.Get(), "Y.Material.Zun");
            }
            EXPECT_EQ(DiffuseOf(As<CPlugMaterial>(model)), files.Base);
        }
    }
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// What a material without a model shows stays after an edit, a copy and a save: it holds a
// derived material's shader, whose layer (a file of its own) was loaded under the derived
// material's records (Blue, not the layer file's Base). An edit goes to a copy that keeps Blue; a
// copy of the material and the material saved and loaded show Blue; the save leaves the material
// in memory as it was.
TEST_F(PlugMaterial, EditCopyAndSaveKeepWhatItShowed) {
    const u32 fidsAtStart = CountDataFids();
    {
        const SModelFiles files = SaveModelFiles("Kept", false, true);
        const CMwNodRef model = LoadFile("Kept.Material.Zun");
        ASSERT_TRUE(model);
        const CMwNodRef a = Derive(As<CPlugMaterial>(model), files.Blue, 2);
        CPlugShader* shown = As<CPlugMaterial>(a).GetShader();
        ASSERT_EQ(DiffuseOf(As<CPlugMaterial>(a)), files.Blue);
        enum EWay { Edit, Copy, Save };
        for (const EWay way : {Edit, Copy, Save}) {
            SCOPED_TRACE(int(way));
            const CMwNodRef x(new CPlugMaterial(shown));
            auto& mx = As<CPlugMaterial>(x);
            const CMwNodRef custom = MakeCustom(files.Base, 0);
            mx.SetCustomMaterial(&As<CPlugMaterialCustom>(custom));
            ASSERT_EQ(DiffuseOf(mx), files.Blue);
            const MaterialDeviceShader before = mx.GetDeviceShader(0);
            CMwNodRef other;
            switch (way) {
                case Edit:
                    mx.GetCustomMaterial()->SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors,
                                                           0, Vec4{7, 7, 7, 7}, 0);
                    EXPECT_EQ(TintOf(mx), 7.0f);
                    EXPECT_NE(mx.GetShader(), shown);
                    break;
                case Copy: {
                    CMwNod* copy = x.Get();
                    ASSERT_EQ(DuplicateNod(&copy, false), 1);
                    other.Set(copy);
                    break;
                }
                case Save:
                    SaveFile(x.Get(), "Kept.X.Material.Zun");
                    other = LoadFile("Kept.X.Material.Zun");
                    break;
            }
            EXPECT_EQ(DiffuseOf(mx), files.Blue);
            if (other) {
                ASSERT_TRUE(other->IsKindOf(CPlugMaterial::s_ClassId));
                EXPECT_EQ(DiffuseOf(As<CPlugMaterial>(other)), files.Blue);
                EXPECT_EQ(TintOf(As<CPlugMaterial>(other)), 2.0f);
                // The copy and the save left the material as it was.
                const MaterialDeviceShader& after = mx.GetDeviceShader(0);
                EXPECT_EQ(after.Shader.Get(), before.Shader.Get());
                EXPECT_EQ(after.ShaderFid, before.ShaderFid);
                EXPECT_EQ(after.DayShaderFid, before.DayShaderFid);
                EXPECT_EQ(after.NightShaderFid, before.NightShaderFid);
            }
        }
        EXPECT_EQ(DiffuseOf(As<CPlugMaterial>(a)), files.Blue);
        EXPECT_EQ(DiffuseOf(As<CPlugMaterial>(model)), files.Base);
    }
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// An entry with a day and a night file keeps both through an edit: the edited copy is its day
// shader (what it showed, loaded by day), the night file stays. Saved and loaded by day the
// material shows the edit; by night, the night file's shader. Loaded by night and saved again,
// the file keeps the day's edit (the same bytes), and a copy shows the night's shader.
TEST_F(PlugMaterial, EditKeepsDayAndNightShaders) {
    const u32 fidsAtStart = CountDataFids();
    {
        const SModelFiles files = SaveModelFiles("Timed");
        CSystemFid* nightFid = nullptr;
        {
            const CMwNodRef night = LoadFidInFull(files.Shader);
            ASSERT_TRUE(night);
            As<CPlugShader>(night).SetBiasZ(7);
            CMwNod* copy = night.Get();
            ASSERT_EQ(DuplicateNod(&copy, false), 1);
            const CMwNodRef held(copy);
            nightFid = SaveFile(copy, "Timed.Night.Shader.Zun");
            const CMwNodRef day = LoadFidInFull(files.Shader);
            const CMwNodRef material(new CPlugMaterial(&As<CPlugShader>(day)));
            As<CPlugMaterial>(material).GetDeviceShader(0).NightShaderFid = nightFid;
            SaveFile(material.Get(), "Timed.X.Material.Zun");
        }
        const auto loadAt = [&](const char* name, u32 isNight) {
            CSystemParamSet set;
            set.SetParam(CSystemParamId(CMwId::FromName("IsNight"), isNight));
            PushParamSet(&set, true);
            CMwNodRef held = LoadFile(name);
            PopParamSet();
            return held;
        };
        {
            const CMwNodRef x = loadAt("Timed.X.Material.Zun", 0);
            ASSERT_TRUE(x);
            auto& mx = As<CPlugMaterial>(x);
            ASSERT_EQ(mx.GetShader()->GetBiasZ(), 0u);
            mx.SetCustomMaterial(&As<CPlugMaterialCustom>(MakeCustom(files.Base, 0)));
            mx.GetCustomMaterial()->SetBitmap(0, files.Red);
            ASSERT_EQ(DiffuseOf(mx), files.Red);
            const MaterialDeviceShader& entry = mx.GetDeviceShader(0);
            EXPECT_EQ(entry.DayShaderFid, nullptr) << "the edited copy is the day shader";
            EXPECT_EQ(entry.NightShaderFid, nightFid);
            SaveFile(x.Get(), "Timed.Edited.Material.Zun");
        }
        for (const u32 isNight : {0u, 1u}) {
            SCOPED_TRACE(isNight);
            const CMwNodRef back = loadAt("Timed.Edited.Material.Zun", isNight);
            ASSERT_TRUE(back);
            auto& mb = As<CPlugMaterial>(back);
            ASSERT_NE(mb.GetShader(), nullptr);
            EXPECT_EQ(mb.GetShader()->GetBiasZ(), isNight ? 7u : 0u);
            EXPECT_EQ(DiffuseOf(mb), isNight ? files.Base : files.Red);
        }
        // Loaded by night and saved as it is, the file keeps the day's edit, byte for byte: by
        // day it shows the edit again, by night the night file.
        const std::string edited = ReadWholeFile(HostFile("Timed.Edited.Material.Zun"));
        {
            const CMwNodRef night = loadAt("Timed.Edited.Material.Zun", 1);
            ASSERT_TRUE(night);
            ASSERT_EQ(As<CPlugMaterial>(night).GetShader()->GetBiasZ(), 7u);
            SaveFile(night.Get(), "Timed.Resaved.Material.Zun");
            // A copy in memory shows what the material shows.
            CMwNod* copy = night.Get();
            ASSERT_EQ(DuplicateNod(&copy, false), 1);
            const CMwNodRef held(copy);
            ASSERT_NE(As<CPlugMaterial>(held).GetShader(), nullptr);
            EXPECT_EQ(As<CPlugMaterial>(held).GetShader()->GetBiasZ(), 7u);
        }
        EXPECT_EQ(ReadWholeFile(HostFile("Timed.Resaved.Material.Zun")), edited);
        for (const u32 isNight : {0u, 1u}) {
            SCOPED_TRACE(isNight);
            const CMwNodRef back = loadAt("Timed.Resaved.Material.Zun", isNight);
            ASSERT_TRUE(back);
            auto& mb = As<CPlugMaterial>(back);
            ASSERT_NE(mb.GetShader(), nullptr);
            EXPECT_EQ(mb.GetShader()->GetBiasZ(), isNight ? 7u : 0u);
            EXPECT_EQ(DiffuseOf(mb), isNight ? files.Base : files.Red);
        }
    }
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// The shaders of a material built on a model show its custom material whenever it changes: a
// custom material installed after the model, or replacing another, is shown at the next use;
// a value for a constant only another entry's shader knows is kept and shown there; a shader
// given directly to an entry stays that entry's file through later edits; an entry whose file
// holds no shader is tried once, not again on every edit.
TEST_F(PlugMaterial, DerivedShadersFollowTheCustomMaterial) {
    const u32 fidsAtStart = CountDataFids();
    {
        const SModelFiles files = SaveModelFiles();
        const CMwNodRef model = LoadFile("Model.Material.Zun");
        ASSERT_TRUE(model);
        auto& mm = As<CPlugMaterial>(model);
        {
            SCOPED_TRACE("installed after the model");
            const CMwNodRef d(new CPlugMaterial);
            auto& md = As<CPlugMaterial>(d);
            ASSERT_TRUE(md.SetModel(&mm));
            EXPECT_EQ(DiffuseOf(md), files.Base);
            const CMwNodRef blue = MakeCustom(files.Blue, 2);
            md.SetCustomMaterial(&As<CPlugMaterialCustom>(blue));
            EXPECT_EQ(DiffuseOf(md), files.Blue);
            EXPECT_EQ(TintOf(md), 2.0f);
            const CMwNodRef red = MakeCustom(files.Red, 5);
            md.SetCustomMaterial(&As<CPlugMaterialCustom>(red));
            EXPECT_EQ(DiffuseOf(md), files.Red);
            EXPECT_EQ(TintOf(md), 5.0f);
            EXPECT_EQ(DiffuseOf(mm), files.Base);
        }
        {
            SCOPED_TRACE("a constant of another entry");
            // PC2: the shader with "Tint"; PC3: a shader without passes.
            CSystemFid* plainFid = nullptr;
            {
                const CMwNodRef plain(new CPlugShaderApply);
                plainFid = SaveFile(plain.Get(), "Plain.Shader.Zun");
            }
            const CMwNodRef twoLevels(new CPlugMaterial);
            {
                const CMwNodRef tinted = LoadFidInFull(files.Shader);
                const CMwNodRef plain = LoadFidInFull(plainFid);
                As<CPlugMaterial>(twoLevels).SetDeviceShader(&As<CPlugShader>(tinted), 2);
                As<CPlugMaterial>(twoLevels).SetDeviceShader(&As<CPlugShader>(plain), 3);
            }
            const CMwNodRef d = Derive(As<CPlugMaterial>(twoLevels), files.Blue, 2);
            auto& md = As<CPlugMaterial>(d);
            md.GetCustomMaterial()->SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0,
                                                   Vec4{9, 9, 9, 9}, 0);
            EXPECT_EQ(md.GetCustomMaterial()->m_LoadFxColors[0].GetValues()[0].x, 9.0f);
            const CDeviceLevel level(PC(2, 0));
            EXPECT_EQ(TintOf(md), 9.0f);
        }
        {
            SCOPED_TRACE("a shader given directly");
            CSystemFid* otherFid = nullptr;
            {
                const CMwNodRef red = LoadFidInFull(files.Red);
                const CMwNodRef other(new CPlugShaderApply);
                CPlugBitmapApply* layer = As<CPlugShaderApply>(other).AddLayer(
                    &As<CPlugBitmap>(red), GxTexOp_Modulate, 0);
                ASSERT_NE(layer, nullptr);
                layer->m_Name.SetFromName("Diffuse");
                otherFid = SaveFile(other.Get(), "Other.Shader.Zun");
            }
            const CMwNodRef d = Derive(mm, files.Blue, 2);
            auto& md = As<CPlugMaterial>(d);
            ASSERT_EQ(md.GetDeviceShaderCount(), 1u);
            const CMwNodRef other = LoadFidInFull(otherFid);
            EXPECT_EQ(md.SetDeviceShader(&As<CPlugShader>(other), md.GetDeviceShader(0).GetMajor()),
                      0u);
            EXPECT_EQ(md.GetShader(), other.Get());
            md.GetCustomMaterial()->SetBitmap(0, files.Base);
            CPlugShader* after = md.GetShader();
            ASSERT_NE(after, nullptr);
            ASSERT_NE(after->GetFid(), nullptr);
            EXPECT_EQ(after->GetFid()->GetMasterFid(), otherFid);
        }
        {
            SCOPED_TRACE("an entry that does not load");
            const CMwNodRef broken(new CPlugMaterial);
            {
                const CMwNodRef shader = LoadFidInFull(files.Shader);
                As<CPlugMaterial>(broken).SetDeviceShader(&As<CPlugShader>(shader), 0);
            }
            MaterialDeviceShader& entry = As<CPlugMaterial>(broken).GetDeviceShader(0);
            entry.Shader.Set(nullptr);
            entry.DayShaderFid = files.Base;
            entry.NightShaderFid = files.Base;
            const CMwNodRef d = Derive(As<CPlugMaterial>(broken), files.Blue, 2);
            auto& md = As<CPlugMaterial>(d);
            const CLogWatch log;
            for (u32 i = 0; i < 20; ++i)
                md.GetCustomMaterial()->SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0,
                                                       Vec4{f32(i), 0, 0, 0}, 0);
            EXPECT_EQ(md.GetShader(), nullptr);
            const std::string text = log.Since();
            const std::string line = "CPlugMaterial: a shader file holds a nod of class";
            const size_t first = text.find(line);
            EXPECT_NE(first, std::string::npos) << text;
            EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
        }
    }
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// Edits to ever new values, each followed by a use, load the shader again under each new set of
// records; the nods of the sets left behind go, and so do the file ids they were filed under
// (their aliases take the next sets): the engine keeps no file id per edit.
TEST_F(PlugMaterial, EditsKeepNoFileIdEach) {
    const u32 fidsAtStart = CountDataFids();
    {
        const SModelFiles files = SaveModelFiles();
        const CMwNodRef model = LoadFile("Model.Material.Zun");
        ASSERT_TRUE(model);
        const CMwNodRef d = Derive(As<CPlugMaterial>(model), files.Blue, 2);
        auto& md = As<CPlugMaterial>(d);
        ASSERT_EQ(TintOf(md), 2.0f);
        const u32 fids = CountDataFids();
        for (u32 i = 0; i < 50; ++i) {
            md.GetCustomMaterial()->SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0,
                                                   Vec4{f32(i), 0, 0, 0}, 0);
            ASSERT_EQ(TintOf(md), f32(i));
        }
        EXPECT_LE(CountDataFids() - fids, 2u);
    }
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// A shader whose pass or layer has a file of its own, held by two materials without a model:
// an edit through one goes to parts that material holds alone, not to the files' nods that the
// other holder, a later load of the shader and a copy of the edited material would show.
TEST_F(PlugMaterial, EditOfAShaderWithPartsInFilesStaysOwn) {
    const u32 fidsAtStart = CountDataFids();
    for (const auto& [tag, passFile, layerFile] :
         {std::tuple{"PassFile", true, false}, std::tuple{"LayerFile", false, true}}) {
        SCOPED_TRACE(tag);
        const SModelFiles files = SaveModelFiles(tag, passFile, layerFile);
        const CMwNodRef fileShader = LoadFidInFull(files.Shader);
        ASSERT_TRUE(fileShader);
        auto* shared = &As<CPlugShader>(fileShader);
        const CMwNodRef other(new CPlugMaterial(shared));
        const CMwNodRef edited(new CPlugMaterial(shared));
        auto& x = As<CPlugMaterial>(edited);
        auto& o = As<CPlugMaterial>(other);
        const CMwNodRef custom = MakeCustom(files.Base, 0);
        x.SetCustomMaterial(&As<CPlugMaterialCustom>(custom));
        const f32 tint = TintOf(o);
        x.GetCustomMaterial()->SetBitmap(0, files.Red);
        x.GetCustomMaterial()->SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0,
                                              Vec4{6, 6, 6, 6}, 0);
        EXPECT_EQ(DiffuseOf(x), files.Red);
        EXPECT_EQ(TintOf(x), 6.0f);
        EXPECT_EQ(DiffuseOf(o), files.Base);
        EXPECT_EQ(TintOf(o), tint);
        const CMwNodRef later = LoadFidInFull(files.Shader);
        const CMwNodRef onLater(new CPlugMaterial(&As<CPlugShader>(later)));
        EXPECT_EQ(DiffuseOf(As<CPlugMaterial>(onLater)), files.Base);
        EXPECT_EQ(TintOf(As<CPlugMaterial>(onLater)), tint);
        // A copy of the edited material, edited again: the first keeps its own edit.
        CMwNod* copy = edited.Get();
        ASSERT_EQ(DuplicateNod(&copy, false), 1);
        const CMwNodRef held(copy);
        auto& y = As<CPlugMaterial>(held);
        y.GetCustomMaterial()->SetBitmap(0, files.Blue);
        y.GetCustomMaterial()->SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0,
                                              Vec4{8, 8, 8, 8}, 0);
        EXPECT_EQ(DiffuseOf(y), files.Blue);
        EXPECT_EQ(TintOf(y), 8.0f);
        EXPECT_EQ(DiffuseOf(x), files.Red);
        EXPECT_EQ(TintOf(x), 6.0f);
    }
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

} // namespace
