// The parse helper process: it stays between requests, a crash or stall in it fails only that
// request, it is replaced after it dies, it is reaped every time, and a forked copy of the
// engine never talks to its parent's helper.
#include "platform/gpu/glslang/HlslParseHelper.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace platform;
using Verdict = HlslParseHelper::Verdict;

constexpr std::string_view kSound =
    "float4 A;\nfloat4 vsMain(float4 p : POSITION) : POSITION { return p + A; }\n";
// A damaged declaration glslang's parser crashes on.
constexpr std::string_view kCrashing = "float4x4 Zuck BonesCol;\nfloat4 RgbTix3 BonesCol;)\n";

// glslang's process-wide set-up, which the helper inherits.
void SetUpGlslang() {
    static GlslangHlsl backEnd;
}

Verdict CheckSound(HlslParseHelper& helper) {
    return helper.Check(kSound, HlslStage::Vertex, "vsMain");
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

TEST(HlslParseHelper, StaysBetweenRequestsAndIsReplacedAfterItEnds) {
    SetUpGlslang();
    HlslParseHelper helper;
    EXPECT_EQ(helper.Pid(), 0);
    ASSERT_EQ(CheckSound(helper), Verdict::Survived);
    const pid_t first = helper.Pid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(CheckSound(helper), Verdict::Survived);
    EXPECT_EQ(helper.Pid(), first) << "one helper serves every request";

    // Each way a helper ends: the request fails (or, for an end between requests, is served by
    // a new helper), the old one is reaped, and the next request is served by a new one.
    // Only the stalled request gets a short time limit: on a loaded machine a sound parse in a
    // new helper can take longer than that, and a helper ended for it would leave no process to
    // signal in the next case.
    struct Case {
        const char* What;
        void (*End)(pid_t);
        std::string_view Text;
        std::chrono::milliseconds TimeLimit;
        Verdict Expected;
    };
    constexpr std::chrono::milliseconds kShort(300);
    constexpr std::chrono::milliseconds kLong(30000);
    const Case cases[] = {
        {"a crash on the text", [](pid_t) {}, kCrashing, kLong, Verdict::Failed},
        {"stopped (stalled) past the time limit", [](pid_t pid) { kill(pid, SIGSTOP); }, kSound,
         kShort, Verdict::Failed},
        {"killed from outside between requests",
         [](pid_t pid) {
             kill(pid, SIGKILL);
             AwaitEnd(pid);
         },
         kSound, kLong, Verdict::Survived},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const pid_t old = helper.Pid();
        // Never 0: kill (0, ...) would signal the whole process group, the test runner included.
        ASSERT_GT(old, 0);
        c.End(old);
        helper.SetTimeLimit(c.TimeLimit);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(helper.Check(c.Text, HlslStage::Vertex, "vsMain"), c.Expected);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        helper.SetTimeLimit(kLong);
        EXPECT_TRUE(Reaped(old));
        EXPECT_NE(helper.Pid(), old);
        ASSERT_EQ(CheckSound(helper), Verdict::Survived);
        ASSERT_GT(helper.Pid(), 0);
    }

    const pid_t last = helper.Pid();
    helper.Stop();
    EXPECT_EQ(helper.Pid(), 0);
    EXPECT_TRUE(Reaped(last));
    EXPECT_EQ(CheckSound(helper), Verdict::Survived);
    EXPECT_NE(helper.Pid(), last);
}

TEST(HlslParseHelper, ChannelClosedOnExecAndForkedCopiesKeepApart) {
    SetUpGlslang();
    HlslParseHelper helper;
    ASSERT_EQ(CheckSound(helper), Verdict::Survived);
    const pid_t parentHelper = helper.Pid();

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

    // A forked copy starts a helper of its own and leaves its parent's alone.
    const pid_t copy = fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        const bool served = CheckSound(helper) == Verdict::Survived;
        const bool own = helper.Pid() != parentHelper && helper.Pid() > 0;
        helper.Stop();
        _exit(served && own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(helper.Pid(), parentHelper);
    EXPECT_EQ(CheckSound(helper), Verdict::Survived);
    EXPECT_EQ(helper.Pid(), parentHelper);
}

TEST(HlslParseHelper, CompilesGoThroughTheSharedHelperWhichTheBackEndStops) {
    HlslParseHelper& shared = HlslParseHelper::Shared();
    {
        GlslangHlsl backEnd;
        const HlslSpirv crashed = CompileHlslSpirv(kCrashing, HlslStage::Vertex, "vsMain");
        EXPECT_FALSE(crashed.Ok);
        EXPECT_EQ(crashed.Log, "ERROR: glslang's parser failed on this text\n");
        EXPECT_TRUE(CompileHlslSpirv(kSound, HlslStage::Vertex, "vsMain").Ok);
        const pid_t running = shared.Pid();
        ASSERT_GT(running, 0);
        EXPECT_TRUE(CompileHlslSpirv(kSound, HlslStage::Vertex, "vsMain").Ok);
        EXPECT_EQ(shared.Pid(), running);
    }
    // The back-end's end stops the helper; no process is left behind.
    EXPECT_EQ(shared.Pid(), 0);
    SetUpGlslang();
    EXPECT_TRUE(CompileHlslSpirv(kSound, HlslStage::Vertex, "vsMain").Ok);
    EXPECT_GT(shared.Pid(), 0);
}

// Without a helper (no descriptor left for its channel) glslang never parses in this process:
// the compile is refused with its reason, a crashing text included.
TEST(HlslParseHelper, NoHelperRefusesTheCompile) {
    SetUpGlslang();
    const pid_t copy = fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        const int lowestFree = dup(0);
        close(lowestFree);
        const rlimit limit{rlim_t(lowestFree), rlim_t(lowestFree)};
        if (lowestFree < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(2);
        const std::string refused =
            "ERROR: no parse helper process could be started; the text is not compiled\n";
        bool ok = true;
        for (const std::string_view text : {kSound, kCrashing}) {
            const HlslSpirv spirv = CompileHlslSpirv(text, HlslStage::Vertex, "vsMain");
            ok = ok && !spirv.Ok && spirv.Log == refused && spirv.Words.empty();
        }
        _exit(ok && HlslParseHelper::Shared().Pid() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
