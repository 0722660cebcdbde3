/*
 * Turns a material description of key=value lines into a CPlugMaterial. LoadMaterialText reads the
 * file below the data folder, within a size limit, and hands the text to ParseMaterialText, which
 * splits it into lines and feeds each line to one CMaterialTextParser. The parser first waits for
 * a "Model" or "Name" line, resolved through LookupNamedMaterial, and then applies bitmap-slot,
 * colour, real and collision lines to that material; Finish writes the collision bits and hands
 * the material over without a reference. Slot lines turn pictures into textures through
 * FindMaterialTexture, which saves a converted image when no texture file exists yet. Every path
 * built from description text or folders goes through IsDataFolderPath before any file is touched.
 */
#include "plug/model/MaterialText.h"

#include "core/base/ClassicLog.h"
#include "core/nod/MwNod.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugMaterialCustom.h"
#include "plug/shader/PlugParams.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "system/file/ClassicBufferFile.h"
#include "system/file/FileSystem.h"
#include "system/file/PathHelpers.h"

#include <cinttypes>
#include <iterator>
#include <vector>

namespace {

constexpr char16_t kTextureExtension[] = u".Texture.Zun";
constexpr char16_t kMaterialExtension[] = u".Material.Zun";
constexpr char16_t kImageFolder[] = u"Image\\";

// Only A to Z are folded, so bytes outside ASCII must match exactly.
char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// The view points into `text` and lives only as long as that string does; the callers use it
// within a single expression.
std::string_view View(const CClassicString& text) {
    return std::string_view(text.GetText(), text.GetLength());
}

CClassicWideString Joined(CClassicWideStringRef a, CClassicWideStringRef b) {
    CClassicWideString out(a);
    out.Append(b);
    return out;
}

// The System engine's data folder, with a log line when there is none.
CSystemFids* DataFolder() {
    CSystemEngine* engine = GetSystemEngine();
    CSystemFids* folder = engine ? engine->GetDataFolder() : nullptr;
    if (!folder)
        ClassicLogFormatLine("MaterialText: no data folder");
    return folder;
}

// Gives the data folder's full directory with the relative path appended, so `path` must already
// have passed IsDataFolderPath.
CClassicWideString FullPathOf(CSystemFids* data, CClassicWideStringRef path) {
    CClassicWideString full;
    data->GetFullDirName(full);
    full.Append(path);
    return full;
}

void LogRefusedPath(const char* what, CClassicWideStringRef path) {
    g_ClassicLogLine.Assign("MaterialText: ");
    g_ClassicLogLine.Append(what);
    g_ClassicLogLine.Append(" \"");
    ClassicLogAppendWideText(g_ClassicLogLine, path);
    g_ClassicLogLine.Append("\" would leave the data folder; ignored\r\n");
    ClassicLogWriteLine();
}

// Gives the reference held back without destroying the nod: results carry no reference.
CPlugMaterial* HandOver(CMwNodRef& held) {
    CMwNod* nod = held.Get();
    if (!nod)
        return nullptr;
    nod->AddHold();
    held.Set(nullptr);
    nod->RemoveHold();
    return static_cast<CPlugMaterial*>(nod);
}

// The first name of the table equal to the text ignoring case: its index, else `kept`.
template <size_t N>
u32 IndexOfName(const char* const (&names)[N], std::string_view text, u32 kept) {
    for (u32 i = 0; i < N; ++i)
        if (EqualsNoCase(names[i], text))
            return i;
    return kept;
}

// The base-name search of the folder tree, folder by folder in pre-order, the first answer taken.
CSystemFidFile* FindByBaseNameBelow(CSystemFids* top, CClassicWideStringRef name, u32 classId) {
    // Works as a stack: children are pushed last first, so the first child is popped next, which
    // gives pre-order with sub-folders in the tree's order.
    std::vector<CSystemFids*> pending{top};
    while (!pending.empty()) {
        CSystemFids* folder = pending.back();
        pending.pop_back();
        if (CSystemFidFile* found = folder->FindFidByBaseName(name, classId))
            return found;
        for (u32 i = folder->m_Trees.m_Count; i > 0; --i)
            pending.push_back(folder->m_Trees.m_Items[i - 1]);
    }
    return nullptr;
}

// The texture path of a picture path (see FindMaterialTexture).
CClassicWideString TexturePathOf(CClassicWideStringRef path) {
    CClassicWideString folder, base;
    GetFolderOfPath(path, folder);
    GetBaseNameOfPath(path, base);
    // The folder text has 6 characters, since the array's terminator is not counted.
    const u32 imageLength = u32(std::size(kImageFolder) - 1);
    const u32 length = folder.GetLength();
    // An exact "Image\" folder matches, as does one whose preceding character is a backslash, so
    // "Foo\Image\" is cut to "Foo\" but "MyImage\" is kept. For example, "Foo\Image\Rock.dds"
    // gives "Foo\" + base + ".Texture.Zun".
    if (length >= imageLength &&
        (length == imageLength || folder[length - imageLength - 1] == u'\\')) {
        const CClassicWideString last(
            CClassicWideStringRef(folder.GetText() + length - imageLength, imageLength));
        if (last.CompareNoCase(kImageFolder) == 0)
            folder.Truncate(length - imageLength);
    }
    folder.Append(base);
    folder.Append(kTextureExtension);
    return folder;
}

// One parse: the material made or named so far, the collision values, and whether the folder
// tree was refreshed for the base-name searches.
class CMaterialTextParser {
public:
    // The two folders are checked once here, and Slot refuses every slot line when either would
    // leave the data folder.
    CMaterialTextParser(const SMaterialTextFolders& folders, CPlugMaterial* material)
        : m_Folders(folders), m_Material(material),
          m_FoldersSafe(IsDataFolderPath(folders.MaterialFolder) &&
                        IsDataFolderPath(folders.TextureFolder)) {}

    // False once the parse ends ("Name" found a material).
    bool Line(std::string_view line) {
        // The key is the text before the first '='. The value runs up to the second '=', so
        // "Model=Rock=x" gives key "Model" and value "Rock".
        const size_t first = line.find('=');
        if (first == std::string_view::npos)
            return true;
        const std::string_view key = line.substr(0, first);
        std::string_view value = line.substr(first + 1);
        value = value.substr(0, value.find('='));
        if (value.empty())
            return true;
        // Until a material exists, lines go to Unmade, and only its false return ends the parse.
        if (!m_Material)
            return Unmade(key, value);
        Made(key, value);
        return true;
    }

    CPlugMaterial* Finish() {
        auto* material = static_cast<CPlugMaterial*>(m_Material.Get());
        // A material taken by "Name" keeps its flags. Otherwise the upper 16 bits stay and the
        // collision values fill the rest; for example, 0xABCD1234 with type 3 and id 5 becomes
        // 0xABCD0305.
        if (material && !m_Named)
            material->m_MaterialFlags =
                (material->m_MaterialFlags & 0xFFFF0000) | (m_CollisionType << 8) | m_CollisionId;
        return HandOver(m_Material);
    }

private:
    // "Model" and "Name", the only keys before there is a material.
    bool Unmade(std::string_view key, std::string_view value) {
        const bool isModel = EqualsNoCase(key, "Model");
        if (!isModel && !EqualsNoCase(key, "Name"))
            return true;
        CMwNodRef found;
        if (!Lookup(key, value, found))
            return true;
        // A named material becomes the result as it stands, and no later line is read.
        if (!isModel) {
            m_Material = found;
            m_Named = true;
            return false;
        }
        auto* model = static_cast<CPlugMaterial*>(found.Get());
        const CMwNodRef made(new CPlugMaterial);
        auto* material = static_cast<CPlugMaterial*>(made.Get());
        // When the model cannot be set, the line is passed over, so a later "Model" line can still
        // make a material.
        if (!material->SetModel(model))
            return true;
        // The model's flags are copied before any collision line; Finish replaces only their lower
        // 16 bits.
        material->m_MaterialFlags = model->m_MaterialFlags;
        material->LoadShaders();
        m_Material = made;
        return true;
    }

    bool Lookup(std::string_view key, std::string_view value, CMwNodRef& found) {
        const CClassicString name(CClassicStringRef(value.data(), u32(value.size())));
        // A bare name triggers a refresh of the folder tree at most once per parse, and only after
        // its path check passes; a name with a backslash never triggers one.
        const bool refresh = !m_Refreshed && name.Find('\\') < 0;
        if (!IsDataFolderPath(CClassicWideString(name))) {
            LogRefusedKey(key, value);
            return false;
        }
        m_Refreshed = m_Refreshed || refresh;
        return LookupNamedMaterial(name, CPlugMaterial::s_ClassId, found, refresh);
    }

    // A key of a material: each slot, colour and real record of its name, and the collision keys.
    void Made(std::string_view key, std::string_view value) {
        auto* material = static_cast<CPlugMaterial*>(m_Material.Get());
        if (CPlugMaterialCustom* custom = material->GetCustomMaterial()) {
            // A refused slot line ends here, so it sets no colour, real or collision value either.
            // A key that names no slot goes on to every later test.
            if (!Slot(*custom, key, value))
                return;
            Values(*custom, CPlugMaterialCustom::ELoadFxList_Colors, key, value);
            Values(*custom, CPlugMaterialCustom::ELoadFxList_Reals, key, value);
        }
        // An unknown name keeps the current value, so a bad line leaves the earlier or default
        // value in place.
        if (EqualsNoCase(key, "CollisionId"))
            m_CollisionId = IndexOfName(kCollisionIdNames, value, m_CollisionId);
        if (EqualsNoCase(key, "CollisionType"))
            m_CollisionType = IndexOfName(kCollisionTypeNames, value, m_CollisionType);
    }

    // A bitmap-slot line: the picture named (copied first into the texture folder when there is
    // one) made into a texture, which the first slot of the name shows. False when the key names
    // a slot but the value or a folder would leave the data folder: the line is ignored.
    bool Slot(CPlugMaterialCustom& custom, std::string_view key, std::string_view value) {
        u32 slot = 0;
        // Takes the first slot whose name equals the key, ignoring case.
        while (slot < custom.m_BitmapSlots.size() &&
               !EqualsNoCase(View(custom.m_BitmapSlots[slot].m_Name.ToString()), key))
            ++slot;
        if (slot == custom.m_BitmapSlots.size())
            return true;
        const CClassicWideString picture(CClassicStringRef(value.data(), u32(value.size())));
        CClassicWideString name = Joined(m_Folders.MaterialFolder, picture);
        const CClassicWideString copy = Joined(m_Folders.TextureFolder, picture);
        // The picture, its place in the material folder and its copy in the texture folder are
        // each checked, because joining could form a ".." component.
        if (!m_FoldersSafe || !IsDataFolderPath(picture) || !IsDataFolderPath(name) ||
            !IsDataFolderPath(copy)) {
            LogRefusedKey(key, value);
            return false;
        }
        CSystemFids* data = DataFolder();
        if (!data)
            return true;
        // With a texture folder, the picture is first copied there and the texture is made from
        // the copy. A failed folder creation or copy logs the problem and leaves the slot
        // unchanged.
        if (!m_Folders.TextureFolder.IsEmpty()) {
            const CClassicWideString target = FullPathOf(data, copy);
            if (CreateFolderPath(target) == kCreateFolderFailed ||
                !CopyFileTo(FullPathOf(data, name), target, false)) {
                g_ClassicLogLine.Assign("MaterialText: the picture \"");
                ClassicLogAppendWideText(g_ClassicLogLine, name);
                g_ClassicLogLine.Append("\" could not be copied to \"");
                ClassicLogAppendWideText(g_ClassicLogLine, copy);
                g_ClassicLogLine.Append("\"; no texture\r\n");
                ClassicLogWriteLine();
                return true;
            }
            // From here on, the copy stands for the picture.
            name = copy;
        }
        // The same picture for every slot of the name: the first one gets its texture.
        if (CSystemFid* texture = FindMaterialTexture(name, false))
            custom.SetBitmap(slot, texture);
        return true;
    }

    void Values(CPlugMaterialCustom& custom, CPlugMaterialCustom::ELoadFxList list,
                std::string_view key, std::string_view value) {
        // The value is parsed once, at the first record whose name matches the key, and that
        // result goes to every matching record.
        std::vector<CSystemParamFileGpuFx>& records = custom.GetLoadFxList(list);
        bool parsed = false;
        Vec4 v;
        for (u32 i = 0; i < records.size(); ++i) {
            if (!EqualsNoCase(View(records[i].m_Name.ToString()), key))
                continue;
            if (!parsed) {
                if (list == CPlugMaterialCustom::ELoadFxList_Colors) {
                    // For example, "0xFF102030" gives (0x10/255, 0x20/255, 0x30/255, 1).
                    v = MaterialColorToVec4(ParseMaterialColor(value));
                } else {
                    f32 real = 0;
                    const CClassicString text(CClassicStringRef(value.data(), u32(value.size())));
                    // A real that does not parse sets no record at all; "0.5" would set all four
                    // components to 0.5.
                    if (!text.ParseFloat(real))
                        return;
                    v = Vec4{real, real, real, real};
                }
                parsed = true;
            }
            custom.SetLoadFxValue(list, i, v, 0);
        }
    }

    void LogRefusedKey(std::string_view key, std::string_view value) {
        g_ClassicLogLine.Assign("MaterialText: the line \"");
        ClassicLogAppendText(g_ClassicLogLine, CClassicStringRef(key.data(), u32(key.size())));
        g_ClassicLogLine.Append("\" names \"");
        ClassicLogAppendText(g_ClassicLogLine, CClassicStringRef(value.data(), u32(value.size())));
        g_ClassicLogLine.Append("\", which would leave the data folder; ignored\r\n");
        ClassicLogWriteLine();
    }

    const SMaterialTextFolders& m_Folders;
    // A CPlugMaterial.
    CMwNodRef m_Material;
    bool m_FoldersSafe;
    bool m_Named = false;
    bool m_Refreshed = false;
    u32 m_CollisionId = kDefaultCollisionId;
    u32 m_CollisionType = kDefaultCollisionType;
};

} // namespace

CPlugMaterial* LoadMaterialText(CClassicWideStringRef fileName,
                                const SMaterialTextFolders& folders) {
    CSystemFids* data = DataFolder();
    if (!data)
        return nullptr;
    // The folder, the file name and their join are each checked before the full path is built.
    const CClassicWideString relative = Joined(folders.MaterialFolder, fileName);
    if (!IsDataFolderPath(folders.MaterialFolder) || !IsDataFolderPath(fileName) ||
        !IsDataFolderPath(relative)) {
        LogRefusedPath("the description", relative);
        return nullptr;
    }
    const CClassicWideString path = FullPathOf(data, relative);
    CClassicBufferFile file;
    // A missing file and one that fails to open both log "File not found".
    if (!FileExists(path) || !file.Open(path, false, false, false, false)) {
        g_ClassicLogLine.Assign("File not found ");
        ClassicLogAppendWideText(g_ClassicLogLine, path);
        g_ClassicLogLine.Append("\r\n");
        ClassicLogWriteLine();
        return nullptr;
    }
    // Read to the end, whatever size the file claims, but never past the limit.
    CClassicString text;
    char piece[4096];
    // Reads 4096-byte pieces until Read returns 0, so the result does not depend on any size the
    // file reports.
    for (u32 got; (got = file.Read(piece, sizeof piece)) != 0;) {
        // The sum is computed in 64 bits. A file of exactly 1 << 20 bytes is read; one more byte
        // refuses it, and no material is made.
        if (u64(text.GetLength()) + got > kMaxMaterialTextSize) {
            g_ClassicLogLine.Assign("MaterialText: the description ");
            ClassicLogAppendWideText(g_ClassicLogLine, path);
            g_ClassicLogLine.AppendFormat(" is larger than %" PRIu64 " bytes; not read\r\n",
                                          kMaxMaterialTextSize);
            ClassicLogWriteLine();
            return nullptr;
        }
        text.Append(CClassicStringRef(piece, got));
    }
    return ParseMaterialText(text, folders);
}

CPlugMaterial* ParseMaterialText(CClassicStringRef text, const SMaterialTextFolders& folders,
                                 CPlugMaterial* material) {
    CMaterialTextParser parser(folders, material);
    const std::string_view all(text.m_Text, text.m_Length);
    for (size_t start = 0; start < all.size();) {
        // A line ends at the next CR or LF, or at the end of the text.
        const size_t end = std::min(all.find_first_of("\r\n", start), all.size());
        if (end > start && !parser.Line(all.substr(start, end - start)))
            break;
        // Skips the whole run of CR and LF, so "A=1\r\n\r\nB=2" gives two lines and blank lines
        // never reach the parser.
        start = all.find_first_not_of("\r\n", end);
        if (start == std::string_view::npos)
            break;
    }
    return parser.Finish();
}

CSystemFid* FindMaterialTexture(CClassicWideStringRef path, bool lookupOnly) {
    CSystemFids* data = DataFolder();
    if (!data)
        return nullptr;
    if (!IsDataFolderPath(path)) {
        LogRefusedPath("the picture", path);
        return nullptr;
    }
    // An empty path, or a picture that does not exist, gives null before any texture path is
    // formed.
    if (path.m_Length == 0 || !FileExists(FullPathOf(data, path)))
        return nullptr;
    const CClassicWideString texture = TexturePathOf(path);
    // An existing texture file is used as it is, even when lookupOnly is set.
    if (FileExists(FullPathOf(data, texture)))
        return data->FindFid(texture, true);
    if (lookupOnly)
        return nullptr;
    CMwNod* nod = nullptr;
    CSystemArchive loader;
    loader.LoadNodFromFile(path, &nod, data, kSystemArchiveLoadFull, true);
    // Held and let go, so that a nod no one else keeps goes.
    const CMwNodRef picture(nod);
    if (!nod || !nod->IsKindOf(CPlugFileImg::s_ClassId))
        return nullptr;
    {
        const CMwNodRef bitmap(new CPlugBitmap);
        static_cast<CPlugBitmap*>(bitmap.Get())->SetImage(static_cast<CPlugFileImg*>(nod));
        CSystemArchive saver;
        // Only a return of 1 counts as a saved texture.
        if (saver.SaveNodToFile(texture, bitmap.Get(), data, 0, kSystemArchiveLoadFull, false,
                                true) != 1) {
            g_ClassicLogLine.Assign("MaterialText: the texture \"");
            ClassicLogAppendWideText(g_ClassicLogLine, texture);
            g_ClassicLogLine.Append("\" could not be saved\r\n");
            ClassicLogWriteLine();
            return nullptr;
        }
    }
    return data->FindFid(texture, true);
}

bool LookupNamedMaterial(CClassicStringRef name, u32 classId, CMwNodRef& material,
                         bool refreshFirst) {
    // The reference is cleared first, so every false return leaves `material` empty.
    material.Set(nullptr);
    CSystemFids* data = DataFolder();
    const CClassicWideString wide(name);
    if (!data || wide.IsEmpty())
        return false;
    if (!IsDataFolderPath(wide)) {
        LogRefusedPath("the material", wide);
        return false;
    }
    CMwNodRef loaded;
    // A value with a backslash is loaded from "<value>.Material.Zun" directly, without a search or
    // a refresh.
    if (wide.Find(u'\\') >= 0) {
        const CClassicWideString path = Joined(wide, kMaterialExtension);
        if (!FileExists(FullPathOf(data, path)))
            return false;
        CMwNod* nod = nullptr;
        CSystemArchive loader;
        loader.LoadNodFromFile(path, &nod, data, kSystemArchiveLoadFull, true);
        loaded.Set(nod);
    } else {
        if (refreshFirst)
            data->Refresh(1);
        loaded = LoadFidInFull(FindByBaseNameBelow(data, wide, classId));
    }
    // The loaded nod must be a CPlugMaterial and also a kind of classId; anything else is refused.
    if (!loaded || !loaded->IsKindOf(CPlugMaterial::s_ClassId) || !loaded->IsKindOf(classId))
        return false;
    material = loaded;
    return true;
}

u32 ParseMaterialColor(std::string_view text) {
    size_t i = 0;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    u32 base = 10;
    // A leading '0' selects octal. "0x" switches to hexadecimal only when a hex digit follows, so
    // "0x" alone, or "0xG", stops at the 'x' and reads 0; "017" reads 15.
    if (i < text.size() && text[i] == '0') {
        base = 8;
        ++i;
        if (i + 1 < text.size() && (text[i] == 'x' || text[i] == 'X') &&
            ClassicDigitValue(text[i + 1], 16) >= 0) {
            base = 16;
            ++i;
        }
    }
    u64 value = 0;
    for (; i < text.size(); ++i) {
        const i32 digit = ClassicDigitValue(text[i], base);
        if (digit < 0)
            break;
        // Saturated values stay saturated: no overflow of the 64-bit sum.
        value = std::min<u64>(value * base + u32(digit), 0x100000000ull);
    }
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(value);
}

Vec4 MaterialColorToVec4(u32 color) {
    const auto channel = [color](u32 shift) { return f32((color >> shift) & 0xFF) / 255.0f; };
    // For example, 0x80FF0000 gives (1, 0, 0, about 0.502).
    return Vec4{channel(16), channel(8), channel(0), channel(24)};
}

bool IsDataFolderPath(CClassicWideStringRef path) {
    if (path.m_Length != 0 && path.m_Text[0] == u'\\')
        return false;
    u32 start = 0;
    // The loop runs one step past the end and treats that step as a backslash, so the last
    // component also gets the ".." test.
    for (u32 i = 0; i <= path.m_Length; ++i) {
        const char16_t c = i < path.m_Length ? path.m_Text[i] : u'\\';
        // '/' and ':' are refused everywhere, so a path such as "C:x" fails.
        if (c == u'/' || c == u':' || c < 0x20 || c == 0x7F)
            return false;
        if (c != u'\\')
            continue;
        // Only a component of exactly ".." is refused: "a\..\b" fails, while "..a" and "." pass.
        if (i - start == 2 && path.m_Text[start] == u'.' && path.m_Text[start + 1] == u'.')
            return false;
        start = i + 1;
    }
    return true;
}
