// The master-server client on the wire: the libcurl transport against the fake master server
// (tests/net/master_routes.py on the loopback test server), whose log of every query and body is
// checked by independent Python code (urllib.parse, zlib, struct).
#include "MasterTestSupport.h"
#include "NetTestSupport.h"
#include "core/base/ClassicBuffer.h"
#include "net/http/NetHttpClient.h"
#include "net/master/NetMasterServer.h"
#include "platform/http/CurlRequest.h"
#include "platform/http/HttpTransport.h"
#include "system/config/GpuInfo.h"
#include "system/config/GpuPerf.h"
#include "system/config/HostInfo.h"
#include "system/engine/SystemEngine.h"
#include "tests/support/http/TestServers.h"
#include "tests/support/net/TestMasterServer.h"

#include <string>
#include <vector>

namespace {

std::string Text(CClassicStringRef text) {
    return std::string(text.m_Text, text.m_Length);
}

// What every check script starts with: the log's lines, a base-63 reader and the raw values of
// a query compared with Python's own form encoding (hexadecimal digits in either case).
constexpr const char* kPythonPrelude = R"(
import json, os, re, struct, sys, zlib, urllib.parse
lines = [json.loads(l) for l in sys.stdin if l.strip()]
def page(name): return [l for l in lines if l["page"] == name]
def keys(l): return [k for k, _ in l["query"]]
ALPHABET = "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
def base63(text):
    n = 0
    for c in reversed(text):
        n = n * 63 + ALPHABET.index(c)
    return n.to_bytes((n.bit_length() + 7) // 8, "little")
def raw(l, key): return [v for k, _, v in (p.partition("=") for p in l["raw"].split("&")) if k == key][0]
def upper_hex(s): return re.sub("%[0-9a-f]{2}", lambda m: m.group(0).upper(), s)
def encoded(l, key, text):
    assert upper_hex(raw(l, key)) == urllib.parse.quote_plus(text.encode("utf-8")), (key, raw(l, key))
)";

class NetMasterWire : public CNetFixture {
protected:
    NetMasterWire() : CNetFixture(&g_NetMasterTestClassList) {}

    static void SetUpTestSuite() { s_Fake = new CFakeMasterServer; }
    static void TearDownTestSuite() {
        delete s_Fake;
        s_Fake = nullptr;
    }

    void SetUp() override {
        CNetFixture::SetUp();
        ASSERT_TRUE(s_Fake && s_Fake->IsRunning());
        m_Hooks.ConnectTo = {s_Fake->ConnectTo()};
        m_Hooks.ConnectTimeoutMs = 5000;
        platform::SetHttpTestHooks(&m_Hooks);
        m_LogStart = s_Fake->Mark();
        m_Gpu = g_GpuInfo;
        m_Perf = g_GpuPerf;
        m_Host = g_HostInfo;
        g_GpuInfo = GpuInfo();
        g_GpuPerf = GpuPerf();
        m_Server = new CTestMasterServer;
        m_Server->AddRef();
        m_Server->m_ServerAddr.Assign("ms.test");
        m_Server->m_ServerPrefix.Assign("/m");
        m_Server->m_Login.Assign("me");
    }
    void TearDown() override {
        m_Server->Release();
        platform::SetHttpTestHooks(nullptr);
        g_GpuInfo = m_Gpu;
        g_GpuPerf = m_Perf;
        g_HostInfo = m_Host;
        CNetFixture::TearDown();
    }

    static void SetScenario(const std::string& json) { s_Fake->SetScenario(json); }
    std::string MasterLog() const { return s_Fake->MasterLog(m_LogStart); }
    void Pump() { PumpMaster(m_Server); }
    // Python's verdict on the log since the test began.
    void CheckLog(const std::string& script) {
        EXPECT_EQ(
            RunPython(std::string(kPythonPrelude) + script + "\nprint(\"ok\")\n", MasterLog()),
            "ok\n");
    }
    // An accepted ident whose answer starts no report (no scores, no dump, flags 0).
    void ConnectWith(const std::string& answer) {
        SetScenario(R"({"pages": {"ident": [{"body": ")" + answer + R"("}]}})");
        m_Server->Connect();
        Pump();
    }

    static CFakeMasterServer* s_Fake;
    platform::HttpTestHooks m_Hooks;
    size_t m_LogStart = 0;
    GpuInfo m_Gpu;
    GpuPerf m_Perf;
    HostInfo m_Host;
    CTestMasterServer* m_Server = nullptr;
};

CFakeMasterServer* NetMasterWire::s_Fake = nullptr;

// The fake's answer is known good: curl reads it through the same connect-to rule.
TEST_F(NetMasterWire, CurlReadsTheFake) {
    SetScenario(R"({"pages": {"ident": [{"body": "0;30;x;a.b.c.d", "html": true}]}})");
    std::string output;
    ASSERT_EQ(TestRunProgram({"/usr/bin/curl", "-s", "--connect-to", s_Fake->ConnectTo(),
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

    CheckLog(R"(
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
encoded(by["ident"], "nick", "Zo\u00e9 & co")
)");
}

// Every ident outcome from real answers: accepted, error 50 with its text inside and past the
// answer, 51 to a new prefix (the next ident goes there) and to the current one, a version
// mismatch, an HTTP error and an answer cut short; raw, wrapped and chunked pages alike.
TEST_F(NetMasterWire, IdentCodes) {
    struct Case {
        const char* Answer;
        u32 Error;
        u32 Connected;
        u32 Period;
        const char* Ip;
        const char16_t* Error50;
        const char* Prefix; // after the answer
        const char* Finished;
    };
    const Case cases[] = {
        {R"({"body": "0;30;x;a.b.c.d", "html": true})", 0, 1, 30000, "a.b.c.d", u"", "/m",
         "<html><head><title>t</title></head><body>0;30;x;a.b.c.d</body></html>"},
        // The page's closing blank is no part of the version.
        {R"({"body": "0;30;x;ip;1.0", "html": true})", 0, 1, 30000, "ip", u"", "/m",
         "<html><head><title>t</title></head><body>0;30;x;ip;1.0</body></html>"},
        {R"({"body": "50;5;abcdefgh"})", 50, 0, 0, "", u"abcde", "/m", "50;5;abcdefgh"},
        {R"({"body": "50;50;abc", "chunked": true})", 50, 0, 0, "", u"", "/m", "50;50;abc"},
        {R"({"body": "51;/m2", "html": true})", 51, 0, 0, "", u"", "/m2",
         "<html><head><title>t</title></head><body>51;/m2</body></html>"},
        {R"({"body": "51;/M2"})", 7, 0, 0, "", u"", "/m2", "51;/M2"},
        {R"({"body": "0;30;x;ip;2.0"})", 1, 0, 30000, "ip", u"", "/m2", "0;30;x;ip;2.0"},
        // A failed request: its HTTP error, and the client's text of it.
        {R"({"status": 500, "body": "oops"})", 500, 0, 0, "", u"", "/m2",
         "Request unknown Error: 500"},
        // Content-Length 8 with 3 bytes sent, then the connection closed.
        {R"({"body": "0;30;x;ip", "cut": 3})", 12031, 0, 0, "", u"", "/m2",
         "Failed in async operation, Error: 12 031"},
    };
    const CClassicString version = g_SystemVersionText;
    g_SystemVersionText.Assign("2.11.26");
    m_Server->m_Pass.Assign("p w!");
    m_Server->m_GameVersion.Assign("1.0");
    m_Server->m_PrivateGroupName.Assign("crew");
    m_Server->m_PrivateGroupPass.Assign("g&p");
    m_Server->SetNickname(CClassicWideString(u"Zo\u00e9-Ann O'Brien/\u00df\u20ac"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Answer);
        SetScenario(std::string(R"({"pages": {"ident": [)") + c.Answer + "]}}");
        m_Server->m_Events.clear();
        m_Server->m_RefreshPeriod = 0;
        m_Server->m_ReturnedIP.SetLength(0);
        m_Server->Connect();
        Pump();
        EXPECT_EQ(m_Server->m_ReturnedError, c.Error);
        EXPECT_EQ(m_Server->m_IsConnected, c.Connected);
        EXPECT_EQ(m_Server->m_IsTryingToConnect, 0u);
        EXPECT_EQ(m_Server->m_RefreshPeriod, c.Period);
        EXPECT_EQ(Text(m_Server->m_ReturnedIP), c.Ip);
        if (c.Error == 50) {
            EXPECT_EQ(std::u16string(m_Server->m_Error50Text.GetText()), c.Error50);
        }
        EXPECT_EQ(Text(m_Server->m_ServerPrefix), c.Prefix);
        EXPECT_EQ(m_Server->m_Events,
                  std::vector<std::string>{std::string("ConnectFinished:") + c.Finished});
    }
    g_SystemVersionText = version;
    CheckLog(R"(
idents = page("ident")
assert len(lines) == len(idents) == 9, [l["page"] for l in lines]
# 51 moves the next ident to the prefix it names.
assert [l["path"] for l in idents] == ["/m/ident.php"] * 5 + ["/m2/ident.php"] * 4, idents
for l in idents:
    assert l["method"] == "GET"
    assert l["query"] == [["login", "me"], ["password", "pw"], ["nick", l["query"][2][1]],
                          ["lang", "xx"], ["ver", "2.11.26"], ["data4", "crew"],
                          ["data5", "gp"]], l["query"]
    encoded(l, "nick", "Zo\u00e9-Ann O'Brien/\u00df\u20ac")
)");
}

// Answers longer than a page over the real transport: a Content-Length of 4 294 967 295, and
// one byte past the limit announced or chunked, fail with the client's error 8 and the owner is
// told; an answer at the limit is read. Trailer fields after a chunked body count against the
// header bound: past it the answer is invalid (12152).
TEST_F(NetMasterWire, AnswersPastTheLimit) {
    const u32 limit = CNetMasterServer::s_AnswerLimit;
    const std::string at = std::to_string(limit - 9);
    const std::string past = std::to_string(limit - 8);
    const u32 headerBound = u32(platform::curl_http::kMaxHeaderBlock);
    struct Case {
        std::string Answer;
        u32 Error;
    };
    const Case cases[] = {
        {R"({"body": "0;30;x;ip", "chunked": true, "trailers": )" +
             std::to_string(headerBound - 1000) + "}",
         0},
        {R"({"body": "0;30;x;ip", "chunked": true, "trailers": )" +
             std::to_string(headerBound + 100) + "}",
         12152},
        {R"({"body": "0;30;x;ip", "length": 4294967295})", 8},
        {R"({"body": "0;30;x;ip", "fill": )" + at + "}", 0},
        {R"({"body": "0;30;x;ip", "fill": )" + past + "}", 8},
        {R"({"body": "0;30;x;ip", "chunked": true, "fill": )" + at + "}", 0},
        {R"({"body": "0;30;x;ip", "chunked": true, "fill": )" + past + "}", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Answer);
        SetScenario(R"({"pages": {"ident": [)" + c.Answer + "]}}");
        m_Server->m_Events.clear();
        m_Server->Connect();
        Pump();
        EXPECT_EQ(m_Server->m_ReturnedError, c.Error);
        EXPECT_EQ(m_Server->m_IsConnected, c.Error == 0 ? 1u : 0u);
        EXPECT_EQ(m_Server->m_IsTryingToConnect, 0u);
        ASSERT_EQ(m_Server->m_Events.size(), 1u);
        if (c.Error == 8) {
            EXPECT_EQ(m_Server->m_Events[0].substr(0, 80),
                      "ConnectFinished:Failed in call to InternetReadFile, Error: 8");
        } else if (c.Error != 0) {
            EXPECT_EQ(m_Server->m_Events[0],
                      "ConnectFinished:Failed in async operation, Error: 12 152");
        }
    }
}

// subscribe, update profile and the mail account: every key in order, the place names
// capitalised and encoded as Python's form encoding writes them.
TEST_F(NetMasterWire, SubscribeAndProfile) {
    SetScenario(R"({"pages": {"subscribe": [{"body": "0", "html": true}, {"body": "4"},
                  {"body": "no", "chunked": true}]}})");
    SetTestProfile(m_Server, u"Les \u00c9toiles-du.Sud & co");
    m_Server->Subscribe(false);
    Pump();
    EXPECT_EQ(m_Server->m_ReturnedError, 0u);
    m_Server->SetNewPassword(CClassicString("n w"));
    m_Server->UpdateProfile();
    Pump();
    EXPECT_EQ(m_Server->m_ReturnedError, 4u);
    EXPECT_EQ(std::u16string(CNetMasterServer::GetSubscribeErrorText(4)),
              u"you're already registred");
    m_Server->Subscribe(true);
    Pump();
    EXPECT_EQ(m_Server->m_ReturnedError, 11u);
    EXPECT_EQ(m_Server->m_SubscribeAnswered, 1u);
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>(3, "SubscribeFinished"));
    CheckLog(R"(
subs = page("subscribe")
assert len(lines) == len(subs) == 3, lines
profile = ["login", "password", "age", "country", "bigcity", "group", "level", "email"]
assert keys(subs[0]) == profile and keys(subs[1]) == profile + ["passnew2"], subs
for l in subs[:2]:
    q = dict(l["query"])
    assert (q["login"], q["password"], q["age"], q["level"], q["email"]) == \
        ("me", "pw", "31", "2", "ab@c.d"), q
    encoded(l, "country", "France")
    encoded(l, "bigcity", "\u00c9vry city")
    encoded(l, "group", "Les \u00c9toiles-du.Sud & co")
assert dict(subs[1]["query"])["passnew2"] == "nw"
assert subs[2]["query"] == [["mailaccount", "1"], ["lang", "xx"]], subs[2]
)");
}

// live for a hosting and a non-hosting host, run by the periodic command at counter times: the
// description decoded by Python's own base-63 reader is the host's fields packed by struct.
TEST_F(NetMasterWire, LiveHostingAndNot) {
    ConnectWith("0;40;x;ip");
    ASSERT_EQ(m_Server->m_RefreshPeriod, 40000u);
    m_Server->m_Events.clear();
    SetScenario(R"({"pages": {"live": [{"body": "0;50", "html": true}, {"body": "2"}]}})");
    auto* hosting = new CTestMasterHost;
    hosting->m_Race = 7;
    hosting->m_Flags = CTestMasterHost::s_FlagHosting | CTestMasterHost::s_FlagPrivate;
    m_Server->SetLocalHost(hosting);
    {
        CCounterAt at(1000000);
        m_Server->RunPeriodic(); // the first run after an ident sends
        EXPECT_EQ(m_Server->m_NextLiveTime, 1040000u);
        Pump();
    }
    EXPECT_EQ(m_Server->m_RefreshPeriod, 50000u);
    EXPECT_EQ(m_Server->m_IsConnected, 1u);
    {
        CCounterAt at(1039999);
        m_Server->RunPeriodic();
    }
    EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 0u);
    auto* joining = new CTestMasterHost;
    joining->m_Server.Assign("10.0.0.1:2350");
    joining->m_Spare = 9;
    m_Server->SetLocalHost(joining);
    {
        CCounterAt at(1040000);
        m_Server->RunPeriodic();
        Pump();
    }
    EXPECT_EQ(m_Server->m_ReturnedError, 2u);
    EXPECT_EQ(m_Server->m_IsConnected, 0u);
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>(2, "BeforeSendAlive"));
    m_Server->SetLocalHost(nullptr);
    CheckLog(R"(
assert [l["page"] for l in lines] == ["ident", "live", "live"], lines
def described(race, flags, server, spare):
    s = server.encode()
    return (struct.pack("<IIBI", 0x54534F48, race, flags, len(s)) + s +
            struct.pack("<I", spare)).rstrip(b"\0")
host, join = page("live")
assert keys(host) == ["desc", "ishost", "isprivate", "isfull", "race"], host
assert dict(host["query"]) == {"desc": host["query"][0][1], "ishost": "1", "isprivate": "1",
                               "isfull": "0", "race": "7"}, host
assert base63(dict(host["query"])["desc"]) == described(7, 3, "", 0)
assert keys(join) == ["desc", "ishost", "server"], join
assert dict(join["query"])["ishost"] == "0" and dict(join["query"])["server"] == "10.0.0.1:2350"
assert base63(dict(join["query"])["desc"]) == described(0, 0, "10.0.0.1:2350", 9)
)");
}

// publi from a real page: three hosts among a long token, one outside the alphabet and one cut
// short; then the throttle at a quarter of RefreshPeriod, just past it, and with the clock
// behind, and an empty page and an HTTP error.
TEST_F(NetMasterWire, PubliAndThrottle) {
    ConnectWith("0;40;x;ip");
    const u32 marker = CTestMasterHost::s_Marker;
    const std::string hosts = HostToken(marker, 1, 1, "a", 0) + "\\n" +
                              HostToken(marker, 2, 0, "", 9) + ";" + std::string(300, 'a') +
                              " ab*cd " + HostToken(marker, 4, 0, "", 0).substr(0, 4) + "\\t" +
                              HostToken(marker, 5, 2, "srv", 0);
    SetScenario(R"({"pages": {"publi": [{"body": ")" + hosts +
                R"(", "html": true}, {"body": ""}, {"status": 500, "body": "x"}]}})");
    m_Server->m_Events.clear();
    m_Server->m_ReturnedError = 3;
    const auto refreshAt = [&](u32 ms) {
        CCounterAt at(ms);
        m_Server->Refresh();
        Pump();
    };
    refreshAt(2000000);
    EXPECT_EQ(m_Server->m_ReturnedError, 0u);
    ASSERT_EQ(m_Server->m_Hosts.m_Count, 3u);
    EXPECT_EQ(m_Server->m_HostsCreated, 4u);
    const u32 races[] = {1, 2, 5};
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<CTestMasterHost*>(m_Server->m_Hosts.m_Items[i])->m_Race, races[i]);
    EXPECT_STREQ(m_Server->m_Hosts.m_Items[2]->GetServer(), "srv");

    refreshAt(2010000); // a quarter of 40000 ms: the hosts stay, nothing is sent
    EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 0u);
    EXPECT_EQ(m_Server->m_Hosts.m_Count, 3u);
    refreshAt(2010001);
    EXPECT_EQ(m_Server->m_Hosts.m_Count, 0u);
    EXPECT_EQ(m_Server->m_ReturnedError, 0u);
    refreshAt(2010000); // the clock behind the last publi
    EXPECT_EQ(m_Server->m_ReturnedError, 500u);
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>(4, "HostsRefreshed"));
    CheckLog(R"(
assert [l["page"] for l in lines] == ["ident"] + ["publi"] * 3, lines
for l in page("publi"):
    assert l["path"] == "/m/publi.php" and l["raw"] == "" and l["method"] == "GET", l
)");
}

// put on the wire: the checksum and the body against zlib, and the transfer's code for an
// answer of 0, 1, no number, a page, an HTTP error and an answer cut short.
TEST_F(NetMasterWire, PutChecksumAndErrors) {
    ASSERT_TRUE(m_Server->GetHttpClient()->Open(CClassicString("ms.test"), 80));
    // The put answer is read raw: a page around a 0 is no number.
    SetScenario(R"({"pages": {"put": [{"body": "0"}, {"body": "1;x", "chunked": true},
                  {"body": "x"}, {"body": "0", "html": true}, {"status": 500, "body": "0"},
                  {"body": "0", "cut": 0}]}})");
    std::string data;
    for (u32 i = 0; i < 700; ++i)
        data += char(i * 13 + (i >> 3));
    struct SDone {
        static void Call(void* object, CNetMasterServerFileTransfer* transfer) {
            static_cast<std::vector<u32>*>(object)->push_back(transfer->m_Err);
        }
    };
    std::vector<u32> done;
    for (int i = 0; i < 6; ++i) {
        const CNetMasterServer::SProperty properties[] = {{"name", "Ghost"}, {"map", "A01"}};
        CNetMasterServerFileTransfer* transfer =
            m_Server->PutFile("ghost", "g1", reinterpret_cast<const u8*>(data.data()),
                              u32(data.size()), true, properties, 2);
        ASSERT_NE(transfer, nullptr);
        transfer->m_CompletionObject = &done;
        transfer->m_CompletionMethod = &SDone::Call;
        Pump();
        EXPECT_EQ(m_Server->m_FileTransfers.m_Count, 0u);
    }
    EXPECT_EQ(done, (std::vector<u32>{0, 1, 5, 5, 6, 6}));
    CheckLog(R"(
data = bytes.fromhex(")" +
             TestHex(reinterpret_cast<const u8*>(data.data()), data.size()) +
             R"(")
puts = page("put")
assert len(lines) == len(puts) == 6, lines
crc = "%08X" % zlib.crc32(data)
for l in puts:
    assert l["method"] == "POST" and l["path"] == "/m/put.php", l
    assert l["query"] == [["type", "ghost"], ["id", "g1"], ["checksum", crc], ["name", "Ghost"],
                          ["map", "A01"]], l["query"]
    assert l["crc"] == crc and l["body_hex"] == data.hex()
)");
}

} // namespace
