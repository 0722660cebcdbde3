#include "launcher/import/CustomDataDlg.h"

#include "launcher/HelpDlg.h"
#include "launcher/MainDlg.h"
#include "platform/ShellOpen.h"
#include "tests/launcher/ConfigBodyFile.h"
#include "tests/launcher/LauncherTestSupport.h"
#include "tests/launcher/import/ImportFlowSupport.h"
#include "tests/system/SystemTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

namespace {

// The files under a folder, relative, sorted; the launcher's configuration and run lock left out.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(entry.path(), folder).string();
        if (!entry.is_directory() && name != "Default.SystemConfig.Zun" && name.rfind("run/", 0))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CustomDataFlow : public CLauncherFixture {
protected:
    CustomDataFlow() : m_Previous(platform::SetShellOpener(&platform::RecordShellOpen)) {
        m_Options.ConfigFileOps = &m_File;
        WriteGpuTable(true);
        RunCommand(std::string("msgfmt --check -o ") +
                   m_Install.File("GameData/Translations/fr.mo") + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/launcher/data/fr.po");
        auto* config = new CSystemConfig;
        config->AddRef();
        config->m_LanguageCode.Assign("fr");
        WriteWholeFile(ConfigFile(), CConfigBodyFile::Body(*config));
        config->Release();
    }
    ~CustomDataFlow() override { platform::SetShellOpener(m_Previous); }

    CConfigBodyFile m_File;
    platform::ShellOpener m_Previous;
};

// The help dialog's Custom data button: the dialog's texts, and its folder buttons, which make
// the data folder's sub-folders and hand them to the desktop.
TEST_F(CustomDataFlow, TextsAndFolderButtons) {
    std::string caption;
    std::map<u32, std::string> texts;
    bool avatarsMade = false;
    ui::Script script;
    script.In(kMainDlgTemplateId)
        .Click(kMainDlgHelpId)
        .In(kHelpDlgTemplateId)
        .Click(kHelpDlgCustomDataId)
        .Expect(
            [&](const ui::View& view) {
                const ui::Dialog* dialog = view.Find(kCustomDataDlgTemplateId);
                caption = dialog->GetWindowText();
                for (const ui::Control& control : dialog->Controls())
                    texts[control.Id()] = control.GetText();
                return true;
            },
            "the dialog's texts")
        .In(kCustomDataDlgTemplateId)
        .Click(kCustomDataDlgAvatarsId)
        .Expect(
            [&](const ui::View&) {
                avatarsMade =
                    std::filesystem::is_directory(m_Install.File("GameData/Skins/Avatars"));
                return true;
            },
            "the avatars' folder")
        .In(kCustomDataDlgTemplateId)
        .Click(kCustomDataDlgChallengesId)
        .Click(kCustomDataDlgReplaysId)
        .Click(kCustomDataDlgCampaignsId)
        .Click(kCustomDataDlgCarSkinsId);
    script.Click(ui::IDOK)
        .In(kHelpDlgTemplateId)
        .Click(ui::IDOK)
        .In(kMainDlgTemplateId)
        .Click(ui::IDCANCEL);
    Run(std::move(script));

    EXPECT_EQ(caption, "Vos donn\xc3\xa9"
                       "es");
    const std::map<u32, std::string> expected = {
        {ui::IDOK, "Valider"},
        {kCustomDataDlgImportGroupId, "Importer des donn\xc3\xa9"
                                      "es"},
        {kCustomDataDlgBrowseGroupId, "Ouvrir un dossier"},
        {kCustomDataDlgAvatarId, "Avatar"},
        {kCustomDataDlgBlockSkinId, "Habillage de bloc"},
        {kCustomDataDlgGeometryId, "Forme de voiture"},
        {kCustomDataDlgMusicId, "Convertir une musique"},
        {kCustomDataDlgChallengesId, "D\xc3\xa9"
                                     "fis"},
        {kCustomDataDlgReplaysId, "Ralentis"},
        {kCustomDataDlgCampaignsId, "Campagnes"},
        {kCustomDataDlgAvatarsId, "Avatars"},
        {kCustomDataDlgCarSkinsId, "Habillages de voitures"},
    };
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(avatarsMade);

    // Each folder button hands its folder, made first, to the desktop with "explore".
    std::vector<std::string> shown;
    for (const std::string& line : Lines())
        if (line.rfind("shell ", 0) == 0)
            shown.push_back(line);
    std::vector<std::string> expectedShell;
    for (const char* folder : {"Skins/Avatars", "Tracks/Challenges", "Tracks/Replays",
                               "Tracks/Campaigns", "Skins/Vehicles"}) {
        EXPECT_TRUE(
            std::filesystem::is_directory(m_Install.File(std::string("GameData/") + folder)))
            << folder;
        expectedShell.push_back("shell explore " +
                                m_Install.File(std::string("GameData/") + folder) + "/");
    }
    EXPECT_EQ(shown, expectedShell) << m_Ui.TranscriptText();
    EXPECT_TRUE(HasLine("open 151 owner 152"));
    EXPECT_TRUE(HasLine("close 151 -> IDOK"));
    EXPECT_TRUE(HasLine("close 152 -> IDOK"));
}

// A desktop without a program for folders: each folder button says so in a box owned by the
// dialog, with the folder's path (made all the same). A folder that could not be made (a file
// stands where "GameData" would be) is named as such.
int NoFolderOpener(std::string_view, const std::string&) {
    return platform::kShellNoOpener;
}

TEST_F(CustomDataFlow, FolderButtonsSayWhenNoProgramShowsTheFolder) {
    platform::SetShellOpener(&NoFolderOpener);
    ui::Script script = importflow::ToCustomData();
    script.In(kCustomDataDlgTemplateId)
        .Click(kCustomDataDlgAvatarsId)
        .Answer(ui::IDOK)
        .Expect(
            [&](const ui::View&) {
                std::filesystem::remove_all(m_Install.File("GameData"));
                WriteWholeFile(m_Install.File("GameData"), "not a folder");
                return true;
            },
            "a file in the data folder's place")
        .In(kCustomDataDlgTemplateId)
        .Click(kCustomDataDlgReplaysId)
        .Answer(ui::IDOK);
    importflow::CloseAll(script);
    Run(std::move(script));

    EXPECT_EQ(importflow::BoxLines(Lines()),
              (std::vector<std::string>{
                  "box owner 151 \"Vos donn\xc3\xa9"
                  "es\" \"Ce dossier n'a pas pu \xc3\xaatre affich\xc3\xa9, aucun programme de ce "
                  "bureau n'ouvre les dossiers :\\r\\n" +
                      m_Install.File("GameData/Skins/Avatars/") + "\" MB_OK|MB_ICONERROR OK",
                  "box owner 151 \"Vos donn\xc3\xa9"
                  "es\" \"Ce dossier n'a pas pu \xc3\xaatre cr\xc3\xa9\xc3\xa9 :\\r\\n" +
                      m_Install.File("GameData/Tracks/Replays/") + "\" MB_OK|MB_ICONERROR OK"}))
        << m_Ui.TranscriptText();
}

// Every import button runs its import: each opens the open-file dialog of its kind, in the
// catalogue's words, and a cancel ends it with nothing made (no data folder, no box, nothing
// beside the sources).
TEST_F(CustomDataFlow, EveryImportButtonOpensItsChooser) {
    const std::vector<std::string> installBefore = FilesIn(m_Install.Path().string());
    ui::Script script = importflow::ToCustomData();
    for (const u32 button : {kCustomDataDlgAvatarId, kCustomDataDlgBlockSkinId,
                             kCustomDataDlgGeometryId, kCustomDataDlgMusicId})
        script.In(kCustomDataDlgTemplateId).Click(button).CancelFile();
    importflow::CloseAll(script);
    Run(std::move(script));

    std::vector<std::string> shown;
    for (const std::string& line : Lines())
        if (line.rfind("box ", 0) == 0 || line.rfind("file ", 0) == 0)
            shown.push_back(line);
    const std::string folder = " folder \"" + m_Install.Path().string() + "/\" flags 0x1804";
    const std::string images = "filter \"images files (*.tga,*.jpg)\" \"*.tga;*.jpg\" ext \"jpg\"";
    EXPECT_EQ(
        shown,
        (std::vector<std::string>{
            "file owner 151 title \"Importer une image comme avatar\" " + images + folder,
            "file -> none",
            "file owner 151 title \"Importer une image comme habillage de bloc\" " + images +
                folder,
            "file -> none",
            "file owner 151 title \"Importer une forme de voiture\" filter \"geometry files "
            "(*.3ds)\" \"*.3ds\" ext \"3ds\"" +
                folder,
            "file -> none",
            "file owner 151 title \"Convertir un fichier ogg\" filter \"music files (*.ogg)\" "
            "\"*.ogg\" ext \"ogg\"" +
                folder,
            "file -> none"}))
        << m_Ui.TranscriptText();
    EXPECT_EQ(FilesIn(m_Install.Path().string()), installBefore);
    EXPECT_FALSE(std::filesystem::exists(m_Install.File("GameData/Skins")));
}

// The car geometry import in French: the success box and the failure box in the catalogue's
// words, with no owner.
TEST_F(CustomDataFlow, GeometryImportInFrench) {
    CTempFolder outside;
    WriteWholeFile(outside.File("car.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    WriteWholeFile(outside.File("car.txt"), "v 0 0 0\n");
    ui::Script script = importflow::ToCustomData();
    for (const char* source : {"car.obj", "car.txt"})
        script.In(kCustomDataDlgTemplateId)
            .Click(kCustomDataDlgGeometryId)
            .ChooseFile(outside.File(source))
            .Answer(ui::IDOK);
    importflow::CloseAll(script);
    Run(std::move(script));

    std::vector<std::string> shown;
    for (const std::string& line : Lines())
        if (line.rfind("box ", 0) == 0 && line.rfind("box -> ", 0) != 0)
            shown.push_back(line);
    EXPECT_EQ(
        shown,
        (std::vector<std::string>{
            "box \"Import de forme r\xc3\xa9ussi\" \"Votre forme de voiture a \xc3\xa9t\xc3\xa9 "
            "convertie dans le fichier\\r\\n" +
                outside.File("car.Solid.Zun") +
                "\\r\\n\\r\\nPour l'utiliser dans le jeu, renommez ce fichier et "
                "copiez-le\\r\\ndans un fichier d'habillage de voiture (.zip), sous l'un de "
                "ces noms :\\r\\n\\\"MainBody.Solid.Zun\\\" est la forme basse "
                "r\xc3\xa9solution\\r\\n\\\"MainBodyHigh.Solid.Zun\\\" est la forme haute "
                "r\xc3\xa9solution\" MB_OK OK",
            "box \"Import de forme\" \"L'import de la forme a \xc3\xa9"
            "chou\xc3\xa9\\r\\nCe fichier n'est pas un mod\xc3\xa8le 3DS ou OBJ.\" "
            "MB_OK|MB_ICONERROR OK"}))
        << m_Ui.TranscriptText();
}

// The music conversion in French: the open-file dialog's title, the replace question, the success
// box and the failure boxes in the catalogue's words, with the line that names what failed.
TEST_F(CustomDataFlow, MusicConversionInFrench) {
    CTempFolder outside;
    WriteWholeFile(outside.File("song.ogg"), "OggS bytes");
    WriteWholeFile(outside.File(".ogg"), "OggS bytes");
    WriteWholeFile(outside.File("tune.ogg"), "ogg bytes");
    const std::string music = m_Install.File("GameData/Skins/ChallengeMusics/");
    std::filesystem::create_directories(music);
    WriteWholeFile(music + "song.mux", "old");
    ui::Script script;
    script.In(kMainDlgTemplateId)
        .Click(kMainDlgHelpId)
        .In(kHelpDlgTemplateId)
        .Click(kHelpDlgCustomDataId)
        .In(kCustomDataDlgTemplateId)
        .Click(kCustomDataDlgMusicId)
        .ChooseFile(outside.File("song.ogg"))
        .Answer(ui::IDYES)
        .Answer(ui::IDOK)
        .In(kCustomDataDlgTemplateId)
        .Click(kCustomDataDlgMusicId)
        .ChooseFile(outside.File(".ogg"))
        .Answer(ui::IDOK)
        .In(kCustomDataDlgTemplateId)
        .Click(kCustomDataDlgMusicId)
        .ChooseFile(outside.File("tune.ogg"))
        .Answer(ui::IDOK)
        .In(kCustomDataDlgTemplateId)
        .Click(ui::IDOK)
        .In(kHelpDlgTemplateId)
        .Click(ui::IDOK)
        .In(kMainDlgTemplateId)
        .Click(ui::IDCANCEL);
    Run(std::move(script));

    std::vector<std::string> shown;
    for (const std::string& line : Lines())
        if ((line.rfind("box ", 0) == 0 && line.rfind("box -> ", 0) != 0) ||
            line.rfind("file owner", 0) == 0)
            shown.push_back(line);
    const std::string conversion = "\"Conversion de musique\" ";
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "file owner 151 title \"Convertir un fichier ogg\" filter \"music files "
                         "(*.ogg)\" \"*.ogg\" ext \"ogg\" folder \"" +
                             m_Install.Path().string() + "/\" flags 0x1804",
                         "box owner 151 " + conversion +
                             "\"Ces donn\xc3\xa9"
                             "es existent d\xc3\xa9j\xc3\xa0 dans un fichier du jeu :\\r\\n" +
                             music + "song.mux\\r\\nVoulez-vous le remplacer ?\" MB_YESNO Yes|No",
                         "box owner 151 " + conversion +
                             "\"Votre musique a \xc3\xa9t\xc3\xa9 convertie :\\r\\n" + music +
                             "song.mux\\r\\n\" MB_OK OK",
                         "file owner 151 title \"Convertir un fichier ogg\" filter \"music files "
                         "(*.ogg)\" \"*.ogg\" ext \"ogg\" folder \"" +
                             m_Install.Path().string() + "/\" flags 0x1804",
                         "box " + conversion +
                             "\"La conversion de la musique a \xc3\xa9"
                             "chou\xc3\xa9\" MB_OK|MB_ICONERROR OK",
                         "file owner 151 title \"Convertir un fichier ogg\" filter \"music files "
                         "(*.ogg)\" \"*.ogg\" ext \"ogg\" folder \"" +
                             m_Install.Path().string() + "/\" flags 0x1804",
                         "box " + conversion +
                             "\"La conversion de la musique a \xc3\xa9"
                             "chou\xc3\xa9\\r\\nCe fichier n'est pas une musique OGG.\" "
                             "MB_OK|MB_ICONERROR OK"}))
        << m_Ui.TranscriptText();
    EXPECT_EQ(ReadWholeFile(music + "song.mux").size(), 10u + 14u);
    EXPECT_FALSE(std::filesystem::exists(music + "tune.mux"));
}

// Base names are matched literally, ASCII letters without regard to case: the name itself or
// the name, a dot and anything.
TEST(ImportBaseMatch, LiteralNamesIgnoringAsciiCase) {
    struct Case {
        std::u16string base;
        std::u16string name;
        bool match;
    };
    const Case cases[] = {
        {u"Me", u"Me", true},
        {u"Me", u"me.DDS", true},
        {u"Me", u"Me.tar.gz", true},
        {u"Me", u"ME.", true},
        {u"Me", u"Mee.dds", false},
        {u"Me", u"xMe.dds", false},
        {u"Me", u"Me_.dds", false},
        {u"Me", u"M", false},
        {u"Me", u"", false},
        {u"*", u"*", true},
        {u"*", u"*.x", true},
        {u"*", u"a.x", false},
        {u"*", u"x", false},
        {u"?", u"a", false},
        {u"?", u"?.mux", true},
        {u"a[b", u"a[b.mux", true},
        {u"a[b", u"ab.mux", false},
        {u"a[b", u"b.mux", false},
        {u"\u00c9", u"\u00e9.mux", false},
        {u"\u00e9", u"\u00e9.mux", true},
        {std::u16string(1, char16_t(0xDCFF)), std::u16string(1, char16_t(0xDCFF)) + u".txt", true},
    };
    for (const Case& c : cases) {
        const CClassicWideString base(c.base.c_str());
        const CClassicWideString name(c.name.c_str());
        EXPECT_EQ(IsImportBaseMatch(name, base), c.match) << Narrow(base) << " / " << Narrow(name);
    }
}

// The custom-data dialog, its import buttons running the first steps of an import of their kind
// (1106 geometry, 1109 avatar, 1110 block skin, 1111 music): the open-file dialog, then the
// target checks, each run kept. A source given beforehand skips the open-file dialog (the layer
// never answers a name with wildcards).
class CImportProbe : public CCustomDataDlg {
public:
    struct SRun {
        u32 Kind = kImportKindNone;
        bool Chosen = false;
        std::string Source;
        bool Prepared = false;
        std::string Target;
        std::vector<std::string> Replaced;
    };
    std::vector<SRun> m_Runs;
    std::optional<CClassicWideString> m_GivenSource;
    bool m_RunGeometry = false;

protected:
    void OnCommand(u32 id, i32 code) override {
        static const std::map<u32, u32> kinds = {{kCustomDataDlgGeometryId, kImportKindGeometry},
                                                 {kCustomDataDlgAvatarId, kImportKindAvatar},
                                                 {kCustomDataDlgBlockSkinId, kImportKindBlockSkin},
                                                 {kCustomDataDlgMusicId, kImportKindMusic}};
        const auto found = kinds.find(id);
        if (code != ui::BN_CLICKED || found == kinds.end()) {
            CCustomDataDlg::OnCommand(id, code);
            return;
        }
        // The geometry import runs whole: it checks its source itself.
        if (found->second == kImportKindGeometry && m_RunGeometry) {
            OnImportGeometry();
            return;
        }
        SRun run;
        m_ImportKind = run.Kind = found->second;
        CClassicWideString source(u"untouched");
        if (m_GivenSource) {
            source = *m_GivenSource;
            run.Chosen = true;
        } else {
            run.Chosen = ChooseImportFiles(source);
        }
        run.Source = Narrow(source);
        if (run.Chosen && run.Kind != kImportKindGeometry) {
            SImportTarget target;
            run.Prepared = PrepareImportTarget(target, source);
            run.Target = Narrow(target.Path);
            for (const CClassicWideString& replaced : target.Replaced)
                run.Replaced.push_back(Narrow(replaced));
        }
        m_Runs.push_back(run);
    }
};

// The probe over an install folder of its own, and a folder outside it for the sources.
class ImportTargetChecks : public HeadlessUiTest {
protected:
    ImportTargetChecks() : m_OldInstall(theApp.m_InstallFolder) {
        RegisterCustomDataDlgResources();
        theApp.m_InstallFolder = m_Install.Engine();
    }
    ~ImportTargetChecks() override { theApp.m_InstallFolder = m_OldInstall; }

    // Runs the probe with the steps addressed to it; the runs it kept.
    std::vector<CImportProbe::SRun> RunProbe(const std::function<void(ui::Script&)>& steps,
                                             std::optional<CClassicWideString> given = {},
                                             bool runGeometry = false) {
        CImportProbe probe;
        probe.m_GivenSource = std::move(given);
        probe.m_RunGeometry = runGeometry;
        ui::Script script;
        script.In(kCustomDataDlgTemplateId);
        steps(script);
        script.In(kCustomDataDlgTemplateId).Click(ui::IDOK);
        m_Ui.Play(std::move(script));
        EXPECT_EQ(probe.DoModal(), ui::IDOK);
        return probe.m_Runs;
    }

    bool HasTranscriptLine(const std::string& line) const {
        const std::vector<std::string>& lines = m_Ui.Transcript();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string Data(const std::string& name) const { return m_Install.File("GameData/" + name); }
    std::string DataEngine(const std::string& name) const {
        return Narrow(m_Install.Engine("GameData/" + name));
    }

    CTempFolder m_Install;
    CTempFolder m_Outside;
    CClassicWideString m_OldInstall;
};

// The open-file dialog of each kind, owned by the dialog, in the install folder: cancelled, no
// source and nothing made; confirmed, the file's engine path. A path too long for the platform's
// buffer is refused, the dialog staying open until the player cancels.
TEST_F(ImportTargetChecks, OpenFileDialogOfEveryKind) {
    struct Row {
        u32 Button;
        const char* Title;
        const char* Filter; // description and patterns
        const char* Extension;
        const char* Source;
    };
    const Row rows[] = {
        {kCustomDataDlgGeometryId, "Import car geometry", "\"geometry files (*.3ds)\" \"*.3ds\"",
         "3ds", "car.3ds"},
        {kCustomDataDlgAvatarId, "Import image as avatar",
         "\"images files (*.tga,*.jpg)\" \"*.tga;*.jpg\"", "jpg", "face.tga"},
        {kCustomDataDlgBlockSkinId, "Import image as block skin",
         "\"images files (*.tga,*.jpg)\" \"*.tga;*.jpg\"", "jpg", "wall.jpg"},
        {kCustomDataDlgMusicId, "Convert ogg file", "\"music files (*.ogg)\" \"*.ogg\"", "ogg",
         "song.ogg"},
    };
    const std::string longFolder = m_Outside.File(std::string(240, 'd'));
    std::filesystem::create_directories(longFolder);
    WriteWholeFile(longFolder + "/long.ogg", "x");
    for (const Row& row : rows)
        WriteWholeFile(m_Outside.File(row.Source), "x");
    bool madeByCancels = true;
    const std::vector<CImportProbe::SRun> runs = RunProbe([&](ui::Script& script) {
        for (const Row& row : rows)
            script.Click(row.Button).CancelFile();
        script.Expect(
            [&](const ui::View&) {
                madeByCancels = std::filesystem::exists(Data(""));
                return true;
            },
            "nothing made");
        script.In(kCustomDataDlgTemplateId);
        for (const Row& row : rows)
            script.Click(row.Button).ChooseFile(m_Outside.File(row.Source));
        script.In(kCustomDataDlgTemplateId)
            .Click(kCustomDataDlgMusicId)
            .ChooseFile(longFolder + "/long.ogg")
            .CancelFile();
    });
    EXPECT_FALSE(madeByCancels);

    ASSERT_EQ(runs.size(), 9u);
    std::vector<std::string> opened;
    for (const std::string& line : m_Ui.Transcript())
        if (line.rfind("file owner ", 0) == 0)
            opened.push_back(line);
    ASSERT_EQ(opened.size(), 9u) << m_Ui.TranscriptText();
    const std::string folder = m_Install.Path().string() + "/";
    for (size_t i = 0; i < 4; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.Title);
        const std::string line = std::string("file owner 151 title \"") + row.Title + "\" filter " +
                                 row.Filter + " ext \"" + row.Extension + "\" folder \"" + folder +
                                 "\" flags 0x1804";
        EXPECT_EQ(opened[i], line);
        EXPECT_EQ(opened[4 + i], line);
        EXPECT_EQ(runs[i].Kind, i);
        EXPECT_FALSE(runs[i].Chosen);
        EXPECT_EQ(runs[i].Source, "untouched");
        EXPECT_EQ(runs[4 + i].Kind, i);
        EXPECT_TRUE(runs[4 + i].Chosen);
        EXPECT_EQ(runs[4 + i].Source, Narrow(m_Outside.Engine(row.Source)));
    }
    EXPECT_FALSE(runs[8].Chosen);
    EXPECT_EQ(runs[8].Source, "untouched");
    EXPECT_TRUE(
        HasTranscriptLine("file refused \"" + longFolder + "/long.ogg\": the path is too long"))
        << m_Ui.TranscriptText();
}

// Each kind's target: its folder under the data folder, made at once, and the base name (up to
// the first dot) with the kind's extension. Every file of the base name, with any extension and
// in sub-folders too, is asked about in the listing's order taken the first, then the last moved
// into its place; after Yes answers the target takes the last one's folder and spelling, and the
// files are only handed back, never removed here.
TEST_F(ImportTargetChecks, TargetsAndReplaceQuestions) {
    for (const char* name : {"My.Car.tga", "My.Car.jpg", "My.Car.ogg", "Me.jpg"})
        WriteWholeFile(m_Outside.File(name), "x");
    std::filesystem::create_directories(Data("Skins/Avatars/Old"));
    std::filesystem::create_directories(Data("Skins/Avatars/Zed"));
    for (const char* name : {"Me.txt", "Old/ME.dds", "Zed/me", "Mee.dds", "Old/xMe.dds"})
        WriteWholeFile(Data(std::string("Skins/Avatars/") + name), "old");
    const std::string question =
        "This data already exists as a game file :\r\n%1\r\nDo you want to replace it ?";
    const auto asked = [&](const std::string& file) {
        std::string text = question;
        text.replace(text.find("%1"), 2, Data("Skins/Avatars/" + file));
        return ui::Exactly(text);
    };
    const std::vector<CImportProbe::SRun> runs = RunProbe([&](ui::Script& script) {
        script.Click(kCustomDataDlgAvatarId)
            .ChooseFile(m_Outside.File("My.Car.tga"))
            .In(kCustomDataDlgTemplateId)
            .Click(kCustomDataDlgBlockSkinId)
            .ChooseFile(m_Outside.File("My.Car.jpg"))
            .In(kCustomDataDlgTemplateId)
            .Click(kCustomDataDlgMusicId)
            .ChooseFile(m_Outside.File("My.Car.ogg"))
            .In(kCustomDataDlgTemplateId)
            .Click(kCustomDataDlgAvatarId)
            .ChooseFile(m_Outside.File("Me.jpg"))
            .Answer(ui::IDYES, ui::Exactly("Avatar import"), asked("Me.txt"))
            .Answer(ui::IDYES, ui::Exactly("Avatar import"), asked("Zed/me"))
            .Answer(ui::IDYES, ui::Exactly("Avatar import"), asked("Old/ME.dds"));
    });
    ASSERT_EQ(runs.size(), 4u);
    const std::string targets[] = {
        DataEngine("Skins/Avatars/My.dds"), DataEngine("Skins/Any/Advertisement/My.zip"),
        DataEngine("Skins/ChallengeMusics/My.mux"), DataEngine("Skins/Avatars/Old/ME.dds")};
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_TRUE(runs[i].Prepared) << i;
        EXPECT_EQ(runs[i].Target, targets[i]);
    }
    EXPECT_TRUE(std::filesystem::is_directory(Data("Skins/Any/Advertisement")));
    EXPECT_TRUE(std::filesystem::is_directory(Data("Skins/ChallengeMusics")));
    EXPECT_TRUE(runs[0].Replaced.empty());
    EXPECT_EQ(runs[3].Replaced, (std::vector<std::string>{DataEngine("Skins/Avatars/Me.txt"),
                                                          DataEngine("Skins/Avatars/Zed/me"),
                                                          DataEngine("Skins/Avatars/Old/ME.dds")}));
    for (const char* name : {"Me.txt", "Old/ME.dds", "Zed/me", "Mee.dds", "Old/xMe.dds"})
        EXPECT_TRUE(std::filesystem::exists(Data(std::string("Skins/Avatars/") + name))) << name;
    EXPECT_TRUE(HasTranscriptLine("box owner 151 \"Avatar import\" \"This data already exists as a "
                                  "game file :\\r\\n" +
                                  Data("Skins/Avatars/Me.txt") +
                                  "\\r\\nDo you want to replace it ?\" MB_YESNO Yes|No"))
        << m_Ui.TranscriptText();
}

// A source whose name begins with a dot has no base name: refused with the kind's failure box
// (error sign, no owner) before any folder is made; the car geometry import, which writes beside
// its source, makes no nameless result there.
TEST_F(ImportTargetChecks, NoBaseNameIsRefusedBeforeAnyFolderIsMade) {
    const struct {
        u32 Button;
        const char* Source;
        const char* Box;
    } rows[] = {
        {kCustomDataDlgAvatarId, ".jpg",
         "box \"Avatar import\" \"Failed to import image\" MB_OK|MB_ICONERROR OK"},
        {kCustomDataDlgBlockSkinId, ".jpg",
         "box \"Block skin import\" \"Failed to import image\" MB_OK|MB_ICONERROR OK"},
        {kCustomDataDlgMusicId, ".ogg",
         "box \"Music conversion\" \"Failed to convert music\" MB_OK|MB_ICONERROR OK"},
        {kCustomDataDlgGeometryId, ".hidden.3ds",
         "box \"Geometry import\" \"Failed to import geometry\" MB_OK|MB_ICONERROR OK"},
    };
    // The geometry source is a whole car (a cube of the package's).
    for (const auto& row : rows)
        WriteWholeFile(m_Outside.File(row.Source),
                       row.Button == kCustomDataDlgGeometryId
                           ? ReadWholeFile("/usr/share/assimp/models/3DS/RotatingCube.3DS")
                           : "x");
    const std::vector<CImportProbe::SRun> runs = RunProbe(
        [&](ui::Script& script) {
            for (const auto& row : rows)
                script.In(kCustomDataDlgTemplateId)
                    .Click(row.Button)
                    .ChooseFile(m_Outside.File(row.Source))
                    .Answer(ui::IDOK);
        },
        {}, true);
    ASSERT_EQ(runs.size(), 3u);
    for (const CImportProbe::SRun& run : runs)
        EXPECT_FALSE(run.Prepared);
    EXPECT_FALSE(std::filesystem::exists(Data("")));
    std::vector<std::string> boxes, expected;
    for (const std::string& line : m_Ui.Transcript())
        if (line.rfind("box ", 0) == 0 && line != "box -> IDOK")
            boxes.push_back(line);
    for (const auto& row : rows)
        expected.push_back(row.Box);
    EXPECT_EQ(boxes, expected);
    for (const auto& entry : std::filesystem::directory_iterator(m_Outside.Path()))
        EXPECT_EQ(entry.path().string().find(".Solid.Zun"), std::string::npos) << entry.path();
}

// A base name with wildcard characters matches only names that hold them: "*.ogg" is not asked
// about the folder's other files, and its target is "*.mux".
TEST_F(ImportTargetChecks, WildcardsInTheBaseNameAreLiteral) {
    WriteWholeFile(m_Outside.File("*.ogg"), "x");
    std::filesystem::create_directories(Data("Skins/ChallengeMusics"));
    for (const char* name : {"a.mux", "b.txt"})
        WriteWholeFile(Data(std::string("Skins/ChallengeMusics/") + name), "old");
    const std::vector<CImportProbe::SRun> runs =
        RunProbe([&](ui::Script& script) { script.Click(kCustomDataDlgMusicId); },
                 m_Outside.Engine("*.ogg"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].Prepared);
    EXPECT_EQ(runs[0].Target, DataEngine("Skins/ChallengeMusics/*.mux"));
    EXPECT_TRUE(runs[0].Replaced.empty());
}

} // namespace
