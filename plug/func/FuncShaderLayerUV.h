#pragma once
// Layer UV animation: a shader function that animates one layer of a shader, found by name. Over
// the period it translates, circles, rotates or scales the layer's texture coordinates (the
// layer's 2-D transform), steps through the cells of a texture atlas, or copies (and cross-fades)
// cells of another bitmap into the layer's bitmap through the bitmap's pixel-update requests.
//
// Six 32-bit parameter words are shared by the signal types; which word means what depends on
// the type (see the accessors). The bitmap the copy types read from is a counted reference of
// its own, never stored in a parameter word.
#include "core/base/ClassicString.h"
#include "plug/func/FuncShader.h"

class CPlugBitmap;
class CPlugBitmapAddress;

enum class SignalType : u32 {
    TransLinear = 0,
    TransCircular = 1,
    Rotate = 2,
    TransSubTexture = 3,
    TransLinearScale = 4,
    CopySubTexture = 5,
    Scale = 6,
    Reset = 7,
};

// The per-shader state of a layer animation: the index of the layer it drives.
class FuncLayerState : public FuncState {
public:
    explicit FuncLayerState(u32 layerIndex) : FuncState(1), m_LayerIndex(layerIndex) {}

    u32 m_LayerIndex;
};

class CFuncShaderLayerUV : public CFuncShader {
    MW_DECLARE_CLASS(CFuncShaderLayerUV, CFuncShader, 0x05015000)
public:
    // Bits of the type word.
    static constexpr u32 s_TypeMask = 0xFF;
    static constexpr u32 s_PingPongBit = 1u << 8;
    static constexpr u32 s_SmoothBit = 1u << 9;
    // Bits of word 5 under CopySubTexture.
    static constexpr u32 s_MipMappingBit = 1u << 0;
    static constexpr u32 s_BlendingBit = 1u << 1;
    static constexpr u32 s_SmoothBlendBit = 1u << 2;
    static constexpr u32 s_ExactCopyBit = 1u << 3;
    // The chunk that carries the layer name and the type word.
    static constexpr u32 s_NameChunk = 0x05015005;

    CFuncShaderLayerUV();

    // Nothing when the type is the current one. Leaving CopySubTexture gives the copy bitmap
    // back; the new type's parameters get their defaults, and bits 0-7 of the type word the type.
    void SetSignalType(u32 type);
    // Recomputes the derived words: the atlas cell sizes in UV (TransSubTexture) or in pixels,
    // with their power-of-two sizes and the exact-copy bit (CopySubTexture).
    void UpdateCells();
    // Only under CopySubTexture: the new bitmap is held before the old one is let go, then the
    // cells are recomputed.
    void SetBitmapCopy(CPlugBitmap* bitmap);
    void SetLayerName(const char* name) { m_LayerName.Assign(name ? name : ""); }
    CPlugBitmap* GetBitmapCopy() const;

    u32 GetSignalType() const { return m_Type & s_TypeMask; }
    bool IsType(SignalType type) const { return GetSignalType() == u32(type); }
    // Parameter word n (1 to 6) as stored, or read as a float.
    u32 GetWord(u32 n) const { return m_Words[n - 1]; }
    f32 GetReal(u32 n) const;
    void SetWord(u32 n, u32 value) { m_Words[n - 1] = value; }
    void SetReal(u32 n, f32 value);

    // The layer of m_LayerName; when the shader lacks it, its last layer, with a log line.
    FuncState* CreateState(CPlugShader* target) final;
    void Evaluate(f32 phase, CPlugShader* target, FuncState** slot) final;
    // As the base's, with the state made and the evaluation run directly rather than through
    // virtual calls: it runs for every animation at every frame.
    void EvaluateAtTime(i32 timeMs, CPlugShader* target, FuncState** slot) final;
    // Creates the state when missing and removes the bound layer's UV transforms.
    void Bind(CPlugShader* target, FuncState** slot) override;

    u32 GetChunkInfo(u32 chunkId) override;
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 AddParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 SubParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // The chunk that stores the parameters of a type; 0 for a type that stores none.
    static u32 TypeChunk(u32 type);
    // Names the layer animations a loaded shader's function holds by their layer number (one
    // that is not -1), walking function lists. A number past the shader's layers is logged and
    // gives an empty name.
    static void NameLayersOf(CPlugShader& shader);

    u32 m_Words[6] = {};
    // The layer's index in older files; -1 once the function has been read or written.
    i32 m_LayerIndex = -1;
    CClassicString m_LayerName;
    // Bits 0-7 the signal type, bit 8 ping-pong, bit 9 smooth.
    u32 m_Type = 0;
    // The bitmap CopySubTexture reads from (one reference held).
    CMwNodRef m_BitmapCopy;

private:
    // The frame and the fractional frame of the shaped phase for the atlas types.
    void Frame(f32 c, f32* framePos, i64* frame) const;
    // Evaluate once the shader and the slot are known to be there; shared by the two entry
    // points, each of which runs it inline.
    void EvaluateBound(f32 phase, CPlugShader* target, FuncState** slot);
    void EvaluateCopy(f32 c, CPlugBitmapAddress& layer);
    // Reads a copy bitmap reference from a chunk: anything but a bitmap is dropped with a log
    // line.
    void ArchiveBitmapCopy(CClassicArchive& archive, u32 chunkId);
    void ArchiveCountsFromFile(CClassicArchive& archive);
    void ArchiveWordBit(CClassicArchive& archive, u32* word, u32 bit);
    void ArchiveReals(CClassicArchive& archive, u32 first, u32 count);
    void ArchiveTypeBytes(CClassicArchive& archive);
};
