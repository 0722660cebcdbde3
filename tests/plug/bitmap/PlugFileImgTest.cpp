// The in-memory image: sizes, the layout of faces, levels and slices, pixel access and
// sampling, resampling and the in-place edits.
#include "plug/bitmap/PlugFileImg.h"

#include "core/nod/MwMemberPath.h"
#include "script/block/MwCmdBlockMain.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/script/support/ScriptBuilders.h"
#include "tests/script/support/ScriptStatements.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Img = CPlugFileImg;

// Packs an image word the way the tests need it: the dimension in the lowest bits, the component
// count shifted by 2, the format shifted by 5, and the mip-map bit when mips is set. For example,
// Word(1, 4, 12) is 1 | 16 | 384 = 401. The fields are OR'd without masking, so callers keep the
// dimension below 4 and the count below 8 to keep the fields apart.
u32 Word(u32 dimension, u32 nbComp, u32 format, bool mips = false) {
    return dimension | (nbComp << 2) | (format << 5) | (mips ? Img::s_MipMapBit : 0);
}

// A new image with its own zeroed block (Create) and the given bytes at its start.
CMwNodRef NewImage(u32 width, u32 height, u32 nbComp, u32 dimension = Img::EDimension_2d,
                   u32 depth = 1, bool mips = false, const std::vector<u8>& bytes = {}) {
    auto* image = new Img;
    // The reference is taken right after new, so the returned ref owns the node.
    CMwNodRef held(image);
    // A null block with size 0 makes Create allocate the block itself. Under a tight image limit,
    // Create may allocate none, which leaves m_Pixels null.
    image->Create(width, height, nbComp, Img::EFormat_BGRA, nullptr, 0, mips, false, dimension,
                  depth);
    // The bytes are copied only when a block exists and they fit. Otherwise the image keeps its
    // zeroed block, or stays without one, and no error is reported.
    if (!bytes.empty() && image->m_Pixels && bytes.size() <= image->m_ByteSize)
        std::memcpy(image->m_Pixels, bytes.data(), bytes.size());
    return held;
}

// A compressed image adopting a copy of the blocks.
CMwNodRef NewCompressed(u32 width, u32 height, u32 format, const std::vector<u8>& blocks,
                        bool mips = false, u32 dimension = Img::EDimension_2d) {
    auto* image = new Img;
    CMwNodRef held(image);
    // The copy is made with new[] because Create adopts the pointer it is given. Handing it the
    // vector's storage would give away memory the vector still owns.
    u8* block = new u8[blocks.size()];
    std::memcpy(block, blocks.data(), blocks.size());
    // NbComp is 0 because a block-compressed format carries its own texel layout. The depth is 1,
    // so every caller here builds a single-slice image.
    image->Create(width, height, 0, format, block, u32(blocks.size()), mips, false, dimension, 1);
    return held;
}

Img* I(const CMwNodRef& ref) {
    // The cast is unchecked; every ref passed here was built from a CPlugFileImg.
    return static_cast<Img*>(ref.Get());
}

std::vector<u8> Bytes(const CMwNodRef& ref) {
    const Img* image = I(ref);
    // This is a copy of exactly m_ByteSize bytes, or an empty vector when there is no block. Tests
    // compare whole blocks through it.
    return image->m_Pixels ? std::vector<u8>(image->m_Pixels, image->m_Pixels + image->m_ByteSize)
                           : std::vector<u8>();
}

u32 Pixel(Img* image, u32 x, u32 y, u32 level = 0, u32 face = 0) {
    // GetPixel's result is ignored. A test that expects 0x12345678 back is checking that the read
    // was refused and the output left untouched.
    u32 out = 0x12345678;
    image->GetPixel(&out, x, y, level, face);
    return out;
}

class PlugFileImg : public CPlugFixture {};

TEST_F(PlugFileImg, NewImageAndMembers) {
    // A node built with new and no Create: this checks the defaults from the constructor alone.
    CMwNodRef held(new Img);
    Img* image = I(held);
    EXPECT_EQ(image->m_Width, 0u);
    EXPECT_EQ(image->m_Height, 1u);
    EXPECT_EQ(image->m_Depth, 1u);
    EXPECT_EQ(image->m_ImageWord, 13u);
    EXPECT_EQ(image->m_Pixels, nullptr);
    EXPECT_EQ(image->m_ByteSize, 0u);
    EXPECT_EQ(image->m_Owner, nullptr);
    for (u32 id : {0x09025000u, 0x09020000u, 0x0902B000u, 0x01001000u})
        EXPECT_TRUE(image->IsKindOf(id)) << std::hex << id;
    // The registry does not construct this class from its id.
    EXPECT_EQ(CMwClassRegistry::CreateNodById(Img::s_ClassId), nullptr);

    // Index 0 and index 1 carry two ids that the node also answers to in IsKindOf above. Indices 2
    // to 10 carry the class's own nine ids, which count up from 0 in their low bits.
    EXPECT_EQ(image->MemberCount(), 11u);
    EXPECT_EQ(image->MemberIdByIndex(0), 0x01001000u);
    EXPECT_EQ(image->MemberIdByIndex(1), 0x09020000u);
    for (u32 i = 2; i < 11; ++i)
        EXPECT_EQ(image->MemberIdByIndex(i), 0x09025000u | (i - 2));

    // This is a cube with a DXT1 chain, NbComp 3 and depth 2. The member table below expects these
    // stored values back, including a depth of 2 on a cube.
    image->Create(8, 4, 3, Img::EFormat_DXT1, nullptr, 0, true, false, Img::EDimension_Cube, 2);
    // The skip count is written straight into the word, so the cMipLevelSkipAtLoad member must
    // read 5 back from there.
    image->m_ImageWord |= 5u << Img::s_MipSkipShift;
    const struct {
        const char* Name;
        const char* Label;
        u32 Value;
    } members[] = {
        {"Dimension", "Dimension", 2},
        {"Width", "Width", 8},
        {"Height", "Height", 4},
        {"Depth", "Depth", 2},
        {"NbComp", "NbComp", 3},
        {"Format", "Format", 1},
        {"AreMipMapInSystem", "MipMap", 1},
        {"cMipLevelSkipAtLoad", "cMipSkipAtLoad", 5},
    };
    for (const auto& m : members) {
        SCOPED_TRACE(m.Name);
        CMwMemberPath path;
        // Each member is found by its name text. A return of 0 means the name resolved.
        ASSERT_EQ(path.ParseFromText(CMwNod::s_NoClassId, image, CClassicString(m.Name)), 0u);
        CMwParamValue value;
        ASSERT_EQ(image->GetParam(&path, &value), 0u);
        // On success, value.Value points at the member's u32.
        EXPECT_EQ(*static_cast<u32*>(value.Value), m.Value);
        // The path is reset after GetParam walks it, and again before SetParam, so each use starts
        // from its first item.
        path.Reset();
        // The first path value holds the member info that the name resolved to. Its label can
        // differ from the name, for example cMipSkipAtLoad.
        const CMwMemberInfo* info = reinterpret_cast<CMwMemberInfo*>(path.m_Values[0]);
        EXPECT_STREQ(info->Label, m.Label);
        // Read only.
        u32 one = 1;
        path.Reset();
        // A nonzero answer means SetParam refused the write, which is expected for every one of
        // these members.
        EXPECT_NE(image->SetParam(&path, &one), 0u);
    }
    const auto* format =
        static_cast<const CMwMemberInfoEnum*>(CMwClassRegistry::GetMemberInfo(0x09025005));
    // The format enum has nine names, 0 to 8, so the format value 9 used in BlocksAndLimits lies
    // outside it.
    ASSERT_EQ(format->EnumCount, 9u);
    EXPECT_STREQ(format->EnumNames[0], "BGRA");
    EXPECT_STREQ(format->EnumNames[8], "RGBA32F");
    const auto* dimension =
        static_cast<const CMwMemberInfoEnum*>(CMwClassRegistry::GetMemberInfo(0x09025000));
    // Cube is name 2, which matches the Dimension value 2 read above for the cube.
    ASSERT_EQ(dimension->EnumCount, 4u);
    EXPECT_STREQ(dimension->EnumNames[2], "Cube");
    // This is the member that SetParam drives in ScaleToPowerOfTwo below.
    EXPECT_STREQ(CMwClassRegistry::GetMemberInfo(0x09025008)->Label, "Scale2N");
}

// Levels halve each side down to 1, and Levels 0 means the full chain. Skip drops top levels, and
// blocks are 4 x 4 tiles rounded up per level and slice. Take 6 x 6: the texels are 36 + 9 + 1 =
// 46, and the blocks are 4 + 1 + 1. Depth halves too, so 4 x 4 x 4 gives 64 + 8 + 1 texels. A skip
// past the chain, as in 8 x 8 with skip 9, still leaves the 1 x 1 level.
TEST_F(PlugFileImg, ChainCounts) {
    const struct {
        u32 W, H, Skip, Levels, D;
        u64 Texels, Blocks;
    } cases[] = {
        {256, 256, 0, 0, 1, 87381, 5461 + 2},
        {1, 8, 0, 0, 1, 15, 2 + 1 + 1 + 1},
        {8, 1, 0, 0, 1, 15, 2 + 1 + 1 + 1},
        {4, 2, 0, 0, 1, 11, 1 + 1 + 1},
        {6, 6, 0, 1, 1, 36, 4},
        {6, 6, 0, 0, 1, 36 + 9 + 1, 4 + 1 + 1},
        {8, 8, 0, 0, 1, 85, 7},
        {4, 4, 0, 0, 1, 21, 3},
        {4096, 4096, 0, 0, 1, 22369621, 1398101 + 2},
        {8, 8, 1, 0, 1, 21, 3},
        {8, 8, 0, 2, 1, 80, 5},
        {4, 4, 0, 0, 4, 64 + 8 + 1, 4 + 2 + 1},
        {1, 1, 0, 0, 1, 1, 1},
        {8, 8, 9, 0, 1, 1, 1},
        // Every size is counted in 64 bits.
        {65536, 65536, 0, 1, 2, u64(1) << 33, u64(1) << 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.W << " x " << c.H << " x " << c.D << " skip "
                                          << c.Skip << " levels " << c.Levels);
        // CountTexels and CountMipChainBlocks are free functions, tested apart from any image.
        EXPECT_EQ(CountTexels(c.W, c.H, c.Skip, c.Levels, c.D), c.Texels);
        EXPECT_EQ(CountMipChainBlocks(c.W, c.H, c.Skip, c.Levels, c.D), c.Blocks);
    }
}

// DXT1 takes 8 bytes per block and DXT5 takes 16. A 64 x 64 chain holds 256 + 64 + 16 + 4 + 1 + 1
// + 1 = 343 blocks. A 16 x 16 cube with four components is 6 faces x 256 x 4 = 6144 bytes. RGBA16
// spends 2 bytes per component and RGBA32F spends 4. The unnamed format 12 sizes to 0.
TEST_F(PlugFileImg, ByteSizes) {
    const struct {
        u32 W, H, D, Word;
        u64 WithChain, Level0;
    } cases[] = {
        {64, 64, 1, Word(1, 0, Img::EFormat_DXT1, true), 8 * 343, 8 * 256},
        {64, 64, 1, Word(1, 0, Img::EFormat_DXT5, true), 16 * 343, 16 * 256},
        {16, 16, 1, Word(Img::EDimension_Cube, 4, Img::EFormat_BGRA), 6144, 6144},
        {16, 16, 1, Word(Img::EDimension_Cube, 4, Img::EFormat_BGRA, true), 6 * 341 * 4, 6144},
        {4, 4, 4, Word(Img::EDimension_Volume, 1, Img::EFormat_BGRA, true), 73, 64},
        // Depth counts for volumes only.
        {4, 4, 4, Word(Img::EDimension_2d, 1, Img::EFormat_BGRA), 16, 16},
        {2, 2, 1, Word(1, 4, Img::EFormat_RGBA16), 32, 32},
        {2, 2, 1, Word(1, 4, Img::EFormat_RGBA32F), 64, 64},
        {2, 2, 1, Word(1, 4, 12), 0, 0},
        {65536, 65536, 1, Word(1, 4, Img::EFormat_BGRA), u64(1) << 34, u64(1) << 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.W << " x " << c.H << " word " << c.Word);
        CMwNodRef held(new Img);
        // Setting the fields directly, without Create, allocates no block; ByteSize is computed
        // from the fields alone.
        I(held)->m_Width = c.W;
        I(held)->m_Height = c.H;
        I(held)->m_Depth = c.D;
        I(held)->m_ImageWord = c.Word;
        // The argument chooses between the whole chain (true) and level 0 only (false).
        EXPECT_EQ(I(held)->ByteSize(true), c.WithChain);
        EXPECT_EQ(I(held)->ByteSize(false), c.Level0);
    }
}

// Levels lie one after the other in each face, faces one after the other.
TEST_F(PlugFileImg, LevelLayout) {
    // For an 8 x 4 image with four components, the levels are 128 bytes at 0, 32 at 128, 8 at 160
    // and 4 at 168. A DXT1 cube face with a chain holds 3 blocks, or 24 bytes, so face 5 level 2
    // starts at 5 x 24 + 16 = 136. The short 40-byte block covers level 0 (32 bytes) and level 1
    // (ending at 40) only.
    const struct {
        const char* What;
        CMwNodRef Image;
        u32 Face, Level;
        i64 Offset; // -1: no such level
        u32 Size, Width, Height;
    } cases[] = {
        {"chain, level 0", NewImage(8, 4, 4, 1, 1, true), 0, 0, 0, 128, 8, 4},
        {"chain, level 1", NewImage(8, 4, 4, 1, 1, true), 0, 1, 128, 32, 4, 2},
        {"chain, level 2", NewImage(8, 4, 4, 1, 1, true), 0, 2, 160, 8, 2, 1},
        {"chain, level 3", NewImage(8, 4, 4, 1, 1, true), 0, 3, 168, 4, 1, 1},
        {"chain, past the end", NewImage(8, 4, 4, 1, 1, true), 0, 4, -1, 0, 0, 0},
        {"no chain, level 1", NewImage(8, 4, 4), 0, 1, -1, 0, 0, 0},
        {"2d, face 1", NewImage(8, 4, 4), 1, 0, -1, 0, 0, 0},
        {"cube, face 5", NewImage(4, 4, 3, Img::EDimension_Cube), 5, 0, 5 * 48, 48, 4, 4},
        {"cube, face 6", NewImage(4, 4, 3, Img::EDimension_Cube), 6, 0, -1, 0, 0, 0},
        {"cube DXT1 with chain", NewCompressed(4, 4, 1, std::vector<u8>(144), true, 2), 5, 2, 136,
         8, 1, 1},
        {"volume, level 0", NewImage(4, 4, 1, Img::EDimension_Volume, 4, true), 0, 0, 0, 64, 4, 4},
        {"volume, level 1", NewImage(4, 4, 1, Img::EDimension_Volume, 4, true), 0, 1, 64, 8, 2, 2},
        {"volume, level 2", NewImage(4, 4, 1, Img::EDimension_Volume, 4, true), 0, 2, 72, 1, 1, 1},
        // A block smaller than the layout: the level past it is not given.
        {"short DXT1 block", NewCompressed(8, 8, 1, std::vector<u8>(40), true), 0, 2, -1, 0, 0, 0},
        {"short DXT1 block", NewCompressed(8, 8, 1, std::vector<u8>(40), true), 0, 1, 32, 8, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Img* image = I(c.Image);
        // These odd starting values show that outputs are left untouched when GetLevel answers
        // null.
        u32 size = 0xAAAA, width = 0xBBBB, height = 0xCCCC;
        u8* level = image->GetLevel(c.Face, c.Level, &size, &width, &height);
        if (c.Offset < 0) {
            EXPECT_EQ(level, nullptr);
            EXPECT_EQ(size, 0xAAAAu);
            continue;
        }
        ASSERT_NE(level, nullptr);
        // The offset is measured from the block's start, so faces and levels share one block.
        EXPECT_EQ(level - image->m_Pixels, c.Offset);
        EXPECT_EQ(size, c.Size);
        EXPECT_EQ(width, c.Width);
        EXPECT_EQ(height, c.Height);
        // The whole level lies in the block (the sanitizer run checks the write).
        std::memset(level, 0x5A, size);
    }
}

// Create allocates every face and slice the layout addresses, within the limits; EnsurePixelBuffer
// allocates what is missing; FreePixels keeps size and word.
TEST_F(PlugFileImg, BlocksAndLimits) {
    // Create allocates all six faces, 6 x 16 x 16 x 4 = 6144 bytes, and zeroes them.
    CMwNodRef cube = NewImage(16, 16, 4, Img::EDimension_Cube);
    EXPECT_EQ(I(cube)->m_ByteSize, 6144u);
    ASSERT_NE(I(cube)->GetLevel(5, 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(Bytes(cube), std::vector<u8>(6144, 0));
    CMwNodRef volume = NewImage(8, 8, 1, Img::EDimension_Volume, 4, true);
    // The volume chain runs 8x8x4, 4x4x2, 2x2x1 and 1x1x1, so it takes 256 + 32 + 4 + 1 bytes.
    EXPECT_EQ(I(volume)->m_ByteSize, 64 * 4 + 16 * 2 + 4 + 1u);
    CMwNodRef wide(new Img);
    I(wide)->Create(4, 4, 4, Img::EFormat_RGBA16, nullptr, 0, false, false, 1, 1);
    EXPECT_EQ(I(wide)->m_ByteSize, 128u);
    // The float formats keep no block.
    I(wide)->Create(4, 4, 4, Img::EFormat_RGBA32F, new u8[16], 16, false, false, 1, 1);
    EXPECT_FALSE(I(wide)->IsLoaded());
    ASSERT_NE(I(wide)->EnsurePixelBuffer(), nullptr);
    EXPECT_EQ(I(wide)->m_ByteSize, 256u);

    {
        // The limit object lives only within these braces.
        const CImageLimit limit(1 << 20);
        CLogWatch log;
        CMwNodRef big = NewImage(1024, 1024, 4);
        EXPECT_FALSE(I(big)->IsLoaded());
        EXPECT_EQ(I(big)->m_ByteSize, 0u);
        EXPECT_EQ(I(big)->EnsurePixelBuffer(), nullptr);
        const std::string line =
            "CPlugFileImg : no pixel block of 4194304 bytes for an image of 1024 x 1024 x 1\r\n";
        // The line is logged twice, once by Create and once by the EnsurePixelBuffer call that is
        // refused.
        EXPECT_EQ(log.Since(), line + line);
        // 512 x 512 x 4 is exactly 1 << 20 bytes, so a size equal to the limit is allowed.
        CMwNodRef fits = NewImage(512, 512, 4);
        EXPECT_TRUE(I(fits)->IsLoaded());
    }
    // Past 4 GB, whatever the limit.
    const CImageLimit limit(UINT64_MAX);
    // 65536 x 65536 x 1 is 4 GB, which no limit setting lets through.
    CMwNodRef huge = NewImage(65536, 65536, 1);
    EXPECT_FALSE(I(huge)->IsLoaded());

    // FreePixels drops the block but keeps the size and dimension, so EnsurePixelBuffer can
    // rebuild the same 6144 bytes.
    I(cube)->FreePixels();
    EXPECT_FALSE(I(cube)->IsLoaded());
    EXPECT_EQ(I(cube)->m_Width, 16u);
    EXPECT_EQ(I(cube)->GetDimension(), u32(Img::EDimension_Cube));
    EXPECT_EQ(I(cube)->GetLevel(0, 0, nullptr, nullptr, nullptr), nullptr);
    ASSERT_NE(I(cube)->EnsurePixelBuffer(), nullptr);
    EXPECT_EQ(I(cube)->m_ByteSize, 6144u);
    // Word(1, 4, 9) names format 9, past the format enum, and EnsurePixelBuffer allocates nothing
    // for it.
    I(cube)->m_ImageWord = Word(1, 4, 9);
    I(cube)->FreePixels();
    EXPECT_EQ(I(cube)->EnsurePixelBuffer(), nullptr);
}

// Accessors outside the block answer null or leave the output as it was.
TEST_F(PlugFileImg, NoAccessOutsideTheBlock) {
    // Texels past the end of the block; an x past the row's end is not refused: its address lies
    // in the next row.
    CMwNodRef full = NewImage(4, 4, 2);
    u8* pixels = I(full)->m_Pixels;
    // A texel at (x, y) starts at (y x 4 + x) x 2 bytes. So (3, 3) starts at 30, and (4, 0) starts
    // at 8, which is also the address of (0, 1).
    EXPECT_EQ(I(full)->GetTexelAddress(3, 3, 0, 0), pixels + 30);
    EXPECT_EQ(I(full)->GetTexelAddress(4, 0, 0, 0), pixels + 8);
    // (0, 4) would start at 32, which is the block's end, so no address is given.
    EXPECT_EQ(I(full)->GetTexelAddress(0, 4, 0, 0), nullptr);
    EXPECT_EQ(I(full)->GetTexelAddress(UINT32_MAX, UINT32_MAX, 0, 0), nullptr);
    EXPECT_EQ(Pixel(I(full), 0, 4), 0x12345678u);

    // A 4 x 4 image whose adopted block holds two rows only: its level does not fit.
    CMwNodRef held(new Img);
    Img* image = I(held);
    // The adopted block holds 8 bytes, but level 0 needs 16, so every accessor below refuses.
    image->Create(4, 4, 1, Img::EFormat_BGRA, new u8[8](), 8, false, false, 1, 1);
    EXPECT_EQ(image->GetLevel(0, 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(image->GetTexelAddress(0, 0, 0, 0), nullptr);
    EXPECT_EQ(image->GetTexelWrapped(0, 0, 0), nullptr);
    EXPECT_EQ(Pixel(image, 0, 0), 0x12345678u);
    u8 out[4] = {9, 9, 9, 9};
    // Neither the point form nor the filtered form writes to out when the level does not fit.
    image->Sample(out, 0.1f, 0.1f, false, 1, 0, 0, 2);
    image->Sample(out, 0.5f, 0.5f, true, 1, 0, 0, 2);
    EXPECT_EQ(out[0], 9);

    // A DXT1 image whose block holds its first row of blocks only.
    CMwNodRef dxt = NewCompressed(8, 8, Img::EFormat_DXT1, std::vector<u8>(16, 0));
    EXPECT_EQ(Pixel(I(dxt), 0, 0), 0x12345678u);
    // Zero sides have no texel; coordinates that are not finite name none.
    CMwNodRef empty = NewImage(0, 4, 1);
    EXPECT_EQ(I(empty)->GetTexelWrapped(0, 0, 0), nullptr);
    CMwNodRef small = NewImage(2, 2, 1);
    EXPECT_EQ(I(small)->GetTexelAtUV(NAN, 0.5f, 0), nullptr);
    // 1e30 is finite, but scaled to a texel coordinate it lies outside any integer range, so it
    // names no texel.
    EXPECT_EQ(I(small)->GetTexelAtUV(1e30f, 0.5f, 0), nullptr);
    I(small)->Sample(out, INFINITY, 0.5f, true, 1, 0, 0, 0);
    I(small)->Sample(out, NAN, 0.5f, false, 1, 0, 0, 2);
    EXPECT_EQ(out[0], 9);
}

// A texel is NbComp components of the format's width: wide formats step by 2 bytes per
// component, and a block-compressed level has no texel addresses.
TEST_F(PlugFileImg, TexelAddressStepsByWholeTexels) {
    // The image is always 3 x 2. With RGBA16 and four components a texel is 8 bytes, so (2, 1)
    // lies at (1 x 3 + 2) x 8 = 40. With three components it is 6 bytes, so (2, 1) lies at 30.
    // Level 1 of the chain is 1 x 1 and starts after level 0's 48 bytes.
    const struct {
        u32 Format;
        u32 NbComp;
        bool Mips;
        u32 X, Y, Level;
        i64 Offset; // -1: no address
    } cases[] = {
        {Img::EFormat_BGRA, 3, false, 2, 1, 0, 15},   {Img::EFormat_RGBA16, 4, false, 1, 0, 0, 8},
        {Img::EFormat_RGBA16, 4, false, 2, 1, 0, 40}, {Img::EFormat_RGBA16, 4, false, 0, 2, 0, -1},
        {Img::EFormat_RGBA16, 3, false, 2, 1, 0, 30}, {Img::EFormat_RGBA16, 1, false, 1, 1, 0, 8},
        {Img::EFormat_RGBA16, 4, true, 0, 0, 1, 48},  {Img::EFormat_RGBA16, 4, true, 1, 0, 1, -1},
        {Img::EFormat_DXT1, 0, false, 0, 0, 0, -1},
    };
    for (const auto& c : cases) {
        CMwNodRef held(new Img);
        Img* image = I(held);
        const bool compressed = c.Format == Img::EFormat_DXT1;
        // One zeroed DXT1 block of 8 bytes covers a 3 x 2 image.
        image->Create(3, 2, c.NbComp, c.Format, compressed ? new u8[8]() : nullptr,
                      compressed ? 8 : 0, c.Mips, false, Img::EDimension_2d, 1);
        ASSERT_NE(image->m_Pixels, nullptr);
        const u8* address = image->GetTexelAddress(c.X, c.Y, c.Level, 0);
        if (c.Offset < 0) {
            EXPECT_EQ(address, nullptr) << c.Format << " (" << c.X << ", " << c.Y << ")";
        } else {
            EXPECT_EQ(address, image->m_Pixels + c.Offset)
                << c.Format << " (" << c.X << ", " << c.Y << ") level " << c.Level;
        }
        // GetPixelPtr is checked against level 0 only.
        if (c.Offset >= 0 && c.Level == 0) {
            EXPECT_EQ(image->GetPixelPtr(c.X, c.Y), address);
        }
    }
}

// Coordinates wrap into the image: negative ones by remainder, then masked by the side - 1.
TEST_F(PlugFileImg, WrappedTexels) {
    // Each value equals its index, so in the 4 x 4 image the value at (x, y) is y x 4 + x. In the
    // 3 x 3 image it is y x 3 + x.
    std::vector<u8> values(16);
    for (u32 i = 0; i < 16; ++i)
        values[i] = u8(i);
    CMwNodRef square = NewImage(4, 4, 1, 1, 1, false, values);
    CMwNodRef odd = NewImage(3, 3, 1, 1, 1, false, {values.begin(), values.begin() + 9});
    // The remainder is taken before the mask: -3 % 4 = -3, and -3 & 3 = 1. On the 3-wide image the
    // mask is 2, so x = 4 becomes 4 & 2 = 0 and x = -1 becomes -1 & 2 = 2.
    const struct {
        CMwNodRef* Image;
        i32 X, Y;
        u8 Value;
    } cases[] = {
        {&square, 1, 2, 9},  {&square, 5, 1, 5},       {&square, -1, -3, 7},
        {&square, -5, 0, 3}, {&square, INT_MIN, 0, 0}, {&square, -4, 4, 0},
        {&odd, -1, 0, 2},    {&odd, 4, 0, 0},          {&odd, 2, 2, 8},
    };
    for (const auto& c : cases) {
        const u8* texel = I(*c.Image)->GetTexelWrapped(c.X, c.Y, 0);
        ASSERT_NE(texel, nullptr) << c.X << ", " << c.Y;
        EXPECT_EQ(*texel, c.Value) << c.X << ", " << c.Y;
    }
    EXPECT_EQ(*I(square)->GetTexelAtUV(0.5f, 0.75f, 0), 14);
    // u times the width is truncated toward zero before wrapping: -0.3 x 4 = -1.2 becomes -1,
    // which wraps to 3.
    EXPECT_EQ(*I(square)->GetTexelAtUV(-0.3f, 0.0f, 0), 3);
}

// Point and bilinear sampling in both address modes, and the bytes written for a count above
// the texel's components.
TEST_F(PlugFileImg, Sample) {
    // Mode 2 clamps and mode 0 wraps. Point sampling at u = 1.2 scales to 2.4, which clamps to
    // texel 1 (200) but wraps to texel 0 (0). Filtering puts texel centres at 0.25 and 0.75: at u
    // = 0.6 the position is 0.6 x 2 - 0.5 = 0.7, giving 0 + 0.7 x 200 = 140. At u = 0 wrapping
    // blends the two texels, giving 100.
    CMwNodRef row = NewImage(2, 1, 1, 1, 1, false, {0, 200});
    const struct {
        bool Filter;
        u32 Mode;
        f32 U;
        u8 Value;
    } cases[] = {
        {false, 2, 0.75f, 200}, {false, 2, 1.2f, 200}, {false, 0, 1.2f, 0},  {false, 2, -0.7f, 0},
        {false, 0, -0.7f, 200}, {true, 2, 0.5f, 100},  {true, 2, 0.25f, 0},  {true, 2, 0.0f, 0},
        {true, 0, 0.0f, 100},   {true, 2, 0.6f, 140},  {true, 0, 1.0f, 100}, {true, 2, 1.0f, 200},
    };
    for (const auto& c : cases) {
        u8 out = 7;
        I(row)->Sample(&out, c.U, 0.5f, c.Filter, 1, 0, 0, c.Mode);
        EXPECT_EQ(out, c.Value) << c.U << (c.Filter ? " filtered" : "") << " mode " << c.Mode;
    }

    // A single component is copied into three bytes. When four are asked, the fourth is 255. A
    // second component is ignored, and four components give their own alpha. No more than four
    // bytes are ever written, so byte 4 keeps its 7 even when 8 are asked.
    const struct {
        u32 NbComp;
        u32 Count;
        std::vector<u8> Texel;
        std::vector<u8> Out;
    } counts[] = {
        {1, 1, {90}, {90, 7, 7, 7, 7}},
        {1, 2, {90}, {90, 90, 7, 7, 7}},
        {1, 4, {90}, {90, 90, 90, 255, 7}},
        {2, 4, {90, 30}, {90, 90, 90, 255, 7}},
        {3, 4, {10, 20, 30}, {10, 20, 30, 255, 7}},
        {3, 3, {10, 20, 30}, {10, 20, 30, 7, 7}},
        {4, 4, {10, 20, 30, 40}, {10, 20, 30, 40, 7}},
        {3, 8, {10, 20, 30}, {10, 20, 30, 255, 7}},
    };
    for (const auto& c : counts) {
        for (bool filter : {false, true}) {
            CMwNodRef one = NewImage(1, 1, c.NbComp, 1, 1, false, c.Texel);
            std::vector<u8> out(8, 7);
            I(one)->Sample(out.data(), 0.5f, 0.5f, filter, c.Count, 0, 0, 2);
            out.resize(5);
            EXPECT_EQ(out, c.Out) << c.NbComp << " components, " << c.Count << " asked";
        }
    }

    // The filter reads the level asked for; the point sample reads level 0.
    CMwNodRef chain = NewImage(2, 2, 1, 1, 1, true, {10, 10, 10, 10, 60});
    u8 out = 0;
    // The sixth argument is the level that the filtered sample reads.
    I(chain)->Sample(&out, 0.5f, 0.5f, true, 1, 1, 0, 2);
    EXPECT_EQ(out, 60);
    I(chain)->Sample(&out, 0.5f, 0.5f, false, 1, 1, 0, 2);
    EXPECT_EQ(out, 10);
}

TEST_F(PlugFileImg, GetPixelOfUncompressedTexels) {
    // The packed pixel takes the first texel byte in its low byte and the alpha in its high byte.
    // It is grey plus 255 for one or two components, and 255 alpha for three.
    const struct {
        u32 NbComp;
        std::vector<u8> Texel;
        u32 Pixel;
    } cases[] = {
        {1, {0x40}, 0xFF404040},
        {2, {0x40, 0x10}, 0xFF404040},
        {3, {0x10, 0x20, 0x30}, 0xFF302010},
        {4, {0x10, 0x20, 0x30, 0x40}, 0x40302010},
    };
    for (const auto& c : cases) {
        std::vector<u8> bytes(4 * c.NbComp);
        // The texel is written at (1, 1), the fourth texel, which starts 3 x NbComp bytes in.
        std::copy(c.Texel.begin(), c.Texel.end(), bytes.begin() + 3 * c.NbComp);
        CMwNodRef image = NewImage(2, 2, c.NbComp, 1, 1, false, bytes);
        EXPECT_EQ(Pixel(I(image), 1, 1), c.Pixel) << c.NbComp;
    }
    CMwNodRef wide(new Img);
    I(wide)->Create(2, 2, 4, Img::EFormat_RGBA16, nullptr, 0, false, false, 1, 1);
    // GetPixel leaves the output unwritten for the 16-bit format.
    EXPECT_EQ(Pixel(I(wide), 0, 0), 0x12345678u);
}

// Blocks: the colours c0 = 0xF800 (red) and c1 = 0x001F (blue); codes 0, 1, 2, 3 in row 0.
std::vector<u8> ColourBlock(u16 c0, u16 c1) {
    // Both 5:6:5 colours are stored low byte first. Each row byte 0xE4 gives texels 0 to 3 of its
    // row the codes 0, 1, 2 and 3.
    return {u8(c0), u8(c0 >> 8), u8(c1), u8(c1 >> 8), 0xE4, 0xE4, 0xE4, 0xE4};
}

TEST_F(PlugFileImg, GetPixelDecodesBlocks) {
    // Alpha halves: 4-bit values 3, 15, 0, 1; codes 0, 1, 2, 7 (eight levels) and 2, 5, 6, 7
    // (six levels) for texels 0 to 3. Colour half: red, every code 0, read as four colours.
    const std::vector<u8> red = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    const auto join = [](std::vector<u8> alpha, const std::vector<u8>& colour) {
        alpha.insert(alpha.end(), colour.begin(), colour.end());
        return alpha;
    };
    const auto withRed = [&](const std::vector<u8>& alpha) { return join(alpha, red); };
    // With c0 > c1, code 2 is two thirds c0 plus one third c1, so red and blue give 0xAA and 0x55.
    // With c0 < c1, code 2 is the midpoint 0x7F and code 3 is transparent black. Equal colours
    // take the four-colour path, so code 3 stays opaque. DXT3 nibbles scale by 17, so 3 becomes
    // 0x33. In DXT5's eight-level case, code 2 is (6 x 200 + 100) / 7, about 185.7, stored as
    // 0xBA. In the six-level case, code 2 is (4 x 100 + 200) / 5 = 120.
    const struct {
        const char* What;
        u32 Format;
        std::vector<u8> Block;
        u32 Pixels[4]; // texels 0 to 3 of row 0
    } cases[] = {
        {"DXT1, c0 > c1: four colours",
         Img::EFormat_DXT1,
         ColourBlock(0xF800, 0x001F),
         {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA}},
        {"DXT1, c0 < c1: three colours and transparent black",
         Img::EFormat_DXT1,
         ColourBlock(0x001F, 0xF800),
         {0xFF0000FF, 0xFFFF0000, 0xFF7F007F, 0x00000000}},
        {"DXT1, c0 = c1: four colours",
         Img::EFormat_DXT1,
         ColourBlock(0x07E0, 0x07E0),
         {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00}},
        {"DXT3: 4-bit alpha",
         Img::EFormat_DXT3,
         withRed({0xF3, 0x10, 0, 0, 0, 0, 0, 0}),
         {0x33FF0000, 0xFFFF0000, 0x00FF0000, 0x11FF0000}},
        {"DXT3: c0 < c1 read as four colours",
         Img::EFormat_DXT3,
         join({0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, ColourBlock(0x001F, 0xF800)),
         {0xFF0000FF, 0xFFFF0000, 0xFF5500AA, 0xFFAA0055}},
        {"DXT5, a0 > a1: eight levels",
         Img::EFormat_DXT5,
         withRed({200, 100, 0x88, 0x0E, 0, 0, 0, 0}),
         {0xC8FF0000, 0x64FF0000, 0xBAFF0000, 0x72FF0000}},
        {"DXT5, a0 <= a1: six levels, 0 and 255",
         Img::EFormat_DXT5,
         withRed({100, 200, 0xAA, 0x0F, 0, 0, 0, 0}),
         {0x78FF0000, 0xB4FF0000, 0x00FF0000, 0xFFFF0000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The block stands second in the second row of blocks of an 8 x 8 image.
        const u32 size = u32(c.Block.size());
        std::vector<u8> blocks(4 * size, 0);
        std::copy(c.Block.begin(), c.Block.end(), blocks.begin() + 3 * size);
        // DXT2 and DXT4 read as DXT3 and DXT5.
        const std::vector<u32> formats = c.Format == Img::EFormat_DXT1
                                             ? std::vector<u32>{c.Format}
                                             : std::vector<u32>{c.Format, c.Format - 1};
        for (u32 format : formats) {
            CMwNodRef image = NewCompressed(8, 8, format, blocks);
            for (u32 x = 0; x < 4; ++x)
                EXPECT_EQ(Pixel(I(image), 4 + x, 4), c.Pixels[x])
                    << "texel " << x << " format " << format;
        }
    }
}

// DXT1 blocks hold the chain's levels one after the other; level 1 of an 8 x 8 image is one
// block.
TEST_F(PlugFileImg, GetPixelOfALevel) {
    // Level 0 takes 4 blocks, or 32 bytes, and levels 1 to 3 take one block each, so the chain is
    // 56 bytes. The red block at byte 32 is level 1.
    std::vector<u8> blocks(56, 0);
    const std::vector<u8> red = ColourBlock(0xF800, 0xF800);
    std::copy(red.begin(), red.end(), blocks.begin() + 32);
    CMwNodRef image = NewCompressed(8, 8, Img::EFormat_DXT1, blocks, true);
    EXPECT_EQ(Pixel(I(image), 3, 3, 1), 0xFFFF0000u);
    // The zeroed level-0 block has two equal black colours and reads as opaque black.
    EXPECT_EQ(Pixel(I(image), 3, 3, 0), 0xFF000000u);
}

// Only plain 1d and 2d images are resampled; the new block holds level 0 only.
TEST_F(PlugFileImg, Resample) {
    CMwNodRef chain = NewImage(4, 4, 3, 1, 1, true);
    // The 4 x 4 chain with three components is 48 + 12 + 3 bytes.
    ASSERT_EQ(I(chain)->m_ByteSize, 63u);
    I(chain)->Resample(2, 2, true, 2);
    EXPECT_EQ(I(chain)->m_Width, 2u);
    EXPECT_EQ(I(chain)->m_Height, 2u);
    EXPECT_FALSE(I(chain)->AreMipMapInSystem());
    // After resampling only level 0 remains: 2 x 2 x 3 = 12 bytes, with the mip-map bit cleared.
    EXPECT_EQ(I(chain)->m_ByteSize, 12u);
    EXPECT_EQ(I(chain)->ByteSize(true), 12u);
    EXPECT_EQ(I(chain)->GetLevel(0, 1, nullptr, nullptr, nullptr), nullptr);

    const std::vector<u8> blocks(32, 0x3C);
    CMwNodRef dxt = NewCompressed(8, 8, Img::EFormat_DXT1, blocks);
    // Block-compressed images keep their size and their bytes.
    I(dxt)->Resample(4, 4, true, 2);
    EXPECT_EQ(I(dxt)->m_Width, 8u);
    EXPECT_EQ(Bytes(dxt), blocks);
    CMwNodRef cube = NewImage(4, 4, 4, Img::EDimension_Cube);
    I(cube)->Resample(2, 2, false, 2);
    EXPECT_EQ(I(cube)->m_Width, 4u);
    // The cube keeps its 6 x 4 x 4 x 4 bytes.
    EXPECT_EQ(I(cube)->m_ByteSize, 384u);
    // An empty image without a file stays empty.
    CMwNodRef empty(new Img);
    I(empty)->Resample(2, 2, false, 2);
    EXPECT_FALSE(I(empty)->IsLoaded());
    EXPECT_EQ(I(empty)->m_Width, 0u);
}

TEST_F(PlugFileImg, ScaleToPowerOfTwo) {
    // Shrink takes the power of two at or below each side; otherwise the one at or above is taken.
    // So 300 becomes 256 or 512, and 3 x 5 shrinks to 2 x 4.
    const struct {
        u32 W, H;
        bool Shrink;
        u32 NewW, NewH;
    } cases[] = {
        {300, 64, true, 256, 64}, {300, 64, false, 512, 64}, {64, 64, false, 64, 64},
        {3, 5, true, 2, 4},       {1, 3, false, 1, 4},       {0, 5, false, 0, 5},
    };
    for (const auto& c : cases) {
        CMwNodRef image = NewImage(c.W, c.H, 3);
        if (c.W == 0)
            I(image)->Create(0, 5, 3, 0, new u8[3], 3, false, false, 1, 1);
        const u8* before = I(image)->m_Pixels;
        I(image)->ScaleToPowerOfTwo(c.Shrink, true, 2);
        EXPECT_EQ(I(image)->m_Width, c.NewW) << c.W << " x " << c.H;
        EXPECT_EQ(I(image)->m_Height, c.NewH) << c.W << " x " << c.H;
        EXPECT_EQ(I(image)->m_ByteSize, c.NewW * c.NewH * 3 + (c.W == 0 ? 3 : 0));
        if (c.W == c.NewW && c.H == c.NewH) {
            // A size that is already a power of two keeps its block pointer, so nothing is
            // reallocated.
            EXPECT_EQ(I(image)->m_Pixels, before);
        }
    }

    // The member: Shrink and TexFilter (argument items carry the addresses of their values),
    // clamp addressing.
    CMwNodRef image = NewImage(3, 1, 1, 1, 1, false, {0, 90, 210});
    CMwMemberPath path;
    // Room is reserved before the PushFront calls below.
    path.Reserve(0);
    path.Reserve(3);
    const u32 yes = 1;
    const std::pair<u32, MwPathValue> items[] = {
        {MwPathItem_Member,
         reinterpret_cast<MwPathValue>(CMwClassRegistry::GetMemberInfo(0x09025008))},
        {MwPathItem_ArgumentNatural, reinterpret_cast<MwPathValue>(&yes)},
        {MwPathItem_ArgumentBool, reinterpret_cast<MwPathValue>(&yes)},
    };
    for (const auto& [kind, value] : items) {
        // Each PushFront puts the new value in slot 0, so its kind is set in m_Kinds[0] right
        // after the push.
        path.PushFront(value);
        path.m_Kinds[0] = kind;
    }
    path.Reset();
    // The value pointer is null because the arguments travel inside the path itself.
    EXPECT_EQ(image->SetParam(&path, nullptr), 0u);
    EXPECT_EQ(I(image)->m_Width, 2u);
    // Filtered at u = 0.25 and 0.75 of three texels, clamped at the edges.
    EXPECT_EQ(Bytes(image), (std::vector<u8>{22, 180}));
}

// A script calls the member with a procedure statement: the member reads the Bool and the Natural
// where the script keeps them, so (false, 0) grows three texels to four and (true, 1) shrinks them
// to two.
TEST_F(PlugFileImg, ScaleToPowerOfTwoFromAScript) {
    const struct {
        u32 Shrink;
        i32 Filter;
        u32 Width;
    } cases[] = {{0, 0, 4}, {1, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shrink);
        CMwNodRef image = NewImage(3, 1, 1, 1, 1, false, {0, 90, 210});
        const TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        auto* call = new CMwCmdProc;
        // The call's path names the member on this class; the two arguments follow it.
        AddPathSegment(call->m_Param, "ScaleToPowerOfTwo", nullptr, Img::s_ClassId);
        call->AddArgument(NewBool(c.Shrink));
        call->AddArgument(NewInt(c.Filter));
        root->AddCmd(call);
        // The block is bound for this class, with no outer context, before it runs on the image.
        root->SetThisClassId(Img::s_ClassId);
        root->Bind(nullptr);
        const CLogWatch log;
        // ExecuteOn must answer 1 and log nothing for the call to count as carried out.
        ASSERT_EQ(root->ExecuteOn(image.Get()), 1u);
        EXPECT_EQ(I(image)->m_Width, c.Width);
        EXPECT_EQ(log.Since(), "");
    }
}

// Grey stays grey; three components take the alpha; the chain goes.
TEST_F(PlugFileImg, ExpandToFourComponents) {
    const struct {
        u32 NbComp;
        std::vector<u8> Texel;
        std::vector<u8> Expanded;
    } cases[] = {
        {1, {0x40}, {0x40, 0x40, 0x40, 0x99}},
        {2, {0x40, 0x10}, {0x40, 0x40, 0x40, 0x99}},
        {3, {1, 2, 3}, {1, 2, 3, 0x99}},
        {4, {1, 2, 3, 4}, {1, 2, 3, 0x99}},
    };
    // The image is 1 x 2 with a chain, and its second texel is zero. After expansion it becomes 0,
    // 0, 0 and 0x99, with no level 1 following. The given alpha replaces even a fourth component
    // that was already there.
    for (const auto& c : cases) {
        CMwNodRef image = NewImage(1, 2, c.NbComp, 1, 1, true, c.Texel);
        // The one-bit-alpha bit is set so that the expansion can be seen to clear it.
        I(image)->m_ImageWord |= Img::s_OneBitAlphaBit;
        I(image)->ExpandToFourComponents(0x99);
        std::vector<u8> expected = c.Expanded;
        expected.insert(expected.end(), {0, 0, 0, 0x99});
        EXPECT_EQ(Bytes(image), expected) << c.NbComp;
        EXPECT_EQ(I(image)->GetNbComp(), 4u);
        EXPECT_FALSE(I(image)->AreMipMapInSystem());
        EXPECT_FALSE(I(image)->IsOneBitAlpha());
    }
}

TEST_F(PlugFileImg, ApplyBorder) {
    const u8 colour[4] = {1, 2, 3, 4};
    CMwNodRef image = NewImage(3, 3, 3);
    // Colour only: the eight edge texels of the 3 x 3 image take 1, 2, 3, and the centre stays
    // zero.
    I(image)->ApplyBorder(colour, true, false);
    std::vector<u8> expected(27, 0);
    for (u32 i = 0; i < 9; ++i)
        if (i != 4)
            expected[3 * i] = 1, expected[3 * i + 1] = 2, expected[3 * i + 2] = 3;
    EXPECT_EQ(Bytes(image), expected);

    // Alpha only: a three-component image becomes four components first.
    I(image)->ApplyBorder(colour, false, true);
    ASSERT_EQ(I(image)->GetNbComp(), 4u);
    const std::vector<u8> bytes = Bytes(image);
    for (u32 i = 0; i < 9; ++i) {
        // The expansion to four components gives the centre an alpha of 255. Only edge alphas take
        // the colour's 4, and the colour bytes stay as they were.
        EXPECT_EQ(bytes[4 * i + 3], i == 4 ? 255 : 4) << i;
        EXPECT_EQ(bytes[4 * i], i == 4 ? 0 : 1) << i;
    }
    // Compressed blocks are left alone.
    CMwNodRef dxt = NewCompressed(4, 4, Img::EFormat_DXT1, std::vector<u8>(8, 0x3C));
    I(dxt)->ApplyBorder(colour, true, true);
    EXPECT_EQ(Bytes(dxt), std::vector<u8>(8, 0x3C));
}

// The first texel of every level loses its alpha (a DXT1 texel its whole block).
TEST_F(PlugFileImg, MakeFirstTexelTransparent) {
    // Three components with the chain: four components, level 0 only, first alpha 0.
    CMwNodRef grey = NewImage(4, 4, 3, 1, 1, true, {9, 8, 7});
    I(grey)->MakeFirstTexelTransparent();
    EXPECT_EQ(I(grey)->GetNbComp(), 4u);
    EXPECT_FALSE(I(grey)->AreMipMapInSystem());
    ASSERT_EQ(I(grey)->m_ByteSize, 64u);
    std::vector<u8> expected(64, 0);
    expected[0] = 9, expected[1] = 8, expected[2] = 7;
    for (u32 i = 1; i < 16; ++i)
        expected[4 * i + 3] = 255;
    EXPECT_EQ(Bytes(grey), expected);

    // Four components with the chain: every level's first texel.
    CMwNodRef chain = NewImage(2, 2, 4, 1, 1, true, std::vector<u8>(20, 0xEE));
    // A 2 x 2 chain with four components puts level 0 at byte 0 (16 bytes) and level 1 at byte 16.
    // That makes bytes 3 and 19 the two first alphas.
    I(chain)->MakeFirstTexelTransparent();
    std::vector<u8> edited(20, 0xEE);
    edited[3] = edited[19] = 0;
    EXPECT_EQ(Bytes(chain), edited);

    // One block of each kind in the first block of each level of an 8 x 8 chain (4 + 1 + 1 + 1
    // blocks).
    const struct {
        u32 Format;
        std::vector<u8> Block;
        std::vector<u8> Edited;
    } cases[] = {
        {Img::EFormat_DXT1, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Img::EFormat_DXT3, {0x77, 2, 3, 4, 5, 6, 7, 8}, {0x70, 2, 3, 4, 5, 6, 7, 8}},
        {Img::EFormat_DXT5, {200, 100, 0x3F, 4, 5, 6, 7, 8}, {0, 0xFF, 0, 0, 0, 0, 0, 0}},
        {Img::EFormat_DXT5, {100, 200, 0x3F, 4, 5, 6, 7, 8}, {100, 200, 0x3E, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        const u32 blockBytes = c.Format == Img::EFormat_DXT1 ? 8 : 16;
        std::vector<u8> blocks, result;
        for (u32 i = 0; i < 7; ++i) {
            for (u32 k = 0; k < blockBytes; ++k) {
                // The colour half of 16-byte blocks is filled with 0x90 + k, so any edit there
                // would show up.
                const u8 byte = k < 8 ? c.Block[k] : u8(0x90 + k);
                blocks.push_back(byte);
                // Level 0 covers blocks 0 to 3, and levels 1 to 3 are blocks 4, 5 and 6, so the
                // first block of each level is block 0, 4, 5 or 6.
                const bool first = i == 0 || i >= 4;
                result.push_back(first && k < 8 ? c.Edited[k] : byte);
            }
        }
        CMwNodRef image = NewCompressed(8, 8, c.Format, blocks, true);
        I(image)->MakeFirstTexelTransparent();
        EXPECT_EQ(Bytes(image), result) << "format " << c.Format << " byte 1 " << int(c.Block[1]);
    }
}

} // namespace
