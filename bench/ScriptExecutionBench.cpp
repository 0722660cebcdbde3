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
//                                             names N  (a stored procedure whose variable has a
//                                                       name of 1 MiB, recursing N calls)
//                                             wide N   (a stored script of 2000 frame variables,
//                                                       N executions each sleeping)
//                                             sleepers N (N executions of a stored Sleep)
//                                             chain N  (a stored tree of N segments of 200 blocks
//                                                       chained through loops a Break names
//                                                       first: loaded, run and released)
//                                             going N  (N executions sleeping on N objects,
//                                                       which then go at once)
//                                             waiters N (a stored script of 25 000 empty blocks
//                                                       that waits for ever: N executions on two
//                                                       objects in turn, then one tick)
//                                             callpath N (a stored chain of 999 procedures whose
//                                                       bodies hold 10 nested blocks around the
//                                                       call of the next, the last sleeping: N
//                                                       executions, as many as the frame budget
//                                                       holds, then one tick continuing them)
// Each stored workload prints its image's size (binary, compressed body) and the seconds of the
// part that matters.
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
#include "script/statement/MwCmdProc.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptFixtureWriter.h"
#include "tests/script/support/ScriptStatements.h"
#include "tests/script/support/ScriptSystemCmds.h"
#include "tests/script/support/ScriptTestNods.h"
#include "tests/script/support/ScriptTimeHost.h"

#include <benchmark/benchmark.h>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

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
// Up to the bound of executions alive (script::kMaxExecutions).
BENCHMARK(BM_TickContinuingExecutions)
    ->RangeMultiplier(4)
    ->Range(1000, 64000)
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

// The image of a tree saved in release format, binary, its body compressed.
std::string CompressedImage(CMwNod* nod) {
    CClassicPooledBuffer buffer;
    CSystemArchive archive;
    archive.SetSaveFlags(kSystemArchiveSaveRelease | kSystemArchiveSaveCompressed);
    if (!archive.Save(nod, buffer.Get()))
        std::abort();
    return std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
}

// A fixture writer's image (binary, release) with its body compressed as the archive stores it.
std::string CompressedFixture(const CScriptFixtureWriter& writer, u32 mainClassId) {
    const std::string plain = writer.Image(mainClassId, true);
    const std::string body = writer.Body();
    std::string head = plain.substr(0, plain.size() - body.size());
    head[7] = 'C';
    CClassicBufferMemory source;
    source.Write(body.data(), u32(body.size()));
    CClassicPooledBuffer out;
    if (!out->WriteLzoBlock(source))
        std::abort();
    return head + std::string(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
}

TNodRef<CMwCmdBlockMain> LoadRoot(const std::string& image) {
    std::printf("input bytes: %zu\n", image.size());
    TNodRef<CMwNod> nod = ScriptLoadImage(image);
    if (!nod || !nod->IsKindOf(CMwCmdBlockMain::s_ClassId)) {
        std::printf("not loaded\n");
        return {};
    }
    return TNodRef<CMwCmdBlockMain>(static_cast<CMwCmdBlockMain*>(nod.Get()));
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// p (): d := d + 1; If (d < n) { p () }, p's frame declaring one Int variable named by 1 MiB;
// the root calls p.
TNodRef<CMwCmdBlockMain> MakeLongNamedRecursion(i32 n) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    DeclareVariables(*root, true, {{"d", BlockVariable_Int}});
    auto* p = new CMwCmdBlockProcedure;
    const std::string name(1u << 20, 'v');
    DeclareVariables(*p, false, {{name.c_str(), BlockVariable_Int}});
    auto* inner = new CMwCmdProc;
    inner->SetProcedure(p);
    p->AddCmd(NewAffectIdentNum("d", Plus(NewNumIdent("d"), NewInt(1))));
    p->AddCmd(NewIf(NewBinary<CMwCmdExpInf>(NewNumIdent("d"), NewInt(n)), NewBlock({inner})));
    root->AddProcedure(p);
    auto* outer = new CMwCmdProc;
    outer->SetProcedure(p);
    root->AddCmd(outer);
    return Finish(std::move(root));
}

// Sleep (10), the root's frame declaring `variables` Int variables.
TNodRef<CMwCmdBlockMain> MakeWideSleeper(u32 variables) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    for (u32 i = 0; i < variables; ++i) {
        const std::string name = "v" + std::to_string(i);
        DeclareVariables(*root, false, {{name.c_str(), BlockVariable_Int}});
    }
    root->AddCmd(NewSleep(NewInt(10)));
    return Finish(std::move(root));
}

// A root whose statements are `segments` Breaks, each naming a While first (so the While is
// read inside the Break), whose body is 200 nested blocks; the innermost block of each holds the
// While of the segment before by back reference, and the root holds the last While. The tree is
// 200 blocks deeper per segment than the stream's nesting. The Whiles' conditions are false.
std::string MakeChainImage(u32 segments) {
    CScriptFixtureWriter w(false);
    w.Chunk(CMwCmdBlock::s_BodyChunk).U32(segments + 1);
    u32 previous = 0;
    for (u32 s = 0; s < segments; ++s) {
        u32 loop = 0;
        w.NewNod(CMwCmdBreak::s_ClassId).Chunk(CMwCmdBreak::s_Chunk);
        w.NewNod(CMwCmdWhile::s_ClassId, &loop).Chunk(CMwCmdWhile::s_Chunk);
        w.NewNod(CMwCmdExpBool::s_ClassId).Chunk(CMwCmdExpBool::s_Chunk).Bool(0).End();
        constexpr u32 kBlocks = 200;
        for (u32 b = 0; b < kBlocks; ++b) {
            w.NewNod(CMwCmdBlock::s_ClassId).Chunk(CMwCmdBlock::s_BodyChunk);
            if (b + 1 < kBlocks)
                w.U32(1);
            else if (s == 0)
                w.U32(0);
            else
                w.U32(1).Ref(previous);
        }
        for (u32 b = 0; b < kBlocks; ++b)
            w.U32(0).U32(0).End();
        w.End(); // the While
        w.End(); // the Break
        previous = loop;
    }
    w.Ref(previous).U32(0).U32(0);
    w.Chunk(CMwCmdBlockMain::s_CurrentChunk).U32(3).Hex(CMwId::Unassigned);
    w.U32(CScriptTestObject::s_ClassId).U32(0).U32(0).U32(0);
    w.End();
    return CompressedFixture(w, CMwCmdBlockMain::s_ClassId);
}

// p0 .. p998, each body `depth` nested blocks around the call of the next, the last's a Sleep of
// 10 ms; the root calls p0 after calls that never run, the last procedure first, so that each
// procedure is stored before a call inside another names it and the stream stays shallow. A
// suspension's path runs through every body and block of the chain.
TNodRef<CMwCmdBlockMain> MakeCallPath(u32 depth) {
    constexpr u32 kProcedures = 999;
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    std::vector<CMwCmdBlockProcedure*> procedures(kProcedures);
    for (CMwCmdBlockProcedure*& procedure : procedures)
        procedure = new CMwCmdBlockProcedure;
    const auto call = [](CMwCmdBlockProcedure* procedure) {
        auto* node = new CMwCmdProc;
        node->SetProcedure(procedure);
        return node;
    };
    for (u32 i = 0; i < kProcedures; ++i) {
        CMwCmdScript* inner = i + 1 < kProcedures
                                  ? static_cast<CMwCmdScript*>(call(procedures[i + 1]))
                                  : NewSleep(NewInt(10));
        for (u32 j = 0; j < depth; ++j)
            inner = NewBlock({inner});
        procedures[i]->AddCmd(inner);
    }
    auto* never = new CMwCmdBlock;
    for (u32 i = kProcedures; i-- > 0;) {
        never->AddCmd(call(procedures[i]));
        root->AddProcedure(procedures[i]);
    }
    root->AddCmd(NewIf(NewBool(0), never));
    root->AddCmd(call(procedures[0]));
    return Finish(std::move(root));
}

// 25 000 empty blocks that never run, then Wait (False): the tree is as large as 100 KB hold
// (4 bytes a block, compressed), and every execution waits for ever.
TNodRef<CMwCmdBlockMain> MakeWideWaiter() {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    auto* never = new CMwCmdBlock;
    for (u32 i = 0; i < 25000; ++i)
        never->AddCmd(NewBlock({}));
    root->AddCmd(NewIf(NewBool(0), never));
    root->AddCmd(NewWait(NewBool(0)));
    return Finish(std::move(root));
}

// n executions of a Sleep, each on an object of its own, then every object goes at once: each
// going costs what the root holds on that object, so the whole grows with n.
void BM_ObjectsGoing(benchmark::State& state) {
    World();
    const u32 n = u32(state.range(0));
    CScriptTimeHost host;
    host.SetTime(0);
    // Plain nods as the objects: what their going costs is the root's part, not their own
    // members'.
    const TNodRef<CMwCmdBlockMain> root = MakeWideSleeper(0);
    root->SetThisClassId(CMwNod::s_ClassId);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TNodRef<CMwNod>> objects(n);
        for (TNodRef<CMwNod>& object : objects) {
            object.Reset(new CMwNod);
            root->ExecuteOn(object.Get());
        }
        state.ResumeTiming();
        objects.clear();
        state.PauseTiming();
        // The executions, on no object now, end at the next tick.
        host.Advance(10);
        if (root->GetCallFrameCount() != 0)
            std::abort();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_ObjectsGoing)
    ->RangeMultiplier(2)
    ->Range(8000, 64000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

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
    if (std::strcmp(what, "names") == 0) {
        const TNodRef<CMwCmdBlockMain> root =
            LoadRoot(CompressedImage(MakeLongNamedRecursion(i32(n)).Get()));
        if (!root)
            return 1;
        const auto start = std::chrono::steady_clock::now();
        const u32 done = root->ExecuteOn(object);
        std::printf("run: %.3f s, depth reached %d\n", Seconds(start),
                    root->FindLocalVariable("d")->GetInt());
        return done == 1 ? 0 : 1;
    }
    if (std::strcmp(what, "wide") == 0 || std::strcmp(what, "sleepers") == 0) {
        const TNodRef<CMwCmdBlockMain> root = LoadRoot(
            CompressedImage(MakeWideSleeper(std::strcmp(what, "wide") == 0 ? 2000 : 0).Get()));
        if (!root)
            return 1;
        CScriptTimeHost host;
        host.SetTime(0);
        const auto start = std::chrono::steady_clock::now();
        u32 done = 0;
        for (u32 i = 0; i < n; ++i)
            done += root->ExecuteOn(object);
        std::printf("executions: %.3f s, %u done, %u sleeping\n", Seconds(start), done,
                    root->GetCallFrameCount());
        return 0;
    }
    if (std::strcmp(what, "chain") == 0) {
        const auto start = std::chrono::steady_clock::now();
        TNodRef<CMwCmdBlockMain> root = LoadRoot(MakeChainImage(n));
        std::printf("load: %.3f s\n", Seconds(start));
        if (!root)
            return 0;
        root->ExecuteOn(object);
        root.Reset();
        std::printf("load, run and release: %.3f s\n", Seconds(start));
        return 0;
    }
    if (std::strcmp(what, "waiters") == 0) {
        const TNodRef<CMwCmdBlockMain> root = LoadRoot(CompressedImage(MakeWideWaiter().Get()));
        if (!root)
            return 1;
        CScriptTimeHost host;
        host.SetTime(0);
        const TNodRef<CScriptTestObject> other(new CScriptTestObject);
        for (u32 i = 0; i < n; ++i)
            root->ExecuteOn(i % 2 ? other.Get() : object);
        std::printf("waiting: %u\n", root->GetCallFrameCount());
        const auto start = std::chrono::steady_clock::now();
        host.Advance(10);
        std::printf("tick: %.3f s\n", Seconds(start));
        return 0;
    }
    if (std::strcmp(what, "callpath") == 0) {
        const TNodRef<CMwCmdBlockMain> root = LoadRoot(CompressedImage(MakeCallPath(10).Get()));
        if (!root)
            return 1;
        CScriptTimeHost host;
        host.SetTime(0);
        for (u32 i = 0; i < n; ++i)
            root->ExecuteOn(object);
        std::printf("sleeping: %u\n", root->GetCallFrameCount());
        const auto start = std::chrono::steady_clock::now();
        host.Advance(10);
        std::printf("tick: %.3f s, %u sleeping\n", Seconds(start), root->GetCallFrameCount());
        return 0;
    }
    if (std::strcmp(what, "going") == 0) {
        const TNodRef<CMwCmdBlockMain> root = LoadRoot(CompressedImage(MakeWideSleeper(0).Get()));
        if (!root)
            return 1;
        CScriptTimeHost host;
        host.SetTime(0);
        std::vector<TNodRef<CScriptTestObject>> objects(n);
        for (TNodRef<CScriptTestObject>& each : objects) {
            each.Reset(new CScriptTestObject);
            root->ExecuteOn(each.Get());
        }
        std::printf("sleeping: %u\n", root->GetCallFrameCount());
        const auto start = std::chrono::steady_clock::now();
        objects.clear();
        std::printf("objects gone: %.3f s\n", Seconds(start));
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
