// Fuzzes the answer readers of the master-server client, one target per page (the compile
// definition NET_MASTER_PAGE picks it): the input is the body of a finished request, delivered by
// the scripted transport to a client that is connected, trying to connect and has a local host.
// Nothing may crash or leak; Hosts holds only valid hosts, every host created is listed or gone;
// the ident message is never longer than the answer; the answer's reading writes a few log lines;
// a refresh period read is a sane one, and the live page has one request out at most.
// The crash-log target splits the input at its first NUL into a file name and the file's content
// and runs the name check and the checksum scan.
#include "FuzzCheck.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwNod.h"
#include "net/http/NetHttpClient.h"
#include "tests/support/http/FakeHttpTransport.h"
#include "tests/support/net/TestMasterServer.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

enum EPage { kIdent, kSubscribe, kLive, kPubli, kGenCaps, kPut, kCrashLog };

void RunPage(const u8* data, size_t size) {
    FakeClock clock;
    FakeHttpTransport fake;
    const std::string body(reinterpret_cast<const char*>(data), size);
    fake.Add("", {{fake_http::Headers("HTTP/1.1 200 OK\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n"),
                   fake_http::Data(body), fake_http::End()}});
    auto* server = new CTestMasterServer;
    server->AddRef();
    server->m_ServerAddr.Assign("ms.test");
    server->SetLocalHost(new CTestMasterHost);
    server->GetHttpClient()->Open(CClassicString("ms.test"), 80);
    server->m_IsConnected = 1;
    server->m_IsTryingToConnect = 1;
    switch (NET_MASTER_PAGE) {
        case kIdent:
            server->Connect();
            break;
        case kSubscribe:
            server->UpdateProfile();
            break;
        case kLive:
            server->SendAlive(0);
            break;
        case kPubli:
            server->Refresh();
            break;
        case kGenCaps:
            server->SendGenCaps();
            break;
        case kPut:
            server->PutFile("t", "i", data, u32(size), true, nullptr, 0);
            break;
        default:
            break;
    }
    CClassicLogStreamBuf& log = g_ClassicLog.GetMemoryStream(0).GetBuffer();
    const u64 mark = log.GetWritten();
    server->GetHttpClient()->WaitForRequests(1000);
    // The answer's reading wrote a few lines at most, and the count of the rest.
    const CClassicStringRef lines = log.GetTextSince(mark);
    FUZZ_CHECK(std::count(lines.m_Text, lines.m_Text + lines.m_Length, '\n') <=
               CNetMasterServer::s_AnswerLogLines + 1);
    FUZZ_CHECK(server->m_IdentMessage.GetLength() <= size);
    for (u32 i = 0; i < server->m_Hosts.m_Count; ++i)
        FUZZ_CHECK(server->m_Hosts.m_Items[i]->IsValid());
    FUZZ_CHECK(server->m_Hosts.m_Count <= server->m_HostsCreated);
    FUZZ_CHECK(server->m_FileTransfers.m_Count == 0 || NET_MASTER_PAGE != kPut ||
               server->GetHttpClient()->GetRequestCount() != 0);
    // A refresh period taken from an answer lies in the sane range; however often a live request
    // is asked for then, one at most is out.
    const u32 period = server->m_RefreshPeriod;
    FUZZ_CHECK(period == 0 || period == CNetMasterServer::s_DefaultRefreshPeriod ||
               (period >= u32(CNetMasterServer::s_MinRefreshSeconds) * 1000 &&
                period <= u32(CNetMasterServer::s_MaxRefreshSeconds) * 1000));
    if (NET_MASTER_PAGE == kLive) {
        fake.Add("", {{fake_http::Headers("HTTP/1.1 200 OK\r\n\r\n")}});
        for (int i = 0; i < 3; ++i) {
            server->RunPeriodic();
            server->SendAliveNow();
        }
        FUZZ_CHECK(server->GetHttpClient()->GetRequestCount() <= 1);
    }
    server->Release();
}

void RunCrashLog(const u8* data, size_t size) {
    const u8* split = static_cast<const u8*>(std::memchr(data, 0, size));
    const size_t nameLength = split ? size_t(split - data) : size;
    CClassicWideString name;
    name.AppendNarrow(CClassicStringRef(reinterpret_cast<const char*>(data), u32(nameLength)));
    CClassicString address;
    if (CNetMasterServer::ReadCrashAddress(name, address)) {
        FUZZ_CHECK(address.GetLength() == 8);
        for (u32 i = 0; i < 8; ++i)
            FUZZ_CHECK(ClassicDigitValue(address[i], 16) >= 0);
    } else {
        FUZZ_CHECK(address.GetLength() == 0);
    }
    const size_t rest = split ? size - nameLength - 1 : 0;
    // The content in a block of its own size, so that a read past it is seen.
    auto* content = new u8[rest ? rest : 1];
    if (rest)
        std::memcpy(content, split + 1, rest);
    u32 checksum = 0;
    if (!CNetMasterServer::FindExeChecksum(content, u32(rest), checksum))
        FUZZ_CHECK(checksum == 0);
    delete[] content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > 8192)
        return 0;
    const u32 liveBefore = CMwNod::GetLiveNodCount();
    if (NET_MASTER_PAGE == kCrashLog)
        RunCrashLog(data, size);
    else
        RunPage(data, size);
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == liveBefore);
    return 0;
}
