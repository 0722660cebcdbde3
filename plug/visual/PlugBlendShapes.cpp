/*
 * Keeps the morph targets of one 3D visual and blends them into it. A weight write through
 * SetParamVirtual or SetBlendVal runs Blend, which rebuilds the visual's own vertices from the
 * rest copy plus the offsets of every target with a non-negligible weight. The transform and
 * normal-flip methods apply the visual's change to the rest copy and every offset, so later blends
 * stay in the visual's space. Three chunks carry the data: an older target layout (read only), the
 * two switches, and the current targets. Reading a target chunk resets one zero weight per target.
 */
#include "plug/visual/PlugBlendShapes.h"

#include "core/base/ClassicArchive.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/visual/PlugChunkRead.h"
#include "plug/visual/PlugVecMath.h"
#include "plug/visual/PlugVisual3D.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// Rest vertices, indices and offsets are read and written as raw byte blocks of their in-memory
// records, so the stored layout is the little-endian one.
static_assert(std::endian::native == std::endian::little, "raw blocks are copied as bytes");

using namespace plug_math;

namespace {

constexpr const char* kClassName = "CPlugBlendShapes";
// The id of the BlendVals member in the table below, which SetParamVirtual handles itself.
constexpr u32 mBlendVals = 0x0903E000;
// A weight whose size is below this leaves its target out.
constexpr f32 kWeightEpsilon = 0.00001f;
// Normals are normalised above the square of that same 32-bit value, squared in 32 bits.
constexpr f32 kNormalizeSq = kWeightEpsilon * kWeightEpsilon;

// A record of the older target chunk: a field this system does not read, then the offset.
struct OldOffset {
    u32 m_Unused;
    PlugBlendOffset m_Offset;
};
// One stored record of the older chunk: 4 bytes of the unread field, then the 24-byte offset.
static_assert(sizeof(OldOffset) == 28);

u32 ReadCount(CClassicArchive& archive) {
    u32 count = 0;
    archive.ReadUInts(&count, 1);
    return count;
}

// Counts are stored as u32.
void WriteCount(CClassicArchive& archive, size_t count) {
    const u32 value = u32(count);
    archive.WriteUInts(&value, 1);
}

// A raw block of `count` records after its checked count.
template <class T>
std::vector<T> ReadRecords(CClassicArchive& archive, u32 chunkId, const char* what) {
    // The count is checked before the vector is sized: PlugCheckCount refuses (throws) a count
    // whose records cannot fit in the bytes left, so a damaged count never allocates.
    const u32 count = ReadCount(archive);
    PlugCheckCount(archive, kClassName, chunkId, what, count, sizeof(T), true);
    std::vector<T> read(count);
    // A zero count reads no block and gives an empty vector.
    if (count)
        archive.ReadRaw(read.data(), u32(count * sizeof(T)));
    return read;
}

template <class T>
void WriteRecords(CClassicArchive& archive, const std::vector<T>& records) {
    // The same layout ReadRecords expects: the count, then the records as one raw block.
    WriteCount(archive, records.size());
    if (!records.empty())
        archive.WriteRaw(records.data(), u32(records.size() * sizeof(T)));
}

} // namespace

// BlendVals shows m_BlendVals as an array of reals; the two switches are stored in u32 fields.
#define CPLUGBLENDSHAPES_MEMBERS(X)                                                                \
    X(Array, 0x0903E000, "BlendVals", MW_FIELD(m_BlendVals), "BlendVals", 0x21, 0x380,             \
      MwType_Real, 0x3, "BlendVal")                                                                \
    X(Bool, 0x0903E001, "NormalizeNormals", MW_FIELD(m_IsNormalizeNormals), "NormalizeNormals",    \
      0x03, 0x380)                                                                                 \
    X(Bool, 0x0903E002, "BlendNormals", MW_FIELD(m_IsBlendNormals), "BlendNormals", 0x03, 0x380)
#define CPLUGBLENDSHAPES_CHUNKS(X)                                                                 \
    X(0x0903E000, 1)                                                                               \
    X(0x0903E001, 3)                                                                               \
    X(0x0903E002, 3)

MW_DEFINE_CLASS(CPlugBlendShapes, MwFactory<CPlugBlendShapes>, CPLUGBLENDSHAPES_MEMBERS,
                CPLUGBLENDSHAPES_CHUNKS);

// ---------------------------------------------------------------------------------------------
// Weights and blending

u32 CPlugBlendShapes::SetParamVirtual(CMwMemberPath* path, const void* value) {
    // Only the weights array is handled here; any other member goes back to the default handling.
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mBlendVals)
            return MwNotOwnMember;
        // Only one weight at a time is written; the whole list is not.
        u32 index = 0;
        // A write needs both a value and an element index in the path: a write of the whole array
        // is refused.
        if (!value || !path->TakeIndex(&index))
            return MwParam_NotFound;
        f32 weight;
        // Copied out as bytes, since the value pointer carries no alignment promise.
        std::memcpy(&weight, value, sizeof weight);
        return SetBlendVal(index, weight) ? MwParam_Ok : MwParam_NotFound;
    });
}

// Each accepted write reblends every vertex, so setting n weights one by one costs n full blends.
bool CPlugBlendShapes::SetBlendVal(u32 i, f32 value) {
    if (i >= m_BlendVals.m_Count)
        return false;
    m_BlendVals[i] = value;
    Blend();
    return true;
}

void CPlugBlendShapes::Blend() {
    CPlugVisual3D* visual = m_Visual;
    if (!visual)
        return;
    // The blend writes the visual's own vertex records by index up to the rest count, so the rest
    // copy, the visual's count and its own count must all agree.
    const u32 count = u32(m_RestVertices.size());
    // The blend writes the visual's own records, so they must be there too.
    if (count != visual->GetVertexCount() || count != visual->GetOwnVertexCount() ||
        m_BlendVals.m_Count != m_Targets.size())
        return;
    SPlugVertex3D* vertices = visual->GetOwnVertices();
    const bool normals = m_IsBlendNormals != 0;
    // Positions start again from rest on every blend, so weights never accumulate across calls;
    // normals start from zero and their counters are cleared.
    for (u32 i = 0; i < count; ++i) {
        vertices[i].m_Position = m_RestVertices[i].m_Position;
        if (normals) {
            vertices[i].m_Normal = Vec3();
            m_RestVertices[i].m_Counter = 0;
        }
    }
    // Adds the offset (and the normal part) to vertex index[j], past the visual's count skipped.
    auto apply = [&](const PlugBlendTarget& target, u32 j, const Vec3& position,
                     const Vec3& normal) {
        // An index past the vertex count is skipped rather than written.
        const u32 v = target.m_VertexIndices[j];
        if (v >= count)
            return;
        vertices[v].m_Position = Add(vertices[v].m_Position, position);
        if (normals) {
            vertices[v].m_Normal = Add(vertices[v].m_Normal, normal);
            ++m_RestVertices[v].m_Counter;
        }
    };
    // Weight i drives target i; the weight count was checked equal to the target count above.
    for (u32 i = 0; i < m_Targets.size(); ++i) {
        const f32 a = m_BlendVals[i];
        const PlugBlendTarget& target = m_Targets[i];
        const u32 keys = u32(target.m_Keys.size());
        // A weight of size below the epsilon (positive or negative) leaves the target out, as does
        // a target without keys.
        if (std::fabs(a) < kWeightEpsilon || keys == 0)
            continue;
        // s becomes the first key whose weight is strictly greater than the target's weight, or
        // the key count when none is.
        u32 s = 0;
        while (s < keys && !(target.m_Keys[s].m_Weight > a))
            ++s;
        // Below the first key, or past the only key, key 0 is scaled by weight over key weight:
        // key weight 1.0 and weight 0.5 give half its offsets, weight 2.0 twice them.
        if (s == 0 || (keys == 1 && s == 1)) {
            const PlugBlendKey& key = target.m_Keys[0];
            // A zero key weight would divide by zero, so the target is left out.
            if (key.m_Weight == 0.0f)
                continue;
            const f32 f = a / key.m_Weight;
            const u32 n = u32(std::min(target.m_VertexIndices.size(), key.m_Offsets.size()));
            for (u32 j = 0; j < n; ++j)
                apply(target, j, Scale(key.m_Offsets[j].m_Position, f),
                      Scale(key.m_Offsets[j].m_Normal, f));
            continue;
        }
        // Past the last key the last two keys are used with t above 1, extrapolating: keys 0.5 and
        // 1.0 with weight 1.5 give t = 2.
        if (s == keys)
            s = keys - 1;
        const PlugBlendKey& lo = target.m_Keys[s - 1];
        const PlugBlendKey& hi = target.m_Keys[s];
        // Between keys 0.5 and 1.0 a weight of 0.75 gives t = 0.25 / 0.5 = 0.5, halfway from the
        // lower key's offsets to the upper's.
        const f32 span = hi.m_Weight - lo.m_Weight;
        // Two keys of one weight: the lower key's offsets.
        const f32 t = span == 0.0f ? 0.0f : (a - lo.m_Weight) / span;
        // Only the entries present in the index list and in both keys' offset lists are applied.
        const u32 n = u32(
            std::min({target.m_VertexIndices.size(), lo.m_Offsets.size(), hi.m_Offsets.size()}));
        for (u32 j = 0; j < n; ++j) {
            const PlugBlendOffset& o0 = lo.m_Offsets[j];
            const PlugBlendOffset& o1 = hi.m_Offsets[j];
            apply(target, j, Add(o0.m_Position, Scale(Sub(o1.m_Position, o0.m_Position), t)),
                  Add(o0.m_Normal, Scale(Sub(o1.m_Normal, o0.m_Normal), t)));
        }
    }
    if (!normals)
        return;
    // A vertex no target moved gets its rest normal back; the others keep the sum of their
    // weighted normal parts, normalised when the switch is on and the squared length is above
    // kNormalizeSq.
    for (u32 i = 0; i < count; ++i) {
        if (m_RestVertices[i].m_Counter == 0)
            vertices[i].m_Normal = m_RestVertices[i].m_Normal;
        else if (m_IsNormalizeNormals)
            vertices[i].m_Normal = NormalizeAbove(vertices[i].m_Normal, kNormalizeSq);
    }
}

// ---------------------------------------------------------------------------------------------
// Transforms

void CPlugBlendShapes::TransformRigid(const Iso4& iso) {
    // Rest positions take the whole transform; offsets are differences, so they only turn with the
    // rotation part.
    for (PlugBlendRestVertex& rest : m_RestVertices) {
        rest.m_Position.SetTransformByIso4(rest.m_Position, iso);
        rest.m_Normal = gm_detail::Apply(iso.R, rest.m_Normal);
    }
    for (PlugBlendTarget& target : m_Targets)
        for (PlugBlendKey& key : target.m_Keys)
            for (PlugBlendOffset& offset : key.m_Offsets) {
                offset.m_Position = gm_detail::Apply(iso.R, offset.m_Position);
                offset.m_Normal = gm_detail::Apply(iso.R, offset.m_Normal);
            }
}

void CPlugBlendShapes::TransformAffine(const Iso4& m) {
    // Under a non-rigid matrix normals go through the normal matrix and are renormalised, since
    // their length changes.
    const Mat3 normalMatrix = NormalMatrix(m.R);
    auto normal = [&](const Vec3& n) {
        return NormalizeAbove(gm_detail::Apply(normalMatrix, n), kNormalizeSq);
    };
    for (PlugBlendRestVertex& rest : m_RestVertices) {
        rest.m_Position.SetTransformByIso4(rest.m_Position, m);
        rest.m_Normal = normal(rest.m_Normal);
    }
    for (PlugBlendTarget& target : m_Targets)
        for (PlugBlendKey& key : target.m_Keys)
            for (PlugBlendOffset& offset : key.m_Offsets) {
                offset.m_Position = gm_detail::Apply(m.R, offset.m_Position);
                offset.m_Normal = normal(offset.m_Normal);
            }
}

// Flips the rest normals and every offset's normal part, so a later blend gives flipped normals
// too.
void CPlugBlendShapes::NegateNormals() {
    for (PlugBlendRestVertex& rest : m_RestVertices)
        rest.m_Normal = Neg(rest.m_Normal);
    for (PlugBlendTarget& target : m_Targets)
        for (PlugBlendKey& key : target.m_Keys)
            for (PlugBlendOffset& offset : key.m_Offsets)
                offset.m_Normal = Neg(offset.m_Normal);
}

// ---------------------------------------------------------------------------------------------
// Chunks

void CPlugBlendShapes::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case s_OldTargetsChunk:
            ReadOldTargets(archive);
            break;
        case s_SwitchesChunk:
            // The stored order is BlendNormals, then NormalizeNormals, in both directions.
            archive.SerializeBools(&m_IsBlendNormals, 1);
            archive.SerializeBools(&m_IsNormalizeNormals, 1);
            break;
        case s_TargetsChunk:
            // The current layout is written; reading accepts both the current and the older
            // layout, each under its own chunk id.
            if (archive.m_Writing)
                WriteTargets(archive);
            else
                ReadTargets(archive);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugBlendShapes::ResetBlendVals() {
    // One weight per target, all zero, so a freshly read target moves nothing until its weight is
    // set.
    m_BlendVals.SetCount(u32(m_Targets.size()));
    for (u32 i = 0; i < m_BlendVals.m_Count; ++i)
        m_BlendVals[i] = 0.0f;
}

std::vector<PlugBlendTarget>
CPlugBlendShapes::ReadRestAndTargetCount(CClassicArchive& archive, u32 chunkId, u32 leastValues) {
    // The rest vertices are replaced before the targets are read.
    m_RestVertices =
        ReadRecords<PlugBlendRestVertex>(archive, chunkId, "rest vertices past the bytes left");
    const u32 count = ReadCount(archive);
    // Each target must leave room for at least leastValues stored values, which bounds the count
    // before the vector is sized.
    PlugCheckCount(archive, kClassName, chunkId, "more targets than the bytes left", count,
                   PlugLeastValueBytes(archive, leastValues), false);
    return std::vector<PlugBlendTarget>(count);
}

// The older layout has no vertex index list or weighted keys: each target gets one key of weight 1
// holding its offsets.
void CPlugBlendShapes::ReadOldTargets(CClassicArchive& archive) {
    const u32 chunkId = s_OldTargetsChunk;
    // A target takes at least its name and its offset count.
    std::vector<PlugBlendTarget> targets = ReadRestAndTargetCount(archive, chunkId, 2);
    for (PlugBlendTarget& target : targets) {
        target.m_Name.Archive(archive);
        const std::vector<OldOffset> old =
            ReadRecords<OldOffset>(archive, chunkId, "offsets past the bytes left");
        PlugBlendKey& key = target.m_Keys.emplace_back();
        key.m_Weight = 1.0f;
        key.m_Offsets.reserve(old.size());
        for (const OldOffset& record : old)
            key.m_Offsets.push_back(record.m_Offset);
    }
    // The targets are built aside and moved in only after all were read, so a refusal part-way
    // keeps the previous targets.
    m_Targets = std::move(targets);
    ResetBlendVals();
}

void CPlugBlendShapes::ReadTargets(CClassicArchive& archive) {
    const u32 chunkId = s_TargetsChunk;
    // A target takes at least its name, its index count and its key count.
    std::vector<PlugBlendTarget> targets = ReadRestAndTargetCount(archive, chunkId, 3);
    for (PlugBlendTarget& target : targets) {
        target.m_Name.Archive(archive);
        target.m_VertexIndices =
            ReadRecords<u32>(archive, chunkId, "vertex indices past the bytes left");
        const u32 keys = ReadCount(archive);
        // A key takes at least its weight and its offset count.
        PlugCheckCount(archive, kClassName, chunkId, "more keys than the bytes left", keys,
                       PlugLeastValueBytes(archive, 2), false);
        target.m_Keys.resize(keys);
        for (PlugBlendKey& key : target.m_Keys) {
            archive.ReadFloats(&key.m_Weight, 1);
            key.m_Offsets =
                ReadRecords<PlugBlendOffset>(archive, chunkId, "offsets past the bytes left");
        }
    }
    m_Targets = std::move(targets);
    ResetBlendVals();
}

// The layout ReadTargets reads: rest records, target count, then for each target its name, index
// block, key count, and each key's weight and offset block.
void CPlugBlendShapes::WriteTargets(CClassicArchive& archive) {
    WriteRecords(archive, m_RestVertices);
    WriteCount(archive, m_Targets.size());
    // Not const: the name's Archive call takes a non-const object.
    for (PlugBlendTarget& target : m_Targets) {
        target.m_Name.Archive(archive);
        WriteRecords(archive, target.m_VertexIndices);
        WriteCount(archive, target.m_Keys.size());
        for (const PlugBlendKey& key : target.m_Keys) {
            archive.WriteFloats(&key.m_Weight, 1);
            WriteRecords(archive, key.m_Offsets);
        }
    }
}
