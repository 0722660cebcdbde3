#include "launcher/import/PictureImport.h"

#include "core/base/ClassicLog.h"
#include "launcher/import/CustomDataDlg.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileJpg.h"
#include "plug/bitmap/PlugFileTga.h"
#include "plug/bitmap/PlugFileZip.h"
#include "system/file/ClassicBufferFile.h"
#include "system/file/FileSystem.h"
#include "system/file/PathHelpers.h"

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// An avatar's one level, header included, stays below this many bytes.
constexpr u64 kAvatarSizeLimit = 16600;
constexpr u64 kBlockSkinMaxWidth = 512;
constexpr u64 kBlockSkinMaxHeight = 256;
constexpr u64 kMinimumSide = 16;
// The texture address modes of the bitmap.
constexpr u32 kTexAddressWrap = 0;
constexpr u32 kTexAddressClamp = 2;
// The block skin's entry, and the prefix of the temporary file its DDS is written to.
constexpr const char* kBlockSkinEntry = "Image.dds";
constexpr const char* kTempPrefix = "skn";

void LogPath(const char* what, CClassicWideStringRef path) {
    g_ClassicLogLine.Format("[Launcher] %s: ", what);
    ClassicLogAppendWideText(g_ClassicLogLine, path);
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
}

u64 NextPowerOfTwoAboveHighestBit(u64 side) {
    return u64(1) << std::bit_width(side);
}

// A nod reference held for a scope.
template <typename T>
class CHeld {
public:
    explicit CHeld(T* nod) : m_Nod(nod) {
        if (m_Nod)
            m_Nod->AddRef();
    }
    CHeld(const CHeld&) = delete;
    CHeld& operator=(const CHeld&) = delete;
    ~CHeld() {
        if (m_Nod)
            m_Nod->Release();
    }
    T* operator->() const { return m_Nod; }
    T* Get() const { return m_Nod; }

private:
    T* m_Nod;
};

// A grey picture's texels as B, G, R (g, g, g).
void ExpandGreyToColour(CPlugFileImg& image) {
    const u32 width = image.m_Width;
    const u32 height = image.m_Height;
    const std::vector<u8> grey(image.m_Pixels, image.m_Pixels + u64(width) * height);
    image.Create(width, height, 3, CPlugFileImg::EFormat_BGRA, nullptr, 0, false, false,
                 CPlugFileImg::EDimension_2d, 1);
    u8* out = image.m_Pixels;
    if (!out)
        return;
    for (const u8 g : grey) {
        out[0] = out[1] = out[2] = g;
        out += 3;
    }
}

// Removes a temporary file on every road.
class CTempFileGuard {
public:
    explicit CTempFileGuard(const CClassicWideString& path) : m_Path(path) {}
    CTempFileGuard(const CTempFileGuard&) = delete;
    CTempFileGuard& operator=(const CTempFileGuard&) = delete;
    ~CTempFileGuard() {
        if (!m_Path.IsEmpty() && FileExists(m_Path) && !RemoveFile(m_Path, true))
            LogPath("The temporary file could not be removed", m_Path);
    }

private:
    const CClassicWideString& m_Path;
};

// The whole file, or false when it cannot be read whole (4 GB or more, shorter than its size).
bool ReadFileBytes(CClassicWideStringRef path, std::vector<u8>& out) {
    CClassicBufferFile file;
    if (!file.Open(path, false, false, false, false))
        return false;
    if (GetPathFileSize(path) > 0xFFFFFFFFu)
        return false;
    out.resize(file.GetSize());
    const bool whole = out.empty() || file.Read(out.data(), u32(out.size())) == out.size();
    file.Close();
    return whole;
}

} // namespace

u64 EstimateImportDdsSize(u64 width, u64 height, bool hasAlpha) {
    return ((width + 3) / 4) * ((height + 3) / 4) * (hasAlpha ? 16 : 8) + 128;
}

SImportSize FitImportSize(u32 kind, u64 width, u64 height, bool hasAlpha) {
    const bool blockSkin = kind == kImportKindBlockSkin;
    const u64 rx = blockSkin ? 2 : 1;
    const u64 ry = 1;
    u64 w = width;
    u64 h = height;
    if (w * ry > h * rx)
        h = w * ry / rx;
    else
        w = h * rx / ry;
    if (!std::has_single_bit(w) || !std::has_single_bit(h)) {
        w = NextPowerOfTwoAboveHighestBit(w);
        h = NextPowerOfTwoAboveHighestBit(h);
    }
    w = std::max(w, kMinimumSide);
    h = std::max(h, kMinimumSide);
    for (;;) {
        const bool within = blockSkin ? w <= kBlockSkinMaxWidth && h <= kBlockSkinMaxHeight
                                      : EstimateImportDdsSize(w, h, hasAlpha) < kAvatarSizeLimit;
        if (within || w <= 1 || h <= 1)
            break;
        w /= 2;
        h /= 2;
    }
    return {w, h};
}

CPlugBitmap* LoadImportPicture(u32 kind, CClassicWideStringRef source) {
    CPlugFileImg* made = nullptr;
    if (PathEndsWith(source, ".jpg"))
        made = new CPlugFileJpg;
    else if (PathEndsWith(source, ".tga"))
        made = new CPlugFileTga;
    if (!made) {
        LogPath("Picture not imported, neither a JPEG nor a TGA file", source);
        return nullptr;
    }
    CHeld<CPlugFileImg> image(made);
    image->LoadFromPath(source);
    if (image->HasLoadFailed()) {
        LogPath("Picture not imported, it could not be read", source);
        return nullptr;
    }
    // The JPEG class keeps what a file cut short holds, the rest grey; the player's picture is
    // refused as a TGA cut short is.
    if (image->IsKindOf(CPlugFileJpg::s_ClassId) &&
        static_cast<CPlugFileJpg*>(image.Get())->IsCutShort()) {
        LogPath("Picture not imported, the picture is cut short", source);
        return nullptr;
    }
    const u32 nbComp = image->GetNbComp();
    if (image->m_Width == 0 || image->m_Height == 0 || !image->m_Pixels ||
        image->GetFormat() != CPlugFileImg::EFormat_BGRA ||
        (nbComp != 1 && nbComp != 3 && nbComp != 4)) {
        LogPath("Picture not imported, it holds no picture of a usable kind", source);
        return nullptr;
    }
    const bool hasAlpha = nbComp >= 4;
    const SImportSize size = FitImportSize(kind, image->m_Width, image->m_Height, hasAlpha);
    if (size.Width != image->m_Width || size.Height != image->m_Height)
        image->Resample(u32(size.Width), u32(size.Height), true, CPlugFileImg::s_AddressClamp);
    if (nbComp == 1)
        ExpandGreyToColour(*image.Get());
    if (image->m_Width != size.Width || image->m_Height != size.Height || !image->m_Pixels) {
        LogPath("Picture not imported, it could not be resized", source);
        return nullptr;
    }
    auto* bitmap = new CPlugBitmap;
    bitmap->SetImage(image.Get());
    bitmap->SetWantMipMapping(kind == kImportKindBlockSkin);
    bitmap->SetTexAddress(kTexAddressClamp, kTexAddressClamp, kTexAddressWrap);
    bitmap->SetMipLevelSkipCountMax(0);
    return bitmap;
}

bool WriteImportAvatar(CPlugBitmap& bitmap, CClassicWideStringRef target) {
    if (!bitmap.CompressToDds(false, target, false)) {
        LogPath("The avatar could not be written", target);
        return false;
    }
    ClearReadOnlyAttribute(target);
    return true;
}

bool WriteImportBlockSkin(CPlugBitmap& bitmap, CClassicWideStringRef target) {
    CClassicWideString folder;
    GetFolderOfPath(target, folder);
    CClassicWideString temporary;
    if (!MakeTempFileName(temporary, folder, kTempPrefix)) {
        LogPath("The block skin's temporary file could not be made in", folder);
        return false;
    }
    std::vector<u8> dds;
    {
        CTempFileGuard guard(temporary);
        if (!bitmap.CompressToDds(false, temporary, false)) {
            LogPath("The block skin's texture could not be written", temporary);
            return false;
        }
        if (!ReadFileBytes(temporary, dds) || dds.empty()) {
            LogPath("The block skin's texture could not be read back", temporary);
            return false;
        }
    }

    CZipArchiveWriter writer;
    if (!writer.Open(target)) {
        LogPath("The block skin could not be written", target);
        return false;
    }
    const bool good = writer.AddEntry(kBlockSkinEntry, dds.data(), u32(dds.size()));
    if (!good || !writer.Close("")) {
        writer.Discard();
        LogPath("The block skin could not be written", target);
        return false;
    }
    return true;
}
