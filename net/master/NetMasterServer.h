#pragma once
// CNetMasterServer: the game's client of its master server, a set of pages on an HTTP server
// that identify the player (ident), create or update the account (subscribe), publish and list
// network games (live, publi), collect the hardware description and GPU scores (gen_caps,
// gfx_perf, the device-capabilities dump through put) and take crash logs (putgamelog).
//
// Every exchange is one request of the master server's own CNetHttpClient; its answer arrives
// later in a handler, which sets the members (ReturnedError above all) and tells the owner
// through the notifications. Nothing in the system creates one: the game derives its own class,
// answers CreateHost with hosts of its own class and drives it through the member actions
// "Connect", "Subscribe", "UpdateProfile", "SendAlive" and "Refresh".
#include "core/base/ClassicString.h"
#include "core/base/FastBuffer.h"
#include "core/nod/MwNod.h"
#include "net/master/NetMasterNods.h"

class CClassicBufferMemory;
class CMwCmdFastCall;
class CNetHttpClient;
class CNetHttpResult;
struct NetMasterTokens;

class CNetMasterServer : public CMwNod {
    MW_DECLARE_CLASS(CNetMasterServer, CMwNod, 0x12014000)
public:
    static constexpr u32 s_GameVersionMemberId = 0x12014006;
    // The client's own codes (every other ReturnedError is the server's code or an HTTP error).
    static constexpr u32 s_ErrorVersionMismatch = 1;
    static constexpr u32 s_ErrorRequestNotMade = 7; // gen_caps or gfx_perf; ident's 51 too
    static constexpr u32 s_ErrorIdentNotMade = 8;   // also a gen_caps answer without a number
    static constexpr u32 s_ErrorBadAnswer = 9;      // ident or live
    static constexpr u32 s_ErrorSubscribeNotMade = 10;
    static constexpr u32 s_ErrorBadSubscribeAnswer = 11;
    // Milliseconds between live requests when the server gives no usable period, and the pause
    // of a live request when the period is 0.
    static constexpr u32 s_DefaultRefreshPeriod = 600000;
    static constexpr u32 s_DefaultLivePause = 60000;
    // The refresh periods a server may give, in seconds. Outside them (negative, zero, or so long
    // that the next live time would pass the millisecond clock's turn) the default stands.
    static constexpr i32 s_MinRefreshSeconds = 1;
    static constexpr i32 s_MaxRefreshSeconds = 24 * 60 * 60;
    // A host description travels in at most this many bytes; longer publi tokens are skipped.
    static constexpr u32 s_HostBytes = 128;
    static constexpr u32 s_MaxHostToken = 256;
    // The periodic command's buffer of the scheduling core.
    static constexpr u32 s_PeriodicBuffer = 14;
    // The largest answer a page may have. The pages are small (a listing of 2 000 hosts is about
    // 40 KB): a longer answer fails (HttpError 8) instead of taking whatever memory the server
    // sends.
    static constexpr u32 s_AnswerLimit = 4u << 20;
    // The log lines the reading of one answer writes, whatever part of the engine writes them
    // (skipped hosts, the hosts' own reading, the reports an ident starts): the first ones, then
    // one line with the count of the rest. A publi answer of 2 million bad hosts writes 11 lines.
    static constexpr u32 s_AnswerLogLines = 10;
    // The longest a page may take, from its request to the end of its answer: a server that
    // trickles bytes passes the transport's low-speed rule, and would otherwise keep a page (and
    // IsTryingToConnect) open for ever. Past it the page ends as a time-out, ReturnedError 12002.
    static constexpr u32 s_PageTimeLimitMs = 3 * 60 * 1000;

    struct SProperty {
        const char* Name;
        const char* Value;
    };

    CNetMasterServer(const CNetMasterServer&) = delete;
    CNetMasterServer& operator=(const CNetMasterServer&) = delete;
    // Closes the HTTP client first: the pending handlers then only free what their requests
    // carry and tell nobody. Then the periodic command, hosts, transfers and lists go.
    ~CNetMasterServer() override;

    // The pages. Results arrive later, in the members and through the notifications. Each page
    // has at most one request out: Connect and Subscribe close the client first, and with them
    // every request out; UpdateProfile ends the subscribe request out (its notification says it
    // was not made) before it sends its own; SendAlive while a live request is out sends the
    // next when its answer comes; Refresh while a publi request is out is told by its answer.
    void Connect();
    void Subscribe(bool mailAccount);
    void UpdateProfile();
    void SendAlive(u32 now);
    void Refresh();

    // What the owner sets besides the members.
    void SetNickname(CClassicWideStringRef nickname) { m_Nickname.Assign(nickname); }
    void SetNewPassword(CClassicStringRef password) { m_NewPassword.Assign(password); }
    void SetEmail(CClassicStringRef email) { m_Email.Assign(email); }
    // Takes a reference on the host (null: none) and releases the one it replaces.
    void SetLocalHost(CNetMasterHost* host);
    CNetMasterHost* GetLocalHost() const { return m_LocalHost; }
    CNetHttpClient* GetHttpClient() const { return m_HttpClient; }

    // The body of the periodic command: a live request when connected, with a local host, no
    // live request out, and the pause the last one set (RefreshPeriod) passed since it was
    // sent, counted across the clock's turn; at once after an accepted ident.
    void RunPeriodic();
    bool HasPeriodicCommand() const { return m_PeriodicCmd != nullptr; }

    // The texts of the codes: ident, subscribe, file transfer; null for a code without one.
    static const char16_t* GetIdentErrorText(u32 code);
    static const char16_t* GetSubscribeErrorText(u32 code);
    static const char16_t* GetTransferErrorText(u32 code);

    // The crash address of a crash-log file name: the 8 characters after "LogCrash_", which
    // must all be hexadecimal digits. False when the name is too short or they are not.
    static bool ReadCrashAddress(CClassicWideStringRef name, CClassicString& address);
    // The program checksum a crash log names: the hexadecimal number in the 10 characters that
    // follow "ExeChecksum" (after blanks, tabs and '='), when the word lies in the first
    // min(size - 1, 1024) bytes. The characters are cut at the end of the data.
    static bool FindExeChecksum(const u8* data, u32 size, u32& checksum);

    // GameVersion.
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;

    // Action bodies of Subscribe (a new account) and SendAlive (the Net engine's time).
    void SubscribeNewAccount() { Subscribe(false); }
    void SendAliveNow();

    CClassicString m_ServerAddr;
    u32 m_ServerPort = 80;
    CClassicString m_ServerPrefix;
    CClassicString m_ProxyLogin;
    CClassicString m_ProxyPass;
    u32 m_UseProxy = 0;
    CClassicString m_GameVersion;
    CClassicString m_Login;
    CClassicString m_Pass;
    CClassicString m_PrivateGroupName;
    CClassicString m_PrivateGroupPass;
    CFastBuffer<u32> m_FilesToSubmit;
    CFastBuffer<u32> m_FilesToConfirm;
    CClassicWideString m_SubscribeCountry;
    CClassicWideString m_SubscribeBigCity;
    CClassicWideString m_SubscribeGroup;
    u32 m_SubscribeLevel = 0;
    CClassicWideString m_SubscribeMagicWord;
    u32 m_SubscribeAge = 0;
    u32 m_IsTryingToConnect = 0;
    u32 m_IsConnected = 0;
    u32 m_ReturnedError = 0;
    CClassicString m_ReturnedIP;
    u32 m_RefreshPeriod = 0;
    // One reference each.
    CFastBuffer<CNetMasterHost*> m_Hosts;
    CNetHttpClient* m_HttpClient = nullptr;
    CFastBuffer<CNetMasterServerInfo*> m_MasterServers;
    CFastBuffer<CNetMasterServerFileTransfer*> m_FileTransfers;
    CFastBuffer<CNetMasterServerSearchResult*> m_SearchResults;

    // Fields without a member.
    CClassicWideString m_Nickname;
    CClassicString m_NewPassword;
    CClassicString m_Email;
    // The two hexadecimal values and the last number of an accepted ident answer: the server's.
    u32 m_IdentHex1 = 0;
    u32 m_IdentHex2 = 0;
    u32 m_IdentNumber = 0;
    // The message of the last ident answer, and the text of an error-50 answer.
    CClassicWideString m_IdentMessage;
    CClassicWideString m_Error50Text;
    u32 m_SubscribeAnswered = 0;
    u32 m_NextLiveTime = 0;
    // The pause the last live request set before the next, from its time to m_NextLiveTime; 0
    // after an accepted ident, when the next is due at once.
    u32 m_LivePause = 0;
    // A live request is out; SendAlive was called meanwhile, and its answer sends the next.
    u32 m_LivePending = 0;
    u32 m_LiveWanted = 0;
    u32 m_LastPubliTime = 0;
    u32 m_PubliMade = 0;
    // A publi request is out: its answer has not come yet.
    u32 m_PubliPending = 0;
    // A putgamelog request is out.
    u32 m_GameLogPending = 0;

protected:
    // ServerPort 80, every text empty, an HTTP client of its own whose answers stop at
    // s_AnswerLimit and whose requests at s_PageTimeLimitMs.
    CNetMasterServer();

    // The owner's notifications. They run inside a pass of the master server's HTTP client: an
    // owner must not release the master server from one of them.
    virtual void OnUnusedNotification() {}
    // A new host of the owner's class (its reference is taken over), or null for none.
    virtual CNetMasterHost* CreateHost() { return nullptr; }
    virtual void BeforeSendAlive() {}
    // The ident answer's body, or an empty text when no answer came.
    virtual void ConnectFinished(CClassicStringRef) {}
    virtual void HostsRefreshed() {}
    virtual void SubscribeFinished() {}

    // The requests the ident answer starts, and the two uploads below them.
    void SendDeviceCaps();
    void SendGenCaps();
    void SendGfxPerf();
    // Lists the crash logs of the data folder and posts them one after the other, each once the
    // answer to the one before has come (the file read only then), each moved into "LogCrash"
    // when its request was made. A new listing replaces the logs still waiting.
    void UploadCrashLogs();
    // Posts the data as a file of that type and id; the transfer is listed in FileTransfers
    // until its answer. Null when no request could be made, or while a transfer of that type is
    // out.
    CNetMasterServerFileTransfer* PutFile(const char* type, const char* id, const u8* data,
                                          u32 length, bool checksum, const SProperty* properties,
                                          u32 propertyCount);
    // Posts the buffer as a crash log; when a request was made the buffer is the request's (it
    // is deleted when the request ends), otherwise it stays the caller's. No request is made
    // while another putgamelog is out.
    bool PutGameLog(CClassicBufferMemory* buffer, const char* crashAddress, u32 checksum);

    // The answer handlers.
    void OnIdentAnswer(CNetHttpResult* request);
    void OnSubscribeAnswer(CNetHttpResult* request);
    void OnLiveAnswer(CNetHttpResult* request);
    void OnPubliAnswer(CNetHttpResult* request);
    void OnGenCapsAnswer(CNetHttpResult* request);
    void OnPutAnswer(CNetHttpResult* request);
    void OnGameLogSent(CNetHttpResult* request);

private:
    // A GET of the page with its keys ("" for none) whose answer goes to the handler.
    template <void (CNetMasterServer::*Handler)(CNetHttpResult*)>
    CNetHttpResult* RequestPage(const char* page, CClassicStringRef keys);
    // Closes the client, gives it the proxy settings and opens it on the server.
    void ReopenClient();
    // The live and gen_caps answers: a failed request sets ReturnedError to its HTTP error, one
    // that never ended changes nothing, an answer without a leading number gives `badAnswer`;
    // otherwise its code goes into ReturnedError and `read (code, tokens)` reads the rest, its
    // log lines bounded under the page's name.
    template <typename Read>
    void ReadCodedAnswer(CNetHttpResult* request, const char* page, u32 badAnswer, Read read);
    void ReadAcceptedIdent(NetMasterTokens& tokens);
    // The refresh period of an accepted ident or live answer, from its next token.
    static u32 ReadRefreshPeriod(NetMasterTokens& tokens);
    void ReadError50(NetMasterTokens& tokens);
    void ReadHosts(NetMasterTokens& tokens);
    void ReleaseHosts();
    CClassicString ProfileKeys();
    void SendSubscribe(const CClassicString& keys);
    // ReturnedError, the answered flag, SubscribeFinished.
    void EndSubscribe(u32 error);
    void InstallPeriodicCommand();
    // Posts the next crash log waiting, unless a putgamelog is out.
    void UploadNextCrashLog();

    CNetMasterHost* m_LocalHost = nullptr;
    // The subscribe request out (no reference: its handler clears it).
    CNetHttpResult* m_SubscribeRequest = nullptr;
    // The crash logs waiting to be posted, in the data folder, from the next one on.
    CClassicWideString m_CrashLogFolder;
    CFastBuffer<CClassicWideString> m_CrashLogs;
    u32 m_NextCrashLog = 0;
    CMwCmdFastCall* m_PeriodicCmd = nullptr;
    // Set while the destructor closes the HTTP client.
    u32 m_Destroying = 0;
};
