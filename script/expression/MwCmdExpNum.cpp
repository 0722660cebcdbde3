/*
 * Registers the number and boolean expression classes with their reflected members and chunks, and
 * implements value access, text forms, archiving and the runs of negation, number functions,
 * equality, difference, and, or and not. A Num holds one 32-bit word, which m_Type says to read as
 * an Int or a Float; a Bool holds m_Value. The operator forms store only the type (Num) or nothing
 * (Bool) in the plain chunk, so their values come from the next run. Each Run here returns early
 * and keeps its old value when an operand it needs is missing.
 */
#include "script/expression/MwCmdExpNum.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/base/ClassicString.h"
#include "core/nod/MwVirtualMember.h"

#define CMWCMDEXPNUM_MEMBERS(X)                                                                    \
    X(Natural, 0x01046000, "Type", MW_FIELD(m_Type), "Type", 0x01, 0x380)
#define CMWCMDEXPBOOL_MEMBERS(X) X(Bool, 0x0103b000, "Bool", MW_FIELD(m_Value), "Bool", 0x01, 0x380)
// Value1 and Value2 of the classes whose operands are reflected.
#define OPERAND_PAIR(X, Id1, Id2, Flags, Accepted)                                                 \
    X(Class, Id1, "Value1", MW_FIELD(m_Value1), "Value 1", Flags, 0x380, &Accepted::s_ClassInfo,   \
      0)                                                                                           \
    X(Class, Id2, "Value2", MW_FIELD(m_Value2), "Value 2", Flags, 0x380, &Accepted::s_ClassInfo, 0)
#define CMWCMDEXPNUMBIN_MEMBERS(X) OPERAND_PAIR(X, 0x01053000, 0x01053001, 0x01, CMwCmdExpNum)
#define CMWCMDEXPBOOLBIN_MEMBERS(X) OPERAND_PAIR(X, 0x01054000, 0x01054001, 0x01, CMwCmdExpNum)
// Set through the class's own operation, which counts the references (the Class descriptor would
// store a pointer without one, of any class).
#define CMWCMDEXPEGAL_MEMBERS(X) OPERAND_PAIR(X, 0x01040000, 0x01040001, 0x21, CMwCmdExp)
#define CMWCMDEXPAND_MEMBERS(X) OPERAND_PAIR(X, 0x0103a000, 0x0103a001, 0x01, CMwCmdExpBool)
#define CMWCMDEXPOR_MEMBERS(X) OPERAND_PAIR(X, 0x01049000, 0x01049001, 0x01, CMwCmdExpBool)
// The single operand of a negation must be a Num.
#define CMWCMDEXPNEG_MEMBERS(X)                                                                    \
    X(Class, 0x01044000, "Value", MW_FIELD(m_Operand), "Value", 0x01, 0x380,                       \
      &CMwCmdExpNum::s_ClassInfo, 0)

#define CMWCMDEXPNUM_CHUNKS(X) X(0x01046000, 3)
#define CMWCMDEXPNUMBIN_CHUNKS(X) X(0x01053000, 3)
#define CMWCMDEXPNEG_CHUNKS(X) X(0x01044000, 3)
#define CMWCMDEXPNUMFUNCTION_CHUNKS(X) X(0x01055000, 3)
#define CMWCMDEXPBOOL_CHUNKS(X) X(0x0103b000, 3)
#define CMWCMDEXPBOOLBIN_CHUNKS(X) X(0x01054000, 3)
#define CMWCMDEXPEGAL_CHUNKS(X) X(0x01040000, 3)
#define CMWCMDEXPDIFF_CHUNKS(X) X(0x0103e000, 3)
#define CMWCMDEXPAND_CHUNKS(X) X(0x0103a000, 3)
#define CMWCMDEXPOR_CHUNKS(X) X(0x01049000, 3)
#define CMWCMDEXPNOT_CHUNKS(X) X(0x01045000, 3)

MW_DEFINE_CLASS(CMwCmdExpNum, MwFactory<CMwCmdExpNum>, CMWCMDEXPNUM_MEMBERS, CMWCMDEXPNUM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpNumBin, MwFactory<CMwCmdExpNumBin>, CMWCMDEXPNUMBIN_MEMBERS,
                CMWCMDEXPNUMBIN_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpAdd, MwFactory<CMwCmdExpAdd>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS_WITH_PARENT(CMwCmdExpSub, CMwCmdExpNum, MwFactory<CMwCmdExpSub>, MW_NO_MEMBERS,
                            MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpMult, MwFactory<CMwCmdExpMult>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpDiv, MwFactory<CMwCmdExpDiv>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpPower, MwFactory<CMwCmdExpPower>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpNeg, MwFactory<CMwCmdExpNeg>, CMWCMDEXPNEG_MEMBERS, CMWCMDEXPNEG_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpNumFunction, MwFactory<CMwCmdExpNumFunction>, MW_NO_MEMBERS,
                CMWCMDEXPNUMFUNCTION_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpBool, MwFactory<CMwCmdExpBool>, CMWCMDEXPBOOL_MEMBERS,
                CMWCMDEXPBOOL_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpBoolBin, MwFactory<CMwCmdExpBoolBin>, CMWCMDEXPBOOLBIN_MEMBERS,
                CMWCMDEXPBOOLBIN_CHUNKS);
MW_DEFINE_CLASS_WITH_PARENT(CMwCmdExpSup, CMwCmdExpBool, MwFactory<CMwCmdExpSup>, MW_NO_MEMBERS,
                            MW_NO_CHUNKS);
MW_DEFINE_CLASS_WITH_PARENT(CMwCmdExpSupEgal, CMwCmdExpBool, MwFactory<CMwCmdExpSupEgal>,
                            MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpInf, MwFactory<CMwCmdExpInf>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpInfEgal, MwFactory<CMwCmdExpInfEgal>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpEgal, MwFactory<CMwCmdExpEgal>, CMWCMDEXPEGAL_MEMBERS,
                CMWCMDEXPEGAL_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpDiff, MwFactory<CMwCmdExpDiff>, MW_NO_MEMBERS, CMWCMDEXPDIFF_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpAnd, MwFactory<CMwCmdExpAnd>, CMWCMDEXPAND_MEMBERS, CMWCMDEXPAND_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpOr, MwFactory<CMwCmdExpOr>, CMWCMDEXPOR_MEMBERS, CMWCMDEXPOR_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpNot, MwFactory<CMwCmdExpNot>, MW_NO_MEMBERS, CMWCMDEXPNOT_CHUNKS);

// ---------------------------------------------------------------------------------------------
// Num

u32 CMwCmdExpNum::IsEqual(CMwCmdExp* other) {
    // Two numbers of different types never compare equal, so Int 1 against Float 1.0 gives 0.
    // Floats compare by value, so 0.0 equals -0.0 and a NaN equals nothing.
    if (other->m_ValueKind != s_ValueKind)
        return 0;
    const auto* num = static_cast<const CMwCmdExpNum*>(other);
    if (num->m_Type != m_Type)
        return 0;
    if (m_Type == CmdExpNum_Int)
        return num->m_Value == m_Value;
    return num->GetFloat() == GetFloat();
}

// The pointed-to word must already be in this expression's encoding; the procedure copy-back
// converts between Int and Float before calling this.
void CMwCmdExpNum::SetValue(const void* value) {
    ScriptCopyValue(m_Value, value);
}

void CMwCmdExpNum::GetValue(CmdExpValueRecord& record) {
    ScriptRecordValue(record, m_Value);
}

void CMwCmdExpNum::ToString(CClassicString& text) {
    if (m_Type == CmdExpNum_Int)
        text.SetInt(GetInt());
    else
        text.SetFloat(GetFloat(), 3);
}

// The type is serialized first so that the value is read in its own encoding. A type other than
// Int or Float stores no value and leaves m_Value untouched.
void CMwCmdExpNum::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    ArchiveTypeOnly(archive);
    if (m_Type == CmdExpNum_Int) {
        i32 value = GetInt();
        archive.SerializeInts(&value, 1);
        m_Value = std::bit_cast<u32>(value);
    } else if (m_Type == CmdExpNum_Float) {
        f32 value = GetFloat();
        archive.SerializeFloats(&value, 1);
        m_Value = std::bit_cast<u32>(value);
    }
}

// Also the whole plain chunk of the operator and function forms, whose values are computed rather
// than stored.
void CMwCmdExpNum::ArchiveTypeOnly(CClassicArchive& archive) {
    archive.SerializeUInts(&m_Type, 1);
}

// ---------------------------------------------------------------------------------------------
// Bool

u32 CMwCmdExpBool::IsEqual(CMwCmdExp* other) {
    if (other->m_ValueKind != s_ValueKind)
        return 0;
    return static_cast<const CMwCmdExpBool*>(other)->m_Value == m_Value;
}

void CMwCmdExpBool::SetValue(const void* value) {
    ScriptCopyValue(m_Value, value);
}

void CMwCmdExpBool::GetValue(CmdExpValueRecord& record) {
    ScriptRecordValue(record, m_Value);
}

void CMwCmdExpBool::ToString(CClassicString& text) {
    // Fixed English literals, whatever the locale.
    text.Assign(m_Value ? "True" : "False");
}

void CMwCmdExpBool::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    archive.SerializeBools(&m_Value, 1);
}

// ---------------------------------------------------------------------------------------------
// Two operands

void CMwCmdExpNumBin::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // Only the type is stored for the operator forms: a run recomputes the value.
    if (chunkId == CMwCmdExpNum::s_Chunk)
        ArchiveTypeOnly(archive);
    else
        Super::ArchiveChunk(archive, chunkId);
}

void CMwCmdExpBoolBin::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // The Bool chunk is stored empty: a comparison's value is not kept.
    if (chunkId != CMwCmdExpBool::s_Chunk)
        Super::ArchiveChunk(archive, chunkId);
}

// ---------------------------------------------------------------------------------------------
// One operand

void CMwCmdExpNeg::Run() {
    // With no operand, the expression keeps its previous value and type.
    if (!m_Operand)
        return;
    m_Operand->Run();
    SetNum(script::NegateNum(m_Operand->GetNum()));
}

// The argument is owned as a child, so it is released with the node.
CMwCmdExpNumFunction::~CMwCmdExpNumFunction() {
    ScriptReleaseChild(this, m_Argument);
}

void CMwCmdExpNumFunction::Run() {
    if (!m_Argument) {
        // A script function call: the expression is handed to the call as the receiver of the
        // returned value only when its type is Int or Float, otherwise null is passed.
        m_Call.Run(m_Type == CmdExpNum_Int || m_Type == CmdExpNum_Float ? this : nullptr);
        return;
    }
    m_Argument->Run();
    // A built-in function starts from the current value, and the result is kept only when
    // ApplyNumFunction succeeds. An unknown kind or a refused input therefore leaves the previous
    // value.
    script::SNum value = GetNum();
    if (script::ApplyNumFunction(m_Kind, m_Argument->GetNum(), value))
        SetNum(value);
}

void CMwCmdExpNumFunction::Bind(CMwCmdScript* parent) {
    // Exactly one of the two children is bound: the argument for a built-in function, or the
    // call's arguments for a script function.
    Super::Bind(parent);
    if (m_Argument)
        m_Argument->Bind(parent);
    else
        m_Call.Bind(parent);
}

void CMwCmdExpNumFunction::SetThis(CMwNod* nod) {
    if (m_Argument)
        m_Argument->SetThis(nod);
    else
        m_Call.SetThis(nod);
}

void CMwCmdExpNumFunction::OnDependencyDestroyed(CMwNod* nod) {
    // The call checks first whether the nod is its linked function; any other nod goes to the base
    // class.
    if (!m_Call.ForgetFunction(nod, false))
        Super::OnDependencyDestroyed(nod);
}

void CMwCmdExpNumFunction::OnDependencyReleased(CMwNod* nod) {
    if (!m_Call.ForgetFunction(nod, true))
        Super::OnDependencyReleased(nod);
}

void CMwCmdExpNumFunction::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case CMwCmdExpNum::s_Chunk:
            ArchiveTypeOnly(archive);
            break;
        case s_FunctionChunk:
            // The order matters when reading: the optional argument, then m_Kind, and the call
            // operand only when m_Kind is NumFunction_Call, so the kind must be known before the
            // call is read.
            ScriptArchiveOptionalChild(archive, this, chunkId, m_Argument,
                                       ScriptOperandKind<CMwCmdExpNum>());
            archive.SerializeUInts(&m_Kind, 1);
            if (m_Kind == script::NumFunction_Call)
                m_Call.Archive(archive, chunkId);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// ---------------------------------------------------------------------------------------------
// Equality and logic

void CMwCmdExpEgal::Run() {
    if (!HasOperands())
        return;
    // What an operand runs (a function's body) may set this node's operands: the two that run
    // stay until they are compared.
    CMwCmdExp* const first = m_Value1;
    CMwCmdExp* const second = m_Value2;
    const CScriptRunHold holdFirst(first);
    const CScriptRunHold holdSecond(second);
    first->Run();
    second->Run();
    // Compares the second operand's value against the first's; operands of different value kinds
    // compare unequal.
    m_Value = first->IsEqual(second);
}

namespace {

void RefuseOperand(CMwNod* node, const char* why) {
    // Logs the class name of the node that refused the operand, followed by the reason.
    ClassicLogFormatLine("Script Warning : %s operand refused: %s", node->GetClassInfo()->m_Name,
                         why);
}

// The owner that holds the script node as a child, when it is a script node itself.
CMwCmdScript* ScriptOwner(const CMwCmdScript* node) {
    CMwNod* owner = node->m_Owner;
    return owner && owner->IsKindOf(CMwCmdScript::s_ClassId) ? static_cast<CMwCmdScript*>(owner)
                                                             : nullptr;
}

} // namespace

u32 CMwCmdExpEgal::SetParamVirtual(CMwMemberPath* path, const void* value) {
    // Handles only Value1 and Value2; every other member goes the usual way. A path with an
    // element still to follow is forwarded into the current operand. Otherwise the value is the
    // node to set as the new operand.
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        CMwCmdExp** slot = member.MemberId == s_Value1MemberId   ? &m_Value1
                           : member.MemberId == s_Value2MemberId ? &m_Value2
                                                                 : nullptr;
        if (!slot)
            return MwNotOwnMember;
        if (path->HasCurrent())
            return *slot ? (*slot)->SetParam(path, value) : MwParam_NotFound;
        auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
        // Null and nodes that are not expressions are refused.
        if (!nod || !nod->IsKindOf(CMwCmdExp::s_ClassId))
            return MwParam_NotFound;
        auto* operand = static_cast<CMwCmdExp*>(nod);
        // Setting the operand that is already there succeeds and changes nothing.
        if (operand == *slot)
            return MwParam_Ok;
        // The tree stays a tree, as a load builds it: an operand another node holds would run
        // once for each holder, twice as often with every level of a tree built so.
        if (operand->m_Owner) {
            RefuseOperand(this, "another node holds it");
            return MwParam_NotFound;
        }
        // An operand that holds this node would make a cycle.
        if (ScriptTreeHolds(operand, this)) {
            RefuseOperand(this, "it holds the node");
            return MwParam_NotFound;
        }
        // Nor is it higher than a load builds it, counted from the top of the tree this node
        // stands in.
        u32 depth = 1;
        for (const CMwCmdScript* above = ScriptOwner(this); above; above = ScriptOwner(above))
            ++depth;
        if (depth + operand->m_Height > kScriptMaxTreeHeight) {
            RefuseOperand(this, "the tree would be too high");
            return MwParam_NotFound;
        }
        // The new operand gains its reference before the old one is released and the slot is
        // replaced.
        operand->AddRef();
        ScriptReleaseChild(this, *slot);
        *slot = operand;
        operand->m_Owner = this;
        // Heights rise up the owner chain, each owner at least one above its child, and the climb
        // stops at the first owner already high enough. For example, an operand of height 2 makes
        // this node at least 3 and its owner at least 4.
        u32 height = operand->m_Height + 1u;
        for (CMwCmdScript* node = this; node && node->m_Height < height;
             node = ScriptOwner(node), ++height)
            node->m_Height = u16(height);
        return MwParam_Ok;
    });
}

void CMwCmdExpDiff::Run() {
    if (!HasOperands())
        return;
    m_Value1->Run();
    m_Value2->Run();
    // The inverse of IsEqual, normalized to 0 or 1.
    m_Value = m_Value1->IsEqual(m_Value2) ? 0 : 1;
}

void CMwCmdExpAnd::Run() {
    if (!HasOperands())
        return;
    // Short-circuit: when the first operand is false, the second is not run at all, so what its
    // run would do is skipped.
    m_Value1->Run();
    if (m_Value1->m_Value == 0) {
        m_Value = 0;
        return;
    }
    m_Value2->Run();
    // The second operand's value is copied as it is, without normalizing it to 0 or 1.
    m_Value = m_Value2->m_Value;
}

void CMwCmdExpOr::Run() {
    if (!HasOperands())
        return;
    m_Value1->Run();
    // Short-circuit: any non-zero first value gives 1 without running the second operand.
    if (m_Value1->m_Value != 0) {
        m_Value = 1;
        return;
    }
    m_Value2->Run();
    m_Value = m_Value2->m_Value;
}

void CMwCmdExpNot::Run() {
    if (!m_Operand)
        return;
    m_Operand->Run();
    // The result is normalized: 1 only when the operand's value is zero, otherwise 0.
    m_Value = m_Operand->m_Value == 0 ? 1 : 0;
}
