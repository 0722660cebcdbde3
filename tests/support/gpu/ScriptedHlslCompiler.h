#pragma once
// A scripted HLSL back-end: per profile, the answers to give in turn (a compiled program or a
// failure, with the work it cost), and the include requests to make before answering; every
// request and every include answer is recorded. A request with no time left is refused, as the
// interface asks. Installed in the slot while it lives.
#include "platform/gpu/HlslCompiler.h"

#include <map>
#include <string>
#include <vector>

struct SScriptedHlslAnswer {
    u32 Code = 0;
    std::string Errors;
    // Success answers need tokens and a table: the first token carries the version.
    std::vector<u32> Tokens{0xFFFE0200};
    std::vector<platform::HlslConstantDesc> Constants;
    std::vector<platform::HlslSampler> Samplers;
    std::vector<platform::HlslSemantic> Inputs;
    std::vector<platform::HlslSemantic> Outputs;
    // Asked of the request's include callback, in order, before answering.
    std::vector<std::pair<u32, std::string>> Includes;
    std::chrono::milliseconds TimeUsed{0};

    static SScriptedHlslAnswer Failure(std::string errors, u32 code = platform::kHlslFail);
};

struct SScriptedHlslInclude {
    u32 Type = 0;
    std::string Name;
    u32 Result = 0;
    std::string Bytes;
};

struct SScriptedHlslRequest {
    std::string Text;
    std::vector<platform::HlslMacro> Macros;
    std::string Entry;
    std::string Profile;
    u32 Flags = 0;
    std::chrono::milliseconds TimeLimit{0};
    std::vector<SScriptedHlslInclude> Includes;

    // The definition of the last macro of that name, or "<none>".
    std::string Macro(const std::string& name) const;
};

class CScriptedHlslCompiler final : public platform::HlslCompiler {
public:
    CScriptedHlslCompiler();
    ~CScriptedHlslCompiler() override;
    CScriptedHlslCompiler(const CScriptedHlslCompiler&) = delete;
    CScriptedHlslCompiler& operator=(const CScriptedHlslCompiler&) = delete;

    // Appends an answer for the profile: answers are given in turn, the last one repeating.
    void Script(const std::string& profile, SScriptedHlslAnswer answer);
    // The answer for profiles without a script.
    SScriptedHlslAnswer m_Default = SScriptedHlslAnswer::Failure("no answer scripted");

    platform::HlslCompileResult Compile(const platform::HlslCompileRequest& request) override;

    // The profiles asked, in order.
    std::vector<std::string> Profiles() const;

    std::vector<SScriptedHlslRequest> m_Requests;

private:
    struct SQueue {
        std::vector<SScriptedHlslAnswer> Answers;
        size_t Next = 0;
    };
    std::map<std::string, SQueue> m_Scripts;
    platform::HlslCompiler* m_Previous = nullptr;
};
