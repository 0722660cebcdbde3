#pragma once
// Steps and readings shared by the import flows from the help dialog.
#include "launcher/HelpDlg.h"
#include "launcher/MainDlg.h"
#include "launcher/import/CustomDataDlg.h"
#include "tests/launcher/LauncherTestSupport.h"

#include <string>
#include <vector>

namespace importflow {

// The main dialog's Help, then Custom data.
inline ui::Script ToCustomData() {
    ui::Script script;
    script.In(kMainDlgTemplateId)
        .Click(kMainDlgHelpId)
        .In(kHelpDlgTemplateId)
        .Click(kHelpDlgCustomDataId);
    return script;
}

// The custom-data dialog, the help dialog and the main dialog closed.
inline void CloseAll(ui::Script& script) {
    script.In(kCustomDataDlgTemplateId)
        .Click(ui::IDOK)
        .In(kHelpDlgTemplateId)
        .Click(ui::IDOK)
        .In(kMainDlgTemplateId)
        .Click(ui::IDCANCEL);
}

// A box text as the transcript quotes it.
inline std::string Quoted(const std::string& text) {
    std::string out;
    for (const char c : text)
        out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return "\"" + out + "\"";
}

// The box lines of a transcript, their answers left out.
inline std::vector<std::string> BoxLines(const std::vector<std::string>& lines) {
    std::vector<std::string> boxes;
    for (const std::string& line : lines)
        if (line.rfind("box ", 0) == 0 && line.rfind("box -> ", 0) != 0)
            boxes.push_back(line);
    return boxes;
}

} // namespace importflow
