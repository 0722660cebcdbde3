/*
 * Gives the four parameter record kinds their kind objects and class lists, their copy, assignment
 * and comparison, and three helpers that parameter-set hooks call. A record's kind is the address
 * of one of the kind objects below, so two records are of one kind only when their m_Kind pointers
 * match, and every Assign and Compare tests that before it casts the other record. Assign always
 * runs the base CSystemParam::Assign first; Compare starts from unequal with a different key and
 * narrows from there. LookUpParam reads a record into a query, LoadFidInFull loads a file a record
 * names, and CopyAsLoaded copies a nod under the records its file was loaded under.
 */
#include "plug/shader/PlugParams.h"

#include "plug/func/FuncShader.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFid.h"

#include <cstring>

// Each constructor passes the address of one of these; m_Kind comparisons test the address, not
// the text.
constinit const CSystemParamKind g_SystemParamKindPlugSampler = {"PlugSampler"};
constinit const CSystemParamKind g_SystemParamKindFileGpuFx = {"FileGpuFx"};
constinit const CSystemParamKind g_SystemParamKindShaderFlags = {"ShaderFlags"};
constinit const CSystemParamKind g_SystemParamKindFuncShader = {"FuncShader"};

// The class lists: CPlugShader 0x09002000, CPlugShaderPass 0x09067000, CPlugFileVHlsl
// 0x09074000, CPlugBitmapSampler 0x0907E000.
constinit const u32 CSystemParamPlugSampler::s_ClassFilter[] = {0x09002000, 0x0907E000, 0xFFFFFFFF};
// Every list is closed by 0xFFFFFFFF.
constinit const u32 CSystemParamFileGpuFx::s_ClassFilter[] = {0x09002000, 0x09067000, 0xFFFFFFFF};
constinit const u32 CSystemParamShaderFlags::s_ClassFilter[] = {0x09002000, 0x09067000, 0x09074000,
                                                                0xFFFFFFFF};
constinit const u32 CSystemParamFuncShader::s_ClassFilter[] = {0x09002000, 0xFFFFFFFF};

// ---------------------------------------------------------------------------------------------
// PlugSampler

CSystemParamPlugSampler::CSystemParamPlugSampler(CMwId name, CSystemFid* bitmapFid)
    : CSystemParam(&g_SystemParamKindPlugSampler), m_Name(name), m_BitmapFid(bitmapFid) {
    // The record points at its class's static list rather than holding a copy, so the pointer
    // stays valid for every record.
    m_ClassFilter = s_ClassFilter;
}

// The base part is assigned whatever the other's kind; the name and file come only from a sampler
// record, and the file pointer is copied as it is, with no reference, as the field holds none.
void CSystemParamPlugSampler::Assign(const CSystemParam& other) {
    CSystemParam::Assign(other);
    if (other.m_Kind != m_Kind)
        return;
    const auto& sampler = static_cast<const CSystemParamPlugSampler&>(other);
    m_Name = sampler.m_Name;
    m_BitmapFid = sampler.m_BitmapFid;
}

// The key is the layer name: another kind or another name reports a different key and unequal; the
// same name with the same file pointer is equal, another file pointer unequal with the same key.
void CSystemParamPlugSampler::Compare(const CSystemParam& other, bool* equal,
                                      bool* differentKey) const {
    *equal = false;
    *differentKey = true;
    if (other.m_Kind != m_Kind)
        return;
    const auto& sampler = static_cast<const CSystemParamPlugSampler&>(other);
    *differentKey = !(sampler.m_Name == m_Name);
    *equal = !*differentKey && sampler.m_BitmapFid == m_BitmapFid;
}

// ---------------------------------------------------------------------------------------------
// FileGpuFx

CSystemParamFileGpuFx::CSystemParamFileGpuFx(CMwId name)
    : CSystemParam(&g_SystemParamKindFileGpuFx), m_Name(name) {
    m_ClassFilter = s_ClassFilter;
}

// m_Flags starts at s_NewFlags with no heap storage, so ResizeStorage reads an old count of 1 and
// makes room for the other's count; the flag word is copied after, since ResizeStorage only sets
// the element bits, and then every element is copied.
CSystemParamFileGpuFx::CSystemParamFileGpuFx(const CSystemParamFileGpuFx& other)
    : CSystemParam(other), m_Name(other.m_Name), m_Flags(s_NewFlags) {
    ResizeStorage(other.GetElementCount());
    m_Flags = other.m_Flags;
    std::memcpy(GetValues(), other.GetValues(), sizeof(Vec4) * other.GetElementCount());
}

CSystemParamFileGpuFx::~CSystemParamFileGpuFx() {
    delete[] m_Values;
}

// Example 1 to 3: a zeroed array of three is made and element 0 is copied in from m_Value. Example
// 3 to 1: element 0 of the array moves into m_Value and the array is freed, leaving m_Values null.
// The copy reads the old storage before delete[] frees it. Counts are not checked here: the
// callers pass 1 to 1023.
void CSystemParamFileGpuFx::ResizeStorage(u32 count) {
    const u32 old = GetElementCount();
    if (count == old)
        return;
    Vec4* values = nullptr;
    if (count > 1) {
        values = new Vec4[count]; // zeroed by Vec4's member defaults
        std::memcpy(values, GetValues(), sizeof(Vec4) * (old < count ? old : count));
    } else {
        m_Value = GetValues()[0];
    }
    delete[] m_Values;
    m_Values = values;
    m_Flags = (m_Flags & ~s_ElementMask) | (count << s_ElementShift);
}

// Example: 0x45 has the default bit, 1 component ((0x45 >> 2) & 7) and 2 elements (0x45 >> 5), so
// the storage grows to two elements. The element field cannot hold more than 1023, so only zero is
// refused; the whole word then replaces the flags, its element bits already matching the storage.
bool CSystemParamFileGpuFx::SetFlags(u32 flags) {
    const u32 components = (flags & s_ComponentMask) >> s_ComponentShift;
    const u32 elements = (flags & s_ElementMask) >> s_ElementShift;
    if (components < 1 || components > s_MaxComponents || elements < 1)
        return false;
    ResizeStorage(elements);
    m_Flags = flags;
    return true;
}

void CSystemParamFileGpuFx::SetDefault(bool isDefault) {
    m_Flags = isDefault ? (m_Flags | s_DefaultBit) : (m_Flags & ~s_DefaultBit);
}

void CSystemParamFileGpuFx::SetCarried(bool carried) {
    m_Flags = carried ? (m_Flags | s_CarriedBit) : (m_Flags & ~s_CarriedBit);
}

// Only the flag word changes: each element keeps four floats whatever the component count.
bool CSystemParamFileGpuFx::SetComponentCount(u32 count) {
    if (count < 1 || count > s_MaxComponents)
        return false;
    m_Flags = (m_Flags & ~s_ComponentMask) | (count << s_ComponentShift);
    return true;
}

bool CSystemParamFileGpuFx::SetElementCount(u32 count) {
    if (count < 1 || count > s_MaxElements)
        return false;
    ResizeStorage(count);
    return true;
}

// The self test keeps memcpy from copying the storage onto itself; the base Assign still runs
// first. The storage is resized before the flags are taken, since ResizeStorage reads the current
// element count.
void CSystemParamFileGpuFx::Assign(const CSystemParam& other) {
    CSystemParam::Assign(other);
    if (other.m_Kind != m_Kind || &other == this)
        return;
    const auto& fx = static_cast<const CSystemParamFileGpuFx&>(other);
    m_Name = fx.m_Name;
    ResizeStorage(fx.GetElementCount());
    m_Flags = fx.m_Flags;
    std::memcpy(GetValues(), fx.GetValues(), sizeof(Vec4) * fx.GetElementCount());
}

// The floats compared run through the storage in order, four per element: 2 elements × 3
// components compares 6 floats, the four of element 0 and the first two of element 1. memcmp
// compares bits, so 0.0 and -0.0 differ.
void CSystemParamFileGpuFx::Compare(const CSystemParam& other, bool* equal,
                                    bool* differentKey) const {
    *equal = false;
    *differentKey = true;
    if (other.m_Kind != m_Kind)
        return;
    const auto& fx = static_cast<const CSystemParamFileGpuFx&>(other);
    *differentKey = !(fx.m_Name == m_Name);
    if (*differentKey)
        return;
    // The product never exceeds the floats stored: components are at most 4 per element.
    const u32 floats = GetElementCount() * GetComponentCount();
    *equal = floats == fx.GetElementCount() * fx.GetComponentCount() &&
             std::memcmp(GetValues(), fx.GetValues(), sizeof(f32) * floats) == 0;
}

// ---------------------------------------------------------------------------------------------
// ShaderFlags

CSystemParamShaderFlags::CSystemParamShaderFlags() : CSystemParam(&g_SystemParamKindShaderFlags) {
    // OverrideFlags starts at s_EmptyBit, so a new record is empty until a lookup assigns another
    // to it.
    m_ClassFilter = s_ClassFilter;
}

// All five fields are copied; the kind is the key, so there is no name to take.
void CSystemParamShaderFlags::Assign(const CSystemParam& other) {
    CSystemParam::Assign(other);
    if (other.m_Kind != m_Kind)
        return;
    const auto& flags = static_cast<const CSystemParamShaderFlags&>(other);
    OverrideFlags = flags.OverrideFlags;
    VIdMask = flags.VIdMask;
    VIdValues = flags.VIdValues;
    ShaderFlags1 = flags.ShaderFlags1;
    ShaderFlags2 = flags.ShaderFlags2;
}

// Of the override bits only bit 0 counts, and view values count only under the mask: masks 0x3
// with values 0x7 and 0x3 both mask to 0x3 and compare equal.
void CSystemParamShaderFlags::Compare(const CSystemParam& other, bool* equal,
                                      bool* differentKey) const {
    *equal = false;
    *differentKey = other.m_Kind != m_Kind;
    if (*differentKey)
        return;
    const auto& flags = static_cast<const CSystemParamShaderFlags&>(other);
    *equal = ((OverrideFlags ^ flags.OverrideFlags) & s_ViewBit) == 0 && VIdMask == flags.VIdMask &&
             (VIdMask & VIdValues) == (flags.VIdMask & flags.VIdValues) &&
             ShaderFlags1 == flags.ShaderFlags1 && ShaderFlags2 == flags.ShaderFlags2;
}

// ---------------------------------------------------------------------------------------------
// FuncShader

CFuncShader* CSystemParamFuncShader::SEntry::GetFunc() const {
    // m_Func is only given a CFuncShader, through SetFunc, so the cast holds.
    return static_cast<CFuncShader*>(m_Func.Get());
}

void CSystemParamFuncShader::SEntry::SetFunc(CFuncShader* func) {
    m_Func.Set(func);
}

CSystemParamFuncShader::CSystemParamFuncShader() : CSystemParam(&g_SystemParamKindFuncShader) {
    m_ClassFilter = s_ClassFilter;
}

// The entries come with their loaded functions, as Clone copies them; a record assigned to itself
// keeps its entries untouched.
void CSystemParamFuncShader::Assign(const CSystemParam& other) {
    CSystemParam::Assign(other);
    if (other.m_Kind != m_Kind || &other == this)
        return;
    m_Entries = static_cast<const CSystemParamFuncShader&>(other).m_Entries;
}

// Entries are compared by position and file id alone, loaded functions aside: the same files in
// another order compare unequal.
void CSystemParamFuncShader::Compare(const CSystemParam& other, bool* equal,
                                     bool* differentKey) const {
    *equal = false;
    *differentKey = other.m_Kind != m_Kind;
    if (*differentKey)
        return;
    const auto& entries = static_cast<const CSystemParamFuncShader&>(other).m_Entries;
    if (entries.size() != m_Entries.size())
        return;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].m_Fid != m_Entries[i].m_Fid)
            return;
    *equal = true;
}

// The entry's function stays unloaded until CPlugShader::ApplyFuncShaders loads it.
void CSystemParamFuncShader::AddFid(CSystemFid* fid) {
    m_Entries.emplace_back();
    m_Entries.back().m_Fid = fid;
}

// ---------------------------------------------------------------------------------------------
// Steps

bool LookUpParam(CSystemParam& query, const CSystemParamSet* current, CSystemParamSet* load) {
    // The load set records the query after the lookup, so it keeps what the set in force gave, or
    // the untouched query when nothing was found or no set is in force.
    const bool found = current && current->GetParam(query) != 0;
    if (load)
        load->SetParam(query);
    return found;
}

// A null file id gives an empty answer without an archive. A load counts only when LoadFid answers
// nonzero and gives a nod; held.Set takes the answer's reference.
CMwNodRef LoadFidInFull(CSystemFid* fid) {
    CMwNodRef held;
    if (!fid)
        return held;
    CSystemArchive archive;
    archive.SetCurrentFid(fid);
    archive.SetLoadMode(kSystemArchiveLoadFull);
    CMwNod* nod = nullptr;
    if (archive.LoadFid(&nod) != 0 && nod)
        held.Set(nod);
    return held;
}

// The scope object spans both the push and the copy. A nod without a file id pushes nothing and is
// copied under the sets already in force. DuplicateNod replaces copy in place and must answer 1;
// any other answer gives null.
CMwNod* CopyAsLoaded(CMwNod* nod) {
    const CSystemParamStackScope scope;
    if (const CSystemFid* fid = nod ? nod->GetFid() : nullptr)
        PushParamSet(&fid->m_ParamSet, true);
    CMwNod* copy = nod;
    if (DuplicateNod(&copy, false) != 1)
        return nullptr;
    return copy;
}
