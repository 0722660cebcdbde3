#include "platform/gpu/glslang/HlslParseHelper.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The helper's end of the socket pair, moved to a fixed number so every other descriptor can go.
constexpr int kHelperSocket = 3;

// Request header: stage (0 vertex, 1 pixel), entry bytes, text bytes; the entry and text follow.
// The answer is one byte once the parse is over.
struct RequestHeader {
    u32 Stage = 0;
    u32 EntryBytes = 0;
    u32 TextBytes = 0;
};

bool ReadAll(int fd, void* data, size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = send(fd, at, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        size -= size_t(put);
    }
    return true;
}

// The helper's loop: read a request, parse it, answer; leave when the channel closes. A crash
// in the parse ends the helper with its signal, which its parent sees as a closed channel.
[[noreturn]] void RunHelper(int socket) {
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGPIPE, SIGTERM})
        std::signal(signal, SIG_DFL);
    // Descriptors inherited from the engine (its files, other children's pipes) would stay open
    // as long as the helper lives: only the channel and the standard streams stay.
    if (socket != kHelperSocket && dup2(socket, kHelperSocket) < 0)
        _exit(1);
    close_range(kHelperSocket + 1, UINT_MAX, 0);
    std::string entry;
    std::string text;
    for (;;) {
        RequestHeader header;
        if (!ReadAll(kHelperSocket, &header, sizeof header))
            _exit(0);
        if (header.EntryBytes > kHlslMaxTextBytes || header.TextBytes > kHlslMaxTextBytes)
            _exit(1);
        entry.resize(header.EntryBytes);
        text.resize(header.TextBytes);
        if (!ReadAll(kHelperSocket, entry.data(), entry.size()) ||
            !ReadAll(kHelperSocket, text.data(), text.size()))
            _exit(0);
        ParseHlsl(text, header.Stage == 0 ? HlslStage::Vertex : HlslStage::Pixel, entry);
        const char answer = 1;
        if (!WriteAll(kHelperSocket, &answer, 1))
            _exit(0);
    }
}

// Waits until `fd` is ready for `events`; false once the deadline has passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wait{fd, events, 0};
        const int ready = poll(&wait, 1, int(std::min<long long>(left.count(), INT_MAX)));
        if (ready > 0)
            return true; // a hang-up or error shows in the read or send that follows
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

enum class Sent : u8 { Ok, Gone, Stalled };

Sent SendBefore(int fd, const void* data, size_t size, Clock::time_point deadline) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        if (!WaitFor(fd, POLLOUT, deadline))
            return Sent::Stalled;
        const ssize_t put = send(fd, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (put <= 0)
            return Sent::Gone;
        at += put;
        size -= size_t(put);
    }
    return Sent::Ok;
}

} // namespace

HlslParseHelper& HlslParseHelper::Shared() {
    // Never destroyed: back-ends stop it from their own destructors, which may run at exit after
    // function statics are gone. A helper left at exit reads the end of its channel and leaves.
    static HlslParseHelper& helper = *new HlslParseHelper;
    return helper;
}

HlslParseHelper::~HlslParseHelper() {
    Stop();
}

HlslParseHelper::Verdict HlslParseHelper::Check(std::string_view text, HlslStage stage,
                                                std::string_view entry) {
    const std::lock_guard lock(m_Mutex);
    if (m_Pid != 0 && m_Owner != getpid()) {
        // A forked copy of the engine: the helper is its parent's; leave it to the parent.
        close(m_Socket);
        m_Socket = -1;
        m_Pid = 0;
    }
    if (m_Pid != 0) {
        // A helper that ended between requests (killed from outside) is reaped and replaced.
        int status = 0;
        if (waitpid(m_Pid, &status, WNOHANG) != 0) {
            close(m_Socket);
            m_Socket = -1;
            m_Pid = 0;
        }
    }
    if (text.size() > kHlslMaxTextBytes || entry.size() > kHlslMaxTextBytes)
        return Verdict::Unchecked;
    return AskLocked(text, stage, entry);
}

HlslParseHelper::Verdict HlslParseHelper::AskLocked(std::string_view text, HlslStage stage,
                                                    std::string_view entry) {
    const Clock::time_point deadline = Clock::now() + m_TimeLimit;
    const RequestHeader header{stage == HlslStage::Vertex ? 0u : 1u, u32(entry.size()),
                               u32(text.size())};
    // A reused helper that turns out to be gone before it read the request is replaced once.
    for (;;) {
        const bool fresh = m_Pid == 0;
        if (fresh && !StartLocked())
            return Verdict::Unchecked;
        Sent sent = SendBefore(m_Socket, &header, sizeof header, deadline);
        if (sent == Sent::Ok)
            sent = SendBefore(m_Socket, entry.data(), entry.size(), deadline);
        if (sent == Sent::Ok)
            sent = SendBefore(m_Socket, text.data(), text.size(), deadline);
        if (sent == Sent::Ok)
            break;
        StopLocked();
        if (fresh || sent == Sent::Stalled)
            return Verdict::Failed;
    }
    char answer = 0;
    for (;;) {
        if (!WaitFor(m_Socket, POLLIN, deadline))
            break;
        const ssize_t got = recv(m_Socket, &answer, 1, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got == 1)
            return Verdict::Survived;
        break;
    }
    // Crashed (the channel closed) or stalled past the time limit.
    StopLocked();
    return Verdict::Failed;
}

bool HlslParseHelper::StartLocked() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    if (pid == 0) {
        close(pair[0]);
        RunHelper(pair[1]);
    }
    close(pair[1]);
    m_Socket = pair[0];
    m_Pid = pid;
    m_Owner = getpid();
    return true;
}

void HlslParseHelper::StopLocked() {
    if (m_Pid != 0 && m_Owner == getpid()) {
        kill(m_Pid, SIGKILL);
        int status = 0;
        while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_Socket >= 0)
        close(m_Socket);
    m_Socket = -1;
    m_Pid = 0;
}

void HlslParseHelper::Stop() {
    const std::lock_guard lock(m_Mutex);
    StopLocked();
}

pid_t HlslParseHelper::Pid() const {
    const std::lock_guard lock(m_Mutex);
    return m_Pid;
}

void HlslParseHelper::SetTimeLimit(std::chrono::milliseconds limit) {
    const std::lock_guard lock(m_Mutex);
    m_TimeLimit = limit;
}

} // namespace platform
