// Nodes run through their Run member: each run is an activation like a call, so that a node that
// runs itself, directly or through other nodes and scripts, stops at the cap with the warning; it
// runs on its own, outside any execution, so that a Sleep or Wait inside is refused and a Return,
// Break or Continue inside never reaches the blocks and loops of the run that wrote the member.
#include "script/block/MwCmdBlockMain.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpNum.h"
#include "script/expression/MwCmdExpStringOps.h"
#include "script/statement/MwCmdProc.h"
#include "tests/script/ScriptTestSupport.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptStatements.h"
#include "tests/script/support/ScriptTimeHost.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

class RunMember : public CScriptFixture {};

constexpr const char* kTooDeep = "Script Warning : Recursive call too deep.\r\n";
constexpr const char* kOutsideExecution =
    "Script Warning : Sleep or Wait outside an execution, ignored.\r\n";
constexpr const char* kOutsideLoop =
    "Script Warning : Break or Continue outside its loop, ignored.\r\n";

constexpr u32 kRoot = CMwCmdBlockMain::s_ClassId;
constexpr u32 kBlock = CMwCmdBlock::s_ClassId;

size_t Count(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// Call <variable>.<segments>: each segment a text and the class it is parsed against, the last
// ending at Run.
CMwCmdCall* NewRunOf(const char* variable,
                     std::initializer_list<std::pair<const char*, u32>> segments) {
    auto* call = new CMwCmdCall;
    StartAtVariable(call->m_Param, variable);
    for (const auto& [text, classId] : segments)
        AddPathSegment(call->m_Param, text, nullptr, classId);
    return call;
}

// i := i + 1 on the root's Int variable.
CMwCmdAffectIdentNum* CountUp() {
    return NewAffectIdentNum("i", NewBinary<CMwCmdExpAdd>(NewNumIdent("i"), NewInt(1)));
}

CMwCmdExpEgal* Is(const char* name, i32 value) {
    return NewBinary<CMwCmdExpEgal>(NewNumIdent(name), NewInt(value));
}

// A root on the test object declaring i (Int) and r (the root itself) beside the variables
// given; bound by Finish, once its statements and procedures are in.
struct SRoot {
    SRoot() {
        DeclareVariables(*Root, true,
                         {{"i", BlockVariable_Int}, {"r", BlockVariable_Class, kRoot}});
    }
    void Finish() {
        Root->SetThisClassId(CScriptTestObject::s_ClassId);
        Root->Bind(nullptr);
        Root->FindLocalVariable("r")->SetNod(Root.Get());
    }
    i32 I() { return Root->FindLocalVariable("i")->GetInt(); }

    TNodRef<CMwCmdBlockMain> Root{new CMwCmdBlockMain};
};

// A statement, a block, a procedure body run through its own Run member, directly or through
// another node or another script: every run is an activation, so the chain stops at the cap (or
// sooner, when the thread's stack runs short) with one warning, every run ends, each block keeps
// its idle frame only, and the execution goes on to its last statement.
TEST_F(RunMember, NodesRunningThemselvesStopAtTheCap) {
    struct SCase {
        const char* Name;
        std::function<void(SRoot&, SRoot&)> Build; // the first root runs; the second may serve
        bool Counts;                               // each run counts i up
    };
    const SCase cases[] = {
        {"a statement running itself",
         [](SRoot& a, SRoot&) {
             a.Root->AddCmd(CountUp());
             a.Root->AddCmd(NewRunOf("r", {{"Cmds.1.Run", kRoot}}));
         },
         false},
        {"a block running itself",
         [](SRoot& a, SRoot&) {
             a.Root->AddCmd(NewBlock({CountUp(), NewRunOf("r", {{"Cmds.0.Run", kRoot}})}));
         },
         true},
        {"a procedure body running itself",
         [](SRoot& a, SRoot&) {
             auto* p = new CMwCmdBlockProcedure;
             p->AddCmd(CountUp());
             p->AddCmd(NewRunOf("r", {{"Methods.0.Run", kRoot}}));
             a.Root->AddProcedure(p);
             auto* call = new CMwCmdProc;
             call->SetProcedure(p);
             a.Root->AddCmd(call);
         },
         true},
        {"the root running a body that runs itself",
         [](SRoot& a, SRoot&) {
             auto* p = new CMwCmdBlockProcedure;
             p->AddCmd(CountUp());
             p->AddCmd(NewRunOf("r", {{"Methods.0.Run", kRoot}}));
             a.Root->AddProcedure(p);
             a.Root->AddCmd(NewRunOf("r", {{"Methods.0.Run", kRoot}}));
         },
         true},
        {"the blocks of two roots running each other",
         [](SRoot& a, SRoot& b) {
             DeclareVariables(*a.Root, true, {{"other", BlockVariable_Class, kRoot}});
             DeclareVariables(*b.Root, true, {{"other", BlockVariable_Class, kRoot}});
             a.Root->AddCmd(NewBlock({CountUp(), NewRunOf("other", {{"Cmds.0.Run", kRoot}})}));
             b.Root->AddCmd(NewBlock({NewRunOf("other", {{"Cmds.0.Run", kRoot}})}));
         },
         true},
    };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SRoot a, b;
        c.Build(a, b);
        a.Root->AddCmd(NewLogText("after"));
        a.Finish();
        b.Finish();
        if (CBlockVariable* other = a.Root->FindLocalVariable("other"))
            other->SetNod(b.Root.Get());
        if (CBlockVariable* other = b.Root->FindLocalVariable("other"))
            other->SetNod(a.Root.Get());
        CLogWatch log;
        ASSERT_EQ(a.Root->ExecuteOn(object.Get()), 1u);
        const std::string lines = log.Since();
        EXPECT_EQ(Count(lines, kTooDeep), 1u) << lines;
        EXPECT_EQ(lines.substr(lines.size() - 7), "after\r\n");
        EXPECT_GE(a.I(), c.Counts ? 100 : 1);
        EXPECT_LE(a.I(), c.Counts ? i32(script::kMaxActivations) + 1 : 1);
        EXPECT_EQ(a.Root->GetCallFrameCount(), 0u);
        for (CMwCmdBlockMain* root : {a.Root.Get(), b.Root.Get()}) {
            for (u32 k = 0; k < root->m_Cmds.m_Count; ++k) {
                if (root->m_Cmds.m_Items[k]->IsKindOf(kBlock)) {
                    EXPECT_EQ(static_cast<CMwCmdBlock*>(root->m_Cmds.m_Items[k])->GetFrameCount(),
                              1u);
                }
            }
        }
        for (u32 p = 0; p < a.Root->m_Procedures.m_Count; ++p)
            EXPECT_EQ(a.Root->Procedure(p)->GetFrameCount(), 1u);
    }
    // The process goes on: a call still finds room for its activations.
    SRoot after;
    after.Root->AddCmd(CountUp());
    after.Finish();
    CLogWatch log;
    EXPECT_EQ(after.Root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(after.I(), 1);
    EXPECT_EQ(log.Since(), "");
}

// A Sleep or Wait inside a node run on its own (a statement, a block, a procedure body) has no
// execution to suspend: it is refused with the warning, and the execution that ran the node goes
// on without suspending.
TEST_F(RunMember, SleepAndWaitInsideANodeRunOnItsOwnAreRefused) {
    struct SCase {
        const char* Name;
        std::function<void(SRoot&)> Build;
    };
    // If (false) { ... }: statements that only a run through Run reaches.
    const auto hidden = [](std::initializer_list<CMwCmdScript*> cmds) {
        return NewIf(NewBool(0), NewBlock(cmds));
    };
    const SCase cases[] = {
        {"a Sleep",
         [&](SRoot& r) {
             r.Root->AddCmd(hidden({NewSleep(NewInt(10))}));
             r.Root->AddCmd(NewRunOf(
                 "r",
                 {{"Cmds.0", kRoot}, {"IfBlock", CMwCmdIf::s_ClassId}, {"Cmds.0.Run", kBlock}}));
         }},
        {"a block holding a Wait",
         [&](SRoot& r) {
             r.Root->AddCmd(hidden({NewBlock({NewLogText("in"), NewWait(NewBool(0))})}));
             r.Root->AddCmd(NewRunOf(
                 "r",
                 {{"Cmds.0", kRoot}, {"IfBlock", CMwCmdIf::s_ClassId}, {"Cmds.0.Run", kBlock}}));
         }},
        {"a procedure body holding a Sleep",
         [&](SRoot& r) {
             auto* p = new CMwCmdBlockProcedure;
             p->AddCmd(NewLogText("in"));
             p->AddCmd(NewSleep(NewInt(10)));
             r.Root->AddProcedure(p);
             r.Root->AddCmd(NewRunOf("r", {{"Methods.0.Run", kRoot}}));
         }},
    };
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SRoot r;
        c.Build(r);
        r.Root->AddCmd(NewLogText("after"));
        r.Finish();
        CLogWatch log;
        ASSERT_EQ(r.Root->ExecuteOn(object.Get()), 1u);
        const std::string lines = log.Since();
        EXPECT_EQ(Count(lines, kOutsideExecution), 1u) << lines;
        EXPECT_EQ(lines.substr(lines.size() - 7), "after\r\n");
        EXPECT_EQ(r.Root->GetCallFrameCount(), 0u);
        EXPECT_EQ(r.Root->GetFastCall(), nullptr);
    }
}

// A script runs the nested block another script sleeps in, on its own: a frame of its own, the
// Sleep refused, and the sleeping script's frame untouched, so the tick continues it where it
// stopped.
TEST_F(RunMember, AScriptRunsTheBlockAnotherSleepsIn) {
    CScriptTimeHost host;
    host.SetTime(0);
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    // B: { me := 7; Log ("b" + me); Sleep (10); Log ("c" + me) }; Log ("end")
    SRoot b;
    b.Root->AddCmd(
        NewBlock({NewAffectIdentNum("me", NewInt(7)),
                  NewLog(NewBinary<CMwCmdExpStringConcat>(NewString("b"), NewNumIdent("me"))),
                  NewSleep(NewInt(10)),
                  NewLog(NewBinary<CMwCmdExpStringConcat>(NewString("c"), NewNumIdent("me")))},
                 {}, {{"me", BlockVariable_Int}}));
    b.Root->AddCmd(NewLogText("end"));
    b.Finish();
    // A: other.Cmds.0.Run
    SRoot a;
    DeclareVariables(*a.Root, true, {{"other", BlockVariable_Class, kRoot}});
    a.Root->AddCmd(NewRunOf("other", {{"Cmds.0.Run", kRoot}}));
    a.Finish();
    a.Root->FindLocalVariable("other")->SetNod(b.Root.Get());

    CLogWatch log;
    ASSERT_EQ(b.Root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(log.Since(), "b7\r\n");
    ASSERT_EQ(a.Root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(log.Since(), std::string("b7\r\nb7\r\n") + kOutsideExecution + "c7\r\n");
    EXPECT_EQ(a.Root->GetCallFrameCount(), 0u);
    auto* nested = static_cast<CMwCmdBlock*>(b.Root->m_Cmds.m_Items[0]);
    EXPECT_EQ(nested->GetFrameCount(), 2u);
    EXPECT_EQ(b.Root->GetCallFrameCount(), 1u);
    host.Advance(10);
    EXPECT_EQ(log.Since(), std::string("b7\r\nb7\r\n") + kOutsideExecution + "c7\r\nc7\r\nend\r\n");
    EXPECT_EQ(b.Root->GetCallFrameCount(), 0u);
    EXPECT_EQ(nested->GetFrameCount(), 1u);
}

// Every run of a script root is the base of a thousand nested calls, whoever starts it: the
// engine, another script's Execute statement, or another script writing its Run member. A
// procedure calling itself in a chain of exactly a thousand runs without a word.
TEST_F(RunMember, AThousandCallsNestUnderEveryRootsRun) {
    enum ERoad { Engine, ExecutedByAnother, RunByAnother };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const ERoad road : {Engine, ExecutedByAnother, RunByAnother}) {
        SCOPED_TRACE(int(road));
        // B: p: i := i + 1; If (i < 1000) { p }; then p.
        SRoot b;
        auto* p = new CMwCmdBlockProcedure;
        auto* again = new CMwCmdProc;
        again->SetProcedure(p);
        p->AddCmd(CountUp());
        p->AddCmd(
            NewIf(NewBinary<CMwCmdExpInf>(NewNumIdent("i"), NewInt(1000)), NewBlock({again})));
        b.Root->AddProcedure(p);
        auto* call = new CMwCmdProc;
        call->SetProcedure(p);
        b.Root->AddCmd(call);
        b.Finish();
        // A: other.Execute (this), or other.Run.
        SRoot a;
        DeclareVariables(*a.Root, true, {{"other", BlockVariable_Class, kRoot}});
        if (road == ExecutedByAnother) {
            auto* execute = new CMwCmdProc;
            StartAtVariable(execute->m_Param, "other");
            execute->m_Param.AddSegment(NewSegment("Execute", kRoot));
            execute->AddArgument(NewClassThis(CScriptTestObject::s_ClassId));
            a.Root->AddCmd(execute);
        } else {
            a.Root->AddCmd(NewRunOf("other", {{"Run", kRoot}}));
        }
        a.Finish();
        a.Root->FindLocalVariable("other")->SetNod(b.Root.Get());
        CLogWatch log;
        ASSERT_EQ((road == Engine ? b.Root : a.Root)->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(b.I(), 1000);
        EXPECT_EQ(Count(log.Since(), kTooDeep), 0u);
        EXPECT_EQ(p->GetFrameCount(), 1u);
        a.Root->FindLocalVariable("other")->SetNod(nullptr);
        a.Root->FindLocalVariable("r")->SetNod(nullptr);
        b.Root->FindLocalVariable("r")->SetNod(nullptr);
    }
}

// A Return run on its own leaves no block of the execution that ran it, and a Break in a loop's
// body run on its own does not end the loop's run that is going on: the loop is not part of the
// body's run.
TEST_F(RunMember, ReturnAndBreakRunOnTheirOwnStayInsideTheirRun) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    {
        // Log a; r.Cmds.3.Run; Log b; Return; Log never
        SRoot r;
        r.Root->AddCmd(NewLogText("a"));
        r.Root->AddCmd(NewRunOf("r", {{"Cmds.3.Run", kRoot}}));
        r.Root->AddCmd(NewLogText("b"));
        r.Root->AddCmd(new CMwCmdReturn);
        r.Root->AddCmd(NewLogText("never"));
        r.Finish();
        CLogWatch log;
        ASSERT_EQ(r.Root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(log.Since(), "a\r\nb\r\n");
    }
    {
        // For k 1..3 { Log ("k" + k); If (k = 1) { r.Cmds.0.Block.Run }; If (k = 0) { Break } }
        SRoot r;
        CMwCmdFor* loop = NewFor("k", NewInt(1), NewInt(3), nullptr);
        CMwCmdBlock* body = NewBlock(
            {NewLog(NewBinary<CMwCmdExpStringConcat>(NewString("k"), NewNumIdent("k"))),
             NewIf(Is("k", 1), NewBlock({NewRunOf("r", {{"Cmds.0", kRoot},
                                                        {"Block.Run", CMwCmdFor::s_ClassId}})})),
             NewIf(Is("k", 0), NewBlock({NewBreak(loop)}))},
            {}, {{"k", BlockVariable_Int}});
        loop->Set("k", loop->m_Min, loop->m_Max, body);
        r.Root->AddCmd(loop);
        r.Root->AddCmd(NewLogText("after"));
        r.Finish();
        CLogWatch log;
        ASSERT_EQ(r.Root->ExecuteOn(object.Get()), 1u);
        // The body's own run starts from the idle values (k 0) and breaks out of nothing.
        EXPECT_EQ(log.Since(),
                  std::string("k1\r\nk0\r\n") + kOutsideLoop + "k2\r\nk3\r\nafter\r\n");
        EXPECT_EQ(body->GetFrameCount(), 1u);
    }
}

} // namespace
