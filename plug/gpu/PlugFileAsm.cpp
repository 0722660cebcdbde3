#include "plug/gpu/PlugFileAsm.h"

#include "plug/gpu/GpuAnalysis.h"
#include "plug/gpu/GpuTables.h"
#include "plug/gpu/PlugFileHlsl.h"
#include "plug/shader/RenderPathId.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <unordered_map>

MW_DEFINE_CLASS(CPlugFileVsh, MwFactory<CPlugFileVsh>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugFilePsh, MwFactory<CPlugFilePsh>, MW_NO_MEMBERS, MW_NO_CHUNKS);

const char* const CPlugFileVsh::s_InputNames[kInputCount] = {
    "Position",  "Position1", "PositionT", "BlendWeight", "BlendIndices", "Normal",
    "Normal1",   "PointSize", "Color0",    "Color1",      "TexCoord0",    "TexCoord1",
    "TexCoord2", "TexCoord3", "TexCoord4", "TexCoord5",   "TexCoord6",    "TexCoord7",
    "TangentU",  "TangentU1", "TangentV",  "TangentV1"};

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Letters, digits and "_": the characters of a register name.
constexpr std::array<bool, 256> kWordChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return table;
}();

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

// The words of a line, separated by blanks, tabs, CR and LF.
std::string_view NextWord(std::string_view& text) {
    text = TrimLeft(text);
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end]))
        ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// Calls line(text) for every non-empty line; lines end at CR or LF.
template <class F>
void ForEachLine(std::string_view text, F&& line) {
    size_t start = 0;
    while (start < text.size()) {
        const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
        const void* cr = std::memchr(
            text.data() + start, '\r',
            (found ? static_cast<const char*>(found) - text.data() : text.size()) - start);
        if (cr)
            found = cr;
        const size_t end =
            found ? size_t(static_cast<const char*>(found) - text.data()) : text.size();
        if (end > start)
            line(text.substr(start, end - start));
        start = end + 1;
    }
}

bool ParseDecimalArgument(std::string_view text, i32& value) {
    CClassicString copy(CClassicStringRef(text.data(), u32(text.size())));
    return copy.ParseInteger(value, false);
}

bool ParseFloatArgument(std::string_view text, f32& value) {
    if (text.empty())
        return false;
    CClassicString copy(CClassicStringRef(text.data(), u32(text.size())));
    return copy.ParseFloat(value);
}

CMwId IdOf(std::string_view name) {
    const std::string chars(name);
    return CMwId::FromName(chars.c_str());
}

// The LoadId row of exactly that name, or -1.
i32 FindLoadIdRow(std::string_view name) {
    static const std::unordered_map<std::string_view, u32> rows = [] {
        std::unordered_map<std::string_view, u32> map;
        for (u32 i = 0; i < kGpuLoadIdCount; ++i)
            map.emplace(g_GpuLoadIds[i].Name, i);
        return map;
    }();
    const auto found = rows.find(name);
    return found == rows.end() ? -1 : i32(found->second);
}

// What one build collects: the result, the validity flag, the report and the float register end.
struct AsmBuild {
    GpuProgramResult Result;
    std::string& Report;
    bool Valid = true;
    u64 FloatEnd = 0;

    explicit AsmBuild(std::string& report) : Report(report) {}

    void SyntaxError() {
        Report += "Syntax Error\r\n";
        Valid = false;
    }
    void Message(const std::string& text, bool clearsFlag) {
        Report += text;
        Report += "\r\n";
        if (clearsFlag)
            Valid = false;
    }
    void AddBinding(u16 code, u32 reg, u32 count) {
        Result.FloatBindings.push_back({code, 0, reg});
        FloatEnd = u64(reg) + count;
    }
    // A LoadFx entry with its one default value; false (with the message) when the lists are full.
    bool AddLoadFx(std::string_view name, u32 reg, u32 rows, u32 conversion, const Vec4& value) {
        LoadFxEntry entry;
        // The binding's code keeps the index in 15 bits, the entry its first value in 13.
        if (Result.LoadFx.size() >= 0x8000 ||
            !LoadFxEntry::Make(IdOf(name), rows, 1, conversion, 1,
                               u32(Result.LoadFxDefaults.size()), entry)) {
            Message("LoadFx \"" + std::string(name) + "\" has no room for its default values.",
                    false);
            return false;
        }
        AddBinding(GpuConstantBinding::LoadFxCode(u32(Result.LoadFx.size())), reg, 1);
        Result.LoadFx.push_back(entry);
        Result.LoadFxDefaults.push_back(value);
        return true;
    }
};

std::string ReportHead(CPlugFile& program, const char* kind) {
    CClassicWideString path;
    program.GetFilePath(path);
    CClassicString narrow;
    narrow.AppendWide(path);
    return std::string(kind) + " \"" + std::string(narrow.GetText(), narrow.GetLength()) + "\" ";
}

std::string Contiguity(std::string_view name, u64 expected, u32 given) {
    return "Load must use contiguous registers : \r\nFirst register of \"" + std::string(name) +
           "\" must be c" + std::to_string(expected) + " instead of c" + std::to_string(given);
}

std::string LoadFxContiguity(std::string_view name, u32 given) {
    return "LoadFx must use contiguous registers : \r\nRegister of \"" + std::string(name) +
           "\" can not be c" + std::to_string(given);
}

// The define's value is set when GetDefineValue would answer one; compared by name, so texts
// never add names to the pool.
bool HasDefineValue(const CPlugFileGPU& program, std::string_view name) {
    for (const GpuDefineValue& entry : program.m_DefineValues) {
        const char* chars = entry.m_Define.GetChars();
        if (chars && name == chars)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Pixel build

// "ps.M.m" or "ps_M_m": (M << 8) | m, with 0x100 read as 0x101; false for a malformed line.
bool ReadPixelVersion(std::string_view line, u32& version) {
    std::string_view rest = line.substr(3);
    size_t dot = 0;
    while (dot < rest.size() && rest[dot] != '.' && rest[dot] != '_')
        ++dot;
    if (dot == rest.size())
        return false;
    std::string_view minorText = rest.substr(dot + 1);
    minorText = NextWord(minorText);
    i32 major = 0, minor = 0;
    if (!ParseDecimalArgument(rest.substr(0, dot), major) ||
        !ParseDecimalArgument(minorText, minor) || major < 0 || minor < 0 || major > 255 ||
        minor > 255)
        return false;
    version = (u32(major) << 8) | u32(minor);
    if (version == 0x100)
        version = 0x101;
    return true;
}

// The name of "defined(<name>)" taking the rest of the line; false when it is not that.
bool ReadDefinedCondition(std::string_view rest, std::string_view& name) {
    rest = TrimBlanks(rest);
    if (!rest.starts_with("defined(") || !rest.ends_with(")"))
        return false;
    name = TrimBlanks(rest.substr(8, rest.size() - 9));
    return true;
}

void PixelConditionLine(std::string_view keyword, std::string_view rest,
                        const CPlugFileGPU& program, AsmConditionStack& stack, AsmBuild& build) {
    std::string_view name;
    if (EqualNoCase(keyword, "#ifdef") || EqualNoCase(keyword, "#ifndef")) {
        name = NextWord(rest);
        const bool has = !name.empty() && HasDefineValue(program, name);
        const bool condition = EqualNoCase(keyword, "#ifdef") ? has : !has && !name.empty();
        if (name.empty())
            build.SyntaxError();
        if (!stack.Push(condition))
            build.SyntaxError();
    } else if (EqualNoCase(keyword, "#if")) {
        const bool readable = ReadDefinedCondition(rest, name);
        if (!readable)
            build.SyntaxError();
        // An unreadable condition still opens a level, so its "#endif" closes it.
        if (!stack.Push(readable && HasDefineValue(program, name)))
            build.SyntaxError();
    } else if (EqualNoCase(keyword, "#elif")) {
        if (!ReadDefinedCondition(rest, name) || !stack.Elif(HasDefineValue(program, name)))
            build.SyntaxError();
    } else if (EqualNoCase(keyword, "#else")) {
        if (!stack.Else())
            build.SyntaxError();
    } else if (EqualNoCase(keyword, "#endif")) {
        if (!stack.Pop())
            build.SyntaxError();
    }
}

void PixelDirective(EAsmDirective kind, std::string_view arguments, AsmBuild& build) {
    AsmArgumentReader args(arguments);
    std::string_view first, second, mask;
    bool hasMask = false;
    u32 reg = 0;
    switch (kind) {
        case EAsmDirective::Decl: {
            if (!args.Next(false, first) || !args.Next(true, second))
                return build.SyntaxError();
            if (!ReadAsmRegister(first, 't', reg, mask, hasMask) || hasMask || reg > 7) {
                build.Valid = false;
                return;
            }
            build.Result.Samplers.push_back({IdOf(second), (reg << 2) | GpuSamplerKind_2D});
            return;
        }
        case EAsmDirective::Load: {
            if (!args.Next(false, first) || !args.Next(true, second))
                return build.SyntaxError();
            const i32 row = FindLoadIdRow(second);
            if (row < 0)
                return build.Message("LoadId \"" + std::string(second) + "\" inconnu", true);
            if (!ReadAsmRegister(first, 'c', reg, mask, hasMask) || hasMask) {
                build.Valid = false;
                return;
            }
            if (!build.Result.FloatBindings.empty() && reg != build.FloatEnd)
                return build.Message(Contiguity(second, build.FloatEnd, reg), true);
            build.AddBinding(GpuConstantBinding::LoadIdCode(u32(row)), reg,
                             g_GpuLoadIds[row].RegisterCount);
            return;
        }
        case EAsmDirective::LoadFx: {
            if (!args.Next(false, first) || !args.Next(true, second))
                return build.SyntaxError();
            if (!ReadAsmRegister(second, 'c', reg, mask, hasMask))
                return build.SyntaxError();
            u32 width = 4;
            bool alphaOnly = false;
            if (hasMask) {
                if (EqualNoCase(mask, "a")) {
                    alphaOnly = true;
                } else if (!mask.empty() && mask.size() <= 4 &&
                           EqualNoCase(mask, std::string_view("rgba").substr(0, mask.size()))) {
                    width = u32(mask.size());
                } else {
                    return build.SyntaxError();
                }
            }
            if (reg != build.FloatEnd)
                return build.Message(LoadFxContiguity(first, reg), false);
            // Up to W values, stopping at the first missing or unreadable one; with alpha only,
            // the first value is w and x, y, z are 0.
            Vec4 value{0, 0, 0, 1};
            f32* components[4] = {&value.x, &value.y, &value.z, &value.w};
            std::string_view text;
            for (u32 i = 0; i < width && args.Next(true, text); ++i) {
                f32 number = 0;
                if (!ParseFloatArgument(text, number))
                    break;
                if (alphaOnly) {
                    value.w = number;
                    break;
                }
                *components[i] = number;
            }
            std::string_view name = first;
            const u32 conversion = StripLoadFxPrefix(name);
            build.AddLoadFx(name, reg, width, conversion, value);
            return;
        }
        case EAsmDirective::None:
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// Vertex build

struct VertexBuild : AsmBuild {
    using AsmBuild::AsmBuild;
    u32 InputMask = 0;
    u32 InputRegisters[CPlugFileVsh::kInputCount] = {};
    u32 OutputMask = 0;
    u32 SlotCount = 0;
    u32 FogMode = 2;
    u32 FogDeclared = 0;
    i32 FogRegister = -1;
    std::vector<std::string_view> BindingNames;
};

constexpr const char* kOutputNames[] = {"D0", "D1", "Fog", "Pos", "Pts", "T0", "T1",
                                        "T2", "T3", "T4",  "T5",  "T6",  "T7"};

void VertexDirective(EAsmDirective kind, std::string_view arguments, VertexBuild& build) {
    AsmArgumentReader args(arguments);
    std::string_view first, second, third, mask;
    bool hasMask = false;
    u32 reg = 0, last = 0;
    switch (kind) {
        case EAsmDirective::Decl: {
            if (!args.Next(false, first) || !args.Next(true, second))
                return build.SyntaxError();
            std::string_view name = first;
            if (name == "Diffuse")
                name = "Color0";
            else if (name == "Specular")
                name = "Color1";
            u32 input = 0;
            while (input < CPlugFileVsh::kInputCount && name != CPlugFileVsh::s_InputNames[input])
                ++input;
            if (input == CPlugFileVsh::kInputCount)
                return build.Message("DeclId \"" + std::string(first) + "\" inconnu", true);
            if (!ReadAsmRegister(second, 'v', reg, mask, hasMask) || hasMask ||
                reg >= CPlugFileVsh::kInputRegisterCount) {
                build.Valid = false;
                return;
            }
            build.InputMask |= g_GpuVertexInputs[input].Mask;
            build.InputRegisters[input] = reg;
            return;
        }
        case EAsmDirective::Load: {
            if (!args.Next(false, first) || !args.Next(false, second) || !args.Next(true, third))
                return build.SyntaxError();
            const i32 row = FindLoadIdRow(first);
            if (row < 0)
                return build.Message("LoadId \"" + std::string(first) + "\" inconnu", true);
            if (!ReadAsmRegister(second, 'c', reg, mask, hasMask) || hasMask ||
                !ReadAsmRegister(third, 'c', last, mask, hasMask) || hasMask) {
                build.Valid = false;
                return;
            }
            if (!build.Result.FloatBindings.empty() && reg != build.FloatEnd)
                return build.Message(Contiguity(first, build.FloatEnd, reg), false);
            if (last >= CPlugFileVsh::kConstantRegisterCount) {
                build.Valid = false;
                return;
            }
            const u32 count = g_GpuLoadIds[row].RegisterCount;
            if (u64(last) + 1 != u64(reg) + count)
                return build.Message("\"" + std::string(first) + "\" requires " +
                                         std::to_string(count) +
                                         " registers => second register must be c" +
                                         std::to_string(u64(reg) + count - 1),
                                     false);
            build.AddBinding(GpuConstantBinding::LoadIdCode(u32(row)), reg, count);
            build.BindingNames.push_back(g_GpuLoadIds[row].Name);
            if (first == "VisualToFogTnL" || first == "VisualToFogTex") {
                build.FogDeclared = 1;
                build.FogMode = first == "VisualToFogTnL" ? 2 : 5;
            }
            if (build.FogDeclared)
                build.FogRegister = i32(reg);
            return;
        }
        case EAsmDirective::LoadFx: {
            if (!args.Next(false, first) || !args.Next(false, second))
                return build.SyntaxError();
            if (!ReadAsmRegister(second, 'c', reg, mask, hasMask)) {
                build.Valid = false;
                return;
            }
            if (!hasMask || build.Result.FloatBindings.empty())
                return build.SyntaxError();
            if (reg != build.FloatEnd)
                return build.Message(LoadFxContiguity(first, reg), false);
            if (mask.empty() || mask.size() > 4 ||
                !EqualNoCase(mask, std::string_view("xyzw").substr(0, mask.size())))
                return build.SyntaxError();
            Vec4 value{0, 0, 0, 1};
            f32* components[4] = {&value.x, &value.y, &value.z, &value.w};
            std::string_view text;
            for (size_t i = 0; i < mask.size(); ++i) {
                if (!args.Next(true, text) || !ParseFloatArgument(text, *components[i]))
                    return build.SyntaxError();
            }
            if (build.AddLoadFx(first, reg, u32(mask.size() - 1), LoadFxConversion_None, value))
                build.BindingNames.push_back(first);
            return;
        }
        case EAsmDirective::None:
            return;
    }
}

void VertexInstruction(std::string_view line, VertexBuild& build) {
    if (line.size() < 3 || line.starts_with(";") || line.starts_with("vs.") ||
        line.starts_with("def") || line.starts_with("//"))
        return;
    u32 slots = 1;
    static constexpr struct {
        const char* Name;
        u32 Slots;
    } kMatrices[] = {{"m3x2", 2}, {"m3x3", 3}, {"m3x4", 4}, {"m4x3", 3}, {"m4x4", 4}};
    for (const auto& matrix : kMatrices)
        if (line.starts_with(matrix.Name))
            slots = matrix.Slots;
    build.SlotCount += slots;
    std::string_view rest = line;
    NextWord(rest);
    const std::string_view second = NextWord(rest);
    if (second.size() <= 2 || second[0] != 'o')
        return;
    for (u32 i = 0; i < std::size(kOutputNames); ++i) {
        if (second.substr(1).starts_with(kOutputNames[i])) {
            build.OutputMask |= 1u << i;
            return;
        }
    }
}

// FNV-1a, extended one character at a time.
constexpr u64 kHashStart = 0xCBF29CE484222325ull;
u64 HashStep(u64 hash, char c) {
    return (hash ^ u8(c)) * 0x100000001B3ull;
}
u64 HashOf(std::string_view text) {
    u64 hash = kHashStart;
    for (const char c : text)
        hash = HashStep(hash, c);
    return hash;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared readers

EAsmDirective ReadAsmDirective(std::string_view line, std::string_view& arguments) {
    line = TrimLeft(line);
    if (!line.starts_with("//"))
        return EAsmDirective::None;
    line = TrimLeft(line.substr(2));
    static constexpr struct {
        const char* Keyword;
        EAsmDirective Kind;
    } kKeywords[] = {{"LoadFx", EAsmDirective::LoadFx},
                     {"Load", EAsmDirective::Load},
                     {"Decl", EAsmDirective::Decl}};
    for (const auto& keyword : kKeywords) {
        if (!line.starts_with(keyword.Keyword))
            continue;
        std::string_view rest = TrimLeft(line.substr(std::strlen(keyword.Keyword)));
        if (!rest.starts_with("("))
            continue;
        arguments = rest.substr(1);
        return keyword.Kind;
    }
    return EAsmDirective::None;
}

bool AsmArgumentReader::Next(bool last, std::string_view& out) {
    if (m_Closed)
        return false;
    size_t end = m_Pos;
    while (end < m_Text.size() && m_Text[end] != ',' && m_Text[end] != ')')
        ++end;
    if (end == m_Text.size() || (!last && m_Text[end] == ')'))
        return false;
    out = TrimBlanks(m_Text.substr(m_Pos, end - m_Pos));
    m_Closed = m_Text[end] == ')';
    m_Pos = end + 1;
    return true;
}

bool ReadAsmRegister(std::string_view argument, char letter, u32& number, std::string_view& mask,
                     bool& hasMask) {
    number = 0;
    mask = {};
    hasMask = false;
    if (argument.empty() || Lower(argument[0]) != letter)
        return false;
    std::string_view digits = argument.substr(1);
    const size_t dot = digits.find('.');
    if (dot != std::string_view::npos) {
        hasMask = true;
        mask = digits.substr(dot + 1);
        digits = digits.substr(0, dot);
    }
    i32 value = 0;
    if (!ParseDecimalArgument(digits, value) || value < 0)
        return false;
    number = u32(value);
    return true;
}

bool AsmConditionStack::IsActive() const {
    if (m_Overflow > 0)
        return false;
    return m_Levels.empty() || m_Levels.back().Active;
}

bool AsmConditionStack::Push(bool condition) {
    if (m_Overflow > 0 || m_Levels.size() >= kMaxDepth) {
        ++m_Overflow;
        return false;
    }
    const bool outer = IsActive();
    m_Levels.push_back({outer && condition, condition, outer});
    return true;
}

bool AsmConditionStack::Elif(bool condition) {
    if (m_Overflow > 0)
        return true;
    if (m_Levels.empty())
        return false;
    Level& level = m_Levels.back();
    level.Active = level.OuterActive && !level.Taken && condition;
    level.Taken = level.Taken || condition;
    return true;
}

bool AsmConditionStack::Else() {
    return Elif(true);
}

bool AsmConditionStack::Pop() {
    if (m_Overflow > 0) {
        --m_Overflow;
        return true;
    }
    if (m_Levels.empty())
        return false;
    m_Levels.pop_back();
    return true;
}

bool RenameAsmRegisters(std::string_view text, const std::vector<AsmRegisterName>& inputs,
                        const std::vector<AsmRegisterName>& bindings, std::string& out,
                        std::string& message) {
    // Bound names by hash (the first binding of a name wins) and the lengths they come in,
    // longest first.
    std::unordered_map<std::string_view, u32> firstOfName;
    for (u32 i = 0; i < bindings.size(); ++i)
        if (!bindings[i].Name.empty())
            firstOfName.emplace(bindings[i].Name, i);
    std::unordered_multimap<u64, u32> byHash;
    std::vector<size_t> lengths;
    for (const auto& [name, index] : firstOfName) {
        byHash.emplace(HashOf(name), index);
        lengths.push_back(name.size());
    }
    std::sort(lengths.begin(), lengths.end(), std::greater<>());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    const size_t minLength = lengths.empty() ? SIZE_MAX : lengths.back();
    const size_t maxLength = lengths.empty() ? 0 : lengths.front();
    std::vector<u64> prefixHashes;

    // The binding whose name begins the word and is followed only by digits (the offset).
    const auto findBinding = [&](std::string_view word,
                                 size_t& nameLength) -> const AsmRegisterName* {
        size_t digitsFrom = word.size();
        while (digitsFrom > 0 && IsDigit(word[digitsFrom - 1]))
            --digitsFrom;
        // A name longer than the word's digits allow, or than any bound name, never fits.
        if (digitsFrom > maxLength)
            return nullptr;
        const size_t hashed = std::min(word.size(), maxLength);
        prefixHashes.resize(hashed + 1);
        prefixHashes[0] = kHashStart;
        for (size_t k = 0; k < hashed; ++k)
            prefixHashes[k + 1] = HashStep(prefixHashes[k], word[k]);
        for (const size_t length : lengths) {
            if (length > word.size())
                continue;
            if (length < digitsFrom)
                break;
            const auto [from, to] = byHash.equal_range(prefixHashes[length]);
            for (auto it = from; it != to; ++it) {
                if (bindings[it->second].Name == word.substr(0, length)) {
                    nameLength = length;
                    return &bindings[it->second];
                }
            }
        }
        return nullptr;
    };

    // Text between replacements is copied in spans.
    out.clear();
    out.reserve(text.size());
    size_t copied = 0;
    const auto replace = [&](size_t from, size_t to, u64 number) {
        out.append(text.substr(copied, from - copied));
        char digits[24];
        out.append(digits,
                   size_t(std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
        copied = to;
    };
    size_t i = 0;
    while (i < text.size()) {
        if (!kWordChars[u8(text[i])]) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && kWordChars[u8(text[end])])
            ++end;
        const std::string_view word = text.substr(i, end - i);
        if (word[0] == 'v') {
            const std::string_view rest = word.substr(1);
            const auto input =
                std::find_if(inputs.begin(), inputs.end(),
                             [&](const AsmRegisterName& n) { return n.Name == rest; });
            if (input != inputs.end()) {
                replace(i + 1, end, input->First);
                i = end;
                continue;
            }
        }
        // A bound name after "c" (the word's first letter) or after "c[" (the whole word), at
        // position 2 or later and with a character after it.
        std::string_view name;
        size_t namePos = 0;
        if (word[0] == 'c' && i + 1 >= 2) {
            name = word.substr(1);
            namePos = i + 1;
        } else if (i >= 2 && text[i - 1] == '[' && text[i - 2] == 'c') {
            name = word;
            namePos = i;
        }
        size_t nameLength = 0;
        const AsmRegisterName* binding =
            name.size() < minLength ? nullptr : findBinding(name, nameLength);
        if (binding && namePos + nameLength < text.size()) {
            const std::string_view digits = name.substr(nameLength);
            u64 offset = 0;
            for (const char c : digits)
                offset = std::min<u64>(offset * 10 + u64(c - '0'), 0xFFFFFFFFull);
            if (offset >= binding->Count) {
                message = std::string(binding->Name) + " is loaded into " +
                          std::to_string(binding->Count) + " registers (offset index < " +
                          std::to_string(binding->Count) + ")";
                return false;
            }
            replace(namePos, end, u64(binding->First) + offset);
        }
        i = end;
    }
    out.append(text.substr(copied));
    return true;
}

// ---------------------------------------------------------------------------------------------
// CPlugFilePsh

bool CPlugFilePsh::IsKnownDefine(const CMwId* define) {
    const char* chars = define ? define->GetChars() : nullptr;
    return chars &&
           (std::strcmp(chars, s_OpacityDefine) == 0 || std::strcmp(chars, s_LightOccDefine) == 0);
}

bool CPlugFilePsh::SupportsRenderPath(const RenderPathId* path) {
    if (!path || path->m_Value == CMwId::Unassigned)
        return false;
    const auto holds = [&](const char* name) {
        return std::any_of(m_Defines.begin(), m_Defines.end(), [&](CMwId id) {
            const char* chars = id.GetChars();
            return chars && std::strcmp(chars, name) == 0;
        });
    };
    if (*path == g_RenderPathIds[RenderPath_Opacity])
        return holds(s_OpacityDefine);
    if (*path == g_RenderPathIds[RenderPath_LightOcc])
        return holds(s_LightOccDefine);
    return false;
}

void CPlugFilePsh::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    static constexpr struct {
        u32 Path;
        const char* Define;
    } kPaths[] = {{RenderPath_Opacity, s_OpacityDefine}, {RenderPath_LightOcc, s_LightOccDefine}};
    for (const auto& path : kPaths) {
        if (SupportsRenderPath(&g_RenderPathIds[path.Path]) &&
            QueryRenderPath(path.Path, current, load) != 0)
            SetDefineValue(CMwId::FromName(path.Define), "1");
    }
    Compile(1, 0);
}

i32 CPlugFilePsh::Compile(i32, i32) {
    m_BuildReport = ReportHead(*this, "Pixel Shader");
    const std::string_view text(m_Text.GetText(), m_Text.GetLength());
    if (text.empty())
        return 0;
    AsmBuild build(m_BuildReport);
    AsmConditionStack stack;
    ForEachLine(text, [&](std::string_view line) {
        std::string_view arguments;
        const EAsmDirective kind = ReadAsmDirective(line, arguments);
        if (kind != EAsmDirective::None) {
            if (stack.IsActive())
                PixelDirective(kind, arguments, build);
            return;
        }
        line = TrimLeft(line);
        if (line.starts_with("//"))
            return;
        if (line.starts_with("ps.") || line.starts_with("ps_")) {
            u32 version = 0;
            if (ReadPixelVersion(line, version))
                m_VersionIdMin = version;
            else
                build.SyntaxError();
        }
        std::string_view rest = line;
        const std::string_view word = NextWord(rest);
        if (word.starts_with("#"))
            PixelConditionLine(word, rest, *this, stack, build);
    });
    // What an installed assembler would not change: the pixel masks and integer bindings.
    build.Result.InputMask = m_InputMask;
    build.Result.OutputMask = m_OutputMask;
    build.Result.IntBindings = m_IntBindings;
    if (!InstallResult(std::move(build.Result)))
        return 0;
    m_IsAssembled = 0;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// CPlugFileVsh

i32 CPlugFileVsh::LoadFromPath(CClassicWideStringRef path) {
    if (LoadText(path) == 0)
        return 0;
    m_InputMask = 0;
    m_FloatBindings.clear();
    m_AssembledTokens.clear();
    m_Code.SetCount(0);
    UpdateFloatRegisterCount();
    Compile(1, 0);
    return 1;
}

i32 CPlugFileVsh::Compile(i32, i32) {
    m_BuildReport = ReportHead(*this, "Vertex Shader");
    const std::string_view text(m_Text.GetText(), m_Text.GetLength());
    if (text.empty())
        return 0;
    VertexBuild build(m_BuildReport);
    ForEachLine(text, [&](std::string_view line) {
        line = TrimLeft(line);
        std::string_view arguments;
        const EAsmDirective kind = ReadAsmDirective(line, arguments);
        if (kind != EAsmDirective::None)
            VertexDirective(kind, arguments, build);
        else
            VertexInstruction(line, build);
    });
    if (!(build.InputMask & g_GpuVertexInputs[0].Mask) || !build.Valid)
        return 0;

    std::vector<AsmRegisterName> inputs;
    for (u32 i = 0; i < kInputCount; ++i)
        if (build.InputMask & g_GpuVertexInputs[i].Mask)
            inputs.push_back({s_InputNames[i], build.InputRegisters[i], 1});
    std::vector<AsmRegisterName> bindings;
    for (size_t i = 0; i < build.Result.FloatBindings.size(); ++i) {
        const GpuConstantBinding& binding = build.Result.FloatBindings[i];
        const u32 index = binding.GetIndex();
        const u32 count = binding.IsLoadId() ? g_GpuLoadIds[index].RegisterCount
                                             : build.Result.LoadFx[index].GetRegisterCount();
        bindings.push_back({build.BindingNames[i], binding.m_Register, count});
    }
    std::string prepared, message;
    if (!RenameAsmRegisters(text, inputs, bindings, prepared, message)) {
        build.Message(message, true);
        return 0;
    }

    build.Result.InputMask = build.InputMask;
    build.Result.OutputMask = build.OutputMask;
    build.Result.TexCoordSetCount = GpuTexCoordSetCount(build.InputMask);
    if (!InstallResult(std::move(build.Result), false))
        return 0;
    m_FogMode = build.FogMode;
    m_FogDeclared = build.FogDeclared;
    m_FogRegister = build.FogRegister;
    m_InstructionSlotCount = build.SlotCount;
    m_PositionRegister = build.InputRegisters[0];
    m_AssembledTokens.clear();
    m_PreparedText.Assign(CClassicStringRef(prepared.data(), u32(prepared.size())));
    m_IsAssembled = 0;
    return 1;
}
