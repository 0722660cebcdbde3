// The HLSL programs' define vocabularies: the two tables and their pool hook, the defines a text
// keeps with its extra texture-coordinate start, the render paths a program supports, the
// shadow filter setting, and the generators that write the defines' texts from the render-path
// values.
#include "plug/gpu/PlugFileHlsl.h"

#include "plug/shader/PlugParams.h"
#include "plug/shader/RenderPathId.h"
#include "system/fid/SystemParamSet.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// An empty subclass of CPlugEngineFixture, so every test below runs under that fixture and reports
// under the name PlugFileHlsl.
class PlugFileHlsl : public CPlugEngineFixture {};

// Reads each slot's id in slot order. An id with no chars, such as an unassigned one, becomes "?"
// rather than a null pushed into std::string. The vectors compared later then fail on that slot
// instead of crashing.
std::vector<std::string> TableNames(const ShaderDefineTable& table) {
    std::vector<std::string> names;
    for (u32 i = 0; i < table.GetCount(); ++i) {
        const char* chars = table.GetId(i).GetChars();
        names.push_back(chars ? chars : "?");
    }
    return names;
}

// Creates a program of class T owned by the returned ref, gives it the text, and runs
// CollectDefines. On return, m_Defines and m_ExtraTexCoordStart already reflect the text. Callers
// must keep the ref alive while they use the program through As.
template <class T>
CMwNodRef ProgramWithText(const std::string& text) {
    CMwNodRef ref(new T);
    T& program = static_cast<T&>(*ref.Get());
    // The string ref is built from data and size, so the text needs no terminating null. Its
    // length is narrowed to u32, which is ample for the short test texts.
    program.m_Text.Assign(CClassicStringRef(text.data(), u32(text.size())));
    program.CollectDefines();
    return ref;
}

// An unchecked static_cast: the caller must know the object really is a T or derives from it. The
// tests also use it with the base class CPlugFileGPU for either program class.
template <class T>
T& As(const CMwNodRef& ref) {
    return static_cast<T&>(*ref.Get());
}

// Every name of both tables, in slot order, interned while the pool exists.
TEST_F(PlugFileHlsl, DefineTables) {
    // The expected names of each table in slot order. The case labels in later tests (V12, P24 and
    // so on) are indexes into these lists: for example, index 12 of the vertex list is
    // DZunVGenCodePC3_Shadow, counting the eight start names as 0 to 7.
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
    // Checks the literal lists themselves first. An accidental edit to a list then fails here, not
    // in a less readable vector comparison.
    ASSERT_EQ(vertex.size(), 36u);
    ASSERT_EQ(pixel.size(), 33u);
    // Whole-vector equality checks the count, every name and the slot order at once.
    EXPECT_EQ(TableNames(GetVertexDefineTable()), vertex);
    EXPECT_EQ(TableNames(GetPixelDefineTable()), pixel);
    // The expected sampler ids in EHlslSamplerName order. The loop indexes this four-entry array
    // up to HlslSampler_Count, so that count must stay at four or below.
    const char* samplers[] = {"ZunShadow0", "ZunShadow1", "ZunShadow2", "Projector"};
    for (u32 i = 0; i < HlslSampler_Count; ++i) {
        const CMwId id = GetHlslSamplerId(EHlslSamplerName(i));
        // An unassigned sampler id stops this test here, before its chars are compared.
        ASSERT_NE(id.GetChars(), nullptr);
        EXPECT_STREQ(id.GetChars(), samplers[i]);
    }
    // FindSlot returns the slot index within this table, 12 as counted in the list above. A name
    // that belongs only to the pixel table gives -1 in the vertex table.
    EXPECT_EQ(GetVertexDefineTable().FindSlot(CMwId::FromName("DZunVGenCodePC3_Shadow")), 12);
    EXPECT_EQ(GetVertexDefineTable().FindSlot(CMwId::FromName("DZunGenCodePC3_PS_Shadow")), -1);

    // The hook's work on a table of its own: destroyed leaves every slot unassigned, created
    // interns again.
    const char* names[] = {"DZunA", "DZunB"};
    // The table writes the interned ids into this caller-owned array, so the array must outlive
    // the table. The loop at the end reads the array directly.
    CMwId ids[2];
    ShaderDefineTable table(names, ids, 2);
    // With argument 1 the names become readable through the table, in the order given.
    table.OnNamePool(1);
    EXPECT_EQ(TableNames(table), (std::vector<std::string>{"DZunA", "DZunB"}));
    // With argument 0 every id in the array returns to CMwId::Unassigned.
    table.OnNamePool(0);
    for (const CMwId& id : ids)
        EXPECT_EQ(id.m_Value, CMwId::Unassigned);
}

// A text keeps the names of its class's table and logs the others; the last ExtraTexCoordStartAt
// name sets the start.
TEST_F(PlugFileHlsl, KnownDefinesAndTheExtraStart) {
    // Defines is the expected size of m_Defines after collection. Start is the expected
    // m_ExtraTexCoordStart, where -1 means no start name was seen. Log is the exact text logged
    // while the program is built.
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
    // The cases show how names are collected. Words that belong to no table, such as float4 or
    // #ifdef, are neither kept nor logged. A name repeated in the text is kept once but still
    // moves the start: StartAt3, StartAt1, StartAt3 keeps 2 defines with start 3. A known name
    // that is not a start slot is kept but leaves the start at -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // A fresh watch per case, so each case's expected log holds only what its own program
        // wrote.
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
        // A name from the other class's table is dropped and logged with a CR LF ending, one line
        // per name.
        EXPECT_EQ(log.Since(), c.Log);
    }
}

// A text read again is scanned afresh: without an ExtraTexCoordStartAt name the program has no
// start any more, so the MRT paths it named with the earlier text are no longer supported.
TEST_F(PlugFileHlsl, ExtraStartFollowsTheTextReadLast) {
    // The start is passed by reference to the concrete class's member, so one lambda can check
    // either class while calling through the base class CPlugFileGPU.
    const auto check = [](CPlugFileGPU& program, const std::string& first,
                          const std::string& second, i32& start) {
        // Both texts are read into the same object, in order. The assertions therefore see what is
        // left after the second scan.
        for (const std::string* text : {&first, &second}) {
            program.m_Text.Assign(CClassicStringRef(text->data(), u32(text->size())));
            program.CollectDefines();
        }
        // The first text named a start (6 for the vertex program, 5 for the pixel one), but the
        // second did not, so the start is back to -1.
        EXPECT_EQ(start, -1);
        // The MRT names survive in the second text, but without a start MrtGenDepthBlur is
        // refused, as the SupportsRenderPath cases also show.
        EXPECT_FALSE(program.SupportsRenderPath(&g_RenderPathIds[RenderPath_MrtGenDepthBlur]));
    };
    const std::string vMrt =
        "DZunVGenOutputPC3_MrtEffects DZunVGenLoadPC3_MrtEffects DZunVGenCodePC3_MrtEffects ";
    const std::string pMrt = "DZunPGenInputPC3_MrtEffects DZunPGenOutputPC3_MrtEffects "
                             "DZunPGenLoadPC3_MrtEffects DZunPGenCodePC3_MrtEffects ";
    const CMwNodRef vertex(new CPlugFileVHlsl);
    auto& v = As<CPlugFileVHlsl>(vertex);
    check(v, vMrt + "DZunVGlobalSet_ExtraTexCoordStartAt6 ", vMrt, v.m_ExtraTexCoordStart);
    const CMwNodRef pixel(new CPlugFilePHlsl);
    auto& p = As<CPlugFilePHlsl>(pixel);
    check(p, pMrt + "DZunPGlobalSet_ExtraTexCoordStartAt5 ", pMrt, p.m_ExtraTexCoordStart);
}

// The render paths a program supports, by the defines of its text.
TEST_F(PlugFileHlsl, SupportsRenderPath) {
    // Each name ends with a space, so it is followed by a separator and taken, even when it ends
    // the text.
    const std::string vStart = "DZunVGlobalSet_ExtraTexCoordStartAt6 ";
    const std::string pStart = "DZunPGlobalSet_ExtraTexCoordStartAt6 ";
    const std::string vMrt =
        "DZunVGenOutputPC3_MrtEffects DZunVGenLoadPC3_MrtEffects DZunVGenCodePC3_MrtEffects ";
    const std::string pMrt = "DZunPGenInputPC3_MrtEffects DZunPGenOutputPC3_MrtEffects "
                             "DZunPGenLoadPC3_MrtEffects DZunPGenCodePC3_MrtEffects ";
    // Paths in ERenderPath order: Shadow, PreLight, WaterFog, Projector, MrtGenDepthBlur,
    // MrtGenMotionBlur, Opacity, LightOcc.
    const struct {
        // Paths holds one character per path in the order noted above, '1' where
        // SupportsRenderPath answers true.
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
    // A Defined slot alone (V9, V20) or a load slot alone (P23) gives no path; the code slots do.
    // For MRT, all three vertex names together with a start give both MRT paths, while V26 and V27
    // with a start but without V28 give none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Both branches yield a CMwNodRef, so one ref type serves either program class.
        const CMwNodRef ref = c.Pixel ? ProgramWithText<CPlugFilePHlsl>(c.Text)
                                      : ProgramWithText<CPlugFileVHlsl>(c.Text);
        CPlugFileGPU& program = As<CPlugFileGPU>(ref);
        std::string answers;
        for (u32 i = 0; i < RenderPath_Count; ++i)
            answers += program.SupportsRenderPath(&g_RenderPathIds[i]) ? '1' : '0';
        EXPECT_EQ(answers, c.Paths);
        // An id that is not one of g_RenderPathIds is refused, as is a null pointer, for every
        // text in the table.
        const RenderPathId other = CMwId::FromName("Reflect");
        EXPECT_FALSE(program.SupportsRenderPath(&other));
        EXPECT_FALSE(program.SupportsRenderPath(nullptr));
    }
}

// Mode 1 and dichotomy count 3 at start; the test hook sets and restores them.
TEST_F(PlugFileHlsl, ShadowFilter) {
    // The values in force before any test changes them.
    EXPECT_EQ(GetGpuShadowFilter().m_Mode, 1u);
    EXPECT_EQ(GetGpuShadowFilter().m_DichotomyCount, 3u);
    // The initializer lists the mode first, then the dichotomy count. The call returns the filter
    // it replaced, so the test can put it back.
    const GpuShadowFilter previous = SetGpuShadowFilterForTests({2, 5});
    EXPECT_EQ(GetGpuShadowFilter().m_Mode, 2u);
    EXPECT_EQ(GetGpuShadowFilter().m_DichotomyCount, 5u);
    // Restoring matters: the filter is shared state that later tests read as their default.
    SetGpuShadowFilterForTests(previous);
    EXPECT_EQ(GetGpuShadowFilter().m_Mode, 1u);
    EXPECT_EQ(GetGpuShadowFilter().m_DichotomyCount, 3u);
}

// A render path's value comes from the set in force (0 without a record or a set), and the query,
// keyed by the path, is recorded in the load set either way: with the programs' class filter when
// nothing was found.
TEST_F(PlugFileHlsl, RenderPathQuery) {
    // The set in force holds Shadow at 1000 and an unrelated Reflect record at 7. Neither
    // Projector nor Reflect can be answered from the wrong record.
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
    // A new load set per case, so its count reflects only that one query.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        CSystemParamSet load;
        // A null set in force still answers, with 0.
        EXPECT_EQ(QueryRenderPath(c.Path, c.WithCurrent ? &current : nullptr, &load), c.Value);
        // A path index at or past RenderPath_Count answers 0 and records nothing in the load set.
        if (c.Path >= RenderPath_Count) {
            EXPECT_EQ(load.GetCount(), 0u);
            continue;
        }
        // Exactly one record per query, keyed by the path's id and holding the value answered.
        ASSERT_EQ(load.GetCount(), 1u);
        // The cast assumes the load set stores the query as a CSystemParamId, as QueryRenderPath
        // is seen to do here.
        const auto* stored = static_cast<const CSystemParamId*>(load.GetParamAt(0));
        EXPECT_EQ(stored->m_Id, g_RenderPathIds[c.Path]);
        EXPECT_EQ(stored->m_Value, c.Value);
        // A found record gives the query its own filter as well (null here).
        if (c.Value != 0) {
            EXPECT_EQ(stored->m_ClassFilter, nullptr);
            continue;
        }
        // When the answer is 0 (absent or no set in force), the record carries a five-entry u32
        // filter ending in 0xFFFFFFFF. Exactly those five entries are compared.
        ASSERT_NE(stored->m_ClassFilter, nullptr);
        EXPECT_EQ(std::vector<u32>(stored->m_ClassFilter, stored->m_ClassFilter + 5),
                  (std::vector<u32>{0x09002000, 0x09067000, 0x09074000, 0x09076000, 0xFFFFFFFF}));
    }
    // Without a load set the value is still answered.
    EXPECT_EQ(QueryRenderPath(RenderPath_Shadow, &current, nullptr), 1000u);
}

// The define values of a program, as (name, text) in the order they were first written.
using DefineValues = std::vector<std::pair<std::string, std::string>>;

// Lists the program's define values in the order the program holds them. A value is copied by text
// and length, so its bytes, CR LF and tabs included, are compared exactly; an id with no chars
// shows as "?".
DefineValues ValuesOf(const CPlugFileGPU& program) {
    DefineValues values;
    for (const GpuDefineValue& entry : program.m_DefineValues) {
        const char* name = entry.m_Define.GetChars();
        values.emplace_back(name ? name : "?",
                            std::string(entry.m_Value.GetText(), entry.m_Value.GetLength()));
    }
    return values;
}

// A set in force holding one "Id" record per (path, value).
CSystemParamSet PathValues(std::initializer_list<std::pair<u32, u32>> values) {
    CSystemParamSet set;
    for (const auto& [path, value] : values)
        set.SetParam(CSystemParamId(g_RenderPathIds[path], value));
    return set;
}

// Every generated text, byte for byte, for each path, value and variant.
TEST_F(PlugFileHlsl, GeneratedTexts) {
    // Every generated line starts with a backslash, CR LF and a tab. The backslash continues the
    // preprocessor define, so a multi-line value stays one define.
    const std::string vShadowLoad = "\\\r\n\tuniform const float4x4\tZunVisualPw01Shadow0;";
    const std::string vShadowCode =
        "\\\r\n\tOutput.TcShadowBuffer = mul(v.Position, ZunVisualPw01Shadow0);";
    // The vertex projector load is shared by variant 0's slot and the NoDot slot.
    const std::string vProjLoad = "\\\r\n\tuniform const float4x3\tZunVisualPz01Projector0;";
    // The lit prelight text adds the directional light term to Color1; the double-sided text below
    // adds ZunLightDirRgbDblSided0 instead.
    const std::string vLit =
        "\\\r\n\tfloat3\t\tModCV = saturate(ZunPrelight_ScaleTrans.x*v.Color1 + "
        "ZunPrelight_ScaleTrans.y);\\\r\n\tfloat3\t\tLightDir;\\\r\n\tLightDir = "
        "ZunLightDirRgb0*max(0,dot(v.Normal, -ZunLightDirDir0));\\\r\n\tOutput.Color0.rgb\t= "
        "ModCV*v.Color0.a*(v.Color0);\\\r\n\tOutput.Color1.rgb\t= "
        "ModCV*v.Color0.a*saturate(v.Color0+LightDir);";
    const std::string vDbl =
        "\\\r\n\tfloat3\t\tModCV = saturate(ZunPrelight_ScaleTrans.x*v.Color1 + "
        "ZunPrelight_ScaleTrans.y);\\\r\n\tOutput.Color0.rgb\t= "
        "ModCV*v.Color0.a*(v.Color0);\\\r\n\tOutput.Color1.rgb\t= "
        "ModCV*v.Color0.a*saturate(v.Color0+ZunLightDirRgbDblSided0);";
    // Both MRT vertex paths share this load text; motion blur appends vMrtMotion to the depth
    // code.
    const std::string vMrtLoad =
        "\\\r\n\tconst float4 ZunVisualToCameraZ01;\\\r\n\tconst float4x4 ZunVisualPrCameraPrev;";
    const std::string vMrtCode =
        "\\\r\n\tOutput.MRT_DepthIn01_Motion.x = mul(v.Position, ZunVisualToCameraZ01);";
    const std::string vMrtMotion =
        "\\\r\n\tfloat4 MrtHPosCurr = mul(v.Position, ZunVisualPrCamera);\\\r\n\tfloat4 "
        "MrtHPosPrev = mul(v.Position, "
        "ZunVisualPrCameraPrev);\\\r\n\tOutput.MRT_DepthIn01_Motion.y "
        "=-(MrtHPosCurr.x*MrtHPosPrev.w - MrtHPosPrev.x*MrtHPosCurr.w);\\\r\n\t"
        "Output.MRT_DepthIn01_Motion.z =+(MrtHPosCurr.y*MrtHPosPrev.w - "
        "MrtHPosPrev.y*MrtHPosCurr.w);\\\r\n\tOutput.MRT_DepthIn01_Motion.w =  MrtHPosCurr.w;";
    // Projector variant 0 in the pixel program reads its coordinate from v.TcProjector. Variant 1
    // computes it in the pixel program from ZunVisualPz01Projector0.
    const std::string pProjCode0 =
        "\\\r\n\tfloat3 ProjectorEyeV = ZunProjectorPos_wInvFarZ20-v.PosInVisual;\\\r\n\tfpart3 "
        "ProjectorDir = normalize(ProjectorEyeV);\\\r\n\tfpart  ProjectorDot = dot(Normal, "
        "ProjectorDir);\\\r\n\tProjectorDot = saturate(ProjectorDot);\\\r\n\tfloat4 ProjectorTc = "
        "v.TcProjector;\\\r\n\tfpart4 ProjectorMask = tex2Dproj(MapProjector, "
        "ProjectorTc)*(ProjectorTc.w>0);\\\r\n\tfpart  ProjectorAtt = "
        "saturate(v.PosInVisual.w-ZunProjectorPos_wInvFarZ20.w*dot(ProjectorEyeV,ProjectorEyeV));"
        "\\\r\n\tfpart  ProjectorTmp = ProjectorMask*ZunProjectorRgb0*ProjectorAtt;\\\r\n\tfpart  "
        "ProjectorAmbient = ProjectorTmp;\\\r\n\tfpart4 ProjectorDiffus = "
        "saturate(ProjectorTmp*sqrt(ProjectorDot));\\\r\n\tfpart4 ProjectorSpecular = "
        "ProjectorTmp;";
    const std::string pProjLoad0 = "\\\r\n\tsampler2D MapProjector;\\\r\n\tuniform const float4 "
                                   "ZunProjectorPos_wInvFarZ20;\\\r\n\tuniform const fpart4 "
                                   "ZunProjectorRgb0;";
    // The single-source pixel shadow texts for the P8 and P9 slots. The two-source case writes to
    // P14 and P15 instead.
    const std::string pShadowLoad1 =
        "\\\r\n\tsampler2D MapZunShadow0;\\\r\n\tuniform const float4x2 "
        "ZunSamplerBilinearCorners_ZunShadow0;\\\r\n\tuniform const float4   "
        "ZunSampler_W_H_0x5_1_ZunShadow0;\\\r\n\tuniform const fpart4   ZunShadowInShaderRgb1;";
    const std::string pShadowCode1 =
        "\\\r\n\tfpart4 ShadowSpecular = SoftShadow(MapZunShadow0, v.TcShadowBuffer, "
        "ZunSamplerBilinearCorners_ZunShadow0, ZunSampler_W_H_0x5_1_ZunShadow0);\\\r\n\tfpart4 "
        "ShadowDiffus = saturate(ZunShadowInShaderRgb1+(1-ZunShadowInShaderRgb1)*ShadowSpecular);";
    // The pixel MRT code always starts with the DepthBlur.x line. It then adds this depth text,
    // the motion text, or both, depending on which paths have values.
    const std::string pMrtDepth = "\\\r\n\tOutput.DepthBlur.y = "
                                  "abs(v.MRT_DepthIn01_Motion.x-ZunFxDOF_FocusZ01_Scale.x)*"
                                  "ZunFxDOF_FocusZ01_Scale.y;";
    const std::string pMrtMotion =
        "\\\r\n\tfloat MrtInvW2 = 1/(v.MRT_DepthIn01_Motion.w*v.MRT_DepthIn01_Motion.w);\\\r\n\t"
        "Output.Motion.x = v.MRT_DepthIn01_Motion.y*MrtInvW2;\\\r\n\tOutput.Motion.y = "
        "v.MRT_DepthIn01_Motion.z*MrtInvW2;";
    // The MRT names must be followed by a start name in each MRT case, or nothing is written, as
    // the case without a start shows.
    const std::string vMrtNames =
        "DZunVGenOutputPC3_MrtEffects DZunVGenLoadPC3_MrtEffects DZunVGenCodePC3_MrtEffects ";
    const std::string pMrtNames = "DZunPGenInputPC3_MrtEffects DZunPGenOutputPC3_MrtEffects "
                                  "DZunPGenLoadPC3_MrtEffects DZunPGenCodePC3_MrtEffects ";

    // ShaderFlags records: double-sided, TransTreeMip, and double-sided named but not overridden.
    const auto flags = [](u32 override, u32 values) {
        CSystemParamShaderFlags record;
        record.OverrideFlags = override;
        record.ShaderFlags1 = values;
        return record;
    };
    // The cases show which slots win when a text names several. V32 and V33 beat V12 for Shadow.
    // The plain Projector slots beat NoDot. V21 beats PrelightCV, and PrelightCV beats NoDot.
    // Expected values follow the generators' order, not the text's: Opacity comes before LightOcc
    // though the text names LightOcc first.
    const struct {
        const char* Case;
        bool Pixel;
        std::string Text;
        // Worked values: a Shadow count of 2 with the Count3 slot named writes texts for
        // ZunShadow0 and ZunShadow1, using arrays of three entries. Without that slot, count 3
        // writes one source. Projector 0x401 and 0x400 write the deferred texts into variant 1's
        // and variant 2's slots. Opacity 5 still writes "1".
        std::vector<std::pair<u32, u32>> Paths;
        u32 Override, Flags1; // a ShaderFlags record when Override != 0
        // Installed for the case only. The empty filter gives Bilinear "1" and count "0". Mode 2
        // with count 12 writes Bilinear "0" and count "12". Mode 3 writes Bilinear "0" and count
        // "0".
        GpuShadowFilter Filter;
        // An empty list means the program wrote no value at all. That is the result of Shadow 0,
        // of paths the text does not support, and of MRT without a start.
        DefineValues Expected;
    } cases[] = {
        // Vertex: Shadow.
        {"vertex shadow, one source",
         false,
         "DZunVGenLoadPC3_Shadow DZunVGenCodePC3_Shadow",
         {{RenderPath_Shadow, 3}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Shadow", "1"},
          {"DZunVGenLoadPC3_Shadow", vShadowLoad},
          {"DZunVGenCodePC3_Shadow", vShadowCode}}},
        {"vertex shadow, VS slots win",
         false,
         "DZunVGenCodePC3_Shadow DZunGenCodePC3_VS_Shadow",
         {{RenderPath_Shadow, 1}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Shadow", "1"},
          {"DZunGenLoadPC3_VS_Shadow", vShadowLoad},
          {"DZunGenCodePC3_VS_Shadow", vShadowCode}}},
        {"vertex shadow, per source",
         false,
         "DZunVSetDeclPC3_Shadow_Count3 DZunGenCodePC3_VS_Shadow",
         {{RenderPath_Shadow, 2}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Shadow", "1"},
          {"DZunGenLoadPC3_VS_Shadow",
           "\\\r\n\tuniform const float4x4\tZunVisualPw01Shadow0;\\\r\n\tuniform const "
           "float4x4\tZunVisualPw01Shadow1;"},
          {"DZunGenCodePC3_VS_Shadow",
           "\\\r\n\tOutput.TcZunShadow0 = mul(v.Position, ZunVisualPw01Shadow0);\\\r\n\t"
           "Output.TcZunShadow1 = mul(v.Position, ZunVisualPw01Shadow1);"}}},
        {"vertex shadow 0",
         false,
         "DZunVGenCodePC3_Shadow",
         {{RenderPath_Shadow, 0}},
         0,
         0,
         {},
         {}},
        // Vertex: Projector.
        {"vertex projector, variant 0",
         false,
         "DZunVGenCodePC3_Projector_NoDot DZunVGenCodePC3_Projector",
         {{RenderPath_Projector, 1}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Projector", "1"},
          {"DZunVGenLoadPC3_Projector", vProjLoad},
          {"DZunVGenCodePC3_Projector",
           "\\\r\n\tOutput.Position\t  = v.Position;\\\r\n\tOutput.Normal\t  = "
           "v.Normal;\\\r\n\tOutput.TcProjector = mul(v.Position, "
           "ZunVisualPz01Projector0).xyzz;"}}},
        {"vertex projector, variant 1 has no load",
         false,
         "DZunVGenCodePC3_Projector_TcInPS",
         {{RenderPath_Projector, 2}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Projector", "1"},
          {"DZunVGenCodePC3_Projector_TcInPS",
           "\\\r\n\tOutput.Position\t  = v.Position;\\\r\n\tOutput.Normal\t  = v.Normal;"}}},
        {"vertex projector, variant 2",
         false,
         "DZunVGenCodePC3_Projector_NoDot",
         {{RenderPath_Projector, 1}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Projector", "1"},
          {"DZunVGenLoadPC3_Projector_NoDot", vProjLoad},
          {"DZunVGenCodePC3_Projector_NoDot",
           "\\\r\n\tOutput.Position\t  = v.Position;\\\r\n\tOutput.TcProjector = "
           "mul(v.Position, ZunVisualPz01Projector0).xyzz;"}}},
        {"vertex projector, deferred in variant 1's slots",
         false,
         "DZunVGenCodePC3_Projector_TcInPS",
         {{RenderPath_Projector, 0x401}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Projector", "1"},
          {"DZunVGenLoadPC3_Projector_TcInPS",
           "\\\r\n\tuniform const float4x3\tZunVisualPz01Camera;"},
          {"DZunVGenCodePC3_Projector_TcInPS",
           "\\\r\n\tOutput.Position\t  = mul(v.Position, ZunVisualPz01Camera).xyzz;"}}},
        // Vertex: PreLight.
        {"vertex prelight PC2",
         false,
         "DZunGenCodePC3_PrelightCV DZunVGenCodePC2_Prelight",
         {{RenderPath_PreLight, 1}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Prelight", "1"},
          {"DZunVGenCodePC2_Prelight", "\\\r\n\tOutput.Color0.rgb\t= v.Color0;\\\r\n"}}},
        {"vertex prelight lit",
         false,
         "DZunVGenCodePC3_Prelight_NoDot DZunGenCodePC3_PrelightCV",
         {{RenderPath_PreLight, 1}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Prelight", "1"}, {"DZunGenCodePC3_PrelightCV", vLit}}},
        {"vertex prelight, double-sided by the flags",
         false,
         "DZunGenCodePC3_PrelightCV",
         {{RenderPath_PreLight, 1}},
         1u << 2,
         1u << 10,
         {},
         {{"DZunVDefinedPC3_Prelight", "1"}, {"DZunGenCodePC3_PrelightCV", vDbl}}},
        {"vertex prelight, flag value without its override",
         false,
         "DZunGenCodePC3_PrelightCV",
         {{RenderPath_PreLight, 1}},
         1u << 6,
         1u << 10,
         {},
         {{"DZunVDefinedPC3_Prelight", "1"}, {"DZunGenCodePC3_PrelightCV", vLit}}},
        {"vertex prelight, the double-sided slot",
         false,
         "DZunGenCodePC3_PrelightCV_DblSidedAmbient",
         {{RenderPath_PreLight, 1}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Prelight", "1"}, {"DZunGenCodePC3_PrelightCV_DblSidedAmbient", vDbl}}},
        {"vertex prelight, the NoDot slot",
         false,
         "DZunVGenCodePC3_Prelight_NoDot",
         {{RenderPath_PreLight, 1}},
         0,
         0,
         {},
         {{"DZunVDefinedPC3_Prelight", "1"}, {"DZunVGenCodePC3_Prelight_NoDot", vDbl}}},
        {"vertex prelight 0, double-sided",
         false,
         "DZunVGenCodePC3_Prelight",
         {{RenderPath_PreLight, 0}},
         1u << 2,
         1u << 10,
         {},
         {{"DZunVGenCodePC3_Prelight",
           "\\\r\n\tOutput.Color0.rgb = v.Color0*ZunLightAmbient;\\\r\n\tOutput.Color1.rgb = "
           "v.Color0*saturate(ZunLightAmbient+ZunLightDirRgbDblSided0);"}}},
        {"vertex prelight 0", false, "DZunVGenCodePC3_Prelight", {}, 0, 0, {}, {}},
        // Vertex: shader flags.
        {"vertex TransTreeMip",
         false,
         "DZunVGenCodePC3_TransTreeMip",
         {},
         1u << 6,
         1u << 9,
         {},
         {{"DZunVGenCodePC3_TransTreeMip",
           "\\\r\n\tOutput.Color0.a\t= ZunTransTreeMip.x;\\\r\n\tOutput.Color1.a\t= "
           "ZunTransTreeMip.x;"}}},
        {"vertex TransTreeMip without its define",
         false,
         "DZunVGenCodePC3_Prelight",
         {},
         1u << 6,
         1u << 9,
         {},
         {}},
        {"vertex TransTreeMip, empty record",
         false,
         "DZunVGenCodePC3_TransTreeMip",
         {},
         (1u << 31) | (1u << 6),
         1u << 9,
         {},
         {}},
        // Vertex: MRT, Opacity, LightOcc.
        {"vertex MRT depth on TEXCOORD2",
         false,
         vMrtNames + "DZunVGlobalSet_ExtraTexCoordStartAt2",
         {{RenderPath_MrtGenDepthBlur, 1}},
         0,
         0,
         {},
         {{"DZunVGenOutputPC3_MrtEffects", "\\\r\n\tfloat1 MRT_DepthIn01_Motion : TEXCOORD2;"},
          {"DZunVGenLoadPC3_MrtEffects", vMrtLoad},
          {"DZunVGenCodePC3_MrtEffects", vMrtCode}}},
        {"vertex MRT motion on TEXCOORD6",
         false,
         vMrtNames + "DZunVGlobalSet_ExtraTexCoordStartAt6",
         {{RenderPath_MrtGenMotionBlur, 1}},
         0,
         0,
         {},
         {{"DZunVGenOutputPC3_MrtEffects", "\\\r\n\tfloat4 MRT_DepthIn01_Motion : TEXCOORD6;"},
          {"DZunVGenLoadPC3_MrtEffects", vMrtLoad},
          {"DZunVGenCodePC3_MrtEffects", vMrtCode + vMrtMotion}}},
        {"vertex MRT without a start",
         false,
         vMrtNames,
         {{RenderPath_MrtGenMotionBlur, 1}, {RenderPath_MrtGenDepthBlur, 1}},
         0,
         0,
         {},
         {}},
        {"vertex opacity and light occlusion",
         false,
         "DZunVDefinedPC2_LightOcc DZunVDefinedPC2_RenderPath_Opacity",
         {{RenderPath_Opacity, 5}, {RenderPath_LightOcc, 1}},
         0,
         0,
         {},
         {{"DZunVDefinedPC2_RenderPath_Opacity", "1"}, {"DZunVDefinedPC2_LightOcc", "1"}}},
        {"vertex, values for paths not supported",
         false,
         "DZunVDefinedPC3_Shadow",
         {{RenderPath_Shadow, 1}, {RenderPath_Opacity, 1}, {RenderPath_WaterFog, 1}},
         0,
         0,
         {},
         {}},
        // Pixel: Shadow.
        {"pixel shadow, one source",
         true,
         "DZunPGenCodePC3_Shadow DZunGenCodePC3_PS_Shadow",
         {{RenderPath_Shadow, 1}},
         0,
         0,
         {},
         {{"DZunPDefinedPC3_Shadow", "1"},
          {"DZunGenLoadPC3_PS_Shadow", pShadowLoad1},
          {"DZunGenCodePC3_PS_Shadow", pShadowCode1},
          {"DZunPDefinedPC3_Shadow_Bilinear", "1"},
          {"DZunShadowSoftPC3_DichotomyCount", "0"}}},
        {"pixel shadow, two sources",
         true,
         "DZunPSetDeclPC3_Shadow_Count3 DZunPGenCodePC3_Shadow",
         {{RenderPath_Shadow, 2}},
         0,
         0,
         {},
         {{"DZunPDefinedPC3_Shadow", "1"},
          {"DZunPGenLoadPC3_Shadow",
           "\\\r\n\tsampler2D MapZunShadow0;\\\r\n\tfloat4x2 "
           "ZunSamplerBilinearCorners_ZunShadow0;\\\r\n\tfloat4   "
           "ZunSampler_W_H_0x5_1_ZunShadow0;\\\r\n\tsampler2D MapZunShadow1;\\\r\n\tfloat4x2 "
           "ZunSamplerBilinearCorners_ZunShadow1;\\\r\n\tfloat4   "
           "ZunSampler_W_H_0x5_1_ZunShadow1;\\\r\n\tuniform const fpart4 "
           "ZunShadowInShaderRgb1;"},
          {"DZunPGenCodePC3_Shadow",
           "\\\r\n\tfpart ShadowDiffs[3] = {1,1,1};\\\r\n\tfpart ShadowSpecs[3] = "
           "{1,1,1};\\\r\n\tShadowSpecs[0] = SoftShadow(MapZunShadow0, v.TcZunShadow0, "
           "ZunSamplerBilinearCorners_ZunShadow0, ZunSampler_W_H_0x5_1_ZunShadow0);\\\r\n\t"
           "ShadowDiffs[0] = "
           "saturate(ZunShadowInShaderRgb1+(1-ZunShadowInShaderRgb1)*ShadowSpecs[0]);\\\r\n\t"
           "ShadowSpecs[1] = SoftShadow(MapZunShadow1, v.TcZunShadow1, "
           "ZunSamplerBilinearCorners_ZunShadow1, ZunSampler_W_H_0x5_1_ZunShadow1);\\\r\n\t"
           "ShadowDiffs[1] = "
           "saturate(ZunShadowInShaderRgb1+(1-ZunShadowInShaderRgb1)*ShadowSpecs[1]);"},
          {"DZunPDefinedPC3_Shadow_Bilinear", "1"},
          {"DZunShadowSoftPC3_DichotomyCount", "0"}}},
        {"pixel shadow, soft filter",
         true,
         "DZunGenCodePC3_PS_Shadow",
         {{RenderPath_Shadow, 1}},
         0,
         0,
         {2, 12},
         {{"DZunPDefinedPC3_Shadow", "1"},
          {"DZunGenLoadPC3_PS_Shadow", pShadowLoad1},
          {"DZunGenCodePC3_PS_Shadow", pShadowCode1},
          {"DZunPDefinedPC3_Shadow_Bilinear", "0"},
          {"DZunShadowSoftPC3_DichotomyCount", "12"}}},
        {"pixel shadow, another filter mode",
         true,
         "DZunGenCodePC3_PS_Shadow",
         {{RenderPath_Shadow, 1}},
         0,
         0,
         {3, 12},
         {{"DZunPDefinedPC3_Shadow", "1"},
          {"DZunGenLoadPC3_PS_Shadow", pShadowLoad1},
          {"DZunGenCodePC3_PS_Shadow", pShadowCode1},
          {"DZunPDefinedPC3_Shadow_Bilinear", "0"},
          {"DZunShadowSoftPC3_DichotomyCount", "0"}}},
        {"pixel shadow 0", true, "DZunPGenCodePC3_Shadow", {{RenderPath_Shadow, 0}}, 0, 0, {}, {}},
        // Pixel: Projector.
        {"pixel projector, P18 before P22: variant 0",
         true,
         "DZunPGenCodePC3_Projector_NoDot DZunPGenCodePC3_Projector",
         {{RenderPath_Projector, 1}},
         0,
         0,
         {},
         {{"DZunPDefinedPC3_Projector", "1"},
          {"DZunPGenLoadPC3_Projector", pProjLoad0},
          {"DZunPGenCodePC3_Projector", pProjCode0}}},
        {"pixel projector, variant 1",
         true,
         "DZunPGenCodePC3_Projector_TcInPS",
         {{RenderPath_Projector, 1}},
         0,
         0,
         {},
         {{"DZunPDefinedPC3_Projector", "1"},
          {"DZunPGenLoadPC3_Projector_TcInPS",
           "\\\r\n\tsampler2D MapProjector;\\\r\n\tuniform const float4   "
           "ZunProjectorPos_wInvFarZ20;\\\r\n\tuniform const float4x3 "
           "ZunVisualPz01Projector0;\\\r\n\tuniform const fpart4   ZunProjectorRgb0;"},
          {"DZunPGenCodePC3_Projector_TcInPS",
           "\\\r\n\tfloat3 ProjectorEyeV = ZunProjectorPos_wInvFarZ20-v.PosInVisual;\\\r\n\t"
           "fpart3 ProjectorDir = normalize(ProjectorEyeV);\\\r\n\tfpart  ProjectorDot = "
           "dot(Normal, ProjectorDir);\\\r\n\tProjectorDot = saturate(ProjectorDot);\\\r\n\t"
           "float4 ProjectorTc = mul(v.PosInVisual, ZunVisualPz01Projector0).xyzz;\\\r\n\t"
           "fpart4 ProjectorMask = tex2Dproj(MapProjector, "
           "ProjectorTc)*(ProjectorTc.w>0);\\\r\n\tfpart  ProjectorAtt = "
           "saturate(v.PosInVisual.w-ZunProjectorPos_wInvFarZ20.w*dot(ProjectorEyeV,"
           "ProjectorEyeV));\\\r\n\tfpart  ProjectorTmp = "
           "ProjectorMask*ZunProjectorRgb0*ProjectorAtt;\\\r\n\tfpart  ProjectorAmbient = "
           "ProjectorTmp;\\\r\n\tfpart4 ProjectorDiffus = "
           "saturate(ProjectorTmp*sqrt(ProjectorDot));\\\r\n\tfpart4 ProjectorSpecular = "
           "ProjectorTmp;"}}},
        {"pixel projector, variant 2",
         true,
         "DZunPGenCodePC3_Projector_NoDot",
         {{RenderPath_Projector, 3}},
         0,
         0,
         {},
         {{"DZunPDefinedPC3_Projector", "1"},
          {"DZunPGenLoadPC3_Projector_NoDot",
           "\\\r\n\tsampler2D MapProjector;\\\r\n\tuniform const float4 "
           "ZunProjectorPos_wInvFarZ20;\\\r\n\tuniform const fpart4 ZunProjectorBaseRgb0;"},
          {"DZunPGenCodePC3_Projector_NoDot",
           "\\\r\n\tfloat3 ProjectorEyeV = ZunProjectorPos_wInvFarZ20-v.PosInVisual;\\\r\n\t"
           "float4 ProjectorTc = v.TcProjector;\\\r\n\tfpart4 ProjectorMask = "
           "tex2Dproj(MapProjector, ProjectorTc)*(ProjectorTc.w>0);\\\r\n\tfpart  ProjectorAtt "
           "= saturate(v.PosInVisual.w-ZunProjectorPos_wInvFarZ20.w*dot(ProjectorEyeV,"
           "ProjectorEyeV));\\\r\n\tfpart  ProjectorTmp = "
           "ProjectorMask*ZunProjectorBaseRgb0*ProjectorAtt;\\\r\n\tfpart  ProjectorAmbient = "
           "ProjectorTmp;\\\r\n\tfpart4 ProjectorDiffus = ProjectorTmp;\\\r\n\tfpart4 "
           "ProjectorSpecular = ProjectorTmp;"}}},
        {"pixel projector, deferred in variant 2's slots",
         true,
         "DZunPGenCodePC3_Projector_NoDot",
         {{RenderPath_Projector, 0x400}},
         0,
         0,
         {},
         {{"DZunPDefinedPC3_Projector", "1"},
          {"DZunPGenLoadPC3_Projector_NoDot",
           "\\\r\n\tsampler2D MapProjector;\\\r\n\tconst fpart ZunProjectorDeferedScale;"},
          {"DZunPGenCodePC3_Projector_NoDot",
           "\tfpart4 ProjectorBuffer = tex2Dproj(MapProjector, "
           "v.PosInVisual)*ZunProjectorDeferedScale;\\\r\n\tfpart4 ProjectorDiffus = "
           "saturate(fpart4(ProjectorBuffer.rgb, 1));\\\r\n\tfpart4 ProjectorSpecular = "
           "ProjectorBuffer.a;"}}},
        // Pixel: WaterFog, MRT, Opacity.
        {"pixel water fog",
         true,
         "DZunPGenCodePC3_WaterFog",
         {{RenderPath_WaterFog, 1}},
         0,
         0,
         {},
         {{"DZunPGenLoadPC3_WaterFog", "\\\r\n\\\r\n\tsampler2D MapWaterFog;"},
          {"DZunPGenCodePC3_WaterFog",
           "\\\r\n\tfpart4 ShadowSpecular = SoftShadow(MapShadowBuffer, "
           "v.TcShadowBuffer);\\\r\n\tfpart4 ShadowDiffus = "
           "saturate(ZunShadowInShaderRgb1+(1-ZunShadowInShaderRgb1)*ShadowSpecular);"}}},
        {"pixel MRT depth and motion on TEXCOORD1",
         true,
         pMrtNames + "DZunPGlobalSet_ExtraTexCoordStartAt1",
         {{RenderPath_MrtGenDepthBlur, 1}, {RenderPath_MrtGenMotionBlur, 1}},
         0,
         0,
         {},
         {{"DZunPGenInputPC3_MrtEffects", "\\\r\n\tfloat4 MRT_DepthIn01_Motion : TEXCOORD1;"},
          {"DZunPGenOutputPC3_MrtEffects",
           "\\\r\n\tfloat4 DepthBlur : COLOR1;\\\r\n\tfloat4 Motion : COLOR2;"},
          {"DZunPGenLoadPC3_MrtEffects", "\\\r\n\tconst float2 ZunFxDOF_FocusZ01_Scale;"},
          {"DZunPGenCodePC3_MrtEffects",
           "\\\r\n\tOutput.DepthBlur.x = v.MRT_DepthIn01_Motion.x;" + pMrtDepth + pMrtMotion}}},
        {"pixel MRT depth",
         true,
         pMrtNames + "DZunPGlobalSet_ExtraTexCoordStartAt0",
         {{RenderPath_MrtGenDepthBlur, 1}},
         0,
         0,
         {},
         {{"DZunPGenInputPC3_MrtEffects", "\\\r\n\tfloat1 MRT_DepthIn01_Motion : TEXCOORD0;"},
          {"DZunPGenOutputPC3_MrtEffects", "\\\r\n\tfloat4 DepthBlur : COLOR1;"},
          {"DZunPGenLoadPC3_MrtEffects", "\\\r\n\tconst float2 ZunFxDOF_FocusZ01_Scale;"},
          {"DZunPGenCodePC3_MrtEffects",
           "\\\r\n\tOutput.DepthBlur.x = v.MRT_DepthIn01_Motion.x;" + pMrtDepth}}},
        {"pixel MRT motion",
         true,
         pMrtNames + "DZunPGlobalSet_ExtraTexCoordStartAt7",
         {{RenderPath_MrtGenMotionBlur, 9}},
         0,
         0,
         {},
         {{"DZunPGenInputPC3_MrtEffects", "\\\r\n\tfloat4 MRT_DepthIn01_Motion : TEXCOORD7;"},
          {"DZunPGenOutputPC3_MrtEffects",
           "\\\r\n\tfloat4 DepthBlur : COLOR1;\\\r\n\tfloat4 Motion : COLOR2;"},
          {"DZunPGenLoadPC3_MrtEffects", "\\\r\n\tconst float2 ZunFxDOF_FocusZ01_Scale;"},
          {"DZunPGenCodePC3_MrtEffects",
           "\\\r\n\tOutput.DepthBlur.x = v.MRT_DepthIn01_Motion.x;" + pMrtMotion}}},
        {"pixel opacity",
         true,
         "DZunPDefinedPC2_RenderPath_Opacity",
         {{RenderPath_Opacity, 1}},
         0,
         0,
         {},
         {{"DZunPDefinedPC2_RenderPath_Opacity", "1"}}},
        {"pixel, values for paths not supported",
         true,
         "DZunPDefinedPC3_Shadow",
         {{RenderPath_Shadow, 1}, {RenderPath_PreLight, 1}, {RenderPath_LightOcc, 1}},
         0,
         0,
         {},
         {}},
    };
    // Each case builds a fresh program and fresh sets, so no values carry over from one case to
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // The filter is swapped in before applying and restored right after. Later cases and tests
        // then see the filter that was in force before this case.
        const GpuShadowFilter previous = SetGpuShadowFilterForTests(c.Filter);
        CSystemParamSet current;
        for (const auto& [path, value] : c.Paths)
            current.SetParam(CSystemParamId(g_RenderPathIds[path], value));
        // A ShaderFlags record is added only when the case gives an override. With no record,
        // neither double-sided nor TransTreeMip texts are chosen.
        if (c.Override)
            current.SetParam(flags(c.Override, c.Flags1));
        // A define is taken when a separator follows it.
        const CMwNodRef ref = c.Pixel ? ProgramWithText<CPlugFilePHlsl>(c.Text + "\n")
                                      : ProgramWithText<CPlugFileVHlsl>(c.Text + "\n");
        // Load is passed so recording happens as in real use, though its contents are not checked
        // here.
        CSystemParamSet load;
        CLogWatch log;
        // Runs the generators on the set in force, writing into the program's define values.
        As<CPlugFileGPU>(ref).ApplyParamSets(&current, &load);
        SetGpuShadowFilterForTests(previous);
        EXPECT_EQ(ValuesOf(As<CPlugFileGPU>(ref)), c.Expected);
        // None of these cases logs anything; logging is reserved for unknown names and oversized
        // counts.
        EXPECT_EQ(log.Since(), "");
    }
}

// A Shadow count above 8 (a damaged or hostile record) writes the texts of 8 sources, with a log
// line; 8 itself is written whole.
TEST_F(PlugFileHlsl, ShadowCountBound) {
    // Count is the Shadow value in force, Sources the number of sources expected in the written
    // code, and Log the exact line expected.
    const struct {
        const char* Case;
        bool Pixel;
        u32 Count;
        u32 Sources;
        std::string Log;
    } cases[] = {
        {"vertex 8", false, 8, 8, ""},
        {"vertex 1000", false, 1000, 8, "CPlugFileVHlsl: a Shadow count of 1000 is used as 8\r\n"},
        {"pixel 9", true, 9, 8, "CPlugFilePHlsl: a Shadow count of 9 is used as 8\r\n"},
        {"pixel 0xFFFFFFFF", true, 0xFFFFFFFF, 8,
         "CPlugFilePHlsl: a Shadow count of 4294967295 is used as 8\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Only a Shadow record is in force, so the only count the generators can bound is this
        // one.
        CSystemParamSet current = PathValues({{RenderPath_Shadow, c.Count}});
        // Both texts name the Count3 slot, so the code is written per source and its length grows
        // with the count.
        const CMwNodRef ref = c.Pixel
                                  ? ProgramWithText<CPlugFilePHlsl>(
                                        "DZunPSetDeclPC3_Shadow_Count3 DZunPGenCodePC3_Shadow\n")
                                  : ProgramWithText<CPlugFileVHlsl>(
                                        "DZunVSetDeclPC3_Shadow_Count3 DZunVGenCodePC3_Shadow\n");
        CLogWatch log;
        // No load set; only the written text and the log are checked.
        As<CPlugFileGPU>(ref).ApplyParamSets(&current, nullptr);
        EXPECT_EQ(log.Since(), c.Log);
        const CMwId code =
            CMwId::FromName(c.Pixel ? "DZunPGenCodePC3_Shadow" : "DZunVGenCodePC3_Shadow");
        // A null pointer means no value was written for that id.
        const CClassicString* text = As<CPlugFileGPU>(ref).GetDefineValue(code);
        ASSERT_NE(text, nullptr);
        const std::string generated(text->GetText(), text->GetLength());
        // For 8 sources the names run from ZunShadow0 to ZunShadow7. The text must contain
        // ZunShadow7 and must not contain ZunShadow8.
        const std::string last = "ZunShadow" + std::to_string(c.Sources - 1);
        const std::string past = "ZunShadow" + std::to_string(c.Sources);
        EXPECT_NE(generated.find(last), std::string::npos);
        EXPECT_EQ(generated.find(past), std::string::npos);
        // The bound also keeps the text short: a count of 0xFFFFFFFF still yields fewer than 2000
        // bytes.
        EXPECT_LT(generated.size(), 2000u);
    }
}

// A later application overwrites what it writes and keeps the rest; only the paths the program
// supports are looked up and recorded in the load set.
TEST_F(PlugFileHlsl, GeneratorsApplyAgain) {
    // The text names the Count3 slot, the P9 code slot and the P18 projector code slot, so both
    // Shadow and Projector are supported.
    const CMwNodRef ref = ProgramWithText<CPlugFilePHlsl>(
        "DZunPSetDeclPC3_Shadow_Count3 DZunGenCodePC3_PS_Shadow DZunPGenCodePC3_Projector\n");
    CPlugFilePHlsl& program = As<CPlugFilePHlsl>(ref);
    // Shadow 2 gives per-source texts for two sources; Projector 1 gives variant 0.
    CSystemParamSet first = PathValues({{RenderPath_Shadow, 2}, {RenderPath_Projector, 1}});
    CSystemParamSet load;
    program.ApplyParamSets(&first, &load);
    // Shadow and Projector are looked up; nothing else the pixel class asks about is supported.
    ASSERT_EQ(load.GetCount(), 2u);
    const DefineValues before = ValuesOf(program);
    // Eight values: five for Shadow (Defined, P8 load, P9 code, Bilinear, dichotomy count) and
    // three for Projector (Defined, load, code).
    ASSERT_EQ(before.size(), 8u);

    // Projector is absent from this set, so its query answers 0, yet its earlier texts stay, as
    // the loop shows.
    CSystemParamSet second = PathValues({{RenderPath_Shadow, 1}});
    program.ApplyParamSets(&second, nullptr);
    const DefineValues after = ValuesOf(program);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(after[i].first);
        // A rewrite keeps each define in its first-written position; names and order stay the
        // same.
        EXPECT_EQ(after[i].first, before[i].first);
        // Only the shadow load and code change (one source instead of two).
        const bool changes = after[i].first == "DZunGenLoadPC3_PS_Shadow" ||
                             after[i].first == "DZunGenCodePC3_PS_Shadow";
        EXPECT_EQ(after[i].second != before[i].second, changes);
        if (changes) {
            // With one source, neither changed text refers to the second source's names.
            EXPECT_EQ(after[i].second.find("ZunShadow1"), std::string::npos);
        }
    }

    // No set in force: nothing is written, what was written stays.
    program.ApplyParamSets(nullptr, nullptr);
    // Compared with the values after the second application, not the first, since that pass
    // changed the shadow texts.
    EXPECT_EQ(ValuesOf(program), after);
}

} // namespace
