// The shader's flag words: the defaults, the dirty protocol with its listener, the current chunk
// through archive images in both encodings, and every older stored form against byte images and
// expected words that a Python script makes from the forms' bit tables.
#include "core/base/ClassicArchive.h"
#include "core/base/ClassicBuffer.h"
#include "core/nod/MwId.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class PlugShaderFlags : public CShaderFixture {};

CTestShader& AsShader(const CMwNodRef& held) {
    return *static_cast<CTestShader*>(held.Get());
}

TEST_F(PlugShaderFlags, NewShaderWords) {
    const CMwNodRef held(new CTestShader);
    const CTestShader& shader = AsShader(held);
    EXPECT_EQ(shader.m_LightMapQuality, 1.0f);
    EXPECT_EQ(shader.m_RenderFlags, 0xB003F800u);
    EXPECT_EQ(shader.m_ReceiveFlags, 0x0000FFF0u);
    EXPECT_EQ(shader.m_RequirementFlags, 0x00000040u);
    EXPECT_EQ(shader.m_ViewFlags, 0x0001u);
    // A new shader is dirty, both bits.
    EXPECT_EQ(shader.m_RenderFlags & 0x30000u, 0x30000u);
    // The shader writes one chunk of its own, the words.
    CMwNod& nod = *held.Get();
    EXPECT_EQ(nod.GetChunkInfo(CPlugShader::s_FlagsChunk), 3u);
    EXPECT_EQ(nod.GetChunkInfo(0x09002000), 1u);
    EXPECT_EQ(nod.GetChunkInfo(0x09002014), 1u);
}

// The second bit follows its argument on every call; the listener hears each rise of the dirty
// bit once, and nothing while the bit stays where it is.
TEST_F(PlugShaderFlags, SetDirtyAndTheListener) {
    const CMwNodRef held(new CTestShader);
    CTestShader& shader = AsShader(held);
    // Without a listener nothing is told.
    shader.SetDirty(0, 0);
    shader.SetDirty(1, 0);
    CRecordingListener listener;
    CPlugShader::SetChangeListener(&listener);
    struct SStep {
        u32 Dirty, Second;
        u32 Bits; // bits 16 and 17 afterwards
        size_t Calls;
    };
    const SStep steps[] = {
        {1, 1, 0x30000, 0},                                         // already dirty: no rise
        {0, 1, 0x20000, 0}, {0, 0, 0x00000, 0}, {7, 0, 0x10000, 1}, // any non-zero rises it
        {1, 5, 0x30000, 1}, {0, 0, 0x00000, 1}, {1, 0, 0x10000, 2},
    };
    for (const SStep& step : steps) {
        shader.SetDirty(step.Dirty, step.Second);
        EXPECT_EQ(shader.m_RenderFlags & 0x30000u, step.Bits) << step.Dirty << step.Second;
        EXPECT_EQ(shader.m_RenderFlags & ~0x30000u, 0xB003F800u & ~0x30000u);
        EXPECT_EQ(listener.m_Shaders.size(), step.Calls);
    }
    // The listener sees the shader with its bit already stored.
    ASSERT_EQ(listener.m_Shaders.size(), 2u);
    EXPECT_EQ(listener.m_Shaders[1], &shader);
    EXPECT_EQ(listener.m_Words[1] & 0x30000u, 0x10000u);
}

// One case of the script: the chunk, its binary body, its fields and the words expected.
struct SOldCase {
    u32 Chunk;
    std::string Body;
    std::string Fields;
    u32 Render, Receive, View, Quality;
};

std::vector<SOldCase> ReadScriptCases() {
    const std::string out =
        RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/plug/shader/shader_chunks.py");
    std::vector<SOldCase> cases;
    std::istringstream lines(out);
    std::string hexBody;
    SOldCase c;
    while (lines >> std::hex >> c.Chunk >> hexBody >> c.Fields >> c.Render >> c.Receive >> c.View >>
           c.Quality) {
        c.Body.clear();
        for (size_t i = 0; i + 1 < hexBody.size(); i += 2)
            c.Body += char(std::stoul(hexBody.substr(i, 2), nullptr, 16));
        cases.push_back(c);
    }
    return cases;
}

// The text form of a body from its fields, written with the archive's own value writers.
std::string TextBody(const std::string& fields) {
    CNodIndexArchive archive;
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    archive.m_Text = 1;
    std::istringstream list(fields);
    std::string item;
    while (std::getline(list, item, ',')) {
        const std::string kind = item.substr(0, item.find(':'));
        const u32 value =
            kind == "ref" ? 0 : u32(std::stoul(item.substr(item.find(':') + 1), nullptr, 16));
        if (kind == "raw") {
            const u8 bytes[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
            archive.WriteRaw(bytes, 4);
        } else if (kind == "float") {
            f32 f;
            std::memcpy(&f, &value, 4);
            archive.WriteFloats(&f, 1);
        } else if (kind == "u16") {
            const u16 v = u16(value);
            archive.WriteShorts(&v, 1);
        } else {
            CMwNod* none = nullptr;
            archive.ArchiveNodRef(none);
        }
    }
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

TEST_F(PlugShaderFlags, OlderFormsGiveTheScriptsWords) {
    const std::vector<SOldCase> cases = ReadScriptCases();
    ASSERT_GE(cases.size(), 150u);
    std::vector<u32> seen;
    for (const SOldCase& c : cases) {
        for (bool text : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << c.Chunk << " " << c.Fields << (text ? " text" : " binary"));
            const CMwNodRef held(new CTestShader);
            CTestShader& shader = AsShader(held);
            ReadChunkBody(shader, c.Chunk, text ? TextBody(c.Fields) : c.Body, text);
            EXPECT_EQ(shader.m_RenderFlags, c.Render);
            EXPECT_EQ(shader.m_ReceiveFlags, c.Receive);
            EXPECT_EQ(shader.m_ViewFlags, c.View);
            u32 quality;
            std::memcpy(&quality, &shader.m_LightMapQuality, 4);
            EXPECT_EQ(quality, c.Quality);
        }
        seen.push_back(c.Chunk);
    }
    // Every older form with a body is among the cases.
    for (u32 id : {0x09002000u, 0x09002005u, 0x09002008u, 0x09002009u, 0x0900200Au, 0x0900200Bu,
                   0x0900200Cu, 0x0900200Du, 0x0900200Fu, 0x09002010u, 0x09002011u, 0x09002012u,
                   0x09002013u, 0x09002014u})
        EXPECT_NE(std::find(seen.begin(), seen.end(), id), seen.end()) << std::hex << id;
}

// The forms without a body read nothing and change nothing.
TEST_F(PlugShaderFlags, EmptyOlderFormsChangeNothing) {
    for (u32 id : {0x09002001u, 0x09002002u, 0x09002003u, 0x09002004u, 0x09002006u}) {
        const CMwNodRef held(new CTestShader);
        ReadChunkBody(*held.Get(), id, "");
        EXPECT_EQ(AsShader(held).m_RenderFlags, 0xB003F800u);
        EXPECT_EQ(AsShader(held).m_ReceiveFlags, 0xFFF0u);
        EXPECT_EQ(AsShader(held).m_ViewFlags, 1u);
    }
}

// Saved in either encoding and loaded again, the words come back bit for bit (the raw words as
// their bytes, also in text), and the loaded shader writes the same bytes.
TEST_F(PlugShaderFlags, CurrentChunkRoundTrip) {
    const CMwNodRef held(new CTestShader);
    CTestShader& shader = AsShader(held);
    shader.m_RenderFlags = 0x3FFF8F1Fu;
    // What a load rebuilds is given as the load makes it: no texture-coordinate set without
    // layers or programs, the reflection flag the opposite of the refraction flag, StaticLighting
    // and both dirty bits on, the parameter-set bit off.
    shader.m_ReceiveFlags = 0xDEAD1F30u;
    shader.m_ViewFlags = 0xF80Eu;
    shader.m_LightMapQuality = 0.25f;
    const std::string body = WriteChunkBody(shader, CPlugShader::s_FlagsChunk);
    EXPECT_EQ(body, std::string("\x1F\x8F\xFF\x3F\x30\x1F\xAD\xDE\x00\x00\x80\x3E"
                                "\xFF\xFF\xFF\xFF\x0E\xF8",
                                18));
    for (u32 flags :
         {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        CClassicBufferMemory image;
        CSystemArchive saver;
        ASSERT_EQ(saver.SaveToMemory(&image, &shader, flags), 1);
        Engine().ReleaseMemoryFid(&image);
        const std::string first(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
        // Set when the fuzz target's seeds are to be written again.
        if (std::getenv("ENGINE_WRITE_SEEDS"))
            std::ofstream(
                std::string(ENGINE_TEST_SOURCE_DIR "/fuzz/corpus/PlugShaderArchiveFuzz/shader") +
                    (flags & kSystemArchiveSaveText ? "-text.Zun" : ".Zun"),
                std::ios::binary)
                << first;
        CMwNod* out = nullptr;
        ASSERT_EQ(LoadNodFromMemoryBuffer(&image, &out), 1);
        const CMwNodRef loaded(out);
        ASSERT_TRUE(out->IsKindOf(CTestShader::s_ClassId));
        const auto& back = static_cast<CTestShader&>(*out);
        // The bits rebuilt after loading are those of the dirty protocol and the loader.
        constexpr u32 kRebuilt = 0x4003'8000u;
        EXPECT_EQ(back.m_RenderFlags & ~kRebuilt, shader.m_RenderFlags & ~kRebuilt);
        EXPECT_EQ(back.m_ReceiveFlags, shader.m_ReceiveFlags);
        EXPECT_EQ(back.m_ViewFlags, shader.m_ViewFlags);
        EXPECT_EQ(back.m_LightMapQuality, 0.25f);
        CClassicBufferMemory again;
        CSystemArchive resaver;
        ASSERT_EQ(resaver.SaveToMemory(&again, out, flags), 1);
        Engine().ReleaseMemoryFid(&again);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.GetData()), again.GetSize()),
                  first);
    }
}

// The fuzz target's seeds stay loadable shaders, legacy shaders and passes: the older chunk images
// among them are read through the archive loader as a file would be. Four of them ("-params") carry
// a parameter set after their image, which the loader does not read.
TEST_F(PlugShaderFlags, FuzzSeedsLoad) {
    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugShaderArchiveFuzz";
    u32 seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        CClassicBufferMemory image;
        image.Write(bytes.data(), u32(bytes.size()));
        image.Rewind();
        CLogWatch log;
        CMwNod* out = nullptr;
        ASSERT_EQ(LoadNodFromMemoryBuffer(&image, &out), 1);
        const CMwNodRef loaded(out);
        EXPECT_TRUE(out->IsKindOf(CPlugShader::s_ClassId) || out->IsKindOf(0x09067000) ||
                    out->IsKindOf(CPlugBitmapSampler::s_ClassId) || out->IsKindOf(0x09046000));
        EXPECT_EQ(log.Since().find("nknown"), std::string::npos) << log.Since();
        ++seeds;
    }
    EXPECT_EQ(seeds, 39u);
}

} // namespace
