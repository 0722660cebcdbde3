/*
 * Holds an ordered list of material effects that acts as a single effect: GetCapabilities ORs the
 * bits of its items, and each Apply or Query call goes only to the items that report that call's
 * bit. A list may hold other lists, so walks count their depth in a file-wide counter and stop at
 * s_MaxDepth. Set, Add and Sub requests on the list member are answered here. Set and archive
 * reads refuse an effect that already holds this list.
 */
#include "plug/shader/PlugMaterialFx.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"

#include <algorithm>
#include <cstring>

namespace {

// The list member's id is the class id itself; each of the three param handlers compares a member
// against it to decide whether that member is its own.
constexpr u32 kMaterialFxsMember = CPlugMaterialFxs::s_ClassId;
constexpr u32 kMaterialFxsChunk = 0x0907D000;

// How deep the walk through nested lists is at the moment.
constinit u32 s_WalkDepth = 0;

// One level of a walk through nested lists, for as long as it runs.
class CWalkLevel {
public:
    CWalkLevel() { ++s_WalkDepth; }
    ~CWalkLevel() { --s_WalkDepth; }
    CWalkLevel(const CWalkLevel&) = delete;
    CWalkLevel& operator=(const CWalkLevel&) = delete;
    // Once s_MaxDepth levels are open, a deeper list gives 0 capabilities and calls no item. This
    // ends a walk that a list holding itself would otherwise keep going.
    static bool IsTooDeep() { return s_WalkDepth >= CPlugMaterialFxs::s_MaxDepth; }
};

} // namespace

#define CPLUGMATERIALFXS_MEMBERS(X)                                                                \
    X(Buffer, kMaterialFxsMember, "MaterialFxs", MW_FIELD(m_MaterialFxs), "MatFxs", 0xE1, 0x3F82,  \
      MwType_Class, 0xF, "MatFx", &CPlugMaterialFx::s_ClassInfo)
#define CPLUGMATERIALFXS_CHUNKS(X) X(kMaterialFxsChunk, 3)

MW_DEFINE_CLASS(CPlugMaterialFx, nullptr, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugMaterialFxs, MwFactory<CPlugMaterialFxs>, CPLUGMATERIALFXS_MEMBERS,
                CPLUGMATERIALFXS_CHUNKS);

// Clears the items and then frees the item storage.
CPlugMaterialFxs::~CPlugMaterialFxs() {
    MwNodListClear(m_MaterialFxs);
    m_MaterialFxs.FreeItems();
}

// Items are visited in list order, and null items are skipped. When the call returns false, the
// walk stops there.
template <class Call>
void CPlugMaterialFxs::ForEachWithBit(u32 bit, Call call) {
    if (CWalkLevel::IsTooDeep())
        return;
    CWalkLevel level;
    for (u32 i = 0; i < m_MaterialFxs.m_Count; ++i) {
        CPlugMaterialFx* fx = m_MaterialFxs.m_Items[i];
        if (fx && (fx->GetCapabilities() & bit) && !call(*fx))
            return;
    }
}

u32 CPlugMaterialFxs::GetCapabilities() {
    if (CWalkLevel::IsTooDeep())
        return 0;
    CWalkLevel level;
    u32 capabilities = 0;
    for (u32 i = 0; i < m_MaterialFxs.m_Count; ++i)
        if (CPlugMaterialFx* fx = m_MaterialFxs.m_Items[i])
            capabilities |= fx->GetCapabilities();
    return capabilities;
}

void CPlugMaterialFxs::ApplyCapability0(void* argument) {
    ForEachWithBit(s_CapApply0, [&](CPlugMaterialFx& fx) {
        fx.ApplyCapability0(argument);
        return true;
    });
}

void CPlugMaterialFxs::ApplyToTree(CMwNod* tree) {
    ForEachWithBit(s_CapApplyToTree, [&](CPlugMaterialFx& fx) {
        fx.ApplyToTree(tree);
        return true;
    });
}

void CPlugMaterialFxs::ApplyCapability2(void* argument) {
    ForEachWithBit(s_CapApply2, [&](CPlugMaterialFx& fx) {
        fx.ApplyCapability2(argument);
        return true;
    });
}

// The first item with the bit gives the answer and the walk stops, so later items are never asked.
// If no item has the bit, the answer is 0. A nested list that has the bit answers for its own
// items, even when its answer is 0.
u32 CPlugMaterialFxs::QueryCapability3() {
    u32 answer = 0;
    ForEachWithBit(s_CapQuery3, [&](CPlugMaterialFx& fx) {
        answer = fx.QueryCapability3();
        return false;
    });
    return answer;
}

void CPlugMaterialFxs::AppendFx(CPlugMaterialFx* fx) {
    MwNodListAdd(m_MaterialFxs, fx);
}

void CPlugMaterialFxs::RemoveFx(CPlugMaterialFx* fx) {
    CPlugMaterialFx** const begin = m_MaterialFxs.m_Items;
    CPlugMaterialFx** const end = begin + m_MaterialFxs.m_Count;
    // Only the first occurrence is removed. The items after it shift down one place, and the freed
    // last place is set to null. A null fx, or one not in the list, changes nothing.
    CPlugMaterialFx** const found = std::find(begin, end, fx);
    if (!fx || found == end)
        return;
    std::copy(found + 1, end, found);
    m_MaterialFxs.m_Items[--m_MaterialFxs.m_Count] = nullptr;
    fx->Release();
}

// True when fx is this list, or when fx is a list whose items reach this list at any depth. For
// example, if A holds B, putting A into B gives B.IsReachedFrom(A): A's item B is this, so the
// answer is true. Reaching the depth limit also counts as reached, so a nesting that deep is
// refused.
bool CPlugMaterialFxs::IsReachedFrom(CPlugMaterialFx* fx, u32 depth) {
    if (fx == this || depth >= s_MaxDepth)
        return true;
    if (!fx || !fx->IsKindOf(s_ClassId))
        return false;
    const auto& list = *static_cast<CPlugMaterialFxs*>(fx);
    for (u32 i = 0; i < list.m_MaterialFxs.m_Count; ++i)
        if (list.m_MaterialFxs.m_Items[i] &&
            IsReachedFrom(list.m_MaterialFxs.m_Items[i], depth + 1))
            return true;
    return false;
}

namespace {

void LogRefusedCycle() {
    ClassicLogFormatLine("CPlugMaterialFxs: an effect that holds its list is refused");
}

// The index item after the member, below the count; false otherwise.
bool TakeListIndex(CMwMemberPath* path, u32 count, u32& index) {
    return path->GetCurrentKind() == MwPathItem_Index && path->TakeIndex(&index) && index < count;
}

} // namespace

// The index is required. With more path after it, the request goes to that item. Otherwise the
// value replaces the item at the index. A null value leaves the place empty; a value that is not
// an effect, or one that holds this list, is refused.
u32 CPlugMaterialFxs::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != kMaterialFxsMember)
            return MwNotOwnMember;
        u32 index = 0;
        if (!TakeListIndex(path, m_MaterialFxs.m_Count, index))
            return MwParam_NotFound;
        CPlugMaterialFx* item = m_MaterialFxs.m_Items[index];
        if (path->HasCurrent())
            return item ? item->SetParam(path, value) : u32(MwParam_NotFound);
        auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
        if (nod && !nod->IsKindOf(CPlugMaterialFx::s_ClassId))
            return MwParam_NotFound;
        auto* fx = static_cast<CPlugMaterialFx*>(nod);
        if (fx && IsReachedFrom(fx)) {
            LogRefusedCycle();
            return MwParam_NotFound;
        }
        MwNodListSet(m_MaterialFxs, index, fx);
        return MwParam_Ok;
    });
}

// With more path, the request goes to the indexed item, which must exist. Without it, the value is
// appended when it is a single effect.
u32 CPlugMaterialFxs::AddParamVirtual(CMwMemberPath* path, const void* value) {
    return MwAddParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != kMaterialFxsMember)
            return MwNotOwnMember;
        if (path->HasCurrent()) {
            u32 index = 0;
            if (!TakeListIndex(path, m_MaterialFxs.m_Count, index) || !m_MaterialFxs.m_Items[index])
                return MwParam_NotFound;
            return m_MaterialFxs.m_Items[index]->AddParam(path, value);
        }
        // Only single effects join through the member; anything else is ignored.
        auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
        if (nod && nod->IsKindOf(CPlugMaterialFx::s_ClassId) &&
            !nod->IsKindOf(CPlugMaterialFxs::s_ClassId))
            AppendFx(static_cast<CPlugMaterialFx*>(nod));
        // A value that is refused or null still gets MwParam_Ok, and the list is unchanged.
        return MwParam_Ok;
    });
}

u32 CPlugMaterialFxs::SubParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSubParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != kMaterialFxsMember)
            return MwNotOwnMember;
        if (path->HasCurrent()) {
            u32 index = 0;
            if (!TakeListIndex(path, m_MaterialFxs.m_Count, index) || !m_MaterialFxs.m_Items[index])
                return MwParam_NotFound;
            return m_MaterialFxs.m_Items[index]->SubParam(path, value);
        }
        // Removal of the element at the position given; the others keep their order.
        u32 position = 0;
        if (!value)
            return MwParam_NotFound;
        // The value holds a u32 position, copied out byte by byte. For example, with 3 items,
        // position 1 moves items 2 into 1 and the count drops to 2.
        std::memcpy(&position, value, sizeof position);
        if (position >= m_MaterialFxs.m_Count)
            return MwParam_NotFound;
        CPlugMaterialFx* fx = m_MaterialFxs.m_Items[position];
        std::copy(m_MaterialFxs.m_Items + position + 1,
                  m_MaterialFxs.m_Items + m_MaterialFxs.m_Count, m_MaterialFxs.m_Items + position);
        m_MaterialFxs.m_Items[--m_MaterialFxs.m_Count] = nullptr;
        // The removed item is released once, unless it is the list itself.
        if (fx && fx != this)
            fx->Release();
        return MwParam_Ok;
    });
}

void CPlugMaterialFxs::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != kMaterialFxsChunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    u32 count = m_MaterialFxs.m_Count;
    // When writing, the current count is sent; when reading, count receives the stored value and
    // is checked before any item is read.
    archive.SerializeUInts(&count, 1);
    if (archive.m_Writing) {
        for (u32 i = 0; i < count; ++i) {
            CMwNod* fx = m_MaterialFxs.m_Items[i];
            archive.ArchiveHeldNodRef(fx);
        }
        return;
    }
    archive.CheckReadSize(count, s_MaxStoredFxs);
    // The current items are let go before the stored ones are read in.
    MwNodListClear(m_MaterialFxs);
    for (u32 i = 0; i < count; ++i) {
        CMwNod* nod = nullptr;
        archive.ArchiveHeldNodRef(nod);
        CPlugMaterialFx* fx = nullptr;
        // An item that is not an effect is logged and left as null. So is one that would hold this
        // list.
        if (nod && !nod->IsKindOf(CPlugMaterialFx::s_ClassId))
            ClassicLogFormatLine("CPlugMaterialFxs: an effect of class 0x%08X is dropped",
                                 nod->GetClassId());
        else if (nod && IsReachedFrom(static_cast<CPlugMaterialFx*>(nod)))
            LogRefusedCycle();
        else
            fx = static_cast<CPlugMaterialFx*>(nod);
        // A refused item leaves its place empty, so the list keeps the count stored.
        AppendFx(fx);
    }
}
