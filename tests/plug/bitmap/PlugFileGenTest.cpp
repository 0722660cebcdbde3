// Generated images: the class and its members, the archive body to the byte (current and older
// forms, both archive modes), every kind regenerated from its stored parameters, the sizes and
// counts an archive may hold, texels checked against Python and ImageMagick, and the bitmap's two
// operations that make generated images.
#include "plug/bitmap/PlugFileGen.h"

#include "core/base/ClassicArchive.h"
#include "core/nod/MwCmdBufferCore.h"
#include "core/nod/MwRefBuffer.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileTga.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/support/LargestAllocation.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

namespace {

using G = CPlugFileGen;
using I = CPlugFileImg;

class PlugFileGen : public CPlugNodCountFixture {
protected:
    static CMwNodRef New() { return CMwNodRef(new CPlugFileGen); }
    static G& Gen(const CMwNodRef& held) { return *static_cast<G*>(held.Get()); }

    // The body the generated image writes, in binary or text mode.
    static std::string Write(G& gen, bool text = false) {
        CClassicArchive archive;
        auto* memory = new CClassicBufferMemory;
        archive.SetBuffer(memory);
        archive.m_Writing = 1;
        archive.m_Text = text;
        EXPECT_EQ(gen.WriteToArchive(archive), 1);
        return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
    }
    // Reads the body into the image; false when the archive refused it.
    static bool Read(G& gen, const std::string& body, bool text = false) {
        CClassicArchive archive;
        auto* memory = new CClassicBufferMemory;
        archive.SetBuffer(memory);
        memory->Write(body.data(), u32(body.size()));
        memory->Rewind();
        archive.m_Text = text;
        try {
            gen.ReadFromArchive(archive);
        } catch (const CClassicBufferException&) {
            return false;
        }
        return true;
    }
    static std::string U32s(std::initializer_list<u32> values) {
        std::string bytes;
        for (u32 v : values)
            bytes.append(reinterpret_cast<const char*>(&v), 4);
        return bytes;
    }
    static std::string Floats(std::initializer_list<f32> values) {
        std::string bytes;
        for (f32 v : values)
            bytes.append(reinterpret_cast<const char*>(&v), 4);
        return bytes;
    }
    static u16 U16At(const u8* p) { return u16(p[0] | (p[1] << 8)); }
    static std::vector<u32> Ints(const G& gen) {
        return {gen.m_IntParams.m_Items, gen.m_IntParams.m_Items + gen.m_IntParams.m_Count};
    }
};

// Sets the bound of what one load generates while it lives.
struct CGeneratedLoadLimit {
    explicit CGeneratedLoadLimit(u64 bytes) { G::SetLoadLimit(bytes); }
    ~CGeneratedLoadLimit() { G::SetLoadLimit(m_Old); }
    CGeneratedLoadLimit(const CGeneratedLoadLimit&) = delete;
    CGeneratedLoadLimit& operator=(const CGeneratedLoadLimit&) = delete;
    u64 m_Old = G::GetLoadLimit();
};

// One generator call per kind, with small sizes given by the caller.
struct SKindCase {
    const char* Name;
    std::function<void(G&, u32)> Make;
};
const std::vector<SKindCase>& EveryKind() {
    static const std::vector<SKindCase> cases = {
        {"Checker", [](G& g, u32 s) { g.GenerateChecker(s % 7); }},
        {"LightMap", [](G& g, u32 s) { g.GenerateLightMap(s, s + 1); }},
        {"Plain",
         [](G& g, u32 s) {
             g.GeneratePlain({0.2f, 0.4f, 0.6f, 0.8f}, s, s, 4);
         }},
        {"Point", [](G& g, u32 s) { g.GeneratePoint(s, s, 2); }},
        {"Shade", [](G& g, u32 s) { g.GenerateShade(s, s); }},
        {"Render", [](G& g, u32 s) { g.GenerateRender(s, s, 4); }},
        {"RenderCube", [](G& g, u32 s) { g.GenerateRenderCube(s, 3); }},
        {"CubeNormals", [](G& g, u32 s) { g.GenerateCubeNormals(s, 3); }},
        {"Identity", [](G& g, u32 s) { g.GenerateIdentity(s, s, 3); }},
        {"Pixels", [](G& g, u32 s) { g.GeneratePixels(s, s, 3, 0, 1); }},
        {"Depth", [](G& g, u32 s) { g.GenerateDepth(s, s); }},
        {"DepthCube", [](G& g, u32 s) { g.GenerateDepthCube(s); }},
        {"RenderF", [](G& g, u32 s) { g.GenerateRenderF(s, s, 4); }},
        {"Iradiance", [](G& g, u32 s) { g.GenerateIradiance(s, s, 2.0f); }},
        {"Specular", [](G& g, u32 s) { g.GenerateSpecular(s, 8.0f); }},
        {"TestNormal", [](G& g, u32 s) { g.GenerateTestNormal(s, s, 3); }},
        {"RandNormal", [](G& g, u32) { g.GenerateRandNormal(); }},
        {"SpecularCube", [](G& g, u32 s) { g.GenerateSpecularCube(s, 4.0f); }},
        {"HemiReflec", [](G& g, u32 s) { g.GenerateHemiReflec(s, s); }},
        {"CubeInvHemiReflec", [](G& g, u32 s) { g.GenerateCubeInvHemiReflec(s); }},
        {"SpecularsLA", [](G& g, u32 s) { g.GenerateSpecularsLA(s, 2.0f, 16.0f); }},
        {"HueGradient", [](G& g, u32 s) { g.GenerateHueGradient(s, s, 1.0f, 0.75f); }},
        {"SLGradient", [](G& g, u32 s) { g.GenerateSLGradient(s, s, 0.3f); }},
        {"VolumeRotate", [](G& g, u32 s) { g.GenerateVolumeRotate(s, s, s, 9); }},
        {"SpecularCubeVect",
         [](G& g, u32 s) {
             g.GenerateSpecularCubeVect(s, {0.0f, 0.6f, 0.8f}, 3.0f);
         }},
        {"TestMipMap", [](G& g, u32 s) { g.GenerateTestMipMap(s, s); }},
        {"SpecCubeVectRgb",
         [](G& g, u32 s) {
             g.GenerateSpecCubeVectRgb(s, {1.0f, 0.5f, 0.25f, 1.0f}, {0.0f, 0.0f, 1.0f}, 2.0f);
         }},
        {"DdxInMipMap", [](G& g, u32 s) { g.GenerateDdxInMipMap(s); }},
    };
    return cases;
}

TEST_F(PlugFileGen, ClassMembersAndNewImage) {
    const CMwNodRef held = New();
    G& gen = Gen(held);
    EXPECT_TRUE(gen.IsKindOf(0x09025000) && gen.IsKindOf(0x09020000) && gen.IsKindOf(0x0902B000) &&
                gen.IsKindOf(0x01001000));
    const CMwNodRef made(CMwClassRegistry::CreateNodById(0x0902F000));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetClassId(), 0x0902F000u);
    ASSERT_EQ(gen.MemberCount(), 12u);
    EXPECT_EQ(gen.MemberIdByIndex(11), 0x0902F000u);
    const CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(0x0902F000);
    ASSERT_NE(member, nullptr);
    EXPECT_STREQ(member->Name, "GenKind");
    EXPECT_STREQ(member->Label, "GenMode");
    EXPECT_EQ(member->Flags & 0x2u, 0u) << "read only";
    const auto* kinds = static_cast<const CMwMemberInfoEnum*>(member);
    ASSERT_EQ(kinds->EnumCount, 28u);
    EXPECT_STREQ(kinds->EnumNames[13], "Iradiance");
    EXPECT_STREQ(kinds->EnumNames[27], "DdxInMipMap");

    // A new image has kind 0 and no parameters: regeneration makes nothing, and says so.
    EXPECT_EQ(gen.m_GenKind, 0u);
    const CLogWatch log;
    EXPECT_EQ(gen.EnsureLoaded(), 0);
    EXPECT_FALSE(gen.IsLoaded());
    EXPECT_NE(log.Since().find("Checker needs 1 integers"), std::string::npos) << log.Since();
}

// The body of a plain image to the byte, and what reading it back makes.
TEST_F(PlugFileGen, PlainBodyToTheByte) {
    const CMwNodRef held = New();
    Gen(held).GeneratePlain({1.0f, 0.5f, 0.0f, 1.0f}, 4, 2, 4);
    const std::string expected =
        U32s({0x80000001, 2, 3, 4, 2, 4, 1}) + Floats({1.0f, 0.5f, 0.0f, 1.0f}) + U32s({0});
    EXPECT_EQ(Write(Gen(held)), expected);

    const CMwNodRef back = New();
    ASSERT_TRUE(Read(Gen(back), expected));
    G& gen = Gen(back);
    ASSERT_TRUE(gen.IsLoaded());
    EXPECT_EQ(gen.m_Width, 4u);
    EXPECT_EQ(gen.m_Height, 2u);
    EXPECT_EQ(gen.GetNbComp(), 4u);
    ASSERT_EQ(gen.m_ByteSize, 32u);
    for (u32 t = 0; t < 8; ++t) {
        const u8* p = gen.m_Pixels + 4 * t;
        EXPECT_EQ(std::vector<u8>(p, p + 4), (std::vector<u8>{0, 127, 255, 255})) << t;
    }

    // Text mode: the words are lines, the arrays stay raw bytes.
    const std::string text = Write(Gen(held), true);
    EXPECT_EQ(text.substr(0, 18), "2147483649\r\n2\r\n3\r\n");
    EXPECT_EQ(text.substr(18, 12), U32s({4, 2, 4}));
    const CMwNodRef fromText = New();
    ASSERT_TRUE(Read(Gen(fromText), text, true));
    EXPECT_EQ(Write(Gen(fromText)), expected);
}

// Older bodies (no version word, integers and vectors only) and their component fix.
TEST_F(PlugFileGen, OlderBodies) {
    const struct {
        std::string Body;
        u32 Kind;
        std::vector<u32> Ints;
        u32 NbComp;
    } cases[] = {
        {U32s({5, 3, 640, 480, 1, 0}), G::Render, {640, 480, 4}, 4},
        {U32s({5, 3, 640, 480, 0, 0}), G::Render, {640, 480, 3}, 3},
        {U32s({6, 2, 64, 7, 0}), G::RenderCube, {64, 4}, 4},
        {U32s({6, 2, 64, 0, 0}), G::RenderCube, {64, 3}, 3},
        // Too few integers to hold the flag: nothing is fixed and nothing is generated (the
        // new image's word stays).
        {U32s({5, 2, 640, 480, 0}), G::Render, {640, 480}, 3},
        {U32s({6, 0, 0}), G::RenderCube, {}, 3},
        // Other kinds keep their integers.
        {U32s({1, 2, 3, 1, 0}), G::LightMap, {3, 1}, 3},
    };
    for (const auto& c : cases) {
        const CMwNodRef held = New();
        G& gen = Gen(held);
        ASSERT_TRUE(Read(gen, c.Body)) << c.Kind;
        EXPECT_EQ(gen.m_GenKind, c.Kind);
        EXPECT_EQ(Ints(gen), c.Ints) << c.Kind;
        EXPECT_EQ(gen.GetNbComp(), c.NbComp) << c.Kind;
        EXPECT_EQ(gen.m_RealParams.m_Count, 0u);
        // Written back in the current form.
        const std::string again = Write(gen);
        EXPECT_EQ(again.substr(0, 8), U32s({0x80000001, c.Kind}));
    }
}

// Every kind, written, read and written again, gives the same bytes in both modes, and reads
// back the same image. The bodies are the fuzz target's seeds when ENGINE_GEN_CORPUS names a
// folder.
TEST_F(PlugFileGen, EveryKindRoundTrips) {
    const char* corpus = std::getenv("ENGINE_GEN_CORPUS");
    for (size_t index = 0; index < EveryKind().size(); ++index) {
        const SKindCase& c = EveryKind()[index];
        for (bool text : {false, true}) {
            const CMwNodRef held = New();
            c.Make(Gen(held), 5);
            if (std::string(c.Name) == "Pixels" && Gen(held).m_Pixels)
                for (u32 i = 0; i < Gen(held).m_ByteSize; ++i)
                    Gen(held).m_Pixels[i] = u8(i * 7);
            const std::string body = Write(Gen(held), text);
            const CMwNodRef back = New();
            ASSERT_TRUE(Read(Gen(back), body, text)) << c.Name;
            EXPECT_EQ(Write(Gen(back), text), body) << c.Name << " text " << text;
            const G& a = Gen(held);
            const G& b = Gen(back);
            EXPECT_EQ(b.m_ImageWord, a.m_ImageWord) << c.Name;
            EXPECT_EQ(b.m_Width, a.m_Width) << c.Name;
            EXPECT_EQ(b.m_Height, a.m_Height) << c.Name;
            // Pixels keeps level 0 only from the body.
            const u32 compared = std::string(c.Name) == "Pixels" ? 75 : a.m_ByteSize;
            ASSERT_EQ(b.m_ByteSize, a.m_ByteSize) << c.Name;
            if (compared) {
                EXPECT_EQ(std::memcmp(a.m_Pixels, b.m_Pixels, compared), 0) << c.Name;
            }
            if (corpus)
                WriteWholeFile(std::string(corpus) + "/kind-" + std::to_string(index) +
                                   (text ? "-text" : ""),
                               body);
        }
    }
    if (corpus)
        WriteWholeFile(std::string(corpus) + "/older-render", U32s({5, 3, 640, 480, 1, 0}));
}

// Sides of 0, 1 and 2 (sizes an archive may hold) make defined images of the right size.
TEST_F(PlugFileGen, TinySidesAreDefined) {
    for (const SKindCase& c : EveryKind()) {
        for (u32 side : {0u, 1u, 2u}) {
            const CMwNodRef held = New();
            G& gen = Gen(held);
            c.Make(gen, side);
            if (gen.IsLoaded()) {
                EXPECT_EQ(u64(gen.m_ByteSize), gen.ByteSize(true)) << c.Name << side;
            }
            // Regeneration from the stored parameters makes the same bytes.
            const std::string before(reinterpret_cast<const char*>(gen.m_Pixels),
                                     gen.m_Pixels ? gen.m_ByteSize : 0);
            gen.EnsureLoaded();
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(gen.m_Pixels),
                                  gen.m_Pixels ? gen.m_ByteSize : 0),
                      before)
                << c.Name << side;
        }
    }
    // Integer gradients of side 1 divide by 1; real ones give 0 there.
    const CMwNodRef held = New();
    G& gen = Gen(held);
    gen.GenerateLightMap(1, 1);
    EXPECT_EQ(std::vector<u8>(gen.m_Pixels, gen.m_Pixels + 3), (std::vector<u8>{0, 0, 0}));
    gen.GenerateIdentity(1, 3, 2);
    EXPECT_EQ(std::vector<u8>(gen.m_Pixels, gen.m_Pixels + 6),
              (std::vector<u8>{0, 0, 127, 127, 255, 255}));
    gen.GenerateIdentity(3, 1, 1);
    EXPECT_EQ(std::vector<u8>(gen.m_Pixels, gen.m_Pixels + 3), (std::vector<u8>{0, 127, 255}));
    gen.GenerateShade(1, 2);
    EXPECT_EQ(std::vector<u8>(gen.m_Pixels, gen.m_Pixels + 6),
              (std::vector<u8>{0, 0, 0, 0, 0, 255}));
    gen.GenerateSpecular(1, 0.0f);
    EXPECT_EQ(gen.m_Pixels[0], 255) << "0 to the power 0 is 1";
    gen.GenerateIradiance(1, 1, -1.0f);
    EXPECT_EQ(std::vector<u8>(gen.m_Pixels, gen.m_Pixels + 4), (std::vector<u8>{0, 0, 0, 255}))
        << "an infinite power clamps";
}

TEST_F(PlugFileGen, Checkers) {
    const struct {
        u32 Variant, Side, NbComp, X, Y;
        std::vector<u8> Texel;
    } cases[] = {
        {0, 2, 3, 0, 0, {255, 255, 255}},
        {0, 2, 3, 1, 0, {0, 0, 0}},
        {0, 2, 3, 0, 1, {0, 0, 0}},
        {0, 2, 3, 1, 1, {255, 255, 255}},
        {1, 4, 3, 0, 0, {255, 255, 255}},
        {1, 4, 3, 1, 0, {255, 0, 0}},
        {1, 4, 3, 2, 0, {0, 255, 0}},
        {1, 4, 3, 0, 1, {0, 0, 255}},
        {1, 4, 3, 3, 1, {0, 255, 0}},
        {2, 4, 4, 0, 2, {255, 255, 255, 0}},
        {2, 4, 4, 1, 0, {255, 0, 0, 255}},
        {2, 4, 4, 0, 3, {255, 0, 0, 128}},
        {2, 4, 4, 3, 1, {255, 255, 255, 64}},
        {3, 16, 1, 7, 7, {255}},
        {3, 16, 1, 8, 7, {0}},
        {3, 16, 1, 15, 8, {255}},
        {4, 4, 4, 2, 2, {255, 255, 255, 0}},
        {4, 4, 4, 3, 2, {255, 0, 0, 255}},
        {5, 8, 1, 7, 0, {255}},
        {5, 8, 1, 7, 1, {0}},
    };
    for (const auto& c : cases) {
        const CMwNodRef held = New();
        G& gen = Gen(held);
        gen.GenerateChecker(c.Variant);
        ASSERT_EQ(gen.m_Width, c.Side);
        ASSERT_EQ(gen.m_Height, c.Side);
        ASSERT_EQ(gen.GetNbComp(), c.NbComp);
        EXPECT_FALSE(gen.AreMipMapInSystem());
        const u8* t = gen.m_Pixels + (c.X + c.Y * c.Side) * c.NbComp;
        EXPECT_EQ(std::vector<u8>(t, t + c.NbComp), c.Texel)
            << "variant " << c.Variant << " at " << c.X << ", " << c.Y;
    }
    const CMwNodRef held = New();
    Gen(held).GenerateChecker(6);
    EXPECT_FALSE(Gen(held).IsLoaded());
    EXPECT_EQ(Gen(held).GetFormat(), 0u);
    EXPECT_EQ(Gen(held).GetDimension(), 1u);
    EXPECT_EQ(Ints(Gen(held)), std::vector<u32>{6});
}

// Mip chains: TestMipMap's colours per level (the twelfth kept past twelve levels) and
// DdxInMipMap's level values.
TEST_F(PlugFileGen, MipChains) {
    const CMwNodRef held = New();
    G& gen = Gen(held);
    gen.GenerateTestMipMap(8, 4);
    const u32 sides[4][2] = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
    const u8 colours[4][3] = {{0, 0, 0x40}, {0, 0x40, 0}, {0x40, 0, 0}, {0, 0, 0x80}};
    for (u32 level = 0; level < 4; ++level) {
        u32 w = 0, h = 0;
        const u8* p = gen.GetLevel(0, level, nullptr, &w, &h);
        ASSERT_NE(p, nullptr) << level;
        EXPECT_EQ(w, sides[level][0]);
        EXPECT_EQ(h, sides[level][1]);
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                const bool lit = (x < w / 2) != (y < h / 2);
                const u8* t = p + 3 * (x + y * w);
                for (u32 k = 0; k < 3; ++k)
                    EXPECT_EQ(t[k], lit ? colours[level][k] : 0) << level << " " << x << y;
            }
    }
    EXPECT_EQ(gen.GetLevel(0, 4, nullptr, nullptr, nullptr), nullptr);

    // 8192 x 2 has 14 levels; 12 and 13 keep the twelfth colour.
    gen.GenerateTestMipMap(8192, 2);
    for (u32 level : {11u, 12u}) {
        u32 w = 0;
        const u8* p = gen.GetLevel(0, level, nullptr, &w, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::vector<u8>(p, p + 3), (std::vector<u8>{0xFF, 0, 0})) << level;
    }

    gen.GenerateDdxInMipMap(8);
    const u16 values[4] = {0, 0x3FFF, 0x7FFF, 0xFFFF};
    for (u32 level = 0; level < 4; ++level) {
        u32 w = 0;
        const u8* p = gen.GetLevel(0, level, nullptr, &w, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(w, 8u >> level);
        for (u32 x = 0; x < w; ++x)
            EXPECT_EQ(U16At(p + 2 * x), values[level]) << level;
    }
}

// Cube sizes and the straight-up texel of CubeInvHemiReflec; the long operation around the
// cube generators.
TEST_F(PlugFileGen, Cubes) {
    const CMwNodRef held = New();
    G& gen = Gen(held);
    gen.GenerateCubeNormals(100, 7);
    EXPECT_EQ(gen.m_Width, 64u);
    EXPECT_EQ(gen.m_Height, 64u);
    EXPECT_EQ(gen.GetNbComp(), 3u);
    EXPECT_EQ(gen.GetFormat(), u32(I::EFormat_RGBA16));
    EXPECT_EQ(gen.m_ByteSize, 64u * 64 * 6 * 6);
    EXPECT_EQ(Ints(gen), (std::vector<u32>{100, 7}));

    gen.GenerateCubeInvHemiReflec(3);
    // Face 4, centre: straight up.
    const u8* centre = gen.m_Pixels + (4 * 9 + 4) * 4;
    EXPECT_EQ(U16At(centre), 0x7FFF);
    EXPECT_EQ(U16At(centre + 2), 0x7FFF);

    // With a core, each power-per-texel cube generator enters it once and leaves it.
    const bool own = CMwCmdBufferCore::GetSingleton() == nullptr;
    if (own)
        CMwCmdBufferCore::CreateSingleton();
    CMwCmdBufferCore* core = CMwCmdBufferCore::GetSingleton();
    ASSERT_NE(core, nullptr);
    const i32 entered = core->m_EnteredCount;
    gen.GenerateSpecularCube(4, 2.0f);
    gen.GenerateSpecCubeVectRgb(4, {1, 1, 1, 1}, {0, 0, 1}, 2.0f);
    EXPECT_EQ(core->m_EnteredCount, entered);
    if (own)
        CMwCmdBufferCore::DeleteSingleton();
}

// A Pixels image writes level 0 only and reads back exactly those bytes.
TEST_F(PlugFileGen, PixelsBody) {
    const CMwNodRef held = New();
    G& gen = Gen(held);
    gen.GeneratePixels(4, 4, 3, 0, 1);
    ASSERT_TRUE(gen.AreMipMapInSystem());
    ASSERT_EQ(gen.m_ByteSize, (16u + 4 + 1) * 3);
    for (u32 i = 0; i < gen.m_ByteSize; ++i)
        gen.m_Pixels[i] = u8(i + 1);
    const std::string body = Write(gen);
    EXPECT_EQ(body.size(), 10u * 4 + 48);
    EXPECT_TRUE(gen.AreMipMapInSystem());

    const CMwNodRef back = New();
    ASSERT_TRUE(Read(Gen(back), body));
    ASSERT_EQ(Gen(back).m_ByteSize, gen.m_ByteSize);
    EXPECT_EQ(std::memcmp(Gen(back).m_Pixels, gen.m_Pixels, 48), 0);
    EXPECT_EQ(Gen(back).m_Pixels[48], 0) << "the lower levels are generated, zeroed";

    // Three stored integers: Format and mip flag 0; the vector and real arrays are kept.
    const std::string three = U32s({0x80000001, 9, 3, 2, 2, 1, 1}) +
                              Floats({0.1f, 0.2f, 0.3f, 0.4f}) + U32s({1}) + Floats({5.0f}) +
                              "abcd";
    const CMwNodRef small = New();
    ASSERT_TRUE(Read(Gen(small), three));
    EXPECT_EQ(Ints(Gen(small)), (std::vector<u32>{2, 2, 1, 0, 0}));
    EXPECT_EQ(Gen(small).m_VecParams.m_Count, 1u);
    EXPECT_EQ(Gen(small).m_RealParams.m_Count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Gen(small).m_Pixels), 4), "abcd");
}

// Bodies an archive must refuse, and stored parameters too few for their kind.
TEST_F(PlugFileGen, BadBodies) {
    const std::string plain = U32s({0x80000001, 2, 3, 4, 2, 4, 1}) + Floats({1, 1, 1, 1});
    const struct {
        const char* What;
        std::string Body;
        const char* Log;
    } refused[] = {
        {"65 integers", U32s({0x80000001, 2, 65}) + std::string(65 * 4, '\0') + U32s({0, 0}),
         "above the limit"},
        {"a count past the end", U32s({0x80000001, 2, 3, 4}), "past the end"},
        {"version 2", U32s({0x80000002, 2, 0, 0, 0}), "unknown body version"},
        {"cut before the reals", plain, ""},
        {"Pixels cut short", U32s({0x80000001, 9, 3, 4, 4, 3, 0, 0}) + std::string(47, 'x'),
         "past the end"},
        {"Pixels without size", U32s({0x80000001, 9, 2, 4, 4, 0, 0}), "without its size"},
        {"Pixels above the limit", U32s({0x80000001, 9, 3, 65536, 65536, 4, 0, 0}),
         "above the limit"},
    };
    for (const auto& c : refused) {
        const CMwNodRef held = New();
        const CLogWatch log;
        EXPECT_FALSE(Read(Gen(held), c.Body)) << c.What;
        EXPECT_NE(log.Since().find(c.Log), std::string::npos) << c.What << ": " << log.Since();
    }

    // Parameters too few for the kind: nothing generated, a log line, the read itself is good.
    const struct {
        std::string Body;
        const char* Log;
    } tooFew[] = {
        {U32s({0x80000001, 2, 3, 4, 2, 4, 0, 0}), "Plain needs 3 integers, 1 vectors"},
        {U32s({0x80000001, 13, 2, 4, 4, 0, 0}), "Iradiance needs 2 integers, 0 vectors and 1"},
        {U32s({0x80000001, 26, 1, 8, 1}) + Floats({1, 1, 1, 1}) + U32s({3}) + Floats({0, 0, 1}),
         "SpecCubeVectRgb needs"},
        {U32s({0x80000001, 23, 3, 2, 2, 2, 0, 0}), "VolumeRotate needs 4"},
    };
    for (const auto& c : tooFew) {
        const CMwNodRef held = New();
        const CLogWatch log;
        ASSERT_TRUE(Read(Gen(held), c.Body)) << c.Log;
        EXPECT_FALSE(Gen(held).IsLoaded()) << c.Log;
        EXPECT_EQ(Gen(held).EnsureLoaded(), 0) << c.Log;
        EXPECT_NE(log.Since().find(c.Log), std::string::npos) << log.Since();
        // The body is kept as read.
        EXPECT_EQ(Write(Gen(held)), c.Body);
    }

    // Kinds past the list and RandNormal read and write back, generating nothing.
    for (u32 kind : {16u, 28u, 0x7FFFFFFFu}) {
        const CMwNodRef held = New();
        const std::string body = U32s({0x80000001, kind, 1, 4, 0, 0});
        ASSERT_TRUE(Read(Gen(held), body));
        EXPECT_EQ(Gen(held).EnsureLoaded(), 0);
        EXPECT_EQ(Write(Gen(held)), body);
    }

    // Sizes go through the image limit: no block, and regeneration answers 0.
    const CImageLimit limit(1 << 20);
    const CMwNodRef held = New();
    Gen(held).GeneratePlain({1, 1, 1, 1}, 1024, 1024, 4);
    EXPECT_FALSE(Gen(held).IsLoaded());
    EXPECT_EQ(Gen(held).EnsureLoaded(), 0);
}

// What a body's parameters make is checked before anything is reserved. A "Pixels" image's
// stored level 0 against the image limit and the bytes left: a body that stops after its
// parameters is refused as past the end without its block. The generated kinds against their
// bound, with the archive's limit line: the kinds that make the most bytes from their sides
// (a volume's three, a cube's six faces of 16-bit texels) and the formula kinds, just under the
// bound (read, with the image limit lowered so that no block is made) and just over it, up to
// the gigabyte pictures a few dozen bytes would otherwise make.
TEST_F(PlugFileGen, SizesReadFromABodyAreCheckedBeforeAnythingIsReserved) {
    const auto body = [](std::initializer_list<u32> kindAndInts, std::initializer_list<f32> reals) {
        std::string bytes = U32s({0x80000001, *kindAndInts.begin(), u32(kindAndInts.size() - 1)});
        for (auto at = kindAndInts.begin() + 1; at != kindAndInts.end(); ++at)
            bytes += U32s({*at});
        return bytes + U32s({0, u32(reals.size())}) + [&] {
            std::string floats;
            for (f32 r : reals)
                floats += Floats({r});
            return floats;
        }();
    };
    const auto limitLine = [](u64 size, u64 limit) {
        return "[Archive] Stored size " + std::to_string(size) + " is above the limit of " +
               std::to_string(limit);
    };
    {
        const CImageLimit imageLimit(1 << 20);
        const struct {
            const char* What;
            std::string Body;
            std::string Log;
        } pixels[] = {
            {"at the image limit, no bytes", body({9, 512, 512, 4, 0, 0}, {}),
             "[Archive] Stored size 1048576 is past the end of the stream (0 left)"},
            {"at the image limit, 1 byte", body({9, 512, 512, 4, 0, 0}, {}) + "x",
             "[Archive] Stored size 1048576 is past the end of the stream (1 left)"},
            {"above the image limit", body({9, 512, 513, 4, 0, 0}, {}),
             limitLine(512 * 513 * 4, 1 << 20)},
        };
        for (const auto& c : pixels) {
            SCOPED_TRACE(c.What);
            const CMwNodRef held = New();
            const CLogWatch log;
            const CLargestAllocation largest;
            EXPECT_FALSE(Read(Gen(held), c.Body));
            EXPECT_LT(largest.Get(), 64u << 10);
            EXPECT_NE(log.Since().find(c.Log), std::string::npos) << log.Since();
        }
    }
    const u64 bound = G::s_MaxGeneratedBytes;
    const struct {
        const char* What;
        std::string Under;
        std::string Over;
        u64 OverBytes;
    } generated[] = {
        {"VolumeRotate", body({23, 256, 256, 256, 0}, {}), body({23, 256, 256, 257, 0}, {}),
         256 * 256 * 257 * 4},
        {"CubeInvHemiReflec", body({19, 1672}, {}), body({19, 1673}, {}), 6 * 1673 * 1673 * 4},
        {"CubeNormals", body({7, 1024, 3}, {}), body({7, 2048, 3}, {}), 6 * 2048 * 2048 * 6},
        {"Iradiance", body({13, 4096, 4096}, {2}), body({13, 4096, 4097}, {2}), 4096 * 4097 * 4},
        {"LightMap", body({1, 4096, 5461}, {}), body({1, 4096, 5462}, {}), 4096 * 5462 * 3},
        {"HueGradient", body({21, 4096, 5461}, {1, 1}), body({21, 4096, 5462}, {1, 1}),
         4096 * 5462 * 3},
        {"Render", body({5, 4096, 4096, 4}, {}), body({5, 4097, 4096, 4}, {}), 4097 * 4096 * 4},
        {"Iradiance of a gigabyte", body({13, 4096, 4096}, {2}), body({13, 16384, 16384}, {2}),
         u64(1) << 30},
        {"LightMap of a gigabyte", body({1, 4096, 5461}, {}), body({1, 18918, 18918}, {}),
         u64(18918) * 18918 * 3},
    };
    for (const auto& c : generated) {
        SCOPED_TRACE(c.What);
        {
            const CImageLimit imageLimit(1 << 20);
            const CMwNodRef held = New();
            const CLogWatch log;
            EXPECT_TRUE(Read(Gen(held), c.Under));
            EXPECT_EQ(log.Since().find("above the limit"), std::string::npos) << log.Since();
            EXPECT_LE(Gen(held).ByteSize(true), bound);
        }
        const CMwNodRef held = New();
        const CLogWatch log;
        const CLargestAllocation largest;
        EXPECT_FALSE(Read(Gen(held), c.Over));
        EXPECT_LT(largest.Get(), 64u << 10);
        EXPECT_FALSE(Gen(held).IsLoaded());
        EXPECT_NE(log.Since().find(limitLine(std::min<u64>(c.OverBytes, UINT32_MAX), bound)),
                  std::string::npos)
            << log.Since();
    }
}

// A kind generated outside an archive body (a bitmap's plain image, a regeneration) is held to the
// same bound as one read from a body: refused before anything is reserved, with a line that says
// so; at the bound it is generated (here refused by a lowered image limit instead).
TEST_F(PlugFileGen, GenerationsAreHeldToTheGeneratedBound) {
    const u64 bound = G::s_MaxGeneratedBytes;
    const struct {
        const char* What;
        std::function<void(G&)> Under, Over;
        u64 OverBytes;
    } cases[] = {
        {"Plain",
         [](G& g) {
             g.GeneratePlain({1, 0, 0, 1}, 4096, 4096, 4);
         },
         [](G& g) {
             g.GeneratePlain({1, 0, 0, 1}, 4097, 4096, 4);
         },
         u64(4097) * 4096 * 4},
        {"SpecularCube", [](G& g) { g.GenerateSpecularCube(3344, 2.0f); },
         [](G& g) { g.GenerateSpecularCube(3345, 2.0f); }, u64(6) * 3345 * 3345},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const CMwNodRef held = New();
        {
            const CImageLimit imageLimit(1 << 20);
            const CLogWatch log;
            c.Under(Gen(held));
            EXPECT_EQ(log.Since().find("generated bound"), std::string::npos) << log.Since();
            EXPECT_NE(log.Since().find("CPlugFileImg : no pixel block"), std::string::npos);
        }
        const CLogWatch log;
        const CLargestAllocation largest;
        c.Over(Gen(held));
        EXPECT_FALSE(Gen(held).IsLoaded());
        EXPECT_LT(largest.Get(), 64u << 10);
        EXPECT_EQ(log.Since(), "CPlugFileGen : " + std::string(c.What) + " image of " +
                                   std::to_string(c.OverBytes) +
                                   " bytes not generated, above the generated bound of " +
                                   std::to_string(bound) + " bytes\r\n");
    }
    // The bitmap's plain image like another bitmap's, of a size the caller gives: 1 GiB, within
    // the image limit.
    CMwNodRef otherHeld(new CPlugBitmap);
    auto& other = *static_cast<CPlugBitmap*>(otherHeld.Get());
    other.SetImage(static_cast<I*>(New().Get()));
    static_cast<G*>(other.GetImage())->GeneratePlain({0, 0, 0, 1}, 4, 4, 4);
    CMwNodRef bitmapHeld(new CPlugBitmap);
    const CLargestAllocation largest;
    static_cast<CPlugBitmap*>(bitmapHeld.Get())->CreateImageLike(16384, 16384, false, &other);
    EXPECT_LT(largest.Get(), 64u << 10);
}

// The images one archive load generates are charged to that load together: archives of many
// small bodies, each within the bound of one, cannot make a gigabyte between them. Up to the
// load's bound the load keeps them all (and each regenerates later, outside any load); past it
// the load fails whole, with the line of the image refused and the archive's line.
TEST_F(PlugFileGen, ImagesOneLoadGeneratesShareABound) {
    const u64 bound = 3 * 16384;
    const CGeneratedLoadLimit loadLimit(bound);
    const auto archive = [](std::initializer_list<std::pair<u32, u32>> sides) {
        CMwNodRef buffer(new CMwRefBuffer);
        for (const auto& [w, h] : sides) {
            auto* gen = new G;
            gen->GenerateLightMap(w, h);
            static_cast<CMwRefBuffer*>(buffer.Get())->Add(gen);
        }
        auto image = std::make_unique<CClassicBufferMemory>();
        EXPECT_EQ(SaveNodToMemoryBuffer(image.get(), buffer.Get(), 0), 1);
        return image;
    };
    const struct {
        const char* What;
        std::unique_ptr<CClassicBufferMemory> Image;
        bool Loads;
    } cases[] = {
        {"two halves of the bound", archive({{128, 64}, {64, 128}}), true},
        {"three halves", archive({{128, 64}, {128, 64}, {128, 64}}), false},
        {"a row over", archive({{128, 64}, {128, 65}}), false},
        {"one at the bound, one texel more", archive({{256, 64}, {1, 1}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        c.Image->Rewind();
        const CLogWatch log;
        const CLargestAllocation largest;
        CMwNod* loaded = nullptr;
        EXPECT_EQ(LoadNodFromMemoryBuffer(c.Image.get(), &loaded), c.Loads ? 1 : 0);
        const CMwNodRef held(loaded);
        EXPECT_LE(largest.Get(), bound);
        if (!c.Loads) {
            EXPECT_EQ(loaded, nullptr);
            EXPECT_NE(
                log.Since().find("not generated: the images one load generates make at most " +
                                 std::to_string(bound) + " bytes"),
                std::string::npos)
                << log.Since();
            EXPECT_NE(log.Since().find("not loaded: it makes more than one load may make"),
                      std::string::npos)
                << log.Since();
            continue;
        }
        ASSERT_NE(loaded, nullptr);
        auto* buffer = static_cast<CMwRefBuffer*>(loaded);
        ASSERT_EQ(buffer->GetCount(), 2u);
        for (u32 i = 0; i < 2; ++i) {
            auto* gen = static_cast<G*>(buffer->GetNod(i));
            EXPECT_TRUE(gen->IsLoaded());
            // Outside a load, each regenerates as often as asked.
            EXPECT_EQ(gen->EnsureLoaded(), 1);
            EXPECT_EQ(gen->EnsureLoaded(), 1);
        }
    }
}

// Texels of the formula kinds at corners, centres and face edges of sizes 1, 2, 3 and 16, as
// Python's math and colorsys compute them from the formulas.
TEST_F(PlugFileGen, TexelsAsPythonComputesThem) {
    struct SQuery {
        const char* Kind;
        std::vector<u32> Sizes;
        std::vector<f32> Reals;
        u32 Face, X, Y;
    };
    std::vector<SQuery> queries;
    for (u32 s : {1u, 2u, 3u, 16u}) {
        const u32 m = s - 1, c = s / 2;
        for (const auto& [x, y] : {std::pair{0u, 0u}, {m, 0u}, {c, c}, {m, m}, {0u, m}}) {
            queries.push_back({"Point", {s, s + 1}, {}, 0, x, y});
            queries.push_back({"Iradiance", {s, s}, {2.5f}, 0, x, y});
            queries.push_back({"Specular", {s}, {8.0f}, 0, x, 0});
            queries.push_back({"SpecularsLA", {s}, {0.5f, 3.0f}, 0, x, 0});
            queries.push_back({"HueGradient", {s, 2}, {0.8f, 0.6f}, 0, x, 0});
            queries.push_back({"SLGradient", {s, s}, {0.7f}, 0, x, y});
            for (u32 face = 0; face < 6; ++face) {
                // CubeNormals rounds its size down to a power of two.
                if (s != 3)
                    queries.push_back({"CubeNormals", {s}, {}, face, x, y});
                queries.push_back({"SpecularCube", {s}, {5.0f}, face, x, y});
                if (!(s % 2 == 1 && face == 4 && x == c && y == c))
                    queries.push_back({"CubeInvHemiReflec", {s}, {}, face, x, y});
            }
        }
    }
    std::ostringstream input;
    for (const SQuery& q : queries) {
        input << q.Kind;
        for (u32 v : q.Sizes)
            input << ' ' << v;
        input << " ;";
        for (f32 v : q.Reals)
            input << ' ' << v;
        input << " ; " << q.Face << ' ' << q.X << ' ' << q.Y << '\n';
    }
    CTempFolder temp;
    WriteWholeFile(temp.File("queries.txt"), input.str());
    std::istringstream answers(
        RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/plug/bitmap/gen_expect.py < " + temp.File("queries.txt")));
    u32 checked = 0, nearInteger = 0;
    for (const SQuery& q : queries) {
        std::string line;
        ASSERT_TRUE(std::getline(answers, line)) << q.Kind;
        const CMwNodRef held = New();
        G& gen = Gen(held);
        const std::string kind = q.Kind;
        const auto& s = q.Sizes;
        if (kind == "Point")
            gen.GeneratePoint(s[0], s[1], 1);
        else if (kind == "Iradiance")
            gen.GenerateIradiance(s[0], s[1], q.Reals[0]);
        else if (kind == "Specular")
            gen.GenerateSpecular(s[0], q.Reals[0]);
        else if (kind == "SpecularsLA")
            gen.GenerateSpecularsLA(s[0], q.Reals[0], q.Reals[1]);
        else if (kind == "HueGradient")
            gen.GenerateHueGradient(s[0], s[1], q.Reals[0], q.Reals[1]);
        else if (kind == "SLGradient")
            gen.GenerateSLGradient(s[0], s[1], q.Reals[0]);
        else if (kind == "CubeNormals")
            gen.GenerateCubeNormals(s[0], 3);
        else if (kind == "SpecularCube")
            gen.GenerateSpecularCube(s[0], q.Reals[0]);
        else
            gen.GenerateCubeInvHemiReflec(s[0]);
        ASSERT_TRUE(gen.IsLoaded()) << kind;
        const u32 bytes = gen.GetFormat() == I::EFormat_RGBA16 ? 2 : 1;
        const u32 texel = gen.GetNbComp() * bytes;
        const u64 offset =
            (u64(q.Face) * gen.m_Width * gen.m_Height + q.Y * gen.m_Width + q.X) * texel;
        ASSERT_LE(offset + texel, gen.m_ByteSize);
        std::istringstream values(line);
        std::string pair;
        for (u32 k = 0; values >> pair; ++k) {
            ASSERT_LT(k, gen.GetNbComp()) << line;
            const u32 expected = u32(std::stoul(pair.substr(0, pair.find(':'))));
            const f64 real = std::stod(pair.substr(pair.find(':') + 1));
            const u8* at = gen.m_Pixels + offset + k * bytes;
            const u32 ours = bytes == 2 ? U16At(at) : *at;
            const std::string where = kind + " size " + std::to_string(s[0]) + " face " +
                                      std::to_string(q.Face) + " at " + std::to_string(q.X) + ", " +
                                      std::to_string(q.Y) + " component " + std::to_string(k) +
                                      ": Python " + pair;
            if (std::fabs(real - std::round(real)) < 1e-9 && ours + 1 == expected) {
                // The Python value is an integer up to rounding: ours may lie one below.
                ++nearInteger;
                std::printf("within 1e-9 of an integer, one below: %s, ours %u\n", where.c_str(),
                            ours);
            } else {
                EXPECT_EQ(ours, expected) << where;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 800u);
    EXPECT_LT(nearInteger, checked / 20);
}

// A Checker and a TestMipMap level written through the TGA writer open in ImageMagick with the
// expected colours at known positions (row 0 of the image is the picture's bottom row).
TEST_F(PlugFileGen, PicturesOpenInImageMagick) {
    CTempFolder temp;
    const auto dump = [&](G& gen, u32 level, const std::string& name) {
        u32 w = 0, h = 0, size = 0;
        const u8* p = gen.GetLevel(0, level, &size, &w, &h);
        EXPECT_NE(p, nullptr);
        CMwNodRef tgaHeld(new CPlugFileTga);
        auto& tga = *static_cast<CPlugFileTga*>(tgaHeld.Get());
        tga.Create(w, h, gen.GetNbComp(), I::EFormat_BGRA, nullptr, 0, false, false,
                   I::EDimension_2d, 1);
        std::memcpy(tga.m_Pixels, p, size);
        EXPECT_EQ(tga.SaveToPath(temp.Engine(name)), 1);
        // The top row first, R, G, B. ImageMagick keeps a bottom-up TGA's rows as stored and
        // marks it BottomLeft; -auto-orient turns it upright.
        return RunCommand("convert " + temp.File(name) +
                          " -auto-orient -depth 8 rgb:- | od -An -v -tu1");
    };
    const auto rgbAt = [](const std::string& od, u32 w, u32 x, u32 top) {
        std::istringstream in(od);
        std::vector<u32> all;
        for (u32 v; in >> v;)
            all.push_back(v);
        const u32 i = 3 * (x + top * w);
        return i + 2 < all.size() ? std::vector<u32>{all[i], all[i + 1], all[i + 2]}
                                  : std::vector<u32>{};
    };
    const CMwNodRef held = New();
    G& gen = Gen(held);
    gen.GenerateChecker(1);
    const std::string checker = dump(gen, 0, "checker.tga");
    // Texel (1, 0) blue, (2, 0) green, (0, 1) red; the bottom row is ImageMagick's row 3.
    EXPECT_EQ(rgbAt(checker, 4, 1, 3), (std::vector<u32>{0, 0, 255}));
    EXPECT_EQ(rgbAt(checker, 4, 2, 3), (std::vector<u32>{0, 255, 0}));
    EXPECT_EQ(rgbAt(checker, 4, 0, 2), (std::vector<u32>{255, 0, 0}));
    EXPECT_EQ(rgbAt(checker, 4, 0, 3), (std::vector<u32>{255, 255, 255}));

    gen.GenerateTestMipMap(16, 8);
    const std::string level1 = dump(gen, 1, "level1.tga");
    // Level 1 is 8 x 4, green 0x40 where (x < 4) differs from (y < 2).
    EXPECT_EQ(rgbAt(level1, 8, 0, 0), (std::vector<u32>{0, 0x40, 0})) << "x 0, y 3";
    EXPECT_EQ(rgbAt(level1, 8, 7, 0), (std::vector<u32>{0, 0, 0})) << "x 7, y 3";
    EXPECT_EQ(rgbAt(level1, 8, 7, 3), (std::vector<u32>{0, 0x40, 0})) << "x 7, y 0";
    EXPECT_EQ(rgbAt(level1, 8, 0, 3), (std::vector<u32>{0, 0, 0})) << "x 0, y 0";
}

// ---------------------------------------------------------------------------------------------
// The bitmap's operations

TEST_F(PlugFileGen, BitmapCreateImageLike) {
    CMwNodRef otherHeld(new CPlugBitmap);
    auto& other = *static_cast<CPlugBitmap*>(otherHeld.Get());
    other.CreateImageLike(8, 8, false, nullptr); // refused, logged
    EXPECT_EQ(other.GetImage(), nullptr);
    CMwNodRef source(new CPlugFileTga);
    static_cast<I*>(source.Get())
        ->Create(16, 16, 4, I::EFormat_BGRA, nullptr, 0, false, false, I::EDimension_2d, 1);
    other.SetImage(static_cast<I*>(source.Get()));
    other.SetWantedColorDepth(2);
    other.SetWantMipMapping(true);
    ASSERT_EQ(other.GetUsage(), u32(CPlugBitmap::Color));

    CMwNodRef held(new CPlugBitmap);
    auto& bitmap = *static_cast<CPlugBitmap*>(held.Get());
    bitmap.CreateImageLike(32, 16, true, &other);
    auto* image = bitmap.GetImage();
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->IsKindOf(G::s_ClassId));
    const G& gen = *static_cast<G*>(image);
    EXPECT_EQ(gen.m_GenKind, u32(G::Plain));
    EXPECT_EQ(Ints(gen), (std::vector<u32>{32, 16, 4}));
    EXPECT_EQ(std::vector<u8>(gen.m_Pixels, gen.m_Pixels + 4), (std::vector<u8>{0, 0, 255, 255}));
    EXPECT_EQ(bitmap.GetUsage(), other.GetUsage());
    EXPECT_EQ(bitmap.GetWantedColorDepth(), 2u);
    EXPECT_EQ(bitmap.GetFlagMember(0x0901101C), 1u);

    // Everything matches: nothing changes.
    bitmap.CreateImageLike(32, 16, true, &other);
    EXPECT_EQ(bitmap.GetImage(), image);
    // Another size: a new image.
    bitmap.CreateImageLike(8, 8, true, &other);
    EXPECT_NE(bitmap.GetImage(), image);
    EXPECT_EQ(bitmap.GetImage()->m_Width, 8u);
}

TEST_F(PlugFileGen, BitmapCreateRenderImage) {
    const struct {
        bool Alpha, NonPow2;
        u32 Width, Height, NbComp;
    } cases[] = {{true, false, 256, 128, 4}, {false, true, 300, 200, 3}};
    for (const auto& c : cases) {
        CMwNodRef held(new CPlugBitmap);
        auto& bitmap = *static_cast<CPlugBitmap*>(held.Get());
        bitmap.SetWantMipMapping(true);
        bitmap.CreateRenderImage(c.Width, c.Height, c.Alpha, c.NonPow2,
                                 CPlugBitmap::PixelUpdateClear);
        auto* image = bitmap.GetImage();
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(image->IsKindOf(G::s_ClassId));
        EXPECT_EQ(static_cast<G*>(image)->m_GenKind, u32(G::Render));
        EXPECT_FALSE(image->IsLoaded()) << "a render target holds no pixels";
        EXPECT_EQ(image->m_Width, c.Width);
        EXPECT_EQ(image->GetNbComp(), c.NbComp);
        EXPECT_EQ(bitmap.GetUsage(), u32(CPlugBitmap::Render));
        EXPECT_EQ(bitmap.GetPixelUpdateKind(), u32(CPlugBitmap::PixelUpdateClear));
        EXPECT_EQ(bitmap.GetFlagMember(0x09011007), u32(c.NonPow2));
        EXPECT_EQ(bitmap.GetFlagMember(0x0901101C), 0u);
        // Regenerating keeps it a render target; the bitmap keeps its usage.
        EXPECT_EQ(image->EnsureLoaded(), 0);
        EXPECT_EQ(bitmap.GetUsage(), u32(CPlugBitmap::Render));
    }
}

} // namespace
