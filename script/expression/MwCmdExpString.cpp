/*
 * Runs the String expression node. Its text is in m_String, and a second string, m_Copy, is what
 * GetValue hands out. Each has a charge that records its capacity against the script's text
 * budget. SetValue and GetValue copy through script::AssignText, which may refuse a text.
 * FollowTexts resets the charges after outside writes, GiveTextsBack frees the computed texts, and
 * loading the text chunk charges the loaded text.
 */
#include "script/expression/MwCmdExpString.h"

#include "core/base/ClassicArchive.h"

#include <cstring>

#define CMWCMDEXPSTRING_MEMBERS(X)                                                                 \
    X(String, 0x0104e000, "String", MW_FIELD(m_String), "String", 0x01, 0x380)
#define CMWCMDEXPSTRING_CHUNKS(X) X(0x0104e000, 3)

MW_DEFINE_CLASS(CMwCmdExpString, MwFactory<CMwCmdExpString>, CMWCMDEXPSTRING_MEMBERS,
                CMWCMDEXPSTRING_CHUNKS);

u32 CMwCmdExpString::IsEqual(CMwCmdExp* other) {
    if (other->m_ValueKind != s_ValueKind)
        return 0;
    const CClassicString& text = static_cast<const CMwCmdExpString*>(other)->m_String;
    // The lengths are compared first, so memcmp reads only m_String's length of bytes from each
    // text.
    return text.GetLength() == m_String.GetLength() &&
           std::memcmp(text.GetText(), m_String.GetText(), m_String.GetLength()) == 0;
}

void CMwCmdExpString::SetValue(const void* value) {
    script::AssignText(m_String, m_StringCharge, *static_cast<const CClassicString*>(value));
    HoldTexts();
}

void CMwCmdExpString::GetValue(CmdExpValueRecord& record) {
    // On refusal the copy is emptied and uncharged rather than kept, so the record never points at
    // a text from an earlier call.
    if (!script::AssignText(m_Copy, m_CopyCharge, m_String)) {
        m_Copy.FreeText();
        m_CopyCharge.Set(0);
    }
    HoldTexts();
    record.Value = &m_Copy;
}

void CMwCmdExpString::FollowTexts() {
    m_StringCharge.Set(m_String.GetCapacity());
    m_CopyCharge.Set(m_Copy.GetCapacity());
    HoldTexts();
}

void CMwCmdExpString::GiveTextsBack() {
    m_Copy.FreeText();
    m_CopyCharge.Set(0);
    // The plain class's text is the script's own, loaded with it; the others' is computed.
    if (GetClassId() != s_ClassId) {
        m_String.FreeText();
        m_StringCharge.Set(0);
    }
}

void CMwCmdExpString::ToString(CClassicString& text) {
    text.Assign(m_String);
}

void CMwCmdExpString::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId == s_Chunk) {
        archive.SerializeStrings(&m_String, 1);
        if (!archive.m_Writing)
            m_StringCharge.Set(m_String.GetCapacity());
    } else
        Super::ArchiveChunk(archive, chunkId);
}
