// Statement dispatch of the script VM against a plain switch-based interpreter of the same three
// programs (tests/script/support/ScriptDispatchPrograms.h): A, a For of 1,000,000 passes of eight
// statements; B, the same loop with one statement; C, a recursive Fibonacci of 25. The VM runs
// the trees the test support builds, through ExecuteOn; the peer, written here only, keeps its
// nodes in one array and evaluates them with one recursive function and a switch over the op.
//
// Before anything is timed, each program's final variables are compared between the two, and the
// program stops on a difference. Reported per program: the VM's and the peer's nanoseconds per
// executed statement, and the VM's heap allocations per loop pass once the first pass has run
// (every malloc, calloc, realloc and operator new of the process is counted here).
//
//   script_dispatch_bench                  the benchmarks
//   script_dispatch_bench --final N F      prints the final variables of A and B with n = N and
//                                          of C with n = F, from the VM and from the peer
//   script_dispatch_bench --run SIDE P N   runs program P (A, B or C) once on SIDE (vm or switch)
//                                          with n = N: a fixed workload for callgrind
#include "BenchPair.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "script/ScriptClasses.h"
#include "system/SystemClasses.h"
#include "tests/script/support/ScriptDispatchPrograms.h"
#include "tests/script/support/ScriptTestNods.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Allocation count: the C allocator's entry points, then operator new over them. A sanitized
// build keeps the sanitizer's allocator and counts nothing.

namespace {
std::atomic<std::uint64_t> s_Allocations{0};
} // namespace

#ifndef DISPATCH_NO_ALLOCATION_COUNT
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

extern "C" void* malloc(size_t size) {
    s_Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    s_Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
    s_Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
extern "C" void free(void* block) {
    __libc_free(block);
}

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// The peer: a plain switch-based interpreter.

enum class EOp : std::uint8_t {
    Const,
    Var,
    Add,
    Sub,
    Mult,
    Div,
    Sup,
    Inf,
    Assign,
    If,
    For,
    Block,
    Call,
    Return
};

// A tagged value: Int or Float (Booleans are Ints 0 and 1).
struct SValue {
    bool IsFloat = false;
    std::int32_t Int = 0;
    float Float = 0;
};

struct SNode {
    EOp Op;
    std::vector<std::uint32_t> Kids;
    // Var, Assign and For: the variable; Local: in the running call's frame.
    std::uint32_t Slot = 0;
    bool Local = false;
    SValue Constant;
};

double AsDouble(const SValue& v) {
    return v.IsFloat ? double(v.Float) : double(v.Int);
}

// The typing rule of the VM's operators: two Ints give an Int (wrapping, a division by 0 giving 0
// and INT_MIN / -1 giving INT_MIN); any Float makes the operation a double one rounded to a float.
SValue Arithmetic(EOp op, const SValue& a, const SValue& b) {
    SValue r;
    if (!a.IsFloat && !b.IsFloat) {
        const std::uint32_t x = std::uint32_t(a.Int), y = std::uint32_t(b.Int);
        switch (op) {
            case EOp::Add:
                r.Int = std::int32_t(x + y);
                break;
            case EOp::Sub:
                r.Int = std::int32_t(x - y);
                break;
            case EOp::Mult:
                r.Int = std::int32_t(x * y);
                break;
            default:
                r.Int = b.Int == 0                          ? 0
                        : (a.Int == INT_MIN && b.Int == -1) ? INT_MIN
                                                            : a.Int / b.Int;
                break;
        }
        return r;
    }
    const double x = AsDouble(a), y = AsDouble(b);
    r.IsFloat = true;
    switch (op) {
        case EOp::Add:
            r.Float = float(x + y);
            break;
        case EOp::Sub:
            r.Float = float(x - y);
            break;
        case EOp::Mult:
            r.Float = float(x * y);
            break;
        default:
            r.Float = float(x / y);
            break;
    }
    return r;
}

bool Compare(EOp op, const SValue& a, const SValue& b) {
    if (!a.IsFloat && !b.IsFloat)
        return op == EOp::Sup ? a.Int > b.Int : a.Int < b.Int;
    return op == EOp::Sup ? AsDouble(a) > AsDouble(b) : AsDouble(a) < AsDouble(b);
}

class CSwitchInterpreter {
public:
    // Globals: n first, then the program's others.
    explicit CSwitchInterpreter(char program) : m_Program(program) {
        m_Stack.reserve(4096);
        Build();
    }

    void Run(std::int32_t n) {
        for (SValue& v : m_Globals)
            v = SValue();
        m_Globals[0].Int = n;
        m_Stack.clear();
        m_FrameBase = 0;
        Eval(m_Main);
    }

    // As DispatchFinalVariables.
    std::string Final() const {
        std::string text;
        for (std::size_t i = 1; i < m_Names.size(); ++i) {
            if (!text.empty())
                text += ' ';
            const SValue& v = m_Globals[i];
            text += m_Names[i] + "=" + std::to_string(v.IsFloat ? std::int32_t(v.Float) : v.Int);
        }
        return text;
    }

private:
    SValue Eval(std::uint32_t id) {
        const SNode& node = m_Nodes[id];
        switch (node.Op) {
            case EOp::Const:
                return node.Constant;
            case EOp::Var:
                return Ref(node);
            case EOp::Add:
            case EOp::Sub:
            case EOp::Mult:
            case EOp::Div: {
                const SValue a = Eval(node.Kids[0]);
                const SValue b = Eval(node.Kids[1]);
                return Arithmetic(node.Op, a, b);
            }
            case EOp::Sup:
            case EOp::Inf: {
                const SValue a = Eval(node.Kids[0]);
                const SValue b = Eval(node.Kids[1]);
                SValue r;
                r.Int = Compare(node.Op, a, b) ? 1 : 0;
                return r;
            }
            case EOp::Assign:
                Ref(node) = Eval(node.Kids[0]);
                return {};
            case EOp::If:
                if (Eval(node.Kids[0]).Int != 0)
                    Eval(node.Kids[1]);
                return {};
            case EOp::Block:
                for (std::uint32_t kid : node.Kids) {
                    Eval(kid);
                    if (m_Returning)
                        break;
                }
                return {};
            case EOp::For: {
                // Up when min < max, else down (once when equal); max read again before every
                // pass after the first; no wrap at the end of the Int range.
                const std::int32_t min = Eval(node.Kids[0]).Int;
                std::int32_t max = Eval(node.Kids[1]).Int;
                const bool up = min < max;
                for (std::int32_t i = min;;) {
                    if (up ? i > max : i < max)
                        break;
                    SValue counter;
                    counter.Int = i;
                    Ref(node) = counter;
                    Eval(node.Kids[2]);
                    if (m_Returning || i == (up ? INT_MAX : INT_MIN))
                        break;
                    i += up ? 1 : -1;
                    max = Eval(node.Kids[1]).Int;
                }
                return {};
            }
            case EOp::Call: {
                const SValue argument = Eval(node.Kids[0]);
                const std::size_t saved = m_FrameBase, base = m_Stack.size();
                m_Stack.resize(base + 1);
                m_Stack[base] = argument;
                m_FrameBase = base;
                Eval(m_FunctionBody);
                m_Returning = false;
                m_Stack.resize(base);
                m_FrameBase = saved;
                return m_Result;
            }
            case EOp::Return:
                m_Result = Eval(node.Kids[0]);
                m_Returning = true;
                return {};
        }
        return {};
    }

    SValue& Ref(const SNode& node) {
        return node.Local ? m_Stack[m_FrameBase + node.Slot] : m_Globals[node.Slot];
    }

    std::uint32_t Add(EOp op, std::vector<std::uint32_t> kids, std::uint32_t slot = 0,
                      bool local = false) {
        m_Nodes.push_back(SNode{op, std::move(kids), slot, local, {}});
        return std::uint32_t(m_Nodes.size() - 1);
    }
    std::uint32_t Int(std::int32_t value) {
        const std::uint32_t id = Add(EOp::Const, {});
        m_Nodes[id].Constant.Int = value;
        return id;
    }
    std::uint32_t Global(const char* name) {
        if (std::strcmp(name, "i") == 0)
            return Add(EOp::Var, {}, m_CounterSlot);
        for (std::uint32_t i = 0; i < m_Names.size(); ++i)
            if (m_Names[i] == name)
                return Add(EOp::Var, {}, i);
        std::abort();
    }
    std::uint32_t Set(const char* name, std::uint32_t value) {
        const std::uint32_t id = Global(name);
        m_Nodes[id].Op = EOp::Assign;
        m_Nodes[id].Kids = {value};
        return id;
    }

    void Build() {
        m_Names = {"n"};
        if (m_Program == 'A')
            m_Names.insert(m_Names.end(), {"a", "b", "c", "d", "e", "s", "t", "f"});
        else
            m_Names.push_back(m_Program == 'B' ? "s" : "r");
        // The loops' counter i after the reported globals; fib's parameter x in frame slot 0.
        m_CounterSlot = std::uint32_t(m_Names.size());
        m_Globals.resize(m_Names.size() + 1);
        const auto i = [&] { return Global("i"); };
        if (m_Program == 'A') {
            const std::uint32_t body = Add(
                EOp::Block,
                {Set("a", Add(EOp::Add, {i(), Int(3)})),
                 Set("b", Add(EOp::Sub, {Global("a"), Int(1)})),
                 Set("c", Add(EOp::Mult, {Global("b"), Int(2)})),
                 Set("d", Add(EOp::Div, {Global("c"), Int(3)})),
                 Set("s", Add(EOp::Add, {Global("s"), Global("d")})),
                 Set("e", Add(EOp::Sub, {Global("s"), i()})),
                 Add(EOp::If, {Add(EOp::Sup, {Global("d"), Int(1000)}),
                               Add(EOp::Block, {Set("t", Add(EOp::Add, {Global("t"), Int(1)}))})}),
                 Set("f", Add(EOp::Inf, {Global("d"), Int(50)}))});
            m_Main = ForOverI(body);
        } else if (m_Program == 'B') {
            m_Main = ForOverI(Add(EOp::Block, {Set("s", Add(EOp::Add, {Global("s"), i()}))}));
        } else {
            const auto x = [&] { return Add(EOp::Var, {}, 0, true); };
            const auto call = [&](std::uint32_t argument) { return Add(EOp::Call, {argument}); };
            m_FunctionBody =
                Add(EOp::Block,
                    {Add(EOp::If, {Add(EOp::Inf, {x(), Int(2)}), Add(EOp::Return, {x()})}),
                     Add(EOp::Return, {Add(EOp::Add, {call(Add(EOp::Sub, {x(), Int(1)})),
                                                      call(Add(EOp::Sub, {x(), Int(2)}))})})});
            m_Main = Set("r", call(Global("n")));
        }
    }

    std::uint32_t ForOverI(std::uint32_t body) {
        const std::uint32_t counter = Global("i");
        m_Nodes[counter].Op = EOp::For;
        m_Nodes[counter].Kids = {Int(1), Global("n"), body};
        return counter;
    }

    char m_Program;
    std::vector<SNode> m_Nodes;
    std::vector<std::string> m_Names;
    std::vector<SValue> m_Globals;
    std::vector<SValue> m_Stack;
    std::size_t m_FrameBase = 0;
    std::uint32_t m_Main = 0;
    std::uint32_t m_FunctionBody = 0;
    std::uint32_t m_CounterSlot = 0;
    bool m_Returning = false;
    SValue m_Result;
};

// ---------------------------------------------------------------------------------------------
// The VM's side.

struct CWorld {
    CWorld() {
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_MwCoreClassList);
        CMwClassRegistry::AddClassList(g_SystemClassList);
        CMwClassRegistry::AddClassList(g_ScriptClassList);
        CMwClassRegistry::AddClassList(g_ScriptTestClassList);
        CMwClassRegistry::Init();
        m_Object.Reset(new CScriptTestObject);
    }
    TNodRef<CScriptTestObject> m_Object;
};

CWorld& World() {
    static CWorld* world = new CWorld;
    return *world;
}

struct SProgram {
    char Name;
    std::int32_t N;
    TNodRef<CMwCmdBlockMain> Vm;
    CSwitchInterpreter Peer;
    double AllocationsPerPass = 0;
};

constexpr std::int32_t kLoopPasses = 1000000;
constexpr std::int32_t kFibonacci = 25;

SProgram& Program(char name) {
    static SProgram* programs[3] = {};
    SProgram*& program = programs[name - 'A'];
    if (!program) {
        World();
        program = new SProgram{name, name == 'C' ? kFibonacci : kLoopPasses,
                               MakeDispatchProgram(name), CSwitchInterpreter(name)};
    }
    return *program;
}

// The VM's allocations per loop pass once the first has run: a run of 1001 passes less a run of
// one, over 1000.
double AllocationsPerPass(SProgram& program) {
    CMwNod* object = World().m_Object.Get();
    RunDispatchProgram(*program.Vm, object, 1);
    const std::uint64_t start = s_Allocations.load();
    RunDispatchProgram(*program.Vm, object, 1);
    const std::uint64_t one = s_Allocations.load() - start;
    const std::uint64_t again = s_Allocations.load();
    RunDispatchProgram(*program.Vm, object, 1001);
    const std::uint64_t many = s_Allocations.load() - again;
    return (double(many) - double(one)) / 1000.0;
}

// Both interpreters' final variables at that n: "vm: ..." and "switch: ...".
bool SameFinals(SProgram& program, std::int32_t n, bool print) {
    RunDispatchProgram(*program.Vm, World().m_Object.Get(), n);
    program.Peer.Run(n);
    const std::string vm = DispatchFinalVariables(*program.Vm, program.Name);
    const std::string peer = program.Peer.Final();
    if (print)
        std::printf("%c vm: %s\n%c switch: %s\n", program.Name, vm.c_str(), program.Name,
                    peer.c_str());
    if (vm != peer)
        std::fprintf(stderr,
                     "program %c, n = %d: the VM ends with %s, the switch interpreter with %s\n",
                     program.Name, n, vm.c_str(), peer.c_str());
    return vm == peer;
}

void Dispatch(benchmark::State& state, char name) {
    SProgram& program = Program(name);
    CMwNod* object = World().m_Object.Get();
    bench::Interleave(
        state, [&] { RunDispatchProgram(*program.Vm, object, program.N); },
        [&] { program.Peer.Run(program.N); });
    const double statements = double(DispatchStatementCount(name, program.N));
    state.counters["vm_ns_per_statement"] = state.counters["project_ns"] / statements;
    state.counters["switch_ns_per_statement"] = state.counters["peer_ns"] / statements;
    if (name != 'C')
        state.counters["vm_allocations_per_pass"] = program.AllocationsPerPass;
}

} // namespace

BENCHMARK_CAPTURE(Dispatch, A_EightStatementLoop, 'A')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Dispatch, B_OneStatementLoop, 'B')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Dispatch, C_RecursiveFibonacci, 'C')->Unit(benchmark::kMillisecond);

namespace {

std::int32_t Number(const char* text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
    if (error != std::errc() || *end != 0) {
        std::fprintf(stderr, "not a number: %s\n", text);
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--final") == 0) {
        const std::int32_t n = Number(argv[2]), fib = Number(argv[3]);
        bool same = true;
        for (char name : {'A', 'B', 'C'})
            same &= SameFinals(Program(name), name == 'C' ? fib : n, true);
        return same ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
        SProgram& program = Program(argv[3][0]);
        const std::int32_t n = Number(argv[4]);
        if (std::strcmp(argv[2], "vm") == 0)
            RunDispatchProgram(*program.Vm, World().m_Object.Get(), n);
        else
            program.Peer.Run(n);
        return 0;
    }
    // Before timing: the same results at a small size and at the timed one.
    for (char name : {'A', 'B', 'C'}) {
        SProgram& program = Program(name);
        if (!SameFinals(program, name == 'C' ? 15 : 1000, false) ||
            !SameFinals(program, program.N, false))
            return 1;
        if (name != 'C')
            program.AllocationsPerPass = AllocationsPerPass(program);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
