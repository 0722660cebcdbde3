// The master-server client on the wire: the libcurl transport against the fake master server
// (tests/net/master_routes.py on the loopback test server), whose log of every query and body is
// checked by independent Python code (urllib.parse, zlib, struct).
#include "NetTestSupport.h"
#include "core/base/ClassicBuffer.h"
#include "net/http/NetHttpClient.h"
#include "net/master/NetMasterServer.h"
#include "platform/http/HttpTransport.h"
#include "system/config/GpuInfo.h"
#include "system/config/GpuPerf.h"
#include "system/config/HostInfo.h"
#include "tests/support/http/TestServers.h"
#include "tests/support/net/TestMasterServer.h"

#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class NetMasterWire : public CNetFixture {
protected:
    NetMasterWire() : CNetFixture(&g_NetMasterTestClassList) {}

    static void SetUpTestSuite() {
        s_Folder = new TestFolder;
        const std::string routes = s_Folder->File("routes.py");
        WriteFileBytes(
            routes,
            "SCENARIO_FILE = \"" + s_Folder->File("scenario.json") + "\"\nPREFIXES = [\"/m\"]\n" +
                ReadAll(std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/net/master_routes.py"));
        WriteFileBytes(s_Folder->File("scenario.json"), "{}");
        s_Server = new TestHttpServer(TestHttpServer::Options{"", routes});
    }
    static void TearDownTestSuite() {
        delete s_Server;
        s_Server = nullptr;
        delete s_Folder;
        s_Folder = nullptr;
    }

    void SetUp() override {
        CNetFixture::SetUp();
        ASSERT_TRUE(s_Server && s_Server->IsRunning());
        m_Hooks.ConnectTo = {"ms.test:80:127.0.0.1:" + std::to_string(s_Server->Port("http"))};
        m_Hooks.ConnectTimeoutMs = 5000;
        platform::SetHttpTestHooks(&m_Hooks);
        m_LogStart = s_Server->Log().size();
        m_Gpu = g_GpuInfo;
        m_Perf = g_GpuPerf;
        m_Host = g_HostInfo;
        m_Server = new CTestMasterServer;
        m_Server->AddRef();
        m_Server->m_ServerAddr.Assign("ms.test");
        m_Server->m_ServerPrefix.Assign("/m");
    }
    void TearDown() override {
        m_Server->Release();
        platform::SetHttpTestHooks(nullptr);
        g_GpuInfo = m_Gpu;
        g_GpuPerf = m_Perf;
        g_HostInfo = m_Host;
        CNetFixture::TearDown();
    }

    // A new round: every page's queue starts over.
    static void SetScenario(const std::string& json) {
        static u32 s_Round = 0;
        WriteFileBytes(s_Folder->File("scenario.json"),
                       "{\"round\": " + std::to_string(++s_Round) + ", " + json.substr(1));
    }

    // The master lines of the log since the test began, one per line.
    std::string MasterLog() const {
        const std::vector<std::string> lines = s_Server->Log();
        std::string out;
        for (size_t i = m_LogStart; i < lines.size(); ++i)
            if (lines[i].find("\"event\": \"master\"") != std::string::npos)
                out += lines[i] + "\n";
        return out;
    }

    void Pump() {
        for (int i = 0; i < 50 && m_Server->GetHttpClient()->GetRequestCount() != 0; ++i)
            m_Server->GetHttpClient()->WaitForRequests(100);
    }

    static TestFolder* s_Folder;
    static TestHttpServer* s_Server;
    platform::HttpTestHooks m_Hooks;
    size_t m_LogStart = 0;
    GpuInfo m_Gpu;
    GpuPerf m_Perf;
    HostInfo m_Host;
    CTestMasterServer* m_Server = nullptr;
};

TestFolder* NetMasterWire::s_Folder = nullptr;
TestHttpServer* NetMasterWire::s_Server = nullptr;

// The fake's answer is known good: curl reads it through the same connect-to rule.
TEST_F(NetMasterWire, CurlReadsTheFake) {
    SetScenario(R"({"pages": {"ident": [{"body": "0;30;x;a.b.c.d", "html": true}]}})");
    std::string output;
    ASSERT_EQ(TestRunProgram({"/usr/bin/curl", "-s", "--connect-to", m_Hooks.ConnectTo[0],
                              "http://ms.test/m/ident.php?login=a&password=b"},
                             &output),
              0);
    EXPECT_EQ(output, "<html><head><title>t</title></head><body>0;30;x;a.b.c.d</body></html>");
}

// The ident road: ident, then device caps with the fake dump, gen_caps and gfx_perf, each query
// read back by Python.
TEST_F(NetMasterWire, IdentRoad) {
    g_GpuInfo = GpuInfo();
    g_GpuInfo.VendorId = 0x10DE;
    g_GpuInfo.DeviceId = 0x0421;
    g_GpuInfo.Description.Assign("Test & Adapter");
    g_GpuInfo.DumpDeviceCaps = [](CClassicBufferMemory& out) {
        for (u32 i = 0; i < 300; ++i) {
            const u8 b = u8(i * 7);
            out.Write(&b, 1);
        }
    };
    g_GpuPerf = GpuPerf();
    g_GpuPerf.Flags = 1;
    g_GpuPerf.Geom = 0.1f;
    g_GpuPerf.PArith11 = 123456.0f;
    g_GpuPerf.Aniso8 = 2.5f;
    SetScenario(R"({"pages": {"ident": [{"body": "0;30;x;10.1.2.3;v;1;0;0;1;2;hi;5", "html": true,
                  "chunked": true, "delay_ms": 100}], "gen_caps": [{"body": "0;0"}]}})");
    m_Server->m_Login.Assign("me");
    m_Server->m_Pass.Assign("pw");
    m_Server->SetNickname(CClassicWideString(u"Zo\u00e9 & co"));
    m_Server->Connect();
    Pump();
    EXPECT_EQ(m_Server->m_ReturnedError, 0u);
    EXPECT_EQ(m_Server->m_IsConnected, 1u);
    EXPECT_EQ(m_Server->m_RefreshPeriod, 30000u);
    EXPECT_EQ(std::string(m_Server->m_ReturnedIP.GetText()), "10.1.2.3");
    ASSERT_EQ(m_Server->m_Events.size(), 1u);
    EXPECT_EQ(std::string(m_Server->GetHttpClient()->GetLastError().GetText()), "");

    const std::string script = R"(
import json, struct, sys, zlib, urllib.parse
lines = [json.loads(l) for l in sys.stdin if l.strip()]
pages = [l["page"] for l in lines]
# The three reports go out together, on connections of their own: any order.
assert pages[0] == "ident" and sorted(pages[1:]) == ["gen_caps", "gfx_perf", "put"], pages
by = {l["page"]: l for l in lines}
q = by["ident"]["query"]
assert [k for k, _ in q] == ["login", "password", "nick", "lang", "ver"], q
assert dict(q)["nick"] == "Zo\u00e9 & co", q
put = by["put"]
assert put["method"] == "POST"
assert put["query"] == [["type", "devicecaps"], ["id", "0x10DE_0x421"], ["gfx_vnd", "4318"],
                        ["gfx_dev", "1057"]], put["query"]
body = bytes((i * 7) & 255 for i in range(300))
assert put["crc"] == "%08X" % zlib.crc32(body) and put["body_hex"] == body.hex()
caps = dict(by["gen_caps"]["query"])
assert [k for k, _ in by["gen_caps"]["query"]] == ["id_os", "gfx_vnd", "gfx_dev", "gfx_drvl",
    "gfx_drvh", "gfx_gen", "gfx_sub", "gfx_mem", "gfx_desc", "id_cpu", "cpu_mhz", "sys_mem",
    "cpu_cnt"]
assert caps["gfx_desc"] == "Test & Adapter" and caps["gfx_vnd"] == "4318", caps
f32 = lambda x: struct.unpack("<f", struct.pack("<f", x))[0]
perf = dict(by["gfx_perf"]["query"])
# The exponent's '+' goes raw into the query, where the server reads a blank.
for key, value in [("geom", 0.1), ("p_arit11", 123456.0), ("aniso8", 2.5), ("aniso16", 0.0)]:
    assert perf[key] == ("%.3g" % f32(value)).replace("+", " "), (key, perf[key])
print("ok")
)";
    EXPECT_EQ(RunPython(script, MasterLog()), "ok\n");
}

} // namespace
