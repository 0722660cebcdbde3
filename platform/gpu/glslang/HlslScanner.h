#pragma once
// The declaration scanner of the HLSL back-end: one pass over a (preprocessed) program text that
// gives D3D9 meaning to its global declarations before glslang parses it.
//
// In D3D9 HLSL every non-static global is a uniform, whatever `const` says; glslang takes a
// global `const` as a compile-time constant. The scanner blanks such a `const` out and records
// each global variable (name, type, array size, matrix order, explicit register, literal
// initialiser), since initial values do not survive into the compiled code. Effect-file
// constructs that a one-entry-point compile passes over (technique blocks, texture variables,
// sampler_state initialisers) are blanked out too. Blanking writes spaces over everything but line
// ends, so offsets, lines and columns of the text stay as they were.
#include "platform/Types.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Deeper brace or parenthesis nesting is refused: glslang's parser recurses once per level.
inline constexpr u32 kHlslMaxNesting = 256;
// A longer literal initialiser is refused.
inline constexpr u32 kHlslMaxInitialiserValues = 4096;

enum class HlslMatrixOrder : u8 { Default = 0, RowMajor = 1, ColumnMajor = 2 };

// One global variable declaration that is not static.
struct HlslDeclaration {
    std::string Name;
    // The type as written, qualifiers left out ("float4x4", "matrix<float, 4, 4>", "sampler2D").
    std::string Type;
    // 0 for a variable that is not an array.
    u32 ArraySize = 0;
    // The `row_major`/`column_major` keyword of the declaration, and the `#pragma pack_matrix`
    // in force where it stands.
    HlslMatrixOrder Keyword = HlslMatrixOrder::Default;
    HlslMatrixOrder Pack = HlslMatrixOrder::Default;
    // An explicit register(cN), register(iN), register(bN) or register(sN): its letter and
    // number; 0 without one.
    char RegisterKind = 0;
    u32 Register = 0;
    // A literal initialiser's values in source order (a scalar given for a vector or matrix is
    // repeated for every component); HasDefault is false for any other initialiser.
    bool HasDefault = false;
    std::vector<float> Default;
    // Where the name stands: its offset in the scanned text, and its file and line as the
    // `#line` markers give them.
    u32 Offset = 0;
    std::string File;
    u32 Line = 0;
};

class HlslScanner {
public:
    // Scans `text`, which starts in the file `file` (until a `#line` marker names another);
    // false (with the error text) when it nests too deeply or has an overlong initialiser.
    bool Scan(std::string_view text, std::string_view file = {});

    // The text with the blanked spans written over; as long as the input, with the same lines.
    const std::string& GetText() const { return m_Text; }
    const std::vector<HlslDeclaration>& GetDeclarations() const { return m_Declarations; }
    const std::string& GetError() const { return m_Error; }

    // One token of the scanned text; the scanner keeps their storage from scan to scan.
    struct Token {
        u8 Kind;
        u32 Offset;
        u32 Length;
        // Zero-based line of the text.
        u32 Line;
    };

private:
    std::string m_Text;
    std::vector<HlslDeclaration> m_Declarations;
    std::string m_Error;
    std::vector<Token> m_Tokens;
};

} // namespace platform
