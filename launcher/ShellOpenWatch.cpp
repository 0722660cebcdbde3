#include "launcher/ShellOpenWatch.h"

#include "platform/ui/Dialog.h"

#include <utility>

void CShellOpenWatch::Watch(std::unique_ptr<platform::ShellOpening> opening, Tell tell) {
    m_Watched.push_back({std::move(opening), std::move(tell)});
    if (!m_TimerSet) {
        m_Dialog.SetTimer(kShellOpenWatchTimerId, kShellOpenWatchPeriodMs);
        m_TimerSet = true;
    }
}

bool CShellOpenWatch::OnTimer(u32 id) {
    if (id != kShellOpenWatchTimerId)
        return false;
    if (m_Telling)
        return true;
    for (size_t i = 0; i < m_Watched.size();) {
        const std::optional<int> answer = m_Watched[i].Opening->Poll();
        if (!answer) {
            ++i;
            continue;
        }
        SWatched ended = std::move(m_Watched[i]);
        m_Watched.erase(m_Watched.begin() + std::ptrdiff_t(i));
        if (*answer == platform::kShellOpened)
            continue;
        // The box runs a loop of its own, in which this timer fires again.
        m_Telling = true;
        ended.TellFailure(m_Dialog, *answer);
        m_Telling = false;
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
