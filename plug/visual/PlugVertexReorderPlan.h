#pragma once
// How a vertex reorder can be applied. When every new record i comes from old record i, a later
// one or none, a walk up from the first record that moves never reads a record already
// overwritten, so each block holding at least n records is reordered where it lies: identity
// tables and compactions (records dropped, order kept) are such tables. Other tables gather into
// new blocks.
#include "plug/visual/PlugVisual.h"

#include <cstring>

struct PlugVertexReorderPlan {
    bool m_InPlace = false;
    // The records below it stay where they are (n when none moves).
    u32 m_FirstMoved = 0;
};

inline PlugVertexReorderPlan PlugPlanVertexReorder(u32 n, const PlugVertexReorder* table) {
    u32 first = 0;
    while (first < n && table[first].m_Source == first)
        ++first;
    bool down = true;
    for (u32 i = first; i < n; ++i)
        down &= table[i].m_Source >= i;
    return {down, first};
}

// Reorders a block of `count` records (count >= n) where it lies, by a table the plan found fit;
// a source outside the block gives a zero record. Records past n are left as they were.
template <class Record>
void PlugReorderInPlace(Record* block, u32 count, u32 n, const PlugVertexReorder* table,
                        const PlugVertexReorderPlan& plan) {
    for (u32 i = plan.m_FirstMoved; i < n; ++i) {
        const u32 source = table[i].m_Source;
        if (source == i)
            continue;
        block[i] = source < count ? block[source] : Record{};
    }
}

// The same over records of `bytes` bytes each.
inline void PlugReorderInPlace(u8* block, u32 count, u32 bytes, u32 n,
                               const PlugVertexReorder* table, const PlugVertexReorderPlan& plan) {
    for (u32 i = plan.m_FirstMoved; i < n; ++i) {
        const u32 source = table[i].m_Source;
        if (source == i)
            continue;
        u8* to = block + size_t(i) * bytes;
        if (source < count)
            std::memcpy(to, block + size_t(source) * bytes, bytes);
        else
            std::memset(to, 0, bytes);
    }
}
