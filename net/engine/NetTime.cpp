/*
 * Net time is read from the scheduling core's computer clock when a core exists.
 */
#include "net/engine/NetTime.h"

#include "core/nod/MwCmdBufferCore.h"

u32 NetGetTimeMs() {
    if (const CMwCmdBufferCore* core = CMwCmdBufferCore::GetSingleton())
        return core->m_ComputerClock.GetElapsedMs();
    // Without a core, the counter's milliseconds are cut down to 32 bits.
    return u32(NetGetSteadyMs());
}

i64 NetGetSteadyMs() {
    i64 now = 0;
    MwQueryPerformanceCounter(&now);
    return MwCounterToMs(now);
}
