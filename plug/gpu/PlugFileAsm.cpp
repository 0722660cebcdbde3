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
#include <emmintrin.h>
#include <iterator>
#include <unordered_map>
#include <vector>

MW_DEFINE_CLASS(CPlugFileVsh, MwFactory<CPlugFileVsh>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugFilePsh, MwFactory<CPlugFilePsh>, MW_NO_MEMBERS, MW_NO_CHUNKS);

const char* const CPlugFileVsh::s_InputNames[kInputCount] = {
    "Position",  "Position1", "PositionT", "BlendWeight", "BlendIndices", "Normal",
    "Normal1",   "PointSize", "Color0",    "Color1",      "TexCoord0",    "TexCoord1",
    "TexCoord2", "TexCoord3", "TexCoord4", "TexCoord5",   "TexCoord6",    "TexCoord7",
    "TangentU",  "TangentU1", "TangentV",  "TangentV1"};

namespace {

// Blanks, tabs, CR and LF: what separates words and arguments.
constexpr std::array<bool, 256> kBlankChars = [] {
    std::array<bool, 256> table{};
    for (const char c : {' ', '\t', '\r', '\n'})
        table[u8(c)] = true;
    return table;
}();

bool IsBlank(char c) {
    return kBlankChars[u8(c)];
}

// What ends a directive's argument: "," or ")".
constexpr std::array<bool, 256> kArgumentEnds = [] {
    std::array<bool, 256> table{};
    table[u8(',')] = true;
    table[u8(')')] = true;
    return table;
}();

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

// Whether text starts with the literal prefix, compared with a length known when compiling.
template <size_t N>
bool BeginsWith(std::string_view text, const char (&prefix)[N]) {
    return text.size() >= N - 1 && std::memcmp(text.data(), prefix, N - 1) == 0;
}

// The words of a line, separated by blanks, tabs, CR and LF.
[[gnu::always_inline]] inline std::string_view NextWord(std::string_view& text) {
    text = TrimLeft(text);
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end]))
        ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// Calls line(text) for every non-empty line; lines end at CR or LF. One pass finds both, sixteen
// bytes compared at a time.
template <class F>
void ForEachLine(std::string_view text, F&& line) {
    const char* const chars = text.data();
    const size_t size = text.size();
    size_t start = 0;
    const auto lineEnd = [&](size_t end) {
        if (end > start)
            line(text.substr(start, end - start));
        start = end + 1;
    };
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at));
        u32 mask = u32(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
        for (; mask != 0; mask &= mask - 1)
            lineEnd(at + size_t(__builtin_ctz(mask)));
    }
    for (; at < size; ++at)
        if (chars[at] == '\n' || chars[at] == '\r')
            lineEnd(at);
    if (start < size)
        line(text.substr(start));
}

bool ParseDecimalArgument(std::string_view text, i32& value) {
    // Up to nine digits and nothing else (the usual register number) read as ParseInteger reads
    // them, without its copies.
    if (!text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), IsDigit)) {
        value = 0;
        for (const char c : text)
            value = value * 10 + (c - '0');
        return true;
    }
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

// Two or three characters each.
constexpr std::string_view kOutputNames[] = {"D0", "D1", "Fog", "Pos", "Pts", "T0", "T1",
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
            // The input names as views, their lengths counted once.
            static const auto kInputNames = [] {
                std::array<std::string_view, CPlugFileVsh::kInputCount> names;
                for (u32 i = 0; i < CPlugFileVsh::kInputCount; ++i)
                    names[i] = CPlugFileVsh::s_InputNames[i];
                return names;
            }();
            u32 input = 0;
            while (input < CPlugFileVsh::kInputCount && name != kInputNames[input])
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
    if (line.size() < 3 || line[0] == ';' || BeginsWith(line, "vs.") || BeginsWith(line, "def") ||
        BeginsWith(line, "//"))
        return;
    u32 slots = 1;
    if (line[0] == 'm') {
        if (BeginsWith(line, "m3x2"))
            slots = 2;
        else if (BeginsWith(line, "m3x3"))
            slots = 3;
        else if (BeginsWith(line, "m3x4"))
            slots = 4;
        else if (BeginsWith(line, "m4x3"))
            slots = 3;
        else if (BeginsWith(line, "m4x4"))
            slots = 4;
    }
    build.SlotCount += slots;
    // The second word is read only when it can name an output.
    std::string_view rest = line;
    NextWord(rest);
    rest = TrimLeft(rest);
    if (rest.empty() || rest[0] != 'o')
        return;
    const std::string_view second = NextWord(rest);
    if (second.size() <= 2)
        return;
    const std::string_view output = second.substr(1);
    for (u32 i = 0; i < std::size(kOutputNames); ++i) {
        const std::string_view name = kOutputNames[i];
        if (output.size() >= name.size() && output[0] == name[0] && output[1] == name[1] &&
            (name.size() == 2 || output[2] == name[2])) {
            build.OutputMask |= 1u << i;
            return;
        }
    }
}

[[gnu::always_inline]] inline u64 Load64(const char* p) {
    u64 value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

[[gnu::always_inline]] inline u32 Load32(const char* p) {
    u32 value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// A hash of a name without its trailing digits, read eight bytes at a time (every byte counts).
[[gnu::always_inline]] inline u64 StemHash(std::string_view stem) {
    const char* p = stem.data();
    const size_t n = stem.size();
    u64 hash = 0x9E3779B97F4A7C15ull ^ n;
    const auto mix = [&](u64 word) {
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
        hash ^= hash >> 29;
    };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            mix(Load64(p + i));
        mix(Load64(p + n - 8));
    } else if (n >= 4) {
        mix(Load32(p) | u64(Load32(p + n - 4)) << 32);
    } else if (n > 0) {
        mix(u8(p[0]) | u32(u8(p[n / 2])) << 8 | u32(u8(p[n - 1])) << 16);
    }
    return hash;
}

// Whether two texts are equal, compared eight bytes at a time (names are short: a library call
// would cost more than the comparison).
[[gnu::always_inline]] inline bool SameBytes(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size())
        return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (Load64(p + i) != Load64(q + i))
                return false;
        return Load64(p + n - 8) == Load64(q + n - 8);
    }
    if (n >= 4)
        return Load32(p) == Load32(q) && Load32(p + n - 4) == Load32(q + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i])
            return false;
    return true;
}

// The hash extended by one trailing digit (FNV-1a's step), so that a word's names with fewer of
// its digits are hashed in one pass.
u64 DigitStep(u64 hash, char c) {
    return (hash ^ u8(c)) * 0x100000001B3ull;
}

// Where the trailing digits of a word start.
size_t StemLength(std::string_view word) {
    size_t stem = word.size();
    while (stem > 0 && IsDigit(word[stem - 1]))
        --stem;
    return stem;
}

// The names of the renaming by their bytes: an open-addressing table over the caller's list. A
// name's key is the hash of its stem extended by its trailing digits, so the names that start a
// word and leave only digits after them (they all share the word's stem) are looked up with one
// hash of the stem and one step per digit. Words whose first character or length no name has are
// turned away before any hashing. Of equal names the first in the list is kept.
class AsmNameTable {
public:
    AsmNameTable(const std::vector<AsmRegisterName>& names, bool keepEmpty) : m_Names(names) {
        size_t capacity = 16;
        while (capacity < names.size() * 2)
            capacity *= 2;
        m_Slots.assign(capacity, {0, nullptr, 0, kEmpty});
        m_Shift = 64 - u32(__builtin_ctzll(capacity));
        for (u32 i = 0; i < names.size(); ++i) {
            const std::string_view name = names[i].Name;
            if (name.empty() && !keepEmpty)
                continue;
            const size_t stem = StemLength(name);
            u64 hash = StemHash(name.substr(0, stem));
            for (size_t k = stem; k < name.size(); ++k)
                hash = DigitStep(hash, name[k]);
            size_t slot = SlotOf(hash);
            while (m_Slots[slot].Index != kEmpty && !Holds(m_Slots[slot], hash, name))
                slot = (slot + 1) & (capacity - 1);
            if (m_Slots[slot].Index != kEmpty)
                continue;
            m_Slots[slot] = {hash, name.data(), name.size(), i};
            if (!name.empty())
                m_FirstChars[u8(name[0])] = true;
            if (name.size() >= m_Lengths.size())
                m_Lengths.resize(name.size() + 1);
            m_Lengths[name.size()] = true;
            m_MinLength = std::min(m_MinLength, name.size());
        }
    }

    // The shortest name held (SIZE_MAX with none).
    size_t MinLength() const { return m_MinLength; }

    // The name equal to the word.
    const AsmRegisterName* Exact(std::string_view word) const {
        if (word.size() >= m_Lengths.size() || !m_Lengths[word.size()] ||
            (!word.empty() && !m_FirstChars[u8(word[0])]))
            return nullptr;
        const size_t stem = StemLength(word);
        u64 hash = StemHash(word.substr(0, stem));
        for (size_t k = stem; k < word.size(); ++k)
            hash = DigitStep(hash, word[k]);
        return Find(hash, word);
    }

    // The longest name that begins the (non-empty) word and leaves only digits after it, with its
    // length.
    const AsmRegisterName* Longest(std::string_view word, size_t& length) const {
        if (!m_FirstChars[u8(word[0])])
            return nullptr;
        const size_t stem = StemLength(word);
        // A name shorter than the word's stem leaves a non-digit after it.
        if (stem >= m_Lengths.size())
            return nullptr;
        // The hashes of the word's first `stem` to `top` characters, then looked up longest first.
        const size_t top = std::min(word.size(), m_Lengths.size() - 1);
        if (m_Hashes.size() <= top - stem)
            m_Hashes.resize(top - stem + 1);
        u64 hash = StemHash(word.substr(0, stem));
        m_Hashes[0] = hash;
        for (size_t k = stem; k < top; ++k) {
            hash = DigitStep(hash, word[k]);
            m_Hashes[k - stem + 1] = hash;
        }
        // The longest first (most words end with a whole name, whose hash is still at hand).
        for (size_t k = top + 1; k-- > stem;) {
            if (!m_Lengths[k])
                continue;
            if (const AsmRegisterName* name =
                    Find(k == top ? hash : m_Hashes[k - stem], word.substr(0, k))) {
                length = k;
                return name;
            }
        }
        return nullptr;
    }

private:
    static constexpr u32 kEmpty = UINT32_MAX;
    // A name's bytes are kept beside its hash, so that a probe reads no other memory but the
    // name's characters.
    struct Slot {
        u64 Hash;
        const char* Chars;
        size_t Length;
        u32 Index;
    };

    size_t SlotOf(u64 hash) const { return size_t((hash * 0x9E3779B97F4A7C15ull) >> m_Shift); }

    bool Holds(const Slot& slot, u64 hash, std::string_view name) const {
        return slot.Hash == hash && SameBytes(std::string_view(slot.Chars, slot.Length), name);
    }

    const AsmRegisterName* Find(u64 hash, std::string_view name) const {
        for (size_t slot = SlotOf(hash); m_Slots[slot].Index != kEmpty;
             slot = (slot + 1) & (m_Slots.size() - 1))
            if (Holds(m_Slots[slot], hash, name))
                return &m_Names[m_Slots[slot].Index];
        return nullptr;
    }

    const std::vector<AsmRegisterName>& m_Names;
    std::vector<Slot> m_Slots;
    u32 m_Shift = 0;
    std::array<bool, 256> m_FirstChars{};
    // Whether a name of each length is held, up to the longest.
    std::vector<u8> m_Lengths;
    // The hashes of a word's prefixes (Longest).
    mutable std::vector<u64> m_Hashes;
    size_t m_MinLength = SIZE_MAX;
};

// Masks of 64 bytes of the text (bit j for byte from + j; bytes past the text count as none):
// the word characters (letters, digits, "_"), the "c" and "v", and the "[".
struct AsmTextMasks {
    u64 Word = 0;
    u64 Candidate = 0;
    u64 Bracket = 0;

    AsmTextMasks(const char* chars, size_t size, size_t from) {
        size_t j = 0;
        for (; j < 64 && from + j + 16 <= size; j += 16) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + from + j));
            // A byte lies in [low, low + count) when the byte + (128 - low), taken as signed, is
            // below count - 128; setting bit 5 folds the capitals onto the small letters alone.
            const __m128i letter =
                _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)),
                                            _mm_set1_epi8(char(128 - 'a'))),
                               _mm_set1_epi8(char(26 - 128)));
            const __m128i digit = _mm_cmplt_epi8(
                _mm_add_epi8(bytes, _mm_set1_epi8(char(128 - '0'))), _mm_set1_epi8(char(10 - 128)));
            const __m128i word = _mm_or_si128(_mm_or_si128(letter, digit),
                                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')));
            const __m128i candidate = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('c')),
                                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('v')));
            Word |= u64(u32(_mm_movemask_epi8(word))) << j;
            Candidate |= u64(u32(_mm_movemask_epi8(candidate))) << j;
            Bracket |= u64(u32(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('['))))) << j;
        }
        for (; j < 64 && from + j < size; ++j) {
            const char c = chars[from + j];
            Word |= u64(kWordChars[u8(c)]) << j;
            Candidate |= u64(c == 'c' || c == 'v') << j;
            Bracket |= u64(c == '[') << j;
        }
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared readers

EAsmDirective ReadAsmDirective(std::string_view line, std::string_view& arguments) {
    line = TrimLeft(line);
    if (!BeginsWith(line, "//"))
        return EAsmDirective::None;
    line = TrimLeft(line.substr(2));
    // The keyword followed by "(" (blanks between ignored); "LoadFx" is tried before "Load".
    const auto opens = [&](std::string_view rest) {
        rest = TrimLeft(rest);
        if (!BeginsWith(rest, "("))
            return false;
        arguments = rest.substr(1);
        return true;
    };
    if (BeginsWith(line, "LoadFx") && opens(line.substr(6)))
        return EAsmDirective::LoadFx;
    if (BeginsWith(line, "Load") && opens(line.substr(4)))
        return EAsmDirective::Load;
    if (BeginsWith(line, "Decl") && opens(line.substr(4)))
        return EAsmDirective::Decl;
    return EAsmDirective::None;
}

bool AsmArgumentReader::Next(bool last, std::string_view& out) {
    if (m_Closed)
        return false;
    size_t end = m_Pos;
    while (end < m_Text.size() && !kArgumentEnds[u8(m_Text[end])])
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
    // Arguments are short: a loop finds the "." sooner than a library call.
    size_t dot = 0;
    while (dot < digits.size() && digits[dot] != '.')
        ++dot;
    if (dot < digits.size()) {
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
                        const std::vector<AsmRegisterName>& bindings, CClassicString& out,
                        std::string& message) {
    // Every input counts (the first of a name wins); bound names without the empty ones.
    const AsmNameTable inputNames(inputs, true);
    const AsmNameTable boundNames(bindings, false);

    // Text between replacements is copied in spans, written in place past the string's length
    // (nothing is filled first): the string is sized once for the whole text (a replacement is
    // usually shorter than its name) and grows by doubling, always keeping room for a number and
    // a sixteen-byte store past the span. It can hold 2^31 - 1 characters.
    const char* const chars = text.data();
    const size_t size = text.size();
    constexpr size_t kSlack = 48;
    constexpr size_t kMaxLength = 0x7FFFFFFF;
    size_t written = 0;
    size_t room = 0;
    out.SetLength(0);
    const auto grow = [&](size_t n) {
        out.SetLength(u32(written)); // the characters a new block keeps
        if (n > kMaxLength ||
            !out.TryReserve(u32(std::min(std::max(n, room * 2), kMaxLength)), true)) {
            message = "The prepared text passes " + std::to_string(kMaxLength) + " characters";
            return false;
        }
        room = out.GetCapacity();
        return true;
    };
    const auto reserve = [&](size_t n) { return n <= room || grow(n); };
    if (!reserve(size + kSlack))
        return false;
    size_t copied = 0;
    const auto replace = [&](size_t from, size_t to, u64 number) {
        const size_t count = from - copied;
        if (!reserve(written + count + kSlack))
            return false;
        char* const target = out.GetText() + written;
        const char* const source = chars + copied;
        // Short spans (the usual case) in sixteen-byte steps while the text has the bytes.
        if (count <= 32 && copied + 32 <= size) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16)));
        } else {
            std::memcpy(target, source, count);
        }
        written += count;
        // Register numbers are small: one or two digits written at once.
        char* const digits = out.GetText() + written;
        if (number < 10) {
            digits[0] = char('0' + number);
            written += 1;
        } else if (number < 100) {
            digits[0] = char('0' + number / 10);
            digits[1] = char('0' + number % 10);
            written += 2;
        } else {
            written =
                size_t(std::to_chars(digits, out.GetText() + room, number).ptr - out.GetText());
        }
        copied = to;
        return true;
    };
    // The words the renaming reads are the whole words (runs of letters, digits and "_") that
    // start with "c" or "v" or follow "c[" (a word "c" alone changes nothing). They are found
    // from masks of 64 bytes at a time: no byte is looked at one by one unless a word goes on
    // past its 64 bytes.
    bool wordBefore = false; // whether the byte before the 64 is a word character
    bool bracketBefore = false;
    for (size_t chunk = 0; chunk < size; chunk += 64) {
        const AsmTextMasks masks(chars, size, chunk);
        const u64 starts = masks.Word & ~(masks.Word << 1 | u64(wordBefore));
        u64 words = starts & (masks.Candidate | masks.Bracket << 1 | u64(bracketBefore));
        wordBefore = masks.Word >> 63;
        bracketBefore = masks.Bracket >> 63;
        for (; words != 0; words &= words - 1) {
            const u32 bit = u32(__builtin_ctzll(words));
            const size_t start = chunk + bit;
            if (!(masks.Candidate >> bit & 1) && (start < 2 || chars[start - 2] != 'c'))
                continue; // after a "[" that does not follow "c"
            const u64 others = ~masks.Word >> bit;
            size_t end;
            if (others != 0) {
                end = start + size_t(__builtin_ctzll(others));
            } else {
                end = chunk + 64;
                while (end < size && kWordChars[u8(chars[end])])
                    ++end;
            }
            const std::string_view word = text.substr(start, end - start);
            if (word[0] == 'v') {
                if (const AsmRegisterName* input = inputNames.Exact(word.substr(1))) {
                    if (!replace(start + 1, end, input->First))
                        return false;
                    continue;
                }
            }
            // A bound name after "c" (the word's first letter) or after "c[" (the whole word), at
            // position 2 or later and with a character after it.
            std::string_view name;
            size_t namePos = 0;
            if (word[0] == 'c' && start + 1 >= 2) {
                name = word.substr(1);
                namePos = start + 1;
            } else if (start >= 2 && chars[start - 1] == '[' && chars[start - 2] == 'c') {
                name = word;
                namePos = start;
            }
            size_t nameLength = 0;
            const AsmRegisterName* binding = name.size() < boundNames.MinLength()
                                                 ? nullptr
                                                 : boundNames.Longest(name, nameLength);
            if (binding && namePos + nameLength < size) {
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
                if (!replace(namePos, end, u64(binding->First) + offset))
                    return false;
            }
        }
    }
    if (!reserve(written + (size - copied)))
        return false;
    std::memcpy(out.GetText() + written, chars + copied, size - copied);
    out.SetLength(u32(written + (size - copied)));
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
        // Only a line starting with "/" can hold a directive.
        const EAsmDirective kind = !line.empty() && line[0] == '/'
                                       ? ReadAsmDirective(line, arguments)
                                       : EAsmDirective::None;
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
    CClassicString prepared;
    std::string message;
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
    m_PreparedText = std::move(prepared);
    m_IsAssembled = 0;
    return 1;
}
