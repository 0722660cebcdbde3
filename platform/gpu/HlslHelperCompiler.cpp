#include "platform/gpu/HlslHelperCompiler.h"

#include "platform/Process.h"
#include "platform/gpu/HlslHelperProtocol.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Where the build put the helper program: found by the programs that are not installed beside it
// (tests, fuzz targets, benchmarks).
#ifdef ENGINE_HLSL_HELPER
constexpr const char* kBuiltProgram = ENGINE_HLSL_HELPER;
#else
constexpr const char* kBuiltProgram = "";
#endif

bool IsProgram(const std::string& path) {
    struct stat status {};
    return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// "10 s", "2.5 s".
std::string Seconds(milliseconds time) {
    const long long tenths = (time.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0)
        text += "." + std::to_string(tenths % 10);
    return text + " s";
}

HlslCompileResult Refusal(const std::string& why, milliseconds used = milliseconds(0)) {
    HlslCompileResult result;
    result.Code = kHlslRefused;
    result.Errors = "error: " + why + "\n";
    result.TimeUsed = used;
    return result;
}

// A program's compile passed the work its attempts may cost together.
HlslCompileResult TimeRefusal(milliseconds used) {
    return Refusal("the compile passed its time limit of " + Seconds(kHlslTimeLimit) +
                       " of work and was stopped",
                   used);
}

// Waits until `fd` is ready for `events`; false once the deadline has passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wait{fd, events, 0};
        const int ready = poll(&wait, 1, int(std::min<long long>(left.count(), INT_MAX)));
        if (ready > 0)
            return true; // a hang-up or error shows in the transfer that follows
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

enum class Moved : u8 { Ok, Gone, Stalled };

Moved SendBefore(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!WaitFor(fd, POLLOUT, deadline))
            return Moved::Stalled;
        const ssize_t put = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (put <= 0)
            return Moved::Gone;
        bytes.remove_prefix(size_t(put));
    }
    return Moved::Ok;
}

Moved ReceiveBefore(int fd, char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!WaitFor(fd, POLLIN, deadline))
            return Moved::Stalled;
        const ssize_t got = recv(fd, data, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            return Moved::Gone;
        data += got;
        size -= size_t(got);
    }
    return Moved::Ok;
}

// Marks the thread that answers the includes of the compile under way while it lives.
class ServingScope {
public:
    explicit ServingScope(std::atomic<std::thread::id>& serving) : m_Serving(serving) {
        m_Serving = std::this_thread::get_id();
    }
    ~ServingScope() { m_Serving = std::thread::id(); }
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

private:
    std::atomic<std::thread::id>& m_Serving;
};

} // namespace

HlslHelperCompiler& HlslHelperCompiler::Shared() {
    // Never destroyed: the Plug stop ends the helper, and a helper left at exit reads the end of
    // its channel and leaves.
    static HlslHelperCompiler& compiler = *new HlslHelperCompiler;
    return compiler;
}

HlslHelperCompiler::~HlslHelperCompiler() {
    Stop();
}

std::string HlslHelperCompiler::FindProgram() {
    const std::string self = GetExecutablePath();
    if (const size_t slash = self.rfind('/'); slash != std::string::npos) {
        const std::string beside = self.substr(0, slash + 1).append(kHlslHelperProgramName);
        if (IsProgram(beside))
            return beside;
    }
    return IsProgram(kBuiltProgram) ? kBuiltProgram : std::string();
}

HlslCompileResult HlslHelperCompiler::Compile(const HlslCompileRequest& request) {
    if (m_Serving.load() == std::this_thread::get_id())
        return Refusal("an HLSL compile was asked for while an include of another one was being "
                       "answered");
    const std::lock_guard lock(m_Mutex);
    if (request.TimeLimit.count() <= 0)
        return TimeRefusal(milliseconds(0));
    const std::string message = EncodeHlslRequest(request);
    if (message.size() > std::min<u64>(m_MemoryLimit, kHlslHelperMaxMessageBytes))
        return Refusal("the program text and its macros (" + std::to_string(message.size()) +
                       " bytes) pass the compile's memory limit of " +
                       std::to_string(m_MemoryLimit >> 20) + " MB");
    ForgetLostLocked();
    // A helper kept from an earlier compile that is found gone before it took this one is
    // replaced once.
    for (;;) {
        const bool fresh = !m_Helper.IsOpen();
        std::string why;
        if (fresh && !StartLocked(why))
            return Refusal("the HLSL compiler program could not be started: " + why);
        HlslCompileResult result;
        bool sent = false;
        Outcome outcome;
        Clock::duration answering{0};
        const Clock::time_point start = Clock::now();
        {
            const ServingScope serving(m_Serving);
            outcome = ExchangeLocked(message, request.Include, result, sent, answering);
        }
        if (outcome == Outcome::Answered)
            return result;
        if (outcome == Outcome::Ended && !sent && !fresh) {
            StopLocked();
            continue;
        }
        // A helper that gives no answer reports no time of its own: the work it did before it
        // ended (a crash, the memory limit) is the time it had the request, less the includes'
        // answers here.
        const milliseconds held = std::chrono::ceil<milliseconds>(Clock::now() - start - answering);
        HlslCompileResult ended = EndLocked(outcome, request);
        if (ended.TimeUsed.count() == 0)
            ended.TimeUsed = held;
        return ended;
    }
}

HlslHelperCompiler::Outcome HlslHelperCompiler::ExchangeLocked(const std::string& message,
                                                               const HlslIncludeCallback& include,
                                                               HlslCompileResult& result,
                                                               bool& sent,
                                                               Clock::duration& answering) {
    const auto outcomeOf = [](Moved moved) {
        return moved == Moved::Stalled ? Outcome::Stalled : Outcome::Ended;
    };
    Clock::time_point deadline = Clock::now() + m_WaitLimit;
    Moved moved = SendBefore(m_Socket, message, deadline);
    sent = moved == Moved::Ok;
    if (!sent)
        return outcomeOf(moved);
    std::string payload;
    for (u32 includes = 0;;) {
        char head[kHlslHelperHeaderBytes];
        if ((moved = ReceiveBefore(m_Socket, head, sizeof head, deadline)) != Moved::Ok)
            return outcomeOf(moved);
        // Nothing is made for a message longer than the helper makes of its kind, nor for an
        // include request past the count a compile asks.
        const HlslHelperHeader header = DecodeHlslHeader(head);
        const bool isResult = header.Kind == u32(HlslHelperMessage::Result);
        const bool isInclude = header.Kind == u32(HlslHelperMessage::Include);
        includes += isInclude ? 1 : 0;
        const bool fits = isResult ? header.Bytes <= kHlslHelperMaxAnswerBytes
                                   : isInclude && includes <= kHlslMaxIncludeRequests &&
                                         header.Bytes <= 8 + kHlslMaxIncludeNameBytes;
        if (!fits)
            return Outcome::Damaged;
        payload.resize(header.Bytes);
        if ((moved = ReceiveBefore(m_Socket, payload.data(), payload.size(), deadline)) !=
            Moved::Ok)
            return outcomeOf(moved);
        if (isResult)
            return DecodeHlslResult(payload, result) ? Outcome::Answered : Outcome::Damaged;
        u32 type = 0;
        std::string name;
        if (!DecodeHlslInclude(payload, type, name))
            return Outcome::Damaged;
        const Clock::time_point asked = Clock::now();
        HlslIncludeAnswer answer;
        if (include) {
            try {
                answer = include(type, name);
            } catch (...) {
                // The helper waits for an answer that will not come.
                StopLocked();
                throw;
            }
        }
        // The time the answer took here is this process's work, not the helper's.
        const Clock::duration took = Clock::now() - asked;
        deadline += took;
        answering += took;
        if ((moved = SendBefore(m_Socket, EncodeHlslIncludeAnswer(answer), deadline)) != Moved::Ok)
            return outcomeOf(moved);
    }
}

HlslCompileResult HlslHelperCompiler::EndLocked(Outcome outcome,
                                                const HlslCompileRequest& request) {
    // A closed channel: the helper is ending, and is given a moment before it is ended.
    std::optional<int> status;
    if (outcome == Outcome::Ended)
        status = m_Helper.WaitAtMost(2000);
    StopLocked();
    switch (outcome) {
        case Outcome::Stalled:
            return Refusal("the HLSL compiler gave no answer within " + Seconds(m_WaitLimit) +
                           "; it was ended");
        case Outcome::Damaged:
            return Refusal("the HLSL compiler's answer is damaged; it was ended");
        default:
            break;
    }
    if (!status)
        return Refusal("the HLSL compiler closed its channel; it was ended");
    // The helper exits with a status of its own when a compile passes a limit; the operating
    // system's processor-time limit ends it with SIGXCPU.
    const int signal = *status > 128 ? *status - 128 : 0;
    if (*status == kHlslHelperExitTime || signal == SIGXCPU)
        return TimeRefusal(request.TimeLimit);
    if (*status == kHlslHelperExitMemory)
        return Refusal("the compile passed its memory limit of " +
                       std::to_string(m_HelperMemoryLimit >> 20) + " MB and was stopped");
    if (signal != 0) {
        const char* name = sigabbrev_np(signal);
        return Refusal("the HLSL compiler ended on signal " + std::to_string(signal) + " (SIG" +
                       (name ? name : "?") + ") with this text");
    }
    return Refusal("the HLSL compiler ended with status " + std::to_string(*status));
}

void HlslHelperCompiler::ForgetLostLocked() {
    if (!m_Helper.IsOpen())
        return;
    // A forked copy of the engine: the helper is its parent's, which this copy cannot reap
    // (Close only forgets it); a helper that ended between compiles (killed from outside) is
    // reaped. Either way the next compile starts a new one.
    if (m_Owner != getpid() || m_Helper.Poll().has_value()) {
        m_Helper.Close();
        close(m_Socket);
        m_Socket = -1;
    }
}

bool HlslHelperCompiler::StartLocked(std::string& why) {
    const std::string program = m_Program.empty() ? FindProgram() : m_Program;
    if (program.empty()) {
        why = "no " + std::string(kHlslHelperProgramName) + " beside this program";
        return false;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = std::strerror(errno);
        return false;
    }
    ProcessOptions options;
    options.Channel = pair[1];
    const int error = m_Helper.Start(program, {std::to_string(m_MemoryLimit)}, "", options);
    close(pair[1]);
    if (error != 0) {
        close(pair[0]);
        why = program + ": " + std::strerror(error);
        return false;
    }
    m_Socket = pair[0];
    m_Owner = getpid();
    m_HelperMemoryLimit = m_MemoryLimit;
    return true;
}

void HlslHelperCompiler::StopLocked() {
    // A forked copy only forgets its parent's helper.
    if (m_Helper.IsOpen() && m_Owner == getpid())
        m_Helper.Terminate();
    else if (m_Helper.IsOpen())
        m_Helper.Close();
    if (m_Socket >= 0)
        close(m_Socket);
    m_Socket = -1;
}

void HlslHelperCompiler::Stop() {
    const std::lock_guard lock(m_Mutex);
    StopLocked();
}

pid_t HlslHelperCompiler::Pid() const {
    const std::lock_guard lock(m_Mutex);
    return m_Helper.IsOpen() ? m_Helper.GetId() : 0;
}

void HlslHelperCompiler::SetProgram(std::string path) {
    const std::lock_guard lock(m_Mutex);
    m_Program = std::move(path);
}

void HlslHelperCompiler::SetMemoryLimit(u64 bytes) {
    const std::lock_guard lock(m_Mutex);
    m_MemoryLimit = bytes;
}

void HlslHelperCompiler::SetWaitLimit(std::chrono::milliseconds limit) {
    const std::lock_guard lock(m_Mutex);
    m_WaitLimit = limit;
}

} // namespace platform
