#pragma once
// CPlugTreeGenerator, the base of everything a scene tree node can hold as its generator: the
// node asks it to build the node's generated content (children that are not rooted, possibly a
// visual) and to remove it again. Its two flags decide how that content is saved with the node.
#include "plug/bitmap/PlugFile.h"

class CPlugTree;
class CPlugTreeMergeGroupList;
struct CPlugTreeMergeOptions;
struct SPlugTreeMergeLocation;

class CPlugTreeGenerator : public CPlug {
    MW_DECLARE_CLASS(CPlugTreeGenerator, CPlug, 0x09051000)
public:
    // Bits of the flag word.
    static constexpr u32 s_IsSaveGeneratedBit = 1u << 0;
    static constexpr u32 s_IsToKeepInSaveAsReleaseBit = 1u << 1;

    // Builds the node's generated content.
    virtual void Generate(CPlugTree* node) = 0;
    // Removes what Generate built.
    virtual void Ungenerate(CPlugTree* node) = 0;
    // target takes this generator (without building), source's visual, shader and surface,
    // and clones of source's generated children.
    virtual void CopyGeneratedTo(CPlugTree* source, CPlugTree* target);
    // Appends the merge groups of the node's generated content, the node standing at `location`
    // relative to the merge root. Nothing here: a generator that leaves its content out of
    // merges keeps this answer.
    virtual void CollectMergeGroups(CPlugTreeMergeGroupList& /*groups*/,
                                    const CPlugTreeMergeOptions& /*options*/,
                                    const SPlugTreeMergeLocation& /*location*/,
                                    CPlugTree* /*node*/) {}

    bool IsSaveGenerated() const { return (m_GeneratorFlags & s_IsSaveGeneratedBit) != 0; }
    bool IsToKeepInSaveAsRelease() const {
        return (m_GeneratorFlags & s_IsToKeepInSaveAsReleaseBit) != 0;
    }

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    u32 m_GeneratorFlags = s_IsToKeepInSaveAsReleaseBit;
};
