// Fuzzes the loading of archive images whose nod is a bitmap: the image reference, the flag
// words of today and of the older layouts, the pixel-update payloads (render reference, shader
// payload stream, DynaSpecular regions, clear colour), the legacy render record in its forms and
// its own chunk stream, the atlas and the fade alphas. The images go through the memory file ids
// of a System engine registered once over a temporary folder, with the core, system and plug
// classes.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation sized from the image,
// and leaves no nod behind. A loaded bitmap holds an image, a render and a shader payload only of
// their classes and lists within their limits; it saves and loads, and then saves, loads and
// saves again to the same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugBitmapRender.h"
#include "plug/bitmap/PlugBitmapShader.h"
#include "plug/bitmap/PlugFileImg.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFids.h"

#include <filesystem>
#include <memory>

namespace {

struct SWorld {
    CFuzzFolder Folder{"plugbitmapfuzz"};
    CSystemEngine* Engine = nullptr;
    // The loader file ids share, made on first use and kept here, so that the count of nods
    // compares like with like.
    CMwNodRef Loader;

    SWorld() {
        FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
        // Inline generated images stay small: the bitmap's own chunks are what is fuzzed here.
        CPlugFileImg::SetImageLimit(u64(1) << 20);
        std::filesystem::create_directories(Folder.File("GameData"));
        Engine = fuzz_engine::Register(Folder.Host());
        FUZZ_CHECK(Engine && Engine->m_MemoryFids && Engine->GetDataFolder()->m_Trees.m_Count == 0);
        Loader.Set(CSystemDummyFidLoader::Get());
    }
};

SWorld* s_World = nullptr;

void CheckBitmap(CPlugBitmap& bitmap) {
    if (CPlugFileImg* image = bitmap.GetImage())
        FUZZ_CHECK(CMwNod::IsValidNod(image) && image->IsKindOf(CPlugFileImg::s_ClassId));
    if (CPlugBitmapRender* render = bitmap.GetRender()) {
        FUZZ_CHECK(CMwNod::IsValidNod(render) && render->IsKindOf(CPlugBitmapRender::s_ClassId));
        FUZZ_CHECK(render->GetOwnerBitmap() == &bitmap);
    }
    if (CPlugBitmapShader* payload = bitmap.GetShaderPayload()) {
        FUZZ_CHECK(payload->IsKindOf(CPlugBitmapShader::s_ClassId));
        FUZZ_CHECK(payload->GetExtraRTs().m_Count <= CPlugBitmapShader::s_MaxExtraRTs);
    }
    if (DynaSpecularRegionList* regions = bitmap.GetDynaSpecularRegions())
        FUZZ_CHECK(regions->GetCount() <= CPlugBitmap::s_MaxSpecularRegions);
    FUZZ_CHECK(bitmap.m_AtlasEntries.m_Count <= CPlugBitmap::s_MaxAtlasEntries);
    FUZZ_CHECK(bitmap.m_MipMapFadeAlphas.m_Count <= CPlugBitmap::s_MaxFadeAlphas);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_World = new SWorld;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    const u32 before = CMwNod::GetLiveNodCount();
    {
        CClassicBufferMemory image;
        image.Write(data, u32(size));
        image.Rewind();
        CMwNod* out = nullptr;
        const i32 loaded = LoadNodFromMemoryBuffer(&image, &out);
        FUZZ_CHECK((loaded == 1) == (out != nullptr));
        CMwNodRef nod(out);
        if (nod && nod->IsKindOf(CPlugBitmap::s_ClassId)) {
            CheckBitmap(static_cast<CPlugBitmap&>(*out));
            // A render converted from a legacy record takes the filter form of loaded renders
            // when it is loaded itself: the bitmap settles after one save and load.
            CClassicBufferMemory saved;
            if (FuzzSaveBytes(out, saved)) {
                std::unique_ptr<CSystemFidMemory> fid(new CSystemFidMemory);
                CSystemArchive archive;
                CMwNodRef settled(
                    FuzzLoadBytes(archive, fid.get(), saved.GetData(), saved.GetSize()));
                FUZZ_CHECK(settled.Get() != nullptr);
                CheckBitmap(static_cast<CPlugBitmap&>(*settled.Get()));
                FuzzCheckSaveReloads(settled.Get());
            }
        }
    }
    fuzz_engine::ClearDataFolder(s_World->Engine->GetDataFolder());
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
