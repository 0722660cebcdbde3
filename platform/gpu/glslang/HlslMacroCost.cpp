/*
 * Bounds, before glslang's preprocessor runs, how many tokens macro expansion could make of a
 * growing set of included texts. Each added text is tokenised with its directive lines split off:
 * #define lines become Macro entries kept per name, and its other tokens (plus those of #if, #elif
 * and #line) are what its cost sums over. A macro's cost is a Form (a constant plus one multiplier
 * per parameter), cached in m_Forms until the definitions change. AddText keeps a running total
 * and, when a text brings definitions, works every kept text out again under a cap on tokens
 * walked.
 */
#include "platform/gpu/glslang/HlslMacroCost.h"

#include <algorithm>

namespace platform {

namespace {

// Costs saturate here, far past the limit, so sums and products never wrap.
constexpr u64 kCap = u64(1) << 62;
// Macros nested deeper (through bodies) count as one token each.
constexpr u32 kMaxDepth = 256;

// Both inputs are at most kCap, a quarter of the u64 range, so the sum cannot wrap before min
// clamps it.
u64 Add(u64 a, u64 b) {
    return std::min(kCap, a + b);
}

// Tests against kCap / b before multiplying, so the product never wraps: with b = kCap / 2, kCap /
// b is 2, and any a of 3 or more gives kCap.
u64 Multiply(u64 a, u64 b) {
    if (a == 0 || b == 0)
        return 0;
    return a > kCap / b ? kCap : std::min(kCap, a * b);
}

bool IdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IdentifierChar(char c) {
    return IdentifierStart(c) || (c >= '0' && c <= '9');
}

// Tokens of one text with their lines; comments and the insides of strings dropped; a directive
// line's tokens are gathered apart (continued lines included) and handed to `directive`.
template <class OnToken, class OnDirective>
void Tokenise(std::string_view text, OnToken onToken, OnDirective onDirective) {
    u32 line = 1;
    bool lineStart = true;
    bool inDirective = false;
    std::vector<HlslMacroCost::Token> directive;
    const auto endDirective = [&]() {
        if (inDirective)
            onDirective(directive);
        directive.clear();
        inDirective = false;
    };
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            endDirective();
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        // A continued line adds to the line count but does not end a directive, so a multi-line
        // #define keeps gathering tokens.
        if (c == '\\' && i + 1 < text.size() &&
            (text[i + 1] == '\n' ||
             (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n'))) {
            i += text[i + 1] == '\n' ? 2 : 3;
            ++line;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        // Stops before the newline, so the newline branch still ends a directive and counts the
        // line.
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        // Newlines inside a block comment are counted but do not end a directive; an unclosed
        // comment runs to the end, and i + 2 is clamped to the text's size.
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i += 2;
            while (i < text.size() &&
                   !(text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/')) {
                if (text[i] == '\n')
                    ++line;
                ++i;
            }
            i = std::min(text.size(), i + 2);
            continue;
        }
        if (lineStart && c == '#')
            inDirective = true;
        lineStart = false;
        size_t end = i + 1;
        bool identifier = false;
        if (IdentifierStart(c)) {
            while (end < text.size() && IdentifierChar(text[end]))
                ++end;
            identifier = true;
        } else if ((c >= '0' && c <= '9') ||
                   (c == '.' && end < text.size() && text[end] >= '0' && text[end] <= '9')) {
            while (end < text.size() && (IdentifierChar(text[end]) || text[end] == '.'))
                ++end;
        } else if (c == '"') {
            // Escapes skip two bytes so an escaped quote does not close the string; an unclosed
            // string ends at the newline, which is left for the newline branch.
            while (end < text.size() && text[end] != '"' && text[end] != '\n')
                end += text[end] == '\\' && end + 1 < text.size() && text[end + 1] != '\n' ? 2 : 1;
            end = std::min(text.size(), end + (end < text.size() && text[end] == '"' ? 1 : 0));
        }
        // Any other character is a token of its own, so "##" and "+=" count as two tokens each.
        const HlslMacroCost::Token token{text.substr(i, end - i), line, identifier};
        if (inDirective)
            directive.push_back(token);
        else
            onToken(token);
        i = end;
    }
    endDirective();
}

} // namespace

void HlslMacroCost::Parse(Text& text) {
    Tokenise(
        text.Bytes, [&text](const Token& token) { text.Code.push_back(token); },
        [&text](const std::vector<Token>& directive) {
            // directive[0] is "#".
            const std::string_view kind = directive.size() > 1 ? directive[1].Text : "";
            if (kind == "define" && directive.size() > 2 && directive[2].Identifier) {
                Macro macro;
                size_t body = 3;
                // A parenthesis right after the name opens the parameter list.
                const Token& name = directive[2];
                // Tokens are views into the same bytes, so a "(" whose first byte follows the
                // name's last byte touches it: "#define F(x)" is function-like, "#define F (x)" is
                // object-like with body "(x)".
                if (directive.size() > 3 && directive[3].Text == "(" &&
                    directive[3].Text.data() == name.Text.data() + name.Text.size()) {
                    macro.Function = true;
                    for (body = 4; body < directive.size() && directive[body].Text != ")"; ++body) {
                        if (directive[body].Identifier)
                            macro.Parameters.push_back(directive[body].Text);
                        else if (directive[body].Text == ".")
                            macro.Parameters.push_back("__VA_ARGS__");
                    }
                    // Steps past ")"; with no ")" body passes the directive's size and the body
                    // stays empty.
                    ++body;
                }
                if (body < directive.size())
                    macro.Body.assign(directive.begin() + std::ptrdiff_t(body), directive.end());
                text.Definitions.emplace_back(name.Text, std::move(macro));
                return;
            }
            // #if, #elif and #line expand macros; the others do not.
            if (kind == "if" || kind == "elif" || kind == "line")
                text.Code.insert(text.Code.end(), directive.begin() + 2, directive.end());
        });
}

// Appends after earlier texts' bodies, so the latest text's definitions are last in each list, as
// DropLastText needs; a new key is a view into the bytes of the text that first defined the name.
void HlslMacroCost::Define(const Text& text) {
    for (const auto& [name, macro] : text.Definitions)
        m_Macros[name].push_back(macro);
}

// Gives a plain identifier, a self-reference or a call nested past kMaxDepth a cost of one token
// with no multipliers; those answers are not cached.
const HlslMacroCost::Form& HlslMacroCost::FormOf(std::string_view name, u32 depth) {
    static const Form kOne{1, {}};
    if (const auto done = m_Forms.find(name); done != m_Forms.end())
        return done->second;
    const auto macros = m_Macros.find(name);
    if (macros == m_Macros.end() || depth > kMaxDepth || m_InProgress[name])
        return kOne;
    m_InProgress[name] = true;
    Form worst;
    // Takes the largest constant and the largest multiplier per parameter over all bodies of the
    // name, so the form bounds whichever one #if or #undef would leave.
    for (const Macro& macro : macros->second) {
        Form form = CostOf(macro.Body, 0, macro.Body.size(), &macro, depth + 1, nullptr);
        worst.Constant = std::max(worst.Constant, form.Constant);
        worst.Coefficients.resize(std::max(worst.Coefficients.size(), form.Coefficients.size()), 0);
        for (size_t p = 0; p < form.Coefficients.size(); ++p)
            worst.Coefficients[p] = std::max(worst.Coefficients[p], form.Coefficients[p]);
    }
    m_InProgress[name] = false;
    // The returned reference stays valid while more forms are inserted, as unordered_map nodes do
    // not move on rehash.
    return m_Forms[name] = std::move(worst);
}

// Example: with "#define A(x) x x", A's form is {0, [2]}. For "A(A(1))" the inner call costs (2 +
// 1) x 1 = 3, and the outer (2 + 1) x 3 = 9, above the 4 tokens the preprocessor makes.
HlslMacroCost::Form HlslMacroCost::CostOf(const std::vector<Token>& tokens, size_t first,
                                          size_t end, const Macro* macro, u32 depth,
                                          u32* crossingLine) {
    Form out;
    if (macro)
        out.Coefficients.assign(macro->Parameters.size(), 0);
    // Calls nested deeper than the parser accepts cost everything: the text is refused rather
    // than recursed through.
    if (depth > kMaxDepth) {
        out.Constant = kCap;
        return out;
    }
    for (size_t i = first; i < end; ++i) {
        const Token& token = tokens[i];
        // Punctuation and numbers cost one each; the parentheses and commas of a recognised call
        // are not counted.
        if (!token.Identifier) {
            out.Constant = Add(out.Constant, 1);
            continue;
        }
        if (macro) {
            const auto parameter =
                std::find(macro->Parameters.begin(), macro->Parameters.end(), token.Text);
            if (parameter != macro->Parameters.end()) {
                u64& coefficient = out.Coefficients[size_t(parameter - macro->Parameters.begin())];
                coefficient = Add(coefficient, 1);
                continue;
            }
        }
        const auto definitions = m_Macros.find(token.Text);
        const bool function = definitions != m_Macros.end() &&
                              std::any_of(definitions->second.begin(), definitions->second.end(),
                                          [](const Macro& m) { return m.Function; });
        // An identifier with no function-like body, or a function-like name not followed by "(",
        // costs what FormOf gives: 1 unless it names an object-like macro.
        if (!function || i + 1 >= end || tokens[i + 1].Text != "(") {
            out.Constant = Add(out.Constant, FormOf(token.Text, depth).Constant);
        } else {
            // The arguments: split at commas outside nested parentheses.
            std::vector<std::pair<size_t, size_t>> arguments;
            size_t start = i + 2, close = i + 2;
            u32 nesting = 1;
            for (; close < end; ++close) {
                const std::string_view t = tokens[close].Text;
                if (t == "(")
                    ++nesting;
                else if (t == ")" && --nesting == 0)
                    break;
                else if (t == "," && nesting == 1) {
                    arguments.emplace_back(start, close);
                    start = close + 1;
                }
            }
            // Only the name is charged here; the "(" and the tokens after it are then walked as
            // ordinary tokens.
            if (close >= end) {
                // No closing parenthesis here: the name stands alone.
                out.Constant = Add(out.Constant, 1);
                continue;
            }
            arguments.emplace_back(start, close);
            const Form called = FormOf(token.Text, depth);
            out.Constant = Add(out.Constant, called.Constant);
            for (size_t a = 0; a < arguments.size(); ++a) {
                // Each copy the body makes, and the expansion before substitution.
                const u64 copies =
                    Add(a < called.Coefficients.size() ? called.Coefficients[a] : 0, 1);
                // The argument is worked out in the enclosing macro's parameters, so a parameter
                // used inside a call's argument adds copies x its use to that parameter's
                // multiplier.
                const Form argument = CostOf(tokens, arguments[a].first, arguments[a].second, macro,
                                             depth + 1, nullptr);
                out.Constant = Add(out.Constant, Multiply(copies, argument.Constant));
                for (size_t p = 0; p < argument.Coefficients.size(); ++p)
                    out.Coefficients[p] =
                        Add(out.Coefficients[p], Multiply(copies, argument.Coefficients[p]));
            }
            // The loop's increment then moves past the closing ")".
            i = close;
        }
        // Only the top-level walk of a text passes crossingLine; zero means unset, as lines start
        // at 1, so the first token that takes the cost past the limit gives the line.
        if (crossingLine && !*crossingLine && out.Constant > kHlslMaxExpandedTokens)
            *crossingLine = token.Line;
    }
    return out;
}

u64 HlslMacroCost::CostOfText(const Text& text, u32& crossingLine) {
    crossingLine = 0;
    return CostOf(text.Code, 0, text.Code.size(), nullptr, 0, &crossingLine).Constant;
}

// Runs only after Define has added the text's definitions, so each name's list ends with them.
void HlslMacroCost::DropLastText() {
    const Text& last = m_Texts.back();
    // Its definitions (defined once its cost was worked out) are the last of each name's list; a
    // name it defined first loses its entry, whose key is a view of its bytes.
    for (auto definition = last.Definitions.rbegin(); definition != last.Definitions.rend();
         ++definition) {
        const auto macros = m_Macros.find(definition->first);
        if (macros == m_Macros.end())
            continue;
        // Each of the text's definitions was appended once, so one pop per definition removes
        // exactly them, even when it defines a name twice.
        macros->second.pop_back();
        if (macros->second.empty())
            m_Macros.erase(macros);
    }
    // The worked-out forms may be keyed by views of its bytes too.
    m_Forms.clear();
    m_InProgress.clear();
    // m_Total and m_KnownTokens were not updated for the dropped text; m_CheckedTokens keeps the
    // walk already counted.
    m_Texts.pop_back();
}

bool HlslMacroCost::AddText(std::string_view name, std::string_view text, std::string& error) {
    error.clear();
    // Bytes is assigned before Parse, so every view Parse takes points into the deque element's
    // own string.
    Text& added = m_Texts.emplace_back();
    added.Name.assign(name);
    added.Bytes.assign(text);
    Parse(added);
    u64 addedTokens = added.Code.size();
    for (const auto& definition : added.Definitions)
        addedTokens += definition.second.Body.size();
    u64 total = 0;
    u32 line = 0;
    const Text* crossed = nullptr;
    // With no definitions, no earlier text's cost can change, so only the new text is walked and
    // its cost added to the kept total.
    if (added.Definitions.empty()) {
        total = Add(m_Total, CostOfText(added, line));
        crossed = &added;
    } else {
        // New definitions can make every text known so far cost more.
        const u64 walked = Add(m_CheckedTokens, Add(m_KnownTokens, addedTokens));
        // Checked before Define, so on refusal only the deque entry needs undoing.
        if (walked > kHlslMaxCheckedTokens) {
            error = "ERROR: " + added.Name +
                    ":1: the macros of the included texts are too many to check\n";
            // Nothing was worked out from it yet.
            m_Texts.pop_back();
            return false;
        }
        m_CheckedTokens = walked;
        Define(added);
        m_Forms.clear();
        m_InProgress.clear();
        // The added text is already in m_Texts, so the total is rebuilt from zero over every text,
        // new one included.
        for (const Text& known : m_Texts) {
            u32 at = 0;
            const u64 before = total;
            total = Add(total, CostOfText(known, at));
            if (!crossed && total > kHlslMaxExpandedTokens) {
                crossed = &known;
                line = before > kHlslMaxExpandedTokens ? 1 : std::max(at, 1u);
            }
        }
    }
    if (total <= kHlslMaxExpandedTokens) {
        m_Total = total;
        m_KnownTokens = Add(m_KnownTokens, addedTokens);
        return true;
    }
    // crossed is set on every path that reaches here: the added text, or the first text whose cost
    // took the total past the limit.
    error = "ERROR: " + crossed->Name + ":" + std::to_string(std::max(line, 1u)) +
            ": macro expansion would make more than " + std::to_string(kHlslMaxExpandedTokens) +
            " tokens\n";
    DropLastText();
    return false;
}

} // namespace platform
