/*
 * Runs the computed String nodes, the Enum and Num casts, and the ClassThis node. Concat, Trunc
 * and UpDownCase bring their operands' texts into m_String through script::AssignText or
 * script::TextFits. When a text is refused they stop early and keep their previous value. Once a
 * new text is held they call HoldTexts. Their ArchiveChunk skips the String chunk, so a computed
 * text is never stored. Trunc owns its three operand pointers: it releases them in its destructor,
 * forwards Bind and SetThis to each, and OnAfterLoad flags a load that lacks any of them.
 */
#include "script/expression/MwCmdExpStringOps.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/base/ClassicString.h"
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlock.h"

#include <bit>
#include <utility>

#define CMWCMDEXPSTRINGCONCAT_CHUNKS(X) X(0x00105100, 3)
#define CMWCMDEXPSTRINGTRUNC_CHUNKS(X) X(0x010a3000, 3)
#define CMWCMDEXPSTRINGUPDOWNCASE_CHUNKS(X) X(0x010a7000, 3)
#define CMWCMDEXPENUMCASTEDNUM_CHUNKS(X) X(0x010a9000, 3)
#define CMWCMDEXPNUMCASTEDENUM_CHUNKS(X) X(0x010a8000, 3)

MW_DEFINE_CLASS(CMwCmdExpStringConcat, MwFactory<CMwCmdExpStringConcat>, MW_NO_MEMBERS,
                CMWCMDEXPSTRINGCONCAT_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpStringTrunc, MwFactory<CMwCmdExpStringTrunc>, MW_NO_MEMBERS,
                CMWCMDEXPSTRINGTRUNC_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpStringUpDownCase, MwFactory<CMwCmdExpStringUpDownCase>, MW_NO_MEMBERS,
                CMWCMDEXPSTRINGUPDOWNCASE_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpEnumCastedNum, MwFactory<CMwCmdExpEnumCastedNum>, MW_NO_MEMBERS,
                CMWCMDEXPENUMCASTEDNUM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpNumCastedEnum, MwFactory<CMwCmdExpNumCastedEnum>, MW_NO_MEMBERS,
                CMWCMDEXPNUMCASTEDENUM_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpClassThis, MwFactory<CMwCmdExpClassThis>, MW_NO_MEMBERS, MW_NO_CHUNKS);

// ---------------------------------------------------------------------------------------------
// Concatenation

void CMwCmdExpStringConcat::Run() {
    // When HasOperands is false nothing runs, and m_String keeps its last value.
    if (!HasOperands())
        return;
    m_Value1->Run();
    // The first text, held while the second operand runs (which may call functions building
    // texts of their own): a String operand's is copied once it fits the text limits; the text
    // of another kind is short.
    CClassicString first;
    script::CTextCharge firstCharge;
    // A first text past the limits ends the run before the second operand runs, and m_String keeps
    // its earlier value.
    if (m_Value1->m_ValueKind == CmdExpValue_String) {
        if (!script::AssignText(first, firstCharge,
                                *static_cast<const CClassicString*>(m_Value1->GetValuePtr())))
            return;
    } else {
        m_Value1->ToString(first);
        firstCharge.Set(first.GetCapacity());
    }
    m_Value2->Run();
    // The second text: a String operand's is read where it is; an Iso4 has none and leaves the
    // text it is given as it was, here the node's own (so the first text goes in front of it); the
    // text of another kind is made.
    CClassicString made;
    const CClassicString* second = &made;
    switch (m_Value2->m_ValueKind) {
        case CmdExpValue_String:
            second = static_cast<const CClassicString*>(m_Value2->GetValuePtr());
            break;
        case CmdExpValue_Iso4:
            m_Value2->ToString(m_String);
            second = &m_String;
            break;
        default:
            m_Value2->ToString(made);
            break;
    }
    // The lengths are summed in 64 bits, so two lengths near the u32 limit cannot wrap before
    // TextFits sees them; for example, 3 and 4 give 7.
    const u64 length = u64(first.GetLength()) + second->GetLength();
    if (!script::TextFits(length, first.GetCapacity()))
        return;
    first.Reserve(u32(length), true);
    first.Append(*second);
    // m_String is replaced only after every check has passed. With an Iso4 second operand, Append
    // has already read m_String before this move.
    m_String = std::move(first);
    m_StringCharge.Set(m_String.GetCapacity());
    HoldTexts();
}

void CMwCmdExpStringConcat::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // The text is computed: its chunk is stored empty.
    if (chunkId != CMwCmdExpString::s_Chunk)
        Super::ArchiveChunk(archive, chunkId);
}

// ---------------------------------------------------------------------------------------------
// Cut at a separator

CMwCmdExpStringTrunc::~CMwCmdExpStringTrunc() {
    ScriptReleaseChild(this, m_Source);
    ScriptReleaseChild(this, m_Separator);
    ScriptReleaseChild(this, m_KeepSeparator);
}

void CMwCmdExpStringTrunc::Run() {
    // All three operands are required; if any is missing, the node keeps its previous text.
    if (!m_Source || !m_Separator || !m_KeepSeparator)
        return;
    m_Source->Run();
    m_Separator->Run();
    m_KeepSeparator->Run();
    // The cut works on the node's own copy, so the source's text is left as it was; a refused copy
    // keeps the earlier value.
    if (!script::AssignText(m_String, m_StringCharge, m_Source->m_String))
        return;
    HoldTexts();
    const CClassicString& separator = m_Separator->m_String;
    const i32 found = m_String.FindSubstring(separator, 0, true);
    if (found < 0)
        return;
    const u32 at = u32(found);
    const bool keep = m_KeepSeparator->m_Value != 0;
    // For "key=value" with separator "=", found is 3. Before with keep gives Truncate(4), "key=",
    // and before without keep gives Truncate(3), "key". After with keep gives KeepRight(9-3=6),
    // "=value", and after without keep gives KeepRight(9-4=5), "value".
    if (m_Before)
        m_String.Truncate(keep ? at + separator.GetLength() : at);
    else
        m_String.KeepRight(m_String.GetLength() - (keep ? at : at + separator.GetLength()));
}

void CMwCmdExpStringTrunc::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    for (CMwCmdExp* operand :
         {static_cast<CMwCmdExp*>(m_Source), static_cast<CMwCmdExp*>(m_Separator),
          static_cast<CMwCmdExp*>(m_KeepSeparator)})
        if (operand)
            operand->Bind(parent);
}

void CMwCmdExpStringTrunc::SetThis(CMwNod* nod) {
    for (CMwCmdExp* operand :
         {static_cast<CMwCmdExp*>(m_Source), static_cast<CMwCmdExp*>(m_Separator),
          static_cast<CMwCmdExp*>(m_KeepSeparator)})
        if (operand)
            operand->SetThis(nod);
}

void CMwCmdExpStringTrunc::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case CMwCmdExpString::s_Chunk:
            break;
        case s_TruncChunk: {
            // The source and separator must be String nodes and keep-separator a Bool. The before
            // flag follows them in the same chunk, so the order must match when writing and
            // reading.
            const SScriptChildKind text = ScriptOperandKind<CMwCmdExpString>();
            ScriptArchiveRequiredChild(archive, this, chunkId, m_Source, text);
            ScriptArchiveRequiredChild(archive, this, chunkId, m_Separator, text);
            ScriptArchiveRequiredChild(archive, this, chunkId, m_KeepSeparator,
                                       ScriptOperandKind<CMwCmdExpBool>());
            archive.SerializeBools(&m_Before, 1);
            break;
        }
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CMwCmdExpStringTrunc::OnAfterLoad() {
    Super::OnAfterLoad();
    if (!m_Source || !m_Separator || !m_KeepSeparator)
        ScriptInvalidData(this, s_TruncChunk);
}

// ---------------------------------------------------------------------------------------------
// Case change

void CMwCmdExpStringUpDownCase::Run() {
    if (!m_Operand)
        return;
    m_Operand->Run();
    // The case change is made on the node's copy, never on the operand's text.
    if (!script::AssignText(m_String, m_StringCharge, m_Operand->m_String))
        return;
    HoldTexts();
    if (m_Upper)
        m_String.ToUpper();
    else
        m_String.ToLower();
}

void CMwCmdExpStringUpDownCase::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId == CMwCmdExpString::s_Chunk)
        return;
    // The base class handles the operand first, and the upper flag follows it in the same chunk.
    Super::ArchiveChunk(archive, chunkId);
    if (chunkId == s_OperandChunk)
        archive.SerializeBools(&m_Upper, 1);
}

// ---------------------------------------------------------------------------------------------
// Casts

void CMwCmdExpEnumCastedNum::Run() {
    if (!m_Operand)
        return;
    m_Operand->Run();
    const u32 word = m_Operand->m_Value;
    // With three names, word 2 is taken. Word 3, or 0xFFFFFFFF (logged as -1), is logged instead,
    // and m_Value keeps its previous index.
    if (word < GetNameCount()) {
        m_Value = word;
        return;
    }
    g_ClassicLogLine.Assign("Error in enum cast : trying to set value ");
    g_ClassicLogLine.AppendSignedInt(std::bit_cast<i32>(word)).Append("\r\n");
    ClassicLogWriteLine();
}

void CMwCmdExpClassThis::Run() {
    CMwCmdScript* root = GetRoot();
    // The root's object is read at every run and not stored here. A node that is its own root, or
    // that sits under a root that is not a block, uses m_This.
    m_Value = root != this && root->IsKindOf(CMwCmdBlock::s_RootClassId) ? root->GetThis() : m_This;
}

void CMwCmdExpNumCastedEnum::Run() {
    if (!m_Operand)
        return;
    m_Operand->Run();
    m_Value = m_Operand->m_Value;
}

void CMwCmdExpNumCastedEnum::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // ArchiveTypeOnly stands in for the Num chunk, which then carries the type and no value word.
    if (chunkId == CMwCmdExpNum::s_Chunk)
        ArchiveTypeOnly(archive);
    else
        Super::ArchiveChunk(archive, chunkId);
}
