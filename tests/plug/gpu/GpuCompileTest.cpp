// HLSL compilation: the two program classes, the profile loop (order, lower profiles, lowered
// quality defines, the attempt bound), the hooks, the macros, the include handler with the
// common texts, and the failure report (checked against a Python model of its rules).
#include "plug/gpu/GpuCompile.h"

#include "platform/gpu/glslang/GlslangHlsl.h"
#include "plug/bitmap/PlugFile.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/PlugShader.h"
#include "plug/shader/PlugShaderPass.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFidFile.h"
#include "tests/plug/gpu/HlslTestSupport.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using platform::HlslMacro;

constexpr const char* kDichotomyName = "DZunShadowSoftPC3_DichotomyCount";
constexpr const char* kBilinearName = "DZunPDefinedPC3_Shadow_Bilinear";

void SetValue(CPlugFileGPU& program, const char* define, const char* value) {
    program.SetDefineValue(CMwId::FromName(define), CClassicStringRef(value));
}

std::string ValueOf(const CPlugFileGPU& program, const char* define) {
    const CClassicString* value = program.GetDefineValue(CMwId::FromName(define));
    return value ? std::string(value->GetText(), value->GetLength()) : "<none>";
}

SScriptedHlslAnswer Compiled(u32 firstToken = 0xFFFF0200) {
    SScriptedHlslAnswer answer;
    answer.Tokens = {firstToken, 0x1234, 0xFFFF};
    answer.Inputs = {{0, 0}};
    return answer;
}

class HlslCompile : public CHlslFixture {};

// Class facts, the extensions that create them, the entry names and the define scan.
TEST_F(HlslCompile, ProgramClasses) {
    struct SCase {
        const char16_t* FileName;
        u32 ClassId;
        u32 Parent;
        const char* Entry;
    } const cases[] = {
        {u"a.vhlsl.txt", 0x09074000, 0x09075000, "vsMain"},
        {u"B.VHlsl.cry", 0x09074000, 0x09075000, "vsMain"},
        {u"c.phlsl.txt", 0x09077000, 0x09076000, "psMain"},
        {u"d.PHLSL.cry", 0x09077000, 0x09076000, "psMain"},
    };
    for (const SCase& c : cases) {
        const u32 id = PlugFileServices().ClassIdFromFileName(c.FileName);
        EXPECT_EQ(id, c.ClassId);
        CMwNodRef nod(CMwClassRegistry::CreateNodById(id));
        ASSERT_NE(nod.Get(), nullptr);
        EXPECT_TRUE(nod->IsKindOf(c.Parent));
        EXPECT_TRUE(nod->IsKindOf(0x09040000));
        auto* program = static_cast<CPlugFileGPU*>(nod.Get());
        EXPECT_STREQ(program->GetEntryName(), c.Entry);
        EXPECT_EQ(program->m_VersionIdMin, 0x101u);
    }
    // Both search their texts for defines: a name of the class's own vocabulary is kept, one of
    // the other class's is reported.
    CLogWatch log;
    CMwNodRef v =
        NewProgram<CPlugFileVHlsl>("x DZunVDefinedPC3_Shadow DZunPDefinedPC3_Shadow;\r\n");
    VertexOf(v)->CollectDefines();
    EXPECT_EQ(VertexOf(v)->m_Defines,
              std::vector<CMwId>{CMwId::FromName("DZunVDefinedPC3_Shadow")});
    EXPECT_EQ(log.Since().find("Unknown Zun define : \"DZunVDefinedPC3_Shadow\""),
              std::string::npos);
    EXPECT_NE(log.Since().find("Unknown Zun define : \"DZunPDefinedPC3_Shadow\""),
              std::string::npos);
}

TEST_F(HlslCompile, ProfileTables) {
    const std::vector<std::pair<std::string, u32>> vertex = {{"vs_1_1", 0xFFFE0101},
                                                             {"vs_2_0", 0xFFFE0200},
                                                             {"vs_2_a", 0xFFFE0201},
                                                             {"vs_2_sw", 0xFFFE02FF},
                                                             {"vs_3_0", 0xFFFE0300}};
    const std::vector<std::pair<std::string, u32>> pixel = {
        {"ps_1_1", 0xFFFF0101}, {"ps_1_2", 0xFFFF0102},  {"ps_1_3", 0xFFFF0103},
        {"ps_1_4", 0xFFFF0104}, {"ps_2_0", 0xFFFF0200},  {"ps_2_b", 0xFFFF0202},
        {"ps_2_a", 0xFFFF0201}, {"ps_2_sw", 0xFFFF02FF}, {"ps_3_0", 0xFFFF0300}};
    const auto list = [](const GpuProfileTable& table) {
        std::vector<std::pair<std::string, u32>> out;
        for (u32 i = 0; i < table.Count; ++i)
            out.emplace_back(table.Profiles[i].Name, table.Profiles[i].VersionId);
        return out;
    };
    EXPECT_EQ(list(g_GpuVertexProfiles), vertex);
    EXPECT_EQ(list(g_GpuPixelProfiles), pixel);
}

// Which profiles are tried, in which order, and what a failure reports.
TEST_F(HlslCompile, ProfileLoop) {
    struct SCase {
        const char* Name;
        bool Vertex;
        const char* Text;
        std::vector<std::pair<std::string, SScriptedHlslAnswer>> Script;
        std::vector<std::string> Tried;
        i32 Result;
        const char* ReportTail;
    } const cases[] = {
        {"names two profiles, both fail without a message",
         false,
         "// ps_2_0 ps_1_4",
         {{"ps_2_0", SScriptedHlslAnswer::Failure("")},
          {"ps_1_4", SScriptedHlslAnswer::Failure("", 0x80004001)}},
         {"ps_2_0", "ps_1_4"},
         0,
         "0x80004001"},
        {"names no profile", false, "float4 psMain() : COLOR;", {}, {}, 0, "Don't know why..."},
        {"ps_2_a before ps_2_b",
         false,
         "ps_2_b ps_2_a",
         {{"ps_2_a",
           SScriptedHlslAnswer::Failure("(1): error X3501: 'psMain': EntryPoint not found")},
          {"ps_2_b", Compiled()}},
         {"ps_2_a", "ps_2_b"},
         1,
         ""},
        {"an entry-point message in any case goes lower",
         true,
         "vs_3_0 vs_2_0 vs_1_1",
         {{"vs_3_0", SScriptedHlslAnswer::Failure("error: ENTRYPOINT vsMain missing")},
          {"vs_2_0", SScriptedHlslAnswer::Failure("error X: entryPoint")},
          {"vs_1_1", Compiled(0xFFFE0101)}},
         {"vs_3_0", "vs_2_0", "vs_1_1"},
         1,
         ""},
        {"at the lowest profile any message ends it",
         false,
         "ps_1_1 ps_1_4",
         {{"ps_1_4", SScriptedHlslAnswer::Failure("entrypoint")},
          {"ps_1_1", SScriptedHlslAnswer::Failure("error X3000: syntax error")}},
         {"ps_1_4", "ps_1_1"},
         0,
         "error X3000: syntax error\r\n"},
        {"a profile name is searched with its case",
         false,
         "PS_2_0 ps_2_0x",
         {{"ps_2_0", Compiled()}},
         {"ps_2_0"},
         1,
         ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        NewCompiler();
        for (const auto& [profile, answer] : c.Script)
            Compiler().Script(profile, answer);
        CMwNodRef program =
            c.Vertex ? NewProgram<CPlugFileVHlsl>(c.Text) : NewProgram<CPlugFilePHlsl>(c.Text);
        // The quality defines are never lowered at the lowest profile or after an entry-point
        // message.
        SetValue(*static_cast<CPlugFileGPU*>(program.Get()), kDichotomyName, "3");
        const u64 before = SecondaryLogMark();
        EXPECT_EQ(static_cast<CPlugFileGPU*>(program.Get())->Compile(1, 0), c.Result);
        EXPECT_EQ(Compiler().Profiles(), c.Tried);
        EXPECT_EQ(ValueOf(*static_cast<CPlugFileGPU*>(program.Get()), kDichotomyName), "3");
        const std::string logged = SecondaryLogSince(before);
        if (c.Result == 1) {
            EXPECT_EQ(logged, "");
            continue;
        }
        const std::string head =
            std::string("Shader compilation error\r\n\r\nCompilation of ") + "EntryPoint \"" +
            static_cast<CPlugFileGPU*>(program.Get())->GetEntryName() + "\" failed :\r\n";
        EXPECT_EQ(logged, head + c.ReportTail + "\r\n");
    }
}

// Other messages lower the shadow dichotomy count, then the bilinear define, one step at a time
// on the same profile; the lowered values stay. Only values above 0 are lowered.
TEST_F(HlslCompile, QualityDefinesLowered) {
    Compiler().Script("ps_2_0", SScriptedHlslAnswer::Failure("(1): error X4502: too many slots"));
    CMwNodRef ref = NewProgram<CPlugFilePHlsl>("ps_2_0 ps_1_1");
    CPlugFilePHlsl& program = *PixelOf(ref);
    SetValue(program, kDichotomyName, "3");
    SetValue(program, "DZunPGenCodePC3_PS_Shadow", "\\\r\n\tx;");
    SetValue(program, kBilinearName, "1");
    EXPECT_EQ(program.Compile(1, 0), 0);
    std::vector<std::string> seen;
    for (const SScriptedHlslRequest& request : Compiler().m_Requests)
        seen.push_back(request.Profile + " " + request.Macro(kDichotomyName) + " " +
                       request.Macro(kBilinearName));
    EXPECT_EQ(seen, (std::vector<std::string>{"ps_2_0 3 1", "ps_2_0 2 1", "ps_2_0 1 1",
                                              "ps_2_0 0 1", "ps_2_0 0 0"}));
    EXPECT_EQ(ValueOf(program, kDichotomyName), "0");
    EXPECT_EQ(ValueOf(program, kBilinearName), "0");
    // The macros: the define values in their order, then the version.
    EXPECT_EQ(Compiler().m_Requests[1].Macros,
              (std::vector<HlslMacro>{{kDichotomyName, "2"},
                                      {"DZunPGenCodePC3_PS_Shadow", "\\\r\n\tx;"},
                                      {kBilinearName, "1"},
                                      {"DZunVersion", "1"}}));
    EXPECT_EQ(Compiler().m_Requests[0].Entry, "psMain");
    EXPECT_EQ(Compiler().m_Requests[0].Flags, 0u);

    // Negative, zero and unreadable values are left alone: one attempt per profile.
    for (const char* value : {"-1", "0", "x", ""}) {
        SCOPED_TRACE(value);
        Compiler().m_Requests.clear();
        CMwNodRef other = NewProgram<CPlugFilePHlsl>("ps_2_0");
        SetValue(*PixelOf(other), kDichotomyName, value);
        EXPECT_EQ(PixelOf(other)->Compile(1, 0), 0);
        EXPECT_EQ(Compiler().m_Requests.size(), 1u);
        EXPECT_EQ(ValueOf(*PixelOf(other), kDichotomyName), value);
    }
}

// One call compiles at most 64 times, then fails with its report and a line of its own.
TEST_F(HlslCompile, AttemptsBounded) {
    Compiler().Script("ps_3_0", SScriptedHlslAnswer::Failure("(1): error X5: no"));
    CMwNodRef ref = NewProgram<CPlugFilePHlsl>("ps_3_0\r\n");
    SetValue(*PixelOf(ref), kDichotomyName, "1000000");
    CLogWatch log;
    EXPECT_EQ(PixelOf(ref)->Compile(1, 0), 0);
    EXPECT_EQ(Compiler().m_Requests.size(), kGpuMaxCompileAttempts);
    EXPECT_EQ(ValueOf(*PixelOf(ref), kDichotomyName), "999936");
    EXPECT_EQ(SecondarySince(),
              "Shader compilation of \"\" stopped after 64 attempts\r\n"
              "Shader compilation error\r\n\r\nCompilation of EntryPoint \"psMain\" failed "
              ":\r\n(1): error X5: no\r\nps_3_0\r\n");
}

// The attempts of one compile share one time budget, each told what is left: the attempt that
// finds none left is refused. A refusal (a limit passed, the compiler's end) ends the compile
// with its message, trying no other profile and lowering no define.
TEST_F(HlslCompile, AttemptsShareOneTimeBudget) {
    SScriptedHlslAnswer slow = SScriptedHlslAnswer::Failure("(1): error X5: no");
    slow.TimeUsed = std::chrono::milliseconds(4000);
    Compiler().Script("ps_3_0", slow);
    CMwNodRef ref = NewProgram<CPlugFilePHlsl>("ps_3_0 ps_2_0\r\n");
    SetValue(*PixelOf(ref), kDichotomyName, "1000");
    EXPECT_EQ(PixelOf(ref)->Compile(1, 0), 0);
    std::vector<long long> limits;
    for (const SScriptedHlslRequest& request : Compiler().m_Requests)
        limits.push_back(request.TimeLimit.count());
    EXPECT_EQ(limits, (std::vector<long long>{10000, 6000, 2000, 0}));
    EXPECT_EQ(Compiler().Profiles(), std::vector<std::string>(4, "ps_3_0"));
    EXPECT_EQ(SecondarySince(), "Shader compilation error\r\n\r\nCompilation of EntryPoint "
                                "\"psMain\" failed :\r\nerror: no time left\r\n\r\n");

    NewCompiler();
    const char* memory = "error: the compile passed its memory limit of 256 MB and was stopped";
    Compiler().Script("ps_3_0", SScriptedHlslAnswer::Failure(memory, platform::kHlslRefused));
    CMwNodRef other = NewProgram<CPlugFilePHlsl>("ps_3_0 ps_2_0\r\n");
    SetValue(*PixelOf(other), kDichotomyName, "3");
    m_SecondaryStart = SecondaryLogMark();
    EXPECT_EQ(PixelOf(other)->Compile(1, 0), 0);
    EXPECT_EQ(Compiler().Profiles(), std::vector<std::string>{"ps_3_0"});
    EXPECT_EQ(ValueOf(*PixelOf(other), kDichotomyName), "3");
    EXPECT_NE(SecondarySince().find(std::string("failed :\r\n") + memory + "\r\n"),
              std::string::npos)
        << SecondarySince();
}

// The failed compiles of one input (text, define values, flags) share one time budget whoever
// asks for them: five passes naming a program whose compile costs 4 s and fails cost 10 s in all,
// and a refusal answers every later compile of the input without compiling. Another define value
// or another text is another input, with a budget of its own.
TEST_F(HlslCompile, FailedCompilesOfOneInputShareOneBudget) {
    SScriptedHlslAnswer slow = SScriptedHlslAnswer::Failure("(1): error X5: no");
    slow.TimeUsed = std::chrono::milliseconds(4000);
    Compiler().Script("ps_3_0", slow);
    CMwNodRef ref = NewProgram<CPlugFilePHlsl>("ps_3_0\r\n");
    std::vector<CMwNodRef> passes;
    for (int i = 0; i < 5; ++i) {
        CPlugShaderPass& pass =
            *static_cast<CPlugShaderPass*>(passes.emplace_back(new CPlugShaderPass).Get());
        EXPECT_FALSE(pass.SetProgram(CPlugShaderPass::Pixel, PixelOf(ref)));
    }
    const auto limits = [&] {
        std::vector<long long> all;
        for (const SScriptedHlslRequest& request : Compiler().m_Requests)
            all.push_back(request.TimeLimit.count());
        return all;
    };
    EXPECT_EQ(limits(), (std::vector<long long>{10000, 6000, 2000, 0}));
    const std::string noTime = "failed :\r\nerror: no time left\r\n";
    m_SecondaryStart = SecondaryLogMark();
    EXPECT_EQ(PixelOf(ref)->Compile(1, 0), 0);
    EXPECT_EQ(Compiler().m_Requests.size(), 4u);
    EXPECT_NE(SecondarySince().find(noTime), std::string::npos) << SecondarySince();

    SetValue(*PixelOf(ref), kBilinearName, "0");
    EXPECT_EQ(PixelOf(ref)->Compile(1, 0), 0);
    PixelOf(ref)->m_Text.Assign("ps_3_0 \r\n");
    EXPECT_EQ(PixelOf(ref)->Compile(1, 0), 0);
    EXPECT_EQ(limits(), (std::vector<long long>{10000, 6000, 2000, 0, 10000, 10000}));

    NewCompiler();
    const char* memory = "error: the compile passed its memory limit of 256 MB and was stopped";
    Compiler().Script("ps_3_0", SScriptedHlslAnswer::Failure(memory, platform::kHlslRefused));
    CMwNodRef refused = NewProgram<CPlugFilePHlsl>("ps_3_0\r\n");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        m_SecondaryStart = SecondaryLogMark();
        EXPECT_EQ(PixelOf(refused)->Compile(1, 0), 0);
        EXPECT_NE(SecondarySince().find(std::string("failed :\r\n") + memory + "\r\n"),
                  std::string::npos)
            << SecondarySince();
    }
    EXPECT_EQ(Compiler().m_Requests.size(), 1u);
}

// Success keeps the table and the code, runs the analysis and tells observers once per
// compilation; a failure afterwards leaves all of it in place but the table.
TEST_F(HlslCompile, SuccessAndLaterFailure) {
    struct CObserver : CMwNod {
        void OnMessage(u32* id, CMwNod*, u32) override { m_Ids.push_back(*id); }
        std::vector<u32> m_Ids;
    };
    SScriptedHlslAnswer answer = Compiled(0xFFFF0104);
    answer.Constants.resize(1);
    answer.Constants[0].Name = "ZunTime";
    answer.Constants[0].RegisterIndex = 2;
    answer.Constants[0].RegisterCount = 1;
    answer.Outputs = {{10, 0}};
    Compiler().Script("ps_2_0", answer);
    CMwNodRef ref = NewProgram<CPlugFilePHlsl>("ps_2_0");
    CPlugFilePHlsl& program = *PixelOf(ref);
    CMwNodRef observer(new CObserver);
    program.AddObserver(observer.Get());
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(program.Compile(1, 0), 1);
        EXPECT_EQ(static_cast<CObserver*>(observer.Get())->m_Ids,
                  std::vector<u32>(size_t(round), 0x09040000u));
    }
    EXPECT_EQ(program.m_IsAnalysed, 1u);
    EXPECT_EQ(program.m_VersionIdMin, 0x0104u);
    ASSERT_EQ(program.m_Code.m_Count, 3u);
    EXPECT_EQ(program.m_Code.m_Items[1], 0x1234u);
    ASSERT_NE(program.m_ConstantTable, nullptr);
    EXPECT_EQ(program.m_ConstantTable->GetConstant(0)->Name, "ZunTime");
    ASSERT_EQ(program.m_FloatBindings.size(), 1u);
    EXPECT_EQ(program.m_FloatBindings[0].m_Code, 2 * 103 + 1);
    EXPECT_EQ(program.m_OutputMask, 1u);

    Compiler().Script("ps_2_0", SScriptedHlslAnswer::Failure("(1): error"));
    EXPECT_EQ(program.Compile(1, 0), 0);
    EXPECT_EQ(program.m_ConstantTable, nullptr);
    EXPECT_EQ(program.m_IsAnalysed, 1u);
    EXPECT_EQ(program.m_Code.m_Count, 3u);
    EXPECT_EQ(program.m_FloatBindings.size(), 1u);
    EXPECT_EQ(static_cast<CObserver*>(observer.Get())->m_Ids.size(), 2u);
    program.RemoveObserver(observer.Get());

    // A "success" without code or table is a failure.
    SScriptedHlslAnswer empty = Compiled();
    empty.Tokens.clear();
    Compiler().Script("ps_1_4", empty);
    CMwNodRef bare = NewProgram<CPlugFilePHlsl>("ps_1_4");
    EXPECT_EQ(PixelOf(bare)->Compile(1, 0), 0);
    EXPECT_EQ(PixelOf(bare)->m_IsAnalysed, 0u);
}

struct SHookLog {
    std::vector<std::string> Calls;
    i32 PreAnswer = 1;
    u32 Refused = 0;
    u32 AnalysedAtPost = 0;
};

// The hooks: pre-compile first (0 ends it quietly; it may set flags and macros that come before
// the program's), profile-supported per profile, post-compile after the analysis.
TEST_F(HlslCompile, Hooks) {
    SHookLog hookLog;
    g_GpuCompileHooks.Context = &hookLog;
    g_GpuCompileHooks.PreCompile = [](void* context, CPlugFileGPU*, u32* flags,
                                      std::vector<HlslMacro>* macros) {
        auto* log = static_cast<SHookLog*>(context);
        log->Calls.push_back("pre");
        *flags = 0x40;
        macros->push_back({"HOST", "2"});
        macros->push_back({kBilinearName, "7"});
        return log->PreAnswer;
    };
    g_GpuCompileHooks.ProfileSupported = [](void* context, u32 versionId) {
        auto* log = static_cast<SHookLog*>(context);
        log->Calls.push_back("profile " + std::to_string(versionId & 0xFFFF));
        return versionId == log->Refused ? 0 : 1;
    };
    g_GpuCompileHooks.PostCompile = [](void* context, CPlugFileGPU* program) {
        auto* log = static_cast<SHookLog*>(context);
        log->Calls.push_back("post");
        log->AnalysedAtPost = program->m_IsAnalysed;
    };

    CMwNodRef ref = NewProgram<CPlugFilePHlsl>("ps_2_a ps_2_0");
    SetValue(*PixelOf(ref), kBilinearName, "1");
    hookLog.PreAnswer = 0;
    EXPECT_EQ(PixelOf(ref)->Compile(1, 0), 0);
    EXPECT_EQ(hookLog.Calls, std::vector<std::string>{"pre"});
    EXPECT_TRUE(Compiler().m_Requests.empty());
    EXPECT_EQ(SecondarySince(), "");

    hookLog = SHookLog{};
    hookLog.Refused = 0xFFFF0201;
    Compiler().Script("ps_2_0", SScriptedHlslAnswer::Failure("(1): error X1: too complex"));
    Compiler().Script("ps_2_0", Compiled());
    ASSERT_EQ(PixelOf(ref)->Compile(1, 0), 1);
    EXPECT_EQ(hookLog.Calls,
              (std::vector<std::string>{"pre", "profile 768", "profile 767", "profile 513",
                                        "profile 514", "profile 512", "profile 512", "post"}));
    EXPECT_EQ(hookLog.AnalysedAtPost, 1u);
    ASSERT_EQ(Compiler().m_Requests.size(), 2u);
    EXPECT_EQ(Compiler().m_Requests[0].Flags, 0x40u);
    // The program's bilinear value comes after the host's: it is the one lowered and the one the
    // text sees.
    EXPECT_EQ(
        Compiler().m_Requests[1].Macros,
        (std::vector<HlslMacro>{
            {"HOST", "2"}, {kBilinearName, "7"}, {kBilinearName, "0"}, {"DZunVersion", "1"}}));
    EXPECT_EQ(ValueOf(*PixelOf(ref), kBilinearName), "0");
}

// Writes a file below the install folder.
void WriteFile(const CTempFolder& temp, const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(temp.File(name)).parent_path());
    WriteWholeFile(temp.File(name), bytes);
}

// A program file loaded under other records is another nod with the same text and defines: the
// nods of one file compile one input once. A success is each nod's result without another
// compile, failures share one time budget, and a nod whose defines differ compiles on its own.
TEST_F(HlslCompile, NodsOfOneFileCompileOneInputOnce) {
    WriteFile(m_Temp, "GameData/Shaders/Wide.VHlsl.txt", "// vs_3_0\r\n");
    // The program records the shader flags it is loaded under: other flags, another nod.
    const auto load = [&](u32 flags) {
        CSystemParamSet set;
        CSystemParamShaderFlags record;
        record.OverrideFlags = 1u << 6;
        record.ShaderFlags1 = flags;
        set.SetParam(record);
        PushParamSet(&set, true);
        CSystemArchive archive;
        CMwNod* nod = nullptr;
        EXPECT_EQ(archive.LoadNodFromFile(Name("Shaders/Wide.VHlsl.txt"), &nod, nullptr, 7, true),
                  1);
        PopParamSet();
        return CMwNodRef(nod);
    };
    SScriptedHlslAnswer compiled = Compiled(0xFFFE0300);
    compiled.Constants.resize(1);
    compiled.Constants[0].Name = "ZunTime";
    compiled.Constants[0].RegisterIndex = 2;
    compiled.Constants[0].RegisterCount = 1;
    compiled.Inputs = {{0, 0}};
    Compiler().Script("vs_3_0", compiled);
    std::vector<CMwNodRef> nods;
    for (u32 flags : {1u << 12, 2u << 12, 3u << 12}) {
        nods.push_back(load(flags));
        ASSERT_TRUE(nods.back() && nods.back()->IsKindOf(CPlugFileVHlsl::s_ClassId));
        EXPECT_EQ(VertexOf(nods.back())->Compile(1, 0), 1);
    }
    EXPECT_NE(nods[0].Get(), nods[1].Get());
    EXPECT_EQ(Compiler().m_Requests.size(), 1u);
    for (const CMwNodRef& nod : nods) {
        EXPECT_EQ(VertexOf(nod)->m_IsAnalysed, 1u);
        EXPECT_EQ(VertexOf(nod)->m_VersionIdMin, 0x0300u);
        ASSERT_EQ(VertexOf(nod)->m_FloatBindings.size(), 1u);
        EXPECT_EQ(VertexOf(nod)->m_FloatBindings[0].m_Register, 2u);
        EXPECT_EQ(VertexOf(nod)->m_Code.m_Count, 3u);
    }
    // A define value of its own: another input.
    CMwNodRef own = load(4u << 12);
    VertexOf(own)->SetDefineValue(CMwId::FromName("DZunVersion2"), CClassicStringRef("1"));
    EXPECT_EQ(VertexOf(own)->Compile(1, 0), 1);
    EXPECT_EQ(Compiler().m_Requests.size(), 2u);
    nods.clear();
    own = CMwNodRef();

    NewCompiler();
    WriteFile(m_Temp, "GameData/Shaders/Slow.VHlsl.txt", "// vs_3_0 \r\n");
    SScriptedHlslAnswer slow = SScriptedHlslAnswer::Failure("(1): error X5: no");
    slow.TimeUsed = std::chrono::milliseconds(4000);
    Compiler().Script("vs_3_0", slow);
    for (u32 flags : {1u << 12, 2u << 12, 3u << 12, 4u << 12, 5u << 12}) {
        CSystemParamSet set;
        CSystemParamShaderFlags record;
        record.OverrideFlags = 1u << 6;
        record.ShaderFlags1 = flags;
        set.SetParam(record);
        PushParamSet(&set, true);
        CSystemArchive archive;
        CMwNod* nod = nullptr;
        EXPECT_EQ(archive.LoadNodFromFile(Name("Shaders/Slow.VHlsl.txt"), &nod, nullptr, 7, true),
                  1);
        PopParamSet();
        nods.emplace_back(nod);
        EXPECT_EQ(VertexOf(nods.back())->Compile(1, 0), 0);
    }
    std::vector<long long> limits;
    for (const SScriptedHlslRequest& request : Compiler().m_Requests)
        limits.push_back(request.TimeLimit.count());
    EXPECT_EQ(limits, (std::vector<long long>{10000, 6000, 2000, 0}));
}

// The load limit in force while it lives.
class CLoadLimitScope {
public:
    explicit CLoadLimitScope(std::chrono::milliseconds limit)
        : m_Previous(CGpuCompileBudget::GetLoadLimit()) {
        CGpuCompileBudget::SetLoadLimit(limit);
    }
    ~CLoadLimitScope() { CGpuCompileBudget::SetLoadLimit(m_Previous); }
    CLoadLimitScope(const CLoadLimitScope&) = delete;
    CLoadLimitScope& operator=(const CLoadLimitScope&) = delete;

private:
    std::chrono::milliseconds m_Previous;
};

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A stored shader of many distinct programs: the compiles its load makes share the load's time.
// The first ones compile while it lasts, the one that passes it is stopped, and the rest are
// refused at once without the compiler, each with the reason in its report and one log line for
// the load; the next load has a time of its own.
TEST_F(HlslCompile, CompilesOfOneLoadShareOneBudget) {
    constexpr u32 kPrograms = 12;
    Compiler().Script("ps_2_0", Compiled());
    const CMwNodRef stored(new CPlugShaderApply);
    auto& shader = *static_cast<CPlugShader*>(stored.Get());
    for (u32 i = 0; i < kPrograms; ++i) {
        const CMwNodRef pass(new CPlugShaderPass);
        const CMwNodRef program =
            NewProgram<CPlugFilePHlsl>("// ps_2_0 program " + std::to_string(i) + "\r\n");
        ASSERT_TRUE(static_cast<CPlugShaderPass*>(pass.Get())
                        ->SetProgram(CPlugShaderPass::Pixel, PixelOf(program)));
        shader.AddPass(static_cast<CPlugShaderPass*>(pass.Get()));
    }
    const std::string image = SaveImage(*GetSystemEngine(), shader, false);

    const CLoadLimitScope limit(std::chrono::milliseconds(1000));
    const std::string reason = "the compiles of one load passed their time limit of 1 s of work";
    for (u32 round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        NewCompiler();
        SScriptedHlslAnswer slow = Compiled();
        slow.TimeUsed = std::chrono::milliseconds(300);
        SScriptedHlslAnswer stopped = SScriptedHlslAnswer::Failure(
            "error: the compile passed its time limit of 10 s of work and was stopped\n",
            platform::kHlslRefused);
        stopped.TimeUsed = std::chrono::milliseconds(100);
        for (const SScriptedHlslAnswer& answer : {slow, slow, slow, stopped})
            Compiler().Script("ps_2_0", answer);
        const CLogWatch log;
        const u64 mark = SecondaryLogMark();
        const CMwNodRef loaded = LoadImage(image);
        ASSERT_TRUE(loaded && loaded->IsKindOf(CPlugShader::s_ClassId));
        const auto& back = *static_cast<CPlugShader*>(loaded.Get());
        std::vector<long long> limits;
        for (const SScriptedHlslRequest& request : Compiler().m_Requests)
            limits.push_back(request.TimeLimit.count());
        EXPECT_EQ(limits, (std::vector<long long>{1000, 700, 400, 100}));
        ASSERT_EQ(back.GetPassCount(), kPrograms);
        for (u32 i = 0; i < kPrograms; ++i)
            EXPECT_EQ(back.GetPass(i)->GetProgram(CPlugShaderPass::Pixel) != nullptr, i < 3) << i;
        // The stopped compile and every refused one say why in their reports (the log line is
        // on that output too).
        EXPECT_EQ(CountOf(SecondaryLogSince(mark), reason), kPrograms - 3 + 1);
        EXPECT_EQ(CountOf(SecondaryLogSince(mark), "and was stopped"), 0u);
        EXPECT_EQ(CountOf(log.Since(), reason), 1u) << log.Since();
    }
}

// The same through the real back-end: distinct programs that each take longer than the load's
// whole time (functions that each call the one below twice, inlined to every leaf). The first
// is stopped at the load's limit, the others are refused without the helper, and the engine
// goes on.
TEST_F(HlslCompile, SlowProgramsOfOneLoadThroughTheRealBackEnd) {
    constexpr u32 kPrograms = 6;
    const auto chain = [](u32 tag) {
        std::string text =
            "// ps_2_0\nfloat f0(float x){return x*1.0001+" + std::to_string(tag) + ".5;}\n";
        for (u32 i = 1; i <= 12; ++i)
            text += "float f" + std::to_string(i) + "(float x){return f" + std::to_string(i - 1) +
                    "(x)+f" + std::to_string(i - 1) + "(x+1.0);}\n";
        return text + "float4 psMain(float4 c:COLOR0):COLOR0{return float4(f12(c.x),0,0,1);}\n";
    };
    Compiler().Script("ps_2_0", Compiled());
    const CMwNodRef stored(new CPlugShaderApply);
    auto& shader = *static_cast<CPlugShader*>(stored.Get());
    for (u32 i = 0; i < kPrograms; ++i) {
        const CMwNodRef pass(new CPlugShaderPass);
        const CMwNodRef program = NewProgram<CPlugFilePHlsl>(chain(i));
        ASSERT_TRUE(static_cast<CPlugShaderPass*>(pass.Get())
                        ->SetProgram(CPlugShaderPass::Pixel, PixelOf(program)));
        shader.AddPass(static_cast<CPlugShaderPass*>(pass.Get()));
    }
    const std::string image = SaveImage(*GetSystemEngine(), shader, false);
    // The back-end the Plug start installed takes the slot back.
    m_Compiler.reset();

    const CLoadLimitScope limit(std::chrono::milliseconds(1000));
    const std::string reason = "the compiles of one load passed their time limit of 1 s of work";
    const CLogWatch log;
    const u64 mark = SecondaryLogMark();
    const CMwNodRef loaded = LoadImage(image);
    ASSERT_TRUE(loaded && loaded->IsKindOf(CPlugShader::s_ClassId));
    const auto& back = *static_cast<CPlugShader*>(loaded.Get());
    ASSERT_EQ(back.GetPassCount(), kPrograms);
    for (u32 i = 0; i < kPrograms; ++i)
        EXPECT_EQ(back.GetPass(i)->GetProgram(CPlugShaderPass::Pixel), nullptr) << i;
    EXPECT_EQ(CountOf(SecondaryLogSince(mark), reason), kPrograms + 1);
    EXPECT_EQ(CountOf(log.Since(), reason), 1u) << log.Since();
}

// A material's shader copied for an edit loads its programs again: the edit's work, its passes'
// programs sharing one budget (not one each), and not the material's load's, which later edits
// would otherwise spend for good.
TEST_F(HlslCompile, CopiesForAnEditShareOneBudget) {
    constexpr u32 kPasses = 3;
    Compiler().Script("ps_2_0", Compiled());
    const CMwNodRef shader(new CPlugShaderApply);
    for (u32 i = 0; i < kPasses; ++i) {
        const CMwNodRef pass(new CPlugShaderPass);
        const CMwNodRef program =
            NewProgram<CPlugFilePHlsl>("// ps_2_0 edited " + std::to_string(i) + "\r\n");
        ASSERT_TRUE(static_cast<CPlugShaderPass*>(pass.Get())
                        ->SetProgram(CPlugShaderPass::Pixel, PixelOf(program)));
        static_cast<CPlugShader*>(shader.Get())->AddPass(static_cast<CPlugShaderPass*>(pass.Get()));
    }
    const CMwNodRef material(new CPlugMaterial(static_cast<CPlugShaderApply*>(shader.Get())));
    const std::string image = SaveImage(*GetSystemEngine(), *material.Get(), false);

    const CLoadLimitScope limit(std::chrono::milliseconds(1000));
    NewCompiler();
    SScriptedHlslAnswer quick = Compiled();
    quick.TimeUsed = std::chrono::milliseconds(100);
    SScriptedHlslAnswer slow = Compiled();
    slow.TimeUsed = std::chrono::milliseconds(600);
    for (const SScriptedHlslAnswer& answer : {quick, quick, quick, slow})
        Compiler().Script("ps_2_0", answer);
    const CMwNodRef loaded = LoadImage(image);
    ASSERT_TRUE(loaded && loaded->IsKindOf(CPlugMaterial::s_ClassId));
    auto& back = *static_cast<CPlugMaterial*>(loaded.Get());
    ASSERT_EQ(Compiler().m_Requests.size(), kPasses);
    // Each edit finds the shader held elsewhere too, and copies it: the first two programs of
    // each copy compile within the edit's time, the third is refused.
    std::vector<CMwNodRef> held;
    for (u32 edit = 0; edit < 2; ++edit) {
        held.emplace_back(back.GetShaderForLookup());
        ASSERT_NE(back.GetShaderToPatch(), nullptr) << edit;
    }
    std::vector<long long> limits;
    for (const SScriptedHlslRequest& request : Compiler().m_Requests)
        limits.push_back(request.TimeLimit.count());
    EXPECT_EQ(limits, (std::vector<long long>{1000, 900, 800, 1000, 400, 1000, 400}));
    EXPECT_EQ(back.m_CompileBudget->Left.count(), 700);
}

// A program made while a load runs (or a scope that stands for one) is charged to it whenever it
// compiles, after the load too; a program made outside any load has its own time alone. A stop
// by the load's limit is no answer about the program, whose own time is what it spent.
TEST_F(HlslCompile, LaterCompilesChargeTheLoadTheProgramCameFrom) {
    auto budget = std::make_shared<SGpuCompileBudget>();
    budget->Left = budget->Limit = std::chrono::milliseconds(500);
    std::vector<CMwNodRef> programs;
    {
        const CGpuCompileBudget::CScope scope(budget);
        for (const char* text : {"// ps_2_0 first\r\n", "// ps_2_0 second\r\n"})
            programs.push_back(NewProgram<CPlugFilePHlsl>(text));
    }
    EXPECT_EQ(CGpuCompileBudget::Current(), nullptr);
    SScriptedHlslAnswer slow = SScriptedHlslAnswer::Failure("(1): error X1: no");
    slow.TimeUsed = std::chrono::milliseconds(500);
    Compiler().Script("ps_2_0", slow);
    const CLogWatch log;
    EXPECT_EQ(PixelOf(programs[0])->Compile(1, 0), 0);
    EXPECT_EQ(PixelOf(programs[1])->Compile(1, 0), 0);
    ASSERT_EQ(Compiler().m_Requests.size(), 1u);
    EXPECT_EQ(Compiler().m_Requests[0].TimeLimit.count(), 500);
    EXPECT_EQ(budget->Left.count(), 0);
    EXPECT_EQ(CountOf(log.Since(), "their time limit of 0.5 s of work"), 1u) << log.Since();
    EXPECT_TRUE(PixelOf(programs[0])->m_CompileOutcome->Refusal.empty());
    EXPECT_EQ(PixelOf(programs[0])->m_CompileOutcome->TimeLeft.count(), 9500);

    const CMwNodRef own = NewProgram<CPlugFilePHlsl>("// ps_2_0 third\r\n");
    EXPECT_EQ(PixelOf(own)->Compile(1, 0), 0);
    ASSERT_EQ(Compiler().m_Requests.size(), 2u);
    EXPECT_EQ(Compiler().m_Requests[1].TimeLimit.count(), 10000);
}

// Includes: local names below the program's folder only ("." folders dropped, ".." refused),
// recorded as found or missing; the common texts by their angled names in any case; the lists
// emptied before every attempt.
TEST_F(HlslCompile, Includes) {
    WriteFile(m_Temp, "GameData/Shaders/Water.PHlsl.txt", "// ps_2_0 ps_1_4\r\n");
    WriteFile(m_Temp, "GameData/Shaders/Light.h", "float4 Light;");
    WriteFile(m_Temp, "GameData/Shaders/Sub/Extra.h", "float4 Extra;");
    WriteFile(m_Temp, "GameData/Outside.h", "float4 Outside;");
    WriteFile(m_Temp, "GameData/Shaders/Big.h", std::string(kGpuMaxIncludeBytes + 1, ' '));
    WriteFile(m_Temp, "GameData/Shaders/Edge.h", std::string(kGpuMaxIncludeBytes, ' '));
    WriteFile(m_Temp, "Resource/Media/Text/VHlsl/Common.VHlsl.txt", "// vertex common");
    WriteFile(m_Temp, "Resource/Media/Text/PHlsl/Common.PHlsl.txt", "// pixel common");

    const std::string outside = m_Temp.File("GameData/Outside.h");
    SScriptedHlslAnswer first = SScriptedHlslAnswer::Failure("error: EntryPoint psMain");
    first.Includes = {
        {0, "Light.h"},     {0, "sub\\EXTRA.h"}, {0, "Missing.h"},        {0, "..\\Outside.h"},
        {0, "\\Outside.h"}, {0, "/Outside.h"},   {0, "C:Outside.h"},      {0, outside},
        {0, "Big.h"},       {0, "Edge.h"},       {1, "COMMON.VHLSL.TXT"}, {1, "common.phlsl.txt"},
        {1, "Light.h"},     {2, "Light.h"}};
    // "." folders are dropped; ".." stays refused, and "." names no file.
    first.Includes.insert(first.Includes.end(), {{0, "./Light.h"},
                                                 {0, ".\\sub\\.//EXTRA.h"},
                                                 {0, "./../Outside.h"},
                                                 {0, "sub/./../Light.h"},
                                                 {0, "./"},
                                                 {0, "sub/."}});
    Compiler().Script("ps_2_0", first);
    SScriptedHlslAnswer second = Compiled();
    second.Includes = {{0, "Missing2.h"}};
    Compiler().Script("ps_1_4", second);

    CSystemArchive archive;
    CMwNod* nod = nullptr;
    ASSERT_EQ(archive.LoadNodFromFile(Name("Shaders/Water.PHlsl.txt"), &nod, nullptr, 7, true), 1);
    CMwNodRef ref(nod);
    ASSERT_TRUE(nod->IsKindOf(CPlugFilePHlsl::s_ClassId));
    CLogWatch log;
    ASSERT_EQ(PixelOf(ref)->Compile(1, 0), 1);
    ASSERT_EQ(Compiler().m_Requests.size(), 2u);
    std::vector<std::string> answers;
    for (const SScriptedHlslInclude& include : Compiler().m_Requests[0].Includes)
        answers.push_back(
            include.Result == 0
                ? (include.Bytes.size() > 64 ? std::to_string(include.Bytes.size()) : include.Bytes)
                : "-");
    EXPECT_EQ(answers,
              (std::vector<std::string>{"float4 Light;", "float4 Extra;", "-", "-", "-", "-", "-",
                                        "-", "-", std::to_string(kGpuMaxIncludeBytes),
                                        "// vertex common", "// pixel common", "-", "-",
                                        // The "." rows.
                                        "float4 Light;", "float4 Extra;", "-", "-", "-", "-"}));
    EXPECT_NE(log.Since().find("Include file larger than 16 MiB refused"), std::string::npos);
    // The second attempt's lists only.
    EXPECT_TRUE(PixelOf(ref)->m_IncludedFids.empty());
    ASSERT_EQ(PixelOf(ref)->m_MissingIncludes.size(), 1u);
    EXPECT_STREQ(PixelOf(ref)->m_MissingIncludes[0].GetText(), "Missing2.h");

    // One attempt alone: what it found and missed.
    NewCompiler();
    SScriptedHlslAnswer only = Compiled();
    only.Includes = first.Includes;
    Compiler().Script("ps_2_0", only);
    ASSERT_EQ(PixelOf(ref)->Compile(1, 0), 1);
    std::vector<std::string> found;
    for (const CMwNodRef& fid : PixelOf(ref)->m_IncludedFids) {
        CClassicWideString full;
        static_cast<CSystemFidFile*>(fid.Get())->GetFullFileName(full);
        std::string name = Narrow(full);
        name = name.substr(name.rfind('\\') + 1);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return char(std::tolower(u8(c))); });
        found.push_back(name);
    }
    std::vector<std::string> missing;
    for (const CClassicString& name : PixelOf(ref)->m_MissingIncludes)
        missing.push_back(name.GetText());
    EXPECT_EQ(found, (std::vector<std::string>{"light.h", "extra.h", "big.h", "edge.h", "light.h",
                                               "extra.h"}));
    EXPECT_EQ(missing, (std::vector<std::string>{
                           "Missing.h", "..\\Outside.h", "\\Outside.h", "/Outside.h", "C:Outside.h",
                           outside, "./../Outside.h", "sub/./../Light.h", "./", "sub/."}));

    // A program bound to no file finds no local include.
    NewCompiler();
    SScriptedHlslAnswer local = Compiled();
    local.Includes = {{0, "Light.h"}};
    Compiler().Script("ps_2_0", local);
    CMwNodRef loose = NewProgram<CPlugFilePHlsl>("ps_2_0");
    ASSERT_EQ(PixelOf(loose)->Compile(1, 0), 1);
    EXPECT_EQ(Compiler().m_Requests[0].Includes[0].Result, platform::kHlslIncludeNotFound);
    ASSERT_EQ(PixelOf(loose)->m_MissingIncludes.size(), 1u);
}

// One attempt reads at most 64 MiB of included files in all (the back-end keeps no more): a file
// past that is refused unread, with a log line, however often the text asks for it; the next
// attempt reads afresh.
TEST_F(HlslCompile, IncludedBytesBoundedPerAttempt) {
    static_assert(kGpuMaxIncludedBytes == 4 * kGpuMaxIncludeBytes);
    WriteFile(m_Temp, "GameData/Shaders/Water.PHlsl.txt", "// ps_2_0 ps_1_4\r\n");
    WriteFile(m_Temp, "GameData/Shaders/Edge.h", std::string(kGpuMaxIncludeBytes, ' '));
    WriteFile(m_Temp, "GameData/Shaders/Small.h", "float4 Small;");
    SScriptedHlslAnswer first = SScriptedHlslAnswer::Failure("error: EntryPoint psMain");
    first.Includes.assign(6, {0, "Edge.h"});
    first.Includes.push_back({0, "Small.h"});
    Compiler().Script("ps_2_0", first);
    SScriptedHlslAnswer second = Compiled();
    second.Includes = {{0, "Edge.h"}, {0, "Small.h"}};
    Compiler().Script("ps_1_4", second);

    CSystemArchive archive;
    CMwNod* nod = nullptr;
    ASSERT_EQ(archive.LoadNodFromFile(Name("Shaders/Water.PHlsl.txt"), &nod, nullptr, 7, true), 1);
    CMwNodRef ref(nod);
    CLogWatch log;
    ASSERT_EQ(PixelOf(ref)->Compile(1, 0), 1);
    ASSERT_EQ(Compiler().m_Requests.size(), 2u);
    std::vector<size_t> sizes;
    for (const SScriptedHlslRequest& request : Compiler().m_Requests)
        for (const SScriptedHlslInclude& include : request.Includes)
            sizes.push_back(include.Result == 0 ? include.Bytes.size() : 0);
    const size_t edge = kGpuMaxIncludeBytes;
    EXPECT_EQ(sizes, (std::vector<size_t>{edge, edge, edge, edge, 0, 0, 0, edge, 13}));
    EXPECT_NE(log.Since().find("Include files past 64 MiB in all refused"), std::string::npos);
}

// Program files with local includes, through the back-end the Plug start installs: a file of the
// program's folder and a common text are included and recorded; a file that includes itself twice
// at every level ends in seconds, with no more files recorded than the back-end serves.
TEST_F(HlslCompile, LocalIncludesThroughTheRealBackEnd) {
    // The back-end the Plug start installed takes the slot back.
    m_Compiler.reset();
    WriteFile(m_Temp, "GameData/Shaders/Light.h", "float4 LightColor;\n");
    WriteFile(m_Temp, "Resource/Media/Text/PHlsl/Common.PHlsl.txt", "float4 CommonTint;\n");
    WriteFile(m_Temp, "GameData/Shaders/Loop.h",
              "#include \"Loop.h\"\n#include \"Loop.h\"\nfloat4 X;\n");
    WriteFile(m_Temp, "GameData/Shaders/Lit.PHlsl.txt",
              "// ps_2_0\n#include \"Light.h\"\n#include <common.phlsl.txt>\n"
              "float4 psMain() : COLOR { return LightColor * CommonTint; }\n");
    WriteFile(m_Temp, "GameData/Shaders/Loop.PHlsl.txt",
              "// ps_2_0\n#include \"Loop.h\"\nfloat4 psMain() : COLOR { return X; }\n");
    const auto load = [&](const char* name) {
        CSystemArchive archive;
        CMwNod* nod = nullptr;
        EXPECT_EQ(archive.LoadNodFromFile(Name(name), &nod, nullptr, 7, true), 1);
        return CMwNodRef(nod);
    };

    const CMwNodRef lit = load("Shaders/Lit.PHlsl.txt");
    ASSERT_TRUE(lit && lit->IsKindOf(CPlugFilePHlsl::s_ClassId));
    ASSERT_EQ(PixelOf(lit)->Compile(1, 0), 1) << SecondarySince();
    EXPECT_EQ(PixelOf(lit)->m_IncludedFids.size(), 1u);
    EXPECT_TRUE(PixelOf(lit)->m_MissingIncludes.empty());
    std::vector<std::string> names;
    for (const LoadFxEntry& entry : PixelOf(lit)->m_LoadFx)
        names.push_back(entry.m_Name.GetChars() ? entry.m_Name.GetChars() : "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CommonTint", "LightColor"}));

    const CMwNodRef loop = load("Shaders/Loop.PHlsl.txt");
    ASSERT_TRUE(loop && loop->IsKindOf(CPlugFilePHlsl::s_ClassId));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PixelOf(loop)->Compile(1, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_LE(PixelOf(loop)->m_IncludedFids.size(), platform::kHlslMaxIncludes);
    EXPECT_NE(SecondarySince().find("Could not process include directive for header name: "
                                    "Loop.h"),
              std::string::npos);
}

// A program naming two profiles whose arrays are indexed by swizzles of its inputs compiles for
// the higher one, through the back-end the Plug start installs, with its array and sampler bound.
TEST_F(HlslCompile, SwizzleIndexedProgramThroughTheRealBackEnd) {
    m_Compiler.reset();
    WriteFile(m_Temp, "GameData/Shaders/Lights.PHlsl.txt",
              "// ps_3_0 ps_2_0\n"
              "float4 Lights[4];\n"
              "sampler2D MapDiffuse;\n"
              "struct PIn { float2 Uv : TEXCOORD0; float4 Pick : TEXCOORD1; };\n"
              "float4 psMain(PIn i) : COLOR\n"
              "{\n"
              "  return tex2D(MapDiffuse, i.Uv) * Lights[(int)i.Pick.x] + Lights[i.Pick.y];\n"
              "}\n");
    CSystemArchive archive;
    CMwNod* nod = nullptr;
    ASSERT_EQ(archive.LoadNodFromFile(Name("Shaders/Lights.PHlsl.txt"), &nod, nullptr, 7, true), 1);
    const CMwNodRef ref(nod);
    ASSERT_TRUE(nod->IsKindOf(CPlugFilePHlsl::s_ClassId));
    ASSERT_EQ(PixelOf(ref)->Compile(1, 0), 1) << SecondarySince();
    EXPECT_EQ(PixelOf(ref)->m_VersionIdMin, 0x300u) << "ps_3_0, the higher profile";
    std::vector<std::string> names;
    for (const LoadFxEntry& entry : PixelOf(ref)->m_LoadFx)
        names.push_back(entry.m_Name.GetChars() ? entry.m_Name.GetChars() : "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Lights"}));
    ASSERT_EQ(PixelOf(ref)->m_Samplers.size(), 1u);
    EXPECT_STREQ(PixelOf(ref)->m_Samplers[0].m_Name.GetChars(), "Diffuse");
}

// The common texts load on the first compilation that finds their slots empty, and again on a
// later one while loading fails.
TEST_F(HlslCompile, CommonTextsLoadedWhenThere) {
    SScriptedHlslAnswer answer = Compiled();
    answer.Includes = {{1, "Common.PHlsl.txt"}};
    Compiler().Script("ps_2_0", answer);
    CMwNodRef ref = NewProgram<CPlugFilePHlsl>("ps_2_0");
    ASSERT_EQ(PixelOf(ref)->Compile(1, 0), 1);
    EXPECT_EQ(CommonPixelText(), nullptr);
    EXPECT_EQ(Compiler().m_Requests[0].Includes[0].Result, platform::kHlslIncludeNotFound);

    WriteFile(m_Temp, "Resource/Media/Text/PHlsl/Common.PHlsl.txt", "// pixel common");
    ASSERT_EQ(PixelOf(ref)->Compile(1, 0), 1);
    ASSERT_NE(CommonPixelText(), nullptr);
    EXPECT_EQ(CommonVertexText(), nullptr);
    EXPECT_EQ(Compiler().m_Requests[1].Includes[0].Bytes, "// pixel common");
    // Held by one reference until released.
    CPlugFileText* held = CommonPixelText();
    const u32 live = CMwNod::GetLiveNodCount();
    ReleaseCommonHlslTexts();
    EXPECT_EQ(CommonPixelText(), nullptr);
    EXPECT_LE(CMwNod::GetLiveNodCount(), live);
    (void)held;
}

// The failure report: the program's path, the entry, the messages with the program lines they
// name; written to the secondary and file outputs only.
TEST_F(HlslCompile, FailureReportGoesToFilesOnly) {
    WriteFile(m_Temp, "GameData/Shaders/Bad.PHlsl.txt",
              "// ps_2_0\r\nfloat4 psMain() : COLOR\r\n{ return x; }\r\n");
    Compiler().Script(
        "ps_2_0", SScriptedHlslAnswer::Failure("(3,10): error X3004: undeclared identifier 'x'\n"
                                               "warning X3206: truncation\n(2): note\n"));
    CSystemArchive archive;
    CMwNod* nod = nullptr;
    ASSERT_EQ(archive.LoadNodFromFile(Name("Shaders/Bad.PHlsl.txt"), &nod, nullptr, 7, true), 1);
    CMwNodRef ref(nod);
    CLogWatch primary;
    EXPECT_EQ(PixelOf(ref)->Compile(1, 0), 0);
    CClassicWideString path;
    PixelOf(ref)->GetFilePath(path);
    ASSERT_GT(path.GetLength(), 0u);
    const std::string narrow = Narrow(path);
    EXPECT_EQ(SecondarySince(),
              "Shader compilation error\r\n" + narrow +
                  "\r\nCompilation of EntryPoint \"psMain\" failed :\r\n"
                  "(3,10): error X3004: undeclared identifier 'x'\r\n{ return x; }\r\n\r\n"
                  "warning X3206: truncation\r\n(2): note\r\nfloat4 psMain() : COLOR\r\n");
    EXPECT_EQ(primary.Since().find("Shader compilation error"), std::string::npos);
}

// The message part of the report, against the Python model, byte for byte.
TEST(HlslReport, MatchesModel) {
    const std::string crlf = "line one\r\nline two (3)\r\n\r\nline four\r\nlast";
    const std::string lf = "line one\nline two (3)\n\nline four\nlast\n";
    const std::string lone = "a\rb\r\nc\r";
    // Line starts are found 64 bytes at a time: lines of every length up to 130, ends of both
    // kinds falling on and beside the block edges, and a tail past the last whole block.
    std::string blocks;
    for (u32 i = 0; i < 61; ++i)
        blocks += std::string(i * 37 % 131, char('a' + i % 26)) + (i % 2 ? "\n" : "\r\n");
    blocks += "tail";
    // Empty lines only: more starts than the first guess at their number holds.
    const std::string empty = std::string(300, '\n') + "end";
    // One long line named by every message: the lines repeated stop at the program's size and
    // 64 KiB more, the messages go on alone.
    const std::string longLine = "short\n" + std::string(40000, 'w') + "\r\nend";
    const std::vector<std::string> programs = {crlf, lf, lone, "", blocks, empty, longLine};
    const std::vector<std::string> errors = {
        "(12,5): error X1: twelve",
        "(1): first\r\n(2,1): second\r\n(4): fourth",
        "(1): first\n\n\r\n(5): fifth\n",
        "(99): past the end\n(0): zero\n(abc): not a number\n(7 no bracket\n(): empty",
        "(2x): leading digits\n( 2): blank first\nfile.h(2): not first\n(3)",
        "(99999999999999999999999): huge\n(6): just past an LF text's end",
        "",
        "\r\n\n",
        "plain",
        [] {
            std::string all;
            for (u32 n = 63; n != 0; --n)
                all.append("(")
                    .append(std::to_string(n))
                    .append(",1): line ")
                    .append(std::to_string(n) + "\n");
            return all + "(301): the last\n";
        }(),
        [] {
            std::string all;
            for (u32 k = 0; k < 6; ++k)
                all += "(2): long " + std::to_string(k) + "\n(1): short\n(3): end\n";
            return all;
        }(),
    };
    CTempFolder folder;
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t p = 0; p < programs.size(); ++p) {
        for (size_t e = 0; e < errors.size(); ++e) {
            const std::string n = std::to_string(pairs.size());
            WriteWholeFile(folder.File("errors_" + n), errors[e]);
            WriteWholeFile(folder.File("program_" + n), programs[p]);
            pairs.emplace_back(p, e);
        }
    }
    RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
               "/tests/plug/gpu/report_model.py " + folder.Path().string() + " " +
               std::to_string(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto [p, e] = pairs[i];
        SCOPED_TRACE(std::to_string(p) + " " + std::to_string(e));
        std::string report;
        CPlugFileGPU::ReportShaderErrors(errors[e], programs[p], report);
        EXPECT_EQ(report, ReadWholeFile(folder.File("report_" + std::to_string(i))));
    }
    // The two line ends give the same report.
    std::string a, b;
    CPlugFileGPU::ReportShaderErrors(errors[1], crlf, a);
    CPlugFileGPU::ReportShaderErrors(errors[1], lf, b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, "(1): first\r\nline one\r\n\r\n(2,1): second\r\nline two (3)\r\n\r\n(4): "
                 "fourth\r\nline four");

    // A program line of 64 KiB named by a thousand messages is written as often as the program's
    // size allows and 64 KiB more, not a thousand times.
    const std::string wide = "// vs_3_0\n" + std::string(65536, 'L') + "\n";
    std::string many;
    for (u32 k = 0; k < 1000; ++k)
        many += "(2): error: '#error' : x\n";
    std::string report;
    CPlugFileGPU::ReportShaderErrors(many, wide, report);
    EXPECT_LE(report.size(), wide.size() + (64u << 10) + many.size() * 2);
    size_t repeated = 0;
    for (size_t at = report.find(std::string(65536, 'L')); at != std::string::npos;
         at = report.find(std::string(65536, 'L'), at + 65536))
        ++repeated;
    EXPECT_EQ(repeated, 2u);
}

} // namespace
