#pragma once
// What the HLSL compilation of a program (CPlugFileGPU::CompileHlsl) works with: the profiles
// it tries, the hooks a host may install around it, the two common include texts every program
// may include by an angled name, and the include handler that serves the compiler.
#include "plug/gpu/PlugFileGPU.h"

#include <string_view>
#include <vector>

class CPlugFileText;

struct SGpuProfile {
    const char* Name;
    u32 VersionId;
};

// Profiles in rising order; the compiler tries them from the last down.
struct GpuProfileTable {
    const SGpuProfile* Profiles;
    u32 Count;
};
extern const GpuProfileTable g_GpuVertexProfiles;
extern const GpuProfileTable g_GpuPixelProfiles;

// Host hooks around a compilation; all empty in this system. Each is called with the context.
struct GpuCompileHooks {
    void* Context = nullptr;
    // Called first; 0 ends the compilation with result 0 and no message. May set the flags and
    // put macros in the list, which come before the program's own.
    i32 (*PreCompile)(void* context, CPlugFileGPU* program, u32* flags,
                      std::vector<platform::HlslMacro>* macros) = nullptr;
    // Asked before each profile (its version id); 0 skips the profile.
    i32 (*ProfileSupported)(void* context, u32 versionId) = nullptr;
    // Called after a successful compilation and analysis.
    void (*PostCompile)(void* context, CPlugFileGPU* program) = nullptr;
};
extern GpuCompileHooks g_GpuCompileHooks;

// One call compiles at most this many times; real programs need a handful.
inline constexpr u32 kGpuMaxCompileAttempts = 64;
// The largest local include served.
inline constexpr u32 kGpuMaxIncludeBytes = 16u << 20;
// The most bytes of local includes one compilation attempt reads in all: as much as the back-end
// takes of included texts, so a text that asks for large files again and again is not served
// gigabytes that would be refused anyway.
inline constexpr u32 kGpuMaxIncludedBytes = 64u << 20;
// The program lines a failure report repeats after its messages take at most the program's size
// and this much more in all.
inline constexpr u32 kGpuReportLinesSlack = 64u << 10;
// The resources of the common include texts.
inline constexpr u32 kGpuCommonVertexTextResource = 33;
inline constexpr u32 kGpuCommonPixelTextResource = 34;

// The common include texts, or null while not loaded.
CPlugFileText* CommonVertexText();
CPlugFileText* CommonPixelText();
// Loads the common texts whose slots are empty (each held by one reference); a text that fails
// to load is tried again on the next call.
void LoadCommonHlslTexts();
// Releases both; the name pool's destruction does it at shutdown.
void ReleaseCommonHlslTexts();

// Serves the compiler's include requests for one program. Local names are looked up only below
// the program's folder (found ones recorded in its included files, missing ones in its missing
// includes); the angled names "common.vhlsl.txt" and "common.phlsl.txt" (any case) give the
// common texts.
class GpuIncludeHandler {
public:
    explicit GpuIncludeHandler(CPlugFileGPU& program) : m_Program(program) {}
    platform::HlslIncludeAnswer Open(u32 type, std::string_view name);
    // A new compilation attempt: kGpuMaxIncludedBytes may be read again.
    void NewAttempt() { m_BytesRead = 0; }

private:
    platform::HlslIncludeAnswer OpenLocal(std::string_view name);

    CPlugFileGPU& m_Program;
    u32 m_BytesRead = 0;
};
