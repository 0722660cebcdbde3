#include "plug/shader/PlugMaterial.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/base/ClassicString.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugBitmapMembers.h"
#include "plug/gpu/PlugFileGPU.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterialCustom.h"
#include "plug/shader/PlugMaterialFx.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/PlugShader.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisual.h"
#include "system/archive/SystemArchive.h"
#include "system/config/GpuInfo.h"
#include "system/config/SystemConfig.h"
#include "system/config/SystemConfigDisplay.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemParamSet.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

u32 CurrentDeviceLevel = kInitialDeviceLevel;

void FormatDeviceKey(u32 key, CClassicString& out) {
    out.Format("PC%d.%d", i32(key >> 16), i32(key & 0xFFFF));
}

namespace {

enum : u32 {
    kEntriesInlineChunk = 0x09079000,
    kFxChunk = 0x09079001,
    kOldFlagsChunk = 0x09079002,
    kEntriesFileChunk = 0x09079003,
    kEntriesChunk = 0x09079004,
    kOldFileRecordsChunk = 0x09079005,
    kOldValueRecordsChunk = 0x09079006,
    kCustomChunk = 0x09079007,
    kOldModelChunk = 0x09079008,
    kModelChunk = 0x09079009,
    kFlagsChunk = 0x0907900A,
};

// The name of the "Id" record that selects the night files, interned while the pool lives.
CMwId s_IsNightId;
CMwIdTable::CHook s_IsNightHook;

void OnNamePool(int created) {
    if (created)
        s_IsNightId.SetFromName("IsNight");
    else
        s_IsNightId = CMwId();
}

// Registered while the program starts, before any pool exists.
[[maybe_unused]] const bool s_IsNightHookAdded = [] {
    CMwIdTable::AddHook(&s_IsNightHook, OnNamePool);
    if (CMwIdTable::IsCreated())
        OnNamePool(1);
    return true;
}();

bool IsRenderUsage(u32 usage) {
    return usage == CPlugBitmap::Render || usage == CPlugBitmap::RenderFloat ||
           usage == CPlugBitmap::Render16b;
}

// Whether a sampler alone asks for a PC1.0 device: projected coordinates, a cube map or a
// render target.
bool NeedsDeviceLevel1(CPlugBitmapSampler& sampler) {
    if (sampler.IsKindOf(CPlugBitmapAddress::s_ClassId) &&
        static_cast<CPlugBitmapAddress&>(sampler).GetAreUVProjected())
        return true;
    const CPlugBitmap* bitmap = sampler.GetBitmap();
    return bitmap &&
           (bitmap->GetFlagMember(plugbitmap::mIsCubeMap) || IsRenderUsage(bitmap->GetUsage()));
}

// A nod read where a nod of the class belongs, or null with a log line.
CMwNod* CheckReadClass(CMwNod* nod, u32 classId, const char* what) {
    if (!nod || nod->IsKindOf(classId))
        return nod;
    ClassicLogFormatLine("CPlugMaterial: the %s read is a nod of class 0x%08X; it is dropped", what,
                         nod->GetClassId());
    return nullptr;
}

} // namespace

#define CPLUGMATERIAL_CHUNKS(X)                                                                    \
    X(kEntriesInlineChunk, 1)                                                                      \
    X(kFxChunk, 3)                                                                                 \
    X(kOldFlagsChunk, 1)                                                                           \
    X(kEntriesFileChunk, 1)                                                                        \
    X(kEntriesChunk, 1)                                                                            \
    X(kOldFileRecordsChunk, 1)                                                                     \
    X(kOldValueRecordsChunk, 1)                                                                    \
    X(kCustomChunk, 3)                                                                             \
    X(kOldModelChunk, 1)                                                                           \
    X(kModelChunk, 3)                                                                              \
    X(kFlagsChunk, 3)

MW_DEFINE_CLASS(CPlugMaterial, MwFactory<CPlugMaterial>, MW_NO_MEMBERS, CPLUGMATERIAL_CHUNKS);

// ---------------------------------------------------------------------------------------------
// Device entries

CPlugShader* MaterialDeviceShader::GetShader() const {
    return static_cast<CPlugShader*>(Shader.Get());
}

CPlugShader* MaterialDeviceShader::LoadShader(CPlugMaterialCustom* custom) {
    if (!ShaderFid || ShaderFid == FailedFid)
        return nullptr;
    TakeLoaded(CPlugMaterial::LoadShaderWithParams(ShaderFid, custom));
    return GetShader();
}

void MaterialDeviceShader::TakeLoaded(CPlugShader* shader) {
    Shader.Set(shader);
    IsStale = false;
    FailedFid = Shader ? nullptr : ShaderFid;
}

CSystemFid* MaterialDeviceShader::GetLoadedFile() const {
    if (ShaderFid)
        return ShaderFid;
    const CMwNod* shader = Shader.Get();
    return shader && shader->GetFid() ? shader->GetFid()->GetMasterFid() : nullptr;
}

CSystemFid* MaterialDeviceShader::FindShaderFile() const {
    if (ShaderFid)
        return ShaderFid;
    if (const CMwNod* shader = Shader.Get(); shader && shader->GetFid())
        return shader->GetFid()->GetMasterFid();
    return DayShaderFid ? DayShaderFid : NightShaderFid;
}

namespace {

// Pushes the loading set of a custom material's shader records while it lives (nothing without
// a custom material); whatever ends the loads, the stack is back as it was.
class CShaderRecordsScope {
public:
    explicit CShaderRecordsScope(CPlugMaterialCustom* custom) {
        if (!custom)
            return;
        CSystemParamSet set(CSystemParamSet::s_Default);
        set.MergeForClass(custom->m_ParamSet, CPlugShader::s_ClassId);
        PushParamSet(&set, true);
    }

private:
    const CSystemParamStackScope m_Scope;
};

// The shader file loaded in full under the records in force; null when the file does not load
// or holds no shader (the nod, held by no one, goes).
CPlugShader* LoadShaderFile(CSystemFid* fid) {
    CMwNod* nod = nullptr;
    {
        CSystemArchive archive;
        archive.SetCurrentFid(fid);
        archive.SetLoadMode(kSystemArchiveLoadFull);
        if (archive.LoadFid(&nod) == 0)
            nod = nullptr;
    }
    if (nod && !nod->IsKindOf(CPlugShader::s_ClassId)) {
        ClassicLogFormatLine("CPlugMaterial: a shader file holds a nod of class 0x%08X",
                             nod->GetClassId());
        // Held and let go, so that a nod no one keeps goes.
        const CMwNodRef dropped(nod);
        return nullptr;
    }
    return static_cast<CPlugShader*>(nod);
}

// The shader loads of the entries of one material at once, under one push of its custom
// material's records: a file asked for again gives the nod of its first load (the nod a file
// loaded twice under the same records gives anyway), so that entries naming one file cost one
// load whatever their number. The nods are held while the loads last.
class CShaderLoads {
public:
    explicit CShaderLoads(CPlugMaterialCustom* custom) : m_Records(custom) {}

    CPlugShader* Load(CSystemFid* fid) {
        const auto [at, added] = m_Loaded.try_emplace(fid);
        if (added)
            at->second.Set(LoadShaderFile(fid));
        return static_cast<CPlugShader*>(at->second.Get());
    }

private:
    const CShaderRecordsScope m_Records;
    std::unordered_map<CSystemFid*, CMwNodRef> m_Loaded;
};

} // namespace

CPlugShader* CPlugMaterial::LoadShaderWithParams(CSystemFid* fid, CPlugMaterialCustom* custom) {
    if (!fid)
        return nullptr;
    const CShaderRecordsScope records(custom);
    return LoadShaderFile(fid);
}

// ---------------------------------------------------------------------------------------------
// Construction

CPlugMaterial::CPlugMaterial(CPlugShader* shader) {
    SetDeviceShader(shader, 0);
}

CPlugMaterial::~CPlugMaterial() {
    ClearDeviceShaders();
    SetCustomMaterial(nullptr);
    m_ModelMaterial.Set(nullptr);
    m_MaterialFx.Set(nullptr);
}

CPlugMaterialFx* CPlugMaterial::GetMaterialFx() const {
    return static_cast<CPlugMaterialFx*>(m_MaterialFx.Get());
}

CPlugMaterial* CPlugMaterial::GetModel() const {
    return static_cast<CPlugMaterial*>(m_ModelMaterial.Get());
}

CPlugMaterialCustom* CPlugMaterial::GetCustomMaterial() const {
    return static_cast<CPlugMaterialCustom*>(m_CustomMaterial.Get());
}

// ---------------------------------------------------------------------------------------------
// Choosing and loading shaders

u32 CPlugMaterial::ShaderDeviceLevel(CPlugShader* shader) {
    if (!shader)
        return MakeDeviceKey(0, 0);
    u32 version = 0;
    for (u32 i = 0; i < shader->GetPassCount(); ++i) {
        const CPlugShaderPass* pass = shader->GetPass(i);
        if (const CPlugFileGPU* pixel = pass ? pass->GetProgram(CPlugShaderPass::Pixel) : nullptr)
            version = std::max(version, pixel->m_VersionIdMin);
    }
    if (version != 0)
        return version >= 512 ? MakeDeviceKey(3, 0) : MakeDeviceKey(2, version & 0xFF);
    for (u32 i = 0; i < shader->GetSamplerCount(); ++i) {
        CPlugBitmapSampler* sampler = shader->GetSampler(i);
        if (sampler && NeedsDeviceLevel1(*sampler))
            return MakeDeviceKey(1, 0);
    }
    return MakeDeviceKey(0, 0);
}

u32 CPlugMaterial::SetDeviceShader(CPlugShader* shader, u32 minimumMajor) {
    if (!shader)
        return 0;
    u32 key = ShaderDeviceLevel(shader);
    if ((key >> 16) < minimumMajor)
        key = MakeDeviceKey(minimumMajor, 0);
    u32 added = 1;
    auto at = std::find_if(m_DeviceShaders.begin(), m_DeviceShaders.end(),
                           [&](const MaterialDeviceShader& entry) { return entry.Key >= key; });
    if (at != m_DeviceShaders.end() && at->Key == key) {
        added = 0;
    } else {
        at = m_DeviceShaders.insert(at, MaterialDeviceShader{});
        at->Key = key;
    }
    at->Shader.Set(shader);
    at->KeptShader.Set(nullptr);
    at->IsStale = false;
    at->ShaderFid = nullptr;
    at->FailedFid = nullptr;
    at->DayShaderFid = shader->GetFid();
    at->NightShaderFid = shader->GetFid();
    return added;
}

MaterialDeviceShader* CPlugMaterial::ChooseEntry() {
    if (m_DeviceShaders.empty())
        return nullptr;
    u32 level = CurrentDeviceLevel;
    if (GetFallbackMode() == 1 && g_CurrentSystemConfig && (level >> 16) == 3) {
        const CSystemConfigDisplay* display = g_CurrentSystemConfig->GetActiveDisplay();
        if (display && !display->m_WaterComplex)
            level = g_GpuInfo.VendorId == s_FallbackVendorId ? s_FallbackVendorLevel
                                                             : s_FallbackOtherLevel;
    }
    MaterialDeviceShader* chosen = &m_DeviceShaders.front();
    for (auto entry = m_DeviceShaders.rbegin(); entry != m_DeviceShaders.rend(); ++entry) {
        if (entry->Key <= level) {
            chosen = &*entry;
            break;
        }
    }
    return chosen;
}

CPlugShader* CPlugMaterial::GetChosenShader(bool reloadStale) {
    MaterialDeviceShader* chosen = ChooseEntry();
    if (!chosen)
        return nullptr;
    CPlugShader* shader = chosen->GetShader();
    if (shader && !(reloadStale && chosen->IsStale))
        return shader;
    const CGpuCompileBudget::CScope budget(m_CompileBudget);
    return chosen->LoadShader(GetModel() ? GetCustomMaterial() : nullptr);
}

CPlugShader* CPlugMaterial::GetShader() {
    return GetChosenShader(true);
}

CPlugShader* CPlugMaterial::GetShaderForLookup() {
    return GetChosenShader(false);
}

CPlugShader* CPlugMaterial::GetShaderToPatch() {
    CPlugShader* shader = GetChosenShader(false);
    MaterialDeviceShader* chosen = ChooseEntry();
    if (!shader || !chosen)
        return nullptr;
    // The copies made here load their programs again: the edit's work, which shares one budget
    // (the load's under way, else its own) however many parts it copies. Not the material's
    // load's: edits and saves go on for as long as the material lives.
    const CGpuCompileBudget::CScope budget(CGpuCompileBudget::CurrentOrOwn());
    // Only this entry keeps it and no file gives it to anyone else: it is this material's.
    if (shader->GetFid() || shader->GetRefCount() != 1)
        shader = MakeShaderOwn(*chosen);
    // Its passes and layers too: one with a file of its own is the file's, shared by every
    // shader that names it.
    if (shader && !shader->MakePartsOwn()) {
        ClassicLogFormatLine("CPlugMaterial: a pass or layer of the shader cannot be copied for "
                             "this material alone; it is left as it is");
        return nullptr;
    }
    return shader;
}

CMwNodRef CPlugMaterial::CopyShown(CPlugShader* shader) {
    CMwNodRef copy(CopyAsLoaded(shader));
    if (!copy || !copy->IsKindOf(CPlugShader::s_ClassId) ||
        !static_cast<CPlugShader*>(copy.Get())->MakePartsOwn()) {
        ClassicLogFormatLine("CPlugMaterial: the shader cannot be copied as it shows; its file is "
                             "written instead");
        return CMwNodRef();
    }
    return copy;
}

CPlugShader* CPlugMaterial::MakeShaderOwn(MaterialDeviceShader& entry) {
    CMwNod* copy = entry.Shader.Get() ? CopyAsLoaded(entry.Shader.Get()) : nullptr;
    if (!copy) {
        ClassicLogFormatLine("CPlugMaterial: the shader cannot be copied for this material "
                             "alone; it is left as it is");
        return nullptr;
    }
    const CMwNodRef held(copy);
    // The copy is what the entry showed, so it stands for the day or night side whose file gave
    // it (both when one file serves both); the other side keeps its file.
    CSystemFid* source = entry.GetLoadedFile();
    entry.Shader.Set(copy);
    entry.IsStale = false;
    entry.ShaderFid = nullptr;
    entry.FailedFid = nullptr;
    if (source && entry.DayShaderFid == source)
        entry.DayShaderFid = nullptr;
    if (source && entry.NightShaderFid == source)
        entry.NightShaderFid = nullptr;
    // An entry holds one shader inline: the other side's, kept from an earlier edit, gives way.
    if (entry.KeptShader && !entry.DayShaderFid && !entry.NightShaderFid) {
        entry.KeptShader.Set(nullptr);
        ClassicLogFormatLine("CPlugMaterial: an entry edited by day and by night keeps the edit "
                             "of now for both");
    }
    return static_cast<CPlugShader*>(copy);
}

u32 CPlugMaterial::FindShaderIndex(CPlugShader* shader, u32& index) const {
    for (u32 i = 0; i < m_DeviceShaders.size(); ++i) {
        if (m_DeviceShaders[i].Shader.Get() == shader) {
            index = i;
            return 1;
        }
    }
    return 0;
}

void CPlugMaterial::LoadShaders() {
    // The shader files' loads are this material's load's work.
    const CGpuCompileBudget::CScope budget(m_CompileBudget);
    std::optional<CShaderLoads> loads;
    // By index: a load may run code that looks at this material.
    for (u32 i = 0; i < m_DeviceShaders.size(); ++i) {
        const MaterialDeviceShader& entry = m_DeviceShaders[i];
        if ((entry.Shader && !entry.IsStale) || !entry.ShaderFid ||
            entry.ShaderFid == entry.FailedFid)
            continue;
        if (!loads)
            loads.emplace(GetModel() ? GetCustomMaterial() : nullptr);
        CPlugShader* shader = loads->Load(entry.ShaderFid);
        if (i < m_DeviceShaders.size())
            m_DeviceShaders[i].TakeLoaded(shader);
    }
}

u32 CPlugMaterial::GetTexCoordCount() {
    LoadShaders();
    u32 count = 0;
    for (const MaterialDeviceShader& entry : m_DeviceShaders)
        if (const CPlugShader* shader = entry.GetShader())
            count = std::max(count, shader->GetTexCoordCount());
    return count;
}

void CPlugMaterial::GetTangentNeeds(u32& u, u32& v) {
    u32 mask = 0;
    GetShaderRequirements(mask);
    u = (mask & CPlugShader::s_ReqTangentU) ? 1 : 0;
    v = (mask & CPlugShader::s_ReqTangentV) ? 1 : 0;
}

void CPlugMaterial::GetShaderRequirements(u32& mask) {
    LoadShaders();
    mask = 0;
    for (const MaterialDeviceShader& entry : m_DeviceShaders)
        if (const CPlugShader* shader = entry.GetShader())
            mask |= shader->m_RequirementFlags;
}

void CPlugMaterial::UpdateShaderRequirements() {
    LoadShaders();
    for (u32 i = 0; i < m_DeviceShaders.size(); ++i)
        if (CPlugShader* shader = m_DeviceShaders[i].GetShader())
            shader->UpdateRequirements();
}

void CPlugMaterial::ClearDeviceShaders() {
    // Moved out first, so that a shader going away finds the list already empty.
    std::vector<MaterialDeviceShader> old;
    old.swap(m_DeviceShaders);
}

// ---------------------------------------------------------------------------------------------
// Model and custom material

bool CPlugMaterial::IsReachedFromModel(CPlugMaterial* model) const {
    u32 depth = 0;
    for (const CPlugMaterial* material = model; material; material = material->GetModel()) {
        if (material == this || depth++ >= s_MaxModelDepth)
            return true;
    }
    return false;
}

bool CPlugMaterial::SetModel(CPlugMaterial* model) {
    if (model == GetModel())
        return true;
    if (model && IsReachedFromModel(model))
        return false;
    m_ModelMaterial.Set(model);
    if (model) {
        // Made outside any load, it loads the model's shaders again under its records: that is
        // the model's load's work, whatever number of materials are built on it.
        if (!m_CompileBudget)
            m_CompileBudget = model->m_CompileBudget;
        CopyFromModel();
        return true;
    }
    if (GetCustomMaterial())
        SetCustomMaterial(nullptr);
    ClearDeviceShaders();
    return true;
}

void CPlugMaterial::SetCustomMaterial(CPlugMaterialCustom* custom) {
    CPlugMaterialCustom* old = GetCustomMaterial();
    if (custom == old)
        return;
    if (custom && custom->m_OwnerMaterial && custom->m_OwnerMaterial != this)
        return;
    if (custom)
        custom->SetOwner(this);
    // The plain owner link of the one let go is cleared while it still names this material, so
    // that a custom material kept alive elsewhere never reaches a destroyed material.
    if (old && old->m_OwnerMaterial == this)
        old->SetOwner(nullptr);
    m_CustomMaterial.Set(custom);
    // The shaders were loaded under the records of the one before (or of none).
    OnCustomMaterialEdited();
}

void CPlugMaterial::CopyFromModel() {
    CPlugMaterial* model = GetModel();
    ClearDeviceShaders();
    if (!model)
        return;
    if (!GetCustomMaterial()) {
        const CMwNodRef made(new CPlugMaterialCustom);
        SetCustomMaterial(static_cast<CPlugMaterialCustom*>(made.Get()));
    }
    // The model's shaders loaded again under this material's records: its load's work.
    const CGpuCompileBudget::CScope budget(m_CompileBudget);
    std::optional<CShaderLoads> loads;
    m_DeviceShaders = model->m_DeviceShaders;
    for (u32 i = 0; i < m_DeviceShaders.size(); ++i) {
        MaterialDeviceShader& entry = m_DeviceShaders[i];
        entry.KeptShader.Set(nullptr);
        entry.IsStale = false;
        entry.FailedFid = nullptr;
        // A model made in memory selects no file yet: its shader's own file (or the entry's day
        // or night file) is loaded again, so that this material's records reach it and its
        // edits never reach the model's shader.
        entry.ShaderFid = entry.FindShaderFile();
        // A model shader stored inline has no file to load again: the entry keeps it rather than
        // stay empty for good.
        if (!entry.Shader || !entry.ShaderFid)
            continue;
        if (!loads)
            loads.emplace(GetCustomMaterial());
        CPlugShader* shader = loads->Load(entry.ShaderFid);
        if (i < m_DeviceShaders.size())
            m_DeviceShaders[i].Shader.Set(shader);
    }
}

void CPlugMaterial::OnCustomMaterialEdited() {
    if (!GetModel())
        return;
    u32 inlineShaders = 0;
    for (MaterialDeviceShader& entry : m_DeviceShaders) {
        if (!entry.Shader)
            continue;
        // A shader given to the entry directly loads again from its own file.
        if (!entry.ShaderFid)
            entry.ShaderFid = entry.FindShaderFile();
        if (entry.ShaderFid)
            entry.IsStale = true;
        else
            ++inlineShaders;
    }
    if (inlineShaders)
        ClassicLogFormatLine("CPlugMaterial: %u shader(s) kept inline, without a file, cannot "
                             "load again under the custom material's records; they are left as "
                             "they are",
                             inlineShaders);
}

// ---------------------------------------------------------------------------------------------
// Loading

void CPlugMaterial::CopyMaterialProperties(CPlugMaterialFx* fx) {
    u32 word = 0;
    if (fx && fx->GetMaterialProperties(word))
        m_MaterialFlags = (m_MaterialFlags & ~s_PropertiesMask) | (word & s_PropertiesMask);
}

void CPlugMaterial::AbsorbPropertiesIn(CPlugMaterialFx* list, u32 depth) {
    if (depth >= CPlugMaterialFxs::s_MaxDepth)
        return;
    auto& fxs = static_cast<CPlugMaterialFxs&>(*list);
    for (u32 i = 0; i < fxs.GetFxCount();) {
        CPlugMaterialFx* fx = fxs.GetFx(i);
        if (fx && fx->IsKindOf(s_MaterialPropertiesClassId)) {
            CopyMaterialProperties(fx);
            // Earlier occurrences are gone already: the one removed is the one at i.
            fxs.RemoveFx(fx);
            continue;
        }
        if (fx && fx->IsKindOf(CPlugMaterialFxs::s_ClassId))
            AbsorbPropertiesIn(fx, depth + 1);
        ++i;
    }
}

void CPlugMaterial::OnAfterLoad() {
    Super::OnAfterLoad();
    if (const CPlugMaterial* model = GetModel()) {
        m_MaterialFlags =
            (m_MaterialFlags & ~s_FallbackMask) | (model->m_MaterialFlags & s_FallbackMask);
        CopyFromModel();
    }
    if (CPlugMaterialFx* fx = GetMaterialFx()) {
        if (fx->IsKindOf(s_MaterialPropertiesClassId)) {
            CopyMaterialProperties(fx);
            m_MaterialFx.Set(nullptr);
        } else if (fx->IsKindOf(CPlugMaterialFxs::s_ClassId)) {
            AbsorbPropertiesIn(fx, 0);
        }
    }
    for (MaterialDeviceShader& entry : m_DeviceShaders)
        if (entry.GetMajor() == 3)
            entry.Key = MakeDeviceKey(3, 0);
}

void CPlugMaterial::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    CSystemParamId isNight(s_IsNightId, 0);
    if (current)
        current->GetParam(isNight);
    if (load)
        load->SetParam(isNight);
    for (MaterialDeviceShader& entry : m_DeviceShaders) {
        CSystemFid* other = isNight.m_Value ? entry.DayShaderFid : entry.NightShaderFid;
        entry.ShaderFid = isNight.m_Value ? entry.NightShaderFid : entry.DayShaderFid;
        // A shader stored inline in place of one side's file (an edit's copy) is that side's:
        // the other side, which has a file, loads it, and the inline one is kept to be written
        // back.
        if (entry.ShaderFid && !other && entry.Shader && !entry.Shader->GetFid()) {
            entry.KeptShader.Set(entry.Shader.Get());
            entry.Shader.Set(nullptr);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Chunks

void CPlugMaterial::ArchiveEntries(CClassicArchive& archive, u32 chunkId) {
    if (archive.m_Writing) {
        // Only the current form is written: chunk 0x09079009's list. The material is left as it
        // is in memory.
        CClassicWideString fileName;
        const bool toFile = archive.GetFileName(fileName);
        u32 count = u32(m_DeviceShaders.size());
        archive.WriteUInts(&count, 1);
        // The copies written in place of loaded shaders load their programs again: the save's
        // work, one budget for all entries (the load's under way, else its own).
        const CGpuCompileBudget::CScope budget(CGpuCompileBudget::CurrentOrOwn());
        for (const MaterialDeviceShader& entry : m_DeviceShaders) {
            CSystemFid* file = entry.ShaderFid;
            CSystemFid* day = entry.DayShaderFid;
            CSystemFid* night = entry.NightShaderFid;
            CMwNod* shader = entry.Shader.Get();
            // A copy made only to be written, which the archive holds once written.
            CMwNodRef copy;
            if (shader && shader->GetFid()) {
                // A loaded shader is stored as its file only when that file alone gives it
                // back. A nod loaded under records (filed under them, often as an alias of its
                // file) is not what the file holds: a copy of what it shows, without a file, is
                // written inline in its place and stands for the side its file gave.
                CSystemFid* own = shader->GetFid();
                file = own->GetMasterFid();
                if (own != file || own->m_ParamSet.GetNonEmptyCount()) {
                    CSystemFid* source = entry.GetLoadedFile();
                    copy = CopyShown(static_cast<CPlugShader*>(shader));
                    if (copy) {
                        file = nullptr;
                        day = day == source ? nullptr : day;
                        night = night == source ? nullptr : night;
                    }
                }
            } else if (shader) {
                file = nullptr;
            }
            // In a file, the other side's inline shader goes in the shader's place while the
            // side shown now is given back by its file (loaded by either side's time, the file
            // shows that side's). A copy in memory is no load by a time of day: it takes the
            // side shown.
            CMwNod* kept = nullptr;
            if (entry.KeptShader && file && !copy && (!day || !night) && toFile) {
                kept = entry.KeptShader.Get();
                file = nullptr;
            }
            const u16 key[2] = {u16(entry.GetMajor()), u16(entry.GetMinor())};
            archive.WriteShorts(key, 2);
            const u32 hasFile = file ? 1 : 0;
            archive.WriteBools(&hasFile, 1);
            if (hasFile)
                archive.ArchiveFidRef(file);
            else if (copy)
                archive.WriteMadeNodRef(copy.Get());
            else
                archive.ArchiveNodRef(kept ? kept : shader);
            archive.ArchiveFidRef(day);
            archive.ArchiveFidRef(night);
        }
        return;
    }
    u32 count = 0;
    archive.ReadUInts(&count, 1);
    archive.CheckReadSize(count, s_MaxStoredEntries);
    // Read whole before anything is stored, so that a stream that ends among them changes
    // nothing.
    std::vector<MaterialDeviceShader> read;
    for (u32 i = 0; i < count; ++i) {
        MaterialDeviceShader& entry = read.emplace_back();
        u16 key[2] = {};
        archive.ReadShorts(key, 2);
        entry.Key = MakeDeviceKey(key[0], key[1]);
        u32 hasFile = 0;
        if (chunkId == kEntriesFileChunk)
            hasFile = 1;
        else if (chunkId != kEntriesInlineChunk)
            archive.ReadBools(&hasFile, 1);
        if (hasFile) {
            archive.ArchiveFidRef(entry.ShaderFid);
        } else {
            CMwNod* nod = nullptr;
            archive.ArchiveHeldNodRef(nod);
            entry.Shader.Set(CheckReadClass(nod, CPlugShader::s_ClassId, "shader"));
        }
        if (chunkId == kModelChunk) {
            archive.ArchiveFidRef(entry.DayShaderFid);
            archive.ArchiveFidRef(entry.NightShaderFid);
        } else if (chunkId != kEntriesInlineChunk) {
            entry.DayShaderFid = entry.ShaderFid;
            entry.NightShaderFid = entry.ShaderFid;
        }
    }
    m_DeviceShaders.swap(read);
}

void CPlugMaterial::ReadModel(CClassicArchive& archive, u32 listChunkId) {
    CMwNod* nod = nullptr;
    archive.ArchiveHeldNodRef(nod);
    auto* model = static_cast<CPlugMaterial*>(CheckReadClass(nod, s_ClassId, "model material"));
    if (model && IsReachedFromModel(model)) {
        ClassicLogFormatLine("CPlugMaterial: a model material that leads back to the material is "
                             "refused");
        model = nullptr;
    }
    m_ModelMaterial.Set(model);
    // A stored model stands in place of the entry list, also when it is refused.
    if (!nod)
        ArchiveEntries(archive, listChunkId);
}

void CPlugMaterial::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case kEntriesInlineChunk:
        case kEntriesFileChunk:
        case kEntriesChunk:
            ArchiveEntries(archive, chunkId);
            break;
        case kFxChunk: {
            CMwNod* fx = m_MaterialFx.Get();
            archive.ArchiveHeldNodRef(fx);
            if (!archive.m_Writing)
                m_MaterialFx.Set(CheckReadClass(fx, CPlugMaterialFx::s_ClassId, "material effect"));
            break;
        }
        case kOldFlagsChunk:
            archive.SerializeRaw(&m_MaterialFlags, 4);
            m_MaterialFlags &= ~s_FallbackMask;
            break;
        case kOldFileRecordsChunk: {
            u32 count = 0;
            archive.ReadUInts(&count, 1);
            archive.CheckReadSize(count, s_MaxStoredRecords);
            for (u32 i = 0; i < count; ++i) {
                CMwId name;
                name.Archive(archive);
                u32 value = 0;
                archive.ReadUInts(&value, 1);
                CSystemFid* fid = nullptr;
                archive.ArchiveFidRef(fid);
            }
            break;
        }
        case kOldValueRecordsChunk:
            for (u32 list = 0; list < 2; ++list) {
                u32 count = 0;
                archive.ReadUInts(&count, 1);
                archive.CheckReadSize(count, s_MaxStoredRecords);
                for (u32 i = 0; i < count; ++i) {
                    CMwId name;
                    name.Archive(archive);
                    u32 value = 0;
                    archive.ReadUInts(&value, 1);
                    f32 values[4];
                    archive.ReadFloats(values, 4);
                }
            }
            break;
        case kCustomChunk: {
            CMwNod* custom = GetCustomMaterial();
            archive.ArchiveHeldNodRef(custom);
            if (!archive.m_Writing)
                SetCustomMaterial(static_cast<CPlugMaterialCustom*>(
                    CheckReadClass(custom, CPlugMaterialCustom::s_ClassId, "custom material")));
            break;
        }
        case kOldModelChunk:
        case kModelChunk:
            if (!archive.m_Writing) {
                // The older form keeps one file per entry for day and night.
                ReadModel(archive, chunkId == kOldModelChunk ? kEntriesChunk : kModelChunk);
                break;
            }
            {
                CMwNod* model = GetModel();
                archive.ArchiveNodRef(model);
                if (!model)
                    ArchiveEntries(archive, kModelChunk);
            }
            break;
        case kFlagsChunk:
            archive.SerializeRaw(&m_MaterialFlags, 4);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugMaterial::ApplyToTree(CPlugTree* tree) {
    if (!tree)
        return;
    tree->SetIsVisible((m_MaterialFlags & s_VisibleBit) != 0);
    tree->SetIsShadowCaster((m_MaterialFlags & s_ShadowCasterBit) != 0);
    const bool colour = (m_MaterialFlags & s_VertexColorFromShaderBit) != 0;
    const bool normal = (m_MaterialFlags & s_VertexNormalFromShaderBit) != 0;
    // A node without a visual has nothing to fit.
    if ((colour || normal) && tree->GetVisual()) {
        u32 mask = 0;
        GetShaderRequirements(mask);
        if (colour)
            tree->GetVisual()->SetUseVertexColor((mask & CPlugShader::s_ReqColor0) != 0);
        if (normal)
            tree->GetVisual()->SetUseVertexNormal((mask & CPlugShader::s_ReqNormal) != 0);
    }
    if (CPlugMaterialFx* fx = GetMaterialFx();
        fx && (fx->GetCapabilities() & CPlugMaterialFx::s_CapApplyToTree))
        fx->ApplyToTree(tree);
}
