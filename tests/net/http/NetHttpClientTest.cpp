// The HTTP client's state machine over the scripted transport: every failure text, the status
// and body rules, the certificate switch, forbidden redirects, request lifetimes, the wait loop
// and the bounds on answers.
#include "net/http/NetHttpClient.h"

#include "NetTestSupport.h"
#include "core/base/ClassicBuffer.h"
#include "core/nod/MwCmd.h"
#include "core/nod/MwCmdBufferCore.h"
#include "net/http/NetHttpResult.h"
#include "system/file/PackedDateTime.h"
#include "tests/support/http/FakeHttpTransport.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace fake_http;

// Holds a reference on a request for the test's scope.
class CHeld {
public:
    // Takes its own reference so the request stays readable after the client ends it and drops it
    // from its array. A null pointer is allowed because Get and CreateRequest can return none, as
    // EveryFailureText guards at its request.Get() check.
    explicit CHeld(CNetHttpResult* request) : m_Request(request) {
        if (m_Request)
            m_Request->AddRef();
    }
    // Gives back only the reference taken in the constructor, so each test's counts in RefCount
    // checks include exactly one reference from every CHeld.
    ~CHeld() {
        if (m_Request)
            m_Request->Release();
    }
    // Copying is refused because a copy would call Release a second time on the same reference.
    CHeld(const CHeld&) = delete;
    CHeld& operator=(const CHeld&) = delete;
    // Lets a test read the request's fields directly, as in request->m_Status.
    CNetHttpResult* operator->() const { return m_Request; }
    CNetHttpResult* Get() const { return m_Request; }

private:
    CNetHttpResult* m_Request;
};

// Copies by pointer and length rather than up to the first zero, so a body with an embedded zero
// such as the POST data "a\0b" compares whole.
std::string Text(const CClassicString& text) {
    return std::string(text.GetText(), text.GetLength());
}

// Each field passed in must end in its own CRLF; the final CRLF is the blank line that closes the
// header block. For example, Answer("200 OK") gives "HTTP/1.1 200 OK\r\n\r\n".
std::string Answer(const std::string& statusLine, const std::string& fields = "") {
    return "HTTP/1.1 " + statusLine + "\r\n" + fields + "\r\n";
}

// Announces exactly the body's size, so Ok("hello") sends "Content-Length: 5", which BodyTable
// expects as m_ExpectedSize 5. Ok("") announces 0.
Script Ok(const std::string& body) {
    return {{Headers(Answer("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n")),
             Data(body), End()}};
}

// Every test gets a fake clock and a scripted transport. The tests that build their own
// FakeHttpTransport inside a loop arrange faults on that local one instead of on m_Fake.
class NetHttpClient : public CNetFixture {
protected:
    // Moved by Advance and SetMs to drive the request time limit and the rate meter window. The
    // wait-bound checks read waits from the transport.
    FakeClock m_Clock;
    FakeHttpTransport m_Fake;
};

// ---------------------------------------------------------------------------------------------
// Texts

TEST_F(NetHttpClient, EveryFailureText) {
    // One row per call that can fail. Arrange puts the fault on the transport or the client before
    // Open runs.
    struct Case {
        const char* Name;
        std::function<void(FakeHttpTransport&, CNetHttpClient&)> Arrange;
        // The request made after Open; none when Open itself is to fail.
        std::function<CNetHttpResult*(CNetHttpClient&)> Make;
        // Expected in client.m_LastError for every row, and in the request body when the row ends
        // with status 4. Numbers of five digits show a space before the last three, so 12029 reads
        // "12 029", while 8 and 87 print plainly.
        const char* LastError;
        // The row's m_Status after waiting. It is 4 for every failure except the security-flags
        // row: that request still ends with 3 even though an error text was logged.
        u32 Status;
        // Expected m_HttpError. The security-flags row leaves it at 0 because its failure never
        // ended the request.
        u32 HttpError;
    };
    // The third argument allows redirects and the last one is the range start; noRedirect differs
    // from get only in that third argument.
    const auto get = [](CNetHttpClient& c) { return c.Get("p", true, true, 0); };
    const auto noRedirect = [](CNetHttpClient& c) { return c.Get("p", true, false, 0); };
    // Kind 2 goes out as a HEAD, as RequestsAsAsked records. A HEAD needs a date from the answer,
    // which is what the date-query row leaves out.
    const auto head = [](CNetHttpClient& c) {
        return c.CreateRequest(2, "p", true, nullptr, 0, true, 0);
    };
    // Only the open and connect rows have no Make, so Open is expected to fail for exactly those
    // two.
    const Case cases[] = {
        {"open", [](auto& f, auto&) { f.FailSessions(8); }, nullptr,
         "Failed in call to InternetOpen, Error: 8", 0, 0},
        {"connect", [](auto& f, auto&) { f.FailConnect(12029); }, nullptr,
         "Failed in call to InternetConnect, Error: 12 029", 0, 0},
        {"create",
         [](auto& f, auto&) {
             // A script with no steps whose second field fails request creation, which is logged
             // as the HttpOpenRequest failure.
             f.Add("", {{}, 12004});
         },
         get, "Failed in call to HttpOpenRequest, Error: 12 004", 0, 0},
        {"send",
         [](auto& f, auto&) {
             // The third script field fails the send. That ends a created request with status 4
             // and carries the number as HttpError.
             f.Add("", {{}, 0, 12029});
         },
         get, "Failed in call to HttpSendRequest, Error: 12 029", 4, 12029},
        {"status query",
         [](auto& f, auto&) {
             // The fourth script field fails the status-code query after headers that would
             // otherwise be accepted.
             f.Add("", {{Headers(Answer("200 OK"))}, 0, 0, 12150});
         },
         get, "Failed in call to HttpQueryInfo for HTTP query status code, Error: 12 150", 4,
         12150},
        {"date query", [](auto& f, auto&) { f.Add("", {{Headers(Answer("200 OK"))}}); }, head,
         "Failed in call to HttpQueryInfo, Error: 12 150", 4, 12150},
        // The flags cannot be read: the request goes out again all the same, and succeeds.
        {"security flags",
         [](auto& f, auto& c) {
             // The switch must be on for the certificate failure that follows to be answered with
             // a second send rather than ending the request.
             c.SetRelaxedCertificates(true);
             // The fifth script field makes reading the security flags fail. The resend still
             // happens and the answer is accepted, so only m_LastError keeps the text.
             f.Add("", {{Fail(12038), Headers(Answer("200 OK")), End()}, 0, 0, 0, 87});
         },
         get, "Failed in call to InternetQueryOption, Error: 87", 3, 0},
        {"read",
         [](auto& f, auto&) {
             // A read error after the headers surfaces as the InternetReadFile failure with the
             // transport's number.
             f.Add("", {{Headers(Answer("200 OK")), ReadError(12031)}});
         },
         get, "Failed in call to InternetReadFile, Error: 12 031", 4, 12031},
        {"async", [](auto& f, auto&) { f.Add("", {{Fail(12029)}}); }, get,
         "Failed in async operation, Error: 12 029", 4, 12029},
        {"proxy 401", [](auto& f, auto&) { f.Add("", {{Headers(Answer("401 No"))}}); }, get,
         "Proxy Error: 401", 4, 401},
        {"proxy 407", [](auto& f, auto&) { f.Add("", {{Headers(Answer("407 Auth"))}}); }, get,
         "Proxy Error: 407", 4, 407},
        {"unknown", [](auto& f, auto&) { f.Add("", {{Headers(Answer("404 Not Found"))}}); }, get,
         "Request unknown Error: 404", 4, 404},
        {"redirect",
         [](auto& f, auto&) {
             // A redirect status that arrives while redirects are forbidden gives its own text and
             // the HttpError 12156, not the status number.
             f.Add("", {{Headers(Answer("302 Found", "Location: http://elsewhere.test/\r\n"))}});
         },
         noRedirect, "Redirect not allowed.", 4, 12156},
        {"limit",
         [](auto& f, auto& c) {
             // A limit of 4 against a body announced as 5 bytes. The read failure it produces
             // carries 8, as BodyLimits also shows.
             c.SetBodyLimit(4);
             f.Add("", Ok("12345"));
         },
         get, "Failed in call to InternetReadFile, Error: 8", 4, 8},
    };
    // A fresh transport and client for every row, so a fault or last error from one row cannot
    // carry into the next.
    for (const Case& c : cases) {
        FakeHttpTransport fake;
        CNetHttpClient client;
        c.Arrange(fake, client);
        // Open is the point that decides the open and connect rows; every other row needs a
        // connected client to make its request.
        const bool opened = client.Open("upd.test", 80);
        EXPECT_EQ(opened, c.Make != nullptr) << c.Name;
        if (c.Make) {
            CHeld request(c.Make(client));
            // A failed creation can leave no request to wait on, and then only the client's last
            // error is checked below.
            if (request.Get()) {
                client.WaitForRequests(5000);
                EXPECT_EQ(request->m_Status, c.Status) << c.Name;
                // A failed request's body is replaced by the failure text. Any other ending leaves
                // the body empty, since these scripts send no data.
                EXPECT_EQ(Text(request->m_Body), c.Status == 4 ? c.LastError : "") << c.Name;
                EXPECT_EQ(request->m_HttpError, c.HttpError) << c.Name;
                // Every ending, success or failure, removes the request from the client's array
                // within the wait.
                EXPECT_EQ(client.GetRequestCount(), 0u) << c.Name;
            }
        }
        EXPECT_EQ(Text(client.m_LastError), c.LastError) << c.Name;
    }
}

// Hosts carrying user info, a port, a path or a space, an empty host, and ports outside 1 to 65535
// are each refused by Open with 12 005. A Get made afterwards fails with 6 because nothing is
// connected.
TEST_F(NetHttpClient, UnusableHostsAndPorts) {
    for (const auto& [host, port] : std::vector<std::pair<const char*, i32>>{{"user@upd.test", 80},
                                                                             {"upd.test:81", 80},
                                                                             {"upd.test/x", 80},
                                                                             {"", 80},
                                                                             {"upd test", 80},
                                                                             {"upd.test", 0},
                                                                             {"upd.test", 70000},
                                                                             {"upd.test", -2}}) {
        CNetHttpClient client;
        EXPECT_FALSE(client.Open(host, port)) << host << ' ' << port;
        EXPECT_EQ(Text(client.m_LastError), "Failed in call to InternetConnect, Error: 12 005");
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(client.Get("p", true, true, 0), nullptr);
        EXPECT_EQ(Text(client.m_LastError), "Failed in call to HttpOpenRequest, Error: 6");
    }
    // Plain names, dotted IPv4, bracketed IPv6 and hyphenated names are accepted. A port of -1
    // stands for the default, stored as 80.
    for (const char* host : {"upd.test", "127.0.0.1", "[::1]", "a-b.c"}) {
        CNetHttpClient client;
        EXPECT_TRUE(client.Open(host, -1)) << host;
        EXPECT_EQ(client.m_Port, 80u);
    }
    // After both loops no session remains open, whether Open refused the host or the client's
    // destructor closed it.
    EXPECT_EQ(m_Fake.GetSessionsOpen(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Status lines and bodies

TEST_F(NetHttpClient, StatusTable) {
    // RangeStart is passed to Get, so a 206 can be tried both with a range asked for and without
    // one.
    struct Case {
        const char* StatusLine;
        u32 RangeStart;
        u32 Status;
        const char* Body;
        u32 HttpError;
    };
    // Only 1xx, 200, and 206 when a range was asked end as status 3 with the body kept. 401 and
    // 407 are reported as proxy errors, and every other code as unknown with the code as
    // HttpError, 204 included.
    const Case cases[] = {
        {"100 Continue", 0, 3, "body", 0},
        {"200 OK", 0, 3, "body", 0},
        {"206 Partial Content", 5, 3, "body", 0},
        {"206 Partial Content", 0, 4, "Request unknown Error: 206", 206},
        {"401 Unauthorized", 0, 4, "Proxy Error: 401", 401},
        {"404 Not Found", 0, 4, "Request unknown Error: 404", 404},
        {"407 Proxy Authentication Required", 0, 4, "Proxy Error: 407", 407},
        {"500 Internal Server Error", 0, 4, "Request unknown Error: 500", 500},
        {"204 No Content", 0, 4, "Request unknown Error: 204", 204},
        // A redirect that was allowed but not followed is a refused status.
        {"302 Found", 0, 4, "Request unknown Error: 302", 302},
    };
    // Every answer carries a Location header and the same body, so only the status code can make
    // the rows differ.
    for (const Case& c : cases) {
        m_Fake.Add("", {{Headers(Answer(c.StatusLine, "Location: http://upd.test/b\r\n")),
                         Data("body"), End()}});
        CNetHttpClient client;
        ASSERT_TRUE(client.Open("upd.test", 80));
        CHeld request(client.Get("p", true, true, c.RangeStart));
        client.WaitForRequests(1000);
        EXPECT_EQ(request->m_Status, c.Status) << c.StatusLine;
        EXPECT_EQ(Text(request->m_Body), c.Body) << c.StatusLine;
        EXPECT_EQ(request->m_HttpError, c.HttpError) << c.StatusLine;
        // m_StatusCode keeps the parsed code whatever the outcome. std::stoul reads the leading
        // digits, so "206 Partial Content" gives 206.
        EXPECT_EQ(request->m_StatusCode, u32(std::stoul(c.StatusLine))) << c.StatusLine;
        if (c.Status == 4) {
            EXPECT_EQ(Text(client.m_LastError), c.Body);
        }
    }
    // The transport records requests in order. Records 2 and 3 are the two 206 rows, so the range
    // asked for reaches the transport and 0 means no range.
    EXPECT_EQ(m_Fake.Requests()[2].RangeStart, 5u);
    EXPECT_EQ(m_Fake.Requests()[3].RangeStart, 0u);
}

// One Update at a time: a pending read adds nothing to the body, a synchronous one is consumed
// at once, and the request leaves the array in the pass in which it ends.
TEST_F(NetHttpClient, BodyStepByStep) {
    // DataLater pieces arrive on a later Update and Data pieces arrive at once. Mixing them shows
    // which bytes one pass can take in.
    m_Fake.Add("", {{Headers(Answer("200 OK", "Content-Type: text/plain\r\n")), DataLater("abc"),
                     Data("de"), DataLater("f"), EndLater()}});
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    CHeld request(client.Get("p", true, true, 0));
    // Get only queues the request: nothing moves until the first Update.
    EXPECT_EQ(request->m_Status, 0u);
    struct Step {
        u32 Status;
        u32 CurrentSize;
        u32 Requests;
    };
    const Step steps[] = {
        {1, 0, 1}, // the handle-created event: sent
        {2, 0, 1}, // the headers: the read pends
        {2, 5, 1}, // "abc" after the pending read, "de" at once, then pending again
        {2, 6, 1}, // "f"
        {3, 6, 0}, // the end
    };
    // Each Update is one pass over the requests, checked against the table row by row.
    for (const Step& step : steps) {
        client.Update();
        EXPECT_EQ(request->m_Status, step.Status);
        EXPECT_EQ(request->m_Body.GetLength(), step.CurrentSize);
        // The body stays zero-terminated after every append, including while it is still empty.
        EXPECT_EQ(request->m_Body.GetText()[request->m_Body.GetLength()], '\0');
        EXPECT_EQ(client.GetRequestCount(), step.Requests);
    }
    EXPECT_EQ(Text(request->m_Body), "abcdef");
    // No Content-Length was sent, so the expected size stays 0 even though six bytes arrived.
    EXPECT_EQ(request->m_ExpectedSize, 0u);
    EXPECT_EQ(Text(request->m_ContentType), "text/plain");
    // Once the request has ended it keeps no pending read count and no link back to the client.
    EXPECT_EQ(request->m_LastRead, 0);
    EXPECT_EQ(request->GetClient(), nullptr);
    // The client's rate meter counts every body byte taken in, here 3 + 2 + 1.
    EXPECT_EQ(client.GetRateMeter().GetTotal(), 6u);
}

TEST_F(NetHttpClient, BodyTable) {
    // 100000 bytes is more than six 0x4000 pieces, so the unknown-length and longer-than-announced
    // rows must grow the body past any first allocation.
    const std::string big(100000, 'z');
    struct Case {
        const char* Name;
        Script Answer;
        std::string Body;
        u32 ExpectedSize;
    };
    const Case cases[] = {
        {"known length", Ok("hello"), "hello", 5},
        {"empty", Ok(""), "", 0},
        {"unknown length", {{Headers(Answer("200 OK")), Data(big), End()}}, big, 0},
        {"pieces later",
         {{Headers(Answer("200 OK", "Content-Length: 4\r\n")), DataLater("ab"), DataLater("cd"),
           EndLater()}},
         "abcd",
         4},
        {"empty data pieces",
         {{Headers(Answer("200 OK")), Data(""), Data("x"), Data(""), End()}},
         "x",
         0},
        {"longer than announced",
         {{Headers(Answer("200 OK", "Content-Length: 2\r\n")), Data(big), End()}},
         big,
         2},
        {"not a length",
         {{Headers(Answer("200 OK", "Content-Length: -5\r\n")), Data("ab"), End()}},
         "ab",
         0},
    };
    // In every row the request is accepted. The announced length only sizes the body and is
    // reported as m_ExpectedSize, while the bytes actually received decide the body. A length
    // larger than what was announced, or one that is not a number, still keeps all bytes.
    for (const Case& c : cases) {
        m_Fake.Add("", c.Answer);
        CNetHttpClient client;
        ASSERT_TRUE(client.Open("upd.test", 80));
        CHeld request(client.Get("p", true, true, 0));
        client.WaitForRequests(1000);
        EXPECT_EQ(request->m_Status, 3u) << c.Name;
        EXPECT_EQ(Text(request->m_Body), c.Body) << c.Name;
        EXPECT_EQ(request->m_ExpectedSize, c.ExpectedSize) << c.Name;
        // The meter counts exactly the bytes kept, so the empty row adds 0.
        EXPECT_EQ(client.GetRateMeter().GetTotal(), c.Body.size()) << c.Name;
    }
}

// Content-Length sizes the body once, never past 64 MB; without it the body grows geometrically.
TEST_F(NetHttpClient, BodyRoom) {
    // Sixty-four pieces of 0x4000 make 1 MB of body with no length announced.
    const std::string piece(0x4000, 'p');
    Script unknown{{Headers(Answer("200 OK"))}};
    for (int i = 0; i < 64; ++i)
        unknown.Steps.push_back(Data(piece));
    unknown.Steps.push_back(End());
    m_Fake.Add("unknown", unknown);
    // DataLater keeps the answer pending after the headers, so the capacity chosen from
    // Content-Length can be read before any data arrives.
    m_Fake.Add("known",
               {{Headers(Answer("200 OK", "Content-Length: 1000000\r\n")), DataLater("x")}});
    m_Fake.Add("huge",
               {{Headers(Answer("200 OK", "Content-Length: 4000000000\r\n")), DataLater("x")}});

    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    CHeld known(client.Get("known", true, true, 0));
    CHeld huge(client.Get("huge", true, true, 0));
    // Two passes: the first takes the handle event and the second the headers, at which point the
    // body is sized.
    client.Update();
    client.Update();
    // The announced length plus one 0x4000 slot: 1000000 + 16384 = 1016384.
    EXPECT_EQ(known->m_Body.GetCapacity(), 1000000u + 0x4000);
    // 4000000000 is capped at 64 MB before the slot is added: 67108864 + 16384. The announced
    // value itself is still kept as the expected size.
    EXPECT_EQ(huge->m_Body.GetCapacity(), (64u << 20) + 0x4000);
    EXPECT_EQ(huge->m_ExpectedSize, 4000000000u);
    // Closing ends both pending requests, so the client can be opened again for the unknown-length
    // case.
    client.Close();

    ASSERT_TRUE(client.Open("upd.test", 80));
    CHeld grown(client.Get("unknown", true, true, 0));
    client.WaitForRequests(1000);
    // 64 × 16384 = 1048576 bytes, all kept although no length was given.
    EXPECT_EQ(grown->m_Body.GetLength(), 64u * 0x4000);
    // Doubling from one slot: 2, 4, 8 ... 64 slots, then one more for the read of the end.
    EXPECT_EQ(grown->m_Body.GetCapacity(), 128u * 0x4000);
}

// A stream that keeps what it is given, up to a number of bytes: past them it refuses.
class CCollectStream : public CClassicBuffer {
public:
    // The default limit of size_t(-1) accepts everything. A limit of 0 refuses every write.
    explicit CCollectStream(size_t limit = size_t(-1)) : m_Limit(limit) {}
    // Reading gives nothing back; only Write matters to these tests.
    u32 Read(void*, u32) override { return 0; }
    // Takes at most what is left below the limit and reports how much it took. For example, with a
    // limit of 999 a 1000-byte write takes 999 and returns 999, which is how it refuses. The
    // subtraction cannot wrap because m_Bytes never grows past m_Limit.
    u32 Write(const void* data, u32 n) override {
        const size_t taken = std::min<size_t>(n, m_Limit - m_Bytes.size());
        m_Bytes.append(static_cast<const char*>(data), taken);
        return u32(taken);
    }
    bool Close() override { return true; }
    // Position and size are both the count of bytes held.
    u32 GetPosition() const override { return u32(m_Bytes.size()); }
    u32 GetSize() const override { return u32(m_Bytes.size()); }

    size_t m_Limit;
    std::string m_Bytes;
};

// A body handed to a stream while it comes: what came before goes there first, the rest as it
// comes, a slot at a time in place of a body sized from the announced length; a stream that
// refuses a write ends the request.
TEST_F(NetHttpClient, StreamedBody) {
    // Three stream slots plus 12345 bytes. It is filled with a pattern rather than zeros, so a
    // byte that is dropped, repeated or out of place fails the comparison.
    std::string whole(3 * CNetHttpClient::s_StreamSlot + 12345, '\0');
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = char(i % 251);
    // The part that arrives with the headers and sits in memory before any stream is handed over.
    const std::string first = whole.substr(0, 1000);
    // The 1000 bytes come at once, then 700000 on a later pass, then the rest at once. A stream
    // handed over after the second Update sees both early and late data.
    const Script answer{
        {Headers(Answer("200 OK", "Content-Length: " + std::to_string(whole.size()) + "\r\n")),
         Data(first), DataLater(whole.substr(1000, 700000)), Data(whole.substr(701000)),
         EndLater()}};
    struct Case {
        const char* Name;
        size_t Limit;
        u32 Status;
    };
    const Case cases[] = {
        {"whole", size_t(-1), 3},
        {"the stream refuses the first bytes", 999, 4},
        {"the stream refuses later", 500000, 4},
    };
    // Limits of 999 (below the 1000 bytes already held) and 500000 (inside the later data) cover a
    // refusal at handover and a refusal part way through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        m_Fake.Add("", answer);
        CNetHttpClient client;
        ASSERT_TRUE(client.Open("upd.test", 80));
        CHeld request(client.Get("p", true, true, 0));
        CCollectStream stream(c.Limit);
        // The handle event and then the headers with the first piece; the 700000-byte read is left
        // pending.
        client.Update();
        client.Update();
        ASSERT_EQ(request->m_Status, 2u);
        ASSERT_EQ(Text(request->m_Body), first);
        if (c.Limit < first.size()) {
            // Nothing changes but what the stream took: the body stays in memory.
            EXPECT_FALSE(client.StreamBody(request.Get(), &stream));
            EXPECT_EQ(request->m_BodyStream, nullptr);
            client.WaitForRequests(1000);
            EXPECT_EQ(request->m_Status, 3u);
            EXPECT_EQ(Text(request->m_Body), whole);
            continue;
        }
        // Handing over pushes the 1000 bytes already held into the stream first.
        ASSERT_TRUE(client.StreamBody(request.Get(), &stream));
        EXPECT_FALSE(client.StreamBody(request.Get(), &stream)) << "a second stream";
        // The stream now holds the early part, and GetReceived counts bytes received whatever
        // memory still holds them.
        EXPECT_EQ(stream.m_Bytes, first);
        EXPECT_EQ(request->GetReceived(), first.size());
        client.WaitForRequests(1000);
        EXPECT_EQ(request->m_Status, c.Status);
        // A stream can only be attached while the request is still running.
        EXPECT_FALSE(client.StreamBody(request.Get(), &stream)) << "an ended request";
        // Never more than one slot in memory.
        EXPECT_LE(request->m_Body.GetCapacity(), CNetHttpClient::s_StreamSlot + 1);
        // On success the stream, the received count and the rate meter all reach the full length.
        if (c.Status == 3) {
            EXPECT_EQ(stream.m_Bytes, whole);
            EXPECT_EQ(request->GetReceived(), whole.size());
            EXPECT_EQ(client.GetRateMeter().GetTotal(), whole.size());
        } else {
            // A refused write ends the request with 29. The stream keeps exactly what it accepted,
            // here the first 500000 bytes.
            EXPECT_EQ(Text(request->m_Body), "Failed in call to InternetReadFile, Error: 29");
            EXPECT_EQ(stream.m_Bytes, whole.substr(0, c.Limit));
        }
    }
    // Handed over before the answer came: every byte goes to the stream.
    m_Fake.Add("", answer);
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    CHeld request(client.Get("p", true, true, 0));
    CCollectStream stream;
    // Attached before any Update, so the headers' first piece goes straight to the stream as well.
    ASSERT_TRUE(client.StreamBody(request.Get(), &stream));
    client.WaitForRequests(1000);
    EXPECT_EQ(request->m_Status, 3u);
    EXPECT_EQ(stream.m_Bytes, whole);
    EXPECT_LE(request->m_Body.GetCapacity(), CNetHttpClient::s_StreamSlot + 1);
}

// The limit is compared against both bytes read and the announced length. Reaching it exactly is
// allowed; one byte past it is not.
TEST_F(NetHttpClient, BodyLimits) {
    struct Case {
        const char* Name;
        Script Answer;
        u32 Limit;
        u32 Status;
    };
    const Case cases[] = {
        {"at the limit", {{Headers(Answer("200 OK")), Data("0123456789"), End()}}, 10, 3},
        {"past the limit",
         {{Headers(Answer("200 OK")), Data("01234567"), Data("89a"), End()}},
         10,
         4},
        {"announced past the limit", Ok("01234567890"), 10, 4},
        {"announced at the limit", Ok("0123456789"), 10, 3},
        {"announced past 64 bits",
         {{Headers(Answer("200 OK", "Content-Length: 99999999999999999999\r\n"))}},
         CNetHttpClient::s_DefaultBodyLimit,
         4},
    };
    for (const Case& c : cases) {
        m_Fake.Add("", c.Answer);
        CNetHttpClient client;
        // A new client's limit is 0xFFFFC000, which is 2^32 minus one 0x4000 slot.
        EXPECT_EQ(client.GetBodyLimit(), 0xFFFFC000u);
        client.SetBodyLimit(c.Limit);
        ASSERT_TRUE(client.Open("upd.test", 80));
        CHeld request(client.Get("p", true, true, 0));
        client.WaitForRequests(1000);
        // A body announced as 99999999999999999999 does not fit in 64 bits and fails even under
        // the default limit.
        EXPECT_EQ(request->m_Status, c.Status) << c.Name;
        if (c.Status == 4) {
            EXPECT_EQ(Text(request->m_Body), "Failed in call to InternetReadFile, Error: 8")
                << c.Name;
            // A refused body never had room reserved for its announced size, so capacity stays
            // under 1 MB.
            EXPECT_LT(request->m_Body.GetCapacity(), 1u << 20) << c.Name;
        }
    }
}

// A request that fails inside the client, on its own limits or on a fault that came without a
// number, ends with the number it logs as its HttpError: never 0, which its owner would read as
// "no error".
TEST_F(NetHttpClient, OwnFailuresCarryTheirNumber) {
    struct Case {
        const char* Name;
        Script Answer;
        // Made ready between the request's creation and the first Update.
        std::function<void(CNetHttpClient&, CNetHttpResult*)> Arrange;
        u32 Kind;
        const char* Text;
        u32 HttpError;
    };
    // Refuses the very first byte, so the streamed row fails on the body's first write.
    CCollectStream refusing(0);
    const auto none = [](CNetHttpClient&, CNetHttpResult*) {};
    // Set after the request exists but before the first Update, so the limit applies to that
    // request.
    const auto limit10 = [](CNetHttpClient& c, CNetHttpResult*) { c.SetBodyLimit(10); };
    const Case cases[] = {
        {"announced past the limit", Ok("01234567890"), limit10, 0,
         "Failed in call to InternetReadFile, Error: 8", 8},
        {"announced as the largest length",
         {{Headers(Answer("200 OK", "Content-Length: 4294967295\r\n")), Data("0;30;x;ip"), End()}},
         none,
         0,
         "Failed in call to InternetReadFile, Error: 8",
         8},
        {"read past the limit",
         {{Headers(Answer("200 OK")), Data("01234567"), DataLater("89a"), End()}},
         limit10,
         0,
         "Failed in call to InternetReadFile, Error: 8",
         8},
        {"a stream that refuses the body", Ok("abc"),
         [&](CNetHttpClient& c, CNetHttpResult* r) { ASSERT_TRUE(c.StreamBody(r, &refusing)); }, 0,
         "Failed in call to InternetReadFile, Error: 29", 29},
        {"a read error without a number",
         {{Headers(Answer("200 OK")), Data("ab"), ReadError(0)}},
         none,
         0,
         "Failed in call to InternetReadFile, Error: 12 004",
         12004},
        {"a status line without a code",
         {{Headers("HTTP/1.1 OK\r\n\r\n"), Data("0"), End()}},
         none,
         0,
         "Failed in call to HttpQueryInfo for HTTP query status code, Error: 12 152",
         12152},
        {"a status code of 000",
         {{Headers(Answer("000 Nothing")), Data("0"), End()}},
         none,
         0,
         "Failed in call to HttpQueryInfo for HTTP query status code, Error: 12 152",
         12152},
        {"no date for a HEAD",
         {{Headers(Answer("200 OK"))}},
         none,
         2,
         "Failed in call to HttpQueryInfo, Error: 12 150",
         12150},
        {"failed by its owner without a number",
         {{Headers(Answer("200 OK")), DataLater("x")}},
         [](CNetHttpClient& c, CNetHttpResult* r) {
             // Two passes bring the request to status 2 with a read pending, so the owner fails a
             // request that is already receiving.
             c.Update();
             c.Update();
             ASSERT_EQ(r->m_Status, 2u);
             // A number of 0 is replaced by 12004, the same number used for a read error given
             // without one.
             c.FailRequest(r, 0);
         },
         0,
         "Failed in async operation, Error: 12 004",
         12004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeHttpTransport fake;
        fake.Add("", c.Answer);
        CNetHttpClient client;
        ASSERT_TRUE(client.Open("upd.test", 80));
        // Kind 0 for most rows and kind 2 for the HEAD row, which fails because its answer carries
        // no date.
        CHeld request(client.CreateRequest(c.Kind, "p", true, nullptr, 0, true, 0));
        ASSERT_NE(request.Get(), nullptr);
        // Runs before any Update, so limits, streams and owner failures are in place when the
        // answer arrives.
        c.Arrange(client, request.Get());
        client.WaitForRequests(1000);
        EXPECT_EQ(request->m_Status, 4u);
        EXPECT_EQ(Text(request->m_Body), c.Text);
        // Each of these failures is also left as the client's last error text.
        EXPECT_EQ(Text(client.m_LastError), c.Text);
        EXPECT_EQ(request->m_HttpError, c.HttpError);
        EXPECT_EQ(client.GetRequestCount(), 0u);
    }
}

TEST_F(NetHttpClient, FailuresBeforeAndDuringTheBody) {
    // The transport fails before any headers, while the other request fails after 3 of its 10
    // announced bytes.
    m_Fake.Add("before", {{Fail(12002)}});
    m_Fake.Add("during",
               {{Headers(Answer("200 OK", "Content-Length: 10\r\n")), Data("abc"), Fail(12031)}});
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    CHeld before(client.Get("before", true, true, 0));
    CHeld during(client.Get("during", true, true, 0));
    client.WaitForRequests(1000);
    EXPECT_EQ(before->m_Status, 4u);
    EXPECT_EQ(Text(before->m_Body), "Failed in async operation, Error: 12 002");
    EXPECT_EQ(before->m_HttpError, 12002u);
    EXPECT_EQ(during->m_Status, 4u);
    EXPECT_EQ(Text(during->m_Body), "Failed in async operation, Error: 12 031");
    EXPECT_EQ(during->m_HttpError, 12031u);
    // The failure from "during" is the one left in the client's last error text.
    EXPECT_EQ(Text(client.m_LastError), "Failed in async operation, Error: 12 031");
}

// ---------------------------------------------------------------------------------------------
// Certificates and redirects

TEST_F(NetHttpClient, CertificateSwitch) {
    // Sends and Relaxes are counted by the transport for the single request record, however many
    // times it was sent.
    struct Case {
        const char* Name;
        bool Relaxed;
        std::vector<Step> Steps;
        u32 Status;
        const char* Body;
        u32 Sends;
        u32 Relaxes;
    };
    // With the switch on, 12045 and 12037 each lead to one relaxed resend. A certificate failure
    // after relaxing ends the request with no third send, and 12029 is not retried at all.
    const Case cases[] = {
        {"off",
         false,
         {Fail(12045), Headers(Answer("200 OK")), End()},
         4,
         "Failed in async operation, Error: 12 045",
         1,
         0},
        {"on, once",
         true,
         {Fail(12045), Headers(Answer("200 OK")), Data("ok"), End()},
         3,
         "ok",
         2,
         1},
        {"on, date", true, {Fail(12037), Headers(Answer("200 OK")), End()}, 3, "", 2, 1},
        {"on, twice",
         true,
         {Fail(12045), Fail(12038), Headers(Answer("200 OK")), End()},
         4,
         "Failed in async operation, Error: 12 038",
         2,
         1},
        {"on, other error",
         true,
         {Fail(12029)},
         4,
         "Failed in async operation, Error: 12 029",
         1,
         0},
    };
    for (const Case& c : cases) {
        FakeHttpTransport fake;
        fake.Add("", {c.Steps});
        CNetHttpClient client;
        client.SetRelaxedCertificates(c.Relaxed);
        // Port 443 makes the request secure, which the record's Secure field confirms.
        ASSERT_TRUE(client.Open("upd.test", 443));
        CHeld request(client.Get("p", true, true, 0));
        client.WaitForRequests(1000);
        EXPECT_EQ(request->m_Status, c.Status) << c.Name;
        EXPECT_EQ(Text(request->m_Body), c.Body) << c.Name;
        // A resend does not create a second record.
        ASSERT_EQ(fake.Requests().size(), 1u);
        EXPECT_EQ(fake.Requests()[0].Sends, c.Sends) << c.Name;
        EXPECT_EQ(fake.Requests()[0].Relaxed, c.Relaxes) << c.Name;
        EXPECT_TRUE(fake.Requests()[0].Secure);
        // The switch leaves the host name unchecked from the start.
        EXPECT_EQ(fake.Requests()[0].RelaxHostName, c.Relaxed) << c.Name;
    }
}

TEST_F(NetHttpClient, ForbiddenRedirects) {
    // The Location header is matched without regard to case. 301 with redirects forbidden gives
    // the redirect text.
    m_Fake.Add("a", {{Headers(Answer("301 Moved", "location: /elsewhere\r\n")), End()}});
    // 304 is not treated as a redirect and falls into the unknown-status case.
    m_Fake.Add("b", {{Headers(Answer("304 Not Modified")), End()}});
    // A Location header on a 200 answer changes nothing: the body is kept.
    m_Fake.Add("c", {{Headers(Answer("200 OK", "Location: /x\r\n")), Data("ok"), End()}});
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    CHeld a(client.Get("a", true, false, 0));
    CHeld b(client.Get("b", true, false, 0));
    CHeld c(client.Get("c", true, false, 0));
    client.WaitForRequests(1000);
    EXPECT_EQ(Text(a->m_Body), "Redirect not allowed.");
    EXPECT_EQ(a->m_HttpError, 12156u);
    EXPECT_EQ(Text(b->m_Body), "Request unknown Error: 304");
    EXPECT_EQ(Text(c->m_Body), "ok");
    // With the flag off, every request asks the transport not to follow redirects.
    for (const Record& record : m_Fake.Requests())
        EXPECT_FALSE(record.AllowRedirect);
}

// ---------------------------------------------------------------------------------------------
// What the transport is asked for

TEST_F(NetHttpClient, RequestsAsAsked) {
    CNetHttpClient client;
    // The first argument set to 1 sends the proxy credentials with each request made on this
    // client.
    client.SetCredentials(1, "proxyuser", "secret");
    ASSERT_TRUE(client.Open("upd.test", 443));
    // The zero in the middle checks that the POST data is carried by length, not as a C string.
    const u8 data[] = {'a', 0, 'b'};
    m_Fake.Add("", Ok(""));
    m_Fake.Add("", Ok(""));
    m_Fake.Add("", Ok(""));
    // A range of 100 asked for with a GET reaches the transport as RangeStart.
    CHeld get(client.Get("g", false, true, 100));
    CHeld post(client.Post("post/here", data, 3));
    // A HEAD asked for with a range of 100 is recorded with RangeStart 0, and without the no-cache
    // flag that the GET and POST carry.
    CHeld head(client.CreateRequest(2, "h", true, nullptr, 0, true, 100));
    // Before the answer, the POST body field holds the data being sent.
    EXPECT_EQ(Text(post->m_Body), std::string("a\0b", 3));
    client.WaitForRequests(1000);
    const std::vector<Record>& r = m_Fake.Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].Host, "upd.test");
    EXPECT_EQ(r[0].Port, 443u);
    EXPECT_TRUE(r[0].HasProxyCredentials);
    EXPECT_EQ(r[0].ProxyUser, "proxyuser");
    EXPECT_EQ(r[0].ProxyPassword, "secret");
    EXPECT_EQ(r[0].Verb, platform::HttpVerb::Get);
    EXPECT_EQ(r[0].Path, "g");
    EXPECT_TRUE(r[0].NoCache);
    EXPECT_EQ(r[0].RangeStart, 100u);
    EXPECT_EQ(r[1].Verb, platform::HttpVerb::Post);
    EXPECT_EQ(r[1].Body, std::string("a\0b", 3));
    EXPECT_TRUE(r[1].NoCache);
    EXPECT_EQ(r[2].Verb, platform::HttpVerb::Head);
    EXPECT_FALSE(r[2].NoCache);
    EXPECT_EQ(r[2].RangeStart, 0u);
    // The POST data is gone once the answer is accepted.
    EXPECT_EQ(post->m_Status, 3u);
    EXPECT_EQ(Text(post->m_Body), "");

    // Without the flag the credentials stay home.
    CNetHttpClient plain;
    plain.SetCredentials(0, "proxyuser", "secret");
    // Port 8080 gives a record that is not secure, unlike the port 443 records above.
    ASSERT_TRUE(plain.Open("upd.test", 8080));
    m_Fake.Add("", Ok(""));
    // The transport's record exists straight after Get, before any Update, so the last record
    // belongs to this request.
    CHeld other(plain.Get("x", true, true, 0));
    EXPECT_FALSE(m_Fake.Requests().back().HasProxyCredentials);
    EXPECT_FALSE(m_Fake.Requests().back().Secure);
    // Closing ends the request still pending on this second client.
    plain.Close();
}

TEST_F(NetHttpClient, HeadFillsTheDate) {
    // The Content-Length of 99999999999 is too large for 32 bits.
    const std::string answer =
        Answer("200 OK", "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\nContent-Length: "
                         "99999999999\r\n");
    m_Fake.Add("", {{Headers(answer)}});
    m_Fake.Add("", {{Headers(answer)}});
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    PackedDateTime date;
    // High bits set in both words beforehand must survive: the date is ORed in, not written over
    // these bits.
    date.m_Word0 = 0x30000000;
    date.m_Word1 = 0x08000000;
    CHeld withDate(client.CreateRequest(2, "f", true, nullptr, 0, true, 0));
    // A PackedDateTime behind m_UserData receives Last-Modified. The request without one still
    // succeeds.
    withDate->m_UserData = &date;
    CHeld withoutDate(client.CreateRequest(2, "f", true, nullptr, 0, true, 0));
    client.WaitForRequests(1000);
    EXPECT_EQ(withDate->m_Status, 3u);
    EXPECT_EQ(withoutDate->m_Status, 3u);
    // 1994-11-15 was a Tuesday (2).
    EXPECT_EQ(date.m_Word0, 0x30000000u | 1994u | (11u << 16) | (2u << 20) | (15u << 23));
    // 12 | 45<<5 | 26<<11 = 12 + 1440 + 53248 = 54700 (0xD5AC), giving 0x0800D5AC.
    EXPECT_EQ(date.m_Word1, 0x08000000u | 12u | (45u << 5) | (26u << 11));
    // An announced length that does not fit in 32 bits is reported as 0xFFFFFFFF.
    EXPECT_EQ(withDate->m_ExpectedSize, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------------------------
// Lifetimes

struct CCompletions {
    // Records completions in the order the callbacks ran.
    std::vector<CNetHttpResult*> Seen;
    void OnDone(CNetHttpResult* request) { Seen.push_back(request); }
};

TEST_F(NetHttpClient, CloseCompletesEachOnce) {
    CCompletions done;
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    std::vector<CNetHttpResult*> requests;
    for (int i = 0; i < 3; ++i) {
        // An empty script never answers, so all three requests are still running when Close comes.
        m_Fake.Add("", {{}}); // never answers
        requests.push_back(client.Get("p", true, true, 0));
        // An extra reference per request, so each survives Close and can be checked afterwards.
        requests.back()->AddRef();
        requests.back()->SetCompletionCallback<&CCompletions::OnDone>(&done);
    }
    client.Update();
    // Close completes every running request once, in creation order, empties the array and closes
    // each transport request.
    client.Close();
    EXPECT_EQ(done.Seen, requests);
    EXPECT_EQ(client.GetRequestCount(), 0u);
    EXPECT_FALSE(client.IsConnected());
    for (const Record& record : m_Fake.Requests())
        EXPECT_TRUE(record.Closed);
    // Nothing is released twice afterwards.
    client.Close();
    // On a request Close already ended, Cancel and RemoveRequest change nothing: the count stays
    // at the test's single reference and no callback runs again.
    for (CNetHttpResult* r : requests) {
        r->Cancel();
        client.RemoveRequest(r);
        EXPECT_EQ(r->GetRefCount(), 1);
        r->Release();
    }
    EXPECT_EQ(done.Seen.size(), 3u);
}

TEST_F(NetHttpClient, RemovalGuards) {
    CCompletions done;
    CNetHttpClient client, other;
    ASSERT_TRUE(client.Open("upd.test", 80));
    ASSERT_TRUE(other.Open("upd.test", 80));
    m_Fake.Add("", Ok("x"));
    m_Fake.Add("", {{}});
    CHeld finished(client.Get("p", true, true, 0));
    CHeld pending(client.Get("p", true, true, 0));
    finished->SetCompletionCallback<&CCompletions::OnDone>(&done);
    pending->SetCompletionCallback<&CCompletions::OnDone>(&done);
    // A 0 ms wait is still enough to finish the Ok answer, while the empty script keeps the other
    // running.
    client.WaitForRequests(0);
    ASSERT_EQ(finished->m_Status, 3u);
    EXPECT_EQ(done.Seen.size(), 1u);

    // After Done: a cancel only sets the status; removals release nothing.
    finished->Cancel();
    EXPECT_EQ(finished->m_Status, 6u);
    client.RemoveRequest(finished.Get());
    // The client had already dropped its reference when the request finished, so only the CHeld
    // one remains.
    EXPECT_EQ(finished->GetRefCount(), 1);

    // Another client, or nothing, removes nothing.
    other.RemoveRequest(pending.Get());
    client.RemoveRequest(nullptr);
    EXPECT_EQ(client.GetRequestCount(), 1u);
    // Two references: the CHeld and the client's array.
    EXPECT_EQ(pending->GetRefCount(), 2);

    // A request that says it is this client's but is not in the array is left alone.
    CNetHttpResult stray("upd.test", "p", 0);
    stray.m_Client = &client;
    stray.AddRef();
    client.RemoveRequest(&stray);
    EXPECT_EQ(stray.GetRefCount(), 1);
    stray.m_Client = nullptr;

    // Cancelling a running request removes it at once, drops the client's reference and runs its
    // callback.
    pending->Cancel();
    EXPECT_EQ(pending->m_Status, 6u);
    EXPECT_EQ(pending->GetRefCount(), 1);
    // The request is already gone from the array, so this removal does nothing.
    client.RemoveRequest(pending.Get());
    EXPECT_EQ(pending->GetRefCount(), 1);
    EXPECT_EQ(done.Seen.size(), 2u);
    EXPECT_EQ(client.GetRequestCount(), 0u);
}

// Completion callbacks that create requests and close the client while Update runs.
struct CReentrant {
    CNetHttpClient* Client = nullptr;
    int Created = 0;
    int Closed = 0;
    std::vector<std::string> Seen;
    // Runs from inside Update when a request completes. Only the first completion makes "second",
    // so the chain stops there.
    void CreateAnother(CNetHttpResult* request) {
        Seen.push_back(Text(request->m_Path));
        if (Created++ == 0) {
            // A Get made during Update joins the same wait and is completed within it.
            CNetHttpResult* next = Client->Get("second", true, true, 0);
            next->SetCompletionCallback<&CReentrant::CreateAnother>(this);
        }
    }
    // The first completion closes the client from inside its own callback. That Close completes
    // the other running requests, which call back here again without closing a second time.
    void CloseClient(CNetHttpResult* request) {
        Seen.push_back(Text(request->m_Path));
        if (Closed++ == 0) {
            Client->Close();
            // Nothing may be made while the client closes or once it is closed.
            EXPECT_EQ(Client->Get("refused", true, true, 0), nullptr);
        }
    }
};

TEST_F(NetHttpClient, CallbacksMayCreateAndClose) {
    CNetHttpClient client;
    CReentrant hooks;
    hooks.Client = &client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    m_Fake.Add("first", Ok("1"));
    m_Fake.Add("second", Ok("2"));
    // The request is not held by the test, so only the client's reference keeps it until it ends.
    client.Get("first", true, true, 0)->SetCompletionCallback<&CReentrant::CreateAnother>(&hooks);
    client.WaitForRequests(1000);
    // "second" is made and completed within the same WaitForRequests that finished "first".
    EXPECT_EQ(hooks.Seen, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(client.GetRequestCount(), 0u);

    hooks.Seen.clear();
    m_Fake.Add("a", Ok("a"));
    m_Fake.Add("b", {{}});
    m_Fake.Add("c", {{}});
    for (const char* path : {"a", "b", "c"})
        client.Get(path, true, true, 0)->SetCompletionCallback<&CReentrant::CloseClient>(&hooks);
    // "a" completes normally; its callback's Close then completes "b" and "c" in order.
    client.WaitForRequests(1000);
    EXPECT_EQ(hooks.Seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.GetRequestCount(), 0u);
}

TEST_F(NetHttpClient, DestructionClosesAndOpenReplaces) {
    CCompletions done;
    {
        CNetHttpClient client;
        ASSERT_TRUE(client.Open("upd.test", 80));
        m_Fake.Add("", {{}});
        client.Get("p", true, true, 0)->SetCompletionCallback<&CCompletions::OnDone>(&done);
        // Opening again closes what was open.
        ASSERT_TRUE(client.Open("dl.test", 80));
        EXPECT_EQ(done.Seen.size(), 1u);
        // One session: the first one was closed and the one for dl.test is open.
        EXPECT_EQ(m_Fake.GetSessionsOpen(), 1u);
        m_Fake.Add("", {{}});
        client.Get("p", true, true, 0)->SetCompletionCallback<&CCompletions::OnDone>(&done);
    }
    // The destructor completes the request made after reopening.
    EXPECT_EQ(done.Seen.size(), 2u);
    // The destructor also closes the last session.
    EXPECT_EQ(m_Fake.GetSessionsOpen(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Waiting

TEST_F(NetHttpClient, WaitForRequestsBounds) {
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    // Nothing to wait for: back at once.
    client.WaitForRequests(5000);
    // With no request running the wait returns before any idle wait.
    EXPECT_EQ(m_Fake.GetIdleWaits(), 0u);

    m_Fake.Add("", {{}}); // never answers
    CHeld request(client.Get("p", true, true, 0));
    // 0 ms: one Update, then one wait and one Update while the clock reads the entry time.
    client.WaitForRequests(0);
    EXPECT_EQ(m_Fake.GetIdleWaits(), 1u);
    // The one idle wait lasted 200 ms.
    EXPECT_EQ(m_Fake.GetWaitedMs(), 200u);
    EXPECT_EQ(request->m_Status, 1u);

    // 1000 ms: waits until the clock is past the deadline, at most 200 ms late.
    client.WaitForRequests(1000);
    // Six more waits of 200 ms make 1200 ms, the first multiple of 200 past the 1000 ms deadline,
    // for a total of 1400.
    EXPECT_EQ(m_Fake.GetIdleWaits(), 7u);
    EXPECT_EQ(m_Fake.GetWaitedMs(), 1400u);
    client.Close();
}

// The time limit: requests made under it end as a time-out at the first Update past it, those
// made before it was set or with it at 0 never do, and a clock set back is no lateness.
TEST_F(NetHttpClient, RequestTimeLimit) {
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    // A new client has no time limit.
    EXPECT_EQ(client.GetRequestTimeLimit(), 0u);
    for (int i = 0; i < 3; ++i)
        m_Fake.Add("", {{Headers(Answer("200 OK")), DataLater("x")}}); // then silence
    // Made before any limit was set, so it never times out.
    CHeld unlimited(client.Get("a", true, true, 0));
    client.SetRequestTimeLimit(10000);
    // Made at 100000 on the fake clock with a limit of 10000, so it is due at 110000.
    CHeld limited(client.Get("b", true, true, 0));
    m_Clock.Advance(2000);
    // Made 2000 ms later, so it is due at 112000.
    CHeld later(client.Get("c", true, true, 0));
    client.Update();
    client.Update();
    ASSERT_EQ(limited->m_Status, 2u);

    // Set back before the requests were made: nothing is late.
    m_Clock.SetMs(50000);
    client.Update();
    EXPECT_EQ(client.GetRequestCount(), 3u);
    // 109999 is one millisecond short of the limited request's deadline.
    m_Clock.SetMs(100000 + 9999);
    client.Update();
    EXPECT_EQ(client.GetRequestCount(), 3u);
    m_Clock.Advance(1);
    client.Update();
    // Only the request made at 100000 is due; "later" has 2000 ms left.
    EXPECT_EQ(client.GetRequestCount(), 2u);
    EXPECT_EQ(limited->m_Status, 4u);
    EXPECT_EQ(limited->m_HttpError, 12002u);
    EXPECT_EQ(Text(limited->m_Body), "Failed in async operation, Error: 12 002");
    EXPECT_EQ(Text(client.GetLastError()), "Failed in async operation, Error: 12 002");
    // The timed-out request's transport request is closed as well.
    EXPECT_EQ(m_Fake.Requests()[1].Closed, true);

    // Each request counts from its own creation, through WaitForRequests too.
    client.WaitForRequests(1000);
    EXPECT_EQ(client.GetRequestCount(), 2u);
    // The second wait crosses 112000 and "later" ends with 12002 like the other.
    client.WaitForRequests(1000);
    EXPECT_EQ(later->m_Status, 4u);
    EXPECT_EQ(later->m_HttpError, 12002u);
    EXPECT_EQ(unlimited->m_Status, 2u);
    // The longest limit is a limit far off, not one already past.
    client.SetRequestTimeLimit(0xFFFFFFFF);
    m_Fake.Add("", {{Headers(Answer("200 OK")), DataLater("x")}});
    CHeld longest(client.Get("d", true, true, 0));
    client.Update();
    client.Update();
    EXPECT_EQ(longest->m_Status, 2u);
    // Closing ends the unlimited request and "d".
    client.Close();
}

// The time limit is kept on the platform counter, whichever clock the Net engine reads: a
// scheduling core made or deleted while a request is out neither stops its limit nor ends it
// early.
TEST_F(NetHttpClient, RequestTimeLimitAcrossTheCore) {
    for (const bool coreAtStart : {false, true}) {
        SCOPED_TRACE(coreAtStart ? "core deleted during the request" : "core made after it");
        // Each pass starts from the same clock reading, so the 10000 ms are counted from 100000.
        m_Clock.SetMs(100000);
        if (coreAtStart)
            CMwCmdBufferCore::CreateSingleton();
        CNetHttpClient client;
        client.SetRequestTimeLimit(10000);
        ASSERT_TRUE(client.Open("upd.test", 80));
        m_Fake.Add("", {{Headers(Answer("200 OK")), DataLater("x")}}); // then silence
        CHeld request(client.Get("p", true, true, 0));
        client.Update();
        client.Update();
        ASSERT_EQ(request->m_Status, 2u);
        // The core is deleted or made 1000 ms into the request, while its read is pending.
        m_Clock.Advance(1000);
        if (coreAtStart)
            CMwCmdBufferCore::DeleteSingleton();
        else
            CMwCmdBufferCore::CreateSingleton();
        client.Update();
        EXPECT_EQ(request->m_Status, 2u);
        // 1000 + 8999 = 9999 ms after creation: not yet due.
        m_Clock.Advance(8999);
        client.Update();
        EXPECT_EQ(request->m_Status, 2u);
        // Exactly 10000 ms after creation: the request is due.
        m_Clock.Advance(1);
        client.Update();
        EXPECT_EQ(request->m_Status, 4u);
        EXPECT_EQ(request->m_HttpError, 12002u);
        client.Close();
        // Leaves no core behind for the next pass or the next test.
        CMwCmdBufferCore::DeleteSingleton();
    }
}

// The transport's events are taken without waiting: a long answer in many pieces ends within
// one call without the clock moving.
TEST_F(NetHttpClient, ActivityDoesNotWait) {
    Script script{{Headers(Answer("200 OK"))}};
    for (int i = 0; i < 20; ++i)
        script.Steps.push_back(DataLater("x"));
    script.Steps.push_back(EndLater());
    m_Fake.Add("", script);
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    CHeld request(client.Get("p", true, true, 0));
    // Even with a 0 ms bound, all twenty pending pieces and the end are taken in one call.
    client.WaitForRequests(0);
    EXPECT_EQ(request->m_Status, 3u);
    EXPECT_EQ(request->m_Body.GetLength(), 20u);
    // No idle wait happened, because there was activity on every pass.
    EXPECT_EQ(m_Fake.GetIdleWaits(), 0u);
}

TEST_F(NetHttpClient, RateMeterWindow) {
    m_Fake.Add("", Ok("12345"));
    CNetHttpClient client;
    ASSERT_TRUE(client.Open("upd.test", 80));
    client.Get("p", true, true, 0);
    client.WaitForRequests(1000);
    EXPECT_EQ(client.GetRateMeter().GetTotal(), 5u);
    // A trim straight after the transfer keeps the 5 bytes, which are still inside the window.
    client.TrimRateMeter();
    EXPECT_EQ(client.GetRateMeter().GetTotal(), 5u);
    m_Clock.Advance(5001);
    // 5001 ms later the bytes have left the window and the total drops to 0.
    client.TrimRateMeter();
    EXPECT_EQ(client.GetRateMeter().GetTotal(), 0u);

    // Without a scheduling core nothing runs the trim command: every pass trims.
    m_Fake.Add("", Ok("678"));
    client.Get("p", true, true, 0);
    client.WaitForRequests(1000);
    // The three bytes arrived as one piece and are held as one entry.
    EXPECT_EQ(client.GetRateMeter().GetCount(), 1u);
    m_Clock.Advance(5001);
    // A plain Update trims, since no core runs the trim command.
    client.Update();
    EXPECT_EQ(client.GetRateMeter().GetCount(), 0u);
    EXPECT_EQ(client.GetRateMeter().GetTotal(), 0u);
}

// With a scheduling core the client installs its two commands (trim on buffer 2, update on 14),
// and running the update buffer advances its requests.
TEST_F(NetHttpClient, CommandsWithACore) {
    CMwCmdBufferCore::CreateSingleton();
    CMwCmdBufferCore* core = CMwCmdBufferCore::GetSingleton();
    // Buffers must exist before a client is made, so that its commands have somewhere to go.
    core->CreateBuffers();
    {
        CNetHttpClient client;
        // Constructing the client installs one command in each of the two buffers.
        EXPECT_EQ(core->GetBuffer(2)->m_Cmds.GetCount(), 1u);
        EXPECT_EQ(core->GetBuffer(14)->m_Cmds.GetCount(), 1u);
        // The update command is a fast call whose target is this client.
        auto* update = static_cast<CMwCmdFastCall*>(core->GetBuffer(14)->m_Cmds.m_Items.m_Items[0]);
        EXPECT_EQ(update->m_Target, &client);
        m_Fake.Add("", Ok("x"));
        ASSERT_TRUE(client.Open("upd.test", 80));
        CHeld request(client.Get("p", true, true, 0));
        // Each run of bucket 0 calls Update once; four runs carry the Ok answer through to the
        // end.
        for (int i = 0; i < 4; ++i)
            core->GetBuffer(14)->RunBucket(0);
        EXPECT_EQ(request->m_Status, 3u);
    }
    CMwCmdBufferCore::DeleteSingleton();

    CNetHttpClient withoutCore;
    // A client built without a core does not make one.
    EXPECT_EQ(CMwCmdBufferCore::GetSingleton(), nullptr);
}

} // namespace
