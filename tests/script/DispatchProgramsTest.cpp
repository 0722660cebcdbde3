// The programs of the statement-dispatch benchmark: the VM, the benchmark's switch interpreter
// and a Python reference written from the VM's rules end with the same variables; the loops
// allocate nothing once their first pass has run.
#include "tests/script/AllocationCount.h"
#include "tests/script/ScriptTestSupport.h"
#include "tests/script/support/ScriptDispatchPrograms.h"

#include <map>
#include <sstream>

namespace {

class DispatchPrograms : public CScriptFixture {};

constexpr i32 kPasses = 1000;
constexpr i32 kFibonacci = 15;

// The lines "P rest" of the output whose prefix after P is `tag`, by program letter.
std::map<char, std::string> Lines(const std::string& output, const std::string& tag) {
    std::map<char, std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.size() > tag.size() + 2 && line.compare(2, tag.size(), tag) == 0)
            lines[line[0]] = line.substr(2 + tag.size());
    return lines;
}

TEST_F(DispatchPrograms, SameFinalVariablesEverywhere) {
    std::map<char, std::string> vm;
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (char program : {'A', 'B', 'C'}) {
        const TNodRef<CMwCmdBlockMain> root = MakeDispatchProgram(program);
        RunDispatchProgram(*root, object.Get(), program == 'C' ? kFibonacci : kPasses);
        vm[program] = DispatchFinalVariables(*root, program);
    }
    const std::string arguments = std::to_string(kPasses) + " " + std::to_string(kFibonacci);
    const std::string reference =
        RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/script/DispatchReference.py " + arguments);
    EXPECT_EQ(Lines(reference, ""), vm) << reference;
    const std::string peer =
        RunCommand(std::string(SCRIPT_DISPATCH_BENCH) + " --final " + arguments);
    EXPECT_EQ(Lines(peer, "switch: "), vm) << peer;
    EXPECT_EQ(Lines(peer, "vm: "), vm) << peer;
}

// Past the first pass, a loop pass allocates nothing: the block frames and the variables of the
// For's body are reused.
TEST_F(DispatchPrograms, LoopPassesAllocateNothing) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject);
    for (char program : {'A', 'B'}) {
        SCOPED_TRACE(program);
        const TNodRef<CMwCmdBlockMain> root = MakeDispatchProgram(program);
        RunDispatchProgram(*root, object.Get(), 1);
        u64 start = AllocationCount();
        RunDispatchProgram(*root, object.Get(), 1);
        const u64 one = AllocationCount() - start;
        start = AllocationCount();
        RunDispatchProgram(*root, object.Get(), 1001);
        EXPECT_EQ(AllocationCount() - start, one);
    }
}

} // namespace
