#include "platform/gpu/glslang/HlslScanner.h"

#include <charconv>
#include <cstdio>

namespace platform {

namespace {

// Stored in Token::Kind as a u8.
enum TokenKind : u8 { Identifier, Number, String, Punctuation };

using Token = HlslScanner::Token;

// A `#line` or `#pragma pack_matrix` line, applied once the scan reaches the token after it.
struct Directive {
    // The number of tokens read before the directive. SyncDirectives applies it once the walk
    // reaches the token with that index.
    u32 BeforeToken;
    // Zero-based text line where the directive starts. `#line N` names the line after it, hence
    // m_LineBaseAt = Line + 1.
    u32 Line;
    // Valid for a `#line` marker.
    bool IsLine;
    u32 LineNumber;
    bool HasFile;
    std::string File;
    // Meaningful only when IsLine is false, that is, for pack_matrix.
    HlslMatrixOrder Pack;
};

// ASCII only: bytes above 127 never join an identifier, so each one becomes a single punctuation
// token.
bool IsIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsIdentifierChar(char c) {
    return IsIdentifierStart(c) || IsDigit(c);
}

// Lowers ASCII letters only, independent of the C locale.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string LineText(u32 line) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%u", line + 1);
    return buffer;
}

// Reads a directive line (the text after '#', continuations included) for the two directives the
// scan follows; anything else is passed over.
bool ReadDirective(std::string_view line, Directive& out) {
    // `word` skips blanks and returns an empty view when no identifier follows, so "#" alone or "#
    // 5" matches neither directive.
    size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    };
    const auto word = [&] {
        skipBlanks();
        const size_t start = i;
        while (i < line.size() && IsIdentifierChar(line[i]))
            ++i;
        return line.substr(start, i - start);
    };
    const std::string_view name = word();
    if (name == "line") {
        skipBlanks();
        u32 number = 0;
        const auto [end, error] =
            std::from_chars(line.data() + i, line.data() + line.size(), number);
        if (error != std::errc())
            return false;
        i = size_t(end - line.data());
        out.IsLine = true;
        out.LineNumber = number;
        skipBlanks();
        if (i < line.size() && line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close != std::string_view::npos) {
                out.HasFile = true;
                out.File.assign(line.substr(i + 1, close - i - 1));
            }
        }
        return true;
    }
    if (name == "pragma" && word() == "pack_matrix") {
        skipBlanks();
        if (i >= line.size() || line[i] != '(')
            return false;
        ++i;
        const std::string_view order = word();
        if (order == "row_major")
            out.Pack = HlslMatrixOrder::RowMajor;
        else if (order == "column_major")
            out.Pack = HlslMatrixOrder::ColumnMajor;
        else
            return false;
        out.IsLine = false;
        return true;
    }
    return false;
}

// Components of a numeric type name: floatN, floatRxC and the like; 1 for anything else.
u32 ComponentCount(std::string_view type) {
    static constexpr std::string_view kBases[] = {"float", "half",   "int",  "uint",
                                                  "bool",  "double", "dword"};
    if (type == "matrix")
        return 16;
    if (type == "vector")
        return 4;
    for (std::string_view base : kBases) {
        if (type.substr(0, base.size()) != base)
            continue;
        const std::string_view rest = type.substr(base.size());
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4')
            return u32(rest[0] - '0');
        if (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' &&
            rest[2] >= '1' && rest[2] <= '4')
            return u32(rest[0] - '0') * u32(rest[2] - '0');
        return 1;
    }
    return 1;
}

// A constructor name of a literal initialiser: a numeric base with an optional N or RxC.
bool IsConstructorName(std::string_view name) {
    static constexpr std::string_view kBases[] = {"float", "half", "int", "uint", "bool", "double"};
    for (std::string_view base : kBases) {
        if (name.substr(0, base.size()) != base)
            continue;
        const std::string_view rest = name.substr(base.size());
        if (rest.empty())
            return true;
        const bool digit0 = rest[0] >= '1' && rest[0] <= '4';
        if (rest.size() == 1 && digit0)
            return true;
        if (rest.size() == 3 && digit0 && rest[1] == 'x' && rest[2] >= '1' && rest[2] <= '4')
            return true;
    }
    return false;
}

// Declaration passes over all of these before the type but reacts only to static, const, row_major
// and column_major.
bool IsQualifier(std::string_view word) {
    static constexpr std::string_view kQualifiers[] = {
        "uniform", "static",    "const",        "extern",  "shared",          "volatile",
        "inline",  "row_major", "column_major", "precise", "nointerpolation",
    };
    for (std::string_view q : kQualifiers)
        if (word == q)
            return true;
    return false;
}

// The texture variable types of effect files, which glslang does not know. The spellings it does
// know (Texture2D and its like) are left to it.
bool IsEffectTextureType(std::string_view type) {
    static constexpr std::string_view kTypes[] = {"texture", "texture1d", "texture2d", "texture3d",
                                                  "texturecube"};
    if (type == "Texture1D" || type == "Texture2D" || type == "Texture3D" || type == "TextureCube")
        return false;
    for (std::string_view t : kTypes)
        if (EqualsNoCase(type, t))
            return true;
    return false;
}

// Holds references to the scanner's text, declaration list, error and token vector and fills them
// directly. It lives for a single Scan.
class ScanPass {
public:
    ScanPass(std::string& text, std::string_view file, std::vector<HlslDeclaration>& declarations,
             std::string& error, std::vector<Token>& tokens)
        : m_Text(text), m_Declarations(declarations), m_Error(error), m_Tokens(tokens),
          m_File(file) {}

    bool Run() {
        // Each GlobalStatement consumes at least one token, so the loop always ends. A non-empty
        // m_Error stops it early.
        if (!Tokenise())
            return false;
        while (m_Pos < m_Tokens.size() && m_Error.empty())
            GlobalStatement();
        return m_Error.empty();
    }

private:
    // ---- tokens

    bool Tokenise() {
        // Token lines are zero-based physical lines. lineStart stays true only until the first
        // non-blank character, so a '#' after code or after a comment on the same line is plain
        // punctuation. Offsets are stored as u32, which Scan's length check makes safe. `depth`
        // counts open brackets of every kind against kHlslMaxNesting; a closer at depth 0 is
        // ignored.
        const std::string_view text = m_Text;
        const size_t size = text.size();
        u32 line = 0;
        bool lineStart = true;
        u32 depth = 0;
        size_t i = 0;
        while (i < size) {
            const char c = text[i];
            if (c == '\n') {
                ++line;
                lineStart = true;
                ++i;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++i;
                continue;
            }
            if (c == '#' && lineStart) {
                // A directive runs to a line end that no backslash continues.
                const size_t start = i + 1;
                const u32 directiveLine = line;
                // A backslash before LF or CRLF continues the directive and still counts a line,
                // so later tokens keep their true line numbers.
                while (i < size && text[i] != '\n') {
                    if (text[i] == '\\' && i + 1 < size && text[i + 1] == '\n') {
                        ++line;
                        i += 2;
                    } else if (text[i] == '\\' && i + 2 < size && text[i + 1] == '\r' &&
                               text[i + 2] == '\n') {
                        ++line;
                        i += 3;
                    } else {
                        ++i;
                    }
                }
                // BeforeToken is the current token count, so the directive applies just before the
                // next token read. Unrecognised directives are dropped.
                Directive directive{u32(m_Tokens.size()),    directiveLine, false, 0, false, {},
                                    HlslMatrixOrder::Default};
                if (ReadDirective(text.substr(start, i - start), directive))
                    m_Directives.push_back(std::move(directive));
                continue;
            }
            lineStart = false;
            if (c == '/' && i + 1 < size && text[i + 1] == '/') {
                while (i < size && text[i] != '\n')
                    ++i;
                continue;
            }
            if (c == '/' && i + 1 < size && text[i + 1] == '*') {
                i += 2;
                // An unclosed block comment runs to the end of the text; `i` is then set to `size`
                // rather than past it.
                while (i < size && !(text[i] == '*' && i + 1 < size && text[i + 1] == '/')) {
                    if (text[i] == '\n')
                        ++line;
                    ++i;
                }
                i = i < size ? i + 2 : size;
                continue;
            }
            const size_t start = i;
            u8 kind = Punctuation;
            if (c == '"' || c == '\'') {
                // A literal ends at its closing quote or, unclosed, at the line end.
                kind = String;
                ++i;
                // A backslash skips the next character unless that character is a line end. An
                // unclosed literal stops before the newline, so the newline is still counted.
                while (i < size && text[i] != c && text[i] != '\n')
                    i += text[i] == '\\' && i + 1 < size && text[i + 1] != '\n' ? 2 : 1;
                if (i < size && text[i] == c)
                    ++i;
            } else if (IsIdentifierStart(c)) {
                kind = Identifier;
                while (i < size && IsIdentifierChar(text[i]))
                    ++i;
            } else if (IsDigit(c) || (c == '.' && i + 1 < size && IsDigit(text[i + 1]))) {
                // Letters, digits, dots and a sign after e/E are swallowed together, so "1.5e-3f"
                // is one token. Malformed runs such as "1.0.0" are also one token; Value later
                // rejects them through from_chars.
                kind = Number;
                ++i;
                while (i < size) {
                    const char d = text[i];
                    if (IsIdentifierChar(d) || d == '.')
                        ++i;
                    else if ((d == '+' || d == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E'))
                        ++i;
                    else
                        break;
                }
            } else {
                // Punctuation is one character per token, so "<=" becomes two tokens.
                ++i;
                if (c == '(' || c == '{' || c == '[') {
                    if (++depth > kHlslMaxNesting) {
                        m_Error = "line " + LineText(line) + ": brackets nest deeper than " +
                                  std::to_string(kHlslMaxNesting) + " levels";
                        return false;
                    }
                } else if ((c == ')' || c == '}' || c == ']') && depth > 0) {
                    --depth;
                }
            }
            m_Tokens.push_back({kind, u32(start), u32(i - start), line});
        }
        return true;
    }

    // Blank never changes the text's length, so token offsets stay valid. A blanked token simply
    // reads as spaces.
    std::string_view TokenText(size_t index) const {
        const Token& t = m_Tokens[index];
        return std::string_view(m_Text).substr(t.Offset, t.Length);
    }

    bool IsPunct(size_t index, char c) const {
        // Bounds-checked, so lookahead past the last token is false rather than out of range.
        return index < m_Tokens.size() && m_Tokens[index].Kind == Punctuation &&
               m_Text[m_Tokens[index].Offset] == c;
    }

    bool IsIdentifier(size_t index) const {
        return index < m_Tokens.size() && m_Tokens[index].Kind == Identifier;
    }

    // Applies the directives that stand before token `index`; the position only moves forward.
    void SyncDirectives(size_t index) {
        while (m_NextDirective < m_Directives.size() &&
               m_Directives[m_NextDirective].BeforeToken <= index) {
            const Directive& d = m_Directives[m_NextDirective++];
            if (d.IsLine) {
                m_LineBase = d.LineNumber;
                m_LineBaseAt = d.Line + 1;
                if (d.HasFile)
                    m_File = d.File;
            } else {
                m_Pack = d.Pack;
            }
        }
    }

    // Past a bracketed group that starts at m_Pos (any bracket kind closes any other).
    void SkipGroup() {
        // Closers are ignored at depth 0, so called before an opener it also passes everything up
        // to and including the next whole group. An unbalanced group runs to the last token.
        u32 depth = 0;
        while (m_Pos < m_Tokens.size()) {
            const Token& t = m_Tokens[m_Pos++];
            if (t.Kind != Punctuation)
                continue;
            const char c = m_Text[t.Offset];
            if (c == '(' || c == '{' || c == '[')
                ++depth;
            else if ((c == ')' || c == '}' || c == ']') && depth > 0 && --depth == 0)
                return;
        }
    }

    // Past the next ';' outside brackets, or past the next brace group when one comes first.
    void SkipStatement() {
        // Example: in `float f(int a) { return a; }` the parameter group is skipped, and the brace
        // group ends the statement, so no ';' is needed after a body.
        while (m_Pos < m_Tokens.size()) {
            if (IsPunct(m_Pos, ';')) {
                ++m_Pos;
                return;
            }
            if (IsPunct(m_Pos, '{')) {
                SkipGroup();
                return;
            }
            if (IsPunct(m_Pos, '(') || IsPunct(m_Pos, '['))
                SkipGroup();
            else
                ++m_Pos;
        }
    }

    // Writes spaces over [begin, end), line ends kept.
    void Blank(size_t begin, size_t end) {
        // Line ends are kept so token lines, and the lines later compilers report, still match the
        // source.
        for (size_t i = begin; i < end && i < m_Text.size(); ++i)
            if (m_Text[i] != '\n' && m_Text[i] != '\r')
                m_Text[i] = ' ';
    }

    size_t TokenEnd(size_t index) const {
        const Token& t = m_Tokens[index];
        return size_t(t.Offset) + t.Length;
    }

    size_t EndOffset(size_t lastToken) const {
        // Takes the end of the text when SkipGroup has run off the last token.
        return lastToken < m_Tokens.size() ? TokenEnd(lastToken) : m_Text.size();
    }

    // ---- global statements

    void GlobalStatement() {
        const size_t start = m_Pos;
        // A stray token, such as the ';' after a struct body, is passed one at a time; a stray
        // brace or parenthesis group is passed whole.
        if (!IsIdentifier(start)) {
            if (IsPunct(start, '{') || IsPunct(start, '('))
                SkipGroup();
            else
                ++m_Pos;
            return;
        }
        const std::string_view word = TokenText(start);
        // Everything from the keyword to the close of the body is blanked. With no '{' after it,
        // the blanking runs to the last token of the text.
        if (EqualsNoCase(word, "technique") || EqualsNoCase(word, "technique10") ||
            EqualsNoCase(word, "technique11")) {
            // The whole block goes: name, annotations and body.
            while (m_Pos < m_Tokens.size() && !IsPunct(m_Pos, '{'))
                ++m_Pos;
            SkipGroup();
            Blank(m_Tokens[start].Offset, EndOffset(m_Pos - 1));
            return;
        }
        if (word == "struct" || word == "typedef" || word == "cbuffer" || word == "tbuffer") {
            // Their contents are skipped whole, so variables inside a cbuffer or tbuffer are never
            // collected.
            SkipStatement();
            return;
        }
        Declaration();
    }

    void Declaration() {
        const size_t start = m_Pos;
        bool isStatic = false;
        HlslMatrixOrder keyword = HlslMatrixOrder::Default;
        std::vector<size_t> consts;
        // When both row_major and column_major appear, the later one wins.
        while (IsIdentifier(m_Pos) && IsQualifier(TokenText(m_Pos))) {
            const std::string_view q = TokenText(m_Pos);
            if (q == "static")
                isStatic = true;
            else if (q == "const")
                consts.push_back(m_Pos);
            else if (q == "row_major")
                keyword = HlslMatrixOrder::RowMajor;
            else if (q == "column_major")
                keyword = HlslMatrixOrder::ColumnMajor;
            ++m_Pos;
        }
        if (!IsIdentifier(m_Pos)) {
            SkipStatement();
            return;
        }
        const size_t typeToken = m_Pos++;
        if (IsPunct(m_Pos, '<')) {
            // matrix<float, 4, 4> and vector<float, 4>
            while (m_Pos < m_Tokens.size() && !IsPunct(m_Pos, '>') && !IsPunct(m_Pos, ';'))
                ++m_Pos;
            if (!IsPunct(m_Pos, '>')) {
                SkipStatement();
                return;
            }
            ++m_Pos;
        }
        const std::string type(std::string_view(m_Text).substr(
            m_Tokens[typeToken].Offset, TokenEnd(m_Pos - 1) - m_Tokens[typeToken].Offset));
        const std::string_view typeName = TokenText(typeToken);

        // Declarators wait here and reach m_Declarations only after the ';'. A statement abandoned
        // midway, as a function or a malformed one, therefore contributes nothing.
        std::vector<HlslDeclaration> found;
        for (;;) {
            if (!IsIdentifier(m_Pos)) {
                SkipStatement();
                return;
            }
            if (IsPunct(m_Pos + 1, '(')) {
                // A function: its prototype or body goes by untouched.
                SkipStatement();
                return;
            }
            // Synced before the name is read, so pack, file and line reflect every directive that
            // precedes this declarator.
            SyncDirectives(m_Pos);
            HlslDeclaration declaration;
            const Token& nameToken = m_Tokens[m_Pos];
            declaration.Name.assign(TokenText(m_Pos));
            declaration.Type = type;
            declaration.Keyword = keyword;
            declaration.Pack = m_Pack;
            declaration.Offset = nameToken.Offset;
            declaration.File = m_File;
            // Computed in u32 from the last `#line` marker; see the example at SyncDirectives.
            declaration.Line = m_LineBase + (nameToken.Line - m_LineBaseAt);
            ++m_Pos;
            if (!Suffixes(declaration))
                return;
            if (IsPunct(m_Pos, '=')) {
                const size_t equals = m_Pos++;
                // Blanking runs from '=' through the closing brace, so `sampler s = sampler_state
                // { ... };` is left as `sampler s` followed by spaces and `;`. This happens even
                // for a static sampler.
                if (IsIdentifier(m_Pos) && EqualsNoCase(TokenText(m_Pos), "sampler_state")) {
                    // The effect's sampler states go; the sampler itself stays.
                    ++m_Pos;
                    if (!IsPunct(m_Pos, '{')) {
                        SkipStatement();
                        return;
                    }
                    SkipGroup();
                    Blank(m_Tokens[equals].Offset, EndOffset(m_Pos - 1));
                } else if (!Initialiser(declaration, typeName)) {
                    return;
                }
            }
            found.push_back(std::move(declaration));
            if (IsPunct(m_Pos, ',')) {
                ++m_Pos;
                continue;
            }
            if (IsPunct(m_Pos, ';')) {
                ++m_Pos;
                break;
            }
            SkipStatement();
            return;
        }
        // Static globals are not recorded, and their `const` and texture declarations are left as
        // written.
        if (isStatic)
            return;
        if (IsEffectTextureType(typeName)) {
            // The whole statement goes, from its first qualifier to the ';', every declarator
            // included, and nothing is recorded.
            Blank(m_Tokens[start].Offset, TokenEnd(m_Pos - 1));
            return;
        }
        // Only the `const` tokens of statements whose declarations are kept are blanked.
        for (size_t c : consts)
            Blank(m_Tokens[c].Offset, TokenEnd(c));
        for (HlslDeclaration& d : found)
            m_Declarations.push_back(std::move(d));
    }

    // Array size, semantics, register and annotations after a name; false when the statement
    // was found malformed and skipped.
    bool Suffixes(HlslDeclaration& declaration) {
        if (IsPunct(m_Pos, '[')) {
            const size_t open = m_Pos;
            // Only a single literal as the first dimension is read: "v[8]" gives 8, "a[2][3]"
            // gives 2, and "[N]" or "[8u]" leaves 0. At the last token, the ternary checks the '['
            // itself, which is not a Number, so nothing is read out of range.
            if (m_Tokens[open + 1 < m_Tokens.size() ? open + 1 : open].Kind == Number &&
                IsPunct(open + 2, ']')) {
                const std::string_view digits = TokenText(open + 1);
                u32 size = 0;
                const auto [end, error] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), size);
                if (error == std::errc() && end == digits.data() + digits.size())
                    declaration.ArraySize = size;
            }
            SkipGroup();
            // Further dimensions are passed over.
            while (IsPunct(m_Pos, '['))
                SkipGroup();
        }
        // Semantics, register and packoffset may follow in any number. Any '(' group other than
        // register's is passed over. A non-identifier after ':' makes the statement malformed.
        while (IsPunct(m_Pos, ':')) {
            ++m_Pos;
            if (!IsIdentifier(m_Pos)) {
                SkipStatement();
                return false;
            }
            const std::string_view word = TokenText(m_Pos++);
            if (word == "register" && IsPunct(m_Pos, '(')) {
                // register(c4) or register(ps_2_0, c4): the last register name inside counts.
                const size_t open = m_Pos;
                SkipGroup();
                for (size_t i = open + 1; i + 1 < m_Pos; ++i) {
                    if (!IsIdentifier(i))
                        continue;
                    const std::string_view r = TokenText(i);
                    const char kind = LowerAscii(r[0]);
                    if (r.size() < 2 || (kind != 'c' && kind != 'i' && kind != 'b' && kind != 's'))
                        continue;
                    u32 number = 0;
                    const auto [end, error] =
                        std::from_chars(r.data() + 1, r.data() + r.size(), number);
                    if (error == std::errc() && end == r.data() + r.size()) {
                        declaration.RegisterKind = kind;
                        declaration.Register = number;
                    }
                }
            } else if (IsPunct(m_Pos, '(')) {
                SkipGroup();
            }
        }
        if (IsPunct(m_Pos, '<')) {
            // Annotations: up to the closing '>' outside brackets.
            while (m_Pos < m_Tokens.size() && !IsPunct(m_Pos, '>')) {
                if (IsPunct(m_Pos, '(') || IsPunct(m_Pos, '{') || IsPunct(m_Pos, '['))
                    SkipGroup();
                else
                    ++m_Pos;
            }
            if (m_Pos >= m_Tokens.size())
                return false;
            ++m_Pos;
        }
        return true;
    }

    // Reads the initialiser after '='; a literal one gives the default. False when the scan is to
    // stop (overlong initialiser) or the statement was skipped.
    bool Initialiser(HlslDeclaration& declaration, std::string_view typeName) {
        // A literal must be followed directly by ';' or ',', or it is treated as any other
        // initialiser. Only Value's value limit sets m_Error, and that stops the whole scan.
        const size_t begin = m_Pos;
        std::vector<float> values;
        const bool literal =
            Value(values, 0) && !values.empty() && (IsPunct(m_Pos, ';') || IsPunct(m_Pos, ','));
        if (!m_Error.empty())
            return false;
        if (!literal) {
            // Any other initialiser: no default, on to the end of this declarator.
            m_Pos = begin;
            while (m_Pos < m_Tokens.size() && !IsPunct(m_Pos, ';') && !IsPunct(m_Pos, ',')) {
                if (IsPunct(m_Pos, '(') || IsPunct(m_Pos, '{') || IsPunct(m_Pos, '['))
                    SkipGroup();
                else
                    ++m_Pos;
            }
            return true;
        }
        // A scalar is one token or a sign plus one token; for a non-array it fills the type.
        // Examples: "float4 c = 0.5" gives four 0.5s and "float3x3 m = 1" nine 1s. "float4 c =
        // {1}" spans three tokens, so it keeps one value, as does an array.
        const bool scalar = m_Pos == begin + 1 || (m_Pos == begin + 2 && IsPunct(begin, '-')) ||
                            (m_Pos == begin + 2 && IsPunct(begin, '+'));
        if (scalar && declaration.ArraySize == 0)
            values.resize(ComponentCount(typeName), values[0]);
        declaration.HasDefault = true;
        declaration.Default = std::move(values);
        return true;
    }

    // The depth check bounds the recursion. Nested constructors flatten: float4(float2(1,2), 3, 4)
    // gives 1, 2, 3, 4. A brace list may be empty or end in a comma ("{1,}"), but a constructor
    // may not: "float2(1,)" fails.
    bool Value(std::vector<float>& values, u32 depth) {
        if (m_Pos >= m_Tokens.size() || depth > kHlslMaxNesting)
            return false;
        if (IsPunct(m_Pos, '{') || (IsIdentifier(m_Pos) && IsConstructorName(TokenText(m_Pos)) &&
                                    IsPunct(m_Pos + 1, '('))) {
            const char close = IsPunct(m_Pos, '{') ? '}' : ')';
            m_Pos += close == '}' ? 1 : 2;
            for (;;) {
                if (close == '}' && IsPunct(m_Pos, '}')) {
                    ++m_Pos;
                    return true;
                }
                if (!Value(values, depth + 1))
                    return false;
                if (IsPunct(m_Pos, ',')) {
                    ++m_Pos;
                    continue;
                }
                if (!IsPunct(m_Pos, close))
                    return false;
                ++m_Pos;
                return true;
            }
        }
        // Only one sign is taken, so "--1" fails.
        float sign = 1;
        if (IsPunct(m_Pos, '-') || IsPunct(m_Pos, '+')) {
            sign = IsPunct(m_Pos, '-') ? -1.0f : 1.0f;
            ++m_Pos;
        }
        float value = 0;
        if (IsIdentifier(m_Pos) && (TokenText(m_Pos) == "true" || TokenText(m_Pos) == "false")) {
            value = TokenText(m_Pos) == "true" ? 1.0f : 0.0f;
        } else if (m_Pos < m_Tokens.size() && m_Tokens[m_Pos].Kind == Number) {
            std::string_view digits = TokenText(m_Pos);
            // The suffix is dropped, so "1.5f" reads 1.5 and "2h" reads 2. The token is never
            // empty, so back() is always valid. from_chars must consume every remaining character,
            // so "0x10" fails.
            const char last = digits.back();
            if (last == 'f' || last == 'F' || last == 'h' || last == 'H')
                digits.remove_suffix(1);
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(),
                                                      value, std::chars_format::general);
            if (error != std::errc() || end != digits.data() + digits.size())
                return false;
        } else {
            return false;
        }
        ++m_Pos;
        // Checked before the push, so at most kHlslMaxInitialiserValues values are kept. The
        // message uses the raw text line, not the one mapped by `#line`.
        if (values.size() >= kHlslMaxInitialiserValues) {
            m_Error = "line " + LineText(m_Tokens[m_Pos - 1].Line) +
                      ": an initialiser of more than " + std::to_string(kHlslMaxInitialiserValues) +
                      " values";
            return false;
        }
        values.push_back(sign * value);
        return true;
    }

    // Written in place by Blank.
    std::string& m_Text;
    std::vector<HlslDeclaration>& m_Declarations;
    std::string& m_Error;
    std::vector<Token>& m_Tokens;
    // In text order, with BeforeToken never decreasing.
    std::vector<Directive> m_Directives;
    size_t m_Pos = 0;
    size_t m_NextDirective = 0;
    // Line numbering from the last `#line` marker: the text's line m_LineBaseAt is m_LineBase.
    u32 m_LineBase = 1;
    u32 m_LineBaseAt = 0;
    // Starts as the name passed to Scan and is replaced by each `#line` marker that carries a
    // file.
    std::string m_File;
    // The order from the last pack_matrix directive before the current name.
    HlslMatrixOrder m_Pack = HlslMatrixOrder::Default;
};

} // namespace

bool HlslScanner::Scan(std::string_view text, std::string_view file) {
    // The copy comes first, so m_Text is set even when the scan fails. The length limit keeps
    // every offset and length within u32.
    m_Text.assign(text);
    m_Declarations.clear();
    m_Error.clear();
    if (text.size() >= 0xFFFFFFFFu) {
        m_Error = "the text is too long to scan";
        return false;
    }
    m_Tokens.clear();
    ScanPass scan(m_Text, file, m_Declarations, m_Error, m_Tokens);
    if (scan.Run())
        return true;
    // Emptied so a failed scan yields no declarations at all. m_Text may still hold parts already
    // blanked.
    m_Declarations.clear();
    return false;
}

} // namespace platform
