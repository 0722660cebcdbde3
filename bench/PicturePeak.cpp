// Runs one picture road on one file, for bench/picture-peak.sh, which reads the process's peak
// memory from /usr/bin/time:
//   picture_peak load <picture>            the picture's class loads it by path
//   picture_peak avatar <picture> <out>    the avatar import writes <out>/avatar.dds
//   picture_peak skin <picture> <out>      the block-skin import writes <out>/skin.zip
//   picture_peak generated <body>          a generated image reads the archive body in the file
//                                          (binary values) and generates its picture
// The exit status is 0 when the road succeeded, 1 when it refused the picture, 2 on bad use.
#include "core/base/ClassicArchive.h"
#include "launcher/import/CustomDataDlg.h"
#include "launcher/import/PictureImport.h"
#include "platform/HostPath.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/bitmap/PlugFileJpg.h"
#include "plug/bitmap/PlugFileTga.h"
#include "system/file/PathHelpers.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

CClassicWideString EngineName(const std::string& host) {
    return CClassicWideString(platform::FromHostPath(host).c_str());
}

bool Load(const CClassicWideString& source) {
    CPlugFileImg* image = nullptr;
    if (PathEndsWith(source, ".jpg"))
        image = new CPlugFileJpg;
    else
        image = new CPlugFileTga;
    image->AddRef();
    image->LoadFromPath(source);
    const bool loaded = !image->HasLoadFailed() && image->IsLoaded();
    image->Release();
    return loaded;
}

bool Import(u32 kind, const CClassicWideString& source, const std::string& out) {
    CPlugBitmap* bitmap = LoadImportPicture(kind, source);
    if (!bitmap)
        return false;
    bitmap->AddRef();
    const bool written = kind == kImportKindAvatar
                             ? WriteImportAvatar(*bitmap, EngineName(out + "/avatar.dds"))
                             : WriteImportBlockSkin(*bitmap, EngineName(out + "/skin.zip"));
    bitmap->Release();
    return written;
}

bool Generated(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(file), {}};
    CClassicArchive archive;
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    memory->Write(body.data(), u32(body.size()));
    memory->Rewind();
    auto* image = new CPlugFileGen;
    image->AddRef();
    bool read = true;
    try {
        image->ReadFromArchive(archive);
    } catch (const CClassicBufferException&) {
        read = false;
    }
    const bool generated = read && image->IsLoaded();
    image->Release();
    return generated;
}

} // namespace

int main(int argc, char** argv) {
    const std::string road = argc >= 3 ? argv[1] : "";
    if (road == "generated" && argc == 3)
        return Generated(argv[2]) ? 0 : 1;
    if (road == "load" && argc == 3)
        return Load(EngineName(argv[2])) ? 0 : 1;
    if ((road == "avatar" || road == "skin") && argc == 4)
        return Import(road == "avatar" ? kImportKindAvatar : kImportKindBlockSkin,
                      EngineName(argv[2]), argv[3])
                   ? 0
                   : 1;
    std::fprintf(
        stderr,
        "usage: picture_peak load <picture> | avatar|skin <picture> <out> | generated <body>\n");
    return 2;
}
