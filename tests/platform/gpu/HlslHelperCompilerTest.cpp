// The engine's HLSL compiler over the helper program: texts that crash glslang or pass the
// helper's limits are refused with a message saying why while this process goes on; the helper is
// a program of its own under limits of its own that stays between compiles, is replaced after it
// ends, is reaped every time, asks for includes over its channel, and is never talked to by a
// forked copy of this process. The channel's messages refuse damaged payloads.
#include "platform/gpu/HlslHelperCompiler.h"

#include "platform/gpu/HlslHelperProtocol.h"
#include "tests/platform/gpu/HlslTestPrograms.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr std::string_view kSound =
    "float4 A;\nfloat4 vsMain(float4 p : POSITION) : POSITION { return p + A; }\n";

HlslCompileResult CompileWith(HlslCompiler& compiler, std::string_view text,
                              const HlslIncludeCallback& include = {},
                              std::chrono::milliseconds limit = kHlslTimeLimit) {
    HlslCompileRequest request;
    request.Text = text;
    request.Entry = "vsMain";
    request.Profile = "vs_3_0";
    request.Include = include;
    request.TimeLimit = limit;
    return compiler.Compile(request);
}

bool Contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

// True once `pid` has been reaped: it is no child of ours any more.
bool Reaped(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Waits until `pid` has ended, without reaping it.
void AwaitEnd(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

// A value of /proc/<pid>/status ("VmRSS" ...) in kB, -1 without it.
long long StatusKilobytes(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::atoll(line.c_str() + key.size() + 1);
    return -1;
}

class HlslHelper : public ::testing::Test {
protected:
    HlslHelperCompiler m_Compiler;
};

TEST_F(HlslHelper, CrashingTextsRefusedThisProcessGoesOn) {
    for (const auto& c : hlsl_programs::CrashingTexts("vs")) {
        SCOPED_TRACE(c.What);
        const HlslCompileResult result = CompileWith(m_Compiler, c.Text);
        EXPECT_EQ(result.Code, kHlslRefused);
        EXPECT_EQ(result.Errors, "error: the HLSL compiler ended on signal 11 (SIGSEGV) with this "
                                 "text\n");
        EXPECT_TRUE(result.Tokens.empty());
        EXPECT_FALSE(result.Constants);
        const HlslCompileResult sound = CompileWith(m_Compiler, kSound);
        EXPECT_EQ(sound.Code, 0u) << sound.Errors;
        ASSERT_TRUE(sound.Constants);
        EXPECT_EQ(sound.Constants->GetCount(), 1u);
    }
}

// The helper's limits bound the whole compile: a chain of calls ten levels deep (ordinary, if
// large) compiles within the time a request allows and is stopped when it allows less; a request
// with no time left is refused at once; a chain of macros fifteen levels deep compiles below the
// memory limit, seventeen levels are stopped at it. (The engine's road to the time limit itself:
// HlslBackend.CompileBoundedInTimeAndMemory.)
TEST_F(HlslHelper, LimitsBoundTheWholeCompile) {
    const HlslCompileResult ten = CompileWith(m_Compiler, hlsl_programs::CallChain(10));
    EXPECT_EQ(ten.Code, 0u) << ten.Errors;
    EXPECT_GT(ten.TimeUsed.count(), 0);
    EXPECT_LT(ten.TimeUsed, kHlslTimeLimit);
    const std::string timeUp =
        "error: the compile passed its time limit of 10 s of work and was stopped\n";
    const HlslCompileResult shortened =
        CompileWith(m_Compiler, hlsl_programs::CallChain(10), {}, 200ms);
    EXPECT_EQ(shortened.Code, kHlslRefused);
    EXPECT_EQ(shortened.Errors, timeUp);
    EXPECT_EQ(shortened.TimeUsed, 200ms);
    EXPECT_EQ(CompileWith(m_Compiler, kSound, {}, 0ms).Errors, timeUp);

    const HlslCompileResult fifteen = CompileWith(m_Compiler, hlsl_programs::MacroChain(15));
    EXPECT_EQ(fifteen.Code, 0u) << fifteen.Errors;
    const auto start = std::chrono::steady_clock::now();
    const HlslCompileResult macros = CompileWith(m_Compiler, hlsl_programs::MacroChain());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(macros.Code, kHlslRefused);
    EXPECT_EQ(macros.Errors,
              "error: the compile passed its memory limit of 256 MB and was stopped\n");
    EXPECT_EQ(CompileWith(m_Compiler, kSound).Code, 0u);

    // A helper that ends without an answer (stopped at the memory limit, or crashed after
    // expanding macros) still counts the work it did before: a program of many such texts is
    // bounded by the time its compiles may take together.
    EXPECT_GT(macros.TimeUsed, 100ms);
    std::string crashing = hlsl_programs::MacroChain(15);
    crashing.resize(crashing.rfind("float4 vsMain"));
    crashing +=
        "int K;\nfloat4 vsMain(float4 p : POSITION) : POSITION\n{\n    float4 q = p * A15;\n"
        "    switch (int(p.x))\n    {\n    case K: return q;\n    default: return q * 2;\n"
        "    }\n}\n";
    const HlslCompileResult crashed = CompileWith(m_Compiler, crashing);
    EXPECT_EQ(crashed.Errors,
              "error: the HLSL compiler ended on signal 11 (SIGSEGV) with this text\n");
    EXPECT_GT(crashed.TimeUsed, 100ms);
}

// The helper runs the program of its own, found beside this program or where the build put it,
// under its own address-space limit.
TEST_F(HlslHelper, ProgramOfItsOwn) {
    ASSERT_EQ(CompileWith(m_Compiler, kSound).Code, 0u);
    const pid_t helper = m_Compiler.Pid();
    ASSERT_GT(helper, 0);
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/" + std::to_string(helper) + "/exe");
    EXPECT_EQ(program.filename(), kHlslHelperProgramName);
    EXPECT_EQ(program, std::filesystem::path(HlslHelperCompiler::FindProgram()));
    std::ifstream limits("/proc/" + std::to_string(helper) + "/limits");
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max address space", 0) != 0) {
    }
    EXPECT_TRUE(Contains(line, std::to_string(kHlslHelperMemoryLimit))) << line;
    EXPECT_LT(StatusKilobytes(helper, "VmRSS"), 64 * 1024);
}

TEST_F(HlslHelper, StaysBetweenCompilesAndIsReplacedAfterItEnds) {
    EXPECT_EQ(m_Compiler.Pid(), 0);
    ASSERT_EQ(CompileWith(m_Compiler, kSound).Code, 0u);
    const pid_t first = m_Compiler.Pid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(CompileWith(m_Compiler, kSound).Code, 0u);
    EXPECT_EQ(m_Compiler.Pid(), first) << "one helper serves every compile";

    const std::string crashing = hlsl_programs::CrashingTexts("vs")[0].Text;
    // Each way a helper ends: the compile is refused (or, for an end between compiles, served
    // by a new helper), the old one is reaped, and the next compile is served by a new one. Only
    // the stalled compile gets a short wait: on a loaded machine a sound compile in a new helper
    // can take longer than that.
    struct Case {
        const char* What;
        void (*End)(pid_t);
        std::string_view Text;
        std::chrono::milliseconds Wait;
        u32 Code;
        const char* Errors;
    };
    const Case cases[] = {
        {"a crash on the text", [](pid_t) {}, crashing, kHlslHelperWaitLimit, kHlslRefused,
         "error: the HLSL compiler ended on signal 11 (SIGSEGV) with this text\n"},
        {"stopped (stalled) past the wait", [](pid_t pid) { kill(pid, SIGSTOP); }, kSound, 300ms,
         kHlslRefused, "error: the HLSL compiler gave no answer within 0.3 s; it was ended\n"},
        {"killed from outside between compiles",
         [](pid_t pid) {
             kill(pid, SIGKILL);
             AwaitEnd(pid);
         },
         kSound, kHlslHelperWaitLimit, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const pid_t old = m_Compiler.Pid();
        // Never 0: kill (0, ...) would signal the whole process group, the test runner included.
        ASSERT_GT(old, 0);
        c.End(old);
        m_Compiler.SetWaitLimit(c.Wait);
        const auto start = std::chrono::steady_clock::now();
        const HlslCompileResult result = CompileWith(m_Compiler, c.Text);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        EXPECT_EQ(result.Code, c.Code);
        EXPECT_EQ(result.Errors, c.Errors);
        m_Compiler.SetWaitLimit(kHlslHelperWaitLimit);
        EXPECT_TRUE(Reaped(old));
        EXPECT_NE(m_Compiler.Pid(), old);
        ASSERT_EQ(CompileWith(m_Compiler, kSound).Code, 0u);
        ASSERT_GT(m_Compiler.Pid(), 0);
    }

    const pid_t last = m_Compiler.Pid();
    m_Compiler.Stop();
    EXPECT_EQ(m_Compiler.Pid(), 0);
    EXPECT_TRUE(Reaped(last));
    EXPECT_EQ(CompileWith(m_Compiler, kSound).Code, 0u);
    EXPECT_NE(m_Compiler.Pid(), last);

    // Two threads compiling at once take turns with the one helper.
    std::vector<std::thread> threads;
    u32 compiled[2] = {};
    for (u32& count : compiled)
        threads.emplace_back([this, &count] {
            for (int i = 0; i < 5; ++i)
                count += CompileWith(m_Compiler, kSound).Code == 0 ? 1 : 0;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(compiled[0] + compiled[1], 10u);
}

// The helper asks for the includes while it compiles; this process answers them with the
// request's callback. A compile asked for from inside an answer is refused, not waited for.
TEST_F(HlslHelper, IncludesAnsweredOverTheChannel) {
    std::vector<std::string> asked;
    HlslCompileResult inner;
    const HlslIncludeCallback include = [&](u32 type, std::string_view name) {
        asked.push_back(std::to_string(type) + " " + std::string(name));
        HlslIncludeAnswer answer;
        if (name == "Tint.h") {
            inner = CompileWith(m_Compiler, kSound);
            answer = {0, "float4 Tint;\n"};
        } else if (name == "common.vhlsl.txt") {
            answer = {0, "float4 Scale;\n"};
        }
        return answer;
    };
    const HlslCompileResult result =
        CompileWith(m_Compiler,
                    "#include \"Tint.h\"\n#include <common.vhlsl.txt>\n"
                    "float4 vsMain(float4 p : POSITION) : POSITION { return p * Scale + Tint; }\n",
                    include);
    EXPECT_EQ(result.Code, 0u) << result.Errors;
    EXPECT_EQ(asked, (std::vector<std::string>{"0 Tint.h", "1 common.vhlsl.txt"}));
    ASSERT_TRUE(result.Constants);
    EXPECT_EQ(result.Constants->GetCount(), 2u);
    EXPECT_EQ(inner.Code, kHlslRefused);
    EXPECT_TRUE(Contains(inner.Errors, "while an include of another one was being answered"))
        << inner.Errors;

    // The most requests a text makes (every included text asking for one that is missing) stay
    // within what a compile may ask: the helper is never taken for a damaged one.
    u32 requests = 0;
    std::string many;
    for (u32 i = 0; i < 2 * kHlslMaxIncludeRequests; ++i)
        many += "#include \"Each.h\"\n";
    const HlslCompileResult most =
        CompileWith(m_Compiler, many + std::string(kSound), [&](u32, std::string_view name) {
            ++requests;
            return name == "Each.h" ? HlslIncludeAnswer{0, "#include \"Missing.h\"\n"}
                                    : HlslIncludeAnswer{};
        });
    EXPECT_EQ(most.Code, kHlslFail);
    EXPECT_TRUE(Contains(most.Errors, "Could not process include directive")) << most.Errors;
    EXPECT_LE(requests, kHlslMaxIncludeRequests);
    EXPECT_GE(requests, kHlslMaxIncludeRequests - 1);
}

TEST_F(HlslHelper, ChannelClosedOnExecAndForkedCopiesKeepApart) {
    ASSERT_EQ(CompileWith(m_Compiler, kSound).Code, 0u);
    const pid_t parentHelper = m_Compiler.Pid();

    // Every socket of this process (the helper's channel among them) is closed on exec.
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.rfind("socket:", 0) != 0)
            continue;
        ++sockets;
        const int fd = std::atoi(entry.path().filename().c_str());
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
    }
    EXPECT_GE(sockets, 1);
    // The helper holds its channel and the standard streams only.
    int helperDescriptors = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(parentHelper) + "/fd"))
        ++helperDescriptors;
    EXPECT_EQ(helperDescriptors, 4);

    // A forked copy starts a helper of its own and leaves its parent's alone.
    const pid_t copy = fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        const bool served = CompileWith(m_Compiler, kSound).Code == 0;
        const bool own = m_Compiler.Pid() != parentHelper && m_Compiler.Pid() > 0;
        m_Compiler.Stop();
        _exit(served && own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(m_Compiler.Pid(), parentHelper);
    EXPECT_EQ(CompileWith(m_Compiler, kSound).Code, 0u);
    EXPECT_EQ(m_Compiler.Pid(), parentHelper);
}

// Without a helper (no program, or no descriptor left for its channel) the compile is refused
// with its reason; glslang never runs in this process.
TEST_F(HlslHelper, NoHelperRefusesTheCompile) {
    m_Compiler.SetProgram("/nonexistent/hlsl_helper");
    HlslCompileResult result = CompileWith(m_Compiler, kSound);
    EXPECT_EQ(result.Code, kHlslRefused);
    EXPECT_EQ(result.Errors, "error: the HLSL compiler program could not be started: "
                             "/nonexistent/hlsl_helper: No such file or directory\n");
    EXPECT_EQ(m_Compiler.Pid(), 0);
    m_Compiler.SetProgram("");

    const pid_t copy = fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        const int lowestFree = dup(0);
        close(lowestFree);
        const rlimit limit{rlim_t(lowestFree), rlim_t(lowestFree)};
        if (lowestFree < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(2);
        const HlslCompileResult refused = CompileWith(m_Compiler, kSound);
        _exit(refused.Code == kHlslRefused &&
                      Contains(refused.Errors, "the HLSL compiler program could not be started") &&
                      m_Compiler.Pid() == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(CompileWith(m_Compiler, kSound).Code, 0u);
}

// A helper program of the test's making that reads the request and then does what `then` says
// (Python, with send(kind, payload) and read_message() at hand): a helper that glslang's code
// could have been made to run otherwise than ours.
class CFakeHelper {
public:
    explicit CFakeHelper(const std::string& then) {
        std::string folder = (std::filesystem::temp_directory_path() / "hlslfake-XXXXXX").string();
        EXPECT_NE(mkdtemp(folder.data()), nullptr);
        m_Folder = folder;
        m_Program = m_Folder / "fake_helper";
        std::ofstream(m_Program) << "#!" ENGINE_TEST_PYTHON "\n"
                                    "import os, struct, time\n"
                                    "def read(n):\n"
                                    "    b = b''\n"
                                    "    while len(b) < n:\n"
                                    "        c = os.read(3, n - len(b))\n"
                                    "        if not c: raise SystemExit(0)\n"
                                    "        b += c\n"
                                    "    return b\n"
                                    "def read_message():\n"
                                    "    kind, size = struct.unpack('<II', read(8))\n"
                                    "    return kind, read(size)\n"
                                    "def send(kind, payload, size=None):\n"
                                    "    size = len(payload) if size is None else size\n"
                                    "    os.write(3, struct.pack('<II', kind, size) + payload)\n"
                                    "read_message()\n"
                                 << then << "\n";
        std::filesystem::permissions(m_Program, std::filesystem::perms::owner_all);
    }
    ~CFakeHelper() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }
    CFakeHelper(const CFakeHelper&) = delete;
    CFakeHelper& operator=(const CFakeHelper&) = delete;

    std::string Program() const { return m_Program.string(); }

private:
    std::filesystem::path m_Folder;
    std::filesystem::path m_Program;
};

// A compile's messages are cut at a line end within kHlslHelperMaxMessagesBytes, a last line
// saying how much was left out: a text included a thousand times with a long #error makes 20 MB.
TEST_F(HlslHelper, LongMessagesCut) {
    std::string error = "#error";
    for (int i = 0; i < 6000; ++i)
        error += " ee";
    const auto include = [&](u32, std::string_view) { return HlslIncludeAnswer{0, error + "\n"}; };
    const HlslCompileResult once = CompileWith(m_Compiler, "#include \"E.h\"\n", include);
    std::string many;
    for (int i = 0; i < 1100; ++i)
        many += "#include \"E.h\"\n";
    const HlslCompileResult cut = CompileWith(m_Compiler, many + std::string(kSound), include);
    EXPECT_EQ(cut.Code, kHlslFail);
    ASSERT_GT(once.Errors.size(), 18000u);
    EXPECT_LE(cut.Errors.size(), kHlslHelperMaxMessagesBytes);
    EXPECT_GT(cut.Errors.size(), kHlslHelperMaxMessagesBytes - once.Errors.size());
    const size_t last = cut.Errors.rfind('\n', cut.Errors.size() - 2);
    ASSERT_NE(last, std::string::npos);
    const std::string tail = cut.Errors.substr(last + 1);
    EXPECT_TRUE(tail.rfind("error: ", 0) == 0 &&
                Contains(tail, " more bytes of messages left out\n"))
        << tail;
    EXPECT_EQ(cut.Errors.substr(0, once.Errors.size()), once.Errors);
}

// What a helper answers is not trusted: an answer or an include request longer than any the
// helper makes is refused before anything is made for it, and so is an include request past the
// count a compile may ask; the compile is refused, the helper ended, and the next compile is
// served by a new one.
TEST_F(HlslHelper, AnswersOfAHelperNotTrusted) {
    const std::string damaged = "error: the HLSL compiler's answer is damaged; it was ended\n";
    struct Case {
        const char* What;
        std::string Then;
        u32 Includes;
    };
    const Case cases[] = {
        {"an answer claimed longer than any",
         "send(4, b'', " + std::to_string(kHlslHelperMaxAnswerBytes + 1) + ")\ntime.sleep(60)", 0},
        {"an include name longer than any",
         "name = b'n' * " + std::to_string(kHlslMaxIncludeNameBytes + 1) +
             "\nsend(2, struct.pack('<II', 0, len(name)) + name)\ntime.sleep(60)",
         0},
        {"include requests without end",
         "while True:\n"
         "    send(2, struct.pack('<II', 0, 2) + b'ab')\n"
         "    read_message()",
         kHlslMaxIncludeRequests},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const CFakeHelper fake(c.Then);
        m_Compiler.SetProgram(fake.Program());
        m_Compiler.SetWaitLimit(20s);
        u32 asked = 0;
        const auto start = std::chrono::steady_clock::now();
        const HlslCompileResult result =
            CompileWith(m_Compiler, kSound, [&](u32, std::string_view) {
                ++asked;
                return HlslIncludeAnswer{};
            });
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
        EXPECT_EQ(result.Code, kHlslRefused);
        EXPECT_EQ(result.Errors, damaged);
        EXPECT_EQ(asked, c.Includes);
        EXPECT_EQ(m_Compiler.Pid(), 0);
    }
    m_Compiler.SetProgram("");
    m_Compiler.SetWaitLimit(kHlslHelperWaitLimit);
    EXPECT_EQ(CompileWith(m_Compiler, kSound).Code, 0u);
}

// A result goes through the channel whole, and every payload cut short or grown is refused.
TEST(HlslHelperProtocol, MessagesWholeOrRefused) {
    HlslCompileResult result;
    result.Code = 0;
    result.TimeUsed = 1234ms;
    result.Errors = "(3): warning: w\n";
    result.Tokens = {0xFFFE0300, 0x07230203, 7};
    HlslConstantDesc tint;
    tint.Name = "Tint";
    tint.RegisterSet = HlslRegisterSet::Float4;
    tint.RegisterIndex = 2;
    tint.RegisterCount = 1;
    tint.Class = HlslClass::Vector;
    tint.Rows = 1;
    tint.Columns = 4;
    tint.Elements = 1;
    tint.DefaultValue = {1, 0.5f, -0.0f, 2};
    HlslConstantDesc map = tint;
    map.Name = "Map";
    map.RegisterSet = HlslRegisterSet::Sampler;
    map.Class = HlslClass::Object;
    map.Type = HlslType::Sampler2D;
    map.DefaultValue.clear();
    result.Constants =
        std::make_shared<const HlslConstantTable>(std::vector<HlslConstantDesc>{tint, map});
    result.Samplers = {{"Map", 2}};
    result.Inputs = {{0, 0}, {5, 7}};
    result.Outputs = {{10, 1}};

    const std::string message = EncodeHlslResult(result);
    char head[kHlslHelperHeaderBytes];
    std::memcpy(head, message.data(), sizeof head);
    const HlslHelperHeader header = DecodeHlslHeader(head);
    EXPECT_EQ(header.Kind, u32(HlslHelperMessage::Result));
    ASSERT_EQ(header.Bytes, message.size() - kHlslHelperHeaderBytes);
    const std::string_view payload = std::string_view(message).substr(kHlslHelperHeaderBytes);
    HlslCompileResult back;
    ASSERT_TRUE(DecodeHlslResult(payload, back));
    EXPECT_EQ(EncodeHlslResult(back), message);
    ASSERT_TRUE(back.Constants);
    EXPECT_EQ(back.Constants->GetConstant(0)->DefaultValue, tint.DefaultValue);
    EXPECT_EQ(back.TimeUsed, 1234ms);
    for (size_t size = 0; size < payload.size(); ++size)
        EXPECT_FALSE(DecodeHlslResult(payload.substr(0, size), back)) << size;
    EXPECT_FALSE(DecodeHlslResult(std::string(payload) + '\0', back));
    // A count past what is left is refused before anything is made for it.
    std::string huge(payload);
    huge[4 * 2 + 4 + result.Errors.size()] = '\xFF';
    huge[4 * 2 + 4 + result.Errors.size() + 3] = '\x7F';
    EXPECT_FALSE(DecodeHlslResult(huge, back));
    // Items that take more memory than their bytes: as many as kHlslHelperMaxAnswerBytes holds
    // of what is made of them are taken, one more is refused.
    const auto manySamplers = [](u32 count) {
        std::string payload(4 * 7, '\0');
        for (int i = 0; i < 4; ++i)
            payload[24 + size_t(i)] = char((count >> (8 * i)) & 0xFF);
        payload.append(size_t(count) * 8, '\0');
        return payload.append(8, '\0');
    };
    const u32 fits = u32(kHlslHelperMaxAnswerBytes / sizeof(HlslSampler));
    EXPECT_TRUE(DecodeHlslResult(manySamplers(fits), back));
    EXPECT_EQ(back.Samplers.size(), fits);
    EXPECT_FALSE(DecodeHlslResult(manySamplers(fits + 1), back));
    EXPECT_TRUE(back.Samplers.empty());
    // Messages longer than the helper sends are refused.
    for (const u32 size : {kHlslHelperMaxMessagesBytes, kHlslHelperMaxMessagesBytes + 1}) {
        HlslCompileResult failed;
        failed.Errors.assign(size, 'e');
        const std::string answer = EncodeHlslResult(failed);
        EXPECT_EQ(DecodeHlslResult(std::string_view(answer).substr(kHlslHelperHeaderBytes), back),
                  size == kHlslHelperMaxMessagesBytes);
    }

    const HlslMacro macros[] = {{"A", "1"}, {"B", ""}};
    HlslCompileRequest request;
    request.Text = kSound;
    request.Macros = macros;
    request.Entry = "vsMain";
    request.Profile = "vs_2_0";
    request.Flags = 3;
    request.TimeLimit = 2500ms;
    const std::string asked = EncodeHlslRequest(request);
    HlslHelperRequest got;
    ASSERT_TRUE(DecodeHlslRequest(std::string_view(asked).substr(kHlslHelperHeaderBytes), got));
    EXPECT_EQ(got.Text, kSound);
    EXPECT_EQ(got.Macros, (std::vector<HlslMacro>{{"A", "1"}, {"B", ""}}));
    EXPECT_EQ(got.Entry, "vsMain");
    EXPECT_EQ(got.Profile, "vs_2_0");
    EXPECT_EQ(got.Flags, 3u);
    EXPECT_EQ(got.TimeLimit, 2500ms);
}

} // namespace
