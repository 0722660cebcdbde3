/*
 * Keeps a process-wide work-time budget for HLSL compiles. Current hands out the innermost scope's
 * budget, else one budget per outermost archive load, made anew when that load's id changes, else
 * null. CScope installs a budget and puts the previous one back when destroyed, so scopes must end
 * in reverse order of creation. RefusalText and LogSpent describe a spent budget, and the log line
 * is written once per budget.
 */
#include "plug/gpu/GpuCompileBudget.h"

#include "core/base/ClassicLog.h"
#include "system/archive/SystemArchive.h"

#include <utility>

namespace {

struct SState {
    // Read only by MakeBudget, so a new limit reaches budgets made later, not existing ones.
    std::chrono::milliseconds m_Limit = CGpuCompileBudget::s_DefaultLoadLimit;
    // The budget of the innermost scope, null for none.
    std::shared_ptr<SGpuCompileBudget> m_Scope;
    // The outermost load the budget below belongs to (SystemArchiveOutermostLoad), 0 for none.
    u64 m_Load = 0;
    std::shared_ptr<SGpuCompileBudget> m_LoadBudget;
};

// Built on first use and never destroyed: nods going at shutdown may still hold budgets.
SState& State() {
    static auto* state = new SState;
    return *state;
}

// Truncates to tenths: 12345 ms gives 123 tenths, "12.3 s"; 12000 ms gives "12 s"; 50 ms gives "0
// s".
std::string Seconds(std::chrono::milliseconds time) {
    const long long tenths = time.count() / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0)
        text += "." + std::to_string(tenths % 10);
    return text + " s";
}

} // namespace

std::chrono::milliseconds CGpuCompileBudget::GetLoadLimit() {
    return State().m_Limit;
}

void CGpuCompileBudget::SetLoadLimit(std::chrono::milliseconds limit) {
    State().m_Limit = limit;
}

std::shared_ptr<SGpuCompileBudget> CGpuCompileBudget::MakeBudget() {
    auto budget = std::make_shared<SGpuCompileBudget>();
    budget->Left = budget->Limit = State().m_Limit;
    return budget;
}

std::shared_ptr<SGpuCompileBudget> CGpuCompileBudget::CurrentOrOwn() {
    std::shared_ptr<SGpuCompileBudget> current = Current();
    return current ? current : MakeBudget();
}

std::shared_ptr<SGpuCompileBudget> CGpuCompileBudget::Current() {
    SState& state = State();
    if (state.m_Scope)
        return state.m_Scope;
    const u64 load = SystemArchiveOutermostLoad();
    if (load == 0)
        return nullptr;
    // A different outermost load, or no budget yet, starts a full budget; the same load keeps
    // spending its own.
    if (load != state.m_Load || !state.m_LoadBudget) {
        state.m_Load = load;
        state.m_LoadBudget = MakeBudget();
    }
    return state.m_LoadBudget;
}

std::string CGpuCompileBudget::RefusalText(const SGpuCompileBudget& budget) {
    return "error: the compiles of one load passed their time limit of " + Seconds(budget.Limit) +
           " of work\n";
}

void CGpuCompileBudget::LogSpent(SGpuCompileBudget& budget) {
    if (budget.Logged)
        return;
    budget.Logged = true;
    ClassicLogFormatLine("HLSL: the compiles of one load passed their time limit of %s of work; "
                         "its further compiles are refused",
                         Seconds(budget.Limit).c_str());
}

CGpuCompileBudget::CScope::CScope(std::shared_ptr<SGpuCompileBudget> budget) {
    // A null budget installs nothing, and the destructor then leaves the scope alone.
    if (!budget)
        return;
    m_Set = true;
    m_Previous = std::exchange(State().m_Scope, std::move(budget));
}

CGpuCompileBudget::CScope::~CScope() {
    if (m_Set)
        State().m_Scope = std::move(m_Previous);
}
