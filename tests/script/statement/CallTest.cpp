// Calls of script procedures and functions and of native procedures: frames and the depth limit,
// parameters passed by value and copied back, returns, the function-call expressions of every
// kind, the links to the called procedures, and what a load refuses.
#include "core/nod/MwMemberPath.h"
#include "script/block/MwCmdBlockMain.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpParam.h"
#include "tests/script/statement/StatementTestSupport.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptFixtureWriter.h"
#include "tests/script/support/ScriptSamples.h"

#include <bit>
#include <cmath>
#include <sstream>

namespace {

class ScriptCall : public CScriptFixture {};

constexpr const char* kTooDeep = "Script Warning : Recursive call too deep.\r\n";
constexpr const char* kUnfitting =
    "Script Warning : Procedure member called with unfitting arguments, ignored.\r\n";
constexpr const char* kExtra =
    "Script Warning : More arguments than parameters in a call, extra arguments ignored.\r\n";

size_t Count(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// The statement that stores a parameter of the variable type.
CMwCmdAffectIdent* NewParameter(const char* name, u32 type) {
    switch (type) {
        case BlockVariable_Int:
        case BlockVariable_Float:
            return NewAffectIdentNum(name, nullptr);
        case BlockVariable_String:
            return NewAffectIdent<CMwCmdAffectIdentString>(name, nullptr);
        case BlockVariable_Vec3:
            return NewAffectIdent<CMwCmdAffectIdentVec3>(name, nullptr);
        case BlockVariable_Bool:
            return NewAffectIdent<CMwCmdAffectIdentBool>(name, nullptr);
        default:
            return NewAffectIdent<CMwCmdAffectIdentClass>(name, nullptr);
    }
}

// A procedure (or function) whose frame variables are its parameters and then its locals, with
// one parameter statement per parameter and the body given. Bound by the world.
template <class T = CMwCmdBlockProcedure>
TNodRef<T> MakeProcedure(std::initializer_list<SScriptVariableSpec> parameters,
                         std::initializer_list<SScriptVariableSpec> locals,
                         std::initializer_list<CMwCmdScript*> body) {
    TNodRef<T> procedure(new T);
    DeclareVariables(*procedure, false, parameters);
    DeclareVariables(*procedure, false, locals);
    for (const SScriptVariableSpec& parameter : parameters)
        procedure->AddParameter(NewParameter(parameter.Name, parameter.Type));
    for (CMwCmdScript* cmd : body)
        procedure->AddCmd(cmd);
    return procedure;
}

CMwCmdProc* NewProcCall(CMwCmdBlockProcedure* procedure, std::initializer_list<CMwCmdExp*> args) {
    auto* node = new CMwCmdProc;
    node->SetProcedure(procedure);
    for (CMwCmdExp* argument : args)
        node->AddArgument(argument);
    return node;
}

// A native call of the test object's member given by the path text.
CMwCmdProc* NewNativeCall(const char* path, std::initializer_list<CMwCmdExp*> args) {
    CMwCmdProc* node = NewProcCall(nullptr, args);
    AddPathSegment(node->m_Param, path);
    return node;
}

template <class T>
T* NewFunctionCall(CMwCmdBlockFunction* function, std::initializer_list<CMwCmdExp*> args) {
    auto* node = new T;
    node->m_Call.SetFunction(function);
    for (CMwCmdExp* argument : args)
        node->m_Call.AddArgument(argument);
    return node;
}

// The Num form: an Int result.
CMwCmdExpNumFunction* NewNumCall(CMwCmdBlockFunction* function,
                                 std::initializer_list<CMwCmdExp*> args) {
    CMwCmdExpNumFunction* node = NewNumFunction(script::NumFunction_Call, nullptr);
    node->m_Call.SetFunction(function);
    for (CMwCmdExp* argument : args)
        node->m_Call.AddArgument(argument);
    return node;
}

CMwCmdReturn* NewReturn(CMwCmdExp* value) {
    auto* node = new CMwCmdReturn;
    node->SetValueExp(value);
    return node;
}

CMwCmdExpNum* Plus(CMwCmdExp* a, CMwCmdExp* b) {
    return NewBinary<CMwCmdExpAdd>(static_cast<CMwCmdExpNum*>(a), static_cast<CMwCmdExpNum*>(b));
}

// i = i + 1 on the root's Int variable.
CMwCmdAffectIdentNum* NewCountUp() {
    return NewAffectIdentNum("i", Plus(NewNumIdent("i"), NewInt(1)));
}

// The world of these tests: its root, the procedures bound with the root as their parent (as the
// script root binds its methods).
struct SCallWorld : CScriptObjectWorld {
    void BindWith(std::initializer_list<CMwCmdBlockProcedure*> procedures) {
        Bind();
        for (CMwCmdBlockProcedure* procedure : procedures)
            procedure->Bind(m_Root.Get());
    }
};

// A chain of self-calls stops at 1000 activations with one warning; ten procedures calling each
// other round stop at 1000 calls in all; a function called from inside an expression of its own
// return likewise. Nothing is left on the frame stacks.
TEST_F(ScriptCall, ActivationsAreCappedAtAThousand) {
    {
        SCallWorld world;
        TNodRef<CMwCmdBlockProcedure> self = MakeProcedure({}, {}, {NewCountUp()});
        self->AddCmd(NewProcCall(self.Get(), {}));
        world.Add({NewProcCall(self.Get(), {})});
        world.BindWith({self.Get()});
        CLogWatch log;
        world.Run();
        EXPECT_EQ(world.Var("i").GetInt(), 1000);
        EXPECT_EQ(Count(log.Since(), kTooDeep), 1u) << log.Since();
        EXPECT_EQ(self->GetFrameCount(), 1u);
    }
    {
        SCallWorld world;
        std::vector<TNodRef<CMwCmdBlockProcedure>> ring;
        for (u32 i = 0; i < 10; ++i)
            ring.push_back(MakeProcedure({}, {}, {NewCountUp()}));
        for (u32 i = 0; i < 10; ++i)
            ring[i]->AddCmd(NewProcCall(ring[(i + 1) % 10].Get(), {}));
        world.Add({NewProcCall(ring[0].Get(), {})});
        for (auto& procedure : ring)
            procedure->Bind(world.m_Root.Get());
        CLogWatch log;
        world.Run();
        EXPECT_EQ(world.Var("i").GetInt(), 1000);
        EXPECT_EQ(Count(log.Since(), kTooDeep), 1u);
        for (auto& procedure : ring)
            EXPECT_EQ(procedure->GetFrameCount(), 1u);
    }
    {
        // f() = f() + 1: the refused call keeps the node's value (0), each return adds one.
        SCallWorld world;
        TNodRef<CMwCmdBlockFunction> f = MakeProcedure<CMwCmdBlockFunction>({}, {}, {});
        f->AddCmd(NewReturn(Plus(NewNumCall(f.Get(), {}), NewInt(1))));
        world.Add({NewAffectIdentNum("i", NewNumCall(f.Get(), {}))});
        world.BindWith({f.Get()});
        CLogWatch log;
        world.Run();
        EXPECT_EQ(world.Var("i").GetInt(), 1000);
        EXPECT_EQ(Count(log.Since(), kTooDeep), 1u);
        EXPECT_EQ(f->GetFrameCount(), 1u);
    }
}

// Under an execution of a script root, a procedure that calls itself runs a thousand nested
// activations: the root's own run is the base they nest in. A chain of exactly a thousand runs
// without a word; one that would go further gets the warning at the thousand-and-first.
TEST_F(ScriptCall, AThousandCallsNestUnderARootsExecution) {
    struct SCase {
        i32 Limit; // p calls itself again while i < Limit
        i32 Calls;
        size_t Warnings;
    };
    const SCase cases[] = {{999, 999, 0}, {1000, 1000, 0}, {1001, 1000, 1}, {5000, 1000, 1}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Limit);
        // p: i := i + 1; If (i < Limit) { p() }
        const TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, true, {{"i", BlockVariable_Int}});
        auto* p = new CMwCmdBlockProcedure;
        p->AddCmd(NewCountUp());
        p->AddCmd(NewIf(NewBinary<CMwCmdExpInf>(NewNumIdent("i"), NewInt(c.Limit)),
                        NewBlock({NewProcCall(p, {})})));
        root->AddProcedure(p);
        root->AddCmd(NewProcCall(p, {}));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        const TNodRef<CScriptTestObject> object(new CScriptTestObject);
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(root->FindLocalVariable("i")->GetInt(), c.Calls);
        EXPECT_EQ(Count(log.Since(), kTooDeep), c.Warnings);
        EXPECT_EQ(p->GetFrameCount(), 1u);
    }
}

// Parameters are copied back through the arguments that name a variable or a member, each in the
// form of its kind; constants and operators keep their own values; an argument whose kind the
// parameter's type does not hold is left alone; extra arguments run but are not stored.
TEST_F(ScriptCall, ParametersAreCopiedBack) {
    SCallWorld world;
    // p (n Int, s String, v Vec3, m Int, k Int): each changed by the body.
    TNodRef<CMwCmdBlockProcedure> p =
        MakeProcedure({{"n", BlockVariable_Int},
                       {"s", BlockVariable_String},
                       {"v", BlockVariable_Vec3},
                       {"m", BlockVariable_Int},
                       {"k", BlockVariable_Int}},
                      {},
                      {NewAffectIdentNum("n", Plus(NewNumIdent("n"), NewInt(1))),
                       NewAffectIdent<CMwCmdAffectIdentString>("s", NewString("changed")),
                       NewAffectIdent<CMwCmdAffectIdentVec3>("v", NewFloatVec3(1, 2, 3)),
                       NewAffectIdentNum("m", NewInt(40)), NewAffectIdentNum("k", NewInt(9))});
    CMwCmdExpNum* literal = NewInt(5);
    CMwCmdExpNum* sum = Plus(NewInt(1), NewInt(1));
    auto* counter = NewCountUp();
    TNodRef<CMwCmdBlockFunction> seven =
        MakeProcedure<CMwCmdBlockFunction>({}, {}, {counter, NewReturn(NewInt(7))});
    CMwCmdProc* byVariables = NewProcCall(
        p.Get(), {NewNumIdent("i"), NewIdent<CMwCmdExpStringIdent>("s"),
                  NewIdent<CMwCmdExpVec3Ident>("v3"), NewParam<CMwCmdExpNumParam>("Integer"),
                  // A String variable given to an Int parameter: not written back.
                  NewIdent<CMwCmdExpStringIdent>("u")});
    CMwCmdProc* byValues = NewProcCall(p.Get(), {literal, NewString("x"), NewFloatVec3(0, 0, 0),
                                                 sum, NewNumCall(seven.Get(), {}),
                                                 // Past the parameters: run, not stored.
                                                 NewNumCall(seven.Get(), {})});
    CLogWatch bindLog;
    world.Add({byVariables, byValues});
    EXPECT_EQ(Count(bindLog.Since(), kExtra), 1u) << bindLog.Since();
    world.BindWith({p.Get(), seven.Get()});
    world.Var("i").SetInt(10);
    world.Var("s").SetString("before");
    world.Var("u").m_Type = BlockVariable_String;
    world.Var("u").SetString("kept");
    world.m_Object->m_Integer = 2;
    world.Run();
    // The first call: every variable and the member take the final values.
    EXPECT_EQ(world.Var("s").GetString()->GetText(), std::string("changed"));
    const f32* v3 = world.Var("v3").GetFloats();
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(v3[2], 3.0f);
    EXPECT_EQ(world.m_Object->m_Integer, 40);
    EXPECT_EQ(world.Var("u").GetString()->GetText(), std::string("kept"));
    // The second: the constants and the operator keep their own values; each function-call
    // argument ran twice (before the call and before the copy-back), the extra one too; i was
    // 11 after the first call and then counted four runs.
    EXPECT_EQ(literal->GetInt(), 5);
    EXPECT_EQ(sum->GetInt(), 2);
    EXPECT_EQ(world.Var("i").GetInt(), 15);
    world.Run();
    EXPECT_EQ(literal->GetInt(), 5);
    EXPECT_EQ(world.Var("i").GetInt(), 20);
    EXPECT_EQ(p->GetFrameCount(), 1u);
}

// A number goes back converted between Int and Float as an assignment converts it, by the
// parameter's type and the argument's: into an Int variable truncated toward zero, into a Float
// variable or a vector's component as a float.
TEST_F(ScriptCall, NumbersAreCopiedBackConverted) {
    struct SCase {
        bool FloatParameter;  // p (Int n) { n = n + 1 }, or q (Float n) { n = n + 0.5 }
        const char* Argument; // the Int "i", the Float "f", or the component y of the Vec3 "v3"
        f32 Start, Result;
    };
    const SCase cases[] = {
        {false, "i", 7, 8},     {false, "f", 7.5f, 8}, {false, "f", -7.5f, -6},
        {false, "v3", 7.5f, 8}, {true, "i", 7, 7},     {true, "i", -8, -7},
        {true, "f", 7.5f, 8},   {true, "v3", 7.5f, 8}, {true, "v3", -2.25f, -1.75f},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.FloatParameter << " " << c.Argument << " " << c.Start);
        SCallWorld world;
        const TNodRef<CMwCmdBlockProcedure> procedure =
            c.FloatParameter
                ? MakeProcedure({{"n", BlockVariable_Float}}, {},
                                {NewAffectIdentNum("n", Plus(NewNumIdent("n"), NewFloat(0.5f)))})
                : MakeProcedure({{"n", BlockVariable_Int}}, {},
                                {NewAffectIdentNum("n", Plus(NewNumIdent("n"), NewInt(1)))});
        const std::string name = c.Argument;
        world.Add({NewProcCall(procedure.Get(),
                               {name == "v3" ? NewNumIdent("v3", 1) : NewNumIdent(c.Argument)})});
        world.BindWith({procedure.Get()});
        CBlockVariable& variable = world.Var(c.Argument);
        if (name == "i")
            variable.SetInt(i32(c.Start));
        else if (name == "f")
            variable.SetFloat(c.Start);
        else
            variable.WriteFloats(std::vector<f32>{1, c.Start, 3}.data(), 3);
        world.Run();
        if (name == "i") {
            EXPECT_EQ(variable.GetInt(), i32(c.Result));
        } else if (name == "f") {
            EXPECT_EQ(variable.GetFloat(), c.Result);
        } else {
            const f32* floats = variable.GetFloats();
            EXPECT_EQ(std::vector<f32>(floats, floats + 3), (std::vector<f32>{1, c.Result, 3}));
        }
    }
}

// A return inside nested blocks leaves every block up to the procedure (a loop among them asked
// to stop) and ends the call; the caller's block goes on. A return in a function hands its value
// out; a Return run outside any procedure tells the block it stands in.
TEST_F(ScriptCall, ReturnEndsTheCallOnly) {
    SCallWorld world;
    CScriptTestCmd* loop = NewTestCmd(25);
    loop->AddRef();
    CMwCmdBlock* inner = NewBlock({NewTestCmd(0), NewReturn(nullptr), NewTestCmd(1)});
    inner->m_Loop = loop;
    TNodRef<CMwCmdBlockProcedure> p =
        MakeProcedure({}, {}, {NewBlock({inner, NewTestCmd(2)}), NewTestCmd(3)});
    world.Add({NewProcCall(p.Get(), {}), NewTestCmd(4), NewProcCall(p.Get(), {})});
    world.BindWith({p.Get()});
    world.Run();
    EXPECT_EQ(ScriptTestTrace(), "aea");
    ASSERT_EQ(loop->m_Breaks.size(), 2u);
    EXPECT_EQ(loop->m_Breaks[0], nullptr);
    EXPECT_EQ(p->GetFrameCount(), 1u);
    EXPECT_EQ(p->m_Bits & CMwCmdBlock::s_Leave, 0u);
    inner->m_Loop = nullptr;
    loop->Release();
}

// Native procedures: Sum (in A, in B, out Result) writes into a variable and into a member
// through the out argument, a constant argument keeps its value; calls that do not fit the
// member's declaration do nothing and log why; a path that meets a null nod logs that.
TEST_F(ScriptCall, NativeProcedures) {
    SCallWorld world;
    CMwCmdExpNum* two = NewInt(2);
    CMwCmdProc* intoVariable = NewNativeCall("Sum", {two, NewNumIdent("i"), NewNumIdent("i")});
    // A member read in place as an in argument.
    CMwCmdProc* fromMember = NewNativeCall(
        "Sum", {NewParam<CMwCmdExpNumParam>("Integer"), NewNumIdent("i"), NewNumIdent("i")});
    CMwCmdProc* throughChild =
        NewNativeCall("Child", {NewInt(1), NewNumIdent("i"), NewNumIdent("i")});
    AddPathSegment(throughChild->m_Param, "Sum");
    world.Add({intoVariable, fromMember, throughChild});
    world.Var("i").SetInt(5);
    world.m_Object->m_Integer = 30;
    world.Run();
    EXPECT_EQ(world.m_Object->m_Sums, 2u);
    EXPECT_EQ(world.m_Child->m_Sums, 1u);
    // 2 + 5, then 30 + 7, then 1 + 37 on the child.
    EXPECT_EQ(world.Var("i").GetInt(), 38);
    EXPECT_EQ(two->GetInt(), 2);

    struct SCase {
        const char* Name;
        CMwCmdProc* Call;
    };
    const SCase unfitting[] = {
        {"two arguments", NewNativeCall("Sum", {NewInt(1), NewInt(2)})},
        {"a String argument", NewNativeCall("Sum", {NewInt(1), NewString("2"), NewNumIdent("i")})},
        {"a missing argument", NewNativeCall("Sum", {NewInt(1), nullptr, NewNumIdent("i")})},
        {"an Action member", NewNativeCall("Touch", {})},
        {"a value member", NewNativeCall("Integer", {})},
    };
    for (const SCase& c : unfitting) {
        SCOPED_TRACE(c.Name);
        SCallWorld other;
        other.Add({c.Call});
        CLogWatch log;
        other.Run();
        EXPECT_EQ(log.Since(), kUnfitting);
        EXPECT_EQ(other.m_Object->m_Sums + other.m_Object->m_Touches, 0u);
    }
    SCallWorld nullChild;
    nullChild.m_Object->m_Child.Set(nullptr);
    CMwCmdProc* viaNull = NewNativeCall("Child", {NewInt(1), NewInt(1), NewNumIdent("i")});
    AddPathSegment(viaNull->m_Param, "Sum");
    nullChild.Add({viaNull});
    CLogWatch log;
    nullChild.Run();
    EXPECT_NE(log.Since().find("Param Access Failed : Null nod"), std::string::npos) << log.Since();
    EXPECT_EQ(nullChild.Var("i").GetInt(), 0);
}

// A native procedure reads arguments of every kind where the script keeps them: Mix takes a Bool,
// a Natural, a Real, an Enum, a Vec2, a Vec3, an Iso4 and a String, and an Integer variable it
// adds to; Adopt a test object from a Class variable and any nod from ClassThis.
TEST_F(ScriptCall, NativeArgumentsOfEveryKind) {
    SCallWorld world;
    auto* child = NewIdent<CMwCmdExpClassIdent>("c");
    child->m_ClassId = CScriptTestObject::s_ClassId;
    world.Add({NewNativeCall("Mix", {NewBool(1), NewInt(7), NewFloat(2.5f),
                                     NewEnum(3, CScriptTestObject::s_ModeMemberId),
                                     NewVec2(NewInt(1), NewInt(2)), NewFloatVec3(1, 2, 3),
                                     NewIso4(NewFloatVec3(0, 1, 0), NewFloatVec3(-1, 0, 0),
                                             NewFloatVec3(0, 0, 1), NewFloatVec3(4, 5, 6)),
                                     NewString("mix"), NewNumIdent("i")}),
               NewNativeCall("Adopt", {child, NewClassThis(CScriptTestObject::s_ClassId)})});
    world.Var("i").SetInt(10);
    world.Var("c").SetNod(world.m_Second.Get());
    CLogWatch log;
    world.Run();
    EXPECT_EQ(log.Since(), "");
    const CScriptTestObject& object = *world.m_Object;
    EXPECT_EQ(object.m_Mixes, 1u);
    EXPECT_EQ(object.m_Bool, 1u);
    EXPECT_EQ(object.m_Real, 2.5f);
    EXPECT_EQ(object.m_Mode, 3u);
    EXPECT_EQ(std::vector<f32>({object.m_Vec2.x, object.m_Vec2.y}), std::vector<f32>({1, 2}));
    EXPECT_EQ(std::vector<f32>({object.m_Vec3.x, object.m_Vec3.y, object.m_Vec3.z}),
              std::vector<f32>({1, 2, 3}));
    EXPECT_EQ(std::vector<f32>({object.m_Iso4.t.x, object.m_Iso4.t.y, object.m_Iso4.t.z}),
              std::vector<f32>({4, 5, 6}));
    EXPECT_STREQ(object.m_Name.GetText(), "mix");
    // 10 + 7 + the text's 3 characters, written back into the variable.
    EXPECT_EQ(world.Var("i").GetInt(), 20);
    EXPECT_EQ(object.m_Adoptions, 1u);
    EXPECT_EQ(object.m_Child.Get(), world.m_Second.Get());
    EXPECT_EQ(object.m_Natural, CScriptTestObject::s_ClassId);
}

// The argument item of each member type, and of class ids and other values.
TEST_F(ScriptCall, ArgumentItemKinds) {
    const struct {
        u32 Type;
        u32 Item;
    } rows[] = {
        {MwType_Bool, 0x10000001},      {MwType_Class, 0x10000002},
        {MwType_Enum, 0x10000003},      {MwType_Iso4, 0x10000004},
        {MwType_Vec2, 0x10000005},      {MwType_Vec3, 0x10000006},
        {MwType_Integer, 0x10000007},   {MwType_Natural, 0x10000008},
        {MwType_Real, 0x10000009},      {MwType_String, 0x1000000a},
        {0x01FC1000, 0x10000002},       {0x01FC1001, 0x10000003},
        {MwType_StringInt, 0x10000003}, {0, 0x10000002},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CMwCmdProc::ArgumentItemKind(row.Type), row.Item) << row.Type;
}

// Functions of every kind return into their expressions. A result of another kind, a function
// that ends without a return of a value, or a call without function leaves the expression's
// value as it was.
TEST_F(ScriptCall, FunctionsOfEveryKind) {
    SCallWorld world;
    const auto returning = [](CMwCmdExp* value) {
        return MakeProcedure<CMwCmdBlockFunction>({}, {}, {NewReturn(value)});
    };
    TNodRef<CMwCmdBlockFunction> yes = returning(NewBool(1));
    auto* objectIdent = NewIdent<CMwCmdExpClassIdent>("c");
    objectIdent->m_ClassId = CScriptTestObject::s_ClassId;
    TNodRef<CMwCmdBlockFunction> object = returning(objectIdent);
    TNodRef<CMwCmdBlockFunction> shifted =
        returning(NewIso4(NewFloatVec3(1, 0, 0), NewFloatVec3(0, 1, 0), NewFloatVec3(0, 0, 1),
                          NewFloatVec3(4, 5, 6)));
    TNodRef<CMwCmdBlockFunction> text = returning(NewString("lap"));
    TNodRef<CMwCmdBlockFunction> pair = returning(NewVec2(NewInt(7), NewInt(8)));
    TNodRef<CMwCmdBlockFunction> triple = returning(NewFloatVec3(1, 2, 3));
    TNodRef<CMwCmdBlockFunction> number = returning(NewInt(-12));
    TNodRef<CMwCmdBlockFunction> none = MakeProcedure<CMwCmdBlockFunction>({}, {}, {});
    auto* b = NewFunctionCall<CMwCmdExpBoolFunction>(yes.Get(), {});
    auto* c = NewFunctionCall<CMwCmdExpClassFunction>(object.Get(), {});
    auto* m = NewFunctionCall<CMwCmdExpIso4Function>(shifted.Get(), {});
    auto* s = NewFunctionCall<CMwCmdExpStringFunction>(text.Get(), {});
    auto* v2 = NewFunctionCall<CMwCmdExpVec2Function>(pair.Get(), {});
    auto* v3 = NewFunctionCall<CMwCmdExpVec3Function>(triple.Get(), {});
    auto* n = NewNumCall(number.Get(), {});
    // A String result where a Vec3 is expected, no return, no function.
    auto* wrongKind = NewFunctionCall<CMwCmdExpVec3Function>(text.Get(), {});
    auto* noReturn = NewFunctionCall<CMwCmdExpStringFunction>(none.Get(), {});
    auto* noFunction = NewFunctionCall<CMwCmdExpVec2Function>(nullptr, {});
    wrongKind->m_Value = {9, 9, 9};
    noReturn->m_String.Assign("before");
    noFunction->m_Value = {4, 4};
    world.Add({NewAffectIdent<CMwCmdAffectIdentBool>("b", b),
               NewAffectIdent<CMwCmdAffectIdentClass>("c", c),
               NewAffectIdent<CMwCmdAffectIdentIso4>("m", m),
               NewAffectIdent<CMwCmdAffectIdentString>("s", s),
               NewAffectIdent<CMwCmdAffectIdentVec2>("v2", v2),
               NewAffectIdent<CMwCmdAffectIdentVec3>("v3", v3), NewAffectIdentNum("i", n),
               NewAffectIdent<CMwCmdAffectIdentVec3>("v3", wrongKind),
               NewAffectIdent<CMwCmdAffectIdentString>("s", noReturn),
               NewAffectIdent<CMwCmdAffectIdentVec2>("v2", noFunction)});
    world.BindWith({yes.Get(), object.Get(), shifted.Get(), text.Get(), pair.Get(), triple.Get(),
                    number.Get(), none.Get()});
    world.Var("c").SetNod(world.m_Child.Get());
    world.Run();
    EXPECT_EQ(b->m_Value, 1u);
    EXPECT_EQ(c->m_Value, world.m_Child.Get());
    EXPECT_EQ(m->m_Value.t.z, 6.0f);
    EXPECT_EQ(s->m_String.GetText(), std::string("lap"));
    EXPECT_EQ(v2->m_Value.y, 8.0f);
    EXPECT_EQ(v3->m_Value.y, 2.0f);
    EXPECT_EQ(n->GetInt(), -12);
    EXPECT_EQ(world.Var("i").GetInt(), -12);
    EXPECT_EQ(wrongKind->m_Value.x, 9.0f);
    EXPECT_EQ(noReturn->m_String.GetText(), std::string("before"));
    EXPECT_EQ(noFunction->m_Value.x, 4.0f);
    // A Num node whose stored type is neither Int nor Float calls, and takes nothing.
    n->m_Type = 7;
    n->m_Value = 3;
    n->Run();
    EXPECT_EQ(n->m_Value, 3u);
}

// A number result goes into the call converted to the call's number type, as an assignment
// converts it: an Int call of a Float result truncated toward zero (NaN and out of range
// -2147483648), a Float call of an Int result the nearest float; the same type as it is.
TEST_F(ScriptCall, NumberResultsAreConvertedToTheCallsType) {
    struct SCase {
        CMwCmdExpNum* (*Result)();
        u32 CallType;
        u32 Word; // the call's value word afterwards
    };
    const auto intWord = [](i32 value) { return std::bit_cast<u32>(value); };
    const auto floatWord = [](f32 value) { return std::bit_cast<u32>(value); };
    const SCase cases[] = {
        {[] { return NewFloat(2.5f); }, CmdExpNum_Int, intWord(2)},
        {[] { return NewFloat(-2.75f); }, CmdExpNum_Int, intWord(-2)},
        {[] { return NewFloat(std::nanf("")); }, CmdExpNum_Int, intWord(-2147483647 - 1)},
        {[] { return NewFloat(3e9f); }, CmdExpNum_Int, intWord(-2147483647 - 1)},
        {[] { return NewInt(7); }, CmdExpNum_Float, floatWord(7.0f)},
        {[] { return NewInt(-16777217); }, CmdExpNum_Float, floatWord(-16777216.0f)},
        {[] { return NewInt(-12); }, CmdExpNum_Int, intWord(-12)},
        {[] { return NewFloat(0.1f); }, CmdExpNum_Float, floatWord(0.1f)},
    };
    for (const SCase& c : cases) {
        SCallWorld world;
        const TNodRef<CMwCmdBlockFunction> function =
            MakeProcedure<CMwCmdBlockFunction>({}, {}, {NewReturn(c.Result())});
        CMwCmdExpNumFunction* call = NewNumCall(function.Get(), {});
        call->m_Type = c.CallType;
        world.Add({NewAffectIdentNum("f", call)});
        world.BindWith({function.Get()});
        world.Run();
        SCOPED_TRACE(testing::Message() << std::hex << c.Word);
        EXPECT_EQ(call->m_Type, c.CallType);
        EXPECT_EQ(call->m_Value, c.Word);
    }
}

// The links to the called procedure and function: released to zero elsewhere, the statement and
// the expression forget them (the statement then fits no native member), and nothing dangles;
// one that only calls name, held or not, goes with its body when the last call outside lets go.
TEST_F(ScriptCall, ReleasedProceduresAreForgotten) {
    const u32 before = CMwNod::GetLiveNodCount();
    {
        SCallWorld world;
        TNodRef<CMwCmdBlockProcedure> p = MakeProcedure({}, {}, {NewCountUp()});
        TNodRef<CMwCmdBlockFunction> f =
            MakeProcedure<CMwCmdBlockFunction>({}, {}, {NewReturn(NewInt(3))});
        CMwCmdProc* call = NewProcCall(p.Get(), {});
        CMwCmdExpNumFunction* value = NewNumCall(f.Get(), {});
        world.Add({call, NewAffectIdentNum("i", value)});
        world.BindWith({p.Get(), f.Get()});
        world.Run();
        EXPECT_EQ(world.Var("i").GetInt(), 3);
        p.Reset();
        f.Reset();
        EXPECT_EQ(call->m_Procedure, nullptr);
        EXPECT_EQ(value->m_Call.m_Function, nullptr);
        value->m_Value = 8;
        CLogWatch log;
        world.Run();
        EXPECT_EQ(world.Var("i").GetInt(), 8);
        EXPECT_EQ(log.Since(), kUnfitting);
    }
    EXPECT_EQ(CMwNod::GetLiveNodCount(), before);
    {
        // Owned by nothing, named by a call outside and by calls of its own body (a procedure and
        // a function): when the outside call lets go, each goes with its body.
        auto* p = new CMwCmdBlockProcedure;
        p->AddCmd(NewProcCall(p, {}));
        auto* f = new CMwCmdBlockFunction;
        f->AddCmd(NewReturn(NewNumCall(f, {})));
        TNodRef<CMwCmdProc> outside(NewProcCall(p, {}));
        TNodRef<CMwCmdExpNumFunction> value(NewNumCall(f, {}));
        EXPECT_EQ(CMwNod::GetLiveNodCount(), before + 7);
        outside.Reset();
        value.Reset();
    }
    EXPECT_EQ(CMwNod::GetLiveNodCount(), before);
    {
        // The same while a keeper holds it (a load that made it, a call running it): its own
        // call forgets it at once, and it goes when the hold ends.
        auto* p = new CMwCmdBlockProcedure;
        CMwCmdProc* own = NewProcCall(p, {});
        p->AddCmd(own);
        TNodRef<CMwCmdProc> outside(NewProcCall(p, {}));
        p->AddHold();
        outside.Reset();
        EXPECT_EQ(own->m_Procedure, nullptr);
        EXPECT_EQ(CMwNod::GetLiveNodCount(), before + 2);
        p->RemoveHoldAndRelease();
    }
    EXPECT_EQ(CMwNod::GetLiveNodCount(), before);
}

// A chain of procedures that only calls name, each body calling the next (as a load builds it
// from procedures read inside the calls that name them first, each named by the one before
// through a back reference): when the call outside lets go of the first, each goes with its body
// in turn, without the releases recursing down the chain.
TEST_F(ScriptCall, AChainOfProceduresGoesWithoutRecursion) {
    const u32 before = CMwNod::GetLiveNodCount();
    constexpr u32 kLength = 20000;
    CMwCmdBlockProcedure* next = nullptr;
    for (u32 i = 0; i < kLength; ++i) {
        auto* procedure = new CMwCmdBlockProcedure;
        if (next)
            procedure->AddCmd(NewProcCall(next, {}));
        next = procedure;
    }
    TNodRef<CMwCmdProc> outside(NewProcCall(next, {}));
    EXPECT_EQ(CMwNod::GetLiveNodCount(), before + 2 * kLength);
    outside.Reset();
    EXPECT_EQ(CMwNod::GetLiveNodCount(), before);
}

// Once the step budget is spent a call does nothing. A body that suspends keeps its frame and pc
// for the execution, the call ends without copying its parameter back, and the body is left
// unmarked: a later call (another execution's) starts a frame of its own from the first statement.
TEST_F(ScriptCall, BudgetAndSuspension) {
    {
        SCallWorld world;
        TNodRef<CMwCmdBlockProcedure> p = MakeProcedure({}, {}, {NewTestCmd(0)});
        world.Add({NewProcCall(p.Get(), {})});
        world.BindWith({p.Get()});
        script::SetStepBudget(1);
        world.Run();
        EXPECT_EQ(ScriptTestTrace(), "");
        script::SetStepBudget(0);
    }
    SCallWorld world;
    CScriptTestCmd* sleep = NewTestCmd(1, CScriptTestCmd::Action_Sleep, 10);
    TNodRef<CMwCmdBlockProcedure> p =
        MakeProcedure({{"n", BlockVariable_Int}}, {},
                      {NewTestCmd(0), NewAffectIdentNum("n", NewInt(9)), sleep, NewTestCmd(2)});
    world.Add({NewProcCall(p.Get(), {NewNumIdent("i")})});
    world.BindWith({p.Get()});
    world.Var("i").SetInt(4);
    world.Run();
    EXPECT_EQ(ScriptTestTrace(), "ab");
    EXPECT_EQ(p->GetFrameCount(), 2u);
    EXPECT_EQ(p->m_Pc, 2u);
    EXPECT_EQ(p->m_Bits & CMwCmdBlock::s_Suspended, 0u);
    EXPECT_EQ(world.m_Root->m_Sleeps, std::vector<u32>{10});
    EXPECT_EQ(world.Var("i").GetInt(), 4);
    world.m_Root->m_Pc = 0;
    world.m_Root->m_Bits &= ~CMwCmdBlock::s_Suspended;
    sleep->m_Action = CScriptTestCmd::Action_None;
    world.Run();
    EXPECT_EQ(ScriptTestTrace(), "ababc");
    EXPECT_EQ(p->GetFrameCount(), 2u);
    EXPECT_EQ(world.Var("i").GetInt(), 9);
}

// Recursive programs give what a twin written in python3 gives, bit for bit: a factorial and the
// Fibonacci numbers in 32-bit Int arithmetic (wrapping), each carried through a by-reference
// parameter by a Bool function that recurses under an And (its Value2 runs only while n > 1);
// an Ackermann of small arguments (up to 255 activations at once, well under the 1000 allowed),
// its result and its number of calls, branching by Ands alone; and a procedure that swaps its
// two parameters.
TEST_F(ScriptCall, ProgramsAgreeWithPython) {
    const i32 factorials[] = {1, 5, 12, 13, 20, 34, 40};
    const i32 fibonaccis[] = {1, 2, 10, 46, 47, 48, 100, 500};
    const std::pair<i32, i32> ackermanns[] = {{0, 0}, {0, 7}, {1, 0}, {1, 5}, {2, 0},
                                              {2, 3}, {3, 0}, {3, 3}, {3, 5}, {4, 0}};
    std::ostringstream args;
    for (i32 n : factorials)
        args << " f" << n;
    for (i32 n : fibonaccis)
        args << " g" << n;
    for (const auto& [m, n] : ackermanns)
        args << " a" << m << ',' << n;
    CTempFolder folder;
    const std::string script = R"(import sys
def wrap(x):
    return x & 0xFFFFFFFF
sys.setrecursionlimit(10000)
calls = 0
def ack(m, n):
    global calls
    calls += 1
    if m == 0:
        return n + 1
    if n == 0:
        return ack(m - 1, 1)
    return ack(m - 1, ack(m, n - 1))
for arg in sys.argv[1:]:
    if arg[0] == 'a':
        m, n = (int(x) for x in arg[1:].split(','))
        calls = 0
        r = ack(m, n)
        print(r, calls)
        continue
    n = int(arg[1:])
    if arg[0] == 'f':
        r = 1
        for k in range(n, 0, -1):
            r = wrap(r * k)
        print(r)
    else:
        a, b = 0, 1
        for _ in range(n):
            a, b = b, wrap(a + b)
        print(a, b)
print(9, 3)
)";
    std::istringstream answers(RunPython(folder, script, args.str()));
    std::vector<u32> expected;
    for (u32 word; answers >> word;)
        expected.push_back(word);
    ASSERT_EQ(expected.size(),
              std::size(factorials) + 2 * std::size(fibonaccis) + 2 * std::size(ackermanns) + 2);

    SCallWorld world;
    DeclareVariables(*world.m_Root, true,
                     {{"n", BlockVariable_Int},
                      {"x", BlockVariable_Int},
                      {"y", BlockVariable_Int},
                      {"m", BlockVariable_Int},
                      {"calls", BlockVariable_Int}});
    const auto above1 = [] { return NewBinary<CMwCmdExpSup>(NewNumIdent("n"), NewInt(1)); };
    const auto minus1 = [] { return NewBinary<CMwCmdExpSub>(NewNumIdent("n"), NewInt(1)); };
    // fact (n, r): r = r * n; t = n > 1 And fact (n - 1, r).
    TNodRef<CMwCmdBlockFunction> fact = MakeProcedure<CMwCmdBlockFunction>(
        {{"n", BlockVariable_Int}, {"r", BlockVariable_Int}}, {{"t", BlockVariable_Bool}},
        {NewAffectIdentNum("r", NewBinary<CMwCmdExpMult>(NewNumIdent("r"), NewNumIdent("n")))});
    fact->AddCmd(NewAffectIdent<CMwCmdAffectIdentBool>(
        "t", NewBinary<CMwCmdExpAnd>(above1(), NewFunctionCall<CMwCmdExpBoolFunction>(
                                                   fact.Get(), {minus1(), NewNumIdent("r")}))));
    fact->AddCmd(NewReturn(NewBool(1)));
    // fib (n, a, b): c = a + b; a = b; b = c; t = n > 1 And fib (n - 1, a, b).
    TNodRef<CMwCmdBlockFunction> fib = MakeProcedure<CMwCmdBlockFunction>(
        {{"n", BlockVariable_Int}, {"a", BlockVariable_Int}, {"b", BlockVariable_Int}},
        {{"c", BlockVariable_Int}, {"t", BlockVariable_Bool}},
        {NewAffectIdentNum("c", Plus(NewNumIdent("a"), NewNumIdent("b"))),
         NewAffectIdentNum("a", NewNumIdent("b")), NewAffectIdentNum("b", NewNumIdent("c"))});
    fib->AddCmd(NewAffectIdent<CMwCmdAffectIdentBool>(
        "t", NewBinary<CMwCmdExpAnd>(
                 above1(), NewFunctionCall<CMwCmdExpBoolFunction>(
                               fib.Get(), {minus1(), NewNumIdent("a"), NewNumIdent("b")}))));
    fib->AddCmd(NewReturn(NewBool(1)));
    // ack (m, n, r): calls = calls + 1; r = n + 1;
    //   t = m > 0 And n < 1 And ack (m - 1, 1, r);
    //   t = m > 0 And n > 0 And ack (m, n - 1, k) And ack (m - 1, k, r).
    const auto num = [](const char* name) { return NewNumIdent(name); };
    const auto less1 = [&](const char* name) {
        return NewBinary<CMwCmdExpSub>(num(name), NewInt(1));
    };
    const auto both = [](CMwCmdExpBool* a, CMwCmdExpBool* b) {
        return NewBinary<CMwCmdExpAnd>(a, b);
    };
    TNodRef<CMwCmdBlockFunction> ack = MakeProcedure<CMwCmdBlockFunction>(
        {{"m", BlockVariable_Int}, {"n", BlockVariable_Int}, {"r", BlockVariable_Int}},
        {{"k", BlockVariable_Int}, {"t", BlockVariable_Bool}},
        {NewAffectIdentNum("calls", Plus(num("calls"), NewInt(1))),
         NewAffectIdentNum("r", Plus(num("n"), NewInt(1)))});
    const auto mAbove0 = [&] { return NewBinary<CMwCmdExpSup>(num("m"), NewInt(0)); };
    ack->AddCmd(NewAffectIdent<CMwCmdAffectIdentBool>(
        "t", both(both(mAbove0(), NewBinary<CMwCmdExpInf>(num("n"), NewInt(1))),
                  NewFunctionCall<CMwCmdExpBoolFunction>(ack.Get(),
                                                         {less1("m"), NewInt(1), num("r")}))));
    ack->AddCmd(NewAffectIdent<CMwCmdAffectIdentBool>(
        "t", both(both(mAbove0(), NewBinary<CMwCmdExpSup>(num("n"), NewInt(0))),
                  both(NewFunctionCall<CMwCmdExpBoolFunction>(ack.Get(),
                                                              {num("m"), less1("n"), num("k")}),
                       NewFunctionCall<CMwCmdExpBoolFunction>(ack.Get(),
                                                              {less1("m"), num("k"), num("r")})))));
    ack->AddCmd(NewReturn(NewBool(1)));
    // swap (p, q): c = p; p = q; q = c.
    TNodRef<CMwCmdBlockProcedure> swap = MakeProcedure(
        {{"p", BlockVariable_Int}, {"q", BlockVariable_Int}}, {{"c", BlockVariable_Int}},
        {NewAffectIdentNum("c", NewNumIdent("p")), NewAffectIdentNum("p", NewNumIdent("q")),
         NewAffectIdentNum("q", NewNumIdent("c"))});
    CMwCmdBlock* factorial = NewBlock({NewAffectIdent<CMwCmdAffectIdentBool>(
        "b",
        NewFunctionCall<CMwCmdExpBoolFunction>(fact.Get(), {NewNumIdent("n"), NewNumIdent("i")}))});
    CMwCmdBlock* fibonacci = NewBlock({NewAffectIdent<CMwCmdAffectIdentBool>(
        "b", NewFunctionCall<CMwCmdExpBoolFunction>(
                 fib.Get(), {NewNumIdent("n"), NewNumIdent("x"), NewNumIdent("y")}))});
    CMwCmdBlock* ackermann = NewBlock({NewAffectIdent<CMwCmdAffectIdentBool>(
        "b", NewFunctionCall<CMwCmdExpBoolFunction>(
                 ack.Get(), {NewNumIdent("x"), NewNumIdent("y"), NewNumIdent("i")}))});
    CMwCmdBlock* swapping =
        NewBlock({NewProcCall(swap.Get(), {NewNumIdent("x"), NewNumIdent("y")})});
    world.Add({factorial, fibonacci, ackermann, swapping});
    world.BindWith({fact.Get(), fib.Get(), ack.Get(), swap.Get()});
    std::vector<u32> got;
    CLogWatch log;
    for (i32 n : factorials) {
        world.Var("n").SetInt(n);
        world.Var("i").SetInt(1);
        factorial->Run();
        got.push_back(world.Var("i").GetWord());
    }
    for (i32 n : fibonaccis) {
        world.Var("n").SetInt(n);
        world.Var("x").SetInt(0);
        world.Var("y").SetInt(1);
        fibonacci->Run();
        got.push_back(world.Var("x").GetWord());
        got.push_back(world.Var("y").GetWord());
    }
    for (const auto& [m, n] : ackermanns) {
        world.Var("x").SetInt(m);
        world.Var("y").SetInt(n);
        world.Var("i").SetInt(-1);
        world.Var("calls").SetInt(0);
        ackermann->Run();
        got.push_back(world.Var("i").GetWord());
        got.push_back(world.Var("calls").GetWord());
    }
    world.Var("x").SetInt(3);
    world.Var("y").SetInt(9);
    swapping->Run();
    got.push_back(world.Var("x").GetWord());
    got.push_back(world.Var("y").GetWord());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(log.Since(), "");
    for (CMwCmdBlockProcedure* procedure :
         {static_cast<CMwCmdBlockProcedure*>(fact.Get()),
          static_cast<CMwCmdBlockProcedure*>(fib.Get()),
          static_cast<CMwCmdBlockProcedure*>(ack.Get()), swap.Get()})
        EXPECT_EQ(procedure->GetFrameCount(), 1u);
}

// Data a load refuses: a procedure that is not one, a function that is a procedure, a call with
// neither a procedure nor a path, an argument list read twice, a call read twice after a
// procedure or function calling itself; nothing read is left behind.
TEST_F(ScriptCall, InvalidData) {
    const u32 kProc = CMwCmdProc::s_ClassId;
    const std::string procLine = ScriptInvalidDataLine(kProc, CMwCmdProc::s_Chunk);
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        CScriptFixtureWriter block(text);
        block.Chunk(CMwCmdProc::s_Chunk).U32(0).Bool(1).NullRef().U32(0).U32(0).U32(0);
        block.NewNod(CMwCmdBlock::s_ClassId).End().End();
        ExpectScriptLoadRefused(block.Image(kProc, true), procLine);

        CScriptFixtureWriter neither(text);
        neither.Chunk(CMwCmdProc::s_Chunk).U32(0).Bool(1).NullRef().U32(0).U32(0).U32(0);
        neither.NullRef().End();
        ExpectScriptLoadRefused(neither.Image(kProc, true), procLine);

        CScriptFixtureWriter twice(text);
        twice.Chunk(CMwCmdProc::s_OldChunk).Bool(1).U32(0).U32(1);
        twice.Path({{MwPathItem_Member, CScriptTestObject::s_ClassId | 0x00C}}).U32(0);
        twice.Chunk(CMwCmdProc::s_OldChunk).Bool(1).U32(0).U32(1);
        twice.Path({{MwPathItem_Member, CScriptTestObject::s_ClassId | 0x00C}}).U32(0).End();
        ExpectScriptLoadRefused(twice.Image(kProc, true),
                                ScriptInvalidDataLine(kProc, CMwCmdProc::s_OldChunk));

        CScriptFixtureWriter procedure(text);
        procedure.Chunk(0x0109d000).U32(0).NewNod(CMwCmdBlockProcedure::s_ClassId).End();
        procedure.U32(0).End();
        ExpectScriptLoadRefused(procedure.Image(0x0109d000, true),
                                ScriptInvalidDataLine(0x0109d000, 0x0109d000));

        // A procedure (and a function) that calls itself, read before the damage: the load lets
        // go of it, and of its body, though no root lists it.
        for (u32 kind : {CMwCmdBlockProcedure::s_ClassId, CMwCmdBlockFunction::s_ClassId}) {
            SCOPED_TRACE(kind);
            CScriptFixtureWriter recursive(text);
            u32 self = 0;
            recursive.Chunk(CMwCmdProc::s_Chunk).U32(0).Bool(1).NullRef().U32(0).U32(0).U32(0);
            recursive.NewNod(kind, &self).Chunk(CMwCmdBlock::s_BodyChunk).U32(1);
            if (kind == CMwCmdBlockProcedure::s_ClassId) {
                recursive.NewNod(kProc).Chunk(CMwCmdProc::s_Chunk).U32(0).Bool(1).NullRef();
                recursive.U32(0).U32(0).U32(0).Ref(self).End();
            } else {
                recursive.NewNod(CMwCmdReturn::s_ClassId).Chunk(CMwCmdReturn::s_ClassId);
                recursive.NewNod(0x0109d000).Chunk(0x0109d000).U32(0).Ref(self).U32(0).End().End();
            }
            recursive.U32(0).U32(0).End();
            recursive.Chunk(CMwCmdProc::s_Chunk).U32(0).Bool(1).NullRef().U32(0).U32(0).U32(0);
            recursive.NullRef().End();
            ExpectScriptLoadRefused(recursive.Image(kProc, true), procLine);
        }
    }
}

// Every prefix of the call sample fails its load and leaves nothing behind, in both encodings: a
// load cut inside the body of a function whose own return calls it, before anything outside has
// named it, too.
TEST_F(ScriptCall, CutLoadsLeaveNothing) {
    const TNodRef<CMwCmdBlockMain> calls = MakeCallRootTree();
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        const std::string image = ScriptSaveImage(calls.Get(), true, text);
        const u32 before = CMwNod::GetLiveNodCount();
        for (size_t size = 1; size < image.size(); ++size) {
            CLogWatch log;
            EXPECT_FALSE(ScriptLoadImage(image.substr(0, size)));
            if (CMwNod::GetLiveNodCount() != before) {
                ADD_FAILURE() << "cut at " << size << " left nods\n" << log.Since();
                break;
            }
        }
    }
}

} // namespace
