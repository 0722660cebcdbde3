// The declaration scanner: which globals become uniforms, what it records of them, which
// effect-file constructs it blanks out, and the limits it refuses.
#include "platform/gpu/glslang/HlslScanner.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace platform;

// The source with each listed piece, found in order, written over with spaces (line ends kept).
std::string Blanked(std::string source, const std::vector<std::string>& pieces) {
    // Each search starts at `from`, just past the previous match, so pieces must be listed in
    // source order, and a piece listed twice matches two separate occurrences. For example,
    // {"const"} on "uniform const float4x4 ..." finds index 8 and blanks five characters.
    size_t from = 0;
    for (const std::string& piece : pieces) {
        const size_t at = source.find(piece, from);
        // A piece that is not found fails the test and stops the blanking, so later pieces stay
        // untouched.
        EXPECT_NE(at, std::string::npos) << piece;
        if (at == std::string::npos)
            break;
        // Only '\r' and '\n' are kept, so the result has the source's length and line count; the
        // "\r\n" case relies on this.
        for (size_t i = at; i < at + piece.size(); ++i)
            if (source[i] != '\n' && source[i] != '\r')
                source[i] = ' ';
        from = at + piece.size();
    }
    return source;
}

// The record a case expects the scanner to produce. The member defaults mean not an array, no
// register and no default, so most cases give only a name and a type.
struct ExpectedDeclaration {
    std::string Name;
    std::string Type;
    // 0 means the declaration is not an array; "float W[3]" gives 3.
    u32 ArraySize = 0;
    // The letter inside register(...): 'c', 'i', 'b' or 's' in these cases, or 0 when there is
    // none. For "register(vs_2_0, c7)" it is 'c' with Register 7.
    char RegisterKind = 0;
    u32 Register = 0;
    bool HasDefault = false;
    // Values flattened in order, with a scalar repeated for every component: "float2 Scale = 2"
    // gives {2, 2} and "float3x2 M = 0.5" gives six 0.5s.
    std::vector<float> Default = {};
};

// Blanks lists the pieces the scanner should overwrite with spaces, in source order, as Blanked
// expects.
struct ScanCase {
    const char* What;
    std::string Source;
    std::vector<std::string> Blanks;
    std::vector<ExpectedDeclaration> Declarations;
};

// Every case: the rewritten text, its length and lines, and the records.
TEST(HlslScanner, GlobalsAndTheirRecords) {
    // Records are expected in declaration order, one for each name. Static consts, function
    // parameters, locals and struct members give none.
    const ScanCase cases[] = {
        {"a uniform const stays a uniform",
         "uniform const float4x4 ZunVisualPw01Shadow0;\n",
         {"const"},
         {{"ZunVisualPw01Shadow0", "float4x4"}}},
        {"a global const is a uniform",
         "const float4 ZunVisualToCameraZ01;\r\n",
         {"const"},
         {{"ZunVisualToCameraZ01", "float4"}}},
        {"register and constructor values",
         "float4 RgbTint : register(c4) = float4(1, 0.5, 0, 1);\n",
         {},
         {{"RgbTint", "float4", 0, 'c', 4, true, {1, 0.5f, 0, 1}}}},
        {"a scalar is given to every component",
         "const float2 Scale = 2;\n",
         {"const"},
         {{"Scale", "float2", 0, 0, 0, true, {2, 2}}}},
        {"a static const stays a constant",
         "static const float Pi = 3.14;\nfloat4 X;\n",
         {},
         {{"X", "float4"}}},
        {"comments and strings that say const",
         "// const float4 A;\n/* const\n float4 B; */ float4 C; string S = \"const\";\n",
         {},
         {{"C", "float4"}, {"S", "string"}}},
        {"declarations in functions and structs are left alone",
         "struct V { const float a; float4 p : POSITION; };\n"
         "float4 f(const float4 x) { const float k = 1; float4 y = x; return y * k; }\n"
         "float4 g(float4 x);\nfloat4 Z;\n",
         {},
         {{"Z", "float4"}}},
        {"arrays with initialisers",
         "float4 Keys[2] = { float4(1, 2, 3, 4), {5, 6, 7, 8} };\n"
         "const float W[3] = {1, -2, 3.5f,};\nint3 I = int3(1, 2, 3);\n",
         {"const"},
         {{"Keys", "float4", 2, 0, 0, true, {1, 2, 3, 4, 5, 6, 7, 8}},
          {"W", "float", 3, 0, 0, true, {1, -2, 3.5f}},
          {"I", "int3", 0, 0, 0, true, {1, 2, 3}}}},
        {"literals of every kind",
         "bool Flag = true;\nhalf3 H = half3(1.5h, -2, +3);\nfloat3x2 M = 0.5;\n"
         "float4x4 N = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};\n",
         {},
         {{"Flag", "bool", 0, 0, 0, true, {1}},
          {"H", "half3", 0, 0, 0, true, {1.5f, -2, 3}},
          {"M", "float3x2", 0, 0, 0, true, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
          {"N", "float4x4", 0, 0, 0, true, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}},
        {"expressions and names give no default",
         "float4 E = float4(1, 2, 3, 4) * 2;\nconst float N = Other;\nfloat Hex = 0x10;\n"
         "float4 F = float4(Other, 1, 2, 3);\nfloat4 Empty = {};\n",
         {"const"},
         {{"E", "float4"}, {"N", "float"}, {"Hex", "float"}, {"F", "float4"}, {"Empty", "float4"}}},
        {"registers of every set and several names in one declaration",
         "int4 Count : register(i1);\nbool B0 : register(b2);\nsampler2D MapDiffuse : "
         "register(s3);\nconst float A = 1, B = -2;\nfloat4 P : register(vs_2_0, c7);\n",
         {"const"},
         {{"Count", "int4", 0, 'i', 1},
          {"B0", "bool", 0, 'b', 2},
          {"MapDiffuse", "sampler2D", 0, 's', 3},
          {"A", "float", 0, 0, 0, true, {1}},
          {"B", "float", 0, 0, 0, true, {-2}},
          {"P", "float4", 0, 'c', 7}}},
        {"annotations and the untyped sampler stay",
         "float4 Tint < string UIName = \"tint\"; float UIMin = 0; > = {1, 1, 1, 1};\n"
         "sampler S;\nmatrix<float, 4, 4> T;\n",
         {},
         {{"Tint", "float4", 0, 0, 0, true, {1, 1, 1, 1}},
          {"S", "sampler"},
          {"T", "matrix<float, 4, 4>"}}},
        {"effect-file constructs are blanked",
         "texture DiffuseTex < string Name = \"a.dds\"; >;\n"
         "sampler2D S = sampler_state {\n  Texture = <DiffuseTex>;\n  MinFilter = Linear;\n};\n"
         "float4 psMain() : COLOR { return tex2D(S, 0); }\n"
         "technique T < int x = 1; > {\n  pass P0 {\n    PixelShader = compile ps_2_0 psMain();\n"
         "  }\n}\nTexture2D Kept;\n",
         {"texture DiffuseTex < string Name = \"a.dds\"; >;",
          "= sampler_state {\n  Texture = <DiffuseTex>;\n  MinFilter = Linear;\n}",
          "technique T < int x = 1; > {\n  pass P0 {\n    PixelShader = compile ps_2_0 psMain();\n"
          "  }\n}"},
         {{"S", "sampler2D"}, {"Kept", "Texture2D"}}},
    };
    // Each case uses a new scanner, so no records or text carry over between cases.
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.What);
        HlslScanner scanner;
        ASSERT_TRUE(scanner.Scan(c.Source)) << scanner.GetError();
        const std::string& text = scanner.GetText();
        // Comparing the whole text means any blanking beyond the listed pieces, or any blanking
        // that is missing, makes the test fail.
        EXPECT_EQ(text, Blanked(c.Source, c.Blanks));
        // Equal newline counts keep line numbers in later diagnostics matching the source.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                  std::count(c.Source.begin(), c.Source.end(), '\n'));
        const std::vector<HlslDeclaration>& found = scanner.GetDeclarations();
        ASSERT_EQ(found.size(), c.Declarations.size());
        for (size_t i = 0; i < found.size(); ++i) {
            const ExpectedDeclaration& e = c.Declarations[i];
            SCOPED_TRACE(e.Name);
            EXPECT_EQ(found[i].Name, e.Name);
            EXPECT_EQ(found[i].Type, e.Type);
            EXPECT_EQ(found[i].ArraySize, e.ArraySize);
            EXPECT_EQ(found[i].RegisterKind, e.RegisterKind);
            EXPECT_EQ(found[i].Register, e.Register);
            EXPECT_EQ(found[i].HasDefault, e.HasDefault);
            EXPECT_EQ(found[i].Default, e.Default);
            // Offset is the byte index of the name in the original source. For "const float4
            // ZunVisualToCameraZ01;" it is 13, and compare returns 0 only if the name starts
            // there.
            EXPECT_EQ(c.Source.compare(found[i].Offset, e.Name.size(), e.Name), 0);
        }
    }
}

// Matrix order: the keyword of each declaration and the pragma in force where it stands, a later
// pragma replacing an earlier one; and the file and line that #line markers give each name.
TEST(HlslScanner, MatrixOrderAndLineMarkers) {
    const std::string source = "float4x4 A;\n"
                               "#pragma pack_matrix(row_major)\n"
                               "column_major float4x3 B;\n"
                               "float4 f() { return 0; }\n"
                               "#line 10 \"common.vhlsl.txt\"\n"
                               "float4x4 C;\n"
                               "#pragma pack_matrix( column_major )\n"
                               "row_major float3x4 D;\n"
                               "#line 3 \"<program>\"\n"
                               "\n"
                               "float4x4 E;\n";
    HlslScanner scanner;
    ASSERT_TRUE(scanner.Scan(source));
    EXPECT_EQ(scanner.GetText(), source);
    const auto& d = scanner.GetDeclarations();
    ASSERT_EQ(d.size(), 5u);
    using O = HlslMatrixOrder;
    const struct {
        O Keyword, Pack;
        const char* File;
        u32 Line;
    } expected[] = {{O::Default, O::Default, "", 1},
                    {O::ColumnMajor, O::RowMajor, "", 3},
                    {O::Default, O::RowMajor, "common.vhlsl.txt", 10},
                    {O::RowMajor, O::ColumnMajor, "common.vhlsl.txt", 12},
                    {O::Default, O::ColumnMajor, "<program>", 4}};
    for (size_t i = 0; i < d.size(); ++i) {
        SCOPED_TRACE(d[i].Name);
        EXPECT_EQ(d[i].Keyword, expected[i].Keyword);
        EXPECT_EQ(d[i].Pack, expected[i].Pack);
        EXPECT_EQ(d[i].File, expected[i].File);
        EXPECT_EQ(d[i].Line, expected[i].Line);
    }
}

// Nesting and initialiser lengths up to the limits pass; one more is refused with a text that
// says where, and nothing is recorded.
TEST(HlslScanner, Limits) {
    // The function body's brace adds one level, so `levels` parentheses give levels + 1 levels of
    // nesting in total.
    const auto nested = [](u32 levels, char open, char close) {
        return "float4 X;\nfloat f() { return " + std::string(levels, open) + "1" +
               std::string(levels, close) + "; }\n";
    };
    // Builds an array whose initialiser has `count` ones; for example, count 3 gives "float V[3] =
    // {1, 1, 1};\n".
    const auto values = [](u32 count) {
        std::string text = "float V[" + std::to_string(count) + "] = {";
        for (u32 i = 0; i < count; ++i)
            text += i ? ", 1" : "1";
        return text + "};\n";
    };
    HlslScanner scanner;
    // The function body's brace is one level.
    EXPECT_TRUE(scanner.Scan(nested(kHlslMaxNesting - 1, '(', ')')));
    // Only the global X is recorded; nothing inside the function is.
    EXPECT_EQ(scanner.GetDeclarations().size(), 1u);
    EXPECT_FALSE(scanner.Scan(nested(kHlslMaxNesting, '(', ')')));
    EXPECT_EQ(scanner.GetError(), "line 2: brackets nest deeper than 256 levels");
    // A refused scan keeps no records, not even X, which stood before the failure.
    EXPECT_TRUE(scanner.GetDeclarations().empty());
    // Braces count toward the same nesting limit as parentheses.
    EXPECT_FALSE(scanner.Scan(nested(kHlslMaxNesting, '{', '}')));
    // Opening braces alone in an initialiser reach the limit; they need no closers to be refused.
    EXPECT_FALSE(scanner.Scan("float4 X = " + std::string(300, '{') + "1;\n"));

    // Exactly the maximum number of values is accepted, and every value is kept as a default.
    ASSERT_TRUE(scanner.Scan(values(kHlslMaxInitialiserValues)));
    EXPECT_EQ(scanner.GetDeclarations()[0].Default.size(), kHlslMaxInitialiserValues);
    // One value more is refused, and the error gives the line of the declaration.
    EXPECT_FALSE(scanner.Scan(values(kHlslMaxInitialiserValues + 1)));
    EXPECT_EQ(scanner.GetError(), "line 1: an initialiser of more than 4096 values");
}

// Damaged texts end the scan cleanly: unclosed groups, strings and comments, a declaration cut
// short; the text keeps its length.
TEST(HlslScanner, DamagedTexts) {
    // Each text is cut off or unbalanced, yet Scan still returns true; only the limits make it
    // fail.
    const char* texts[] = {
        "const float4 A = {1, 2",
        "float4 f( { const",
        "const float4 \"unclosed\nconst float B;",
        "/* const float4 A;",
        "const float4 T < string x = \"a\";",
        "technique T { pass {",
        "sampler2D S = sampler_state {",
        "#pragma pack_matrix(\nconst",
        "const",
        "float4 A[",
        "float4 A : register(",
        "} ) ] const float4 K;",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        HlslScanner scanner;
        ASSERT_TRUE(scanner.Scan(text));
        // The length stays the same even when the text ends inside a comment, string or group.
        EXPECT_EQ(scanner.GetText().size(), std::string_view(text).size());
        // Every recorded Offset lies inside the text, even for a declaration that is cut short.
        for (const HlslDeclaration& d : scanner.GetDeclarations())
            EXPECT_LT(d.Offset, scanner.GetText().size());
    }
    // Stray closers at global scope do not hide the declaration after them.
    HlslScanner scanner;
    ASSERT_TRUE(scanner.Scan("} ) ] const float4 K;"));
    ASSERT_EQ(scanner.GetDeclarations().size(), 1u);
    // Only the five letters of "const" turn into spaces; the closers before it stay as they are.
    EXPECT_EQ(scanner.GetText(), "} ) ]       float4 K;");
}

} // namespace
