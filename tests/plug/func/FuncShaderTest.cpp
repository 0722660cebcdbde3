// Time functions: the classes and their kinds, the period and phase setters, the phase of a time
// (checked bit for bit against Python), the chunks, the function list with its sub-states, its
// member handlers and its refusal of cycles, and the shader's function binding.
#include "plug/func/FuncShader.h"

#include "plug/func/FuncRecords.h"
#include "plug/shader/PlugShader.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

class FuncShaderTest : public CFuncFixture {};

// ---------------------------------------------------------------------------------------------
// Classes

TEST_F(FuncShaderTest, ClassesAndTheirKinds) {
    const struct {
        const CMwClassInfo* Info;
        u32 Id;
        std::vector<u32> Ancestors;
        bool Factory;
    } classes[] = {
        {&CFunc::s_ClassInfo, 0x05010000, {0x01001000}, false},
        {&CFuncPlug::s_ClassInfo, 0x0500B000, {0x05010000, 0x01001000}, false},
        {&CFuncShader::s_ClassInfo, 0x05011000, {0x0500B000, 0x05010000, 0x01001000}, false},
        {&CFuncShaders::s_ClassInfo,
         0x05014000,
         {0x05011000, 0x0500B000, 0x05010000, 0x01001000},
         true},
        {&CFuncLight::s_ClassInfo, 0x05018000, {0x0500B000, 0x05010000, 0x01001000}, false},
        {&CFuncVisual::s_ClassInfo, 0x0501B000, {0x0500B000, 0x05010000, 0x01001000}, false},
        {&CFuncTree::s_ClassInfo, 0x0501C000, {0x0500B000, 0x05010000, 0x01001000}, false},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(c.Info->m_Name);
        EXPECT_EQ(c.Info->m_ClassId, c.Id);
        EXPECT_EQ(c.Info->m_Factory != nullptr, c.Factory);
        ASSERT_NE(c.Info->m_Parent, nullptr);
        EXPECT_EQ(c.Info->m_Parent->m_ClassId, c.Ancestors[0]);
        for (u32 ancestor : c.Ancestors)
            EXPECT_TRUE(CMwClassRegistry::IsClassKindOf(c.Id, ancestor)) << std::hex << ancestor;
        EXPECT_FALSE(CMwClassRegistry::IsClassKindOf(c.Id, 0x09002000));
    }
    // The records can be built in code, and their kind tests follow the same chain.
    const CMwNodRef light(new CFuncLight), visual(new CFuncVisual), tree(new CFuncTree);
    for (const CMwNodRef* held : {&light, &visual, &tree}) {
        EXPECT_TRUE((*held)->IsKindOf(0x0500B000));
        EXPECT_TRUE((*held)->IsKindOf(0x05010000));
        EXPECT_TRUE((*held)->IsKindOf(0x01001000));
        EXPECT_FALSE((*held)->IsKindOf(0x05011000));
    }
}

// Period and Phase go through their setters; the switches are stored; the light function's
// members are plain fields.
TEST_F(FuncShaderTest, MembersOfThePeriodicFunction) {
    const CMwNodRef held(new CFuncLight);
    auto& func = *static_cast<CFuncLight*>(held.Get());
    EXPECT_EQ(func.m_AutoCreateMotion, 1u);
    EXPECT_EQ(func.m_RandomizePhase, 0u);
    EXPECT_EQ(func.m_Period, 1.0f);
    EXPECT_EQ(func.m_Phase, 0.0f);
    const struct {
        const char* Path;
        f32 Value;
        f32 Stored;
    } reals[] = {
        {"Period", 2.5f, 2.5f}, {"Period", -1.0f, 0.0f}, {"Period", 0.0f, 0.0f},
        {"Phase", 1.7f, 1.0f},  {"Phase", -0.2f, 0.0f},  {"Phase", 0.25f, 0.25f},
        {"Phase", 1.0f, 1.0f},
    };
    for (const auto& r : reals) {
        SCOPED_TRACE(testing::Message() << r.Path << " " << r.Value);
        EXPECT_EQ(SetValue(func, r.Path, r.Value), 0u);
        EXPECT_EQ(GetValue<f32>(func, r.Path), r.Stored);
    }
    EXPECT_EQ(SetValue(func, "AutoCreateMotion", u32(0)), 0u);
    EXPECT_EQ(SetValue(func, "RandomizePhase", u32(1)), 0u);
    EXPECT_EQ(SetValue(func, "FctType", u32(CFuncLight::Flick)), 0u);
    EXPECT_EQ(SetValue(func, "FlickPeriod", 0.125f), 0u);
    EXPECT_EQ(SetValue(func, "FlickCount", u32(7)), 0u);
    EXPECT_EQ(func.m_AutoCreateMotion, 0u);
    EXPECT_EQ(func.m_RandomizePhase, 1u);
    EXPECT_EQ(func.m_FctType, 1u);
    EXPECT_EQ(func.m_FlickPeriod, 0.125f);
    EXPECT_EQ(func.m_FlickCount, 7u);

    const struct {
        u32 Id;
        const char* Label;
    } labels[] = {{0x0500B000, "Period(s)"},
                  {0x0500B001, "Phase(in[0,1])"},
                  {0x0500B002, "AutoCreateMotion"},
                  {0x0500B003, "RandomizePhase"},
                  {0x05018000, "Type"},
                  {0x05014000, "FuncShaders"}};
    for (const auto& l : labels) {
        const CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(l.Id);
        ASSERT_NE(member, nullptr) << std::hex << l.Id;
        EXPECT_STREQ(member->Label, l.Label);
    }
}

// ---------------------------------------------------------------------------------------------
// The phase of a time

TEST_F(FuncShaderTest, PhaseOfATime) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    EXPECT_NEAR(CFuncShader::PhaseAtTime(2.0f, 3000), 0.5f, 1e-6f);
    EXPECT_NEAR(CFuncShader::PhaseAtTime(2.0f, -500), 0.75f, 1e-6f);
    // The single-precision thousandth is slightly larger than a thousandth: just past a whole
    // period, not 1.
    const f32 whole = CFuncShader::PhaseAtTime(1.0f, 1000);
    EXPECT_GT(whole, 0.0f);
    EXPECT_LT(whole, 1e-6f);
    // Periods the setter or a file leaves without a meaning give phase 0.
    for (f32 period : {0.0f, -2.0f, nan, inf, -inf})
        for (i32 t : {0, 1, 1500, -1500, std::numeric_limits<i32>::min()})
            EXPECT_EQ(CFuncShader::PhaseAtTime(period, t), 0.0f) << period << " " << t;

    // Evaluation at a time creates the state first and hands the phase on.
    const CMwNodRef held(new CFuncShaderTest);
    auto& func = *static_cast<CFuncShaderTest*>(held.Get());
    const CMwNodRef shader(new CPlugShaderApply);
    FuncState* slot = nullptr;
    func.m_Period = 2.0f;
    func.EvaluateAtTime(3000, static_cast<CPlugShader*>(shader.Get()), &slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(func.m_Created, 1u);
    ASSERT_EQ(func.m_Calls.size(), 1u);
    EXPECT_EQ(func.m_Calls[0].Phase, CFuncShader::PhaseAtTime(2.0f, 3000));
    EXPECT_EQ(func.m_Calls[0].State, slot);
    EXPECT_EQ(func.m_Calls[0].Target, shader.Get());
    // A period a file stored as it was (not a number) reaches Evaluate as 0.
    func.m_Period = nan;
    func.EvaluateAtTime(777, static_cast<CPlugShader*>(shader.Get()), &slot);
    EXPECT_EQ(func.m_Created, 1u);
    EXPECT_EQ(func.m_Calls.back().Phase, 0.0f);
    delete slot;
}

// The engine's phases equal those Python computes from the same formula, bit for bit, for
// periods that are powers of two and others.
TEST_F(FuncShaderTest, PhasesEqualPythonBitForBit) {
    const f32 periods[] = {2.0f, 1.0f, 0.5f, 0.25f, 3.0f, 0.3f, 1.7f, 7.3f, 1e-3f, 12345.678f};
    const i32 times[] = {0,  1,     999,    1000,   1001,       3000,           -500,
                         -1, -1000, 123456, -98765, 2147483647, -2147483647 - 1};
    std::string arguments;
    std::vector<u32> ours;
    for (f32 period : periods) {
        for (i32 t : times) {
            char item[40];
            std::snprintf(item, sizeof item, " %08x:%d", std::bit_cast<u32>(period), t);
            arguments += item;
            ours.push_back(std::bit_cast<u32>(CFuncShader::PhaseAtTime(period, t)));
        }
    }
    const std::string output =
        RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/plug/func/phase.py" + arguments);
    std::istringstream lines(output);
    for (size_t i = 0; i < ours.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << i;
        EXPECT_EQ(std::stoul(line, nullptr, 16), ours[i])
            << periods[i / std::size(times)] << " at " << times[i % std::size(times)];
    }
    // One pinned value of a period that is not a power of two, 0.3 s at 1000 ms: the quotient
    // formed in single precision would give 0x3EAAAAAD instead.
    EXPECT_EQ(std::bit_cast<u32>(CFuncShader::PhaseAtTime(0.3f, 1000)), 0x3EAAAAACu);
    EXPECT_EQ(ours[5 * std::size(times) + 3], 0x3EAAAAACu);
}

// ---------------------------------------------------------------------------------------------
// Chunks

// The older chunks load as read (no clamping); the current one is written.
TEST_F(FuncShaderTest, PeriodicChunks) {
    const struct {
        u32 Chunk;
        std::string Body;
        f32 Period, Phase;
        u32 Auto, Randomize;
    } cases[] = {
        {0x0500B000, Floats({-3.0f}), -3.0f, 0.0f, 1, 0},
        {0x0500B001, Floats({4.0f}) + Words({0xFFFFFFFF}), 4.0f, 0.0f, 1, 0},
        {0x0500B002, Floats({4.0f, 1.5f}), 4.0f, 1.5f, 1, 0},
        {0x0500B003, Floats({4.0f, -0.5f}) + Words({0}), 4.0f, -0.5f, 0, 0},
        {0x0500B004, Floats({0.0f, 0.5f}) + Words({0, 1}), 0.0f, 0.5f, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Chunk);
        const CMwNodRef held(new CFuncShaderTest);
        auto& func = *static_cast<CFuncShaderTest*>(held.Get());
        ReadChunk(func, c.Chunk, c.Body);
        EXPECT_EQ(func.m_Period, c.Period);
        EXPECT_EQ(func.m_Phase, c.Phase);
        EXPECT_EQ(func.m_AutoCreateMotion, c.Auto);
        EXPECT_EQ(func.m_RandomizePhase, c.Randomize);
        EXPECT_EQ(WriteChunk(func, CFuncPlug::s_CurrentChunk),
                  Floats({c.Period, c.Phase}) + Words({c.Auto, c.Randomize}));
    }
    const CMwNodRef held(new CFuncShaders);
    EXPECT_EQ(held->GetChunkInfo(0x0500B004), 3u);
    EXPECT_EQ(held->GetChunkInfo(0x0500B003), 1u);
    EXPECT_EQ(held->GetChunkInfo(0x05014000), 3u);
}

// ---------------------------------------------------------------------------------------------
// The function list

// Three members keep three independent sub-states; each gets the same phase, the target and a
// state of its own, made before its Evaluate runs; null members are skipped.
TEST_F(FuncShaderTest, ListKeepsOneSubStatePerMember) {
    CTestList list(3);
    const CMwNodRef shader(new CPlugShaderApply);
    auto* target = static_cast<CPlugShader*>(shader.Get());
    FuncState* slot = nullptr;
    list.List().Evaluate(0.25f, target, &slot);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->GetKind(), 2u);
    auto* states = static_cast<FuncStateList*>(slot);
    ASSERT_EQ(states->m_SubStates.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        CFuncShaderTest& func = list.Func(i);
        ASSERT_EQ(func.m_Calls.size(), 1u);
        EXPECT_EQ(func.m_Calls[0].Phase, 0.25f);
        EXPECT_EQ(func.m_Calls[0].Target, target);
        EXPECT_NE(func.m_Calls[0].State, nullptr);
        EXPECT_EQ(func.m_Calls[0].State, states->m_SubStates[i]);
        for (u32 j = 0; j < i; ++j)
            EXPECT_NE(states->m_SubStates[j], states->m_SubStates[i]);
    }
    EXPECT_EQ(CFuncTestState::s_Live, 3);
    // Later evaluations and bindings keep the same states.
    const std::vector<FuncState*> before = states->m_SubStates;
    list.Func(0).m_Period = 2.0f;
    list.List().EvaluateAtTime(3000, target, &slot);
    list.List().Bind(target, &slot);
    EXPECT_EQ(states->m_SubStates, before);
    EXPECT_NEAR(list.Func(0).m_Calls.back().Phase, 0.5f, 1e-6f);
    EXPECT_EQ(CFuncTestState::s_Live, 3);
    // A null member is skipped and keeps an empty slot.
    ASSERT_TRUE(list.List().SetAt(1, nullptr));
    delete slot;
    slot = nullptr;
    list.List().Bind(target, &slot);
    states = static_cast<FuncStateList*>(slot);
    ASSERT_EQ(states->m_SubStates.size(), 3u);
    EXPECT_NE(states->m_SubStates[0], nullptr);
    EXPECT_EQ(states->m_SubStates[1], nullptr);
    EXPECT_NE(states->m_SubStates[2], nullptr);
    delete slot;
    EXPECT_EQ(CFuncTestState::s_Live, 0);
}

// A list that has shrunk deletes the sub-states past its new count at the next evaluation; one
// that has grown gets empty slots, filled by its members.
TEST_F(FuncShaderTest, ListResizesItsSubStates) {
    CTestList list(3);
    FuncState* slot = nullptr;
    list.List().Evaluate(0.5f, nullptr, &slot);
    EXPECT_EQ(CFuncTestState::s_Live, 3);
    list.List().RemoveAt(2);
    list.List().RemoveAt(1);
    list.List().Evaluate(0.5f, nullptr, &slot);
    EXPECT_EQ(static_cast<FuncStateList*>(slot)->m_SubStates.size(), 1u);
    EXPECT_EQ(CFuncTestState::s_Live, 1);
    const CMwNodRef extra(new CFuncShaderTest);
    EXPECT_TRUE(list.List().AddUnique(static_cast<CFuncShader*>(extra.Get())));
    list.List().EvaluateAtTime(10, nullptr, &slot);
    EXPECT_EQ(static_cast<FuncStateList*>(slot)->m_SubStates.size(), 2u);
    EXPECT_EQ(CFuncTestState::s_Live, 2);
    // A slot holding another function's state is made again as a list state.
    FuncState* foreign = new CFuncTestState;
    list.List().Evaluate(0.5f, nullptr, &foreign);
    EXPECT_EQ(foreign->GetKind(), 2u);
    delete foreign;
    delete slot;
    EXPECT_EQ(CFuncTestState::s_Live, 0);
}

// AddUnique keeps one entry per function with one reference; RemoveAt keeps the order and gives
// the reference back; the list's end gives every reference back.
TEST_F(FuncShaderTest, AddUniqueAndRemoveAt) {
    const CMwNodRef a(new CFuncShaderTest), b(new CFuncShaderTest), c(new CFuncShaderTest);
    auto* fa = static_cast<CFuncShader*>(a.Get());
    auto* fb = static_cast<CFuncShader*>(b.Get());
    auto* fc = static_cast<CFuncShader*>(c.Get());
    {
        const CMwNodRef held(new CFuncShaders);
        auto& list = *static_cast<CFuncShaders*>(held.Get());
        EXPECT_TRUE(list.AddUnique(fa));
        EXPECT_FALSE(list.AddUnique(fa));
        EXPECT_FALSE(list.AddUnique(nullptr));
        EXPECT_TRUE(list.AddUnique(fb));
        EXPECT_TRUE(list.AddUnique(fc));
        EXPECT_EQ(list.GetCount(), 3u);
        EXPECT_EQ(fa->GetRefCount(), 2);
        list.RemoveAt(1);
        ASSERT_EQ(list.GetCount(), 2u);
        EXPECT_EQ(list.GetAt(0), fa);
        EXPECT_EQ(list.GetAt(1), fc);
        EXPECT_EQ(fb->GetRefCount(), 1);
        list.RemoveAt(5);
        EXPECT_EQ(list.GetCount(), 2u);
    }
    EXPECT_EQ(fa->GetRefCount(), 1);
    EXPECT_EQ(fc->GetRefCount(), 1);
}

// Member handlers: set replaces (references counted), add takes single functions only, remove
// gives back; longer paths go into the item; edits made while a shader is being edited drop
// that shader's function state.
TEST_F(FuncShaderTest, MemberHandlersAndTheEditedShader) {
    CTestList list(2);
    const CMwNodRef shaderHeld(new CPlugShaderApply);
    auto& shader = *static_cast<CPlugShader*>(shaderHeld.Get());
    shader.SetFuncShader(&list.List());
    const CMwNodRef other(new CFuncShaderTest), nested(new CFuncShaders);
    auto* fresh = static_cast<CFuncShaderTest*>(other.Get());

    // Outside an edit the shader's state stays.
    shader.GetFuncShader()->Bind(&shader, shader.GetFuncStateSlot());
    ASSERT_NE(*shader.GetFuncStateSlot(), nullptr);
    EXPECT_EQ(SetNod(list.List(), "FuncShaders[0]", fresh), 0u);
    EXPECT_EQ(list.List().GetAt(0), fresh);
    EXPECT_EQ(fresh->GetRefCount(), 2);
    EXPECT_EQ(list.Func(0).GetRefCount(), 1);
    EXPECT_NE(*shader.GetFuncStateSlot(), nullptr);

    {
        const CurrentEditedShaderScope editing(&shader);
        // Set at an index.
        EXPECT_EQ(SetNod(list.List(), "FuncShaders[0]", &list.Func(0)), 0u);
        EXPECT_EQ(*shader.GetFuncStateSlot(), nullptr);
        EXPECT_EQ(fresh->GetRefCount(), 1);
        // Refused sets: past the end, a nod that is no shader function.
        const CMwNodRef light(new CFuncLight);
        EXPECT_EQ(SetNod(list.List(), "FuncShaders[2]", fresh), 2u);
        EXPECT_EQ(SetNod(list.List(), "FuncShaders[1]", light.Get()), 2u);
        EXPECT_EQ(list.List().GetAt(1), &list.Func(1));
        // A longer path goes into the item.
        EXPECT_EQ(SetValue(list.List(), "FuncShaders[1].Period", 4.0f), 0u);
        EXPECT_EQ(list.Func(1).m_Period, 4.0f);
        EXPECT_EQ(GetValue<f32>(list.List(), "FuncShaders[1].Period"), 4.0f);
        // Add: single functions once; lists and other nods are ignored.
        EXPECT_EQ(AddNod(list.List(), "FuncShaders", fresh), 0u);
        EXPECT_EQ(AddNod(list.List(), "FuncShaders", fresh), 0u);
        EXPECT_EQ(AddNod(list.List(), "FuncShaders", nested.Get()), 0u);
        EXPECT_EQ(AddNod(list.List(), "FuncShaders", light.Get()), 0u);
        ASSERT_EQ(list.List().GetCount(), 3u);
        EXPECT_EQ(list.List().GetAt(2), fresh);
        // Remove: the state goes, so that no member inherits another position's sub-state.
        shader.GetFuncShader()->Bind(&shader, shader.GetFuncStateSlot());
        ASSERT_NE(*shader.GetFuncStateSlot(), nullptr);
        EXPECT_EQ(SubIndex(list.List(), "FuncShaders", 0), 0u);
        EXPECT_EQ(*shader.GetFuncStateSlot(), nullptr);
        EXPECT_EQ(SubIndex(list.List(), "FuncShaders", 9), 2u);
        ASSERT_EQ(list.List().GetCount(), 2u);
        EXPECT_EQ(list.List().GetAt(0), &list.Func(1));
        EXPECT_EQ(list.List().GetAt(1), fresh);

        // A nested edit gives the outer shader back when it ends.
        const CMwNodRef inner(new CPlugShaderApply);
        {
            const CurrentEditedShaderScope nestedEdit(static_cast<CPlugShader*>(inner.Get()));
            EXPECT_EQ(CurrentEditedShader, inner.Get());
        }
        EXPECT_EQ(CurrentEditedShader, &shader);
    }
    EXPECT_EQ(CurrentEditedShader, nullptr);
    shader.SetFuncShader(nullptr);
}

// A list never comes to hold itself: set, AddUnique and the chunk reader refuse it, directly and
// through nested lists, with a log line.
TEST_F(FuncShaderTest, CyclesAreRefused) {
    const CMwNodRef a(new CFuncShaders), b(new CFuncShaders), c(new CFuncShaders);
    auto& la = *static_cast<CFuncShaders*>(a.Get());
    auto& lb = *static_cast<CFuncShaders*>(b.Get());
    auto& lc = *static_cast<CFuncShaders*>(c.Get());
    ASSERT_TRUE(la.AddUnique(&lb));
    ASSERT_TRUE(lb.AddUnique(&lc));
    CLogWatch log;
    EXPECT_FALSE(la.AddUnique(&la));
    EXPECT_FALSE(lc.AddUnique(&la));
    EXPECT_NE(log.Since().find("cannot hold itself"), std::string::npos);
    const CMwNodRef single(new CFuncShaderTest);
    ASSERT_TRUE(lc.AddUnique(static_cast<CFuncShader*>(single.Get())));
    EXPECT_EQ(SetNod(lc, "FuncShaders[0]", &la), 2u);
    EXPECT_EQ(SetNod(la, "FuncShaders[0]", &la), 2u);
    EXPECT_EQ(SetNod(la, "FuncShaders[0].FuncShaders[0].FuncShaders[0]", &lb), 2u);
    EXPECT_EQ(lc.GetAt(0), single.Get());
    EXPECT_EQ(la.GetAt(0), &lb);

    // The reader: items naming the list itself, or a list that holds it, are dropped.
    CLogWatch readLog;
    ReadChunk(lc, CFuncShaders::s_ListChunk, Words({3, 0, 1, 2}), {&lc, &la, single.Get()});
    ASSERT_EQ(lc.GetCount(), 1u);
    EXPECT_EQ(lc.GetAt(0), single.Get());
    EXPECT_NE(readLog.Since().find("would make the list hold itself"), std::string::npos);
    // An item of another class is dropped too.
    const CMwNodRef light(new CFuncLight);
    ReadChunk(lc, CFuncShaders::s_ListChunk, Words({2, 0, 1}), {light.Get(), single.Get()});
    ASSERT_EQ(lc.GetCount(), 1u);
    EXPECT_NE(readLog.Since().find("is not a shader function"), std::string::npos);
    // Evaluating the chain still works.
    FuncState* slot = nullptr;
    la.Evaluate(0.5f, nullptr, &slot);
    EXPECT_EQ(static_cast<CFuncShaderTest*>(single.Get())->m_Calls.size(), 1u);
    delete slot;
}

// Walks stop at a nesting of 16 lists with a log line; a count past the bytes left is refused
// before anything is allocated.
TEST_F(FuncShaderTest, DeepNestingAndDamagedCounts) {
    std::vector<CMwNodRef> lists;
    for (u32 i = 0; i < 20; ++i)
        lists.emplace_back(new CFuncShaders);
    for (u32 i = 0; i + 1 < 17; ++i)
        ASSERT_TRUE(static_cast<CFuncShaders*>(lists[i].Get())
                        ->AddUnique(static_cast<CFuncShader*>(lists[i + 1].Get())));
    const CMwNodRef leaf(new CFuncShaderTest);
    ASSERT_TRUE(static_cast<CFuncShaders*>(lists[16].Get())
                    ->AddUnique(static_cast<CFuncShader*>(leaf.Get())));
    CLogWatch log;
    FuncState* slot = nullptr;
    auto& top = *static_cast<CFuncShaders*>(lists[0].Get());
    top.Evaluate(0.5f, nullptr, &slot);
    EXPECT_TRUE(static_cast<CFuncShaderTest*>(leaf.Get())->m_Calls.empty());
    EXPECT_NE(log.Since().find("stopped at a nesting depth of 16"), std::string::npos);
    delete slot;
    // The cycle check walks no deeper either: nesting the 17-deep top under another list is
    // refused.
    EXPECT_FALSE(static_cast<CFuncShaders*>(lists[18].Get())->AddUnique(&top));

    const CMwNodRef held(new CFuncShaders);
    EXPECT_THROW(ReadChunk(*held.Get(), CFuncShaders::s_ListChunk, Words({0x40000000, 0})),
                 CClassicBufferException);
    EXPECT_EQ(static_cast<CFuncShaders*>(held.Get())->GetCount(), 0u);
}

// A test function that counts how often it is asked for its kind: a walk of lists asks that of
// every item it meets.
class CKindCountingFunc : public CFuncShaderTest {
public:
    bool IsKindOf(u32 classId) override {
        ++m_KindQueries;
        return CFuncShaderTest::IsKindOf(classId);
    }
    u32 m_KindQueries = 0;
};

CFuncShaders& AsList(const CMwNodRef& held) {
    return *static_cast<CFuncShaders*>(held.Get());
}

// Lists that share lists form a graph, not a tree: the check that a list never holds itself
// (made by AddUnique and by the chunk reader) meets each item of each list at most once per
// depth, where walking every path would take 6^7 steps here; the answers are those of the whole
// walk, a nesting deeper than 16 counting as holding itself.
TEST_F(FuncShaderTest, SharedListsAreWalkedOncePerDepth) {
    // Levels of six lists, each holding the six of the next level; those of the last level hold
    // the same counting function.
    constexpr u32 kWidth = 6;
    constexpr u32 kLevels = 8;
    std::vector<std::vector<CMwNodRef>> levels(kLevels);
    for (auto& level : levels)
        for (u32 i = 0; i < kWidth; ++i)
            level.emplace_back(new CFuncShaders);
    // Top down, so that every list added is still empty.
    for (u32 k = 0; k + 1 < kLevels; ++k)
        for (const CMwNodRef& list : levels[k])
            for (const CMwNodRef& sub : levels[k + 1])
                ASSERT_TRUE(AsList(list).AddUnique(&AsList(sub)));
    const CMwNodRef leafHeld(new CKindCountingFunc);
    auto& leaf = *static_cast<CKindCountingFunc*>(leafHeld.Get());
    for (const CMwNodRef& list : levels.back())
        ASSERT_TRUE(AsList(list).AddUnique(&leaf));
    auto& top = AsList(levels[0][0]);

    // Accepted by another list, met once through each list of the last level.
    leaf.m_KindQueries = 0;
    const CMwNodRef other(new CFuncShaders);
    EXPECT_TRUE(AsList(other).AddUnique(&top));
    EXPECT_LE(leaf.m_KindQueries, kWidth);
    // The same through the chunk reader.
    leaf.m_KindQueries = 0;
    const CMwNodRef read(new CFuncShaders);
    ReadChunk(*read.Get(), CFuncShaders::s_ListChunk, Words({1, 0}), {&top});
    EXPECT_EQ(AsList(read).GetAt(0), &top);
    EXPECT_LE(leaf.m_KindQueries, kWidth);
    // Refused by a list of the last level, which the top holds.
    leaf.m_KindQueries = 0;
    CLogWatch log;
    EXPECT_FALSE(AsList(levels.back()[kWidth - 1]).AddUnique(&top));
    EXPECT_NE(log.Since().find("cannot hold itself"), std::string::npos);
    EXPECT_LE(leaf.m_KindQueries, kWidth);

    // A shared list met first near the top and again at the end of a long way: the long way
    // decides. The start holds the shared list and a chain of 6 lists leading to it; the shared
    // one heads a chain of `tail` lists, whose last is at depth 7 + tail the long way.
    const struct {
        u32 Tail;
        bool Accepted;
    } cases[] = {{8, true}, {9, false}, {12, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tail);
        const CMwNodRef start(new CFuncShaders), shared(new CFuncShaders), taker(new CFuncShaders);
        std::vector<CMwNodRef> chain, tail;
        for (u32 i = 0; i < 6; ++i)
            chain.emplace_back(new CFuncShaders);
        for (u32 i = 0; i < c.Tail; ++i)
            tail.emplace_back(new CFuncShaders);
        ASSERT_TRUE(AsList(start).AddUnique(&AsList(shared)));
        ASSERT_TRUE(AsList(start).AddUnique(&AsList(chain[0])));
        for (u32 i = 0; i + 1 < tail.size(); ++i)
            ASSERT_TRUE(AsList(tail[i]).AddUnique(&AsList(tail[i + 1])));
        ASSERT_TRUE(AsList(shared).AddUnique(&AsList(tail[0])));
        for (u32 i = 0; i + 1 < chain.size(); ++i)
            ASSERT_TRUE(AsList(chain[i]).AddUnique(&AsList(chain[i + 1])));
        ASSERT_TRUE(AsList(chain.back()).AddUnique(&AsList(shared)));
        EXPECT_EQ(AsList(taker).AddUnique(&AsList(start)), c.Accepted);
    }
}

// ---------------------------------------------------------------------------------------------
// The shader's function binding

TEST_F(FuncShaderTest, ShaderFunctionBinding) {
    const CMwNodRef shaderHeld(new CPlugShaderApply);
    auto& shader = *static_cast<CPlugShader*>(shaderHeld.Get());
    // Without a binding: nothing to drop, no slot.
    shader.DropFuncState();
    EXPECT_EQ(shader.GetFuncShader(), nullptr);
    EXPECT_EQ(shader.GetFuncStateSlot(), nullptr);

    // A function held only by the binding survives being stored over itself.
    auto* func = new CFuncShaderTest;
    func->m_Period = 2.0f;
    shader.SetFuncShader(func);
    EXPECT_EQ(func->GetRefCount(), 1);
    func->EvaluateAtTime(3000, &shader, shader.GetFuncStateSlot());
    ASSERT_NE(*shader.GetFuncStateSlot(), nullptr);
    EXPECT_EQ(CFuncTestState::s_Live, 1);
    shader.SetFuncShader(func);
    ASSERT_TRUE(CMwNod::IsValidNod(func));
    EXPECT_EQ(shader.GetFuncShader(), func);
    EXPECT_EQ(func->GetRefCount(), 1);
    EXPECT_EQ(*shader.GetFuncStateSlot(), nullptr);
    EXPECT_EQ(CFuncTestState::s_Live, 0);

    // DropFuncState keeps the function; a new state comes at the next evaluation.
    func->EvaluateAtTime(1000, &shader, shader.GetFuncStateSlot());
    shader.DropFuncState();
    EXPECT_EQ(*shader.GetFuncStateSlot(), nullptr);
    EXPECT_EQ(shader.GetFuncShader(), func);
    func->EvaluateAtTime(1000, &shader, shader.GetFuncStateSlot());
    EXPECT_EQ(func->m_Created, 3u);

    // Replacing gives the old function back and destroys the state.
    const CMwNodRef other(new CFuncShaderTest);
    func->AddRef();
    shader.SetFuncShader(static_cast<CFuncShader*>(other.Get()));
    EXPECT_EQ(func->GetRefCount(), 1);
    EXPECT_EQ(CFuncTestState::s_Live, 0);
    func->Release();
    EXPECT_EQ(other->GetRefCount(), 2);

    // Null destroys the binding; the shader's end gives the function back.
    shader.SetFuncShader(nullptr);
    EXPECT_EQ(shader.GetFuncStateSlot(), nullptr);
    EXPECT_EQ(other->GetRefCount(), 1);
    {
        const CMwNodRef second(new CPlugShaderApply);
        static_cast<CPlugShader*>(second.Get())
            ->SetFuncShader(static_cast<CFuncShader*>(other.Get()));
        static_cast<CFuncShader*>(other.Get())
            ->Bind(static_cast<CPlugShader*>(second.Get()),
                   static_cast<CPlugShader*>(second.Get())->GetFuncStateSlot());
        EXPECT_EQ(other->GetRefCount(), 2);
    }
    EXPECT_EQ(other->GetRefCount(), 1);
    EXPECT_EQ(CFuncTestState::s_Live, 0);
}

// A list of test functions saves, loads and saves again to the same bytes, in both encodings.
TEST_F(FuncShaderTest, ListArchiveRoundTrip) {
    CTestList list(2);
    list.Func(0).m_Period = 2.5f;
    list.Func(1).m_Phase = 0.75f;
    list.List().m_Period = 3.0f;
    for (u32 flags :
         {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        const std::string first = SaveImage(&list.List(), flags);
        const CMwNodRef loaded(LoadImage(first));
        ASSERT_NE(loaded.Get(), nullptr);
        ASSERT_EQ(loaded->GetClassId(), CFuncShaders::s_ClassId);
        auto& back = *static_cast<CFuncShaders*>(loaded.Get());
        ASSERT_EQ(back.GetCount(), 2u);
        EXPECT_EQ(back.m_Period, 3.0f);
        EXPECT_EQ(back.GetAt(0)->m_Period, 2.5f);
        EXPECT_EQ(back.GetAt(1)->m_Phase, 0.75f);
        EXPECT_EQ(back.GetAt(0)->GetRefCount(), 1);
        EXPECT_EQ(SaveImage(&back, flags), first);
    }
}

} // namespace
