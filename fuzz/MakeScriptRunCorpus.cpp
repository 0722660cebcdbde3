// Writes the seed corpus of ScriptRunFuzz: the script roots (ScriptCorpusWriter.h, a root that
// calls its procedure and function and one that loads the target's data files among them), and
// the sample, statement, expression and System command trees,
// which the target runs as statements of a root (binary).
//
//   MakeScriptRunCorpus <corpus folder of ScriptRunFuzz>
#include "CorpusFolder.h"
#include "fuzz/ScriptCorpusWriter.h"

#include <cstdio>

int main(int argc, char** argv) {
    const std::filesystem::path folder = CorpusFolderArgument(argc, argv);
    bool written = true;
    {
        const CScriptFuzzWorld world;
        written &= WriteRootSeeds(folder);
        written &= WriteFile(folder / "block-tree.Zun",
                             ScriptSaveImage(MakeSampleTree().Get(), true, false));
        written &= WriteFile(folder / "statement-tree.Zun",
                             ScriptSaveImage(MakeStatementTree().Get(), true, false));
        written &= WriteFile(folder / "control-tree.Zun",
                             ScriptSaveImage(MakeControlTree().Get(), true, false));
        written &= WriteFile(folder / "expression-tree.Zun",
                             ScriptSaveImage(MakeExpressionTree().Get(), true, false));
        written &= WriteFile(folder / "command-tree.Zun",
                             ScriptSaveImage(MakeSystemCmdTree().Get(), true, false));
    }
    if (!written) {
        std::fprintf(stderr, "a corpus file was not written\n");
        return 1;
    }
    return 0;
}
