#include "plug/gpu/GpuCompile.h"

#include "core/base/ClassicLog.h"
#include "platform/HostPath.h"
#include "plug/gpu/PlugFileHlsl.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "system/file/ClassicBufferFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <emmintrin.h>

namespace {

constinit const SGpuProfile s_VertexProfiles[] = {
    {"vs_1_1", 0xFFFE0101},  {"vs_2_0", 0xFFFE0200}, {"vs_2_a", 0xFFFE0201},
    {"vs_2_sw", 0xFFFE02FF}, {"vs_3_0", 0xFFFE0300},
};
constinit const SGpuProfile s_PixelProfiles[] = {
    {"ps_1_1", 0xFFFF0101}, {"ps_1_2", 0xFFFF0102},  {"ps_1_3", 0xFFFF0103},
    {"ps_1_4", 0xFFFF0104}, {"ps_2_0", 0xFFFF0200},  {"ps_2_b", 0xFFFF0202},
    {"ps_2_a", 0xFFFF0201}, {"ps_2_sw", 0xFFFF02FF}, {"ps_3_0", 0xFFFF0300},
};

// The two quality defines a failed attempt lowers, in order.
constexpr const char* kLoweredDefines[] = {"DZunShadowSoftPC3_DichotomyCount",
                                           "DZunPDefinedPC3_Shadow_Bilinear"};

bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size())
        return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (platform::NameEqualsNoCase(text.substr(i, word.size()), word))
            return true;
    return false;
}

// Lowers the define's value by one when it reads as an integer above 0.
bool LowerDefine(CPlugFileGPU& program, const char* name) {
    const CMwId id = CMwId::FromName(name);
    const CClassicString* value = program.GetDefineValue(id);
    if (!value)
        return false;
    const char* begin = value->GetText();
    const char* end = begin + value->GetLength();
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    i32 number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || stop == begin || number <= 0)
        return false;
    const std::string lowered = std::to_string(number - 1);
    program.SetDefineValue(id, CClassicStringRef(lowered.data(), u32(lowered.size())));
    return true;
}

// A local include name names a file below the program's folder: no drive, no root.
bool IsFolderRelative(std::string_view name) {
    return !name.empty() && name[0] != '\\' && name[0] != '/' &&
           name.find(':') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The name without its "." folder components ("./Light.h", "Sub/./Extra.h"), each with the
// separators after it: they name the folder they stand in, which the folder tree has no entry
// for. ".." stays, for the lookup to refuse; so does a last component ".", which names no file.
std::string WithoutDotFolders(std::string_view name) {
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '/' && name[i] != '\\')
            continue;
        if (name.substr(start, i - start) == ".") {
            while (i + 1 < name.size() && (name[i + 1] == '/' || name[i + 1] == '\\'))
                ++i;
        } else {
            out.append(name.substr(start, i + 1 - start));
        }
        start = i + 1;
    }
    out.append(name.substr(start));
    return out;
}

CPlugFileText* s_CommonTexts[2] = {};
CMwIdTable::CHook s_PoolHook;

void OnNamePool(int created) {
    if (!created)
        ReleaseCommonHlslTexts();
}

// A hash of what a compilation is given: the text, the macros in order, the flags and the entry
// (never 0). Each piece goes in with its length, so that no two inputs run together alike.
u64 CompileInputHash(std::string_view text, const std::vector<platform::HlslMacro>& macros,
                     u32 flags, std::string_view entry) {
    u64 hash = 0xCBF29CE484222325ull;
    const auto add = [&hash](std::string_view piece) {
        const u64 size = piece.size();
        for (u32 i = 0; i < 8; ++i)
            hash = (hash ^ u8(size >> (8 * i))) * 0x100000001B3ull;
        for (const char c : piece)
            hash = (hash ^ u8(c)) * 0x100000001B3ull;
    };
    add(text);
    for (const platform::HlslMacro& macro : macros) {
        add(macro.Name);
        add(macro.Definition);
    }
    const char flagBytes[4] = {char(flags), char(flags >> 8), char(flags >> 16), char(flags >> 24)};
    add(std::string_view(flagBytes, 4));
    add(entry);
    return hash | 1;
}

// The outcome another nod of the program's file (loaded under other records) keeps for the
// input, or null.
std::shared_ptr<CPlugFileGPU::SCompileOutcome> FindCompileOutcome(CPlugFileGPU& program,
                                                                  u64 input) {
    CSystemFid* const fid = program.GetFid();
    if (!fid)
        return nullptr;
    CSystemFid* const master = fid->GetMasterFid();
    const auto outcomeOf =
        [&](const CSystemFid* of) -> std::shared_ptr<CPlugFileGPU::SCompileOutcome> {
        CMwNod* nod = of->m_Nod;
        if (!nod || nod == &program || nod->GetClassId() != program.GetClassId())
            return nullptr;
        const auto& outcome = static_cast<CPlugFileGPU*>(nod)->m_CompileOutcome;
        return outcome && outcome->Input == input ? outcome : nullptr;
    };
    if (auto found = outcomeOf(master))
        return found;
    for (u32 i = 0; i < master->m_Aliases.m_Count; ++i)
        if (auto found = outcomeOf(master->m_Aliases.m_Items[i]))
            return found;
    return nullptr;
}

void WriteReportToFiles(const std::string& report) {
    g_ClassicLogLine.Assign("Shader compilation error\r\n");
    ClassicLogWriteLineToFiles();
    g_ClassicLogLine.Assign(CClassicStringRef(report.data(), u32(report.size())));
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLineToFiles();
}

} // namespace

constinit const GpuProfileTable g_GpuVertexProfiles = {s_VertexProfiles, 5};
constinit const GpuProfileTable g_GpuPixelProfiles = {s_PixelProfiles, 9};
constinit GpuCompileHooks g_GpuCompileHooks;

CPlugFileText* CommonVertexText() {
    return s_CommonTexts[0];
}

CPlugFileText* CommonPixelText() {
    return s_CommonTexts[1];
}

void LoadCommonHlslTexts() {
    const u32 resources[2] = {kGpuCommonVertexTextResource, kGpuCommonPixelTextResource};
    for (u32 k = 0; k < 2; ++k) {
        if (s_CommonTexts[k])
            continue;
        CSystemArchive archive;
        CMwNod* nod = nullptr;
        if (archive.LoadResource(kSystemResourceIdBase | resources[k], &nod) != 1 || !nod ||
            !nod->IsKindOf(CPlugFileText::s_ClassId))
            continue;
        nod->AddRef();
        s_CommonTexts[k] = static_cast<CPlugFileText*>(nod);
        if (!s_PoolHook.m_Callback)
            CMwIdTable::AddHook(&s_PoolHook, OnNamePool);
    }
}

void ReleaseCommonHlslTexts() {
    for (CPlugFileText*& text : s_CommonTexts) {
        CPlugFileText* const held = text;
        text = nullptr;
        if (held)
            held->Release();
    }
}

platform::HlslIncludeAnswer GpuIncludeHandler::Open(u32 type, std::string_view name) {
    if (type == platform::kHlslIncludeLocal)
        return OpenLocal(name);
    if (type != platform::kHlslIncludeSystem)
        return {};
    const CPlugFileText* text =
        platform::NameEqualsNoCase(name, "common.vhlsl.txt")   ? CommonVertexText()
        : platform::NameEqualsNoCase(name, "common.phlsl.txt") ? CommonPixelText()
                                                               : nullptr;
    if (!text)
        return {};
    return {0, std::string(text->m_Text.GetText(), text->m_Text.GetLength())};
}

platform::HlslIncludeAnswer GpuIncludeHandler::OpenLocal(std::string_view name) {
    CSystemFid* const programFid = m_Program.GetFid();
    CSystemFids* const folder = programFid ? programFid->m_Folder : nullptr;
    CSystemFid* fid = nullptr;
    if (folder && IsFolderRelative(name)) {
        const std::string lookup = WithoutDotFolders(name);
        CClassicWideString wide;
        wide.AssignFromNarrow(CClassicStringRef(lookup.data(), u32(lookup.size())));
        fid = folder->FindFid(wide, true);
    }
    if (!fid) {
        m_Program.m_MissingIncludes.emplace_back(CClassicStringRef(name.data(), u32(name.size())));
        return {};
    }
    m_Program.m_IncludedFids.emplace_back(fid);
    if (!fid->IsKindOf(CSystemFidFile::s_ClassId))
        return {};
    CClassicWideString path;
    static_cast<CSystemFidFile*>(fid)->GetFullFileName(path);
    CClassicBufferFile file;
    if (file.Open(path, false, false, false, false) == 0)
        return {};
    // Read up to one byte past the limit: a larger file is refused whatever size it reports.
    // The limit is the smaller of a file's and what remains of the attempt's.
    const u32 limit = std::min(kGpuMaxIncludeBytes, kGpuMaxIncludedBytes - m_BytesRead);
    platform::HlslIncludeAnswer answer;
    answer.Result = 0;
    char chunk[65536];
    while (answer.Bytes.size() <= limit) {
        const u32 got = file.Read(chunk, sizeof chunk);
        if (got == 0)
            break;
        answer.Bytes.append(chunk, got);
    }
    file.Close();
    if (answer.Bytes.size() > limit) {
        g_ClassicLogLine.Assign(answer.Bytes.size() > kGpuMaxIncludeBytes
                                    ? "Include file larger than 16 MiB refused: "
                                    : "Include files past 64 MiB in all refused: ");
        ClassicLogAppendWideText(g_ClassicLogLine, path);
        g_ClassicLogLine.Append("\r\n");
        ClassicLogWriteLine();
        return {};
    }
    m_BytesRead += u32(answer.Bytes.size());
    return answer;
}

void CPlugFileGPU::BuildMacros(std::vector<platform::HlslMacro>& macros) const {
    for (const GpuDefineValue& value : m_DefineValues) {
        const char* name = value.m_Define.GetChars();
        macros.push_back(
            {name ? name : "", std::string(value.m_Value.GetText(), value.m_Value.GetLength())});
    }
    macros.push_back({"DZunVersion", "1"});
}

void CPlugFileGPU::ReportShaderErrors(std::string_view errors, std::string_view program,
                                      std::string& report) {
    // Where each program line starts; a line ends at LF, a CR before it dropped.
    // Program texts are 32-bit sized (their strings' lengths are).
    // Lines are short: 64 bytes compared at a time cost less than a library call per line. Each
    // block can add at most 64 starts, room for which is made before it is scanned.
    std::vector<u32> starts(program.size() / 32 + 65);
    const char* const text = program.data();
    const u32 size = u32(program.size());
    const __m128i newline = _mm_set1_epi8('\n');
    const auto maskOf = [&](u32 at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        return u64(u32(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline))));
    };
    u32 count = 1;
    starts[0] = 0;
    u32 at = 0;
    for (; at + 64 <= size; at += 64) {
        u64 mask =
            maskOf(at) | maskOf(at + 16) << 16 | maskOf(at + 32) << 32 | maskOf(at + 48) << 48;
        if (mask == 0)
            continue;
        if (starts.size() < count + 64)
            starts.resize(starts.size() * 2);
        for (; mask != 0; mask &= mask - 1)
            starts[count++] = at + u32(__builtin_ctzll(mask)) + 1;
    }
    for (; at < size; ++at) {
        if (text[at] != '\n')
            continue;
        if (starts.size() == count)
            starts.resize(starts.size() * 2);
        starts[count++] = at + 1;
    }
    starts.resize(count);
    const auto sourceLine = [&](u64 n) {
        const size_t from = starts[n - 1];
        size_t to = n < starts.size() ? starts[n] - 1 : program.size();
        if (n < starts.size() && to > from && program[to - 1] == '\r')
            --to;
        return program.substr(from, to - from);
    };

    // The message lines (split at CR and at LF, empty ones dropped), each followed by the program
    // line it names; the blank line after a program line is written only when another message
    // follows. The program lines written take at most the program's size and
    // kGpuReportLinesSlack more: past that a message is written alone, so that many messages
    // naming one long line do not repeat it without bound.
    report.reserve(report.size() + errors.size() * 2);
    u64 linesLeft = u64(program.size()) + kGpuReportLinesSlack;
    bool separate = false;
    const auto emit = [&](std::string_view line) {
        if (line.empty())
            return;
        if (separate)
            report.append("\r\n\r\n");
        separate = false;
        report.append(line);
        report.append("\r\n");
        if (line[0] != '(')
            return;
        // The number right after the parenthesis; a closing one must follow somewhere. Messages
        // are short: a plain loop beats a library search call per message.
        u64 n = 0;
        size_t i = 1;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            n = std::min<u64>(n * 10 + u64(line[i] - '0'), u64(1) << 40);
        if (i == 1 || n == 0 || n > starts.size())
            return;
        while (i < line.size() && line[i] != ')')
            ++i;
        if (i == line.size())
            return;
        const std::string_view named = sourceLine(n);
        if (named.size() > linesLeft)
            return;
        linesLeft -= named.size();
        report.append(named);
        separate = true;
    };
    // The next CR and the next LF, each searched for again only once passed.
    const char* p = errors.data();
    const char* const end = p + errors.size();
    const auto next = [end](const char* from, char c) {
        const char* found = static_cast<const char*>(std::memchr(from, c, size_t(end - from)));
        return found ? found : end;
    };
    const char* cr = next(p, '\r');
    const char* lf = next(p, '\n');
    while (p < end) {
        const char* const stop = std::min(cr, lf);
        emit(std::string_view(p, size_t(stop - p)));
        p = stop + 1;
        if (cr < p && p < end)
            cr = next(p, '\r');
        if (lf < p && p < end)
            lf = next(p, '\n');
    }
}

i32 CPlugFileGPU::CompileHlsl(i32, i32) {
    m_ConstantTable.reset();
    const GpuProfileTable& profiles =
        IsKindOf(CPlugFileVHlsl::s_ClassId) ? g_GpuVertexProfiles : g_GpuPixelProfiles;
    const char* const entry = GetEntryName();
    const GpuCompileHooks& hooks = g_GpuCompileHooks;
    u32 flags = 0;
    std::vector<platform::HlslMacro> hookMacros;
    if (hooks.PreCompile && hooks.PreCompile(hooks.Context, this, &flags, &hookMacros) == 0)
        return 0;
    std::vector<platform::HlslMacro> macros = hookMacros;
    BuildMacros(macros);
    LoadCommonHlslTexts();
    GpuIncludeHandler handler(*this);
    const platform::HlslIncludeCallback include = [&handler](u32 type, std::string_view name) {
        return handler.Open(type, name);
    };

    const std::string_view text(m_Text.GetText(), m_Text.GetLength());
    const auto installSuccess = [&](const platform::HlslCompileResult& compiled, u32 versionId) {
        if (compiled.Errors.empty())
            m_VersionIdMin = versionId;
        m_ConstantTable = compiled.Constants;
        AnalyseCode(compiled);
        if (hooks.PostCompile)
            hooks.PostCompile(hooks.Context, this);
        return 1;
    };
    // What earlier compilations of this input came to, this nod's or another nod's of its file.
    // Another nod's success is this one's result; this nod asking again compiles again.
    const u64 input = CompileInputHash(text, macros, flags, entry);
    if (!m_CompileOutcome || m_CompileOutcome->Input != input) {
        m_CompileOutcome = FindCompileOutcome(*this, input);
        if (m_CompileOutcome && m_CompileOutcome->Success) {
            m_IncludedFids = m_CompileOutcome->IncludedFids;
            m_MissingIncludes = m_CompileOutcome->MissingIncludes;
            return installSuccess(*m_CompileOutcome->Success, m_CompileOutcome->VersionId);
        }
        if (!m_CompileOutcome) {
            m_CompileOutcome = std::make_shared<SCompileOutcome>();
            m_CompileOutcome->Input = input;
        }
    }
    const std::shared_ptr<SCompileOutcome> outcome = m_CompileOutcome;
    // The last attempt's answer: its messages or code make the report of a failure.
    platform::HlslCompileResult result;
    // The work the attempts may cost together: what earlier failed compilations left of it.
    std::chrono::milliseconds timeLeft = outcome->TimeLeft;
    bool attempted = false;
    if (!outcome->Refusal.empty()) {
        result.Code = platform::kHlslRefused;
        result.Errors = outcome->Refusal;
        attempted = true;
    }
    // The budget of the load the program belongs to, else of the load under way: what the
    // compiles of one load may cost together.
    const std::shared_ptr<SGpuCompileBudget> loadBudget =
        m_LoadCompileBudget ? m_LoadCompileBudget : CGpuCompileBudget::Current();
    // Set when the load's budget, not the input's, ended the compile: that is no answer about the
    // input, which a later load may compile with what the input has left.
    bool loadSpent = false;
    const auto refuseForLoad = [&] {
        result.Code = platform::kHlslRefused;
        result.Errors = CGpuCompileBudget::RefusalText(*loadBudget);
        loadSpent = true;
        CGpuCompileBudget::LogSpent(*loadBudget);
    };
    bool succeeded = false;
    bool stopped = false;
    u32 attempts = 0;
    u32 versionId = 0;
    for (i32 i = i32(profiles.Count) - 1; i >= 0 && result.Code != platform::kHlslRefused;) {
        const SGpuProfile& profile = profiles.Profiles[i];
        if ((hooks.ProfileSupported &&
             hooks.ProfileSupported(hooks.Context, profile.VersionId) == 0) ||
            text.find(profile.Name) == std::string_view::npos) {
            --i;
            continue;
        }
        if (attempts == kGpuMaxCompileAttempts) {
            stopped = true;
            break;
        }
        attempted = true;
        // The load's work is spent: refused without the helper.
        if (loadBudget && loadBudget->Left.count() <= 0) {
            refuseForLoad();
            break;
        }
        ++attempts;
        m_IncludedFids.clear();
        m_MissingIncludes.clear();
        handler.NewAttempt();
        platform::HlslCompileRequest request;
        request.Text = text;
        request.Macros = macros;
        request.Include = include;
        request.Entry = entry;
        request.Profile = profile.Name;
        request.Flags = flags;
        // Each attempt gets at most what is left of the input's and of the load's budgets.
        const bool loadBinds = loadBudget && loadBudget->Left < timeLeft;
        request.TimeLimit = loadBinds ? loadBudget->Left : timeLeft;
        result = platform::GetHlslCompiler().Compile(request);
        timeLeft -= std::min(result.TimeUsed, timeLeft);
        if (loadBudget) {
            loadBudget->Left -= std::min(result.TimeUsed, loadBudget->Left);
            // A failure that spent the rest of the load's budget, the smaller one, was stopped
            // by the load's limit.
            if (result.Code != 0 && loadBinds && loadBudget->Left.count() <= 0)
                refuseForLoad();
        }
        versionId = profile.VersionId;
        if (result.Code == 0) {
            succeeded = !result.Tokens.empty() && result.Constants;
            break;
        }
        // A limit passed (or the compiler's end) fails the whole compile: no other profile or
        // define would make the text cheaper.
        if (result.Code == platform::kHlslRefused)
            break;
        if (result.Errors.empty()) {
            --i;
            continue;
        }
        if (i == 0)
            break;
        if (ContainsNoCase(result.Errors, "entrypoint")) {
            --i;
            continue;
        }
        if (!LowerDefine(*this, kLoweredDefines[0]) && !LowerDefine(*this, kLoweredDefines[1]))
            break;
        macros = hookMacros;
        BuildMacros(macros);
    }

    // A define lowered on the way made another input: this nod goes on from it alone.
    const u64 now = CompileInputHash(text, macros, flags, entry);
    if (now != input) {
        m_CompileOutcome = std::make_shared<SCompileOutcome>();
        m_CompileOutcome->Input = now;
    }
    if (succeeded) {
        if (now == input) {
            outcome->Success = std::make_shared<const platform::HlslCompileResult>(result);
            outcome->VersionId = versionId;
            outcome->IncludedFids = m_IncludedFids;
            outcome->MissingIncludes = m_MissingIncludes;
        }
        return installSuccess(result, versionId);
    }
    // The work spent counts for the input the call began with, and for the one it ends with.
    const std::string refusal =
        result.Code == platform::kHlslRefused && !loadSpent ? result.Errors : std::string();
    for (SCompileOutcome* kept : {outcome.get(), m_CompileOutcome.get()}) {
        kept->Success.reset();
        kept->TimeLeft = timeLeft;
        kept->Refusal = refusal;
    }

    std::string report;
    CClassicWideString path;
    GetFilePath(path);
    CClassicString narrowPath;
    narrowPath.AppendWide(path);
    report.append(narrowPath.GetText(), narrowPath.GetLength());
    report.append("\r\nCompilation of EntryPoint \"");
    report.append(entry);
    report.append("\" failed :\r\n");
    if (attempted && !result.Errors.empty()) {
        ReportShaderErrors(result.Errors, text, report);
    } else if (attempted && result.Code != 0) {
        CClassicString code;
        code.Format("0x%08X", result.Code);
        report.append(code.GetText(), code.GetLength());
    } else {
        report.append("Don't know why...");
    }
    if (stopped) {
        g_ClassicLogLine.Assign("Shader compilation of \"");
        ClassicLogAppendText(g_ClassicLogLine, CClassicStringRef(narrowPath));
        g_ClassicLogLine.AppendFormat("\" stopped after %u attempts\r\n", kGpuMaxCompileAttempts);
        ClassicLogWriteLine();
    }
    WriteReportToFiles(report);
    return 0;
}
