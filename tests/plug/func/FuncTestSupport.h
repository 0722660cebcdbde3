#pragma once
// Shared pieces of the function and light tests: the fixture (the Plug engine fixture with the
// test function, checking that every nod and test state is gone at the end), member access by
// path text, chunk bodies read and written alone with a table of nods for the references, and
// whole archive images.
#include "core/base/ClassicArchive.h"
#include "core/base/ClassicBuffer.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/func/FuncTestNods.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

class CFuncFixture : public CPlugNodCountFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_FuncTestClassList);
        CPlugNodCountFixture::SetUp();
    }
    void TearDown() override {
        EXPECT_EQ(CFuncTestState::s_Live, 0) << "a function state of the test is left";
        CPlugNodCountFixture::TearDown();
    }

    // The archive image of the nod; with capped clear, inline bodies nested past the readers' cap
    // are written too (a damaged image).
    std::string SaveImage(CMwNod* nod, u32 flags, bool capped = true) {
        CClassicBufferMemory image;
        CSystemArchive saver;
        saver.m_CapWrittenDepth = capped;
        EXPECT_EQ(saver.SaveToMemory(&image, nod, flags), 1);
        Engine().ReleaseMemoryFid(&image);
        return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
    }
    // The main nod of an archive image, or null.
    CMwNod* LoadImage(const std::string& bytes) {
        CClassicBufferMemory image;
        image.Write(bytes.data(), u32(bytes.size()));
        image.Rewind();
        CMwNod* out = nullptr;
        return LoadNodFromMemoryBuffer(&image, &out) == 1 ? out : nullptr;
    }
};

// A list of `count` new test functions.
class CTestList {
public:
    explicit CTestList(u32 count) : m_Held(new CFuncShaders) {
        for (u32 i = 0; i < count; ++i) {
            const CMwNodRef func(new CFuncShaderTest);
            List().AddUnique(static_cast<CFuncShader*>(func.Get()));
            m_Funcs.push_back(func);
        }
    }
    CFuncShaders& List() const { return *static_cast<CFuncShaders*>(m_Held.Get()); }
    CFuncShaderTest& Func(u32 i) const { return *static_cast<CFuncShaderTest*>(m_Funcs[i].Get()); }

private:
    CMwNodRef m_Held;
    std::vector<CMwNodRef> m_Funcs;
};

struct CFuncPath {
    CFuncPath(CMwNod& nod, const char* text) {
        Result = Path.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(text));
        EXPECT_EQ(Result, 0u) << text;
    }
    CMwMemberPath Path;
    u32 Result;
};

template <class T>
u32 SetValue(CMwNod& nod, const char* text, T value) {
    CFuncPath path(nod, text);
    return nod.SetParam(&path.Path, &value);
}

template <class T>
T GetValue(CMwNod& nod, const char* text) {
    CFuncPath path(nod, text);
    CMwParamValue out;
    T value{};
    EXPECT_EQ(nod.GetParam(&path.Path, &out), 0u) << text;
    if (out.Value)
        std::memcpy(&value, out.Value, sizeof value);
    return value;
}

// Nod members give and take the nod pointer itself.
inline CMwNod* GetNod(CMwNod& nod, const char* text) {
    CFuncPath path(nod, text);
    CMwParamValue out;
    EXPECT_EQ(nod.GetParam(&path.Path, &out), 0u) << text;
    return static_cast<CMwNod*>(const_cast<void*>(out.Value));
}

inline u32 SetNod(CMwNod& nod, const char* text, CMwNod* value) {
    CFuncPath path(nod, text);
    return nod.SetParam(&path.Path, value);
}

inline u32 AddNod(CMwNod& nod, const char* text, CMwNod* value) {
    CFuncPath path(nod, text);
    return nod.AddParam(&path.Path, value);
}

inline u32 SubIndex(CMwNod& nod, const char* text, u32 index) {
    CFuncPath path(nod, text);
    return nod.SubParam(&path.Path, &index);
}

inline std::string Words(std::initializer_list<u32> words) {
    std::string out;
    for (u32 w : words)
        out.append(reinterpret_cast<const char*>(&w), 4);
    return out;
}

inline std::string Floats(std::initializer_list<f32> values) {
    std::string out;
    for (f32 v : values)
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
}

// References archived as indexes into a table of nods (0xFFFFFFFF for null; an index past the
// table reads as null).
class CNodTableArchive : public CClassicArchive {
public:
    explicit CNodTableArchive(std::vector<CMwNod*> nods) : m_Nods(std::move(nods)) {}
    void ArchiveNodRef(CMwNod*& nod) override {
        u32 index = 0xFFFFFFFF;
        if (m_Writing) {
            for (u32 i = 0; i < m_Nods.size(); ++i)
                if (nod && m_Nods[i] == nod)
                    index = i;
            WriteUInts(&index, 1);
            return;
        }
        ReadUInts(&index, 1);
        nod = index < m_Nods.size() ? m_Nods[index] : nullptr;
    }

    std::vector<CMwNod*> m_Nods;
};

inline void ReadChunk(CMwNod& nod, u32 chunkId, const std::string& bytes,
                      std::vector<CMwNod*> nods = {}) {
    CNodTableArchive archive(std::move(nods));
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    memory->Write(bytes.data(), u32(bytes.size()));
    memory->Rewind();
    nod.ArchiveChunk(archive, chunkId);
}

inline std::string WriteChunk(CMwNod& nod, u32 chunkId, std::vector<CMwNod*> nods = {}) {
    CNodTableArchive archive(std::move(nods));
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    nod.ArchiveChunk(archive, chunkId);
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}
