/*
 * Builds script trees for the tests from the shared builders. Four small factories create the
 * System commands (load, duplicate, exec, assert) with their fields set, and a switch turns each
 * class id from ScriptSystemCmdClassIds into a filled sample. Three root builders then assemble
 * whole programs: each names its root, declares globals and frame variables, appends statements in
 * run order, sets the object's class and calls Bind last, once every statement and procedure is in
 * place. ScriptDataFiles saves a statement, a block and the Runs root as images, so the Runs
 * root's own LoadNod of "Root.Zun" gets a root built by MakeRunsRootTree.
 */
#include "tests/script/support/ScriptSystemCmds.h"

#include "script/block/MwCmdBlockProcedure.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptExpressions.h"
#include "tests/script/support/ScriptStatements.h"
#include "tests/script/support/ScriptTestNods.h"

// The name is stored as given. The trees below pass backslash-separated names, while
// ScriptDataFiles names its files with '/'.
CSystemCmdLoadNod* NewLoadNod(const char* fileName) {
    auto* node = new CSystemCmdLoadNod;
    node->m_FileName.Assign(fileName);
    return node;
}

// The source can be any class expression, a load command included, as MakeSystemCmdRootTree shows
// by duplicating a LoadNod.
CSystemCmdDuplicateNod* NewDuplicateNod(CMwCmdExpClass* source) {
    auto* node = new CSystemCmdDuplicateNod;
    node->SetSource(source);
    return node;
}

// Either operand may be null, as in the root tree's Exec with no second operand; the flag is
// stored unchanged.
CSystemCmdExec* NewExec(CMwCmdExp* first, CMwCmdExp* second, u32 flag) {
    auto* node = new CSystemCmdExec;
    node->SetOperands(first, second);
    node->m_Flag = flag;
    return node;
}

CSystemCmdAssert* NewAssert(CMwCmdExp* first, CMwCmdExp* second) {
    auto* node = new CSystemCmdAssert;
    node->SetOperands(first, second);
    return node;
}

// Built on the first call and shared after that. MakeSystemCmdTree walks this list, so its order
// sets the order of the sample block. NewSampleSystemCmd handles exactly these four ids, so both
// must change together.
const std::vector<u32>& ScriptSystemCmdClassIds() {
    static const std::vector<u32> ids = {CSystemCmdLoadNod::s_ClassId,
                                         CSystemCmdDuplicateNod::s_ClassId,
                                         CSystemCmdExec::s_ClassId, CSystemCmdAssert::s_ClassId};
    return ids;
}

// Returns a new node with no reference. The Exec sample carries flag 1, a nonzero value, and the
// Assert sample's first operand is the comparison 2 > 1 rather than a constant.
CMwNod* NewSampleSystemCmd(u32 classId) {
    switch (classId) {
        case CSystemCmdLoadNod::s_ClassId:
            return NewLoadNod("Sub\\Part.Zun");
        case CSystemCmdDuplicateNod::s_ClassId:
            return NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId));
        case CSystemCmdExec::s_ClassId:
            return NewExec(NewString("run"), NewInt(3), 1);
        case CSystemCmdAssert::s_ClassId:
            return NewAssert(NewBinary<CMwCmdExpSup>(NewInt(2), NewInt(1)), NewString("two"));
        default:
            return nullptr;
    }
}

// Part.Zun is loaded at three points, the last one after the Sleep test statement, and the
// Assert's condition is the constant false.
TNodRef<CMwCmdBlockMain> MakeSystemCmdRootTree() {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    root->m_IdName.SetFromName("Files");
    // c is a Class global typed as CScriptTestCmd, which is the class of the node that
    // ScriptDataFiles saves as Part.Zun.
    DeclareVariables(*root, true, {{"c", BlockVariable_Class, CScriptTestCmd::s_ClassId}});
    root->AddCmd(NewLoadNod("Part.Zun"));
    root->AddCmd(NewLoadNod("Part.Zun"));
    root->AddCmd(NewLoadNod("Sub\\Tree.Zun"));
    root->AddCmd(NewLoadNod("..\\Part.Zun"));
    root->AddCmd(NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId)));
    root->AddCmd(NewDuplicateNod(NewClass(CScriptTestObject::s_ClassId)));
    root->AddCmd(NewDuplicateNod(NewLoadNod("Sub\\Tree.Zun")));
    root->AddCmd(NewAffectIdent<CMwCmdAffectIdentClass>("c", NewLoadNod("Part.Zun")));
    // Exec on the class variable, with a null second operand and flag 0.
    root->AddCmd(NewExec(NewIdent<CMwCmdExpClassIdent>("c"), nullptr, 0));
    root->AddCmd(NewAssert(NewBool(0), NewString("never checked")));
    root->AddCmd(NewTestCmd(1, CScriptTestCmd::Action_Sleep, 10));
    root->AddCmd(NewLoadNod("Part.Zun"));
    // The object class is set and Bind is called only after the last AddCmd, with a null argument.
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    return root;
}

// Every id comes from ScriptSystemCmdClassIds, so NewSampleSystemCmd never takes its null default
// here, and the cast to a statement holds for each sample.
TNodRef<CMwCmdBlock> MakeSystemCmdTree() {
    TNodRef<CMwCmdBlock> block = MakeBlock({});
    for (u32 classId : ScriptSystemCmdClassIds())
        block->AddCmd(static_cast<CMwCmdScript*>(NewSampleSystemCmd(classId)));
    return block;
}

namespace {

CMwCmdExpNum* Plus(CMwCmdExpNum* a, CMwCmdExpNum* b) {
    return NewBinary<CMwCmdExpAdd>(a, b);
}

// The comparison name < value, used as the guard of every re-entering step in the Runs root.
CMwCmdExpBool* Less(const char* name, i32 value) {
    return NewBinary<CMwCmdExpInf>(NewNumIdent(name), NewInt(value));
}

// Logs text concatenated with the value, for example "a" + me.
CMwCmdLog* LogWith(const char* text, CMwCmdExp* value) {
    return NewLog(NewBinary<CMwCmdExpStringConcat>(NewString(text), value));
}

// A procedure statement of the member, on the script's object or on the nod of the variable.
CMwCmdProc* NewMemberCall(const char* variable, const char* member, u32 classId,
                          std::initializer_list<CMwCmdExp*> arguments) {
    // With a null variable, the path starts on the script's object. The member is looked up under
    // classId. Arguments are added in list order, which has to match the member's parameter order,
    // as Mix's nine follow kMixTypes.
    auto* node = new CMwCmdProc;
    if (variable)
        StartAtVariable(node->m_Param, variable);
    AddPathSegment(node->m_Param, member, nullptr, classId);
    for (CMwCmdExp* argument : arguments)
        node->AddArgument(argument);
    return node;
}

// Binds the call to the procedure node directly instead of through a path. It takes a single
// argument, matching the one parameter of NewStepProcedure.
CMwCmdProc* NewProcedureCall(CMwCmdBlockProcedure* procedure, CMwCmdExp* argument) {
    auto* node = new CMwCmdProc;
    node->SetProcedure(procedure);
    node->AddArgument(argument);
    return node;
}

// A procedure of one number parameter n whose body is n = n + step.
CMwCmdBlockProcedure* NewStepProcedure(u32 type, CMwCmdExpNum* step) {
    // n is declared as a frame variable (false) of the given type. It becomes the parameter
    // through an assignment with no value, and the body adds step. p gets Int with step 1; q gets
    // Float with step 0.5.
    auto* procedure = new CMwCmdBlockProcedure;
    DeclareVariables(*procedure, false, {{"n", type}});
    procedure->AddParameter(NewAffectIdentNum("n", nullptr));
    procedure->AddCmd(NewAffectIdentNum("n", Plus(NewNumIdent("n"), step)));
    return procedure;
}

} // namespace

// Each run raises the global n first, and every re-entry is guarded by a larger bound (3, 6, 9,
// 12, 15, 18, 21). Every nested run pushes n up, so each branch stops re-entering once n reaches
// its bound: the first Execute fires only while n < 6.
TNodRef<CMwCmdBlockMain> MakeRunsRootTree() {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    root->m_IdName.SetFromName("Runs");
    DeclareVariables(*root, true,
                     {{"n", BlockVariable_Int},
                      {"m", BlockVariable_Int},
                      {"r", BlockVariable_Class, CMwCmdBlockMain::s_ClassId}});
    DeclareVariables(*root, false, {{"me", BlockVariable_Int}});
    const u32 object = CScriptTestObject::s_ClassId;
    root->AddCmd(NewAffectIdentNum("n", Plus(NewNumIdent("n"), NewInt(1))));
    // me is a frame variable, so each run keeps its own copy of n as it was at entry. The logs
    // "a", "b", "k" and "end" print that copy.
    root->AddCmd(NewAffectIdentNum("me", NewNumIdent("n")));
    // The paths below reach into r by statement index, so they depend on the order of AddCmd here:
    // Cmds.1 is me = n and Cmds.3 is the If n < 3. Inside that If's block, Cmds.0 is the inner
    // block, whose Cmds.2 is the Wait.
    root->AddCmd(NewAffectIdent<CMwCmdAffectIdentClass>("r", NewLoadNod("Root.Zun")));
    root->AddCmd(NewIf(
        Less("n", 3),
        NewBlock({NewBlock({LogWith("a", NewNumIdent("me")), NewSleep(NewInt(50)),
                            NewWait(NewBinary<CMwCmdExpSup>(NewNumIdent("n"), NewNumIdent("me"))),
                            LogWith("b", NewNumIdent("me"))})})));
    // The arguments follow Mix's parameter order. The last, m, goes to the in-and-out Result; Mix
    // adds 7 and the length of "mix" (3) to it.
    root->AddCmd(NewMemberCall(nullptr, "Mix", object,
                               {NewBool(1), NewInt(7), NewFloat(2.5f),
                                NewEnum(1, CScriptTestObject::s_ModeMemberId),
                                NewVec2(NewInt(1), NewInt(2)), NewFloatVec3(1, 2, 3),
                                NewIso4(NewFloatVec3(0, 1, 0), NewFloatVec3(-1, 0, 0),
                                        NewFloatVec3(0, 0, 1), NewFloatVec3(4, 5, 6)),
                                NewString("mix"), NewNumIdent("m")}));
    // With its class id set to the root's, the second argument is a root nod. Adopt stores that
    // nod's class id in Natural, or 0 when r is null.
    auto* self = NewIdent<CMwCmdExpClassIdent>("r");
    self->m_ClassId = CMwCmdBlockMain::s_ClassId;
    root->AddCmd(NewMemberCall(nullptr, "Adopt", object, {NewClassThis(object), self}));
    root->AddCmd(
        NewIf(Less("n", 6), NewBlock({NewMemberCall("r", "Execute", CMwCmdBlockMain::s_ClassId,
                                                    {NewClassThis(object)})})));
    // A CMwCmdCall passes no arguments, so r.Run runs the loaded root without the ClassThis that
    // the Execute calls pass.
    auto* run = new CMwCmdCall;
    StartAtVariable(run->m_Param, "r");
    AddPathSegment(run->m_Param, "Run", nullptr, CMwCmdBlockMain::s_ClassId);
    root->AddCmd(NewIf(Less("n", 9), NewBlock({run})));
    // The script executed again from inside a loop, and the nested block that sleeps and waits
    // run on its own through its Run member.
    auto* sleeper = new CMwCmdCall;
    // Each segment is looked up in the class given with it: Cmds.3 on the root, IfBlock on the If,
    // and Cmds.0.Run on the block that holds the inner block.
    StartAtVariable(sleeper->m_Param, "r");
    AddPathSegment(sleeper->m_Param, "Cmds.3", nullptr, CMwCmdBlockMain::s_ClassId);
    AddPathSegment(sleeper->m_Param, "IfBlock", nullptr, CMwCmdIf::s_ClassId);
    AddPathSegment(sleeper->m_Param, "Cmds.0.Run", nullptr, CMwCmdBlock::s_ClassId);
    // k is declared in the loop's block. Each of the two passes may execute the root again (n <
    // 12) and run the sleeping block (n < 15).
    root->AddCmd(NewFor(
        "k", NewInt(1), NewInt(2),
        NewBlock({NewIf(Less("n", 12),
                        NewBlock({NewMemberCall("r", "Execute", CMwCmdBlockMain::s_ClassId,
                                                {NewClassThis(object)})})),
                  LogWith("k", NewNumIdent("me")), NewIf(Less("n", 15), NewBlock({sleeper}))},
                 {}, {{"k", BlockVariable_Int}})));
    // A procedure whose body runs itself through r.Methods.0.Run and sleeps.
    auto* body = new CMwCmdBlockProcedure;
    // m is global, so it rises across all runs and nested calls. m < 20 bounds how often the
    // procedure runs itself.
    auto* again = new CMwCmdCall;
    StartAtVariable(again->m_Param, "r");
    AddPathSegment(again->m_Param, "Methods.0.Run", nullptr, CMwCmdBlockMain::s_ClassId);
    body->AddCmd(NewAffectIdentNum("m", Plus(NewNumIdent("m"), NewInt(1))));
    body->AddCmd(NewIf(Less("m", 20), NewBlock({again})));
    body->AddCmd(NewSleep(NewInt(10)));
    // This is the root's only procedure, which is why the paths name it Methods.0.
    root->AddProcedure(body);
    auto* methods = new CMwCmdCall;
    StartAtVariable(methods->m_Param, "r");
    AddPathSegment(methods->m_Param, "Methods.0.Run", nullptr, CMwCmdBlockMain::s_ClassId);
    root->AddCmd(NewIf(Less("n", 18), NewBlock({methods})));
    // Statements run on their own: an assignment, and the Wait of the nested block.
    auto* statement = new CMwCmdCall;
    StartAtVariable(statement->m_Param, "r");
    AddPathSegment(statement->m_Param, "Cmds.1.Run", nullptr, CMwCmdBlockMain::s_ClassId);
    // The same route as the sleeper's path, one level deeper: Cmds.2 of the inner block is its
    // Wait.
    auto* wait = new CMwCmdCall;
    StartAtVariable(wait->m_Param, "r");
    AddPathSegment(wait->m_Param, "Cmds.3", nullptr, CMwCmdBlockMain::s_ClassId);
    AddPathSegment(wait->m_Param, "IfBlock", nullptr, CMwCmdIf::s_ClassId);
    AddPathSegment(wait->m_Param, "Cmds.0", nullptr, CMwCmdBlock::s_ClassId);
    AddPathSegment(wait->m_Param, "Cmds.2.Run", nullptr, CMwCmdBlock::s_ClassId);
    // Both paths run parts of the loaded root r, not of this tree.
    root->AddCmd(NewIf(Less("n", 21), NewBlock({statement, wait})));
    root->AddCmd(LogWith("end", NewNumIdent("me")));
    root->SetThisClassId(object);
    root->Bind(nullptr);
    return root;
}

// Each outer loop is created before its Set call, so the inner Break or Continue can name the
// outer node as its target.
TNodRef<CMwCmdBlockMain> MakeProgramsRootTree() {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    root->m_IdName.SetFromName("Programs");
    DeclareVariables(*root, true,
                     {{"i", BlockVariable_Int},
                      {"j", BlockVariable_Int},
                      {"f", BlockVariable_Float},
                      {"v", BlockVariable_Vec3},
                      {"s", BlockVariable_String}});
    // While 1 { While 1 { Break outer }; Log "after inner" }
    auto* first = new CMwCmdWhile;
    first->Set(NewBool(1), NewBlock({NewWhile(NewBool(1), NewBlock({NewBreak(first)})),
                                     NewLogText("after inner")}));
    root->AddCmd(first);
    // While 1 { For k 1 to 3 { Log k; Break outer }; Log "after inner" }
    auto* second = new CMwCmdWhile;
    second->Set(NewBool(1),
                NewBlock({NewFor("k", NewInt(1), NewInt(3),
                                 NewBlock({LogWith("k", NewNumIdent("k")), NewBreak(second)}, {},
                                          {{"k", BlockVariable_Int}})),
                          NewLogText("after inner")}));
    root->AddCmd(second);
    // While i < 2 { i = i + 1; j = 0; While j < 3 { j = j + 1; Continue outer }; Log "after" }
    auto* third = new CMwCmdWhile;
    // i is raised before the inner loop, so the outer loop ends after two passes whichever way the
    // inner Continue leaves its body.
    third->Set(
        Less("i", 2),
        NewBlock({NewAffectIdentNum("i", Plus(NewNumIdent("i"), NewInt(1))),
                  NewAffectIdentNum("j", NewInt(0)),
                  NewWhile(Less("j", 3),
                           NewBlock({NewAffectIdentNum("j", Plus(NewNumIdent("j"), NewInt(1))),
                                     NewContinue(third)})),
                  NewLogText("after inner")}));
    root->AddCmd(third);
    // p (f); q (i); p (v[1]), f 7.5 and v (1, 7.5, 3).
    CMwCmdBlockProcedure* p = NewStepProcedure(BlockVariable_Int, NewInt(1));
    CMwCmdBlockProcedure* q = NewStepProcedure(BlockVariable_Float, NewFloat(0.5f));
    root->AddProcedure(p);
    root->AddProcedure(q);
    root->AddCmd(NewAffectIdentNum("f", NewFloat(7.5f)));
    root->AddCmd(NewAffectIdent<CMwCmdAffectIdentVec3>("v", NewFloatVec3(1, 7.5f, 3)));
    root->AddCmd(NewProcedureCall(p, NewNumIdent("f")));
    root->AddCmd(NewProcedureCall(q, NewNumIdent("i")));
    root->AddCmd(NewProcedureCall(p, NewNumIdent("v", 1)));
    // s = "a"; For k 1 to 25 { s = s + s }
    root->AddCmd(NewAffectIdent<CMwCmdAffectIdentString>("s", NewString("a")));
    // Starting from one character, 25 doublings would give 2^25 = 33,554,432 characters.
    root->AddCmd(NewFor(
        "k", NewInt(1), NewInt(25),
        NewBlock({NewAffectIdent<CMwCmdAffectIdentString>(
                     "s", NewBinary<CMwCmdExpStringConcat>(NewIdent<CMwCmdExpStringIdent>("s"),
                                                           NewIdent<CMwCmdExpStringIdent>("s")))},
                 {}, {{"k", BlockVariable_Int}})));
    root->AddCmd(NewLogText("end"));
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    return root;
}

// The images are made fresh on each call, a new Runs root included. Part.Zun holds a test
// statement with tag 3 and Sub/Tree.Zun a block holding tag 4, so their runs trace 'd' and 'e'.
std::vector<std::pair<std::string, std::string>> ScriptDataFiles() {
    const TNodRef<CScriptTestCmd> part(NewTestCmd(3));
    const TNodRef<CMwCmdBlock> tree = MakeBlock({NewTestCmd(4)});
    return {{"Part.Zun", ScriptSaveImage(part.Get(), true, false)},
            {"Sub/Tree.Zun", ScriptSaveImage(tree.Get(), true, true)},
            {"Root.Zun", ScriptSaveImage(MakeRunsRootTree().Get(), true, false)}};
}
