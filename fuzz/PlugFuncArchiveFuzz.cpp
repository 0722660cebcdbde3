// Fuzzes the loading of archive images whose main nod is a time function (a function list, the
// test function of the Plug tests, any of their older chunk versions) or a light nod, with the
// core, system and plug classes and the test function registered.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation, and a failed load
// leaves no nod behind. A loaded function is evaluated and bound for a shader at times taken from
// the input's last bytes (through the shader's own binding, then through a slot of the harness),
// and every state it makes goes with its slot. What was loaded saves, loads and saves again to
// the same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/func/FuncShader.h"
#include "plug/shader/PlugShader.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFidFile.h"
#include "tests/plug/func/FuncTestNods.h"

#include <cstring>
#include <memory>

namespace {

// Up to four times, four bytes each from the end of the input.
void Run(CFuncShader& func, const u8* data, size_t size) {
    const CMwNodRef shaderHeld(new CPlugShaderApply);
    auto& shader = *static_cast<CPlugShader*>(shaderHeld.Get());
    shader.SetFuncShader(&func);
    FuncState* slot = nullptr;
    for (u32 k = 0; k < 4 && size >= 4 * (k + 1); ++k) {
        i32 time;
        std::memcpy(&time, data + size - 4 * (k + 1), 4);
        func.EvaluateAtTime(time, &shader, shader.GetFuncStateSlot());
        func.Bind(&shader, &slot);
        func.EvaluateAtTime(time, &shader, &slot);
        if (k == 1)
            shader.DropFuncState();
    }
    delete slot;
    shader.SetFuncShader(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Projector pictures inside a light stay small.
    CPlugFileImg::SetImageLimit(u64(1) << 20);
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList, g_FuncTestClassList});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > 16384)
        return 0;
    const u32 before = CMwNod::GetLiveNodCount();
    const i32 statesBefore = CFuncTestState::s_Live;
    {
        std::unique_ptr<CSystemFidMemory> fid(new CSystemFidMemory);
        CSystemArchive archive;
        CMwNodRef nod(FuzzLoadBytes(archive, fid.get(), data, size));
        if (nod && nod->IsKindOf(CFuncShader::s_ClassId))
            Run(*static_cast<CFuncShader*>(nod.Get()), data, size);
        if (nod)
            FuzzCheckSaveReloads(nod.Get());
    }
    FUZZ_CHECK(CFuncTestState::s_Live == statesBefore);
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
