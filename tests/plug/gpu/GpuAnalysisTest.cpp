// The analysis of compiled programs: constants bound to engine rows or registered as LoadFx
// constants, samplers, semantic masks, the texture-coordinate count and the messages; and the
// row matcher against a Python matcher written from the rules, for every row.
#include "plug/gpu/GpuAnalysis.h"

#include "plug/gpu/GpuTables.h"
#include "system/archive/SystemArchive.h"
#include "tests/plug/gpu/HlslTestSupport.h"

namespace {

using platform::HlslClass;
using platform::HlslConstantDesc;
using platform::HlslRegisterSet;
using platform::HlslType;

// With only a name and a register, this gives one Float4 vector register of four columns and one
// element. Type follows the register set: Int4 gives Int and every other set gives Float, so
// SamplerConstant must override it.
HlslConstantDesc Constant(const char* name, u32 reg, u32 count = 1,
                          HlslRegisterSet set = HlslRegisterSet::Float4,
                          HlslClass type = HlslClass::Vector, u32 rows = 1, u32 columns = 4,
                          u32 elements = 1) {
    HlslConstantDesc c;
    c.Name = name;
    c.RegisterSet = set;
    c.RegisterIndex = reg;
    c.RegisterCount = count;
    c.Class = type;
    c.Type = set == HlslRegisterSet::Int4 ? HlslType::Int : HlslType::Float;
    c.Rows = rows;
    c.Columns = columns;
    c.Elements = elements;
    return c;
}

// Replaces the Float type that Constant gives to the Sampler set with the sampler kind under test.
HlslConstantDesc SamplerConstant(const char* name, u32 reg, u32 count, HlslType type) {
    HlslConstantDesc c = Constant(name, reg, count, HlslRegisterSet::Sampler, HlslClass::Object);
    c.Type = type;
    return c;
}

// Returns "?" when the id has no text, so comparisons fail with a readable value instead of
// building a string from null.
std::string IdName(CMwId id) {
    return id.GetChars() ? id.GetChars() : "?";
}

class GpuAnalysis : public CHlslFixture {
protected:
    // Compiles a program of the class with the answer; the analysis report's messages (the part
    // after the path line), or "" when there was none.
    template <class T>
    std::string Analyse(CMwNodRef& ref, SScriptedHlslAnswer answer, const char* profile) {
        // The program is made first, then the compiler is replaced and scripted with the answer
        // for this profile, before Compile runs.
        ref = NewProgram<T>(profile);
        NewCompiler();
        Compiler().Script(profile, std::move(answer));
        // The watch starts right before Compile, so Since() holds only this compile's log.
        CLogWatch log;
        EXPECT_EQ(static_cast<CPlugFileGPU*>(ref.Get())->Compile(1, 0), 1);
        const std::string text = log.Since();
        // The blank second line stands for the empty path line of a program not loaded from a
        // file; ReportNamesThePath expects the path there instead.
        const std::string head = "Shader compilation error\r\n\r\n";
        if (text.empty())
            return "";
        EXPECT_EQ(text.substr(0, head.size()), head);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // Drops the head and the final "\r\n", so "Shader compilation error\r\n\r\nX\r\n" gives
        // "X".
        return text.substr(head.size(), text.size() - head.size() - 2);
    }
};

// Engine constants: the row, the usage and the register; what keeps a constant from binding.
TEST_F(GpuAnalysis, ConstantBinding) {
    struct SCase {
        HlslConstantDesc Constant;
        // "F code usage register", "I code usage register" or "X" (a LoadFx constant).
        const char* Binding;
        const char* Message;
    } const cases[] = {
        {Constant("ZunLightDirRgb2", 7), "F 79 2 7", ""},
        {Constant("ZunLightDirRgb4", 7), "X", "LoadId \"LightDirRgb\" has only 4 usage(s).\r\n"},
        {Constant("ZunLightDirRgbDblSided0", 3), "F 83 0 3", ""},
        {Constant("$ZunTime", 9), "F 207 0 9", ""},
        {Constant("ZunTime1a", 9), "X", "Unknown Zun LoadId \"Time1a\""},
        {Constant("ZunNothing", 9), "X", "Unknown Zun LoadId \"Nothing\""},
        {Constant("ZunVisualPrCamera", 0, 4), "F 1 0 0", ""},
        {Constant("ZunVisualPrCamera", 0, 3), "X",
         "Register count of \"ZunVisualPrCamera\" should be 4 instead of 3.\r\n"},
        {Constant("ZunLight2DirCount", 1, 1, HlslRegisterSet::Int4), "I 115 0 1", ""},
        {Constant("ZunLight2DirCount", 1), "X",
         "Register set of \"ZunLight2DirCount\" should be Int4 instead of Float4.\r\n"},
        {Constant("ZunSamplerBilinearCorners_ZunShadow0", 20, 2), "F 301 5 20", ""},
        {Constant("ZunSamplerBilinearCorners_MapZunShadow0", 22, 2), "F 301 5 22", ""},
        {Constant("ZunSampler_W_H_0x5_1_ZunShadow0", 24), "F 303 5 24", ""},
        {Constant("ZunSamplerGetTexelSizeU_Nope", 25), "X", "Unknown Sampler \"Nope\"\r\n"},
        {Constant("ZunSamplerGetTexelSizeU3", 26), "F 297 3 26", ""},
        {Constant("ZunLightDirRgb99999999999999", 7), "X",
         "LoadId \"LightDirRgb\" has only 4 usage(s).\r\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Constant.Name);
        SScriptedHlslAnswer answer;
        // Every case uses the same token and the same extra sampler, so only the constant under
        // test differs between runs.
        answer.Tokens = {0xFFFF0200};
        // The ZunSampler rows that bind expect usage 5, which is the register of this
        // MapZunShadow0 sampler. ZunSamplerGetTexelSizeU3 expects usage 3, taken from its own
        // suffix.
        answer.Constants = {c.Constant,
                            SamplerConstant("MapZunShadow0", 5, 1, HlslType::Sampler2D)};
        answer.Samplers = {{"MapZunShadow0", 5}};
        answer.Inputs = {};
        answer.Outputs = {{10, 0}};
        CMwNodRef ref;
        const std::string messages = Analyse<CPlugFilePHlsl>(ref, answer, "ps_2_0");
        const CPlugFileGPU& program = *PixelOf(ref);
        std::string got = "X";
        const auto describe = [](char kind, const GpuConstantBinding& b) {
            return std::string(1, kind) + " " + std::to_string(b.m_Code) + " " +
                   std::to_string(b.m_Usage) + " " + std::to_string(b.m_Register);
        };
        if (!program.m_IntBindings.empty())
            got = describe('I', program.m_IntBindings[0]);
        else if (!program.m_FloatBindings.empty() && program.m_FloatBindings[0].IsLoadId())
            got = describe('F', program.m_FloatBindings[0]);
        EXPECT_EQ(got, c.Binding);
        // An unbound constant must become exactly one LoadFx entry at its own register. The entry
        // keeps the full name without a leading "$", for example "ZunTime1a" stays "ZunTime1a".
        if (got == "X") {
            ASSERT_EQ(program.m_LoadFx.size(), 1u);
            EXPECT_EQ(program.m_FloatBindings.size(), 1u);
            EXPECT_EQ(program.m_FloatBindings[0].m_Code, 0);
            EXPECT_EQ(program.m_FloatBindings[0].m_Register, c.Constant.RegisterIndex);
            EXPECT_EQ(IdName(program.m_LoadFx[0].m_Name),
                      c.Constant.Name.substr(c.Constant.Name[0] == '$' ? 1 : 0));
            // The constant gives no default: the warning follows the row's message.
            EXPECT_EQ(messages, std::string(c.Message) +
                                    "Warning : No default value for LoadFx \"" +
                                    program.m_LoadFx[0].m_Name.GetChars() +
                                    "\" ((0,0,0,1) is used as default)\r\n");
        } else {
            // A bound constant makes no LoadFx entry and no default warning, so its messages must
            // equal the row's message alone.
            EXPECT_TRUE(program.m_LoadFx.empty());
            EXPECT_EQ(messages, c.Message);
        }
    }
}

// LoadFx constants: the conversion prefixes, rows and columns by class, elements, the default
// values (one (0,0,0,1) per register, overwritten by the constant's), and what is refused.
TEST_F(GpuAnalysis, LoadFxEntries) {
    HlslConstantDesc tint = Constant("RgbTint", 4);
    tint.DefaultValue = {1, 0.5f, 0.25f, 1};
    HlslConstantDesc matrix =
        Constant("InvWarp", 10, 3, HlslRegisterSet::Float4, HlslClass::MatrixColumns, 4, 3);
    matrix.DefaultValue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const HlslConstantDesc array =
        Constant("AlphaKeys", 20, 3, HlslRegisterSet::Float4, HlslClass::Scalar, 1, 1, 3);
    // An array whose unused last registers the compiler dropped: readers still find a value
    // for each element.
    const HlslConstantDesc trimmed =
        Constant("Wave", 30, 2, HlslRegisterSet::Float4, HlslClass::Vector, 1, 4, 5);
    HlslConstantDesc rows =
        Constant("In01Rows", 40, 2, HlslRegisterSet::Float4, HlslClass::MatrixRows, 2, 4);
    rows.DefaultValue = {9, 9, 9, 9, 8, 8, 8, 8};
    HlslConstantDesc rgba = Constant("RgbaSky", 50);
    rgba.DefaultValue = {0, 0, 1, 1};
    HlslConstantDesc huge =
        Constant("Huge", 60, 1, HlslRegisterSet::Float4, HlslClass::Vector, 1, 4, 1024);
    HlslConstantDesc wide = Constant("Wide", 61, 9000);
    SScriptedHlslAnswer answer;
    answer.Tokens = {0xFFFF0300};
    answer.Constants = {tint, matrix, array, trimmed, rows, rgba, huge, wide};
    CMwNodRef ref;
    const std::string messages = Analyse<CPlugFilePHlsl>(ref, answer, "ps_3_0");
    const CPlugFileGPU& program = *PixelOf(ref);
    struct SEntry {
        std::string Name;
        u32 Rows, Columns, Conversion, Elements, First, Register;
    };
    std::vector<SEntry> got;
    for (size_t i = 0; i < program.m_LoadFx.size(); ++i) {
        const LoadFxEntry& e = program.m_LoadFx[i];
        // Starts at -2, so an entry that FindLoadFx does not find shows up as u32(-2) rather than
        // as a plausible register.
        i32 reg = -2;
        program.FindLoadFx(e.m_Name, &reg);
        got.push_back({IdName(e.m_Name), e.GetRows(), e.GetColumns(), e.GetConversion(),
                       e.GetElementCount(), e.GetFirstDefault(), u32(reg)});
    }
    // The expected prefixes and conversions pair up as: none gives 0, In01 gives 1, Inv gives 2,
    // Rgb and Rgba give 3, Alpha gives 4. First is the running index of default slots: Tint 0;
    // Warp 1 to 3; Keys 4 to 6; Wave 7 to 11, five slots for five elements even with two
    // registers; Rows 12 and 13; Sky 14.
    const std::vector<SEntry> expected = {
        {"Tint", 4, 1, 3, 1, 0, 4},  {"Warp", 4, 3, 2, 1, 1, 10},  {"Keys", 1, 1, 4, 3, 4, 20},
        {"Wave", 4, 1, 0, 5, 7, 30}, {"Rows", 0, 0, 1, 1, 12, 40}, {"Sky", 4, 1, 3, 1, 14, 50},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(got[i].Name, expected[i].Name);
        EXPECT_EQ(got[i].Rows, expected[i].Rows);
        EXPECT_EQ(got[i].Columns, expected[i].Columns);
        EXPECT_EQ(got[i].Conversion, expected[i].Conversion);
        EXPECT_EQ(got[i].Elements, expected[i].Elements);
        EXPECT_EQ(got[i].First, expected[i].First);
        EXPECT_EQ(got[i].Register, expected[i].Register);
    }
    const std::vector<Vec4>& d = program.m_LoadFxDefaults;
    // The 15 slots run from Tint's single slot at 0 through Sky's slot at 14.
    ASSERT_EQ(d.size(), 15u);
    const auto at = [&](size_t i) { return std::vector<float>{d[i].x, d[i].y, d[i].z, d[i].w}; };
    EXPECT_EQ(at(0), (std::vector<float>{1, 0.5f, 0.25f, 1}));
    // Warp's twelve defaults fill slots 1 to 3 four at a time, so slot 3 holds the last four.
    EXPECT_EQ(at(3), (std::vector<float>{9, 10, 11, 12}));
    // Keys (4 to 6) and Wave (7 and 11 sampled) have no defaults, so their slots keep (0,0,0,1).
    for (size_t i : {4, 5, 6, 7, 11})
        EXPECT_EQ(at(i), (std::vector<float>{0, 0, 0, 1})) << i;
    // Rows fills slots 12 and 13 with its two groups of four: 9s, then 8s.
    EXPECT_EQ(at(13), (std::vector<float>{8, 8, 8, 8}));
    EXPECT_EQ(at(14), (std::vector<float>{0, 0, 1, 1}));
    // Arrays without defaults get no warning; a single value without one does not occur here.
    EXPECT_EQ(messages, "LoadFx \"Huge\" has 1024 elements, more than 1023.\r\n"
                        "LoadFx \"Wide\" has 9000 registers, more than 8192.\r\n");
    // Sky ends at register 50 + 1 = 51. Huge at 60 and Wide at 61 are refused, so they do not
    // raise the count.
    EXPECT_EQ(program.m_FloatRegisterCount, 51u);
}

// A LoadFx constant whose first value would lie at 8192 or past is refused, never wrapped.
TEST_F(GpuAnalysis, LoadFxValuesBounded) {
    SScriptedHlslAnswer answer;
    answer.Tokens = {0xFFFF0300};
    // Big takes one default slot per register, 0 to 8191, so Next's first slot would be 8192.
    answer.Constants = {Constant("Big", 0, 8192), Constant("Next", 8192, 1)};
    answer.Constants[0].Elements = 1;
    // Gives Big a full four-value default for each of its 8192 registers.
    answer.Constants[0].DefaultValue.assign(size_t(8192) * 4, 0.5f);
    CMwNodRef ref;
    const std::string messages = Analyse<CPlugFilePHlsl>(ref, answer, "ps_3_0");
    EXPECT_EQ(messages, "LoadFx \"Next\" has no room for its default values.\r\n");
    EXPECT_EQ(PixelOf(ref)->m_LoadFx.size(), 1u);
    // The defaults stop at Big's 8192 slots, and only Big stays in the LoadFx table.
    EXPECT_EQ(PixelOf(ref)->m_LoadFxDefaults.size(), 8192u);
}

// Samplers: names without "$" and "Map", one per register for arrays, kinds, sorted.
TEST_F(GpuAnalysis, Samplers) {
    SScriptedHlslAnswer answer;
    answer.Tokens = {0xFFFF0200};
    // Expected kinds: Sampler1D 0, Sampler2D 1, Sampler3D 2, SamplerCube 3, and plain Sampler 1.
    // The two-register arrays become one numbered entry per register. "Mapper" loses its literal
    // "Map" and becomes "per".
    answer.Constants = {SamplerConstant("MapLights", 3, 2, HlslType::Sampler2D),
                        SamplerConstant("$MapSky", 1, 1, HlslType::SamplerCube),
                        SamplerConstant("MapShadow", 6, 2, HlslType::Sampler2D),
                        SamplerConstant("Ramp", 0, 1, HlslType::Sampler1D),
                        SamplerConstant("MapVolume", 2, 1, HlslType::Sampler3D),
                        SamplerConstant("Mapper", 8, 1, HlslType::Sampler),
                        SamplerConstant("Far", 5000, 1, HlslType::Sampler2D)};
    for (const HlslConstantDesc& c : answer.Constants)
        answer.Samplers.push_back({c.Name, c.RegisterIndex});
    // A sampler with no matching constant makes no entry; register 9 is missing from the expected
    // list.
    answer.Samplers.push_back({"NotInTable", 9});
    CMwNodRef ref;
    const std::string messages = Analyse<CPlugFilePHlsl>(ref, answer, "ps_2_0");
    // "Far" at register 5000 is reported and left out; the rest come back sorted by register.
    EXPECT_EQ(messages, "Sampler \"Far\" lies past register 4096.\r\n");
    std::vector<std::string> got;
    for (const GpuSamplerEntry& s : PixelOf(ref)->m_Samplers)
        got.push_back(IdName(s.m_Name) + " " + std::to_string(s.GetRegister()) + " " +
                      std::to_string(s.GetKind()));
    EXPECT_EQ(got,
              (std::vector<std::string>{"Ramp 0 0", "Sky 1 3", "Volume 2 2", "Light0 3 1",
                                        "Light1 4 1", "Shadow0 6 1", "Shadow1 7 1", "per 8 1"}));
    // All constants here are samplers, so no float binding appears.
    EXPECT_TRUE(PixelOf(ref)->m_FloatBindings.empty());
}

// Semantic masks, the texture-coordinate count and the semantic messages.
TEST_F(GpuAnalysis, Semantics) {
    using S = platform::HlslSemantic;
    // The masks come from the semantic pairs. For vertex inputs, TEXCOORDn sets bit 11 + 2n: 0
    // gives 0x800, 1 gives 0x2000, 3 gives 0x20000 and 7 gives 0x2000000. TexCoords is the highest
    // index plus one, so TEXCOORD0 and TEXCOORD3 give 4, not 2.
    struct SCase {
        const char* Name;
        bool Vertex;
        std::vector<S> Inputs, Outputs;
        u32 InputMask, OutputMask, TexCoords;
        const char* Messages;
    } const cases[] = {
        {"TEXCOORD0 and TEXCOORD3",
         true,
         {{0, 0}, {5, 0}, {5, 3}},
         {{0, 0}, {5, 1}},
         0x1 | 0x800 | 0x20000,
         0x8 | 0x40,
         4,
         ""},
        {"no texture coordinates", true, {{0, 0}, {3, 0}}, {{0, 0}}, 0x41, 0x8, 0, ""},
        {"TANGENT0 and TEXCOORD1",
         true,
         {{0, 0}, {6, 0}, {5, 1}, {7, 1}},
         {},
         0x1 | 0x8000000 | 0x2000 | 0x40000000,
         0,
         2,
         ""},
        {"TEXCOORD7", true, {{0, 0}, {5, 7}}, {}, 0x2000001, 0, 8, ""},
        {"no POSITION0, unknown pairs",
         true,
         {{0, 1}, {3, 2}, {20, 1}},
         {{10, 2}, {12, 0}},
         0x2,
         0,
         0,
         "Unknown vertex->pixel semantic \"COLOR2\"Unknown vertex->pixel semantic \"DEPTH0\""
         "Unknown input semantic \"NORMAL2\"Unknown input semantic \"20_1\""
         "\"POSITION\" input semantic must be present."},
        {"pixel",
         false,
         {{10, 1}, {5, 7}, {11, 0}},
         {{10, 0}, {10, 3}, {12, 0}},
         0x2 | 0x1000 | 0x4,
         0x1 | 0x8 | 0x10,
         0,
         ""},
        {"pixel unknown pairs",
         false,
         {{5, 8}},
         {{10, 4}, {12, 1}},
         0,
         0,
         0,
         "Unknown vertex->pixel semantic \"TEXCOORD8\"Unknown output semantic \"10_4\""
         "Unknown output semantic \"12_1\""},
    };
    // The expected messages in the unknown-pair cases are joined with no separator between them.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SScriptedHlslAnswer answer;
        // Vertex cases use the vertex token and profile, and pixel cases use the pixel ones. The
        // texture-coordinate count is only checked for vertex programs.
        answer.Tokens = {c.Vertex ? 0xFFFE0300u : 0xFFFF0300u};
        answer.Inputs = c.Inputs;
        answer.Outputs = c.Outputs;
        CMwNodRef ref;
        std::string messages;
        if (c.Vertex) {
            messages = Analyse<CPlugFileVHlsl>(ref, answer, "vs_3_0");
            EXPECT_EQ(VertexOf(ref)->m_InputMask, c.InputMask);
            EXPECT_EQ(VertexOf(ref)->m_OutputMask, c.OutputMask);
            EXPECT_EQ(VertexOf(ref)->m_TexCoordSetCount, c.TexCoords);
        } else {
            messages = Analyse<CPlugFilePHlsl>(ref, answer, "ps_3_0");
            EXPECT_EQ(PixelOf(ref)->m_InputMask, c.InputMask);
            EXPECT_EQ(PixelOf(ref)->m_OutputMask, c.OutputMask);
        }
        EXPECT_EQ(messages, c.Messages);
        EXPECT_EQ(static_cast<CPlugFileGPU*>(ref.Get())->m_VersionIdMin, 0x300u);
    }
}

// The report of a program bound to a file names its path, and goes to every output.
TEST_F(GpuAnalysis, ReportNamesThePath) {
    // The program is loaded from a real file, so the report's second line carries its path instead
    // of being empty.
    std::filesystem::create_directories(m_Temp.File("GameData/Shaders"));
    WriteWholeFile(m_Temp.File("GameData/Shaders/Sky.VHlsl.txt"), "vs_2_0");
    CSystemArchive archive;
    CMwNod* nod = nullptr;
    ASSERT_EQ(archive.LoadNodFromFile(Name("Shaders/Sky.VHlsl.txt"), &nod, nullptr, 7, true), 1);
    CMwNodRef ref(nod);
    SScriptedHlslAnswer answer;
    answer.Inputs = {{3, 0}};
    Compiler().Script("vs_2_0", answer);
    CLogWatch log;
    ASSERT_EQ(VertexOf(ref)->Compile(1, 0), 1);
    CClassicWideString path;
    VertexOf(ref)->GetFilePath(path);
    CClassicString narrow;
    narrow.AppendWide(path);
    const std::string expected = std::string("Shader compilation error\r\n") + narrow.GetText() +
                                 "\r\n\"POSITION\" input semantic must be present.\r\n";
    EXPECT_EQ(log.Since(), expected);
    // The secondary output may hold other text, so only the report's presence is checked.
    EXPECT_NE(SecondarySince().find(expected), std::string::npos);
}

// Every row with the suffixes "", "0", "3", "12", "_x" and "a", against the Python matcher.
TEST(GpuLoadIdMatch, MatchesModel) {
    std::string names;
    std::string got;
    for (u32 row = 0; row < kGpuLoadIdCount; ++row) {
        // Each row name is tried bare and with five suffixes. Each result line is written as the
        // name followed by "none", "sampler" and a name, or the row and usage.
        for (const char* suffix : {"", "0", "3", "12", "_x", "a"}) {
            const std::string name = std::string(g_GpuLoadIds[row].Name) + suffix;
            names += name + "\n";
            SGpuLoadIdMatch match;
            got += name + " ";
            // Matches with an empty second argument, so only the name decides the result.
            if (!MatchLoadId(name, {}, match))
                got += "none\n";
            else if (match.UnknownSampler)
                got += "sampler " + match.SamplerName + "\n";
            else
                got += std::to_string(match.Row) + " " + std::to_string(match.Usage) + "\n";
        }
    }
    CTempFolder folder;
    // The names go to the model one per line through a file in a temporary folder.
    WriteWholeFile(folder.File("names"), names);
    const std::string expected =
        RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/plug/gpu/loadid_model.py < " + folder.File("names"));
    EXPECT_EQ(got, expected);
    // The Python table lists the same names in the same order.
    std::string rows;
    // The rows list is compared too, because the row numbers in the output agree only if both
    // tables keep the same order.
    for (u32 row = 0; row < kGpuLoadIdCount; ++row)
        rows += std::string(g_GpuLoadIds[row].Name) + "\n";
    EXPECT_EQ(rows, RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                               "/tests/plug/gpu/loadid_model.py --rows"));
}

} // namespace
