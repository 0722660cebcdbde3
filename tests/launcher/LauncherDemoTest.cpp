// The demo install that run.sh lays out (apps/launcher/demo/make-demo.sh): its catalogues pass
// msgfmt's checks and hold the same keys, the launcher started in it finds its catalogues, its
// adapter and the adapter's GPU table row and has no reason for a box, in English and in French,
// and a second layout keeps what the demo's runs made.
#include "launcher/AdvancedDlg.h"
#include "launcher/ConfigDlg.h"
#include "launcher/DisplayTabDlg.h"
#include "launcher/MainDlg.h"
#include "platform/gpu/HlslHelperCompiler.h"
#include "tests/launcher/LauncherTestSupport.h"

#include <cctype>
#include <sstream>
#include <unistd.h>

namespace {

using ui::Contains;

// The demo's sources: make-demo.sh, which lays out the install, and the en.po and fr.po catalogues
// that the first test checks directly.
const std::string kDemoSource = std::string(ENGINE_TEST_SOURCE_DIR) + "/apps/launcher/demo";

class LauncherDemo : public HeadlessUiTest {
protected:
    // Members start in declaration order, and m_Demo is declared after m_Folder but before the
    // variables built from it. Reordering those fields would hand them an empty path. The registry
    // and the adapter file point into the laid-out demo, the runtime folder is the temporary
    // folder itself, and LC_ALL is pinned to C.
    LauncherDemo()
        : m_Demo(m_Folder.File("demo")),
          m_Registry("ENGINE_REGISTRY_DIR", (m_Demo + "/registry").c_str()),
          m_Runtime("XDG_RUNTIME_DIR", m_Folder.Path().c_str()),
          m_AdapterFile("BRISALDE_ADAPTER_FILE", (m_Demo + "/GfxAdapter.txt").c_str()),
          m_Locale("LC_ALL", "C"), m_Checksum(0x12345678) {
        // Kept so that Start, the bench test and the destructor can return to it after running the
        // launcher from inside the demo.
        m_OldFolder = std::filesystem::current_path();
        m_Options.SystemHost.HostFacts = &FakeHostFacts;
    }
    // Runs before the members are destroyed, so the working folder leaves the temporary folder
    // before m_Folder, declared first and destroyed last, goes away.
    ~LauncherDemo() override {
        // The translator is global; unloading it stops one test's catalogues from lingering into
        // the next.
        g_ClassicTranslator.Unload();
        std::filesystem::current_path(m_OldFolder);
        platform::SetCommandLine(std::u16string());
    }

    // Calling this a second time over the same folder is what
    // SecondLayoutRefreshesTheProgramsAndKeepsWhatTheRunsMade checks.
    void Layout() const {
        RunCommand(kDemoSource + "/make-demo.sh " + ENGINE_LAUNCHER_PROGRAM + " " +
                   ENGINE_GAME_STANDIN + " " + ENGINE_HLSL_HELPER_PROGRAM + " " + m_Demo);
    }

    // The launcher started in the demo folder (headless) until its main dialog ends on Exit;
    // the transcript lines of the run.
    std::vector<std::string> Start() {
        // The launcher looks for its data relative to the working folder and to its own program
        // named on the command line, so both point into the demo.
        std::filesystem::current_path(m_Demo);
        platform::SetCommandLine(std::u16string(u"\"")
                                     .append(platform::FromHostPath(m_Demo + "/BrisaldeLauncher"))
                                     .append(u"\""));
        // The transcript grows across runs; counting it first lets Start return only this run's
        // lines.
        const size_t before = m_Ui.Transcript().size();
        // Start's own steps check the language codes on the first view and then press Exit on the
        // main dialog. A script played just before Start, as in
        // TheFirstLookSelectsOnlyWhatTheAdapterCanUse, has its steps run before this Exit in the
        // same launcher run.
        m_Ui.Play(ui::Script()
                      .Expect(
                          [](const ui::View&) {
                              const auto& codes = theApp.m_LanguageCodes;
                              return codes.m_Count == 2 &&
                                     codes[0].GetText() == std::string("en") &&
                                     codes[1].GetText() == std::string("fr");
                          },
                          "both catalogues found")
                      .In(kMainDlgTemplateId)
                      .Click(ui::IDCANCEL));
        EXPECT_EQ(RunLauncher(m_Options), 0);
        std::filesystem::current_path(m_OldFolder);
        return std::vector<std::string>(m_Ui.Transcript().begin() + std::ptrdiff_t(before),
                                        m_Ui.Transcript().end());
    }

    // A path inside the demo, for example Demo("GameData/GfxDevicePerfs.txt").
    std::string Demo(const std::string& name) const { return m_Demo + "/" + name; }

    CTempFolder m_Folder;
    std::string m_Demo;
    CScopedEnvVar m_Registry;
    CScopedEnvVar m_Runtime;
    CScopedEnvVar m_AdapterFile;
    CScopedEnvVar m_Locale;
    CConfigRecords m_Records;
    CKnownExeChecksum m_Checksum;
    // Carries the fake host facts into every RunLauncher call of the fixture.
    SLauncherOptions m_Options;
    std::filesystem::path m_OldFolder;
};

TEST_F(LauncherDemo, CataloguesPassMsgfmtsChecksAndHoldTheSameKeys) {
    for (const char* code : {"en", "fr"}) {
        const std::string po = kDemoSource + "/" + code + ".po";
        RunCommand("msgfmt --check --statistics -o /dev/null " + po);
        EXPECT_NE(ReadWholeFile(po).find("msgid \"|I18NInternal|English\""), std::string::npos)
            << po;
    }
    // msgcmp: every key of the second file is in the first.
    RunCommand("msgcmp " + kDemoSource + "/en.po " + kDemoSource + "/fr.po");
    // msgcmp only checks one direction, so it runs both ways to make the two files hold exactly
    // the same keys.
    RunCommand("msgcmp " + kDemoSource + "/fr.po " + kDemoSource + "/en.po");
    // The English words are words: no translation is an identifier alone ("VeryLow"), and the
    // entries of a list (keys with a context, "|DisplayPreset|VeryHigh Quality") join no two
    // words ("VeryHigh Quality"). Other texts may name a driver feature ("ColorWriteMask").
    std::istringstream english(ReadWholeFile(kDemoSource + "/en.po"));
    bool listEntry = false;
    for (std::string line; std::getline(english, line);) {
        // listEntry keeps the kind of the most recent msgid, so the msgstr that follows is judged
        // by it.
        if (line.rfind("msgid \"", 0) == 0)
            listEntry = line.rfind("msgid \"|", 0) == 0;
        // Only single-line msgstr entries are checked; continuation lines do not start with
        // msgstr. A line shorter than 9 characters cannot hold `msgstr ""`.
        if (line.rfind("msgstr \"", 0) != 0 || line.size() < 9)
            continue;
        // Drops the 8 characters of `msgstr "` and the closing quote, so `msgstr "Very Low"` gives
        // "Very Low".
        const std::string text = line.substr(8, line.size() - 9);
        // A text with no space, % or backslash counts as one word. For example, "ColorWriteMask"
        // alone fails, but "Uses ColorWriteMask" passes outside a list.
        const bool oneWord = text.find_first_of(" %\\") == std::string::npos;
        bool joined = false;
        // joined is set by any lowercase letter followed by an uppercase one: in "VeryLow", y then
        // L.
        for (size_t i = 1; i < text.size(); ++i)
            joined = joined || (std::islower(u8(text[i - 1])) && std::isupper(u8(text[i])));
        EXPECT_FALSE((oneWord || listEntry) && joined) << text;
    }
}

// A transcript line starting with "box" records a message box the run showed.
bool HasBox(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.rfind("box", 0) == 0; });
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(LauncherDemo, StartsWithoutABoxInEnglishAndInFrench) {
    Layout();
    std::vector<std::string> lines = Start();
    EXPECT_FALSE(HasBox(lines)) << m_Ui.TranscriptText();
    // Each expected line must match a transcript line exactly.
    EXPECT_TRUE(Has(lines, "caption 102 \"Brisalde 1.0 en\"")) << m_Ui.TranscriptText();
    EXPECT_TRUE(Has(lines, "text 102/1027 \"Configure\"")) << m_Ui.TranscriptText();
    EXPECT_TRUE(Has(lines, "picture 102/1024 147 492x203")) << m_Ui.TranscriptText();
    // The adapter's row was found: no bench ran.
    EXPECT_FALSE(std::filesystem::exists(Demo("GameStandin.log")));
    EXPECT_TRUE(std::filesystem::is_regular_file(Demo("Default.SystemConfig.Zun")));

    // A player whose language is French: a new configuration takes it from the registry.
    std::filesystem::remove(Demo("Default.SystemConfig.Zun"));
    WriteWholeFile(Demo("registry/Software/Vorel/Brisalde.reg"),
                   "[HKEY_CURRENT_USER\\Software\\Vorel\\Brisalde]\n\"Version\"=\"0.0.1.0\"\n"
                   "\"Language\"=\"fr\"\n");
    lines = Start();
    EXPECT_FALSE(HasBox(lines)) << m_Ui.TranscriptText();
    EXPECT_TRUE(Has(lines, "caption 102 \"Brisalde 1.0 fr\"")) << m_Ui.TranscriptText();
    for (const char* line :
         {"text 102/1 \"Jouer\"", "text 102/1027 \"Configurer\"", "text 102/1029 \"Aide\"",
          "text 102/1028 \"Mise \xC3\xA0 jour\"", "text 102/2 \"Quitter\""})
        EXPECT_TRUE(Has(lines, line)) << line << "\n" << m_Ui.TranscriptText();
    EXPECT_FALSE(std::filesystem::exists(Demo("GameStandin.log")));
}

// The demo adapter can use every setting the configuration and the Display page first show:
// no selected entry is marked " (N/A)", in English and in French.
TEST_F(LauncherDemo, TheFirstLookSelectsOnlyWhatTheAdapterCanUse) {
    Layout();
    // Each pass removes the configuration and rewrites the registry, so both languages start from
    // a new configuration.
    for (const char* language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        std::filesystem::remove(Demo("Default.SystemConfig.Zun"));
        WriteWholeFile(Demo("registry/Software/Vorel/Brisalde.reg"),
                       std::string("[HKEY_CURRENT_USER\\Software\\Vorel\\Brisalde]\n"
                                   "\"Version\"=\"0.0.1.0\"\n\"Language\"=\"") +
                           language + "\"\n");
        std::vector<std::string> selected;
        // The inner check runs later, during the launcher run. templateId is copied because the
        // outer call's parameter is gone by then, while selected is captured by reference so its
        // entries survive.
        const auto keep = [&](u32 templateId) {
            return [&, templateId](const ui::View& view) {
                // Only visible lists count; the selected entry of each is taken as shown, so "
                // (N/A)" would appear in its text.
                for (const ui::Control& control : view.Find(templateId)->Controls())
                    if (control.Kind() == ui::ControlKind::ComboList && control.IsVisible())
                        selected.push_back(control.GetItemText(control.GetCurSel()));
                return true;
            };
        };
        // Configure, read its lists, open Advanced, read the Display page's lists, then cancel
        // both dialogs; Start adds the Exit click.
        m_Ui.Play(ui::Script()
                      .In(kMainDlgTemplateId)
                      .Click(kMainDlgConfigureId)
                      .Expect(keep(kConfigDlgTemplateId), "the configuration's lists")
                      .In(kConfigDlgTemplateId)
                      .Click(kConfigDlgAdvancedId)
                      .Expect(keep(kDisplayTabTemplateId), "the Display page's lists")
                      .In(kAdvancedDlgTemplateId)
                      .Click(ui::IDCANCEL)
                      .In(kConfigDlgTemplateId)
                      .Click(ui::IDCANCEL));
        Start();
        // The two pages together show at least 10 visible lists, so an empty collection cannot
        // pass the loop below.
        EXPECT_GE(selected.size(), 10u);
        for (const std::string& entry : selected)
            EXPECT_EQ(entry.find("(N/A)"), std::string::npos) << entry;
    }
}

// The launcher's HLSL compiles run in the helper program installed beside it, which works from
// there.
TEST_F(LauncherDemo, HelperProgramInstalledBesideTheLauncher) {
    Layout();
    const std::string helper = Demo(std::string(platform::kHlslHelperProgramName));
    ASSERT_TRUE(std::filesystem::is_regular_file(helper));
    // The layout must leave the helper executable, not just present.
    EXPECT_EQ(access(helper.c_str(), X_OK), 0);
    platform::HlslHelperCompiler compiler;
    compiler.SetProgram(helper);
    platform::HlslCompileRequest request;
    request.Text = "float4 vsMain(float4 p : POSITION) : POSITION { return p; }\n";
    request.Entry = "vsMain";
    request.Profile = "vs_2_0";
    const platform::HlslCompileResult result = compiler.Compile(request);
    EXPECT_EQ(result.Code, 0u) << result.Errors;
    // On Linux, /proc/<pid>/exe names the program the process runs, proving the compile used the
    // installed helper rather than another copy.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(compiler.Pid()) + "/exe"),
              std::filesystem::path(helper));
}

TEST_F(LauncherDemo, TheStandInsBenchWritesTheRowTheLayoutWrote) {
    Layout();
    const std::string table = ReadWholeFile(Demo("GameData/GfxDevicePerfs.txt"));
    // The table is removed so the first start finds no row for the adapter and runs the bench.
    std::filesystem::remove(Demo("GameData/GfxDevicePerfs.txt"));
    // The first start finds no row and runs the bench, whose row is the layout's.
    m_Ui.Play(ui::Script()
                  .Answer(ui::IDOK, Contains("Brisalde"), Contains("Your video card"))
                  .In(kMainDlgTemplateId)
                  .Click(ui::IDCANCEL));
    std::filesystem::current_path(m_Demo);
    platform::SetCommandLine(std::u16string(u"\"")
                                 .append(platform::FromHostPath(Demo("BrisaldeLauncher")))
                                 .append(u"\""));
    EXPECT_EQ(RunLauncher(m_Options), 0);
    std::filesystem::current_path(m_OldFolder);
    // The rewritten table must equal the laid-out one byte for byte.
    EXPECT_EQ(ReadWholeFile(Demo("GameData/GfxDevicePerfs.txt")), table);
}

TEST_F(LauncherDemo, SecondLayoutRefreshesTheProgramsAndKeepsWhatTheRunsMade) {
    Layout();
    const std::vector<std::string> kept = {"Default.SystemConfig.Zun", "GameStandin.txt",
                                           "GameStandin.log",
                                           "registry/Software/Vorel/Brisalde.reg"};
    // Each file gets a marker text that a relayout would overwrite if it replaced the file.
    for (const std::string& name : kept)
        WriteWholeFile(Demo(name), "the player's " + name + "\n");
    // Program files are stale on purpose; the second layout must replace them with the build's.
    WriteWholeFile(Demo("BrisaldeLauncher"), "an older launcher");
    WriteWholeFile(Demo("Brisalde"), "an older game");
    Layout();
    for (const std::string& name : kept)
        EXPECT_EQ(ReadWholeFile(Demo(name)), "the player's " + name + "\n");
    EXPECT_EQ(ReadWholeFile(Demo("BrisaldeLauncher")), ReadWholeFile(ENGINE_LAUNCHER_PROGRAM));
    EXPECT_EQ(ReadWholeFile(Demo("Brisalde")), ReadWholeFile(ENGINE_GAME_STANDIN));
    // Mask 0111 requires the execute bit for owner, group and others alike.
    EXPECT_EQ(ModeOf(Demo("Brisalde")) & 0111, 0111u);
    for (const char* name : {"GameData/Translations/en.mo", "GameData/Translations/fr.mo",
                             "GameData/Tracks/Replays/Bench.Replay.Zun", "TechnicalFaq_en.html",
                             "TechnicalFaq_fr.html", "GfxAdapter.txt"})
        EXPECT_TRUE(std::filesystem::is_regular_file(Demo(name))) << name;
}

} // namespace
