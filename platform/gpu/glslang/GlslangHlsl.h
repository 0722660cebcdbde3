#pragma once
// The HLSL compiler back-end over glslang's HLSL front end. Its front stages are separate
// functions, so that each can be tried alone and the exact text glslang is given can be handed
// to the command-line tools:
//   1. the preamble: the request's macros as #define lines;
//   2. preprocessing with glslang, includes answered by the request's callback;
//   3. the declaration scanner (HlslScanner.h), which gives the text its D3D9 meaning;
//   4. the parse and link of the rewritten text with D3D9 compatibility, whose messages the
//      normaliser puts in the "(line)" form the engine's failure report reads, and the check that
//      the entry function exists (glslang only warns and links an empty program);
//   5. SPIR-V with glslang's optimiser, which runs the HLSL legalisation: stage inputs and
//      samplers the code does not use leave the interface, as D3DX drops them;
//   6. reflection of what the code uses (HlslReflect.h), the register allocation and the constant
//      descriptions below.
//
// What D3DX did that this back-end does not:
//   - no D3D9 bytecode: the code tokens are the profile's version token followed by the SPIR-V
//     words, an opaque payload that nothing in this system executes;
//   - no profile resource limits: the highest profile a text names succeeds whenever the HLSL is
//     valid, so quality lowering happens on real errors only;
//   - registers are placed by the rule of BuildHlslTables (explicit registers are honoured; the
//     rest need not be where D3DX put them);
//   - messages are glslang's words in the "(line): error: " form;
//   - default values written as expressions are lost (only literal initialisers are read).
//
// The engine never runs it in its own process: glslang crashes on some texts (null dereferences in
// its parser and in its SPIR-V generation) and its optimiser's work grows without bound, so the
// helper program hlsl_helper runs it under limits (HlslHelperCompiler.h). Tests and fuzz targets
// run its stages here on texts they know.
//
// glslang keeps process-wide state: the back-end starts it when created and stops it when
// destroyed. Not thread-safe. No glslang header is included here.
#include "platform/gpu/HlslCompiler.h"
#include "platform/gpu/glslang/HlslReflect.h"
#include "platform/gpu/glslang/HlslScanner.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The largest program text compiled.
inline constexpr u32 kHlslMaxTextBytes = 64u << 20;
// Includes nested deeper are answered not found, so a text that includes itself ends.
inline constexpr u32 kHlslMaxIncludeDepth = 32;
// One preprocessing serves at most this many includes and kHlslMaxTextBytes of them in all: texts
// that include one another twice over would otherwise double at every level.
inline constexpr u32 kHlslMaxIncludes = 1024;
// The name glslang knows the program's own text by, in its messages and #line markers.
inline constexpr std::string_view kHlslMainName = "<program>";

enum class HlslStage : u8 { Vertex, Pixel };

// The stage of a profile name: "vs_" vertex, "ps_" pixel; false for any other.
bool HlslStageOfProfile(std::string_view profile, HlslStage& stage);

// The version token of a profile "vs_M_m" or "ps_M_m" (M and m digits; m also "a" 1, "b" 2,
// "sw" 0xFF): 0xFFFE0000 | M << 8 | m for a vertex profile, 0xFFFF0000 | M << 8 | m for a pixel
// one; false for any other name.
bool HlslProfileToken(std::string_view profile, u32& token);

// The {usage, index} of a semantic string: one of the fourteen vertex-declaration usage names
// ("POSITION" ... "SAMPLE", without regard to case) with an optional decimal index (none = 0,
// at most 255); false for any other string (system values, VPOS, VFACE).
bool HlslSemanticOf(std::string_view semantic, HlslSemantic& out);

// Registers of one set, past which no constant lies.
inline constexpr u32 kHlslMaxRegisters = 1u << 16;

// The constant table and sampler list of a compiled program, from the scanner's declarations and
// what the code uses.
//
// Descriptions are in D3D9 terms. Class: scalar, vector, column-major matrix (the HLSL default
// and the pack_matrix state), row-major matrix (from the declaration's keyword, else its
// pack_matrix, never from glslang's decoration), object for samplers, struct (rows and columns
// 0, members not described). Register set: Bool for constants whose declared type is bool (the
// block holds them as unsigned integers), Int4 for int and uint, Float4 for float, half and
// structs, Sampler for samplers. Elements: the array size, 1 for a non-array.
//
// Register allocation, per register set:
//   - a register count is elements x (columns for a column-major matrix, rows for a row-major
//     one, 1 for a scalar or vector, 16-byte rows for a struct); a sampler takes one register
//     per element;
//   - every used constant with an explicit register of its set's letter (c Float4, i Int4,
//     b Bool, s Sampler) takes that register; two explicit ranges that overlap fail, with a text
//     naming both;
//   - the others, in declaration order, take the lowest free range that fits;
//   - no range passes kHlslMaxRegisters.
// The table lists constants in declaration order; uniform parameters of the entry function (the
// block's members the scanner did not see at global scope) come after, named with a leading
// "$" as D3DX names them. Defaults are the scanner's literal values laid into registers of four
// floats (scalars in x, vectors by component, column-major matrices column by column, row-major
// ones row by row, arrays element after element, the rest 0); none when the scanner recorded
// none. The sampler list has one entry per sampler constant, by register.
bool BuildHlslTables(const std::vector<HlslDeclaration>& declarations,
                     const HlslReflection& reflection, std::vector<HlslConstantDesc>& constants,
                     std::vector<HlslSampler>& samplers, std::string& error);

// The macros in order as "#define name definition" lines, each followed by a blank line (a
// definition ending in a backslash line continuation would otherwise swallow the next line); a
// name defined again is undefined first, so the later definition wins. False, with an error text
// naming it, for a name that is not an identifier.
bool BuildHlslPreamble(std::span<const HlslMacro> macros, std::string& preamble,
                       std::string& error);

struct HlslPreprocessed {
    bool Ok = false;
    // The expanded text with glslang's #line markers.
    std::string Text;
    // glslang's info log, as it gave it.
    std::string Log;
};

// Preprocesses `text` after `preamble` with glslang's HLSL rules for `stage` and `entry`; include
// requests go to `include` (local lookups as kHlslIncludeLocal, angled ones as
// kHlslIncludeSystem; glslang's system retry of a missing quoted name is answered not found).
// Texts whose macros would expand past kHlslMaxExpandedTokens (HlslMacroCost.h), or whose checks
// would walk past kHlslMaxCheckedTokens, are refused, an include of that kind answered not found,
// with a message in the log.
HlslPreprocessed PreprocessHlsl(std::string_view text, std::string_view preamble, HlslStage stage,
                                std::string_view entry, const HlslIncludeCallback& include);

struct HlslParsed {
    bool Ok = false;
    std::string Log;
};

// Parses a rewritten text (glslang's #line markers in it) for `stage` and `entry`.
HlslParsed ParseHlsl(std::string_view text, HlslStage stage, std::string_view entry);

struct HlslSpirv {
    bool Ok = false;
    // glslang's info logs of the parse and link, and the SPIR-V builder's messages, as given.
    std::string Log;
    // Linked, but the entry function is not in the text.
    bool EntryMissing = false;
    std::vector<u32> Words;
};

// Parses and links a rewritten text for `stage` and `entry` with D3D9 compatibility, and makes
// SPIR-V with the optimiser on.
HlslSpirv CompileHlslSpirv(std::string_view text, HlslStage stage, std::string_view entry);

// glslang's info log in the engine's form: "ERROR: name:line: message" becomes
// "(line): error: message" for the program's own text and "name(line): error: message" for an
// included one (likewise "warning"); the parse failure line loses the program's name; the
// closing count of errors is dropped; any other line is kept. Empty lines are dropped.
std::string NormaliseGlslangLog(std::string_view log);

// What the front stages make of a request.
struct HlslFrontEnd {
    bool Ok = false;
    HlslStage Stage = HlslStage::Vertex;
    // The rewritten text glslang parses.
    std::string Text;
    std::vector<HlslDeclaration> Declarations;
    // Normalised messages; warnings possible when Ok.
    std::string Errors;
};

class GlslangHlsl final : public HlslCompiler {
public:
    GlslangHlsl();
    ~GlslangHlsl() override;
    GlslangHlsl(const GlslangHlsl&) = delete;
    GlslangHlsl& operator=(const GlslangHlsl&) = delete;

    // Preamble, preprocessing and scan of a request.
    HlslFrontEnd RunFrontEnd(const HlslCompileRequest& request) const;
    // Every step: a failure answers kHlslFail with the messages; a success the version token and
    // SPIR-V as code tokens, the constant table, the samplers and the semantics. Nothing thrown
    // leaves it: an exception fails the compile with a message naming it.
    HlslCompileResult Compile(const HlslCompileRequest& request) override;

private:
    HlslCompileResult CompileUnguarded(const HlslCompileRequest& request);

    // glslang's process set-up succeeded; every request fails without it.
    bool m_Started = false;
};

} // namespace platform
