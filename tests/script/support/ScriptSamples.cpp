/*
 * Builds sample script trees in memory and writes fixtures of saved forms with
 * CScriptFixtureWriter, so tests can read a fixture and compare it with a built tree. The writer
 * emits chunks in sequence, with each nested nod opened by NewNod and closed by End, and Image
 * wraps the whole under a main class id. Several builders pair with a fixture of the same content:
 * MakeSampleTree with SampleTreeFixture, and MakeRootOlderTree with RootOlderFixture. The root
 * builders attach commands, externs and procedures first and call Bind last.
 */
#include "tests/script/support/ScriptSamples.h"

#include "core/nod/MwMemberPath.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpParam.h"
#include "tests/script/support/ScriptControls.h"

namespace {

constexpr u32 kCmd = CScriptTestCmd::s_ClassId;
constexpr u32 kBlock = CMwCmdBlock::s_ClassId;

// A variable record is the count, then each spec of ScriptEveryVariableType in its order.
void EveryVariableRecord(CScriptFixtureWriter& w) {
    const std::vector<SScriptVariableSpec> specs = ScriptEveryVariableType();
    w.U32(u32(specs.size()));
    for (const SScriptVariableSpec& spec : specs)
        w.Variable(spec.Name, spec.Flag, spec.Type, spec.Id);
}

} // namespace

TNodRef<CMwCmdBlock> MakeSampleTree() {
    // The nested block holds x in its first list and this in its second; SampleTreeFixture writes
    // them in that order.
    CMwCmdBlock* nested =
        NewBlock({NewTestCmd(1), NewTestCmd(2, CScriptTestCmd::Action_Return)},
                 {{"x", BlockVariable_Int}}, {{"this", BlockVariable_Class, kCmd, 1}});
    TNodRef<CMwCmdBlock> block =
        MakeBlock({NewTestCmd(0, CScriptTestCmd::Action_Sleep, 5), nested, NewTestCmd(3)});
    // Every variable type is declared twice, with true then false, matching the two records the
    // fixture ends with.
    DeclareVariables(*block, true, ScriptEveryVariableType());
    DeclareVariables(*block, false, ScriptEveryVariableType());
    return block;
}

TNodRef<CMwCmdBlock> MakeExpressionTree() {
    TNodRef<CMwCmdBlock> block = MakeBlock({});
    // One command per expression class, then a Round over 2.5, run once so it holds its result.
    for (u32 classId : ScriptExpressionClassIds())
        block->AddCmd(NewSampleExpression(classId));
    CMwCmdExpNumFunction* round = NewNumFunction(script::NumFunction_Round, NewFloat(2.5f));
    round->Run();
    block->AddCmd(round);
    return block;
}

void WriteTestCmd(CScriptFixtureWriter& w, u32 tag, u32 action, u32 argument) {
    // One test command nod: tag, action and argument in its one chunk, then End.
    w.NewNod(kCmd).Chunk(CScriptTestCmd::s_Chunk).U32(tag).U32(action).U32(argument).End();
}

std::string SampleTreeFixture(bool text, u32 chunk) {
    CScriptFixtureWriter w(text);
    // chunk picks the body chunk id the fixture is stored under; 3 is the number of commands that
    // follow, with the nested block counted as one.
    w.Chunk(chunk).U32(3);
    WriteTestCmd(w, 0, CScriptTestCmd::Action_Sleep, 5);
    w.NewNod(kBlock).Chunk(CMwCmdBlock::s_BodyChunk).U32(2);
    WriteTestCmd(w, 1);
    WriteTestCmd(w, 2, CScriptTestCmd::Action_Return);
    w.U32(1).Variable("x", 0, BlockVariable_Int);
    w.U32(1).Variable("this", 1, BlockVariable_Class, kCmd);
    w.End();
    WriteTestCmd(w, 3);
    EveryVariableRecord(w);
    EveryVariableRecord(w);
    w.End();
    // The second argument is the release flag, in the same slot where RootOlderFixture passes
    // release.
    return w.Image(kBlock, true);
}

std::string SampleReplacedBodyFixture(bool text) {
    CScriptFixtureWriter w(text);
    // Three chunks with no data come first. Then come an old-form body with no command declaring
    // early, and a current body with command 9 declaring the Float late, so a reader meets both
    // bodies in that order.
    w.Chunk(0x01030000).Chunk(0x01030001).Chunk(0x01030002);
    w.Chunk(CMwCmdBlock::s_OldBodyChunk).U32(0).U32(1).Variable("early", 0, BlockVariable_Int);
    w.U32(0);
    w.Chunk(CMwCmdBlock::s_BodyChunk).U32(1);
    WriteTestCmd(w, 9);
    w.U32(0).U32(1).Variable("late", 0, BlockVariable_Float);
    w.End();
    return w.Image(kBlock, true);
}

std::string SavedAddFixture(bool text) {
    CScriptFixtureWriter w(text);
    // The same Add as NewSample's: the node's Float type first, then the operand chunk holding Int
    // 7 and Float 2.5 as two nested constants.
    w.Chunk(CMwCmdExpNum::s_Chunk).U32(CmdExpNum_Float);
    w.Chunk(CMwCmdExpNumBin::s_OperandChunk);
    w.NewNod(CMwCmdExpNum::s_ClassId).Chunk(CMwCmdExpNum::s_Chunk).U32(0).Int(7).End();
    w.NewNod(CMwCmdExpNum::s_ClassId).Chunk(CMwCmdExpNum::s_Chunk).U32(1).Float(2.5f).End();
    w.End();
    return w.Image(CMwCmdExpAdd::s_ClassId, true);
}

std::string SavedNegFixture(bool text) {
    CScriptFixtureWriter w(text);
    // The outer chunk stores Int 5, the negation of the -5 operand written inside the operand
    // chunk.
    w.Chunk(CMwCmdExpNum::s_Chunk).U32(CmdExpNum_Int).Int(5);
    w.Chunk(CMwCmdExpNeg::s_OperandChunk);
    w.NewNod(CMwCmdExpNum::s_ClassId).Chunk(CMwCmdExpNum::s_Chunk).U32(0).Int(-5).End();
    w.End();
    return w.Image(CMwCmdExpNeg::s_ClassId, true);
}

std::string EnumFixture(bool text, u32 memberId) {
    CScriptFixtureWriter w(text);
    // Index 2 over the enumeration of the given member id.
    w.Chunk(CMwCmdExpEnum::s_Chunk).U32(2).U32(memberId).End();
    return w.Image(CMwCmdExpEnum::s_ClassId, true);
}

TNodRef<CMwCmdBlock> MakeStatementTree() {
    TNodRef<CMwCmdBlock> block = MakeBlock({});
    DeclareVariables(*block, true, ScriptEveryVariableType());
    for (u32 classId : ScriptStatementClassIds()) {
        CMwNod* sample = NewSampleStatement(classId);
        // Samples that are not script commands cannot join the block and are deleted. The sample
        // is dereferenced without a check, so every listed id must yield a node.
        if (sample->IsKindOf(CMwCmdScript::s_ClassId))
            block->AddCmd(static_cast<CMwCmdScript*>(sample));
        else
            delete sample;
    }
    return block;
}

namespace {

void WriteInt(CScriptFixtureWriter& w, i32 value) {
    // An Int constant nod, closed at once.
    w.NewNod(CMwCmdExpNum::s_ClassId).Chunk(CMwCmdExpNum::s_Chunk).U32(CmdExpNum_Int).Int(value);
    w.End();
}

// The older operand of one segment at the object, without index.
void WriteOlderObjectPath(CScriptFixtureWriter& w, u32 memberId) {
    w.Bool(1).U32(0).U32(1).Path({{MwPathItem_Member, memberId}});
}

} // namespace

// Writes the older chunk of one member statement and picks the main class that reads it; an
// unknown chunk gives an empty string.
std::string OlderMemberStatementFixture(bool text, u32 chunk) {
    constexpr u32 kObject = CScriptTestObject::s_ClassId;
    CScriptFixtureWriter w(text);
    w.Chunk(chunk);
    u32 mainClass = 0;
    switch (chunk) {
        case CMwCmdAffectParam::s_OldChunk:
            mainClass = CMwCmdAffectParamNum::s_ClassId;
            w.Bool(0).String("c").U32(1);
            WriteInt(w, 1);
            w.U32(2).Path({{MwPathItem_Member, kObject | 0x00E}, {MwPathItem_Index, 0}});
            w.Path({{MwPathItem_Member, kObject | 0x002}});
            WriteInt(w, 42);
            w.U32(0).U32(9);
            break;
        case CMwCmdCall::s_OldChunk:
            mainClass = CMwCmdCall::s_ClassId;
            WriteOlderObjectPath(w, kObject | 0x00B);
            break;
        case CMwCmdArrayAdd::s_OldChunk:
            mainClass = CMwCmdArrayAdd::s_ClassId;
            WriteOlderObjectPath(w, kObject | 0x00D);
            // ArrayAdd's value is a Vec3 nod whose chunk holds three nested Int constants: 4, 5
            // and 6.
            w.NewNod(CMwCmdExpVec3::s_ClassId).Chunk(CMwCmdExpVec3::s_Chunk);
            for (i32 component : {4, 5, 6})
                WriteInt(w, component);
            w.End();
            break;
        case CMwCmdArrayRemove::s_OldChunk:
            mainClass = CMwCmdArrayRemove::s_ClassId;
            WriteOlderObjectPath(w, kObject | 0x00D);
            WriteInt(w, 0);
            break;
        case CMwCmdProc::s_OldChunk:
            // Sum (2, 3, i): the result into the variable.
            mainClass = CMwCmdProc::s_ClassId;
            WriteOlderObjectPath(w, kObject | 0x00C);
            w.U32(3);
            WriteInt(w, 2);
            WriteInt(w, 3);
            w.NewNod(CMwCmdExpNumIdent::s_ClassId).Chunk(CMwCmdExpNum::s_Chunk).U32(CmdExpNum_Int);
            w.Chunk(0x01047000).String("i").End();
            break;
        case CMwCmdProc::s_OldProcedureChunk:
            // A call of a procedure without parameter, with no argument; the path names Touch.
            mainClass = CMwCmdProc::s_ClassId;
            WriteOlderObjectPath(w, kObject | 0x00B);
            w.U32(0).NewNod(CMwCmdBlockProcedure::s_ClassId);
            w.Chunk(CMwCmdBlockProcedure::s_ParametersChunk).U32(0).End();
            break;
        default:
            return {};
    }
    w.End();
    return w.Image(mainClass, true);
}

// Finds the table row of the chunk and writes that one form; a chunk with no row gives an empty
// string.
std::string OlderOutsideExpressionFixture(bool text, u32 chunk) {
    constexpr u32 kObject = CScriptTestObject::s_ClassId;
    struct SForm {
        u32 Chunk;
        u32 ClassId;
        u32 PlainChunk;
        // The member the path names; 0 for the identifier form.
        u32 Member;
    };
    static constexpr SForm kForms[] = {
        {0x01047000, CMwCmdExpNumIdent::s_ClassId, CMwCmdExpNum::s_Chunk, 0},
        {0x01048000, CMwCmdExpNumParam::s_ClassId, CMwCmdExpNum::s_Chunk, kObject | 0x00D},
        {0x0103d000, CMwCmdExpBoolParam::s_ClassId, CMwCmdExpBool::s_Chunk, kObject | 0x001},
        {0x01050000, CMwCmdExpStringParam::s_ClassId, CMwCmdExpString::s_Chunk, kObject | 0x005},
        {0x01050001, CMwCmdExpStringParam::s_ClassId, CMwCmdExpString::s_Chunk, kObject | 0x005},
        {0x01058000, CMwCmdExpClassParam::s_ClassId, CMwCmdExpClass::s_Chunk, kObject | 0x00A},
        {0x0105a000, CMwCmdExpEnumParam::s_ClassId, CMwCmdExpEnum::s_Chunk, kObject | 0x000},
        {0x0105e000, CMwCmdExpVec2Param::s_ClassId, CMwCmdExpVec2::s_Chunk, kObject | 0x007},
        {0x01061000, CMwCmdExpVec3Param::s_ClassId, CMwCmdExpVec3::s_Chunk, kObject | 0x008},
        {0x01064000, CMwCmdExpIso4Param::s_ClassId, CMwCmdExpIso4::s_Chunk, kObject | 0x009},
    };
    for (const SForm& form : kForms) {
        if (form.Chunk != chunk)
            continue;
        CScriptFixtureWriter w(text);
        // The plain chunk of the value kind comes first, with the extra words that kind carries:
        // the Float type for Num, the object class id for Class, and index 1 with the Mode member
        // for Enum.
        w.Chunk(form.PlainChunk);
        if (form.PlainChunk == CMwCmdExpNum::s_Chunk)
            w.U32(CmdExpNum_Float);
        else if (form.PlainChunk == CMwCmdExpClass::s_Chunk)
            w.U32(kObject);
        else if (form.PlainChunk == CMwCmdExpEnum::s_Chunk)
            w.U32(1).U32(CScriptTestObject::s_ModeMemberId);
        w.Chunk(chunk);
        // The identifier form writes the name v3; the 0x01050001 row writes a longer prefix before
        // the path, and every other row writes the older object path.
        if (!form.Member)
            w.String("v3");
        else if (chunk == 0x01050001)
            w.U32(0).Bool(1).NullRef().U32(0).U32(1).Path({{MwPathItem_Member, form.Member}});
        else
            WriteOlderObjectPath(w, form.Member);
        // Only the Num parameter row adds 101, the kind NewSampleParam also gives its Num sample.
        if (chunk == 0x01048000)
            w.U32(101);
        w.End();
        return w.Image(form.ClassId, true);
    }
    return {};
}

TNodRef<CMwCmdBlockMain> MakeRootTree() {
    constexpr u32 kObject = CScriptTestObject::s_ClassId;
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    root->m_IdName.SetFromName("Lap");
    root->SetThisClassId(kObject);
    DeclareVariables(*root, true, ScriptEveryVariableType());
    const struct {
        CMwCmdAffectIdent* Declaration;
        CMwCmdScriptVar* Variable;
    } externs[] = {
        {NewAffectIdent<CMwCmdAffectIdentBool>("b", NewBool(1)), new CMwCmdScriptVarBool},
        {NewAffectIdentNum("i", NewInt(7)), new CMwCmdScriptVarInt},
        {NewAffectIdentNum("f", NewFloat(2.5f)), new CMwCmdScriptVarFloat},
        {NewAffectIdent<CMwCmdAffectIdentString>("s", NewString("go")), new CMwCmdScriptVarString},
        {NewAffectIdent<CMwCmdAffectIdentClass>("c", NewClassThis(kObject)),
         new CMwCmdScriptVarClass},
        {NewAffectIdent<CMwCmdAffectIdentEnum>("e", NewEnum(1, 0x01030001)),
         new CMwCmdScriptVarEnum},
        {NewAffectIdent<CMwCmdAffectIdentVec2>("v2", NewVec2(NewFloat(1), NewFloat(2))),
         new CMwCmdScriptVarVec2},
        {NewAffectIdent<CMwCmdAffectIdentVec3>("v3", NewFloatVec3(1, 2, 3)),
         new CMwCmdScriptVarVec3},
        {NewAffectIdent<CMwCmdAffectIdentIso4>(
             "m", NewIso4(NewFloatVec3(0, 1, 0), NewFloatVec3(-1, 0, 0), NewFloatVec3(0, 0, 1),
                          NewFloatVec3(4, 5, 6))),
         new CMwCmdScriptVarIso4},
    };
    // Each declaration is added as a command and then paired with a variable of its type as an
    // extern; the same pointer serves both.
    for (const auto& item : externs) {
        root->AddCmd(item.Declaration);
        root->AddExtern(item.Declaration, item.Variable);
    }
    root->AddCmd(NewTestCmd(0));
    root->AddCmd(NewTestCmd(1, CScriptTestCmd::Action_Sleep, 10));
    root->AddCmd(NewTestCmd(2));

    auto* procedure = new CMwCmdBlockProcedure;
    DeclareVariables(*procedure, false, {{"p", BlockVariable_Int}, {"q", BlockVariable_String}});
    procedure->AddParameter(NewAffectIdentNum("p", nullptr));
    procedure->AddParameter(NewAffectIdent<CMwCmdAffectIdentString>("q", nullptr));
    // The procedure takes p and q and runs test command 15; the function takes r and has no body
    // here.
    procedure->AddCmd(NewTestCmd(15));
    root->AddProcedure(procedure);
    auto* function = new CMwCmdBlockFunction;
    DeclareVariables(*function, false, {{"r", BlockVariable_Float}});
    function->AddParameter(NewAffectIdentNum("r", nullptr));
    root->AddProcedure(function);
    // Bind runs once the procedures and externs are in place.
    root->Bind(nullptr);
    return root;
}

TNodRef<CMwCmdBlockMain> MakeCallRootTree() {
    TNodRef<CMwCmdBlockMain> root = MakeRootTree();
    // Procedure (0) and Procedure (1) are the procedure and the function, in the order
    // MakeRootTree added them; the cast relies on that order.
    auto* procedure = root->Procedure(0);
    auto* function = static_cast<CMwCmdBlockFunction*>(root->Procedure(1));
    CMwCmdExpNumFunction* inner = NewNumFunction(script::NumFunction_Call, nullptr);
    inner->m_Call.SetFunction(function);
    inner->m_Call.AddArgument(NewNumIdent("p"));
    procedure->AddCmd(NewAffectIdentNum("p", inner));
    auto* result = new CMwCmdReturn;
    result->SetValueExp(NewNumIdent("r"));
    // The function returns its parameter, so f = function (f) and p = function (p) give back the
    // values passed in, for example 2.5 for f.
    function->AddCmd(result);
    auto* call = new CMwCmdProc;
    call->SetProcedure(procedure);
    call->AddArgument(NewNumIdent("i"));
    call->AddArgument(NewIdent<CMwCmdExpStringIdent>("s"));
    root->AddCmd(call);
    CMwCmdExpNumFunction* value = NewNumFunction(script::NumFunction_Call, nullptr);
    value->m_Type = CmdExpNum_Float;
    value->m_Call.SetFunction(function);
    value->m_Call.AddArgument(NewNumIdent("f"));
    root->AddCmd(NewAffectIdentNum("f", value));
    // A Bool function naming itself: Return (False And itself ()), first read inside "b = it ()".
    auto* itself = new CMwCmdBlockFunction;
    auto* again = new CMwCmdExpBoolFunction;
    again->m_Call.SetFunction(itself);
    auto* end = new CMwCmdReturn;
    // The self-call sits inside the function's own body, so itself must exist before its Return is
    // built.
    end->SetValueExp(NewBinary<CMwCmdExpAnd>(NewBool(0), again));
    itself->AddCmd(end);
    auto* first = new CMwCmdExpBoolFunction;
    first->m_Call.SetFunction(itself);
    root->AddCmd(NewAffectIdent<CMwCmdAffectIdentBool>("b", first));
    root->AddProcedure(itself);
    // Bound again because commands and a function were added after MakeRootTree's Bind.
    root->Bind(nullptr);
    return root;
}

// Release and non-release images differ: release stores the body with the declaration of b and
// refers back to it, while the other stores the source text b = True;.
std::string RootOlderFixture(bool text, u32 chunk, bool release) {
    CScriptFixtureWriter w(text);
    u32 declaration = 0;
    // The block's body is stored in release archives only.
    w.Chunk(CMwCmdBlock::s_BodyChunk);
    if (release) {
        // NewNod records the declaration's nod number in declaration, and Ref writes that number
        // back after the main chunk's class id.
        w.U32(1).NewNod(CMwCmdAffectIdentBool::s_ClassId, &declaration);
        w.Chunk(CMwCmdAffectIdent::s_Chunk).String("b");
        w.NewNod(CMwCmdExpBool::s_ClassId).Chunk(CMwCmdExpBool::s_Chunk).Bool(1).End();
        w.Bool(0).End();
        w.U32(1).Variable("b", 0, BlockVariable_Bool);
        w.U32(0);
    }
    w.Chunk(chunk).U32(CScriptTestObject::s_ClassId);
    // Chunk 0x01067004 carries one procedure with no parameters.
    if (chunk == 0x01067004) {
        w.U32(1).NewNod(CMwCmdBlockProcedure::s_ClassId);
        w.Chunk(CMwCmdBlockProcedure::s_ParametersChunk).U32(0).End();
    }
    if (release) {
        w.U32(1).Ref(declaration);
        w.U32(1).NewNod(CMwCmdScriptVarBool::s_ClassId).End();
    } else {
        w.U32(0).U32(0).String("b = True;").Bool(1);
    }
    // The name id in its archive form: the form's version, then a name's kind and text.
    w.U32(3).Hex(CMwId::KindName).String("Lap");
    w.End();
    return w.Image(CMwCmdBlockMain::s_ClassId, release);
}

// Mirrors RootOlderFixture: only a release tree declares b with its extern, and chunk 0x01067004
// adds an empty procedure.
TNodRef<CMwCmdBlockMain> MakeRootOlderTree(u32 chunk, bool release) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    root->m_IdName.SetFromName("Lap");
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    if (release) {
        DeclareVariables(*root, true, {{"b", BlockVariable_Bool}});
        auto* declaration = NewAffectIdent<CMwCmdAffectIdentBool>("b", NewBool(1));
        root->AddCmd(declaration);
        root->AddExtern(declaration, new CMwCmdScriptVarBool);
    }
    if (chunk == 0x01067004)
        root->AddProcedure(new CMwCmdBlockProcedure);
    root->Bind(nullptr);
    return root;
}

TNodRef<CMwCmdBlockMain> MakeControlRootTree() {
    const auto num = [](const char* name) { return NewNumIdent(name); };
    const auto equal = [&](const char* name, i32 value) {
        return NewBinary<CMwCmdExpEgal>(num(name), NewInt(value));
    };
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    root->m_IdName.SetFromName("Laps");
    DeclareVariables(*root, true,
                     {{"i", BlockVariable_Int},
                      {"k", BlockVariable_Int},
                      {"o", BlockVariable_Class, CScriptTestObject::s_ClassId}});
    root->AddCmd(
        NewAffectIdent<CMwCmdAffectIdentClass>("o", NewClassThis(CScriptTestObject::s_ClassId)));
    // Both loops are created before their bodies because the Continue and the Break name them.
    auto* loop = new CMwCmdWhile;
    auto* passes = new CMwCmdFor;
    // Each For pass logs k concatenated with its value and sleeps 1; on k = 2 the Continue skips
    // the after log, so k1, after, k2 are logged for each pass of the While.
    passes->Set(
        "k", NewInt(1), NewInt(2),
        NewBlock({NewLog(NewBinary<CMwCmdExpStringConcat>(NewString("k"), num("k"))),
                  NewSleep(NewInt(1)), NewIf(equal("k", 2), NewBlock({NewContinue(passes)})),
                  NewLogText("after")}));
    // Starting from i = 0, the While runs twice (i becomes 1, then 2), and the Break on i = 5 is
    // not reached.
    loop->Set(NewBinary<CMwCmdExpInf>(num("i"), NewInt(2)),
              NewBlock({NewAffectIdentNum("i", NewBinary<CMwCmdExpAdd>(num("i"), NewInt(1))),
                        passes, NewIf(equal("i", 5), NewBlock({NewBreak(loop)}))}));
    // The If's condition is the constant True; its else block holds the log never.
    root->AddCmd(NewIf(NewBool(1), NewBlock({loop}), NewBlock({NewLogText("never")})));
    // The Switch value is index 1; the case list holds a block and then a null entry, with a
    // default block after.
    root->AddCmd(NewSwitch(NewEnum(1, CScriptTestObject::s_ModeMemberId),
                           {NewBlock({NewLogText("zero")}), nullptr},
                           NewBlock({NewLogText("other")})));
    auto* types = new CMwCmdSwitchType;
    types->m_VariableName.Assign("o");
    // The type switch on o has a cast block for the test object's class, a null case for
    // CMwCmdExp's class, and a default.
    types->AddCase(CScriptTestObject::s_ClassId,
                   NewCastBlock("o", CScriptTestObject::s_ClassId, {NewLogText("object")}));
    types->AddCase(CMwCmdExp::s_ClassId, nullptr);
    types->SetDefault(NewBlock({NewLogText("other")}));
    root->AddCmd(types);
    root->AddCmd(NewWait(NewBool(1)));
    root->AddCmd(NewWait(NewBinary<CMwCmdExpSup>(num("i"), NewInt(1))));
    root->AddCmd(NewLogText("end"));
    // The this class is set last, and this root is returned without a Bind.
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    return root;
}

TNodRef<CMwCmdBlock> MakeControlTree() {
    TNodRef<CMwCmdBlock> block = MakeBlock({}, {{"i", BlockVariable_Int}});
    for (u32 classId : ScriptControlClassIds()) {
        // The cast block's sample is left out; each other control sample is added as a command.
        if (classId == CMwCmdBlockCast::s_ClassId)
            continue;
        block->AddCmd(static_cast<CMwCmdScript*>(NewSampleControl(classId)));
    }
    return block;
}
