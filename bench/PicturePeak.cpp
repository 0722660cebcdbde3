// Runs one picture road on one file, for bench/picture-peak.sh, which reads the process's peak
// memory from /usr/bin/time:
//   picture_peak load <picture>            the picture's class loads it by path
//   picture_peak avatar <picture> <out>    the avatar import writes <out>/avatar.dds
//   picture_peak skin <picture> <out>      the block-skin import writes <out>/skin.zip
// The exit status is 0 when the road succeeded, 1 when it refused the picture, 2 on bad use.
#include "launcher/import/CustomDataDlg.h"
#include "launcher/import/PictureImport.h"
#include "platform/HostPath.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileJpg.h"
#include "plug/bitmap/PlugFileTga.h"
#include "system/file/PathHelpers.h"

#include <cstdio>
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

} // namespace

int main(int argc, char** argv) {
    const std::string road = argc >= 3 ? argv[1] : "";
    if (road == "load" && argc == 3)
        return Load(EngineName(argv[2])) ? 0 : 1;
    if ((road == "avatar" || road == "skin") && argc == 4)
        return Import(road == "avatar" ? kImportKindAvatar : kImportKindBlockSkin,
                      EngineName(argv[2]), argv[3])
                   ? 0
                   : 1;
    std::fprintf(stderr, "usage: picture_peak load <picture> | avatar|skin <picture> <out>\n");
    return 2;
}
