#pragma once
// The texture layer classes, each adding to its parent: CPlugBitmapSampler (a named bitmap with
// its sampling state), CPlugBitmapAddress (where the layer's texture coordinates come from: a
// vertex set or a generated source, and an optional transform) and CPlugBitmapApply (how the
// layer combines with the previous result). A layer belongs to a shader, its owner, which it
// marks dirty when its coordinates change; the owner link counts no reference.
#include "core/math/Iso.h"
#include "core/math/Mat.h"
#include "core/nod/MwId.h"
#include "core/nod/MwNod.h"
#include "plug/bitmap/PlugFile.h"

#include <memory>
#include <vector>

class CPlugShader;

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

    CPlugBitmapSampler() = default;
    CPlugBitmapSampler(const CPlugBitmapSampler&) = delete;
    CPlugBitmapSampler& operator=(const CPlugBitmapSampler&) = delete;

    // The sampler's name is the layer name shaders look layers up by.
    CMwId* GetIdPtr() override { return &m_Name; }

    // The shader told of the layer's changes; no reference is taken.
    void SetOwner(CPlugShader* owner) { m_Owner = owner; }
    CPlugShader* GetOwner() const { return m_Owner; }

    CPlugShader* m_Owner = nullptr;
    CMwId m_Name;
    CMwNodRef m_Bitmap;
    u32 m_SamplerFlags = s_DefaultSamplerFlags;
    // The fixed level-of-detail bias, or the tree-mip start depth.
    f32 m_BiasValue = 0.0f;
};

class CPlugBitmapAddress : public CPlugBitmapSampler {
    MW_DECLARE_CLASS(CPlugBitmapAddress, CPlugBitmapSampler, 0x09047000)
public:
    // Bytes of one of the records kept beside the transforms.
    static constexpr u32 s_RecordSize = 20;

    CPlugBitmapAddress() = default;

    // Stores the vertex texture-coordinate set (-1 for none); the owner, when there is one, is
    // marked dirty and rebuilds its requirements.
    void SetTexCoordIndex(i32 index);
    i32 GetTexCoordIndex() const { return m_TexCoordIndex; }
    // The coordinate source mode (bits 0-7 of the address word).
    u32 GetGenerateUV() const { return m_AddressFlags & 0xFF; }

    f32 m_BumpEnvScale = 1.0f;
    i32 m_TexCoordIndex = -1;
    u32 m_AddressFlags = 0;
    std::unique_ptr<Iso3> m_TexCoordTransfo;
    std::unique_ptr<Mat4> m_TexCoordTransfoMat4;
    // s_RecordSize bytes each, kept as they were read.
    std::vector<u8> m_Records;
};

class CPlugBitmapApply : public CPlugBitmapAddress {
    MW_DECLARE_CLASS(CPlugBitmapApply, CPlugBitmapAddress, 0x09012000)
public:
    // Modulate, with the texture as the operation's input.
    u32 m_TexOp = 1;
    u32 m_TexArg = 0;
};
