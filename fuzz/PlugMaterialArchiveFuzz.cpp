// Fuzzes the loading of archive images of materials and of their effects: a material's device
// entries (file references and shaders stored inline), its model material, custom material and
// effect, the older entry forms and the records they discard; an effect list's count and
// references, nested lists, nods of other classes in its places and lists that would hold
// themselves. The images go through a System engine registered once over a temporary folder, with
// the core, system and plug classes; file references resolve to nothing on disk (the resolver
// leaves them unresolved, their file ids kept by the load's archive while the checks run).
//
// A load ends loaded or failed, never in a fault, a hang or an allocation sized from the image,
// and leaves no nod behind. A loaded list holds effects only, never reaches itself, and answers
// every operation; a loaded material never leads back to itself through its models, owns its
// custom material and answers its shader queries. Both save, load and save again to the same
// bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "core/base/ClassicBuffer.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "plug/PlugClasses.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugMaterialCustom.h"
#include "plug/shader/PlugMaterialFx.h"
#include "plug/shader/PlugShader.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFidFile.h"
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

// File references find nothing: every file id made for one is kept by the load's archive.
class CUnresolvingResolver final : public CSystemArchiveRefResolver {
public:
    bool Resolve(CSystemArchive& archive, SSystemArchiveRef& record) override {
        archive.AddUnresolvedFid(record.m_Fid);
        return true;
    }
};

CUnresolvingResolver* s_Resolver = nullptr;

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

void CheckMaterial(CPlugMaterial& material) {
    FUZZ_CHECK(!material.GetModel() || !material.IsReachedFromModel(material.GetModel()));
    CPlugMaterialCustom* custom = material.GetCustomMaterial();
    FUZZ_CHECK(!custom || custom->m_OwnerMaterial == &material);
    for (u32 i = 0; i < material.GetDeviceShaderCount(); ++i) {
        CMwNod* shader = material.GetDeviceShader(i).Shader.Get();
        FUZZ_CHECK(!shader || shader->IsKindOf(CPlugShader::s_ClassId));
    }
    CPlugShader* chosen = material.GetShader();
    FUZZ_CHECK(!chosen || material.GetDeviceShaderCount() != 0);
    material.LoadShaders();
    material.GetTexCoordCount();
    u32 u = 0, v = 0, mask = 0;
    material.GetTangentNeeds(u, v);
    material.GetShaderRequirements(mask);
    FUZZ_CHECK(u == ((mask & CPlugShader::s_ReqTangentU) ? 1u : 0u));
    material.UpdateShaderRequirements();
    if (CPlugMaterialFx* fx = material.GetMaterialFx())
        if (fx->IsKindOf(CPlugMaterialFxs::s_ClassId))
            CheckList(static_cast<CPlugMaterialFxs&>(*fx));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_World = new SWorld;
    s_Resolver = new CUnresolvingResolver;
    SetSystemArchiveRefResolver(s_Resolver);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    const u32 before = CMwNod::GetLiveNodCount();
    {
        std::unique_ptr<CSystemFidMemory> fid(new CSystemFidMemory);
        CSystemArchive archive;
        CMwNodRef nod(FuzzLoadBytes(archive, fid.get(), data, size));
        if (nod && nod->IsKindOf(CPlugMaterialFxs::s_ClassId)) {
            CheckList(static_cast<CPlugMaterialFxs&>(*nod.Get()));
            FuzzCheckSaveReloads(nod.Get());
        } else if (nod && nod->IsKindOf(CPlugMaterial::s_ClassId)) {
            CheckMaterial(static_cast<CPlugMaterial&>(*nod.Get()));
            FuzzCheckSaveReloads(nod.Get());
        }
    }
    fuzz_engine::ClearDataFolder(s_World->Engine->GetDataFolder());
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
