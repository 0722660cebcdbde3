// Fuzzes the picture import after the reader: the input, saved as a TGA file and as a JPEG file in
// a temporary data folder, is loaded and fitted for an avatar and for a block skin
// (LoadImportPicture: the readers, the fitting, the bilinear resampling, the grey expansion), and
// each picture that loads is written as the avatar's DDS file and as the block skin's zip
// (WriteImportAvatar, WriteImportBlockSkin: the mip chain, the DXT compression, the zip). A
// refusal names its problem; a picture that loads is fitted within its kind's limits, and both
// writes succeed with a file of the size its DDS chain gives. The image limit is 1 MB, which
// keeps the resampling of the largest pictures quick; no crash, leak or nod left alive.
#include "FuzzCheck.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwNod.h"
#include "launcher/import/CustomDataDlg.h"
#include "launcher/import/PictureImport.h"
#include "platform/HostPath.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileImg.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path s_Folder;

CClassicWideString Engine(const std::string& name) {
    return CClassicWideString(platform::FromHostPath((s_Folder / name).string()).c_str());
}

bool Save(const std::string& name, const u8* data, size_t size) {
    std::FILE* file = std::fopen((s_Folder / name).c_str(), "wb");
    if (!file)
        return false;
    const bool whole = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && whole;
}

u64 FileSize(const std::string& name) {
    std::error_code error;
    const u64 size = std::filesystem::file_size(s_Folder / name, error);
    return error ? 0 : size;
}

// The bytes of a DDS chain of DXT blocks of the bytes given, largest level first, header
// included.
u64 DdsSize(u32 width, u32 height, u32 levels, u32 blockBytes) {
    u64 bytes = 128;
    for (u32 i = 0; i < levels; ++i) {
        bytes += u64((width + 3) / 4) * ((height + 3) / 4) * blockBytes;
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
    return bytes;
}

void ImportAs(u32 kind, const char* source) {
    EImportProblem problem = EImportProblem::None;
    CPlugBitmap* bitmap = LoadImportPicture(kind, Engine(source), &problem);
    if (!bitmap) {
        FUZZ_CHECK(problem != EImportProblem::None && problem != EImportProblem::NotAPicture);
        return;
    }
    bitmap->AddRef();
    const CPlugFileImg* image = bitmap->GetImage();
    const u32 width = image->m_Width, height = image->m_Height;
    const bool alpha = image->GetNbComp() == 4;
    FUZZ_CHECK(std::has_single_bit(width) && std::has_single_bit(height) && width >= 16 &&
               height >= 16);
    const u32 blockBytes = alpha ? 16 : 8;
    if (kind == kImportKindAvatar) {
        FUZZ_CHECK(width == height && EstimateImportDdsSize(width, height, alpha) < 16600);
        FUZZ_CHECK(WriteImportAvatar(*bitmap, Engine("Skins/Avatars/out.dds"), &problem));
        FUZZ_CHECK(FileSize("Skins/Avatars/out.dds") == DdsSize(width, height, 1, blockBytes));
    } else {
        FUZZ_CHECK(width <= 512 && height <= 256 && (width == 2 * height || width == height));
        FUZZ_CHECK(
            WriteImportBlockSkin(*bitmap, Engine("Skins/Any/Advertisement/out.zip"), &problem));
        FUZZ_CHECK(FileSize("Skins/Any/Advertisement/out.zip") > 30);
    }
    bitmap->Release();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The log would keep every line of every run.
    g_ClassicLog.m_SuspendCount = 1;
    CPlugFileImg::SetImageLimit(u64(1) << 20);
    // In memory when the system has such a folder: the writes' flushes to disk cost nothing.
    const std::filesystem::path memory = "/dev/shm";
    std::error_code error;
    std::string pattern =
        ((std::filesystem::is_directory(memory, error) ? memory
                                                       : std::filesystem::temp_directory_path()) /
         "picture-import-XXXXXX")
            .string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    s_Folder = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(s_Folder, ignored);
    });
    std::filesystem::create_directories(s_Folder / "Skins/Avatars");
    std::filesystem::create_directories(s_Folder / "Skins/Any/Advertisement");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    const u32 liveAtStart = CMwNod::GetLiveNodCount();
    FUZZ_CHECK(Save("in.tga", data, size) && Save("in.jpg", data, size));
    for (const char* source : {"in.tga", "in.jpg"})
        for (const u32 kind : {kImportKindAvatar, kImportKindBlockSkin})
            ImportAs(kind, source);
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == liveAtStart);
    return 0;
}
