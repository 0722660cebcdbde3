/*
 * Records and answers HLSL compile requests for tests. The constructor installs the object as the
 * platform compiler and the destructor puts back the one it replaced, so nested instances must end
 * in reverse order. Script queues answers per profile. Compile copies each request into
 * m_Requests, takes the profile's next answer or m_Default, makes that answer's include requests
 * through the request's callback, and then builds the result.
 */
#include "tests/support/gpu/ScriptedHlslCompiler.h"

SScriptedHlslAnswer SScriptedHlslAnswer::Failure(std::string errors, u32 code) {
    SScriptedHlslAnswer answer;
    answer.Code = code;
    answer.Errors = std::move(errors);
    // The default answer starts with one version token; clearing it means a failure carries no
    // program.
    answer.Tokens.clear();
    return answer;
}

std::string SScriptedHlslRequest::Macro(const std::string& name) const {
    std::string value = "<none>";
    // Every macro is checked, so a later definition of the same name wins over an earlier one.
    for (const platform::HlslMacro& macro : Macros)
        if (macro.Name == name)
            value = macro.Definition;
    return value;
}

// Keeps what SetHlslCompiler returns when installing this object, so the destructor can install
// that back.
CScriptedHlslCompiler::CScriptedHlslCompiler() : m_Previous(platform::SetHlslCompiler(this)) {}

CScriptedHlslCompiler::~CScriptedHlslCompiler() {
    platform::SetHlslCompiler(m_Previous);
}

void CScriptedHlslCompiler::Script(const std::string& profile, SScriptedHlslAnswer answer) {
    m_Scripts[profile].Answers.push_back(std::move(answer));
}

std::vector<std::string> CScriptedHlslCompiler::Profiles() const {
    std::vector<std::string> profiles;
    for (const SScriptedHlslRequest& request : m_Requests)
        profiles.push_back(request.Profile);
    return profiles;
}

platform::HlslCompileResult
CScriptedHlslCompiler::Compile(const platform::HlslCompileRequest& request) {
    SScriptedHlslRequest record;
    record.Text.assign(request.Text);
    record.Macros.assign(request.Macros.begin(), request.Macros.end());
    record.Entry.assign(request.Entry);
    record.Profile.assign(request.Profile);
    record.Flags = request.Flags;
    record.TimeLimit = request.TimeLimit;
    // A request with no time is recorded without includes and refused before any script is looked
    // at, so it uses up no queued answer.
    if (request.TimeLimit.count() <= 0) {
        m_Requests.push_back(std::move(record));
        platform::HlslCompileResult refused;
        refused.Code = platform::kHlslRefused;
        refused.Errors = "error: no time left";
        return refused;
    }

    const SScriptedHlslAnswer* answer = &m_Default;
    const auto found = m_Scripts.find(record.Profile);
    if (found != m_Scripts.end() && !found->second.Answers.empty()) {
        SQueue& queue = found->second;
        // Next keeps growing while the index stays capped at the last answer. With answers A and
        // B, three calls get A, B, B.
        answer = &queue.Answers[std::min(queue.Next, queue.Answers.size() - 1)];
        ++queue.Next;
    }
    // With no include callback, each include is recorded as not found with no bytes.
    for (const auto& [type, name] : answer->Includes) {
        SScriptedHlslInclude include{type, name, platform::kHlslIncludeNotFound, {}};
        if (request.Include) {
            platform::HlslIncludeAnswer got = request.Include(type, name);
            include.Result = got.Result;
            include.Bytes = std::move(got.Bytes);
        }
        record.Includes.push_back(std::move(include));
    }
    m_Requests.push_back(std::move(record));

    platform::HlslCompileResult result;
    result.Code = answer->Code;
    result.Errors = answer->Errors;
    result.TimeUsed = answer->TimeUsed;
    // The program parts are copied only for code 0; a failure returns just its code, errors and
    // time used.
    if (answer->Code == 0) {
        result.Tokens = answer->Tokens;
        result.Constants = std::make_shared<const platform::HlslConstantTable>(answer->Constants);
        result.Samplers = answer->Samplers;
        result.Inputs = answer->Inputs;
        result.Outputs = answer->Outputs;
    }
    return result;
}
