#pragma once
// The start-up every fuzz target that makes nods shares: the log kept from growing over the whole
// run, the id table, and the class registry with the core's classes and the target's own lists.
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"

#include <initializer_list>

inline void FuzzRegisterClasses(std::initializer_list<CMwClassList> lists) {
    // The log would keep every line of every run.
    g_ClassicLog.m_SuspendCount = 1;
    CMwIdTable::Create();
    CMwClassRegistry::AddClassList(g_MwCoreClassList);
    for (const CMwClassList& list : lists)
        CMwClassRegistry::AddClassList(list);
    CMwClassRegistry::Init();
}
