/*
 * Keeps the render path ids in step with the name pool: a hook interns each name when the pool is
 * created and resets every id when it goes away.
 */
#include "plug/shader/RenderPathId.h"

RenderPathId g_RenderPathIds[RenderPath_Count];

namespace {

void OnNamePool(int created) {
    for (u32 i = 0; i < RenderPath_Count; ++i) {
        if (created)
            g_RenderPathIds[i].SetFromName(g_RenderPathNames[i]);
        else
            g_RenderPathIds[i] = RenderPathId();
    }
}

CMwIdTable::CHook s_Hook;

// Registered while the program starts, before any pool exists.
[[maybe_unused]] const bool s_HookAdded = [] {
    CMwIdTable::AddHook(&s_Hook, OnNamePool);
    // A pool created before the hook was added is caught up here.
    if (CMwIdTable::IsCreated())
        OnNamePool(1);
    return true;
}();

} // namespace
