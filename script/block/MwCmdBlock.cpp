/*
 * Runs a block's statements and keeps its local variables across activations. Variables live in
 * three places. Persistent records and frame 0's records (the idle frame at m_Bottom) hold the
 * declared names. A live table, persistent first and then one slot per frame variable, is what
 * lookups find. Each frame pushed above frame 0 keeps values only, and SaveFrame and LoadFrame
 * move them between the top frame and the live table. Run pushes a frame when the block owns one
 * and steps m_Pc through m_Cmds. On suspension it saves the frame, so Resume can bring the frame
 * back on top and descend to the statement that slept. Removed frames are kept on two spare lists
 * for reuse.
 */
#include "script/block/MwCmdBlock.h"

#include "core/base/ClassicArchive.h"
#include "core/nod/MwVirtualMember.h"
#include "script/base/ScriptArchive.h"
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlockMain.h"
#include "script/block/MwCmdBlockProcedure.h"

#include <algorithm>
#include <cstring>
#include <vector>

#define CMWCMDBLOCK_MEMBERS(X)                                                                     \
    X(Array, 0x01030000, "Cmds", MW_FIELD(m_Cmds), "Cmds", 0x01, 0x380, MwType_Class, 0x01, "Cmd", \
      &CMwCmdScript::s_ClassInfo)                                                                  \
    X(Bool, 0x01030001, "IsSleeping", MW_VIRTUAL(""), "Is Sleeping", 0x33, 0x380)
#define CMWCMDBLOCK_CHUNKS(X)                                                                      \
    X(0x01030000, 1) X(0x01030001, 1) X(0x01030002, 1) X(0x01030003, 1) X(0x01030004, 3)

MW_DEFINE_CLASS(CMwCmdBlock, MwFactory<CMwCmdBlock>, CMWCMDBLOCK_MEMBERS, CMWCMDBLOCK_CHUNKS);

// Frame 0 exists from construction, is in the stack from the start, and is never unlinked:
// PopFrame and PutTopFrameBelow leave it alone.
CMwCmdBlock::CMwCmdBlock() {
    m_Bottom = m_Top = new CMwCmdBlockFrame;
    m_Bottom->m_InStack = true;
}

// Statements taken with AddRef in AddCmd are released first. Then every frame is deleted from the
// top down, the bottom included, followed by both spare lists, which are chained through m_Below.
CMwCmdBlock::~CMwCmdBlock() {
    for (u32 i = 0; i < m_Cmds.m_Count; ++i)
        ScriptReleaseChild(this, m_Cmds.m_Items[i]);
    for (CMwCmdBlockFrame* frame = m_Top; frame;) {
        CMwCmdBlockFrame* below = frame->m_Below;
        delete frame;
        frame = below;
    }
    for (CMwCmdBlockFrame* spares : {m_Spare, m_EmptySpare}) {
        for (CMwCmdBlockFrame* frame = spares; frame;) {
            CMwCmdBlockFrame* next = frame->m_Below;
            delete frame;
            frame = next;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Running

namespace {
// Head of a list of running blocks, threaded through SRunning records held by CRunningLink objects
// on the stack; the innermost Run is first.
constinit CMwCmdBlock::SRunning* s_RunningBlocks = nullptr;

// Pushes the block when constructed and restores the previous head when destroyed, so every way
// out of Run, the early return included, leaves the list as it found it.
class CRunningLink {
public:
    explicit CRunningLink(CMwCmdBlock* block) : m_Link{block, s_RunningBlocks} {
        s_RunningBlocks = &m_Link;
    }
    ~CRunningLink() { s_RunningBlocks = m_Link.Below; }
    CRunningLink(const CRunningLink&) = delete;
    CRunningLink& operator=(const CRunningLink&) = delete;

private:
    CMwCmdBlock::SRunning m_Link;
};
} // namespace

CMwCmdBlock::SRunning* CMwCmdBlock::RunningBlocks() {
    return s_RunningBlocks;
}

void CMwCmdBlock::Run() {
    const CRunningLink running(this);
    const u32 count = m_Cmds.m_Count;
    // A suspended block is being resumed and its frame is already on top, so only the bit is
    // cleared. Otherwise a block with its own frame pushes one; a push refused by the frame budget
    // runs nothing.
    if (!(m_Bits & s_Suspended) && (m_Bits & s_OwnFrame)) {
        if (!PushFrame())
            return;
    } else {
        m_Bits &= ~s_Suspended;
    }
    m_Bits &= ~s_Leave;
    // This activation's frame: what a statement runs may leave frames of other activations above
    // it (another execution of the script suspended in this block), and it comes back on top with
    // its values and pc before the run goes on.
    CMwCmdBlockFrame* const own = m_Top;
    while (m_Pc < count) {
        // A refused step counts as a leave, so the block ends normally below: m_Pc back to 0 and
        // its own frame removed.
        if (!script::TakeStep()) {
            m_Bits |= s_Leave;
            break;
        }
        CMwCmdScript* cmd = m_Cmds.m_Items[m_Pc];
        cmd->Run();
        // PopFrame with remove 0 relinks own on top and loads its values and saved pc. Example:
        // before statement 2 ran, own saved pc 2, so m_Pc comes back as 2.
        if (m_Top != own && own->m_InStack)
            PopFrame(*own, 0);
        if (m_Bits & (s_Suspended | s_Leave)) {
            // A nested block the execution suspended in keeps its frame, not the bit.
            if ((m_Bits & s_Suspended) && cmd->IsKindOf(s_ClassId))
                static_cast<CMwCmdBlock*>(cmd)->m_Bits &= ~s_Suspended;
            break;
        }
        // The frame records the next statement: completing statement 0 stores 1, so a frame
        // brought back later goes on after it.
        GetTopFrame().m_SavedPc = ++m_Pc;
    }
    // m_Pc stays on the sleeping statement, and SaveFrame stores it with the values; the frame
    // stays in the stack for Resume.
    if (m_Bits & s_Suspended) {
        if (m_Bits & s_OwnFrame)
            SaveFrame();
        return;
    }
    // Finished or left: the next run starts at statement 0, and EndOwnFrame removes the frame and
    // clears the leave bit.
    m_Pc = 0;
    if (m_Bits & s_OwnFrame)
        EndOwnFrame();
}

// Runs the block standalone with a frame of its own, whatever its bits say, and restores the
// suspended and own-frame bits afterward. Example: a block with neither bit runs with s_OwnFrame
// and ends with neither. A refused activation runs nothing.
void CMwCmdBlock::RunOnItsOwn() {
    const script::CScriptActivation activation;
    if (!activation)
        return;
    const CScriptRunHold hold(this);
    const script::CScriptAloneRun alone(this);
    const u32 kept = m_Bits & (s_Suspended | s_OwnFrame);
    m_Bits = (m_Bits & ~s_Suspended) | s_OwnFrame;
    Run();
    m_Bits = (m_Bits & ~(s_Suspended | s_OwnFrame)) | kept;
}

void CMwCmdBlock::Bind(CMwCmdScript* parent) {
    // RebuildLiveTable also sets m_Pc from frame 0's saved pc before the statements are bound to
    // this block.
    RebuildLiveTable();
    m_Parent = parent;
    for (u32 i = 0; i < m_Cmds.m_Count; ++i)
        m_Cmds.m_Items[i]->Bind(this);
}

void CMwCmdBlock::SetThis(CMwNod* nod) {
    for (u32 i = 0; i < m_Cmds.m_Count; ++i)
        m_Cmds.m_Items[i]->SetThis(nod);
}

CMwNod* CMwCmdBlock::GetThis() {
    // Answered by the parent statement; a block without one has no this.
    return m_Parent ? m_Parent->GetThis() : nullptr;
}

u32 CMwCmdBlock::GetThisClassId() {
    // Only a parent that is a block is asked; the chain gives 0 where there is none.
    CMwCmdBlock* parent = GetParentBlock();
    return parent ? parent->GetThisClassId() : 0;
}

// Marks this block and each block up the chain to leave, breaking each one's loop. It stops at the
// standalone node or at a block with no block parent. Example: a return two blocks deep sets the
// bit in three blocks.
void CMwCmdBlock::Return(CMwCmdExp* value) {
    m_Bits |= s_Leave;
    if (this == script::AloneNode())
        return;
    if (m_Loop)
        m_Loop->Break(nullptr);
    if (CMwCmdBlock* parent = GetParentBlock())
        parent->Return(value);
}

namespace {
// The blocks a suspension has climbed past: the block where it started checked the whole climb.
constinit u32 s_Climbed = 0;

// Counted in s_Climbed while a parent's Sleep or Wait runs, so Suspend skips MaySuspend above the
// first block.
class CClimb {
public:
    CClimb() { ++s_Climbed; }
    ~CClimb() { --s_Climbed; }
    CClimb(const CClimb&) = delete;
    CClimb& operator=(const CClimb&) = delete;
};
} // namespace

// Suspends this block, then each suspension parent in turn with the same argument; a refused first
// check stops the whole climb. Wait does the same with its condition.
void CMwCmdBlock::Sleep(u32 milliseconds) {
    if (!Suspend())
        return;
    if (CMwCmdBlock* parent = SuspensionParent()) {
        const CClimb climb;
        parent->Sleep(milliseconds);
    }
}

void CMwCmdBlock::Wait(CMwCmdExp* condition) {
    if (!Suspend())
        return;
    if (CMwCmdBlock* parent = SuspensionParent()) {
        const CClimb climb;
        parent->Wait(condition);
    }
}

// Refuses, with a warning, a standalone run, a root that is not a script root, a main root with no
// current call frame, a recursive call on the climb, and a procedure body with no calling block.
bool CMwCmdBlock::MaySuspend() {
    if (script::AloneNode()) {
        ScriptWarning("Sleep or Wait outside an execution, ignored.");
        return false;
    }
    CMwCmdScript* root = GetRoot();
    if (!root->IsKindOf(s_RootClassId)) {
        ScriptWarning("Sleep or Wait outside a script, ignored.");
        return false;
    }
    // A statement run by itself has no execution to suspend.
    auto* main = dynamic_cast<CMwCmdBlockMain*>(root);
    if (main && !main->m_CurrentCallFrame) {
        ScriptWarning("Sleep or Wait outside an execution, ignored.");
        return false;
    }
    // Each procedure body on the climb passes it to the block of the statement that called it:
    // a body called by an expression has none, and one met twice would be climbed for ever.
    std::vector<CMwCmdBlockProcedure*> met;
    const char* refused = nullptr;
    // m_OnClimb marks each procedure met, so meeting one again means recursion. Every marked
    // procedure is cleared afterward, after a refusal too, so the next check starts unmarked.
    for (CMwCmdBlock* block = this; block && !refused; block = block->SuspensionParent()) {
        if (!block->IsKindOf(CMwCmdBlockProcedure::s_ClassId))
            continue;
        auto* procedure = static_cast<CMwCmdBlockProcedure*>(block);
        if (procedure->m_OnClimb)
            refused = "Sleep or Wait inside a recursive call, ignored.";
        else if (!procedure->m_CallingBlock)
            refused = "Sleep or Wait inside a function, ignored.";
        procedure->m_OnClimb = true;
        met.push_back(procedure);
    }
    for (CMwCmdBlockProcedure* procedure : met)
        procedure->m_OnClimb = false;
    if (refused) {
        ScriptWarning("%s", refused);
        return false;
    }
    return true;
}

// The main root records this block's frame as suspended for a later Resume; the loop the block
// runs in is broken.
bool CMwCmdBlock::Suspend() {
    if (s_Climbed == 0 && !MaySuspend())
        return false;
    m_Bits |= s_Suspended;
    if (auto* main = dynamic_cast<CMwCmdBlockMain*>(GetRoot()))
        main->RecordSuspendedFrame(*this);
    if (m_Loop)
        m_Loop->Break(nullptr);
    return true;
}

// depth picks the frame only when no execution is running (FindExecutionFrame).
void CMwCmdBlock::Resume(u32 depth) {
    if (!TakeExecutionFrame(depth)) {
        ScriptWarning("Resume of a missing frame, ignored.");
        return;
    }
    ResumeFromPc(depth);
}

// Descends along the statement at each block's pc. A nested block gets its frame back and is
// followed, an instruction is resumed, and anything else, or a pc past the end, stops. Each block
// passed gets the suspended bit, so its Run pushes no frame.
void CMwCmdBlock::ResumeFromPc(u32 depth) {
    for (CMwCmdBlock* block = this;;) {
        block->m_Bits |= s_Suspended;
        if (block->m_Pc >= block->m_Cmds.m_Count)
            return;
        CMwCmdScript* cmd = block->m_Cmds.m_Items[block->m_Pc];
        if (cmd->IsKindOf(s_ClassId)) {
            block = static_cast<CMwCmdBlock*>(cmd);
            if (!block->TakeExecutionFrame(depth)) {
                ScriptWarning("Resume of a missing frame, ignored.");
                return;
            }
            continue;
        }
        if (cmd->IsKindOf(CMwCmdInst::s_ClassId))
            static_cast<CMwCmdInst*>(cmd)->Resume(depth);
        return;
    }
}

// With no running execution, depth counts frames above the bottom: depth 0 is frame 1, and with a
// frame count of 2, depth 1 finds nothing. Otherwise the main root's record is used, which must
// still be in the stack and of this execution. Without a main root, the topmost frame of that
// execution above the bottom is used.
CMwCmdBlockFrame* CMwCmdBlock::FindExecutionFrame(u32 depth) {
    const u64 execution = script::RunningExecution();
    if (execution == 0) {
        const u64 index = u64(depth) + 1;
        return index < m_FrameCount ? &GetFrame(u32(index)) : nullptr;
    }
    // Under a script root the execution names its frames itself.
    if (auto* main = dynamic_cast<CMwCmdBlockMain*>(GetRoot())) {
        CMwCmdBlockFrame* frame = main->FindSuspendedFrame(*this);
        return frame && frame->m_InStack && frame->m_Execution == execution ? frame : nullptr;
    }
    for (CMwCmdBlockFrame* frame = m_Top; frame != m_Bottom; frame = frame->m_Below)
        if (frame->m_Execution == execution)
            return frame;
    return nullptr;
}

bool CMwCmdBlock::TakeExecutionFrame(u32 depth) {
    CMwCmdBlockFrame* frame = FindExecutionFrame(depth);
    if (!frame)
        return false;
    // Remove 0: the frame moves to the top and is loaded.
    PopFrame(*frame, 0);
    if (script::RunningExecution() != 0)
        if (auto* main = dynamic_cast<CMwCmdBlockMain*>(GetRoot()))
            main->PassSuspendedFrame(*this);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Frames

CMwCmdBlockFrame& CMwCmdBlock::GetFrame(u32 index) {
    // Index 0 is frame 0; an index past the top stops at the top frame.
    CMwCmdBlockFrame* frame = m_Bottom;
    for (u32 i = 0; i < index && frame->m_Above; ++i)
        frame = frame->m_Above;
    return *frame;
}

// m_Top is never null, since the bottom frame stays linked.
void CMwCmdBlock::LinkOnTop(CMwCmdBlockFrame& frame) {
    frame.m_Below = m_Top;
    frame.m_Above = nullptr;
    m_Top->m_Above = &frame;
    m_Top = &frame;
    frame.m_InStack = true;
}

// Expects a frame below, so it is never used on the bottom. A frame with nothing above was the
// top, and the top moves down to the frame below it.
void CMwCmdBlock::Unlink(CMwCmdBlockFrame& frame) {
    if (frame.m_Above)
        frame.m_Above->m_Below = frame.m_Below;
    else
        m_Top = frame.m_Below;
    frame.m_Below->m_Above = frame.m_Above;
    frame.m_Below = frame.m_Above = nullptr;
    frame.m_InStack = false;
}

u64 CMwCmdBlock::FrameBytes() const {
    // Example: with 4 frame variables, the frame's record plus 16 plus 4 ×
    // CBlockVariable::FrameBytes().
    return sizeof(CMwCmdBlockFrame) + 16 +
           u64(m_Bottom->m_Variables.m_Count) * CBlockVariable::FrameBytes();
}

bool CMwCmdBlock::PushFrame() {
    const u64 bytes = FrameBytes();
    // The budget is checked before anything changes; then the current top's values and pc are
    // saved before the new frame covers them.
    if (!script::FrameBytesFit(bytes))
        return false;
    SaveFrame();
    // Spares keep their variable arrays; empty spares and new frames start without and are sized
    // below.
    CMwCmdBlockFrame* frame = m_Spare;
    if (frame) {
        m_Spare = frame->m_Below;
        --m_SpareCount;
    } else if ((frame = m_EmptySpare) != nullptr) {
        m_EmptySpare = frame->m_Below;
    } else {
        frame = new CMwCmdBlockFrame;
    }
    frame->m_Charge.Set(bytes);
    CFastArray<CBlockVariable>& idle = GetFrameVariables();
    // A spare keeps its variables unless frame 0's count changed.
    if (frame->m_Variables.m_Count != idle.m_Count) {
        frame->m_Variables.SetCount(0);
        frame->m_Variables.SetCount(idle.m_Count);
    }
    // The new frame starts from frame 0's values; LoadFrame then puts them in the live table and
    // m_Pc restarts at 0.
    for (u32 i = 0; i < idle.m_Count; ++i)
        frame->m_Variables.m_Items[i].AssignValue(idle.m_Items[i]);
    frame->m_SavedPc = 0;
    // Recorded so FindExecutionFrame can match the frame to its execution.
    frame->m_Execution = script::RunningExecution();
    frame->m_CallFrame = nullptr;
    LinkOnTop(*frame);
    ++m_FrameCount;
    LoadFrame(*frame);
    m_Pc = 0;
    return true;
}

void CMwCmdBlock::PopFrame(CMwCmdBlockFrame& frame, u32 remove) {
    // The bottom and frames already out of the stack are left alone. With remove 0 the frame is
    // relinked on top instead.
    if (&frame == m_Bottom || !frame.m_InStack)
        return;
    Unlink(frame);
    if (remove) {
        // A removed frame lets go of everything it holds, as destruction would: its Class
        // variables (those named "this" whose flag is clear among them) leave their nods, its
        // value objects are freed. It becomes a spare; past the spares kept whole, its variables
        // go too, and only its record stays (what names it may still look at it).
        --m_FrameCount;
        frame.m_Charge.Set(0);
        frame.m_CallFrame = nullptr;
        // Up to s_SpareFrames spares keep their arrays, emptied of values, for the next PushFrame;
        // later ones drop their variables.
        if (m_SpareCount < s_SpareFrames) {
            for (u32 i = 0; i < frame.m_Variables.m_Count; ++i)
                frame.m_Variables.m_Items[i].ClearValue();
            frame.m_Below = m_Spare;
            m_Spare = &frame;
            ++m_SpareCount;
        } else {
            frame.m_Variables.SetCount(0);
            frame.m_Below = m_EmptySpare;
            m_EmptySpare = &frame;
        }
    } else {
        LinkOnTop(frame);
    }
    // Whatever is on top now is loaded, so the live table and m_Pc follow it.
    LoadFrame(*m_Top);
}

void CMwCmdBlock::PopFrames(u32 index, u32 remove) {
    // Index 0 and indexes at or past the frame count do nothing; otherwise only the frame at that
    // index is popped.
    if (index == 0 || index >= m_FrameCount)
        return;
    PopFrame(GetFrame(index), remove);
}

// Moves the top frame just below `above` and loads the new top. Example: bottom, A, B with B on
// top; with `above` A the order becomes bottom, B, A, and A is loaded.
void CMwCmdBlock::PutTopFrameBelow(CMwCmdBlockFrame& above) {
    CMwCmdBlockFrame& frame = *m_Top;
    if (&above == &frame || !above.m_InStack || &frame == m_Bottom)
        return;
    Unlink(frame);
    frame.m_Below = above.m_Below;
    frame.m_Above = &above;
    above.m_Below->m_Above = &frame;
    above.m_Below = &frame;
    frame.m_InStack = true;
    LoadFrame(*m_Top);
}

void CMwCmdBlock::SaveFrame() {
    CMwCmdBlockFrame& top = GetTopFrame();
    const u32 base = m_PersistentVariables.m_Count;
    // Frame variable i is live slot base + i. Example: 2 persistent, 5 live slots and a frame of
    // 3: slots 2 to 4 go to frame items 0 to 2.
    const u32 live = m_LiveVariables.m_Count > base ? m_LiveVariables.m_Count - base : 0;
    const u32 count = std::min(top.m_Variables.m_Count, live);
    // Names never change: frame 0 keeps the declared ones, the others none.
    for (u32 i = 0; i < count; ++i)
        top.m_Variables.m_Items[i].AssignValue(m_LiveVariables.m_Items[base + i]);
    top.m_SavedPc = m_Pc;
}

void CMwCmdBlock::LoadFrame(CMwCmdBlockFrame& frame) {
    // The same slot mapping as SaveFrame, values going the other way, then the frame's pc.
    const u32 base = m_PersistentVariables.m_Count;
    const u32 live = m_LiveVariables.m_Count > base ? m_LiveVariables.m_Count - base : 0;
    const u32 count = std::min(frame.m_Variables.m_Count, live);
    for (u32 i = 0; i < count; ++i)
        m_LiveVariables.m_Items[base + i].AssignValue(frame.m_Variables.m_Items[i]);
    m_Pc = frame.m_SavedPc;
}

void CMwCmdBlock::EndOwnFrame() {
    // The leave that ended this activation is consumed with its frame.
    PopFrame(*m_Top, 1);
    m_Bits &= ~s_Leave;
}

// Sized to persistent plus frame 0's count, and rebuilt empty when that changed. Every slot is
// cleared, so no earlier value or nod link stays. Then every slot is filled with a full copy,
// names included, and m_Pc comes from frame 0.
void CMwCmdBlock::RebuildLiveTable() {
    const u32 persistent = m_PersistentVariables.m_Count;
    const u32 count = persistent + GetFrameVariables().m_Count;
    if (m_LiveVariables.m_Count != count) {
        m_LiveVariables.SetCount(0);
        m_LiveVariables.SetCount(count);
    }
    for (u32 i = 0; i < count; ++i)
        m_LiveVariables.m_Items[i].ClearValue();
    for (u32 i = 0; i < persistent; ++i)
        m_LiveVariables.m_Items[i].Assign(m_PersistentVariables.m_Items[i]);
    // The frame variables' names come from frame 0, their values with them.
    CFastArray<CBlockVariable>& idle = GetFrameVariables();
    for (u32 i = persistent; i < count; ++i)
        m_LiveVariables.m_Items[i].Assign(idle.m_Items[i - persistent]);
    m_Pc = m_Bottom->m_SavedPc;
}

void CMwCmdBlock::DropFrames() {
    // Each frame above the bottom is removed, each going to a spare list.
    while (m_Top != m_Bottom)
        PopFrame(*m_Top, 1);
}

// ---------------------------------------------------------------------------------------------
// Variables

CBlockVariable* CMwCmdBlock::FindLocalVariable(CClassicStringRef name) {
    // The first match wins: persistent variables come first, so one shadows a frame variable of
    // the same name.
    for (u32 i = 0; i < m_LiveVariables.m_Count; ++i) {
        CBlockVariable& variable = m_LiveVariables.m_Items[i];
        if (variable.m_Name.GetLength() == name.m_Length &&
            std::memcmp(variable.m_Name.GetText(), name.m_Text, name.m_Length) == 0)
            return &variable;
    }
    return nullptr;
}

CBlockVariable* CMwCmdBlock::FindVariableByName(CClassicStringRef name) {
    // The nearest block up the chain that has the name wins.
    for (CMwCmdBlock* block = this; block; block = block->GetParentBlock())
        if (CBlockVariable* variable = block->FindLocalVariable(name))
            return variable;
    return nullptr;
}

// Copies the found variable, name included, and returns 1; returns 0 with `variable` unchanged
// when no block has the name.
u32 CMwCmdBlock::FindVariable(CBlockVariable& variable) {
    const CBlockVariable* found = FindVariableByName(variable.m_Name);
    if (!found)
        return 0;
    variable.Assign(*found);
    return 1;
}

CMwCmdBlock* CMwCmdBlock::GetParentBlock() const {
    return m_Parent && m_Parent->IsKindOf(s_ClassId) ? static_cast<CMwCmdBlock*>(m_Parent)
                                                     : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Building

void CMwCmdBlock::AddCmd(CMwCmdScript* cmd) {
    // A null statement is ignored; the reference taken here is the one the destructor releases.
    if (!cmd)
        return;
    cmd->AddRef();
    m_Cmds.Grow(1);
    m_Cmds.m_Items[m_Cmds.m_Count - 1] = cmd;
}

CBlockVariable& CMwCmdBlock::AddVariable(bool persistent) {
    // Frame variables are added only with no frame above the idle one, so every pushed frame is
    // removed first.
    if (!persistent)
        DropFrames();
    CFastArray<CBlockVariable>& list = persistent ? m_PersistentVariables : GetFrameVariables();
    list.Grow(1);
    return list.m_Items[list.m_Count - 1];
}

// ---------------------------------------------------------------------------------------------
// Members and chunks

u32 CMwCmdBlock::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    // IsSleeping reads the suspended bit as masked, nonzero while suspended.
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != s_IsSleepingMemberId)
            return MwNotOwnMember;
        return MwAnswerValue(out, u32(m_Bits & s_Suspended));
    });
}

u32 CMwCmdBlock::SetParamVirtual(CMwMemberPath* path, const void* value) {
    // Writes to IsSleeping are accepted and change nothing.
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != s_IsSleepingMemberId)
            return MwNotOwnMember;
        return MwParam_Ok;
    });
}

void CMwCmdBlock::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // The first three chunk ids carry nothing here. The old body chunk is always archived, the
    // newer one only when archive.m_Release is set, and any other id goes to the base class.
    switch (chunkId) {
        case 0x01030000:
        case 0x01030001:
        case 0x01030002:
            break;
        case s_OldBodyChunk:
            ArchiveBody(archive, chunkId);
            break;
        case s_BodyChunk:
            if (archive.m_Release)
                ArchiveBody(archive, chunkId);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// Order: statement count and statements, persistent records, then frame 0's records.
// ScriptArchiveCount checks each count with at least 1 value per statement and 3 per record.
void CMwCmdBlock::ArchiveBody(CClassicArchive& archive, u32 chunkId) {
    const bool reading = !archive.m_Writing;
    u32 count = m_Cmds.m_Count;
    ScriptArchiveCount(archive, this, chunkId, count, 1);
    if (reading) {
        // A body read after another one must not let go of statements the archive may still
        // name: one body per block.
        if (m_Cmds.m_Count != 0)
            ScriptInvalidData(this, chunkId);
        m_Cmds.SetCount(count);
        // The slots start null before each required child is read into one.
        std::fill_n(m_Cmds.m_Items, count, nullptr);
    }
    for (u32 i = 0; i < count; ++i)
        ScriptArchiveRequiredChild(archive, this, chunkId, m_Cmds.m_Items[i]);

    // Records carry name, flag, type and id: at least three values each.
    count = m_PersistentVariables.m_Count;
    ScriptArchiveCount(archive, this, chunkId, count, 3);
    if (reading) {
        // Emptied first, so every record is read into a variable with no value left over.
        m_PersistentVariables.SetCount(0);
        m_PersistentVariables.SetCount(count);
    }
    for (u32 i = 0; i < count; ++i)
        m_PersistentVariables.m_Items[i].ArchiveRecord(archive, this, chunkId);

    CFastArray<CBlockVariable>& idle = GetFrameVariables();
    count = idle.m_Count;
    ScriptArchiveCount(archive, this, chunkId, count, 3);
    if (reading) {
        // Frames above the idle one are removed before frame 0 is resized.
        DropFrames();
        idle.SetCount(0);
        idle.SetCount(count);
    }
    for (u32 i = 0; i < count; ++i)
        idle.m_Items[i].ArchiveRecord(archive, this, chunkId);
    // The live table then takes the names and values just read.
    if (reading)
        RebuildLiveTable();
}
