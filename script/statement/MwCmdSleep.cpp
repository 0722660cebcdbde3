/*
 * Each statement owns one expression child, counted by reference, bound with the parent, archived
 * in the chunk that bears its class id and reported as invalid data when a load leaves it null.
 * Sleep and Wait pass their suspension to the parent block, and on Resume step that block's pc
 * past themselves. Log builds its text in the shared global log line and writes it out.
 */
#include "script/statement/MwCmdSleep.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "script/base/ScriptArchive.h"
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlock.h"
#include "script/expression/MwCmdExpNum.h"
#include "script/expression/MwCmdExpOperands.h"
#include "script/expression/MwCmdExpString.h"
#include "script/expression/ScriptNumbers.h"

#include <bit>

// Each class lists its one expression as a member under its own class id, typed by the expression
// class it expects.
#define CMWCMDSLEEP_MEMBERS(X)                                                                     \
    X(Class, 0x01082000, "Time", MW_FIELD(m_Time), "Time", 0x01, 0x380,                            \
      &CMwCmdExpNum::s_ClassInfo, 0)
#define CMWCMDWAIT_MEMBERS(X)                                                                      \
    X(Class, 0x01083000, "Condition", MW_FIELD(m_Condition), "Condition", 0x01, 0x380,             \
      &CMwCmdExpBool::s_ClassInfo, 0)
#define CMWCMDLOG_MEMBERS(X)                                                                       \
    X(Class, 0x01084000, "Text", MW_FIELD(m_Text), "Text", 0x01, 0x380,                            \
      &CMwCmdExpString::s_ClassInfo, 0)
#define CMWCMDSLEEP_CHUNKS(X) X(0x01082000, 3)
#define CMWCMDWAIT_CHUNKS(X) X(0x01083000, 3)
#define CMWCMDLOG_CHUNKS(X) X(0x01084000, 3)

MW_DEFINE_CLASS(CMwCmdSleep, MwFactory<CMwCmdSleep>, CMWCMDSLEEP_MEMBERS, CMWCMDSLEEP_CHUNKS);
MW_DEFINE_CLASS(CMwCmdWait, MwFactory<CMwCmdWait>, CMWCMDWAIT_MEMBERS, CMWCMDWAIT_CHUNKS);
MW_DEFINE_CLASS(CMwCmdLog, MwFactory<CMwCmdLog>, CMWCMDLOG_MEMBERS, CMWCMDLOG_CHUNKS);

namespace {

// Null for a missing parent or one that is not a block, so callers skip the suspension or pc step
// instead of casting to a wrong type.
CMwCmdBlock* ParentBlock(CMwCmdScript* parent) {
    return parent && parent->IsKindOf(CMwCmdBlock::s_ClassId) ? static_cast<CMwCmdBlock*>(parent)
                                                              : nullptr;
}

// The continued block goes on after the statement that suspended it.
void StepPast(CMwCmdScript* parent) {
    if (CMwCmdBlock* block = ParentBlock(parent))
        ++block->m_Pc;
}

// The new child's reference is taken before the old one is released, so replacing a child with
// itself keeps it alive.
template <class T>
void ReplaceChild(CMwNod* owner, T*& slot, T* child) {
    if (child)
        child->AddRef();
    ScriptReleaseChild(owner, slot);
    slot = child;
}

// The required kind comes from T, so each statement's chunk asks for the expression class of its
// own field.
template <class T>
void ArchiveExpression(CClassicArchive& archive, CMwNod* owner, u32 chunkId, T*& child) {
    ScriptArchiveRequiredChild(archive, owner, chunkId, child, ScriptOperandKind<T>());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Sleep

CMwCmdSleep::~CMwCmdSleep() {
    ScriptReleaseChild(this, m_Time);
}

void CMwCmdSleep::Run() {
    if (!m_Time)
        return;
    m_Time->Run();
    // The value is read as a raw 32-bit word, and NumToInt decodes it by the time's type: an Int
    // 500 stays 500.
    const u32 word = *static_cast<const u32*>(m_Time->GetValuePtr());
    const i32 duration = script::NumToInt({m_Time->m_Type, word});
    if (CMwCmdBlock* block = ParentBlock(m_Parent))
        block->Sleep(std::bit_cast<u32>(duration));
}

// Called when the suspended execution continues; the depth is not needed, only the parent block's
// pc moves on.
void CMwCmdSleep::Resume(u32) {
    StepPast(m_Parent);
}

void CMwCmdSleep::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    if (m_Time)
        m_Time->Bind(parent);
}

void CMwCmdSleep::SetThis(CMwNod* nod) {
    if (m_Time)
        m_Time->SetThis(nod);
}

void CMwCmdSleep::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk)
        Super::ArchiveChunk(archive, chunkId);
    else
        ArchiveExpression(archive, this, chunkId, m_Time);
}

void CMwCmdSleep::OnAfterLoad() {
    Super::OnAfterLoad();
    // A load that left no time is reported against this chunk, and Run then does nothing.
    if (!m_Time)
        ScriptInvalidData(this, s_Chunk);
}

void CMwCmdSleep::SetTime(CMwCmdExpNum* time) {
    ReplaceChild(this, m_Time, time);
}

// ---------------------------------------------------------------------------------------------
// Wait

CMwCmdWait::~CMwCmdWait() {
    ScriptReleaseChild(this, m_Condition);
}

void CMwCmdWait::Run() {
    if (!m_Condition)
        return;
    m_Condition->Run();
    // Any nonzero word counts as true: the statement ends at once and the block goes on without
    // suspending.
    if (*static_cast<const u32*>(m_Condition->GetValuePtr()) != 0)
        return;
    if (CMwCmdBlock* block = ParentBlock(m_Parent))
        block->Wait(m_Condition);
}

void CMwCmdWait::Resume(u32) {
    StepPast(m_Parent);
}

void CMwCmdWait::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    if (m_Condition)
        m_Condition->Bind(parent);
}

void CMwCmdWait::SetThis(CMwNod* nod) {
    if (m_Condition)
        m_Condition->SetThis(nod);
}

void CMwCmdWait::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk)
        Super::ArchiveChunk(archive, chunkId);
    else
        ArchiveExpression(archive, this, chunkId, m_Condition);
}

void CMwCmdWait::OnAfterLoad() {
    Super::OnAfterLoad();
    if (!m_Condition)
        ScriptInvalidData(this, s_Chunk);
}

void CMwCmdWait::SetCondition(CMwCmdExpBool* condition) {
    ReplaceChild(this, m_Condition, condition);
}

// ---------------------------------------------------------------------------------------------
// Log

CMwCmdLog::~CMwCmdLog() {
    ScriptReleaseChild(this, m_Text);
}

void CMwCmdLog::Run() {
    if (!m_Text)
        return;
    m_Text->Run();
    const auto& text = *static_cast<const CClassicString*>(m_Text->GetValuePtr());
    // The length is checked after Run, so an overlong value is dropped whole rather than cut
    // short.
    if (!script::TextFits(text.GetLength()))
        return;
    // The global log line is shared, so it is emptied before the escaped text and line end are
    // added, then written out as one line.
    CClassicString& line = g_ClassicLogLine;
    line.SetLength(0);
    ClassicLogAppendText(line, text);
    line.Append("\r\n");
    ClassicLogWriteLine();
}

void CMwCmdLog::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    if (m_Text)
        m_Text->Bind(parent);
}

void CMwCmdLog::SetThis(CMwNod* nod) {
    if (m_Text)
        m_Text->SetThis(nod);
}

void CMwCmdLog::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk)
        Super::ArchiveChunk(archive, chunkId);
    else
        ArchiveExpression(archive, this, chunkId, m_Text);
}

void CMwCmdLog::OnAfterLoad() {
    Super::OnAfterLoad();
    if (!m_Text)
        ScriptInvalidData(this, s_Chunk);
}

void CMwCmdLog::SetText(CMwCmdExpString* text) {
    ReplaceChild(this, m_Text, text);
}
