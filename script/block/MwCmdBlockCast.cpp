/*
 * Looks variables up for a SwitchType case block, retyping the cast variable to the case's class,
 * and reads or writes the case's chunk, handing any other chunk to the base block.
 */
#include "script/block/MwCmdBlockCast.h"

#include "core/base/ClassicArchive.h"

#include <cstring>

#define CMWCMDBLOCKCAST_CHUNKS(X) X(0x01065000, 3)

MW_DEFINE_CLASS(CMwCmdBlockCast, MwFactory<CMwCmdBlockCast>, MW_NO_MEMBERS, CMWCMDBLOCKCAST_CHUNKS);

u32 CMwCmdBlockCast::FindVariable(CBlockVariable& variable) {
    if (const CBlockVariable* found = FindLocalVariable(variable.m_Name)) {
        variable.Assign(*found);
        // Names compare as the live table's do: equal length, then equal bytes.
        const u32 length = m_VariableName.GetLength();
        // Only the cast variable gets the case's class id, set after the copy so that it wins.
        if (variable.m_Name.GetLength() == length &&
            std::memcmp(variable.m_Name.GetText(), m_VariableName.GetText(), length) == 0)
            variable.m_Id = m_ClassId;
        return 1;
    }
    // A name missing from this block's live table goes to the parent; with no parent block the
    // answer is 0.
    CMwCmdBlock* parent = GetParentBlock();
    return parent ? parent->FindVariable(variable) : 0;
}

void CMwCmdBlockCast::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        CMwCmdBlock::ArchiveChunk(archive, chunkId);
        return;
    }
    // The name comes before the class id, in reading as in writing.
    archive.SerializeStrings(&m_VariableName, 1);
    archive.SerializeUIntsHex(&m_ClassId, 1);
}
