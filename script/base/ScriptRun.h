#pragma once
// What runs share: the warning line of the script VM, the step budget that keeps tests and fuzz
// targets from running a script without end, the cap on the activations (procedure calls and runs
// of script roots) active at once, the budget of the frames alive and the bound of the executions,
// the runs of nodes on their own, the bound of the nods scripts make, the longest text a script
// may build and the budget of the script texts alive.
#include "core/base/ClassicString.h"
#include "platform/Types.h"

#include <cstddef>

// Writes "Script Warning : " + the formatted text + "\r\n" to the log.
void ScriptWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace script {

// Sets how many steps may still be taken in the process; 0 turns the budget off (the state at
// start). Production code never sets it. Every statement a block runs takes one step; once the
// budget is spent, a running block leaves before its next statement, and calls and loop passes
// stop as well.
void SetStepBudget(u64 steps);
// Takes one step: false, taking nothing, when the budget is on and spent.
bool TakeStep();
// True when the budget is on and spent (nothing taken).
bool BudgetSpent();

// The most activations nested at once below a script root's run: procedure and function calls
// and runs through a node's Run member, however they nest. The run of a root (an execution the
// engine starts, its continuation by the tick, a script executing a script) is the base they nest
// in and is not one of them: under every root's run, a thousand nested calls run. Runs of roots
// nested inside another activation are bounded by the same number, counted on their own; the
// stack-room check guards what the two counts together allow.
inline constexpr u32 kMaxActivations = 1000;
// The stack an activation leaves below it: room for what one activation nests inside itself
// (blocks and expressions, as deep as a stored tree may be), whatever the frames of a build.
inline constexpr size_t kMinStackRoom = size_t(1) << 20;

// One activation for its lifetime. When kMaxActivations of its kind are active already, or the
// thread's stack has less than kMinStackRoom left, it takes none, logs "Script Warning :
// Recursive call too deep." and answers false: the caller then runs nothing.
class CScriptActivation {
public:
    enum EKind {
        // A call, a run through a Run member: counted below the innermost root run.
        Nested,
        // The run of a script root: the calls below it count from zero; counted among the nested
        // root runs when another activation is active.
        RootRun,
    };
    explicit CScriptActivation(EKind kind = Nested);
    ~CScriptActivation();
    CScriptActivation(const CScriptActivation&) = delete;
    CScriptActivation& operator=(const CScriptActivation&) = delete;

    explicit operator bool() const { return m_Taken; }

private:
    bool m_Taken;
    bool m_Root;
    bool m_NestedRoot;
    // The calls counted below the root run this one is nested in, given back when a root run ends.
    u32 m_OuterCalls;
};

// The execution running: the number a script root gives each execution it starts (NewExecution,
// never 0, never given twice), 0 while none runs. Blocks record it in the frames they push, so
// that a suspended execution finds its frames again whatever other executions pushed since.
u64 RunningExecution();
void SetRunningExecution(u64 execution);
u64 NewExecution();

// Keeps the running execution of its construction and sets it back at its end.
class CScriptExecutionScope {
public:
    CScriptExecutionScope() : m_Outer(RunningExecution()) {}
    ~CScriptExecutionScope() { SetRunningExecution(m_Outer); }
    CScriptExecutionScope(const CScriptExecutionScope&) = delete;
    CScriptExecutionScope& operator=(const CScriptExecutionScope&) = delete;

private:
    u64 m_Outer;
};

// The most nods that script commands hold at once in the process: what LoadNod and DuplicateNod
// made, each held once by the execution that made it until that execution ends, or by the script
// root when made outside any execution until the root goes. Past it a command makes nothing: its
// value is null and the log says "Script Warning : Nod not made, scripts hold 16384 made nods
// already.".
inline constexpr u32 kMaxCreatedNods = 1u << 14;
// Sets that bound (0: kMaxCreatedNods); production code never sets it.
void SetCreatedNodBound(u32 bound);
// Whether a command may make one more nod; false after the warning.
bool MayCreateNod();
// The made nods held: one more holder of the nod, or one fewer. When the last holder of a nod lets
// go, the texts charged for its members and the bytes of its copy are given back.
// HoldCreatedNod's `bytes`: the size of the image a copy was made from, charged to the made nods'
// bytes while scripts hold the copy.
void HoldCreatedNod(const void* nod, u64 bytes = 0);
void ReleaseCreatedNod(const void* nod);
u32 HeldCreatedNods();

// The copies scripts make (DuplicateNod) cost what the nod copied holds, which a script does not
// bound: their images' bytes, all scripts together, are bounded while scripts hold the copies
// (each copy holds in memory about ten times its image). MadeBytesFit: whether a copy of `bytes`
// fits beside those held; false after the line "Script Warning : Nod of <n> bytes not made, made
// nods would pass 8388608 bytes.".
inline constexpr u64 kMaxMadeBytes = u64(8) << 20;
// Sets that budget (0: kMaxMadeBytes); production code never sets it.
void SetMadeBudget(u64 bytes);
u64 MadeBytesAlive();
bool MadeBytesFit(u64 bytes);

// A text stored into a member of a made nod stays with the nod: while scripts hold the nod, the
// bytes the store wrote stay charged to the script texts' budget (one charge per store statement
// and nod, replaced by that statement's next store). Stores into other nods are charged only while
// they run. MemberTextFits: whether a store of `bytes` through the statement `store` into `nod`
// fits the budget beside `passing` bytes the store holds meanwhile; false after the line "Script
// Warning : Text of <n> bytes refused, script texts would pass <budget> bytes.".
// HoldMemberText: the store was made, its bytes charged (nothing for a nod no script holds).
bool MemberTextFits(const void* nod, const void* store, u64 bytes, u64 passing);
void HoldMemberText(const void* nod, const void* store, u64 bytes);

// The frames of executions and calls: the bytes of the frames alive in the process, all scripts
// together (every block's frames on its stack above its idle frame: their records, each variable
// with the most its value may hold besides a text, which the texts' budget counts), and
// the executions alive (a script root's call frames, running or suspended). A push past either
// is refused: a call does nothing, as past the activations' cap, a nested block or a loop pass
// does not run, and an execution does not start. The lines are "Script Warning : Frame of <n>
// bytes refused, script frames would pass <budget> bytes." and "Script Warning : Execution
// refused, scripts hold <n> executions already.".
inline constexpr u64 kMaxFrameBytes = u64(64) << 20;
inline constexpr u32 kMaxExecutions = 1u << 16;
// Set those bounds (0: the constants); production code never sets them.
void SetFrameBudget(u64 bytes);
void SetExecutionBound(u32 executions);
u64 FrameBytesAlive();
u32 ExecutionsAlive();
// Whether `bytes` more of frames stay within the budget; false after the line.
bool FrameBytesFit(u64 bytes);
// Whether one more execution may start; false after the line.
bool MayStartExecution();
// One more execution alive, or one fewer.
void HoldExecution();
void ReleaseExecution();

// One frame's part of the frame bytes alive: what it was last set to, given back when it goes.
class CFrameCharge {
public:
    CFrameCharge() = default;
    ~CFrameCharge() { Set(0); }
    CFrameCharge(const CFrameCharge&) = delete;
    CFrameCharge& operator=(const CFrameCharge&) = delete;

    void Set(u64 bytes);
    u64 Get() const { return m_Bytes; }

private:
    u64 m_Bytes = 0;
};

// A node run through its Run member runs on its own: an activation like a call, outside any
// execution, so that a Sleep or Wait inside is refused as outside an execution ("Script Warning :
// Sleep or Wait outside an execution, ignored."), and the requests that climb the tree from
// inside it (Return, Break, Continue) stop at it, leaving the blocks and loops above it as they
// were. A script root run that way, or executed meanwhile, starts an execution of its own inside
// which executions suspend and requests climb as usual. AloneNode is the node running on its own
// that requests stop at, null inside an execution and outside any run.
const void* AloneNode();
class CScriptAloneRun {
public:
    // `node` runs on its own; null: an execution begins.
    explicit CScriptAloneRun(const void* node);
    ~CScriptAloneRun();
    CScriptAloneRun(const CScriptAloneRun&) = delete;
    CScriptAloneRun& operator=(const CScriptAloneRun&) = delete;

private:
    const void* m_Outer;
};

// The longest text (in bytes) a script builds or stores: a concatenation, a cut, a case change, a
// member read or a store into a variable or a member whose text would be longer is refused, the
// target keeping its previous value, as is a Log of such a text.
inline constexpr u32 kMaxTextLength = 8u << 20;

// The bytes of script text alive in the process, all scripts together: the texts of String
// expressions (their values and the copies they hand out), of variables (one text shared by the
// frames that hold it, copied only when one of them changes it), of the values a call keeps
// between its body and the copy-back, and of the texts a statement builds on its way. Whatever
// would make them pass the budget is refused as an overlong text is: a concatenation, a store, a
// read, a call whose parameters would take the texts, the target keeping its previous value.
inline constexpr u64 kMaxTextBytes = u64(64) << 20;
// Sets the budget (0: kMaxTextBytes); production code never sets it.
void SetTextBudget(u64 bytes);
u64 TextBytesAlive();

// Whether a text of that length may be built in storage that holds `held` characters now (and is
// given back as the text takes its place): false after the line "Script Warning : Text of <n>
// characters refused, longer than 8388608." or "Script Warning : Text of <n> characters refused,
// script texts would pass <budget> bytes.".
bool TextFits(u64 length, u64 held = 0);
// Whether `bytes` more of script text stay within the budget; false after the line "Script
// Warning : Text of <n> bytes refused, script texts would pass <budget> bytes.".
bool TextBytesFit(u64 bytes);

// One holder's part of the script text alive: the bytes it was last set to, given back when it
// goes.
class CTextCharge {
public:
    CTextCharge() = default;
    ~CTextCharge() { Set(0); }
    CTextCharge(const CTextCharge&) = delete;
    CTextCharge& operator=(const CTextCharge&) = delete;

    // The holder holds that many bytes now.
    void Set(u64 bytes);
    u64 Get() const { return m_Bytes; }

private:
    u64 m_Bytes = 0;
};

// Makes `text` a copy of `from` when it fits (TextFits with the text's own storage), its charge
// following its storage; false, the text unchanged, after the warning. A text much shorter than
// the storage it goes into gets storage of its own size, so that what is charged follows what is
// held.
bool AssignText(CClassicString& text, CTextCharge& charge, CClassicStringRef from);

} // namespace script
