#include "launcher/import/CustomDataDlg.h"

#include "core/base/ClassicLog.h"
#include "core/base/ClassicTranslator.h"
#include "core/base/FastBuffer.h"
#include "launcher/LauncherApp.h"
#include "launcher/import/GeometryImport.h"
#include "launcher/import/MusicImport.h"
#include "launcher/import/PictureImport.h"
#include "platform/File.h"
#include "platform/HostPath.h"
#include "platform/ShellOpen.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "plug/bitmap/PlugBitmap.h"
#include "system/file/FileSystem.h"
#include "system/file/PathHelpers.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace {

using ui::ControlKind;
using ui::FlagFlat;

constexpr std::array<ui::ControlTemplate, 12> kCustomDataDlgControls = {{
    {ui::IDOK, ControlKind::DefButton, 10, 100, 100, 14, "OK", FlagFlat},
    {kCustomDataDlgImportGroupId, ControlKind::GroupBox, 5, 5, 110, 92, "Data importer"},
    {kCustomDataDlgAvatarId, ControlKind::Button, 10, 20, 100, 15, "Avatar", FlagFlat},
    {kCustomDataDlgBlockSkinId, ControlKind::Button, 10, 40, 100, 15, "Block skin", FlagFlat},
    {kCustomDataDlgGeometryId, ControlKind::Button, 10, 60, 100, 15, "Car geometry", FlagFlat},
    {kCustomDataDlgMusicId, ControlKind::Button, 11, 79, 100, 15, "Convert music", FlagFlat},
    {kCustomDataDlgBrowseGroupId, ControlKind::GroupBox, 125, 5, 110, 115, "Go to directory"},
    {kCustomDataDlgChallengesId, ControlKind::Button, 130, 20, 100, 15, "Challenges", FlagFlat},
    {kCustomDataDlgReplaysId, ControlKind::Button, 130, 40, 100, 15, "Replays", FlagFlat},
    {kCustomDataDlgCampaignsId, ControlKind::Button, 130, 60, 100, 15, "Campaigns", FlagFlat},
    {kCustomDataDlgAvatarsId, ControlKind::Button, 130, 81, 100, 15, "Avatars", FlagFlat},
    {kCustomDataDlgCarSkinsId, ControlKind::Button, 130, 100, 100, 15, "Car Skins", FlagFlat},
}};

constexpr ui::DialogTemplate kCustomDataDlgTemplate = {kCustomDataDlgTemplateId,
                                                       242,
                                                       126,
                                                       ui::StylePopup | ui::StyleCaption |
                                                           ui::StyleSystemMenu,
                                                       "Custom Data",
                                                       kCustomDataDlgControls};

// The folder each browse button opens, under the data folder.
struct SBrowseButton {
    u32 Id;
    const char16_t* SubFolder;
};
constexpr std::array<SBrowseButton, 5> kBrowseButtons = {{
    {kCustomDataDlgChallengesId, u"Tracks\\Challenges\\"},
    {kCustomDataDlgReplaysId, u"Tracks\\Replays\\"},
    {kCustomDataDlgCampaignsId, u"Tracks\\Campaigns\\"},
    {kCustomDataDlgAvatarsId, u"Skins\\Avatars\\"},
    {kCustomDataDlgCarSkinsId, u"Skins\\Vehicles\\"},
}};

// One row per import kind. Titles, captions and failure texts are translated when shown; the
// filter and the extensions are not. The geometry import writes beside its source: it has no
// target folder and makes no target checks.
struct SImportKind {
    const char16_t* Title;
    const char* FilterDescription;
    const char* Patterns;
    const char* DefaultExtension;
    const char16_t* Caption;
    const char16_t* TargetFolder; // under the data folder
    const char16_t* TargetExtension;
    const char16_t* Failure;
};
constexpr std::array<SImportKind, kImportKindNone> kImportKinds = {{
    {u"Import car geometry", "geometry files (*.3ds)", "*.3ds", "3ds", u"Geometry import", nullptr,
     nullptr, u"Failed to import geometry"},
    {u"Import image as avatar", "images files (*.tga,*.jpg)", "*.tga;*.jpg", "jpg",
     u"Avatar import", u"Skins\\Avatars\\", u".dds", u"Failed to import image"},
    {u"Import image as block skin", "images files (*.tga,*.jpg)", "*.tga;*.jpg", "jpg",
     u"Block skin import", u"Skins\\Any\\Advertisement\\", u".zip", u"Failed to import image"},
    {u"Convert ogg file", "music files (*.ogg)", "*.ogg", "ogg", u"Music conversion",
     u"Skins\\ChallengeMusics\\", u".mux", u"Failed to convert music"},
}};

std::u16string_view View(CClassicWideStringRef text) {
    return std::u16string_view(text.m_Text, text.m_Length);
}

void LogPathLine(const char* what, CClassicWideStringRef path) {
    g_ClassicLogLine.Assign(what);
    ClassicLogAppendWideText(g_ClassicLogLine, path);
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
}

// The sub-folder of the data folder: the install folder, "GameData\\", the sub-folder, each
// ending with a backslash.
CClassicWideString DataFolderPath(CClassicWideStringRef subFolder) {
    // Without an install folder (never in a launcher run) the path stays relative, to the
    // current folder, rather than starting at the root.
    CClassicWideString path;
    if (!theApp.m_InstallFolder.IsEmpty())
        AppendFolderToPath(path, theApp.m_InstallFolder);
    AppendFolderToPath(path, u"GameData\\");
    AppendFolderToPath(path, subFolder);
    return path;
}

// The sub-folder of the data folder, its missing folders made; a failure to make them is only
// logged.
CClassicWideString MakeDataFolder(CClassicWideStringRef subFolder) {
    const CClassicWideString path = DataFolderPath(subFolder);
    if (CreateFolderPath(path) == kCreateFolderFailed)
        LogPathLine("[Launcher] The folder could not be made: ", path);
    return path;
}

char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

// Whether two engine paths name one file of the host: the same device and inode, links followed
// (another spelling, a link to the file or to a folder above it).
bool NameOneFile(CClassicWideStringRef a, CClassicWideStringRef b) {
    std::string hostA;
    std::string hostB;
    platform::FileInfo infoA;
    platform::FileInfo infoB;
    return platform::ResolveHostPath(View(a), hostA) && platform::ResolveHostPath(View(b), hostB) &&
           platform::GetFileInfo(hostA, infoA) == 0 && platform::GetFileInfo(hostB, infoB) == 0 &&
           infoA.Device == infoB.Device && infoA.Inode == infoB.Inode;
}

// The paths, relative to the folder, of the files under it (sub-folders included, in the
// listing's order) whose name matches the base.
std::vector<CClassicWideString> FindImportMatches(CClassicWideStringRef folder,
                                                  CClassicWideStringRef base) {
    CFastBuffer<CClassicWideString> listing;
    ListFilesRecursive(folder, listing, u"*");
    std::vector<CClassicWideString> matches;
    for (u32 i = 0; i < listing.m_Count; ++i) {
        // The name is what follows the last backslash: a colon in it (a host name may hold one)
        // is part of the name, where the path splitter would end a drive there.
        const std::u16string_view entry = View(listing[i]);
        const size_t slash = entry.rfind(u'\\');
        const std::u16string_view name =
            slash == std::u16string_view::npos ? entry : entry.substr(slash + 1);
        if (IsImportBaseMatch(CClassicWideStringRef(name.data(), u32(name.size())), base))
            matches.push_back(listing[i]);
    }
    listing.FreeItems();
    return matches;
}

int Box(const ui::Dialog* owner, CClassicWideStringRef text, const char16_t* caption, u32 type) {
    return ui::MessageBox(owner, LauncherUtf8(text), LauncherTranslate(caption), type);
}

CClassicWideString FolderOf(CClassicWideStringRef path) {
    CClassicWideString folder;
    GetFolderOfPath(path, folder);
    return folder;
}

// The failure box's line for a problem (translated); empty for none. The path is named by a
// problem of writing (the folder) and by a name the game cannot use (the result).
CClassicWideString ImportProblemLine(EImportProblem problem, CClassicWideStringRef path) {
    const char16_t* line = nullptr;
    switch (problem) {
        case EImportProblem::None:
            return CClassicWideString();
        case EImportProblem::NotAPicture:
            line = u"The file is not a TGA or JPEG picture.";
            break;
        case EImportProblem::NotMusic:
            line = u"The file is not OGG music.";
            break;
        case EImportProblem::NotGeometry:
            line = u"The file is not a 3DS or OBJ model.";
            break;
        case EImportProblem::Unreadable:
            line = u"The file could not be read.";
            break;
        case EImportProblem::CutShort:
            line = u"The picture is cut short.";
            break;
        case EImportProblem::PictureTooLarge:
            line = u"The picture is too large.";
            break;
        case EImportProblem::FileTooLarge:
            line = u"The file is too large.";
            break;
        case EImportProblem::Damaged:
            line = u"The file is damaged or of a kind the game does not read.";
            break;
        case EImportProblem::NoTriangle:
            line = u"The model holds no triangle.";
            break;
        case EImportProblem::ModelTooLarge:
            line = u"The model is too large.";
            break;
        case EImportProblem::NotWritten:
            line = u"The file could not be written in this folder: %1";
            break;
        case EImportProblem::NameNotUsable:
            line = u"The game cannot use a name that holds one of these characters: \" * < > | "
                   u":\r\n%1";
            break;
        case EImportProblem::NoBaseName:
            line = u"The file's name begins with a dot: the game file would have no name.";
            break;
        case EImportProblem::TextureNotMade:
            line = u"The game's texture could not be made from this picture.";
            break;
    }
    CClassicWideString text;
    text.Format1(g_ClassicTranslator.Translate(line), LauncherPathForPlayer(path));
    return text;
}

// The checks of an import's names, made before anything is read or made: the problem that
// refuses the source and its result, logged, or None.
EImportProblem CheckImportNames(CClassicWideStringRef source, CClassicWideStringRef result) {
    CClassicWideString base;
    GetBaseNameOfPath(source, base);
    // A name that begins with a dot has no base: the result would be a nameless hidden file (and
    // every hidden file of a game folder its game file).
    if (base.IsEmpty()) {
        LogPathLine("[Launcher] Import refused, the file name has no base name: ", source);
        return EImportProblem::NoBaseName;
    }
    // The file tree would leave the result out, or take its name for another file's.
    if (!IsImportPathSpellable(result)) {
        LogPathLine("[Launcher] Import refused, the game cannot use the name: ", result);
        return EImportProblem::NameNotUsable;
    }
    return EImportProblem::None;
}

// Tells the player that the folder was not shown (the desktop's answer) or not made.
void TellFolderNotShown(const ui::Dialog* owner, CClassicWideStringRef path, int answer) {
    g_ClassicLogLine.Format("[Launcher] The desktop did not open the folder (%d): ", answer);
    ClassicLogAppendWideText(g_ClassicLogLine, path);
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
    // A folder that is there but not shown: the desktop has no program for folders (or the one
    // it has failed). Otherwise the folder could not be made.
    const bool made = answer == platform::kShellNoOpener;
    CClassicWideString text;
    text.Format1(g_ClassicTranslator.Translate(
                     made ? u"This folder could not be shown, no program of this desktop opens "
                            u"folders:\r\n%1"
                          : u"This folder could not be made:\r\n%1"),
                 LauncherPathForPlayer(path));
    Box(owner, text, u"Custom data", ui::MB_OK | ui::MB_ICONERROR);
}

} // namespace

void RegisterCustomDataDlgResources() {
    ui::RegisterTemplate(kCustomDataDlgTemplate);
}

void OpenDataFolder(const ui::Dialog* owner, CClassicWideStringRef subFolder,
                    CShellOpenWatch* watch, u32 button) {
    const CClassicWideString path = MakeDataFolder(subFolder);
    auto opening = std::make_unique<platform::ShellOpening>();
    const int answer =
        platform::ShellOpen(u"explore", std::u16string_view(path.GetText(), path.GetLength()),
                            watch ? opening.get() : nullptr);
    if (answer == platform::kShellOpening) {
        watch->Watch(std::move(opening), button, [path](const ui::Dialog& dialog, int late) {
            TellFolderNotShown(&dialog, path, late);
        });
        return;
    }
    if (answer > 32)
        return;
    TellFolderNotShown(owner, path, answer);
}

bool CCustomDataDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetWindowText(LauncherTranslate(u"Custom data"));
    Item(ui::IDOK).SetText(LauncherTranslate(u"Ok"));
    Item(kCustomDataDlgImportGroupId).SetText(LauncherTranslate(u"Data importer"));
    Item(kCustomDataDlgBrowseGroupId).SetText(LauncherTranslate(u"Go to directory"));
    Item(kCustomDataDlgAvatarId).SetText(LauncherTranslate(u"|Import|Avatar"));
    Item(kCustomDataDlgBlockSkinId).SetText(LauncherTranslate(u"|Import|Block skin"));
    Item(kCustomDataDlgGeometryId).SetText(LauncherTranslate(u"|Import|Car geometry"));
    Item(kCustomDataDlgMusicId).SetText(LauncherTranslate(u"|Import|Convert music"));
    Item(kCustomDataDlgChallengesId).SetText(LauncherTranslate(u"|Browse|Challenges"));
    Item(kCustomDataDlgReplaysId).SetText(LauncherTranslate(u"|Browse|Replays"));
    Item(kCustomDataDlgCampaignsId).SetText(LauncherTranslate(u"|Browse|Campaigns"));
    Item(kCustomDataDlgAvatarsId).SetText(LauncherTranslate(u"|Browse|Avatars"));
    Item(kCustomDataDlgCarSkinsId).SetText(LauncherTranslate(u"|Browse|Car skins"));
    return true;
}

void CCustomDataDlg::OnCommand(u32 id, i32 code) {
    if (code == ui::BN_CLICKED) {
        if (id == kCustomDataDlgGeometryId) {
            OnImportGeometry();
            return;
        }
        if (id == kCustomDataDlgMusicId) {
            OnConvertMusic();
            return;
        }
        if (id == kCustomDataDlgAvatarId) {
            OnImportAvatar();
            return;
        }
        if (id == kCustomDataDlgBlockSkinId) {
            OnImportBlockSkin();
            return;
        }
        for (const SBrowseButton& button : kBrowseButtons) {
            if (button.Id == id) {
                // A second click while the desktop still looks for a file manager starts no
                // second one.
                if (!m_ShellWatch.IsWatching(id))
                    OpenDataFolder(this, button.SubFolder, &m_ShellWatch, id);
                return;
            }
        }
    }
    ui::Dialog::OnCommand(id, code);
}

void CCustomDataDlg::OnTimer(u32 id) {
    if (!m_ShellWatch.OnTimer(id))
        ui::Dialog::OnTimer(id);
}

void CCustomDataDlg::OnDestroy() {
    m_ShellWatch.Stop();
    ui::Dialog::OnDestroy();
}

bool IsImportBaseMatch(CClassicWideStringRef name, CClassicWideStringRef base) {
    if (name.m_Length < base.m_Length)
        return false;
    for (u32 i = 0; i < base.m_Length; ++i) {
        if (FoldAscii(name.m_Text[i]) != FoldAscii(base.m_Text[i]))
            return false;
    }
    return name.m_Length == base.m_Length || name.m_Text[base.m_Length] == u'.';
}

bool IsImportPathSpellable(CClassicWideStringRef path) {
    CClassicWideString spelled(path);
    NormalizePathFlags(spelled, kPathFlagsFile);
    // Every character compared, a NUL too.
    return View(spelled) == View(path);
}

bool CCustomDataDlg::ChooseImportFiles(CClassicWideString& source) {
    if (m_ImportKind >= kImportKindNone)
        return false;
    const SImportKind& kind = kImportKinds[m_ImportKind];
    ui::OpenFileSpec spec;
    spec.Title = LauncherTranslate(kind.Title);
    spec.FilterDescription = kind.FilterDescription;
    spec.Patterns = kind.Patterns;
    spec.DefaultExtension = kind.DefaultExtension;
    if (!platform::ResolveHostPath(View(theApp.m_InstallFolder), spec.InitialFolder))
        spec.InitialFolder.clear();
    spec.Flags = ui::OFN_HIDEREADONLY | ui::OFN_PATHMUSTEXIST | ui::OFN_FILEMUSTEXIST;
    const std::optional<std::string> chosen = ui::OpenFileDialog(this, spec);
    if (!chosen)
        return false;
    source = CClassicWideString(platform::FromHostPath(*chosen).c_str());
    return true;
}

bool CCustomDataDlg::PrepareImportTarget(SImportTarget& target, CClassicWideStringRef source) {
    if (m_ImportKind == kImportKindGeometry || m_ImportKind >= kImportKindNone)
        return false;
    const SImportKind& kind = kImportKinds[m_ImportKind];
    CClassicWideString base;
    GetBaseNameOfPath(source, base);
    // The target the base names, checked before its folder is made or searched.
    CClassicWideString named = DataFolderPath(kind.TargetFolder);
    named.Append(base);
    named.Append(kind.TargetExtension);
    const EImportProblem problem = CheckImportNames(source, named);
    if (problem != EImportProblem::None) {
        ShowImportFailure(problem, named);
        return false;
    }
    const CClassicWideString folder = MakeDataFolder(kind.TargetFolder);
    std::vector<CClassicWideString> matches = FindImportMatches(folder, base);
    target.Path = folder;
    target.Path.Append(base);
    target.Replaced.clear();
    // The first match is taken and the last moves into its place. Every question comes before
    // anything is removed, so a refusal or a No at any point leaves every file where it was.
    while (!matches.empty()) {
        CClassicWideString existing = folder;
        existing.Append(matches.front());
        CClassicWideString text;
        if (existing.CompareNoCase(source) == 0 || NameOneFile(existing, source)) {
            Box(this,
                g_ClassicTranslator.Translate(u"You can't import a file from the game directory."),
                kind.Caption, ui::MB_OK);
            return false;
        }
        if (IsFileReadOnly(existing, nullptr)) {
            text.Format1(g_ClassicTranslator.Translate(
                             u"This data already exists as a game file :\r\n%1\r\nThis game file "
                             u"is read-only, and can not be replaced."),
                         LauncherPathForPlayer(existing));
            Box(this, text, kind.Caption, ui::MB_OK);
            return false;
        }
        text.Format1(g_ClassicTranslator.Translate(u"This data already exists as a game file "
                                                   u":\r\n%1\r\nDo you want to replace it ?"),
                     LauncherPathForPlayer(existing));
        if (Box(this, text, kind.Caption, ui::MB_YESNO) != ui::IDYES)
            return false;
        // The new file takes the replaced file's folder and spelling.
        RemovePathExtensions(existing, target.Path);
        target.Replaced.push_back(std::move(existing));
        matches.front() = std::move(matches.back());
        matches.pop_back();
    }
    target.Path.Append(kind.TargetExtension);
    // A game file confirmed in a sub-folder whose name the game cannot use moves the target there.
    if (!IsImportPathSpellable(target.Path)) {
        LogPathLine("[Launcher] Import refused, the game cannot use the name: ", target.Path);
        ShowImportFailure(EImportProblem::NameNotUsable, target.Path);
        return false;
    }
    return true;
}

bool CCustomDataDlg::ChooseAndPrepare(u32 kind, CClassicWideString& source, SImportTarget& target) {
    m_ImportKind = kind;
    return ChooseImportFiles(source) && PrepareImportTarget(target, source);
}

void CCustomDataDlg::RemoveReplacedFiles(const SImportTarget& target) const {
    for (const CClassicWideString& replaced : target.Replaced) {
        // The new file went in its place.
        if (PathsNameOneEntry(replaced, target.Path))
            continue;
        if (!RemoveFile(replaced, true))
            LogPathLine("[Launcher] The replaced game file could not be removed: ", replaced);
    }
}

void CCustomDataDlg::ShowImportFailure(EImportProblem problem, CClassicWideStringRef path) const {
    if (m_ImportKind >= kImportKindNone)
        return;
    const SImportKind& kind = kImportKinds[m_ImportKind];
    CClassicWideString text(g_ClassicTranslator.Translate(kind.Failure));
    const CClassicWideString line = ImportProblemLine(problem, path);
    if (!line.IsEmpty()) {
        text.Append(u"\r\n");
        text.Append(line);
    }
    Box(nullptr, text, kind.Caption, ui::MB_OK | ui::MB_ICONERROR);
}

void CCustomDataDlg::OnImportGeometry() {
    m_ImportKind = kImportKindGeometry;
    CClassicWideString source;
    if (!ChooseImportFiles(source))
        return;
    const CClassicWideString result = GeometryImportResultPath(source);
    EImportProblem problem = CheckImportNames(source, result);
    if (problem != EImportProblem::None) {
        ShowImportFailure(problem, result);
        return;
    }
    bool imported = false;
    {
        // A large car takes a while: the dialog shows that it works.
        const ui::BusyScope busy(*this);
        imported = ImportGeometryFile(source, result, &problem);
    }
    if (!imported) {
        ShowImportFailure(problem, FolderOf(result));
        return;
    }
    Box(nullptr, GeometryImportSuccessText(result), u"Geometry import ok", ui::MB_OK);
}

void CCustomDataDlg::OnConvertMusic() {
    CClassicWideString source;
    SImportTarget target;
    if (!ChooseAndPrepare(kImportKindMusic, source, target))
        return;
    EImportProblem problem = EImportProblem::None;
    bool converted = false;
    {
        // A long song takes a while: the dialog shows that it works.
        const ui::BusyScope busy(*this);
        converted = ConvertMusicFile(source, target.Path, &problem);
    }
    if (!converted) {
        ShowImportFailure(problem, FolderOf(target.Path));
        return;
    }
    RemoveReplacedFiles(target);
    CClassicWideString text;
    text.Format1(
        g_ClassicTranslator.Translate(u"Your music has been successfully converted to :\r\n%1\r\n"),
        LauncherPathForPlayer(target.Path));
    Box(this, text, kImportKinds[kImportKindMusic].Caption, ui::MB_OK);
}

CPlugBitmap* CCustomDataDlg::LoadImportImage(CClassicWideStringRef source,
                                             EImportProblem* problem) {
    CPlugBitmap* bitmap = LoadImportPicture(m_ImportKind, source, problem);
    m_ImportKind = kImportKindNone;
    return bitmap;
}

void CCustomDataDlg::OnImportAvatar() {
    ImportPicture(kImportKindAvatar);
}

void CCustomDataDlg::OnImportBlockSkin() {
    ImportPicture(kImportKindBlockSkin);
}

void CCustomDataDlg::ImportPicture(u32 kind) {
    CClassicWideString source;
    SImportTarget target;
    if (!ChooseAndPrepare(kind, source, target))
        return;
    EImportProblem problem = EImportProblem::None;
    bool written = false;
    {
        // A large photo takes a while to decode and fit: the dialog shows that it works.
        const ui::BusyScope busy(*this);
        CPlugBitmap* bitmap = LoadImportImage(source, &problem);
        m_ImportKind = kind;
        if (bitmap) {
            bitmap->AddRef();
            written = kind == kImportKindAvatar
                          ? WriteImportAvatar(*bitmap, target.Path, &problem)
                          : WriteImportBlockSkin(*bitmap, target.Path, &problem);
            bitmap->Release();
        }
    }
    if (!written) {
        ShowImportFailure(problem, FolderOf(target.Path));
        return;
    }
    RemoveReplacedFiles(target);
    CClassicWideString text;
    text.Format1(
        g_ClassicTranslator.Translate(
            kind == kImportKindAvatar
                ? u"Your avatar has been converted with success in the game file :\r\n%1\r\n"
                : u"Your block skin has been converted with success in the game file "
                  u":\r\n%1\r\n"),
        LauncherPathForPlayer(target.Path));
    Box(this, text, kImportKinds[kind].Caption, ui::MB_OK);
}
