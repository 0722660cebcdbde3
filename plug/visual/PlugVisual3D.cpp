/*
 * Implements the 3D visual. It owns an aligned, zero-filled block of 3D vertex records, grown by
 * the engine's array rule, and optional U and V tangent lists kept at one entry per record. It
 * also holds a blend-shape nod that is told which visual holds it. Vertex queries take the first
 * vertex stream when there is one and fall back on the own records. On these sit the transforms,
 * the box, normals, the ray test, tangent frames and the two face-cull cones; the cones come from
 * the triangle planes and the most opposed pair of their normals. Index lists that are not given
 * directly pass through one shared scratch list, so these operations run on one thread.
 */
#include "plug/visual/PlugVisual3D.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/base/ClassicString.h"
#include "core/math/GmQuery.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/visual/PlugBlendShapes.h"
#include "plug/visual/PlugChunkRead.h"
#include "plug/visual/PlugVecMath.h"
#include "plug/visual/PlugVertexReorderPlan.h"
#include "plug/visual/PlugVertexStream.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

// Vertex and tangent blocks are copied as raw bytes in host order, so only little-endian hosts are
// built.
static_assert(std::endian::native == std::endian::little, "raw blocks are copied as bytes");

using namespace plug_math;

namespace {

// The member ids run on from the class id in the same order as the member table below.
enum EMember : u32 {
    mUseTgtU = 0x0902C000,
    mUseTgtV,
    mBlendShapes,
    mNegNormals,
    mComputeFaceCull,
    mComputeOccBox,
};

// The class name that the refusals and count checks report.
constexpr const char* kClassName = "CPlugVisual3D";
// Normals and interpolated normals are normalised above this squared length.
constexpr f32 kNormalizeSq = 1e-10f;

// The index list of a visual that cannot give its own (strips) is copied here: one list for all
// visuals, so ray tests and normal computations run on one thread only.
std::vector<u16> s_IndexScratch;

// The visual's indices, direct or through the scratch list.
const u16* Indices(CPlugVisual& visual, u32* count) {
    // The visual may answer with a direct pointer, and then no copy is made. With a count of 0 the
    // answer is whatever direct pointer was given, possibly null.
    const u16* direct = nullptr;
    *count = visual.GetIndexCount(&direct);
    if (*count == 0 || direct)
        return direct;
    // The copy stays valid only until the next call that goes through the scratch list.
    s_IndexScratch.resize(*count);
    visual.CopyIndices(s_IndexScratch.data());
    return s_IndexScratch.data();
}

// memcpy reads the u32 from an untyped pointer without any alignment or aliasing requirement.
u32 ReadU32(const void* value) {
    u32 v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// A new list of n entries: entry i is from[table(i)] when that is inside from, else zero.
template <class T, class Source>
std::vector<T> Gather(const std::vector<T>& from, u32 n, Source source) {
    // Example: from has 3 entries and n is 2; source(0) = 2 and source(1) = 5 give {from[2], T()}.
    std::vector<T> to(n);
    for (u32 i = 0; i < n; ++i)
        if (const u32 s = source(i); s < from.size())
            to[i] = from[s];
    return to;
}

} // namespace

// Frees a block allocated by PlugAllocateVertices, with the same alignment. As with any standard
// delete, a null block does nothing.
void PlugVertexArrayFree::operator()(SPlugVertex3D* block) const {
    ::operator delete(block, std::align_val_t(alignof(SPlugVertex3D)));
}

PlugVertexArray PlugAllocateVertices(u32 n) {
    // Requests above 2^31 bytes throw before anything is allocated.
    if (u64(n) * sizeof(SPlugVertex3D) > (u64(1) << 31))
        throw std::bad_alloc();
    // A request for 0 records still allocates room for one, so the result is never null; the
    // memset then clears n records, which is none.
    void* raw = ::operator new(size_t(n ? n : 1) * sizeof(SPlugVertex3D),
                               std::align_val_t(alignof(SPlugVertex3D)));
    std::memset(raw, 0, size_t(n) * sizeof(SPlugVertex3D));
    return PlugVertexArray(static_cast<SPlugVertex3D*>(raw));
}

// UseTgtU and UseTgtV are answered by GetParamVirtual and SetParamVirtual below, and BlendShapes
// is the field itself. Of the three actions, NegNormals and ComputeOccBox both call Nothing; only
// ComputeFaceCull does work.
#define CPLUGVISUAL3D_MEMBERS(X)                                                                   \
    X(Bool, 0x0902C000, "UseTgtU", MW_VIRTUAL(""), "V.TangentU", 0x33, 0x380)                      \
    X(Bool, 0x0902C001, "UseTgtV", MW_VIRTUAL(""), "V.TangentV", 0x33, 0x380)                      \
    X(Class, 0x0902C002, "BlendShapes", MW_FIELD(m_BlendShapes), "BlendShapes", 0x01, 0x3FA0,      \
      &CPlugBlendShapes::s_ClassInfo, 1)                                                           \
    X(Action, 0x0902C003, "NegNormals", MW_VIRTUAL(""), "NegNormals", 0x02, 0x380,                 \
      MwThunk<&CPlugVisual3D::Nothing>::Call)                                                      \
    X(Action, 0x0902C004, "ComputeFaceCull", MW_VIRTUAL(""), "ComputeFaceCull", 0x02, 0x380,       \
      MwThunk<&CPlugVisual3D::RunComputeFaceCull>::Call)                                           \
    X(Action, 0x0902C005, "ComputeOccBox", MW_VIRTUAL(""), "ComputeOccBox", 0x02, 0x380,           \
      MwThunk<&CPlugVisual3D::Nothing>::Call)
// Four chunks are registered; ArchiveChunk treats 0x0902C000 as carrying no data.
#define CPLUGVISUAL3D_CHUNKS(X)                                                                    \
    X(0x0902C000, 1)                                                                               \
    X(0x0902C001, 1)                                                                               \
    X(0x0902C002, 3)                                                                               \
    X(0x0902C003, 3)

MW_DEFINE_CLASS(CPlugVisual3D, nullptr, CPLUGVISUAL3D_MEMBERS, CPLUGVISUAL3D_CHUNKS);

// ---------------------------------------------------------------------------------------------
// Life

CPlugVisual3D::CPlugVisual3D(const CPlugVisual3D& source) : CPlugVisual(source) {
    // A source without a block leaves the copy with none. The capacity is at least the count, so
    // the block always holds the copied records, and the spare ones stay zero from the allocation.
    if (!source.m_Vertices.m_Data)
        return;
    const u32 capacity = std::max(source.m_Vertices.m_Capacity, source.m_Vertices.m_Count);
    m_Vertices.m_Data = PlugAllocateVertices(capacity).release();
    m_Vertices.m_Capacity = capacity;
    m_Vertices.m_Count = source.m_Vertices.m_Count;
    std::memcpy(m_Vertices.m_Data, source.m_Vertices.m_Data,
                size_t(m_Vertices.m_Count) * sizeof(SPlugVertex3D));
}

CPlugVisual3D::~CPlugVisual3D() {
    // Detaching the blend shapes first clears their back pointer, when it still names this visual,
    // before the visual goes away.
    SetBlendShapes(nullptr);
    FreeOwnVertices();
}

void CPlugVisual3D::FreeOwnVertices() {
    // The block is freed and the buffer is reset to empty, so a later free or resize sees no
    // block.
    PlugVertexArrayFree()(m_Vertices.m_Data);
    m_Vertices = SPlugVertexBuffer();
}

void CPlugVisual3D::ResizeOwnVertices(u32 n) {
    SPlugVertexBuffer& own = m_Vertices;
    // Shrinking keeps the block and its capacity and only lowers the count.
    if (n > own.m_Capacity) {
        // The engine's array rule: the request, or one and a half times the capacity when more.
        u32 capacity = n;
        // Example: capacity 10 and n = 13 give 13 - 10 = 3 <= 5, so the capacity becomes 15. With
        // n = 30, 20 > 5, so the capacity becomes exactly 30.
        if (n - own.m_Capacity <= own.m_Capacity / 2)
            capacity = own.m_Capacity + own.m_Capacity / 2;
        PlugVertexArray block = PlugAllocateVertices(capacity);
        if (own.m_Count)
            std::memcpy(block.get(), own.m_Data, size_t(own.m_Count) * sizeof(SPlugVertex3D));
        PlugVertexArrayFree()(own.m_Data);
        own.m_Data = block.release();
        own.m_Capacity = capacity;
    } else if (n > own.m_Count) {
        std::memset(static_cast<void*>(own.m_Data + own.m_Count), 0,
                    size_t(n - own.m_Count) * sizeof(SPlugVertex3D));
    }
    own.m_Count = n;
}

void CPlugVisual3D::SetBlendShapes(CPlugBlendShapes* blendShapes) {
    auto* old = static_cast<CPlugBlendShapes*>(m_BlendShapes.Get());
    // The old nod's back pointer is cleared only when it is being replaced and still names this
    // visual; setting the same nod again keeps it.
    if (old && old != blendShapes && old->m_Visual == this)
        old->m_Visual = nullptr;
    if (blendShapes)
        blendShapes->m_Visual = this;
    m_BlendShapes.Set(blendShapes);
}

CPlugBlendShapes* CPlugVisual3D::GetBlendShapes() const {
    return static_cast<CPlugBlendShapes*>(m_BlendShapes.Get());
}

// ---------------------------------------------------------------------------------------------
// Vertices

u32 CPlugVisual3D::GetVertexCount() {
    // With streams, the first stream's count is the visual's count, whatever the own block holds.
    return GetVertexStreamCount() ? GetVertexStream(0)->GetVertexCount() : m_Vertices.m_Count;
}

// Always the own records, even when the visual has streams.
void CPlugVisual3D::GetVertices3D(i32* format, u32* count, const SPlugVertex3D** data) {
    *format = -1;
    *count = m_Vertices.m_Count;
    *data = m_Vertices.m_Data;
}

// With streams, the base's interleaved buffer is used when it gives one; otherwise the own buffer
// is returned, so the answer is never null.
SPlugVertexBuffer* CPlugVisual3D::GetInterleavedVertices(bool position, bool normal, bool colour) {
    if (GetVertexStreamCount())
        if (SPlugVertexBuffer* buffer =
                CPlugVisual::GetInterleavedVertices(position, normal, colour))
            return buffer;
    return &m_Vertices;
}

u32 CPlugVisual3D::CopyVertices(SPlugVertex3D* destination) {
    // Copies only the own records; destination must hold m_Vertices.m_Count of them.
    if (m_Vertices.m_Count)
        std::memcpy(destination, m_Vertices.m_Data,
                    size_t(m_Vertices.m_Count) * sizeof(SPlugVertex3D));
    return m_Vertices.m_Count;
}

bool CPlugVisual3D::HasGeometry() {
    return m_Vertices.m_Count != 0 || CPlugVisual::HasGeometry();
}

void CPlugVisual3D::SetVertices(u32 count, PlugVertexArray vertices) {
    // The old block is freed even when the new one is null, which leaves the visual with no
    // records. The caller hands over ownership and must give a block of at least count records;
    // the capacity is set to count.
    FreeOwnVertices();
    if (!vertices)
        return;
    m_Vertices.m_Data = vertices.release();
    m_Vertices.m_Count = count;
    m_Vertices.m_Capacity = count;
}

PlugVertexArray CPlugVisual3D::DetachGeometry() {
    // The caller gets the block and its ownership, and the visual is left with no records. The
    // tangent lists are not touched.
    PlugVertexArray block(m_Vertices.m_Data);
    m_Vertices = SPlugVertexBuffer();
    return block;
}

void CPlugVisual3D::SetVertexCount(u32 n) {
    // An unchanged count returns before the base, so the per-vertex data is not touched.
    if (n == GetVertexCount())
        return;
    CPlugVisual::SetVertexCount(n);
    // With streams, only the base's per-vertex data is resized; the own records and tangents stay
    // as they were.
    if (GetVertexStreamCount())
        return;
    ResizeOwnVertices(n);
    // Only tangent lists that exist are resized, and new entries are zero.
    for (std::vector<Vec3>* tangents : {&m_TangentU, &m_TangentV})
        if (!tangents->empty())
            tangents->resize(n);
}

// The base copies its per-vertex data first. The records are then taken only from another 3D
// visual: source record j goes to remap[j] when that lies inside the new block of the source's own
// count, and targets no one maps to stay zero. Example: count 3 with remap {2, 0, 1} sends record
// 0 to 2, 1 to 0 and 2 to 1.
void CPlugVisual3D::CopyVertexAttributesFrom(CPlugVisual* source, const u16* remap) {
    if (!source || source == this)
        return;
    CPlugVisual::CopyVertexAttributesFrom(source, remap);
    if (!source->IsKindOf(s_ClassId))
        return;
    const auto& from = static_cast<const CPlugVisual3D&>(*source);
    const u32 count = from.m_Vertices.m_Count;
    // The remap has one entry per vertex of the source.
    const u32 mapped = remap ? std::min(count, source->GetVertexCount()) : count;
    auto target = [&](u32 j) -> u32 { return remap ? remap[j] : j; };
    PlugVertexArray block = PlugAllocateVertices(count);
    for (u32 j = 0; j < mapped; ++j)
        if (const u32 to = target(j); to < count)
            block[to] = from.m_Vertices.m_Data[j];
    SetVertices(count, std::move(block));
    auto copyTangents = [&](const std::vector<Vec3>& in, std::vector<Vec3>& out) {
        out.assign(in.size(), Vec3());
        // Each tangent list gets the source list's size. With a remap, only entries the remap
        // covers are read, and targets past the list are dropped.
        const u32 have = std::min(u32(in.size()), remap ? source->GetVertexCount() : ~0u);
        for (u32 j = 0; j < have; ++j)
            if (const u32 to = target(j); to < out.size())
                out[to] = in[j];
    };
    copyTangents(from.m_TangentU, m_TangentU);
    copyTangents(from.m_TangentV, m_TangentV);
}

void CPlugVisual3D::ReorderVertices(u32 n, const PlugVertexReorder* table) {
    // The plan decides whether the records can move inside their blocks; ReorderVerticesByPlan
    // applies it.
    ReorderVerticesByPlan(n, table, PlugPlanVertexReorder(n, table));
}

void CPlugVisual3D::ReorderVerticesByPlan(u32 n, const PlugVertexReorder* table,
                                          const PlugVertexReorderPlan& plan) {
    // The base reorders its per-vertex data first, with the same table.
    CPlugVisual::ReorderVertices(n, table);
    // The own records move inside their block when the table allows it (the count and capacity
    // still become n, as with a new block; the records past n stay allocated until the block is
    // next replaced); otherwise a new block is gathered.
    SPlugVertexBuffer& own = m_Vertices;
    if (plan.m_InPlace && own.m_Data && own.m_Count >= n) {
        PlugReorderInPlace(own.m_Data, own.m_Count, n, table, plan);
        own.m_Count = own.m_Capacity = n;
    } else {
        // Sources past the own count give zero records in the new block.
        PlugVertexArray block = PlugAllocateVertices(n);
        for (u32 i = 0; i < n; ++i)
            if (table[i].m_Source < own.m_Count)
                block[i] = own.m_Data[table[i].m_Source];
        SetVertices(n, std::move(block));
    }
    auto source = [&](u32 i) { return table[i].m_Source; };
    // Tangent lists that exist follow the same table. Each is moved in place when the plan allows
    // and the list is long enough; otherwise Gather gives zero for sources past the list.
    for (std::vector<Vec3>* tangents : {&m_TangentU, &m_TangentV}) {
        if (tangents->empty())
            continue;
        if (plan.m_InPlace && tangents->size() >= n) {
            PlugReorderInPlace(tangents->data(), u32(tangents->size()), n, table, plan);
            tangents->resize(n);
        } else {
            *tangents = Gather(*tangents, n, source);
        }
    }
}

namespace {

// Moves each marked record from `first` on down to its new index.
template <class Record>
void CompactMarked(Record* block, u32 first, u32 named, const u8* used, const u16* newIndex) {
    // CompactVertices gives newIndex[k] <= k, and the walk goes up, so a record is only ever
    // written to a slot the walk has already read.
    for (u32 k = first; k < named; ++k)
        if (used[k])
            block[newIndex[k]] = block[k];
}

// The same walk over raw elements of `bytes` each, for texture-coordinate sets and skin entries.
void CompactMarked(u8* block, u32 bytes, u32 first, u32 named, const u8* used,
                   const u16* newIndex) {
    for (u32 k = first; k < named; ++k)
        if (used[k])
            std::memcpy(block + size_t(newIndex[k]) * bytes, block + size_t(k) * bytes, bytes);
}

} // namespace

// Keeps vertex k when used[k] is not zero and returns how many are kept. newIndex receives the new
// index of each of the named vertices. An unused vertex gets the index the next kept one will
// take. Example: used {1, 0, 1, 1} gives first 1, newIndex {0, 1, 1, 2} and 3 kept. used and
// newIndex must have named entries.
u32 CPlugVisual3D::CompactVertices(u32 named, const u8* used, u16* newIndex) {
    const u32 vertices = GetVertexCount();
    // The records before the first unused vertex stay where they are.
    const void* hole = std::memchr(used, 0, named);
    // With no zero in used, first is named and nothing moves.
    const u32 first = hole ? u32(static_cast<const u8*>(hole) - used) : named;
    for (u32 k = 0; k < first; ++k)
        newIndex[k] = u16(k);
    // When every block holds the named records, each one is compacted where it lies, the own
    // records in the walk that numbers the vertices. Otherwise the reorder by the compaction's
    // table gathers the blocks that are short (a source past a block gives a zero record).
    SPlugVertexBuffer& own = m_Vertices;
    // Every block that exists must hold the named records for the in-place walk; one short block
    // sends everything through the reorder.
    bool fits = own.m_Data && own.m_Count >= named;
    for (const TexCoordSet& set : m_TexCoordSets)
        fits &= set.m_Data && set.m_Count >= named;
    // The skin counts only when there is an index count and a record.
    const bool skin = GetSkinIndexCount() > 0 && m_Skin;
    if (skin)
        fits &= m_Skin->m_Data && m_Skin->m_Count >= named;
    for (const std::vector<Vec3>* tangents : {&m_TangentU, &m_TangentV})
        fits &= tangents->empty() || tangents->size() >= named;

    u32 usedCount = first;
    if (!fits) {
        // Entries of the table past the kept count are never read by the reorder.
        std::vector<PlugVertexReorder> table(named);
        for (u32 k = 0; k < first; ++k)
            table[k].m_Source = k;
        for (u32 k = first; k < named; ++k) {
            newIndex[k] = u16(usedCount);
            if (used[k])
                table[usedCount++].m_Source = k;
        }
        // Even when the count is unchanged and nothing is reordered, newIndex has been filled.
        if (usedCount != vertices)
            CPlugVisual3D::ReorderVertices(usedCount, table.data());
        return usedCount;
    }
    SPlugVertex3D* records = own.m_Data;
    for (u32 k = first; k < named; ++k) {
        newIndex[k] = u16(usedCount);
        if (used[k])
            records[usedCount++] = records[k];
    }
    // A kept count equal to the vertex count returns here, leaving the other blocks and the
    // pending bits as they are.
    if (usedCount == vertices)
        return usedCount;
    // The capacity is set to the kept count while the block keeps its size.
    own.m_Count = own.m_Capacity = usedCount;
    for (std::vector<Vec3>* tangents : {&m_TangentU, &m_TangentV}) {
        if (tangents->empty())
            continue;
        CompactMarked(tangents->data(), first, named, used, newIndex);
        tangents->resize(usedCount);
    }
    for (TexCoordSet& set : m_TexCoordSets) {
        CompactMarked(set.m_Data.get(), set.ElementBytes(), first, named, used, newIndex);
        set.m_Count = usedCount;
    }
    if (skin) {
        CompactMarked(m_Skin->m_Data.get(), m_Skin->m_EntryBytes, first, named, used, newIndex);
        m_Skin->m_Count = usedCount;
    }
    // The layout always changes here; the index bit is raised only for static indexation.
    RaisePending(s_PendingLayoutBit);
    if (IsIndexationStatic())
        RaisePending(s_PendingIndicesBit);
    return usedCount;
}

// Weights are c = 1 - a - b on i0, a on i1 and b on i2; for example, a = b = 0.25 gives c = 0.5.
// An index past the own count leaves *out untouched, and fields other than position, normal and
// colour are never written.
void CPlugVisual3D::InterpolateVertex(SPlugVertex3D* out, f32 a, f32 b, u32 i0, u32 i1,
                                      u32 i2) const {
    const u32 count = m_Vertices.m_Count;
    if (i0 >= count || i1 >= count || i2 >= count)
        return;
    const SPlugVertex3D& v0 = m_Vertices.m_Data[i0];
    const SPlugVertex3D& v1 = m_Vertices.m_Data[i1];
    const SPlugVertex3D& v2 = m_Vertices.m_Data[i2];
    const f32 c = 1.0f - a - b;
    auto mix = [&](const Vec3& p0, const Vec3& p1, const Vec3& p2) {
        return Add(Add(Scale(p0, c), Scale(p1, a)), Scale(p2, b));
    };
    out->m_Position = mix(v0.m_Position, v1.m_Position, v2.m_Position);
    out->m_Normal = NormalizeAbove(mix(v0.m_Normal, v1.m_Normal, v2.m_Normal), kNormalizeSq);
    for (u32 k = 0; k < 4; ++k)
        out->m_Color[k] = c * v0.m_Color[k] + a * v1.m_Color[k] + b * v2.m_Color[k];
}

void CPlugVisual3D::NegateNormalsWithFaces() {
    // Negates the own normals and the blend shapes' normals; no pending bit is raised here.
    for (u32 i = 0; i < m_Vertices.m_Count; ++i)
        m_Vertices.m_Data[i].m_Normal = Neg(m_Vertices.m_Data[i].m_Normal);
    if (CPlugBlendShapes* blend = GetBlendShapes())
        blend->NegateNormals();
}

// ---------------------------------------------------------------------------------------------
// Transforms, box, normals, ray

void CPlugVisual3D::TransformRigid(const Iso4& iso) {
    // The rigid case moves positions by the whole isometry but turns normals by its rotation
    // alone, so their length is kept without normalising.
    for (u32 i = 0; i < m_Vertices.m_Count; ++i) {
        SPlugVertex3D& v = m_Vertices.m_Data[i];
        v.m_Position.SetTransformByIso4(v.m_Position, iso);
        v.m_Normal = gm_detail::Apply(iso.R, v.m_Normal);
    }
    if (CPlugBlendShapes* blend = GetBlendShapes())
        blend->TransformRigid(iso);
    // The layout bit is raised whatever the flags.
    RaisePending(s_PendingLayoutBit);
}

void CPlugVisual3D::TransformAffine(const Iso4& m) {
    // The base transforms its own data first.
    CPlugVisual::TransformAffine(m);
    // A mirroring part reverses the winding. The faces are flipped and the normals negated before
    // the normal matrix is applied, so the normals keep pointing to the same side of the faces.
    if (m.R.IsMirror()) {
        FlipFaces();
        for (u32 i = 0; i < m_Vertices.m_Count; ++i)
            m_Vertices.m_Data[i].m_Normal = Neg(m_Vertices.m_Data[i].m_Normal);
    }
    const Mat3 normalMatrix = NormalMatrix(m.R);
    for (u32 i = 0; i < m_Vertices.m_Count; ++i) {
        SPlugVertex3D& v = m_Vertices.m_Data[i];
        v.m_Position.SetTransformByIso4(v.m_Position, m);
        // After a general linear part, normals lose their unit length, so they are normalised
        // again.
        v.m_Normal = NormalizeAbove(gm_detail::Apply(normalMatrix, v.m_Normal), kNormalizeSq);
    }
    if (CPlugBlendShapes* blend = GetBlendShapes())
        blend->TransformAffine(m);
    RaisePending(s_PendingLayoutBit);
}

void CPlugVisual3D::ComputeBBox() {
    // The positions come from the first stream when there is one. With no records the box is left
    // as it was, unlike the 2D reset.
    const SPlugVertexBuffer* buffer = GetInterleavedVertices(true, false, false);
    if (!buffer || buffer->m_Count == 0 || !buffer->m_Data)
        return;
    Vec3 lo = buffer->m_Data[0].m_Position, hi = lo;
    for (u32 i = 1; i < buffer->m_Count; ++i) {
        const Vec3& p = buffer->m_Data[i].m_Position;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    m_BBoxCenter = Scale(Add(lo, hi), 0.5f);
    m_BBoxHalfDiag = Scale(Sub(hi, lo), 0.5f);
}

// Works on the own records only. Each vertex gets the sum of the unit normals of its valid
// triangles, so every triangle weighs the same whatever its area, and the sum is then normalised.
void CPlugVisual3D::ComputeNormals() {
    const u32 count = m_Vertices.m_Count;
    SPlugVertex3D* vertices = m_Vertices.m_Data;
    for (u32 i = 0; i < count; ++i)
        vertices[i].m_Normal = Vec3();
    u32 indexCount = 0;
    const u16* indices = Indices(*this, &indexCount);
    for (u32 t = 0; t + 3 <= indexCount; t += 3) {
        const u32 i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (i0 >= count || i1 >= count || i2 >= count)
            continue;
        const Vec3& p0 = vertices[i0].m_Position;
        const Vec3 n = Cross(Sub(vertices[i1].m_Position, p0), Sub(vertices[i2].m_Position, p0));
        // The negated test also drops triangles whose normal is NaN.
        if (!(Dot(n, n) > kNormalizeSq))
            continue;
        const Vec3 unit = NormalizeAbove(n, kNormalizeSq);
        for (const u32 i : {i0, i1, i2})
            vertices[i].m_Normal = Add(vertices[i].m_Normal, unit);
    }
    for (u32 i = 0; i < count; ++i)
        vertices[i].m_Normal = NormalizeAbove(vertices[i].m_Normal, kNormalizeSq);
    RaisePending(s_PendingLayoutBit);
}

// Positions come from the interleaved buffer, so the first stream when there is one. Unlike the 2D
// test, *normal is written only for the nearest hit: it is the face normal, turned to face against
// the ray.
bool CPlugVisual3D::RayTest(const Vec3& origin, const Vec3& direction, bool oneSided,
                            f32 minDistance, f32* best, Vec3* normal, SPlugRayHit* hit,
                            const Vec4*) {
    const SPlugVertexBuffer* buffer = GetInterleavedVertices(true, false, false);
    u32 indexCount = 0;
    const u16* indices = Indices(*this, &indexCount);
    if (indexCount == 0)
        return false;
    // With no buffer or no data the count is 0, and every triangle is skipped.
    const u32 count = buffer && buffer->m_Data ? buffer->m_Count : 0;
    const SPlugVertex3D* vertices = count ? buffer->m_Data : nullptr;
    f32 nearest = FLT_MAX;
    bool found = false;
    for (u32 t = 0; t + 3 <= indexCount; t += 3) {
        const u32 i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (i0 >= count || i1 >= count || i2 >= count)
            continue;
        const Vec3& p0 = vertices[i0].m_Position;
        const Vec3& p1 = vertices[i1].m_Position;
        const Vec3& p2 = vertices[i2].m_Position;
        f32 u = 0.0f, v = 0.0f, distance = 0.0f;
        const bool crossed =
            oneSided ? GmIntersectRayTriangleFront(origin, direction, p0, p1, p2, u, v, distance)
                     : GmIntersectRayTriangle(origin, direction, p0, p1, p2, u, v, distance);
        if (!crossed || !(minDistance < distance && distance < nearest))
            continue;
        nearest = distance;
        found = true;
        if (hit)
            *hit = {t / 3, {u16(i0), u16(i1), u16(i2)}, u, v};
        if (normal) {
            const Vec3 n = Cross(Sub(p1, p0), Sub(p2, p0));
            Vec3 unit =
                Dot(n, n) > kNormalizeSq ? NormalizeAbove(n, kNormalizeSq) : Vec3{0.0f, 1.0f, 0.0f};
            if (Dot(unit, direction) > 0.0f)
                unit = Neg(unit);
            *normal = unit;
        }
    }
    *best = nearest;
    return found;
}

// ---------------------------------------------------------------------------------------------
// Tangent frames

namespace {

// Sums below this size in every component leave a vertex without tangents.
constexpr f32 kTangentSumMin = 0.00001f;

// One vertex of the range being processed: the summed frames of its triangles and the sides of
// the texture mapping they were seen from (bit 0 side 1, bit 1 side 2).
struct TangentAccumulator {
    Vec3 m_U;
    Vec3 m_V;
    u32 m_Side = 0;
};

// A vertex span and an index span. The indices of a range are relative to its first vertex.
struct TangentRange {
    u32 m_FirstVertex = 0;
    u32 m_VertexCount = 0;
    u32 m_FirstIndex = 0;
    u32 m_IndexCount = 0;
};

struct TangentCounts {
    u32 m_Failed = 0;
    u32 m_Mirrored = 0;
};

// The ranges the sub-visual records give, or one range over everything. A record whose first
// vertex lies before the previous kept record's or past the vertex count, or whose index span
// runs past the index count, is dropped; a kept range ends where the next kept one begins.
std::vector<TangentRange> TangentRanges(const std::vector<PlugSubVisual>& records, u32 vertexCount,
                                        u32 indexCount) {
    // Example: records {vertex 0, index 0, 6 indices} and {vertex 4, index 6, 3 indices} over 10
    // vertices give ranges [0, 4) and [4, 10).
    std::vector<TangentRange> ranges;
    if (records.empty()) {
        ranges.push_back({0, vertexCount, 0, indexCount});
        return ranges;
    }
    for (const PlugSubVisual& record : records) {
        // The u64 sum keeps a large first index plus count from wrapping round below the index
        // count.
        if (record.m_FirstVertex > vertexCount ||
            u64(record.m_FirstIndex) + record.m_IndexCount > indexCount)
            continue;
        if (!ranges.empty() && record.m_FirstVertex < ranges.back().m_FirstVertex)
            continue;
        ranges.push_back({record.m_FirstVertex, 0, record.m_FirstIndex, record.m_IndexCount});
    }
    for (size_t r = 0; r < ranges.size(); ++r) {
        const u32 end = r + 1 < ranges.size() ? ranges[r + 1].m_FirstVertex : vertexCount;
        ranges[r].m_VertexCount = end - ranges[r].m_FirstVertex;
    }
    return ranges;
}

} // namespace

// The frames of one range. The texture coordinates are the first two floats of each element,
// `stride` bytes apart; triangles with an index outside the range or past the set are skipped.
static TangentCounts ComputeRangeTangents(SPlugVertex3D* vertices, const u8* texCoords,
                                          u32 texCoordCount, u32 stride, const TangentRange& range,
                                          const u16* indices, bool recomputeNormals, Vec3* outU,
                                          Vec3* outV) {
    // Both sums of every vertex start at zero, and each vertex is a range-local index k.
    const u32 f = range.m_FirstVertex, n = range.m_VertexCount;
    std::vector<TangentAccumulator> sums(n);
    const auto uv = [&](u32 vertex) {
        Vec2 value;
        std::memcpy(&value, texCoords + size_t(vertex) * stride, sizeof value);
        return value;
    };
    const u32 end = range.m_FirstIndex + range.m_IndexCount;
    for (u32 t = range.m_FirstIndex; t + 3 <= end; t += 3) {
        const u32 r[3] = {indices[t], indices[t + 1], indices[t + 2]};
        // The indices are range-local, so r < n keeps each corner inside the range, and f + r is
        // checked against the texture-coordinate count.
        if (r[0] >= n || r[1] >= n || r[2] >= n || f + r[0] >= texCoordCount ||
            f + r[1] >= texCoordCount || f + r[2] >= texCoordCount)
            continue;
        SPlugVertex3D& a = vertices[f + r[0]];
        SPlugVertex3D& b = vertices[f + r[1]];
        SPlugVertex3D& c = vertices[f + r[2]];
        const Vec2 ta = uv(f + r[0]), tb = uv(f + r[1]), tc = uv(f + r[2]);
        const u32 side =
            (tb.x - ta.x) * (tc.y - ta.y) - (tb.y - ta.y) * (tc.x - ta.x) >= 0.0f ? 2 : 1;
        if (recomputeNormals) {
            const Vec3 normal =
                Cross(Sub(b.m_Position, a.m_Position), Sub(c.m_Position, a.m_Position));
            if (Dot(normal, normal) > kNormalizeSq) {
                const Vec3 unit = NormalizeAbove(normal, kNormalizeSq);
                // The unit face normal is added onto each corner's existing normal.
                a.m_Normal = Add(a.m_Normal, unit);
                b.m_Normal = Add(b.m_Normal, unit);
                c.m_Normal = Add(c.m_Normal, unit);
            }
        }
        GmTriangleTangents frame;
        frame.positions[0] = &a.m_Position;
        frame.positions[1] = &b.m_Position;
        frame.positions[2] = &c.m_Position;
        frame.texCoords[0] = &ta;
        frame.texCoords[1] = &tb;
        frame.texCoords[2] = &tc;
        // Triangles whose tangent frame the geometry core cannot compute add nothing.
        if (GmComputeTriangleTangents(frame) == 0)
            continue;
        for (const u32 k : r) {
            TangentAccumulator& sum = sums[k];
            sum.m_U = Add(sum.m_U, frame.tangentU);
            sum.m_V = Add(sum.m_V, frame.tangentV);
            sum.m_Side |= side;
        }
    }
    TangentCounts counts;
    for (u32 k = 0; k < n; ++k) {
        const TangentAccumulator& sum = sums[k];
        SPlugVertex3D& vertex = vertices[f + k];
        if (recomputeNormals)
            vertex.m_Normal = NormalizeAbove(vertex.m_Normal, kNormalizeSq);
        const auto small = [](const Vec3& v) {
            return std::fabs(v.x) < kTangentSumMin && std::fabs(v.y) < kTangentSumMin &&
                   std::fabs(v.z) < kTangentSumMin;
        };
        // A vertex whose two sums are both below the minimum counts as failed, and its tangents
        // keep their previous value.
        if (small(sum.m_U) && small(sum.m_V)) {
            ++counts.m_Failed;
            continue;
        }
        // A vertex seen from both sides of the mapping (bits 1 and 2) counts as mirrored.
        if (sum.m_Side == 3)
            ++counts.m_Mirrored;
        // With both lists wanted, each sum is normalised on its own, and a recomputed normal
        // becomes U x V.
        if (outU && outV) {
            const Vec3 u = NormalizeAbove(sum.m_U, kNormalizeSq);
            const Vec3 v = NormalizeAbove(sum.m_V, kNormalizeSq);
            outU[f + k] = u;
            outV[f + k] = v;
            if (recomputeNormals)
                vertex.m_Normal = NormalizeAbove(Cross(u, v), kNormalizeSq);
        } else if (outU || outV) {
            const Vec3 frame =
                outU ? Cross(sum.m_V, vertex.m_Normal) : Cross(vertex.m_Normal, sum.m_U);
            if (!(Dot(frame, frame) > kNormalizeSq))
                ++counts.m_Failed;
            (outU ? outU : outV)[f + k] = NormalizeAbove(frame, kNormalizeSq);
        }
    }
    return counts;
}

// Appends "[Plug] " + count x 100 / total + what to the log line when count is not 0.
static void AppendTangentShare(u32 count, u32 total, const char* what) {
    // Example: 5 out of 200 appends 2.5 and the text.
    if (count == 0)
        return;
    g_ClassicLogLine.Append("[Plug] ");
    g_ClassicLogLine.AppendFloat(f32(count) * 100.0f / f32(total));
    g_ClassicLogLine.Append(what);
}

bool CPlugVisual3D::ComputeTangents(u32 set, bool recomputeNormals, bool wantU, bool wantV) {
    // An out-of-range set clears both lists and answers false.
    if (set >= m_TexCoordSets.size()) {
        m_TangentU = {};
        m_TangentV = {};
        return false;
    }
    const u32 count = m_Vertices.m_Count;
    // New entries are zero, so a vertex without tangents stores (0, 0, 0).
    for (auto [tangents, wanted] : {std::pair{&m_TangentU, wantU}, std::pair{&m_TangentV, wantV}}) {
        if (wanted)
            tangents->resize(count);
        else
            *tangents = {};
    }
    u32 indexCount = 0;
    const u16* direct = Indices(*this, &indexCount);
    const std::vector<u16> indices(direct, direct + indexCount);
    const TexCoordSet& coords = m_TexCoordSets[set];
    TangentCounts total;
    // A set without data, or of an unknown format, computes nothing but still answers true and
    // writes the log.
    if (coords.m_Data && coords.ElementBytes() != 0)
        for (const TangentRange& range : TangentRanges(m_SubVisuals, count, indexCount)) {
            const TangentCounts counts = ComputeRangeTangents(
                m_Vertices.m_Data, coords.m_Data.get(), coords.m_Count, coords.ElementBytes(),
                range, indices.data(), recomputeNormals, wantU ? m_TangentU.data() : nullptr,
                wantV ? m_TangentV.data() : nullptr);
            total.m_Failed += counts.m_Failed;
            total.m_Mirrored += counts.m_Mirrored;
            // Raised once for each range.
            RaisePending(s_PendingLayoutBit);
        }
    // The shared log line is emptied first and written only when a share was appended.
    g_ClassicLogLine.SetLength(0);
    AppendTangentShare(total.m_Failed, count, "% of the tangents could not be computed\r\n");
    AppendTangentShare(total.m_Mirrored, count, "% of the tangents were mirrored\r\n");
    if (g_ClassicLogLine.GetLength() != 0)
        ClassicLogWriteLine();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Face-cull cones

namespace {

// Two normals equal to 0.00001 in every component.
bool NearlyEqual(const Vec3& a, const Vec3& b) {
    return std::fabs(a.x - b.x) < 0.00001f && std::fabs(a.y - b.y) < 0.00001f &&
           std::fabs(a.z - b.z) < 0.00001f;
}

// The axis class of a unit normal: its largest component's axis (x before y before z on ties),
// plus 3 when that component is negative.
u32 DirectionClass(const Vec3& n) {
    // Example: (0.6, -0.8, 0) has its largest component on y, and it is negative, so the class is
    // 4.
    const f32 ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax >= ay && ax >= az)
        return n.x < 0.0f ? 3 : 0;
    if (ay >= az)
        return n.y < 0.0f ? 4 : 1;
    return n.z < 0.0f ? 5 : 2;
}

// The search of PlugMostOpposedNormals. Comparing every pair is quadratic. Here equal normals
// are one entry (their dot products are equal, and the first plane of each stands for all: the
// first pair of two groups is made of their first planes), the entries go into a tree of boxes,
// and each entry is compared only with those of the boxes where the dot product can come down to
// the least found so far.
class COpposedSearch {
public:
    // Normals are merged by their exact bits, so +0 and -0 stay separate entries. Each entry keeps
    // the index of its first plane.
    explicit COpposedSearch(std::span<const GmPlane> planes) {
        std::unordered_map<Bits, u32, BitsHash> seen;
        for (u32 k = 0; k < u32(planes.size()); ++k) {
            const Vec3& n = planes[k].normal;
            // A NaN component makes every dot product NaN, never below the least.
            if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z))
                continue;
            const Bits bits{std::bit_cast<u32>(n.x), std::bit_cast<u32>(n.y),
                            std::bit_cast<u32>(n.z)};
            if (seen.try_emplace(bits, u32(m_Normals.size())).second)
                m_Normals.push_back({n, k});
        }
    }

    PlugOpposedNormals Run() {
        // With no entry, the result is the default record.
        if (m_Normals.empty())
            return m_Best;
        m_Items.resize(m_Normals.size());
        for (u32 k = 0; k < u32(m_Items.size()); ++k)
            m_Items[k] = k;
        // The root is node 0. No child can be node 0, so Left == 0 is free to mark a leaf.
        m_Nodes.resize(1);
        Build(0, 0, u32(m_Items.size()));
        // Two rounds of the farthest normal give a small least early, which prunes the rest.
        u32 from = 0;
        // The first round starts at entry 0 and finds its most opposed entry; the second round
        // starts from that entry.
        for (int round = 0; round < 2; ++round) {
            u32 farthest = from;
            f32 lowest = FLT_MAX;
            for (u32 k = 0; k < u32(m_Normals.size()); ++k) {
                const f32 d = Offer(from, k);
                if (d < lowest) {
                    lowest = d;
                    farthest = k;
                }
            }
            from = farthest;
        }
        std::vector<u32> stack;
        for (u32 g = 0; g < u32(m_Normals.size()); ++g) {
            const Vec3& n = m_Normals[g].Normal;
            stack.assign(1, 0);
            while (!stack.empty()) {
                const Node& node = m_Nodes[stack.back()];
                stack.pop_back();
                // A box is pruned when even its lower bound, with the margin, is above the least
                // found so far.
                if (LowerBound(n, node) > f64(m_Best.m_Least) + kMargin)
                    continue;
                if (node.Left == 0) {
                    for (u32 at = node.Begin; at < node.End; ++at)
                        Offer(g, m_Items[at]);
                    continue;
                }
                // The nearer box last, so that it is searched first.
                const bool leftFirst =
                    LowerBound(n, m_Nodes[node.Left]) <= LowerBound(n, m_Nodes[node.Left + 1]);
                stack.push_back(leftFirst ? node.Left + 1 : node.Left);
                stack.push_back(leftFirst ? node.Left : node.Left + 1);
            }
        }
        return m_Best;
    }

private:
    // A float dot product of unit vectors is within 2e-7 of the exact one: a box whose exact
    // lower bound is further than this above the least holds no pair that reaches it.
    static constexpr f64 kMargin = 1e-6;
    static constexpr u32 kLeafSize = 8;

    struct Bits {
        u32 X, Y, Z;
        bool operator==(const Bits&) const = default;
    };
    struct BitsHash {
        size_t operator()(const Bits& b) const {
            return size_t(((u64(b.X) * 0x9E3779B97F4A7C15ull) ^ (u64(b.Y) << 21) ^ u64(b.Z)) *
                          0xC2B2AE3D27D4EB4Full);
        }
    };
    struct Entry {
        Vec3 Normal;
        u32 First; // its first plane
    };
    struct Node {
        f32 Lo[3], Hi[3];
        u32 Begin, End;
        u32 Left = 0; // children at Left and Left + 1; 0 for a leaf
    };

    // The least dot product n can have with any point of the box: each component takes Lo when
    // positive and Hi when negative. Example: n = (1, 0, 0) and x in [-0.5, 0.2] give -0.5.
    static f64 LowerBound(const Vec3& n, const Node& node) {
        const f64 c[3] = {n.x, n.y, n.z};
        f64 sum = 0.0;
        for (int k = 0; k < 3; ++k)
            sum += c[k] >= 0.0 ? c[k] * node.Lo[k] : c[k] * node.Hi[k];
        return sum;
    }

    static f32 Component(const Vec3& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

    // Fills node `at` over items [begin, end); a node of more than a leaf's items is split at
    // the median of its widest axis into two children laid out side by side.
    void Build(u32 at, u32 begin, u32 end) {
        // The node is filled in a local copy and stored after the resize, because resizing m_Nodes
        // can move its storage.
        Node node{};
        node.Begin = begin;
        node.End = end;
        for (int k = 0; k < 3; ++k) {
            node.Lo[k] = FLT_MAX;
            node.Hi[k] = -FLT_MAX;
        }
        for (u32 i = begin; i < end; ++i)
            for (int k = 0; k < 3; ++k) {
                const f32 c = Component(m_Normals[m_Items[i]].Normal, k);
                node.Lo[k] = std::min(node.Lo[k], c);
                node.Hi[k] = std::max(node.Hi[k], c);
            }
        if (end - begin <= kLeafSize) {
            m_Nodes[at] = node;
            return;
        }
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (node.Hi[k] - node.Lo[k] > node.Hi[axis] - node.Lo[axis])
                axis = k;
        const u32 middle = begin + (end - begin) / 2;
        // nth_element puts the median item at middle and the smaller ones before it, so each child
        // holds half the items.
        std::nth_element(m_Items.begin() + begin, m_Items.begin() + middle, m_Items.begin() + end,
                         [&](u32 a, u32 b) {
                             return Component(m_Normals[a].Normal, axis) <
                                    Component(m_Normals[b].Normal, axis);
                         });
        node.Left = u32(m_Nodes.size());
        m_Nodes.resize(m_Nodes.size() + 2);
        m_Nodes[at] = node;
        Build(node.Left, begin, middle);
        Build(node.Left + 1, middle, end);
    }

    // The dot product of entries g and h, kept when it beats the least so far (or ties it with an
    // earlier pair). Answers it.
    f32 Offer(u32 g, u32 h) {
        // The pair is recorded by its first planes with j <= i. On a tie, the smaller j wins, then
        // the smaller i. A tie at 1.0 keeps the earlier record.
        const f32 v = Dot(m_Normals[g].Normal, m_Normals[h].Normal);
        const u32 a = m_Normals[g].First, b = m_Normals[h].First;
        const u32 j = std::min(a, b), i = std::max(a, b);
        if (v < m_Best.m_Least || (v == m_Best.m_Least && v < 1.0f &&
                                   (j < m_Best.m_J || (j == m_Best.m_J && i < m_Best.m_I)))) {
            m_Best.m_Least = v;
            m_Best.m_J = j;
            m_Best.m_I = i;
        }
        return v;
    }

    std::vector<Entry> m_Normals;
    std::vector<u32> m_Items;
    std::vector<Node> m_Nodes;
    PlugOpposedNormals m_Best;
};

} // namespace

PlugOpposedNormals PlugMostOpposedNormals(std::span<const GmPlane> planes) {
    return COpposedSearch(planes).Run();
}

namespace {

// The plane (with its normal and d times sign) of the largest signed d among the planes whose
// normal is exactly `normal`.
GmPlane OuterPlane(const std::vector<GmPlane>& planes, const Vec3& normal, f32 sign) {
    // The normal must match exactly. Example: d values 2 and 5 give 5 with sign 1, and max(-2, -5)
    // = -2 with sign -1.
    GmPlane best{Scale(normal, sign), -FLT_MAX};
    for (const GmPlane& plane : planes)
        if (plane.normal.x == normal.x && plane.normal.y == normal.y && plane.normal.z == normal.z)
            best.d = std::max(best.d, sign * plane.d);
    return best;
}

// The point of the line closest to p.
Vec3 ProjectOnLine(const GmLine& line, const Vec3& p) {
    // The result is the closest point only when line.direction has unit length.
    return Add(line.point, Scale(line.direction, Dot(Sub(p, line.point), line.direction)));
}

// The apex of one cone: the base point by the pair (and widest plane) found, moved along the
// cone's axis until it lies behind every plane (the planes times sign).
Vec3 ConeApex(const std::vector<GmPlane>& planes, u32 i, u32 j, u32 p, const Vec3& center,
              const Vec3& dir, f32 sign) {
    // When i equals j, all normals are alike, and the base point stays at the centre.
    Vec3 base = center;
    if (i != j) {
        // Zeroed, so planes the core finds parallel still give a fixed point.
        GmLine line{};
        GmIntersectPlanes(OuterPlane(planes, planes[j].normal, sign),
                          OuterPlane(planes, planes[i].normal, sign), line);
        base = ProjectOnLine(line, center);
        // A distinct widest plane moves the base along the line to where it meets that plane,
        // unless the line is nearly parallel to it.
        if (p != j) {
            const GmPlane third = OuterPlane(planes, planes[p].normal, sign);
            const f32 along = Dot(third.normal, line.direction);
            if (std::fabs(along) > 0.00001f)
                base = Add(line.point, Scale(line.direction,
                                             -(Dot(third.normal, line.point) + third.d) / along));
        }
    }
    // s becomes the largest step along dir at which the moving point meets a plane that is not
    // parallel to dir, so the apex ends at or behind each of those planes.
    f32 s = -1e20f;
    for (const GmPlane& plane : planes) {
        const Vec3 n = Scale(plane.normal, sign);
        const f32 along = Dot(n, dir);
        if (std::fabs(along) > 0.00001f)
            s = std::max(s, -(Dot(n, base) + sign * plane.d) / along);
    }
    return Add(base, Scale(dir, s));
}

} // namespace

// The pending bit is cleared first. Any refusal also removes the cone record, and 0 is returned.
// The base points start at m_BBoxCenter, so the box should be computed before this call.
u32 CPlugVisual3D::ComputeFaceCull() {
    m_Flags &= ~s_FaceCullPendingBit;
    const SPlugVertexBuffer* buffer = GetInterleavedVertices(true, false, false);
    const u32 count = buffer && buffer->m_Data ? buffer->m_Count : 0;
    u32 indexCount = 0;
    // With fewer than three records the indices are not fetched, and the count stays 0.
    const u16* indices = count >= 3 ? Indices(*this, &indexCount) : nullptr;
    const auto refuse = [this] {
        m_FaceCull.reset();
        return 0u;
    };
    if (indexCount == 0)
        return refuse();

    std::vector<GmPlane> planes;
    u32 classes = 0;
    for (u32 t = 0; t + 3 <= indexCount; t += 3) {
        const u32 i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (i0 >= count || i1 >= count || i2 >= count)
            continue;
        const Vec3& p0 = buffer->m_Data[i0].m_Position;
        const Vec3 n =
            Cross(Sub(buffer->m_Data[i1].m_Position, p0), Sub(buffer->m_Data[i2].m_Position, p0));
        if (!(Dot(n, n) > kNormalizeSq))
            continue;
        const Vec3 unit = Scale(n, 1.0f / std::sqrt(Dot(n, n)));
        planes.push_back({unit, -Dot(unit, p0)});
        classes |= 1u << DirectionClass(unit);
        // All six classes (0x3F) means normals face both ways along every axis, so no pair of
        // cones is built.
        if (classes == 0x3F)
            return refuse();
    }
    if (planes.empty())
        return refuse();

    // The most opposed pair of normals; two at least as opposed as -0.99 refuse.
    const u32 planeCount = u32(planes.size());
    const PlugOpposedNormals opposed = PlugMostOpposedNormals(planes);
    if (opposed.m_Least <= -0.99f)
        return refuse();
    const f32 least = opposed.m_Least;
    u32 bestI = opposed.m_I, bestJ = opposed.m_J;
    // A least dot product near 1 means every normal is alike, and the pair collapses to one plane.
    if (std::fabs(least - 1.0f) < 0.0001f)
        bestI = bestJ;

    // The back axis points away from the pair: it is the negated mean of their normals.
    const Vec3 axis =
        Neg(NormalizeAbove(Add(planes[bestI].normal, planes[bestJ].normal), kNormalizeSq));
    f32 widest = Dot(axis, planes[bestJ].normal);
    u32 bestP = bestJ;
    if (planeCount >= 3 && bestI != bestJ)
        for (u32 k = 0; k < planeCount; ++k) {
            if (k == bestI || k == bestJ)
                continue;
            const f32 m = Dot(axis, planes[k].normal);
            if (m > widest) {
                // A plane whose normal turns at least -0.01 toward the axis is refused.
                if (m >= -0.01f)
                    return refuse();
                widest = m;
                // Only a plane unlike both of the pair can become the third plane of the apex.
                if (!NearlyEqual(planes[k].normal, planes[bestJ].normal) &&
                    !NearlyEqual(planes[k].normal, planes[bestI].normal))
                    bestP = k;
            }
        }

    if (!m_FaceCull)
        m_FaceCull = std::make_unique<PlugFaceCull>();
    PlugFaceCull& cull = *m_FaceCull;
    // The clamp keeps acos inside its domain near -1 and 1.
    const f32 theta = widest < -0.999999f ? GmPi : widest > 0.999999f ? 0.0f : std::acos(widest);
    cull.m_BackDir = axis;
    cull.m_FrontDir = Neg(axis);
    // cos(theta - pi/2) is sin(theta). Example: widest -0.5 gives theta 2pi/3 and a cosine of
    // about 0.866, for both cones.
    cull.m_BackCos = cull.m_FrontCos = std::cos(theta - GmPi / 2.0f);
    cull.m_BackTop = ConeApex(planes, bestI, bestJ, bestP, m_BBoxCenter, cull.m_BackDir, 1.0f);
    cull.m_FrontTop = ConeApex(planes, bestI, bestJ, bestP, m_BBoxCenter, cull.m_FrontDir, -1.0f);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Members

u32 CPlugVisual3D::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case mUseTgtU:
                // 1 when the list exists, else 0; every other member takes the generic path.
                return MwAnswerValue(out, u32(!m_TangentU.empty()));
            case mUseTgtV:
                return MwAnswerValue(out, u32(!m_TangentV.empty()));
            default:
                return MwNotOwnMember;
        }
    });
}

u32 CPlugVisual3D::SetTangentMember(std::vector<Vec3>& tangents, bool on, bool isU) {
    // A request that matches the current state changes nothing.
    if (on == !tangents.empty())
        return MwParam_Ok;
    if (!on) {
        tangents.clear();
        // Turning a list off also frees its storage.
        tangents.shrink_to_fit();
        return MwParam_Ok;
    }
    // The tangents are built from texture-coordinate set 0 without recomputing normals, and the
    // other list is kept when it exists. Example: U on while V exists calls ComputeTangents(0,
    // false, true, true). Without set 0 both lists end empty, yet the answer is still Ok.
    ComputeTangents(0, false, isU || !m_TangentU.empty(), !isU || !m_TangentV.empty());
    return MwParam_Ok;
}

u32 CPlugVisual3D::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case mUseTgtU:
            case mUseTgtV:
                // A missing value is answered as not found.
                if (!value)
                    return MwParam_NotFound;
                return SetTangentMember(member.MemberId == mUseTgtU ? m_TangentU : m_TangentV,
                                        ReadU32(value) != 0, member.MemberId == mUseTgtU);
            default:
                return MwNotOwnMember;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Chunks

void CPlugVisual3D::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // This chunk reads and writes nothing.
        case 0x0902C000:
            break;
        case s_OldVerticesChunk:
        case s_VerticesChunk:
            if (archive.m_Writing)
                WriteVertices(archive);
            else
                ReadVertices(archive, chunkId);
            break;
        case s_BlendShapesChunk: {
            CMwNod* nod = m_BlendShapes.Get();
            archive.ArchiveHeldNodRef(nod);
            if (archive.m_Writing)
                break;
            // A nod of another class is refused.
            if (nod && !nod->IsKindOf(CPlugBlendShapes::s_ClassId))
                PlugRefuseChunk(kClassName, chunkId, "blend shapes of another class",
                                nod->GetClassId());
            SetBlendShapes(static_cast<CPlugBlendShapes*>(nod));
            break;
        }
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugVisual3D::ReadTangents(CClassicArchive& archive, u32 chunkId,
                                 std::vector<Vec3>& tangents) {
    // The count must be 0 or the own vertex count, and it is checked against the bytes left before
    // the list is allocated.
    u32 count = 0;
    archive.ReadUInts(&count, 1);
    if (count != 0 && count != m_Vertices.m_Count)
        PlugRefuseChunk(kClassName, chunkId, "tangents that are not one per vertex", count);
    PlugCheckCount(archive, kClassName, chunkId, "tangents past the bytes left", count,
                   sizeof(Vec3), true);
    std::vector<Vec3> read(count);
    if (count)
        archive.ReadRaw(read.data(), u32(count * sizeof(Vec3)));
    // The list read replaces the old one only after the whole list has been read.
    tangents = std::move(read);
}

void CPlugVisual3D::ReadVertices(CClassicArchive& archive, u32 chunkId) {
    // The chunk stores no count; the block is filled at the own count the visual already has.
    const u32 n = m_Vertices.m_Count;
    PlugCheckCount(archive, kClassName, chunkId, "vertices past the bytes left", n,
                   sizeof(SPlugVertex3D), true);
    if (n)
        archive.ReadRaw(m_Vertices.m_Data, u32(n * sizeof(SPlugVertex3D)));
    ReadTangents(archive, chunkId, m_TangentU);
    // Only the newer chunk carries V tangents after the U ones.
    if (chunkId == s_VerticesChunk)
        ReadTangents(archive, chunkId, m_TangentV);
}

void CPlugVisual3D::WriteVertices(CClassicArchive& archive) {
    // Writes the records without a count, then both tangent lists with their counts, which is the
    // newer layout.
    const u32 n = m_Vertices.m_Count;
    PlugWriteBlock(archive, m_Vertices.m_Data, u64(n) * sizeof(SPlugVertex3D),
                   u64(n) * sizeof(SPlugVertex3D));
    for (const std::vector<Vec3>* tangents : {&m_TangentU, &m_TangentV}) {
        u32 count = u32(tangents->size());
        archive.WriteUInts(&count, 1);
        if (count)
            archive.WriteRaw(tangents->data(), count * u32(sizeof(Vec3)));
    }
}
