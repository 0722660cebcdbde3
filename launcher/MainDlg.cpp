/*
 * Builds the launcher's main dialog from a static template, with the picture's bytes embedded at
 * link time, and handles its buttons. RegisterMainDlgResources must run before a CMainDlg opens,
 * because the dialog is built from the template id and OnInitDialog loads the picture by its
 * resource id. When the dialog opens, it sets its title, centres the picture, loads the configured
 * translation, relabels the buttons and may offer the update that the registry remembers.
 * Configure, Help and Update clicks go to their own handlers; every other command falls to the
 * base dialog. The shell watch gets the dialog's timer ticks and is stopped when the dialog is
 * destroyed.
 */
#include "launcher/MainDlg.h"

#include "core/base/ClassicTranslator.h"
#include "launcher/ConfigDlg.h"
#include "launcher/HelpDlg.h"
#include "launcher/LauncherApp.h"
#include "launcher/LauncherText.h"
#include "platform/ui/MessageBox.h"
#include "system/config/SystemConfig.h"
#include "system/engine/SystemEngine.h"
#include "system/file/Registry.h"

#include <array>

// The picture's BMP bytes, linked in from resources/LauncherPicture.bmp.
extern "C" const u8 g_LauncherPictureBmp[];
extern "C" const u8 g_LauncherPictureBmpEnd[];
// The .incbin puts the file's bytes between the two labels, so the end label minus the start label
// is the picture's size; .previous returns the assembler to the section it was in before.
__asm__(".section .rodata\n"
        ".global g_LauncherPictureBmp\n"
        ".global g_LauncherPictureBmpEnd\n"
        "g_LauncherPictureBmp:\n"
        ".incbin \"" LAUNCHER_PICTURE_PATH "\"\n"
        "g_LauncherPictureBmpEnd:\n"
        ".previous\n");

namespace {

using ui::ControlKind;

// The captions here are replaced by translated ones in UpdateTexts when the dialog opens; the
// picture row has no caption.
constexpr std::array<ui::ControlTemplate, 6> kMainDlgControls = {{
    {ui::IDOK, ControlKind::DefButton, 5, 133, 60, 14, "Play"},
    {kMainDlgConfigureId, ControlKind::Button, 70, 133, 60, 14, "Config"},
    {kMainDlgHelpId, ControlKind::Button, 135, 133, 60, 14, "Help"},
    {kMainDlgUpdateId, ControlKind::Button, 200, 133, 65, 14, "Update"},
    {ui::IDCANCEL, ControlKind::Button, 270, 133, 50, 14, "Exit"},
    {kMainDlgPictureId, ControlKind::Picture, 1, 0, 328, 125},
}};

// Popup with a caption and a modal frame; the caption is the title, set when it opens. It has a
// close box, which ends it as Exit does: window managers give every window one.
constexpr ui::DialogTemplate kMainDlgTemplate = {
    kMainDlgTemplateId, 330, 154, ui::StylePopup | ui::StyleCaption | ui::StyleSystemMenu, "",
    kMainDlgControls};

} // namespace

void RegisterMainDlgResources() {
    ui::RegisterTemplate(kMainDlgTemplate);
    ui::RegisterPicture(kMainDlgPictureResource,
                        std::span<const u8>(g_LauncherPictureBmp, size_t(g_LauncherPictureBmpEnd -
                                                                         g_LauncherPictureBmp)));
}

bool CMainDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    ui::Control& picture = Item(kMainDlgPictureId);
    // When the load fails, the picture keeps the place the template gave it.
    const bool loaded = picture.SetPicture(kMainDlgPictureResource);
    SetWindowText(LauncherUtf8(theApp.m_Title));
    if (loaded) {
        // Centred across the dialog's client area, at the top.
        const i32 dialogRight = ClientRect().Right;
        const i32 pictureRight = picture.ClientRect().Right;
        // For example, a dialog 660 wide and a picture 656 wide give x = 2; a picture wider than
        // the dialog is pinned at 0 instead of getting a negative x.
        const i32 x = dialogRight > pictureRight ? (dialogRight - pictureRight) / 2 : 0;
        picture.SetWindowPos(x, 0, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOOWNERZORDER);
    }
    // The translation is loaded before UpdateTexts so the captions come out in the configured
    // language; with no engine or no configuration, the translator keeps whatever it already had.
    if (CSystemEngine* engine = GetSystemEngine(); engine && theApp.m_Config)
        engine->LoadTranslation(theApp.m_Config->m_LanguageCode.GetText());
    UpdateTexts();

    CClassicString patch;
    // A missing value reads as "0"; the update road stores the last answer's size token here and
    // writes "0" back after a finished download.
    ReadRegistryString("PatchAvailable", patch, "0");
    CClassicString kilobytes;
    if (PatchReminderKilobytes(patch, kilobytes)) {
        CClassicWideString number;
        number.AppendNarrow(kilobytes);
        CClassicWideString text;
        text.Format1(g_ClassicTranslator.Translate(
                         u"Last time you connected to game server, an update (%1 kBytes) was "
                         u"available.\nDo you want to check for this update now ?"),
                     number);
        // Yes runs the whole update road from inside OnInitDialog.
        if (ui::MessageBox(this, LauncherUtf8(text), "Brisalde", ui::MB_YESNO) == ui::IDYES)
            OnUpdate();
    }
    return true;
}

void CMainDlg::UpdateTexts() {
    Item(ui::IDOK).SetText(LauncherTranslate(u"Play"));
    Item(kMainDlgConfigureId).SetText(LauncherTranslate(u"Configure"));
    Item(kMainDlgHelpId).SetText(LauncherTranslate(u"Help"));
    Item(kMainDlgUpdateId).SetText(LauncherTranslate(u"Update"));
    Item(ui::IDCANCEL).SetText(LauncherTranslate(u"Exit"));
    UpdateData(false);
}

void CMainDlg::OnConfigure() {
    CConfigDlg dialog;
    // Cleared on every way out: the other dialogs reach the configuration dialog through it.
    struct OpenDialog {
        explicit OpenDialog(CConfigDlg* dialog) { theApp.m_ConfigDlg = dialog; }
        ~OpenDialog() { theApp.m_ConfigDlg = nullptr; }
        OpenDialog(const OpenDialog&) = delete;
        OpenDialog& operator=(const OpenDialog&) = delete;
    } open(&dialog);
    dialog.DoModal();
}

void CMainDlg::OnHelp() {
    CHelpDlg dialog;
    dialog.DoModal();
}

void CMainDlg::OnTimer(u32 id) {
    // The watch's OnTimer returns true when the tick was its own; any other timer goes to the base
    // dialog.
    if (!m_ShellWatch.OnTimer(id))
        ui::Dialog::OnTimer(id);
}

void CMainDlg::OnDestroy() {
    // Stopped before the base destroy runs, because the watch holds a reference to this dialog.
    m_ShellWatch.Stop();
    ui::Dialog::OnDestroy();
}

// Only BN_CLICKED is handled for the three buttons; other notifications from them, and every other
// id including IDOK and IDCANCEL, go to the base.
void CMainDlg::OnCommand(u32 id, i32 code) {
    if (id == kMainDlgConfigureId && code == ui::BN_CLICKED) {
        OnConfigure();
        return;
    }
    if (id == kMainDlgHelpId && code == ui::BN_CLICKED) {
        OnHelp();
        return;
    }
    if (id == kMainDlgUpdateId && code == ui::BN_CLICKED) {
        OnUpdate();
        return;
    }
    ui::Dialog::OnCommand(id, code);
}
