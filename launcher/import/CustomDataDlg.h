#pragma once
// The custom-data dialog, opened from the help dialog: buttons that open the game's data folders
// in the file manager, and the importers of the player's own data (car geometry, avatars, block
// skins, music).
//
// An import picks its source in the open-file dialog of its kind. The geometry import then writes
// its ".Solid.Zun" archive beside the source, replacing a file of that name without a question.
// The others check their target against the game files already there: every file of the kind's
// folder whose name is the source's base name, with any extensions, is either refused (the
// source itself, a read-only file) or offered for replacement. Nothing is removed before the
// conversion has put its new file in place.
#include "core/base/ClassicString.h"
#include "launcher/ShellOpenWatch.h"
#include "launcher/import/ImportProblem.h"
#include "platform/ui/Dialog.h"

#include <vector>

class CPlugBitmap;

// Template and control ids.
inline constexpr u32 kCustomDataDlgTemplateId = 151;
inline constexpr u32 kCustomDataDlgChallengesId = 3;
inline constexpr u32 kCustomDataDlgCarSkinsId = 4;
inline constexpr u32 kCustomDataDlgCampaignsId = 5;
inline constexpr u32 kCustomDataDlgReplaysId = 6;
inline constexpr u32 kCustomDataDlgAvatarsId = 7;
inline constexpr u32 kCustomDataDlgGeometryId = 1106;
inline constexpr u32 kCustomDataDlgBrowseGroupId = 1107;
inline constexpr u32 kCustomDataDlgImportGroupId = 1108;
inline constexpr u32 kCustomDataDlgAvatarId = 1109;
inline constexpr u32 kCustomDataDlgBlockSkinId = 1110;
inline constexpr u32 kCustomDataDlgMusicId = 1111;

// The import under way.
inline constexpr u32 kImportKindGeometry = 0;
inline constexpr u32 kImportKindAvatar = 1;
inline constexpr u32 kImportKindBlockSkin = 2;
inline constexpr u32 kImportKindMusic = 3;
inline constexpr u32 kImportKindNone = 4;

void RegisterCustomDataDlgResources();

// Opens a sub-folder of the data folder ("Skins\\Avatars\\") in the file manager: the install
// folder, "GameData\\" and the sub-folder, each ending with a backslash. Missing folders are made
// first. When the folder could not be made, or no program of the desktop opens folders, a box
// owned by the owner says so with the folder's path (the player can still go there), and a line
// is logged. An opener still at work goes to the watch (for the button that asked), whose
// dialog's box tells when it ends without opening the folder; without a watch it is taken as
// opened.
void OpenDataFolder(const ui::Dialog* owner, CClassicWideStringRef subFolder,
                    CShellOpenWatch* watch = nullptr, u32 button = 0);

// Whether a file name is a game file of an import's base name: the base itself, or the base
// followed by a dot and anything, ASCII letters compared without regard to case. The base is
// taken literally: '*', '?' and '[' in it match only themselves.
bool IsImportBaseMatch(CClassicWideStringRef name, CClassicWideStringRef base);

// Whether the game's file tree spells the path as it is written: it holds none of '"', '*', '<',
// '>', '|', nor a colon past the drive. The tree spells those as '_': a file of such a name is
// left out of it, so the game never shows it, and the name would stand for another file.
bool IsImportPathSpellable(CClassicWideStringRef path);

// Where an import writes, and the game files the player agreed to replace. The handler removes
// those only once its new file is in place (one of them may be the target itself, which the new
// file replaced).
struct SImportTarget {
    CClassicWideString Path;
    std::vector<CClassicWideString> Replaced;
};

class CCustomDataDlg : public ui::Dialog {
public:
    CCustomDataDlg() : ui::Dialog(kCustomDataDlgTemplateId) {}

    // The open-file dialog of the current kind, owned by this dialog, in the install folder.
    // True with the chosen file's engine path in source; false (source untouched) when the
    // player cancelled or the dialog failed.
    bool ChooseImportFiles(CClassicWideString& source);
    // The target of the current kind (avatar, block skin, music) for a source, after the checks
    // against the game files of its folder (made first when missing), each refusal or question a
    // box owned by this dialog. False when the import must stop: a source without base name or a
    // target whose name the game cannot use (the kind's failure box, before the folder is made;
    // again once a confirmed game file has moved the target), a match that is the source or
    // read-only, or a No.
    bool PrepareImportTarget(SImportTarget& target, CClassicWideStringRef source);

    // The source picture loaded and fitted for the current kind (LoadImportPicture): a new bitmap
    // nobody references yet, or null after a failure (logged, its problem given when asked
    // for). The kind is none afterwards.
    CPlugBitmap* LoadImportImage(CClassicWideStringRef source, EImportProblem* problem = nullptr);

    u32 m_ImportKind = kImportKindNone;

protected:
    bool OnInitDialog() override;
    void OnCommand(u32 id, i32 code) override;
    void OnTimer(u32 id) override;
    void OnDestroy() override;

    // Converts a 3DS or OBJ file of the player's into a ".Solid.Zun" archive beside it; the
    // success box names the result, any failure shows the failure box and writes nothing. A
    // source without base name (a name that begins with a dot), or whose result's name the game
    // cannot use, is refused as a failure before it is read.
    void OnImportGeometry();
    // Converts an OGG file of the player's into the game's music folder, the dialog busy
    // meanwhile.
    void OnConvertMusic();
    // Converts a picture of the player's into an avatar ("Skins\\Avatars\\", ".dds").
    void OnImportAvatar();
    // Converts a picture of the player's into a block skin ("Skins\\Any\\Advertisement\\",
    // ".zip").
    void OnImportBlockSkin();
    // The picture import of both kinds, the dialog busy while the picture is loaded, fitted and
    // written: on success the replaced files go and the kind's success box is shown; any failure
    // shows the failure box and removes nothing.
    void ImportPicture(u32 kind);

    // The first steps of an import of the kind: the source chosen, the target checked. False
    // when the import must stop (the boxes are shown already).
    bool ChooseAndPrepare(u32 kind, CClassicWideString& source, SImportTarget& target);
    // After a conversion that put its file in place: the replaced files go (attributes cleared
    // first), all but the target itself.
    void RemoveReplacedFiles(const SImportTarget& target) const;
    // The current kind's failure box: error sign, no owner; the problem's line under the kind's
    // failure text, naming the path where it says one (the folder that could not be written,
    // the result whose name the game cannot use).
    void ShowImportFailure(EImportProblem problem, CClassicWideStringRef path) const;

private:
    // The folder buttons' openers still at work.
    CShellOpenWatch m_ShellWatch{*this};
};
