// Fuzzes the engine's HLSL compile whole, as the engine runs it: in the helper program
// (preamble, preprocessing with include answers asked for over the channel, the scanner,
// glslang's parse and link, SPIR-V, reflection, register allocation and descriptions) under the
// helper's limits, the result read back here. A text that crashes glslang or passes a limit is
// refused; nothing of it may reach this process.
//
// The input is split at NUL bytes: the first part holds macros, "name=definition" each, split at
// byte 1; the second is the program text; each further part is an include answer, its name on
// the first line and its bytes after it. A text that mentions "psMain" is compiled as a pixel
// program for that entry, any other as a vertex program for "vsMain".
//
// Checks: a failure or refusal has messages and neither code nor table; a success starts with the
// profile's version token and the SPIR-V magic number, every constant's registers lie inside its
// set and no two ranges of a set overlap, every sampler is a constant of the Sampler set at its
// register, and every semantic is one of the fourteen usages.
#include "FuzzCheck.h"
#include "platform/gpu/HlslHelperCompiler.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace platform;

// Registers of one set, past which no constant lies (the back-end's bound).
constexpr u32 kMaxRegisters = 1u << 16;

std::vector<std::string_view> Split(std::string_view input, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = input.find(separator);
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        input.remove_prefix(at + 1);
    }
}

void CheckSuccess(const HlslCompileResult& result, bool pixel) {
    FUZZ_CHECK(result.Tokens.size() >= 6 && result.Constants);
    FUZZ_CHECK(result.Tokens[0] == (pixel ? 0xFFFF0300u : 0xFFFE0300u));
    FUZZ_CHECK(result.Tokens[1] == 0x07230203u);
    const HlslConstantTable& table = *result.Constants;
    for (u32 i = 0; i < table.GetCount(); ++i) {
        const HlslConstantDesc& a = *table.GetConstant(i);
        FUZZ_CHECK(!a.Name.empty() && u32(a.RegisterSet) <= 3);
        FUZZ_CHECK(a.RegisterCount >= 1 && a.RegisterIndex < kMaxRegisters &&
                   a.RegisterCount <= kMaxRegisters - a.RegisterIndex);
        FUZZ_CHECK(a.Elements >= 1);
        FUZZ_CHECK(a.DefaultValue.empty() || a.DefaultValue.size() == size_t(a.RegisterCount) * 4);
        for (u32 j = i + 1; j < table.GetCount(); ++j) {
            const HlslConstantDesc& b = *table.GetConstant(j);
            FUZZ_CHECK(a.RegisterSet != b.RegisterSet ||
                       a.RegisterIndex + a.RegisterCount <= b.RegisterIndex ||
                       b.RegisterIndex + b.RegisterCount <= a.RegisterIndex);
        }
    }
    u32 samplerConstants = 0;
    for (u32 i = 0; i < table.GetCount(); ++i)
        samplerConstants += table.GetConstant(i)->RegisterSet == HlslRegisterSet::Sampler ? 1 : 0;
    FUZZ_CHECK(result.Samplers.size() == samplerConstants);
    for (const HlslSampler& sampler : result.Samplers) {
        const HlslConstantDesc* constant = table.FindByName(sampler.Name);
        FUZZ_CHECK(constant && constant->RegisterSet == HlslRegisterSet::Sampler &&
                   constant->RegisterIndex == sampler.Register);
    }
    for (const auto* semantics : {&result.Inputs, &result.Outputs})
        for (const HlslSemantic& semantic : *semantics)
            FUZZ_CHECK(semantic.Usage <= 13);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    const std::vector<std::string_view> parts =
        Split(std::string_view(reinterpret_cast<const char*>(data), size), '\0');

    std::vector<HlslMacro> macros;
    for (std::string_view line : Split(parts[0], '\x01')) {
        if (line.empty())
            continue;
        const size_t equals = line.find('=');
        macros.push_back({std::string(line.substr(0, equals)),
                          equals == std::string_view::npos ? std::string()
                                                           : std::string(line.substr(equals + 1))});
    }
    const std::string_view text = parts.size() > 1 ? parts[1] : std::string_view();
    const bool pixel = text.find("psMain") != std::string_view::npos;
    const auto include = [&parts](u32, std::string_view name) {
        HlslIncludeAnswer answer;
        for (size_t i = 2; i < parts.size(); ++i) {
            const size_t end = parts[i].find('\n');
            if (parts[i].substr(0, end) == name && end != std::string_view::npos) {
                answer.Result = 0;
                answer.Bytes.assign(parts[i].substr(end + 1));
                break;
            }
        }
        return answer;
    };
    HlslCompileRequest request;
    request.Text = text;
    request.Macros = macros;
    request.Include = include;
    request.Entry = pixel ? "psMain" : "vsMain";
    request.Profile = pixel ? "ps_3_0" : "vs_3_0";
    const HlslCompileResult result = HlslHelperCompiler::Shared().Compile(request);
    if (result.Code != 0) {
        FUZZ_CHECK((result.Code == kHlslFail || result.Code == kHlslRefused) &&
                   !result.Errors.empty());
        FUZZ_CHECK(result.Tokens.empty() && !result.Constants && result.Samplers.empty());
        return 0;
    }
    CheckSuccess(result, pixel);
    return 0;
}
