// The transport's pure helpers: usable hosts, request URLs, the numbers of libcurl's errors, the
// transfer codings an answer may name and libcurl's refusals of an answer's lines.
#include "platform/http/HttpTransport.h"

#include "platform/http/CurlRequest.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

// A host must be a bare name or a bracketed IPv6 literal, and case does not matter (LOCALHOST
// passes). A user part, port, path, query, fragment, space, backslash, percent escape, non-ASCII
// byte, empty string, unclosed or empty bracket, or non-hex digit inside brackets each make it
// unusable.
TEST(HttpTransport, UsableHosts) {
    for (const char* host :
         {"upd.test", "127.0.0.1", "a-b.c", "LOCALHOST", "[::1]", "[fe80::1:2]", "x"})
        EXPECT_TRUE(platform::IsUsableHttpHost(host)) << host;
    for (const char* host :
         {"", "user@upd.test", "upd.test:80", "upd.test/path", "upd test", "upd.test?x",
          "upd.test#x", "[::1", "[]", "[::1]:80", "[g::1]", "h\xC3\xA9.test", "a\\b", "%41"})
        EXPECT_FALSE(platform::IsUsableHttpHost(host)) << host;
    // Every character here is a plain letter, so this 254-character name is refused for its length
    // alone.
    EXPECT_FALSE(platform::IsUsableHttpHost(std::string(254, 'a')));
    // The string_view keeps the embedded NUL, so the check sees all three bytes instead of
    // stopping at the first; a host with a NUL inside is refused.
    EXPECT_FALSE(platform::IsUsableHttpHost(std::string_view("a\0b", 3)));
}

TEST(HttpTransport, Urls) {
    struct Case {
        bool Secure;
        const char* Host;
        u16 Port;
        std::string_view Path;
        const char* Url;
    };
    // The port is left out only when it is the scheme's default (443 for https, 80 for http), so
    // 443 over plain http stays in the URL. An empty path becomes "/", and a path without a
    // leading slash gets one: "x" gives "/x".
    const Case cases[] = {
        {true, "upd.test", 443, "patch/patch.php?action=0&game=X",
         "https://upd.test/patch/patch.php?action=0&game=X"},
        {false, "upd.test", 80, "/a", "http://upd.test/a"},
        {false, "upd.test", 8080, "", "http://upd.test:8080/"},
        {false, "127.0.0.1", 443, "x", "http://127.0.0.1:443/x"},
        {true, "[::1]", 443, "/", "https://[::1]/"},
        {false, "h", 80, "a b#c%20d\x7F\x80\xFF/~!$'()*+,;=:@[]",
         "http://h/a%20b%23c%20d%7F%80%FF/~!$'()*+,;=:@[]"},
        {false, "h", 80, std::string_view("\0\t\r\n", 4), "http://h/%00%09%0D%0A"},
    };
    // Space, '#', DEL, high bytes and control bytes are escaped as %XX with uppercase hex, while
    // an existing "%20" and the characters / ~ ! $ ' ( ) * + , ; = : @ [ ] pass through unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(platform::BuildHttpUrl(c.Secure, c.Host, c.Port, c.Path), c.Url) << c.Url;
}

// For CURLE_PEER_FAILED_VERIFICATION the second argument picks among three numbers: 9 and 10 give
// one, 0 and 1 another, and 18 and 20 a third. The other codes are tried with 0. Several codes
// share a number, such as resolve-host and resolve-proxy, or write error, out of memory and
// aborted by callback.
TEST(HttpTransport, ErrorNumbers) {
    struct Case {
        CURLcode Code;
        long VerifyResult;
        u32 Number;
    };
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, 12007},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, 12007},
        {CURLE_COULDNT_CONNECT, 0, 12029},
        {CURLE_OPERATION_TIMEDOUT, 0, 12002},
        {CURLE_PEER_FAILED_VERIFICATION, 9, 12037},
        {CURLE_PEER_FAILED_VERIFICATION, 10, 12037},
        {CURLE_PEER_FAILED_VERIFICATION, 0, 12038},
        {CURLE_PEER_FAILED_VERIFICATION, 1, 12038},
        {CURLE_PEER_FAILED_VERIFICATION, 18, 12045},
        {CURLE_PEER_FAILED_VERIFICATION, 20, 12045},
        {CURLE_SSL_CACERT_BADFILE, 0, 12045},
        {CURLE_SSL_CONNECT_ERROR, 0, 12157},
        {CURLE_SEND_ERROR, 0, 12030},
        {CURLE_RECV_ERROR, 0, 12031},
        {CURLE_PARTIAL_FILE, 0, 12031},
        {CURLE_GOT_NOTHING, 0, 12152},
        {CURLE_WEIRD_SERVER_REPLY, 0, 12152},
        {CURLE_TOO_MANY_REDIRECTS, 0, 12156},
        {CURLE_URL_MALFORMAT, 0, 12005},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, 12006},
        {CURLE_WRITE_ERROR, 0, 12004},
        {CURLE_OUT_OF_MEMORY, 0, 12004},
        {CURLE_ABORTED_BY_CALLBACK, 0, 12004},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::HttpErrorFromCurl(c.Code, c.VerifyResult), c.Number)
            << c.Code << ' ' << c.VerifyResult;
}

// Only chunked is read; any other coding, wherever the field puts it, refuses the answer.
TEST(HttpTransport, TransferCodings) {
    // Block is a whole header block. The field name matches in any case, but only when the colon
    // follows it at once. Items split on commas, with spaces and tabs trimmed and empty items
    // skipped. Lines may end in a bare LF, and every Transfer-Encoding line is read, so a later
    // deflate still refuses.
    struct Case {
        const char* Block;
        bool OnlyChunked;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding:\t Chunked , ,chunked\t\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false},
        {"HTTP/1.1 200 OK\nTransfer-Encoding: chunked\nTRANSFER-ENCODING: deflate\n\n", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked;x=1\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n", false},
        // A folded line goes on with the field above it.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\t, gzip\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nX-Other: a\r\n\t, gzip\r\n\r\n", true},
        // Not the field.
        {"HTTP/1.1 200 OK\r\nX-Transfer-Encoding: gzip\r\nContent-Encoding: gzip\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding : gzip\r\n\r\n", true},
    };
    // A block that never names the field counts as only chunked, as does an empty field.
    for (const Case& c : cases)
        EXPECT_EQ(platform::curl_http::OnlyChunkedCoding(c.Block), c.OnlyChunked) << c.Block;
}

// libcurl's own refusals of an answer's lines are the answer's fault (an invalid answer); its
// other receive errors are the connection's.
TEST(HttpTransport, RefusalsOfTheAnswersLines) {
    struct Case {
        CURLcode Result;
        const char* Message;
        bool FinalKnown;
        bool Refused;
    };
    // Under CURLE_RECV_ERROR, the too-large-headers and chunked-encoding messages are refusals
    // whatever FinalKnown is, while another or empty message is not. CURLE_OUT_OF_MEMORY is a
    // refusal only with FinalKnown false. The same too-large message under CURLE_PARTIAL_FILE is
    // not one, so the message alone does not decide.
    const Case cases[] = {
        {CURLE_RECV_ERROR, "Too large response headers: 307257 > 307200", true, true},
        {CURLE_RECV_ERROR, "Too large response headers: 6144001 > 6144000", false, true},
        {CURLE_RECV_ERROR, "Illegal or missing hexadecimal sequence in chunked-encoding", true,
         true},
        {CURLE_RECV_ERROR, "Out of memory in chunked-encoding", true, true},
        {CURLE_RECV_ERROR, "Failure when receiving data from the peer", false, false},
        {CURLE_RECV_ERROR, "", true, false},
        {CURLE_OUT_OF_MEMORY, "", false, true},
        {CURLE_OUT_OF_MEMORY, "", true, false},
        {CURLE_PARTIAL_FILE, "Too large response headers: 307257 > 307200", true, false},
    };
    for (const Case& c : cases) {
        // A fresh request for each row keeps one row's FinalKnown from carrying into the next.
        platform::curl_http::CurlRequest r;
        r.FinalKnown = c.FinalKnown;
        EXPECT_EQ(platform::curl_http::RefusedOnItsLines(r, c.Result, c.Message), c.Refused)
            << c.Result << ' ' << c.Message;
    }
}

} // namespace
