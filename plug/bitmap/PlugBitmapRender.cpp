/*
 * Describes three render-setting classes to the member system and the archive: a render base, plus
 * its water and cube map kinds. Most base settings are bit fields of one 32-bit word,
 * m_RenderFlags, located through kRenderFlags. The per-category visibility filters live in four
 * 16-bit words reached through FilterWord. Member reads and writes go through GetParamVirtual and
 * SetParamVirtual, which hand ids in the class's range to GetOwnMember and SetOwnMember. Attaching
 * a clear bitmap refuses chains that lead back to this render, samples one texel at
 * m_BitmapClearUV into m_ClearColor, and marks the owner bitmap dirty. Archive chunks map older
 * flag layouts onto the current one while reading.
 */
#include "plug/bitmap/PlugBitmapRender.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/math/GmConst.h"
#include "core/nod/MwBitFieldMember.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugByteColor.h"
#include "plug/bitmap/PlugFileImg.h"

#include <cmath>
#include <cstring>

namespace {

using namespace plug_bytes;

// The members of CPlugBitmapRender that are no filter bit, by id.
enum ERenderMember : u32 {
    // Ids run in one block from here: the four members before the filters, then the 44 filter ids,
    // then mCustomFog and the rest, each one apart; mRenderEnd closes the range that
    // GetParamVirtual and SetParamVirtual claim.
    mTriggerRender = 0x09086000,
    mLightOnly,
    mRenderPath,
    mRenderPathFails,
    // The explicit value skips 0x09086004 to 0x0908602F, the filter row ids, which FilterWord
    // computes instead of naming.
    mCustomFog = 0x09086030,
    mFogCustomFarZ,
    mTreeMipForceLowQ,
    mRenderShadows,
    mRenderProjectors,
    mRenderZoneFogG,
    mRenderLensFlares,
    mInvertY,
    mOnePixBorder,
    mUseZBuffer,
    mTriggerClearRGBA,
    mClearRGB,
    mClearAlpha,
    mClearWithFog,
    mWriteRed,
    mWriteGreen,
    mWriteBlue,
    mWriteAlpha,
    mBitmapClear,
    mBitmapClearMode,
    mBitmapClearUV,
    mBlurTexelCount,
    mRenderEnd
};
// Seventy ids in all: 4 leading, 44 filter and 22 after them; a member added without moving
// mRenderEnd trips this.
static_assert(mRenderEnd - mTriggerRender == 70);
// FilterWord treats every id from s_FirstFilterMemberId up to mCustomFog as a filter bit, so the
// four filter blocks must end exactly where mCustomFog starts.
static_assert(mCustomFog ==
              CPlugBitmapRender::s_FirstFilterMemberId + 4 * CPlugBitmapRender::s_CategoryCount);

// What a flag-word write does after storing its bits.
enum ERenderRule : u32 {
    kRuleStored,
    kRuleClearMode, // keeps the low 3 bits of min(value, 15) rather than min(value, 7)
};

// All flags sit in word 0, m_RenderFlags; bits 5 and 30 belong to no member here, so member reads
// and writes through this table do not reach them.
constexpr auto kRenderFlags = MwBitFieldTable<CPlugBitmapRender::s_ClassId, 1>({
    // member id, word, first bit, width, largest value, change rule
    {mTriggerRender, 0, 0, 2, 3, kRuleStored},     {mLightOnly, 0, 2, 1, 1, kRuleStored},
    {mInvertY, 0, 3, 1, 1, kRuleStored},           {mUseZBuffer, 0, 4, 1, 1, kRuleStored},
    {mOnePixBorder, 0, 6, 1, 1, kRuleStored},      {mWriteRed, 0, 7, 1, 1, kRuleStored},
    {mWriteGreen, 0, 8, 1, 1, kRuleStored},        {mWriteBlue, 0, 9, 1, 1, kRuleStored},
    {mWriteAlpha, 0, 10, 1, 1, kRuleStored},       {mBitmapClearMode, 0, 11, 3, 7, kRuleClearMode},
    {mBlurTexelCount, 0, 14, 8, 255, kRuleStored}, {mTriggerClearRGBA, 0, 22, 2, 3, kRuleStored},
    {mTreeMipForceLowQ, 0, 24, 1, 1, kRuleStored}, {mRenderShadows, 0, 25, 1, 1, kRuleStored},
    {mRenderProjectors, 0, 26, 1, 1, kRuleStored}, {mRenderZoneFogG, 0, 27, 1, 1, kRuleStored},
    {mRenderLensFlares, 0, 28, 1, 1, kRuleStored}, {mClearWithFog, 0, 29, 1, 1, kRuleStored},
    {mCustomFog, 0, 31, 1, 1, kRuleStored},
});

// The water members, by id.
enum EWaterMember : u32 {
    // Ids are one apart from 0x09087000; WaterType and the Bool members are bit fields, while the
    // Real members are class fields.
    mWaterType = 0x09087000,
    mFogMaxDepth,
    mMirrorGeom,
    mMirrorScaleY,
    mUseClipPlane,
    mClipPlaneHeight,
    mUseFMargin,
    mFMargin,
    mRndLDirSpecInA,
    mMaskWaterRegion,
    mUseCameraZClip,
    mAddWaterFog,
    mNoSubWaterOptim,
    mDisableGeomOptim,
    mWaterEnd
};
static_assert(mWaterEnd - mWaterType == 14);

// Bits 1 to 10 of m_WaterFlags, each one bit wide and with no change rule; bit 0 has no member,
// and ReadOldForm sets it.
constexpr auto kWaterFlags = MwBitFieldTable<CPlugBitmapRenderWater::s_ClassId, 1>({
    {mWaterType, 0, 1, 1, 1, 0},
    {mUseClipPlane, 0, 2, 1, 1, 0},
    {mUseFMargin, 0, 3, 1, 1, 0},
    {mMirrorGeom, 0, 4, 1, 1, 0},
    {mRndLDirSpecInA, 0, 5, 1, 1, 0},
    {mMaskWaterRegion, 0, 6, 1, 1, 0},
    {mUseCameraZClip, 0, 7, 1, 1, 0},
    {mAddWaterFog, 0, 8, 1, 1, 0},
    {mNoSubWaterOptim, 0, 9, 1, 1, 0},
    {mDisableGeomOptim, 0, 10, 1, 1, 0},
});

// Each name array labels enum values by index, so value 1 of TriggerRender reads as "Once".
constexpr const char* kTriggerNames[] = {"None", "Once", "EachFrame"};
constexpr const char* kRenderPathNames[] = {"Normal", "DepthAsAlpha", "GlowInput"};
constexpr const char* kRenderPathFailsNames[] = {"Ignore", "Hide"};
constexpr const char* kClearModeNames[] = {"Fixed", "DayTimeRemapInU"};
constexpr const char* kWaterTypeNames[] = {"Refraction", "Reflection"};
constexpr const char* kXyNames[] = {"x", "y"};
constexpr const char* kXyzNames[] = {"x", "y", "z"};

// Copies the first four bytes behind value through memcpy, which needs no alignment; callers must
// pass a pointer to at least four bytes.
u32 ReadU32(const void* value) {
    u32 v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// Answers a bit-field member of the table from the words; nothing for another member.
template <class Table>
MwOwnAnswer GetBits(const Table& table, const u32* words, u32 memberId, CMwParamValue* out) {
    // An engaged answer means the id was in the table, so a caller can test the result as a bool
    // and return *answer, as GetOwnMember does.
    if (const MwBitField* field = table.Find(memberId))
        return MwAnswerValue(out, MwGetBitField(words, *field));
    return MwNotOwnMember;
}

// A nod member's answer: the path goes on in the nod (2 without one), or the value is the nod.
u32 GetNodMember(CMwNod* nod, CMwMemberPath* path, CMwParamValue* out) {
    // A null nod with no steps left is answered Ok with a null value, so an empty slot reads as
    // empty rather than missing.
    if (path->HasCurrent())
        return nod ? nod->GetParam(path, out) : u32(MwParam_NotFound);
    out->Value = nod;
    return MwParam_Ok;
}

} // namespace

// The visibility categories in bit order, each with the ids of its four filter members (item
// mask, item ref, shadow mask, shadow ref); the 44 filter rows are made from this one table.
#define PLUG_RENDER_CATEGORIES(C, X)                                                               \
    C(X, Reflected, 0x09086004, 0x0908600F, 0x0908601A, 0x09086025)                                \
    C(X, ReflectMirror, 0x09086005, 0x09086010, 0x0908601B, 0x09086026)                            \
    C(X, Refracted, 0x09086006, 0x09086011, 0x0908601C, 0x09086027)                                \
    C(X, ViewDepBump, 0x09086007, 0x09086012, 0x0908601D, 0x09086028)                              \
    C(X, ViewDepFoam, 0x09086008, 0x09086013, 0x0908601E, 0x09086029)                              \
    C(X, OnlyRefracted, 0x09086009, 0x09086014, 0x0908601F, 0x0908602A)                            \
    C(X, HideWhenUnderground, 0x0908600A, 0x09086015, 0x09086020, 0x0908602B)                      \
    C(X, HideWhenOverground, 0x0908600B, 0x09086016, 0x09086021, 0x0908602C)                       \
    C(X, HideAlways, 0x0908600C, 0x09086017, 0x09086022, 0x0908602D)                               \
    C(X, ViewDepWindIntens, 0x0908600D, 0x09086018, 0x09086023, 0x0908602E)                        \
    C(X, Background, 0x0908600E, 0x09086019, 0x09086024, 0x0908602F)
// Builds one Bool row whose name and label join a prefix to the category; "IVIdMask" and Reflected
// give "IVIdMaskReflected", labelled "ItemChkReflected".
#define PLUG_RENDER_ROW(X, id, name, label, category)                                              \
    X(Bool, id, name #category, MW_VIRTUAL(""), label #category, 0x33, 0x380)
// Each of these four pickers takes one id column of PLUG_RENDER_CATEGORIES. Expanding the table
// once per picker groups the rows by filter word, the order FilterWord's division by the category
// count expects.
#define PLUG_RENDER_ITEM_MASK(X, category, mask, ref, shadowMask, shadowRef)                       \
    PLUG_RENDER_ROW(X, mask, "IVIdMask", "ItemChk", category)
#define PLUG_RENDER_ITEM_REF(X, category, mask, ref, shadowMask, shadowRef)                        \
    PLUG_RENDER_ROW(X, ref, "IVIdRef", "ItemRef", category)
#define PLUG_RENDER_SHADOW_MASK(X, category, mask, ref, shadowMask, shadowRef)                     \
    PLUG_RENDER_ROW(X, shadowMask, "SVIdMask", "ShadChk", category)
#define PLUG_RENDER_SHADOW_REF(X, category, mask, ref, shadowMask, shadowRef)                      \
    PLUG_RENDER_ROW(X, shadowRef, "SVIdRef", "ShadRef", category)

// Every MW_VIRTUAL row here has a case in GetOwnMember, through FilterWord, kRenderFlags or the
// switch; of the MW_FIELD rows, only BitmapClearUV also has a write case in SetOwnMember.
#define CPLUGBITMAPRENDER_MEMBERS(X)                                                               \
    X(Enum, 0x09086000, "TriggerRender", MW_VIRTUAL(""), "Trigg.Render", 0x33, 0x380, "",          \
      kTriggerNames)                                                                               \
    X(Bool, 0x09086001, "LightOnly", MW_VIRTUAL(""), "Lights only", 0x33, 0x380)                   \
    X(Enum, 0x09086002, "RenderPath", MW_FIELD(m_RenderPath), "RenderPath", 0x03, 0x380, "",       \
      kRenderPathNames)                                                                            \
    X(Enum, 0x09086003, "RenderPathFails", MW_FIELD(m_RenderPathFails), "RenderPathFails", 0x03,   \
      0x380, "", kRenderPathFailsNames)                                                            \
    PLUG_RENDER_CATEGORIES(PLUG_RENDER_ITEM_MASK, X)                                               \
    PLUG_RENDER_CATEGORIES(PLUG_RENDER_ITEM_REF, X)                                                \
    PLUG_RENDER_CATEGORIES(PLUG_RENDER_SHADOW_MASK, X)                                             \
    PLUG_RENDER_CATEGORIES(PLUG_RENDER_SHADOW_REF, X)                                              \
    X(Bool, 0x09086030, "CustomFog", MW_VIRTUAL(""), "CustomFog", 0x33, 0x380)                     \
    X(Real, 0x09086031, "FogCustomFarZ", MW_FIELD(m_FogCustomFarZ), "CustomFogFarZ", 0x03, 0x380)  \
    X(Bool, 0x09086032, "TreeMipForceLowQ", MW_VIRTUAL(""), "TreeMip LowQ", 0x33, 0x380)           \
    X(Bool, 0x09086033, "RenderShadows", MW_VIRTUAL(""), "Shadows", 0x33, 0x380)                   \
    X(Bool, 0x09086034, "RenderProjectors", MW_VIRTUAL(""), "Projectors", 0x33, 0x380)             \
    X(Bool, 0x09086035, "RenderZoneFogG", MW_VIRTUAL(""), "ZoneFog", 0x33, 0x380)                  \
    X(Bool, 0x09086036, "RenderLensFlares", MW_VIRTUAL(""), "LensFlares", 0x33, 0x380)             \
    X(Bool, 0x09086037, "InvertY", MW_VIRTUAL(""), "InvertY", 0x33, 0x380)                         \
    X(Bool, 0x09086038, "OnePixBorder", MW_VIRTUAL(""), "1TexelBorder", 0x33, 0x380)               \
    X(Bool, 0x09086039, "UseZBuffer", MW_VIRTUAL(""), "ZBuffer", 0x33, 0x380)                      \
    X(Enum, 0x0908603A, "TriggerClearRGBA", MW_VIRTUAL(""), "Clear RGBA", 0x33, 0x380, "",         \
      kTriggerNames)                                                                               \
    X(Color, 0x0908603B, "ClearRGB", MW_VIRTUAL(""), "Clear RGB", 0x33, 0x380)                     \
    X(RealRange, 0x0908603C, "ClearAlpha", MW_VIRTUAL(""), "Clear Alpha", 0x33, 0x380, 0.0f, 1.0f) \
    X(Bool, 0x0908603D, "ClearWithFog", MW_VIRTUAL(""), "ClearWithFog", 0x33, 0x380)               \
    X(Bool, 0x0908603E, "WriteRed", MW_VIRTUAL(""), "Write Red", 0x33, 0x380)                      \
    X(Bool, 0x0908603F, "WriteGreen", MW_VIRTUAL(""), "WriteGreen", 0x33, 0x380)                   \
    X(Bool, 0x09086040, "WriteBlue", MW_VIRTUAL(""), "WriteBlue", 0x33, 0x380)                     \
    X(Bool, 0x09086041, "WriteAlpha", MW_VIRTUAL(""), "WriteAlpha", 0x33, 0x380)                   \
    X(Class, 0x09086042, "BitmapClear", MW_VIRTUAL("m_BitmapClear"), "Clear Bitmap", 0xF3, 0x3FA0, \
      &CPlugBitmap::s_ClassInfo, 1)                                                                \
    X(Enum, 0x09086043, "BitmapClearMode", MW_VIRTUAL(""), "Clear UV", 0x33, 0x380, "",            \
      kClearModeNames)                                                                             \
    X(Vec2, 0x09086044, "BitmapClearUV", MW_FIELD(m_BitmapClearUV), "Clear UV", 0x21, 0x380,       \
      kXyNames)                                                                                    \
    X(Natural, 0x09086045, "BlurTexelCount", MW_VIRTUAL(""), "BlurTexelCount", 0x33, 0x380)

// Written: the filters, the render path, the fog depth and the clear settings; the rest are the
// older forms, read only.
#define CPLUGBITMAPRENDER_CHUNKS(X)                                                                \
    X(0x09086000, 1)                                                                               \
    X(0x09086001, 1)                                                                               \
    X(0x09086002, 1)                                                                               \
    X(0x09086003, 3)                                                                               \
    X(0x09086004, 1)                                                                               \
    X(0x09086005, 1)                                                                               \
    X(0x09086006, 1)                                                                               \
    X(0x09086007, 1)                                                                               \
    X(0x09086008, 0x13)                                                                            \
    X(0x09086009, 1)                                                                               \
    X(0x0908600A, 3)                                                                               \
    X(0x0908600B, 3)

// Passes a null factory, where the water and cube map kinds below pass MwFactory.
MW_DEFINE_CLASS(CPlugBitmapRender, nullptr, CPLUGBITMAPRENDER_MEMBERS, CPLUGBITMAPRENDER_CHUNKS);

#define CPLUGBITMAPRENDERWATER_MEMBERS(X)                                                          \
    X(Enum, 0x09087000, "WaterType", MW_VIRTUAL(""), "WaterType", 0x33, 0x380, "",                 \
      kWaterTypeNames)                                                                             \
    X(Real, 0x09087001, "FogMaxDepth", MW_FIELD(m_FogMaxDepth), "FogMaxDepth", 0x03, 0x380)        \
    X(Bool, 0x09087002, "MirrorGeom", MW_VIRTUAL(""), "Mirror", 0x33, 0x380)                       \
    X(RealRange, 0x09087003, "MirrorScaleY", MW_FIELD(m_MirrorScaleY), "MirrorScaleY", 0x03,       \
      0x380, 0.0f, 1.0f)                                                                           \
    X(Bool, 0x09087004, "UseClipPlane", MW_VIRTUAL(""), "ClipPlane", 0x33, 0x380)                  \
    X(Real, 0x09087005, "ClipPlaneHeight", MW_FIELD(m_ClipPlaneHeight), "ClipPlaneHeight", 0x03,   \
      0x380)                                                                                       \
    X(Bool, 0x09087006, "UseFMargin", MW_VIRTUAL(""), "FrustrumMargin", 0x33, 0x380)               \
    X(Real, 0x09087007, "FMargin", MW_FIELD(m_FrustrumMargin), "FMargin", 0x03, 0x380)             \
    X(Bool, 0x09087008, "RndLDirSpecInA", MW_VIRTUAL(""), "SpecularInAlpha", 0x33, 0x380)          \
    X(Bool, 0x09087009, "MaskWaterRegion", MW_VIRTUAL(""), "MaskWaterRegion", 0x33, 0x380)         \
    X(Bool, 0x0908700A, "UseCameraZClip", MW_VIRTUAL(""), "CameraZClip", 0x33, 0x380)              \
    X(Bool, 0x0908700B, "AddWaterFog", MW_VIRTUAL(""), "AddWaterFog", 0x33, 0x380)                 \
    X(Bool, 0x0908700C, "NoSubWaterOptim", MW_VIRTUAL(""), "NoSubWaterOptim", 0x33, 0x380)         \
    X(Bool, 0x0908700D, "DisableGeomOptim", MW_VIRTUAL(""), "DisableGeomOptim", 0x33, 0x380)
#define CPLUGBITMAPRENDERWATER_CHUNKS(X)                                                           \
    X(0x09087000, 1)                                                                               \
    X(0x09087001, 1)                                                                               \
    X(0x09087002, 1)                                                                               \
    X(0x09087003, 1)                                                                               \
    X(0x09087004, 1)                                                                               \
    X(0x09087005, 0x13)                                                                            \
    X(0x09087006, 0x13)

MW_DEFINE_CLASS(CPlugBitmapRenderWater, MwFactory<CPlugBitmapRenderWater>,
                CPLUGBITMAPRENDERWATER_MEMBERS, CPLUGBITMAPRENDERWATER_CHUNKS);

#define CPLUGBITMAPRENDERCUBEMAP_MEMBERS(X)                                                        \
    X(Action, 0x09088000, "SaveInTga", MW_VIRTUAL(""), "SaveInFile", 0x02, 0x380,                  \
      MwThunk<&CPlugBitmapRenderCubeMap::SaveInTga>::Call)                                         \
    X(Natural, 0x09088001, "CubeFaceCount", MW_FIELD(m_DirtyFaceCount), "FaceCount", 0x03, 0x380)  \
    X(Vec3, 0x09088002, "CenterPos", MW_FIELD(m_CenterPosInVisual), "Center", 0x03, 0x380,         \
      kXyzNames)                                                                                   \
    X(Real, 0x09088003, "NearZ", MW_FIELD(m_NearZ), "NearZ", 0x03, 0x380)                          \
    X(Real, 0x09088004, "FarZ", MW_FIELD(m_FarZ), "FarZ", 0x03, 0x380)
#define CPLUGBITMAPRENDERCUBEMAP_CHUNKS(X) X(0x09088000, 3)

MW_DEFINE_CLASS(CPlugBitmapRenderCubeMap, MwFactory<CPlugBitmapRenderCubeMap>,
                CPLUGBITMAPRENDERCUBEMAP_MEMBERS, CPLUGBITMAPRENDERCUBEMAP_CHUNKS);

// ---------------------------------------------------------------------------------------------
// The render base

CPlugBitmapRender::~CPlugBitmapRender() {
    // The field is nulled before Release, so nothing reached during the release sees a pointer to
    // a bitmap that may then be gone.
    if (CPlugBitmap* clear = m_BitmapClear) {
        m_BitmapClear = nullptr;
        clear->Release();
    }
}

void CPlugBitmapRender::SetOwnerBitmap(CPlugBitmap* bitmap) {
    // Stored as a plain pointer: no reference is taken here, and this class never releases it.
    m_OwnerBitmap = bitmap;
}

void CPlugBitmapRender::ClearOwnerDone() {
    // Clears s_PixelUpdateDoneBit in the owner's m_Flags[1] after a clear setting changes; with no
    // owner it does nothing.
    if (m_OwnerBitmap)
        m_OwnerBitmap->m_Flags[1] &= ~CPlugBitmap::s_PixelUpdateDoneBit;
}

u32 CPlugBitmapRender::GetFlagMember(u32 memberId) const {
    // Unknown ids read as 0, so a caller cannot tell a missing member from a cleared flag.
    const MwBitField* field = kRenderFlags.Find(memberId);
    return field ? MwGetBitField(&m_RenderFlags, *field) : 0;
}

bool CPlugBitmapRender::ClearChainReaches(CPlugBitmap* bitmap, const CMwNod* nod) {
    // Follows the bitmap, its render, that render's clear bitmap, and so on; depth counts the
    // bitmaps visited.
    for (u32 depth = 0; bitmap; ++depth) {
        // A chain that reaches s_MaxClearChain steps counts as reaching nod, so a loop that does
        // not pass through nod still ends and is refused.
        if (bitmap == nod || depth >= s_MaxClearChain)
            return true;
        const CPlugBitmapRender* render = bitmap->GetRender();
        // A bitmap without a render ends the chain, since no further clear bitmap can follow it.
        if (!render)
            return false;
        if (render == nod)
            return true;
        bitmap = render->m_BitmapClear;
    }
    return false;
}

bool CPlugBitmapRender::SetBitmapClear(CPlugBitmap* bitmap, Vec2 uv) {
    // A null bitmap skips the check, so detaching is always allowed.
    if (bitmap && ClearChainReaches(bitmap, this)) {
        ClassicLogFormatLine("CPlugBitmapRender: a clear bitmap that holds its render is refused");
        return false;
    }
    // AddRef comes before releasing the old one, so setting the same bitmap again never drops its
    // count to zero in between.
    if (bitmap)
        bitmap->AddRef();
    CPlugBitmap* old = m_BitmapClear;
    m_BitmapClear = bitmap;
    if (old)
        old->Release();
    // When sampling finds no texel it drops the bitmap again, yet true is still returned; the
    // owner is marked dirty only when a colour was taken.
    if (SampleClearColour(uv) && m_OwnerBitmap)
        m_OwnerBitmap->SetDirty(true);
    return true;
}

bool CPlugBitmapRender::SampleClearColour(Vec2 uv) {
    // With no clear bitmap nothing changes, and the caller sees false.
    if (!m_BitmapClear)
        return false;
    CPlugFileImg* image = m_BitmapClear->GetImage();
    const u8* texel = nullptr;
    // Only a 4-component BGRA image is sampled, loaded on demand; any other image, or a failed
    // load, falls through to dropping the clear bitmap.
    if (image && image->GetFormat() == CPlugFileImg::EFormat_BGRA && image->GetNbComp() == 4 &&
        (image->IsLoaded() || image->EnsureLoaded() == 1)) {
        // Into [0, 1]; NaN counts as 0.
        const auto unit = [](f32 v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
        // round(side x t - 0.5), half away from zero, kept inside [0, side - 1].
        const auto texelIndex = [](u32 side, f32 t) {
            // With a side of 64: t = 1 gives round(63.5) = 64, clamped to 63; t = 0 gives
            // round(-0.5) = -1, taken as 0; t = 0.5 gives round(31.5) = 32.
            const f32 at = std::round(f32(side) * t - 0.5f);
            return at > 0.0f ? u32(std::min(at, f32(side) - 1.0f)) : 0u;
        };
        const Vec2 clamped{unit(uv.x), unit(uv.y)};
        // A zero width or height leaves texel null, which also drops the bitmap.
        if (image->m_Width != 0 && image->m_Height != 0)
            texel = image->GetTexelAddress(texelIndex(image->m_Width, clamped.x),
                                           texelIndex(image->m_Height, clamped.y), 0, 0);
        if (texel) {
            // The UV is stored clamped, and only on success; on failure m_BitmapClearUV keeps its
            // old value.
            m_BitmapClearUV = clamped;
            // The bytes are copied in the image's B, G, R, A order, so m_ClearColor[3] is the
            // alpha that ClearAlpha reads.
            std::memcpy(m_ClearColor, texel, 4);
            return true;
        }
    }
    // Failure releases the clear bitmap and leaves m_BitmapClear null, so BitmapClear then reads
    // as no nod.
    CPlugBitmap* dropped = m_BitmapClear;
    m_BitmapClear = nullptr;
    dropped->Release();
    return false;
}

void CPlugBitmapRender::CopyRenderSettings(const CPlugBitmapRender& other) {
    // Only the flag word and the clear colour are copied; the filters, clear bitmap, UV, render
    // path and fog depth stay as they were.
    m_RenderFlags = other.m_RenderFlags;
    std::memcpy(m_ClearColor, other.m_ClearColor, sizeof m_ClearColor);
}

void CPlugBitmapRender::OnAfterLoad() {
    // After a load the HideAlways bit is forced in both filters, set in the mask and cleared in
    // the ref, whatever the archive held.
    for (VisibilityFilter* filter : {&m_ItemFilter, &m_ShadowFilter}) {
        filter->Mask |= s_HideAlwaysBit;
        filter->Ref &= u16(~s_HideAlwaysBit);
    }
    // s_LoadClearedBit is dropped from the loaded flags before the base class runs its own
    // after-load step.
    m_RenderFlags &= ~s_LoadClearedBit;
    Super::OnAfterLoad();
}

u16* CPlugBitmapRender::FilterWord(u32 memberId, u32* bit) {
    // Ids outside the filter block give null and leave *bit untouched, which is why callers
    // initialise bit themselves.
    if (memberId < s_FirstFilterMemberId || memberId >= mCustomFog)
        return nullptr;
    const u32 n = memberId - s_FirstFilterMemberId;
    *bit = n % s_CategoryCount;
    // With the table's eleven categories, an id 17 past the first gives bit 17 % 11 = 6 of word 17
    // / 11 = 1, the item ref word: HideWhenUnderground's ItemRef row.
    switch (n / s_CategoryCount) {
        case 0:
            return &m_ItemFilter.Mask;
        case 1:
            return &m_ItemFilter.Ref;
        case 2:
            return &m_ShadowFilter.Mask;
        default:
            return &m_ShadowFilter.Ref;
    }
}

u32 CPlugBitmapRender::GetOwnMember(CMwMemberInfo& member, CMwMemberPath* path,
                                    CMwParamValue* out) {
    u32 bit = 0;
    // Lookup order is filter bits, then kRenderFlags fields, then the structured members; a filter
    // read answers 0 or 1.
    if (const u16* word = FilterWord(member.MemberId, &bit))
        return MwAnswerValue(out, u32((*word >> bit) & 1));
    if (const MwOwnAnswer bits = GetBits(kRenderFlags, &m_RenderFlags, member.MemberId, out))
        return *bits;
    switch (member.MemberId) {
        case mClearRGB:
            return AnswerStruct(member, path, out, ByteColor(m_ClearColor));
        case mClearAlpha:
            // Alpha is byte 3 of the clear colour, turned into a real by FromByte.
            return MwAnswerValue(out, FromByte(m_ClearColor[3]));
        case mBitmapClear:
            return GetNodMember(m_BitmapClear, path, out);
        default:
            // Ids in range that none of these cover, such as the MW_FIELD rows, answer
            // MwParam_NotFound from here.
            return MwParam_NotFound;
    }
}

u32 CPlugBitmapRender::SetOwnMember(CMwMemberInfo& member, CMwMemberPath* path, const void* value) {
    // BitmapClear is handled before the null check on value, because a null value is how the
    // bitmap is detached.
    if (member.MemberId == mBitmapClear) {
        if (path->HasCurrent())
            return m_BitmapClear ? m_BitmapClear->SetParam(path, value) : u32(MwParam_NotFound);
        // Without a path, value is the nod itself, not a pointer to one.
        auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
        // A nod that is not a CPlugBitmap is refused, and the current clear bitmap stays.
        if (nod && !nod->IsKindOf(CPlugBitmap::s_ClassId))
            return MwParam_NotFound;
        // The current UV is reused, so the new bitmap is sampled where the old one was.
        if (!SetBitmapClear(static_cast<CPlugBitmap*>(nod), m_BitmapClearUV))
            return MwParam_NotFound;
        ClearOwnerDone();
        return MwParam_Ok;
    }
    if (!value)
        return MwParam_NotFound;
    u32 bit = 0;
    // Any nonzero value sets the filter bit, and zero clears it.
    if (u16* word = FilterWord(member.MemberId, &bit)) {
        *word = ReadU32(value) != 0 ? u16(*word | (1u << bit)) : u16(*word & ~(1u << bit));
        return MwParam_Ok;
    }
    if (const MwBitField* field = kRenderFlags.Find(member.MemberId)) {
        u32 v = ReadU32(value);
        // For example, 9 becomes 9 & 7 = 1, and 20 becomes 15 & 7 = 7.
        if (field->Rule == kRuleClearMode)
            v = std::min(v, 15u) & 7;
        // Neither flag nor filter writes mark the owner dirty or call ClearOwnerDone; only the
        // cases after this do.
        MwSetBitField(&m_RenderFlags, *field, v);
        return MwParam_Ok;
    }
    u32 result = MwParam_NotFound;
    switch (member.MemberId) {
        case mClearRGB:
        case mClearAlpha:
            // Both write into m_ClearColor and mark the owner dirty on success; a later resample
            // from the clear bitmap overwrites them.
            result = member.MemberId == mClearRGB
                         ? SetByteColor(member, path, value, m_ClearColor)
                         : SetByteReal(member, path, value, &m_ClearColor[3]);
            if (result == MwParam_Ok && m_OwnerBitmap)
                m_OwnerBitmap->SetDirty(true);
            break;
        case mBitmapClearUV: {
            // The new UV goes into a copy first and is then applied by resampling the current
            // clear bitmap.
            Vec2 uv = m_BitmapClearUV;
            result = member.Param->Set(&uv, path, value);
            // With no clear bitmap the write still answers Ok, but m_BitmapClearUV keeps its old
            // value, because SampleClearColour stores the UV only after a successful sample.
            if (result == MwParam_Ok && !SetBitmapClear(m_BitmapClear, uv))
                result = MwParam_NotFound;
            break;
        }
        default:
            return MwParam_NotFound;
    }
    // Successful clear-colour and UV writes end by clearing the owner's done bit.
    if (result == MwParam_Ok)
        ClearOwnerDone();
    return result;
}

u32 CPlugBitmapRender::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Only ids in the ERenderMember range are answered here; the rest are reported as not
        // owned.
        if (member.MemberId < mTriggerRender || member.MemberId >= mRenderEnd)
            return MwNotOwnMember;
        return GetOwnMember(member, path, out);
    });
}

u32 CPlugBitmapRender::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // The same range test as on the read side, so a member is owned for writing exactly when
        // it is owned for reading.
        if (member.MemberId < mTriggerRender || member.MemberId >= mRenderEnd)
            return MwNotOwnMember;
        return SetOwnMember(member, path, value);
    });
}

void CPlugBitmapRender::ConvertOldFlagsFirst(u32 old) {
    // For the oldest flag word, bits 14 to 21 and bit 28 (blur count and lens flares) are cleared.
    // Then 0x28000780 sets the four channel writes, zone fog and clear-with-fog, and the other
    // bits keep their places.
    m_RenderFlags = (old & 0xEFC03FFF) | 0x28000780;
    // The item filter comes from old bits 7 to 14 (mask) and 15 to 22 (ref), eight categories
    // each; the shadow filter is left as it was.
    m_ItemFilter.Mask = u16((old >> 7) & 0xFF);
    m_ItemFilter.Ref = u16((old >> 15) & 0xFF);
}

void CPlugBitmapRender::ConvertOldFlagsLater(u32 old) {
    // The trigger becomes 2 when old bit 0 is set; otherwise it takes old bit 1, giving 1 or 0.
    const u32 trigger = (old & 1) ? 2 : (old >> 1) & 1;
    const u32 blur = (old >> 15) & 0xFF;
    // Bits 2 to 13 and 23 to 31 keep their places, and the blur count moves from bits 15 to 22
    // down to 14 to 21; old 0x00018001 gives trigger 2 and blur 3, so 0x0000C002.
    m_RenderFlags = trigger | (old & 0x00003FFC) | (blur << 14) | (old & 0xFF800000);
}

void CPlugBitmapRender::ArchiveClearSettings(CClassicArchive& archive, u32 chunkId) {
    // The colour goes as one hex word packed from its four bytes, and the flag word as four bytes,
    // low byte first, whatever the host order.
    u32 colour = Pack(m_ClearColor);
    archive.SerializeUIntsHex(&colour, 1);
    u8 raw[4];
    for (u32 i = 0; i < 4; ++i)
        raw[i] = u8(m_RenderFlags >> (8 * i));
    archive.SerializeRaw(raw, 4);
    if (!archive.m_Writing) {
        Unpack(colour, m_ClearColor);
        const u32 word = u32(raw[0]) | u32(raw[1]) << 8 | u32(raw[2]) << 16 | u32(raw[3]) << 24;
        // The rebuilt word is read by chunk: 0x0908600B holds the current layout, 0x09086000 and
        // 0x09086001 the oldest, and the rest the later layout.
        if (chunkId == 0x0908600B)
            m_RenderFlags = word;
        else if (chunkId <= 0x09086001)
            ConvertOldFlagsFirst(word);
        else
            ConvertOldFlagsLater(word);
    }
    // Chunk 0x09086000 ends here, with no clear bitmap and no UV.
    if (chunkId == 0x09086000)
        return;
    // Writing stores a reference to the clear bitmap; reading yields a nod held by the load, on
    // which SetBitmapClear takes its own reference.
    CMwNod* clear = m_BitmapClear;
    if (archive.m_Writing)
        archive.ArchiveNodRef(clear);
    else
        archive.ArchiveHeldNodRef(clear);
    // A nod of any other class stops the chunk with a logged message and a bad-data exception,
    // before any UV is read.
    if (clear && !clear->IsKindOf(CPlugBitmap::s_ClassId)) {
        ClassicLogFormatLine("CPlugBitmapRender: chunk 0x%08X not read: its clear bitmap is a "
                             "nod of class 0x%08X",
                             chunkId, clear->GetClassId());
        throw CClassicBufferException(kClassicBufferErrorBadData, u"Bad render clear bitmap");
    }
    // On read, the clear colour unpacked above is replaced by the sampled texel whenever the
    // bitmap gives one.
    Vec2 uv = m_BitmapClearUV;
    archive.SerializeFloats(&uv.x, 1);
    archive.SerializeFloats(&uv.y, 1);
    // A clear bitmap that leads back to this render is left out (SetBitmapClear says so); the
    // load keeps the nods it made until it ends.
    if (!archive.m_Writing)
        SetBitmapClear(static_cast<CPlugBitmap*>(clear), uv);
}

void CPlugBitmapRender::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // Chunk 0x09086002 holds only the two shadow words, and 0x09086003 all four. The item
        // words are pre-filled from the current filters, so a 0x09086002 read leaves them
        // unchanged.
        case 0x09086002:
        case 0x09086003: {
            u16 words[4] = {m_ItemFilter.Mask, m_ItemFilter.Ref, m_ShadowFilter.Mask,
                            m_ShadowFilter.Ref};
            u16* stored = chunkId == 0x09086003 ? words : words + 2;
            const u32 count = chunkId == 0x09086003 ? 4 : 2;
            archive.SerializeShorts(stored, count);
            if (!archive.m_Writing) {
                m_ItemFilter = {words[0], words[1]};
                m_ShadowFilter = {words[2], words[3]};
            }
            break;
        }
        case 0x09086008: {
            // Copied out and back in both directions, so on write the fields come back unchanged.
            u32 paths[2] = {m_RenderPath, m_RenderPathFails};
            archive.SerializeUInts(paths, 2);
            m_RenderPath = paths[0];
            m_RenderPathFails = paths[1];
            break;
        }
        case 0x0908600A:
            archive.SerializeFloats(&m_FogCustomFarZ, 1);
            break;
        case 0x09086000:
        case 0x09086001:
        case 0x09086009:
        case 0x0908600B:
            ArchiveClearSettings(archive, chunkId);
            break;
        case 0x09086004:
        case 0x09086005:
        case 0x09086006:
        case 0x09086007: {
            ArchiveClearSettings(archive, chunkId);
            // After the clear settings, 0x09086004 to 0x09086006 clear the blur count and lens
            // flares. In turn they then set channel writes with zone fog and clear-with-fog,
            // channel writes with clear-with-fog, and clear-with-fog alone; 0x09086007 only sets
            // clear-with-fog.
            static constexpr u32 kOr[] = {0x28000780, 0x20000780, 0x20000000};
            if (chunkId == 0x09086007)
                m_RenderFlags |= 0x20000000;
            else
                m_RenderFlags = (m_RenderFlags & 0xEFC03FFF) | kOr[chunkId - 0x09086004];
            break;
        }
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// ---------------------------------------------------------------------------------------------
// Water

CPlugBitmapRenderWater::CPlugBitmapRenderWater() {
    // A perspective pyramid of 60 degrees each way.
    const f32 slope = std::tan(30.0f * GmPi / 180.0f);
    // These defaults hold until chunk 0x09087005 or an old form reads a volume: near 0.5, far
    // 1000.
    m_Frustum.ortho = GmFrustum::kPerspective;
    m_Frustum.minX = m_Frustum.minY = -slope;
    m_Frustum.maxX = m_Frustum.maxY = slope;
    m_Frustum.zNear = 0.5f;
    m_Frustum.zFar = 1000.0f;
}

u32 CPlugBitmapRenderWater::GetFlagMember(u32 memberId) const {
    // Unknown ids read as 0, as in the render base.
    const MwBitField* field = kWaterFlags.Find(memberId);
    return field ? MwGetBitField(&m_WaterFlags, *field) : 0;
}

u32 CPlugBitmapRenderWater::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Only kWaterFlags members are claimed; FogMaxDepth, MirrorScaleY and the other Real
        // members are not answered here.
        return GetBits(kWaterFlags, &m_WaterFlags, member.MemberId, out);
    });
}

u32 CPlugBitmapRenderWater::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Water flag writes have no change rule: the value is read as a u32 and stored in the
        // field.
        const MwBitField* field = kWaterFlags.Find(member.MemberId);
        if (!field)
            return MwNotOwnMember;
        // A null value fails only for owned members; other ids are reported as not owned before
        // value is looked at.
        if (!value)
            return MwParam_NotFound;
        MwSetBitField(&m_WaterFlags, *field, ReadU32(value));
        return MwParam_Ok;
    });
}

// Serves reading and writing alike: fields are copied into locals, serialized and copied back, so
// on write they return unchanged.
void ArchiveViewVolume(CClassicArchive& archive, GmFrustum& volume, Iso4& location) {
    archive.SerializeUInts(&volume.ortho, 1);
    // Order in the archive is minX, minY, zNear, maxX, maxY, zFar; the ortho kind goes first
    // because it decides how these six are encoded.
    f32 values[6] = {volume.minX, volume.minY, volume.zNear, volume.maxX, volume.maxY, volume.zFar};
    // A perspective volume goes as its raw bytes, a box as six floats.
    if (volume.ortho == GmFrustum::kPerspective)
        archive.SerializeRaw(values, sizeof values);
    else
        archive.SerializeFloats(values, 6);
    volume.minX = values[0];
    volume.minY = values[1];
    volume.zNear = values[2];
    volume.maxX = values[3];
    volume.maxY = values[4];
    volume.zFar = values[5];
    // The rotation goes row by row, m00 to m22, then the translation x, y, z, twelve floats in
    // all.
    const Mat3& r = location.R;
    f32 words[12] = {r.m00, r.m01, r.m02, r.m10,        r.m11,        r.m12,
                     r.m20, r.m21, r.m22, location.t.x, location.t.y, location.t.z};
    archive.SerializeFloats(words, 12);
    location.R = {words[0], words[1], words[2], words[3], words[4],
                  words[5], words[6], words[7], words[8]};
    location.t = {words[9], words[10], words[11]};
}

void CPlugBitmapRenderWater::ArchiveVolume(CClassicArchive& archive) {
    ArchiveViewVolume(archive, m_Frustum, m_Location);
}

void CPlugBitmapRenderWater::ReadOldForm(CClassicArchive& archive, u32 chunkId) {
    // Each later old chunk id adds fields at the end; 0x09087002 reads the volume, the type, the
    // clip plane bit and height, the margin bit and value, and the mirror bit, but no mirror
    // scale.
    ArchiveVolume(archive);
    const auto readBit = [&](u32 memberId) {
        u32 on = 0;
        archive.ReadBools(&on, 1);
        // Each id passed in is one of kWaterFlags; any nonzero stored bool sets the bit.
        MwSetBitField(&m_WaterFlags, *kWaterFlags.Find(memberId), on != 0);
    };
    readBit(mWaterType);
    // Bit 0, which has no member in kWaterFlags, is set for every old form.
    m_WaterFlags |= 1;
    if (chunkId >= 0x09087001) {
        readBit(mUseClipPlane);
        archive.ReadFloats(&m_ClipPlaneHeight, 1);
        readBit(mUseFMargin);
        archive.ReadFloats(&m_FrustrumMargin, 1);
    }
    if (chunkId >= 0x09087002)
        readBit(mMirrorGeom);
    if (chunkId >= 0x09087003)
        archive.ReadFloats(&m_MirrorScaleY, 1);
    if (chunkId >= 0x09087004)
        readBit(mRndLDirSpecInA);
}

void CPlugBitmapRenderWater::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // The current form is the volume, then the flag word as four bytes low first, then clip
        // height, margin and mirror scale.
        case 0x09087005: {
            ArchiveVolume(archive);
            u8 raw[4];
            for (u32 i = 0; i < 4; ++i)
                raw[i] = u8(m_WaterFlags >> (8 * i));
            archive.SerializeRaw(raw, 4);
            m_WaterFlags = u32(raw[0]) | u32(raw[1]) << 8 | u32(raw[2]) << 16 | u32(raw[3]) << 24;
            archive.SerializeFloats(&m_ClipPlaneHeight, 1);
            archive.SerializeFloats(&m_FrustrumMargin, 1);
            archive.SerializeFloats(&m_MirrorScaleY, 1);
            break;
        }
        case 0x09087006:
            archive.SerializeFloats(&m_FogMaxDepth, 1);
            break;
        case 0x09087000:
        case 0x09087001:
        case 0x09087002:
        case 0x09087003:
        case 0x09087004:
            // On write the old chunks emit nothing.
            if (!archive.m_Writing)
                ReadOldForm(archive, chunkId);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// ---------------------------------------------------------------------------------------------
// Cube map

void CPlugBitmapRenderCubeMap::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09088000:
            // Only the face count and the depth range are stored here; CenterPos is not in this
            // chunk.
            archive.SerializeUInts(&m_DirtyFaceCount, 1);
            archive.SerializeFloats(&m_NearZ, 1);
            archive.SerializeFloats(&m_FarZ, 1);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}
