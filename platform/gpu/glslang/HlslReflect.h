#pragma once
// What a compiled program's SPIR-V says its code uses, read through SPIRV-Cross's C interface on
// the active variables only: the members of the global uniform block that the code reads, the
// combined samplers it samples, and the stage inputs and outputs of the entry point with their
// semantic strings. The conventions of glslang's HLSL output (the block's name, the semantic
// decoration) are kept here and nowhere else.
#include "platform/Types.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The uniform block glslang gathers an HLSL program's global uniforms into.
inline constexpr std::string_view kHlslGlobalBlock = "$Global";

enum class HlslBaseType : u8 { Float, Int, UInt, Bool, Struct, Other };

// One member of the global block that the code uses.
struct HlslReflectedConstant {
    std::string Name;
    HlslBaseType BaseType = HlslBaseType::Float;
    // SPIR-V's shape: components of a vector (or of one matrix column) and matrix columns (1 for
    // a scalar or a vector). An HLSL floatRxC is R columns of C-vectors here.
    u32 VectorSize = 1;
    u32 Columns = 1;
    // The product of the array's dimensions; 0 for a member that is not an array.
    u32 ArraySize = 0;
    // The RowMajor decoration as glslang writes it (the reverse of the HLSL words, and deaf to
    // some pack_matrix orders): reported, never trusted for the matrix order.
    bool RowMajorDecoration = false;
    // Declared bytes of the member, all elements.
    u32 Size = 0;
};

// One sampler the code samples: its SPIR-V image dimension (0 1D, 1 2D, 2 3D, 3 cube, anything
// else as 2D) and array size (0 for a single sampler).
struct HlslReflectedSampler {
    std::string Name;
    u32 Dimension = 1;
    u32 ArraySize = 0;
};

// One stage input or output of the entry point; Semantic is empty when it carries none.
struct HlslStageVariable {
    std::string Name;
    u32 Location = 0;
    std::string Semantic;
};

struct HlslReflection {
    // In the order of the block's members.
    std::vector<HlslReflectedConstant> Constants;
    std::vector<HlslReflectedSampler> Samplers;
    std::vector<HlslStageVariable> Inputs;
    std::vector<HlslStageVariable> Outputs;
};

// Reflects a SPIR-V module; false with an error text when SPIRV-Cross refuses it.
bool ReflectHlslSpirv(std::span<const u32> words, HlslReflection& out, std::string& error);

} // namespace platform
