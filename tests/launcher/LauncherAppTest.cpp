/*
 * Tests the launcher's full start through a headless dialog script, then its configuration
 * services without a run, its main dialog alone, and the built program started under a virtual
 * display. Most tests use CLauncherFixture: they prepare the install folder (GPU table, registry,
 * configuration file, catalogues), queue a ui::Script of expected boxes, checks and clicks, run
 * the launcher, and then inspect the transcript lines, the files left behind and the globals that
 * must be released. A script is queued before the run and consumed in order, so each Answer must
 * match the next box the launcher shows. Several tests loop over cases on one fixture, so each
 * case first resets the files its result depends on.
 */
#include "core/base/ClassicLog.h"
#include "core/nod/MwCmdBufferCore.h"
#include "core/nod/MwEngine.h"
#include "launcher/ConfigDlg.h"
#include "launcher/MainDlg.h"
#include "platform/Clock.h"
#include "platform/SingleInstance.h"
#include "plug/PlugStart.h"
#include "tests/launcher/LauncherTestSupport.h"

#include <functional>
#include <sys/stat.h>

namespace {

using ui::Contains;
using ui::Exactly;

// Adds nothing to the fixture; it only groups the tests that run the whole launcher.
class LauncherRun : public CLauncherFixture {};

// Reads the language codes the application loaded into plain strings, so a script check can
// compare them with a vector; it is called from Expect callbacks, while the run is still live.
std::vector<std::string> Codes() {
    std::vector<std::string> codes;
    for (u32 i = 0; i < theApp.m_LanguageCodes.m_Count; ++i)
        codes.push_back(theApp.m_LanguageCodes[i].GetText());
    return codes;
}

// A fresh install: a GPU table with the adapter's row, a registry holding only a version, and no
// configuration file yet.
TEST_F(LauncherRun, FreshInstallShowsTheMainDialogAndExitStartsNothing) {
    // With the row present the bench path is skipped; FirstStartRunsTheBenchWhenTheAdapterHasNoRow
    // covers the table without it.
    WriteGpuTable(true);
    WriteRegistry("\"Version\"=\"0.0.1.0\"\n");
    std::vector<u32> engineOrder;
    // The engine order is captured inside the run because the engine manager is gone once it ends,
    // as the checks after the run require.
    Run(ui::Script()
            .Expect(
                [&](const ui::View&) {
                    for (u32 i = 0; i < g_MwEngineManager->m_Order.m_Count; ++i)
                        engineOrder.push_back(g_MwEngineManager->m_Order[i]->m_EngineId);
                    return Codes() == std::vector<std::string>{"en"};
                },
                "the catalogue list")
            .Expect(
                [](const ui::View& view) {
                    std::vector<std::string> texts;
                    // The ids are read in the same order as the expected texts: Play, Configure,
                    // Help, Update, Exit.
                    for (u32 id : {1u, 1027u, 1029u, 1028u, 2u})
                        texts.push_back(view.Item(kMainDlgTemplateId, id)->GetText());
                    return texts ==
                           std::vector<std::string>{"Play", "Configure", "Help", "Update", "Exit"};
                },
                "the buttons' texts")
            .In(kMainDlgTemplateId)
            .Click(ui::IDCANCEL));
    // The registration order; EnginesGoDownInReverseOrder checks that destruction runs the other
    // way.
    EXPECT_EQ(engineOrder, (std::vector<u32>{0x01000000, 0x0B000000, 0x12000000}));
    // Each of these lines must appear somewhere in the transcript; HasLine tests presence only,
    // not their order or neighbours.
    const std::vector<std::string> expected = {
        "open 102",
        "caption 102 \"Brisalde 1.0 en\"",
        "picture 102/1024 147 492x203",
        "move 102/1024 1,0 492x203",
    };
    for (const std::string& line : expected)
        EXPECT_TRUE(HasLine(line)) << line << "\n" << m_Ui.TranscriptText();
    EXPECT_TRUE(HasLine("close 102 -> IDCANCEL"));
    // No box at all: the defaults warn of nothing and were saved.
    for (const std::string& line : Lines())
        EXPECT_NE(line.rfind("box", 0), 0u) << line;
    // The file equals the fake writer's text for a default CSystemConfig, so the start made the
    // defaults and saved them.
    EXPECT_EQ(ReadWholeFile(ConfigFile()), CFakeConfigFile::Text(CSystemConfig()));
    // The game program logs a line when it starts; no line means Exit started nothing.
    EXPECT_TRUE(m_Install.LogLines().empty());
    // Everything let go: the engines, the core, the configuration.
    EXPECT_EQ(g_MwEngineManager, nullptr);
    EXPECT_EQ(CMwCmdBufferCore::GetSingleton(), nullptr);
    EXPECT_EQ(theApp.m_Config, nullptr);
    EXPECT_EQ(theApp.m_Direct3D, nullptr);
}

// The box lines of the transcript, in order.
std::vector<std::string> BoxLines(const std::vector<std::string>& lines) {
    std::vector<std::string> boxes;
    for (const std::string& line : lines)
        if (line.rfind("box \"", 0) == 0 || line.rfind("box owner", 0) == 0)
            boxes.push_back(line);
    return boxes;
}

// With no adapter the start stops at its first box, before the configuration, the registry or any
// engine is touched.
TEST_F(LauncherRun, WithoutAdapterTheStartEndsBeforeAnyEngine) {
    WriteGpuTable(true);
    const std::string registry =
        ReadWholeFile(m_Install.File("registry/Software/Vorel/Brisalde.reg"));
    // Built with std::nullopt and kept in scope for the whole run below.
    CFakeAdapter none(std::nullopt);
    Run(ui::Script().Answer(ui::IDOK));
    // The whole transcript is the one box and its answer: no dialog opens.
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"box \"Brisalde\" \"Could not find DirectX9\" MB_OK OK",
                                        "> answer IDOK", "box -> IDOK"}));
    EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
    EXPECT_EQ(ReadWholeFile(m_Install.File("registry/Software/Vorel/Brisalde.reg")), registry);
    // Zero loads and zero saves: the configuration was never touched.
    EXPECT_EQ(m_ConfigFile.m_Loads + m_ConfigFile.m_Saves, 0u);
    EXPECT_EQ(g_MwEngineManager, nullptr);
}

// Without a catalogue the launcher says so and takes "en" alone: its texts are its keys without
// their context, and the configuration's language list names that code's missing catalogue
// "<error>".
TEST_F(LauncherRun, WithoutCatalogueTheCodesAreEnglishOnly) {
    // The catalogues are removed, so the translation load fails and the launcher shows its box
    // first.
    WriteGpuTable(true);
    // With this version value the caption's version part is empty, which gives the double space in
    // the caption checked below and the trailing space in the box's caption.
    WriteRegistry("\"Version\"=\"0.\"\n");
    std::filesystem::remove_all(m_Install.File("GameData/Translations"));
    std::vector<std::string> languages;
    Run(ui::Script()
            .Answer(ui::IDOK, Exactly("Brisalde "),
                    Exactly("Can't find language translation datas !"))
            .Expect([](const ui::View&) { return Codes() == std::vector<std::string>{"en"}; },
                    "the codes are en alone")
            .In(kMainDlgTemplateId)
            .Click(kMainDlgConfigureId)
            .Expect(
                [&](const ui::View& view) {
                    const ui::Control* list = view.Item(kConfigDlgTemplateId, kConfigDlgLanguageId);
                    // The `list &&` guard keeps a missing list from being read; the check then
                    // returns false and the script fails on it.
                    for (i32 i = 0; list && i < list->GetCount(); ++i)
                        languages.push_back(list->GetItemText(i));
                    return list != nullptr;
                },
                "the language list")
            .In(kConfigDlgTemplateId)
            .Click(ui::IDCANCEL)
            .In(kMainDlgTemplateId)
            .Key(ui::Key::Escape));
    // The only code is "en", and its missing catalogue is listed as "<error>".
    EXPECT_EQ(languages, std::vector<std::string>{"<error>"});
    // The button shows its bare key, since no catalogue translates it.
    EXPECT_TRUE(HasLine("text 102/1027 \"Configure\"")) << m_Ui.TranscriptText();
    EXPECT_TRUE(HasLine("caption 102 \"Brisalde  en\"")) << m_Ui.TranscriptText();
    EXPECT_TRUE(HasLine("close 102 -> IDCANCEL"));
    EXPECT_TRUE(m_Install.LogLines().empty());
}

// When the adapter has no row in the table, the first start tells the player and runs the game's
// bench; a second box follows only when the row is still missing afterwards.
TEST_F(LauncherRun, FirstStartRunsTheBenchWhenTheAdapterHasNoRow) {
    const std::string first =
        "box \"Brisalde\" \"Your video card performance has not been found.\\r\\nA quick bench "
        "will be run.\" MB_OK OK";
    const std::string second =
        "box \"Brisalde\" \"Could not retrieve your graphic device performance.\\r\\nAutomatic "
        "graphic quality may be inadequate.\" MB_OK OK";
    // One start per case; SecondBox is the expected outcome, derived from the three inputs before
    // it.
    struct Case {
        const char* Name;
        bool TableBefore;   // the table exists, without the row, before the start
        bool Game;          // the game program is there
        bool GameWritesRow; // its bench writes the row
        bool SecondBox;
    };
    const Case cases[] = {
        {"the game makes the table", false, true, true, false},
        {"the game adds the row", true, true, true, false},
        {"the game writes nothing", true, true, false, true},
        {"no game", true, false, true, true},
    };
    // Every case resets the table, the game's log and the configuration, so no case sees what the
    // one before it left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CGameInstall& install = m_Install;
        std::filesystem::remove_all(install.File("GameData/GfxDevicePerfs.txt"));
        std::filesystem::remove(install.File("GameStandin.log"));
        std::filesystem::remove(ConfigFile());
        if (c.TableBefore)
            WriteGpuTable(false);
        // The game program's behaviour file: the adapter ids it reports and whether its bench
        // writes the row.
        install.SetBehaviour(
            std::string("gpu_vendor = 0x5A5A\ngpu_device = 0x0101\nwrite_gpuperf = ") +
            (c.GameWritesRow ? "1" : "0") + "\n");
        // In the "no game" case the program is removed; it is copied back at the end of the case
        // so later runs still have it.
        if (!c.Game)
            std::filesystem::remove(install.Game());
        ui::Script script;
        script.Answer(ui::IDOK, Exactly("Brisalde"), Contains("Your video card"));
        if (c.SecondBox)
            script.Answer(ui::IDOK, Exactly("Brisalde"), Contains("Could not retrieve"));
        script.In(kMainDlgTemplateId).Click(ui::IDCANCEL);
        // Captures the log written during this case's run only.
        CFileSinkWatch log;
        std::vector<std::string> boxes = BoxLines(RunAndTake(std::move(script)));
        std::vector<std::string> expected = {first};
        if (c.SecondBox)
            expected.push_back(second);
        EXPECT_EQ(boxes, expected);
        EXPECT_NE(log.Text().find("[Launcher] GpuPerf not found => run the bench\r\n"),
                  std::string::npos);
        if (c.Game) {
            // The bench starts the game from the install folder with "/bench" as its one argument,
            // and the game ends with status 0.
            const std::string start = "start \"" + install.Path().string() + "\" \"/bench\"";
            EXPECT_EQ(install.LogLines(), (std::vector<std::string>{start, "end 0"}));
        } else {
            std::filesystem::copy_file(ENGINE_GAME_STANDIN, install.Game());
            std::filesystem::permissions(install.Game(), std::filesystem::perms(0755));
        }
    }
}

// The targets of the open descriptors of the process running in the folder (the game), from
// procfs; empty when none runs there.
std::vector<std::string> DescriptorsOfProcessIn(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // Reading /proc through an error code: if it cannot be listed, the loop does not run and the
    // result is empty.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        // Only numeric entries are processes, and the test's own process is skipped, since it may
        // share the same working folder.
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(getpid()))
            continue;
        std::error_code ignored;
        // A process is matched by its working folder; a cwd link that cannot be read gives an
        // empty path, which never matches.
        if (fs::read_symlink(entry.path() / "cwd", ignored) != folder)
            continue;
        std::vector<std::string> targets;
        for (const fs::directory_entry& fd : fs::directory_iterator(entry.path() / "fd", ignored))
            targets.push_back(fs::read_symlink(fd.path(), ignored).string());
        // The first matching process is returned, along with the targets of its open descriptors;
        // unreadable links add empty strings.
        return targets;
    }
    return {};
}

// Play saves the configuration and starts the game; the launcher then ends while the game is still
// running.
TEST_F(LauncherRun, PlaySavesAndStartsTheGameThatOutlivesTheLauncher) {
    WriteGpuTable(true);
    // The 1500 ms delay keeps the game alive after the launcher has returned, so its descriptors
    // and the lock can be inspected.
    m_Install.SetBehaviour("gpu_vendor = 0x5A5A\ngpu_device = 0x0101\ndelay_ms = 1500\n");
    Run(ui::Script().In(kMainDlgTemplateId).Click(ui::IDOK));
    EXPECT_TRUE(HasLine("close 102 -> IDOK"));
    // Saved on the way (once while making the defaults, once for Play).
    EXPECT_EQ(m_ConfigFile.m_Saves, 2u);
    const std::string start = "start \"" + m_Install.Path().string() + "\"";
    // Waits until the game has logged its start line; the game runs detached, so that line appears
    // asynchronously.
    ASSERT_TRUE(WaitUntil([&] { return !m_Install.LogLines().empty(); }));
    EXPECT_EQ(m_Install.LogLines().front(), start);
    // The launcher has ended while the game runs: its lock is free, the game holds none of it.
    ASSERT_EQ(m_Install.LogLines().size(), 1u);
    const std::vector<std::string> descriptors = DescriptorsOfProcessIn(m_Install.Path());
    EXPECT_FALSE(descriptors.empty());
    for (const std::string& target : descriptors)
        EXPECT_EQ(target.find("VorelMutexUnique"), std::string::npos) << target;
    platform::SingleInstance second;
    // A new holder gets the lock at once, which shows the ended launcher released it.
    EXPECT_EQ(second.Acquire(kLauncherMutexName), platform::SingleInstance::State::Acquired);
    // The lock file lies in the install's run folder, which the fixture uses for the lock.
    EXPECT_EQ(second.GetPath(), m_Install.File("run/VorelMutexUnique.lock"));
    second.Release();
    // The game finally ends on its own with status 0.
    ASSERT_TRUE(WaitUntil([&] { return m_Install.LogLines().size() == 2; }));
    EXPECT_EQ(m_Install.LogLines()[1], "end 0");
}

// Play with a game program that cannot be run, then with none: the configuration is saved and
// the launcher ends as after a start, but the player is told first.
TEST_F(LauncherRun, PlayWithAGameThatCannotStartIsTold) {
    // The failure box comes after the main dialog has closed, and the configuration is still saved
    // first.
    WriteGpuTable(true);
    const std::string text = "The game could not be started:\n" + m_Install.Game();
    // The spoilers run in order on one install: first the program loses its exec bit, then it is
    // removed altogether.
    const std::pair<const char*, std::function<void()>> breaks[] = {
        {"not executable",
         [&] { std::filesystem::permissions(m_Install.Game(), std::filesystem::perms(0644)); }},
        {"missing", [&] { std::filesystem::remove(m_Install.Game()); }},
    };
    for (const auto& [name, spoil] : breaks) {
        SCOPED_TRACE(name);
        spoil();
        // Saves are counted across runs on this fixture, so only the increase made by this run is
        // checked.
        const u32 saves = m_ConfigFile.m_Saves;
        const std::vector<std::string> lines =
            RunAndTake(ui::Script()
                           .In(kMainDlgTemplateId)
                           .Click(ui::IDOK)
                           .Answer(ui::IDOK, Exactly("Brisalde en"), Exactly(text)));
        // The box is searched only after the close line, so it must come after the dialog ends.
        const auto closed = std::find(lines.begin(), lines.end(), "close 102 -> IDOK");
        ASSERT_NE(closed, lines.end()) << m_Ui.TranscriptText();
        EXPECT_NE(std::find(closed, lines.end(),
                            "box \"Brisalde en\" \"The game could not be started:\\n" +
                                m_Install.Game() + "\" MB_OK OK"),
                  lines.end())
            << m_Ui.TranscriptText();
        // Play saved even though the game did not start.
        EXPECT_GT(m_ConfigFile.m_Saves, saves);
    }
    // The game never ran in either case, so it logged nothing.
    EXPECT_TRUE(m_Install.LogLines().empty());
}

// Exit, Escape and the close box all end the dialog as IDCANCEL and start nothing.
TEST_F(LauncherRun, ExitEscapeAndTheCloseBoxStartNothing) {
    WriteGpuTable(true);
    const std::pair<const char*, ui::Script> endings[] = {
        {"Exit", ui::Script().In(kMainDlgTemplateId).Click(ui::IDCANCEL)},
        {"Escape", ui::Script().In(kMainDlgTemplateId).Key(ui::Key::Escape)},
        {"close box", ui::Script().In(kMainDlgTemplateId).Close()},
    };
    // The cases share one install: the first run finds no configuration and saves the defaults,
    // while the later ones load it.
    for (const auto& [name, script] : endings) {
        SCOPED_TRACE(name);
        const u32 saves = m_ConfigFile.m_Saves;
        const std::vector<std::string> lines = RunAndTake(script);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "close 102 -> IDCANCEL"), lines.end())
            << m_Ui.TranscriptText();
        // Only the first run saves: the defaults it made.
        EXPECT_EQ(m_ConfigFile.m_Saves, saves + (saves == 0 ? 1u : 0u));
    }
    EXPECT_TRUE(m_Install.LogLines().empty());
}

// With the single-instance lock already held, the launcher ends without a word and touches
// nothing.
TEST_F(LauncherRun, HeldLockEndsTheStartSilently) {
    WriteGpuTable(true);
    const std::string registry =
        ReadWholeFile(m_Install.File("registry/Software/Vorel/Brisalde.reg"));
    platform::SingleInstance first;
    ASSERT_EQ(first.Acquire(kLauncherMutexName), platform::SingleInstance::State::Acquired);
    // An empty script expects no box at all; one shown would go unanswered.
    Run(ui::Script());
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
    EXPECT_EQ(ReadWholeFile(m_Install.File("registry/Software/Vorel/Brisalde.reg")), registry);
    EXPECT_EQ(m_ConfigFile.m_Loads + m_ConfigFile.m_Saves, 0u);
}

// A folder stands where the configuration file should be, so each save fails; the launcher tells
// the player and goes on.
TEST_F(LauncherRun, ConfigurationThatCannotBeWrittenIsToldAndTheRunGoesOn) {
    WriteGpuTable(true);
    std::filesystem::create_directories(ConfigFile());
    // The first box comes from saving the defaults at start, the second from the save done for
    // Play.
    Run(ui::Script()
            .Answer(ui::IDOK, Exactly("Error : Can't write config. file"))
            .In(kMainDlgTemplateId)
            .Click(ui::IDOK)
            .Answer(ui::IDOK, Exactly("Error : Can't write config. file")));
    // The transcript writes the box's line breaks as escaped \n, so the expected line carries them
    // escaped.
    const std::string box =
        "box \"Error : Can't write config. file\" \"Can't write config settings "
        "to \\n" +
        ConfigFile() +
        "\\nPlease check that you're running the game where files can be "
        "write.\" MB_OK OK";
    EXPECT_EQ(BoxLines(Lines()), (std::vector<std::string>{box, box}));
    // Despite both failures, Play still starts the game, which logs its start and end lines.
    ASSERT_TRUE(WaitUntil([&] { return m_Install.LogLines().size() == 2; }));
}

// A stored configuration loads and is not written back when nothing changed; a read-only file gets
// its owner's write bit back.
TEST_F(LauncherRun, StoredConfigurationIsKeptAndMadeWritable) {
    WriteGpuTable(true);
    // A second start that changes nothing does not write the file again.
    Run(ui::Script().In(kMainDlgTemplateId).Click(ui::IDCANCEL));
    const std::string saved = ReadWholeFile(ConfigFile());
    EXPECT_EQ(saved, CFakeConfigFile::Text(CSystemConfig()));
    const auto written = std::filesystem::last_write_time(ConfigFile());
    // The file is made read-only between the two runs.
    chmod(ConfigFile().c_str(), 0444);
    Run(ui::Script().In(kMainDlgTemplateId).Click(ui::IDOK));
    EXPECT_EQ(ReadWholeFile(ConfigFile()), saved);
    // The same modification time shows Play did not rewrite the unchanged file.
    EXPECT_EQ(std::filesystem::last_write_time(ConfigFile()), written);
    // The owner's write bit is set again, even though nothing was written.
    EXPECT_EQ(ModeOf(ConfigFile()) & 0200, 0200u);
    // Across the two runs, only the second found a file to load.
    EXPECT_EQ(m_ConfigFile.m_Loads, 1u);
    ASSERT_TRUE(WaitUntil([&] { return m_Install.LogLines().size() == 2; }));
}

// A damaged configuration gives the defaults without any warning box, while a valid stored one
// loads quietly.
TEST_F(LauncherRun, DamagedConfigurationGivesTheDefaultsAndTheirWarnings) {
    WriteGpuTable(true);
    // A readable configuration whose values are all valid for the loader.
    WriteWholeFile(ConfigFile(), "config=1\nlanguage=en\nsafe=0\nvertex=1\ngdi=1\naa=2\n");
    // A stored configuration shows no warning.
    Run(ui::Script().In(kMainDlgTemplateId).Click(ui::IDCANCEL));
    EXPECT_TRUE(BoxLines(Lines()).empty());
    // Bytes the loader rejects; the defaults then replace them, and the damaged bytes are kept
    // aside.
    WriteWholeFile(ConfigFile(), "\x01\x02 damaged");
    Run(ui::Script().In(kMainDlgTemplateId).Click(ui::IDCANCEL));
    EXPECT_EQ(ReadWholeFile(ConfigFile()), CFakeConfigFile::Text(CSystemConfig()));
    EXPECT_EQ(ReadWholeFile(ConfigFile() + ".bad"), "\x01\x02 damaged");
    EXPECT_TRUE(BoxLines(Lines()).empty());
}

// The player's configuration is never overwritten because it did not load: a damaged file goes
// to its name + ".bad" (replacing an older one) before the defaults are saved in a new file.
// When it cannot go aside, nothing is written over it and the player is told.
TEST_F(LauncherRun, DamagedConfigurationIsMovedAsideBeforeTheDefaultsAreSaved) {
    WriteGpuTable(true);
    // Null file operations make the launcher write its own archive format.
    m_Options.ConfigFileOps = nullptr; // ".Zun" archives
    const std::string garbage = "\x07garbage!";
    // Confirms the literal is nine bytes: the hex escape stops at 'g', which is not a hex digit.
    ASSERT_EQ(garbage.size(), 9u);
    WriteWholeFile(ConfigFile(), garbage);
    // An older .bad file is in place, so the move must replace it.
    WriteWholeFile(ConfigFile() + ".bad", "an older damaged file");
    CFileSinkWatch log;
    Run(ui::Script().In(kMainDlgTemplateId).Click(ui::IDCANCEL));
    EXPECT_TRUE(BoxLines(Lines()).empty()) << m_Ui.TranscriptText();
    EXPECT_EQ(ReadWholeFile(ConfigFile() + ".bad"), garbage);
    const std::string saved = ReadWholeFile(ConfigFile());
    // A saved archive starts with these three bytes.
    EXPECT_EQ(saved.substr(0, 3), "ZUN");
    // The new file is readable and writable by its owner alone.
    EXPECT_EQ(ModeOf(ConfigFile()), 0600u);
    const std::string text = log.Text();
    const size_t line =
        text.find("[Launcher] The configuration that could not be loaded is kept as ");
    EXPECT_NE(line, std::string::npos) << text;
    // The logged path must end its line with the .bad name: the name is found exactly its own
    // length before the line's end.
    EXPECT_EQ(text.find("\\Default.SystemConfig.Zun.bad\r\n", line),
              text.find("\r\n", line) - std::strlen("\\Default.SystemConfig.Zun.bad"))
        << text;
    // The defaults saved load at the next start, which moves nothing.
    Run(ui::Script().In(kMainDlgTemplateId).Click(ui::IDOK));
    EXPECT_EQ(ReadWholeFile(ConfigFile()), saved);
    EXPECT_EQ(ReadWholeFile(ConfigFile() + ".bad"), garbage);

    // A folder in the way of the move: the damaged file stays as it is, and no save happens.
    WriteWholeFile(ConfigFile(), garbage);
    std::filesystem::remove(ConfigFile() + ".bad");
    std::filesystem::create_directories(ConfigFile() + ".bad/inside");
    // Both the start's save of the defaults and Play's save fail, and each failure shows a box.
    Run(ui::Script()
            .Answer(ui::IDOK, Exactly("Error : Can't write config. file"))
            .In(kMainDlgTemplateId)
            .Click(ui::IDOK)
            .Answer(ui::IDOK, Exactly("Error : Can't write config. file")));
    // The damaged bytes survive untouched, because nothing is written over a file that could not
    // be moved aside.
    EXPECT_EQ(ReadWholeFile(ConfigFile()), garbage);
    EXPECT_NE(log.Text().find("cannot be moved to "), std::string::npos) << log.Text();
}

// An archive saved by one start loads at the next; a cut file is replaced whole, and a folder in
// its place makes the save fail.
TEST_F(LauncherRun, ConfigurationArchiveRoundTrip) {
    WriteGpuTable(true);
    m_Options.ConfigFileOps = nullptr; // ".Zun" archives
    Run(ui::Script().In(kMainDlgTemplateId).Click(ui::IDCANCEL));
    ASSERT_TRUE(std::filesystem::is_regular_file(ConfigFile()));
    const std::string saved = ReadWholeFile(ConfigFile());
    const auto written = std::filesystem::last_write_time(ConfigFile());
    // Loaded back: no warning, no box, and Play leaves the unchanged file alone.
    Run(ui::Script().In(kMainDlgTemplateId).Click(ui::IDOK));
    EXPECT_TRUE(BoxLines(Lines()).empty()) << m_Ui.TranscriptText();
    EXPECT_EQ(ReadWholeFile(ConfigFile()), saved);
    // The modification time is unchanged: Play did not rewrite the loaded file.
    EXPECT_EQ(std::filesystem::last_write_time(ConfigFile()), written);
    ASSERT_TRUE(WaitUntil([&] { return m_Install.LogLines().size() == 2; }));

    // A truncated file gives the defaults, saved again whole.
    WriteWholeFile(ConfigFile(), saved.substr(0, saved.size() / 2));
    CFileSinkWatch log;
    Run(ui::Script().In(kMainDlgTemplateId).Click(ui::IDCANCEL));
    // The file saved again is byte for byte the first one, since both hold the defaults.
    EXPECT_EQ(ReadWholeFile(ConfigFile()), saved);
    EXPECT_NE(log.Text().find("Default.SystemConfig.Zun"), std::string::npos) << log.Text();

    // A folder in the file's place: the save fails and says so.
    std::filesystem::remove(ConfigFile());
    std::filesystem::create_directories(ConfigFile());
    Run(ui::Script()
            .Answer(ui::IDOK, Exactly("Error : Can't write config. file"))
            .In(kMainDlgTemplateId)
            .Click(ui::IDCANCEL));
    EXPECT_TRUE(std::filesystem::is_directory(ConfigFile()));
}

// A positive patch size in the registry asks the player about the update at start; any other value
// asks nothing.
TEST_F(LauncherRun, UpdateReminder) {
    WriteGpuTable(true);
    // Yes and No each show the same box, and neither clears the registry value.
    for (const int answer : {ui::IDYES, ui::IDNO}) {
        WriteRegistry("\"PatchAvailable\"=\"2000000\"\n");
        // 2000000 bytes divided by 1024 is 1953.125, and the box shows it as 1 954 kBytes.
        EXPECT_EQ(BoxLines(RunAndTake(ui::Script()
                                          .Answer(answer, Exactly("Brisalde"))
                                          .In(kMainDlgTemplateId)
                                          .Click(ui::IDCANCEL))),
                  (std::vector<std::string>{
                      "box owner 102 \"Brisalde\" \"Last time you connected to game server, an "
                      "update (1 954 kBytes) was available.\\nDo you want to check for this update "
                      "now ?\" MB_YESNO Yes|No"}));
        EXPECT_EQ(RegistryValue("PatchAvailable"), "2000000");
    }
    // Zero, text, a negative number and an empty value all show no box.
    for (const char* value : {"0", "abc", "-5", ""}) {
        WriteRegistry(std::string("\"PatchAvailable\"=\"") + value + "\"\n");
        EXPECT_TRUE(
            BoxLines(RunAndTake(ui::Script().In(kMainDlgTemplateId).Click(ui::IDCANCEL))).empty())
            << value;
    }
}

// A language change while the main dialog is open updates its buttons when UpdateTexts is called.
TEST_F(LauncherRun, OpenMainDialogIsTranslatedAgainAfterALanguageChange) {
    WriteGpuTable(true);
    // A French catalogue with the language's own name and the five button texts.
    WriteCatalogue("fr", {{"|I18NInternal|English", "Fran\xc3\xa7"
                                                    "ais"},
                          {"Play", "Jouer"},
                          {"Configure", "Configurer"},
                          {"Help", "Aide"},
                          {"Update", "Mise \xc3\xa0 jour"},
                          {"Exit", "Quitter"}});
    Run(ui::Script()
            .Expect(
                [](const ui::View& view) {
                    return view.Item(kMainDlgTemplateId, ui::IDOK)->GetText() == "Play";
                },
                "English first")
            .Expect(
                [](const ui::View&) {
                    // The translation is loaded and the dialog's texts are updated from inside the
                    // run, as a language change would do.
                    GetSystemEngine()->LoadTranslation("fr");
                    static_cast<CMainDlg*>(theApp.m_pMainWnd)->UpdateTexts();
                    return true;
                },
                "the language changes")
            .Expect(
                [](const ui::View& view) {
                    std::vector<std::string> texts;
                    for (u32 id : {1u, 1027u, 1029u, 1028u, 2u})
                        texts.push_back(view.Item(kMainDlgTemplateId, id)->GetText());
                    return texts == std::vector<std::string>{"Jouer", "Configurer", "Aide",
                                                             "Mise \xc3\xa0 jour", "Quitter"};
                },
                "the buttons in French")
            .In(kMainDlgTemplateId)
            .Click(ui::IDCANCEL));
    // The change reaches the transcript as a text line for the Play button.
    EXPECT_TRUE(HasLine("text 102/1 \"Jouer\"")) << m_Ui.TranscriptText();
}

// The launcher's services on a configuration, without a run.
class LauncherConfig : public HeadlessUiTest {
protected:
    // A fresh configuration, held by one reference, is installed before each test; the destructor
    // releases it and nulls the pointer so later tests start without one.
    LauncherConfig() {
        theApp.m_Config = new CSystemConfig;
        theApp.m_Config->AddRef();
    }
    ~LauncherConfig() override {
        theApp.m_Config->Release();
        theApp.m_Config = nullptr;
    }
};

// The confirmation shows one box per risky choice of the active display part: OK only at startup,
// OK or Cancel otherwise; a Cancel ends it with false.
TEST_F(LauncherConfig, Warnings) {
    const std::string tnl = "You chose to force software TnL";
    const std::string gdi = "You chose to enable both antialiasing";
    struct Case {
        u32 SafeMode; // the safe part warns of nothing
        u32 VertexProcess;
        u32 FullscreenGdi;
        u32 Antialiasing;
        bool Startup;
        // Answers and Boxes line up by index, one per expected box.
        std::vector<int> Answers; // one per box shown, in order
        std::vector<std::string> Boxes;
        bool Result;
    };
    const Case cases[] = {
        {0, 0, 0, 0, true, {}, {}, true},
        {0, 1, 0, 0, true, {ui::IDOK}, {tnl}, true},
        {0, 2, 1, 2, true, {ui::IDOK, ui::IDOK}, {tnl, gdi}, true},
        {0, 0, 1, 0, false, {}, {}, true},
        {0, 0, 1, 4, false, {ui::IDOK}, {gdi}, true},
        {0, 0, 1, 4, false, {ui::IDCANCEL}, {gdi}, false},
        {0, 1, 1, 4, false, {ui::IDCANCEL}, {tnl}, false},
        {0, 1, 1, 4, false, {ui::IDOK, ui::IDCANCEL}, {tnl, gdi}, false},
        // Safe mode: the safe part decides, the normal part's values do not count.
        {1, 1, 1, 4, false, {}, {}, true},
    };
    // The safe part's values are zeroed in every case, so outside safe mode only the normal part's
    // values decide.
    for (const Case& c : cases) {
        CSystemConfig& config = *theApp.m_Config;
        config.m_IsSafeMode = c.SafeMode;
        config.m_DisplaySafe->m_VertexProcess = 0;
        config.m_DisplaySafe->m_EnableFullscreenGDI = 0;
        config.m_Display->m_VertexProcess = c.VertexProcess;
        config.m_Display->m_EnableFullscreenGDI = c.FullscreenGdi;
        config.m_Display->m_Antialiasing = c.Antialiasing;
        // Only the transcript lines added by this case are examined.
        const size_t before = m_Ui.Transcript().size();
        ui::Script script;
        for (size_t i = 0; i < c.Answers.size(); ++i)
            script.Answer(c.Answers[i], Exactly("Warning"), Contains(c.Boxes[i]));
        // The answers are queued before the call, because the boxes are shown while it runs.
        m_Ui.Play(std::move(script));
        // Called with a null owner window, so the boxes have no owner and their lines start with
        // `box "`.
        EXPECT_EQ(theApp.ConfirmConfigWarnings(nullptr, c.Startup), c.Result);
        std::vector<std::string> boxes;
        for (size_t i = before; i < m_Ui.Transcript().size(); ++i)
            if (m_Ui.Transcript()[i].rfind("box \"", 0) == 0) {
                const std::string& line = m_Ui.Transcript()[i];
                // At startup a box offers OK only; otherwise it offers OK and Cancel.
                EXPECT_NE(line.find(c.Startup ? " MB_OK OK" : " MB_OKCANCEL OK|Cancel"),
                          std::string::npos)
                    << line;
                boxes.push_back(line);
            }
        EXPECT_EQ(boxes.size(), c.Boxes.size());
        // The confirmation only asks: the display values are left as they were.
        EXPECT_EQ(config.m_Display->m_VertexProcess, c.VertexProcess);
    }
}

// Each reset kind is applied to a display part whose vertex process was set to 2; only kinds -1
// and 0 bring it back to 0.
TEST_F(LauncherConfig, ResetKinds) {
    struct Case {
        i32 Kind;
        u32 VertexProcessAfter;
        u32 SafeVertexProcessAfter;
    };
    // Only the display group (and everything) resets the display; no kind touches the safe part.
    const Case cases[] = {{-2, 2, 2}, {-1, 0, 2}, {0, 0, 2}, {1, 2, 2},
                          {2, 2, 2},  {3, 2, 2},  {4, 2, 2}, {5, 2, 2}};
    for (const Case& c : cases) {
        // Both parts are set to 2 before every case, so a 0 afterwards can only come from the
        // reset.
        theApp.m_Config->m_Display->m_VertexProcess = 2;
        theApp.m_Config->m_DisplaySafe->m_VertexProcess = 2;
        theApp.ResetConfigToDefaults(c.Kind);
        EXPECT_EQ(theApp.m_Config->m_Display->m_VertexProcess, c.VertexProcessAfter) << c.Kind;
        EXPECT_EQ(theApp.m_Config->m_DisplaySafe->m_VertexProcess, c.SafeVertexProcessAfter)
            << c.Kind;
    }
}

// Watches nods for their destruction, in order.
class CDestructionWatch : public CMwNod {
public:
    // Records the name under which the nod is reported and registers the watch as its dependant,
    // so its destruction is signalled here.
    void Watch(CMwNod* nod, u32 name) {
        m_Names.emplace_back(nod, name);
        nod->AddDependant(this);
    }
    // Appends the watched nod's name each time a watched nod is destroyed; if a nod was watched
    // twice, its name is appended once per entry.
    void OnDependencyDestroyed(CMwNod* nod) override {
        for (const auto& [watched, name] : m_Names)
            if (watched == nod)
                m_Order.push_back(name);
    }

    std::vector<std::pair<CMwNod*, u32>> m_Names;
    std::vector<u32> m_Order;
};

// The engines are destroyed in the reverse of their registration order, and the manager and the
// command core go with them.
TEST_F(LauncherRun, EnginesGoDownInReverseOrder) {
    WriteGpuTable(true);
    CDestructionWatch watch;
    std::vector<u32> registered;
    Run(ui::Script()
            .Expect(
                [&](const ui::View&) {
                    const CMwEngineManager& manager = *g_MwEngineManager;
                    for (u32 i = 0; i < manager.m_Order.m_Count; ++i) {
                        registered.push_back(manager.m_Order[i]->m_EngineId);
                        // Each engine is named by the top byte of its id: 0x12000000 >> 24 gives
                        // 18, 0x0B000000 gives 11, 0x01000000 gives 1.
                        watch.Watch(manager.m_Order[i], manager.m_Order[i]->m_EngineId >> 24);
                    }
                    return true;
                },
                "the engines")
            .In(kMainDlgTemplateId)
            .Click(ui::IDCANCEL));
    EXPECT_EQ(registered, (std::vector<u32>{0x01000000, 0x0B000000, 0x12000000}));
    // 18, 11, 1 is the registration order reversed.
    EXPECT_EQ(watch.m_Order, (std::vector<u32>{18, 11, 1}));
    EXPECT_EQ(g_MwEngineManager, nullptr);
    EXPECT_EQ(CMwCmdBufferCore::GetSingleton(), nullptr);
}

// The Plug library's warnings go to the launcher's NoOp while it runs; the output before comes
// back after.
TEST_F(LauncherRun, PlugMessagesGoToTheNoOpWhileItRuns) {
    WriteGpuTable(true);
    // The output in effect before the run; it must be restored exactly once the run ends.
    const PlugMessageOutput before = GetPlugMessageOutput();
    PlugMessageOutput during = nullptr;
    Run(ui::Script()
            .Expect(
                [&](const ui::View&) {
                    during = GetPlugMessageOutput();
                    return true;
                },
                "the Plug message output")
            .In(kMainDlgTemplateId)
            .Click(ui::IDCANCEL));
    EXPECT_EQ(during, &NoOp);
    EXPECT_NE(before, &NoOp);
    EXPECT_EQ(GetPlugMessageOutput(), before);
}

// The counter value returned by TestCounter, once that function is installed as the counter
// source; the test moves it by hand.
i64 s_TestCounter = 0;
i64 TestCounter() {
    return s_TestCounter;
}

TEST_F(LauncherRun, TheComputerClockFollowsTheDialogsTime) {
    WriteGpuTable(true);
    platform::CounterSource previous = nullptr;
    u32 before = 0;
    Run(ui::Script()
            .Expect(
                [&](const ui::View&) {
                    // Starts from the real counter's current value, so the clock does not jump
                    // when the source is switched.
                    s_TestCounter = platform::CounterNow();
                    previous = platform::SetCounterSource(&TestCounter);
                    before = *CMwCmdBufferCore::GetSingleton()->m_ComputerClock.GetMsPtr();
                    // 250,000,000 counter units are expected to move the clock word by exactly 250
                    // ms.
                    s_TestCounter += 250 * i64(1000000);
                    return true;
                },
                "time moves 250 ms")
            .Expect(
                [&](const ui::View&) {
                    return *CMwCmdBufferCore::GetSingleton()->m_ComputerClock.GetMsPtr() ==
                           before + 250;
                },
                "the clock word moved with it")
            .In(kMainDlgTemplateId)
            .Click(ui::IDCANCEL));
    // The earlier counter source is restored after the run, because the source is global.
    platform::SetCounterSource(previous);
}

// The main dialog alone, without a run (no engine, no configuration).
class MainDialog : public HeadlessUiTest {
protected:
    // The registry is redirected into a temporary folder; the resources are registered before each
    // test and registered again afterwards, which puts back any picture a test replaced.
    MainDialog() : m_Registry("ENGINE_REGISTRY_DIR", m_Folder.File("registry").c_str()) {
        RegisterMainDlgResources();
    }
    ~MainDialog() override { RegisterMainDlgResources(); }

    CTempFolder m_Folder;
    CScopedEnvVar m_Registry;
};

TEST_F(MainDialog, WithoutItsPictureThePictureStaysEmptyAndInPlace) {
    // Registers empty picture data for the main dialog's picture.
    ui::RegisterPicture(kMainDlgPictureResource, {});
    CMainDlg dialog;
    m_Ui.Play(ui::Script().In(kMainDlgTemplateId).Click(ui::IDCANCEL));
    EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
    // The picture control is reported with no picture.
    EXPECT_NE(
        std::find(m_Ui.Transcript().begin(), m_Ui.Transcript().end(), "picture 102/1024 147 none"),
        m_Ui.Transcript().end())
        << m_Ui.TranscriptText();
    // With no picture, nothing is moved: the control keeps its template place.
    for (const std::string& line : m_Ui.Transcript())
        EXPECT_NE(line.rfind("move ", 0), 0u) << line;
}

// The picture linked into the launcher, as ImageMagick reads it: a BMP of 492 x 203 pixels in 8
// bits.
TEST(MainDialogPicture, ShippedPictureIs492x203) {
    // ImageMagick's identify prints width, height, depth and format.
    EXPECT_EQ(RunCommand("identify -format '%w %h %z %m' " + std::string(ENGINE_TEST_SOURCE_DIR) +
                         "/launcher/resources/LauncherPicture.bmp"),
              "492 203 8 BMP3");
}

// The launcher program itself, started by the shell under a virtual display.
class LauncherProgram : public testing::Test {
protected:
    // Puts a copy of the built program, executable, in a temporary install folder with its data,
    // run and registry folders.
    LauncherProgram() {
        std::filesystem::create_directories(m_Install.File("GameData"));
        std::filesystem::create_directories(m_Install.File("run"));
        std::filesystem::create_directories(m_Install.File("registry"));
        std::filesystem::copy_file(ENGINE_LAUNCHER_PROGRAM, m_Install.File("BrisaldeLauncher"));
        std::filesystem::permissions(m_Install.File("BrisaldeLauncher"),
                                     std::filesystem::perms(0755));
    }

    // Runs the program from the root folder with the environment pointed into the install
    // folder; its exit status.
    int Start(const std::string& wrapper, std::string& output) {
        // The program saves its pictures into the snap folder; timeout caps the run at 60 s, and
        // xvfb-run -a picks a free display.
        std::filesystem::create_directories(m_Install.File("snap"));
        return Run("BRISALDE_UI_SNAPSHOT=" + m_Install.File("snap") +
                       " timeout 60 xvfb-run -a -s '-screen 0 1280x1024x24' " + wrapper + " " +
                       m_Install.File("BrisaldeLauncher"),
                   output);
    }

    // Runs the command from the root folder with the environment pointed into the install
    // folder; its exit status, and its standard output and error in `output`.
    int Run(const std::string& command, std::string& output) {
        // Starting from the root folder means the program must find its install folder by itself;
        // the environment points the runtime and registry folders into the install folder.
        const std::string line = "cd / && XDG_RUNTIME_DIR=" + m_Install.File("run") +
                                 " ENGINE_REGISTRY_DIR=" + m_Install.File("registry") +
                                 // LeakSanitizer: what the X, font and FLTK libraries keep.
                                 " LSAN_OPTIONS=suppressions=" + ENGINE_TEST_SOURCE_DIR +
                                 "/tests/platform/fltk/lsan.supp:print_suppressions=0 " + command +
                                 " 2>&1";
        output.clear();
        // A failed popen returns -1 with empty output.
        FILE* pipe = popen(line.c_str(), "r");
        if (!pipe)
            return -1;
        char chunk[4096];
        size_t got;
        // Reads until end of stream; standard error comes through too, redirected by the 2>&1 at
        // the end of the command.
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, got);
        const int status = pclose(pipe);
        // The exit status of the shell line, or -1 when it did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    CGameInstall m_Install;
};

TEST_F(LauncherProgram, SecondInstanceEndsAtOnce) {
    // util-linux flock holds the lock while the program starts.
    std::string output;
    // flock holds the lock file while it runs the wrapped program, so the program finds it taken.
    EXPECT_EQ(Start("flock " + m_Install.File("run/VorelMutexUnique.lock"), output), 0) << output;
    EXPECT_EQ(output, "Another launcher is running.\n");
    // Nothing was written: no registry key, no configuration and no picture.
    EXPECT_TRUE(std::filesystem::is_empty(m_Install.File("registry")));
    EXPECT_FALSE(std::filesystem::exists(m_Install.File("Default.SystemConfig.Zun")));
    EXPECT_TRUE(std::filesystem::is_empty(m_Install.File("snap")));
}

// The demo's picture of the main dialog (run.sh without a display): saved and its path printed;
// with another launcher running, none is made: the launcher says why, the script exits with 1
// and the picture of the earlier run stays.
TEST_F(LauncherProgram, TheDemoPictureIsKeptWhenNoneIsMade) {
    // The demo script takes the program and a pictures folder.
    const std::string script = std::string(ENGINE_TEST_SOURCE_DIR) +
                               "/apps/launcher/demo/snapshot.sh " +
                               m_Install.File("BrisaldeLauncher") + " " + m_Install.File("pics");
    const std::string picture = m_Install.File("pics/102.png");
    std::string output;
    // The first run saves the main dialog's picture and prints its path.
    EXPECT_EQ(Run("timeout 60 " + script, output), 0) << output;
    EXPECT_EQ(output, "The main dialog: " + picture + "\n");
    const std::string made = ReadWholeFile(picture);
    // Under a held lock the launcher ends with 0, but the script reports failure with 1.
    EXPECT_EQ(Run("timeout 60 flock " + m_Install.File("run/VorelMutexUnique.lock") + " " + script,
                  output),
              1);
    EXPECT_EQ(output, "Another launcher is running.\n"
                      "The main dialog was not saved (the launcher ended with status 0).\n"
                      "The picture of an earlier run stays: " +
                          picture + "\n");
    // The earlier picture is left byte for byte as it was.
    EXPECT_EQ(ReadWholeFile(picture), made);
    // No staging folder is left behind.
    EXPECT_FALSE(std::filesystem::exists(m_Install.File("pics.new")));
}

TEST_F(LauncherProgram, ShowsTheMainDialogFromItsOwnFolder) {
    std::string output;
    // An empty wrapper runs the program directly under the virtual display.
    EXPECT_EQ(Start("", output), 0) << output;
    // The program prints the path of the picture it saved.
    EXPECT_NE(output.find(m_Install.File("snap/102.png")), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(m_Install.File("snap/102.png")));
    // The registry key the launcher works under is made in the redirected folder.
    EXPECT_TRUE(std::filesystem::exists(m_Install.File("GameData")));
}

} // namespace
