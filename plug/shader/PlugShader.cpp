/*
 * Keeps a shader's render state packed into four flag words (render, receive, requirement and
 * view) and exposes each field as a named member through kFlagMembers and the virtual parameter
 * methods; setters mark the shader through SetDirty, which tells the one global change listener
 * only when a clean shader becomes dirty. Loading turns many stored chunk forms into today's
 * words, reads the held nods (function, passes, wire layer, companion shaders) and rebuilds
 * derived bits in OnAfterLoad, after which parameter-set records override flags and attach
 * functions. CPlugShaderGeneric adds a lighting block whose switches and colours decide its
 * lighting kind and its vertex requirements. CPlugShaderApply adds blend factors, an alpha test
 * and a list of bitmap layers, which its parameter-set step extends with shadow and projector
 * maps, trims per render path and binds to the pixel programs' samplers.
 */
#include "plug/shader/PlugShader.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwBitFieldMember.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugBitmapMembers.h"
#include "plug/func/FuncShader.h"
#include "plug/func/FuncShaderLayerUV.h"
#include "plug/gpu/PlugFileHlsl.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/shader/RenderPathId.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFidFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// The member ids, in table order.
enum : u32 {
    // The ids run on from the class id in the order CPLUGSHADER_MEMBERS lists them;
    // GetParamVirtual relies on mShadowRecvGrp0 to mShadowRecvGrp3 being consecutive.
    mIsDoubleSided = CPlugShader::s_ClassId,
    mBiasZ,
    mFillMode,
    mShadowRecvGrp0,
    mShadowRecvGrp1,
    mShadowRecvGrp2,
    mShadowRecvGrp3,
    mShadowMPassEnable,
    mShadowDepthBiasExtra,
    mProjectorReceiver,
    mStaticLighting,
    mIsFogEyeZEnable,
    mIsFogPlaneEnable,
    mTransTreeMip,
    mTexCoordCount,
    mGReqColor0,
    mGReqNormal,
    mGReqTangentU,
    mGReqTangentV,
    mIsTranslucent,
    mIsAlphaBlended,
    mAlpha01SoftEdges,
    mLightMapQuality,
    mFuncShader,
    mPasses,
    mSolidWiredApply,
    mVIdReflected,
    mVIdReflectMirror,
    mVIdRefracted,
    mVIdViewDepBump,
    mVIdViewDepFoam,
    mVIdOnlyRefracted,
    mVIdHideWhenUnderground,
    mVIdHideWhenOverground,
    mVIdHideAlways,
    mVIdViewDepWindIntens,
    mVIdBackground,
    mSortCustom,
    mSortPosition,
    mSortIndex,
    mSortZTest,
    mSortZWrite,
    mComputeFillValue,
    mFillValue,
    mFillValueTime,
    mShaderCustom_DepthToAlpha,
    mShaderCustom_GlowInput,
    mEnd
};
// Adding or dropping a member without changing this count fails the build.
static_assert(mEnd - mIsDoubleSided == 47);

// The flag words as the bit-field table numbers them.
enum EWord : u8 { kRender, kReceive, kRequirement, kView, kWordCount };

// What a flag member's write does after storing the bits.
enum ERule : u32 {
    // A kRuleNone write only stores the bits with no dirty mark, so the shadow groups, view flags
    // and sort fields change without the change listener hearing of it.
    kRuleNone,
    // SetDirty (1, 1).
    kRuleDirty,
    // UpdateBlendFlags, then SetDirty (1, 1).
    kRuleFog,
    // Read only.
    kRuleReadOnly,
};

// The word column indexes the four-word array that GetParamVirtual and SetFlagMember build from
// m_RenderFlags, m_ReceiveFlags, m_RequirementFlags and m_ViewFlags. Each shadow group is one bit
// of the receive word, 4 to 7. BiasZ and SortIndex are absent because their writes clamp and
// SortIndex reads signed, so they have cases of their own; FillMode is here but SetFlagMember
// sends it to SetFillMode.
constexpr auto kFlagMembers = MwBitFieldTable<CPlugShader::s_ClassId, kWordCount>({
    // member id, word, first bit, width, largest value, rule
    {mIsDoubleSided, kRender, 10, 1, 1, kRuleDirty},
    {mFillMode, kRender, 0, 2, 3, kRuleNone},
    {mShadowRecvGrp0, kReceive, 4, 1, 1, kRuleNone},
    {mShadowRecvGrp1, kReceive, 5, 1, 1, kRuleNone},
    {mShadowRecvGrp2, kReceive, 6, 1, 1, kRuleNone},
    {mShadowRecvGrp3, kReceive, 7, 1, 1, kRuleNone},
    {mShadowMPassEnable, kRender, 11, 1, 1, kRuleNone},
    {mShadowDepthBiasExtra, kReceive, 16, 1, 1, kRuleNone},
    {mProjectorReceiver, kRender, 12, 1, 1, kRuleDirty},
    {mStaticLighting, kRender, 15, 1, 1, kRuleDirty},
    {mIsFogEyeZEnable, kRender, 13, 1, 1, kRuleFog},
    {mIsFogPlaneEnable, kRender, 14, 1, 1, kRuleFog},
    {mTransTreeMip, kRender, 9, 1, 1, kRuleDirty},
    {mTexCoordCount, kReceive, 0, 4, 15, kRuleReadOnly},
    {mGReqColor0, kRequirement, 9, 1, 1, kRuleReadOnly},
    {mGReqNormal, kRequirement, 6, 1, 1, kRuleReadOnly},
    {mGReqTangentU, kRequirement, 27, 1, 1, kRuleReadOnly},
    {mGReqTangentV, kRequirement, 29, 1, 1, kRuleReadOnly},
    {mIsTranslucent, kRender, 7, 1, 1, kRuleReadOnly},
    {mIsAlphaBlended, kRender, 8, 1, 1, kRuleReadOnly},
    {mAlpha01SoftEdges, kRender, 31, 1, 1, kRuleDirty},
    {mVIdReflected, kView, 0, 1, 1, kRuleNone},
    {mVIdReflectMirror, kView, 1, 1, 1, kRuleNone},
    {mVIdRefracted, kView, 2, 1, 1, kRuleNone},
    {mVIdViewDepBump, kView, 3, 1, 1, kRuleNone},
    {mVIdViewDepFoam, kView, 4, 1, 1, kRuleNone},
    {mVIdOnlyRefracted, kView, 5, 1, 1, kRuleNone},
    {mVIdHideWhenUnderground, kView, 6, 1, 1, kRuleNone},
    {mVIdHideWhenOverground, kView, 7, 1, 1, kRuleNone},
    {mVIdHideAlways, kView, 8, 1, 1, kRuleNone},
    {mVIdViewDepWindIntens, kView, 9, 1, 1, kRuleNone},
    {mVIdBackground, kView, 10, 1, 1, kRuleNone},
    {mSortCustom, kRender, 18, 1, 1, kRuleNone},
    {mSortPosition, kRender, 26, 2, 3, kRuleNone},
    {mSortZTest, kRender, 28, 1, 1, kRuleNone},
    {mSortZWrite, kRender, 29, 1, 1, kRuleNone},
});

// The short member list.
constexpr u32 kAuxMembers[] = {mIsDoubleSided, mBiasZ};

// Indexed by the two-bit field values, so each list has exactly four names, for 0 to 3.
constexpr const char* kFillModeNames[] = {"Solid", "Wired", "LineWired", "SolidWired"};
constexpr const char* kSortPositionNames[] = {"Beginning", "BeforeAlpha01", "BeforeTrans",
                                              "Ending"};

} // namespace

// MW_VIRTUAL members have no storage of their own here: the Get, Set, Add and SubParamVirtual
// methods below answer them by member id.
#define CPLUGSHADER_MEMBERS(X)                                                                     \
    X(Bool, mIsDoubleSided, "IsDoubleSided", MW_VIRTUAL(""), "DblSided", 0x33, 0x380)              \
    X(Natural, mBiasZ, "BiasZ", MW_VIRTUAL(""), "BiasZ", 0x33, 0x380)                              \
    X(Enum, mFillMode, "FillMode", MW_VIRTUAL(""), "FillMode", 0x33, 0x380, "", kFillModeNames)    \
    X(Bool, mShadowRecvGrp0, "ShadowRecvGrp0", MW_VIRTUAL(""), "Shadow RcvGrp0", 0x33, 0x380)      \
    X(Bool, mShadowRecvGrp1, "ShadowRecvGrp1", MW_VIRTUAL(""), "Shadow RcvGrp1", 0x33, 0x380)      \
    X(Bool, mShadowRecvGrp2, "ShadowRecvGrp2", MW_VIRTUAL(""), "Shadow RcvGrp2", 0x33, 0x380)      \
    X(Bool, mShadowRecvGrp3, "ShadowRecvGrp3", MW_VIRTUAL(""), "Shadow RcvGrp3", 0x33, 0x380)      \
    X(Bool, mShadowMPassEnable, "ShadowMPassEnable", MW_VIRTUAL(""), "Shadow MPass", 0x33, 0x380)  \
    X(Bool, mShadowDepthBiasExtra, "ShadowDepthBiasExtra", MW_VIRTUAL(""),                         \
      "Shadow DepthBiasExtra", 0x33, 0x380)                                                        \
    X(Bool, mProjectorReceiver, "ProjectorReceiver", MW_VIRTUAL(""), "Project Receiver", 0x33,     \
      0x380)                                                                                       \
    X(Bool, mStaticLighting, "StaticLighting", MW_VIRTUAL(""), "StaticLighting", 0x33, 0x380)      \
    X(Bool, mIsFogEyeZEnable, "IsFogEyeZEnable", MW_VIRTUAL(""), "FogEyeZ", 0x33, 0x380)           \
    X(Bool, mIsFogPlaneEnable, "IsFogPlaneEnable", MW_VIRTUAL(""), "FogPlane", 0x33, 0x380)        \
    X(Bool, mTransTreeMip, "TransTreeMip", MW_VIRTUAL(""), "TransTreeMip", 0x33, 0x380)            \
    X(Natural, mTexCoordCount, "TexCoordCount", MW_VIRTUAL(""), "TexCoord Cnt", 0x11, 0x380)       \
    X(Bool, mGReqColor0, "GReqColor0", MW_VIRTUAL(""), "Vert.Color0", 0x11, 0x380)                 \
    X(Bool, mGReqNormal, "GReqNormal", MW_VIRTUAL(""), "Vert.Normal", 0x11, 0x380)                 \
    X(Bool, mGReqTangentU, "GReqTangentU", MW_VIRTUAL(""), "Vert.TangentU", 0x11, 0x380)           \
    X(Bool, mGReqTangentV, "GReqTangentV", MW_VIRTUAL(""), "Vert.TangentV", 0x11, 0x380)           \
    X(Bool, mIsTranslucent, "IsTranslucent", MW_VIRTUAL(""), "Translucent", 0x11, 0x380)           \
    X(Bool, mIsAlphaBlended, "IsAlphaBlended", MW_VIRTUAL(""), "AlphaBlended", 0x11, 0x380)        \
    X(Bool, mAlpha01SoftEdges, "Alpha01SoftEdges", MW_VIRTUAL(""), "Alpha01SoftEdges", 0x33,       \
      0x380)                                                                                       \
    X(Real, mLightMapQuality, "LightMapQuality", MW_FIELD(m_LightMapQuality), "LightMapQuality",   \
      0x03, 0x380)                                                                                 \
    X(Class, mFuncShader, "FuncShader", MW_VIRTUAL(""), "FuncShader", 0xFF, 0x3FA0,                \
      &CFuncShader::s_ClassInfo, 1)                                                                \
    X(Buffer, mPasses, "Passes", MW_FIELD(m_Passes), "Passes", 0xE1, 0x3F82, MwType_Class, 0xF,    \
      "Pass", &CPlugShaderPass::s_ClassInfo)                                                       \
    X(Class, mSolidWiredApply, "SolidWiredApply", MW_FIELD(m_SolidWiredApply), "SolidWiredApply",  \
      0x23, 0x3FA0, &CPlugBitmapApply::s_ClassInfo, 1)                                             \
    X(Bool, mVIdReflected, "VIdReflected", MW_VIRTUAL(""), "Reflected", 0x33, 0x380)               \
    X(Bool, mVIdReflectMirror, "VIdReflectMirror", MW_VIRTUAL(""), "ReflectMirror", 0x33, 0x380)   \
    X(Bool, mVIdRefracted, "VIdRefracted", MW_VIRTUAL(""), "Refracted", 0x33, 0x380)               \
    X(Bool, mVIdViewDepBump, "VIdViewDepBump", MW_VIRTUAL(""), "ViewDepBump", 0x33, 0x380)         \
    X(Bool, mVIdViewDepFoam, "VIdViewDepFoam", MW_VIRTUAL(""), "ViewDepFoam", 0x33, 0x380)         \
    X(Bool, mVIdOnlyRefracted, "VIdOnlyRefracted", MW_VIRTUAL(""), "OnlyRefracted", 0x33, 0x380)   \
    X(Bool, mVIdHideWhenUnderground, "VIdHideWhenUnderground", MW_VIRTUAL(""),                     \
      "HideWhenUnderground", 0x33, 0x380)                                                          \
    X(Bool, mVIdHideWhenOverground, "VIdHideWhenOverground", MW_VIRTUAL(""), "HideWhenOverground", \
      0x33, 0x380)                                                                                 \
    X(Bool, mVIdHideAlways, "VIdHideAlways", MW_VIRTUAL(""), "HideAlways", 0x33, 0x380)            \
    X(Bool, mVIdViewDepWindIntens, "VIdViewDepWindIntens", MW_VIRTUAL(""), "ViewDepWindIntens",    \
      0x33, 0x380)                                                                                 \
    X(Bool, mVIdBackground, "VIdBackground", MW_VIRTUAL(""), "Background", 0x33, 0x380)            \
    X(Bool, mSortCustom, "SortCustom", MW_VIRTUAL(""), "SortCustom", 0x33, 0x380)                  \
    X(Enum, mSortPosition, "SortPosition", MW_VIRTUAL(""), "SortPosition", 0x33, 0x380, "",        \
      kSortPositionNames)                                                                          \
    X(Integer, mSortIndex, "SortIndex", MW_VIRTUAL(""), "SortIndex", 0x33, 0x380)                  \
    X(Bool, mSortZTest, "SortZTest", MW_VIRTUAL(""), "SortZTest", 0x33, 0x380)                     \
    X(Bool, mSortZWrite, "SortZWrite", MW_VIRTUAL(""), "SortZWrite", 0x33, 0x380)                  \
    X(Bool, mComputeFillValue, "ComputeFillValue", MW_VIRTUAL(""), "FillValue", 0x33, 0x380)       \
    X(RealRange, mFillValue, "FillValue", MW_VIRTUAL(""), "FillValue", 0x11, 0x380, 0.0f, 1.0f)    \
    X(Natural, mFillValueTime, "FillValueTime", MW_VIRTUAL(""), "FillVTime", 0x11, 0x380)          \
    X(Class, mShaderCustom_DepthToAlpha, "ShaderCustom_DepthToAlpha", MW_VIRTUAL(""),              \
      "DepthToAlpha", 0xFF, 0x3FA0, &CPlugShader::s_ClassInfo, 1)                                  \
    X(Class, mShaderCustom_GlowInput, "ShaderCustom_GlowInput", MW_VIRTUAL(""), "GlowInput", 0xFF, \
      0x3FA0, &CPlugShader::s_ClassInfo, 1)

#define CPLUGSHADER_CHUNKS(X)                                                                      \
    X(0x09002000, 1)                                                                               \
    X(0x09002001, 1)                                                                               \
    X(0x09002002, 1)                                                                               \
    X(0x09002003, 1)                                                                               \
    X(0x09002004, 1)                                                                               \
    X(0x09002005, 1)                                                                               \
    X(0x09002006, 1)                                                                               \
    X(0x09002007, 1)                                                                               \
    X(0x09002008, 1)                                                                               \
    X(0x09002009, 1)                                                                               \
    X(0x0900200A, 1)                                                                               \
    X(0x0900200B, 1)                                                                               \
    X(0x0900200C, 1)                                                                               \
    X(0x0900200D, 1)                                                                               \
    X(0x0900200E, 3)                                                                               \
    X(0x0900200F, 1)                                                                               \
    X(0x09002010, 1)                                                                               \
    X(0x09002011, 1)                                                                               \
    X(0x09002012, 1)                                                                               \
    X(0x09002013, 1)                                                                               \
    X(0x09002014, 1)                                                                               \
    X(0x09002015, 3)

// No factory is given, unlike CPlugShaderApply, which passes MwFactory.
MW_DEFINE_CLASS(CPlugShader, nullptr, CPLUGSHADER_MEMBERS, CPLUGSHADER_CHUNKS);

namespace {

// One listener for every shader, set through SetChangeListener; while it is null, dirty changes
// tell no one.
constinit CPlugShaderChangeListener* s_ChangeListener = nullptr;

// A bit field of a word: its first bit and width.
struct SBits {
    u32 First;
    u32 Width;
    // Width 32 is handled apart because shifting 1u by 32 is undefined. Example: kBiasZ {2, 5}
    // gives 0x1F << 2 = 0x7C.
    constexpr u32 Mask() const { return (Width == 32 ? ~0u : (1u << Width) - 1) << First; }
};

constexpr u32 Get(u32 word, SBits bits) {
    return (word & bits.Mask()) >> bits.First;
}
constexpr u32 Bit(u32 word, u32 bit) {
    return (word >> bit) & 1;
}
// The value is masked after the shift, so bits past the width are dropped: Put(w, kFillMode, 5)
// stores 1. A bool value stores 0 or 1.
void Put(u32& word, SBits bits, u32 value) {
    word = (word & ~bits.Mask()) | ((value << bits.First) & bits.Mask());
}

// The render word's fields.
constexpr SBits kFillMode{0, 2};
constexpr SBits kBiasZ{2, 5};
constexpr SBits kTransTreeMip{9, 1};
constexpr SBits kDoubleSided{10, 1};
constexpr SBits kShadowMPass{11, 1};
constexpr SBits kProjectorReceiver{12, 1};
constexpr SBits kFogEyeZ{13, 1};
constexpr SBits kFogPlane{14, 1};
constexpr SBits kSortCustom{18, 1};
// Seven bits in two's complement: GetSortIndex sign-extends them and SetSortIndex keeps them
// within -63 to 63.
constexpr SBits kSortIndex{19, 7};
constexpr SBits kSortPosition{26, 2};
constexpr SBits kSortZTest{28, 1};
constexpr SBits kSortZWrite{29, 1};
constexpr SBits kAlpha01SoftEdges{31, 1};
// The receive word's twelve shadow groups.
constexpr SBits kShadowGroups{4, 12};

// A flag word is its four little-endian bytes, in text archives too.
u32 ReadRawWord(CClassicArchive& archive) {
    // The bytes are put together by hand, so the word reads the same whatever the host's byte
    // order.
    u8 b[4];
    archive.ReadRaw(b, 4);
    return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
}

void WriteRawWord(CClassicArchive& archive, u32 word) {
    const u8 b[4] = {u8(word), u8(word >> 8), u8(word >> 16), u8(word >> 24)};
    archive.WriteRaw(b, 4);
}

// A reference the current form no longer holds: read and let go with the load.
void DropNodRef(CClassicArchive& archive) {
    // ArchiveNodRef gets a null nod to fill, and what it reads is left with the archive: no
    // reference is taken here, and writing stores a null reference.
    CMwNod* nod = nullptr;
    archive.ArchiveNodRef(nod);
}

// What an old word says beside the render word: whether the shader receives shadows, and only
// from the first group.
struct SReceiver {
    // Receiver is the old receive bit; Single is set only by forms that name the first group
    // alone.
    u32 Receiver = 0;
    u32 Single = 0;
};

// The fields the oldest forms share (A, and the first word of F and G).
SReceiver DecodeA(u32& render, u32 w) {
    Put(render, kFillMode, Get(w, {0, 2}));
    Put(render, kBiasZ, Get(w, {2, 5}));
    Put(render, kDoubleSided, Bit(w, 11));
    Put(render, kProjectorReceiver, Bit(w, 13));
    Put(render, kSortCustom, Bit(w, 17));
    // The six stored bits land in the seven-bit field with bit 6 clear, so they always read back
    // as 0 to 63: a stored 0x3F reads as 63, never -1.
    Put(render, kSortIndex, Get(w, {18, 6}));
    Put(render, kSortPosition, Get(w, {24, 2}));
    Put(render, kSortZTest, Bit(w, 26));
    Put(render, kSortZWrite, Bit(w, 27));
    Put(render, kFogEyeZ, Bit(w, 28));
    Put(render, kFogPlane, Bit(w, 29));
    // These forms have no bit for ShadowMPassEnable or Alpha01SoftEdges; both are turned on.
    Put(render, kShadowMPass, 1);
    Put(render, kAlpha01SoftEdges, 1);
    return {Bit(w, 12), 0};
}

SReceiver DecodeB(u32& render, u32 first, u32 second) {
    Put(render, kFillMode, Get(first, {0, 2}));
    // The bias and flags come from the second word; the sort fields, TransTreeMip and the z bits
    // are not in this form and keep what the render word held before the read.
    Put(render, kBiasZ, Get(second, {0, 5}));
    // One bit of the second word, when set, turns both fogs off.
    Put(render, kFogEyeZ, !Bit(second, 8));
    Put(render, kFogPlane, !Bit(second, 8));
    Put(render, kDoubleSided, Bit(second, 12));
    Put(render, kProjectorReceiver, Bit(second, 14));
    return {Bit(second, 13), 0};
}

SReceiver DecodeC(u32& render, u32 w) {
    Put(render, kFillMode, Get(w, {0, 2}));
    const u32 bias = Get(w, {2, 8});
    // Eight stored bits: 255 becomes 31, the largest five-bit bias, and anything else above 16 is
    // capped at 16, so 200 gives 16 and 12 stays 12.
    Put(render, kBiasZ, bias == 255 ? 31 : bias > 16 ? 16 : bias);
    Put(render, kFogEyeZ, !Bit(w, 10));
    Put(render, kFogPlane, !Bit(w, 10));
    Put(render, kDoubleSided, Bit(w, 14));
    Put(render, kProjectorReceiver, Bit(w, 16));
    // Stored inverted: a set bit 20 means no custom sort.
    Put(render, kSortCustom, !Bit(w, 20));
    Put(render, kSortIndex, Get(w, {21, 7}));
    // One bit only, so the position is 0 or 1 until RemapSortPosition moves a custom 1 to 2.
    Put(render, kSortPosition, Bit(w, 29));
    return {Bit(w, 15), 0};
}

SReceiver DecodeD(u32& render, u32 w) {
    Put(render, kFillMode, Get(w, {0, 2}));
    const u32 bias = Get(w, {2, 5});
    // Five bits capped at 16: a stored 20 gives 16.
    Put(render, kBiasZ, bias > 16 ? 16 : bias);
    Put(render, kDoubleSided, Bit(w, 11));
    Put(render, kProjectorReceiver, Bit(w, 13));
    Put(render, kSortCustom, !Bit(w, 17));
    Put(render, kSortIndex, Get(w, {18, 7}));
    Put(render, kSortPosition, Bit(w, 26));
    Put(render, kFogEyeZ, Bit(w, 27));
    Put(render, kFogPlane, Bit(w, 28));
    return {Bit(w, 12), 0};
}

// Form H is close to today's render word, but sort custom sits at bit 19 and the sort index is six
// bits at 20 to 25 instead of seven from 19; ShadowMPassEnable comes from bit 4 of the second
// word, the receiver from bit 11 and the first-group-only bit from bit 15.
SReceiver DecodeH(u32& render, u32 first, u32 second) {
    Put(render, kFillMode, Get(first, {0, 2}));
    Put(render, kBiasZ, Get(first, {2, 5}));
    Put(render, kTransTreeMip, Bit(first, 9));
    Put(render, kDoubleSided, Bit(first, 10));
    Put(render, kProjectorReceiver, Bit(first, 12));
    Put(render, kFogEyeZ, Bit(first, 13));
    Put(render, kFogPlane, Bit(first, 14));
    Put(render, kSortCustom, Bit(first, 19));
    Put(render, kSortIndex, Get(first, {20, 6}));
    Put(render, kSortPosition, Get(first, {26, 2}));
    Put(render, kSortZTest, Bit(first, 28));
    Put(render, kSortZWrite, Bit(first, 29));
    Put(render, kAlpha01SoftEdges, Bit(first, 31));
    Put(render, kShadowMPass, Bit(second, 4));
    return {Bit(first, 11), Bit(first, 15)};
}

// The forms A to D know neither TransTreeMip, ShadowMPassEnable nor Alpha01SoftEdges, nor
// view-dependent visibility.
void ForceAsA(u32& render, u16& view) {
    // Called after each A to D decode, so those forms always load with TransTreeMip off,
    // ShadowMPassEnable and Alpha01SoftEdges on and every view flag clear.
    Put(render, kTransTreeMip, 0);
    Put(render, kShadowMPass, 1);
    Put(render, kAlpha01SoftEdges, 1);
    view = 0;
}

// The custom sort positions of the old forms, moved to today's.
void RemapSortPosition(u32& render) {
    // A non-custom sort keeps its position. A custom 0 stays, 1 becomes 2 and 2 or 3 becomes 3, so
    // no old form loads with position 1, BeforeAlpha01.
    if (!Get(render, kSortCustom))
        return;
    const u32 position = Get(render, kSortPosition);
    if (position != 0)
        Put(render, kSortPosition, position == 1 ? 2 : 3);
}

} // namespace

void CPlugShader::SetChangeListener(CPlugShaderChangeListener* listener) {
    s_ChangeListener = listener;
}

CPlugShaderChangeListener* CPlugShader::GetChangeListener() {
    return s_ChangeListener;
}

// Static, so it answers a null shader too: 1. Each pass whose pixel program is a CPlugFileGPUP can
// raise the count to that program's outputs: passes with 2 and 4 outputs give 4.
u32 CPlugShader::GetColorOutputCount(CPlugShader* shader) {
    // A shader without passes writes its one colour.
    u32 count = 1;
    for (u32 i = 0; shader && i < shader->GetPassCount(); ++i) {
        // A list item can be emptied through the Passes member.
        const CPlugShaderPass* pass = shader->GetPass(i);
        CPlugFileGPU* program = pass ? pass->GetProgram(CPlugShaderPass::Pixel) : nullptr;
        if (program && program->IsKindOf(CPlugFileGPUP::s_ClassId))
            count = std::max(count, static_cast<CPlugFileGPUP*>(program)->GetColorOutputCount());
    }
    return count;
}

// The second dirty bit follows secondDirty on every call. The main bit only moves on a change and
// the listener hears only the clean-to-dirty one, so repeated SetDirty(1, 1) calls notify once
// until something lowers the bit with SetDirty(0, ...).
void CPlugShader::SetDirty(u32 dirty, u32 secondDirty) {
    m_RenderFlags =
        secondDirty ? m_RenderFlags | s_SecondDirtyBit : m_RenderFlags & ~s_SecondDirtyBit;
    const bool wanted = dirty != 0;
    if (IsDirty() == wanted)
        return;
    if (!wanted) {
        m_RenderFlags &= ~s_DirtyBit;
        return;
    }
    m_RenderFlags |= s_DirtyBit;
    if (s_ChangeListener)
        s_ChangeListener->OnShaderDirty(this);
}

// Reading and writing share this one sequence, so the stored order is the same both ways: render
// word, receive word, quality, a null reference and the view flags.
void CPlugShader::ArchiveCurrentFlags(CClassicArchive& archive) {
    if (archive.m_Writing) {
        WriteRawWord(archive, m_RenderFlags);
        WriteRawWord(archive, m_ReceiveFlags);
    } else {
        m_RenderFlags = ReadRawWord(archive);
        m_ReceiveFlags = ReadRawWord(archive);
    }
    archive.SerializeFloats(&m_LightMapQuality, 1);
    // Written as none; one read here is not kept.
    DropNodRef(archive);
    archive.SerializeShorts(&m_ViewFlags, 1);
}

// The words start from their current values, so fields an old form lacks keep what the shader
// held. After the per-form decode, forms that carry only a receiver bit rewrite the twelve shadow
// groups, and every form has its custom sort position moved by RemapSortPosition before the words
// are stored.
void CPlugShader::ReadOldFlags(CClassicArchive& archive, u32 chunkId) {
    u32 render = m_RenderFlags;
    u16 view = m_ViewFlags;
    SReceiver receiver;
    // Forms that store the receive word, or none of it, clear this so the shadow groups are left
    // as they are.
    bool receiverStep = true;
    const u32 first = ReadRawWord(archive);
    switch (chunkId) {
        case 0x09002000:
        case 0x0900200A:
            // Only 0x09002000 stores the lightmap quality after the word; 0x0900200A is the word
            // alone.
            if (chunkId == 0x09002000)
                archive.ReadFloats(&m_LightMapQuality, 1);
            receiver = DecodeA(render, first);
            ForceAsA(render, view);
            break;
        case 0x09002005:
            receiver = DecodeB(render, first, ReadRawWord(archive));
            ForceAsA(render, view);
            break;
        case 0x09002008:
            receiver = DecodeC(render, first);
            ForceAsA(render, view);
            break;
        case 0x09002009:
            receiver = DecodeD(render, first);
            ForceAsA(render, view);
            break;
        case 0x0900200B:
            // The second word is read to keep the archive in step and then dropped; the first is
            // today's render word, except that TransTreeMip, unknown to this form, is cleared and
            // ShadowMPassEnable is forced on.
            ReadRawWord(archive);
            archive.ReadFloats(&m_LightMapQuality, 1);
            render = first;
            Put(render, kTransTreeMip, 0);
            Put(render, kShadowMPass, 1);
            view = 0;
            receiverStep = false;
            break;
        case 0x0900200C:
            archive.ReadFloats(&m_LightMapQuality, 1);
            // As 0x0900200B, but with a dropped reference in place of a second word and
            // TransTreeMip kept from the word.
            DropNodRef(archive);
            render = first;
            Put(render, kShadowMPass, 1);
            view = 0;
            receiverStep = false;
            break;
        case 0x09002014:
            // Today's words, with the old sort positions.
            m_ReceiveFlags = ReadRawWord(archive);
            archive.ReadFloats(&m_LightMapQuality, 1);
            DropNodRef(archive);
            archive.ReadShorts(&view, 1);
            render = first;
            receiverStep = false;
            break;
        // ArchiveChunk sends only 0x0900200D, 0x0900200F and 0x09002010 to 0x09002013 here.
        default: {
            // 0x0900200D to 0x09002013: two words, the quality and a dropped reference; from
            // 0x09002010 on, the view flags follow.
            const u32 second = ReadRawWord(archive);
            archive.ReadFloats(&m_LightMapQuality, 1);
            DropNodRef(archive);
            if (chunkId >= 0x09002010)
                archive.ReadShorts(&view, 1);
            // 0x0900200D, 0x0900200F and 0x09002010.
            if (chunkId <= 0x09002010) {
                // F and G: the first word as A, with TransTreeMip of its own.
                receiver = DecodeA(render, first);
                Put(render, kTransTreeMip, Bit(first, 31));
                // 0x09002010 has its view flags in the short just read and a first-group-only bit
                // in the second word; 0x0900200F keeps its view flags in bits 1 to 16 of the
                // second word (a second word of 0x6 gives view 3) and 0x0900200D has none.
                if (chunkId == 0x09002010)
                    receiver.Single = Bit(second, 6);
                else
                    view = chunkId == 0x0900200D ? 0 : u16(Get(second, {1, 16}));
                break;
            }
            receiver = DecodeH(render, first, second);
            // 0x09002011 and 0x09002012 load with ShadowMPassEnable on; 0x09002013 keeps bit 4 of
            // its second word.
            if (chunkId <= 0x09002012)
                Put(render, kShadowMPass, 1);
            if (chunkId == 0x09002011)
                Put(render, kAlpha01SoftEdges, 1);
        }
    }
    // No receiver clears all twelve groups; a receiver gives 0xFFF, every group, or 1, the first
    // group alone, when Single is set.
    if (receiverStep)
        Put(m_ReceiveFlags, kShadowGroups,
            receiver.Receiver ? (receiver.Single ? 1u : 0xFFFu) : 0u);
    RemapSortPosition(render);
    m_RenderFlags = render;
    m_ViewFlags = view;
}

// The chunks of the first case have nothing read or written here. The old flag forms and
// s_OldNodsChunk are read only, so writing them stores nothing; s_NodsChunk and s_FlagsChunk are
// read and written through the same calls.
void CPlugShader::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09002001:
        case 0x09002002:
        case 0x09002003:
        case 0x09002004:
        case 0x09002006:
            break;
        case 0x09002000:
        case 0x09002005:
        case 0x09002008:
        case 0x09002009:
        case 0x0900200A:
        case 0x0900200B:
        case 0x0900200C:
        case 0x0900200D:
        case 0x0900200F:
        case 0x09002010:
        case 0x09002011:
        case 0x09002012:
        case 0x09002013:
        case 0x09002014:
            if (!archive.m_Writing)
                ReadOldFlags(archive, chunkId);
            break;
        case s_OldNodsChunk:
            if (!archive.m_Writing)
                ArchiveNods(archive);
            break;
        case s_NodsChunk:
            ArchiveNods(archive);
            ArchiveCompanions(archive);
            break;
        case s_FlagsChunk:
            ArchiveCurrentFlags(archive);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// ---------------------------------------------------------------------------------------------
// The function binding

PlugFuncShaderBinding::~PlugFuncShaderBinding() {
    // The states go before the function they belong to is released.
    DropStates();
    if (m_Func)
        m_Func->Release();
}

// Each pointer is nulled after its delete, so a second call deletes nothing.
void PlugFuncShaderBinding::DropStates() {
    delete m_State;
    m_State = nullptr;
    delete m_SecondState;
    m_SecondState = nullptr;
}

// Everything held is let go before observers hear s_ChangedMessage: fill values, the function
// binding, the wire layer, the companions and then the passes, which are detached from this shader
// first. The pass list's storage is freed last, once ReleasePasses has emptied it.
CPlugShader::~CPlugShader() {
    m_FillValue.reset();
    m_FuncShaderBinding.reset();
    m_SolidWiredApply.Set(nullptr);
    if (m_CustomShaders) {
        for (CMwNod*& slot : *m_CustomShaders)
            if (CMwNod* companion = std::exchange(slot, nullptr))
                companion->Release();
        m_CustomShaders.reset();
    }
    ReleasePasses();
    NotifyObservers(s_ChangedMessage, 0);
    m_Passes.FreeItems();
}

// A null function drops the whole binding, states included. A new binding takes a reference to the
// function. A replacement takes its reference before the old one is released, so passing the
// function already held keeps it alive; the first state goes with the old function while
// m_SecondState stays.
void CPlugShader::SetFuncShader(CFuncShader* func) {
    if (!func) {
        m_FuncShaderBinding.reset();
        return;
    }
    if (!m_FuncShaderBinding) {
        m_FuncShaderBinding = std::make_unique<PlugFuncShaderBinding>();
        func->AddRef();
        m_FuncShaderBinding->m_Func = func;
        return;
    }
    func->AddRef();
    CFuncShader* old = m_FuncShaderBinding->m_Func;
    m_FuncShaderBinding->m_Func = func;
    delete m_FuncShaderBinding->m_State;
    m_FuncShaderBinding->m_State = nullptr;
    if (old)
        old->Release();
}

// Only the first state goes; the function and m_SecondState stay.
void CPlugShader::DropFuncState() {
    if (!m_FuncShaderBinding)
        return;
    delete m_FuncShaderBinding->m_State;
    m_FuncShaderBinding->m_State = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Setters

void CPlugShader::SetFillMode(u32 mode) {
    // The mode is masked to two bits, so 5 sets 1. An unchanged mode returns with no dirty mark;
    // any mode other than SolidWired lets go of the wire layer, as OnAfterLoad also does.
    mode &= 3;
    if (mode == GetFillMode())
        return;
    m_RenderFlags = (m_RenderFlags & ~3u) | mode;
    if (mode != SolidWired)
        m_SolidWiredApply.Set(nullptr);
    SetDirty(1, 1);
}

// The low byte is kept and capped at 31 to fit five bits: 20 stays, 300 keeps 44 and becomes 31,
// but 256 keeps 0, which is why SetParamVirtual maps values above 255 to 31 first. The shader is
// marked dirty even when the bias does not change.
void CPlugShader::SetBiasZ(u32 value) {
    u32 bias = value & 0xFF;
    if (bias >= 32)
        bias = 31;
    Put(m_RenderFlags, kBiasZ, bias);
    SetDirty(1, 1);
}

// An unchanged flag returns with no dirty mark.
void CPlugShader::SetIsDoubleSided(bool flag) {
    if (flag == IsDoubleSided())
        return;
    Put(m_RenderFlags, kDoubleSided, flag);
    SetDirty(1, 1);
}

// Both switches are compared together, so the shader is marked dirty only when one of them
// changes.
void CPlugShaderGeneric::SetUseAmbientDiffuse(bool ambient, bool diffuse) {
    const u32 both = SPlugShaderLighting::s_UseAmbient | SPlugShaderLighting::s_UseDiffuse;
    const u32 wanted = (ambient ? SPlugShaderLighting::s_UseAmbient : 0) |
                       (diffuse ? SPlugShaderLighting::s_UseDiffuse : 0);
    if ((m_Lighting.m_Flags & both) == wanted)
        return;
    m_Lighting.m_Flags = (m_Lighting.m_Flags & ~both) | wanted;
    SetDirty(1, 1);
}

// Only the low twelve bits are kept, and no dirty mark is raised.
void CPlugShader::SetShadowRecvGroups(u32 mask) {
    Put(m_ReceiveFlags, kShadowGroups, mask & 0xFFF);
}

// No dirty mark is raised.
void CPlugShader::SetProjectorReceiver(bool flag) {
    Put(m_RenderFlags, kProjectorReceiver, flag);
}

// Turning it on keeps an existing fill-value block; turning it off discards the block and its
// values. The dirty mark is raised either way, changed or not.
void CPlugShader::SetComputeFillValue(bool flag) {
    if (!flag)
        m_FillValue.reset();
    else if (!m_FillValue)
        m_FillValue = std::make_unique<SFillValue>();
    SetDirty(1, 1);
}

i32 CPlugShader::GetSortIndex() const {
    // Seven bits, two's complement.
    const u32 bits = Get(m_RenderFlags, kSortIndex);
    // Bit 6 is the sign: 0x7F reads as -1, 0x41 as -63 and 0x3F as 63.
    return bits & 0x40 ? i32(bits) - 0x80 : i32(bits);
}

void CPlugShader::SetSortIndex(i32 value) {
    // Clamped to -63..63, so 0x40, -64, is never stored; -1 is stored as 0x7F.
    Put(m_RenderFlags, kSortIndex, u32(std::clamp(value, -63, 63)) & 0x7F);
    SetDirty(1, 1);
}

// ---------------------------------------------------------------------------------------------
// Passes, wire layer and companions

void CPlugShader::AddPass(CPlugShaderPass* pass) {
    // A null pass is ignored. The pass learns its owner and its position, the last index of the
    // list once it is added.
    if (!pass)
        return;
    MwNodListAdd(m_Passes, pass);
    pass->SetOwner(this, m_Passes.m_Count - 1);
}

namespace {

// A pass this shader lets go of no longer names it as its owner (another shader that shares it
// may).
void DetachPass(CPlugShader* shader, CPlugShaderPass* pass) {
    // The pass keeps its index.
    if (pass && pass->GetOwner() == shader)
        pass->SetOwner(nullptr, pass->GetPassIndex());
}

} // namespace

void CPlugShader::ReleasePasses() {
    // The count is read before the loop; every pass is detached before the list is cleared.
    const u32 count = m_Passes.m_Count;
    for (u32 i = 0; i < count; ++i)
        DetachPass(this, m_Passes.m_Items[i]);
    MwNodListClear(m_Passes);
}

// For this class the same as ReleasePasses.
void CPlugShader::DeletePasses() {
    ReleasePasses();
}

namespace {

// Whether an edit of the nod would show wherever its file is named: it has a file of its own.
bool IsShared(const CMwNod* nod) {
    return nod && nod->GetFid();
}

} // namespace

// Passes without a file id of their own are left as they are. A failed copy returns false at once,
// and the passes before it stay replaced. held keeps the copy alive while the slot takes it and
// lets go at the end of the iteration; the old pass is detached first, as setting the slot may let
// it go.
bool CPlugShader::MakePartsOwn() {
    for (u32 i = 0; i < m_Passes.m_Count; ++i) {
        CPlugShaderPass* pass = m_Passes.m_Items[i];
        if (!IsShared(pass))
            continue;
        CMwNod* copy = CopyAsLoaded(pass);
        if (!copy || !copy->IsKindOf(CPlugShaderPass::s_ClassId))
            return false;
        const CMwNodRef held(copy);
        DetachPass(this, pass);
        auto* own = static_cast<CPlugShaderPass*>(copy);
        MwNodListSet(m_Passes, i, own);
        own->SetOwner(this, i);
    }
    return true;
}

// Stored whatever the fill mode; SetFillMode and OnAfterLoad drop the layer outside SolidWired.
void CPlugShader::SetSolidWiredApply(CPlugBitmapApply* layer) {
    m_SolidWiredApply.Set(layer);
}

CPlugBitmapApply* CPlugShader::GetSolidWiredApply() const {
    return static_cast<CPlugBitmapApply*>(m_SolidWiredApply.Get());
}

CPlugShader* CPlugShader::GetCustomShader(u32 slot) const {
    // No array, or a slot past s_CompanionCount, gives null.
    if (!m_CustomShaders || slot >= s_CompanionCount)
        return nullptr;
    return static_cast<CPlugShader*>((*m_CustomShaders)[slot]);
}

void CPlugShader::SetCustomShader(u32 slot, CPlugShader* shader) {
    // Clearing a slot while no array exists does nothing. The new shader takes its reference
    // before the old one is released, so setting the shader already in the slot keeps it alive.
    // The array is freed once every slot is empty; only ArchiveCompanions leaves an array of empty
    // slots.
    if (slot >= s_CompanionCount || (!shader && !m_CustomShaders))
        return;
    if (!m_CustomShaders)
        m_CustomShaders = std::make_unique<CompanionArray>();
    CMwNod*& held = (*m_CustomShaders)[slot];
    if (shader)
        shader->AddRef();
    if (CMwNod* old = std::exchange(held, shader))
        old->Release();
    if (std::all_of(m_CustomShaders->begin(), m_CustomShaders->end(),
                    [](CMwNod* nod) { return nod == nullptr; }))
        m_CustomShaders.reset();
}

// ---------------------------------------------------------------------------------------------
// Layers, requirements and blending

void CPlugShader::GetLayerNameId(u32 index, CMwId& out) {
    // The name is turned into an id through the virtual GetLayerName.
    CClassicString name;
    GetLayerName(index, name);
    out.SetFromName(name.GetText());
}

i32 CPlugShader::FindLayerByName(const char* name) {
    // A null name is matched as the empty name. Lengths are compared before bytes, so "Layer" does
    // not match "Layer 1"; the first layer that matches wins, -1 when none does.
    const size_t length = name ? std::strlen(name) : 0;
    const u32 count = GetLayerCount();
    CClassicString layerName;
    for (u32 i = 0; i < count; ++i) {
        // Cleared before each call so the comparison sees this layer's name alone.
        layerName.SetLength(0);
        GetLayerName(i, layerName);
        if (layerName.GetLength() == length &&
            std::memcmp(layerName.GetText(), name ? name : "", length) == 0)
            return i32(i);
    }
    return -1;
}

CPlugBitmapAddress* CPlugShader::GetLayerByName(const char* name) {
    const i32 index = FindLayerByName(name);
    return index < 0 ? nullptr : GetLayer(u32(index));
}

namespace {

// The pass's vertex program, when it is one.
CPlugFileGPUV* VertexProgramOf(CPlugShaderPass* pass) {
    CPlugFileGPU* program = pass ? pass->GetProgram(CPlugShaderPass::Vertex) : nullptr;
    return program && program->IsKindOf(CPlugFileGPUV::s_ClassId)
               ? static_cast<CPlugFileGPUV*>(program)
               : nullptr;
}

// The texture-coordinate sets the vertex input mask uses: one past the highest set whose two
// bits (11 + 2k, 12 + 2k) are not both clear.
u32 TexCoordSetsOf(u32 inputMask) {
    // Example: bit 13 set and nothing above gives 2, since set 1 uses bits 13 and 14; a mask with
    // none of bits 11 to 26 set gives 0. Eight sets at most.
    u32 n = 8;
    while (n > 0 && ((inputMask >> (11 + 2 * (n - 1))) & 3) == 0)
        --n;
    return n;
}

// The caller passes a non-null id; the file name is appended only for file ids.
void LogTexCoordMismatch(CSystemFid* fid) {
    g_ClassicLogLine.Assign(CPlugShader::s_TexCoordMismatchLine);
    if (fid->IsKindOf(CSystemFidFile::s_ClassId)) {
        CClassicWideString name;
        static_cast<CSystemFidFile*>(fid)->GetFullFileName(name);
        ClassicLogAppendWideText(g_ClassicLogLine, name);
    }
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
}

} // namespace

// The requirement word is rebuilt from nothing on each call, from every pass's vertex program;
// CPlugShaderGeneric's override adds its lighting bits after this. The texture-coordinate count
// goes to bits 0 to 3 of the receive word: from the layers alone when the first pass has no vertex
// program, otherwise the larger of the layers' count and the sets the programs use, with a log
// line when they differ. Only in that second case are layers pulled back under the count.
void CPlugShader::UpdateRequirements() {
    u32 count = 0;
    m_RequirementFlags = 0;
    std::unordered_set<CPlugFileGPUV*> compiled;
    for (u32 i = 0; i < m_Passes.m_Count; ++i) {
        CPlugFileGPUV* program = VertexProgramOf(m_Passes.m_Items[i]);
        if (!program)
            continue;
        // Not analysed yet (or never compiled successfully): compiled now, again on every call
        // while it fails, but once a call however many passes share it.
        if (!(program->m_InputMask & s_ReqPosition) && compiled.insert(program).second)
            program->Compile(1, 0);
        m_RequirementFlags |= program->m_InputMask;
    }
    const u32 programSets = TexCoordSetsOf(m_RequirementFlags);
    // Only the first pass's vertex program decides which way the count is made.
    CPlugFileGPUV* first = m_Passes.m_Count ? VertexProgramOf(m_Passes.m_Items[0]) : nullptr;
    // The count's four bits are the receive word's 0 to 3, the mTexCoordCount field of the table.
    const auto store = [&] { Put(m_ReceiveFlags, {0, 4}, count); };
    // No texture-coordinate layers and no vertex program: the count stored is 0.
    if (GetTexCoordLayerCount() == 0 && !first) {
        store();
        return;
    }
    const u32 layerCount = GetLayerCount();
    for (u32 i = 0; i < layerCount; ++i) {
        CPlugBitmapAddress* layer = GetLayer(i);
        if (!layer)
            continue;
        const u32 kind = GxUVSourceKind(layer->GetGenerateUV());
        // Without a vertex program, coordinates generated from normals or reflections need the
        // vertex normal.
        if (!first && (kind == GxUVSource_Normal || kind == GxUVSource_Reflection))
            m_RequirementFlags |= s_ReqNormal;
        // The count has 4 bits: an index from a file may ask for more.
        const i32 index = layer->GetTexCoordIndex();
        if (index >= i32(count))
            count = u32(std::min<i32>(index, i32(s_MaxTexCoordCount) - 1)) + 1;
    }
    if (!first) {
        store();
        return;
    }
    // A shader without a file id logs nothing.
    if (programSets != count && m_Fid)
        LogTexCoordMismatch(m_Fid);
    // An index below the cap is now always under the count, so only an index that was capped can
    // still be at or past it.
    count = std::max(count, programSets);
    store();
    // Layers that point past the sets are pulled back to the last one. They are stored directly:
    // the count they would rebuild through their owner is the one just made.
    for (u32 i = 0; i < layerCount; ++i) {
        CPlugBitmapAddress* layer = GetLayer(i);
        if (layer && layer->m_TexCoordIndex != -1 && u32(layer->m_TexCoordIndex) >= count) {
            layer->m_TexCoordIndex = i32(count) - 1;
            SetDirty(1, 1);
        }
    }
}

// Only a shader with render bit 8, the alpha-blended bit, is touched: unless its factors are 4 and
// 5, both fog bits are cleared. With the base factors 1 and 0, a blended base shader always loses
// its fogs.
void CPlugShader::UpdateBlendFlags() {
    if (!((m_RenderFlags >> 8) & 1))
        return;
    u32 src = 0;
    u32 dst = 0;
    GetBlendFactors(src, dst);
    if (src != 4 || dst != 5) {
        Put(m_RenderFlags, kFogEyeZ, 0);
        Put(m_RenderFlags, kFogPlane, 0);
    }
}

// The base shader has no factors of its own; CPlugShaderApply answers its stored pair.
void CPlugShader::GetBlendFactors(u32& src, u32& dst) {
    src = 1;
    dst = 0;
}

// Programs are searched pass by pass and slot by slot, and the first program with the name ends
// the search. The out values are written before the length check, so they describe the entry even
// when null is returned.
Vec4* CPlugShader::FindLoadFxValue(CMwId name, const LoadFxEntry** outEntry,
                                   CPlugShaderPass** outPass, u32* outProgramIndex,
                                   u32* outEntryIndex) {
    for (u32 i = 0; i < m_Passes.m_Count; ++i) {
        CPlugShaderPass* pass = m_Passes.m_Items[i];
        for (u32 slot = 0; pass && slot < CPlugShaderPass::SlotCount; ++slot) {
            CPlugFileGPU* program = pass->GetProgram(slot);
            const LoadFxEntry* entry = program ? program->FindLoadFx(name) : nullptr;
            if (!entry)
                continue;
            if (outEntry)
                *outEntry = entry;
            if (outPass)
                *outPass = pass;
            if (outProgramIndex)
                *outProgramIndex = slot;
            if (outEntryIndex)
                *outEntryIndex = u32(entry - program->m_LoadFx.data());
            // The pass's values may be shorter than the program's layout (values read from a
            // file, a program compiled again): no row is answered past them.
            std::vector<Vec4>& values = pass->m_Values[slot];
            // At least one row is needed even for an entry with no registers, and u64 keeps the
            // sum from wrapping. Example: a first default of 6 with 2 rows needs 8 values, so 7
            // stored gives null.
            const u64 rows = std::max<u32>(entry->GetRegisterCount(), 1);
            if (entry->GetFirstDefault() + rows > values.size())
                return nullptr;
            return &values[entry->GetFirstDefault()];
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Loading and saving of the nods

bool CPlugShader::HasOwnPrograms() const {
    // Programs generated from the fixed pipeline do not count.
    for (u32 i = 0; i < m_Passes.m_Count; ++i) {
        CPlugShaderPass* pass = m_Passes.m_Items[i];
        for (u32 slot = 0; pass && slot < CPlugShaderPass::SlotCount; ++slot) {
            CPlugFileGPU* program = pass->GetProgram(slot);
            if (program && !program->m_IsGeneratedFromFixedPipe)
                return true;
        }
    }
    return false;
}

namespace {

// A held reference read from the archive, kept when it is of the class (a log line and dropped
// otherwise).
CMwNod* ReadHeldNod(CClassicArchive& archive, u32 classId, const char* what) {
    // The nod comes back as the archive gave it; one of another class is logged and null is
    // answered.
    CMwNod* nod = nullptr;
    archive.ArchiveHeldNodRef(nod);
    if (nod && !nod->IsKindOf(classId)) {
        ClassicLogFormatLine("CPlugShader: %s of class 0x%08X is dropped", what, nod->GetClassId());
        return nullptr;
    }
    return nod;
}

void WriteNod(CClassicArchive& archive, CMwNod* nod) {
    archive.ArchiveHeldNodRef(nod);
}

} // namespace

// Writing stores the function, the pass count, the passes and the wire layer in that order, and
// reading meets them in the same order. Passes are stored only when one of them has a program of
// its own; otherwise the count is 0 and none follow.
void CPlugShader::ArchiveNods(CClassicArchive& archive) {
    if (archive.m_Writing) {
        WriteNod(archive, GetFuncShader());
        u32 count = HasOwnPrograms() ? m_Passes.m_Count : 0;
        archive.SerializeUInts(&count, 1);
        for (u32 i = 0; i < count; ++i)
            WriteNod(archive, m_Passes.m_Items[i]);
        WriteNod(archive, m_SolidWiredApply.Get());
        return;
    }
    // A null or refused function clears the binding.
    SetFuncShader(
        static_cast<CFuncShader*>(ReadHeldNod(archive, CFuncShader::s_ClassId, "a function")));
    u32 count = 0;
    archive.SerializeUInts(&count, 1);
    // The count is checked against s_MaxStoredPasses before the vector reserves room for it.
    archive.CheckReadSize(count, s_MaxStoredPasses);
    // The passes read are kept alive by the load until they join the list.
    std::vector<CPlugShaderPass*> read;
    read.reserve(count);
    for (u32 i = 0; i < count; ++i)
        if (CMwNod* pass = ReadHeldNod(archive, CPlugShaderPass::s_ClassId, "a pass"))
            read.push_back(static_cast<CPlugShaderPass*>(pass));
    // The old list is emptied only after the whole read; the passes then join in stored order,
    // each told its index by AddPass.
    ReleasePasses();
    for (CPlugShaderPass* pass : read)
        AddPass(pass);
    // Read whatever the fill mode; OnAfterLoad drops it outside SolidWired.
    m_SolidWiredApply.Set(ReadHeldNod(archive, CPlugBitmapApply::s_ClassId, "a wire layer"));
}

// Writing stores s_CompanionCount slots, empty ones included, or a count of 0 when there is no
// array.
void CPlugShader::ArchiveCompanions(CClassicArchive& archive) {
    u32 count = m_CustomShaders ? s_CompanionCount : 0;
    archive.SerializeUInts(&count, 1);
    if (archive.m_Writing) {
        for (u32 i = 0; i < count; ++i)
            WriteNod(archive, (*m_CustomShaders)[i]);
        return;
    }
    archive.CheckReadSize(count, s_MaxStoredPasses);
    // A count of 0 empties every slot, and the last SetCustomShader call frees an existing array.
    if (count == 0) {
        for (u32 i = 0; i < s_CompanionCount; ++i)
            SetCustomShader(i, nullptr);
        return;
    }
    if (!m_CustomShaders)
        m_CustomShaders = std::make_unique<CompanionArray>();
    for (u32 i = 0; i < count; ++i) {
        CMwNod* companion = ReadHeldNod(archive, CPlugShader::s_ClassId, "a companion shader");
        // Slots past the fifth are read and dropped. The array stays as stored, empty slots
        // and all.
        if (i >= s_CompanionCount)
            continue;
        // The slot takes its own reference before the old companion is released.
        if (companion)
            companion->AddRef();
        if (CMwNod* old = std::exchange((*m_CustomShaders)[i], companion))
            old->Release();
    }
}

// Rebuilds what the stored words do not carry: view bit 0 becomes the inverse of bit 2, the
// parameter-set bit is cleared, each pass is told its owner and index, requirements and blend bits
// are recomputed and the shader is marked dirty. Example: view flags 0x4 get bit 0 clear, 0x0 get
// it set.
void CPlugShader::OnAfterLoad() {
    Super::OnAfterLoad();
    m_ViewFlags = u16((m_ViewFlags & ~1u) | (((m_ViewFlags >> 2) & 1) ^ 1));
    m_RenderFlags &= ~s_ParamSetBit;
    for (u32 i = 0; i < m_Passes.m_Count; ++i)
        if (CPlugShaderPass* pass = m_Passes.m_Items[i])
            pass->SetOwner(this, i);
    UpdateRequirements();
    UpdateBlendFlags();
    // Bit 15 is the table's StaticLighting bit; every load leaves it on.
    m_RenderFlags |= 1u << 15;
    if (GetFillMode() != SolidWired)
        m_SolidWiredApply.Set(nullptr);
    SetDirty(1, 1);
    // Layer animations stored with a layer number get that layer's name.
    CFuncShaderLayerUV::NameLayersOf(*this);
}

// ---------------------------------------------------------------------------------------------
// Parameter sets

namespace {

// The receive word's extra depth bias for shadows.
constexpr SBits kShadowDepthBiasExtra{16, 1};
// The render bit a parameter set raises.
constexpr SBits kParamSetBit{30, 1};

// Override bits of a shader-flags record beyond the view pair.
constexpr u32 kOverrideDepthBias = 1u << 1;
// Override bit 0 is CSystemParamShaderFlags::s_ViewBit.
constexpr u32 kOverrideDoubleSided = 1u << 2;
constexpr u32 kOverrideFogEyeZ = 1u << 3;
constexpr u32 kOverrideShadowGroups = 1u << 4;
constexpr u32 kOverrideParamSetBit = 1u << 5;
constexpr u32 kOverrideTransTreeMip = 1u << 6;

// The caller passes a non-null function.
bool IsLayerAnimationOf(CFuncShader* func, const std::string& name) {
    return func->IsKindOf(CFuncShaderLayerUV::s_ClassId) &&
           name == static_cast<CFuncShaderLayerUV*>(func)->m_LayerName.GetText();
}

// How many functions one walk of a parameter-set step visits at most: lists may share lists,
// so that a few stored nods can stand for a tree too large to walk.
constexpr u32 kMaxFuncVisits = 1024;

// Counts the functions a walk visits, and stops it past the bounds.
struct SFuncWalk {
    u32 Visits = 0;
    bool Stopped = false;

    // Stopped stays set once raised. Example: the 1025th visit finds 1024 counted and stops the
    // walk, as does any visit at depth CFuncShaders::s_MaxDepth or deeper.
    bool Visit(u32 depth) {
        if (depth >= CFuncShaders::s_MaxDepth || Visits >= kMaxFuncVisits)
            Stopped = true;
        ++Visits;
        return !Stopped;
    }
};

// The layer names of every layer animation in the function, lists walked within the bounds.
void CollectLayerNames(CFuncShader* func, std::vector<std::string>& names, u32 depth,
                       SFuncWalk& walk) {
    // A null item is skipped before it is counted. Layer animations give their names, lists are
    // walked and any other function gives nothing; the same name can appear twice.
    if (!func || !walk.Visit(depth))
        return;
    if (func->IsKindOf(CFuncShaderLayerUV::s_ClassId)) {
        names.emplace_back(static_cast<CFuncShaderLayerUV*>(func)->m_LayerName.GetText());
        return;
    }
    if (func->IsKindOf(CFuncShaders::s_ClassId)) {
        const auto* list = static_cast<CFuncShaders*>(func);
        for (u32 i = 0; i < list->GetCount(); ++i)
            CollectLayerNames(list->GetAt(i), names, depth + 1, walk);
    }
}

// Searches the list for an animation of the named layer: the first direct item that is one is
// removed and ends this list's search; nested lists met before it are searched the same way
// without ending it. Whether something was removed.
bool RemoveLayerAnimation(CFuncShaders& list, const std::string& name, u32 depth, SFuncWalk& walk) {
    // A removal inside a nested list does not end the loop: later nested lists and direct items
    // are still searched.
    if (!walk.Visit(depth))
        return false;
    bool removed = false;
    for (u32 i = 0; i < list.GetCount(); ++i) {
        CFuncShader* item = list.GetAt(i);
        if (!item)
            continue;
        if (item->IsKindOf(CFuncShaders::s_ClassId)) {
            removed |=
                RemoveLayerAnimation(*static_cast<CFuncShaders*>(item), name, depth + 1, walk);
        } else if (IsLayerAnimationOf(item, name)) {
            list.RemoveAt(i);
            return true;
        }
    }
    return removed;
}

} // namespace

// Each lookup records its query in the load set. The flags record applies only when a set gave
// one, since a new record is empty; the function record is applied in any case, and an empty one
// does nothing.
void CPlugShader::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    CSystemParamShaderFlags flags;
    LookUpParam(flags, current, load);
    if (!flags.IsEmpty())
        ApplyShaderFlags(flags);
    CSystemParamFuncShader funcs;
    LookUpParam(funcs, current, load);
    ApplyFuncShaders(funcs);
}

// Bit 1 sets or clears the extra depth bias on every call, and the view pair applies only with a
// non-zero mask. take copies one field of the record's words, which follow the render and receive
// layouts, only when its override bit is set: bit 2 with bit 10 of ShaderFlags1 set turns
// double-sidedness on.
void CPlugShader::ApplyShaderFlags(const CSystemParamShaderFlags& flags) {
    const u32 which = flags.OverrideFlags;
    if ((which & CSystemParamShaderFlags::s_ViewBit) && flags.VIdMask)
        m_ViewFlags = u16((m_ViewFlags & ~flags.VIdMask) | (flags.VIdValues & flags.VIdMask));
    Put(m_ReceiveFlags, kShadowDepthBiasExtra, (which & kOverrideDepthBias) ? 1 : 0);
    const auto take = [&](u32& word, u32 source, u32 bit, SBits bits) {
        if (which & bit)
            Put(word, bits, Get(source, bits));
    };
    take(m_RenderFlags, flags.ShaderFlags1, kOverrideDoubleSided, kDoubleSided);
    take(m_RenderFlags, flags.ShaderFlags1, kOverrideFogEyeZ, kFogEyeZ);
    take(m_ReceiveFlags, flags.ShaderFlags2, kOverrideShadowGroups, kShadowGroups);
    take(m_RenderFlags, flags.ShaderFlags1, kOverrideParamSetBit, kParamSetBit);
    take(m_RenderFlags, flags.ShaderFlags1, kOverrideTransTreeMip, kTransTreeMip);
}

// Each entry's function is loaded once and kept in the record; one whose walk passes the bounds is
// skipped with a log line. The shader's own animations of the layers the function names are
// removed first; the function is then attached only when every layer it names exists here: alone
// when the shader has no function left, added to the shader's list, or joined with its single
// function in a new list.
void CPlugShader::ApplyFuncShaders(CSystemParamFuncShader& record) {
    // The layer names, gathered once when an entry first needs them: the names the functions
    // animate are looked up there rather than searched for through the layers one by one.
    std::unordered_set<std::string> layerNames;
    bool layerNamesGathered = false;
    for (CSystemParamFuncShader::SEntry& entry : record.m_Entries) {
        // The record's own copy holds the function it loads: given back with the record.
        if (!entry.GetFunc() && entry.m_Fid) {
            // The entry keeps the function through SetFunc; loaded lets go of its own reference
            // when the block ends.
            const CMwNodRef loaded = LoadFidInFull(entry.m_Fid);
            if (loaded && loaded->IsKindOf(CFuncShader::s_ClassId))
                entry.SetFunc(static_cast<CFuncShader*>(loaded.Get()));
            else if (loaded)
                ClassicLogFormatLine("CPlugShader: a parameter set names a file of class 0x%08X "
                                     "as a shader function; it is skipped",
                                     loaded->GetClassId());
        }
        CFuncShader* func = entry.GetFunc();
        // Already the shader's function: searching it for its own layers would only empty it.
        if (!func || func == GetFuncShader())
            continue;
        std::vector<std::string> names;
        SFuncWalk collect;
        CollectLayerNames(func, names, 0, collect);
        if (collect.Stopped) {
            ClassicLogFormatLine("CPlugShader: a function of a parameter set is nested deeper "
                                 "than %u or holds more than %u functions; it is not applied",
                                 CFuncShaders::s_MaxDepth, kMaxFuncVisits);
            continue;
        }

        // The shader's own animations of those layers go.
        CFuncShader* own = GetFuncShader();
        bool ownChanged = false;
        for (const std::string& name : names) {
            if (!own)
                break;
            // The shader's function is itself the animation, so it goes entirely.
            if (IsLayerAnimationOf(own, name)) {
                SetFuncShader(nullptr);
                own = nullptr;
            } else if (own->IsKindOf(CFuncShaders::s_ClassId)) {
                SFuncWalk search;
                ownChanged |=
                    RemoveLayerAnimation(*static_cast<CFuncShaders*>(own), name, 0, search);
            }
        }

        // A function that animates a layer this shader lacks is not attached.
        if (!names.empty() && !layerNamesGathered) {
            CClassicString text;
            for (u32 i = 0; i < GetLayerCount(); ++i) {
                GetLayerName(i, text);
                layerNames.emplace(text.GetText(), text.GetLength());
            }
            layerNamesGathered = true;
        }
        // A function that names no layer attaches, as all_of over no names is true.
        const bool attach = std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return layerNames.count(name) != 0;
        });

        if (!own) {
            // With no own function left, the shader takes the function, or none when it is not
            // attached.
            SetFuncShader(attach ? func : nullptr);
            continue;
        }
        if (attach) {
            if (own->IsKindOf(CFuncShaders::s_ClassId)) {
                ownChanged |= static_cast<CFuncShaders*>(own)->AddUnique(func);
            } else {
                // The new list is held by this reference until SetFuncShader takes its own, and
                // the reference goes at the end of the block.
                const CMwNodRef list(new CFuncShaders);
                auto* funcs = static_cast<CFuncShaders*>(list.Get());
                funcs->AddUnique(own);
                funcs->AddUnique(func);
                SetFuncShader(funcs);
            }
        }
        // A list changed in place: its evaluation state no longer matches its items.
        if (ownChanged)
            DropFuncState();
    }
}

// ---------------------------------------------------------------------------------------------
// Members

u32 CPlugShader::AuxMemberIdByIndex(u32 index) {
    // Indices 0 and 1 are this class's; higher ones go to Super with the same index, while
    // AuxMemberCount answers only these two.
    return index < std::size(kAuxMembers) ? kAuxMembers[index] : Super::AuxMemberIdByIndex(index);
}

u32 CPlugShader::AuxMemberCount() {
    return u32(std::size(kAuxMembers));
}

namespace {

u32 ReadU32(const void* value) {
    // memcpy reads the value whatever its alignment.
    u32 v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// The companion slot of a member, or -1.
i32 CompanionSlot(u32 memberId) {
    return memberId == mShaderCustom_DepthToAlpha ? i32(CPlugShader::Companion_DepthToAlpha)
           : memberId == mShaderCustom_GlowInput  ? i32(CPlugShader::Companion_GlowInput)
                                                  : -1;
}

// The nod a member path goes on into, with the operation to run there.
template <class Call>
u32 IntoNod(CMwNod* nod, Call call) {
    // A member whose nod is absent answers MwParam_NotFound.
    return nod ? call(nod) : u32(MwParam_NotFound);
}

// The deepest depth at which each shader of one walk was found not to reach the target. A
// shader met again no deeper cannot reach it either (a deeper meeting only leaves fewer levels
// before the depth bound, which counts as reaching it), so shaders that share companions are
// walked at most once per depth rather than once per path through them.
using ClearDepths = std::unordered_map<const CPlugShader*, u32>;

// Meeting the target or the depth bound answers true, so a chain too deep counts as holding it.
// Example: A's companions B and C both hold D; B's walk records D as clear at depth 2, so C
// meeting D at depth 2 answers false without walking D again. visits counts every call, repeats
// included.
bool ReachesShader(CPlugShader* shader, const CPlugShader* target, u32 depth, ClearDepths& clear,
                   u32& visits) {
    ++visits;
    if (shader == target || depth >= CPlugShader::s_MaxCompanionDepth)
        return true;
    if (const auto known = clear.find(shader); known != clear.end() && known->second >= depth)
        return false;
    for (u32 i = 0; shader->HasCustomShaders() && i < CPlugShader::s_CompanionCount; ++i)
        if (CPlugShader* companion = shader->GetCustomShader(i))
            if (ReachesShader(companion, target, depth + 1, clear, visits))
                return true;
    clear[shader] = depth;
    return false;
}

// The members whose values are nods; with no path past them, Add and Sub refuse them.
bool IsNodMember(u32 memberId) {
    return memberId == mFuncShader || memberId == mPasses || CompanionSlot(memberId) >= 0;
}

// A path that goes on past a nod member into its nod: the function (with the shader published
// as the edited one while the call runs), the pass of the index item, or a companion.
template <class Call>
MwOwnAnswer IntoMemberNod(CPlugShader& shader, u32 memberId, CMwMemberPath* path, Call call) {
    // Each nod member takes the rest of the path into its nod; Passes first takes the next item as
    // the pass index and refuses one past the list.
    if (memberId == mFuncShader) {
        CurrentEditedShaderScope scope(&shader);
        return IntoNod(shader.GetFuncShader(), call);
    }
    if (memberId == mPasses) {
        u32 index = 0;
        if (path->GetCurrentKind() != MwPathItem_Index || !path->TakeIndex(&index) ||
            index >= shader.GetPassCount())
            return MwParam_NotFound;
        return IntoNod(shader.GetPass(index), call);
    }
    const i32 slot = CompanionSlot(memberId);
    if (slot >= 0)
        return IntoNod(shader.GetCustomShader(u32(slot)), call);
    return MwNotOwnMember;
}

} // namespace

bool CPlugShader::ReachesThroughCompanions(CPlugShader* shader, const CPlugShader* target,
                                           u32* visits) {
    u32 entered = 0;
    ClearDepths clear;
    // A null shader reaches nothing, and visits is still reported, as 0.
    const bool reaches = shader && ReachesShader(shader, target, 0, clear, entered);
    if (visits)
        *visits = entered;
    return reaches;
}

// Flag fields are read from a snapshot of the four words, the view word widened to 32 bits.
// Example: shadow group 2 set reads as 1 through its table entry and is shifted to 4. The function
// and companions either pass a longer path into their nod or answer the nod itself.
u32 CPlugShader::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (const MwBitField* field = kFlagMembers.Find(member.MemberId)) {
            const u32 words[kWordCount] = {m_RenderFlags, m_ReceiveFlags, m_RequirementFlags,
                                           m_ViewFlags};
            u32 value = MwGetBitField(words, *field);
            // The four shadow groups read as their bit in place.
            if (member.MemberId >= mShadowRecvGrp0 && member.MemberId <= mShadowRecvGrp3)
                value <<= member.MemberId - mShadowRecvGrp0;
            return MwAnswerValue(out, value);
        }
        const i32 slot = CompanionSlot(member.MemberId);
        switch (member.MemberId) {
            case mBiasZ:
                return MwAnswerValue(out, GetBiasZ());
            case mSortIndex:
                return MwAnswerValue(out, GetSortIndex());
            case mComputeFillValue:
                return MwAnswerValue(out, u32(GetComputeFillValue()));
            case mFillValue:
                return MwAnswerValue(out, m_FillValue ? m_FillValue->FillValue : 0.0f);
            case mFillValueTime:
                return MwAnswerValue(out, m_FillValue ? m_FillValue->FillValueTime : 0u);
            case mFuncShader:
            case mShaderCustom_DepthToAlpha:
            case mShaderCustom_GlowInput:
                if (path->HasCurrent())
                    return IntoMemberNod(*this, member.MemberId, path,
                                         [&](CMwNod* nod) { return nod->GetParam(path, out); });
                out->Value =
                    slot >= 0 ? static_cast<CMwNod*>(GetCustomShader(u32(slot))) : GetFuncShader();
                return MwParam_Ok;
            default:
                return MwNotOwnMember;
        }
    });
}

// Read-only fields and ids outside the table are refused. FillMode goes through SetFillMode,
// capped at 3, for its dirty mark and wire-layer rule. The requirement word is not written back,
// as only read-only fields live there. A fog write then recomputes the blend bits, which can clear
// the fog bit just set.
u32 CPlugShader::SetFlagMember(u32 memberId, u32 value) {
    const MwBitField* field = kFlagMembers.Find(memberId);
    if (!field || field->Rule == kRuleReadOnly)
        return MwParam_NotFound;
    if (memberId == mFillMode) {
        SetFillMode(std::min(value, 3u));
        return MwParam_Ok;
    }
    u32 words[kWordCount] = {m_RenderFlags, m_ReceiveFlags, m_RequirementFlags, m_ViewFlags};
    MwSetBitField(words, *field, value);
    m_RenderFlags = words[kRender];
    m_ReceiveFlags = words[kReceive];
    m_ViewFlags = u16(words[kView]);
    if (field->Rule == kRuleFog)
        UpdateBlendFlags();
    if (field->Rule == kRuleDirty || field->Rule == kRuleFog)
        SetDirty(1, 1);
    return MwParam_Ok;
}

// When PrepareReplacement refuses, the function stays as it was.
u32 CPlugShader::SetFuncShaderMember(CMwNod* nod) {
    if (!CFuncShaders::PrepareReplacement(nod, GetFuncShader()))
        return MwParam_NotFound;
    SetFuncShader(static_cast<CFuncShader*>(nod));
    return MwParam_Ok;
}

// A value that is not a pass is refused; null is allowed and empties a slot. Adding ignores a null
// pass yet answers Ok.
u32 CPlugShader::SetPassMember(CMwMemberPath* path, const void* value, bool add) {
    auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
    if (nod && !nod->IsKindOf(CPlugShaderPass::s_ClassId))
        return MwParam_NotFound;
    auto* pass = static_cast<CPlugShaderPass*>(nod);
    if (add) {
        AddPass(pass);
        return MwParam_Ok;
    }
    u32 index = 0;
    // Replacing needs an index item within the list; a path that goes on past it is passed into
    // that pass instead.
    if (path->GetCurrentKind() != MwPathItem_Index || !path->TakeIndex(&index) ||
        index >= m_Passes.m_Count)
        return MwParam_NotFound;
    if (path->HasCurrent())
        return IntoNod(m_Passes.m_Items[index],
                       [&](CMwNod* item) { return item->SetParam(path, value); });
    CPlugShaderPass* old = m_Passes.m_Items[index];
    // The new pass takes its reference before the old one is released, so putting a pass into its
    // own slot keeps it alive.
    if (pass)
        pass->AddRef();
    m_Passes.m_Items[index] = pass;
    // The old pass is detached before the new one is owned: they may be the same pass.
    if (old)
        DetachPass(this, old);
    if (pass)
        pass->SetOwner(this, index);
    if (old)
        old->Release();
    return MwParam_Ok;
}

// The nod members are handled first. A null value is then refused for flag fields and left to
// Super for other members. BiasZ values above 255 map to 31 because SetBiasZ keeps only the low
// byte, and SortIndex reads its 32 bits as signed.
u32 CPlugShader::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        const i32 slot = CompanionSlot(member.MemberId);
        switch (member.MemberId) {
            case mFuncShader:
                if (path->HasCurrent())
                    return IntoMemberNod(*this, member.MemberId, path,
                                         [&](CMwNod* nod) { return nod->SetParam(path, value); });
                return SetFuncShaderMember(static_cast<CMwNod*>(const_cast<void*>(value)));
            case mPasses:
                return SetPassMember(path, value, false);
            case mSolidWiredApply: {
                auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
                if (path->HasCurrent() || (nod && !nod->IsKindOf(CPlugBitmapApply::s_ClassId)))
                    return MwParam_NotFound;
                SetSolidWiredApply(static_cast<CPlugBitmapApply*>(nod));
                return MwParam_Ok;
            }
            case mShaderCustom_DepthToAlpha:
            case mShaderCustom_GlowInput: {
                if (path->HasCurrent())
                    return IntoMemberNod(*this, member.MemberId, path,
                                         [&](CMwNod* nod) { return nod->SetParam(path, value); });
                auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
                if (nod && !nod->IsKindOf(CPlugShader::s_ClassId))
                    return MwParam_NotFound;
                // The check counts a chain past s_MaxCompanionDepth as leading back to this
                // shader, so such a companion is refused too.
                if (nod && ReachesThroughCompanions(static_cast<CPlugShader*>(nod), this)) {
                    ClassicLogFormatLine(
                        "CPlugShader: a companion that holds its shader is refused");
                    return MwParam_NotFound;
                }
                SetCustomShader(u32(slot), static_cast<CPlugShader*>(nod));
                return MwParam_Ok;
            }
            default:
                break;
        }
        if (!value)
            return kFlagMembers.Find(member.MemberId) ? MwOwnAnswer(MwParam_NotFound)
                                                      : MwNotOwnMember;
        switch (member.MemberId) {
            case mBiasZ: {
                const u32 bias = ReadU32(value);
                SetBiasZ(bias > 255 ? 31 : bias);
                return MwParam_Ok;
            }
            case mSortIndex:
                SetSortIndex(i32(ReadU32(value)));
                return MwParam_Ok;
            case mComputeFillValue:
                SetComputeFillValue(ReadU32(value) != 0);
                return MwParam_Ok;
            default:
                if (kFlagMembers.Find(member.MemberId))
                    return SetFlagMember(member.MemberId, ReadU32(value));
                return MwNotOwnMember;
        }
    });
}

u32 CPlugShader::AddParamVirtual(CMwMemberPath* path, const void* value) {
    return MwAddParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Adding to Passes with no further path appends a pass; other nod members need a path into
        // their nod, and any other member is left to Super.
        if (member.MemberId == mPasses && !path->HasCurrent())
            return SetPassMember(path, value, true);
        if (!path->HasCurrent())
            return IsNodMember(member.MemberId) ? MwOwnAnswer(MwParam_NotFound) : MwNotOwnMember;
        return IntoMemberNod(*this, member.MemberId, path,
                             [&](CMwNod* nod) { return nod->AddParam(path, value); });
    });
}

u32 CPlugShader::SubParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSubParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Example: removing position 1 of [A, B, C] moves C down, nulls slot 2 and leaves [A, C];
        // B is detached, then released.
        if (member.MemberId == mPasses && !path->HasCurrent()) {
            // Removal of the element at the position given.
            if (!value)
                return MwParam_NotFound;
            const u32 position = ReadU32(value);
            if (position >= m_Passes.m_Count)
                return MwParam_NotFound;
            CPlugShaderPass* pass = m_Passes.m_Items[position];
            std::copy(m_Passes.m_Items + position + 1, m_Passes.m_Items + m_Passes.m_Count,
                      m_Passes.m_Items + position);
            m_Passes.m_Items[--m_Passes.m_Count] = nullptr;
            if (pass) {
                DetachPass(this, pass);
                pass->Release();
            }
            SetDirty(1, 1);
            return MwParam_Ok;
        }
        if (!path->HasCurrent())
            return IsNodMember(member.MemberId) ? MwOwnAnswer(MwParam_NotFound) : MwNotOwnMember;
        return IntoMemberNod(*this, member.MemberId, path,
                             [&](CMwNod* nod) { return nod->SubParam(path, value); });
    });
}

// ---------------------------------------------------------------------------------------------
// CPlugShaderGeneric

namespace {

// The member ids of the generic shader, in table order.
enum : u32 {
    // The ids run on from the class id in CPLUGSHADERGENERIC_MEMBERS order.
    mLighting = CPlugShaderGeneric::s_ClassId,
    mUseAmbient,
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
    mNormalizeNs,
    mOnlyInfiniteLights,
    mWireRGB,
    mWireAlpha,
    mDblSidedLighting,
    mGenericEnd
};
static_assert(mGenericEnd - mLighting == 19);

// The Lighting member answers GetLighting's value, which indexes these names.
constexpr const char* kLightingNames[] = {"Custom", "Copy", "CopyVertex", "Light", "LightVertex"};

using Lighting = SPlugShaderLighting;

// The lighting flag a switch member stands for; 0 for the other members.
u32 LightingFlagOf(u32 memberId) {
    // 0 means not a switch, so each flag returned must be non-zero: the parameter methods test it
    // as a condition.
    switch (memberId) {
        case mUseAmbient:
            return Lighting::s_UseAmbient;
        case mUseAmbientCV:
            return Lighting::s_UseAmbientCV;
        case mUseDiffuse:
            return Lighting::s_UseDiffuse;
        case mUseDiffuseCV:
            return Lighting::s_UseDiffuseCV;
        case mUseSpecular:
            return Lighting::s_UseSpecular;
        case mUseEmissive:
            return Lighting::s_UseEmissive;
        case mUseEmissiveCV:
            return Lighting::s_UseEmissiveCV;
        case mNormalizeNs:
            return Lighting::s_NormalizeNs;
        case mOnlyInfiniteLights:
            return Lighting::s_OnlyInfiniteLights;
        case mDblSidedLighting:
            return Lighting::s_DblSidedLighting;
        default:
            return 0;
    }
}

// The field of a colour or real member of the block; null for the other members.
void* LightingFieldOf(Lighting& lighting, u32 memberId) {
    // The pointer is into the given block; member.Param reads or writes it with the member's own
    // type.
    switch (memberId) {
        case mAmbientRGB:
            return &lighting.m_Ambient;
        case mDiffuseRGB:
            return &lighting.m_Diffuse;
        case mDiffuseAlpha:
            return &lighting.m_DiffuseAlpha;
        case mSpecularRGB:
            return &lighting.m_Specular;
        case mSpecularExp:
            return &lighting.m_SpecularExp;
        case mEmissiveRGB:
            return &lighting.m_Emissive;
        case mWireRGB:
            return &lighting.m_Wire;
        case mWireAlpha:
            return &lighting.m_WireAlpha;
        default:
            return nullptr;
    }
}

// Every component below the threshold in magnitude; a NaN component is not zero.
bool IsZeroColor(const GmColorRgb& c) {
    const f32 e = CPlugShaderGeneric::s_ZeroColor;
    // Strictly below the threshold; a NaN fails every comparison and so is not zero.
    return std::fabs(c.r) < e && std::fabs(c.g) < e && std::fabs(c.b) < e;
}

bool IsNearColor(const GmColorRgb& a, const GmColor& b) {
    const f32 e = CPlugShaderGeneric::s_ZeroColor;
    // Only the colour is compared; alpha is left to the caller.
    return std::fabs(a.r - b.r) <= e && std::fabs(a.g - b.g) <= e && std::fabs(a.b - b.b) <= e;
}

// The block as it is stored: 22 little-endian 32-bit words.
constexpr u32 kLightingWords = sizeof(Lighting) / 4;

// Chunk 0x09004000 stores the block as a byte array, the others raw. The bytes become
// little-endian words before they are copied into the block, which the copy treats as 22 words of
// 32 bits.
void ReadLighting(CClassicArchive& archive, Lighting& lighting, bool byteArray) {
    u8 bytes[sizeof(Lighting)];
    if (byteArray)
        archive.ReadBytes(bytes, sizeof bytes);
    else
        archive.ReadRaw(bytes, sizeof bytes);
    u32 words[kLightingWords];
    for (u32 i = 0; i < kLightingWords; ++i)
        words[i] = u32(bytes[4 * i]) | u32(bytes[4 * i + 1]) << 8 | u32(bytes[4 * i + 2]) << 16 |
                   u32(bytes[4 * i + 3]) << 24;
    std::memcpy(&lighting, words, sizeof words);
}

// The same layout in reverse, always written raw.
void WriteLighting(CClassicArchive& archive, const Lighting& lighting) {
    u32 words[kLightingWords];
    std::memcpy(words, &lighting, sizeof words);
    u8 bytes[sizeof(Lighting)];
    for (u32 i = 0; i < kLightingWords; ++i)
        for (u32 k = 0; k < 4; ++k)
            bytes[4 * i + k] = u8(words[i] >> (8 * k));
    archive.WriteRaw(bytes, sizeof bytes);
}

} // namespace

#define CPLUGSHADERGENERIC_MEMBERS(X)                                                              \
    X(Enum, mLighting, "Lighting", MW_VIRTUAL(""), "Lighting", 0x11, 0x380, "", kLightingNames)    \
    X(Bool, mUseAmbient, "UseAmbient", MW_VIRTUAL(""), "Ambient", 0x33, 0x380)                     \
    X(Bool, mUseAmbientCV, "UseAmbientCV", MW_VIRTUAL(""), "AmbientCV", 0x33, 0x380)               \
    X(Color, mAmbientRGB, "AmbientRGB", MW_VIRTUAL(""), "AmbientRGB", 0x33, 0x380)                 \
    X(Bool, mUseDiffuse, "UseDiffuse", MW_VIRTUAL(""), "Diffuse", 0x33, 0x380)                     \
    X(Bool, mUseDiffuseCV, "UseDiffuseCV", MW_VIRTUAL(""), "DiffuseCV", 0x33, 0x380)               \
    X(Color, mDiffuseRGB, "DiffuseRGB", MW_VIRTUAL(""), "DiffuseRGB", 0x33, 0x380)                 \
    X(RealRange, mDiffuseAlpha, "DiffuseAlpha", MW_VIRTUAL(""), "DiffuseAlpha", 0x33, 0x380, 0.0f, \
      1.0f)                                                                                        \
    X(Bool, mUseSpecular, "UseSpecular", MW_VIRTUAL(""), "Specular", 0x33, 0x380)                  \
    X(Color, mSpecularRGB, "SpecularRGB", MW_VIRTUAL(""), "SpecularRGB", 0x33, 0x380)              \
    X(RealRange, mSpecularExp, "SpecularExp", MW_VIRTUAL(""), "SpecularExp", 0x33, 0x380, 0.5f,    \
      90.0f)                                                                                       \
    X(Bool, mUseEmissive, "UseEmissive", MW_VIRTUAL(""), "Emissive", 0x33, 0x380)                  \
    X(Bool, mUseEmissiveCV, "UseEmissiveCV", MW_VIRTUAL(""), "EmissiveCV", 0x33, 0x380)            \
    X(Color, mEmissiveRGB, "EmissiveRGB", MW_VIRTUAL(""), "EmisiveRGB", 0x33, 0x380)               \
    X(Bool, mNormalizeNs, "NormalizeNs", MW_VIRTUAL(""), "NormalizeNs", 0x33, 0x380)               \
    X(Bool, mOnlyInfiniteLights, "OnlyInfiniteLights", MW_VIRTUAL(""), "OnlyInfiniteLights", 0x33, \
      0x380)                                                                                       \
    X(Color, mWireRGB, "WireRGB", MW_VIRTUAL(""), "WireRGB", 0x33, 0x380)                          \
    X(RealRange, mWireAlpha, "WireAlpha", MW_VIRTUAL(""), "WireAlpha", 0x33, 0x380, 0.0f, 1.0f)    \
    X(Bool, mDblSidedLighting, "DblSidedLighting", MW_VIRTUAL(""), "DblSidedLight", 0x33, 0x380)

#define CPLUGSHADERGENERIC_CHUNKS(X)                                                               \
    X(0x09004000, 1)                                                                               \
    X(0x09004001, 1)                                                                               \
    X(0x09004002, 1)                                                                               \
    X(0x09004003, 3)

// No factory, as for CPlugShader.
MW_DEFINE_CLASS(CPlugShaderGeneric, nullptr, CPLUGSHADERGENERIC_MEMBERS, CPLUGSHADERGENERIC_CHUNKS);

void CPlugShaderGeneric::SetLightingFlag(u32 flag, bool on) {
    // flag may hold several bits; they are set or cleared together.
    m_Lighting.m_Flags = on ? m_Lighting.m_Flags | flag : m_Lighting.m_Flags & ~flag;
}

void CPlugShaderGeneric::MarkSecondDirty() {
    // Passing the current state leaves the main dirty bit as it is, so the listener is never told;
    // only the second bit rises.
    SetDirty(IsDirty(), 1);
}

// A term counts when its switch is on and it adds something: a vertex-colour source or a non-black
// colour, and for specular a non-black colour with an exponent above 0.01. Examples: diffuse from
// vertex colours alone gives LightVertex, ambient from a shader colour alone gives Light, and
// shader ambient with vertex diffuse gives Custom.
CPlugShaderGeneric::ELighting CPlugShaderGeneric::GetLighting() const {
    const bool ambient = HasLightingFlag(Lighting::s_UseAmbient);
    const bool ambientCV = HasLightingFlag(Lighting::s_UseAmbientCV);
    const bool diffuse = HasLightingFlag(Lighting::s_UseDiffuse);
    const bool diffuseCV = HasLightingFlag(Lighting::s_UseDiffuseCV);
    const bool specular = HasLightingFlag(Lighting::s_UseSpecular);
    const bool emissive = HasLightingFlag(Lighting::s_UseEmissive);
    const bool emissiveCV = HasLightingFlag(Lighting::s_UseEmissiveCV);
    const bool ambientTerm = ambient && (ambientCV || !IsZeroColor(m_Lighting.m_Ambient));
    const bool diffuseTerm = diffuse && (diffuseCV || !IsZeroColor(m_Lighting.m_Diffuse));
    const bool specularTerm =
        specular && !IsZeroColor(m_Lighting.m_Specular) && m_Lighting.m_SpecularExp > 0.01f;
    // Nothing lit: the colour is copied, from the shader or from the vertices.
    if (!ambientTerm && !diffuseTerm && !specularTerm) {
        // With no term lit, the shader colour is copied when the diffuse switch is on, the vertex
        // colour otherwise.
        if (!emissive)
            return diffuse ? Copy : CopyVertex;
        return emissiveCV ? CopyVertex : Copy;
    }
    // custom means some term uses a shader colour; specular always does.
    bool custom = specular || (ambient && !ambientCV) || (diffuse && !diffuseCV);
    if (emissive) {
        if (emissiveCV)
            return custom ? Custom : LightVertex;
        custom = true;
    }
    if ((ambient && ambientCV) || (diffuse && diffuseCV))
        return custom ? Custom : LightVertex;
    return Light;
}

// The whole block is replaced, flags included.
void CPlugShaderGeneric::SetLightingValues(const SPlugShaderLighting& lighting) {
    m_Lighting = lighting;
    SetDirty(1, 1);
}

// The diffuse switch is always on, its colour black unless diffuseLit; with neither term lit the
// colour goes to the emissive term instead. Example: SetColor(c, false, false) leaves ambient off,
// diffuse black and emissive c from the shader, which GetLighting reads as Copy unless a specular
// term is lit, since the specular switch is left as it is.
void CPlugShaderGeneric::SetColor(const GmColor& rgba, bool ambientLit, bool diffuseLit) {
    const GmColorRgb rgb{rgba.r, rgba.g, rgba.b};
    SetLightingFlag(Lighting::s_UseAmbient, ambientLit);
    SetLightingFlag(Lighting::s_UseAmbientCV | Lighting::s_UseDiffuseCV, false);
    SetLightingFlag(Lighting::s_UseDiffuse, true);
    m_Lighting.m_Ambient = rgb;
    m_Lighting.m_Diffuse = diffuseLit ? rgb : GmColorRgb{0, 0, 0};
    m_Lighting.m_DiffuseAlpha = rgba.a;
    const bool unlit = !ambientLit && !diffuseLit;
    SetLightingFlag(Lighting::s_UseEmissive, unlit);
    if (unlit) {
        SetLightingFlag(Lighting::s_UseEmissiveCV, false);
        m_Lighting.m_Emissive = rgb;
    }
    SetDirty(1, 1);
}

// Both colour sources become vertex colours, even for a term switched off, and the emissive term
// is switched off.
void CPlugShaderGeneric::SetVertexColorLighting(bool ambient, bool diffuse) {
    SetLightingFlag(Lighting::s_UseAmbientCV | Lighting::s_UseDiffuseCV, true);
    SetLightingFlag(Lighting::s_UseAmbient, ambient);
    SetLightingFlag(Lighting::s_UseDiffuse, diffuse);
    SetLightingFlag(Lighting::s_UseEmissive, false);
    SetDirty(1, 1);
}

void CPlugShaderGeneric::SetDiffuse(bool fromVertexColor, const GmColor& rgba) {
    // The same source and a colour within s_ZeroColor change only the alpha. Leaving an alpha
    // below 0.99 marks only the second dirty bit, leaving one at or above it marks the shader
    // dirty: 0.5 to 0.7 is second only, 1.0 to 0.5 full.
    if (HasLightingFlag(Lighting::s_UseDiffuseCV) == fromVertexColor &&
        IsNearColor(m_Lighting.m_Diffuse, rgba)) {
        const f32 old = m_Lighting.m_DiffuseAlpha;
        if (old == rgba.a)
            return;
        m_Lighting.m_DiffuseAlpha = rgba.a;
        if (old < 0.99f)
            MarkSecondDirty();
        else
            SetDirty(1, 1);
        return;
    }
    SetLightingFlag(Lighting::s_UseDiffuseCV, fromVertexColor);
    m_Lighting.m_Diffuse = {rgba.r, rgba.g, rgba.b};
    m_Lighting.m_DiffuseAlpha = rgba.a;
    SetDirty(1, 1);
}

void CPlugShaderGeneric::SetEmissive(bool use, const Vec3& rgb, bool fromVertexColor) {
    // A switch change marks the shader dirty; a new emissive colour, stored only while the shader
    // colour is used, marks only the second bit.
    const u32 old = m_Lighting.m_Flags;
    SetLightingFlag(Lighting::s_UseEmissive, use);
    SetLightingFlag(Lighting::s_UseEmissiveCV, fromVertexColor);
    if (m_Lighting.m_Flags != old)
        SetDirty(1, 1);
    const GmColorRgb& current = m_Lighting.m_Emissive;
    if (use && !fromVertexColor && !Vec3{current.r, current.g, current.b}.IsEqual(rgb)) {
        m_Lighting.m_Emissive = {rgb.x, rgb.y, rgb.z};
        MarkSecondDirty();
    }
}

bool CPlugShaderGeneric::SetAlpha(f32 alpha) {
    // A shader that needs vertex colour 0, as of the last UpdateRequirements, takes no alpha. A
    // shader without diffuse gets it switched on, black and opaque, before the alpha is stored;
    // the store itself raises no dirty mark.
    if (m_RequirementFlags & s_ReqColor0)
        return false;
    if (!UsesDiffuse()) {
        SetUseAmbientDiffuse(UsesAmbient(), true);
        SetDiffuse(false, GmColor{0, 0, 0, 1});
    }
    m_Lighting.m_DiffuseAlpha = alpha;
    return true;
}

void CPlugShaderGeneric::UpdateRequirements() {
    // The base rebuild runs first. Without a vertex program on the first pass, lighting then adds
    // the normal when specular or a diffuse term needs it, and vertex colour 0 when a term reads
    // vertex colours or no ambient, diffuse or emissive switch is on at all.
    CPlugShader::UpdateRequirements();
    // A vertex program says itself what it needs.
    if (GetPassCount() > 0 && GetPass(0) && GetPass(0)->GetProgram(CPlugShaderPass::Vertex))
        return;
    const auto on = [&](u32 flag) { return HasLightingFlag(flag); };
    if (on(Lighting::s_UseSpecular) ||
        (on(Lighting::s_UseDiffuse) &&
         (on(Lighting::s_UseDiffuseCV) || !IsZeroColor(m_Lighting.m_Diffuse))))
        m_RequirementFlags |= s_ReqNormal;
    const bool fromVertices = (on(Lighting::s_UseAmbient) && on(Lighting::s_UseAmbientCV)) ||
                              (on(Lighting::s_UseDiffuse) && on(Lighting::s_UseDiffuseCV)) ||
                              (on(Lighting::s_UseEmissive) && on(Lighting::s_UseEmissiveCV));
    const bool anyTerm =
        on(Lighting::s_UseAmbient) || on(Lighting::s_UseDiffuse) || on(Lighting::s_UseEmissive);
    if (fromVertices || !anyTerm)
        m_RequirementFlags |= s_ReqColor0;
}

// Switches read as 0 or 1, colour and real fields through their member's Param, and Lighting as
// GetLighting's value.
u32 CPlugShaderGeneric::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (const u32 flag = LightingFlagOf(member.MemberId))
            return MwAnswerValue(out, u32(HasLightingFlag(flag)));
        if (void* field = LightingFieldOf(m_Lighting, member.MemberId))
            return member.Param->Get(field, path, out);
        if (member.MemberId == mLighting)
            return MwAnswerValue(out, u32(GetLighting()));
        return MwNotOwnMember;
    });
}

u32 CPlugShaderGeneric::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Lighting is derived from the switches and cannot be set.
        if (member.MemberId == mLighting)
            return MwParam_NotFound;
        if (const u32 flag = LightingFlagOf(member.MemberId)) {
            if (!value || path->HasCurrent())
                return MwParam_NotFound;
            SetLightingFlag(flag, ReadU32(value) != 0);
            SetDirty(1, 1);
            return MwParam_Ok;
        }
        void* field = LightingFieldOf(m_Lighting, member.MemberId);
        if (!field)
            return MwNotOwnMember;
        // Taken before the write, as the dirty rule depends on the alpha as it was.
        const f32 oldAlpha = m_Lighting.m_DiffuseAlpha;
        const u32 result = member.Param->Set(field, path, value);
        if (result != MwParam_Ok)
            return result;
        // The emissive colour, and an alpha that was already below opaque, keep the dirty bit.
        if (member.MemberId == mEmissiveRGB ||
            (member.MemberId == mDiffuseAlpha && oldAlpha < 0.99f))
            MarkSecondDirty();
        else
            SetDirty(1, 1);
        return MwParam_Ok;
    });
}

// The old chunks are read only. Their flags are cut to the bits they knew, 9 for 0x09004002 and 8
// for the two before it, and double-sided lighting is turned on.
void CPlugShaderGeneric::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09004000:
        case 0x09004001:
        case 0x09004002:
            if (archive.m_Writing)
                break;
            ReadLighting(archive, m_Lighting, chunkId == 0x09004000);
            // The older forms knew no OnlyInfiniteLights (the first two) and lit both sides.
            m_Lighting.m_Flags &= chunkId == 0x09004002 ? 0x1FFu : 0xFFu;
            m_Lighting.m_Flags |= Lighting::s_DblSidedLighting;
            break;
        case s_LightingChunk:
            if (archive.m_Writing) {
                // The flags are cut to s_FlagsMask on the shader itself before writing, so a save
                // also changes the flags held.
                m_Lighting.m_Flags &= Lighting::s_FlagsMask;
                WriteLighting(archive, m_Lighting);
            } else {
                ReadLighting(archive, m_Lighting, false);
                m_Lighting.m_Flags &= Lighting::s_FlagsMask;
            }
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// ---------------------------------------------------------------------------------------------
// CPlugShaderApply

namespace {

// The member ids of the applied shader, in table order.
enum : u32 {
    mBlendConstant = CPlugShaderApply::s_ClassId,
    mBlendSrc,
    mBlendDst,
    mBitmapApply,
    mTestAlpha,
    mAlphaRef,
    mApplyEnd
};
static_assert(mApplyEnd - mBlendConstant == 6);

// The render word's translucency bits.
constexpr SBits kTranslucent{7, 1};
// Bits 7 and 8 of the render word, the mIsTranslucent and mIsAlphaBlended fields of the flag
// table.
constexpr SBits kAlphaBlended{8, 1};

// Set while the default texture loads: a shader made by that load does not load it again.
constinit bool s_LoadingDefaultTexture = false;

// System resource 4, when it loads as a bitmap.
CPlugBitmap* LoadDefaultTexture() {
    // Anything but a loaded bitmap gives null; a nod of another class is logged and let go.
    CSystemArchive archive;
    CMwNod* nod = nullptr;
    if (archive.LoadResource(kSystemResourceIdBase | CPlugShaderApply::s_DefaultTextureResource,
                             &nod) != 1 ||
        !nod)
        return nullptr;
    if (!nod->IsKindOf(CPlugBitmap::s_ClassId)) {
        ClassicLogFormatLine("CPlugShaderApply: the default texture is of class 0x%08X, not a "
                             "bitmap",
                             nod->GetClassId());
        // Held and let go, so that a nod no one keeps goes.
        CMwNodRef dropped(nod);
        return nullptr;
    }
    return static_cast<CPlugBitmap*>(nod);
}

} // namespace

// BlendConstant is a data member; the other members go through the virtual methods below.
#define CPLUGSHADERAPPLY_MEMBERS(X)                                                                \
    X(RealRange, mBlendConstant, "BlendConstant", MW_FIELD(m_AlphaBlendConstant), "BlendConstant", \
      0x03, 0x380, 0.0f, 1.0f)                                                                     \
    X(Enum, mBlendSrc, "BlendSrc", MW_VIRTUAL(""), "BlendSrc", 0x33, 0x380, "",                    \
      g_GxBlendFactorNames)                                                                        \
    X(Enum, mBlendDst, "BlendDst", MW_VIRTUAL(""), "BlendDst", 0x33, 0x380, "",                    \
      g_GxBlendFactorNames)                                                                        \
    X(Buffer, mBitmapApply, "BitmapApply", MW_FIELD(m_BitmapApplys), "BitmapApplys", 0x01, 0x382,  \
      MwType_Class, 0x1, "BitmapApply", &CPlugBitmapApply::s_ClassInfo)                            \
    X(Bool, mTestAlpha, "TestAlpha", MW_VIRTUAL(""), "TestAlpha", 0x33, 0x380)                     \
    X(NaturalRange, mAlphaRef, "AlphaRef", MW_VIRTUAL(""), "AlphaRef", 0x33, 0x380, 0u, 255u)

#define CPLUGSHADERAPPLY_CHUNKS(X)                                                                 \
    X(0x09026000, 1)                                                                               \
    X(0x09026001, 3)

// Unlike the two classes above, this one is given a factory.
MW_DEFINE_CLASS(CPlugShaderApply, MwFactory<CPlugShaderApply>, CPLUGSHADERAPPLY_MEMBERS,
                CPLUGSHADERAPPLY_CHUNKS);

// Shared by every apply shader: s_DefaultTexture is the one default bitmap, s_LivingCount counts
// the apply shaders alive and s_HolderCount those holding a reference to the bitmap.
constinit CPlugBitmap* CPlugShaderApply::s_DefaultTexture = nullptr;
constinit u32 CPlugShaderApply::s_LivingCount = 0;
constinit u32 CPlugShaderApply::s_HolderCount = 0;

// While no default texture is known, each new shader tries the load again. The loading flag keeps
// a shader built during that load from starting another; such a shader holds no texture.
CPlugShaderApply::CPlugShaderApply() {
    m_LayerList = &m_BitmapApplys;
    ++s_LivingCount;
    if (!s_DefaultTexture && !s_LoadingDefaultTexture) {
        s_LoadingDefaultTexture = true;
        s_DefaultTexture = LoadDefaultTexture();
        s_LoadingDefaultTexture = false;
    }
    if (s_DefaultTexture) {
        m_DefaultTextureRef.Set(s_DefaultTexture);
        ++s_HolderCount;
    }
}

CPlugShaderApply::~CPlugShaderApply() {
    // The passes go first, then the layers, then this shader's hold on the default texture.
    DeletePasses();
    // The layers go without marking the dying shader dirty.
    ReleaseLayersFrom(0);
    m_BitmapApplys.FreeItems();
    // Layers may hold the default texture beyond the shaders: it is forgotten with the last
    // shader that holds it, whatever its count, and loaded again (or found alive) by the next
    // one. A shader made while it could not be loaded holds none and does not keep the pointer.
    if (m_DefaultTextureRef.Get()) {
        m_DefaultTextureRef.Set(nullptr);
        if (--s_HolderCount == 0)
            s_DefaultTexture = nullptr;
    }
    --s_LivingCount;
}

// Layers go from the end down to kept: 5 layers with kept 2 release 4, 3 and 2. Each slot is
// nulled and the count lowered before its release, so the list stays consistent while a layer
// goes.
void CPlugShaderApply::ReleaseLayersFrom(u32 kept) {
    while (m_BitmapApplys.m_Count > kept) {
        CPlugBitmapApply* layer = m_BitmapApplys.m_Items[--m_BitmapApplys.m_Count];
        m_BitmapApplys.m_Items[m_BitmapApplys.m_Count] = nullptr;
        ReleaseLayer(layer);
    }
}

void CPlugShaderApply::ReleaseLayer(CPlugBitmapApply* layer) {
    if (!layer)
        return;
    // A layer shared with another shader may name that one as its owner.
    if (layer->GetOwner() == this)
        layer->SetOwner(nullptr);
    layer->Release();
}

// An unchanged pair does nothing; otherwise the blend bits are recomputed before the dirty mark.
void CPlugShaderApply::SetBlend(u32 src, u32 dst) {
    if (src == m_SrcBlending && dst == m_DstBlending)
        return;
    m_SrcBlending = src;
    m_DstBlending = dst;
    UpdateBlendFlags();
    SetDirty(1, 1);
}

void CPlugShaderApply::GetBlendFactors(u32& src, u32& dst) {
    src = m_SrcBlending;
    dst = m_DstBlending;
}

// InvSrcAlpha as destination makes the shader translucent, and blended unless the first layer's
// bitmap has one-bit alpha. Any other pair sets both bits or neither: One and Zero give neither,
// anything else both. The generic update then judges the fog bits from the result.
void CPlugShaderApply::UpdateBlendFlags() {
    if (m_DstBlending == GxBlend_InvSrcAlpha) {
        Put(m_RenderFlags, kTranslucent, 1);
        // A texture whose alpha is only 0 or 1 is drawn as translucent but not blended.
        const CPlugBitmapApply* first = GetApply(0);
        const CPlugBitmap* bitmap = first ? first->GetBitmap() : nullptr;
        const bool oneBitAlpha = bitmap && bitmap->GetFlagMember(plugbitmap::mIsOneBitAlpha) != 0;
        Put(m_RenderFlags, kAlphaBlended, oneBitAlpha ? 0 : 1);
    } else {
        const u32 blended = m_SrcBlending == GxBlend_One && m_DstBlending == GxBlend_Zero ? 0 : 1;
        Put(m_RenderFlags, kTranslucent, blended);
        Put(m_RenderFlags, kAlphaBlended, blended);
    }
    CPlugShaderGeneric::UpdateBlendFlags();
}

// Example: 0.9995 gives One and Zero, 0.99 gives SrcAlpha and InvSrcAlpha.
bool CPlugShaderApply::SetAlpha(f32 alpha) {
    if (!CPlugShaderGeneric::SetAlpha(alpha))
        return false;
    if (alpha < 0.999f)
        SetBlend(GxBlend_SrcAlpha, GxBlend_InvSrcAlpha);
    else
        SetBlend(GxBlend_One, GxBlend_Zero);
    return true;
}

void CPlugShaderApply::SetTestAlpha(bool on) {
    m_AlphaTest = on ? m_AlphaTest | s_TestAlphaBit : m_AlphaTest & ~s_TestAlphaBit;
    SetDirty(1, 1);
}

void CPlugShaderApply::SetAlphaRef(u32 value) {
    // Values above s_AlphaRefMax are capped; the reference sits in eight bits from
    // s_AlphaRefShift.
    Put(m_AlphaTest, {s_AlphaRefShift, 8}, std::min(value, s_AlphaRefMax));
    SetDirty(1, 1);
}

CPlugBitmapApply* CPlugShaderApply::AddLayer(CPlugBitmap* bitmap, u32 textureOp,
                                             i32 texCoordIndex) {
    // The texture-coordinate count rises to index + 1, capped at s_MaxTexCoordCount: count 2 with
    // index 5 gives 6. i64 keeps index + 1 from overflowing, and -1 leaves the count as it is.
    SetDirty(1, 1);
    // The count has 4 bits: an index past them raises it to 15 only.
    if (texCoordIndex != -1 && texCoordIndex >= i32(GetTexCoordCount()))
        Put(m_ReceiveFlags, {0, 4},
            u32(std::min<i64>(i64(texCoordIndex) + 1, i64(s_MaxTexCoordCount))));
    // The new layer is held here until the call ends, across its setup and the list add.
    const CMwNodRef layer(new CPlugBitmapApply);
    auto* apply = static_cast<CPlugBitmapApply*>(layer.Get());
    apply->Setup(this, bitmap, texCoordIndex, textureOp, GxTexArg_Texture);
    MwNodListAdd(m_BitmapApplys, apply);
    return apply;
}

// An index past the list does nothing. Later layers move down one, and the requirements are
// rebuilt, as the texture-coordinate count follows the layers.
void CPlugShaderApply::RemoveLayer(u32 index) {
    if (index >= m_BitmapApplys.m_Count)
        return;
    CPlugBitmapApply* layer = m_BitmapApplys.m_Items[index];
    std::copy(m_BitmapApplys.m_Items + index + 1, m_BitmapApplys.m_Items + m_BitmapApplys.m_Count,
              m_BitmapApplys.m_Items + index);
    m_BitmapApplys.m_Items[--m_BitmapApplys.m_Count] = nullptr;
    ReleaseLayer(layer);
    SetDirty(1, 1);
    UpdateRequirements();
}

void CPlugShaderApply::ClearLayers() {
    ReleaseLayersFrom(0);
    SetDirty(1, 1);
    UpdateRequirements();
}

// An index at or past the end appends a copy at the end, whatever the index: index 10 on three
// layers makes layer 3. A layer copies into an existing slot, and null removes it.
void CPlugShaderApply::SetLayer(u32 index, CPlugBitmapApply* layer) {
    if (index >= m_BitmapApplys.m_Count) {
        // Nothing to copy from.
        if (!layer)
            return;
        AddLayer(layer->GetBitmap(), layer->m_TexOp, layer->m_TexCoordIndex)->CopyFrom(layer);
    } else if (layer) {
        m_BitmapApplys.m_Items[index]->CopyFrom(layer);
    } else {
        RemoveLayer(index);
    }
    SetDirty(1, 1);
}

// Passes are made own first; a failure there or on a layer returns false with the parts before it
// already replaced. Each copy takes the slot's reference and names this shader as owner before the
// old layer is released.
bool CPlugShaderApply::MakePartsOwn() {
    if (!Super::MakePartsOwn())
        return false;
    bool copied = false;
    for (u32 i = 0; i < m_BitmapApplys.m_Count; ++i) {
        CPlugBitmapApply* layer = m_BitmapApplys.m_Items[i];
        if (!IsShared(layer))
            continue;
        CMwNod* copy = CopyAsLoaded(layer);
        if (!copy || !copy->IsKindOf(CPlugBitmapApply::s_ClassId))
            return false;
        const CMwNodRef held(copy);
        auto* own = static_cast<CPlugBitmapApply*>(copy);
        own->AddRef();
        m_BitmapApplys.m_Items[i] = own;
        own->SetOwner(this);
        ReleaseLayer(layer);
        copied = true;
    }
    if (copied)
        SetDirty(1, 1);
    return true;
}

// The three views answer the same layer object.
CPlugBitmapAddress* CPlugShaderApply::GetLayer(u32 index) {
    return GetApply(index);
}

CPlugBitmapSampler* CPlugShaderApply::GetSampler(u32 index) {
    return GetApply(index);
}

CPlugBitmapSampler* CPlugShaderApply::GetLayerSampler(u32 index) {
    return GetApply(index);
}

void CPlugShaderApply::GetLayerNameId(u32 index, CMwId& out) {
    const CPlugBitmapApply* layer = GetApply(index);
    out = layer ? layer->m_Name : CMwId();
}

// Empty when the index has no layer or the layer has no name.
void CPlugShaderApply::GetLayerName(u32 index, CClassicString& out) {
    out.SetLength(0);
    if (const CPlugBitmapApply* layer = GetApply(index))
        if (const char* name = layer->m_Name.GetChars())
            out.Assign(name);
}

// The first layer with the id, -1 when none has it.
i32 CPlugShaderApply::FindLayerByNameId(CMwId name) {
    for (u32 i = 0; i < m_BitmapApplys.m_Count; ++i)
        if (m_BitmapApplys.m_Items[i]->m_Name == name)
            return i32(i);
    return -1;
}

u32 CPlugShaderApply::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case mBlendSrc:
                return MwAnswerValue(out, m_SrcBlending);
            case mBlendDst:
                return MwAnswerValue(out, m_DstBlending);
            case mTestAlpha:
                return MwAnswerValue(out, u32(GetTestAlpha()));
            case mAlphaRef:
                return MwAnswerValue(out, GetAlphaRef());
            default:
                return MwNotOwnMember;
        }
    });
}

u32 CPlugShaderApply::SetParamVirtual(CMwMemberPath* path, const void* value) {
    // Only these four are this class's own; each needs a value and no further path.
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case mBlendSrc:
            case mBlendDst:
            case mTestAlpha:
            case mAlphaRef:
                break;
            default:
                return MwNotOwnMember;
        }
        if (!value || path->HasCurrent())
            return MwParam_NotFound;
        const u32 v = ReadU32(value);
        switch (member.MemberId) {
            case mBlendSrc:
                SetBlend(v, m_DstBlending);
                break;
            case mBlendDst:
                SetBlend(m_SrcBlending, v);
                break;
            case mTestAlpha:
                SetTestAlpha(v != 0);
                break;
            default:
                SetAlphaRef(v);
        }
        return MwParam_Ok;
    });
}

// Read as the passes are: the count is checked, layers of another class are skipped and the old
// list goes only after the whole read; each layer read then names this shader as owner.
void CPlugShaderApply::ArchiveLayers(CClassicArchive& archive) {
    if (archive.m_Writing) {
        u32 count = m_BitmapApplys.m_Count;
        archive.SerializeUInts(&count, 1);
        for (u32 i = 0; i < count; ++i)
            WriteNod(archive, m_BitmapApplys.m_Items[i]);
        return;
    }
    u32 count = 0;
    archive.SerializeUInts(&count, 1);
    archive.CheckReadSize(count, s_MaxStoredLayers);
    // The layers read are kept alive by the load until they join the list.
    std::vector<CPlugBitmapApply*> read;
    read.reserve(count);
    for (u32 i = 0; i < count; ++i)
        if (CMwNod* layer = ReadHeldNod(archive, CPlugBitmapApply::s_ClassId, "a layer"))
            read.push_back(static_cast<CPlugBitmapApply*>(layer));
    ReleaseLayersFrom(0);
    for (CPlugBitmapApply* layer : read) {
        MwNodListAdd(m_BitmapApplys, layer);
        layer->SetOwner(this);
    }
}

// 0x09026000 is read only and stops after the layers; 0x09026001 adds the alpha-test word and is
// written too.
void CPlugShaderApply::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09026000:
        case 0x09026001:
            if (archive.m_Writing && chunkId == 0x09026000)
                break;
            archive.SerializeUInts(&m_SrcBlending, 1);
            archive.SerializeUInts(&m_DstBlending, 1);
            ArchiveLayers(archive);
            if (chunkId == 0x09026000)
                break;
            // Bits 9 and up are always clear.
            if (archive.m_Writing) {
                // The field is masked on the shader itself before it is written.
                m_AlphaTest &= 0x1FF;
                WriteRawWord(archive, m_AlphaTest);
            } else {
                m_AlphaTest = ReadRawWord(archive) & 0x1FF;
            }
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// Every layer of the list names this shader as owner after a load.
void CPlugShaderApply::OnAfterLoad() {
    Super::OnAfterLoad();
    for (u32 i = 0; i < m_BitmapApplys.m_Count; ++i)
        m_BitmapApplys.m_Items[i]->SetOwner(this);
}

namespace {

// The coordinate source of a projected map (ShadowB1Pw01), and the projector value's bit for a
// deferred projection.
constexpr u32 kProjectedMapGenerateUV = 19;
constexpr u32 kDeferredProjection = 1u << 10;

CPlugFileGPU* ProgramOf(CPlugShaderPass* pass, u32 slot) {
    return pass ? pass->GetProgram(slot) : nullptr;
}

// A null program supports no path; the path indexes g_RenderPathIds.
bool SupportsPath(CPlugFileGPU* program, u32 path) {
    return program && program->SupportsRenderPath(&g_RenderPathIds[path]);
}

bool IsBlack(const GmColorRgb& color) {
    return Vec3{color.r, color.g, color.b}.IsEqual(Vec3{0, 0, 0});
}

// The render paths that need a projected map (shadows, the projector) are prepared from level 3.
bool DeviceTakesProjectedMaps() {
    // The level is read from the upper 16 bits of CurrentDeviceLevel.
    return (CurrentDeviceLevel >> 16) >= 3;
}

// A layer sampling a map projected from the vertex position: clamped, without the bitmap's
// defaults and with no level-of-detail bias.
void PrepareProjectedLayer(CPlugBitmapApply& layer, u32 filtering) {
    layer.SetUseBitmapDefaults(false);
    layer.SetFiltering(filtering);
    layer.SetAddressModes(GxTexAddress_Clamp, GxTexAddress_Clamp, GxTexAddress_Wrap);
    layer.SetFixedLodBias(0);
    layer.SetGenerateUV(kProjectedMapGenerateUV, true);
}

void LogLayerAdded(CSystemFid* fid) {
    g_ClassicLogLine.Assign("PlugShaderApply");
    if (fid && fid->IsKindOf(CSystemFidFile::s_ClassId)) {
        CClassicWideString name;
        static_cast<CSystemFidFile*>(fid)->GetFullFileName(name);
        ClassicLogAppendWideText(g_ClassicLogLine, name);
    }
    g_ClassicLogLine.Append(" : Adding a layer (required by pixel shader)\r\n");
    ClassicLogWriteLine();
}

} // namespace

// With a vertex program, the switch needs that program to support the pre-light path; without one,
// a non-black ambient or diffuse term. When the set then gives the path a value, the shader is
// left with its ambient, diffuse and emissive switches off and the diffuse source set to vertex
// colours, which GetLighting reads as CopyVertex unless a specular term is lit.
void CPlugShaderGeneric::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    CPlugShader::ApplyParamSets(current, load);
    // Prelit vertex colours: a vertex program must know the path; without one, the shader must
    // be lit by a coloured ambient or diffuse term.
    CPlugFileGPU* vertex = ProgramOf(GetPass(0), CPlugShaderPass::Vertex);
    const bool lit = (UsesAmbient() && !IsBlack(m_Lighting.m_Ambient)) ||
                     (UsesDiffuse() && !IsBlack(m_Lighting.m_Diffuse));
    if (vertex ? !SupportsPath(vertex, RenderPath_PreLight) : !lit)
        return;
    if (QueryRenderPath(RenderPath_PreLight, current, load) == 0)
        return;
    SetUseAmbientDiffuse(false, false);
    SetEmissive(false, Vec3{0, 0, 0}, false);
    SetDiffuse(true, GmColor{0, 0, 0, 1});
}

// Layers the shadow and projector steps add can still be trimmed by the two path steps after them,
// and NameLayers runs before the samplers rename the synchronised layers.
void CPlugShaderApply::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    CPlugShaderGeneric::ApplyParamSets(current, load);
    ApplyShadowLayers(current, load);
    ApplyProjectorLayer(current, load);
    TrimLayersForPath(RenderPath_Opacity, true, current, load);
    TrimLayersForPath(RenderPath_LightOcc, false, current, load);
    NameLayers();
    BindLayersToSamplers();
}

// Both programs of the last pass must support the shadow path, and the path's value bounds how
// many of the three shadow samplers are prepared. A sampler's layer sits after the layers of the
// earlier passes' samplers: earlier pixel programs with 2 and 3 samplers and an index of 1 from
// FindSampler give layer 6. A list shorter than that gets a default-texture layer appended at its
// end; the loop stops at the first sampler the program lacks.
void CPlugShaderApply::ApplyShadowLayers(CSystemParamSet* current, CSystemParamSet* load) {
    const u32 passCount = GetPassCount();
    if (!DeviceTakesProjectedMaps() || passCount == 0)
        return;
    CPlugShaderPass* last = GetPass(passCount - 1);
    CPlugFileGPU* pixel = ProgramOf(last, CPlugShaderPass::Pixel);
    if (!SupportsPath(ProgramOf(last, CPlugShaderPass::Vertex), RenderPath_Shadow) ||
        !SupportsPath(pixel, RenderPath_Shadow))
        return;
    const u32 sources = QueryRenderPath(RenderPath_Shadow, current, load);
    if (sources == 0)
        return;
    // The layers of the earlier passes' samplers come first.
    size_t first = 0;
    for (u32 i = 0; i + 1 < passCount; ++i)
        if (CPlugFileGPU* program = ProgramOf(GetPass(i), CPlugShaderPass::Pixel))
            first += program->m_Samplers.size();
    // Filtering is 1 only when the shadow filter mode is 1.
    const u32 filtering = GetGpuShadowFilter().m_Mode == 1 ? 1 : 0;
    const EHlslSamplerName names[] = {HlslSampler_ZunShadow0, HlslSampler_ZunShadow1,
                                      HlslSampler_ZunShadow2};
    for (u32 s = 0; s < std::size(names) && s < sources; ++s) {
        const i32 index = pixel->FindSampler(GetHlslSamplerId(names[s]));
        if (index < 0)
            break;
        const size_t at = first + size_t(index);
        CPlugBitmapApply* layer = at < m_BitmapApplys.m_Count ? m_BitmapApplys.m_Items[at]
                                                              : AddLayer(s_DefaultTexture, 1, -1);
        PrepareProjectedLayer(*layer, filtering);
    }
}

// Only one-pass shaders take a projector layer: the layer at the projector sampler's index, or a
// default-texture layer appended when the program lacks the sampler or the list is shorter.
void CPlugShaderApply::ApplyProjectorLayer(CSystemParamSet* current, CSystemParamSet* load) {
    if (!DeviceTakesProjectedMaps() || GetPassCount() != 1)
        return;
    CPlugFileGPU* pixel = ProgramOf(GetPass(0), CPlugShaderPass::Pixel);
    if (!SupportsPath(ProgramOf(GetPass(0), CPlugShaderPass::Vertex), RenderPath_Projector) ||
        !SupportsPath(pixel, RenderPath_Projector))
        return;
    const u32 value = QueryRenderPath(RenderPath_Projector, current, load);
    if (value == 0)
        return;
    const i32 index = pixel->FindSampler(GetHlslSamplerId(HlslSampler_Projector));
    CPlugBitmapApply* layer = index >= 0 && u32(index) < m_BitmapApplys.m_Count
                                  ? m_BitmapApplys.m_Items[index]
                                  : AddLayer(s_DefaultTexture, 1, -1);
    // A deferred projection reads its map unfiltered.
    PrepareProjectedLayer(*layer, (value & kDeferredProjection) ? 0 : 1);
}

// Opacity trims only when its path has a value; light occlusion trims whenever the first pixel
// program supports its path. The layers kept are as many as that program has samplers.
void CPlugShaderApply::TrimLayersForPath(u32 path, bool onlyWithValue, CSystemParamSet* current,
                                         CSystemParamSet* load) {
    if (GetPassCount() == 0)
        return;
    CPlugFileGPU* pixel = ProgramOf(GetPass(0), CPlugShaderPass::Pixel);
    if (!SupportsPath(pixel, path))
        return;
    const u32 value = QueryRenderPath(path, current, load);
    if (onlyWithValue && value == 0)
        return;
    // The path draws with the pixel program's samplers only. The layers go from the last one
    // down and the requirements are rebuilt once for all of them: a rebuild per layer made a
    // long list quadratic to trim.
    const size_t kept = pixel->m_Samplers.size();
    if (m_BitmapApplys.m_Count <= kept)
        return;
    ReleaseLayersFrom(u32(kept));
    SetDirty(1, 1);
    UpdateRequirements();
}

void CPlugShaderApply::NameLayers() {
    // Every layer is told its owner here; only a synchronised layer still named "Layer ?" is
    // renamed, layer 3 becoming "Layer 3".
    for (u32 i = 0; i < m_BitmapApplys.m_Count; ++i) {
        CPlugBitmapApply* layer = m_BitmapApplys.m_Items[i];
        layer->SetOwner(this);
        const char* name = layer->m_Name.GetChars();
        if (!(layer->m_SamplerFlags & CPlugBitmapSampler::s_SynchNameWithShaderBit) || !name ||
            std::strcmp(name, "Layer ?") != 0)
            continue;
        // "Layer 0" to "Layer 9"; later layers take the characters that follow the digits.
        const char numbered[] = {'L', 'a', 'y', 'e', 'r', ' ', char(48 + i), 0};
        layer->m_Name.SetFromName(numbered);
    }
}

// Needs a pixel program on the first pass. Samplers are walked pass by pass in order and each
// named one takes the next layer: samplers A, an unnamed one and B give layers 0 and 1 to A and B.
// Missing layers are added with the default texture up to s_MaxStoredLayers, and a synchronised
// layer takes its sampler's name.
void CPlugShaderApply::BindLayersToSamplers() {
    if (GetPassCount() == 0 || !ProgramOf(GetPass(0), CPlugShaderPass::Pixel))
        return;
    u32 k = 0;
    for (u32 i = 0; i < GetPassCount(); ++i) {
        CPlugFileGPU* pixel = ProgramOf(GetPass(i), CPlugShaderPass::Pixel);
        if (!pixel)
            continue;
        for (const GpuSamplerEntry& sampler : pixel->m_Samplers) {
            if (sampler.m_Name.m_Value == CMwId::Unassigned)
                continue;
            if (k >= m_BitmapApplys.m_Count) {
                if (m_BitmapApplys.m_Count >= s_MaxStoredLayers) {
                    ClassicLogFormatLine("PlugShaderApply : the pixel programs declare more "
                                         "samplers than %u layers; no more layers are added",
                                         s_MaxStoredLayers);
                    return;
                }
                LogLayerAdded(GetFid());
                AddLayer(s_DefaultTexture, 1, 0);
            }
            CPlugBitmapApply* layer = m_BitmapApplys.m_Items[k];
            if (layer->m_SamplerFlags & CPlugBitmapSampler::s_SynchNameWithShaderBit)
                layer->m_Name = sampler.m_Name;
            ++k;
        }
    }
}
