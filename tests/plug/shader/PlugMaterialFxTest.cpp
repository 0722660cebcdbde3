// Material effects: the list's capabilities and forwarding in order, its member handlers, its
// chunk, and the refusal of a list that would hold itself.
#include "plug/shader/PlugMaterialFx.h"

#include "core/base/ClassicBuffer.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using plug_test::MemberIndexPath;

class PlugMaterialFx : public CShaderFixture {};

// The calls the test effects received, in order, as "<effect><operation>".
std::vector<std::string> g_Calls;

// An effect with the capabilities given, recording its calls.
class CTestFx : public CPlugMaterialFx {
public:
    CTestFx(const char* name, u32 capabilities, u32 answer = 0)
        : m_Label(name), m_Capabilities(capabilities), m_Answer(answer) {}
    u32 GetCapabilities() override { return m_Capabilities; }
    void ApplyCapability0(void*) override { g_Calls.push_back(m_Label + "0"); }
    void ApplyToTree(CMwNod*) override { g_Calls.push_back(m_Label + "T"); }
    void ApplyCapability2(void*) override { g_Calls.push_back(m_Label + "2"); }
    u32 QueryCapability3() override {
        g_Calls.push_back(m_Label + "3");
        return m_Answer;
    }

    std::string m_Label;
    u32 m_Capabilities;
    u32 m_Answer;
};

CPlugMaterialFxs& AsList(const CMwNodRef& held) {
    return *static_cast<CPlugMaterialFxs*>(held.Get());
}

u32 AddMember(CMwNod* list, CMwNod* nod) {
    plug_test::CPath path(list, "MaterialFxs");
    return list->AddParam(&path.Path, nod);
}

u32 SetMember(CMwNod* list, u32 index, CMwNod* nod) {
    CMwMemberPath path;
    MemberIndexPath(path, CPlugMaterialFxs::s_ClassId, index);
    return list->SetParam(&path, nod);
}

u32 SubMember(CMwNod* list, u32 position) {
    plug_test::CPath path(list, "MaterialFxs");
    return list->SubParam(&path.Path, &position);
}

} // namespace

// The class records: the abstract effect and the list, their kinds, member and chunk.
TEST_F(PlugMaterialFx, Classes) {
    EXPECT_EQ(CMwClassRegistry::CreateNodById(0x0907A000), nullptr);
    const CMwNodRef list(CMwClassRegistry::CreateNodById(0x0907D000));
    ASSERT_TRUE(list);
    for (u32 id : {0x0907D000u, 0x0907A000u, 0x0902B000u, 0x01001000u})
        EXPECT_TRUE(list->IsKindOf(id)) << id;
    const CMwMemberInfo* member = CMwClassRegistry::GetMemberInfo(0x0907D000);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->Label, std::string("MatFxs"));
    EXPECT_EQ(static_cast<const CMwMemberInfoContainer*>(member)->ElementName,
              std::string("MatFx"));
    EXPECT_EQ(list->GetChunkInfo(0x0907D000), 3u);
}

// Capabilities are the OR of the members'; each operation reaches, in order, the members with
// its bit, through nested lists; the query answers with the first such member.
TEST_F(PlugMaterialFx, ForwardingInOrder) {
    g_Calls.clear();
    const CMwNodRef outer(new CPlugMaterialFxs);
    EXPECT_EQ(AsList(outer).GetCapabilities(), 0u);
    EXPECT_EQ(AsList(outer).QueryCapability3(), 0u);

    const CMwNodRef a(new CTestFx("a", 0x1 | 0x2));
    const CMwNodRef b(new CTestFx("b", 0x8, 5));
    const CMwNodRef c(new CTestFx("c", 0x2 | 0x4 | 0x8, 9));
    const CMwNodRef inner(new CPlugMaterialFxs);
    AsList(inner).AppendFx(static_cast<CPlugMaterialFx*>(c.Get()));
    AsList(inner).AppendFx(static_cast<CPlugMaterialFx*>(a.Get()));
    AsList(outer).AppendFx(static_cast<CPlugMaterialFx*>(a.Get()));
    AsList(outer).AppendFx(static_cast<CPlugMaterialFx*>(inner.Get()));
    AsList(outer).AppendFx(static_cast<CPlugMaterialFx*>(b.Get()));
    EXPECT_EQ(AsList(outer).GetCapabilities(), 0xFu);

    struct SCase {
        std::function<void()> Call;
        std::vector<std::string> Calls;
    } const cases[] = {
        {[&] { AsList(outer).ApplyCapability0(nullptr); }, {"a0", "a0"}},
        {[&] { AsList(outer).ApplyToTree(nullptr); }, {"aT", "cT", "aT"}},
        {[&] { AsList(outer).ApplyCapability2(nullptr); }, {"c2"}},
        {[&] { EXPECT_EQ(AsList(outer).QueryCapability3(), 9u); }, {"c3"}},
    };
    for (const SCase& step : cases) {
        g_Calls.clear();
        step.Call();
        EXPECT_EQ(g_Calls, step.Calls);
    }
}

// The member: add takes single effects only (duplicates kept), set replaces with references
// counted, remove keeps the order; RemoveFx takes the first occurrence.
TEST_F(PlugMaterialFx, MemberHandlersAndRemoveFx) {
    const CMwNodRef held(new CPlugMaterialFxs);
    CPlugMaterialFxs& list = AsList(held);
    const CMwNodRef a(new CTestFx("a", 1));
    const CMwNodRef b(new CTestFx("b", 2));
    const CMwNodRef other(new CPlugMaterialFxs);
    EXPECT_EQ(AddMember(held.Get(), a.Get()), 0u);
    EXPECT_EQ(AddMember(held.Get(), a.Get()), 0u);
    EXPECT_EQ(AddMember(held.Get(), b.Get()), 0u);
    // Lists and nods that are no effect are ignored.
    AddMember(held.Get(), other.Get());
    AddMember(held.Get(), held.Get());
    ASSERT_EQ(list.GetFxCount(), 3u);
    EXPECT_EQ(a->GetRefCount(), 3);

    list.RemoveFx(static_cast<CPlugMaterialFx*>(a.Get()));
    ASSERT_EQ(list.GetFxCount(), 2u);
    EXPECT_EQ(list.GetFx(0), a.Get());
    EXPECT_EQ(list.GetFx(1), b.Get());
    EXPECT_EQ(a->GetRefCount(), 2);
    list.RemoveFx(static_cast<CPlugMaterialFx*>(other.Get()));
    EXPECT_EQ(list.GetFxCount(), 2u);

    EXPECT_EQ(SetMember(held.Get(), 0, other.Get()), 0u);
    EXPECT_EQ(list.GetFx(0), other.Get());
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(other->GetRefCount(), 2);
    EXPECT_NE(SetMember(held.Get(), 2, a.Get()), 0u);

    EXPECT_EQ(SubMember(held.Get(), 0), 0u);
    ASSERT_EQ(list.GetFxCount(), 1u);
    EXPECT_EQ(list.GetFx(0), b.Get());
    EXPECT_EQ(other->GetRefCount(), 1);
    EXPECT_NE(SubMember(held.Get(), 1), 0u);
}

// A list never holds itself, directly or through nested lists: set and the chunk refuse it with
// a line, and walks through lists nested past the limit stop.
TEST_F(PlugMaterialFx, CyclesAreRefused) {
    const CMwNodRef outerHeld(new CPlugMaterialFxs);
    const CMwNodRef innerHeld(new CPlugMaterialFxs);
    CPlugMaterialFxs& outer = AsList(outerHeld);
    CPlugMaterialFxs& inner = AsList(innerHeld);
    outer.AppendFx(nullptr);
    inner.AppendFx(nullptr);
    EXPECT_EQ(SetMember(outerHeld.Get(), 0, innerHeld.Get()), 0u);
    {
        CLogWatch log;
        EXPECT_NE(SetMember(innerHeld.Get(), 0, outerHeld.Get()), 0u);
        EXPECT_NE(SetMember(outerHeld.Get(), 0, outerHeld.Get()), 0u);
        EXPECT_NE(log.Since().find("CPlugMaterialFxs: an effect that holds its list is refused"),
                  std::string::npos);
    }
    EXPECT_EQ(inner.GetFx(0), nullptr);
    // Read from a chunk: the refused item leaves its place empty.
    {
        CLogWatch log;
        ReadChunkBody(inner, 0x0907D000,
                      std::string("\x02\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12), false,
                      outerHeld.Get());
        EXPECT_NE(log.Since().find("is refused"), std::string::npos);
    }
    EXPECT_EQ(inner.GetFxCount(), 2u);
    EXPECT_EQ(inner.GetFx(0), nullptr);
    EXPECT_EQ(outer.GetCapabilities(), 0u);

    // A chain deeper than the limit: capabilities below it are not reached, and nothing recurses
    // without end.
    const CMwNodRef leaf(new CTestFx("leaf", 0x2));
    std::vector<CMwNodRef> chain;
    chain.emplace_back(new CPlugMaterialFxs);
    AsList(chain.back()).AppendFx(static_cast<CPlugMaterialFx*>(leaf.Get()));
    for (u32 i = 0; i < 20; ++i) {
        CMwNodRef next(new CPlugMaterialFxs);
        AsList(next).AppendFx(static_cast<CPlugMaterialFx*>(chain.back().Get()));
        chain.push_back(next);
    }
    EXPECT_EQ(AsList(chain[14]).GetCapabilities(), 0x2u);
    EXPECT_EQ(AsList(chain.back()).GetCapabilities(), 0u);
}

// The chunk: a count and one reference per item, read back with a reference each; a stored
// nod that is no effect is dropped with a line.
TEST_F(PlugMaterialFx, Chunk) {
    const CMwNodRef held(new CPlugMaterialFxs);
    const CMwNodRef fx(new CTestFx("a", 1));
    AsList(held).AppendFx(static_cast<CPlugMaterialFx*>(fx.Get()));
    AsList(held).AppendFx(nullptr);
    const std::string image("\x02\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
    EXPECT_EQ(WriteChunkBody(*held.Get(), 0x0907D000), image);
    const CMwNodRef backHeld(new CPlugMaterialFxs);
    ReadChunkBody(*backHeld.Get(), 0x0907D000, image, false, fx.Get());
    ASSERT_EQ(AsList(backHeld).GetFxCount(), 2u);
    EXPECT_EQ(AsList(backHeld).GetFx(0), fx.Get());
    EXPECT_EQ(fx->GetRefCount(), 3);
    const CMwNodRef notAnFx(new CMwNod);
    CLogWatch log;
    ReadChunkBody(*backHeld.Get(), 0x0907D000, image, false, notAnFx.Get());
    EXPECT_EQ(AsList(backHeld).GetFxCount(), 2u);
    EXPECT_EQ(AsList(backHeld).GetFx(0), nullptr);
    EXPECT_EQ(fx->GetRefCount(), 2);
    EXPECT_NE(log.Since().find("CPlugMaterialFxs: an effect of class 0x01001000 is dropped"),
              std::string::npos);
}

// A list of nested lists saved as an archive file loads back with its shape and saves to the same
// bytes, in both encodings. These files are the seeds of the material archive fuzz target.
TEST_F(PlugMaterialFx, SavedListsLoad) {
    const CMwNodRef outer(new CPlugMaterialFxs);
    const CMwNodRef inner(new CPlugMaterialFxs);
    const CMwNodRef empty(new CPlugMaterialFxs);
    AsList(inner).AppendFx(static_cast<CPlugMaterialFx*>(empty.Get()));
    AsList(inner).AppendFx(nullptr);
    AsList(outer).AppendFx(static_cast<CPlugMaterialFx*>(inner.Get()));
    AsList(outer).AppendFx(static_cast<CPlugMaterialFx*>(empty.Get()));
    AsList(outer).AppendFx(static_cast<CPlugMaterialFx*>(inner.Get()));
    for (u32 flags :
         {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        CClassicBufferMemory image;
        CSystemArchive saver;
        ASSERT_EQ(saver.SaveToMemory(&image, outer.Get(), flags), 1);
        Engine().ReleaseMemoryFid(&image);
        const std::string first(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
        // Set when the fuzz target's seeds are to be written again.
        if (std::getenv("ENGINE_WRITE_SEEDS"))
            std::ofstream(std::string(ENGINE_TEST_SOURCE_DIR) +
                              "/fuzz/corpus/PlugMaterialArchiveFuzz/lists" +
                              (flags & kSystemArchiveSaveText ? "-text.Zun" : ".Zun"),
                          std::ios::binary)
                << first;
        CMwNod* out = nullptr;
        ASSERT_EQ(LoadNodFromMemoryBuffer(&image, &out), 1);
        const CMwNodRef loaded(out);
        ASSERT_TRUE(out->IsKindOf(CPlugMaterialFxs::s_ClassId));
        CPlugMaterialFxs& back = AsList(loaded);
        ASSERT_EQ(back.GetFxCount(), 3u);
        EXPECT_EQ(back.GetFx(0), back.GetFx(2));
        ASSERT_TRUE(back.GetFx(0) && back.GetFx(0)->IsKindOf(CPlugMaterialFxs::s_ClassId));
        auto* backInner = static_cast<CPlugMaterialFxs*>(back.GetFx(0));
        ASSERT_EQ(backInner->GetFxCount(), 2u);
        EXPECT_EQ(backInner->GetFx(0), back.GetFx(1));
        EXPECT_EQ(backInner->GetFx(1), nullptr);
        CClassicBufferMemory again;
        CSystemArchive resaver;
        ASSERT_EQ(resaver.SaveToMemory(&again, out, flags), 1);
        Engine().ReleaseMemoryFid(&again);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.GetData()), again.GetSize()),
                  first);
    }
}
