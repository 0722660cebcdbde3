// The script root at run time: executions on objects, suspension into call frames and their
// continuation by the tick in command buffer 13, driven by a fake time host.
#include "script/block/MwCmdBlockMain.h"

#include "core/nod/MwCmd.h"
#include "core/nod/MwMemberPath.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpFunction.h"
#include "script/expression/MwCmdExpNum.h"
#include "script/expression/MwCmdExpStringOps.h"
#include "script/statement/MwCmdProc.h"
#include "script/statement/MwCmdReturn.h"
#include "script/var/MwCmdScriptVar.h"
#include "tests/script/ScriptTestSupport.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptSamples.h"
#include "tests/script/support/ScriptStatements.h"
#include "tests/script/support/ScriptTimeHost.h"

#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace {

class MwCmdBlockMain : public CScriptFixture {};

// A root running a, a Sleep of `ms` (tag b), then c, on test objects.
TNodRef<CMwCmdBlockMain> MakeSleeper(u32 ms) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    root->AddCmd(NewTestCmd(0));
    root->AddCmd(NewTestCmd(1, CScriptTestCmd::Action_Sleep, ms));
    root->AddCmd(NewTestCmd(2));
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    return root;
}

bool TickInstalled(CMwCmdBlockMain& root) {
    return root.GetFastCall() && (root.GetFastCall()->m_State & CMwCmd::s_Installed);
}

// An execution sleeps into its call frame with the root idle; the tick continues it once the
// unsigned difference of the script time reaches the duration, also across a wrap of the time,
// and goes away when nothing sleeps. A Sleep of 0 is due at the first tick.
TEST_F(MwCmdBlockMain, SleepIsContinuedWhenDue) {
    struct SCase {
        u32 Start, Duration, NotYet, Due;
    };
    const SCase cases[] = {
        {1000, 100, 1099, 1100},
        {0xFFFFFF00u, 0x200, 0xFF, 0x100},
        {0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0},
        {5, 0, 5, 5},
    };
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Start);
        ScriptTestTrace().clear();
        const TNodRef<CMwCmdBlockMain> root = MakeSleeper(c.Duration);
        host.SetTime(c.Start);
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(ScriptTestTrace(), "ab");
        EXPECT_EQ(root->m_Bits & CMwCmdBlock::s_Suspended, 0u);
        ASSERT_EQ(root->GetCallFrameCount(), 1u);
        EXPECT_EQ(root->GetCallFrame(0).m_Sleeping, 1u);
        EXPECT_EQ(root->GetCallFrame(0).m_Start, c.Start);
        EXPECT_TRUE(TickInstalled(*root));
        if (c.Duration != 0) {
            host.SetTime(c.NotYet);
            host.Tick();
            EXPECT_EQ(ScriptTestTrace(), "ab");
        }
        host.SetTime(c.Due);
        host.Tick();
        EXPECT_EQ(ScriptTestTrace(), "abc");
        EXPECT_EQ(root->GetCallFrameCount(), 0u);
        EXPECT_EQ(root->GetFastCall(), nullptr);
    }
}

// A second execution while one sleeps gets a fresh block frame and call frame; each continues
// on its own object, in the order they fall due, and the next Sleep makes a new tick.
TEST_F(MwCmdBlockMain, SuspendedExecutionsContinueOnTheirOwnObjects) {
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> first(new CScriptTestObject), second(new CScriptTestObject);
    const TNodRef<CMwCmdBlockMain> root = MakeSleeper(100);
    host.SetTime(0);
    root->ExecuteOn(first.Get());
    host.SetTime(50);
    root->ExecuteOn(second.Get());
    EXPECT_EQ(ScriptTestTrace(), "abab");
    ASSERT_EQ(root->GetCallFrameCount(), 2u);
    EXPECT_EQ(root->GetFrameCount(), 3u);
    EXPECT_EQ(root->GetCallFrame(0).m_Object, first.Get());
    EXPECT_EQ(root->GetCallFrame(1).m_Object, second.Get());
    EXPECT_EQ(first->GetDependantCount(), 1u);
    const CMwCmdFastCall* tick = root->GetFastCall();

    host.SetTime(100);
    host.Tick();
    EXPECT_EQ(ScriptTestTrace(), "ababc");
    EXPECT_EQ(root->GetThis(), first.Get());
    ASSERT_EQ(root->GetCallFrameCount(), 1u);
    EXPECT_EQ(root->GetCallFrame(0).m_Object, second.Get());
    EXPECT_EQ(first->GetDependantCount(), 0u);
    EXPECT_EQ(root->GetFastCall(), tick);

    // A third execution starts and ends on the first object meanwhile: the sleeping one still
    // continues on its own.
    host.SetTime(120);
    root->ExecuteOn(first.Get());
    host.SetTime(150);
    host.Tick();
    EXPECT_EQ(ScriptTestTrace(), "ababcabc");
    EXPECT_EQ(root->GetThis(), second.Get());
    host.SetTime(220);
    host.Tick();
    EXPECT_EQ(ScriptTestTrace(), "ababcabcc");
    EXPECT_EQ(root->GetCallFrameCount(), 0u);
    EXPECT_EQ(root->GetFrameCount(), 1u);
    EXPECT_EQ(root->GetFastCall(), nullptr);
    EXPECT_EQ(second->GetDependantCount(), 0u);

    root->ExecuteOn(first.Get());
    EXPECT_TRUE(TickInstalled(*root));
}

// The object of a sleeping execution destroyed: the call frame forgets it and the execution
// still continues; a root destroyed with its tick installed leaves the buffer safe.
TEST_F(MwCmdBlockMain, ObjectAndRootGoneWhileSleeping) {
    CScriptTimeHost host;
    TNodRef<CScriptTestObject> object(new CScriptTestObject);
    const TNodRef<CMwCmdBlockMain> root = MakeSleeper(10);
    root->ExecuteOn(object.Get());
    object.Reset();
    ASSERT_EQ(root->GetCallFrameCount(), 1u);
    EXPECT_EQ(root->GetCallFrame(0).m_Object, nullptr);
    EXPECT_EQ(root->GetThis(), nullptr);
    host.Advance(10);
    EXPECT_EQ(ScriptTestTrace(), "abc");

    const TNodRef<CScriptTestObject> kept(new CScriptTestObject);
    TNodRef<CMwCmdBlockMain> doomed = MakeSleeper(10);
    doomed->ExecuteOn(kept.Get());
    EXPECT_TRUE(TickInstalled(*doomed));
    doomed.Reset();
    EXPECT_EQ(kept->GetDependantCount(), 0u);
    host.Advance(10);
    host.Advance(10);
}

// The root finds the executions on an object through its index of objects: it is a dependant of
// each object once, however many executions sleep on it, and an object that goes (destroyed, or
// released to zero) is forgotten by its own executions only; each execution then continues, and
// once all have ended the root depends on no object.
TEST_F(MwCmdBlockMain, ObjectsGoingAreFoundThroughTheIndex) {
    CScriptTimeHost host;
    host.SetTime(0);
    const TNodRef<CMwCmdBlockMain> root = MakeSleeper(10);
    TNodRef<CScriptTestObject> objects[3] = {TNodRef<CScriptTestObject>(new CScriptTestObject),
                                             TNodRef<CScriptTestObject>(new CScriptTestObject),
                                             TNodRef<CScriptTestObject>(new CScriptTestObject)};
    // Executions on objects 0, 1, 2, 0, 1, 0, interleaved.
    const u32 order[] = {0, 1, 2, 0, 1, 0};
    for (u32 index : order)
        ASSERT_EQ(root->ExecuteOn(objects[index].Get()), 1u);
    ASSERT_EQ(root->GetCallFrameCount(), 6u);
    for (const TNodRef<CScriptTestObject>& object : objects)
        EXPECT_EQ(object->GetDependantCount(), 1u);

    // Object 0 released to zero (the root lets it be deleted), object 1 destroyed outright.
    CScriptTestObject* second = objects[1].Get();
    second->AddRef();
    objects[0].Reset();
    objects[1].Reset();
    delete second;
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(root->GetCallFrame(i).m_Object, order[i] == 2 ? objects[2].Get() : nullptr) << i;
    EXPECT_EQ(objects[2]->GetDependantCount(), 1u);
    host.Advance(10);
    EXPECT_EQ(ScriptTestTrace(), "abababababab"
                                 "cccccc");
    EXPECT_EQ(root->GetCallFrameCount(), 0u);
    EXPECT_EQ(objects[2]->GetDependantCount(), 0u);
}

// The frame bytes of a refusal line, "Script Warning : Frame of <n> bytes refused, script frames
// would pass <budget> bytes.", when the text is that one line; 0 otherwise.
u64 RefusedFrameBytes(const std::string& text, u64 budget) {
    const std::string head = "Script Warning : Frame of ";
    const std::string tail =
        " bytes refused, script frames would pass " + std::to_string(budget) + " bytes.\r\n";
    if (text.size() <= head.size() + tail.size() || text.rfind(head, 0) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    return std::stoull(text.substr(head.size(), text.size() - head.size() - tail.size()));
}

// Frames are charged where they are made, and executions are counted: a call, an execution or a
// loop's pass whose frame would pass the frame budget is refused with the line (the call does
// nothing, ExecuteOn answers 0, the loop makes no pass), and so is an execution past the bound of
// executions alive. A name stays with its block, not with each frame: a recursion goes as deep
// with a long name as with a short one, and nothing stays charged once it ended, the frames it
// left keeping their variables in a few spares only.
TEST_F(MwCmdBlockMain, FramesAndExecutionsHaveABudget) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    constexpr u64 kBudget = 64 << 10;
    script::SetFrameBudget(kBudget);
    // p () { d := d + 1; p () }, p's frame declaring one Int of the name given; the root calls p.
    const auto recurse = [&](const std::string& name, u64& refused) {
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, true, {{"d", BlockVariable_Int}});
        auto* p = new CMwCmdBlockProcedure;
        DeclareVariables(*p, false, {{name.c_str(), BlockVariable_Int}});
        auto* inner = new CMwCmdProc;
        inner->SetProcedure(p);
        p->AddCmd(NewAffectIdentNum("d", NewBinary<CMwCmdExpAdd>(NewNumIdent("d"), NewInt(1))));
        p->AddCmd(inner);
        root->AddProcedure(p);
        auto* outer = new CMwCmdProc;
        outer->SetProcedure(p);
        root->AddCmd(outer);
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        CLogWatch log;
        const u32 nods = CMwNod::GetLiveNodCount();
        EXPECT_EQ(root->ExecuteOn(object.Get()), 1u);
        refused = RefusedFrameBytes(log.Since(), kBudget);
        EXPECT_NE(refused, 0u) << log.Since();
        EXPECT_EQ(script::FrameBytesAlive(), 0u);
        // The frames the recursion left keep their variables (nods) in two spares only.
        EXPECT_LE(CMwNod::GetLiveNodCount(), nods + CMwCmdBlock::s_SpareFrames);
        return root->FindLocalVariable("d")->GetInt();
    };
    u64 shortFrame = 0, longFrame = 0;
    const i32 depth = recurse("n", shortFrame);
    EXPECT_GT(depth, 20);
    EXPECT_LT(depth, 1000);
    EXPECT_EQ(recurse(std::string(64 << 10, 'n'), longFrame), depth);
    EXPECT_EQ(longFrame, shortFrame);

    // Executions of a Sleep whose frame declares 500 variables, until one is refused.
    const auto wide = [](std::initializer_list<CMwCmdScript*> cmds) {
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        for (u32 i = 0; i < 500; ++i)
            DeclareVariables(*root, false,
                             {{("v" + std::to_string(i)).c_str(), BlockVariable_Int}});
        for (CMwCmdScript* cmd : cmds)
            root->AddCmd(cmd);
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        return root;
    };
    CScriptTimeHost host;
    host.SetTime(0);
    constexpr u64 kWideBudget = 1 << 20;
    script::SetFrameBudget(kWideBudget);
    const TNodRef<CMwCmdBlockMain> sleeper = wide({NewSleep(NewInt(10))});
    u32 started = 0;
    {
        CLogWatch log;
        while (started < 100 && sleeper->ExecuteOn(object.Get()) == 1)
            ++started;
        EXPECT_GT(started, 1u);
        EXPECT_LT(started, 100u);
        EXPECT_EQ(sleeper->GetCallFrameCount(), started);
        EXPECT_NE(RefusedFrameBytes(log.Since(), kWideBudget), 0u) << log.Since();
        EXPECT_LE(script::FrameBytesAlive(), kWideBudget);
    }
    // Past the bound of executions alive, with room for frames.
    script::SetFrameBudget(0);
    script::SetExecutionBound(started + 2);
    {
        CLogWatch log;
        EXPECT_EQ(sleeper->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(sleeper->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(sleeper->ExecuteOn(object.Get()), 0u);
        EXPECT_EQ(log.Since(), "Script Warning : Execution refused, scripts hold " +
                                   std::to_string(started + 2) + " executions already.\r\n");
        EXPECT_EQ(script::ExecutionsAlive(), started + 2);
    }
    host.Advance(10);
    EXPECT_EQ(sleeper->GetCallFrameCount(), 0u);
    EXPECT_EQ(script::ExecutionsAlive(), 0u);

    // A loop whose pass needs a frame of 500 variables makes no pass; the execution goes on.
    script::SetFrameBudget(kBudget);
    TNodRef<CMwCmdBlockMain> looping(new CMwCmdBlockMain);
    auto* body = new CMwCmdBlock;
    for (u32 i = 0; i < 500; ++i)
        DeclareVariables(*body, false, {{("v" + std::to_string(i)).c_str(), BlockVariable_Int}});
    DeclareVariables(*body, false, {{"k", BlockVariable_Int}});
    body->AddCmd(NewTestCmd(0));
    looping->AddCmd(NewFor("k", NewInt(1), NewInt(3), body));
    looping->AddCmd(NewTestCmd(1));
    looping->SetThisClassId(CScriptTestObject::s_ClassId);
    looping->Bind(nullptr);
    ScriptTestTrace().clear();
    CLogWatch log;
    EXPECT_EQ(looping->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(ScriptTestTrace(), "b");
    EXPECT_NE(RefusedFrameBytes(log.Since(), kBudget), 0u) << log.Since();
}

// ExecuteOn refuses a null nod, any nod while the class id is 0, and a nod of another class.
// Without a scheduling core a Sleep suspends and makes no tick; a Sleep with no execution
// changes nothing and says so.
TEST_F(MwCmdBlockMain, RefusalsAndSleepsWithoutHost) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    const TNodRef<CMwCmdBlockMain> root = MakeSleeper(10);
    EXPECT_EQ(root->ExecuteOn(nullptr), 0u);
    const TNodRef<CScriptTestCmd> other(NewTestCmd(9));
    EXPECT_EQ(root->ExecuteOn(other.Get()), 0u);
    const TNodRef<CMwCmdBlockMain> unclassed(new CMwCmdBlockMain);
    EXPECT_EQ(unclassed->ExecuteOn(object.Get()), 0u);
    EXPECT_EQ(ScriptTestTrace(), "");

    EXPECT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(ScriptTestTrace(), "ab");
    EXPECT_EQ(root->GetCallFrameCount(), 1u);
    EXPECT_EQ(root->GetFastCall(), nullptr);

    CLogWatch log;
    const TNodRef<CMwCmdBlockMain> idle(new CMwCmdBlockMain);
    idle->Sleep(5);
    idle->Wait(nullptr);
    EXPECT_EQ(idle->m_Bits, CMwCmdBlock::s_OwnFrame);
    EXPECT_EQ(idle->GetFastCall(), nullptr);
    // A nested block run by itself under a root that runs nothing: one line, no bit set.
    const TNodRef<CMwCmdBlockMain> holder(new CMwCmdBlockMain);
    CMwCmdBlock* nested = NewBlock({NewTestCmd(5, CScriptTestCmd::Action_Sleep, 1)});
    holder->AddCmd(nested);
    holder->Bind(nullptr);
    nested->Run();
    EXPECT_EQ(nested->m_Bits & CMwCmdBlock::s_Suspended, 0u);
    EXPECT_EQ(holder->m_Bits & CMwCmdBlock::s_Suspended, 0u);
    const std::string line = "Script Warning : Sleep or Wait outside an execution, ignored.\r\n";
    EXPECT_EQ(log.Since(), line + line + line);
}

// Procedures are made without an own frame; Return ends the chain at the body, and a function
// keeps the returned expression.
TEST_F(MwCmdBlockMain, ProcedureAndFunctionReturn) {
    const TNodRef<CMwCmdBlock> outer = MakeBlock({});
    const TNodRef<CMwCmdBlockProcedure> procedure(new CMwCmdBlockProcedure);
    const TNodRef<CMwCmdBlockFunction> function(new CMwCmdBlockFunction);
    EXPECT_EQ(procedure->m_Bits & CMwCmdBlock::s_OwnFrame, 0u);
    procedure->Bind(outer.Get());
    function->Bind(outer.Get());
    const TNodRef<CMwCmdExpNum> value(new CMwCmdExpNum);
    procedure->Return(value.Get());
    function->Return(value.Get());
    EXPECT_EQ(procedure->m_Bits & CMwCmdBlock::s_Leave, CMwCmdBlock::s_Leave);
    EXPECT_EQ(function->m_Result, value.Get());
    EXPECT_EQ(outer->m_Bits & CMwCmdBlock::s_Leave, 0u);
}

// A script saved without the release flag keeps its name and class only; loading it logs the
// source text between dashed lines.
TEST_F(MwCmdBlockMain, NonReleaseLoadLogsTheSource) {
    const TNodRef<CMwCmdBlockMain> root = MakeSleeper(10);
    root->m_IdName.SetFromName("Lap");
    const std::string image = ScriptSaveImage(root.Get(), false, false);
    ASSERT_FALSE(image.empty());
    CLogWatch log;
    const TNodRef<CMwNod> loaded = ScriptLoadImage(image);
    ASSERT_TRUE(loaded);
    const std::string dashes(84, '-');
    EXPECT_NE(log.Since().find("Error : script Lap hasn't been archived in release format => \r\n" +
                               dashes + "\r\n\r\n" + dashes + "\r\n"),
              std::string::npos)
        << log.Since();
    auto* read = static_cast<CMwCmdBlockMain*>(loaded.Get());
    EXPECT_EQ(read->m_ThisClassId, CScriptTestObject::s_ClassId);
    EXPECT_EQ(read->m_Cmds.m_Count, 0u);
}

// A release image keeps the statements and runs the same after the load.
TEST_F(MwCmdBlockMain, ReleaseRoundTripRunsTheSame) {
    const TNodRef<CMwCmdBlockMain> root = MakeSleeper(0);
    root->AddProcedure(new CMwCmdBlockFunction);
    root->m_IdName.SetFromName("Lap");
    for (const bool text : {false, true}) {
        const std::string image = ScriptSaveImage(root.Get(), true, text);
        const TNodRef<CMwNod> loaded = ScriptLoadImage(image);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(ScriptSameTrees(root.Get(), loaded.Get(), true));
        auto* read = static_cast<CMwCmdBlockMain*>(loaded.Get());
        ASSERT_EQ(read->m_Procedures.m_Count, 1u);
        EXPECT_EQ(read->Procedure(0)->m_Parent, read);
        ScriptTestTrace().clear();
        const TNodRef<CScriptTestObject> object(new CScriptTestObject);
        EXPECT_EQ(read->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(ScriptTestTrace(), "ab");
    }
}

} // namespace

namespace {

// Writing Execute with a Class argument item runs the script on it and answers success, also
// when the object is refused; Variables cannot be set as a list or an element.
TEST_F(MwCmdBlockMain, ExecuteAndVariablesThroughPaths) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    const TNodRef<CMwCmdBlockMain> root = MakeSleeper(10);
    struct SCase {
        CMwNod* Argument;
        const char* Trace;
    };
    const TNodRef<CScriptTestCmd> other(NewTestCmd(9));
    const SCase cases[] = {{other.Get(), ""}, {object.Get(), "ab"}};
    for (const SCase& c : cases) {
        CMwMemberPath path;
        ASSERT_EQ(path.ParseFromText(CMwCmdBlockMain::s_ClassId, root.Get(), "Execute"), 0u);
        path.Reserve(2);
        // The argument item carries the address of the nod pointer.
        path.PushFront(reinterpret_cast<MwPathValue>(&c.Argument));
        path.m_Kinds[0] = MwPathItem_ArgumentNod;
        path.Reset();
        EXPECT_EQ(root->SetParam(&path, nullptr), u32(MwParam_Ok));
        EXPECT_EQ(ScriptTestTrace(), c.Trace);
    }

    // Items are pushed from the path's first to its last: each push makes the new last item.
    const TNodRef<CMwCmdBlockMain> script = MakeRootTree();
    CMwNod* const first = script->m_ExternVariables.m_Items[0];
    for (const bool element : {false, true}) {
        SCOPED_TRACE(element);
        CMwMemberPath path(2);
        path.PushFront(reinterpret_cast<MwPathValue>(
            CMwClassRegistry::GetMemberInfo(CMwCmdBlockMain::s_VariablesMemberId)));
        path.m_Kinds[0] = MwPathItem_Member;
        if (element) {
            path.PushFront(0);
            path.m_Kinds[0] = MwPathItem_Index;
            // The path is sound: it reads the element.
            path.Reset();
            CMwParamValue read;
            ASSERT_EQ(script->GetParam(&path, &read), u32(MwParam_Ok));
            EXPECT_EQ(read.Value, first);
        }
        path.Reset();
        CMwCmdScriptVar* nod = script->Extern(1);
        EXPECT_EQ(script->SetParam(&path, &nod), u32(MwParam_NotFound));
        EXPECT_EQ(script->m_ExternVariables.m_Count, 9u);
        EXPECT_EQ(script->m_ExternVariables.m_Items[0], first);
        EXPECT_EQ(first->GetRefCount(), 1u);
    }
}

} // namespace

namespace {

// An extern is attached to the variable its declaring statement names; each execution runs the
// initialiser unless the variable was set from outside (through "Variables.0.Int"), and a release
// image keeps the attachment.
TEST_F(MwCmdBlockMain, ExternInitialisedUnlessSetFromOutside) {
    const TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    DeclareVariables(*root, true, {{"speed", BlockVariable_Int}});
    auto* holder = new CMwCmdBlockProcedure;
    CMwCmdAffectIdentNum* declaration = NewAffectIdentNum("speed", NewInt(7));
    holder->AddCmd(declaration);
    root->AddProcedure(holder);
    root->AddExtern(declaration, new CMwCmdScriptVarInt);
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);

    CMwCmdScriptVar* variable = root->Extern(0);
    ASSERT_NE(variable->m_Variable, nullptr);
    EXPECT_EQ(variable->m_Variable, root->FindLocalVariable("speed"));
    root->ExecuteOn(object.Get());
    EXPECT_EQ(root->FindLocalVariable("speed")->GetInt(), 7);

    CMwMemberPath path;
    ASSERT_EQ(path.ParseFromText(CMwCmdBlockMain::s_ClassId, root.Get(), "Variables.0.Int"), 0u);
    const i32 value = 3;
    EXPECT_EQ(root->SetParam(&path, &value), u32(MwParam_Ok));
    root->ExecuteOn(object.Get());
    EXPECT_EQ(root->FindLocalVariable("speed")->GetInt(), 3);

    const TNodRef<CMwNod> loaded = ScriptLoadImage(ScriptSaveImage(root.Get(), true, false));
    ASSERT_TRUE(loaded);
    auto* read = static_cast<CMwCmdBlockMain*>(loaded.Get());
    ASSERT_EQ(read->m_ExternVariables.m_Count, 1u);
    EXPECT_EQ(read->Extern(0)->m_Variable, read->FindLocalVariable("speed"));
    EXPECT_EQ(read->m_Declarations.m_Items[0]->m_Parent, read->m_Procedures.m_Items[0]);
}

} // namespace

namespace {

// A test statement that, run, also calls its hook once.
class CHookCmd : public CScriptTestCmd {
public:
    void Run() override {
        CScriptTestCmd::Run();
        if (std::function<void()> hook = std::move(m_Hook)) {
            m_Hook = nullptr;
            hook();
        }
    }
    std::function<void()> m_Hook;
};

// The due flags of a table of (start, now, duration), checked against python3's unsigned 32-bit
// arithmetic: the execution continues at the tick exactly when (now - start) mod 2^32 reaches
// the duration.
TEST_F(MwCmdBlockMain, DueFlagsMatchUnsignedArithmetic) {
    struct SRow {
        u32 Start, Now, Duration;
    };
    const SRow rows[] = {
        {0, 0, 0},
        {0, 99, 100},
        {0, 100, 100},
        {1000, 999, 0},
        {1000, 999, 1},
        {0xFFFFFFF0u, 0x0Fu, 0x1F},
        {0xFFFFFFF0u, 0x0Fu, 0x20},
        {0xFFFFFFF0u, 0x10u, 0x20},
        {0x80000000u, 0, 0x80000000u},
        {0x80000001u, 0, 0x80000000u},
        {5, 4, 0xFFFFFFFFu},
        {6, 4, 0xFFFFFFFFu},
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    std::ostringstream args;
    for (const SRow& row : rows)
        args << ' ' << row.Start << ' ' << row.Now << ' ' << row.Duration;
    CTempFolder folder;
    const std::string script = R"(import sys
words = [int(w) for w in sys.argv[1:]]
for start, now, duration in zip(words[0::3], words[1::3], words[2::3]):
    print(1 if (now - start) % 2**32 >= duration else 0)
)";
    std::istringstream answers(RunPython(folder, script, args.str()));
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const SRow& row : rows) {
        SCOPED_TRACE(testing::Message() << row.Start << " " << row.Now << " " << row.Duration);
        int due = -1;
        answers >> due;
        ASSERT_TRUE(due == 0 || due == 1);
        ScriptTestTrace().clear();
        const TNodRef<CMwCmdBlockMain> root = MakeSleeper(row.Duration);
        host.SetTime(row.Start);
        root->ExecuteOn(object.Get());
        host.SetTime(row.Now);
        host.Tick();
        EXPECT_EQ(ScriptTestTrace(), due ? "abc" : "ab");
        EXPECT_EQ(root->GetCallFrameCount(), due ? 0u : 1u);
    }
}

// A Wait holds its condition until a tick finds it true and continues there, letting go of it;
// a Wait without a condition continues at the next tick, whatever an earlier Sleep of the frame
// left behind (here the clock was set back).
TEST_F(MwCmdBlockMain, WaitContinuesWhenItsConditionHolds) {
    CScriptTimeHost host;
    const TNodRef<CMwCmdExpBool> condition(NewBool(0));
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    const TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    CScriptTestCmd* wait = NewTestCmd(1, CScriptTestCmd::Action_Wait);
    wait->m_Condition = condition.Get();
    for (CMwCmdScript* cmd :
         {static_cast<CMwCmdScript*>(NewTestCmd(0)), static_cast<CMwCmdScript*>(wait),
          static_cast<CMwCmdScript*>(NewTestCmd(2, CScriptTestCmd::Action_Sleep, 1000)),
          static_cast<CMwCmdScript*>(NewTestCmd(3, CScriptTestCmd::Action_Wait)),
          static_cast<CMwCmdScript*>(NewTestCmd(4))})
        root->AddCmd(cmd);
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);

    host.SetTime(0);
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(ScriptTestTrace(), "ab");
    ASSERT_EQ(root->GetCallFrameCount(), 1u);
    EXPECT_EQ(root->GetCallFrame(0).m_WaitCondition, condition.Get());
    EXPECT_EQ(condition->GetRefCount(), 2u);
    host.Advance(5000);
    EXPECT_EQ(ScriptTestTrace(), "ab");
    condition->m_Value = 1;
    host.Tick();
    EXPECT_EQ(ScriptTestTrace(), "abc");
    EXPECT_EQ(root->GetCallFrame(0).m_WaitCondition, nullptr);
    EXPECT_EQ(condition->GetRefCount(), 1u);

    host.Advance(1000);
    EXPECT_EQ(ScriptTestTrace(), "abcd");
    host.SetTime(5500);
    host.Tick();
    EXPECT_EQ(ScriptTestTrace(), "abcde");
    EXPECT_EQ(root->GetCallFrameCount(), 0u);
    EXPECT_EQ(root->GetFastCall(), nullptr);
}

// What a continued execution runs may let the root go and start executions elsewhere: the root
// stays until its tick ends, then goes with its tick, and a tick another root installs meanwhile
// runs at the next turn.
TEST_F(MwCmdBlockMain, TickSurvivesWhatItRuns) {
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    const TNodRef<CMwCmdBlockMain> other = MakeSleeper(5);
    auto* hook = new CHookCmd;
    hook->m_Tag = 23;
    hook->m_Hook = [&] {
        other->ExecuteOn(object.Get());
        root.Reset();
    };
    root->AddCmd(NewTestCmd(0));
    root->AddCmd(NewTestCmd(1, CScriptTestCmd::Action_Sleep, 10));
    root->AddCmd(hook);
    root->AddCmd(NewTestCmd(1, CScriptTestCmd::Action_Sleep, 10));
    root->AddCmd(NewTestCmd(2));
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    const u32 live = CMwNod::GetLiveNodCount();
    root->ExecuteOn(object.Get());
    host.Advance(10);
    EXPECT_EQ(ScriptTestTrace(), "abxabb");
    EXPECT_FALSE(root);
    EXPECT_LT(CMwNod::GetLiveNodCount(), live);
    EXPECT_EQ(object->GetDependantCount(), 1u);
    host.Advance(5);
    EXPECT_EQ(ScriptTestTrace(), "abxabbc");
    EXPECT_EQ(object->GetDependantCount(), 0u);
}

// The nods commands create during an execution are held until it ends, also across a Sleep;
// created with no execution running, the root keeps them until it goes. The procedures receive
// the object the root is given: a node of a procedure body that keeps it has it.
TEST_F(MwCmdBlockMain, CreatedNodsAndTheProceduresObject) {
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject), made(new CScriptTestObject),
        loose(new CScriptTestObject);
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    auto* hook = new CHookCmd;
    hook->m_Hook = [&] { root->AddCreatedNod(made.Get()); };
    root->AddCmd(hook);
    root->AddCmd(NewTestCmd(1, CScriptTestCmd::Action_Sleep, 10));
    root->AddCmd(NewTestCmd(2));
    auto* procedure = new CMwCmdBlockProcedure;
    CMwCmdExpClassThis* self = NewClassThis(CScriptTestObject::s_ClassId);
    procedure->AddCmd(self);
    root->AddProcedure(procedure);
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);

    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(self->m_This, object.Get());
    ASSERT_EQ(root->GetCallFrameCount(), 1u);
    ASSERT_EQ(root->GetCallFrame(0).m_CreatedNods.m_Count, 1u);
    EXPECT_EQ(made->GetRefCount(), 2u);
    host.Advance(10);
    EXPECT_EQ(ScriptTestTrace(), "abc");
    EXPECT_EQ(made->GetRefCount(), 1u);

    root->AddCreatedNod(loose.Get());
    EXPECT_EQ(loose->GetRefCount(), 2u);
    root->SetThis(nullptr);
    EXPECT_EQ(self->m_This, nullptr);
    root.Reset();
    EXPECT_EQ(loose->GetRefCount(), 1u);
}

// A statement of a running execution executes the script again on another object: the new
// execution gets frames of its own, and when it ends or suspends the running one goes on where it
// was, on its own object, and can still suspend.
TEST_F(MwCmdBlockMain, ExecutionStartedByARunningOne) {
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends);
        ScriptTestTrace().clear();
        CScriptTimeHost host;
        const TNodRef<CScriptTestObject> first(new CScriptTestObject),
            second(new CScriptTestObject);
        const TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        CScriptTestCmd* sleeps[] = {NewTestCmd(1, CScriptTestCmd::Action_Sleep, 10),
                                    NewTestCmd(3, CScriptTestCmd::Action_Sleep, 10)};
        auto* hook = new CHookCmd;
        hook->m_Tag = 23;
        hook->m_Hook = [&] {
            for (CScriptTestCmd* cmd : sleeps)
                cmd->m_Action = ends ? CScriptTestCmd::Action_None : CScriptTestCmd::Action_Sleep;
            EXPECT_EQ(root->ExecuteOn(second.Get()), 1u);
            for (CScriptTestCmd* cmd : sleeps)
                cmd->m_Action = CScriptTestCmd::Action_Sleep;
        };
        for (CMwCmdScript* cmd :
             {static_cast<CMwCmdScript*>(NewTestCmd(0)), static_cast<CMwCmdScript*>(sleeps[0]),
              static_cast<CMwCmdScript*>(hook), static_cast<CMwCmdScript*>(NewTestCmd(2)),
              static_cast<CMwCmdScript*>(sleeps[1]), static_cast<CMwCmdScript*>(NewTestCmd(4))})
            root->AddCmd(cmd);
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);

        CLogWatch log;
        root->ExecuteOn(first.Get());
        host.Advance(10);
        EXPECT_EQ(ScriptTestTrace(), ends ? "abxabxcdecd" : "abxabcd");
        EXPECT_EQ(root->GetThis(), first.Get());
        ASSERT_EQ(root->GetCallFrameCount(), ends ? 1u : 2u);
        EXPECT_EQ(root->GetCallFrame(root->GetCallFrameCount() - 1).m_Object, first.Get());
        EXPECT_EQ(root->GetCallFrame(root->GetCallFrameCount() - 1).m_Sleeping, 1u);
        EXPECT_EQ(root->GetFrameCount(), root->GetCallFrameCount() + 1);
        if (!ends) {
            EXPECT_EQ(root->GetCallFrame(0).m_Object, second.Get());
        }
        // Each goes on after its own Sleep: the new one first, the running one at the next tick.
        for (u32 i = 0; i < 4 && root->GetCallFrameCount() != 0; ++i)
            host.Advance(10);
        EXPECT_EQ(root->GetCallFrameCount(), 0u);
        EXPECT_EQ(ScriptTestTrace(), ends ? "abxabxcdecde" : "abxabcdxcdee");
        EXPECT_EQ(log.Since(), "");
        EXPECT_EQ(first->GetDependantCount() + second->GetDependantCount(), 0u);
    }
}

// Log of the text followed by the value's text.
CMwCmdLog* LogWith(const char* text, CMwCmdExp* value) {
    return NewLog(NewBinary<CMwCmdExpStringConcat>(NewString(text), value));
}

// The lines the script logged, without their "\r\n", each execution's apart: execution `me` wrote
// the lines ending in its number (the last character).
std::map<char, std::vector<std::string>> LinesByExecution(const std::string& text) {
    std::map<char, std::vector<std::string>> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end - at);
        lines[line.back()].push_back(line);
        at = end + 2;
    }
    return lines;
}

// Three executions suspended at once inside one nested block (and inside a For in one): each
// pushed a frame of its own there, and each goes on in its own frame, so each writes its own
// lines in order, once, and every block ends with its idle frame only. The executions start 100 ms
// apart and sleep 150 ms twice.
TEST_F(MwCmdBlockMain, ExecutionsSuspendedInOneNestedBlockKeepApart) {
    using Body = std::function<CMwCmdBlock*()>;
    const auto sleep = [] { return NewSleep(NewInt(150)); };
    const auto me = [] { return NewNumIdent("me"); };
    struct SCase {
        const char* Name;
        Body Block;
        std::vector<std::string> Lines; // of execution 1
    };
    const SCase cases[] = {
        {"a nested block",
         [&] {
             return NewBlock(
                 {LogWith("a", me()), sleep(), LogWith("b", me()), sleep(), LogWith("c", me())});
         },
         {"a1", "b1", "c1", "end1"}},
        {"a For in a nested block",
         [&] {
             return NewBlock({NewFor("k", NewInt(1), NewInt(2),
                                     NewBlock({LogWith("a", me()), sleep(), LogWith("b", me())}, {},
                                              {{"k", BlockVariable_Int}}))});
         },
         {"a1", "b1", "a1", "b1", "end1"}},
    };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CScriptTimeHost host;
        host.SetTime(0);
        // n = n + 1; me = n; If (true) { <block> }; Log ("end" + me), me a frame variable.
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, true, {{"n", BlockVariable_Int}});
        DeclareVariables(*root, false, {{"me", BlockVariable_Int}});
        root->AddCmd(NewAffectIdentNum("n", NewBinary<CMwCmdExpAdd>(NewNumIdent("n"), NewInt(1))));
        root->AddCmd(NewAffectIdentNum("me", NewNumIdent("n")));
        CMwCmdBlock* nested = c.Block();
        root->AddCmd(NewIf(NewBool(1), NewBlock({nested})));
        root->AddCmd(LogWith("end", me()));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        CLogWatch log;
        for (u32 start = 0; start < 3; ++start) {
            ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
            host.Advance(100);
        }
        for (u32 i = 0; i < 20 && root->GetCallFrameCount() != 0; ++i)
            host.Advance(100);
        EXPECT_EQ(root->GetCallFrameCount(), 0u);
        const auto lines = LinesByExecution(log.Since());
        ASSERT_EQ(lines.size(), 3u) << log.Since();
        for (const char execution : {'1', '2', '3'}) {
            std::vector<std::string> expected = c.Lines;
            for (std::string& line : expected)
                line.back() = execution;
            EXPECT_EQ(lines.at(execution), expected) << execution;
        }
        EXPECT_EQ(nested->GetFrameCount(), 1u);
        EXPECT_EQ(nested->m_Bits & CMwCmdBlock::s_Suspended, 0u);
    }
}

// Two executions Wait on a frame variable of a nested block (Wait (t > me), me 1 and 2): the tick
// tests each condition in its own execution's frames, so t = 2 lets the first go on and not the
// second, which goes on at t = 3.
TEST_F(MwCmdBlockMain, WaitConditionsAreTestedInTheirOwnFrames) {
    CScriptTimeHost host;
    host.SetTime(0);
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    DeclareVariables(*root, true, {{"n", BlockVariable_Int}, {"t", BlockVariable_Int}});
    root->AddCmd(NewAffectIdentNum("n", NewBinary<CMwCmdExpAdd>(NewNumIdent("n"), NewInt(1))));
    root->AddCmd(NewBlock({NewAffectIdentNum("me", NewNumIdent("n")),
                           NewWait(NewBinary<CMwCmdExpSup>(NewNumIdent("t"), NewNumIdent("me"))),
                           LogWith("w", NewNumIdent("me"))},
                          {}, {{"me", BlockVariable_Int}}));
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    CLogWatch log;
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    ASSERT_EQ(root->GetCallFrameCount(), 2u);
    CBlockVariable* t = root->FindLocalVariable("t");
    ASSERT_NE(t, nullptr);
    struct SStep {
        i32 T;
        const char* Log;
        u32 Waiting;
    };
    const SStep steps[] = {{1, "", 2}, {2, "w1\r\n", 1}, {2, "w1\r\n", 1}, {3, "w1\r\nw2\r\n", 0}};
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.T);
        t->SetInt(step.T);
        host.Advance(10);
        EXPECT_EQ(log.Since(), step.Log);
        EXPECT_EQ(root->GetCallFrameCount(), step.Waiting);
    }
}

// Egal of a Num identifier and an Int constant.
CMwCmdExpEgal* Is(const char* name, i32 value) {
    return NewBinary<CMwCmdExpEgal>(NewNumIdent(name), NewInt(value));
}

// r.Execute (this): the script run again, on its object, from one of its statements.
CMwCmdProc* NewExecuteAgain() {
    auto* call = new CMwCmdProc;
    StartAtVariable(call->m_Param, "r");
    call->m_Param.AddSegment(NewSegment("Execute", CMwCmdBlockMain::s_ClassId));
    call->AddArgument(NewClassThis(CScriptTestObject::s_ClassId));
    return call;
}

// Log ("k" + k + me).
CMwCmdLog* LogPass() {
    return NewLog(NewBinary<CMwCmdExpStringConcat>(
        NewBinary<CMwCmdExpStringConcat>(NewString("k"), NewNumIdent("k")), NewNumIdent("me")));
}

// An execution started from inside a loop (execution 1, at its second pass) runs the same loop
// statement: whether it suspends there or breaks out, the loop of execution 1 goes on with its
// third pass in its own frames, and execution 2, continued by the tick, goes on with its own
// passes where it stopped.
TEST_F(MwCmdBlockMain, AnExecutionStartedInALoopLeavesThatLoopAsItWas) {
    // The body: Log; If (me = 1 and k = 2) { r.Execute (this) }; If (me = 2 and k = 1) { <stop> }
    const auto body = [](CMwCmdScript* stop, std::initializer_list<CMwCmdScript*> first) {
        CMwCmdBlock* block = NewBlock(first, {}, {});
        block->AddCmd(LogPass());
        block->AddCmd(
            NewIf(NewBinary<CMwCmdExpAnd>(Is("me", 1), Is("k", 2)), NewBlock({NewExecuteAgain()})));
        block->AddCmd(NewIf(NewBinary<CMwCmdExpAnd>(Is("me", 2), Is("k", 1)), NewBlock({stop})));
        return block;
    };
    const auto forLoop = [&](bool sleeps) -> CMwCmdScript* {
        CMwCmdFor* loop = NewFor("k", NewInt(1), NewInt(3), nullptr);
        CMwCmdBlock* block =
            body(sleeps ? static_cast<CMwCmdScript*>(NewSleep(NewInt(100))) : NewBreak(loop), {});
        DeclareVariables(*block, false, {{"k", BlockVariable_Int}});
        loop->Set("k", loop->m_Min, loop->m_Max, block);
        return loop;
    };
    const auto whileLoop = [&](bool sleeps) -> CMwCmdScript* {
        // k := 0 before; While (k < 3) { k := k + 1; ... }
        CMwCmdWhile* loop = NewWhile(NewBinary<CMwCmdExpInf>(NewNumIdent("k"), NewInt(3)), nullptr);
        CMwCmdBlock* block =
            body(sleeps ? static_cast<CMwCmdScript*>(NewSleep(NewInt(100))) : NewBreak(loop),
                 {NewAffectIdentNum("k", NewBinary<CMwCmdExpAdd>(NewNumIdent("k"), NewInt(1)))});
        loop->Set(loop->m_Condition, block);
        return loop;
    };
    struct SCase {
        const char* Name;
        std::function<CMwCmdScript*()> Loop;
        std::vector<std::string> Second; // execution 2's lines, its continuation included
    };
    const SCase cases[] = {
        {"For, Sleep", [&] { return forLoop(true); }, {"k12", "k22", "k32", "end2"}},
        {"For, Break", [&] { return forLoop(false); }, {"k12", "end2"}},
        {"While, Sleep", [&] { return whileLoop(true); }, {"k12", "k22", "k32", "end2"}},
        {"While, Break", [&] { return whileLoop(false); }, {"k12", "end2"}},
    };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CScriptTimeHost host;
        host.SetTime(0);
        // e := e + 1; me := e; k := 0; <loop>; Log ("end" + me); me and k frame variables.
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(
            *root, true,
            {{"e", BlockVariable_Int}, {"r", BlockVariable_Class, CMwCmdBlockMain::s_ClassId}});
        DeclareVariables(*root, false, {{"me", BlockVariable_Int}, {"k", BlockVariable_Int}});
        root->AddCmd(NewAffectIdentNum("e", NewBinary<CMwCmdExpAdd>(NewNumIdent("e"), NewInt(1))));
        root->AddCmd(NewAffectIdentNum("me", NewNumIdent("e")));
        root->AddCmd(NewAffectIdentNum("k", NewInt(0)));
        root->AddCmd(c.Loop());
        root->AddCmd(LogWith("end", NewNumIdent("me")));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        root->FindLocalVariable("r")->SetNod(root.Get());
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        for (u32 i = 0; i < 5 && root->GetCallFrameCount() != 0; ++i)
            host.Advance(100);
        EXPECT_EQ(root->GetCallFrameCount(), 0u);
        const auto lines = LinesByExecution(log.Since());
        ASSERT_EQ(lines.size(), 2u) << log.Since();
        EXPECT_EQ(lines.at('1'), (std::vector<std::string>{"k11", "k21", "k31", "end1"}))
            << log.Since();
        EXPECT_EQ(lines.at('2'), c.Second) << log.Since();
        for (CMwCmdBlock* block : {static_cast<CMwCmdBlock*>(root.Get())})
            EXPECT_EQ(block->GetFrameCount(), 1u);
    }
}

// An execution started from inside a procedure body (execution 1: with no loop, in a For, in a
// While) runs the same body and sleeps, breaks or returns there: execution 1 goes on in its body
// with its own pc, variables and bits, and execution 2 writes what it would write alone (an
// execution begun with me = 2 and no other), its lines never mixed with or repeated by execution
// 1's.
TEST_F(MwCmdBlockMain, AnExecutionStartedInAProcedureBodyLeavesItAsItWas) {
    enum EBody { Straight, ForLoop, WhileLoop };
    enum EStop { SleepStop, BreakStop, ReturnStop };
    // p: <body>, where the body logs its passes, executes the script again where execution 1 is
    // at its second pass (or midway without a loop), and stops execution 2 at its first.
    const auto procedure = [](EBody kind, EStop stop) {
        auto* p = new CMwCmdBlockProcedure;
        CMwCmdLoop* loop = nullptr;
        if (kind == ForLoop)
            loop = NewFor("k", NewInt(1), NewInt(3), nullptr);
        else if (kind == WhileLoop)
            loop = NewWhile(NewBinary<CMwCmdExpInf>(NewNumIdent("k"), NewInt(3)), nullptr);
        CMwCmdScript* stopping = stop == SleepStop
                                     ? static_cast<CMwCmdScript*>(NewSleep(NewInt(10)))
                                 : stop == BreakStop ? static_cast<CMwCmdScript*>(NewBreak(loop))
                                                     : new CMwCmdReturn;
        if (kind == Straight) {
            p->AddCmd(LogWith("a", NewNumIdent("me")));
            p->AddCmd(NewIf(Is("me", 1), NewBlock({NewExecuteAgain()})));
            p->AddCmd(NewIf(Is("me", 2), NewBlock({stopping})));
            p->AddCmd(LogWith("b", NewNumIdent("me")));
            return p;
        }
        CMwCmdBlock* block = NewBlock({}, {}, {});
        if (kind == WhileLoop)
            block->AddCmd(
                NewAffectIdentNum("k", NewBinary<CMwCmdExpAdd>(NewNumIdent("k"), NewInt(1))));
        block->AddCmd(LogPass());
        block->AddCmd(
            NewIf(NewBinary<CMwCmdExpAnd>(Is("me", 1), Is("k", 2)), NewBlock({NewExecuteAgain()})));
        block->AddCmd(
            NewIf(NewBinary<CMwCmdExpAnd>(Is("me", 2), Is("k", 1)), NewBlock({stopping})));
        DeclareVariables(kind == ForLoop ? *block : *static_cast<CMwCmdBlock*>(p), false,
                         {{"k", BlockVariable_Int}});
        if (kind == ForLoop) {
            auto* f = static_cast<CMwCmdFor*>(loop);
            f->Set("k", f->m_Min, f->m_Max, block);
        } else {
            auto* w = static_cast<CMwCmdWhile*>(loop);
            w->Set(w->m_Condition, block);
        }
        p->AddCmd(loop);
        return p;
    };
    // e := e + 1; me := e; p; Log ("end" + me). Run once, then three ticks of 10 ms.
    const auto run = [&](EBody kind, EStop stop, i32 executionsBefore) {
        CScriptTimeHost host;
        host.SetTime(0);
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(
            *root, true,
            {{"e", BlockVariable_Int}, {"r", BlockVariable_Class, CMwCmdBlockMain::s_ClassId}});
        DeclareVariables(*root, false, {{"me", BlockVariable_Int}});
        CMwCmdBlockProcedure* p = procedure(kind, stop);
        root->AddProcedure(p);
        auto* call = new CMwCmdProc;
        call->SetProcedure(p);
        root->AddCmd(NewAffectIdentNum("e", NewBinary<CMwCmdExpAdd>(NewNumIdent("e"), NewInt(1))));
        root->AddCmd(NewAffectIdentNum("me", NewNumIdent("e")));
        root->AddCmd(call);
        root->AddCmd(LogWith("end", NewNumIdent("me")));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        root->FindLocalVariable("r")->SetNod(root.Get());
        root->FindLocalVariable("e")->SetInt(executionsBefore);
        const TNodRef<CScriptTestObject> object(new CScriptTestObject);
        CLogWatch log;
        EXPECT_EQ(root->ExecuteOn(object.Get()), 1u);
        for (u32 i = 0; i < 3; ++i)
            host.Advance(10);
        root->FindLocalVariable("r")->SetNod(nullptr);
        return LinesByExecution(log.Since());
    };
    struct SCase {
        const char* Name;
        EBody Body;
        EStop Stop;
        std::vector<std::string> First;
    };
    const std::vector<std::string> passes = {"k11", "k21", "k31", "end1"};
    const SCase cases[] = {
        {"no loop, Sleep", Straight, SleepStop, {"a1", "b1", "end1"}},
        {"no loop, Return", Straight, ReturnStop, {"a1", "b1", "end1"}},
        {"For, Sleep", ForLoop, SleepStop, passes},
        {"For, Break", ForLoop, BreakStop, passes},
        {"For, Return", ForLoop, ReturnStop, passes},
        {"While, Sleep", WhileLoop, SleepStop, passes},
        {"While, Break", WhileLoop, BreakStop, passes},
        {"While, Return", WhileLoop, ReturnStop, passes},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto nested = run(c.Body, c.Stop, 0);
        auto alone = run(c.Body, c.Stop, 1);
        EXPECT_EQ(nested['1'], c.First);
        EXPECT_EQ(nested['2'], alone['2']);
        EXPECT_EQ(nested.size(), 2u);
    }
}

// The text of the values one after the other.
CMwCmdExpString* Joined(std::initializer_list<CMwCmdExp*> values) {
    CMwCmdExp* text = NewString("");
    for (CMwCmdExp* value : values)
        text = NewBinary<CMwCmdExpStringConcat>(text, value);
    return static_cast<CMwCmdExpString*>(text);
}

// A procedure of one Int parameter n and the body given.
CMwCmdBlockProcedure* NewIntProcedure(std::initializer_list<CMwCmdScript*> body) {
    auto* p = new CMwCmdBlockProcedure;
    DeclareVariables(*p, false, {{"n", BlockVariable_Int}});
    p->AddParameter(NewAffectIdentNum("n", nullptr));
    for (CMwCmdScript* cmd : body)
        p->AddCmd(cmd);
    return p;
}

CMwCmdProc* NewCallOf(CMwCmdBlockProcedure* procedure, std::initializer_list<CMwCmdExp*> args) {
    auto* call = new CMwCmdProc;
    call->SetProcedure(procedure);
    for (CMwCmdExp* argument : args)
        call->AddArgument(argument);
    return call;
}

CMwCmdAffectIdentNum* NewIncrement(const char* name) {
    return NewAffectIdentNum(name, NewBinary<CMwCmdExpAdd>(NewNumIdent(name), NewInt(1)));
}

// A Sleep or Wait in a body called by a statement suspends the execution through the call, in
// whatever blocks and loops the call stands, and through a procedure that calls another: the
// continued execution goes on in the body after the Sleep or Wait, the call then copies its
// parameter back and the caller goes on after the call. Two executions on two objects suspended
// in the same body each go on in their own frame, on their own object. The Wait (g = 2) holds
// execution 1 until execution 2 has begun, and lets execution 2 pass.
TEST_F(MwCmdBlockMain, ExecutionsSuspendedInACalledBodyGoOnThere) {
    const auto me = [] { return NewNumIdent("me"); };
    const auto stops = {std::make_pair("Sleep", 0), std::make_pair("Wait", 1)};
    enum EWrap { Straight, Nested, InIf, InFor, InWhile, ThroughAnother };
    const std::pair<const char*, EWrap> wraps[] = {
        {"straight", Straight}, {"nested block", Nested},
        {"If", InIf},           {"For", InFor},
        {"While", InWhile},     {"through another procedure", ThroughAnother},
    };
    const TNodRef<CScriptTestObject> first(new CScriptTestObject), second(new CScriptTestObject);
    first->m_Id.SetFromName("O1");
    second->m_Id.SetFromName("O2");
    for (const auto& [stopName, stopKind] : stops) {
        for (const auto& [wrapName, wrap] : wraps) {
            SCOPED_TRACE(std::string(stopName) + ", " + wrapName);
            CScriptTimeHost host;
            host.SetTime(0);
            // p (n): Log ("p" + n + this + me); n := n + 1; <stop>; n := n + 1;
            //        Log ("q" + n + this + me)
            CMwCmdScript* stop =
                stopKind == 0 ? static_cast<CMwCmdScript*>(NewSleep(NewInt(10)))
                              : NewWait(NewBinary<CMwCmdExpEgal>(NewNumIdent("g"), NewInt(2)));
            CMwCmdBlockProcedure* p = NewIntProcedure(
                {NewLog(Joined({NewString("p"), NewNumIdent("n"),
                                NewClassThis(CScriptTestObject::s_ClassId), me()})),
                 NewIncrement("n"), stop, NewIncrement("n"),
                 NewLog(Joined({NewString("q"), NewNumIdent("n"),
                                NewClassThis(CScriptTestObject::s_ClassId), me()}))});
            // g := g + 1; me := g; i := 10 * me; Log ("a" + me);
            // <wrap> { p (i) (or q (i), q (m) calling p (m)); Log ("in" + me) };
            // Log ("b" + i + me)
            TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
            DeclareVariables(*root, true, {{"g", BlockVariable_Int}});
            DeclareVariables(
                *root, false,
                {{"me", BlockVariable_Int}, {"i", BlockVariable_Int}, {"k", BlockVariable_Int}});
            root->AddProcedure(p);
            CMwCmdBlockProcedure* called = p;
            if (wrap == ThroughAnother) {
                called = new CMwCmdBlockProcedure;
                DeclareVariables(*called, false, {{"m", BlockVariable_Int}});
                called->AddParameter(NewAffectIdentNum("m", nullptr));
                called->AddCmd(NewCallOf(p, {NewNumIdent("m")}));
                root->AddProcedure(called);
            }
            CMwCmdProc* call = NewCallOf(called, {NewNumIdent("i")});
            CMwCmdLog* in = LogWith("in", me());
            root->AddCmd(NewIncrement("g"));
            root->AddCmd(NewAffectIdentNum("me", NewNumIdent("g")));
            root->AddCmd(NewAffectIdentNum("i", NewBinary<CMwCmdExpMult>(NewInt(10), me())));
            root->AddCmd(LogWith("a", me()));
            switch (wrap) {
                case Straight:
                case ThroughAnother:
                    root->AddCmd(call);
                    root->AddCmd(in);
                    break;
                case Nested:
                    root->AddCmd(NewBlock({call, in}));
                    break;
                case InIf:
                    root->AddCmd(NewIf(NewBool(1), NewBlock({call, in}), NewBlock({})));
                    break;
                case InFor:
                    root->AddCmd(NewFor("j", NewInt(1), NewInt(1),
                                        NewBlock({call, in}, {}, {{"j", BlockVariable_Int}})));
                    break;
                case InWhile:
                    root->AddCmd(NewWhile(NewBinary<CMwCmdExpInf>(NewNumIdent("k"), NewInt(1)),
                                          NewBlock({NewIncrement("k"), call, in})));
                    break;
            }
            root->AddCmd(NewLog(Joined({NewString("b"), NewNumIdent("i"), me()})));
            root->SetThisClassId(CScriptTestObject::s_ClassId);
            root->Bind(nullptr);
            CLogWatch log;
            ASSERT_EQ(root->ExecuteOn(first.Get()), 1u);
            ASSERT_EQ(root->ExecuteOn(second.Get()), 1u);
            for (u32 i = 0; i < 3; ++i)
                host.Advance(10);
            const auto lines = LinesByExecution(log.Since());
            EXPECT_EQ(lines.size(), 2u) << log.Since();
            using Lines = std::vector<std::string>;
            EXPECT_EQ(lines.at('1'), (Lines{"a1", "p10O11", "q12O11", "in1", "b121"}));
            EXPECT_EQ(lines.at('2'), (Lines{"a2", "p20O22", "q22O22", "in2", "b222"}));
            EXPECT_EQ(root->GetCallFrameCount(), 0u);
            for (u32 i = 0; i < root->m_Procedures.m_Count; ++i) {
                EXPECT_EQ(root->Procedure(i)->GetFrameCount(), 1u);
                EXPECT_EQ(root->Procedure(i)->m_Bits & CMwCmdBlock::s_Suspended, 0u);
            }
        }
    }
}

// A body called by an expression (a function) cannot stop halfway, nor can a procedure that the
// suspension would climb twice (a call of itself): their Sleep or Wait is refused with a line and
// the body goes on at once.
TEST_F(MwCmdBlockMain, SleepInAFunctionOrARecursiveCallIsRefused) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    CScriptTimeHost host;
    host.SetTime(0);
    {
        // f (): Sleep (10); Return 7. x := f (); Log ("x" + x)
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, true, {{"x", BlockVariable_Int}});
        auto* f = new CMwCmdBlockFunction;
        f->AddCmd(NewSleep(NewInt(10)));
        auto* ret = new CMwCmdReturn;
        ret->SetValueExp(NewInt(7));
        f->AddCmd(ret);
        root->AddProcedure(f);
        CMwCmdExpNumFunction* call = NewNumFunction(script::NumFunction_Call, nullptr);
        call->m_Type = CmdExpNum_Int;
        call->m_Call.SetFunction(f);
        root->AddCmd(NewAffectIdentNum("x", call));
        root->AddCmd(LogWith("x", NewNumIdent("x")));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(log.Since(),
                  "Script Warning : Sleep or Wait inside a function, ignored.\r\nx7\r\n");
        EXPECT_EQ(root->GetCallFrameCount(), 0u);
    }
    {
        // p (n): If (n > 0) { p (n - 1) } Else { Sleep (10) }; Log ("p" + n). p (1)
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        CMwCmdBlockProcedure* p = NewIntProcedure({});
        p->AddCmd(
            NewIf(NewBinary<CMwCmdExpSup>(NewNumIdent("n"), NewInt(0)),
                  NewBlock({NewCallOf(p, {NewBinary<CMwCmdExpSub>(NewNumIdent("n"), NewInt(1))})}),
                  NewBlock({NewSleep(NewInt(10))})));
        p->AddCmd(LogWith("p", NewNumIdent("n")));
        root->AddProcedure(p);
        root->AddCmd(NewCallOf(p, {NewInt(1)}));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(
            log.Since(),
            "Script Warning : Sleep or Wait inside a recursive call, ignored.\r\np0\r\np1\r\n");
        EXPECT_EQ(root->GetCallFrameCount(), 0u);
        EXPECT_EQ(p->GetFrameCount(), 1u);
    }
}

// An execution switch (a continued execution, a Wait tested in its execution's frames) gives the
// execution's object to the root alone, not down the whole tree, so that a tick costs what its
// executions do, not that times what the tree holds: the statements are given an object by each
// execution's start only, and the object expressions, in nested blocks and procedure bodies alike,
// find the continued execution's object through the root.
TEST_F(MwCmdBlockMain, ExecutionSwitchesGiveTheObjectThroughTheRoot) {
    CScriptTimeHost host;
    host.SetTime(0);
    const TNodRef<CScriptTestObject> first(new CScriptTestObject), second(new CScriptTestObject);
    first->m_Id.SetFromName("O1");
    second->m_Id.SetFromName("O2");
    // <test statement>; n := n + 1; me := n; { Wait (t >= me); Log ("w" + this + me) };
    // p (), p: Log ("p" + this + me).
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    DeclareVariables(*root, true, {{"n", BlockVariable_Int}, {"t", BlockVariable_Int}});
    DeclareVariables(*root, false, {{"me", BlockVariable_Int}});
    auto* p = new CMwCmdBlockProcedure;
    p->AddCmd(NewLog(
        Joined({NewString("p"), NewClassThis(CScriptTestObject::s_ClassId), NewNumIdent("me")})));
    root->AddProcedure(p);
    CScriptTestCmd* given = NewTestCmd(0);
    root->AddCmd(given);
    root->AddCmd(NewIncrement("n"));
    root->AddCmd(NewAffectIdentNum("me", NewNumIdent("n")));
    root->AddCmd(
        NewBlock({NewWait(NewBinary<CMwCmdExpSupEgal>(NewNumIdent("t"), NewNumIdent("me"))),
                  NewLog(Joined({NewString("w"), NewClassThis(CScriptTestObject::s_ClassId),
                                 NewNumIdent("me")}))}));
    root->AddCmd(NewCallOf(p, {}));
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    for (CScriptTestObject* object : {first.Get(), second.Get(), first.Get(), second.Get()})
        ASSERT_EQ(root->ExecuteOn(object), 1u);
    EXPECT_EQ(given->m_ThisGiven, 4u);
    CLogWatch log;
    CBlockVariable* t = root->FindLocalVariable("t");
    for (i32 step = 0; step <= 4; step += 2) {
        t->SetInt(step);
        host.Advance(10);
    }
    EXPECT_EQ(log.Since(), "wO11\r\npO11\r\nwO22\r\npO22\r\nwO13\r\npO13\r\nwO24\r\npO24\r\n");
    EXPECT_EQ(root->GetCallFrameCount(), 0u);
    EXPECT_EQ(given->m_ThisGiven, 4u);
}

// A tick looks at every execution that was suspended when it began, once, oldest first: one that
// suspends again at once is not continued twice, and the one after it is not passed over. Each
// goes on in its own frames, here inside a nested block where all three sleep.
TEST_F(MwCmdBlockMain, ATickContinuesEachSuspendedExecutionOnce) {
    CScriptTimeHost host;
    host.SetTime(0);
    // n := n + 1; { me := n; Sleep (10); Log ("a" + me); Sleep (0); Log ("b" + me) }
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    DeclareVariables(*root, true, {{"n", BlockVariable_Int}});
    root->AddCmd(NewAffectIdentNum("n", NewBinary<CMwCmdExpAdd>(NewNumIdent("n"), NewInt(1))));
    CMwCmdBlock* nested = NewBlock({NewAffectIdentNum("me", NewNumIdent("n")), NewSleep(NewInt(10)),
                                    LogWith("a", NewNumIdent("me")), NewSleep(NewInt(0)),
                                    LogWith("b", NewNumIdent("me"))},
                                   {}, {{"me", BlockVariable_Int}});
    root->AddCmd(nested);
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    CLogWatch log;
    for (u32 i = 0; i < 3; ++i)
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(nested->GetFrameCount(), 4u);
    host.Advance(10);
    EXPECT_EQ(log.Since(), "a1\r\na2\r\na3\r\n");
    EXPECT_EQ(root->GetCallFrameCount(), 3u);
    host.Advance(0);
    EXPECT_EQ(log.Since(), "a1\r\na2\r\na3\r\nb1\r\nb2\r\nb3\r\n");
    EXPECT_EQ(root->GetCallFrameCount(), 0u);
    EXPECT_EQ(nested->GetFrameCount(), 1u);
    EXPECT_EQ(root->GetFastCall(), nullptr);
}

} // namespace
