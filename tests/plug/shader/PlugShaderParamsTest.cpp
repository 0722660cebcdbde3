// The parameter-set steps of shaders, passes and samplers: the shader flags each override bit
// applies, the animation functions a set replaces or adds by layer name (loaded from their
// files), the LoadFx values a pass takes (bounded by the record, the constant and the values
// held), the bitmaps a sampler takes from bitmap and image files, and one shader file loaded
// through the System engine under a pushed set of all four kinds.
#include "plug/PlugStart.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/func/FuncShader.h"
#include "plug/func/FuncShaderLayerUV.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/PlugShaderPass.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemParamLoad.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/bitmap/PictureTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

CMwId NameId(const char* text) {
    CMwId id;
    id.SetFromName(text);
    return id;
}

template <class T>
T& As(const CMwNodRef& held) {
    return *static_cast<T*>(held.Get());
}

struct CPlugStarted {
    CPlugStarted() { PlugStart(); }
    ~CPlugStarted() { PlugStop(); }
    CPlugStarted(const CPlugStarted&) = delete;
    CPlugStarted& operator=(const CPlugStarted&) = delete;
};

class PlugShaderParams : public CShaderFixture {
protected:
    // Saves the nod as a file of the data folder and lets go of it: the file id stays in the
    // engine's tree, and is counted as there from the start unless `keepCount`.
    CSystemFid* SaveFile(CMwNodRef nod, const std::string& name, bool keepCount = false) {
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveNodToFile(Name(name), nod.Get(), nullptr, 0, 7, false, true), 1)
            << name;
        CSystemFid* fid = nod->GetFid();
        EXPECT_NE(fid, nullptr) << name;
        nod = CMwNodRef();
        if (!keepCount)
            m_LiveAtStart = CMwNod::GetLiveNodCount();
        return fid;
    }
    // A file id of the data folder for a file that is not there.
    CSystemFid* MissingFile(const std::string& name) {
        CSystemFid* fid = Engine().GetFileFid(nullptr, Name(name), nullptr);
        m_LiveAtStart = CMwNod::GetLiveNodCount();
        return fid;
    }
};

// A shader of the test class with layers of these names.
CMwNodRef ShaderWithLayers(const std::vector<std::string>& names) {
    CMwNodRef held(new CTestShader);
    for (const std::string& name : names) {
        const CMwNodRef layer(new CPlugBitmapApply);
        layer->SetIdName(name.c_str());
        As<CTestShader>(held).AddLayer(&As<CPlugBitmapApply>(layer));
    }
    return held;
}

// ---------------------------------------------------------------------------------------------
// Shader flags

TEST_F(PlugShaderParams, ShaderFlagsApplyEachOverrideBitAlone) {
    constexpr u32 kRender = CPlugShader::s_DefaultRenderFlags;
    // The extra depth bias raised, so that a record without bit 1 is seen to clear it.
    constexpr u32 kReceive = CPlugShader::s_DefaultReceiveFlags | (1u << 16);
    constexpr u16 kView = 0x0101;
    const struct {
        const char* Label;
        u32 Override;
        u16 Mask, Values;
        u32 Render, Receive;
        u16 View;
    } cases[] = {
        {"no bit: only the depth bias, cleared", 0, 0, 0, kRender, kReceive & ~(1u << 16), kView},
        {"view pair", 1, 0x0006, 0x0104, kRender, kReceive & ~(1u << 16), 0x0105},
        {"view pair without mask", 1, 0, 0xFFFF, kRender, kReceive & ~(1u << 16), kView},
        {"depth bias", 2, 0xFFFF, 0, kRender, kReceive, kView},
        {"double-sided", 4, 0, 0, kRender ^ (1u << 10), kReceive & ~(1u << 16), kView},
        {"eye-distance fog", 8, 0, 0, kRender ^ (1u << 13), kReceive & ~(1u << 16), kView},
        {"shadow groups", 16, 0, 0, kRender, kReceive & ~0x1FFF0u, kView},
        {"parameter-set bit", 32, 0, 0, kRender ^ (1u << 30), kReceive & ~(1u << 16), kView},
        {"TransTreeMip", 64, 0, 0, kRender ^ (1u << 9), kReceive & ~(1u << 16), kView},
        {"empty record: nothing", 0x8000007F, 0xFFFF, 0, kRender, kReceive, kView},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const CMwNodRef held = ShaderWithLayers({});
        auto& shader = As<CTestShader>(held);
        shader.m_RenderFlags = kRender;
        shader.m_ReceiveFlags = kReceive;
        shader.m_ViewFlags = kView;
        CSystemParamShaderFlags record;
        record.OverrideFlags = c.Override;
        record.VIdMask = c.Mask;
        record.VIdValues = c.Values;
        // Every bit of both words the opposite of the shader's.
        record.ShaderFlags1 = ~kRender;
        record.ShaderFlags2 = ~kReceive;
        CSystemParamSet current, used;
        current.SetParam(record);
        shader.ApplyParamSets(&current, &used);
        EXPECT_EQ(shader.m_RenderFlags, c.Render) << std::hex << shader.m_RenderFlags;
        EXPECT_EQ(shader.m_ReceiveFlags, c.Receive) << std::hex << shader.m_ReceiveFlags;
        EXPECT_EQ(shader.m_ViewFlags, c.View) << std::hex << shader.m_ViewFlags;
        // Both queries are recorded, the flags as found and the functions as an empty record.
        CSystemParamShaderFlags recorded;
        ASSERT_EQ(used.GetParam(recorded), 1u);
        bool equal = false, differentKey = true;
        recorded.Compare(record, &equal, &differentKey);
        EXPECT_TRUE(equal);
        EXPECT_EQ(recorded.OverrideFlags, c.Override);
        CSystemParamFuncShader funcs;
        EXPECT_EQ(used.GetParam(funcs), 1u);
        EXPECT_TRUE(funcs.IsEmpty());
    }
}

// Without a set in force nothing changes and the queries are still recorded; without a load
// set nothing is recorded.
TEST_F(PlugShaderParams, StepsWithoutSets) {
    const CMwNodRef held = ShaderWithLayers({"A"});
    auto& shader = As<CTestShader>(held);
    const u32 render = shader.m_RenderFlags, receive = shader.m_ReceiveFlags;
    CSystemParamSet used;
    shader.ApplyParamSets(nullptr, &used);
    EXPECT_EQ(used.GetCount(), 2u);
    EXPECT_EQ(used.GetNonEmptyCount(), 0u);
    CSystemParamSet current;
    CSystemParamShaderFlags flags;
    flags.OverrideFlags = 0x2;
    current.SetParam(flags);
    shader.ApplyParamSets(&current, nullptr);
    EXPECT_EQ(shader.m_ReceiveFlags, receive | (1u << 16));
    EXPECT_EQ(shader.m_RenderFlags, render);
}

// ---------------------------------------------------------------------------------------------
// Functions

// Functions written as text: a layer animation is its layer's name, a list is [items]; "*"
// marks the functions of the parameter set's file.
class CFuncText {
public:
    static CMwNodRef Make(const std::string& text, bool fromSet) {
        size_t pos = 0;
        return Parse(text, pos, fromSet);
    }
    static std::string Describe(CFuncShader* func) {
        if (!func)
            return "";
        const std::string mark = func->m_Period == kSetPeriod ? "*" : "";
        if (func->IsKindOf(CFuncShaderLayerUV::s_ClassId))
            return std::string(static_cast<CFuncShaderLayerUV*>(func)->m_LayerName.GetText()) +
                   mark;
        std::string out = "[";
        const auto* list = static_cast<CFuncShaders*>(func);
        for (u32 i = 0; i < list->GetCount(); ++i)
            out += (i ? "," : "") + Describe(list->GetAt(i));
        return out + "]" + mark;
    }

private:
    static constexpr f32 kSetPeriod = 2.5f;

    static CMwNodRef Parse(const std::string& text, size_t& pos, bool fromSet) {
        CMwNodRef held;
        if (pos < text.size() && text[pos] == '[') {
            held.Set(new CFuncShaders);
            ++pos;
            while (pos < text.size() && text[pos] != ']') {
                const CMwNodRef item = Parse(text, pos, fromSet);
                As<CFuncShaders>(held).AddUnique(&As<CFuncShader>(item));
                if (pos < text.size() && text[pos] == ',')
                    ++pos;
            }
            ++pos;
        } else {
            const size_t end = text.find_first_of(",]", pos);
            const std::string name = text.substr(pos, end - pos);
            pos = end == std::string::npos ? text.size() : end;
            if (name.empty())
                return held;
            held.Set(new CFuncShaderLayerUV);
            As<CFuncShaderLayerUV>(held).SetLayerName(name.c_str());
        }
        if (fromSet)
            As<CFuncShader>(held).SetPeriod(kSetPeriod);
        return held;
    }
};

TEST_F(PlugShaderParams, FuncShaderReplacesOrJoinsByLayerName) {
    // The file ids, made once: what the cases leave is checked at the end.
    SaveFile(CMwNodRef(new CFuncShaders), "Anim.FuncShader.Zun");
    MissingFile("Missing.FuncShader.Zun");
    const struct {
        const char* Label;
        const char* Own;      // the shader's function
        const char* FromSet;  // the file's function; "!" a file that is not there
        const char* Expected; // the shader's function afterwards
    } cases[] = {
        {"no function of its own", "", "A", "A*"},
        {"a single function of another layer", "B", "A", "[B,A*]"},
        {"a single function of the same layer", "A", "A", "A*"},
        {"a list with the same layer: replaced, order kept", "[B,A,C]", "A", "[B,C,A*]"},
        {"only the first direct item goes", "[A,B,A]", "A", "[B,A,A*]"},
        {"nested lists are searched without ending the search", "[[C,A],A,B]", "A", "[[C],B,A*]"},
        {"a list of the file, two layers", "[A,B,C]", "[A,B]", "[C,[A*,B*]*]"},
        {"the own function dropped: later names not searched", "A", "[A,B]", "[A*,B*]*"},
        {"a list that keeps nothing stays", "[A]", "A", "[A*]"},
        {"a layer the shader lacks: not attached", "B", "Z", "B"},
        {"a layer the shader lacks: own animation still removed", "[A,B]", "[A,Z]", "[B]"},
        {"a layer the shader lacks, no function of its own", "", "Z", ""},
        {"the own function of that layer dropped, nothing attached", "A", "[A,Z]", ""},
        {"a function of no layer joins", "B", "[]", "[B,[]*]"},
        {"a file that does not load is skipped", "[A,B]", "!", "[A,B]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string fromSet = c.FromSet;
        CSystemFid* fid =
            fromSet == "!" ? MissingFile("Missing.FuncShader.Zun")
                           : SaveFile(CFuncText::Make(fromSet, true), "Anim.FuncShader.Zun", true);
        ASSERT_NE(fid, nullptr);
        const CMwNodRef held = ShaderWithLayers({"A", "B", "C"});
        auto& shader = As<CTestShader>(held);
        {
            const CMwNodRef own = CFuncText::Make(c.Own, false);
            shader.SetFuncShader(static_cast<CFuncShader*>(own.Get()));
        }
        CSystemParamFuncShader record;
        record.AddFid(fid);
        CSystemParamSet current, used;
        current.SetParam(record);
        shader.ApplyParamSets(&current, &used);
        EXPECT_EQ(CFuncText::Describe(shader.GetFuncShader()), c.Expected);
        // The record is recorded as found, without the function it loaded.
        CSystemParamFuncShader recorded;
        ASSERT_EQ(used.GetParam(recorded), 1u);
        ASSERT_EQ(recorded.m_Entries.size(), 1u);
        EXPECT_EQ(recorded.m_Entries[0].m_Fid, fid);
        EXPECT_EQ(recorded.m_Entries[0].GetFunc(), nullptr);
        // The shader holds the only reference to what it keeps.
        if (CFuncShader* func = shader.GetFuncShader()) {
            EXPECT_EQ(func->GetRefCount(), 1);
        }
    }
}

// The layers a set's functions animate are checked against the shader's layer names gathered
// once, not searched for again for every function of every entry (lists of many animations over
// a shader of many layers were slow to apply).
TEST_F(PlugShaderParams, FuncShaderLayerNamesGatheredOnce) {
    std::vector<std::string> names(50, "X");
    names.back() = "L";
    const CMwNodRef held = ShaderWithLayers(names);
    auto& shader = As<CTestShader>(held);
    const CMwNodRef anim(new CFuncShaderLayerUV);
    static_cast<CFuncShaderLayerUV*>(anim.Get())->SetLayerName("L");
    CSystemParamFuncShader record;
    std::vector<CMwNodRef> lists;
    for (u32 e = 0; e < 2; ++e) {
        // A stored list may name one function many times.
        lists.emplace_back(new CFuncShaders);
        auto& list = As<CFuncShaders>(lists.back());
        for (u32 i = 0; i < 40; ++i) {
            anim->AddRef();
            list.m_FuncShaders.Add(&As<CFuncShader>(anim));
        }
        record.AddFid(nullptr);
        record.m_Entries.back().SetFunc(&list);
    }
    CSystemParamSet current;
    current.SetParam(record);
    record.m_Entries.clear();
    shader.m_LayerNameReads = 0;
    shader.ApplyParamSets(&current, nullptr);
    EXPECT_LE(shader.m_LayerNameReads, names.size());
    // The first list is the function; the second's animations took the place of its own.
    ASSERT_EQ(shader.GetFuncShader(), lists[0].Get());
    EXPECT_EQ(As<CFuncShaders>(lists[0]).GetCount(), 1u);
    EXPECT_EQ(As<CFuncShaders>(lists[0]).GetAt(0), lists[1].Get());
    shader.SetFuncShader(nullptr);
}

// Entries apply in order; an entry whose function is already loaded is used as it is, and a
// file that holds another class is skipped with a log line.
TEST_F(PlugShaderParams, FuncShaderEntriesInOrder) {
    CSystemFid* other = SaveFile(CMwNodRef(new CPlugBitmap), "NotAFunction.Texture.Zun");
    CSystemFid* second = SaveFile(CFuncText::Make("A", true), "Second.FuncShader.Zun");
    const CMwNodRef first = CFuncText::Make("B", true);
    const CMwNodRef held = ShaderWithLayers({"A", "B"});
    auto& shader = As<CTestShader>(held);
    CSystemParamFuncShader record;
    record.AddFid(nullptr);
    record.m_Entries[0].SetFunc(&As<CFuncShader>(first));
    record.AddFid(other);
    record.AddFid(second);
    CSystemParamSet current;
    current.SetParam(record);
    record.m_Entries.clear();
    const CLogWatch log;
    shader.ApplyParamSets(&current, nullptr);
    EXPECT_EQ(CFuncText::Describe(shader.GetFuncShader()), "[B*,A*]");
    EXPECT_NE(log.Since().find("CPlugShader: a parameter set names a file of class 0x09011000 "
                               "as a shader function; it is skipped"),
              std::string::npos)
        << log.Since();
    EXPECT_EQ(first->GetRefCount(), 3); // this test, the set's record and the shader's list
}

// A set that names the shader's own function (the same nod) leaves it as it is, where searching
// it for its own layers would empty it.
TEST_F(PlugShaderParams, FuncShaderThatIsTheShadersOwn) {
    for (const char* own : {"A", "[A,B]"}) {
        SCOPED_TRACE(own);
        const CMwNodRef held = ShaderWithLayers({"A", "B"});
        auto& shader = As<CTestShader>(held);
        const CMwNodRef func = CFuncText::Make(own, false);
        shader.SetFuncShader(&As<CFuncShader>(func));
        CSystemParamFuncShader record;
        record.AddFid(nullptr);
        record.m_Entries[0].SetFunc(&As<CFuncShader>(func));
        CSystemParamSet current;
        current.SetParam(record);
        shader.ApplyParamSets(&current, nullptr);
        EXPECT_EQ(shader.GetFuncShader(), &As<CFuncShader>(func));
        EXPECT_EQ(CFuncText::Describe(shader.GetFuncShader()), own);
    }
}

// A function too deep or too large to walk is refused whole, with a log line; one just within
// the bounds is applied.
TEST_F(PlugShaderParams, FuncShaderWalksAreBounded) {
    // A chain of lists ending in an animation of A, or one list of many animations of A.
    const auto chain = [](u32 lists) {
        CMwNodRef held = CFuncText::Make("A", true);
        for (u32 i = 0; i < lists; ++i) {
            CMwNodRef list = CFuncText::Make("[]", true);
            As<CFuncShaders>(list).AddUnique(&As<CFuncShader>(held));
            held = list;
        }
        return held;
    };
    const auto wide = [](u32 count) {
        CMwNodRef list = CFuncText::Make("[]", true);
        for (u32 i = 0; i < count; ++i)
            As<CFuncShaders>(list).AddUnique(&As<CFuncShader>(CFuncText::Make("A", true)));
        return list;
    };
    const struct {
        const char* Label;
        CMwNodRef Func;
        bool Applied;
    } cases[] = {
        {"15 nested lists", chain(15), true},  {"16 nested lists", chain(16), false},
        {"1023 functions", wide(1022), true},  {"1024 functions", wide(1023), true},
        {"1025 functions", wide(1024), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const CMwNodRef held = ShaderWithLayers({"A", "B"});
        auto& shader = As<CTestShader>(held);
        {
            const CMwNodRef own = CFuncText::Make("[A,B]", false);
            shader.SetFuncShader(static_cast<CFuncShader*>(own.Get()));
        }
        CSystemParamFuncShader record;
        record.AddFid(nullptr);
        record.m_Entries[0].SetFunc(&As<CFuncShader>(c.Func));
        CSystemParamSet current;
        current.SetParam(record);
        const CLogWatch log;
        shader.ApplyParamSets(&current, nullptr);
        auto* list = static_cast<CFuncShaders*>(shader.GetFuncShader());
        ASSERT_TRUE(list && list->IsKindOf(CFuncShaders::s_ClassId));
        if (c.Applied) {
            // Its animation of A replaced the shader's.
            ASSERT_EQ(list->GetCount(), 2u);
            EXPECT_EQ(list->GetAt(1), &As<CFuncShader>(c.Func));
        } else {
            EXPECT_EQ(CFuncText::Describe(list), "[A,B]");
            EXPECT_NE(log.Since().find("CPlugShader: a function of a parameter set is nested "
                                       "deeper than 16 or holds more than 1024 functions; it "
                                       "is not applied"),
                      std::string::npos)
                << log.Since();
        }
    }
}

// A list of the shader changed in place loses its evaluation state, whose per-item states would
// otherwise go to the items that moved up; one left as it was keeps it.
TEST_F(PlugShaderParams, FuncShaderListChangedInPlaceLosesItsState) {
    CSystemFid* fid = SaveFile(CFuncText::Make("A", true), "Anim.FuncShader.Zun");
    const struct {
        const char* Own;
        const char* Expected;
    } cases[] = {{"[A,B]", "[B,A*]"}, {"[B]", "[B,A*]"}, {"[[A],B]", "[[],B,A*]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Own);
        const CMwNodRef held = ShaderWithLayers({"A", "B", "C"});
        auto& shader = As<CTestShader>(held);
        {
            const CMwNodRef own = CFuncText::Make(c.Own, false);
            shader.SetFuncShader(static_cast<CFuncShader*>(own.Get()));
        }
        shader.GetFuncShader()->Bind(&shader, shader.GetFuncStateSlot());
        ASSERT_NE(*shader.GetFuncStateSlot(), nullptr);
        CSystemParamFuncShader record;
        record.AddFid(fid);
        CSystemParamSet current;
        current.SetParam(record);
        shader.ApplyParamSets(&current, nullptr);
        EXPECT_EQ(CFuncText::Describe(shader.GetFuncShader()), c.Expected);
        EXPECT_EQ(*shader.GetFuncStateSlot(), nullptr);
    }
    // A set whose function is not attached leaves the list and its state alone.
    const CMwNodRef held = ShaderWithLayers({"B"});
    auto& shader = As<CTestShader>(held);
    {
        const CMwNodRef own = CFuncText::Make("[B]", false);
        shader.SetFuncShader(static_cast<CFuncShader*>(own.Get()));
    }
    shader.GetFuncShader()->Bind(&shader, shader.GetFuncStateSlot());
    CSystemParamFuncShader record;
    record.AddFid(fid);
    CSystemParamSet current;
    current.SetParam(record);
    shader.ApplyParamSets(&current, nullptr);
    EXPECT_EQ(CFuncText::Describe(shader.GetFuncShader()), "[B]");
    EXPECT_NE(*shader.GetFuncStateSlot(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Passes

LoadFxEntry Fx(const char* name, u32 components, u32 registers, u32 elements, u32 first) {
    LoadFxEntry entry;
    EXPECT_TRUE(LoadFxEntry::Make(NameId(name), components, registers, 0, elements, first, entry));
    return entry;
}

Vec4 Row(f32 v) {
    return {v, v + 0.25f, v + 0.5f, v + 0.75f};
}

// A LoadFx record of the elements, not default.
CSystemParamFileGpuFx FxRecord(const char* name, std::vector<f32> rows, bool isDefault = false) {
    CSystemParamFileGpuFx record(NameId(name));
    EXPECT_TRUE(record.SetComponentCount(4));
    EXPECT_TRUE(record.SetElementCount(u32(rows.size())));
    for (u32 i = 0; i < rows.size(); ++i)
        *record.GetValue(i) = Row(rows[i]);
    record.SetDefault(isDefault);
    return record;
}

// A pass whose vertex program has "Tint" (1 element at row 0) and "Bones" (2 elements of 2
// registers at row 1), and whose pixel program has "Glow" (1 element at row 1).
struct SPassWithPrograms {
    CMwNodRef Pass{new CPlugShaderPass};
    CMwNodRef Vertex{new CTestGpuProgramV};
    CMwNodRef Pixel{new CTestGpuProgramP};

    SPassWithPrograms() {
        auto& vertex = As<CTestGpuProgramV>(Vertex);
        vertex.m_Script.m_Result.LoadFx = {Fx("Tint", 4, 1, 1, 0), Fx("Bones", 4, 2, 2, 1)};
        vertex.m_Script.m_Result.LoadFxDefaults = {Row(0), Row(0), Row(0), Row(0), Row(0)};
        auto& pixel = As<CTestGpuProgramP>(Pixel);
        pixel.m_Script.m_Result.LoadFx = {Fx("Spare", 4, 1, 1, 0), Fx("Glow", 4, 1, 1, 1)};
        pixel.m_Script.m_Result.LoadFxDefaults = {Row(0), Row(0)};
        EXPECT_TRUE(As<CPlugShaderPass>(Pass).SetProgram(CPlugShaderPass::Vertex, &vertex));
        EXPECT_TRUE(As<CPlugShaderPass>(Pass).SetProgram(CPlugShaderPass::Pixel, &pixel));
    }
    // The first component of every row of the slot.
    std::vector<f32> Values(u32 slot) {
        std::vector<f32> out;
        for (const Vec4& row : As<CPlugShaderPass>(Pass).m_Values[slot])
            out.push_back(row.x);
        return out;
    }
};

// The pass takes the values of the records of its programs' constants, and records every
// constant its programs know in the load set: with the record of the set in force, an empty one
// when there is none (so that a pass loaded without a value is not taken for one loaded with one).
TEST_F(PlugShaderParams, PassTakesLoadFxValues) {
    const struct {
        const char* Label;
        std::vector<CSystemParamFileGpuFx> Records;
        // Rows kept in the vertex slot (the rest are cut off), or all of them.
        size_t VertexRows;
        std::vector<f32> Vertex, Pixel;
        // The constants recorded with a value (not empty).
        std::vector<const char*> Recorded;
    } cases[] = {
        {"one element into a one-element constant",
         {FxRecord("Tint", {5})},
         5,
         {5, 0, 0, 0, 0},
         {0, 0},
         {"Tint"}},
        {"two elements into a one-element constant: one row",
         {FxRecord("Tint", {5, 6})},
         5,
         {5, 0, 0, 0, 0},
         {0, 0},
         {"Tint"}},
        {"three elements into two elements of two registers",
         {FxRecord("Bones", {1, 2, 3})},
         5,
         {0, 1, 2, 3, 0},
         {0, 0},
         {"Bones"}},
        {"the pixel program's constant",
         {FxRecord("Glow", {7})},
         5,
         {0, 0, 0, 0, 0},
         {0, 7},
         {"Glow"}},
        {"an unknown constant: none recorded with a value",
         {FxRecord("Unknown", {9})},
         5,
         {0, 0, 0, 0, 0},
         {0, 0},
         {}},
        {"a default record: recorded empty, not copied",
         {FxRecord("Tint", {9}, true)},
         5,
         {0, 0, 0, 0, 0},
         {0, 0},
         {}},
        {"values shorter than the constant: rows past them not written",
         {FxRecord("Bones", {1, 2, 3, 4})},
         3,
         {0, 1, 2},
         {0, 0},
         {"Bones"}},
        {"values that end before the constant",
         {FxRecord("Bones", {1})},
         1,
         {0},
         {0, 0},
         {"Bones"}},
        {"several records",
         {FxRecord("Glow", {3}), FxRecord("Tint", {4})},
         5,
         {4, 0, 0, 0, 0},
         {0, 3},
         {"Glow", "Tint"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        SPassWithPrograms pass;
        As<CPlugShaderPass>(pass.Pass).m_Values[CPlugShaderPass::Vertex].resize(c.VertexRows);
        CSystemParamSet current, used;
        for (const auto& record : c.Records)
            current.SetParam(record);
        // Records of other kinds are passed over.
        current.SetParam(CSystemParamId(NameId("Tint"), 1));
        As<CPlugShaderPass>(pass.Pass).ApplyParamSets(&current, &used);
        EXPECT_EQ(pass.Values(CPlugShaderPass::Vertex), c.Vertex);
        EXPECT_EQ(pass.Values(CPlugShaderPass::Pixel), c.Pixel);
        EXPECT_EQ(used.GetCount(), 4u);
        for (const char* name : {"Tint", "Bones", "Spare", "Glow"}) {
            CSystemParamFileGpuFx query(NameId(name));
            ASSERT_EQ(used.GetParam(query), 1u) << name;
            const bool valued =
                std::find_if(c.Recorded.begin(), c.Recorded.end(), [&](const char* recorded) {
                    return std::string_view(recorded) == name;
                }) != c.Recorded.end();
            EXPECT_EQ(query.IsEmpty(), !valued) << name;
        }
        CSystemParamFileGpuFx unknown(NameId("Unknown"));
        EXPECT_EQ(used.GetParam(unknown), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Samplers

class PlugSamplerParams : public PlugShaderParams {
protected:
    // A TGA picture file in the data folder.
    void WritePicture(const std::string& name) {
        std::filesystem::copy_file(FixturePath("rgb24.tga"), HostFile(name),
                                   std::filesystem::copy_options::overwrite_existing);
    }
};

TEST_F(PlugSamplerParams, SamplerTakesTheBitmapOfItsName) {
    const CPlugStarted started;
    // A bitmap file, a bitmap file showing a picture, and a picture nothing shows.
    CSystemFid* bitmapFile = SaveFile(CMwNodRef(new CPlugBitmap), "Other.Texture.Zun");
    WritePicture("Shown.tga");
    WritePicture("Alone.tga");
    CSystemFid* shownFid = Engine().GetFileFid(nullptr, Name("Shown.tga"), nullptr);
    CSystemFid* aloneFid = Engine().GetFileFid(nullptr, Name("Alone.tga"), nullptr);
    CSystemFid* missing = MissingFile("Missing.Texture.Zun");
    CSystemFid* function = SaveFile(CFuncText::Make("A", false), "Anim.FuncShader.Zun");
    m_LiveAtStart = CMwNod::GetLiveNodCount();
    // The bitmap that shows Shown.tga, kept for the whole test.
    CMwNodRef shower(new CPlugBitmap);
    {
        const CMwNodRef image = LoadFidInFull(shownFid);
        ASSERT_TRUE(image && image->IsKindOf(CPlugFileImg::s_ClassId));
        As<CPlugBitmap>(shower).SetImage(&As<CPlugFileImg>(image));
    }

    enum EResult { Unchanged, LoadedBitmap, Shower, CopyWithImage };
    const struct {
        const char* Label;
        CSystemFid* Fid;
        bool Internal, WithoutBitmap;
        EResult Result;
        bool Recorded;
        const char* Log;
    } cases[] = {
        {"a bitmap file", bitmapFile, false, false, LoadedBitmap, true, ""},
        {"an image file shown by a bitmap", shownFid, false, false, Shower, true, ""},
        {"an image file without a bitmap", aloneFid, false, false, CopyWithImage, true, ""},
        {"a file that is not there", missing, false, false, Unchanged, true, ""},
        {"no file", nullptr, false, false, Unchanged, true, ""},
        {"a file of another class", function, false, false, Unchanged, true,
         "CPlugBitmapSampler: a parameter set names a file of class 0x05015000 as a bitmap; the "
         "bitmap is kept"},
        {"an internal sampler", bitmapFile, true, false, Unchanged, false, ""},
        {"a sampler without a bitmap", bitmapFile, false, true, Unchanged, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const CMwNodRef held(new CPlugBitmapApply);
        auto& sampler = As<CPlugBitmapApply>(held);
        sampler.SetIdName("Diffuse");
        const CMwNodRef current(new CPlugBitmap);
        if (!c.WithoutBitmap)
            sampler.SetBitmap(&As<CPlugBitmap>(current));
        if (c.Internal)
            sampler.m_SamplerFlags |= CPlugBitmapSampler::s_IsInternalBit;
        CSystemParamSet set, used;
        set.SetParam(CSystemParamPlugSampler(NameId("Diffuse"), c.Fid));
        set.SetParam(CSystemParamPlugSampler(NameId("Other"), missing));
        const CLogWatch log;
        sampler.ApplyParamSets(&set, &used);
        CPlugBitmap* now = sampler.GetBitmap();
        switch (c.Result) {
            case Unchanged:
                EXPECT_EQ(now, c.WithoutBitmap ? nullptr : &As<CPlugBitmap>(current));
                break;
            case LoadedBitmap:
                ASSERT_NE(now, nullptr);
                EXPECT_EQ(now->GetFid(), bitmapFile);
                break;
            case Shower:
                EXPECT_EQ(now, &As<CPlugBitmap>(shower));
                break;
            case CopyWithImage:
                ASSERT_NE(now, nullptr);
                EXPECT_NE(now, &As<CPlugBitmap>(current));
                ASSERT_NE(now->GetImage(), nullptr);
                EXPECT_EQ(now->GetImage()->GetFid(), aloneFid);
                EXPECT_EQ(now->GetImage()->m_Owner, now);
                // The copy does not take over the file of the bitmap it copies.
                EXPECT_EQ(now->GetFid(), nullptr);
                EXPECT_EQ(now->GetRefCount(), 1);
                break;
        }
        CSystemParamPlugSampler query(NameId("Diffuse"));
        EXPECT_EQ(used.GetParam(query), c.Recorded ? 1u : 0u);
        if (c.Recorded) {
            EXPECT_EQ(query.m_BitmapFid, c.Fid);
        }
        // Only the sampler's own name is looked up.
        CSystemParamPlugSampler other(NameId("Other"));
        EXPECT_EQ(used.GetParam(other), 0u);
        if (*c.Log) {
            EXPECT_NE(log.Since().find(c.Log), std::string::npos) << log.Since();
        }
        EXPECT_EQ(GetParamSetDepth(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Through the System engine

// A shader file loaded under a pushed set of all four kinds: the layer, the pass and the shader
// read their records while the archive loads them, and the shader's file id (an alias for this
// set) keeps the records the load went by.
TEST_F(PlugSamplerParams, ShaderFileLoadedUnderAPushedSet) {
    const CPlugStarted started;
    CSystemFid* texture = SaveFile(CMwNodRef(new CPlugBitmap), "Custom.Texture.Zun");
    CSystemFid* anim = SaveFile(CFuncText::Make("Diffuse", true), "Custom.FuncShader.Zun");
    MissingFile("Custom.TestVp.Zun");
    CSystemFid* shaderFile = MissingFile("Custom.Shader.Zun");
    // The vertex program stays loaded with its script, so the pass finds its constant.
    const CMwNodRef program(new CTestGpuProgramV);
    As<CTestGpuProgramV>(program).m_Script.m_Result.LoadFx = {Fx("Tint", 4, 1, 1, 0)};
    As<CTestGpuProgramV>(program).m_Script.m_Result.LoadFxDefaults = {Row(0)};
    {
        const CMwNodRef shader(new CPlugShaderApply);
        auto& apply = As<CPlugShaderApply>(shader);
        const CMwNodRef bitmap(new CPlugBitmap);
        apply.AddLayer(&As<CPlugBitmap>(bitmap), 1, 0)->SetIdName("Diffuse");
        const CMwNodRef pass(new CPlugShaderPass);
        ASSERT_TRUE(As<CPlugShaderPass>(pass).SetProgram(CPlugShaderPass::Vertex,
                                                         &As<CTestGpuProgramV>(program)));
        apply.AddPass(&As<CPlugShaderPass>(pass));
        CSystemArchive saver;
        ASSERT_EQ(saver.SaveNodToFile(Name("Custom.TestVp.Zun"), program.Get(), nullptr, 0, 7,
                                      false, true),
                  1);
        ASSERT_EQ(saver.SaveNodToFile(Name("Custom.Shader.Zun"), shader.Get(), nullptr, 0, 7, false,
                                      true),
                  1);
    }
    const u32 liveBefore = CMwNod::GetLiveNodCount();
    const u32 aliasBefore = CSystemParamLoad::GetNextAliasNumber();

    CSystemParamSet pushed;
    CSystemParamShaderFlags flags;
    flags.OverrideFlags = 0x4;
    flags.ShaderFlags1 = 1u << 10;
    pushed.SetParam(flags);
    pushed.SetParam(CSystemParamPlugSampler(NameId("Diffuse"), texture));
    pushed.SetParam(FxRecord("Tint", {6}));
    CSystemParamFuncShader funcs;
    funcs.AddFid(anim);
    pushed.SetParam(funcs);
    // A record no step asks for.
    pushed.SetParam(CSystemParamPlugSampler(NameId("Unused"), texture));
    {
        const CMwNodRef loaded = [&] {
            const CSystemParamStackScope scope;
            PushParamSet(&pushed, true);
            return LoadFidInFull(shaderFile);
        }();
        EXPECT_EQ(GetParamSetDepth(), 0u);
        ASSERT_TRUE(loaded && loaded->IsKindOf(CPlugShaderApply::s_ClassId));
        auto& shader = As<CPlugShaderApply>(loaded);
        EXPECT_TRUE(shader.IsDoubleSided());
        ASSERT_EQ(shader.GetLayerCount(), 1u);
        ASSERT_NE(shader.GetApply(0)->GetBitmap(), nullptr);
        EXPECT_EQ(shader.GetApply(0)->GetBitmap()->GetFid()->GetMasterFid(), texture);
        ASSERT_NE(shader.GetFuncShader(), nullptr);
        EXPECT_EQ(CFuncText::Describe(shader.GetFuncShader()), "Diffuse*");
        EXPECT_EQ(shader.GetFuncShader()->GetFid()->GetMasterFid(), anim);
        ASSERT_EQ(shader.GetPassCount(), 1u);
        ASSERT_EQ(shader.GetPass(0)->m_Values[CPlugShaderPass::Vertex].size(), 1u);
        EXPECT_EQ(shader.GetPass(0)->m_Values[CPlugShaderPass::Vertex][0].x, 6.0f);

        // The records the load went by, on the shader's file id: the four asked for, beside
        // the engine's own file substitution records.
        CSystemFid* fid = shader.GetFid();
        ASSERT_NE(fid, nullptr);
        EXPECT_EQ(fid->GetMasterFid(), shaderFile);
        const CSystemParamSet& used = fid->m_ParamSet;
        std::vector<std::string> kinds;
        for (u32 i = 0; i < used.GetCount(); ++i)
            if (used.GetParamAt(i)->m_Kind != &g_SystemParamKindFid)
                kinds.push_back(used.GetParamAt(i)->m_Kind->m_Name);
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, (std::vector<std::string>{"FileGpuFx", "FuncShader", "PlugSampler",
                                                   "ShaderFlags"}));
        for (const CSystemParam* record :
             {static_cast<const CSystemParam*>(&flags), static_cast<const CSystemParam*>(&funcs)}) {
            SCOPED_TRACE(record->m_Kind->m_Name);
            std::unique_ptr<CSystemParam> query(record->Clone());
            ASSERT_EQ(used.GetParam(*query), 1u);
            bool equal = false, differentKey = true;
            query->Compare(*record, &equal, &differentKey);
            EXPECT_TRUE(equal);
        }
        CSystemParamPlugSampler sampler(NameId("Diffuse"));
        ASSERT_EQ(used.GetParam(sampler), 1u);
        EXPECT_EQ(sampler.m_BitmapFid, texture);
        CSystemParamFileGpuFx tint(NameId("Tint"));
        ASSERT_EQ(used.GetParam(tint), 1u);
        EXPECT_EQ(tint.GetValue(0)->x, 6.0f);

        // Loading again under the same set finds the same nod.
        const CSystemParamStackScope scope;
        PushParamSet(&pushed, true);
        EXPECT_EQ(LoadFidInFull(shaderFile).Get(), loaded.Get());
    }
    // Everything the load made is gone but the file ids of the aliases it made.
    const u32 aliases = CSystemParamLoad::GetNextAliasNumber() - aliasBefore;
    EXPECT_EQ(CMwNod::GetLiveNodCount(), liveBefore + aliases);
    m_LiveAtStart += aliases;
}

} // namespace
