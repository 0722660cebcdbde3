#pragma once
// CMwCmdBlockCast: a case block of CMwCmdSwitchType. Its lookup of a variable by name answers from
// its own live table first and then gives the cast variable (the one named like the switch's
// variable) the class id of the case, so that what is looked up inside the case sees the nod as
// being of that class; any other name is asked of the parent block.
//
// Chunks: the block's, then 0x01065000 (read and written): the cast variable's name and the class
// id (hexadecimal in text).
#include "core/base/ClassicString.h"
#include "script/block/MwCmdBlock.h"

class CMwCmdBlockCast : public CMwCmdBlock {
    MW_DECLARE_CLASS(CMwCmdBlockCast, CMwCmdBlock, 0x01065000)
public:
    static constexpr u32 s_Chunk = 0x01065000;

    u32 FindVariable(CBlockVariable& variable) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    CClassicString m_VariableName;
    u32 m_ClassId = 0;
};
