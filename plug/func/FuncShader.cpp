/*
 * Provides shader functions and lists of them. A CFuncShader keeps its per-target state in a slot
 * the caller owns. A CFuncShaders holds counted references to its members and walks them through a
 * FuncStateList whose sub-states line up with member positions. Every way in refuses a member that
 * would make the list hold itself: member-path set and add, AddUnique, SetAt and chunk loading.
 * That check is a depth-bounded search, and walks are bounded by a global nesting depth. Edits
 * through the member path drop the state of the shader being edited, so it is rebuilt.
 */
#include "plug/func/FuncShader.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/shader/PlugShader.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

// Only read here, to reach the shader whose state must be rebuilt.
constinit CPlugShader* CurrentEditedShader = nullptr;

namespace {

constexpr u32 kFuncShadersMember = 0x05014000;

// How many list walks are open one inside another (evaluation and binding of nested lists).
constinit u32 s_WalkDepth = 0;

// The counter goes up when a walk level is entered and back down on any exit from it, early
// returns included.
struct CWalkLevel {
    CWalkLevel() { ++s_WalkDepth; }
    ~CWalkLevel() { --s_WalkDepth; }
    CWalkLevel(const CWalkLevel&) = delete;
    CWalkLevel& operator=(const CWalkLevel&) = delete;
};

// A shader being edited through its function has its state made again at the next evaluation.
void DropEditedShaderState() {
    if (CurrentEditedShader)
        CurrentEditedShader->DropFuncState();
}

// The deepest depth at which each list of one walk was found not to hold the target. A list met
// again no deeper cannot hold it either (a deeper meeting only leaves fewer levels before the
// nesting bound, which counts as holding it), so lists that share lists are walked at most once
// per depth rather than once per path through them.
using ClearDepths = std::unordered_map<const CFuncShader*, u32>;

// Returns true when target can be reached from `from` through list members. It also returns true
// when the depth bound is hit, so nesting that is too deep is refused like a cycle. A function
// that is not a list holds nothing.
bool HoldsWithin(CFuncShader* from, const CFuncShader* target, u32 depth, ClearDepths& clear) {
    if (from == target)
        return true;
    if (!from || !from->IsKindOf(CFuncShaders::s_ClassId))
        return false;
    if (depth >= CFuncShaders::s_MaxDepth) {
        ClassicLogFormatLine("CFuncShaders: lists nested deeper than %u are refused",
                             CFuncShaders::s_MaxDepth);
        return true;
    }
    if (const auto known = clear.find(from); known != clear.end() && known->second >= depth)
        return false;
    auto* list = static_cast<CFuncShaders*>(from);
    for (u32 i = 0; i < list->GetCount(); ++i)
        if (HoldsWithin(list->GetAt(i), target, depth + 1, clear))
            return true;
    // This point is reached only when no record exists or the record is shallower, so a stored
    // depth only ever grows.
    clear[from] = depth;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// States

FuncStateList::~FuncStateList() {
    Resize(0);
}

// Shrinking deletes the sub-states past count. Growing appends nulls. Kept positions are left
// untouched, because the list owns its sub-states.
void FuncStateList::Resize(u32 count) {
    for (size_t i = count; i < m_SubStates.size(); ++i)
        delete m_SubStates[i];
    m_SubStates.resize(count, nullptr);
}

// ---------------------------------------------------------------------------------------------
// CFuncShader

#define CFUNCSHADERS_MEMBERS(X)                                                                    \
    X(Buffer, 0x05014000, "FuncShaders", MW_FIELD(m_FuncShaders), "FuncShaders", 0xE1, 0x3F82,     \
      MwType_Class, 0xF, "FuncShader", &CFuncShader::s_ClassInfo)
#define CFUNCSHADERS_CHUNKS(X) X(0x05014000, 3)

MW_DEFINE_CLASS(CFuncShader, nullptr, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CFuncShaders, MwFactory<CFuncShaders>, CFUNCSHADERS_MEMBERS, CFUNCSHADERS_CHUNKS);

FuncState* CFuncShader::CreateState(CPlugShader*) {
    return new FuncState;
}

// A null slot does nothing. A missing state is created before evaluating.
void CFuncShader::EvaluateAtTime(i32 timeMs, CPlugShader* target, FuncState** slot) {
    if (!slot)
        return;
    if (!*slot)
        *slot = CreateState(target);
    Evaluate(PhaseAtTime(m_Period, timeMs), target, slot);
}

void CFuncShader::Bind(CPlugShader* target, FuncState** slot) {
    if (slot && !*slot)
        *slot = CreateState(target);
}

// ---------------------------------------------------------------------------------------------
// CFuncShaders: operations

CFuncShaders::~CFuncShaders() {
    // Removing from the end means no shifting, and each member is released.
    while (m_FuncShaders.m_Count > 0)
        RemoveAt(m_FuncShaders.m_Count - 1);
    m_FuncShaders.FreeItems();
}

// The sub-states start null, one per current member.
FuncState* CFuncShaders::CreateState(CPlugShader*) {
    auto* state = new FuncStateList;
    state->Resize(m_FuncShaders.m_Count);
    return state;
}

// The walk shared by evaluation and binding. It refuses to go past s_MaxDepth nested walks, and it
// sizes the state to the current member count. Positions that survive keep their sub-states.
template <class Call>
void CFuncShaders::ForEachMember(CPlugShader* target, FuncState** slot, const char* what,
                                 Call call) {
    if (!slot)
        return;
    if (s_WalkDepth >= s_MaxDepth) {
        ClassicLogFormatLine("CFuncShaders: %s stopped at a nesting depth of %u", what, s_MaxDepth);
        return;
    }
    const CWalkLevel level;
    // A state made by another function (the slot was not dropped when the function changed) is
    // made again.
    if (*slot && (*slot)->GetKind() != 2) {
        delete *slot;
        *slot = nullptr;
    }
    if (!*slot)
        *slot = CreateState(target);
    auto* states = static_cast<FuncStateList*>(*slot);
    if (states->m_SubStates.size() != m_FuncShaders.m_Count)
        states->Resize(m_FuncShaders.m_Count);
    // Null members are skipped, and their sub-states stay as they are.
    for (u32 i = 0; i < m_FuncShaders.m_Count && i < states->m_SubStates.size(); ++i)
        if (CFuncShader* func = m_FuncShaders.m_Items[i])
            call(func, &states->m_SubStates[i]);
}

void CFuncShaders::Evaluate(f32 phase, CPlugShader* target, FuncState** slot) {
    // The list's phase is passed straight down, so the members' own periods play no part here.
    ForEachMember(target, slot, "evaluation", [&](CFuncShader* func, FuncState** sub) {
        // A member that needs a state is given one.
        if (!*sub)
            *sub = func->CreateState(target);
        func->Evaluate(phase, target, sub);
    });
}

void CFuncShaders::EvaluateAtTime(i32 timeMs, CPlugShader* target, FuncState** slot) {
    // Each member works out its own phase from the time.
    ForEachMember(target, slot, "evaluation", [&](CFuncShader* func, FuncState** sub) {
        func->EvaluateAtTime(timeMs, target, sub);
    });
}

void CFuncShaders::Bind(CPlugShader* target, FuncState** slot) {
    ForEachMember(target, slot, "binding",
                  [&](CFuncShader* func, FuncState** sub) { func->Bind(target, sub); });
}

// A fresh memo for each question. The answer is true when func is this list or can reach it.
bool CFuncShaders::WouldHoldItself(CFuncShader* func) const {
    ClearDepths clear;
    return HoldsWithin(func, this, 0, clear);
}

bool CFuncShaders::PrepareReplacement(CMwNod* nod, CFuncShader* current) {
    // A node that is not a shader function is refused. A null node is accepted.
    if (nod && !nod->IsKindOf(CFuncShader::s_ClassId))
        return false;
    // When a single function is replaced by a list, the old function goes into the new list,
    // unless it is already there or would close a cycle. True is returned either way.
    if (nod && nod != current && nod->IsKindOf(CFuncShaders::s_ClassId) && current &&
        !current->IsKindOf(CFuncShaders::s_ClassId))
        static_cast<CFuncShaders*>(nod)->AddUnique(current);
    return true;
}

// Null and duplicate members are refused, and an added member takes a reference.
bool CFuncShaders::AddUnique(CFuncShader* func) {
    if (!func)
        return false;
    for (u32 i = 0; i < m_FuncShaders.m_Count; ++i)
        if (m_FuncShaders.m_Items[i] == func)
            return false;
    if (WouldHoldItself(func)) {
        ClassicLogFormatLine("CFuncShaders: a list cannot hold itself; the function is not added");
        return false;
    }
    func->AddRef();
    m_FuncShaders.Add(func);
    return true;
}

void CFuncShaders::RemoveAt(u32 index) {
    if (index >= m_FuncShaders.m_Count)
        return;
    CFuncShader* gone = m_FuncShaders.m_Items[index];
    // The later items shift down one place, which keeps their order.
    for (u32 i = index + 1; i < m_FuncShaders.m_Count; ++i)
        m_FuncShaders.m_Items[i - 1] = m_FuncShaders.m_Items[i];
    --m_FuncShaders.m_Count;
    if (gone && gone != this)
        gone->Release();
}

bool CFuncShaders::SetAt(u32 index, CFuncShader* func) {
    if (index >= m_FuncShaders.m_Count)
        return false;
    if (func && WouldHoldItself(func)) {
        ClassicLogFormatLine("CFuncShaders: a list cannot hold itself; item %u is not set", index);
        return false;
    }
    // The reference is taken before the old item is released, so setting the same function again
    // cannot drop it to zero. A null function clears the slot.
    if (func)
        func->AddRef();
    CFuncShader* old = m_FuncShaders.m_Items[index];
    m_FuncShaders.m_Items[index] = func;
    if (old)
        old->Release();
    return true;
}

// ---------------------------------------------------------------------------------------------
// CFuncShaders: members

bool CFuncShaders::TakeItemIndex(CMwMemberPath* path, u32* index) {
    // An index must lie within the list. A name is looked up among the items.
    switch (path->GetCurrentKind()) {
        case MwPathItem_Index:
            return path->TakeIndex(index) && *index < m_FuncShaders.m_Count;
        case MwPathItem_Name:
            return path->FindNodByName(index,
                                       reinterpret_cast<CMwNod* const*>(m_FuncShaders.m_Items),
                                       m_FuncShaders.m_Count) == MwParam_Ok;
        default:
            return false;
    }
}

u32 CFuncShaders::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != kFuncShadersMember)
            return MwNotOwnMember;
        u32 index = 0;
        if (!TakeItemIndex(path, &index))
            return MwParam_NotFound;
        // When the path goes on past the item, the call is forwarded to that item. Otherwise the
        // item itself is replaced by the value.
        if (path->HasCurrent()) {
            CFuncShader* item = m_FuncShaders.m_Items[index];
            return item ? item->SetParam(path, value) : u32(MwParam_NotFound);
        }
        auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
        if (nod && !nod->IsKindOf(CFuncShader::s_ClassId))
            return MwParam_NotFound;
        if (!SetAt(index, static_cast<CFuncShader*>(nod)))
            return MwParam_NotFound;
        DropEditedShaderState();
        return MwParam_Ok;
    });
}

u32 CFuncShaders::AddParamVirtual(CMwMemberPath* path, const void* value) {
    return MwAddParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != kFuncShadersMember)
            return MwNotOwnMember;
        if (!path->HasCurrent()) {
            // Single functions only: a list is never added through the member.
            auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
            // A list, a node of another class or null is ignored, and Ok is still returned.
            if (nod && nod->IsKindOf(CFuncShader::s_ClassId) &&
                !nod->IsKindOf(CFuncShaders::s_ClassId))
                AddUnique(static_cast<CFuncShader*>(nod));
            return MwParam_Ok;
        }
        u32 index = 0;
        if (!TakeItemIndex(path, &index) || !m_FuncShaders.m_Items[index])
            return MwParam_NotFound;
        return m_FuncShaders.m_Items[index]->AddParam(path, value);
    });
}

u32 CFuncShaders::SubParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSubParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != kFuncShadersMember)
            return MwNotOwnMember;
        if (!path->HasCurrent()) {
            // Here the value is the u32 position of the member to remove.
            u32 position = 0;
            if (!value)
                return MwParam_NotFound;
            std::memcpy(&position, value, sizeof position);
            if (position >= m_FuncShaders.m_Count)
                return MwParam_NotFound;
            RemoveAt(position);
            // The members after it would inherit the sub-states of their new positions.
            DropEditedShaderState();
            return MwParam_Ok;
        }
        u32 index = 0;
        if (!TakeItemIndex(path, &index) || !m_FuncShaders.m_Items[index])
            return MwParam_NotFound;
        return m_FuncShaders.m_Items[index]->SubParam(path, value);
    });
}

// ---------------------------------------------------------------------------------------------
// CFuncShaders: chunk

void CFuncShaders::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_ListChunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    u32 count = m_FuncShaders.m_Count;
    archive.SerializeUInts(&count, 1);
    // Every item is written as a reference, null items included.
    if (archive.m_Writing) {
        for (u32 i = 0; i < count; ++i) {
            CMwNod* nod = m_FuncShaders.m_Items[i];
            archive.ArchiveNodRef(nod);
        }
        return;
    }
    archive.CheckReadSize(count, s_MaxItems);
    // The items are gathered apart (the archive keeps them alive until the load ends), so that a
    // stream that ends among them leaves the list as it was.
    std::vector<CFuncShader*> read;
    read.reserve(count);
    for (u32 i = 0; i < count; ++i) {
        CMwNod* nod = nullptr;
        // A plain reference: a list that names itself, or a list that holds it, is dropped below
        // rather than failing the whole read.
        archive.ArchiveNodRef(nod);
        if (nod && !nod->IsKindOf(CFuncShader::s_ClassId)) {
            ClassicLogFormatLine("CFuncShaders: item %u of class 0x%08X is not a shader function; "
                                 "it is dropped",
                                 i, nod->GetClassId());
            continue;
        }
        read.push_back(static_cast<CFuncShader*>(nod));
    }
    // The old members are released only after the whole stream has been read.
    while (m_FuncShaders.m_Count > 0)
        RemoveAt(m_FuncShaders.m_Count - 1);
    // Each item is checked against the list as it is rebuilt, so items already added count. Null
    // items are kept as entries, and each accepted function takes a reference.
    for (u32 i = 0; i < read.size(); ++i) {
        CFuncShader* func = read[i];
        if (func && WouldHoldItself(func)) {
            ClassicLogFormatLine("CFuncShaders: item %u would make the list hold itself; it is "
                                 "dropped",
                                 i);
            continue;
        }
        if (func)
            func->AddRef();
        m_FuncShaders.Add(func);
    }
}
