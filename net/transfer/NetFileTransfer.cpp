/*
 * Coordinates peer file transfers: it holds counted references to downloads, uploads, peer
 * locators and published pack descriptions, and counts current transfers and the send and receive
 * channels left against the bandwidth limits. Stopping a download source or an upload either ends
 * it in an error state, or reuses or opens a connection and sends a cancel form, with deadlines
 * for the states that wait. A finished download fills its pack description, hands its file to
 * uploads waiting on the same checksum, trims the disk cache and only then leaves the list. Two
 * rate meters count bytes and are trimmed by a scheduled command; s_Manager names the latest
 * manager built.
 */
#include "net/transfer/NetFileTransfer.h"

#include "core/base/ClassicLog.h"
#include "core/nod/MwCmd.h"
#include "core/nod/MwCmdBufferCore.h"
#include "core/nod/MwVirtualMember.h"
#include "net/engine/NetTime.h"
#include "net/message/NetForms.h"
#include "net/peer/NetClient.h"
#include "net/peer/NetConnection.h"
#include "net/peer/NetDataServer.h"
#include "net/socket/NetSocket.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "system/fid/SystemPack.h"
#include "system/file/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// The class-wide values, answered by the computed members 19 to 26.
constexpr u32 kClassValues[] = {50, 30, 100, 1024, 6, 5, 15, 5};

// Source states the manager reads or sets.
constexpr u32 kSourceConnectingForDownload = 8;
constexpr u32 kSourceTransfer = 9;
constexpr u32 kSourceWaitingForRoomUrl = 10;
constexpr u32 kSourceTransferFromUrl = 11;
constexpr u32 kSourceDone = 12;
constexpr u32 kSourceConnectingForCancel = 13;
constexpr u32 kSourceError = 14;
constexpr u32 kSourceWaitingInfo = 17;
constexpr u32 kSourceRequestInfo = 18;
// Upload states.
constexpr u32 kUploadTestingConnection = 1;
constexpr u32 kUploadWaitingOnQueue = 2;
constexpr u32 kUploadConnectingForCancel = 11;

// Cancel forms.
constexpr u32 kFormCancelToUploader = 9;
constexpr u32 kFormCancelToDownloader = 10;

// Whether the upload's state counts it as current (holding send channels).
bool IsCurrentUploadState(u32 state) {
    return state == 3 || state == 4 || state == 5 || state == 7 || state == 10;
}

// Compares the last strlen(tail) characters, lowering only ASCII A to Z in the name, so tail must
// be lowercase: "Pack.TMP" against ".tmp" compares ".TMP" as ".tmp" and matches. An empty tail
// always matches, and a name shorter than the tail never does.
bool EndsWithNoCase(const CClassicWideString& name, const char* tail) {
    const u32 n = u32(std::strlen(tail));
    if (name.GetLength() < n)
        return false;
    const char16_t* text = name.GetText() + (name.GetLength() - n);
    for (u32 i = 0; i < n; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != char16_t(tail[i]))
            return false;
    }
    return true;
}

// Leaves the download with no active source and not transferring; every stop path below calls it
// before the source changes state.
void ClearActiveSource(CNetFileTransferDownload* download) {
    download->m_IsTransfering = 0;
    download->m_ActiveSource = nullptr;
    download->m_ActiveWords[0] = 0;
}

// Releases back to front and sets the count to 0 but keeps the storage; the destructor frees it
// later with FreeItems.
template <class T>
void ReleaseAll(CFastBuffer<T*>& list) {
    for (u32 i = list.m_Count; i-- > 0;)
        list[i]->Release();
    list.m_Count = 0;
}

} // namespace

// Each entry pairs a member id with a field or, for MW_VIRTUAL entries, a value that
// GetParamVirtual computes.
#define CNETFILETRANSFER_MEMBERS(X)                                                                \
    X(Bool, 0x12018000, "AllowDownload", MW_FIELD(m_AllowDownload), "AllowDownload", 0x03, 0x380)  \
    X(Bool, 0x12018001, "AllowUpload", MW_FIELD(m_AllowUpload), "AllowUpload", 0x03, 0x380)        \
    X(Bool, 0x12018002, "AllowMServerAsInfoSource", MW_FIELD(m_AllowMServerAsInfoSource),          \
      "Allow MS Info", 0x03, 0x380)                                                                \
    X(Natural, 0x12018003, "NbOfCurrentDls", MW_FIELD(m_NbOfCurrentDls), "Nb current dls", 0x01,   \
      0x380)                                                                                       \
    X(Natural, 0x12018004, "NbOfCurrentUls", MW_FIELD(m_NbOfCurrentUls), "Nb current uls", 0x01,   \
      0x380)                                                                                       \
    X(Natural, 0x12018005, "ReceiveBandwidthLimit", MW_FIELD(m_ReceiveBandwidthLimit),             \
      "ReceiveBandwidthLimit", 0x01, 0x380)                                                        \
    X(Natural, 0x12018006, "SendBandwidthLimit", MW_FIELD(m_SendBandwidthLimit),                   \
      "SendBandwidthLimit", 0x01, 0x380)                                                           \
    X(Natural, 0x12018007, "NbSendChannelLeft", MW_FIELD(m_NbSendChannelLeft),                     \
      "NbSendChannelLeft", 0x01, 0x380)                                                            \
    X(Natural, 0x12018008, "NbSendChannelUsed", MW_FIELD(m_NbSendChannelUsed),                     \
      "NbSendChannelUsed", 0x01, 0x380)                                                            \
    X(Natural, 0x12018009, "NbReceiveChannelLeft", MW_FIELD(m_NbReceiveChannelLeft),               \
      "NbReceiveChannelLeft", 0x01, 0x380)                                                         \
    X(Natural, 0x1201800A, "NbReceiveChannelUsed", MW_FIELD(m_NbReceiveChannelUsed),               \
      "NbReceiveChannelUsed", 0x01, 0x380)                                                         \
    X(Natural, 0x1201800B, "TotalReceivingSize", MW_VIRTUAL("m_ReceiveMeter"),                     \
      "TotalReceivingSize", 0x11, 0x380)                                                           \
    X(Natural, 0x1201800C, "TotalSendingSize", MW_VIRTUAL("m_SendMeter"), "TotalSendingSize",      \
      0x11, 0x380)                                                                                 \
    X(Buffer, 0x1201800D, "PublishedPackDesc", MW_FIELD(m_PublishedPackDesc), "PublishedPackDesc", \
      0x01, 0x3F82, MwType_Class, 0x1, "PackDesc", &CSystemPackDesc::s_ClassInfo)                  \
    X(Buffer, 0x1201800E, "Uploads", MW_FIELD(m_Uploads), "Uploads", 0x01, 0x3F82, MwType_Class,   \
      0x1, "Upload", &CNetFileTransferUpload::s_ClassInfo)                                         \
    X(Buffer, 0x1201800F, "Downloads", MW_FIELD(m_Downloads), "Downloads", 0x01, 0x3F82,           \
      MwType_Class, 0x1, "Download", &CNetFileTransferDownload::s_ClassInfo)                       \
    X(Class, 0x12018010, "DiskCacheDir", MW_FIELD(m_DiskCacheDir), "DiskCacheDir", 0x01, 0x3FA0,   \
      &CSystemFidsFolder::s_ClassInfo, 0)                                                          \
    X(Natural, 0x12018011, "DiskCacheSize", MW_VIRTUAL("m_DiskCacheSize"), "DiskCacheSize", 0x11,  \
      0x380)                                                                                       \
    X(Natural, 0x12018012, "MaxFileSize", MW_FIELD(m_MaxFileSize), "MaxFileSize", 0x03, 0x380)     \
    X(Natural, 0x12018013, "MaxConnectionsDone", MW_VIRTUAL("kClassValues"), "MaxConnectionsDone", \
      0x11, 0x380)                                                                                 \
    X(Natural, 0x12018014, "MaxConnectionsInProgress", MW_VIRTUAL("kClassValues"),                 \
      "MaxConnectionsInProgress", 0x11, 0x380)                                                     \
    X(Natural, 0x12018015, "MinSizeTransfer", MW_VIRTUAL("kClassValues"), "MinSizeTransfer", 0x11, \
      0x380)                                                                                       \
    X(Natural, 0x12018016, "MaxSizeTransfer", MW_VIRTUAL("kClassValues"), "MaxSizeTransfer", 0x11, \
      0x380)                                                                                       \
    X(Natural, 0x12018017, "MaxDownloads", MW_VIRTUAL("kClassValues"), "MaxDownloads", 0x11,       \
      0x380)                                                                                       \
    X(Natural, 0x12018018, "MaxUploads", MW_VIRTUAL("kClassValues"), "MaxUploads", 0x11, 0x380)    \
    X(Natural, 0x12018019, "MaxChannelPerTransfer", MW_VIRTUAL("kClassValues"),                    \
      "MaxChannelPerTransfer", 0x11, 0x380)                                                        \
    X(Natural, 0x1201801A, "MaxChannelReservation", MW_VIRTUAL("kClassValues"),                    \
      "MaxChannelReservation", 0x11, 0x380)

MW_DEFINE_CLASS(CNetFileTransfer, MwFactory<CNetFileTransfer>, CNETFILETRANSFER_MEMBERS,
                MW_NO_CHUNKS);

CNetFileTransfer* CNetFileTransfer::s_Manager = nullptr;

// Each constructed manager replaces s_Manager, and the destructor clears it only while it still
// names this one.
CNetFileTransfer::CNetFileTransfer()
    : m_SendMeter(std::make_unique<NetRateMeter>(s_MeterSlots)),
      m_ReceiveMeter(std::make_unique<NetRateMeter>(s_MeterSlots)) {
    m_Uploads.Reserve(10);
    m_Downloads.Reserve(10);
    m_OtherNods.Reserve(10);
    s_Manager = this;
    // The trim runs with the scheduling core's buffers; without them the host trims.
    const CMwCmdBufferCore* core = CMwCmdBufferCore::GetSingleton();
    if (!core || !core->GetBuffer(2))
        return;
    m_TrimCmd = MwMakeFastCall<&CNetFileTransfer::TrimMeters>(this);
    // The extra reference keeps the trim command alive until the destructor uninstalls and
    // releases it.
    m_TrimCmd->AddRef();
    m_TrimCmd->SetBuffer(2);
    m_TrimCmd->Install();
}

CNetFileTransfer::~CNetFileTransfer() {
    // Shutdown stops and drops every transfer first, while the data server and the lists it walks
    // are still in place.
    Shutdown();
    for (u32 i = 0; i < m_Locators.m_Count; ++i)
        SNetPeerLocator::Drop(m_Locators[i]);
    m_Locators.m_Count = 0;
    m_Client = nullptr;
    m_PeerSide = nullptr;
    ReleaseAll(m_PublishedPackDesc);
    if (m_TrimCmd) {
        m_TrimCmd->Uninstall();
        m_TrimCmd->Release();
        m_TrimCmd = nullptr;
    }
    m_SendMeter.reset();
    m_ReceiveMeter.reset();
    // A later manager may already be the one named.
    if (s_Manager == this)
        s_Manager = nullptr;
    if (m_PackManager) {
        m_PackManager->m_DescReleaseCallback = nullptr;
        m_PackManager->m_PendingRemovedCallback = nullptr;
        m_PackManager->m_PackNeededCallback = nullptr;
        m_PackManager->m_RequesterCallback = nullptr;
        m_PackManager->m_RequesterCallbackObject = nullptr;
    }
    m_Uploads.FreeItems();
    m_Downloads.FreeItems();
    m_OtherNods.FreeItems();
    m_PublishedPackDesc.FreeItems();
    m_PlainPointers.FreeItems();
    m_Locators.FreeItems();
}

// Answers only the MW_VIRTUAL members of the table, with ids counted from the class id:
// TotalReceivingSize (0x0B) is 11, and MaxUploads (0x18) is 24, which answers kClassValues[5],
// that is 5. Once a meter has been reset, its total is reported as 0. Any other member returns
// MwNotOwnMember and is left to the generic path.
u32 CNetFileTransfer::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        const u32 index = member.MemberId - s_ClassId;
        switch (index) {
            case 11:
                return MwAnswerValue(out, m_ReceiveMeter ? m_ReceiveMeter->GetTotal() : 0u);
            case 12:
                return MwAnswerValue(out, m_SendMeter ? m_SendMeter->GetTotal() : 0u);
            case 17:
                return MwAnswerValue(out, u32(m_DiskCacheSize));
            default:
                if (index >= 19 && index <= 26)
                    return MwAnswerValue(out, kClassValues[index - 19]);
                return MwNotOwnMember;
        }
    });
}

// ---------------------------------------------------------------------------------------------

void CNetFileTransfer::AddDownload(CNetFileTransferDownload* download) {
    // The list's reference is dropped in RemoveDownloadFromList.
    download->AddRef();
    m_Downloads.Add(download);
}

void CNetFileTransfer::AddUpload(CNetFileTransferUpload* upload) {
    // The list's reference is dropped by ReleaseAll in Shutdown.
    upload->AddRef();
    m_Uploads.Add(upload);
}

void CNetFileTransfer::AddLocator(SNetPeerLocator* locator) {
    // Held until the destructor drops every locator.
    SNetPeerLocator::Hold(locator);
    m_Locators.Add(locator);
}

// Gives a transfer's reserved channels back. Used cannot go below 0, and left is capped at a
// thousandth of the limit: reserved 3, used 5, left 2, limit 4500 gives used 2, left min(5, 4) = 4
// and reserved 0.
void CNetFileTransfer::ReleaseChannels(u32& reserved, u32& used, u32& left, u32 limit) {
    used -= std::min(used, reserved);
    left = std::min(left + reserved, limit / 1000);
    reserved = 0;
}

// Plain function for the send callback: SendForm gets it paired with this manager, so the bytes of
// each cancel form count in the send meter.
void CNetFileTransfer::CountSentThunk(void* object, u32 bytes) {
    static_cast<CNetFileTransfer*>(object)->CountSentBytes(bytes);
}

void CNetFileTransfer::CountSentBytes(u32 bytes) {
    m_SendMeter->AddSample(bytes);
}

// Runs from the scheduled command, when the scheduling core had buffer 2; it drops the samples
// older than the window from both meters.
void CNetFileTransfer::TrimMeters() {
    // During the first second nothing is old enough (now - window would wrap).
    const u32 now = NetGetTimeMs();
    if (now < s_MeterWindowMs)
        return;
    m_SendMeter->DropOlderThan(now - s_MeterWindowMs);
    m_ReceiveMeter->DropOlderThan(now - s_MeterWindowMs);
}

// ---------------------------------------------------------------------------------------------

CNetConnection* CNetFileTransfer::OpenConnectionTo(SNetPeerLocator* locator) {
    // Returns null without a client or locator. The new server info points every address at the
    // locator, and the connection it yields may already be closed, so callers check its state
    // class.
    if (!m_Client || !locator)
        return nullptr;
    CMwNodRef info(new CNetServerInfo);
    auto* server = static_cast<CNetServerInfo*>(info.Get());
    server->m_Text2.Assign(m_Client->m_InfoText2);
    server->m_Text3.Assign(m_Client->m_InfoText3);
    server->m_Address1 = locator->m_Address;
    server->m_Address2 = locator->m_Address;
    server->m_DatagramAddress = locator->m_Address;
    server->m_StreamAddress = locator->m_Address;
    return m_Client->CreateConnection(server, "", nullptr, nullptr, 0, 1, 0);
}

// Steps run in order: stop counting the source as current, hand URL sources to StopUrlSource, free
// what the source's state holds, return a partly filled block, then either cancel at the peer or
// end in kSourceError.
void CNetFileTransfer::StopSource(CNetSource* source, CNetFileTransferDownload* download,
                                  u32 cancelAtPeer) {
    if (source->m_CountedAsCurrent) {
        source->m_CountedAsCurrent = 0;
        --m_NbOfCurrentDls;
    }
    // Whether this is the URL source is read first, because StopUrlSource may release it and clear
    // m_UrlSource.
    if (!download->m_UrlSourceUrl.IsEmpty()) {
        const bool wasUrlSource = download->m_UrlSource.Get() == source;
        StopUrlSource(source);
        if (wasUrlSource)
            return;
    }
    switch (source->m_State) {
        case kSourceConnectingForDownload:
        case kSourceTransfer:
        case kSourceTransferFromUrl:
            ClearActiveSource(download);
            // A URL transfer holds no receive channels; its data server request is cancelled
            // instead.
            if (source->m_State == kSourceTransferFromUrl) {
                CancelUrlTransferOf(source);
            } else {
                ReleaseChannels(source->m_ReservedReceiveChannels, m_NbReceiveChannelUsed,
                                m_NbReceiveChannelLeft, m_ReceiveBandwidthLimit);
                source->m_Reserved3 = 0;
            }
            break;
        case kSourceWaitingInfo:
        case kSourceRequestInfo:
        case kSourceWaitingForRoomUrl:
        case kSourceDone:
            if (source->m_State == kSourceDone)
                download->ResetChunks();
            ClearActiveSource(download);
            break;
        default:
            break;
    }
    // Only a block with progress (position past 0) goes back to the download as a chunk and is
    // detached from the source.
    if (source->m_PendingBlock && source->m_PendingBlock->GetPosition() != 0) {
        download->AddChunk(source->m_PendingBlock);
        source->m_PendingBlock = nullptr;
    }
    // A cancel is sent only when the uploader has given an upload id; otherwise the source ends in
    // error below.
    if (cancelAtPeer && source->m_IdUpload != 0) {
        source->m_State = kSourceConnectingForCancel;
        source->m_Deadline = 0;
        // With an existing connection, the form goes out at once only if it is ready; otherwise
        // the source waits in the cancel state with no deadline.
        if (auto* connection = static_cast<CNetConnection*>(source->m_Connection.Get())) {
            source->m_IsOnTransaction = 1;
            if (connection->GetStateClass() == CNetConnection::s_ClassReady)
                SendCancelToUploader(download, source, kSourceError);
            return;
        }
        // A fresh connection gets s_CancelConnectDelayMs to come up; one that is already closed
        // leaves the source in error.
        CNetConnection* connection = OpenConnectionTo(source->m_Locator);
        if (connection && connection->GetStateClass() != CNetConnection::s_ClassClosed) {
            source->m_IsOnTransaction = 1;
            source->SetConnection(connection);
            connection->m_InitialOne = 0;
            source->m_State = kSourceConnectingForCancel;
            source->m_Deadline = NetGetTimeMs() + s_CancelConnectDelayMs;
        } else {
            source->m_IsOnTransaction = 0;
            source->SetConnection(nullptr);
            source->m_State = kSourceError;
        }
        return;
    }
    source->m_IsOnTransaction = 0;
    source->SetConnection(nullptr);
    source->m_Deadline = 0;
    source->m_State = kSourceError;
}

// Without a live connection or an upload id, or when sending throws, the source is stopped with no
// cancel at the peer. That call never comes back here, so there is no loop. On success the source
// takes nextState.
void CNetFileTransfer::SendCancelToUploader(CNetFileTransferDownload* download, CNetSource* source,
                                            u32 nextState) {
    auto* connection = static_cast<CNetConnection*>(source->m_Connection.Get());
    if (!connection || connection->GetStateClass() == CNetConnection::s_ClassClosed ||
        source->m_IdUpload == 0) {
        StopSource(source, download, 0);
        return;
    }
    CNetFileTransferForm form(kFormCancelToUploader);
    // Only the first 4 bytes of the download's checksum go into the form.
    std::memcpy(form.m_Checksum, &download->m_Checksum, 4);
    form.m_UploadId = source->m_IdUpload;
    form.m_DownloadId = source->m_IdDownload;
    try {
        connection->SendForm(form, {this, &CountSentThunk});
    } catch (const CNetSystem::CNetSystemError&) {
        StopSource(source, download, 0);
        return;
    }
    source->m_State = nextState;
    source->m_IsOnTransaction = 0;
}

// An upload in a current state gives back its count and its send channels first; its file and
// stream buffers are closed in every case.
void CNetFileTransfer::StopUpload(CNetFileTransferUpload* upload, u32 cancelAtPeer) {
    if (IsCurrentUploadState(upload->m_UploadState)) {
        --m_NbOfCurrentUls;
        ReleaseChannels(upload->m_ReservedSendChannels, m_NbSendChannelUsed, m_NbSendChannelLeft,
                        m_SendBandwidthLimit);
    }
    upload->CloseOpenFile();
    upload->m_UploadState = kUploadConnectingForCancel;
    upload->m_Deadline = 0;
    // Each slot is nulled after delete, so a second StopUpload on the same upload, as
    // SendCancelToDownloader makes on failure, deletes nothing twice.
    for (CClassicBufferMemory*& stream : upload->m_Streams) {
        delete stream;
        stream = nullptr;
    }
    // Without a cancel at the peer, the upload drops its connection and ends in s_Error.
    if (!cancelAtPeer) {
        upload->m_IsOnTransaction = 0;
        upload->SetConnection(nullptr);
        upload->m_UploadState = CNetFileTransferUpload::s_Error;
        return;
    }
    if (auto* connection = static_cast<CNetConnection*>(upload->m_Connection.Get())) {
        upload->m_IsOnTransaction = 1;
        // A connection still connecting gets a deadline to come up; any other state tries to send
        // now, and SendCancelToDownloader falls back to the error path if the connection is
        // closed.
        if (connection->m_State == CNetConnection::s_StateConnecting) {
            upload->m_UploadState = kUploadConnectingForCancel;
            upload->m_Deadline = NetGetTimeMs() + s_CancelConnectDelayMs;
        } else {
            SendCancelToDownloader(upload);
        }
        return;
    }
    // Only an upload allowed to connect out opens a new connection; otherwise it ends in s_Error
    // still holding its connection reference unchanged.
    if (upload->m_CanConnectClient) {
        CNetConnection* connection = OpenConnectionTo(upload->m_Locator);
        if (connection && connection->GetStateClass() != CNetConnection::s_ClassClosed) {
            upload->m_IsOnTransaction = 1;
            upload->SetConnection(connection);
            connection->m_InitialOne = 0;
            upload->m_UploadState = kUploadConnectingForCancel;
            upload->m_Deadline = NetGetTimeMs() + s_CancelConnectDelayMs;
            return;
        }
        upload->SetConnection(nullptr);
    }
    upload->m_IsOnTransaction = 0;
    upload->m_UploadState = CNetFileTransferUpload::s_Error;
}

// On success the upload waits in s_CancelSent until s_AfterCancelSentDelayMs has passed; without a
// live connection or download id, or when sending fails, it is stopped with no cancel.
void CNetFileTransfer::SendCancelToDownloader(CNetFileTransferUpload* upload) {
    auto* connection = static_cast<CNetConnection*>(upload->m_Connection.Get());
    if (!connection || connection->GetStateClass() == CNetConnection::s_ClassClosed ||
        upload->m_IdDownload == 0) {
        StopUpload(upload, 0);
        return;
    }
    CNetFileTransferForm form(kFormCancelToDownloader);
    std::memcpy(form.m_Checksum, &upload->m_Checksum, 4);
    form.m_UploadId = upload->m_IdUpload;
    form.m_DownloadId = upload->m_IdDownload;
    try {
        connection->SendForm(form, {this, &CountSentThunk});
    } catch (const CNetSystem::CNetSystemError&) {
        StopUpload(upload, 0);
        return;
    }
    upload->m_UploadState = CNetFileTransferUpload::s_CancelSent;
    upload->m_Deadline = NetGetTimeMs() + s_AfterCancelSentDelayMs;
    upload->m_IsOnTransaction = 0;
}

// Acts only on a source in kSourceTransferFromUrl or kSourceDone. A done source resets the
// download's chunks first.
void CNetFileTransfer::StopUrlSource(CNetSource* source) {
    if (source->m_CountedAsCurrent) {
        source->m_CountedAsCurrent = 0;
        --m_NbOfCurrentDls;
    }
    if (source->m_State != kSourceTransferFromUrl && source->m_State != kSourceDone)
        return;
    CNetFileTransferDownload* download = source->m_Download;
    if (source->m_State == kSourceDone && download)
        download->ResetChunks();
    // The test is for any URL source on the download; ReleaseUrlSource itself checks whether it is
    // this one.
    if (!download || download->m_UrlSource.Get()) {
        ReleaseUrlSource(source);
        return;
    }
    // Otherwise the source goes back to waiting for a connection with its text and word cleared,
    // and the download resumes its sources.
    source->m_State = CNetSource::s_WaitingConnection;
    source->SetConnection(nullptr);
    source->m_Deadline = 0;
    source->m_ManagerWord = 0;
    source->m_Text.SetLength(0);
    ClearActiveSource(download);
    download->ResumeSources();
}

// Drops the served reference and cancels the data server request when this source is the one
// served. Only the download's own URL source then loses its file ownership count and is detached,
// leaving the download inactive.
void CNetFileTransfer::ReleaseUrlSource(CNetSource* source) {
    // Both references may go below; the source stays alive to the end.
    CMwNodRef keep(source);
    if (source == m_ServedUrlSource) {
        m_ServedUrlSource->Release();
        m_ServedUrlSource = nullptr;
        if (m_DataServer)
            m_DataServer->CancelRequest();
    }
    CNetFileTransferDownload* download = source->m_Download;
    if (!download || download->m_UrlSource.Get() != source)
        return;
    if (source->m_OwnsFile) {
        source->m_OwnsFile = 0;
        --download->m_NbOfEffectiveSources;
    }
    download->m_UrlSource.Set(nullptr);
    ClearActiveSource(download);
    download->m_IsActive = 0;
    // Without a pack description only the download's word decides.
    const auto* desc = static_cast<const CSystemPackDesc*>(download->m_PackDesc.Get());
    if ((desc && desc->m_State == 0) || download->m_Words[0] == 0)
        download->m_DownloadState = CNetFileTransferDownload::s_Stopped;
}

void CNetFileTransfer::CancelUrlTransferOf(CNetSource* source) {
    if (source == m_ServedUrlSource && m_DataServer)
        m_DataServer->CancelRequest();
}

// Uploads with the same checksum that have no file and are testing, queued, in error or cancelling
// get the download's file and name and go back on the queue after s_BackOnQueueDelayMs. When the
// download has no file, they are cancelled at the peer instead. A zero checksum matches nothing.
void CNetFileTransfer::ServeWaitingUploads(CNetFileTransferDownload* download) {
    if (download->m_Checksum == 0)
        return;
    for (u32 i = 0; i < m_Uploads.m_Count; ++i) {
        CNetFileTransferUpload* upload = m_Uploads[i];
        const u32 state = upload->m_UploadState;
        if (upload->m_Checksum != download->m_Checksum || upload->m_File ||
            !(state == kUploadTestingConnection || state == kUploadWaitingOnQueue ||
              state == CNetFileTransferUpload::s_Error || state == kUploadConnectingForCancel))
            continue;
        if (download->m_File) {
            upload->m_File = download->m_File;
            upload->m_Name = download->m_Name;
            upload->m_FileName = download->m_FileName;
            upload->m_UploadState = kUploadWaitingOnQueue;
            upload->m_Deadline = NetGetTimeMs() + s_BackOnQueueDelayMs;
        } else {
            StopUpload(upload, 1);
        }
    }
}

void CNetFileTransfer::CancelUploadsOf(u32 checksum) {
    // A zero checksum cancels nothing.
    if (checksum == 0)
        return;
    for (u32 i = 0; i < m_Uploads.m_Count; ++i) {
        if (m_Uploads[i]->m_Checksum == checksum)
            StopUpload(m_Uploads[i], 1);
    }
}

// Sources are stopped without cancels and their references dropped, then the URL source and chunks
// are cleared. The last step may release the download's last reference, so callers keep one of
// their own.
void CNetFileTransfer::RemoveDownload(CNetFileTransferDownload* download) {
    for (u32 i = 0; i < download->m_Sources.m_Count; ++i)
        StopSource(static_cast<CNetSource*>(download->m_Sources[i]), download, 0);
    for (u32 i = 0; i < download->m_Sources.m_Count; ++i)
        download->m_Sources[i]->Release();
    download->m_Sources.SetCount(0);
    if (auto* urlSource = static_cast<CNetSource*>(download->m_UrlSource.Get()))
        ReleaseUrlSource(urlSource);
    download->ResetChunks();
    RemoveDownloadFromList(download);
}

// Shifting the tail keeps the order of the remaining downloads. A download not in the list is left
// alone, so a second removal does nothing.
void CNetFileTransfer::RemoveDownloadFromList(CNetFileTransferDownload* download) {
    CNetFileTransferDownload** end = m_Downloads.m_Items + m_Downloads.m_Count;
    CNetFileTransferDownload** at = std::find(m_Downloads.m_Items, end, download);
    if (at == end)
        return;
    std::copy(at + 1, end, at);
    --m_Downloads.m_Count;
    // The pack description is detached before the list's reference is dropped.
    download->m_PackDesc.Set(nullptr);
    download->Release();
}

CNetFileTransferDownload* CNetFileTransfer::FindDownloadByFid(CSystemFid* fid) {
    for (u32 i = 0; i < m_Downloads.m_Count; ++i) {
        if (m_Downloads[i]->m_File == fid)
            return m_Downloads[i];
    }
    return nullptr;
}

CNetFileTransferUpload* CNetFileTransfer::FindUploadByFid(CSystemFid* fid) {
    for (u32 i = 0; i < m_Uploads.m_Count; ++i) {
        if (m_Uploads[i]->m_File == fid)
            return m_Uploads[i];
    }
    return nullptr;
}

void CNetFileTransfer::PublishPackDesc(CSystemPackDesc* desc) {
    if (desc->m_Fid && desc->m_Fid->IsKindOf(CSystemFidFile::s_ClassId)) {
        auto* file = static_cast<CSystemFidFile*>(desc->m_Fid);
        // A file that reports size 0 is refreshed first, so its size is known once it is
        // published.
        if (file->m_ByteSize == 0) {
            file->m_Flags |= kSystemFidRefreshBits;
            file->Refresh(nullptr);
        }
    }
    CSystemPackDesc** end = m_PublishedPackDesc.m_Items + m_PublishedPackDesc.m_Count;
    // A description already published is not added again, so it holds a single reference until the
    // destructor releases it.
    if (std::find(m_PublishedPackDesc.m_Items, end, desc) != end)
        return;
    desc->AddRef();
    m_PublishedPackDesc.Add(desc);
}

void CNetFileTransfer::UpdateDownloadState(CNetFileTransferDownload* download) {
    // A download with a URL source or any source is processing; with none it waits for sources
    // with no deadline.
    if (download->m_UrlSource.Get() || download->m_Sources.m_Count != 0) {
        download->m_DownloadState = CNetFileTransferDownload::s_Processing;
    } else {
        download->m_DownloadState = CNetFileTransferDownload::s_WaitingSources;
        download->m_Deadline = 0;
    }
}

// ---------------------------------------------------------------------------------------------

void CNetFileTransfer::OnDownloadCompleted(CNetFileTransferDownload* download) {
    // The download leaves the list at the end; it lives until this call is over.
    CMwNodRef keep(download);
    // The keep reference holds the download alive until RemoveDownloadFromList at the end drops
    // the list's reference.
    if (auto* desc = static_cast<CSystemPackDesc*>(download->m_PackDesc.Get())) {
        if (desc->m_Present == 0)
            desc->m_Present = 1;
        if (!download->m_Url.IsEmpty())
            desc->m_Url.Assign(download->m_Url);
        desc->SetFid(download->m_File, 0);
        desc->SetPendingTransfer(nullptr);
        if (desc->m_Name.IsEmpty())
            desc->m_Name = download->m_Name;
        CSystemEngine* engine = GetSystemEngine();
        // Only for downloads fetched from a URL whose description has no locator yet: the URL is
        // written next to the file as its full name plus ".loc", for example "pack.zip" gives
        // "pack.zip.loc".
        if (!download->m_UrlSourceUrl.IsEmpty() && !desc->m_LocatorFid && engine &&
            download->m_File && download->m_File->IsKindOf(CSystemFidFile::s_ClassId)) {
            CClassicWideString locatorName;
            static_cast<CSystemFidFile*>(download->m_File)->GetFullFileName(locatorName);
            locatorName.Append(u".loc");
            // The locator is known only once its file is there.
            if (CSystemPackManager::WriteBufferToFile(download->m_Url, locatorName))
                desc->SetLocatorFid(engine->FindFidByFullPath(locatorName, true));
        }
        if (download->m_PriorityLevel < s_NoTouchPriority)
            desc->TouchDate();
        PublishPackDesc(desc);
    }
    // Waiting uploads are served and the cache cleaned while the download is still listed, so
    // CleanCache, which skips files of listed downloads, cannot delete the file just received.
    ServeWaitingUploads(download);
    CleanCache();
    RemoveDownloadFromList(download);
}

void CNetFileTransfer::RestartDownload(CNetFileTransferDownload* download) {
    // With the file cleared, a download that has no sources and cannot ask the master server
    // reaches ServeWaitingUploads, which then cancels the matching uploads at the peer.
    download->ResetChunks();
    download->m_File = nullptr;
    if (!download->m_UrlSource.Get() && download->m_Sources.m_Count == 0) {
        // At most one master server info source is added, and only when the download has not asked
        // before; it becomes the active source at once.
        if (AllowsMServerInfo() && !download->m_AlreadyAskedMServer) {
            auto* source = new CNetSource;
            download->AddSource(source);
            source->m_State = kSourceWaitingInfo;
            source->SetLocator(nullptr);
            source->m_IsSourceFromMS = 1;
            source->m_ManagerWord = m_MasterSourceWord;
            source->m_Download = download;
            download->m_ActiveWords[0] = 0;
            download->m_IsTransfering = 1;
            download->m_ActiveSource = source;
            ++download->m_NbOfEffectiveSources;
            download->m_DownloadState = CNetFileTransferDownload::s_Processing;
        } else {
            ServeWaitingUploads(download);
        }
    }
    UpdateDownloadState(download);
}

// A present description loses its file and pending transfer; an absent one is marked present.
// Uploads sharing the checksum are then cancelled before the download is removed.
void CNetFileTransfer::CancelDownload(CNetFileTransferDownload* download) {
    CMwNodRef keep(download);
    if (auto* desc = static_cast<CSystemPackDesc*>(download->m_PackDesc.Get())) {
        if (desc->m_Present) {
            if (desc->m_Name.IsEmpty())
                desc->m_Name = download->m_Name;
            desc->SetFid(nullptr, 0);
            desc->SetPendingTransfer(nullptr);
        } else {
            desc->m_Present = 1;
        }
    }
    CancelUploadsOf(download->m_Checksum);
    RemoveDownload(download);
}

// ---------------------------------------------------------------------------------------------

bool CNetFileTransfer::DeleteCacheFile(CSystemFid* fid, CSystemPackDesc* desc,
                                       const char* logText) {
    // The file is refreshed before removal so its size is current. Returns false, changing
    // nothing, when the file cannot be removed.
    auto* file = static_cast<CSystemFidFile*>(fid);
    file->Refresh(nullptr);
    // The file's own path: collected fids may lie in sub-folders of the cache.
    CClassicWideString path;
    file->GetFullFileName(path);
    if (!RemoveFile(path, false))
        return false;
    if (desc)
        desc->SetFid(nullptr, 0);
    // A host figure below the files' sizes stops at 0 instead of wrapping.
    m_DiskCacheSize = m_DiskCacheSize > file->m_ByteSize ? m_DiskCacheSize - file->m_ByteSize : 0;
    CSystemEngine::DeleteFid(fid);
    g_ClassicLogLine.SetLength(0);
    g_ClassicLogLine.Append(logText);
    ClassicLogAppendWideText(g_ClassicLogLine, path);
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLineToFiles();
    return true;
}

// Runs only at or above the limit. It deletes every orphan file, then pack files oldest first by
// ComparePackDescDates until the size drops below the limit.
void CNetFileTransfer::CleanCache() {
    if (m_DiskCacheSize < m_DiskCacheLimit)
        return;
    // Without the pack manager every pack file would look like an orphan.
    if (!m_PackManager || !m_DiskCacheDir)
        return;
    m_DiskCacheDir->Refresh(1);
    CFastBuffer<CSystemFid*> fids;
    m_DiskCacheDir->CollectFids(fids, true);

    // One look-up table per pass (the first description of a file wins, as GetPackDescOfFid).
    std::unordered_map<CSystemFid*, CSystemPackDesc*> descOfFid;
    const CFastBuffer<CSystemPackDesc*>& descs = m_PackManager->GetPackDescs();
    for (u32 i = 0; i < descs.m_Count; ++i) {
        // emplace does not overwrite, so a later description of the same file is ignored.
        if (descs[i]->m_Fid)
            descOfFid.emplace(descs[i]->m_Fid, descs[i]);
    }

    CFastBuffer<CSystemFid*> orphans;
    CFastBuffer<CSystemPackDesc*> packs;
    for (u32 i = 0; i < fids.m_Count; ++i) {
        CSystemFid* fid = fids[i];
        if (!fid->IsKindOf(CSystemFidFile::s_ClassId))
            continue;
        const CClassicWideString& name = static_cast<CSystemFidFile*>(fid)->m_FileName;
        // The pack manager's own file, "locators.txt", and ".tmp" or ".loc" files are never
        // deleted.
        if ((!m_PackManager->m_FileName.IsEmpty() &&
             name.CompareNoCase(m_PackManager->m_FileName) == 0) ||
            name.CompareNoCaseNarrow("locators.txt") == 0 || EndsWithNoCase(name, ".tmp") ||
            EndsWithNoCase(name, ".loc"))
            continue;
        // Files owned by a listed download or upload are kept.
        if (FindDownloadByFid(fid) || FindUploadByFid(fid))
            continue;
        const auto found = descOfFid.find(fid);
        CSystemPackDesc* desc = found == descOfFid.end() ? nullptr : found->second;
        if (desc) {
            if (desc->IsInUse() || m_PackManager->IsPackDescPending(desc))
                continue;
            packs.Add(desc);
        } else if (!fid->m_Nod) {
            // A file with no description counts as an orphan only when no nod is attached to it.
            orphans.Add(fid);
        }
    }

    for (u32 i = 0; i < orphans.m_Count; ++i)
        DeleteCacheFile(orphans[i], nullptr, "[NetFileTransfer] CleanCache : Delete Fid :");
    // Packs are removed only if deleting orphans did not bring the size under the limit.
    if (m_DiskCacheSize >= m_DiskCacheLimit && packs.m_Count != 0) {
        // stable_sort keeps the collection order of descriptions whose dates compare equal.
        std::stable_sort(packs.m_Items, packs.m_Items + packs.m_Count,
                         [](const CSystemPackDesc* a, const CSystemPackDesc* b) {
                             return ComparePackDescDates(a, b) < 0;
                         });
        for (u32 i = 0; i < packs.m_Count; ++i) {
            DeleteCacheFile(packs[i]->m_Fid, packs[i],
                            "[NetFileTransfer] CleanCache : Delete PackDesc from Fid :");
            // A failed deletion leaves the size unchanged, and the loop moves on to the next pack.
            if (m_DiskCacheSize < m_DiskCacheLimit)
                break;
        }
    }
    orphans.FreeItems();
    packs.FreeItems();
    fids.FreeItems();
}

// ---------------------------------------------------------------------------------------------

void CNetFileTransfer::Shutdown() {
    // Uploads are stopped without cancels before their references are released.
    for (u32 i = 0; i < m_Uploads.m_Count; ++i)
        StopUpload(m_Uploads[i], 0);
    ReleaseAll(m_Uploads);
    if (m_DataServer)
        m_DataServer->Reset();
    if (m_DataServerNod) {
        m_DataServerNod->Release();
        m_DataServerNod = nullptr;
    }
    if (m_ServedUrlSource)
        StopUrlSource(m_ServedUrlSource);
    ReleaseAll(m_OtherNods);
    // CancelDownload removes entry 0 from the list on each pass, so the loop ends when the list is
    // empty.
    while (m_Downloads.m_Count != 0)
        CancelDownload(m_Downloads[0]);
    // With every transfer gone, all counts and channel figures restart from 0.
    m_NbOfCurrentDls = 0;
    m_NbOfCurrentUls = 0;
    m_NbSendChannelLeft = 0;
    m_NbSendChannelUsed = 0;
    m_NbReceiveChannelLeft = 0;
    m_NbReceiveChannelUsed = 0;
    std::fill(std::begin(m_Words), std::end(m_Words), 0u);
    std::fill(std::begin(m_LastWords), std::end(m_LastWords), 0u);
}
