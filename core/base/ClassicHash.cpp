#include "core/base/ClassicHash.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>
#include <zlib.h>

namespace {

constexpr u32 kLargestPrimeU32 = 4294967291u;

// One step of the PJW hash: shift in the character, fold the top four bits back in.
constexpr u32 HashPjwStep(u32 h, u32 c) {
    h = (h << 4) + c;
    u32 g = h & 0xF0000000u;
    if (g != 0) {
        h = (h ^ (g >> 24)) & ~g;
    }
    return h;
}

} // namespace

u32 ClassicHashTableSize(u32 n) {
    if (n < 9) {
        return 11;
    }
    // 64 bits: 4n does not fit 32 bits from 2^30 entries on.
    u64 size = (u64(n) * 4 / 3) | 1;
    while (size <= 0xFFFFFFFFu && !ClassicIsPrime(u32(size))) {
        size += 2;
    }
    return size <= 0xFFFFFFFFu ? u32(size) : kLargestPrimeU32;
}

bool ClassicIsPrime(u32 a) {
    if (a <= 10 || a % 2 == 0) {
        return false;
    }
    // Divisors up to and including the first odd b with b * b >= a (in 64 bits: b reaches 65537).
    for (u64 b = 3;; b += 2) {
        if (a % b == 0) {
            return false;
        }
        if (b * b >= a) {
            return true;
        }
    }
}

u32 ClassicHashPjw(const char* text, u32* length) {
    u32 h = 0;
    u32 n = 0;
    for (; text[n] != 0; ++n) {
        // A byte of 0x80 or above counts as its value minus 256.
        h = HashPjwStep(h, u32(i32(static_cast<signed char>(text[n]))));
    }
    if (length) {
        *length = n;
    }
    return h;
}

u32 ClassicHashPjwWide(const char16_t* text, u32* length) {
    u32 h = 0;
    u32 n = 0;
    for (; text[n] != 0; ++n) {
        h = HashPjwStep(h, u32(u16(text[n])));
    }
    if (length) {
        *length = n;
    }
    return h;
}

u32 ClassicCrc32(const void* data, u32 size) {
    return u32(crc32(0, static_cast<const Bytef*>(data), size));
}

namespace {

// The key as an unsigned number in the sort's order: ascending values, -0 with +0, every NaN last.
u32 SortableKey(f32 key) {
    if (std::isnan(key))
        return 0xFFFFFFFFu;
    u32 bits;
    std::memcpy(&bits, &key, sizeof bits);
    if (bits == 0x80000000u) // -0
        bits = 0;
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

struct KeyIndex {
    u32 key;
    u32 index;
};

// Sorts by key, keeping the order of equal keys: stable counting passes of kBits bits, every
// pass's counts taken in one reading. A pass whose digit is the same in every key would move
// nothing and is left out (keys of one sign and a narrow range share their top bits).
template <u32 kBits, u32 kPasses>
void RadixSort(KeyIndex* items, u32 count) {
    constexpr u32 kBuckets = 1u << kBits;
    const auto counts = std::make_unique<u32[]>(kPasses * kBuckets);
    for (u32 i = 0; i < count; ++i) {
        const u32 key = items[i].key;
        for (u32 pass = 0; pass < kPasses; ++pass)
            ++counts[pass * kBuckets + ((key >> (pass * kBits)) & (kBuckets - 1))];
    }
    // Filled whole by each pass before it is read.
    std::unique_ptr<KeyIndex[]> spare;
    KeyIndex* from = items;
    KeyIndex* to = nullptr;
    for (u32 pass = 0; pass < kPasses; ++pass) {
        u32* bucket = &counts[pass * kBuckets];
        const u32 shift = pass * kBits;
        if (bucket[(items[0].key >> shift) & (kBuckets - 1)] == count)
            continue;
        if (!spare) {
            spare.reset(new KeyIndex[count]);
            to = spare.get();
        }
        u32 sum = 0;
        for (u32 b = 0; b < kBuckets; ++b) {
            const u32 here = bucket[b];
            bucket[b] = sum;
            sum += here;
        }
        for (u32 i = 0; i < count; ++i)
            to[bucket[(from[i].key >> shift) & (kBuckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != items)
        std::copy_n(from, count, items);
}

} // namespace

void ClassicOrderByFloatKey(const void* records, u32 count, u32 recordSize, u32 keyOffset,
                            u32* orderTable) {
    assert(u64(keyOffset) + sizeof(f32) <= recordSize);
    if (count == 0) {
        return;
    }
    const u8* base = static_cast<const u8*>(records);
    // A strict total order: NaN after every number, equal keys by their index (a comparison that
    // never answers "equal", or NaN compared with <, would break a comparison sort). Both sorts
    // below keep the index order of equal keys.
    const std::unique_ptr<KeyIndex[]> sorted(new KeyIndex[count]);
    for (u32 i = 0; i < count; ++i) {
        f32 key;
        std::memcpy(&key, base + size_t(i) * recordSize + keyOffset, sizeof(f32));
        sorted[i] = {SortableKey(key), i};
    }
    // Digits of 8 bits up to two thousand keys, where the counts and their sums would outweigh
    // the keys; of 11 bits for more, one pass fewer over them.
    if (count < 256) {
        std::stable_sort(sorted.get(), sorted.get() + count,
                         [](const KeyIndex& a, const KeyIndex& b) { return a.key < b.key; });
    } else if (count < 2048) {
        RadixSort<8, 4>(sorted.get(), count);
    } else {
        RadixSort<11, 3>(sorted.get(), count);
    }
    for (u32 j = 0; j < count; ++j) {
        orderTable[2 * size_t(j)] = sorted[j].index;
        orderTable[2 * size_t(sorted[j].index) + 1] = j;
    }
}

void ClassicSortByFloatKey(void* records, u32 count, u32 recordSize, u32 keyOffset,
                           u32* orderTable) {
    ClassicOrderByFloatKey(records, count, recordSize, keyOffset, orderTable);
    if (count == 0) {
        return;
    }
    // Position j receives the record from index orderTable[2 j].
    u8* base = static_cast<u8*>(records);
    const size_t bytes = size_t(count) * recordSize;
    const std::unique_ptr<u8[]> moved(new u8[bytes]);
    for (u32 j = 0; j < count; ++j) {
        std::memcpy(moved.get() + size_t(j) * recordSize,
                    base + size_t(orderTable[2 * size_t(j)]) * recordSize, recordSize);
    }
    std::memcpy(base, moved.get(), bytes);
}
