/*
 * Defines the reflected test classes. X-macro tables give each member its id, kind, field or thunk
 * and parameter arrays; MW_DEFINE_CLASS registers them, and g_ScriptTestClassList lists both
 * classes. CScriptTestCmd records each run in its counters and in the shared ScriptTestTrace
 * string, then acts on its parent block; Resume later steps that block past it.
 * CScriptTestObject's procedures read typed arguments from the member path and check them before
 * writing any member. CScriptTestRoot records Sleep and Wait, then passes them on to the base
 * block.
 */
#include "tests/script/support/ScriptTestNods.h"

#include "core/base/ClassicArchive.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwVirtualMember.h"

#include <bit>
#include <iterator>

// Three Natural members. Their order matches the chunk that ArchiveChunk stores: Tag, Action,
// Argument.
#define CSCRIPTTESTCMD_MEMBERS(X)                                                                  \
    X(Natural, 0x01FC0000, "Tag", MW_FIELD(m_Tag), "Tag", 0x03, 0x380)                             \
    X(Natural, 0x01FC0001, "Action", MW_FIELD(m_Action), "Action", 0x03, 0x380)                    \
    X(Natural, 0x01FC0002, "Argument", MW_FIELD(m_Argument), "Argument", 0x03, 0x380)
#define CSCRIPTTESTCMD_CHUNKS(X) X(0x01FC0000, 3)

MW_DEFINE_CLASS(CScriptTestCmd, MwFactory<CScriptTestCmd>, CSCRIPTTESTCMD_MEMBERS,
                CSCRIPTTESTCMD_CHUNKS);
namespace {
// The null entry leaves value 2 without a name. The static_assert ties the table length to
// s_ModeNameCount.
constexpr const char* kModeNames[] = {"Off", "On", nullptr, "Auto"};
static_assert(std::size(kModeNames) == CScriptTestObject::s_ModeNameCount);
constexpr const char* kXy[] = {"x", "y"};
constexpr const char* kXyz[] = {"x", "y", "z"};
// The type, name and flag arrays of one Proc run in parallel and must have equal lengths: Sum 3,
// Adopt 2, Mix 9. The argument indexes in Sum, Adopt and Mix are positions in these arrays.
constexpr u32 kSumTypes[] = {MwType_Integer, MwType_Integer, MwType_Integer};
constexpr const char* kSumNames[] = {"A", "B", "Result"};
constexpr u32 kSumFlags[] = {1, 1, 2}; // in, in, out
constexpr u32 kAdoptTypes[] = {CScriptTestObject::s_ClassId, MwType_Class};
constexpr const char* kAdoptNames[] = {"Child", "Any"};
constexpr u32 kAdoptFlags[] = {1, 1};
constexpr u32 kMixTypes[] = {MwType_Bool, MwType_Natural, MwType_Real,   MwType_Enum,   MwType_Vec2,
                             MwType_Vec3, MwType_Iso4,    MwType_String, MwType_Integer};
constexpr const char* kMixNames[] = {"Bool", "Natural", "Real",   "Enum",  "Vec2",
                                     "Vec3", "Iso4",    "String", "Result"};
constexpr u32 kMixFlags[] = {1, 1, 1, 1, 1, 1, 1, 1, 3}; // in, ..., in and out
} // namespace

// The ids run from 0x01FC1000 to 0x01FC1011. Mode's id equals s_ModeMemberId and Child's equals
// s_ChildMemberId, so those constants have to follow this table.
#define CSCRIPTTESTOBJECT_MEMBERS(X)                                                               \
    X(Enum, 0x01FC1000, "Mode", MW_FIELD(m_Mode), "Mode", 0x03, 0x380, "", kModeNames)             \
    X(Bool, 0x01FC1001, "Bool", MW_FIELD(m_Bool), "Bool", 0x03, 0x380)                             \
    X(Integer, 0x01FC1002, "Integer", MW_FIELD(m_Integer), "Integer", 0x0F, 0x380)                 \
    X(Natural, 0x01FC1003, "Natural", MW_FIELD(m_Natural), "Natural", 0x03, 0x380)                 \
    X(Real, 0x01FC1004, "Real", MW_FIELD(m_Real), "Real", 0x03, 0x380)                             \
    X(String, 0x01FC1005, "Name", MW_FIELD(m_Name), "Name", 0x03, 0x380)                           \
    X(StringInt, 0x01FC1006, "WideName", MW_FIELD(m_WideName), "Wide Name", 0x03, 0x380)           \
    X(Vec2, 0x01FC1007, "Vec2", MW_FIELD(m_Vec2), "Vec2", 0x03, 0x380, kXy)                        \
    X(Vec3, 0x01FC1008, "Vec3", MW_FIELD(m_Vec3), "Vec3", 0x03, 0x380, kXyz)                       \
    X(Iso4, 0x01FC1009, "Iso4", MW_FIELD(m_Iso4), "Iso4", 0x03, 0x380)                             \
    X(Class, 0x01FC100A, "Child", MW_FIELD(m_Child), "Child", 0x23, 0x3FA0,                        \
      &CScriptTestObject::s_ClassInfo, 1)                                                          \
    X(Action, 0x01FC100B, "Touch", MW_VIRTUAL(""), "Touch", 0x02, 0x380,                           \
      MwThunk<&CScriptTestObject::Touch>::Call)                                                    \
    X(Proc, 0x01FC100C, "Sum", MW_VIRTUAL(""), "Sum", 0x02, 0x380,                                 \
      MwThunk<&CScriptTestObject::Sum>::Call, kSumTypes, kSumNames, kSumFlags)                     \
    X(Buffer, 0x01FC100D, "Points", MW_FIELD(m_Points), "Points", 0x0F, 0x380, MwType_Vec3, 0xF,   \
      "Point")                                                                                     \
    X(RefBuffer, 0x01FC100E, "Children", MW_FIELD(m_Children), "Children", 0x0D, 0x3F82,           \
      MwType_Class, 0xF, "Child", &CScriptTestObject::s_ClassInfo)                                 \
    X(Buffer, 0x01FC100F, "Kept", MW_FIELD(m_Kept), "Kept", 0x01, 0x3F82, MwType_Class, 0xF,       \
      "Kept", &CScriptTestObject::s_ClassInfo)                                                     \
    X(Proc, 0x01FC1010, "Adopt", MW_VIRTUAL(""), "Adopt", 0x02, 0x380,                             \
      MwThunk<&CScriptTestObject::Adopt>::Call, kAdoptTypes, kAdoptNames, kAdoptFlags)             \
    X(Proc, 0x01FC1011, "Mix", MW_VIRTUAL(""), "Mix", 0x02, 0x380,                                 \
      MwThunk<&CScriptTestObject::Mix>::Call, kMixTypes, kMixNames, kMixFlags)

MW_DEFINE_CLASS(CScriptTestObject, MwFactory<CScriptTestObject>, CSCRIPTTESTOBJECT_MEMBERS,
                MW_NO_CHUNKS);

namespace {
constinit CMwClassInfo* const s_Classes[] = {&CScriptTestCmd::s_ClassInfo,
                                             &CScriptTestObject::s_ClassInfo};
} // namespace
// The count 2 must match the length of s_Classes.
constinit const CMwClassList g_ScriptTestClassList = {s_Classes, 2};

// A function-local static, created on first use and shared by every CScriptTestCmd; nothing in
// this file clears it.
std::string& ScriptTestTrace() {
    static std::string trace;
    return trace;
}

namespace {

// Null when there is no parent or the parent is not a block. In that case Run records itself but
// takes no action, and Resume moves no pc.
CMwCmdBlock* ParentBlock(CMwCmdScript* node) {
    CMwCmdScript* parent = node->m_Parent;
    return parent && parent->IsKindOf(CMwCmdBlock::s_ClassId) ? static_cast<CMwCmdBlock*>(parent)
                                                              : nullptr;
}

} // namespace

void CScriptTestCmd::Run() {
    ++m_Runs;
    // Tag 28 gives 'c', since 28 % 26 = 2.
    ScriptTestTrace() += char('a' + m_Tag % 26);
    CMwCmdBlock* block = ParentBlock(this);
    if (!block)
        return;
    // Return passes a null value, and Wait passes m_Condition, which is null unless the test set
    // it.
    switch (m_Action) {
        case Action_Return:
            block->Return(nullptr);
            break;
        case Action_Sleep:
            block->Sleep(m_Argument);
            break;
        case Action_Wait:
            block->Wait(m_Condition);
            break;
        default:
            break;
    }
}

// The depth is recorded even without a parent block. Only Sleep and Wait step the pc past this
// statement, so a statement that suspended is not run again when the block goes on.
void CScriptTestCmd::Resume(u32 depth) {
    m_ResumeDepths.push_back(depth);
    CMwCmdBlock* block = ParentBlock(this);
    if (block && (m_Action == Action_Sleep || m_Action == Action_Wait))
        ++block->m_Pc;
}

void CScriptTestCmd::Break(CMwCmdInst* statement) {
    m_Breaks.push_back(statement);
}

void CScriptTestCmd::Continue(CMwCmdInst*) {
    ++m_Continues;
}

// Other chunk ids go to the base class. The three words go through the archive in this fixed
// order.
void CScriptTestCmd::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId != s_Chunk) {
        Super::ArchiveChunk(archive, chunkId);
        return;
    }
    archive.SerializeUInts(&m_Tag, 1);
    archive.SerializeUInts(&m_Action, 1);
    archive.SerializeUInts(&m_Argument, 1);
}

CScriptTestObject::CScriptTestObject() {
    m_Children.SetAcceptedClassId(s_ClassId);
}

// DropLinks gives back the references. m_Points holds plain Vec3 values, so only its storage is
// freed.
CScriptTestObject::~CScriptTestObject() {
    DropLinks();
    m_Points.FreeItems();
}

// Only Child is handled here; every other member answers MwNotOwnMember. A path that goes on is
// passed to the child, or gives NotFound when there is none. A non-null value must pass IsValidNod
// before IsKindOf is asked, and null clears Child.
u32 CScriptTestObject::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != s_ChildMemberId)
            return MwNotOwnMember;
        if (path->HasCurrent())
            return m_Child ? m_Child->SetParam(path, value) : u32(MwParam_NotFound);
        auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
        if (nod && (!CMwNod::IsValidNod(nod) || !nod->IsKindOf(s_ClassId)))
            return u32(MwParam_NotFound);
        m_Child.Set(nod);
        return u32(MwParam_Ok);
    });
}

// m_Sums rises before the arguments are checked, so failed calls count too, unlike Adopt and Mix.
// Adding as u32 makes overflow wrap: 2147483647 + 1 gives -2147483648.
u32 CScriptTestObject::Sum(CMwMemberPath* path) {
    ++m_Sums;
    const i32* a = path->GetArgumentValue<MwPathItem_ArgumentInteger>(0);
    const i32* b = path->GetArgumentValue<MwPathItem_ArgumentInteger>(1);
    i32* result = path->GetArgumentValue<MwPathItem_ArgumentInteger>(2);
    if (!a || !b || !result)
        return MwParam_NotFound;
    *result = std::bit_cast<i32>(std::bit_cast<u32>(*a) + std::bit_cast<u32>(*b));
    return MwParam_Ok;
}

// A null nod is accepted for either argument. Nothing changes unless every check passes, and
// m_Adoptions counts successes only.
u32 CScriptTestObject::Adopt(CMwMemberPath* path) {
    CMwNod* child = nullptr;
    CMwNod* any = nullptr;
    if (!path->GetArgumentNod(0, &child) || !path->GetArgumentNod(1, &any))
        return MwParam_NotFound;
    if (child && !child->IsKindOf(s_ClassId))
        return MwParam_NotFound;
    m_Child.Set(child);
    m_Natural = any ? any->GetClassId() : 0;
    ++m_Adoptions;
    return MwParam_Ok;
}

// All nine arguments are fetched and checked before any member is written, so a failed call leaves
// the object unchanged. Natural is added to Result but not stored.
u32 CScriptTestObject::Mix(CMwMemberPath* path) {
    const u32* flag = path->GetArgumentValue<MwPathItem_ArgumentBool>(0);
    const u32* natural = path->GetArgumentValue<MwPathItem_ArgumentNatural>(1);
    const f32* real = path->GetArgumentValue<MwPathItem_ArgumentReal>(2);
    const u32* mode = path->GetArgumentValue<MwPathItem_ArgumentEnum>(3);
    const Vec2* vec2 = path->GetArgumentValue<MwPathItem_ArgumentVec2>(4);
    const Vec3* vec3 = path->GetArgumentValue<MwPathItem_ArgumentVec3>(5);
    const Iso4* iso4 = path->GetArgumentValue<MwPathItem_ArgumentIso4>(6);
    const CClassicString* text = path->GetArgumentValue<MwPathItem_ArgumentString>(7);
    i32* result = path->GetArgumentValue<MwPathItem_ArgumentInteger>(8);
    if (!flag || !natural || !real || !mode || !vec2 || !vec3 || !iso4 || !text || !result)
        return MwParam_NotFound;
    m_Bool = *flag;
    m_Mode = *mode;
    m_Real = *real;
    m_Vec2 = *vec2;
    m_Vec3 = *vec3;
    m_Iso4 = *iso4;
    m_Name.Assign(*text);
    // Wrapping: the words are whatever the script gave.
    *result = std::bit_cast<i32>(std::bit_cast<u32>(*result) + *natural + text->GetLength());
    ++m_Mixes;
    return MwParam_Ok;
}

// nod must be non-null. The reference taken here is released by DropLinks.
void CScriptTestObject::Keep(CScriptTestObject* nod) {
    nod->AddRef();
    m_Kept.Add(nod);
}

// Kept is copied to a local and emptied before the releases, so they run on a list this object no
// longer holds.
void CScriptTestObject::DropLinks() {
    m_Child.Set(nullptr);
    m_Children.ReleaseAll();
    CFastBuffer<CScriptTestObject*> kept = m_Kept;
    m_Kept = {};
    for (u32 i = 0; i < kept.m_Count; ++i)
        kept.m_Items[i]->Release();
    kept.FreeItems();
}

// Recorded first, then the base block suspends.
void CScriptTestRoot::Sleep(u32 milliseconds) {
    m_Sleeps.push_back(milliseconds);
    CMwCmdBlock::Sleep(milliseconds);
}

void CScriptTestRoot::Wait(CMwCmdExp* condition) {
    ++m_Waits;
    CMwCmdBlock::Wait(condition);
}
