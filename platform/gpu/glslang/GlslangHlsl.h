#pragma once
// The HLSL compiler back-end over glslang's HLSL front end. Its front stages are separate
// functions, so that each can be tried alone and the exact text glslang is given can be handed
// to the command-line tools:
//   1. the preamble: the request's macros as #define lines;
//   2. preprocessing with glslang, includes answered by the request's callback;
//   3. the declaration scanner (HlslScanner.h), which gives the text its D3D9 meaning;
//   4. the parse of the rewritten text, whose messages the normaliser puts in the "(line)" form
//      the engine's failure report reads.
//
// glslang keeps process-wide state: the back-end starts it when created and stops it when
// destroyed. Not thread-safe, as the engine compiles on its one thread. No glslang header is
// included here.
#include "platform/gpu/HlslCompiler.h"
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
HlslPreprocessed PreprocessHlsl(std::string_view text, std::string_view preamble, HlslStage stage,
                                std::string_view entry, const HlslIncludeCallback& include);

struct HlslParsed {
    bool Ok = false;
    std::string Log;
};

// Parses a rewritten text (glslang's #line markers in it) for `stage` and `entry`.
HlslParsed ParseHlsl(std::string_view text, HlslStage stage, std::string_view entry);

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
    // The front stages and the parse of their text. Code generation and reflection are not
    // built yet: a text that parses still fails, with its warnings and a line saying so.
    HlslCompileResult Compile(const HlslCompileRequest& request) override;
};

} // namespace platform
