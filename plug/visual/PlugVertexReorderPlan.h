#pragma once
// How a vertex reorder can be applied. When every new record i comes from old record i, a later
// one or none, a walk up from the first record that moves never reads a record already
// overwritten, so each block holding at least n records is reordered where it lies: identity
// tables and compactions (records dropped, order kept) are such tables. Other tables gather into
// new blocks.
#include "plug/visual/PlugVisual.h"

#include <algorithm>
#include <cstring>

struct PlugVertexReorderPlan {
    bool m_InPlace = false;
    // The records below it stay where they are (n when none moves).
    u32 m_FirstMoved = 0;
};

// The first record i in [from, to) for which `differs (record, i)` is not 0; `to` when there is
// none. Blocks of records are compared without a branch, so the walk vectorises, and the first
// block that differs is searched one record at a time.
template <class Differs>
u32 PlugFirstRecordWhere(const PlugVertexReorder* table, u32 from, u32 to, Differs differs) {
    constexpr u32 kBlock = 64;
    u32 first = from;
    for (; to - first >= kBlock; first += kBlock) {
        u32 any = 0;
        for (u32 i = first; i < first + kBlock; ++i)
            any |= differs(table[i], i);
        if (any)
            break;
    }
    while (first < to && !differs(table[first], first))
        ++first;
    return first;
}

// `known`: the records below it are already known to keep their vertex.
inline PlugVertexReorderPlan PlugPlanVertexReorder(u32 n, const PlugVertexReorder* table,
                                                   u32 known = 0) {
    const u32 first =
        PlugFirstRecordWhere(table, std::min(known, n), n,
                             [](const PlugVertexReorder& r, u32 i) { return r.m_Source ^ i; });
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
