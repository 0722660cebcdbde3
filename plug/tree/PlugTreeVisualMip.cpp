#include "plug/tree/PlugTreeVisualMip.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/tree/PlugGenerationBudget.h"
#include "plug/visual/PlugChunkRead.h"
#include "plug/visual/PlugVisual.h"
#include "system/archive/SystemArchive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

enum : u32 {
    mLevelsTree = 0x09015000,
    mLevelsFarZ = 0x09015001,
};

constexpr u32 kLevelsChunk = 0x09015002;

} // namespace

#define CPLUGTREEVISUALMIP_MEMBERS(X)                                                              \
    X(Array, mLevelsTree, "LevelsTree", MW_FIELD(m_LevelDescsTree), "Trees Mip", 0x01, 0x382,      \
      MwType_Class, 0x1, "LevelTree", &CPlugTree::s_ClassInfo)                                     \
    X(Array, mLevelsFarZ, "LevelsFarZ", MW_FIELD(m_LevelDescsFarZ), "FarsZ", 0x21, 0x380,          \
      MwType_Real, 0x3, "LevelFarZ")
// The first two are older and carry nothing.
#define CPLUGTREEVISUALMIP_CHUNKS(X) X(0x09015000, 1) X(0x09015001, 1) X(0x09015002, 3)

MW_DEFINE_CLASS(CPlugTreeVisualMip, MwFactory<CPlugTreeVisualMip>, CPLUGTREEVISUALMIP_MEMBERS,
                CPLUGTREEVISUALMIP_CHUNKS);

CPlugTreeVisualMip::CPlugTreeVisualMip() {
    SetFlag(s_UseRenderBeforeBit, true);
}

CPlugTreeVisualMip::~CPlugTreeVisualMip() {
    ReleaseLevels();
}

CPlugTree* CPlugTreeVisualMip::GetLevel(u32 index) const {
    return index < m_LevelDescsTree.m_Count
               ? static_cast<CPlugTree*>(m_LevelDescsTree.m_Items[index])
               : nullptr;
}

// ---- Slots ----

void CPlugTreeVisualMip::InsertSlot(u32 index, f32 farZ) {
    const u32 n = m_LevelDescsTree.m_Count;
    m_LevelDescsTree.SetCount(n + 1);
    m_LevelDescsFarZ.SetCount(n + 1);
    for (u32 i = n; i > index; --i) {
        m_LevelDescsTree.m_Items[i] = m_LevelDescsTree.m_Items[i - 1];
        m_LevelDescsFarZ.m_Items[i] = m_LevelDescsFarZ.m_Items[i - 1];
    }
    m_LevelDescsTree.m_Items[index] = nullptr;
    m_LevelDescsFarZ.m_Items[index] = farZ;
}

void CPlugTreeVisualMip::EraseSlot(u32 index) {
    const u32 n = m_LevelDescsTree.m_Count;
    for (u32 i = index; i + 1 < n; ++i) {
        m_LevelDescsTree.m_Items[i] = m_LevelDescsTree.m_Items[i + 1];
        m_LevelDescsFarZ.m_Items[i] = m_LevelDescsFarZ.m_Items[i + 1];
    }
    m_LevelDescsTree.SetCount(n - 1);
    m_LevelDescsFarZ.SetCount(n - 1);
}

void CPlugTreeVisualMip::FillSlot(u32 index, CPlugTree* tree) {
    tree->AddRef();
    m_LevelDescsTree.m_Items[index] = tree;
    AttachChild(tree, true);
}

void CPlugTreeVisualMip::ReleaseLevels() {
    // The lists are emptied first: a level going away must not be found here again.
    std::vector<CMwNod*> levels(m_LevelDescsTree.m_Items,
                                m_LevelDescsTree.m_Items + m_LevelDescsTree.m_Count);
    m_LevelDescsTree.SetCount(0);
    m_LevelDescsFarZ.SetCount(0);
    for (CMwNod* level : levels) {
        if (!level)
            continue;
        DetachChild(static_cast<CPlugTree*>(level));
        level->Release();
    }
}

// ---- Levels ----

bool CPlugTreeVisualMip::InsertLevel(CPlugTree* tree, f32 farZ) {
    if (!CanAdopt(tree, "InsertLevel"))
        return false;
    const u32 n = m_LevelDescsFarZ.m_Count;
    u32 index = 0;
    while (index < n && !(m_LevelDescsFarZ.m_Items[index] > farZ))
        ++index;
    InsertSlot(index, farZ);
    tree->AddRef();
    m_LevelDescsTree.m_Items[index] = tree;
    if (m_Solid)
        tree->Generate(false);
    AttachChild(tree, true);
    if (m_CurrentLevel == -1)
        m_CurrentLevel = 0;
    RebuildLevelLookup();
    return true;
}

u32 CPlugTreeVisualMip::InsertLevels(const std::vector<SLevelInsert>& levels) {
    u32 inserted = 0;
    if (m_Solid) {
        for (const SLevelInsert& level : levels)
            inserted += InsertLevel(level.m_Tree, level.m_FarZ) ? 1 : 0;
        return inserted;
    }
    // One at a time, a level goes before the first level strictly further. So a new level with a
    // distance goes after every level whose own distance or an earlier one reaches it, and one
    // with no distance (NaN) goes after the levels there at its turn. Each level therefore sorts
    // by a key, stably (a tie keeps the order of arrival): its own distance for a new level with
    // one, otherwise the largest distance up to its turn, its own included (-inf when none).
    struct SSlot {
        f32 Key;
        f32 FarZ;
        CMwNod* Tree;
    };
    std::vector<SSlot> slots;
    slots.reserve(size_t(m_LevelDescsTree.m_Count) + levels.size());
    f32 largest = -std::numeric_limits<f32>::infinity();
    for (u32 i = 0; i < m_LevelDescsTree.m_Count; ++i) {
        const f32 farZ = m_LevelDescsFarZ.m_Items[i];
        if (farZ > largest)
            largest = farZ;
        slots.push_back({largest, farZ, m_LevelDescsTree.m_Items[i]});
    }
    for (const SLevelInsert& level : levels) {
        // Attached at once: a tree given twice is refused the second time, as one at a time.
        if (!CanAdopt(level.m_Tree, "InsertLevel"))
            continue;
        level.m_Tree->AddRef();
        AttachChild(level.m_Tree, true);
        ++inserted;
        if (level.m_FarZ > largest)
            largest = level.m_FarZ;
        slots.push_back(
            {std::isnan(level.m_FarZ) ? largest : level.m_FarZ, level.m_FarZ, level.m_Tree});
    }
    if (inserted == 0)
        return 0;
    std::stable_sort(slots.begin(), slots.end(),
                     [](const SSlot& a, const SSlot& b) { return a.Key < b.Key; });
    const u32 n = u32(slots.size());
    m_LevelDescsTree.SetCount(n);
    m_LevelDescsFarZ.SetCount(n);
    for (u32 i = 0; i < n; ++i) {
        m_LevelDescsTree.m_Items[i] = slots[i].Tree;
        m_LevelDescsFarZ.m_Items[i] = slots[i].FarZ;
    }
    if (m_CurrentLevel == -1)
        m_CurrentLevel = 0;
    RebuildLevelLookup();
    return inserted;
}

bool CPlugTreeVisualMip::ReplaceLevel(u32 index, CPlugTree* tree) {
    if (index >= m_LevelDescsTree.m_Count) {
        ClassicLogFormatLine("CPlugTreeVisualMip::ReplaceLevel refused: index %u past the %u "
                             "levels",
                             index, m_LevelDescsTree.m_Count);
        return false;
    }
    if (!CanAdopt(tree, "ReplaceLevel"))
        return false;
    // Held while the old level goes: it may be what kept the new one alive.
    const CMwNodRef held(tree);
    if (CPlugTree* old = GetLevel(index)) {
        m_LevelDescsTree.m_Items[index] = nullptr;
        DetachChild(old);
        old->Release();
    }
    tree->AddRef();
    m_LevelDescsTree.m_Items[index] = tree;
    if (m_Solid)
        tree->Generate(false);
    AttachChild(tree, true);
    return true;
}

void CPlugTreeVisualMip::SetLevelFarZ(u32 index, f32 value) {
    const u32 n = m_LevelDescsFarZ.m_Count;
    if (index >= n)
        return;
    const f32* farZ = m_LevelDescsFarZ.m_Items;
    if ((index == 0 || value > farZ[index - 1]) && (index + 1 == n || value < farZ[index + 1]))
        m_LevelDescsFarZ.m_Items[index] = value;
    RebuildLevelLookup();
}

void CPlugTreeVisualMip::RebuildLevelLookup() {
    ++m_LookupRebuildCount;
    const u32 n = m_LevelDescsFarZ.m_Count;
    const f32* farZ = m_LevelDescsFarZ.m_Items;
    if (n <= 2) {
        m_LevelLookup.SetCount(1);
        m_LevelLookup.m_Items[0] = 0;
        m_LevelMinDistance = n == 2 ? farZ[0] : s_NoRangeStart;
        m_LevelInvRange = s_NoRangeInverse;
        return;
    }
    m_LevelMinDistance = farZ[0];
    if (n == 3) {
        m_LevelLookup.SetCount(1);
        m_LevelLookup.m_Items[0] = 1;
        m_LevelInvRange = 1.0f / (farZ[1] - farZ[0]);
        return;
    }
    // Each bucket starts a fifth of the range further; its level is the first whose distance
    // reaches the bucket's start, never the last one.
    const f32 range = farZ[n - 2] - farZ[0];
    m_LevelInvRange = 1.0f / range;
    m_LevelLookup.SetCount(s_LookupBuckets);
    u32 i = 1;
    for (u32 j = 0; j < s_LookupBuckets; ++j) {
        const f32 start = farZ[0] + range * f32(j) / f32(s_LookupBuckets);
        while (i + 1 < n && start > farZ[i])
            ++i;
        m_LevelLookup.m_Items[j] = i;
    }
}

void CPlugTreeVisualMip::SelectLevel(const SPlugTreeLevelView& view,
                                     const SPlugTreeLevelPosition& position, u32 flags) {
    const i32 last = i32(m_LevelDescsTree.m_Count) - 1;
    if (flags & s_SelectFirstLevel) {
        m_CurrentLevel = 0;
        m_LastDistance = 0.0f;
        return;
    }
    if (flags & s_SelectLastLevel) {
        m_CurrentLevel = last;
        m_LastDistance = 0.0f;
        return;
    }
    // Every step rounded to a float, in this order.
    const f32 scale = view.m_UnitScale ? 1.0f : (view.m_ScaleTo - view.m_ScaleFrom) * 0.5f;
    const f32 distance = scale * (position.m_Depth - position.m_DepthOffset) * s_DistanceScale;
    m_LastDistance = distance;
    const f32 t = (distance - m_LevelMinDistance) * m_LevelInvRange;
    i32 level = 0;
    // A t that is not a number (no distance, or a lookup range of length 0 met exactly at its
    // start) has no bucket: the first level.
    if (std::isnan(t) || t < s_RangeEpsilon) {
        level = 0;
    } else if (t > 1.0f - s_RangeEpsilon) {
        level = last;
    } else if (m_LevelLookup.m_Count != 0) {
        const u32 buckets = m_LevelLookup.m_Count;
        // Rounded as a float, to the nearest even integer on ties.
        const f32 rounded = std::nearbyint(f32(buckets) * t - 0.5f);
        const u32 k = u32(std::clamp(rounded, 0.0f, f32(buckets - 1)));
        level = std::min(i32(m_LevelLookup.m_Items[k]), last);
    }
    m_CurrentLevel = level;
}

CPlugTree* CPlugTreeVisualMip::GetCurrentLevel() {
    return m_CurrentLevel >= 0 ? GetLevel(u32(m_CurrentLevel)) : nullptr;
}

// ---- Levels as children ----

CPlugTree* CPlugTreeVisualMip::GetChild(u32 index) {
    const u32 children = m_Childs.m_Count;
    if (index < children)
        return m_Childs.m_Items[index];
    if (index - children < m_LevelDescsTree.m_Count)
        return GetLevel(index - children);
    ClassicLogFormatLine("CPlugTreeVisualMip::GetChild: index %u past the %u children and %u "
                         "levels",
                         index, children, m_LevelDescsTree.m_Count);
    return nullptr;
}

bool CPlugTreeVisualMip::ReplaceChild(CPlugTree* child, u32 index) {
    const u32 children = m_Childs.m_Count;
    if (index < children)
        return CPlugTree::ReplaceChild(child, index);
    return ReplaceLevel(index - children, child);
}

i32 CPlugTreeVisualMip::IndexOfChild(CPlugTree* child) {
    const i32 index = CPlugTree::IndexOfChild(child);
    if (index >= 0 || !child)
        return index;
    for (u32 i = 0; i < m_LevelDescsTree.m_Count; ++i)
        if (m_LevelDescsTree.m_Items[i] == child)
            return i32(m_Childs.m_Count + i);
    return -1;
}

void CPlugTreeVisualMip::DeleteAllChilds() {
    // The children one by one, then every level at once, leaving no level current as deleting
    // them one by one would: taking out the first level each time moved all the others.
    for (u32 n = m_Childs.m_Count; n > 0; --n)
        DeleteChild(0);
    if (m_LevelDescsTree.m_Count != 0)
        m_CurrentLevel = -1;
    ReleaseLevels();
}

void CPlugTreeVisualMip::DeleteChildNode(CPlugTree* /*child*/) {}

CPlugTree* CPlugTreeVisualMip::RemoveChildNode(CPlugTree* /*child*/) {
    return nullptr;
}

CPlugTree* CPlugTreeVisualMip::RemoveChild(u32 index) {
    const u32 children = m_Childs.m_Count;
    if (index < children)
        return CPlugTree::RemoveChild(index);
    const u32 level = index - children;
    if (level >= m_LevelDescsTree.m_Count) {
        ClassicLogFormatLine("CPlugTreeVisualMip::RemoveChild refused: index %u past the %u "
                             "children and %u levels",
                             index, children, m_LevelDescsTree.m_Count);
        return nullptr;
    }
    CPlugTree* tree = GetLevel(level);
    EraseSlot(level);
    if (m_LevelDescsTree.m_Count == 0)
        m_CurrentLevel = -1;
    else if (m_CurrentLevel == i32(level) && level != 0)
        --m_CurrentLevel;
    if (tree)
        DetachChild(tree);
    return tree;
}

// ---- Copies ----

void CPlugTreeVisualMip::CopyFrom(CPlugTree* source, bool full) {
    if (!source || source == this)
        return;
    // The source may lie below a level that goes here.
    const CMwNodRef held(source);
    CPlugTree::CopyFrom(source, full);
    if (!source->IsKindOf(s_ClassId))
        return;
    const auto& other = static_cast<const CPlugTreeVisualMip&>(*source);
    const std::vector<f32> farZ(other.m_LevelDescsFarZ.m_Items,
                                other.m_LevelDescsFarZ.m_Items + other.m_LevelDescsFarZ.m_Count);
    ReleaseLevels();
    const u32 n = u32(farZ.size());
    m_LevelDescsTree.SetCount(n);
    m_LevelDescsFarZ.SetCount(n);
    for (u32 i = 0; i < n; ++i) {
        m_LevelDescsTree.m_Items[i] = nullptr;
        m_LevelDescsFarZ.m_Items[i] = farZ[i];
    }
    RebuildLevelLookup();
}

CPlugTree* CPlugTreeVisualMip::Clone(MakeNode makeNode, bool rootedOnly, CPlugTree* target) {
    const CPlugGenerationBudget generation(target);
    if (!target)
        target = makeNode(this);
    if (!target)
        return nullptr;
    auto* mip = target->IsKindOf(s_ClassId) && target != this
                    ? static_cast<CPlugTreeVisualMip*>(target)
                    : nullptr;
    // Counted once: a target inside this subtree must not clone what it receives.
    const u32 levels = m_LevelDescsTree.m_Count;
    const u32 children = m_Childs.m_Count;
    for (u32 i = 0; i < levels; ++i) {
        CPlugTree* level = GetLevel(i);
        if (!level)
            continue;
        if (!mip || i >= mip->GetLevelCount() || mip->GetLevel(i)) {
            ClassicLogFormatLine("CPlugTreeVisualMip::Clone: the target has no empty level slot "
                                 "%u; that level is not copied",
                                 i);
            continue;
        }
        if (CPlugTree* copy = level->Clone(makeNode, rootedOnly, nullptr)) {
            const CMwNodRef held(copy);
            mip->FillSlot(i, copy);
        }
    }
    for (u32 i = 0; i < children; ++i) {
        CPlugTree* child = m_Childs.m_Items[i];
        if (!child || child->IsNameScopeRoot() != rootedOnly)
            continue;
        if (CPlugTree* copy = child->Clone(makeNode, rootedOnly, nullptr)) {
            const CMwNodRef held(copy);
            target->AddChild(copy);
        }
    }
    return target;
}

u32 CPlugTreeVisualMip::GetVertexCount(bool visibleOnly, bool lastLevelOnly) {
    if (!lastLevelOnly)
        return CPlugTree::GetVertexCount(visibleOnly, lastLevelOnly);
    u32 count = GetVisual() ? GetVisual()->GetVertexCount() : 0;
    for (u32 i = 0; i < m_Childs.m_Count; ++i) {
        CPlugTree* child = m_Childs.m_Items[i];
        if (child && (!visibleOnly || child->IsVisible()))
            count += child->GetVertexCount(visibleOnly, lastLevelOnly);
    }
    if (CPlugTree* level = GetLevel(m_LevelDescsTree.m_Count - 1))
        count += level->GetVertexCount(visibleOnly, lastLevelOnly);
    return count;
}

// ---- Members ----

u32 CPlugTreeVisualMip::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mLevelsFarZ)
            return MwNotOwnMember;
        // One distance at a time, kept in order; the whole list is not written.
        u32 index = 0;
        if (!value || path->GetCurrentKind() != MwPathItem_Index || !path->TakeIndex(&index) ||
            index >= m_LevelDescsFarZ.m_Count)
            return MwParam_NotFound;
        f32 farZ;
        std::memcpy(&farZ, value, sizeof farZ);
        SetLevelFarZ(index, farZ);
        return MwParam_Ok;
    });
}

// ---- Saving and loading ----

void CPlugTreeVisualMip::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09015000:
        case 0x09015001:
            break;
        case kLevelsChunk:
            ArchiveLevels(archive);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
    if (!archive.m_Writing)
        SetFlag(s_UseRenderBeforeBit, true);
}

void CPlugTreeVisualMip::ArchiveLevels(CClassicArchive& archive) {
    u32 count = m_LevelDescsTree.m_Count;
    if (archive.m_Writing) {
        archive.WriteUInts(&count, 1);
        for (u32 i = 0; i < count; ++i) {
            archive.WriteFloats(&m_LevelDescsFarZ.m_Items[i], 1);
            CMwNod* level = m_LevelDescsTree.m_Items[i];
            archive.ArchiveNodRef(level);
        }
        return;
    }
    archive.ReadUInts(&count, 1);
    PlugCheckCount(archive, "CPlugTreeVisualMip", kLevelsChunk, "levels past the bytes left", count,
                   PlugLeastValueBytes(archive, 2), false);
    // Read whole before anything changes: a stream that ends among the pairs keeps the levels.
    struct SRead {
        f32 FarZ;
        CMwNodRef Level;
    };
    std::vector<SRead> read;
    // A stream that does not know its size cannot bound the count: the list grows as it is read.
    read.reserve(std::min<u32>(count, 4096));
    for (u32 i = 0; i < count; ++i) {
        f32 farZ = 0.0f;
        archive.ReadFloats(&farZ, 1);
        CMwNod* nod = nullptr;
        archive.ArchiveNodRef(nod);
        read.push_back({farZ, CMwNodRef(nod)});
    }
    ReleaseLevels();
    // The lists are sized once for every level read and cut to the levels kept at the end:
    // growing them level by level would copy them each time. The slots not yet reached are
    // empty.
    const u32 total = u32(read.size());
    m_LevelDescsTree.SetCount(total);
    m_LevelDescsFarZ.SetCount(total);
    for (u32 i = 0; i < total; ++i) {
        m_LevelDescsTree.m_Items[i] = nullptr;
        m_LevelDescsFarZ.m_Items[i] = 0.0f;
    }
    u32 kept = 0;
    for (const SRead& pair : read) {
        CMwNod* nod = pair.Level.Get();
        const char* reason = nullptr;
        if (nod && !nod->IsKindOf(CPlugTree::s_ClassId))
            reason = "a level that is not a scene tree node";
        else if (nod && SystemArchiveIsBeingRead(nod))
            reason = "a level whose body is still being read";
        else if (nod && !CanAdopt(static_cast<CPlugTree*>(nod), "ArchiveChunk"))
            reason = "a level the attach rule refuses";
        else if (nod && WouldBeTooDeep(static_cast<CPlugTree*>(nod)))
            reason = "a level that would make the tree deeper than 1024 levels";
        if (reason) {
            ClassicLogFormatLine("CPlugTreeVisualMip: chunk 0x%08X: %s is left out with its "
                                 "distance",
                                 kLevelsChunk, reason);
            continue;
        }
        m_LevelDescsFarZ.m_Items[kept] = pair.FarZ;
        if (nod)
            FillSlot(kept, static_cast<CPlugTree*>(nod));
        ++kept;
    }
    m_LevelDescsTree.SetCount(kept);
    m_LevelDescsFarZ.SetCount(kept);
    for (u32 i = 1; i < m_LevelDescsFarZ.m_Count; ++i) {
        if (!(m_LevelDescsFarZ.m_Items[i] >= m_LevelDescsFarZ.m_Items[i - 1])) {
            ClassicLogFormatLine("CPlugTreeVisualMip: chunk 0x%08X: the level distances are not "
                                 "in ascending order; kept as read",
                                 kLevelsChunk);
            break;
        }
    }
    RebuildLevelLookup();
}
