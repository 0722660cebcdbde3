#pragma once
// CPlugBlendShapes: the morph targets of one 3D visual. A rest copy of the visual's positions and
// normals, named targets that move some of its vertices through keyed offsets, and one weight per
// target. Writing a weight blends the owning visual: positions from the rest copy plus the
// weighted offsets, normals from the weighted normal parts (a vertex moved by nothing gets its
// rest normal back). The visual's transforms and face flips carry the blend data along.
#include "core/base/FastBuffer.h"
#include "core/math/Iso.h"
#include "core/nod/MwId.h"
#include "plug/bitmap/PlugFile.h"

#include <type_traits>
#include <vector>

class CPlugVisual3D;

// What a key adds to one vertex of its target at full weight.
struct PlugBlendOffset {
    Vec3 m_Position;
    Vec3 m_Normal;
};
static_assert(sizeof(PlugBlendOffset) == 24 && std::is_trivially_copyable_v<PlugBlendOffset>);

struct PlugBlendKey {
    f32 m_Weight = 0.0f;
    // One per vertex index of the target.
    std::vector<PlugBlendOffset> m_Offsets;
};

struct PlugBlendTarget {
    CMwId m_Name;
    std::vector<u32> m_VertexIndices;
    std::vector<PlugBlendKey> m_Keys;
};

// One vertex of the owning visual at rest, and how many targets moved it in the last blend.
struct PlugBlendRestVertex {
    Vec3 m_Position;
    Vec3 m_Normal;
    u32 m_Counter = 0;
};
static_assert(sizeof(PlugBlendRestVertex) == 28 &&
              std::is_trivially_copyable_v<PlugBlendRestVertex>);

class CPlugBlendShapes : public CPlug {
    MW_DECLARE_CLASS(CPlugBlendShapes, CPlug, 0x0903E000)
public:
    static constexpr u32 s_OldTargetsChunk = 0x0903E000;
    static constexpr u32 s_SwitchesChunk = 0x0903E001;
    static constexpr u32 s_TargetsChunk = 0x0903E002;

    CPlugBlendShapes() = default;

    CMwId* GetIdPtr() override { return &m_Id; }
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // Weight i becomes the value, then the visual is blended. False, changing nothing, when i is
    // not below the weight count.
    bool SetBlendVal(u32 i, f32 value);
    // Recomputes the owning visual's positions and normals from the rest copy and the weights.
    // Nothing without a visual, or when its vertex count differs from the rest copy's or the
    // weight count from the target count.
    void Blend();
    // Called by the owning visual's transforms and face flips.
    void TransformRigid(const Iso4& iso);
    void TransformAffine(const Iso4& m);
    void NegateNormals();

    CFastArray<f32> m_BlendVals;
    // Set by the visual that holds these blend shapes (no reference).
    CPlugVisual3D* m_Visual = nullptr;
    std::vector<PlugBlendTarget> m_Targets;
    std::vector<PlugBlendRestVertex> m_RestVertices;
    u32 m_Zero = 0;
    u32 m_IsNormalizeNormals = 1;
    u32 m_IsBlendNormals = 1;
    CMwId m_Id;

private:
    // The rest vertices, then as many empty targets as the target count, which is checked for
    // at least `leastValues` stored values a target.
    std::vector<PlugBlendTarget> ReadRestAndTargetCount(CClassicArchive& archive, u32 chunkId,
                                                        u32 leastValues);
    void ReadTargets(CClassicArchive& archive);
    void ReadOldTargets(CClassicArchive& archive);
    void WriteTargets(CClassicArchive& archive);
    // Every weight 0, one per target.
    void ResetBlendVals();
};
