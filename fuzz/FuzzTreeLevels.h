#pragma once
// The level-of-detail and light nodes of a loaded tree, driven by the fuzz input: on each level
// node (the first few in pre-order) a selection with distances, scales and flags read from the
// input (any 32-bit pattern, not-a-number and infinities included), the current level, a level
// removed, a distance changed and a level inserted; on each light node its GxLight refreshed,
// directly and through parameter sets read from the input. Every step must leave the node whole:
// as many distances as levels, each level attached to it, the current level in range.
#include "FuzzCheck.h"
#include "FuzzReader.h"
#include "core/nod/MwId.h"
#include "plug/shader/PlugLight.h"
#include "plug/tree/PlugTreeLight.h"
#include "plug/tree/PlugTreeVisualMip.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/GxLight.h"
#include "system/fid/SystemParamSet.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace fuzz_tree_levels {

// At most this many level and light nodes are driven.
constexpr u32 kDriven = 16;

inline f32 Real(CFuzzReader& in) {
    return std::bit_cast<f32>(in.Word());
}

inline void CheckLevels(CPlugTreeVisualMip& mip) {
    const u32 n = mip.GetLevelCount();
    FUZZ_CHECK(mip.m_LevelDescsFarZ.m_Count == n);
    FUZZ_CHECK(mip.GetChildCount() == mip.m_Childs.m_Count + n);
    for (u32 i = 0; i < n; ++i)
        if (CPlugTree* level = mip.GetLevel(i))
            FUZZ_CHECK(level->m_Parent == &mip);
}

inline void Select(CPlugTreeVisualMip& mip, CFuzzReader& in) {
    const SPlugTreeLevelView view{in.Byte() & 1u, Real(in), Real(in)};
    const SPlugTreeLevelPosition position{Real(in), Real(in)};
    mip.SelectLevel(view, position, in.Word());
    const i32 n = i32(mip.GetLevelCount());
    FUZZ_CHECK(mip.m_CurrentLevel >= -1 && mip.m_CurrentLevel <= std::max(n - 1, 0));
    if (CPlugTree* current = mip.GetCurrentLevel())
        FUZZ_CHECK(current == mip.GetLevel(u32(mip.m_CurrentLevel)));
}

inline void DriveLevels(CPlugTreeVisualMip& mip, CFuzzReader& in) {
    CheckLevels(mip);
    Select(mip, in);
    if (const u32 n = mip.GetLevelCount(); n != 0) {
        const u32 index = in.Byte() % n;
        CPlugTree* expected = mip.GetLevel(index);
        CPlugTree* removed = mip.RemoveChild(mip.m_Childs.m_Count + index);
        FUZZ_CHECK(removed == expected);
        FUZZ_CHECK(mip.GetLevelCount() == n - 1);
        if (removed) {
            FUZZ_CHECK(removed->m_Parent == nullptr);
            removed->Release();
        }
        CheckLevels(mip);
        Select(mip, in);
    }
    mip.SetLevelFarZ(in.Byte() % (mip.GetLevelCount() + 1), Real(in));
    const CMwNodRef level(new CPlugTree);
    const u32 before = mip.GetLevelCount();
    FUZZ_CHECK(mip.InsertLevel(static_cast<CPlugTree*>(level.Get()), Real(in)));
    FUZZ_CHECK(mip.GetLevelCount() == before + 1);
    FUZZ_CHECK(mip.IndexOfChild(static_cast<CPlugTree*>(level.Get())) >= 0);
    CheckLevels(mip);
    Select(mip, in);
}

inline void DriveLight(CPlugTreeLight& node, CFuzzReader& in) {
    node.UpdateGxLight();
    CPlugLight* light = node.GetPlugLight();
    FUZZ_CHECK((node.GetGxLight() != nullptr) == (light && light->GetLightModel()));
    CSystemParamSet offered, recorded;
    for (const char* name : {"IsNight", "DisableProjector2dBallLight", "DisableProjectorShadow"})
        if (const u32 value = in.Byte() % 3)
            offered.SetParam(CSystemParamId(CMwId::FromName(name), value - 1));
    node.m_GxLight.Set(nullptr);
    node.ApplyParamSets(&offered, &recorded);
    FUZZ_CHECK(recorded.GetCount() == 3);
    if (GxLight* gx = node.GetGxLight())
        FUZZ_CHECK(light && light->GetLightModel() &&
                   gx->GetClassId() == light->GetLightModel()->GetClassId());
}

} // namespace fuzz_tree_levels

// Drives the level and light nodes of the tree with the input's last bytes.
inline void FuzzDriveLevelsAndLights(CPlugTree& tree, const u8* data, size_t size) {
    using namespace fuzz_tree_levels;
    // Collected first: the steps add and remove nodes.
    std::vector<CMwNodRef> nodes;
    CPlugTreeIterator walk(&tree, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        if (nodes.size() < kDriven && (node->IsKindOf(CPlugTreeVisualMip::s_ClassId) ||
                                       node->IsKindOf(CPlugTreeLight::s_ClassId)))
            nodes.emplace_back(node);
    const size_t tail = std::min<size_t>(size, 256);
    CFuzzReader in{data + size - tail, tail};
    for (const CMwNodRef& held : nodes) {
        if (held->IsKindOf(CPlugTreeVisualMip::s_ClassId))
            DriveLevels(*static_cast<CPlugTreeVisualMip*>(held.Get()), in);
        else
            DriveLight(*static_cast<CPlugTreeLight*>(held.Get()), in);
    }
}
