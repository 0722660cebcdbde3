#include "platform/gpu/glslang/GlslangHlsl.h"

#include <charconv>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <memory>

namespace platform {

namespace {

constexpr EShMessages kMessages =
    EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslDX9Compatible);

const std::string kMainName(kHlslMainName);

bool IsIdentifier(std::string_view name) {
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

EShLanguage Language(HlslStage stage) {
    return stage == HlslStage::Vertex ? EShLangVertex : EShLangFragment;
}

// A shader set up for the engine's HLSL: DX9 compatibility, the entry point, one text. glslang
// keeps pointers to the text's arrays, so they live as long as the shader.
class Shader {
public:
    Shader(HlslStage stage, std::string_view entry, std::string_view text)
        : m_Shader(Language(stage)), m_Entry(entry), m_String(text.data()),
          m_Length(int(text.size())), m_Name(kMainName.c_str()) {
        m_Shader.setStringsWithLengthsAndNames(&m_String, &m_Length, &m_Name, 1);
        m_Shader.setEntryPoint(m_Entry.c_str());
        m_Shader.setEnvInput(glslang::EShSourceHlsl, Language(stage), glslang::EShClientVulkan,
                             100);
        m_Shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        m_Shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        m_Shader.setEnvTargetHlslFunctionality1();
    }
    glslang::TShader& Get() { return m_Shader; }

private:
    glslang::TShader m_Shader;
    std::string m_Entry;
    const char* m_String;
    int m_Length;
    const char* m_Name;
};

// The line (from 1) of the first backslash line continuation outside a directive and outside a
// line comment, or 0. glslang 12's preprocessor loses count of its output lines when such a
// continuation follows a macro expansion and throws out of its output writer at a later
// directive; code has no use for continuations (the engine's macro bodies continue lines inside
// their #define), so texts of that shape are refused before glslang sees them.
u32 ContinuedCodeLine(std::string_view text) {
    u32 line = 1;
    bool lineStart = true;
    bool directive = false;
    bool comment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            directive = false;
            comment = false;
            continue;
        }
        if (c == '\\') {
            size_t next = i + 1;
            if (next < text.size() && text[next] == '\r')
                ++next;
            if (next < text.size() && text[next] == '\n') {
                if (!directive && !comment)
                    return line;
                // The logical line goes on: a directive stays one, a comment ends here.
                ++line;
                comment = false;
                i = next;
                continue;
            }
        }
        if (lineStart && c != ' ' && c != '\t' && c != '\r') {
            lineStart = false;
            directive = c == '#';
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/')
            comment = true;
    }
    return 0;
}

std::string ContinuedCodeMessage(std::string_view name, u32 line) {
    return "ERROR: " + std::string(name) + ":" + std::to_string(line) +
           ": a line continued outside a directive is not accepted\n";
}

// Serves glslang's include lookups from the request's callback. The answer's bytes are copied
// into a block glslang holds until it releases the include.
class IncludeAdapter final : public glslang::TShader::Includer {
public:
    explicit IncludeAdapter(const HlslIncludeCallback& callback) : m_Callback(callback) {}

    // Messages of our own about refused answers, in glslang's form.
    const std::string& GetLog() const { return m_Log; }

    IncludeResult* includeLocal(const char* name, const char*, size_t depth) override {
        IncludeResult* const result = Ask(kHlslIncludeLocal, name, depth);
        m_MissedLocal = result ? std::string() : std::string(name);
        m_HasMissedLocal = !result;
        return result;
    }

    IncludeResult* includeSystem(const char* name, const char*, size_t depth) override {
        // glslang retries a quoted name that the local lookup missed as an angled one; the
        // engine's quoted names are looked up locally only, so a common text never stands in.
        if (m_HasMissedLocal && m_MissedLocal == name) {
            m_HasMissedLocal = false;
            return nullptr;
        }
        m_HasMissedLocal = false;
        return Ask(kHlslIncludeSystem, name, depth);
    }

    void releaseInclude(IncludeResult* result) override {
        if (!result)
            return;
        delete static_cast<std::string*>(result->userData);
        delete result;
    }

private:
    IncludeResult* Ask(u32 type, const char* name, size_t depth) {
        if (!m_Callback || depth > kHlslMaxIncludeDepth || m_Served >= kHlslMaxIncludes)
            return nullptr;
        HlslIncludeAnswer answer = m_Callback(type, name);
        if (answer.Result != 0 || answer.Bytes.size() > kHlslMaxTextBytes - m_Bytes)
            return nullptr;
        if (const u32 line = ContinuedCodeLine(answer.Bytes)) {
            m_Log += ContinuedCodeMessage(name, line);
            return nullptr;
        }
        ++m_Served;
        m_Bytes += answer.Bytes.size();
        auto bytes = std::make_unique<std::string>(std::move(answer.Bytes));
        auto* result = new IncludeResult(name, bytes->data(), bytes->size(), bytes.get());
        bytes.release();
        return result;
    }

    const HlslIncludeCallback& m_Callback;
    std::string m_MissedLocal;
    bool m_HasMissedLocal = false;
    u32 m_Served = 0;
    size_t m_Bytes = 0;
    std::string m_Log;
};

// "name:line: message" split at the first ":digits: " (digits possibly after a minus).
bool SplitLocation(std::string_view rest, std::string_view& name, std::string_view& line,
                   std::string_view& message) {
    for (size_t colon = rest.find(':'); colon != std::string_view::npos;
         colon = rest.find(':', colon + 1)) {
        // glslang can give a negative line to a directive that sets a bad one.
        const size_t digits =
            colon + 1 < rest.size() && rest[colon + 1] == '-' ? colon + 2 : colon + 1;
        size_t i = digits;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
            ++i;
        if (i > digits && i + 1 < rest.size() && rest[i] == ':' && rest[i + 1] == ' ') {
            name = rest.substr(0, colon);
            line = rest.substr(colon + 1, i - colon - 1);
            message = rest.substr(i + 2);
            return true;
        }
    }
    return false;
}

// glslang's closing line: "ERROR: <n> compilation errors.  No code generated."
bool IsErrorCount(std::string_view line) {
    constexpr std::string_view kHead = "ERROR: ";
    constexpr std::string_view kTail = " compilation errors.  No code generated.";
    if (line.size() <= kHead.size() + kTail.size() || line.substr(0, kHead.size()) != kHead ||
        line.substr(line.size() - kTail.size()) != kTail)
        return false;
    const std::string_view count =
        line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
    for (char c : count)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string NormaliseLine(std::string_view line) {
    for (const auto& [head, kind] :
         {std::pair<std::string_view, std::string_view>{"ERROR: ", "error"},
          {"WARNING: ", "warning"}}) {
        if (line.substr(0, head.size()) != head)
            continue;
        std::string_view name, number, message;
        if (!SplitLocation(line.substr(head.size()), name, number, message))
            break;
        std::string out(name == kHlslMainName ? std::string_view() : name);
        out.append("(").append(number).append("): ").append(kind).append(": ").append(message);
        return out;
    }
    // The parse failure line: "<name>(<line>): error at column <c>, HLSL parsing failed."
    if (line.size() > kHlslMainName.size() &&
        line.substr(0, kHlslMainName.size()) == kHlslMainName && line[kHlslMainName.size()] == '(')
        return std::string(line.substr(kHlslMainName.size()));
    return std::string(line);
}

} // namespace

bool HlslStageOfProfile(std::string_view profile, HlslStage& stage) {
    if (profile.substr(0, 3) == "vs_")
        stage = HlslStage::Vertex;
    else if (profile.substr(0, 3) == "ps_")
        stage = HlslStage::Pixel;
    else
        return false;
    return true;
}

bool BuildHlslPreamble(std::span<const HlslMacro> macros, std::string& preamble,
                       std::string& error) {
    preamble.clear();
    error.clear();
    std::vector<std::string_view> defined;
    for (const HlslMacro& macro : macros) {
        if (!IsIdentifier(macro.Name)) {
            error = "the macro name \"" + macro.Name + "\" is not an identifier";
            preamble.clear();
            return false;
        }
        bool again = false;
        for (std::string_view name : defined)
            again = again || name == macro.Name;
        if (again)
            preamble.append("#undef ").append(macro.Name).append("\n");
        else
            defined.push_back(macro.Name);
        preamble.append("#define ").append(macro.Name).append(" ").append(macro.Definition);
        preamble.append("\n\n");
    }
    return true;
}

HlslPreprocessed PreprocessHlsl(std::string_view text, std::string_view preamble, HlslStage stage,
                                std::string_view entry, const HlslIncludeCallback& include) {
    HlslPreprocessed out;
    if (text.size() > kHlslMaxTextBytes || preamble.size() > kHlslMaxTextBytes) {
        out.Log = "ERROR: the program text is longer than " + std::to_string(kHlslMaxTextBytes) +
                  " bytes\n";
        return out;
    }
    if (const u32 line = ContinuedCodeLine(text)) {
        out.Log = ContinuedCodeMessage(kHlslMainName, line);
        return out;
    }
    if (const u32 line = ContinuedCodeLine(preamble)) {
        out.Log = ContinuedCodeMessage("macro definitions", line);
        return out;
    }
    Shader shader(stage, entry, text);
    const std::string preambleText(preamble);
    shader.Get().setPreamble(preambleText.c_str());
    IncludeAdapter includer(include);
    out.Ok = shader.Get().preprocess(GetDefaultResources(), 100, ENoProfile, false, false,
                                     kMessages, &out.Text, includer);
    out.Log = includer.GetLog() + shader.Get().getInfoLog();
    return out;
}

HlslParsed ParseHlsl(std::string_view text, HlslStage stage, std::string_view entry) {
    HlslParsed out;
    if (text.size() > kHlslMaxTextBytes) {
        out.Log = "ERROR: the program text is longer than " + std::to_string(kHlslMaxTextBytes) +
                  " bytes\n";
        return out;
    }
    Shader shader(stage, entry, text);
    glslang::TShader::ForbidIncluder includer;
    out.Ok = shader.Get().parse(GetDefaultResources(), 100, false, kMessages, includer);
    out.Log = shader.Get().getInfoLog();
    return out;
}

std::string NormaliseGlslangLog(std::string_view log) {
    std::string out;
    while (!log.empty()) {
        const size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || IsErrorCount(line))
            continue;
        out.append(NormaliseLine(line)).append("\n");
    }
    return out;
}

GlslangHlsl::GlslangHlsl() {
    glslang::InitializeProcess();
}

GlslangHlsl::~GlslangHlsl() {
    glslang::FinalizeProcess();
}

HlslFrontEnd GlslangHlsl::RunFrontEnd(const HlslCompileRequest& request) const {
    HlslFrontEnd out;
    if (!HlslStageOfProfile(request.Profile, out.Stage)) {
        out.Errors = "unknown profile \"" + std::string(request.Profile) + "\"\n";
        return out;
    }
    if (request.Text.size() > kHlslMaxTextBytes) {
        out.Errors =
            "the program text is longer than " + std::to_string(kHlslMaxTextBytes) + " bytes\n";
        return out;
    }
    std::string preamble, error;
    if (!BuildHlslPreamble(request.Macros, preamble, error)) {
        out.Errors = error + "\n";
        return out;
    }
    // Bad nesting is refused before glslang's recursive parser sees the text.
    HlslScanner scanner;
    if (!scanner.Scan(request.Text)) {
        out.Errors = scanner.GetError() + "\n";
        return out;
    }
    const HlslPreprocessed preprocessed =
        PreprocessHlsl(request.Text, preamble, out.Stage, request.Entry, request.Include);
    out.Errors = NormaliseGlslangLog(preprocessed.Log);
    if (!preprocessed.Ok)
        return out;
    if (!scanner.Scan(preprocessed.Text, kHlslMainName)) {
        out.Errors += scanner.GetError() + "\n";
        return out;
    }
    out.Text = scanner.GetText();
    out.Declarations = scanner.GetDeclarations();
    out.Ok = true;
    return out;
}

HlslCompileResult GlslangHlsl::Compile(const HlslCompileRequest& request) {
    HlslCompileResult result;
    result.Code = kHlslFail;
    HlslFrontEnd front = RunFrontEnd(request);
    result.Errors = std::move(front.Errors);
    if (!front.Ok)
        return result;
    const HlslParsed parsed = ParseHlsl(front.Text, front.Stage, request.Entry);
    result.Errors += NormaliseGlslangLog(parsed.Log);
    if (parsed.Ok)
        result.Errors += "code generation is not available in this build\n";
    return result;
}

} // namespace platform
