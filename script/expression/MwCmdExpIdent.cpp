/*
 * Registers the identifier expressions of every kind and implements the Num, String and Class
 * forms. Run copies the bound variable's current value into the expression, and WriteBack stores
 * the expression's value into that variable, which is how a procedure call hands final parameter
 * values back through its arguments. Both do nothing while the identifier has no variable bound.
 * The Num form can also read a single float component of a multi-float variable, or the length of
 * a variable of up to three floats, selected by m_Component.
 */
#include "script/expression/MwCmdExpIdent.h"

#include "core/base/ClassicArchive.h"

#include <bit>
#include <cmath>
#include <cstring>

#define CMWCMDEXPNUMIDENT_CHUNKS(X) X(0x01047000, 1) X(0x01047001, 3)
#define CMWCMDEXPBOOLIDENT_CHUNKS(X) X(0x0103c000, 3)
#define CMWCMDEXPSTRINGIDENT_CHUNKS(X) X(0x0104f000, 3)
#define CMWCMDEXPCLASSIDENT_CHUNKS(X) X(0x01057000, 3)
#define CMWCMDEXPENUMIDENT_CHUNKS(X) X(0x010a4000, 3)
#define CMWCMDEXPVEC2IDENT_CHUNKS(X) X(0x0105d000, 3)
#define CMWCMDEXPVEC3IDENT_CHUNKS(X) X(0x01060000, 3)
#define CMWCMDEXPISO4IDENT_CHUNKS(X) X(0x01063000, 3)

MW_DEFINE_CLASS(CMwCmdExpNumIdent, MwFactory<CMwCmdExpNumIdent>, MW_NO_MEMBERS,
                CMWCMDEXPNUMIDENT_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpBoolIdent, MwFactory<CMwCmdExpBoolIdent>, MW_NO_MEMBERS,
                CMWCMDEXPBOOLIDENT_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpStringIdent, MwFactory<CMwCmdExpStringIdent>, MW_NO_MEMBERS,
                CMWCMDEXPSTRINGIDENT_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpClassIdent, MwFactory<CMwCmdExpClassIdent>, MW_NO_MEMBERS,
                CMWCMDEXPCLASSIDENT_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpEnumIdent, MwFactory<CMwCmdExpEnumIdent>, MW_NO_MEMBERS,
                CMWCMDEXPENUMIDENT_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpVec2Ident, MwFactory<CMwCmdExpVec2Ident>, MW_NO_MEMBERS,
                CMWCMDEXPVEC2IDENT_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpVec3Ident, MwFactory<CMwCmdExpVec3Ident>, MW_NO_MEMBERS,
                CMWCMDEXPVEC3IDENT_CHUNKS);
MW_DEFINE_CLASS(CMwCmdExpIso4Ident, MwFactory<CMwCmdExpIso4Ident>, MW_NO_MEMBERS,
                CMWCMDEXPISO4IDENT_CHUNKS);

// ---------------------------------------------------------------------------------------------
// Num

void CMwCmdExpNumIdent::Run() {
    // With no variable bound, the expression keeps both the value and the type it had.
    const CBlockVariable* variable = m_Ident.m_Variable;
    if (!variable)
        return;
    // Every variable type except Int reads as a Float, which includes the component and length
    // reads below.
    m_Type = CmdExpNum_Float;
    switch (variable->m_Type) {
        case BlockVariable_Int:
            m_Type = CmdExpNum_Int;
            m_Value = variable->GetWord();
            return;
        case BlockVariable_Float:
            m_Value = variable->GetWord();
            return;
        default:
            break;
    }
    // The number of floats the variable type holds; the buffer below has room for twelve.
    const u32 count = BlockVariableFloatCount(variable->m_Type);
    if (count == 0)
        return;
    f32 floats[12];
    variable->ReadFloats(floats, count);
    // An index from 0 to count-1 takes that float's bit pattern as the word. An index of -1 on a
    // variable of at most three floats takes the length, summed in double: (3, 4) gives sqrt(9 +
    // 16) = 5. Any other index leaves m_Value as it was.
    if (m_Component >= 0 && u32(m_Component) < count) {
        m_Value = std::bit_cast<u32>(floats[m_Component]);
    } else if (m_Component == -1 && count <= 3) {
        f64 sum = 0;
        for (u32 i = 0; i < count; ++i)
            sum = sum + f64(floats[i]) * floats[i];
        m_Value = std::bit_cast<u32>(f32(std::sqrt(sum)));
    }
}

// Always returns 0, in every branch.
u32 CMwCmdExpNumIdent::WriteBack() {
    CBlockVariable* variable = m_Ident.m_Variable;
    if (!variable)
        return 0;
    // The word is stored unconverted, so its encoding must already match the variable's type: Int
    // bits into an Int, Float bits into a Float.
    if (variable->m_Type == BlockVariable_Int || variable->m_Type == BlockVariable_Float) {
        variable->SetWord(m_Value);
        return 0;
    }
    // A component goes back into that component; a length has nowhere to go.
    if (m_Component >= 0 && u32(m_Component) < BlockVariableFloatCount(variable->m_Type))
        variable->MakeFloats()[m_Component] = script::NumToFloat(GetNum());
    return 0;
}

// The chunk holds the identifier, then the component as the u32 bit pattern of the signed index,
// so -1 is stored as 0xFFFFFFFF and reads back as -1.
void CMwCmdExpNumIdent::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_ComponentChunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    m_Ident.Archive(archive);
    u32 component = std::bit_cast<u32>(m_Component);
    archive.SerializeUInts(&component, 1);
    m_Component = std::bit_cast<i32>(component);
}

// ---------------------------------------------------------------------------------------------
// String and Class

void CMwCmdExpStringIdent::Run() {
    const CBlockVariable* variable = m_Ident.m_Variable;
    if (!variable)
        return;
    // A variable with no string reads as an empty text. The copy goes through script::AssignText
    // together with m_StringCharge.
    if (const CClassicString* text = variable->GetString())
        script::AssignText(m_String, m_StringCharge, *text);
    else
        script::AssignText(m_String, m_StringCharge, CClassicStringRef());
    HoldTexts();
}

// Stores the expression's current text, as the last Run or a SetValue left it.
u32 CMwCmdExpStringIdent::WriteBack() {
    if (CBlockVariable* variable = m_Ident.m_Variable)
        variable->SetString(m_String);
    return 0;
}

void CMwCmdExpClassIdent::Run() {
    const CBlockVariable* variable = m_Ident.m_Variable;
    if (!variable)
        return;
    CMwNod* nod = variable->GetNod();
    // A node that is no longer valid, or not of m_ClassId, reads as null rather than keeping the
    // previous value.
    m_Value = nod && CMwNod::IsValidNod(nod) && nod->IsKindOf(m_ClassId) ? nod : nullptr;
}

u32 CMwCmdExpClassIdent::WriteBack() {
    if (CBlockVariable* variable = m_Ident.m_Variable)
        variable->SetNod(CMwNod::IsValidNod(m_Value) ? m_Value : nullptr);
    return 0;
}
