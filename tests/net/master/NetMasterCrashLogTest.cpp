// The crash-log upload of the master-server client in a temporary install folder: valid logs are
// posted and moved into "LogCrash", badly named and empty ones stay, a log whose move is blocked
// is deleted, and nothing moves while the client is not connected.
#include "MasterTestSupport.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "net/engine/NetClasses.h"
#include "net/http/NetHttpClient.h"
#include "system/SystemClasses.h"
#include "system/config/GpuInfo.h"
#include "system/config/SystemConfig.h"
#include "tests/support/http/FakeHttpTransport.h"
#include "tests/support/net/TestMasterServer.h"
#include "tests/system/engine/EngineTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

using namespace fake_http;

Script Ok(const std::string& body) {
    return {
        {Headers("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
         Data(body), End()}};
}

std::set<std::string> Names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

// A System engine on a temporary install folder whose data folder is "GameData", a current
// configuration with the crash-log switch on, and the master server.
class CCrashLogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ENGINE_REGISTRY_DIR", m_Registry.Path().c_str(), 1);
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_MwCoreClassList);
        CMwClassRegistry::AddClassList(g_SystemClassList);
        CMwClassRegistry::AddClassList(g_NetClassList);
        CMwClassRegistry::AddClassList(g_NetMasterTestClassList);
        CMwClassRegistry::Init();
        std::filesystem::create_directories(m_Temp.File("GameData"));
        CClassicWideString current = m_Temp.Engine();
        StripTrailingSlashes(current);
        m_Host = std::make_unique<CEngineHost>(FakeEngineHost(current));
        m_Config = new CSystemConfig;
        g_CurrentSystemConfig = m_Config;
        m_Server = new CTestMasterServer;
        m_Server->AddRef();
        m_Server->m_ServerAddr.Assign("ms.test");
        m_Server->m_Login.Assign("me");
    }
    void TearDown() override {
        m_Server->Release();
        delete m_Config;
        m_Host.reset();
        CMwClassRegistry::Shutdown();
        CMwIdTable::Destroy();
        unsetenv("ENGINE_REGISTRY_DIR");
    }

    std::string Data(const std::string& name) const { return m_Temp.File("GameData/" + name); }

    CTempFolder m_Registry;
    CTempFolder m_Temp;
    std::unique_ptr<CEngineHost> m_Host;
    CSystemConfig* m_Config = nullptr;
    CTestMasterServer* m_Server = nullptr;
};

// Over the scripted transport.
class NetMasterCrashLog : public CCrashLogFixture {
protected:
    FakeClock m_Clock;
    FakeHttpTransport m_Fake;
};

TEST_F(NetMasterCrashLog, UploadMovesLeavesAndDeletes) {
    WriteWholeFile(Data("LogCrash_0040ABCD.txt"), "crash one\nExeChecksum = 00C0FFEE\n");
    WriteWholeFile(Data("logcrash_00000001_b.TXT"), "crash two");
    WriteWholeFile(Data("LogCrash_12zzzzzz.txt"), "bad address");
    WriteWholeFile(Data("LogCrash_1234.txt"), "short name");
    WriteWholeFile(Data("LogCrash_0000000F.txt"), "");
    WriteWholeFile(Data("LogCrash_000000AA.txt"), "blocked");
    // A folder of its name inside "LogCrash" blocks the move of the last one.
    std::filesystem::create_directories(Data("LogCrash/LogCrash_000000AA.txt"));

    // Not connected: nothing is posted, nothing moves.
    m_Server->UploadCrashLogs();
    EXPECT_TRUE(m_Fake.Requests().empty());
    EXPECT_EQ(Names(Data("")).size(), 7u);

    m_Fake.Add("", Ok("0;60;x;ip"));
    for (int i = 0; i < 4; ++i)
        m_Fake.Add("", Ok("0"));
    m_Server->Connect();
    m_Server->GetHttpClient()->WaitForRequests(5000);

    std::vector<std::string> paths;
    for (const Record& record : m_Fake.Requests())
        paths.push_back(record.Path);
    // The engine's adapter has its scores: gfx_perf goes out first.
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[1].rfind("/gfx_perf.php?vnd=4318&dev=66&", 0), 0u) << paths[1];
    paths.erase(paths.begin() + 1);
    // Names come sorted ignoring case; the checksum from the log, else the program's own.
    EXPECT_EQ(paths[1], "/putgamelog.php?login=me&crashadr=00000001&exe=12345678");
    EXPECT_EQ(m_Fake.Requests()[2].Body, "crash two");
    EXPECT_EQ(paths[2], "/putgamelog.php?login=me&crashadr=000000AA&exe=12345678");
    EXPECT_EQ(paths[3], "/putgamelog.php?login=me&crashadr=0040ABCD&exe=00C0FFEE");
    EXPECT_EQ(m_Fake.Requests()[4].Body, "crash one\nExeChecksum = 00C0FFEE\n");

    EXPECT_EQ(Names(Data("")),
              (std::set<std::string>{"LogCrash", "LogCrash_0000000F.txt", "LogCrash_1234.txt",
                                     "LogCrash_12zzzzzz.txt"}));
    EXPECT_EQ(Names(Data("LogCrash")),
              (std::set<std::string>{"LogCrash_0040ABCD.txt", "LogCrash_000000AA.txt",
                                     "logcrash_00000001_b.TXT"}));
    EXPECT_TRUE(std::filesystem::is_directory(Data("LogCrash/LogCrash_000000AA.txt")));
}

// However many logs wait, one is posted at a time, each read and moved when its turn comes after
// the answer to the one before; a new ident drops the turns left, and its own listing takes the
// logs still there.
TEST_F(NetMasterCrashLog, PostedOneAtATime) {
    const char* const names[] = {"LogCrash_00000001.txt", "LogCrash_00000002.txt",
                                 "LogCrash_00000003.txt", "LogCrash_00000004.txt"};
    for (const char* name : names)
        WriteWholeFile(Data(name), name);
    const Script slow{{Headers("HTTP/1.1 200 OK\r\n\r\n"), Idle(1000), DataLater("0"), EndLater()}};
    CNetHttpClient* client = m_Server->GetHttpClient();
    const auto logsOut = [client] {
        u32 n = 0;
        for (u32 i = 0; i < client->m_Requests.m_Count; ++i)
            n += std::string(client->m_Requests.m_Items[i]->m_Path.GetText()).find("putgamelog") !=
                 std::string::npos;
        return n;
    };
    const auto waiting = [&] {
        u32 n = 0;
        for (const char* name : names)
            n += std::filesystem::exists(Data(name));
        return n;
    };
    m_Fake.Add("", Ok("0;60;x;ip"));
    m_Fake.Add("", Ok("0")); // gfx_perf
    for (int i = 0; i < 2; ++i)
        m_Fake.Add("", slow);
    m_Server->Connect();
    for (int i = 0; i < 5; ++i)
        client->Update();
    EXPECT_EQ(logsOut(), 1u);
    EXPECT_EQ(waiting(), 3u);
    // The first answer: the second log goes, the third and fourth wait.
    for (int i = 0; i < 100 && waiting() == 3; ++i)
        client->WaitForRequests(200);
    EXPECT_EQ(logsOut(), 1u);
    EXPECT_EQ(waiting(), 2u);

    // A new ident closes the client with the second log out: the last two stay where they are
    // until its own listing posts them, one after the other.
    m_Fake.Add("", Ok("0;60;x;ip"));
    m_Fake.Add("", Ok("0"));
    for (int i = 0; i < 2; ++i)
        m_Fake.Add("", slow);
    m_Server->Connect();
    EXPECT_EQ(waiting(), 2u);
    u32 most = 0;
    for (int i = 0; i < 100 && client->GetRequestCount() != 0; ++i) {
        client->WaitForRequests(100);
        most = std::max(most, logsOut());
    }
    EXPECT_EQ(most, 1u);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(Names(Data("LogCrash")), std::set<std::string>(std::begin(names), std::end(names)));
    std::vector<std::string> posted;
    for (const Record& record : m_Fake.Requests())
        if (record.Path.find("putgamelog") != std::string::npos)
            posted.push_back(record.Body);
    EXPECT_EQ(posted, std::vector<std::string>(std::begin(names), std::end(names)));
}

TEST_F(NetMasterCrashLog, SwitchedOffOrNothingToSend) {
    m_Config->m_EnableCrashLogUpload = 0;
    WriteWholeFile(Data("LogCrash_0040ABCD.txt"), "crash");
    m_Server->m_IsConnected = 1;
    ASSERT_TRUE(m_Server->GetHttpClient()->Open(CClassicString("ms.test"), 80));
    m_Server->UploadCrashLogs();
    EXPECT_TRUE(m_Fake.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(Data("LogCrash")));
    // Switched on but no log: no archive folder either.
    m_Config->m_EnableCrashLogUpload = 1;
    std::filesystem::remove(Data("LogCrash_0040ABCD.txt"));
    m_Server->UploadCrashLogs();
    EXPECT_FALSE(std::filesystem::exists(Data("LogCrash")));
}

} // namespace

namespace {

// Against the fake master server, started once for the suite.
class NetMasterCrashLogWire : public CCrashLogFixture {
protected:
    static void SetUpTestSuite() { s_Fake = new CFakeMasterServer; }
    static void TearDownTestSuite() {
        delete s_Fake;
        s_Fake = nullptr;
    }
    static CFakeMasterServer* s_Fake;
};

CFakeMasterServer* NetMasterCrashLogWire::s_Fake = nullptr;

// The whole road on the wire: ident, then gen_caps, device caps with a fake dump, gfx_perf and
// one putgamelog per valid crash log; Python checks every query and body against the files, and
// lists the folders afterwards.
TEST_F(NetMasterCrashLogWire, IdentRoad) {
    setenv("no_proxy", "*", 1);
    ASSERT_TRUE(s_Fake && s_Fake->IsRunning());
    CFakeMasterServer& fake = *s_Fake;
    platform::HttpTestHooks hooks;
    hooks.ConnectTo = {fake.ConnectTo()};
    hooks.ConnectTimeoutMs = 5000;
    platform::SetHttpTestHooks(&hooks);
    const GpuInfo gpu = g_GpuInfo;
    g_GpuInfo.DumpDeviceCaps = [](CClassicBufferMemory& out) { out.Write("caps\0dump", 9); };

    std::string binary = "crash two";
    binary += std::string("\0\x01\xff", 3) + "ExeChecksum\t= 1a2b";
    WriteWholeFile(Data("LogCrash_0040ABCD.txt"), "crash one\nExeChecksum = 00C0FFEE\n");
    WriteWholeFile(Data("LogCrash_00000001.txt"), binary);
    WriteWholeFile(Data("LogCrash_12zzzzzz.txt"), "bad address");
    WriteWholeFile(Data("LogCrash_1234.txt"), "short name");
    WriteWholeFile(Data("LogCrash_0000000F.txt"), "");
    WriteWholeFile(Data("LogCrash_000000AA.txt"), "blocked");
    std::filesystem::create_directories(Data("LogCrash/LogCrash_000000AA.txt"));

    fake.SetScenario(R"({"pages": {"ident": [{"body": "0;30;x;ip;v;1;0;0;1;0", "html": true}],
                     "gen_caps": [{"body": "0;0"}]}})");
    const size_t mark = fake.Mark();
    m_Server->m_ServerPrefix.Assign("/m");
    m_Server->UploadCrashLogs(); // not connected: nothing goes, nothing moves
    EXPECT_FALSE(std::filesystem::exists(Data("LogCrash/LogCrash_0040ABCD.txt")));
    m_Server->Connect();
    PumpMaster(m_Server);
    EXPECT_EQ(m_Server->m_ReturnedError, 0u);
    EXPECT_EQ(m_Server->m_IsConnected, 1u);
    g_GpuInfo = gpu;
    platform::SetHttpTestHooks(nullptr);

    std::string script = R"(
import json, os, sys, zlib
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
pages = [l["page"] for l in lines]
assert pages[0] == "ident" and sorted(pages[1:]) == \
    ["gen_caps", "gfx_perf", "put", "putgamelog", "putgamelog", "putgamelog"], pages
put = [l for l in lines if l["page"] == "put"][0]
assert put["query"][0] == ["type", "devicecaps"] and put["crc"] == "%08X" % zlib.crc32(b"caps\0dump")
logs = {dict(l["query"])["crashadr"]: l for l in lines if l["page"] == "putgamelog"}
expected = {"0040ABCD": (b"crash one\nExeChecksum = 00C0FFEE\n", "00C0FFEE"),
            "00000001": (b"crash two\x00\x01\xffExeChecksum\t= 1a2b", "00001A2B"),
            "000000AA": (b"blocked", "12345678")}
assert sorted(logs) == sorted(expected), logs
for address, (body, exe) in expected.items():
    l = logs[address]
    assert l["method"] == "POST" and l["path"] == "/m/putgamelog.php", l
    assert l["query"] == [["login", "me"], ["crashadr", address], ["exe", exe]], l["query"]
    assert l["crc"] == "%08X" % zlib.crc32(body) and l["body_hex"] == body.hex(), l
folder = ")" + Data("") + R"("
assert sorted(os.listdir(folder)) == ["LogCrash", "LogCrash_0000000F.txt", "LogCrash_1234.txt",
                                      "LogCrash_12zzzzzz.txt"], os.listdir(folder)
assert sorted(os.listdir(os.path.join(folder, "LogCrash"))) == \
    ["LogCrash_00000001.txt", "LogCrash_000000AA.txt", "LogCrash_0040ABCD.txt"]
assert os.path.isdir(os.path.join(folder, "LogCrash", "LogCrash_000000AA.txt"))
print("ok")
)";
    TestFolder check;
    std::ofstream(check.File("check.py")) << script;
    std::ofstream(check.File("log")) << fake.MasterLog(mark);
    std::string output;
    EXPECT_EQ(
        TestRunProgram({ENGINE_TEST_PYTHON, check.File("check.py"), check.File("log")}, &output), 0)
        << output;
    EXPECT_EQ(output, "ok\n");
}

} // namespace
