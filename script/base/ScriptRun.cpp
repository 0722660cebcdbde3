/*
 * Keeps the process-wide counters and budgets that script runs share: the step budget, the
 * activation counts, execution numbers, the made nods with their image and member-text bytes, and
 * the bytes of frames and texts alive. A budget or bound left at 0 falls back to the header's
 * constant. Fit checks log a warning and answer false when a budget would be passed. CFrameCharge
 * and CTextCharge replace their previous amount in the totals rather than adding to it, and every
 * give-back is clamped so that a total never drops below zero.
 */
#include "script/base/ScriptRun.h"

#include "core/base/ClassicLog.h"
#include "core/base/ClassicString.h"
#include "platform/Stack.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <unordered_map>
#include <utility>
#include <vector>

void ScriptWarning(const char* format, ...) {
    CClassicString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    ClassicLogFormatLine("Script Warning : %s", text.GetText());
}

namespace {

constinit bool s_BudgetOn = false;
constinit u64 s_StepsLeft = 0;
// Activations active, the base included; the calls counted against the cap below the innermost
// root run; the root runs nested inside another activation.
constinit u32 s_Active = 0;
constinit u32 s_Counted = 0;
constinit u32 s_NestedRoots = 0;
constinit u64 s_RunningExecution = 0;
constinit u64 s_LastExecution = 0;
constinit const void* s_AloneNode = nullptr;
constinit u32 s_CreatedNodBound = 0;
constinit u32 s_HeldCreatedNods = 0;
constinit u64 s_TextBudget = 0;
constinit u64 s_TextBytes = 0;
constinit u64 s_FrameBudget = 0;
constinit u64 s_FrameBytes = 0;
constinit u32 s_ExecutionBound = 0;
constinit u32 s_Executions = 0;
constinit u64 s_MadeBudget = 0;
constinit u64 s_MadeBytes = 0;

} // namespace

namespace script {

void SetStepBudget(u64 steps) {
    s_BudgetOn = steps != 0;
    s_StepsLeft = steps;
}

// With a budget of 2, the calls answer true, true, then false from then on, until SetStepBudget is
// called again.
bool TakeStep() {
    if (!s_BudgetOn)
        return true;
    if (s_StepsLeft == 0)
        return false;
    --s_StepsLeft;
    return true;
}

bool BudgetSpent() {
    return s_BudgetOn && s_StepsLeft == 0;
}

// A nested root run is limited by s_NestedRoots and a call by s_Counted, while a plain root run
// always has room; all three also need kMinStackRoom of stack. m_OuterCalls is read before a root
// run resets s_Counted, so a root run started under 5 counted calls restores 5 when it ends.
CScriptActivation::CScriptActivation(EKind kind)
    : m_Taken(false), m_Root(kind == RootRun), m_NestedRoot(kind == RootRun && s_Active != 0),
      m_OuterCalls(s_Counted) {
    const bool room =
        m_NestedRoot ? s_NestedRoots < kMaxActivations : m_Root || s_Counted < kMaxActivations;
    m_Taken = room && platform::StackRoom() >= kMinStackRoom;
    if (!m_Taken) {
        ScriptWarning("Recursive call too deep.");
        return;
    }
    ++s_Active;
    // A root run is the base of the calls below it: they count from zero again.
    if (m_Root)
        s_Counted = 0;
    else
        ++s_Counted;
    if (m_NestedRoot)
        ++s_NestedRoots;
}

// An activation that was refused changed no counts, so it gives nothing back. The restore of
// s_Counted is only right if activations end in the reverse order of their construction.
CScriptActivation::~CScriptActivation() {
    if (!m_Taken)
        return;
    --s_Active;
    if (m_Root)
        s_Counted = m_OuterCalls;
    else
        --s_Counted;
    if (m_NestedRoot)
        --s_NestedRoots;
}

u64 RunningExecution() {
    return s_RunningExecution;
}

void SetRunningExecution(u64 execution) {
    s_RunningExecution = execution;
}

// Pre-increment makes the first number 1, which keeps 0 free to mean that no execution is running.
u64 NewExecution() {
    return ++s_LastExecution;
}

void SetCreatedNodBound(u32 bound) {
    s_CreatedNodBound = bound;
}

bool MayCreateNod() {
    const u32 bound = s_CreatedNodBound ? s_CreatedNodBound : kMaxCreatedNods;
    if (s_HeldCreatedNods < bound)
        return true;
    ScriptWarning("Nod not made, scripts hold %u made nods already.", s_HeldCreatedNods);
    return false;
}

namespace {
// A made nod held by scripts: its holders, the bytes of the image it was copied from, and the
// text bytes stored into its members, per store statement.
struct SMadeNod {
    u32 Holders = 0;
    u64 Bytes = 0;
    std::vector<std::pair<const void*, u64>> Texts;
};
std::unordered_map<const void*, SMadeNod>& MadeNods() {
    static std::unordered_map<const void*, SMadeNod> made;
    return made;
}
} // namespace

// Holding the same nod twice gives it 2 holders and charges both byte amounts; only the last
// release gives the bytes back.
void HoldCreatedNod(const void* nod, u64 bytes) {
    ++s_HeldCreatedNods;
    SMadeNod& made = MadeNods()[nod];
    ++made.Holders;
    made.Bytes += bytes;
    s_MadeBytes += bytes;
}

// A nod not found in the map only lowers the held count. Once its last holder goes, its text
// charges and image bytes leave the totals and its entry is erased.
void ReleaseCreatedNod(const void* nod) {
    s_HeldCreatedNods -= std::min(1u, s_HeldCreatedNods);
    const auto found = MadeNods().find(nod);
    if (found == MadeNods().end() || --found->second.Holders != 0)
        return;
    for (const auto& [store, bytes] : found->second.Texts)
        s_TextBytes -= std::min(bytes, s_TextBytes);
    s_MadeBytes -= std::min(found->second.Bytes, s_MadeBytes);
    MadeNods().erase(found);
}

void SetMadeBudget(u64 bytes) {
    s_MadeBudget = bytes;
}

u64 MadeBytesAlive() {
    return s_MadeBytes;
}

bool MadeBytesFit(u64 bytes) {
    const u64 budget = s_MadeBudget ? s_MadeBudget : kMaxMadeBytes;
    // bytes <= budget is tested first so that budget - bytes cannot wrap. With an 8 MiB budget, 7
    // MiB alive and 2 MiB asked: 7 > 6, so the copy is refused.
    if (bytes <= budget && s_MadeBytes <= budget - bytes)
        return true;
    ScriptWarning("Nod of %" PRIu64 " bytes not made, made nods would pass %" PRIu64 " bytes.",
                  bytes, budget);
    return false;
}

// Only the growth over what this store already charged to the nod counts, plus `passing`. With 100
// bytes held, 150 asked and 10 passing, 60 more bytes are tested. For a nod that is not held, only
// `passing` is tested.
bool MemberTextFits(const void* nod, const void* store, u64 bytes, u64 passing) {
    u64 more = passing;
    if (const auto found = MadeNods().find(nod); found != MadeNods().end()) {
        u64 held = 0;
        for (const auto& [at, charged] : found->second.Texts)
            if (at == store)
                held = charged;
        more += bytes > held ? bytes - held : 0;
    }
    return TextBytesFit(more);
}

void HoldMemberText(const void* nod, const void* store, u64 bytes) {
    const auto found = MadeNods().find(nod);
    if (found == MadeNods().end())
        return;
    auto& texts = found->second.Texts;
    auto at = std::find_if(texts.begin(), texts.end(),
                           [store](const auto& text) { return text.first == store; });
    if (at == texts.end())
        at = texts.insert(texts.end(), {store, 0});
    // This replaces the store's old charge with the new one, so a shorter store lowers the total.
    s_TextBytes = s_TextBytes - std::min(at->second, s_TextBytes) + bytes;
    at->second = bytes;
}

u32 HeldCreatedNods() {
    return s_HeldCreatedNods;
}

void SetFrameBudget(u64 bytes) {
    s_FrameBudget = bytes;
}

void SetExecutionBound(u32 executions) {
    s_ExecutionBound = executions;
}

u64 FrameBytesAlive() {
    return s_FrameBytes;
}

u32 ExecutionsAlive() {
    return s_Executions;
}

bool FrameBytesFit(u64 bytes) {
    const u64 budget = s_FrameBudget ? s_FrameBudget : kMaxFrameBytes;
    if (bytes <= budget && s_FrameBytes <= budget - bytes)
        return true;
    ScriptWarning("Frame of %" PRIu64 " bytes refused, script frames would pass %" PRIu64 " bytes.",
                  bytes, budget);
    return false;
}

bool MayStartExecution() {
    const u32 bound = s_ExecutionBound ? s_ExecutionBound : kMaxExecutions;
    if (s_Executions < bound)
        return true;
    ScriptWarning("Execution refused, scripts hold %u executions already.", s_Executions);
    return false;
}

void HoldExecution() {
    ++s_Executions;
}

void ReleaseExecution() {
    s_Executions -= std::min(1u, s_Executions);
}

void CFrameCharge::Set(u64 bytes) {
    // The same replace-and-clamp pattern as HoldMemberText, so Set(0) in the destructor returns
    // exactly what was charged.
    s_FrameBytes = s_FrameBytes - std::min(m_Bytes, s_FrameBytes) + bytes;
    m_Bytes = bytes;
}

const void* AloneNode() {
    return s_AloneNode;
}

// Saving the outer node and restoring it in the destructor lets these runs nest like a stack.
CScriptAloneRun::CScriptAloneRun(const void* node) : m_Outer(s_AloneNode) {
    s_AloneNode = node;
}

CScriptAloneRun::~CScriptAloneRun() {
    s_AloneNode = m_Outer;
}

void SetTextBudget(u64 bytes) {
    s_TextBudget = bytes;
}

u64 TextBytesAlive() {
    return s_TextBytes;
}

bool TextBytesFit(u64 bytes) {
    const u64 budget = s_TextBudget ? s_TextBudget : kMaxTextBytes;
    if (bytes <= budget && s_TextBytes <= budget - bytes)
        return true;
    ScriptWarning("Text of %" PRIu64 " bytes refused, script texts would pass %" PRIu64 " bytes.",
                  bytes, budget);
    return false;
}

bool TextFits(u64 length, u64 held) {
    if (length > kMaxTextLength) {
        ScriptWarning("Text of %" PRIu64 " characters refused, longer than %u.", length,
                      kMaxTextLength);
        return false;
    }
    // The text fits in its current storage, so nothing new is allocated and the budget is not
    // checked.
    if (length <= held)
        return true;
    // The new storage is there before the old one goes.
    const u64 budget = s_TextBudget ? s_TextBudget : kMaxTextBytes;
    if (length <= budget && s_TextBytes <= budget - length)
        return true;
    ScriptWarning("Text of %" PRIu64 " characters refused, script texts would pass %" PRIu64
                  " bytes.",
                  length, budget);
    return false;
}

void CTextCharge::Set(u64 bytes) {
    s_TextBytes = s_TextBytes - std::min(m_Bytes, s_TextBytes) + bytes;
    m_Bytes = bytes;
}

// The current capacity is passed as `held`. Storage above 256 that is more than twice the new
// length is freed first, unless `from` lies inside that storage, since freeing it would destroy
// the source. For example, capacity 1000 and length 100 leads to a fresh allocation, and the
// charge then follows the new capacity.
bool AssignText(CClassicString& text, CTextCharge& charge, CClassicStringRef from) {
    const u32 capacity = text.GetCapacity();
    if (!TextFits(from.m_Length, capacity))
        return false;
    constexpr u32 kKeptRoom = 256;
    if (capacity > kKeptRoom && u64(from.m_Length) * 2 < capacity &&
        !text.HoldsInStorage(from.m_Text))
        text.FreeText();
    text.Assign(from);
    charge.Set(text.GetCapacity());
    return true;
}

} // namespace script
