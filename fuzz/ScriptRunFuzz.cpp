// Fuzzes script executions: any memory image is loaded as ScriptArchiveFuzz loads it, and a loaded
// script root is executed on a test object (with a child object in its members): through
// ExecuteOn, or through SetThis and Run when its class id refuses the object. Any other loaded
// script node runs as the one statement of a root that takes the object. A fake host of the
// scheduling core then ticks command buffer 13 sixteen times, the script time moving 100 ms each,
// so that suspended executions continue, suspend again or end; every run and tick has the step
// budget set.
//
// Everything is then released: no nod is left alive (the folder records of a reference table
// join the engine's folder tree for good, as for a real file), the root's tick has left the
// buffer, and LeakSanitizer finds nothing.
#include "core/base/ClassicBuffer.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ScriptFuzzWorld.h"
#include "script/base/MwCmdScript.h"
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlockMain.h"
#include "system/archive/SystemArchive.h"
#include "tests/script/support/ScriptBuilders.h"
#include "tests/script/support/ScriptTimeHost.h"

namespace {

CScriptFuzzWorld* s_World = nullptr;

constexpr u32 kStepBudget = 4096;
constexpr u32 kTicks = 16;
constexpr u32 kTickMs = 100;

CMwNod* Load(const u8* data, size_t size) {
    CClassicPooledBuffer buffer;
    buffer->Write(data, u32(size));
    buffer->Rewind();
    CMwNod* nod = nullptr;
    const i32 loaded = LoadNodFromMemoryBuffer(buffer.Get(), &nod);
    FUZZ_CHECK((loaded != 0) == (nod != nullptr));
    return nod;
}

void Execute(CMwCmdBlockMain& root, CMwNod* object) {
    script::SetStepBudget(kStepBudget);
    if (!root.ExecuteOn(object)) {
        root.SetThis(object);
        root.Run();
    }
    script::SetStepBudget(0);
}

void ExecuteAndTick(CMwCmdScript* node) {
    const TNodRef<CScriptTestObject> object(new CScriptTestObject), child(new CScriptTestObject);
    object->m_Child.Set(child.Get());
    object->m_Children.Add(child.Get());
    object->Keep(child.Get());
    {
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
        Execute(*root, object.Get());
        for (u32 i = 0; i < kTicks; ++i) {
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
    // A script may have linked the objects to each other.
    object->DropLinks();
    child->DropLinks();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_World = new CScriptFuzzWorld;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 22))
        return 0;
    const u32 before = CMwNod::GetLiveNodCount() - s_World->CountTreeNods();
    {
        CMwNodRef nod(Load(data, size));
        if (nod && nod->IsKindOf(CMwCmdScript::s_ClassId))
            ExecuteAndTick(static_cast<CMwCmdScript*>(nod.Get()));
    }
    FUZZ_CHECK(s_World->m_Engine->m_MemoryFids->m_Leaves.m_Count == 0);
    FUZZ_CHECK(CMwNod::GetLiveNodCount() - s_World->CountTreeNods() == before);
    return 0;
}
