// A material built on a model: the model's n entries name four applied-shader files (each with a
// layer that reads its bitmap from the records), the material's custom material holds n tunable
// values and the layer's bitmap slot; the material takes the model (SetModel) and loads every
// entry's shader (LoadShaders). The time per entry is the figure (goal: flat from 500 to 4 000
// entries, as the entries and the records grow together); a complexity fit of the whole load is
// expected O(N).
#include "BenchPlugEngine.h"
#include "core/nod/MwNod.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugMaterialCustom.h"
#include "plug/shader/PlugShader.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFids.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr u32 kShaderFiles = 4;

// The engine path of a file of the data folder (names here are ASCII).
CClassicWideString DataName(const std::string& name) {
    CClassicWideString path;
    GetSystemEngine()->GetDataFolder()->GetFullDirName(path);
    for (const char c : name)
        path.AppendChar(char16_t(c));
    return path;
}

CSystemFid* SaveFile(CMwNod* nod, const std::string& name) {
    CSystemArchive saver;
    if (saver.SaveNodToFile(DataName(name), nod, nullptr, 0, 7, false, true) != 1)
        std::abort();
    return nod->GetFid();
}

// The model of n entries (keys 0 to n - 1, in order) over the shader files, none loaded, and a
// custom material of n records.
struct SWorld {
    CMwNodRef Model;
    CMwNodRef Custom;
};

SWorld MakeWorld(u32 n) {
    RegisterPlugBenchEngine("materialbench");
    static std::vector<CSystemFid*> s_Shaders;
    static CMwNodRef s_Bitmap;
    if (s_Shaders.empty()) {
        const CMwNodRef image(new CPlugFileGen);
        static_cast<CPlugFileGen*>(image.Get())->GeneratePlain(Vec4{1, 1, 1, 1}, 4, 4, 4);
        s_Bitmap.Set(new CPlugBitmap);
        static_cast<CPlugBitmap*>(s_Bitmap.Get())
            ->SetImage(static_cast<CPlugFileImg*>(image.Get()));
        SaveFile(s_Bitmap.Get(), "Base.Texture.Zun");
        for (u32 i = 0; i < kShaderFiles; ++i) {
            const CMwNodRef shader(new CPlugShaderApply);
            CPlugBitmapApply* layer =
                static_cast<CPlugShaderApply*>(shader.Get())
                    ->AddLayer(static_cast<CPlugBitmap*>(s_Bitmap.Get()), GxTexOp_Modulate, 0);
            layer->m_Name.SetFromName("Diffuse");
            s_Shaders.push_back(SaveFile(shader.Get(), "S" + std::to_string(i) + ".Shader.Zun"));
        }
    }
    SWorld world;
    world.Model.Set(new CPlugMaterial);
    auto& model = *static_cast<CPlugMaterial*>(world.Model.Get());
    model.m_DeviceShaders.resize(n);
    for (u32 i = 0; i < n; ++i) {
        MaterialDeviceShader& entry = model.m_DeviceShaders[i];
        entry.Key = i;
        entry.ShaderFid = entry.DayShaderFid = entry.NightShaderFid = s_Shaders[i % kShaderFiles];
    }
    world.Custom.Set(new CPlugMaterialCustom);
    auto& custom = *static_cast<CPlugMaterialCustom*>(world.Custom.Get());
    custom.m_BitmapSlots.emplace_back(CMwId::FromName("Diffuse"), s_Bitmap->GetFid());
    for (u32 i = 0; i < n; ++i) {
        CSystemParamFileGpuFx& record = custom.m_LoadFxColors.emplace_back(
            CMwId::FromName(("Tint" + std::to_string(i)).c_str()));
        record.SetDefault(false);
        record.GetValues()[0] = Vec4{f32(i), 0, 0, 1};
    }
    return world;
}

void DerivedMaterialLoad(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    const SWorld world = MakeWorld(n);
    std::chrono::duration<double, std::micro> spent{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const CMwNodRef derived(new CPlugMaterial);
        auto& material = *static_cast<CPlugMaterial*>(derived.Get());
        // A custom material belongs to one material: each round takes a fresh copy.
        CMwNod* custom = world.Custom.Get();
        if (DuplicateNod(&custom, false) != 1 || !custom)
            std::abort();
        const CMwNodRef held(custom);
        material.SetCustomMaterial(static_cast<CPlugMaterialCustom*>(custom));
        material.SetModel(static_cast<CPlugMaterial*>(world.Model.Get()));
        material.LoadShaders();
        for (u32 i = 0; i < n; i += n / 8)
            if (!material.GetDeviceShader(i).GetShader()) {
                state.SkipWithError("an entry did not load");
                return;
            }
        spent += std::chrono::steady_clock::now() - start;
        material.SetModel(nullptr);
    }
    state.counters["us_per_entry"] = spent.count() / double(state.iterations()) / double(n);
    state.SetComplexityN(n);
}

BENCHMARK(DerivedMaterialLoad)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace
