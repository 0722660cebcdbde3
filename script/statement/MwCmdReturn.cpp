/*
 * Runs the returned expression, then hands it to the parent block's Return unless the statement is
 * itself the alone node; Bind and SetThis pass down to the value, and the archive chunk holds it
 * as an optional child.
 */
#include "script/statement/MwCmdReturn.h"

#include "script/base/ScriptArchive.h"
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlock.h"

#define CMWCMDRETURN_CHUNKS(X) X(0x01094000, 3)

MW_DEFINE_CLASS(CMwCmdReturn, MwFactory<CMwCmdReturn>, MW_NO_MEMBERS, CMWCMDRETURN_CHUNKS);

CMwCmdReturn::~CMwCmdReturn() {
    ScriptReleaseChild(this, m_Value);
}

void CMwCmdReturn::Run() {
    if (m_Value)
        m_Value->Run();
    // Run on its own, the statement has no block of its run to leave.
    if (this == script::AloneNode())
        return;
    // Any other parent gets no Return call.
    if (m_Parent && m_Parent->IsKindOf(CMwCmdBlock::s_ClassId))
        static_cast<CMwCmdBlock*>(m_Parent)->Return(m_Value);
}

void CMwCmdReturn::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    if (m_Value)
        m_Value->Bind(parent);
}

void CMwCmdReturn::SetThis(CMwNod* nod) {
    if (m_Value)
        m_Value->SetThis(nod);
}

void CMwCmdReturn::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    ScriptArchiveOptionalChild(archive, this, chunkId, m_Value);
}

void CMwCmdReturn::SetValueExp(CMwCmdExp* value) {
    if (value)
        value->AddRef();
    // Adding the new reference before releasing the old keeps a value set again to itself from
    // being freed here.
    ScriptReleaseChild(this, m_Value);
    m_Value = value;
}
