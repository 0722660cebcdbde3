#pragma once

#include "platform/gpu/glslang/GlslangHlsl.h"

#include <chrono>
#include <mutex>
#include <string_view>
#include <sys/types.h>

namespace platform {

// A long-lived child process that parses HLSL texts for the compiler before the compiler parses
// them itself: glslang's HLSL parser dereferences null on some damaged global declarations, and a
// crash there must end the child, not the engine. The child is a fork of this process (so it
// shares glslang's set-up), started on the first request, fed through a socket pair (both ends
// closed on exec) and started again after it died. One helper serves the whole process; requests
// from several threads take turns.
class HlslParseHelper {
public:
    enum class Verdict : u8 {
        Survived, // the helper parsed the text and answered
        Failed,   // the helper died or stalled on the text; it has been ended and reaped
        Unchecked // no helper could be started; the caller must not parse the text in process
    };

    // The process-wide helper.
    static HlslParseHelper& Shared();

    HlslParseHelper() = default;
    ~HlslParseHelper();
    HlslParseHelper(const HlslParseHelper&) = delete;
    HlslParseHelper& operator=(const HlslParseHelper&) = delete;

    // Has the helper parse `text`, waiting at most the time limit for its answer.
    Verdict Check(std::string_view text, HlslStage stage, std::string_view entry);

    // Ends the helper and reaps it; the next request starts a new one.
    void Stop();

    // The running helper's process id, 0 when none runs.
    pid_t Pid() const;

    // How long one request may take before the helper is taken as stalled and ended.
    void SetTimeLimit(std::chrono::milliseconds limit);

private:
    bool StartLocked();
    void StopLocked();
    // Sends one request and waits for the answer.
    Verdict AskLocked(std::string_view text, HlslStage stage, std::string_view entry);

    mutable std::mutex m_Mutex;
    pid_t m_Pid = 0;
    // The process that started the helper: a forked copy of it must not talk to its parent's.
    pid_t m_Owner = 0;
    int m_Socket = -1;
    std::chrono::milliseconds m_TimeLimit{30000};
};

} // namespace platform
