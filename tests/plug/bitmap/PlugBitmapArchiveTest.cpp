// The bitmap in archives: its chunk table, the chunks a new bitmap writes (byte for byte), the
// older chunks read from images built by hand, the legacy render record and its conversion,
// the refusal of damaged counts and references, full round trips of every pixel-update kind,
// the DDS step of release saves and the export of an image as a bitmap archive.
#include "core/nod/MwRefBuffer.h"
#include "plug/PlugStart.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugBitmapMembers.h"
#include "plug/bitmap/PlugBitmapRender.h"
#include "plug/bitmap/PlugBitmapRenderOld.h"
#include "plug/bitmap/PlugBitmapShader.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/bitmap/PlugFileTga.h"
#include "plug/shader/PlugBitmapRenderCamera.h"
#include "plug/shader/PlugShader.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/bitmap/PictureTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using B = CPlugBitmap;
using Old = CPlugBitmapRenderOld;

std::string Le32(u32 v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string F32(f32 v) {
    u32 bits;
    std::memcpy(&bits, &v, 4);
    return Le32(bits);
}
std::string Floats(std::initializer_list<f32> values) {
    std::string out;
    for (f32 v : values)
        out += F32(v);
    return out;
}
const std::string kNone = Le32(0xFFFFFFFF);
const std::string kIdentity = Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});

class PlugBitmapArchive : public CPlugNodCountFixture {
protected:
    static B* Bmp(const CMwNodRef& held) { return static_cast<B*>(held.Get()); }

    // A bitmap over a generated plain image of the size.
    static CMwNodRef ImageBitmap(u32 width, u32 height) {
        CMwNodRef image(new CPlugFileGen);
        static_cast<CPlugFileGen*>(image.Get())
            ->GeneratePlain({0.5f, 0.25f, 1.0f, 1.0f}, width, height, 4);
        CMwNodRef held(new B);
        Bmp(held)->SetImage(static_cast<CPlugFileImg*>(image.Get()));
        return held;
    }

    // The bitmap's memory image in the encoding.
    std::string Save(CMwNod* nod, bool text) {
        CClassicBufferMemory image;
        CSystemArchive saver;
        const u32 flags = kSystemArchiveSaveRelease | (text ? kSystemArchiveSaveText : 0);
        EXPECT_EQ(saver.SaveToMemory(&image, nod, flags), 1);
        Engine().ReleaseMemoryFid(&image);
        return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
    }

    // The picture file's nod, bound to its file id (which stays in the engine's tree).
    CMwNodRef PictureFromFile(const std::string& name) {
        CSystemFid* fid = Engine().GetFileFid(nullptr, Name(name), nullptr);
        if (!fid)
            return CMwNodRef();
        m_LiveAtStart += 1;
        CMwNodRef made(CPlugFile::CreateNodFromFid(fid));
        if (!made || !made->IsKindOf(CPlugFileTga::s_ClassId))
            return CMwNodRef();
        CSystemEngine::AttachNodToFid(made.Get(), fid);
        return made;
    }

    CMwNodRef Load(const std::string& bytes, i32 expected = 1) {
        CClassicBufferMemory image;
        image.Write(bytes.data(), u32(bytes.size()));
        image.Rewind();
        CMwNod* out = nullptr;
        EXPECT_EQ(LoadNodFromMemoryBuffer(&image, &out), expected);
        return CMwNodRef(out);
    }
};

// 34 chunks: the root's, then every id of the class, six of them written, in id order.
TEST_F(PlugBitmapArchive, ChunkTable) {
    CMwNodRef held(new B);
    B* bitmap = Bmp(held);
    ASSERT_EQ(bitmap->ChunkCount(), 34u);
    EXPECT_EQ(bitmap->ChunkIdByIndex(0), 0x01001000u);
    std::vector<u32> written;
    for (u32 i = 1; i < 34; ++i) {
        const u32 id = bitmap->ChunkIdByIndex(i);
        EXPECT_EQ(id, 0x09011000u + i - 1);
        const u32 flags = bitmap->GetChunkInfo(id);
        EXPECT_TRUE(flags == 1 || flags == 3) << std::hex << id;
        if (flags == 3)
            written.push_back(id);
    }
    EXPECT_EQ(written, (std::vector<u32>{0x09011018, 0x09011019, 0x0901101C, 0x0901101E, 0x0901101F,
                                         0x09011020}));
    EXPECT_EQ(bitmap->GetChunkInfo(0x09011021), CMwNod::s_UnknownChunk);
    EXPECT_EQ(bitmap->GetChunkInfo(0x01001000), 1u);
}

// A new bitmap's chunks, byte for byte; in text form the raw words stay binary between value
// lines. Once an image is attached the dirty bit goes out with the word.
TEST_F(PlugBitmapArchive, NewBitmapChunks) {
    CMwNodRef held(new B);
    B* bitmap = Bmp(held);
    EXPECT_EQ(WriteChunkBody(*bitmap, 0x09011018),
              kNone + Le32(0x15D00000) + Le32(0x1E440003) + Floats({0, 1, 0}) + Le32(0));
    EXPECT_EQ(WriteChunkBody(*bitmap, 0x09011019), F32(0.5f));
    EXPECT_EQ(WriteChunkBody(*bitmap, 0x0901101C), Floats({1, 1, 0, 0, 0}));
    EXPECT_EQ(WriteChunkBody(*bitmap, 0x0901101E), Le32(0));
    EXPECT_EQ(WriteChunkBody(*bitmap, 0x0901101F), Le32(0x200));
    EXPECT_EQ(WriteChunkBody(*bitmap, 0x09011020), Le32(0));
    EXPECT_EQ(WriteChunkBody(*bitmap, 0x09011018, true),
              "4294967295\r\n" + Le32(0x15D00000) + Le32(0x1E440003) +
                  "0.000000\r\n1.000000\r\n0.000000\r\n0\r\n");
    // Writing changes nothing.
    EXPECT_EQ(bitmap->m_Flags[0], 0x15D00000u);
    EXPECT_FALSE(bitmap->IsDirty());

    const CMwNodRef withImage = ImageBitmap(4, 4);
    const std::string body = WriteChunkBody(*Bmp(withImage), 0x09011018);
    u32 first = 0;
    std::memcpy(&first, body.data() + 4, 4);
    EXPECT_EQ(first, Bmp(withImage)->m_Flags[0]);
    EXPECT_TRUE(first & B::s_DirtyBit);
    EXPECT_EQ(body.substr(0, 4), Le32(0)); // the image's node index
}

// The older image-and-words chunks, built by hand: the word layouts and the masks of the second
// word, bit 30, and the floats and border each form holds.
TEST_F(PlugBitmapArchive, OldWordChunks) {
    const std::string floats = Floats({0.25f, 2.0f});
    const std::string floatsBias = Floats({0.25f, 2.0f, -1.5f});
    const std::string border = Le32(0x80402010);
    const std::string kind0Payload;
    const struct {
        u32 Chunk;
        std::string Body;
        u32 First, Second;
        bool HasBias, HasBorder;
    } cases[] = {
        // Layout A: bits 26 and 27 are V clamped and the lower-alpha flag.
        {0x09011000, kNone + Le32(0x0C000011) + floats, 0x70000011, 0x1E440001, false, false},
        // Bits 25, 28 and 29: U and V clamped.
        {0x09011000, kNone + Le32(0x32000000) + floats, 0x54000000, 0x1E440001, false, false},
        {0x09011001, kNone + Le32(0x02000000) + floats, 0x04000000, 0x1E440001, false, false},
        {0x09011003, kNone + Le32(0x04000000) + floats, 0x10000000, 0x1E440001, false, false},
        // Layout B: the second word keeps its bits 12-13.
        {0x09011004, kNone + Le32(0x02000000) + Le32(0xFFFFFFFF) + floats, 0x04000000, 0x1E443001,
         false, false},
        // Four bytes in layout A.
        {0x09011008, kNone + Le32(0x22000011) + floats, 0x54000011, 0x1E440001, false, false},
        {0x0901100A, kNone + Le32(0x00000011) + floats, 0x40000011, 0x1E440001, false, false},
        {0x0901100B, kNone + Le32(0x10000000) + Le32(0x12345678) + floats, 0x04000000, 0x1E441001,
         false, false},
        // Layout C: the first word as it is.
        {0x0901100C, kNone + Le32(0x0A000000) + Le32(0x12345678) + floats, 0x0A000000, 0x1E441001,
         false, false},
        {0x0901100D, kNone + Le32(5) + Le32(0) + floats, 5, 0x1E440001, false, false},
        {0x0901100E, kNone + Le32(5) + Le32(0) + floats, 5, 0x1E400001, false, false},
        {0x0901100F, kNone + Le32(5) + Le32(0xFFFFFFFF) + floats + border, 5, 0x1FDFFFFF, false,
         true},
        {0x09011011, kNone + Le32(5) + Le32(0xFFFFFFFF) + floats + border, 5, 0x1FDFFFFF, false,
         true},
        {0x09011012, kNone + Le32(5) + Le32(0xFFFFFFFF) + floatsBias + border, 5, 0x9FFFFFFF, true,
         true},
        {0x09011013, kNone + Le32(5) + Le32(0xFFFFFFFF) + floatsBias + border, 5, 0x1FFFFFFF, true,
         true},
        {0x09011014, kNone + Le32(5) + Le32(0xFFFFFFFF) + floatsBias + border, 5, 0x7FFFFFFF, true,
         true},
        {0x09011015, kNone + Le32(5) + Le32(0) + floatsBias + border, 5, 1, true, true},
        // Today's form: the words as stored, the swap-partner bit kept without a partner.
        {0x09011018, kNone + Le32(5) + Le32(B::s_SwapPartnerBit) + floatsBias + border, 5,
         B::s_SwapPartnerBit, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Chunk);
        CMwNodRef held(new B);
        B* bitmap = Bmp(held);
        ReadChunkBody(*bitmap, c.Chunk, c.Body);
        EXPECT_EQ(bitmap->m_Flags[0], c.First);
        EXPECT_EQ(bitmap->m_Flags[1], c.Second);
        EXPECT_EQ(bitmap->m_Flags[2], 0x200u);
        EXPECT_EQ(bitmap->m_MipMapLowerAlpha, 0.25f);
        EXPECT_EQ(bitmap->m_BumpScaleFactor, 2.0f);
        EXPECT_EQ(bitmap->m_DefaultMipMapLodBias, c.HasBias ? -1.5f : 0.0f);
        EXPECT_EQ(bitmap->m_BorderColor[0], c.HasBorder ? 0x10 : 0);
        EXPECT_EQ(bitmap->m_BorderColor[3], c.HasBorder ? 0x80 : 0);
        EXPECT_EQ(bitmap->GetSwapPartner(), nullptr);
    }
}

// The third word, the texture-coordinate transform and the atlas of the older chunks.
TEST_F(PlugBitmapArchive, OldThirdWordAndAtlasChunks) {
    const struct {
        u32 Chunk;
        std::string Body;
        u32 Third;
        Vec2 Scale, Trans;
    } cases[] = {
        {0x09011016, Le32(0xFFFFF0FF), 0x2FF, {1, 1}, {0, 0}},
        // TexAddressW becomes Clamp whatever bits 8-9 said.
        {0x0901101B, Le32(0x00000155), 0x255, {1, 1}, {0, 0}},
        {0x09011017, Le32(0x00000003) + Floats({2, 3}), 0x203, {2, 3}, {0, 0}},
        {0x0901101A, Le32(0x00000003) + Floats({2, 3, 4, 5}), 0x203, {2, 3}, {4, 5}},
        // Today's third word: bits above 9 are dropped.
        {0x0901101F, Le32(0xFFFFFFFF), 0x3FF, {1, 1}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Chunk);
        CMwNodRef held(new B);
        B* bitmap = Bmp(held);
        ReadChunkBody(*bitmap, c.Chunk, c.Body);
        EXPECT_EQ(bitmap->m_Flags[2], c.Third);
        EXPECT_EQ(bitmap->m_DefaultTexCoordScale.x, c.Scale.x);
        EXPECT_EQ(bitmap->m_DefaultTexCoordScale.y, c.Scale.y);
        EXPECT_EQ(bitmap->m_DefaultTexCoordTrans.x, c.Trans.x);
        EXPECT_EQ(bitmap->m_DefaultTexCoordTrans.y, c.Trans.y);
    }
    CMwNodRef held(new B);
    B* bitmap = Bmp(held);
    ReadChunkBody(*bitmap, 0x0901101D, std::string("\x04\x00\x02\x00", 4));
    ASSERT_EQ(bitmap->m_AtlasEntries.m_Count, 1u);
    EXPECT_EQ(bitmap->m_AtlasEntries[0].CountU, 4u);
    EXPECT_EQ(bitmap->m_AtlasEntries[0].CountV, 2u);
    ReadChunkBody(*bitmap, 0x0901101D, std::string("\x01\x00\x01\x00", 4));
    EXPECT_EQ(bitmap->m_AtlasEntries.m_Count, 0u);
    ReadChunkBody(*bitmap, 0x0901101E, Le32(2) + Le32(0x00020003) + Le32(0x00050004));
    ASSERT_EQ(bitmap->m_AtlasEntries.m_Count, 2u);
    EXPECT_EQ(bitmap->m_AtlasEntries[1].CountU, 4u);
    EXPECT_EQ(bitmap->m_AtlasEntries[1].CountV, 5u);
    EXPECT_EQ(WriteChunkBody(*bitmap, 0x0901101E), Le32(2) + Le32(0x00020003) + Le32(0x00050004));
    ReadChunkBody(*bitmap, 0x09011020, Le32(2) + Floats({0.5f, 0.25f}));
    ASSERT_EQ(bitmap->m_MipMapFadeAlphas.m_Count, 2u);
    EXPECT_EQ(bitmap->m_MipMapFadeAlphas[1], 0.25f);
}

// The old form with its values one by one: the image, usage, the kind from the mode, the colour
// depth, the mip flag and the bools in their bits; bit 30 set.
TEST_F(PlugBitmapArchive, OldValueChunk) {
    CMwNodRef held(new B);
    B* bitmap = Bmp(held);
    ReadChunkBody(*bitmap, 0x09011007,
                  kNone + Le32(B::Light) + Le32(0) + Le32(2) + Le32(1) + Le32(1) + Le32(1) +
                      Le32(0) + Le32(1) + Le32(1) + Le32(1) + Le32(0) + Le32(1) +
                      Floats({0.75f, 3.0f}));
    EXPECT_EQ(bitmap->GetPixelUpdateKind(), u32(B::PixelUpdateDynaSpecular));
    EXPECT_EQ(bitmap->GetWantedColorDepth(), 1u);
    using namespace plugbitmap;
    EXPECT_EQ(bitmap->GetFlagMember(mWantMipMapping), 1u);
    EXPECT_EQ(bitmap->GetFlagMember(mIsOneBitAlpha), 1u);
    EXPECT_EQ(bitmap->GetFlagMember(mCanBeDeletedFromSystemMemory), 0u);
    EXPECT_EQ(bitmap->GetFlagMember(mCanBeCompressedInVideoMemory), 1u);
    EXPECT_EQ(bitmap->GetFlagMember(mCompressInterpolatedAlpha), 1u);
    EXPECT_EQ(bitmap->GetFlagMember(mTexAddressU), 2u);
    EXPECT_EQ(bitmap->GetFlagMember(mTexAddressV), 0u);
    EXPECT_EQ(bitmap->GetFlagMember(mIsMipMapLowerAlphaEnable), 1u);
    EXPECT_EQ(bitmap->m_MipMapLowerAlpha, 0.75f);
    EXPECT_EQ(bitmap->m_BumpScaleFactor, 3.0f);
    EXPECT_TRUE(bitmap->m_Flags[0] & (1u << 30));
}

// The legacy record's defaults and projection changes.
TEST_F(PlugBitmapArchive, LegacyRecordDefaultsAndProjection) {
    CMwNodRef cube(new B);
    Bmp(cube)->m_Flags[0] |= 1u << 19;
    CMwNodRef plain(new B);
    Old record;
    record.SetDefaults(Bmp(cube));
    EXPECT_EQ(record.m_Owner, Bmp(cube));
    EXPECT_EQ(record.GetType(), u32(Old::TypeCubeMap));
    EXPECT_EQ(record.m_FaceCount, 6u);
    EXPECT_EQ(record.m_NearZ, 0.5f);
    EXPECT_EQ(record.m_FarZ, 1000.0f);
    record.SetProjection(true);
    EXPECT_EQ(record.GetType(), u32(Old::TypeCubeMap));
    record.m_NearZ = 2.0f;
    record.SetProjection(false);
    EXPECT_EQ(record.GetType(), u32(Old::TypeWater));
    EXPECT_FLOAT_EQ(record.m_Volume.maxX, std::tan(22.5f * 3.14159265f / 180.0f));
    EXPECT_EQ(record.m_Volume.zNear, 2.0f);
    EXPECT_EQ(record.m_Volume.zFar, 1000.0f);

    record.SetDefaults(Bmp(plain));
    EXPECT_EQ(record.GetType(), u32(Old::TypeWater));
    EXPECT_FLOAT_EQ(record.m_Volume.minY, -std::tan(30.0f * 3.14159265f / 180.0f));
    // Type 3 becomes a cube over the volume's depths; a box gives centre -+ half-size.
    record.SetType(Old::TypeNone);
    record.m_Volume.ortho = GmFrustum::kOrtho;
    record.m_Volume.zNear = 10.0f;
    record.m_Volume.zFar = 4.0f;
    record.SetProjection(true);
    EXPECT_EQ(record.GetType(), u32(Old::TypeCubeMap));
    EXPECT_EQ(record.m_NearZ, 6.0f);
    EXPECT_EQ(record.m_FarZ, 14.0f);
    EXPECT_EQ(record.m_FaceCount, 6u);
}

// The records of the old chunks, from bytes built by hand, become renders.
TEST_F(PlugBitmapArchive, LegacyRecordForms) {
    const f32 slope45 = std::tan(22.5f * 3.14159265f / 180.0f);
    {
        // Form 1 of a cube map whose cube bool is false: a water render of 45 degrees over the
        // cube's depths.
        CMwNodRef held(new B);
        B* bitmap = Bmp(held);
        ReadChunkBody(*bitmap, 0x09011000,
                      kNone + Le32(0x00080400) + Floats({0, 1}) + Le32(0x11223344) + Le32(0) +
                          Le32(1) + Le32(0) + Le32(6) + Floats({2.0f, 300.0f}));
        ASSERT_EQ(bitmap->GetPixelUpdateKind(), u32(B::PixelUpdateRender));
        CPlugBitmapRender* render = bitmap->GetRender();
        ASSERT_NE(render, nullptr);
        ASSERT_TRUE(render->IsKindOf(CPlugBitmapRenderWater::s_ClassId));
        auto* water = static_cast<CPlugBitmapRenderWater*>(render);
        EXPECT_FLOAT_EQ(water->m_Frustum.maxX, slope45);
        EXPECT_FLOAT_EQ(water->m_Frustum.minY, -slope45);
        EXPECT_EQ(water->m_Frustum.zNear, 2.0f);
        EXPECT_EQ(water->m_Frustum.zFar, 300.0f);
        EXPECT_EQ(water->GetOwnerBitmap(), bitmap);
        EXPECT_EQ(render->m_RenderFlags & 7, 4u); // trigger none, light only
        EXPECT_EQ(render->m_ClearColor[0], 0x44);
    }
    {
        // The inline form: bit 0 gives each-frame triggering whatever bit 1 holds, bits 9-16
        // and 17-24 the item filter, bits 25-28 the render's bits 23-26.
        CMwNodRef held(new B);
        B* bitmap = Bmp(held);
        const u32 flags = 0x1E000000 | 0x0001FE00 | 0x3 | 0x1E0;
        ReadChunkBody(*bitmap, 0x09011005,
                      kNone + Le32(0x00000400) + Le32(0) + Floats({0, 1}) + Le32(0) + Le32(flags) +
                          Le32(1) + Floats({-1, -2, 3, 1, 2, 30}) + kIdentity);
        CPlugBitmapRender* render = bitmap->GetRender();
        ASSERT_NE(render, nullptr);
        ASSERT_TRUE(render->IsKindOf(CPlugBitmapRenderWater::s_ClassId));
        EXPECT_EQ(render->m_RenderFlags & 3, u32(CPlugBitmapRender::TriggerEachFrame));
        EXPECT_EQ((render->m_RenderFlags >> 3) & 0xF, 0xFu);
        EXPECT_EQ((render->m_RenderFlags >> 22) & 0x1F, 0x1Eu);
        EXPECT_EQ(render->m_ItemFilter.Mask, 0xFFu);
        EXPECT_EQ(render->m_ItemFilter.Ref, 0u);
        auto* water = static_cast<CPlugBitmapRenderWater*>(render);
        EXPECT_EQ(water->m_Frustum.ortho, 1u);
        EXPECT_EQ(water->m_Frustum.zFar, 30.0f);
        EXPECT_EQ(water->m_WaterFlags & 3, 1u);
    }
    {
        // Form 2 with type 2: a camera render whose camera values are zero.
        CMwNodRef held(new B);
        B* bitmap = Bmp(held);
        ReadChunkBody(*bitmap, 0x09011001,
                      kNone + Le32(0x00000400) + Floats({0, 1}) + Le32(0) + Le32(1) + Le32(0) +
                          std::string(1, '\x02'));
        CPlugBitmapRender* render = bitmap->GetRender();
        ASSERT_NE(render, nullptr);
        ASSERT_TRUE(render->IsKindOf(CPlugBitmapRenderCamera::s_ClassId));
        EXPECT_EQ(static_cast<CPlugBitmapRenderCamera*>(render)->m_HmsCamera.Get(), nullptr);
        EXPECT_EQ(render->m_RenderFlags & 7, u32(CPlugBitmapRender::TriggerEachFrame));
    }
    {
        // Form 3 with type 3: kind 4 without a render.
        CMwNodRef held(new B);
        B* bitmap = Bmp(held);
        ReadChunkBody(*bitmap, 0x09011003,
                      kNone + Le32(0x00000400) + Floats({0, 1}) + Le32(0) + Le32(0) + Le32(0) +
                          Le32(1) + std::string(1, '\x03'));
        EXPECT_EQ(bitmap->GetPixelUpdateKind(), u32(B::PixelUpdateRender));
        EXPECT_EQ(bitmap->GetRender(), nullptr);
        // Written as an empty reference.
        EXPECT_EQ(WriteChunkBody(*bitmap, 0x09011018).substr(28), kNone);
    }
    {
        // The record's own chunk stream (chunk 0x09078000 and its final change, a cube).
        CMwNodRef held(new B);
        B* bitmap = Bmp(held);
        ReadChunkBody(*bitmap, 0x0901100B,
                      kNone + Le32(0x00000400) + Le32(0) + Floats({0, 1}) + Le32(0x09078000) +
                          Le32(0) + Le32(0x00000008) + Le32(5) + Floats({1, 50}) +
                          Le32(0xFACADE01));
        CPlugBitmapRender* render = bitmap->GetRender();
        ASSERT_NE(render, nullptr);
        ASSERT_TRUE(render->IsKindOf(CPlugBitmapRenderCubeMap::s_ClassId));
        auto* cube = static_cast<CPlugBitmapRenderCubeMap*>(render);
        EXPECT_EQ(cube->m_DirtyFaceCount, 5u);
        EXPECT_EQ(cube->m_FarZ, 50.0f);
        // 0x14000000 sets record bits 26 and 28: the render's bits 24 and 26.
        EXPECT_EQ((render->m_RenderFlags >> 23) & 0xF, 0xAu);
    }
    // The record goes on every road, a read that fails in it included (the fixture counts).
    CMwNodRef held(new B);
    EXPECT_THROW(
        ReadChunkBody(*Bmp(held), 0x09011000, kNone + Le32(0x00000400) + Floats({0, 1}) + Le32(0)),
        CClassicBufferException);
}

// The record's own chunk written today: the water type after a water volume.
TEST_F(PlugBitmapArchive, LegacyRecordOwnChunk) {
    Old record;
    record.SetDefaults(nullptr);
    record.m_WaterFlags = 3;
    const std::string body = WriteChunkBody(record, 0x09078002);
    const f32 slope = record.m_Volume.maxX;
    EXPECT_EQ(body, Le32(0) + Le32(Old::s_DefaultFlags) + Le32(0) +
                        Floats({-slope, -slope, 0.5f, slope, slope, 1000.0f}) + kIdentity +
                        Le32(1));
    Old back;
    ReadChunkBody(back, 0x09078002, body.substr(0, body.size() - 4) + Le32(0));
    EXPECT_EQ(back.m_WaterFlags, 1u);
    ReadChunkBody(back, 0x09078001, body.substr(0, body.size() - 4));
    EXPECT_EQ(back.m_WaterFlags, 3u);
    EXPECT_EQ(back.m_Flags, Old::s_DefaultFlags);
}

// Damaged counts and references of the wrong class fail the read with a log line, before
// anything is allocated or stored.
TEST_F(PlugBitmapArchive, RefusedCountsAndReferences) {
    CMwNodRef shader(new CPlugBitmapShader);
    CMwNodRef image(new CPlugFileGen);
    const struct {
        u32 Chunk;
        std::string Body;
        CMwNod* Reference;
        const char* Line;
    } cases[] = {
        {0x0901101E, Le32(4097), nullptr, ""},
        {0x0901101E, Le32(3) + Le32(0), nullptr, ""},
        {0x09011020, Le32(65), nullptr, ""},
        {0x09011018, kNone + Le32(0x700) + Le32(0) + Floats({0, 1, 0}) + Le32(0) + Le32(257),
         nullptr, ""},
        {0x09011018,
         kNone + Le32(0x700) + Le32(0) + Floats({0, 1, 0}) + Le32(0) + Le32(2) +
             Floats({1, 1, 1, 1}),
         nullptr, ""},
        {0x09011018, Le32(0) + Le32(0) + Le32(0) + Floats({0, 1, 0}) + Le32(0), shader.Get(),
         "the image read is a nod of class 0x09080000"},
        {0x09011018, kNone + Le32(0x400) + Le32(0) + Floats({0, 1, 0}) + Le32(0) + Le32(0),
         image.Get(), "the render read is a nod of class 0x0902F000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Chunk << " " << c.Line);
        CMwNodRef held(new B);
        B* bitmap = Bmp(held);
        CLogWatch log;
        EXPECT_THROW(ReadChunkBody(*bitmap, c.Chunk, c.Body, false, c.Reference),
                     CClassicBufferException);
        EXPECT_NE(log.Since().find(c.Line), std::string::npos);
        EXPECT_FALSE(log.Since().empty());
        EXPECT_EQ(bitmap->GetImage(), nullptr);
        EXPECT_NE(static_cast<CMwNod*>(bitmap->GetRender()), image.Get());
        EXPECT_EQ(bitmap->m_AtlasEntries.m_Count, 0u);
        EXPECT_EQ(bitmap->m_MipMapFadeAlphas.m_Count, 0u);
    }
    // A kind above 8 keeps the kind in force and reads no payload.
    CMwNodRef held(new B);
    ReadChunkBody(*Bmp(held), 0x09011018,
                  kNone + Le32(0x900) + Le32(0) + Floats({0, 1, 0}) + Le32(0));
    EXPECT_EQ(Bmp(held)->GetPixelUpdateKind(), 0u);
}

// A whole archive whose atlas count was damaged does not load, and leaves no nod.
TEST_F(PlugBitmapArchive, DamagedArchiveFailsWhole) {
    const CMwNodRef held = ImageBitmap(4, 4);
    Bmp(held)->m_AtlasEntries.Add(PlugBitmapAtlas{2, 2});
    std::string bytes = Save(held.Get(), false);
    const std::string marker = Le32(0x0901101E) + Le32(1);
    const size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + 4, 4, Le32(0x7FFFFFFF));
    CLogWatch log;
    EXPECT_EQ(Load(bytes, 0).Get(), nullptr);
    EXPECT_FALSE(log.Since().empty());
}

// A second head chunk naming the image the bitmap already holds: its words are brought in line
// with the image as the first head's were, so the loaded bitmap saves bytes that load back to
// themselves. Words the image agrees with stay as stored.
std::string SecondHead(const std::string& saved, u32 first, u32 second) {
    const size_t head = saved.find(Le32(0x09011018));
    const size_t next = saved.find(Le32(0x09011019));
    if (head == std::string::npos || next == std::string::npos)
        return std::string();
    const std::string imageIndex = saved.substr(head + 4, 4);
    const std::string body = Le32(0x09011018) + imageIndex + Le32(first) + Le32(second) +
                             Floats({0.0f, 1.0f, 0.0f}) + Le32(0);
    return saved.substr(0, next) + body + saved.substr(next);
}

TEST_F(PlugBitmapArchive, HeadOverAttachedImageSettles) {
    const CMwNodRef held = ImageBitmap(8, 4);
    const u32 first = Bmp(held)->m_Flags[0];
    const u32 second = Bmp(held)->m_Flags[1];
    const std::string saved = Save(held.Get(), false);
    const struct {
        const char* What;
        u32 First;
        u32 Usage;
        bool CubeMap;
    } cases[] = {
        {"as the image says", first, B::Color, false},
        {"usage past the list", (first & ~0xFFu) | 0x39, B::Color, false},
        {"cube map over a flat image", first | 1u << 19, B::Color, false},
        {"render usage kept for a generated image", (first & ~0xFFu) | B::Render, B::Render, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string bytes = SecondHead(saved, c.First, second);
        ASSERT_FALSE(bytes.empty());
        const CMwNodRef loaded = Load(bytes);
        ASSERT_TRUE(loaded && loaded->IsKindOf(B::s_ClassId));
        EXPECT_EQ(Bmp(loaded)->GetUsage(), c.Usage);
        EXPECT_EQ(Bmp(loaded)->GetFlagMember(plugbitmap::mIsCubeMap), u32(c.CubeMap));
        if (c.First == first) {
            EXPECT_EQ(Bmp(loaded)->m_Flags[0], first);
        }
        const std::string once = Save(loaded.Get(), false);
        const CMwNodRef again = Load(once);
        ASSERT_TRUE(again.Get());
        EXPECT_EQ(Save(again.Get(), false), once);
    }

    // A second head naming the kind the first installed, with the done bit set: the load still
    // ends with a fresh payload and the bit cleared, so what it saves loads to the same words.
    Bmp(held)->SetPixelUpdate(B::PixelUpdateCopy);
    const std::string copying = Save(held.Get(), false);
    const CMwNodRef loaded =
        Load(SecondHead(copying, Bmp(held)->m_Flags[0], second | B::s_PixelUpdateDoneBit));
    ASSERT_TRUE(loaded.Get());
    EXPECT_EQ(Bmp(loaded)->GetPixelUpdateKind(), u32(B::PixelUpdateCopy));
    EXPECT_EQ(Bmp(loaded)->m_Flags[1] & B::s_PixelUpdateDoneBit, 0u);
    const std::string once = Save(loaded.Get(), false);
    const CMwNodRef again = Load(once);
    ASSERT_TRUE(again.Get());
    EXPECT_EQ(Save(again.Get(), false), once);
}

// Every pixel-update kind, with an inline generated image, every word bit the image leaves
// alone set, then cleared: saved, loaded and saved again to the same bytes in both encodings.
// The bit that says the pixel update is done is not kept: a load installs a fresh payload.
TEST_F(PlugBitmapArchive, RoundTrips) {
    for (u32 kind = 0; kind <= 8; ++kind)
        for (bool allBits : {true, false})
            for (bool text : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "kind " << kind << " bits " << allBits << " text " << text);
                const CMwNodRef held = ImageBitmap(8, 4);
                B* bitmap = Bmp(held);
                if (allBits) {
                    bitmap->m_Flags[1] = ~(B::s_SwapPartnerBit | B::s_PixelUpdateDoneBit);
                    bitmap->m_Flags[2] = 0x3FF;
                    bitmap->m_Flags[0] |= 0x7FE00000 & ~(1u << 19);
                } else {
                    bitmap->m_Flags[1] = 0;
                    bitmap->m_Flags[2] = 0;
                }
                if (kind != B::PixelUpdateVideo)
                    bitmap->SetPixelUpdate(kind);
                bitmap->m_BorderColor[2] = 0x7F;
                bitmap->m_MipMapFadeAlphas.SetCount(2);
                bitmap->m_MipMapFadeAlphas[0] = 0.5f;
                bitmap->m_MipMapFadeAlphas[1] = 0.125f;
                bitmap->m_AtlasEntries.Add(PlugBitmapAtlas{4, 2});
                bitmap->m_DefaultTexCoordRotate = 90.0f;
                if (DynaSpecularRegionList* list = bitmap->GetDynaSpecularRegions()) {
                    list->Add();
                    (*list)[0].Color = {0.5f, 0.25f, 0.75f};
                    (*list)[1].Color = {1.0f, 0.0f, 0.5f};
                    (*list)[1].Exponent = 12.0f;
                }
                if (u32* clear = bitmap->GetClearColor())
                    *clear = 0x80FF4020;
                const std::string first = Save(bitmap, text);
                const CMwNodRef loaded = Load(first);
                ASSERT_TRUE(loaded && loaded->IsKindOf(B::s_ClassId));
                B* back = Bmp(loaded);
                EXPECT_EQ(Save(back, text), first);
                EXPECT_EQ(back->GetPixelUpdateKind(), bitmap->GetPixelUpdateKind());
                EXPECT_EQ(back->m_Flags[1], bitmap->m_Flags[1]);
                ASSERT_NE(back->GetImage(), nullptr);
                EXPECT_EQ(back->GetImage()->m_Width, 8u);
                if (kind == B::PixelUpdateDynaSpecular) {
                    DynaSpecularRegionList* list = back->GetDynaSpecularRegions();
                    ASSERT_NE(list, nullptr);
                    ASSERT_EQ(list->GetCount(), 2u);
                    EXPECT_EQ((*list)[1].Color.b, 0.5f);
                    EXPECT_EQ((*list)[1].Exponent, 12.0f);
                    EXPECT_EQ((*list)[1].X1, 0);
                }
                if (kind == B::PixelUpdateRender) {
                    EXPECT_NE(back->GetRender(), nullptr);
                }
                if (kind == B::PixelUpdateShader) {
                    ASSERT_NE(back->GetShaderPayload(), nullptr);
                    EXPECT_NE(back->GetShaderPayload()->GetShader(), nullptr);
                }
                if (kind == B::PixelUpdateClear) {
                    EXPECT_EQ(*back->GetClearColor(), 0x80FF4020u);
                }
            }
}

// A release save writes the image as a DDS file beside its picture file, which ImageMagick and
// PIL open; the bitmap is archived whatever became of the reload.
TEST_F(PlugBitmapArchive, ReleaseSaveWritesDds) {
    PlugStart();
    struct CStop {
        ~CStop() { PlugStop(); }
    } stop;
    // A power-of-two picture, which the DDS writer takes.
    ASSERT_EQ(std::system(("convert -size 16x8 gradient:red-blue -depth 8 'TGA:" +
                           HostFile("Pic.tga") + "'")
                              .c_str()),
              0);
    const CMwNodRef made = PictureFromFile("Pic.tga");
    ASSERT_TRUE(made.Get());
    ASSERT_EQ(static_cast<CPlugFileImg*>(made.Get())->EnsureLoaded(), 1);
    CMwNodRef held(new B);
    Bmp(held)->SetImage(static_cast<CPlugFileImg*>(made.Get()));
    CSystemArchive saver;
    CLogWatch log;
    EXPECT_EQ(saver.SaveNodToFile(Name("Pic.Zun"), held.Get(), nullptr, kSystemArchiveSaveRelease,
                                  0, false, false),
              1)
        << log.Since();
    const std::string dds = HostFile("Pic.dds");
    ASSERT_TRUE(std::filesystem::exists(dds));
    EXPECT_EQ(std::system(("convert '" + dds + "' rgba:/dev/null").c_str()), 0);
    EXPECT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; "
                           "assert Image.open('" +
                           dds + "').size == (16, 8)\"")
                              .c_str()),
              0);
    EXPECT_TRUE(std::filesystem::exists(HostFile("Pic.Zun")));
    // No class reads DDS files back here: the bitmap keeps its picture.
    EXPECT_EQ(static_cast<CMwNod*>(Bmp(held)->GetImage()), made.Get());
}

// An image exported as an archive loads back as a bitmap over the same picture, whose pixels
// are PIL's decode of the file; the bitmap made for the export is gone.
TEST_F(PlugBitmapArchive, ExportAsArchive) {
    PlugStart();
    struct CStop {
        ~CStop() { PlugStop(); }
    } stop;
    ASSERT_EQ(std::system(("convert -size 6x5 gradient:yellow-navy -depth 8 'TGA:" +
                           HostFile("Pic.tga") + "'")
                              .c_str()),
              0);
    const CMwNodRef made = PictureFromFile("Pic.tga");
    ASSERT_TRUE(made.Get());
    auto* image = static_cast<CPlugFileImg*>(made.Get());
    ASSERT_EQ(image->EnsureLoaded(), 1);
    const u32 before = CMwNod::GetLiveNodCount();
    image->ExportAsArchive(Name("Pic.Zun"));
    EXPECT_EQ(CMwNod::GetLiveNodCount(), before);
    ASSERT_TRUE(std::filesystem::exists(HostFile("Pic.Zun")));

    const std::string raw = HostFile("pil.rgb");
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; "
                           "open('" +
                           raw + "', 'wb').write(Image.open('" + HostFile("Pic.tga") +
                           "').convert('RGB').tobytes())\"")
                              .c_str()),
              0);
    CSystemArchive loader;
    CMwNod* out = nullptr;
    ASSERT_EQ(loader.LoadNodFromFile(Name("Pic.Zun"), &out, nullptr, 7, false), 1);
    const CMwNodRef loaded(out);
    ASSERT_TRUE(out->IsKindOf(B::s_ClassId));
    CPlugFileImg* back = Bmp(loaded)->GetImage();
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->IsLoaded() || back->EnsureLoaded() == 1);
    EXPECT_EQ(TopFirstRgb(*back), ReadWholeFile(raw));
}

// The pictures one archive load reads share the picture limit of all their files' bytes: many
// small files (a zip's entries among them) cannot each make the small-file floor. Bitmaps over
// run-length TGA files of 530 bytes making 48 KB each, with the floor lowered: two load, a third
// fails the load whole, with its line and the archive's.
TEST_F(PlugBitmapArchive, PicturesOneLoadReadsShareTheirFilesLimit) {
    PlugStart();
    struct CStop {
        ~CStop() { PlugStop(); }
    } stop;
    // 128 x 128 true-colour texels in 128 runs of 128.
    std::string tga{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(128), 0, char(128), 0, 24, 0};
    for (u32 run = 0; run < 128; ++run)
        tga += std::string{char(0xFF), 0x10, 0x20, char(run)};
    ASSERT_EQ(tga.size(), 530u);
    const u64 picture = 128 * 128 * 3;
    const u64 floor = 100000;
    const CSmallInputLimit small(floor, 1);
    for (const u32 files : {2u, 3u}) {
        SCOPED_TRACE(files);
        std::string image;
        {
            CMwNodRef buffer(new CMwRefBuffer);
            for (u32 i = 0; i < files; ++i) {
                const std::string name = "Pic" + std::to_string(files) + std::to_string(i) + ".tga";
                WriteWholeFile(HostFile(name), tga);
                const CMwNodRef made = PictureFromFile(name);
                ASSERT_TRUE(made.Get());
                auto* bitmap = new B;
                bitmap->SetImage(static_cast<CPlugFileImg*>(made.Get()));
                static_cast<CMwRefBuffer*>(buffer.Get())->Add(bitmap);
            }
            image = Save(buffer.Get(), false);
        }
        const u32 liveBefore = CMwNod::GetLiveNodCount();
        const CLogWatch log;
        CMwNodRef loaded = Load(image, files == 2 ? 1 : 0);
        if (files == 2) {
            ASSERT_TRUE(loaded.Get());
            auto* buffer = static_cast<CMwRefBuffer*>(loaded.Get());
            ASSERT_EQ(buffer->GetCount(), 2u);
            for (u32 i = 0; i < 2; ++i) {
                const CPlugFileImg* back = static_cast<B*>(buffer->GetNod(i))->GetImage();
                ASSERT_NE(back, nullptr);
                EXPECT_EQ(back->m_Width, 128u);
                EXPECT_EQ(u64(back->m_ByteSize), picture);
            }
            EXPECT_EQ(log.Since().find("not read"), std::string::npos) << log.Since();
            // The picture nods a load binds to the files' ids stay in the engine's tree.
            loaded = CMwNodRef();
            m_LiveAtStart += CMwNod::GetLiveNodCount() - liveBefore;
            continue;
        }
        EXPECT_FALSE(loaded.Get());
        EXPECT_NE(log.Since().find("GxImage : TGA picture of " + std::to_string(picture) +
                                   " bytes not read: the pictures one load reads hold at most " +
                                   std::to_string(floor + 3 * 530) + " bytes for their " +
                                   std::to_string(3 * 530) + " bytes of files\r\n"),
                  std::string::npos)
            << log.Since();
        EXPECT_NE(log.Since().find("not loaded: it makes more than one load may make"),
                  std::string::npos)
            << log.Since();
    }
}

// The fuzz target's seeds: the committed files are the images of the round trips and of every
// older chunk and record form, built here by hand (run with PLUG_BITMAP_WRITE_SEEDS=1 to write
// them again); each loads whole as a bitmap.
TEST_F(PlugBitmapArchive, FuzzSeeds) {
    std::vector<std::pair<std::string, std::string>> seeds;
    for (u32 kind : {0u, 4u, 5u, 7u, 8u})
        for (bool text : {false, true}) {
            const CMwNodRef held = ImageBitmap(4, 4);
            Bmp(held)->SetPixelUpdate(kind);
            Bmp(held)->m_AtlasEntries.Add(PlugBitmapAtlas{2, 2});
            Bmp(held)->m_MipMapFadeAlphas.SetCount(1);
            Bmp(held)->m_MipMapFadeAlphas[0] = 0.5f;
            seeds.emplace_back("kind" + std::to_string(kind) + (text ? "-text.Zun" : "-binary.Zun"),
                               Save(held.Get(), text));
        }
    // A second head over the attached image, with a usage past the list.
    {
        const CMwNodRef held = ImageBitmap(4, 4);
        const u32 first = (Bmp(held)->m_Flags[0] & ~0xFFu) | 0x39;
        seeds.emplace_back("head-twice-binary.Zun",
                           SecondHead(Save(held.Get(), false), first, Bmp(held)->m_Flags[1]));
    }
    // Older chunks spliced in place of a new bitmap's chunks.
    const CMwNodRef fresh(new B);
    const std::string image = Save(fresh.Get(), false);
    const size_t at = image.find(Le32(0x09011018));
    ASSERT_NE(at, std::string::npos);
    const std::string floats = Floats({0.5f, 1.5f});
    const auto head = [&](u32 chunk, u32 kind) {
        const u32 word = kind << 8 | 0x02000000;
        if (chunk <= 0x09011003)
            return kNone + Le32(word) + floats;
        if (chunk >= 0x09011008 && chunk <= 0x0901100A)
            return kNone + Le32(word) + floats;
        std::string out = kNone + Le32(word) + Le32(0xFFFFFFFF) + floats;
        if (chunk >= 0x09011012)
            out += F32(-1.0f);
        if (chunk >= 0x0901100F)
            out += Le32(0x80402010);
        return out;
    };
    const std::string clear = Le32(0x11223344);
    const std::string volume = Le32(0) + Floats({-1, -1, 0.5f, 1, 1, 100}) + kIdentity;
    const std::string cube = Le32(6) + Floats({1, 500});
    const std::string form1 = clear + Le32(1) + Le32(0) + volume;
    const std::string form2 = clear + Le32(1) + Le32(1) + std::string(1, '\0') + volume;
    const std::string form3 = clear + Le32(0) + Le32(1) + Le32(1) + std::string(1, '\1') + cube;
    const std::string stream =
        Le32(0x09078002) + clear + Le32(0x00000001) + volume + Le32(1) + Le32(0xFACADE01);
    const std::string regions = Le32(2) + Floats({1, 0, 0, 10, 0, 1, 0, 20});
    const std::pair<u32, std::string> chunks[] = {
        {0x09011000, head(0x09011000, 4) + form1},
        {0x09011001, head(0x09011001, 4) + form2},
        {0x09011002, head(0x09011002, 7) + regions},
        {0x09011003, head(0x09011003, 4) + form3},
        {0x09011004, head(0x09011004, 4) + form3},
        {0x09011005, head(0x09011005, 4) + clear + Le32(0x00000008) + cube},
        {0x09011006, ""},
        {0x09011007, kNone + Le32(B::Render) + Le32(0) + Le32(0) + Le32(2) + Le32(1) +
                         std::string(7 * 4, '\0') + floats + Le32(2) + Le32(1) + clear + volume},
        {0x09011008, head(0x09011008, 4) + form1},
        {0x09011009, head(0x09011009, 5) + kNone},
        {0x0901100A, head(0x0901100A, 4) + form1},
        {0x0901100B, head(0x0901100B, 4) + stream},
        {0x0901100C, head(0x0901100C, 7) + regions},
        {0x0901100D, head(0x0901100D, 4) + stream},
        {0x0901100E, head(0x0901100E, 4) + stream},
        {0x0901100F, head(0x0901100F, 4) + stream},
        {0x09011010, head(0x09011010, 8) + Le32(0x80FF0000)},
        {0x09011011, head(0x09011011, 7) + regions},
        {0x09011012, head(0x09011012, 8) + Le32(0x80FF0000)},
        {0x09011013, head(0x09011013, 0)},
        {0x09011014, head(0x09011014, 8) + Le32(0x80FF0000)},
        {0x09011015, head(0x09011015, 7) + regions},
        {0x09011016, Le32(0x155)},
        {0x09011017, Le32(0x155) + Floats({2, 2})},
        {0x0901101A, Le32(0x155) + Floats({2, 2, 0.5f, 0.5f})},
        {0x0901101B, Le32(0x3FF)},
        {0x0901101D, std::string("\x04\x00\x02\x00", 4)},
    };
    for (const auto& [chunk, body] : chunks) {
        char name[32];
        std::snprintf(name, sizeof name, "old-%08X-binary.Zun", chunk);
        seeds.emplace_back(name, image.substr(0, at) + Le32(chunk) + body + Le32(0xFACADE01));
    }

    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugBitmapArchiveFuzz";
    const bool write = std::getenv("PLUG_BITMAP_WRITE_SEEDS") != nullptr;
    if (write)
        std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        EXPECT_LE(bytes.size(), 65536u);
        if (write)
            WriteWholeFile((folder / name).string(), bytes);
        // The committed seed: its reals may differ in the last bit from these (the tangent of
        // the default view volume is the C library's).
        const std::string stored = ReadWholeFile((folder / name).string());
        ASSERT_EQ(stored.size(), bytes.size()) << "the committed seed differs";
        // Every body read whole: no chunk id is taken from inside a body.
        CLogWatch log;
        const CMwNodRef loaded = Load(stored);
        ASSERT_TRUE(loaded.Get());
        EXPECT_TRUE(loaded->IsKindOf(B::s_ClassId));
        EXPECT_EQ(log.Since().find("unknown chunk"), std::string::npos) << log.Since();
        // What a load made saves and loads; that saves, loads and saves again to the same bytes.
        // (A render converted from a legacy record takes the filter form of loaded renders,
        // HideAlways masked, when it is loaded itself.)
        const CMwNodRef settled = Load(Save(loaded.Get(), false));
        ASSERT_TRUE(settled.Get());
        const std::string once = Save(settled.Get(), false);
        const CMwNodRef again = Load(once);
        ASSERT_TRUE(again.Get());
        EXPECT_EQ(Save(again.Get(), false), once);
    }
}

} // namespace
