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
// custom material and answers its shader queries. A loaded custom material is installed on a
// material whose model has a loaded shader with a layer, and takes a bitmap and a value edit
// with indices and elements from the image's last bytes. All save, load and save again to the
// same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "FuzzPictureLimit.h"
#include "core/base/ClassicBuffer.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "plug/PlugClasses.h"
#include "plug/shader/PlugBitmapSampler.h"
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
        FuzzLimitPictures();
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

// Installs the custom material on a material whose model holds a shader (stored inline, so it
// counts as loaded) with a layer "Diffuse" and no bitmap, then edits a slot and a value chosen
// by the input: the model's shader is left as it is.
void CheckCustomMaterial(CPlugMaterialCustom& custom, const u8* data, size_t size) {
    const u8 pick[4] = {size > 0 ? data[size - 1] : u8(0), size > 1 ? data[size - 2] : u8(0),
                        size > 2 ? data[size - 3] : u8(0), size > 3 ? data[size - 4] : u8(0)};
    const CMwNodRef shader(new CPlugShaderApply);
    if (CPlugBitmapApply* layer =
            static_cast<CPlugShaderApply&>(*shader.Get()).AddLayer(nullptr, GxTexOp_Modulate, 0))
        layer->m_Name.SetFromName("Diffuse");
    const CMwNodRef model(new CPlugMaterial);
    const CMwNodRef material(new CPlugMaterial);
    auto& m = static_cast<CPlugMaterial&>(*material.Get());
    static_cast<CPlugMaterial&>(*model.Get())
        .SetDeviceShader(static_cast<CPlugShader*>(shader.Get()), 0);
    m.SetCustomMaterial(&custom);
    FUZZ_CHECK(m.SetModel(static_cast<CPlugMaterial*>(model.Get())));
    FUZZ_CHECK(custom.m_OwnerMaterial == &m);
    const u32 slots = u32(custom.m_BitmapSlots.size());
    CSystemFid* fid = slots ? custom.m_BitmapSlots[pick[0] % slots].m_BitmapFid : nullptr;
    custom.SetBitmap(pick[1], fid);
    const auto list = (pick[2] & 1) ? CPlugMaterialCustom::ELoadFxList_Reals
                                    : CPlugMaterialCustom::ELoadFxList_Colors;
    const u32 count = u32(custom.GetLoadFxList(list).size());
    const u32 index = pick[2] >> 1;
    custom.SetLoadFxValue(list, index, Vec4{1, 2, 3, f32(pick[3])}, pick[3]);
    FUZZ_CHECK(index >= count || !custom.GetLoadFxList(list)[index].IsDefault());
    FUZZ_CHECK(custom.CountOverriddenValues(list) <= count);
    // The model's shader has no file: the derived material shows it as it is, unchanged.
    FUZZ_CHECK(m.GetShader() == shader.Get());
    const CPlugBitmapAddress* diffuse =
        static_cast<CPlugShader&>(*shader.Get()).GetLayerByName("Diffuse");
    FUZZ_CHECK(!diffuse || !diffuse->GetBitmap());
    m.SetModel(nullptr);
    m.SetCustomMaterial(nullptr);
    FUZZ_CHECK(custom.m_OwnerMaterial == nullptr);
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
        } else if (nod && nod->IsKindOf(CPlugMaterialCustom::s_ClassId)) {
            CheckCustomMaterial(static_cast<CPlugMaterialCustom&>(*nod.Get()), data, size);
            FuzzCheckSaveReloads(nod.Get());
        }
    }
    fuzz_engine::ClearDataFolder(s_World->Engine->GetDataFolder());
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
