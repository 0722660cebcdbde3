#include "script/operand/MwCmdFuncCall.h"

#include "core/base/ClassicArchive.h"
#include "script/base/ScriptArchive.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpNum.h"

#include <algorithm>

CMwCmdFuncCall::~CMwCmdFuncCall() {
    for (u32 i = 0; i < m_Arguments.m_Count; ++i)
        ScriptReleaseChild(m_Owner, m_Arguments.m_Items[i]);
    SetFunction(nullptr);
}

void CMwCmdFuncCall::Archive(CClassicArchive& archive, u32 chunkId) {
    u32 form = 0;
    archive.SerializeUInts(&form, 1);
    if (form != 0)
        return;
    // One stored operand per owner: a second one could drop a function or arguments that the
    // archive may still name.
    if (!archive.m_Writing && (m_Function || m_Arguments.m_Count != 0))
        ScriptInvalidData(m_Owner, chunkId);
    CMwNod* function = m_Function;
    archive.ArchiveNodRef(function);
    u32 count = m_Arguments.m_Count;
    if (!archive.m_Writing) {
        if (function && !function->IsKindOf(CMwCmdBlockFunction::s_ClassId))
            ScriptInvalidData(m_Owner, chunkId);
        SetFunction(static_cast<CMwCmdBlockFunction*>(function));
    }
    ScriptArchiveCount(archive, m_Owner, chunkId, count, 1);
    if (!archive.m_Writing) {
        m_Arguments.SetCount(count);
        std::fill_n(m_Arguments.m_Items, count, nullptr);
    }
    for (u32 i = 0; i < count; ++i)
        ScriptArchiveOptionalChild(archive, m_Owner, chunkId, m_Arguments.m_Items[i]);
}

void CMwCmdFuncCall::Bind(CMwCmdScript* parent) {
    if (m_Function)
        m_Function->CheckArgumentCount(m_Arguments.m_Count);
    for (u32 i = 0; i < m_Arguments.m_Count; ++i)
        if (CMwCmdExp* argument = m_Arguments.m_Items[i])
            argument->Bind(parent);
}

void CMwCmdFuncCall::SetThis(CMwNod* nod) {
    for (u32 i = 0; i < m_Arguments.m_Count; ++i)
        if (CMwCmdExp* argument = m_Arguments.m_Items[i])
            argument->SetThis(nod);
}

bool CMwCmdFuncCall::Run(CMwCmdExp* into) {
    CMwCmdBlockFunction* function = m_Function;
    if (!function)
        return false;
    // The result of this activation only: a return in a nested call of the same function, or in
    // an earlier call, is not this call's value. The function, which holds the result, stays
    // until the value is copied.
    CMwCmdExp* outer = function->m_Result;
    function->m_Result = nullptr;
    function->AddHold();
    CMwCmdExp* result = function->Call(m_Arguments, nullptr) ? function->m_Result : nullptr;
    const bool copied = result && into && result->m_ValueKind == into->m_ValueKind;
    if (copied && into->m_ValueKind == CmdExpValue_Num) {
        // A number goes over converted to the call's number type, as an assignment converts it:
        // its word read by the other type would be another number.
        const u32 word = script::NumToTypeWord(static_cast<CMwCmdExpNum*>(result)->GetNum(),
                                               static_cast<CMwCmdExpNum*>(into)->m_Type);
        into->SetValue(&word);
    } else if (copied) {
        into->SetValue(result->GetResultPtr());
    }
    function->m_Result = outer;
    function->RemoveHoldAndRelease();
    return copied;
}

void CMwCmdFuncCall::SetFunction(CMwCmdBlockFunction* function) {
    ScriptLinkProcedure(m_Owner, m_Function, function);
}

void CMwCmdFuncCall::AddArgument(CMwCmdExp* argument) {
    if (argument)
        argument->AddRef();
    m_Arguments.Grow(1);
    m_Arguments.m_Items[m_Arguments.m_Count - 1] = argument;
}

bool CMwCmdFuncCall::ForgetFunction(CMwNod* nod, bool released) {
    return ScriptForgetProcedure(m_Owner, m_Function, nod, released);
}
