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
#include <sys/stat.h>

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
// box and the failure boxes (a name that begins with a dot, a file that is not music) in the
// catalogue's words, with the line that names what failed.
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
                             "chou\xc3\xa9\\r\\nLe nom du fichier commence par un point : le "
                             "fichier du jeu n'aurait pas de nom.\" MB_OK|MB_ICONERROR OK",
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

// ------------------------------------------------------------------------------------------------
// The imports in the launcher's own words: refusals and the busy state

// The four imports from the help dialog in English, sources in a folder outside the game.
class CustomDataImports : public CLauncherFixture {
protected:
    CustomDataImports() { WriteGpuTable(true); }

    std::string Data(const std::string& name) const { return m_Install.File("GameData/" + name); }
    // The failure box of a kind: its caption, its failure text and the cause's line.
    static std::string FailureBox(const std::string& caption, const std::string& failure,
                                  const std::string& cause) {
        std::string text;
        for (const char c : failure + "\r\n" + cause)
            text += c == '"' ? std::string("\\\"") : std::string(1, c);
        return "box \"" + caption + "\" " + importflow::Quoted(text) + " MB_OK|MB_ICONERROR OK";
    }
    static std::string NameCause(const std::string& path) {
        return "The game cannot use a name that holds one of these characters: \" * < > | :\r\n" +
               path;
    }

    CTempFolder m_Outside;
};

const std::string kNotRead = "The file could not be read.";
const std::string kNoBase = "The file's name begins with a dot: the game file would have no name.";
const std::string kDamaged = "The file is damaged or of a kind the game does not read.";
const std::string kNotWritten = "The file could not be written in this folder: ";

struct SImportKindText {
    u32 Button;
    const char* Caption;
    const char* Failure;
};
constexpr SImportKindText kAvatar = {kCustomDataDlgAvatarId, "Avatar import",
                                     "Failed to import image"};
constexpr SImportKindText kBlockSkin = {kCustomDataDlgBlockSkinId, "Block skin import",
                                        "Failed to import image"};
constexpr SImportKindText kMusic = {kCustomDataDlgMusicId, "Music conversion",
                                    "Failed to convert music"};
constexpr SImportKindText kGeometry = {kCustomDataDlgGeometryId, "Geometry import",
                                       "Failed to import geometry"};

// Names the game's file tree cannot spell, one of each kind: the failure box names the result
// and the characters, and nothing is read (the sources are not even pictures, music or models),
// written, or made: no kind folder, no result beside the car. A game file confirmed in a
// sub-folder whose name the game cannot use, which would move the target there, is refused too,
// and stays.
TEST_F(CustomDataImports, NamesTheGameCannotUseAreRefusedBeforeAnythingIsRead) {
    const struct {
        SImportKindText Kind;
        const char* Source;
        std::string Result;
    } rows[] = {
        {kAvatar, "shot 12:30.jpg", Data("Skins/Avatars/shot 12:30.dds")},
        {kBlockSkin, "ad<1>.tga", Data("Skins/Any/Advertisement/ad<1>.zip")},
        {kMusic, "song: live.ogg", Data("Skins/ChallengeMusics/song: live.mux")},
        {kGeometry, "x:y.3ds", m_Outside.File("x:y.Solid.Zun")},
        {kGeometry, "car|2.obj", m_Outside.File("car|2.Solid.Zun")},
    };
    ui::Script script = importflow::ToCustomData();
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        WriteWholeFile(m_Outside.File(row.Source), "not what its name says");
        script.In(kCustomDataDlgTemplateId)
            .Click(row.Kind.Button)
            .ChooseFile(m_Outside.File(row.Source))
            .Answer(ui::IDOK);
        expected.push_back(FailureBox(row.Kind.Caption, row.Kind.Failure, NameCause(row.Result)));
    }
    script.Expect(
        [&](const ui::View&) {
            EXPECT_FALSE(std::filesystem::exists(Data("Skins")));
            WriteWholeFile(m_Outside.File("Me.jpg"), "not a picture either");
            std::filesystem::create_directories(Data("Skins/Avatars/a:b"));
            WriteWholeFile(Data("Skins/Avatars/a:b/Me.dds"), "old");
            return true;
        },
        "no kind folder made; a game file in a sub-folder the game cannot use");
    script.In(kCustomDataDlgTemplateId)
        .Click(kCustomDataDlgAvatarId)
        .ChooseFile(m_Outside.File("Me.jpg"))
        .Answer(ui::IDYES)
        .Answer(ui::IDOK);
    expected.push_back(
        FailureBox(kAvatar.Caption, kAvatar.Failure, NameCause(Data("Skins/Avatars/a:b/Me.dds"))));
    importflow::CloseAll(script);
    const CLogWatch log;
    Run(std::move(script));

    std::vector<std::string> boxes;
    for (const std::string& line : importflow::BoxLines(Lines()))
        if (line.rfind("box owner", 0) != 0)
            boxes.push_back(line);
    EXPECT_EQ(boxes, expected) << m_Ui.TranscriptText();
    EXPECT_EQ(ReadWholeFile(Data("Skins/Avatars/a:b/Me.dds")), "old");
    EXPECT_EQ(FilesIn(Data("Skins")), std::vector<std::string>{"Avatars/a:b/Me.dds"});
    std::vector<std::string> outside = FilesIn(m_Outside.Path().string());
    EXPECT_EQ(outside, (std::vector<std::string>{"Me.jpg", "ad<1>.tga", "car|2.obj",
                                                 "shot 12:30.jpg", "song: live.ogg", "x:y.3ds"}));
    // Refused by name, never read: no reader's line.
    EXPECT_EQ(log.Since().find("not imported, it could not be read"), std::string::npos);
    size_t refusals = 0;
    for (size_t at = 0; (at = log.Since().find("Import refused, the game cannot use the name: ",
                                               at)) != std::string::npos;
         ++at)
        ++refusals;
    EXPECT_EQ(refusals, std::size(rows) + 1) << log.Since();
}

// Every road by which an import refuses, through the dialog: each failure box carries the line
// that says why, under the kind's failure text. (A texture that cannot be made of a fitted
// picture has no road from the dialog: its line is the writers'.)
TEST_F(CustomDataImports, EveryFailureBoxSaysWhy) {
    const std::string pictures =
        std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/launcher/data/import/";
    const std::string ogg = "OggS and the rest of a song";
    // A TGA header of 65535 x 65535 texels of 32 bits: 16 GB, above the image limit.
    std::string large(18, '\0');
    large[2] = 2;
    large[12] = large[13] = large[14] = large[15] = '\xFF';
    large[16] = 32;
    // A 16-bit TGA header of 6000 x 5000 texels, whose two bytes a texel and the image's three
    // pass what its 18 bytes may make; a grey one of a frame above the imports' 100 million
    // texels.
    std::string deep(18, '\0');
    deep[2] = 2;
    deep[12] = char(6000 & 0xFF);
    deep[13] = char(6000 >> 8);
    deep[14] = char(5000 & 0xFF);
    deep[15] = char(5000 >> 8);
    deep[16] = 16;
    std::string frame(18, '\0');
    frame[2] = 3;
    frame[12] = char(10001 & 0xFF);
    frame[13] = char(10001 >> 8);
    frame[14] = char(10000 & 0xFF);
    frame[15] = char(10000 >> 8);
    frame[16] = 8;
    const std::string cube = ReadWholeFile("/usr/share/assimp/models/3DS/RotatingCube.3DS");
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // How a row reaches its refusal.
    enum class EWay : u8 {
        Picked,         // the source picked
        GoneAtAsk,      // the source removed while the replace question of a game file is open
        TargetIsFolder, // a folder stands where the target would go
        ReadOnlyResult, // the car's result exists, read-only
        Sparse4GB,      // a source of 4 GB (no bytes on disk)
    };
    const struct {
        SImportKindText Kind;
        const char* Source;
        std::string Bytes;
        EWay Way;
        std::string Cause;
    } rows[] = {
        {kAvatar, ".jpg", ReadWholeFile(pictures + "wide.jpg"), EWay::Picked, kNoBase},
        {kAvatar, "a|b.jpg", ReadWholeFile(pictures + "wide.jpg"), EWay::Picked,
         NameCause(Data("Skins/Avatars/a|b.dds"))},
        {kAvatar, "face.png", ReadWholeFile(pictures + "tiny.tga"), EWay::Picked,
         "The file is not a TGA or JPEG picture."},
        {kAvatar, "gone.tga", ReadWholeFile(pictures + "tiny.tga"), EWay::GoneAtAsk, kNotRead},
        {kBlockSkin, "truncated.tga", ReadWholeFile(pictures + "truncated.tga"), EWay::Picked,
         "The picture is cut short."},
        {kAvatar, "cut.jpg", ReadWholeFile(pictures + "cut.jpg"), EWay::Picked,
         "The picture is cut short."},
        {kBlockSkin, "large.tga", large, EWay::Picked, "The picture is too large."},
        {kAvatar, "deep.tga", deep, EWay::Picked, "The picture is too large."},
        {kBlockSkin, "frame.tga", frame, EWay::Picked, "The picture is too large."},
        {kAvatar, "damaged.jpg", ReadWholeFile(pictures + "damaged.jpg"), EWay::Picked, kDamaged},
        {kAvatar, "wide.jpg", ReadWholeFile(pictures + "wide.jpg"), EWay::TargetIsFolder,
         kNotWritten + Data("Skins/Avatars/")},
        {kBlockSkin, "banner.jpg", ReadWholeFile(pictures + "banner.jpg"), EWay::TargetIsFolder,
         kNotWritten + Data("Skins/Any/Advertisement/")},
        {kMusic, ".ogg", ogg, EWay::Picked, kNoBase},
        {kMusic, "song: live.ogg", ogg, EWay::Picked,
         NameCause(Data("Skins/ChallengeMusics/song: live.mux"))},
        {kMusic, "tune.ogg", "ogg bytes", EWay::Picked, "The file is not OGG music."},
        {kMusic, "empty.ogg", "", EWay::Picked, "The file is not OGG music."},
        {kMusic, "gone.ogg", ogg, EWay::GoneAtAsk, kNotRead},
        {kMusic, "huge.ogg", "", EWay::Sparse4GB, "The file is too large."},
        {kMusic, "song.ogg", ogg, EWay::TargetIsFolder,
         kNotWritten + Data("Skins/ChallengeMusics/")},
        {kGeometry, ".hidden.obj", triangle, EWay::Picked, kNoBase},
        {kGeometry, "x:y.obj", triangle, EWay::Picked, NameCause(m_Outside.File("x:y.Solid.Zun"))},
        {kGeometry, "car.3ds.bak", cube, EWay::Picked, "The file is not a 3DS or OBJ model."},
        {kGeometry, "text.3ds", "not a 3DS file at all\n", EWay::Picked, kDamaged},
        {kGeometry, "cut.3ds", cube.substr(0, cube.size() / 2), EWay::Picked, kDamaged},
        {kGeometry, "points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n", EWay::Picked,
         "The model holds no triangle."},
        {kGeometry, "range.obj", "v -3e38 0 0\nv 3e38 0 0\nv 0 3e38 0\nf 1 2 3\n", EWay::Picked,
         kDamaged},
        {kGeometry, "locked.obj", triangle, EWay::ReadOnlyResult,
         kNotWritten + m_Outside.Path().string() + "/"},
    };
    ui::Script script = importflow::ToCustomData();
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        const std::string source = m_Outside.File(row.Source);
        const std::string base =
            std::string(row.Source).substr(0, std::string(row.Source).find('.'));
        const std::string folder = row.Kind.Button == kCustomDataDlgAvatarId ? "Skins/Avatars/"
                                   : row.Kind.Button == kCustomDataDlgBlockSkinId
                                       ? "Skins/Any/Advertisement/"
                                       : "Skins/ChallengeMusics/";
        const std::string extension = row.Kind.Button == kCustomDataDlgAvatarId      ? ".dds"
                                      : row.Kind.Button == kCustomDataDlgBlockSkinId ? ".zip"
                                                                                     : ".mux";
        WriteWholeFile(source, row.Bytes);
        if (row.Way == EWay::Sparse4GB)
            std::filesystem::resize_file(source, u64(1) << 32);
        if (row.Way == EWay::GoneAtAsk) {
            std::filesystem::create_directories(Data(folder));
            WriteWholeFile(Data(folder + base + extension), "old");
        }
        if (row.Way == EWay::TargetIsFolder)
            std::filesystem::create_directories(Data(folder + base + extension));
        if (row.Way == EWay::ReadOnlyResult) {
            WriteWholeFile(m_Outside.File(base + ".Solid.Zun"), "locked result");
            chmod(m_Outside.File(base + ".Solid.Zun").c_str(), 0444);
        }
        script.In(kCustomDataDlgTemplateId).Click(row.Kind.Button).ChooseFile(source);
        if (row.Way == EWay::GoneAtAsk)
            script
                .Expect([source](const ui::View&) { return std::filesystem::remove(source); },
                        "the source removed")
                .Answer(ui::IDYES);
        script.Answer(ui::IDOK);
        expected.push_back(FailureBox(row.Kind.Caption, row.Kind.Failure, row.Cause));
    }
    importflow::CloseAll(script);
    Run(std::move(script));

    std::vector<std::string> boxes;
    for (const std::string& line : importflow::BoxLines(Lines()))
        if (line.rfind("box owner", 0) != 0)
            boxes.push_back(line);
    EXPECT_EQ(boxes, expected) << m_Ui.TranscriptText();
    // The game files asked about stay.
    EXPECT_EQ(ReadWholeFile(Data("Skins/Avatars/gone.dds")), "old");
    EXPECT_EQ(ReadWholeFile(Data("Skins/ChallengeMusics/gone.mux")), "old");
}

// While a picture or a song is converted, the dialog shows that it works, as it does for a car:
// from the choice to the box, whether the conversion succeeds or fails, after any question.
TEST_F(CustomDataImports, EveryConversionShowsTheDialogBusy) {
    const std::string pictures =
        std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/launcher/data/import/";
    const struct {
        u32 Button;
        const char* Source;
        std::string Bytes;
        bool Asked; // a game file of the name is there: the replace question comes first
    } rows[] = {
        {kCustomDataDlgAvatarId, "wide.jpg", ReadWholeFile(pictures + "wide.jpg"), false},
        {kCustomDataDlgAvatarId, "damaged.jpg", ReadWholeFile(pictures + "damaged.jpg"), false},
        {kCustomDataDlgBlockSkinId, "banner.jpg", ReadWholeFile(pictures + "banner.jpg"), true},
        {kCustomDataDlgMusicId, "song.ogg", "OggS and the rest of a song", false},
        {kCustomDataDlgMusicId, "tune.ogg", "ogg bytes", false},
        {kCustomDataDlgGeometryId, "car.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", false},
    };
    std::filesystem::create_directories(Data("Skins/Any/Advertisement"));
    WriteWholeFile(Data("Skins/Any/Advertisement/banner.zip"), "old");
    ui::Script script = importflow::ToCustomData();
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        WriteWholeFile(m_Outside.File(row.Source), row.Bytes);
        script.In(kCustomDataDlgTemplateId)
            .Click(row.Button)
            .ChooseFile(m_Outside.File(row.Source));
        if (row.Asked)
            script.Answer(ui::IDYES);
        script.Answer(ui::IDOK);
        expected.insert(expected.end(), {"file -> \"" + m_Outside.File(row.Source) + "\"",
                                         "busy 151 on", "busy 151 off", "box"});
    }
    importflow::CloseAll(script);
    Run(std::move(script));

    // The choice, the busy state and the final box of each import (the question left out).
    std::vector<std::string> steps;
    for (const std::string& line : Lines()) {
        if (line.rfind("file -> ", 0) == 0 || line.rfind("busy ", 0) == 0)
            steps.push_back(line);
        else if (line.rfind("box ", 0) == 0 && line.rfind("box -> ", 0) != 0 &&
                 line.find("MB_YESNO") == std::string::npos)
            steps.push_back("box");
    }
    EXPECT_EQ(steps, expected) << m_Ui.TranscriptText();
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

// The game's file tree spells a path as it stands unless it holds '"', '*', '<', '>', '|' or a
// colon past the drive, in any component; every character counts, those after a NUL too.
TEST(ImportPathSpelling, TheCharactersTheFileTreeRespells) {
    const std::pair<std::u16string, bool> cases[] = {
        {u"Z:\\Game\\Skins\\Me.dds", true},
        {u"Z:\\Game\\Skins\\q?.mux", true},
        {u"Z:\\Game\\Skins\\a[b] c'd.zip", true},
        {u"Z:\\Game\\Skins\\shot 12:30.dds", false},
        {u"Z:\\my:cars\\car.Solid.Zun", false},
        {u"Z:\\Game\\a\"b.dds", false},
        {u"Z:\\Game\\*.mux", false},
        {u"Z:\\Game\\<x>.dds", false},
        {u"Z:\\Game\\p|q.dds", false},
        {std::u16string(u"Z:\\Game\\b\0*.dds", 15), false},
    };
    for (const auto& [path, spellable] : cases)
        EXPECT_EQ(IsImportPathSpellable(CClassicWideStringRef(path.data(), u32(path.size()))),
                  spellable)
            << Narrow(CClassicWideString(path.c_str()));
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
// (error sign, no owner) saying so, before any folder is made; the car geometry import, which
// writes beside its source, makes no nameless result there.
TEST_F(ImportTargetChecks, NoBaseNameIsRefusedBeforeAnyFolderIsMade) {
    const std::string noBase =
        "\\r\\nThe file's name begins with a dot: the game file would have no name.\" "
        "MB_OK|MB_ICONERROR OK";
    const struct {
        u32 Button;
        const char* Source;
        std::string Box;
    } rows[] = {
        {kCustomDataDlgAvatarId, ".jpg", "box \"Avatar import\" \"Failed to import image" + noBase},
        {kCustomDataDlgBlockSkinId, ".jpg",
         "box \"Block skin import\" \"Failed to import image" + noBase},
        {kCustomDataDlgMusicId, ".ogg",
         "box \"Music conversion\" \"Failed to convert music" + noBase},
        {kCustomDataDlgGeometryId, ".hidden.3ds",
         "box \"Geometry import\" \"Failed to import geometry" + noBase},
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

// A base name with a wildcard character matches only names that hold it: "?.ogg" is not asked
// about the folder's other files of one character, and its target is "?.mux". ('*', which the
// game's file tree cannot spell, refuses the import.)
TEST_F(ImportTargetChecks, WildcardsInTheBaseNameAreLiteral) {
    WriteWholeFile(m_Outside.File("?.ogg"), "x");
    std::filesystem::create_directories(Data("Skins/ChallengeMusics"));
    for (const char* name : {"a.mux", "b.txt"})
        WriteWholeFile(Data(std::string("Skins/ChallengeMusics/") + name), "old");
    const std::vector<CImportProbe::SRun> runs =
        RunProbe([&](ui::Script& script) { script.Click(kCustomDataDlgMusicId); },
                 m_Outside.Engine("?.ogg"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].Prepared);
    EXPECT_EQ(runs[0].Target, DataEngine("Skins/ChallengeMusics/?.mux"));
    EXPECT_TRUE(runs[0].Replaced.empty());
}

} // namespace
