#pragma once
// CNetFileTransfer: the peer file-transfer manager. It keeps the downloads and uploads
// (NetFileTransferNods.h), the pack descriptions it publishes, the peer locators it knows, a send
// and a receive meter and the channel counts; it opens connections to peers through the host's
// client, tells peers when a transfer is cancelled (forms of kind 9 and 10), hands a finished
// download to the pack manager (with its ".loc" companion) and keeps the disk cache below its
// limit (CleanCache).
//
// One manager at a time (s_Manager). It is made by its class factory; the host then fills the
// host fields below (client, pack manager, data server, cache folder, sizes and limits) and calls
// the three lifecycle operations. Nothing in the engine makes or drives a manager.
#include "core/base/FastBuffer.h"
#include "core/nod/MwNod.h"
#include "net/http/NetRateMeter.h"
#include "net/transfer/NetFileTransferNods.h"

#include <memory>

class CMwCmdFastCall;
class CNetClient;
class CNetDataServer;
class CSystemFid;
class CSystemFids;
class CSystemPackDesc;
class CSystemPackManager;

class CNetFileTransfer : public CMwNod {
    MW_DECLARE_CLASS(CNetFileTransfer, CMwNod, 0x12018000)
public:
    // Deadlines, in milliseconds after now.
    static constexpr u32 s_CancelConnectDelayMs = 60000;
    static constexpr u32 s_AfterCancelSentDelayMs = 15000;
    static constexpr u32 s_BackOnQueueDelayMs = 600000;
    // The meters keep the samples of the last second.
    static constexpr u32 s_MeterWindowMs = 1000;
    static constexpr u32 s_MeterSlots = 100;
    // A download at this priority or above does not touch its pack's date.
    static constexpr u32 s_NoTouchPriority = 200;

    // The defaults; the class-wide pointer names the new manager; the trim command is installed
    // on command buffer 2 when the scheduling core has its buffers.
    CNetFileTransfer();
    CNetFileTransfer(const CNetFileTransfer&) = delete;
    CNetFileTransfer& operator=(const CNetFileTransfer&) = delete;
    // Shutdown, then everything else let go (see the source).
    ~CNetFileTransfer() override;

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;

    // Virtual operations, in their slot order.
    virtual u32 AnswerZero1() { return 0; }
    virtual u32 AnswerZero2() { return 0; }
    virtual u32 AllowsMServerInfo() { return m_AllowMServerAsInfoSource; }
    virtual void OnHostEvent(void*) {}
    // Hands the file to its pack description, writes the ".loc" companion, publishes the pack,
    // serves the uploads waiting for it, cleans the cache and drops the download.
    virtual void OnDownloadCompleted(CNetFileTransferDownload* download);
    // Starts over: chunks and file reset, a master-server source when it has none.
    virtual void RestartDownload(CNetFileTransferDownload* download);
    // Stops every source, cancels the uploads of its checksum and drops it.
    virtual void CancelDownload(CNetFileTransferDownload* download);

    // A connection to the peer at the locator's address; null when the client gives none. A
    // CNetSystemError of the connect passes to the caller.
    CNetConnection* OpenConnectionTo(SNetPeerLocator* locator);
    void StopSource(CNetSource* source, CNetFileTransferDownload* download, u32 cancelAtPeer);
    void SendCancelToUploader(CNetFileTransferDownload* download, CNetSource* source,
                              u32 nextState);
    void StopUpload(CNetFileTransferUpload* upload, u32 cancelAtPeer);
    void SendCancelToDownloader(CNetFileTransferUpload* upload);
    void StopUrlSource(CNetSource* source);
    void ReleaseUrlSource(CNetSource* source);
    void CancelUrlTransferOf(CNetSource* source);
    void ServeWaitingUploads(CNetFileTransferDownload* download);
    void CancelUploadsOf(u32 checksum);
    void RemoveDownload(CNetFileTransferDownload* download);
    void RemoveDownloadFromList(CNetFileTransferDownload* download);
    CNetFileTransferDownload* FindDownloadByFid(CSystemFid* fid);
    CNetFileTransferUpload* FindUploadByFid(CSystemFid* fid);
    // Lists the description once, with one reference; a file whose size reads 0 is refreshed.
    void PublishPackDesc(CSystemPackDesc* desc);
    void UpdateDownloadState(CNetFileTransferDownload* download);
    // Deletes unused cache files while the cache size is at or above the limit: every orphan,
    // then packs, least recently touched first, until below.
    void CleanCache();
    // Stops and drops every transfer; the counts go to 0.
    void Shutdown();
    // The after-send callback of every form sent: counted in the send meter.
    void CountSentBytes(u32 bytes);
    // Drops the meters' samples older than the window.
    void TrimMeters();

    // Appends the transfer with one reference (the host's transfer logic and the tests).
    void AddDownload(CNetFileTransferDownload* download);
    void AddUpload(CNetFileTransferUpload* upload);
    // Holds the locator in the manager's list.
    void AddLocator(SNetPeerLocator* locator);

    NetRateMeter& GetSendMeter() { return *m_SendMeter; }
    NetRateMeter& GetReceiveMeter() { return *m_ReceiveMeter; }
    CMwCmdFastCall* GetTrimCommand() const { return m_TrimCmd; }

    // The manager now alive, or null.
    static CNetFileTransfer* s_Manager;

    CFastBuffer<CNetFileTransferUpload*> m_Uploads;
    CFastBuffer<CNetFileTransferDownload*> m_Downloads;
    // Referenced nods that nothing here adds; released at shutdown.
    CFastBuffer<CMwNod*> m_OtherNods;
    u32 m_NbOfCurrentDls = 0;
    u32 m_NbOfCurrentUls = 0;
    CFastBuffer<CSystemPackDesc*> m_PublishedPackDesc;
    // Plain pointers that nothing here adds; freed at destruction.
    CFastBuffer<void*> m_PlainPointers;

    // Host fields: set by the host after construction, none referenced.
    void* m_PeerSide = nullptr;
    CNetClient* m_Client = nullptr;
    CSystemPackManager* m_PackManager = nullptr;
    u8 m_Unused[16] = {};

    CFastBuffer<SNetPeerLocator*> m_Locators;

private:
    std::unique_ptr<NetRateMeter> m_SendMeter;
    std::unique_ptr<NetRateMeter> m_ReceiveMeter;
    CMwCmdFastCall* m_TrimCmd = nullptr;

public:
    CNetDataServer* m_DataServer = nullptr;
    // The URL source whose file the data server is fetching; one reference held.
    CNetSource* m_ServedUrlSource = nullptr;
    // Released after the data server's reset at shutdown; one reference held.
    CMwNod* m_DataServerNod = nullptr;
    u32 m_Word1 = 0;
    u32 m_AllowUpload = 1;
    u32 m_AllowDownload = 1;
    u32 m_AllowMServerAsInfoSource = 1;
    // Copied into each master-server source made here.
    u32 m_MasterSourceWord = 1;
    u32 m_MaxFileSize = 0;
    u32 m_SendBandwidthLimit = 0;
    u32 m_ReceiveBandwidthLimit = 0;
    u32 m_Word2 = 0;
    u32 m_NbSendChannelLeft = 0;
    u32 m_NbSendChannelUsed = 0;
    u32 m_NbReceiveChannelLeft = 0;
    u32 m_NbReceiveChannelUsed = 0;
    u32 m_Words[6] = {};
    CSystemFids* m_DiskCacheDir = nullptr;
    // The bytes in the cache folder, lowered as files are deleted; the limit from which the
    // cache is cleaned.
    u64 m_DiskCacheSize = 0;
    u64 m_DiskCacheLimit = 0;
    u32 m_LastWords[2] = {};

private:
    // The channel release of a source (receive side) or an upload (send side).
    void ReleaseChannels(u32& reserved, u32& used, u32& left, u32 limit);
    // Removes the cache file from disk; when it went, unbinds the description (if any), lowers
    // the cache size, deletes the file id and logs the text with the path. False when it stays.
    bool DeleteCacheFile(CSystemFid* fid, CSystemPackDesc* desc, const char* logText);
    static void CountSentThunk(void* object, u32 bytes);
};
