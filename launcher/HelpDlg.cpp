/*
 * Builds the help dialog from a five-control template and fills its two read-only texts with
 * translated strings. It routes the two buttons' clicks: View FAQ works out the FAQ page near the
 * data folder and hands it to the desktop through ShellOpenOrTell, while Custom Data runs the
 * custom-data dialog modally. ShellOpenOrTell either reports a failing shell answer at once or,
 * when the opener is still at work, hands it to the dialog's CShellOpenWatch with a callback that
 * reports a late failure. The dialog's timer drives that watch, and OnDestroy stops it. Every
 * failure is shown in a box and written to the log.
 */
#include "launcher/HelpDlg.h"

#include "core/base/ClassicLog.h"
#include "core/base/ClassicTranslator.h"
#include "launcher/LauncherApp.h"
#include "launcher/import/CustomDataDlg.h"
#include "platform/ShellOpen.h"
#include "platform/ui/MessageBox.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFids.h"
#include "system/file/FileSystem.h"
#include "system/file/PathHelpers.h"

#include <array>
#include <string_view>

namespace {

using ui::ControlKind;

// The button ids 6 and 5 are the ones OnCommand matches; the text ids 1101 and 1102 are filled
// through DoDataExchange.
constexpr std::array<ui::ControlTemplate, 5> kHelpDlgControls = {{
    {kHelpDlgViewFaqId, ControlKind::Button, 5, 10, 80, 14, "View FAQ"},
    {kHelpDlgFaqTextId, ControlKind::EditMultiRO, 95, 10, 140, 30},
    {kHelpDlgCustomDataId, ControlKind::Button, 5, 55, 80, 14, "Custom Data"},
    {kHelpDlgCustomDataTextId, ControlKind::EditMultiRO, 95, 55, 140, 30},
    {ui::IDOK, ControlKind::Button, 100, 95, 50, 14, "Ok"},
}};

// With a system menu: the window manager's close box closes it as OK does.
constexpr ui::DialogTemplate kHelpDlgTemplate = {
    kHelpDlgTemplateId, 242, 116, ui::StylePopup | ui::StyleCaption | ui::StyleSystemMenu, "Help",
    kHelpDlgControls};

// The shell's answers up to this one are failures.
constexpr int kShellLastError = 32;

// The folder the FAQ pages lie in, ending with a backslash.
CClassicWideString FaqFolder() {
    CClassicWideString folder;
    CSystemEngine* engine = GetSystemEngine();
    CSystemFids* data = engine ? engine->GetDataFolder() : nullptr;
    // The folder is the full name of the data folder's parent, so the FAQ is looked for in the
    // folder that holds the data folder, not inside it.
    if (data && data->m_Parent) {
        data->m_Parent->GetFullDirName(folder);
    } else {
        // The data folder lies in the install folder whenever it exists.
        folder = theApp.m_InstallFolder;
        ClassicLogFormatLine("[Launcher] No data folder: the FAQ is looked for in the install "
                             "folder");
    }
    // The emptiness test keeps index -1 from being read, and a folder that already ends with a
    // backslash gets no second one: "C:\Game" becomes "C:\Game\".
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != u'\\')
        folder.Append(u"\\");
    return folder;
}

// Tells the player that the desktop did not open the file, with the shell's answer and the path,
// or what to do when no program of the desktop opens it.
void TellNotOpened(const ui::Dialog* owner, CClassicWideStringRef path, int answer,
                   const char16_t* noProgram) {
    // The box shows the host form of the path when it converts, and the engine path otherwise; the
    // log below keeps the engine path.
    const CClassicWideString shown = LauncherPathForPlayer(path);
    CClassicWideString text;
    if (answer == platform::kShellFileNotFound) {
        text.Format1(g_ClassicTranslator.Translate(u"File \"%1\" not found"), shown);
    } else if (answer == platform::kShellPathNotFound) {
        text.Format1(g_ClassicTranslator.Translate(u"Path \"%1\" not found"), shown);
    } else {
        CClassicString error;
        error.Format("Unknow ShellExecute error (%d)", answer);
        text.AppendNarrow(error);
        text.Append(u"\n");
        // What the player can do, with the path.
        CClassicWideString advice;
        // The translated advice is used only for the no-opener answer and only when a key was
        // given; in every other case the second line is the bare path.
        if (answer == platform::kShellNoOpener && noProgram)
            advice.Format1(g_ClassicTranslator.Translate(noProgram), shown);
        text.Append(advice.IsEmpty() ? shown : advice);
    }
    g_ClassicLogLine.Format("[Launcher] The desktop did not open the file (%d): ", answer);
    g_ClassicLogLine.AppendWide(path);
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
    ui::MessageBox(owner, LauncherUtf8(text), LauncherTranslate(u"Error"), ui::MB_OK);
}

} // namespace

void RegisterHelpDlgResources() {
    ui::RegisterTemplate(kHelpDlgTemplate);
}

CClassicWideString HelpFaqPath() {
    const CClassicWideString folder = FaqFolder();
    CSystemEngine* engine = GetSystemEngine();
    // Without an engine the code is "xx", so the wanted page "TechnicalFaq_xx.html" normally gives
    // way to the English one.
    const CClassicWideString code(CClassicStringRef(engine ? engine->GetLanguageCode() : "xx"));
    CClassicWideString wanted;
    wanted.FormatNarrow2("%1TechnicalFaq_%2.html", folder, code);
    CClassicWideString fallback;
    fallback.FormatNarrow1("%1TechnicalFaq_en.html", folder);
    // Example: with language "de", a missing "TechnicalFaq_de.html" and an existing
    // "TechnicalFaq_en.html", the English page is returned. When both are missing, the language's
    // page is returned, so the failure box names that page.
    if (!FileExists(wanted) && FileExists(fallback))
        return fallback;
    return wanted;
}

bool CHelpDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetWindowText(LauncherTranslate(u"Help"));
    Item(kHelpDlgViewFaqId).SetText(LauncherTranslate(u"View FAQ"));
    Item(kHelpDlgCustomDataId).SetText(LauncherTranslate(u"Custom data"));
    // The texts are set before UpdateData(false) pushes them into the two read-only edits.
    m_FaqText = LauncherTranslate(u"Here are the answer to many compatibilty questions.");
    m_CustomDataText = LauncherTranslate(
        u"This game allow to customize many datas.\r\nHere you can find where they are located.");
    UpdateData(false);
    return true;
}

void CHelpDlg::DoDataExchange(ui::DataExchange& dx) {
    dx.Text(kHelpDlgCustomDataTextId, m_CustomDataText);
    dx.Text(kHelpDlgFaqTextId, m_FaqText);
}

// Only clicks on the two own buttons are handled here; every other command, OK included, goes to
// the base dialog.
void CHelpDlg::OnCommand(u32 id, i32 code) {
    if (code == ui::BN_CLICKED) {
        if (id == kHelpDlgViewFaqId) {
            OnViewFaq();
            return;
        }
        if (id == kHelpDlgCustomDataId) {
            OnCustomData();
            return;
        }
    }
    ui::Dialog::OnCommand(id, code);
}

bool ShellOpenOrTell(const ui::Dialog* owner, CClassicWideStringRef path, const char16_t* noProgram,
                     CShellOpenWatch* watch, u32 button, CShellOpenWatch::Ended ended) {
    auto opening = std::make_unique<platform::ShellOpening>();
    const int answer = platform::ShellOpen(u"open", std::u16string_view(path.m_Text, path.m_Length),
                                           watch ? opening.get() : nullptr);
    if (answer == platform::kShellOpening) {
        // The watch takes ownership of the opening. The callback keeps its own copy of the path,
        // because the caller's reference need not live until a late failure is reported.
        watch->Watch(
            std::move(opening), button,
            [kept = CClassicWideString(path), noProgram](const ui::Dialog& dialog, int late) {
                TellNotOpened(&dialog, kept, late, noProgram);
            },
            std::move(ended));
        return true;
    }
    // Answers of 32 and below are told at once. In both this case and success, `ended` runs here
    // rather than later.
    if (answer <= kShellLastError)
        TellNotOpened(owner, path, answer, noProgram);
    if (ended)
        ended();
    return answer > kShellLastError;
}

void CHelpDlg::OnViewFaq() {
    // A second click while the desktop still looks for a browser starts no second one.
    if (m_ShellWatch.IsWatching(kHelpDlgViewFaqId)) {
        ClassicLogFormatLine("[Launcher] The FAQ is still being opened");
        return;
    }
    // The button id passed in is the one IsWatching checks on the next click. No `ended` callback
    // is given.
    ShellOpenOrTell(this, HelpFaqPath(),
                    u"No program of this desktop opens web pages. Open this file in your "
                    u"browser:\n%1",
                    &m_ShellWatch, kHelpDlgViewFaqId);
}

void CHelpDlg::OnTimer(u32 id) {
    // Timer ids that the watch does not claim go on to the base dialog.
    if (!m_ShellWatch.OnTimer(id))
        ui::Dialog::OnTimer(id);
}

void CHelpDlg::OnDestroy() {
    // The watch is stopped while the window still exists, before the base dialog's own teardown.
    m_ShellWatch.Stop();
    ui::Dialog::OnDestroy();
}

void CHelpDlg::OnCustomData() {
    // Runs modally over the help dialog and returns when it closes; its result is not used.
    CCustomDataDlg dialog;
    dialog.DoModal();
}
