// Lists of nods in their two forms, holders and counted plain pointers: growth keeps every
// count, clearing keeps the block, freeing gives the references back last first, storing the nod
// already held is safe, and empty entries touch nothing.
#include "CoreTestSupport.h"
#include "core/nod/MwNod.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;

// A nod that records its destruction.
class CListedNod : public CMwNod {
public:
    CListedNod(std::string name, Events* events) : m_Name(std::move(name)), m_Events(events) {}
    ~CListedNod() override { m_Events->push_back(m_Name); }

    std::string m_Name;
    Events* m_Events;
};

// The list operations of one form, so that each case runs on both.
class CListForm {
public:
    virtual ~CListForm() = default;
    virtual void Reserve(u32 n) = 0;
    virtual void Add(CMwNod* nod) = 0;
    virtual bool Set(u32 index, CMwNod* nod) = 0;
    virtual void Clear() = 0;
    virtual void Free() = 0;
    virtual u32 Count() const = 0;
    virtual u32 Capacity() const = 0;
    virtual bool HasBlock() const = 0;
    // Any slot up to the capacity.
    virtual CMwNod* Slot(u32 index) const = 0;
};

class CHolderForm : public CListForm {
public:
    ~CHolderForm() override { MwNodListFree(m_List); }
    void Reserve(u32 n) override { MwNodListReserve(m_List, n); }
    void Add(CMwNod* nod) override { MwNodListAdd(m_List, nod); }
    bool Set(u32 index, CMwNod* nod) override { return MwNodListSet(m_List, index, nod); }
    void Clear() override { MwNodListClear(m_List); }
    void Free() override { MwNodListFree(m_List); }
    u32 Count() const override { return m_List.m_Count; }
    u32 Capacity() const override { return m_List.m_Capacity; }
    bool HasBlock() const override { return m_List.m_Items != nullptr; }
    CMwNod* Slot(u32 index) const override { return m_List.m_Items[index].Get(); }

    CFastBuffer<CMwNodRef> m_List;
};

class CCountedForm : public CListForm {
public:
    ~CCountedForm() override { MwNodListFree(m_List); }
    void Reserve(u32 n) override { MwNodListReserve(m_List, n); }
    void Add(CMwNod* nod) override { MwNodListAdd(m_List, static_cast<CListedNod*>(nod)); }
    bool Set(u32 index, CMwNod* nod) override {
        return MwNodListSet(m_List, index, static_cast<CListedNod*>(nod));
    }
    void Clear() override { MwNodListClear(m_List); }
    void Free() override { MwNodListFree(m_List); }
    u32 Count() const override { return m_List.m_Count; }
    u32 Capacity() const override { return m_List.m_Capacity; }
    bool HasBlock() const override { return m_List.m_Items != nullptr; }
    CMwNod* Slot(u32 index) const override { return m_List.m_Items[index]; }

    // A list of a derived class, as the model and tree classes keep them.
    CFastBuffer<CListedNod*> m_List;
};

class MwNodList : public CMwCoreFixture {};

// Nods named n0, n1, ...; the case holds one reference on each until it lets go.
std::vector<CListedNod*> MakeNods(u32 n, Events* events) {
    std::vector<CListedNod*> nods;
    for (u32 i = 0; i < n; ++i) {
        nods.push_back(new CListedNod(std::string("n") + std::to_string(i), events));
        nods.back()->AddRef();
    }
    return nods;
}

void LetGo(const std::vector<CListedNod*>& nods) {
    for (CListedNod* nod : nods)
        nod->Release();
}

struct Case {
    const char* name;
    std::function<void(CListForm&, Events&)> run;
    // The nods destroyed, in order, by the time the case returns, and once the list is gone.
    Events destroyed;
    Events afterList;
};

const Case kCases[] = {
    {"growing ten nods to capacity fifteen keeps every count",
     [](CListForm& list, Events& events) {
         const auto nods = MakeNods(11, &events);
         list.Reserve(10);
         for (u32 i = 0; i < 10; ++i)
             list.Add(nods[i]);
         ASSERT_EQ(list.Capacity(), 10u);
         list.Add(nods[10]);
         EXPECT_EQ(list.Capacity(), 15u);
         for (u32 i = 0; i < 11; ++i) {
             EXPECT_EQ(list.Slot(i), nods[i]) << i;
             EXPECT_EQ(nods[i]->GetRefCount(), 2) << i;
         }
         for (u32 i = 11; i < 15; ++i)
             EXPECT_EQ(list.Slot(i), nullptr) << i;
         // Reserving no more than the capacity changes nothing.
         list.Reserve(15);
         EXPECT_EQ(list.Capacity(), 15u);
         LetGo(nods);
     },
     {},
     {"n10", "n9", "n8", "n7", "n6", "n5", "n4", "n3", "n2", "n1", "n0"}},
    {"a cleared list keeps its block with null slots",
     [](CListForm& list, Events& events) {
         const auto nods = MakeNods(3, &events);
         for (CListedNod* nod : nods)
             list.Add(nod);
         LetGo(nods);
         const u32 capacity = list.Capacity();
         // Index order: n0 goes first.
         list.Clear();
         EXPECT_EQ(list.Count(), 0u);
         EXPECT_TRUE(list.HasBlock());
         EXPECT_EQ(list.Capacity(), capacity);
         for (u32 i = 0; i < capacity; ++i)
             EXPECT_EQ(list.Slot(i), nullptr) << i;
     },
     {"n0", "n1", "n2"},
     {"n0", "n1", "n2"}},
    {"freeing gives the references back last first",
     [](CListForm& list, Events& events) {
         const auto nods = MakeNods(3, &events);
         for (CListedNod* nod : nods)
             list.Add(nod);
         LetGo(nods);
         list.Free();
         EXPECT_EQ(list.Count(), 0u);
         EXPECT_EQ(list.Capacity(), 0u);
         EXPECT_FALSE(list.HasBlock());
     },
     {"n2", "n1", "n0"},
     {"n2", "n1", "n0"}},
    {"a list that goes frees its nods last first",
     [](CListForm& list, Events& events) {
         const auto nods = MakeNods(3, &events);
         for (CListedNod* nod : nods)
             list.Add(nod);
         LetGo(nods);
     },
     {},
     {"n2", "n1", "n0"}},
    {"storing the nod already held keeps its only reference",
     [](CListForm& list, Events& events) {
         const auto nods = MakeNods(1, &events);
         list.Add(nods[0]);
         LetGo(nods);
         ASSERT_EQ(nods[0]->GetRefCount(), 1);
         EXPECT_TRUE(list.Set(0, list.Slot(0)));
         EXPECT_EQ(events, Events{});
         EXPECT_EQ(nods[0]->GetRefCount(), 1);
     },
     {},
     {"n0"}},
    {"storing null over the only reference destroys the nod",
     [](CListForm& list, Events& events) {
         const auto nods = MakeNods(2, &events);
         list.Add(nods[0]);
         list.Add(nods[1]);
         LetGo(nods);
         EXPECT_TRUE(list.Set(0, nullptr));
         EXPECT_EQ(events, Events{"n0"});
         EXPECT_EQ(list.Slot(0), nullptr);
         EXPECT_TRUE(list.Set(1, nullptr));
     },
     {"n0", "n1"},
     {"n0", "n1"}},
    {"empty entries touch no nod",
     [](CListForm& list, Events& events) {
         const auto nods = MakeNods(1, &events);
         list.Add(nullptr);
         list.Add(nullptr);
         EXPECT_TRUE(list.Set(1, nullptr));
         EXPECT_FALSE(list.Set(2, nods[0])); // past the count: refused, nothing taken
         EXPECT_EQ(nods[0]->GetRefCount(), 1);
         list.Clear();
         list.Add(nullptr);
         list.Free();
         list.Free();
         LetGo(nods);
     },
     {"n0"},
     {"n0"}},
};

TEST_F(MwNodList, RulesOfBothForms) {
    const u32 live = CMwNod::GetLiveNodCount();
    for (const Case& c : kCases) {
        for (bool holders : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (holders ? " (holders)" : " (counted)"));
            Events events;
            {
                std::unique_ptr<CListForm> list;
                if (holders)
                    list = std::make_unique<CHolderForm>();
                else
                    list = std::make_unique<CCountedForm>();
                c.run(*list, events);
                EXPECT_EQ(events, c.destroyed);
            }
            // Whatever the list still held goes with it, last entry first.
            EXPECT_EQ(events, c.afterList);
            EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
        }
    }
}

// A single holder: an empty one is destroyed, set and reset without touching any nod; storing
// the nod it holds again keeps it alive even as its only holder.
TEST_F(MwNodList, SingleHolder) {
    const u32 live = CMwNod::GetLiveNodCount();
    Events events;
    {
        CMwNodRef empty;
        empty.Set(nullptr);
        empty = CMwNodRef();
    }
    {
        CMwNodRef held(new CListedNod("only", &events));
        held.Set(held.Get());
        EXPECT_EQ(held->GetRefCount(), 1);
        EXPECT_EQ(events, Events{});
        held.Set(nullptr);
        EXPECT_EQ(events, Events{"only"});
        EXPECT_EQ(held.Get(), nullptr);
    }
    EXPECT_EQ(events, Events{"only"});
    // CMwNodRef::DeleteArray on a block of three holders: three references, last first.
    CFastBuffer<CMwNodRef> block;
    block.Reserve(3);
    for (u32 i = 0; i < 3; ++i)
        block.Add(CMwNodRef(new CListedNod(std::string("h") + std::to_string(i), &events)));
    CMwNodRef* items = block.m_Items;
    const u32 count = block.m_Count;
    block = {};
    CMwNodRef::DeleteArray(items, count);
    EXPECT_EQ(events, (Events{"only", "h2", "h1", "h0"}));
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live);
}

} // namespace
