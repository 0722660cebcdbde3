#pragma once
// The statements that choose or repeat blocks: CMwCmdIf, the loops CMwCmdWhile and CMwCmdFor with
// CMwCmdBreak and CMwCmdContinue, the enumeration switch CMwCmdSwitch and the type switch
// CMwCmdSwitchType, whose cases are cast blocks (CMwCmdBlockCast).
//
// Each statement holds its expressions and blocks as children (one counted reference each) and
// binds them with its own parent block, so that a body block's parent is the block that holds the
// statement: the leave bits of a Break or Continue climb blocks only. Each also passes the
// continuation of a suspended execution into its block that holds the execution's frame (Resume):
// If, Switch and SwitchType then run that block without choosing again (the condition is not
// tested, the value not read, the class not looked up), so that the execution goes on where it
// stopped whatever the choice would be now.
//
// Loops. A loop's stop flag is cleared when the loop starts; a Break sets it, and so do a Return,
// Sleep or Wait inside the body (Break with null), so the loop ends after the body's current
// pass. The flag belongs to one run: a run of the loop made from inside another (an execution of
// the script started in the body) gives the outer run its flag back when it ends. A continued
// execution runs the loop statement again: the body, still suspended, goes on where it stopped and
// the pass ends as usual before the next test. Once the step budget is spent a loop makes no
// further pass.
//
// Break and Continue name their loop through a dependant link without count (a loop owns its body,
// and so the Break in it): the link is cleared when the loop is released to zero, and a Break or
// Continue without loop does nothing. One whose parent chain does not reach the loop's body, or
// reaches it only through a node running on its own (script::AloneNode: the loop is not part of
// that run), does nothing either and logs "Script Warning : Break or Continue outside its loop,
// ignored.".
//
// Chunks (one per class, id = class id, read and written, after the nod's):
// - If: the condition (Bool), the if block, the else block (or null);
// - While: the condition (Bool), the block, which takes the While as its loop;
// - For: the counter's name, min and max (Num), the block, which takes the For as its loop and
//   loses its own frame (the For pushes one per pass);
// - Switch: the Enum expression, the case list (u32 count, references that may be null), the
//   default block (or null);
// - SwitchType: the variable name, u32 n and n class ids (hexadecimal in text), the case list of
//   cast blocks (as many as the ids), the default block (or null);
// - Break, Continue: the loop (a While or a For).
// A missing or mistyped child, or a missing chunk, is invalid data.
#include "core/base/ClassicString.h"
#include "core/base/FastBuffer.h"
#include "script/base/MwCmdScript.h"

#include <initializer_list>

class CBlockVariable;
class CMwCmdBlock;
class CMwCmdBlockCast;
class CMwCmdExpBool;
class CMwCmdExpEnum;
class CMwCmdExpNum;

class CMwCmdIf : public CMwCmdInst {
    MW_DECLARE_CLASS(CMwCmdIf, CMwCmdInst, 0x01036000)
public:
    static constexpr u32 s_Chunk = 0x01036000;

    ~CMwCmdIf() override;

    // The condition; when not 0 the if block, else the else block when there is one.
    void Run() override;
    void Resume(u32 depth) override;
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;

    // Building: one reference taken on each.
    void Set(CMwCmdExpBool* condition, CMwCmdBlock* ifBlock, CMwCmdBlock* elseBlock);

    CMwCmdExpBool* m_Condition = nullptr;
    CMwCmdBlock* m_IfBlock = nullptr;
    CMwCmdBlock* m_ElseBlock = nullptr;
    // The block the last Resume continued in, which the next run runs without choosing; not
    // counted (it is one of the statement's own).
    CMwCmdBlock* m_Continued = nullptr;

private:
    // The block the condition's current value chooses (null: none).
    CMwCmdBlock* Choose();
};

// What the two loops share: the stop flag, the body block and the requests of Break and
// Continue.
class CMwCmdLoop : public CMwCmdInst {
public:
    ~CMwCmdLoop() override;

    // Bit 4 on the statement's block and every block above it up to the body, and the stop flag
    // of every other loop whose body the walk leaves; then, for a Break, the stop flag. With a
    // null statement only the stop flag.
    void Break(CMwCmdInst* statement) override;
    void Continue(CMwCmdInst* statement) override;
    // The body goes on with the continued execution.
    void Resume(u32 depth) override;

    u32 m_Stop = 0;
    CMwCmdBlock* m_Block = nullptr;

protected:
    // Reads or writes the body; reading, the body takes this loop as its loop.
    void ArchiveBlock(CClassicArchive& archive, u32 chunkId);
    // Replaces the body (one reference taken), linking it to this loop.
    void SetBlock(CMwCmdBlock* block);
    // Takes a step of the budget for a pass; false when the budget is spent: the stop flag is set.
    bool MayPass();

private:
    // Sets bit 4 from the statement's block up to the body; false, with the warning and nothing
    // changed, when the chain never reaches the body.
    bool Leave(CMwCmdInst* statement);
};

class CMwCmdWhile : public CMwCmdLoop {
    MW_DECLARE_CLASS(CMwCmdWhile, CMwCmdLoop, 0x01037000)
public:
    static constexpr u32 s_Chunk = 0x01037000;

    ~CMwCmdWhile() override;

    // Clears the stop flag; while the condition is not 0, runs the body, ends when the stop flag
    // is set, and tests the condition again. A body that was suspended goes on first.
    void Run() override;
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;

    void Set(CMwCmdExpBool* condition, CMwCmdBlock* block);

    CMwCmdExpBool* m_Condition = nullptr;
};

class CMwCmdFor : public CMwCmdLoop {
    MW_DECLARE_CLASS(CMwCmdFor, CMwCmdLoop, 0x01035000)
public:
    static constexpr u32 s_Chunk = 0x01035000;

    ~CMwCmdFor() override;

    // Min once and max before every pass after the first, each as a signed 32-bit integer (an
    // Int's word; a Float truncated toward zero, saturated at the Int range, NaN 0): counting up
    // from min while the counter is at most max when min < max, down while it is at least max
    // otherwise (min = max: one pass). Each pass pushes the body's frame and stores the counter,
    // or, when the body was suspended, reads the counter back from the suspended pass's frame. A
    // For whose counter was not found at bind makes no pass; one whose counter reaches the end of
    // the Int range stops there instead of wrapping round.
    void Run() override;
    // Binds the children, takes the body's own frame away and finds the counter from the body.
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;

    void Set(const char* variableName, CMwCmdExpNum* min, CMwCmdExpNum* max, CMwCmdBlock* block);

    CClassicString m_VariableName;
    // Found at bind in the body's live table or above it; not owned.
    CBlockVariable* m_Counter = nullptr;
    CMwCmdExpNum* m_Min = nullptr;
    CMwCmdExpNum* m_Max = nullptr;
};

class CMwCmdSwitch : public CMwCmdInst {
    MW_DECLARE_CLASS(CMwCmdSwitch, CMwCmdInst, 0x0105b000)
public:
    static constexpr u32 s_Chunk = 0x0105b000;

    ~CMwCmdSwitch() override;

    // The Enum value v: case v when below the case count and not null, else the default block
    // when there is one.
    void Run() override;
    void Resume(u32 depth) override;
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;

    // Building: one reference taken on each (null cases allowed).
    void Set(CMwCmdExpEnum* value, std::initializer_list<CMwCmdBlock*> cases,
             CMwCmdBlock* defaultBlock);

    CMwCmdExpEnum* m_EnumParam = nullptr;
    CFastArray<CMwCmdBlock*> m_CaseArray;
    CMwCmdBlock* m_DefaultBlock = nullptr;
    // As the If's.
    CMwCmdBlock* m_Continued = nullptr;

private:
    CMwCmdBlock* Choose();
};

class CMwCmdSwitchType : public CMwCmdInst {
    MW_DECLARE_CLASS(CMwCmdSwitchType, CMwCmdInst, 0x01066000)
public:
    static constexpr u32 s_Chunk = 0x01066000;

    ~CMwCmdSwitchType() override;

    // The nod the variable holds now (the variable found through the parent block when the
    // statement is bound): none logs "SwitchType Failed : Null nod" and runs nothing; else the
    // case of the first class id the nod is of, or the default block when no id matches or the
    // matching case is null.
    void Run() override;
    void Resume(u32 depth) override;
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // Building: one reference taken on each case and the default.
    void AddCase(u32 classId, CMwCmdBlockCast* block);
    void SetDefault(CMwCmdBlock* block);

    CClassicString m_VariableName;
    // Found at bind by the name from the parent block up; not owned.
    CBlockVariable* m_Variable = nullptr;
    CFastArray<u32> m_CaseClassIds;
    CFastArray<CMwCmdBlockCast*> m_CaseArray;
    CMwCmdBlock* m_DefaultBlock = nullptr;
    // As the If's.
    CMwCmdBlock* m_Continued = nullptr;

private:
    // The block chosen for the variable's nod; `found` tells whether there was a nod.
    CMwCmdBlock* Choose(bool& found);
};

// Break and Continue: a request to their loop.
class CMwCmdLoopRequest : public CMwCmdInst {
public:
    ~CMwCmdLoopRequest() override;

    void OnDependencyDestroyed(CMwNod* nod) override;
    void OnDependencyReleased(CMwNod* nod) override;

    // Links the loop (null unlinks).
    void SetLoop(CMwCmdLoop* loop);

    CMwCmdLoop* m_Loop = nullptr;

protected:
    void ArchiveLoop(CClassicArchive& archive, u32 chunkId);
};

class CMwCmdBreak : public CMwCmdLoopRequest {
    MW_DECLARE_CLASS(CMwCmdBreak, CMwCmdLoopRequest, 0x01095000)
public:
    static constexpr u32 s_Chunk = 0x01095000;

    void Run() override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;
};

class CMwCmdContinue : public CMwCmdLoopRequest {
    MW_DECLARE_CLASS(CMwCmdContinue, CMwCmdLoopRequest, 0x01096000)
public:
    static constexpr u32 s_Chunk = 0x01096000;

    void Run() override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;
};
