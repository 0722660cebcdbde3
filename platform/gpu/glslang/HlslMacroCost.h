#pragma once
// A bound on what macro expansion makes of a set of HLSL texts, worked out before glslang's
// preprocessor runs. That preprocessor expands without limit: a chain of macros that each use
// the previous one twice, or a function-like macro that repeats its argument nested in itself,
// doubles its output at every level and takes minutes and gigabytes on a few hundred bytes.
//
// Every #define of every text seen is kept (all bodies of a name: the largest counts, whatever
// #if or #undef would choose). A macro's cost is a linear form in its parameters' costs: the
// tokens its body makes, plus, per parameter, how many copies of the argument it makes (nested
// calls in the body multiply). A text's cost is the sum over its tokens outside #define lines of
// what each makes; calls count their arguments once more, as the preprocessor expands them
// before substitution. Names pasted together with ## are counted as one token.
#include "platform/Types.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// The most tokens the texts of one preprocessing may expand to.
inline constexpr u64 kHlslMaxExpandedTokens = u64(1) << 20;
// The most tokens the checks of one preprocessing may walk through in all. Every text that brings
// definitions has every text known so far checked again: many included texts with definitions
// would otherwise cost the square of their tokens (minutes for a text that includes itself).
inline constexpr u64 kHlslMaxCheckedTokens = u64(1) << 22;

class HlslMacroCost {
public:
    // Adds a text: its definitions join those known, and the cost of every text known so far is
    // worked out again with them. False, with an error in glslang's "ERROR: name:line: " form,
    // when the texts together pass kHlslMaxExpandedTokens, or when working them out again would
    // take the tokens walked past kHlslMaxCheckedTokens (the text is then not kept).
    bool AddText(std::string_view name, std::string_view text, std::string& error);

    // The cost of all texts kept, as last worked out.
    u64 GetTotal() const { return m_Total; }

    struct Token {
        std::string_view Text;
        u32 Line;
        bool Identifier;
    };
    struct Form {
        u64 Constant = 0;
        std::vector<u64> Coefficients;
    };
    struct Macro {
        bool Function = false;
        std::vector<std::string_view> Parameters;
        std::vector<Token> Body;
    };

private:
    struct Text {
        std::string Name;
        std::string Bytes;
        // Tokens outside #define and #undef lines.
        std::vector<Token> Code;
        std::vector<std::pair<std::string_view, Macro>> Definitions;
    };

    // The cost of tokens [first, end) as a form in the parameters of `macro` (null: none).
    Form CostOf(const std::vector<Token>& tokens, size_t first, size_t end, const Macro* macro,
                u32 depth, u32* crossingLine);
    const Form& FormOf(std::string_view name, u32 depth);
    static void Parse(Text& text);
    void Define(const Text& text);
    u64 CostOfText(const Text& text, u32& crossingLine);
    // Drops the last text, once defined and worked out, with its definitions and what was worked
    // out from them.
    void DropLastText();

    // A deque: the views into each text's bytes stay valid as texts are added.
    std::deque<Text> m_Texts;
    std::unordered_map<std::string_view, std::vector<Macro>> m_Macros;
    // Worked-out forms, by name; emptied when definitions change.
    std::unordered_map<std::string_view, Form> m_Forms;
    std::unordered_map<std::string_view, bool> m_InProgress;
    u64 m_Total = 0;
    // The tokens of all texts kept (outside definitions) and of all definitions' bodies: what
    // working every cost out again walks through at most.
    u64 m_KnownTokens = 0;
    // The tokens the checks have walked through so far, counted as m_KnownTokens per check.
    u64 m_CheckedTokens = 0;
};

} // namespace platform
