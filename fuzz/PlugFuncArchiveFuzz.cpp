// Fuzzes the loading of archive images whose main nod is a time function (a function list, a
// layer animation, the test function of the Plug tests, any of their older chunk versions) or a
// light nod, with the
// core, system and plug classes and the test function registered.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation, and a failed load
// leaves no nod behind. A loaded function is evaluated and bound for a shader at times taken from
// the input's last bytes (through the shader's own binding, then through a slot of the harness),
// and every state it makes goes with its slot. What was loaded saves, loads and saves again to
// the same bytes. A function is also evaluated at phases from the input (any float, not a number
// included) on a test shader whose two layers hold small bitmaps of sides from the input, their
// pixel updates marked pending before each call, so that layer animations of every type, the
// atlas copies included, run on real layers.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/func/FuncShader.h"
#include "plug/shader/PlugShader.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFidFile.h"
#include "tests/plug/func/FuncTestNods.h"
#include "tests/plug/shader/TestShader.h"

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

// A byte of the input counted from its end (0 past the start).
u8 FromEnd(const u8* data, size_t size, size_t k) {
    return k < size ? data[size - 1 - k] : 0;
}

// A layer named `name` over a plain bitmap of the sides given (1 to 64).
void AddLayer(CTestShader& shader, const char* name, u32 width, u32 height) {
    const CMwNodRef layer(new CPlugBitmapApply);
    const CMwNodRef bitmap(new CPlugBitmap);
    const CMwNodRef image(new CPlugFileGen);
    static_cast<CPlugFileGen*>(image.Get())
        ->GeneratePlain({0.5f, 0.25f, 1.0f, 1.0f}, width, height, width & 1 ? 3 : 4);
    static_cast<CPlugBitmap*>(bitmap.Get())->SetImage(static_cast<CPlugFileGen*>(image.Get()));
    auto& apply = *static_cast<CPlugBitmapApply*>(layer.Get());
    apply.m_Name.SetFromName(name);
    apply.SetBitmap(static_cast<CPlugBitmap*>(bitmap.Get()));
    shader.AddLayer(&apply);
}

// Bytes 16 to 19 from the end give the layers' sides; from byte 20 on, up to four phases.
void RunOnLayers(CFuncShader& func, const u8* data, size_t size) {
    const CMwNodRef shaderHeld(new CTestShader);
    auto& shader = *static_cast<CTestShader*>(shaderHeld.Get());
    AddLayer(shader, "Diffuse", 1 + FromEnd(data, size, 16) % 64, 1 + FromEnd(data, size, 17) % 64);
    AddLayer(shader, "EnvMap", 1 + FromEnd(data, size, 18) % 64, 1 + FromEnd(data, size, 19) % 64);
    FuncState* slot = nullptr;
    func.Bind(&shader, &slot);
    for (u32 k = 0; k < 4 && size >= 24 + 4 * k; ++k) {
        f32 phase;
        std::memcpy(&phase, data + size - 24 - 4 * k, 4);
        for (u32 i = 0; i < shader.GetLayerCount(); ++i)
            if (CPlugBitmap* bitmap = shader.GetApply(i)->GetBitmap())
                bitmap->m_Flags[1] |= CPlugBitmap::s_PixelUpdateDoneBit;
        if (!slot)
            func.Bind(&shader, &slot);
        func.Evaluate(phase, &shader, &slot);
        if (k == 2 && shader.GetLayerCount() > 1)
            shader.SetLayer(1, nullptr);
    }
    delete slot;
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
        if (nod && nod->IsKindOf(CFuncShader::s_ClassId)) {
            Run(*static_cast<CFuncShader*>(nod.Get()), data, size);
            RunOnLayers(*static_cast<CFuncShader*>(nod.Get()), data, size);
        }
        if (nod)
            FuzzCheckSaveReloads(nod.Get());
    }
    FUZZ_CHECK(CFuncTestState::s_Live == statesBefore);
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
