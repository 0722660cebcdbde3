#include "plug/shader/PlugMaterialCustom.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/base/ClassicString.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/func/FuncShader.h"
#include "plug/gpu/PlugFileGPU.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFid.h"

#include <algorithm>

namespace {

enum : u32 {
    kOldSlotsChunk = 0x0903A000,
    kOldDefaultValuesChunk = 0x0903A001,
    kOldFunctionChunk = 0x0903A002,
    kOldNamedSlotsChunk = 0x0903A003,
    kFunctionsChunk = 0x0903A004,
    kOldFlagsChunk = 0x0903A005,
    kSlotsChunk = 0x0903A006,
    kOldValuesChunk = 0x0903A007,
    kOldComponentValuesChunk = 0x0903A008,
    kOldFlagWordsChunk = 0x0903A009,
    kValuesChunk = 0x0903A00A,
    kFlagWordsChunk = 0x0903A00B,
};

// The most slots, records or functions a chunk is trusted to hold.
constexpr u32 kMaxStoredItems = 0x10000;

// The flag word of a record read from a file: overridden, with the counts and the carried flag.
// A component count of 0 keeps 1, one past 4 keeps 4 (the element holds four floats); an
// element count of 0 keeps 1.
u32 MakeReadFlags(u32 components, u32 elements, bool carried) {
    using Fx = CSystemParamFileGpuFx;
    components = std::clamp<u32>(components, 1, Fx::s_MaxComponents);
    elements = std::clamp<u32>(elements, 1, Fx::s_MaxElements);
    return (components << Fx::s_ComponentShift) | (elements << Fx::s_ElementShift) |
           (carried ? Fx::s_CarriedBit : 0);
}

// `count` floats into the element: the first four are kept, the rest read and dropped so the
// stream stays in step.
void ReadElement(CClassicArchive& archive, Vec4& element, u32 count) {
    f32* values = &element.x;
    if (count)
        archive.ReadFloats(values, std::min<u32>(count, 4));
    for (u32 i = 4; i < count; ++i) {
        f32 dropped = 0;
        archive.ReadFloats(&dropped, 1);
    }
}

} // namespace

#define CPLUGMATERIALCUSTOM_CHUNKS(X)                                                              \
    X(kOldSlotsChunk, 1)                                                                           \
    X(kOldDefaultValuesChunk, 1)                                                                   \
    X(kOldFunctionChunk, 1)                                                                        \
    X(kOldNamedSlotsChunk, 1)                                                                      \
    X(kFunctionsChunk, 3)                                                                          \
    X(kOldFlagsChunk, 1)                                                                           \
    X(kSlotsChunk, 3)                                                                              \
    X(kOldValuesChunk, 1)                                                                          \
    X(kOldComponentValuesChunk, 1)                                                                 \
    X(kOldFlagWordsChunk, 0x11)                                                                    \
    X(kValuesChunk, 3)                                                                             \
    X(kFlagWordsChunk, 3)

MW_DEFINE_CLASS(CPlugMaterialCustom, MwFactory<CPlugMaterialCustom>, MW_NO_MEMBERS,
                CPLUGMATERIALCUSTOM_CHUNKS);

CPlugMaterialCustom::CPlugMaterialCustom() : m_ParamSet(CSystemParamSet::s_Default) {}

CPlugMaterialCustom::~CPlugMaterialCustom() = default;

void CPlugMaterialCustom::SetOwner(CPlugMaterial* owner) {
    if (owner == m_OwnerMaterial)
        return;
    m_OwnerMaterial = owner;
    BuildParamSet();
}

void CPlugMaterialCustom::BuildParamSet() {
    m_ParamSet.Assign(CSystemParamSet::s_Default);
    CSystemParamShaderFlags flags;
    flags.OverrideFlags = m_OverrideFlags & ~CSystemParamShaderFlags::s_EmptyBit;
    flags.VIdMask = m_VIdMask;
    flags.VIdValues = m_VIdValues;
    flags.ShaderFlags1 = m_ShaderFlags1;
    flags.ShaderFlags2 = m_ShaderFlags2;
    m_ParamSet.SetParam(flags);
    for (const CSystemParamPlugSampler& slot : m_BitmapSlots)
        m_ParamSet.SetParam(slot);
    for (const auto* list : {&m_LoadFxColors, &m_LoadFxReals})
        for (const CSystemParamFileGpuFx& value : *list)
            if (!value.IsDefault())
                m_ParamSet.SetParam(value);
    if (!m_FuncShaderFids.empty()) {
        CSystemParamFuncShader functions;
        for (CSystemFid* fid : m_FuncShaderFids)
            functions.AddFid(fid);
        m_ParamSet.SetParam(functions);
    }
}

std::vector<CSystemParamFileGpuFx>& CPlugMaterialCustom::GetLoadFxList(ELoadFxList list) {
    return list == ELoadFxList_Colors ? m_LoadFxColors : m_LoadFxReals;
}

// ---------------------------------------------------------------------------------------------
// Edits

void CPlugMaterialCustom::SetBitmap(u32 slot, CSystemFid* fid) {
    if (slot >= m_BitmapSlots.size() || m_BitmapSlots[slot].m_BitmapFid == fid)
        return;
    const CMwNodRef loaded = LoadFidInFull(fid);
    if (!loaded)
        return;
    // A material built on a model takes the change by loading its shaders again under the new
    // records (OnCustomMaterialEdited): the nods it holds now are filed under the old records
    // and may be other materials' too, so they are not patched. The shaders of a material
    // without a model are its own entries, which its custom material does not load: they show
    // the change at once.
    if (m_OwnerMaterial && !m_OwnerMaterial->LoadsThroughCustomMaterial())
        ShowInLayer(m_BitmapSlots[slot].m_Name, loaded.Get());
    m_BitmapSlots[slot].m_BitmapFid = fid;
    BuildParamSet();
    if (m_OwnerMaterial)
        m_OwnerMaterial->OnCustomMaterialEdited();
}

void CPlugMaterialCustom::ShowInLayer(CMwId layerName, CMwNod* nod) {
    const CClassicString name = layerName.ToString();
    // Looked up first, so that no copy is made for a shader without the layer.
    CPlugShader* lookup = m_OwnerMaterial->GetShaderForLookup();
    if (!lookup || !lookup->GetLayerByName(name.GetText()))
        return;
    // The nod may be other materials' or a file's: the patch goes to a copy of this material's.
    CPlugShader* shader = m_OwnerMaterial->GetShaderToPatch();
    CPlugBitmapAddress* layer = shader ? shader->GetLayerByName(name.GetText()) : nullptr;
    if (!layer)
        return;
    // The bitmap the layer shows: the file's own, the bitmap an image file belongs to, or a copy
    // of the layer's current bitmap (not taking over its file) showing the image.
    CMwNodRef bitmap;
    if (nod->IsKindOf(CPlugBitmap::s_ClassId)) {
        bitmap.Set(nod);
    } else if (nod->IsKindOf(CPlugFileImg::s_ClassId)) {
        auto* image = static_cast<CPlugFileImg*>(nod);
        if (image->m_Owner) {
            bitmap.Set(image->m_Owner);
        } else if (CMwNod* copy = layer->GetBitmap();
                   copy && DuplicateNod(&copy, false) == 1 && copy) {
            bitmap.Set(copy);
            static_cast<CPlugBitmap*>(copy)->SetImage(image);
        } else {
            ClassicLogFormatLine("CPlugMaterialCustom: the layer \"%s\" has no bitmap to show "
                                 "the image; the layer is kept",
                                 name.GetText());
        }
    } else {
        ClassicLogFormatLine("CPlugMaterialCustom: the file of class 0x%08X is not a bitmap; "
                             "the layer \"%s\" is kept",
                             nod->GetClassId(), name.GetText());
    }
    if (bitmap)
        layer->SetBitmap(static_cast<CPlugBitmap*>(bitmap.Get()));
}

void CPlugMaterialCustom::SetLoadFxValue(ELoadFxList list, u32 index, const Vec4& value,
                                         u32 element) {
    std::vector<CSystemParamFileGpuFx>& records = GetLoadFxList(list);
    if (index >= records.size())
        return;
    CSystemParamFileGpuFx& record = records[index];
    record.SetDefault(false);
    // The record keeps the value whatever the shader chosen now knows: another entry's shader
    // may have the constant.
    if (record.GetElementCount() == 1)
        record.GetValues()[0] = value;
    else if (Vec4* stored = record.GetValue(element))
        *stored = value;
    // A material without a model has the rows of its own shader patched (see SetBitmap), only
    // when that shader knows the name, and only the constant's own registers: a row past them
    // belongs to the next constant.
    if (m_OwnerMaterial && !m_OwnerMaterial->LoadsThroughCustomMaterial()) {
        CPlugShader* lookup = m_OwnerMaterial->GetShaderForLookup();
        const LoadFxEntry* entry = nullptr;
        if (lookup && lookup->FindLoadFxValue(record.m_Name, &entry, nullptr, nullptr, nullptr) &&
            element < std::max<u32>(entry->GetRegisterCount(), 1)) {
            CPlugShader* shader = m_OwnerMaterial->GetShaderToPatch();
            if (Vec4* rows = shader ? shader->FindLoadFxValue(record.m_Name, nullptr, nullptr,
                                                              nullptr, nullptr)
                                    : nullptr)
                rows[element] = value;
        }
    }
    BuildParamSet();
    if (m_OwnerMaterial)
        m_OwnerMaterial->OnCustomMaterialEdited();
}

u32 CPlugMaterialCustom::CountOverriddenValues(ELoadFxList list) const {
    const auto& records = list == ELoadFxList_Colors ? m_LoadFxColors : m_LoadFxReals;
    return u32(std::count_if(records.begin(), records.end(),
                             [](const CSystemParamFileGpuFx& r) { return !r.IsDefault(); }));
}

// ---------------------------------------------------------------------------------------------
// Chunks
//
// Every chunk is read into a copy that replaces the stored data only once the whole body is read,
// so a body that fails leaves the custom material as it was.

void CPlugMaterialCustom::ArchiveSlots(CClassicArchive& archive, u32 chunkId) {
    if (archive.m_Writing) {
        u32 count = u32(m_BitmapSlots.size());
        archive.WriteUInts(&count, 1);
        for (CSystemParamPlugSampler& slot : m_BitmapSlots) {
            slot.m_Name.Archive(archive);
            const u32 unused = 0;
            archive.WriteUInts(&unused, 1);
            archive.ArchiveFidRef(slot.m_BitmapFid);
        }
        return;
    }
    u32 count = 0;
    archive.ReadUInts(&count, 1);
    archive.CheckReadSize(count, kMaxStoredItems);
    std::vector<CSystemParamPlugSampler> slots = m_BitmapSlots;
    slots.resize(count);
    for (CSystemParamPlugSampler& slot : slots) {
        slot.m_Name.Archive(archive);
        if (chunkId == kOldNamedSlotsChunk) {
            CMwId ignored;
            ignored.Archive(archive);
        }
        u32 ignored = 0;
        archive.ReadUInts(&ignored, 1);
        slot.m_BitmapFid = nullptr;
        archive.ArchiveFidRef(slot.m_BitmapFid);
    }
    m_BitmapSlots.swap(slots);
}

void CPlugMaterialCustom::ArchiveValues(CClassicArchive& archive, u32 chunkId) {
    using Fx = CSystemParamFileGpuFx;
    if (archive.m_Writing) {
        for (const ELoadFxList list : {ELoadFxList_Colors, ELoadFxList_Reals}) {
            u32 count = CountOverriddenValues(list);
            archive.WriteUInts(&count, 1);
            for (Fx& record : GetLoadFxList(list)) {
                if (record.IsDefault())
                    continue;
                record.m_Name.Archive(archive);
                const u32 head[2] = {record.GetComponentCount(), record.GetElementCount()};
                archive.WriteUInts(head, 2);
                const u32 carried = record.IsCarried() ? 1 : 0;
                archive.WriteBools(&carried, 1);
                for (u32 e = 0; e < head[1]; ++e)
                    archive.WriteFloats(&record.GetValues()[e].x, head[0]);
            }
        }
        return;
    }
    // Both lists are read before either is stored.
    std::vector<Fx> read[2] = {m_LoadFxColors, m_LoadFxReals};
    for (std::vector<Fx>& records : read) {
        u32 count = 0;
        archive.ReadUInts(&count, 1);
        archive.CheckReadSize(count, kMaxStoredItems);
        records.resize(count);
        for (Fx& record : records) {
            record.m_Name.Archive(archive);
            switch (chunkId) {
                case kOldDefaultValuesChunk: {
                    u32 ignored = 0;
                    archive.ReadUInts(&ignored, 1);
                    record.SetFlags(Fx::s_NewFlags);
                    archive.ReadFloats(&record.GetValues()[0].x, 4);
                    break;
                }
                case kOldValuesChunk:
                    record.SetFlags(MakeReadFlags(1, 1, false));
                    archive.ReadFloats(&record.GetValues()[0].x, 4);
                    break;
                case kOldComponentValuesChunk: {
                    u32 components = 0, carried = 0;
                    archive.ReadUInts(&components, 1);
                    archive.ReadBools(&carried, 1);
                    archive.CheckReadSize(components, ~0u);
                    record.SetFlags(MakeReadFlags(components, 1, carried != 0));
                    ReadElement(archive, record.GetValues()[0], components);
                    break;
                }
                default: {
                    u32 head[2] = {};
                    archive.ReadUInts(head, 2);
                    u32 carried = 0;
                    archive.ReadBools(&carried, 1);
                    const u32 components = head[0], elements = head[1];
                    archive.CheckReadSize(elements, Fx::s_MaxElements);
                    const u64 floats = u64(elements) * components;
                    archive.CheckReadSize(u32(std::min<u64>(floats, ~0u)), ~0u);
                    record.SetFlags(MakeReadFlags(components, elements, carried != 0));
                    for (u32 e = 0; e < elements; ++e)
                        ReadElement(archive, record.GetValues()[e], components);
                }
            }
        }
    }
    m_LoadFxColors.swap(read[0]);
    m_LoadFxReals.swap(read[1]);
}

void CPlugMaterialCustom::ArchiveFunctions(CClassicArchive& archive, u32 chunkId) {
    if (chunkId == kOldFunctionChunk) {
        // One function nod; only its file is kept.
        CMwNod* nod = nullptr;
        archive.ArchiveNodRef(nod);
        if (nod && !nod->IsKindOf(CFuncShader::s_ClassId)) {
            ClassicLogFormatLine("CPlugMaterialCustom: the function read is a nod of class "
                                 "0x%08X; it is dropped",
                                 nod->GetClassId());
            nod = nullptr;
        }
        m_FuncShaderFids.clear();
        if (nod && nod->GetFid())
            m_FuncShaderFids.push_back(nod->GetFid());
        return;
    }
    if (archive.m_Writing) {
        u32 count = u32(m_FuncShaderFids.size());
        archive.WriteUInts(&count, 1);
        for (CSystemFid*& fid : m_FuncShaderFids)
            archive.ArchiveFidRef(fid);
        return;
    }
    u32 count = 0;
    archive.ReadUInts(&count, 1);
    archive.CheckReadSize(count, kMaxStoredItems);
    std::vector<CSystemFid*> fids(count, nullptr);
    for (CSystemFid*& fid : fids)
        archive.ArchiveFidRef(fid);
    m_FuncShaderFids.swap(fids);
}

void CPlugMaterialCustom::ArchiveFlags(CClassicArchive& archive, u32 chunkId) {
    u32 overrideFlags = m_OverrideFlags;
    u32 words[2] = {m_ShaderFlags1, m_ShaderFlags2};
    u16 view[2] = {m_VIdMask, m_VIdValues};
    archive.SerializeUInts(&overrideFlags, 1);
    if (chunkId != kOldFlagsChunk)
        archive.SerializeRaw(words, 8);
    if (overrideFlags & CSystemParamShaderFlags::s_ViewBit) {
        if (chunkId == kFlagWordsChunk) {
            archive.SerializeShorts(view, 2);
        } else {
            // The older forms store the values only; every view flag is overridden.
            view[0] = 0xFFFF;
            archive.ReadShorts(&view[1], 1);
        }
    }
    if (archive.m_Writing)
        return;
    m_OverrideFlags = overrideFlags;
    if (chunkId != kOldFlagsChunk) {
        m_ShaderFlags1 = words[0];
        m_ShaderFlags2 = words[1];
    }
    m_VIdMask = view[0];
    m_VIdValues = view[1];
}

void CPlugMaterialCustom::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case kOldSlotsChunk:
        case kOldNamedSlotsChunk:
        case kSlotsChunk:
            ArchiveSlots(archive, chunkId);
            break;
        case kOldDefaultValuesChunk:
        case kOldValuesChunk:
        case kOldComponentValuesChunk:
        case kValuesChunk:
            ArchiveValues(archive, chunkId);
            break;
        case kOldFunctionChunk:
        case kFunctionsChunk:
            ArchiveFunctions(archive, chunkId);
            break;
        case kOldFlagsChunk:
        case kOldFlagWordsChunk:
        case kFlagWordsChunk:
            ArchiveFlags(archive, chunkId);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}
