#pragma once
// CMwCmdBlockMain: the root of a script tree, and the script as the rest of the engine sees it.
// It holds the top-level statements and global variables (as a block), the procedures and
// functions (Methods), the extern variable nods through which code outside reads and writes the
// script's variables (Variables), and the class of object the script runs on.
//
// Executions. Executing the script on an object runs the root block with that object: each
// execution has a block frame of the root and, beside it, a call frame (CMwCmdBlockMainCallFrame)
// that records its object, its suspension and the nods its commands created. Block frame 0 is
// the idle frame and has no call frame: the call frame of the execution in block frame i is at
// index i - 1. A Sleep or Wait suspends the running execution into its call frame; a fast call
// in command buffer 13 of the scheduling core (OnTick) continues those that are due. Several
// executions can be suspended at once. The script time is the value word of the clock the
// scheduling core designates; without a core it reads 0 and no tick is made, so suspended
// executions stay suspended.
//
// Chunks: 0x01067000 to 0x01067004 read only (000 to 002 empty; 003 and 004 older layouts),
// 0x01067005 read and written: the name id, this class id, then in a release-format archive the
// procedures, the declaring statements and the extern variable nods; without the release flag the
// source text, which is logged, and a bool.
#include "core/nod/MwId.h"
#include "script/block/MwCmdBlock.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

class CMwCmdFastCall;
class CMwCmdScriptVar;
class CMwCmdAffectIdent;
class CMwCmdBlockProcedure;

struct CMwCmdBlockMainCallFrame {
    CMwCmdBlockMainCallFrame() = default;
    ~CMwCmdBlockMainCallFrame() {
        m_CreatedNods.FreeItems();
        m_Path.FreeItems();
    }
    CMwCmdBlockMainCallFrame(const CMwCmdBlockMainCallFrame&) = delete;
    CMwCmdBlockMainCallFrame& operator=(const CMwCmdBlockMainCallFrame&) = delete;

    u32 m_Sleeping = 0;
    u32 m_Start = 0;
    u32 m_Duration = 0;
    // The condition of a Wait, one reference held; null for a Sleep.
    CMwCmdExp* m_WaitCondition = nullptr;
    // One reference held on each, each listed once (m_CreatedSet says which are).
    CFastBuffer<CMwNod*> m_CreatedNods;
    std::unordered_set<CMwNod*> m_CreatedSet;
    // The root is a dependant of it; cleared when it goes.
    CMwNod* m_Object = nullptr;
    // The other call frames of the root on the same object (the root's index of objects).
    CMwCmdBlockMainCallFrame* m_PrevOnObject = nullptr;
    CMwCmdBlockMainCallFrame* m_NextOnObject = nullptr;
    // The execution's number (script::NewExecution), which its frames in the blocks carry.
    u64 m_Execution = 0;
    // The execution's frame in the root's stack.
    CMwCmdBlockFrame* m_Frame = nullptr;
    // Where the execution stopped: the frame of each block between the suspending statement and
    // the root, recorded as the suspension went up, which continuing it brings back on top.
    struct SSuspendedFrame {
        CMwCmdBlock* Block;
        CMwCmdBlockFrame* Frame;
        // The If, Switch or SwitchType whose block it was, or null.
        const CMwCmdInst* Chooser;
    };
    CFastBuffer<SSuspendedFrame> m_Path;
    // The entries of the path the walk that continues the execution has not passed yet: the walk
    // goes down from the root, meeting the blocks in the reverse order of their recording, so that
    // each is found at once.
    u32 m_PathCursor = 0;
    // The execution ended while a tick was running: the record waits for the tick to end.
    bool m_Ended = false;
};

class CMwCmdBlockMain : public CMwCmdBlock {
    MW_DECLARE_CLASS(CMwCmdBlockMain, CMwCmdBlock, 0x01067000)
public:
    static constexpr u32 s_VariablesMemberId = 0x01067000;
    static constexpr u32 s_ExecuteMemberId = 0x01067001;
    static constexpr u32 s_MethodsMemberId = 0x01067002;
    static constexpr u32 s_CurrentChunk = 0x01067005;
    // The command buffer whose fast call continues suspended executions.
    static constexpr u32 s_TickBuffer = 13;

    CMwCmdBlockMain();
    ~CMwCmdBlockMain() override;

    CMwId* GetIdPtr() override { return &m_IdName; }

    // 0 for a null nod or one not of kind this class id (so a script whose class id is still 0
    // cannot run this way), or when the execution's first frame would pass the frame budget or
    // the executions alive their bound (with the line of each); else SetThis, Run, 1. Here and in
    // Run the root stays while it runs, whatever lets go of it meanwhile; a root counted when it
    // began and left without a reference goes as the run ends.
    u32 ExecuteOn(CMwNod* nod);
    // The block run, then bit 1 cleared: a suspended execution leaves the root idle. Run again by
    // a statement of the running execution (through Run or Execute), the new execution keeps its
    // frames when it suspends, and the running one then gets its frames and object back. Each run
    // (and ExecuteOn) is an activation (script::CScriptActivation), counted when made inside
    // another: past the cap, however roots and calls nest, it logs "Script Warning : Recursive
    // call too deep." and runs nothing (ExecuteOn answers 0 then).
    void Run() override;
    // A run through the Run member is a run of the script: an execution of its own.
    void RunOnItsOwn() override { Run(); }
    // The statements, the procedures with the root as parent, then every extern attached to the
    // variable its declaring statement names.
    void Bind(CMwCmdScript* parent) override;
    // With a nod: this class id taken from it when 0, the nod kept, the initialisers of the
    // externs that are unbound or unassigned run, then the statements and the procedures given
    // the nod. With null: this null, the statements and procedures given null.
    void SetThis(CMwNod* nod) override;
    // The same for the root alone, without giving the nod down the tree: what an execution
    // switch does (a continued execution, a running one getting its frames back), so that it
    // costs what the externs cost, not what the tree holds. The nodes of the tree that use the
    // object ask the root for it when they run (CMwCmdExpClassThis, the member paths).
    void TakeThis(CMwNod* nod);
    CMwNod* GetThis() override { return m_This; }
    u32 GetThisClassId() override { return m_ThisClassId; }
    virtual void SetThisClassId(u32 classId) { m_ThisClassId = classId; }

    // A fresh execution: a new execution number made the running one, the block push, then a
    // call frame on this object, made current. False, nothing made, past the executions' bound or
    // the frame budget.
    bool PushFrame() override;
    // The call frame goes with its block frame; bringing one back on top (remove 0) makes its
    // execution the running one, its call frame current and its object this (TakeThis).
    void PopFrame(CMwCmdBlockFrame& frame, u32 remove) override;
    // Block frame depth + 1 and its call frame on top.
    bool TakeExecutionFrame(u32 depth) override;
    // The frame the current execution recorded for the block when it suspended, or null.
    CMwCmdBlockFrame* FindSuspendedFrame(const CMwCmdBlock& block) const;
    // The walk continuing the current execution has taken the block's frame.
    void PassSuspendedFrame(const CMwCmdBlock& block);
    // The current execution suspends through the block, whose top frame is its own.
    void RecordSuspendedFrame(CMwCmdBlock& block);
    // The block of the choosing statement (If, Switch, SwitchType) the current execution
    // suspended through, or null.
    CMwCmdBlock* FindSuspendedBlockOf(const CMwCmdInst* chooser) const;
    // The running execution suspends into its call frame; the tick is ensured. Without a current
    // call frame (a statement run by itself) nothing changes and the log says so.
    void Sleep(u32 milliseconds) override;
    // A Wait holds its condition (one reference) until the tick finds it true; one without a
    // condition is due at the next tick.
    void Wait(CMwCmdExp* condition) override;
    // The nod a command created is kept (one reference) until the execution ends; without an
    // execution, until the root goes. A nod kept already is not listed again, and the root itself
    // is not kept. Each nod listed counts against script::kMaxCreatedNods, and a copy's `bytes`
    // against script::kMaxMadeBytes, until it is let go of.
    void AddCreatedNod(CMwNod* nod, u64 bytes = 0);
    // Run by buffer 13: continues the suspended executions that are due. Each execution that
    // was suspended when the tick began is looked at once, oldest first. The condition of a Wait
    // is tested in the frames of its own execution (in the root and in the blocks from the Wait's
    // block up) with its object; an execution that is not due keeps its place. The work of a tick
    // follows the executions it looks at and the depth of their paths, not the number of the
    // others.
    void OnTick();
    // The script time: the designated clock's value word, 0 without a scheduling core.
    static u32 GetScriptTime();

    // An object that goes is forgotten by the call frames on it, found through the root's index
    // of objects: the work follows the executions on that object, not the number of executions.
    void OnDependencyDestroyed(CMwNod* nod) override;
    void OnDependencyReleased(CMwNod* nod) override;

    // The expressions of the tree that computed texts, listed once each; their texts go back
    // once no execution is alive (at the end of a run, or of a statement's run on its own, that
    // leaves none), so that a script that ended keeps none charged.
    bool ListTexts(CMwCmdExp* node) override;
    void ForgetTexts(CMwCmdExp* node) override;
    void TextsMayGoBack() override;

    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // Building: one reference taken on each (the declaring statement is not counted: its block
    // holds it).
    void AddProcedure(CMwCmdBlockProcedure* procedure);
    void AddExtern(CMwCmdAffectIdent* declaration, CMwCmdScriptVar* variable);

    u32 GetCallFrameCount() const { return GetFrameCount() - 1; }
    // The call frame of block frame index + 1 (found by walking the stack).
    CMwCmdBlockMainCallFrame& GetCallFrame(u32 index) { return *GetFrame(index + 1).m_CallFrame; }
    CMwCmdFastCall* GetFastCall() const { return m_FastCall; }
    CMwCmdBlockProcedure* Procedure(u32 index) const;
    CMwCmdScriptVar* Extern(u32 index) const;

    CMwId m_IdName;
    // The member lists are read by the core's list descriptors as arrays of nods: typed access
    // goes through Procedure and Extern.
    CFastArray<CMwNod*> m_Procedures;
    CFastArray<CMwCmdAffectIdent*> m_Declarations;
    CFastArray<CMwNod*> m_ExternVariables;
    CMwCmdFastCall* m_FastCall = nullptr;
    CMwCmdBlockMainCallFrame* m_CurrentCallFrame = nullptr;
    // Ticks running on this root, and the call frames of the executions that ended meanwhile,
    // freed when the last tick ends.
    u32 m_TickDepth = 0;
    CFastBuffer<CMwCmdBlockMainCallFrame*> m_EndedCallFrames;
    CMwNod* m_This = nullptr;
    u32 m_ThisClassId = 0;
    // Nods created while no execution was current: kept until the root goes.
    CFastBuffer<CMwNod*> m_LooseCreatedNods;
    std::unordered_set<CMwNod*> m_LooseCreatedSet;
    // The runs of this root on the stack.
    u32 m_RunDepth = 0;
    // The index of objects: for each object call frames run on, the first of them (the others
    // follow through their links). The root is a dependant of each object once.
    std::unordered_map<CMwNod*, CMwCmdBlockMainCallFrame*> m_ObjectFrames;
    // The expressions holding computed texts (ListTexts); a node that went leaves a null.
    std::vector<CMwCmdExp*> m_TextNodes;

private:
    // Run, its activation taken.
    void RunActivated();
    // The externs, procedures and declaring statements: the lists of chunks 003 to 005.
    void ArchiveLists(CClassicArchive& archive, u32 chunkId, bool procedures);
    // Chunks 003 and 004 end with this: without the release flag a string and a bool dropped,
    // then the name id and the bind.
    void ArchiveOldTail(CClassicArchive& archive);
    void ArchiveCurrent(CClassicArchive& archive, u32 chunkId);
    void AttachExterns();
    void EnsureTick();
    // The frame lets go of its wait condition, its created nods (last first) and its object.
    void ClearCallFrame(CMwCmdBlockMainCallFrame& frame);
    // The frame runs on the object (null: none): listed in the index, the root a dependant of the
    // object while a frame is on it.
    void LinkObject(CMwCmdBlockMainCallFrame& frame, CMwNod* object);
    // The frame leaves its object: out of the index, and the root no longer a dependant once no
    // frame is on it.
    void UnlinkObject(CMwCmdBlockMainCallFrame& frame);
    // Every frame on the object forgets it; the object leaves the index. False when none ran on
    // it.
    bool ForgetObject(CMwNod* object);
    // A list of made nods lets go of them, last first.
    static void ReleaseCreatedNods(CFastBuffer<CMwNod*>& list, std::unordered_set<CMwNod*>& listed);
    // The call frame is freed, or kept until the ticks running end.
    void FreeCallFrame(CMwCmdBlockMainCallFrame* frame);
    // The current call frame flagged sleeping and bit 1; false, logged, without one.
    bool Suspend();
    // Whether the condition of the execution's Wait holds, tested in that execution's frames.
    bool IsWaitOver(CMwCmdBlockMainCallFrame& frame, CMwCmdExp* condition);
    // Continues the execution: its frames back on top, its statement resumed, the root run.
    void Continue(CMwCmdBlockMainCallFrame& frame, u32 depth);
};
