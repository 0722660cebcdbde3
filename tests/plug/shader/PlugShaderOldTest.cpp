// The legacy shader: its defaults and member table, the switch between layers and maps with the
// texture-coordinate recount, translucency, member writes, the chunks it reads and writes with
// their bounds, and a save and load that keeps every stored value.
#include "plug/shader/PlugShaderOld.h"

#include "core/base/ClassicBuffer.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/func/FuncShader.h"
#include "plug/func/FuncShaderLayerUV.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugShaderPass.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using plug_test::Get;
using plug_test::GetNod;
using plug_test::Set;
using plug_test::SetNod;

class PlugShaderOld : public CShaderFixture {};

// Casts without a check. Callers only pass references that hold a CPlugShaderOld: one created
// directly, by class id 0x09046000, or loaded from an image whose load was asserted non-null
// first.
CPlugShaderOld& AsOld(const CMwNodRef& held) {
    return *static_cast<CPlugShaderOld*>(held.Get());
}

// The values of a chunk body, written one by one through an archive of the encoding (not through
// the shader's own writer): u32 words, floats and nod references (0 for the reference the read
// gives back, 0xFFFFFFFF for none).
class CBodyBuilder {
public:
    // The archive writes into a fresh memory buffer. m_Writing and m_Text are set before any value
    // goes in, so each method below writes in the encoding chosen here.
    explicit CBodyBuilder(bool text) : m_Memory(new CClassicBufferMemory) {
        m_Archive.SetBuffer(m_Memory);
        m_Archive.m_Writing = 1;
        m_Archive.m_Text = text;
    }
    // Each writer returns the builder, so a body is spelled as one chain in the order the chunk
    // reader takes its values.
    CBodyBuilder& U32(u32 v) {
        m_Archive.WriteUInts(&v, 1);
        return *this;
    }
    // Goes through SerializeBools, not WriteUInts, so a flag takes whatever form the archive gives
    // booleans in the chosen encoding.
    CBodyBuilder& Bool(u32 v) {
        m_Archive.SerializeBools(&v, 1);
        return *this;
    }
    CBodyBuilder& Floats(std::initializer_list<f32> values) {
        for (f32 v : values)
            m_Archive.WriteFloats(&v, 1);
        return *this;
    }
    // Copies the bytes as they are, with no encoding applied. The chunk tests use it for the
    // static colour words that follow their count.
    CBodyBuilder& Raw(const std::string& bytes) {
        m_Archive.WriteRaw(bytes.data(), u32(bytes.size()));
        return *this;
    }
    CBodyBuilder& Byte(u8 v) {
        m_Archive.WriteBytes(&v, 1);
        return *this;
    }
    // Copies out everything written so far. The builder can still be extended afterwards.
    std::string Bytes() const {
        return std::string(reinterpret_cast<const char*>(m_Memory->GetData()), m_Memory->GetSize());
    }

private:
    CNodIndexArchive m_Archive;
    CClassicBufferMemory* m_Memory;
};

// A lighting block with values unlike the defaults: every field is told apart.
CBodyBuilder& Lighting(CBodyBuilder& b) {
    return b.Bool(0)
        .Bool(1)
        .Floats({0.1f, 0.2f, 0.3f})
        .Bool(0)
        .Bool(1)
        .Floats({0.4f, 0.5f, 0.6f, 0.7f})
        .Bool(1)
        .Floats({0.8f, 0.9f, 0.25f, 42.0f})
        .Bool(1)
        .Floats({0.11f, 0.12f, 0.13f, 0.14f, 0.15f, 0.16f})
        .Bool(1)
        .Bool(1)
        .U32(2)
        .Floats({0.21f, 0.22f, 0.23f, 0.24f})
        .Bool(1)
        .Bool(1)
        .Bool(1);
}

// Checks at least one value from each group that Lighting writes. Neighbouring values differ, so a
// read that drifts by one position fails here.
void ExpectLighting(const CPlugShaderOld& s) {
    EXPECT_EQ(s.m_UseAmbient, 0u);
    EXPECT_EQ(s.m_UseAmbientCV, 1u);
    EXPECT_EQ(s.m_AmbientRGB.b, 0.3f);
    EXPECT_EQ(s.m_UseDiffuseCV, 1u);
    EXPECT_EQ(s.m_DiffuseRGB.r, 0.4f);
    EXPECT_EQ(s.m_DiffuseAlpha, 0.7f);
    EXPECT_EQ(s.m_UseSpecular, 1u);
    EXPECT_EQ(s.m_SpecularRGB.b, 0.25f);
    EXPECT_EQ(s.m_SpecularExp, 42.0f);
    EXPECT_EQ(s.m_UseEmissive, 1u);
    EXPECT_EQ(s.m_EmissiveRGB.g, 0.12f);
    EXPECT_EQ(s.m_EmissiveExtra[2], 0.16f);
    EXPECT_EQ(s.m_IsDoubleSided, 1u);
    EXPECT_EQ(s.m_NormalizeNs, 1u);
    EXPECT_EQ(s.m_FillMode, 2u);
    EXPECT_EQ(s.m_WireRGB.g, 0.22f);
    EXPECT_EQ(s.m_WireAlpha, 0.24f);
    EXPECT_EQ(s.m_ShadowReceiver, 1u);
    EXPECT_EQ(s.m_ProjectorReceiver, 1u);
    EXPECT_EQ(s.m_StaticLighting, 1u);
}

// A new legacy shader: the defaults through the members, and the member and chunk lists.
TEST_F(PlugShaderOld, NewShader) {
    // Created through the class registry by id, so the registered factory and the defaults it
    // gives are what is checked.
    const CMwNodRef held(CMwClassRegistry::CreateNodById(0x09046000));
    ASSERT_NE(held.Get(), nullptr);
    CMwNod* nod = held.Get();
    // A fresh shader starts unchanged; loading sets m_Changed to 1, as the saving tests expect.
    EXPECT_EQ(AsOld(held).m_Changed, 0u);
    struct SCase {
        const char* Member;
        u32 Value;
    };
    // Defaults read back through the member table by name, each failure tagged with its member
    // name.
    const SCase cases[] = {
        {"ShaderMode", 1},     {"TexCoordCount", 0},  {"EnvMapTexOp", 3},
        {"UseAmbient", 1},     {"UseDiffuse", 1},     {"UseSpecular", 0},
        {"UseEmissive", 0},    {"FillMode", 0},       {"BiasZ", 0},
        {"BlendSrc", 1},       {"BlendDst", 0},       {"IsTranslucentBlended", 0},
        {"StaticLighting", 0}, {"ShadowReceiver", 0}, {"HasOpacityInDiffuse", 0},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Get<u32>(nod, c.Member), c.Value) << c.Member;
    EXPECT_EQ(Get<f32>(nod, "SpecularExp"), 20.0f);
    EXPECT_EQ(Get<f32>(nod, "DiffuseAlpha"), 1.0f);
    EXPECT_EQ(GetNod(nod, "MapEnv"), nullptr);
    // The 42 members end with id 0x09046028, which the label table below shows is FuncShader.
    EXPECT_EQ(nod->MemberCount(), 42u);
    EXPECT_EQ(nod->MemberIdByIndex(41), 0x09046028u);
    EXPECT_EQ(nod->ChunkCount(), 11u);
    // The current lighting chunk 0x09046007 and the read-only 0x09046006 must report different
    // chunk info.
    EXPECT_EQ(nod->GetChunkInfo(0x09046007), 3u);
    EXPECT_EQ(nod->GetChunkInfo(0x09046006), 1u);
    struct SLabel {
        u32 Id;
        const char* Label;
    };
    // Labels are compared exactly as registered, spelling included.
    const SLabel labels[] = {
        {0x0904600C, "EmisiveRGB"},    {0x09046019, "OpacitiyInCV"},
        {0x09046025, "Environmt"},     {0x09046017, "NeededTexCoord"},
        {0x0904601B, "IsTranslucent"}, {0x09046012, "Shadow Receiver"},
        {0x0904601E, "Applys"},        {0x09046028, "FuncShader"},
    };
    for (const SLabel& l : labels) {
        const CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(l.Id);
        ASSERT_NE(member, nullptr) << std::hex << l.Id;
        EXPECT_STREQ(member->Label, l.Label);
    }
    // The read-only members refuse writes.
    EXPECT_NE(Set<u32>(nod, "TexCoordCount", 4), 0u);
}

// Layers switch to MultiTexApply and count from the layers; maps switch back and count from the
// maps; an index past the five maps changes nothing.
TEST_F(PlugShaderOld, ModesAndRecount) {
    const CMwNodRef held(new CPlugShaderOld);
    auto& shader = AsOld(held);
    const CMwNodRef bitmap(new CPlugBitmap);
    auto* b = static_cast<CPlugBitmap*>(bitmap.Get());

    // The count is one past the highest texture-coordinate index in use: the bump map on set 1
    // gives 2. A map change also marks the shader changed.
    shader.SetMap(CPlugShaderOld::MapBump, b, 1);
    EXPECT_EQ(shader.m_TexCoordCount, 2u);
    EXPECT_EQ(shader.m_Changed, 1u);
    // The first layer switches the mode, and set 3 gives a count of 4. The layer has no owner.
    shader.AddLayer(b, GxTexOp_Modulate, 3);
    EXPECT_EQ(shader.m_ShaderMode, u32(CPlugShaderOld::MultiTexApply));
    EXPECT_EQ(shader.m_TexCoordCount, 4u);
    EXPECT_EQ(shader.GetLayer(0)->GetOwner(), nullptr);
    // Index -1 uses no set, so the count stays at 4.
    shader.AddLayer(b, GxTexOp_Add, -1);
    EXPECT_EQ(shader.m_TexCoordCount, 4u);
    // Only the -1 layer is left, and it adds nothing, so the count drops to 0 even though a layer
    // remains.
    shader.RemoveLayer(0);
    EXPECT_EQ(shader.m_TexCoordCount, 0u) << "recounted from the remaining layer";
    // Back to the maps: the bump map still counts.
    shader.SetMap(CPlugShaderOld::MapDiffuse, b, 0);
    EXPECT_EQ(shader.m_ShaderMode, u32(CPlugShaderOld::MaterialMap));
    EXPECT_EQ(shader.m_TexCoordCount, 2u);
    EXPECT_EQ(shader.GetLayerCount(), 1u) << "the layers stay while the maps are used";
    // The light map clamps U and V.
    shader.SetMap(CPlugShaderOld::MapLight, b, 0);
    EXPECT_EQ(shader.GetMap(CPlugShaderOld::MapLight)->GetTexAddressU(), u32(GxTexAddress_Clamp));
    EXPECT_EQ(shader.GetMap(CPlugShaderOld::MapLight)->GetTexAddressW(), u32(GxTexAddress_Wrap));
    // Map 7 does not exist.
    shader.AddLayer(b, GxTexOp_Add, 0);
    shader.SetMap(7, b, 9);
    shader.RemoveMap(7);
    EXPECT_EQ(shader.m_ShaderMode, u32(CPlugShaderOld::MultiTexApply));
    EXPECT_EQ(shader.m_TexCoordCount, 1u);
    // Removing the diffuse map clears what it said of opacity and shininess.
    shader.SetHasOpacityInDiffuse(true);
    shader.SetHasShinynessInDiffuse(true);
    shader.RemoveMap(CPlugShaderOld::MapDiffuse);
    EXPECT_EQ(shader.GetMap(CPlugShaderOld::MapDiffuse), nullptr);
    EXPECT_EQ(shader.m_HasOpacityInDiffuse, 0u);
    EXPECT_EQ(shader.m_HasShinynessInDiffuse, 0u);
    EXPECT_EQ(shader.m_TexCoordCount, 2u);
}

// Translucency from the blend factors (layers) and from the material flags (maps).
TEST_F(PlugShaderOld, Translucency) {
    // Of these pairs, only source 1 with destination 0 is opaque. Every SetBlend call, with or
    // without a layer, leaves the shader in MultiTexApply.
    struct SCase {
        u32 Src, Dst;
        bool Layer;
        u32 Translucent;
    } const cases[] = {
        {1, 0, false, 0}, {4, 5, false, 1}, {4, 5, true, 1}, {2, 2, false, 1}, {1, 1, true, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Src << " " << c.Dst << " " << c.Layer);
        const CMwNodRef held(new CPlugShaderOld);
        auto& shader = AsOld(held);
        if (c.Layer)
            shader.AddLayer(nullptr, GxTexOp_Modulate, 0);
        shader.SetBlend(c.Src, c.Dst);
        EXPECT_EQ(shader.m_IsTranslucentBlended, c.Translucent);
        EXPECT_EQ(shader.m_ShaderMode, u32(CPlugShaderOld::MultiTexApply));
    }
    // In map mode, translucency comes from the material flags: opacity in the diffuse map, or
    // frame-additive on its own, makes the shader translucent.
    const CMwNodRef held(new CPlugShaderOld);
    auto& shader = AsOld(held);
    shader.UpdateTranslucency();
    EXPECT_EQ(shader.m_IsTranslucentBlended, 0u);
    shader.SetHasOpacityInDiffuse(true);
    shader.UpdateTranslucency();
    EXPECT_EQ(shader.m_IsTranslucentBlended, 1u);
    shader.SetHasOpacityInDiffuse(false);
    shader.SetIsFrameAdditive(true);
    shader.UpdateTranslucency();
    EXPECT_EQ(shader.m_IsTranslucentBlended, 1u);
}

// Member writes: the maps from a bitmap, an address or null, the env map's defaults, the layer
// list's additions and removals, the blend factors one at a time, the mode refused past the enum,
// and static lighting off freeing its colours.
TEST_F(PlugShaderOld, MemberWrites) {
    const CMwNodRef held(new CPlugShaderOld);
    auto& shader = AsOld(held);
    CMwNod* nod = held.Get();
    const CMwNodRef bitmap(new CPlugBitmap);

    // Writing a bare bitmap builds an address with the env map's defaults: world-reflection UVs,
    // not projected, index -1 and no owner. The env operation also becomes Add.
    ASSERT_EQ(SetNod(nod, "MapEnv", bitmap.Get()), 0u);
    CPlugBitmapAddress* env = shader.GetMap(CPlugShaderOld::MapEnv);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->GetGenerateUV(), u32(GxUVGenerate_WorldReflectionVector));
    EXPECT_FALSE(env->GetAreUVProjected());
    EXPECT_EQ(env->GetTexCoordIndex(), -1);
    EXPECT_EQ(env->GetOwner(), nullptr);
    EXPECT_EQ(shader.m_EnvMapTexOp, u32(GxTexOp_Add));

    // From an address: its settings are copied; the env map keeps its operation.
    const CMwNodRef address(new CPlugBitmapAddress);
    auto& a = *static_cast<CPlugBitmapAddress*>(address.Get());
    a.SetBitmap(static_cast<CPlugBitmap*>(bitmap.Get()));
    a.m_TexCoordIndex = 2;
    a.m_Name.SetFromName("Detail");
    shader.SetEnvMapTexOp(GxTexOp_Modulate);
    ASSERT_EQ(SetNod(nod, "MapEnv", address.Get()), 0u);
    EXPECT_EQ(shader.GetMap(CPlugShaderOld::MapEnv)->m_Name, CMwId::FromName("Detail"));
    EXPECT_EQ(shader.GetMap(CPlugShaderOld::MapEnv)->GetTexCoordIndex(), 2);
    EXPECT_EQ(shader.m_EnvMapTexOp, u32(GxTexOp_Modulate));
    EXPECT_EQ(shader.m_TexCoordCount, 3u);
    // A path through a map goes on into it.
    EXPECT_EQ(Set<u32>(nod, "MapEnv.TexCoordIndex", 0u), 0u);
    EXPECT_EQ(shader.GetMap(CPlugShaderOld::MapEnv)->GetTexCoordIndex(), 0);
    // Writing null removes the map.
    ASSERT_EQ(SetNod(nod, "MapEnv", nullptr), 0u);
    EXPECT_EQ(shader.GetMap(CPlugShaderOld::MapEnv), nullptr);
    // Another class is ignored.
    const CMwNodRef pass(new CPlugShaderPass);
    SetNod(nod, "MapDiffuse", pass.Get());
    EXPECT_EQ(shader.GetMap(CPlugShaderOld::MapDiffuse), nullptr);

    // The layer list: a bitmap, an address (operation 1) and a layer (a copy).
    const CMwNodRef apply(new CPlugBitmapApply);
    static_cast<CPlugBitmapApply*>(apply.Get())->m_TexOp = GxTexOp_Add;
    for (CMwNod* item : {bitmap.Get(), address.Get(), apply.Get()}) {
        plug_test::CPath path(nod, "BitmapApplys");
        EXPECT_EQ(nod->AddParam(&path.Path, item), 0u);
    }
    ASSERT_EQ(shader.GetLayerCount(), 3u);
    EXPECT_EQ(shader.m_ShaderMode, u32(CPlugShaderOld::MultiTexApply));
    EXPECT_EQ(shader.GetLayer(0)->GetBitmap(), bitmap.Get());
    EXPECT_EQ(shader.GetLayer(1)->m_Name, CMwId::FromName("Detail"));
    EXPECT_EQ(shader.GetLayer(1)->m_TexOp, u32(GxTexOp_Modulate));
    EXPECT_EQ(shader.GetLayer(2)->m_TexOp, u32(GxTexOp_Add));
    EXPECT_NE(shader.GetLayer(2), apply.Get());
    {
        // Position 0 removes the first layer, the one made from the bitmap.
        plug_test::CPath path(nod, "BitmapApplys");
        const u32 position = 0;
        EXPECT_EQ(nod->SubParam(&path.Path, &position), 0u);
    }
    EXPECT_EQ(shader.GetLayerCount(), 2u);

    // Only the destination changes. Source 1 with destination 5 is not the opaque pair, so the
    // shader turns translucent.
    EXPECT_EQ(Set<u32>(nod, "BlendDst", 5u), 0u);
    EXPECT_EQ(shader.m_SrcBlending, 1u);
    EXPECT_EQ(shader.m_IsTranslucentBlended, 1u);
    // Mode 2 lies past the enum and is refused; mode 1 is accepted.
    EXPECT_NE(Set<u32>(nod, "ShaderMode", 2u), 0u);
    EXPECT_EQ(Set<u32>(nod, "ShaderMode", 1u), 0u);
    EXPECT_EQ(shader.m_ShaderMode, 1u);

    // Turning static lighting off drops the stored colours.
    shader.m_StaticLighting = 1;
    shader.m_StaticLightingColors = {1, 2, 3};
    EXPECT_EQ(Set<u32>(nod, "StaticLighting", 0u), 0u);
    EXPECT_TRUE(shader.m_StaticLightingColors.empty());
    EXPECT_EQ(Set<u32>(nod, "BiasZ", 7u), 0u);
    EXPECT_EQ(shader.m_BiasZ, 7u);
}

// The function member: a list given over a single function takes it first.
TEST_F(PlugShaderOld, FunctionMember) {
    const CMwNodRef held(new CPlugShaderOld);
    auto& shader = AsOld(held);
    const CMwNodRef single(new CFuncShaderLayerUV);
    const CMwNodRef list(new CFuncShaders);
    // Giving the list after the single function leaves the list as the function. AddUnique
    // returning false shows that the single function was taken into it.
    ASSERT_EQ(SetNod(held.Get(), "FuncShader", single.Get()), 0u);
    ASSERT_EQ(SetNod(held.Get(), "FuncShader", list.Get()), 0u);
    EXPECT_EQ(shader.GetFuncShader(), list.Get());
    EXPECT_EQ(
        static_cast<CFuncShaders*>(list.Get())->AddUnique(static_cast<CFuncShader*>(single.Get())),
        false)
        << "the single function is already in the list";
}

// The old texture block with all seven references and the old lighting block, hand-built in both
// encodings.
TEST_F(PlugShaderOld, OldChunks) {
    // The reader resolves every reference in the bodies to this address, which lets each map be
    // compared by pointer.
    const CMwNodRef address(new CPlugBitmapAddress);
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        const CMwNodRef held(new CPlugShaderOld);
        auto& shader = AsOld(held);
        // The seven references come between two leading words and two flags followed by the env
        // operation.
        CBodyBuilder maps(text);
        maps.U32(1).U32(2);
        for (int i = 0; i < 7; ++i)
            maps.U32(0);
        maps.Bool(1).Bool(0).U32(GxTexOp_Modulate);
        ReadChunkBody(*held.Get(), 0x09046002, maps.Bytes(), text, address.Get());
        // Every map ends up holding the address.
        for (u32 i = 0; i < CPlugShaderOld::MapCount; ++i)
            EXPECT_EQ(shader.GetMap(i), address.Get()) << i;
        // Six counts: the test's own reference plus one for each of the five maps, so nothing else
        // may keep the address.
        EXPECT_EQ(address->GetRefCount(), 6);
        EXPECT_EQ(shader.m_HasShinynessInDiffuse, 1u);
        EXPECT_EQ(shader.m_HasOpacityInDiffuse, 1u);
        EXPECT_EQ(shader.m_IsFrameAdditive, 1u);
        EXPECT_EQ(shader.m_EnvMapTexOp, u32(GxTexOp_Modulate));

        // Colour count 2, then 8 raw bytes. The second colour is read from bytes 05 to 08 as a
        // little-endian word, giving 0x08070605.
        CBodyBuilder lighting(text);
        Lighting(lighting).U32(2).Raw(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
        // Set beforehand to show that the block carries no value for this flag, so the read leaves
        // it alone.
        shader.m_UseEmissiveCV = 1;
        ReadChunkBody(*held.Get(), 0x09046006, lighting.Bytes(), text);
        ExpectLighting(shader);
        EXPECT_EQ(shader.m_UseEmissiveCV, 1u) << "not stored";
        ASSERT_EQ(shader.m_StaticLightingColors.size(), 2u);
        EXPECT_EQ(shader.m_StaticLightingColors[1], 0x08070605u);
    }
}

// The read-only chunks again, from the byte images and the state a Python script makes from the
// stored forms' tables (tests/plug/shader/shader_chunks.py legacy), each read into a new shader.
TEST_F(PlugShaderOld, OldChunksGiveTheScriptsState) {
    // Each script line holds a chunk id in hex, the body as hex bytes, and the expected state as
    // text.
    std::istringstream lines(RunCommand(std::string(ENGINE_TEST_PYTHON) + " " +
                                        ENGINE_TEST_SOURCE_DIR +
                                        "/tests/plug/shader/shader_chunks.py legacy"));
    const CMwNodRef address(new CPlugBitmapAddress);
    // Floats are compared by bit pattern, so the text comparison is exact; for example, 1.0f
    // prints as 3f800000.
    const auto bits = [](f32 v) {
        u32 w;
        std::memcpy(&w, &v, 4);
        return w;
    };
    const auto words = [&](const GmColorRgb& c) {
        return std::vector<u32>{bits(c.r), bits(c.g), bits(c.b)};
    };
    std::string line;
    u32 cases = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        u32 chunk = 0;
        std::string hex, expected;
        ASSERT_TRUE(fields >> std::hex >> chunk >> hex >> expected);
        std::string body;
        // Two hex digits per byte. A trailing odd digit is dropped by the i + 1 bound.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            body += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        const CMwNodRef held(new CPlugShaderOld);
        auto& s = AsOld(held);
        ReadChunkBody(s, chunk, body, false, address.Get());
        char text[512];
        // Bit i is set when map i holds the address. For example, maps 0 and 2 give mask 5,
        // followed by the flags and the env operation, separated by slashes.
        if (chunk == 0x09046002) {
            u32 mask = 0;
            for (u32 i = 0; i < CPlugShaderOld::MapCount; ++i)
                mask |= s.GetMap(i) == address.Get() ? 1u << i : 0u;
            std::snprintf(text, sizeof text, "%x/%u/%u/%u/%u/%u", mask, s.m_HasShinynessInDiffuse,
                          s.m_HasOpacityInDiffuse, s.m_IsFrameAdditive,
                          s.m_HasOpacityInVertexColors, s.m_EnvMapTexOp);
            EXPECT_EQ(text, expected);
        } else {
            // The lighting fields in read order, each as a word, then the colour count and the
            // colours, joined with dots.
            std::vector<u32> all = {s.m_UseAmbient, s.m_UseAmbientCV};
            const auto add = [&](std::vector<u32> more) {
                all.insert(all.end(), more.begin(), more.end());
            };
            add(words(s.m_AmbientRGB));
            add({s.m_UseDiffuse, s.m_UseDiffuseCV});
            add(words(s.m_DiffuseRGB));
            add({bits(s.m_DiffuseAlpha), s.m_UseSpecular});
            add(words(s.m_SpecularRGB));
            add({bits(s.m_SpecularExp), s.m_UseEmissive});
            add(words(s.m_EmissiveRGB));
            add({bits(s.m_EmissiveExtra[0]), bits(s.m_EmissiveExtra[1]), bits(s.m_EmissiveExtra[2]),
                 s.m_IsDoubleSided, s.m_NormalizeNs, s.m_FillMode});
            add(words(s.m_WireRGB));
            add({bits(s.m_WireAlpha), s.m_ShadowReceiver, s.m_ProjectorReceiver, s.m_StaticLighting,
                 u32(s.m_StaticLightingColors.size())});
            add(s.m_StaticLightingColors);
            std::string ours;
            for (u32 w : all) {
                std::snprintf(text, sizeof text, "%s%08x", ours.empty() ? "" : ".", w);
                ours += text;
            }
            EXPECT_EQ(ours, expected);
        }
        ++cases;
    }
    // The script must give exactly 12 cases; a short output fails here, not silently.
    EXPECT_EQ(cases, 12u);
}

// Bad bodies: counts past the bytes left, a mode outside the enum, references of another class.
TEST_F(PlugShaderOld, BadInput) {
    // Any exception counts as a rejected body.
    const auto throws = [](CMwNod& nod, u32 chunk, const std::string& bytes) {
        try {
            ReadChunkBody(nod, chunk, bytes, false);
        } catch (...) {
            return true;
        }
        return false;
    };
    {
        const CMwNodRef held(new CPlugShaderOld);
        CLogWatch log;
        CBodyBuilder body(false);
        // A colour count of 0x40000000 is far more than the body holds. The read must throw before
        // any colour is stored.
        Lighting(body).U32(0x40000000);
        EXPECT_TRUE(throws(*held.Get(), 0x09046007, body.Bytes()));
        EXPECT_TRUE(AsOld(held).m_StaticLightingColors.empty());
        CBodyBuilder layers(false);
        // The last word is the layer count, as the matching body further down with count 1 and one
        // reference shows. A count this large must throw.
        layers.U32(0).U32(0).Bool(0).U32(1).U32(0).U32(0x40000000);
        EXPECT_TRUE(throws(*held.Get(), 0x09046009, layers.Bytes()));
        CBodyBuilder mode(false);
        mode.U32(7).U32(0);
        // The mode is set first so the check below shows that a refused mode 7 leaves the previous
        // mode in place. The log names the unknown value.
        AsOld(held).SetShaderMode(CPlugShaderOld::MultiTexApply);
        EXPECT_TRUE(throws(*held.Get(), 0x09046009, mode.Bytes()));
        EXPECT_EQ(AsOld(held).m_ShaderMode, u32(CPlugShaderOld::MultiTexApply));
        EXPECT_NE(log.Since().find("stored shader mode 7 is unknown"), std::string::npos)
            << log.Since();
    }
    {
        // A shader pass where maps, layers and programs belong.
        const CMwNodRef other(new CPlugShaderPass);
        const CMwNodRef held(new CPlugShaderOld);
        auto& shader = AsOld(held);
        CLogWatch log;
        CBodyBuilder maps(false);
        maps.U32(1).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).Bool(0).Bool(0).Bool(0).Bool(0).U32(
            3);
        ReadChunkBody(*held.Get(), 0x09046009, maps.Bytes(), false, other.Get());
        EXPECT_EQ(shader.GetMap(0), nullptr);
        CBodyBuilder layers(false);
        layers.U32(0).U32(0).Bool(0).U32(1).U32(0).U32(1).U32(0);
        ReadChunkBody(*held.Get(), 0x09046009, layers.Bytes(), false, other.Get());
        EXPECT_EQ(shader.GetLayerCount(), 0u);
        ReadChunkBody(*held.Get(), 0x09046008, CBodyBuilder(false).U32(0).U32(0).Bytes(), false,
                      other.Get());
        EXPECT_EQ(shader.GetVertexShader(), nullptr);
        EXPECT_EQ(shader.GetPixelShader(), nullptr);
        EXPECT_EQ(other->GetRefCount(), 1);
        EXPECT_NE(log.Since().find("a map of class 0x09067000 is dropped"), std::string::npos);
        EXPECT_NE(log.Since().find("a layer of class 0x09067000 is dropped"), std::string::npos);
        EXPECT_NE(log.Since().find("a vertex program of class 0x09067000 is dropped"),
                  std::string::npos);
    }
}

class PlugShaderOldSaving : public PlugShaderOld {
protected:
    // Saves into a memory image and returns its bytes, so two saves can be compared byte for byte.
    std::string Save(CMwNod* nod, u32 flags) {
        CClassicBufferMemory image;
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveToMemory(&image, nod, flags), 1);
        Engine().ReleaseMemoryFid(&image);
        return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
    }
    // Set when the fuzz target's seeds are to be written again.
    static void WriteSeed(const std::string& name, const std::string& bytes) {
        // Writes only when the variable is set, into the fuzz corpus under the given name.
        if (std::getenv("ENGINE_WRITE_SEEDS"))
            std::ofstream(std::string(ENGINE_TEST_SOURCE_DIR) +
                              "/fuzz/corpus/PlugShaderArchiveFuzz/" + name,
                          std::ios::binary)
                << bytes;
    }
    // The image is rewound so the loader reads from its start. The result is null if loading
    // fails.
    CMwNod* Load(const std::string& bytes) {
        CClassicBufferMemory image;
        image.Write(bytes.data(), u32(bytes.size()));
        image.Rewind();
        CMwNod* out = nullptr;
        EXPECT_EQ(LoadNodFromMemoryBuffer(&image, &out), 1);
        return out;
    }
};

// A shader with layers (one naming vertex set 40), and one with maps, lighting and static
// colours: loaded back they hold every stored value and save the same bytes, in both encodings.
TEST_F(PlugShaderOldSaving, RoundTrip) {
    const CMwNodRef layered(new CPlugShaderOld);
    // Vertex set 40 gives a count of 41 after loading. Blend 4 and 5 makes the shader translucent.
    AsOld(layered).AddLayer(nullptr, GxTexOp_Modulate, 40)->m_Name.SetFromName("Base");
    AsOld(layered).SetBlend(4, 5);
    const CMwNodRef mapped(new CPlugShaderOld);
    auto& m = AsOld(mapped);
    // The diffuse map on set 1 gives a count of 2. The env map on -1 adds nothing.
    m.SetMap(CPlugShaderOld::MapDiffuse, nullptr, 1);
    m.SetMap(CPlugShaderOld::MapEnv, nullptr, -1);
    m.SetHasOpacityInDiffuse(true);
    m.SetEnvMapTexOp(GxTexOp_Modulate2X);
    m.m_UseSpecular = 1;
    m.m_SpecularExp = 33.0f;
    m.m_EmissiveExtra[1] = 0.5f;
    m.m_FillMode = CPlugShaderOld::Wired;
    m.m_StaticLighting = 1;
    m.m_StaticLightingColors = {0x11223344, 0x55667788};
    m.m_BiasZ = 200;
    // Not stored, so after loading it holds a new shader's value, 0.
    m.m_UseEmissiveCV = 1;
    for (u32 flags :
         {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        // The suffix keeps the seed file names of the two encodings apart.
        const char* const suffix = flags & kSystemArchiveSaveText ? "-text.Zun" : ".Zun";
        {
            const std::string first = Save(layered.Get(), flags);
            WriteSeed(std::string("legacy-layers") + suffix, first);
            const CMwNodRef loaded(Load(first));
            ASSERT_NE(loaded.Get(), nullptr);
            auto& back = AsOld(loaded);
            EXPECT_EQ(back.m_Changed, 1u);
            ASSERT_EQ(back.GetLayerCount(), 1u);
            EXPECT_EQ(back.GetLayer(0)->GetTexCoordIndex(), 40);
            EXPECT_EQ(back.GetLayer(0)->m_Name, CMwId::FromName("Base"));
            EXPECT_EQ(back.m_TexCoordCount, 41u);
            EXPECT_EQ(back.m_DstBlending, 5u);
            EXPECT_EQ(back.m_IsTranslucentBlended, 1u);
            // Saving the loaded shader must reproduce the first image exactly.
            EXPECT_EQ(Save(loaded.Get(), flags), first);
        }
        const std::string first = Save(mapped.Get(), flags);
        WriteSeed(std::string("legacy-maps") + suffix, first);
        const CMwNodRef loaded(Load(first));
        ASSERT_NE(loaded.Get(), nullptr);
        auto& back = AsOld(loaded);
        EXPECT_EQ(back.m_ShaderMode, 1u);
        ASSERT_NE(back.GetMap(CPlugShaderOld::MapEnv), nullptr);
        EXPECT_EQ(back.GetMap(CPlugShaderOld::MapEnv)->GetGenerateUV(),
                  u32(GxUVGenerate_WorldReflectionVector));
        EXPECT_EQ(back.m_TexCoordCount, 2u);
        EXPECT_EQ(back.m_HasOpacityInDiffuse, 1u);
        EXPECT_EQ(back.m_EnvMapTexOp, u32(GxTexOp_Modulate2X));
        EXPECT_EQ(back.m_SpecularExp, 33.0f);
        EXPECT_EQ(back.m_EmissiveExtra[1], 0.5f);
        EXPECT_EQ(back.m_FillMode, 1u);
        EXPECT_EQ(back.m_StaticLightingColors, m.m_StaticLightingColors);
        EXPECT_EQ(back.m_BiasZ, 200u);
        EXPECT_EQ(back.m_UseEmissiveCV, 0u) << "not stored: the new shader's value";
        EXPECT_EQ(Save(loaded.Get(), flags), first);
    }
}

// A saved new shader with its lighting chunk and its texture chunk replaced by the read-only
// forms (0x09046006 without the bias byte, 0x09046002 with seven references, none held) loads
// through the archive loader as a file of that age would.
TEST_F(PlugShaderOldSaving, OldChunksInAnImage) {
    // Chunk ids and words are little-endian in the binary image.
    const auto le32 = [](u32 v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    const std::string none = le32(0xFFFFFFFF);
    const CMwNodRef fresh(new CPlugShaderOld);
    const std::string image = Save(fresh.Get(), kSystemArchiveSaveRelease);
    // The first match of the id is taken as the lighting chunk's header; the compare below
    // confirms the layout around it.
    const size_t lighting = image.find(le32(0x09046007));
    ASSERT_NE(lighting, std::string::npos);
    // 33 words of lighting values, the colour count 0 and the bias byte.
    const std::string values = image.substr(lighting + 4, 33 * 4);
    const std::string current = le32(0x09046007) + values + le32(0) + std::string(1, '\0');
    ASSERT_EQ(image.compare(lighting, current.size(), current), 0);
    std::string older = image;
    // The older form has the same values and colour count, but no bias byte.
    older.replace(lighting, current.size(), le32(0x09046006) + values + le32(0));
    // The current texture body of a fresh shader: mode 1, a word 0, five empty references, four
    // zero words and the default env operation 3.
    std::string textures = le32(0x09046009) + le32(1) + le32(0);
    for (int i = 0; i < 5; ++i)
        textures += none;
    textures += le32(0) + le32(0) + le32(0) + le32(0) + le32(3);
    const size_t at = older.find(textures);
    ASSERT_NE(at, std::string::npos);
    std::string oldTextures = le32(0x09046002) + le32(1) + le32(0);
    for (int i = 0; i < 7; ++i)
        oldTextures += none;
    // The old form holds seven empty references. Its last three words are what the expectations
    // below read back as frame-additive set and Modulate.
    oldTextures += le32(1) + le32(0) + le32(1);
    older.replace(at, textures.size(), oldTextures);
    WriteSeed("legacy-old-chunks.Zun", older);
    const CMwNodRef loaded(Load(older));
    ASSERT_NE(loaded.Get(), nullptr);
    auto& back = AsOld(loaded);
    EXPECT_EQ(back.m_IsFrameAdditive, 1u);
    EXPECT_EQ(back.m_EnvMapTexOp, u32(GxTexOp_Modulate));
    EXPECT_EQ(back.m_SpecularExp, 20.0f);
    // Loading through the archive marks the shader changed, as the round trip does.
    EXPECT_EQ(back.m_Changed, 1u);
}

} // namespace
