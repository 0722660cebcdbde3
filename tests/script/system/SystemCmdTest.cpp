// The System engine's script commands: LoadNod and DuplicateNod make nods held by the running
// execution, the data folder bounds LoadNod's names, nothing is made without a script root, Exec
// and Assert keep their operands and do nothing, and the chunks of the four.
#include "core/nod/MwEngine.h"
#include "script/block/MwCmdBlockMain.h"
#include "system/archive/SystemArchive.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptFixtureWriter.h"
#include "tests/script/support/ScriptStatements.h"
#include "tests/script/support/ScriptTimeHost.h"
#include "tests/script/system/SystemCmdTestSupport.h"

#include <functional>
#include <map>

namespace {

class SystemCmd : public CSystemCmdFixture {
protected:
    // A test statement of the tag, stored as a data file of that name.
    void WriteTestCmdFile(const std::string& name, u32 tag) {
        const TNodRef<CScriptTestCmd> cmd(NewTestCmd(tag));
        WriteData(name, ScriptSaveImage(cmd.Get(), true, false));
    }
};

// A root on the test object whose statements are the nodes, then a test statement that sleeps
// 10 ms, so that the execution's call frame can be seen.
TNodRef<CMwCmdBlockMain> MakeSleepingRoot(std::initializer_list<CMwCmdScript*> cmds) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    for (CMwCmdScript* cmd : cmds)
        root->AddCmd(cmd);
    root->AddCmd(NewTestCmd(1, CScriptTestCmd::Action_Sleep, 10));
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    return root;
}

std::string LoadFailure(const std::string& name) {
    return "Script Warning : Unable to load nod \"" + name + "\"\r\n";
}

// LoadNod loads the file of the data folder (its name widened: UTF-8 after a BOM, else byte by
// byte); the value is the nod, which the execution holds until it ends. A file loaded twice while
// its nod lives is the same nod, held once. A file that is not there logs the failure line.
TEST_F(SystemCmd, LoadNodLoadsFromTheDataFolder) {
    WriteTestCmdFile("Sub/Part.Zun", 7);
    WriteTestCmdFile("Sub/\xC3\xA9t\xC3\xA9.Zun", 8);
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    CSystemCmdLoadNod* first = NewLoadNod("Sub\\Part.Zun");
    CSystemCmdLoadNod* again = NewLoadNod("sub\\part.zun");
    CSystemCmdLoadNod* utf8 = NewLoadNod("\xEF\xBB\xBFSub\\\xC3\xA9t\xC3\xA9.Zun");
    CSystemCmdLoadNod* bytes = NewLoadNod("Sub\\\xC3\xA9t\xC3\xA9.Zun");
    CSystemCmdLoadNod* missing = NewLoadNod("Sub\\Gone.Zun");
    const TNodRef<CMwCmdBlockMain> root = MakeSleepingRoot({first, again, utf8, bytes, missing});
    CLogWatch log;
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(log.Since(),
              LoadFailure("Sub\\\xC3\xA9t\xC3\xA9.Zun") + LoadFailure("Sub\\Gone.Zun"));

    CMwNod* part = first->m_Value;
    ASSERT_NE(part, nullptr);
    ASSERT_TRUE(part->IsKindOf(CScriptTestCmd::s_ClassId));
    EXPECT_EQ(static_cast<CScriptTestCmd*>(part)->m_Tag, 7u);
    EXPECT_EQ(again->m_Value, part);
    ASSERT_NE(utf8->m_Value, nullptr);
    EXPECT_EQ(static_cast<CScriptTestCmd*>(utf8->m_Value)->m_Tag, 8u);
    EXPECT_EQ(bytes->m_Value, nullptr);
    EXPECT_EQ(missing->m_Value, nullptr);

    ASSERT_EQ(root->GetCallFrameCount(), 1u);
    const auto& created = root->GetCallFrame(0).m_CreatedNods;
    ASSERT_EQ(created.m_Count, 2u);
    EXPECT_EQ(created.m_Items[0], part);
    EXPECT_EQ(created.m_Items[1], utf8->m_Value);
    EXPECT_EQ(part->GetRefCount(), 1);
    const u32 live = CMwNod::GetLiveNodCount();
    host.Advance(10);
    EXPECT_EQ(root->GetCallFrameCount(), 0u);
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live - 2);
}

// An execution that loads one file again and again holds its nod once. What scripts hold is
// bounded: past the bound (lowered here) a DuplicateNod or LoadNod makes nothing and says so, for
// the execution that reached it, for another execution meanwhile and for a command run outside
// any execution; once the execution that holds them ends, nods can be made again.
TEST_F(SystemCmd, MadeNodsAreListedOnceAndBounded) {
    WriteTestCmdFile("Part.Zun", 7);
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    // For k 1..n { c := <made> }, then a Sleep of 10 ms.
    const auto loop = [](i32 passes, CMwCmdExpClass* made) {
        return MakeSleepingRoot({NewFor(
            "k", NewInt(1), NewInt(passes),
            NewBlock({NewAffectIdent<CMwCmdAffectIdentClass>("c", made)}, {},
                     {{"k", BlockVariable_Int}, {"c", BlockVariable_Class, CMwNod::s_ClassId}}))});
    };
    {
        const TNodRef<CMwCmdBlockMain> root = loop(2000, NewLoadNod("Part.Zun"));
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(log.Since(), "");
        ASSERT_EQ(root->GetCallFrameCount(), 1u);
        EXPECT_EQ(root->GetCallFrame(0).m_CreatedNods.m_Count, 1u);
        EXPECT_EQ(script::HeldCreatedNods(), 1u);
        host.Advance(10);
        EXPECT_EQ(script::HeldCreatedNods(), 0u);
    }
    script::SetCreatedNodBound(5);
    const std::string refused =
        "Script Warning : Nod not made, scripts hold 5 made nods already.\r\n";
    const TNodRef<CMwCmdBlockMain> first =
        loop(8, NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId)));
    const TNodRef<CMwCmdBlockMain> second = loop(2, NewLoadNod("Part.Zun"));
    CLogWatch log;
    ASSERT_EQ(first->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(log.Since(), refused + refused + refused);
    EXPECT_EQ(first->GetCallFrame(0).m_CreatedNods.m_Count, 5u);
    ASSERT_EQ(second->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(second->GetCallFrame(0).m_CreatedNods.m_Count, 0u);
    CSystemCmdDuplicateNod* alone = NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId));
    first->AddCmd(alone);
    first->Bind(nullptr);
    alone->SetThis(object.Get());
    alone->Run();
    EXPECT_EQ(alone->m_Value, nullptr);
    EXPECT_EQ(log.Since(), refused + refused + refused + refused + refused + refused);
    EXPECT_EQ(script::HeldCreatedNods(), 5u);
    host.Advance(10);
    EXPECT_EQ(script::HeldCreatedNods(), 0u);
    alone->Run();
    EXPECT_NE(alone->m_Value, nullptr);
    EXPECT_EQ(first->m_LooseCreatedNods.m_Count, 1u);
    EXPECT_EQ(script::HeldCreatedNods(), 1u);
}

// The copies scripts hold are bounded by their images' bytes too, all executions together: a copy
// past the budget (lowered here to two and a half copies of the object) is not made and says so,
// and once the execution that held the copies ends, copies can be made again.
TEST_F(SystemCmd, CopiesAreBoundedByTheirBytes) {
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    u64 image = 0;
    {
        CMwNod* nod = object.Get();
        DuplicateNod(&nod, false, [&](u64 bytes) {
            image = bytes;
            return false;
        });
    }
    ASSERT_GT(image, 0u);
    script::SetMadeBudget(image * 5 / 2);
    // For k 1..4 { c := DuplicateNod (ClassThis) }, then a Sleep of 10 ms.
    const TNodRef<CMwCmdBlockMain> root = MakeSleepingRoot({NewFor(
        "k", NewInt(1), NewInt(4),
        NewBlock({NewAffectIdent<CMwCmdAffectIdentClass>(
                     "c", NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId)))},
                 {}, {{"k", BlockVariable_Int}, {"c", BlockVariable_Class, CMwNod::s_ClassId}}))});
    const std::string refused = "Script Warning : Nod of " + std::to_string(image) +
                                " bytes not made, made nods would pass " +
                                std::to_string(image * 5 / 2) + " bytes.\r\n";
    CLogWatch log;
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(log.Since(), refused + refused);
    EXPECT_EQ(root->GetCallFrame(0).m_CreatedNods.m_Count, 2u);
    EXPECT_EQ(script::MadeBytesAlive(), 2 * image);
    host.Advance(10);
    EXPECT_EQ(script::MadeBytesAlive(), 0u);
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(root->GetCallFrame(0).m_CreatedNods.m_Count, 2u);
    host.Advance(10);
}

// The nods an execution made are released when it ends, last made first.
TEST_F(SystemCmd, MadeNodsGoInReverseOrder) {
    WriteTestCmdFile("One.Zun", 1);
    WriteTestCmdFile("Two.Zun", 2);
    // Records the nods it depends on as they reach count 0, then lets them go.
    struct CWatcher : CScriptTestObject {
        void OnDependencyReleased(CMwNod* nod) override {
            m_Released.push_back(nod);
            CScriptTestObject::OnDependencyReleased(nod);
        }
        std::vector<CMwNod*> m_Released;
    };
    const TNodRef<CWatcher> watcher(new CWatcher);
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    const TNodRef<CMwCmdBlockMain> root =
        MakeSleepingRoot({NewLoadNod("One.Zun"), NewLoadNod("Two.Zun"),
                          NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId))});
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    const auto& created = root->GetCallFrame(0).m_CreatedNods;
    ASSERT_EQ(created.m_Count, 3u);
    const std::vector<CMwNod*> made(created.m_Items, created.m_Items + created.m_Count);
    for (CMwNod* nod : made)
        nod->AddDependant(watcher.Get());
    host.Advance(10);
    EXPECT_EQ(watcher->m_Released, (std::vector<CMwNod*>{made[2], made[1], made[0]}));
    for (CMwNod* nod : made)
        EXPECT_FALSE(CMwNod::IsValidNod(nod));
}

// A script that loads its own file gets its running root back, which the execution does not hold
// (a sleeping execution would keep its script for ever). When the only other holder lets go
// during that execution, the root lives until its run is over and goes then; otherwise the
// holder's reference is the only one left.
TEST_F(SystemCmd, ScriptLoadingItsOwnFileOutlivesItsRun) {
    // Runs the callback.
    struct CCallbackCmd : CMwCmdInst {
        void Run() override { m_Run(); }
        std::function<void()> m_Run;
    };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    {
        const TNodRef<CMwCmdBlockMain> built(new CMwCmdBlockMain);
        built->AddCmd(NewLoadNod("Self.Zun"));
        built->AddCmd(NewLogText("loaded"));
        built->SetThisClassId(CScriptTestObject::s_ClassId);
        WriteData("Self.Zun", ScriptSaveImage(built.Get(), true, false));
    }
    for (bool letGo : {true, false}) {
        SCOPED_TRACE(letGo);
        CMwNod* out = nullptr;
        {
            CSystemArchive archive;
            ASSERT_EQ(archive.LoadNodFromFile(CClassicWideString(u"Self.Zun"), &out,
                                              m_Host->Engine().GetDataFolder(),
                                              kSystemArchiveLoadFull, true),
                      1);
        }
        TNodRef<CMwNod> holder(out);
        auto* root = ScriptNodAs<CMwCmdBlockMain>(holder);
        ASSERT_NE(root, nullptr);
        auto* callback = new CCallbackCmd;
        callback->m_Run = [&] {
            EXPECT_EQ(static_cast<CSystemCmdLoadNod*>(root->m_Cmds.m_Items[0])->m_Value, root);
            EXPECT_EQ(root->GetRefCount(), 1);
            EXPECT_EQ(root->GetCallFrame(0).m_CreatedNods.m_Count, 0u);
            if (letGo)
                holder.Reset();
        };
        root->AddCmd(callback);
        root->Bind(nullptr);
        CLogWatch log;
        EXPECT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(log.Since(), "loaded\r\n");
        if (letGo) {
            EXPECT_FALSE(CMwNod::IsValidNod(root));
        } else {
            EXPECT_EQ(root->GetCallFrameCount(), 0u);
            EXPECT_EQ(root->GetRefCount(), 1);
        }
        holder.Reset();
        EXPECT_FALSE(CMwNod::IsValidNod(root));
    }
    // An execution that sleeps after loading its own file does not keep its script: the root goes
    // with its holder, and the sleeping execution with it.
    {
        const TNodRef<CMwCmdBlockMain> built(new CMwCmdBlockMain);
        built->AddCmd(NewLoadNod("Sleeper.Zun"));
        built->AddCmd(NewTestCmd(1, CScriptTestCmd::Action_Sleep, 1000));
        built->SetThisClassId(CScriptTestObject::s_ClassId);
        WriteData("Sleeper.Zun", ScriptSaveImage(built.Get(), true, false));
    }
    CMwNod* out = nullptr;
    {
        CSystemArchive archive;
        ASSERT_EQ(archive.LoadNodFromFile(CClassicWideString(u"Sleeper.Zun"), &out,
                                          m_Host->Engine().GetDataFolder(), kSystemArchiveLoadFull,
                                          true),
                  1);
    }
    TNodRef<CMwNod> holder(out);
    auto* root = ScriptNodAs<CMwCmdBlockMain>(holder);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ExecuteOn(object.Get()), 1u);
    ASSERT_EQ(root->GetCallFrameCount(), 1u);
    EXPECT_EQ(root->GetCallFrame(0).m_Sleeping, 1u);
    holder.Reset();
    EXPECT_FALSE(CMwNod::IsValidNod(root));
    EXPECT_EQ(object->GetDependantCount(), 0u);
}

// A stored script calls the Execute member of another stored script through a procedure
// statement, its argument the object (ClassThis) or a Class variable holding it: the other script
// runs on that object. The argument item carries the address of the nod, which Execute reads as
// such.
TEST_F(SystemCmd, ScriptExecutesAnotherThroughItsExecuteMember) {
    {
        // "Other": Log ("ran on " + ClassThis).
        const TNodRef<CMwCmdBlockMain> other(new CMwCmdBlockMain);
        other->AddCmd(NewLog(NewBinary<CMwCmdExpStringConcat>(
            NewString("ran on "), NewClassThis(CScriptTestObject::s_ClassId))));
        other->SetThisClassId(CScriptTestObject::s_ClassId);
        other->Bind(nullptr);
        WriteData("Other.Zun", ScriptSaveImage(other.Get(), true, false));
    }
    // r = LoadNod ("Other.Zun"); o = ClassThis; r.Execute (<argument>); Log ("back").
    const std::function<CMwCmdExp*()> arguments[] = {
        [] { return NewClassThis(CScriptTestObject::s_ClassId); },
        [] {
            auto* o = NewIdent<CMwCmdExpClassIdent>("o");
            o->m_ClassId = CScriptTestObject::s_ClassId;
            return o;
        },
    };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    object->m_Id.SetFromName("Object");
    for (const auto& argument : arguments) {
        const TNodRef<CMwCmdBlockMain> built(new CMwCmdBlockMain);
        DeclareVariables(*built, true,
                         {{"r", BlockVariable_Class, CMwCmdBlockMain::s_ClassId},
                          {"o", BlockVariable_Class, CScriptTestObject::s_ClassId}});
        built->AddCmd(NewAffectIdent<CMwCmdAffectIdentClass>("r", NewLoadNod("Other.Zun")));
        built->AddCmd(NewAffectIdent<CMwCmdAffectIdentClass>(
            "o", NewClassThis(CScriptTestObject::s_ClassId)));
        auto* execute = new CMwCmdProc;
        StartAtVariable(execute->m_Param, "r");
        execute->m_Param.AddSegment(NewSegment("Execute", CMwCmdBlockMain::s_ClassId));
        execute->AddArgument(argument());
        built->AddCmd(execute);
        built->AddCmd(NewLogText("back"));
        built->SetThisClassId(CScriptTestObject::s_ClassId);
        built->Bind(nullptr);
        const TNodRef<CMwNod> loaded = ScriptLoadImage(ScriptSaveImage(built.Get(), true, false));
        auto* root = ScriptNodAs<CMwCmdBlockMain>(loaded);
        ASSERT_NE(root, nullptr);
        CLogWatch log;
        EXPECT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(log.Since(), "ran on Object\r\nback\r\n");
    }
}

// A stored script that runs itself (its LoadNod of its own file gives the running root, whose Run
// member a call statement writes, or whose Execute member a procedure statement calls), and two
// stored scripts that run each other: every run inside the first counts as one activation, as a
// call does, so at most a thousand runs nest under the first (fewer when the thread's stack would
// not hold them: a sanitizer's frames are large); the next logs "Script Warning : Recursive call
// too deep." and runs nothing, and every run still ends.
TEST_F(SystemCmd, ScriptsRunningThemselvesStopAtTheActivationCap) {
    // <file>: r = LoadNod (<next>); r.Run, or r.Execute (ClassThis); Log (<line>).
    const auto write = [&](const char* file, const char* next, const char* line,
                           bool execute = false) {
        const TNodRef<CMwCmdBlockMain> built(new CMwCmdBlockMain);
        DeclareVariables(*built, true, {{"r", BlockVariable_Class, CMwCmdBlockMain::s_ClassId}});
        built->AddCmd(NewAffectIdent<CMwCmdAffectIdentClass>("r", NewLoadNod(next)));
        if (execute) {
            auto* call = new CMwCmdProc;
            StartAtVariable(call->m_Param, "r");
            call->m_Param.AddSegment(NewSegment("Execute", CMwCmdBlockMain::s_ClassId));
            call->AddArgument(NewClassThis(CScriptTestObject::s_ClassId));
            built->AddCmd(call);
        } else {
            auto* run = new CMwCmdCall;
            StartAtVariable(run->m_Param, "r");
            run->m_Param.AddSegment(NewSegment("Run", CMwCmdBlockMain::s_ClassId));
            built->AddCmd(run);
        }
        built->AddCmd(NewLogText(line));
        built->SetThisClassId(CScriptTestObject::s_ClassId);
        built->Bind(nullptr);
        WriteData(file, ScriptSaveImage(built.Get(), true, false));
    };
    write("Self.Zun", "Self.Zun", "self");
    write("Executes.Zun", "Executes.Zun", "executed", true);
    write("Ping.Zun", "Pong.Zun", "ping");
    write("Pong.Zun", "Ping.Zun", "pong");
    struct SCase {
        const char16_t* File;
        std::vector<std::string> Lines; // logged by the runs, in turn
    };
    const SCase cases[] = {
        {u"Self.Zun", {"self"}},
        {u"Executes.Zun", {"executed"}},
        {u"Ping.Zun", {"ping", "pong"}},
    };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Lines[0]);
        CMwCmdBlockMain* root = nullptr;
        {
            CMwNod* out = nullptr;
            CSystemArchive archive;
            ASSERT_EQ(archive.LoadNodFromFile(CClassicWideString(c.File), &out,
                                              m_Host->Engine().GetDataFolder(),
                                              kSystemArchiveLoadFull, true),
                      1);
            const TNodRef<CMwNod> holder(out);
            root = ScriptNodAs<CMwCmdBlockMain>(holder);
            ASSERT_NE(root, nullptr);
            CLogWatch log;
            EXPECT_EQ(root->ExecuteOn(object.Get()), 1u);
            // The warning, then one line per run from the deepest out.
            std::vector<std::string> lines;
            const std::string text = log.Since();
            for (size_t at = 0; at < text.size();) {
                const size_t end = text.find("\r\n", at);
                lines.push_back(text.substr(at, end - at));
                at = end + 2;
            }
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0], "Script Warning : Recursive call too deep.");
            const size_t runs = lines.size() - 1;
            EXPECT_LE(runs, script::kMaxActivations + 1);
            EXPECT_GE(runs, script::kMaxActivations / 2);
            for (size_t i = 1; i < lines.size(); ++i)
                EXPECT_EQ(lines[i], c.Lines[(lines.size() - 1 - i) % c.Lines.size()]) << i;
            EXPECT_EQ(root->GetCallFrameCount(), 0u);
            EXPECT_EQ(root->GetFrameCount(), 1u);
        }
        // What the executions loaded went with them; the root goes with its holder.
        EXPECT_FALSE(CMwNod::IsValidNod(root));
    }
    // The process goes on: a call still finds room for its activations.
    const TNodRef<CMwCmdBlockMain> after = MakeSleepingRoot({NewLogText("after")});
    CLogWatch log;
    EXPECT_EQ(after->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(log.Since(), "after\r\n");
}

// A name that could reach outside the data folder is refused with the failure line, and nothing
// is read: each one names a real file that a load would have found.
TEST_F(SystemCmd, NamesStayInsideTheDataFolder) {
    WriteTestCmdFile("Sub/Part.Zun", 7);
    const TNodRef<CScriptTestCmd> outside(NewTestCmd(9));
    WriteFile("Outside.Zun", ScriptSaveImage(outside.Get(), true, false));
    CClassicString absolute;
    m_Temp.Engine("Outside.Zun").ToNarrow(absolute);
    const std::string drive = absolute.GetText();
    const std::string rooted = drive.substr(2);
    const std::string names[] = {"",
                                 drive,
                                 rooted,
                                 "/" + rooted.substr(1),
                                 "Z:Outside.Zun",
                                 "..\\Outside.Zun",
                                 "../Outside.Zun",
                                 "Sub\\..\\..\\Outside.Zun",
                                 ".\\Sub\\Part.Zun",
                                 "Sub/./Part.Zun",
                                 "Sub\\..\\Sub\\Part.Zun",
                                 "Sub\\Part.Zun\\.."};
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        CSystemCmdLoadNod* load = NewLoadNod(name.c_str());
        const TNodRef<CMwCmdBlockMain> root = MakeSleepingRoot({load});
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(log.Since(), LoadFailure(name));
        EXPECT_EQ(load->m_Value, nullptr);
        EXPECT_EQ(root->GetCallFrame(0).m_CreatedNods.m_Count, 0u);
        host.Advance(10);
    }
    // The same file under a name inside the folder loads.
    CSystemCmdLoadNod* load = NewLoadNod("Sub/Part.Zun");
    const TNodRef<CMwCmdBlockMain> root = MakeSleepingRoot({load});
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_NE(load->m_Value, nullptr);
    host.Advance(10);
}

// DuplicateNod copies its source's nod without its file id; the execution holds the copy. A null
// source logs its line and leaves the value null.
TEST_F(SystemCmd, DuplicateNodCopiesTheSource) {
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    CSystemCmdDuplicateNod* copy = NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId));
    CSystemCmdDuplicateNod* null = NewDuplicateNod(NewClass(CScriptTestObject::s_ClassId));
    const TNodRef<CMwCmdBlockMain> root = MakeSleepingRoot({copy, null});
    CLogWatch log;
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(log.Since(), "Script Warning : Trying to duplicate a null nod.\r\n");
    EXPECT_EQ(null->m_Value, nullptr);
    ASSERT_NE(copy->m_Value, nullptr);
    ASSERT_NE(copy->m_Value, object.Get());
    EXPECT_EQ(copy->m_Value->GetClassId(), CScriptTestObject::s_ClassId);
    CMwNod* made = copy->m_Value;
    EXPECT_EQ(made->GetFid(), nullptr);
    EXPECT_EQ(made->GetRefCount(), 1);
    ASSERT_EQ(root->GetCallFrame(0).m_CreatedNods.m_Count, 1u);
    EXPECT_EQ(root->GetCallFrame(0).m_CreatedNods.m_Items[0], made);
    host.Advance(10);
    EXPECT_FALSE(CMwNod::IsValidNod(made));
    EXPECT_EQ(object->GetRefCount(), 1);
}

// A source whose value names no live nod (a Class value holds no reference, so its nod may be
// gone) is taken as null and never read.
TEST_F(SystemCmd, DuplicateOfAGoneNodIsANullNod) {
    struct CStaleSource : CMwCmdExpClass {
        void Run() override { m_Value = m_Stale; }
        CMwNod* m_Stale = nullptr;
    };
    // An address no nod lives at: what a value keeps once its nod is destroyed.
    alignas(16) static u8 stale[256] = {};
    auto* source = new CStaleSource;
    source->m_Stale = reinterpret_cast<CMwNod*>(stale);
    CSystemCmdDuplicateNod* copy = NewDuplicateNod(source);
    const TNodRef<CMwCmdBlockMain> root = MakeSleepingRoot({copy});
    CScriptTimeHost host;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    CLogWatch log;
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(log.Since(), "Script Warning : Trying to duplicate a null nod.\r\n");
    EXPECT_EQ(copy->m_Value, nullptr);
    EXPECT_EQ(root->GetCallFrame(0).m_CreatedNods.m_Count, 0u);
    host.Advance(10);
}

// Without a script root at the top of the chain nothing is loaded or duplicated: the value stays
// null, the failure line is logged and no nod is left. With a root but no execution, the root
// keeps the nod until it goes.
TEST_F(SystemCmd, NoRootNoNewNod) {
    WriteTestCmdFile("Part.Zun", 7);
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    CSystemCmdLoadNod* load = NewLoadNod("Part.Zun");
    CSystemCmdDuplicateNod* copy = NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId));
    const TNodRef<CMwCmdBlock> block = MakeBlock({load, copy});
    block->Bind(nullptr);
    block->SetThis(object.Get());
    const u32 live = CMwNod::GetLiveNodCount();
    CLogWatch log;
    load->Run();
    copy->Run();
    EXPECT_EQ(log.Since(),
              LoadFailure("Part.Zun") + "Script Warning : Unable to duplicate nod.\r\n");
    EXPECT_EQ(load->m_Value, nullptr);
    EXPECT_EQ(copy->m_Value, nullptr);
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live);

    // A block that answers the root's kind test is no root either.
    TNodRef<CScriptTestRoot> pretender(new CScriptTestRoot);
    CSystemCmdLoadNod* under = NewLoadNod("Part.Zun");
    pretender->AddCmd(under);
    pretender->Bind(nullptr);
    const u32 withPretender = CMwNod::GetLiveNodCount();
    CLogWatch pretenderLog;
    under->Run();
    EXPECT_EQ(pretenderLog.Since(), LoadFailure("Part.Zun"));
    EXPECT_EQ(under->m_Value, nullptr);
    EXPECT_EQ(CMwNod::GetLiveNodCount(), withPretender);
    pretender.Reset();

    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    CSystemCmdLoadNod* loose = NewLoadNod("Part.Zun");
    root->AddCmd(loose);
    root->Bind(nullptr);
    loose->Run();
    ASSERT_NE(loose->m_Value, nullptr);
    ASSERT_EQ(root->m_LooseCreatedNods.m_Count, 1u);
    EXPECT_EQ(root->m_LooseCreatedNods.m_Items[0], loose->m_Value);
    CMwNod* kept = loose->m_Value;
    root.Reset();
    EXPECT_FALSE(CMwNod::IsValidNod(kept));
}

// Exec and Assert bind their operands with their block and pass the object on; running them
// changes nothing, whatever the operands.
TEST_F(SystemCmd, ExecAndAssertDoNothing) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    CMwCmdExpClassThis* self = NewClassThis(CScriptTestObject::s_ClassId);
    CMwCmdExpClassThis* other = NewClassThis(CScriptTestObject::s_ClassId);
    CMwCmdScript* cmds[] = {
        NewExec(self, NewString("x"), 1),
        NewExec(NewBinary<CMwCmdExpDiv>(NewInt(1), NewInt(0)), nullptr, 0),
        NewAssert(NewBool(0), other),
        NewAssert(NewLoadNod("Sub\\Gone.Zun"), nullptr),
    };
    const TNodRef<CMwCmdBlock> block =
        MakeBlock({cmds[0], cmds[1], cmds[2], cmds[3]}, {{"i", BlockVariable_Int}});
    block->Bind(nullptr);
    block->SetThis(object.Get());
    EXPECT_EQ(self->m_Parent, block.Get());
    EXPECT_EQ(other->m_Parent, block.Get());
    EXPECT_EQ(self->m_This, object.Get());
    EXPECT_EQ(other->m_This, object.Get());
    const std::string before = ScriptSaveImage(block.Get(), true, false);
    const u32 live = CMwNod::GetLiveNodCount();
    CLogWatch log;
    for (CMwCmdScript* cmd : cmds)
        cmd->Run();
    EXPECT_EQ(log.Since(), "");
    EXPECT_EQ(self->m_Value, nullptr);
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
    EXPECT_EQ(ScriptSaveImage(block.Get(), true, false), before);
}

// The four commands round-trip in both encodings; Exec's read-only chunk gives the same node with
// no second operand; required operands, operands of the wrong kind and a field read twice are
// invalid data.
TEST_F(SystemCmd, Chunks) {
    ExpectSamplesRoundTrip(ScriptSystemCmdClassIds(), NewSampleSystemCmd);
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        CScriptFixtureWriter w(text);
        w.Chunk(0x0b010000).NewNod(CMwCmdExpString::s_ClassId);
        w.Chunk(CMwCmdExpString::s_Chunk).String("run").End();
        w.Bool(1).End();
        const TNodRef<CMwNod> read = ScriptLoadImage(w.Image(CSystemCmdExec::s_ClassId, true));
        ASSERT_TRUE(read);
        auto* exec = ScriptNodAs<CSystemCmdExec>(read);
        ASSERT_NE(exec, nullptr);
        ASSERT_NE(exec->m_Value1, nullptr);
        EXPECT_STREQ(static_cast<CClassicString*>(exec->m_Value1->GetValuePtr())->GetText(), "run");
        EXPECT_EQ(exec->m_Value2, nullptr);
        EXPECT_EQ(exec->m_Flag, 1u);
    }
    struct SBad {
        u32 ClassId, Chunk;
        // Writes the body.
        void (*Write)(CScriptFixtureWriter&);
    };
    const SBad bad[] = {
        // No operand chunk at all.
        {CSystemCmdExec::s_ClassId, 0x0b010001, [](CScriptFixtureWriter& w) { w.End(); }},
        {CSystemCmdAssert::s_ClassId, 0x0b011000, [](CScriptFixtureWriter& w) { w.End(); }},
        {CSystemCmdDuplicateNod::s_ClassId, 0x0b00f000,
         [](CScriptFixtureWriter& w) { w.Chunk(0x01056000).Hex(0).End(); }},
        // A null first operand.
        {CSystemCmdAssert::s_ClassId, 0x0b011000,
         [](CScriptFixtureWriter& w) { w.Chunk(0x0b011000).NullRef().NullRef().End(); }},
        // A source that is not a Class expression.
        {CSystemCmdDuplicateNod::s_ClassId, 0x0b00f000,
         [](CScriptFixtureWriter& w) {
             w.Chunk(0x0b00f000).NewNod(CMwCmdExpString::s_ClassId);
             w.Chunk(CMwCmdExpString::s_Chunk).String("x").End().End();
         }},
        // An operand that is no expression.
        {CSystemCmdExec::s_ClassId, 0x0b010001,
         [](CScriptFixtureWriter& w) {
             w.Chunk(0x0b010001).NewNod(CScriptTestCmd::s_ClassId);
             w.Chunk(CScriptTestCmd::s_Chunk).U32(1).U32(0).U32(0).End();
             w.NullRef().Bool(0).End();
         }},
        // The first operand read twice (the older chunk, then the current one).
        {CSystemCmdExec::s_ClassId, 0x0b010001,
         [](CScriptFixtureWriter& w) {
             w.Chunk(0x0b010000).NewNod(CMwCmdExpString::s_ClassId);
             w.Chunk(CMwCmdExpString::s_Chunk).String("a").End().Bool(0);
             w.Chunk(0x0b010001).NewNod(CMwCmdExpString::s_ClassId);
             w.Chunk(CMwCmdExpString::s_Chunk).String("b").End().NullRef().Bool(0).End();
         }},
    };
    for (const SBad& row : bad) {
        SCOPED_TRACE(testing::Message() << std::hex << row.ClassId << " " << row.Chunk);
        for (bool text : {false, true}) {
            CScriptFixtureWriter w(text);
            row.Write(w);
            ExpectScriptLoadRefused(w.Image(row.ClassId, true),
                                    ScriptInvalidDataLine(row.ClassId, row.Chunk));
        }
    }
}

} // namespace
