#pragma once
// The HLSL compile time one load may spend. Every program compile costs helper time, and a stored
// archive of a few kilobytes can hold many distinct slow programs: each one's own budget (see
// CPlugFileGPU::m_CompileOutcome) bounds it alone, not what they cost together. So the compiles
// of one caller-started load share one budget: the compiles made while the load runs, and those
// its nods make later on its behalf (a program compiled at first use, a material loading its
// shader files when first drawn). A nod made while a load runs keeps the load's budget (Current);
// a material opens a scope with its own while it loads its shaders, so the loads it starts are
// charged to the load that brought the material. Compiles outside any load and scope, of
// programs made outside any load, keep their own budgets alone.
//
// Each compile gets at most what is left; once it is spent, the load's later compiles are refused
// at once, without the helper, with a message in their failure report and one log line a load.
// The state is process-wide and not reentrant across threads, like the loads it follows.
#include "platform/Types.h"

#include <chrono>
#include <memory>
#include <string>

struct SGpuCompileBudget {
    std::chrono::milliseconds Left{0};
    // The limit the budget started from, for the messages.
    std::chrono::milliseconds Limit{0};
    // Whether the log line of the budget's end was written.
    bool Logged = false;
};

class CGpuCompileBudget {
public:
    // The helper time the compiles of one load may take in all.
    static constexpr std::chrono::milliseconds s_DefaultLoadLimit{10000};

    // The limit of the loads that start their first compile after the call. For tests, which
    // meet it with a few compiles this way; the product keeps the default.
    static std::chrono::milliseconds GetLoadLimit();
    static void SetLoadLimit(std::chrono::milliseconds limit);

    // A budget of its own at the load limit, for work that is no load's but stands for one (a
    // copy that loads its nods again).
    static std::shared_ptr<SGpuCompileBudget> MakeBudget();
    // Current, else a budget of its own (MakeBudget).
    static std::shared_ptr<SGpuCompileBudget> CurrentOrOwn();

    // The budget the work under way is charged to: the innermost scope's, else that of the
    // outermost load under way (made when first asked for), else null.
    static std::shared_ptr<SGpuCompileBudget> Current();

    // The message of a compile refused or stopped because the budget was spent.
    static std::string RefusalText(const SGpuCompileBudget& budget);
    // Writes the log line of the budget's end, once a budget.
    static void LogSpent(SGpuCompileBudget& budget);

    // While it lives, Current is `budget` (nothing changes for null): the loads a nod starts on
    // its own load's behalf are charged to that load.
    class CScope {
    public:
        explicit CScope(std::shared_ptr<SGpuCompileBudget> budget);
        ~CScope();
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

    private:
        std::shared_ptr<SGpuCompileBudget> m_Previous;
        bool m_Set = false;
    };
};
