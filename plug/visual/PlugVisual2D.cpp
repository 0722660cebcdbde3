/*
 * Gives the 2D visuals their behaviour. CPlugVisual2D keeps its own 2D records and hands them out
 * through the 2D vertex query. It widens them to 3D records at z = 0 with normal (0, 0, -1) and
 * keeps their count in step with the base's per-vertex data. Its box and ray test work in the
 * plane z = 0, and the ray test reads the triangles from whatever index list the subclass gives;
 * the quads subclass builds that list from whole groups of four records. The one chunk stores the
 * count and then the raw records, so reading resizes through SetVertexCount before the bytes are
 * copied in.
 */
#include "plug/visual/PlugVisual2D.h"

#include "core/base/ClassicArchive.h"
#include "core/math/GmQuery.h"
#include "plug/shader/PlugShader.h"
#include "plug/visual/PlugChunkRead.h"
#include "plug/visual/PlugVisual3D.h"
#include "plug/visual/PlugVisualQuads.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <vector>

// The chunk copies each record as raw bytes in host order, so the build is limited to
// little-endian hosts.
static_assert(std::endian::native == std::endian::little, "records are copied as bytes");

namespace {

// The class name that the count check reports when it refuses the vertex chunk.
constexpr const char* kClassName = "CPlugVisual2D";

// The index list of the 2D ray test: one list for the whole program (calls must not overlap). It
// grows to the largest count seen and is made on first use; being function-local, it is freed
// at exit without depending on any other static.
std::vector<u16>& RayIndexScratch() {
    static std::vector<u16> scratch;
    return scratch;
}

} // namespace

// CPlugVisual2D declares no member records, and the vertex chunk is its only chunk.
#define CPLUGVISUAL2D_MEMBERS(X)
#define CPLUGVISUAL2D_CHUNKS(X) X(0x0904A000, 3)
#define CPLUGVISUALQUADS2D_MEMBERS(X)
#define CPLUGVISUALQUADS2D_CHUNKS(X)

// CPlugVisual2D is registered with a null factory, while the quads class gets MwFactory and adds
// neither members nor chunks of its own.
MW_DEFINE_CLASS(CPlugVisual2D, nullptr, CPLUGVISUAL2D_MEMBERS, CPLUGVISUAL2D_CHUNKS);
MW_DEFINE_CLASS(CPlugVisualQuads2D, MwFactory<CPlugVisualQuads2D>, CPLUGVISUALQUADS2D_MEMBERS,
                CPLUGVISUALQUADS2D_CHUNKS);

// ---------------------------------------------------------------------------------------------
// Life

CPlugVisual2D::CPlugVisual2D() {
    // The flag alone: a visual being made tells no listener.
    m_Flags &= ~s_VertexNormalBit;
}

// The base copy runs first, giving the flag word with every pending bit set. Then exactly count
// records are copied into a block reserved for count, so the source's spare capacity is not
// carried over. An empty source leaves the copy with no block.
CPlugVisual2D::CPlugVisual2D(const CPlugVisual2D& source) : CPlugVisual(source) {
    if (source.m_Vertices.m_Count == 0)
        return;
    m_Vertices.Reserve(source.m_Vertices.m_Count);
    std::memcpy(static_cast<void*>(m_Vertices.m_Items), source.m_Vertices.m_Items,
                size_t(source.m_Vertices.m_Count) * sizeof(SPlugVertex2D));
    m_Vertices.m_Count = source.m_Vertices.m_Count;
}

// Releases the record block this visual owns.
CPlugVisual2D::~CPlugVisual2D() {
    m_Vertices.FreeItems();
}

// ---------------------------------------------------------------------------------------------
// The visual operations

void CPlugVisual2D::UseShader(CPlugShader* shader) {
    // Any other shader kind, or no shader at all, is left untouched.
    if (!shader || !shader->IsKindOf(CPlugShaderGeneric::s_ClassId))
        return;
    static_cast<CPlugShaderGeneric*>(shader)->SetUseAmbientDiffuse(false, false);
    shader->SetIsDoubleSided(true);
}

// A 2D visual never answers the 3D query, so callers see format -1, count 0 and no data, and they
// fall back on GetVertices2D or CopyVertices.
void CPlugVisual2D::GetVertices3D(i32* format, u32* count, const SPlugVertex3D** data) {
    *format = -1;
    *count = 0;
    *data = nullptr;
}

void CPlugVisual2D::GetVertices2D(i32* format, u32* count, const void** data) {
    *format = -1;
    *count = m_Vertices.m_Count;
    *data = m_Vertices.m_Items;
}

// destination must hold GetVertexCount records. Only position, normal and colour are written; any
// other field of each destination record keeps what it had.
u32 CPlugVisual2D::CopyVertices(SPlugVertex3D* destination) {
    for (u32 i = 0; i < m_Vertices.m_Count; ++i) {
        const SPlugVertex2D& v = m_Vertices[i];
        SPlugVertex3D& out = destination[i];
        out.m_Position = {v.m_Position.x, v.m_Position.y, 0.0f};
        out.m_Normal = {0.0f, 0.0f, -1.0f};
        std::memcpy(out.m_Color, v.m_Color, sizeof out.m_Color);
    }
    return m_Vertices.m_Count;
}

// The base resizes its per-vertex data (texture-coordinate sets, skin) first, so those keep one
// element per record. Reserve only grows the block, and shrinking keeps the capacity. For example,
// a count of 4 raised to 6 zeroes records 4 and 5.
void CPlugVisual2D::SetVertexCount(u32 n) {
    CPlugVisual::SetVertexCount(n);
    if (n > m_Vertices.m_Capacity)
        m_Vertices.Reserve(n);
    if (n > m_Vertices.m_Count)
        std::memset(static_cast<void*>(m_Vertices.m_Items + m_Vertices.m_Count), 0,
                    size_t(n - m_Vertices.m_Count) * sizeof(SPlugVertex2D));
    m_Vertices.m_Count = n;
}

// With no vertex, the half-diagonal of -1 is the same "no box" the base starts with. Example:
// positions (0, 0) and (4, 2) give centre (2, 1, 0) and half-diagonal (2, 1, 0).
void CPlugVisual2D::ComputeBBox() {
    if (m_Vertices.m_Count == 0) {
        m_BBoxCenter = Vec3();
        m_BBoxHalfDiag = {-1.0f, -1.0f, -1.0f};
        return;
    }
    Vec2 lo = m_Vertices[0].m_Position, hi = lo;
    for (u32 i = 1; i < m_Vertices.m_Count; ++i) {
        const Vec2& p = m_Vertices[i].m_Position;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    m_BBoxCenter = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, 0.0f};
    m_BBoxHalfDiag = {(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, 0.0f};
}

// Every triangle of the index list is tested, and the nearest crossing strictly beyond minDistance
// wins. *best gets FLT_MAX when nothing is hit, and *hit is written only for a triangle that
// becomes the nearest. Calls must not overlap, because the index list is the one scratch list.
bool CPlugVisual2D::RayTest(const Vec3& origin, const Vec3& direction, bool oneSided,
                            f32 minDistance, f32* best, Vec3* normal, SPlugRayHit* hit,
                            const Vec4*) {
    // The normal of the plane, hit or not.
    if (normal)
        *normal = {0.0f, 0.0f, -1.0f};
    // No direct pointer is asked for, so the indices are always copied into the scratch list.
    const u32 count = GetIndexCount(nullptr);
    if (count == 0)
        return false;
    std::vector<u16>& indices = RayIndexScratch();
    // The list only grows, so a later call with fewer indices reuses the larger block.
    if (indices.size() < count)
        indices.resize(count);
    CopyIndices(indices.data());
    const u32 n = m_Vertices.m_Count;
    auto corner = [&](u32 i) {
        const Vec2& p = m_Vertices[i].m_Position;
        return Vec3{p.x, p.y, 0.0f};
    };
    f32 nearest = FLT_MAX;
    bool found = false;
    // A tail of one or two indices, which makes no whole triangle, is ignored.
    for (u32 k = 0; k + 3 <= count; k += 3) {
        const u32 i0 = indices[k], i1 = indices[k + 1], i2 = indices[k + 2];
        // Triangles that name a record past the count are skipped, not refused.
        if (i0 >= n || i1 >= n || i2 >= n)
            continue;
        const Vec3 p0 = corner(i0), p1 = corner(i1), p2 = corner(i2);
        f32 u = 0.0f, v = 0.0f, distance = 0.0f;
        const bool crossed =
            oneSided ? GmIntersectRayTriangleFront(origin, direction, p0, p1, p2, u, v, distance)
                     : GmIntersectRayTriangle(origin, direction, p0, p1, p2, u, v, distance);
        // Both comparisons are strict: a hit exactly at minDistance is not taken, and on a tie in
        // distance the earlier triangle stays.
        if (!crossed || !(minDistance < distance && distance < nearest))
            continue;
        nearest = distance;
        found = true;
        if (hit)
            *hit = {k / 3, {u16(i0), u16(i1), u16(i2)}, u, v};
    }
    *best = nearest;
    return found;
}

// Example: m = {0, -1, 1, 0, 5, 0} moves position (1, 0) to (5, 1) and direction (1, 0) to (0, 1).
// The translation moves only the position.
void CPlugVisual2D::Transform2D(const f32* m) {
    for (u32 i = 0; i < m_Vertices.m_Count; ++i) {
        SPlugVertex2D& v = m_Vertices[i];
        const Vec2 p = v.m_Position, d = v.m_Direction;
        v.m_Position = {m[0] * p.x + m[1] * p.y + m[4], m[2] * p.x + m[3] * p.y + m[5]};
        v.m_Direction = {m[0] * d.x + m[1] * d.y, m[2] * d.x + m[3] * d.y};
    }
    if (IsGeometryStatic())
        RaisePending(s_PendingLayoutBit);
}

// ---------------------------------------------------------------------------------------------
// The chunk: u32 count, then count raw records

void CPlugVisual2D::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // Every other chunk goes to the base visual.
    if (chunkId != s_VerticesChunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    if (!archive.m_Writing) {
        ReadVertices(archive);
        return;
    }
    // The written layout is the one ReadVertices expects: a u32 count, then count records of 32
    // bytes.
    u32 count = m_Vertices.m_Count;
    archive.WriteUInts(&count, 1);
    PlugWriteBlock(archive, m_Vertices.m_Items, u64(count) * sizeof(SPlugVertex2D),
                   u64(count) * sizeof(SPlugVertex2D));
}

void CPlugVisual2D::ReadVertices(CClassicArchive& archive) {
    u32 count = 0;
    archive.ReadUInts(&count, 1);
    // The count is checked against the bytes left before anything is allocated, so a corrupt count
    // is refused instead of resized to.
    PlugCheckCount(archive, kClassName, s_VerticesChunk, "vertices past the bytes left", count,
                   sizeof(SPlugVertex2D), true);
    // The per-vertex data follows the records' count, so every set keeps one element per vertex.
    if (count != m_Vertices.m_Count)
        SetVertexCount(count);
    // ReadRaw overwrites the records; new records were already zeroed by SetVertexCount.
    if (count)
        archive.ReadRaw(m_Vertices.m_Items, count * u32(sizeof(SPlugVertex2D)));
}

// ---------------------------------------------------------------------------------------------
// 2D quads

u32 CPlugVisualQuads2D::GetIndexCount(const u16** data) {
    // Quads give no direct index list, so callers copy it with CopyIndices.
    if (data)
        *data = nullptr;
    return PlugQuadIndexCount(m_Vertices.m_Count);
}

void CPlugVisualQuads2D::CopyIndices(u16* destination) {
    PlugCopyQuadIndices(m_Vertices.m_Count, destination);
}

// The second argument is not used; the coordinates follow the quad layout over all the records.
void CPlugVisualQuads2D::MakeDefaultTexCoords(TexCoordSet& set, u32) {
    PlugMakeQuadTexCoords(set, GetTexCoordVertexCount());
}
