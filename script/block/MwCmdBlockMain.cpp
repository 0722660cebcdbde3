#include "script/block/MwCmdBlockMain.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwCmd.h"
#include "core/nod/MwCmdBufferCore.h"
#include "core/nod/MwVirtualMember.h"
#include "script/base/ScriptArchive.h"
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/statement/MwCmdAffectIdent.h"
#include "script/var/MwCmdScriptVar.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constexpr u32 kExecuteTypes[] = {MwType_Class};
constexpr const char* kExecuteNames[] = {"This"};
constexpr u32 kExecuteFlags[] = {1}; // passed in

} // namespace

#define CMWCMDBLOCKMAIN_MEMBERS(X)                                                                 \
    X(Array, 0x01067000, "Variables", MW_FIELD(m_ExternVariables), "Variables", 0x21, 0x380,       \
      MwType_Class, 0x01, "Variable", &CMwCmdScriptVar::s_ClassInfo)                               \
    X(Proc, 0x01067001, "Execute", MW_VIRTUAL(""), "Execute", 0x22, 0x380, nullptr, kExecuteTypes, \
      kExecuteNames, kExecuteFlags)                                                                \
    X(Array, 0x01067002, "Methods", MW_FIELD(m_Procedures), "Methods", 0x01, 0x380, MwType_Class,  \
      0x01, "Method", &CMwCmdBlockProcedure::s_ClassInfo)
#define CMWCMDBLOCKMAIN_CHUNKS(X)                                                                  \
    X(0x01067000, 1)                                                                               \
    X(0x01067001, 1) X(0x01067002, 1) X(0x01067003, 1) X(0x01067004, 1) X(0x01067005, 3)

MW_DEFINE_CLASS(CMwCmdBlockMain, MwFactory<CMwCmdBlockMain>, CMWCMDBLOCKMAIN_MEMBERS,
                CMWCMDBLOCKMAIN_CHUNKS);

CMwCmdBlockMain::CMwCmdBlockMain() = default;

CMwCmdBlockMain::~CMwCmdBlockMain() {
    // The nodes listed keep their texts, theirs to free when they go.
    for (CMwCmdExp* node : m_TextNodes) {
        if (node) {
            node->m_TextRoot = nullptr;
            node->m_TextEntry = 0;
        }
    }
    m_TextNodes.clear();
    // The executions' records, oldest first; their frames go with the block.
    for (CMwCmdBlockFrame* f = GetBottomFrame().m_Above; f; f = f->m_Above) {
        if (CMwCmdBlockMainCallFrame* frame = f->m_CallFrame) {
            f->m_CallFrame = nullptr;
            ClearCallFrame(*frame);
            delete frame;
            script::ReleaseExecution();
        }
    }
    for (u32 i = 0; i < m_EndedCallFrames.m_Count; ++i)
        delete m_EndedCallFrames.m_Items[i];
    m_EndedCallFrames.FreeItems();
    m_CurrentCallFrame = nullptr;
    // The fast call holds no reference to the root: it leaves its buffer before the root goes.
    if (m_FastCall) {
        m_FastCall->Uninstall();
        m_FastCall->Release();
        m_FastCall = nullptr;
    }
    ReleaseCreatedNods(m_LooseCreatedNods, m_LooseCreatedSet);
    m_LooseCreatedNods.FreeItems();
    for (u32 i = 0; i < m_ExternVariables.m_Count; ++i)
        ScriptReleaseChild(this, m_ExternVariables.m_Items[i]);
    for (u32 i = 0; i < m_Procedures.m_Count; ++i)
        ScriptReleaseChild(this, m_Procedures.m_Items[i]);
}

// ---------------------------------------------------------------------------------------------
// Executions

u32 CMwCmdBlockMain::ExecuteOn(CMwNod* nod) {
    if (!nod || !nod->IsKindOf(m_ThisClassId))
        return 0;
    const script::CScriptActivation activation(script::CScriptActivation::RootRun);
    if (!activation)
        return 0;
    // An execution the frame budget or the executions' bound refuses does not begin: its
    // initialisers do not run either.
    if (!script::MayStartExecution() || !script::FrameBytesFit(FrameBytes()))
        return 0;
    // The initialisers SetThis runs may let go of the root too.
    const CScriptRunHold hold(this);
    SetThis(nod);
    RunActivated();
    return 1;
}

void CMwCmdBlockMain::Run() {
    const script::CScriptActivation activation(script::CScriptActivation::RootRun);
    if (activation)
        RunActivated();
}

void CMwCmdBlockMain::RunActivated() {
    const CScriptRunHold hold(this);
    // The execution that runs this one (a statement of another script, or of this one) goes on
    // as itself afterwards; inside a node running on its own, this is an execution of its own.
    const script::CScriptExecutionScope execution;
    const script::CScriptAloneRun inExecution(nullptr);
    // The blocks the running execution is in, down to its run of this root, get their state back
    // once the new execution has ended or suspended: their suspended and leave bits (one that
    // sleeps or returns in a block they share, a procedure body or a loop's body, marks its own
    // activation there, not theirs) and their frame on top, pc and variables with it, so that a
    // loop's test or the next statement of the running execution reads its own values.
    struct SKept {
        CMwCmdBlock* Block;
        CMwCmdBlockFrame* Frame;
        u32 Bits;
    };
    std::vector<SKept> kept;
    for (SRunning* link = RunningBlocks(); link; link = link->Below) {
        CMwCmdBlock* block = link->Block;
        kept.push_back({block, &block->GetTopFrame(), block->m_Bits & (s_Suspended | s_Leave)});
        if (block == this)
            break;
    }
    const auto handBack = [&kept] {
        for (const SKept& k : kept) {
            CMwCmdBlock& block = *k.Block;
            if (&block.GetTopFrame() != k.Frame && k.Frame->m_InStack)
                block.PopFrame(*k.Frame, 0);
            block.m_Bits = (block.m_Bits & ~(s_Suspended | s_Leave)) | k.Bits;
        }
    };
    if (m_RunDepth == 0) {
        ++m_RunDepth;
        CMwCmdBlock::Run();
        --m_RunDepth;
        m_Bits &= ~s_Suspended;
        handBack();
        TextsMayGoBack();
        return;
    }
    // A statement of a running execution executed the script again. The new execution pushed its
    // own frames; once it has ended or suspended, the running one gets its block frame, call
    // frame and object back and goes on where it was.
    CMwCmdBlockFrame& running = GetTopFrame();
    ++m_RunDepth;
    CMwCmdBlock::Run();
    --m_RunDepth;
    handBack();
    if (!running.m_CallFrame || !running.m_InStack)
        return;
    if (&GetTopFrame() != &running) {
        PopFrame(running, 0);
        return;
    }
    m_CurrentCallFrame = running.m_CallFrame;
    TakeThis(m_CurrentCallFrame->m_Object);
}

void CMwCmdBlockMain::Bind(CMwCmdScript* parent) {
    CMwCmdBlock::Bind(parent);
    for (u32 i = 0; i < m_Procedures.m_Count; ++i)
        Procedure(i)->Bind(this);
    AttachExterns();
}

void CMwCmdBlockMain::AttachExterns() {
    const u32 count = std::min(m_Declarations.m_Count, m_ExternVariables.m_Count);
    for (u32 i = 0; i < count; ++i) {
        CMwCmdAffectIdent* declaration = m_Declarations.m_Items[i];
        CMwCmdScriptVar* variable = Extern(i);
        if (!declaration || !variable)
            continue;
        CMwCmdScript* parent = declaration->m_Parent;
        CBlockVariable* found = nullptr;
        if (parent && parent->IsKindOf(CMwCmdBlock::s_ClassId))
            found =
                static_cast<CMwCmdBlock*>(parent)->FindVariableByName(declaration->m_Ident.m_Name);
        variable->Attach(found);
    }
}

void CMwCmdBlockMain::SetThis(CMwNod* nod) {
    TakeThis(nod);
    CMwCmdBlock::SetThis(nod);
    // Procedure bodies hold nodes that keep the object too.
    for (u32 i = 0; i < m_Procedures.m_Count; ++i)
        Procedure(i)->SetThis(nod);
}

void CMwCmdBlockMain::TakeThis(CMwNod* nod) {
    if (!nod) {
        m_This = nullptr;
        return;
    }
    if (m_ThisClassId == 0)
        SetThisClassId(nod->GetClassId());
    m_This = nod;
    const u32 count = std::min(m_Declarations.m_Count, m_ExternVariables.m_Count);
    for (u32 i = 0; i < count; ++i) {
        CMwCmdScriptVar* variable = Extern(i);
        if (!variable->m_Variable || !variable->m_Variable->m_Assigned)
            m_Declarations.m_Items[i]->Run();
    }
}

// ---------------------------------------------------------------------------------------------
// Call frames

bool CMwCmdBlockMain::PushFrame() {
    if (!script::MayStartExecution())
        return false;
    const u64 outer = script::RunningExecution();
    const u64 execution = script::NewExecution();
    script::SetRunningExecution(execution);
    if (!CMwCmdBlock::PushFrame()) {
        script::SetRunningExecution(outer);
        return false;
    }
    script::HoldExecution();
    auto* frame = new CMwCmdBlockMainCallFrame;
    frame->m_Execution = execution;
    frame->m_Frame = &GetTopFrame();
    GetTopFrame().m_CallFrame = frame;
    LinkObject(*frame, m_This);
    m_CurrentCallFrame = frame;
    return true;
}

void CMwCmdBlockMain::PopFrame(CMwCmdBlockFrame& blockFrame, u32 remove) {
    if (&blockFrame == &GetBottomFrame() || !blockFrame.m_InStack)
        return;
    CMwCmdBlockMainCallFrame* frame = blockFrame.m_CallFrame;
    CMwCmdBlock::PopFrame(blockFrame, remove);
    if (!frame)
        return;
    if (remove) {
        m_CurrentCallFrame = nullptr;
        ClearCallFrame(*frame);
        FreeCallFrame(frame);
        return;
    }
    m_CurrentCallFrame = frame;
    script::SetRunningExecution(frame->m_Execution);
    // The continued execution runs on the object it started with, also when it is the only one.
    TakeThis(frame->m_Object);
}

bool CMwCmdBlockMain::TakeExecutionFrame(u32 depth) {
    const u64 index = u64(depth) + 1;
    if (index >= GetFrameCount())
        return false;
    CMwCmdBlockFrame& frame = GetFrame(u32(index));
    if (!frame.m_CallFrame)
        return false;
    PopFrame(frame, 0);
    return true;
}

CMwCmdBlockFrame* CMwCmdBlockMain::FindSuspendedFrame(const CMwCmdBlock& block) const {
    if (!m_CurrentCallFrame)
        return nullptr;
    const CMwCmdBlockMainCallFrame& frame = *m_CurrentCallFrame;
    const CFastBuffer<CMwCmdBlockMainCallFrame::SSuspendedFrame>& path = frame.m_Path;
    if (frame.m_PathCursor != 0 && path.m_Items[frame.m_PathCursor - 1].Block == &block)
        return path.m_Items[frame.m_PathCursor - 1].Frame;
    for (u32 i = 0; i < path.m_Count; ++i)
        if (path.m_Items[i].Block == &block)
            return path.m_Items[i].Frame;
    return nullptr;
}

void CMwCmdBlockMain::PassSuspendedFrame(const CMwCmdBlock& block) {
    if (!m_CurrentCallFrame)
        return;
    CMwCmdBlockMainCallFrame& frame = *m_CurrentCallFrame;
    if (frame.m_PathCursor != 0 && frame.m_Path.m_Items[frame.m_PathCursor - 1].Block == &block)
        --frame.m_PathCursor;
}

CMwCmdBlock* CMwCmdBlockMain::FindSuspendedBlockOf(const CMwCmdInst* chooser) const {
    if (!m_CurrentCallFrame || !chooser)
        return nullptr;
    const CMwCmdBlockMainCallFrame& frame = *m_CurrentCallFrame;
    const CFastBuffer<CMwCmdBlockMainCallFrame::SSuspendedFrame>& path = frame.m_Path;
    if (frame.m_PathCursor != 0 && path.m_Items[frame.m_PathCursor - 1].Chooser == chooser)
        return path.m_Items[frame.m_PathCursor - 1].Block;
    for (u32 i = 0; i < path.m_Count; ++i)
        if (path.m_Items[i].Chooser == chooser)
            return path.m_Items[i].Block;
    return nullptr;
}

void CMwCmdBlockMain::RecordSuspendedFrame(CMwCmdBlock& block) {
    if (!m_CurrentCallFrame)
        return;
    m_CurrentCallFrame->m_Path.Add({&block, &block.GetTopFrame(), block.m_Chooser});
    m_CurrentCallFrame->m_PathCursor = m_CurrentCallFrame->m_Path.m_Count;
}

void CMwCmdBlockMain::ClearCallFrame(CMwCmdBlockMainCallFrame& frame) {
    if (frame.m_WaitCondition) {
        frame.m_WaitCondition->Release();
        frame.m_WaitCondition = nullptr;
    }
    ReleaseCreatedNods(frame.m_CreatedNods, frame.m_CreatedSet);
    frame.m_Path.m_Count = 0;
    UnlinkObject(frame);
}

void CMwCmdBlockMain::LinkObject(CMwCmdBlockMainCallFrame& frame, CMwNod* object) {
    if (!object)
        return;
    frame.m_Object = object;
    frame.m_PrevOnObject = nullptr;
    const auto [at, first] = m_ObjectFrames.try_emplace(object, &frame);
    if (first) {
        frame.m_NextOnObject = nullptr;
        object->AddDependant(this);
        return;
    }
    frame.m_NextOnObject = at->second;
    at->second->m_PrevOnObject = &frame;
    at->second = &frame;
}

void CMwCmdBlockMain::UnlinkObject(CMwCmdBlockMainCallFrame& frame) {
    CMwNod* object = frame.m_Object;
    if (!object)
        return;
    frame.m_Object = nullptr;
    if (frame.m_NextOnObject)
        frame.m_NextOnObject->m_PrevOnObject = frame.m_PrevOnObject;
    if (frame.m_PrevOnObject) {
        frame.m_PrevOnObject->m_NextOnObject = frame.m_NextOnObject;
    } else if (frame.m_NextOnObject) {
        m_ObjectFrames[object] = frame.m_NextOnObject;
    } else {
        m_ObjectFrames.erase(object);
        object->RemoveDependant(this);
    }
    frame.m_PrevOnObject = frame.m_NextOnObject = nullptr;
}

bool CMwCmdBlockMain::ForgetObject(CMwNod* object) {
    const auto at = m_ObjectFrames.find(object);
    if (at == m_ObjectFrames.end())
        return false;
    for (CMwCmdBlockMainCallFrame* frame = at->second; frame;) {
        CMwCmdBlockMainCallFrame* next = frame->m_NextOnObject;
        frame->m_Object = nullptr;
        frame->m_PrevOnObject = frame->m_NextOnObject = nullptr;
        frame = next;
    }
    m_ObjectFrames.erase(at);
    return true;
}

void CMwCmdBlockMain::FreeCallFrame(CMwCmdBlockMainCallFrame* frame) {
    frame->m_Frame = nullptr;
    script::ReleaseExecution();
    if (m_TickDepth == 0) {
        delete frame;
        return;
    }
    // The tick's list of executions may still name it.
    frame->m_Ended = true;
    m_EndedCallFrames.Add(frame);
}

void CMwCmdBlockMain::AddCreatedNod(CMwNod* nod, u64 bytes) {
    // The root itself (its own file loaded by its own execution) is not held: an execution that
    // sleeps for ever would keep its script alive for ever. A run holds its root while it runs.
    if (!nod || nod == this)
        return;
    CFastBuffer<CMwNod*>& list =
        m_CurrentCallFrame ? m_CurrentCallFrame->m_CreatedNods : m_LooseCreatedNods;
    std::unordered_set<CMwNod*>& listed =
        m_CurrentCallFrame ? m_CurrentCallFrame->m_CreatedSet : m_LooseCreatedSet;
    if (!listed.insert(nod).second)
        return;
    nod->AddRef();
    list.Add(nod);
    script::HoldCreatedNod(nod, bytes);
}

void CMwCmdBlockMain::ReleaseCreatedNods(CFastBuffer<CMwNod*>& list,
                                         std::unordered_set<CMwNod*>& listed) {
    // Last made first. The list is emptied before the releases: what a release runs may add to
    // it again.
    CFastBuffer<CMwNod*> held = list;
    list = {};
    listed.clear();
    for (u32 i = held.m_Count; i-- > 0;) {
        script::ReleaseCreatedNod(held.m_Items[i]);
        held.m_Items[i]->Release();
    }
    held.FreeItems();
}

// ---------------------------------------------------------------------------------------------
// Suspension

u32 CMwCmdBlockMain::GetScriptTime() {
    CMwCmdBufferCore* core = CMwCmdBufferCore::GetSingleton();
    return core ? *core->GetGameClock()->GetValuePtr() : 0;
}

bool CMwCmdBlockMain::Suspend() {
    if (!m_CurrentCallFrame || script::AloneNode()) {
        ScriptWarning("Sleep or Wait outside an execution, ignored.");
        return false;
    }
    m_Bits |= s_Suspended;
    m_CurrentCallFrame->m_Sleeping = 1;
    return true;
}

void CMwCmdBlockMain::Sleep(u32 milliseconds) {
    if (!Suspend())
        return;
    m_CurrentCallFrame->m_Start = GetScriptTime();
    m_CurrentCallFrame->m_Duration = milliseconds;
    EnsureTick();
}

void CMwCmdBlockMain::Wait(CMwCmdExp* condition) {
    if (!Suspend())
        return;
    if (condition)
        condition->AddRef();
    if (m_CurrentCallFrame->m_WaitCondition)
        m_CurrentCallFrame->m_WaitCondition->Release();
    m_CurrentCallFrame->m_WaitCondition = condition;
    // A Wait with no condition is due at the next tick, as a Sleep of 0 is, never on the times
    // an earlier Sleep of the frame left behind.
    m_CurrentCallFrame->m_Start = GetScriptTime();
    m_CurrentCallFrame->m_Duration = 0;
    EnsureTick();
}

void CMwCmdBlockMain::EnsureTick() {
    // Without a scheduling core nothing would ever run the tick: none is made.
    if (!CMwCmdBufferCore::GetSingleton())
        return;
    if (!m_FastCall) {
        m_FastCall = MwMakeFastCall<&CMwCmdBlockMain::OnTick>(this);
        m_FastCall->AddRef();
        m_FastCall->SetBuffer(s_TickBuffer);
    }
    m_FastCall->Install();
}

bool CMwCmdBlockMain::IsWaitOver(CMwCmdBlockMainCallFrame& frame, CMwCmdExp* condition) {
    CMwCmdBlockMainCallFrame* current = m_CurrentCallFrame;
    // The execution's frames on top: in the root (its call frame current, its object this), then
    // in every block from the Wait's block up, whose identifiers the condition reads.
    CMwCmdBlockFrame& blockFrame = *frame.m_Frame;
    CMwCmdBlockFrame* above = blockFrame.m_Above;
    PopFrame(blockFrame, 0);
    CMwCmdScript* parent = condition->m_Parent;
    for (CMwCmdBlock* block = parent && parent->IsKindOf(CMwCmdBlock::s_ClassId)
                                  ? static_cast<CMwCmdBlock*>(parent)
                                  : nullptr;
         block && block != this; block = block->GetParentBlock())
        block->TakeExecutionFrame(0);
    // What the condition runs may end the Wait (a Wait of its own in a called body): it is held
    // while it runs.
    condition->AddRef();
    condition->Run();
    u32 value = 0;
    std::memcpy(&value, condition->GetValuePtr(), sizeof value);
    condition->Release();
    if (value != 0)
        return true;
    // Not due: the execution's block frame goes back to its place, so that the executions keep
    // their order (its frames in the other blocks are found by the execution).
    if (!frame.m_Ended && &GetTopFrame() == &blockFrame && above && above->m_InStack) {
        SaveFrame();
        PutTopFrameBelow(*above);
    }
    m_CurrentCallFrame = current && !current->m_Ended ? current : nullptr;
    return false;
}

void CMwCmdBlockMain::Continue(CMwCmdBlockMainCallFrame& frame, u32 depth) {
    if (frame.m_WaitCondition) {
        frame.m_WaitCondition->Release();
        frame.m_WaitCondition = nullptr;
    }
    frame.m_Sleeping = 0;
    m_Bits |= s_Suspended;
    PopFrame(*frame.m_Frame, 0);
    frame.m_PathCursor = frame.m_Path.m_Count;
    ResumeFromPc(depth);
    // The next suspension records its own path.
    frame.m_Path.m_Count = 0;
    Run();
}

void CMwCmdBlockMain::OnTick() {
    // What the continued executions run may release the root: it stays until the scan ends.
    AddRef();
    ++m_TickDepth;
    const script::CScriptExecutionScope execution;
    // The executions suspended when the tick begins, oldest first: each is looked at once.
    std::vector<CMwCmdBlockMainCallFrame*> order;
    for (CMwCmdBlockFrame* f = GetBottomFrame().m_Above; f; f = f->m_Above)
        if (f->m_CallFrame && f->m_CallFrame->m_Sleeping)
            order.push_back(f->m_CallFrame);
    for (u32 j = 0; j < order.size(); ++j) {
        CMwCmdBlockMainCallFrame& frame = *order[j];
        if (frame.m_Ended || !frame.m_Sleeping)
            continue;
        bool due;
        if (CMwCmdExp* condition = frame.m_WaitCondition)
            due = IsWaitOver(frame, condition);
        else
            due = u32(GetScriptTime() - frame.m_Start) >= frame.m_Duration;
        // What a Wait's condition ran may have ended the execution.
        if (due && !frame.m_Ended)
            Continue(frame, j);
    }
    bool sleeping = false;
    for (CMwCmdBlockFrame* f = GetBottomFrame().m_Above; f && !sleeping; f = f->m_Above)
        sleeping = f->m_CallFrame && f->m_CallFrame->m_Sleeping;
    if (!sleeping && m_FastCall) {
        CMwCmdFastCall* call = m_FastCall;
        m_FastCall = nullptr;
        call->Uninstall();
        call->Release();
    }
    if (--m_TickDepth == 0) {
        for (u32 i = 0; i < m_EndedCallFrames.m_Count; ++i)
            delete m_EndedCallFrames.m_Items[i];
        m_EndedCallFrames.m_Count = 0;
    }
    Release();
}

// ---------------------------------------------------------------------------------------------
// Dependants

void CMwCmdBlockMain::OnDependencyDestroyed(CMwNod* nod) {
    ForgetObject(nod);
    if (m_This == nod)
        m_This = nullptr;
    CMwCmdBlock::OnDependencyDestroyed(nod);
}

void CMwCmdBlockMain::OnDependencyReleased(CMwNod* nod) {
    // The frames on the object forget it; the root's one link goes, which lets the object be
    // deleted.
    const bool linked = ForgetObject(nod);
    if (m_This == nod)
        m_This = nullptr;
    if (linked)
        nod->RemoveDependantAndRelease(this);
    else
        CMwCmdBlock::OnDependencyReleased(nod);
}

// ---------------------------------------------------------------------------------------------
// Computed texts

bool CMwCmdBlockMain::ListTexts(CMwCmdExp* node) {
    m_TextNodes.push_back(node);
    node->m_TextRoot = this;
    node->m_TextEntry = u32(m_TextNodes.size());
    return true;
}

void CMwCmdBlockMain::ForgetTexts(CMwCmdExp* node) {
    m_TextNodes[node->m_TextEntry - 1] = nullptr;
    node->m_TextRoot = nullptr;
    node->m_TextEntry = 0;
}

void CMwCmdBlockMain::TextsMayGoBack() {
    // An execution alive (running further up, or suspended) may still read what its nodes hold.
    if (GetCallFrameCount() != 0 || m_RunDepth != 0)
        return;
    std::vector<CMwCmdExp*> nodes;
    nodes.swap(m_TextNodes);
    for (CMwCmdExp* node : nodes) {
        if (!node)
            continue;
        node->m_TextRoot = nullptr;
        node->m_TextEntry = 0;
        node->GiveTextsBack();
    }
}

// ---------------------------------------------------------------------------------------------
// Building

CMwCmdBlockProcedure* CMwCmdBlockMain::Procedure(u32 index) const {
    return static_cast<CMwCmdBlockProcedure*>(m_Procedures.m_Items[index]);
}

CMwCmdScriptVar* CMwCmdBlockMain::Extern(u32 index) const {
    return static_cast<CMwCmdScriptVar*>(m_ExternVariables.m_Items[index]);
}

void CMwCmdBlockMain::AddProcedure(CMwCmdBlockProcedure* procedure) {
    if (!procedure)
        return;
    procedure->AddRef();
    m_Procedures.Grow(1);
    m_Procedures.m_Items[m_Procedures.m_Count - 1] = procedure;
}

void CMwCmdBlockMain::AddExtern(CMwCmdAffectIdent* declaration, CMwCmdScriptVar* variable) {
    if (!declaration || !variable)
        return;
    variable->AddRef();
    m_Declarations.Grow(1);
    m_Declarations.m_Items[m_Declarations.m_Count - 1] = declaration;
    m_ExternVariables.Grow(1);
    m_ExternVariables.m_Items[m_ExternVariables.m_Count - 1] = variable;
}

// ---------------------------------------------------------------------------------------------
// Members

u32 CMwCmdBlockMain::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case s_ExecuteMemberId: {
                CMwNod* nod = nullptr;
                if (path->GetArgumentNod(0, &nod))
                    ExecuteOn(nod);
                return MwParam_Ok;
            }
            case s_VariablesMemberId: {
                // The list counts its references itself: a write may only go on into an element.
                u32 index = 0;
                if (!path->TakeIndex(&index) || index >= m_ExternVariables.m_Count ||
                    !path->HasCurrent())
                    return MwParam_NotFound;
                return Extern(index)->SetParam(path, value);
            }
            default:
                return MwNotOwnMember;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Chunks

void CMwCmdBlockMain::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x01067000:
        case 0x01067001:
        case 0x01067002:
            break;
        case 0x01067003:
        case 0x01067004:
            archive.SerializeUInts(&m_ThisClassId, 1);
            ArchiveLists(archive, chunkId, chunkId == 0x01067004);
            if (!archive.m_Writing)
                AttachExterns();
            if (!archive.m_Release) {
                CClassicString source;
                u32 flag = 0;
                archive.SerializeStrings(&source, 1);
                archive.SerializeBools(&flag, 1);
            }
            m_IdName.Archive(archive);
            if (!archive.m_Writing)
                Bind(nullptr);
            break;
        case s_CurrentChunk:
            ArchiveCurrent(archive, chunkId);
            break;
        default:
            CMwCmdBlock::ArchiveChunk(archive, chunkId);
    }
}

void CMwCmdBlockMain::ArchiveCurrent(CClassicArchive& archive, u32 chunkId) {
    m_IdName.Archive(archive);
    archive.SerializeUInts(&m_ThisClassId, 1);
    if (archive.m_Release) {
        ArchiveLists(archive, chunkId, true);
    } else {
        CClassicString source;
        archive.SerializeStrings(&source, 1);
        if (!archive.m_Writing) {
            CClassicString name;
            m_IdName.GetText(name);
            static const char kDashes[] = "--------------------------------------------------------"
                                          "----------------------------";
            static_assert(sizeof kDashes == 85);
            ClassicLogFormatLine("Error : script %s hasn't been archived in release format => ",
                                 name.GetText());
            ClassicLogFormatLine("%s", kDashes);
            ClassicLogFormatLine("%s", source.GetText());
            ClassicLogFormatLine("%s", kDashes);
        }
        u32 flag = 1;
        archive.SerializeBools(&flag, 1);
    }
    if (!archive.m_Writing)
        Bind(nullptr);
}

void CMwCmdBlockMain::ArchiveLists(CClassicArchive& archive, u32 chunkId, bool procedures) {
    const bool reading = !archive.m_Writing;
    // A list is read once: the archive may still name the nods of the first one.
    if (reading && (m_Procedures.m_Count || m_Declarations.m_Count || m_ExternVariables.m_Count))
        ScriptInvalidData(this, chunkId);
    if (procedures) {
        u32 count = m_Procedures.m_Count;
        ScriptArchiveCount(archive, this, chunkId, count, 1);
        if (reading) {
            m_Procedures.SetCount(count);
            std::fill_n(m_Procedures.m_Items, count, nullptr);
        }
        for (u32 i = 0; i < count; ++i)
            ScriptArchiveRequiredChild(archive, this, chunkId, m_Procedures.m_Items[i],
                                       {CMwCmdBlockProcedure::s_ClassId});
    }
    // The declaring statements stand in the tree, held by their blocks: they are named, not held.
    u32 count = m_Declarations.m_Count;
    ScriptArchiveCount(archive, this, chunkId, count, 1);
    if (reading) {
        m_Declarations.SetCount(count);
        std::fill_n(m_Declarations.m_Items, count, nullptr);
    }
    for (u32 i = 0; i < count; ++i) {
        CMwNod* nod = m_Declarations.m_Items[i];
        archive.ArchiveNodRef(nod);
        if (reading) {
            if (!nod || !nod->IsKindOf(CMwCmdAffectIdent::s_ClassId) || nod->GetRefCount() == 0)
                ScriptInvalidData(this, chunkId);
            m_Declarations.m_Items[i] = static_cast<CMwCmdAffectIdent*>(nod);
        }
    }
    u32 externs = m_ExternVariables.m_Count;
    ScriptArchiveCount(archive, this, chunkId, externs, 1);
    if (reading) {
        if (externs != count)
            ScriptInvalidData(this, chunkId);
        m_ExternVariables.SetCount(externs);
        std::fill_n(m_ExternVariables.m_Items, externs, nullptr);
    }
    for (u32 i = 0; i < externs; ++i)
        ScriptArchiveRequiredChild(archive, this, chunkId, m_ExternVariables.m_Items[i],
                                   {CMwCmdScriptVar::s_ClassId});
}
