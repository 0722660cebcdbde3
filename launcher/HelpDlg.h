#pragma once
// The help dialog behind the main dialog's Help button: the technical FAQ page of the current
// language, opened in the player's browser, and the custom-data dialog.
#include "core/base/ClassicString.h"
#include "launcher/ShellOpenWatch.h"
#include "platform/ui/Dialog.h"

#include <string>

// Template and control ids.
inline constexpr u32 kHelpDlgTemplateId = 152;
inline constexpr u32 kHelpDlgCustomDataId = 5;
inline constexpr u32 kHelpDlgViewFaqId = 6;
inline constexpr u32 kHelpDlgFaqTextId = 1101;
inline constexpr u32 kHelpDlgCustomDataTextId = 1102;

void RegisterHelpDlgResources();

// The FAQ page to open, beside the data folder (in the folder holding it, or the install folder
// when there is no data folder): "TechnicalFaq_" + the current language code + ".html", or the
// English page when that one is missing and the English one is there.
CClassicWideString HelpFaqPath();

// Hands a file to the desktop (ShellOpen, "open"); true when it opened, or when the opener is
// still at work and the watch takes it for the button. Otherwise the player is told in a box
// owned by the owner (the watch's dialog for an opener that fails later), caption "Error": "File
// "%1" not found" or "Path "%1" not found" with the path, any other answer as "Unknow
// ShellExecute error (%d)" and a second line with the path, so that the player can open it by
// hand; when no program of the desktop opens it, that line is the translation of `noProgram` (a
// key with %1 for the path), which says what to do. `ended` runs once the opener has ended and
// its failure was told. Without a watch an opener still at work is taken as opened.
bool ShellOpenOrTell(const ui::Dialog* owner, CClassicWideStringRef path, const char16_t* noProgram,
                     CShellOpenWatch* watch = nullptr, u32 button = 0,
                     CShellOpenWatch::Ended ended = {});

class CHelpDlg : public ui::Dialog {
public:
    CHelpDlg() : ui::Dialog(kHelpDlgTemplateId) {}

    // Hands the FAQ page to the desktop; a failure is told in a box with the shell's answer, also
    // when the opener ends without opening it long after. Nothing while the page's opener is
    // still at work.
    void OnViewFaq();
    // The custom-data dialog, run over this one.
    void OnCustomData();

protected:
    bool OnInitDialog() override;
    void OnCommand(u32 id, i32 code) override;
    void OnTimer(u32 id) override;
    void OnDestroy() override;
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    std::string m_CustomDataText;
    std::string m_FaqText;
    CShellOpenWatch m_ShellWatch{*this};
};
