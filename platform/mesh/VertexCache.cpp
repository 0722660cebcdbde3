#include "platform/mesh/VertexCache.h"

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

u32 HashTriangle(u32 a, u32 b, u32 c) {
    u64 h = ((u64(a) << 32) | b) * 0x9E3779B97F4A7C15ull;
    h ^= (u64(c) + 0x7F4A7C15ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    return u32(h >> 17);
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
        m_Next.resize(triangles);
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
        for (u32 i = HashTriangle(a, b, c) & m_Mask;; i = (i + 1) & m_Mask) {
            TriangleSlot& slot = m_Slots[i];
            if (slot.head == kFree || (slot.a == a && slot.b == b && slot.c == c))
                return slot;
        }
    }

    std::vector<TriangleSlot> m_Slots;
    std::vector<u32> m_Next;
    u32 m_Mask = 0;
};

void Identity(std::vector<u32>& order, size_t n) {
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
}

// The vertex order of the remap (old vertex -> new vertex, kNone when unused, `used` vertices
// numbered): the used vertices by their new numbers, then the unused ones ascending. False when
// the remap is not a numbering of `used` vertices.
bool InvertRemap(const std::vector<u32>& remap, size_t used, std::vector<u32>& order) {
    order.assign(remap.size(), kNone);
    if (used > remap.size())
        return false;
    size_t unused = used;
    for (u32 old = 0; old < remap.size(); ++old) {
        const u32 to = remap[old];
        if (to == kNone) {
            if (unused == remap.size())
                return false;
            order[unused++] = old;
        } else if (to >= used || order[to] != kNone) {
            return false;
        } else {
            order[to] = old;
        }
    }
    return unused == remap.size();
}

} // namespace

bool MatchReorderedTriangles(std::span<const u32> indices, std::span<const u32> reordered,
                             std::vector<u32>& faceOrder) {
    const size_t triangles = indices.size() / 3;
    if (reordered.size() / 3 != triangles)
        return false;
    TriangleTable table(indices.first(3 * triangles));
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

bool IsPermutation(std::span<const u32> order) {
    std::vector<u8> seen(order.size());
    for (u32 value : order) {
        if (value >= order.size() || seen[value])
            return false;
        seen[value] = 1;
    }
    return true;
}

bool OptimizeVertexCache(std::span<const u32> indices, u32 vertexCount, std::vector<u32>& faceOrder,
                         std::vector<u32>& vertexOrder) {
    const size_t count = indices.size() - indices.size() % 3;
    bool done = true;
    for (size_t i = 0; i < count && done; ++i)
        done = indices[i] < vertexCount;
    try {
        if (done) {
            const std::span<const u32> whole = indices.first(count);
            std::vector<u32> reordered(count);
            if (count)
                meshopt_optimizeVertexCache(reordered.data(), whole.data(), count, vertexCount);
            done = MatchReorderedTriangles(whole, reordered, faceOrder) && IsPermutation(faceOrder);
            if (done) {
                std::vector<u32> remap(vertexCount);
                const size_t used =
                    vertexCount ? meshopt_optimizeVertexFetchRemap(remap.data(), reordered.data(),
                                                                   count, vertexCount)
                                : 0;
                done = InvertRemap(remap, used, vertexOrder) && IsPermutation(vertexOrder);
            }
        }
    } catch (const std::bad_alloc&) {
        done = false;
    }
    if (!done) {
        Identity(faceOrder, count / 3);
        Identity(vertexOrder, vertexCount);
    }
    return done;
}

} // namespace platform
