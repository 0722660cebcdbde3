// The string operations, the casts between Enum and Num and the object expression: Concat over
// every pair of kinds, cuts and case changes against Python's bytes, the casts' range check and
// grouped log line, the class of engine 0 that Concat is, and the operands a load refuses.
#include "core/base/ClassicLog.h"
#include "core/nod/MwEngine.h"
#include "core/nod/MwMemberInfo.h"
#include "script/block/MwCmdBlockMain.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpParam.h"
#include "script/statement/MwCmdAffectParam.h"
#include "tests/script/ScriptTestSupport.h"
#include "tests/script/expression/ExpressionReference.h"
#include "tests/script/statement/StatementTestSupport.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptSamples.h"
#include "tests/script/support/ScriptSystemCmds.h"
#include "tests/script/support/ScriptTimeHost.h"

#include <bit>
#include <functional>
#include <sstream>

namespace {

class MwCmdExpStringOps : public CScriptFixture {};

std::string Hex(const std::string& bytes) {
    if (bytes.empty())
        return "-";
    std::ostringstream out;
    out << std::hex;
    for (unsigned char c : bytes)
        out << c / 16 << c % 16;
    return out.str();
}

std::string Text(const CClassicString& text) {
    return std::string(text.GetText(), text.GetLength());
}

CMwCmdExpString* NewBytes(const std::string& bytes) {
    auto* node = new CMwCmdExpString;
    node->m_String.Assign(CClassicStringRef(bytes.data(), u32(bytes.size())));
    return node;
}

CMwCmdExpStringTrunc* NewTrunc(const std::string& source, const std::string& separator, u32 keep,
                               u32 before) {
    auto* node = new CMwCmdExpStringTrunc;
    node->m_Source = ScriptHold(NewBytes(source));
    node->m_Separator = ScriptHold(NewBytes(separator));
    node->m_KeepSeparator = ScriptHold(NewBool(keep));
    node->m_Before = before;
    return node;
}

// Concat of every pair of kinds gives the first text and the second, each as its kind writes it
// (the number texts from Python's '%.3g'); an Iso4 writes none, so that the first text goes in
// front of what the node held: run twice, the text doubles.
TEST_F(MwCmdExpStringOps, ConcatOfEveryPairOfKinds) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    object->m_Id.SetFromName("Object");
    const f32 floats[] = {0.5f, 1234.5678f, 1e-7f, -2.0f};
    std::vector<std::string> cases;
    for (f32 value : floats)
        cases.push_back(ReferenceCase("text", {CmdExpNum_Float, std::bit_cast<u32>(value)}));
    const std::vector<std::string> floatTexts = RunExpressionReference(cases);
    ASSERT_EQ(floatTexts.size(), std::size(floats));

    struct SOperand {
        std::function<CMwCmdExp*()> Make;
        std::string Text;
    };
    std::vector<SOperand> operands = {
        {[] { return NewInt(42); }, "42"},
        {[] { return NewInt(-7); }, "-7"},
        {[] { return NewBool(1); }, "True"},
        {[] { return NewBool(0); }, "False"},
        {[] { return NewString("abc"); }, "abc"},
        {[] { return NewEnum(1, CScriptTestObject::s_ModeMemberId); }, "On"},
        {[] { return NewClass(CScriptTestObject::s_ClassId); }, "Null"},
        {[&] { return NewClassThis(CScriptTestObject::s_ClassId); }, "Object"},
        {[] { return NewVec2(NewInt(1), NewInt(2)); }, "[1,2]"},
        {[] { return NewVec3(NewInt(1), NewFloat(2.5f), NewInt(-3)); }, "[1,2.5,-3]"},
        {[] {
             return NewBinary<CMwCmdExpVec2Add>(NewVec2(NewInt(1), NewInt(2)),
                                                NewVec2(NewInt(1), NewInt(2)));
         },
         "[,]"},
    };
    for (size_t i = 0; i < std::size(floats); ++i) {
        const f32 value = floats[i];
        operands.push_back({[value] { return NewFloat(value); }, floatTexts[i]});
    }
    const auto makeIso4 = [] {
        return NewIso4(NewFloatVec3(1, 0, 0), NewFloatVec3(0, 1, 0), NewFloatVec3(0, 0, 1),
                       NewFloatVec3(0, 0, 0));
    };
    for (const SOperand& first : operands) {
        for (const SOperand& second : operands) {
            const TNodRef<CMwCmdExpStringConcat> node(
                NewBinary<CMwCmdExpStringConcat>(first.Make(), second.Make()));
            node->SetThis(object.Get());
            node->Run();
            EXPECT_EQ(Text(node->m_String), first.Text + second.Text);
        }
        // An Iso4 second: "Iso4 not converted in string", the first text before the old one.
        const TNodRef<CMwCmdExpStringConcat> node(
            NewBinary<CMwCmdExpStringConcat>(first.Make(), makeIso4()));
        node->SetThis(object.Get());
        node->m_String.Assign("old");
        CLogWatch log;
        node->Run();
        EXPECT_EQ(Text(node->m_String), first.Text + "old");
        node->Run();
        EXPECT_EQ(Text(node->m_String), first.Text + first.Text + "old");
        EXPECT_EQ(log.Since(), "Iso4 not converted in string\r\nIso4 not converted in string\r\n");
    }
    // A Concat of Concats: "abc" + 42 then that + True.
    const TNodRef<CMwCmdExpStringConcat> nested(NewBinary<CMwCmdExpStringConcat>(
        NewBinary<CMwCmdExpStringConcat>(NewString("abc"), NewInt(42)), NewBool(1)));
    nested->Run();
    EXPECT_STREQ(nested->m_String.GetText(), "abc42True");
    EXPECT_EQ(nested->IsConstant(), 1u);
}

// Cuts of a table of sources at separators that are empty, absent, at either end, repeated or of
// another case, with the four flag combinations, against Python's bytes.find and slices.
TEST_F(MwCmdExpStringOps, TruncAgainstPython) {
    const std::string sources[] = {
        "a.b.c", "abc", "", ".lead", "trail.", "x::y::z", "\xC3\xA9t\xC3\xA9"};
    const std::string separators[] = {".", "", "B", "b", "::", "abc", "abcd", "\xA9", "trail."};
    struct SCase {
        std::string Source, Separator;
        u32 Keep, Before;
    };
    std::vector<SCase> table;
    std::vector<std::string> lines;
    for (const std::string& source : sources)
        for (const std::string& separator : separators)
            for (u32 flags = 0; flags < 4; ++flags) {
                table.push_back({source, separator, flags & 1, flags >> 1});
                lines.push_back("cut " + std::to_string(flags >> 1) + " " +
                                std::to_string(flags & 1) + " " + Hex(source) + " " +
                                Hex(separator));
            }
    const std::vector<std::string> answers = RunExpressionReference(lines);
    ASSERT_EQ(answers.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const SCase& c = table[i];
        const TNodRef<CMwCmdExpStringTrunc> node(NewTrunc(c.Source, c.Separator, c.Keep, c.Before));
        node->Run();
        EXPECT_EQ(Hex(Text(node->m_String)), answers[i]) << lines[i];
    }
    // The examples by name.
    const struct {
        const char* Source;
        const char* Separator;
        u32 Keep, Before;
        const char* Result;
    } rows[] = {
        {"a.b.c", ".", 0, 1, "a"},    {"a.b.c", ".", 1, 1, "a."}, {"a.b.c", ".", 0, 0, "b.c"},
        {"a.b.c", ".", 1, 0, ".b.c"}, {"abc", "B", 0, 1, "abc"},  {"abc", "", 0, 1, ""},
        {"abc", "", 0, 0, "abc"},     {"abc", "x", 1, 0, "abc"},
    };
    for (const auto& row : rows) {
        const TNodRef<CMwCmdExpStringTrunc> node(
            NewTrunc(row.Source, row.Separator, row.Keep, row.Before));
        node->Run();
        EXPECT_STREQ(node->m_String.GetText(), row.Result) << row.Source << " " << row.Separator;
    }
}

// Every byte value but the terminating zero through both cases, against Python's bytes.upper and
// bytes.lower: only ASCII letters change.
TEST_F(MwCmdExpStringOps, UpDownCaseOverEveryByte) {
    std::string bytes;
    for (u32 b = 1; b < 256; ++b)
        bytes += char(b);
    const std::vector<std::string> answers =
        RunExpressionReference({"upper " + Hex(bytes), "lower " + Hex(bytes)});
    ASSERT_EQ(answers.size(), 2u);
    for (u32 upper : {1u, 0u}) {
        const TNodRef<CMwCmdExpStringUpDownCase> node(NewUpDownCase(NewBytes(bytes), upper));
        node->Run();
        EXPECT_EQ(Hex(Text(node->m_String)), answers[upper ? 0 : 1]);
        EXPECT_EQ(Text(static_cast<CMwCmdExpString*>(node->m_Operand)->m_String), bytes);
    }
    const TNodRef<CMwCmdExpStringUpDownCase> hello(NewUpDownCase(NewString("Hello, World"), 1));
    hello->Run();
    EXPECT_STREQ(hello->m_String.GetText(), "HELLO, WORLD");
    hello->m_Upper = 0;
    hello->Run();
    EXPECT_STREQ(hello->m_String.GetText(), "hello, world");
}

// A script's texts stay within script::kMaxTextLength (8 MiB). The doubling loop s = Concat(s, s)
// run forty times stops at 2^23 characters: each pass past it logs the refusal and s keeps its
// text. Every other road that makes or stores a text longer than the limit (a cut, a case change,
// a Log, a store into a variable or a member, a member read) is refused the same way, the target
// keeping its value.
TEST_F(MwCmdExpStringOps, TextsStayWithinTheLimit) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    {
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, true, {{"s", BlockVariable_String}});
        root->AddCmd(NewAffectIdent<CMwCmdAffectIdentString>("s", NewString("a")));
        root->AddCmd(NewFor("k", NewInt(1), NewInt(40),
                            NewBlock({NewAffectIdent<CMwCmdAffectIdentString>(
                                         "s", NewBinary<CMwCmdExpStringConcat>(
                                                  NewIdent<CMwCmdExpStringIdent>("s"),
                                                  NewIdent<CMwCmdExpStringIdent>("s")))},
                                     {}, {{"k", BlockVariable_Int}})));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        const CClassicString* s = root->FindLocalVariable("s")->GetString();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetLength(), 1u << 23);
        EXPECT_EQ(log.Since(), [] {
            std::string lines;
            for (u32 pass = 24; pass <= 40; ++pass)
                lines += "Script Warning : Text of 16777216 characters refused, longer than "
                         "8388608.\r\n";
            return lines;
        }());
    }

    const std::string big(script::kMaxTextLength + 1, 'x');
    const std::string refused =
        "Script Warning : Text of 8388609 characters refused, longer than 8388608.\r\n";
    struct SCase {
        const char* Name;
        CMwCmdScript* Node;
        // The text the target holds afterwards.
        std::function<std::string(CScriptObjectWorld&, CMwCmdScript*)> Target;
    };
    const auto own = [](CScriptObjectWorld&, CMwCmdScript* node) {
        return Text(static_cast<CMwCmdExpString*>(node)->m_String);
    };
    const SCase cases[] = {
        {"a concatenation", NewBinary<CMwCmdExpStringConcat>(NewBytes(big), NewString("")), own},
        {"a concatenation of two halves",
         NewBinary<CMwCmdExpStringConcat>(NewBytes(big.substr(1)), NewString("y")), own},
        {"a cut", NewTrunc(big, ".", 0, 1), own},
        {"a case change", NewUpDownCase(NewBytes(big), 1), own},
        {"a member read", NewParam<CMwCmdExpStringParam>("Name"), own},
        {"a Log", NewLog(NewBytes(big)), [](CScriptObjectWorld&, CMwCmdScript*) { return "old"; }},
        {"a store into a variable", NewAffectIdent<CMwCmdAffectIdentString>("s", NewBytes(big)),
         [](CScriptObjectWorld& world, CMwCmdScript*) {
             return Text(*world.Var("s").GetString());
         }},
        {"a store into a member", NewAffectParam<CMwCmdAffectParamString>("Name", NewBytes(big)),
         [](CScriptObjectWorld& world, CMwCmdScript*) { return Text(world.m_Object->m_Name); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CScriptObjectWorld world;
        world.Add({c.Node});
        world.Var("s").SetString("old");
        world.m_Object->m_Name.Assign(std::string(c.Name) == "a member read" ? big.c_str() : "old");
        if (auto* text = dynamic_cast<CMwCmdExpString*>(c.Node))
            text->m_String.Assign("old");
        CLogWatch log;
        world.Run();
        EXPECT_EQ(log.Since(), refused);
        EXPECT_EQ(c.Target(world, c.Node), "old");
    }
}

// A statement that records the script texts alive each time it runs, with the value of the
// root's Int variable n.
class CTextSample : public CMwCmdInst {
public:
    void Run() override {
        const CBlockVariable* n = m_Parent ? FindN() : nullptr;
        m_Samples.emplace_back(n ? n->GetInt() : 0, script::TextBytesAlive());
    }
    u64 Peak() const {
        u64 peak = 0;
        for (const auto& sample : m_Samples)
            peak = std::max(peak, sample.second);
        return peak;
    }
    std::vector<std::pair<i32, u64>> m_Samples;

private:
    const CBlockVariable* FindN() {
        return m_Parent->IsKindOf(CMwCmdBlock::s_ClassId)
                   ? static_cast<CMwCmdBlock*>(m_Parent)->FindVariableByName("n")
                   : nullptr;
    }
};

// s := "a"; For k 1..doublings { s := s + s }: a text of 2^doublings characters.
void AddDoubling(CMwCmdBlock& root, u32 doublings) {
    root.AddCmd(NewAffectIdent<CMwCmdAffectIdentString>("s", NewString("a")));
    root.AddCmd(NewFor(
        "k", NewInt(1), NewInt(i32(doublings)),
        NewBlock({NewAffectIdent<CMwCmdAffectIdentString>(
                     "s", NewBinary<CMwCmdExpStringConcat>(NewIdent<CMwCmdExpStringIdent>("s"),
                                                           NewIdent<CMwCmdExpStringIdent>("s")))},
                 {}, {{"k", BlockVariable_Int}})));
}

// The script texts alive are bounded as a whole (the budget lowered here: to 3000 bytes, then
// 2999, for stores of 1000 characters; to 1 MiB for texts of 128 KiB): a text doubled to 128 KiB
// and stored in 400 variables fills some of them, and each store past the budget is refused with
// the line, the variable keeping its value; one text passed down 990 calls goes as deep as the
// budget lets its copies go, and the call past it is refused with the line. Throughout, the texts
// alive stay within the budget, and the process goes on.
TEST_F(MwCmdExpStringOps, ScriptTextsAreBoundedAsAWhole) {
    constexpr u64 kBudget = 1u << 20;
    const std::string refused = "Script Warning : Text of 131072 characters refused, script "
                                "texts would pass 1048576 bytes.\r\n";
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    // At the budget and just past it: four stores of a 1000-character text, each holding 1000
    // bytes, into a budget of 3000 bytes and one of 2999.
    for (const auto& [budget, fit] : {std::pair{3000u, 3u}, std::pair{2999u, 2u}}) {
        SCOPED_TRACE(budget);
        script::SetTextBudget(budget);
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        const char* names[] = {"v1", "v2", "v3", "v4"};
        for (const char* name : names) {
            DeclareVariables(*root, true, {{name, BlockVariable_String}});
            root->AddCmd(
                NewAffectIdent<CMwCmdAffectIdentString>(name, NewBytes(std::string(1000, 'x'))));
        }
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        // A refused store leaves the variable without value, as it was.
        u32 stored = 0;
        for (const char* name : names) {
            const CClassicString* text = root->FindLocalVariable(name)->GetString();
            stored += text != nullptr;
            if (text) {
                EXPECT_EQ(text->GetLength(), 1000u);
            }
        }
        EXPECT_EQ(stored, fit);
        std::string lines;
        for (u32 i = fit; i < 4; ++i)
            lines += "Script Warning : Text of 1000 characters refused, script texts would pass " +
                     std::to_string(budget) + " bytes.\r\n";
        EXPECT_EQ(log.Since(), lines);
    }
    script::SetTextBudget(kBudget);
    {
        // <doubling>; v1 := s; <sample>; ... v400 := s; <sample>
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, true, {{"s", BlockVariable_String}});
        AddDoubling(*root, 17);
        auto* sample = new CTextSample;
        std::vector<std::string> names;
        for (u32 i = 1; i <= 400; ++i) {
            names.push_back(std::string("v").append(std::to_string(i)));
            DeclareVariables(*root, true, {{names.back().c_str(), BlockVariable_String}});
            root->AddCmd(NewAffectIdent<CMwCmdAffectIdentString>(
                names.back().c_str(), NewIdent<CMwCmdExpStringIdent>("s")));
            root->AddCmd(sample);
        }
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        u32 stored = 0;
        for (const std::string& name : names) {
            const CClassicString* text = root->FindLocalVariable(name.c_str())->GetString();
            stored += text && text->GetLength() == (1u << 17);
        }
        EXPECT_GT(stored, 0u);
        EXPECT_LT(stored, 8u);
        std::string lines;
        for (u32 i = stored; i < 400; ++i)
            lines += refused;
        EXPECT_EQ(log.Since(), lines);
        EXPECT_EQ(sample->m_Samples.size(), 400u);
        EXPECT_LE(sample->Peak(), kBudget);
    }
    {
        // p (t): n := n + 1; <sample>; If (n < 990) { p (t) }
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, true, {{"s", BlockVariable_String}, {"n", BlockVariable_Int}});
        auto* p = new CMwCmdBlockProcedure;
        DeclareVariables(*p, false, {{"t", BlockVariable_String}});
        p->AddParameter(NewAffectIdent<CMwCmdAffectIdentString>("t", nullptr));
        auto* sample = new CTextSample;
        auto* inner = new CMwCmdProc;
        inner->SetProcedure(p);
        inner->AddArgument(NewIdent<CMwCmdExpStringIdent>("t"));
        p->AddCmd(NewAffectIdentNum("n", NewBinary<CMwCmdExpAdd>(NewNumIdent("n"), NewInt(1))));
        p->AddCmd(sample);
        p->AddCmd(NewIf(NewBinary<CMwCmdExpInf>(NewNumIdent("n"), NewInt(990)), NewBlock({inner})));
        root->AddProcedure(p);
        AddDoubling(*root, 17);
        auto* outer = new CMwCmdProc;
        outer->SetProcedure(p);
        outer->AddArgument(NewIdent<CMwCmdExpStringIdent>("s"));
        root->AddCmd(outer);
        root->AddCmd(NewLogText("after"));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(log.Since(), "Script Warning : Text of 131072 bytes refused, script texts "
                               "would pass 1048576 bytes.\r\nafter\r\n");
        const i32 depth = root->FindLocalVariable("n")->GetInt();
        EXPECT_GT(depth, 1);
        EXPECT_LT(depth, 8);
        EXPECT_LE(sample->Peak(), kBudget);
        EXPECT_EQ(p->GetFrameCount(), 1u);
    }
}

// The bytes the made nods of the running execution hold in their Name, at the last run.
class CMadeNodTexts : public CMwCmdInst {
public:
    void Run() override {
        auto* root = static_cast<CMwCmdBlockMain*>(GetRoot());
        const auto& made = root->GetCallFrame(0).m_CreatedNods;
        m_Bytes = 0;
        for (u32 k = 0; k < made.m_Count; ++k)
            m_Bytes += static_cast<CScriptTestObject*>(made.m_Items[k])->m_Name.GetLength();
        m_Alive = script::TextBytesAlive();
    }
    u64 m_Bytes = 0;
    u64 m_Alive = 0;
};

// A text stored into a member of a nod the script made stays charged while the execution holds
// the nod (budget 1 MiB, texts of 128 KiB): storing into 64 new nods, by a store statement or
// through a call's copy-back into a member argument, fills a few and refuses the rest with the
// line, what the nods hold and the texts alive together staying within the budget; storing 64
// times into one nod replaces its charge and is never refused. Once the execution has let go of
// the nods, their charges are gone (the fixture checks that nothing stays charged).
TEST_F(MwCmdExpStringOps, TextsStoredIntoMadeNodsStayCharged) {
    constexpr u64 kBudget = 1u << 20;
    script::SetTextBudget(kBudget);
    enum EMode { NewNods, OneNod, CopyBack };
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const EMode mode : {NewNods, OneNod, CopyBack}) {
        SCOPED_TRACE(int(mode));
        // <doubling>; [d := DuplicateNod (this)]; For k 1..64 { [d := DuplicateNod (this)];
        // d.Name := s, or p (d.Name) with p (t) { t := s }; <sample> }; <made nod texts>
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, true,
                         {{"s", BlockVariable_String},
                          {"d", BlockVariable_Class, CScriptTestObject::s_ClassId}});
        AddDoubling(*root, 17);
        const auto duplicate = [] {
            return NewAffectIdent<CMwCmdAffectIdentClass>(
                "d", NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId)));
        };
        CMwCmdScript* store = nullptr;
        if (mode == CopyBack) {
            auto* p = new CMwCmdBlockProcedure;
            DeclareVariables(*p, false, {{"t", BlockVariable_String}});
            p->AddParameter(NewAffectIdent<CMwCmdAffectIdentString>("t", nullptr));
            p->AddCmd(
                NewAffectIdent<CMwCmdAffectIdentString>("t", NewIdent<CMwCmdExpStringIdent>("s")));
            root->AddProcedure(p);
            auto* member = new CMwCmdExpStringParam;
            StartAtVariable(member->m_Param, "d");
            AddPathSegment(member->m_Param, "Name");
            auto* call = new CMwCmdProc;
            call->SetProcedure(p);
            call->AddArgument(member);
            store = call;
        } else {
            auto* affect = new CMwCmdAffectParamString;
            StartAtVariable(affect->m_Param, "d");
            AddPathSegment(affect->m_Param, "Name");
            affect->SetValueExp(NewIdent<CMwCmdExpStringIdent>("s"));
            store = affect;
        }
        auto* sample = new CTextSample;
        CMwCmdBlock* body = NewBlock({}, {}, {{"k", BlockVariable_Int}});
        if (mode == OneNod)
            root->AddCmd(duplicate());
        else
            body->AddCmd(duplicate());
        body->AddCmd(store);
        body->AddCmd(sample);
        root->AddCmd(NewFor("k", NewInt(1), NewInt(64), body));
        auto* made = new CMadeNodTexts;
        root->AddCmd(made);
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        CLogWatch log;
        ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
        const u64 stored = made->m_Bytes >> 17;
        if (mode == OneNod) {
            EXPECT_EQ(stored, 1u);
            EXPECT_EQ(log.Since(), "");
        } else {
            EXPECT_GT(stored, 0u);
            EXPECT_LT(stored, 8u);
            // A store needs room for the copy it passes and the one the nod keeps.
            const std::string refused =
                mode == NewNods ? "Script Warning : Text of 262144 bytes refused, script texts "
                                  "would pass 1048576 bytes.\r\n"
                                : "Script Warning : Text of 131072 bytes refused, script texts "
                                  "would pass 1048576 bytes.\r\n";
            const std::string lines = log.Since();
            size_t count = 0;
            for (size_t at = lines.find(refused); at != std::string::npos;
                 at = lines.find(refused, at + 1))
                ++count;
            EXPECT_GE(count, 64 - stored) << lines.substr(0, 400);
        }
        // The texts alive count what the nods hold, and stay within the budget.
        EXPECT_GE(made->m_Alive, made->m_Bytes + (1u << 17));
        EXPECT_LE(made->m_Alive, kBudget);
        EXPECT_LE(sample->Peak(), kBudget);
        // The execution let go of its nods, and of their texts' charges.
        EXPECT_LE(script::TextBytesAlive() + made->m_Bytes, made->m_Alive);
    }
}

// A text passed down calls is held once by each call (its parameter): the frames that save and
// load a call's variables share its text, so twenty calls deep hold nineteen parameters more than
// one call deep (and the one text of the argument that passes it on), not twice as many.
TEST_F(MwCmdExpStringOps, FramesShareTheirTexts) {
    constexpr u64 kText = 1u << 17;
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    DeclareVariables(*root, true, {{"s", BlockVariable_String}, {"n", BlockVariable_Int}});
    auto* p = new CMwCmdBlockProcedure;
    DeclareVariables(*p, false, {{"t", BlockVariable_String}});
    p->AddParameter(NewAffectIdent<CMwCmdAffectIdentString>("t", nullptr));
    auto* sample = new CTextSample;
    auto* inner = new CMwCmdProc;
    inner->SetProcedure(p);
    inner->AddArgument(NewIdent<CMwCmdExpStringIdent>("t"));
    p->AddCmd(NewAffectIdentNum("n", NewBinary<CMwCmdExpAdd>(NewNumIdent("n"), NewInt(1))));
    p->AddCmd(sample);
    p->AddCmd(NewIf(NewBinary<CMwCmdExpInf>(NewNumIdent("n"), NewInt(20)), NewBlock({inner})));
    root->AddProcedure(p);
    AddDoubling(*root, 17);
    auto* outer = new CMwCmdProc;
    outer->SetProcedure(p);
    outer->AddArgument(NewIdent<CMwCmdExpStringIdent>("s"));
    root->AddCmd(outer);
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    CLogWatch log;
    ASSERT_EQ(root->ExecuteOn(object.Get()), 1u);
    EXPECT_EQ(log.Since(), "");
    ASSERT_EQ(sample->m_Samples.size(), 20u);
    const u64 first = sample->m_Samples.front().second;
    const u64 deepest = sample->m_Samples.back().second;
    EXPECT_GE(deepest - first, 20 * kText);
    EXPECT_LE(deepest - first, 20 * kText + kText / 2);
}

// A script that ended keeps no text charged in its expressions (the budget lowered to 1 MiB for
// texts of 128 KiB): each of four scripts doubles a text of its execution's frame to 128 KiB and
// ends, leaving nothing alive, so the next one builds its own without a refusal. One whose
// execution sleeps keeps what its expressions hold until the execution ends.
TEST_F(MwCmdExpStringOps, FinishedScriptsKeepNoTexts) {
    script::SetTextBudget(1u << 20);
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    const auto makeScript = [](bool sleeps) {
        TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
        DeclareVariables(*root, false, {{"s", BlockVariable_String}});
        AddDoubling(*root, 17);
        if (sleeps)
            root->AddCmd(NewSleep(NewInt(10)));
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
        return root;
    };
    std::vector<TNodRef<CMwCmdBlockMain>> scripts;
    for (u32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        scripts.push_back(makeScript(false));
        CLogWatch log;
        ASSERT_EQ(scripts.back()->ExecuteOn(object.Get()), 1u);
        EXPECT_EQ(log.Since(), "");
        EXPECT_EQ(script::TextBytesAlive(), 0u);
    }
    CScriptTimeHost host;
    host.SetTime(0);
    const TNodRef<CMwCmdBlockMain> sleeping = makeScript(true);
    ASSERT_EQ(sleeping->ExecuteOn(object.Get()), 1u);
    EXPECT_GE(script::TextBytesAlive(), 1u << 17);
    host.Advance(10);
    EXPECT_EQ(sleeping->GetCallFrameCount(), 0u);
    EXPECT_EQ(script::TextBytesAlive(), 0u);
}

// Casts into an enumeration of three names: a word below 3 becomes the index; any other keeps it
// and logs the word as a signed decimal grouped by three (Python's grouping), a Float's word
// unconverted. Without enumeration every cast is out of range and the text is empty.
TEST_F(MwCmdExpStringOps, EnumCasts) {
    static constexpr const char* kNames[] = {"Red", "Green", "Blue"};
    CMwMemberInfoEnum colours{};
    colours.TypeCode = MwType_Enum;
    colours.EnumCount = 3;
    colours.EnumNames = kNames;
    const struct {
        CMwCmdExpNum* Operand;
        bool InRange;
    } rows[] = {
        {NewInt(2), true},
        {NewInt(0), true},
        {NewInt(3), false},
        {NewInt(-1), false},
        {NewInt(1234), false},
        {NewFloat(1.0f), false},
        {NewInt(-2147483647 - 1), false},
        {NewInt(-1234567), false},
    };
    std::vector<std::string> cases;
    for (const auto& row : rows)
        cases.push_back(ReferenceCase("group", {row.Operand->m_Value}));
    const std::vector<std::string> grouped = RunExpressionReference(cases);
    ASSERT_EQ(grouped.size(), std::size(rows));
    EXPECT_EQ(grouped[2], "3");
    EXPECT_EQ(grouped[3], "-1");
    EXPECT_EQ(grouped[4], "1 234");
    EXPECT_EQ(grouped[5], "1 065 353 216");
    for (size_t i = 0; i < std::size(rows); ++i) {
        const TNodRef<CMwCmdExpEnumCastedNum> node(
            NewUnary<CMwCmdExpEnumCastedNum>(rows[i].Operand));
        node->m_Enumeration = &colours;
        node->m_Value = 1;
        CLogWatch log;
        node->Run();
        CClassicString text;
        node->ToString(text);
        if (rows[i].InRange) {
            EXPECT_EQ(node->m_Value, rows[i].Operand->m_Value);
            EXPECT_STREQ(text.GetText(), kNames[node->m_Value]);
            EXPECT_EQ(log.Since(), "");
        } else {
            EXPECT_EQ(node->m_Value, 1u);
            EXPECT_STREQ(text.GetText(), "Green");
            EXPECT_EQ(log.Since(),
                      "Error in enum cast : trying to set value " + grouped[i] + "\r\n");
        }
    }
    // No enumeration (its class missing at load): empty text, every cast out of range.
    const TNodRef<CMwCmdExpEnumCastedNum> orphan(NewUnary<CMwCmdExpEnumCastedNum>(NewInt(0)));
    orphan->m_Value = 5;
    CLogWatch log;
    orphan->Run();
    EXPECT_EQ(orphan->m_Value, 5u);
    EXPECT_EQ(log.Since(), "Error in enum cast : trying to set value 0\r\n");
    CClassicString text("x");
    orphan->ToString(text);
    EXPECT_STREQ(text.GetText(), "");

    // Enum to Num: the index becomes the word, the type stays what it was.
    const TNodRef<CMwCmdExpNumCastedEnum> number(
        NewUnary<CMwCmdExpNumCastedEnum>(NewEnum(3, CScriptTestObject::s_ModeMemberId)));
    number->m_Type = CmdExpNum_Float;
    number->Run();
    EXPECT_EQ(number->m_Value, 3u);
    EXPECT_EQ(number->m_Type, u32(CmdExpNum_Float));
}

// The object expression yields the object SetThis gave last, ignores SetValue, and its text is
// the object's name; SetThis with null clears it.
TEST_F(MwCmdExpStringOps, ClassThis) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject), other(new CScriptTestObject);
    object->m_Id.SetFromName("Object");
    const TNodRef<CMwCmdExpClassThis> node(NewClassThis(CScriptTestObject::s_ClassId));
    node->SetThis(object.Get());
    node->Run();
    EXPECT_EQ(node->m_Value, object.Get());
    CMwNod* given = other.Get();
    node->SetValue(&given);
    EXPECT_EQ(node->m_Value, object.Get());
    CClassicString text;
    node->ToString(text);
    EXPECT_STREQ(text.GetText(), "Object");
    // Inside a tree, the object reaches it through the operators.
    const TNodRef<CMwCmdExpEgal> egal(NewBinary<CMwCmdExpEgal>(
        NewClassThis(CScriptTestObject::s_ClassId), NewClass(CScriptTestObject::s_ClassId)));
    egal->SetThis(object.Get());
    egal->Run();
    EXPECT_EQ(egal->m_Value, 0u);
    egal->SetThis(nullptr);
    egal->Run();
    EXPECT_EQ(egal->m_Value, 1u);
    node->SetThis(nullptr);
    node->Run();
    EXPECT_EQ(node->m_Value, nullptr);
}

// Concat is the class of id 0x00105100, engine 0: the core's factory table and the registry
// create it, FindClassInfo finds it under that id, and it saves and loads under it.
TEST_F(MwCmdExpStringOps, ConcatIsAClassOfEngineZero) {
    constexpr u32 kId = 0x00105100;
    CMwFoundationsEngine engine;
    for (CMwNod* nod :
         {engine.CreateByClassId(kId, nullptr, 0), CMwClassRegistry::CreateNodById(kId)}) {
        ASSERT_NE(nod, nullptr);
        EXPECT_EQ(nod->GetClassId(), kId);
        EXPECT_TRUE(nod->IsKindOf(kId));
        EXPECT_TRUE(nod->IsKindOf(CMwCmdExpString::s_ClassId));
        delete nod;
    }
    const CMwClassInfo* info = FindClassInfo(kId);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->m_Name, "CMwCmdExpStringConcat");
    EXPECT_EQ(info->m_Parent, &CMwCmdExpString::s_ClassInfo);
    EXPECT_TRUE(CMwClassRegistry::IsClassKindOf(kId, CMwCmdExp::s_ClassId));
    const TNodRef<CMwCmdExp> sample(NewSampleExpression(kId));
    for (bool text : {false, true}) {
        const std::string image = ScriptSaveImage(sample.Get(), true, text);
        // The stored form: the String chunk empty, then the operands under the class's own id.
        CScriptFixtureWriter w(text);
        w.Chunk(CMwCmdExpString::s_Chunk).Chunk(kId);
        w.NewNod(CMwCmdExpString::s_ClassId).Chunk(CMwCmdExpString::s_Chunk).String("abc").End();
        w.NewNod(CMwCmdExpNum::s_ClassId).Chunk(CMwCmdExpNum::s_Chunk).U32(0).Int(42).End();
        w.End();
        EXPECT_EQ(image, w.Image(kId, true));
        const TNodRef<CMwNod> loaded = ScriptLoadImage(image);
        auto* concat = ScriptNodAs<CMwCmdExpStringConcat>(loaded);
        ASSERT_NE(concat, nullptr);
        EXPECT_EQ(concat->m_String.GetLength(), 0u); // the text is not stored
        concat->Run();
        EXPECT_STREQ(concat->m_String.GetText(), "abc42");
    }
}

// Operands of the wrong kind, and missing ones, are invalid data; Concat takes any kind.
TEST_F(MwCmdExpStringOps, InvalidOperandsAreRefused) {
    const auto line = [](const char* name, u32 chunk) {
        char text[160];
        std::snprintf(text, sizeof text, "Script Warning : Invalid script data in %s, chunk 0x%08X",
                      name, chunk);
        return std::string(text);
    };
    const auto str = [](CScriptFixtureWriter& w, const char* text) {
        w.NewNod(CMwCmdExpString::s_ClassId).Chunk(CMwCmdExpString::s_Chunk).String(text).End();
    };
    const auto num = [](CScriptFixtureWriter& w) {
        w.NewNod(CMwCmdExpNum::s_ClassId).Chunk(CMwCmdExpNum::s_Chunk).U32(0).Int(1).End();
    };
    const auto boolean = [](CScriptFixtureWriter& w) {
        w.NewNod(CMwCmdExpBool::s_ClassId).Chunk(CMwCmdExpBool::s_Chunk).Bool(1).End();
    };
    const auto enumeration = [](CScriptFixtureWriter& w) {
        w.NewNod(CMwCmdExpEnum::s_ClassId).Chunk(CMwCmdExpEnum::s_Chunk).U32(1).U32(0).End();
    };
    using Write = std::function<void(CScriptFixtureWriter&)>;
    const struct {
        u32 ClassId;
        const char* Name;
        u32 Chunk;
        Write Body;
    } rows[] = {
        {0x010a3000, "CMwCmdExpStringTrunc", 0x010a3000, [&](CScriptFixtureWriter& w) { num(w); }},
        {0x010a3000, "CMwCmdExpStringTrunc", 0x010a3000,
         [&](CScriptFixtureWriter& w) {
             str(w, "a");
             boolean(w);
         }},
        {0x010a3000, "CMwCmdExpStringTrunc", 0x010a3000,
         [&](CScriptFixtureWriter& w) {
             str(w, "a");
             str(w, "b");
             str(w, "c");
         }},
        {0x010a3000, "CMwCmdExpStringTrunc", 0x010a3000,
         [&](CScriptFixtureWriter& w) {
             str(w, "a");
             w.NullRef();
         }},
        {0x010a7000, "CMwCmdExpStringUpDownCase", 0x010a7000,
         [&](CScriptFixtureWriter& w) { enumeration(w); }},
        {0x010a9000, "CMwCmdExpEnumCastedNum", 0x010a9000,
         [&](CScriptFixtureWriter& w) { boolean(w); }},
        {0x010a8000, "CMwCmdExpNumCastedEnum", 0x010a8000,
         [&](CScriptFixtureWriter& w) { num(w); }},
        {0x00105100, "CMwCmdExpStringConcat", 0x00105100,
         [&](CScriptFixtureWriter& w) {
             enumeration(w);
             w.NullRef();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        CScriptFixtureWriter w(false);
        w.Chunk(row.Chunk);
        row.Body(w);
        // Complete bodies where the refusal comes later.
        w.U32(1).U32(1);
        w.End();
        ExpectScriptLoadRefused(w.Image(row.ClassId, true), line(row.Name, row.Chunk));
    }
    // A load whose chunks never gave the operands.
    for (u32 classId : {0x010a3000u, 0x010a7000u, 0x010a9000u, 0x010a8000u, 0x00105100u}) {
        CScriptFixtureWriter w(false);
        w.End();
        const TNodRef<CMwNod> nod(CMwClassRegistry::CreateNodById(classId));
        ExpectScriptLoadRefused(w.Image(classId, true), line(nod->GetClassInfo()->m_Name, classId));
    }
    // Concat of two operands of different kinds loads.
    CScriptFixtureWriter w(false);
    w.Chunk(0x00105100);
    enumeration(w);
    boolean(w);
    w.End();
    EXPECT_TRUE(ScriptLoadImage(w.Image(0x00105100, true)));
}

} // namespace
