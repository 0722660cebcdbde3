#pragma once
// CMwCmdBlock: the unit of execution of the script VM. A block holds an ordered list of
// statements (nested blocks among them), the variables declared in it, a program counter and a
// stack of frames. It serves for nested blocks and the bodies of control statements, and is the
// base of the script root, of procedure and function bodies and of the cast blocks.
//
// Variables. The persistent variables are shared by all activations of the block. The frame
// variables belong to one activation: a frame (CMwCmdBlockFrame) holds their values and the pc of
// one activation, so that a block can be entered again while an earlier activation lives (a
// recursive procedure, two suspended executions of one script) and a suspended activation can go
// on later where it stopped. Frame 0 is the idle frame: it holds the values the frame variables
// have between activations, and every new frame starts as a copy of it. The live table holds the
// persistent variables followed by the variables of the top frame: names are looked up there when
// the tree is bound, and identifier operands keep pointers into it.
//
// Frames without churn: frames and their variables are kept and reused. A removed frame lets go of
// its values as destruction would, but it stays as a spare for the next push (up to
// s_SpareFrames of them with their variables; the others keep their record only, which the
// records of suspended executions and of runs going on may still name, until the block goes),
// and the live table is sized only when it is rebuilt (at bind): a push or a pop moves no variable,
// so the pointers identifier operands keep stay valid until the next bind, and a run whose frame
// variables hold numbers allocates nothing once the block has run before. A frame holds values
// only: the names stay in the idle frame and the live table.
//
// Frames are charged where they are made: every frame on the stack above frame 0 counts in the
// frame bytes alive (script::kMaxFrameBytes) with its record and the most each variable may hold,
// from its push to its removal. A push past the budget is refused with the warning and makes
// nothing. The spares are not charged: a few per block, each no larger than frame 0, they follow
// the size of the tree. The stack is a chain
// of frames, so that bringing any frame back on top (a suspended execution continued, a running one
// after another suspended above it) costs the same whatever the number of frames.
//
// Bits: 1 suspended (the activation stopped inside, its frame saved, pc on the statement that
// suspended), 2 own frame (the block pushes a frame for every run and removes it at the end; set
// in a new block), 4 leave (stop running the statements).
//
// Several executions of one script. A frame belongs to the execution that pushed it, so a block
// can hold the suspended activations of several executions. A nested block that a block runs as
// a statement keeps its frame when the execution suspends inside but loses bit 1, and so do the
// body a control statement runs and the body of a procedure a call runs: the next execution that
// reaches the block pushes a frame of its own instead of going on with the suspended one's
// statements. A suspending execution records
// each block's frame on its way up in its call frame; continuing it (Resume) brings those frames
// back on top of every block on its path and marks the blocks suspended again.
//
// A run leaves the block's frames as it found them: what a statement runs (another execution of
// the script that suspends, say) may leave frames above the run's own, which comes back on top
// before the next statement.
#include "core/base/FastBuffer.h"
#include "script/base/MwCmdScript.h"
#include "script/base/ScriptRun.h"
#include "script/block/BlockVariable.h"

struct CMwCmdBlockMainCallFrame;

// One activation: the pc it stopped at, the values of the block's frame variables, and the
// execution it belongs to (script::RunningExecution when it was pushed).
struct CMwCmdBlockFrame {
    u32 m_SavedPc = 0;
    CFastArray<CBlockVariable> m_Variables;
    u64 m_Execution = 0;
    // The stack: the frame below and the one above (null past the ends); a spare frame is in no
    // stack, and the spares are chained through m_Below.
    CMwCmdBlockFrame* m_Below = nullptr;
    CMwCmdBlockFrame* m_Above = nullptr;
    bool m_InStack = false;
    // In a script root, the call frame of the execution that owns the frame (null for frame 0
    // and in other blocks).
    CMwCmdBlockMainCallFrame* m_CallFrame = nullptr;
    // Its part of the frame bytes alive while it is on the stack (none for frame 0, which is the
    // tree's, nor for a spare).
    script::CFrameCharge m_Charge;
};

class CMwCmdBlock : public CMwCmdScript {
    MW_DECLARE_CLASS(CMwCmdBlock, CMwCmdScript, 0x01030000)
public:
    static constexpr u32 s_CmdsMemberId = 0x01030000;
    static constexpr u32 s_IsSleepingMemberId = 0x01030001;
    // The older full body, read only, and the current one, whose body is present only in a
    // release-format archive. Chunks 0x01030000 to 0x01030002 are read with an empty body.
    static constexpr u32 s_OldBodyChunk = 0x01030003;
    static constexpr u32 s_BodyChunk = 0x01030004;

    // The removed frames a block keeps with their variables for its next pushes.
    static constexpr u32 s_SpareFrames = 2;

    static constexpr u32 s_Suspended = 1;
    static constexpr u32 s_OwnFrame = 2;
    static constexpr u32 s_Leave = 4;

    // The script root's class (CMwCmdBlockMain): Sleep and Wait suspend only under one.
    static constexpr u32 s_RootClassId = 0x01067000;

    // Frame 0 exists from construction on; bit 2 set.
    CMwCmdBlock();
    // Gives back the statements' references; the variables leave the nods they hold.
    ~CMwCmdBlock() override;

    // Runs the statements from pc on. Unless the block continues a suspended activation (bit 1,
    // cleared then), a block with its own frame pushes one; a statement that suspends the
    // activation or asks the block to leave stops the run with pc on it. At the end of a run that
    // was not suspended pc goes back to 0 and the own frame is removed. Every statement takes a
    // step of the step budget; once it is spent the block leaves before its next statement.
    void Run() override;
    // A run of its own from the first statement, in a frame of its own whatever the block's bits
    // (a body whose frame a loop or a call pushes, an activation going on or suspended), which
    // leaves the block's frames and bits as it found them.
    void RunOnItsOwn() override;
    // Rebuilds the live table, stores the parent, then binds every statement with this block.
    void Bind(CMwCmdScript* parent) override;
    // Gives the nod to every statement, in order.
    void SetThis(CMwNod* nod) override;
    // Asked of the parent: the script root answers. Null at the top of a chain without root.
    CMwNod* GetThis() override;

    // Saves the current frame, puts one on top whose variables are copies of frame 0's, loads
    // it, pc 0. False, changing nothing, when the frame would pass the frame budget
    // (script::FrameBytesFit's line): what would have run in it does not.
    virtual bool PushFrame();
    // What a frame of this block is charged while it is on the stack: its record and frame 0's
    // count of variables.
    u64 FrameBytes() const;
    // remove 1: the frame (one of this block's, above frame 0) lets go of its values and leaves
    // the stack; remove 0: it is taken out and put back on top (how a suspended activation comes
    // back). Then the new top frame is loaded. Frame 0, or a frame not in the stack, changes
    // nothing.
    virtual void PopFrame(CMwCmdBlockFrame& frame, u32 remove);
    // PopFrame of the frame at that index (0 the bottom); an index that is not a frame above
    // frame 0 changes nothing.
    void PopFrames(u32 index, u32 remove);
    // Looks the given variable's name up as FindVariableByName does and, when found, copies the
    // variable found into the given one (CBlockVariable::Assign); 1 when found, else 0.
    virtual u32 FindVariable(CBlockVariable& variable);
    // The class id the script's object must have: asked of the parent, the root answers; 0 at
    // the top of a chain without root.
    virtual u32 GetThisClassId();
    // The activation leaves: bit 4, the loop whose body this block is is asked to stop (Break
    // with null), and the parent block is told the same. The chain stops at a block without
    // parent and at a block running on its own (which leaves, its loop left alone); procedure
    // bodies end it themselves.
    virtual void Return(CMwCmdExp* value);
    // The execution suspends: bit 1 on every block from here to the root, each block's loop asked
    // to stop, and the root records the suspension. The suspension climbs the parent blocks and,
    // out of a procedure body, the block of the statement that called it (SuspensionParent), so
    // that the call and every block around it stop too and go on when the execution is
    // continued. The whole climb is checked first, and nothing changes when it is refused: under
    // a chain whose top is not a script root the log says "Script Warning : Sleep or Wait outside
    // a script, ignored."; inside a node running on its own, "Script Warning : Sleep or Wait
    // outside an execution, ignored."; inside a body called by an expression (a function call,
    // which cannot stop halfway), "Script Warning : Sleep or Wait inside a function, ignored.";
    // inside a procedure that the climb meets twice (a recursive call), "Script Warning : Sleep
    // or Wait inside a recursive call, ignored.".
    virtual void Sleep(u32 milliseconds);
    virtual void Wait(CMwCmdExp* condition);
    // The block a suspension climbs to from this one: the parent block.
    virtual CMwCmdBlock* SuspensionParent() { return GetParentBlock(); }

    // The top frame goes back just below `above` (a frame of the stack, not the top); the new top
    // frame is loaded. Undoes PopFrame (frame, 0) of a frame that stood there.
    void PutTopFrameBelow(CMwCmdBlockFrame& above);
    // The top frame takes the live frame variables and pc.
    void SaveFrame();
    // The live table takes the frame's variables (after the persistent ones) and pc its pc.
    void LoadFrame(CMwCmdBlockFrame& frame);
    // The own frame ends: PopFrame (top, 1), then bit 4 cleared.
    void EndOwnFrame();
    // The live table: the persistent variables, then frame 0's (sized again only when the counts
    // changed).
    void RebuildLiveTable();
    // Continues the suspended execution whose call frame has index depth in the root: its frame
    // in this block and in every block on the execution's path (the statement at pc, block after
    // block) is brought back on top (TakeExecutionFrame) and the block marked suspended; the
    // statement the path ends at is resumed. A block of the walk without that frame stops it,
    // with "Script Warning : Resume of a missing frame, ignored.".
    void Resume(u32 depth);
    // The same once this block's frame is on top: the walk from this block's pc on.
    void ResumeFromPc(u32 depth);
    // The frame of the execution `depth` continues: under a script root with an execution
    // running, the frame that execution recorded for this block when it suspended; in a tree
    // without script root, the highest frame above frame 0 pushed for the running execution, or
    // outside any execution frame depth + 1. Null when the block holds none.
    CMwCmdBlockFrame* FindExecutionFrame(u32 depth);
    // Brings that frame on top (PopFrame (frame, 0)); false, changing nothing, when the block
    // holds none. The script root brings the block frame and call frame of index depth.
    virtual bool TakeExecutionFrame(u32 depth);

    // The first variable of the live table with that name (equal length, then equal bytes), else
    // null.
    CBlockVariable* FindLocalVariable(CClassicStringRef name);
    // The same search in this block, then in each block up the parent chain; null when none has
    // it. Used when nodes are bound.
    CBlockVariable* FindVariableByName(CClassicStringRef name);

    // The parent when it is a block.
    CMwCmdBlock* GetParentBlock() const;

    // The runs of blocks on the stack, innermost first: each run links itself in while it lasts.
    struct SRunning {
        CMwCmdBlock* Block;
        SRunning* Below;
    };
    static SRunning* RunningBlocks();

    // Appends a statement, taking one reference on it (as the chunk readers do).
    void AddCmd(CMwCmdScript* cmd);
    // Declares one more persistent or frame variable and returns it to be named and typed. Frames
    // above frame 0 are dropped when a frame variable is added; the live table follows at the
    // next bind.
    CBlockVariable& AddVariable(bool persistent);

    u32 GetFrameCount() const { return m_FrameCount; }
    // The frame at that index from the bottom (0: frame 0), found by walking the stack; the index
    // must be below the frame count.
    CMwCmdBlockFrame& GetFrame(u32 index);
    CMwCmdBlockFrame& GetTopFrame() { return *m_Top; }
    CMwCmdBlockFrame& GetBottomFrame() { return *m_Bottom; }
    CFastArray<CBlockVariable>& GetFrameVariables() { return m_Bottom->m_Variables; }

    // IsSleeping: reading gives bit 1; writing answers success and changes nothing.
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // Member Cmds. One reference held on each statement (the block counts them itself: the list
    // descriptors do not).
    CFastArray<CMwCmdScript*> m_Cmds;
    CFastArray<CBlockVariable> m_PersistentVariables;
    CFastArray<CBlockVariable> m_LiveVariables;
    u32 m_Pc = 0;
    u32 m_Bits = s_OwnFrame;
    // The loop statement whose body this block is, set by the loop; not counted (the loop clears
    // it when it lets go of the block).
    CMwCmdInst* m_Loop = nullptr;
    // The If, Switch or SwitchType whose block this is, set when it binds the block; not counted
    // (it clears it when it lets go of the block).
    CMwCmdInst* m_Chooser = nullptr;

private:
    // Chunks 0x01030003 and 0x01030004: u32 n and n statement references, u32 m and m records of
    // persistent variables, u32 k and k records of frame 0's variables. A second body replaces
    // the variables of the first; one over statements read before is invalid data.
    void ArchiveBody(CClassicArchive& archive, u32 chunkId);
    // Frames above frame 0 let go of their values and leave the stack.
    void DropFrames();
    // The frame is put on top of the stack, or taken out of it.
    void LinkOnTop(CMwCmdBlockFrame& frame);
    void Unlink(CMwCmdBlockFrame& frame);
    // Whether the execution may suspend from this block, the whole climb to the root checked;
    // false after the warning.
    bool MaySuspend();
    // This block's part of a Sleep or Wait: bit 1, its frame recorded by the root for the
    // execution, the loop asked to stop. The block where the suspension starts checks the climb
    // first (MaySuspend); false, nothing changed, when it is refused.
    bool Suspend();

    // The stack, from frame 0 (never removed) to the top, the spare frames with their variables
    // (at most s_SpareFrames) and those without.
    CMwCmdBlockFrame* m_Bottom = nullptr;
    CMwCmdBlockFrame* m_Top = nullptr;
    CMwCmdBlockFrame* m_Spare = nullptr;
    u32 m_SpareCount = 0;
    CMwCmdBlockFrame* m_EmptySpare = nullptr;
    u32 m_FrameCount = 1;
};
