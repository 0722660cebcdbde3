// Fuzzes the HLSL back-end's front stages: the macro preamble, glslang's preprocessing with
// include answers, the declaration scanner and the message normaliser.
//
// The input is split at NUL bytes: the first part holds macros, "name=definition" each, split at
// byte 1 (so that definitions may hold line ends, which are refused unless continued or at the
// end); the second is the program text; each further part is an include answer, its name on the
// first line and its bytes after it. The first byte of the program text picks the stage.
//
// Checks: a refused preamble names the macro (a bad name, or a definition off its line); the
// scanner's text keeps the length and the lines of its input and every recorded offset lies
// inside it; the normalised log keeps no line of glslang's own form for the program's text and
// no closing count.
#include "FuzzCheck.h"
#include "platform/gpu/glslang/GlslangHlsl.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace platform;

GlslangHlsl& BackEnd() {
    static GlslangHlsl backEnd;
    return backEnd;
}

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

void CheckScan(const HlslScanner& scanner, std::string_view input, bool ok) {
    if (!ok) {
        FUZZ_CHECK(!scanner.GetError().empty() && scanner.GetDeclarations().empty());
        return;
    }
    const std::string& text = scanner.GetText();
    FUZZ_CHECK(text.size() == input.size());
    FUZZ_CHECK(std::count(text.begin(), text.end(), '\n') ==
               std::count(input.begin(), input.end(), '\n'));
    for (const HlslDeclaration& d : scanner.GetDeclarations()) {
        FUZZ_CHECK(d.Offset < text.size() && !d.Name.empty());
        FUZZ_CHECK(text.compare(d.Offset, d.Name.size(), d.Name) == 0);
        FUZZ_CHECK(d.Default.size() <= kHlslMaxInitialiserValues * 16);
        FUZZ_CHECK(!d.HasDefault || !d.Default.empty());
    }
}

// No line in glslang's form for the program's text, and no closing count of errors (a message
// may still quote text that looks like them: an #error line says what it likes).
void CheckLog(std::string_view log) {
    const std::string own = "ERROR: " + std::string(kHlslMainName) + ":";
    constexpr std::string_view kCountTail = " compilation errors.  No code generated.";
    for (std::string_view line : Split(log, '\n')) {
        if (line.substr(0, own.size()) == own) {
            // Only a message's quoted text (a header name may hold line ends) can look so.
            const size_t digits = line.find_first_not_of("-0123456789", own.size());
            FUZZ_CHECK(digits == own.size() || digits == std::string_view::npos ||
                       line.substr(digits, 2) != ": ");
        }
        if (line.size() > 7 + kCountTail.size() && line.substr(0, 7) == "ERROR: " &&
            line.substr(line.size() - kCountTail.size()) == kCountTail) {
            const std::string_view count = line.substr(7, line.size() - 7 - kCountTail.size());
            FUZZ_CHECK(count.find_first_not_of("0123456789") != std::string_view::npos);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    BackEnd();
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
    std::string preamble, error;
    if (!BuildHlslPreamble(macros, preamble, error)) {
        FUZZ_CHECK((error.find("the macro name \"") == 0 ||
                    error.find("the definition of the macro \"") == 0) &&
                   preamble.empty());
        return 0;
    }
    const std::string_view text = parts.size() > 1 ? parts[1] : std::string_view();
    const HlslStage stage = !text.empty() && (text[0] & 1) ? HlslStage::Pixel : HlslStage::Vertex;

    HlslScanner scanner;
    const bool scanned = scanner.Scan(text);
    CheckScan(scanner, text, scanned);
    if (!scanned)
        return 0;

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
    const HlslPreprocessed preprocessed = PreprocessHlsl(text, preamble, stage, "vsMain", include);
    const std::string log = NormaliseGlslangLog(preprocessed.Log);
    CheckLog(log);
    if (!preprocessed.Ok)
        return 0;
    CheckScan(scanner, preprocessed.Text, scanner.Scan(preprocessed.Text, kHlslMainName));
    return 0;
}
