// The picture import: the fitting rule (the size table and a property test over sampled sides),
// and the flows from the help dialog whose outputs are checked by independent readers (Python's
// zipfile, zlib and PIL, unzip, ImageMagick).
#include "launcher/import/PictureImport.h"

#include "launcher/HelpDlg.h"
#include "launcher/MainDlg.h"
#include "launcher/import/CustomDataDlg.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "plug/bitmap/GxImage.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileTga.h"
#include "tests/launcher/LauncherTestSupport.h"
#include "tests/launcher/import/ImportFlowSupport.h"
#include "tests/plug/support/JpegEdits.h"
#include "tests/system/SystemTestSupport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using importflow::CloseAll;
using importflow::Quoted;
using importflow::ToCustomData;

// ------------------------------------------------------------------------------------------------
// The fitting rule

TEST(PictureImportFit, SizeTable) {
    struct Case {
        u32 Kind;
        u64 Width, Height;
        bool Alpha;
        u64 FitWidth, FitHeight;
        u64 Estimate; // 0: not checked
    };
    const Case cases[] = {
        {kImportKindAvatar, 1000, 300, false, 128, 128, 8320},
        {kImportKindAvatar, 1000, 300, true, 128, 128, 16512},
        {kImportKindAvatar, 20, 20, false, 32, 32, 0},
        {kImportKindAvatar, 1, 1, false, 16, 16, 256},
        {kImportKindAvatar, 65535, 1, true, 128, 128, 16512},
        {kImportKindAvatar, 1, 65535, false, 128, 128, 0},
        {kImportKindBlockSkin, 300, 100, false, 512, 256, 0},
        {kImportKindBlockSkin, 1000, 1000, false, 512, 256, 0},
        {kImportKindBlockSkin, 10, 10, false, 32, 16, 0},
        {kImportKindBlockSkin, 256, 128, false, 256, 128, 0},
        {kImportKindBlockSkin, 257, 128, false, 512, 256, 0},
        {kImportKindBlockSkin, 301, 100, true, 512, 256, 0},
        {kImportKindBlockSkin, 1, 1, false, 16, 16, 0},
        {kImportKindBlockSkin, 65535, 65535, true, 512, 256, 0},
    };
    for (const Case& c : cases) {
        const SImportSize size = FitImportSize(c.Kind, c.Width, c.Height, c.Alpha);
        EXPECT_EQ(size.Width, c.FitWidth) << c.Kind << " " << c.Width << "x" << c.Height;
        EXPECT_EQ(size.Height, c.FitHeight) << c.Kind << " " << c.Width << "x" << c.Height;
        if (c.Estimate != 0) {
            EXPECT_EQ(EstimateImportDdsSize(size.Width, size.Height, c.Alpha), c.Estimate);
        }
    }
    // The estimate of the sides before halving, which wraps below the limit in 32 bits.
    EXPECT_EQ(EstimateImportDdsSize(65536, 65536, true), 16384ull * 16384 * 16 + 128);
}

// Sides from 1 to 65535 on a log scale, both kinds, with and without alpha: powers of two of at
// least 16 within the kind's limit, an avatar square, a block skin 2 : 1 unless the minimum of 16
// made it square.
TEST(PictureImportFit, EveryFitIsAPowerOfTwoWithinTheLimit) {
    std::vector<u64> sides;
    for (double s = 1; s < 65536; s *= 1.37)
        sides.push_back(u64(s));
    sides.push_back(65535);
    for (const u32 kind : {kImportKindAvatar, kImportKindBlockSkin})
        for (const bool alpha : {false, true})
            for (const u64 w : sides)
                for (const u64 h : sides) {
                    const SImportSize size = FitImportSize(kind, w, h, alpha);
                    SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(w) + "x" +
                                 std::to_string(h) + (alpha ? " alpha" : ""));
                    ASSERT_TRUE(std::has_single_bit(size.Width));
                    ASSERT_TRUE(std::has_single_bit(size.Height));
                    ASSERT_GE(size.Width, 16u);
                    ASSERT_GE(size.Height, 16u);
                    if (kind == kImportKindAvatar) {
                        ASSERT_EQ(size.Width, size.Height);
                        ASSERT_LT(EstimateImportDdsSize(size.Width, size.Height, alpha), 16600u);
                    } else {
                        ASSERT_LE(size.Width, 512u);
                        ASSERT_LE(size.Height, 256u);
                        ASSERT_TRUE(size.Width == 2 * size.Height ||
                                    (size.Width == 16 && size.Height == 16));
                    }
                }
}

// ------------------------------------------------------------------------------------------------
// Loading

std::string ImportPicture(const std::string& name) {
    return std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/launcher/data/import/" + name;
}

CClassicWideString EngineName(const std::string& host) {
    return CClassicWideString(platform::FromHostPath(host).c_str());
}

// A picture already of a block skin's size is not resampled: the import's DDS is the DDS of the
// picture's own bitmap with the same settings, byte for byte. Every nod made is gone afterwards.
TEST(PictureImportLoad, APictureOfTheRightSizeIsNotResampled) {
    const u32 liveAtStart = CMwNod::GetLiveNodCount();
    CTempFolder folder;
    {
        CPlugBitmap* imported =
            LoadImportPicture(kImportKindBlockSkin, EngineName(ImportPicture("exact.tga")));
        ASSERT_NE(imported, nullptr);
        imported->AddRef();
        ASSERT_TRUE(imported->CompressToDds(false, folder.Engine("imported.dds"), false));

        auto* image = new CPlugFileTga;
        image->AddRef();
        image->LoadFromPath(EngineName(ImportPicture("exact.tga")));
        auto* own = new CPlugBitmap;
        own->AddRef();
        own->SetImage(image);
        own->SetWantMipMapping(true);
        own->SetTexAddress(2, 2, 0);
        own->SetMipLevelSkipCountMax(0);
        ASSERT_TRUE(own->CompressToDds(false, folder.Engine("own.dds"), false));
        EXPECT_EQ(imported->GetImage()->m_Width, 256u);
        EXPECT_EQ(imported->GetImage()->m_Height, 128u);
        own->Release();
        image->Release();
        imported->Release();
    }
    const std::string importedDds = ReadWholeFile(folder.File("imported.dds"));
    EXPECT_GT(importedDds.size(), 128u);
    EXPECT_EQ(importedDds, ReadWholeFile(folder.File("own.dds")));
    EXPECT_EQ(CMwNod::GetLiveNodCount(), liveAtStart);
}

// A JPEG picture of the plug tests' fixtures.
std::string PlugFixture(const std::string& name) {
    return ReadWholeFile(std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/plug/fixtures/" + name);
}

// The JPEG with the sides of its frame (baseline, progressive, arithmetic) set.
std::string WithJpegFrame(std::string jpeg, u32 width, u32 height) {
    size_t frame = std::string::npos;
    for (const char* marker : {"\xFF\xC0", "\xFF\xC2", "\xFF\xC9", "\xFF\xCA"})
        if (frame == std::string::npos)
            frame = jpeg.find(marker);
    EXPECT_NE(frame, std::string::npos);
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width);
    return jpeg;
}

// Refusals make nothing that stays, and tell what failed: a name of another kind, a picture that
// does not decode, a TGA cut short (which the class would replace by its default stripes), a JPEG
// cut short (which the decoder would finish in grey: cut in a Huffman-coded scan, in an
// arithmetic-coded one closed by an end marker, or before the scan of a component), a missing
// file, a picture larger than the image limit, a JPEG frame larger than its bytes can hold, a
// progressive one whose coefficients pass the image limit or whose scans decode too many blocks,
// a frame above the imports' frame limit, a 16-bit TGA whose load would hold more than its file
// may make.
TEST(PictureImportLoad, PicturesThatDoNotLoadGiveNoBitmap) {
    const u32 liveAtStart = CMwNod::GetLiveNodCount();
    CTempFolder folder;
    fs::copy_file(ImportPicture("tiny.tga"), folder.File("tiny.png"));
    WriteWholeFile(folder.File("empty.jpg"), "");
    const std::string arith = PlugFixture("arith420.jpg");
    WriteWholeFile(folder.File("cut-arith.jpg"), arith.substr(0, arith.size() / 2) + "\xFF\xD9");
    const std::string separate = PlugFixture("separate-scans.jpg");
    size_t third = 0;
    for (int i = 0; i < 3; ++i)
        third = separate.find("\xFF\xDA", i == 0 ? 0 : third + 2);
    ASSERT_NE(third, std::string::npos);
    WriteWholeFile(folder.File("two-scans.jpg"), separate.substr(0, third) + "\xFF\xD9");
    WriteWholeFile(folder.File("frame.jpg"),
                   WithJpegFrame(PlugFixture("colour420.jpg"), 4096, 4096));
    WriteWholeFile(folder.File("coefficients.jpg"),
                   WithJpegFrame(PlugFixture("arith-progressive.jpg"), 16000, 16000));
    fs::copy_file(std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/plug/fixtures/many-scans.jpg",
                  folder.File("scans.jpg"));
    // The header of a TGA of 65535 x 65535 texels of 32 bits: 16 GB, above the image limit.
    std::string large(18, '\0');
    large[2] = 2;
    large[12] = large[13] = large[14] = large[15] = '\xFF';
    large[16] = 32;
    WriteWholeFile(folder.File("large.tga"), large);
    // Grey TGA headers of frames just above and at the imports' frame limit of 100 million
    // texels (within what the file's bytes may make, not within the file); a 16-bit one whose
    // pixels and the image's three bytes a texel pass what an 18-byte file may make (128 MB);
    // a JPEG of 214 bytes whose frame passes the frame limit.
    const auto greyHeader = [](u32 width, u32 height, u8 bits) {
        std::string tga(18, '\0');
        tga[2] = bits == 8 ? 3 : 2;
        tga[12] = char(width);
        tga[13] = char(width >> 8);
        tga[14] = char(height);
        tga[15] = char(height >> 8);
        tga[16] = char(bits);
        return tga;
    };
    WriteWholeFile(folder.File("frame.tga"), greyHeader(10001, 10000, 8));
    WriteWholeFile(folder.File("frame-within.tga"), greyHeader(10000, 10000, 8));
    WriteWholeFile(folder.File("deep.tga"), greyHeader(6000, 5000, 16));
    WriteWholeFile(folder.File("frame-arith.jpg"),
                   WithJpegFrame(PlugFixture("arith-flat.jpg"), 10001, 10000));
    const struct {
        std::string Path;
        EImportProblem Problem;
    } cases[] = {
        {folder.File("tiny.png"), EImportProblem::NotAPicture},
        {folder.File("empty.jpg"), EImportProblem::Damaged},
        {folder.File("missing.tga"), EImportProblem::Unreadable},
        {folder.File("missing.jpg"), EImportProblem::Unreadable},
        {ImportPicture("damaged.jpg"), EImportProblem::Damaged},
        {ImportPicture("truncated.tga"), EImportProblem::CutShort},
        {ImportPicture("cut.jpg"), EImportProblem::CutShort},
        {folder.File("cut-arith.jpg"), EImportProblem::CutShort},
        {folder.File("two-scans.jpg"), EImportProblem::CutShort},
        {folder.File("large.tga"), EImportProblem::PictureTooLarge},
        {folder.File("frame.tga"), EImportProblem::PictureTooLarge},
        {folder.File("frame-within.tga"), EImportProblem::CutShort},
        {folder.File("deep.tga"), EImportProblem::PictureTooLarge},
        {folder.File("frame-arith.jpg"), EImportProblem::PictureTooLarge},
        {folder.File("frame.jpg"), EImportProblem::Damaged},
        {folder.File("coefficients.jpg"), EImportProblem::PictureTooLarge},
        {folder.File("scans.jpg"), EImportProblem::PictureTooLarge},
    };
    for (const auto& c : cases) {
        for (const u32 kind : {kImportKindAvatar, kImportKindBlockSkin}) {
            EImportProblem problem = EImportProblem::None;
            EXPECT_EQ(LoadImportPicture(kind, EngineName(c.Path), &problem), nullptr) << c.Path;
            EXPECT_EQ(problem, c.Problem) << c.Path;
        }
    }
    // A frame above the frame limit is refused as soon as its header is read.
    {
        const CLogWatch log;
        EXPECT_EQ(LoadImportPicture(kImportKindAvatar, EngineName(folder.File("frame-arith.jpg"))),
                  nullptr);
        EXPECT_NE(log.Since().find("GxImage : JPEG frame of 10001 x 10000 texels above the frame "
                                   "limit of 100000000 texels"),
                  std::string::npos)
            << log.Since();
    }
    EXPECT_EQ(GxGetFrameLimit(), 0u) << "the import's frame limit holds for its loads alone";
    // The log names the cause of the JPEG cut short.
    CLogWatch log;
    EXPECT_EQ(LoadImportPicture(kImportKindAvatar, EngineName(ImportPicture("cut.jpg"))), nullptr);
    EXPECT_NE(log.Since().find("[Launcher] Picture not imported, the picture is cut short: "),
              std::string::npos)
        << log.Since();
    EXPECT_EQ(CMwNod::GetLiveNodCount(), liveAtStart);
}

// Whole arithmetic-coded pictures import and those cut short do not: sequential and progressive
// ones, with restart markers, a single colour of 1024 x 1024 in 214 bytes (fewer than a
// Huffman-coded picture of that frame could be), a line drawing whose blank lower half its coder
// leaves to the end of its data, and progressive gradients whose coder leaves most of a scan's
// well-predicted changes there; each cut in half and closed by an end marker, or with every
// interval between its restart markers cut to a third, is refused as cut short.
TEST(PictureImportLoad, WholeArithmeticCodedPicturesImportCutOnesDoNot) {
    const u32 liveAtStart = CMwNod::GetLiveNodCount();
    CTempFolder folder;
    const auto half = [](const std::string& jpeg) {
        return jpeg.substr(0, jpeg.size() / 2) + "\xFF\xD9";
    };
    const char* const whole[] = {
        "arith420.jpg",           "arith-progressive.jpg",   "arith-restart.jpg",
        "arith-restart4.jpg",     "arith-flat.jpg",          "arith-drawing.jpg",
        "arith-gradient.jpg",     "arith-gradient-fine.jpg", "arith-gradient-small.jpg",
        "arith-gradient-420.jpg", "arith-gradient-rows.jpg"};
    std::vector<std::pair<std::string, bool>> cases; // the picture, whether it is whole
    for (const char* name : whole) {
        cases.emplace_back(std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/plug/fixtures/" + name,
                           true);
        const std::string cut = folder.File(std::string("cut-") + name);
        WriteWholeFile(cut, half(PlugFixture(name)));
        cases.emplace_back(cut, false);
    }
    for (const char* name : {"arith-restart.jpg", "arith-restart4.jpg"}) {
        const std::string cut = folder.File(std::string("intervals-cut-") + name);
        WriteWholeFile(cut, JpegIntervalsCut(PlugFixture(name)));
        cases.emplace_back(cut, false);
    }
    for (const auto& [path, isWhole] : cases) {
        SCOPED_TRACE(path);
        EImportProblem problem = EImportProblem::None;
        CPlugBitmap* imported = LoadImportPicture(kImportKindAvatar, EngineName(path), &problem);
        if (!isWhole) {
            EXPECT_EQ(imported, nullptr);
            EXPECT_EQ(problem, EImportProblem::CutShort);
            continue;
        }
        ASSERT_NE(imported, nullptr);
        imported->AddRef();
        EXPECT_EQ(problem, EImportProblem::None);
        EXPECT_EQ(imported->GetImage()->m_Width, 128u);
        imported->Release();
    }
    EXPECT_EQ(CMwNod::GetLiveNodCount(), liveAtStart);
}

// ------------------------------------------------------------------------------------------------
// Writing

// The names made in a folder while it is watched (created, or renamed into it).
class CFolderWatch {
public:
    explicit CFolderWatch(const std::string& folder)
        : m_Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(m_Fd, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~CFolderWatch() { close(m_Fd); }
    CFolderWatch(const CFolderWatch&) = delete;
    CFolderWatch& operator=(const CFolderWatch&) = delete;

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[1 << 16];
        ssize_t got;
        while ((got = read(m_Fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    names.emplace_back(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int m_Fd;
};

// Beside its target, an import makes no file of its own in the folder (the block skin's texture
// is made in memory): the only other names are the file stream's temporaries, which the next
// write in the folder sweeps away when a killed import left one.
// A read-only avatar that the write made writable is read-only again when the write fails (a
// target the write refuses even once writable: a pipe).
TEST(PictureImportWrite, AFailedWriteLeavesAReadOnlyAvatarReadOnly) {
    CTempFolder folder;
    ASSERT_EQ(mkfifo(folder.File("face.dds").c_str(), 0444), 0);
    CPlugBitmap* avatar =
        LoadImportPicture(kImportKindAvatar, EngineName(ImportPicture("alpha.tga")));
    ASSERT_TRUE(avatar);
    avatar->AddRef();
    EImportProblem problem = EImportProblem::None;
    EXPECT_FALSE(WriteImportAvatar(*avatar, folder.Engine("face.dds"), &problem));
    avatar->Release();
    EXPECT_EQ(problem, EImportProblem::NotWritten);
    struct stat st = {};
    ASSERT_EQ(stat(folder.File("face.dds").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(PictureImportWrite, NothingLeftForTheSweepToMiss) {
    CTempFolder folder;
    CPlugBitmap* skin =
        LoadImportPicture(kImportKindBlockSkin, EngineName(ImportPicture("banner.jpg")));
    CPlugBitmap* avatar =
        LoadImportPicture(kImportKindAvatar, EngineName(ImportPicture("alpha.tga")));
    ASSERT_TRUE(skin && avatar);
    skin->AddRef();
    avatar->AddRef();
    std::vector<std::string> made;
    {
        const CFolderWatch watch(folder.Path().string());
        EXPECT_TRUE(WriteImportBlockSkin(*skin, folder.Engine("skin.zip")));
        EXPECT_TRUE(WriteImportAvatar(*avatar, folder.Engine("face.dds")));
        made = watch.Names();
    }
    skin->Release();
    avatar->Release();
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.dds", "skin.zip"}));
    // What a kill in the middle would leave: each name made, as a file of its own.
    for (const std::string& name : made)
        if (name != "skin.zip" && name != "face.dds")
            WriteWholeFile(folder.File(name), "left by a killed import");
    platform::RemoveStaleTemporaries(folder.Path().string());
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"face.dds", "skin.zip"})) << [&] {
        std::string all;
        for (const std::string& name : made)
            all += name + " ";
        return all;
    }();
}

// ------------------------------------------------------------------------------------------------
// The flows from the help dialog

// Checks an avatar or a block skin with independent readers. Arguments: the file, "avatar" or
// "skin", the wall clock's seconds, the source picture, the expected side, level count, caps and
// four-character code. For a zip: one deflated entry "Image.dds" whose bytes are zlib's level 6,
// dated in local time, no extra field, no comments, attributes 0; unzip and zipinfo accept it.
// The DDS: its header, ImageMagick's identify and conversion, PIL's level 0 close to PIL's own
// bilinear resize of the source (a flip or channel swap would be far off).
const char* const kCheckScript =
    R"(import io, os, struct, subprocess, sys, tempfile, time, zipfile, zlib
from PIL import Image, ImageChops, ImageStat
path, kind, seconds, source = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
width, height, levels, caps, fourcc = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8], 16), sys.argv[9]
data = open(path, 'rb').read()
if kind == 'skin':
    z = zipfile.ZipFile(path)
    assert z.testzip() is None
    infos = z.infolist()
    assert [i.filename for i in infos] == ['Image.dds'], infos
    i = infos[0]
    assert i.compress_type == 8 and i.external_attr == 0 and i.internal_attr == 0, i
    assert i.extra == b'' and i.comment == b'' and z.comment == b''
    t = time.localtime(seconds)
    expected = (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)
    assert i.date_time == expected, (i.date_time, expected)
    dds = z.read('Image.dds')
    name_len, extra_len = struct.unpack('<HH', data[i.header_offset + 26:i.header_offset + 30])
    assert extra_len == 0
    start = i.header_offset + 30 + name_len
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
    assert c.compress(dds) + c.flush() == data[start:start + i.compress_size]
    subprocess.run(['unzip', '-tq', path], check=True, capture_output=True)
    info = subprocess.run(['zipinfo', '-v', path], check=True, capture_output=True, text=True).stdout
    assert 'compression method:                             deflated' in info, info
else:
    dds = data
assert dds[:4] == b'DDS '
h, w, mips = struct.unpack('<I', dds[12:16])[0], struct.unpack('<I', dds[16:20])[0], struct.unpack('<I', dds[28:32])[0]
assert (w, h, mips) == (width, height, levels), (w, h, mips)
assert dds[84:88] == fourcc.encode(), dds[84:88]
assert struct.unpack('<I', dds[108:112])[0] == caps, hex(struct.unpack('<I', dds[108:112])[0])
with tempfile.TemporaryDirectory() as folder:
    tmp = os.path.join(folder, 'x.dds')
    open(tmp, 'wb').write(dds)
    ident = subprocess.run(['identify', tmp], check=True, capture_output=True, text=True).stdout
    assert ('%dx%d' % (width, height)) in ident, ident
    subprocess.run(['convert', tmp, 'rgba:' + os.path.join(folder, 'x.rgba')], check=True, capture_output=True)
    got = Image.open(tmp)
    assert got.size == (width, height)
    mode = 'RGBA' if fourcc == 'DXT5' else 'RGB'
    reference = Image.open(source).convert(mode).resize((width, height), Image.BILINEAR)
    rms = ImageStat.Stat(ImageChops.difference(got.convert(mode), reference)).rms
    assert max(rms) < 24, rms
print('ok')
)";

class PictureImportFlow : public CLauncherFixture {
protected:
    PictureImportFlow() : m_OldClock(platform::SetWallClockSource(&Now)) {
        WriteGpuTable(true);
        const char* zone = std::getenv("TZ");
        m_OldZone = zone ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "Europe/Paris", 1);
        tzset();
    }
    ~PictureImportFlow() override {
        platform::SetWallClockSource(m_OldClock);
        if (m_OldZone)
            setenv("TZ", m_OldZone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // An odd second: the zip keeps the even one below.
    static constexpr i64 kSeconds = 1700000007;
    static i64 Now() { return kSeconds * 1000000000 + 500000000; }

    static std::string Picture(const std::string& name) {
        return std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/launcher/data/import/" + name;
    }
    static ui::Script& Import(ui::Script& script, u32 button, const std::string& source) {
        return script.In(kCustomDataDlgTemplateId).Click(button).ChooseFile(source);
    }
    static std::string AvatarDone(const std::string& path) {
        return "box owner 151 \"Avatar import\" " +
               Quoted("Your avatar has been converted with success in the game file :\r\n" + path +
                      "\r\n") +
               " MB_OK OK";
    }
    static std::string SkinDone(const std::string& path) {
        return "box owner 151 \"Block skin import\" " +
               Quoted("Your block skin has been converted with success in the game file :\r\n" +
                      path + "\r\n") +
               " MB_OK OK";
    }
    // The failure box, with the line that names what failed.
    static std::string Failure(const char* caption, const std::string& cause) {
        return std::string("box \"") + caption + "\" " +
               Quoted("Failed to import image\r\n" + cause) + " MB_OK|MB_ICONERROR OK";
    }
    std::vector<std::string> Boxes() const { return importflow::BoxLines(Lines()); }
    std::string Avatars(const std::string& name = "") const {
        return m_Install.File("GameData/Skins/Avatars/" + name);
    }
    std::string Skins(const std::string& name = "") const {
        return m_Install.File("GameData/Skins/Any/Advertisement/" + name);
    }
    // The files under a folder, relative, sorted.
    static std::vector<std::string> FilesUnder(const std::string& folder) {
        std::vector<std::string> names;
        if (!fs::exists(folder))
            return names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (!entry.is_directory())
                names.push_back(fs::relative(entry.path(), folder).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void Check(const std::string& file, const char* kind, const std::string& source, u32 side,
               u32 height, u32 levels, const char* caps, const char* fourcc) const {
        const std::string out =
            RunPython(m_Outside, kCheckScript,
                      file + " " + kind + " " + std::to_string(kSeconds) + " " + source + " " +
                          std::to_string(side) + " " + std::to_string(height) + " " +
                          std::to_string(levels) + " " + caps + " " + fourcc);
        EXPECT_EQ(out, "ok\n") << file;
    }

    CTempFolder m_Outside;
    platform::WallClockSource m_OldClock;
    std::optional<std::string> m_OldZone;
};

// Avatars: a wide RGB JPEG (DXT1, 128 x 128), an RGBA TGA (DXT5, 32 x 32) and a grey JPEG
// (expanded to colour, DXT1), each one level; one over "Old/Me.dds" answered Yes goes there and
// replaces it, nothing else removed. A JPEG named ".jpeg" is a JPEG; a name with a character
// beyond 16 bits is shown in UTF-8 (one 4-byte sequence, not one for each half of it).
TEST_F(PictureImportFlow, Avatars) {
    const std::string smiling = "caf\xC3\xA9 \xF0\x9F\x98\x80";
    fs::create_directories(Avatars("Old"));
    WriteWholeFile(Avatars("Old/Me.dds"), "old avatar");
    WriteWholeFile(Avatars("Other.dds"), "kept");
    fs::copy_file(Picture("alpha.tga"), m_Outside.File("Me.tga"));
    fs::copy_file(Picture("wide.jpg"), m_Outside.File("face.jpeg"));
    fs::copy_file(Picture("tiny.tga"), m_Outside.File(smiling + ".tga"));
    ui::Script script = ToCustomData();
    Import(script, kCustomDataDlgAvatarId, Picture("wide.jpg")).Answer(ui::IDOK);
    Import(script, kCustomDataDlgAvatarId, m_Outside.File("Me.tga"))
        .Answer(ui::IDYES)
        .Answer(ui::IDOK);
    Import(script, kCustomDataDlgAvatarId, Picture("grey.jpg")).Answer(ui::IDOK);
    Import(script, kCustomDataDlgAvatarId, m_Outside.File("face.jpeg")).Answer(ui::IDOK);
    Import(script, kCustomDataDlgAvatarId, m_Outside.File(smiling + ".tga")).Answer(ui::IDOK);
    CloseAll(script);
    Run(std::move(script));

    const std::vector<std::string> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 6u) << m_Ui.TranscriptText();
    EXPECT_EQ(boxes[0], AvatarDone(Avatars("wide.dds")));
    EXPECT_EQ(boxes[2], AvatarDone(Avatars("Old/Me.dds")));
    EXPECT_EQ(boxes[3], AvatarDone(Avatars("grey.dds")));
    EXPECT_EQ(boxes[4], AvatarDone(Avatars("face.dds")));
    EXPECT_EQ(boxes[5], AvatarDone(Avatars(smiling + ".dds")));
    EXPECT_EQ(FilesUnder(Avatars()),
              (std::vector<std::string>{"Old/Me.dds", "Other.dds", smiling + ".dds", "face.dds",
                                        "grey.dds", "wide.dds"}));
    EXPECT_EQ(ReadWholeFile(Avatars("Other.dds")), "kept");
    Check(Avatars("wide.dds"), "avatar", Picture("wide.jpg"), 128, 128, 1, "1008", "DXT1");
    Check(Avatars("Old/Me.dds"), "avatar", Picture("alpha.tga"), 64, 64, 1, "1008", "DXT5");
    Check(Avatars("grey.dds"), "avatar", Picture("grey.jpg"), 64, 64, 1, "1008", "DXT1");
    Check(Avatars("face.dds"), "avatar", Picture("wide.jpg"), 128, 128, 1, "1008", "DXT1");
}

// Block skins: 300 x 100 and 10 x 10 pictures become 512 x 256 and 32 x 16 with their whole
// chains; an "Image.dds" of the player's in the folder is left as it was and no temporary file
// stays.
TEST_F(PictureImportFlow, BlockSkins) {
    fs::create_directories(Skins());
    WriteWholeFile(Skins("Image.dds"), "the player's own");
    ui::Script script = ToCustomData();
    Import(script, kCustomDataDlgBlockSkinId, Picture("banner.jpg")).Answer(ui::IDOK);
    Import(script, kCustomDataDlgBlockSkinId, Picture("tiny.tga")).Answer(ui::IDOK);
    CloseAll(script);
    Run(std::move(script));

    EXPECT_EQ(Boxes(), (std::vector<std::string>{SkinDone(Skins("banner.zip")),
                                                 SkinDone(Skins("tiny.zip"))}))
        << m_Ui.TranscriptText();
    EXPECT_EQ(FilesUnder(Skins()),
              (std::vector<std::string>{"Image.dds", "banner.zip", "tiny.zip"}));
    EXPECT_EQ(ReadWholeFile(Skins("Image.dds")), "the player's own");
    Check(Skins("banner.zip"), "skin", Picture("banner.jpg"), 512, 256, 10, "401008", "DXT1");
    Check(Skins("tiny.zip"), "skin", Picture("tiny.tga"), 32, 16, 6, "401008", "DXT1");
}

// A picture that did not load is refused: a damaged JPEG, a truncated TGA (which would otherwise
// give the class's default stripes), a progressive JPEG cut short (which would otherwise come out
// grey below its first rows) and a name that is neither: the failure box with the error sign and
// no owner, naming what failed, nothing written, the confirmed game file still there.
TEST_F(PictureImportFlow, PicturesThatDoNotLoadAreRefused) {
    fs::create_directories(Avatars());
    fs::create_directories(Skins());
    fs::copy_file(Picture("damaged.jpg"), m_Outside.File("damaged.jpg"));
    fs::copy_file(Picture("truncated.tga"), m_Outside.File("truncated.tga"));
    fs::copy_file(Picture("tiny.tga"), m_Outside.File("pic.png"));
    fs::copy_file(Picture("cut.jpg"), m_Outside.File("cut.jpg"));
    WriteWholeFile(Avatars("damaged.dds"), "old");
    WriteWholeFile(Avatars("cut.dds"), "old");
    WriteWholeFile(Skins("truncated.zip"), "old");
    WriteWholeFile(Avatars("pic.dds"), "old");
    ui::Script script = ToCustomData();
    Import(script, kCustomDataDlgAvatarId, m_Outside.File("damaged.jpg"))
        .Answer(ui::IDYES)
        .Answer(ui::IDOK);
    Import(script, kCustomDataDlgBlockSkinId, m_Outside.File("truncated.tga"))
        .Answer(ui::IDYES)
        .Answer(ui::IDOK);
    Import(script, kCustomDataDlgAvatarId, m_Outside.File("pic.png"))
        .Answer(ui::IDYES)
        .Answer(ui::IDOK);
    Import(script, kCustomDataDlgAvatarId, m_Outside.File("cut.jpg"))
        .Answer(ui::IDYES)
        .Answer(ui::IDOK);
    CloseAll(script);
    Run(std::move(script));

    std::vector<std::string> failures;
    for (const std::string& box : Boxes())
        if (box.rfind("box \"", 0) == 0)
            failures.push_back(box);
    EXPECT_EQ(failures, (std::vector<std::string>{
                            Failure("Avatar import",
                                    "The file is damaged or of a kind the game does not read."),
                            Failure("Block skin import", "The picture is cut short."),
                            Failure("Avatar import", "The file is not a TGA or JPEG picture."),
                            Failure("Avatar import", "The picture is cut short.")}))
        << m_Ui.TranscriptText();
    EXPECT_EQ(FilesUnder(Avatars()),
              (std::vector<std::string>{"cut.dds", "damaged.dds", "pic.dds"}));
    EXPECT_EQ(ReadWholeFile(Avatars("cut.dds")), "old");
    EXPECT_EQ(FilesUnder(Skins()), std::vector<std::string>{"truncated.zip"});
    EXPECT_EQ(ReadWholeFile(Avatars("damaged.dds")), "old");
    EXPECT_EQ(ReadWholeFile(Skins("truncated.zip")), "old");
}

// Writes that fail (the file size limit of a child process that runs the flow): the failure box
// naming the folder that could not be written, no target, no temporary file, the confirmed game
// file kept.
TEST_F(PictureImportFlow, AFailedWriteLeavesTheGameFilesAsTheyWere) {
    fs::create_directories(Skins());
    fs::create_directories(Avatars());
    WriteWholeFile(Skins("banner.zip"), "old");
    const int code = RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {4 << 10, 4 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        ui::Script script = ToCustomData();
        Import(script, kCustomDataDlgBlockSkinId, Picture("banner.jpg"))
            .Answer(ui::IDYES)
            .Answer(ui::IDOK);
        Import(script, kCustomDataDlgAvatarId, Picture("wide.jpg")).Answer(ui::IDOK);
        CloseAll(script);
        m_Ui.Play(std::move(script));
        if (RunLauncher(m_Options) != 0)
            return 1;
        const std::vector<std::string> boxes = Boxes();
        const std::string cause = "The file could not be written in this folder: ";
        if (std::count(boxes.begin(), boxes.end(), Failure("Block skin import", cause + Skins())) !=
                1 ||
            std::count(boxes.begin(), boxes.end(), Failure("Avatar import", cause + Avatars())) !=
                1)
            return 2;
        return m_Ui.Finish() ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(FilesUnder(Skins()), std::vector<std::string>{"banner.zip"});
    EXPECT_EQ(ReadWholeFile(Skins("banner.zip")), "old");
    EXPECT_EQ(FilesUnder(Avatars()), std::vector<std::string>{});
}

} // namespace
