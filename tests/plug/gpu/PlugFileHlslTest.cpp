// The HLSL programs' define vocabularies: the two tables and their pool hook, the defines a text
// keeps with its extra texture-coordinate start, the render paths a program supports, and the
// shadow filter setting.
#include "plug/gpu/PlugFileHlsl.h"

#include "plug/shader/RenderPathId.h"
#include "system/fid/SystemParamSet.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"

#include <string>
#include <vector>

namespace {

class PlugFileHlsl : public CPlugEngineFixture {};

std::vector<std::string> TableNames(const ShaderDefineTable& table) {
    std::vector<std::string> names;
    for (u32 i = 0; i < table.GetCount(); ++i) {
        const char* chars = table.GetId(i).GetChars();
        names.push_back(chars ? chars : "?");
    }
    return names;
}

template <class T>
CMwNodRef ProgramWithText(const std::string& text) {
    CMwNodRef ref(new T);
    T& program = static_cast<T&>(*ref.Get());
    program.m_Text.Assign(CClassicStringRef(text.data(), u32(text.size())));
    program.CollectDefines();
    return ref;
}

template <class T>
T& As(const CMwNodRef& ref) {
    return static_cast<T&>(*ref.Get());
}

// Every name of both tables, in slot order, interned while the pool exists.
TEST_F(PlugFileHlsl, DefineTables) {
    std::vector<std::string> vertex, pixel;
    for (const char* name : {
             "DZunVGlobalSet_ExtraTexCoordStartAt0",
             "DZunVGlobalSet_ExtraTexCoordStartAt1",
             "DZunVGlobalSet_ExtraTexCoordStartAt2",
             "DZunVGlobalSet_ExtraTexCoordStartAt3",
             "DZunVGlobalSet_ExtraTexCoordStartAt4",
             "DZunVGlobalSet_ExtraTexCoordStartAt5",
             "DZunVGlobalSet_ExtraTexCoordStartAt6",
             "DZunVGlobalSet_ExtraTexCoordStartAt7",
             "DZunGenCodePC0_AutoFog",
             "DZunVDefinedPC3_Shadow",
             "DZunVSetDeclPC3_Shadow_Count3",
             "DZunVGenLoadPC3_Shadow",
             "DZunVGenCodePC3_Shadow",
             "DZunVDefinedPC3_Projector",
             "DZunVGenLoadPC3_Projector",
             "DZunVGenCodePC3_Projector",
             "DZunVGenLoadPC3_Projector_TcInPS",
             "DZunVGenCodePC3_Projector_TcInPS",
             "DZunVGenLoadPC3_Projector_NoDot",
             "DZunVGenCodePC3_Projector_NoDot",
             "DZunVDefinedPC2_Prelight",
             "DZunVGenCodePC2_Prelight",
             "DZunVDefinedPC3_Prelight",
             "DZunVGenCodePC3_Prelight",
             "DZunVGenCodePC3_Prelight_NoDot",
             "DZunVGenCodePC3_TransTreeMip",
             "DZunVGenOutputPC3_MrtEffects",
             "DZunVGenLoadPC3_MrtEffects",
             "DZunVGenCodePC3_MrtEffects",
             "DZunVDefinedPC3_OccMap",
             "DZunVDefinedPC2_RenderPath_Opacity",
             "DZunVDefinedPC2_LightOcc",
             "DZunGenLoadPC3_VS_Shadow",
             "DZunGenCodePC3_VS_Shadow",
             "DZunGenCodePC3_PrelightCV",
             "DZunGenCodePC3_PrelightCV_DblSidedAmbient",
         })
        vertex.push_back(name);
    for (const char* name : {
             "DZunPGlobalSet_ExtraTexCoordStartAt0",
             "DZunPGlobalSet_ExtraTexCoordStartAt1",
             "DZunPGlobalSet_ExtraTexCoordStartAt2",
             "DZunPGlobalSet_ExtraTexCoordStartAt3",
             "DZunPGlobalSet_ExtraTexCoordStartAt4",
             "DZunPGlobalSet_ExtraTexCoordStartAt5",
             "DZunPGlobalSet_ExtraTexCoordStartAt6",
             "DZunPGlobalSet_ExtraTexCoordStartAt7",
             "DZunGenLoadPC3_PS_Shadow",
             "DZunGenCodePC3_PS_Shadow",
             "DZunShadowSoftPC3_DichotomyCount",
             "DZunPDefinedPC3_Shadow",
             "DZunPDefinedPC3_Shadow_Bilinear",
             "DZunPSetDeclPC3_Shadow_Count3",
             "DZunPGenLoadPC3_Shadow",
             "DZunPGenCodePC3_Shadow",
             "DZunPDefinedPC3_Projector",
             "DZunPGenLoadPC3_Projector",
             "DZunPGenCodePC3_Projector",
             "DZunPGenLoadPC3_Projector_TcInPS",
             "DZunPGenCodePC3_Projector_TcInPS",
             "DZunPGenLoadPC3_Projector_NoDot",
             "DZunPGenCodePC3_Projector_NoDot",
             "DZunPGenLoadPC3_WaterFog",
             "DZunPGenCodePC3_WaterFog",
             "DZunPMrtDepthBlurPC3_TapCount",
             "DZunPMrtMotionBlurPC3_TapCount",
             "DZunPGenInputPC3_MrtEffects",
             "DZunPGenOutputPC3_MrtEffects",
             "DZunPGenLoadPC3_MrtEffects",
             "DZunPGenCodePC3_MrtEffects",
             "DZunPDefinedPC3_OccMap",
             "DZunPDefinedPC2_RenderPath_Opacity",
         })
        pixel.push_back(name);
    ASSERT_EQ(vertex.size(), 36u);
    ASSERT_EQ(pixel.size(), 33u);
    EXPECT_EQ(TableNames(GetVertexDefineTable()), vertex);
    EXPECT_EQ(TableNames(GetPixelDefineTable()), pixel);
    const char* samplers[] = {"ZunShadow0", "ZunShadow1", "ZunShadow2", "Projector"};
    for (u32 i = 0; i < HlslSampler_Count; ++i) {
        const CMwId id = GetHlslSamplerId(EHlslSamplerName(i));
        ASSERT_NE(id.GetChars(), nullptr);
        EXPECT_STREQ(id.GetChars(), samplers[i]);
    }
    EXPECT_EQ(GetVertexDefineTable().FindSlot(CMwId::FromName("DZunVGenCodePC3_Shadow")), 12);
    EXPECT_EQ(GetVertexDefineTable().FindSlot(CMwId::FromName("DZunGenCodePC3_PS_Shadow")), -1);

    // The hook's work on a table of its own: destroyed leaves every slot unassigned, created
    // interns again.
    const char* names[] = {"DZunA", "DZunB"};
    CMwId ids[2];
    ShaderDefineTable table(names, ids, 2);
    table.OnNamePool(1);
    EXPECT_EQ(TableNames(table), (std::vector<std::string>{"DZunA", "DZunB"}));
    table.OnNamePool(0);
    for (const CMwId& id : ids)
        EXPECT_EQ(id.m_Value, CMwId::Unassigned);
}

// A text keeps the names of its class's table and logs the others; the last ExtraTexCoordStartAt
// name sets the start.
TEST_F(PlugFileHlsl, KnownDefinesAndTheExtraStart) {
    const struct {
        const char* Case;
        bool Pixel;
        std::string Text;
        size_t Defines;
        i32 Start;
        std::string Log;
    } cases[] = {
        {"none", false, "float4 x;\n", 0, -1, ""},
        {"start 3", false, "#ifdef DZunVGlobalSet_ExtraTexCoordStartAt3\n#endif\n", 1, 3, ""},
        {"the later name wins", false,
         "DZunVGlobalSet_ExtraTexCoordStartAt3 DZunVGlobalSet_ExtraTexCoordStartAt1 ", 2, 1, ""},
        {"a repeat still counts", false,
         "DZunVGlobalSet_ExtraTexCoordStartAt3 DZunVGlobalSet_ExtraTexCoordStartAt1 "
         "DZunVGlobalSet_ExtraTexCoordStartAt3 ",
         2, 3, ""},
        {"pixel name in a vertex text", false, "DZunPGlobalSet_ExtraTexCoordStartAt2;", 0, -1,
         "Unknown Zun define : \"DZunPGlobalSet_ExtraTexCoordStartAt2\"\r\n"},
        {"pixel start 7", true, "DZunPGlobalSet_ExtraTexCoordStartAt7;DZunPGenCodePC3_Shadow;", 2,
         7, ""},
        {"vertex name in a pixel text", true, "DZunVGenCodePC3_Shadow;", 0, -1,
         "Unknown Zun define : \"DZunVGenCodePC3_Shadow\"\r\n"},
        {"not a start slot", true, "DZunGenLoadPC3_PS_Shadow;", 1, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        CLogWatch log;
        if (c.Pixel) {
            const CMwNodRef ref = ProgramWithText<CPlugFilePHlsl>(c.Text);
            EXPECT_EQ(As<CPlugFilePHlsl>(ref).m_Defines.size(), c.Defines);
            EXPECT_EQ(As<CPlugFilePHlsl>(ref).m_ExtraTexCoordStart, c.Start);
        } else {
            const CMwNodRef ref = ProgramWithText<CPlugFileVHlsl>(c.Text);
            EXPECT_EQ(As<CPlugFileVHlsl>(ref).m_Defines.size(), c.Defines);
            EXPECT_EQ(As<CPlugFileVHlsl>(ref).m_ExtraTexCoordStart, c.Start);
        }
        EXPECT_EQ(log.Since(), c.Log);
    }
}

// The render paths a program supports, by the defines of its text.
TEST_F(PlugFileHlsl, SupportsRenderPath) {
    const std::string vStart = "DZunVGlobalSet_ExtraTexCoordStartAt6 ";
    const std::string pStart = "DZunPGlobalSet_ExtraTexCoordStartAt6 ";
    const std::string vMrt =
        "DZunVGenOutputPC3_MrtEffects DZunVGenLoadPC3_MrtEffects DZunVGenCodePC3_MrtEffects ";
    const std::string pMrt = "DZunPGenInputPC3_MrtEffects DZunPGenOutputPC3_MrtEffects "
                             "DZunPGenLoadPC3_MrtEffects DZunPGenCodePC3_MrtEffects ";
    // Paths in ERenderPath order: Shadow, PreLight, WaterFog, Projector, MrtGenDepthBlur,
    // MrtGenMotionBlur, Opacity, LightOcc.
    const struct {
        const char* Case;
        bool Pixel;
        std::string Text;
        const char* Paths;
    } cases[] = {
        {"vertex nothing", false, "", "00000000"},
        {"V33", false, "DZunGenCodePC3_VS_Shadow ", "10000000"},
        {"V12", false, "DZunVGenCodePC3_Shadow ", "10000000"},
        {"V9 only", false, "DZunVDefinedPC3_Shadow ", "00000000"},
        {"V17", false, "DZunVGenCodePC3_Projector_TcInPS ", "00010000"},
        {"V19", false, "DZunVGenCodePC3_Projector_NoDot ", "00010000"},
        {"V35", false, "DZunGenCodePC3_PrelightCV_DblSidedAmbient ", "01000000"},
        {"V24", false, "DZunVGenCodePC3_Prelight_NoDot ", "01000000"},
        {"V20 only", false, "DZunVDefinedPC2_Prelight ", "00000000"},
        {"V26-V28 without a start", false, vMrt, "00000000"},
        {"V26-V28 with a start", false, vMrt + vStart, "00001100"},
        {"V26, V27 with a start", false,
         vStart + "DZunVGenOutputPC3_MrtEffects DZunVGenLoadPC3_MrtEffects ", "00000000"},
        {"V30", false, "DZunVDefinedPC2_RenderPath_Opacity ", "00000010"},
        {"V31", false, "DZunVDefinedPC2_LightOcc ", "00000001"},
        {"pixel nothing", true, "", "00000000"},
        {"P9", true, "DZunGenCodePC3_PS_Shadow ", "10000000"},
        {"P15", true, "DZunPGenCodePC3_Shadow ", "10000000"},
        {"P18", true, "DZunPGenCodePC3_Projector ", "00010000"},
        {"P22", true, "DZunPGenCodePC3_Projector_NoDot ", "00010000"},
        {"P24", true, "DZunPGenCodePC3_WaterFog ", "00100000"},
        {"P23 only", true, "DZunPGenLoadPC3_WaterFog ", "00000000"},
        {"P27-P30 without a start", true, pMrt, "00000000"},
        {"P27-P30 with a start", true, pStart + pMrt, "00001100"},
        {"P32", true, "DZunPDefinedPC2_RenderPath_Opacity ", "00000010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const CMwNodRef ref = c.Pixel ? ProgramWithText<CPlugFilePHlsl>(c.Text)
                                      : ProgramWithText<CPlugFileVHlsl>(c.Text);
        CPlugFileGPU& program = As<CPlugFileGPU>(ref);
        std::string answers;
        for (u32 i = 0; i < RenderPath_Count; ++i)
            answers += program.SupportsRenderPath(&g_RenderPathIds[i]) ? '1' : '0';
        EXPECT_EQ(answers, c.Paths);
        const RenderPathId other = CMwId::FromName("Reflect");
        EXPECT_FALSE(program.SupportsRenderPath(&other));
        EXPECT_FALSE(program.SupportsRenderPath(nullptr));
    }
}

// Mode 1 and dichotomy count 3 at start; the test hook sets and restores them.
TEST_F(PlugFileHlsl, ShadowFilter) {
    EXPECT_EQ(GetGpuShadowFilter().m_Mode, 1u);
    EXPECT_EQ(GetGpuShadowFilter().m_DichotomyCount, 3u);
    const GpuShadowFilter previous = SetGpuShadowFilterForTests({2, 5});
    EXPECT_EQ(GetGpuShadowFilter().m_Mode, 2u);
    EXPECT_EQ(GetGpuShadowFilter().m_DichotomyCount, 5u);
    SetGpuShadowFilterForTests(previous);
    EXPECT_EQ(GetGpuShadowFilter().m_Mode, 1u);
    EXPECT_EQ(GetGpuShadowFilter().m_DichotomyCount, 3u);
}

// A render path's value comes from the set in force (0 without a record or a set), and the query,
// keyed by the path, is recorded in the load set either way: with the programs' class filter when
// nothing was found.
TEST_F(PlugFileHlsl, RenderPathQuery) {
    CSystemParamSet current;
    current.SetParam(CSystemParamId(g_RenderPathIds[RenderPath_Shadow], 1000));
    current.SetParam(CSystemParamId(CMwId::FromName("Reflect"), 7));
    const struct {
        const char* Case;
        u32 Path;
        bool WithCurrent;
        u32 Value;
    } cases[] = {
        {"found", RenderPath_Shadow, true, 1000},
        {"absent", RenderPath_Projector, true, 0},
        {"no set in force", RenderPath_Shadow, false, 0},
        {"out of range", RenderPath_Count, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        CSystemParamSet load;
        EXPECT_EQ(QueryRenderPath(c.Path, c.WithCurrent ? &current : nullptr, &load), c.Value);
        if (c.Path >= RenderPath_Count) {
            EXPECT_EQ(load.GetCount(), 0u);
            continue;
        }
        ASSERT_EQ(load.GetCount(), 1u);
        const auto* stored = static_cast<const CSystemParamId*>(load.GetParamAt(0));
        EXPECT_EQ(stored->m_Id, g_RenderPathIds[c.Path]);
        EXPECT_EQ(stored->m_Value, c.Value);
        // A found record gives the query its own filter as well (null here).
        if (c.Value != 0) {
            EXPECT_EQ(stored->m_ClassFilter, nullptr);
            continue;
        }
        ASSERT_NE(stored->m_ClassFilter, nullptr);
        EXPECT_EQ(std::vector<u32>(stored->m_ClassFilter, stored->m_ClassFilter + 5),
                  (std::vector<u32>{0x09002000, 0x09067000, 0x09074000, 0x09076000, 0xFFFFFFFF}));
    }
    // Without a load set the value is still answered.
    EXPECT_EQ(QueryRenderPath(RenderPath_Shadow, &current, nullptr), 1000u);
}

} // namespace
