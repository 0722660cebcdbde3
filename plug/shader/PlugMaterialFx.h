#pragma once
// Material effects: CPlugMaterialFx, an object a material carries that says through capability
// bits which of four operations it performs, and CPlugMaterialFxs, an ordered list of effects
// that forwards each operation to the members that have its bit.
#include "core/base/FastBuffer.h"
#include "plug/bitmap/PlugFile.h"

class CPlugMaterialFx : public CPlug {
    MW_DECLARE_CLASS(CPlugMaterialFx, CPlug, 0x0907A000)
public:
    // The capability bits, one per operation.
    static constexpr u32 s_CapApply0 = 1u << 0;
    static constexpr u32 s_CapApplyToTree = 1u << 1;
    static constexpr u32 s_CapApply2 = 1u << 2;
    static constexpr u32 s_CapQuery3 = 1u << 3;

    virtual u32 GetCapabilities() = 0;
    // The meaning of the first, third and fourth operations and of their argument belongs to
    // the effect that declares them.
    virtual void ApplyCapability0(void*) {}
    // Acts on a scene-tree node the material is applied to.
    virtual void ApplyToTree(CMwNod*) {}
    virtual void ApplyCapability2(void*) {}
    virtual u32 QueryCapability3() { return 0; }
    // The property word of a material-properties effect (class 0x0907B000, which no class of
    // this system is): its 16 property bits, the flag after them in bit 16 and bits 17-20 as a
    // material's flag word has them. False for every other effect.
    virtual bool GetMaterialProperties(u32&) { return false; }
};

class CPlugMaterialFxs : public CPlugMaterialFx {
    MW_DECLARE_CLASS(CPlugMaterialFxs, CPlugMaterialFx, 0x0907D000)
public:
    // Stored lists hold no more effects than this.
    static constexpr u32 s_MaxStoredFxs = 4096;
    // Walks through nested lists go no deeper than this.
    static constexpr u32 s_MaxDepth = 16;

    CPlugMaterialFxs() = default;
    CPlugMaterialFxs(const CPlugMaterialFxs&) = delete;
    CPlugMaterialFxs& operator=(const CPlugMaterialFxs&) = delete;
    ~CPlugMaterialFxs() override;

    // The OR of the members' capabilities.
    u32 GetCapabilities() override;
    void ApplyCapability0(void* argument) override;
    void ApplyToTree(CMwNod* tree) override;
    void ApplyCapability2(void* argument) override;
    // The answer of the first member with the bit; 0 when none has it.
    u32 QueryCapability3() override;

    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 AddParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 SubParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // Appends the effect with a reference (the same effect may be listed more than once).
    void AppendFx(CPlugMaterialFx* fx);
    // Removes the first occurrence and gives back its reference; nothing when absent.
    void RemoveFx(CPlugMaterialFx* fx);
    u32 GetFxCount() const { return m_MaterialFxs.m_Count; }
    CPlugMaterialFx* GetFx(u32 index) const {
        return index < m_MaterialFxs.m_Count ? m_MaterialFxs.m_Items[index] : nullptr;
    }
    // Whether the effect is this list or holds it through nested lists (a chain deeper than the
    // walk limit counts as holding it): such an effect in the list would make every walk endless.
    bool IsReachedFrom(CPlugMaterialFx* fx, u32 depth = 0);

    CFastBuffer<CPlugMaterialFx*> m_MaterialFxs;

private:
    // The members whose capabilities have the bit, in order, within the walk limit.
    template <class Call>
    void ForEachWithBit(u32 bit, Call call);
};
