// The HTTP transport over libcurl's multi interface: one multi handle per session (its
// connection cache gives keep-alive between the session's requests), one easy handle per
// request, everything driven from Pump on the caller's thread.
#include "platform/http/CurlRequest.h"
#include "platform/http/HttpTransport.h"

#include <algorithm>
#include <curl/curl.h>
#include <deque>

namespace platform {

namespace {

using curl_http::CurlRequest;
using curl_http::OnBody;
using curl_http::OnHeader;
using curl_http::RefusedOnItsLines;

// libcurl's receive buffer.
constexpr long kReceiveBuffer = 256 * 1024;
constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutMs = 30000;
// With CURLOPT_LOW_SPEED_LIMIT at 1 in Configure, a transfer averaging under 1 byte per second for
// this many seconds fails; test hooks can replace this and the connect time-out.
constexpr long kLowSpeedTimeSeconds = 60;

// One queued event, handed to the sink by Pump as {Context, Status, Result, Error}; Handle exists
// so that Close can drop the queued events of a closed request.
struct CurlEvent {
    HttpHandle Handle;
    void* Context;
    u32 Status;
    u32 Result;
    u32 Error;
};

// Paused is cleared before the call, not after it, because curl_easy_pause may run OnBody straight
// away.
void Resume(CurlRequest& r) {
    r.Paused = false;
    // The saved bytes may come back through OnBody at once, and pause the transfer again.
    curl_easy_pause(r.Easy, CURLPAUSE_CONT);
}

// Registered by Configure with the request as its data; Unresolvable is set there when the
// session's host is listed in the test hooks' UnresolvableHosts.
int OnResolverStart(void*, void*, void* user) {
    // A non-zero answer makes the transfer fail as a name that does not resolve.
    return static_cast<CurlRequest*>(user)->Unresolvable ? 1 : 0;
}

// Owns its requests through unique_ptr, so the CurlRequest address registered with libcurl
// (PRIVATE, HEADERDATA, WRITEDATA) stays fixed when m_Requests grows. Events wait in m_Events
// until Pump hands them out in order.
class CurlSession final : public HttpSession {
public:
    CurlSession(std::string_view agent, CURLM* multi) : m_Agent(agent), m_Multi(multi) {}
    // Every easy handle is removed from the multi handle and cleaned up before the multi handle
    // itself is cleaned up.
    ~CurlSession() override {
        for (auto& r : m_Requests)
            Release(*r);
        curl_multi_cleanup(m_Multi);
    }
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // Only stores the values; Configure reads them, so they reach requests created afterwards. A
    // user with a null password sends an empty password.
    u32 Connect(std::string_view host, u16 port, const char* proxyUser,
                const char* proxyPassword) override {
        m_Host = host;
        m_Port = port;
        m_HasProxyCredentials = proxyUser != nullptr;
        m_ProxyUser = proxyUser ? proxyUser : "";
        m_ProxyPassword = proxyPassword ? proxyPassword : "";
        return 0;
    }

    // On any failure *out stays 0 and no event is queued.
    u32 CreateRequest(const HttpRequestParams& params, void* context, HttpHandle* out) override {
        *out = 0;
        auto r = std::make_unique<CurlRequest>();
        r->Context = context;
        r->AllowRedirect = params.AllowRedirect;
        r->Easy = curl_easy_init();
        if (!r->Easy)
            return kHttpErrorOutOfMemory;
        if (!Configure(*r, params)) {
            Release(*r);
            return kHttpErrorOutOfMemory;
        }
        // Handles count up from 1, so 0 stays "none" and a number is never reused within the
        // session; a failed creation uses none.
        r->Handle = ++m_LastHandle;
        *out = r->Handle;
        m_Events.push_back({r->Handle, context, kHttpEventHandleCreated, u32(r->Handle), 0});
        m_Requests.push_back(std::move(r));
        return 0;
    }

    u32 Send(HttpHandle handle) override {
        CurlRequest* r = Find(handle);
        if (!r)
            return kHttpErrorClosed;
        // libcurl will not add an easy handle that is already in a multi handle, so a restart
        // (after RelaxCertificates) removes it first.
        if (r->InMulti) {
            curl_multi_remove_handle(m_Multi, r->Easy);
            r->InMulti = false;
        }
        r->ResetAnswer();
        if (curl_multi_add_handle(m_Multi, r->Easy) != CURLM_OK)
            return 12004;
        r->InMulti = true;
        // OweEvents turns this flag into the request-complete event once the final header block is
        // known or the transfer has ended.
        r->AwaitSend = true;
        return 0;
    }

    u32 GetHeaders(HttpHandle handle, std::string_view* block) override {
        CurlRequest* r = Find(handle);
        if (!r)
            return kHttpErrorClosed;
        // Until OnHeader or Finish marks the final answer known, there is no block to give out.
        if (!r->FinalKnown)
            return kHttpErrorHeaderNotFound;
        *block = r->Final;
        return 0;
    }

    // Bytes already received come first, even after a failed transfer. For example, a failure with
    // nothing queued: the first Read answers Pending and queues {100, 0, error}, and the next Read
    // answers Error with that number.
    HttpReadResult Read(HttpHandle handle, u8* into, u32 size, u32* got, u32* error) override {
        *got = 0;
        *error = 0;
        CurlRequest* r = Find(handle);
        if (!r) {
            *error = kHttpErrorClosed;
            return HttpReadResult::Error;
        }
        if (const size_t n = r->ReadBody(into, size, &Resume)) {
            *got = u32(n);
            return HttpReadResult::Data;
        }
        if (r->Done && r->Error == 0)
            return HttpReadResult::End;
        if (r->Done) {
            if (r->ErrorReported) {
                *error = r->Error;
                return HttpReadResult::Error;
            }
            // The failure reaches the client as the event of this pending read.
            r->ErrorReported = true;
            m_Events.push_back({r->Handle, r->Context, kHttpEventRequestComplete, 0, r->Error});
            return HttpReadResult::Pending;
        }
        // OweEvents queues the event once bytes are queued or the transfer has ended.
        r->AwaitRead = true;
        return HttpReadResult::Pending;
    }

    void SetReceiveArea(HttpHandle handle, u8* at, size_t room) override {
        if (CurlRequest* r = Find(handle))
            r->SetArea(at, room);
    }

    // Read by libcurl when the transfer starts, so it takes effect at the next Send. It turns off
    // the chain check too, unlike RelaxHostName, which drops only the host check.
    u32 RelaxCertificates(HttpHandle handle) override {
        CurlRequest* r = Find(handle);
        if (!r)
            return kHttpErrorClosed;
        curl_easy_setopt(r->Easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(r->Easy, CURLOPT_SSL_VERIFYHOST, 0L);
        return 0;
    }

    void Close(HttpHandle handle) override {
        const auto it = std::find_if(m_Requests.begin(), m_Requests.end(),
                                     [&](const auto& r) { return r->Handle == handle; });
        if (it == m_Requests.end())
            return;
        Release(**it);
        m_Requests.erase(it);
        // Events already queued for the handle go too, so none reaches the client after Close.
        std::erase_if(m_Events, [&](const CurlEvent& e) { return e.Handle == handle; });
    }

    // The steps run in order: libcurl advances the transfers, finished transfers are marked
    // through Finish, OweEvents turns each request's state into events, and then the queue is
    // drained.
    void Pump(HttpEventSink sink) override {
        int running = 0;
        curl_multi_perform(m_Multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_Multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CurlRequest* r = nullptr;
            // CURLINFO_PRIVATE answers the CurlRequest that Configure registered with
            // CURLOPT_PRIVATE.
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &r);
            if (r)
                Finish(*r, message->data.result);
        }
        // Runs after Finish, so a request finished in this pass gets its event in the same Pump.
        for (auto& request : m_Requests)
            OweEvents(*request);
        // The sink only stores the event in its request: nothing it does changes the queue.
        while (!m_Events.empty()) {
            const CurlEvent e = m_Events.front();
            m_Events.pop_front();
            sink(e.Context, e.Status, e.Result, e.Error);
        }
    }

    // Returns at once when an event is queued or due, so the caller pumps without blocking.
    void Wait(u32 ms) override {
        if (!m_Events.empty())
            return;
        for (auto& r : m_Requests)
            if (EventDue(*r))
                return;
        // curl_multi_poll takes an int, so ms is capped; for example, 0xFFFFFFFF becomes
        // 2147483647.
        curl_multi_poll(m_Multi, nullptr, 0, int(std::min<u32>(ms, 0x7FFFFFFF)), nullptr);
    }

private:
    CurlRequest* Find(HttpHandle handle) {
        for (auto& r : m_Requests)
            if (r->Handle == handle)
                return r.get();
        return nullptr;
    }

    // Leaves every pointer null and InMulti false, so a second call frees nothing again.
    void Release(CurlRequest& r) {
        if (r.Easy) {
            if (r.InMulti)
                curl_multi_remove_handle(m_Multi, r.Easy);
            curl_easy_cleanup(r.Easy);
            r.Easy = nullptr;
        }
        curl_slist_free_all(r.Headers);
        curl_slist_free_all(r.ConnectTo);
        r.Headers = nullptr;
        r.ConnectTo = nullptr;
        r.InMulti = false;
    }

    // curl_slist_append answers null on failure and leaves the old list as it was, so r.Headers
    // changes only on success and Release still frees the old list.
    bool AddHeader(CurlRequest& r, const char* line) {
        curl_slist* list = curl_slist_append(r.Headers, line);
        if (!list)
            return false;
        r.Headers = list;
        return true;
    }

    // Answers false only when the URL, the copied POST body, a connect-to entry or a header line
    // could not be set; the results of the other options are not checked.
    bool Configure(CurlRequest& r, const HttpRequestParams& p) {
        CURL* e = r.Easy;
        const HttpTestHooks* hooks = GetHttpTestHooks();
        const std::string url = BuildHttpUrl(p.Secure, m_Host, m_Port, p.Path);
        bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
        curl_easy_setopt(e, CURLOPT_PRIVATE, &r);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.ErrorText);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // The path reaches the server as BuildHttpUrl wrote it, with "." and ".." segments kept.
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, p.AllowRedirect ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        // The proxy's CONNECT response headers do not reach OnHeader, so the header block holds
        // only the origin's headers.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
        curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, &OnResolverStart);
        curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, &r);
        // A transfer ended while its host name is still being looked up lets the lookup finish on
        // its own: libcurl would otherwise wait for it there, as long as the name servers keep
        // silent, past every limit of the caller's.
        curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
        // A hook value of 0 keeps the default: ConnectTimeoutMs 500 gives 500 ms, and 0 gives
        // 30000 ms.
        const long connectMs =
            hooks && hooks->ConnectTimeoutMs ? long(hooks->ConnectTimeoutMs) : kConnectTimeoutMs;
        const long lowSpeedS = hooks && hooks->LowSpeedTimeSeconds
                                   ? long(hooks->LowSpeedTimeSeconds)
                                   : kLowSpeedTimeSeconds;
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, lowSpeedS);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 makes libcurl check the certificate's name against the host; the chain is
        // verified either way.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, p.RelaxHostName ? 0L : 2L);
        if (m_HasProxyCredentials) {
            // To the proxy only: the origin server never gets them.
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, m_ProxyUser.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, m_ProxyPassword.c_str());
        }
        if (hooks) {
            if (hooks->ReceiveQueueBytes)
                r.QueueBound = hooks->ReceiveQueueBytes;
            if (!hooks->CaFile.empty())
                curl_easy_setopt(e, CURLOPT_CAINFO, hooks->CaFile.c_str());
            // A failed append sets ok to false but keeps the list built so far in r.ConnectTo,
            // where Release frees it.
            for (const std::string& entry : hooks->ConnectTo) {
                curl_slist* list = curl_slist_append(r.ConnectTo, entry.c_str());
                ok = ok && list;
                if (list)
                    r.ConnectTo = list;
            }
            if (r.ConnectTo)
                curl_easy_setopt(e, CURLOPT_CONNECT_TO, r.ConnectTo);
            // An exact comparison against the whole host name given to Connect.
            r.Unresolvable =
                std::find(hooks->UnresolvableHosts.begin(), hooks->UnresolvableHosts.end(),
                          m_Host) != hooks->UnresolvableHosts.end();
        }

        ok = ok && AddHeader(r, ("User-Agent: " + m_Agent).c_str());
        ok = ok && AddHeader(r, "Accept: text/*, application/binary");
        if (p.NoCache) {
            ok = ok && AddHeader(r, "Pragma: no-cache");
            ok = ok && AddHeader(r, "Cache-Control: no-cache");
        }
        switch (p.Verb) {
            case HttpVerb::Post:
                curl_easy_setopt(e, CURLOPT_POST, 1L);
                // Set before CURLOPT_COPYPOSTFIELDS, so libcurl copies BodyLength bytes rather
                // than up to a NUL byte; a null Body becomes an empty string.
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, long(p.BodyLength));
                ok = ok && curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS,
                                            p.Body ? reinterpret_cast<const char*>(p.Body) : "") ==
                               CURLE_OK;
                ok = ok && AddHeader(r, "Content-Type: application/binary");
                // No "Expect: 100-continue" before a large body.
                ok = ok && AddHeader(r, "Expect:");
                break;
            case HttpVerb::Head:
                curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
                break;
            case HttpVerb::Get:
                // A RangeStart of 1000 gives the range "1000-", sent as "Range: bytes=1000-"; 0
                // leaves the header out and fetches the whole body.
                if (p.RangeStart != 0)
                    curl_easy_setopt(e, CURLOPT_RANGE,
                                     (std::to_string(p.RangeStart) + "-").c_str());
                break;
        }
        // Set after every append, so libcurl gets the list's final head.
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.Headers);
        return ok;
    }

    // Precedence runs from a refusal already recorded on the request, to RefusedOnItsLines, to a
    // proxy refusing the tunnel, to the mapped libcurl error. Done is set first, in every case.
    void Finish(CurlRequest& r, CURLcode result) {
        r.Done = true;
        if (result == CURLE_OK)
            return;
        if (r.Refusal) {
            r.Error = r.Refusal;
            return;
        }
        if (RefusedOnItsLines(r, result, r.ErrorText)) {
            r.Error = kHttpErrorInvalidAnswer;
            return;
        }
        long connectCode = 0;
        curl_easy_getinfo(r.Easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        // Error stays 0 here, so the client reads the proxy's status as an answer; for example,
        // 407 yields "HTTP/1.1 407 \r\n\r\n".
        if (!r.FinalKnown && connectCode != 0 && (connectCode < 200 || connectCode >= 300)) {
            // The proxy refused the tunnel: its answer is the request's answer.
            r.Final = "HTTP/1.1 " + std::to_string(connectCode) + " \r\n\r\n";
            r.FinalKnown = true;
            return;
        }
        long verifyResult = 0;
        curl_easy_getinfo(r.Easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        r.Error = HttpErrorFromCurl(i32(result), i64(verifyResult));
    }

    // Whether the request's owed event can be delivered now.
    static bool EventDue(const CurlRequest& r) {
        // Also used by Wait to decide whether to return without polling.
        if (r.AwaitSend)
            return r.FinalKnown || r.Done;
        if (r.AwaitRead)
            return r.Queued() != 0 || r.Done;
        return false;
    }

    void OweEvents(CurlRequest& r) {
        if (!EventDue(r))
            return;
        if (r.AwaitSend) {
            r.AwaitSend = false;
            // A transfer that ended well on a redirect it did not follow: that is the answer.
            if (!r.FinalKnown && r.Done && r.Error == 0 && !r.Final.empty())
                r.FinalKnown = true;
            if (r.FinalKnown) {
                m_Events.push_back({r.Handle, r.Context, kHttpEventRequestComplete, 1, 0});
            } else {
                r.ErrorReported = true;
                m_Events.push_back({r.Handle, r.Context, kHttpEventRequestComplete, 0,
                                    r.Error ? r.Error : kHttpErrorInvalidAnswer});
            }
            return;
        }
        r.AwaitRead = false;
        // Queued bytes or a clean end give result 1, and the next Read answers Data or End.
        if (r.Queued() != 0 || r.Error == 0) {
            m_Events.push_back({r.Handle, r.Context, kHttpEventRequestComplete, 1, 0});
        } else {
            r.ErrorReported = true;
            m_Events.push_back({r.Handle, r.Context, kHttpEventRequestComplete, 0, r.Error});
        }
    }

    std::string m_Agent;
    CURLM* m_Multi;
    std::string m_Host;
    u16 m_Port = 80;
    bool m_HasProxyCredentials = false;
    std::string m_ProxyUser;
    std::string m_ProxyPassword;
    HttpHandle m_LastHandle = 0;
    std::vector<std::unique_ptr<CurlRequest>> m_Requests;
    std::deque<CurlEvent> m_Events;
};

} // namespace

// HttpGlobalInit runs before curl_multi_init, since libcurl must be set up globally first; *error
// is 0 on success.
std::unique_ptr<HttpSession> CreateCurlHttpSession(std::string_view agent, u32* error) {
    HttpGlobalInit();
    CURLM* multi = curl_multi_init();
    if (!multi) {
        *error = kHttpErrorOutOfMemory;
        return nullptr;
    }
    *error = 0;
    return std::make_unique<CurlSession>(agent, multi);
}

} // namespace platform
