// The glslang back-end's whole compile: parse, link, SPIR-V, reflection, register allocation and
// descriptions, against expectations written by hand (HlslTestPrograms.h), in this process and
// through the helper program as the engine compiles; its failures; and the payload's SPIR-V
// accepted by spirv-val.
#include "platform/gpu/HlslHelperCompiler.h"
#include "platform/gpu/glslang/GlslangHlsl.h"
#include "tests/platform/gpu/HlslTestPrograms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace platform;
namespace fs = std::filesystem;

GlslangHlsl& BackEnd() {
    static GlslangHlsl backEnd;
    return backEnd;
}

HlslHelperCompiler& Helper() {
    static HlslHelperCompiler helper;
    return helper;
}

bool Contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

// The common texts the engine serves to angled includes; the vertex one has an error on line 4
// when DZunBroken is defined.
HlslIncludeAnswer CommonTexts(u32 type, std::string_view name) {
    HlslIncludeAnswer answer;
    if (type != kHlslIncludeSystem)
        return answer;
    if (name == "common.vhlsl.txt")
        answer = {0, "float4 CommonScale;\n#ifdef DZunBroken\n\nfloat4 Broken = 1 +;\n#endif\n"
                     "float4 Scaled(float4 v) { return v * CommonScale; }\n"};
    return answer;
}

// Compiled through the helper, as the engine compiles, unless another compiler is given.
HlslCompileResult Compile(std::string_view text, std::string_view profile, std::string_view entry,
                          std::span<const HlslMacro> macros = {},
                          HlslCompiler& compiler = Helper()) {
    HlslCompileRequest request;
    request.Text = text;
    request.Profile = profile;
    request.Entry = entry;
    request.Macros = macros;
    request.Include = &CommonTexts;
    return compiler.Compile(request);
}

std::vector<HlslSemantic> Sorted(std::vector<HlslSemantic> semantics) {
    std::sort(semantics.begin(), semantics.end(), [](HlslSemantic a, HlslSemantic b) {
        return a.Usage != b.Usage ? a.Usage < b.Usage : a.Index < b.Index;
    });
    return semantics;
}

std::string Text(const std::vector<HlslSemantic>& semantics) {
    std::string out;
    for (HlslSemantic s : semantics)
        out += std::to_string(s.Usage) + "/" + std::to_string(s.Index) + " ";
    return out;
}

// spirv-val's verdict on the SPIR-V after the version token.
bool SpirvValid(const std::vector<u32>& tokens, std::string& output) {
    const fs::path file =
        fs::temp_directory_path() / ("hlsl-compile-" + std::to_string(::getpid()) + ".spv");
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(tokens.data() + 1),
                  std::streamsize((tokens.size() - 1) * sizeof(u32)));
    }
    FILE* pipe = popen(("spirv-val '" + file.string() + "' 2>&1").c_str(), "r");
    output.clear();
    if (pipe) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
    }
    const int status = pipe ? pclose(pipe) : -1;
    fs::remove(file);
    return status == 0;
}

// Every program of the table: its constants, samplers, semantics and version token, and SPIR-V
// that spirv-val accepts, the same in this process and through the helper's channel.
TEST(GlslangHlslCompile, ProgramsGiveTheirTables) {
    for (const auto& [where, compiler] :
         {std::pair<const char*, HlslCompiler*>{"in process", &BackEnd()},
          {"through the helper", &Helper()}})
        for (const hlsl_programs::Program& program : hlsl_programs::Programs()) {
            SCOPED_TRACE(where);
            SCOPED_TRACE(program.What);
            const HlslCompileResult result =
                Compile(program.Text, program.Profile, program.Entry, {}, *compiler);
            ASSERT_EQ(result.Code, 0u) << result.Errors;
            EXPECT_EQ(result.Errors, "");
            ASSERT_GE(result.Tokens.size(), 6u);
            EXPECT_EQ(result.Tokens[0], program.Token);
            EXPECT_EQ(result.Tokens[1], 0x07230203u) << "the SPIR-V magic number follows";
            std::string validation;
            EXPECT_TRUE(SpirvValid(result.Tokens, validation)) << validation;

            ASSERT_TRUE(result.Constants);
            ASSERT_EQ(result.Constants->GetCount(), program.Constants.size());
            for (u32 i = 0; i < result.Constants->GetCount(); ++i) {
                const HlslConstantDesc& got = *result.Constants->GetConstant(i);
                const hlsl_programs::Constant& want = program.Constants[i];
                SCOPED_TRACE(want.Name);
                EXPECT_EQ(got.Name, want.Name);
                EXPECT_EQ(got.RegisterSet, want.Set);
                EXPECT_EQ(got.RegisterIndex, want.Index);
                EXPECT_EQ(got.RegisterCount, want.Count);
                EXPECT_EQ(got.Class, want.Class);
                EXPECT_EQ(got.Type, want.Type);
                EXPECT_EQ(got.Rows, want.Rows);
                EXPECT_EQ(got.Columns, want.Columns);
                EXPECT_EQ(got.Elements, want.Elements);
                EXPECT_EQ(got.DefaultValue, want.Default);
            }
            ASSERT_EQ(result.Samplers.size(), program.Samplers.size());
            for (size_t i = 0; i < result.Samplers.size(); ++i) {
                EXPECT_EQ(result.Samplers[i].Name, program.Samplers[i].Name);
                EXPECT_EQ(result.Samplers[i].Register, program.Samplers[i].Register);
            }
            EXPECT_EQ(Text(Sorted(result.Inputs)), Text(program.Inputs));
            EXPECT_EQ(Text(Sorted(result.Outputs)), Text(program.Outputs));
        }
}

// Failures: messages in the "(line)" form of the program's own text or of the common text, the
// missing entry point in the words the engine's profile loop looks for, overlapping registers
// naming both constants. None of them answers code or a table.
TEST(GlslangHlslCompile, Failures) {
    const HlslMacro broken[] = {{"DZunBroken", "1"}};
    struct Case {
        const char* What;
        const char* Text;
        std::span<const HlslMacro> Macros;
        std::vector<std::string> Lines;
        u32 Code = kHlslFail;
    };
    const Case cases[] = {
        {"a syntax error in the program's text",
         "float4 A;\nfloat4 vsMain() : POSITION\n{\n  return A +;\n}\n",
         {},
         {"(4): error: "}},
        {"an error inside the common text",
         "#include <common.vhlsl.txt>\nfloat4 vsMain(float4 p : POSITION) : POSITION\n"
         "{ return Scaled(p); }\n",
         broken,
         {"common.vhlsl.txt(4): error: "}},
        {"no entry function",
         "float4 A;\nfloat4 other() : POSITION { return A; }\n",
         {},
         {"(1): error: 'vsMain': entrypoint not found"}},
        {"overlapping explicit registers",
         "float4x4 First : register(c2);\nfloat4 Second : register(c5);\n"
         "float4 vsMain(float4 p : POSITION) : POSITION { return mul(p, First) + Second; }\n",
         {},
         {"(2): error: the registers of 'Second' (c5) overlap those of 'First' (c2 to c5)"}},
        {"a damaged declaration glslang's parser crashes on (in the helper)",
         "float4x4 Zuck BonesCol;\nfloat4 RgbTix3 BonesCol;)\n",
         {},
         {"error: the HLSL compiler ended on signal 11 (SIGSEGV) with this text"},
         kHlslRefused},
        {"an explicit register past the last",
         "float4 Far : register(c65536);\n"
         "float4 vsMain(float4 p : POSITION) : POSITION { return p + Far; }\n",
         {},
         {"(1): error: 'Far' lies past register 65536"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const HlslCompileResult result = Compile(c.Text, "vs_2_0", "vsMain", c.Macros);
        EXPECT_EQ(result.Code, c.Code);
        EXPECT_TRUE(result.Tokens.empty());
        EXPECT_FALSE(result.Constants);
        for (const std::string& line : c.Lines)
            EXPECT_TRUE(result.Errors.rfind(line, 0) == 0 || Contains(result.Errors, "\n" + line))
                << line << "\n"
                << result.Errors;
    }

    // The same text with its common text sound compiles: the failure was the common text's.
    EXPECT_EQ(Compile(cases[1].Text, "vs_2_0", "vsMain").Code, 0u);
    // Unused overlapping constants take no register and fail nothing.
    EXPECT_EQ(Compile("float4x4 First : register(c2);\nfloat4 Second : register(c5);\n"
                      "float4 vsMain(float4 p : POSITION) : POSITION { return p + Second; }\n",
                      "vs_2_0", "vsMain")
                  .Code,
              0u);
}

TEST(GlslangHlslCompile, ProfilesAndSemantics) {
    const struct {
        const char* Profile;
        bool Ok;
        u32 Token;
    } profiles[] = {
        {"vs_1_1", true, 0xFFFE0101},  {"vs_2_a", true, 0xFFFE0201}, {"vs_2_sw", true, 0xFFFE02FF},
        {"vs_3_0", true, 0xFFFE0300},  {"ps_1_4", true, 0xFFFF0104}, {"ps_2_b", true, 0xFFFF0202},
        {"ps_2_sw", true, 0xFFFF02FF}, {"ps_3_0", true, 0xFFFF0300}, {"vs_3", false, 0},
        {"ps_3_c", false, 0},          {"gs_4_0", false, 0},         {"vs_x_0", false, 0},
    };
    for (const auto& p : profiles) {
        u32 token = 0;
        EXPECT_EQ(HlslProfileToken(p.Profile, token), p.Ok) << p.Profile;
        if (p.Ok) {
            EXPECT_EQ(token, p.Token) << p.Profile;
        }
    }

    const struct {
        const char* Text;
        bool Ok;
        u8 Usage;
        u8 Index;
    } semantics[] = {
        {"POSITION", true, 0, 0},      {"position1", true, 0, 1},   {"BLENDWEIGHT", true, 1, 0},
        {"BlendIndices2", true, 2, 2}, {"NORMAL", true, 3, 0},      {"PSIZE", true, 4, 0},
        {"TEXCOORD7", true, 5, 7},     {"texcoord12", true, 5, 12}, {"TANGENT", true, 6, 0},
        {"BINORMAL1", true, 7, 1},     {"TESSFACTOR", true, 8, 0},  {"POSITIONT", true, 9, 0},
        {"COLOR1", true, 10, 1},       {"FOG", true, 11, 0},        {"DEPTH0", true, 12, 0},
        {"SAMPLE", true, 13, 0},       {"VPOS", false, 0, 0},       {"VFACE", false, 0, 0},
        {"SV_Position", false, 0, 0},  {"COLOR256", false, 0, 0},   {"", false, 0, 0},
        {"TEXCOORD_1", false, 0, 0},
    };
    for (const auto& s : semantics) {
        HlslSemantic got{99, 99};
        EXPECT_EQ(HlslSemanticOf(s.Text, got), s.Ok) << s.Text;
        if (s.Ok) {
            EXPECT_EQ(got.Usage, s.Usage) << s.Text;
            EXPECT_EQ(got.Index, s.Index) << s.Text;
        }
    }
}

// The legalisation: an input the code does not read and a sampler it does not sample are gone
// from what the back-end reports, while the global block keeps every declared member (which the
// table then leaves out as unused).
TEST(GlslangHlslCompile, UnusedInputsAndSamplersLeave) {
    const char* text = "sampler2D MapUsed;\nsampler2D MapUnused;\nfloat4 Tint;\nfloat4 Spare;\n"
                       "float4 vsMain(float4 p : POSITION, float2 t : TEXCOORD0,\n"
                       "  float2 unread : TEXCOORD3) : POSITION\n"
                       "{ return p + tex2Dlod(MapUsed, float4(t, 0, 0)) * Tint; }\n";
    const HlslFrontEnd front = BackEnd().RunFrontEnd({text, {}, {}, "vsMain", "vs_3_0", 0});
    ASSERT_TRUE(front.Ok) << front.Errors;
    const HlslSpirv spirv = CompileHlslSpirv(front.Text, front.Stage, "vsMain");
    ASSERT_TRUE(spirv.Ok) << spirv.Log;
    HlslReflection reflection;
    std::string error;
    ASSERT_TRUE(ReflectHlslSpirv(spirv.Words, reflection, error)) << error;
    ASSERT_EQ(reflection.Constants.size(), 1u);
    EXPECT_EQ(reflection.Constants[0].Name, "Tint");
    ASSERT_EQ(reflection.Samplers.size(), 1u);
    EXPECT_EQ(reflection.Samplers[0].Name, "MapUsed");
    EXPECT_EQ(reflection.Samplers[0].Dimension, 1u);
    std::vector<std::string> inputs;
    for (const HlslStageVariable& v : reflection.Inputs)
        inputs.push_back(v.Semantic);
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(inputs, (std::vector<std::string>{"POSITION", "TEXCOORD0"}));
}

} // namespace
