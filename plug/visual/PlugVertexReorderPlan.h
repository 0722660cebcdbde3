#pragma once
// How a vertex reorder can be applied. When every new record i comes from old record i, a later
// one or none, a walk up from the first record that moves never reads a record already
// overwritten, so each block holding at least n records is reordered where it lies: identity
// tables and compactions (records dropped, order kept) are such tables. Other tables gather into
// new blocks.
#include "plug/visual/PlugVisual.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

struct PlugVertexReorderPlan {
    bool m_InPlace = false;
    // The records below it stay where they are (n when none moves).
    u32 m_FirstMoved = 0;
};

// Parts of a record read as one 64-bit word (the source in the low half, the new index in the
// high half), for PlugFirstRecordChanged.
static_assert(sizeof(PlugVertexReorder) == 8 && offsetof(PlugVertexReorder, m_NewIndex) == 4,
              "a record read as a word holds the source in its low half");
inline constexpr u64 kPlugRecordSource = 0xFFFFFFFFull;
inline constexpr u64 kPlugRecordNewIndex16 = 0xFFFF00000000ull; // the 16 bits an index keeps

// The first record i in [from, to) whose `parts` differ from those of a record that keeps vertex
// i (source i, new index i); `to` when there is none. Each record is read as one word and blocks
// of records are compared without a branch, so the walk vectorises; the first block that differs
// is searched one record at a time.
inline u32 PlugFirstRecordChanged(const PlugVertexReorder* table, u32 from, u32 to, u64 parts) {
    constexpr u32 kBlock = 64;
    constexpr u64 kStep = 0x100000001ull; // from the word of record i to that of record i + 1
    auto word = [](const PlugVertexReorder* record) {
        u64 w;
        std::memcpy(&w, record, sizeof w);
        return w;
    };
    u32 first = from;
    for (; to - first >= kBlock; first += kBlock) {
        const PlugVertexReorder* block = table + first;
        u64 expected = first * kStep;
        u64 any = 0;
        for (u32 j = 0; j < kBlock; ++j, expected += kStep)
            any |= (word(block + j) ^ expected) & parts;
        if (any)
            break;
    }
    while (first < to && !((word(table + first) ^ first * kStep) & parts))
        ++first;
    return first;
}

// `known`: the records below it are already known to keep their vertex.
inline PlugVertexReorderPlan PlugPlanVertexReorder(u32 n, const PlugVertexReorder* table,
                                                   u32 known = 0) {
    const u32 first = PlugFirstRecordChanged(table, std::min(known, n), n, kPlugRecordSource);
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
