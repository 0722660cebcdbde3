// The configuration dialog in a real window: shown in French (the longest texts) and in English
// over a configuration and the fake adapter's modes, saved as a picture by the backend's snapshot
// mode (ImageMagick's import), then closed. The picture has the template's size in pixels, and
// the Save button's text keeps clear of its box's edge and of its return arrow. A copy goes to
// the folder named by BRISALDE_TEST_PICTURES, for a person to look at.
#include "core/base/ClassicTranslator.h"
#include "launcher/ConfigDlg.h"
#include "launcher/LauncherApp.h"
#include "platform/DisplayModes.h"
#include "platform/ui/fltk/FltkBackend.h"
#include "system/config/GpuInfo.h"
#include "system/config/SystemConfig.h"
#include "tests/launcher/fltk/LauncherWindowSupport.h"
#include "tests/platform/fltk/FltkTestSupport.h"
#include "tests/support/FakeAdapter.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The grey levels (0 to 255) of a rectangle of a picture, row by row, as ImageMagick reads them;
// empty when it cannot.
std::vector<u8> GreyPixels(const std::string& path, const ui::Rect& rect) {
    const std::string command = "convert '" + path + "' -crop " + std::to_string(rect.Width()) +
                                "x" + std::to_string(rect.Height()) + "+" +
                                std::to_string(rect.Left) + "+" + std::to_string(rect.Top) +
                                " +repage -colorspace gray -depth 8 gray:-";
    std::vector<u8> pixels;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<u8, 4096> chunk{};
        for (size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
            pixels.insert(pixels.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(got));
        if (pclose(pipe) != 0)
            pixels.clear();
    }
    return pixels;
}

// Where the dark pixels (the text, then the return arrow) of a default button lie, inside its
// box's 2-pixel edge, from its left edge: the first dark column, and the widest run of columns
// without one between the first and the last.
struct SButtonInk {
    int FirstColumn = -1;
    int WidestGap = 0;
};
SButtonInk ButtonInk(const std::vector<u8>& pixels, int width, int height) {
    constexpr int Edge = 2;
    constexpr u8 Dark = 100;
    SButtonInk ink;
    int gap = 0;
    for (int x = Edge; x < width - Edge; ++x) {
        bool dark = false;
        for (int y = Edge; y < height - Edge; ++y)
            dark = dark || pixels[size_t(y) * size_t(width) + size_t(x)] < Dark;
        if (!dark) {
            ++gap;
            continue;
        }
        if (ink.FirstColumn < 0)
            ink.FirstColumn = x;
        else
            ink.WidestGap = std::max(ink.WidestGap, gap);
        gap = 0;
    }
    return ink;
}

TEST(ConfigDlgWindow, ShowsAtTheTemplateSize) {
    fltktest::TempFolder folder;
    const GpuInfo oldGpu = g_GpuInfo;
    g_GpuInfo.DesktopWidth = 1280;
    g_GpuInfo.DesktopHeight = 1024;
    g_GpuInfo.DesktopBytesPerPixel = 4;
    CFakeAdapter adapter;
    theApp.m_Direct3D = new platform::DisplayModes;
    ASSERT_TRUE(theApp.m_Direct3D->Open());
    theApp.m_LanguageCodes.Add(CClassicString("en"));
    theApp.m_LanguageCodes.Add(CClassicString("fr"));
    theApp.m_Config = new CSystemConfig;
    theApp.m_Config->AddRef();
    theApp.m_Config->m_LanguageCode.Assign("fr");
    theApp.m_Config->m_Display->m_Size = {1280, 1024};
    theApp.m_Config->m_Display->m_FullScreen = 1;
    RegisterConfigDlgResources();

    for (const std::string language : {"fr", "en"}) {
        SCOPED_TRACE(language);
        if (language == "fr")
            ASSERT_TRUE(launchertest::LoadFrench(folder.Path()));
        else
            g_ClassicTranslator.Unload();
        const std::string snapshots = folder.Path() + "/" + language;
        {
            ui::fltk::FltkBackend backend({snapshots});
            CConfigDlg dialog;
            EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
        }
        const std::string picture = snapshots + "/137.png";
        const fltktest::PictureFacts facts = fltktest::Identify(picture);
        EXPECT_TRUE(facts.Read) << picture;
        EXPECT_EQ(facts.Width, 285);
        EXPECT_EQ(facts.Height, 375);
        EXPECT_GT(facts.Colours, 2);
        // Save ("Enregistrer", the widest default button's text): four pixels of the face at
        // least between the box's 2-pixel edge and the text, and three clear columns between the
        // text and the arrow.
        const ui::Rect save = ui::DuToPixels(5, 210, 56, 14);
        const std::vector<u8> pixels = GreyPixels(picture, save);
        ASSERT_EQ(pixels.size(), size_t(save.Width()) * size_t(save.Height()));
        const SButtonInk ink = ButtonInk(pixels, save.Width(), save.Height());
        EXPECT_GE(ink.FirstColumn, 2 + 4);
        EXPECT_GE(ink.WidestGap, 3);
        if (language == "fr")
            launchertest::KeepPicture(picture);
    }

    theApp.m_Config->Release();
    theApp.m_Config = nullptr;
    theApp.m_LanguageCodes.FreeItems();
    delete theApp.m_Direct3D;
    theApp.m_Direct3D = nullptr;
    g_GpuInfo = oldGpu;
    g_ClassicTranslator.Unload();
}

} // namespace
