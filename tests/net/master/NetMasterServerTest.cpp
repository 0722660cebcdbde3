// The master-server client over the scripted transport: its member table, the queries of every
// page, the answer handlers for every way a request ends, the refresh throttle and live timing,
// the uploads and the crash-log readers, and its destruction with requests out.
#include "net/master/NetMasterServer.h"

#include "MasterTestSupport.h"
#include "NetTestSupport.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicHash.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwMemberPath.h"
#include "net/engine/NetTime.h"
#include "net/http/NetHttpClient.h"
#include "net/http/NetHttpResult.h"
#include "system/config/GpuInfo.h"
#include "system/config/GpuPerf.h"
#include "system/config/HostInfo.h"
#include "tests/support/http/FakeHttpTransport.h"
#include "tests/support/net/TestMasterServer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace fake_http;

std::string Text(CClassicStringRef text) {
    return std::string(text.m_Text, text.m_Length);
}

Script Ok(const std::string& body) {
    return {
        {Headers("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
         Data(body), End()}};
}

Script Status(const std::string& line) {
    return {{Headers("HTTP/1.1 " + line + "\r\nContent-Length: 0\r\n\r\n"), End()}};
}

// A request made by hand, ended the given way, for the handlers called directly.
class CMadeRequest {
public:
    CMadeRequest(u32 status, const std::string& body, u32 httpError = 0)
        : m_Request(new CNetHttpResult(CClassicString("ms.test"), CClassicString("/x.php"), 0)) {
        m_Request->AddRef();
        m_Request->m_Status = status;
        m_Request->m_Body.Assign(CClassicStringRef(body.data(), u32(body.size())));
        m_Request->m_HttpError = httpError;
    }
    ~CMadeRequest() { m_Request->Release(); }
    CMadeRequest(const CMadeRequest&) = delete;
    CMadeRequest& operator=(const CMadeRequest&) = delete;
    CNetHttpResult* Get() const { return m_Request; }

private:
    CNetHttpResult* m_Request;
};

// The process-wide adapter, scores and host records, put back at the end.
class CSavedRecords {
public:
    CSavedRecords() : m_Gpu(g_GpuInfo), m_Perf(g_GpuPerf), m_Host(g_HostInfo) {}
    ~CSavedRecords() {
        g_GpuInfo = m_Gpu;
        g_GpuPerf = m_Perf;
        g_HostInfo = m_Host;
    }
    CSavedRecords(const CSavedRecords&) = delete;
    CSavedRecords& operator=(const CSavedRecords&) = delete;

private:
    GpuInfo m_Gpu;
    GpuPerf m_Perf;
    HostInfo m_Host;
};

class NetMasterServer : public CNetFixture {
protected:
    NetMasterServer() : CNetFixture(&g_NetMasterTestClassList) {}

    void SetUp() override {
        CNetFixture::SetUp();
        g_GpuInfo = GpuInfo();
        g_GpuPerf = GpuPerf();
        m_Server = new CTestMasterServer;
        m_Server->AddRef();
        m_Server->m_ServerAddr.Assign("ms.test");
        m_Server->m_ServerPrefix.Assign("/m");
    }
    void TearDown() override {
        m_Server->Release();
        CNetFixture::TearDown();
    }

    // Runs the client until its requests ended (the fake clock moves through the waits).
    void Pump() { m_Server->GetHttpClient()->WaitForRequests(5000); }

    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const Record& record : m_Fake.Requests())
            paths.push_back(record.Path);
        return paths;
    }

    // A connection accepted with the answer given.
    void ConnectWith(const std::string& answer) {
        m_Fake.Add("", Ok(answer));
        m_Server->Connect();
        Pump();
    }

    CSavedRecords m_Records;
    FakeClock m_Clock;
    FakeHttpTransport m_Fake;
    CTestMasterServer* m_Server = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Members

TEST_F(NetMasterServer, MemberTable) {
    const CMwClassInfo& info = CNetMasterServer::s_ClassInfo;
    ASSERT_EQ(info.m_MemberCount, 35u);
    for (u32 i = 0; i < info.m_MemberCount; ++i)
        EXPECT_EQ(info.m_MemberInfos[i]->MemberId, 0x12014000u | i);
    EXPECT_EQ(info.m_MemberInfos[9]->Name, nullptr);
    struct Row {
        u32 Index;
        const char* Name;
        const char* Label;
    };
    const Row rows[] = {
        {0x0a, "GroupName", "GroupName"},          {0x0f, "FilesToSubmit", "Files Submit"},
        {0x10, "FilesToConfirm", "Files Confirm"}, {0x1c, "Hosts", "Hosts"},
        {0x1f, "HttpClient", "HttpClient"},        {0x22, "SearchResults", "SearchResults"},
    };
    for (const Row& row : rows) {
        EXPECT_STREQ(info.m_MemberInfos[row.Index]->Name, row.Name);
        EXPECT_STREQ(info.m_MemberInfos[row.Index]->Label, row.Label);
    }

    // Defaults, and the virtual GameVersion read and written through paths.
    EXPECT_EQ(m_Server->m_ServerPort, 80u);
    EXPECT_EQ(m_Server->GetHttpClient()->GetRefCount(), 1);
    EXPECT_EQ(m_Server->SetParamFromText(CClassicString("GameVersion"), CClassicWideString(u"2.1")),
              0u);
    EXPECT_EQ(Text(m_Server->m_GameVersion), "2.1");
    CMwMemberPath path;
    ASSERT_EQ(path.ParseFromText(u32(-1), m_Server, CClassicString("GameVersion")), 0u);
    CMwParamValue value;
    ASSERT_EQ(m_Server->GetParam(&path, &value), 0u);
    EXPECT_EQ(Text(*static_cast<const CClassicString*>(value.Value)), "2.1");
    // Read-only members refuse a write.
    EXPECT_NE(m_Server->SetParamFromText(CClassicString("IsConnected"), CClassicWideString(u"1")),
              0u);

    // Writing an action runs its page: Connect without a server to reach ends as a request that
    // could not be answered.
    m_Server->m_Login.Assign("a b<c>");
    CMwMemberPath connect;
    ASSERT_EQ(connect.ParseFromText(u32(-1), m_Server, CClassicString("Connect")), 0u);
    EXPECT_EQ(m_Server->SetParam(&connect, nullptr), 0u);
    ASSERT_EQ(m_Fake.Requests().size(), 1u);
    EXPECT_EQ(Text(m_Server->m_Login), "abc");
    EXPECT_EQ(m_Server->m_IsTryingToConnect, 1u);
}

TEST_F(NetMasterServer, ErrorTexts) {
    EXPECT_EQ(std::u16string(CNetMasterServer::GetIdentErrorText(4)),
              u"already connected (from a different ip)\nPlease try again in one minute.");
    EXPECT_EQ(CNetMasterServer::GetIdentErrorText(1), nullptr);
    EXPECT_EQ(CNetMasterServer::GetIdentErrorText(10), nullptr);
    EXPECT_EQ(std::u16string(CNetMasterServer::GetSubscribeErrorText(4)),
              u"you're already registred");
    EXPECT_EQ(std::u16string(CNetMasterServer::GetSubscribeErrorText(11)),
              u"incorrect server answer");
    EXPECT_EQ(std::u16string(CNetMasterServer::GetTransferErrorText(6)), u"http error");
    EXPECT_EQ(CNetMasterServer::GetTransferErrorText(2), nullptr);
}

// ---------------------------------------------------------------------------------------------
// ident

TEST_F(NetMasterServer, IdentQuery) {
    m_Server->m_Login.Assign("pl&ayer");
    m_Server->m_Pass.Assign("pw d");
    m_Server->SetNickname(CClassicWideString(u"N\u00e9 1"));
    m_Server->m_PrivateGroupName.Assign("te am");
    m_Server->m_PrivateGroupPass.Assign("g#p");
    CNetMasterHost* host = new CTestMasterHost;
    m_Server->SetLocalHost(host);
    m_Fake.Add("", Ok("9"));
    m_Server->Connect();
    Pump();
    ASSERT_EQ(Paths().size(), 1u);
    EXPECT_EQ(Paths()[0], "/m/ident.php?login=player&password=pwd&nick=N%c3%a9+1&lang=xx&ver=&"
                          "data4=team&data5=gp");
    EXPECT_TRUE(m_Fake.Requests()[0].NoCache);
    EXPECT_EQ(m_Fake.Requests()[0].Host, "ms.test");
    EXPECT_EQ(Text(host->m_HostName), "player");
    EXPECT_EQ(static_cast<CTestMasterHost*>(host)->m_LoginChanges, 1u);
    m_Server->SetLocalHost(nullptr);

    // A group name of 2 characters sends no group.
    m_Server->m_PrivateGroupName.Assign("ab");
    m_Fake.Add("", Ok("9"));
    m_Server->Connect();
    Pump();
    EXPECT_EQ(Paths().back(), "/m/ident.php?login=player&password=pwd&nick=N%c3%a9+1&lang=xx&ver=");
}

TEST_F(NetMasterServer, IdentAnswers) {
    struct Case {
        const char* Body;
        u32 Error;
        u32 Connected;
        u32 Period;
        const char* Ip;
        const char16_t* Message;
        u32 Number;
        const char* Prefix;
    };
    const Case cases[] = {
        {"0;30;x;a.b.c.d", 0, 1, 30000, "a.b.c.d", u"", 0, "/m"},
        {"0;z;x;1.2.3.4", 0, 1, 600000, "1.2.3.4", u"", 0, "/m"},
        {"<html><body>0;5;x;ip;v1;0;1F;zz;0;5;hello;77</body></html>", 0, 1, 5000, "ip", u"hello",
         77, "/m"},
        // A message of n bytes may hold separators; one past the end is not read (nor token 11).
        {"0;5;x;ip;v1;0;0;0;0;7;he;l;lo;8", 0, 1, 5000, "ip", u"he;l;lo", 8, "/m"},
        {"0;5;x;ip;v1;0;0;0;0;99;short;8", 0, 1, 5000, "ip", u"", 0, "/m"},
        {"0;5;x;ip;V2;0", 1, 0, 5000, "ip", u"", 0, "/m"},
        {"0;5;x;ip;v1;0", 0, 1, 5000, "ip", u"", 0, "/m"},
        // The blank of a page's closing tag belongs to no word: the address, the version, the
        // new prefix.
        {"<body>0;5;x;ip</body>", 0, 1, 5000, "ip", u"", 0, "/m"},
        {"<body>0;5;x;ip;v1</body>", 0, 1, 5000, "ip", u"", 0, "/m"},
        {"<body>51;/other</body>", 51, 0, 0, "", u"", 0, "/other"},
        {"<body>51;/m</body>", 7, 0, 0, "", u"", 0, "/m"},
        {"3;anything", 3, 0, 0, "", u"", 0, "/m"},
        {"51;/other", 51, 0, 0, "", u"", 0, "/other"},
        {"51;/M", 7, 0, 0, "", u"", 0, "/m"},
        {"", 9, 0, 0, "", u"", 0, "/m"},
        {"x;0", 9, 0, 0, "", u"", 0, "/m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Body);
        m_Server->m_ServerPrefix.Assign("/m");
        m_Server->m_RefreshPeriod = 0;
        m_Server->m_ReturnedIP.SetLength(0);
        m_Server->m_GameVersion.Assign("V1");
        m_Server->m_Events.clear();
        ConnectWith(c.Body);
        EXPECT_EQ(m_Server->m_ReturnedError, c.Error);
        EXPECT_EQ(m_Server->m_IsConnected, c.Connected);
        EXPECT_EQ(m_Server->m_IsTryingToConnect, 0u);
        EXPECT_EQ(m_Server->m_RefreshPeriod, c.Period);
        EXPECT_EQ(Text(m_Server->m_ReturnedIP), c.Ip);
        EXPECT_EQ(std::u16string(m_Server->m_IdentMessage.GetText()), c.Message);
        EXPECT_EQ(m_Server->m_IdentNumber, c.Number);
        EXPECT_EQ(Text(m_Server->m_ServerPrefix), c.Prefix);
        ASSERT_EQ(m_Server->m_Events.size(), 1u);
        EXPECT_EQ(m_Server->m_Events[0], std::string("ConnectFinished:") + c.Body);
        if (c.Number == 77) {
            EXPECT_EQ(m_Server->m_IdentHex1, 0x1Fu);
            EXPECT_EQ(m_Server->m_IdentHex2, 0u);
        }
    }

    // Code 50: the error text taken only when it lies inside the answer.
    ConnectWith("50;5;abcdefgh");
    EXPECT_EQ(m_Server->m_ReturnedError, 50u);
    EXPECT_EQ(std::u16string(m_Server->m_Error50Text.GetText()), u"abcde");
    ConnectWith("50;50;abc");
    EXPECT_EQ(std::u16string(m_Server->m_Error50Text.GetText()), u"");
}

// Every way an ident request can end: answered, failed, or dropped before it ended.
TEST_F(NetMasterServer, IdentByStatus) {
    for (u32 status : {0u, 1u, 2u, 3u, 4u, 6u}) {
        SCOPED_TRACE(status);
        m_Server->m_Events.clear();
        m_Server->Connect(); // no script: the request stays out until pumped
        CMadeRequest request(status, "0;10;x;ip", 404);
        m_Server->OnIdentAnswer(request.Get());
        EXPECT_EQ(m_Server->m_IsTryingToConnect, 0u);
        ASSERT_EQ(m_Server->m_Events.size(), 1u);
        if (status == 3) {
            EXPECT_EQ(m_Server->m_ReturnedError, 0u);
            EXPECT_EQ(m_Server->m_IsConnected, 1u);
            EXPECT_EQ(m_Server->m_Events[0], "ConnectFinished:0;10;x;ip");
        } else if (status == 4) {
            EXPECT_EQ(m_Server->m_ReturnedError, 404u);
            EXPECT_EQ(m_Server->m_IsConnected, 0u);
            EXPECT_EQ(m_Server->m_Events[0], "ConnectFinished:0;10;x;ip");
        } else {
            EXPECT_EQ(m_Server->m_ReturnedError, 8u);
            EXPECT_EQ(m_Server->m_IsConnected, 0u);
            EXPECT_EQ(m_Server->m_Events[0], "ConnectFinished:");
        }
        // Not trying any more: a second answer is ignored.
        m_Server->OnIdentAnswer(request.Get());
        EXPECT_EQ(m_Server->m_Events.size(), 1u);
        m_Server->GetHttpClient()->Close();
    }
}

// A second Connect with the first ident out: the first ends as never made, the second answer is
// the one read.
TEST_F(NetMasterServer, ConnectTwice) {
    m_Fake.Add("", {{Idle(100000)}});
    m_Server->Connect();
    m_Fake.Add("", Ok("0;20;x;9.9.9.9"));
    m_Server->Connect();
    Pump();
    ASSERT_EQ(m_Server->m_Events.size(), 2u);
    EXPECT_EQ(m_Server->m_Events[0], "ConnectFinished:");
    EXPECT_EQ(m_Server->m_Events[1], "ConnectFinished:0;20;x;9.9.9.9");
    EXPECT_EQ(m_Server->m_IsConnected, 1u);
    EXPECT_EQ(m_Server->m_RefreshPeriod, 20000u);
}

TEST_F(NetMasterServer, IdentNotMade) {
    m_Fake.FailSessions(12007);
    m_Server->Connect();
    EXPECT_EQ(m_Server->m_ReturnedError, 8u);
    EXPECT_EQ(m_Server->m_IsTryingToConnect, 0u);
    ASSERT_EQ(m_Server->m_Events.size(), 1u);
    EXPECT_EQ(m_Server->m_Events[0], "ConnectFinished:");
}

// A request that fails inside the HTTP client (its limits, a fault without a number of its own)
// reaches every page's ReturnedError as the number the client logged, never as 0, "no error".
TEST_F(NetMasterServer, PagesFailedInsideTheClient) {
    // Five quarters of the limit and a little more, in pieces.
    const std::string piece(CNetMasterServer::s_AnswerLimit / 4 + 1, '0');
    Script tooLong{{Headers("HTTP/1.1 200 OK\r\n\r\n")}};
    for (int i = 0; i < 5; ++i)
        tooLong.Steps.push_back(DataLater(piece));
    tooLong.Steps.push_back(EndLater());
    struct Case {
        const char* Name;
        Script Answer;
        void (*Send)(CTestMasterServer*);
        u32 Error;
    };
    const Case cases[] = {
        {"ident, announced as the largest length",
         {{Headers("HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n"), Data("0;30;x;ip"),
           End()}},
         [](CTestMasterServer* s) { s->Connect(); },
         8},
        {"subscribe, a read error without a number",
         {{Headers("HTTP/1.1 200 OK\r\n\r\n"), Data("0"), ReadError(0)}},
         [](CTestMasterServer* s) { s->Subscribe(false); },
         12004},
        {"live, a status line without a code",
         {{Headers("HTTP/1.1 OK\r\n\r\n"), Data("0"), End()}},
         [](CTestMasterServer* s) { s->SendAlive(0); },
         12152},
        {"publi, an answer past the limit", tooLong, [](CTestMasterServer* s) { s->Refresh(); }, 8},
        {"gen_caps, the status cannot be read",
         {{Headers("HTTP/1.1 200 OK\r\n\r\n")}, 0, 0, 12150},
         [](CTestMasterServer* s) { s->SendGenCaps(); },
         12150},
    };
    m_Server->SetLocalHost(new CTestMasterHost);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(m_Server->GetHttpClient()->Open(CClassicString("ms.test"), 80));
        m_Server->m_IsConnected = 1;
        m_Server->m_ReturnedError = 0;
        m_Server->m_Events.clear();
        m_Fake.Add("", c.Answer);
        c.Send(m_Server);
        Pump();
        EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 0u);
        EXPECT_EQ(m_Server->m_ReturnedError, c.Error);
    }
    m_Server->SetLocalHost(nullptr);
}

// A server that drips its answer keeps no page open past the page's time limit: the request
// ends as a time-out (12002) and the owner is told; a page that ends just before the limit is
// read. The waits move the fake clock through the server's pauses.
TEST_F(NetMasterServer, EveryPageEndsInTime) {
    const u32 limit = CNetMasterServer::s_PageTimeLimitMs;
    // The answer's first bytes at once, then one byte every 500 ms for `ms`, then the end.
    const auto drip = [](const std::string& first, u32 ms, bool ends) {
        Script script{{Headers("HTTP/1.1 200 OK\r\n\r\n"), DataLater(first)}};
        for (u32 spent = 0; spent + 500 <= ms; spent += 500) {
            script.Steps.push_back(Idle(500));
            script.Steps.push_back(DataLater(" "));
        }
        if (ends)
            script.Steps.push_back(EndLater());
        return script;
    };
    struct Case {
        const char* Name;
        void (*Send)(CTestMasterServer*);
        const char* Event;
    };
    const Case cases[] = {
        {"ident", [](CTestMasterServer* s) { s->Connect(); }, "ConnectFinished:"},
        {"subscribe", [](CTestMasterServer* s) { s->Subscribe(false); }, "SubscribeFinished"},
        {"publi", [](CTestMasterServer* s) { s->Refresh(); }, "HostsRefreshed"},
        {"live", [](CTestMasterServer* s) { s->SendAlive(NetGetTimeMs()); }, nullptr},
    };
    m_Server->SetLocalHost(new CTestMasterHost);
    for (const Case& c : cases) {
        for (const bool late : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (late ? ", past the limit" : ", just before it"));
            ASSERT_TRUE(m_Server->GetHttpClient()->Open(CClassicString("ms.test"), 80));
            m_Server->m_IsConnected = 1;
            m_Server->m_PubliMade = 0;
            m_Server->m_ReturnedError = 3;
            m_Server->m_Events.clear();
            // A quarter of an hour of dripping, or an answer that ends a second before the limit.
            m_Fake.Add("", late ? drip("0;30;x;ip", 900000, false)
                                : drip("0;30;x;ip", limit - 1000, true));
            const u32 start = NetGetTimeMs();
            c.Send(m_Server);
            ASSERT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 1u);
            for (int i = 0; i < 1000 && m_Server->GetHttpClient()->GetRequestCount() != 0; ++i)
                m_Server->GetHttpClient()->WaitForRequests(1000);
            EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 0u);
            EXPECT_EQ(m_Server->m_IsTryingToConnect, 0u);
            EXPECT_EQ(m_Server->m_ReturnedError, late ? 12002u : 0u);
            if (late) {
                // Ended at the limit, within one wait step.
                EXPECT_GE(NetGetTimeMs() - start, limit);
                EXPECT_LE(NetGetTimeMs() - start, limit + CNetHttpClient::s_WaitStepMs + 500);
            }
            if (c.Event) {
                // ConnectFinished carries the body: the answer, or the failure's text.
                std::string event = c.Event;
                if (event == "ConnectFinished:")
                    event += late ? "Failed in async operation, Error: 12 002" : "0;30;x;ip ";
                ASSERT_EQ(m_Server->m_Events.size(), 1u);
                EXPECT_EQ(m_Server->m_Events[0].substr(0, event.size()), event);
            }
        }
    }
    m_Server->SetLocalHost(nullptr);
}

// An answer longer than a page can be fails at one byte past the limit, announced or not, and
// the body it was read into never grows past the limit and one read slot.
TEST_F(NetMasterServer, AnswersStopAtTheLimit) {
    const u32 limit = CNetMasterServer::s_AnswerLimit;
    EXPECT_EQ(m_Server->GetHttpClient()->GetBodyLimit(), limit);
    const auto page = [](u32 size) { return "0;30;x;ip" + std::string(size - 9, ' '); };
    const auto unannounced = [](const std::string& body) {
        Script script{{Headers("HTTP/1.1 200 OK\r\n\r\n")}};
        for (size_t at = 0; at < body.size(); at += 300000)
            script.Steps.push_back(DataLater(body.substr(at, 300000)));
        script.Steps.push_back(EndLater());
        return script;
    };
    Script endless{{Headers("HTTP/1.1 200 OK\r\n\r\n")}};
    const std::string quarterMegabyte(1 << 18, ' ');
    for (int i = 0; i < 24; ++i)
        endless.Steps.push_back(DataLater(quarterMegabyte));
    struct Case {
        const char* Name;
        Script Answer;
        u32 Error;
    };
    const Case cases[] = {
        {"announced, at the limit", Ok(page(limit)), 0},
        {"announced, one byte past", Ok(page(limit + 1)), 8},
        {"unannounced, at the limit", unannounced(page(limit)), 0},
        {"unannounced, one byte past", unannounced(page(limit + 1)), 8},
        {"without an end", endless, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        m_Server->m_Events.clear();
        m_Fake.Add("", c.Answer);
        m_Server->Connect();
        ASSERT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 1u);
        CNetHttpResult* request = m_Server->GetHttpClient()->m_Requests.m_Items[0];
        request->AddRef();
        Pump();
        EXPECT_EQ(m_Server->m_ReturnedError, c.Error);
        EXPECT_EQ(m_Server->m_IsConnected, c.Error == 0 ? 1u : 0u);
        EXPECT_LE(request->m_Body.GetCapacity(), limit + CNetHttpClient::s_ReadSlot);
        ASSERT_EQ(m_Server->m_Events.size(), 1u);
        if (c.Error != 0) {
            EXPECT_EQ(m_Server->m_Events[0].substr(0, 80),
                      "ConnectFinished:Failed in call to InternetReadFile, Error: 8");
        }
        request->Release();
    }
}

// The requests an accepted ident starts: gen_caps and device caps by their flags, gfx_perf by
// the scores' flags.
TEST_F(NetMasterServer, IdentStartsTheReports) {
    g_GpuInfo.VendorId = 0x10DE;
    g_GpuInfo.DeviceId = 0x8;
    g_GpuInfo.DriverVersionLow = 3;
    g_GpuInfo.DriverVersionHigh = 4;
    g_GpuInfo.PixelShaderClass = 2;
    g_GpuInfo.PixelShaderSubVersion = 1;
    g_GpuInfo.VideoMemoryMb = 256;
    g_GpuInfo.Description.Assign("Test Adapter 9/x");
    g_GpuInfo.VendorName.Assign("Vendor");
    g_GpuInfo.DumpDeviceCaps = [](CClassicBufferMemory& out) { out.Write("CAPS", 4); };
    g_HostInfo.OsClass = 5;
    g_HostInfo.CpuVendor = 2;
    g_HostInfo.CpuMhz = 2900;
    g_HostInfo.PhysicalMemoryMb = 8192;
    g_HostInfo.ProcessorCount = 4;
    g_GpuPerf.Flags = 1;
    g_GpuPerf.Geom = 1.5f;
    g_GpuPerf.PArith11 = 1234.5f;
    g_GpuPerf.PArith20 = 0.0001f;
    g_GpuPerf.Aniso16 = 7;
    m_Fake.Add("", Ok("0;30;x;ip;v;1;0;0;1"));
    m_Fake.Add("", Ok("0"));   // device caps
    m_Fake.Add("", Ok("0;0")); // gen_caps
    m_Fake.Add("", Ok("0"));   // gfx_perf
    m_Server->Connect();
    Pump();
    const std::vector<std::string> paths = Paths();
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[1], "/m/put.php?type=devicecaps&id=0x10DE_00x8&gfx_vnd=4318&gfx_dev=8");
    EXPECT_EQ(m_Fake.Requests()[1].Verb, platform::HttpVerb::Post);
    EXPECT_EQ(m_Fake.Requests()[1].Body, "CAPS");
    EXPECT_EQ(paths[2], "/m/gen_caps.php?id_os=5&gfx_vnd=4318&gfx_dev=8&gfx_drvl=3&gfx_drvh=4&"
                        "gfx_gen=2&gfx_sub=1&gfx_mem=256&gfx_desc=Test+Adapter+9%2fx&id_cpu=2&"
                        "cpu_mhz=2900&sys_mem=8192&cpu_cnt=4");
    EXPECT_EQ(paths[3], "/m/gfx_perf.php?vnd=4318&dev=8&geom=1.5&p_arit11=1.23e+03&"
                        "p_arit20=0.0001&p_texd11=0&aniso1=0&aniso2=0&aniso4=0&aniso8=0&"
                        "aniso16=7");
    EXPECT_EQ(m_Server->m_FileTransfers.m_Count, 0u);
    EXPECT_EQ(m_Server->m_ReturnedError, 0u);

    // Scores not to be reported, and no dump: only the ident goes out.
    g_GpuPerf.Flags = 5;
    g_GpuInfo.DumpDeviceCaps = nullptr;
    m_Fake.Add("", Ok("0;30;x;ip;v;1;0;0;0"));
    m_Server->Connect();
    Pump();
    EXPECT_EQ(Paths().size(), 5u);
}

// The device caps an ident asks for, asked for again by its gen_caps answer while the first are
// still being posted: one transfer of a type at a time.
TEST_F(NetMasterServer, OneDeviceCapsTransferAtATime) {
    g_GpuInfo.DumpDeviceCaps = [](CClassicBufferMemory& out) { out.Write("CAPS", 4); };
    m_Fake.Add("", Ok("0;30;x;ip;v;1;0;0;1"));
    m_Fake.Add("", {{Headers("HTTP/1.1 200 OK\r\n\r\n"), Idle(1000), DataLater("0"),
                     EndLater()}}); // device caps
    m_Fake.Add("", Ok("0;1"));      // gen_caps, asking for them again
    m_Fake.Add("", Ok("0"));
    m_Server->Connect();
    Pump();
    const std::vector<std::string> paths = Paths();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[1].rfind("/m/put.php?type=devicecaps&", 0), 0u);
    EXPECT_EQ(paths[2].rfind("/m/gen_caps.php?", 0), 0u);
    EXPECT_EQ(m_Server->m_FileTransfers.m_Count, 0u);
    // Once it ended, the next gen_caps answer posts them again.
    CMadeRequest genCaps(3, "0;1");
    m_Server->OnGenCapsAnswer(genCaps.Get());
    Pump();
    EXPECT_EQ(Paths().size(), 4u);
    EXPECT_EQ(Paths()[3].rfind("/m/put.php?type=devicecaps&", 0), 0u);
}

// Profile updates one after the other: one subscribe request out at a time, the newest profile
// taking the place of the one out, which is told as a request not made.
TEST_F(NetMasterServer, OneProfileUpdateAtATime) {
    m_Server->m_Login.Assign("me");
    SetTestProfile(m_Server, u"g");
    ASSERT_TRUE(m_Server->GetHttpClient()->Open(CClassicString("ms.test"), 80));
    for (const char* answer : {"3", "4", "0"})
        m_Fake.Add("", Ok(answer));
    for (const u32 age : {31u, 32u, 33u}) {
        m_Server->m_SubscribeAge = age;
        m_Server->UpdateProfile();
        EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 1u);
        EXPECT_EQ(m_Server->m_SubscribeAnswered, 0u);
    }
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>(2, "SubscribeFinished"));
    EXPECT_EQ(m_Server->m_ReturnedError, CNetMasterServer::s_ErrorSubscribeNotMade);
    Pump();
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>(3, "SubscribeFinished"));
    EXPECT_EQ(m_Server->m_ReturnedError, 0u);
    EXPECT_EQ(m_Server->m_SubscribeAnswered, 1u);
    ASSERT_EQ(Paths().size(), 3u);
    EXPECT_NE(Paths()[2].find("&age=33&"), std::string::npos) << Paths()[2];
}

TEST_F(NetMasterServer, GenCapsAnswers) {
    struct Case {
        u32 Status;
        const char* Body;
        u32 Error;
    };
    const Case cases[] = {{3, "0;0", 0}, {3, "2", 2},   {3, "zz", 8},  {4, "", 12029},
                          {0, "", 1234}, {1, "", 1234}, {2, "", 1234}, {6, "", 1234}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Status);
        m_Server->m_ReturnedError = 1234;
        CMadeRequest request(c.Status, c.Body, 12029);
        m_Server->OnGenCapsAnswer(request.Get());
        EXPECT_EQ(m_Server->m_ReturnedError, c.Error);
    }
    EXPECT_TRUE(m_Fake.Requests().empty());
}

// ---------------------------------------------------------------------------------------------
// subscribe

TEST_F(NetMasterServer, SubscribeQueries) {
    m_Server->m_Login.Assign("me");
    SetTestProfile(m_Server, u" The Group");
    m_Server->SetNewPassword(CClassicString("other"));
    for (int i = 0; i < 3; ++i)
        m_Fake.Add("", Ok("0"));
    m_Server->Subscribe(false);
    Pump();
    m_Server->SetNewPassword(CClassicString("n w"));
    m_Server->UpdateProfile();
    Pump();
    m_Server->Subscribe(true);
    Pump();
    const std::vector<std::string> paths = Paths();
    ASSERT_EQ(paths.size(), 3u);
    // A new account sends its password as the new one: no passnew2.
    EXPECT_EQ(paths[0], "/m/subscribe.php?login=me&password=pw&age=31&country=France&"
                        "bigcity=%c3%89vry+city&group=+The+Group&level=2&email=ab@c.d");
    EXPECT_EQ(paths[1], "/m/subscribe.php?login=me&password=pw&age=31&country=France&"
                        "bigcity=%c3%89vry+city&group=+The+Group&level=2&email=ab@c.d&passnew2=nw");
    EXPECT_EQ(paths[2], "/m/subscribe.php?mailaccount=1&lang=xx");
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>(3, "SubscribeFinished"));
}

TEST_F(NetMasterServer, SubscribeAnswers) {
    struct Case {
        u32 Status;
        const char* Body;
        u32 Error;
    };
    const Case cases[] = {{3, "<p>4</p>", 4}, {3, "no", 11}, {3, "", 11},  {4, "", 503},
                          {0, "0", 10},       {1, "0", 10},  {2, "0", 10}, {6, "0", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Status);
        m_Server->m_Events.clear();
        m_Server->m_SubscribeAnswered = 0;
        CMadeRequest request(c.Status, c.Body, 503);
        m_Server->OnSubscribeAnswer(request.Get());
        EXPECT_EQ(m_Server->m_ReturnedError, c.Error);
        EXPECT_EQ(m_Server->m_SubscribeAnswered, 1u);
        EXPECT_EQ(m_Server->m_Events, std::vector<std::string>{"SubscribeFinished"});
    }
    m_Fake.FailSessions(12007);
    m_Server->m_Events.clear();
    m_Server->Subscribe(false);
    EXPECT_EQ(m_Server->m_ReturnedError, 10u);
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>{"SubscribeFinished"});
}

// ---------------------------------------------------------------------------------------------
// live

TEST_F(NetMasterServer, LiveQueriesAndTiming) {
    ConnectWith("0;40;x;ip");
    // No local host: nothing is sent.
    m_Server->SendAlive(1000);
    EXPECT_EQ(Paths().size(), 1u);

    auto* host = new CTestMasterHost;
    host->m_Race = 3;
    host->m_Flags = CTestMasterHost::s_FlagHosting | CTestMasterHost::s_FlagFull;
    m_Server->SetLocalHost(host);
    m_Fake.Add("", Ok("0;50"));
    m_Server->m_Events.clear();
    m_Server->SendAlive(1000);
    EXPECT_EQ(m_Server->m_NextLiveTime, 41000u);
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>{"BeforeSendAlive"});
    Pump();
    // The description: marker, race 3, flags 5, empty server, spare 0, in base 63.
    CClassicString expected;
    const u8 bytes[] = {0x48, 0x4f, 0x53, 0x54, 3, 0, 0, 0, 5};
    expected.SetBase63(bytes, sizeof bytes);
    EXPECT_EQ(Paths().back(),
              "/m/live.php?desc=" + Text(expected) + "&ishost=1&isprivate=0&isfull=1&race=3");
    EXPECT_EQ(m_Server->m_RefreshPeriod, 50000u);

    // Built once: a changed host keeps its description.
    host->m_Flags = 0;
    host->m_Server.Assign("1.2.3.4:2350");
    m_Fake.Add("", Ok("2"));
    m_Server->SendAlive(2000);
    Pump();
    EXPECT_EQ(Paths().back(),
              "/m/live.php?desc=" + Text(expected) + "&ishost=0&server=1.2.3.4:2350");
    EXPECT_EQ(m_Server->m_ReturnedError, 2u);
    EXPECT_EQ(m_Server->m_IsConnected, 0u);

    // Not connected: nothing.
    m_Server->SendAlive(3000);
    EXPECT_EQ(Paths().size(), 3u);
}

TEST_F(NetMasterServer, LiveAnswers) {
    struct Case {
        u32 Status;
        const char* Body;
        u32 Error;
        u32 Connected;
        u32 Period;
    };
    const Case cases[] = {
        {3, "0;7", 0, 1, 7000}, {3, "0", 0, 1, 600000}, {3, "1", 1, 0, 5},
        {3, "bad", 9, 1, 5},    {4, "", 500, 1, 5},     {0, "0;7", 77, 1, 5},
        {1, "0;7", 77, 1, 5},   {2, "0;7", 77, 1, 5},   {6, "0;7", 77, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Body);
        m_Server->m_IsConnected = 1;
        m_Server->m_RefreshPeriod = 5;
        m_Server->m_ReturnedError = 77;
        CMadeRequest request(c.Status, c.Body, 500);
        m_Server->OnLiveAnswer(request.Get());
        EXPECT_EQ(m_Server->m_ReturnedError, c.Error);
        EXPECT_EQ(m_Server->m_IsConnected, c.Connected);
        EXPECT_EQ(m_Server->m_RefreshPeriod, c.Period);
        EXPECT_TRUE(m_Server->m_Events.empty());
    }
}

TEST_F(NetMasterServer, PeriodicRun) {
    auto* host = new CTestMasterHost;
    m_Server->SetLocalHost(host);
    m_Clock.SetMs(10000);
    m_Server->RunPeriodic();
    EXPECT_TRUE(m_Fake.Requests().empty()); // not connected
    ConnectWith("0;40;x;ip");
    m_Fake.Add("", Ok("0;40"));
    m_Fake.Add("", Ok("0;40"));
    m_Clock.SetMs(10000);
    m_Server->RunPeriodic(); // next-live time 0 after the ident
    EXPECT_EQ(m_Fake.Requests().size(), 2u);
    Pump();
    m_Clock.SetMs(49999);
    m_Server->RunPeriodic();
    EXPECT_EQ(m_Fake.Requests().size(), 2u);
    m_Clock.SetMs(50000);
    m_Server->RunPeriodic();
    EXPECT_EQ(m_Fake.Requests().size(), 3u);
}

// The refresh period of an ident or live answer: a number of seconds within the sane range, else
// the default, as for a token that is no number. A period that wrapped the next-live time into
// the past would send a live request at every tick.
TEST_F(NetMasterServer, RefreshPeriodsOutsideTheRangeTakeTheDefault) {
    struct Case {
        const char* Token;
        u32 Period;
    };
    const u32 fallback = CNetMasterServer::s_DefaultRefreshPeriod;
    const Case cases[] = {
        {"30", 30000},         {"1", 1000},
        {"86400", 86400000},   {"86401", fallback},
        {"0", fallback},       {"-1", fallback},
        {"-30", fallback},     {"4294967", fallback},
        {"4294968", fallback}, {"2147483647", fallback},
        {"x", fallback},       {"", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Token);
        m_Server->m_RefreshPeriod = 5;
        CMadeRequest ident(3, std::string("0;") + c.Token + ";x;ip");
        m_Server->m_IsTryingToConnect = 1;
        m_Server->OnIdentAnswer(ident.Get());
        EXPECT_EQ(m_Server->m_ReturnedError, 0u);
        EXPECT_EQ(m_Server->m_RefreshPeriod, c.Period);
        m_Server->m_RefreshPeriod = 5;
        CMadeRequest live(3, std::string("0;") + c.Token);
        m_Server->OnLiveAnswer(live.Get());
        EXPECT_EQ(m_Server->m_ReturnedError, 0u);
        EXPECT_EQ(m_Server->m_IsConnected, 1u);
        EXPECT_EQ(m_Server->m_RefreshPeriod, c.Period);
    }
}

// An ident that names a period of -1, then two periodic runs at one clock: one live request, not
// two, whether the first has been answered or not.
TEST_F(NetMasterServer, APeriodOfMinusOneSendsOneLiveRequest) {
    m_Server->SetLocalHost(new CTestMasterHost);
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "out");
        ConnectWith("0;-1;x;ip");
        const size_t before = m_Fake.Requests().size();
        m_Fake.Add("", Ok("0;-1"));
        m_Server->RunPeriodic();
        if (answered)
            Pump();
        m_Server->RunPeriodic();
        EXPECT_EQ(m_Fake.Requests().size(), before + 1);
        Pump();
    }
}

// The time passed since the last live request is counted across the turn of the millisecond
// clock: a next-live time that wrapped past zero is not taken for one long gone.
TEST_F(NetMasterServer, LiveTimingAcrossTheClocksTurn) {
    m_Server->SetLocalHost(new CTestMasterHost);
    const u32 start = 0xFFFFFFFFu - 5000;
    m_Clock.SetMs(start);
    ConnectWith("0;40;x;ip");
    const size_t before = m_Fake.Requests().size();
    const auto runAt = [this](u64 ms) {
        m_Clock.SetMs(0);
        m_Clock.Advance(u32(ms / 2));
        m_Clock.Advance(u32(ms - ms / 2));
        m_Server->RunPeriodic();
        Pump();
    };
    m_Fake.Add("", Ok("0;40"));
    m_Fake.Add("", Ok("0;40"));
    runAt(start);
    EXPECT_EQ(m_Fake.Requests().size(), before + 1);
    EXPECT_EQ(m_Server->m_NextLiveTime, u32(u64(start) + 40000));
    for (const u64 at : {u64(start) + 1, u64(start) + 5001, u64(start) + 39999}) {
        SCOPED_TRACE(at);
        runAt(at);
        EXPECT_EQ(m_Fake.Requests().size(), before + 1);
    }
    runAt(u64(start) + 40000);
    EXPECT_EQ(m_Fake.Requests().size(), before + 2);
}

// One live request out at a time, however often it is asked for (the periodic command, the
// scriptable action): a call while one is out sends the next once its answer comes, or once it
// ended at the page's time limit; a request closed with the client leaves nothing to send.
TEST_F(NetMasterServer, OneLiveRequestAtATime) {
    m_Server->SetLocalHost(new CTestMasterHost);
    ConnectWith("0;1;x;ip");
    const auto lives = [this] {
        size_t n = 0;
        for (const std::string& path : Paths())
            n += path.rfind("/m/live.php?", 0) == 0;
        return n;
    };
    const Script slow{
        {Headers("HTTP/1.1 200 OK\r\n\r\n"), Idle(5000), DataLater("0;1"), EndLater()}};
    m_Fake.Add("", slow);
    m_Fake.Add("", Ok("0;1"));
    m_Server->m_Events.clear();
    for (int i = 0; i < 5; ++i) {
        m_Clock.Advance(2000);
        m_Server->RunPeriodic();
        m_Server->SendAliveNow();
        m_Server->GetHttpClient()->Update();
    }
    EXPECT_EQ(lives(), 1u);
    EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 1u);
    // Its answer sends the one asked for meanwhile, and only that one.
    Pump();
    EXPECT_EQ(lives(), 2u);
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>(2, "BeforeSendAlive"));
    EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 0u);

    // A server that never answers: the next goes once the one out ended at the time limit.
    m_Fake.Add("", {{Headers("HTTP/1.1 200 OK\r\n\r\n")}});
    m_Fake.Add("", {{Headers("HTTP/1.1 200 OK\r\n\r\n")}});
    m_Server->SendAliveNow();
    m_Server->SendAliveNow();
    EXPECT_EQ(lives(), 3u);
    m_Clock.Advance(CNetMasterServer::s_PageTimeLimitMs - 1);
    m_Server->GetHttpClient()->Update();
    EXPECT_EQ(lives(), 3u);
    m_Clock.Advance(1);
    m_Server->GetHttpClient()->Update();
    EXPECT_EQ(m_Server->m_ReturnedError, 12002u);
    EXPECT_EQ(lives(), 4u);
    EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 1u);
    // A new ident closes the client: the live request out ends and nothing follows it.
    m_Server->SendAliveNow();
    ConnectWith("0;1;x;ip");
    EXPECT_EQ(lives(), 4u);
    EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 0u);

    // An owner that asks for another live request while it prepares its host: that one waits
    // for the answer of the request being made, as any other.
    m_Fake.Add("", Ok("0;1"));
    m_Fake.Add("", Ok("0;1"));
    m_Server->m_SendAliveBeforeSend = true;
    m_Server->SendAliveNow();
    m_Server->m_SendAliveBeforeSend = false;
    EXPECT_EQ(lives(), 5u);
    EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 1u);
    Pump();
    EXPECT_EQ(lives(), 6u);
    EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// publi

TEST_F(NetMasterServer, PubliHosts) {
    ConnectWith("0;40;x;ip");
    const u32 marker = CTestMasterHost::s_Marker;
    const std::string body = HostToken(marker, 1, 1, "a", 0) + "\n" +
                             HostToken(marker, 2, 0, "", 9) + ";" + std::string(256, 'a') + " " +
                             "ab*cd " +                        // outside the alphabet
                             HostToken(1, 3, 0, "", 0) + " " + // not valid
                             HostToken(marker, 4, 0, "", 0).substr(0, 4) + " " + // cut short
                             HostToken(marker, 5, 2, "srv", 0);
    m_Fake.Add("", Ok("<html><body>" + body + "</body></html>"));
    m_Server->m_Events.clear();
    m_Server->m_ReturnedError = 3;
    m_Server->Refresh();
    Pump();
    EXPECT_EQ(Paths().back(), "/m/publi.php?");
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>{"HostsRefreshed"});
    EXPECT_EQ(m_Server->m_ReturnedError, 0u);
    ASSERT_EQ(m_Server->m_Hosts.m_Count, 3u);
    EXPECT_EQ(m_Server->m_HostsCreated, 5u);
    const u32 races[] = {1, 2, 5};
    for (u32 i = 0; i < 3; ++i) {
        auto* host = static_cast<CTestMasterHost*>(m_Server->m_Hosts.m_Items[i]);
        EXPECT_EQ(host->m_Race, races[i]);
        EXPECT_EQ(host->GetRefCount(), 1);
    }
    EXPECT_STREQ(m_Server->m_Hosts.m_Items[2]->GetServer(), "srv");
    EXPECT_EQ(static_cast<CTestMasterHost*>(m_Server->m_Hosts.m_Items[1])->m_Spare, 9u);

    // An empty body (after the throttle's time) leaves Hosts empty.
    m_Clock.Advance(10001);
    m_Fake.Add("", Ok(""));
    m_Server->Refresh();
    Pump();
    EXPECT_EQ(m_Server->m_Hosts.m_Count, 0u);
    EXPECT_EQ(m_Server->m_ReturnedError, 0u);
}

// However many bad hosts an answer lists, its reading writes a few log lines: the first ones,
// whichever part writes them (the skips, the hosts' own reading of a cut description), then one
// line with the count of the rest. At the bound nothing is held back.
TEST_F(NetMasterServer, PubliAnswerWritesAFewLogLines) {
    ConnectWith("0;40;x;ip");
    // A description whose server text is longer than the description: the archive says so, then
    // the client.
    CClassicBufferMemory cut;
    for (u32 value : {CTestMasterHost::s_Marker, 1u, 0u})
        cut.Write(&value, value == 0 ? 1 : 4);
    const u32 serverLength = 1000;
    cut.Write(&serverLength, 4);
    CClassicString cutToken;
    cutToken.SetBase63(cut.GetData(), cut.GetSize());
    const std::string bad[] = {std::string(300, 'a'), "ab*cd", Text(cutToken)};
    // The three kinds in turn (1, 1 and 2 lines), then more tokens outside the alphabet.
    struct Case {
        u32 Repeats;
        u32 Extra;
    };
    const u32 bound = CNetMasterServer::s_AnswerLogLines;
    const Case cases[] = {{bound / 4, bound % 4}, {bound / 4, bound % 4 + 1}, {1000, 0}};
    for (const Case& c : cases) {
        const u32 made = c.Repeats * 4 + c.Extra;
        SCOPED_TRACE(made);
        std::string body;
        for (u32 i = 0; i < c.Repeats; ++i)
            for (const std::string& token : bad)
                body += token + " ";
        for (u32 i = 0; i < c.Extra; ++i)
            body += "ab*cd ";
        m_Clock.Advance(60000);
        m_Fake.Add("", Ok(body));
        CClassicLogStreamBuf& log = g_ClassicLog.GetMemoryStream(0).GetBuffer();
        const u64 mark = log.GetWritten();
        m_Server->Refresh();
        Pump();
        EXPECT_EQ(m_Server->m_ReturnedError, 0u);
        EXPECT_EQ(m_Server->m_Hosts.m_Count, 0u);
        const CClassicStringRef since = log.GetTextSince(mark);
        std::vector<std::string> lines;
        for (size_t at = 0, end; at < since.m_Length; at = end + 2) {
            end = std::string_view(since.m_Text, since.m_Length).find("\r\n", at);
            ASSERT_NE(end, std::string_view::npos);
            lines.emplace_back(since.m_Text + at, end - at);
        }
        if (made <= bound) {
            EXPECT_EQ(lines.size(), made);
            continue;
        }
        ASSERT_EQ(lines.size(), bound + 1);
        EXPECT_EQ(lines[0], "[Net] publi: a host of 300 characters skipped");
        EXPECT_EQ(lines[1], "[Net] publi: a host that is not a description skipped");
        EXPECT_EQ(lines[2].substr(0, 10), "[Archive] ");
        EXPECT_EQ(lines[3], "[Net] publi: a host whose description is cut skipped");
        EXPECT_EQ(lines[bound], "[Net] publi answer: " + std::to_string(made - bound) +
                                    " more log lines not written");
    }
}

TEST_F(NetMasterServer, PubliByStatusAndThrottle) {
    ConnectWith("0;40;x;ip");
    // RefreshPeriod 40000: a quarter is 10000 ms.
    m_Fake.Add("", Ok(HostToken(CTestMasterHost::s_Marker, 1, 0, "", 0)));
    m_Server->m_Events.clear();
    m_Server->Refresh();
    Pump();
    ASSERT_EQ(m_Server->m_Hosts.m_Count, 1u);
    const u32 sent = u32(m_Fake.Requests().size());
    m_Clock.Advance(10000 - (NetGetTimeMs() - m_Server->m_LastPubliTime));
    m_Server->Refresh();
    EXPECT_EQ(m_Fake.Requests().size(), sent);
    EXPECT_EQ(m_Server->m_Hosts.m_Count, 1u);
    m_Clock.Advance(1);
    m_Fake.Add("", Status("500 Internal Server Error"));
    m_Server->Refresh();
    EXPECT_EQ(m_Server->m_Hosts.m_Count, 0u);
    Pump();
    EXPECT_EQ(m_Fake.Requests().size(), sent + 1);
    EXPECT_EQ(m_Server->m_ReturnedError, 500u);
    // A clock behind the last publi sends.
    m_Clock.SetMs(m_Server->m_LastPubliTime - 1);
    m_Fake.Add("", Ok(""));
    m_Server->Refresh();
    Pump();
    EXPECT_EQ(m_Fake.Requests().size(), sent + 2);
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>(4, "HostsRefreshed"));

    for (u32 status : {0u, 1u, 2u, 6u}) {
        m_Server->m_Events.clear();
        m_Server->m_ReturnedError = 5;
        CMadeRequest request(status, HostToken(CTestMasterHost::s_Marker, 1, 0, "", 0));
        m_Server->OnPubliAnswer(request.Get());
        EXPECT_EQ(m_Server->m_Hosts.m_Count, 0u);
        EXPECT_EQ(m_Server->m_ReturnedError, 5u);
        EXPECT_EQ(m_Server->m_Events, std::vector<std::string>{"HostsRefreshed"});
    }
    // No host from the owner: nothing listed.
    m_Server->m_CreateNoHost = true;
    CMadeRequest request(3, HostToken(CTestMasterHost::s_Marker, 1, 0, "", 0));
    m_Server->OnPubliAnswer(request.Get());
    EXPECT_EQ(m_Server->m_Hosts.m_Count, 0u);
}

// One publi request at a time, whatever the period (a server may give the shortest, a second,
// whose quarter passes between two ticks): a Refresh while one is out sends nothing and is told by
// its answer; once it ended, however it ended, the next one sends.
TEST_F(NetMasterServer, OnePubliAtATime) {
    ConnectWith("0;1;x;ip");
    ASSERT_EQ(m_Server->m_RefreshPeriod, 1000u);
    const u32 pastThrottle = 1000 / 4 + 1;
    const auto publis = [this] {
        const std::vector<std::string> paths = Paths();
        return std::count(paths.begin(), paths.end(), "/m/publi.php?");
    };
    const std::string host = HostToken(CTestMasterHost::s_Marker, 1, 0, "", 0);
    const Script slow{
        {Headers("HTTP/1.1 200 OK\r\n\r\n"), Idle(1000), DataLater(host), EndLater()}};
    m_Fake.Add("", slow);
    m_Server->m_Events.clear();
    for (int i = 0; i < 5; ++i) {
        m_Clock.Advance(1);
        m_Server->Refresh();
        m_Server->GetHttpClient()->Update();
    }
    EXPECT_EQ(publis(), 1);
    EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 1u);
    EXPECT_TRUE(m_Server->m_Events.empty());
    Pump();
    EXPECT_EQ(m_Server->m_Events, std::vector<std::string>{"HostsRefreshed"});
    EXPECT_EQ(m_Server->m_Hosts.m_Count, 1u);

    // Ended by a failure, then by a new Connect closing the client: the next Refresh sends.
    m_Fake.Add("", {{Fail(12029)}});
    m_Clock.Advance(pastThrottle);
    m_Server->Refresh();
    Pump();
    EXPECT_EQ(m_Server->m_ReturnedError, 12029u);
    m_Fake.Add("", slow);
    m_Clock.Advance(pastThrottle);
    m_Server->Refresh();
    m_Server->m_Events.clear();
    ConnectWith("0;1;x;ip");
    m_Fake.Add("", Ok(host));
    m_Clock.Advance(pastThrottle);
    m_Server->Refresh();
    Pump();
    EXPECT_EQ(publis(), 4);
    EXPECT_EQ(m_Server->m_Hosts.m_Count, 1u);
    EXPECT_EQ(
        m_Server->m_Events,
        (std::vector<std::string>{"HostsRefreshed", "ConnectFinished:0;1;x;ip", "HostsRefreshed"}));
}

// ---------------------------------------------------------------------------------------------
// put and putgamelog

struct SDone {
    static void Call(void* object, CNetMasterServerFileTransfer* transfer) {
        static_cast<std::vector<u32>*>(object)->push_back(transfer->m_Err);
    }
};

TEST_F(NetMasterServer, PutQueriesAndErrors) {
    struct Case {
        Script Answer;
        u32 Err;
    };
    std::vector<Case> cases;
    cases.push_back({Ok("0"), 0});
    cases.push_back({Ok("1;x"), 1});
    cases.push_back({Ok("x"), 5});
    cases.push_back({Ok("<b>3</b>"), 5}); // the raw body: no tags stripped
    cases.push_back({Status("500 Internal Server Error"), 6});
    std::vector<u32> done;
    const std::string data = "file bytes";
    ASSERT_TRUE(m_Server->GetHttpClient()->Open(CClassicString("ms.test"), 80));
    for (Case& c : cases) {
        m_Fake.Add("", c.Answer);
        const CNetMasterServer::SProperty properties[] = {{"name", "Caps"}, {"k", "v"}};
        CNetMasterServerFileTransfer* transfer =
            m_Server->PutFile("ghost", "g1", reinterpret_cast<const u8*>(data.data()),
                              u32(data.size()), true, properties, 2);
        ASSERT_NE(transfer, nullptr);
        EXPECT_EQ(Text(transfer->m_Name), "Caps");
        EXPECT_EQ(transfer->m_Size, data.size());
        EXPECT_EQ(transfer->m_Mode, CNetMasterServerFileTransfer::s_ModePut);
        transfer->m_CompletionObject = &done;
        transfer->m_CompletionMethod = &SDone::Call;
        ASSERT_EQ(m_Server->m_FileTransfers.m_Count, 1u);
        Pump();
        EXPECT_EQ(m_Server->m_FileTransfers.m_Count, 0u);
    }
    EXPECT_EQ(done, (std::vector<u32>{0, 1, 5, 5, 6}));
    char expected[64];
    std::snprintf(expected, sizeof expected,
                  "/m/put.php?type=ghost&id=g1&checksum=%.8X&name=Caps&k=v",
                  ClassicCrc32(data.data(), u32(data.size())));
    EXPECT_EQ(Paths()[0], expected);
    EXPECT_EQ(m_Fake.Requests()[0].Body, data);

    // Statuses that did not end in an answer give 6.
    for (u32 status : {0u, 1u, 2u, 6u}) {
        ASSERT_TRUE(m_Server->GetHttpClient()->Open(CClassicString("ms.test"), 80));
        m_Fake.Add("", {{Idle(100000)}});
        CNetMasterServerFileTransfer* transfer =
            m_Server->PutFile("t", "i", reinterpret_cast<const u8*>("x"), 1, false, nullptr, 0);
        ASSERT_NE(transfer, nullptr);
        transfer->m_CompletionObject = &done;
        transfer->m_CompletionMethod = &SDone::Call;
        CNetHttpResult* request = transfer->GetHttpResult();
        request->AddRef();
        const u32 real = request->m_Status;
        request->m_Status = status;
        m_Server->OnPutAnswer(request);
        EXPECT_EQ(done.back(), 6u);
        EXPECT_EQ(m_Server->m_FileTransfers.m_Count, 0u);
        request->m_Status = real;
        m_Server->GetHttpClient()->Close(); // the transfer is gone: its answer finds nothing
        EXPECT_EQ(request->m_UserData, nullptr);
        request->Release();
    }
    EXPECT_EQ(done.size(), 9u);

    // No request: no transfer.
    m_Fake.FailSessions(12007);
    m_Server->GetHttpClient()->Close();
    EXPECT_EQ(m_Server->PutFile("t", "i", nullptr, 0, false, nullptr, 0), nullptr);
    EXPECT_EQ(m_Server->m_FileTransfers.m_Count, 0u);
}

// The transfer keeps the bytes it posts: readable while the answer downloads (the request's body
// is the answer's by then) and when the owner is told, whatever became of the caller's buffer.
TEST_F(NetMasterServer, TransferKeepsThePostedBytes) {
    ASSERT_TRUE(m_Server->GetHttpClient()->Open(CClassicString("ms.test"), 80));
    m_Fake.Add("", {{Headers("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n"), DataLater("0"),
                     EndLater()}});
    std::string data(3000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + (i >> 8));
    const std::string posted = data;
    CNetMasterServerFileTransfer* transfer =
        m_Server->PutFile("ghost", "g1", reinterpret_cast<const u8*>(data.data()), u32(data.size()),
                          false, nullptr, 0);
    ASSERT_NE(transfer, nullptr);
    data.assign(data.size(), 'x');
    std::string seen;
    transfer->m_CompletionObject = &seen;
    transfer->m_CompletionMethod = [](void* object, CNetMasterServerFileTransfer* t) {
        *static_cast<std::string*>(object) = Text(t->m_Data);
    };
    CNetHttpClient* client = m_Server->GetHttpClient();
    client->Update(); // sent
    client->Update(); // the status line: the body is the answer's from here on
    ASSERT_EQ(transfer->GetHttpResult()->m_Status, CNetHttpResult::s_StatusDownloading);
    EXPECT_EQ(transfer->GetHttpResult()->m_Body.GetLength(), 0u);
    EXPECT_EQ(Text(transfer->m_Data), posted);
    EXPECT_EQ(transfer->m_Size, posted.size());
    Pump();
    EXPECT_EQ(seen, posted);
    EXPECT_EQ(m_Server->m_FileTransfers.m_Count, 0u);
}

// A transfer released while its request is out: the later answer finds no transfer.
TEST_F(NetMasterServer, TransferGoneBeforeItsAnswer) {
    ASSERT_TRUE(m_Server->GetHttpClient()->Open(CClassicString("ms.test"), 80));
    m_Fake.Add("", Ok("0"));
    std::vector<u32> done;
    CNetMasterServerFileTransfer* transfer =
        m_Server->PutFile("t", "i", reinterpret_cast<const u8*>("x"), 1, false, nullptr, 0);
    ASSERT_NE(transfer, nullptr);
    transfer->m_CompletionObject = &done;
    transfer->m_CompletionMethod = &SDone::Call;
    m_Server->m_FileTransfers.FastRemove(0, 1);
    transfer->Release();
    Pump();
    EXPECT_TRUE(done.empty());
}

TEST_F(NetMasterServer, PutGameLog) {
    auto* buffer = new CClassicBufferMemory;
    buffer->Write("crash", 5);
    // Not connected: the caller keeps the buffer.
    EXPECT_FALSE(m_Server->PutGameLog(buffer, "0040ABCD", 0x1234));
    ConnectWith("0;40;x;ip");
    m_Server->m_Login.Assign("me");
    m_Fake.Add("", Ok("0"));
    m_Fake.Add("", Ok("0"));
    EXPECT_TRUE(m_Server->PutGameLog(buffer, "0040ABCD", 0x1234));
    auto* empty = new CClassicBufferMemory;
    EXPECT_FALSE(m_Server->PutGameLog(empty, nullptr, 0));
    delete empty;
    // One log at a time: while the first is out the caller keeps the next.
    auto* plain = new CClassicBufferMemory;
    plain->Write("log", 3);
    EXPECT_FALSE(m_Server->PutGameLog(plain, nullptr, 0));
    EXPECT_EQ(m_Server->GetHttpClient()->GetRequestCount(), 1u);
    Pump();
    EXPECT_TRUE(m_Server->PutGameLog(plain, nullptr, 0));
    Pump(); // the leak checker sees both buffers freed
    const std::vector<std::string> paths = Paths();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[1], "/m/putgamelog.php?login=me&crashadr=0040ABCD&exe=00001234");
    EXPECT_EQ(m_Fake.Requests()[1].Body, "crash");
    EXPECT_EQ(paths[2], "/m/putgamelog.php?login=me");

    // However its request ends, the log's buffer is freed once (the leak checker and ASan see
    // a double or missing free) and the request no longer points at it.
    for (u32 status : {0u, 1u, 2u, 3u, 4u, 6u}) {
        SCOPED_TRACE(status);
        CMadeRequest request(status, "0", 500);
        auto* log = new CClassicBufferMemory;
        log->Write("log", 3);
        request.Get()->m_UserData = log;
        m_Server->OnGameLogSent(request.Get());
        EXPECT_EQ(request.Get()->m_UserData, nullptr);
        m_Server->OnGameLogSent(request.Get());
    }
}

// Destroyed with a request of every page out: the handlers free what the requests carry and
// tell nobody.
TEST_F(NetMasterServer, DestroyedWithRequestsOut) {
    auto* server = new CTestMasterServer;
    server->AddRef();
    server->m_ServerAddr.Assign("ms.test");
    for (int i = 0; i < 10; ++i)
        m_Fake.Add("", {{Idle(100000)}});
    server->Connect();
    server->m_IsConnected = 1;
    server->SetLocalHost(new CTestMasterHost);
    server->SendAlive(0);
    server->Refresh();
    server->SendGenCaps();
    server->PutFile("t", "i", reinterpret_cast<const u8*>("x"), 1, false, nullptr, 0);
    auto* buffer = new CClassicBufferMemory;
    buffer->Write("log", 3);
    EXPECT_TRUE(server->PutGameLog(buffer, nullptr, 0));
    server->m_Events.clear();
    EXPECT_EQ(server->GetHttpClient()->GetRequestCount(), 6u);
    server->Release(); // the fixture's leak check sees every nod and buffer gone
}

// ---------------------------------------------------------------------------------------------
// crash-log readers

TEST_F(NetMasterServer, CrashAddressOfName) {
    struct Case {
        const char16_t* Name;
        const char* Address;
    };
    const Case cases[] = {
        {u"LogCrash_0040ABCD.txt", "0040ABCD"},   {u"LogCrash_0040abcd_2.txt", "0040abcd"},
        {u"LogCrash_12zzzzzz.txt", nullptr},      {u"LogCrash_1234567", nullptr},
        {u"LogCrash_1234567\u00e9.txt", nullptr}, {u"LogCrash_ 1234567.txt", nullptr},
    };
    for (const Case& c : cases) {
        CClassicString address;
        const bool ok = CNetMasterServer::ReadCrashAddress(CClassicWideString(c.Name), address);
        EXPECT_EQ(ok, c.Address != nullptr) << Text(CClassicWideString(c.Name).GetNarrow());
        if (c.Address) {
            EXPECT_EQ(Text(address), c.Address);
        }
    }
}

TEST_F(NetMasterServer, ExeChecksumOfLog) {
    struct Case {
        std::string Data;
        bool Found;
        u32 Checksum;
    };
    const Case cases[] = {
        {"x\nExeChecksum = 1A2B3C4D\n", true, 0x1A2B3C4D},
        {"ExeChecksum=\t0xFFFF\n", true, 0xFFFF},
        {"ExeChecksum 0x123456789A", true, 0x12345678}, // ten characters at most
        {"ExeChecksum = 1A", true, 0x1A},               // cut at the end of the data
        {"ExeChecksum", false, 0},                      // the word must end before the last byte
        {"ExeChecksum=", false, 0},
        {"", false, 0},
        {std::string(1024, 'x') + "ExeChecksum=1", false, 0},
    };
    for (const Case& c : cases) {
        u32 checksum = 7;
        EXPECT_EQ(CNetMasterServer::FindExeChecksum(reinterpret_cast<const u8*>(c.Data.data()),
                                                    u32(c.Data.size()), checksum),
                  c.Found)
            << c.Data;
        EXPECT_EQ(checksum, c.Checksum) << c.Data;
    }
}

} // namespace
