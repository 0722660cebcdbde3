// The applied shader's render-path steps after loading: PreLight on the generic lighting, the
// shadow and projector layers configured for their projected maps, the layers trimmed for
// Opacity and LightOcc, "Layer ?" layers numbered, and a layer for every pixel sampler, named
// after it. The programs are HLSL programs whose results (their samplers) the tests install.
#include "plug/gpu/PlugFileHlsl.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/shader/RenderPathId.h"
#include "system/fid/SystemParamSet.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

class PlugShaderApplyPaths : public CShaderFixture {};

CPlugShaderApply& AsApply(const CMwNodRef& held) {
    return *static_cast<CPlugShaderApply*>(held.Get());
}

// A pixel program that also draws the LightOcc path (no HLSL pixel program does).
class CLightOccPixelProgram : public CPlugFilePHlsl {
public:
    bool SupportsRenderPath(const RenderPathId* path) override {
        return (path && *path == g_RenderPathIds[RenderPath_LightOcc]) ||
               CPlugFilePHlsl::SupportsRenderPath(path);
    }
};

// An HLSL program naming the defines, with the samplers given (in register order; an empty name
// is an unassigned one) installed as its result.
template <class T = CPlugFilePHlsl>
CMwNodRef Program(const std::string& defines, const std::vector<std::string>& samplers = {}) {
    CMwNodRef ref(new T);
    auto& program = static_cast<CPlugFileGPU&>(*ref.Get());
    const std::string text = defines + "\n";
    program.m_Text.Assign(CClassicStringRef(text.data(), u32(text.size())));
    program.CollectDefines();
    GpuProgramResult result;
    for (u32 i = 0; i < samplers.size(); ++i) {
        GpuSamplerEntry entry;
        if (!samplers[i].empty())
            entry.m_Name.SetFromName(samplers[i].c_str());
        entry.m_RegisterKind = (i << 2) | GpuSamplerKind_2D;
        result.Samplers.push_back(entry);
    }
    EXPECT_TRUE(program.InstallResult(std::move(result), false));
    return ref;
}

CMwNodRef Vertex(const std::string& defines) {
    return Program<CPlugFileVHlsl>(defines);
}

CMwNodRef NewPass(const CMwNodRef& vertex, const CMwNodRef& pixel) {
    CMwNodRef ref(new CPlugShaderPass);
    auto* pass = static_cast<CPlugShaderPass*>(ref.Get());
    const auto install = [&](u32 slot, const CMwNodRef& program) {
        if (program) {
            EXPECT_TRUE(pass->SetProgram(slot, static_cast<CPlugFileGPU*>(program.Get())));
        }
    };
    install(CPlugShaderPass::Vertex, vertex);
    install(CPlugShaderPass::Pixel, pixel);
    return ref;
}

// An applied shader with the passes (vertex, pixel each, either may be empty) and `layers`
// layers named "Layer ?".
CMwNodRef Shader(const std::vector<std::pair<CMwNodRef, CMwNodRef>>& passes, u32 layers = 0) {
    CMwNodRef ref(new CPlugShaderApply);
    CPlugShaderApply& shader = AsApply(ref);
    for (const auto& [vertex, pixel] : passes) {
        const CMwNodRef pass = NewPass(vertex, pixel);
        shader.AddPass(static_cast<CPlugShaderPass*>(pass.Get()));
    }
    for (u32 i = 0; i < layers; ++i)
        shader.AddLayer(nullptr, 1, 0)->m_Name.SetFromName("Layer ?");
    return ref;
}

CSystemParamSet PathValues(std::initializer_list<std::pair<u32, u32>> values) {
    CSystemParamSet set;
    for (const auto& [path, value] : values)
        set.SetParam(CSystemParamId(g_RenderPathIds[path], value));
    return set;
}

std::vector<std::string> LayerNames(CPlugShaderApply& shader) {
    std::vector<std::string> names;
    for (u32 i = 0; i < shader.GetLayerCount(); ++i) {
        const char* name = shader.GetApply(i)->m_Name.GetChars();
        names.push_back(name ? name : "");
    }
    return names;
}

// The paths recorded in a load set, in order.
std::vector<std::string> Recorded(const CSystemParamSet& load) {
    std::vector<std::string> paths;
    for (u32 i = 0; i < load.GetCount(); ++i) {
        const CSystemParam* record = load.GetParamAt(i);
        if (record->m_Kind != &g_SystemParamKindId)
            continue;
        const char* name = static_cast<const CSystemParamId*>(record)->m_Id.GetChars();
        paths.push_back(name ? name : "");
    }
    return paths;
}

// Whether the layer samples a projected map: no bitmap defaults, clamped in U and V, no bias,
// coordinates from ShadowB1Pw01 projected, with that filtering.
bool IsProjectedMapLayer(CPlugBitmapApply* layer, u32 filtering) {
    return layer && !layer->GetUseBitmapDefaults() && layer->GetFiltering() == filtering &&
           layer->GetTexAddressU() == GxTexAddress_Clamp &&
           layer->GetTexAddressV() == GxTexAddress_Clamp &&
           layer->GetTexAddressW() == GxTexAddress_Wrap && layer->GetGenerateUV() == 19 &&
           layer->GetAreUVProjected() && layer->m_BiasValue == 0.0f;
}

const std::string kAddedLine = "PlugShaderApply : Adding a layer (required by pixel shader)\r\n";

// Every pixel sampler gets a layer, added with the default texture when missing and named after
// the sampler; unassigned sampler names are skipped; passes without a pixel program too.
TEST_F(PlugShaderApplyPaths, SamplerBinding) {
    const struct {
        const char* Case;
        std::vector<std::vector<std::string>> PassSamplers; // "-" for a pass without pixel
        u32 Layers;
        std::vector<std::string> Names;
        u32 Added;
    } cases[] = {
        {"three samplers, no layers", {{"MapA", "MapB", "MapC"}}, 0, {"MapA", "MapB", "MapC"}, 3},
        {"one layer there", {{"MapA", "MapB"}}, 1, {"MapA", "MapB"}, 1},
        {"more layers than samplers", {{"MapA"}}, 3, {"MapA", "Layer 1", "Layer 2"}, 0},
        {"unassigned names skipped", {{"", "MapB", ""}}, 0, {"MapB"}, 1},
        {"across passes", {{"MapA"}, {"-"}, {"MapB", "MapC"}}, 1, {"MapA", "MapB", "MapC"}, 2},
        {"first pass without pixel program", {{"-"}, {"MapA"}}, 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        std::vector<std::pair<CMwNodRef, CMwNodRef>> passes;
        for (const auto& samplers : c.PassSamplers)
            passes.emplace_back(CMwNodRef(), samplers == std::vector<std::string>{"-"}
                                                 ? CMwNodRef()
                                                 : Program("", samplers));
        const CMwNodRef ref = Shader(passes, c.Layers);
        CPlugShaderApply& shader = AsApply(ref);
        CLogWatch log;
        shader.ApplyParamSets(nullptr, nullptr);
        EXPECT_EQ(LayerNames(shader), c.Names);
        std::string lines;
        for (u32 i = 0; i < c.Added; ++i)
            lines += kAddedLine;
        EXPECT_EQ(log.Since(), lines);
        for (u32 i = c.Layers; i < shader.GetLayerCount(); ++i) {
            EXPECT_EQ(shader.GetApply(i)->GetBitmap(), CPlugShaderApply::GetDefaultTexture());
            EXPECT_EQ(shader.GetApply(i)->GetOwner(), &shader);
        }
    }
}

// "Layer ?" layers that follow the shader's names are numbered by their place, with the
// characters after '9' from the eleventh on; others keep their names.
TEST_F(PlugShaderApplyPaths, LayerNames) {
    const CMwNodRef ref = Shader({}, 12);
    CPlugShaderApply& shader = AsApply(ref);
    shader.GetApply(1)->m_SamplerFlags &= ~CPlugBitmapSampler::s_SynchNameWithShaderBit;
    shader.GetApply(2)->m_Name.SetFromName("Detail");
    shader.GetApply(3)->SetOwner(nullptr);
    shader.ApplyParamSets(nullptr, nullptr);
    EXPECT_EQ(LayerNames(shader),
              (std::vector<std::string>{"Layer 0", "Layer ?", "Detail", "Layer 3", "Layer 4",
                                        "Layer 5", "Layer 6", "Layer 7", "Layer 8", "Layer 9",
                                        "Layer :", "Layer ;"}));
    EXPECT_EQ(shader.GetApply(3)->GetOwner(), &shader);
}

// Opacity removes the layers past the first pass's pixel samplers when the path has a value;
// LightOcc whenever the program draws it. Both are looked up only for such a program.
TEST_F(PlugShaderApplyPaths, OpacityAndLightOccTrimming) {
    const std::string opacity = "DZunPDefinedPC2_RenderPath_Opacity";
    const struct {
        const char* Case;
        bool LightOcc; // the program draws LightOcc
        std::string Defines;
        std::vector<std::string> Samplers;
        u32 Layers;
        std::vector<std::pair<u32, u32>> Values;
        u32 LayersAfter;
        std::vector<std::string> Recorded;
    } cases[] = {
        {"opacity, no samplers", false, opacity, {}, 3, {{RenderPath_Opacity, 1}}, 0, {"Opacity"}},
        {"opacity without a value", false, opacity, {}, 3, {}, 3, {"Opacity"}},
        {"opacity, one sampler",
         false,
         opacity,
         {"MapA"},
         3,
         {{RenderPath_Opacity, 4}},
         1,
         {"Opacity"}},
        {"opacity, fewer layers than samplers",
         false,
         opacity,
         {"MapA", "MapB", "MapC"},
         1,
         {{RenderPath_Opacity, 1}},
         3,
         {"Opacity"}},
        {"opacity not drawn", false, "", {}, 3, {{RenderPath_Opacity, 1}}, 3, {}},
        {"light occlusion without a value", true, "", {}, 2, {}, 0, {"LightOcc"}},
        {"light occlusion, one sampler",
         true,
         "",
         {"MapA"},
         2,
         {{RenderPath_LightOcc, 1}},
         1,
         {"LightOcc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const CMwNodRef pixel = c.LightOcc ? Program<CLightOccPixelProgram>(c.Defines, c.Samplers)
                                           : Program(c.Defines, c.Samplers);
        const CMwNodRef ref = Shader({{Vertex(""), pixel}}, c.Layers);
        CPlugShaderApply& shader = AsApply(ref);
        CSystemParamSet current;
        for (const auto& [path, value] : c.Values)
            current.SetParam(CSystemParamId(g_RenderPathIds[path], value));
        CSystemParamSet load;
        shader.ApplyParamSets(&current, &load);
        EXPECT_EQ(shader.GetLayerCount(), c.LayersAfter);
        EXPECT_EQ(Recorded(load), c.Recorded);
    }
}

// Trimming a long layer list rebuilds the requirements once, not once per layer removed: a
// vertex program whose input lacks POSITION0 is compiled again at every rebuild, and each
// rebuild walks the layers left.
TEST_F(PlugShaderApplyPaths, TrimmingRebuildsTheRequirementsOnce) {
    const CMwNodRef vertex(new CTestGpuProgramV);
    auto& program = static_cast<CTestGpuProgramV&>(*vertex.Get());
    program.m_Script.m_Result.InputMask = 3u << 11;
    const CMwNodRef ref =
        Shader({{vertex, Program("DZunPDefinedPC2_RenderPath_Opacity", {"MapA"})}}, 1000);
    CPlugShaderApply& shader = AsApply(ref);
    shader.SetDirty(0, 0);
    const u32 compiles = program.m_Script.m_CompileCount;
    CSystemParamSet current = PathValues({{RenderPath_Opacity, 1}});
    shader.ApplyParamSets(&current, nullptr);
    EXPECT_EQ(shader.GetLayerCount(), 1u);
    EXPECT_EQ(program.m_Script.m_CompileCount - compiles, 1u);
    EXPECT_EQ(shader.GetTexCoordCount(), 1u);
    EXPECT_TRUE(shader.IsDirty());
}

// Pixel programs declaring more samplers than a shader may hold layers (a damaged or hostile
// file: passes sharing one program) stop adding layers at the bound, with a line.
TEST_F(PlugShaderApplyPaths, SamplerBindingBound) {
    const u32 bound = CPlugShaderApply::s_MaxStoredLayers;
    const CMwNodRef pixel = Program("", std::vector<std::string>(bound + 2, "MapA"));
    const CMwNodRef ref = Shader({{CMwNodRef(), pixel}});
    CPlugShaderApply& shader = AsApply(ref);
    for (u32 i = 0; i + 1 < bound; ++i)
        shader.AddLayer(nullptr, 1, 0);
    CLogWatch log;
    shader.ApplyParamSets(nullptr, nullptr);
    EXPECT_EQ(shader.GetLayerCount(), bound);
    EXPECT_EQ(log.Since(), kAddedLine +
                               "PlugShaderApply : the pixel programs declare more samplers than "
                               "65536 layers; no more layers are added\r\n");
}

// The shadow maps' layers: the last pass's pixel sampler i of "ZunShadow0".."ZunShadow2" (at
// most the count, stopping at the first missing) takes layer c + i, c being the earlier passes'
// samplers; a missing layer is added.
TEST_F(PlugShaderApplyPaths, ShadowLayers) {
    const auto shader = [] {
        return Shader(
            {{Vertex(""), Program("", {"MapA", "MapB"})},
             {Vertex("DZunGenCodePC3_VS_Shadow"),
              Program("DZunGenCodePC3_PS_Shadow", {"MapC", "ZunShadow0", "ZunShadow1", "MapD"})}},
            4);
    };
    const struct {
        const char* Case;
        u32 Count;
        GpuShadowFilter Filter;
        u32 Level;
        std::vector<u32> Projected; // the layers configured
        u32 Filtering;
    } cases[] = {
        {"two of three", 3, {}, kInitialDeviceLevel, {3, 4}, 1},
        {"one", 1, {}, kInitialDeviceLevel, {3}, 1},
        {"none", 0, {}, kInitialDeviceLevel, {}, 1},
        {"soft filter", 2, {2, 3}, kInitialDeviceLevel, {3, 4}, 0},
        {"level 3", 2, {}, 0x00030000, {3, 4}, 1},
        {"level 2", 2, {}, 0x0002FFFF, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const CMwNodRef ref = shader();
        CPlugShaderApply& applied = AsApply(ref);
        const GpuShadowFilter previous = SetGpuShadowFilterForTests(c.Filter);
        const u32 level = CurrentDeviceLevel;
        CurrentDeviceLevel = c.Level;
        CSystemParamSet current = PathValues({{RenderPath_Shadow, c.Count}});
        CSystemParamSet load;
        CLogWatch log;
        applied.ApplyParamSets(&current, &load);
        CurrentDeviceLevel = level;
        SetGpuShadowFilterForTests(previous);
        // Six samplers in all: layer 4 is added by the shadow step or by the binding.
        ASSERT_EQ(applied.GetLayerCount(), 6u);
        for (u32 i = 0; i < 6; ++i) {
            const bool projected =
                std::find(c.Projected.begin(), c.Projected.end(), i) != c.Projected.end();
            EXPECT_EQ(IsProjectedMapLayer(applied.GetApply(i), c.Filtering), projected) << i;
        }
        EXPECT_EQ(
            LayerNames(applied),
            (std::vector<std::string>{"MapA", "MapB", "MapC", "ZunShadow0", "ZunShadow1", "MapD"}));
        EXPECT_EQ(Recorded(load), c.Level >> 16 >= 3 ? std::vector<std::string>{"Shadow"}
                                                     : std::vector<std::string>{});
        // The shadow step adds its layer without a line; the binding adds one per missing layer.
        const u32 lines = c.Projected.size() == 2 ? 1 : 2;
        std::string expected;
        for (u32 i = 0; i < lines; ++i)
            expected += kAddedLine;
        EXPECT_EQ(log.Since(), expected);
    }

    // A last pass whose vertex program does not draw shadows gets nothing.
    const CMwNodRef ref =
        Shader({{Vertex(""), Program("DZunGenCodePC3_PS_Shadow", {"ZunShadow0"})}}, 1);
    CSystemParamSet current = PathValues({{RenderPath_Shadow, 1}});
    AsApply(ref).ApplyParamSets(&current, nullptr);
    EXPECT_FALSE(IsProjectedMapLayer(AsApply(ref).GetApply(0), 1));
}

// The projector's layer: the "Projector" sampler's layer, or a new one; unfiltered for a
// deferred projection; only for a shader of one pass whose programs both draw the projector.
TEST_F(PlugShaderApplyPaths, ProjectorLayer) {
    const struct {
        const char* Case;
        bool WithSampler;
        u32 Passes;
        u32 Value;
        u32 Level;
        i32 Projected; // the layer configured, -1 for none
        u32 Filtering;
    } cases[] = {
        {"its sampler's layer", true, 1, 1, kInitialDeviceLevel, 1, 1},
        {"deferred", true, 1, 0x401, kInitialDeviceLevel, 1, 0},
        {"no value", true, 1, 0, kInitialDeviceLevel, -1, 1},
        {"without its sampler: a new layer", false, 1, 1, kInitialDeviceLevel, 2, 1},
        {"two passes", true, 2, 1, kInitialDeviceLevel, -1, 1},
        {"level 2", true, 1, 1, 0x00020000, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        std::vector<std::pair<CMwNodRef, CMwNodRef>> passes;
        const std::vector<std::string> samplers =
            c.WithSampler ? std::vector<std::string>{"MapA", "Projector"}
                          : std::vector<std::string>{"MapA", "MapB"};
        for (u32 i = 0; i < c.Passes; ++i)
            passes.emplace_back(Vertex("DZunVGenCodePC3_Projector"),
                                Program("DZunPGenCodePC3_Projector", samplers));
        const CMwNodRef ref = Shader(passes, 2);
        CPlugShaderApply& shader = AsApply(ref);
        const u32 level = CurrentDeviceLevel;
        CurrentDeviceLevel = c.Level;
        CSystemParamSet current = PathValues({{RenderPath_Projector, c.Value}});
        shader.ApplyParamSets(&current, nullptr);
        CurrentDeviceLevel = level;
        for (u32 i = 0; i < shader.GetLayerCount(); ++i)
            EXPECT_EQ(IsProjectedMapLayer(shader.GetApply(i), c.Filtering), i32(i) == c.Projected)
                << i;
    }
}

// PreLight takes the vertex colours when the first pass's vertex program draws it, or without
// one when a coloured ambient or diffuse term lights the shader.
TEST_F(PlugShaderApplyPaths, PreLight) {
    using L = SPlugShaderLighting;
    const u32 prelit = L::s_UseDiffuseCV;
    const u32 lit = L::s_UseAmbient | L::s_UseDiffuse;
    const struct {
        const char* Case;
        std::string VertexDefines; // "-" for no vertex program
        GmColorRgb Ambient, Diffuse;
        u32 Value;
        u32 Flags;
        bool Looked;
    } cases[] = {
        {"vertex program drawing it",
         "DZunGenCodePC3_PrelightCV",
         {1, 1, 1},
         {1, 1, 1},
         1,
         prelit,
         true},
        {"no value", "DZunGenCodePC3_PrelightCV", {1, 1, 1}, {1, 1, 1}, 0, lit, true},
        {"vertex program not drawing it", "", {1, 1, 1}, {1, 1, 1}, 1, lit, false},
        {"no vertex program, lit", "-", {0, 0, 0}, {0.5f, 0, 0}, 1, prelit, true},
        {"no vertex program, black terms", "-", {0, 0, 0}, {0, 0, 0}, 1, lit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const CMwNodRef ref =
            Shader({{c.VertexDefines == "-" ? CMwNodRef() : Vertex(c.VertexDefines), CMwNodRef()}});
        CPlugShaderApply& shader = AsApply(ref);
        shader.m_Lighting.m_Ambient = c.Ambient;
        shader.m_Lighting.m_Diffuse = c.Diffuse;
        CSystemParamSet current = PathValues({{RenderPath_PreLight, c.Value}});
        CSystemParamSet load;
        shader.ApplyParamSets(&current, &load);
        EXPECT_EQ(shader.m_Lighting.m_Flags & (lit | L::s_UseEmissive | prelit), c.Flags);
        if (c.Flags == prelit) {
            EXPECT_EQ(shader.m_Lighting.m_Diffuse.r, 0.0f);
            EXPECT_EQ(shader.m_Lighting.m_DiffuseAlpha, 1.0f);
        }
        EXPECT_EQ(Recorded(load),
                  c.Looked ? std::vector<std::string>{"PreLight"} : std::vector<std::string>{});
    }
}

} // namespace
