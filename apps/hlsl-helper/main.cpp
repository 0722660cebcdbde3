// The HLSL helper: compiles the engine's requests (platform/gpu/HlslHelperCompiler.h) with the
// glslang back-end, one after another, over the channel the engine hands it as descriptor 3,
// until the engine closes it.
//
//   hlsl_helper <address-space limit in bytes>
//
// Its limits are its own: the address space it may take (every allocation past it ends the
// helper with kHlslHelperExitMemory) and, per compile, the processor time the request allows (a
// timer ends the helper with kHlslHelperExitTime; the operating system's processor-time limit,
// set a second later, ends it with SIGXCPU should the timer's signal never run). A crash in
// glslang ends the helper with its signal. No core file is written.
#include "platform/gpu/HlslHelperProtocol.h"
#include "platform/gpu/glslang/GlslangHlsl.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <ctime>
#include <malloc.h>
#include <new>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace platform;
using std::chrono::milliseconds;

// The free memory the helper keeps between compiles.
constexpr size_t kKeptFreeBytes = size_t(32) << 20;

[[noreturn]] void OnTimeUp(int) {
    _exit(kHlslHelperExitTime);
}

[[noreturn]] void OnNoMemory() {
    _exit(kHlslHelperExitMemory);
}

bool ReadAll(void* data, size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = read(kHlslHelperChannel, at, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

bool WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = send(kHlslHelperChannel, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes.remove_prefix(size_t(put));
    }
    return true;
}

// One message; false when the channel ends or the header is damaged.
bool ReadMessage(u32& kind, std::string& payload) {
    char head[kHlslHelperHeaderBytes];
    if (!ReadAll(head, sizeof head))
        return false;
    const HlslHelperHeader header = DecodeHlslHeader(head);
    if (header.Bytes > kHlslHelperMaxMessageBytes)
        return false;
    payload.resize(header.Bytes);
    kind = header.Kind;
    return ReadAll(payload.data(), payload.size());
}

// The processor time this process has used.
std::chrono::nanoseconds ProcessorTime() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Lets the compile work `limit` more: the timer, then the operating system's limit a second
// past it (whole seconds of the process's life).
void ArmTimeLimit(milliseconds limit) {
    if (limit.count() <= 0)
        OnTimeUp(0);
    itimerval timer{};
    timer.it_value.tv_sec = time_t(limit.count() / 1000);
    timer.it_value.tv_usec = suseconds_t(limit.count() % 1000 * 1000);
    setitimer(ITIMER_PROF, &timer, nullptr);
    rlimit processor{};
    if (getrlimit(RLIMIT_CPU, &processor) == 0) {
        const auto used = std::chrono::duration_cast<std::chrono::seconds>(ProcessorTime());
        const rlim_t end = rlim_t(used.count() + limit.count() / 1000 + 2);
        processor.rlim_cur =
            processor.rlim_max == RLIM_INFINITY ? end : std::min<rlim_t>(end, processor.rlim_max);
        setrlimit(RLIMIT_CPU, &processor);
    }
}

void DisarmTimeLimit() {
    const itimerval off{};
    setitimer(ITIMER_PROF, &off, nullptr);
}

// The answer to a compile: its messages cut at the end of a line so that they keep within
// kHlslHelperMaxMessagesBytes with a last line saying how much was left out, and a failure in its
// place when the engine would refuse it all the same (longer than it takes, or more to decode).
std::string AnswerOf(HlslCompileResult result) {
    // Room for the last line.
    constexpr size_t kLastLineBytes = 64;
    if (result.Errors.size() > kHlslHelperMaxMessagesBytes) {
        const size_t end =
            result.Errors.rfind('\n', kHlslHelperMaxMessagesBytes - kLastLineBytes - 1);
        const size_t kept = end == std::string::npos ? 0 : end + 1;
        const size_t left = result.Errors.size() - kept;
        result.Errors.resize(kept);
        result.Errors += "error: " + std::to_string(left) + " more bytes of messages left out\n";
    }
    std::string answer = EncodeHlslResult(result);
    HlslCompileResult taken;
    if (answer.size() - kHlslHelperHeaderBytes <= kHlslHelperMaxAnswerBytes &&
        DecodeHlslResult(std::string_view(answer).substr(kHlslHelperHeaderBytes), taken))
        return answer;
    HlslCompileResult failed;
    failed.Errors = "error: the compiled program is larger than the engine takes\n";
    failed.TimeUsed = result.TimeUsed;
    return EncodeHlslResult(failed);
}

// The engine answers the includes: a channel that fails meanwhile ends the helper.
HlslIncludeAnswer AskInclude(u32 type, std::string_view name) {
    HlslIncludeAnswer answer;
    u32 kind = 0;
    std::string reply;
    if (!WriteAll(EncodeHlslInclude(type, name)) || !ReadMessage(kind, reply) ||
        kind != u32(HlslHelperMessage::IncludeAnswer) || !DecodeHlslIncludeAnswer(reply, answer))
        _exit(1);
    return answer;
}

} // namespace

int main(int argc, char** argv) {
    u64 memoryLimit = 0;
    const std::string_view limitText = argc == 2 ? argv[1] : "";
    const auto [end, error] =
        std::from_chars(limitText.data(), limitText.data() + limitText.size(), memoryLimit);
    if (limitText.empty() || error != std::errc() || end != limitText.data() + limitText.size())
        return 2;
    // Only the channel and the standard streams, whatever the starter left open.
    close_range(kHlslHelperChannel + 1, ~0u, 0);
    struct sigaction timeUp {};
    timeUp.sa_handler = OnTimeUp;
    sigaction(SIGPROF, &timeUp, nullptr);
    sigaction(SIGXCPU, &timeUp, nullptr);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) != 0)
        return 2;
    space.rlim_cur = std::min<rlim_t>(rlim_t(memoryLimit), space.rlim_max);
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return 2;
    std::set_new_handler(OnNoMemory);

    GlslangHlsl backEnd;
    u32 kind = 0;
    std::string payload;
    while (ReadMessage(kind, payload)) {
        HlslHelperRequest request;
        if (kind != u32(HlslHelperMessage::Compile) || !DecodeHlslRequest(payload, request))
            return 1;
        payload = std::string();
        HlslCompileRequest compile;
        compile.Text = request.Text;
        compile.Macros = request.Macros;
        compile.Include = AskInclude;
        compile.Entry = request.Entry;
        compile.Profile = request.Profile;
        compile.Flags = request.Flags;
        compile.TimeLimit = request.TimeLimit;
        const std::chrono::nanoseconds start = ProcessorTime();
        ArmTimeLimit(request.TimeLimit);
        HlslCompileResult result = backEnd.Compile(compile);
        DisarmTimeLimit();
        result.TimeUsed = std::chrono::duration_cast<milliseconds>(ProcessorTime() - start);
        if (!WriteAll(AnswerOf(std::move(result))))
            return 0;
        // A large compile's free memory goes back to the system rather than stay resident
        // between compiles; an ordinary one's is kept for the next (giving it back and faulting
        // it in again would cost as much as the compile's own work).
        if (mallinfo2().fordblks > kKeptFreeBytes)
            malloc_trim(0);
    }
    return 0;
}
