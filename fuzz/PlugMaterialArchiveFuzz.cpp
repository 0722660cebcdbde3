// Fuzzes the loading of archive images whose nod is a material effect list: the list's count and
// references, nested lists, nods of other classes in its places and lists that would hold
// themselves. The images go through the memory file ids of a System engine registered once over
// a temporary folder, with the core, system and plug classes.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation sized from the image,
// and leaves no nod behind. A loaded list holds effects only, never reaches itself, answers every
// operation, and saves, loads and saves again to the same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "core/base/ClassicBuffer.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "plug/PlugClasses.h"
#include "plug/shader/PlugMaterialFx.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFids.h"

#include <filesystem>

namespace {

struct SWorld {
    CFuzzFolder Folder{"plugmaterialfuzz"};
    CSystemEngine* Engine = nullptr;
    CMwNodRef Loader;

    SWorld() {
        FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
        std::filesystem::create_directories(Folder.File("GameData"));
        Engine = fuzz_engine::Register(Folder.Host());
        FUZZ_CHECK(Engine && Engine->m_MemoryFids && Engine->GetDataFolder()->m_Trees.m_Count == 0);
        Loader.Set(CSystemDummyFidLoader::Get());
    }
};

SWorld* s_World = nullptr;

void CheckList(CPlugMaterialFxs& list) {
    for (u32 i = 0; i < list.GetFxCount(); ++i) {
        CPlugMaterialFx* fx = list.GetFx(i);
        FUZZ_CHECK(!fx || fx->IsKindOf(CPlugMaterialFx::s_ClassId));
        FUZZ_CHECK(!fx || !list.IsReachedFrom(fx));
    }
    const u32 capabilities = list.GetCapabilities();
    list.ApplyCapability0(nullptr);
    list.ApplyToTree(nullptr);
    list.ApplyCapability2(nullptr);
    // No effect of the system declares a capability of its own.
    FUZZ_CHECK(capabilities == 0 && list.QueryCapability3() == 0);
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
        if (nod && nod->IsKindOf(CPlugMaterialFxs::s_ClassId)) {
            CheckList(static_cast<CPlugMaterialFxs&>(*out));
            FuzzCheckSaveReloads(out);
        }
    }
    fuzz_engine::ClearDataFolder(s_World->Engine->GetDataFolder());
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
