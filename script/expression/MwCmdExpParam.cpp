/*
 * Defines the eight member-expression classes and the Copy routines that the path walk in
 * TMwCmdExpParam::Run calls once a member is reached. The Num form copies the member's word or a
 * list's element count. The String form copies narrow text, or wide text converted to UTF-8,
 * within the script text budget. Its WriteBack also charges the stored text to the target nod. The
 * Class form keeps only a valid nod of its class id.
 */
#include "script/expression/MwCmdExpParam.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicString.h"
#include "core/nod/MwParam.h"
#include "script/base/ScriptRun.h"

#include <cstring>
#include <utility>

// Each class registers its older path chunk and its current one, and the String form adds its
// wide-flag chunk (s_WideChunk).
#define CMWCMDEXPNUMPARAM_CHUNKS(X) X(0x01048000, 1) X(0x01048001, 3)
#define CMWCMDEXPBOOLPARAM_CHUNKS(X) X(0x0103d000, 1) X(0x0103d001, 3)
#define CMWCMDEXPSTRINGPARAM_CHUNKS(X) X(0x01050000, 1) X(0x01050001, 1) X(0x01050002, 3)
#define CMWCMDEXPCLASSPARAM_CHUNKS(X) X(0x01058000, 1) X(0x01058001, 3)
#define CMWCMDEXPENUMPARAM_CHUNKS(X) X(0x0105a000, 1) X(0x0105a001, 3)
#define CMWCMDEXPVEC2PARAM_CHUNKS(X) X(0x0105e000, 1) X(0x0105e001, 3)
#define CMWCMDEXPVEC3PARAM_CHUNKS(X) X(0x01061000, 1) X(0x01061001, 3)
#define CMWCMDEXPISO4PARAM_CHUNKS(X) X(0x01064000, 1) X(0x01064001, 3)

MW_DEFINE_CLASS(CMwCmdExpNumParam, MwFactory<CMwCmdExpNumParam>, MW_NO_MEMBERS,
                CMWCMDEXPNUMPARAM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpBoolParam, MwFactory<CMwCmdExpBoolParam>, MW_NO_MEMBERS,
                CMWCMDEXPBOOLPARAM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpStringParam, MwFactory<CMwCmdExpStringParam>, MW_NO_MEMBERS,
                CMWCMDEXPSTRINGPARAM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpClassParam, MwFactory<CMwCmdExpClassParam>, MW_NO_MEMBERS,
                CMWCMDEXPCLASSPARAM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpEnumParam, MwFactory<CMwCmdExpEnumParam>, MW_NO_MEMBERS,
                CMWCMDEXPENUMPARAM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpVec2Param, MwFactory<CMwCmdExpVec2Param>, MW_NO_MEMBERS,
                CMWCMDEXPVEC2PARAM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpVec3Param, MwFactory<CMwCmdExpVec3Param>, MW_NO_MEMBERS,
                CMWCMDEXPVEC3PARAM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpIso4Param, MwFactory<CMwCmdExpIso4Param>, MW_NO_MEMBERS,
                CMWCMDEXPISO4PARAM_CHUNKS);

namespace {

// The kinds of a Num form that read a list's element count.
constexpr u32 kFirstCountKind = 100, kLastCountKind = 102;

// Whether the member is a fixed array, a buffer or a bucket list whose elements a Num form
// counts.
bool IsCountedList(u32 typeCode) {
    // The test is on the container's element type, so a Vec2 buffer counts but a list of any
    // unlisted element type reads nothing.
    switch (MwContainerElementType(typeCode)) {
        case MwType_Bool:
        case MwType_Class:
        case MwType_Integer:
        case MwType_Iso4:
        case MwType_Natural:
        case MwType_Real:
        case MwType_String:
        case MwType_Vec2:
        case MwType_Vec3:
            return true;
        default:
            return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Num

void CMwCmdExpNumParam::Copy(const CMwParamValue& value, const CMwTargetInfo& target) {
    const CMwMemberInfo& member = target.Get();
    // Kinds 0 to 2 copy the raw word unconverted: kind 2 on an Integer member holding 1 gives the
    // Float whose bits are 1, not 1.0. A member with fewer than four plain bytes leaves both word
    // and type as they were.
    if (m_Kind <= 2) {
        if (ScriptPlainSize(member.TypeCode) < sizeof m_Value)
            return;
        std::memcpy(&m_Value, value.Value, sizeof m_Value);
        m_Type = m_Kind == 2 ? CmdExpNum_Float : CmdExpNum_Int;
    } else if (m_Kind >= kFirstCountKind && m_Kind <= kLastCountKind &&
               IsCountedList(member.TypeCode) && member.Param) {
        // The count replaces only the word, and the type keeps its last value. Kinds 3 to 99,
        // kinds above 102, and members without a Param object copy nothing.
        m_Value = member.Param->GetCount(value);
    }
}

void CMwCmdExpNumParam::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    Super::ArchiveChunk(archive, chunkId);
    // Super reads or writes the path first, so the kind always follows it, in either path form.
    if (chunkId == s_OldChunk || chunkId == s_PathChunk)
        archive.SerializeUInts(&m_Kind, 1);
}

// ---------------------------------------------------------------------------------------------
// String

void CMwCmdExpStringParam::Copy(const CMwParamValue& value, const CMwTargetInfo& target) {
    const u32 type = target.Get().TypeCode;
    if (!m_Wide && type == MwType_String) {
        // AssignText copies under m_StringCharge. HoldTexts follows each successful copy, and a
        // refused text leaves the old value.
        script::AssignText(m_String, m_StringCharge,
                           *static_cast<const CClassicString*>(value.Value));
        HoldTexts();
    } else if (m_Wide && type == MwType_StringInt) {
        // A UTF-8 text is at least as long as the wide one and at most three times as long: the
        // budget takes the longest it can be before it is made.
        const auto& wide = *static_cast<const CClassicWideString*>(value.Value);
        // A 1000-character wide text is checked as 1000 characters and as 3000 bytes before any
        // conversion is paid for.
        if (!script::TextFits(wide.GetLength()) || !script::TextBytesFit(u64(wide.GetLength()) * 3))
            return;
        CClassicString text;
        wide.ToNarrowUtf8(text);
        // The converted length is checked again, because it exceeds the wide count whenever a
        // character takes more than one byte.
        if (!script::TextFits(text.GetLength()))
            return;
        m_String = std::move(text);
        // The charge follows the moved buffer's capacity, not its length.
        m_StringCharge.Set(m_String.GetCapacity());
        HoldTexts();
    }
}

// A refused budget returns MwParam_NotFound before anything is written. The text is held only when
// the store reports MwParam_Ok.
u32 CMwCmdExpStringParam::WriteBack() {
    // A made nod keeps what its member took charged for as long as scripts hold it.
    const CMwNod* target = m_Param.m_Reached;
    const u64 length = m_String.GetLength();
    if (!m_Wide) {
        if (!script::MemberTextFits(target, this, length, 0))
            return MwParam_NotFound;
        const u32 result = Super::WriteBack();
        if (result == MwParam_Ok)
            script::HoldMemberText(target, this, length);
        return result;
    }
    // The wide text lives while the member takes it: two bytes a character.
    const u64 bytes = length * sizeof(char16_t);
    // The UTF-8 length is at least the wide character count, so 10 bytes give a 20-byte upper
    // bound.
    if (!script::MemberTextFits(target, this, bytes, bytes))
        return MwParam_NotFound;
    CClassicWideString wide;
    wide.AssignFromNarrow(m_String);
    script::CTextCharge charge;
    charge.Set(u64(wide.GetCapacity()) * sizeof(char16_t));
    const u32 result = m_Param.Store({SScriptMemberInput::WideString, &wide, 0});
    if (result == MwParam_Ok)
        script::HoldMemberText(target, this, bytes);
    return result;
}

void CMwCmdExpStringParam::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // The wide chunk archives the path again, then the flag, so it stands alone without the
    // current path chunk.
    if (chunkId != s_WideChunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    m_Param.Archive(archive, chunkId);
    archive.SerializeBools(&m_Wide, 1);
}

// ---------------------------------------------------------------------------------------------
// Class

void CMwCmdExpClassParam::Copy(const CMwParamValue& value, const CMwTargetInfo& target) {
    // A non-Class member leaves the null that Clear set before the walk.
    if (target.Get().TypeCode != MwType_Class)
        return;
    auto* nod = static_cast<CMwNod*>(value.Value);
    m_Value = CMwNod::IsValidNod(nod) && nod->IsKindOf(m_ClassId) ? nod : nullptr;
}
