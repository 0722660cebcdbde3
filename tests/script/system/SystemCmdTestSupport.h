#pragma once
// The fixture of the System command tests: the script fixture with its System engine over an
// install folder in a temporary folder, whose "GameData" is the engine's data folder, and the
// writer of its files.
#include "tests/script/ScriptTestSupport.h"
#include "tests/script/support/ScriptSystemCmds.h"

#include <filesystem>
#include <fstream>

class CSystemCmdFixture : public CScriptFixture {
protected:
    void SetUp() override {
        CScriptFixture::SetUp();
        m_Host.reset();
        std::filesystem::create_directories(m_Temp.File("GameData"));
        CClassicWideString current = m_Temp.Engine();
        StripTrailingSlashes(current);
        m_Host = std::make_unique<CEngineHost>(FakeEngineHost(current));
        ASSERT_NE(m_Host->Engine().GetDataFolder(), nullptr);
    }

    // Writes the bytes as the file of that name ('/' separated) under the install folder.
    void WriteFile(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = m_Temp.File(name);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    void WriteData(const std::string& name, const std::string& bytes) const {
        WriteFile("GameData/" + name, bytes);
    }

    CTempFolder m_Temp;
};
