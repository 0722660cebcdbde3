/*
 * Rewrites the dialog layer's UTF-8 texts character by character into what FLTK's labels, menus
 * and file chooser expect. Label handles '@' and carriage returns, and MenuItem runs Label before
 * doubling '&'. Filter rewrites a description and joins it to the single pattern Patterns builds
 * from ';'-separated entries, using CaseFreePattern for each entry. BreakLongWords measures with
 * fl_width in the font last set by fl_font, so a caller sets the font first. Nothing is kept
 * between calls.
 */
#include "platform/ui/fltk/FltkText.h"

#include "platform/Types.h"

#include <FL/fl_draw.H>
#include <algorithm>

namespace ui::fltk {

namespace {

// Bytes of the UTF-8 character that begins with the byte (1 for a byte that begins none).
size_t CharacterBytes(char lead) {
    const u8 c = u8(lead);
    // Continuation bytes 0x80–0xBF count as one byte, so a broken sequence still moves the scan
    // forward.
    return c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// One pattern: letters as a set of both cases (lower first), reserved characters as '?'.
std::string CaseFreePattern(std::string_view pattern) {
    std::string out;
    for (const char c : pattern) {
        if (IsAsciiLetter(c)) {
            out += '[';
            out += Lower(c);
            // Lower(c) - 'a' + 'A' is the upper case, so 'G' and 'g' both give "[gG]".
            out += char(Lower(c) - 'a' + 'A');
            out += ']';
            continue;
        }
        switch (c) {
            // fl_filename_match: sets, alternatives, quoting.
            case '[':
            case ']':
            case '{':
            case '}':
            case ',':
            case '|':
            case '\\':
            // The chooser's filter and menu: entry breaks, the pattern's parentheses, paths,
            // shortcuts.
            case '\t':
            case '\r':
            case '\n':
            case '(':
            case ')':
            case '/':
            case '&':
                // A reserved character matches any one character instead of being quoted, so the
                // pattern stays valid for both fl_filename_match and the chooser's parsing.
                out += '?';
                break;
            default:
                out += c;
        }
    }
    return out;
}

} // namespace

std::string Label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '@') {
            out += "@@";
        } else if (c == '\r') {
            out += '\n';
            // The '\n' of a "\r\n" pair is skipped, so the pair yields one newline: "a\r\nb\rc"
            // gives "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::string MenuItem(std::string_view text) {
    std::string out;
    // Label runs first, so "A&@" becomes "A&&@@".
    for (const char c : Label(text)) {
        out += c;
        if (c == '&')
            out += '&';
    }
    return out;
}

std::string Patterns(std::string_view patterns) {
    std::string joined;
    int count = 0;
    bool everything = false;
    while (true) {
        // When no ';' remains, end is npos and substr takes the rest, so the last entry is handled
        // before the loop ends.
        const size_t end = patterns.find(';');
        const std::string_view pattern = TrimBlanks(patterns.substr(0, end));
        if (!pattern.empty()) {
            // Blank entries are skipped: " *.tga ; ;*.jpg" yields two patterns joined by one ','.
            if (count++)
                joined += ',';
            if (pattern == "*.*") {
                everything = true;
                joined += '*';
            } else {
                joined += CaseFreePattern(pattern);
            }
        }
        if (end == std::string_view::npos)
            break;
        patterns.remove_prefix(end + 1);
    }
    // Any "*.*" entry already matches every name, so the whole list becomes "*". A single pattern
    // needs no braces.
    if (count == 0 || everything)
        return "*";
    return count == 1 ? joined : "{" + joined + "}";
}

std::string Filter(std::string_view description, std::string_view patterns) {
    // The native chooser's filter parser ends the description at a tab and drops a backslash
    // before any character; FLTK's chooser then turns backslashes into '/' (and quotes '/'
    // itself), adds the entry to a menu that splits at '|', makes a leading '_' a divider and
    // draws '&' and '@' as marks.
    std::string out;
    for (const char c : description) {
        switch (c) {
            case '(':
                out += '[';
                break;
            case ')':
                out += ']';
                break;
            case '\t':
            case '\r':
            case '\n':
                out += ' ';
                break;
            case '\\':
                out += '/';
                break;
            case '|':
                out += "\xC2\xA6"; // a broken bar
                break;
            case '&':
                out += "&&";
                break;
            case '@':
                out += "@@";
                break;
            case '_':
                // Only a '_' at the very start of the output gets the blank. Later underscores
                // pass through.
                if (out.empty())
                    out += ' ';
                out += '_';
                break;
            default:
                out += c;
        }
    }
    // The tab splits description from pattern for the native chooser's parser, which is why tabs
    // in the description became blanks.
    return out + "\t" + Patterns(patterns);
}

std::string BreakLongWords(std::string_view text, int width) {
    std::string out;
    while (!text.empty()) {
        // A word ends at a blank or newline. An npos from find_first_of is clamped to the text's
        // size.
        const size_t end = std::min(text.find_first_of(" \n"), text.size());
        std::string_view word = text.substr(0, end);
        while (fl_width(word.data(), int(word.size())) > width) {
            size_t fit = 0;
            // fit grows one whole UTF-8 character at a time to the longest prefix that fits. It
            // stays 0 when even the first character is too wide.
            for (size_t k = 0; k < word.size();) {
                const size_t next = std::min(k + CharacterBytes(word[k]), word.size());
                if (fl_width(word.data(), int(next)) > width)
                    break;
                fit = next;
                k = next;
            }
            size_t at = fit;
            while (at > 0 && word[at - 1] == '@')
                --at;
            // An odd run of '@' before the cut means the cut splits an "@@". For "a@@@@b" with fit
            // 4, the run is three, so fit drops to 3 and keeps "a@@".
            if ((fit - at) % 2 != 0)
                --fit;
            // The cut moves back to just after the last '/' within the fitting part, unless that
            // '/' is the word's first byte.
            const size_t slash = fit > 1 ? word.rfind('/', fit - 1) : std::string_view::npos;
            if (slash != std::string_view::npos && slash > 0)
                fit = slash + 1;
            // When nothing fits, the line still takes one character or a whole "@@", so every pass
            // shortens the word.
            if (fit == 0)
                fit = std::min(word[0] == '@' ? 2 : CharacterBytes(word[0]), word.size());
            out += word.substr(0, fit);
            out += '\n';
            word.remove_prefix(fit);
        }
        out += word;
        if (end < text.size())
            out += text[end];
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

} // namespace ui::fltk
