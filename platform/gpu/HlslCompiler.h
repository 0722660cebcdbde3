#pragma once
// The HLSL compiler under the engine's GPU programs: one call compiles a program text for one
// entry point and profile, with the caller's macros and include answers, and gives back the code
// tokens, the messages and what the engine reads of the compiled program (its constant table,
// samplers and input and output semantics). Every type here is a plain value: no compiler's own
// header is included, so the back-ends live apart and tests script one.
//
// One process-wide slot holds the back-end in use. Before start-up installs a real one (and
// after shutdown) it holds the null back-end, which fails every compile.
#include "platform/Types.h"

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Result codes: 0 is success.
inline constexpr u32 kHlslFail = 0x80004005;
// The compile was stopped by one of its limits (time, memory) or by the compiler's own end; the
// messages say which. Trying the text again (another profile, other defines) is no use.
inline constexpr u32 kHlslRefused = 0x80004004;
// The work one program's compile may cost in all, its attempts together.
inline constexpr std::chrono::milliseconds kHlslTimeLimit{10000};
// What an include answer gives for a name it does not serve.
inline constexpr u32 kHlslIncludeNotFound = 0x88760866;

// Include kinds: a quoted name (the program's own folder) and an angled one (the common texts).
inline constexpr u32 kHlslIncludeLocal = 0;
inline constexpr u32 kHlslIncludeSystem = 1;

struct HlslMacro {
    std::string Name;
    std::string Definition;
    bool operator==(const HlslMacro&) const = default;
};

struct HlslIncludeAnswer {
    u32 Result = kHlslIncludeNotFound;
    std::string Bytes;
};

// One compile asks at most this many include requests, found or not, each for a name of at most
// kHlslMaxIncludeNameBytes; it answers any other not found itself.
inline constexpr u32 kHlslMaxIncludeRequests = 2048;
inline constexpr u32 kHlslMaxIncludeNameBytes = 4096;

// Answers one include request (kind, name); called during Compile only.
using HlslIncludeCallback = std::function<HlslIncludeAnswer(u32 type, std::string_view name)>;

struct HlslCompileRequest {
    std::string_view Text;
    // In order: a later definition of a name is the one the text sees.
    std::span<const HlslMacro> Macros;
    // Empty: every include fails.
    HlslIncludeCallback Include;
    std::string_view Entry;
    std::string_view Profile;
    u32 Flags = 0;
    // The work this compile may still cost; none left refuses it.
    std::chrono::milliseconds TimeLimit = kHlslTimeLimit;
};

enum class HlslRegisterSet : u8 { Bool = 0, Int4 = 1, Float4 = 2, Sampler = 3 };

enum class HlslClass : u8 {
    Scalar = 0,
    Vector = 1,
    MatrixRows = 2,
    MatrixColumns = 3,
    Object = 4,
    Struct = 5,
};

enum class HlslType : u8 {
    Void = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    String = 4,
    Texture = 5,
    Texture1D = 6,
    Texture2D = 7,
    Texture3D = 8,
    TextureCube = 9,
    Sampler = 10,
    Sampler1D = 11,
    Sampler2D = 12,
    Sampler3D = 13,
    SamplerCube = 14,
};

// One constant of a compiled program.
struct HlslConstantDesc {
    std::string Name;
    HlslRegisterSet RegisterSet = HlslRegisterSet::Float4;
    u32 RegisterIndex = 0;
    u32 RegisterCount = 0;
    HlslClass Class = HlslClass::Scalar;
    HlslType Type = HlslType::Float;
    u32 Rows = 0;
    u32 Columns = 0;
    u32 Elements = 0;
    // Empty, or four floats per register.
    std::vector<float> DefaultValue;
};

// The constants of a compiled program, read-only once made; shared by the result and whoever
// keeps it.
class HlslConstantTable {
public:
    HlslConstantTable() = default;
    explicit HlslConstantTable(std::vector<HlslConstantDesc> constants)
        : m_Constants(std::move(constants)) {}

    u32 GetCount() const { return u32(m_Constants.size()); }
    // Null past the count.
    const HlslConstantDesc* GetConstant(u32 index) const {
        return index < m_Constants.size() ? &m_Constants[index] : nullptr;
    }
    // The first constant of that name, or null.
    const HlslConstantDesc* FindByName(std::string_view name) const;

private:
    std::vector<HlslConstantDesc> m_Constants;
};

struct HlslSampler {
    std::string Name;
    u32 Register = 0;
};

// A {usage, index} pair of the vertex-declaration usages (0 POSITION ... 13 SAMPLE).
struct HlslSemantic {
    u8 Usage = 0;
    u8 Index = 0;
};

struct HlslCompileResult {
    u32 Code = kHlslFail;
    std::vector<u32> Tokens;
    // Messages; may hold warnings on success.
    std::string Errors;
    std::shared_ptr<const HlslConstantTable> Constants;
    std::vector<HlslSampler> Samplers;
    std::vector<HlslSemantic> Inputs;
    std::vector<HlslSemantic> Outputs;
    // The work the compile cost (processor time of the compiler).
    std::chrono::milliseconds TimeUsed{0};
};

class HlslCompiler {
public:
    virtual ~HlslCompiler() = default;
    virtual HlslCompileResult Compile(const HlslCompileRequest& request) = 0;
};

// The back-end in the slot.
HlslCompiler& GetHlslCompiler();
// Puts a back-end in the slot (null: the null back-end) and answers the one it replaces. The
// caller keeps ownership; a back-end stays alive while it is in the slot.
HlslCompiler* SetHlslCompiler(HlslCompiler* compiler);
// The back-end that fails every compile with kHlslFail and "no HLSL compiler is installed".
HlslCompiler& NullHlslCompiler();

} // namespace platform
