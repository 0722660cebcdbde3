// Shader passes: defaults and members, the owner's dirty protocol, installing programs (compiled
// on first use, of the slot's class only), values carried over by constant name when a program
// is compiled again, the chunks old and new with their bad inputs, and round trips through
// archive images in both encodings.
#include "plug/shader/PlugShaderPass.h"

#include "core/base/ClassicBuffer.h"
#include "core/nod/MwMemberPath.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

class PlugShaderPass : public CShaderFixture {};

constexpr const char* kSamplerLine =
    "[Plug] A shader is using vertex samplers which are disabled.\r\n";

CPlugShaderPass& AsPass(const CMwNodRef& held) {
    return *static_cast<CPlugShaderPass*>(held.Get());
}

template <class T>
T& As(const CMwNodRef& held) {
    return *static_cast<T*>(held.Get());
}

// A LoadFx constant: name, components, registers per element, element count, first value index.
LoadFxEntry Fx(const char* name, u32 components, u32 registers, u32 elements, u32 first) {
    LoadFxEntry entry;
    EXPECT_TRUE(
        LoadFxEntry::Make(CMwId::FromName(name), components, registers, 0, elements, first, entry));
    return entry;
}

Vec4 Row(f32 v) {
    return {v, v + 0.25f, v + 0.5f, v + 0.75f};
}

std::vector<Vec4> Rows(std::initializer_list<f32> values) {
    std::vector<Vec4> rows;
    for (f32 v : values)
        rows.push_back(Row(v));
    return rows;
}

bool SameRows(const std::vector<Vec4>& a, const std::vector<Vec4>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 16) == 0);
}

// A scripted program whose next compilation installs this layout and these defaults.
template <class P>
void Script(P& program, std::vector<LoadFxEntry> layout, std::vector<Vec4> defaults) {
    program.m_Script.m_Result.LoadFx = std::move(layout);
    program.m_Script.m_Result.LoadFxDefaults = std::move(defaults);
}

template <class T>
u32 SetMember(CMwNod& nod, const char* text, T value) {
    CMwMemberPath path;
    EXPECT_EQ(path.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(text)), 0u) << text;
    return nod.SetParam(&path, &value);
}

// A nod member is set from the nod pointer itself.
u32 SetNodMember(CMwNod& nod, const char* text, CMwNod* value) {
    CMwMemberPath path;
    EXPECT_EQ(path.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(text)), 0u) << text;
    return nod.SetParam(&path, value);
}

u32 GetMember(CMwNod& nod, const char* text) {
    CMwMemberPath path;
    EXPECT_EQ(path.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(text)), 0u) << text;
    CMwParamValue out;
    EXPECT_EQ(nod.GetParam(&path, &out), 0u) << text;
    u32 value = 0;
    if (out.Value)
        std::memcpy(&value, out.Value, 4);
    return value;
}

// A pass in a shader, whose observers and dirty rises are recorded.
struct SOwnedPass {
    CMwNodRef Shader{new CTestShader};
    CMwNodRef Pass{new CPlugShaderPass};
    CMwNodRef Observer{new CMessageRecorder};
    CRecordingListener Listener;

    SOwnedPass() {
        AsPass(Pass).SetOwner(&As<CTestShader>(Shader), 3);
        Shader->AddObserver(Observer.Get());
        As<CTestShader>(Shader).SetDirty(0, 0);
        CPlugShader::SetChangeListener(&Listener);
    }
    ~SOwnedPass() {
        CPlugShader::SetChangeListener(nullptr);
        Shader->RemoveObserver(Observer.Get());
    }
    std::vector<CMessageRecorder::SMessage>& Messages() {
        return As<CMessageRecorder>(Observer).m_Messages;
    }
    u32 DirtyBits() { return As<CTestShader>(Shader).m_RenderFlags & 0x30000; }
    void Clean() {
        As<CTestShader>(Shader).SetDirty(0, 0);
        Listener.m_Shaders.clear();
        Messages().clear();
    }
};

TEST_F(PlugShaderPass, NewPassAndMembers) {
    const CMwNodRef held(new CPlugShaderPass);
    CPlugShaderPass& pass = AsPass(held);
    EXPECT_EQ(GetMember(pass, "BlendSrc"), 1u);
    EXPECT_EQ(GetMember(pass, "BlendDst"), 0u);
    EXPECT_EQ(GetMember(pass, "CullMode"), 0u);
    EXPECT_EQ(GetMember(pass, "iPass"), 0u);
    EXPECT_EQ(pass.GetOwner(), nullptr);
    EXPECT_EQ(pass.GetProgram(0), nullptr);
    EXPECT_EQ(pass.MemberCount(), 7u);
    EXPECT_EQ(pass.ChunkCount(), 10u);
    CMwMemberInfo* label = CMwClassRegistry::GetMemberInfo(0x09067000);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label->Label, "Pass n\xB0");
    // The word's members, each in its bits; iPass is read only.
    EXPECT_EQ(SetMember(pass, "BlendSrc", u32(11)), 0u);
    EXPECT_EQ(SetMember(pass, "BlendDst", u32(12)), 0u);
    EXPECT_EQ(SetMember(pass, "CullMode", u32(2)), 0u);
    EXPECT_NE(SetMember(pass, "iPass", u32(9)), 0u);
    pass.SetOwner(nullptr, 0x1FE);
    EXPECT_EQ(GetMember(pass, "BlendSrc"), 11u);
    EXPECT_EQ(GetMember(pass, "BlendDst"), 12u);
    EXPECT_EQ(GetMember(pass, "CullMode"), 2u);
    EXPECT_EQ(GetMember(pass, "iPass"), 0xFEu);
    EXPECT_EQ(WriteChunkBody(pass, 0x09067007), std::string("\xCB\xFA\x03\x00", 4));
}

// The setters of the word make the owner dirty; a pass without owner reports nothing.
TEST_F(PlugShaderPass, WordSettersDirtyTheOwner) {
    SOwnedPass owned;
    CPlugShaderPass& pass = AsPass(owned.Pass);
    EXPECT_EQ(pass.GetPassIndex(), 3u);
    pass.SetBlend(4, 5);
    EXPECT_EQ(owned.DirtyBits(), 0x30000u);
    EXPECT_EQ(owned.Listener.m_Shaders.size(), 1u);
    owned.Clean();
    EXPECT_EQ(SetMember(pass, "CullMode", u32(1)), 0u);
    EXPECT_EQ(owned.DirtyBits(), 0x30000u);
    EXPECT_EQ(pass.GetBlendSrc(), 4u);
    EXPECT_EQ(pass.GetBlendDst(), 5u);
    EXPECT_EQ(pass.GetCullMode(), 1u);
    // The word's changes send no message.
    EXPECT_TRUE(owned.Messages().empty());
}

// Installing compiles an unanalysed program once, copies its layout and defaults, observes it,
// and tells the owner's observers before the owner becomes dirty; the same program again changes
// nothing and tells nobody.
TEST_F(PlugShaderPass, InstallingAProgram) {
    SOwnedPass owned;
    CPlugShaderPass& pass = AsPass(owned.Pass);
    const CMwNodRef pixelHeld(new CTestGpuProgramP);
    auto& pixel = As<CTestGpuProgramP>(pixelHeld);
    Script(pixel, {Fx("Tint", 4, 2, 1, 0)}, Rows({1, 2}));
    ASSERT_TRUE(pass.SetProgram(1, &pixel));
    EXPECT_EQ(pixel.m_Script.m_CompileCount, 1u);
    EXPECT_EQ(pass.GetProgram(1), &pixel);
    EXPECT_EQ(pixel.GetRefCount(), 2);
    EXPECT_EQ(pixel.GetObserverCount(), 1u);
    EXPECT_TRUE(SameRows(pass.m_Values[1], Rows({1, 2})));
    ASSERT_EQ(pass.m_Bindings[1].size(), 1u);
    EXPECT_EQ(pass.m_Bindings[1][0].m_Info, pixel.m_LoadFx[0].m_Info);
    ASSERT_EQ(owned.Messages().size(), 1u);
    EXPECT_EQ(owned.Messages()[0].Id, 0x09002000u);
    EXPECT_EQ(owned.Listener.m_Shaders.size(), 1u);
    EXPECT_EQ(owned.DirtyBits(), 0x30000u);

    owned.Clean();
    EXPECT_TRUE(pass.SetProgram(1, &pixel));
    EXPECT_TRUE(owned.Messages().empty());
    EXPECT_TRUE(owned.Listener.m_Shaders.empty());
    EXPECT_EQ(pixel.m_Script.m_CompileCount, 1u);

    // Through the member path; an analysed program is not compiled again. A longer path goes on
    // into the program's own members.
    EXPECT_EQ(SetNodMember(pass, "PixelShader", nullptr), 0u);
    EXPECT_EQ(pixel.GetObserverCount(), 0u);
    EXPECT_EQ(pixel.GetRefCount(), 1);
    EXPECT_TRUE(pass.m_Values[1].empty() && pass.m_Bindings[1].empty());
    EXPECT_EQ(SetNodMember(pass, "PixelShader", &pixel), 0u);
    EXPECT_EQ(pixel.m_Script.m_CompileCount, 1u);
    pixel.m_VersionIdMin = 0x300;
    EXPECT_EQ(GetMember(pass, "PixelShader.VersionIdMin"), 0x300u);
}

// A program whose compilation fails, or of the other slot's class, is refused on every road and
// nothing changes.
TEST_F(PlugShaderPass, RefusedPrograms) {
    SOwnedPass owned;
    CPlugShaderPass& pass = AsPass(owned.Pass);
    const CMwNodRef vertexHeld(new CTestGpuProgramV);
    const CMwNodRef pixelHeld(new CTestGpuProgramP);
    auto& vertex = As<CTestGpuProgramV>(vertexHeld);
    auto& pixel = As<CTestGpuProgramP>(pixelHeld);
    Script(pixel, {Fx("Tint", 4, 1, 1, 0)}, Rows({1}));
    ASSERT_TRUE(pass.SetProgram(1, &pixel));
    owned.Clean();

    const CMwNodRef failingHeld(new CTestGpuProgramP);
    auto& failing = As<CTestGpuProgramP>(failingHeld);
    failing.m_Script.m_Fails = true;
    EXPECT_FALSE(pass.SetProgram(1, &failing));
    EXPECT_EQ(failing.m_Script.m_CompileCount, 1u);
    EXPECT_NE(SetNodMember(pass, "PixelShader", &failing), 0u);
    CLogWatch log;
    EXPECT_FALSE(pass.SetProgram(1, &vertex));
    EXPECT_NE(log.Since().find("cannot be the pixel program"), std::string::npos) << log.Since();
    EXPECT_NE(SetNodMember(pass, "VertexShader", &pixel), 0u);
    EXPECT_EQ(vertex.m_Script.m_CompileCount, 0u);
    EXPECT_EQ(pass.GetProgram(1), &pixel);
    EXPECT_EQ(pass.GetProgram(0), nullptr);
    EXPECT_EQ(failing.GetObserverCount(), 0u);
    EXPECT_EQ(failing.GetRefCount(), 1);
    EXPECT_TRUE(SameRows(pass.m_Values[1], Rows({1})));
    EXPECT_TRUE(owned.Messages().empty());
    EXPECT_EQ(owned.DirtyBits(), 0u);
}

// A program compiled again with another layout: each constant of the new layout takes the values
// of the binding of the same name and shape (wherever it stood), else its defaults.
TEST_F(PlugShaderPass, RecompiledProgramsCarryValuesByName) {
    struct SCase {
        const char* What;
        std::vector<LoadFxEntry> Layout;
        std::vector<Vec4> Defaults;
        std::vector<Vec4> Expected;
    };
    // Before: "Tint" (2 registers) at 0 with values 10, 11; "Glow" (1 register) at 2 with 12.
    const SCase cases[] = {
        {"a constant added in front",
         {Fx("Fresh", 4, 1, 1, 0), Fx("Tint", 4, 2, 1, 1), Fx("Glow", 4, 1, 1, 3)},
         Rows({5, 6, 7, 8}),
         Rows({5, 10, 11, 12})},
        {"an element count changed",
         {Fx("Tint", 4, 1, 2, 0), Fx("Glow", 4, 1, 1, 2)},
         Rows({5, 6, 7}),
         Rows({5, 6, 12})},
        {"a component count changed",
         {Fx("Tint", 3, 2, 1, 0), Fx("Glow", 4, 1, 1, 2)},
         Rows({5, 6, 7}),
         Rows({5, 6, 12})},
        {"a constant removed, rows past the constants",
         {Fx("Glow", 4, 1, 1, 1)},
         Rows({5, 6, 7}),
         Rows({5, 12, 7})},
        {"the same layout, more defaults",
         {Fx("Tint", 4, 2, 1, 0), Fx("Glow", 4, 1, 1, 2)},
         Rows({5, 6, 7, 8}),
         Rows({5, 6, 7, 8})},
        {"the same layout and count",
         {Fx("Tint", 4, 2, 1, 0), Fx("Glow", 4, 1, 1, 2)},
         Rows({5, 6, 7}),
         Rows({10, 11, 12})},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.What);
        SOwnedPass owned;
        CPlugShaderPass& pass = AsPass(owned.Pass);
        const CMwNodRef held(new CTestGpuProgramV);
        auto& vertex = As<CTestGpuProgramV>(held);
        Script(vertex, {Fx("Tint", 4, 2, 1, 0), Fx("Glow", 4, 1, 1, 2)}, Rows({0, 0, 0}));
        ASSERT_TRUE(pass.SetProgram(0, &vertex));
        pass.m_Values[0] = Rows({10, 11, 12});
        owned.Clean();
        Script(vertex, c.Layout, c.Defaults);
        ASSERT_EQ(vertex.Compile(1, 0), 1);
        EXPECT_TRUE(SameRows(pass.m_Values[0], c.Expected));
        EXPECT_EQ(pass.m_Bindings[0].size(), c.Layout.size());
        // The owner's observers hear of a change of layout; the owner is dirty either way.
        const bool changed = &c != &cases[std::size(cases) - 1];
        EXPECT_EQ(owned.Messages().size(), changed ? 1u : 0u);
        EXPECT_EQ(owned.DirtyBits(), 0x30000u);
    }
}

// The pass leaves both programs when it goes: no observer left, references given back.
TEST_F(PlugShaderPass, DestructionLetsGoOfPrograms) {
    const CMwNodRef vertexHeld(new CTestGpuProgramV);
    const CMwNodRef pixelHeld(new CTestGpuProgramP);
    {
        const CMwNodRef pass(new CPlugShaderPass);
        ASSERT_TRUE(AsPass(pass).SetProgram(0, &As<CTestGpuProgramV>(vertexHeld)));
        ASSERT_TRUE(AsPass(pass).SetProgram(1, &As<CTestGpuProgramP>(pixelHeld)));
        EXPECT_EQ(vertexHeld->GetRefCount(), 2);
    }
    for (const CMwNodRef* held : {&vertexHeld, &pixelHeld}) {
        EXPECT_EQ((*held)->GetRefCount(), 1);
        EXPECT_EQ((*held)->GetObserverCount(), 0u);
    }
}

// Body pieces, as a binary archive stores them.
std::string W(u32 value) {
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    return std::string(bytes, 4);
}
std::string ValueBlock(const std::vector<Vec4>& rows) {
    return W(u32(rows.size())) +
           std::string(reinterpret_cast<const char*>(rows.data()), rows.size() * 16);
}
// A binding block whose names are new to the archive ("name" ids written as version, then name).
std::string Binding(u32 first, const std::string& name, std::initializer_list<u32> fields) {
    std::string out = first ? W(3) : "";
    out += W(0x40000000) + W(u32(name.size())) + name;
    for (u32 f : fields)
        out += W(f);
    return out;
}

// The program chunks read blocks after every reference that is not null, installed or not, so the
// chunk stays in step; bad blocks keep the reads inside the arrays.
TEST_F(PlugShaderPass, StoredProgramsAndBlocks) {
    const CMwNodRef pixelHeld(new CTestGpuProgramP);
    auto& pixel = As<CTestGpuProgramP>(pixelHeld);
    Script(pixel, {Fx("Tint", 4, 2, 1, 0), Fx("Glow", 4, 1, 1, 2)}, Rows({1, 2, 3}));
    struct SCase {
        const char* What;
        u32 Chunk;
        std::string Body;
        std::vector<Vec4> Expected;
        const char* Log;
    };
    const std::string two =
        W(2) + Binding(1, "Tint", {4, 2, 1, 1}) + Binding(0, "Glow", {4, 1, 1, 0});
    const SCase cases[] = {
        {"bindings moved", 0x09067008, W(0xFFFFFFFF) + W(0) + two + ValueBlock(Rows({9, 7, 8})),
         Rows({7, 8, 9}), nullptr},
        {"a first value index past the values", 0x09067008,
         W(0xFFFFFFFF) + W(0) + W(2) + Binding(1, "Tint", {4, 2, 1, 6}) +
             Binding(0, "Glow", {4, 1, 1, 0}) + ValueBlock(Rows({9, 7, 8})),
         Rows({1, 2, 9}), nullptr},
        {"fields past a LoadFx entry", 0x09067008,
         W(0xFFFFFFFF) + W(0) + W(2) + Binding(1, "Tint", {8, 2, 1, 1}) +
             Binding(0, "Glow", {4, 1, 1, 0x2000}) + ValueBlock(Rows({9, 7, 8})),
         Rows({1, 2, 3}), "2 stored constant bindings out of range"},
        {"the older slot form", 0x09067005,
         W(2) + W(3) + W(1) + W(0xFFFFFFFF) + W(0) + two + ValueBlock(Rows({9, 7, 8})),
         Rows({7, 8, 9}), nullptr},
        {"pixel values kept, layout from the program", 0x09067004,
         W(2) + W(3) + W(1) + W(0xFFFFFFFF) + W(0xFFFFFFFF) + W(0) + ValueBlock(Rows({4, 5, 6})),
         Rows({4, 5, 6}), nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.What);
        const CMwNodRef held(new CPlugShaderPass);
        CPlugShaderPass& pass = AsPass(held);
        CLogWatch log;
        ReadChunkBody(pass, c.Chunk, c.Body, false, &pixel);
        EXPECT_EQ(pass.GetProgram(1), &pixel);
        EXPECT_TRUE(SameRows(pass.m_Values[1], c.Expected));
        ASSERT_EQ(pass.m_Bindings[1].size(), 2u);
        EXPECT_EQ(pass.m_Bindings[1][0].GetFirstDefault(), 0u);
        if (c.Chunk != 0x09067008) {
            EXPECT_EQ(pass.GetBlendSrc() | pass.GetBlendDst() << 4 | pass.GetCullMode() << 8,
                      0x132u);
        }
        if (c.Log) {
            EXPECT_NE(log.Since().find(c.Log), std::string::npos) << log.Since();
        }
    }
}

// A stored program that cannot be installed (its compilation fails, or it is of the other slot's
// class) leaves the slot as it was; its blocks are read all the same, and the next slot is read
// from the right place.
TEST_F(PlugShaderPass, UninstalledStoredProgramsStayInStep) {
    const CMwNodRef failingHeld(new CTestGpuProgramV);
    As<CTestGpuProgramV>(failingHeld).m_Script.m_Fails = true;
    const CMwNodRef pixelHeld(new CTestGpuProgramP);
    auto& pixel = As<CTestGpuProgramP>(pixelHeld);
    Script(pixel, {Fx("Tint", 4, 1, 1, 0)}, Rows({1}));
    for (CMwNod* stored : {failingHeld.Get(), pixelHeld.Get()}) {
        SCOPED_TRACE(stored->GetClassId());
        const CMwNodRef held(new CPlugShaderPass);
        CPlugShaderPass& pass = AsPass(held);
        // The reference archive answers one nod for every reference: the vertex slot gets the
        // nod under test, the pixel slot the pixel program when that is what is stored.
        const auto blocks = [](u32 first) {
            return W(1) + Binding(first, "Tint", {4, 1, 1, 0}) + ValueBlock(Rows({6}));
        };
        CLogWatch log;
        ReadChunkBody(pass, 0x09067008, W(0) + blocks(1) + W(0) + blocks(0), false, stored);
        EXPECT_EQ(pass.GetProgram(0), nullptr);
        EXPECT_TRUE(pass.m_Values[0].empty());
        if (stored == pixelHeld.Get()) {
            EXPECT_NE(log.Since().find("read as the vertex program is dropped"), std::string::npos);
            EXPECT_EQ(pass.GetProgram(1), &pixel);
            EXPECT_TRUE(SameRows(pass.m_Values[1], Rows({6})));
        } else {
            EXPECT_EQ(As<CTestGpuProgramV>(failingHeld).m_Script.m_CompileCount, 1u);
        }
    }
}

// Vertex samplers are dropped with one line, whatever their count; counts the bytes cannot hold
// are refused before anything is made.
TEST_F(PlugShaderPass, VertexSamplersAndBadCounts) {
    const CMwNodRef held(new CPlugShaderPass);
    CPlugShaderPass& pass = AsPass(held);
    {
        CLogWatch log;
        ReadChunkBody(pass, 0x09067006, W(2) + W(0xFFFFFFFF) + W(0xFFFFFFFF));
        EXPECT_EQ(log.Since(), kSamplerLine);
    }
    EXPECT_EQ(WriteChunkBody(pass, 0x09067006), W(0));
    const std::string bad[] = {
        W(0x10000000), // samplers
    };
    EXPECT_THROW(ReadChunkBody(pass, 0x09067006, bad[0]), CClassicBufferException);
    const CMwNodRef pixelHeld(new CTestGpuProgramP);
    for (const std::string& body :
         {W(0xFFFFFFFF) + W(0) + W(0x00FFFFFF), W(0xFFFFFFFF) + W(0) + W(0) + W(0x01000000)}) {
        EXPECT_THROW(ReadChunkBody(pass, 0x09067008, body, false, pixelHeld.Get()),
                     CClassicBufferException);
    }
    // The pass word is read whole, bits 18-31 included.
    ReadChunkBody(pass, 0x09067007, W(0xFFFC0C21));
    EXPECT_EQ(WriteChunkBody(pass, 0x09067007), W(0xFFFC0C21));
    EXPECT_EQ(pass.GetPassIndex(), 3u);
}

// The program chunk read back over the same analysed program keeps the stored values; written
// again it gives the same bytes, in either encoding. A program made from the fixed pipeline is
// stored as none, without blocks.
TEST_F(PlugShaderPass, ProgramChunkRoundTrip) {
    const CMwNodRef held(new CPlugShaderPass);
    CPlugShaderPass& pass = AsPass(held);
    const CMwNodRef pixelHeld(new CTestGpuProgramP);
    auto& pixel = As<CTestGpuProgramP>(pixelHeld);
    Script(pixel, {Fx("Tint", 3, 2, 1, 1), Fx("Glow", 4, 1, 1, 0)}, Rows({0, 3, 4}));
    ASSERT_TRUE(pass.SetProgram(1, &pixel));
    pass.m_Values[1] = Rows({0.5f, 6, 7});
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        const std::string body = WriteChunkBody(pass, 0x09067008, text);
        const CMwNodRef readHeld(new CPlugShaderPass);
        CPlugShaderPass& read = AsPass(readHeld);
        ReadChunkBody(read, 0x09067008, body, text, &pixel);
        EXPECT_EQ(read.GetProgram(1), &pixel);
        EXPECT_TRUE(SameRows(read.m_Values[1], pass.m_Values[1]));
        EXPECT_EQ(WriteChunkBody(read, 0x09067008, text), body);
    }
    pixel.m_IsGeneratedFromFixedPipe = 1;
    EXPECT_EQ(WriteChunkBody(pass, 0x09067008), W(0xFFFFFFFF) + W(0xFFFFFFFF));
}

// A pass with both programs saved in an archive image, in either encoding: the programs come back
// in their slots with the pass word. Loaded programs are compiled again, and the values follow
// what they now declare (here, nothing): from then on, saving and loading gives the same bytes.
TEST_F(PlugShaderPass, RoundTripThroughArchiveImages) {
    const CMwNodRef held(new CPlugShaderPass);
    CPlugShaderPass& pass = AsPass(held);
    const CMwNodRef vertexHeld(new CTestGpuProgramV);
    const CMwNodRef pixelHeld(new CTestGpuProgramP);
    auto& vertex = As<CTestGpuProgramV>(vertexHeld);
    auto& pixel = As<CTestGpuProgramP>(pixelHeld);
    Script(vertex, {Fx("Wind", 4, 1, 2, 0)}, Rows({1, 2}));
    Script(pixel, {Fx("Tint", 3, 2, 1, 1)}, Rows({0, 3, 4}));
    ASSERT_TRUE(pass.SetProgram(0, &vertex));
    ASSERT_TRUE(pass.SetProgram(1, &pixel));
    pass.SetBlend(4, 5);
    pass.SetCullMode(2);
    const std::string folder =
        std::string(ENGINE_TEST_SOURCE_DIR) + "/fuzz/corpus/PlugShaderArchiveFuzz";
    // Set when the fuzz target's seeds are to be written again.
    const bool writeSeeds = std::getenv("ENGINE_WRITE_SEEDS") != nullptr;
    const auto save = [&](CMwNod* nod, u32 flags) {
        CClassicBufferMemory image;
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveToMemory(&image, nod, flags), 1);
        Engine().ReleaseMemoryFid(&image);
        return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
    };
    const auto load = [&](const std::string& bytes) {
        CClassicBufferMemory image;
        image.Write(bytes.data(), u32(bytes.size()));
        image.Rewind();
        CMwNod* out = nullptr;
        EXPECT_EQ(LoadNodFromMemoryBuffer(&image, &out), 1);
        return CMwNodRef(out);
    };
    for (u32 flags :
         {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
        const bool text = flags & kSystemArchiveSaveText;
        SCOPED_TRACE(text);
        const std::string first = save(&pass, flags);
        if (writeSeeds)
            std::ofstream(folder + (text ? "/pass-text.Zun" : "/pass.Zun"), std::ios::binary)
                << first;
        const CMwNodRef loaded = load(first);
        ASSERT_TRUE(loaded.Get() && loaded->IsKindOf(CPlugShaderPass::s_ClassId));
        auto& back = AsPass(loaded);
        ASSERT_NE(back.GetProgram(0), nullptr);
        ASSERT_NE(back.GetProgram(1), nullptr);
        EXPECT_TRUE(back.GetProgram(0)->IsKindOf(CTestGpuProgramV::s_ClassId));
        EXPECT_TRUE(back.GetProgram(1)->IsKindOf(CTestGpuProgramP::s_ClassId));
        EXPECT_EQ(back.GetBlendSrc(), 4u);
        EXPECT_EQ(back.GetBlendDst(), 5u);
        EXPECT_EQ(back.GetCullMode(), 2u);
        EXPECT_TRUE(back.m_Bindings[1].empty() && back.m_Values[1].empty());
        const std::string second = save(loaded.Get(), flags);
        const CMwNodRef again = load(second);
        ASSERT_TRUE(again.Get());
        EXPECT_EQ(save(again.Get(), flags), second);
    }
}

} // namespace
