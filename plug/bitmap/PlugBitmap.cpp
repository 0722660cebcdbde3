/*
 * Ties one image to a texture's settings, its pixel-update payload and its reflected members. The
 * settings are bit fields in the words of m_Flags, described by the rows of kFlagMembers.
 * GetOwnMember and SetOwnMember read and write those bits, and each row's rule says what a write
 * also does (raise the dirty flag, free prepared pixels, or go through SetUsage). SetImage swaps
 * the referenced CPlugFileImg and then runs UpdateFromImage, which derives one-bit alpha, cube
 * map, mip mapping, usage and non-power-of-two from the image. SetPixelUpdate writes the kind into
 * the kind bits of m_Flags[0] and replaces the variant m_Payload. SetDirty tells
 * g_PlugBitmapListener only when a bitmap goes from clean to dirty.
 */
#include "plug/bitmap/PlugBitmap.h"

#include "core/base/ClassicLog.h"
#include "core/nod/MwBitFieldMember.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/bitmap/PlugBitmapMembers.h"
#include "plug/bitmap/PlugBitmapRender.h"
#include "plug/bitmap/PlugBitmapShader.h"
#include "plug/bitmap/PlugByteColor.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/bitmap/PlugFileVideo.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugShader.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFidFile.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>

// When set, it hears OnBitmapDirty each time a bitmap's dirty flag goes from clear to set, and at
// no other time.
CPlugBitmapListener* g_PlugBitmapListener = nullptr;

using namespace plugbitmap;

namespace {

// What a write of a flag-word member does after storing the bits.
enum EFlagRule : u32 {
    kRuleStored,       // nothing more
    kRuleDirty,        // the dirty flag
    kRuleDirtyAndDrop, // the dirty flag, then DropPreparedPixels
    kRuleUsage,        // goes through SetUsage instead of storing
    kRuleLowerAlpha,   // IsMipMapLowerAlphaEnable's own rule
};

// Each row places one member in the words of m_Flags: the word index, the first bit, the bit count
// and the largest value. For example, mUsage takes bits 0 to 7 of word 0 and mCubeMapAuto2dFace
// takes bits 14 to 16 of word 1 (values 0 to 6, one for each of the seven kCubeFaceNames). Every
// row uses word 0, 1 or 2. The rule column is read only by SetOwnMember; GetFlagMember and
// SetFlagMember ignore it.
constexpr auto kFlagMembers = MwBitFieldTable<CPlugBitmap::s_ClassId, 3>({
    // member id, word, first bit, width, largest value, change rule
    {mUsage, 0, 0, 8, CPlugBitmap::UsageCount - 1, kRuleUsage},
    {mNormalAreSigned, 1, 30, 1, 1, kRuleDirtyAndDrop},
    {mNormalCanBeSigned, 1, 29, 1, 1, kRuleDirtyAndDrop},
    {mWantedColorDepth, 0, 16, 2, 3, kRuleDirty},
    {mIsOneBitAlpha, 0, 21, 1, 1, kRuleDirtyAndDrop},
    {mIgnoreImageAlpha01, 1, 1, 1, 1, kRuleDirtyAndDrop},
    {mShadowCasterIgnoreAlpha, 1, 2, 1, 1, kRuleDirtyAndDrop},
    {mIsNonPow2Conditional, 0, 31, 1, 1, kRuleStored},
    {mIsCubeMap, 0, 19, 1, 1, kRuleStored},
    {mCubeMapAuto2dFace, 1, 14, 3, 6, kRuleDirty},
    {mTexFilter, 1, 21, 2, 3, kRuleStored},
    {mTexAddressU, 0, 25, 2, 3, kRuleDirty},
    {mTexAddressV, 0, 27, 2, 3, kRuleDirty},
    {mTexAddressW, 2, 8, 2, 3, kRuleDirty},
    {mForce1stPixelAlpha0, 1, 3, 1, 1, kRuleDirtyAndDrop},
    {mForceBorderRGB, 1, 19, 1, 1, kRuleDirtyAndDrop},
    {mForceBorderAlpha, 1, 20, 1, 1, kRuleDirtyAndDrop},
    {mWantMipMapping, 0, 20, 1, 1, kRuleDirtyAndDrop},
    {mIsMipMapLowerAlphaEnable, 0, 29, 1, 1, kRuleLowerAlpha},
    {mCanBeDeletedFromSystemMemory, 0, 22, 1, 1, kRuleDirtyAndDrop},
    {mRenderTexelsMustPersist, 1, 31, 1, 1, kRuleDirtyAndDrop},
    {mCanBeCompressedInVideoMemory, 0, 23, 1, 1, kRuleDirtyAndDrop},
    {mCompressInterpolatedAlpha, 0, 24, 1, 1, kRuleDirtyAndDrop},
    {mCompressSkipDXT1, 1, 24, 1, 1, kRuleDirtyAndDrop},
    {mBumpCompressMode, 1, 12, 2, 2, kRuleDirty},
    {mNormalRotate, 2, 0, 4, 15, kRuleDirty},
    {mMipLevelSkipFromQuality, 1, 0, 1, 1, kRuleDirtyAndDrop},
    {mMipLevelSkipCountMax, 1, 25, 4, 15, kRuleDirty},
    {mRenderRequireBlending, 1, 18, 1, 1, kRuleDirtyAndDrop},
    {mMultiSampleCount, 2, 4, 4, 15, kRuleDirty},
});

// Indexed by the usage value, so the order must follow the usage enumeration; the static_assert
// below fails the build when the count and UsageCount differ.
constexpr const char* kUsageNames[] = {"Color",           "Light",
                                       "Height2DuDv",     "Render",
                                       "Height2DuDvLumi", "Height2NxNyNz",
                                       "Height2NxNy",     "Depth",
                                       "DispH01",         "Height2NormPal8b",
                                       "NxNyNz",          "NxNy",
                                       "NormPal8b",       "NormPal16b",
                                       "ColorFloat",      "RenderFloat",
                                       "Height2DuDv1",    "Alpha",
                                       "LightAlpha",      "Height2RxG0BzAy",
                                       "NormRxG0BzAy",    "TexCoord",
                                       "Render16b",       "Vertex",
                                       "Height2BumpTxTy", "BumpTxTy",
                                       "Height2R0GyBzAx", "NormR0GyBzAx"};
static_assert(sizeof kUsageNames / sizeof kUsageNames[0] == CPlugBitmap::UsageCount);
// Names for the enumerated members further down, indexed by the stored value; kXyNames names the
// two parts of the Vec2 members.
constexpr const char* kColorDepthNames[] = {"DefaultColorDepth", "Color16b", "Color32b"};
constexpr const char* kCubeFaceNames[] = {"None", "XPos", "XNeg", "YPos", "YNeg", "ZPos", "ZNeg"};
constexpr const char* kCompressModeNames[] = {"None(32b)", "Pal8b", "DXT1(4b)", "Pal16b"};
constexpr const char* kNormalRotateNames[] = {"None", "+x +z -y"};
constexpr const char* kRenderModeNames[] = {"None", "Render", "Shader", "DynaSpecular", "Clear"};
constexpr const char* kXyNames[] = {"x", "y"};

} // namespace

// Flag-word members are rows without field answered from kFlagMembers; MipMapLowerAlpha and the
// bump reals are read from their fields and written through the class (they raise the dirty
// flag).
#define CPLUGBITMAP_MEMBERS(X)                                                                     \
    X(Enum, 0x09011000, "Usage", MW_VIRTUAL(""), "Usage", 0x33, 0x380, "", kUsageNames)            \
    X(Bool, 0x09011001, "NormalAreSigned", MW_VIRTUAL(""), "NormalAreSigned", 0x33, 0x380)         \
    X(Bool, 0x09011002, "NormalCanBeSigned", MW_VIRTUAL(""), "NormalCanBeSigned", 0x33, 0x380)     \
    X(Enum, 0x09011003, "WantedColorDepth", MW_VIRTUAL(""), "ColorDepth", 0x33, 0x380, "",         \
      kColorDepthNames)                                                                            \
    X(Bool, 0x09011004, "IsOneBitAlpha", MW_VIRTUAL(""), "OneBitAlpha", 0x33, 0x380)               \
    X(Bool, 0x09011005, "IgnoreImageAlpha01", MW_VIRTUAL(""), "IgnoreImageAlpha01", 0x33, 0x380)   \
    X(Bool, 0x09011006, "ShadowCasterIgnoreAlpha", MW_VIRTUAL(""), "ShadowCasterIgnoreAlpha",      \
      0x33, 0x380)                                                                                 \
    X(Bool, 0x09011007, "IsNonPow2Conditional", MW_VIRTUAL(""), "IsNonPow2Cond", 0x11, 0x380)      \
    X(Bool, 0x09011008, "IsCubeMap", MW_VIRTUAL(""), "CubeMap", 0x11, 0x380)                       \
    X(Enum, 0x09011009, "CubeMapAuto2dFace", MW_VIRTUAL(""), "CubeMap Auto2dFace", 0x33, 0x380,    \
      "", kCubeFaceNames)                                                                          \
    X(Enum, 0x0901100A, "TexFilter", MW_VIRTUAL(""), "Filtering", 0x33, 0x380, "",                 \
      g_GxTexFilterNames)                                                                          \
    X(Enum, 0x0901100B, "TexAddressU", MW_VIRTUAL(""), "AddressU", 0x33, 0x380, "",                \
      g_GxTexAddressNames)                                                                         \
    X(Enum, 0x0901100C, "TexAddressV", MW_VIRTUAL(""), "AddressV", 0x33, 0x380, "",                \
      g_GxTexAddressNames)                                                                         \
    X(Enum, 0x0901100D, "TexAddressW", MW_VIRTUAL(""), "AddressW", 0x33, 0x380, "",                \
      g_GxTexAddressNames)                                                                         \
    X(Real, 0x0901100E, "MipMapLodBiasDefault", MW_FIELD(m_DefaultMipMapLodBias), "MipMapLodBias", \
      0x03, 0x380)                                                                                 \
    X(Vec2, 0x0901100F, "DefaultTexCoordScale", MW_FIELD(m_DefaultTexCoordScale), "TexCoordScale", \
      0x03, 0x380, kXyNames)                                                                       \
    X(Vec2, 0x09011010, "DefaultTexCoordTrans", MW_FIELD(m_DefaultTexCoordTrans), "TexCoordTrans", \
      0x03, 0x380, kXyNames)                                                                       \
    X(RealRange, 0x09011011, "DefaultTexCoordRotate", MW_FIELD(m_DefaultTexCoordRotate),           \
      "TexCoordRotate", 0x03, 0x380, 0.0f, 360.0f)                                                 \
    X(Array, 0x09011012, "AtlasCountUs", MW_VIRTUAL(""), "Atlas CountUs", 0x33, 0x380,             \
      MwType_Natural, 0x3, "CountU")                                                               \
    X(Array, 0x09011013, "AtlasCountVs", MW_VIRTUAL(""), "Atlas CountVs", 0x33, 0x380,             \
      MwType_Natural, 0x3, "CountV")                                                               \
    X(Array, 0x09011014, "AtlasSubCountIs", MW_VIRTUAL(""), "AtlasSubCountIs", 0x11, 0x380,        \
      MwType_String, 0x1, "SubCount")                                                              \
    X(Array, 0x09011015, "AtlasSubIndexUs", MW_VIRTUAL(""), "AtlasSubIndexUs", 0x11, 0x380,        \
      MwType_Natural, 0x1, "SubIndexU")                                                            \
    X(Array, 0x09011016, "AtlasSubIndexVs", MW_VIRTUAL(""), "AtlasSubIndexVs", 0x11, 0x380,        \
      MwType_Natural, 0x1, "SubIndexV")                                                            \
    X(Bool, 0x09011017, "Force1stPixelAlpha0", MW_VIRTUAL(""), "Pixel(0,0).a=0", 0x33, 0x380)      \
    X(Bool, 0x09011018, "ForceBorderRGB", MW_VIRTUAL(""), "Border RGB", 0x33, 0x380)               \
    X(Color, 0x09011019, "BorderRGB", MW_VIRTUAL(""), "Border RGB", 0x33, 0x380)                   \
    X(Bool, 0x0901101A, "ForceBorderAlpha", MW_VIRTUAL(""), "Border Alpha", 0x33, 0x380)           \
    X(RealRange, 0x0901101B, "BorderAlpha", MW_VIRTUAL(""), "Border Alpha", 0x33, 0x380, 0.0f,     \
      1.0f)                                                                                        \
    X(Bool, 0x0901101C, "WantMipMapping", MW_VIRTUAL(""), "MipMapping", 0x33, 0x380)               \
    X(Bool, 0x0901101D, "IsMipMapLowerAlphaEnable", MW_VIRTUAL(""), "MipLowerAlpha", 0x33, 0x380)  \
    X(RealRange, 0x0901101E, "MipMapLowerAlpha", MW_FIELD(m_MipMapLowerAlpha), "MipLowerAlpha",    \
      0x21, 0x380, 0.0f, 1.0f)                                                                     \
    X(Array, 0x0901101F, "MipMapFadeAlphas", MW_FIELD(m_MipMapFadeAlphas), "MipFadeAlphas", 0x0F,  \
      0x380, MwType_Real, 0x3, "FadeAlpha")                                                        \
    X(Bool, 0x09011020, "CanBeDeletedFromSystemMemory", MW_VIRTUAL(""), "DeleteSytemMem", 0x33,    \
      0x380)                                                                                       \
    X(Bool, 0x09011021, "RenderTexelsMustPersist", MW_VIRTUAL(""), "RndTexelsPersist", 0x33,       \
      0x380)                                                                                       \
    X(Bool, 0x09011022, "CanBeCompressedInVideoMemory", MW_VIRTUAL(""), "CompressInVideo", 0x33,   \
      0x380)                                                                                       \
    X(Bool, 0x09011023, "CompressInterpolatedAlpha", MW_VIRTUAL(""), "CompInterAlpha", 0x33,       \
      0x380)                                                                                       \
    X(Bool, 0x09011024, "CompressSkipDXT1", MW_VIRTUAL(""), "CompSkipDXT1", 0x33, 0x380)           \
    X(Enum, 0x09011025, "BumpCompressMode", MW_VIRTUAL(""), "BumpCompress", 0x33, 0x380, "",       \
      kCompressModeNames)                                                                          \
    X(Real, 0x09011026, "BumpScaleFactor", MW_FIELD(m_BumpScaleFactor), "BumpScaleFactor", 0x21,   \
      0x380)                                                                                       \
    X(Real, 0x09011027, "BumpScaleMipLevel", MW_FIELD(m_BumpScaleMipLevel), "BumpScaleMipLvl",     \
      0x21, 0x380)                                                                                 \
    X(Enum, 0x09011028, "NormalRotate", MW_VIRTUAL(""), "NormalRotate", 0x33, 0x380, "",           \
      kNormalRotateNames)                                                                          \
    X(Class, 0x09011029, "Image", MW_VIRTUAL("m_Image"), "Image", 0xF3, 0x3FA0,                    \
      &CPlugFileImg::s_ClassInfo, 1)                                                               \
    X(Bool, 0x0901102A, "MipLevelSkipFromQuality", MW_VIRTUAL(""), "SkipMipWhenLoading", 0x33,     \
      0x380)                                                                                       \
    X(Natural, 0x0901102B, "MipLevelSkipCountMax", MW_VIRTUAL(""), "MaxMipSkipCnt", 0x33, 0x380)   \
    X(Bool, 0x0901102C, "RenderRequireBlending", MW_VIRTUAL(""), "RT BlendOps", 0x33, 0x380)       \
    X(Natural, 0x0901102D, "MultiSampleCount", MW_VIRTUAL(""), "RT MultiSample", 0x33, 0x380)      \
    X(Enum, 0x0901102E, "PixelUpdate", MW_VIRTUAL(""), "Pixel Update", 0x33, 0x380, "",            \
      kRenderModeNames)                                                                            \
    X(Color, 0x0901102F, "SpecularRGB", MW_VIRTUAL(""), "SpecularRGB", 0x33, 0x380)                \
    X(RealRange, 0x09011030, "SpecularExp", MW_VIRTUAL(""), "SpecularExp", 0x33, 0x380, 1.0f,      \
      50.0f)                                                                                       \
    X(Color, 0x09011031, "ClearRGB", MW_VIRTUAL(""), "Clear RGB", 0x33, 0x380)                     \
    X(RealRange, 0x09011032, "ClearAlpha", MW_VIRTUAL(""), "Clear Alpha", 0x33, 0x380, 0.0f, 1.0f) \
    X(Class, 0x09011033, "Render", MW_VIRTUAL(""), "Render->Bitmap", 0xF3, 0x3FA0,                 \
      &CPlug::s_ClassInfo, 1)                                                                      \
    X(Class, 0x09011034, "Shader", MW_VIRTUAL(""), "Shader->Bitmap", 0xF3, 0x3FA0,                 \
      &CPlug::s_ClassInfo, 1)

// Written: the image and flag words with the payload, the bump mip level, the texture-coordinate
// transform, the atlas, the third flag word and the fade alphas; every other chunk is an older
// form, read only.
#define CPLUGBITMAP_CHUNKS(X)                                                                      \
    X(0x09011000, 1)                                                                               \
    X(0x09011001, 1)                                                                               \
    X(0x09011002, 1)                                                                               \
    X(0x09011003, 1)                                                                               \
    X(0x09011004, 1)                                                                               \
    X(0x09011005, 1)                                                                               \
    X(0x09011006, 1)                                                                               \
    X(0x09011007, 1)                                                                               \
    X(0x09011008, 1)                                                                               \
    X(0x09011009, 1)                                                                               \
    X(0x0901100A, 1)                                                                               \
    X(0x0901100B, 1)                                                                               \
    X(0x0901100C, 1)                                                                               \
    X(0x0901100D, 1)                                                                               \
    X(0x0901100E, 1)                                                                               \
    X(0x0901100F, 1)                                                                               \
    X(0x09011010, 1)                                                                               \
    X(0x09011011, 1)                                                                               \
    X(0x09011012, 1)                                                                               \
    X(0x09011013, 1)                                                                               \
    X(0x09011014, 1)                                                                               \
    X(0x09011015, 1)                                                                               \
    X(0x09011016, 1)                                                                               \
    X(0x09011017, 1)                                                                               \
    X(0x09011018, 3)                                                                               \
    X(0x09011019, 3)                                                                               \
    X(0x0901101A, 1)                                                                               \
    X(0x0901101B, 1)                                                                               \
    X(0x0901101C, 3)                                                                               \
    X(0x0901101D, 1)                                                                               \
    X(0x0901101E, 3)                                                                               \
    X(0x0901101F, 3)                                                                               \
    X(0x09011020, 3)

// Registers the class with its factory, the reflected member rows and the chunk list above.
MW_DEFINE_CLASS(CPlugBitmap, MwFactory<CPlugBitmap>, CPLUGBITMAP_MEMBERS, CPLUGBITMAP_CHUNKS);

namespace {

using namespace plug_bytes;

// Copies four bytes rather than casting, so a value pointer with any alignment can be read; the
// caller must give at least four readable bytes.
u32 ReadU32(const void* value) {
    u32 v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// a / side, 0 for a zero side.
f32 Ratio(f32 a, u32 side) {
    return side ? a / f32(side) : 0.0f;
}

// Zero is excluded; otherwise one set bit means a power of two. For example, 8 & 7 is 0, but 6 & 5
// is 4.
bool IsPowerOfTwo(u32 value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// Ids from mUsage up to, but not including, mEnd belong to this class; the Param*Virtual lambdas
// send every other id back as not their own.
bool IsOwnMember(u32 memberId) {
    return memberId >= mUsage && memberId < mEnd;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Dynamic specular regions

DynaSpecularRegion& DynaSpecularRegionList::Add() {
    // A new region starts from the list's default first value.
    DynaSpecularRegion region;
    region.First = m_DefaultFirst;
    // The block address is taken before Add, because Add may move the items to a larger block.
    const DynaSpecularRegion* block = m_Items.m_Items;
    m_Items.Add(region);
    // A cursor into a block that moved would point at freed memory.
    if (m_Items.m_Items != block)
        ResetCursor();
    // The reference is good only until the next Add that moves the block.
    return m_Items.m_Items[m_Items.m_Count - 1];
}

// Only shrinks: an n at or past the count leaves the items and the cursor as they are.
void DynaSpecularRegionList::Shrink(u32 n) {
    if (n >= m_Items.m_Count)
        return;
    // Lowering the count frees nothing; the cursor is reset because it could point past the new
    // end.
    m_Items.m_Count = n;
    ResetCursor();
}

void DynaSpecularRegionList::ResetCursor() {
    // With no items, the third part is null rather than the address of an empty block.
    m_Cursor = {nullptr, -1, m_Items.m_Count ? m_Items.m_Items : nullptr};
}

// ---------------------------------------------------------------------------------------------
// Life

CPlugBitmap::CPlugBitmap() = default;

// The image is first cut loose from this bitmap (owner cleared only if it is this one, and a video
// told to unbind). This happens before the payload and the image reference go.
CPlugBitmap::~CPlugBitmap() {
    if (m_Image) {
        if (m_Image->m_Owner == this)
            m_Image->m_Owner = nullptr;
        if (m_Image->IsKindOf(CPlugFileVideo::s_ClassId))
            static_cast<CPlugFileVideo*>(m_Image)->UnbindBitmap(this);
    }
    // Kind 0 without the dirty flag: no listener hears of a bitmap that is going.
    FreePayload();
    // The kind bits are cleared directly instead of through SetPixelUpdate, so SetDirty is not
    // called and no listener is told.
    m_Flags[0] &= ~(s_KindMask << s_KindShift);
    // Drops this bitmap's dependant registration with its partner, if there is one.
    SetSwapPartner(nullptr, false);
    m_MipMapFadeAlphas.SetCount(0);
    // m_Image is nulled before Release, so anything that runs during the release sees no image.
    if (CPlugFileImg* image = m_Image) {
        m_Image = nullptr;
        image->Release();
    }
    m_AtlasSubEntries.FreeItems();
    m_AtlasEntries.FreeItems();
}

// The partner is gone, so only the pointer and the partner bit are cleared; there is nothing left
// to unregister from.
void CPlugBitmap::OnDependencyDestroyed(CMwNod* nod) {
    if (nod && nod == m_SwapPartner) {
        m_SwapPartner = nullptr;
        m_Flags[1] &= ~s_SwapPartnerBit;
        return;
    }
    Super::OnDependencyDestroyed(nod);
}

// Unlike the destroyed case, the released partner still exists: the registration is removed and
// its reference given back.
void CPlugBitmap::OnDependencyReleased(CMwNod* nod) {
    if (nod && nod == m_SwapPartner) {
        m_SwapPartner = nullptr;
        m_Flags[1] &= ~s_SwapPartnerBit;
        nod->RemoveDependantAndRelease(this);
        return;
    }
    Super::OnDependencyReleased(nod);
}

// Only a file fid is reloaded. It is loaded again through a fresh archive, and a result that is
// not an image is ignored.
void CPlugBitmap::OnFileReloaded(u32, CMwNod* fid) {
    if (!fid || !fid->IsKindOf(CSystemFidFile::s_ClassId))
        return;
    CClassicWideString name;
    static_cast<CSystemFidFile*>(fid)->GetFullFileName(name);
    CSystemArchive archive;
    CMwNod* nod = nullptr;
    archive.LoadNodFromFile(name, &nod, nullptr, 7, true);
    if (!nod || !nod->IsKindOf(CPlugFileImg::s_ClassId))
        return;
    auto* image = static_cast<CPlugFileImg*>(nod);
    // Another image object replaces the current one; SetImage then runs the usage rules again.
    if (image != m_Image) {
        SetImage(image);
        return;
    }
    // The image is prepared again from its reloaded pixels.
    if (image->IsLoaded())
        image->FreePixels();
    PrepareImage();
}

// ---------------------------------------------------------------------------------------------
// Flags

u32 CPlugBitmap::GetFlagMember(u32 memberId) const {
    const MwBitField* field = kFlagMembers.Find(memberId);
    return field ? MwGetBitField(m_Flags, *field) : 0;
}

// Ids without a row are ignored; a known id has its bits stored with no dirty flag and no row
// rule.
void CPlugBitmap::SetFlagMember(u32 memberId, u32 value) {
    if (const MwBitField* field = kFlagMembers.Find(memberId))
        MwSetBitField(m_Flags, *field, value);
}

// No change returns at once, so the listener hears only the step from clean to dirty; clearing the
// flag never notifies.
void CPlugBitmap::SetDirty(bool dirty) {
    if (IsDirty() == dirty)
        return;
    if (!dirty) {
        m_Flags[0] &= ~s_DirtyBit;
        return;
    }
    m_Flags[0] |= s_DirtyBit;
    if (g_PlugBitmapListener)
        g_PlugBitmapListener->OnBitmapDirty(this);
}

// System-memory pixels are freed only when three things hold: they are loaded, the bitmap allows
// deleting them, and the image can reload them later.
void CPlugBitmap::DropPreparedPixels() {
    if (m_Image && m_Image->IsLoaded() && GetFlag(mCanBeDeletedFromSystemMemory) &&
        m_Image->CanReloadPixels())
        m_Image->FreePixels();
}

// No change does nothing; otherwise the bool is stored as 1 or 0 and the dirty flag is raised.
void CPlugBitmap::SetWantMipMapping(bool on) {
    if (GetFlag(mWantMipMapping) == on)
        return;
    SetFlagMember(mWantMipMapping, on);
    SetDirty(true);
}

// When all three modes already match, nothing is stored and no dirty flag is raised.
void CPlugBitmap::SetTexAddress(u32 u, u32 v, u32 w) {
    if (GetFlagMember(mTexAddressU) == u && GetFlagMember(mTexAddressV) == v &&
        GetFlagMember(mTexAddressW) == w)
        return;
    SetFlagMember(mTexAddressU, u);
    SetFlagMember(mTexAddressV, v);
    SetFlagMember(mTexAddressW, w);
    // The address modes matter only to the mip filter.
    if (GetFlag(mWantMipMapping))
        SetDirty(true);
}

void CPlugBitmap::SetWantedColorDepth(u32 depth) {
    if (GetFlagMember(mWantedColorDepth) == depth)
        return;
    SetFlagMember(mWantedColorDepth, depth);
    SetDirty(true);
}

// Only the low four bits are kept, so 17 is stored as 1. The dirty flag is raised even when the
// value is unchanged.
void CPlugBitmap::SetMipLevelSkipCountMax(u32 n) {
    SetFlagMember(mMipLevelSkipCountMax, n & 15);
    SetDirty(true);
}

// ---------------------------------------------------------------------------------------------
// Image and usage

void CPlugBitmap::SetImage(CPlugFileImg* image) {
    // A null image is logged and ignored, so a bitmap never loses its image through this call.
    if (!image) {
        ClassicLogFormatLine("CPlugBitmap::SetImage : no image given, the bitmap keeps its own");
        return;
    }
    if (image == m_Image)
        return;
    CPlugFileImg* old = m_Image;
    if (old) {
        // Leaving a video image drops the pixel update; when it was a video payload, FreePayload
        // unbinds it.
        if (old->IsKindOf(CPlugFileVideo::s_ClassId))
            SetPixelUpdate(PixelUpdateNone);
        if (old->m_Owner == this)
            old->m_Owner = nullptr;
    }
    // The new image is referenced before the old one is released, so an old image that was the
    // last holder of the new one cannot free it.
    image->AddRef();
    m_Image = image;
    if (old)
        old->Release();
    image->m_Owner = this;
    SetDirty(true);
    // Runs after m_Image is set, because the derived flags and usage are read from the new image.
    UpdateFromImage();
    // The video is bound last, once the flags have been derived from it.
    if (image->IsKindOf(CPlugFileVideo::s_ClassId))
        static_cast<CPlugFileVideo*>(image)->BindBitmap(this);
}

void CPlugBitmap::CreateImageLike(u32 width, u32 height, bool wantMips, CPlugBitmap* other) {
    // With no bitmap to copy from, the call logs and leaves the current image alone.
    if (!other) {
        ClassicLogFormatLine("CPlugBitmap::CreateImageLike : no bitmap given, nothing is made");
        return;
    }
    // 0 when the other bitmap has no image; the plain image is then generated with 0 bytes per
    // pixel.
    const u32 bytesPerPixel = other->m_Image ? other->m_Image->GetBytesPerPixel() : 0;
    // Keeps the current image when usage, colour depth, bytes per pixel, size and mip state
    // already match. The mip state compared is wantMips and the other bitmap's flag together.
    if (m_Image && GetUsage() == other->GetUsage() &&
        GetWantedColorDepth() == other->GetWantedColorDepth() &&
        m_Image->GetBytesPerPixel() == bytesPerPixel &&
        GetFlag(mWantMipMapping) == (wantMips && other->GetFlag(mWantMipMapping)) &&
        m_Image->m_Width == width && m_Image->m_Height == height)
        return;
    // The local reference keeps the new image alive until SetImage takes its own; when it goes out
    // of scope the bitmap's reference remains.
    CMwNodRef held(new CPlugFileGen);
    auto* image = static_cast<CPlugFileGen*>(held.Get());
    // A plain opaque red fill.
    image->GeneratePlain(Vec4{1.0f, 0.0f, 0.0f, 1.0f}, width, height, bytesPerPixel);
    SetImage(image);
    // The settings are copied after SetImage, because UpdateFromImage in SetImage may have changed
    // the usage and the mip flag.
    SetUsage(other->GetUsage());
    SetWantMipMapping(other->GetFlag(mWantMipMapping));
    SetWantedColorDepth(other->GetWantedColorDepth());
}

void CPlugBitmap::CreateRenderImage(u32 width, u32 height, bool withAlpha, bool nonPow2, u32 kind) {
    CMwNodRef held(new CPlugFileGen);
    auto* image = static_cast<CPlugFileGen*>(held.Get());
    // Four bytes per pixel with alpha, three without.
    image->GenerateRender(width, height, withAlpha ? 4 : 3);
    SetImage(image);
    SetPixelUpdate(kind);
    // Replaces the value UpdateFromImage derived from the sizes with the caller's choice.
    SetFlagMember(mIsNonPow2Conditional, nonPow2);
    SetUsage(Render);
    // Render usage has already turned mipmapping off when the usage changed. This call covers a
    // bitmap whose usage was Render before, since SetUsage then returns early.
    if (nonPow2)
        SetWantMipMapping(false);
}

// Decides by the image's component count, which is 0 with no image; then only Vertex passes. For
// example, a 1-component image suits Light, Alpha, Depth and the Height2 usages, and a 4-component
// image suits Color, NxNyNz, ColorFloat and the two Norm usages.
bool CPlugBitmap::IsUsageCompatible(u32 usage) {
    const u32 n = m_Image ? m_Image->GetNbComp() : 0;
    switch (usage) {
        case Color:
            return n >= 3;
        case Light:
            return n == 1 || n == 3;
        case Height2DuDv:
        case Height2NxNyNz:
        case Height2NxNy:
        case Depth:
        case DispH01:
        case Height2NormPal8b:
        case Height2DuDv1:
        case Alpha:
        case Height2RxG0BzAy:
        case Height2BumpTxTy:
        case Height2R0GyBzAx:
            return n == 1;
        case Render:
        case Render16b:
            // Told by class id, so that the rule holds for every generated image.
            return m_Image && m_Image->IsKindOf(s_GeneratedImageClassId) && n != 0;
        case Height2DuDvLumi:
        case LightAlpha:
        case TexCoord:
            return n == 2;
        case NxNyNz:
            return n == 3 || n == 4;
        case NxNy:
            return n == 2 || n == 3;
        case ColorFloat:
        case RenderFloat:
            return n == 1 || n == 2 || n == 4;
        case NormRxG0BzAy:
        case NormR0GyBzAx:
            return n == 4;
        case Vertex:
            return true;
        default:
            // NormPal8b, NormPal16b, BumpTxTy and values past the enumeration.
            return false;
    }
}

bool CPlugBitmap::HasRenderUsage() const {
    const u32 usage = GetUsage();
    return usage == Render || usage == RenderFloat || usage == Render16b;
}

// Returns true without changes for the current usage, and false, changing nothing, for an
// incompatible one.
bool CPlugBitmap::SetUsage(u32 usage) {
    if (usage == GetUsage())
        return true;
    if (!IsUsageCompatible(usage))
        return false;
    switch (usage) {
        // Height2NormPal8b takes 8-bit palette bump compression; the other Height2 usages below
        // take none.
        case Height2NormPal8b:
            SetFlagMember(mBumpCompressMode, CompressPal8b);
            break;
        case Height2DuDv:
        case Height2NxNyNz:
        case Height2NxNy:
        case DispH01:
        case Height2DuDv1:
        case Height2RxG0BzAy:
        case Height2BumpTxTy:
        case Height2R0GyBzAx:
            SetFlagMember(mBumpCompressMode, CompressNone);
            break;
        case Render:
        case RenderFloat:
        case Render16b:
            // Render targets never keep mipmapping.
            SetWantMipMapping(false);
            break;
        default:
            break;
    }
    SetFlagMember(mUsage, usage);
    // Any usage other than Render, RenderFloat and Render16b included, ends a render pixel update.
    if (usage != Render && GetPixelUpdateKind() == PixelUpdateRender)
        SetPixelUpdate(PixelUpdateNone);
    SetDirty(true);
    return true;
}

// Rebuilds the derived settings from the current image in a fixed order: alpha, cube map and mips,
// then the usage fallback, then the power-of-two check, which may turn mips off again.
void CPlugBitmap::UpdateFromImage() {
    CPlugFileImg* image = m_Image;
    if (!image)
        return;
    // The one-bit-alpha flag is only ever set here, never cleared. A lower-alpha mip setting or
    // the ignore flag keeps it from being set.
    if (image->IsOneBitAlpha() && !GetFlag(mIsMipMapLowerAlphaEnable) &&
        !GetFlag(mIgnoreImageAlpha01))
        SetFlagMember(mIsOneBitAlpha, 1);
    SetFlagMember(mIsCubeMap, image->GetDimension() == CPlugFileImg::EDimension_Cube);
    // For a 2D or render bitmap, a compressed image without mips in system memory turns mipmapping
    // off. For a cube map that is not a render, mipmapping follows whether the image holds its
    // mips.
    if (!GetFlag(mIsCubeMap) || HasRenderUsage()) {
        if (image->IsCompressed() && !image->AreMipMapInSystem())
            SetWantMipMapping(false);
    } else {
        SetWantMipMapping(image->AreMipMapInSystem());
    }
    // An unsuitable usage first tries its Height2 partner in either direction. For example,
    // Height2NxNy on a 2-component image fails (it needs 1 component) and becomes NxNy, which
    // accepts 2.
    if (!IsUsageCompatible(GetUsage())) {
        static constexpr u32 kPairs[][2] = {{Height2NxNyNz, NxNyNz},
                                            {Height2NxNy, NxNy},
                                            {Height2RxG0BzAy, NormRxG0BzAy},
                                            {Height2R0GyBzAx, NormR0GyBzAx}};
        bool changed = false;
        for (const auto& pair : kPairs) {
            // Once a SetUsage succeeds, the inner loop stops for every later pair, so at most one
            // switch happens.
            for (u32 side = 0; side < 2 && !changed; ++side)
                if (GetUsage() == pair[side])
                    changed = SetUsage(pair[1 - side]);
        }
        // The fallback for a loaded image goes by component count: 1 gives Light, 2 gives
        // LightAlpha, anything else Color. Color needs at least 3 components, so a failed SetUsage
        // there leaves the usage unchanged.
        if (!changed) {
            if (image->IsLoaded()) {
                const u32 n = image->GetNbComp();
                SetUsage(n == 1 ? Light : n == 2 ? LightAlpha : Color);
            } else if (!SetUsage(Render)) {
                SetUsage(Depth);
            }
        }
    }
    // For example, 256 x 100 is non-power-of-two because 100 & 99 is 96; a side of 0 also counts
    // as non-power-of-two.
    SetFlagMember(mIsNonPow2Conditional,
                  !IsPowerOfTwo(image->m_Width) || !IsPowerOfTwo(image->m_Height));
    // A depth bitmap or a non-power-of-two one keeps no mips.
    if (GetUsage() == Depth || GetFlag(mIsNonPow2Conditional))
        SetWantMipMapping(false);
    SetDirty(true);
}

// ---------------------------------------------------------------------------------------------
// Pixel updates

BitmapCopyRegions* CPlugBitmap::GetCopyRegions() {
    // Each payload getter returns null when the variant holds another kind.
    auto* held = std::get_if<std::unique_ptr<BitmapCopyRegions>>(&m_Payload);
    return held ? held->get() : nullptr;
}

BitmapBlendRegions* CPlugBitmap::GetBlendRegions() {
    auto* held = std::get_if<std::unique_ptr<BitmapBlendRegions>>(&m_Payload);
    return held ? held->get() : nullptr;
}

BitmapVideoFrames* CPlugBitmap::GetVideoFrames() {
    auto* held = std::get_if<std::unique_ptr<BitmapVideoFrames>>(&m_Payload);
    return held ? held->get() : nullptr;
}

DynaSpecularRegionList* CPlugBitmap::GetDynaSpecularRegions() {
    auto* held = std::get_if<std::unique_ptr<DynaSpecularRegionList>>(&m_Payload);
    return held ? held->get() : nullptr;
}

CPlugBitmapRender* CPlugBitmap::GetRender() {
    auto* held = std::get_if<CPlugBitmapRender*>(&m_Payload);
    return held ? *held : nullptr;
}

CPlugBitmapShader* CPlugBitmap::GetShaderPayload() {
    auto* held = std::get_if<CPlugBitmapShader*>(&m_Payload);
    return held ? *held : nullptr;
}

// Points into the variant itself, so the pointer is good only until the payload changes.
u32* CPlugBitmap::GetClearColor() {
    return std::get_if<u32>(&m_Payload);
}

void CPlugBitmap::ForgetVideo(CPlugFileVideo* video) {
    BitmapVideoFrames* frames = GetVideoFrames();
    // Acts only when the frames are bound to this very video; it clears the binding and callbacks
    // without calling UnbindBitmap.
    if (!frames || !video || frames->Video != video)
        return;
    frames->Video = nullptr;
    for (BitmapFrameCallback& callback : frames->Callbacks)
        callback = {};
}

void CPlugBitmap::FreePayload() {
    // A video payload is unbound first, while its frames still exist.
    if (BitmapVideoFrames* frames = GetVideoFrames())
        if (frames->Video)
            frames->Video->UnbindBitmap(this);
    // A render or shader payload may be held elsewhere too: it forgets this bitmap before its
    // reference goes, so that it never calls into a bitmap that is gone.
    CMwNod* released = nullptr;
    if (CPlugBitmapRender* render = GetRender()) {
        if (render->GetOwnerBitmap() == this)
            render->SetOwnerBitmap(nullptr);
        released = render;
    } else if (CPlugBitmapShader* shader = GetShaderPayload()) {
        if (shader->GetContainer() == this)
            shader->SetContainer(nullptr);
        released = shader;
    }
    // Resetting the variant destroys any owned region or frame payload. The render or shader
    // reference is released after that, so the variant never holds a pointer to a released nod.
    m_Payload = std::monostate();
    if (released)
        released->Release();
}

void CPlugBitmap::MakeDynaSpecular() {
    // With this flag cleared, DropPreparedPixels never frees this bitmap's system pixels.
    SetFlagMember(mCanBeDeletedFromSystemMemory, 0);
    auto list = std::make_unique<DynaSpecularRegionList>();
    DynaSpecularRegion& region = list->Add();
    const u32 width = m_Image ? m_Image->m_Width : 0;
    const u32 height = m_Image ? m_Image->m_Height : 0;
    // One region covering the whole image, its far edges clamped to INT32_MAX so they fit an i32.
    region.X1 = i32(std::min<u32>(width, INT32_MAX));
    region.Y1 = i32(std::min<u32>(height, INT32_MAX));
    // The texel-centre transform, with Ratio giving 0 for a zero side. For a 256-wide image with
    // X0 at 0, Transform[0] is 255/256 and Transform[4] is 0.5/256.
    region.Transform[0] = Ratio(f32(i64(region.X1) - region.X0 - 1), width);
    region.Transform[3] = Ratio(f32(i64(region.Y1) - region.Y0 - 1), height);
    region.Transform[4] = Ratio(f32(region.X0) + 0.5f, width);
    region.Transform[5] = Ratio(f32(region.Y0) + 0.5f, height);
    region.Color = {1.0f, 1.0f, 1.0f};
    // 25 lies within the 1 to 50 range the SpecularExp member shows.
    region.Exponent = 25.0f;
    region.Last = std::numeric_limits<f32>::lowest();
    // Overwrites the variant directly: the caller must free the old payload first, as
    // SetPixelUpdate does.
    m_Payload = std::move(list);
}

// Returns the kind in force after the call, so a refused request returns the old kind.
u32 CPlugBitmap::SetPixelUpdate(u32 kind, CMwNod* payload) {
    const u32 current = GetPixelUpdateKind();
    // A render kept, or asked again without a new one, stays with its settings.
    if (kind == current && (kind != PixelUpdateRender || !payload || payload == GetRender()))
        return current;
    // Kinds past Clear are refused with a log line; the payload stays.
    if (kind > PixelUpdateClear) {
        ClassicLogFormatLine("CPlugBitmap::SetPixelUpdate : kind %u is not available, the "
                             "bitmap keeps kind %u",
                             kind, current);
        return current;
    }
    if (kind == PixelUpdateRender && payload && !payload->IsKindOf(CPlugBitmapRender::s_ClassId)) {
        ClassicLogFormatLine("CPlugBitmap::SetPixelUpdate : a nod of class 0x%08X is no render, "
                             "the bitmap keeps kind %u",
                             payload->GetClassId(), current);
        return current;
    }
    // The new render is held before the old payload goes: it may be held only through it.
    const CMwNodRef newRender(kind == PixelUpdateRender ? payload : nullptr);
    // Before the render is taken, a clear-bitmap chain that leads back to this bitmap is cut, so
    // no cycle of references forms.
    if (newRender)
        DropClearLeadingBack(static_cast<CPlugBitmapRender*>(newRender.Get()));
    FreePayload();
    switch (kind) {
        case PixelUpdateCopy:
            m_Payload = std::make_unique<BitmapCopyRegions>();
            break;
        case PixelUpdateBlend:
            m_Payload = std::make_unique<BitmapBlendRegions>();
            break;
        case PixelUpdateVideo:
            m_Payload = std::make_unique<BitmapVideoFrames>();
            break;
        case PixelUpdateRender: {
            auto* render = static_cast<CPlugBitmapRender*>(newRender.Get());
            // With no render given, a new one is made: a cube-map render for a cube map, a water
            // render otherwise.
            if (!render) {
                if (GetFlag(mIsCubeMap))
                    render = new CPlugBitmapRenderCubeMap;
                else
                    render = new CPlugBitmapRenderWater;
            }
            render->SetOwnerBitmap(this);
            // The payload owns one reference; newRender's own reference goes when the call ends.
            render->AddRef();
            m_Payload = render;
            break;
        }
        case PixelUpdateShader: {
            auto* shader = new CPlugBitmapShader;
            shader->AddRef();
            shader->SetContainer(this);
            // The apply shader is held by a local reference while SetShader takes its own.
            const CMwNodRef apply(new CPlugShaderApply);
            shader->SetShader(static_cast<CPlugShader*>(apply.Get()));
            m_Payload = shader;
            break;
        }
        case PixelUpdateDynaSpecular:
            MakeDynaSpecular();
            break;
        case PixelUpdateClear:
            m_Payload = u32(0);
            break;
        default:
            break;
    }
    // The new kind replaces only the kind bits of word 0.
    m_Flags[0] = (m_Flags[0] & ~(s_KindMask << s_KindShift)) | (kind << s_KindShift);
    // Any real kind clears the done bit, so the new update runs again.
    if (kind != PixelUpdateNone)
        m_Flags[1] &= ~s_PixelUpdateDoneBit;
    SetDirty(true);
    return kind;
}

void CPlugBitmap::DropClearLeadingBack(CPlugBitmapRender* render) {
    // Nothing to do unless the render's clear bitmap leads, through its chain, back to this
    // bitmap.
    if (!CPlugBitmapRender::ClearChainReaches(render->GetBitmapClear(), this))
        return;
    ClassicLogFormatLine("CPlugBitmap: the render's clear bitmap leads back to the bitmap that "
                         "takes the render; the clear bitmap is dropped");
    // The chain let go may have been all that kept this bitmap: it stays while the call runs.
    AddHold();
    // Only the clear bitmap is dropped; its UV setting is passed back unchanged.
    render->SetBitmapClear(nullptr, render->m_BitmapClearUV);
    RemoveHold();
}

bool CPlugBitmap::SetUpdateShader(CMwNod* shader) {
    // Always switches to a shader update first. When it already is one, SetPixelUpdate returns
    // early and the present shader payload stays.
    SetPixelUpdate(PixelUpdateShader);
    // A null shader leaves the default shader that SetPixelUpdate made and returns false.
    if (!shader)
        return false;
    if (!shader->IsKindOf(CPlugShader::s_ClassId)) {
        ClassicLogFormatLine("CPlugBitmap::SetUpdateShader : a nod of class 0x%08X is no shader",
                             shader->GetClassId());
        return false;
    }
    GetShaderPayload()->SetShader(static_cast<CPlugShader*>(shader));
    return true;
}

void CPlugBitmap::SetSwapPartner(CPlugBitmap* partner, bool flag) {
    // Same partner and same flag: nothing changes.
    if (partner == m_SwapPartner && flag == ((m_Flags[1] & s_SwapPartnerBit) != 0))
        return;
    // Moves the dependant registration from the old partner to the new one, so the new partner's
    // destruction or release reaches OnDependencyDestroyed and OnDependencyReleased.
    if (m_SwapPartner)
        m_SwapPartner->RemoveDependant(this);
    if (partner)
        partner->AddDependant(this);
    m_SwapPartner = partner;
    // The flag is stored on its own, even when the partner is null.
    m_Flags[1] = flag ? m_Flags[1] | s_SwapPartnerBit : m_Flags[1] & ~s_SwapPartnerBit;
}

// ---------------------------------------------------------------------------------------------
// Members

DynaSpecularRegion* CPlugBitmap::SingleSpecularRegion() {
    // Null for no region or for several, so the specular members then read defaults and refuse
    // writes.
    DynaSpecularRegionList* list = GetDynaSpecularRegions();
    return list && list->GetCount() == 1 ? &(*list)[0] : nullptr;
}

u32 CPlugBitmap::GetOwnMember(CMwMemberInfo& member, CMwMemberPath* path, CMwParamValue* out) {
    // A flag member answers its raw bits.
    if (const MwBitField* field = kFlagMembers.Find(member.MemberId))
        return MwAnswerValue(out, MwGetBitField(m_Flags, *field));
    switch (member.MemberId) {
        case mAtlasCountUs:
        case mAtlasCountVs:
            // The atlas lists are copied into scratch views held by the bitmap, and each call
            // overwrites them.
            m_ListView.SetCount(m_AtlasEntries.m_Count);
            for (u32 i = 0; i < m_AtlasEntries.m_Count; ++i)
                m_ListView[i] = member.MemberId == mAtlasCountUs ? m_AtlasEntries[i].CountU
                                                                 : m_AtlasEntries[i].CountV;
            return member.Param->Get(&m_ListView, path, out);
        case mAtlasSubIndexUs:
        case mAtlasSubIndexVs:
            m_ListView.SetCount(m_AtlasSubEntries.m_Count);
            for (u32 i = 0; i < m_AtlasSubEntries.m_Count; ++i)
                m_ListView[i] = member.MemberId == mAtlasSubIndexUs
                                    ? m_AtlasSubEntries[i].SubIndexU
                                    : m_AtlasSubEntries[i].SubIndexV;
            return member.Param->Get(&m_ListView, path, out);
        case mAtlasSubCountIs:
            m_TextView.SetCount(m_AtlasSubEntries.m_Count);
            for (u32 i = 0; i < m_AtlasSubEntries.m_Count; ++i) {
                const u32 atlas = m_AtlasSubEntries[i].Atlas;
                if (atlas < m_AtlasEntries.m_Count)
                    m_TextView[i].Format("%dx%d", m_AtlasEntries[atlas].CountU,
                                         m_AtlasEntries[atlas].CountV);
                else
                    m_TextView[i].Assign("??");
            }
            return member.Param->Get(&m_TextView, path, out);
        case mBorderRGB:
            return AnswerStruct(member, path, out, ByteColor(m_BorderColor));
        case mBorderAlpha:
            return MwAnswerValue(out, FromByte(m_BorderColor[3]));
        case mImage:
            // A path that goes on reaches into the image; without an image that is not found.
            if (path->HasCurrent())
                return m_Image ? m_Image->GetParam(path, out) : u32(MwParam_NotFound);
            // A nod member's value is the nod itself.
            out->Value = static_cast<CMwNod*>(m_Image);
            return MwParam_Ok;
        case mPixelUpdate: {
            // Kind values 4, 5, 7 and 8 map to the render, shader, dynamic-specular and clear
            // modes. Every other kind, including values of 9 and above, answers 0.
            static constexpr u32 kModes[] = {
                0, 0, 0, 0, RenderRender, RenderShader, 0, RenderDynaSpecular, RenderClear};
            const u32 kind = GetPixelUpdateKind();
            return MwAnswerValue(out, kind < 9 ? kModes[kind] : 0u);
        }
        case mSpecularRGB: {
            const DynaSpecularRegion* region = SingleSpecularRegion();
            const GmColorRgb color = region ? region->Color : GmColorRgb();
            // The length item gives the length of the colour.
            MwPathValue item = 0;
            // An index item of 0xFFFFFFFF reads the colour's length: white (1, 1, 1) reads about
            // 1.732.
            if (path->GetCurrentKind() == MwPathItem_Index && path->GetCurrent(&item) &&
                u32(item) == 0xFFFFFFFFu) {
                path->Consume();
                return MwAnswerValue(
                    out, std::sqrt(color.r * color.r + color.g * color.g + color.b * color.b));
            }
            return AnswerStruct(member, path, out, color);
        }
        case mSpecularExp: {
            const DynaSpecularRegion* region = SingleSpecularRegion();
            return MwAnswerValue(out, region ? region->Exponent : 0.0f);
        }
        case mClearRGB:
        case mClearAlpha: {
            // With no clear payload, the bytes stay zero and read as black with alpha 0.
            u8 bytes[4] = {};
            if (const u32* packed = GetClearColor())
                Unpack(*packed, bytes);
            if (member.MemberId == mClearAlpha)
                return MwAnswerValue(out, FromByte(bytes[3]));
            return AnswerStruct(member, path, out, ByteColor(bytes));
        }
        case mRender:
        case mShader: {
            CMwNod* nod = PayloadNod(member.MemberId);
            if (path->HasCurrent())
                return nod ? nod->GetParam(path, out) : u32(MwParam_NotFound);
            out->Value = nod;
            return MwParam_Ok;
        }
        default:
            return MwParam_NotFound;
    }
}

CMwNod* CPlugBitmap::PayloadNod(u32 memberId) {
    // Null unless the payload is of the matching kind.
    if (memberId == mRender)
        return GetRender();
    return memberId == mShader ? GetShaderPayload() : nullptr;
}

u32 CPlugBitmap::SetPayloadMember(u32 memberId, CMwMemberPath* path, const void* value) {
    CMwNod* current = PayloadNod(memberId);
    // Without a current render or shader payload, the member cannot be set; the pixel update must
    // select that kind first.
    if (!current)
        return MwParam_NotFound;
    // A path that goes on sets a member inside the current payload.
    if (path->HasCurrent())
        return current->SetParam(path, value);
    auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
    if (nod == current)
        return MwParam_Ok;
    const u32 classId =
        memberId == mRender ? CPlugBitmapRender::s_ClassId : CPlugBitmapShader::s_ClassId;
    if (!nod || !nod->IsKindOf(classId))
        return MwParam_NotFound;
    if (memberId == mRender) {
        // Only a render of another kind takes the place, with the current settings.
        auto* render = static_cast<CPlugBitmapRender*>(nod);
        const u32 kind = render->GetRenderKind();
        // A render of kind 5, or of the current render's kind, is refused.
        if (kind == 5 || kind == GetRender()->GetRenderKind())
            return MwParam_NotFound;
        // The new render takes over the current settings before SetPixelUpdate replaces the
        // payload; that call also cuts a clear chain leading back here.
        render->CopyRenderSettings(*GetRender());
        SetPixelUpdate(PixelUpdateRender, render);
        return MwParam_Ok;
    }
    // The new payload takes its reference before the old one gives its back.
    CPlugBitmapShader* old = GetShaderPayload();
    auto* shader = static_cast<CPlugBitmapShader*>(nod);
    shader->AddRef();
    // The old shader forgets this bitmap only if it still names it as its container.
    if (old->GetContainer() == this)
        old->SetContainer(nullptr);
    m_Payload = shader;
    shader->SetContainer(this);
    old->Release();
    SetDirty(true);
    return MwParam_Ok;
}

// Each mode is taken only under its usage rule: render, shader and clear need a render usage,
// dynamic specular needs Color usage, and shader and dynamic specular need a 2D bitmap. A refused
// mode is silently dropped, and Ok is still returned.
u32 CPlugBitmap::SetPixelUpdateMember(u32 mode) {
    const u32 kind = GetPixelUpdateKind();
    const bool cube = GetFlag(mIsCubeMap);
    switch (mode) {
        case RenderNone:
            // Copy, blend and video kinds are not ended by None.
            if (kind == PixelUpdateRender || kind == PixelUpdateShader ||
                kind == PixelUpdateDynaSpecular || kind == PixelUpdateClear)
                SetPixelUpdate(PixelUpdateNone);
            break;
        case RenderRender:
            if (HasRenderUsage())
                SetPixelUpdate(PixelUpdateRender);
            break;
        case RenderShader:
            if (HasRenderUsage() && !cube)
                SetPixelUpdate(PixelUpdateShader);
            break;
        case RenderDynaSpecular:
            if (GetUsage() == Color && !cube)
                SetPixelUpdate(PixelUpdateDynaSpecular);
            break;
        case RenderClear:
            if (HasRenderUsage())
                SetPixelUpdate(PixelUpdateClear);
            break;
        default:
            // Values past the enumeration are ignored.
            break;
    }
    return MwParam_Ok;
}

u32 CPlugBitmap::SetImageMember(CMwMemberPath* path, const void* value) {
    if (path->HasCurrent()) {
        if (!m_Image)
            return MwParam_NotFound;
        // The image's ReGenerate reloads it: the usage rules then run again.
        bool regenerate = false;
        // Only a first path item naming the ReGenerate member counts as a regenerate.
        if (path->m_Current == 0 && path->GetCurrentKind() == MwPathItem_Member) {
            const auto* next = reinterpret_cast<const CMwMemberInfo*>(path->m_Values[0]);
            regenerate = next && next->MemberId == CPlugFile::s_ReGenerateMemberId;
        }
        // The local reference keeps the image alive during SetParam. The usage rules run again
        // only on success, and only if the same image is still in place.
        const CMwNodRef held(m_Image);
        const u32 result = m_Image->SetParam(path, value);
        if (regenerate && result == MwParam_Ok && held.Get() == m_Image)
            UpdateFromImage();
        return result;
    }
    auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
    // A nod that is not an image is refused. A null one reaches SetImage, which logs and keeps the
    // image, so the call answers not found.
    if (nod && !nod->IsKindOf(CPlugFileImg::s_ClassId))
        return MwParam_NotFound;
    SetImage(static_cast<CPlugFileImg*>(nod));
    return nod ? MwParam_Ok : MwParam_NotFound;
}

u32 CPlugBitmap::SetOwnMember(CMwMemberInfo& member, CMwMemberPath* path, const void* value) {
    // A null value is refused, except for the nod members, where null is a value in its own right.
    if (!value && member.MemberId != mImage && member.MemberId != mRender &&
        member.MemberId != mShader)
        return MwParam_NotFound;
    if (const MwBitField* field = kFlagMembers.Find(member.MemberId)) {
        // Flag values are read as four bytes whatever the row's width.
        const u32 v = ReadU32(value);
        switch (field->Rule) {
            case kRuleUsage:
                return SetUsage(v) ? MwParam_Ok : MwParam_NotFound;
            case kRuleLowerAlpha:
                MwSetBitField(m_Flags, *field, v);
                // Clearing lower alpha sets one-bit alpha again, under the same conditions
                // UpdateFromImage uses.
                if (v == 0 && m_Image && m_Image->IsOneBitAlpha() && !GetFlag(mIgnoreImageAlpha01))
                    SetFlagMember(mIsOneBitAlpha, 1);
                SetDirty(true);
                return MwParam_Ok;
            default:
                MwSetBitField(m_Flags, *field, v);
                if (field->Rule != kRuleStored)
                    SetDirty(true);
                if (field->Rule == kRuleDirtyAndDrop)
                    DropPreparedPixels();
                return MwParam_Ok;
        }
    }
    u32 result = MwParam_NotFound;
    switch (member.MemberId) {
        case mAtlasCountUs:
        case mAtlasCountVs: {
            u32 index = 0;
            // The atlas entry index is taken from the path; no index, or one past the list, is not
            // found.
            if (!path->TakeIndex(&index) || index >= m_AtlasEntries.m_Count)
                return MwParam_NotFound;
            u16& count = member.MemberId == mAtlasCountUs ? m_AtlasEntries[index].CountU
                                                          : m_AtlasEntries[index].CountV;
            // Truncated to 16 bits, so 70000 is stored as 4464. This write returns at once and
            // raises no dirty flag.
            count = u16(ReadU32(value));
            return MwParam_Ok;
        }
        case mBorderRGB:
            result = SetByteColor(member, path, value, m_BorderColor);
            break;
        case mBorderAlpha:
            result = SetByteReal(member, path, value, &m_BorderColor[3]);
            break;
        case mMipMapLowerAlpha:
            result = member.Param->Set(&m_MipMapLowerAlpha, path, value);
            break;
        case mBumpScaleFactor:
            result = member.Param->Set(&m_BumpScaleFactor, path, value);
            break;
        case mBumpScaleMipLevel:
            result = member.Param->Set(&m_BumpScaleMipLevel, path, value);
            break;
        case mImage:
            return SetImageMember(path, value);
        case mPixelUpdate:
            return SetPixelUpdateMember(ReadU32(value));
        case mSpecularRGB:
        case mSpecularExp: {
            DynaSpecularRegion* region = SingleSpecularRegion();
            if (!region)
                return MwParam_NotFound;
            if (member.MemberId == mSpecularRGB)
                return member.Param->Set(&region->Color, path, value);
            return member.Param->Set(&region->Exponent, path, value);
        }
        case mClearRGB:
        case mClearAlpha: {
            u32* packed = GetClearColor();
            if (!packed)
                return MwParam_NotFound;
            u8 bytes[4];
            // The packed clear colour is unpacked, one part is changed and the result is packed
            // back.
            Unpack(*packed, bytes);
            result = member.MemberId == mClearRGB ? SetByteColor(member, path, value, bytes)
                                                  : SetByteReal(member, path, value, &bytes[3]);
            *packed = Pack(bytes);
            break;
        }
        case mRender:
        case mShader:
            return SetPayloadMember(member.MemberId, path, value);
        default:
            return MwParam_NotFound;
    }
    // Only the members that fall through to here raise the dirty flag, and only on success.
    if (result == MwParam_Ok)
        SetDirty(true);
    return result;
}

u32 CPlugBitmap::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    // The lambda answers only this class's ids; any other id is left to the base class through
    // MwNotOwnMember.
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (!IsOwnMember(member.MemberId))
            return MwNotOwnMember;
        return GetOwnMember(member, path, out);
    });
}

u32 CPlugBitmap::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (!IsOwnMember(member.MemberId))
            return MwNotOwnMember;
        return SetOwnMember(member, path, value);
    });
}

u32 CPlugBitmap::AddParamVirtual(CMwMemberPath* path, const void* value) {
    return MwAddParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Only the image, render and shader members take adds, and only into a path going further
        // inside them.
        if (member.MemberId != mImage && member.MemberId != mRender && member.MemberId != mShader)
            return MwNotOwnMember;
        CMwNod* nod = member.MemberId == mImage ? m_Image : PayloadNod(member.MemberId);
        if (!nod || !path->HasCurrent())
            return MwParam_NotFound;
        return nod->AddParam(path, value);
    });
}

u32 CPlugBitmap::SubParamVirtual(CMwMemberPath* path, const void* value) {
    // As for adds: only the three nod members, and only with a path going further inside them.
    return MwSubParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mImage && member.MemberId != mRender && member.MemberId != mShader)
            return MwNotOwnMember;
        CMwNod* nod = member.MemberId == mImage ? m_Image : PayloadNod(member.MemberId);
        if (!nod || !path->HasCurrent())
            return MwParam_NotFound;
        return nod->SubParam(path, value);
    });
}
