// The custom-data dialog's import buttons in a real window: FLTK's own chooser opens with the
// kind's title and filter, is saved as a picture (ImageMagick's import, with the whole
// screen beside it) and cancelled; nothing is made in the data folder. In French, the chooser's
// own words and the failure boxes with their causes. Copies of the pictures go to the folder
// named by BRISALDE_TEST_PICTURES, for a person to look at.
#include "core/base/ClassicTranslator.h"
#include "launcher/LauncherApp.h"
#include "launcher/import/CustomDataDlg.h"
#include "platform/HostPath.h"
#include "platform/Process.h"
#include "platform/ShellOpen.h"
#include "platform/ui/fltk/FltkBackend.h"
#include "tests/launcher/fltk/LauncherWindowSupport.h"
#include "tests/platform/fltk/FltkTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Browser.H>
#include <FL/Fl_File_Input.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

// ImageMagick's import of an X window ("root" for the whole screen) into a file.
bool Import(const std::string& window, const std::string& path) {
    // The window is either "root" or an X window id in hex, as the callers format it; std::system
    // returns 0 only when the shell ran import and import exited with status 0.
    const std::string command = "import -window " + window + " " + path;
    return std::system(command.c_str()) == 0;
}

// One import button's chooser: opened, saved as pictures, cancelled.
struct SChooserRun {
    // The dialog item clicked to open the chooser.
    u32 Button;
    // The value the dialog's m_ImportKind must hold after the chooser was cancelled.
    u32 Kind;
    const char* Picture; // file name prefix
    // Expected chooser title, compared with the chooser window's label.
    const char* Title;
    // Expected first entry of the chooser's filter menu: the description alone, without the
    // patterns.
    const char* Filter;
};

// Runs one import button in a fresh install: the dialog is shown and saved with the screen, the
// button clicked, the chooser's title, first filter and size read and both chooser and screen
// saved, Escape pressed, then OK. The checks on these values run after the backend's scope ends,
// so the windows are gone by then.
void ExpectChooserOfKind(const SChooserRun& run) {
    SCOPED_TRACE(run.Title);
    fltktest::Watchdog watchdog(30);
    fltktest::TempFolder install;
    // GameData exists beforehand, so the closing check on GameData/Skins can only see a folder the
    // dialog made.
    std::filesystem::create_directories(install.Path() + "/GameData");
    const CClassicWideString oldInstall = theApp.m_InstallFolder;
    // The trailing slash is kept in the install folder. Only EXPECT checks come between here and
    // the restore at the end, so the old folder is always put back.
    theApp.m_InstallFolder =
        CClassicWideString(platform::FromHostPath(install.Path() + "/").c_str());
    RegisterCustomDataDlgResources();

    const std::string chooserPicture = install.Path() + "/" + run.Picture + "-chooser.png";
    const std::string screenPicture = install.Path() + "/" + run.Picture + "-screen.png";
    const std::string dialogPicture = install.Path() + "/" + run.Picture + "-dialog.png";
    // Filled inside the driver's steps and read after the dialog is destroyed.
    std::string title;
    std::string filter;
    int width = 0;
    int height = 0;
    {
        ui::fltk::FltkBackend backend;
        CCustomDataDlg dialog;
        fltktest::Driver driver;
        // The waits and actions are chained in the order the run must follow: the dialog shown,
        // the chooser shown, the chooser gone, then OK.
        driver
            .Until([&] {
                Fl_Window* window = backend.WindowOf(dialog);
                // A nonzero fl_xid means the window has an X window, which import needs before it
                // can capture anything.
                return window && window->shown() && fl_xid(window);
            })
            .Then([&] {
                // Draws any pending damage, so the screen picture shows the dialog drawn rather
                // than blank.
                Fl::flush();
                EXPECT_TRUE(Import("root", dialogPicture));
                fltktest::Click(*backend.WidgetOf(dialog.Item(run.Button)));
            })
            .Until([&] {
                Fl_Window* chooser = fltktest::ForeignModal(backend);
                // No damage left means the chooser has finished drawing before it is read and
                // captured.
                return chooser && chooser->shown() && fl_xid(chooser) && !chooser->damage();
            })
            .Then([&] {
                Fl_Window& chooser = *fltktest::ForeignModal(backend);
                Fl::flush();
                title = chooser.label() ? chooser.label() : "";
                // Takes the first Fl_Choice in the chooser as the filter menu; entry 0 is the
                // filter the button asked for.
                filter = fltktest::FindAll<Fl_Choice>(chooser).front()->text(0);
                width = chooser.w();
                height = chooser.h();
                char id[32];
                // Formats the chooser's X window id in hex so import captures that window alone.
                std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(fl_xid(&chooser)));
                EXPECT_TRUE(Import(id, chooserPicture));
                EXPECT_TRUE(Import("root", screenPicture));
                // Escape cancels the chooser, so no file is chosen and nothing is imported.
                fltktest::PressKey(chooser, FL_Escape);
            })
            .Until([&] { return fltktest::ForeignModal(backend) == nullptr; })
            .Then([&] { fltktest::Click(*backend.WidgetOf(dialog.Item(ui::IDOK))); });
        driver.Start();
        // The last step clicks OK, so DoModal must end with IDOK; Done tells whether every step of
        // the chain ran.
        EXPECT_EQ(dialog.DoModal(), ui::IDOK);
        EXPECT_TRUE(driver.Done());
        // The kind is recorded from the button, even though the chooser was cancelled.
        EXPECT_EQ(dialog.m_ImportKind, run.Kind);
    }
    EXPECT_EQ(title, run.Title);
    EXPECT_EQ(filter, run.Filter);
    const fltktest::PictureFacts facts = fltktest::Identify(chooserPicture);
    EXPECT_TRUE(facts.Read);
    // The picture matching the chooser's own width and height shows import took only that window.
    EXPECT_EQ(facts.Width, width);
    EXPECT_EQ(facts.Height, height);
    EXPECT_GT(facts.Colours, 1);
    EXPECT_TRUE(fltktest::Identify(screenPicture).Read);
    launchertest::KeepPicture(chooserPicture);
    launchertest::KeepPicture(screenPicture);
    EXPECT_TRUE(fltktest::Identify(dialogPicture).Read);
    launchertest::KeepPicture(dialogPicture);
    // Cancelled: no folder made.
    EXPECT_FALSE(std::filesystem::exists(install.Path() + "/GameData/Skins"));
    theApp.m_InstallFolder = oldInstall;
}

TEST(CustomDataDlgWindow, ConvertMusicOpensTheChooserOfTheMusicKind) {
    // Music: the OGG conversion button.
    ExpectChooserOfKind({kCustomDataDlgMusicId, kImportKindMusic, "convert-music",
                         "Convert ogg file", "music files (*.ogg)"});
}

// The car geometry button opens the chooser of its kind.
TEST(CustomDataDlgWindow, ImportGeometryOpensTheChooserOfTheGeometryKind) {
    ExpectChooserOfKind({kCustomDataDlgGeometryId, kImportKindGeometry, "import-geometry",
                         "Import car geometry", "geometry files (*.3ds)"});
}

// The avatar and block skin buttons open the picture chooser of their kind.
TEST(CustomDataDlgWindow, PictureImportsOpenTheChooserOfTheirKind) {
    // The avatar and block skin buttons share one filter text; only their titles and kinds differ.
    ExpectChooserOfKind({kCustomDataDlgAvatarId, kImportKindAvatar, "import-avatar",
                         "Import image as avatar", "images files (*.tga,*.jpg)"});
    ExpectChooserOfKind({kCustomDataDlgBlockSkinId, kImportKindBlockSkin, "import-block-skin",
                         "Import image as block skin", "images files (*.tga,*.jpg)"});
}

// ------------------------------------------------------------------------------------------------
// In French

std::string TranslateFromCatalogue(std::string_view text) {
    // Converts FLTK's host text to wide text and looks it up in the launcher's catalogue.
    // Installed as the translation hook below, so the chooser's own words come from the loaded
    // French catalogue.
    return LauncherTranslate(platform::HostTextToWide(text).c_str());
}

int NoFolderOpener(std::string_view, const std::string&) {
    // Answers kShellNoOpener for any folder, so a folder button takes its no-program path without
    // starting anything.
    return platform::kShellNoOpener;
}

// The labels of every widget of a window.
std::set<std::string> LabelsOf(Fl_Window& window) {
    std::set<std::string> labels;
    // Empty and null labels are skipped; the set keeps each text once, so the counts checked later
    // are 0 or 1.
    for (Fl_Widget* widget : fltktest::FindAll<Fl_Widget>(window))
        if (widget->label() && *widget->label())
            labels.insert(widget->label());
    return labels;
}

// Whether every label of a window that stands left of its field has the room it needs: a field's
// own label between the window's edge and the field, a box's label inside the box.
bool LabelsFit(Fl_Window& window) {
    for (Fl_Widget* widget : fltktest::FindAll<Fl_Widget>(window)) {
        if (!widget->label() || !*widget->label())
            continue;
        // fl_measure measures with the current font, so the widget's label font and size must be
        // set first.
        fl_font(widget->labelfont(), widget->labelsize());
        int w = 0;
        int h = 0;
        // A width of 0 makes fl_measure measure the label on one line without wrapping to a width.
        fl_measure(widget->label(), w, h, 0);
        const Fl_Align align = widget->align();
        // A label drawn outside on the left needs x() pixels at least: a label 80 pixels wide
        // before a field at x 70 does not fit.
        if ((align & FL_ALIGN_LEFT) && !(align & FL_ALIGN_INSIDE) && widget->x() < w)
            return false;
        // A label drawn inside and aligned right must fit in the widget's own width.
        if ((align & FL_ALIGN_RIGHT) && (align & FL_ALIGN_INSIDE) && widget->w() < w)
            return false;
    }
    return true;
}

// The names the chooser's list shows.
std::vector<std::string> Listed(Fl_Window& chooser) {
    std::vector<std::string> names;
    // Fl_Browser lines are numbered from 1 up to size(); lines without text are skipped.
    for (Fl_File_Browser* list : fltktest::FindAll<Fl_File_Browser>(chooser))
        for (int line = 1; line <= list->size(); ++line)
            if (list->text(line))
                names.push_back(list->text(line));
    return names;
}

bool Lists(Fl_Window& chooser, const std::string& name) {
    // The name must match a listed line exactly.
    const std::vector<std::string> names = Listed(chooser);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The custom-data dialog with the French catalogue, driven as a player would: FLTK's chooser in
// the catalogue's words, its filter menu showing each description alone (and still filtering by
// its pattern); then the failure boxes, each with the line that names what failed: a picture cut
// short, a picture too large, a file that is no music, a model without triangles, a name the game
// cannot use, a path too long for the chooser (refused, then the chooser again), and a folder
// button on a desktop without a program for folders.
TEST(CustomDataDlgWindow, TheChooserAndTheFailureBoxesInFrench) {
    fltktest::Watchdog watchdog(90);
    fltktest::TempFolder install;
    fltktest::TempFolder outside;
    std::filesystem::create_directories(install.Path() + "/GameData");
    // The chooser lists these two files, one of each kind, so the filter checks can tell the
    // filtered list from the full one.
    for (const char* name : {"a.tga", "b.txt"})
        std::ofstream(install.Path() + "/" + name) << "x";
    // Every failing file lies outside the install, so each import has to read from a path the
    // player chose.
    std::filesystem::copy_file(std::string(ENGINE_TEST_SOURCE_DIR) +
                                   "/tests/launcher/data/import/truncated.tga",
                               outside.Path() + "/cut.tga");
    // The header of a grey TGA whose frame passes the imports' 100 million texels.
    std::ofstream(outside.Path() + "/wide.tga", std::ios::binary)
        << std::string("\0\0\x03\0\0\0\0\0\0\0\0\0\x11\x27\x10\x27\x08\0", 18);
    // Text that is no OGG stream, for the conversion's failure box.
    std::ofstream(outside.Path() + "/notes.ogg") << "not music";
    // Three vertices joined only by a 'p' point element, with no 'f' face, so the model has no
    // triangle.
    std::ofstream(outside.Path() + "/points.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n";
    // The ':' in this name is one of the characters the box says the game cannot use.
    std::ofstream(outside.Path() + "/shot 12:30.jpg") << "x";
    // A 240-character folder name makes the full path too long for the chooser.
    const std::string deep = outside.Path() + "/" + std::string(240, 'd');
    std::filesystem::create_directories(deep);
    std::ofstream(deep + "/long.ogg") << "OggS";
    // Loaded before the hook is set, so TranslateFromCatalogue finds the French entries.
    ASSERT_TRUE(launchertest::LoadFrench(install.Path()));
    // The old hook and the old opener are kept and put back after the dialog closes, before the
    // checks.
    const ui::TranslationHook oldHook = ui::SetTranslationHook(&TranslateFromCatalogue);
    const platform::ShellOpener oldOpener = platform::SetShellOpener(&NoFolderOpener);
    const CClassicWideString oldInstall = theApp.m_InstallFolder;
    theApp.m_InstallFolder =
        CClassicWideString(platform::FromHostPath(install.Path() + "/").c_str());
    RegisterCustomDataDlgResources();

    std::set<std::string> chooserLabels;
    std::string chooserTitle;
    bool labelsFit = false;
    std::vector<std::string> filters;
    // Filter results: images only, all files shown, then images only again.
    bool filtered = false, allListed = false, filteredAgain = false;
    std::vector<std::string> boxes;
    const std::string pictures = install.Path() + "/";
    {
        ui::fltk::FltkBackend backend;
        CCustomDataDlg dialog;
        // A non-empty list is also required, so the chooser has read its folder before the filter
        // checks look at it.
        const auto chooserUp = [&] {
            Fl_Window* chooser = fltktest::ForeignModal(backend);
            return chooser && chooser->shown() && fl_xid(chooser) && !chooser->damage() &&
                   !Listed(*chooser).empty();
        };
        const auto boxUp = [&] {
            Fl_Window* box = backend.BoxWindow();
            return box && box->shown() && fl_xid(box) && !box->damage();
        };
        // The box's text kept and saved with the screen, then its button.
        const auto takeBox = [&](const std::string& name) {
            // Every non-empty Fl_Box label is kept in showing order; the checks at the end compare
            // all seven boxes.
            Fl_Window& box = *backend.BoxWindow();
            Fl::flush();
            for (Fl_Box* text : fltktest::FindAll<Fl_Box>(box))
                if (text->label() && *text->label())
                    boxes.push_back(text->label());
            // Nothing passes the screen's edges.
            EXPECT_GE(box.x(), 0) << name;
            // The box's right edge must lie within the screen's width, Fl::w().
            EXPECT_LE(box.x() + box.w(), Fl::w()) << name;
            const std::string picture = pictures + name + ".png";
            EXPECT_TRUE(Import("root", picture));
            launchertest::KeepPicture(picture);
            fltktest::PressKey(box, FL_Enter);
        };
        // A path put in the chooser's name field, then Enter there.
        const auto choose = [&](const std::string& path) {
            Fl_Window& chooser = *fltktest::ForeignModal(backend);
            // The first file input is the chooser's name field; Enter is pressed there so the
            // typed path is what gets chosen.
            Fl_File_Input& name = *fltktest::FindAll<Fl_File_Input>(chooser).front();
            name.value(path.c_str());
            // Focus goes to the field before Enter, so the key reaches the name field.
            name.take_focus();
            fltktest::PressKey(chooser, FL_Enter);
        };
        fltktest::Driver driver;
        driver
            .Until([&] {
                Fl_Window* window = backend.WindowOf(dialog);
                return window && window->shown() && fl_xid(window);
            })
            .Then([&] { fltktest::Click(*backend.WidgetOf(dialog.Item(kCustomDataDlgAvatarId))); })
            .Until(chooserUp)
            .Then([&] {
                Fl_Window& chooser = *fltktest::ForeignModal(backend);
                Fl::flush();
                chooserLabels = LabelsOf(chooser);
                chooserTitle = chooser.label() ? chooser.label() : "";
                labelsFit = LabelsFit(chooser);
                Fl_Choice& menu = *fltktest::FindAll<Fl_Choice>(chooser).front();
                // Fl_Menu_::size() counts the menu's closing empty item, whose text is null; that
                // item is skipped.
                for (int i = 0; i < menu.size(); ++i)
                    if (menu.text(i))
                        filters.push_back(menu.text(i));
                filtered = Lists(chooser, "a.tga") && !Lists(chooser, "b.txt");
                const std::string picture = pictures + "chooser-fr.png";
                char id[32];
                std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(fl_xid(&chooser)));
                EXPECT_TRUE(Import(id, picture));
                launchertest::KeepPicture(picture);
                // Entry 1 is the all-files filter; do_callback makes the chooser apply it, since
                // setting value alone does not.
                menu.value(1);
                menu.do_callback();
                allListed = Lists(chooser, "a.tga") && Lists(chooser, "b.txt");
                menu.value(0);
                menu.do_callback();
                filteredAgain = Lists(chooser, "a.tga") && !Lists(chooser, "b.txt");
                // The first failure reuses the chooser already open for the filter checks.
                choose(outside.Path() + "/cut.tga");
            })
            .Until(boxUp)
            .Then([&] { takeBox("box-picture-cut-short-fr"); })
            .Until([&] { return !backend.BoxWindow(); })
            .Then([&] { fltktest::Click(*backend.WidgetOf(dialog.Item(kCustomDataDlgAvatarId))); })
            .Until(chooserUp)
            .Then([&] { choose(outside.Path() + "/wide.tga"); })
            .Until(boxUp)
            .Then([&] { takeBox("box-picture-too-large-fr"); })
            .Until([&] { return !backend.BoxWindow(); })
            .Then([&] { fltktest::Click(*backend.WidgetOf(dialog.Item(kCustomDataDlgMusicId))); })
            .Until(chooserUp)
            .Then([&] { choose(outside.Path() + "/notes.ogg"); })
            .Until(boxUp)
            .Then([&] { takeBox("box-not-music-fr"); })
            .Until([&] { return !backend.BoxWindow(); })
            .Then(
                [&] { fltktest::Click(*backend.WidgetOf(dialog.Item(kCustomDataDlgGeometryId))); })
            .Until(chooserUp)
            .Then([&] { choose(outside.Path() + "/points.obj"); })
            .Until(boxUp)
            .Then([&] { takeBox("box-no-triangle-fr"); })
            .Until([&] { return !backend.BoxWindow(); })
            .Then([&] { fltktest::Click(*backend.WidgetOf(dialog.Item(kCustomDataDlgAvatarId))); })
            .Until(chooserUp)
            .Then([&] { choose(outside.Path() + "/shot 12:30.jpg"); })
            .Until(boxUp)
            .Then([&] { takeBox("box-name-not-usable-fr"); })
            .Until([&] { return !backend.BoxWindow(); })
            .Then([&] { fltktest::Click(*backend.WidgetOf(dialog.Item(kCustomDataDlgMusicId))); })
            .Until(chooserUp)
            .Then([&] { choose(deep + "/long.ogg"); })
            .Until(boxUp)
            .Then([&] { takeBox("box-path-too-long-fr"); })
            .Until(chooserUp)
            .Then([&] { fltktest::PressKey(*fltktest::ForeignModal(backend), FL_Escape); })
            .Until([&] { return fltktest::ForeignModal(backend) == nullptr; })
            .Then([&] { fltktest::Click(*backend.WidgetOf(dialog.Item(kCustomDataDlgAvatarsId))); })
            .Until(boxUp)
            .Then([&] { takeBox("box-no-folder-program-fr"); })
            .Until([&] { return !backend.BoxWindow(); })
            .Then([&] { fltktest::Click(*backend.WidgetOf(dialog.Item(ui::IDOK))); });
        // The chain is set before DoModal, which runs the event loop in which each step is taken.
        driver.Start();
        EXPECT_EQ(dialog.DoModal(), ui::IDOK);
        EXPECT_TRUE(driver.Done());
    }
    theApp.m_InstallFolder = oldInstall;
    platform::SetShellOpener(oldOpener);
    ui::SetTranslationHook(oldHook);
    g_ClassicTranslator.Unload();

    // The title comes from the catalogue through the translation hook.
    EXPECT_EQ(chooserTitle, "Importer une image comme avatar");
    EXPECT_TRUE(labelsFit);
    // The chooser's own words in French, and none of their English forms below.
    for (const char* label :
         {"Afficher :", "Favoris", "Aper\xc3\xa7u", "Afficher les fichiers cach\xc3\xa9s",
          "Nom du fichier :", "OK", "Annuler"})
        EXPECT_EQ(chooserLabels.count(label), 1u) << label;
    for (const char* label :
         {"Show:", "Favorites", "Preview", "Show hidden files", "Filename:", "Cancel"})
        EXPECT_EQ(chooserLabels.count(label), 0u) << label;
    // The button's filter, followed by the chooser's own all-files and custom-filter entries in
    // French.
    EXPECT_EQ(filters, (std::vector<std::string>{"images files (*.tga,*.jpg)", "Tous les fichiers",
                                                 "Filtre personnalis\xc3\xa9"}));
    EXPECT_TRUE(filtered);
    EXPECT_TRUE(allListed);
    EXPECT_TRUE(filteredAgain);
    // The path too long for one line of the box is broken into lines that fit.
    ASSERT_EQ(boxes.size(), 7u);
    // Box 5 is the path-too-long box: its path is broken over more than one line, and the newlines
    // are removed before comparing, so the path runs straight into the message text.
    EXPECT_GT(std::count(boxes[5].begin(), boxes[5].end(), '\n'), 1);
    std::erase(boxes[5], '\n');
    EXPECT_EQ(boxes,
              (std::vector<std::string>{
                  "L'import de l'image a \xc3\xa9"
                  "chou\xc3\xa9\nL'image est tronqu\xc3\xa9"
                  "e.",
                  "L'import de l'image a \xc3\xa9"
                  "chou\xc3\xa9\nL'image est trop grande.",
                  "La conversion de la musique a \xc3\xa9"
                  "chou\xc3\xa9\nCe fichier n'est pas une musique OGG.",
                  "L'import de la forme a \xc3\xa9"
                  "chou\xc3\xa9\nLe mod\xc3\xa8le ne contient aucun triangle.",
                  "L'import de l'image a \xc3\xa9"
                  "chou\xc3\xa9\nLe jeu ne peut pas utiliser un nom qui contient l'un de ces "
                  "caract\xc3\xa8res : \" * < > | :\n" +
                      install.Path() + "/GameData/Skins/Avatars/shot 12:30.dds",
                  deep + "/long.oggLe chemin est trop long.",
                  "Ce dossier n'a pas pu \xc3\xaatre affich\xc3\xa9, aucun programme de ce bureau "
                  "n'ouvre les dossiers :\n" +
                      install.Path() + "/GameData/Skins/Avatars/"}));
}

// A desktop where nothing opens a folder and xdg-open takes 3 s to find it out, longer than it is
// waited for: no box when the click returns, and the box comes over the dialog when the opener
// ends. Nothing is left to reap.
TEST(CustomDataDlgWindow, TheFolderBoxComesWhenASlowOpenerFails) {
    fltktest::Watchdog watchdog(60);
    fltktest::TempFolder install;
    std::filesystem::create_directories(install.Path() + "/GameData");
    std::filesystem::create_directories(install.Path() + "/bin");
    // A script that sleeps 3 seconds and exits with status 4, so finding a folder program fails
    // slowly.
    std::ofstream(install.Path() + "/bin/xdg-open") << "#!/bin/sh\n/bin/sleep 3\nexit 4\n";
    // Made executable, so the shell can run it as a command.
    std::filesystem::permissions(install.Path() + "/bin/xdg-open", std::filesystem::perms(0755));
    // An unset PATH is saved as empty.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The install's bin comes first, so this xdg-open is found before any real one.
    setenv("PATH", (install.Path() + "/bin:/usr/bin:/bin").c_str(), 1);
    const CClassicWideString oldInstall = theApp.m_InstallFolder;
    theApp.m_InstallFolder =
        CClassicWideString(platform::FromHostPath(install.Path() + "/").c_str());
    RegisterCustomDataDlgResources();

    std::string text;
    bool shownWhileWaiting = false;
    {
        ui::fltk::FltkBackend backend;
        CCustomDataDlg dialog;
        fltktest::Driver driver;
        driver
            .Until([&] {
                Fl_Window* window = backend.WindowOf(dialog);
                return window && window->shown() && fl_xid(window);
            })
            .Then([&] { fltktest::Click(*backend.WidgetOf(dialog.Item(kCustomDataDlgAvatarsId))); })
            .Then([&] { shownWhileWaiting = !backend.BoxWindow(); })
            .Until([&] {
                Fl_Window* box = backend.BoxWindow();
                return box && box->shown() && fl_xid(box) && !box->damage();
            })
            .Then([&] {
                Fl_Window& box = *backend.BoxWindow();
                Fl::flush();
                // The last non-empty Fl_Box label is the message checked below.
                for (Fl_Box* label : fltktest::FindAll<Fl_Box>(box))
                    if (label->label() && *label->label())
                        text = label->label();
                const std::string picture = install.Path() + "/box-slow-opener.png";
                EXPECT_TRUE(Import("root", picture));
                launchertest::KeepPicture(picture);
                fltktest::PressKey(box, FL_Enter);
            })
            .Until([&] { return !backend.BoxWindow(); })
            .Then([&] { fltktest::Click(*backend.WidgetOf(dialog.Item(ui::IDOK))); });
        driver.Start();
        EXPECT_EQ(dialog.DoModal(), ui::IDOK);
        EXPECT_TRUE(driver.Done());
    }
    // PATH and the install folder are put back before the checks, so a failed check cannot leave
    // them set.
    setenv("PATH", oldPath.c_str(), 1);
    theApp.m_InstallFolder = oldInstall;

    EXPECT_TRUE(shownWhileWaiting);
    // No catalogue is loaded in this test, so the text is checked in English.
    EXPECT_EQ(text, "This folder could not be shown, no program of this desktop opens folders:\n" +
                        install.Path() + "/GameData/Skins/Avatars/");
    // Zero detached processes means the slow opener was waited for and none is left running.
    EXPECT_EQ(platform::DetachedProcessCount(), 0u);
}

} // namespace
