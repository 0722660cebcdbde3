#pragma once
// CMwCmdReturn: ends the activation of the procedure or function whose body holds it. A run runs
// the value (when there is one), then tells the parent block to return with it: every block up to
// the procedure leaves (a loop among them stops) and a function keeps the value expression as its
// result.
//
// Chunk 0x01094000 (read and written): the value, a reference to an expression of any kind, or
// null.
#include "script/base/MwCmdScript.h"

class CMwCmdReturn : public CMwCmdInst {
    MW_DECLARE_CLASS(CMwCmdReturn, CMwCmdInst, 0x01094000)
public:
    static constexpr u32 s_Chunk = 0x01094000;

    ~CMwCmdReturn() override;

    void Run() override;
    // Stores the parent and binds the value with it.
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // Replaces the value (one reference taken on the new one, the old one given back).
    void SetValueExp(CMwCmdExp* value);

    CMwCmdExp* m_Value = nullptr;
};
