// The HTTP client over libcurl against loopback servers: the Python test server (plain, TLS,
// proxy, failure routes) and a raw socket that records the request bytes. The test server's
// answers are first checked with tools nobody on the team wrote (curl, urllib, openssl), and our
// header readers against libcurl's own reading of the same answers.
#include "NetTestSupport.h"
#include "net/http/HtmlToText.h"
#include "net/http/HttpHeaders.h"
#include "net/http/NetHttpClient.h"
#include "net/http/NetHttpResult.h"
#include "platform/http/CurlRequest.h"
#include "platform/http/HttpTransport.h"
#include "system/file/PackedDateTime.h"
#include "tests/support/http/FakeHttpTransport.h"
#include "tests/support/http/TestServers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string Pattern(u32 start, u32 n) {
    std::string bytes(n, '\0');
    for (u32 i = 0; i < n; ++i)
        bytes[i] = char((start + i) % 251);
    return bytes;
}

std::string Text(const CClassicString& text) {
    return std::string(text.GetText(), text.GetLength());
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CHeld {
public:
    explicit CHeld(CNetHttpResult* request) : m_Request(request) {
        if (m_Request)
            m_Request->AddRef();
    }
    ~CHeld() {
        if (m_Request)
            m_Request->Release();
    }
    CHeld(const CHeld&) = delete;
    CHeld& operator=(const CHeld&) = delete;
    CNetHttpResult* operator->() const { return m_Request; }
    CNetHttpResult* Get() const { return m_Request; }

private:
    CNetHttpResult* m_Request;
};

// The test hooks for the scope.
class CHooks {
public:
    explicit CHooks(const platform::HttpTestHooks& hooks) { platform::SetHttpTestHooks(&hooks); }
    ~CHooks() { platform::SetHttpTestHooks(nullptr); }
    CHooks(const CHooks&) = delete;
    CHooks& operator=(const CHooks&) = delete;
};

// Environment variables for the scope; the proxy ones are cleared again at the end.
class CProxyEnvironment {
public:
    CProxyEnvironment(const std::string& httpProxy, const std::string& httpsProxy) {
        setenv("http_proxy", httpProxy.c_str(), 1);
        setenv("https_proxy", httpsProxy.c_str(), 1);
        setenv("no_proxy", "", 1);
    }
    ~CProxyEnvironment() { ClearProxyEnvironment(); }
    CProxyEnvironment(const CProxyEnvironment&) = delete;
    CProxyEnvironment& operator=(const CProxyEnvironment&) = delete;
};

class HttpWire : public CNetFixture {
protected:
    static void SetUpTestSuite() {
        s_Server = new TestHttpServer(TestHttpServer::Options{"user:pw", ""});
    }
    static void TearDownTestSuite() {
        delete s_Server;
        s_Server = nullptr;
    }
    void SetUp() override {
        CNetFixture::SetUp();
        ASSERT_TRUE(s_Server->IsRunning());
    }

    static u16 Port(const std::string& listener) { return s_Server->Port(listener); }
    static std::string Ca() { return TestCertificateFolder() + "/ca.pem"; }

    // Log lines from `since` on that hold every part.
    static std::vector<std::string> LogLines(size_t since,
                                             std::initializer_list<std::string> parts) {
        std::vector<std::string> lines = s_Server->Log();
        std::vector<std::string> found;
        for (size_t i = since; i < lines.size(); ++i) {
            bool all = true;
            for (const std::string& part : parts)
                all = all && Contains(lines[i], part);
            if (all)
                found.push_back(lines[i]);
        }
        return found;
    }
    static size_t LogSize() { return s_Server->Log().size(); }
    // The server logs a refused handshake when it notices, which may be after the client has
    // given up: waits (at most 10 s) until at least `count` lines hold every part.
    static size_t AwaitLogLines(size_t since, std::initializer_list<std::string> parts,
                                size_t count) {
        size_t found = 0;
        for (int i = 0; i < 500 && (found = LogLines(since, parts).size()) < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return found;
    }

    // Runs the request to its end (real time, bounded).
    static void Finish(CNetHttpClient& client) {
        for (int i = 0; i < 30 && client.GetRequestCount() != 0; ++i)
            client.WaitForRequests(1000);
        EXPECT_EQ(client.GetRequestCount(), 0u);
    }

    static TestHttpServer* s_Server;
};

TestHttpServer* HttpWire::s_Server = nullptr;

// ---------------------------------------------------------------------------------------------
// The fixture's answers, checked with other tools

TEST_F(HttpWire, ServerAnswersRealTools) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(Port("http"));
    const std::string tls = std::to_string(Port("https"));
    std::string out;
    EXPECT_EQ(TestRunProgram({"/usr/bin/curl", "-s", plain + "/bytes?n=1000"}, &out), 0);
    EXPECT_EQ(out, Pattern(0, 1000));
    out.clear();
    EXPECT_EQ(
        TestRunProgram({"/usr/bin/curl", "-s", plain + "/bytes?n=3000&chunked=1&piece=700"}, &out),
        0);
    EXPECT_EQ(out, Pattern(0, 3000));
    out.clear();
    EXPECT_EQ(TestRunProgram({"/usr/bin/curl", "-s", "--cacert", Ca(), "--resolve",
                              "upd.test:" + tls + ":127.0.0.1",
                              "https://upd.test:" + tls + "/bytes?n=300"},
                             &out),
              0);
    EXPECT_EQ(out, Pattern(0, 300));

    // Python's urllib, plain and over TLS with the test authority.
    const std::string script = R"(
import sys, ssl, urllib.request
plain, tls, ca = sys.stdin.read().split()
body = urllib.request.urlopen(plain + "/bytes?n=500").read()
print(len(body), body == bytes(i % 251 for i in range(500)))
context = ssl.create_default_context(cafile=ca)
print(urllib.request.urlopen("https://127.0.0.1:" + tls + "/dated", context=context).read())
)";
    EXPECT_EQ(RunPython(script, plain + " " + tls + " " + Ca()), "500 True\nb'dated'\n");

    // The authority signs the server's certificate and not the self-signed one.
    const std::string certs = TestCertificateFolder();
    EXPECT_EQ(TestRunProgram({"/usr/bin/openssl", "verify", "-CAfile", Ca(), certs + "/server.pem",
                              certs + "/wrong.pem"},
                             &out),
              0);
    EXPECT_NE(
        TestRunProgram({"/usr/bin/openssl", "verify", "-CAfile", Ca(), certs + "/self.pem"}, &out),
        0);
    const size_t since = LogSize();
    const std::string handshake =
        RunCommand("/usr/bin/openssl s_client -connect 127.0.0.1:" + tls +
                   " -servername upd.test -CAfile " + Ca() + " < /dev/null 2>&1");
    EXPECT_TRUE(Contains(handshake, "Verify return code: 0 (ok)")) << handshake;
    EXPECT_EQ(LogLines(since, {"\"handshake\"", "\"sni\": \"upd.test\"", "\"ok\": true"}).size(),
              1u);
}

// Our header readers and libcurl agree on the same answers.
TEST_F(HttpWire, ReadersAgreeWithLibcurl) {
    const std::string base = "http://127.0.0.1:" + std::to_string(Port("http"));
    for (const char* path : {"/bytes?n=12345", "/bytes?n=777&chunked=1", "/dated",
                             "/status?code=404", "/page.html", "/redirect?to=/x"}) {
        CURL* curl = curl_easy_init();
        std::string block;
        curl_easy_setopt(curl, CURLOPT_URL, (base + path).c_str());
        curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &block);
        curl_easy_setopt(
            curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
                auto* b = static_cast<std::string*>(user);
                if (std::string_view(data, size * n).substr(0, 5) == "HTTP/")
                    b->clear();
                b->append(data, size * n);
                return size * n;
            });
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t n, void*) { return size * n; });
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK) << path;
        long code = 0;
        curl_off_t length = 0;
        curl_off_t filetime = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &filetime);
        curl_easy_cleanup(curl);

        EXPECT_EQ(HttpHeaderStatusCode(block), u32(code)) << path;
        const std::optional<u64> ours = HttpHeaderContentLength(block);
        EXPECT_EQ(ours ? i64(*ours) : -1, i64(length)) << path;
        PackedDateTime date;
        i64 seconds = -1;
        if (HttpHeaderLastModified(block, date)) {
            std::tm t{};
            t.tm_year = i32(date.m_Word0 & 0xFFFF) - 1900;
            t.tm_mon = i32((date.m_Word0 >> 16) & 0xF) - 1;
            t.tm_mday = i32((date.m_Word0 >> 23) & 0x1F);
            t.tm_hour = i32(date.m_Word1 & 0x1F);
            t.tm_min = i32((date.m_Word1 >> 5) & 0x3F);
            t.tm_sec = i32((date.m_Word1 >> 11) & 0x3F);
            seconds = timegm(&t);
        }
        EXPECT_EQ(seconds, i64(filetime)) << path;
    }
}

// ---------------------------------------------------------------------------------------------
// Answers

TEST_F(HttpWire, Downloads) {
    // The engine clock stands still, so that the rate meter's window holds every sample.
    FakeClock clock;
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", Port("http")));
    struct Case {
        const char* Path;
        std::string Body;
        u32 ExpectedSize;
    };
    const Case cases[] = {
        {"bytes?n=100000", Pattern(0, 100000), 100000},
        {"/bytes?n=300000&chunked=1&piece=1000", Pattern(0, 300000), 0},
        {"bytes?n=0", "", 0},
        {"throttle?n=50000&piece=5000&delay=20", Pattern(0, 50000), 50000},
    };
    u32 total = 0;
    for (const Case& c : cases) {
        CHeld request(client.Get(c.Path, true, true, 0));
        Finish(client);
        EXPECT_EQ(request->m_Status, 3u) << c.Path << ' ' << Text(request->m_Body).substr(0, 80);
        EXPECT_TRUE(Text(request->m_Body) == c.Body) << c.Path;
        EXPECT_EQ(request->m_ExpectedSize, c.ExpectedSize) << c.Path;
        EXPECT_EQ(Text(request->m_ContentType), "application/octet-stream") << c.Path;
        total += u32(c.Body.size());
    }
    EXPECT_EQ(client.GetRateMeter().GetTotal(), total);

    CHeld page(client.Get("page.html", true, true, 0));
    Finish(client);
    EXPECT_EQ(Text(page->m_ContentType), "text/html");
    HtmlToText(page->m_Body, true);
    EXPECT_EQ(Text(page->m_Body), "0;OK \n");

    // Content-Encoding is no business of the client: the body stays as it came, checked with
    // Python's gzip module.
    CHeld encoded(client.Get("gzip?n=100000&field=content", true, true, 0));
    Finish(client);
    EXPECT_EQ(encoded->m_Status, 3u);
    EXPECT_EQ(encoded->m_ExpectedSize, encoded->m_Body.GetLength());
    EXPECT_EQ(RunPython("import gzip, sys\n"
                        "data = gzip.decompress(sys.stdin.buffer.read())\n"
                        "print(len(data), data == bytes(len(data)))\n",
                        Text(encoded->m_Body)),
              "100000 True\n");
}

// A ranged GET accepts a 206 and a 200 alike; the status code recorded tells whether the body
// starts at the range or is the whole file.
TEST_F(HttpWire, RangedAnswersKeepTheirStatus) {
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", Port("http")));
    struct Case {
        const char* Path;
        u32 RangeStart;
        u32 StatusCode;
        std::string Body;
    };
    const Case cases[] = {
        {"ranged?n=1000", 300, 206, Pattern(300, 700)},
        {"ranged?n=1000&whole=1", 300, 200, Pattern(0, 1000)},
        {"ranged?n=1000", 0, 200, Pattern(0, 1000)},
    };
    for (const Case& c : cases) {
        CHeld request(client.Get(c.Path, true, true, c.RangeStart));
        Finish(client);
        EXPECT_EQ(request->m_Status, 3u) << c.Path;
        EXPECT_EQ(request->m_StatusCode, c.StatusCode) << c.Path;
        EXPECT_TRUE(Text(request->m_Body) == c.Body) << c.Path;
    }
}

// A body dripped byte by byte: the meter keeps only the samples of its window, without anyone
// running the trim command. The engine clock moves half a second per pass, so the window holds
// the bytes of the last 11 passes: however many arrive per pass on a loaded machine, the total
// is theirs and never what came before.
TEST_F(HttpWire, DrippedBodyKeepsTheMeterSmall) {
    FakeClock clock;
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", Port("http")));
    CHeld request(client.Get("drip?n=60&delay=2", true, true, 0));
    std::vector<u32> growth; // body bytes taken in by each pass
    u32 length = 0;
    for (int i = 0; i < 20000 && client.GetRequestCount() != 0; ++i) {
        client.Update();
        growth.push_back(request->m_Body.GetLength() - length);
        length = request->m_Body.GetLength();
        u32 window = 0;
        for (size_t k = growth.size() > 11 ? growth.size() - 11 : 0; k < growth.size(); ++k)
            window += growth[k];
        ASSERT_EQ(client.GetRateMeter().GetTotal(), window) << "pass " << i;
        // Every sample holds at least one byte.
        ASSERT_LE(client.GetRateMeter().GetCount(), window) << "pass " << i;
        clock.Advance(500);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_EQ(request->m_Status, 3u);
    EXPECT_TRUE(Text(request->m_Body) == Pattern(0, 60));
}

// A reader slower than the network: the transfer pauses whenever a few kilobytes wait unread and
// goes on as they are read.
TEST_F(HttpWire, PausedTransfers) {
    platform::HttpTestHooks hooks;
    hooks.ReceiveQueueBytes = 4096;
    CHooks scoped(hooks);
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", Port("http")));
    CHeld whole(client.Get("bytes?n=2000000", true, true, 0));
    CHeld chunked(client.Get("bytes?n=700000&chunked=1&piece=100000", true, true, 0));
    // One pass at a time, so that data piles up between the reads.
    for (int i = 0; i < 100000 && client.GetRequestCount() != 0; ++i)
        client.Update();
    Finish(client);
    EXPECT_EQ(whole->m_Status, 3u);
    EXPECT_TRUE(Text(whole->m_Body) == Pattern(0, 2000000));
    EXPECT_EQ(chunked->m_Status, 3u);
    EXPECT_TRUE(Text(chunked->m_Body) == Pattern(0, 700000));
}

// The transport straight under a reader that works as the client does: it offers the room
// after what it has read, reads in slots to where its next bytes go and ends each piece with a
// terminator. Bytes land in the offered room before any read; taking the room back with bytes
// still unread keeps them, and an offer made while they wait is declined (taken, it would put
// later bytes where the waiting ones are to go).
TEST_F(HttpWire, ReceiveAreas) {
    u32 error = 0;
    std::unique_ptr<platform::HttpSession> session = platform::CreateCurlHttpSession("K", &error);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->Connect("127.0.0.1", Port("http"), nullptr, nullptr), 0u);
    platform::HttpRequestParams params;
    params.Path = "bytes?n=2000000&chunked=1&piece=1000";
    u32 events = 0;
    platform::HttpHandle handle = 0;
    ASSERT_EQ(session->CreateRequest(params, &events, &handle), 0u);
    ASSERT_EQ(session->Send(handle), 0u);
    const auto pump = [&] {
        session->Wait(20);
        session->Pump([](void* context, u32, u32, u32) { ++*static_cast<u32*>(context); });
    };
    // Waits bounded by the clock, not by a count of pumps: on a loaded machine the server's sends
    // can lag for seconds.
    const auto pumpUntil = [&](const auto& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            pump();
    };
    std::string_view headers;
    pumpUntil([&] { return session->GetHeaders(handle, &headers) == 0; });
    ASSERT_EQ(session->GetHeaders(handle, &headers), 0u);

    constexpr u8 kUntouched = 0xEE; // not a byte of the pattern, which stays below 251
    std::vector<u8> body(2000001, kUntouched);
    size_t length = 0;
    bool ended = false;
    bool failed = false;
    // One slot to the reader's next place, ended with a terminator.
    const auto read = [&] {
        u32 got = 0;
        u32 readError = 0;
        const platform::HttpReadResult result =
            session->Read(handle, body.data() + length, 16384, &got, &readError);
        if (result == platform::HttpReadResult::Data && length + got < body.size()) {
            length += got;
            body[length] = 0;
        }
        ended = result == platform::HttpReadResult::End;
        failed = result == platform::HttpReadResult::Error;
        return result;
    };

    // What came with the headers is read first, then the room after it is offered.
    while (read() == platform::HttpReadResult::Data) {
    }
    const size_t start = length;
    session->SetReceiveArea(handle, body.data() + start, 50000);
    // More than one slot lands, so that bytes are still unread after the first read.
    pumpUntil([&] { return body[start + 20000] != kUntouched || ended; });
    ASSERT_NE(body[start + 20000], kUntouched) << "too little landed before the first read";
    ASSERT_EQ(read(), platform::HttpReadResult::Data);

    // Taken back with bytes unread; the room after the reader's place is reused, then offered
    // again at once, while those bytes wait. The reader goes on past them without a new offer.
    session->SetReceiveArea(handle, nullptr, 0);
    std::fill(body.begin() + std::ptrdiff_t(length), body.end(), kUntouched);
    session->SetReceiveArea(handle, body.data() + length, body.size() - 1 - length);
    int pending = 0;
    for (int i = 0; i < 20000 && !ended && !failed; ++i) {
        if (read() == platform::HttpReadResult::Pending) {
            if (++pending > 3)
                session->SetReceiveArea(handle, body.data() + length, body.size() - 1 - length);
            pump();
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(length, 2000000u);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(body.data()), length) ==
                Pattern(0, 2000000));
    session->Close(handle);
}

TEST_F(HttpWire, PostAndHead) {
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", Port("http")));
    std::string data;
    for (int i = 0; i < 256; ++i)
        data += char(i);
    const size_t since = LogSize();
    CHeld post(client.Post("echo", reinterpret_cast<const u8*>(data.data()), u32(data.size())));
    PackedDateTime date;
    date.m_Word1 = 0x80000000;
    CHeld head(client.CreateRequest(2, "dated", true, nullptr, 0, true, 0));
    head->m_UserData = &date;
    Finish(client);
    EXPECT_EQ(post->m_Status, 3u);
    EXPECT_TRUE(Text(post->m_Body) == data);
    EXPECT_EQ(Text(post->m_ContentType), "application/binary");
    EXPECT_EQ(LogLines(since, {"\"POST\"", "\"body_length\": 256"}).size(), 1u);
    EXPECT_EQ(head->m_Status, 3u);
    // Tue, 15 Nov 1994 12:45:26 GMT
    EXPECT_EQ(date.m_Word0, 1994u | (11u << 16) | (2u << 20) | (15u << 23));
    EXPECT_EQ(date.m_Word1, 0x80000000u | 12u | (45u << 5) | (26u << 11));
}

// ---------------------------------------------------------------------------------------------
// TLS through the connect-to hook: the production name and port 443 reach the loopback listener.

TEST_F(HttpWire, CertificatesOn443) {
    struct Case {
        const char* Listener;
        bool Relaxed;
        u32 Status;
        const char* Body; // the start of it
        u32 Handshakes;
    };
    const Case cases[] = {
        {"https", false, 3, "dated", 1},
        {"https_self", false, 4, "Failed in async operation, Error: 12 045", 1},
        {"https_wrong", false, 4, "Failed in async operation, Error: 12 038", 1},
        // The relaxed road: the self-signed one passes on the second try, the wrong name at
        // once since the name is never checked.
        {"https_self", true, 3, "dated", 2},
        {"https_wrong", true, 3, "dated", 1},
        {"https", true, 3, "dated", 1},
    };
    for (const Case& c : cases) {
        platform::HttpTestHooks hooks;
        hooks.ConnectTo = {"upd.test:443:127.0.0.1:" + std::to_string(Port(c.Listener))};
        hooks.CaFile = Ca();
        CHooks scoped(hooks);
        const size_t since = LogSize();
        CNetHttpClient client;
        client.SetRelaxedCertificates(c.Relaxed);
        ASSERT_TRUE(client.Open("upd.test", 443));
        CHeld request(client.Get("dated", true, true, 0));
        Finish(client);
        const std::string name = std::string(c.Listener) + (c.Relaxed ? " relaxed" : "");
        EXPECT_EQ(request->m_Status, c.Status) << name;
        EXPECT_EQ(Text(request->m_Body), c.Body) << name;
        const std::string listener = "\"listener\": \"" + std::string(c.Listener) + "\"";
        EXPECT_EQ(AwaitLogLines(since, {"\"handshake\"", listener}, c.Handshakes), c.Handshakes)
            << name;
        if (c.Status == 3) {
            // The URL and Host are the production ones.
            const auto requests = LogLines(since, {"\"request\"", listener});
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_TRUE(Contains(requests[0], "[\"Host\", \"upd.test\"]")) << requests[0];
            EXPECT_TRUE(Contains(requests[0], "\"target\": \"/dated\""));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Redirects

TEST_F(HttpWire, Redirects) {
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", Port("http")));
    const size_t since = LogSize();
    CHeld allowed(client.Get("redirect?to=%2Fbytes%3Fn%3D5%26mark%3Dallowed", true, true, 0));
    CHeld forbidden(client.Get("redirect?to=%2Fbytes%3Fn%3D5%26mark%3Dforbidden", true, false, 0));
    CHeld looping(client.Get("loop", true, true, 0));
    CHeld elsewhere(client.Get("redirect?to=ftp%3A%2F%2F127.0.0.1%2Fx", true, true, 0));
    Finish(client);
    EXPECT_EQ(allowed->m_Status, 3u);
    EXPECT_EQ(Text(allowed->m_Body), Pattern(0, 5));
    EXPECT_EQ(LogLines(since, {"\"target\": \"/bytes?n=5&mark=allowed\""}).size(), 1u);

    EXPECT_EQ(forbidden->m_Status, 4u);
    EXPECT_EQ(Text(forbidden->m_Body), "Redirect not allowed.");
    EXPECT_EQ(forbidden->m_HttpError, 12156u);
    EXPECT_TRUE(LogLines(since, {"\"target\": \"/bytes?n=5&mark=forbidden\""}).empty());

    // At most 10 redirects are followed.
    EXPECT_EQ(Text(looping->m_Body), "Failed in async operation, Error: 12 156");
    EXPECT_EQ(LogLines(since, {"\"target\": \"/loop\""}).size(), 11u);
    // http and https only.
    EXPECT_EQ(Text(elsewhere->m_Body), "Failed in async operation, Error: 12 006");
}

// ---------------------------------------------------------------------------------------------
// Transfer failures, each with its number

TEST_F(HttpWire, FailureNumbers) {
    platform::HttpTestHooks hooks;
    hooks.UnresolvableHosts = {"nowhere.test"};
    hooks.LowSpeedTimeSeconds = 1;
    hooks.ConnectTimeoutMs = 2000;
    CHooks scoped(hooks);
    const u16 refused = TestFreePort();
    struct Case {
        const char* Host;
        u16 Port;
        const char* Path;
        u32 Error;
    };
    const Case cases[] = {
        {"127.0.0.1", refused, "x", 12029},
        {"nowhere.test", 80, "x", 12007},
        {"127.0.0.1", Port("http"), "stall?seconds=20", 12002},
        {"127.0.0.1", Port("http"), "cut?n=10000", 12031},
        {"127.0.0.1", Port("http"), "garbage", 12152},
        {"127.0.0.1", Port("http"), "nothing", 12152},
        // A transfer coding nobody asked for: refused before the body would unpack to 20 MB.
        {"127.0.0.1", Port("http"), "gzip?n=20000000", 12152},
        {"127.0.0.1", Port("http"), "gzip?n=20000000&chunked=1", 12152},
    };
    for (const Case& c : cases) {
        CNetHttpClient client;
        ASSERT_TRUE(client.Open(c.Host, c.Port));
        CHeld request(client.Get(c.Path, true, true, 0));
        Finish(client);
        const std::string text =
            "Failed in async operation, Error: " + std::to_string(c.Error / 1000) + " " +
            std::to_string(c.Error % 1000 + 1000).substr(1);
        EXPECT_EQ(request->m_Status, 4u) << c.Path;
        EXPECT_EQ(Text(request->m_Body).substr(0, 100), text) << c.Path;
        EXPECT_EQ(request->m_HttpError, c.Error) << c.Path;
    }
}

// The header bound holds on every road into it: the header block, the interim answers before it,
// the trailer fields after a chunked body, which weigh as header bytes do (nothing reads them,
// libcurl keeps them all), and the header blocks of the redirects followed on the way. Just under
// it the answer is read; just over, the request fails as an invalid answer. So does an answer whose
// single line passes libcurl's own limit for one line (about 100 KB in a header block, 4 KB in the
// trailers), or whose chunk-size line libcurl cannot read: the answer is at fault, never the
// connection.
TEST_F(HttpWire, HeaderBoundOnEveryRoad) {
    constexpr u32 kBound = u32(platform::curl_http::kMaxHeaderBlock);
    // A redirect whose header block carries about n bytes of fields, to the target given.
    const auto hop = [](u32 n, const std::string& to) {
        std::string encoded;
        for (const char c : "/" + to) {
            if (std::isalnum(u8(c)) || c == '/' || c == '.' || c == '-' || c == '_') {
                encoded += c;
            } else {
                char escape[4];
                std::snprintf(escape, sizeof escape, "%%%02X", u8(c));
                encoded += escape;
            }
        }
        return "redirect?n=" + std::to_string(n) + "&to=" + encoded;
    };
    struct Case {
        std::string Path;
        u32 Status;
        u32 HttpError;
    };
    // The header block's own lines and the fixture server's fields leave well under 1000 bytes.
    const Case cases[] = {
        {"fields?n=" + std::to_string(kBound - 1000), 3, 0},
        {"fields?n=" + std::to_string(kBound + 100), 4, 12152},
        {"trailers?n=" + std::to_string(kBound - 1000), 3, 0},
        {"trailers?n=" + std::to_string(kBound + 100), 4, 12152},
        {"trailers?n=" + std::to_string(kBound * 8) + "&line=4000", 4, 12152},
        // Each interim answer carries its status line and end besides the field.
        {"interim?n=" + std::to_string(kBound / 2) + "&line=500", 3, 0},
        {"interim?n=" + std::to_string(kBound) + "&line=500", 4, 12152},
        // One line, just under and past libcurl's limit on its road.
        {"fields?n=100000&line=100000", 3, 0},
        {"fields?n=103000&line=103000", 4, 12152},
        {"interim?n=103000&line=103000", 4, 12152},
        {"trailers?n=4000&line=4000", 3, 0},
        {"trailers?n=4200&line=4200", 4, 12152},
        {"trailers?n=16000&line=16000", 4, 12152},
        {"trailers?size=zz", 4, 12152},
        // A redirect followed: its header block and the next answer's weigh together. Under the
        // bound; past it in one hop and at the answer it leads to; past libcurl's own total over
        // the whole transfer (300 KB) in no single hop.
        {hop(kBound / 2 - 1000, "fields?n=" + std::to_string(kBound / 2 - 1000)), 3, 0},
        {hop(kBound + 100, "fields?n=0"), 4, 12152},
        {hop(kBound / 2, "fields?n=" + std::to_string(kBound / 2 + 100)), 4, 12152},
        {hop(kBound / 2, hop(kBound / 2, "fields?n=" + std::to_string(kBound / 2))), 4, 12152},
        {hop(200000, "fields?n=150000"), 4, 12152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        CNetHttpClient client;
        ASSERT_TRUE(client.Open("127.0.0.1", Port("http")));
        CHeld request(client.Get(c.Path.c_str(), true, true, 0));
        Finish(client);
        EXPECT_EQ(request->m_Status, c.Status);
        EXPECT_EQ(request->m_HttpError, c.HttpError);
        if (c.Status == 3)
            EXPECT_EQ(Text(request->m_Body), "hello");
        else
            EXPECT_EQ(Text(request->m_Body), "Failed in async operation, Error: 12 152");
    }
}

// A server that drips its answer (a byte every 100 ms passes libcurl's low-speed rule) is cut off
// at the client's time limit, on the engine clock, and its transfer closed.
TEST_F(HttpWire, TimeLimitEndsADrippingAnswer) {
    FakeClock clock;
    CNetHttpClient client;
    client.SetRequestTimeLimit(5000);
    ASSERT_TRUE(client.Open("127.0.0.1", Port("http")));
    CHeld request(client.Get("drip?n=1000&delay=100", true, true, 0));
    for (int i = 0; i < 200 && request->GetReceived() < 2; ++i) {
        client.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(request->GetReceived(), 2u);
    ASSERT_EQ(request->m_Status, 2u);
    clock.Advance(4999);
    client.Update();
    EXPECT_EQ(request->m_Status, 2u);
    clock.Advance(1);
    client.Update();
    EXPECT_EQ(client.GetRequestCount(), 0u);
    EXPECT_EQ(request->m_Status, 4u);
    EXPECT_EQ(request->m_HttpError, 12002u);
    EXPECT_EQ(Text(request->m_Body), "Failed in async operation, Error: 12 002");
}

// A request ended while its host name is still being looked up (the name servers keep silent)
// ends at once, on every road that ends one: its time limit, its removal, the client's close,
// also when a redirect led it to that name. libcurl would otherwise wait for the lookup.
TEST_F(HttpWire, EndingDuringALookupDoesNotWaitForIt) {
    const TestSlowNameLookup slowName("slow-name.test", 5000);
    enum class End : u8 { TimeLimit, Remove, Close };
    struct Case {
        const char* Name;
        bool Redirected;
        End How;
    };
    const Case cases[] = {
        {"time limit", false, End::TimeLimit},
        {"removed", false, End::Remove},
        {"closed", false, End::Close},
        {"closed after a redirect", true, End::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeClock clock;
        CNetHttpClient client;
        client.SetRequestTimeLimit(10000);
        ASSERT_TRUE(c.Redirected ? client.Open("127.0.0.1", Port("http"))
                                 : client.Open("slow-name.test", 80));
        CHeld request(client.Get(c.Redirected ? "redirect?to=http%3A%2F%2Fslow-name.test%2Fx" : "x",
                                 true, true, 0));
        // The lookup is under way.
        for (int i = 0; i < 5; ++i) {
            client.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        ASSERT_EQ(client.GetRequestCount(), 1u);
        const auto start = std::chrono::steady_clock::now();
        switch (c.How) {
            case End::TimeLimit:
                clock.Advance(10000);
                client.Update();
                break;
            case End::Remove:
                client.RemoveRequest(request.Get());
                break;
            case End::Close:
                client.Close();
                break;
        }
        const auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(client.GetRequestCount(), 0u);
        EXPECT_LT(spent, std::chrono::milliseconds(1000));
    }
}

// ---------------------------------------------------------------------------------------------
// The proxy from the environment, with the client's credentials

TEST_F(HttpWire, ThroughTheProxy) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(Port("proxy"));
    CProxyEnvironment environment(proxy, proxy);
    platform::HttpTestHooks hooks;
    hooks.CaFile = Ca();
    CHooks scoped(hooks);
    struct Case {
        const char* Name;
        const char* Host;
        u16 Port;
        const char* User; // null: no credentials
        const char* Password;
        const char* Body;
    };
    const std::string origin = std::to_string(Port("http"));
    const Case cases[] = {
        {"plain", "127.0.0.1", Port("http"), "user", "pw", "dated"},
        {"plain, wrong password", "127.0.0.1", Port("http"), "user", "nope", "Proxy Error: 407"},
        {"plain, none", "127.0.0.1", Port("http"), nullptr, nullptr, "Proxy Error: 407"},
        {"tunnel", "upd.test", 443, "user", "pw", "dated"},
        {"tunnel, wrong password", "upd.test", 443, "user", "nope", "Proxy Error: 407"},
        {"tunnel, none", "upd.test", 443, nullptr, nullptr, "Proxy Error: 407"},
    };
    for (const Case& c : cases) {
        const size_t since = LogSize();
        CNetHttpClient client;
        if (c.User)
            client.SetCredentials(1, c.User, c.Password);
        ASSERT_TRUE(client.Open(c.Host, c.Port));
        CHeld request(client.Get("dated", true, true, 0));
        Finish(client);
        EXPECT_EQ(Text(request->m_Body), c.Body) << c.Name;
        const bool refused = Contains(c.Body, "407");
        EXPECT_EQ(request->m_HttpError, refused ? 407u : 0u) << c.Name;
        const auto proxied = LogLines(since, {"\"event\": \"proxy\""});
        ASSERT_FALSE(proxied.empty()) << c.Name;
        EXPECT_EQ(Contains(proxied[0], "\"CONNECT\""), c.Port == 443) << c.Name;
        if (c.User && !refused) {
            // user:pw
            EXPECT_TRUE(Contains(proxied[0], "[\"Proxy-Authorization\", \"Basic dXNlcjpwdw==\"]"))
                << proxied[0];
        }
        // The origin server never sees the credentials.
        for (const std::string& line : LogLines(since, {"\"request\""})) {
            EXPECT_FALSE(Contains(line, "Authorization")) << line;
            EXPECT_FALSE(Contains(line, "dXNlcjpwdw")) << line;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The bytes of the requests, as a raw socket receives them

class CRawListener {
public:
    CRawListener() {
        m_Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_Socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_Socket, 16);
        socklen_t length = sizeof a;
        getsockname(m_Socket, reinterpret_cast<sockaddr*>(&a), &length);
        m_Port = ntohs(a.sin_port);
        m_Thread = std::thread([this] { Loop(); });
    }
    ~CRawListener() {
        m_Stop = true;
        m_Thread.join();
        close(m_Socket);
    }
    CRawListener(const CRawListener&) = delete;
    CRawListener& operator=(const CRawListener&) = delete;

    u16 Port() const { return m_Port; }
    std::vector<std::string> Requests() {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }

private:
    void Loop() {
        while (!m_Stop) {
            pollfd p{m_Socket, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int c = accept4(m_Socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string bytes;
            char buffer[4096];
            size_t need = std::string::npos;
            while (bytes.size() < need) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 5000) <= 0)
                    break;
                const ssize_t n = recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                bytes.append(buffer, size_t(n));
                const size_t end = bytes.find("\r\n\r\n");
                if (end != std::string::npos && need == std::string::npos) {
                    size_t length = 0;
                    const size_t field = bytes.find("Content-Length: ");
                    if (field != std::string::npos && field < end)
                        length = std::stoul(bytes.substr(field + 16));
                    need = end + 4 + length;
                }
            }
            {
                const std::lock_guard<std::mutex> lock(m_Mutex);
                m_Requests.push_back(bytes);
            }
            const char answer[] =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
            close(c);
        }
    }

    int m_Socket = -1;
    u16 m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::vector<std::string> m_Requests;
};

TEST_F(HttpWire, RequestBytes) {
    CRawListener listener;
    const std::string port = std::to_string(listener.Port());
    platform::HttpTestHooks hooks;
    hooks.ConnectTo = {"upd.test:80:127.0.0.1:" + port};
    CHooks scoped(hooks);

    CNetHttpClient client;
    client.SetCredentials(1, "user", "pw"); // no proxy: they go nowhere
    ASSERT_TRUE(client.Open("upd.test", -1));
    const u8 body[] = {'p', 0, 'q'};
    const std::vector<std::pair<std::function<CNetHttpResult*()>, std::string>> requests = {
        {[&] { return client.Get("path", true, true, 0); }, "GET /path HTTP/1.1\r\n"},
        {[&] { return client.Get("/ranged", false, true, 100); }, "GET /ranged HTTP/1.1\r\n"},
        {[&] { return client.Post("post", body, 3); }, "POST /post HTTP/1.1\r\n"},
        {[&] { return client.CreateRequest(2, "head", true, nullptr, 0, true, 0); },
         "HEAD /head HTTP/1.1\r\n"},
        {[&] {
             return client.Get(CClassicStringRef("a b#c\x80\x01%41?x=1&y=/", 18), true, true, 0);
         },
         "GET /a%20b%23c%80%01%41?x=1&y=/ HTTP/1.1\r\n"},
    };
    for (const auto& [make, line] : requests) {
        CHeld request(make());
        Finish(client);
    }
    const std::vector<std::string> seen = listener.Requests();
    ASSERT_EQ(seen.size(), requests.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        const std::string& r = seen[i];
        EXPECT_EQ(r.substr(0, requests[i].second.size()), requests[i].second) << r;
        EXPECT_TRUE(Contains(r, "\r\nHost: upd.test\r\n")) << r;
        EXPECT_TRUE(Contains(r, "\r\nUser-Agent: Korvane\r\n")) << r;
        EXPECT_TRUE(Contains(r, "\r\nAccept: text/*, application/binary\r\n")) << r;
        EXPECT_FALSE(Contains(r, "Accept-Encoding")) << r;
        EXPECT_FALSE(Contains(r, "\r\nTE:")) << r;
        EXPECT_FALSE(Contains(r, "Authorization")) << r;
        EXPECT_FALSE(Contains(r, "Expect")) << r;
    }
    // No cache: the ranged GET and the POST.
    for (size_t i : {1u, 2u})
        EXPECT_TRUE(Contains(seen[i], "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"))
            << seen[i];
    for (size_t i : {0u, 3u, 4u})
        EXPECT_FALSE(Contains(seen[i], "no-cache")) << seen[i];
    EXPECT_TRUE(Contains(seen[1], "\r\nRange: bytes=100-\r\n"));
    EXPECT_FALSE(Contains(seen[0], "Range"));
    EXPECT_TRUE(Contains(seen[2], "\r\nContent-Type: application/binary\r\n"));
    EXPECT_TRUE(Contains(seen[2], "\r\nContent-Length: 3\r\n"));
    EXPECT_EQ(seen[2].substr(seen[2].size() - 3), std::string("p\0q", 3));

    // Another port is named in Host.
    CNetHttpClient direct;
    ASSERT_TRUE(direct.Open("127.0.0.1", listener.Port()));
    CHeld request(direct.Get("x", true, true, 0));
    Finish(direct);
    ASSERT_EQ(listener.Requests().size(), requests.size() + 1);
    EXPECT_TRUE(Contains(listener.Requests().back(), "\r\nHost: 127.0.0.1:" + port + "\r\n"));
}

} // namespace
