#include "plug/gpu/PlugFileHlsl.h"

#include "plug/shader/PlugParams.h"
#include "plug/shader/RenderPathId.h"

#include <algorithm>
#include <initializer_list>

MW_DEFINE_CLASS(CPlugFileVHlsl, MwFactory<CPlugFileVHlsl>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugFilePHlsl, MwFactory<CPlugFilePHlsl>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

constexpr const char* kVertexDefineNames[kVertexDefineCount] = {
    "DZunVGlobalSet_ExtraTexCoordStartAt0",
    "DZunVGlobalSet_ExtraTexCoordStartAt1",
    "DZunVGlobalSet_ExtraTexCoordStartAt2",
    "DZunVGlobalSet_ExtraTexCoordStartAt3",
    "DZunVGlobalSet_ExtraTexCoordStartAt4",
    "DZunVGlobalSet_ExtraTexCoordStartAt5",
    "DZunVGlobalSet_ExtraTexCoordStartAt6",
    "DZunVGlobalSet_ExtraTexCoordStartAt7",
    "DZunGenCodePC0_AutoFog",
    "DZunVDefinedPC3_Shadow",
    "DZunVSetDeclPC3_Shadow_Count3",
    "DZunVGenLoadPC3_Shadow",
    "DZunVGenCodePC3_Shadow",
    "DZunVDefinedPC3_Projector",
    "DZunVGenLoadPC3_Projector",
    "DZunVGenCodePC3_Projector",
    "DZunVGenLoadPC3_Projector_TcInPS",
    "DZunVGenCodePC3_Projector_TcInPS",
    "DZunVGenLoadPC3_Projector_NoDot",
    "DZunVGenCodePC3_Projector_NoDot",
    "DZunVDefinedPC2_Prelight",
    "DZunVGenCodePC2_Prelight",
    "DZunVDefinedPC3_Prelight",
    "DZunVGenCodePC3_Prelight",
    "DZunVGenCodePC3_Prelight_NoDot",
    "DZunVGenCodePC3_TransTreeMip",
    "DZunVGenOutputPC3_MrtEffects",
    "DZunVGenLoadPC3_MrtEffects",
    "DZunVGenCodePC3_MrtEffects",
    "DZunVDefinedPC3_OccMap",
    "DZunVDefinedPC2_RenderPath_Opacity",
    "DZunVDefinedPC2_LightOcc",
    "DZunGenLoadPC3_VS_Shadow",
    "DZunGenCodePC3_VS_Shadow",
    "DZunGenCodePC3_PrelightCV",
    "DZunGenCodePC3_PrelightCV_DblSidedAmbient",
};

constexpr const char* kPixelDefineNames[kPixelDefineCount] = {
    "DZunPGlobalSet_ExtraTexCoordStartAt0",
    "DZunPGlobalSet_ExtraTexCoordStartAt1",
    "DZunPGlobalSet_ExtraTexCoordStartAt2",
    "DZunPGlobalSet_ExtraTexCoordStartAt3",
    "DZunPGlobalSet_ExtraTexCoordStartAt4",
    "DZunPGlobalSet_ExtraTexCoordStartAt5",
    "DZunPGlobalSet_ExtraTexCoordStartAt6",
    "DZunPGlobalSet_ExtraTexCoordStartAt7",
    "DZunGenLoadPC3_PS_Shadow",
    "DZunGenCodePC3_PS_Shadow",
    "DZunShadowSoftPC3_DichotomyCount",
    "DZunPDefinedPC3_Shadow",
    "DZunPDefinedPC3_Shadow_Bilinear",
    "DZunPSetDeclPC3_Shadow_Count3",
    "DZunPGenLoadPC3_Shadow",
    "DZunPGenCodePC3_Shadow",
    "DZunPDefinedPC3_Projector",
    "DZunPGenLoadPC3_Projector",
    "DZunPGenCodePC3_Projector",
    "DZunPGenLoadPC3_Projector_TcInPS",
    "DZunPGenCodePC3_Projector_TcInPS",
    "DZunPGenLoadPC3_Projector_NoDot",
    "DZunPGenCodePC3_Projector_NoDot",
    "DZunPGenLoadPC3_WaterFog",
    "DZunPGenCodePC3_WaterFog",
    "DZunPMrtDepthBlurPC3_TapCount",
    "DZunPMrtMotionBlurPC3_TapCount",
    "DZunPGenInputPC3_MrtEffects",
    "DZunPGenOutputPC3_MrtEffects",
    "DZunPGenLoadPC3_MrtEffects",
    "DZunPGenCodePC3_MrtEffects",
    "DZunPDefinedPC3_OccMap",
    "DZunPDefinedPC2_RenderPath_Opacity",
};

constexpr const char* kHlslSamplerNames[HlslSampler_Count] = {"ZunShadow0", "ZunShadow1",
                                                              "ZunShadow2", "Projector"};

CMwId s_VertexDefineIds[kVertexDefineCount];
CMwId s_PixelDefineIds[kPixelDefineCount];
CMwId s_HlslSamplerIds[HlslSampler_Count];

ShaderDefineTable s_VertexDefineTable(kVertexDefineNames, s_VertexDefineIds, kVertexDefineCount);
ShaderDefineTable s_PixelDefineTable(kPixelDefineNames, s_PixelDefineIds, kPixelDefineCount);

GpuShadowFilter s_ShadowFilter;

void OnVertexNamePool(int created) {
    s_VertexDefineTable.OnNamePool(created);
}

void OnPixelNamePool(int created) {
    s_PixelDefineTable.OnNamePool(created);
    for (u32 i = 0; i < HlslSampler_Count; ++i) {
        if (created)
            s_HlslSamplerIds[i].SetFromName(kHlslSamplerNames[i]);
        else
            s_HlslSamplerIds[i] = CMwId();
    }
}

CMwIdTable::CHook s_VertexHook;
CMwIdTable::CHook s_PixelHook;

// Registered while the program starts, before any pool exists.
[[maybe_unused]] const bool s_HooksAdded = [] {
    CMwIdTable::AddHook(&s_VertexHook, OnVertexNamePool);
    CMwIdTable::AddHook(&s_PixelHook, OnPixelNamePool);
    if (CMwIdTable::IsCreated()) {
        OnVertexNamePool(1);
        OnPixelNamePool(1);
    }
    return true;
}();

// The table's answer for a define; an ExtraTexCoordStartAt slot also becomes the start.
bool KnowsDefine(const ShaderDefineTable& table, const CMwId* define, i32& extraStart) {
    if (!define || define->m_Value == CMwId::Unassigned)
        return false;
    const i32 slot = table.FindSlot(*define);
    if (slot < 0)
        return false;
    if (u32(slot) < kExtraTexCoordStartSlots)
        extraStart = slot;
    return true;
}

bool HasSlot(const CPlugFileGPU& program, const ShaderDefineTable& table, u32 slot) {
    const CMwId id = table.GetId(slot);
    return std::find(program.m_Defines.begin(), program.m_Defines.end(), id) !=
           program.m_Defines.end();
}

bool HasAnySlot(const CPlugFileGPU& program, const ShaderDefineTable& table,
                std::initializer_list<u32> slots) {
    return std::any_of(slots.begin(), slots.end(),
                       [&](u32 slot) { return HasSlot(program, table, slot); });
}

bool HasAllSlots(const CPlugFileGPU& program, const ShaderDefineTable& table,
                 std::initializer_list<u32> slots) {
    return std::all_of(slots.begin(), slots.end(),
                       [&](u32 slot) { return HasSlot(program, table, slot); });
}

// The path's place in the render-path list, or RenderPath_Count for any other id.
u32 RenderPathOf(const RenderPathId* path) {
    if (!path || path->m_Value == CMwId::Unassigned)
        return RenderPath_Count;
    for (u32 i = 0; i < RenderPath_Count; ++i)
        if (g_RenderPathIds[i] == *path)
            return i;
    return RenderPath_Count;
}

} // namespace

i32 ShaderDefineTable::FindSlot(CMwId id) const {
    for (u32 i = 0; i < m_Count; ++i)
        if (m_Ids[i] == id)
            return i32(i);
    return -1;
}

void ShaderDefineTable::OnNamePool(int created) {
    for (u32 i = 0; i < m_Count; ++i) {
        if (created)
            m_Ids[i].SetFromName(m_Names[i]);
        else
            m_Ids[i] = CMwId();
    }
}

const ShaderDefineTable& GetVertexDefineTable() {
    return s_VertexDefineTable;
}

const ShaderDefineTable& GetPixelDefineTable() {
    return s_PixelDefineTable;
}

CMwId GetHlslSamplerId(EHlslSamplerName name) {
    return name < HlslSampler_Count ? s_HlslSamplerIds[name] : CMwId();
}

const GpuShadowFilter& GetGpuShadowFilter() {
    return s_ShadowFilter;
}

GpuShadowFilter SetGpuShadowFilterForTests(const GpuShadowFilter& filter) {
    const GpuShadowFilter previous = s_ShadowFilter;
    s_ShadowFilter = filter;
    return previous;
}

constinit const u32 g_RenderPathQueryClassFilter[5] = {0x09002000, 0x09067000, 0x09074000,
                                                       0x09076000, 0xFFFFFFFF};

u32 QueryRenderPath(u32 path, const CSystemParamSet* current, CSystemParamSet* load) {
    if (path >= RenderPath_Count)
        return 0;
    CSystemParamId query(g_RenderPathIds[path], 0);
    query.m_ClassFilter = g_RenderPathQueryClassFilter;
    LookUpParam(query, current, load);
    return query.m_Value;
}

bool CPlugFileVHlsl::IsKnownDefine(const CMwId* define) {
    return KnowsDefine(s_VertexDefineTable, define, m_ExtraTexCoordStart);
}

bool CPlugFileVHlsl::SupportsRenderPath(const RenderPathId* path) {
    const ShaderDefineTable& t = s_VertexDefineTable;
    switch (RenderPathOf(path)) {
        case RenderPath_Shadow:
            return HasAnySlot(*this, t, {33, 12});
        case RenderPath_Projector:
            return HasAnySlot(*this, t, {15, 17, 19});
        case RenderPath_PreLight:
            return HasAnySlot(*this, t, {34, 35, 21, 23, 24});
        case RenderPath_MrtGenDepthBlur:
        case RenderPath_MrtGenMotionBlur:
            return HasAllSlots(*this, t, {26, 27, 28}) && m_ExtraTexCoordStart >= 0;
        case RenderPath_Opacity:
            return HasSlot(*this, t, 30);
        case RenderPath_LightOcc:
            return HasSlot(*this, t, 31);
        default:
            return false;
    }
}

bool CPlugFilePHlsl::IsKnownDefine(const CMwId* define) {
    return KnowsDefine(s_PixelDefineTable, define, m_ExtraTexCoordStart);
}

bool CPlugFilePHlsl::SupportsRenderPath(const RenderPathId* path) {
    const ShaderDefineTable& t = s_PixelDefineTable;
    switch (RenderPathOf(path)) {
        case RenderPath_Shadow:
            return HasAnySlot(*this, t, {9, 15});
        case RenderPath_Projector:
            return HasAnySlot(*this, t, {18, 20, 22});
        case RenderPath_WaterFog:
            return HasSlot(*this, t, 24);
        case RenderPath_MrtGenDepthBlur:
        case RenderPath_MrtGenMotionBlur:
            return HasAllSlots(*this, t, {27, 28, 29, 30}) && m_ExtraTexCoordStart >= 0;
        case RenderPath_Opacity:
            return HasSlot(*this, t, 32);
        default:
            return false;
    }
}
