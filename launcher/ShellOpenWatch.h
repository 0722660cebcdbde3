#pragma once
// The desktop openers a dialog started that were still at work when it went on (xdg-open can take
// many seconds to find that nothing opens a file): a timer of the dialog watches each to its end,
// and one that ends without opening its file is told then, as a quick failure would have been.
// Each opener is watched for the button that started it, so that a button starts one at a time.
#include "platform/ShellOpen.h"
#include "platform/Types.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui {
class Dialog;
}

// The watch's timer, in the dialog that holds the watch, and its period.
inline constexpr u32 kShellOpenWatchTimerId = 0x5E11;
inline constexpr u32 kShellOpenWatchPeriodMs = 250;

class CShellOpenWatch {
public:
    // Tells the player that the opener did not open its file, in a box owned by the dialog; the
    // answer is the opener's (kShellNoOpener).
    using Tell = std::function<void(const ui::Dialog& dialog, int answer)>;
    // Runs once the opener has ended, after its failure was told.
    using Ended = std::function<void()>;

    explicit CShellOpenWatch(ui::Dialog& dialog) : m_Dialog(dialog) {}
    CShellOpenWatch(const CShellOpenWatch&) = delete;
    CShellOpenWatch& operator=(const CShellOpenWatch&) = delete;

    ui::Dialog& GetDialog() const { return m_Dialog; }

    // Watches an opening that ShellOpen answered kShellOpening for the button of that id, with the
    // dialog's timer (set while one is watched).
    void Watch(std::unique_ptr<platform::ShellOpening> opening, u32 button, Tell tell,
               Ended ended = {});
    // An opener the button started is still at work.
    bool IsWatching(u32 button) const;
    // From the dialog's OnTimer: true when the timer was the watch's. Each opener that has ended
    // is dropped; one that did not open its file is told.
    bool OnTimer(u32 id);
    // From the dialog's OnDestroy: the timer killed; the openers still at work are let go (the
    // reaper takes them) and are not told.
    void Stop();

private:
    struct SWatched {
        std::unique_ptr<platform::ShellOpening> Opening;
        u32 Button;
        Tell TellFailure;
        Ended AfterEnd;
    };

    ui::Dialog& m_Dialog;
    std::vector<SWatched> m_Watched;
    bool m_TimerSet = false;
    // While a failure is told: its box's loop fires the timer too.
    bool m_Telling = false;
};
