/*
 * Holds hand-written HLSL programs, each paired with the constant table, sampled samplers, input
 * and output semantics and version token it is expected to produce, plus generators of texts that
 * crash glslang or make it slow. Programs() builds its list once in a function-local static and
 * returns a reference, so every caller shares one vector. Every program and generated text starts
 * with a "// profile" comment line naming its profile, which Program also holds in Profile.
 * Constant rows give each constant's register set, first register and register count, along with
 * its class, element type and shape.
 */
#pragma once
// The team's HLSL programs with what a D3D9 compiler lists for them under the back-end's
// register rule, written out by hand from the source: constants in declaration order (explicit
// registers honoured, the rest at the lowest free range), samplers the code samples, the
// semantics the code reads and writes, and the profile's version token.
#include "platform/gpu/HlslCompiler.h"

#include <string>
#include <vector>

namespace hlsl_programs {

using platform::HlslClass;
using platform::HlslRegisterSet;
using platform::HlslSampler;
using platform::HlslSemantic;
using platform::HlslType;

// Index is the first register and Count is how many the constant takes: rows for row-major
// matrices, columns for column-major, times Elements. A row-major float4x3 takes 4, a column-major
// one 3, and a column-major float4x3[4] takes 12. Default is laid out one register at a time, each
// padded to four floats, so "float Scale = 2" gives {2, 0, 0, 0}. It is empty when there is no
// literal initialiser.
struct Constant {
    const char* Name;
    HlslRegisterSet Set;
    u32 Index;
    u32 Count;
    HlslClass Class;
    HlslType Type;
    u32 Rows;
    u32 Columns;
    u32 Elements;
    std::vector<float> Default;
};

// Samplers pair a name with its sampler register and are listed in register order. Inputs and
// Outputs are {usage, index} pairs, using the usage numbers listed below.
struct Program {
    const char* What;
    const char* Text;
    const char* Profile;
    const char* Entry;
    std::vector<Constant> Constants;
    std::vector<HlslSampler> Samplers;
    // Sorted by usage, then index.
    std::vector<HlslSemantic> Inputs;
    std::vector<HlslSemantic> Outputs;
    u32 Token;
};

// Short names for the register sets and classes used in the Constant rows.
constexpr auto F4 = HlslRegisterSet::Float4;
constexpr auto I4 = HlslRegisterSet::Int4;
constexpr auto B = HlslRegisterSet::Bool;
constexpr auto S = HlslRegisterSet::Sampler;
constexpr auto Scalar = HlslClass::Scalar;
constexpr auto Vector = HlslClass::Vector;
constexpr auto ColMajor = HlslClass::MatrixColumns;
constexpr auto RowMajor = HlslClass::MatrixRows;
constexpr auto Object = HlslClass::Object;

// Usages: 0 POSITION, 1 BLENDWEIGHT, 2 BLENDINDICES, 3 NORMAL, 5 TEXCOORD, 6 TANGENT, 10 COLOR,
// 11 FOG, 12 DEPTH.
inline const std::vector<Program>& Programs() {
    // Registers follow the rule in the opening comment. In the pixel program, MapDiffuse is fixed
    // at s1, so MapCubes[2] takes s2-s3, MapVolume fills the free s0, MapRamp gets s4, and
    // MapNever, never sampled, is absent. Unused and the unsampled names are left out of the
    // tables the same way.
    static const std::vector<Program> programs = {
        {"vertex: explicit camera, matrices of both orders, half, int, bool, array, unused",
         "// vs_3_0\n"
         "float4x4 ZunVisualPrCamera : register(c0);\n"
         "row_major float4x3 BonesRow;\n"
         "float4x3 BonesCol;\n"
         "float4 RgbTint = float4(1, 0.5, 0.25, 1);\n"
         "float Scale = 2;\n"
         "float4 Unused;\n"
         "half3 Shade;\n"
         "int Count;\n"
         "bool Enabled;\n"
         "float Weights[3] = {0.5, 0.25, 0.125};\n"
         "struct VIn { float4 p : POSITION; float3 n : NORMAL; float2 t0 : TEXCOORD0;\n"
         "  float2 t3 : TEXCOORD3; };\n"
         "struct VOut { float4 p : POSITION; float4 c : COLOR0; float2 t : TEXCOORD1; };\n"
         "VOut vsMain(VIn i)\n"
         "{\n"
         "  VOut o;\n"
         "  o.p = mul(i.p, ZunVisualPrCamera) + float4(mul(i.p, BonesRow), 0)\n"
         "      + float4(mul(i.p, BonesCol), 0) * Scale;\n"
         "  o.c = RgbTint * (Enabled ? 1 : 0) + Count + float4(Shade, 1) + Weights[2] + i.n.x;\n"
         "  o.t = i.t0;\n"
         "  return o;\n"
         "}\n",
         "vs_3_0",
         "vsMain",
         {{"ZunVisualPrCamera", F4, 0, 4, ColMajor, HlslType::Float, 4, 4, 1, {}},
          {"BonesRow", F4, 4, 4, RowMajor, HlslType::Float, 4, 3, 1, {}},
          {"BonesCol", F4, 8, 3, ColMajor, HlslType::Float, 4, 3, 1, {}},
          {"RgbTint", F4, 11, 1, Vector, HlslType::Float, 1, 4, 1, {1, 0.5f, 0.25f, 1}},
          {"Scale", F4, 12, 1, Scalar, HlslType::Float, 1, 1, 1, {2, 0, 0, 0}},
          {"Shade", F4, 13, 1, Vector, HlslType::Float, 1, 3, 1, {}},
          {"Count", I4, 0, 1, Scalar, HlslType::Int, 1, 1, 1, {}},
          {"Enabled", B, 0, 1, Scalar, HlslType::Bool, 1, 1, 1, {}},
          {"Weights",
           F4,
           14,
           3,
           Scalar,
           HlslType::Float,
           1,
           1,
           3,
           {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f, 0, 0, 0}}},
         {},
         {{0, 0}, {3, 0}, {5, 0}},
         {{0, 0}, {5, 1}, {10, 0}},
         0xFFFE0300},
        {"pixel: explicit sampler, sampler array, unsampled sampler, pack_matrix",
         "// ps_2_a\n"
         "sampler2D MapDiffuse : register(s1);\n"
         "samplerCUBE MapCubes[2];\n"
         "sampler2D MapNever;\n"
         "sampler3D MapVolume;\n"
         "sampler1D MapRamp;\n"
         "float4 RgbTint;\n"
         "#pragma pack_matrix(row_major)\n"
         "float3x3 Turn;\n"
         "#pragma pack_matrix(row_major)\n"
         "#pragma pack_matrix(column_major)\n"
         "float2x3 Skew = {1, 2, 3, 4, 5, 6};\n"
         "float4 psMain(float2 t : TEXCOORD0, float4 c : COLOR0, float3 n : TEXCOORD1) : COLOR\n"
         "{\n"
         "  float3 d = mul(n, Turn) + mul(t, Skew);\n"
         "  return tex2D(MapDiffuse, t) * RgbTint * c + texCUBE(MapCubes[1], d)\n"
         "       + tex3D(MapVolume, d) + tex1D(MapRamp, t.x);\n"
         "}\n",
         "ps_2_a",
         "psMain",
         {{"MapDiffuse", S, 1, 1, Object, HlslType::Sampler2D, 1, 1, 1, {}},
          {"MapCubes", S, 2, 2, Object, HlslType::SamplerCube, 1, 1, 2, {}},
          {"MapVolume", S, 0, 1, Object, HlslType::Sampler3D, 1, 1, 1, {}},
          {"MapRamp", S, 4, 1, Object, HlslType::Sampler1D, 1, 1, 1, {}},
          {"RgbTint", F4, 0, 1, Vector, HlslType::Float, 1, 4, 1, {}},
          {"Turn", F4, 1, 3, RowMajor, HlslType::Float, 3, 3, 1, {}},
          // Column-major 2x3: three registers, column by column.
          {"Skew",
           F4,
           4,
           3,
           ColMajor,
           HlslType::Float,
           2,
           3,
           1,
           {1, 4, 0, 0, 2, 5, 0, 0, 3, 6, 0, 0}}},
         {{"MapVolume", 0}, {"MapDiffuse", 1}, {"MapCubes", 2}, {"MapRamp", 4}},
         {{5, 0}, {5, 1}, {10, 0}},
         {{10, 0}},
         0xFFFF0201},
        {"vertex: former const, expression default, uniform parameter, matrix arrays",
         "// vs_2_0\n"
         "const float4 LightDir = {0, 0, 1, 0};\n"
         "float4 Offset = normalize(float4(1, 1, 0, 0));\n"
         "float4x3 Bones[2] : register(c10);\n"
         "row_major float2x4 Rows = {1, 2, 3, 4, 5, 6, 7, 8};\n"
         "float4 vsMain(float4 p : POSITION, float4 w : BLENDWEIGHT, uniform float4 Extra) : "
         "POSITION\n"
         "{\n"
         "  return p + LightDir + Offset + Extra + float4(mul(p, Bones[1]), w.x)\n"
         "       + mul(float2(1, 2), Rows);\n"
         "}\n",
         "vs_2_0",
         "vsMain",
         {{"LightDir", F4, 0, 1, Vector, HlslType::Float, 1, 4, 1, {0, 0, 1, 0}},
          {"Offset", F4, 1, 1, Vector, HlslType::Float, 1, 4, 1, {}},
          {"Bones", F4, 10, 6, ColMajor, HlslType::Float, 4, 3, 2, {}},
          {"Rows", F4, 2, 2, RowMajor, HlslType::Float, 2, 4, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
          {"$Extra", F4, 4, 1, Vector, HlslType::Float, 1, 4, 1, {}}},
         {},
         {{0, 0}, {1, 0}},
         {{0, 0}},
         0xFFFE0200},
        {"pixel: depth and colour outputs, VPOS not reported, no constants",
         "// ps_3_0\n"
         "struct POut { float4 c : COLOR0; float4 c1 : COLOR1; float d : DEPTH; };\n"
         "POut psMain(float4 c : COLOR1, float2 vp : VPOS)\n"
         "{\n"
         "  POut o;\n"
         "  o.c = c * vp.x;\n"
         "  o.c1 = c;\n"
         "  o.d = 0.5;\n"
         "  return o;\n"
         "}\n",
         "ps_3_0",
         "psMain",
         {},
         {},
         {{10, 1}},
         {{10, 0}, {10, 1}, {12, 0}},
         0xFFFF0300},
        {"vertex: bone palette and light array indexed by swizzles and a struct member",
         "// vs_2_0\n"
         "float4x4 ZunVisualPrCamera : register(c0);\n"
         "float4x3 Bones[4];\n"
         "float4 LightColors[3];\n"
         "struct VIn { float4 Pos : POSITION; float4 Idx : BLENDINDICES;\n"
         "  float4 Weight : BLENDWEIGHT; };\n"
         "struct VOut { float4 Pos : POSITION; float4 Color : COLOR0; };\n"
         "struct Pick { int k; };\n"
         "VOut vsMain(VIn i)\n"
         "{\n"
         "  VOut o;\n"
         "  Pick s;\n"
         "  s.k = (int)i.Weight.w;\n"
         "  float3 p = mul(i.Pos, Bones[(int)i.Idx.x]) * i.Weight.x\n"
         "      + mul(i.Pos, Bones[i.Idx.y * 2]) * i.Weight.y;\n"
         "  o.Pos = mul(float4(p, 1), ZunVisualPrCamera);\n"
         "  o.Color = LightColors[s.k] + LightColors[floor(i.Weight.z)];\n"
         "  return o;\n"
         "}\n",
         "vs_2_0",
         "vsMain",
         {{"ZunVisualPrCamera", F4, 0, 4, ColMajor, HlslType::Float, 4, 4, 1, {}},
          {"Bones", F4, 4, 12, ColMajor, HlslType::Float, 4, 3, 4, {}},
          {"LightColors", F4, 16, 3, Vector, HlslType::Float, 1, 4, 3, {}}},
         {},
         {{0, 0}, {1, 0}, {2, 0}},
         {{0, 0}, {10, 0}},
         0xFFFE0200},
    };
    // Returns the static list itself, built on the first call.
    return programs;
}

// Texts that crash glslang: a switch whose case label is no constant, three ways (its SPIR-V
// generation dereferences null on each), and a damaged declaration (its parser does). The
// program's stage is "vs" or "ps" (entry vsMain or psMain, input and result POSITION or COLOR).
struct CrashingText {
    // What names the case for test output; Text is the whole program, including its profile line.
    const char* What;
    std::string Text;
};
// Any stage other than "vs" gets the pixel entry psMain with COLOR0 input and COLOR result; the
// head line becomes, for example, "// ps_3_0".
inline std::vector<CrashingText> CrashingTexts(const std::string& stage) {
    const std::string entry = stage == "vs" ? "float4 vsMain(float4 p : POSITION) : POSITION\n"
                                            : "float4 psMain(float4 p : COLOR0) : COLOR\n";
    const std::string head = "// " + stage + "_3_0\n";
    // `before` goes at global scope ahead of the entry, `inside` at the top of its body, and
    // `label` after the one `case`.
    const auto labelled = [&](const std::string& before, const std::string& inside,
                              const std::string& label) {
        return head + before + entry + "{\n" + inside + "    switch (int(p.x))\n    {\n    case " +
               label + ": return p;\n    default: return p * 2;\n    }\n}\n";
    };
    // The first three texts differ only in what stands as the case label. The last has the head
    // line but no entry function.
    return {
        {"a uniform as case label", labelled("int K;\n", "", "K")},
        {"a local as case label", labelled("", "    int k = int(p.y);\n", "k")},
        {"a non-const static array element as case label",
         labelled("static int Keys[2] = { 1, 2 };\n", "", "Keys[1]")},
        {"a damaged declaration", head + "float4x4 Zuck BonesCol;\nfloat4 RgbTix3 BonesCol;)\n"},
    };
}

// Functions that each call the one below twice, `depth` levels: glslang's optimiser inlines
// every call, so its work grows about 6.5 times a level (ten levels: about 2 s; fourteen: hours).
inline std::string CallChain(int depth) {
    // f0 is the leaf, and each fi calls f(i-1) twice, so inlining everything gives 2^depth calls
    // of f0. For example, depth 2: f2 calls f1 twice, and each f1 calls f0 twice.
    std::string text = "// vs_3_0\nfloat f0(float x) { return x * 1.5 + 0.25; }\n";
    for (int i = 1; i <= depth; ++i)
        text += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i - 1) +
                "(x) + f" + std::to_string(i - 1) + "(x * 0.5); }\n";
    // The entry calls the top function f<depth> once.
    return text + "float4 vsMain(float4 p : POSITION) : POSITION { return p * f" +
           std::to_string(depth) + "(p.x); }\n";
}

// Macros that each use the one below twice, `depth` levels: within the expansion bound, an
// expression of 2^depth - 1 products. Seventeen levels (436 bytes) take glslang 12 to 30 s and
// 720 MB; fifteen, 2.5 s and 190 MB.
inline std::string MacroChain(int depth = 17) {
    // A0 is p.x and each Ai is (A(i-1)*A(i-1)). Depth 2 expands to ((p.x*p.x)*(p.x*p.x)): four
    // operands and three products, which is 2^2 - 1.
    std::string text = "// vs_3_0\n#define A0 p.x\n";
    for (int i = 1; i <= depth; ++i)
        text += "#define A" + std::to_string(i) + " (A" + std::to_string(i - 1) + "*A" +
                std::to_string(i - 1) + ")\n";
    // The entry uses the top macro once, so the whole expansion lands in a single expression.
    return text + "float4 vsMain(float4 p : POSITION) : POSITION { return p * A" +
           std::to_string(depth) + "; }\n";
}

} // namespace hlsl_programs
