/*
 * Keeps the process-wide back-end slot, which starts at a null back-end that fails every compile.
 * SetHlslCompiler maps null back to it, so GetHlslCompiler never dereferences null.
 */
#include "platform/gpu/HlslCompiler.h"

namespace platform {

namespace {

class NullCompiler final : public HlslCompiler {
public:
    HlslCompileResult Compile(const HlslCompileRequest&) override {
        HlslCompileResult result;
        result.Code = kHlslFail;
        result.Errors = "no HLSL compiler is installed";
        return result;
    }
};

constinit NullCompiler s_Null;
// Constant initialization sets the slot before any dynamic initializer could call GetHlslCompiler.
constinit HlslCompiler* s_Compiler = &s_Null;

} // namespace

const HlslConstantDesc* HlslConstantTable::FindByName(std::string_view name) const {
    // A linear scan, so with duplicate names the earliest entry wins.
    for (const HlslConstantDesc& constant : m_Constants)
        if (constant.Name == name)
            return &constant;
    return nullptr;
}

HlslCompiler& GetHlslCompiler() {
    return *s_Compiler;
}

HlslCompiler* SetHlslCompiler(HlslCompiler* compiler) {
    HlslCompiler* const old = s_Compiler;
    s_Compiler = compiler ? compiler : &s_Null;
    return old;
}

HlslCompiler& NullHlslCompiler() {
    return s_Null;
}

} // namespace platform
