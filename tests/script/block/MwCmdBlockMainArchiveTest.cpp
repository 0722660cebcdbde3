// The script root's chunks: round trips of a whole script, the older layouts, the source text a
// script saved without the release flag logs, and the data a load refuses.
#include "script/block/MwCmdBlockMain.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpNum.h"
#include "script/statement/MwCmdAffectIdent.h"
#include "script/statement/MwCmdControl.h"
#include "script/var/MwCmdScriptVar.h"
#include "tests/script/ScriptTestSupport.h"
#include "tests/script/support/ScriptSamples.h"
#include "tests/script/support/ScriptTimeHost.h"

#include <cstdio>
#include <functional>
#include <string>

namespace {

class MwCmdBlockMainArchive : public CScriptFixture {};

constexpr u32 kMain = CMwCmdBlockMain::s_ClassId;

// What a root's globals hold, variable by variable: the word, the text, whether the nod is the
// object, and the floats.
std::string DescribeGlobals(CMwCmdBlockMain& root, CMwNod* object) {
    std::string text;
    for (const SScriptVariableSpec& spec : ScriptEveryVariableType()) {
        const CBlockVariable* variable = root.FindLocalVariable(spec.Name);
        if (!variable)
            return text + spec.Name + " missing";
        char line[64];
        std::snprintf(line, sizeof line, "%s %08X %d %d", spec.Name, variable->GetWord(),
                      variable->m_Assigned, variable->GetNod() == object);
        text += line;
        if (const CClassicString* string = variable->GetString())
            text += std::string(" '") + string->GetText() + "'";
        if (const f32* floats = variable->GetFloats()) {
            for (u32 i = 0; i < 12; ++i) {
                std::snprintf(line, sizeof line, " %g", floats[i]);
                text += line;
            }
        }
        text += "\n";
    }
    return text;
}

// Executes the root on a new object and lets the script time run past its Sleep: the trace and
// the globals after the execution.
std::string RunScript(CMwCmdBlockMain& root) {
    CScriptTimeHost host;
    ScriptTestTrace().clear();
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    EXPECT_EQ(root.ExecuteOn(object.Get()), 1u);
    std::string text = ScriptTestTrace() + "\n";
    host.Advance(10);
    return text + ScriptTestTrace() + "\n" + DescribeGlobals(root, object.Get());
}

// A script with externs of every type, procedures with parameters and a function saves and loads
// in both encodings to the same tree, bound as before (externs on their globals, methods under
// the root, parameters that do not evaluate their values), and runs the same after the load.
TEST_F(MwCmdBlockMainArchive, RoundTripsBindAndRunTheSame) {
    const TNodRef<CMwCmdBlockMain> original = MakeRootTree();
    const TNodRef<CMwCmdBlockMain> reference = MakeRootTree();
    const std::string expected = RunScript(*reference);
    EXPECT_NE(expected.find("abc\nb 00000001 1 0\ni 00000007 1 0\n"), std::string::npos)
        << expected;
    EXPECT_NE(expected.find("s 00000000 1 0 'go'"), std::string::npos) << expected;
    EXPECT_NE(expected.find("c 00000000 1 1\ne 00000001 1 0\n"), std::string::npos) << expected;
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text);
        const TNodRef<CMwNod> loaded = ScriptLoadImage(ScriptSaveImage(original.Get(), true, text));
        auto* root = ScriptNodAs<CMwCmdBlockMain>(loaded);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(ScriptSameTrees(original.Get(), root, true));
        CClassicString name;
        root->m_IdName.GetText(name);
        EXPECT_STREQ(name.GetText(), "Lap");
        EXPECT_EQ(root->m_ThisClassId, CScriptTestObject::s_ClassId);
        ASSERT_EQ(root->m_ExternVariables.m_Count, 9u);
        for (u32 i = 0; i < root->m_ExternVariables.m_Count; ++i) {
            EXPECT_EQ(root->Extern(i)->GetClassId(), original->Extern(i)->GetClassId());
            EXPECT_EQ(root->Extern(i)->m_Variable,
                      root->FindLocalVariable(root->m_Declarations.m_Items[i]->m_Ident.m_Name));
            EXPECT_EQ(root->Extern(i)->GetRefCount(), 1u);
        }
        ASSERT_EQ(root->m_Procedures.m_Count, 2u);
        EXPECT_EQ(root->Procedure(1)->GetClassId(), CMwCmdBlockFunction::s_ClassId);
        for (u32 i = 0; i < 2; ++i) {
            CMwCmdBlockProcedure* procedure = root->Procedure(i);
            EXPECT_EQ(procedure->m_Parent, root);
            EXPECT_EQ(procedure->m_Bits & CMwCmdBlock::s_OwnFrame, 0u);
            ASSERT_EQ(procedure->m_Parameters.m_Count, 2u - i);
            for (u32 p = 0; p < procedure->m_Parameters.m_Count; ++p) {
                EXPECT_EQ(procedure->m_Parameters.m_Items[p]->m_Evaluate, 0u);
                EXPECT_EQ(procedure->m_Parameters.m_Items[p]->m_Parent, procedure);
            }
        }
        EXPECT_EQ(RunScript(*root), expected);
    }
}

// The older layouts load as the current one would: the lists read, the externs attached to
// their globals, the name and the class kept, the tree bound; without the release flag the
// source text and the bool they hold are dropped without a word.
TEST_F(MwCmdBlockMainArchive, OlderChunksBindLikeTheCurrentOne) {
    for (const u32 chunk : {0x01067003u, 0x01067004u}) {
        for (const bool release : {false, true}) {
            const TNodRef<CMwCmdBlockMain> expected = MakeRootOlderTree(chunk, release);
            for (const bool text : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << std::hex << chunk << " text " << text << " release " << release);
                CLogWatch log;
                const TNodRef<CMwNod> loaded =
                    ScriptLoadImage(RootOlderFixture(text, chunk, release));
                auto* root = ScriptNodAs<CMwCmdBlockMain>(loaded);
                ASSERT_NE(root, nullptr);
                EXPECT_EQ(log.Since(), "");
                EXPECT_TRUE(ScriptSameTrees(expected.Get(), root, release));
                CClassicString name;
                root->m_IdName.GetText(name);
                EXPECT_STREQ(name.GetText(), "Lap");
                EXPECT_EQ(root->m_ThisClassId, CScriptTestObject::s_ClassId);
                EXPECT_EQ(root->m_Procedures.m_Count, chunk == 0x01067004 ? 1u : 0u);
                for (u32 i = 0; i < root->m_Procedures.m_Count; ++i)
                    EXPECT_EQ(root->Procedure(i)->m_Parent, root);
                ASSERT_EQ(root->m_ExternVariables.m_Count, release ? 1u : 0u);
                if (!release)
                    continue;
                EXPECT_EQ(root->Extern(0)->m_Variable, root->FindLocalVariable("b"));
                EXPECT_EQ(root->m_Declarations.m_Items[0], root->m_Cmds.m_Items[0]);
                const TNodRef<CScriptTestObject> object(new CScriptTestObject);
                EXPECT_EQ(root->ExecuteOn(object.Get()), 1u);
                EXPECT_EQ(root->FindLocalVariable("b")->GetWord(), 1u);
            }
        }
    }
}

// A script saved without the release flag logs its source text, byte for byte, between dashed
// lines when it is read, control characters escaped as the log does; it loads empty.
TEST_F(MwCmdBlockMainArchive, NonReleaseSourceIsLoggedByteForByte) {
    const std::string dashes(84, '-');
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text);
        CScriptFixtureWriter w(text);
        w.Chunk(CMwCmdBlockMain::s_CurrentChunk).U32(3).Hex(CMwId::KindName).String("Lap");
        w.U32(CScriptTestObject::s_ClassId).String("Sleep(10);\r\nLog(\"done\");").Bool(0);
        w.End();
        CLogWatch log;
        const TNodRef<CMwNod> loaded = ScriptLoadImage(w.Image(kMain, false));
        auto* root = ScriptNodAs<CMwCmdBlockMain>(loaded);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(log.Since(), "Error : script Lap hasn't been archived in release format => \r\n" +
                                   dashes + "\r\nSleep(10);\\x0D\\x0ALog(\"done\");\r\n" + dashes +
                                   "\r\n");
        EXPECT_EQ(root->m_ThisClassId, CScriptTestObject::s_ClassId);
        EXPECT_EQ(root->m_Procedures.m_Count + root->m_ExternVariables.m_Count, 0u);
    }
}

// What a load refuses, with the invalid-data line of the class and chunk.
TEST_F(MwCmdBlockMainArchive, InvalidData) {
    // The root's body: one statement, a Bool declaration (node 1), and its global.
    const auto body = [](CScriptFixtureWriter& w, bool declaration) {
        w.Chunk(CMwCmdBlock::s_BodyChunk).U32(1);
        if (declaration) {
            w.NewNod(CMwCmdAffectIdentBool::s_ClassId).Chunk(CMwCmdAffectIdent::s_Chunk);
            w.String("b").NullRef().Bool(0).End();
        } else {
            WriteTestCmd(w, 0);
        }
        w.U32(1).Variable("b", 0, BlockVariable_Bool).U32(0);
        w.Chunk(CMwCmdBlockMain::s_CurrentChunk).U32(3).Hex(CMwId::Unassigned);
        w.U32(CScriptTestObject::s_ClassId);
    };
    const auto boolVariable = [](CScriptFixtureWriter& w) {
        w.NewNod(CMwCmdScriptVarBool::s_ClassId).End();
    };
    struct SCase {
        const char* Name;
        u32 ClassId;
        // The chunk refused.
        u32 Chunk;
        std::function<void(CScriptFixtureWriter&)> Body;
    };
    const SCase cases[] = {
        {"more externs than declarations", kMain, CMwCmdBlockMain::s_CurrentChunk,
         [&](CScriptFixtureWriter& w) {
             body(w, true);
             w.U32(0).U32(1).Ref(1).U32(2);
             boolVariable(w);
             boolVariable(w);
         }},
        {"a declaration that assigns no identifier", kMain, CMwCmdBlockMain::s_CurrentChunk,
         [&](CScriptFixtureWriter& w) {
             body(w, false);
             w.U32(0).U32(1).Ref(1).U32(1);
             boolVariable(w);
         }},
        {"a declaration nothing holds", kMain, CMwCmdBlockMain::s_CurrentChunk,
         [&](CScriptFixtureWriter& w) {
             body(w, false);
             w.U32(0).U32(1).NewNod(CMwCmdAffectIdentBool::s_ClassId);
             w.Chunk(CMwCmdAffectIdent::s_Chunk).String("b").NullRef().Bool(0).End();
             w.U32(1);
             boolVariable(w);
         }},
        {"a null declaration", kMain, CMwCmdBlockMain::s_CurrentChunk,
         [&](CScriptFixtureWriter& w) {
             body(w, true);
             w.U32(0).U32(1).NullRef().U32(1);
             boolVariable(w);
         }},
        {"an extern that is no variable nod", kMain, CMwCmdBlockMain::s_CurrentChunk,
         [&](CScriptFixtureWriter& w) {
             body(w, true);
             w.U32(0).U32(1).Ref(1).U32(1);
             w.NewNod(CMwCmdExpBool::s_ClassId).Chunk(CMwCmdExpBool::s_Chunk).Bool(1).End();
         }},
        {"a null extern", kMain, CMwCmdBlockMain::s_CurrentChunk,
         [&](CScriptFixtureWriter& w) {
             body(w, true);
             w.U32(0).U32(1).Ref(1).U32(1).NullRef();
         }},
        {"a method that is no procedure", kMain, CMwCmdBlockMain::s_CurrentChunk,
         [&](CScriptFixtureWriter& w) {
             body(w, true);
             w.U32(1).NewNod(CMwCmdBlock::s_ClassId).End();
             w.U32(0).U32(0);
         }},
        {"a null method", kMain, CMwCmdBlockMain::s_CurrentChunk,
         [&](CScriptFixtureWriter& w) {
             body(w, true);
             w.U32(1).NullRef().U32(0).U32(0);
         }},
        {"the lists read twice", kMain, 0x01067004,
         [&](CScriptFixtureWriter& w) {
             body(w, true);
             w.U32(0).U32(1).Ref(1).U32(1);
             boolVariable(w);
             w.Chunk(0x01067004).U32(CScriptTestObject::s_ClassId).U32(0).U32(0).U32(0);
         }},
        {"a parameter that assigns no identifier", CMwCmdBlockProcedure::s_ClassId,
         CMwCmdBlockProcedure::s_ParametersChunk,
         [&](CScriptFixtureWriter& w) {
             w.Chunk(CMwCmdBlockProcedure::s_ParametersChunk).U32(1);
             WriteTestCmd(w, 0);
         }},
    };
    for (const SCase& c : cases) {
        for (const bool text : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.Name << (text ? " (text)" : ""));
            CScriptFixtureWriter w(text);
            c.Body(w);
            w.End();
            ExpectScriptLoadRefused(w.Image(c.ClassId, true),
                                    ScriptInvalidDataLine(c.ClassId, c.Chunk));
        }
    }
}

// A root whose statements are `segments` Breaks, each naming a For (1 to 1) first, so that the
// For is read inside the Break; the For's body is a chain of nested blocks, the first segment's
// `first` blocks long and the others `blocks`, whose innermost block holds the For of the segment
// before by back reference (a test statement, tag 0, in the first segment's); the root then holds
// the last For. The stream nests a segment at most, while the tree's height is
// first + 3 + (segments - 1) * (blocks + 1).
std::string ChainedLoopsImage(bool text, u32 segments, u32 first, u32 blocks) {
    CScriptFixtureWriter w(text);
    w.Chunk(CMwCmdBlock::s_BodyChunk).U32(segments + 1);
    u32 previous = 0;
    for (u32 s = 0; s < segments; ++s) {
        u32 loop = 0;
        w.NewNod(CMwCmdBreak::s_ClassId).Chunk(CMwCmdBreak::s_Chunk);
        w.NewNod(CMwCmdFor::s_ClassId, &loop).Chunk(CMwCmdFor::s_Chunk).String("k");
        for (u32 bound = 0; bound < 2; ++bound)
            w.NewNod(CMwCmdExpNum::s_ClassId).Chunk(CMwCmdExpNum::s_Chunk).U32(0).Int(1).End();
        const u32 count = s == 0 ? first : blocks;
        for (u32 b = 0; b < count; ++b) {
            w.NewNod(CMwCmdBlock::s_ClassId).Chunk(CMwCmdBlock::s_BodyChunk).U32(1);
            if (b + 1 < count)
                continue;
            if (s == 0)
                WriteTestCmd(w, 0);
            else
                w.Ref(previous);
        }
        for (u32 b = 0; b < count; ++b)
            w.U32(0).U32(0).End();
        w.End(); // the For
        w.End(); // the Break
        previous = loop;
    }
    w.Ref(previous).U32(1).Variable("k", 0, BlockVariable_Int).U32(0);
    w.Chunk(CMwCmdBlockMain::s_CurrentChunk).U32(3).Hex(CMwId::Unassigned);
    w.U32(CScriptTestObject::s_ClassId).U32(0).U32(0).U32(0);
    w.End();
    return w.Image(kMain, true);
}

// A tree is no higher than the nesting a load reads, however its nodes are named: loops read
// inside the Breaks that name them and then taken by back reference make a tree 256 high from a
// stream nested 53 deep, which loads, binds, runs through all its height (the test statement at
// the bottom runs once) and goes; one more block makes it 257 high, and the root's body that
// would take it is invalid data. So is a chain as high as the stream allows many times over.
TEST_F(MwCmdBlockMainArchive, TreesNoHigherThanTheNestingALoadReads) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        {
            ScriptTestTrace().clear();
            CLogWatch loadLog;
            const TNodRef<CMwNod> loaded = ScriptLoadImage(ChainedLoopsImage(text, 5, 49, 50));
            auto* root = ScriptNodAs<CMwCmdBlockMain>(loaded);
            ASSERT_NE(root, nullptr) << loadLog.Since();
            CLogWatch log;
            EXPECT_EQ(root->ExecuteOn(object.Get()), 1u);
            EXPECT_EQ(ScriptTestTrace(), "a");
            // Each Break stands outside its loop.
            EXPECT_EQ(log.Since().find("Script Warning : Break or Continue outside its loop"), 0u);
        }
        ExpectScriptLoadRefused(ChainedLoopsImage(text, 5, 50, 50),
                                ScriptInvalidDataLine(kMain, CMwCmdBlock::s_BodyChunk));
        ExpectScriptLoadRefused(
            ChainedLoopsImage(text, 200, 200, 200),
            ScriptInvalidDataLine(CMwCmdBlock::s_ClassId, CMwCmdBlock::s_BodyChunk));
    }
}

} // namespace
