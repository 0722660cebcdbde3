// Script executions at scale: a tick of the scheduling core continuing many sleeping executions
// of one script (each suspended inside a loop's body), an execution that loads one file again and
// again, and the texts of a script that doubles a text to the longest a script may build and
// stores it in many variables, or passes it down a chain of calls. The work of a tick grows with
// the executions it continues (reported with its complexity), and so do the loads.
//
//   script_execution_bench                    the benchmarks
//   script_execution_bench --run WHAT N       one fixed workload, for /usr/bin/time -v:
//                                             tick N   (N executions, then one tick),
//                                             loads N  (N loads of one file in a loop),
//                                             stores N (an 8 MiB text stored in N variables),
//                                             calls N  (an 8 MiB text passed down N calls)
#include "BenchSystemHost.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwEngine.h"
#include "core/nod/MwId.h"
#include "script/ScriptClasses.h"
#include "script/block/MwCmdBlockMain.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpNum.h"
#include "script/expression/MwCmdExpStringOps.h"
#include "system/SystemClasses.h"
#include "system/engine/SystemEngine.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptStatements.h"
#include "tests/script/support/ScriptSystemCmds.h"
#include "tests/script/support/ScriptTestNods.h"
#include "tests/script/support/ScriptTimeHost.h"

#include <benchmark/benchmark.h>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The System engine over a temporary folder whose "GameData" holds "Part.Zun" (a test statement),
// and the object the scripts run on. The engine log is off.
struct SWorld {
    SWorld() {
        g_ClassicLog.m_SuspendCount = 1;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "scriptbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_Folder = pattern;
        std::filesystem::create_directories(m_Folder / "GameData");
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_MwCoreClassList);
        CMwClassRegistry::AddClassList(g_SystemClassList);
        CMwClassRegistry::AddClassList(g_ScriptClassList);
        CMwClassRegistry::AddClassList(g_ScriptTestClassList);
        CMwClassRegistry::Init();
        m_Manager = new CMwEngineManager;
        m_Manager->AddRef();
        if (!SystemRegisterEngine(BenchEngineHost(m_Folder.string())))
            std::abort();
        const TNodRef<CScriptTestCmd> part(NewTestCmd(3));
        const std::string image = ScriptSaveImage(part.Get(), true, false);
        std::ofstream(m_Folder / "GameData" / "Part.Zun", std::ios::binary)
            .write(image.data(), std::streamsize(image.size()));
        m_Object.Reset(new CScriptTestObject);
    }
    ~SWorld() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }

    std::filesystem::path m_Folder;
    CMwEngineManager* m_Manager = nullptr;
    TNodRef<CScriptTestObject> m_Object;
};

SWorld& World() {
    static SWorld* world = new SWorld;
    return *world;
}

TNodRef<CMwCmdBlockMain> Finish(TNodRef<CMwCmdBlockMain> root) {
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    return root;
}

CMwCmdExpNum* Plus(CMwCmdExpNum* a, CMwCmdExpNum* b) {
    return NewBinary<CMwCmdExpAdd>(a, b);
}

// n := n + 1; For k 1..2 { Sleep 10 }: each execution sleeps inside the loop's body.
TNodRef<CMwCmdBlockMain> MakeSleeper() {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    DeclareVariables(*root, true, {{"n", BlockVariable_Int}});
    root->AddCmd(NewAffectIdentNum("n", Plus(NewNumIdent("n"), NewInt(1))));
    root->AddCmd(NewFor("k", NewInt(1), NewInt(2),
                        NewBlock({NewSleep(NewInt(10))}, {}, {{"k", BlockVariable_Int}})));
    return Finish(std::move(root));
}

// For k 1..n { c := LoadNod ("Part.Zun") }
TNodRef<CMwCmdBlockMain> MakeLoader(i32 n) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    root->AddCmd(NewFor(
        "k", NewInt(1), NewInt(n),
        NewBlock({NewAffectIdent<CMwCmdAffectIdentClass>("c", NewLoadNod("Part.Zun"))}, {},
                 {{"k", BlockVariable_Int}, {"c", BlockVariable_Class, CMwNod::s_ClassId}})));
    return Finish(std::move(root));
}

// s := "a"; For k 1..23 { s := s + s }: a text of 8 MiB.
void AddDoubling(CMwCmdBlock& root) {
    root.AddCmd(NewAffectIdent<CMwCmdAffectIdentString>("s", NewString("a")));
    root.AddCmd(NewFor(
        "k", NewInt(1), NewInt(23),
        NewBlock({NewAffectIdent<CMwCmdAffectIdentString>(
                     "s", NewBinary<CMwCmdExpStringConcat>(NewIdent<CMwCmdExpStringIdent>("s"),
                                                           NewIdent<CMwCmdExpStringIdent>("s")))},
                 {}, {{"k", BlockVariable_Int}})));
}

// <doubling>; v1 := s; ... vN := s
TNodRef<CMwCmdBlockMain> MakeStorer(u32 n) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    DeclareVariables(*root, true, {{"s", BlockVariable_String}});
    AddDoubling(*root);
    for (u32 i = 1; i <= n; ++i) {
        const std::string name = "v" + std::to_string(i);
        DeclareVariables(*root, true, {{name.c_str(), BlockVariable_String}});
        root->AddCmd(NewAffectIdent<CMwCmdAffectIdentString>(name.c_str(),
                                                             NewIdent<CMwCmdExpStringIdent>("s")));
    }
    return Finish(std::move(root));
}

// p (t): d := d + 1; If (d < N) { p (t) }; then <doubling>; p (s)
TNodRef<CMwCmdBlockMain> MakeCaller(i32 n) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    DeclareVariables(*root, true, {{"s", BlockVariable_String}, {"d", BlockVariable_Int}});
    auto* p = new CMwCmdBlockProcedure;
    DeclareVariables(*p, false, {{"t", BlockVariable_String}});
    p->AddParameter(NewAffectIdent<CMwCmdAffectIdentString>("t", nullptr));
    auto* inner = new CMwCmdProc;
    inner->SetProcedure(p);
    inner->AddArgument(NewIdent<CMwCmdExpStringIdent>("t"));
    p->AddCmd(NewAffectIdentNum("d", Plus(NewNumIdent("d"), NewInt(1))));
    p->AddCmd(NewIf(NewBinary<CMwCmdExpInf>(NewNumIdent("d"), NewInt(n)), NewBlock({inner})));
    root->AddProcedure(p);
    AddDoubling(*root);
    auto* outer = new CMwCmdProc;
    outer->SetProcedure(p);
    outer->AddArgument(NewIdent<CMwCmdExpStringIdent>("s"));
    root->AddCmd(outer);
    return Finish(std::move(root));
}

// n executions of the sleeper, then one tick that continues every one of them.
void TickOnce(CMwCmdBlockMain& root, CScriptTimeHost& host, u32 n) {
    CMwNod* object = World().m_Object.Get();
    for (u32 i = 0; i < n; ++i)
        root.ExecuteOn(object);
    if (root.GetCallFrameCount() != n)
        std::abort();
    host.Advance(10);
}

void BM_TickContinuingExecutions(benchmark::State& state) {
    World();
    const u32 n = u32(state.range(0));
    CScriptTimeHost host;
    host.SetTime(0);
    for (auto _ : state) {
        state.PauseTiming();
        const TNodRef<CMwCmdBlockMain> root = MakeSleeper();
        CMwNod* object = World().m_Object.Get();
        for (u32 i = 0; i < n; ++i)
            root->ExecuteOn(object);
        state.ResumeTiming();
        host.Advance(10);
        state.PauseTiming();
        // Each went on to its second pass and sleeps again.
        if (root->GetCallFrameCount() != n)
            std::abort();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_TickContinuingExecutions)
    ->RangeMultiplier(4)
    ->Range(1000, 256000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_LoadsOfOneFile(benchmark::State& state) {
    World();
    const i32 n = i32(state.range(0));
    const TNodRef<CMwCmdBlockMain> root = MakeLoader(n);
    CMwNod* object = World().m_Object.Get();
    for (auto _ : state)
        root->ExecuteOn(object);
    state.SetComplexityN(n);
}
BENCHMARK(BM_LoadsOfOneFile)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

int RunOnce(const char* what, u32 n) {
    World();
    CMwNod* object = World().m_Object.Get();
    if (std::strcmp(what, "tick") == 0) {
        CScriptTimeHost host;
        host.SetTime(0);
        const TNodRef<CMwCmdBlockMain> root = MakeSleeper();
        TickOnce(*root, host, n);
        return 0;
    }
    TNodRef<CMwCmdBlockMain> root;
    if (std::strcmp(what, "loads") == 0)
        root = MakeLoader(i32(n));
    else if (std::strcmp(what, "stores") == 0)
        root = MakeStorer(n);
    else if (std::strcmp(what, "calls") == 0)
        root = MakeCaller(i32(n));
    else
        return 2;
    return root->ExecuteOn(object) == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0) {
        u32 n = 0;
        const char* end = argv[3] + std::strlen(argv[3]);
        if (std::from_chars(argv[3], end, n).ptr != end)
            return 2;
        return RunOnce(argv[2], n);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
