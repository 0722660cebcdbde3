#include "plug/visual/PlugVisualIndexed.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicHash.h"
#include "core/base/ClassicLog.h"
#include "core/math/GmQuery.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/visual/PlugChunkRead.h"
#include "plug/visual/PlugVecMath.h"
#include "plug/visual/PlugVertexReorderPlan.h"
#include "plug/visual/Stripifier.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <unordered_set>

static_assert(std::endian::native == std::endian::little, "indices are copied as bytes");

using namespace plug_math;
using plug::StripGroup;
using plug::Stripifier;

namespace {

constexpr const char* kClassName = "CPlugVisualIndexed";
constexpr f32 kNormalizeSq = 1e-10f;
constexpr f32 kWeldSlack = 0.00001f;
constexpr u32 kNoSource = 0xFFFFFFFFu;

// The edge list of the latest GetEdgeIndexCount, shared by every visual.
std::vector<u16> s_EdgeIndices;
// A strip's expansion, made for operations that need the triangle list.
std::vector<u16> s_StripScratch;

// One log line: "Warning : " + the count, grouped by three, + what was removed.
void LogRemoved(u32 count, const char* what) {
    g_ClassicLogLine.SetLength(0);
    g_ClassicLogLine.Append("Warning : ");
    g_ClassicLogLine.AppendInt(i32(count));
    g_ClassicLogLine.Append(what);
    ClassicLogWriteLine();
}

} // namespace

namespace {

// The strip rule: keep the two previous indices (p0, p1) and a parity; each new index d makes
// the triangle (p0, p1, d) at even parity and (p1, d, p0) at odd, skipped when two of its
// indices are equal; then d replaces p0 at even parity, p1 at odd, and the parity flips. The
// previous indices stay in registers (an array indexed by the parity would go through memory).
template <bool Write>
u32 ExpandStrip(const u16* strip, u32 n, u16* out) {
    if (n < 3)
        return 0;
    u32 p0 = strip[0], p1 = strip[1];
    u32 triangles = 0;
    u32 k = 2;
    for (; k + 1 < n; k += 2) {
        // Even parity, then odd.
        const u32 d = strip[k];
        if (d != p0 && d != p1 && p0 != p1) {
            if constexpr (Write) {
                out[0] = u16(p0), out[1] = u16(p1), out[2] = u16(d);
                out += 3;
            }
            ++triangles;
        }
        p0 = d;
        const u32 e = strip[k + 1];
        if (e != p0 && e != p1 && p0 != p1) {
            if constexpr (Write) {
                out[0] = u16(p1), out[1] = u16(e), out[2] = u16(p0);
                out += 3;
            }
            ++triangles;
        }
        p1 = e;
    }
    if (k < n) {
        const u32 d = strip[k];
        if (d != p0 && d != p1 && p0 != p1) {
            if constexpr (Write) {
                out[0] = u16(p0), out[1] = u16(p1), out[2] = u16(d);
            }
            ++triangles;
        }
    }
    return triangles;
}

} // namespace

u32 PlugExpandStrip(const u16* strip, u32 n, u16* out) {
    return out ? ExpandStrip<true>(strip, n, out) : ExpandStrip<false>(strip, n, nullptr);
}

#define CPLUGVISUALINDEXED_MEMBERS(X)                                                              \
    X(Natural, 0x0906A000, "IndexCount", MW_VIRTUAL(""), "IndexCount", 0x11, 0x380)                \
    X(Class, 0x0906A001, "IndexBuffer", MW_FIELD(m_IndexBuffer), "IndexBuffer", 0x01, 0x3FA0,      \
      &CPlugIndexBuffer::s_ClassInfo, 1)
#define CPLUGVISUALINDEXED_CHUNKS(X)                                                               \
    X(0x0906A000, 1)                                                                               \
    X(0x0906A001, 3)
#define CPLUGVISUALINDEXEDTRIANGLES_MEMBERS(X)
#define CPLUGVISUALINDEXEDTRIANGLES_CHUNKS(X) X(0x0901E000, 1)
#define CPLUGVISUALINDEXEDSTRIP_MEMBERS(X)
#define CPLUGVISUALINDEXEDSTRIP_CHUNKS(X) X(0x0902A000, 1)

MW_DEFINE_CLASS(CPlugVisualIndexed, nullptr, CPLUGVISUALINDEXED_MEMBERS, CPLUGVISUALINDEXED_CHUNKS);
MW_DEFINE_CLASS(CPlugVisualIndexedTriangles, MwFactory<CPlugVisualIndexedTriangles>,
                CPLUGVISUALINDEXEDTRIANGLES_MEMBERS, CPLUGVISUALINDEXEDTRIANGLES_CHUNKS);
MW_DEFINE_CLASS(CPlugVisualIndexedStrip, MwFactory<CPlugVisualIndexedStrip>,
                CPLUGVISUALINDEXEDSTRIP_MEMBERS, CPLUGVISUALINDEXEDSTRIP_CHUNKS);

// ---------------------------------------------------------------------------------------------
// Life, members and the index buffer

CPlugVisualIndexed::CPlugVisualIndexed() {
    m_IndexBuffer.Set(new CPlugIndexBuffer);
}

CPlugVisualIndexed::CPlugVisualIndexed(const CPlugVisualIndexed& source) : CPlugVisual3D(source) {
    auto* buffer = new CPlugIndexBuffer;
    m_IndexBuffer.Set(buffer);
    if (const CPlugIndexBuffer* from = source.GetIndexBuffer())
        buffer->SetIndices(from->GetIndices(), from->GetIndexCount());
}

CPlugVisualIndexed::~CPlugVisualIndexed() = default;

u32 CPlugVisualIndexed::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != s_IndexCountMemberId)
            return MwNotOwnMember;
        u32 count = 0;
        Indices(&count);
        return MwAnswerValue(out, count);
    });
}

u16* CPlugVisualIndexed::Indices(u32* count) const {
    const CPlugIndexBuffer* buffer = GetIndexBuffer();
    *count = buffer ? buffer->m_Indices.m_Count : 0;
    return buffer && *count ? buffer->m_Indices.m_Items : nullptr;
}

CPlugIndexBuffer& CPlugVisualIndexed::EnsureIndexBuffer() {
    if (!m_IndexBuffer)
        m_IndexBuffer.Set(new CPlugIndexBuffer);
    return *GetIndexBuffer();
}

void CPlugVisualIndexed::SetGeometry(u32 vertexCount, PlugVertexArray vertices,
                                     CFastBuffer<u16>&& indices) {
    SetVertices(vertexCount, std::move(vertices));
    CFastBuffer<u16>& own = EnsureIndexBuffer().m_Indices;
    own.FreeItems();
    own.m_Items = indices.m_Items;
    own.m_Count = indices.m_Count;
    own.m_Capacity = indices.m_Count;
    indices.m_Items = nullptr;
    indices.m_Count = indices.m_Capacity = 0;
}

void CPlugVisualIndexed::GetIndexArray(u32* count, const u16** data) {
    *data = Indices(count);
}

u32 CPlugVisualIndexed::GetIndexCount(const u16** data) {
    u32 count = 0;
    const u16* indices = Indices(&count);
    if (data)
        *data = indices;
    return count;
}

void CPlugVisualIndexed::CopyIndices(u16* destination) {
    u32 count = 0;
    if (const u16* indices = Indices(&count))
        std::memcpy(destination, indices, size_t(count) * 2);
}

bool CPlugVisualIndexed::HasGeometry() {
    return CPlugVisual3D::HasGeometry() && GetIndexCount(nullptr) != 0;
}

CPlugVisual* CPlugVisualIndexed::Duplicate(u32 maxStreams) {
    if (GetOwnVertexCount() != 0)
        return nullptr;
    // The buffer is taken out while the copy is made (so the copy is saved without it), and put
    // back whatever happens.
    struct BufferOut {
        CMwNodRef& Slot;
        CMwNodRef Held;
        explicit BufferOut(CMwNodRef& slot) : Slot(slot), Held(std::move(slot)) {}
        ~BufferOut() { Slot = std::move(Held); }
    };
    CPlugVisual* copy = nullptr;
    {
        const BufferOut out(m_IndexBuffer);
        copy = CPlugVisual3D::Duplicate(maxStreams);
    }
    if (copy && copy->IsKindOf(s_ClassId))
        static_cast<CPlugVisualIndexed*>(copy)->m_IndexBuffer.Set(m_IndexBuffer.Get());
    return copy;
}

CFastBuffer<u16> CPlugVisualIndexed::DetachIndices() {
    CFastBuffer<u16> out;
    if (CPlugIndexBuffer* buffer = GetIndexBuffer()) {
        out = buffer->m_Indices;
        buffer->m_Indices = CFastBuffer<u16>();
    }
    return out;
}

PlugVertexArray CPlugVisualIndexed::DetachGeometry() {
    PlugVertexArray vertices = CPlugVisual3D::DetachGeometry();
    CFastBuffer<u16> indices = DetachIndices();
    indices.FreeItems();
    return vertices;
}

// ---------------------------------------------------------------------------------------------
// Chunks

u32 CPlugVisualIndexed::GetChunkInfo(u32 chunkId) {
    return chunkId == s_OlderIndexChunk ? 1 : CPlugVisual3D::GetChunkInfo(chunkId);
}

void CPlugVisualIndexed::ReadIndices(CClassicArchive& archive, u32 chunkId, u64 count, bool raw) {
    PlugCheckCount(archive, kClassName, chunkId, "indices past the bytes left", count, 2, raw);
    CFastBuffer<u16>& indices = EnsureIndexBuffer().m_Indices;
    if (raw && count == 0) {
        archive.ReadRaw(nullptr, 0);
        return;
    }
    CFastBuffer<u16> read;
    read.Reserve(u32(count));
    // The buffer owns no destructor: a read that fails (a text value that is not a number, say)
    // frees it before the failure goes on.
    try {
        if (raw)
            archive.ReadRaw(read.m_Items, u32(count * 2));
        else
            archive.ReadShorts(read.m_Items, u32(count));
    } catch (...) {
        read.FreeItems();
        throw;
    }
    read.m_Capacity = read.m_Count = u32(count);
    indices.FreeItems();
    indices = read;
}

void CPlugVisualIndexed::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case s_IndexBufferChunk: {
            u32 has = m_IndexBuffer ? 1 : 0;
            archive.SerializeBools(&has, 1);
            if (archive.m_Writing) {
                if (has)
                    GetIndexBuffer()->Archive(archive);
                break;
            }
            if (!has) {
                m_IndexBuffer.Set(nullptr);
                break;
            }
            EnsureIndexBuffer().Archive(archive);
            break;
        }
        case s_OldIndexChunk: {
            u32 count = 0;
            archive.ReadUInts(&count, 1);
            ReadIndices(archive, chunkId, count, true);
            break;
        }
        case s_OlderIndexChunk: {
            u32 count = 0;
            archive.ReadUInts(&count, 1);
            ReadIndices(archive, chunkId, count, false);
            break;
        }
        default:
            CPlugVisual3D::ArchiveChunk(archive, chunkId);
    }
}

void CPlugVisualIndexedTriangles::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_OldTriangleChunk) {
        CPlugVisualIndexed::ArchiveChunk(archive, chunkId);
        return;
    }
    u32 triangles = 0;
    archive.ReadUInts(&triangles, 1);
    // Three times the count is taken in 64 bits: in 32 it would wrap.
    CPlugVisualIndexed::ReadIndices(archive, chunkId, u64(triangles) * 3, false);
}

void CPlugVisualIndexedStrip::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_OldStripChunk) {
        CPlugVisualIndexed::ArchiveChunk(archive, chunkId);
        return;
    }
    u32 count = 0;
    archive.ReadUInts(&count, 1);
    CPlugVisualIndexed::ReadIndices(archive, chunkId, count, true);
}

// ---------------------------------------------------------------------------------------------
// Reordering and the clean-up

namespace {

// The highest k below `count` with marks[k] set; at least one is set. Eight marks are looked at
// at once from the top down.
u32 LastMarked(const u8* marks, u32 count) {
    u32 end = count;
    for (; end >= 8; end -= 8) {
        u64 word;
        std::memcpy(&word, marks + end - 8, sizeof word);
        if (word)
            break;
    }
    while (!marks[end - 1])
        --end;
    return end - 1;
}

} // namespace

u32 CPlugVisualIndexed::PostProcess(const u32 (&)[5]) {
    const bool wantU = !m_TangentU.empty(), wantV = !m_TangentV.empty();
    // Without set 0 the computation would only drop the arrays.
    if ((!wantU && !wantV) || m_TexCoordSets.empty() || !m_TexCoordSets[0].m_Data)
        return 0;
    ComputeTangents(0, false, wantU, wantV);
    return 1;
}

void CPlugVisualIndexed::ReorderVertices(u32 n, const PlugVertexReorder* table) {
    // The table holds a record for every new vertex and every old one (as the visual counts
    // them).
    const u32 records = std::max(n, GetVertexCount());
    u32 count = 0;
    u16* indices = Indices(&count);
    // A table that keeps every index reachable by a 16-bit index where it is leaves the indices
    // alone but those past the table. The records that keep both their vertex and their index
    // are found in the walk the vertex reorder's plan needs anyway, from which the plan goes on.
    // The rest of the table is checked only when there are more indices than records left to
    // look at, so the check never costs more than the remap it may save.
    const u32 reachable = std::min<u32>(records, 0x10000);
    const u32 both = PlugFirstRecordChanged(table, 0, std::min(n, reachable),
                                            kPlugRecordSource | kPlugRecordNewIndex16);
    CPlugVisual3D::ReorderVerticesByPlan(n, table, PlugPlanVertexReorder(n, table, both));
    const bool same =
        both == reachable ||
        (count > reachable - both &&
         PlugFirstRecordChanged(table, both, reachable, kPlugRecordNewIndex16) == reachable);
    if (same) {
        // Only an index past the table changes (to 0xFFFF; none with a table reaching every
        // 16-bit index), and the triangles the clean-up checks are dropped whatever it becomes:
        // a vertex past the table is past the count too.
        if (records < 0x10000) {
            const u16 limit = u16(records);
            for (u32 i = IndicesCheckedAfterReorder(count); i < count; ++i)
                indices[i] = indices[i] < limit ? indices[i] : u16(0xFFFF);
        }
    } else {
        for (u32 i = 0; i < count; ++i)
            indices[i] = indices[i] < records ? u16(table[indices[i]].m_NewIndex) : u16(0xFFFF);
    }
    AfterReorder();
}

void CPlugVisualIndexedTriangles::AfterReorder() {
    u32 count = 0;
    u16* indices = Indices(&count);
    const u32 vertices = GetVertexCount();
    const u32 triangles = count / 3;
    // Degenerate or naming a vertex that does not exist.
    auto dropped = [vertices](u16 a, u16 b, u16 c) {
        return a == b || b == c || a == c || a >= vertices || b >= vertices || c >= vertices;
    };
    u32 first = 0;
    for (const u16* tri = indices; first < triangles && !dropped(tri[0], tri[1], tri[2]); tri += 3)
        ++first;
    if (first == triangles)
        return;
    // One pass from the first triangle dropped: the triangles kept move down over the removed
    // ones, in order, and mark the vertices they use (those before it are marked first).
    std::vector<u8> used(vertices, 0);
    u8* marks = used.data();
    auto mark = [marks](u16 a, u16 b, u16 c) { marks[a] = marks[b] = marks[c] = 1; };
    for (const u16* tri = indices; tri < indices + size_t(first) * 3; tri += 3)
        mark(tri[0], tri[1], tri[2]);
    u32 kept = first;
    for (u32 t = first + 1; t < triangles; ++t) {
        const u16* tri = indices + size_t(t) * 3;
        const u16 a = tri[0], b = tri[1], c = tri[2];
        if (dropped(a, b, c))
            continue;
        u16* to = indices + size_t(kept) * 3;
        to[0] = a, to[1] = b, to[2] = c;
        mark(a, b, c);
        ++kept;
    }
    const u32 removed = triangles - kept;
    // A trailing partial triangle stays behind the kept ones.
    const u32 tail = count - triangles * 3;
    if (tail)
        std::memmove(indices + size_t(kept) * 3, indices + size_t(triangles) * 3, tail * 2);
    count = kept * 3 + tail;
    GetIndexBuffer()->m_Indices.m_Count = count;
    if (kept == 0) {
        g_ClassicLogLine.SetLength(0);
        g_ClassicLogLine.Append(
            "Warning : all triangles were removed because degenerated => no more visual\r\n");
        ClassicLogWriteLine();
        return;
    }
    LogRemoved(removed, " degenerated triangles removed\r\n");

    // The unused vertices go: the used ones keep their order, each old vertex's new index is the
    // number of used vertices before it (never above the vertex itself, so it fits 16 bits). The
    // vertices past the highest one used are all unused: the walk stops there, and their new
    // index is the used count. The indices are renumbered once (the kept triangles name used
    // vertices only, so nothing more is removed).
    const u32 keptIndices = kept * 3;
    const u32 named = LastMarked(used.data(), vertices) + 1;
    std::unique_ptr<u16[]> newIndex(new u16[named]);
    const u32 usedCount = CompactVertices(named, used.data(), newIndex.get());
    if (usedCount == vertices)
        return;
    // The kept triangles name vertices below `named` only: their indices are looked up without a
    // check, and keep their value when no vertex below `named` goes. A trailing partial triangle
    // may name any vertex.
    if (usedCount != named)
        for (u32 i = 0; i < keptIndices; ++i)
            indices[i] = newIndex[indices[i]];
    for (u32 i = keptIndices; i < count; ++i) {
        const u16 index = indices[i];
        indices[i] = index < named      ? newIndex[index]
                     : index < vertices ? u16(usedCount)
                                        : u16(0xFFFF);
    }
    LogRemoved(vertices - usedCount, " unused vertices removed\r\n");
}

// ---------------------------------------------------------------------------------------------
// Welding

namespace {

struct WeldSet {
    u32 Format = 0;
    u32 Floats = 0;
    f32* Data = nullptr;
};

f32 SquaredDistance(const f32* a, const f32* b, u32 n) {
    f32 sum = 0.0f;
    for (u32 i = 0; i < n; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

bool IsZero(const Vec3& v) {
    return Dot(v, v) <= kNormalizeSq;
}

// The weld's candidates. For the representative at a place of the x order, the plain sweep meets
// every later place while x stays within the tolerance, and only those within reach of it in y
// and z can pass the position test. Here the places are bucketed by cells of that reach in y and
// z, each cell listing its places in x order, and a scan meets the places of the nine cells
// around the representative's: a wall (every vertex at one x) costs about what a floor costs.
class CWeldCells {
public:
    // `order` holds the vertices in x order (every second entry); `positionLimit` bounds the
    // squared distance of a pair that passes the position test.
    CWeldCells(const SPlugVertex3D* v, const u32* order, u32 n, f32 positionLimit)
        : m_Vertices(v), m_Order(order) {
        // A pair that passes the test is within sqrt(limit) on each axis, a little more in the
        // rounding of the float differences and squares: the reach keeps a margin. A limit that
        // is not finite (or NaN) leaves one cell for all.
        m_Reach = std::sqrt(f64(positionLimit)) * 1.001;
        m_Cells = std::isfinite(m_Reach) && m_Reach > 0.0;
        std::vector<u32> cellOf(n);
        std::vector<u32> counts;
        m_Slots.assign(std::bit_ceil(size_t(n) * 2 + 2), Slot{});
        for (u32 a = 0; a < n; ++a) {
            const Vec3& p = v[order[size_t(a) * 2]].m_Position;
            Slot& slot = Find(AxisKey(p.y), AxisKey(p.z));
            if (slot.Cell == kNoCell) {
                slot = {AxisKey(p.y), AxisKey(p.z), u32(counts.size())};
                counts.push_back(0);
            }
            cellOf[a] = slot.Cell;
            ++counts[slot.Cell];
        }
        m_Start.assign(counts.size() + 1, 0);
        for (size_t c = 0; c < counts.size(); ++c)
            m_Start[c + 1] = m_Start[c] + counts[c];
        m_Cursor.assign(m_Start.begin(), m_Start.end() - 1);
        m_Places.resize(n);
        std::vector<u32> fill(m_Cursor);
        for (u32 a = 0; a < n; ++a)
            m_Places[fill[cellOf[a]]++] = a;
    }

    // The places after `a` that the plain sweep meets before x leaves the tolerance and that
    // may pass the position test (or are not yet joined: `skip` drops the joined ones), in x
    // order.
    template <class Skip>
    void Candidates(u32 a, f32 x, f32 tolerance, Skip skip, std::vector<u32>& out) {
        out.clear();
        const Vec3& p = m_Vertices[m_Order[size_t(a) * 2]].m_Position;
        const u64 ys[3] = {AxisKey(p.y), AxisKey(p.y) - 2, AxisKey(p.y) + 2};
        const u64 zs[3] = {AxisKey(p.z), AxisKey(p.z) - 2, AxisKey(p.z) + 2};
        // A coordinate kept by its bits has its own cell only; so has everything without cells.
        const int yCount = (ys[0] & 1) || !m_Cells ? 1 : 3;
        const int zCount = (zs[0] & 1) || !m_Cells ? 1 : 3;
        for (int i = 0; i < yCount; ++i)
            for (int j = 0; j < zCount; ++j) {
                const u32 c = Find(ys[i], zs[j]).Cell;
                if (c == kNoCell)
                    continue;
                u32& at = m_Cursor[c];
                while (at < m_Start[c + 1] && m_Places[at] <= a)
                    ++at;
                for (u32 k = at; k < m_Start[c + 1]; ++k) {
                    const u32 b = m_Places[k];
                    if (!(m_Vertices[m_Order[size_t(b) * 2]].m_Position.x - x <= tolerance))
                        break;
                    if (!skip(b))
                        out.push_back(b);
                }
            }
        std::sort(out.begin(), out.end());
    }

private:
    static constexpr u32 kNoCell = 0xFFFFFFFFu;

    // The cells by their keys: open addressing, at most half full.
    struct Slot {
        u64 Y = 0, Z = 0;
        u32 Cell = kNoCell;
    };

    // The slot of the cell (y, z), or the empty slot where it would go.
    Slot& Find(u64 y, u64 z) {
        const u64 mixed = (y * 0x9E3779B97F4A7C15ull) ^ (z * 0xC2B2AE3D27D4EB4Full);
        for (size_t i = size_t(mixed ^ (mixed >> 29));; ++i) {
            Slot& slot = m_Slots[i & (m_Slots.size() - 1)];
            if (slot.Cell == kNoCell || (slot.Y == y && slot.Z == z))
                return slot;
        }
    }

    // A coordinate's cell on one axis, as an even key: floor(c / reach) while that is exact to a
    // small fraction of a cell, so that two coordinates within reach are in the same or adjacent
    // cells. Further out (or not finite) the coordinate's own bits, as an odd key: two floats that
    // far out are more than a reach apart unless equal.
    u64 AxisKey(f32 c) const {
        if (!m_Cells)
            return 0;
        const f64 q = f64(c) / m_Reach;
        if (std::fabs(q) < 0x1p40)
            return u64(i64(std::floor(q))) << 1;
        return (u64(std::bit_cast<u32>(c)) << 1) | 1;
    }

    const SPlugVertex3D* m_Vertices;
    const u32* m_Order;
    f64 m_Reach = 0.0;
    bool m_Cells = false;
    std::vector<Slot> m_Slots;
    std::vector<u32> m_Start;                      // per cell, its first place in m_Places
    std::vector<u32> m_Cursor;                     // per cell, its first place not yet passed
    std::vector<u32> m_Places;                     // places by cell, in x order within each
};

} // namespace

u32 CPlugVisualIndexed::WeldVertices(f32 positionTolerance, f32 normalAngleTolerance,
                                     f32 colorTolerance, f32 texCoordTolerance,
                                     bool keepTangentsApart) {
    const u32 n = GetOwnVertexCount();
    SPlugVertex3D* v = GetOwnVertices();
    if (n < 2)
        return 0;
    // The triangle list (a strip's expansion goes through the scratch list).
    const u16* indices = nullptr;
    const u32 indexCount = GetIndexCount(&indices);
    if (indexCount && !indices) {
        s_StripScratch.resize(indexCount);
        CopyIndices(s_StripScratch.data());
        indices = s_StripScratch.data();
    }
    // The sets whose elements cover every vertex take part.
    std::vector<WeldSet> sets;
    for (TexCoordSet& set : m_TexCoordSets)
        if (set.m_Data && set.m_Count >= n && set.m_Format <= 2)
            sets.push_back(
                {set.m_Format, set.m_Format + 2, reinterpret_cast<f32*>(set.m_Data.get())});

    // 1. Per-vertex tangent sums from set 0's coordinates.
    std::vector<Vec3> sumU, sumV;
    const bool tangents = keepTangentsApart && !m_TexCoordSets.empty() &&
                          m_TexCoordSets[0].m_Format == 0 && m_TexCoordSets[0].m_Data &&
                          m_TexCoordSets[0].m_Count >= n &&
                          (!m_TangentU.empty() || !m_TangentV.empty());
    if (tangents) {
        sumU.assign(n, Vec3());
        sumV.assign(n, Vec3());
        const auto* uv = reinterpret_cast<const Vec2*>(m_TexCoordSets[0].m_Data.get());
        for (u32 t = 0; t + 3 <= indexCount; t += 3) {
            const u16* tri = indices + t;
            if (tri[0] >= n || tri[1] >= n || tri[2] >= n)
                continue;
            GmTriangleTangents record;
            for (u32 c = 0; c < 3; ++c) {
                record.positions[c] = &v[tri[c]].m_Position;
                record.texCoords[c] = &uv[tri[c]];
            }
            if (!GmComputeTriangleTangents(record))
                continue;
            for (u32 c = 0; c < 3; ++c) {
                sumU[tri[c]] = Add(sumU[tri[c]], record.tangentU);
                sumV[tri[c]] = Add(sumV[tri[c]], record.tangentV);
            }
        }
        for (u32 i = 0; i < n; ++i) {
            sumU[i] = NormalizeAbove(sumU[i], kNormalizeSq);
            sumV[i] = NormalizeAbove(sumV[i], kNormalizeSq);
        }
    }

    // 2. The order by x: a strict, stable order with NaN last.
    std::vector<f32> keys(n);
    for (u32 i = 0; i < n; ++i)
        keys[i] = v[i].m_Position.x;
    std::vector<u32> order(size_t(n) * 2);
    ClassicSortByFloatKey(keys.data(), n, sizeof(f32), 0, order.data());

    // 3. The sweep.
    const bool useNormal = UseVertexNormal();
    const bool useColor = UseVertexColor();
    const f32 positionLimit = positionTolerance * positionTolerance + kWeldSlack;
    const f32 angleLimit = normalAngleTolerance * std::numbers::pi_v<f32> + kWeldSlack;
    const f32 colorLimit = 4.0f * colorTolerance + kWeldSlack;
    const f32 texLimit = texCoordTolerance * texCoordTolerance + kWeldSlack;
    auto passes = [&](u32 r, u32 k) {
        SPlugVertex3D& a = v[r];
        SPlugVertex3D& b = v[k];
        const Vec3 d = Sub(b.m_Position, a.m_Position);
        if (!(Dot(d, d) <= positionLimit))
            return false;
        if (useNormal) {
            const bool zeroA = IsZero(a.m_Normal), zeroB = IsZero(b.m_Normal);
            if (zeroA && !zeroB)
                a.m_Normal = b.m_Normal;
            else if (zeroB && !zeroA)
                b.m_Normal = a.m_Normal;
            else if (!zeroA && !zeroB &&
                     !(Vec3::AngleBetweenUnit(a.m_Normal, b.m_Normal) <= angleLimit))
                return false;
        }
        if (useColor && !(SquaredDistance(a.m_Color, b.m_Color, 4) <= colorLimit))
            return false;
        for (const WeldSet& set : sets) {
            const f32* ta = set.Data + size_t(r) * set.Floats;
            const f32* tb = set.Data + size_t(k) * set.Floats;
            u32 compared = 2;
            if (set.Format != 0 && (ta[2] == 0.0f) == (tb[2] == 0.0f))
                compared = 3;
            if (!(SquaredDistance(ta, tb, compared) <= texLimit))
                return false;
        }
        if (tangents && !(Dot(sumU[r], sumU[k]) > 0.0f && Dot(sumV[r], sumV[k]) > 0.0f))
            return false;
        return true;
    };

    // group[i]: the original index of the representative vertex i joined, or itself.
    std::vector<u32> group(n);
    for (u32 i = 0; i < n; ++i)
        group[i] = i;
    std::vector<u8> joined(n, 0);
    u32 merged = 0;
    CWeldCells cells(v, order.data(), n, positionLimit);
    std::vector<u32> candidates;
    for (u32 a = 0; a < n; ++a) {
        const u32 r = order[size_t(a) * 2];
        if (joined[r])
            continue;
        SPlugVertex3D& rep = v[r];
        Vec3 position = rep.m_Position, normal = rep.m_Normal;
        f32 color[3] = {rep.m_Color[0], rep.m_Color[1], rep.m_Color[2]};
        std::vector<f32> tex;
        std::vector<u32> thirdCount;
        for (const WeldSet& set : sets) {
            const f32* t = set.Data + size_t(r) * set.Floats;
            tex.insert(tex.end(), t, t + std::min(set.Floats, 3u));
            thirdCount.push_back(set.Floats > 2 && t[2] != 0.0f ? 1 : 0);
        }
        u32 members = 0;
        const f32 x = rep.m_Position.x;
        // The window holds the vertices whose x is within the tolerance (a zero tolerance still
        // scans the vertices at the same x); of those, the ones near enough in y and z are met in
        // x order. The others would fail the position test, which comes first and changes
        // nothing.
        cells.Candidates(
            a, x, positionTolerance, [&](u32 b) { return joined[order[size_t(b) * 2]] != 0; },
            candidates);
        for (const u32 b : candidates) {
            const u32 k = order[size_t(b) * 2];
            if (joined[k] || !passes(r, k))
                continue;
            joined[k] = 1;
            group[k] = r;
            ++members;
            const SPlugVertex3D& m = v[k];
            position = Add(position, m.m_Position);
            normal = Add(normal, m.m_Normal);
            for (u32 c = 0; c < 3; ++c)
                color[c] += m.m_Color[c];
            size_t at = 0;
            for (size_t s = 0; s < sets.size(); ++s) {
                const f32* t = sets[s].Data + size_t(k) * sets[s].Floats;
                const u32 take = std::min(sets[s].Floats, 3u);
                for (u32 c = 0; c < take; ++c)
                    tex[at + c] += t[c];
                if (take > 2 && t[2] != 0.0f)
                    ++thirdCount[s];
                at += take;
            }
        }
        if (members == 0)
            continue;
        merged += members;
        // 4. The representative becomes the group's average.
        const f32 scale = 1.0f / f32(members + 1);
        rep.m_Position = Scale(position, scale);
        rep.m_Normal = NormalizeAbove(normal, kNormalizeSq);
        for (u32 c = 0; c < 3; ++c)
            rep.m_Color[c] = color[c] * scale;
        size_t at = 0;
        for (size_t s = 0; s < sets.size(); ++s) {
            f32* t = sets[s].Data + size_t(r) * sets[s].Floats;
            t[0] = tex[at] * scale;
            t[1] = tex[at + 1] * scale;
            if (sets[s].Floats > 2 && thirdCount[s] != 0)
                t[2] = tex[at + 2] / f32(thirdCount[s]);
            at += std::min(sets[s].Floats, 3u);
        }
    }
    if (merged == 0)
        return 0;

    // 5. Renumbering: sorted positions with the members' places closed up. The table covers
    // every vertex the visual counts (a stream may count more than the own records).
    std::vector<PlugVertexReorder> table(std::max(n, GetVertexCount()),
                                         PlugVertexReorder{kNoSource, 0xFFFF});
    u32 next = 0;
    for (u32 a = 0; a < n; ++a) {
        const u32 i = order[size_t(a) * 2];
        if (joined[i])
            continue;
        table[i].m_NewIndex = next;
        table[next++].m_Source = i;
    }
    for (u32 i = 0; i < n; ++i)
        if (joined[i])
            table[i].m_NewIndex = table[group[i]].m_NewIndex;
    ReorderVertices(n - merged, table.data());
    return merged;
}

// ---------------------------------------------------------------------------------------------
// Faces, edges and neighbours

void CPlugVisualIndexedTriangles::FlipFaces() {
    u32 count = 0;
    if (u16* indices = Indices(&count))
        for (u32 t = 0; t + 3 <= count; t += 3)
            std::swap(indices[t], indices[t + 1]);
    NegateNormalsWithFaces();
    RaisePending(s_PendingLayoutBit);
    if (IsIndexationStatic())
        RaisePending(s_PendingIndicesBit);
}

u32 CPlugVisualIndexedTriangles::GetEdgeIndexCount() {
    s_EdgeIndices.clear();
    u32 count = 0;
    const u16* indices = Indices(&count);
    std::unordered_set<u32> seen;
    seen.reserve(count);
    for (u32 t = 0; t + 3 <= count; t += 3) {
        for (u32 e = 0; e < 3; ++e) {
            const u16 a = indices[t + e], b = indices[t + (e + 1) % 3];
            const u32 key = u32(std::min(a, b)) << 16 | std::max(a, b);
            if (!seen.insert(key).second)
                continue;
            s_EdgeIndices.push_back(a);
            s_EdgeIndices.push_back(b);
        }
    }
    return u32(s_EdgeIndices.size());
}

void CPlugVisualIndexedTriangles::CopyEdgeIndices(u16* destination) {
    if (!s_EdgeIndices.empty())
        std::memcpy(destination, s_EdgeIndices.data(), s_EdgeIndices.size() * 2);
}

void CPlugVisualIndexedTriangles::GetNeighbourVertices(u32 v, CFastBuffer<u16>& out) {
    out.m_Count = 0;
    u32 count = 0;
    const u16* indices = Indices(&count);
    std::unordered_set<u16> listed;
    auto add = [&](u16 w) {
        if (listed.insert(w).second)
            out.Add(w);
    };
    for (u32 t = 0; t + 3 <= count; t += 3) {
        const u16 a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a == v) {
            add(b);
            add(c);
        } else if (b == v) {
            add(a);
            add(c);
        } else if (c == v) {
            add(a);
            add(b);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Strips

u32 CPlugVisualIndexedStrip::GetIndexCount(const u16** data) {
    if (data)
        *data = nullptr;
    u32 count = 0;
    const u16* strip = Indices(&count);
    return strip ? 3 * PlugExpandStrip(strip, count, nullptr) : 0;
}

void CPlugVisualIndexedStrip::CopyIndices(u16* destination) {
    u32 count = 0;
    if (const u16* strip = Indices(&count))
        PlugExpandStrip(strip, count, destination);
}

void CPlugVisualIndexedStrip::FlipFaces() {
    RaisePending(s_PendingLayoutBit);
    if (IsIndexationStatic())
        RaisePending(s_PendingIndicesBit);
}

void CPlugVisualIndexedStrip::RefreshTriangleCount() {
    m_TriangleCount = GetIndexCount(nullptr) / 3;
}

void CPlugVisualIndexedStrip::OnAfterLoad() {
    CPlug::OnAfterLoad();
    RefreshTriangleCount();
}

// ---------------------------------------------------------------------------------------------
// Stripping a visual

CPlugVisual* CPlugVisual::Stripify(bool makeStrips, u32 cacheSize) {
    if (GetVisualKind() > 11)
        return nullptr;
    const u16* direct = nullptr;
    const u32 n = GetIndexCount(&direct);
    if (n == 0)
        return nullptr;
    std::vector<StripGroup> groups;
    {
        std::vector<u16> copy(n);
        CopyIndices(copy.data());
        Stripifier::SetListOutputOnly(makeStrips ? 0 : 1);
        Stripifier::SetVertexCacheSize(i32(std::min<u32>(cacheSize, INT_MAX)));
        try {
            groups = Stripifier::BuildStripGroups(copy);
        } catch (...) {
            return nullptr;
        }
    }
    std::vector<StripGroup> renumbered;
    std::vector<u16> remap;
    if (!Stripifier::RenumberVertices(groups, GetVertexCount(), renumbered, remap))
        return nullptr;
    groups.clear();
    CPlugVisualIndexed* visual = nullptr;
    if (makeStrips)
        visual = new CPlugVisualIndexedStrip;
    else
        visual = new CPlugVisualIndexedTriangles;
    // With the minimum strip length at 0 the stripifier leaves no faces over, so group 0 holds
    // every triangle; a later option that left some would need the other groups too.
    if (!renumbered.empty())
        visual->GetIndexBuffer()->SetIndices(renumbered[0].Indices.data(),
                                             renumbered[0].IndexCount());
    visual->CopyVertexAttributesFrom(this, remap.data());
    if (makeStrips)
        static_cast<CPlugVisualIndexedStrip*>(visual)->RefreshTriangleCount();
    return visual;
}
