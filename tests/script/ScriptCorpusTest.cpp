// The seeds of the script fuzz targets, replayed as the archive target does: each loads, binds and
// goes without leaving a nod behind, and the sample trees' seeds are what the writers give today.
#include "script/base/MwCmdScript.h"
#include "tests/script/ScriptTestSupport.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptSamples.h"
#include "tests/script/support/ScriptSystemCmds.h"

#include <cstdio>
#include <filesystem>

namespace {

// The fixture registers the script and test classes and a fresh engine host before each test, and
// at teardown checks that no made nod, text, frame or execution is still alive.
class ScriptCorpus : public CScriptFixture {};

// Both corpora sit under fuzz/corpus of ENGINE_TEST_SOURCE_DIR; kCorpus is also the folder where
// the up-to-date checks below look for each writer's seed.
const std::filesystem::path kCorpora =
    std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz" / "corpus";
const std::filesystem::path kCorpus = kCorpora / "ScriptArchiveFuzz";

// Each seed of the folder loads, binds and goes without leaving a nod behind: the count of seeds.
u32 ReplaySeeds(const std::filesystem::path& folder) {
    // Every directory entry is counted, including seeds that fail to load, so the caller's minimum
    // checks how many files the folder holds rather than how many passed.
    u32 seeds = 0;
    // Entries come in no set order, and each seed is checked on its own, so the order does not
    // matter.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The trace puts the seed's file name on every failure inside this iteration, so the
        // failing seed can be found.
        SCOPED_TRACE(entry.path().filename().string());
        // The live count is read per seed, so a leak is pinned on the seed that caused it and not
        // on those after it.
        const u32 before = CMwNod::GetLiveNodCount();
        {
            // The inner scope drops the reference before the count is read again; without it the
            // loaded nod would still be alive and every seed would show a leak.
            const TNodRef<CMwNod> nod = ScriptLoadImage(ReadWholeFile(entry.path().string()));
            EXPECT_TRUE(nod);
            // Only script nods are bound, with a null argument; a seed whose root is of another
            // class is just loaded and released.
            if (nod && nod->IsKindOf(CMwCmdScript::s_ClassId))
                static_cast<CMwCmdScript*>(nod.Get())->Bind(nullptr);
        }
        EXPECT_EQ(CMwNod::GetLiveNodCount(), before);
        // The count grows after the checks, so a seed that failed still counts toward the minimum.
        ++seeds;
    }
    return seeds;
}

TEST_F(ScriptCorpus, SeedsLoadBindAndGo) {
    // The drives are mounted once, on first use: not by a seed.
    ASSERT_NE(m_Host->Engine().GetDataFolder(), nullptr);
    // These are lower bounds: adding seeds keeps the test passing, while losing files from either
    // folder fails it.
    EXPECT_GE(ReplaySeeds(kCorpus), 214u);
    EXPECT_GE(ReplaySeeds(kCorpora / "ScriptRunFuzz"), 41u);
    // EXPECT rather than ASSERT, so one run reports every stale seed instead of stopping at the
    // first.
    const auto upToDate = [](const std::string& name, const std::string& image) {
        EXPECT_EQ(ReadWholeFile((kCorpus / name).string()), image)
            << name << " is out of date: write the corpus again with MakeScriptCorpus";
    };
    // Each tree is built once, outside the loop, and then saved twice, once per encoding.
    const TNodRef<CMwCmdBlock> tree = MakeSampleTree();
    const TNodRef<CMwCmdBlock> expressions = MakeExpressionTree();
    const TNodRef<CMwCmdBlock> statements = MakeStatementTree();
    const TNodRef<CMwCmdBlockMain> root = MakeRootTree();
    const TNodRef<CMwCmdBlockMain> calls = MakeCallRootTree();
    const TNodRef<CMwCmdBlockMain> control = MakeControlRootTree();
    const TNodRef<CMwCmdBlock> controls = MakeControlTree();
    const TNodRef<CMwCmdBlockMain> files = MakeSystemCmdRootTree();
    const TNodRef<CMwCmdBlockMain> runs = MakeRunsRootTree();
    const TNodRef<CMwCmdBlockMain> programs = MakeProgramsRootTree();
    const TNodRef<CMwCmdBlock> commands = MakeSystemCmdTree();
    // False gives the -binary.Zun names and true the -text.Zun names; for example, the root tree
    // saved as text is compared with root-tree-text.Zun.
    for (bool text : {false, true}) {
        upToDate("root-tree" + std::string(text ? "-text.Zun" : "-binary.Zun"),
                 ScriptSaveImage(root.Get(), true, text));
        upToDate("root-calls" + std::string(text ? "-text.Zun" : "-binary.Zun"),
                 ScriptSaveImage(calls.Get(), true, text));
        upToDate("root-control" + std::string(text ? "-text.Zun" : "-binary.Zun"),
                 ScriptSaveImage(control.Get(), true, text));
        upToDate("control-tree" + std::string(text ? "-text.Zun" : "-binary.Zun"),
                 ScriptSaveImage(controls.Get(), true, text));
        upToDate("root-commands" + std::string(text ? "-text.Zun" : "-binary.Zun"),
                 ScriptSaveImage(files.Get(), true, text));
        upToDate("command-tree" + std::string(text ? "-text.Zun" : "-binary.Zun"),
                 ScriptSaveImage(commands.Get(), true, text));
        upToDate("root-runs" + std::string(text ? "-text.Zun" : "-binary.Zun"),
                 ScriptSaveImage(runs.Get(), true, text));
        upToDate("root-programs" + std::string(text ? "-text.Zun" : "-binary.Zun"),
                 ScriptSaveImage(programs.Get(), true, text));
        // The last three trees use the same naming as the inline forms above, through a shared
        // suffix.
        const std::string suffix = text ? "-text.Zun" : "-binary.Zun";
        upToDate("block-tree" + suffix, ScriptSaveImage(tree.Get(), true, text));
        upToDate("expression-tree" + suffix, ScriptSaveImage(expressions.Get(), true, text));
        upToDate("statement-tree" + suffix, ScriptSaveImage(statements.Get(), true, text));
    }
    // Every expression class has its seed.
    for (u32 classId : ScriptExpressionClassIds()) {
        // The file name comes from the sample's registered class name, giving
        // expression-<name>.Zun; these one-class seeds are saved only with text false, in the
        // binary encoding.
        const TNodRef<CMwCmdExp> sample(NewSampleExpression(classId));
        upToDate(std::string("expression-") + sample->GetClassInfo()->m_Name + ".Zun",
                 ScriptSaveImage(sample.Get(), true, false));
    }
    // And every assignment, member-statement and extern-variable class, and the older chunks.
    for (u32 classId : ScriptStatementClassIds()) {
        const TNodRef<CMwNod> sample(NewSampleStatement(classId));
        upToDate(std::string("statement-") + sample->GetClassInfo()->m_Name + ".Zun",
                 ScriptSaveImage(sample.Get(), true, false));
    }
    // And every control, Sleep, Wait and Log class.
    for (u32 classId : ScriptControlClassIds()) {
        const TNodRef<CMwNod> sample(NewSampleControl(classId));
        upToDate(std::string("control-") + sample->GetClassInfo()->m_Name + ".Zun",
                 ScriptSaveImage(sample.Get(), true, false));
    }
    // And the System commands.
    for (u32 classId : ScriptSystemCmdClassIds()) {
        const TNodRef<CMwNod> sample(NewSampleSystemCmd(classId));
        upToDate(std::string("command-") + sample->GetClassInfo()->m_Name + ".Zun",
                 ScriptSaveImage(sample.Get(), true, false));
    }
    for (u32 chunk : kOlderOutsideExpressionChunks) {
        char name[64];
        // %08x pads to eight lowercase hex digits, so chunk 0x1a gives
        // expression-older-0000001a-binary.Zun, which is 36 bytes with its terminator and fits the
        // 64-byte buffer.
        std::snprintf(name, sizeof name, "expression-older-%08x-binary.Zun", chunk);
        // These seeds come from fixture builders rather than from saving a nod, and are compared
        // only under the binary file names.
        upToDate(name, OlderOutsideExpressionFixture(false, chunk));
    }
    for (u32 chunk : kOlderMemberStatementChunks) {
        char name[64];
        std::snprintf(name, sizeof name, "statement-older-%08x-binary.Zun", chunk);
        upToDate(name, OlderMemberStatementFixture(false, chunk));
    }
    // The root-older seeds follow the same naming, but only for the two chunks listed here.
    for (u32 chunk : {0x01067003u, 0x01067004u}) {
        char name[64];
        std::snprintf(name, sizeof name, "root-older-%08x-binary.Zun", chunk);
        upToDate(name, RootOlderFixture(false, chunk, true));
    }
}

} // namespace
