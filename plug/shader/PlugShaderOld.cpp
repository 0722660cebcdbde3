/*
 * Describes a material in two forms, picked by the shader mode: an ordered list of texture layers
 * (bitmap applies) with a source and destination blend, or five fixed map slots (diffuse, light,
 * bump, self-illumination, environment) with flags about where opacity and shininess come from. It
 * also carries lighting colours, wire and fill settings, per-vertex static colours, a Z bias,
 * optional vertex and pixel programs and a function. Every layer or map edit first switches the
 * mode to the matching form, then recounts the texture coordinates and raises m_Changed. The
 * generic member interface sends member writes through those same setters. The archive chunks load
 * and save each group of settings separately.
 */
#include "plug/shader/PlugShaderOld.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugBitmapMembers.h"
#include "plug/func/FuncShader.h"
#include "plug/gpu/PlugFileAsm.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugShaderPass.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The member ids, in table order.
enum : u32 {
    mUseAmbient = CPlugShaderOld::s_ClassId,
    mUseAmbientCV,
    mAmbientRGB,
    mUseDiffuse,
    mUseDiffuseCV,
    mDiffuseRGB,
    mDiffuseAlpha,
    mUseSpecular,
    mSpecularRGB,
    mSpecularExp,
    mUseEmissive,
    mUseEmissiveCV,
    mEmissiveRGB,
    mIsDoubleSided,
    mNormalizeNs,
    mFillMode,
    mWireRGB,
    mWireAlpha,
    mShadowReceiver,
    mProjectorReceiver,
    mStaticLighting,
    mBiasZ,
    mShaderMode,
    mTexCoordCount,
    mIsFrameAdditive,
    mHasOpacityInVertexColors,
    mEnvMapTexOp,
    mIsTranslucentBlended,
    mBlendSrc,
    mBlendDst,
    mBitmapApplys,
    mHasOpacityInDiffuse,
    mHasShinynessInDiffuse,
    mMapDiffuse,
    mMapLight,
    mMapBump,
    mMapSelfIllum,
    mMapEnv,
    mVertexShader,
    mPixelShader,
    mFuncShader,
    mOldEnd
};
// The ids run consecutively from the class id, one per entry of the members table, so an edit to
// either list must keep the count and the order the same in both.
static_assert(mOldEnd - mUseAmbient == 41);

// Listed in the order of the mode values, since the Enum member and the `v > MaterialMap` check
// both read them by value.
constexpr const char* kShaderModeNames[] = {"MultiTexApply", "MaterialMap"};
constexpr const char* kFillModeNames[] = {"Solid", "Wired", "LineWired"};

// Copies the bytes instead of dereferencing, so a parameter value given as an untyped pointer
// doesn't have to be aligned for u32.
u32 ReadU32(const void* value) {
    u32 v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// A held reference read from the archive, kept when it is of the class (a log line and dropped
// otherwise).
CMwNod* ReadHeldNod(CClassicArchive& archive, u32 classId, const char* what) {
    CMwNod* nod = nullptr;
    archive.ArchiveHeldNodRef(nod);
    if (nod && !nod->IsKindOf(classId)) {
        ClassicLogFormatLine("CPlugShaderOld: %s of class 0x%08X is dropped", what,
                             nod->GetClassId());
        return nullptr;
    }
    // A null read stays null and is returned as such, with no log line.
    return nod;
}

void WriteNod(CClassicArchive& archive, CMwNod* nod) {
    archive.ArchiveHeldNodRef(nod);
}

// The sampling and addressing settings of one address given to another: bitmap, sampler word,
// bias, name, vertex set, address word, bump scale and transform (not the owner nor the records).
void CopyAddressSettings(CPlugBitmapAddress& to, const CPlugBitmapAddress& from) {
    // Copying an address onto itself returns at once, so the transforms below are never reset
    // before being read from the same object.
    if (&to == &from)
        return;
    to.m_Bitmap.Set(from.m_Bitmap.Get());
    to.m_SamplerFlags = from.m_SamplerFlags;
    to.m_BiasValue = from.m_BiasValue;
    to.m_Name = from.m_Name;
    to.m_TexCoordIndex = from.m_TexCoordIndex;
    to.m_AddressFlags = from.m_AddressFlags;
    to.m_BumpEnvScale = from.m_BumpEnvScale;
    // Both transforms are cleared first and then deep-copied into fresh allocations, so the two
    // addresses never share a transform, and a transform the source lacks is absent in the target
    // too.
    to.m_TexCoordTransfo.reset();
    to.m_TexCoordTransfoMat4.reset();
    if (from.m_TexCoordTransfo)
        to.m_TexCoordTransfo = std::make_unique<Iso3>(*from.m_TexCoordTransfo);
    if (from.m_TexCoordTransfoMat4)
        to.m_TexCoordTransfoMat4 = std::make_unique<Mat4>(*from.m_TexCoordTransfoMat4);
}

// True only when the address exists, has a bitmap, and that bitmap's one-bit-alpha flag is set. A
// null address or a missing bitmap counts as not one-bit.
bool IsOneBitAlpha(const CPlugBitmapAddress* address) {
    const CPlugBitmap* bitmap = address ? address->GetBitmap() : nullptr;
    return bitmap && bitmap->GetFlagMember(plugbitmap::mIsOneBitAlpha) != 0;
}

// Turns the five map member ids into slot indices in MapRef order, e.g. mMapBump gives 2. Any
// other id gives MapCount, which callers read as "not a map".
u32 MapOfMember(u32 memberId) {
    return memberId >= mMapDiffuse && memberId <= mMapEnv ? memberId - mMapDiffuse
                                                          : u32(CPlugShaderOld::MapCount);
}

} // namespace

// The member table, in the same order as the enum above. The float ranges bound DiffuseAlpha and
// WireAlpha to 0..1 and SpecularExp to 0.5..90. BiasZ is virtual: it has no field offset, and its
// reads and writes go through GetParamVirtual and SetParamVirtual. The map, program and function
// entries are references to nods of the stated classes.
#define CPLUGSHADEROLD_MEMBERS(X)                                                                  \
    X(Bool, mUseAmbient, "UseAmbient", MW_FIELD(m_UseAmbient), "Ambient", 0x23, 0x380)             \
    X(Bool, mUseAmbientCV, "UseAmbientCV", MW_FIELD(m_UseAmbientCV), "AmbientCV", 0x23, 0x380)     \
    X(Color, mAmbientRGB, "AmbientRGB", MW_FIELD(m_AmbientRGB), "AmbientRGB", 0x23, 0x380)         \
    X(Bool, mUseDiffuse, "UseDiffuse", MW_FIELD(m_UseDiffuse), "Diffuse", 0x23, 0x380)             \
    X(Bool, mUseDiffuseCV, "UseDiffuseCV", MW_FIELD(m_UseDiffuseCV), "DiffuseCV", 0x23, 0x380)     \
    X(Color, mDiffuseRGB, "DiffuseRGB", MW_FIELD(m_DiffuseRGB), "DiffuseRGB", 0x23, 0x380)         \
    X(RealRange, mDiffuseAlpha, "DiffuseAlpha", MW_FIELD(m_DiffuseAlpha), "DiffuseAlpha", 0x23,    \
      0x380, 0.0f, 1.0f)                                                                           \
    X(Bool, mUseSpecular, "UseSpecular", MW_FIELD(m_UseSpecular), "Specular", 0x23, 0x380)         \
    X(Color, mSpecularRGB, "SpecularRGB", MW_FIELD(m_SpecularRGB), "SpecularRGB", 0x23, 0x380)     \
    X(RealRange, mSpecularExp, "SpecularExp", MW_FIELD(m_SpecularExp), "SpecularExp", 0x23, 0x380, \
      0.5f, 90.0f)                                                                                 \
    X(Bool, mUseEmissive, "UseEmissive", MW_FIELD(m_UseEmissive), "Emissive", 0x23, 0x380)         \
    X(Bool, mUseEmissiveCV, "UseEmissiveCV", MW_FIELD(m_UseEmissiveCV), "EmissiveCV", 0x23, 0x380) \
    X(Color, mEmissiveRGB, "EmissiveRGB", MW_FIELD(m_EmissiveRGB), "EmisiveRGB", 0x23, 0x380)      \
    X(Bool, mIsDoubleSided, "IsDoubleSided", MW_FIELD(m_IsDoubleSided), "DblSided", 0x23, 0x380)   \
    X(Bool, mNormalizeNs, "NormalizeNs", MW_FIELD(m_NormalizeNs), "NormalizeNs", 0x23, 0x380)      \
    X(Enum, mFillMode, "FillMode", MW_FIELD(m_FillMode), "FillMode", 0x23, 0x380, "",              \
      kFillModeNames)                                                                              \
    X(Color, mWireRGB, "WireRGB", MW_FIELD(m_WireRGB), "WireRGB", 0x23, 0x380)                     \
    X(RealRange, mWireAlpha, "WireAlpha", MW_FIELD(m_WireAlpha), "WireAlpha", 0x23, 0x380, 0.0f,   \
      1.0f)                                                                                        \
    X(Bool, mShadowReceiver, "ShadowReceiver", MW_FIELD(m_ShadowReceiver), "Shadow Receiver",      \
      0x23, 0x380)                                                                                 \
    X(Bool, mProjectorReceiver, "ProjectorReceiver", MW_FIELD(m_ProjectorReceiver),                \
      "Projector Receiver", 0x23, 0x380)                                                           \
    X(Bool, mStaticLighting, "StaticLighting", MW_FIELD(m_StaticLighting), "StaticLighting", 0x23, \
      0x380)                                                                                       \
    X(Natural, mBiasZ, "BiasZ", MW_VIRTUAL("m_BiasZ"), "BiasZ", 0x33, 0x380)                       \
    X(Enum, mShaderMode, "ShaderMode", MW_FIELD(m_ShaderMode), "ShaderMode", 0x23, 0x380, "",      \
      kShaderModeNames)                                                                            \
    X(Natural, mTexCoordCount, "TexCoordCount", MW_FIELD(m_TexCoordCount), "NeededTexCoord", 0x01, \
      0x380)                                                                                       \
    X(Bool, mIsFrameAdditive, "IsFrameAdditive", MW_FIELD(m_IsFrameAdditive), "IsFrameAdditive",   \
      0x23, 0x380)                                                                                 \
    X(Bool, mHasOpacityInVertexColors, "HasOpacityInVertexColors",                                 \
      MW_FIELD(m_HasOpacityInVertexColors), "OpacitiyInCV", 0x23, 0x380)                           \
    X(Enum, mEnvMapTexOp, "EnvMapTexOp", MW_FIELD(m_EnvMapTexOp), "EnvMapTexOp", 0x23, 0x380, "",  \
      g_GxTexOpNames)                                                                              \
    X(Bool, mIsTranslucentBlended, "IsTranslucentBlended", MW_FIELD(m_IsTranslucentBlended),       \
      "IsTranslucent", 0x01, 0x380)                                                                \
    X(Enum, mBlendSrc, "BlendSrc", MW_FIELD(m_SrcBlending), "BlendSrc", 0x23, 0x380, "",           \
      g_GxBlendFactorNames)                                                                        \
    X(Enum, mBlendDst, "BlendDst", MW_FIELD(m_DstBlending), "BlendDst", 0x23, 0x380, "",           \
      g_GxBlendFactorNames)                                                                        \
    X(Buffer, mBitmapApplys, "BitmapApplys", MW_FIELD(m_BitmapApplys), "Applys", 0xCD, 0x382,      \
      MwType_Class, 0x1, "Apply", &CPlugBitmapApply::s_ClassInfo)                                  \
    X(Bool, mHasOpacityInDiffuse, "HasOpacityInDiffuse", MW_FIELD(m_HasOpacityInDiffuse),          \
      "OpacityInDiffuse", 0x23, 0x380)                                                             \
    X(Bool, mHasShinynessInDiffuse, "HasShinynessInDiffuse", MW_FIELD(m_HasShinynessInDiffuse),    \
      "ShinynessInDiffuse", 0x23, 0x380)                                                           \
    X(Class, mMapDiffuse, "MapDiffuse", MW_FIELD(m_MapDiffuse), "Diffuse", 0x23, 0x3FA0,           \
      &CPlugBitmapAddress::s_ClassInfo, 1)                                                         \
    X(Class, mMapLight, "MapLight", MW_FIELD(m_MapLight), "Light", 0x23, 0x3FA0,                   \
      &CPlugBitmapAddress::s_ClassInfo, 1)                                                         \
    X(Class, mMapBump, "MapBump", MW_FIELD(m_MapBump), "Bump", 0x23, 0x3FA0,                       \
      &CPlugBitmapAddress::s_ClassInfo, 1)                                                         \
    X(Class, mMapSelfIllum, "MapSelfIllum", MW_FIELD(m_MapSelfIllum), "SelfIllum", 0x23, 0x3FA0,   \
      &CPlugBitmapAddress::s_ClassInfo, 1)                                                         \
    X(Class, mMapEnv, "MapEnv", MW_FIELD(m_MapEnv), "Environmt", 0x23, 0x3FA0,                     \
      &CPlugBitmapAddress::s_ClassInfo, 1)                                                         \
    X(Class, mVertexShader, "VertexShader", MW_FIELD(m_VertexShader), "VertexShader", 0x23,        \
      0x3FA0, &CPlugFileVsh::s_ClassInfo, 1)                                                       \
    X(Class, mPixelShader, "PixelShader", MW_FIELD(m_PixelShader), "PixelShader", 0x23, 0x3FA0,    \
      &CPlugFilePsh::s_ClassInfo, 1)                                                               \
    X(Class, mFuncShader, "FuncShader", MW_FIELD(m_FuncShader), "FuncShader", 0x23, 0x3FA0,        \
      &CFuncShader::s_ClassInfo, 1)

// The chunk ids the class archives. ArchiveChunk handles each listed id itself, including the
// three that carry no data.
#define CPLUGSHADEROLD_CHUNKS(X)                                                                   \
    X(0x09046000, 1)                                                                               \
    X(0x09046001, 1)                                                                               \
    X(0x09046002, 1)                                                                               \
    X(0x09046003, 1)                                                                               \
    X(0x09046004, 3)                                                                               \
    X(0x09046005, 1)                                                                               \
    X(0x09046006, 1)                                                                               \
    X(0x09046007, 3)                                                                               \
    X(0x09046008, 3)                                                                               \
    X(0x09046009, 3)

MW_DEFINE_CLASS(CPlugShaderOld, MwFactory<CPlugShaderOld>, CPLUGSHADEROLD_MEMBERS,
                CPLUGSHADEROLD_CHUNKS);

CPlugShaderOld::CPlugShaderOld() = default;

// ClearLayers and ClearMaps release the held layers and maps first, and then the programs and the
// function are let go.
CPlugShaderOld::~CPlugShaderOld() {
    ClearLayers();
    ClearMaps();
    m_BitmapApplys.FreeItems();
    m_VertexShader.Set(nullptr);
    m_PixelShader.Set(nullptr);
    m_FuncShader.Set(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Mode, recount and translucency

void CPlugShaderOld::SetShaderMode(u32 mode) {
    // The change flag is raised even when the mode is already set. A recount only happens on a
    // real switch, because the count is drawn from the maps in one mode and from the layers in the
    // other.
    m_Changed = 1;
    if (mode == m_ShaderMode)
        return;
    m_ShaderMode = mode;
    RecountTexCoords();
}

void CPlugShaderOld::SwitchToLayers() {
    SetShaderMode(MultiTexApply);
}

void CPlugShaderOld::SwitchToMaps() {
    SetShaderMode(MaterialMap);
}

// Finds the highest texture-coordinate index used by the active form and stores one more than it.
// For example, maps using indices 0 and 2 give a count of 3. Negative indices (such as -1 on an
// env map) never pass the `>= count` test, so they add nothing. An empty form gives 0.
void CPlugShaderOld::RecountTexCoords() {
    m_Changed = 1;
    i64 count = 0;
    const auto take = [&](const CPlugBitmapAddress* item) {
        if (item && item->m_TexCoordIndex >= count)
            count = i64(item->m_TexCoordIndex) + 1;
    };
    if (m_ShaderMode == MaterialMap) {
        for (u32 i = 0; i < MapCount; ++i)
            take(GetMap(i));
    } else {
        for (u32 i = 0; i < m_BitmapApplys.m_Count; ++i)
            take(m_BitmapApplys.m_Items[i]);
    }
    m_TexCoordCount = u32(count);
}

// In map mode, frame-additive or vertex-colour opacity always makes the shader translucent. With
// neither set, translucency follows opacity-in-diffuse, except that a one-bit-alpha diffuse bitmap
// counts as opaque.
void CPlugShaderOld::UpdateTranslucency() {
    m_Changed = 1;
    if (m_ShaderMode == MaterialMap) {
        if (m_IsFrameAdditive || m_HasOpacityInVertexColors)
            m_IsTranslucentBlended = 1;
        else if (!m_HasOpacityInDiffuse)
            m_IsTranslucentBlended = 0;
        else
            m_IsTranslucentBlended = IsOneBitAlpha(GetMap(MapDiffuse)) ? 0 : 1;
        return;
    }
    // In layer mode, a destination blend of InvSrcAlpha is translucent unless layer 0's bitmap is
    // one-bit alpha. Any other destination blend is translucent unless it is Zero.
    if (m_DstBlending != GxBlend_InvSrcAlpha)
        m_IsTranslucentBlended = m_DstBlending != GxBlend_Zero ? 1 : 0;
    else
        m_IsTranslucentBlended = IsOneBitAlpha(GetLayer(0)) ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Layers

void CPlugShaderOld::SetBlend(u32 src, u32 dst) {
    // Switching first makes sure the blend is judged by the layer rule in UpdateTranslucency.
    SwitchToLayers();
    m_SrcBlending = src;
    m_DstBlending = dst;
    UpdateTranslucency();
}

// Only ever raises the count, e.g. index 3 with a count of 2 gives 4. A negative index leaves it
// unchanged. A full recount isn't needed, because adding a layer can't lower the maximum.
void CPlugShaderOld::AppendLayer(CPlugBitmapApply* layer) {
    const i32 index = layer->m_TexCoordIndex;
    if (index >= 0 && u32(index) >= m_TexCoordCount)
        m_TexCoordCount = u32(index) + 1;
    MwNodListAdd(m_BitmapApplys, layer);
    m_Changed = 1;
}

// The local reference keeps the new layer alive until the list has it. After that the list entry
// holds it, and RemoveLayer and ClearLayers release it.
CPlugBitmapApply* CPlugShaderOld::AddLayer(CPlugBitmap* bitmap, u32 textureOp, i32 texCoordIndex) {
    SwitchToLayers();
    const CMwNodRef held(new CPlugBitmapApply);
    auto* layer = static_cast<CPlugBitmapApply*>(held.Get());
    layer->Setup(nullptr, bitmap, texCoordIndex, textureOp, GxTexArg_Texture);
    AppendLayer(layer);
    return layer;
}

// The layer takes the address's bitmap, texture-coordinate index and other settings, and then gets
// the given texture op. A null address returns null and leaves the mode unchanged.
CPlugBitmapApply* CPlugShaderOld::AddLayerFrom(CPlugBitmapAddress* address, u32 textureOp) {
    if (!address)
        return nullptr;
    SwitchToLayers();
    const CMwNodRef held(new CPlugBitmapApply);
    auto* layer = static_cast<CPlugBitmapApply*>(held.Get());
    CopyAddressSettings(*layer, *address);
    layer->m_TexOp = textureOp;
    AppendLayer(layer);
    return layer;
}

// Copies the whole source layer, not just its address settings. A null source returns null before
// the mode switch.
CPlugBitmapApply* CPlugShaderOld::AddLayerCopy(CPlugBitmapApply* source) {
    if (!source)
        return nullptr;
    SwitchToLayers();
    const CMwNodRef held(new CPlugBitmapApply);
    auto* layer = static_cast<CPlugBitmapApply*>(held.Get());
    layer->CopyFrom(source);
    AppendLayer(layer);
    return layer;
}

// The mode switch happens before the bounds check, so an out-of-range index still moves the shader
// to layer mode.
void CPlugShaderOld::RemoveLayer(u32 index) {
    SwitchToLayers();
    if (index >= m_BitmapApplys.m_Count)
        return;
    CPlugBitmapApply* layer = m_BitmapApplys.m_Items[index];
    // Shifts the tail down one slot, e.g. removing index 1 from [a, b, c] gives [a, c]. The freed
    // last slot is nulled before the count drops, and the removed layer is released only
    // afterwards.
    std::copy(m_BitmapApplys.m_Items + index + 1, m_BitmapApplys.m_Items + m_BitmapApplys.m_Count,
              m_BitmapApplys.m_Items + index);
    m_BitmapApplys.m_Items[--m_BitmapApplys.m_Count] = nullptr;
    if (layer)
        layer->Release();
    RecountTexCoords();
}

// Layers are popped from the end, and each slot is nulled before its layer is released. The
// recount then sets the count to 0.
void CPlugShaderOld::ClearLayers() {
    SwitchToLayers();
    while (m_BitmapApplys.m_Count > 0) {
        CPlugBitmapApply* layer = m_BitmapApplys.m_Items[--m_BitmapApplys.m_Count];
        m_BitmapApplys.m_Items[m_BitmapApplys.m_Count] = nullptr;
        if (layer)
            layer->Release();
    }
    RecountTexCoords();
}

// ---------------------------------------------------------------------------------------------
// Maps

CMwNodRef& CPlugShaderOld::MapRef(u32 index) {
    // Does no bounds check: callers must pass an index below MapCount. The slot order here must
    // match the Map enum and MapOfMember.
    CMwNodRef* const maps[MapCount] = {&m_MapDiffuse, &m_MapLight, &m_MapBump, &m_MapSelfIllum,
                                       &m_MapEnv};
    return *maps[index];
}

CPlugBitmapAddress* CPlugShaderOld::GetMap(u32 index) const {
    // Bounds-checked read access. It reuses MapRef through a const_cast, and an index out of range
    // gives null.
    return index < MapCount ? static_cast<CPlugBitmapAddress*>(
                                  const_cast<CPlugShaderOld*>(this)->MapRef(index).Get())
                            : nullptr;
}

void CPlugShaderOld::ApplyEnvDefaults() {
    m_Changed = 1;
    // The env texture op is set to Add even when there is no env map.
    m_EnvMapTexOp = GxTexOp_Add;
    CPlugBitmapAddress* env = GetMap(MapEnv);
    if (!env)
        return;
    // The env map's bitmap is shared: it stops updating its pixels for every holder.
    if (CPlugBitmap* bitmap = env->GetBitmap())
        bitmap->SetPixelUpdate(CPlugBitmap::PixelUpdateNone);
    // The env map then takes its UVs from the world reflection vector.
    env->SetGenerateUV(GxUVGenerate_WorldReflectionVector, false);
}

void CPlugShaderOld::SetMap(u32 index, CPlugBitmap* bitmap, i32 texCoordIndex) {
    // An out-of-range slot returns before the mode switch, so nothing changes.
    if (index >= MapCount)
        return;
    SwitchToMaps();
    // Raises the count the same way AppendLayer does. A negative index leaves it alone.
    if (texCoordIndex >= 0 && u32(texCoordIndex) >= m_TexCoordCount)
        m_TexCoordCount = u32(texCoordIndex) + 1;
    // An existing map in the slot is edited in place. An empty slot gets a new address, which the
    // slot's reference keeps once the local one ends.
    if (CPlugBitmapAddress* map = GetMap(index)) {
        map->SetTexCoordIndex(texCoordIndex);
        map->SetBitmap(bitmap);
    } else {
        const CMwNodRef held(new CPlugBitmapAddress);
        static_cast<CPlugBitmapAddress*>(held.Get())->Setup(nullptr, bitmap, texCoordIndex);
        MapRef(index).Set(held.Get());
    }
    // Light maps are set to clamp on two address axes and wrap on the third. Env maps get the
    // defaults from ApplyEnvDefaults.
    if (index == MapLight)
        GetMap(index)->SetAddressModes(GxTexAddress_Clamp, GxTexAddress_Clamp, GxTexAddress_Wrap);
    else if (index == MapEnv)
        ApplyEnvDefaults();
}

void CPlugShaderOld::SetMapFrom(u32 index, CPlugBitmapAddress* address) {
    if (index >= MapCount || !address)
        return;
    // Held while the map changes: the address may be the map itself.
    const CMwNodRef source(address);
    // SetMap on the env slot resets the texture op to Add through ApplyEnvDefaults, so the op is
    // saved here and put back afterwards.
    const u32 envOp = m_EnvMapTexOp;
    SetMap(index, address->GetBitmap(), address->m_TexCoordIndex);
    // The copy runs after SetMap, so for every field the copy covers, the source's value is the
    // one that remains. When the source is the map itself, the copy does nothing.
    CopyAddressSettings(*GetMap(index), *address);
    if (index == MapEnv)
        m_EnvMapTexOp = envOp;
}

void CPlugShaderOld::RemoveMap(u32 index) {
    if (index >= MapCount)
        return;
    SwitchToMaps();
    MapRef(index).Set(nullptr);
    // These two flags describe the diffuse bitmap's contents, so they are cleared when that map
    // goes.
    if (index == MapDiffuse) {
        m_HasOpacityInDiffuse = 0;
        m_HasShinynessInDiffuse = 0;
    }
    RecountTexCoords();
}

void CPlugShaderOld::ClearMaps() {
    SwitchToMaps();
    for (u32 i = 0; i < MapCount; ++i)
        MapRef(i).Set(nullptr);
    RecountTexCoords();
}

void CPlugShaderOld::SetIsFrameAdditive(bool flag) {
    // Each of these flag setters moves the shader to map mode and stores the flag. None of them
    // recomputes the translucency.
    SwitchToMaps();
    m_IsFrameAdditive = flag;
}

void CPlugShaderOld::SetHasOpacityInVertexColors(bool flag) {
    SwitchToMaps();
    m_HasOpacityInVertexColors = flag;
}

void CPlugShaderOld::SetHasOpacityInDiffuse(bool flag) {
    SwitchToMaps();
    m_HasOpacityInDiffuse = flag;
}

void CPlugShaderOld::SetHasShinynessInDiffuse(bool flag) {
    SwitchToMaps();
    m_HasShinynessInDiffuse = flag;
}

void CPlugShaderOld::SetEnvMapTexOp(u32 op) {
    SwitchToMaps();
    m_EnvMapTexOp = op;
}

// ---------------------------------------------------------------------------------------------
// Programs and function

void CPlugShaderOld::SetVertexShader(CPlugFileVsh* program) {
    // Each setter replaces the held reference and raises the change flag. Null is accepted and
    // clears the slot.
    m_VertexShader.Set(program);
    m_Changed = 1;
}

void CPlugShaderOld::SetPixelShader(CPlugFilePsh* program) {
    m_PixelShader.Set(program);
    m_Changed = 1;
}

void CPlugShaderOld::SetFuncShader(CFuncShader* func) {
    m_FuncShader.Set(func);
    m_Changed = 1;
}

CPlugFileVsh* CPlugShaderOld::GetVertexShader() const {
    return static_cast<CPlugFileVsh*>(m_VertexShader.Get());
}

CPlugFilePsh* CPlugShaderOld::GetPixelShader() const {
    return static_cast<CPlugFilePsh*>(m_PixelShader.Get());
}

CFuncShader* CPlugShaderOld::GetFuncShader() const {
    return static_cast<CFuncShader*>(m_FuncShader.Get());
}

// ---------------------------------------------------------------------------------------------
// Members

u32 CPlugShaderOld::SetMapMember(u32 index, CMwNod* nod) {
    // A null nod empties the slot. An address is copied in through SetMapFrom. A bare bitmap
    // becomes the slot's bitmap, with texture-coordinate index -1 on the env slot and 0 elsewhere.
    // A nod of any other class changes nothing, yet still reports Ok.
    if (!nod)
        RemoveMap(index);
    else if (nod->IsKindOf(CPlugBitmapAddress::s_ClassId))
        SetMapFrom(index, static_cast<CPlugBitmapAddress*>(nod));
    else if (nod->IsKindOf(CPlugBitmap::s_ClassId))
        SetMap(index, static_cast<CPlugBitmap*>(nod), index == MapEnv ? -1 : 0);
    return MwParam_Ok;
}

u32 CPlugShaderOld::SetFuncShaderMember(CMwNod* nod) {
    // The replacement is refused, and the current function kept, when the preparation step says
    // no.
    if (!CFuncShaders::PrepareReplacement(nod, GetFuncShader()))
        return MwParam_NotFound;
    SetFuncShader(static_cast<CFuncShader*>(nod));
    return MwParam_Ok;
}

u32 CPlugShaderOld::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    // Only BiasZ is answered here, widened to u32 because it is stored in one byte. Every other
    // member goes to the generic path.
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId == mBiasZ)
            return MwAnswerValue(out, u32(m_BiasZ));
        return MwNotOwnMember;
    });
}

u32 CPlugShaderOld::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        const u32 id = member.MemberId;
        // Ids outside this class's range belong to the base class and are left to it.
        if (id < mUseAmbient || id >= mOldEnd)
            return MwNotOwnMember;
        auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
        const u32 map = MapOfMember(id);
        if (map < MapCount || id == mVertexShader || id == mPixelShader || id == mFuncShader) {
            // A path that goes on is passed into the nod the member holds.
            if (path->HasCurrent()) {
                // Reads the CMwNodRef stored at the member's field offset. An empty slot makes the
                // deeper write fail with NotFound.
                CMwNod* held =
                    static_cast<CMwNodRef*>(
                        static_cast<void*>(reinterpret_cast<u8*>(this) + member.FieldOffset))
                        ->Get();
                return held ? held->SetParam(path, value) : u32(MwParam_NotFound);
            }
            if (map < MapCount)
                return SetMapMember(map, nod);
            if (id == mFuncShader)
                return SetFuncShaderMember(nod);
            if (id == mVertexShader) {
                // A null program is accepted and clears the slot. A nod of the wrong class is
                // refused with no change.
                if (nod && !nod->IsKindOf(CPlugFileVsh::s_ClassId))
                    return MwParam_NotFound;
                SetVertexShader(static_cast<CPlugFileVsh*>(nod));
            } else {
                if (nod && !nod->IsKindOf(CPlugFilePsh::s_ClassId))
                    return MwParam_NotFound;
                SetPixelShader(static_cast<CPlugFilePsh*>(nod));
            }
            return MwParam_Ok;
        }
        // Value members need a value and must end the path here.
        if (!value || path->HasCurrent())
            return MwParam_NotFound;
        const u32 v = ReadU32(value);
        switch (id) {
            case mBiasZ:
                // Clamped to a byte, e.g. 300 is stored as 255.
                m_BiasZ = u8(std::min(v, 255u));
                break;
            case mShaderMode:
                // Only the two known modes are accepted. Anything larger is refused before
                // SetShaderMode runs.
                if (v > MaterialMap)
                    return MwParam_NotFound;
                SetShaderMode(v);
                break;
            case mBlendSrc:
                // Each blend member keeps the other's current value. SetBlend also switches to
                // layer mode and recomputes the translucency.
                SetBlend(v, m_DstBlending);
                break;
            case mBlendDst:
                SetBlend(m_SrcBlending, v);
                break;
            case mIsFrameAdditive:
                SetIsFrameAdditive(v != 0);
                break;
            case mHasOpacityInVertexColors:
                SetHasOpacityInVertexColors(v != 0);
                break;
            case mHasOpacityInDiffuse:
                SetHasOpacityInDiffuse(v != 0);
                break;
            case mHasShinynessInDiffuse:
                SetHasShinynessInDiffuse(v != 0);
                break;
            case mEnvMapTexOp:
                SetEnvMapTexOp(v);
                break;
            default: {
                // The lighting, wire, receiver and fill members: plain stores.
                void* field = reinterpret_cast<u8*>(this) + member.FieldOffset;
                // The generic store applies the member's own type handling, such as the float
                // ranges from the table. A failure is returned without raising m_Changed.
                const u32 result = member.Param->Set(field, path, value);
                if (result != MwParam_Ok)
                    return result;
                // Turning static lighting off also drops the stored per-vertex colours.
                if (id == mStaticLighting && !m_StaticLighting)
                    m_StaticLightingColors = {};
            }
        }
        m_Changed = 1;
        return MwParam_Ok;
    });
}

u32 CPlugShaderOld::AddParamVirtual(CMwMemberPath* path, const void* value) {
    return MwAddParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mBitmapApplys)
            return MwNotOwnMember;
        auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
        // Adding needs a nod and must end the path here.
        if (path->HasCurrent() || !nod)
            return MwParam_NotFound;
        // The apply check comes first so that a whole layer is copied. An apply is also an address
        // (AddLayerFrom copies into a layer through an address reference), so checking the address
        // case first would copy only the address settings.
        if (nod->IsKindOf(CPlugBitmapApply::s_ClassId))
            AddLayerCopy(static_cast<CPlugBitmapApply*>(nod));
        else if (nod->IsKindOf(CPlugBitmapAddress::s_ClassId))
            AddLayerFrom(static_cast<CPlugBitmapAddress*>(nod), GxTexOp_Modulate);
        else if (nod->IsKindOf(CPlugBitmap::s_ClassId))
            AddLayer(static_cast<CPlugBitmap*>(nod), GxTexOp_Modulate, 0);
        else
            return MwParam_NotFound;
        return MwParam_Ok;
    });
}

u32 CPlugShaderOld::SubParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSubParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mBitmapApplys)
            return MwNotOwnMember;
        if (path->HasCurrent() || !value)
            return MwParam_NotFound;
        // The value is read as the index of the layer to remove. For example, 1 removes the second
        // layer, and an index at or past the count is refused.
        const u32 position = ReadU32(value);
        if (position >= m_BitmapApplys.m_Count)
            return MwParam_NotFound;
        RemoveLayer(position);
        return MwParam_Ok;
    });
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

void CPlugShaderOld::ArchiveLighting(CClassicArchive& archive) {
    // The order of these calls fixes the stored layout and is the same for reading and writing.
    // Colours go through local float arrays: filled from the members before writing, and copied
    // back into the members only after a read.
    archive.SerializeBools(&m_UseAmbient, 1);
    archive.SerializeBools(&m_UseAmbientCV, 1);
    f32 ambient[3] = {m_AmbientRGB.r, m_AmbientRGB.g, m_AmbientRGB.b};
    archive.SerializeFloats(ambient, 3);
    archive.SerializeBools(&m_UseDiffuse, 1);
    archive.SerializeBools(&m_UseDiffuseCV, 1);
    f32 diffuse[4] = {m_DiffuseRGB.r, m_DiffuseRGB.g, m_DiffuseRGB.b, m_DiffuseAlpha};
    archive.SerializeFloats(diffuse, 4);
    archive.SerializeBools(&m_UseSpecular, 1);
    f32 specular[4] = {m_SpecularRGB.r, m_SpecularRGB.g, m_SpecularRGB.b, m_SpecularExp};
    archive.SerializeFloats(specular, 4);
    archive.SerializeBools(&m_UseEmissive, 1);
    // Six floats: the emissive RGB followed by the three m_EmissiveExtra values.
    f32 emissive[6] = {m_EmissiveRGB.r,    m_EmissiveRGB.g,    m_EmissiveRGB.b,
                       m_EmissiveExtra[0], m_EmissiveExtra[1], m_EmissiveExtra[2]};
    archive.SerializeFloats(emissive, 6);
    archive.SerializeBools(&m_IsDoubleSided, 1);
    archive.SerializeBools(&m_NormalizeNs, 1);
    archive.SerializeUInts(&m_FillMode, 1);
    f32 wire[4] = {m_WireRGB.r, m_WireRGB.g, m_WireRGB.b, m_WireAlpha};
    archive.SerializeFloats(wire, 4);
    archive.SerializeBools(&m_ShadowReceiver, 1);
    archive.SerializeBools(&m_ProjectorReceiver, 1);
    archive.SerializeBools(&m_StaticLighting, 1);
    if (archive.m_Writing)
        return;
    m_AmbientRGB = {ambient[0], ambient[1], ambient[2]};
    m_DiffuseRGB = {diffuse[0], diffuse[1], diffuse[2]};
    m_DiffuseAlpha = diffuse[3];
    m_SpecularRGB = {specular[0], specular[1], specular[2]};
    m_SpecularExp = specular[3];
    m_EmissiveRGB = {emissive[0], emissive[1], emissive[2]};
    std::copy(emissive + 3, emissive + 6, m_EmissiveExtra);
    m_WireRGB = {wire[0], wire[1], wire[2]};
    m_WireAlpha = wire[3];
}

void CPlugShaderOld::ArchiveStaticColors(CClassicArchive& archive) {
    // Stored as a count followed by 4 raw bytes per colour.
    u32 count = u32(m_StaticLightingColors.size());
    archive.SerializeUInts(&count, 1);
    if (archive.m_Writing) {
        if (count)
            archive.WriteRaw(m_StaticLightingColors.data(), count * 4);
        return;
    }
    // Both the count and its byte size are checked against the limit before anything is allocated.
    archive.CheckReadSize(count, s_MaxStoredColors);
    archive.CheckReadSize(count * 4, s_MaxStoredColors * 4);
    // The colours are read into a fresh vector, and the member is replaced only once ReadRaw has
    // returned.
    std::vector<u32> colors(count);
    if (count)
        archive.ReadRaw(colors.data(), count * 4);
    m_StaticLightingColors = std::move(colors);
}

void CPlugShaderOld::ReadOldMaps(CClassicArchive& archive) {
    // All seven references are read before any slot changes.
    CMwNod* read[7] = {};
    for (CMwNod*& nod : read)
        archive.ArchiveHeldNodRef(nod);
    // Maps 0, 1, 2, a marker of shininess in the diffuse map, maps 3 and 4, a marker of opacity
    // in the diffuse map.
    const u32 slots[7] = {0, 1, 2, MapCount, 3, 4, MapCount};
    for (u32 i = 0; i < 7; ++i) {
        // The two marker entries fill no slot. Only whether they are null is kept, in the two
        // flags set below.
        if (slots[i] == MapCount)
            continue;
        CMwNod* nod = read[i];
        if (nod && !nod->IsKindOf(CPlugBitmapAddress::s_ClassId)) {
            ClassicLogFormatLine("CPlugShaderOld: a map of class 0x%08X is dropped",
                                 nod->GetClassId());
            nod = nullptr;
        }
        MapRef(slots[i]).Set(nod);
    }
    // For example, a non-null fourth entry turns on shininess in diffuse, and a null seventh entry
    // turns off opacity in diffuse.
    m_HasShinynessInDiffuse = read[3] ? 1 : 0;
    m_HasOpacityInDiffuse = read[6] ? 1 : 0;
}

bool CPlugShaderOld::ArchiveTextures(CClassicArchive& archive, bool oldForm) {
    // The form that follows depends on the mode: an unknown one leaves the shader as it was.
    u32 mode = m_ShaderMode;
    // The mode is stored first because it decides which layout follows. Returning false here
    // leaves the mode and the rest of the shader untouched.
    archive.SerializeUInts(&mode, 1);
    if (mode > MaterialMap) {
        ClassicLogFormatLine("CPlugShaderOld: stored shader mode %u is unknown", mode);
        return false;
    }
    m_ShaderMode = mode;
    // The stored count is read as-is. OnAfterLoad recounts it after loading.
    archive.SerializeUInts(&m_TexCoordCount, 1);
    if (m_ShaderMode == MaterialMap) {
        // The old layout has seven map references and no opacity or shininess bools, since
        // ReadOldMaps sets those flags from its markers.
        if (oldForm) {
            ReadOldMaps(archive);
        } else if (archive.m_Writing) {
            for (u32 i = 0; i < MapCount; ++i)
                WriteNod(archive, GetMap(i));
        } else {
            // A map of the wrong class is logged and its slot left empty.
            for (u32 i = 0; i < MapCount; ++i)
                MapRef(i).Set(ReadHeldNod(archive, CPlugBitmapAddress::s_ClassId, "a map"));
        }
        archive.SerializeBools(&m_IsFrameAdditive, 1);
        archive.SerializeBools(&m_HasOpacityInVertexColors, 1);
        if (!oldForm) {
            archive.SerializeBools(&m_HasOpacityInDiffuse, 1);
            archive.SerializeBools(&m_HasShinynessInDiffuse, 1);
        }
        archive.SerializeUInts(&m_EnvMapTexOp, 1);
        return true;
    }
    archive.SerializeBools(&m_IsTranslucentBlended, 1);
    archive.SerializeUInts(&m_SrcBlending, 1);
    archive.SerializeUInts(&m_DstBlending, 1);
    u32 count = m_BitmapApplys.m_Count;
    archive.SerializeUInts(&count, 1);
    if (archive.m_Writing) {
        for (u32 i = 0; i < count; ++i)
            WriteNod(archive, m_BitmapApplys.m_Items[i]);
        return true;
    }
    // The count is bounded before the vector reserve uses it.
    archive.CheckReadSize(count, s_MaxStoredLayers);
    // The layers read are kept alive by the load until they join the list.
    std::vector<CPlugBitmapApply*> read;
    read.reserve(count);
    // A dropped layer shrinks the list, e.g. 3 stored layers with one of the wrong class leave 2.
    for (u32 i = 0; i < count; ++i)
        if (CMwNod* layer = ReadHeldNod(archive, CPlugBitmapApply::s_ClassId, "a layer"))
            read.push_back(static_cast<CPlugBitmapApply*>(layer));
    // The old layers are released only after every new one has been read. Each slot is nulled
    // before its release, in the same way as ClearLayers.
    while (m_BitmapApplys.m_Count > 0) {
        CPlugBitmapApply* old = m_BitmapApplys.m_Items[--m_BitmapApplys.m_Count];
        m_BitmapApplys.m_Items[m_BitmapApplys.m_Count] = nullptr;
        if (old)
            old->Release();
    }
    // Appended straight to the list, so AppendLayer's count bump and the mode switch are both
    // skipped.
    for (CPlugBitmapApply* layer : read)
        MwNodListAdd(m_BitmapApplys, layer);
    return true;
}

void CPlugShaderOld::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09046000:
        case 0x09046001:
        case 0x09046005:
            break;
        case 0x09046002:
        case 0x09046009:
            // Both chunks store the texture section. One uses the old map layout and the other the
            // current one, and a false result becomes a bad-data exception.
            if (!ArchiveTextures(archive, chunkId == 0x09046002))
                throw CClassicBufferException(kClassicBufferErrorBadData, u"Bad legacy shader");
            break;
        case 0x09046003:
            SetPixelShader(static_cast<CPlugFilePsh*>(
                ReadHeldNod(archive, CPlugFilePsh::s_ClassId, "a pixel program")));
            break;
        case 0x09046004:
            if (archive.m_Writing)
                WriteNod(archive, GetFuncShader());
            else
                SetFuncShader(static_cast<CFuncShader*>(
                    ReadHeldNod(archive, CFuncShader::s_ClassId, "a function")));
            break;
        case 0x09046006:
        // Both chunks store lighting and static colours. Only the later id also stores the Z bias
        // byte.
        case 0x09046007:
            ArchiveLighting(archive);
            ArchiveStaticColors(archive);
            if (chunkId == 0x09046007)
                archive.SerializeBytes(&m_BiasZ, 1);
            break;
        case 0x09046008:
            if (archive.m_Writing) {
                WriteNod(archive, GetVertexShader());
                WriteNod(archive, GetPixelShader());
            } else {
                SetVertexShader(static_cast<CPlugFileVsh*>(
                    ReadHeldNod(archive, CPlugFileVsh::s_ClassId, "a vertex program")));
                SetPixelShader(static_cast<CPlugFilePsh*>(
                    ReadHeldNod(archive, CPlugFilePsh::s_ClassId, "a pixel program")));
            }
            break;
        default:
            // Chunk ids this class doesn't handle go to the base class.
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugShaderOld::OnAfterLoad() {
    Super::OnAfterLoad();
    m_Changed = 1;
    // Recomputes the stored texture-coordinate count from what was actually loaded, which may
    // raise or lower it. For example, a stored count of 1 with a layer using index 2 becomes 3.
    RecountTexCoords();
}
