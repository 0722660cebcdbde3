#include "script/statement/MwCmdControl.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "script/base/ScriptArchive.h"
#include "script/base/ScriptRun.h"
#include "script/block/BlockVariable.h"
#include "script/block/MwCmdBlock.h"
#include "script/block/MwCmdBlockCast.h"
#include "script/block/MwCmdBlockMain.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpEnum.h"
#include "script/expression/MwCmdExpNum.h"
#include "script/expression/MwCmdExpOperands.h"
#include "script/expression/MwCmdExpParam.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#define CMWCMDIF_MEMBERS(X)                                                                        \
    X(Class, 0x01036000, "Condition", MW_FIELD(m_Condition), "Condition", 0x01, 0x380,             \
      &CMwCmdInst::s_ClassInfo, 0)                                                                 \
    X(Class, 0x01036001, "IfBlock", MW_FIELD(m_IfBlock), "If block", 0x01, 0x380,                  \
      &CMwCmdInst::s_ClassInfo, 0)                                                                 \
    X(Class, 0x01036002, "ElseBlock", MW_FIELD(m_ElseBlock), "Else block", 0x01, 0x380,            \
      &CMwCmdInst::s_ClassInfo, 0)
#define CMWCMDWHILE_MEMBERS(X)                                                                     \
    X(Class, 0x01037000, "Condition", MW_FIELD(m_Condition), "Condition", 0x01, 0x380,             \
      &CMwCmdExpBool::s_ClassInfo, 0)                                                              \
    X(Class, 0x01037001, "Block", MW_FIELD(m_Block), "Block", 0x01, 0x380,                         \
      &CMwCmdBlock::s_ClassInfo, 0)
#define CMWCMDFOR_MEMBERS(X)                                                                       \
    X(String, 0x01035000, "VariableName", MW_FIELD(m_VariableName), "Variable Name", 0x01, 0x380)  \
    X(Class, 0x01035001, "Min", MW_FIELD(m_Min), "Min", 0x01, 0x380, &CMwCmdExpNum::s_ClassInfo,   \
      0)                                                                                           \
    X(Class, 0x01035002, "Max", MW_FIELD(m_Max), "Max", 0x01, 0x380, &CMwCmdExpNum::s_ClassInfo,   \
      0)                                                                                           \
    X(Class, 0x01035003, "Block", MW_FIELD(m_Block), "Block", 0x01, 0x380,                         \
      &CMwCmdBlock::s_ClassInfo, 0)
#define CMWCMDSWITCH_MEMBERS(X)                                                                    \
    X(Class, 0x0105b000, "EnumParam", MW_FIELD(m_EnumParam), "Enum param", 0x01, 0x380,            \
      &CMwCmdExpEnumParam::s_ClassInfo, 0)                                                         \
    X(Array, 0x0105b001, "CaseArray", MW_FIELD(m_CaseArray), "Case array", 0x01, 0x380,            \
      MwType_Class, 0x01, "Block", &CMwCmdBlock::s_ClassInfo)                                      \
    X(Class, 0x0105b002, "DefaultBlock", MW_FIELD(m_DefaultBlock), "Default block", 0x01, 0x380,   \
      &CMwCmdBlock::s_ClassInfo, 0)
#define CMWCMDSWITCHTYPE_MEMBERS(X)                                                                \
    X(Array, 0x01066000, "CaseArray", MW_FIELD(m_CaseArray), "Case array", 0x01, 0x380,            \
      MwType_Class, 0x01, "Block", &CMwCmdBlockCast::s_ClassInfo)                                  \
    X(Class, 0x01066001, "DefaultBlock", MW_FIELD(m_DefaultBlock), "Default block", 0x01, 0x380,   \
      &CMwCmdBlock::s_ClassInfo, 0)

#define CMWCMDIF_CHUNKS(X) X(0x01036000, 3)
#define CMWCMDWHILE_CHUNKS(X) X(0x01037000, 3)
#define CMWCMDFOR_CHUNKS(X) X(0x01035000, 3)
#define CMWCMDSWITCH_CHUNKS(X) X(0x0105b000, 3)
#define CMWCMDSWITCHTYPE_CHUNKS(X) X(0x01066000, 3)
#define CMWCMDBREAK_CHUNKS(X) X(0x01095000, 3)
#define CMWCMDCONTINUE_CHUNKS(X) X(0x01096000, 3)

MW_DEFINE_CLASS(CMwCmdIf, MwFactory<CMwCmdIf>, CMWCMDIF_MEMBERS, CMWCMDIF_CHUNKS);
MW_DEFINE_CLASS(CMwCmdWhile, MwFactory<CMwCmdWhile>, CMWCMDWHILE_MEMBERS, CMWCMDWHILE_CHUNKS);
MW_DEFINE_CLASS(CMwCmdFor, MwFactory<CMwCmdFor>, CMWCMDFOR_MEMBERS, CMWCMDFOR_CHUNKS);
MW_DEFINE_CLASS(CMwCmdSwitch, MwFactory<CMwCmdSwitch>, CMWCMDSWITCH_MEMBERS, CMWCMDSWITCH_CHUNKS);
MW_DEFINE_CLASS(CMwCmdSwitchType, MwFactory<CMwCmdSwitchType>, CMWCMDSWITCHTYPE_MEMBERS,
                CMWCMDSWITCHTYPE_CHUNKS);
MW_DEFINE_CLASS(CMwCmdBreak, MwFactory<CMwCmdBreak>, MW_NO_MEMBERS, CMWCMDBREAK_CHUNKS);
MW_DEFINE_CLASS(CMwCmdContinue, MwFactory<CMwCmdContinue>, MW_NO_MEMBERS, CMWCMDCONTINUE_CHUNKS);

namespace {

// A child a builder gives: one reference taken on the new one, the old one given back.
template <class T>
void ReplaceChild(CMwNod* owner, T*& slot, T* child) {
    if (child)
        child->AddRef();
    ScriptReleaseChild(owner, slot);
    slot = child;
}

void BindChild(CMwCmdScript* child, CMwCmdScript* parent) {
    if (child)
        child->Bind(parent);
}

void GiveThis(CMwCmdScript* child, CMwNod* nod) {
    if (child)
        child->SetThis(nod);
}

// Runs a chosen block. A block that suspends keeps its frame but not its suspended bit: the bit
// would make the next run of the block, by another execution, go on with the suspended one's
// statements. Continuing the suspended execution marks the block again (CMwCmdBlock::Resume).
void RunChosen(CMwCmdBlock* block) {
    block->Run();
    block->m_Bits &= ~CMwCmdBlock::s_Suspended;
}

// The block a choosing statement (If, Switch, SwitchType) continues an execution in: the one
// that holds the execution's frame, whatever the statement would choose now. Under a script root
// the execution recorded the blocks it suspended through, the statement's among them; elsewhere
// each candidate is asked.
template <class Each>
CMwCmdBlock* FrameBlock(CMwCmdInst& statement, u32 depth, Each each) {
    if (script::RunningExecution() != 0)
        if (auto* main = dynamic_cast<CMwCmdBlockMain*>(statement.GetRoot())) {
            CMwCmdBlock* block = main->FindSuspendedBlockOf(&statement);
            return block && block->FindExecutionFrame(depth) ? block : nullptr;
        }
    CMwCmdBlock* found = nullptr;
    each([&](CMwCmdBlock* block) {
        if (!found && block && block->FindExecutionFrame(depth))
            found = block;
    });
    return found;
}

// Binds a block a choosing statement holds, which names the statement as its chooser; and gives
// one back.
void BindChosen(CMwCmdBlock* block, CMwCmdInst* chooser, CMwCmdScript* parent) {
    if (!block)
        return;
    block->Bind(parent);
    block->m_Chooser = chooser;
}
template <class T>
void ReleaseChosen(CMwCmdInst* chooser, T*& block) {
    if (block && block->m_Chooser == chooser)
        block->m_Chooser = nullptr;
    ScriptReleaseChild(chooser, block);
}

// Continues the execution in the block found, which the statement's next run then runs without
// choosing again; without one, the walk stops as at a block without the frame.
void ResumeIn(CMwCmdBlock* block, CMwCmdBlock*& continued, u32 depth) {
    continued = block;
    if (block)
        block->Resume(depth);
    else
        ScriptWarning("Resume of a missing frame, ignored.");
}

// The block a run goes on in without choosing: the one the last Resume continued in, while it is
// marked suspended. Taken once.
CMwCmdBlock* TakeContinued(CMwCmdBlock*& continued) {
    CMwCmdBlock* block = continued;
    continued = nullptr;
    return block && (block->m_Bits & CMwCmdBlock::s_Suspended) ? block : nullptr;
}

// One run of a loop statement: the stop flag starts clear, and the flag of the run that was going
// on when this one began (another execution of the script, or a run of the loop through its Run
// member, can run the statement from inside its own body) comes back when it ends, so that a
// Break, Sleep or Wait of the inner run never ends the outer one.
class CLoopRun {
public:
    explicit CLoopRun(u32& stop) : m_Stop(stop), m_Outer(stop) { m_Stop = 0; }
    ~CLoopRun() { m_Stop = m_Outer; }
    CLoopRun(const CLoopRun&) = delete;
    CLoopRun& operator=(const CLoopRun&) = delete;

private:
    u32& m_Stop;
    u32 m_Outer;
};

// The value word of a Bool expression after its run; 0 without one.
u32 Test(CMwCmdExpBool* condition) {
    if (!condition)
        return 0;
    condition->Run();
    return *static_cast<const u32*>(condition->GetValuePtr());
}

// A For bound after its run: a Float truncated toward zero and saturated at the Int range (NaN
// gives 0), any other type's word as a signed integer.
i32 BoundValue(CMwCmdExpNum* value) {
    const script::SNum num = value->GetNum();
    if (num.Type != CmdExpNum_Float)
        return std::bit_cast<i32>(num.Word);
    const f64 real = std::bit_cast<f32>(num.Word);
    if (std::isnan(real))
        return 0;
    if (real >= 2147483648.0)
        return std::numeric_limits<i32>::max();
    if (real <= -2147483648.0)
        return std::numeric_limits<i32>::min();
    return static_cast<i32>(real);
}

// A list of child blocks: u32 count and references that may be null, each of the kind given.
template <class T>
void ArchiveBlockList(CClassicArchive& archive, CMwNod* owner, u32 chunkId, CFastArray<T*>& list) {
    u32 count = list.m_Count;
    ScriptArchiveCount(archive, owner, chunkId, count, 1);
    if (!archive.m_Writing) {
        // One list per statement: the archive may still name the first one's blocks.
        if (list.m_Count != 0)
            ScriptInvalidData(owner, chunkId);
        list.SetCount(count);
        std::fill_n(list.m_Items, count, nullptr);
    }
    for (u32 i = 0; i < count; ++i)
        ScriptArchiveOptionalChild(archive, owner, chunkId, list.m_Items[i]);
}

// The case blocks of a choosing statement given back.
template <class T>
void ReleaseList(CMwCmdInst* owner, CFastArray<T*>& list) {
    for (u32 i = 0; i < list.m_Count; ++i)
        ReleaseChosen(owner, list.m_Items[i]);
    list.SetCount(0);
}

// A block of a choosing statement replaced by a builder.
void ReplaceChosen(CMwCmdInst* owner, CMwCmdBlock*& slot, CMwCmdBlock* block) {
    if (block)
        block->AddRef();
    ReleaseChosen(owner, slot);
    slot = block;
}

template <class T>
void AppendChild(CFastArray<T*>& list, T* child) {
    if (child)
        child->AddRef();
    list.Grow(1);
    list.m_Items[list.m_Count - 1] = child;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// If

CMwCmdIf::~CMwCmdIf() {
    ScriptReleaseChild(this, m_Condition);
    ReleaseChosen(this, m_IfBlock);
    ReleaseChosen(this, m_ElseBlock);
}

CMwCmdBlock* CMwCmdIf::Choose() {
    if (!m_Condition)
        return nullptr;
    return Test(m_Condition) != 0 ? m_IfBlock : m_ElseBlock;
}

void CMwCmdIf::Run() {
    CMwCmdBlock* block = TakeContinued(m_Continued);
    if (!block)
        block = Choose();
    if (block)
        RunChosen(block);
}

void CMwCmdIf::Resume(u32 depth) {
    ResumeIn(FrameBlock(*this, depth,
                        [&](auto ask) {
                            ask(m_IfBlock);
                            ask(m_ElseBlock);
                        }),
             m_Continued, depth);
}

void CMwCmdIf::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    BindChild(m_Condition, parent);
    BindChosen(m_IfBlock, this, parent);
    BindChosen(m_ElseBlock, this, parent);
}

void CMwCmdIf::SetThis(CMwNod* nod) {
    GiveThis(m_Condition, nod);
    GiveThis(m_IfBlock, nod);
    GiveThis(m_ElseBlock, nod);
}

void CMwCmdIf::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    ScriptArchiveRequiredChild(archive, this, chunkId, m_Condition,
                               ScriptOperandKind<CMwCmdExpBool>());
    ScriptArchiveRequiredChild(archive, this, chunkId, m_IfBlock);
    ScriptArchiveOptionalChild(archive, this, chunkId, m_ElseBlock);
}

void CMwCmdIf::OnAfterLoad() {
    Super::OnAfterLoad();
    if (!m_Condition || !m_IfBlock)
        ScriptInvalidData(this, s_Chunk);
}

void CMwCmdIf::Set(CMwCmdExpBool* condition, CMwCmdBlock* ifBlock, CMwCmdBlock* elseBlock) {
    ReplaceChild(this, m_Condition, condition);
    ReplaceChosen(this, m_IfBlock, ifBlock);
    ReplaceChosen(this, m_ElseBlock, elseBlock);
}

// ---------------------------------------------------------------------------------------------
// Loops

CMwCmdLoop::~CMwCmdLoop() {
    SetBlock(nullptr);
}

void CMwCmdLoop::SetBlock(CMwCmdBlock* block) {
    if (m_Block && m_Block->m_Loop == this)
        m_Block->m_Loop = nullptr;
    ReplaceChild(this, m_Block, block);
    if (m_Block)
        m_Block->m_Loop = this;
}

void CMwCmdLoop::ArchiveBlock(CClassicArchive& archive, u32 chunkId) {
    ScriptArchiveRequiredChild(archive, this, chunkId, m_Block);
    if (!archive.m_Writing)
        m_Block->m_Loop = this;
}

bool CMwCmdLoop::MayPass() {
    // A pass is a step of its own: a loop whose body runs no statement still spends the budget.
    if (script::TakeStep())
        return true;
    m_Stop = 1;
    return false;
}

bool CMwCmdLoop::Leave(CMwCmdInst* statement) {
    // The whole chain is checked before any bit is set: a statement outside the body would
    // otherwise set the leave bit on every block up to the root and end the execution.
    const auto parentBlock = [](CMwCmdScript* node) -> CMwCmdBlock* {
        return node && node->IsKindOf(CMwCmdBlock::s_ClassId) ? static_cast<CMwCmdBlock*>(node)
                                                              : nullptr;
    };
    // Nor does a request climb out of a node running on its own: the loop, outside it, is not
    // part of its run.
    const void* alone = script::AloneNode();
    CMwCmdBlock* first = statement == alone ? nullptr : parentBlock(statement->m_Parent);
    CMwCmdBlock* block = first;
    while (block && block != m_Block && block != alone)
        block = block->GetParentBlock();
    if (!block || !m_Block || block == alone) {
        ScriptWarning("Break or Continue outside its loop, ignored.");
        return false;
    }
    for (block = first;; block = block->GetParentBlock()) {
        block->m_Bits |= CMwCmdBlock::s_Leave;
        if (block == m_Block)
            return true;
        // The walk leaves the body of another loop on the way: that loop ends too.
        if (block->m_Loop)
            block->m_Loop->Break(nullptr);
    }
}

void CMwCmdLoop::Break(CMwCmdInst* statement) {
    if (statement && !Leave(statement))
        return;
    m_Stop = 1;
}

void CMwCmdLoop::Continue(CMwCmdInst* statement) {
    if (statement)
        Leave(statement);
}

void CMwCmdLoop::Resume(u32 depth) {
    if (m_Block)
        m_Block->Resume(depth);
}

// ---------------------------------------------------------------------------------------------
// While

CMwCmdWhile::~CMwCmdWhile() {
    ScriptReleaseChild(this, m_Condition);
}

void CMwCmdWhile::Run() {
    const CLoopRun run(m_Stop);
    if (!m_Condition || !m_Block)
        return;
    // A continued execution finishes the pass its body was suspended in before the next test,
    // so the statements after the suspension run whatever the condition became meanwhile.
    bool pass = (m_Block->m_Bits & CMwCmdBlock::s_Suspended) != 0;
    if (!pass)
        pass = Test(m_Condition) != 0 && MayPass();
    while (pass) {
        RunChosen(m_Block);
        if (m_Stop)
            return;
        pass = Test(m_Condition) != 0 && MayPass();
    }
}

void CMwCmdWhile::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    BindChild(m_Condition, parent);
    BindChild(m_Block, parent);
}

void CMwCmdWhile::SetThis(CMwNod* nod) {
    GiveThis(m_Condition, nod);
    GiveThis(m_Block, nod);
}

void CMwCmdWhile::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    ScriptArchiveRequiredChild(archive, this, chunkId, m_Condition,
                               ScriptOperandKind<CMwCmdExpBool>());
    ArchiveBlock(archive, chunkId);
}

void CMwCmdWhile::OnAfterLoad() {
    Super::OnAfterLoad();
    if (!m_Condition || !m_Block)
        ScriptInvalidData(this, s_Chunk);
}

void CMwCmdWhile::Set(CMwCmdExpBool* condition, CMwCmdBlock* block) {
    ReplaceChild(this, m_Condition, condition);
    SetBlock(block);
}

// ---------------------------------------------------------------------------------------------
// For

CMwCmdFor::~CMwCmdFor() {
    ScriptReleaseChild(this, m_Min);
    ScriptReleaseChild(this, m_Max);
}

void CMwCmdFor::Run() {
    const CLoopRun run(m_Stop);
    if (!m_Min || !m_Max || !m_Block)
        return;
    m_Min->Run();
    i32 counter = BoundValue(m_Min);
    m_Max->Run();
    const bool up = counter < BoundValue(m_Max);
    if (!m_Counter)
        return;
    m_Counter->m_Assigned = 1;
    for (;;) {
        if (m_Block->m_Bits & CMwCmdBlock::s_Suspended) {
            counter = m_Counter->GetInt();
        } else {
            if (!MayPass() || !m_Block->PushFrame())
                return;
            m_Counter->SetInt(counter);
        }
        m_Block->Run();
        if (m_Block->m_Bits & CMwCmdBlock::s_Suspended) {
            m_Block->SaveFrame();
            m_Block->m_Bits &= ~CMwCmdBlock::s_Suspended;
        } else {
            m_Block->EndOwnFrame();
        }
        if (m_Stop)
            return;
        m_Max->Run();
        const i32 max = BoundValue(m_Max);
        // A counter at the end of the Int range has no next value: wrapping round would start
        // the count again and never end.
        if (counter == (up ? std::numeric_limits<i32>::max() : std::numeric_limits<i32>::min()))
            return;
        counter += up ? 1 : -1;
        if (up ? counter > max : counter < max)
            return;
    }
}

void CMwCmdFor::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    BindChild(m_Min, parent);
    BindChild(m_Max, parent);
    m_Counter = nullptr;
    if (!m_Block)
        return;
    m_Block->Bind(parent);
    m_Block->m_Bits &= ~CMwCmdBlock::s_OwnFrame;
    m_Counter = m_Block->FindVariableByName(m_VariableName);
    if (!m_Counter)
        ScriptWarning("Unknown variable \"%s\"", m_VariableName.GetText());
}

void CMwCmdFor::SetThis(CMwNod* nod) {
    GiveThis(m_Min, nod);
    GiveThis(m_Max, nod);
    GiveThis(m_Block, nod);
}

void CMwCmdFor::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    archive.SerializeStrings(&m_VariableName, 1);
    const SScriptChildKind num = ScriptOperandKind<CMwCmdExpNum>();
    ScriptArchiveRequiredChild(archive, this, chunkId, m_Min, num);
    ScriptArchiveRequiredChild(archive, this, chunkId, m_Max, num);
    ArchiveBlock(archive, chunkId);
    if (!archive.m_Writing)
        m_Block->m_Bits &= ~CMwCmdBlock::s_OwnFrame;
}

void CMwCmdFor::OnAfterLoad() {
    Super::OnAfterLoad();
    if (!m_Min || !m_Max || !m_Block)
        ScriptInvalidData(this, s_Chunk);
}

void CMwCmdFor::Set(const char* variableName, CMwCmdExpNum* min, CMwCmdExpNum* max,
                    CMwCmdBlock* block) {
    m_VariableName.Assign(variableName);
    ReplaceChild(this, m_Min, min);
    ReplaceChild(this, m_Max, max);
    SetBlock(block);
    if (m_Block)
        m_Block->m_Bits &= ~CMwCmdBlock::s_OwnFrame;
}

// ---------------------------------------------------------------------------------------------
// Switch

CMwCmdSwitch::~CMwCmdSwitch() {
    ScriptReleaseChild(this, m_EnumParam);
    ReleaseList(this, m_CaseArray);
    ReleaseChosen(this, m_DefaultBlock);
}

CMwCmdBlock* CMwCmdSwitch::Choose() {
    if (!m_EnumParam)
        return nullptr;
    m_EnumParam->Run();
    const u32 value = *static_cast<const u32*>(m_EnumParam->GetValuePtr());
    if (value < m_CaseArray.m_Count && m_CaseArray.m_Items[value])
        return m_CaseArray.m_Items[value];
    return m_DefaultBlock;
}

void CMwCmdSwitch::Run() {
    CMwCmdBlock* block = TakeContinued(m_Continued);
    if (!block)
        block = Choose();
    if (block)
        RunChosen(block);
}

void CMwCmdSwitch::Resume(u32 depth) {
    ResumeIn(FrameBlock(*this, depth,
                        [&](auto ask) {
                            for (u32 i = 0; i < m_CaseArray.m_Count; ++i)
                                ask(m_CaseArray.m_Items[i]);
                            ask(m_DefaultBlock);
                        }),
             m_Continued, depth);
}

void CMwCmdSwitch::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    BindChild(m_EnumParam, parent);
    for (u32 i = 0; i < m_CaseArray.m_Count; ++i)
        BindChosen(m_CaseArray.m_Items[i], this, parent);
    BindChosen(m_DefaultBlock, this, parent);
}

void CMwCmdSwitch::SetThis(CMwNod* nod) {
    GiveThis(m_EnumParam, nod);
    for (u32 i = 0; i < m_CaseArray.m_Count; ++i)
        GiveThis(m_CaseArray.m_Items[i], nod);
    GiveThis(m_DefaultBlock, nod);
}

void CMwCmdSwitch::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    // Any Enum expression: the run reads only its index.
    ScriptArchiveRequiredChild(archive, this, chunkId, m_EnumParam,
                               ScriptOperandKind<CMwCmdExpEnum>());
    ArchiveBlockList(archive, this, chunkId, m_CaseArray);
    ScriptArchiveOptionalChild(archive, this, chunkId, m_DefaultBlock);
}

void CMwCmdSwitch::OnAfterLoad() {
    Super::OnAfterLoad();
    if (!m_EnumParam)
        ScriptInvalidData(this, s_Chunk);
}

void CMwCmdSwitch::Set(CMwCmdExpEnum* value, std::initializer_list<CMwCmdBlock*> cases,
                       CMwCmdBlock* defaultBlock) {
    ReplaceChild(this, m_EnumParam, value);
    ReleaseList(this, m_CaseArray);
    for (CMwCmdBlock* block : cases)
        AppendChild(m_CaseArray, block);
    ReplaceChosen(this, m_DefaultBlock, defaultBlock);
}

// ---------------------------------------------------------------------------------------------
// SwitchType

CMwCmdSwitchType::~CMwCmdSwitchType() {
    ReleaseList(this, m_CaseArray);
    ReleaseChosen(this, m_DefaultBlock);
}

CMwCmdBlock* CMwCmdSwitchType::Choose(bool& found) {
    // The variable's nod as it is now: it may change between runs.
    CMwNod* nod = m_Variable ? m_Variable->GetNod() : nullptr;
    found = nod != nullptr;
    if (!nod)
        return nullptr;
    const u32 classId = nod->GetClassId();
    const u32 count = std::min(m_CaseClassIds.m_Count, m_CaseArray.m_Count);
    for (u32 i = 0; i < count; ++i) {
        if (CMwClassRegistry::IsClassKindOf(classId, m_CaseClassIds.m_Items[i])) {
            // A null case runs the default block, as a Switch does.
            CMwCmdBlock* block = m_CaseArray.m_Items[i];
            return block ? block : m_DefaultBlock;
        }
    }
    return m_DefaultBlock;
}

void CMwCmdSwitchType::Run() {
    if (CMwCmdBlock* block = TakeContinued(m_Continued)) {
        RunChosen(block);
        return;
    }
    bool found = false;
    CMwCmdBlock* block = Choose(found);
    if (!found) {
        g_ClassicLogLine.Assign("SwitchType Failed : Null nod");
        g_ClassicLogLine.Append("\r\n");
        ClassicLogWriteLine();
        return;
    }
    if (block)
        RunChosen(block);
}

void CMwCmdSwitchType::Resume(u32 depth) {
    ResumeIn(FrameBlock(*this, depth,
                        [&](auto ask) {
                            for (u32 i = 0; i < m_CaseArray.m_Count; ++i)
                                ask(m_CaseArray.m_Items[i]);
                            ask(m_DefaultBlock);
                        }),
             m_Continued, depth);
}

void CMwCmdSwitchType::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    // Found once, as identifiers are: the record stays where it is until the next bind, and its
    // name is not copied or compared again at each run.
    m_Variable = parent && parent->IsKindOf(CMwCmdBlock::s_ClassId)
                     ? static_cast<CMwCmdBlock*>(parent)->FindVariableByName(m_VariableName)
                     : nullptr;
    for (u32 i = 0; i < m_CaseArray.m_Count; ++i)
        BindChosen(m_CaseArray.m_Items[i], this, parent);
    BindChosen(m_DefaultBlock, this, parent);
}

void CMwCmdSwitchType::SetThis(CMwNod* nod) {
    for (u32 i = 0; i < m_CaseArray.m_Count; ++i)
        GiveThis(m_CaseArray.m_Items[i], nod);
    GiveThis(m_DefaultBlock, nod);
}

void CMwCmdSwitchType::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    archive.SerializeStrings(&m_VariableName, 1);
    u32 count = m_CaseClassIds.m_Count;
    ScriptArchiveCount(archive, this, chunkId, count, 1);
    if (!archive.m_Writing) {
        if (m_CaseClassIds.m_Count != 0)
            ScriptInvalidData(this, chunkId);
        m_CaseClassIds.SetCount(count);
    }
    if (count)
        archive.SerializeUIntsHex(m_CaseClassIds.m_Items, count);
    ArchiveBlockList(archive, this, chunkId, m_CaseArray);
    // Entry i of the ids belongs to case i.
    if (!archive.m_Writing && m_CaseArray.m_Count != m_CaseClassIds.m_Count)
        ScriptInvalidData(this, chunkId);
    ScriptArchiveOptionalChild(archive, this, chunkId, m_DefaultBlock);
}

void CMwCmdSwitchType::AddCase(u32 classId, CMwCmdBlockCast* block) {
    m_CaseClassIds.Grow(1);
    m_CaseClassIds.m_Items[m_CaseClassIds.m_Count - 1] = classId;
    AppendChild(m_CaseArray, block);
}

void CMwCmdSwitchType::SetDefault(CMwCmdBlock* block) {
    ReplaceChosen(this, m_DefaultBlock, block);
}

// ---------------------------------------------------------------------------------------------
// Break and Continue

CMwCmdLoopRequest::~CMwCmdLoopRequest() {
    SetLoop(nullptr);
}

void CMwCmdLoopRequest::SetLoop(CMwCmdLoop* loop) {
    ScriptLinkProcedure(this, m_Loop, loop);
}

void CMwCmdLoopRequest::OnDependencyDestroyed(CMwNod* nod) {
    if (!ScriptForgetProcedure(this, m_Loop, nod, false))
        CMwCmdInst::OnDependencyDestroyed(nod);
}

void CMwCmdLoopRequest::OnDependencyReleased(CMwNod* nod) {
    if (!ScriptForgetProcedure(this, m_Loop, nod, true))
        CMwCmdInst::OnDependencyReleased(nod);
}

void CMwCmdLoopRequest::ArchiveLoop(CClassicArchive& archive, u32 chunkId) {
    CMwNod* nod = m_Loop;
    archive.ArchiveNodRef(nod);
    if (archive.m_Writing)
        return;
    if (m_Loop || !nod ||
        !(nod->IsKindOf(CMwCmdWhile::s_ClassId) || nod->IsKindOf(CMwCmdFor::s_ClassId)))
        ScriptInvalidData(this, chunkId);
    SetLoop(static_cast<CMwCmdLoop*>(nod));
}

void CMwCmdBreak::Run() {
    if (m_Loop)
        m_Loop->Break(this);
}

void CMwCmdBreak::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId == s_Chunk)
        ArchiveLoop(archive, chunkId);
    else
        Super::ArchiveChunk(archive, chunkId);
}

void CMwCmdBreak::OnAfterLoad() {
    Super::OnAfterLoad();
    if (!m_Loop)
        ScriptInvalidData(this, s_Chunk);
}

void CMwCmdContinue::Run() {
    if (m_Loop)
        m_Loop->Continue(this);
}

void CMwCmdContinue::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId == s_Chunk)
        ArchiveLoop(archive, chunkId);
    else
        Super::ArchiveChunk(archive, chunkId);
}

void CMwCmdContinue::OnAfterLoad() {
    Super::OnAfterLoad();
    if (!m_Loop)
        ScriptInvalidData(this, s_Chunk);
}
