#include "platform/gpu/glslang/GlslangHlsl.h"

#include "platform/gpu/glslang/HlslMacroCost.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <memory>

namespace platform {

namespace {

constexpr EShMessages kMessages =
    EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslDX9Compatible);

const std::string kMainName(kHlslMainName);

// Why a macro definition cannot follow "#define name " on one logical line, or null: a line
// break (LF, CR or CR LF, as glslang's preprocessor reads them) that no backslash continues would
// start preprocessor lines of its own, and a NUL would end the preamble glslang is given. Blank
// lines at the end only end the directive early.
const char* DefinitionProblem(std::string_view definition) {
    const size_t end = definition.find_last_not_of(" \t\r\n");
    definition = definition.substr(0, end == std::string_view::npos ? 0 : end + 1);
    for (size_t i = 0; i < definition.size(); ++i) {
        const char c = definition[i];
        if (c == '\0')
            return "holds a NUL byte";
        if ((c == '\n' || c == '\r') && (i == 0 || definition[i - 1] != '\\'))
            return "holds a line break that no backslash continues";
        // CR LF is one line break.
        if (c == '\r' && i + 1 < definition.size() && definition[i + 1] == '\n')
            ++i;
    }
    return nullptr;
}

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

// glslang and SPIRV-Cross report some failures by throwing (glslang's preprocessor throws
// std::length_error on some macro calls, found by fuzzing): a throw out of `call` ends the step
// as a failure, a line in glslang's "ERROR: " form naming `what` and the exception added to
// `log`. False then, else what `call` answered.
template <class Call>
bool Guarded(const char* what, std::string& log, Call&& call) {
    std::string thrown;
    try {
        return call();
    } catch (const std::exception& e) {
        thrown = e.what();
    } catch (...) {
        thrown = "an exception of an unknown type";
    }
    log.append("ERROR: ").append(what).append(" failed: ").append(thrown).append("\n");
    return false;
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
        // As the command-line compiler's --auto-map-bindings and --auto-map-locations.
        m_Shader.setAutoMapBindings(true);
        m_Shader.setAutoMapLocations(true);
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

// Whether `word` names a built-in scalar, vector or matrix type ("float", "int3", "half4x4"),
// which a cast in parentheses may name.
bool IsBuiltInType(std::string_view word) {
    constexpr std::string_view kScalars[] = {"bool",       "int",      "uint",     "dword",
                                             "half",       "float",    "double",   "min16float",
                                             "min10float", "min16int", "min12int", "min16uint"};
    const auto isDimension = [](char d) { return d >= '1' && d <= '4'; };
    for (const std::string_view scalar : kScalars) {
        if (!word.starts_with(scalar))
            continue;
        const std::string_view rest = word.substr(scalar.size());
        if (rest.empty() || (rest.size() == 1 && isDimension(rest[0])) ||
            (rest.size() == 3 && isDimension(rest[0]) && rest[1] == 'x' && isDimension(rest[2])))
            return true;
    }
    return false;
}

// The first array bracket glslang's parser would crash on (a declaration's "[" that something
// other than its "]" closes, that the text leaves open, whose size is no well-formed expression,
// as "[1 1]", "[(1) 1]", "[else]", "[1,]", "[-]" or "[1 : 1]", or that an operand follows, also
// past its semantics, annotation, braced initializer or the next declarator's name, as
// "float B[] B", "float B[1] = {1} B" or "float B[1], C B"): its line (from 1) and what is
// wrong, or line 0. Inside a bracket only an expression's tokens are accepted (numbers, names,
// member access, calls, casts to a built-in type, unary and binary operators, "?:", parentheses
// and nested indices), operands and operators alternating; valid HLSL holds one such expression
// between brackets, so no sound text is refused. Comments are gone from a preprocessed text;
// strings and directive lines are passed over.
u32 BadBracketLine(std::string_view text, const char*& problem) {
    constexpr const char* kUnclosed = "an array bracket is not closed";
    constexpr const char* kSideBySide = "an array bracket holds two operands side by side";
    constexpr const char* kNoExpression = "an array bracket holds no expression";
    // Words that are no name an expression may use: statements, qualifiers, declarations.
    constexpr std::string_view kNoName[] = {
        "break",        "case",       "cbuffer",     "centroid",        "class",
        "column_major", "compile",    "const",       "continue",        "default",
        "discard",      "do",         "else",        "extern",          "for",
        "groupshared",  "if",         "in",          "inline",          "inout",
        "interface",    "linear",     "namespace",   "nointerpolation", "noperspective",
        "out",          "packoffset", "pass",        "precise",         "register",
        "return",       "row_major",  "sample",      "sampler",         "sampler1D",
        "sampler2D",    "sampler3D",  "samplerCUBE", "sampler_state",   "shared",
        "static",       "string",     "struct",      "switch",          "tbuffer",
        "technique",    "texture",    "typedef",     "uniform",         "void",
        "volatile",     "while"};
    // Operators of more than one character, longest first.
    constexpr std::string_view kLongOperators[] = {
        "<<=", ">>=", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||",
        "++",  "--",  "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    // Outside array brackets, whether an operand came last: a "[" after one opens an array
    // bracket, any other an attribute (where a statement begins, also after "else" or "do":
    // "else [branch] if").
    // An open bracket: '[' an array bracket, 'a' an attribute, '(' a group, 'c' a call's
    // arguments, '{' a brace; its line, and inside an array bracket the "?" awaiting their ":".
    struct Open {
        char Kind;
        u32 Line;
        u32 Conditionals;
    };
    std::vector<Open> open;
    u32 line = 1;
    size_t brackets = 0;
    bool operandLast = false;
    // Inside an array bracket: whether an operand comes next, whether it must be a member's
    // name (after "."), whether the last token was a name (a "(" after it opens a call), opened
    // a group, or was a built-in type alone in parentheses (whose ")" makes a cast).
    bool wantOperand = false;
    bool wantMember = false;
    bool afterName = false;
    bool emptyGroup = false;
    bool castType = false;
    // A "case" label is open: a ":" after an index in it ends the label ("case A[0]: return").
    bool caseLabel = false;
    const auto isDigit = [](char d) { return d >= '0' && d <= '9'; };
    const auto isWordChar = [&isDigit](char d) {
        return (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || d == '_' || isDigit(d);
    };
    // The line of the innermost array bracket.
    const auto bracketLine = [&open] {
        for (auto at = open.rbegin(); at != open.rend(); ++at) {
            if (at->Kind == '[')
                return at->Line;
        }
        return u32(1);
    };
    // From `at`, past blanks and whole directive lines ("#line 40", a "#" that begins a line):
    // a directive is no token of the code around it. `lineStart`: whether `at` begins a line.
    const auto skipBlanks = [&text](size_t at, bool lineStart) {
        while (at < text.size()) {
            const char d = text[at];
            if (d == '#' && lineStart) {
                while (at < text.size() && text[at] != '\n')
                    ++at;
                continue;
            }
            if (d != ' ' && d != '\t' && d != '\r' && d != '\n')
                break;
            lineStart = lineStart || d == '\n';
            ++at;
        }
        return at;
    };
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '#' && lineStart) {
            // The directive line is passed over whole; its end is counted below.
            while (i + 1 < text.size() && text[i + 1] != '\n')
                ++i;
            continue;
        }
        lineStart = c == '\n' || (lineStart && (c == ' ' || c == '\t' || c == '\r'));
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            line += c == '\n' ? 1 : 0;
            continue;
        }
        // A number starts with a digit or with a point before one ("1.5", ".5", "2.0f"); any
        // other point is member access or a swizzle ("i . x", "B[i].k"), which glslang writes
        // apart from its words.
        const bool number = isDigit(c) || (c == '.' && i + 1 < text.size() && isDigit(text[i + 1]));
        if (number || isWordChar(c)) {
            const size_t start = i;
            while (i + 1 < text.size() &&
                   (isWordChar(text[i + 1]) || (number && text[i + 1] == '.')))
                ++i;
            const std::string_view word = text.substr(start, i + 1 - start);
            if (brackets == 0) {
                caseLabel = caseLabel || word == "case";
                operandLast = number || (word != "else" && word != "do");
                continue;
            }
            if (!wantOperand && !wantMember) {
                problem = kSideBySide;
                return line;
            }
            if (wantMember ? number
                           : !number && std::find(std::begin(kNoName), std::end(kNoName), word) !=
                                            std::end(kNoName)) {
                problem = kNoExpression;
                return line;
            }
            castType = emptyGroup && !number && open.back().Kind == '(' && IsBuiltInType(word);
            wantOperand = wantMember = emptyGroup = false;
            afterName = !number;
            continue;
        }
        if (brackets > 0) {
            const bool wasName = afterName;
            const bool wasEmpty = emptyGroup;
            const bool wasCast = castType;
            afterName = emptyGroup = castType = false;
            Open& top = open.back();
            if (wantMember || c == '"') {
                problem = wantMember || wantOperand ? kNoExpression : kSideBySide;
                return line;
            }
            if (c == '{' || c == '}' || c == ';') {
                problem = kUnclosed;
                return bracketLine();
            }
            if (c == '(' || c == '[') {
                // A group where an operand goes, a call after a name, an index after an operand.
                if (c == '(' ? !wantOperand && !wasName : wantOperand) {
                    problem = c == '(' ? kSideBySide : kNoExpression;
                    return line;
                }
                open.push_back({c == '[' ? '[' : wantOperand ? '(' : 'c', line, 0});
                brackets += c == '[' ? 1 : 0;
                wantOperand = emptyGroup = true;
                continue;
            }
            if (c == ')' || c == ']') {
                if (c == ')' ? top.Kind != '(' && top.Kind != 'c' : top.Kind != '[') {
                    problem = kUnclosed;
                    return bracketLine();
                }
                // Only a call's arguments and a declaration's outermost size may be empty.
                const bool mayBeEmpty = c == ')' ? top.Kind == 'c' : brackets == 1;
                if ((wantOperand && !(wasEmpty && mayBeEmpty)) || top.Conditionals != 0) {
                    problem = kNoExpression;
                    return line;
                }
                if (c == ')' || brackets > 1) {
                    brackets -= c == ']' ? 1 : 0;
                    open.pop_back();
                    wantOperand = c == ')' && wasCast;
                    continue;
                }
                // The outermost "]": what may follow it is checked below.
            } else {
                std::string_view op = text.substr(i, 1);
                for (const std::string_view longer : kLongOperators) {
                    if (text.substr(i, longer.size()) == longer) {
                        op = longer;
                        break;
                    }
                }
                i += op.size() - 1;
                // Increments go either side of an operand; a sign or negation before one; a
                // member's name after one.
                const bool increment = op == "++" || op == "--";
                const bool unary = op == "+" || op == "-" || op == "!" || op == "~";
                const bool binary =
                    !increment && op != "!" && op != "~" && op != "." &&
                    std::string_view("+-*/%&|^<>=!,?:").find(op[0]) != std::string_view::npos &&
                    (op != ":" || top.Conditionals != 0);
                const bool member = op == "." && !wantOperand;
                if (!(increment || member || (wantOperand ? unary : binary))) {
                    problem = kNoExpression;
                    return line;
                }
                wantMember = member;
                top.Conditionals += op == "?" ? 1 : 0;
                top.Conditionals -= op == ":" ? 1 : 0;
                wantOperand = wantOperand || binary;
                continue;
            }
        }
        const bool operandBefore = operandLast;
        operandLast = false;
        if (c == '"') {
            while (i + 1 < text.size() && text[i + 1] != '"' && text[i + 1] != '\n')
                ++i;
            ++i;
            if (i < text.size() && text[i] == '\n') {
                ++line;
                lineStart = true;
            }
        } else if (c == '(' || c == '{' || c == '[') {
            // An array bracket follows an operand; an attribute's ("[unroll]", "else [branch]")
            // does not.
            const bool array = c == '[' && operandBefore;
            open.push_back({array ? '[' : c == '[' ? 'a' : c, line, 0});
            if (array) {
                ++brackets;
                wantOperand = emptyGroup = true;
                wantMember = afterName = castType = false;
            }
            caseLabel = caseLabel && c != '{';
        } else if (c == ')' || c == '}' || c == ']' || c == ';') {
            caseLabel = caseLabel && c != '}' && c != ';';
            const bool array = c == ']' && brackets > 0;
            if (c != ';' && !open.empty()) {
                brackets -= array ? 1 : 0;
                open.pop_back();
            }
            // After an array's "]" an operand may not follow ("float B[] B").
            operandLast = array;
            if (array) {
                size_t next = skipBlanks(i + 1, false);
                const auto skipSpace = [&] { next = skipBlanks(next, false); };
                const auto isWord = [&](size_t at) {
                    const char d = at < text.size() ? text[at] : 0;
                    return (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || d == '_' ||
                           (d >= '0' && d <= '9');
                };
                const auto isWordStart = [&](size_t at) {
                    const char d = at < text.size() ? text[at] : 0;
                    return (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || d == '_';
                };
                // Semantics and registers after the brackets: ": word" with an optional
                // parenthesised group each. A ":" before anything else is a conditional's
                // other branch ("? A[0] : (float4)p"), after which nothing is checked.
                if (caseLabel && next < text.size() && text[next] == ':') {
                    // The label's end: a statement follows.
                    caseLabel = false;
                    continue;
                }
                bool declarator = true;
                while (next < text.size() && text[next] == ':') {
                    ++next;
                    skipSpace();
                    if (!isWordStart(next)) {
                        declarator = false;
                        break;
                    }
                    while (isWord(next))
                        ++next;
                    skipSpace();
                    if (next < text.size() && text[next] == '(') {
                        while (next < text.size() && text[next] != ')' && text[next] != ';')
                            ++next;
                        next += next < text.size() && text[next] == ')' ? 1 : 0;
                        skipSpace();
                    }
                }
                if (!declarator)
                    continue;
                // An annotation, "<type name = value; ...>" or "<>" (a comparison has no two
                // words after its "<"): passed over to the ">" after a ";" or the "<".
                if (next < text.size() && text[next] == '<') {
                    size_t at = skipBlanks(next + 1, false);
                    bool annotation = at < text.size() && text[at] == '>';
                    if (!annotation && isWordStart(at)) {
                        while (isWord(at))
                            ++at;
                        at = skipBlanks(at, false);
                        annotation = isWordStart(at);
                    }
                    char inside = '<';
                    for (at = next + 1; annotation && at < text.size(); ++at) {
                        const char d = text[at];
                        if (d == '>' && (inside == ';' || inside == '<')) {
                            next = at + 1;
                            skipSpace();
                            break;
                        }
                        if (d != ' ' && d != '\t' && d != '\r' && d != '\n')
                            inside = d;
                    }
                }
                // A braced initializer, passed over to its closing brace.
                if (next < text.size() && text[next] == '=') {
                    size_t at = skipBlanks(next + 1, false);
                    if (at < text.size() && text[at] == '{') {
                        size_t depth = 0;
                        for (; at < text.size(); ++at) {
                            depth += text[at] == '{' ? 1 : 0;
                            if (text[at] == '}' && --depth == 0)
                                break;
                        }
                        next = at + 1;
                        skipSpace();
                    }
                }
                // The next declarator's name, in a declaration (not in a parameter list, a
                // call or an index, where a new operand or parameter follows a comma).
                const bool listed = !open.empty() && open.back().Kind != '{';
                if (!listed && next < text.size() && text[next] == ',') {
                    ++next;
                    skipSpace();
                    while (isWord(next))
                        ++next;
                    skipSpace();
                }
                if (isWord(next)) {
                    problem = kSideBySide;
                    return line;
                }
            }
        }
    }
    if (brackets > 0) {
        problem = kUnclosed;
        for (const Open& at : open) {
            if (at.Kind == '[')
                return at.Line;
        }
    }
    return 0;
}

// Parses and links a text glslang's parser survives, and makes SPIR-V of it.
HlslSpirv SpirvOf(std::string_view text, HlslStage stage, std::string_view entry) {
    HlslSpirv out;
    Shader shader(stage, entry, text);
    glslang::TShader::ForbidIncluder includer;
    const bool parsed = shader.Get().parse(GetDefaultResources(), 100, false, kMessages, includer);
    const std::string shaderLog = shader.Get().getInfoLog();
    out.Log = shaderLog;
    if (!parsed)
        return out;
    // Declared after the shader, so it goes first: the program refers to the shader.
    glslang::TProgram program;
    program.addShader(&shader.Get());
    const bool linked = program.link(kMessages);
    out.Log += program.getInfoLog();
    if (!linked)
        return out;
    const glslang::TIntermediate* intermediate = program.getIntermediate(Language(stage));
    if (!intermediate || intermediate->getNumEntryPoints() < 1) {
        out.EntryMissing = true;
        return out;
    }
    if (!program.mapIO()) {
        out.Log = shaderLog + program.getInfoLog();
        return out;
    }
    // The optimiser runs the HLSL legalisation, which takes unused inputs and samplers out.
    glslang::SpvOptions options;
    options.disableOptimizer = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*intermediate, out.Words, &logger, &options);
    out.Log += logger.getAllMessages();
    out.Ok = !out.Words.empty();
    return out;
}

std::string ContinuedCodeMessage(std::string_view name, u32 line) {
    return "ERROR: " + std::string(name) + ":" + std::to_string(line) +
           ": a line continued outside a directive is not accepted\n";
}

// Serves glslang's include lookups from the request's callback. The answer's bytes are copied
// into a block glslang holds until it releases the include.
class IncludeAdapter final : public glslang::TShader::Includer {
public:
    IncludeAdapter(const HlslIncludeCallback& callback, HlslMacroCost& cost)
        : m_Callback(callback), m_Cost(cost) {}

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
        // The callback is asked kHlslMaxIncludeRequests times at most, found or not.
        if (!m_Callback || depth > kHlslMaxIncludeDepth || m_Served >= kHlslMaxIncludes ||
            m_Asked >= kHlslMaxIncludeRequests || std::strlen(name) > kHlslMaxIncludeNameBytes)
            return nullptr;
        ++m_Asked;
        HlslIncludeAnswer answer = m_Callback(type, name);
        if (answer.Result != 0 || answer.Bytes.size() > kHlslMaxTextBytes - m_Bytes)
            return nullptr;
        if (const u32 line = ContinuedCodeLine(answer.Bytes)) {
            m_Log += ContinuedCodeMessage(name, line);
            return nullptr;
        }
        std::string error;
        if (!m_Cost.AddText(name, answer.Bytes, error)) {
            m_Log += error;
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
    HlslMacroCost& m_Cost;
    std::string m_MissedLocal;
    bool m_HasMissedLocal = false;
    u32 m_Served = 0;
    u32 m_Asked = 0;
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

constexpr const char* kUsageNames[] = {
    "POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE", "TEXCOORD", "TANGENT",
    "BINORMAL", "TESSFACTOR",  "POSITIONT",    "COLOR",  "FOG",   "DEPTH",    "SAMPLE",
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

char SetLetter(HlslRegisterSet set) {
    switch (set) {
        case HlslRegisterSet::Bool:
            return 'b';
        case HlslRegisterSet::Int4:
            return 'i';
        case HlslRegisterSet::Float4:
            return 'c';
        default:
            return 's';
    }
}

// One entry of the table being built, with what placing it needs.
struct Placed {
    HlslConstantDesc Desc;
    const HlslDeclaration* Declaration = nullptr;
    bool Explicit = false;
};

// "(line): error: " at a declaration of the program's text, "file(line): error: " at one of an
// included text, "error: " without one.
std::string ErrorAt(const HlslDeclaration* declaration) {
    if (!declaration || declaration->Line == 0)
        return "error: ";
    const std::string file = declaration->File == kHlslMainName ? "" : declaration->File;
    return file + "(" + std::to_string(declaration->Line) + "): error: ";
}

std::string RangeText(const HlslConstantDesc& desc) {
    const char letter = SetLetter(desc.RegisterSet);
    std::string text = letter + std::to_string(desc.RegisterIndex);
    if (desc.RegisterCount > 1)
        text += " to " + (letter + std::to_string(desc.RegisterIndex + desc.RegisterCount - 1));
    return text;
}

// The scanner's literal values laid into registers of four floats.
std::vector<float> DefaultRegisters(const HlslDeclaration& declaration,
                                    const HlslConstantDesc& desc) {
    std::vector<float> out(size_t(desc.RegisterCount) * 4, 0.0f);
    const std::vector<float>& values = declaration.Default;
    const u32 elements = std::max(1u, desc.Elements);
    const u32 perElement = desc.RegisterCount / elements;
    const u32 rows = std::max(1u, desc.Rows);
    const u32 columns = std::max(1u, desc.Columns);
    size_t next = 0;
    for (u32 e = 0; e < elements; ++e)
        for (u32 r = 0; r < rows; ++r)
            for (u32 c = 0; c < columns; ++c, ++next) {
                if (next >= values.size())
                    return out;
                u32 reg = 0, component = c;
                if (desc.Class == HlslClass::MatrixColumns) {
                    reg = c;
                    component = r;
                } else if (desc.Class == HlslClass::MatrixRows) {
                    reg = r;
                }
                if (reg < perElement && component < 4)
                    out[(size_t(e) * perElement + reg) * 4 + component] = values[next];
            }
    return out;
}

// The description of a used member of the global block; false for a shape D3D9 has no register
// count for.
bool DescribeConstant(const HlslReflectedConstant& member, const HlslDeclaration* declaration,
                      HlslConstantDesc& desc, std::string& error) {
    desc.Name = declaration ? member.Name : "$" + member.Name;
    desc.Elements = std::max(1u, member.ArraySize);
    const bool isBool = declaration && declaration->Type.starts_with("bool");
    u64 perElement = 1;
    switch (member.BaseType) {
        case HlslBaseType::Struct:
            desc.RegisterSet = HlslRegisterSet::Float4;
            desc.Class = HlslClass::Struct;
            desc.Type = HlslType::Void;
            desc.Rows = desc.Columns = 0;
            perElement = std::max<u64>(1, (u64(member.Size) + 15) / 16 / desc.Elements);
            break;
        case HlslBaseType::Bool:
        case HlslBaseType::Int:
        case HlslBaseType::UInt:
            desc.RegisterSet = isBool || member.BaseType == HlslBaseType::Bool
                                   ? HlslRegisterSet::Bool
                                   : HlslRegisterSet::Int4;
            desc.Type = desc.RegisterSet == HlslRegisterSet::Bool ? HlslType::Bool : HlslType::Int;
            break;
        default:
            desc.RegisterSet = HlslRegisterSet::Float4;
            desc.Type = HlslType::Float;
            break;
    }
    if (member.BaseType != HlslBaseType::Struct) {
        // SPIR-V's R columns of C-vectors are D3D9's R rows and C columns.
        desc.Rows = member.Columns;
        desc.Columns = member.VectorSize;
        if (member.Columns > 1) {
            HlslMatrixOrder order = HlslMatrixOrder::ColumnMajor;
            if (declaration && declaration->Keyword != HlslMatrixOrder::Default)
                order = declaration->Keyword;
            else if (declaration && declaration->Pack != HlslMatrixOrder::Default)
                order = declaration->Pack;
            desc.Class = order == HlslMatrixOrder::RowMajor ? HlslClass::MatrixRows
                                                            : HlslClass::MatrixColumns;
            perElement = order == HlslMatrixOrder::RowMajor ? desc.Rows : desc.Columns;
        } else {
            desc.Class = member.VectorSize > 1 ? HlslClass::Vector : HlslClass::Scalar;
        }
    }
    const u64 count = perElement * desc.Elements;
    if (count > kHlslMaxRegisters) {
        error = ErrorAt(declaration) + "'" + desc.Name + "' needs " + std::to_string(count) +
                " registers, more than " + std::to_string(kHlslMaxRegisters) + "\n";
        return false;
    }
    desc.RegisterCount = u32(count);
    return true;
}

// Places the entries of one register set: explicit ones first, then the rest in order at the
// lowest free range that fits.
bool PlaceSet(std::vector<Placed>& entries, HlslRegisterSet set, std::string& error) {
    // Taken ranges [first, end), kept sorted by first.
    std::vector<std::pair<u32, u32>> taken;
    std::vector<const Placed*> owners;
    const auto take = [&](const Placed& entry) {
        const std::pair<u32, u32> range{entry.Desc.RegisterIndex,
                                        entry.Desc.RegisterIndex + entry.Desc.RegisterCount};
        const size_t at =
            size_t(std::upper_bound(taken.begin(), taken.end(), range) - taken.begin());
        taken.insert(taken.begin() + std::ptrdiff_t(at), range);
        owners.insert(owners.begin() + std::ptrdiff_t(at), &entry);
    };
    for (Placed& entry : entries) {
        if (entry.Desc.RegisterSet != set || !entry.Explicit)
            continue;
        const u32 first = entry.Declaration->Register;
        if (first >= kHlslMaxRegisters || entry.Desc.RegisterCount > kHlslMaxRegisters - first) {
            error = ErrorAt(entry.Declaration) + "'" + entry.Desc.Name + "' lies past register " +
                    std::to_string(kHlslMaxRegisters) + "\n";
            return false;
        }
        entry.Desc.RegisterIndex = first;
        const u32 end = first + entry.Desc.RegisterCount;
        for (size_t i = 0; i < taken.size(); ++i) {
            if (taken[i].first < end && first < taken[i].second) {
                error = ErrorAt(entry.Declaration) + "the registers of '" + entry.Desc.Name +
                        "' (" + RangeText(entry.Desc) + ") overlap those of '" +
                        owners[i]->Desc.Name + "' (" + RangeText(owners[i]->Desc) + ")\n";
                return false;
            }
        }
        take(entry);
    }
    for (Placed& entry : entries) {
        if (entry.Desc.RegisterSet != set || entry.Explicit)
            continue;
        u32 first = 0;
        for (const auto& [start, end] : taken) {
            if (first + u64(entry.Desc.RegisterCount) <= start)
                break;
            first = std::max(first, end);
        }
        if (u64(first) + entry.Desc.RegisterCount > kHlslMaxRegisters) {
            error = ErrorAt(entry.Declaration) + "no room for the registers of '" +
                    entry.Desc.Name + "'\n";
            return false;
        }
        entry.Desc.RegisterIndex = first;
        take(entry);
    }
    return true;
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

bool HlslProfileToken(std::string_view profile, u32& token) {
    HlslStage stage;
    if (!HlslStageOfProfile(profile, stage) || profile.size() < 6 || profile[3] < '0' ||
        profile[3] > '9' || profile[4] != '_')
        return false;
    const std::string_view minor = profile.substr(5);
    u32 low = 0;
    if (minor.size() == 1 && minor[0] >= '0' && minor[0] <= '9')
        low = u32(minor[0] - '0');
    else if (minor == "a")
        low = 1;
    else if (minor == "b")
        low = 2;
    else if (minor == "sw")
        low = 0xFF;
    else
        return false;
    token = (stage == HlslStage::Vertex ? 0xFFFE0000u : 0xFFFF0000u) |
            (u32(profile[3] - '0') << 8) | low;
    return true;
}

bool HlslSemanticOf(std::string_view semantic, HlslSemantic& out) {
    size_t digits = semantic.size();
    while (digits > 0 && semantic[digits - 1] >= '0' && semantic[digits - 1] <= '9')
        --digits;
    u32 index = 0;
    for (size_t i = digits; i < semantic.size(); ++i) {
        index = index * 10 + u32(semantic[i] - '0');
        if (index > 255)
            return false;
    }
    const std::string_view name = semantic.substr(0, digits);
    for (u32 usage = 0; usage < std::size(kUsageNames); ++usage) {
        if (EqualNoCase(name, kUsageNames[usage])) {
            out = {u8(usage), u8(index)};
            return true;
        }
    }
    return false;
}

bool BuildHlslTables(const std::vector<HlslDeclaration>& declarations,
                     const HlslReflection& reflection, std::vector<HlslConstantDesc>& constants,
                     std::vector<HlslSampler>& samplers, std::string& error) {
    constants.clear();
    samplers.clear();
    error.clear();
    const auto find = [&declarations](std::string_view name) -> const HlslDeclaration* {
        for (const HlslDeclaration& declaration : declarations)
            if (declaration.Name == name)
                return &declaration;
        return nullptr;
    };
    // Entries keyed by their place: the declaration's index, or after every declaration in the
    // block's order for entry parameters.
    std::vector<std::pair<size_t, Placed>> entries;
    size_t parameters = 0;
    for (const HlslReflectedConstant& member : reflection.Constants) {
        Placed entry;
        entry.Declaration = find(member.Name);
        if (!DescribeConstant(member, entry.Declaration, entry.Desc, error))
            return false;
        entry.Explicit = entry.Declaration &&
                         entry.Declaration->RegisterKind == SetLetter(entry.Desc.RegisterSet);
        if (entry.Declaration && entry.Declaration->HasDefault &&
            entry.Desc.Class != HlslClass::Struct)
            entry.Desc.DefaultValue = DefaultRegisters(*entry.Declaration, entry.Desc);
        const size_t key = entry.Declaration ? size_t(entry.Declaration - declarations.data())
                                             : declarations.size() + parameters++;
        entries.emplace_back(key, std::move(entry));
    }
    for (const HlslReflectedSampler& sampler : reflection.Samplers) {
        static constexpr HlslType kTypes[] = {HlslType::Sampler1D, HlslType::Sampler2D,
                                              HlslType::Sampler3D, HlslType::SamplerCube};
        Placed entry;
        entry.Declaration = find(sampler.Name);
        HlslConstantDesc& desc = entry.Desc;
        desc.Name = sampler.Name;
        desc.RegisterSet = HlslRegisterSet::Sampler;
        desc.Class = HlslClass::Object;
        desc.Type = kTypes[std::min<u32>(sampler.Dimension, 3)];
        desc.Rows = desc.Columns = 1;
        desc.Elements = std::max(1u, sampler.ArraySize);
        if (desc.Elements > kHlslMaxRegisters) {
            error = ErrorAt(entry.Declaration) + "'" + desc.Name + "' has too many elements\n";
            return false;
        }
        desc.RegisterCount = desc.Elements;
        entry.Explicit = entry.Declaration && entry.Declaration->RegisterKind == 's';
        const size_t key = entry.Declaration ? size_t(entry.Declaration - declarations.data())
                                             : declarations.size() + parameters++;
        entries.emplace_back(key, std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Placed> placed;
    placed.reserve(entries.size());
    for (auto& [key, entry] : entries)
        placed.push_back(std::move(entry));
    for (HlslRegisterSet set : {HlslRegisterSet::Bool, HlslRegisterSet::Int4,
                                HlslRegisterSet::Float4, HlslRegisterSet::Sampler})
        if (!PlaceSet(placed, set, error))
            return false;
    for (Placed& entry : placed) {
        if (entry.Desc.RegisterSet == HlslRegisterSet::Sampler)
            samplers.push_back({entry.Desc.Name, entry.Desc.RegisterIndex});
        constants.push_back(std::move(entry.Desc));
    }
    std::stable_sort(
        samplers.begin(), samplers.end(),
        [](const HlslSampler& a, const HlslSampler& b) { return a.Register < b.Register; });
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
        if (const char* problem = DefinitionProblem(macro.Definition)) {
            error = "the definition of the macro \"" + macro.Name + "\" " + problem;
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
    // Macros that would expand past the bound are refused before glslang expands them.
    HlslMacroCost cost;
    std::string error;
    if (!cost.AddText("macro definitions", preamble, error) ||
        !cost.AddText(kHlslMainName, text, error)) {
        out.Log = error;
        return out;
    }
    IncludeAdapter includer(include, cost);
    std::string log;
    out.Ok = Guarded("glslang's preprocessor", log, [&] {
        Shader shader(stage, entry, text);
        const std::string preambleText(preamble);
        shader.Get().setPreamble(preambleText.c_str());
        const bool ok = shader.Get().preprocess(GetDefaultResources(), 100, ENoProfile, false,
                                                false, kMessages, &out.Text, includer);
        log = shader.Get().getInfoLog();
        return ok;
    });
    out.Log = includer.GetLog() + log;
    return out;
}

HlslParsed ParseHlsl(std::string_view text, HlslStage stage, std::string_view entry) {
    HlslParsed out;
    if (text.size() > kHlslMaxTextBytes) {
        out.Log = "ERROR: the program text is longer than " + std::to_string(kHlslMaxTextBytes) +
                  " bytes\n";
        return out;
    }
    out.Ok = Guarded("glslang's parser", out.Log, [&] {
        Shader shader(stage, entry, text);
        glslang::TShader::ForbidIncluder includer;
        const bool ok = shader.Get().parse(GetDefaultResources(), 100, false, kMessages, includer);
        out.Log = shader.Get().getInfoLog();
        return ok;
    });
    return out;
}

HlslSpirv CompileHlslSpirv(std::string_view text, HlslStage stage, std::string_view entry) {
    HlslSpirv out;
    if (text.size() > kHlslMaxTextBytes) {
        out.Log = "ERROR: the program text is longer than " + std::to_string(kHlslMaxTextBytes) +
                  " bytes\n";
        return out;
    }
    std::string thrown;
    if (!Guarded("glslang", thrown, [&] {
            out = SpirvOf(text, stage, entry);
            return true;
        })) {
        out = HlslSpirv{};
        out.Log = thrown;
    }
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
    std::string log;
    m_Started = Guarded("glslang's start", log, [] { return glslang::InitializeProcess(); });
}

GlslangHlsl::~GlslangHlsl() {
    if (!m_Started)
        return;
    std::string log;
    Guarded("glslang's end", log, [] {
        glslang::FinalizeProcess();
        return true;
    });
}

HlslFrontEnd GlslangHlsl::RunFrontEnd(const HlslCompileRequest& request) const {
    HlslFrontEnd out;
    if (!m_Started) {
        out.Errors = "glslang could not be started\n";
        return out;
    }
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
    const char* problem = nullptr;
    if (const u32 line = BadBracketLine(scanner.GetText(), problem)) {
        out.Errors += "line " + std::to_string(line) + ": " + problem + "\n";
        return out;
    }
    out.Text = scanner.GetText();
    out.Declarations = scanner.GetDeclarations();
    out.Ok = true;
    return out;
}

HlslCompileResult GlslangHlsl::Compile(const HlslCompileRequest& request) {
    // Whatever throws past the guarded library calls (memory running out) fails the compile too.
    HlslCompileResult result;
    std::string thrown;
    if (!Guarded("the compilation", thrown, [&] {
            result = CompileUnguarded(request);
            return true;
        })) {
        result = HlslCompileResult{};
        result.Errors = thrown;
    }
    return result;
}

HlslCompileResult GlslangHlsl::CompileUnguarded(const HlslCompileRequest& request) {
    HlslCompileResult result;
    result.Code = kHlslFail;
    HlslFrontEnd front = RunFrontEnd(request);
    result.Errors = std::move(front.Errors);
    if (!front.Ok)
        return result;
    u32 version = 0;
    if (!HlslProfileToken(request.Profile, version)) {
        result.Errors += "unknown profile \"" + std::string(request.Profile) + "\"\n";
        return result;
    }
    HlslSpirv spirv = CompileHlslSpirv(front.Text, front.Stage, request.Entry);
    result.Errors += NormaliseGlslangLog(spirv.Log);
    if (spirv.EntryMissing)
        result.Errors += "(1): error: '" + std::string(request.Entry) + "': entrypoint not found\n";
    if (!spirv.Ok) {
        if (result.Errors.empty())
            result.Errors = "error: the program did not compile\n";
        return result;
    }
    HlslReflection reflection;
    std::string error;
    std::vector<HlslConstantDesc> constants;
    if (!ReflectHlslSpirv(spirv.Words, reflection, error)) {
        result.Errors += "error: " + error + "\n";
        return result;
    }
    if (!BuildHlslTables(front.Declarations, reflection, constants, result.Samplers, error)) {
        result.Errors += error;
        return result;
    }
    for (const auto& [variables, semantics] :
         {std::pair{&reflection.Inputs, &result.Inputs}, {&reflection.Outputs, &result.Outputs}}) {
        for (const HlslStageVariable& variable : *variables) {
            HlslSemantic semantic;
            if (HlslSemanticOf(variable.Semantic, semantic))
                semantics->push_back(semantic);
        }
    }
    result.Constants = std::make_shared<const HlslConstantTable>(std::move(constants));
    result.Tokens.reserve(spirv.Words.size() + 1);
    result.Tokens.push_back(version);
    result.Tokens.insert(result.Tokens.end(), spirv.Words.begin(), spirv.Words.end());
    result.Code = 0;
    return result;
}

} // namespace platform
