#pragma once
// Shared by the master-server tests: the base-63 token of a test host's description, and the
// fake master server of the wire tests: the loopback test server with the master routes
// (tests/net/master_routes.py) on the prefixes "/m" and "/m2", a scenario file the test rewrites
// between steps, and the master lines of the server's log. Tests reach it as "ms.test" port 80
// through the transport's connect-to rule.
#include "core/base/ClassicBuffer.h"
#include "net/http/NetHttpClient.h"
#include "net/master/NetMasterServer.h"
#include "platform/Clock.h"
#include "platform/http/HttpTransport.h"
#include "tests/support/http/TestServers.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// A publi token: the fields of a CTestMasterHost description written byte by byte (marker, race,
// flags, the server's length and text, spare), in base 63.
inline std::string HostToken(u32 marker, u32 race, u8 flags, const std::string& server, u32 spare) {
    CClassicBufferMemory stream;
    auto put32 = [&](u32 v) { stream.Write(&v, 4); };
    put32(marker);
    put32(race);
    stream.Write(&flags, 1);
    put32(u32(server.size()));
    stream.Write(server.data(), u32(server.size()));
    put32(spare);
    CClassicString text;
    text.SetBase63(stream.GetData(), stream.GetSize());
    return std::string(text.GetText(), text.GetLength());
}

// The account of the subscribe tests: password "pw", age 31, level 2, a country and a city in
// mixed case, the group given and an e-mail with blanks and a character the server refuses.
inline void SetTestProfile(CNetMasterServer* server, const char16_t* group) {
    server->m_Pass.Assign("pw");
    server->m_SubscribeAge = 31;
    server->m_SubscribeLevel = 2;
    server->m_SubscribeCountry.Assign(u"fRANCE");
    server->m_SubscribeBigCity.Assign(u"\u00c9VRY cITY");
    server->m_SubscribeGroup.Assign(group);
    server->SetEmail(CClassicString(" a/b@c.d "));
}

class CFakeMasterServer {
public:
    CFakeMasterServer() {
        const std::string routes = m_Folder.File("routes.py");
        std::ifstream source(std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/net/master_routes.py",
                             std::ios::binary);
        std::ofstream out(routes, std::ios::binary);
        out << "SCENARIO_FILE = \"" << m_Folder.File("scenario.json") << "\"\n"
            << "PREFIXES = [\"/m\", \"/m2\"]\n"
            << std::string(std::istreambuf_iterator<char>(source), {});
        out.close();
        std::ofstream(m_Folder.File("scenario.json")) << "{}";
        m_Server = std::make_unique<TestHttpServer>(TestHttpServer::Options{"", routes});
    }

    bool IsRunning() const { return m_Server->IsRunning(); }
    std::string ConnectTo() const {
        return "ms.test:80:127.0.0.1:" + std::to_string(m_Server->Port("http"));
    }

    // A new round: every page's queue starts over. `json` is an object: {"pages": ...}.
    void SetScenario(const std::string& json) {
        std::ofstream(m_Folder.File("scenario.json"))
            << "{\"round\": " << ++m_Round << ", " << json.substr(1);
    }

    size_t Mark() const { return m_Server->Log().size(); }
    // The master lines of the log after the mark, one per line.
    std::string MasterLog(size_t mark) const {
        const std::vector<std::string> lines = m_Server->Log();
        std::string out;
        for (size_t i = mark; i < lines.size(); ++i)
            if (lines[i].find("\"event\": \"master\"") != std::string::npos)
                out += lines[i] + "\n";
        return out;
    }

private:
    TestFolder m_Folder;
    std::unique_ptr<TestHttpServer> m_Server;
    u32 m_Round = 0;
};

// Runs the master server's HTTP client until its requests have ended (bounded: 5 s).
inline void PumpMaster(CNetMasterServer* server) {
    for (int i = 0; i < 50 && server->GetHttpClient()->GetRequestCount() != 0; ++i)
        server->GetHttpClient()->WaitForRequests(100);
}

// The platform counter held at a millisecond value while the object lives, so that the refresh
// throttle and the live timing see a chosen time. Requests made under it are pumped under it
// too: a clock that jumps between a request and its answer would pass the page's time limit.
class CCounterAt {
public:
    explicit CCounterAt(u32 ms) {
        s_Ticks = i64(ms) * 1000000;
        m_Previous = platform::SetCounterSource([] { return s_Ticks; });
    }
    ~CCounterAt() { platform::SetCounterSource(m_Previous); }
    CCounterAt(const CCounterAt&) = delete;
    CCounterAt& operator=(const CCounterAt&) = delete;

private:
    static inline i64 s_Ticks = 0;
    platform::CounterSource m_Previous = nullptr;
};
