/*
 * Implements parameter records and sets, a hashed lookup of records by key, the test of whether
 * two sets are compatible, file-id substitution, and a process-wide stack of the sets in force
 * while loading. A set owns its records and finds one by key through FindKey: a linear scan while
 * small, otherwise an open-addressed table whose slots hold index+1, with 0 meaning empty.
 * SetParam, Assign and Compact keep counts of non-empty and required records, and IsCompatible
 * reads those counts. PushParamSet merges a set with the top of the stack; CurrentParamSet falls
 * back to s_Base when the stack is empty.
 */
#include "system/fid/SystemParamSet.h"

#include "core/nod/MwClassInfo.h"
#include "core/nod/MwNod.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "system/file/PathHelpers.h"

#include <memory>

// Kinds are told apart by address, not by text: Compare, FindFidSubstitution and HashKey all use
// the pointer, so records of one kind must point at this same object.
constinit const CSystemParamKind g_SystemParamKindFid = {"Fid"};
constinit const CSystemParamKind g_SystemParamKindId = {"Id"};
constinit const CSystemParamKind g_SystemParamKindParamSet = {"ParamSet"};

constinit CSystemParamSet CSystemParamSet::s_Default(1);
constinit CSystemParamSet CSystemParamSet::s_Base(0);

namespace {

// Means every class: Admits accepts anything for it, and it also ends a class filter list.
constexpr u32 kAnyClass = 0xFFFFFFFF;

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

void CSystemParam::Assign(const CSystemParam& other) {
    // Only the filter and the required flag are copied; the kind stays, and each subclass copies
    // its payload only when the kinds match.
    m_ClassFilter = other.m_ClassFilter;
    m_Required = other.m_Required;
}

// Mixes the kind's address with the value by multiplications and xor-shifts, then folds 64 bits to
// 32; FindKey uses only the low bits under the table mask.
u32 CSystemParam::HashKey(const CSystemParamKind* kind, u64 value) {
    u64 h = (u64(uintptr_t(kind)) ^ (value * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    return u32(h ^ (h >> 32));
}

// differentKey starts true, so a record of another kind, whose Compare returns early, never has
// the same key.
bool CSystemParam::HasSameKey(const CSystemParam& other) const {
    bool equal = false, differentKey = true;
    Compare(other, &equal, &differentKey);
    return !differentKey;
}

// A null filter admits every class. Otherwise the filter is a list ended by kAnyClass, and a class
// passes when the registry says it is of the kind of a listed class, e.g. a class derived from a
// listed one.
bool CSystemParam::Admits(u32 classId) const {
    if (!m_ClassFilter || classId == kAnyClass)
        return true;
    for (const u32* id = m_ClassFilter; *id != kAnyClass; ++id)
        if (CMwClassRegistry::IsClassKindOf(classId, *id))
            return true;
    return false;
}

// An empty class list or a missing filter admits; otherwise one admitted class is enough.
bool CSystemParam::AdmitsAny(const u32* classIds, u32 count) const {
    if (count == 0 || !m_ClassFilter)
        return true;
    for (u32 i = 0; i < count; ++i)
        if (Admits(classIds[i]))
            return true;
    return false;
}

void CSystemParamFid::Assign(const CSystemParam& other) {
    CSystemParam::Assign(other);
    if (other.m_Kind != m_Kind)
        return;
    const auto& fid = static_cast<const CSystemParamFid&>(other);
    m_Target = fid.m_Target;
    m_Pack = fid.m_Pack;
    m_Name = fid.m_Name;
    m_Extra = fid.m_Extra;
    m_Number = fid.m_Number;
}

// The key is the target alone; equality also needs the same pack, extra and name, while m_Number
// plays no part in it.
void CSystemParamFid::Compare(const CSystemParam& other, bool* equal, bool* differentKey) const {
    *equal = false;
    *differentKey = true;
    if (other.m_Kind != m_Kind)
        return;
    const auto& fid = static_cast<const CSystemParamFid&>(other);
    *differentKey = fid.m_Target != m_Target;
    *equal = !*differentKey && fid.m_Pack == m_Pack && fid.m_Extra == m_Extra &&
             fid.m_Name.Compare(m_Name) == 0;
}

void CSystemParamId::Assign(const CSystemParam& other) {
    CSystemParam::Assign(other);
    if (other.m_Kind != m_Kind)
        return;
    const auto& id = static_cast<const CSystemParamId&>(other);
    m_Id = id.m_Id;
    m_Value = id.m_Value;
}

// The key is m_Id; equality also needs the same m_Value.
void CSystemParamId::Compare(const CSystemParam& other, bool* equal, bool* differentKey) const {
    *equal = false;
    *differentKey = true;
    if (other.m_Kind != m_Kind)
        return;
    const auto& id = static_cast<const CSystemParamId&>(other);
    *differentKey = !(id.m_Id == m_Id);
    *equal = !*differentKey && id.m_Value == m_Value;
}

// ---------------------------------------------------------------------------------------------
// Sets

CSystemParamSet::CSystemParamSet(const CSystemParamSet& other) : m_Inherit(other.m_Inherit) {
    Assign(other);
}

CSystemParamSet::~CSystemParamSet() {
    Clear();
    m_Params.FreeItems();
}

// Deletes the owned records but keeps the buffer; only the destructor frees it.
void CSystemParamSet::Clear() {
    for (u32 i = 0; i < m_Params.m_Count; ++i)
        delete m_Params.m_Items[i];
    m_Params.m_Count = 0;
    m_NonEmptyCount = 0;
    m_RequiredCount = 0;
    FreeIndex();
}

void CSystemParamSet::CountRecords() {
    m_NonEmptyCount = 0;
    m_RequiredCount = 0;
    for (u32 i = 0; i < m_Params.m_Count; ++i) {
        m_NonEmptyCount += !m_Params.m_Items[i]->IsEmpty();
        m_RequiredCount += m_Params.m_Items[i]->m_Required != 0;
    }
}

void CSystemParamSet::FreeIndex() {
    delete[] m_Index;
    m_Index = nullptr;
    m_IndexSize = 0;
}

// Returns the index of the record with the same key, or the count when there is none. With a
// table, probing is linear from the hash slot; the table is never more than half full, so a probe
// always reaches an empty slot. An entry past the current count is passed over rather than taken
// as a hit.
u32 CSystemParamSet::FindKey(const CSystemParam& record) const {
    const u32 count = m_Params.m_Count;
    if (!m_Index) {
        for (u32 i = 0; i < count; ++i)
            if (m_Params.m_Items[i]->HasSameKey(record))
                return i;
        return count;
    }
    const u32 mask = m_IndexSize - 1;
    for (u32 slot = record.GetKeyHash() & mask;; slot = (slot + 1) & mask) {
        const u32 entry = m_Index[slot];
        if (entry == 0)
            return count;
        if (entry <= count && m_Params.m_Items[entry - 1]->HasSameKey(record))
            return entry - 1;
    }
}

// At s_IndexedFrom records or fewer there is no table. Otherwise its size is the smallest power of
// two, 32 or more, that reaches twice the count: for 40 records, 32 and 64 both fall short of 80,
// so the size is 128.
void CSystemParamSet::RebuildIndex() {
    FreeIndex();
    const u32 count = m_Params.m_Count;
    if (count <= s_IndexedFrom)
        return;
    u32 size = 32;
    while (size < 2 * count)
        size *= 2;
    m_Index = new u32[size]();
    m_IndexSize = size;
    for (u32 i = 0; i < count; ++i) {
        u32 slot = m_Params.m_Items[i]->GetKeyHash() & (size - 1);
        while (m_Index[slot] != 0)
            slot = (slot + 1) & (size - 1);
        m_Index[slot] = i + 1;
    }
}

// Called after Add, so m_Count already counts the new record. When the table would pass half full,
// a rebuild files everything: with 64 slots, the 33rd record gives 66 > 64 and the table grows to
// 128.
void CSystemParamSet::IndexRecord(u32 index) {
    if (!m_Index || 2 * m_Params.m_Count > m_IndexSize) {
        RebuildIndex();
        return;
    }
    const u32 mask = m_IndexSize - 1;
    u32 slot = m_Params.m_Items[index]->GetKeyHash() & mask;
    while (m_Index[slot] != 0)
        slot = (slot + 1) & mask;
    m_Index[slot] = index + 1;
}

// Returns 1 when the set changed and 0 when an equal record is already held. A record of the same
// key but different content is overwritten in place, and the counts are taken off before and added
// back after.
u32 CSystemParamSet::SetParam(const CSystemParam& record) {
    const u32 at = FindKey(record);
    if (at < m_Params.m_Count) {
        CSystemParam* existing = m_Params.m_Items[at];
        bool equal = false, differentKey = false;
        existing->Compare(record, &equal, &differentKey);
        if (equal)
            return 0;
        m_NonEmptyCount -= !existing->IsEmpty();
        m_RequiredCount -= existing->m_Required != 0;
        existing->Assign(record);
        m_NonEmptyCount += !existing->IsEmpty();
        m_RequiredCount += existing->m_Required != 0;
        return 1;
    }
    CSystemParam* copy = record.Clone();
    try {
        m_Params.Add(copy);
        IndexRecord(m_Params.m_Count - 1);
    } catch (...) {
        // The set stays as it was (a table that could not grow is gone: lookups walk the list).
        if (m_Params.m_Count && m_Params.m_Items[m_Params.m_Count - 1] == copy)
            --m_Params.m_Count;
        delete copy;
        throw;
    }
    // The counts grow only once the add and the filing have both succeeded.
    m_NonEmptyCount += !copy->IsEmpty();
    m_RequiredCount += copy->m_Required != 0;
    return 1;
}

// Returns 0 and leaves query untouched when no record has its key; otherwise query takes the
// stored record's content.
u32 CSystemParamSet::GetParam(CSystemParam& query) const {
    const u32 at = FindKey(query);
    if (at == m_Params.m_Count)
        return 0;
    query.Assign(*m_Params.m_Items[at]);
    return 1;
}

void CSystemParamSet::Assign(const CSystemParamSet& other) {
    // Without this return, Clear would delete the very records about to be copied.
    if (&other == this)
        return;
    Clear();
    // Other's records have one key each: they are copied as they are, and filed once.
    m_Params.Reserve(other.m_Params.m_Count);
    for (u32 i = 0; i < other.m_Params.m_Count; ++i) {
        // The unique_ptr deletes the clone if Add throws.
        std::unique_ptr<CSystemParam> copy(other.m_Params.m_Items[i]->Clone());
        m_Params.Add(copy.get());
        copy.release();
    }
    m_NonEmptyCount = other.m_NonEmptyCount;
    m_RequiredCount = other.m_RequiredCount;
    RebuildIndex();
    m_Inherit = other.m_Inherit;
}

// Returns 1 if any record was added or changed. The result inherits only if both sets do.
u32 CSystemParamSet::MergeAdmitting(const CSystemParamSet& other, const u32* classIds, u32 count) {
    if (&other == this)
        return 0;
    u32 changed = 0;
    for (u32 i = 0; i < other.m_Params.m_Count; ++i) {
        const CSystemParam& record = *other.m_Params.m_Items[i];
        if (record.AdmitsAny(classIds, count))
            changed |= SetParam(record);
    }
    m_Inherit = m_Inherit && other.m_Inherit;
    return changed;
}

// kAnyClass passes an empty class list, which every record admits.
u32 CSystemParamSet::MergeForClass(const CSystemParamSet& other, u32 classId) {
    return classId == kAnyClass ? MergeAdmitting(other, nullptr, 0)
                                : MergeAdmitting(other, &classId, 1);
}

// Drops records the class does not admit, empty records when the set does not inherit, and any
// later record whose key an earlier kept record already has, so the first one wins: for [A1, B,
// A2] with A1 and A2 sharing a key, [A1, B] stays and A2 is deleted.
void CSystemParamSet::Compact(u32 classId) {
    // The records kept are filed as they are kept, so that a later one of an earlier one's key
    // is found and dropped.
    const u32 count = m_Params.m_Count;
    FreeIndex();
    if (count > s_IndexedFrom) {
        u32 size = 32;
        while (size < 2 * count)
            size *= 2;
        m_Index = new u32[size]();
        m_IndexSize = size;
    }
    u32 kept = 0;
    for (u32 i = 0; i < count; ++i) {
        CSystemParam* record = m_Params.m_Items[i];
        bool drop = !record->Admits(classId) || (!m_Inherit && record->IsEmpty());
        if (!drop) {
            // The count is cut to the kept records so that FindKey searches only them, then
            // restored before the loop goes on.
            m_Params.m_Count = kept;
            drop = FindKey(*record) < kept;
            m_Params.m_Count = count;
        }
        if (drop) {
            delete record;
            continue;
        }
        m_Params.m_Items[kept] = record;
        if (m_Index) {
            const u32 mask = m_IndexSize - 1;
            u32 slot = record->GetKeyHash() & mask;
            while (m_Index[slot] != 0)
                slot = (slot + 1) & mask;
            m_Index[slot] = kept + 1;
        }
        ++kept;
    }
    m_Params.m_Count = kept;
    // Dropped records may have been non-empty or required, so both counts are taken again from
    // scratch.
    CountRecords();
    // A set that shrank much keeps a table in proportion to what is left.
    if (m_Index && 8 * kept < m_IndexSize)
        RebuildIndex();
}

// Two sets with no non-empty records are always compatible. In the general path, each record here
// that applies to classId must equal other's record of its key. Such a non-empty record that other
// lacks fails when it is required or other does not inherit. Finally, any non-empty record of
// other that no record here met fails.
bool CSystemParamSet::IsCompatible(const CSystemParamSet& other, u32 classId) const {
    if (m_NonEmptyCount == 0 && other.m_NonEmptyCount == 0)
        return true;
    if (other.m_Inherit && m_RequiredCount == 0) {
        // A record of this set that other lacks is then always accepted: only other's records
        // decide, each against the record of its key here (which then counts as used).
        for (u32 k = 0; k < other.m_Params.m_Count; ++k) {
            const CSystemParam& held = *other.m_Params.m_Items[k];
            const u32 at = FindKey(held);
            if (at == m_Params.m_Count) {
                if (!held.IsEmpty())
                    return false;
                continue;
            }
            const CSystemParam& asked = *m_Params.m_Items[at];
            bool equal = false, differentKey = true;
            asked.Compare(held, &equal, &differentKey);
            if (asked.Admits(classId) && !equal)
                return false;
        }
        return true;
    }
    // Which of other's records a record of this set has met.
    CFastArray<u8> used;
    // A record here that does not apply to the class still marks other's record as met.
    used.SetCount(other.m_Params.m_Count);
    for (u32 k = 0; k < used.m_Count; ++k)
        used.m_Items[k] = 0;

    for (u32 i = 0; i < m_Params.m_Count; ++i) {
        const CSystemParam& asked = *m_Params.m_Items[i];
        const bool applies = asked.Admits(classId);
        const u32 k = other.FindKey(asked);
        if (k < other.m_Params.m_Count) {
            bool equal = false, differentKey = true;
            asked.Compare(*other.m_Params.m_Items[k], &equal, &differentKey);
            used.m_Items[k] = 1;
            if (applies && !equal)
                return false;
        } else if (applies && !asked.IsEmpty() && (asked.m_Required || !other.m_Inherit)) {
            return false;
        }
    }
    for (u32 k = 0; k < other.m_Params.m_Count; ++k)
        if (!used.m_Items[k] && !other.m_Params.m_Items[k]->IsEmpty())
            return false;
    return true;
}

// A Fid record targeting fid itself decides first, and its name is taken as it is. Failing that,
// the first Fid record whose target is a live folder the file lies under decides, and the name is
// that record's name followed by the file's path relative to the folder, without extensions, in
// ASCII. Any output pointer may be null.
void CSystemParamSet::FindFidSubstitution(CSystemFid* fid, CSystemPackDesc** pack,
                                          CClassicString* name, u32* number,
                                          CSystemParamSet* target) const {
    const CSystemParamFid* deciding = nullptr;
    CClassicString substitute;
    for (u32 i = 0; i < m_Params.m_Count && !deciding; ++i) {
        const CSystemParam* record = m_Params.m_Items[i];
        if (record->m_Kind == &g_SystemParamKindFid &&
            static_cast<const CSystemParamFid*>(record)->m_Target == fid)
            deciding = static_cast<const CSystemParamFid*>(record);
    }
    if (deciding) {
        substitute = deciding->m_Name;
    } else if (fid) {
        for (u32 i = 0; i < m_Params.m_Count && !deciding; ++i) {
            const CSystemParam* record = m_Params.m_Items[i];
            if (record->m_Kind != &g_SystemParamKindFid)
                continue;
            const auto* folderRecord = static_cast<const CSystemParamFid*>(record);
            // A record may outlive the folder it names; a folder that is gone holds nothing.
            CMwNod* folder = folderRecord->m_Target;
            if (!CMwNod::IsValidNod(folder) || !folder->IsKindOf(CSystemFids::s_ClassId))
                continue;
            CClassicWideString below;
            if (!fid->IsKindOf(CSystemFidFile::s_ClassId) ||
                !static_cast<CSystemFidFile*>(fid)->GetFileNameRelativeTo(
                    below, static_cast<CSystemFids*>(folder)))
                continue;
            RemovePathExtensions(below, below);
            CClassicString narrow;
            below.GetAscii(narrow);
            substitute = folderRecord->m_Name;
            substitute.Append(narrow);
            deciding = folderRecord;
        }
    }

    if (deciding) {
        if (pack)
            *pack = deciding->m_Pack;
        if (number)
            *number = deciding->m_Number;
        if (target)
            target->SetParam(*deciding);
    } else {
        // With no deciding record, the outputs are no pack, number 0xFFFFFFFF, an empty name and a
        // fresh record for fid in target.
        if (pack)
            *pack = nullptr;
        if (number)
            *number = 0xFFFFFFFF;
        if (target)
            target->SetParam(CSystemParamFid(fid));
    }
    if (name)
        *name = substitute;
}

// ---------------------------------------------------------------------------------------------
// The loading stack: copies of the sets in force, each owned by the stack.

namespace {

// Each entry is owned and deleted on pop; the top entry is the set in force.
constinit CFastBuffer<CSystemParamSet*> s_ParamSetStack;

CSystemParamSet* TopParamSet() {
    return s_ParamSetStack.m_Count ? s_ParamSetStack.m_Items[s_ParamSetStack.m_Count - 1] : nullptr;
}

// The stack takes the finished copy; a failure leaves the stack as it was.
void PushCopy(std::unique_ptr<CSystemParamSet> copy) {
    s_ParamSetStack.Add(copy.get());
    copy.release();
}

} // namespace

// Whichever set is applied second wins on a shared key. With outer {Id 5 = a} and pushed {Id 5 =
// b}, ownFirst true gives b and false gives a. A null set counts as empty. Clearing the inherit
// flag before compacting also drops empty records.
void PushParamSet(const CSystemParamSet* set, bool ownFirst) {
    const CSystemParamSet* top = TopParamSet();
    const CSystemParamSet& outer = top ? *top : CSystemParamSet::s_Base;
    const CSystemParamSet empty(0);
    const CSystemParamSet& pushed = set ? *set : empty;
    // The copy starts as the set that gives way, and the other one is set over it.
    auto copy = std::make_unique<CSystemParamSet>(ownFirst ? outer : pushed);
    const CSystemParamSet& over = ownFirst ? pushed : outer;
    for (u32 i = 0; i < over.GetCount(); ++i)
        copy->SetParam(*over.GetParamAt(i));
    copy->m_Inherit = 0;
    copy->Compact(kAnyClass);
    PushCopy(std::move(copy));
}

// With an empty stack nothing is pushed, so the depth stays as it was. The copy starts from s_Base
// and takes only the top's records that admit the class.
void PushParamSetForClass(u32 classId) {
    const CSystemParamSet* top = TopParamSet();
    if (!top)
        return;
    auto copy = std::make_unique<CSystemParamSet>(CSystemParamSet::s_Base);
    for (u32 i = 0; i < top->GetCount(); ++i)
        if (top->GetParamAt(i)->Admits(classId))
            copy->SetParam(*top->GetParamAt(i));
    PushCopy(std::move(copy));
}

// Does nothing on an empty stack.
void PopParamSet() {
    if (s_ParamSetStack.m_Count == 0)
        return;
    delete s_ParamSetStack.m_Items[--s_ParamSetStack.m_Count];
}

void PopParamSetIfAny() {
    PopParamSet();
}

// Never null: with an empty stack it is s_Base itself, which callers such as Complete may read
// through this pointer.
CSystemParamSet* CurrentParamSet() {
    CSystemParamSet* top = TopParamSet();
    return top ? top : &CSystemParamSet::s_Base;
}

u32 GetParamSetDepth() {
    return s_ParamSetStack.m_Count;
}

// Pops and deletes every set, then frees the buffer as well.
void ClearParamSetStack() {
    while (s_ParamSetStack.m_Count)
        PopParamSet();
    s_ParamSetStack.FreeItems();
}

// Pops back down to the depth recorded in m_Depth; sets already below that depth are left in
// place.
CSystemParamStackScope::~CSystemParamStackScope() {
    while (GetParamSetDepth() > m_Depth)
        PopParamSet();
}
