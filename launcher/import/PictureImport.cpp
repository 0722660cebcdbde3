#include "launcher/import/PictureImport.h"

#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "launcher/import/CustomDataDlg.h"
#include "plug/bitmap/GxImage.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileJpg.h"
#include "plug/bitmap/PlugFileTga.h"
#include "plug/bitmap/PlugFileZip.h"
#include "system/file/ClassicBufferFile.h"
#include "system/file/FileSystem.h"
#include "system/file/PathHelpers.h"

#include <bit>
#include <vector>

namespace {

// An avatar's one level, header included, stays below this many bytes.
constexpr u64 kAvatarSizeLimit = 16600;
constexpr u64 kBlockSkinMaxWidth = 512;
constexpr u64 kBlockSkinMaxHeight = 256;
constexpr u64 kMinimumSide = 16;
// The most texels a picture the imports read may have: above any camera's (about 100
// megapixels), far below what the engine's image limit lets a picture hold, so that a frame no
// import needs is refused as too large as soon as its header is read.
constexpr u64 kImportFrameLimit = 100'000'000;
// The texture address modes of the bitmap.
constexpr u32 kTexAddressWrap = 0;
constexpr u32 kTexAddressClamp = 2;
// The block skin's entry.
constexpr const char* kBlockSkinEntry = "Image.dds";

void LogPath(const char* what, CClassicWideStringRef path) {
    g_ClassicLogLine.Format("[Launcher] %s: ", what);
    ClassicLogAppendWideText(g_ClassicLogLine, path);
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
}

// Logs a failure and hands its problem to the caller; the answer of a failed step.
bool Fail(const char* what, CClassicWideStringRef path, EImportProblem why,
          EImportProblem* problem) {
    LogPath(what, path);
    if (problem)
        *problem = why;
    return false;
}

// What the player is told of a picture the readers refused.
EImportProblem ProblemOfRead(EGxReadProblem read) {
    switch (read) {
        case EGxReadProblem::CutShort:
            return EImportProblem::CutShort;
        case EGxReadProblem::TooLarge:
            return EImportProblem::PictureTooLarge;
        case EGxReadProblem::Damaged:
            return EImportProblem::Damaged;
        case EGxReadProblem::Unreadable:
        case EGxReadProblem::None: // no reader saw it: the file did not open
            break;
    }
    return EImportProblem::Unreadable;
}

u64 NextPowerOfTwoAboveHighestBit(u64 side) {
    return u64(1) << std::bit_width(side);
}

// The frame limit of the picture readers while it lives.
class CFrameLimit {
public:
    explicit CFrameLimit(u64 texels) : m_Old(GxGetFrameLimit()) { GxSetFrameLimit(texels); }
    ~CFrameLimit() { GxSetFrameLimit(m_Old); }
    CFrameLimit(const CFrameLimit&) = delete;
    CFrameLimit& operator=(const CFrameLimit&) = delete;

private:
    u64 m_Old;
};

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

// The bitmap's DDS bytes, made in memory. False (logged by the bitmap) when it has none.
bool MakeDds(CPlugBitmap& bitmap, CClassicBufferMemory& dds) {
    return bitmap.WriteDdsToStream(dds, false) && dds.GetSize() > 0;
}

// Writes the bytes at the path through a temporary file that replaces the file once complete.
bool WriteFileBytes(CClassicWideStringRef path, const u8* bytes, u32 size) {
    CClassicBufferFile file;
    if (!file.Open(path, true, true, false, false))
        return false;
    if (file.Write(bytes, size) != size) {
        file.Discard();
        return false;
    }
    return file.Close();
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

CPlugBitmap* LoadImportPicture(u32 kind, CClassicWideStringRef source, EImportProblem* problem) {
    CPlugFileImg* made = nullptr;
    // ".jpeg" is a JPEG's other name, as the engine's file classes read it.
    if (PathEndsWith(source, ".jpg") || PathEndsWith(source, ".jpeg"))
        made = new CPlugFileJpg;
    else if (PathEndsWith(source, ".tga"))
        made = new CPlugFileTga;
    if (!made) {
        Fail("Picture not imported, neither a JPEG nor a TGA file", source,
             EImportProblem::NotAPicture, problem);
        return nullptr;
    }
    CHeld<CPlugFileImg> image(made);
    GxClearReadProblem();
    {
        const CFrameLimit frameLimit(kImportFrameLimit);
        image->LoadFromPath(source);
    }
    if (image->HasLoadFailed()) {
        Fail("Picture not imported, it could not be read", source,
             ProblemOfRead(GxGetReadProblem()), problem);
        return nullptr;
    }
    // The JPEG class keeps what a file cut short holds, the rest grey; the player's picture is
    // refused as a TGA cut short is.
    if (image->IsKindOf(CPlugFileJpg::s_ClassId) &&
        static_cast<CPlugFileJpg*>(image.Get())->IsCutShort()) {
        Fail("Picture not imported, the picture is cut short", source, EImportProblem::CutShort,
             problem);
        return nullptr;
    }
    const u32 nbComp = image->GetNbComp();
    if (image->m_Width == 0 || image->m_Height == 0 || !image->m_Pixels ||
        image->GetFormat() != CPlugFileImg::EFormat_BGRA ||
        (nbComp != 1 && nbComp != 3 && nbComp != 4)) {
        Fail("Picture not imported, it holds no picture of a usable kind", source,
             EImportProblem::Damaged, problem);
        return nullptr;
    }
    const bool hasAlpha = nbComp >= 4;
    const SImportSize size = FitImportSize(kind, image->m_Width, image->m_Height, hasAlpha);
    if (size.Width != image->m_Width || size.Height != image->m_Height)
        image->Resample(u32(size.Width), u32(size.Height), true, CPlugFileImg::s_AddressClamp);
    if (nbComp == 1)
        ExpandGreyToColour(*image.Get());
    if (image->m_Width != size.Width || image->m_Height != size.Height || !image->m_Pixels) {
        Fail("Picture not imported, it could not be resized", source,
             EImportProblem::PictureTooLarge, problem);
        return nullptr;
    }
    auto* bitmap = new CPlugBitmap;
    bitmap->SetImage(image.Get());
    bitmap->SetWantMipMapping(kind == kImportKindBlockSkin);
    bitmap->SetTexAddress(kTexAddressClamp, kTexAddressClamp, kTexAddressWrap);
    bitmap->SetMipLevelSkipCountMax(0);
    return bitmap;
}

bool WriteImportAvatar(CPlugBitmap& bitmap, CClassicWideStringRef target, EImportProblem* problem) {
    CClassicBufferMemory dds;
    if (!MakeDds(bitmap, dds))
        return Fail("The avatar's texture could not be made", target,
                    EImportProblem::TextureNotMade, problem);
    // A read-only avatar is replaced, and stays read-only when the write fails.
    CReadOnlyCleared writable;
    writable.Clear(target);
    if (!WriteFileBytes(target, dds.GetData(), dds.GetSize()))
        return Fail("The avatar could not be written", target, EImportProblem::NotWritten, problem);
    writable.Keep();
    ClearReadOnlyAttribute(target);
    return true;
}

bool WriteImportBlockSkin(CPlugBitmap& bitmap, CClassicWideStringRef target,
                          EImportProblem* problem) {
    CClassicBufferMemory dds;
    if (!MakeDds(bitmap, dds))
        return Fail("The block skin's texture could not be made", target,
                    EImportProblem::TextureNotMade, problem);
    CZipArchiveWriter writer;
    if (!writer.Open(target))
        return Fail("The block skin could not be written", target, EImportProblem::NotWritten,
                    problem);
    if (!writer.AddEntry(kBlockSkinEntry, dds.GetData(), dds.GetSize()) || !writer.Close("")) {
        writer.Discard();
        return Fail("The block skin could not be written", target, EImportProblem::NotWritten,
                    problem);
    }
    return true;
}
