/*
 * Three layers of a shader's bitmap, each built on the one before. The sampler holds a bitmap
 * reference, a name, one flag word (filtering, three address modes and several switches) and one
 * bias value whose meaning a flag bit selects. The address layer adds a generated or vertex
 * texture-coordinate source, a vertex set index, an optional 2-D transform and 4×4 matrix, and raw
 * records. The apply layer adds a texture operation and its input. Setters mark the owning shader
 * dirty, and a new bitmap runs OnBitmapChanged: the bitmap's defaults, then the forced clamp for
 * bitmaps whose non-power-of-two flag is set, then the 2-D transform from the bitmap. Each class
 * reads every stored form of its chunks but writes only the newest.
 */
#include "plug/shader/PlugBitmapSampler.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwBitFieldMember.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/PlugShader.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The member ids, in table order.
enum : u32 {
    // Ids run on from the class id in exactly this order, so mWantedFiltering is s_ClassId + 4;
    // the bit tables and the member macros below name members by these ids, so inserting one
    // shifts every later id.
    mIsInternal = CPlugBitmapSampler::s_ClassId,
    mIsSharedByDevices,
    mUseBitmapDefaults,
    mSynchNameWithShader,
    mWantedFiltering,
    mTexAddressU,
    mTexAddressV,
    mTexAddressW,
    mTreeMipUseLodBias,
    mFixedLodBias,
    mTreeMipStartZ,
    mBitmap,
    mSamplerEnd
};
// Twelve ids, one per row of CPLUGBITMAPSAMPLER_MEMBERS; changing one list without the other stops
// the build here.
static_assert(mSamplerEnd - mIsInternal == 12);

// The address layer's own member ids, continuing from its class id. MatrixRow depends on the three
// matrix row ids staying consecutive and in U, V, W order.
enum : u32 {
    mForcePassFill = CPlugBitmapAddress::s_ClassId,
    mUseBitmapTcScale,
    mGenerateUV,
    mUVTransfoIso3,
    mUVTransfoMat4,
    mAreUVProjected,
    mUseBumpEnvScale,
    mBumpEnvScale,
    mTexCoordIndex,
    mTransfoIso3,
    mTransfoMat4U,
    mTransfoMat4V,
    mTransfoMat4W,
    mAddressEnd
};
// Thirteen ids, one per row of CPLUGBITMAPADDRESS_MEMBERS.
static_assert(mAddressEnd - mForcePassFill == 13);

// The apply layer's two members, answered straight from m_TexOp and m_TexArg.
enum : u32 { mTextureOp = CPlugBitmapApply::s_ClassId, mTexOpArg };

// The bitmap members the sampler reads.
constexpr u32 kBitmapIsNonPow2Conditional = 0x09011007;
constexpr u32 kBitmapTexFilter = 0x0901100A;
constexpr u32 kBitmapTexAddressU = 0x0901100B;
constexpr u32 kBitmapTexAddressV = 0x0901100C;
constexpr u32 kBitmapTexAddressW = 0x0901100D;

// Where each sampler switch lives in m_SamplerFlags: bit 0 use-defaults, 1–2 filtering, 3–4 U, 5–6
// V, 7 tree-mip bias, 8 internal, 9 shared, 10 synch, 11–12 W. GetParamVirtual reads through this
// table and SetParamVirtual uses it to recognise its own members; the SBits constants further down
// write the same positions and must agree with it.
constexpr auto kSamplerBits = MwBitFieldTable<CPlugBitmapSampler::s_ClassId, 1>({
    // member id, word, first bit, width, largest value, rule (unused)
    {mIsInternal, 0, 8, 1, 1, 0},
    {mIsSharedByDevices, 0, 9, 1, 1, 0},
    {mUseBitmapDefaults, 0, 0, 1, 1, 0},
    {mSynchNameWithShader, 0, 10, 1, 1, 0},
    {mWantedFiltering, 0, 1, 2, 3, 0},
    {mTexAddressU, 0, 3, 2, 3, 0},
    {mTexAddressV, 0, 5, 2, 3, 0},
    {mTexAddressW, 0, 11, 2, 3, 0},
    {mTreeMipUseLodBias, 0, 7, 1, 1, 0},
});

// Bits of m_AddressFlags with members: 0–7 generate mode, 8 projected, 12 bitmap TC scale, 13
// force pass fill, 14 bump env scale. Bits 9 and 10 have no member; only the old chunk reader sets
// them, and ResetToDefaults clears 8 to 11.
constexpr auto kAddressBits = MwBitFieldTable<CPlugBitmapAddress::s_ClassId, 1>({
    {mForcePassFill, 0, 13, 1, 1, 0},
    {mUseBitmapTcScale, 0, 12, 1, 1, 0},
    {mGenerateUV, 0, 0, 8, 255, 0},
    {mAreUVProjected, 0, 8, 1, 1, 0},
    {mUseBumpEnvScale, 0, 14, 1, 1, 0},
});

// The label of each generate-UV mode, indexed by the mode value stored in bits 0–7.
constexpr const char* kUVGenerateNames[] = {"NoGenerate",
                                            "CameraVertex",
                                            "WorldVertex",
                                            "WorldVertexXY",
                                            "WorldVertexXZ",
                                            "WorldVertexYZ",
                                            "CameraNormal",
                                            "WorldNormal",
                                            "CameraReflectionVector",
                                            "WorldReflectionVector",
                                            "WorldNormalNeg",
                                            "WaterReflectionVector",
                                            "Hack1Vertex",
                                            "MapTexel",
                                            "FogPlane0",
                                            "Nyb3SeaFoam",
                                            "ImageSpace",
                                            "LightDir0Reflect",
                                            "EyeNormal",
                                            "ShadowB1Pw01",
                                            "Tex3AsPosPrCamera",
                                            "FlatWaterReflect",
                                            "FlatWaterRefract",
                                            "FlatWaterFresnel"};
// Keeps the label list exactly as long as the mode count, so a mode added on one side and not the
// other stops the build.
static_assert(std::size(kUVGenerateNames) == g_GxUVGenerateCount);
// Indexed by m_TexArg; index 0 is the input that UsesVertexTexCoords of the apply layer requires.
constexpr const char* kTexArgNames[] = {"Texture", "VertexDiffuse"};
// Component labels for each of the three matrix row members.
constexpr const char* kXyzwNames[] = {"x", "y", "z", "w"};

} // namespace

// One row per member: kind, id, script name, storage, label, two flag values, then extra data
// (enum labels, range ends or class). MW_VIRTUAL members are answered by the GetParamVirtual and
// SetParamVirtual lambdas below; the bitmap is a field but SetParamVirtual still takes it over.
// TreeMipStartZ is published with the range 0 to 1.
#define CPLUGBITMAPSAMPLER_MEMBERS(X)                                                              \
    X(Bool, mIsInternal, "IsInternal", MW_VIRTUAL(""), "Internal", 0x33, 0x380)                    \
    X(Bool, mIsSharedByDevices, "IsSharedByDevices", MW_VIRTUAL(""), "SharedByDevices", 0x33,      \
      0x380)                                                                                       \
    X(Bool, mUseBitmapDefaults, "UseBitmapDefaults", MW_VIRTUAL(""), "UseBitmapDefaults", 0x33,    \
      0x380)                                                                                       \
    X(Bool, mSynchNameWithShader, "SynchNameWithShader", MW_VIRTUAL(""), "SynchNameWithShader",    \
      0x11, 0x380)                                                                                 \
    X(Enum, mWantedFiltering, "WantedFiltering", MW_VIRTUAL(""), "Filtering", 0x33, 0x380, "",     \
      g_GxTexFilterNames)                                                                          \
    X(Enum, mTexAddressU, "TexAddressU", MW_VIRTUAL(""), "AddressU", 0x33, 0x380, "",              \
      g_GxTexAddressNames)                                                                         \
    X(Enum, mTexAddressV, "TexAddressV", MW_VIRTUAL(""), "AddressV", 0x33, 0x380, "",              \
      g_GxTexAddressNames)                                                                         \
    X(Enum, mTexAddressW, "TexAddressW", MW_VIRTUAL(""), "AddressW", 0x33, 0x380, "",              \
      g_GxTexAddressNames)                                                                         \
    X(Bool, mTreeMipUseLodBias, "TreeMipUseLodBias", MW_VIRTUAL(""), "TreeMip->MipMapBias", 0x33,  \
      0x380)                                                                                       \
    X(Real, mFixedLodBias, "FixedLodBias", MW_VIRTUAL(""), "MipMapBias", 0x33, 0x380)              \
    X(RealRange, mTreeMipStartZ, "TreeMipStartZ", MW_VIRTUAL(""), "TreeMip StartZ", 0x33, 0x380,   \
      0.0f, 1.0f)                                                                                  \
    X(Class, mBitmap, "Bitmap", MW_FIELD(m_Bitmap), "Bitmap", 0x23, 0x3FA0,                        \
      &CPlugBitmap::s_ClassInfo, 1)

// Written: the name, bitmap and sampling state; the others are older forms, read only.
#define CPLUGBITMAPSAMPLER_CHUNKS(X)                                                               \
    X(0x0907E000, 1)                                                                               \
    X(0x0907E001, 1)                                                                               \
    X(0x0907E002, 1)                                                                               \
    X(0x0907E003, 1)                                                                               \
    X(0x0907E004, 1)                                                                               \
    X(0x0907E005, 1)                                                                               \
    X(0x0907E006, 3)

// Only BumpEnvScale is held in a field here; the matrix rows are published as Vec4 with component
// labels.
#define CPLUGBITMAPADDRESS_MEMBERS(X)                                                              \
    X(Bool, mForcePassFill, "ForcePassFill", MW_VIRTUAL(""), "ForcePassFill", 0x33, 0x380)         \
    X(Bool, mUseBitmapTcScale, "UseBitmapTcScale", MW_VIRTUAL(""), "BitmapTcScale", 0x33, 0x380)   \
    X(Enum, mGenerateUV, "GenerateUV", MW_VIRTUAL(""), "GenerateUV", 0x33, 0x380, "",              \
      kUVGenerateNames)                                                                            \
    X(Bool, mUVTransfoIso3, "UVTransfoIso3", MW_VIRTUAL(""), "TransfoIso3", 0x33, 0x380)           \
    X(Bool, mUVTransfoMat4, "UVTransfoMat4", MW_VIRTUAL(""), "TransfoMat4", 0x33, 0x380)           \
    X(Bool, mAreUVProjected, "AreUVProjected", MW_VIRTUAL(""), "ProjectUV", 0x33, 0x380)           \
    X(Bool, mUseBumpEnvScale, "UseBumpEnvScale", MW_VIRTUAL(""), "BumpEnvScale", 0x33, 0x380)      \
    X(Real, mBumpEnvScale, "BumpEnvScale", MW_FIELD(m_BumpEnvScale), "BumpEnvScale", 0x03, 0x380)  \
    X(Natural, mTexCoordIndex, "TexCoordIndex", MW_VIRTUAL(""), "IndexUV", 0x33, 0x380)            \
    X(Iso3, mTransfoIso3, "TransfoIso3", MW_VIRTUAL(""), "TransfoIso3", 0x33, 0x380)               \
    X(Vec4, mTransfoMat4U, "TransfoMat4U", MW_VIRTUAL(""), "TransfoU", 0x33, 0x380, kXyzwNames)    \
    X(Vec4, mTransfoMat4V, "TransfoMat4V", MW_VIRTUAL(""), "TransfoV", 0x33, 0x380, kXyzwNames)    \
    X(Vec4, mTransfoMat4W, "TransfoMat4W", MW_VIRTUAL(""), "TransfoW", 0x33, 0x380, kXyzwNames)

// Written: the addressing with its transforms, then the records; the others are older forms.
#define CPLUGBITMAPADDRESS_CHUNKS(X)                                                               \
    X(0x09047000, 1)                                                                               \
    X(0x09047001, 1)                                                                               \
    X(0x09047002, 1)                                                                               \
    X(0x09047003, 1)                                                                               \
    X(0x09047004, 1)                                                                               \
    X(0x09047005, 1)                                                                               \
    X(0x09047006, 1)                                                                               \
    X(0x09047007, 3)                                                                               \
    X(0x09047008, 3)

// Both are enums over the graphics library's texture operation names and the local input labels.
#define CPLUGBITMAPAPPLY_MEMBERS(X)                                                                \
    X(Enum, mTextureOp, "TextureOp", MW_VIRTUAL(""), "TextureOp", 0x33, 0x380, "", g_GxTexOpNames) \
    X(Enum, mTexOpArg, "TexOpArg", MW_VIRTUAL(""), "Op. Input", 0x33, 0x380, "", kTexArgNames)

// 0x09012003 is the form written; the three earlier forms are only read.
#define CPLUGBITMAPAPPLY_CHUNKS(X)                                                                 \
    X(0x09012000, 1)                                                                               \
    X(0x09012001, 1)                                                                               \
    X(0x09012002, 1)                                                                               \
    X(0x09012003, 3)

// Registers the three classes with their factories, member tables and chunk lists built from the
// macros above.
MW_DEFINE_CLASS(CPlugBitmapSampler, MwFactory<CPlugBitmapSampler>, CPLUGBITMAPSAMPLER_MEMBERS,
                CPLUGBITMAPSAMPLER_CHUNKS);
MW_DEFINE_CLASS(CPlugBitmapAddress, MwFactory<CPlugBitmapAddress>, CPLUGBITMAPADDRESS_MEMBERS,
                CPLUGBITMAPADDRESS_CHUNKS);
MW_DEFINE_CLASS(CPlugBitmapApply, MwFactory<CPlugBitmapApply>, CPLUGBITMAPAPPLY_MEMBERS,
                CPLUGBITMAPAPPLY_CHUNKS);

namespace {

// A bit field of a word: its first bit and width.
struct SBits {
    u32 First;
    u32 Width;
    // Example: kAddressU {3, 2} gives ((1 << 2) - 1) << 3 = 0x18. A width of 0 gives an empty
    // mask.
    constexpr u32 Mask() const { return ((1u << Width) - 1) << First; }
};

// These positions must match the kSamplerBits and kAddressBits rows, because setters write through
// them while parameter reads go through the tables.
constexpr SBits kFiltering{1, 2};
constexpr SBits kAddressU{3, 2};
constexpr SBits kAddressV{5, 2};
constexpr SBits kAddressW{11, 2};
constexpr SBits kGenerateUV{0, 8};

// Only the field changes; a value wider than the field loses its high bits. Example: Put(word,
// kAddressU, 5) shifts 5 to 0x28, masks it to 0x08 and so stores 1.
void Put(u32& word, SBits bits, u32 value) {
    word = (word & ~bits.Mask()) | ((value << bits.First) & bits.Mask());
}

// `bit` is a mask, not a bit number, so callers pass 1u << n or one of the class bit constants.
void PutBit(u32& word, u32 bit, bool on) {
    word = on ? word | bit : word & ~bit;
}

// The parameter value arrives as an untyped pointer; memcpy reads its first four bytes whatever
// its alignment.
u32 ReadU32(const void* value) {
    u32 v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

f32 ReadF32(const void* value) {
    f32 v = 0.0f;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// A flag word is its four little-endian bytes, in text archives too.
void ArchiveRawWord(CClassicArchive& archive, u32& word) {
    // Example: 0x00000A12 travels as the bytes 12 0A 00 00 on any host. On a read the bytes are
    // filled by the archive and then reassembled in the same order.
    u8 b[4] = {u8(word), u8(word >> 8), u8(word >> 16), u8(word >> 24)};
    archive.SerializeRaw(b, 4);
    if (!archive.m_Writing)
        word = u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
}

// Read-only helpers used by the old chunk forms; ReadBool treats any nonzero stored value as true.
u32 ReadUInt(CClassicArchive& archive) {
    u32 v = 0;
    archive.ReadUInts(&v, 1);
    return v;
}

bool ReadBool(CClassicArchive& archive) {
    u32 v = 0;
    archive.ReadBools(&v, 1);
    return v != 0;
}

// The bitmap a layer chunk refers to; another kind of nod is dropped with a log line.
CPlugBitmap* ReadBitmapRef(CClassicArchive& archive) {
    CMwNod* nod = nullptr;
    archive.ArchiveHeldNodRef(nod);
    // A null reference passes through as a null bitmap; only a nod of another class is refused.
    if (nod && !nod->IsKindOf(CPlugBitmap::s_ClassId)) {
        ClassicLogFormatLine("CPlugBitmapSampler: a bitmap of class 0x%08X is dropped",
                             nod->GetClassId());
        return nullptr;
    }
    return static_cast<CPlugBitmap*>(nod);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CPlugBitmapSampler

CPlugBitmapSampler::CPlugBitmapSampler() {
    // Starts from the default flag word and a zero bias; no bitmap, so no defaults are taken.
    ResetToDefaults();
}

void CPlugBitmapSampler::MarkOwnerDirty() {
    // A layer not yet attached to a shader has nothing to mark.
    if (m_Owner)
        m_Owner->SetDirty(1, 1);
}

// Leaves the bitmap and the name as they are; only the flags and the bias go back to their
// defaults.
void CPlugBitmapSampler::ResetToDefaults() {
    MarkOwnerDirty();
    m_SamplerFlags = s_DefaultSamplerFlags;
    m_BiasValue = 0.0f;
}

CPlugBitmap* CPlugBitmapSampler::GetBitmap() const {
    return static_cast<CPlugBitmap*>(m_Bitmap.Get());
}

// Setting the same bitmap does nothing, so it neither marks the owner nor reruns the bitmap rules.
// Null is accepted and clears the reference.
void CPlugBitmapSampler::SetBitmap(CPlugBitmap* bitmap) {
    if (bitmap == GetBitmap())
        return;
    MarkOwnerDirty();
    m_Bitmap.Set(bitmap);
    OnBitmapChanged();
}

// Looks the sampler's name up in the parameter sets to find a bitmap file, loads it and installs
// the result. Samplers without a bitmap and internal ones are left alone.
void CPlugBitmapSampler::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    if (!GetBitmap() || (m_SamplerFlags & s_IsInternalBit))
        return;
    // The query carries the sampler's name; LookUpParam fills in the file that the sets give for
    // it, if any.
    CSystemParamPlugSampler query(m_Name);
    LookUpParam(query, current, load);
    CSystemFid* fid = query.m_BitmapFid;
    if (!fid)
        return;
    CMwNodRef loaded;
    {
        // The file's nod loads under the records meant for its class; the stack is put back
        // whatever the load does.
        const CSystemParamStackScope scope;
        PushParamSetForClass(fid->GetContentClassId());
        loaded = LoadFidInFull(fid);
    }
    // A file that does not load leaves the bitmap as it is.
    if (!loaded)
        return;
    CMwNod* nod = loaded.Get();
    // The loaded file's own parameter set joins `load` for the sampler class, so later lookups see
    // what the file brings.
    if (load && nod->GetFid())
        load->MergeForClass(nod->GetFid()->m_ParamSet, CPlugBitmapSampler::s_ClassId);

    CMwNodRef bitmap;
    // An image is shown through the bitmap that owns it; a bare bitmap file is used directly.
    if (nod->IsKindOf(CPlugFileImg::s_ClassId)) {
        auto* image = static_cast<CPlugFileImg*>(nod);
        if (image->m_Owner) {
            bitmap.Set(image->m_Owner);
        } else {
            // An image without a bitmap is shown by a copy of the current bitmap, which does
            // not take over that bitmap's file.
            CMwNod* copy = GetBitmap();
            // Anything but 1 from DuplicateNod, or a null copy, counts as failure and leaves the
            // current bitmap.
            if (DuplicateNod(&copy, false) != 1 || !copy) {
                ClassicLogFormatLine("CPlugBitmapSampler: the bitmap could not be copied for "
                                     "the image of a parameter set; it is kept");
                return;
            }
            bitmap.Set(copy);
            // Only the copy receives the image; the sampler's current bitmap stays unchanged.
            static_cast<CPlugBitmap*>(copy)->SetImage(image);
        }
    } else if (nod->IsKindOf(CPlugBitmap::s_ClassId)) {
        bitmap.Set(nod);
    } else {
        ClassicLogFormatLine("CPlugBitmapSampler: a parameter set names a file of class 0x%08X "
                             "as a bitmap; the bitmap is kept",
                             nod->GetClassId());
        return;
    }
    // Goes through SetBitmap so that the owner is marked and the defaults and clamp rules run for
    // the new bitmap.
    SetBitmap(static_cast<CPlugBitmap*>(bitmap.Get()));
}

// Turning the flag on with a bitmap copies the bitmap's filtering, address modes and, in fixed
// mode, its bias at once; turning it off keeps the values it left. The flag change itself does not
// mark the owner.
void CPlugBitmapSampler::SetUseBitmapDefaults(bool flag) {
    PutBit(m_SamplerFlags, s_UseBitmapDefaultsBit, flag);
    if (flag && GetBitmap())
        TakeBitmapDefaults();
}

void CPlugBitmapSampler::SetFiltering(u32 mode) {
    // Only two bits are stored, so a mode is reduced first: 5 becomes 1. An equal mode returns
    // without marking the owner.
    mode &= 3;
    if (mode == GetFiltering())
        return;
    MarkOwnerDirty();
    Put(m_SamplerFlags, kFiltering, mode);
}

void CPlugBitmapSampler::SetAddressModes(u32 u, u32 v, u32 w) {
    // Always marks the owner, even when nothing changes. Each mode keeps its low two bits, and the
    // clamp rule runs last, so it can override U and V but never W.
    MarkOwnerDirty();
    Put(m_SamplerFlags, kAddressU, u);
    Put(m_SamplerFlags, kAddressV, v);
    Put(m_SamplerFlags, kAddressW, w);
    ApplyNonPow2Rule();
}

// m_BiasValue holds either a fixed LOD bias or a tree-mip start depth, chosen by the tree-mip bit.
// Returning early needs both fixed mode and an equal value; otherwise the bit is cleared, so the
// value is now a fixed bias.
void CPlugBitmapSampler::SetFixedLodBias(f32 value) {
    if (!GetTreeMipUseLodBias() && m_BiasValue == value)
        return;
    m_SamplerFlags &= ~s_TreeMipUseLodBiasBit;
    m_BiasValue = value;
    MarkOwnerDirty();
}

void CPlugBitmapSampler::SetTreeMipStartZ(f32 value) {
    // The early return compares the value before clamping, so a value that clamps to the stored
    // one still marks the owner.
    if (GetTreeMipUseLodBias() && m_BiasValue == value)
        return;
    // Below the low bound the start depth becomes 0; above the high bound it becomes the class's
    // maximum.
    if (value < s_TreeMipStartZLow)
        value = 0.0f;
    else if (value > s_TreeMipStartZHigh)
        value = s_TreeMipStartZMax;
    m_BiasValue = value;
    m_SamplerFlags |= s_TreeMipUseLodBiasBit;
    MarkOwnerDirty();
}

// Callers check for a bitmap first. Filtering and address modes come from the bitmap's flag
// members and pass through the setters, which mask them to two bits and apply the clamp rule; the
// bias is taken only in fixed mode, so a tree-mip start depth survives.
void CPlugBitmapSampler::TakeBitmapDefaults() {
    const CPlugBitmap* bitmap = GetBitmap();
    SetFiltering(bitmap->GetFlagMember(kBitmapTexFilter));
    SetAddressModes(bitmap->GetFlagMember(kBitmapTexAddressU),
                    bitmap->GetFlagMember(kBitmapTexAddressV),
                    bitmap->GetFlagMember(kBitmapTexAddressW));
    if (!GetTreeMipUseLodBias())
        m_BiasValue = bitmap->m_DefaultMipMapLodBias;
}

void CPlugBitmapSampler::ApplyNonPow2Rule() {
    const CPlugBitmap* bitmap = GetBitmap();
    // Applies only when the bitmap sets its non-power-of-two conditional flag; if U and V are
    // already clamped, the owner is not marked.
    if (!bitmap || !bitmap->GetFlagMember(kBitmapIsNonPow2Conditional))
        return;
    if (GetTexAddressU() == GxTexAddress_Clamp && GetTexAddressV() == GxTexAddress_Clamp)
        return;
    MarkOwnerDirty();
    Put(m_SamplerFlags, kAddressU, GxTexAddress_Clamp);
    Put(m_SamplerFlags, kAddressV, GxTexAddress_Clamp);
}

// Defaults come first and the clamp rule second, so a bitmap whose defaults ask for wrapping still
// ends clamped when its flag demands it.
void CPlugBitmapSampler::OnBitmapChanged() {
    if (GetUseBitmapDefaults() && GetBitmap())
        TakeBitmapDefaults();
    ApplyNonPow2Rule();
}

// Chunks set m_Bitmap directly, without SetBitmap, so the bitmap rules run once here after the
// whole load.
void CPlugBitmapSampler::OnAfterLoad() {
    Super::OnAfterLoad();
    OnBitmapChanged();
}

u32 CPlugBitmapSampler::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Every bit member is read straight out of the flag word via its table row.
        if (const MwBitField* field = kSamplerBits.Find(member.MemberId))
            return MwAnswerValue(out, MwGetBitField(&m_SamplerFlags, *field));
        // Both bias members read the same value whatever mode is active.
        if (member.MemberId == mFixedLodBias || member.MemberId == mTreeMipStartZ)
            return MwAnswerValue(out, m_BiasValue);
        return MwNotOwnMember;
    });
}

u32 CPlugBitmapSampler::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // The bitmap member either forwards a deeper path to the bitmap itself or, without one,
        // replaces the bitmap.
        if (member.MemberId == mBitmap) {
            if (path->HasCurrent()) {
                // A member of the bitmap: the sampler follows what it becomes.
                CPlugBitmap* bitmap = GetBitmap();
                if (!bitmap)
                    return MwParam_NotFound;
                // The bitmap's own result is returned, but the rules are rerun even when the call
                // fails.
                const u32 result = bitmap->SetParam(path, value);
                OnBitmapChanged();
                return result;
            }
            // Without a deeper path, `value` is the nod pointer itself. Null clears the bitmap; a
            // nod of another class is refused.
            auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
            if (nod && !nod->IsKindOf(CPlugBitmap::s_ClassId))
                return MwParam_NotFound;
            SetBitmap(static_cast<CPlugBitmap*>(nod));
            return MwParam_Ok;
        }
        const bool own = kSamplerBits.Find(member.MemberId) || member.MemberId == mFixedLodBias ||
                         member.MemberId == mTreeMipStartZ;
        if (!own)
            return MwNotOwnMember;
        // The sampler's own members are plain values, so a missing value or a path that goes
        // deeper is refused.
        if (!value || path->HasCurrent())
            return MwParam_NotFound;
        const u32 v = ReadU32(value);
        switch (member.MemberId) {
            case mIsInternal:
                PutBit(m_SamplerFlags, s_IsInternalBit, v != 0);
                return MwParam_Ok;
            case mIsSharedByDevices:
                PutBit(m_SamplerFlags, s_IsSharedByDevicesBit, v != 0);
                return MwParam_Ok;
            case mUseBitmapDefaults:
                SetUseBitmapDefaults(v != 0);
                return MwParam_Ok;
            case mWantedFiltering:
                // Values past the two-bit range are refused rather than reduced as SetFiltering
                // would.
                if (v > 3)
                    return MwParam_NotFound;
                SetFiltering(v);
                return MwParam_Ok;
            case mTexAddressU:
            case mTexAddressV:
            case mTexAddressW:
                if (v > 3)
                    return MwParam_NotFound;
                // Only the named axis changes; the other two keep their current modes, and
                // SetAddressModes then reapplies the clamp rule.
                SetAddressModes(member.MemberId == mTexAddressU ? v : GetTexAddressU(),
                                member.MemberId == mTexAddressV ? v : GetTexAddressV(),
                                member.MemberId == mTexAddressW ? v : GetTexAddressW());
                return MwParam_Ok;
            case mTreeMipUseLodBias:
                // Only a change of mode acts: switching on starts at depth 0.5 and switching off
                // starts at a fixed bias of 0, so the previous value is not kept.
                if ((v != 0) != GetTreeMipUseLodBias()) {
                    if (v)
                        SetTreeMipStartZ(0.5f);
                    else
                        SetFixedLodBias(0.0f);
                }
                return MwParam_Ok;
            case mFixedLodBias:
                SetFixedLodBias(ReadF32(value));
                return MwParam_Ok;
            case mTreeMipStartZ:
                SetTreeMipStartZ(ReadF32(value));
                return MwParam_Ok;
            default:
                return MwParam_NotFound;
        }
    });
}

void CPlugBitmapSampler::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // The newest form, read and written: name, bitmap reference, the raw flag word, then the
        // bias.
        case 0x0907E006:
            m_Name.Archive(archive);
            if (archive.m_Writing) {
                CMwNod* bitmap = m_Bitmap.Get();
                archive.ArchiveHeldNodRef(bitmap);
            } else {
                m_Bitmap.Set(ReadBitmapRef(archive));
            }
            ArchiveRawWord(archive, m_SamplerFlags);
            archive.SerializeFloats(&m_BiasValue, 1);
            break;
        case 0x0907E000:
        case 0x0907E001:
        case 0x0907E002:
        case 0x0907E003:
        case 0x0907E004:
        case 0x0907E005:
            // The older forms are only read; on a write they are skipped.
            if (!archive.m_Writing)
                ReadOldChunk(archive, chunkId);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugBitmapSampler::ReadOldChunk(CClassicArchive& archive, u32 chunkId) {
    // The oldest form keeps modes as separate integers and has no W axis or switches, so they get
    // fixed values after the read.
    if (chunkId == 0x0907E000) {
        m_Bitmap.Set(ReadBitmapRef(archive));
        // Only the low two bits of each mode have a place in the word.
        Put(m_SamplerFlags, kFiltering, ReadUInt(archive));
        Put(m_SamplerFlags, kAddressU, ReadUInt(archive));
        Put(m_SamplerFlags, kAddressV, ReadUInt(archive));
        archive.ReadFloats(&m_BiasValue, 1);
        m_SamplerFlags &= ~(s_UseBitmapDefaultsBit | s_TreeMipUseLodBiasBit | s_IsInternalBit);
        Put(m_SamplerFlags, kAddressW, GxTexAddress_Wrap);
        m_SamplerFlags |= s_IsSharedByDevicesBit | s_SynchNameWithShaderBit;
        return;
    }
    // Forms from 0x0907E002 onward start with the name; all the rest share the newest layout after
    // it.
    if (chunkId >= 0x0907E002)
        m_Name.Archive(archive);
    m_Bitmap.Set(ReadBitmapRef(archive));
    ArchiveRawWord(archive, m_SamplerFlags);
    archive.ReadFloats(&m_BiasValue, 1);
    // Each older form lacks the bits that came after it.
    if (chunkId <= 0x0907E002)
        m_SamplerFlags &= ~s_TreeMipUseLodBiasBit;
    // Example: a 0x0907E003 chunk keeps its tree-mip bit, clears internal, sets shared and synch,
    // then W becomes wrap.
    if (chunkId <= 0x0907E003) {
        m_SamplerFlags &= ~s_IsInternalBit;
        m_SamplerFlags |= s_IsSharedByDevicesBit;
    }
    if (chunkId <= 0x0907E004)
        m_SamplerFlags |= s_SynchNameWithShaderBit;
    // None of the older forms stores W, so whatever bits 11–12 of the read word held are replaced
    // by wrap.
    Put(m_SamplerFlags, kAddressW, GxTexAddress_Wrap);
}

// ---------------------------------------------------------------------------------------------
// CPlugBitmapAddress

CPlugBitmapAddress::CPlugBitmapAddress() {
    // The sampler constructor has already run; this reset repeats its own reset through Super and
    // then clears the address bits.
    ResetToDefaults();
}

void CPlugBitmapAddress::ResetToDefaults() {
    Super::ResetToDefaults();
    // Clears the generate mode (back to mode 0), bits 8 to 11, which include the projected bit,
    // and force-pass-fill; bias and sampler flags were reset by Super.
    m_AddressFlags &= ~(kGenerateUV.Mask() | 0xF00u | s_ForcePassFillBit);
    m_TexCoordTransfo.reset();
}

// Decided only by the kind of the generate mode; the apply layer adds a condition on its input.
bool CPlugBitmapAddress::UsesVertexTexCoords() {
    return GxUVSourceKind(GetGenerateUV()) == GxUVSource_Vertex;
}

// The index is stored without checking it against the generate mode; the owner is marked and asked
// to update its requirements.
void CPlugBitmapAddress::SetTexCoordIndex(i32 index) {
    m_TexCoordIndex = index;
    if (m_Owner) {
        m_Owner->SetDirty(1, 1);
        m_Owner->UpdateRequirements();
    }
}

void CPlugBitmapAddress::SetGenerateUV(u32 mode, bool projected) {
    // Only the low eight bits fit. An unchanged mode and projection return without marking the
    // owner.
    mode &= 0xFF;
    if (mode == GetGenerateUV() && projected == GetAreUVProjected())
        return;
    MarkOwnerDirty();
    Put(m_AddressFlags, kGenerateUV, mode);
    PutBit(m_AddressFlags, s_AreUVProjectedBit, projected);
    // Keeps the index consistent with the source: a generated source gets -1, and a vertex source
    // that had -1 gets set 0. Example: switching to a vertex source from index -1 gives 0, while
    // an index of 2 stays 2.
    if (GxUVSourceKind(mode) != GxUVSource_Vertex)
        m_TexCoordIndex = -1;
    else if (m_TexCoordIndex == -1)
        m_TexCoordIndex = 0;
}

// Absent removes both transforms; present adds the chosen kind only if missing and never removes
// the other. The owner is marked only when a transform was made or removed.
void CPlugBitmapAddress::SetTransform(bool present, bool isometry) {
    bool changed = false;
    if (!present) {
        changed = m_TexCoordTransfo || m_TexCoordTransfoMat4;
        m_TexCoordTransfo.reset();
        m_TexCoordTransfoMat4.reset();
    } else if (isometry && !m_TexCoordTransfo) {
        m_TexCoordTransfo = std::make_unique<Iso3>();
        changed = true;
    } else if (!isometry && !m_TexCoordTransfoMat4) {
        m_TexCoordTransfoMat4 = std::make_unique<Mat4>();
        changed = true;
    }
    if (changed)
        MarkOwnerDirty();
}

void CPlugBitmapAddress::SetUseBitmapTcScale(bool flag) {
    // Turning the flag on rebuilds the transform now; turning it off leaves the last rebuilt
    // values in place.
    PutBit(m_AddressFlags, s_UseBitmapTcScaleBit, flag);
    if (flag)
        RebuildTransformFromBitmap();
}

void CPlugBitmapAddress::RebuildTransformFromBitmap() {
    const CPlugBitmap* bitmap = GetBitmap();
    // Needs a bitmap and an existing 2-D transform; it never creates the transform.
    if (!bitmap || !m_TexCoordTransfo)
        return;
    // Degrees to radians in single precision, with the constants stored files were made with.
    const f32 angle = bitmap->m_DefaultTexCoordRotate * 3.1415927f * 0.0055555557f;
    const f32 c = std::cos(angle);
    const f32 s = std::sin(angle);
    Iso3& t = *m_TexCoordTransfo;
    // Rotation scaled per axis. Example: 90 degrees with scale (2, 1) gives an angle near 1.5708,
    // c ≈ 0 and s ≈ 1, so m00 ≈ 0, m01 = 2, m10 = -1, m11 ≈ 0; the translation is copied as it
    // stands.
    t.R.m00 = c * bitmap->m_DefaultTexCoordScale.x;
    t.R.m01 = s * bitmap->m_DefaultTexCoordScale.x;
    t.R.m10 = -s * bitmap->m_DefaultTexCoordScale.y;
    t.R.m11 = c * bitmap->m_DefaultTexCoordScale.y;
    t.t = bitmap->m_DefaultTexCoordTrans;
}

void CPlugBitmapAddress::OnBitmapChanged() {
    // The sampler's rules run first, then the transform follows the new bitmap when the flag asks
    // for it.
    Super::OnBitmapChanged();
    if (GetUseBitmapTcScale())
        RebuildTransformFromBitmap();
}

void CPlugBitmapAddress::Setup(CPlugShader* owner, CPlugBitmap* bitmap, i32 texCoordIndex) {
    // SetBitmap runs before the owner is set, so its marking reaches any previous owner. The new
    // owner is marked at the end, and the index is stored without SetTexCoordIndex's requirement
    // update.
    SetBitmap(bitmap);
    m_Owner = owner;
    m_TexCoordIndex = texCoordIndex;
    MarkOwnerDirty();
}

void CPlugBitmapAddress::ApplyTexCoordIndexRule() {
    // The one-way half of SetGenerateUV's rule: a generated source drops the index, but a vertex
    // source with -1 is not given 0 here.
    if (GxUVSourceKind(GetGenerateUV()) != GxUVSource_Vertex)
        m_TexCoordIndex = -1;
}

// Both transforms are dropped, then made afresh with default values per bit of `kind`: neither bit
// gives none and both bits give both.
void CPlugBitmapAddress::MakeTransformsOfKind(u8 kind) {
    m_TexCoordTransfo.reset();
    m_TexCoordTransfoMat4.reset();
    if (kind & s_KindIso3)
        m_TexCoordTransfo = std::make_unique<Iso3>();
    if (kind & s_KindMat4)
        m_TexCoordTransfoMat4 = std::make_unique<Mat4>();
}

void CPlugBitmapAddress::ArchiveTransformKind(CClassicArchive& archive) {
    // On a write the byte records which transforms exist; on a read it rebuilds them empty, ready
    // for ArchiveTransformValues, which must follow.
    u8 kind = u8((m_TexCoordTransfo ? s_KindIso3 : 0) | (m_TexCoordTransfoMat4 ? s_KindMat4 : 0));
    archive.SerializeBytes(&kind, 1);
    if (!archive.m_Writing)
        MakeTransformsOfKind(kind);
}

void CPlugBitmapAddress::ArchiveTransformValues(CClassicArchive& archive) {
    // Each float goes singly, as the stored forms have them.
    if (Iso3* t = m_TexCoordTransfo.get())
        for (f32* f : {&t->R.m00, &t->R.m01, &t->R.m10, &t->R.m11, &t->t.x, &t->t.y})
            archive.SerializeFloats(f, 1);
    // Every float of the matrix follows, in array order.
    if (Mat4* m = m_TexCoordTransfoMat4.get())
        for (f32& f : m->m)
            archive.SerializeFloats(&f, 1);
}

void CPlugBitmapAddress::ArchiveRecords(CClassicArchive& archive) {
    // The count is whole records; on a read it is checked before storage is sized, then the raw
    // bytes fill it.
    u32 count = u32(m_Records.size() / s_RecordSize);
    archive.SerializeUInts(&count, 1);
    if (!archive.m_Writing) {
        // Bounded by the limit and by the bytes left before anything is made.
        archive.CheckReadSize(count, s_MaxStoredRecords);
        archive.CheckReadSize(count * s_RecordSize, s_MaxStoredRecords * s_RecordSize);
        // The storage is sized before the raw read so that SerializeRaw has room for count
        // records.
        m_Records.assign(size_t(count) * s_RecordSize, 0);
    }
    if (count)
        archive.SerializeRaw(m_Records.data(), count * s_RecordSize);
}

void CPlugBitmapAddress::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09047007: {
            ArchiveRawWord(archive, m_AddressFlags);
            // A generated source keeps no vertex set. A write drops it before storing the set,
            // so that a file never holds one the layer gives up as it is written (a second save
            // would differ from the first).
            if (archive.m_Writing)
                ApplyTexCoordIndexRule();
            // The index travels as an unsigned word, so -1 is stored as 0xFFFFFFFF and comes back
            // as -1.
            u32 index = u32(m_TexCoordIndex);
            archive.SerializeUInts(&index, 1);
            m_TexCoordIndex = i32(index);
            // On a read the kind byte recreates the transforms, and the rule applies to the
            // generate mode just read, before the transform values are read in.
            ArchiveTransformKind(archive);
            ApplyTexCoordIndexRule();
            ArchiveTransformValues(archive);
            break;
        }
        case 0x09047008:
            // The records come first and the bump env scale second, in both directions.
            ArchiveRecords(archive);
            archive.SerializeFloats(&m_BumpEnvScale, 1);
            break;
        case 0x09047000:
        case 0x09047001:
        case 0x09047002:
        case 0x09047003:
        case 0x09047004:
        case 0x09047005:
        case 0x09047006:
            // Older forms are only read; on a write they are skipped.
            if (!archive.m_Writing)
                ReadOldChunk(archive, chunkId);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugBitmapAddress::ReadOldChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09047000:
            // The oldest form holds only the bitmap; SetBitmap runs the bitmap rules at once.
            SetBitmap(ReadBitmapRef(archive));
            return;
        case 0x09047002:
            ArchiveRecords(archive);
            return;
        case 0x09047006:
            // This form has the newest layout, read through the same code; force-pass-fill did not
            // exist yet, so it is cleared.
            ArchiveChunk(archive, 0x09047007);
            m_AddressFlags &= ~s_ForcePassFillBit;
            return;
        default:
            break;
    }
    // The remaining forms (0x09047001, 0x09047003, 0x09047004 and 0x09047005) share this layout,
    // read field by field in stored order.
    m_TexCoordIndex = i32(ReadUInt(archive));
    if (chunkId == 0x09047001) {
        // Only the 2-D transform was known.
        if (ReadBool(archive)) {
            if (!m_TexCoordTransfo)
                m_TexCoordTransfo = std::make_unique<Iso3>();
        } else {
            m_TexCoordTransfo.reset();
        }
    } else {
        // Later forms store the same kind byte as the newest one.
        u8 kind = 0;
        archive.ReadBytes(&kind, 1);
        MakeTransformsOfKind(kind);
    }
    // Only 0x09047001 and 0x09047003 also hold the sampler's filtering, U, V and bias, interleaved
    // with the address fields.
    const bool withSampling = chunkId == 0x09047001 || chunkId == 0x09047003;
    if (withSampling)
        Put(m_SamplerFlags, kFiltering, ReadUInt(archive));
    Put(m_AddressFlags, kGenerateUV, ReadUInt(archive));
    PutBit(m_AddressFlags, s_AreUVProjectedBit, ReadBool(archive));
    if (withSampling) {
        Put(m_SamplerFlags, kAddressU, ReadUInt(archive));
        Put(m_SamplerFlags, kAddressV, ReadUInt(archive));
    }
    // Two stored switches with no named member, kept in bits 9 and 10.
    PutBit(m_AddressFlags, 1u << 9, ReadBool(archive));
    PutBit(m_AddressFlags, 1u << 10, ReadBool(archive));
    if (withSampling)
        archive.ReadFloats(&m_BiasValue, 1);
    // Only 0x09047005 stores transform values; the other forms leave freshly made transforms at
    // their defaults and apply the index rule instead.
    if (chunkId == 0x09047005)
        ArchiveTransformValues(archive);
    else
        ApplyTexCoordIndexRule();
    m_AddressFlags &= ~s_ForcePassFillBit;
}

namespace {

// Row 0, 1 or 2 of the matrix for the row members.
i32 MatrixRow(u32 memberId) {
    // Example: mTransfoMat4V gives row 1, whose four floats start at m[4]; any other id gives -1.
    return memberId >= mTransfoMat4U && memberId <= mTransfoMat4W ? i32(memberId - mTransfoMat4U)
                                                                  : -1;
}

} // namespace

u32 CPlugBitmapAddress::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Bit members come from the flag word through their table rows.
        if (const MwBitField* field = kAddressBits.Find(member.MemberId))
            return MwAnswerValue(out, MwGetBitField(&m_AddressFlags, *field));
        switch (member.MemberId) {
            case mUVTransfoIso3:
                return MwAnswerValue(out, u32(m_TexCoordTransfo != nullptr));
            case mUVTransfoMat4:
                return MwAnswerValue(out, u32(m_TexCoordTransfoMat4 != nullptr));
            // An index of -1 reads as 0xFFFFFFFF.
            case mTexCoordIndex:
                return MwAnswerValue(out, u32(m_TexCoordIndex));
            case mTransfoIso3:
                // A missing transform reads as absent.
                if (!m_TexCoordTransfo)
                    return MwParam_NotFound;
                // The member's param reads within the transform, so a path can go on to a part of
                // it.
                return member.Param->Get(m_TexCoordTransfo.get(), path, out);
            default:
                break;
        }
        const i32 row = MatrixRow(member.MemberId);
        if (row < 0)
            return MwNotOwnMember;
        if (!m_TexCoordTransfoMat4)
            return MwParam_NotFound;
        // Each row member views four consecutive floats of the matrix, starting at row * 4.
        return member.Param->Get(&m_TexCoordTransfoMat4->m[row * 4], path, out);
    });
}

u32 CPlugBitmapAddress::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Transform members come before the value check, because their param writes through the
        // rest of the path itself.
        if (member.MemberId == mTransfoIso3) {
            if (!m_TexCoordTransfo)
                return MwParam_NotFound;
            return member.Param->Set(m_TexCoordTransfo.get(), path, value);
        }
        if (const i32 row = MatrixRow(member.MemberId); row >= 0) {
            if (!m_TexCoordTransfoMat4)
                return MwParam_NotFound;
            return member.Param->Set(&m_TexCoordTransfoMat4->m[row * 4], path, value);
        }
        const bool own = kAddressBits.Find(member.MemberId) || member.MemberId == mUVTransfoIso3 ||
                         member.MemberId == mUVTransfoMat4 || member.MemberId == mTexCoordIndex;
        if (!own)
            return MwNotOwnMember;
        // The remaining own members are plain values, so a missing value or a deeper path is
        // refused.
        if (!value || path->HasCurrent())
            return MwParam_NotFound;
        const u32 v = ReadU32(value);
        switch (member.MemberId) {
            case mForcePassFill:
                PutBit(m_AddressFlags, s_ForcePassFillBit, v != 0);
                return MwParam_Ok;
            case mUseBumpEnvScale:
                PutBit(m_AddressFlags, s_UseBumpEnvScaleBit, v != 0);
                return MwParam_Ok;
            case mUseBitmapTcScale:
                SetUseBitmapTcScale(v != 0);
                return MwParam_Ok;
            case mGenerateUV:
                // Modes past eight bits are refused; the projected bit is kept as it is.
                if (v > 0xFF)
                    return MwParam_NotFound;
                SetGenerateUV(v, GetAreUVProjected());
                return MwParam_Ok;
            case mAreUVProjected:
                // The mode is kept and only projection changes; both go through SetGenerateUV so
                // the index rule still applies.
                SetGenerateUV(GetGenerateUV(), v != 0);
                return MwParam_Ok;
            case mUVTransfoIso3:
            case mUVTransfoMat4:
                // Clearing either takes both away.
                SetTransform(v != 0, member.MemberId == mUVTransfoIso3);
                return MwParam_Ok;
            case mTexCoordIndex:
                // The word is taken as signed, so 0xFFFFFFFF sets -1.
                SetTexCoordIndex(i32(v));
                return MwParam_Ok;
            default:
                return MwParam_NotFound;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// CPlugBitmapApply

bool CPlugBitmapApply::UsesVertexTexCoords() {
    // Vertex coordinates count only when the source is a vertex set and the input is the texture.
    return CPlugBitmapAddress::UsesVertexTexCoords() && m_TexArg == GxTexArg_Texture;
}

void CPlugBitmapApply::Setup(CPlugShader* owner, CPlugBitmap* bitmap, i32 texCoordIndex,
                             u32 textureOp, u32 textureArg) {
    // The base setup marks the new owner, so storing the operation and input afterwards needs no
    // second mark.
    CPlugBitmapAddress::Setup(owner, bitmap, texCoordIndex);
    m_TexOp = textureOp;
    m_TexArg = textureArg;
}

// No range check; any value is stored and the owner is marked.
void CPlugBitmapApply::SetTextureOp(u32 op) {
    m_TexOp = op;
    MarkOwnerDirty();
}

void CPlugBitmapApply::SetTexOpArg(u32 arg) {
    m_TexArg = arg;
    MarkOwnerDirty();
}

void CPlugBitmapApply::CopyFrom(CMwNod* source) {
    // Other kinds of source are left to the base class.
    if (!source || !source->IsKindOf(s_ClassId)) {
        Super::CopyFrom(source);
        return;
    }
    if (source == this)
        return;
    const auto& other = *static_cast<CPlugBitmapApply*>(source);
    // Fields are copied directly, not through SetBitmap, so the bitmap rules do not rerun and the
    // source's flags arrive unchanged.
    m_Bitmap.Set(other.m_Bitmap.Get());
    m_SamplerFlags = other.m_SamplerFlags;
    m_BiasValue = other.m_BiasValue;
    m_TexCoordIndex = other.m_TexCoordIndex;
    m_AddressFlags = other.m_AddressFlags;
    m_BumpEnvScale = other.m_BumpEnvScale;
    // One transform at most: the other's 2-D one when it has it, else its matrix.
    m_TexCoordTransfo.reset();
    m_TexCoordTransfoMat4.reset();
    if (other.m_TexCoordTransfo)
        m_TexCoordTransfo = std::make_unique<Iso3>(*other.m_TexCoordTransfo);
    else if (other.m_TexCoordTransfoMat4)
        m_TexCoordTransfoMat4 = std::make_unique<Mat4>(*other.m_TexCoordTransfoMat4);
    m_Name = other.m_Name;
    m_TexOp = other.m_TexOp;
    m_TexArg = other.m_TexArg;
    // The owner is marked once, after the whole copy.
    MarkOwnerDirty();
}

u32 CPlugBitmapApply::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    // Both members are plain words returned as stored.
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case mTextureOp:
                return MwAnswerValue(out, m_TexOp);
            case mTexOpArg:
                return MwAnswerValue(out, m_TexArg);
            default:
                return MwNotOwnMember;
        }
    });
}

u32 CPlugBitmapApply::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mTextureOp && member.MemberId != mTexOpArg)
            return MwNotOwnMember;
        // Plain values only: a missing value or a deeper path is refused.
        if (!value || path->HasCurrent())
            return MwParam_NotFound;
        if (member.MemberId == mTextureOp)
            SetTextureOp(ReadU32(value));
        else
            SetTexOpArg(ReadU32(value));
        return MwParam_Ok;
    });
}

void CPlugBitmapApply::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // The newest form holds just the operation and its input; the name and bitmap come through
        // the parent chunks.
        case 0x09012003:
            archive.SerializeUInts(&m_TexOp, 1);
            archive.SerializeUInts(&m_TexArg, 1);
            break;
        case 0x09012000:
        case 0x09012001:
        case 0x09012002:
            // Older forms are only read; on a write they are skipped.
            if (archive.m_Writing)
                break;
            // The oldest form had no name, so a fixed one is given; later forms store it as a
            // string.
            if (chunkId == 0x09012000) {
                m_Name.SetFromName("Layer ?");
            } else {
                CClassicString name;
                archive.ReadStrings(&name, 1);
                m_Name.SetFromName(name.GetText());
            }
            archive.ReadUInts(&m_TexOp, 1);
            // Only 0x09012002 stores the input; earlier forms leave m_TexArg as it was.
            if (chunkId == 0x09012002)
                archive.ReadUInts(&m_TexArg, 1);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}
