#pragma once
// The records of the peer file transfer: one CNetFileTransferDownload per file this engine
// fetches, one CNetFileTransferUpload per file it serves to a peer (both CNetFileTransferNod),
// and one CNetSource per place a download can get its bytes from (a peer, the master server or a
// URL). Their states are driven by the transfer manager and the receive side of the
// connections; here are their fields, defaults, state names and the few operations they carry.
#include "core/base/ClassicString.h"
#include "core/base/FastBuffer.h"
#include "core/nod/MwNod.h"
#include "net/socket/NetAddress.h"

class CClassicBuffer;
class CClassicBufferFile;
class CClassicBufferMemory;
class CNetConnection;
class CNetSource;
class CSystemFid;

// A peer's address shared by the sources, uploads and the manager's list. Every holder adds one
// to the count (Hold) and takes it off when it lets go (Drop), which deletes the record at 0.
struct SNetPeerLocator {
    CNetAddress m_Address;
    u32 m_RefCount = 0;

    static void Hold(SNetPeerLocator* locator);
    static void Drop(SNetPeerLocator* locator);
};

// The object a chunk record may own beside its data; deleted with the record.
class CNetChunkOwner {
public:
    virtual ~CNetChunkOwner() = default;
};

// Bytes received for a download and not yet written to its file.
struct SNetChunk {
    static constexpr u32 s_KindString = 1; // m_Data is a CClassicString
    static constexpr u32 s_KindBuffer = 2; // m_Data is a CClassicBuffer

    SNetChunk() = default;
    SNetChunk(const SNetChunk&) = delete;
    SNetChunk& operator=(const SNetChunk&) = delete;
    // Deletes the data by its kind, then the owner.
    ~SNetChunk();

    CNetChunkOwner* m_Owner = nullptr;
    void* m_Data = nullptr;
    u32 m_Kind = 0;
    // The download's CurrentOffset when the chunk was added.
    u32 m_Offset = 0;
    u32 m_Size = 0;
    u32 m_Reserved = 0;
    u32 m_One = 1;
};

class CNetFileTransferNod : public CMwNod {
    MW_DECLARE_CLASS(CNetFileTransferNod, CMwNod, 0x1201A000)
public:
    static constexpr u32 s_ChecksumMemberId = 0x1201A001;

    CNetFileTransferNod(const CNetFileTransferNod&) = delete;
    CNetFileTransferNod& operator=(const CNetFileTransferNod&) = delete;
    // Closes and deletes the open file (its pending I/O cancelled first).
    ~CNetFileTransferNod() override;

    // Checksum: the checksum as "0x%X", in one text shared by every transfer (each read
    // replaces it).
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;

    // The pack this transfer belongs to; one reference held.
    CMwNodRef m_PackDesc;
    // The file being read or written; owned.
    CClassicBufferFile* m_OpenFile = nullptr;
    // Not referenced.
    CSystemFid* m_File = nullptr;
    u32 m_Reserved = 0;
    CClassicWideString m_Name;
    CClassicWideString m_FileName;
    // The file's identity; 0: none.
    u32 m_Checksum = 0;
    // Bytes already transferred.
    u32 m_CurrentOffset = 0;
    u32 m_TotalSize = 0;
    // Engine-clock milliseconds at which the current step times out; 0: none.
    u32 m_Deadline = 0;

protected:
    CNetFileTransferNod() = default;
    // Cancels, closes and deletes the open file; nothing without one.
    void CloseOpenFile();
};

class CNetFileTransferDownload : public CNetFileTransferNod {
    MW_DECLARE_CLASS(CNetFileTransferDownload, CNetFileTransferNod, 0x1201C000)
public:
    static constexpr u32 s_Error = 0;
    static constexpr u32 s_Done = 1;
    static constexpr u32 s_Processing = 2;
    static constexpr u32 s_WaitingSources = 3;
    static constexpr u32 s_Stopped = 4;
    static constexpr u32 s_OnTermination = 5;
    static constexpr u32 s_Simulate = 6;

    CNetFileTransferDownload() = default;
    // Releases the URL source, the pack and every source; chunk records still held are deleted
    // in memory (the partial file is never touched here: that is ResetChunks' business).
    ~CNetFileTransferDownload() override;

    // PriorityLevel, NbOfEffectiveSources and MSErrorCount as u32.
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;

    // Appends a chunk of the buffer's written bytes (its position) at CurrentOffset, which moves
    // past them; the download owns the buffer from then on.
    void AddChunk(CClassicBuffer* buffer);
    // Deletes every chunk (last first), closes the open file, deletes the partial file with its
    // file id, and puts CurrentOffset back to 0. The partial path is kept.
    void ResetChunks();
    // Paused sources (16) wait for a connection again (0); those parked in 20 wait for room on
    // the URL road (10). The others keep their state.
    void ResumeSources();
    // Appends the source to Sources with one reference.
    void AddSource(CNetSource* source);

    u32 m_DownloadState = s_WaitingSources;
    // The full path of the file being written.
    CClassicWideString m_PartialPath;
    // Where the file came from (written into its ".loc" companion).
    CClassicString m_Url;
    CFastBuffer<SNetChunk*> m_ReceivedChunks;
    u32 m_Reserved1 = 0;
    // The source transferring now; not referenced.
    CNetSource* m_ActiveSource = nullptr;
    // The data server's source; one reference held.
    CMwNodRef m_UrlSource;
    CClassicString m_Text;
    u8 m_MSErrorCount = 0;
    u8 m_PriorityLevel = 0;
    u8 m_Byte50 = 50;
    u32 m_IsActive = 1;
    // Cleared together with the active source.
    u32 m_ActiveWords[3] = {0, 1, 0};
    u32 m_IsTransfering = 0;
    u32 m_AlreadyAskedMServer = 0;
    // The first, when 0, stops a download whose URL source is released.
    u32 m_Words[2] = {1, 1};
    // Not empty: stopping a source goes through the URL steps, completion writes a locator.
    CClassicString m_UrlSourceUrl;
    // CNetSource nods, one reference each (kept as nods, the way the reflection reads them).
    CFastArray<CMwNod*> m_Sources;
    u32 m_NbOfEffectiveSources = 0;
};

class CNetFileTransferUpload : public CNetFileTransferNod {
    MW_DECLARE_CLASS(CNetFileTransferUpload, CNetFileTransferNod, 0x1201D000)
public:
    static constexpr u32 s_Waiting = 0;
    static constexpr u32 s_Error = 8;
    static constexpr u32 s_Done = 9;
    // Stored by the manager once it has sent a cancel; it has no name.
    static constexpr u32 s_CancelSent = 13;

    // The next upload id.
    CNetFileTransferUpload();
    // Drops the locator, closes (unless already closed) and releases both connections, and
    // deletes the two streams.
    ~CNetFileTransferUpload() override;

    // IdUpload and IdDownload as u32.
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;

    // The same connection changes nothing; otherwise the current one is closed (unless already
    // closed) and released, and the new one (or null) kept with a reference.
    void SetConnection(CNetConnection* connection);
    // Holds the locator (null: none), dropping the one held.
    void SetLocator(SNetPeerLocator* locator);
    // For tests: the next upload takes value + 1 (wrapping to 0 after 65535).
    static void SetIdCounter(u16 value) { s_IdCounter = value; }

    u32 m_UploadState = s_Waiting;
    u16 m_IdUpload;
    // The peer's id for this transfer.
    u16 m_IdDownload = 0;
    u32 m_IsOnTransaction = 0;
    u32 m_Reserved1 = 0;
    // Counted.
    SNetPeerLocator* m_Locator = nullptr;
    // One reference held.
    CMwNodRef m_Connection;
    // Whether this side may open a connection to the peer itself.
    u32 m_CanConnectClient = 0;
    // One reference held.
    CMwNodRef m_SecondConnection;
    u8 m_Reserved2 = 0;
    u32 m_Word10240 = 10240;
    u32 m_Reserved3 = 0;
    // How many of the manager's send channels this upload holds.
    u32 m_ReservedSendChannels = 0;
    // Owned.
    CClassicBufferMemory* m_Streams[2] = {nullptr, nullptr};

private:
    static u16 s_IdCounter;
};

class CNetSource : public CMwNod {
    MW_DECLARE_CLASS(CNetSource, CMwNod, 0x1201E000)
public:
    static constexpr u32 s_WaitingConnection = 0;
    static constexpr u32 s_WaitingForRoomUrl = 10;
    static constexpr u32 s_Paused = 16;
    // Parked until the URL road has room; it has no name.
    static constexpr u32 s_ParkedForUrl = 20;

    // The next download id.
    CNetSource();
    CNetSource(const CNetSource&) = delete;
    CNetSource& operator=(const CNetSource&) = delete;
    // Closes (unless already closed) and releases the connection, drops the locator and deletes
    // the pending block.
    ~CNetSource() override;

    // IdUpload and IdDownload as u32.
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;

    // As CNetFileTransferUpload::SetConnection.
    void SetConnection(CNetConnection* connection);
    // Holds the locator (null: none), dropping the one held.
    void SetLocator(SNetPeerLocator* locator);
    // For tests: the next source takes value + 1 (wrapping to 0 after 65535).
    static void SetIdCounter(u16 value) { s_IdCounter = value; }

    u32 m_State = s_WaitingConnection;
    // The download served; not referenced.
    CNetFileTransferDownload* m_Download = nullptr;
    u16 m_IdDownload;
    // The peer's upload id, once it accepts.
    u16 m_IdUpload = 0;
    // While set, counted in the download's NbOfEffectiveSources.
    u32 m_OwnsFile = 1;
    // While set, counted in the manager's current downloads.
    u32 m_CountedAsCurrent = 0;
    u32 m_Reserved1 = 0;
    // Counted.
    SNetPeerLocator* m_Locator = nullptr;
    // One reference held.
    CMwNodRef m_Connection;
    u32 m_IsOnTransaction = 0;
    u32 m_Reserved2 = 0;
    // How many of the manager's receive channels this source holds.
    u32 m_ReservedReceiveChannels = 0;
    u32 m_Reserved3 = 0;
    CClassicString m_Text;
    // Set from the manager's word for a master-server source, cleared on reset.
    u32 m_ManagerWord = 1;
    u32 m_Deadline = 0;
    u8 m_Bytes[3] = {0, 0, 0};
    u32 m_IsSourceFromMS = 0;
    // Received bytes not yet handed to the download; owned.
    CClassicBufferMemory* m_PendingBlock = nullptr;

private:
    static u16 s_IdCounter;
};
