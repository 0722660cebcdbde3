/*
 * An asynchronous HTTP client over a platform session. Open creates the session and connects to
 * one host. Get and Post then add CNetHttpResult requests to m_Requests, each request holding one
 * reference. Update runs from the periodic command in buffer 14, or from WaitForRequests when
 * polling. It pumps transport events onto the requests and moves each signalled request from
 * Connecting (send), through Request (status line and headers) and Downloading (body), to Done or
 * Error. A finished request is removed, which runs its completion callback and releases it. The
 * body lands directly in the request's string, or passes through a reusable slot into a stream.
 */
#include "net/http/NetHttpClient.h"

#include "core/base/ClassicBuffer.h"
#include "core/nod/MwCmd.h"
#include "core/nod/MwCmdBufferCore.h"
#include "core/nod/MwVirtualMember.h"
#include "net/engine/NetTime.h"
#include "net/http/HttpHeaders.h"
#include "system/file/PackedDateTime.h"

#include <algorithm>
#include <cstring>

namespace {

// The engine's name, sent as the user agent.
constexpr std::string_view kAgent = "Korvane";

// Step treats these three transport codes as a refused certificate; that is the only error it
// retries, and then only once and with relaxed verification.
bool IsCertificateError(u32 error) {
    return error == 12037 || error == 12038 || error == 12045;
}

// The context is the request passed to CreateRequest, so each event is stored on the result it
// belongs to.
void StoreEvent(void* context, u32 status, u32 result, u32 error) {
    static_cast<CNetHttpResult*>(context)->StoreCallbackStatus(status, result, error);
}

// The text of every failure while the answer is read.
constexpr const char* kReadFailed = "Failed in call to InternetReadFile, Error: ";

// The view is bounded by the stored length, not by a terminator, so an embedded zero stays
// visible; Open relies on this to reject one.
std::string_view View(const CClassicString& text) {
    return {text.GetText(), text.GetLength()};
}

} // namespace

// "Connected" is virtual: GetParamVirtual answers it from whether a session exists, not from a
// stored field.
#define CNETHTTPCLIENT_MEMBERS(X)                                                                  \
    X(String, 0x12012000, "Server", MW_FIELD(m_Server), "Server", 0x03, 0x380)                     \
    X(Natural, 0x12012001, "Port", MW_FIELD(m_Port), "Port", 0x03, 0x380)                          \
    X(String, 0x12012002, "UserName", MW_FIELD(m_HttpUserName), "UserName", 0x03, 0x380)           \
    X(String, 0x12012003, "Password", MW_FIELD(m_HttpPassword), "Password", 0x03, 0x380)           \
    X(String, 0x12012004, "LastError", MW_FIELD(m_LastError), "LastError", 0x01, 0x380)            \
    X(Bool, 0x12012005, "Connected", MW_VIRTUAL("m_hHttpConnection"), "Connected", 0x11, 0x380)    \
    X(Buffer, 0x12012006, "Requests", MW_FIELD(m_Requests), "Requests", 0x01, 0x3F82,              \
      MwType_Class, 0x1, "Request", &CNetHttpResult::s_ClassInfo)

MW_DEFINE_CLASS(CNetHttpClient, nullptr, CNETHTTPCLIENT_MEMBERS, MW_NO_CHUNKS);

CNetHttpClient::CNetHttpClient() {
    // The periodic commands need the scheduling core's buffers; the polling road of
    // WaitForRequests works without them.
    const CMwCmdBufferCore* core = CMwCmdBufferCore::GetSingleton();
    if (!core || !core->GetBuffer(2) || !core->GetBuffer(14))
        return;
    // Each command gets its own reference, which the destructor's Release balances.
    m_TrimCmd = MwMakeFastCall<&CNetHttpClient::TrimRateMeter>(this);
    m_UpdateCmd = MwMakeFastCall<&CNetHttpClient::Update>(this);
    m_TrimCmd->AddRef();
    m_UpdateCmd->AddRef();
    // Buffer 2 runs TrimRateMeter and buffer 14 runs Update. These are the same buffers whose
    // presence was checked above.
    m_TrimCmd->SetBuffer(2);
    m_UpdateCmd->SetBuffer(14);
    m_TrimCmd->Install();
    m_UpdateCmd->Install();
}

// Close removes every request, running each completion callback and releasing each reference, and
// ends the session before the commands are uninstalled. The commands are null when the constructor
// returned early.
CNetHttpClient::~CNetHttpClient() {
    Close();
    for (CMwCmdFastCall* cmd : {m_TrimCmd, m_UpdateCmd}) {
        if (cmd) {
            cmd->Uninstall();
            cmd->Release();
        }
    }
    // Close has already emptied the list; this call only frees its storage.
    m_Requests.FreeItems();
}

// The values are only stored; Open reads them, and passes the name and password only when
// useCredentials is nonzero at that moment.
void CNetHttpClient::SetCredentials(u32 useCredentials, CClassicStringRef userName,
                                    CClassicStringRef password) {
    m_UseCredentials = useCredentials;
    m_HttpUserName.Assign(userName);
    m_HttpPassword.Assign(password);
}

// Close runs first, so an earlier session and all of its requests are gone even when this Open
// fails. A port of -1 means 80; a port of 443 makes every later request secure.
bool CNetHttpClient::Open(CClassicStringRef server, i32 port) {
    Close();
    m_Server.Assign(server);
    m_Port = port == -1 ? 80 : u32(port);
    u32 error = 0;
    m_Session = platform::CreateHttpSession(kAgent, &error);
    if (!m_Session) {
        SetLastError("Failed in call to InternetOpen, Error: ",
                     error ? error : platform::kHttpErrorOutOfMemory);
        Close();
        return false;
    }
    // The host must be a name or an address, never a user, a port or a path in disguise.
    if (m_Port < 1 || m_Port > 65535 || std::memchr(m_Server.GetText(), 0, m_Server.GetLength()) ||
        !platform::IsUsableHttpHost(View(m_Server))) {
        error = platform::kHttpErrorBadUrl;
    } else {
        const bool credentials = m_UseCredentials != 0;
        error = m_Session->Connect(View(m_Server), u16(m_Port),
                                   credentials ? m_HttpUserName.GetText() : nullptr,
                                   credentials ? m_HttpPassword.GetText() : nullptr);
    }
    // After Close, m_Session is null, so CreateRequest refuses new requests until a later Open
    // succeeds.
    if (error) {
        SetLastError("Failed in call to InternetConnect, Error: ", error);
        Close();
        return false;
    }
    return true;
}

// m_Closing makes CreateRequest refuse requests made from completion callbacks during the loop.
// Item 0 is removed each time because RemoveRequest shifts the array down. The session is reset
// last so that RemoveRequest can still close the handles.
void CNetHttpClient::Close() {
    m_Closing = 1;
    while (m_Requests.m_Count != 0)
        RemoveRequest(m_Requests.m_Items[0]);
    m_Closing = 0;
    m_Session.reset();
}

// rangeStart is used only by GET requests; a value of 0 asks for the whole body.
CNetHttpResult* CNetHttpClient::Get(CClassicStringRef path, bool allowCache, bool allowRedirect,
                                    u32 rangeStart) {
    return CreateRequest(CNetHttpResult::s_KindGet, path, allowCache, nullptr, 0, allowRedirect,
                         rangeStart);
}

// A POST is never served from a cache and always follows redirects.
CNetHttpResult* CNetHttpClient::Post(CClassicStringRef path, const u8* data, u32 length) {
    return CreateRequest(CNetHttpResult::s_KindPost, path, false, data, length, true, 0);
}

// Returns null, with LastError set, when there is no session, while closing, or when the transport
// refuses. The reference taken here is the one RemoveRequest releases.
CNetHttpResult* CNetHttpClient::CreateRequest(u32 kind, CClassicStringRef path, bool allowCache,
                                              const u8* bodyData, u32 bodyLength,
                                              bool allowRedirect, u32 rangeStart) {
    if (!m_Session || m_Closing) {
        SetLastError("Failed in call to HttpOpenRequest, Error: ", platform::kHttpErrorClosed);
        return nullptr;
    }
    auto* request = new CNetHttpResult(m_Server, path, kind);
    request->AddRef();
    request->m_Client = this;
    request->m_Status = CNetHttpResult::s_StatusConnecting;

    platform::HttpRequestParams params;
    // Any kind other than POST or HEAD goes out with the GET verb.
    params.Verb = kind == CNetHttpResult::s_KindPost   ? platform::HttpVerb::Post
                  : kind == CNetHttpResult::s_KindHead ? platform::HttpVerb::Head
                                                       : platform::HttpVerb::Get;
    params.Path = std::string_view(path.m_Text, path.m_Length);
    params.NoCache = !allowCache;
    // Security follows the port alone: a request to any other port is plain, whatever the server
    // expects.
    params.Secure = m_Port == 443;
    params.RelaxHostName = params.Secure && m_RelaxedCertificates;
    params.AllowRedirect = allowRedirect;
    // A range given with a POST or HEAD is not sent.
    params.RangeStart = kind == CNetHttpResult::s_KindGet ? rangeStart : 0;
    if (kind == CNetHttpResult::s_KindPost && bodyData) {
        params.Body = bodyData;
        params.BodyLength = bodyLength;
    }
    const u32 error = m_Session->CreateRequest(params, request, &request->m_Handle);
    // The failed request never entered the list, so no completion callback runs for it before its
    // reference is dropped.
    if (error) {
        SetLastError("Failed in call to HttpOpenRequest, Error: ", error);
        request->m_Status = CNetHttpResult::s_StatusError;
        request->m_Client = nullptr;
        request->Release();
        return nullptr;
    }
    // m_Body holds a copy of the data sent until the status line arrives; ReadStatusLine frees it.
    if (bodyData)
        request->m_Body.Assign(
            CClassicStringRef(reinterpret_cast<const char*>(bodyData), bodyLength));
    request->m_AllowRedirect = allowRedirect;
    request->m_RangeStart = rangeStart;
    // The steady clock keeps the time limit valid while the scheduling core is recreated. The
    // limit is copied here, so changing m_RequestTimeLimitMs affects only later requests.
    request->m_CreatedMs = NetGetSteadyMs();
    request->m_TimeLimitMs = m_RequestTimeLimitMs;
    m_Requests.Add(request);
    return request;
}

// The receive areas are lent before Pump so the transport can place bytes directly after each
// body, and they are taken back before the pass ends so none stays lent between passes.
void CNetHttpClient::Update() {
    if (m_Session) {
        LendReceiveAreas();
        m_Session->Pump(&StoreEvent);
    }
    for (i64 i = 0; i < i64(m_Requests.m_Count); ++i) {
        CNetHttpResult* request = m_Requests.m_Items[i];
        // A request in error is not stepped again; it stays listed until EndLateRequests, Close or
        // RemoveRequest takes it out.
        if (!request->m_Signalled || request->m_Status == CNetHttpResult::s_StatusError)
            continue;
        request->m_Signalled = 0;
        if (Step(request)) {
            // The request that moves into this place is examined next.
            RemoveRequest(request);
            --i;
        }
    }
    EndLateRequests();
    for (u32 i = 0; i < m_Requests.m_Count; ++i)
        TakeBackReceiveArea(m_Requests.m_Items[i]);
    TrimRateMeter();
}

// A time limit of 0 means no limit. For example, a request created at 1000 ms with a 5000 ms limit
// is failed at the first pass at or after 6000 ms.
void CNetHttpClient::EndLateRequests() {
    const i64 now = NetGetSteadyMs();
    for (i64 i = 0; i < i64(m_Requests.m_Count); ++i) {
        CNetHttpResult* request = m_Requests.m_Items[i];
        // A clock set back before the creation is not lateness.
        const i64 spent = now - request->m_CreatedMs;
        if (request->m_TimeLimitMs == 0 || spent < i64(request->m_TimeLimitMs))
            continue;
        // The request that moves into this place is examined next.
        FailRequest(request, platform::kHttpErrorTimeout);
        --i;
    }
}

// The lent area is the body's spare capacity after its text. For example, with capacity 4096 and
// length 1000, the area is 3096 bytes starting at offset 1000.
void CNetHttpClient::LendReceiveAreas() {
    for (u32 i = 0; i < m_Requests.m_Count; ++i) {
        CNetHttpResult* request = m_Requests.m_Items[i];
        CClassicString& body = request->m_Body;
        const u32 room = body.GetCapacity() - body.GetLength();
        if (request->m_Status == CNetHttpResult::s_StatusDownloading && request->m_Handle && room)
            m_Session->SetReceiveArea(
                request->m_Handle, reinterpret_cast<u8*>(body.GetText()) + body.GetLength(), room);
    }
}

// A null, zero-sized area tells the transport to stop writing into this body.
void CNetHttpClient::TakeBackReceiveArea(CNetHttpResult* request) {
    if (!m_Session || !request->m_Handle)
        return;
    m_Session->SetReceiveArea(request->m_Handle, nullptr, 0);
    // Bytes that landed but were not read lay over the body's terminator.
    CClassicString& body = request->m_Body;
    if (body.GetCapacity() != 0)
        body.GetText()[body.GetLength()] = 0;
}

// Returns true when the request is finished, done or failed, and must be removed; false keeps it
// listed until its next event.
bool CNetHttpClient::Step(CNetHttpResult* request) {
    // A certificate the transport refused: with the switch on, the request goes out once more
    // without verification, in this same pass.
    if (IsCertificateError(request->m_HttpError) && m_RelaxedCertificates &&
        !request->m_CertificateRetried) {
        request->m_CertificateRetried = 1;
        if (const u32 error = m_Session->RelaxCertificates(request->m_Handle))
            SetLastError("Failed in call to InternetQueryOption, Error: ", error);
        request->m_Status = CNetHttpResult::s_StatusConnecting;
        request->m_HttpError = 0;
    }
    // An error that arrives with the handle-created event is not treated as a failure.
    if (request->m_HttpError != 0 && request->m_HttpStatus != platform::kHttpEventHandleCreated) {
        Fail(request, "Failed in async operation, Error: ", request->m_HttpError);
        return true;
    }
    switch (request->m_Status) {
        case CNetHttpResult::s_StatusConnecting:
            request->m_Status = CNetHttpResult::s_StatusRequest;
            if (request->m_Kind > CNetHttpResult::s_KindHead)
                return false; // no verb to send: the request waits
            // After a successful send, the next signalled event reaches ReadStatusLine.
            if (const u32 error = m_Session->Send(request->m_Handle)) {
                Fail(request, "Failed in call to HttpSendRequest, Error: ", error);
                return true;
            }
            return false;
        case CNetHttpResult::s_StatusRequest:
            return ReadStatusLine(request);
        case CNetHttpResult::s_StatusDownloading:
            return ReadBody(request);
        default:
            return false;
    }
}

// The status moves to Downloading up front, and every failure path below overwrites it with Error.
bool CNetHttpClient::ReadStatusLine(CNetHttpResult* request) {
    request->m_Status = CNetHttpResult::s_StatusDownloading;
    std::string_view block;
    const char* const statusQuery =
        "Failed in call to HttpQueryInfo for HTTP query status code, Error: ";
    if (const u32 error = m_Session->GetHeaders(request->m_Handle, &block)) {
        Fail(request, statusQuery, error);
        return true;
    }
    const u32 code = HttpHeaderStatusCode(block);
    request->m_StatusCode = code;
    // A status line without a code is no answer: it must not read as code 0, "no error".
    if (code == 0) {
        Fail(request, statusQuery, platform::kHttpErrorInvalidAnswer);
        return true;
    }
    // A forbidden redirect is never followed: its answer comes back instead.
    if (!request->m_AllowRedirect && code >= 300 && code < 400 &&
        HttpHeaderField(block, "Location")) {
        // The text is set directly, so LastError carries no number for this case.
        m_LastError.Assign("Redirect not allowed.");
        EndInError(request, platform::kHttpErrorRedirect);
        return true;
    }
    // Only 100, 200, and 206 are accepted, and 206 only when a range was asked for. For example, a
    // GET with rangeStart 0 that is answered with 206 fails with "Request unknown Error: 206".
    if (!(code == 100 || code == 200 || (code == 206 && request->m_RangeStart != 0))) {
        // 401 and 407 are both reported with the proxy text.
        const bool proxy = code == 401 || code == 407;
        Fail(request, proxy ? "Proxy Error: " : "Request unknown Error: ", code);
        return true;
    }

    const bool isHead = request->m_Kind == CNetHttpResult::s_KindHead;
    request->m_ExpectedSize = 0;
    if (const std::optional<u64> length = HttpHeaderContentLength(block)) {
        // A HEAD answer names the size of a body it does not carry.
        if (!isHead && *length > m_BodyLimit) {
            Fail(request, kReadFailed, platform::kHttpErrorOutOfMemory);
            return true;
        }
        // The size is clamped to 32 bits; for example, a HEAD answer announcing 5 GB stores
        // 0xFFFFFFFF.
        request->m_ExpectedSize = u32(std::min<u64>(*length, 0xFFFFFFFF));
    }
    // The field is emptied first, so an answer without the header leaves it empty rather than
    // keeping an older value.
    request->m_ContentType.Assign(CClassicStringRef());
    HttpHeaderContentType(block, request->m_ContentType);

    // m_UserData, when set, points at the PackedDateTime that receives Last-Modified. A missing
    // header fails the request even when no date was asked for. A HEAD request finishes here
    // without reading a body.
    if (isHead) {
        auto* date = static_cast<PackedDateTime*>(request->m_UserData);
        PackedDateTime value = date ? *date : PackedDateTime{};
        if (!HttpHeaderLastModified(block, value)) {
            const char* const dateQuery = "Failed in call to HttpQueryInfo, Error: ";
            Fail(request, dateQuery, platform::kHttpErrorHeaderNotFound);
            return true;
        }
        if (date)
            *date = value;
        request->m_Status = CNetHttpResult::s_StatusDone;
        return true;
    }
    // The POST data is gone from here on.
    request->m_Body.FreeText();
    // -1 marks that no read has happened yet.
    request->m_LastRead = -1;
    // Whatever body is already available is read in this same pass.
    return ReadBody(request);
}

// Ensures room for one more read slot after the text. For example, an unknown-size body at
// capacity 8192 grows to 16384, while an announced 200 MB is trusted only up to
// s_MaxPreallocation.
bool CNetHttpClient::MakeRoom(CNetHttpResult* request) {
    CClassicString& body = request->m_Body;
    const u32 length = body.GetLength();
    const u64 needed = u64(length) + (request->m_BodyStream ? s_StreamSlot : s_ReadSlot);
    if (needed <= body.GetCapacity())
        return true;
    // The string's length is 32 bits, so a need beyond that fails the read.
    if (needed > 0xFFFFFFFF)
        return false;
    u64 capacity = 0;
    if (request->m_BodyStream) {
        // One slot, used again for every read.
        capacity = needed;
    } else if (length == 0 && request->m_ExpectedSize > 0) {
        // Once, from the announced size, never more than 64 MB of trust in it.
        capacity = u64(std::min(request->m_ExpectedSize, s_MaxPreallocation)) + s_ReadSlot;
    } else {
        // Geometric growth: an answer of unknown size costs linear copying.
        capacity = u64(body.GetCapacity()) * 2;
    }
    // Capacity never goes beyond the body limit plus one slot, and never below what this read
    // needs.
    capacity = std::min(capacity, u64(m_BodyLimit) + s_ReadSlot);
    capacity = std::min<u64>(std::max(capacity, needed), 0xFFFFFFFF);
    // The block may move: the transport must not land bytes in the old one.
    TakeBackReceiveArea(request);
    if (body.TryReserve(u32(capacity), true))
        return true;
    // When the larger block cannot be had, exactly the needed size is tried before giving up.
    return capacity > needed && body.TryReserve(u32(needed), true);
}

// Loops until the transport reports that data is pending, until the body ends, or until a failure.
// It returns true when the request is finished.
bool CNetHttpClient::ReadBody(CNetHttpResult* request) {
    for (;;) {
        if (!MakeRoom(request)) {
            Fail(request, kReadFailed, platform::kHttpErrorOutOfMemory);
            return true;
        }
        CClassicString& body = request->m_Body;
        CClassicBuffer* const stream = request->m_BodyStream;
        const u32 length = body.GetLength();
        const u32 slot = stream ? s_StreamSlot : s_ReadSlot;
        u8* const into = reinterpret_cast<u8*>(body.GetText()) + length;
        u32 got = 0;
        u32 error = 0;
        const platform::HttpReadResult result =
            m_Session->Read(request->m_Handle, into, slot, &got, &error);
        switch (result) {
            case platform::HttpReadResult::Data:
                // A count the transport reports beyond the slot is capped, so the length never
                // passes the reserved room.
                got = std::min(got, slot);
                request->m_LastRead = i32(got);
                if (got == 0) { // a read of nothing is the end
                    request->m_Status = CNetHttpResult::s_StatusDone;
                    return true;
                }
                if (u64(request->GetReceived()) + got > m_BodyLimit) {
                    Fail(request, kReadFailed, platform::kHttpErrorOutOfMemory);
                    return true;
                }
                // Without a stream, the bytes already sit after the text, so only the length
                // grows. With a stream, they are copied out and the same slot is used again.
                if (!stream) {
                    body.SetLength(length + got);
                } else if (stream->Write(into, got) == got) {
                    request->m_Received += got;
                } else {
                    Fail(request, kReadFailed, s_ErrorWriteFault);
                    return true;
                }
                m_RateMeter.AddSample(got);
                break;
            case platform::HttpReadResult::End:
                request->m_LastRead = 0;
                request->m_Status = CNetHttpResult::s_StatusDone;
                return true;
            // The request waits for its next signalled event.
            case platform::HttpReadResult::Pending:
                return false;
            case platform::HttpReadResult::Error:
                Fail(request, kReadFailed, error);
                return true;
        }
    }
}

// Sends a GET's body to a stream instead. This is refused for another client's request, a non-GET,
// a request that already streams, or one that has finished.
bool CNetHttpClient::StreamBody(CNetHttpResult* request, CClassicBuffer* stream) {
    if (!request || !stream || request->m_BodyStream || request->m_Client != this ||
        request->m_Kind != CNetHttpResult::s_KindGet ||
        request->m_Status > CNetHttpResult::s_StatusDownloading)
        return false;
    // Before the answer, the body may hold what a request sends; it is not the answer's.
    if (request->m_Status != CNetHttpResult::s_StatusDownloading) {
        request->m_BodyStream = stream;
        return true;
    }
    CClassicString& body = request->m_Body;
    const u32 length = body.GetLength();
    // When the write fails, nothing is changed: the body stays and no stream is set.
    if (length != 0 && stream->Write(body.GetText(), length) != length)
        return false;
    // The bytes already received count toward the body limit and GetReceived.
    request->m_Received = length;
    request->m_BodyStream = stream;
    // The room made from the announced size goes: a slot takes its place at the next read.
    body.FreeText();
    return true;
}

// Runs Update, then alternates a wait step with Update until no request is left, the session is
// gone, or ms have passed. The unsigned subtraction still measures correctly across a wrap of the
// clock.
void CNetHttpClient::WaitForRequests(u32 ms) {
    const u32 start = NetGetTimeMs();
    Update();
    while (m_Requests.m_Count != 0 && m_Session && NetGetTimeMs() - start <= ms) {
        m_Session->Wait(s_WaitStepMs);
        Update();
    }
}

// A request from another client, or one that is not listed, is ignored. The handle is closed
// before the callback, so the callback sees m_Client null and m_Handle 0. Release comes last,
// after the callback has run.
void CNetHttpClient::RemoveRequest(CNetHttpResult* request) {
    if (!request || request->m_Client != this)
        return;
    CNetHttpResult** const begin = m_Requests.m_Items;
    CNetHttpResult** const end = begin + m_Requests.m_Count;
    CNetHttpResult** const at = std::find(begin, end, request);
    if (at == end)
        return;
    if (request->m_Handle && m_Session) {
        TakeBackReceiveArea(request);
        m_Session->Close(request->m_Handle);
    }
    request->m_Handle = 0;
    request->m_Client = nullptr;
    // The shift keeps the order, so the callers' loops that step i back find the next request at
    // the same index.
    std::copy(at + 1, end, at);
    --m_Requests.m_Count;
    if (request->m_CompletionObject && request->m_CompletionMethod)
        request->m_CompletionMethod(request->m_CompletionObject, request);
    request->Release();
}

// Samples older than the window are dropped. While the clock is still below the window, now -
// s_RateWindowMs would wrap to a huge value, so the trim is skipped.
void CNetHttpClient::TrimRateMeter() {
    const u32 now = NetGetTimeMs();
    if (now >= s_RateWindowMs)
        m_RateMeter.DropOlderThan(now - s_RateWindowMs);
}

// The completion callback therefore sees the Error status and a body holding the error text.
void CNetHttpClient::FailRequest(CNetHttpResult* request, u32 error) {
    if (!request || request->m_Client != this)
        return;
    Fail(request, "Failed in async operation, Error: ", error);
    RemoveRequest(request);
}

u32 CNetHttpClient::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId == s_ConnectedMemberId)
            return MwAnswerValue(out, u32(m_Session != nullptr));
        return MwNotOwnMember;
    });
}

// The number is printed as signed, so a code of 0xFFFFFFFF appears as -1.
void CNetHttpClient::SetLastError(const char* text, u32 number) {
    m_LastError.Assign(text);
    m_LastError.AppendInt(i32(number));
}

// HttpError 0 would read as "no error" in Step, so an error request is never left carrying 0.
void CNetHttpClient::Fail(CNetHttpResult* request, const char* text, u32 number) {
    if (number == 0)
        number = platform::kHttpErrorInternal;
    SetLastError(text, number);
    EndInError(request, number);
}

// The receive area is taken back first, because Assign may move the body's block. The body then
// holds the error text that the reader of a failed request sees.
void CNetHttpClient::EndInError(CNetHttpResult* request, u32 number) {
    TakeBackReceiveArea(request);
    request->m_Status = CNetHttpResult::s_StatusError;
    request->m_HttpError = number;
    request->m_Body.Assign(m_LastError);
}
