/*
 * Exposes a scene tree generator's two save flags as named members, stores them in one archive
 * chunk, and copies generated content from one tree node to another. Member reads and writes both
 * go through the same bit-field table, so each flag's id, bit and width are declared in one place.
 * Ids not in the table are left to the generic member handling.
 */
#include "plug/tree/PlugTreeGenerator.h"

#include "core/base/ClassicArchive.h"
#include "core/nod/MwBitFieldMember.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/tree/PlugTree.h"

#include <cstring>

namespace {

// Both flags sit in word 0, one bit each at bits 0 and 1, matching the header's bit constants. The
// default word 2 therefore reads as IsSaveGenerated false and IsToKeepInSaveAsRelease true.
constexpr auto kGeneratorFlags = MwBitFieldTable<CPlugTreeGenerator::s_ClassId, 1>({
    // member id, word, first bit, width, largest value, change rule
    {0x09051000, 0, 0, 1, 1, 0}, // IsSaveGenerated
    {0x09051001, 0, 1, 1, 1, 0}, // IsToKeepInSaveAsRelease
});

} // namespace

#define CPLUGTREEGENERATOR_MEMBERS(X)                                                              \
    X(Bool, 0x09051000, "IsSaveGenerated", MW_VIRTUAL(""), "IsSaveGenerated", 0x33, 0x380)         \
    X(Bool, 0x09051001, "IsToKeepInSaveAsRelease", MW_VIRTUAL(""), "IsToKeepInSaveAsRelease",      \
      0x33, 0x380)
#define CPLUGTREEGENERATOR_CHUNKS(X) X(0x09051000, 3)

MW_DEFINE_CLASS(CPlugTreeGenerator, nullptr, CPLUGTREEGENERATOR_MEMBERS, CPLUGTREEGENERATOR_CHUNKS);

u32 CPlugTreeGenerator::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (const MwBitField* field = kGeneratorFlags.Find(member.MemberId))
            return MwAnswerValue(out, MwGetBitField(&m_GeneratorFlags, *field));
        return MwNotOwnMember;
    });
}

u32 CPlugTreeGenerator::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        const MwBitField* field = kGeneratorFlags.Find(member.MemberId);
        if (!field)
            return MwNotOwnMember;
        if (!value)
            return MwParam_NotFound;
        u32 v;
        // The value is copied bytewise into a u32 rather than dereferenced, so its alignment does
        // not matter. A null value has already been refused above.
        std::memcpy(&v, value, sizeof v);
        MwSetBitField(&m_GeneratorFlags, *field, v);
        return MwParam_Ok;
    });
}

void CPlugTreeGenerator::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // The whole flag word goes raw as 4 bytes through one call that serves both reading and
    // writing; other chunk ids fall to the base class.
    if (chunkId == 0x09051000)
        archive.SerializeRaw(&m_GeneratorFlags, 4);
    else
        Super::ArchiveChunk(archive, chunkId);
}

void CPlugTreeGenerator::CopyGeneratedTo(CPlugTree* source, CPlugTree* target) {
    if (!source || !target)
        return;
    target->SetGenerator(this, false);
    target->SetVisual(source->GetVisual(), source->GetShader(), nullptr, false);
    target->SetSurface(source->GetSurface());
    target->CloneGeneratedInto(source);
}
