// The light nod: defaults and members, the four model makers with what they carry over, the
// references held, the chunks with their refusals, and the colour taken from the projector after
// loading (pictures made by ImageMagick, chains cut short, images without mips).
#include "plug/shader/PlugLight.h"

#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileTga.h"
#include "plug/func/FuncRecords.h"
#include "plug/visual/GxLight.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/bitmap/PictureTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"

#include <cmath>

namespace {

class PlugLightTest : public CFuncFixture {};

constexpr const char* kIntensityWarning =
    "GxLight Warning : Intensity >1.f can generate artifacts\r\n";
constexpr const char* kNoMipsLine =
    "CPlugLight : Projector's MipMap are required to get light color\r\n";

CPlugLight& As(const CMwNodRef& held) {
    return *static_cast<CPlugLight*>(held.Get());
}

void ExpectColor(const GmColorRgb& color, f32 r, f32 g, f32 b, f32 tolerance = 0.0f) {
    EXPECT_NEAR(color.r, r, tolerance);
    EXPECT_NEAR(color.g, g, tolerance);
    EXPECT_NEAR(color.b, b, tolerance);
}

// A bitmap over the image, prepared pixels kept in memory, mip mapping as asked.
CMwNodRef MakeBitmap(CPlugFileImg* image, bool mips) {
    const CMwNodRef imageHeld(image);
    CMwNodRef held(new CPlugBitmap);
    auto& bitmap = *static_cast<CPlugBitmap*>(held.Get());
    EXPECT_EQ(SetValue(bitmap, "CanBeDeletedFromSystemMemory", u32(0)), 0u);
    bitmap.SetImage(image);
    bitmap.SetWantMipMapping(mips);
    return held;
}

// A 256 x 64 picture of one colour, written by ImageMagick as a 32-bit TGA.
CMwNodRef ImageMagickProjector(const CTempFolder& folder) {
    const std::string path = folder.File("projector.tga");
    RunCommand("convert -size 256x64 xc:'#FF8000' -alpha on -depth 8 " + path);
    auto* image = new CPlugFileTga;
    const CMwNodRef held(image);
    EXPECT_EQ(ReadTgaBytes(*image, ReadWholeFile(path)), 1);
    EXPECT_FALSE(image->HasLoadFailed());
    EXPECT_EQ(image->GetNbComp(), 4u);
    return MakeBitmap(image, true);
}

// Levels of the image's chain that lie inside its block.
u32 CountLevels(CPlugFileImg& image) {
    u32 count = 0, size = 0, width = 0, height = 0;
    while (image.GetLevel(0, count, &size, &width, &height))
        ++count;
    return count;
}

void PutTexel(CPlugFileImg& image, u32 level, u8 b, u8 g, u8 r) {
    u32 size = 0, width = 0, height = 0;
    u8* texel = image.GetLevel(0, level, &size, &width, &height);
    ASSERT_NE(texel, nullptr) << level;
    texel[0] = b;
    texel[1] = g;
    texel[2] = r;
}

// ---------------------------------------------------------------------------------------------
// Defaults, members and models

TEST_F(PlugLightTest, DefaultsAndFlagMembers) {
    const CMwNodRef held(new CPlugLight);
    CPlugLight& light = As(held);
    EXPECT_TRUE(light.IsKindOf(0x0902B000));
    EXPECT_TRUE(light.IsKindOf(0x01001000));
    EXPECT_EQ(light.m_Flags, CPlugLight::s_NightOnlyBit);
    EXPECT_EQ(GetValue<u32>(light, "NightOnly"), 1u);
    EXPECT_EQ(GetValue<u32>(light, "ReflectByGround"), 0u);
    EXPECT_EQ(GetValue<u32>(light, "DuplicateGxLight"), 0u);
    EXPECT_EQ(light.GetLightModel(), nullptr);
    // A bool stores 1 for any non-zero value.
    EXPECT_EQ(SetValue(light, "DuplicateGxLight", u32(7)), 0u);
    EXPECT_EQ(SetValue(light, "NightOnly", u32(0)), 0u);
    EXPECT_EQ(SetValue(light, "ReflectByGround", u32(0x100)), 0u);
    EXPECT_EQ(light.m_Flags, 6u);

    const struct {
        u32 Id;
        const char* Label;
    } labels[] = {
        {0x0901D000, "GxLight"},          {0x0901D001, "FuncLight"},  {0x0901D002, "BitmapProj"},
        {0x0901D003, "BitmapFlare"},      {0x0901D004, "NightOnly"},  {0x0901D005, "ReflectGround"},
        {0x0901D006, "DuplicateGxLight"}, {0x0901D007, "Make Point"}, {0x0901D008, "Make Ball"},
        {0x0901D009, "Make Frustrum"},    {0x0901D00A, "Make Spot"}};
    for (const auto& l : labels) {
        const CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(l.Id);
        ASSERT_NE(member, nullptr) << std::hex << l.Id;
        EXPECT_STREQ(member->Label, l.Label);
    }
}

// Each maker, run through its action member, gives a model of its kind with the defaults reset;
// a spot made without a model does no lighting; a model made over another takes its colour,
// intensity and whole flag word, and the old model is given back.
TEST_F(PlugLightTest, MakersCarryOverColourIntensityAndFlags) {
    const struct {
        const char* Action;
        u32 Kind;
        bool Lighting;
    } makers[] = {{"MakePoint", 2, true},
                  {"MakeBall", 3, true},
                  {"MakeFrustrum", 4, true},
                  {"MakeSpot", 5, false}};
    for (const auto& m : makers) {
        SCOPED_TRACE(m.Action);
        const CMwNodRef held(new CPlugLight);
        CPlugLight& light = As(held);
        EXPECT_EQ(SetValue(light, m.Action, u32(1)), 0u);
        GxLight* model = light.GetLightModel();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->GetLightKind(), m.Kind);
        EXPECT_EQ(model->GetRefCount(), 1);
        EXPECT_EQ(model->m_Intensity, 1.0f);
        EXPECT_EQ((model->m_Flags & GxLight::s_DoLightingBit) != 0, m.Lighting);
    }

    // A ball of colour (1, 0.5, 0) and intensity 2 becomes a point light that keeps both.
    const CMwNodRef held(new CPlugLight);
    CPlugLight& light = As(held);
    light.InitDefault();
    ASSERT_NE(light.GetLightModel(), nullptr);
    EXPECT_EQ(light.GetLightModel()->GetLightKind(), 3u);
    const CMwNodRef ball(light.GetLightModel());
    auto& old = *static_cast<GxLight*>(ball.Get());
    old.SetColor(GmColorRgb{1.0f, 0.5f, 0.0f});
    old.SetIntensity(2.0f);
    old.m_Flags = 0x2C2;
    {
        CLogWatch log;
        light.MakePoint();
        EXPECT_NE(log.Since().find(kIntensityWarning), std::string::npos);
    }
    GxLight* point = light.GetLightModel();
    EXPECT_EQ(point->GetLightKind(), 2u);
    ExpectColor(point->m_Color, 1.0f, 0.5f, 0.0f);
    EXPECT_EQ(point->m_Intensity, 2.0f);
    EXPECT_EQ(point->m_Flags, 0x2C2u);
    EXPECT_EQ(old.GetRefCount(), 1);
    // A spot over a lit model takes the old flag word, DoLighting included.
    point->m_Flags = 0x41;
    light.MakeSpot();
    EXPECT_EQ(light.GetLightModel()->GetLightKind(), 5u);
    EXPECT_EQ(light.GetLightModel()->m_Flags, 0x41u);
}

// The nod members hold their nod with a reference and refuse nods of other classes; longer paths
// go on into the held nod.
TEST_F(PlugLightTest, NodMembers) {
    const CMwNodRef held(new CPlugLight);
    CPlugLight& light = As(held);
    const CMwNodRef model(new GxLightPoint), func(new CFuncLight), flare(new CPlugBitmap),
        projector(new CPlugBitmap);
    const struct {
        const char* Member;
        CMwNod* Nod;
        CMwNodRef* Field;
    } members[] = {{"Light", model.Get(), &light.m_GxLightModel},
                   {"FuncLight", func.Get(), &light.m_FuncLight},
                   {"BitmapFlare", flare.Get(), &light.m_BitmapFlare},
                   {"BitmapProjector", projector.Get(), &light.m_BitmapProjector}};
    for (const auto& m : members) {
        SCOPED_TRACE(m.Member);
        // Null fields: a longer path finds nothing.
        std::string longer = std::string(m.Member) + ".IdName";
        const CClassicString name("Lamp");
        EXPECT_EQ(SetValue(light, longer.c_str(), name), 2u);
        // A nod of another class is refused.
        CMwNod* wrong = m.Nod == func.Get() ? model.Get() : func.Get();
        EXPECT_EQ(SetNod(light, m.Member, wrong), 2u);
        EXPECT_EQ(m.Field->Get(), nullptr);
        EXPECT_EQ(SetNod(light, m.Member, m.Nod), 0u);
        EXPECT_EQ(m.Field->Get(), m.Nod);
        EXPECT_EQ(m.Nod->GetRefCount(), 2);
        EXPECT_EQ(GetNod(light, m.Member), m.Nod);
    }
    // Longer paths reach the held nods' own members.
    EXPECT_EQ(SetValue(light, "Light.Intensity", 0.5f), 0u);
    EXPECT_EQ(static_cast<GxLight*>(model.Get())->m_Intensity, 0.5f);
    EXPECT_EQ(SetValue(light, "FuncLight.FlickCount", u32(3)), 0u);
    EXPECT_EQ(static_cast<CFuncLight*>(func.Get())->m_FlickCount, 3u);
    EXPECT_EQ(GetValue<u32>(light, "FuncLight.FlickCount"), 3u);
    // Null gives the reference back.
    EXPECT_EQ(SetNod(light, "BitmapFlare", nullptr), 0u);
    EXPECT_EQ(flare->GetRefCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Chunks

TEST_F(PlugLightTest, Chunks) {
    const CMwNodRef model(new GxLightBall), func(new CFuncLight), flare(new CPlugBitmap),
        projector(new CPlugBitmap);
    const std::vector<CMwNod*> table = {model.Get(), func.Get(), flare.Get(), projector.Get()};
    const CMwNodRef held(new CPlugLight);
    CPlugLight& light = As(held);
    light.m_GxLightModel.Set(model.Get());
    light.m_FuncLight.Set(func.Get());
    light.m_BitmapFlare.Set(flare.Get());
    light.m_BitmapProjector.Set(projector.Get());
    light.m_Flags = 7;
    EXPECT_EQ(WriteChunk(light, CPlugLight::s_CurrentChunk, table), Words({0, 1, 2, 3, 7}));

    const struct {
        u32 Chunk;
        std::string Body;
        u32 Flags;
    } reads[] = {{0x0901D000, Words({0, 1, 2, 3}), 5},
                 {0x0901D001, Words({0, 1, 2, 3, 7}), 5},
                 {0x0901D002, Words({0, 1, 2, 3, 7}), 7}};
    for (const auto& r : reads) {
        SCOPED_TRACE(testing::Message() << std::hex << r.Chunk);
        const CMwNodRef backHeld(new CPlugLight);
        CPlugLight& back = As(backHeld);
        back.m_Flags = 5;
        ReadChunk(back, r.Chunk, r.Body, table);
        EXPECT_EQ(back.GetLightModel(), model.Get());
        EXPECT_EQ(back.GetFuncLight(), func.Get());
        EXPECT_EQ(back.GetBitmapFlare(), flare.Get());
        EXPECT_EQ(back.GetBitmapProjector(), projector.Get());
        EXPECT_EQ(back.m_Flags, r.Flags);
        EXPECT_EQ(model->GetRefCount(), 3);
    }

    // A reference of the wrong class, in each slot, is dropped with a log line; the others are
    // kept.
    for (u32 slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        std::vector<CMwNod*> wrong = table;
        wrong[slot] = slot == 1 ? model.Get() : func.Get();
        const CMwNodRef backHeld(new CPlugLight);
        CPlugLight& back = As(backHeld);
        CLogWatch log;
        ReadChunk(back, CPlugLight::s_CurrentChunk, Words({0, 1, 2, 3, 1}), wrong);
        EXPECT_NE(log.Since().find("it is dropped"), std::string::npos);
        EXPECT_EQ(back.GetLightModel() == nullptr, slot == 0);
        EXPECT_EQ(back.GetFuncLight() == nullptr, slot == 1);
        EXPECT_EQ(back.GetBitmapFlare() == nullptr, slot == 2);
        EXPECT_EQ(back.GetBitmapProjector() == nullptr, slot == 3);
    }
}

// A light with its model saves and loads; loaded, it saves, loads and saves again to the same
// bytes (a new model's radii follow their defaults only once a load has brought them in line).
TEST_F(PlugLightTest, ArchiveRoundTrip) {
    const CMwNodRef held(new CPlugLight);
    CPlugLight& light = As(held);
    light.MakeSpot();
    light.GetLightModel()->SetColor(GmColorRgb{0.25f, 0.5f, 0.75f});
    light.m_Flags = 4;
    for (u32 flags :
         {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        const std::string first = SaveImage(&light, flags);
        const CMwNodRef loaded(LoadImage(first));
        ASSERT_NE(loaded.Get(), nullptr);
        ASSERT_EQ(loaded->GetClassId(), CPlugLight::s_ClassId);
        CPlugLight& back = As(loaded);
        EXPECT_EQ(back.m_Flags, 4u);
        ASSERT_NE(back.GetLightModel(), nullptr);
        EXPECT_EQ(back.GetLightModel()->GetLightKind(), 5u);
        ExpectColor(back.GetLightModel()->m_Color, 0.25f, 0.5f, 0.75f);
        const std::string second = SaveImage(&back, flags);
        const CMwNodRef again(LoadImage(second));
        ASSERT_NE(again.Get(), nullptr);
        EXPECT_EQ(SaveImage(again.Get(), flags), second);
    }
}

// ---------------------------------------------------------------------------------------------
// The colour from the projector

// A point light takes the colour of the 1 x 1 level of a 256 x 64 ImageMagick picture: level 8,
// which the test finds by counting the chain and marking it.
TEST_F(PlugLightTest, ColourFromTheProjectorsSmallestLevel) {
    const CTempFolder folder;
    const CMwNodRef bitmapHeld = ImageMagickProjector(folder);
    auto& bitmap = *static_cast<CPlugBitmap*>(bitmapHeld.Get());
    const CMwNodRef held(new CPlugLight);
    CPlugLight& light = As(held);
    light.MakePoint();
    light.GetLightModel()->SetIntensity(0.5f);
    light.m_BitmapProjector.Set(&bitmap);
    light.OnAfterLoad();
    ExpectColor(light.GetLightModel()->m_Color, 1.0f, 128.0f / 255.0f, 0.0f, 1.0f / 255.0f);
    EXPECT_EQ(light.GetLightModel()->m_Intensity, 0.5f);

    CPlugFileImg& image = *bitmap.GetImage();
    ASSERT_TRUE(image.AreMipMapInSystem());
    ASSERT_EQ(CountLevels(image), 9u);
    PutTexel(image, 8, 0x33, 0x66, 0x99);
    PutTexel(image, 7, 0, 0, 0);
    light.OnAfterLoad();
    ExpectColor(light.GetLightModel()->m_Color, 0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f);

    // A projector light keeps its colour.
    light.MakeFrustrum();
    light.GetLightModel()->SetColor(GmColorRgb{0.1f, 0.2f, 0.3f});
    light.OnAfterLoad();
    ExpectColor(light.GetLightModel()->m_Color, 0.1f, 0.2f, 0.3f);
    // So does a light without model or without projector.
    light.m_GxLightModel.Set(nullptr);
    light.OnAfterLoad();
    light.MakeBall();
    light.GetLightModel()->SetColor(GmColorRgb{0.1f, 0.2f, 0.3f});
    light.m_BitmapProjector.Set(nullptr);
    light.OnAfterLoad();
    ExpectColor(light.GetLightModel()->m_Color, 0.1f, 0.2f, 0.3f);
}

// A chain that stops at level 3 gives level 3, never a read past the image; a projector without
// mips in memory leaves the colour and logs the line.
TEST_F(PlugLightTest, ShortChainsAndImagesWithoutMips) {
    const u32 bytes = (256 * 64 + 128 * 32 + 64 * 16 + 32 * 8) * 4;
    auto* image = new CPlugFileImg;
    image->Create(256, 64, 4, CPlugFileImg::EFormat_BGRA, new u8[bytes](), bytes, true, false,
                  CPlugFileImg::EDimension_2d, 1);
    const CMwNodRef bitmapHeld = MakeBitmap(image, true);
    ASSERT_EQ(CountLevels(*image), 4u);
    PutTexel(*image, 3, 0x00, 0x80, 0xFF);
    const CMwNodRef held(new CPlugLight);
    CPlugLight& light = As(held);
    light.MakeSpot();
    light.m_BitmapProjector.Set(bitmapHeld.Get());
    light.OnAfterLoad();
    ExpectColor(light.GetLightModel()->m_Color, 1.0f, 128.0f / 255.0f, 0.0f);

    auto* flat = new CPlugFileImg;
    flat->Create(8, 8, 4, CPlugFileImg::EFormat_BGRA, nullptr, 0, false, false,
                 CPlugFileImg::EDimension_2d, 1);
    const CMwNodRef flatHeld = MakeBitmap(flat, false);
    light.m_BitmapProjector.Set(flatHeld.Get());
    light.GetLightModel()->SetColor(GmColorRgb{0.5f, 0.5f, 0.5f});
    CLogWatch log;
    light.OnAfterLoad();
    EXPECT_EQ(log.Since(), kNoMipsLine);
    ExpectColor(light.GetLightModel()->m_Color, 0.5f, 0.5f, 0.5f);
}

} // namespace
