// Layer UV animations evaluated at a time: n animations (translations, rotations and atlas steps
// in turn) over the eight layers of a test shader, each with its bound state, against a plain
// loop that computes the same phases, 2 x 2 parts and translations from the same parameters
// into an array of Iso3. The engine's extra work is the call through the function, the state and
// the layer lookup. Pairs at 10 000 animations, in alternating rounds (see BenchPair.h); the
// scaling series time the engine side alone with a complexity fit.
#include "BenchPair.h"
#include "core/math/Iso.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/func/FuncShaderLayerUV.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "system/SystemClasses.h"
#include "tests/plug/shader/TestShader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct CRegistry {
    CRegistry() {
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_MwCoreClassList);
        CMwClassRegistry::AddClassList(g_SystemClassList);
        CMwClassRegistry::AddClassList(g_PlugClassList);
        CMwClassRegistry::AddClassList(g_ShaderTestClassList);
        CMwClassRegistry::Init();
    }
};
const CRegistry s_Registry;

constexpr u32 kLayers = 8;
constexpr f32 kPi = 3.1415927f;

// The parameters of one animation, as the peer reads them.
struct Params {
    u32 Type;
    f32 Period;
    f32 W[4];
    u32 N, P;
    u32 Layer;
};

Params MakeParams(u32 i) {
    Params p{};
    p.Type = (i % 3 == 0) ? 0 : (i % 3 == 1) ? 2 : 3;
    p.Period = 0.5f + f32(i % 7) * 0.25f;
    p.Layer = i % kLayers;
    if (p.Type == 0) {
        p.W[0] = 0.01f * f32(i % 5), p.W[1] = 0.02f, p.W[2] = 1.0f, p.W[3] = 0.5f;
    } else if (p.Type == 2) {
        p.W[0] = 0.5f, p.W[1] = 0.5f, p.W[2] = f32(i % 90), p.W[3] = 360.0f;
    } else {
        p.N = 2 + i % 14, p.P = 4;
        const u32 rows = (p.N + p.P - 1) / p.P;
        p.W[2] = 1.0f / f32(p.P), p.W[3] = 1.0f / f32(rows);
    }
    return p;
}

// The engine side: the animations, their states and the shader.
struct Project {
    explicit Project(u32 n) : shader(new CTestShader) {
        auto& s = *static_cast<CTestShader*>(shader.Get());
        for (u32 k = 0; k < kLayers; ++k) {
            const CMwNodRef layer(new CPlugBitmapApply);
            char name[8];
            std::snprintf(name, sizeof name, "L%u", k);
            static_cast<CPlugBitmapApply*>(layer.Get())->m_Name.SetFromName(name);
            s.AddLayer(static_cast<CPlugBitmapApply*>(layer.Get()));
        }
        for (u32 i = 0; i < n; ++i) {
            const Params p = MakeParams(i);
            auto* f = new CFuncShaderLayerUV;
            funcs.emplace_back(f);
            f->SetSignalType(p.Type);
            f->m_Period = p.Period;
            char name[8];
            std::snprintf(name, sizeof name, "L%u", p.Layer);
            f->SetLayerName(name);
            if (p.Type == 3) {
                f->SetWord(1, p.N);
                f->SetWord(2, p.P);
                f->UpdateCells();
            } else {
                for (u32 w = 0; w < 4; ++w)
                    f->SetReal(w + 1, p.W[w]);
            }
        }
        states.assign(n, nullptr);
    }
    ~Project() {
        for (FuncState* state : states)
            delete state;
    }
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    void Run(i32 timeMs) {
        CPlugShader* s = static_cast<CPlugShader*>(shader.Get());
        for (size_t i = 0; i < funcs.size(); ++i)
            static_cast<CFuncShaderLayerUV*>(funcs[i].Get())->EvaluateAtTime(timeMs, s, &states[i]);
        benchmark::DoNotOptimize(static_cast<CTestShader*>(s)->GetApply(0)->m_TexCoordTransfo);
    }

    CMwNodRef shader;
    std::vector<CMwNodRef> funcs;
    std::vector<FuncState*> states;
};

// The peer: the same arithmetic over plain parameters into an array of Iso3.
struct Plain {
    explicit Plain(u32 n) : out(kLayers) {
        for (u32 i = 0; i < n; ++i)
            params.push_back(MakeParams(i));
    }
    void Run(i32 timeMs) {
        for (const Params& p : params) {
            const double x = (double(0.001f) / double(p.Period)) * double(timeMs);
            f32 c = f32(x - std::trunc(x));
            if (c < 0.0f)
                c += 1.0f;
            Iso3& iso = out[p.Layer];
            if (p.Type == 0) {
                iso.R = Mat2{};
                iso.t = {p.W[0] + c * p.W[2], p.W[1] + c * p.W[3]};
            } else if (p.Type == 2) {
                const f32 a = (p.W[2] + (p.W[3] - p.W[2]) * c) * kPi / 180.0f;
                const f32 cs = std::cos(a), sn = std::sin(a);
                iso.R.m00 = cs, iso.R.m01 = -sn, iso.R.m10 = sn, iso.R.m11 = cs;
                iso.t = {p.W[0] - (cs * p.W[0] - sn * p.W[1]),
                         p.W[1] - (sn * p.W[0] + cs * p.W[1])};
            } else {
                const i64 g = i64(std::nearbyint(0.99999f * f32(p.N) * c - 0.5f));
                iso.R.m00 = p.W[2], iso.R.m01 = 0, iso.R.m10 = 0, iso.R.m11 = p.W[3];
                iso.t = {f32(g % p.P) * p.W[2], f32(g / p.P) * p.W[3]};
            }
        }
        benchmark::DoNotOptimize(out.data());
    }

    std::vector<Params> params;
    std::vector<Iso3> out;
};

void Pair(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    Project project(n);
    Plain peer(n);
    i32 time = 0;
    // The states are bound before the timed rounds, as a running shader's are.
    project.Run(0);
    bench::Interleave(
        state, [&] { project.Run(time += 7); }, [&] { peer.Run(time += 7); });
    state.SetItemsProcessed(i64(state.iterations()) * state.range(0));
}

void Scaling(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    Project project(n);
    i32 time = 0;
    project.Run(0);
    for (auto _ : state)
        project.Run(time += 7);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(i64(state.iterations()) * state.range(0));
}

BENCHMARK(Pair)->Arg(10000)->MinTime(3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(Scaling)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

} // namespace
