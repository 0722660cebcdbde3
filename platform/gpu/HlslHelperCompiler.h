#pragma once
// The engine's HLSL compiler: every compile runs whole (preprocessing, glslang's parse and link,
// SPIR-V with the optimiser's legalisation, reflection) in a helper process, the small program
// hlsl_helper, so that no text can crash or exhaust the engine. glslang and its optimiser run
// whatever a program file hands them: a crash there ends the helper, not the engine, and the
// helper works under limits of its own, a processor-time limit per compile (the request's, at
// most kHlslTimeLimit) and an address-space limit (kHlslHelperMemoryLimit). A compile that passes
// a limit or ends the helper is refused with kHlslRefused and a message that says which.
//
// The helper is started on the first compile by executing its program (found beside this
// process's program, else where the build put it), with nothing of this process's memory and
// only its channel and standard streams open; it sets glslang up itself. It stays for the next
// compiles, is started again after it ended, and ends when this process closes the channel. It
// asks for the request's includes over the channel while it compiles, and the callback answers
// them here. One helper serves the whole process; compiles from several threads take turns.
#include "platform/Process.h"
#include "platform/gpu/HlslCompiler.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace platform {

// The helper program's file name.
inline constexpr std::string_view kHlslHelperProgramName = "hlsl_helper";
// The address space the helper may take, its program and libraries included.
inline constexpr u64 kHlslHelperMemoryLimit = u64(256) << 20;
// How long one compile may wait for the helper in all (the time its includes take to answer
// here not counted) before the helper is taken as stalled and ended.
inline constexpr std::chrono::milliseconds kHlslHelperWaitLimit{30000};

class HlslHelperCompiler final : public HlslCompiler {
public:
    // The process-wide compiler, which the Plug start installs.
    static HlslHelperCompiler& Shared();

    HlslHelperCompiler() = default;
    ~HlslHelperCompiler() override;
    HlslHelperCompiler(const HlslHelperCompiler&) = delete;
    HlslHelperCompiler& operator=(const HlslHelperCompiler&) = delete;

    HlslCompileResult Compile(const HlslCompileRequest& request) override;

    // Ends the helper and reaps it; the next compile starts a new one.
    void Stop();
    // The running helper's process id, 0 when none runs.
    pid_t Pid() const;

    // The helper program: beside this process's program, else the one the build made; empty
    // when neither exists.
    static std::string FindProgram();
    // The program started from now on (empty: FindProgram's), the helper's address-space limit
    // and the engine's wait; each applies to the next helper started.
    void SetProgram(std::string path);
    void SetMemoryLimit(u64 bytes);
    void SetWaitLimit(std::chrono::milliseconds limit);

private:
    enum class Outcome : u8 { Answered, Stalled, Ended, Damaged };

    bool StartLocked(std::string& why);
    void StopLocked();
    // Forgets a helper that is not this process's to talk to (inherited by a forked copy) or
    // that ended between compiles.
    void ForgetLostLocked();
    // Sends the request (`sent`: whole), answers the helper's include requests (adding the time
    // their answers took to `answering`) and reads its result.
    Outcome ExchangeLocked(const std::string& message, const HlslIncludeCallback& include,
                           HlslCompileResult& result, bool& sent,
                           std::chrono::steady_clock::duration& answering);
    // Reaps the helper after an exchange that failed (ending it when it has not ended by
    // itself) and refuses the compile, saying why.
    HlslCompileResult EndLocked(Outcome outcome, const HlslCompileRequest& request);

    mutable std::mutex m_Mutex;
    // The thread answering an include of the compile under way: a compile it asks for meanwhile
    // is refused rather than waiting for itself.
    std::atomic<std::thread::id> m_Serving{};
    Process m_Helper;
    // The process that started the helper: a forked copy of it must not talk to its parent's.
    pid_t m_Owner = 0;
    int m_Socket = -1;
    // The address-space limit the running helper was started with.
    u64 m_HelperMemoryLimit = 0;
    std::string m_Program;
    u64 m_MemoryLimit = kHlslHelperMemoryLimit;
    std::chrono::milliseconds m_WaitLimit = kHlslHelperWaitLimit;
};

} // namespace platform
