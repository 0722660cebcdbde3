// The control statements (If, While, For with Break and Continue, Switch, SwitchType and its cast
// blocks) and Sleep, Wait and Log: whole programs run through the script root and the fake time
// host, suspension and continuation through nested loops, the faults they are guarded against,
// what a load refuses, and a python3 twin of the loop rules.
#include "core/nod/MwMemberPath.h"
#include "script/block/MwCmdBlockMain.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpParam.h"
#include "tests/script/statement/StatementTestSupport.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptFixtureWriter.h"
#include "tests/script/support/ScriptSamples.h"
#include "tests/script/support/ScriptTimeHost.h"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

class ScriptControl : public CScriptFixture {};

constexpr const char* kOutside =
    "Script Warning : Break or Continue outside its loop, ignored.\r\n";
constexpr const char* kNullNod = "SwitchType Failed : Null nod\r\n";

// The lines of a log text, without their "\r\n"; only those the script's Log statements wrote
// (script warnings and other tagged lines left out) when `logged` is set.
std::vector<std::string> Lines(const std::string& text, bool logged = true) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!logged || (line.rfind("Script Warning", 0) != 0 && line.rfind("[", 0) != 0))
            lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

using Strings = std::vector<std::string>;

CMwCmdExpNum* Plus(CMwCmdExpNum* a, CMwCmdExpNum* b) {
    return NewBinary<CMwCmdExpAdd>(a, b);
}
CMwCmdAffectIdentNum* Increment(const char* name, i32 by = 1) {
    return NewAffectIdentNum(name, Plus(NewNumIdent(name), NewInt(by)));
}
CMwCmdExpBool* Less(const char* name, i32 value) {
    return NewBinary<CMwCmdExpInf>(NewNumIdent(name), NewInt(value));
}
CMwCmdExpBool* Equal(const char* name, i32 value) {
    return NewBinary<CMwCmdExpEgal>(NewNumIdent(name), NewInt(value));
}
// Log of the text followed by the number's value.
CMwCmdLog* LogValue(const char* text, CMwCmdExp* value) {
    return NewLog(NewBinary<CMwCmdExpStringConcat>(NewString(text), value));
}

// A root on the test object's class, declaring the Int globals, holding the statements.
TNodRef<CMwCmdBlockMain> MakeRoot(std::initializer_list<const char*> globals,
                                  std::initializer_list<CMwCmdScript*> cmds,
                                  std::initializer_list<SScriptVariableSpec> frame = {}) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    for (const char* name : globals)
        DeclareVariables(*root, true, {{name, BlockVariable_Int}});
    DeclareVariables(*root, false, frame);
    for (CMwCmdScript* cmd : cmds)
        root->AddCmd(cmd);
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    return root;
}

i32 Global(CMwCmdBlockMain& root, const char* name) {
    CBlockVariable* variable = root.FindLocalVariable(name);
    EXPECT_NE(variable, nullptr) << name;
    return variable ? variable->GetInt() : 0;
}

// A For of k from min to max (k a frame variable of the body) logging "k" and the counter; the
// counter ends as a global "last" copy.
TEST_F(ScriptControl, ForCountsUpOrDownWithMaxBeforeEveryPass) {
    struct SCase {
        i32 Min, Max;
        Strings Lines;
    };
    const SCase cases[] = {
        {5, 1, {"k5", "k4", "k3", "k2", "k1"}},
        {1, 5, {"k1", "k2", "k3", "k4", "k5"}},
        {3, 3, {"k3"}},
        {-1, -3, {"k-1", "k-2", "k-3"}},
        {2147483646, 2147483647, {"k2147483646", "k2147483647"}},
        {-2147483647, -2147483647 - 1, {"k-2147483647", "k-2147483648"}},
    };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Min);
        // A counter at the end of the Int range stops there (the budget ends a loop that would
        // not).
        script::SetStepBudget(1000);
        const TNodRef<CMwCmdBlockMain> root =
            MakeRoot({"last"}, {NewFor("k", NewInt(c.Min), NewInt(c.Max),
                                       NewBlock({LogValue("k", NewNumIdent("k")),
                                                 NewAffectIdentNum("last", NewNumIdent("k"))},
                                                {}, {{"k", BlockVariable_Int}}))});
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(Lines(log.Since()), c.Lines);
        EXPECT_EQ(Global(*root, "last"), c.Max);
        script::SetStepBudget(0);
    }

    // Max changed by the body: it is read before every pass after the first; min only once.
    const TNodRef<CMwCmdBlockMain> root = MakeRoot(
        {"m", "s", "k"}, {NewAffectIdentNum("m", NewInt(5)), NewAffectIdentNum("s", NewInt(1)),
                          NewFor("k", NewNumIdent("s"), NewNumIdent("m"),
                                 NewBlock({LogValue("k", NewNumIdent("k")), Increment("m", -1),
                                           Increment("s", 10)}))});
    CLogWatch log;
    root->ExecuteOn(object.Get());
    EXPECT_EQ(Lines(log.Since()), (Strings{"k1", "k2", "k3"}));
    EXPECT_EQ(Global(*root, "m"), 2);
    EXPECT_EQ(Global(*root, "k"), 3);
    EXPECT_TRUE(root->FindLocalVariable("k")->m_Assigned);
}

// A loop whose body runs no statement spends the step budget by its passes: a While that never
// ends and a For over the whole Int range both stop when it is spent, and what follows them does
// not run.
TEST_F(ScriptControl, LoopsWithEmptyBodiesSpendTheBudget) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    const struct {
        const char* What;
        CMwCmdInst* Loop;
    } cases[] = {
        {"While", NewWhile(NewBool(1), NewBlock({}))},
        {"For", NewFor("k", NewInt(-2147483647 - 1), NewInt(2147483647),
                       NewBlock({}, {}, {{"k", BlockVariable_Int}}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        script::SetStepBudget(1000);
        const TNodRef<CMwCmdBlockMain> root = MakeRoot({}, {c.Loop, NewLogText("after")});
        CLogWatch log;
        root->ExecuteOn(object.Get());
        EXPECT_TRUE(script::BudgetSpent());
        EXPECT_EQ(log.Since(), "");
        script::SetStepBudget(0);
    }
}

// A Float bound counts by its value truncated toward zero, saturated at the Int range, NaN 0; an
// Int bound beside it keeps its word.
TEST_F(ScriptControl, ForTakesFloatBoundsByValue) {
    const auto i = [](i32 value) { return script::SNum{CmdExpNum_Int, std::bit_cast<u32>(value)}; };
    const auto f = [](f32 value) {
        return script::SNum{CmdExpNum_Float, std::bit_cast<u32>(value)};
    };
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct SCase {
        script::SNum Min, Max;
        Strings Lines;
    };
    const SCase cases[] = {
        {i(1), f(4.5f), {"k1", "k2", "k3", "k4"}},
        {i(1), f(-2.7f), {"k1", "k0", "k-1", "k-2"}},
        {f(-2.7f), i(1), {"k-2", "k-1", "k0", "k1"}},
        {i(3), f(3.9f), {"k3"}},
        {f(-0.5f), f(0.5f), {"k0"}},
        {i(2147483646), f(1e20f), {"k2147483646", "k2147483647"}},
        {f(-1e20f), i(-2147483647), {"k-2147483648", "k-2147483647"}},
        {f(nan), i(2), {"k0", "k1", "k2"}},
        {i(2), f(-nan), {"k2", "k1", "k0"}},
    };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Lines.front() + " to " + c.Lines.back());
        CMwCmdExpNum* min = NewInt(0);
        min->SetNum(c.Min);
        CMwCmdExpNum* max = NewInt(0);
        max->SetNum(c.Max);
        // A bound read by its bits would count for ever: the budget ends it.
        script::SetStepBudget(1000);
        const TNodRef<CMwCmdBlockMain> root = MakeRoot(
            {},
            {NewFor("k", min, max,
                    NewBlock({LogValue("k", NewNumIdent("k"))}, {}, {{"k", BlockVariable_Int}}))});
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(Lines(log.Since()), c.Lines);
        script::SetStepBudget(0);
    }
}

// Break inside blocks nested in a While's body leaves all of them and ends the loop; Continue
// leaves them and tests the condition again; the statements after the loop still run. The same
// in a For, and with a Return inside a loop inside a procedure, which ends the loop and the call.
TEST_F(ScriptControl, BreakAndContinueLeaveNestedBlocks) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    {
        auto* loop = new CMwCmdWhile;
        loop->Set(Less("i", 10),
                  NewBlock({Increment("i"),
                            NewBlock({NewIf(Equal("i", 3), NewBlock({NewBlock({NewContinue(loop)}),
                                                                     NewLogText("never")})),
                                      NewIf(Equal("i", 6), NewBlock({NewBreak(loop)})),
                                      LogValue("i", NewNumIdent("i"))})}));
        const TNodRef<CMwCmdBlockMain> root = MakeRoot({"i"}, {loop, NewLogText("end")});
        CLogWatch log;
        root->ExecuteOn(object.Get());
        EXPECT_EQ(Lines(log.Since()), (Strings{"i1", "i2", "i4", "i5", "end"}));
        EXPECT_EQ(Global(*root, "i"), 6);
        for (CMwCmdBlock* block : {static_cast<CMwCmdBlock*>(root.Get()), loop->m_Block})
            EXPECT_EQ(block->m_Bits & CMwCmdBlock::s_Leave, 0u);
        // Run again: the stop flag is cleared at the start of each run.
        root->FindLocalVariable("i")->SetInt(4);
        CLogWatch again;
        root->ExecuteOn(object.Get());
        EXPECT_EQ(Lines(again.Since()), (Strings{"i5", "end"}));
    }
    {
        auto* loop = new CMwCmdFor;
        loop->Set("k", NewInt(1), NewInt(9),
                  NewBlock({NewIf(Equal("k", 2), NewBlock({NewContinue(loop)})),
                            NewIf(Equal("k", 4), NewBlock({NewBreak(loop)})),
                            LogValue("k", NewNumIdent("k"))}));
        const TNodRef<CMwCmdBlockMain> root = MakeRoot({"k"}, {loop, NewLogText("end")});
        CLogWatch log;
        root->ExecuteOn(object.Get());
        EXPECT_EQ(Lines(log.Since()), (Strings{"k1", "k3", "end"}));
        EXPECT_EQ(loop->m_Block->GetFrameCount(), 1u);
    }
    {
        // p: While 1 { n = n + 1; If n == 3 { Return } }; Log "unreached".
        TNodRef<CMwCmdBlockProcedure> p(new CMwCmdBlockProcedure);
        p->AddCmd(NewWhile(
            NewBool(1),
            NewBlock({Increment("n"), NewIf(Equal("n", 3), NewBlock({new CMwCmdReturn}))})));
        p->AddCmd(NewLogText("unreached"));
        auto* call = new CMwCmdProc;
        call->SetProcedure(p.Get());
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, true, {{"n", BlockVariable_Int}});
        root->AddProcedure(p.Get());
        root->AddCmd(call);
        root->AddCmd(NewLogText("after"));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        CLogWatch log;
        root->ExecuteOn(object.Get());
        EXPECT_EQ(Lines(log.Since()), Strings{"after"});
        EXPECT_EQ(Global(*root, "n"), 3);
    }
}

// A Break or Continue of an outer loop from inside an inner loop ends the inner loop too: the
// inner loop's remaining passes never run and the outer loop ends, or goes on with its next test.
// (A step budget ends a program that would not end.)
TEST_F(ScriptControl, BreakAndContinueOfAnOuterLoopEndTheInnerOne) {
    struct SCase {
        const char* Name;
        std::function<CMwCmdBlock*(CMwCmdLoop* outer)> Body;
        bool Bounded; // the outer loop runs while i < 2, else for ever
        Strings Lines;
    };
    const SCase cases[] = {
        {"Break from an inner While",
         [](CMwCmdLoop* outer) {
             return NewBlock(
                 {NewWhile(NewBool(1), NewBlock({NewBreak(outer)})), NewLogText("after inner")});
         },
         false,
         {"done"}},
        {"Break from an inner For",
         [](CMwCmdLoop* outer) {
             return NewBlock({NewFor("k", NewInt(1), NewInt(3),
                                     NewBlock({LogValue("k", NewNumIdent("k")), NewBreak(outer)},
                                              {}, {{"k", BlockVariable_Int}})),
                              NewLogText("after inner")});
         },
         false,
         {"k1", "done"}},
        {"Continue from an inner While",
         [](CMwCmdLoop* outer) {
             return NewBlock(
                 {Increment("i"), LogValue("i", NewNumIdent("i")),
                  NewAffectIdentNum("j", NewInt(0)),
                  NewWhile(Less("j", 3), NewBlock({Increment("j"), LogValue("j", NewNumIdent("j")),
                                                   NewContinue(outer)})),
                  NewLogText("after inner")});
         },
         true,
         {"i1", "j1", "i2", "j1", "done"}},
    };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* outer = new CMwCmdWhile;
        outer->Set(c.Bounded ? Less("i", 2) : NewBool(1), c.Body(outer));
        const TNodRef<CMwCmdBlockMain> root = MakeRoot({"i", "j"}, {outer, NewLogText("done")});
        script::SetStepBudget(10000);
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_FALSE(script::BudgetSpent());
        script::SetStepBudget(0);
        EXPECT_EQ(Lines(log.Since()), c.Lines);
        EXPECT_EQ(root->GetFrameCount(), 1u);
    }
}

// If without else and a false condition does nothing; a Switch runs the case of the value, or the
// default for a null case or a value past the cases, or nothing without default.
TEST_F(ScriptControl, IfAndSwitchChooseTheirBlock) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    constexpr u32 kMode = CScriptTestObject::s_ModeMemberId;
    const auto makeSwitch = [](u32 value, bool withDefault) {
        return NewSwitch(NewEnum(value, kMode),
                         {NewBlock({NewLogText("zero")}), nullptr, NewBlock({NewLogText("two")})},
                         withDefault ? NewBlock({NewLogText("default")}) : nullptr);
    };
    struct SCase {
        u32 Value;
        bool Default;
        Strings Lines;
    };
    const SCase rows[] = {{0, true, {"zero"}},    {1, true, {"default"}}, {2, true, {"two"}},
                          {3, true, {"default"}}, {1, false, {}},         {3, false, {}},
                          {2, false, {"two"}}};
    for (const SCase& row : rows) {
        SCOPED_TRACE(testing::Message() << row.Value << row.Default);
        const TNodRef<CMwCmdBlockMain> root = MakeRoot({}, {makeSwitch(row.Value, row.Default)});
        CLogWatch log;
        root->ExecuteOn(object.Get());
        EXPECT_EQ(Lines(log.Since()), row.Lines);
    }
    const TNodRef<CMwCmdBlockMain> root = MakeRoot(
        {}, {NewIf(NewBool(0), NewBlock({NewLogText("yes")})),
             NewIf(NewBool(1), NewBlock({NewLogText("yes")}), NewBlock({NewLogText("no")})),
             NewIf(NewBool(0), NewBlock({NewLogText("yes")}), NewBlock({NewLogText("no")}))});
    CLogWatch log;
    root->ExecuteOn(object.Get());
    EXPECT_EQ(Lines(log.Since()), (Strings{"yes", "no"}));
}

// A SwitchType over objects of three classes: the case of the first class id the nod is of, whose
// cast block reads the cast variable; the default for no match or a null case; nothing without a
// default; the null-nod line without a nod. The cast block gives the cast variable its class id.
TEST_F(ScriptControl, SwitchTypeChoosesByClass) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    object->m_Name.Assign("first");
    const TNodRef<CMwCmdExpString> text(NewString("second"));
    const TNodRef<CMwCmdExpNum> number(NewInt(3));
    const TNodRef<CMwCmdBlock> unlisted(new CMwCmdBlock);

    // Case 0: the test object, reading t.Name; case 1: a String expression, reading t.String;
    // case 2: any expression, null; then the default.
    const auto readName = [] {
        auto* node = NewParam<CMwCmdExpStringParam>("Name");
        node->m_Param.m_This = 0;
        StartAtVariable(node->m_Param, "t");
        return node;
    };
    const auto readString = [] {
        auto* node = new CMwCmdExpStringParam;
        node->m_Param.AddSegment(NewSegment("String", CMwCmdExpString::s_ClassId));
        node->m_Param.m_This = 0;
        StartAtVariable(node->m_Param, "t");
        return node;
    };
    const auto readO = [] {
        auto* node = NewIdent<CMwCmdExpClassIdent>("o");
        node->m_ClassId = CMwNod::s_ClassId;
        return node;
    };
    const auto makeSwitch = [&](bool withDefault) {
        auto* node = new CMwCmdSwitchType;
        node->m_VariableName.Assign("o");
        const SScriptVariableSpec t{"t", BlockVariable_Class, CMwNod::s_ClassId};
        node->AddCase(
            CScriptTestObject::s_ClassId,
            NewCastBlock("t", CScriptTestObject::s_ClassId,
                         {NewAffectIdent<CMwCmdAffectIdentClass>("t", readO()), NewLog(readName())},
                         {t}));
        node->AddCase(CMwCmdExpString::s_ClassId,
                      NewCastBlock("t", CMwCmdExpString::s_ClassId,
                                   {NewAffectIdent<CMwCmdAffectIdentClass>("t", readO()),
                                    NewLog(readString())},
                                   {t}));
        node->AddCase(CMwCmdExp::s_ClassId, nullptr);
        if (withDefault)
            node->SetDefault(NewBlock({NewLogText("other")}));
        return node;
    };
    struct SCase {
        CMwNod* Nod;
        bool Default;
        std::string Log;
    };
    const SCase rows[] = {
        {object.Get(), true, "first\r\n"},   {text.Get(), true, "second\r\n"},
        {number.Get(), true, "other\r\n"},   {number.Get(), false, ""},
        {unlisted.Get(), true, "other\r\n"}, {unlisted.Get(), false, ""},
        {nullptr, true, kNullNod},
    };
    for (const SCase& row : rows) {
        SCOPED_TRACE(testing::Message() << row.Log << row.Default);
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, true, {{"o", BlockVariable_Class, CMwNod::s_ClassId}});
        root->AddCmd(makeSwitch(row.Default));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        root->FindLocalVariable("o")->SetNod(row.Nod);
        CLogWatch log;
        root->ExecuteOn(object.Get());
        EXPECT_EQ(log.Since(), row.Log);
    }

    // The cast block's lookup: its own variable gets the cast class id, other names are answered
    // by the parent.
    TNodRef<CMwCmdBlock> outer =
        MakeBlock({NewCastBlock("t", CMwCmdExpString::s_ClassId, {},
                                {{"t", BlockVariable_Class, CMwNod::s_ClassId},
                                 {"u", BlockVariable_Class, CMwNod::s_ClassId}})},
                  {{"o", BlockVariable_Class, 0x01038000}});
    outer->Bind(nullptr);
    auto* cast = static_cast<CMwCmdBlockCast*>(outer->m_Cmds.m_Items[0]);
    const struct {
        const char* Name;
        u32 Found, Id;
    } lookups[] = {{"t", 1, CMwCmdExpString::s_ClassId},
                   {"u", 1, CMwNod::s_ClassId},
                   {"o", 1, 0x01038000},
                   {"none", 0, 0}};
    for (const auto& lookup : lookups) {
        CBlockVariable variable;
        variable.m_Name.Assign(lookup.Name);
        EXPECT_EQ(cast->FindVariable(variable), lookup.Found) << lookup.Name;
        EXPECT_EQ(variable.m_Id, lookup.Id) << lookup.Name;
    }
}

// The program of the suspension test: If 1 { While w < 2 { w = w + 1; For k 1 to 3 { Log; [Sleep];
// n = n + k; Log } } }; Log n. The variables are the root's frame variables, so each execution
// has its own; the lines carry the name of the object the execution runs on.
TNodRef<CMwCmdBlockMain> MakeNestedLoops(CMwCmdSleep* sleep) {
    const auto named = [](const char* text, CMwCmdExp* value) {
        return NewLog(NewBinary<CMwCmdExpStringConcat>(
            NewParam<CMwCmdExpStringParam>("Name"),
            NewBinary<CMwCmdExpStringConcat>(NewString(text), value)));
    };
    CMwCmdBlock* body = NewBlock({named(" w", NewNumIdent("w")), named(" k", NewNumIdent("k"))}, {},
                                 {{"k", BlockVariable_Int}});
    if (sleep)
        body->AddCmd(sleep);
    body->AddCmd(NewAffectIdentNum("n", Plus(NewNumIdent("n"), NewNumIdent("k"))));
    body->AddCmd(named(" after", NewNumIdent("k")));
    return MakeRoot(
        {},
        {NewIf(NewBool(1), NewBlock({NewWhile(Less("w", 2), NewBlock({Increment("w"),
                                                                      NewFor("k", NewInt(1),
                                                                             NewInt(3), body)}))})),
         named(" n", NewNumIdent("n"))},
        {{"w", BlockVariable_Int}, {"n", BlockVariable_Int}});
}

// A Sleep inside a For inside a While inside an If: continued by ticks, the execution writes the
// same lines as the program without Sleep; two executions on two objects suspended in the same
// loop each do, interleaved; and every block ends with its idle frame only.
TEST_F(ScriptControl, SuspensionThroughNestedLoops) {
    const TNodRef<CScriptTestObject> first(new CScriptTestObject), second(new CScriptTestObject);
    first->m_Name.Assign("A");
    second->m_Name.Assign("B");
    Strings expected;
    {
        const TNodRef<CMwCmdBlockMain> plain = MakeNestedLoops(nullptr);
        CLogWatch log;
        plain->ExecuteOn(first.Get());
        expected = Lines(log.Since());
        ASSERT_EQ(expected.size(), 1u + 2 * 3 * 3);
        EXPECT_EQ(expected.back(), "A n12");
    }
    CScriptTimeHost host;
    host.SetTime(0);
    const TNodRef<CMwCmdBlockMain> root = MakeNestedLoops(NewSleep(NewInt(10)));
    CLogWatch log;
    root->ExecuteOn(first.Get());
    host.Advance(5);
    root->ExecuteOn(second.Get());
    EXPECT_EQ(root->GetCallFrameCount(), 2u);
    for (u32 i = 0; i < 100 && root->GetCallFrameCount() != 0; ++i)
        host.Advance(5);
    EXPECT_EQ(root->GetCallFrameCount(), 0u);
    Strings a, b;
    for (const std::string& line : Lines(log.Since()))
        (line[0] == 'A' ? a : b).push_back(line);
    EXPECT_EQ(a, expected);
    for (std::string& line : b)
        line[0] = 'A';
    EXPECT_EQ(b, expected);
    // Both were in the same loop at once: B started while A slept in its first pass, and A went
    // on while B slept.
    const Strings all = Lines(log.Since());
    EXPECT_EQ(all[2], "B w1");
    EXPECT_EQ(all[4], "A after1");
    std::vector<CMwCmdBlock*> blocks = {root.Get()};
    for (size_t i = 0; i < blocks.size(); ++i)
        for (u32 j = 0; j < blocks[i]->m_Cmds.m_Count; ++j) {
            CMwCmdScript* cmd = blocks[i]->m_Cmds.m_Items[j];
            if (auto* control = dynamic_cast<CMwCmdIf*>(cmd))
                blocks.push_back(control->m_IfBlock);
            if (auto* loop = dynamic_cast<CMwCmdLoop*>(cmd))
                blocks.push_back(loop->m_Block);
        }
    EXPECT_EQ(blocks.size(), 4u);
    for (CMwCmdBlock* block : blocks) {
        EXPECT_EQ(block->GetFrameCount(), 1u);
        EXPECT_EQ(block->m_Bits & CMwCmdBlock::s_Suspended, 0u);
    }
}

// A While whose condition turns false while its body sleeps: the continued pass ends (the
// statement after the Sleep runs) before the condition is tested again.
TEST_F(ScriptControl, ContinuedWhileFinishesItsPass) {
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    const TNodRef<CMwCmdBlockMain> root = MakeRoot(
        {"go"}, {NewAffectIdentNum("go", NewInt(1)),
                 NewWhile(Equal("go", 1),
                          NewBlock({NewLogText("k1"), NewSleep(NewInt(10)), NewLogText("k2")})),
                 NewLogText("end")});
    CLogWatch log;
    root->ExecuteOn(object.Get());
    root->FindLocalVariable("go")->SetInt(0);
    host.Advance(10);
    EXPECT_EQ(Lines(log.Since()), (Strings{"k1", "k2", "end"}));
    EXPECT_EQ(root->GetCallFrameCount(), 0u);
}

// A continued execution goes on in the block that holds its frame, whatever its If, Switch or
// SwitchType would choose now: the condition is not tested again, the value not read again, the
// class not looked up again, so the statements after a Sleep or Wait always run. Each program is
// executed `Executions` times, `Between` runs once every execution has started, then the ticks.
TEST_F(ScriptControl, ContinuedChoiceKeepsItsBlock) {
    const auto cGreaterOrEqual = [](i32 value) {
        return NewBinary<CMwCmdExpSupEgal>(NewNumIdent("c"), NewInt(value));
    };
    struct SCase {
        const char* Name;
        std::function<TNodRef<CMwCmdBlockMain>()> Make;
        u32 Executions;
        std::function<void(CMwCmdBlockMain&, TNodRef<CScriptTestObject>&)> Between;
        Strings Lines;
    };
    const SCase cases[] = {
        {"If with a Sleep",
         [] {
             return MakeRoot({"busy"}, {NewAffectIdentNum("busy", NewInt(0)),
                                        NewIf(Equal("busy", 0),
                                              NewBlock({NewAffectIdentNum("busy", NewInt(1)),
                                                        NewLogText("start"), NewSleep(NewInt(100)),
                                                        NewLogText("after")}),
                                              NewBlock({NewLogText("else")}))});
         },
         1, nullptr, Strings{"start", "after"}},
        {"If with a Wait that later executions satisfy",
         [&] {
             return MakeRoot(
                 {"c"},
                 {Increment("c"),
                  NewIf(Equal("c", 1), NewBlock({NewWait(cGreaterOrEqual(3)), NewLogText("ready")}),
                        NewBlock({NewLogText("other")}))});
         },
         3, nullptr, Strings{"other", "other", "ready"}},
        {"Else with a Sleep while the condition turns true",
         [] {
             return MakeRoot({"go"}, {NewIf(Equal("go", 1), NewBlock({NewLogText("then")}),
                                            NewBlock({NewLogText("else"), NewSleep(NewInt(10)),
                                                      NewLogText("else after")}))});
         },
         1,
         [](CMwCmdBlockMain& root, TNodRef<CScriptTestObject>&) {
             root.FindLocalVariable("go")->SetInt(1);
         },
         Strings{"else", "else after"}},
        {"Switch on a value that changed",
         [] {
             TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
             DeclareVariables(*root, true,
                              {{"e", BlockVariable_Enum, CScriptTestObject::s_ModeMemberId}});
             root->AddCmd(NewSwitch(
                 NewIdent<CMwCmdExpEnumIdent>("e"),
                 {NewBlock({NewLogText("zero"), NewSleep(NewInt(10)), NewLogText("zero after")}),
                  NewBlock({NewLogText("one")})},
                 NewBlock({NewLogText("default")})));
             root->SetThisClassId(CScriptTestObject::s_ClassId);
             root->Bind(nullptr);
             return root;
         },
         1,
         [](CMwCmdBlockMain& root, TNodRef<CScriptTestObject>&) {
             root.FindLocalVariable("e")->SetWord(1);
         },
         Strings{"zero", "zero after"}},
        {"SwitchType whose variable's nod went",
         [] {
             TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
             DeclareVariables(*root, true, {{"o", BlockVariable_Class, CMwNod::s_ClassId}});
             auto* node = new CMwCmdSwitchType;
             node->m_VariableName.Assign("o");
             node->AddCase(CScriptTestObject::s_ClassId,
                           NewCastBlock("o", CScriptTestObject::s_ClassId,
                                        {NewLogText("object"), NewSleep(NewInt(10)),
                                         NewLogText("object after")}));
             node->SetDefault(NewBlock({NewLogText("default")}));
             root->AddCmd(node);
             root->SetThisClassId(CScriptTestObject::s_ClassId);
             root->Bind(nullptr);
             return root;
         },
         1, [](CMwCmdBlockMain&, TNodRef<CScriptTestObject>& held) { held.Reset(); },
         Strings{"object", "object after"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CScriptTimeHost host;
        host.SetTime(0);
        const TNodRef<CScriptTestObject> object(new CScriptTestObject);
        TNodRef<CScriptTestObject> held(new CScriptTestObject);
        const TNodRef<CMwCmdBlockMain> root = c.Make();
        if (CBlockVariable* o = root->FindLocalVariable("o"))
            o->SetNod(held.Get());
        CLogWatch log;
        for (u32 i = 0; i < c.Executions; ++i)
            ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        if (c.Between)
            c.Between(*root, held);
        for (u32 i = 0; i < 20 && root->GetCallFrameCount() != 0; ++i)
            host.Advance(10);
        // Every line the run wrote, warnings included.
        EXPECT_EQ(Lines(log.Since(), false), c.Lines);
        EXPECT_EQ(root->GetCallFrameCount(), 0u);
    }
}

// Sleep durations (Int as it is, Float truncated toward zero, NaN and out of range as
// 0x80000000, a negative Int as a huge unsigned count), a Sleep of 0 continued at the next tick, a
// Wait already true that does not suspend, one that does until its condition holds, an empty Log,
// and the statement after a Sleep or Wait running next.
TEST_F(ScriptControl, SleepWaitAndLog) {
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    const struct {
        CMwCmdExpNum* (*Make)();
        u32 Duration;
    } durations[] = {
        {[] { return NewFloat(1.9f); }, 1},
        {[] { return NewFloat(-1.9f); }, 0xFFFFFFFFu},
        {[] { return NewInt(0); }, 0},
        {[] { return NewInt(250); }, 250},
        {[] { return NewInt(-1); }, 0xFFFFFFFFu},
        {[] { return NewFloat(std::numeric_limits<f32>::quiet_NaN()); }, 0x80000000u},
        {[] { return NewFloat(3e9f); }, 0x80000000u},
    };
    for (const auto& row : durations) {
        SCOPED_TRACE(row.Duration);
        host.SetTime(1000);
        const TNodRef<CMwCmdBlockMain> root =
            MakeRoot({}, {NewLogText("a"), NewSleep(row.Make()), NewLogText("b")});
        CLogWatch log;
        root->ExecuteOn(object.Get());
        ASSERT_EQ(root->GetCallFrameCount(), 1u);
        EXPECT_EQ(root->GetCallFrame(0).m_Duration, row.Duration);
        if (row.Duration != 0) {
            host.SetTime(1000 + std::min(row.Duration, 0x7FFFFFFFu) - 1);
            host.Tick();
            EXPECT_EQ(Lines(log.Since()), Strings{"a"});
        }
        if (row.Duration <= 250) {
            host.SetTime(1000 + row.Duration);
            host.Tick();
            EXPECT_EQ(Lines(log.Since()), (Strings{"a", "b"}));
            EXPECT_EQ(root->GetCallFrameCount(), 0u);
        }
    }

    const TNodRef<CMwCmdBlockMain> root =
        MakeRoot({"i"}, {NewWait(NewBool(1)), NewLog(NewString("")), NewWait(Equal("i", 2)),
                         NewLogText("done")});
    CLogWatch log;
    root->ExecuteOn(object.Get());
    EXPECT_EQ(log.Since(), "\r\n");
    ASSERT_EQ(root->GetCallFrameCount(), 1u);
    host.Tick();
    root->FindLocalVariable("i")->SetInt(2);
    host.Tick();
    EXPECT_EQ(log.Since(), "\r\ndone\r\n");
    EXPECT_EQ(root->GetCallFrameCount(), 0u);
    // A Log's control characters are escaped: one line, as written.
    CLogWatch escaped;
    const TNodRef<CMwCmdBlockMain> forged = MakeRoot({}, {NewLogText("a\r\n[Sys] b")});
    forged->ExecuteOn(object.Get());
    EXPECT_EQ(escaped.Since(), "a\\x0D\\x0A[Sys] b\r\n");
}

// The guarded faults: a Break or Continue whose loop was released does nothing; one outside its
// loop's body logs and does nothing (the execution is not ended); a For whose counter is unknown
// makes no pass; a loop stops once the step budget is spent.
TEST_F(ScriptControl, GuardedFaults) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    {
        TNodRef<CMwCmdWhile> loop(NewWhile(NewBool(0), NewBlock({})));
        const TNodRef<CMwCmdBreak> orphan(NewBreak(loop.Get()));
        const TNodRef<CMwCmdContinue> other(NewContinue(loop.Get()));
        EXPECT_EQ(loop->GetDependantCount(), 2u);
        loop.Reset();
        EXPECT_EQ(orphan->m_Loop, nullptr);
        EXPECT_EQ(other->m_Loop, nullptr);
        CLogWatch log;
        orphan->Run();
        other->Run();
        EXPECT_EQ(log.Since(), "");
    }
    {
        // The Break and Continue stand after the loop, in the root, naming it.
        auto* loop = NewWhile(Less("i", 3), NewBlock({Increment("i")}));
        const TNodRef<CMwCmdBlockMain> root =
            MakeRoot({"i"}, {loop, NewBreak(loop), NewContinue(loop), NewLogText("after")});
        CLogWatch log;
        root->ExecuteOn(object.Get());
        EXPECT_EQ(log.Since(), std::string(kOutside) + kOutside + "after\r\n");
        EXPECT_EQ(loop->m_Stop, 0u);
        EXPECT_EQ(Global(*root, "i"), 3);
    }
    {
        CLogWatch log;
        const TNodRef<CMwCmdBlockMain> root =
            MakeRoot({}, {NewFor("nowhere", NewInt(1), NewInt(3), NewBlock({NewLogText("pass")})),
                          NewLogText("after")});
        EXPECT_EQ(log.Since(), "Script Warning : Unknown variable \"nowhere\"\r\n");
        root->ExecuteOn(object.Get());
        EXPECT_EQ(Lines(log.Since()), Strings{"after"});
    }
    for (bool whileLoop : {true, false}) {
        CMwCmdLoop* loop =
            whileLoop ? static_cast<CMwCmdLoop*>(NewWhile(NewBool(1), NewBlock({Increment("i")})))
                      : NewFor("k", NewInt(0), NewInt(0x7FFFFFFF), NewBlock({Increment("i")}));
        const TNodRef<CMwCmdBlockMain> root = MakeRoot({"i", "k"}, {loop});
        script::SetStepBudget(50);
        root->ExecuteOn(object.Get());
        script::SetStepBudget(0);
        // The budget stopped the loop's run, whose stop flag went with it.
        EXPECT_EQ(loop->m_Stop, 0u);
        EXPECT_GT(Global(*root, "i"), 10);
        EXPECT_LT(Global(*root, "i"), 50);
        EXPECT_EQ(loop->m_Block->GetFrameCount(), 1u);
    }
}

// Every class's sample, and a program whose Break and Continue name the loop around them, load
// back as the same trees in both encodings; the loaded program runs as the one built.
TEST_F(ScriptControl, RoundTrips) {
    ExpectSamplesRoundTrip(ScriptControlClassIds(), NewSampleControl);
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    auto* loop = new CMwCmdWhile;
    loop->Set(Less("i", 9),
              NewBlock({Increment("i"), NewIf(Equal("i", 2), NewBlock({NewContinue(loop)})),
                        NewIf(Equal("i", 5), NewBlock({NewBreak(loop)})),
                        LogValue("i", NewNumIdent("i"))}));
    const TNodRef<CMwCmdBlockMain> root = MakeRoot({"i"}, {loop, NewLogText("end")});
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        const TNodRef<CMwNod> loaded = ScriptLoadImage(ScriptSaveImage(root.Get(), true, text));
        auto* copy = ScriptNodAs<CMwCmdBlockMain>(loaded);
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(ScriptSameTrees(root.Get(), copy, true));
        auto* copyLoop = static_cast<CMwCmdWhile*>(copy->m_Cmds.m_Items[0]);
        EXPECT_EQ(copyLoop->m_Block->m_Loop, copyLoop);
        EXPECT_EQ(copyLoop->GetDependantCount(), 2u);
        copy->Bind(nullptr);
        CLogWatch log;
        copy->ExecuteOn(object.Get());
        EXPECT_EQ(Lines(log.Since()), (Strings{"i1", "i3", "i4", "end"}));
    }
}

// What a load refuses: children missing or of the wrong class or kind, a missing chunk, case ids
// and cases of different counts, a Break or Continue without a loop or naming something else.
TEST_F(ScriptControl, InvalidData) {
    using W = CScriptFixtureWriter;
    const auto boolNode = [](W& w) {
        w.NewNod(CMwCmdExpBool::s_ClassId).Chunk(CMwCmdExpBool::s_Chunk).Bool(1).End();
    };
    const auto intNode = [](W& w) {
        w.NewNod(CMwCmdExpNum::s_ClassId).Chunk(CMwCmdExpNum::s_Chunk).U32(0).Int(1).End();
    };
    const auto stringNode = [](W& w) {
        w.NewNod(CMwCmdExpString::s_ClassId).Chunk(CMwCmdExpString::s_Chunk).String("x").End();
    };
    const auto enumNode = [](W& w) {
        w.NewNod(CMwCmdExpEnum::s_ClassId).Chunk(CMwCmdExpEnum::s_Chunk).U32(0);
        w.U32(CScriptTestObject::s_ModeMemberId).End();
    };
    const auto blockNode = [](W& w) { w.NewNod(CMwCmdBlock::s_ClassId).End(); };
    const auto castNode = [](W& w) {
        w.NewNod(CMwCmdBlockCast::s_ClassId).Chunk(CMwCmdBlockCast::s_Chunk).String("t");
        w.Hex(CScriptTestObject::s_ClassId).End();
    };
    struct SCase {
        const char* What;
        u32 ClassId;
        std::function<void(W&)> Body;
    };
    const SCase cases[] = {
        {"an If on a Num", CMwCmdIf::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdIf::s_Chunk);
             intNode(w);
             blockNode(w);
             w.NullRef();
         }},
        {"an If without if block", CMwCmdIf::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdIf::s_Chunk);
             boolNode(w);
             w.NullRef();
             blockNode(w);
         }},
        {"an If without its chunk", CMwCmdIf::s_ClassId, [](W&) {}},
        {"a While on a Num", CMwCmdWhile::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdWhile::s_Chunk);
             intNode(w);
             blockNode(w);
         }},
        {"a While without block", CMwCmdWhile::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdWhile::s_Chunk);
             boolNode(w);
             w.NullRef();
         }},
        {"a While whose block is a statement", CMwCmdWhile::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdWhile::s_Chunk);
             boolNode(w);
             intNode(w);
         }},
        {"a For from a String", CMwCmdFor::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdFor::s_Chunk).String("k");
             stringNode(w);
             intNode(w);
             blockNode(w);
         }},
        {"a For without block", CMwCmdFor::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdFor::s_Chunk).String("k");
             intNode(w);
             intNode(w);
             w.NullRef();
         }},
        {"a Switch on a Bool", CMwCmdSwitch::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdSwitch::s_Chunk);
             boolNode(w);
             w.U32(0).NullRef();
         }},
        {"a Switch case that is not a block", CMwCmdSwitch::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdSwitch::s_Chunk);
             enumNode(w);
             w.U32(2).NullRef();
             stringNode(w);
             w.NullRef();
         }},
        {"a Switch default that is not a block", CMwCmdSwitch::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdSwitch::s_Chunk);
             enumNode(w);
             w.U32(0);
             intNode(w);
         }},
        {"a SwitchType case that is a plain block", CMwCmdSwitchType::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdSwitchType::s_Chunk).String("o").U32(1).Hex(0x01001000).U32(1);
             blockNode(w);
             w.NullRef();
         }},
        {"more ids than cases", CMwCmdSwitchType::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdSwitchType::s_Chunk).String("o").U32(2).Hex(0x01001000);
             w.Hex(0x01001000).U32(1);
             castNode(w);
             w.NullRef();
         }},
        {"more cases than ids", CMwCmdSwitchType::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdSwitchType::s_Chunk).String("o").U32(0).U32(1);
             castNode(w);
             w.NullRef();
         }},
        {"a Break without loop", CMwCmdBreak::s_ClassId,
         [](W& w) { w.Chunk(CMwCmdBreak::s_Chunk).NullRef(); }},
        {"a Break without its chunk", CMwCmdBreak::s_ClassId, [](W&) {}},
        {"a Break of an If", CMwCmdBreak::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdBreak::s_Chunk).NewNod(CMwCmdIf::s_ClassId).Chunk(CMwCmdIf::s_Chunk);
             boolNode(w);
             blockNode(w);
             w.NullRef().End();
         }},
        {"a Continue of a block", CMwCmdContinue::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdContinue::s_Chunk);
             blockNode(w);
         }},
        {"a Sleep of a Bool", CMwCmdSleep::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdSleep::s_Chunk);
             boolNode(w);
         }},
        {"a Wait on a Num", CMwCmdWait::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdWait::s_Chunk);
             intNode(w);
         }},
        {"a Log of a Num", CMwCmdLog::s_ClassId,
         [&](W& w) {
             w.Chunk(CMwCmdLog::s_Chunk);
             intNode(w);
         }},
        {"a Log without text", CMwCmdLog::s_ClassId,
         [](W& w) { w.Chunk(CMwCmdLog::s_Chunk).NullRef(); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.What);
        for (bool text : {false, true}) {
            SCOPED_TRACE(text);
            W w(text);
            c.Body(w);
            w.End();
            ExpectScriptLoadRefused(w.Image(c.ClassId, true),
                                    ScriptInvalidDataLine(c.ClassId, c.ClassId));
        }
    }
}

// A program of nested loops against a twin written in python3 from the same rules: For a from 1
// to m where the body lowers m (max read before every pass after the first), an inner For
// counting down from a to 1, 32-bit Int arithmetic that wraps, a While with a Continue and a
// Break in Ifs of its body, and a Switch over an enumeration of a % 4 with a null case (the
// default) and a value past the cases. The Log lines and the final variables agree.
TEST_F(ScriptControl, LoopsAgreeWithPython) {
    CTempFolder folder;
    const std::string script = R"(import sys
def wrap(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= (1 << 31) else x
m, s, t = int(sys.argv[1]), 1, 0
a = 1
while True:
    b = a
    up = a < 1
    while True:
        s = wrap(wrap(s * 31) + a * b)
        b += 1 if up else -1
        if (b > 1) if up else (b < 1):
            break
    t = 0
    while t < 10:
        t += 1
        if t == 3:
            continue
        if t > 7:
            break
        s = wrap(wrap(s * 7) + t)
    r = a - (a // 4) * 4
    print({0: "zero", 2: "two"}.get(r, "other"))
    m -= 1
    a += 1
    if a > m:
        break
print(s, t, m, a - 1)
)";
    std::istringstream answers(RunPython(folder, script, "9"));
    Strings expected;
    for (std::string line; std::getline(answers, line);)
        expected.push_back(line);
    ASSERT_EQ(expected.size(), 6u);
    std::istringstream last(expected.back());
    expected.pop_back();
    i64 s = 0, t = 0, m = 0, a = 0;
    last >> s >> t >> m >> a;

    auto* loop = new CMwCmdWhile;
    loop->Set(
        Less("t", 10),
        NewBlock({Increment("t"), NewIf(Equal("t", 3), NewBlock({NewContinue(loop)})),
                  NewIf(NewBinary<CMwCmdExpSup>(NewNumIdent("t"), NewInt(7)),
                        NewBlock({NewBreak(loop)})),
                  NewAffectIdentNum("s", Plus(NewBinary<CMwCmdExpMult>(NewNumIdent("s"), NewInt(7)),
                                              NewNumIdent("t")))}));
    auto* mode = NewUnary<CMwCmdExpEnumCastedNum>(NewBinary<CMwCmdExpSub>(
        NewNumIdent("a"),
        NewBinary<CMwCmdExpMult>(NewBinary<CMwCmdExpDiv>(NewNumIdent("a"), NewInt(4)), NewInt(4))));
    mode->SetEnumMemberId(CScriptTestObject::s_ModeMemberId);
    CMwCmdBlock* outer = NewBlock(
        {NewFor(
             "b", NewNumIdent("a"), NewInt(1),
             NewBlock({NewAffectIdentNum(
                          "s", Plus(NewBinary<CMwCmdExpMult>(NewNumIdent("s"), NewInt(31)),
                                    NewBinary<CMwCmdExpMult>(NewNumIdent("a"), NewNumIdent("b"))))},
                      {}, {{"b", BlockVariable_Int}})),
         NewAffectIdentNum("t", NewInt(0)), loop,
         NewSwitch(mode, {NewBlock({NewLogText("zero")}), nullptr, NewBlock({NewLogText("two")})},
                   NewBlock({NewLogText("other")})),
         Increment("m", -1)});
    const TNodRef<CMwCmdBlockMain> root = MakeRoot(
        {"m", "s", "t", "a"}, {NewAffectIdentNum("m", NewInt(9)), NewAffectIdentNum("s", NewInt(1)),
                               NewFor("a", NewInt(1), NewNumIdent("m"), outer)});
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    CLogWatch log;
    root->ExecuteOn(object.Get());
    EXPECT_EQ(Lines(log.Since()), expected);
    EXPECT_EQ(Global(*root, "s"), s);
    EXPECT_EQ(Global(*root, "t"), t);
    EXPECT_EQ(Global(*root, "m"), m);
    EXPECT_EQ(Global(*root, "a"), a);
}

// The control root of the fuzz corpora runs through the fake host as written: Sleeps in a For in a
// While in an If, a Continue, a Switch to its default, a SwitchType to its cast block, two Waits
// already true.
TEST_F(ScriptControl, ControlRootSampleRuns) {
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    const TNodRef<CMwCmdBlockMain> root = MakeControlRootTree();
    root->Bind(nullptr);
    CLogWatch log;
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    for (u32 i = 0; i < 10 && root->GetCallFrameCount() != 0; ++i)
        host.Advance(1);
    EXPECT_EQ(root->GetCallFrameCount(), 0u);
    EXPECT_EQ(Lines(log.Since()),
              (Strings{"k1", "after", "k2", "k1", "after", "k2", "other", "object", "end"}));
    EXPECT_EQ(Global(*root, "i"), 2);
}

} // namespace
