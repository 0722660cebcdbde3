#include "platform/mesh/VertexCache.h"

#include <algorithm>
#include <memory>
#include <meshoptimizer.h>
#include <new>
#include <numeric>

namespace platform {

namespace {

constexpr u32 kNone = 0xFFFFFFFF;

// The input triangles of one key (three indices in a cyclic order) not taken yet, in input
// order: a list through the `next` links from `head` (kNone when all are taken). A free slot's
// head is kFree, which no face number reaches (three indices a face).
constexpr u32 kFree = 0xFFFFFFFE;

struct TriangleSlot {
    u32 a = 0;
    u32 b = 0;
    u32 c = 0;
    u32 head = kFree;
};

// A hash of a triangle's three indices in their order, mixed through every bit.
u64 TriangleHash(u32 a, u32 b, u32 c) {
    u64 h = ((u64(a) << 32) | b) * 0x9E3779B97F4A7C15ull;
    h ^= (u64(c) + 0x7F4A7C15ull) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

class TriangleTable {
public:
    explicit TriangleTable(std::span<const u32> indices) {
        const size_t triangles = indices.size() / 3;
        size_t capacity = 16;
        while (capacity < 2 * triangles)
            capacity *= 2;
        m_Slots.resize(capacity);
        m_Mask = u32(capacity - 1);
        m_Next = std::make_unique_for_overwrite<u32[]>(triangles);
        // Last face first, each put at its list's head: the lists come out in input order.
        for (size_t f = triangles; f-- > 0;) {
            const u32* t = indices.data() + 3 * f;
            TriangleSlot& slot = Find(t[0], t[1], t[2]);
            if (slot.head == kFree)
                slot = {t[0], t[1], t[2], kNone};
            m_Next[f] = slot.head;
            slot.head = u32(f);
        }
    }

    // The first input triangle of the key not taken yet, now taken; kNone when there is none.
    u32 Take(u32 a, u32 b, u32 c) {
        TriangleSlot& slot = Find(a, b, c);
        const u32 face = slot.head;
        if (face == kFree || face == kNone)
            return kNone;
        slot.head = m_Next[face];
        return face;
    }

private:
    // The slot of the key, or the free slot where it would go.
    TriangleSlot& Find(u32 a, u32 b, u32 c) {
        for (u32 i = u32(TriangleHash(a, b, c)) & m_Mask;; i = (i + 1) & m_Mask) {
            TriangleSlot& slot = m_Slots[i];
            if (slot.head == kFree || (slot.a == a && slot.b == b && slot.c == c))
                return slot;
        }
    }

    std::vector<TriangleSlot> m_Slots;
    std::unique_ptr<u32[]> m_Next; // one entry a face, each written once
    u32 m_Mask = 0;
};

// The input triangles by the sum of their three indices, which every rotation of a triangle
// shares: bucket s holds the indices and the face number of every triangle whose indices add up
// to s that is not taken yet, in input order. A reordered list visits the vertices in a
// cache-friendly order, so its lookups stay close together, unlike the hash table's; the sum
// spreads the triangles of a vertex over several buckets, where the first index can gather them
// (a mesh whose quads all start at one of their corners, a fan). A bucket is searched from its
// start: the table is used only when the squared bucket sizes add up to a small multiple of the
// triangle count and the indices are not far beyond the corner count.
class BucketTable {
public:
    // False when the indices, every one at most `largest`, do not suit the table (it is then not
    // to be used).
    bool Build(std::span<const u32> indices, u32 largest) {
        if (largest > indices.size() + 16)
            return false;
        const size_t triangles = indices.size() / 3;
        const size_t bound = 3 * size_t(largest) + 1;
        // m_Start[s + 2] counts bucket s; summed up, m_Start[s + 1] is where bucket s starts,
        // the cursor that fills it; filled, bucket s runs from m_Start[s] to m_Start[s + 1].
        m_Start = std::make_unique<u32[]>(bound + 2);
        for (size_t f = 0; f < triangles; ++f)
            ++m_Start[Sum(indices.data() + 3 * f) + 2];
        u64 work = 0;
        for (size_t s = 2; s < bound + 2; ++s) {
            work += u64(m_Start[s]) * m_Start[s];
            m_Start[s] += m_Start[s - 1];
        }
        if (work > kWorkPerTriangle * triangles + 64)
            return false;
        m_Entries = std::make_unique_for_overwrite<Entry[]>(triangles);
        for (size_t f = 0; f < triangles; ++f) {
            const u32* t = indices.data() + 3 * f;
            m_Entries[m_Start[Sum(t) + 1]++] = {t[0], t[1], t[2], u32(f)};
        }
        m_Bound = bound;
        return true;
    }

    // The first input triangle (a, b, c) not taken yet, now taken; kNone when there is none.
    // The entries before it in its bucket move one place on and the bucket starts one place
    // later, so those left stay in input order. The place it leaves falls to the bucket before,
    // where its entry, of another sum, matches nothing.
    u32 Take(u32 a, u32 b, u32 c) {
        const u64 s = u64(a) + b + c;
        if (s >= m_Bound)
            return kNone;
        const u32 start = m_Start[s];
        for (u32 i = start; i < m_Start[s + 1]; ++i) {
            if (m_Entries[i].a == a && m_Entries[i].b == b && m_Entries[i].c == c) {
                const u32 face = m_Entries[i].face;
                for (u32 j = i; j > start; --j)
                    m_Entries[j] = m_Entries[j - 1];
                m_Start[s] = start + 1;
                return face;
            }
        }
        return kNone;
    }

private:
    static constexpr u64 kWorkPerTriangle = 16;

    struct Entry {
        u32 a;
        u32 b;
        u32 c;
        u32 face;
    };

    static size_t Sum(const u32* t) { return size_t(t[0]) + t[1] + t[2]; }

    std::unique_ptr<u32[]> m_Start;
    std::unique_ptr<Entry[]> m_Entries; // one entry a face, each written once
    size_t m_Bound = 0;
};

// faceOrder[j]: the input triangle of `table` that reordered triangle j takes.
template <class Table>
bool MatchWith(Table& table, std::span<const u32> reordered, size_t triangles,
               std::vector<u32>& faceOrder) {
    faceOrder.resize(triangles);
    for (size_t j = 0; j < triangles; ++j) {
        const u32 x = reordered[3 * j], y = reordered[3 * j + 1], z = reordered[3 * j + 2];
        // As given first; a library that rotated the triangle handed out one of the other two.
        u32 face = table.Take(x, y, z);
        if (face == kNone)
            face = table.Take(z, x, y);
        if (face == kNone)
            face = table.Take(y, z, x);
        if (face == kNone)
            return false;
        faceOrder[j] = face;
    }
    return true;
}

// The input triangles that draw something, in input order: three distinct corners, and not the
// same three in the same turn as an earlier one (a repeat is found through its turn starting at
// its lowest corner).
class DrawnTriangles {
public:
    explicit DrawnTriangles(std::span<const u32> indices) {
        const size_t triangles = indices.size() / 3;
        size_t capacity = 16;
        while (capacity < 2 * triangles)
            capacity *= 2;
        std::vector<TriangleSlot> slots(capacity);
        const u32 mask = u32(capacity - 1);
        m_Faces.reserve(triangles);
        for (size_t f = 0; f < triangles; ++f) {
            u32 a = indices[3 * f], b = indices[3 * f + 1], c = indices[3 * f + 2];
            if (a == b || b == c || c == a)
                continue;
            while (a > b || a > c) {
                const u32 first = a;
                a = b;
                b = c;
                c = first;
            }
            bool repeat = false;
            for (u32 i = u32(TriangleHash(a, b, c)) & mask;; i = (i + 1) & mask) {
                TriangleSlot& slot = slots[i];
                if (slot.head == kFree) {
                    slot = {a, b, c, 0};
                    break;
                }
                if (slot.a == a && slot.b == b && slot.c == c) {
                    repeat = true;
                    break;
                }
            }
            if (!repeat)
                m_Faces.push_back(u32(f));
        }
    }

    // The input faces that draw, ascending.
    const std::vector<u32>& Faces() const { return m_Faces; }

private:
    std::vector<u32> m_Faces;
};

// The sum of the hashes of a list's triangles, the same for every order of the same triangles.
u64 TriangleHashSum(std::span<const u32> indices) {
    u64 sum = 0;
    for (size_t i = 0; i + 3 <= indices.size(); i += 3)
        sum += TriangleHash(indices[i], indices[i + 1], indices[i + 2]);
    return sum;
}

// Whether the library's work on the triangles (the sum over the vertices of the square of the
// triangles on each) would pass kVertexCacheWorkPerTriangle a triangle and kVertexCacheWorkAtLeast.
// The sum grows by 2 v + 1 when a vertex's count v grows by one; it is given up as soon as it
// passes the bound, which it does long before it could overflow.
bool IsCrowded(std::span<const u32> indices, u32 vertexCount) {
    const u64 bound = std::max<u64>(u64(kVertexCacheWorkPerTriangle) * (indices.size() / 3),
                                    kVertexCacheWorkAtLeast);
    std::vector<u32> valence(vertexCount);
    u64 work = 0;
    for (const u32 index : indices) {
        work += 2 * u64(valence[index]++) + 1;
        if (work > bound)
            return true;
    }
    return false;
}

void Identity(std::vector<u32>& order, size_t n) {
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
}

// MatchReorderedTriangles over indices none of which passes `largest`.
bool MatchTriangles(std::span<const u32> indices, std::span<const u32> reordered, u32 largest,
                    std::vector<u32>& faceOrder) {
    const size_t triangles = indices.size() / 3;
    if (reordered.size() / 3 != triangles)
        return false;
    const std::span<const u32> whole = indices.first(3 * triangles);
    BucketTable buckets;
    if (buckets.Build(whole, largest))
        return MatchWith(buckets, reordered, triangles, faceOrder);
    TriangleTable table(whole);
    return MatchWith(table, reordered, triangles, faceOrder);
}

} // namespace

bool MatchReorderedTriangles(std::span<const u32> indices, std::span<const u32> reordered,
                             std::vector<u32>& faceOrder) {
    u32 largest = 0;
    for (const u32 index : indices)
        largest = std::max(largest, index);
    return MatchTriangles(indices, reordered, largest, faceOrder);
}

bool HoldsTheTriangles(std::span<const u32> indices, std::span<const u32> reordered,
                       u32 vertexCount) {
    const size_t rest = indices.size() % 3;
    if (reordered.size() != indices.size() ||
        !std::equal(indices.end() - rest, indices.end(), reordered.end() - rest))
        return false;
    u32 largest = 0;
    for (const u32 index : reordered)
        largest = std::max(largest, index);
    return (reordered.empty() || largest < vertexCount) &&
           TriangleHashSum(indices) == TriangleHashSum(reordered);
}

void FirstUseVertexOrder(std::span<const u32> indices, u32 vertexCount,
                         std::vector<u32>& vertexOrder) {
    // One byte a vertex, whether an index has named it yet: bytes rather than bits, since the
    // indices of neighbouring triangles would otherwise keep reading the word just written.
    const auto named = std::make_unique<u8[]>(vertexCount);
    // Every index is written at the next free place, which moves on when it names a vertex for
    // the first time: no branch to mispredict. The place past the last takes the writes that
    // come once every vertex is named.
    vertexOrder.resize(size_t(vertexCount) + 1);
    u32* order = vertexOrder.data();
    size_t next = 0;
    for (const u32 v : indices) {
        order[next] = v;
        next += named[v] ^ 1;
        named[v] = 1;
    }
    for (u32 v = 0; v < vertexCount; ++v) {
        order[next] = v;
        next += named[v] ^ 1;
    }
    vertexOrder.resize(vertexCount);
}

bool IsPermutation(std::span<const u32> order) {
    std::vector<u8> seen(order.size());
    for (u32 value : order) {
        if (value >= order.size() || seen[value])
            return false;
        seen[value] = 1;
    }
    return true;
}

VertexCacheOrder OptimizeVertexCache(std::span<const u32> indices, u32 vertexCount,
                                     std::vector<u32>& ordered, std::vector<u32>& vertexOrder) {
    const size_t count = indices.size() - indices.size() % 3;
    const std::span<const u32> whole = indices.first(count);
    // Every index below the vertex count: the largest, found by a pass without an early way out
    // (one the compiler turns into vector operations).
    u32 largest = 0;
    for (size_t i = 0; i < count; ++i)
        largest = std::max(largest, indices[i]);
    VertexCacheOrder result =
        count != 0 && largest >= vertexCount ? VertexCacheOrder::Failed : VertexCacheOrder::Ordered;
    try {
        // The triangles ordered: every one, or, when they crowd their vertices, those that draw.
        std::vector<u32> drawnIndices;
        std::span<const u32> orderedIn = whole;
        const bool crowded = result == VertexCacheOrder::Ordered && IsCrowded(whole, vertexCount);
        const DrawnTriangles drawn(crowded ? whole : std::span<const u32>());
        if (crowded) {
            drawnIndices.reserve(3 * drawn.Faces().size());
            for (const u32 f : drawn.Faces())
                drawnIndices.insert(drawnIndices.end(), whole.begin() + 3 * f,
                                    whole.begin() + 3 * f + 3);
            orderedIn = drawnIndices;
            if (IsCrowded(orderedIn, vertexCount))
                result = VertexCacheOrder::Crowded;
        }
        if (result == VertexCacheOrder::Ordered) {
            // The library writes the triangles it orders at the front; those that do not draw
            // follow them, in input order.
            const size_t n = orderedIn.size();
            ordered.resize(count);
            const std::span<u32> library(ordered.data(), n);
            if (n)
                meshopt_optimizeVertexCache(library.data(), orderedIn.data(), n, vertexCount);
            if (!HoldsTheTriangles(orderedIn, library, vertexCount)) {
                // Not the triangles as given: matched, rotations allowed, each replaced by the
                // input triangle it matches; or given up.
                std::vector<u32> faceOrder;
                if (MatchTriangles(orderedIn, library, largest, faceOrder)) {
                    for (size_t j = 0; j < faceOrder.size(); ++j)
                        std::copy_n(orderedIn.begin() + 3 * size_t(faceOrder[j]), 3,
                                    library.begin() + 3 * j);
                } else {
                    result = VertexCacheOrder::Failed;
                }
            }
            if (result == VertexCacheOrder::Ordered) {
                FirstUseVertexOrder(library, vertexCount, vertexOrder);
                if (crowded) {
                    size_t at = n;
                    size_t next = 0;
                    for (size_t f = 0; f < count / 3; ++f) {
                        if (next < drawn.Faces().size() && drawn.Faces()[next] == f) {
                            ++next;
                            continue;
                        }
                        std::copy_n(whole.begin() + 3 * f, 3, ordered.begin() + at);
                        at += 3;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        result = VertexCacheOrder::Failed;
    }
    if (result != VertexCacheOrder::Ordered) {
        ordered.assign(whole.begin(), whole.end());
        Identity(vertexOrder, vertexCount);
    }
    return result;
}

} // namespace platform
