#pragma once
// The fixture of the shader and pass tests: the plug classes with the scripted GPU programs and
// the test shader, a System engine over a temporary install folder, and a check at the end of each
// test that every nod it made is gone. Also an observer that records the messages it gets and a
// change listener that records the shaders it is told of.
#include "plug/shader/PlugShader.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/gpu/TestGpuPrograms.h"
#include "tests/plug/shader/TestShader.h"

#include <vector>

class CShaderFixture : public CInstallFixture<CPlugFixture> {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_TestGpuProgramClassList);
        CMwClassRegistry::AddClassList(g_ShaderTestClassList);
        CInstallFixture::SetUp();
        m_LiveAtStart = CMwNod::GetLiveNodCount();
    }
    void TearDown() override {
        CPlugShader::SetChangeListener(nullptr);
        EXPECT_EQ(CMwNod::GetLiveNodCount(), m_LiveAtStart) << "a nod of the test is left";
        CInstallFixture::TearDown();
    }

    u32 m_LiveAtStart = 0;
};

// Records every message it is sent, with its sender.
class CMessageRecorder : public CMwNod {
public:
    void OnMessage(u32* messageId, CMwNod* sender, u32) override {
        m_Messages.push_back({*messageId, sender});
    }
    struct SMessage {
        u32 Id;
        CMwNod* Sender;
    };
    std::vector<SMessage> m_Messages;
};

// Records the shaders that became dirty, with their render word at that moment.
class CRecordingListener : public CPlugShaderChangeListener {
public:
    void OnShaderDirty(CPlugShader* shader) override {
        m_Shaders.push_back(shader);
        m_Words.push_back(shader->m_RenderFlags);
    }
    std::vector<CPlugShader*> m_Shaders;
    std::vector<u32> m_Words;
};
