// A whole script from disk: a root that uses every script class, saved in the data folder as a
// ".Zun" file, loaded from there and run, does what the tree it was saved from did; its LoadNod
// commands load another file of the data folder, and what they made lives until the execution
// ends.
#include "script/block/MwCmdBlockMain.h"
#include "system/archive/SystemArchive.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptSamples.h"
#include "tests/script/support/ScriptTimeHost.h"
#include "tests/script/system/SystemCmdTestSupport.h"

#include <cstring>
#include <sstream>
#include <vector>

namespace {

class WholeScript : public CSystemCmdFixture {};

// MakeCallRootTree's root (globals and externs of every type, a procedure, functions and their
// calls), then: LoadNod of "Parts\Part.Zun" twice, a DuplicateNod of a null source, an Exec and
// an Assert, a test statement that sleeps, and blocks holding a sample of each System command,
// the statements of MakeControlRootTree (every control statement, Sleep, Wait and Log), a sample
// of every expression class, MakeSampleTree's block and a sample of every assignment and
// member-statement class (last: its Return ends the execution).
TNodRef<CMwCmdBlockMain> MakeWholeRoot() {
    TNodRef<CMwCmdBlockMain> root = MakeCallRootTree();
    root->m_IdName.SetFromName("Whole");
    root->AddCmd(NewLoadNod("Parts\\Part.Zun"));
    root->AddCmd(NewLoadNod("Parts\\Part.Zun"));
    root->AddCmd(NewDuplicateNod(NewClass(CScriptTestObject::s_ClassId)));
    root->AddCmd(NewExec(NewBinary<CMwCmdExpDiv>(NewNumIdent("i"), NewInt(0)), NewString("x"), 1));
    root->AddCmd(NewAssert(NewBool(0), nullptr));
    root->AddCmd(NewTestCmd(25, CScriptTestCmd::Action_Sleep, 50));
    TNodRef<CMwCmdBlock> commands = MakeBlock({});
    for (u32 classId : ScriptSystemCmdClassIds())
        commands->AddCmd(static_cast<CMwCmdScript*>(NewSampleSystemCmd(classId)));
    root->AddCmd(commands.Get());
    // MakeControlRootTree's statements, in a block of their own with its globals.
    const TNodRef<CMwCmdBlockMain> controls = MakeControlRootTree();
    TNodRef<CMwCmdBlock> block =
        MakeBlock({}, {{"i", BlockVariable_Int},
                       {"k", BlockVariable_Int},
                       {"o", BlockVariable_Class, CScriptTestObject::s_ClassId}});
    for (u32 i = 0; i < controls->m_Cmds.m_Count; ++i)
        block->AddCmd(controls->m_Cmds.m_Items[i]);
    root->AddCmd(block.Get());
    root->AddCmd(MakeExpressionTree().Get());
    root->AddCmd(MakeSampleTree().Get());
    root->AddCmd(MakeStatementTree().Get());
    root->Bind(nullptr);
    return root;
}

// What an execution did: the test statements' trace, the log, the globals and the object's
// members, as text.
// What the execution made while it sleeps after the loads ('z'): the nod of the file loaded
// twice, held once, which goes when the execution ends.
CMwNod* CheckCreatedNods(CMwCmdBlockMain& root) {
    EXPECT_EQ(root.GetCallFrameCount(), 1u);
    if (root.GetCallFrameCount() != 1)
        return nullptr;
    const auto& created = root.GetCallFrame(0).m_CreatedNods;
    EXPECT_EQ(created.m_Count, 1u);
    if (created.m_Count != 1)
        return nullptr;
    CMwNod* file = created.m_Items[0];
    EXPECT_TRUE(file->IsKindOf(CScriptTestCmd::s_ClassId));
    EXPECT_EQ(static_cast<CScriptTestCmd*>(file)->m_Tag, 3u);
    EXPECT_EQ(file->GetRefCount(), 1);
    return file;
}

std::string RunToTheEnd(CMwCmdBlockMain& root) {
    CScriptTimeHost host;
    host.SetTime(1000);
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    ScriptTestTrace().clear();
    script::SetStepBudget(100000);
    CLogWatch log;
    EXPECT_EQ(root.ExecuteOn(object.Get()), 1u);
    std::ostringstream out;
    out << "first pass: " << ScriptTestTrace() << "\n";
    CMwNod* file = nullptr;
    for (u32 tick = 0; tick < 40 && root.GetCallFrameCount() != 0; ++tick) {
        host.Advance(25);
        if (!file && ScriptTestTrace().find('z') != std::string::npos)
            file = CheckCreatedNods(root);
    }
    script::SetStepBudget(0);
    EXPECT_NE(file, nullptr);
    EXPECT_FALSE(CMwNod::IsValidNod(file));
    EXPECT_EQ(root.GetCallFrameCount(), 0u);
    out << "trace: " << ScriptTestTrace() << "\nlog:\n" << log.Since();
    for (const SScriptVariableSpec& spec : ScriptEveryVariableType()) {
        const CBlockVariable* variable = root.FindLocalVariable(spec.Name);
        EXPECT_NE(variable, nullptr) << spec.Name;
        if (!variable)
            continue;
        out << spec.Name << " " << variable->m_Assigned << " " << std::hex << variable->GetWord();
        if (const CClassicString* text = variable->GetString())
            out << " '" << text->GetText() << "'";
        if (const f32* floats = variable->GetFloats())
            for (u32 i = 0; i < 3; ++i)
                out << " " << floats[i];
        out << " " << (variable->GetNod() == object.Get()) << std::dec << "\n";
    }
    out << "object " << object->m_Integer << " " << object->m_Bool << " " << object->m_Real << " '"
        << object->m_Name.GetText() << "' " << object->m_Points.m_Count << " "
        << object->m_Children.GetCount() << " " << object->m_Touches << " " << object->m_Sums
        << "\n";
    object->DropLinks();
    return out.str();
}

// Saved in release format in both encodings and loaded from the data folder, the root runs as
// the tree it was saved from: the same trace, log lines, globals and object. Inside, the two
// LoadNods of one file give its nod twice (held once by the execution) until the execution
// ends; the null duplicate logs its line.
TEST_F(WholeScript, LoadedFromTheDataFolderRunsAsBuilt) {
    const TNodRef<CScriptTestCmd> part(NewTestCmd(3));
    WriteData("Parts/Part.Zun", ScriptSaveImage(part.Get(), true, false));
    // The file of the LoadNod sample.
    WriteData("Sub/Part.Zun", ScriptSaveImage(part.Get(), true, true));
    const TNodRef<CMwCmdBlockMain> built = MakeWholeRoot();
    for (bool text : {false, true}) {
        const std::string image = ScriptSaveImage(built.Get(), true, text);
        ASSERT_FALSE(image.empty());
        WriteData(text ? "Scripts/Whole-text.Script.Zun" : "Scripts/Whole.Script.Zun", image);
    }
    // Loaded before the built tree runs, which leaves values in its nodes.
    std::vector<TNodRef<CMwCmdBlockMain>> roots;
    for (const char16_t* name : {u"Scripts\\Whole.Script.Zun", u"Scripts\\Whole-text.Script.Zun"}) {
        CSystemArchive archive;
        CMwNod* out = nullptr;
        ASSERT_EQ(archive.LoadNodFromFile(CClassicWideString(name), &out,
                                          m_Host->Engine().GetDataFolder(), kSystemArchiveLoadFull,
                                          true),
                  1);
        const TNodRef<CMwNod> loaded(out);
        auto* root = ScriptNodAs<CMwCmdBlockMain>(loaded);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(ScriptSameTrees(built.Get(), root, true));
        roots.emplace_back(root);
    }
    const std::string expected = RunToTheEnd(*built);
    EXPECT_NE(expected.find("Script Warning : Trying to duplicate a null nod.\r\n"),
              std::string::npos)
        << expected;
    EXPECT_EQ(expected.find("Unable to load"), std::string::npos) << expected;

    for (const TNodRef<CMwCmdBlockMain>& root : roots)
        EXPECT_EQ(RunToTheEnd(*root), expected);
}

// Saved without the release flag, the file loads as an empty root and its source block is
// logged.
TEST_F(WholeScript, NonReleaseFileLoadsEmpty) {
    const TNodRef<CMwCmdBlockMain> built = MakeWholeRoot();
    WriteData("Whole.Script.Zun", ScriptSaveImage(built.Get(), false, false));
    CLogWatch log;
    CSystemArchive archive;
    CMwNod* out = nullptr;
    ASSERT_EQ(archive.LoadNodFromFile(CClassicWideString(u"Whole.Script.Zun"), &out,
                                      m_Host->Engine().GetDataFolder(), kSystemArchiveLoadFull,
                                      true),
              1);
    const TNodRef<CMwNod> loaded(out);
    auto* root = ScriptNodAs<CMwCmdBlockMain>(loaded);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_Cmds.m_Count, 0u);
    EXPECT_EQ(root->m_Procedures.m_Count, 0u);
    EXPECT_NE(log.Since().find("Error : script Whole hasn't been archived in release format => "),
              std::string::npos)
        << log.Since();
}

} // namespace
