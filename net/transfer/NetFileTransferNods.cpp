/*
 * Reflection tables and lifetime code for the transfer nods: a shared base (name, checksum, file,
 * sizes), downloads that collect received chunks and hold their sources, uploads, and sources.
 * Each member table maps fields to member ids, and enum members to their state-name lists.
 * GetParamVirtual answers the members marked virtual: the checksum as hex text, a download's
 * priority and counts, and the upload and download ids. Uploads and sources swap their connection
 * and locator through two helpers; one closes the connection it lets go, the other keeps locator
 * reference counts balanced. Upload and source ids come from per-class counters bumped at
 * construction.
 */
#include "net/transfer/NetFileTransferNods.h"

#include "core/base/ClassicBuffer.h"
#include "core/nod/MwVirtualMember.h"
#include "net/peer/NetConnection.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFid.h"
#include "system/file/ClassicBufferFile.h"
#include "system/file/FileSystem.h"

namespace {

// A state's stored value is its index in these lists, so entries must keep their order.
// Download_Error is 0 and Download_Simulate is 6.
constexpr const char* kDownloadStateNames[] = {
    "Download_Error",   "Download_Done",          "Download_Processing", "Download_WaitingSources",
    "Download_Stopped", "Download_OnTermination", "Download_Simulate",
};

// 13, stored after a cancel was sent, has no name.
constexpr const char* kUploadStateNames[] = {
    "Upload_Waiting",
    "Upload_TestingConnection",
    "Upload_WaitingOnQueue",
    "Upload_RequestingUpload",
    "Upload_Ready",
    "Upload_ConnectingForRequest",
    "Upload_Downloading",
    "Upload_Transfer",
    "Upload_Error",
    "Upload_Done",
    "Upload_WaitingEndDownload",
    "Upload_ConnectingForCancel",
};

// 20, a source parked for the URL road, has no name.
constexpr const char* kSourceStateNames[] = {
    "Source_WaitingConnection",
    "Source_Connecting",
    "Source_RequestingDownload",
    "Source_OnQueue",
    "Source_ConnectingForRefresh",
    "Source_OnQueueRefresh",
    "Source_WaitingForRoom",
    "Source_ConnectingForLive",
    "Source_ConnectingForDownload",
    "Source_Transfer",
    "Source_WaitingForRoom_Url",
    "Source_TransferFromUrl",
    "Source_Done",
    "Source_ConnectingForCancel",
    "Source_Error",
    "Source_ConnectingForPause",
    "Source_Paused",
    "Source_WaitingInfo",
    "Source_RequestInfo",
    "Source_WaitingOnError",
};

// Replaces the connection held: the same one changes nothing; the one let go is closed first
// unless it is closed already.
void ReplaceConnection(CMwNodRef& held, CNetConnection* connection) {
    auto* current = static_cast<CNetConnection*>(held.Get());
    if (current == connection)
        return;
    // Skipping a connection already in the closed state avoids closing it twice. The held
    // reference is only replaced after the close.
    if (current && current->GetStateClass() != CNetConnection::s_ClassClosed)
        current->Close();
    held.Set(connection);
}

void ReplaceLocator(SNetPeerLocator*& held, SNetPeerLocator* locator) {
    // Hold comes before Drop so that passing the locator already held keeps it alive. With a count
    // of 1, Hold makes it 2 and Drop brings it back to 1, where a Drop first would delete it.
    SNetPeerLocator::Hold(locator);
    SNetPeerLocator::Drop(held);
    held = locator;
}

// IdUpload (its member id given) and IdDownload (the next one), widened.
MwOwnAnswer AnswerIds(const CMwMemberInfo& member, u32 idUploadMemberId, u16 idUpload,
                      u16 idDownload, CMwParamValue* out) {
    // Uploads pass 0x1201D004 and sources pass 0x1201E004, so the next id up (0x1201D005 or
    // 0x1201E005) answers IdDownload. The u16 ids are returned as u32.
    if (member.MemberId == idUploadMemberId)
        return MwAnswerValue(out, u32(idUpload));
    if (member.MemberId == idUploadMemberId + 1)
        return MwAnswerValue(out, u32(idDownload));
    return MwNotOwnMember;
}

} // namespace

// Entries read as value type, member id, name, storage, display name, then two flag words and
// type-specific extras. Entries stored with MW_VIRTUAL are not read from a field; GetParamVirtual
// answers them, here only Checksum.
#define CNETFILETRANSFERNOD_MEMBERS(X)                                                             \
    X(StringInt, 0x1201A000, "Name", MW_FIELD(m_Name), "Name", 0x01, 0x380)                        \
    X(String, 0x1201A001, "Checksum", MW_VIRTUAL("m_Checksum"), "Checksum", 0x11, 0x380)           \
    X(StringInt, 0x1201A002, "FileName", MW_FIELD(m_FileName), "FileName", 0x01, 0x380)            \
    X(Class, 0x1201A003, "File", MW_FIELD(m_File), "File", 0x01, 0x3FA0, &CSystemFid::s_ClassInfo, \
      0)                                                                                           \
    X(Natural, 0x1201A004, "TotalSize", MW_FIELD(m_TotalSize), "TotalSize", 0x01, 0x380)           \
    X(Natural, 0x1201A005, "CurrentOffset", MW_FIELD(m_CurrentOffset), "CurrentOffset", 0x01, 0x380)

// No factory is given, so the base is never made by class id, only as part of the three derived
// classes.
MW_DEFINE_CLASS(CNetFileTransferNod, nullptr, CNETFILETRANSFERNOD_MEMBERS, MW_NO_CHUNKS);

// Enum entries take their names from kSourceStateNames. The two id entries are answered by
// AnswerIds.
#define CNETSOURCE_MEMBERS(X)                                                                      \
    X(Enum, 0x1201E000, "SourceState", MW_FIELD(m_State), "SourceState", 0x01, 0x380, "",          \
      kSourceStateNames)                                                                           \
    X(Bool, 0x1201E001, "IsMSSource", MW_FIELD(m_IsSourceFromMS), "Is MS Source", 0x01, 0x380)     \
    X(Bool, 0x1201E002, "IsOnTransaction", MW_FIELD(m_IsOnTransaction), "Is On Transaction", 0x01, \
      0x380)                                                                                       \
    X(Bool, 0x1201E003, "OwnsFile", MW_FIELD(m_OwnsFile), "Owns File", 0x01, 0x380)                \
    X(Natural, 0x1201E004, "IdUpload", MW_VIRTUAL("m_IdUpload"), "IdUpload", 0x11, 0x380)          \
    X(Natural, 0x1201E005, "IdDownload", MW_VIRTUAL("m_IdDownload"), "IdDownload", 0x11, 0x380)    \
    X(Class, 0x1201E006, "Connection", MW_FIELD(m_Connection), "Connection", 0x01, 0x3FA0,         \
      &CNetConnection::s_ClassInfo, 1)

MW_DEFINE_CLASS(CNetSource, MwFactory<CNetSource>, CNETSOURCE_MEMBERS, MW_NO_CHUNKS);

#define CNETFILETRANSFERDOWNLOAD_MEMBERS(X)                                                        \
    X(Enum, 0x1201C000, "DownloadState", MW_FIELD(m_DownloadState), "DownloadState", 0x01, 0x380,  \
      "", kDownloadStateNames)                                                                     \
    X(Natural, 0x1201C001, "PriorityLevel", MW_VIRTUAL("m_PriorityLevel"), "PriorityLevel", 0x11,  \
      0x380)                                                                                       \
    X(Natural, 0x1201C002, "NbOfEffectiveSources", MW_VIRTUAL("m_NbOfEffectiveSources"),           \
      "NbOfEffectiveSources", 0x11, 0x380)                                                         \
    X(Bool, 0x1201C003, "IsActive", MW_FIELD(m_IsActive), "IsActive", 0x01, 0x380)                 \
    X(Bool, 0x1201C004, "IsTransfering", MW_FIELD(m_IsTransfering), "IsTransfering", 0x01, 0x380)  \
    X(Array, 0x1201C005, "Sources", MW_FIELD(m_Sources), "Sources", 0x01, 0x382, MwType_Class,     \
      0x1, "Source", &CNetSource::s_ClassInfo)                                                     \
    X(Bool, 0x1201C006, "AlreadyAskedMServer", MW_FIELD(m_AlreadyAskedMServer),                    \
      "AlreadyAskedMServer", 0x01, 0x380)                                                          \
    X(Natural, 0x1201C007, "MSErrorCount", MW_VIRTUAL("m_MSErrorCount"), "MSErrorCount", 0x11,     \
      0x380)                                                                                       \
    X(String, 0x1201C008, "", MW_FIELD(m_Url), "", 0x01, 0x380)

// PriorityLevel, NbOfEffectiveSources and MSErrorCount are virtual and answered in the download's
// GetParamVirtual. The last member has an empty name.
MW_DEFINE_CLASS(CNetFileTransferDownload, MwFactory<CNetFileTransferDownload>,
                CNETFILETRANSFERDOWNLOAD_MEMBERS, MW_NO_CHUNKS);

#define CNETFILETRANSFERUPLOAD_MEMBERS(X)                                                          \
    X(Enum, 0x1201D000, "UploadState", MW_FIELD(m_UploadState), "UploadState", 0x01, 0x380, "",    \
      kUploadStateNames)                                                                           \
    X(Bool, 0x1201D001, "CanConnectClient", MW_FIELD(m_CanConnectClient), "CanConnectClient",      \
      0x01, 0x380)                                                                                 \
    X(Bool, 0x1201D002, "IsOnTransaction", MW_FIELD(m_IsOnTransaction), "Is On Transaction", 0x01, \
      0x380)                                                                                       \
    X(Class, 0x1201D003, "Connection", MW_FIELD(m_Connection), "Connection", 0x01, 0x3FA0,         \
      &CNetConnection::s_ClassInfo, 1)                                                             \
    X(Natural, 0x1201D004, "IdUpload", MW_VIRTUAL("m_IdUpload"), "IdUpload", 0x11, 0x380)          \
    X(Natural, 0x1201D005, "IdDownload", MW_VIRTUAL("m_IdDownload"), "IdDownload", 0x11, 0x380)

MW_DEFINE_CLASS(CNetFileTransferUpload, MwFactory<CNetFileTransferUpload>,
                CNETFILETRANSFERUPLOAD_MEMBERS, MW_NO_CHUNKS);

// ---------------------------------------------------------------------------------------------

void SNetPeerLocator::Hold(SNetPeerLocator* locator) {
    // Null is accepted here and in Drop, so callers can pass an empty slot.
    if (locator)
        ++locator->m_RefCount;
}

void SNetPeerLocator::Drop(SNetPeerLocator* locator) {
    // The locator is deleted by whichever Drop takes its count to zero.
    if (locator && --locator->m_RefCount == 0)
        delete locator;
}

SNetChunk::~SNetChunk() {
    // Data is deleted as the type its kind names. A chunk made by AddChunk owns its buffer this
    // way.
    if (m_Kind == s_KindString)
        delete static_cast<CClassicString*>(m_Data);
    else if (m_Kind == s_KindBuffer)
        delete static_cast<CClassicBuffer*>(m_Data);
    delete m_Owner;
}

// ---------------------------------------------------------------------------------------------

CNetFileTransferNod::~CNetFileTransferNod() {
    CloseOpenFile();
}

void CNetFileTransferNod::CloseOpenFile() {
    // Returns at once when no file is open. Because the pointer is cleared below, a call from
    // ResetChunks followed by the destructor closes the file only once.
    if (!m_OpenFile)
        return;
    // Pending I/O is cancelled before the handle is closed and the object freed.
    m_OpenFile->CancelIo();
    m_OpenFile->Close();
    delete m_OpenFile;
    m_OpenFile = nullptr;
}

u32 CNetFileTransferNod::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != s_ChecksumMemberId)
            return MwNotOwnMember;
        // One text for every transfer, replaced by the next read.
        static CClassicString s_ChecksumText;
        s_ChecksumText.SetLength(0);
        // The pointer handed out refers to this shared text and stays valid only until the next
        // checksum read. A checksum of 255 reads "0xFF".
        s_ChecksumText.AppendFormat("0x%X", m_Checksum);
        out->Value = &s_ChecksumText;
        return MwParam_Ok;
    });
}

// ---------------------------------------------------------------------------------------------

CNetFileTransferDownload::~CNetFileTransferDownload() {
    // Setting the references to null lets go of the URL source and pack description. Each source
    // then gets one Release, matching the AddRef in AddSource.
    m_UrlSource.Set(nullptr);
    m_PackDesc.Set(nullptr);
    for (u32 i = 0; i < m_Sources.m_Count; ++i)
        m_Sources[i]->Release();
    m_Sources.SetCount(0);
    // The manager resets the chunks before a download goes; what is left only costs memory.
    for (u32 i = m_ReceivedChunks.m_Count; i-- > 0;)
        delete m_ReceivedChunks[i];
    m_ReceivedChunks.FreeItems();
}

u32 CNetFileTransferDownload::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case 0x1201C001:
                return MwAnswerValue(out, u32(m_PriorityLevel));
            case 0x1201C002:
                return MwAnswerValue(out, m_NbOfEffectiveSources);
            case 0x1201C007:
                return MwAnswerValue(out, u32(m_MSErrorCount));
            default:
                return MwNotOwnMember;
        }
    });
}

// Takes ownership of the buffer, which the chunk deletes later. The chunk starts at the current
// offset, and its size is the buffer's write position. Starting at offset 0 with a 4096-byte
// buffer gives a chunk at 0 of size 4096 and moves the offset to 4096.
void CNetFileTransferDownload::AddChunk(CClassicBuffer* buffer) {
    auto* chunk = new SNetChunk;
    chunk->m_Data = buffer;
    chunk->m_Kind = SNetChunk::s_KindBuffer;
    chunk->m_Offset = m_CurrentOffset;
    chunk->m_Size = buffer->GetPosition();
    m_CurrentOffset += chunk->m_Size;
    m_ReceivedChunks.Add(chunk);
}

void CNetFileTransferDownload::ResetChunks() {
    for (u32 i = m_ReceivedChunks.m_Count; i-- > 0;)
        delete m_ReceivedChunks[i];
    // Only the count is cleared, so the storage is kept for the chunks that follow.
    m_ReceivedChunks.m_Count = 0;
    // The open file is closed before the partial file is deleted.
    CloseOpenFile();
    if (!m_PartialPath.IsEmpty()) {
        if (CSystemEngine* engine = GetSystemEngine()) {
            // The engine's file id for the partial path goes first, then the file on disk if it
            // exists. An empty path skips both steps.
            if (CSystemFid* fid = engine->FindFidByFullPath(m_PartialPath, true))
                CSystemEngine::DeleteFid(fid);
        }
        if (FileExists(m_PartialPath))
            RemoveFile(m_PartialPath, false);
    }
    // The next AddChunk starts again at offset 0.
    m_CurrentOffset = 0;
}

void CNetFileTransferDownload::ResumeSources() {
    for (u32 i = 0; i < m_Sources.m_Count; ++i) {
        auto* source = static_cast<CNetSource*>(m_Sources[i]);
        // A paused source goes back to waiting for a connection, and a source parked for the URL
        // road (20) goes back to Source_WaitingForRoom_Url. All other states are left as they are.
        if (source->m_State == CNetSource::s_Paused)
            source->m_State = CNetSource::s_WaitingConnection;
        else if (source->m_State == CNetSource::s_ParkedForUrl)
            source->m_State = CNetSource::s_WaitingForRoomUrl;
    }
}

void CNetFileTransferDownload::AddSource(CNetSource* source) {
    // The download holds one reference per source, released in its destructor.
    source->AddRef();
    m_Sources.Grow(1);
    m_Sources[m_Sources.m_Count - 1] = source;
}

// ---------------------------------------------------------------------------------------------

u16 CNetFileTransferUpload::s_IdCounter = 0;

// The counter is bumped before use, so the first upload gets id 1. The u16 counter wraps to 0
// after 65535.
CNetFileTransferUpload::CNetFileTransferUpload() : m_IdUpload(++s_IdCounter) {}

CNetFileTransferUpload::~CNetFileTransferUpload() {
    // Drops the locator reference, then closes each connection unless it is closed already.
    ReplaceLocator(m_Locator, nullptr);
    ReplaceConnection(m_SecondConnection, nullptr);
    ReplaceConnection(m_Connection, nullptr);
    // Each stream is deleted, and its slot cleared.
    for (CClassicBufferMemory*& stream : m_Streams) {
        delete stream;
        stream = nullptr;
    }
}

u32 CNetFileTransferUpload::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) {
        return AnswerIds(member, 0x1201D004, m_IdUpload, m_IdDownload, out);
    });
}

void CNetFileTransferUpload::SetConnection(CNetConnection* connection) {
    ReplaceConnection(m_Connection, connection);
}

void CNetFileTransferUpload::SetLocator(SNetPeerLocator* locator) {
    ReplaceLocator(m_Locator, locator);
}

// ---------------------------------------------------------------------------------------------

u16 CNetSource::s_IdCounter = 0;

// Sources take download ids from their own counter, numbered the same way as upload ids.
CNetSource::CNetSource() : m_IdDownload(++s_IdCounter) {}

CNetSource::~CNetSource() {
    // Closes the connection unless it is closed, drops the locator, then frees the pending block.
    ReplaceConnection(m_Connection, nullptr);
    ReplaceLocator(m_Locator, nullptr);
    delete m_PendingBlock;
}

u32 CNetSource::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) {
        return AnswerIds(member, 0x1201E004, m_IdUpload, m_IdDownload, out);
    });
}

void CNetSource::SetConnection(CNetConnection* connection) {
    ReplaceConnection(m_Connection, connection);
}

void CNetSource::SetLocator(SNetPeerLocator* locator) {
    ReplaceLocator(m_Locator, locator);
}
