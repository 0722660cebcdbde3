// Parameter descriptors: their classes, the shared descriptor table, the binding of member
// records to descriptors and the child-path frame.
#include "core/nod/MwParam.h"

#include "CoreTestSupport.h"
#include "core/nod/MwParamContainer.h"
#include "core/nod/MwParamRefBuffer.h"
#include "core/nod/MwParamScalar.h"

#include <gtest/gtest.h>
#include <set>
#include <utility>
#include <vector>

namespace {

// A class with one member of each binding case.
class CTestReflected : public CMwNod {
    MW_DECLARE_CLASS(CTestReflected, CMwNod, 0x01F60000)
public:
    // Bound to the reference-taking class descriptor, because its record ends with 1; the binding
    // test checks this.
    CMwNodRef m_Held;
    // Its record ends with 0, so it is bound to the shared descriptor of MwType_Class rather than
    // the reference-taking one.
    CMwNod* m_Plain = nullptr;
    // Recorded as a buffer of class elements (type code 7). It gets a node-list descriptor of its
    // own, read through its own layout, not the shared descriptor of code 7.
    CFastBuffer<CMwNod*> m_Nods;
    // A plain natural, bound to the shared MwType_Natural descriptor.
    u32 m_Count = 0;
};

// The records are listed in member order, with ids counting up from the class id. The tests find
// record i as 0x01F60000 + i, and CTestMembersKind walks m_MemberInfos in this same order.
#define TEST_REFLECTED_MEMBERS(X)                                                                  \
    X(Class, 0x01F60000, "Held", MW_FIELD(m_Held), "Held", 0x03, 0x3FA0, &CMwNod::s_ClassInfo, 1)  \
    X(Class, 0x01F60001, "Plain", MW_FIELD(m_Plain), "Plain", 0x03, 0x380, &CMwNod::s_ClassInfo,   \
      0)                                                                                           \
    X(Buffer, 0x01F60002, "Nods", MW_FIELD(m_Nods), "Nods", 0x0F, 0x3F82, MwType_Class, 0xF,       \
      "Nod", &CMwNod::s_ClassInfo)                                                                 \
    X(Natural, 0x01F60003, "Count", MW_FIELD(m_Count), "Count", 0x03, 0x380)

// Registers the class with a factory and the four records above, and no chunks.
MW_DEFINE_CLASS(CTestReflected, MwFactory<CTestReflected>, TEST_REFLECTED_MEMBERS, MW_NO_CHUNKS);

// A one-entry class list handed to the fixture, so the registry the tests query also knows
// CTestReflected and its records.
constinit CMwClassInfo* const s_TestClasses[] = {&CTestReflected::s_ClassInfo};
constinit const CMwClassList s_TestClassList = {s_TestClasses, 1};

class MwParam : public CMwCoreFixture {
protected:
    MwParam() : CMwCoreFixture(&s_TestClassList) {}
};

// Marks the two classes that own no shared descriptor: the abstract base CMwParam and
// CMwParamStruct.
constexpr u32 kNoTypeCode = 0xFFFFFFFF;

// One expected identity: the registered name, class id, parent id and the type code that must
// yield a shared descriptor of this class.
struct CDescriptorClass {
    const char* Name;
    u32 Id;
    u32 ParentId;
    u32 TypeCode; // the code whose shared descriptor is of this class
};

// Parent links end at 0x01001000, the root id, which has no row of its own. For example,
// CMwParamIntegerRange goes to CMwParamInteger, then CMwParam, then the root.
constexpr CDescriptorClass kDescriptorClasses[] = {
    {"CMwParam", 0x01006000, 0x01001000, kNoTypeCode},
    {"CMwParamClass", 0x01007000, 0x01006000, 5},
    {"CMwParamStruct", 0x01008000, 0x01006000, kNoTypeCode},
    {"CMwParamAction", 0x01009000, 0x01006000, 0},
    {"CMwParamBool", 0x0100C000, 0x01006000, 1},
    {"CMwParamEnum", 0x0100D000, 0x01006000, 13},
    {"CMwParamInteger", 0x0100E000, 0x01006000, 14},
    {"CMwParamIntegerRange", 0x0100F000, 0x0100E000, 18},
    {"CMwParamNatural", 0x01010000, 0x01006000, 27},
    {"CMwParamNaturalRange", 0x01011000, 0x01010000, 31},
    {"CMwParamReal", 0x01013000, 0x01006000, 32},
    {"CMwParamRealRange", 0x01014000, 0x01013000, 36},
    {"CMwParamString", 0x01015000, 0x01006000, 37},
    {"CMwParamVec3", 0x01016000, 0x01008000, 49},
    {"CMwParamIso3", 0x01017000, 0x01008000, 23},
    {"CMwParamColor", 0x01018000, 0x01008000, 9},
    {"CMwParamVec2", 0x01019000, 0x01008000, 45},
    {"CMwParamIso4", 0x0101A000, 0x01008000, 19},
    {"CMwParamVec4", 0x0101F000, 0x01008000, 53},
    {"CMwParamProc", 0x01024000, 0x01006000, 61},
    {"CMwParamRefBuffer", 0x01027000, 0x01006000, 62},
    {"CMwParamStringInt", 0x01028000, 0x01006000, 41},
    {"CMwParamQuat", 0x010B0000, 0x01008000, 57},
};

// The ids of a class and its ancestors, the root's included.
std::set<u32> LineageOf(u32 id) {
    // Walks parent links upward through the table. For 0x0100F000 it gathers {0x0100F000,
    // 0x0100E000, 0x01006000, 0x01001000}. An id missing from the table defaults to the root
    // parent, giving {id, root}.
    std::set<u32> lineage;
    while (id != 0x01001000) {
        lineage.insert(id);
        u32 parent = 0x01001000;
        for (const CDescriptorClass& row : kDescriptorClasses)
            if (row.Id == id)
                parent = row.ParentId;
        id = parent;
    }
    // The loop stops before adding the root, so it is added here. LineageOf(0x01001000) itself is
    // just {root}.
    lineage.insert(0x01001000);
    return lineage;
}

// The kind answers exactly its lineage among the descriptor classes and the root.
void ExpectKinds(CMwNod* nod, u32 id, const char* name) {
    const std::set<u32> lineage = LineageOf(id);
    EXPECT_TRUE(nod->IsKindOf(0x01001000)) << name;
    // Checks both directions. Each ancestor must answer yes and every other descriptor class no,
    // so CMwParamReal must not claim to be a CMwParamInteger.
    for (const CDescriptorClass& other : kDescriptorClasses)
        EXPECT_EQ(nod->IsKindOf(other.Id), lineage.count(other.Id) == 1)
            << name << " as a kind of " << other.Name;
    // No descriptor may be a kind of the unrelated test class, which is also registered.
    EXPECT_FALSE(nod->IsKindOf(CTestReflected::s_ClassId)) << name;
}

TEST_F(MwParam, EveryDescriptorClassHasItsIdentityAndFactory) {
    for (const CDescriptorClass& row : kDescriptorClasses) {
        CMwClassInfo* info = CMwClassRegistry::GetClassInfoById(row.Id);
        ASSERT_NE(info, nullptr) << row.Name;
        EXPECT_STREQ(info->m_Name, row.Name);
        ASSERT_NE(info->m_Parent, nullptr) << row.Name;
        EXPECT_EQ(info->m_Parent->m_ClassId, row.ParentId) << row.Name;
        // Descriptor classes have no separate base: m_Base must be the same pointer as m_Parent.
        EXPECT_EQ(info->m_Base, info->m_Parent) << row.Name;

        // The factory result is owned by the test and deleted after the checks, unlike the shared
        // descriptors below.
        CMwNod* nod = CMwClassRegistry::CreateNodById(row.Id);
        ASSERT_NE(nod, nullptr) << row.Name;
        EXPECT_EQ(nod->GetClassId(), row.Id) << row.Name;
        EXPECT_EQ(nod->GetClassInfo(), info) << row.Name;
        ExpectKinds(nod, row.Id, row.Name);
        // A fresh descriptor is a working one: the base answers until its kind says otherwise
        // (the nod kind answers 2, 2, the RefBuffer kind 1, 2).
        CMwParam* param = dynamic_cast<CMwParam*>(nod);
        ASSERT_NE(param, nullptr) << row.Name;
        u32 first = 0, second = 0;
        param->GetKindPair(&first, &second);
        // Picks the expected pair by class id. CMwParamReal, for instance, has no override of its
        // own and so expects the base answer (3, 4).
        const auto pair = row.Id == CMwParamClass::s_ClassId       ? std::make_pair(2u, 2u)
                          : row.Id == CMwParamRefBuffer::s_ClassId ? std::make_pair(1u, 2u)
                                                                   : std::make_pair(3u, 4u);
        EXPECT_EQ(std::make_pair(first, second), pair) << row.Name;
        delete nod;

        // The shared table entry for the row's code must be of that row's class. For example,
        // GetDescriptor(27) must report CMwParamNatural's id.
        if (row.TypeCode != kNoTypeCode) {
            CMwParam* shared = CMwParam::GetDescriptor(row.TypeCode);
            ASSERT_NE(shared, nullptr) << row.Name;
            EXPECT_EQ(shared->GetClassId(), row.Id) << row.Name;
        }
    }
}

// The 42 container codes, base + 1, + 2 and + 3 of fourteen base kinds.
TEST_F(MwParam, ContainerDescriptorsAnswerAsTheBaseClass) {
    // Each base plus layouts MwTypeArray through MwTypeBucketList gives the container codes. Base
    // 27, for example, yields 28, 29 and 30.
    constexpr u32 kContainerBases[] = {1, 5, 9, 14, 19, 23, 27, 32, 37, 41, 45, 49, 53, 57};
    std::set<CMwParam*> distinct;
    for (u32 base : kContainerBases) {
        for (u32 layout = MwTypeArray; layout <= MwTypeBucketList; ++layout) {
            const u32 code = base + layout;
            CMwParam* param = CMwParam::GetDescriptor(code);
            ASSERT_NE(param, nullptr) << code;
            distinct.insert(param);
            // As a C++ object the descriptor is a CMwParamContainer, yet its registered identity
            // is the plain CMwParam class. So ExpectKinds accepts only the root and CMwParam.
            EXPECT_EQ(param->GetClassId(), CMwParam::s_ClassId) << code;
            EXPECT_EQ(param->GetClassInfo(), &CMwParam::s_ClassInfo) << code;
            ExpectKinds(param, CMwParam::s_ClassId, "container");
            auto* container = dynamic_cast<CMwParamContainer*>(param);
            ASSERT_NE(container, nullptr) << code;
            EXPECT_EQ(container->GetElementType(), base);
            EXPECT_EQ(container->GetLayout(), layout);
            EXPECT_EQ(container->GetTypeCode(), code);
        }
    }
    // 14 bases times 3 layouts gives 42 separate objects, so no two container codes share one.
    EXPECT_EQ(distinct.size(), 42u);
    // Every code has a descriptor of its own, and nothing answers beyond the last code.
    for (u32 code = 0; code < MwType_Count; ++code)
        distinct.insert(CMwParam::GetDescriptor(code));
    distinct.insert(CMwParam::GetReferenceTakingClassDescriptor());
    EXPECT_EQ(distinct.size(), 64u);
    EXPECT_EQ(distinct.count(nullptr), 0u);
    // Codes at or past MwType_Count, including the largest u32, have no entry and give null.
    EXPECT_EQ(CMwParam::GetDescriptor(MwType_Count), nullptr);
    EXPECT_EQ(CMwParam::GetDescriptor(0xFFFFFFFF), nullptr);
}

TEST_F(MwParam, TheBaseDoesNothingAndSucceeds) {
    CMwParam param;
    u32 field[4] = {1, 2, 3, 4};
    const u32 input[4] = {9, 9, 9, 9};
    // The path holds one index item, 7. Reset points m_Current at that first item, which is slot 0
    // for a one-item path.
    CMwMemberPath path(2);
    path.PushFront(7);
    path.m_Kinds[0] = MwPathItem_Index;
    path.Reset();
    CMwParamValue value;
    // Self-pointing, so it shows whether Get wrote the value.
    value.Value = &value;

    EXPECT_EQ(param.Get(field, &path, &value), 0u);
    EXPECT_EQ(value.Value, &value);
    EXPECT_EQ(param.Set(field, &path, input), 0u);
    EXPECT_EQ(param.Add(field, &path, input), 0u);
    EXPECT_EQ(param.Sub(field, &path, input), 0u);
    // The sum stays 1+2+3+4 only if none of Set, Add or Sub wrote into the field.
    EXPECT_EQ(field[0] + field[1] + field[2] + field[3], 10u);
    EXPECT_EQ(path.m_Current, 0) << "no item consumed";

    CMwNod owner;
    // Starts non-null, so the null afterwards shows GetSubNod clears the out-pointer instead of
    // leaving it.
    CMwNod* sub = &owner;
    EXPECT_EQ(param.GetSubNod(&owner, &path, &sub), 0u);
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(param.GetCount(value) + param.GetComponentCount(value), 0u);
    EXPECT_FALSE(param.IsArray() || param.IsBuffer() || param.IsBucketList() ||
                 param.IsRefBuffer() || param.IsStruct() || param.CanToText() ||
                 param.CanFromText() || param.IsContainerKind());
    u32 first = 0, second = 0;
    param.GetKindPair(&first, &second);
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, 4u);

    // Checks a default-built options object: flags 12, digit grouping on, no zero padding, no
    // hexadecimal and no minimum width.
    const CMwParamTextOptions options;
    EXPECT_EQ(options.Flags, 12u);
    EXPECT_TRUE(options.GroupsDigits());
    EXPECT_FALSE(options.PadsWithZeros() || options.IsHexadecimal());
    EXPECT_EQ(options.GetMinWidth(), 0u);
}

// Answers yes to exactly one of the four container questions.
class CTestContainerKind : public CMwParam {
public:
    explicit CTestContainerKind(u32 which) : m_Which(which) {}
    bool IsArray() override { return m_Which == 0; }
    bool IsBuffer() override { return m_Which == 1; }
    bool IsBucketList() override { return m_Which == 2; }
    bool IsRefBuffer() override { return m_Which == 3; }
    bool IsStruct() override { return m_Which == 4; }

    u32 m_Which;
};

TEST_F(MwParam, AnyOfTheFourContainerAnswersMakesAContainerKind) {
    for (u32 which = 0; which < 5; ++which) {
        CTestContainerKind kind(which);
        // Only 0 through 3 (array, buffer, bucket list, RefBuffer) make IsContainerKind true.
        EXPECT_EQ(kind.IsContainerKind(), which < 4) << which;
    }
}

// ---------------------------------------------------------------------------------------------
// Binding

// Whether the record has the descriptor it must have after the binding pass: a list of nods with
// a field is read through the layout of its own container type, every other member through the
// descriptor of its type code.
testing::AssertionResult HasItsDescriptor(const CMwMemberInfo& member) {
    CMwParam* expected = CMwParam::GetDescriptor(member.TypeCode);
    // A class member whose record asks to take a reference must carry the separate
    // reference-taking descriptor, not the shared MwType_Class one.
    if (member.TypeCode == MwType_Class &&
        static_cast<const CMwMemberInfoClass&>(member).TakesReference)
        expected = CMwParam::GetReferenceTakingClassDescriptor();
    // Containers of class elements with a field offset get their own node-list descriptor. The
    // same kind with a negative offset falls through to the shared-descriptor check below.
    if (MwContainerElementType(member.TypeCode) == MwType_Class && member.FieldOffset >= 0) {
        const auto* list = dynamic_cast<const CMwParamNodList*>(member.Param);
        const auto* layout = static_cast<const CMwMemberInfoContainer&>(member).NodList;
        // All four must hold: it casts to CMwParamNodList, the record has a layout, the descriptor
        // reads through that very layout object, and it reports the record's own type code.
        if (!list || !layout || &list->GetNodListLayout() != layout ||
            list->GetTypeCode() != member.TypeCode)
            return testing::AssertionFailure() << "not read through its own layout";
        return testing::AssertionSuccess();
    }
    if (member.Param != expected)
        return testing::AssertionFailure() << "not the descriptor of its type code";
    return testing::AssertionSuccess();
}

// Every record of every registered class, with its class's name.
std::vector<std::pair<const CMwMemberInfo*, const char*>> AllRecords() {
    std::vector<std::pair<const CMwMemberInfo*, const char*>> records;
    // Follows the registry's m_Next chain from the first class info, so every registered class is
    // covered, not only the test class.
    for (const CMwClassInfo* info = CMwClassRegistry::GetFirstClassInfo(); info;
         info = info->m_Next)
        for (u32 i = 0; i < info->m_MemberCount; ++i)
            records.emplace_back(info->m_MemberInfos[i], info->m_Name);
    return records;
}

TEST_F(MwParam, BindingGivesEveryRecordItsDescriptorAndShutdownTakesThemBack) {
    CMwParam* referenceTaking = CMwParam::GetReferenceTakingClassDescriptor();
    ASSERT_NE(referenceTaking, nullptr);
    EXPECT_NE(referenceTaking, CMwParam::GetDescriptor(MwType_Class));
    // The reference-taking descriptor is a CMwParamClassRef object, yet it reports CMwParamClass's
    // id.
    EXPECT_NE(dynamic_cast<CMwParamClassRef*>(referenceTaking), nullptr);
    EXPECT_EQ(referenceTaking->GetClassId(), CMwParamClass::s_ClassId);

    const CMwMemberInfo* held = CMwClassRegistry::GetMemberInfo(0x01F60000);
    const CMwMemberInfo* plain = CMwClassRegistry::GetMemberInfo(0x01F60001);
    const CMwMemberInfo* nods = CMwClassRegistry::GetMemberInfo(0x01F60002);
    const CMwMemberInfo* count = CMwClassRegistry::GetMemberInfo(0x01F60003);
    // Like 0x01F60000 for the test class, this id matches its class id; its record must be bound
    // to a string descriptor.
    const CMwMemberInfo* idName = CMwClassRegistry::GetMemberInfo(0x01001000);
    ASSERT_TRUE(held && plain && nods && count && idName);
    EXPECT_EQ(held->Param, referenceTaking);
    EXPECT_EQ(plain->Param, CMwParam::GetDescriptor(MwType_Class));
    EXPECT_EQ(nods->TypeCode, 7u);
    // Nods carries code 7 but must not share GetDescriptor(7); it has its own node-list
    // descriptor.
    EXPECT_NE(nods->Param, CMwParam::GetDescriptor(7));
    EXPECT_TRUE(HasItsDescriptor(*nods));
    EXPECT_EQ(count->Param, CMwParam::GetDescriptor(MwType_Natural));
    EXPECT_EQ(idName->Param->GetClassId(), CMwParamString::s_ClassId);

    // The list is taken before Shutdown and read again after it. So the records must stay readable
    // while only their Param pointers are cleared and later restored.
    const auto records = AllRecords();
    for (const auto& [member, className] : records) {
        ASSERT_NE(member->Param, nullptr) << className << " " << member->Name;
        EXPECT_TRUE(HasItsDescriptor(*member)) << className << " " << member->Name;
    }

    // Shutdown must empty the shared table, drop the reference-taking descriptor and set every
    // record's Param back to null.
    CMwClassRegistry::Shutdown();
    EXPECT_EQ(CMwParam::GetDescriptor(MwType_Bool), nullptr);
    EXPECT_EQ(CMwParam::GetReferenceTakingClassDescriptor(), nullptr);
    for (const auto& [member, className] : records)
        EXPECT_EQ(member->Param, nullptr) << className << " " << member->Name;

    // A second Init must bind every record again under the same rule as the first pass.
    CMwClassRegistry::Init();
    for (const auto& [member, className] : records) {
        ASSERT_NE(member->Param, nullptr) << className << " " << member->Name;
        EXPECT_TRUE(HasItsDescriptor(*member)) << className << " " << member->Name;
    }
}

// ---------------------------------------------------------------------------------------------
// The child-path frame

// A kind whose values have `m_Count` children, as index items.
class CTestListKind : public CMwParam {
public:
    explicit CTestListKind(u32 count) : m_Count(count) {}
    void ForEachChildPath(CMwNod*, CMwMemberPath* base, CMwMemberPath* scratch, void* receiver,
                          MwChildPathCallback callback, void* user, u32 first) override {
        // Hands the shared helper this kind's child count; items start at index first.
        VisitIndexChildren(*base, *scratch, receiver, callback, user, first, m_Count);
    }

    u32 m_Count;
};

// A kind whose children are the records of a class, as member items.
class CTestMembersKind : public CMwParam {
public:
    void ForEachChildPath(CMwNod*, CMwMemberPath* base, CMwMemberPath* scratch, void* receiver,
                          MwChildPathCallback callback, void* user, u32 first) override {
        const CMwClassInfo& info = CTestReflected::s_ClassInfo;
        // Returns before BeginChildPaths, so when first is past the last record the scratch path
        // is never touched.
        if (first >= info.m_MemberCount)
            return;
        // Copies the base items into the scratch path. Because it works with scratch as the base
        // itself, the aliasing call in the member test is valid.
        BeginChildPaths(*base, *scratch);
        for (u32 i = first; i < info.m_MemberCount; ++i)
            if (!VisitChildPath(*scratch, reinterpret_cast<MwPathValue>(info.m_MemberInfos[i]),
                                MwPathItem_Member, receiver, callback, user))
                return;
    }
};

using CItems = std::vector<std::pair<MwPathValue, u32>>; // (value, kind) from the first item

CItems ItemsOf(const CMwMemberPath& path) {
    CItems items;
    // Items are stored last-first: slot m_Count - 1 holds the path's first item and slot 0 its
    // last. The loop runs downward to list them from the first.
    for (u32 i = path.m_Count; i-- > 0;)
        items.emplace_back(path.m_Values[i], path.m_Kinds[i]);
    return items;
}

// Records every child path it is handed; answers 0 (stop) at call number m_StopAt.
class CChildRecorder {
public:
    i32 OnChild(CMwMemberPath* path, void* user) {
        EXPECT_EQ(user, this);
        // m_Current at m_Count - 1 means the visitor reset the path to its first item before each
        // call.
        EXPECT_EQ(path->m_Current, static_cast<i32>(path->m_Count) - 1) << "set back to its start";
        m_Paths.push_back(ItemsOf(*path));
        // m_StopAt 0 never matches, since the size is at least 1 after the push, so such a
        // recorder visits every child.
        return m_Paths.size() == m_StopAt ? 0 : 1;
    }

    size_t m_StopAt = 0;
    std::vector<CItems> m_Paths;
};

// The base path [member "Nods", index 2]: the value whose children are visited.
void MakeBase(CMwMemberPath& base) {
    base.Reserve(2);
    base.PushFront(reinterpret_cast<MwPathValue>(CMwClassRegistry::GetMemberInfo(0x01F60002)));
    // The second push becomes the path's last item, at slot 0. That is why m_Kinds[0] is the one
    // marked as an index.
    base.PushFront(2);
    base.m_Kinds[0] = MwPathItem_Index;
    base.Reset();
}

TEST_F(MwParam, ChildPathsAreTheBasePathWithOneMoreItem) {
    struct Case {
        // scratchCapacity 0 leaves the scratch path empty, forcing it to grow. visited lists the
        // child indices expected in order.
        u32 count, first, stopAt, scratchCapacity;
        std::vector<u32> visited;
    };
    const Case cases[] = {
        {3, 0, 0, 0, {0, 1, 2}}, // the scratch path grows from nothing
        {3, 1, 0, 8, {1, 2}},    // a large enough scratch path is reused
        {3, 3, 0, 0, {}},        // first at the count
        {3, 7, 0, 0, {}},        // first past the count
        {0, 0, 0, 0, {}},        // no children
        {5, 1, 1, 0, {1}},       // the first answer 0 stops the visit
        {5, 0, 3, 0, {0, 1, 2}}, // a later one too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " first " << c.first);
        CMwMemberPath base, scratch;
        MakeBase(base);
        if (c.scratchCapacity)
            scratch.Reserve(c.scratchCapacity);
        const CItems baseItems = ItemsOf(base);
        CChildRecorder recorder;
        recorder.m_StopAt = c.stopAt;
        CTestListKind kind(c.count);
        kind.ForEachChildPath(nullptr, &base, &scratch, &recorder,
                              MwChildPathThunk<&CChildRecorder::OnChild>::Call, &recorder, c.first);
        ASSERT_EQ(recorder.m_Paths.size(), c.visited.size());
        for (size_t i = 0; i < c.visited.size(); ++i) {
            CItems expected = baseItems;
            expected.emplace_back(c.visited[i], MwPathItem_Index);
            EXPECT_EQ(recorder.m_Paths[i], expected) << "child " << i;
        }
        // Children are built in the scratch path, so the base keeps its two items with m_Current
        // back at its first item (1).
        EXPECT_EQ(ItemsOf(base), baseItems) << "the base path is left as it was";
        EXPECT_EQ(base.m_Current, 1);
    }
}

TEST_F(MwParam, ChildPathsMayCarryMemberItemsAndReuseTheBasePath) {
    CMwMemberPath base;
    MakeBase(base);
    const CItems baseItems = ItemsOf(base);
    CChildRecorder recorder;
    CTestMembersKind kind;
    // The scratch path is the base path itself: it becomes the base plus the child.
    kind.ForEachChildPath(nullptr, &base, &base, &recorder,
                          MwChildPathThunk<&CChildRecorder::OnChild>::Call, &recorder, 2);
    ASSERT_EQ(recorder.m_Paths.size(), 2u);
    for (u32 i = 0; i < 2; ++i) {
        CItems expected = baseItems;
        expected.emplace_back(
            reinterpret_cast<MwPathValue>(CMwClassRegistry::GetMemberInfo(0x01F60002 + i)),
            MwPathItem_Member);
        EXPECT_EQ(recorder.m_Paths[i], expected) << "child " << i;
    }
}

TEST_F(MwParam, TheBaseClassHasNoChildrenAndANullCallbackVisitsNothing) {
    CMwMemberPath base, scratch;
    MakeBase(base);
    CChildRecorder recorder;
    CMwParam param;
    param.ForEachChildPath(nullptr, &base, &scratch, &recorder,
                           MwChildPathThunk<&CChildRecorder::OnChild>::Call, &recorder, 0);
    EXPECT_TRUE(recorder.m_Paths.empty());
    // The base ForEachChildPath neither calls back nor copies the base into scratch.
    EXPECT_EQ(scratch.m_Count, 0u);
    CTestListKind kind(3);
    // With a null callback the helper returns before building any child path, so scratch stays
    // empty even though the kind has three children.
    kind.ForEachChildPath(nullptr, &base, &scratch, &recorder, nullptr, &recorder, 0);
    EXPECT_EQ(scratch.m_Count, 0u);
}

} // namespace
