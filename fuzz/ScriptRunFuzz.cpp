// Fuzzes script executions: any memory image is loaded as ScriptArchiveFuzz loads it, and a loaded
// script root is executed on a test object (with a child object in its members): through
// ExecuteOn, or through SetThis and Run when its class id refuses the object. Any other loaded
// script node runs as the one statement of a root that takes the object. A fake host of the
// scheduling core then ticks command buffer 13 sixteen times, the script time moving 100 ms each,
// so that suspended executions continue, suspend again or end; before the fifth tick a second
// execution starts on the object, before the tenth a third on its child, so that several
// executions are suspended in one tree at once. Every run and tick has the step budget set.
//
// Everything is then released: the host's scheduling core goes with its buffers (a tick still
// installed leaves them then), no nod is left alive (the folder records of a reference table join
// the engine's folder tree for good, as for a real file), and LeakSanitizer finds nothing.
//
// The System engine's data folder ("GameData" of the world's current folder) holds files written
// at start (ScriptDataFiles), so that LoadNod has something to find: two small trees and a script
// root ("Root.Zun") that loads and runs itself (through Run and Execute, also from inside a loop),
// sleeps and waits in a nested block, runs that block, a procedure body that runs itself and two
// statements (an assignment, the Wait) on their own through their Run members, and calls the test
// object's procedures with nod and word arguments. The test object's procedures (Sum, Adopt, Mix)
// take arguments of every kind.
#include "fuzz/ScriptFuzzWorld.h"
#include "script/base/MwCmdScript.h"
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlockMain.h"
#include "tests/script/support/ScriptSystemCmds.h"
#include "tests/script/support/ScriptTimeHost.h"

#include <fstream>

namespace {

CScriptFuzzWorld* s_World = nullptr;

constexpr u32 kStepBudget = 4096;
constexpr u32 kTicks = 16;
constexpr u32 kTickMs = 100;
// The ticks before which the second and the third execution start.
constexpr u32 kSecondExecutionTick = 4;
constexpr u32 kThirdExecutionTick = 9;

void Execute(CMwCmdBlockMain& root, CMwNod* object) {
    script::SetStepBudget(kStepBudget);
    if (!root.ExecuteOn(object)) {
        root.SetThis(object);
        root.Run();
    }
    script::SetStepBudget(0);
}

void ExecuteAndTick(CMwCmdScript* node) {
    const SScriptFuzzObjects objects;
    CScriptTimeHost host;
    host.SetTime(0);
    TNodRef<CMwCmdBlockMain> root;
    if (node->IsKindOf(CMwCmdBlockMain::s_ClassId)) {
        root.Reset(static_cast<CMwCmdBlockMain*>(node));
    } else {
        root.Reset(new CMwCmdBlockMain);
        root->AddCmd(node);
        root->SetThisClassId(CScriptTestObject::s_ClassId);
        root->Bind(nullptr);
    }
    Execute(*root, objects.m_Object.Get());
    for (u32 i = 0; i < kTicks; ++i) {
        if (i == kSecondExecutionTick)
            Execute(*root, objects.m_Object.Get());
        if (i == kThirdExecutionTick)
            Execute(*root, objects.m_Child.Get());
        script::SetStepBudget(kStepBudget);
        host.Advance(kTickMs);
        script::SetStepBudget(0);
    }
    // A statement given to a root of ours goes back to its own state: unbound.
    if (root.Get() != node) {
        root.Reset();
        node->Bind(nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_World = new CScriptFuzzWorld;
    for (const auto& [name, image] : ScriptDataFiles()) {
        const std::filesystem::path path = s_World->m_Folder / "GameData" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary);
        file.write(image.data(), std::streamsize(image.size()));
        if (image.empty() || !file.good())
            std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 22))
        return 0;
    s_World->RunInput(data, size, [](CMwNod* nod) {
        if (nod && nod->IsKindOf(CMwCmdScript::s_ClassId))
            ExecuteAndTick(static_cast<CMwCmdScript*>(nod));
    });
    return 0;
}
