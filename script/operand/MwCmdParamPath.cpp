/*
 * Implements the member-path operand in four parts: its stored forms, binding, the walk to the
 * member it names, and the write or read made there. Archive, ArchiveOld and their helpers read
 * and write the head, the optional start expression and the two parallel lists, then check that
 * the lists agree. At run time the owner calls RunIndexes, then Resolve, which leaves the nod it
 * reached in m_Reached, then Write, Read or Store on that nod. Resolve and ApplyIndex change the
 * segments in place, so the segments hold the indexes of the last run. TakesInput stands between
 * every write and the reflection call.
 */
#include "script/operand/MwCmdParamPath.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/math/GmColor.h"
#include "core/math/Iso.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "core/nod/MwMemberPath.h"
#include "script/block/BlockVariable.h"
#include "script/expression/MwCmdExpClass.h"
#include "script/expression/MwCmdExpNum.h"
#include "script/operand/MwCmdIdentRef.h"

#include <algorithm>

// Every scalar kind, enums and ranges included, is one 32-bit word. A result of 0 never matches a
// Plain input, because TakesInput also requires a nonzero input size.
u32 ScriptPlainSize(u32 typeCode) {
    switch (typeCode) {
        case MwType_Bool:
        case MwType_Enum:
        case MwType_Integer:
        case MwType_IntegerRange:
        case MwType_Natural:
        case MwType_NaturalRange:
        case MwType_Real:
        case MwType_RealRange:
            return sizeof(u32);
        case MwType_Vec2:
            return sizeof(Vec2);
        case MwType_Vec3:
            return sizeof(Vec3);
        case MwType_Color:
            return sizeof(GmColorRgb);
        case MwType_Vec4:
            return sizeof(Vec4);
        case MwType_Quat:
            return sizeof(Quat);
        case MwType_Iso3:
            return sizeof(Iso3);
        case MwType_Iso4:
            return sizeof(Iso4);
        default:
            return 0;
    }
}

namespace {

// A reference buffer, or any type that has a container element type (anything but MwType_Count),
// is treated as a list.
bool IsList(u32 typeCode) {
    return typeCode == MwType_RefBuffer || MwContainerElementType(typeCode) != MwType_Count;
}

// Whether the member the path designates takes the input: a member's descriptor reads its input
// as its own kind (a nod, a string object, or as many bytes as its value has), so any other input
// would be read as what it is not. A whole list takes on Add an element of its element kind and
// on Sub the u32 position of the element to remove; its Set changes nothing.
bool TakesInput(const CMwMemberPath& path, CMwCmdParamPath::EWrite write,
                const SScriptMemberInput& input) {
    // A path whose target cannot be described takes no input at all.
    CMwTargetInfo target;
    if (path.GetTargetInfo(&target) != 0)
        return false;
    u32 type = target.Get().TypeCode;
    if (IsList(type)) {
        if (write == CMwCmdParamPath::Write_Set)
            return true;
        if (write == CMwCmdParamPath::Write_Sub)
            return input.Form == SScriptMemberInput::Plain && input.Size == sizeof(u32);
        // From here on an Add is checked as one element of the list.
        type = static_cast<const CMwMemberInfoContainer&>(target.Get()).ElementType;
    }
    // Action and procedure members take any input form.
    if (type == MwType_Action || type == MwType_Proc)
        return true;
    switch (input.Form) {
        case SScriptMemberInput::None:
            return true;
        case SScriptMemberInput::Nod:
            return type == MwType_Class;
        case SScriptMemberInput::String:
            return type == MwType_String;
        case SScriptMemberInput::WideString:
            return type == MwType_StringInt;
        case SScriptMemberInput::Plain:
            // For example, a Real member accepts a Num value's 4 plain bytes, but the same 4 bytes
            // offered to a Vec3 member are refused because the sizes differ.
            return input.Size != 0 && ScriptPlainSize(type) == input.Size;
    }
    return false;
}

void LogNullNod() {
    ClassicLogFormatLine("Param Access Failed : Null nod");
}

} // namespace

SScriptMemberInput SScriptMemberInput::ValueOf(CMwCmdExp* exp) {
    // The value slot of a Class expression holds a CMwNod pointer, which is read through. For a
    // String expression, Value is the address of the string object itself.
    void* value = exp->GetValuePtr();
    switch (exp->m_ValueKind) {
        case CmdExpValue_Class: {
            CMwNod* nod = *static_cast<CMwNod* const*>(value);
            return NodOf(CMwNod::IsValidNod(nod) ? nod : nullptr);
        }
        case CmdExpValue_String:
            return {String, value, 0};
        case CmdExpValue_Vec2:
            return Bytes(value, sizeof(Vec2));
        case CmdExpValue_Vec3:
            return Bytes(value, sizeof(Vec3));
        case CmdExpValue_Iso4:
            return Bytes(value, sizeof(Iso4));
        case CmdExpValue_Bool:
        case CmdExpValue_Enum:
        case CmdExpValue_Num:
            return Bytes(value, sizeof(u32));
        default:
            return Bytes(nullptr, 0); // taken by no member
    }
}

CMwCmdParamPath::~CMwCmdParamPath() {
    // The start and index expressions each hold one reference, which is given back here. The
    // segments are owned, so they are deleted.
    ScriptReleaseChild(m_Owner, m_Start);
    for (u32 i = 0; i < m_Indexes.m_Count; ++i)
        ScriptReleaseChild(m_Owner, m_Indexes.m_Items[i]);
    for (u32 i = 0; i < m_Segments.m_Count; ++i)
        delete m_Segments.m_Items[i];
}

// ---------------------------------------------------------------------------------------------
// Stored forms

void CMwCmdParamPath::Archive(CClassicArchive& archive, u32 chunkId) {
    u32 form = 0;
    // The form word is read into a local and dropped, so whatever value is stored does not change
    // the layout that follows.
    archive.SerializeUInts(&form, 1);
    // The order of head, start, then lists must match the stored order. ArchiveOld is the same
    // without the start.
    ArchiveHead(archive, chunkId);
    ArchiveStart(archive, chunkId);
    ArchiveLists(archive, chunkId);
}

void CMwCmdParamPath::ArchiveOld(CClassicArchive& archive, u32 chunkId) {
    ArchiveHead(archive, chunkId);
    ArchiveLists(archive, chunkId);
}

void CMwCmdParamPath::ArchiveHead(CClassicArchive& archive, u32 chunkId) {
    // One stored operand per owner: a second one could drop expressions that the archive may
    // still name.
    if (!archive.m_Writing && (m_Start || m_Indexes.m_Count != 0 || m_Segments.m_Count != 0))
        ScriptInvalidData(m_Owner, chunkId);
    archive.SerializeBools(&m_This, 1);
    // When the this flag is set, no name is stored and a read leaves m_VariableName as it was.
    if (!m_This)
        archive.SerializeStrings(&m_VariableName, 1);
}

void CMwCmdParamPath::ArchiveStart(CClassicArchive& archive, u32 chunkId) {
    ScriptArchiveOptionalChild(archive, m_Owner, chunkId, m_Start,
                               ScriptOperandKind<CMwCmdExpClass>());
}

void CMwCmdParamPath::ArchiveLists(CClassicArchive& archive, u32 chunkId) {
    u32 indexCount = m_Indexes.m_Count;
    ScriptArchiveCount(archive, m_Owner, chunkId, indexCount, 1);
    if (!archive.m_Writing) {
        // Each slot starts as null before its optional expression is read, so a null stored entry
        // stays null and every slot the destructor releases is a pointer or null.
        m_Indexes.SetCount(indexCount);
        std::fill_n(m_Indexes.m_Items, indexCount, nullptr);
    }
    for (u32 i = 0; i < indexCount; ++i)
        ScriptArchiveOptionalChild(archive, m_Owner, chunkId, m_Indexes.m_Items[i],
                                   ScriptOperandKind<CMwCmdExpNum>());

    u32 segmentCount = m_Segments.m_Count;
    ScriptArchiveCount(archive, m_Owner, chunkId, segmentCount, 1);
    if (!archive.m_Writing) {
        m_Segments.SetCount(segmentCount);
        std::fill_n(m_Segments.m_Items, segmentCount, nullptr);
    }
    for (u32 i = 0; i < segmentCount; ++i) {
        // Each segment is allocated into its slot before its stored form is read, so the operand
        // owns it from the start.
        if (!archive.m_Writing)
            m_Segments.m_Items[i] = new CMwMemberPath;
        m_Segments.m_Items[i]->Archive(archive);
    }
    // For example, 3 segments accept 3 or 2 index expressions, and 4 or 1 are refused. 0 segments
    // with 0 indexes pass only when m_EmptyAllowed is set.
    if (!archive.m_Writing && ((segmentCount == 0 && !m_EmptyAllowed) ||
                               (indexCount != segmentCount && indexCount + 1 != segmentCount)))
        ScriptInvalidData(m_Owner, chunkId);
}

// ---------------------------------------------------------------------------------------------
// Binding and running

void CMwCmdParamPath::Bind(CMwCmdScript* parent) {
    for (u32 i = 0; i < m_Indexes.m_Count; ++i)
        if (CMwCmdExpNum* index = m_Indexes.m_Items[i])
            index->Bind(parent);
    if (m_Start)
        m_Start->Bind(parent);
    // The variable is looked up only when the path starts at neither the object nor a start
    // expression. In every other case it is cleared, so a variable found by an earlier Bind is not
    // used.
    m_Variable = !m_This && !m_Start ? ScriptFindVariable(parent, m_VariableName) : nullptr;
}

void CMwCmdParamPath::SetThis(CMwNod* nod) {
    for (u32 i = 0; i < m_Indexes.m_Count; ++i)
        if (CMwCmdExpNum* index = m_Indexes.m_Items[i])
            index->SetThis(nod);
    if (m_Start)
        m_Start->SetThis(nod);
}

u32 CMwCmdParamPath::RunIndexes() {
    // Null entries are skipped; the value each run leaves is what ApplyIndex copies during
    // Resolve.
    for (u32 i = 0; i < m_Indexes.m_Count; ++i)
        if (CMwCmdExpNum* index = m_Indexes.m_Items[i])
            index->Run();
    return 1;
}

CMwNod* CMwCmdParamPath::GetStartNod() {
    CMwNod* nod = nullptr;
    // The this flag wins over a start expression, and a start expression wins over a variable.
    // With the flag set and no parent block, the start is null.
    if (m_This) {
        nod = m_Owner->m_Parent ? m_Owner->m_Parent->GetThis() : nullptr;
    } else if (m_Start) {
        // The start expression is run again on every Resolve, so the start nod follows its current
        // value.
        m_Start->Run();
        nod = m_Start->m_Value;
    } else if (m_Variable) {
        nod = m_Variable->GetNod();
    }
    // The object and a Class value hold no reference: a nod destroyed since is not walked.
    return CMwNod::IsValidNod(nod) ? nod : nullptr;
}

void CMwCmdParamPath::ApplyIndex(u32 i) {
    CMwMemberPath& segment = *m_Segments.m_Items[i];
    // The caller guarantees that i is below the segment count. A segment with no index expression
    // is left as it is: for example, the last segment when there is one index fewer, a null entry,
    // or an empty segment.
    if (i >= m_Indexes.m_Count || !m_Indexes.m_Items[i] || segment.m_Count == 0)
        return;
    // Item 0 of the segment is overwritten with the index value and marked as an index item.
    segment.m_Values[0] = m_Indexes.m_Items[i]->m_Value;
    segment.m_Kinds[0] = MwPathItem_Index;
}

u32 CMwCmdParamPath::Resolve() {
    // A write-back goes where the last run read from, or nowhere.
    m_Reached = nullptr;
    if (m_Segments.m_Count == 0)
        return 0;
    CMwNod* nod = GetStartNod();
    const u32 last = m_Segments.m_Count - 1;
    for (u32 i = 0; i < last; ++i) {
        ApplyIndex(i);
        if (!nod) {
            LogNullNod();
            return 0;
        }
        CMwMemberPath& segment = *m_Segments.m_Items[i];
        // The path is reset before each reflection call, so each call walks the segment afresh.
        segment.Reset();
        if (nod->CheckParam(&segment) != MwParam_Ok)
            return 0;
        segment.Reset();
        CMwParamValue value;
        if (nod->GetParam(&segment, &value) != MwParam_Ok)
            return 0;
        // A member that holds a nod reads as the nod itself; any other member's value is not one.
        nod = static_cast<CMwNod*>(value.Value);
        // A nod that is gone stops the walk without a log, whereas a null nod is logged.
        if (nod && !CMwNod::IsValidNod(nod))
            return 0;
    }
    if (m_Indexes.m_Count == m_Segments.m_Count)
        ApplyIndex(last);
    if (!nod) {
        LogNullNod();
        return 0;
    }
    // m_Reached is set before the last member is checked. A Resolve that returns 0 here still
    // leaves the reached nod in place for a later Write or Read.
    m_Reached = nod;
    CMwMemberPath& segment = *m_Segments.m_Items[last];
    segment.Reset();
    return nod->CheckParam(&segment) == MwParam_Ok ? 1 : 0;
}

u32 CMwCmdParamPath::Write(EWrite write, const SScriptMemberInput& input) {
    // m_Reached is not counted, so it is validated again here.
    if (!m_Reached || m_Segments.m_Count == 0 || !CMwNod::IsValidNod(m_Reached))
        return MwParam_NotFound;
    CMwMemberPath& segment = *m_Segments.m_Items[m_Segments.m_Count - 1];
    if (!TakesInput(segment, write, input))
        return MwParam_NotFound;
    segment.Reset();
    switch (write) {
        case Write_Set:
            // input.Value goes to the reflection call as it is: the nod pointer, the address of
            // the value, or null for None.
            return m_Reached->SetParam(&segment, input.Value);
        case Write_Add:
            return m_Reached->AddParam(&segment, input.Value);
        case Write_Sub:
            return m_Reached->SubParam(&segment, input.Value);
    }
    return MwParam_NotFound;
}

u32 CMwCmdParamPath::Read(CMwParamValue& value, CMwTargetInfo& target) {
    if (!m_Reached || m_Segments.m_Count == 0 || !CMwNod::IsValidNod(m_Reached))
        return 0;
    CMwMemberPath& segment = *m_Segments.m_Items[m_Segments.m_Count - 1];
    // The target is filled in before the read. Unlike Write, Read returns 1 or 0 rather than the
    // reflection code.
    if (segment.GetTargetInfo(&target) != 0)
        return 0;
    segment.Reset();
    const u32 result = m_Reached->GetParam(&segment, &value);
    // The segment is reset again after the read, leaving it rewound for the next caller.
    segment.Reset();
    return result == MwParam_Ok ? 1 : 0;
}

u32 CMwCmdParamPath::Store() {
    // Only an owner that is an expression has a value to write back.
    if (!m_Owner->IsKindOf(CMwCmdExp::s_ClassId))
        return MwParam_NotFound;
    return Store(SScriptMemberInput::ValueOf(static_cast<CMwCmdExp*>(m_Owner)));
}

u32 CMwCmdParamPath::Store(const SScriptMemberInput& input) {
    if (!m_Reached || m_Segments.m_Count == 0 || !CMwNod::IsValidNod(m_Reached))
        return MwParam_NotFound;
    CMwMemberPath& segment = *m_Segments.m_Items[m_Segments.m_Count - 1];
    segment.Reset();
    // A refused check is returned as its own code, so the caller sees why the write-back failed.
    // Only after the check passes does Write run its own input test.
    if (const u32 check = m_Reached->CheckParam(&segment); check != MwParam_Ok)
        return check;
    return Write(Write_Set, input);
}

// ---------------------------------------------------------------------------------------------
// Building

void CMwCmdParamPath::AddSegment(CMwMemberPath* segment) {
    // A null segment is dropped, whereas AddIndex keeps a null entry, which means "no index".
    if (!segment)
        return;
    m_Segments.Grow(1);
    m_Segments.m_Items[m_Segments.m_Count - 1] = segment;
}

void CMwCmdParamPath::AddIndex(CMwCmdExpNum* index) {
    if (index)
        index->AddRef();
    m_Indexes.Grow(1);
    m_Indexes.m_Items[m_Indexes.m_Count - 1] = index;
}

void CMwCmdParamPath::SetStart(CMwCmdExpClass* start) {
    // The new reference is taken before the old one is released, so passing the current start
    // expression again does not drop it to zero in between.
    if (start)
        start->AddRef();
    ScriptReleaseChild(m_Owner, m_Start);
    m_Start = start;
}
