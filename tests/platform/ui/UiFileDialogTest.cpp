/*
 * Tests the headless open-file dialog in two parts. The first matches names against
 * semicolon-separated wildcard lists. The second is a scripted flow: a typed name gets the default
 * extension when it has none and is checked against the existence flags and the path length. It is
 * then either returned as a full path or refused with a transcript line while the dialog stays
 * open. The fixture builds a temporary folder of three files and a folder named like an image, and
 * each case plays a script before calling the dialog.
 */
#include "platform/ui/Backend.h"
#include "platform/ui/FileDialog.h"
#include "tests/support/HeadlessUi.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ui::Script;

// Spaces around each pattern are dropped, and an empty or blank list matches every name. '*' spans
// any run including dots, and '?' exactly one character. The two-byte É and é stay distinct
// because only ASCII letters fold.
TEST(UiFileDialog, PatternsMatchAsciiLettersWithoutCase) {
    struct Case {
        const char* name;
        const char* patterns;
        bool matches;
    };
    const Case cases[] = {
        {"My.Car.TGA", "*.tga;*.jpg", true},
        {"photo.JPG", "*.tga;*.jpg", true},
        {"photo.jpeg", "*.tga;*.jpg", false},
        {"photo.jpg.txt", "*.jpg", false},
        {"archive.tar.gz", "*.gz", true},
        {"song.ogg", " *.mp3 ; *.ogg ", true},
        {"ab.c", "a?.c", true},
        {"a.c", "a?.c", false},
        {"README", "*.*", true},
        {"README", "*", true},
        {"anything", "", true},
        {"anything", " ; ", true},
        {"\xC3\x89T\xC3\x89.tga", "\xC3\xA9t\xC3\xA9.tga", false}, // only ASCII letters fold
        {"x.3ds", "*.3DS", true},
        {"aXbXc", "a*b*c", true},
        {"aXbXd", "a*b*c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::MatchesPatterns(c.name, c.patterns), c.matches)
            << c.name << " against " << c.patterns;
}

class UiFileDialogFlow : public HeadlessUiTest {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing X's inside the buffer itself, so the template must be a
        // writable array rather than a string literal.
        char folder[] = "/tmp/ui_file_dialog_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_Folder = folder;
        for (const char* name : {"My.Car.TGA", "photo.jpg", "notes.txt"})
            std::ofstream(m_Folder + "/" + name) << "x";
        // A folder whose name fits the patterns, so that "pics" plus the default extension names
        // something that is not a file.
        ASSERT_TRUE(std::filesystem::create_directory(m_Folder + "/pics.jpg"));
    }
    void TearDown() override {
        HeadlessUiTest::TearDown();
        std::filesystem::remove_all(m_Folder);
    }

    ui::OpenFileSpec Spec(u32 flags) const {
        return {"Import image as avatar",
                "images files (*.tga,*.jpg)",
                "*.tga;*.jpg",
                "jpg",
                m_Folder,
                flags};
    }

    std::string m_Folder;
};

TEST_F(UiFileDialogFlow, ChoicesRefusalsAndTheBufferLimit) {
    const u32 mustExist = ui::OFN_HIDEREADONLY | ui::OFN_PATHMUSTEXIST | ui::OFN_FILEMUSTEXIST;
    // The longest host path that fits: "Z:" and 257 units.
    const size_t room = 257 - m_Folder.size() - 1 - 4;
    // With the 26-character folder, room is 257 - 26 - 1 - 4 = 226, leaving space for the slash
    // and ".jpg".
    const std::string longest(room, 'a');
    std::string wide; // two bytes, one unit per character
    for (size_t i = 0; i < room; ++i)
        wide += "\xC3\xA9";
    struct Case {
        std::string typed;
        u32 flags;
        std::string answer;  // empty: nothing
        std::string refusal; // the dialog stays open, then the user cancels
    };
    const Case cases[] = {
        {"My.Car.TGA", mustExist, "/My.Car.TGA", ""},
        {"photo", mustExist, "/photo.jpg", ""},
        {m_Folder + "/photo.jpg", mustExist, "/photo.jpg", ""},
        // The patterns choose what the list shows; a typed name they hide is still taken.
        {"notes.txt", mustExist, "/notes.txt", ""},
        {"*.txt", mustExist, "", "the name is a pattern"},
        {"photo?.jpg", 0, "", "the name is a pattern"},
        {"notes", 0, "/notes.jpg", ""},
        {"missing.jpg", mustExist, "", "the file does not exist"},
        {"missing.jpg", 0, "/missing.jpg", ""},
        {"pics", mustExist, "", "the file does not exist"},
        {"nofolder/x.jpg", ui::OFN_PATHMUSTEXIST, "", "the folder does not exist"},
        {"nofolder/x.jpg", 0, "/nofolder/x.jpg", ""},
        {"", mustExist, "", "no file name"},
        {longest + ".jpg", 0, "/" + longest + ".jpg", ""},
        {wide + ".jpg", 0, "/" + wide + ".jpg", ""},
        // One unit more than the platform's buffer holds: refused like any other name, and the
        // dialog stays open for another choice.
        {longest + "a.jpg", 0, "", "the path is too long"},
        {wide + "\xC3\xA9.jpg", 0, "", "the path is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Script script;
        script.ChooseFile(c.typed);
        if (!c.refusal.empty())
            script.CancelFile();
        m_Ui.Play(std::move(script));
        // From here the transcript holds the request, then the choice; for a refusal, the refusal
        // line and the cancel follow at before + 2 and before + 3.
        const size_t before = m_Ui.Transcript().size();
        const ui::OpenFileSpec spec = Spec(c.flags);
        const std::optional<std::string> answer = ui::OpenFileDialog(nullptr, spec);
        // An empty expected answer means no result. Otherwise the result is the folder joined with
        // the suffix, so "photo" yields the folder plus "/photo.jpg".
        if (c.answer.empty()) {
            EXPECT_FALSE(answer.has_value());
        } else {
            EXPECT_EQ(answer, m_Folder + c.answer);
        }
        if (!c.refusal.empty()) {
            EXPECT_EQ(m_Ui.Transcript()[before + 2],
                      "file refused \"" + c.typed + "\": " + c.refusal);
            EXPECT_EQ(m_Ui.Transcript()[before + 3], "> cancel file");
        }
    }
}

TEST_F(UiFileDialogFlow, TranscriptNamesEveryField) {
    m_Ui.Play(Script().CancelFile());
    // The flags appear in the request line in hex as given, and the scripted cancel ends with
    // "file -> none".
    const ui::OpenFileSpec spec = Spec(0x1804);
    EXPECT_FALSE(ui::OpenFileDialog(nullptr, spec).has_value());
    EXPECT_THAT(m_Ui.Transcript(),
                testing::ElementsAre("file title \"Import image as avatar\" filter \"images files "
                                     "(*.tga,*.jpg)\" \"*.tga;*.jpg\" ext \"jpg\" folder \"" +
                                         m_Folder + "\" flags 0x1804",
                                     "> cancel file", "file -> none"));
}

TEST(UiFileDialog, NothingWithoutBackend) {
    // With no backend installed the dialog returns nothing, even for a default-constructed spec.
    ASSERT_EQ(ui::GetBackend(), nullptr);
    EXPECT_FALSE(ui::OpenFileDialog(nullptr, ui::OpenFileSpec{}).has_value());
}

} // namespace
