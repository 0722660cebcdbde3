/*
 * Runs, archives and checks statements that assign a value to a member reached through a member
 * path. Run evaluates the value expression, runs the path's index expressions and resolves the
 * path. Only when both succeed does it call Store, which each typed class overrides. Every typed
 * Store first takes the value through GetStoreValue, so a value of the wrong kind writes nothing,
 * and then writes a copy through m_Param.Write with Write_Set. The typed classes differ only in
 * the byte count or the conversion they use.
 */
#include "script/statement/MwCmdAffectParam.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicString.h"
#include "core/math/Iso.h"
#include "core/math/Vec.h"
#include "core/nod/MwMemberPath.h"
#include "script/base/ScriptRun.h"
#include "script/expression/MwCmdExpNum.h"

#include <bit>
#include <cstring>

#define CMWCMDAFFECTPARAM_CHUNKS(X) X(0x01033000, 1) X(0x01033001, 3)

MW_DEFINE_CLASS(CMwCmdAffectParam, MwFactory<CMwCmdAffectParam>, MW_NO_MEMBERS,
                CMWCMDAFFECTPARAM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdAffectParamBool, MwFactory<CMwCmdAffectParamBool>, MW_NO_MEMBERS,
                MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdAffectParamClass, MwFactory<CMwCmdAffectParamClass>, MW_NO_MEMBERS,
                MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdAffectParamEnum, MwFactory<CMwCmdAffectParamEnum>, MW_NO_MEMBERS,
                MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdAffectParamIso4, MwFactory<CMwCmdAffectParamIso4>, MW_NO_MEMBERS,
                MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdAffectParamNum, MwFactory<CMwCmdAffectParamNum>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdAffectParamString, MwFactory<CMwCmdAffectParamString>, MW_NO_MEMBERS,
                MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdAffectParamVec2, MwFactory<CMwCmdAffectParamVec2>, MW_NO_MEMBERS,
                MW_NO_CHUNKS);
MW_DEFINE_CLASS(CMwCmdAffectParamVec3, MwFactory<CMwCmdAffectParamVec3>, MW_NO_MEMBERS,
                MW_NO_CHUNKS);

CMwCmdAffectParam::~CMwCmdAffectParam() {
    ScriptReleaseChild(this, m_Value);
}

// If RunIndexes or Resolve fails, Store is skipped and the member keeps its old value, even though
// the value expression has already run.
void CMwCmdAffectParam::Run() {
    if (m_Value)
        m_Value->Run();
    if (m_Param.RunIndexes() && m_Param.Resolve())
        Store();
}

void CMwCmdAffectParam::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    if (m_Value)
        m_Value->Bind(parent);
    m_Param.Bind(parent);
}

void CMwCmdAffectParam::SetThis(CMwNod* nod) {
    if (m_Value)
        m_Value->SetThis(nod);
    m_Param.SetThis(nod);
}

// The reference is taken before the old one is released. Passing the current value again would
// otherwise drop its last reference and free it before it is stored.
void CMwCmdAffectParam::SetValueExp(CMwCmdExp* value) {
    if (value)
        value->AddRef();
    ScriptReleaseChild(this, m_Value);
    m_Value = value;
}

// Any chunk id other than these two goes to Super. Both chunks lay out the operand, then the value
// (required, of GetValueKind's kind), the number kind and the reserved word.
void CMwCmdAffectParam::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_OldChunk && chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    if (chunkId == s_Chunk)
        m_Param.Archive(archive, chunkId);
    else
        m_Param.ArchiveOld(archive, chunkId);
    ScriptArchiveRequiredChild(archive, this, chunkId, m_Value,
                               {CMwCmdExp::s_ClassId, GetValueKind()});
    archive.SerializeUInts(&m_NumberKind, 1);
    archive.SerializeUInts(&m_Reserved, 1);
}

void CMwCmdAffectParam::OnAfterLoad() {
    Super::OnAfterLoad();
    // A load with an empty path or no value is reported as invalid data.
    if (m_Param.m_Segments.m_Count == 0 || !m_Value)
        ScriptInvalidData(this, s_Chunk);
}

// A value of another kind gives null, so for example a Num expression under a Vec3 assignment
// writes nothing.
CMwCmdExp* CMwCmdAffectParam::GetStoreValue() {
    return m_Value && m_Value->m_ValueKind == GetValueKind() ? m_Value : nullptr;
}

// size must not exceed sizeof(Iso4), the size of the local buffer. The callers pass 4 or the size
// of Vec2, Vec3 or Iso4.
void CMwCmdAffectParam::StorePlain(u32 size) {
    CMwCmdExp* value = GetStoreValue();
    if (!value)
        return;
    // A copy: the member's write may reach the value's own node.
    alignas(Iso4) u8 copy[sizeof(Iso4)];
    std::memcpy(copy, value->GetValuePtr(), size);
    m_Param.Write(CMwCmdParamPath::Write_Set, SScriptMemberInput::Bytes(copy, size));
}

void CMwCmdAffectParamBool::Store() {
    StorePlain(sizeof(u32));
}

void CMwCmdAffectParamEnum::Store() {
    StorePlain(sizeof(u32));
}

void CMwCmdAffectParamIso4::Store() {
    StorePlain(sizeof(Iso4));
}

void CMwCmdAffectParamVec2::Store() {
    StorePlain(sizeof(Vec2));
}

void CMwCmdAffectParamVec3::Store() {
    StorePlain(sizeof(Vec3));
}

void CMwCmdAffectParamClass::Store() {
    if (CMwCmdExp* value = GetStoreValue())
        m_Param.Write(CMwCmdParamPath::Write_Set, SScriptMemberInput::ValueOf(value));
}

void CMwCmdAffectParamNum::Store() {
    // This cast relies on GetStoreValue returning only a value of kind Num.
    auto* value = static_cast<CMwCmdExpNum*>(GetStoreValue());
    if (!value)
        return;
    const script::SNum num = value->GetNum();
    u32 word;
    // Kinds 0 and 1 both write the integer word. Kind 2 writes the float word, so an Int 3 becomes
    // the word of 3.0f. Any other kind returns before the write, leaving the member as it was.
    switch (m_NumberKind) {
        case 0:
        case 1:
            word = std::bit_cast<u32>(script::NumToInt(num));
            break;
        case 2:
            word = script::NumToFloatWord(num);
            break;
        default:
            return;
    }
    m_Param.Write(CMwCmdParamPath::Write_Set, SScriptMemberInput::Bytes(&word, sizeof word));
}

void CMwCmdAffectParamString::Store() {
    CMwCmdExp* value = GetStoreValue();
    if (!value)
        return;
    const auto& text = *static_cast<const CClassicString*>(value->GetValuePtr());
    if (!script::TextFits(text.GetLength()))
        return;
    // The copy lives while the member takes it; a wide one takes two bytes a character. A made
    // nod keeps what its member took charged for as long as scripts hold it.
    const bool wide = m_NumberKind == s_WideStringKind;
    // A 10-character text takes 20 bytes when wide and 10 when narrow. The product is taken in u64
    // so it cannot overflow.
    const u64 bytes = u64(text.GetLength()) * (wide ? sizeof(char16_t) : 1);
    // This is the nod that Resolve reached during Run.
    const CMwNod* target = m_Param.m_Reached;
    if (!script::MemberTextFits(target, this, bytes, bytes))
        return;
    script::CTextCharge charge;
    charge.Set(bytes);
    u32 result;
    if (wide) {
        CClassicWideString copy;
        copy.AssignFromNarrow(text);
        result =
            m_Param.Write(CMwCmdParamPath::Write_Set, {SScriptMemberInput::WideString, &copy, 0});
    } else {
        const CClassicString copy(text);
        result = m_Param.Write(CMwCmdParamPath::Write_Set, {SScriptMemberInput::String, &copy, 0});
    }
    // The text is held against the target only when the write reports MwParam_Ok, so a refused
    // write leaves nothing charged.
    if (result == MwParam_Ok)
        script::HoldMemberText(target, this, bytes);
}
