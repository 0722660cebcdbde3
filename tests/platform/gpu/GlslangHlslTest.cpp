// The glslang back-end's front stages: the macro preamble, preprocessing with the engine's
// include answers, the rewritten text glslang is given, and glslang's messages in the engine's
// form (taken from real glslang runs).
#include "platform/gpu/glslang/GlslangHlsl.h"

#include "platform/gpu/HlslHelperCompiler.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
// The leak checker runs with the address sanitizer (g++ and clang name it differently).
#if defined(__SANITIZE_ADDRESS__)
#define HLSL_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HLSL_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef HLSL_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace platform;

// One back-end for the whole program: glslang's process state is started once.
GlslangHlsl& BackEnd() {
    static GlslangHlsl backEnd;
    return backEnd;
}

// Allocations made while it lives are not reported as leaks: for a library that leaks when it
// throws.
#ifdef HLSL_TEST_LEAK_CHECK
using LeaksIgnored = __lsan::ScopedDisabler;
#else
struct LeaksIgnored {};
#endif

bool Contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

// Include answers as the engine's handler gives them: quoted names from the program's folder,
// angled names from the two common texts (any case); every request recorded.
struct Includes {
    std::vector<std::pair<std::string, std::string>> Local;
    std::vector<std::pair<u32, std::string>> Asked;

    HlslIncludeCallback Callback() {
        return [this](u32 type, std::string_view name) {
            Asked.emplace_back(type, std::string(name));
            HlslIncludeAnswer answer;
            if (type == kHlslIncludeLocal) {
                for (const auto& [file, bytes] : Local)
                    if (file == name)
                        answer = {0, bytes};
                return answer;
            }
            std::string lower(name);
            for (char& c : lower)
                c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
            if (lower == "common.vhlsl.txt")
                answer = {0, "float4 CommonVertex;\n"};
            else if (lower == "common.phlsl.txt")
                answer = {0, "float4 CommonPixel;\n"};
            return answer;
        };
    }
};

HlslPreprocessed Preprocess(std::string_view text, std::span<const HlslMacro> macros,
                            const HlslIncludeCallback& include = {}) {
    BackEnd();
    std::string preamble, error;
    EXPECT_TRUE(BuildHlslPreamble(macros, preamble, error)) << error;
    return PreprocessHlsl(text, preamble, HlslStage::Vertex, "vsMain", include);
}

// A definition that ends in a backslash-CR-LF continuation, as the PreLight body does, is
// followed by a blank line, so the next define survives; both expand.
TEST(GlslangHlsl, PreambleWithContinuedDefinition) {
    const HlslMacro macros[] = {
        {"DZunPreLight", "float4 PreLight(float4 c) {\\\r\n  return c * 2; }\\\r\n"},
        {"DZunVersion", "1"},
    };
    std::string preamble, error;
    ASSERT_TRUE(BuildHlslPreamble(macros, preamble, error));
    EXPECT_EQ(preamble, "#define DZunPreLight float4 PreLight(float4 c) {\\\r\n  return c * 2; "
                        "}\\\r\n\n\n#define DZunVersion 1\n\n");
    const HlslPreprocessed out = Preprocess(
        "DZunPreLight\nfloat4 vsMain() : POSITION { return PreLight(DZunVersion); }\n", macros);
    ASSERT_TRUE(out.Ok) << out.Log;
    EXPECT_TRUE(Contains(out.Text, "return c * 2;")) << out.Text;
    EXPECT_TRUE(Contains(out.Text, "PreLight(1)")) << out.Text;
}

// A name given twice: the later definition is the one the text sees; a name that is not an
// identifier fails with a text naming it, and so does a compile with it.
TEST(GlslangHlsl, MacroGivenTwiceAndBadNames) {
    const HlslMacro twice[] = {{"DZunQuality", "1"}, {"Other", "7"}, {"DZunQuality", "3"}};
    const HlslPreprocessed out =
        Preprocess("float4 vsMain() : POSITION { return DZunQuality + Other; }\n", twice);
    ASSERT_TRUE(out.Ok) << out.Log;
    EXPECT_TRUE(Contains(out.Text, "return 3 + 7;")) << out.Text;

    for (const char* name : {"", "1X", "A B", "A-B", "A(x)"}) {
        SCOPED_TRACE(name);
        const HlslMacro bad[] = {{"Good", "1"}, {name, "2"}};
        std::string preamble = "x", error;
        EXPECT_FALSE(BuildHlslPreamble(bad, preamble, error));
        EXPECT_EQ(error, "the macro name \"" + std::string(name) + "\" is not an identifier");
        EXPECT_TRUE(preamble.empty());
        HlslCompileRequest request;
        request.Text = "float4 vsMain() : POSITION { return 0; }";
        request.Macros = bad;
        request.Entry = "vsMain";
        request.Profile = "vs_2_0";
        const HlslCompileResult result = BackEnd().Compile(request);
        EXPECT_EQ(result.Code, 0x80004005u);
        EXPECT_EQ(result.Errors, error + "\n");
    }
}

// Quoted names are asked locally and angled ones as system texts; a missing quoted name is never
// served by a common text of the same name; an include nested too deep ends the chain.
TEST(GlslangHlsl, IncludesThroughTheCallback) {
    const std::span<const HlslMacro> none;
    {
        Includes includes;
        includes.Local = {{"Light.h", "float4 LightColor;\n"}};
        const HlslPreprocessed out = Preprocess(
            "#include \"Light.h\"\n#include <COMMON.VHLSL.TXT>\nfloat4 vsMain() : POSITION "
            "{ return LightColor + CommonVertex; }\n",
            none, includes.Callback());
        ASSERT_TRUE(out.Ok) << out.Log;
        EXPECT_TRUE(Contains(out.Text, "#line 1 \"Light.h\"\nfloat4 LightColor;")) << out.Text;
        EXPECT_TRUE(Contains(out.Text, "float4 CommonVertex;")) << out.Text;
        const std::vector<std::pair<u32, std::string>> asked = {
            {kHlslIncludeLocal, "Light.h"}, {kHlslIncludeSystem, "COMMON.VHLSL.TXT"}};
        EXPECT_EQ(includes.Asked, asked);
    }
    for (const char* missing : {"Missing.h", "common.vhlsl.txt"}) {
        SCOPED_TRACE(missing);
        Includes includes;
        const std::string text = "#include \"" + std::string(missing) + "\"\nfloat4 X;\n";
        const HlslPreprocessed out = Preprocess(text, none, includes.Callback());
        EXPECT_FALSE(out.Ok);
        const std::vector<std::pair<u32, std::string>> asked = {{kHlslIncludeLocal, missing}};
        EXPECT_EQ(includes.Asked, asked);
        EXPECT_EQ(NormaliseGlslangLog(out.Log),
                  "(1): error: '#include' : Could not process include directive for header "
                  "name: " +
                      std::string(missing) + "\n");
    }
    {
        // A text that includes itself is asked for 32 times, then the chain ends.
        Includes includes;
        includes.Local = {{"Self.h", "#include \"Self.h\"\nfloat4 X;\n"}};
        const HlslPreprocessed out = Preprocess("#include \"Self.h\"\n", none, includes.Callback());
        EXPECT_FALSE(out.Ok);
        EXPECT_EQ(includes.Asked.size(), kHlslMaxIncludeDepth);
        EXPECT_EQ(includes.Asked.back(), std::make_pair(kHlslIncludeLocal, std::string("Self.h")));
    }
    {
        // Texts that include each other twice over would double at every level: the number of
        // includes served is bounded.
        Includes includes;
        includes.Local = {{"A.h", "#include \"B.h\"\n#include \"B.h\"\n"},
                          {"B.h", "#include \"A.h\"\n#include \"A.h\"\nfloat4 X;\n"}};
        const HlslPreprocessed out = Preprocess("#include \"A.h\"\n", none, includes.Callback());
        EXPECT_FALSE(out.Ok);
        EXPECT_EQ(includes.Asked.size(), kHlslMaxIncludes);
    }
    {
        // Without a callback every include fails.
        const HlslPreprocessed out = Preprocess("#include <common.vhlsl.txt>\n", none);
        EXPECT_FALSE(out.Ok);
    }
}

// The checks of the included texts' macros are bounded: a text that includes itself twice at every
// level, defining a macro each time, is refused long before the bound on includes is reached.
TEST(GlslangHlsl, IncludedMacroChecksBounded) {
    std::string self = "#define M x\n";
    for (int i = 0; i < 500; ++i)
        self += "y ";
    self += "M\n#include \"Self.h\"\n#include \"Self.h\"\n";
    Includes includes;
    includes.Local = {{"Self.h", self}};
    const HlslPreprocessed out = Preprocess("#include \"Self.h\"\n", {}, includes.Callback());
    EXPECT_FALSE(out.Ok);
    // Refused well before the bound on includes is reached.
    EXPECT_LT(includes.Asked.size(), kHlslMaxIncludes / 2);
    EXPECT_TRUE(Contains(NormaliseGlslangLog(out.Log),
                         "Self.h(1): error: the macros of the included texts are too many to "
                         "check\n"))
        << out.Log.substr(0, 2000);
}

// A refused include leaves nothing of its text behind: a later text that defines and uses the
// names it had defined is checked against the texts that remain (read under the address
// sanitizer, a name kept from the refused text would be read after its text is freed).
TEST(GlslangHlsl, RefusedIncludeForgotten) {
    std::string chain = "#define A0 x\n";
    for (int i = 1; i <= 24; ++i)
        chain += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                 std::to_string(i - 1) + "\n";
    Includes includes;
    includes.Local = {{"Chain.h", chain + "float4 X = A24;\n"},
                      {"Outer.h", "#include \"Chain.h\"\n"},
                      {"Small.h", "#define A1 A0 A0\n#define A0 z\nfloat4 Y = A1;\n"}};
    const HlslPreprocessed out =
        Preprocess("#include \"Outer.h\"\n#include \"Small.h\"\nfloat4 vsMain() : POSITION "
                   "{ return A1; }\n",
                   {}, includes.Callback());
    EXPECT_TRUE(Contains(NormaliseGlslangLog(out.Log),
                         "Chain.h(26): error: macro expansion would make more than"))
        << out.Log;
    EXPECT_TRUE(Contains(out.Text, "float4 Y = z z;")) << out.Text;
}

HlslCompileRequest Request(std::string_view text, const HlslIncludeCallback& include,
                           std::string_view profile = "vs_2_0") {
    HlslCompileRequest request;
    request.Text = text;
    request.Include = include;
    request.Entry = profile[0] == 'v' ? "vsMain" : "psMain";
    request.Profile = profile;
    return request;
}

// glslang's messages on real failing texts, in the engine's form: the program's own lines as
// "(line)", an included file's by its name, warnings likewise; the closing count dropped.
TEST(GlslangHlsl, MessagesInTheEngineForm) {
    Includes includes;
    includes.Local = {{"Broken.h", "float4 A;\nfloat4 g() { return 1 +; }\n"},
                      {"Fine.h", "float4 B;\n"}};
    struct Case {
        const char* What;
        const char* Text;
        std::vector<std::string> Lines;
    };
    const Case cases[] = {
        {"an undeclared name in the program after an include",
         "#include \"Fine.h\"\nfloat4 vsMain() : POSITION\n{\n  return B + Undeclared;\n}\n",
         {"(4): error: 'Undeclared' : unknown variable", "(4): error at column "}},
        {"a syntax error in an included file",
         "#include \"Broken.h\"\nfloat4 vsMain() : POSITION { return A; }\n",
         {"Broken.h(2): error: ", "Broken.h(2): error at column "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const HlslFrontEnd front = BackEnd().RunFrontEnd(Request(c.Text, includes.Callback()));
        ASSERT_TRUE(front.Ok) << front.Errors;
        const HlslParsed parsed = ParseHlsl(front.Text, front.Stage, "vsMain");
        EXPECT_FALSE(parsed.Ok);
        EXPECT_TRUE(Contains(parsed.Log, "compilation errors.  No code generated.")) << parsed.Log;
        const std::string normal = NormaliseGlslangLog(parsed.Log);
        EXPECT_FALSE(Contains(normal, "No code generated")) << normal;
        EXPECT_FALSE(Contains(normal, kHlslMainName)) << normal;
        EXPECT_FALSE(Contains(normal, "ERROR")) << normal;
        for (const std::string& line : c.Lines)
            EXPECT_TRUE(Contains(normal, "\n" + line) || normal.rfind(line, 0) == 0) << line << "\n"
                                                                                     << normal;
        const HlslCompileResult result = BackEnd().Compile(Request(c.Text, includes.Callback()));
        EXPECT_EQ(result.Code, 0x80004005u);
        EXPECT_EQ(result.Errors, normal);
    }

    // A directive that sets line 0 makes glslang name line -1 (found by fuzzing): still the
    // engine's form.
    const HlslPreprocessed badLine = Preprocess("#line 0 x y\nfloat4 X;\n", {});
    EXPECT_FALSE(badLine.Ok);
    EXPECT_TRUE(Contains(badLine.Log, "ERROR: <program>:-1: ")) << badLine.Log;
    EXPECT_EQ(NormaliseGlslangLog(badLine.Log),
              "(-1): error: '#line' : unexpected tokens following directive \n");

    // A warning in a text that parses: an initialised static const would be folded, but a
    // global const without a value (not rewritten) draws glslang's warning.
    const HlslParsed warned = ParseHlsl(
        "const float4 C;\nfloat4 vsMain() : POSITION { return C; }\n", HlslStage::Vertex, "vsMain");
    ASSERT_TRUE(warned.Ok) << warned.Log;
    EXPECT_EQ(NormaliseGlslangLog(warned.Log),
              "(1): warning: 'C' : variable with qualifier 'const' not initialized; zero "
              "initializing \n");
}

// The rewritten text: global consts become uniforms (glslang no longer warns of them) and the
// effect-file constructs glslang refuses are gone, so the text parses; the original does not.
TEST(GlslangHlsl, RewrittenTextParses) {
    const char* text = "const float4 ZunVisualToCameraZ01;\n"
                       "float4 RgbTint : register(c4) = float4(1, 0.5, 0, 1);\n"
                       "texture DiffuseTex;\n"
                       "sampler2D MapDiffuse = sampler_state { Texture = <DiffuseTex>; };\n"
                       "float4 psMain(float2 uv : TEXCOORD0) : COLOR\n"
                       "{ return tex2D(MapDiffuse, uv) * RgbTint + ZunVisualToCameraZ01; }\n"
                       "technique T { pass P { PixelShader = compile ps_2_0 psMain(); } }\n";
    const HlslParsed original = ParseHlsl(text, HlslStage::Pixel, "psMain");
    EXPECT_FALSE(original.Ok);
    const HlslFrontEnd front = BackEnd().RunFrontEnd(Request(text, {}, "ps_2_0"));
    ASSERT_TRUE(front.Ok) << front.Errors;
    EXPECT_EQ(front.Stage, HlslStage::Pixel);
    EXPECT_TRUE(Contains(front.Text, "      float4 ZunVisualToCameraZ01;")) << front.Text;
    EXPECT_FALSE(Contains(front.Text, "technique")) << front.Text;
    ASSERT_EQ(front.Declarations.size(), 3u);
    EXPECT_EQ(front.Declarations[1].Name, "RgbTint");
    EXPECT_EQ(front.Declarations[1].Default, (std::vector<float>{1, 0.5f, 0, 1}));
    EXPECT_EQ(front.Declarations[2].Name, "MapDiffuse");
    EXPECT_EQ(front.Declarations[2].File, kHlslMainName);
    EXPECT_EQ(front.Declarations[2].Line, 4u);
    const HlslParsed parsed = ParseHlsl(front.Text, front.Stage, "psMain");
    EXPECT_TRUE(parsed.Ok) << parsed.Log;
    EXPECT_EQ(NormaliseGlslangLog(parsed.Log), "");
    // And compiles: the former const is a constant of the table, the explicit register holds.
    const HlslCompileResult result = BackEnd().Compile(Request(text, {}, "ps_2_0"));
    ASSERT_EQ(result.Code, 0u) << result.Errors;
    EXPECT_EQ(result.Errors, "");
    ASSERT_TRUE(result.Constants);
    ASSERT_EQ(result.Constants->GetCount(), 3u);
    EXPECT_EQ(result.Constants->GetConstant(0)->Name, "ZunVisualToCameraZ01");
    EXPECT_EQ(result.Constants->GetConstant(0)->RegisterIndex, 0u);
    EXPECT_EQ(result.Constants->GetConstant(1)->Name, "RgbTint");
    EXPECT_EQ(result.Constants->GetConstant(1)->RegisterIndex, 4u);
    EXPECT_EQ(result.Constants->GetConstant(2)->Name, "MapDiffuse");
    EXPECT_EQ(result.Constants->GetConstant(2)->RegisterSet, HlslRegisterSet::Sampler);
}

// Bad requests fail with a text before glslang parses anything: too deep nesting (glslang's
// parser recurses per level), also when a macro or an include brings it; a shape glslang's
// preprocessor fails on; an unknown profile.
TEST(GlslangHlsl, RefusedBeforeGlslang) {
    const std::string deep = "float4 vsMain() : POSITION { return " + std::string(5000, '(') + "1" +
                             std::string(5000, ')') + "; }\n";
    HlslCompileResult result = BackEnd().Compile(Request(deep, {}));
    EXPECT_EQ(result.Code, 0x80004005u);
    EXPECT_EQ(result.Errors, "line 1: brackets nest deeper than 256 levels\n");

    Includes includes;
    includes.Local = {{"Deep.h", "#define OPEN " + std::string(300, '(') + "\n"}};
    result = BackEnd().Compile(
        Request("#include \"Deep.h\"\nfloat4 vsMain() : POSITION { return OPEN 1; }\n",
                includes.Callback()));
    EXPECT_EQ(result.Code, 0x80004005u);
    EXPECT_TRUE(Contains(result.Errors, "brackets nest deeper than 256 levels")) << result.Errors;

    // glslang's parser crashes on a declaration whose array bracket is not closed or holds two
    // operands side by side (found by fuzzing): such texts are refused, also when a macro opens
    // the bracket; sound brackets (casts, nested indices) pass.
    includes.Local.push_back({"Open.h", "#define ARRAY [\n"});
    const struct {
        const char* Text;
        const char* Error;
    } brackets[] = {
        {"const float4 L[\n", "line 1: an array bracket is not closed\n"},
        {"float4 L[;\nfloat4 vsMain() : POSITION { return 0; }\n",
         "line 1: an array bracket is not closed\n"},
        {"float4 vsMain(float4 L[) : POSITION\n{ return 0; }\n",
         "line 1: an array bracket is not closed\n"},
        {"const float e[1 1]", "line 1: an array bracket holds two operands side by side\n"},
        {"float B[]B", "line 1: an array bracket holds two operands side by side\n"},
        {"float B[1] B = 1;", "line 1: an array bracket holds two operands side by side\n"},
        {"float a;\nfloat s[] : r s", "line 2: an array bracket holds two operands side by side\n"},
        {"float s[2] : register(c0) x;",
         "line 1: an array bracket holds two operands side by side\n"},
        // A directive line between is no token: the operand still follows the bracket.
        {"float B[2]\n#line 3\nB;", "line 1: an array bracket holds two operands side by side\n"},
        {"float B[2] : r\n#line 3\nB;",
         "line 1: an array bracket holds two operands side by side\n"},
        {"float4 vsMain() : POSITION { float e[2]; return e[1 (1)]; }\n",
         "line 1: an array bracket holds two operands side by side\n"},
        {"#include \"Open.h\"\nfloat4 L ARRAY;\nfloat4 vsMain() : POSITION { return 0; }\n",
         "an array bracket is not closed\n"},
        // No expression in the bracket: a statement's word (also as a parameter, and "do"
        // before what would be an attribute), or a bracket that begins or ends on a separator.
        {"float4 vsMain(float4 p : POSITION) : POSITION { const float B[else]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { const float L[return]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(const float L[else], float4 p : POSITION) : POSITION { return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { const float B[do [1]]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { const float L[1,]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { const float L[:]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        // Only an expression's tokens, operands and operators alternating: a group, call,
        // cast or increment then an operand; a qualifier; a lone ":"; a sign or increment alone;
        // an attribute-like bracket where an operand goes; a separator inside a group.
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[(1) 1]; return p; }",
         "line 1: an array bracket holds two operands side by side\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[abs(1) p]; return p; }",
         "line 1: an array bracket holds two operands side by side\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[(1) p.x]; return p; }",
         "line 1: an array bracket holds two operands side by side\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[(1)(1)]; return p; }",
         "line 1: an array bracket holds two operands side by side\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[(int) 1 1]; return p; }",
         "line 1: an array bracket holds two operands side by side\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[1 \"x\"]; return p; }",
         "line 1: an array bracket holds two operands side by side\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[in]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[static]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[const]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[sampler]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[1 : 1]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[-[,]]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[-[1]]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[-]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[--]; return p; }",
         "line 1: an array bracket holds no expression\n"},
        {"float4 vsMain(float4 p : POSITION) : POSITION { "
         "const float B[(1;)]; return p; }",
         "line 1: an array bracket is not closed\n"},
        {"float a;\n"
         "float4 vsMain(float4 p : POSITION) : POSITION { const float B[a++ 1]; return p; }",
         "line 2: an array bracket holds two operands side by side\n"},
        {"static const float B[(1) 1];\nfloat4 vsMain(float4 p : POSITION) : POSITION { return p; "
         "}",
         "line 1: an array bracket holds two operands side by side\n"},
        {"float4 vsMain(const float L[(1) 1], float4 p : POSITION) : POSITION { return p; }",
         "line 1: an array bracket holds two operands side by side\n"},
        // An operand past the declarator's initializer, annotation or the next declarator.
        {"float B[1] = {1} B;", "line 1: an array bracket holds two operands side by side\n"},
        {"float B[1] <int a = 1;> B;",
         "line 1: an array bracket holds two operands side by side\n"},
        {"float B[1], C B;", "line 1: an array bracket holds two operands side by side\n"},
    };
    for (const auto& c : brackets) {
        SCOPED_TRACE(c.Text);
        result = BackEnd().Compile(Request(c.Text, includes.Callback()));
        EXPECT_EQ(result.Code, 0x80004005u);
        EXPECT_TRUE(Contains(result.Errors, c.Error)) << result.Errors;
    }
    // Past a declarator's initializer or semantic an operand glslang's parser crashes on ends
    // the helper program the engine compiles in: the compile is refused and this process goes
    // on.
    const char* const crashing[] = {
        "float B[1] = 1 B;\n",
        "float B[1], C = 1 B;\n",
        "float B[1], C : S B;\n",
        "float B[1] <int a = 1;> = 1 B;\n",
        "float B[1] : S <int a = 1;> = {1}, C : T B;\n",
    };
    HlslHelperCompiler helper;
    for (const char* text : crashing) {
        SCOPED_TRACE(text);
        result = helper.Compile(Request(
            std::string(text) + "float4 vsMain(float4 p : POSITION) : POSITION { return p; }\n",
            {}));
        EXPECT_EQ(result.Code, kHlslRefused);
        EXPECT_TRUE(Contains(result.Errors, "the HLSL compiler ended on signal 11 (SIGSEGV)"))
            << result.Errors;
    }
    // Indices that glslang's preprocessor writes with a lone point between words (member access,
    // swizzles: "i . x") are one operand, as are numbers with a point.
    const char* const sound[] = {
        "float4 L[2] : register(c4);\nfloat M[2];\nfloat4 vsMain() : POSITION "
        "{ [unroll] for (int i = 0; i < 2; ++i) {}\n"
        "return L[(int)M[0]] + L[(int) 1.5 + 0] + L[.5] + L[1.f]; }\n",
        "float4 A[4];\nfloat4 vsMain(int4 i : BLENDINDICES) : POSITION { return A[i.x]; }\n",
        "float4 A[4];\nfloat4 vsMain(float4 i : BLENDINDICES) : POSITION { return A[(int)i.x]; }\n",
        "float4 A[8];\nfloat4 vsMain(int4 i : BLENDINDICES) : POSITION { return A[i.x * 2]; }\n",
        "float4 A[4];\nstruct S { int k; };\n"
        "float4 vsMain(int4 i : BLENDINDICES) : POSITION { S s; s.k = i.y; return A[s.k]; }\n",
        "float4 A[4];\nfloat4 vsMain(float4 p : POSITION) : POSITION { return A[floor(p.x)]; }\n",
        "float4 A[4];\nstruct S { int k; };\nS B[2];\n"
        "float4 vsMain(int4 i : BLENDINDICES) : POSITION { return A[B[i.x].k]; }\n",
        "float4 A[4];\nfloat4 vsMain(int4 i : BLENDINDICES) : POSITION { return A[i.xy.y]; }\n",
        // An attribute after "else" or "do" begins a statement; it is no array bracket.
        "float4 vsMain(float4 p : POSITION) : POSITION { float4 r = p;\n"
        "[branch] if (p.x > 0) r = 1; else [branch] if (p.y > 0) r = 2;\nreturn r; }\n",
        "float4 vsMain(float4 p : POSITION) : POSITION { float4 r = p;\n"
        "if (p.x > 0) r = 1; else [flatten] if (p.y > 0) r = 2;\nreturn r; }\n",
        "float4 vsMain(float4 p : POSITION) : POSITION { float4 r = p;\n"
        "if (p.x > 0) r = 1; else [loop] for (int i = 0; i < 4; ++i) r += p;\nreturn r; }\n",
        "float4 vsMain(float4 p : POSITION) : POSITION { float4 r = p;\n"
        "do [unroll] for (int i = 0; i < 2; ++i) r += p; while (r.x < 0);\nreturn r; }\n",
        // A conditional's other branch after an index is no semantic; signs, increments,
        // comparisons, annotations, initializers and declarator lists around brackets.
        "float4 A[2];\nfloat4 vsMain(float4 p : POSITION) : POSITION "
        "{ return p.x > 0 ? A[0] : (float4)p.y; }\n",
        "float B[2] = {1, 2}, C;\nfloat4 A[2] : register(c0) <string s = \"x>y\"; int k = 1;> = "
        "{float4(1, 1, 1, 1), float4(0, 0, 0, 0)};\n"
        "float4 vsMain(float4 p : POSITION, int4 i : BLENDINDICES) : POSITION { int j = 0;\n"
        "float4 r = A[-1 + 1] + A[+i.x] + A[!i.y] + A[~i.z & 1] + A[j++] + A[--j];\n"
        "r += A[0] < p ? 1 : 2; for (int k = 0, m = (int)B[0]; k < 2; ++k) r += A[k];\n"
        "float L[2] = {B[0], B[1]}, M = 1; r.x += L[1] + M + max(B[0], B[1]); return r; }\n",
        // An index in a case label, the label's end and the statement after it.
        "static const int A[2] = {1, 2};\nfloat4 vsMain(float4 p : POSITION, int4 i : "
        "BLENDINDICES) : POSITION { switch (i.x) { case A[0]: return p; default: break; } "
        "return p * 2; }\n",
        "static const int A[2] = {1, 2};\nfloat4 vsMain(float4 p : POSITION, int4 i : "
        "BLENDINDICES) : POSITION { float4 r = p; switch (i.x) { case A[0]: r = p * 4; break; "
        "case A[1]: { return p; } default: break; } return r; }\n",
        // Calls, casts, conditionals and constructors inside an index.
        "float4 A[4];\nint F() { return 1; }\nfloat4 vsMain(float4 p : POSITION) : POSITION "
        "{ return A[p.x > 0 ? 1 : 2] + A[p.y > 0 ? (int)p.z : p.w > 0 ? 3 : 0] + A[F()] + "
        "A[int2(1, 2).y] + A[(uint) p.y % 4] + A[min(F(), 3) << 1 >> 1]; }\n",
        // A directive line is no token: what precedes the attribute is the statement's end.
        "float4 vsMain(float4 p : POSITION) : POSITION { float4 r = p;\n#line 40\n"
        "[branch] if (p.x > 0) r = 1;\nreturn r; }\n",
    };
    for (const char* text : sound) {
        SCOPED_TRACE(text);
        result = BackEnd().Compile(Request(text, {}));
        EXPECT_EQ(result.Code, 0u) << result.Errors;
    }

    // A line continued after a macro makes glslang 12's preprocessor throw at a later directive
    // (found by fuzzing): continuations outside directives and line comments are refused in
    // the text, in a macro definition and in an include.
    const HlslMacro macro[] = {{"M", "a"}};
    includes.Local.push_back({"Continued.h", "float4 X;\nM\\\r\n  y;\n#line 1\n"});
    const struct {
        const char* Text;
        std::span<const HlslMacro> Macros;
        const char* Error;
    } continuations[] = {
        {"float4 X;\nM\\\n#line 1\n", macro,
         "(2): error: a line continued outside a directive is not accepted\n"},
        {"// a comment\\\nfloat4 X;\n#define N a\\\n  b\nM\\\nx;\n#line 1\n", macro,
         "(5): error: a line continued outside a directive is not accepted\n"},
        {"#include \"Continued.h\"\n", macro,
         "Continued.h(2): error: a line continued outside a directive is not accepted\n(1): "
         "error: '#include' : Could not process include directive for header name: "
         "Continued.h\n"},
    };
    for (const auto& c : continuations) {
        SCOPED_TRACE(c.Text);
        HlslCompileRequest request = Request(c.Text, includes.Callback());
        request.Macros = c.Macros;
        result = BackEnd().Compile(request);
        EXPECT_EQ(result.Code, 0x80004005u);
        EXPECT_EQ(result.Errors, c.Error);
    }
    // A preamble is checked too (macros cannot bring such a line: their definitions keep to
    // their own line).
    const HlslPreprocessed direct =
        PreprocessHlsl("M\n", "#define M a\nM\\\n#line 5\n\n", HlslStage::Vertex, "vsMain", {});
    EXPECT_FALSE(direct.Ok);
    EXPECT_EQ(NormaliseGlslangLog(direct.Log),
              "macro definitions(2): error: a line continued outside a directive is not "
              "accepted\n");

    result = BackEnd().Compile(Request("float4 vsMain() : POSITION { return 0; }", {}, "gs_4_0"));
    EXPECT_EQ(result.Errors, "unknown profile \"gs_4_0\"\n");
}

// A definition stays on its #define's logical line: line breaks continued by a backslash (LF, CR
// LF, CR) pass, as do blank lines at its end; a bare one before more text, which would start
// directives of its own and made glslang's preprocessor throw on "#define U()(" and "U(,)"
// (found by fuzzing, the committed seed), or a NUL, which would cut the preamble, fails the
// compile with a message naming the macro.
TEST(GlslangHlsl, MacroDefinitionsKeepToTheirLine) {
    const struct {
        std::string Definition;
        const char* Problem; // null: accepted
    } cases[] = {
        {"a \\\n b", nullptr},
        {"a \\\r\n b \\\r\n", nullptr},
        {"a \\\r b", nullptr},
        {"a \\\\\n b", nullptr},
        {"\n#define U()(\nU(,)", "holds a line break that no backslash continues"},
        {"a\nb", "holds a line break that no backslash continues"},
        {"a\r\nb", "holds a line break that no backslash continues"},
        {"a\rb", "holds a line break that no backslash continues"},
        {"a \\\n\rb", "holds a line break that no backslash continues"},
        {"a\n", nullptr},
        {"a \\\r\n \r\n\t\n", nullptr},
        {"a\n\n;", "holds a line break that no backslash continues"},
        {std::string("a\0b", 3), "holds a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Definition);
        const HlslMacro macros[] = {{"Good", "1"}, {"M", c.Definition}};
        std::string preamble, error;
        HlslCompileRequest request = Request("float4 vsMain() : POSITION { return Good; }\n", {});
        request.Macros = macros;
        const HlslCompileResult result = BackEnd().Compile(request);
        if (!c.Problem) {
            EXPECT_TRUE(BuildHlslPreamble(macros, preamble, error)) << error;
            EXPECT_EQ(result.Code, 0u) << result.Errors;
            continue;
        }
        EXPECT_FALSE(BuildHlslPreamble(macros, preamble, error));
        EXPECT_TRUE(preamble.empty());
        EXPECT_EQ(error, std::string("the definition of the macro \"M\" ") + c.Problem);
        EXPECT_EQ(result.Code, kHlslFail);
        EXPECT_EQ(result.Errors, error + "\n");
    }

    // The fuzz target's input: macros split at byte 1, then at NUL the text.
    std::ifstream in(std::string(ENGINE_TEST_SOURCE_DIR) +
                         "/fuzz/corpus/HlslCompileFuzz/macro-definition-line-break",
                     std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(seed.size(), 20u);
    ASSERT_EQ(seed.find('\0'), std::string::npos);
    const size_t equals = seed.find('=');
    const HlslMacro macros[] = {{seed.substr(0, equals), seed.substr(equals + 1)}};
    HlslCompileRequest request = Request("", {});
    request.Macros = macros;
    const HlslCompileResult result = BackEnd().Compile(request);
    EXPECT_EQ(result.Code, kHlslFail);
    EXPECT_EQ(result.Errors, "the definition of the macro \"M\" holds a line break that no "
                             "backslash continues\n");

    // Given such a preamble all the same, glslang's preprocessor throws: the throw is a failed
    // preprocessing with its text. glslang leaks what it had made.
    HlslPreprocessed thrown;
    {
        [[maybe_unused]] const LeaksIgnored ignored;
        thrown = PreprocessHlsl("float4 X;\n", "#define U()(\nU(,)\n\n", HlslStage::Vertex,
                                "vsMain", {});
    }
    EXPECT_FALSE(thrown.Ok);
    EXPECT_TRUE(Contains(thrown.Log, "ERROR: glslang's preprocessor failed: ")) << thrown.Log;
    // And the back-end goes on.
    EXPECT_EQ(BackEnd().Compile(Request("float4 vsMain() : POSITION { return 1; }\n", {})).Code,
              0u);
}

// Macros that double at every level are refused before glslang's preprocessor expands them
// (minutes and gigabytes otherwise), whether the doubling comes from a chain of object macros,
// a function macro nested in itself, a macro of the request or of an included text; texts that
// use macros as programs do pass.
TEST(GlslangHlsl, MacroExpansionBounded) {
    std::string chain = "#define A0 x\n";
    for (int i = 1; i <= 24; ++i)
        chain += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                 std::to_string(i - 1) + "\n";
    const std::string nested = "#define F(x) x x\nfloat4 vsMain() : POSITION\n{\n  " +
                               std::string(24 * 2, ' ') + "\n  return " +
                               [] {
                                   std::string call = "1";
                                   for (int i = 0; i < 24; ++i)
                                       call = "F(" + call + ")";
                                   return call;
                               }() +
                               ";\n}\n";
    Includes includes;
    includes.Local = {{"Chain.h", chain}};
    const std::vector<HlslMacro> doubling = {{"D0", "1"}, {"D1", "D0 D0"}};
    std::vector<HlslMacro> requested = doubling;
    for (int i = 2; i <= 24; ++i)
        requested.push_back(
            {std::string("D") + std::to_string(i),
             std::string("D") + std::to_string(i - 1) + " D" + std::to_string(i - 1)});
    const struct {
        const char* What;
        std::string Text;
        std::vector<HlslMacro> Macros;
        const char* Line;
    } cases[] = {
        {"a chain of object macros",
         chain + "#if A24\n#endif\nfloat4 X;\n",
         {},
         "(26): error: macro expansion would make more than 1048576 tokens\n"},
        {"a function macro nested in itself",
         nested,
         {},
         "(5): error: macro expansion would make more than 1048576 tokens\n"},
        {"a chain in an included text, used by the program (the include refused)",
         "#include \"Chain.h\"\nfloat4 vsMain() : POSITION { return A24; }\n",
         {},
         "(2): error: macro expansion would make more than 1048576 tokens\n"},
        {"a chain of the request's macros", "float4 vsMain() : POSITION { return D24; }\n",
         requested, "(1): error: macro expansion would make more than 1048576 tokens\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const HlslPreprocessed out = Preprocess(c.Text, c.Macros, includes.Callback());
        EXPECT_FALSE(out.Ok);
        EXPECT_TRUE(Contains(NormaliseGlslangLog(out.Log), c.Line)) << out.Log;
    }
    // Calls nested deeper than the parser accepts in an included text are refused, not recursed
    // through.
    std::string deepCalls = "#define G(x) x\nfloat4 Y = ";
    for (int i = 0; i < 2000; ++i)
        deepCalls += "G(";
    deepCalls += "1" + std::string(2000, ')') + ";\n";
    includes.Local.push_back({"Deep.h", deepCalls});
    const HlslPreprocessed deep = Preprocess("#include \"Deep.h\"\n", {}, includes.Callback());
    EXPECT_FALSE(deep.Ok);
    EXPECT_TRUE(Contains(deep.Log, "macro expansion would make more than")) << deep.Log;
    // Twelve levels are fine (4096 tokens), as are the same macros unused.
    std::string shallow = "#define A0 x\n";
    for (int i = 1; i <= 12; ++i)
        shallow += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                   std::to_string(i - 1) + "\n";
    EXPECT_TRUE(Preprocess(shallow + "float4 X = { A12 };\n", {}).Ok);
    EXPECT_TRUE(Preprocess(chain + "float4 X;\n", requested).Ok);
}

} // namespace
