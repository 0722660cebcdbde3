#pragma once
// Three simple statements: CMwCmdSleep suspends the running execution for a number of
// milliseconds, CMwCmdWait until a condition holds (both hand the suspension up the block chain to
// the script root, which continues the execution at a later tick), and CMwCmdLog writes a line of
// text to the engine log.
//
// When a suspended execution is continued, a Sleep or Wait moves its block's pc past itself, so
// the block goes on with the next statement.
//
// Chunks: one per class, id = class id, read and written, after the nod's: the expression (Num
// for Sleep, Bool for Wait, String for Log), required.
#include "script/base/MwCmdScript.h"

class CMwCmdExpBool;
class CMwCmdExpNum;
class CMwCmdExpString;

class CMwCmdSleep : public CMwCmdInst {
    MW_DECLARE_CLASS(CMwCmdSleep, CMwCmdInst, 0x01082000)
public:
    static constexpr u32 s_Chunk = 0x01082000;

    ~CMwCmdSleep() override;

    // The duration is the time's value word: an Int's as it is, a Float truncated toward zero
    // (NaN or out of range: -2147483648). The root keeps it as an unsigned count, so a negative
    // duration sleeps practically for ever.
    void Run() override;
    void Resume(u32 depth) override;
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;

    // Building: one reference taken.
    void SetTime(CMwCmdExpNum* time);

    CMwCmdExpNum* m_Time = nullptr;
};

class CMwCmdWait : public CMwCmdInst {
    MW_DECLARE_CLASS(CMwCmdWait, CMwCmdInst, 0x01083000)
public:
    static constexpr u32 s_Chunk = 0x01083000;

    ~CMwCmdWait() override;

    // Suspends only when the condition is 0; the root tests it at every tick.
    void Run() override;
    void Resume(u32 depth) override;
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;

    void SetCondition(CMwCmdExpBool* condition);

    CMwCmdExpBool* m_Condition = nullptr;
};

class CMwCmdLog : public CMwCmdInst {
    MW_DECLARE_CLASS(CMwCmdLog, CMwCmdInst, 0x01084000)
public:
    static constexpr u32 s_Chunk = 0x01084000;

    ~CMwCmdLog() override;

    // The text and "\r\n" as one log line; control characters of the text are escaped, so that a
    // script cannot end the line early or forge another. A text longer than
    // script::kMaxTextLength is refused (script::TextFits): only the refusal is logged.
    void Run() override;
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;

    void SetText(CMwCmdExpString* text);

    CMwCmdExpString* m_Text = nullptr;
};
