/*
 * Registers CFunc, which has no members, and CFuncPlug, with its four members and five chunk ids.
 * Period and Phase are clamped whenever they are set through the member path, and ArchiveChunk
 * reads or writes the layout of the chunk id it is given. Any other id is passed to the base
 * class.
 */
#include "plug/func/Func.h"

#include "core/base/ClassicArchive.h"
#include "core/nod/MwId.h"
#include "core/nod/MwVirtualMember.h"

#include <cstring>

namespace {

// These match the ids of Period and Phase in the member table, so SetParamVirtual can recognise
// the two clamped members.
enum : u32 {
    mPeriod = 0x0500B000,
    mPhase = 0x0500B001,
};

} // namespace

MW_DEFINE_CLASS(CFunc, nullptr, MW_NO_MEMBERS, MW_NO_CHUNKS);

#define CFUNCPLUG_MEMBERS(X)                                                                       \
    X(Real, 0x0500B000, "Period", MW_FIELD(m_Period), "Period(s)", 0x21, 0x380)                    \
    X(Real, 0x0500B001, "Phase", MW_FIELD(m_Phase), "Phase(in[0,1])", 0x21, 0x380)                 \
    X(Bool, 0x0500B002, "AutoCreateMotion", MW_FIELD(m_AutoCreateMotion), "AutoCreateMotion",      \
      0x03, 0x380)                                                                                 \
    X(Bool, 0x0500B003, "RandomizePhase", MW_FIELD(m_RandomizePhase), "RandomizePhase", 0x03, 0x380)
#define CFUNCPLUG_CHUNKS(X)                                                                        \
    X(0x0500B000, 1) X(0x0500B001, 1) X(0x0500B002, 1) X(0x0500B003, 1) X(0x0500B004, 3)

MW_DEFINE_CLASS(CFuncPlug, nullptr, CFUNCPLUG_MEMBERS, CFUNCPLUG_CHUNKS);

void CFuncPlug::SetPeriod(f32 v) {
    // NaN fails the comparison, so it also gives 0.
    m_Period = v > 0.0f ? v : 0.0f;
}

void CFuncPlug::SetPhase(f32 v) {
    m_Phase = v <= 0.0f ? 0.0f : v >= 1.0f ? 1.0f : v;
}

u32 CFuncPlug::SetParamVirtual(CMwMemberPath* path, const void* value) {
    // Other members return MwNotOwnMember and take the default path. A null value reports not
    // found. memcpy reads the float without assuming the value is aligned.
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mPeriod && member.MemberId != mPhase)
            return MwNotOwnMember;
        if (!value)
            return MwParam_NotFound;
        f32 v;
        std::memcpy(&v, value, sizeof v);
        if (member.MemberId == mPeriod)
            SetPeriod(v);
        else
            SetPhase(v);
        return MwParam_Ok;
    });
}

void CFuncPlug::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // Each older chunk holds a prefix of the current one; values are stored as read.
    switch (chunkId) {
        case 0x0500B000:
            archive.SerializeFloats(&m_Period, 1);
            break;
        case 0x0500B001: {
            archive.SerializeFloats(&m_Period, 1);
            // This chunk stores an id after the period. It is read or written as an empty id and
            // discarded.
            CMwId dropped;
            dropped.Archive(archive);
            break;
        }
        case 0x0500B002:
            archive.SerializeFloats(&m_Period, 1);
            archive.SerializeFloats(&m_Phase, 1);
            break;
        case 0x0500B003:
        case s_CurrentChunk:
            archive.SerializeFloats(&m_Period, 1);
            archive.SerializeFloats(&m_Phase, 1);
            archive.SerializeBools(&m_AutoCreateMotion, 1);
            // Only the current chunk adds RandomizePhase.
            if (chunkId == s_CurrentChunk)
                archive.SerializeBools(&m_RandomizePhase, 1);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}
