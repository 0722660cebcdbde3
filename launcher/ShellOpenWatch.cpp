/*
 * Keeps the desktop openers that were still at work, each with the button that started it, and
 * polls them on one dialog timer. Watch sets the timer on the first entry. OnTimer drops each
 * ended opener, tells a failure, runs its AfterEnd, and kills the timer once none is left. Stop
 * drops all without telling.
 */
#include "launcher/ShellOpenWatch.h"

#include "platform/ui/Dialog.h"

#include <algorithm>
#include <utility>

void CShellOpenWatch::Watch(std::unique_ptr<platform::ShellOpening> opening, u32 button, Tell tell,
                            Ended ended) {
    m_Watched.push_back({std::move(opening), button, std::move(tell), std::move(ended)});
    if (!m_TimerSet) {
        m_Dialog.SetTimer(kShellOpenWatchTimerId, kShellOpenWatchPeriodMs);
        m_TimerSet = true;
    }
}

bool CShellOpenWatch::IsWatching(u32 button) const {
    return std::any_of(m_Watched.begin(), m_Watched.end(),
                       [button](const SWatched& watched) { return watched.Button == button; });
}

bool CShellOpenWatch::OnTimer(u32 id) {
    if (id != kShellOpenWatchTimerId)
        return false;
    // A failure box's own loop fires the timer again, and polling there would change m_Watched
    // under the outer loop.
    if (m_Telling)
        return true;
    for (size_t i = 0; i < m_Watched.size();) {
        const std::optional<int> answer = m_Watched[i].Opening->Poll();
        if (!answer) {
            ++i;
            continue;
        }
        // Taken out before it is told. i stays, since erase shifts the next opener into it.
        SWatched ended = std::move(m_Watched[i]);
        m_Watched.erase(m_Watched.begin() + std::ptrdiff_t(i));
        if (*answer != platform::kShellOpened) {
            // The box runs a loop of its own, in which this timer fires again.
            m_Telling = true;
            ended.TellFailure(m_Dialog, *answer);
            m_Telling = false;
        }
        if (ended.AfterEnd)
            ended.AfterEnd();
    }
    if (m_Watched.empty() && m_TimerSet) {
        m_Dialog.KillTimer(kShellOpenWatchTimerId);
        m_TimerSet = false;
    }
    return true;
}

void CShellOpenWatch::Stop() {
    if (m_TimerSet) {
        m_Dialog.KillTimer(kShellOpenWatchTimerId);
        m_TimerSet = false;
    }
    m_Watched.clear();
}
