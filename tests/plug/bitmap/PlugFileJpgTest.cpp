// JPEG pictures: grey and colour fixtures, the decoder's own road (R, G, B top row first) against
// the load's, files that cannot be opened or decoded, and the limits on hostile headers.
#include "plug/bitmap/PlugFileJpg.h"

#include "plug/bitmap/GxImage.h"
#include "system/fid/SystemFids.h"
#include "tests/plug/bitmap/PictureTestSupport.h"
#include "tests/plug/support/JpegEdits.h"
#include "tests/plug/support/LargestAllocation.h"

#include <cstring>

namespace {

CPlugFileJpg* Jpg(const CMwNodRef& ref) {
    return static_cast<CPlugFileJpg*>(ref.Get());
}

// Sets the scan limit while it lives.
struct CScanLimit {
    explicit CScanLimit(u32 scans) { GxJpegSetScanLimit(scans); }
    ~CScanLimit() { GxJpegSetScanLimit(m_Old); }
    CScanLimit(const CScanLimit&) = delete;
    CScanLimit& operator=(const CScanLimit&) = delete;
    u32 m_Old = GxJpegGetScanLimit();
};

// Sets the limits of the blocks the scans decode while it lives.
struct CScanWork {
    CScanWork(u32 passes, u64 blocks) {
        GxJpegSetScanPassLimit(passes);
        GxJpegSetScanBlockLimit(blocks);
    }
    ~CScanWork() {
        GxJpegSetScanPassLimit(m_Passes);
        GxJpegSetScanBlockLimit(m_Blocks);
    }
    CScanWork(const CScanWork&) = delete;
    CScanWork& operator=(const CScanWork&) = delete;
    u32 m_Passes = GxJpegGetScanPassLimit();
    u64 m_Blocks = GxJpegGetScanBlockLimit();
};

// The offset of the start-of-scan marker of the scan (counted from 1), or npos.
size_t ScanStart(const std::string& jpeg, u32 scan) {
    size_t at = 0;
    for (u32 i = 0; i < scan; ++i) {
        at = jpeg.find("\xFF\xDA", i == 0 ? 0 : at + 2);
        if (at == std::string::npos)
            break;
    }
    return at;
}

// The file up to the start of the scan, closed by an end marker.
std::string EndedBeforeScan(const std::string& jpeg, u32 scan) {
    const size_t at = ScanStart(jpeg, scan);
    EXPECT_NE(at, std::string::npos) << scan;
    return jpeg.substr(0, at) + "\xFF\xD9";
}

// The file with the successive approximation byte (Ah, Al) of a scan of one component set.
std::string WithApproximation(std::string jpeg, u32 scan, u8 approximation) {
    const size_t at = ScanStart(jpeg, scan);
    EXPECT_NE(at, std::string::npos) << scan;
    EXPECT_EQ(jpeg[at + 4], 1);
    jpeg[at + 9] = char(approximation);
    return jpeg;
}

const char* const kJpegFixtures[] = {"grey.jpg", "colour420.jpg", "progressive444.jpg"};

class PlugFileJpg : public CPlugEngineFixture {
protected:
    // A JPEG image loaded from the engine path: the load's result in *result.
    CMwNodRef Load(const CClassicWideString& path, i32* result = nullptr) {
        CMwNodRef held(new CPlugFileJpg);
        const i32 answer = Jpg(held)->LoadFromPath(path);
        if (result)
            *result = answer;
        return held;
    }
};

// Grey gives one component, colour three in B, G, R order with the picture's top row last.
TEST_F(PlugFileJpg, Fixtures) {
    const struct {
        const char* Name;
        u32 NbComp;
    } cases[] = {{"grey.jpg", 1}, {"colour420.jpg", 3}, {"progressive444.jpg", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CLogWatch log;
        i32 result = 0;
        const CMwNodRef held = Load(FixtureName(c.Name), &result);
        const CPlugFileJpg& image = *Jpg(held);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(log.Since(), "");
        ExpectFixturePicture(image, c.NbComp);
        ASSERT_EQ(image.m_ByteSize, 24u * 16 * c.NbComp);
        // The top row's middle is the red band (R 230, G 20, B 30; grey about 88), the bottom
        // row's is not.
        const u8* top = image.m_Pixels + (15 * 24 + 12) * c.NbComp;
        const u8* bottom = image.m_Pixels + 12 * c.NbComp;
        if (c.NbComp == 3) {
            EXPECT_NEAR(top[0], 30, 12);
            EXPECT_NEAR(top[1], 20, 12);
            EXPECT_NEAR(top[2], 230, 12);
            EXPECT_LT(bottom[2], 160);
        } else {
            EXPECT_NEAR(top[0], 88, 12);
            EXPECT_GT(bottom[0], 120);
        }
    }
}

// The decoder's contract (R, G, B, top row first, a block the caller frees) through the codec
// image's general conversion gives the very bytes of the load, which decodes straight into the
// image's layout.
TEST_F(PlugFileJpg, BothRoadsGiveTheSameImage) {
    for (const char* name : kJpegFixtures) {
        SCOPED_TRACE(name);
        u8* pixels = nullptr;
        u32 width = 0, height = 0, bits = 0;
        ASSERT_TRUE(GxJpegRead(FixtureName(name), &pixels, &width, &height, &bits));
        GxImage codec;
        codec.m_Width = width;
        codec.m_Height = height;
        codec.m_Bits = bits;
        codec.m_Pitch = width * (bits / 8);
        if (bits == 24) {
            codec.m_RedMask = 0xFF;
            codec.m_GreenMask = 0xFF00;
            codec.m_BlueMask = 0xFF0000;
        }
        codec.ComputeChannelShifts();
        codec.m_Pixels = new u8[u64(codec.m_Pitch) * height];
        for (u32 row = 0; row < height; ++row)
            std::memcpy(codec.m_Pixels + u64(height - 1 - row) * codec.m_Pitch,
                        pixels + u64(row) * codec.m_Pitch, codec.m_Pitch);
        delete[] pixels;
        CMwNodRef viaDecoder(new CPlugFileJpg);
        Jpg(viaDecoder)->FromCodecImage(codec);

        const CMwNodRef loaded = Load(FixtureName(name));
        ASSERT_TRUE(Jpg(loaded)->IsLoaded());
        EXPECT_EQ(ImageBytes(*Jpg(viaDecoder)), ImageBytes(*Jpg(loaded)));
        EXPECT_EQ(Jpg(viaDecoder)->GetNbComp(), Jpg(loaded)->GetNbComp());
    }
}

// A file that cannot be opened or decoded answers 0, logs "File Error" and leaves the image as
// it was; the scan, size and component limits refuse hostile pictures the same way.
TEST_F(PlugFileJpg, Failures) {
    const std::string colour = Fixture("colour420.jpg");
    // The picture's height and width lie in the frame header (after FF C0, 3 bytes on).
    const size_t frame = colour.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    std::string huge = colour;
    huge[frame + 5] = huge[frame + 7] = char(0xEA);
    huge[frame + 6] = huge[frame + 8] = char(0x60);
    WriteWholeFile(HostFile("huge.jpg"), huge);
    WriteWholeFile(HostFile("noise.jpg"), "not a picture at all");
    WriteWholeFile(HostFile("empty.jpg"), "");
    std::filesystem::copy_file(FixturePath("cmyk.jpg"), HostFile("cmyk.jpg"));
    std::filesystem::copy_file(FixturePath("progressive444.jpg"), HostFile("scans.jpg"));
    const struct {
        const char* Name;
        const char* LogStart;
    } cases[] = {
        {"missing.jpg", "GxImage : Unable to open "},
        {"noise.jpg", "GxImage : Not a JPEG file"},
        {"empty.jpg", "GxImage : Empty input file"},
        {"cmyk.jpg", "GxImage : JPEG of 4 components in colour space 4 refused"},
        {"huge.jpg", "GxImage : JPEG of 60000 x 60000 texels larger than the image limit"},
        {"scans.jpg", "GxImage : progressive picture of more than 2 scans"},
    };
    const CScanLimit scans(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The image holds a picture already: a failed load keeps it.
        const CMwNodRef held = Load(FixtureName("grey.jpg"));
        const std::vector<u8> before = ImageBytes(*Jpg(held));
        CLogWatch log;
        EXPECT_EQ(Jpg(held)->LoadFromPath(Name(c.Name)), 0);
        EXPECT_TRUE(Jpg(held)->HasLoadFailed());
        EXPECT_EQ(ImageBytes(*Jpg(held)), before);
        EXPECT_EQ(Jpg(held)->GetNbComp(), 1u);
        const std::string text = log.Since();
        EXPECT_EQ(text.rfind(c.LogStart, 0), 0u) << text;
        EXPECT_TRUE(text.size() > 12 && text.substr(text.size() - 12) == "File Error\r\n") << text;
    }
    // A missing file: a new image stays empty; the whole log.
    CLogWatch log;
    i32 result = 1;
    const CMwNodRef empty = Load(Name("missing.jpg"), &result);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(Jpg(empty)->IsLoaded());
    EXPECT_EQ(log.Since(),
              "GxImage : Unable to open " + Narrow(Name("missing.jpg")) + "\r\nFile Error\r\n");
    // A lowered image limit refuses the real picture; the baseline one has a single scan.
    {
        const CScanLimit one(1);
        EXPECT_TRUE(Jpg(Load(FixtureName("colour420.jpg")))->IsLoaded());
        const CImageLimit limit(24 * 16 * 3 - 1);
        EXPECT_FALSE(Jpg(Load(FixtureName("colour420.jpg")))->IsLoaded());
        EXPECT_TRUE(Jpg(Load(FixtureName("grey.jpg")))->IsLoaded());
    }
}

// A cut file is a warning: the picture decodes (its missing part grey), as libjpeg decides, and
// the load says its data ended before the picture was whole: a file cut in its scans, one that
// lacks only its end marker, one whose scan stops at an end marker put back after the cut, an
// arithmetic-coded one whose scan met that marker with rows to go and decoded past it to
// something else than the flat rest of a picture, one ended before the scan of its last
// component, or before the DC of a progressive one's last component (a refinement of that DC
// does not stand for it). A whole file does not, nor one whose arithmetic coder leaves a flat
// rest (a single colour, a blank lower half, the end of each interval between restart markers)
// or a well-predicted one (most of a gradient's scan, coded in a few bytes) to the end of its
// data, nor a progressive file ended before its refinement scans. Intervals between restart
// markers cut short each count towards their scan's cut, however small.
TEST_F(PlugFileJpg, CutFileDecodesAndSaysSo) {
    const std::string colour = Fixture("colour420.jpg");
    const std::string progressive = Fixture("progressive444.jpg");
    const std::string arith = Fixture("arith420.jpg");
    const std::string arithProgressive = Fixture("arith-progressive.jpg");
    // The first scan of progressive444.jpg that refines (successive approximation high bits,
    // the scan header's last byte, not 0).
    u32 refinement = 1;
    for (size_t at = ScanStart(progressive, 1); at != std::string::npos;
         at = ScanStart(progressive, ++refinement)) {
        const size_t components = u8(progressive[at + 4]);
        if ((u8(progressive[at + 5 + 2 * components + 2]) >> 4) != 0)
            break;
    }
    ASSERT_LT(refinement, 10u);
    // Half of the scans' data (for arith-progressive.jpg, in its seventh scan, the DC's
    // refinement).
    const auto cut = [](const std::string& jpeg) {
        const size_t scan = jpeg.find("\xFF\xDA");
        EXPECT_NE(scan, std::string::npos);
        return jpeg.substr(0, scan + (jpeg.size() - scan) / 2);
    };
    const char* const endOfFile = "GxImage : Premature end of JPEG file\r\n";
    const char* const endOfScan = "GxImage : Corrupt JPEG data: premature end of data segment\r\n";
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Warning; // null: a whole file
    } cases[] = {
        {"whole.jpg", colour, nullptr},
        {"whole-progressive.jpg", progressive, nullptr},
        {"cut.jpg", cut(colour), endOfFile},
        {"cut-progressive.jpg", cut(progressive), endOfFile},
        {"no-end.jpg", colour.substr(0, colour.size() - 2), endOfFile},
        {"cut-ended.jpg", cut(colour) + "\xFF\xD9", endOfScan},
        {"whole-arith.jpg", arith, nullptr},
        {"whole-arith-progressive.jpg", arithProgressive, nullptr},
        {"flat-arith.jpg", Fixture("arith-flat.jpg"), nullptr},
        {"drawing-arith.jpg", Fixture("arith-drawing.jpg"), nullptr},
        {"cut-arith-ended.jpg", cut(arith) + "\xFF\xD9",
         "GxImage : JPEG scan 1: its arithmetic-coded data end before its last blocks\r\n"},
        {"cut-arith-progressive-ended.jpg", cut(arithProgressive) + "\xFF\xD9",
         "GxImage : JPEG scan 7: its arithmetic-coded data end before its last blocks\r\n"},
        {"whole-separate.jpg", Fixture("separate-scans.jpg"), nullptr},
        {"separate-ended.jpg", EndedBeforeScan(Fixture("separate-scans.jpg"), 3),
         "GxImage : no scan codes JPEG component 3 of 3\r\n"},
        {"whole-separate-dc.jpg", Fixture("separate-dc.jpg"), nullptr},
        {"separate-dc-ended.jpg", EndedBeforeScan(Fixture("separate-dc.jpg"), 3),
         "GxImage : no scan codes the DC of JPEG component 3 of 3\r\n"},
        {"dc-refined-only.jpg", WithApproximation(Fixture("separate-dc.jpg"), 3, 0x10),
         "GxImage : Inconsistent progression sequence for component 2 coefficient 0\r\n"
         "GxImage : no scan codes the DC of JPEG component 3 of 3\r\n"},
        {"whole-arith-restart.jpg", Fixture("arith-restart.jpg"), nullptr},
        {"whole-arith-steps.jpg", Fixture("arith-steps.jpg"), nullptr},
        {"cut-arith-restart-ended.jpg", cut(Fixture("arith-restart.jpg")) + "\xFF\xD9",
         "GxImage : Corrupt JPEG data: found marker 0xd9 instead of RST5\r\n"
         "GxImage : JPEG scan 1: its arithmetic-coded data end before its last blocks\r\n"},
        {"without-refinement.jpg", EndedBeforeScan(progressive, refinement), nullptr},
        // A restart marker every 4 MCUs (24 blocks): each interval cut adds a few changed
        // blocks.
        {"whole-arith-restart4.jpg", Fixture("arith-restart4.jpg"), nullptr},
        {"arith-restart4-intervals-cut.jpg", JpegIntervalsCut(Fixture("arith-restart4.jpg")),
         "GxImage : JPEG scan 1: its arithmetic-coded data end before its last blocks\r\n"},
        {"arith-restart-intervals-cut.jpg", JpegIntervalsCut(Fixture("arith-restart.jpg")),
         "GxImage : JPEG scan 1: its arithmetic-coded data end before its last blocks\r\n"},
        // Progressive gradients: one scan of arith-gradient.jpg codes 14400 changed blocks in 4
        // bytes, almost all of them after its data met the end of the scan.
        {"whole-arith-gradient.jpg", Fixture("arith-gradient.jpg"), nullptr},
        {"whole-arith-gradient-fine.jpg", Fixture("arith-gradient-fine.jpg"), nullptr},
        {"whole-arith-gradient-small.jpg", Fixture("arith-gradient-small.jpg"), nullptr},
        // Vertical gradients: a scan may end in rows of blocks each the same as the one before,
        // which its coder codes in next to nothing.
        {"whole-arith-gradient-420.jpg", Fixture("arith-gradient-420.jpg"), nullptr},
        {"whole-arith-gradient-rows.jpg", Fixture("arith-gradient-rows.jpg"), nullptr},
        {"cut-arith-gradient-ended.jpg", cut(Fixture("arith-gradient.jpg")) + "\xFF\xD9",
         "GxImage : JPEG scan 7: its arithmetic-coded data end before its last blocks\r\n"},
        {"cut-arith-gradient-small-ended.jpg",
         cut(Fixture("arith-gradient-small.jpg")) + "\xFF\xD9",
         "GxImage : JPEG scan 7: its arithmetic-coded data end before its last blocks\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteWholeFile(HostFile(c.Name), c.Bytes);
        CLogWatch log;
        i32 result = 0;
        const CMwNodRef held = Load(Name(c.Name), &result);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(Jpg(held)->IsLoaded());
        EXPECT_EQ(Jpg(held)->IsCutShort(), c.Warning != nullptr);
        EXPECT_EQ(log.Since(), c.Warning ? c.Warning : "");
    }
    // A failed load after a cut one answers for itself.
    const CMwNodRef held = Load(Name("cut.jpg"));
    ASSERT_TRUE(Jpg(held)->IsCutShort());
    EXPECT_EQ(Jpg(held)->LoadFromPath(Name("missing.jpg")), 0);
    EXPECT_FALSE(Jpg(held)->IsCutShort());
}

// The frame's sides as a JPEG's start-of-frame header gives them.
std::string WithFrame(std::string jpeg, u32 width, u32 height) {
    size_t frame = jpeg.find("\xFF\xC0");
    for (const char* marker : {"\xFF\xC2", "\xFF\xC9", "\xFF\xCA"})
        if (frame == std::string::npos)
            frame = jpeg.find(marker);
    EXPECT_NE(frame, std::string::npos);
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width);
    return jpeg;
}

// Every 8 x 8 block of every component of a Huffman-coded picture costs at least one bit of
// the file: a frame of more blocks than 8 x the file's bytes is refused as damaged before
// anything is decoded, whatever the image limit allows; the same frame in a file long enough
// (padding after the end marker) decodes. An arithmetic coder codes a block of a flat picture in
// less than a bit: its pictures are held to the image limit and the coefficient budget only, as
// a single colour of 1024 x 1024 in 214 bytes, or its frame grown to 2048 x 2048 (the rest of
// which decodes from no data, and is cut short).
TEST_F(PlugFileJpg, FramesTheFileCannotHoldAreRefused) {
    // 2048 x 2048 in 4:2:0: 256 x 256 luminance blocks and 128 x 128 of each chrominance.
    const u64 blocks420 = 256 * 256 + 2 * 128 * 128;
    // The same in 4:4:4: 256 x 256 blocks of each of the three components.
    const u64 blocks444 = 3 * 256 * 256;
    const std::string baseline = WithFrame(Fixture("colour420.jpg"), 2048, 2048);
    const std::string progressive = WithFrame(Fixture("progressive444.jpg"), 2048, 2048);
    const auto padded = [](const std::string& jpeg, u64 size) {
        EXPECT_LE(jpeg.size(), size);
        return jpeg + std::string(size - jpeg.size(), '\0');
    };
    // A frame larger than its data decodes cut short.
    const auto cutShort = EGxReadProblem::CutShort;
    const struct {
        const char* Name;
        std::string Bytes;
        bool Loads;
        const char* Frame;
        u64 Blocks;
        EGxReadProblem Problem;
    } cases[] = {
        {"baseline.jpg", baseline, false, "2048 x 2048", blocks420, EGxReadProblem::Damaged},
        {"baseline-short.jpg", padded(baseline, blocks420 / 8 - 1), false, "2048 x 2048", blocks420,
         EGxReadProblem::Damaged},
        {"baseline-enough.jpg", padded(baseline, blocks420 / 8), true, "", 0, cutShort},
        {"progressive.jpg", progressive, false, "2048 x 2048", blocks444, EGxReadProblem::Damaged},
        {"progressive-enough.jpg", padded(progressive, blocks444 / 8), true, "", 0, cutShort},
        {"flat-arith.jpg", Fixture("arith-flat.jpg"), true, "", 0, EGxReadProblem::None},
        {"grown-arith.jpg", WithFrame(Fixture("arith420.jpg"), 2048, 2048), true, "", 0, cutShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteWholeFile(HostFile(c.Name), c.Bytes);
        CLogWatch log;
        GxClearReadProblem();
        i32 result = 0;
        const CMwNodRef held = Load(Name(c.Name), &result);
        EXPECT_EQ(result, c.Loads ? 1 : 0);
        EXPECT_EQ(Jpg(held)->IsLoaded(), c.Loads);
        EXPECT_EQ(GxGetReadProblem(), c.Problem);
        if (!c.Loads) {
            EXPECT_EQ(log.Since(), std::string("GxImage : JPEG frame of ") + c.Frame + " texels (" +
                                       std::to_string(c.Blocks) + " blocks) larger than its " +
                                       std::to_string(c.Bytes.size()) +
                                       " bytes can hold\r\nFile Error\r\n");
        }
    }
}

// A small file makes a small picture: the image limit, and below it 128 MB and 768 bytes a byte
// of file (203 MB for 100 KB), so that a few hundred bytes of arithmetic-coded data cannot claim a
// gigabyte. With the floor lowered, a 214-byte picture just within what its bytes may make
// decodes; one texel wider it is refused as too large before anything is allocated, as is a
// frame above the frame limit a caller sets.
TEST_F(PlugFileJpg, SmallFilesMakeSmallPictures) {
    EXPECT_EQ(GxGetPictureLimit(0), u64(128) << 20);
    EXPECT_EQ(GxGetPictureLimit(100 << 10), u64(203) << 20);
    EXPECT_EQ(GxGetPictureLimit(u64(1194) << 10), (u64(128) << 20) + 768 * (u64(1194) << 10));
    EXPECT_EQ(GxGetPictureLimit(u64(1195) << 10), CPlugFileImg::GetImageLimit());
    EXPECT_EQ(GxGetPictureLimit(UINT64_MAX), CPlugFileImg::GetImageLimit());

    const std::string flat = Fixture("arith-flat.jpg");
    ASSERT_EQ(flat.size(), 214u);
    const CSmallInputLimit small(1 << 20, 16);
    const u64 limit = (1 << 20) + 16 * 214;
    ASSERT_LE(592u * 592 * 3, limit);
    ASSERT_GT(593u * 592 * 3, limit);
    WriteWholeFile(HostFile("within.jpg"), WithFrame(flat, 592, 592));
    WriteWholeFile(HostFile("past.jpg"), WithFrame(flat, 593, 592));
    GxClearReadProblem();
    i32 result = 0;
    const CMwNodRef within = Load(Name("within.jpg"), &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Jpg(within)->m_Width, 592u);
    EXPECT_NE(GxGetReadProblem(), EGxReadProblem::TooLarge);

    const struct {
        const char* Name;
        u64 FrameLimit;
        std::string Log;
    } refused[] = {
        {"past.jpg", 0,
         "GxImage : JPEG of 593 x 592 texels larger than the " + std::to_string(limit) +
             " bytes its 214 bytes may make\r\n"},
        {"within.jpg", 592 * 592 - 1,
         "GxImage : JPEG frame of 592 x 592 texels above the frame limit of 350463 texels\r\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Name);
        const u64 old = GxGetFrameLimit();
        GxSetFrameLimit(c.FrameLimit);
        GxClearReadProblem();
        const CLogWatch log;
        const CLargestAllocation largest;
        EXPECT_FALSE(Jpg(Load(Name(c.Name), &result))->IsLoaded());
        GxSetFrameLimit(old);
        EXPECT_EQ(result, 0);
        EXPECT_LT(largest.Get(), 64u << 10);
        EXPECT_EQ(GxGetReadProblem(), EGxReadProblem::TooLarge);
        EXPECT_EQ(log.Since(), c.Log + "File Error\r\n");
    }
}

// The coefficients a progressive picture keeps until its last scan count against the image
// limit with its pixels; a baseline picture keeps none and needs only its pixels.
TEST_F(PlugFileJpg, WorkAreasCountAgainstTheImageLimit) {
    // 24 x 16 texels of 3 bytes; the progressive one keeps 3 x 6 blocks of 128 bytes.
    const u64 pixels = 24 * 16 * 3;
    const u64 coefficients = 3 * 6 * 128;
    {
        const CImageLimit limit(pixels + coefficients - 1);
        CLogWatch log;
        GxClearReadProblem();
        EXPECT_FALSE(Jpg(Load(FixtureName("progressive444.jpg")))->IsLoaded());
        EXPECT_EQ(log.Since(), "GxImage : JPEG of 24 x 16 texels needs more memory than the image "
                               "limit (2304 bytes of coefficients)\r\nFile Error\r\n");
        EXPECT_EQ(GxGetReadProblem(), EGxReadProblem::TooLarge);
        EXPECT_TRUE(Jpg(Load(FixtureName("colour420.jpg")))->IsLoaded());
    }
    const CImageLimit limit(pixels + coefficients + (64 << 10));
    EXPECT_TRUE(Jpg(Load(FixtureName("progressive444.jpg")))->IsLoaded());
}

// Each scan decodes its blocks once more: the blocks the scans decode, counted at the start of
// each scan, are held to a number of passes over the frame's blocks and to a number of blocks
// in all, each far above what real files take (at most about 6 passes); past either the picture
// is refused as too large. A grey picture of 64 x 64 texels (64 blocks) in 64 scans (the DC,
// then each AC coefficient alone) decodes 4096 blocks: 64 passes, refused by default.
TEST_F(PlugFileJpg, ScansAreHeldToTheirBlocks) {
    const u64 blocks = 64 * 64;
    {
        CLogWatch log;
        GxClearReadProblem();
        EXPECT_FALSE(Jpg(Load(FixtureName("many-scans.jpg")))->IsLoaded());
        EXPECT_EQ(log.Since(), "GxImage : JPEG scan 33 refused: its scans decode 2112 blocks, "
                               "above the limit of 2048\r\nFile Error\r\n");
        EXPECT_EQ(GxGetReadProblem(), EGxReadProblem::TooLarge);
    }
    const struct {
        u32 Passes;
        u64 Blocks;
        bool Loads;
    } cases[] = {
        {64, blocks, true},      // both just reached
        {63, blocks, false},     // the passes just passed
        {64, blocks - 1, false}, // the blocks just passed
        {1000, 1u << 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Passes) + " passes, " + std::to_string(c.Blocks) + " blocks");
        const CScanWork work(c.Passes, c.Blocks);
        GxClearReadProblem();
        EXPECT_EQ(Jpg(Load(FixtureName("many-scans.jpg")))->IsLoaded(), c.Loads);
        EXPECT_EQ(GxGetReadProblem(), c.Loads ? EGxReadProblem::None : EGxReadProblem::TooLarge);
    }
    // The real pictures keep far below: the progressive ones within 6 passes, the others 1.
    const CScanWork work(6, 1u << 30);
    for (const char* name : {"progressive444.jpg", "colour420.jpg", "arith-progressive.jpg",
                             "separate-scans.jpg", "separate-dc.jpg"})
        EXPECT_TRUE(Jpg(Load(FixtureName(name)))->IsLoaded()) << name;
}

// Paths are the engine's: a name that is not Latin-1, a name in another case, a file id of the
// engine's folders. JPEG is never written.
TEST_F(PlugFileJpg, PathsAndFileIds) {
    const std::string colour = Fixture("colour420.jpg");
    WriteWholeFile(HostFile("\xE5\x9B\xBE\xE7\x89\x87.jpg"), colour);
    WriteWholeFile(HostFile("Photo.jpeg"), colour);
    const std::vector<u8> expected = ImageBytes(*Jpg(Load(FixtureName("colour420.jpg"))));
    ASSERT_FALSE(expected.empty());
    for (const char* name : {"\xE5\x9B\xBE\xE7\x89\x87.jpg", "PHOTO.JPEG"}) {
        CMwNodRef held(new CPlugFileJpg);
        EXPECT_EQ(Jpg(held)->LoadFromPath(Name(name)), 1) << name;
        EXPECT_EQ(ImageBytes(*Jpg(held)), expected) << name;
    }
    CSystemFid* fid = Engine().GetFileFid(nullptr, Name("Photo.jpeg"), nullptr);
    ASSERT_NE(fid, nullptr);
    const CMwNodRef made(CPlugFile::CreateNodFromFid(fid));
    ASSERT_TRUE(made && made->IsKindOf(CPlugFileJpg::s_ClassId));
    CSystemEngine::AttachNodToFid(made.Get(), fid);
    EXPECT_EQ(Jpg(made)->EnsureLoaded(), 1);
    EXPECT_EQ(ImageBytes(*Jpg(made)), expected);

    EXPECT_EQ(Jpg(made)->SaveToPath(Name("Copy.jpg")), 0);
    EXPECT_FALSE(std::filesystem::exists(HostFile("Copy.jpg")));
}

} // namespace
