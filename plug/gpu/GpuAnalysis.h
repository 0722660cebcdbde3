#pragma once
// The analysis of a compiled HLSL program (CPlugFileGPU::AnalyseCode): its samplers with their
// registers, its constants bound to the engine's LoadId rows ("Zun" + row name + usage suffix)
// or registered as material-tunable LoadFx constants with default values, and its semantic
// masks. Problems become messages; they never fail the compilation.
#include "plug/gpu/PlugFileGPU.h"

#include <string>
#include <string_view>
#include <vector>

// Limits of what the analysis accepts from a compiler: a LoadFx constant of more registers,
// and sampler constants reaching past this register, are refused with a message.
inline constexpr u32 kGpuMaxLoadFxRegisters = 8192;
inline constexpr u32 kGpuMaxSamplerRegister = 4096;

// The highest texture-coordinate set a vertex input mask reads, + 1; 0 when none.
u32 GpuTexCoordSetCount(u32 inputMask);
// The conversion a LoadFx name's prefix sets ("Rgba" or "Rgb" 3, "Alpha" 4, "In01" 1, "Inv" 2,
// tested in that order); the prefix is removed from name. 0, name unchanged, without one.
u32 StripLoadFxPrefix(std::string_view& name);

// The row a name after "Zun" binds: the first row whose name begins the text and is followed by
// a digit, "_" or the end, and whose suffix is empty, all digits (the usage), or, for rows named
// "Sampler...", "_" or "_Map" and a sampler's name (the usage is its register).
struct SGpuLoadIdMatch {
    u32 Row = 0;
    // Capped at 0xFFFFFFFF.
    u32 Usage = 0;
    // A sampler suffix whose sampler is not in the list: its name.
    bool UnknownSampler = false;
    std::string SamplerName;
};
bool MatchLoadId(std::string_view rest, const std::vector<GpuSamplerEntry>& samplers,
                 SGpuLoadIdMatch& out);

// The samplers the compiler reports, looked up in the table: names without "$" and "Map", one
// entry per register (name + j, a trailing "s" dropped, for a constant of several registers),
// kinds 1D, 2D, 3D, cube (2D for the rest). Not sorted.
void CollectShaderSamplers(const platform::HlslCompileResult& compiled,
                           const platform::HlslConstantTable& table,
                           std::vector<GpuSamplerEntry>& samplers, std::string& messages);

// Binds one non-sampler constant to its LoadId row, or registers it as a LoadFx constant; the
// messages get what is wrong with it.
void BindShaderConstant(const platform::HlslConstantDesc& constant, std::string& messages,
                        GpuProgramResult& bindings);
