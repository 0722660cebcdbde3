/*
 * Runs the procedure-call statement. With a linked script procedure, Run hands the arguments and
 * the parent block to its Call. Without one, CallNative evaluates the operand's indexes, checks
 * the last segment's Proc member against the arguments, runs the arguments flagged as inputs and
 * resolves the path. It then checks nod arguments against their classes and builds a copy of the
 * segment that carries one argument item per argument. That copy goes to the reached nod's
 * SetParam, and afterwards texts are followed and out arguments written back.
 */
#include "script/statement/MwCmdProc.h"

#include "core/base/ClassicArchive.h"
#include "core/nod/MwMemberInfo.h"
#include "core/nod/MwMemberPath.h"
#include "script/base/ScriptArchive.h"
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpString.h"

#include <algorithm>
#include <memory>

#define CMWCMDPROC_CHUNKS(X) X(0x01097000, 1) X(0x01097001, 1) X(0x01097002, 3)

MW_DEFINE_CLASS(CMwCmdProc, MwFactory<CMwCmdProc>, MW_NO_MEMBERS, CMWCMDPROC_CHUNKS);

namespace {

// The value kind an expression must have to be carried by an argument item of the kind.
i32 ValueKindOfArgumentItem(u32 item) {
    switch (item) {
        case MwPathItem_ArgumentBool:
            return CmdExpValue_Bool;
        case MwPathItem_ArgumentNod:
            return CmdExpValue_Class;
        case MwPathItem_ArgumentEnum:
            return CmdExpValue_Enum;
        case MwPathItem_ArgumentIso4:
            return CmdExpValue_Iso4;
        case MwPathItem_ArgumentVec2:
            return CmdExpValue_Vec2;
        case MwPathItem_ArgumentVec3:
            return CmdExpValue_Vec3;
        case MwPathItem_ArgumentString:
            return CmdExpValue_String;
        default:
            // Integer, Natural and Real take a Num's word.
            return CmdExpValue_Num;
    }
}

constexpr u32 kClassIdLowBits = 0xFFF;

void LogUnfitting() {
    ScriptWarning("Procedure member called with unfitting arguments, ignored.");
}

} // namespace

// The operand may be empty, because a statement that calls a script procedure has no path;
// OnAfterLoad rejects only the case with neither.
CMwCmdProc::CMwCmdProc() : m_Param(this) {
    m_Param.m_EmptyAllowed = true;
}

CMwCmdProc::~CMwCmdProc() {
    // Unlinking first leaves the procedure's dependants before the arguments are given back.
    SetProcedure(nullptr);
    for (u32 i = 0; i < m_Arguments.m_Count; ++i)
        ScriptReleaseChild(this, m_Arguments.m_Items[i]);
}

u32 CMwCmdProc::ArgumentItemKind(u32 type) {
    switch (type) {
        case MwType_Bool:
            return MwPathItem_ArgumentBool;
        case MwType_Class:
            return MwPathItem_ArgumentNod;
        case MwType_Enum:
            return MwPathItem_ArgumentEnum;
        case MwType_Iso4:
            return MwPathItem_ArgumentIso4;
        case MwType_Vec2:
            return MwPathItem_ArgumentVec2;
        case MwType_Vec3:
            return MwPathItem_ArgumentVec3;
        case MwType_Integer:
            return MwPathItem_ArgumentInteger;
        case MwType_Natural:
            return MwPathItem_ArgumentNatural;
        case MwType_Real:
            return MwPathItem_ArgumentReal;
        case MwType_String:
            return MwPathItem_ArgumentString;
        default:
            // Any other code is taken as a class id when its low 12 bits are clear and as an enum
            // otherwise: 0x01036000 gives a nod item, 0x01036005 an enum item.
            return (type & kClassIdLowBits) == 0 ? MwPathItem_ArgumentNod : MwPathItem_ArgumentEnum;
    }
}

void CMwCmdProc::Run() {
    if (!m_Procedure) {
        CallNative();
        return;
    }
    // The procedure gets the parent only when it is a block; a statement bound under another kind
    // of node passes null.
    CMwCmdBlock* block = m_Parent && m_Parent->IsKindOf(CMwCmdBlock::s_ClassId)
                             ? static_cast<CMwCmdBlock*>(m_Parent)
                             : nullptr;
    m_Procedure->Call(m_Arguments, block);
}

void CMwCmdProc::Resume(u32 depth) {
    if (m_Procedure)
        m_Procedure->Resume(depth);
}

const CMwMemberInfoProc* CMwCmdProc::FittingMember() {
    const CMwMemberPath* segment = m_Param.m_Segments.m_Count
                                       ? m_Param.m_Segments.m_Items[m_Param.m_Segments.m_Count - 1]
                                       : nullptr;
    // The member must be the last item of the last segment; an empty operand or a path ending in
    // anything else never fits.
    if (!segment || segment->m_Count == 0 ||
        segment->m_Kinds[segment->m_Count - 1] != MwPathItem_Member)
        return nullptr;
    const auto* member =
        reinterpret_cast<const CMwMemberInfo*>(segment->m_Values[segment->m_Count - 1]);
    if (!member || member->TypeCode != MwType_Proc)
        return nullptr;
    const auto* proc = static_cast<const CMwMemberInfoProc*>(member);
    // ArgTypes may be null only for a member with no arguments; a member of 2 arguments called
    // with 3 gives null.
    if (proc->ArgCount != m_Arguments.m_Count || (proc->ArgCount && !proc->ArgTypes))
        return nullptr;
    for (u32 i = 0; i < m_Arguments.m_Count; ++i) {
        const CMwCmdExp* argument = m_Arguments.m_Items[i];
        // A null argument never fits, whatever the declared type.
        if (!argument ||
            argument->m_ValueKind != ValueKindOfArgumentItem(ArgumentItemKind(proc->ArgTypes[i])))
            return nullptr;
    }
    return proc;
}

bool CMwCmdProc::NodArgumentsFit(const CMwMemberInfoProc& member) {
    for (u32 i = 0; i < m_Arguments.m_Count; ++i) {
        const u32 type = member.ArgTypes[i];
        // Only class id types are checked here: MwType_Class accepts any nod, and enum or value
        // types were settled by FittingMember.
        if (type == MwType_Class || ArgumentItemKind(type) != MwPathItem_ArgumentNod)
            continue;
        CMwNod* nod = *static_cast<CMwNod* const*>(m_Arguments.m_Items[i]->GetValuePtr());
        // A null nod fits any class id.
        if (nod && (!CMwNod::IsValidNod(nod) || !nod->IsKindOf(type)))
            return false;
    }
    return true;
}

void CMwCmdProc::CallNative() {
    // The indexes are evaluated before the fit check, so they run even for a call that is then
    // ignored.
    m_Param.RunIndexes();
    const CMwMemberInfoProc* member = FittingMember();
    if (!member) {
        LogUnfitting();
        return;
    }
    const u32 count = member->ArgCount;
    // Bit 1 of a flag runs the argument before the call and bit 2 writes it back afterwards; with
    // no ArgValues table, neither happens for any argument.
    const auto flags = [&](u32 i) { return member->ArgValues ? member->ArgValues[i] : 0u; };
    for (u32 i = 0; i < count; ++i)
        if (flags(i) & 1)
            m_Arguments.m_Items[i]->Run();
    // A path that does not resolve ends the call without the unfitting-arguments warning.
    if (!m_Param.Resolve())
        return;
    if (!NodArgumentsFit(*member)) {
        LogUnfitting();
        return;
    }
    // The copy holds the member item and then the arguments in their order; a constant's value is
    // a copy that lives until the method returns.
    CMwMemberPath path;
    path.CopyFrom(*m_Param.m_Segments.m_Items[m_Param.m_Segments.m_Count - 1], count);
    std::unique_ptr<CmdExpValueRecord[]> copies;
    if (count)
        copies = std::make_unique<CmdExpValueRecord[]>(count);
    // Walking from the last argument to the first, each PushFront lands before the items already
    // pushed, so the arguments keep their declared order; m_Kinds[0] is then the item just pushed.
    for (u32 i = count; i-- > 0;) {
        CMwCmdExp* argument = m_Arguments.m_Items[i];
        void* address = argument->GetValuePtr();
        if (argument->IsConstant() != 0) {
            argument->GetValue(copies[i]);
            address = copies[i].Value;
        }
        // A failed push abandons the call silently; the copies are freed with the unique_ptr.
        if (path.PushFront(reinterpret_cast<MwPathValue>(address)) != MwParam_Ok)
            return;
        path.m_Kinds[0] = ArgumentItemKind(member->ArgTypes[i]);
    }
    path.Reset();
    CMwNod* nod = m_Param.m_Reached;
    // The reached nod is checked again here, since running the arguments may have changed what it
    // points to.
    if (!CMwNod::IsValidNod(nod))
        return;
    nod->SetParam(&path, nullptr);
    for (u32 i = 0; i < count; ++i) {
        CMwCmdExp* argument = m_Arguments.m_Items[i];
        // The procedure may have written a text argument where it lies.
        if (argument->m_ValueKind == CmdExpValue_String)
            static_cast<CMwCmdExpString*>(argument)->FollowTexts();
        if (flags(i) & 2)
            argument->WriteBack();
    }
}

void CMwCmdProc::Bind(CMwCmdScript* parent) {
    // The base stores the parent first, so the operand and arguments bind under the same block the
    // statement does.
    Super::Bind(parent);
    m_Param.Bind(parent);
    for (u32 i = 0; i < m_Arguments.m_Count; ++i)
        if (CMwCmdExp* argument = m_Arguments.m_Items[i])
            argument->Bind(parent);
    // Only a warning results from a count mismatch with the script procedure; the call still runs.
    if (m_Procedure)
        m_Procedure->CheckArgumentCount(m_Arguments.m_Count);
}

void CMwCmdProc::SetThis(CMwNod* nod) {
    m_Param.SetThis(nod);
    for (u32 i = 0; i < m_Arguments.m_Count; ++i)
        if (CMwCmdExp* argument = m_Arguments.m_Items[i])
            argument->SetThis(nod);
}

void CMwCmdProc::OnDependencyDestroyed(CMwNod* nod) {
    // The base handler sees the nod only when ScriptForgetProcedure did not treat it as the linked
    // procedure; the last argument tells destruction from release.
    if (!ScriptForgetProcedure(this, m_Procedure, nod, false))
        Super::OnDependencyDestroyed(nod);
}

void CMwCmdProc::OnDependencyReleased(CMwNod* nod) {
    if (!ScriptForgetProcedure(this, m_Procedure, nod, true))
        Super::OnDependencyReleased(nod);
}

void CMwCmdProc::SetProcedure(CMwCmdBlockProcedure* procedure) {
    ScriptLinkProcedure(this, m_Procedure, procedure);
}

// A null argument is stored as it is, with no reference taken, and makes any native call
// unfitting.
void CMwCmdProc::AddArgument(CMwCmdExp* argument) {
    if (argument)
        argument->AddRef();
    m_Arguments.Grow(1);
    m_Arguments.m_Items[m_Arguments.m_Count - 1] = argument;
}

void CMwCmdProc::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // The older chunks are read with the older operand form; only 0x01097001 carries a
        // procedure.
        case s_OldChunk:
        case s_OldProcedureChunk:
            m_Param.ArchiveOld(archive, chunkId);
            ArchiveArguments(archive, chunkId);
            if (chunkId == s_OldProcedureChunk)
                ArchiveProcedure(archive, chunkId);
            break;
        case s_Chunk:
            m_Param.Archive(archive, chunkId);
            ArchiveArguments(archive, chunkId);
            ArchiveProcedure(archive, chunkId);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CMwCmdProc::ArchiveArguments(CClassicArchive& archive, u32 chunkId) {
    u32 count = m_Arguments.m_Count;
    ScriptArchiveCount(archive, this, chunkId, count, 1);
    if (!archive.m_Writing) {
        // One argument list per statement: the archive may still name the first one's.
        if (m_Arguments.m_Count != 0)
            ScriptInvalidData(this, chunkId);
        // The slots are nulled so that each optional child read starts from an empty slot.
        m_Arguments.SetCount(count);
        std::fill_n(m_Arguments.m_Items, count, nullptr);
    }
    for (u32 i = 0; i < count; ++i)
        ScriptArchiveOptionalChild(archive, this, chunkId, m_Arguments.m_Items[i]);
}

void CMwCmdProc::ArchiveProcedure(CClassicArchive& archive, u32 chunkId) {
    CMwNod* nod = m_Procedure;
    archive.ArchiveNodRef(nod);
    if (archive.m_Writing)
        return;
    // A procedure already linked (a second procedure chunk) or a nod of another class is invalid
    // data.
    if (m_Procedure || (nod && !nod->IsKindOf(CMwCmdBlockProcedure::s_ClassId)))
        ScriptInvalidData(this, chunkId);
    SetProcedure(static_cast<CMwCmdBlockProcedure*>(nod));
}

void CMwCmdProc::OnAfterLoad() {
    Super::OnAfterLoad();
    // A load that gave neither a procedure nor a path segment leaves nothing to call, so it is
    // invalid data.
    if (!m_Procedure && m_Param.m_Segments.m_Count == 0)
        ScriptInvalidData(this, s_Chunk);
}
