#pragma once
// CPlugShaderPass, one render pass of a shader: its framebuffer blend factors, its culling, a
// vertex and a pixel program, and for each program the values of its material-tunable (LoadFx)
// constants as this pass uses them. Beside the values the pass keeps a copy of the program's
// LoadFx layout, so that when a program is compiled again with another layout the values are
// carried over by constant name. A pass observes its programs; its owner (the shader that holds
// it, without a reference) is told of every change.
#include "core/math/Vec.h"
#include "plug/bitmap/PlugFile.h"
#include "plug/gpu/PlugFileGPU.h"

#include <vector>

class CPlugShader;

// Framebuffer blend factors, as passes, applied shaders and the legacy shader store them.
enum EGxBlendFactor : u32 {
    GxBlend_Zero,
    GxBlend_One,
    GxBlend_SrcColor,
    GxBlend_InvSrcColor,
    GxBlend_SrcAlpha,
    GxBlend_InvSrcAlpha,
    GxBlend_DstColor,
    GxBlend_InvDstColor,
    GxBlend_DstAlpha,
    GxBlend_InvDstAlpha,
    GxBlend_SrcAlphaSat,
    GxBlend_Constant,
    GxBlend_InvConstant,
};
inline constexpr const char* g_GxBlendFactorNames[] = {
    "0",          "1",        "SrcColor",   "1-SrcColor",  "SrcAlpha", "1-SrcAlpha", "DstColor",
    "1-DstColor", "DstAlpha", "1-DstAlpha", "SrcAlphaSat", "Constant", "1-Constant"};

class CPlugShaderPass : public CPlug {
    MW_DECLARE_CLASS(CPlugShaderPass, CPlug, 0x09067000)
public:
    enum ECullMode : u32 { Cull_Default, Cull_Inverse, Cull_DblSidedLighting };
    // Program slots.
    enum ESlot : u32 { Vertex = 0, Pixel = 1, SlotCount = 2 };
    static constexpr u32 s_DefaultPassWord = 0x00000001;
    // The most entries a stored binding block and rows a stored value block may hold: a LoadFx
    // layout has first value indices below 8192 and constants of at most 1023 × 7 rows.
    static constexpr u32 s_MaxStoredBindings = 4096;
    static constexpr u32 s_MaxStoredValues = 16384;
    static constexpr u32 s_MaxStoredSamplers = 4096;

    CPlugShaderPass() = default;
    CPlugShaderPass(const CPlugShaderPass&) = delete;
    CPlugShaderPass& operator=(const CPlugShaderPass&) = delete;
    // The owner link is cleared and both programs are let go.
    ~CPlugShaderPass() override;

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // A program compiled again (its class id as message): its values are carried over to its new
    // layout, then the owner is dirty.
    void OnMessage(u32* messageId, CMwNod* sender, u32 parameter) override;

    // 4 bits each; the owner is dirty.
    void SetBlend(u32 src, u32 dst);
    // 2 bits; the owner is dirty.
    void SetCullMode(u32 mode);
    // Set by the shader that holds the pass: the owner and the pass's index in it (8 bits).
    void SetOwner(CPlugShader* shader, u32 index);
    // Installs the program in the slot (none allowed). An unanalysed program is compiled first;
    // false, nothing changed, when that fails or the program is not of the slot's class. The
    // slot's layout and values become the program's LoadFx list and defaults, and the owner's
    // observers are told.
    bool SetProgram(u32 slot, CPlugFileGPU* program);
    // Carries the slot's values over to its program's current LoadFx layout, by constant name.
    void RebindValues(u32 slot);
    // The custom material's LoadFx values, after loading: the "FileGpuFx" record of each
    // constant a program knows is looked up in the set in force and recorded in the load set,
    // an empty one when the set has none; one that is not empty is copied into that slot's
    // values where the constant's values start (as many rows as both the record and the
    // constant have, and only rows the values hold).
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;

    u32 GetBlendSrc() const { return m_PassWord & 0xF; }
    u32 GetBlendDst() const { return (m_PassWord >> 4) & 0xF; }
    u32 GetCullMode() const { return (m_PassWord >> 8) & 3; }
    u32 GetPassIndex() const { return (m_PassWord >> 10) & 0xFF; }
    CPlugShader* GetOwner() const { return m_Owner; }
    CPlugFileGPU* GetProgram(u32 slot) const {
        return slot < SlotCount ? m_Programs[slot] : nullptr;
    }

    // Per slot: the program's LoadFx list as it was when the values were set, and the values,
    // laid out like the program's defaults.
    std::vector<LoadFxEntry> m_Bindings[SlotCount];
    std::vector<Vec4> m_Values[SlotCount];

private:
    // The class a slot's program must be of.
    static u32 SlotClassId(u32 slot);
    void DirtyOwner();
    // A stored program reference: installed when it is of the slot's class (a log line and
    // dropped otherwise). Present when the reference is not null: its blocks follow.
    struct SReadProgram {
        bool Present;
        bool Installed;
    };
    SReadProgram ReadProgram(CClassicArchive& archive, u32 slot);
    // The binding and value blocks after a program reference. Read ones replace the slot's and
    // are carried over to the program's layout only when `apply` (the program was installed).
    void WriteBindingsAndValues(CClassicArchive& archive, u32 slot);
    void ReadBindingsAndValues(CClassicArchive& archive, u32 slot, bool apply);
    // Both slots: program reference, then its blocks.
    void ReadProgramSlots(CClassicArchive& archive);
    void ReadOldChunk(CClassicArchive& archive, u32 chunkId);

    // No reference.
    CPlugShader* m_Owner = nullptr;
    u32 m_PassWord = s_DefaultPassWord;
    // One reference each.
    CPlugFileGPU* m_Programs[SlotCount] = {};
};
