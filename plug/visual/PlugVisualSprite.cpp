/*
 * Each vertex of this visual is one sprite: position, diameter in normal.x, angle or atlas cell
 * bits in normal.y, a ratio in normal.z, and a colour. The settings live in the flag word
 * m_SpriteFlags and in the two atlas counts. The member interface reaches them through the
 * bit-field table and the two virtual handlers, and the archive reads the older chunk forms and
 * both reads and writes the settings and atlas chunks. Counts coming from the grid setters, the
 * members or the atlas chunk pass through SetAtlasCounts, which caps the grid and rebuilds the
 * cell rectangles.
 */
#include "plug/visual/PlugVisualSprite.h"

#include "core/base/ClassicArchive.h"
#include "core/nod/MwBitFieldMember.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/shader/PlugShader.h"
#include "plug/visual/PlugChunkRead.h"
#include "plug/visual/PlugVecMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The flag word goes to and from the archive as raw bytes, so its file layout is the little-endian
// memory layout.
static_assert(std::endian::native == std::endian::little, "the flag word is copied as bytes");

using namespace plug_math;

namespace {

// These ids must match those of CPLUGVISUALSPRITE_MEMBERS, which run from 0x09010000 in this same
// order.
enum EMember : u32 {
    mRenderMode = 0x09010000,
    mOutColor0,
    mRadiusInScreen,
    mUseGlobalDir,
    mUseTextureAtlas,
    mSortBackToFront,
    mGlobalDirection,
    mPivotPoint,
    mZBiasFactor,
    mAtlasGridCountU,
    mAtlasGridCountV,
};

// The members over the flag word other than RenderMode, whose write has its own rule. None
// raises anything.
constexpr auto kFlagMembers = MwBitFieldTable<CPlugVisualSprite::s_ClassId, 1>({
    // member id, word, first bit, width, largest value, rule
    {mOutColor0, 0, 7, 3, 7, 0},
    {mRadiusInScreen, 0, 3, 1, 1, 0},
    {mUseGlobalDir, 0, 5, 1, 1, 0},
    {mUseTextureAtlas, 0, 6, 1, 1, 0},
    {mSortBackToFront, 0, 4, 1, 1, 0},
});
// These are bits 0 to 2, read through this field; writes go through SetParamVirtual's own rule
// instead.
constexpr MwBitField kRenderModeField{mRenderMode, 0, 0, 3, 7, 0};

constexpr const char* kRenderModeNames[] = {"Quad", "RotatedQuad"};
constexpr const char* kOutColorNames[] = {"Copy", "LightDirObject", "LightDirSprite"};
constexpr const char* kXyzNames[] = {"x", "y", "z"};
constexpr const char* kXyNames[] = {"x", "y"};
constexpr const char* kClassName = "CPlugVisualSprite";

// The value is read by copy, so its pointer needs no u32 alignment.
u32 ReadU32(const void* value) {
    u32 v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

} // namespace

// MW_VIRTUAL members are answered by GetParamVirtual and SetParamVirtual below, while the three
// MW_FIELD members are bound to their fields, with ZBiasFactor ranged from 0 to 1.
#define CPLUGVISUALSPRITE_MEMBERS(X)                                                               \
    X(Enum, 0x09010000, "RenderMode", MW_VIRTUAL(""), "RenderMode", 0x33, 0x380, "",               \
      kRenderModeNames)                                                                            \
    X(Enum, 0x09010001, "OutColor0", MW_VIRTUAL(""), "OutColor0", 0x33, 0x380, "", kOutColorNames) \
    X(Bool, 0x09010002, "RadiusInScreen", MW_VIRTUAL(""), "SizeInScreen", 0x33, 0x380)             \
    X(Bool, 0x09010003, "UseGlobalDir", MW_VIRTUAL(""), "GlobalDirection", 0x33, 0x380)            \
    X(Bool, 0x09010004, "UseTextureAtlas", MW_VIRTUAL(""), "TextureAtlas", 0x33, 0x380)            \
    X(Bool, 0x09010005, "SortBackToFront", MW_VIRTUAL(""), "Sort back=>front", 0x33, 0x380)        \
    X(Vec3, 0x09010006, "GlobalDirection", MW_FIELD(m_GlobalDirection), "Global Direction", 0x03,  \
      0x380, kXyzNames)                                                                            \
    X(Vec2, 0x09010007, "PivotPoint", MW_FIELD(m_PivotPoint), "Pivot point", 0x03, 0x380,          \
      kXyNames)                                                                                    \
    X(RealRange, 0x09010008, "ZBiasFactor", MW_FIELD(m_ZBiasFactor), "ZBiasFactor", 0x03, 0x380,   \
      0.0f, 1.0f)                                                                                  \
    X(Natural, 0x09010009, "AtlasGridCountU", MW_VIRTUAL(""), "AtlasG CountU", 0x33, 0x380)        \
    X(Natural, 0x0901000A, "AtlasGridCountV", MW_VIRTUAL(""), "AtlasG CountV", 0x33, 0x380)
#define CPLUGVISUALSPRITE_CHUNKS(X)                                                                \
    X(0x09010000, 1)                                                                               \
    X(0x09010001, 1)                                                                               \
    X(0x09010002, 1)                                                                               \
    X(0x09010003, 5)                                                                               \
    X(0x09010004, 7)                                                                               \
    X(0x09010005, 3)                                                                               \
    X(0x09010006, 3)

MW_DEFINE_CLASS(CPlugVisualSprite, MwFactory<CPlugVisualSprite>, CPLUGVISUALSPRITE_MEMBERS,
                CPLUGVISUALSPRITE_CHUNKS);

// ---------------------------------------------------------------------------------------------
// Life and settings

CPlugVisualSprite::CPlugVisualSprite() {
    m_Flags |= s_VertexColorBit;
    // RebuildAtlasCells clamps both counts to at least 1, so a new sprite always holds at least
    // one cell.
    RebuildAtlasCells();
}

CPlugVisual* CPlugVisualSprite::Clone() {
    auto* clone = new CPlugVisualSprite;
    clone->m_SpriteFlags = m_SpriteFlags;
    clone->m_GlobalDirection = m_GlobalDirection;
    clone->m_PivotPoint = m_PivotPoint;
    clone->m_AtlasGridCountU = m_AtlasGridCountU;
    clone->m_AtlasGridCountV = m_AtlasGridCountV;
    // The cells are copied rather than rebuilt, so the clone holds exactly the source's rectangles
    // for the same counts.
    clone->m_AtlasCells.SetCount(m_AtlasCells.m_Count);
    if (m_AtlasCells.m_Count)
        std::memcpy(clone->m_AtlasCells.m_Items, m_AtlasCells.m_Items,
                    size_t(m_AtlasCells.m_Count) * sizeof(Vec4));
    return clone;
}

void CPlugVisualSprite::SetSpriteFlags(u32 flags) {
    m_SpriteFlags = flags;
    // Geometry is marked pending on every call, even when the word does not change.
    RaisePending(s_PendingGeometryBit);
}

bool CPlugVisualSprite::SetAtlasGrid(u32 counts) {
    // U sits in the low 16 bits and V in the high ones, so 0x00020004 asks for a 4 × 2 grid.
    return SetAtlasCounts(counts & 0xFFFF, counts >> 16);
}

bool CPlugVisualSprite::SetAtlasCounts(u32 u, u32 v) {
    // A zero count means 1. A grid over s_MaxAtlasCells is refused before either count or any cell
    // changes.
    u = std::max(u, 1u);
    v = std::max(v, 1u);
    // Both fit 16 bits, so the 32-bit product is exact.
    if (u * v > s_MaxAtlasCells)
        return false;
    m_AtlasGridCountU = u16(u);
    m_AtlasGridCountV = u16(v);
    RebuildAtlasCells();
    return true;
}

void CPlugVisualSprite::RebuildAtlasCells() {
    // Cells are row-major, and cell u r + c spans (c/u, r/v) to ((c+1)/u, (r+1)/v). With u 4 and v
    // 2, cell 5 is row 1, column 1, from (0.25, 0.5) to (0.5, 1).
    const u32 u = std::max<u32>(m_AtlasGridCountU, 1);
    const u32 v = std::max<u32>(m_AtlasGridCountV, 1);
    m_AtlasGridCountU = u16(u);
    m_AtlasGridCountV = u16(v);
    m_AtlasCells.SetCount(u * v);
    const f32 iu = 1.0f / f32(u);
    const f32 iv = 1.0f / f32(v);
    for (u32 r = 0; r < v; ++r)
        for (u32 c = 0; c < u; ++c)
            m_AtlasCells[u * r + c] = {f32(c) * iu, f32(r) * iv, f32(c + 1) * iu, f32(r + 1) * iv};
}

void CPlugVisualSprite::SetSprite(u32 index, const Vec3& position, f32 diameter,
                                  const GmColor& colour, f32 angle, f32 ratio, u32 cell) {
    // Indices past the own vertices are ignored.
    if (index >= GetOwnVertexCount())
        return;
    SPlugVertex3D& sprite = GetOwnVertices()[index];
    sprite.m_Position = position;
    // In atlas mode, normal.y holds the cell index's bit pattern, not its value as a float;
    // otherwise it holds the angle. The choice follows the atlas flag at the time of the call.
    sprite.m_Normal = {diameter, UsesTextureAtlas() ? std::bit_cast<f32>(cell) : angle, ratio};
    sprite.m_Color[0] = colour.r;
    sprite.m_Color[1] = colour.g;
    sprite.m_Color[2] = colour.b;
    sprite.m_Color[3] = colour.a;
}

void CPlugVisualSprite::UseShader(CPlugShader* shader) {
    if (!shader)
        return;
    shader->SetShadowRecvGroups(0);
    shader->SetProjectorReceiver(false);
    if (shader->IsKindOf(CPlugShaderGeneric::s_ClassId))
        static_cast<CPlugShaderGeneric*>(shader)->SetUseAmbientDiffuse(false, false);
}

u32 CPlugVisualSprite::GetIndexCount(const u16** data) {
    if (data)
        *data = nullptr;
    // Sprites have no index list, so there is no data and no index.
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Geometry

void CPlugVisualSprite::TransformAffine(const Iso4& m) {
    // The scale is the length of the transformed x axis: a uniform scale of 2 gives (2, 0, 0), so
    // every diameter doubles. Only the x axis is measured, and angles and ratios are kept.
    const Vec3 axis = gm_detail::Apply(m.R, {1.0f, 0.0f, 0.0f});
    const f32 scale = std::sqrt(Dot(axis, axis));
    for (u32 i = 0; i < m_Vertices.m_Count; ++i) {
        SPlugVertex3D& sprite = m_Vertices.m_Data[i];
        sprite.m_Position.SetTransformByIso4(sprite.m_Position, m);
        sprite.m_Normal.x *= scale;
    }
    RaisePending(s_PendingLayoutBit);
}

bool CPlugVisualSprite::RayTest(const Vec3& origin, const Vec3& direction, bool, f32, f32* best,
                                Vec3* normal, SPlugRayHit* hit, const Vec4* spriteScale) {
    // Radii are scaled only when a scale is given and the radius-in-screen flag is set; the factor
    // is spriteScale's x, y, z weighted by the position, plus w.
    const bool scaled = spriteScale && IsRadiusInScreen();
    for (u32 i = 0; i < m_Vertices.m_Count; ++i) {
        const SPlugVertex3D& sprite = m_Vertices.m_Data[i];
        const Vec3& p = sprite.m_Position;
        f32 r = sprite.m_Normal.x * 0.5f;
        if (scaled)
            r *=
                spriteScale->x * p.x + spriteScale->y * p.y + spriteScale->z * p.z + spriteScale->w;
        const Vec3 d = Sub(p, origin);
        const f32 t = Dot(d, direction);
        // off is d minus its part along the direction, which is the centre's perpendicular offset
        // from the ray's line when the direction has unit length. The strict test below rejects a
        // tangent line and NaN.
        const Vec3 off = Sub(d, Scale(direction, t));
        if (!(r * r > Dot(off, off)))
            continue;
        // The first sprite in vertex order within reach is reported, not the nearest one; best
        // gets its projection on the direction.
        if (best)
            *best = t;
        if (hit)
            *hit = {i, {u16(i), u16(i), u16(i)}, 0.0f, 0.0f};
        if (normal)
            *normal = {0.0f, 0.0f, -1.0f};
        return true;
    }
    return false;
}

void CPlugVisualSprite::ComputeBBox() {
    const u32 n = m_Vertices.m_Count;
    // With no sprites, the previous box is kept.
    if (n == 0)
        return;
    // For a diameter of 2, the extent is 4 at ratio 2 (multiplied), 4 at ratio 0.5 (divided) and 2
    // at any ratio below 0.001.
    const auto extent = [](const SPlugVertex3D& sprite) {
        const f32 diameter = sprite.m_Normal.x, ratio = sprite.m_Normal.z;
        if (ratio >= 0.999f)
            return diameter * ratio;
        if (ratio >= 0.001f)
            return diameter / ratio;
        return diameter;
    };
    Vec3 lo = m_Vertices.m_Data[0].m_Position, hi = lo;
    f32 largest = extent(m_Vertices.m_Data[0]);
    for (u32 i = 1; i < n; ++i) {
        const SPlugVertex3D& sprite = m_Vertices.m_Data[i];
        const Vec3& p = sprite.m_Position;
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        if (const f32 e = extent(sprite); e > largest)
            largest = e;
    }
    // A single margin, half the largest extent, widens every side. For x from 0 to 10 with a
    // largest extent of 4, the range becomes −2 to 12, with centre 5 and half diagonal 7 on x.
    const f32 half = largest * 0.5f;
    lo = Sub(lo, {half, half, half});
    hi = Add(hi, {half, half, half});
    m_BBoxCenter = Scale(Add(lo, hi), 0.5f);
    m_BBoxHalfDiag = Scale(Sub(hi, lo), 0.5f);
}

// ---------------------------------------------------------------------------------------------
// Members

u32 CPlugVisualSprite::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Flag members and the render mode are read from their bit fields and the counts are
        // widened to u32; any other member goes back to the base through MwNotOwnMember.
        if (const MwBitField* field = kFlagMembers.Find(member.MemberId))
            return MwAnswerValue(out, MwGetBitField(&m_SpriteFlags, *field));
        switch (member.MemberId) {
            case mRenderMode:
                return MwAnswerValue(out, MwGetBitField(&m_SpriteFlags, kRenderModeField));
            case mAtlasGridCountU:
                return MwAnswerValue(out, u32(m_AtlasGridCountU));
            case mAtlasGridCountV:
                return MwAnswerValue(out, u32(m_AtlasGridCountV));
            default:
                return MwNotOwnMember;
        }
    });
}

u32 CPlugVisualSprite::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (const MwBitField* field = kFlagMembers.Find(member.MemberId)) {
            // A write without a value is refused.
            if (!value)
                return MwParam_NotFound;
            MwSetBitField(&m_SpriteFlags, *field, ReadU32(value));
            return MwParam_Ok;
        }
        switch (member.MemberId) {
            case mRenderMode: {
                if (!value)
                    return MwParam_NotFound;
                // Any mode other than 0 is the rotated quad.
                const u32 mode = ReadU32(value) != 0 ? ERenderMode_RotatedQuad : ERenderMode_Quad;
                // Geometry is raised only on a real change, so writing the current mode again
                // marks nothing pending.
                if (mode != GetRenderMode()) {
                    m_SpriteFlags = (m_SpriteFlags & ~s_RenderModeMask) | mode;
                    RaisePending(s_PendingGeometryBit);
                }
                return MwParam_Ok;
            }
            case mAtlasGridCountU:
            case mAtlasGridCountV: {
                if (!value)
                    return MwParam_NotFound;
                // Only the low 16 bits count, so 0x10003 sets 3; the other count keeps its current
                // value.
                const u32 count = ReadU32(value) & 0xFFFF;
                const bool isU = member.MemberId == mAtlasGridCountU;
                // A grid past the cell limit is refused and changes nothing.
                return SetAtlasCounts(isU ? count : m_AtlasGridCountU,
                                      isU ? m_AtlasGridCountV : count)
                           ? MwParam_Ok
                           : MwParam_NotFound;
            }
            default:
                return MwNotOwnMember;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Chunks

void CPlugVisualSprite::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09010000:
        case 0x09010001: {
            // Older forms, read only: the render mode's low bits, then the sort switch.
            if (archive.m_Writing)
                break;
            u32 mode = 0;
            archive.ReadUInts(&mode, 1);
            // Only the mode bits come from the file; the other flags stay as they were.
            m_SpriteFlags = (m_SpriteFlags & ~s_RenderModeMask) | (mode & s_RenderModeMask);
            if (chunkId == 0x09010001) {
                u32 sort = 0;
                archive.ReadBools(&sort, 1);
                m_SpriteFlags = sort ? m_SpriteFlags | s_SortBackToFrontBit
                                     : m_SpriteFlags & ~s_SortBackToFrontBit;
            }
            break;
        }
        // This form carries the whole flag word raw and is never written.
        case 0x09010002:
            if (!archive.m_Writing)
                archive.ReadRaw(&m_SpriteFlags, sizeof m_SpriteFlags);
            break;
        // These chunks are accepted with nothing read or written.
        case 0x09010003:
        case 0x09010004:
            break;
        case s_SettingsChunk: {
            // The values are loaded with the current settings first, so a write sends them; a read
            // replaces the flag word, then direction x, y, z and pivot x, y.
            f32 values[5] = {m_GlobalDirection.x, m_GlobalDirection.y, m_GlobalDirection.z,
                             m_PivotPoint.x, m_PivotPoint.y};
            if (archive.m_Writing) {
                archive.WriteRaw(&m_SpriteFlags, sizeof m_SpriteFlags);
                archive.WriteFloats(values, 5);
                break;
            }
            archive.ReadRaw(&m_SpriteFlags, sizeof m_SpriteFlags);
            archive.ReadFloats(values, 5);
            m_GlobalDirection = {values[0], values[1], values[2]};
            m_PivotPoint = {values[3], values[4]};
            break;
        }
        case s_AtlasChunk: {
            u16 counts[2] = {m_AtlasGridCountU, m_AtlasGridCountV};
            if (archive.m_Writing) {
                archive.WriteShorts(counts, 2);
                break;
            }
            archive.ReadShorts(counts, 2);
            // Zero counts count as 1, as in SetAtlasCounts, so 0 × 4 is 4 cells.
            const u32 cells = u32(std::max<u16>(counts[0], 1)) * std::max<u16>(counts[1], 1);
            if (cells > s_MaxAtlasCells)
                PlugRefuseChunk(kClassName, chunkId, "atlas grid past 65535 cells", cells);
            // SetAtlasCounts clamps, applies the limit again and rebuilds the cells; a grid it
            // refuses leaves the previous counts.
            SetAtlasCounts(counts[0], counts[1]);
            break;
        }
        default:
            // Every other chunk id goes to the base class.
            Super::ArchiveChunk(archive, chunkId);
    }
}
