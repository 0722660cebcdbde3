#pragma once
// The texture layer classes, each adding to its parent: CPlugBitmapSampler (a named bitmap with
// its sampling state), CPlugBitmapAddress (where the layer's texture coordinates come from: a
// vertex set or a generated source, and an optional transform) and CPlugBitmapApply (how the
// layer combines with the previous result). A layer belongs to a shader, its owner, which it
// marks dirty when its sampling state changes; the owner link counts no reference.
#include "core/math/Iso.h"
#include "core/math/Mat.h"
#include "core/nod/MwId.h"
#include "core/nod/MwNod.h"
#include "plug/bitmap/PlugFile.h"

#include <iterator>
#include <memory>
#include <vector>

class CPlugBitmap;
class CPlugShader;

// Texture filtering, as samplers and bitmaps store it (2 bits).
enum EGxTexFilter : u32 {
    GxTexFilter_Point = 0,
    GxTexFilter_Bilinear = 1,
    GxTexFilter_Trilinear = 2,
    GxTexFilter_Anisotropic = 3,
};

// Texture addressing outside [0, 1], as samplers and bitmaps store it (2 bits).
enum EGxTexAddress : u32 {
    GxTexAddress_Wrap = 0,
    GxTexAddress_Mirror = 1,
    GxTexAddress_Clamp = 2,
    GxTexAddress_MirrorOnce = 3,
};

// The names the filtering and addressing enum members of samplers and bitmaps show, by value.
inline constexpr const char* g_GxTexFilterNames[] = {"Point", "Bilinear", "Trilinear",
                                                     "Anisotropic"};
inline constexpr const char* g_GxTexAddressNames[] = {"Wrap", "Mirror", "Clamp", "MirrorOnce"};
static_assert(std::size(g_GxTexFilterNames) == GxTexFilter_Anisotropic + 1);
static_assert(std::size(g_GxTexAddressNames) == GxTexAddress_MirrorOnce + 1);

// Where a layer's texture coordinates come from.
enum EGxUVGenerate : u32 {
    GxUVGenerate_NoGenerate = 0,
    GxUVGenerate_CameraVertex = 1,
    GxUVGenerate_WorldVertex = 2,
    GxUVGenerate_WorldVertexXY = 3,
    GxUVGenerate_WorldVertexXZ = 4,
    GxUVGenerate_WorldVertexYZ = 5,
    GxUVGenerate_CameraNormal = 6,
    GxUVGenerate_WorldNormal = 7,
    GxUVGenerate_CameraReflectionVector = 8,
    GxUVGenerate_WorldReflectionVector = 9,
    GxUVGenerate_WorldNormalNeg = 10,
    GxUVGenerate_WaterReflectionVector = 11,
    GxUVGenerate_Hack1Vertex = 12,
    GxUVGenerate_MapTexel = 13,
    GxUVGenerate_FogPlane0 = 14,
    GxUVGenerate_Nyb3SeaFoam = 15,
    GxUVGenerate_ImageSpace = 16,
    GxUVGenerate_LightDir0Reflect = 17,
    GxUVGenerate_EyeNormal = 18,
    GxUVGenerate_ShadowB1Pw01 = 19,
    GxUVGenerate_Tex3AsPosPrCamera = 20,
    GxUVGenerate_FlatWaterReflect = 21,
    GxUVGenerate_FlatWaterRefract = 22,
    GxUVGenerate_FlatWaterFresnel = 23,
};

// How a layer combines with the result of the layers before it.
enum EGxTexOp : u32 {
    GxTexOp_Replace = 0,
    GxTexOp_Modulate = 1,
    GxTexOp_Modulate2X = 2,
    GxTexOp_Add = 3,
    GxTexOp_BlendAlpha = 4,
    GxTexOp_AddDstColorModBySrcAlpha = 5,
    GxTexOp_AddSrcColorModByDstAlpha = 6,
    GxTexOp_BumpEnvMap = 7,
    GxTexOp_BumpEnvMapLumi = 8,
    GxTexOp_DotProduct3 = 9,
    GxTexOp_AddSigned = 10,
    GxTexOp_AddSigned2X = 11,
    GxTexOp_Subtract = 12,
    GxTexOp_AddSmooth = 13,
    GxTexOp_BlendVAlpha = 14,
    GxTexOp_ReplaceRGB = 15,
    GxTexOp_ReplaceAlpha = 16,
    GxTexOp_ModulateRGB = 17,
    GxTexOp_ModulateAlpha = 18,
    GxTexOp_AddAlpha = 19,
    GxTexOp_Modulate2xAlpha = 20,
    GxTexOp_ReplaceRGB_ModulateAlpha = 21,
};

// The names the texture-operation enum members show, by value.
inline constexpr const char* g_GxTexOpNames[] = {"Replace",
                                                 "Modulate",
                                                 "Modulate2X",
                                                 "Add",
                                                 "BlendAlpha",
                                                 "AddDstColorModBySrcAlpha",
                                                 "AddSrcColorModByDstAlpha",
                                                 "BumpEnvMap",
                                                 "BumpEnvMapLumi",
                                                 "DotProduct3",
                                                 "AddSigned",
                                                 "AddSigned2X",
                                                 "Subtract",
                                                 "AddSmooth",
                                                 "BlendVAlpha",
                                                 "ReplaceRGB",
                                                 "ReplaceAlpha",
                                                 "ModulateRGB",
                                                 "ModulateAlpha",
                                                 "AddAlpha",
                                                 "Modulate2xAlpha",
                                                 "ReplaceRGB_ModulateAlpha"};
static_assert(std::size(g_GxTexOpNames) == GxTexOp_ReplaceRGB_ModulateAlpha + 1);

// The input of a layer's operation.
enum EGxTexArg : u32 {
    GxTexArg_Texture = 0,
    GxTexArg_VertexDiffuse = 1,
};

// Where a generated coordinate source takes its values from: the vertex's own coordinates, its
// position, its normal, or a reflection vector.
enum EGxUVSourceKind : u32 {
    GxUVSource_Vertex = 0,
    GxUVSource_Position = 1,
    GxUVSource_Normal = 2,
    GxUVSource_Reflection = 3,
};

// The source kind of each GenerateUV mode, by mode.
inline constexpr u8 g_GxUVSourceKinds[] = {0, 1, 1, 1, 1, 1, 2, 2, 3, 3, 2, 3,
                                           1, 0, 1, 1, 1, 3, 2, 1, 0, 1, 1, 1};
inline constexpr u32 g_GxUVGenerateCount = sizeof(g_GxUVSourceKinds);

// The source kind of a GenerateUV mode; a mode past the known ones (stored files carry 8 bits)
// counts as the vertex's own coordinates.
constexpr u32 GxUVSourceKind(u32 generateUV) {
    return generateUV < g_GxUVGenerateCount ? u32(g_GxUVSourceKinds[generateUV])
                                            : u32(GxUVSource_Vertex);
}

class CPlugBitmapSampler : public CPlug {
    MW_DECLARE_CLASS(CPlugBitmapSampler, CPlug, 0x0907E000)
public:
    static constexpr u32 s_DefaultSamplerFlags = 0x00000605;
    // The sampler word's single bits.
    static constexpr u32 s_UseBitmapDefaultsBit = 1u << 0;
    static constexpr u32 s_TreeMipUseLodBiasBit = 1u << 7;
    static constexpr u32 s_IsInternalBit = 1u << 8;
    static constexpr u32 s_IsSharedByDevicesBit = 1u << 9;
    static constexpr u32 s_SynchNameWithShaderBit = 1u << 10;
    // The tree-mip start depth is kept inside [0, 1).
    static constexpr f32 s_TreeMipStartZLow = 0.00001f;
    static constexpr f32 s_TreeMipStartZHigh = 0.99999f;
    static constexpr f32 s_TreeMipStartZMax = 0.999f;

    CPlugBitmapSampler();
    CPlugBitmapSampler(const CPlugBitmapSampler&) = delete;
    CPlugBitmapSampler& operator=(const CPlugBitmapSampler&) = delete;

    // The sampler's name is the layer name shaders look layers up by.
    CMwId* GetIdPtr() override { return &m_Name; }
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // A loaded layer takes what its bitmap says, as after every change of bitmap.
    void OnAfterLoad() override;
    // The custom material's bitmap for the layer of this name, after loading (not for an
    // internal sampler or one without a bitmap): its file is loaded under the set in force for
    // the file's class, the file's own records join the load set, and the bitmap becomes the
    // file's bitmap, or a copy of the current one showing the file's image.
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;

    // Called after the bitmap (or one of its members) changed, and after loading: the bitmap's
    // defaults when the sampler uses them, then the non-power-of-two rule.
    virtual void OnBitmapChanged();
    // The owner is marked dirty; the sampler word and the bias go back to their defaults.
    virtual void ResetToDefaults();

    // The shader told of the layer's changes; no reference is taken.
    void SetOwner(CPlugShader* owner) { m_Owner = owner; }
    CPlugShader* GetOwner() const { return m_Owner; }

    CPlugBitmap* GetBitmap() const;
    // Nothing for the bitmap already held; else the owner is marked dirty, the new bitmap is
    // held before the old one is let go, and OnBitmapChanged runs.
    void SetBitmap(CPlugBitmap* bitmap);
    bool GetUseBitmapDefaults() const { return m_SamplerFlags & s_UseBitmapDefaultsBit; }
    // When set with a bitmap, the bitmap's defaults are taken at once.
    void SetUseBitmapDefaults(bool flag);
    u32 GetFiltering() const { return (m_SamplerFlags >> 1) & 3; }
    void SetFiltering(u32 mode);
    u32 GetTexAddressU() const { return (m_SamplerFlags >> 3) & 3; }
    u32 GetTexAddressV() const { return (m_SamplerFlags >> 5) & 3; }
    u32 GetTexAddressW() const { return (m_SamplerFlags >> 11) & 3; }
    // Stores the three modes, then the non-power-of-two rule.
    void SetAddressModes(u32 u, u32 v, u32 w);
    bool GetTreeMipUseLodBias() const { return m_SamplerFlags & s_TreeMipUseLodBiasBit; }
    // A fixed bias: the tree-mip start depth is no longer used.
    void SetFixedLodBias(f32 value);
    // A tree-mip start depth, kept inside [0, 0.999].
    void SetTreeMipStartZ(f32 value);

    CPlugShader* m_Owner = nullptr;
    CMwId m_Name;
    CMwNodRef m_Bitmap;
    u32 m_SamplerFlags = s_DefaultSamplerFlags;
    // The fixed level-of-detail bias, or the tree-mip start depth.
    f32 m_BiasValue = 0.0f;

protected:
    // SetDirty (1, 1) of the owner, when there is one.
    void MarkOwnerDirty();

private:
    void TakeBitmapDefaults();
    // A bitmap that may be sampled past its sides only when clamped gets U and V clamped.
    void ApplyNonPow2Rule();
    void ReadOldChunk(CClassicArchive& archive, u32 chunkId);
};

class CPlugBitmapAddress : public CPlugBitmapSampler {
    MW_DECLARE_CLASS(CPlugBitmapAddress, CPlugBitmapSampler, 0x09047000)
public:
    // Bytes of one of the records kept beside the transforms.
    static constexpr u32 s_RecordSize = 20;
    // The most records a stored layer may hold.
    static constexpr u32 s_MaxStoredRecords = 0x10000;
    // The address word's single bits.
    static constexpr u32 s_AreUVProjectedBit = 1u << 8;
    static constexpr u32 s_UseBitmapTcScaleBit = 1u << 12;
    static constexpr u32 s_ForcePassFillBit = 1u << 13;
    static constexpr u32 s_UseBumpEnvScaleBit = 1u << 14;
    // Bits of the stored transform kind.
    static constexpr u8 s_KindIso3 = 1;
    static constexpr u8 s_KindMat4 = 2;

    CPlugBitmapAddress();

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // The sampler's rules, then the 2-D transform follows the bitmap's default one when the
    // layer asks for it.
    void OnBitmapChanged() override;
    // Also no generated source, no 2-D transform, and address bits 8 to 11 and 13 cleared.
    void ResetToDefaults() override;
    // Whether the layer reads a texture-coordinate set of the vertices.
    virtual bool UsesVertexTexCoords();

    // Stores the vertex texture-coordinate set (-1 for none); the owner, when there is one, is
    // marked dirty and rebuilds its requirements.
    void SetTexCoordIndex(i32 index);
    i32 GetTexCoordIndex() const { return m_TexCoordIndex; }
    // The coordinate source mode (bits 0-7 of the address word).
    u32 GetGenerateUV() const { return m_AddressFlags & 0xFF; }
    bool GetAreUVProjected() const { return m_AddressFlags & s_AreUVProjectedBit; }
    // A generated source uses no vertex set (index -1); back to the vertex coordinates, a layer
    // without a set takes the first.
    void SetGenerateUV(u32 mode, bool projected);
    // Present: the 2-D transform (isometry) or the 4 x 4 matrix is made, as identity, when
    // missing. Absent: both go.
    void SetTransform(bool present, bool isometry);
    bool GetUseBitmapTcScale() const { return m_AddressFlags & s_UseBitmapTcScaleBit; }
    // When set with a bitmap, the 2-D transform is rebuilt from the bitmap's default one.
    void SetUseBitmapTcScale(bool flag);
    // Makes the layer sample the bitmap for the owner, from the vertex set given.
    void Setup(CPlugShader* owner, CPlugBitmap* bitmap, i32 texCoordIndex);
    // The 2-D transform from the bitmap's default rotation, scale and translation; nothing
    // without a bitmap or a 2-D transform.
    void RebuildTransformFromBitmap();

    f32 m_BumpEnvScale = 1.0f;
    i32 m_TexCoordIndex = -1;
    u32 m_AddressFlags = 0;
    std::unique_ptr<Iso3> m_TexCoordTransfo;
    std::unique_ptr<Mat4> m_TexCoordTransfoMat4;
    // s_RecordSize bytes each, kept as they were read.
    std::vector<u8> m_Records;

private:
    // A generated source keeps no vertex set.
    void ApplyTexCoordIndexRule();
    // The stored transform kind: both transforms go, then one identity per bit.
    void MakeTransformsOfKind(u8 kind);
    void ArchiveTransformKind(CClassicArchive& archive);
    void ArchiveTransformValues(CClassicArchive& archive);
    void ArchiveRecords(CClassicArchive& archive);
    void ReadOldChunk(CClassicArchive& archive, u32 chunkId);
};

class CPlugBitmapApply : public CPlugBitmapAddress {
    MW_DECLARE_CLASS(CPlugBitmapApply, CPlugBitmapAddress, 0x09012000)
public:
    CPlugBitmapApply() = default;

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // Another layer's bitmap, sampling state, addressing, transform, name, operation and input;
    // not its owner nor its records. Any other nod is handed to the parent class.
    void CopyFrom(CMwNod* source) override;
    // Also needs the texture as the operation's input.
    bool UsesVertexTexCoords() override;

    void Setup(CPlugShader* owner, CPlugBitmap* bitmap, i32 texCoordIndex, u32 textureOp,
               u32 textureArg);
    void SetTextureOp(u32 op);
    void SetTexOpArg(u32 arg);

    u32 m_TexOp = GxTexOp_Modulate;
    u32 m_TexArg = GxTexArg_Texture;
};
