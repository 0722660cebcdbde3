/*
 * Keeps a scene tree node's light: a shared CPlugLight description, and the GxLight the node
 * renders with, which UpdateGxLight derives from the description's light model. Setting, copying,
 * loading older chunks and applying parameter sets replace the description and may then rebuild
 * the GxLight, sharing the model unless the light asks for a private copy. Parameter sets skip
 * that rebuild for night-only lights by day and for projector modes that are switched off. Older
 * archive chunks are read into a freshly built CPlugLight.
 */
#include "plug/tree/PlugTreeLight.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/func/FuncRecords.h"
#include "plug/shader/PlugLight.h"
#include "plug/shader/PlugParams.h"
#include "plug/tree/PlugGenerationBudget.h"
#include "plug/visual/GxLight.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemParamSet.h"

namespace {

enum : u32 {
    mPlugLight = 0x09062000,
    mLight = 0x09062001,
};

constexpr u32 kOlderLightChunk = 0x09062001;
constexpr u32 kOlderProjectorChunk = 0x09062002;
constexpr u32 kOlderFlareChunk = 0x09062003;
constexpr u32 kLightChunk = 0x09062004;

// Where a projector keeps its mode.
constexpr u32 kProjectorModeShift = 11;
// The mode is three bits starting at bit 11: flags 0x1800 give (0x1800 >> 11) & 7 = 3.
constexpr u32 kProjectorModeMask = 0x7;

} // namespace

#define CPLUGTREELIGHT_MEMBERS(X)                                                                  \
    X(Class, mPlugLight, "PlugLight", MW_FIELD(m_PlugLight), "PlugLight", 0x21, 0x3FA0,            \
      &CPlugLight::s_ClassInfo, 1)                                                                 \
    X(Class, mLight, "Light", MW_FIELD(m_GxLight), "GxLight", 0x01, 0x3FA0, &GxLight::s_ClassInfo, \
      1)
// The first carries nothing; the three after it are older forms of the last.
#define CPLUGTREELIGHT_CHUNKS(X)                                                                   \
    X(0x09062000, 1) X(0x09062001, 1) X(0x09062002, 1) X(0x09062003, 1) X(0x09062004, 3)

MW_DEFINE_CLASS(CPlugTreeLight, MwFactory<CPlugTreeLight>, CPLUGTREELIGHT_MEMBERS,
                CPLUGTREELIGHT_CHUNKS);

CPlugTreeLight::CPlugTreeLight() {
    SetIsVisible(false);
}

CPlugTreeLight::~CPlugTreeLight() {
    m_GxLight.Set(nullptr);
    m_PlugLight.Set(nullptr);
}

CPlugLight* CPlugTreeLight::GetPlugLight() const {
    return static_cast<CPlugLight*>(m_PlugLight.Get());
}

GxLight* CPlugTreeLight::GetGxLight() const {
    return static_cast<GxLight*>(m_GxLight.Get());
}

void CPlugTreeLight::SetPlugLight(CPlugLight* light) {
    m_PlugLight.Set(light);
}

void CPlugTreeLight::UpdateGxLight() {
    CPlugLight* light = GetPlugLight();
    GxLight* model = light ? light->GetLightModel() : nullptr;
    if (!model) {
        m_GxLight.Set(nullptr);
        return;
    }
    const CFuncLight* function = light->GetFuncLight();
    // A private GxLight is made when the light asks for duplicates or its function randomizes
    // phase; otherwise every node using this light shares the one model.
    const bool own = (light->m_Flags & CPlugLight::s_DuplicateGxLightBit) ||
                     (function && function->m_RandomizePhase);
    if (own) {
        CMwNod* copy = model;
        if (DuplicateNod(&copy, false) && copy && copy->IsKindOf(GxLight::s_ClassId)) {
            m_GxLight.Set(copy);
            return;
        }
        // A failed or wrong-class copy goes into a local ref for the rest of this block, and the
        // node falls back to sharing the model.
        const CMwNodRef dropped(copy);
        ClassicLogFormatLine("CPlugTreeLight: the light model (class 0x%08X) cannot be copied; "
                             "the node shares it",
                             model->GetClassId());
    }
    m_GxLight.Set(model);
}

void CPlugTreeLight::InitDefault() {
    const CMwNodRef light(new CPlugLight);
    light->InitDefault();
    SetPlugLight(static_cast<CPlugLight*>(light.Get()));
    UpdateGxLight();
}

bool CPlugTreeLight::AllowsRefresh(u32 isNight, u32 no2dBallLight, u32 noShadow) const {
    CPlugLight* light = GetPlugLight();
    if (!light)
        return true;
    if ((light->m_Flags & CPlugLight::s_NightOnlyBit) && !isNight)
        return false;
    GxLight* model = light->GetLightModel();
    // Only kind-4 frustum lights are checked for projector mode; every other light is refreshed
    // once the night test passes.
    if (!model || model->GetLightKind() != 4 || !model->IsKindOf(GxLightFrustrum::s_ClassId))
        return true;
    const u32 mode =
        (static_cast<GxLightFrustrum*>(model)->m_ProjectorFlags >> kProjectorModeShift) &
        kProjectorModeMask;
    // Only the 2D ball light and shadow modes can be turned off, each by its own parameter; any
    // other mode is refreshed.
    return !((mode == s_ProjectorMode2dBallLight && no2dBallLight) ||
             (mode == s_ProjectorModeShadow && noShadow));
}

void CPlugTreeLight::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    CPlugTree::ApplyParamSets(current, load);
    CSystemParamId isNight(CMwId::FromName("IsNight"), 0);
    CSystemParamId no2dBallLight(CMwId::FromName("DisableProjector2dBallLight"), 0);
    CSystemParamId noShadow(CMwId::FromName("DisableProjectorShadow"), 0);
    // Each query starts at 0, so a parameter found in neither set reads as day with both projector
    // modes allowed; a night-only light then keeps its old GxLight.
    for (CSystemParamId* query : {&isNight, &no2dBallLight, &noShadow})
        LookUpParam(*query, current, load);
    if (AllowsRefresh(isNight.m_Value, no2dBallLight.m_Value, noShadow.m_Value))
        UpdateGxLight();
}

void CPlugTreeLight::MakeOwnCopies(bool force, u32 flags) {
    if (CPlugLight* light = GetPlugLight(); light && (flags & s_OwnLight)) {
        // Charged to the tree's generation as every private copy is.
        const CPlugGenerationBudget generation(this);
        CMwNodRef copy;
        if (CPlugGenerationBudget::CopyNod(light, copy, "a private copy of a shared nod") &&
            copy->IsKindOf(CPlugLight::s_ClassId)) {
            SetPlugLight(static_cast<CPlugLight*>(copy.Get()));
        } else {
            ClassicLogFormatLine("CPlugTreeLight::MakeOwnCopies: the light cannot be copied; the "
                                 "node keeps sharing it");
        }
        // The GxLight is rebuilt from the new light only if the node already has one; a node
        // without one does not gain one here.
        if (GetGxLight())
            UpdateGxLight();
    }
    CPlugTree::MakeOwnCopies(force, flags);
}

void CPlugTreeLight::CopyFrom(CPlugTree* source, bool full) {
    if (!source || source == this)
        return;
    CPlugTree::CopyFrom(source, full);
    if (!source->IsKindOf(s_ClassId))
        return;
    const auto* other = static_cast<const CPlugTreeLight*>(source);
    // The source's light is shared, not copied, and the GxLight is rebuilt only when the source
    // had one.
    SetPlugLight(other->GetPlugLight());
    if (other->GetGxLight())
        UpdateGxLight();
}

bool CPlugTreeLight::GetOwnBBox(bool /*force*/, Aabb& out) {
    // A light has no extent of its own: the box is empty at the origin and always reported as
    // valid.
    out = Aabb{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    return true;
}

// ---- Members ----

u32 CPlugTreeLight::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mPlugLight)
            return MwNotOwnMember;
        // A path with steps left continues into the light itself; with no light it ends as not
        // found.
        if (path->HasCurrent()) {
            CPlugLight* light = GetPlugLight();
            return light ? light->SetParam(path, value) : u32(MwParam_NotFound);
        }
        auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
        // The value is the new light itself: null clears it, and a nod of another class is refused
        // and leaves the light unchanged.
        if (nod && !nod->IsKindOf(CPlugLight::s_ClassId))
            return MwParam_NotFound;
        SetPlugLight(static_cast<CPlugLight*>(nod));
        return MwParam_Ok;
    });
}

// ---- Saving and loading ----

void CPlugTreeLight::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09062000:
            break;
        case kOlderLightChunk:
        case kOlderProjectorChunk:
        case kOlderFlareChunk:
            // Older chunks are only read; when writing, these ids add nothing.
            if (!archive.m_Writing)
                ReadOlderLight(archive, chunkId);
            break;
        case kLightChunk:
            if (archive.m_Writing) {
                CMwNod* light = m_PlugLight.Get();
                archive.ArchiveNodRef(light);
            } else {
                // Loading sets only the description; the GxLight is not rebuilt here.
                SetPlugLight(static_cast<CPlugLight*>(
                    ReadRefOfClass(archive, chunkId, CPlugLight::s_ClassId, "light")));
            }
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugTreeLight::ReadOlderLight(CClassicArchive& archive, u32 chunkId) {
    // Read whole before anything changes: a stream that ends among them keeps the light.
    const CMwNodRef model(ReadRefOfClass(archive, chunkId, GxLight::s_ClassId, "light model"));
    const CMwNodRef function(
        ReadRefOfClass(archive, chunkId, CFuncLight::s_ClassId, "light function"));
    CMwNodRef projector, flare;
    // Reads follow the stream's order: 0x09062001 holds model and function, 0x09062002 adds a
    // projector bitmap, and 0x09062003 adds a flare bitmap as well.
    if (chunkId != kOlderLightChunk)
        projector.Set(ReadRefOfClass(archive, chunkId, CPlugBitmap::s_ClassId, "projector bitmap"));
    if (chunkId == kOlderFlareChunk)
        flare.Set(ReadRefOfClass(archive, chunkId, CPlugBitmap::s_ClassId, "flare bitmap"));
    // Refs not read stay empty, so a light from the first older form gets no projector or flare.
    const CMwNodRef held(new CPlugLight);
    auto* light = static_cast<CPlugLight*>(held.Get());
    light->m_GxLightModel.Set(model.Get());
    light->m_FuncLight.Set(function.Get());
    light->m_BitmapProjector.Set(projector.Get());
    light->m_BitmapFlare.Set(flare.Get());
    SetPlugLight(light);
}
