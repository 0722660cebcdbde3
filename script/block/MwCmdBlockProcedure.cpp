#include "script/block/MwCmdBlockProcedure.h"

#include "script/base/ScriptArchive.h"
#include "script/base/ScriptRun.h"
#include "script/expression/MwCmdExpNum.h"
#include "script/expression/ScriptNumbers.h"
#include "script/statement/MwCmdAffectIdent.h"

#include <algorithm>
#include <cstring>
#include <memory>

#define CMWCMDBLOCKPROCEDURE_CHUNKS(X) X(0x01098000, 3)

MW_DEFINE_CLASS(CMwCmdBlockProcedure, MwFactory<CMwCmdBlockProcedure>, MW_NO_MEMBERS,
                CMWCMDBLOCKPROCEDURE_CHUNKS);
MW_DEFINE_CLASS(CMwCmdBlockFunction, MwFactory<CMwCmdBlockFunction>, MW_NO_MEMBERS, MW_NO_CHUNKS);

CMwCmdBlockProcedure::CMwCmdBlockProcedure() {
    m_Bits &= ~s_OwnFrame;
}

CMwCmdBlockProcedure::~CMwCmdBlockProcedure() {
    for (u32 i = 0; i < m_Parameters.m_Count; ++i)
        ScriptReleaseChild(this, m_Parameters.m_Items[i]);
}

void CMwCmdBlockProcedure::Bind(CMwCmdScript* parent) {
    CMwCmdBlock::Bind(parent);
    for (u32 i = 0; i < m_Parameters.m_Count; ++i)
        m_Parameters.m_Items[i]->Bind(this);
}

void CMwCmdBlockProcedure::Return(CMwCmdExp*) {
    m_Bits |= s_Leave;
}

void CMwCmdBlockFunction::Return(CMwCmdExp* value) {
    m_Bits |= s_Leave;
    m_Result = value;
}

namespace {

// The final value of one parameter, kept from the end of the body to the copy-back: a String in a
// string of its own, any other value in the record's storage, with the parameter's type.
struct SCapturedValue {
    CmdExpValueRecord Record;
    // A text: the parameter's, shared (a copy of the variable that holds it).
    CBlockVariable Text;
    u32 Type = BlockVariable_Unset;
    bool Captured = false;
};

// What a Num argument takes back: the parameter's word converted to the argument's number type,
// as an assignment converts (an Int into a Float, a Float truncated toward zero into an Int).
u32 NumberToCopyBack(const SCapturedValue& value, const CMwCmdExpNum& argument) {
    u32 word;
    std::memcpy(&word, value.Record.Storage, sizeof word);
    const script::SNum number{
        value.Type == BlockVariable_Int ? u32(CmdExpNum_Int) : u32(CmdExpNum_Float), word};
    return script::NumToTypeWord(number, argument.m_Type);
}

void RunArguments(const CFastArray<CMwCmdExp*>& arguments) {
    for (u32 i = 0; i < arguments.m_Count; ++i)
        if (CMwCmdExp* argument = arguments.m_Items[i])
            argument->Run();
}

} // namespace

bool CMwCmdBlockProcedure::Call(const CFastArray<CMwCmdExp*>& arguments, CMwCmdBlock* caller) {
    if (script::BudgetSpent())
        return false;
    // Frames of suspended executions do not count: only the calls running.
    if (m_ActiveCalls >= s_MaxActivations) {
        ScriptWarning("Recursive call too deep.");
        return false;
    }
    const script::CScriptActivation activation;
    if (!activation)
        return false;
    // Whatever the body does to the tree that lists the procedure, it lives until the call ends.
    AddHold();
    ++m_ActiveCalls;
    CMwCmdBlock* const outerCaller = m_CallingBlock;
    m_CallingBlock = caller;
    // The work before and after the body stands in functions of its own, so that what stays on
    // the stack while the body runs (and calls further) is small.
    const bool entered = IsContinued() || Enter(arguments);
    if (entered) {
        Run();
        Leave(arguments);
    }
    m_CallingBlock = outerCaller;
    --m_ActiveCalls;
    RemoveHoldAndRelease();
    return entered;
}

bool CMwCmdBlockProcedure::IsContinued() {
    if (!(m_Bits & s_Suspended))
        return false;
    if (&GetTopFrame() != &GetBottomFrame() &&
        GetTopFrame().m_Execution == script::RunningExecution())
        return true;
    m_Bits &= ~s_Suspended;
    return false;
}

bool CMwCmdBlockProcedure::Enter(const CFastArray<CMwCmdExp*>& arguments) {
    const u32 count = std::min(arguments.m_Count, m_Parameters.m_Count);
    RunArguments(arguments);
    // Each text parameter takes a copy of its argument's text: the call is refused when they
    // would not fit the script texts' budget.
    u64 texts = 0;
    for (u32 i = 0; i < count; ++i) {
        CMwCmdExp* argument = arguments.m_Items[i];
        if (argument && argument->m_ValueKind == CmdExpValue_String &&
            m_Parameters.m_Items[i]->IsKindOf(CMwCmdAffectIdentString::s_ClassId))
            texts += static_cast<const CClassicString*>(argument->GetValuePtr())->GetLength();
    }
    if (texts != 0 && !script::TextBytesFit(texts))
        return false;
    if (!PushFrame())
        return false;
    for (u32 i = 0; i < count; ++i) {
        CMwCmdExp* argument = arguments.m_Items[i];
        CMwCmdAffectIdent* parameter = m_Parameters.m_Items[i];
        if (!argument)
            continue;
        // The statement stores the argument's current value (its evaluate flag is clear); the
        // value it was read with, if any, comes back.
        CMwCmdExp* own = parameter->m_Value;
        parameter->m_Value = argument;
        parameter->Run();
        parameter->m_Value = own;
    }
    return true;
}

void CMwCmdBlockProcedure::Leave(const CFastArray<CMwCmdExp*>& arguments) {
    if (m_Bits & s_Suspended) {
        // The call goes on when the execution is continued; the execution's path finds the frame
        // again.
        SaveFrame();
        m_Bits &= ~s_Suspended;
        return;
    }
    const u32 count = std::min(arguments.m_Count, m_Parameters.m_Count);
    // Only arguments that name a variable or a member take the final value, and only from a
    // parameter whose type holds a value of the argument's kind.
    std::unique_ptr<SCapturedValue[]> captured;
    for (u32 i = 0; i < count; ++i) {
        CMwCmdExp* argument = arguments.m_Items[i];
        const CBlockVariable* variable = m_Parameters.m_Items[i]->m_Ident.m_Variable;
        if (!argument || argument->IsConstant() != 0 || !variable ||
            ScriptValueKindOfVariable(variable->m_Type) != argument->m_ValueKind)
            continue;
        if (!captured)
            captured = std::make_unique<SCapturedValue[]>(count);
        SCapturedValue& value = captured[i];
        if (variable->m_Type == BlockVariable_String)
            value.Text.AssignValue(*variable);
        else
            variable->GetValue(value.Record.Storage);
        value.Type = variable->m_Type;
        value.Captured = true;
    }
    EndOwnFrame();
    RunArguments(arguments);
    for (u32 i = 0; captured && i < count; ++i) {
        if (!captured[i].Captured)
            continue;
        CMwCmdExp* argument = arguments.m_Items[i];
        if (argument->m_ValueKind == CmdExpValue_Num) {
            const u32 word =
                NumberToCopyBack(captured[i], *static_cast<const CMwCmdExpNum*>(argument));
            argument->SetValue(&word);
        } else {
            const CClassicString* text = captured[i].Text.GetString();
            const CClassicString empty;
            argument->SetValue(argument->m_ValueKind == CmdExpValue_String
                                   ? static_cast<const void*>(text ? text : &empty)
                                   : captured[i].Record.Storage);
        }
        argument->WriteBack();
    }
}

void CMwCmdBlockProcedure::CheckArgumentCount(u32 count) const {
    if (count > m_Parameters.m_Count)
        ScriptWarning("More arguments than parameters in a call, extra arguments ignored.");
}

void ScriptLinkProcedure(CMwNod* owner, CMwNod*& link, CMwNod* procedure) {
    if (procedure == link)
        return;
    if (procedure)
        procedure->AddDependant(owner);
    CMwNod* old = link;
    link = procedure;
    if (!old)
        return;
    old->RemoveDependant(owner);
    // Nothing owns the procedure any more (no count): only calls name it, perhaps calls in its
    // own body, which would keep it and its body alive for ever. A count taken and given back lets
    // it go as a release to zero does: the calls still naming it forget it first. A hold (a load
    // that made it, a call running it) keeps it until the holder lets go, which then finds
    // nothing naming it: a load that fails after reading a procedure that calls itself, or a call
    // whose caller goes while it runs, leaves nothing behind.
    if (old->GetRefCount() == 0) {
        old->AddRef();
        ScriptRelease(old);
    }
}

bool ScriptForgetProcedure(CMwNod* owner, CMwNod*& link, CMwNod* nod, bool released) {
    if (!nod || nod != link)
        return false;
    link = nullptr;
    if (released)
        nod->RemoveDependantAndRelease(owner);
    return true;
}

void CMwCmdBlockProcedure::AddParameter(CMwCmdAffectIdent* statement) {
    if (!statement)
        return;
    statement->AddRef();
    statement->m_Evaluate = 0;
    m_Parameters.Grow(1);
    m_Parameters.m_Items[m_Parameters.m_Count - 1] = statement;
}

void CMwCmdBlockProcedure::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_ParametersChunk) {
        CMwCmdBlock::ArchiveChunk(archive, chunkId);
        return;
    }
    u32 count = m_Parameters.m_Count;
    ScriptArchiveCount(archive, this, chunkId, count, 1);
    if (!archive.m_Writing) {
        // One parameter list per procedure: the archive may still name the first one's
        // statements.
        if (m_Parameters.m_Count != 0)
            ScriptInvalidData(this, chunkId);
        m_Parameters.SetCount(count);
        std::fill_n(m_Parameters.m_Items, count, nullptr);
    }
    for (u32 i = 0; i < count; ++i) {
        ScriptArchiveRequiredChild(archive, this, chunkId, m_Parameters.m_Items[i]);
        if (!archive.m_Writing)
            m_Parameters.m_Items[i]->m_Evaluate = 0;
    }
}
