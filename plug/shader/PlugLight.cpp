/*
 * Gathers one light's model, light function, projector and flare bitmaps, and a flag word into one
 * nod, and exposes them through a member table: four nod members, three flag bits and four
 * actions. The actions build a new model through MakeModel, which carries over the old model's
 * colour, intensity and flags. After a load, OnAfterLoad sets the model's colour from the smallest
 * mip level of the projector image. GetParamVirtual and SetParamVirtual route flag members to bits
 * of m_Flags and nod members to their slots. ArchiveChunk reads or writes the four references,
 * then the flag word, by chunk.
 */
#include "plug/shader/PlugLight.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwBitFieldMember.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/func/FuncRecords.h"
#include "plug/visual/GxLight.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Ids of the four nod members; SetParamVirtual, ClassOfMember and ArchiveReferences tell the slots
// apart by them.
enum : u32 {
    mLight = 0x0901D000,
    mFuncLight = 0x0901D001,
    mBitmapProjector = 0x0901D002,
    mBitmapFlare = 0x0901D003,
};

// Maps each Bool member to one bit of m_Flags, bits 0 to 2 of word 0, so the member ids line up
// with s_NightOnlyBit, s_ReflectByGroundBit and s_DuplicateGxLightBit.
constexpr auto kLightFlags = MwBitFieldTable<CPlugLight::s_ClassId, 1>({
    // member id, word, first bit, width, largest value, change rule
    {0x0901D004, 0, 0, 1, 1, 0}, // NightOnly
    {0x0901D005, 0, 1, 1, 1, 0}, // ReflectByGround
    {0x0901D006, 0, 2, 1, 1, 0}, // DuplicateGxLight
});

// The class a nod member holds.
u32 ClassOfMember(u32 memberId) {
    // Both bitmap members, and any other id, fall to CPlugBitmap.
    switch (memberId) {
        case mLight:
            return GxLight::s_ClassId;
        case mFuncLight:
            return CFuncLight::s_ClassId;
        default:
            return CPlugBitmap::s_ClassId;
    }
}

} // namespace

// The Bool members have no field of their own: their values live in m_Flags through kLightFlags.
// The Action members run the Make functions.
#define CPLUGLIGHT_MEMBERS(X)                                                                      \
    X(Class, 0x0901D000, "Light", MW_FIELD(m_GxLightModel), "GxLight", 0x21, 0x3FA0,               \
      &GxLight::s_ClassInfo, 1)                                                                    \
    X(Class, 0x0901D001, "FuncLight", MW_FIELD(m_FuncLight), "FuncLight", 0x21, 0x3FA0,            \
      &CFuncLight::s_ClassInfo, 1)                                                                 \
    X(Class, 0x0901D002, "BitmapProjector", MW_FIELD(m_BitmapProjector), "BitmapProj", 0x21,       \
      0x3FA0, &CPlugBitmap::s_ClassInfo, 1)                                                        \
    X(Class, 0x0901D003, "BitmapFlare", MW_FIELD(m_BitmapFlare), "BitmapFlare", 0x21, 0x3FA0,      \
      &CPlugBitmap::s_ClassInfo, 1)                                                                \
    X(Bool, 0x0901D004, "NightOnly", MW_VIRTUAL(""), "NightOnly", 0x33, 0x380)                     \
    X(Bool, 0x0901D005, "ReflectByGround", MW_VIRTUAL(""), "ReflectGround", 0x33, 0x380)           \
    X(Bool, 0x0901D006, "DuplicateGxLight", MW_VIRTUAL(""), "DuplicateGxLight", 0x33, 0x380)       \
    X(Action, 0x0901D007, "MakePoint", MW_VIRTUAL(""), "Make Point", 0x02, 0x380,                  \
      MwThunk<&CPlugLight::MakePoint>::Call)                                                       \
    X(Action, 0x0901D008, "MakeBall", MW_VIRTUAL(""), "Make Ball", 0x02, 0x380,                    \
      MwThunk<&CPlugLight::MakeBall>::Call)                                                        \
    X(Action, 0x0901D009, "MakeFrustrum", MW_VIRTUAL(""), "Make Frustrum", 0x02, 0x380,            \
      MwThunk<&CPlugLight::MakeFrustrum>::Call)                                                    \
    X(Action, 0x0901D00A, "MakeSpot", MW_VIRTUAL(""), "Make Spot", 0x02, 0x380,                    \
      MwThunk<&CPlugLight::MakeSpot>::Call)
// Chunk 0x0901D002 at version 3 is s_CurrentChunk.
#define CPLUGLIGHT_CHUNKS(X) X(0x0901D000, 1) X(0x0901D001, 1) X(0x0901D002, 3)

MW_DEFINE_CLASS(CPlugLight, MwFactory<CPlugLight>, CPLUGLIGHT_MEMBERS, CPLUGLIGHT_CHUNKS);

GxLight* CPlugLight::GetLightModel() const {
    return static_cast<GxLight*>(m_GxLightModel.Get());
}

CFuncLight* CPlugLight::GetFuncLight() const {
    return static_cast<CFuncLight*>(m_FuncLight.Get());
}

CPlugBitmap* CPlugLight::GetBitmapProjector() const {
    return static_cast<CPlugBitmap*>(m_BitmapProjector.Get());
}

CPlugBitmap* CPlugLight::GetBitmapFlare() const {
    return static_cast<CPlugBitmap*>(m_BitmapFlare.Get());
}

// ---------------------------------------------------------------------------------------------
// Models

void CPlugLight::MakeModel(GxLight* light) {
    // Holds the new nod for the call, so that once the slot takes it, the slot's reference is the
    // one left.
    const CMwNodRef made(light);
    light->ResetDefaults();
    // A spot starts with lighting off, but the flag word copied from an old model replaces that,
    // bit included.
    if (light->IsKindOf(GxLightSpot::s_ClassId))
        light->m_Flags &= ~GxLight::s_DoLightingBit;
    if (const GxLight* old = GetLightModel()) {
        light->SetColor(old->m_Color);
        light->SetIntensity(old->m_Intensity);
        light->m_Flags = old->m_Flags;
    }
    // The old model is read above before this replaces it.
    m_GxLightModel.Set(light);
}

void CPlugLight::MakePoint() {
    MakeModel(new GxLightPoint);
}

void CPlugLight::MakeBall() {
    MakeModel(new GxLightBall);
}

void CPlugLight::MakeFrustrum() {
    MakeModel(new GxLightFrustrum);
}

void CPlugLight::MakeSpot() {
    MakeModel(new GxLightSpot);
}

void CPlugLight::InitDefault() {
    MakeBall();
}

void CPlugLight::OnAfterLoad() {
    Super::OnAfterLoad();
    GxLight* model = GetLightModel();
    CPlugBitmap* projector = GetBitmapProjector();
    // Returns early, leaving the colour as loaded, when there is no model or projector, when the
    // model's kind is 4, or when the image cannot be prepared.
    if (!model || !projector || model->GetLightKind() == 4 || !projector->PrepareImage())
        return;
    CPlugFileImg* image = projector->GetImage();
    if (!image->AreMipMapInSystem()) {
        ClassicLogFormatLine("CPlugLight : Projector's MipMap are required to get light color");
        return;
    }
    // Only formats up to DXT5 in the enum's order are read.
    if (image->GetFormat() > CPlugFileImg::EFormat_DXT5)
        return;
    // The 1 x 1 level of the chain; a chain that stops earlier gives its last level.
    const u32 side = std::max(image->m_Width, image->m_Height);
    // The 1 x 1 level is log2 of the longer side: 256 x 64 gives bit_width 9, so level 8. A zero
    // side gives level 0.
    u32 level = side ? u32(std::bit_width(side)) - 1 : 0;
    u32 byteSize = 0, width = 0, height = 0;
    // Walks down to the deepest level the image holds. Level 0 is tried once more below, and a
    // failure there leaves the colour unchanged.
    while (level > 0 && !image->GetLevel(0, level, &byteSize, &width, &height))
        --level;
    if (!image->GetLevel(0, level, &byteSize, &width, &height))
        return;
    u32 bgra = 0;
    image->GetPixel(&bgra, 0, 0, level, 0);
    // The packed pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. For
    // example, 0x00FF8000 gives 1.0, about 0.502 and 0. Intensity is not touched.
    model->SetColor(GmColorRgb{f32((bgra >> 16) & 0xFF) / 255.0f, f32((bgra >> 8) & 0xFF) / 255.0f,
                               f32(bgra & 0xFF) / 255.0f});
}

// ---------------------------------------------------------------------------------------------
// Members

u32 CPlugLight::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Only the three flag members are answered here; every other member is returned as not
        // this class's own.
        if (const MwBitField* field = kLightFlags.Find(member.MemberId))
            return MwAnswerValue(out, MwGetBitField(&m_Flags, *field));
        return MwNotOwnMember;
    });
}

u32 CPlugLight::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (const MwBitField* field = kLightFlags.Find(member.MemberId)) {
            // A flag member set with no value is refused and m_Flags is left unchanged.
            if (!value)
                return MwParam_NotFound;
            u32 v;
            // The value is read as a 4-byte unsigned word, whatever its alignment.
            std::memcpy(&v, value, sizeof v);
            MwSetBitField(&m_Flags, *field, v);
            return MwParam_Ok;
        }
        // The four nod members map to their slots; any other member is not this class's own.
        CMwNodRef* slot = member.MemberId == mLight             ? &m_GxLightModel
                          : member.MemberId == mFuncLight       ? &m_FuncLight
                          : member.MemberId == mBitmapProjector ? &m_BitmapProjector
                          : member.MemberId == mBitmapFlare     ? &m_BitmapFlare
                                                                : nullptr;
        if (!slot)
            return MwNotOwnMember;
        // A path with more steps names a member inside the held nod. An empty model slot answers
        // NotFound.
        if (path->HasCurrent()) {
            // A longer path is the held nod's.
            if (member.MemberId == mLight)
                return slot->Get() ? slot->Get()->SetParam(path, value) : u32(MwParam_NotFound);
            CMwNod* held = slot->Get();
            return SetNodRefMember(&held, path, value);
        }
        // At the path's end the value is the nod itself. Null empties the slot, and a nod of the
        // wrong class, such as a bitmap given to Light, is refused with the slot unchanged.
        auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
        if (nod && !nod->IsKindOf(ClassOfMember(member.MemberId)))
            return MwParam_NotFound;
        slot->Set(nod);
        return MwParam_Ok;
    });
}

// ---------------------------------------------------------------------------------------------
// Chunks

void CPlugLight::ArchiveReferences(CClassicArchive& archive) {
    // Stream order is model, function, flare, projector, with flare before projector. kMembers and
    // kNames follow the same order index by index.
    CMwNodRef* const slots[] = {&m_GxLightModel, &m_FuncLight, &m_BitmapFlare, &m_BitmapProjector};
    static constexpr u32 kMembers[] = {mLight, mFuncLight, mBitmapFlare, mBitmapProjector};
    static constexpr const char* kNames[] = {"light model", "light function", "flare bitmap",
                                             "projector bitmap"};
    if (archive.m_Writing) {
        for (CMwNodRef* slot : slots) {
            CMwNod* nod = slot->Get();
            archive.ArchiveNodRef(nod);
        }
        return;
    }
    // Read whole before anything is stored, so that a stream that ends among them changes
    // nothing.
    CMwNod* read[4] = {};
    for (CMwNod*& nod : read)
        archive.ArchiveHeldNodRef(nod);
    for (u32 i = 0; i < 4; ++i) {
        // A nod of the wrong class is logged and stored as null, while the other references are
        // still kept.
        if (read[i] && !read[i]->IsKindOf(ClassOfMember(kMembers[i]))) {
            ClassicLogFormatLine("CPlugLight: the %s read is a nod of class 0x%08X; it is dropped",
                                 kNames[i], read[i]->GetClassId());
            read[i] = nullptr;
        }
    }
    for (u32 i = 0; i < 4; ++i)
        slots[i]->Set(read[i]);
}

void CPlugLight::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // The oldest chunk holds the references only, so m_Flags keeps whatever value it had.
        case 0x0901D000:
            ArchiveReferences(archive);
            break;
        case 0x0901D001:
        // Both chunks hold the references followed by the 4-byte flag word.
        case s_CurrentChunk:
            ArchiveReferences(archive);
            archive.SerializeRaw(&m_Flags, 4);
            // Under chunk 0x0901D001, the ReflectByGround bit is cleared after the word is
            // archived; the current chunk keeps it.
            if (chunkId == 0x0901D001)
                m_Flags &= ~s_ReflectByGroundBit;
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}
