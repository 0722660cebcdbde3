// Custom materials: the chunks written today and their round trips, the older chunks, bodies that
// cannot hold what they claim, the value and bitmap edits that patch the owning material's
// loaded shader, and the count of overridden values.
#include "plug/shader/PlugMaterialCustom.h"

#include "core/base/ClassicBuffer.h"
#include "plug/PlugStart.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/func/FuncShader.h"
#include "plug/gpu/PlugFileGPU.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShaderPass.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/gpu/TestGpuPrograms.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Fx = CSystemParamFileGpuFx;
using List = CPlugMaterialCustom::ELoadFxList;

template <class T>
T& As(const CMwNodRef& held) {
    return *static_cast<T*>(held.Get());
}

// Little-endian chunk bodies built by hand. Name ids are numbers (no text follows them); the
// first one of a body is preceded by the id form's version.
class CBody {
public:
    CBody& U32(u32 value) { return Raw(&value, 4); }
    CBody& U16(u16 value) { return Raw(&value, 2); }
    CBody& F32(std::initializer_list<f32> values) {
        for (const f32 value : values)
            Raw(&value, 4);
        return *this;
    }
    CBody& Id(u32 number) {
        if (!m_IdWritten)
            U32(3);
        m_IdWritten = true;
        return U32(number);
    }
    const std::string& Bytes() const { return m_Bytes; }

private:
    CBody& Raw(const void* data, size_t size) {
        m_Bytes.append(static_cast<const char*>(data), size);
        return *this;
    }
    std::string m_Bytes;
    bool m_IdWritten = false;
};

Vec4 V(f32 x, f32 y, f32 z, f32 w) {
    return Vec4{x, y, z, w};
}

bool Same(const Vec4& a, const Vec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

Fx MakeValue(u32 number, u32 components, u32 elements, bool carried, f32 base) {
    Fx record(CMwId::FromValue(number));
    EXPECT_TRUE(record.SetComponentCount(components));
    EXPECT_TRUE(record.SetElementCount(elements));
    record.SetCarried(carried);
    record.SetDefault(false);
    for (u32 e = 0; e < elements; ++e)
        record.GetValues()[e] = V(base + e, base + e + 0.5f, -base, 1);
    return record;
}

// The plug library's file classes installed over a scope.
struct CPlugStarted {
    CPlugStarted() { PlugStart(); }
    ~CPlugStarted() { PlugStop(); }
    CPlugStarted(const CPlugStarted&) = delete;
    CPlugStarted& operator=(const CPlugStarted&) = delete;
};

class PlugMaterialCustom : public CShaderFixture {
protected:
    void SetUp() override {
        CShaderFixture::SetUp();
        m_Loader.Set(CSystemDummyFidLoader::Get());
        m_LiveAtStart = CMwNod::GetLiveNodCount();
    }
    void TearDown() override {
        CShaderFixture::TearDown();
        m_Loader.Set(nullptr);
    }
    CSystemFid* SaveFile(CMwNod* nod, const std::string& name) {
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveNodToFile(Name(name), nod, nullptr, 0, 7, false, true), 1);
        return nod->GetFid();
    }
    std::string Save(CMwNod* nod, u32 flags) {
        CClassicBufferMemory buffer;
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveToMemory(&buffer, nod, flags), 1);
        Engine().ReleaseMemoryFid(&buffer);
        return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
    }
    CMwNodRef Load(const std::string& bytes) {
        CClassicBufferMemory buffer;
        buffer.Write(bytes.data(), u32(bytes.size()));
        buffer.Rewind();
        CMwNod* out = nullptr;
        EXPECT_EQ(LoadNodFromMemoryBuffer(&buffer, &out), 1);
        return CMwNodRef(out);
    }

    // The file ids the engine keeps in its data folder: the leaves and their aliases.
    u32 CountDataFids() {
        CFastBuffer<CSystemFid*> leaves;
        Engine().GetDataFolder()->CollectFids(leaves, false);
        std::set<CSystemFid*> seen;
        std::vector<CSystemFid*> pending(leaves.m_Items, leaves.m_Items + leaves.m_Count);
        leaves.FreeItems();
        while (!pending.empty()) {
            CSystemFid* fid = pending.back();
            pending.pop_back();
            if (seen.insert(fid).second)
                pending.insert(pending.end(), fid->m_Aliases.m_Items,
                               fid->m_Aliases.m_Items + fid->m_Aliases.m_Count);
        }
        return u32(seen.size());
    }

    CMwNodRef m_Loader;
};

// Only default records: both counts 0, and the set holds the ShaderFlags record alone. The flag
// chunk carries the view pair only with bit 0.
TEST_F(PlugMaterialCustom, WrittenBodies) {
    const CMwNodRef held(new CPlugMaterialCustom);
    auto& custom = As<CPlugMaterialCustom>(held);
    custom.m_LoadFxColors.emplace_back(CMwId::FromValue(4));
    custom.m_LoadFxReals.emplace_back(CMwId::FromValue(5));
    custom.BuildParamSet();
    EXPECT_EQ(custom.m_ParamSet.GetCount(), 1u);
    EXPECT_EQ(WriteChunkBody(custom, 0x0903A00A), CBody().U32(0).U32(0).Bytes());
    EXPECT_EQ(custom.CountOverriddenValues(CPlugMaterialCustom::ELoadFxList_Colors), 0u);

    custom.m_OverrideFlags = 0x6;
    custom.m_ShaderFlags1 = 0x11223344;
    custom.m_ShaderFlags2 = 0x0000FFF0;
    custom.m_VIdMask = 0x00F0;
    custom.m_VIdValues = 0x0030;
    EXPECT_EQ(WriteChunkBody(custom, 0x0903A00B),
              CBody().U32(0x6).U32(0x11223344).U32(0x0000FFF0).Bytes());
    custom.m_OverrideFlags = 0x7;
    EXPECT_EQ(WriteChunkBody(custom, 0x0903A00B),
              CBody().U32(0x7).U32(0x11223344).U32(0x0000FFF0).U16(0x00F0).U16(0x0030).Bytes());
    // A slot: name id, a zero word, then the file reference (nothing in a bare chunk archive).
    custom.m_BitmapSlots.emplace_back(CMwId::FromValue(9), nullptr);
    EXPECT_EQ(WriteChunkBody(custom, 0x0903A006), CBody().U32(1).Id(9).U32(0).Bytes());
}

// Everything the written chunks hold comes back in both encodings, and the next save gives the
// same bytes. Records still default are not stored, so they are gone after the load.
TEST_F(PlugMaterialCustom, ChunksRoundTrip) {
    for (const u32 flags :
         {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
        SCOPED_TRACE(flags);
        const CMwNodRef held(new CPlugMaterialCustom);
        auto& custom = As<CPlugMaterialCustom>(held);
        custom.m_BitmapSlots.emplace_back(CMwId::FromName("Diffuse"), nullptr);
        custom.m_BitmapSlots.emplace_back(CMwId::FromName("Normal"), nullptr);
        custom.m_LoadFxColors.push_back(MakeValue(1, 4, 1, false, 0.25f));
        custom.m_LoadFxColors.emplace_back(CMwId::FromValue(2)); // default: dropped
        custom.m_LoadFxColors.push_back(MakeValue(3, 3, 3, true, 2));
        custom.m_LoadFxReals.push_back(MakeValue(4, 1, 2, true, -1));
        custom.m_OverrideFlags = 0x5D;
        custom.m_ShaderFlags1 = 0x40000001;
        custom.m_ShaderFlags2 = 0xFFF0;
        custom.m_VIdMask = 0x0F0F;
        custom.m_VIdValues = 0x0A0A;
        const std::string first = Save(held.Get(), flags);
        const CMwNodRef back = Load(first);
        ASSERT_TRUE(back && back->IsKindOf(CPlugMaterialCustom::s_ClassId));
        auto& read = As<CPlugMaterialCustom>(back);
        ASSERT_EQ(read.m_BitmapSlots.size(), 2u);
        EXPECT_EQ(read.m_BitmapSlots[1].m_Name, CMwId::FromName("Normal"));
        ASSERT_EQ(read.m_LoadFxColors.size(), 2u);
        ASSERT_EQ(read.m_LoadFxReals.size(), 1u);
        const Fx* expected[] = {&custom.m_LoadFxColors[0], &custom.m_LoadFxColors[2],
                                &custom.m_LoadFxReals[0]};
        const Fx* got[] = {&read.m_LoadFxColors[0], &read.m_LoadFxColors[1],
                           &read.m_LoadFxReals[0]};
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i]->m_Name, expected[i]->m_Name);
            EXPECT_EQ(got[i]->GetFlags(), expected[i]->GetFlags());
            // Each element keeps its leading components.
            const u32 components = expected[i]->GetComponentCount();
            for (u32 e = 0; e < expected[i]->GetElementCount(); ++e)
                EXPECT_EQ(std::memcmp(&got[i]->GetValues()[e], &expected[i]->GetValues()[e],
                                      components * sizeof(f32)),
                          0)
                    << "record " << i << " element " << e;
        }
        EXPECT_EQ(read.m_OverrideFlags, 0x5Du);
        EXPECT_EQ(read.m_ShaderFlags1, 0x40000001u);
        EXPECT_EQ(read.m_ShaderFlags2, 0xFFF0u);
        EXPECT_EQ(read.m_VIdMask, 0x0F0Fu);
        EXPECT_EQ(read.m_VIdValues, 0x0A0Au);
        EXPECT_EQ(Save(back.Get(), flags), first);
    }
}

// The older chunks, each read into a custom material that already holds one colour record
// (number 7, two elements) and one slot: what each leaves.
TEST_F(PlugMaterialCustom, OlderChunks) {
    struct Case {
        const char* what;
        u32 chunkId;
        std::string body;
        std::function<void(CPlugMaterialCustom&)> check;
    };
    const Vec4 old0 = V(10, 20, 30, 40);
    const Case cases[] = {
        {"slots with an ignored word", 0x0903A000,
         CBody().U32(2).Id(5).U32(77).Id(6).U32(0).Bytes(),
         [](CPlugMaterialCustom& c) {
             ASSERT_EQ(c.m_BitmapSlots.size(), 2u);
             EXPECT_EQ(c.m_BitmapSlots[1].m_Name, CMwId::FromValue(6));
             EXPECT_EQ(c.m_BitmapSlots[0].m_BitmapFid, nullptr);
         }},
        {"slots with a second name", 0x0903A003, CBody().U32(1).Id(5).Id(8).U32(1).Bytes(),
         [](CPlugMaterialCustom& c) {
             ASSERT_EQ(c.m_BitmapSlots.size(), 1u);
             EXPECT_EQ(c.m_BitmapSlots[0].m_Name, CMwId::FromValue(5));
         }},
        {"default values", 0x0903A001,
         CBody()
             .U32(1)
             .Id(3)
             .U32(9)
             .F32({1, 2, 3, 4})
             .U32(1)
             .Id(4)
             .U32(9)
             .F32({5, 6, 7, 8})
             .Bytes(),
         [](CPlugMaterialCustom& c) {
             ASSERT_EQ(c.m_LoadFxColors.size(), 1u);
             ASSERT_EQ(c.m_LoadFxReals.size(), 1u);
             EXPECT_EQ(c.m_LoadFxColors[0].GetFlags(), Fx::s_NewFlags);
             EXPECT_TRUE(Same(c.m_LoadFxReals[0].GetValues()[0], V(5, 6, 7, 8)));
             c.BuildParamSet();
             EXPECT_EQ(c.m_ParamSet.GetCount(), 2u) << "the flags and the slot only";
         }},
        {"one-component values", 0x0903A007,
         CBody().U32(2).Id(3).F32({1, 2, 3, 4}).Id(4).F32({5, 6, 7, 8}).U32(0).Bytes(),
         [](CPlugMaterialCustom& c) {
             ASSERT_EQ(c.m_LoadFxColors.size(), 2u);
             EXPECT_TRUE(c.m_LoadFxReals.empty());
             EXPECT_EQ(c.m_LoadFxColors[0].GetFlags(), 0x24u);
             EXPECT_TRUE(Same(c.m_LoadFxColors[1].GetValues()[0], V(5, 6, 7, 8)));
         }},
        {"two components keep the other two", 0x0903A008,
         CBody().U32(1).Id(3).U32(2).U32(1).F32({1, 2}).U32(0).Bytes(),
         [old0](CPlugMaterialCustom& c) {
             ASSERT_EQ(c.m_LoadFxColors.size(), 1u);
             const Fx& r = c.m_LoadFxColors[0];
             EXPECT_EQ(r.GetFlags(), (2u << 2) | (1u << 5) | Fx::s_CarriedBit);
             EXPECT_TRUE(Same(r.GetValues()[0], V(1, 2, old0.z, old0.w)));
         }},
        {"seven components keep the stream in step", 0x0903A008,
         CBody()
             .U32(1)
             .Id(3)
             .U32(7)
             .U32(0)
             .F32({1, 2, 3, 4, 5, 6, 7})
             .U32(1)
             .Id(4)
             .U32(0)
             .U32(0)
             .Bytes(),
         [](CPlugMaterialCustom& c) {
             const Fx& r = c.m_LoadFxColors[0];
             EXPECT_EQ(r.GetComponentCount(), 4u);
             EXPECT_TRUE(Same(r.GetValues()[0], V(1, 2, 3, 4)));
             ASSERT_EQ(c.m_LoadFxReals.size(), 1u);
             EXPECT_EQ(c.m_LoadFxReals[0].m_Name, CMwId::FromValue(4));
             EXPECT_EQ(c.m_LoadFxReals[0].GetComponentCount(), 1u) << "0 components keep 1";
         }},
        {"function reference none", 0x0903A002, CBody().U32(0xFFFFFFFF).Bytes(),
         [](CPlugMaterialCustom& c) { EXPECT_TRUE(c.m_FuncShaderFids.empty()); }},
        {"override flags", 0x0903A005, CBody().U32(0x3).U16(0x0042).Bytes(),
         [](CPlugMaterialCustom& c) {
             EXPECT_EQ(c.m_OverrideFlags, 0x3u);
             EXPECT_EQ(c.m_VIdMask, 0xFFFFu);
             EXPECT_EQ(c.m_VIdValues, 0x0042u);
             EXPECT_EQ(c.m_ShaderFlags1, 0u);
         }},
        {"override and flag words", 0x0903A009,
         CBody().U32(0x11).U32(0xA).U32(0xB).U16(0x0007).Bytes(),
         [](CPlugMaterialCustom& c) {
             EXPECT_EQ(c.m_OverrideFlags, 0x11u);
             EXPECT_EQ(c.m_ShaderFlags1, 0xAu);
             EXPECT_EQ(c.m_ShaderFlags2, 0xBu);
             EXPECT_EQ(c.m_VIdMask, 0xFFFFu);
             EXPECT_EQ(c.m_VIdValues, 0x0007u);
         }},
        {"override words without the view pair", 0x0903A009,
         CBody().U32(0x10).U32(1).U32(2).Bytes(),
         [](CPlugMaterialCustom& c) {
             EXPECT_EQ(c.m_VIdMask, 0u);
             EXPECT_EQ(c.m_ShaderFlags2, 2u);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const CMwNodRef held(new CPlugMaterialCustom);
        auto& custom = As<CPlugMaterialCustom>(held);
        custom.m_BitmapSlots.emplace_back(CMwId::FromValue(1), nullptr);
        custom.m_LoadFxColors.push_back(MakeValue(7, 4, 2, false, 0));
        custom.m_LoadFxColors[0].GetValues()[0] = old0;
        ReadChunkBody(custom, test.chunkId, test.body);
        test.check(custom);
    }
    const CMwNodRef probe(new CPlugMaterialCustom);
    EXPECT_EQ(probe->GetChunkInfo(0x0903A009) & 0x10, 0x10u) << "skippable";
}

// The older function chunk keeps the file of the function it names; a function without a file,
// no function or a nod of another class (dropped with a log line) empties the list.
TEST_F(PlugMaterialCustom, OlderFunctionChunk) {
    const u32 fidsAtStart = CountDataFids();
    const CMwNodRef filed(new CFuncShaders);
    CSystemFid* fid = SaveFile(filed.Get(), "Pulse.FuncShader.Zun");
    ASSERT_NE(fid, nullptr);
    const CMwNodRef unfiled(new CFuncShaders);
    const CMwNodRef other(new CPlugMaterial);
    const CMwNodRef held(new CPlugMaterialCustom);
    auto& custom = As<CPlugMaterialCustom>(held);
    const std::string reference = CBody().U32(0).Bytes();
    ReadChunkBody(custom, 0x0903A002, reference, false, filed.Get());
    EXPECT_EQ(custom.m_FuncShaderFids, std::vector<CSystemFid*>{fid});
    ReadChunkBody(custom, 0x0903A002, reference, false, unfiled.Get());
    EXPECT_TRUE(custom.m_FuncShaderFids.empty());
    custom.m_FuncShaderFids = {fid};
    const CLogWatch log;
    ReadChunkBody(custom, 0x0903A002, reference, false, other.Get());
    EXPECT_TRUE(custom.m_FuncShaderFids.empty());
    EXPECT_NE(log.Since().find("CPlugMaterialCustom: the function read is a nod of class "
                               "0x09079000; it is dropped"),
              std::string::npos);
    m_LiveAtStart += CountDataFids() - fidsAtStart;
}

// The older chunks again, from the byte images and the state a Python script makes from the
// stored forms' tables (tests/plug/shader/shader_chunks.py custom), each read into a new custom
// material.
TEST_F(PlugMaterialCustom, OlderFormsGiveTheScriptsState) {
    std::istringstream lines(RunCommand(std::string(ENGINE_TEST_PYTHON) + " " +
                                        ENGINE_TEST_SOURCE_DIR +
                                        "/tests/plug/shader/shader_chunks.py custom"));
    const auto records = [](const std::vector<Fx>& list) {
        std::string out;
        for (const Fx& record : list) {
            char text[96];
            u32 bits[4];
            std::memcpy(bits, &record.GetValues()[0], 16);
            std::snprintf(text, sizeof text, "%s%u/%08x/%08x.%08x.%08x.%08x",
                          out.empty() ? "" : ",", record.m_Name.m_Value, record.GetFlags(), bits[0],
                          bits[1], bits[2], bits[3]);
            out += text;
        }
        return out.empty() ? "-" : out;
    };
    std::string line;
    u32 cases = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        u32 chunk = 0, override = 0, mask = 0, values = 0, word1 = 0, word2 = 0;
        std::string hex, slots, colours, reals;
        ASSERT_TRUE(fields >> std::hex >> chunk >> hex >> slots >> colours >> reals >> override >>
                    mask >> values >> word1 >> word2);
        std::string body;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            body += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        const CMwNodRef held(new CPlugMaterialCustom);
        auto& custom = As<CPlugMaterialCustom>(held);
        ReadChunkBody(custom, chunk, body);
        std::string ours;
        for (const CSystemParamPlugSampler& slot : custom.m_BitmapSlots)
            ours += std::string(ours.empty() ? "" : ",") + std::to_string(slot.m_Name.m_Value);
        EXPECT_EQ(ours.empty() ? "-" : ours, slots);
        EXPECT_EQ(records(custom.m_LoadFxColors), colours);
        EXPECT_EQ(records(custom.m_LoadFxReals), reals);
        EXPECT_EQ(custom.m_OverrideFlags, override);
        EXPECT_EQ(custom.m_VIdMask, mask);
        EXPECT_EQ(custom.m_VIdValues, values);
        EXPECT_EQ(custom.m_ShaderFlags1, word1);
        EXPECT_EQ(custom.m_ShaderFlags2, word2);
        ++cases;
    }
    EXPECT_EQ(cases, 42u);
}

// Bodies that claim more than they hold fail with a log line and leave the custom material as it
// was.
TEST_F(PlugMaterialCustom, BadCountsFailCleanly) {
    struct Case {
        const char* what;
        u32 chunkId;
        std::string body;
    };
    const Case cases[] = {
        {"5000 elements", 0x0903A00A, CBody().U32(1).Id(3).U32(4).U32(5000).U32(0).Bytes()},
        {"elements past the body", 0x0903A00A,
         CBody().U32(1).Id(3).U32(4).U32(1000).U32(0).Bytes()},
        {"components past the body", 0x0903A008,
         CBody().U32(1).Id(3).U32(0x7FFFFFFF).U32(0).Bytes()},
        {"values past the body", 0x0903A00A, CBody().U32(0x00100000).Bytes()},
        {"records then a short second list", 0x0903A007,
         CBody().U32(1).Id(3).F32({1, 2, 3, 4}).U32(50).Bytes()},
        {"slots past the body", 0x0903A006, CBody().U32(0x00100000).Bytes()},
        {"functions past the body", 0x0903A004, CBody().U32(0x00100000).Bytes()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const CMwNodRef held(new CPlugMaterialCustom);
        auto& custom = As<CPlugMaterialCustom>(held);
        custom.m_BitmapSlots.emplace_back(CMwId::FromValue(1), nullptr);
        custom.m_LoadFxColors.push_back(MakeValue(7, 4, 2, false, 3));
        const CLogWatch log;
        EXPECT_THROW(ReadChunkBody(custom, test.chunkId, test.body), CClassicBufferException);
        EXPECT_EQ(custom.m_BitmapSlots.size(), 1u);
        ASSERT_EQ(custom.m_LoadFxColors.size(), 1u);
        EXPECT_EQ(custom.m_LoadFxColors[0].GetFlags(), MakeValue(7, 4, 2, false, 3).GetFlags());
        EXPECT_TRUE(Same(custom.m_LoadFxColors[0].GetValues()[1], V(4, 4.5f, -3, 1)));
        EXPECT_TRUE(custom.m_LoadFxReals.empty());
    }
}

// A shader of one pass whose pixel program has a matrix constant "Tint" (4 registers, rows 0-3)
// followed by "Glow" (row 4), installed in a material with the custom material.
struct CValueScene {
    CValueScene() {
        auto& s = As<CTestShader>(shader);
        auto& p = As<CPlugShaderPass>(pass);
        p.SetProgram(CPlugShaderPass::Vertex, &As<CTestGpuProgramV>(vertex));
        p.SetProgram(CPlugShaderPass::Pixel, &As<CTestGpuProgramP>(pixel));
        auto& program = As<CTestGpuProgramP>(pixel);
        LoadFxEntry tint, glow;
        EXPECT_TRUE(LoadFxEntry::Make(CMwId::FromName("Tint"), 4, 4, 0, 1, 0, tint));
        EXPECT_TRUE(LoadFxEntry::Make(CMwId::FromName("Glow"), 1, 1, 0, 1, 4, glow));
        program.m_Script.m_Result.LoadFx = {tint, glow};
        program.m_Script.m_Result.LoadFxDefaults = std::vector<Vec4>(5, V(0, 0, 0, 0));
        EXPECT_EQ(program.Compile(1, 0), 1);
        s.AddPass(&p);
        p.RebindValues(CPlugShaderPass::Pixel);
        EXPECT_EQ(p.m_Values[1].size(), 5u);
        As<CPlugMaterial>(material).SetDeviceShader(&s, 0);
        auto& c = As<CPlugMaterialCustom>(custom);
        c.m_LoadFxColors.emplace_back(CMwId::FromName("Tint"));
        c.m_LoadFxColors.emplace_back(CMwId::FromName("Unknown"));
        c.m_LoadFxReals.push_back(MakeValue(0, 4, 3, false, 0));
        c.m_LoadFxReals[0].m_Name = CMwId::FromName("Glow");
        As<CPlugMaterial>(material).SetCustomMaterial(&c);
    }
    ~CValueScene() { As<CPlugMaterial>(material).SetCustomMaterial(nullptr); }
    std::vector<Vec4>& Rows() { return As<CPlugShaderPass>(pass).m_Values[1]; }
    CPlugMaterialCustom& Custom() { return As<CPlugMaterialCustom>(custom); }

    CMwNodRef shader{new CTestShader};
    CMwNodRef pass{new CPlugShaderPass};
    CMwNodRef vertex{new CTestGpuProgramV};
    CMwNodRef pixel{new CTestGpuProgramP};
    CMwNodRef material{new CPlugMaterial};
    CMwNodRef custom{new CPlugMaterialCustom};
};

// The shader's rows take the value only within the constant; the record takes it in its one
// value, or in an element it has.
TEST_F(PlugMaterialCustom, SetLoadFxValue) {
    const Vec4 v = V(1, 2, 3, 4);
    const Vec4 zero = V(0, 0, 0, 0);
    {
        CValueScene scene;
        CPlugMaterialCustom& c = scene.Custom();
        // The material alone holds its shader, which has no file: edits patch it in place.
        CPlugShader* shader = As<CPlugMaterial>(scene.material).GetShader();
        ASSERT_NE(shader, nullptr);
        scene.shader = CMwNodRef();
        c.SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0, v, 3);
        EXPECT_EQ(As<CPlugMaterial>(scene.material).GetShader(), shader);
        EXPECT_TRUE(Same(scene.Rows()[3], v));
        EXPECT_TRUE(Same(c.m_LoadFxColors[0].GetValues()[0], v)) << "one element: its value";
        EXPECT_FALSE(c.m_LoadFxColors[0].IsDefault());
        EXPECT_EQ(c.m_ParamSet.GetCount(), 3u) << "ShaderFlags, Tint and Glow";
        EXPECT_EQ(c.CountOverriddenValues(CPlugMaterialCustom::ELoadFxList_Colors), 1u);

        // Element 5 is past Tint's four registers: Glow's row is left alone.
        const Vec4 w = V(5, 6, 7, 8);
        c.SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0, w, 5);
        EXPECT_TRUE(Same(scene.Rows()[4], zero));
        EXPECT_TRUE(Same(c.m_LoadFxColors[0].GetValues()[0], w));

        // A record of three elements: element 2 is stored, element 3 is not.
        c.SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Reals, 0, w, 0);
        EXPECT_TRUE(Same(scene.Rows()[4], w));
        EXPECT_TRUE(Same(c.m_LoadFxReals[0].GetValues()[0], w));
        const Vec4 before = c.m_LoadFxReals[0].GetValues()[2];
        c.SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Reals, 0, v, 3);
        EXPECT_TRUE(Same(c.m_LoadFxReals[0].GetValues()[2], before));

        // A name the chosen shader does not carry: the record keeps the value all the same.
        c.SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 1, v, 0);
        EXPECT_FALSE(c.m_LoadFxColors[1].IsDefault());
        EXPECT_TRUE(Same(c.m_LoadFxColors[1].GetValues()[0], v));
        EXPECT_EQ(c.m_ParamSet.GetCount(), 4u) << "ShaderFlags, Tint, Unknown and Glow";

        // An index past the list changes nothing.
        c.SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 2, v, 0);
        EXPECT_EQ(c.m_LoadFxColors.size(), 2u);
    }
    // Without an owner the value is stored and the set rebuilt.
    const CMwNodRef held(new CPlugMaterialCustom);
    auto& alone = As<CPlugMaterialCustom>(held);
    alone.m_LoadFxColors.emplace_back(CMwId::FromName("Tint"));
    alone.SetLoadFxValue(CPlugMaterialCustom::ELoadFxList_Colors, 0, v, 0);
    EXPECT_TRUE(Same(alone.m_LoadFxColors[0].GetValues()[0], v));
    EXPECT_EQ(alone.m_ParamSet.GetCount(), 2u);
}

// A loaded shader's layer named like the slot shows the file at once: a bitmap file itself, an
// image file through a copy of the layer's bitmap. The same file twice loads nothing.
TEST_F(PlugMaterialCustom, SetBitmapPatchesLayer) {
    const u32 fidsAtStart = CountDataFids();
    auto bitmapFile = [&](const std::string& name, const Vec4& colour) {
        const CMwNodRef image(new CPlugFileGen);
        As<CPlugFileGen>(image).GeneratePlain(colour, 4, 4, 4);
        CMwNodRef bitmap(new CPlugBitmap);
        As<CPlugBitmap>(bitmap).SetImage(&As<CPlugFileImg>(image));
        EXPECT_NE(SaveFile(bitmap.Get(), name), nullptr);
        return bitmap->GetFid();
    };
    CSystemFid* baseFid = bitmapFile("Base.Texture.Zun", {1, 0, 0, 1});
    CSystemFid* otherFid = bitmapFile("Other.Texture.Zun", {0, 0, 1, 1});
    // An image file of its own: a TGA made by ImageMagick, known by its name once the plug
    // library's file classes are installed.
    const CPlugStarted started;
    RunCommand("convert -size 4x4 xc:'#00FF00' " + HostFile("Green.tga") + " 2>&1");
    CSystemFid* imageFid = Engine().GetFileFid(nullptr, Name("Green.tga"), nullptr);
    CSystemFid* shaderFid = nullptr;
    {
        const CMwNodRef base = LoadFidInFull(baseFid);
        const CMwNodRef shader(new CPlugShaderApply);
        CPlugBitmapApply* layer =
            As<CPlugShaderApply>(shader).AddLayer(&As<CPlugBitmap>(base), GxTexOp_Modulate, 0);
        ASSERT_NE(layer, nullptr);
        layer->m_Name.SetFromName("Diffuse");
        CPlugBitmapApply* bare =
            As<CPlugShaderApply>(shader).AddLayer(nullptr, GxTexOp_Modulate, 0);
        ASSERT_NE(bare, nullptr);
        bare->m_Name.SetFromName("Bare");
        shaderFid = SaveFile(shader.Get(), "Model.Shader.Zun");
    }
    ASSERT_TRUE(baseFid && otherFid && imageFid && shaderFid);
    const CMwNodRef material(new CPlugMaterial);
    auto& m = As<CPlugMaterial>(material);
    const CMwNodRef shader = LoadFidInFull(shaderFid);
    ASSERT_TRUE(shader && shader->IsKindOf(CPlugShaderApply::s_ClassId));
    m.SetDeviceShader(&As<CPlugShader>(shader), 0);
    const CMwNodRef held(new CPlugMaterialCustom);
    auto& custom = As<CPlugMaterialCustom>(held);
    custom.m_BitmapSlots.emplace_back(CMwId::FromName("Diffuse"), baseFid);
    custom.m_BitmapSlots.emplace_back(CMwId::FromName("Nowhere"), nullptr);
    custom.m_BitmapSlots.emplace_back(CMwId::FromName("Bare"), nullptr);
    m.SetCustomMaterial(&custom);
    CPlugBitmapApply* fileLayer = As<CPlugShaderApply>(shader).GetApply(0);
    ASSERT_NE(fileLayer, nullptr);
    // Held here: the layer lets go of it when it takes the other bitmap.
    const CMwNodRef baseHeld(fileLayer->GetBitmap());
    CPlugBitmap* baseBitmap = fileLayer->GetBitmap();
    ASSERT_NE(baseBitmap, nullptr);

    // The file's nod is everyone's: the edit goes to a copy the material holds alone, which
    // later edits patch in place.
    custom.SetBitmap(0, otherFid);
    CPlugShader* own = m.GetShader();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, shader.Get());
    EXPECT_EQ(own->GetFid(), nullptr);
    EXPECT_EQ(fileLayer->GetBitmap(), baseBitmap);
    CPlugBitmapApply* layer = static_cast<CPlugShaderApply*>(own)->GetApply(0);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer->GetBitmap(), nullptr);
    EXPECT_EQ(layer->GetBitmap()->GetFid()->GetMasterFid(), otherFid);
    EXPECT_EQ(custom.m_BitmapSlots[0].m_BitmapFid, otherFid);
    // Again with the same file: nothing is loaded, so a bitmap put back by hand stays.
    const CMwNodRef other(layer->GetBitmap());
    layer->SetBitmap(baseBitmap);
    const u32 live = CMwNod::GetLiveNodCount();
    custom.SetBitmap(0, otherFid);
    EXPECT_EQ(layer->GetBitmap(), baseBitmap);
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live);

    // An image file: a copy of the layer's bitmap, without its file, shows it.
    custom.SetBitmap(0, imageFid);
    EXPECT_EQ(m.GetShader(), own);
    CPlugBitmap* shown = layer->GetBitmap();
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown, baseBitmap);
    EXPECT_EQ(shown->GetFid(), nullptr);
    ASSERT_NE(shown->GetImage(), nullptr);
    EXPECT_EQ(shown->GetImage()->GetFid()->GetMasterFid(), imageFid);
    EXPECT_EQ(custom.m_BitmapSlots[0].m_BitmapFid, imageFid);

    // A file that holds no bitmap is not shown; the slot keeps it.
    {
        const CLogWatch log;
        custom.SetBitmap(0, shaderFid);
        EXPECT_EQ(layer->GetBitmap(), shown);
        EXPECT_EQ(custom.m_BitmapSlots[0].m_BitmapFid, shaderFid);
        EXPECT_NE(log.Since().find("is not a bitmap; the layer \"Diffuse\" is kept"),
                  std::string::npos);
    }
    // An image file that no bitmap shows yet (the first one now belongs to the copy), for a layer
    // without a bitmap: nothing to copy, the layer stays empty.
    RunCommand("convert -size 2x2 xc:'#0000FF' " + HostFile("Blue.tga") + " 2>&1");
    CSystemFid* blueFid = Engine().GetFileFid(nullptr, Name("Blue.tga"), nullptr);
    ASSERT_NE(blueFid, nullptr);
    {
        const CLogWatch log;
        custom.SetBitmap(2, blueFid);
        CPlugBitmapApply* bare = static_cast<CPlugShaderApply*>(m.GetShader())->GetApply(1);
        ASSERT_NE(bare, nullptr);
        EXPECT_EQ(bare->GetBitmap(), nullptr);
        EXPECT_EQ(custom.m_BitmapSlots[2].m_BitmapFid, blueFid);
        EXPECT_NE(log.Since().find("the layer \"Bare\" has no bitmap to show the image"),
                  std::string::npos);
    }
    // A slot naming no layer still keeps the file; an index past the slots changes nothing.
    custom.SetBitmap(1, otherFid);
    EXPECT_EQ(custom.m_BitmapSlots[1].m_BitmapFid, otherFid);
    custom.SetBitmap(3, otherFid);
    EXPECT_EQ(custom.m_BitmapSlots.size(), 3u);
    m.SetCustomMaterial(nullptr);
    m.ClearDeviceShaders();
    // What is left is the engine's: the file ids of the five files.
    const u32 kept = CountDataFids() - fidsAtStart;
    EXPECT_EQ(kept, 5u);
    m_LiveAtStart += kept;
}

} // namespace
