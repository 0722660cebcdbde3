/*
 * Drives the game's exchanges with its master server over one owned HTTP client: each exchange is
 * a GET to "<prefix>/<page>.php?keys" or a POST, and its completion handler reads the answer's
 * tokens into the reflected fields (ReturnedError, IsConnected, RefreshPeriod, Hosts, the transfer
 * list) before calling the owner's hook. Connect sends ident. An accepted ident installs the
 * periodic command that sends live at the refresh period, may send the hardware reports, and
 * starts the crash-log chain, where each log goes up through putgamelog after the previous one's
 * answer. Pending flags keep at most one live, publi, subscribe and game log out at a time.
 * Closing the client ends every pending request as Dropped, which the handlers take as a request
 * never made, and m_Destroying makes them skip their work while the destructor closes it.
 */
#include "net/master/NetMasterServer.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicHash.h"
#include "core/base/ClassicLog.h"
#include "core/base/ClassicTokenizer.h"
#include "core/nod/MwCmd.h"
#include "core/nod/MwCmdBufferCore.h"
#include "core/nod/MwVirtualMember.h"
#include "net/engine/NetTime.h"
#include "net/http/HtmlToText.h"
#include "net/http/NetHttpClient.h"
#include "net/http/NetHttpResult.h"
#include "system/config/GpuInfo.h"
#include "system/config/GpuPerf.h"
#include "system/config/HostInfo.h"
#include "system/config/SystemConfig.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFids.h"
#include "system/file/ClassicBufferFile.h"
#include "system/file/FileSystem.h"

#include <cstring>

namespace {

// Ident answers are split at ';' only, so a token may hold blanks; the other answers also split at
// blanks and line ends.
constexpr const char* kIdentSeparators = ";";
constexpr const char* kSeparators = "; \t\r\n";
constexpr const char* kBlanks = " \t\r\n";
// A crash log's file name starts with this prefix, and the kCrashAddressLength characters after it
// must be hexadecimal digits: they become the crash address sent to putgamelog.
constexpr std::string_view kCrashPrefix = "LogCrash_";
constexpr u32 kCrashAddressLength = 8;
// FindExeChecksum looks for its word in at most this many leading bytes of a log, and reads at
// most kChecksumDigits characters after it.
constexpr u32 kChecksumScan = 1024;
constexpr u32 kChecksumDigits = 10;

// Texts of the ident codes, indexed by the code in ReturnedError; a null entry is a code with no
// text of its own.
constexpr const char16_t* kIdentErrors[] = {
    u"no error",
    nullptr,
    u"wrong login",
    u"bad password",
    u"already connected (from a different ip)\nPlease try again in one minute.",
    u"already connected\nPlease try again in one minute.",
    u"internal server error",
    u"bad group password",
    u"could not init internet",
    u"incorrect server answer",
};
// Texts of the subscribe codes, indexed the same way.
constexpr const char16_t* kSubscribeErrors[] = {
    u"no error",
    nullptr,
    nullptr,
    u"login already in use",
    u"you're already registred",
    u"wrong login",
    u"bad password",
    u"internal server error",
    u"you're not registered",
    u"no mail in the account",
    u"could not init internet",
    u"incorrect server answer",
};
// Texts of a transfer's Err, at the same indices as CNetMasterServerFileTransfer's result
// constants; index 2 has no text.
constexpr const char16_t* kTransferErrors[] = {
    u"no error",
    u"the person is already your buddy",
    nullptr,
    u"the file does not exist",
    u"internal server error",
    u"incorrect server answer",
    u"http error",
    u"could not save the file",
};

template <size_t N>
const char16_t* TextOf(const char16_t* const (&table)[N], u32 code) {
    // A code past the table's end gives null, as a null entry does: e.g. ident code 50
    // (kIdentErrors has 10 entries), whose text comes from the answer instead, into m_Error50Text.
    return code < N ? table[code] : nullptr;
}

// How a request ended, for its handler.
enum class EEnd {
    Answered, // Done: the body is the answer
    Failed,   // Error: HttpError says why
    Dropped,  // removed or cancelled before it ended: as if it had never been made
};

// Done reads as an answer and Error as a failure; any other status (Cancelled, or one still
// connecting, sending or downloading when Close or RemoveRequest took it out) is a drop.
EEnd EndOf(const CNetHttpResult* request) {
    if (request->m_Status == CNetHttpResult::s_StatusDone)
        return EEnd::Answered;
    if (request->m_Status == CNetHttpResult::s_StatusError)
        return EEnd::Failed;
    return EEnd::Dropped;
}

// The body stripped of its tags, blanks collapsed.
CClassicString AnswerText(CNetHttpResult* request) {
    // The text is a copy: the request's body keeps the raw answer, which OnIdentAnswer passes on
    // to ConnectFinished.
    CClassicString text(request->m_Body);
    HtmlToText(text, true);
    return text;
}

void KeepSafe(CClassicString& text) {
    text.KeepSafeChars(true, 0);
}

void Trim(CClassicString& text) {
    text.TrimLeft(kBlanks);
    text.TrimRight(kBlanks);
}

// country and bigcity: encoded, trimmed, lower-cased, each word capitalised, trimmed again.
CClassicString PlaceKey(const CClassicWideString& text) {
    CClassicString out;
    text.UrlEncodeUtf8(out);
    Trim(out);
    out.ToLower();
    out.CapitalizeWords();
    Trim(out);
    return out;
}

// "0x%X" padded on the left with '0' to 4 characters.
void AppendDeviceId(CClassicString& out, u32 value) {
    CClassicString hex;
    hex.Format("0x%X", value);
    for (u32 n = hex.GetLength(); n < 4; ++n)
        out.Append("0");
    out.Append(hex);
}

} // namespace

// The tokens of an answer, runs of separators collapsed. Once the text has run out every later
// read fails (the tokenizer itself would start over).
struct NetMasterTokens {
    // The text is held by reference and must outlive the tokens; each caller builds both in the
    // same scope.
    NetMasterTokens(const CClassicString& text, const char* separators)
        : Text(text), Tokenizer(separators, true) {}

    bool Next() {
        if (Ended || !Text.NextToken(Tokenizer)) {
            Ended = true;
            return false;
        }
        return true;
    }
    // The next token as a number (decimal, or hexadecimal).
    bool NextNumber(i32& value, bool hex = false) {
        value = 0;
        return Next() && Tokenizer.m_Token.ParseInteger(value, hex);
    }
    const CClassicString& Token() const { return Tokenizer.m_Token; }
    // The token without the blanks a page's markup leaves around it: ident tokens are split at
    // ';' only, so the last one of a page ends in the blank of its closing tag.
    CClassicString Word() const {
        CClassicString word(Tokenizer.m_Token);
        Trim(word);
        return word;
    }
    // The n bytes that follow the last token's separators, when they lie inside the text; the
    // reading then goes on after them and one separator.
    bool TakeBytes(u32 n, CClassicStringRef& out) {
        const u32 start = Tokenizer.m_Position;
        const u32 length = Text.GetLength();
        // Checked in this order so that start + n cannot overflow. With a text of 20 bytes and the
        // position at 10, n = 5 gives bytes 10 to 14 and moves the position to 16, past one
        // separator; n = 10 ends at the text's end and leaves the position there; n = 11 fails. A
        // failure leaves the position and Ended as they were.
        if (Ended || start > length || n > length - start)
            return false;
        out = CClassicStringRef(Text.GetText() + start, n);
        Tokenizer.m_Position = start + n < length ? start + n + 1 : length;
        return true;
    }

    const CClassicString& Text;
    CClassicTokenizer Tokenizer;
    bool Ended = false;
};

#define CNETMASTERSERVER_MEMBERS(X)                                                                \
    X(String, 0x12014000, "ServerAddr", MW_FIELD(m_ServerAddr), "ServerAddr", 0x03, 0x380)         \
    X(Natural, 0x12014001, "ServerPort", MW_FIELD(m_ServerPort), "ServerPort", 0x03, 0x380)        \
    X(String, 0x12014002, "ServerPrefix", MW_FIELD(m_ServerPrefix), "ServerPrefix", 0x03, 0x380)   \
    X(String, 0x12014003, "ProxyLogin", MW_FIELD(m_ProxyLogin), "ProxyLogin", 0x03, 0x380)         \
    X(String, 0x12014004, "ProxyPass", MW_FIELD(m_ProxyPass), "ProxyPass", 0x03, 0x380)            \
    X(Bool, 0x12014005, "UseProxy", MW_FIELD(m_UseProxy), "UseProxy", 0x03, 0x380)                 \
    X(String, 0x12014006, "GameVersion", MW_VIRTUAL("m_GameVersion"), "GameVersion", 0x33, 0x380)  \
    X(String, 0x12014007, "Login", MW_FIELD(m_Login), "Login", 0x03, 0x380)                        \
    X(String, 0x12014008, "Pass", MW_FIELD(m_Pass), "Pass", 0x03, 0x380)                           \
    X(Natural, 0x12014009, nullptr, MW_VIRTUAL(""), nullptr, 0x00, 0x380)                          \
    X(String, 0x1201400a, "GroupName", MW_FIELD(m_PrivateGroupName), "GroupName", 0x03, 0x380)     \
    X(String, 0x1201400b, "GroupPass", MW_FIELD(m_PrivateGroupPass), "GroupPass", 0x03, 0x380)     \
    X(Action, 0x1201400c, "Connect", MW_VIRTUAL(""), "Connect", 0x02, 0x380,                       \
      MwThunk<&CNetMasterServer::Connect>::Call)                                                   \
    X(Action, 0x1201400d, "Subscribe", MW_VIRTUAL(""), "Subscribe", 0x02, 0x380,                   \
      MwThunk<&CNetMasterServer::SubscribeNewAccount>::Call)                                       \
    X(Action, 0x1201400e, "UpdateProfile", MW_VIRTUAL(""), "UpdateProfile", 0x02, 0x380,           \
      MwThunk<&CNetMasterServer::UpdateProfile>::Call)                                             \
    X(Buffer, 0x1201400f, "FilesToSubmit", MW_FIELD(m_FilesToSubmit), "Files Submit", 0x03, 0x380, \
      MwType_Natural, 0x1, "File")                                                                 \
    X(Buffer, 0x12014010, "FilesToConfirm", MW_FIELD(m_FilesToConfirm), "Files Confirm", 0x03,     \
      0x380, MwType_Natural, 0x1, "File")                                                          \
    X(StringInt, 0x12014011, "SubscribeCountry", MW_FIELD(m_SubscribeCountry), "SubscribeCountry", \
      0x03, 0x380)                                                                                 \
    X(StringInt, 0x12014012, "SubscribeBigCity", MW_FIELD(m_SubscribeBigCity), "SubscribeBigCity", \
      0x03, 0x380)                                                                                 \
    X(StringInt, 0x12014013, "SubscribeGroup", MW_FIELD(m_SubscribeGroup), "SubscribeGroup", 0x03, \
      0x380)                                                                                       \
    X(Natural, 0x12014014, "SubscribeLevel", MW_FIELD(m_SubscribeLevel), "SubscribeLevel", 0x03,   \
      0x380)                                                                                       \
    X(StringInt, 0x12014015, "SubscribeMagicWord", MW_FIELD(m_SubscribeMagicWord),                 \
      "SubscribeMagicWord", 0x03, 0x380)                                                           \
    X(Natural, 0x12014016, "SubscribeAge", MW_FIELD(m_SubscribeAge), "SubscribeAge", 0x03, 0x380)  \
    X(Bool, 0x12014017, "IsTryingToConnect", MW_FIELD(m_IsTryingToConnect), "IsTryingToConnect",   \
      0x01, 0x380)                                                                                 \
    X(Bool, 0x12014018, "IsConnected", MW_FIELD(m_IsConnected), "IsConnected", 0x01, 0x380)        \
    X(Natural, 0x12014019, "ReturnedError", MW_FIELD(m_ReturnedError), "ReturnedError", 0x01,      \
      0x380)                                                                                       \
    X(String, 0x1201401a, "ReturnedIP", MW_FIELD(m_ReturnedIP), "ReturnedIP", 0x01, 0x380)         \
    X(Natural, 0x1201401b, "RefreshPeriod", MW_FIELD(m_RefreshPeriod), "RefreshPeriod", 0x01,      \
      0x380)                                                                                       \
    X(Buffer, 0x1201401c, "Hosts", MW_FIELD(m_Hosts), "Hosts", 0x01, 0x3F82, MwType_Class, 0x1,    \
      "host", &CNetMasterHost::s_ClassInfo)                                                        \
    X(Action, 0x1201401d, "SendAlive", MW_VIRTUAL(""), "SendAlive", 0x02, 0x380,                   \
      MwThunk<&CNetMasterServer::SendAliveNow>::Call)                                              \
    X(Action, 0x1201401e, "Refresh", MW_VIRTUAL(""), "Refresh", 0x02, 0x380,                       \
      MwThunk<&CNetMasterServer::Refresh>::Call)                                                   \
    X(Class, 0x1201401f, "HttpClient", MW_FIELD(m_HttpClient), "HttpClient", 0x01, 0x3FA0,         \
      &CNetHttpClient::s_ClassInfo, 0)                                                             \
    X(Buffer, 0x12014020, "MasterServers", MW_FIELD(m_MasterServers), "MasterServers", 0x01,       \
      0x3F82, MwType_Class, 0x1, "MasterServer", &CNetMasterServerInfo::s_ClassInfo)               \
    X(Buffer, 0x12014021, "FileTransfers", MW_FIELD(m_FileTransfers), "FileTransfers", 0x01,       \
      0x3F82, MwType_Class, 0x1, "FileTransfer", &CNetMasterServerFileTransfer::s_ClassInfo)       \
    X(Buffer, 0x12014022, "SearchResults", MW_FIELD(m_SearchResults), "SearchResults", 0x01,       \
      0x3F82, MwType_Class, 0x1, "SearchResult", &CNetMasterServerSearchResult::s_ClassInfo)

MW_DEFINE_CLASS(CNetMasterServer, nullptr, CNETMASTERSERVER_MEMBERS, MW_NO_CHUNKS);

// The client's reference is this object's and is released last in the destructor. The limits are
// set before any request exists, since the client gives the time limit only to requests created
// after it is set, so every request made here gets it.
CNetMasterServer::CNetMasterServer() : m_HttpClient(new CNetHttpClient) {
    m_HttpClient->AddRef();
    m_HttpClient->SetBodyLimit(s_AnswerLimit);
    m_HttpClient->SetRequestTimeLimit(s_PageTimeLimitMs);
}

CNetMasterServer::~CNetMasterServer() {
    // Set before Close, because Close fires each pending request's handler: with the flag set they
    // still release what they own (a game log buffer, a transfer) but change no state and call no
    // owner hook.
    m_Destroying = 1;
    m_HttpClient->Close();
    if (m_PeriodicCmd) {
        m_PeriodicCmd->Uninstall();
        m_PeriodicCmd->Release();
    }
    ReleaseHosts();
    m_Hosts.FreeItems();
    // The three lists hold nods of different classes; each item's reference is released through
    // its CMwNod base, then the storage is freed.
    for (CFastBuffer<CMwNod*>* list : {reinterpret_cast<CFastBuffer<CMwNod*>*>(&m_MasterServers),
                                       reinterpret_cast<CFastBuffer<CMwNod*>*>(&m_FileTransfers),
                                       reinterpret_cast<CFastBuffer<CMwNod*>*>(&m_SearchResults)}) {
        for (u32 i = 0; i < list->m_Count; ++i)
            list->m_Items[i]->Release();
        list->FreeItems();
    }
    SetLocalHost(nullptr);
    // Released only after every list is emptied; the client was closed at the top, so it has no
    // request left whose handler could run.
    m_HttpClient->Release();
    m_FilesToSubmit.FreeItems();
    m_FilesToConfirm.FreeItems();
    m_CrashLogs.FreeItems();
}

void CNetMasterServer::SetLocalHost(CNetMasterHost* host) {
    // The new host's reference is taken before the old one is released, so passing the host
    // already set cannot free it in between.
    if (host)
        host->AddRef();
    if (m_LocalHost)
        m_LocalHost->Release();
    m_LocalHost = host;
}

const char16_t* CNetMasterServer::GetIdentErrorText(u32 code) {
    return TextOf(kIdentErrors, code);
}

const char16_t* CNetMasterServer::GetSubscribeErrorText(u32 code) {
    return TextOf(kSubscribeErrors, code);
}

const char16_t* CNetMasterServer::GetTransferErrorText(u32 code) {
    return TextOf(kTransferErrors, code);
}

u32 CNetMasterServer::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Only GameVersion is answered here, with out pointing at the member string itself; every
        // other member is left to the default handling by MwNotOwnMember.
        if (member.MemberId != s_GameVersionMemberId)
            return MwNotOwnMember;
        out->Value = &m_GameVersion;
        return MwParam_Ok;
    });
}

u32 CNetMasterServer::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != s_GameVersionMemberId)
            return MwNotOwnMember;
        // A null value is refused as not found; otherwise GameVersion takes a copy of the given
        // string.
        if (!value)
            return MwParam_NotFound;
        m_GameVersion.Assign(*static_cast<const CClassicString*>(value));
        return MwParam_Ok;
    });
}

template <void (CNetMasterServer::*Handler)(CNetHttpResult*)>
CNetHttpResult* CNetMasterServer::RequestPage(const char* page, CClassicStringRef keys) {
    // Builds "<prefix>/<page>.php?<keys>": prefix "srv", page "live" and keys "a=1" give
    // "srv/live.php?a=1". It is sent as an uncached GET that may follow redirects, from byte 0,
    // and the handler gets this object. The pointer returned holds no reference: it is valid only
    // until the request ends, and null when the client made none.
    CClassicString url;
    url.Format("%s/%s.php?", m_ServerPrefix.GetText(), page);
    url.Append(keys);
    CNetHttpResult* request = m_HttpClient->Get(url, false, true, 0);
    if (request)
        request->SetCompletionCallback<Handler>(this);
    return request;
}

void CNetMasterServer::ReopenClient() {
    // Closing runs the handlers of the pending requests, which end as requests never made.
    m_HttpClient->Close();
    // Credentials go in before Open, the call that uses them. A port of 0xFFFFFFFF becomes -1
    // here, which Open reads as 80.
    m_HttpClient->SetCredentials(m_UseProxy, m_ProxyLogin, m_ProxyPass);
    m_HttpClient->Open(m_ServerAddr, i32(m_ServerPort));
}

void CNetMasterServer::InstallPeriodicCommand() {
    // Installed once for the object's life, and only when the scheduling core and its buffer
    // exist; without it no live is sent on a timer. The command's reference is released in the
    // destructor.
    if (m_PeriodicCmd)
        return;
    const CMwCmdBufferCore* core = CMwCmdBufferCore::GetSingleton();
    if (!core || !core->GetBuffer(s_PeriodicBuffer))
        return;
    m_PeriodicCmd = MwMakeFastCall<&CNetMasterServer::RunPeriodic>(this);
    m_PeriodicCmd->AddRef();
    m_PeriodicCmd->SetBuffer(s_PeriodicBuffer);
    m_PeriodicCmd->Install();
}

void CNetMasterServer::RunPeriodic() {
    if (!m_IsConnected || !m_LocalHost || m_LivePending)
        return;
    // The time passed since the last live request, which stays right when the clock turns.
    const u32 now = NetGetTimeMs();
    // m_NextLiveTime was set to the send time plus the pause, so this recovers the send time
    // modulo 2^32. E.g. sent at 0xFFFFF000 with a pause of 30000: next is 25904, and at now = 4096
    // now - sent is 8192, still under the pause.
    const u32 sent = m_NextLiveTime - m_LivePause;
    if (now - sent >= m_LivePause)
        SendAlive(now);
}

void CNetMasterServer::SendAliveNow() {
    SendAlive(NetGetTimeMs());
}

// ---- ident ----

void CNetMasterServer::Connect() {
    // The client is closed before the flags are set: a pending ident ends first, as one never
    // made, and the new answer is the one read.
    m_HttpClient->Close();
    // While the answer is out, lives and publis are not sent (both need IsConnected), and the
    // ident number of an earlier answer is not kept.
    m_IsConnected = 0;
    m_IsTryingToConnect = 1;
    m_IdentNumber = 0;
    // Login and password are filtered by KeepSafeChars before they go into the URL and before the
    // local host takes the login.
    KeepSafe(m_Login);
    KeepSafe(m_Pass);
    ReopenClient();
    if (m_LocalHost)
        m_LocalHost->SetLogin(m_Login);

    CClassicString nick;
    m_Nickname.UrlEncodeUtf8(nick);
    const CSystemEngine* engine = GetSystemEngine();
    const char* language = engine ? const_cast<CSystemEngine*>(engine)->GetLanguageCode() : "xx";
    CClassicString keys;
    keys.Format("login=%s&password=%s&nick=%s&lang=%s&ver=%s", m_Login.GetText(), m_Pass.GetText(),
                nick.GetText(), language, g_SystemVersionText.GetText());
    // The group keys go only with a group name of 3 characters or more.
    if (m_PrivateGroupName.GetLength() > 2) {
        KeepSafe(m_PrivateGroupName);
        KeepSafe(m_PrivateGroupPass);
        keys.AppendFormat("&data4=%s&data5=%s", m_PrivateGroupName.GetText(),
                          m_PrivateGroupPass.GetText());
    }
    // A request the client could not make ends the attempt at once, as a dropped one would:
    // IdentNotMade and ConnectFinished with an empty answer.
    if (!RequestPage<&CNetMasterServer::OnIdentAnswer>("ident", keys)) {
        m_IsTryingToConnect = 0;
        m_ReturnedError = s_ErrorIdentNotMade;
        ConnectFinished(CClassicStringRef());
    }
}

void CNetMasterServer::OnIdentAnswer(CNetHttpResult* request) {
    // An answer that comes when no ident is awaited is ignored, as is every answer during
    // destruction.
    if (m_Destroying || !m_IsTryingToConnect)
        return;
    const EEnd end = EndOf(request);
    if (end == EEnd::Dropped) {
        m_IsTryingToConnect = 0;
        m_ReturnedError = s_ErrorIdentNotMade;
        ConnectFinished(CClassicStringRef());
        return;
    }
    // Cleared for a failure and an answer alike; a drop leaves the message of the earlier ident.
    m_IdentMessage.SetLength(0);
    if (end == EEnd::Failed) {
        // HttpError of a failed request is never 0, so a failure never reads as the accepted code
        // 0.
        m_ReturnedError = request->m_HttpError;
    } else {
        CClassicLogLineBudget budget(g_ClassicLog, "[Net] ident answer", s_AnswerLogLines);
        const CClassicString text = AnswerText(request);
        NetMasterTokens tokens(text, kIdentSeparators);
        i32 code = 0;
        // A first token that is missing or not a number gives BadAnswer; otherwise the code itself
        // becomes ReturnedError, 0 meaning accepted.
        if (!tokens.NextNumber(code)) {
            m_ReturnedError = s_ErrorBadAnswer;
        } else {
            m_ReturnedError = u32(code);
            if (code == 0) {
                ReadAcceptedIdent(tokens);
            } else if (code == 50) {
                ReadError50(tokens);
            } else if (code == 51 && tokens.Next()) {
                const CClassicString prefix = tokens.Word();
                if (prefix.CompareNoCase(m_ServerPrefix) == 0)
                    m_ReturnedError = s_ErrorRequestNotMade;
                else
                    m_ServerPrefix.Assign(prefix);
            }
        }
    }
    m_IsTryingToConnect = 0;
    // ConnectFinished gets the raw body: the answer page, or after a failure the client's error
    // text.
    ConnectFinished(request->m_Body);
}

void CNetMasterServer::ReadAcceptedIdent(NetMasterTokens& tokens) {
    // Token 1, the code, is already read. A failed read ends every read after it, so a short
    // answer leaves the remaining fields unchanged or at their defaults.
    m_IsConnected = 1;
    i32 value = 0;
    // 2: the refresh period in seconds; 3 is not read; 4 the player's address; 5 the server's
    // game version.
    m_RefreshPeriod = ReadRefreshPeriod(tokens);
    tokens.Next();
    if (tokens.Next())
        m_ReturnedIP = tokens.Word();
    CClassicString serverVersion;
    if (tokens.Next())
        serverVersion = tokens.Word();
    InstallPeriodicCommand();
    // Both 0 make RunPeriodic's elapsed time now - 0 >= 0, so the first periodic run after the
    // ident sends a live at once.
    m_NextLiveTime = 0;
    m_LivePause = 0;
    // 6: the device-caps flag; 7 and 8: two hexadecimal values; 9: the gen-caps flag.
    if (tokens.NextNumber(value) && value != 0)
        SendDeviceCaps();
    // A missing or unparsable value gives 0.
    m_IdentHex1 = tokens.NextNumber(value, true) ? u32(value) : 0;
    m_IdentHex2 = tokens.NextNumber(value, true) ? u32(value) : 0;
    // Asking for gen_caps may bring a second request for the device caps in its answer, which
    // PutFile refuses while a devicecaps transfer is still listed.
    if (tokens.NextNumber(value) && value != 0)
        SendGenCaps();
    // 10: the length of the message that follows it; then a separator and the last number.
    if (tokens.NextNumber(value) && value > 0) {
        CClassicStringRef message;
        // The message may hold ';', so it is taken by length, not tokenized. E.g. an answer ending
        // "5;hello;7": token 10 is 5, TakeBytes takes "hello" and skips one ';', and 7 becomes the
        // ident number.
        if (tokens.TakeBytes(u32(value), message)) {
            m_IdentMessage.AppendNarrow(message);
            if (tokens.NextNumber(value))
                m_IdentNumber = u32(value);
        } else {
            ClassicLogFormatLine("[Net] ident answer: a message of %d bytes runs past the answer",
                                 value);
        }
    }
    // These two, and the caps above, go out before the version check, so they are sent even when
    // it marks the ident a failure.
    SendGfxPerf();
    UploadCrashLogs();
    // Compared only when both versions are known. A mismatch leaves the periodic command
    // installed, but RunPeriodic sends nothing while IsConnected is 0.
    if (serverVersion.GetLength() != 0 && m_GameVersion.GetLength() != 0 &&
        serverVersion.CompareNoCase(m_GameVersion) != 0) {
        m_ReturnedError = s_ErrorVersionMismatch;
        m_IsConnected = 0;
    }
}

u32 CNetMasterServer::ReadRefreshPeriod(NetMasterTokens& tokens) {
    i32 seconds = 0;
    // A missing value, or one outside [s_MinRefreshSeconds, s_MaxRefreshSeconds], gives
    // s_DefaultRefreshPeriod as it stands. A value inside is turned into milliseconds: 90, if
    // within the range, gives 90000.
    if (!tokens.NextNumber(seconds) || seconds < s_MinRefreshSeconds ||
        seconds > s_MaxRefreshSeconds)
        return s_DefaultRefreshPeriod;
    return u32(seconds) * 1000;
}

void CNetMasterServer::ReadError50(NetMasterTokens& tokens) {
    // Cleared first, so a length that is missing, negative or too long leaves no text; a length of
    // 0 takes nothing and skips one separator.
    m_Error50Text.SetLength(0);
    i32 n = 0;
    CClassicStringRef text;
    if (!tokens.NextNumber(n) || n < 0)
        return;
    if (tokens.TakeBytes(u32(n), text))
        m_Error50Text.AppendNarrow(text);
    else
        ClassicLogFormatLine("[Net] ident answer: an error text of %d bytes runs past the answer",
                             n);
}

// ---- subscribe ----

void CNetMasterServer::Subscribe(bool mailAccount) {
    m_NewPassword.Assign(m_Pass);
    KeepSafe(m_Login);
    KeepSafe(m_Pass);
    KeepSafe(m_NewPassword);
    // Closing ends the subscribe request out, which is told as one not made: then this one's
    // flag is cleared.
    ReopenClient();
    m_SubscribeAnswered = 0;
    // The reopened client has no ident behind it: IsConnected is cleared, which stops lives and
    // publis until the next accepted ident.
    m_IsConnected = 0;
    CClassicString keys;
    // A mail-account request sends only the flag and the language; otherwise the whole profile is
    // sent.
    if (mailAccount) {
        const CSystemEngine* engine = GetSystemEngine();
        keys.Format("mailaccount=1&lang=%s",
                    engine ? const_cast<CSystemEngine*>(engine)->GetLanguageCode() : "xx");
    } else {
        keys = ProfileKeys();
    }
    SendSubscribe(keys);
}

void CNetMasterServer::UpdateProfile() {
    // One subscribe request at a time: the one out ends, told as one not made; this one, with
    // the newer profile, takes its place.
    if (m_SubscribeRequest)
        m_HttpClient->RemoveRequest(m_SubscribeRequest);
    // Cleared after the removal, because the removed request's handler sets it to 1 through
    // EndSubscribe and calls SubscribeFinished for that request.
    m_SubscribeAnswered = 0;
    KeepSafe(m_Login);
    KeepSafe(m_Pass);
    KeepSafe(m_NewPassword);
    SendSubscribe(ProfileKeys());
}

CClassicString CNetMasterServer::ProfileKeys() {
    // Country and city go through PlaceKey. The group is only encoded and trimmed, and the email
    // is trimmed and filtered on a copy, so m_Email keeps what was typed. Login and password are
    // filtered by the callers.
    const CClassicString country = PlaceKey(m_SubscribeCountry);
    const CClassicString city = PlaceKey(m_SubscribeBigCity);
    CClassicString group;
    m_SubscribeGroup.UrlEncodeUtf8(group);
    Trim(group);
    CClassicString email(m_Email);
    Trim(email);
    KeepSafe(email);
    CClassicString keys;
    keys.Format("login=%s&password=%s&age=%u&country=%s&bigcity=%s&group=%s&level=%u&email=%s",
                m_Login.GetText(), m_Pass.GetText(), m_SubscribeAge, country.GetText(),
                city.GetText(), group.GetText(), m_SubscribeLevel, email.GetText());
    if (m_NewPassword.Compare(m_Pass) != 0)
        keys.Append2("&passnew2=", m_NewPassword.GetText());
    return keys;
}

void CNetMasterServer::SendSubscribe(const CClassicString& keys) {
    // m_SubscribeRequest holds no reference: OnSubscribeAnswer clears it when its request ends. A
    // request that could not be made ends the subscription at once with SubscribeNotMade.
    m_SubscribeRequest = RequestPage<&CNetMasterServer::OnSubscribeAnswer>("subscribe", keys);
    if (!m_SubscribeRequest)
        EndSubscribe(s_ErrorSubscribeNotMade);
}

void CNetMasterServer::EndSubscribe(u32 error) {
    // The error and the answered flag are set before SubscribeFinished so that the owner's hook
    // reads them.
    m_ReturnedError = error;
    m_SubscribeAnswered = 1;
    SubscribeFinished();
}

void CNetMasterServer::OnSubscribeAnswer(CNetHttpResult* request) {
    // Cleared before the destruction check, so the pointer never outlives its request.
    if (request == m_SubscribeRequest)
        m_SubscribeRequest = nullptr;
    if (m_Destroying)
        return;
    switch (EndOf(request)) {
        case EEnd::Dropped:
            EndSubscribe(s_ErrorSubscribeNotMade);
            return;
        case EEnd::Failed:
            // HttpError of a failed request is never 0, so it cannot read as a success code.
            EndSubscribe(request->m_HttpError);
            return;
        case EEnd::Answered: {
            const CClassicString text = AnswerText(request);
            NetMasterTokens tokens(text, kSeparators);
            i32 code = 0;
            // The first token, split at ';' or blanks, is the result code; without one the code is
            // BadSubscribeAnswer.
            EndSubscribe(tokens.NextNumber(code) ? u32(code) : s_ErrorBadSubscribeAnswer);
            return;
        }
    }
}

// ---- answers with a code ----

template <typename Read>
void CNetMasterServer::ReadCodedAnswer(CNetHttpResult* request, const char* page, u32 badAnswer,
                                       Read read) {
    // Used by live and gen_caps. A drop changes nothing and a failure sets ReturnedError to its
    // HttpError. An answer's first number becomes ReturnedError before read gets the code and the
    // tokens after it; an answer without one gives badAnswer and read is not called.
    if (m_Destroying)
        return;
    const EEnd end = EndOf(request);
    if (end == EEnd::Failed) {
        m_ReturnedError = request->m_HttpError;
        return;
    }
    if (end != EEnd::Answered)
        return;
    CClassicLogLineBudget budget(g_ClassicLog, page, s_AnswerLogLines);
    const CClassicString text = AnswerText(request);
    NetMasterTokens tokens(text, kSeparators);
    i32 code = 0;
    if (!tokens.NextNumber(code)) {
        m_ReturnedError = badAnswer;
        return;
    }
    m_ReturnedError = u32(code);
    read(code, tokens);
}

// ---- live ----

void CNetMasterServer::SendAlive(u32 now) {
    if (!m_IsConnected || !m_LocalHost)
        return;
    // One live request at a time, whatever the period or the calls: the next waits for the
    // answer of the one out, or for its end at the page's time limit.
    if (m_LivePending) {
        // Any number of calls while one is out collapse into one follow-up, sent by OnLiveAnswer.
        m_LiveWanted = 1;
        return;
    }
    // The pause is the refresh period, or s_DefaultLivePause while that is 0; RunPeriodic sends
    // again once the pause has passed since now.
    m_LivePause = m_RefreshPeriod ? m_RefreshPeriod : s_DefaultLivePause;
    m_NextLiveTime = now + m_LivePause;
    // Pending already while the owner prepares the host: a SendAlive it makes then waits for
    // this request's answer like any other.
    m_LivePending = 1;
    BeforeSendAlive();
    // BeforeSendAlive may have replaced or cleared the local host, so it is read again here.
    CNetMasterHost* host = m_LocalHost;
    if (!host) {
        m_LivePending = 0;
        return;
    }
    // Built once and cached in the host: a later change to the host reaches the server only after
    // its description is emptied.
    if (host->m_Description.GetLength() == 0) {
        CClassicBufferMemory stream;
        stream.Reserve(s_HostBytes);
        CClassicArchive archive;
        archive.SetBuffer(&stream);
        archive.m_Writing = 1;
        try {
            host->ArchiveDescription(archive);
        } catch (const CClassicBufferException&) {
            ClassicLogFormatLine("[Net] live: the host's description could not be written");
        }
        archive.DetachBuffer(true);
        host->m_Description.SetBase63(stream.GetData(), stream.GetSize());
    }
    CClassicString keys;
    // A hosting host publishes its private, full and race state; any other host sends the server
    // it is on, or an empty value when GetServer gives null.
    if (host->IsHosting()) {
        keys.Format("desc=%s&ishost=1&isprivate=%d&isfull=%d&race=%u",
                    host->m_Description.GetText(), host->IsPrivate() ? 1 : 0,
                    host->IsFull() ? 1 : 0, host->GetRace());
    } else {
        const char* server = host->GetServer();
        keys.Format("desc=%s&ishost=0&server=%s", host->m_Description.GetText(),
                    server ? server : "");
    }
    // Pending only when the request was made; otherwise the next try waits for RunPeriodic's pause
    // or a SendAlive call.
    m_LivePending = RequestPage<&CNetMasterServer::OnLiveAnswer>("live", keys) ? 1 : 0;
}

void CNetMasterServer::OnLiveAnswer(CNetHttpResult* request) {
    // Both flags are read and cleared first, so the SendAlive below is not refused as pending, and
    // calls made from now on raise a new wanted flag.
    m_LivePending = 0;
    const bool wanted = m_LiveWanted;
    m_LiveWanted = 0;
    ReadCodedAnswer(request, "[Net] live answer", s_ErrorBadAnswer,
                    [this](i32 code, NetMasterTokens& tokens) {
                        // Any code other than 0 disconnects, which stops lives and publis until a
                        // new ident; 0 confirms the connection and may carry a new refresh period,
                        // the default when missing. A failed request leaves IsConnected as it was.
                        if (code != 0) {
                            m_IsConnected = 0;
                            return;
                        }
                        m_IsConnected = 1;
                        m_RefreshPeriod = ReadRefreshPeriod(tokens);
                    });
    // A request closed with the client (a new ident, a new account) leaves nothing to send.
    if (wanted && !m_Destroying && EndOf(request) != EEnd::Dropped)
        SendAlive(NetGetTimeMs());
}

// ---- publi ----

void CNetMasterServer::Refresh() {
    if (!m_IsConnected)
        return;
    // One publi at a time, whatever the period: the answer of the one out tells this call too.
    if (m_PubliPending)
        return;
    const u32 now = NetGetTimeMs();
    // A publi less than a quarter of the refresh period old is not asked for again; the hosts
    // already listed are reported. With a period of 60000 ms, a call 10000 ms after the last
    // reuses the list and one 20000 ms after asks again. When the clock has turned (now below the
    // last time), a new publi is made.
    if (m_PubliMade && now >= m_LastPubliTime && now - m_LastPubliTime <= m_RefreshPeriod / 4) {
        HostsRefreshed();
        return;
    }
    m_PubliMade = 1;
    // Taken even when the request is not made, so no new request is tried within that quarter
    // period. The hosts are released first, so the list stays empty until the answer comes.
    m_LastPubliTime = now;
    ReleaseHosts();
    if (RequestPage<&CNetMasterServer::OnPubliAnswer>("publi", CClassicStringRef()))
        m_PubliPending = 1;
    else
        HostsRefreshed();
}

void CNetMasterServer::ReleaseHosts() {
    while (m_Hosts.m_Count != 0) {
        CNetMasterHost* host = m_Hosts.m_Items[m_Hosts.m_Count - 1];
        // The count drops before each Release, so a host freed by its release is already out of
        // the list.
        --m_Hosts.m_Count;
        host->Release();
    }
}

void CNetMasterServer::OnPubliAnswer(CNetHttpResult* request) {
    // Cleared before the destruction check so the flag never outlives the request. A failure or a
    // drop leaves the list empty as Refresh left it, and HostsRefreshed is called in every case
    // but destruction.
    m_PubliPending = 0;
    if (m_Destroying)
        return;
    const EEnd end = EndOf(request);
    if (end == EEnd::Failed) {
        m_ReturnedError = request->m_HttpError;
    } else if (end == EEnd::Answered) {
        CClassicLogLineBudget budget(g_ClassicLog, "[Net] publi answer", s_AnswerLogLines);
        const CClassicString text = AnswerText(request);
        NetMasterTokens tokens(text, kSeparators);
        ReadHosts(tokens);
        m_ReturnedError = 0;
    }
    HostsRefreshed();
}

void CNetMasterServer::ReadHosts(NetMasterTokens& tokens) {
    // Each token is one host's base-63 description; an empty token ends the list, and one of
    // s_MaxHostToken characters or more is skipped.
    while (tokens.Next()) {
        const CClassicString& token = tokens.Token();
        if (token.GetLength() == 0)
            break;
        if (token.GetLength() >= s_MaxHostToken) {
            ClassicLogFormatLine("[Net] publi: a host of %u characters skipped", token.GetLength());
            continue;
        }
        // Base 63 drops the trailing zero bytes of a description: the host reads the whole
        // zero-filled block.
        u8 bytes[s_HostBytes] = {};
        // Goes in as the block's size. The description is decoded into the zero-filled block, and
        // the whole block is given to the host whatever count comes back.
        u32 count = s_HostBytes;
        if (!token.GetBase63(bytes, count)) {
            ClassicLogFormatLine("[Net] publi: a host that is not a description skipped");
            continue;
        }
        CNetMasterHost* host = CreateHost();
        // A null from CreateHost skips the token.
        if (!host)
            continue;
        // The reference taken here becomes the list's when the host is kept; otherwise it is
        // released, which frees a host no one else holds.
        host->AddRef();
        CClassicBufferMemory stream;
        stream.Write(bytes, s_HostBytes);
        stream.Rewind();
        bool read = true;
        {
            CClassicArchive archive;
            archive.SetBuffer(&stream);
            archive.m_Writing = 0;
            try {
                host->ArchiveDescription(archive);
            } catch (const CClassicBufferException&) {
                read = false;
            }
            archive.DetachBuffer(true);
        }
        // Kept only when its description was read whole and the host calls itself valid; the base
        // class never does.
        if (read && host->IsValid()) {
            m_Hosts.Add(host);
        } else {
            if (!read)
                ClassicLogFormatLine("[Net] publi: a host whose description is cut skipped");
            host->Release();
        }
    }
}

// ---- gen_caps, gfx_perf, devicecaps ----

void CNetMasterServer::SendGenCaps() {
    CClassicString description(g_GpuInfo.Description);
    // The GPU description is form-encoded for the URL; every other value is a number.
    description.FormUrlEncode();
    CClassicString keys;
    keys.Format("id_os=%u&gfx_vnd=%u&gfx_dev=%u&gfx_drvl=%u&gfx_drvh=%u&gfx_gen=%u&gfx_sub=%u&"
                "gfx_mem=%u&gfx_desc=%s&id_cpu=%u&cpu_mhz=%u&sys_mem=%u&cpu_cnt=%u",
                g_HostInfo.OsClass, g_GpuInfo.VendorId, g_GpuInfo.DeviceId,
                g_GpuInfo.DriverVersionLow, g_GpuInfo.DriverVersionHigh,
                u32(g_GpuInfo.PixelShaderClass), u32(g_GpuInfo.PixelShaderSubVersion),
                u32(g_GpuInfo.VideoMemoryMb), description.GetText(), g_HostInfo.CpuVendor,
                g_HostInfo.CpuMhz, g_HostInfo.PhysicalMemoryMb, g_HostInfo.ProcessorCount);
    // When the request cannot be made, ReturnedError says so; the answer goes to OnGenCapsAnswer.
    if (!RequestPage<&CNetMasterServer::OnGenCapsAnswer>("gen_caps", keys))
        m_ReturnedError = s_ErrorRequestNotMade;
}

void CNetMasterServer::OnGenCapsAnswer(CNetHttpResult* request) {
    ReadCodedAnswer(request, "[Net] gen_caps answer", s_ErrorIdentNotMade,
                    [this](i32 code, NetMasterTokens& tokens) {
                        i32 flag = 0;
                        // Code 0 followed by a non-zero flag asks for the device caps.
                        if (code == 0 && tokens.NextNumber(flag) && flag != 0)
                            SendDeviceCaps();
                    });
}

void CNetMasterServer::SendGfxPerf() {
    const GpuPerf& perf = g_GpuPerf;
    if ((perf.Flags & 1) == 0 || (perf.Flags & 4) != 0)
        return;
    CClassicString url;
    url.Format("%s/gfx_perf.php?vnd=%d&dev=%d&geom=%.3g&p_arit11=%.3g&p_arit20=%.3g&p_texd11=%.3g&"
               "aniso1=%.3g&aniso2=%.3g&aniso4=%.3g&aniso8=%.3g&aniso16=%.3g",
               m_ServerPrefix.GetText(), i32(g_GpuInfo.VendorId), i32(g_GpuInfo.DeviceId),
               double(perf.Geom), double(perf.PArith11), double(perf.PArith20),
               double(perf.PTexD11), double(perf.Aniso1), double(perf.Aniso2), double(perf.Aniso4),
               double(perf.Aniso8), double(perf.Aniso16));
    // A GET with no completion handler: its answer is never read.
    if (!m_HttpClient->Get(url, false, true, 0))
        m_ReturnedError = s_ErrorRequestNotMade;
}

void CNetMasterServer::SendDeviceCaps() {
    if (!g_GpuInfo.DumpDeviceCaps)
        return;
    CClassicBufferMemory dump;
    g_GpuInfo.DumpDeviceCaps(dump);
    CClassicString vendor, device, id;
    vendor.Format("%u", g_GpuInfo.VendorId);
    device.Format("%u", g_GpuInfo.DeviceId);
    // The id reads "<vendor>_<device>", both made by AppendDeviceId; the properties send the same
    // two values in decimal.
    AppendDeviceId(id, g_GpuInfo.VendorId);
    id.Append("_");
    AppendDeviceId(id, g_GpuInfo.DeviceId);
    const SProperty properties[] = {{"gfx_vnd", vendor.GetText()}, {"gfx_dev", device.GetText()}};
    // A devicecaps put with no checksum; the returned transfer is not kept, and when one of that
    // type is still listed PutFile returns null and nothing is sent.
    PutFile("devicecaps", id.GetText(), dump.GetData(), dump.GetSize(), false, properties, 2);
}

// ---- put ----

CNetMasterServerFileTransfer* CNetMasterServer::PutFile(const char* type, const char* id,
                                                        const u8* data, u32 length, bool checksum,
                                                        const SProperty* properties,
                                                        u32 propertyCount) {
    // One transfer of a type at a time (the device caps an ident asks for and those its gen_caps
    // answer asks for again).
    for (u32 i = 0; i < m_FileTransfers.m_Count; ++i)
        if (m_FileTransfers.m_Items[i]->m_Type.Compare(CClassicStringRef(type)) == 0)
            return nullptr;
    auto* transfer = new CNetMasterServerFileTransfer;
    // This first reference is the list's: it is released here when the client makes no request,
    // and by OnPutAnswer once the answer is handled.
    transfer->AddRef();
    transfer->m_Mode = CNetMasterServerFileTransfer::s_ModePut;
    transfer->m_Type.Assign(type);
    transfer->m_Id.Assign(id);
    // A first property named "name" also names the transfer.
    if (propertyCount != 0 && std::strcmp(properties[0].Name, "name") == 0)
        transfer->m_Name.Assign(properties[0].Value);
    CClassicString url;
    url.Format("%s/put.php?type=%s&id=%s", m_ServerPrefix.GetText(), type, id);
    // The checksum is the CRC-32 of the data as 8 upper-case hexadecimal digits. Property names
    // and values go into the URL as given.
    if (checksum)
        url.AppendFormat("&checksum=%.8X", ClassicCrc32(data, length));
    for (u32 i = 0; i < propertyCount; ++i)
        url.AppendFormat("&%s=%s", properties[i].Name, properties[i].Value);
    CNetHttpResult* request = m_HttpClient->Post(url, data, length);
    if (!request) {
        transfer->Release();
        return nullptr;
    }
    // The transfer holds a reference on the request, and the request points back through
    // m_UserData without one; OnPutAnswer uses both to tell a current answer from a stale one.
    transfer->SetHttpResult(request);
    request->m_UserData = transfer;
    request->SetCompletionCallback<&CNetMasterServer::OnPutAnswer>(this);
    m_FileTransfers.Add(transfer);
    // A copy of its own: the request lets its body go once the answer starts.
    if (data)
        transfer->m_Data.Assign(CClassicStringRef(reinterpret_cast<const char*>(data), length));
    transfer->m_Size = length;
    // Ok until OnPutAnswer sets the final value, before the completion callback.
    transfer->m_Err = CNetMasterServerFileTransfer::s_ErrOk;
    return transfer;
}

void CNetMasterServer::OnPutAnswer(CNetHttpResult* request) {
    auto* transfer = static_cast<CNetMasterServerFileTransfer*>(request->m_UserData);
    // A request whose transfer is gone, holds another request, or has left the list is ignored.
    if (!transfer || transfer->GetHttpResult() != request)
        return;
    u32 index = 0;
    while (index < m_FileTransfers.m_Count && m_FileTransfers.m_Items[index] != transfer)
        ++index;
    if (index == m_FileTransfers.m_Count)
        return;
    // During destruction Err is not set and no callback runs; the transfer only leaves the list.
    if (!m_Destroying) {
        switch (EndOf(request)) {
            case EEnd::Answered: {
                // The raw body: a put answer is not a page.
                NetMasterTokens tokens(request->m_Body, kSeparators);
                i32 code = 0;
                // The first number of the body is the server's result; a body without one gives
                // IllFormedAnswer.
                transfer->m_Err = tokens.NextNumber(code)
                                      ? u32(code)
                                      : CNetMasterServerFileTransfer::s_ErrIllFormedAnswer;
                break;
            }
            default:
                // A failure and a drop both give HttpError.
                transfer->m_Err = CNetMasterServerFileTransfer::s_ErrHttpError;
                break;
        }
        if (transfer->m_CompletionMethod && transfer->m_CompletionObject)
            transfer->m_CompletionMethod(transfer->m_CompletionObject, transfer);
        // The callback may have changed the list: find the transfer again.
        index = 0;
        while (index < m_FileTransfers.m_Count && m_FileTransfers.m_Items[index] != transfer)
            ++index;
        if (index == m_FileTransfers.m_Count)
            return;
    }
    m_FileTransfers.FastRemove(index, 1);
    // The list's reference is released after the transfer is out of it.
    transfer->Release();
}

// ---- putgamelog and the crash logs ----

bool CNetMasterServer::PutGameLog(CClassicBufferMemory* buffer, const char* crashAddress,
                                  u32 checksum) {
    // Refused with no data, while disconnected, or while a game log is out: one at a time.
    if (!buffer || buffer->GetSize() == 0 || !m_IsConnected || m_GameLogPending)
        return false;
    CClassicString url;
    url.Format("%s/putgamelog.php?login=%s", m_ServerPrefix.GetText(), m_Login.GetText());
    // Crash logs also send their address and an exe checksum: the one given, or when it is 0, one
    // computed now.
    if (crashAddress)
        url.AppendFormat("&crashadr=%s&exe=%08X", crashAddress,
                         checksum ? checksum : ComputeExeChecksum());
    buffer->Rewind();
    CNetHttpResult* request = m_HttpClient->Post(url, buffer->GetData(), buffer->GetSize());
    if (!request)
        return false;
    // On success the request owns the buffer, and OnGameLogSent deletes it however the request
    // ends; on false the caller keeps it.
    request->m_UserData = buffer;
    request->SetCompletionCallback<&CNetMasterServer::OnGameLogSent>(this);
    m_GameLogPending = 1;
    return true;
}

void CNetMasterServer::OnGameLogSent(CNetHttpResult* request) {
    // Deleted in every case, destruction included, as nothing else refers to it.
    delete static_cast<CClassicBufferMemory*>(request->m_UserData);
    request->m_UserData = nullptr;
    m_GameLogPending = 0;
    if (m_Destroying)
        return;
    // Closed with the client: the logs left stay in the folder for the next ident's listing.
    if (EndOf(request) == EEnd::Dropped) {
        m_CrashLogs.FreeItems();
        m_NextCrashLog = 0;
        return;
    }
    // After an answer or a failure the chain goes on with the next crash log.
    UploadNextCrashLog();
}

bool CNetMasterServer::ReadCrashAddress(CClassicWideStringRef name, CClassicString& address) {
    address.SetLength(0);
    const u32 prefix = u32(kCrashPrefix.size());
    // E.g. "LogCrash_0040A1F3.txt" gives "0040A1F3"; a name too short, or with a non-hexadecimal
    // character there, gives false and an empty address. The prefix itself is not checked, since
    // the names come from the LogCrash_*.txt listing.
    if (name.m_Length < prefix + kCrashAddressLength)
        return false;
    for (u32 i = 0; i < kCrashAddressLength; ++i) {
        const char16_t c = name.m_Text[prefix + i];
        // Characters above 127 are refused before the narrowing to char, which would otherwise
        // turn some of them into digits.
        if (c >= 128 || ClassicDigitValue(char(c), 16) < 0) {
            address.SetLength(0);
            return false;
        }
        const char digit = char(c);
        address.Append(CClassicStringRef(&digit, 1));
    }
    return true;
}

bool CNetMasterServer::FindExeChecksum(const u8* data, u32 size, u32& checksum) {
    checksum = 0;
    static constexpr std::string_view kWord = "ExeChecksum";
    // At most the first kChecksumScan bytes, and never the last byte, are searched; an empty
    // buffer finds nothing.
    const u32 scan = size == 0 ? 0 : (size - 1 < kChecksumScan ? size - 1 : kChecksumScan);
    const std::string_view head(reinterpret_cast<const char*>(data), scan);
    const size_t at = head.find(kWord);
    if (at == std::string_view::npos)
        return false;
    u32 pos = u32(at + kWord.size());
    // Blanks and '=' after the word are skipped, then up to kChecksumDigits bytes are trimmed and
    // read as hexadecimal. E.g. "ExeChecksum = 1A2B3C4D\r\n" gives the 10 bytes "1A2B3C4D\r\n",
    // trimmed to 1A2B3C4D.
    while (pos < size && (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '='))
        ++pos;
    const u32 end = size - pos < kChecksumDigits ? size : pos + kChecksumDigits;
    CClassicString digits(CClassicStringRef(reinterpret_cast<const char*>(data) + pos, end - pos));
    Trim(digits);
    i32 value = 0;
    if (!digits.ParseInteger(value, true))
        return false;
    checksum = u32(value);
    return true;
}

void CNetMasterServer::UploadCrashLogs() {
    // A new listing replaces the one left by an earlier ident.
    m_CrashLogs.FreeItems();
    m_NextCrashLog = 0;
    CSystemEngine* engine = GetSystemEngine();
    if (!engine || !g_CurrentSystemConfig || !g_CurrentSystemConfig->m_EnableCrashLogUpload)
        return;
    CSystemFids* data = engine->GetDataFolder();
    if (!data)
        return;
    CClassicWideString folder;
    data->GetFullDirName(folder);
    if (folder.GetLength() == 0)
        return;
    ListFileNames(folder, m_CrashLogs, CClassicWideString(u"LogCrash_*.txt"));
    if (m_CrashLogs.m_Count == 0)
        return;
    CClassicWideString archive(folder);
    archive.Append(u"LogCrash\\");
    // Sent logs are moved into this archive folder; without it nothing is sent.
    if (CreateFolderPath(archive) == kCreateFolderFailed) {
        ClassicLogFormatLine("[Net] crash logs: the archive folder cannot be created");
        m_CrashLogs.FreeItems();
        return;
    }
    // Kept for UploadNextCrashLog, which runs again from OnGameLogSent after each answer.
    m_CrashLogFolder = folder;
    UploadNextCrashLog();
}

void CNetMasterServer::UploadNextCrashLog() {
    // Sends at most one log per call, because PutGameLog sets m_GameLogPending, which ends the
    // loop. Names without an address, and files that cannot be read whole, are passed over.
    while (!m_GameLogPending && m_NextCrashLog < m_CrashLogs.m_Count) {
        const CClassicWideString name = m_CrashLogs.m_Items[m_NextCrashLog++];
        CClassicString address;
        if (!ReadCrashAddress(name, address))
            continue;
        CClassicWideString path(m_CrashLogFolder);
        path.Append(name);
        auto* buffer = new CClassicBufferMemory;
        bool whole = false;
        {
            CClassicBufferFile file;
            if (file.Open(path, false, false, false, false)) {
                const u32 size = file.GetSize();
                // A file larger than a memory buffer may hold is passed over, as is one whose read
                // fails or comes short.
                if (size <= kClassicBufferMemoryMaxSize) {
                    try {
                        buffer->Grow(size);
                        whole = file.Read(buffer->GetData(), size) == size;
                    } catch (const CClassicBufferException&) {
                        whole = false;
                    }
                }
            }
        }
        u32 checksum = 0;
        // A checksum written in the log is preferred; without one, ComputeExeChecksum gives it.
        if (whole && !FindExeChecksum(buffer->GetData(), buffer->GetSize(), checksum))
            checksum = ComputeExeChecksum();
        if (!whole || !PutGameLog(buffer, address.GetText(), checksum)) {
            delete buffer;
            continue;
        }
        CClassicWideString target(m_CrashLogFolder);
        target.Append(u"LogCrash\\");
        target.Append(name);
        // The file leaves the folder as soon as its upload starts, since its bytes are in the
        // buffer. It is moved into the archive, or deleted when the move fails, so no later
        // listing sends it again.
        if (!MoveFileReplacing(path, target, false))
            RemoveFile(path, true);
    }
    // Once every name is used, the listing is dropped.
    if (m_NextCrashLog >= m_CrashLogs.m_Count) {
        m_CrashLogs.FreeItems();
        m_NextCrashLog = 0;
    }
}
