// The peer file-transfer records: their defaults and members read through member paths, the
// state names, the id counters, the connections and locators they hold, the chunks of a
// download and the deletion of its partial file, and what each lets go when it goes. One test
// prints the member records of the net records and compares them with a table written by hand.
#include "net/transfer/NetFileTransferNods.h"

#include "NetMemberReads.h"
#include "NetTestSupport.h"
#include "TransferTestChunks.h"
#include "core/base/ClassicBuffer.h"
#include "core/nod/MwParam.h"
#include "net/message/NetForms.h"
#include "net/peer/NetConnection.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/net/LoopbackSockets.h"
#include "tests/support/net/TestNetClient.h"

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The fixture adds nothing to CNetFixture; it only gives these record tests their own suite name.
class NetTransferNods : public CNetFixture {};

// ---------------------------------------------------------------------------------------------
// Members

TEST_F(NetTransferNods, DownloadDefaultsAndMembers) {
    // The test's AddRef makes the Release at the end the last one, so that call frees the download
    // together with the sources it holds.
    auto* download = new CNetFileTransferDownload;
    download->AddRef();
    // Index 0 holds an id outside the 0x1201 range, so member indices count inherited members
    // first. Index 7 is 0x1201C000, the member whose enum StatesWithoutNames finds with seven
    // names.
    EXPECT_EQ(download->MemberCount(), 16u);
    EXPECT_EQ(download->MemberIdByIndex(0), 0x01001000u);
    EXPECT_EQ(download->MemberIdByIndex(7), 0x1201C000u);
    EXPECT_TRUE(download->IsKindOf(0x1201A000));

    // What construction gives, fields the members do not show included.
    EXPECT_EQ(download->m_PackDesc.Get(), nullptr);
    EXPECT_EQ(download->m_OpenFile, nullptr);
    EXPECT_EQ(download->m_File, nullptr);
    EXPECT_EQ(download->m_Checksum, 0u);
    EXPECT_EQ(download->m_Deadline, 0u);
    EXPECT_TRUE(download->m_PartialPath.IsEmpty());
    EXPECT_EQ(download->m_ReceivedChunks.m_Count, 0u);
    EXPECT_EQ(download->m_ActiveSource, nullptr);
    EXPECT_EQ(download->m_UrlSource.Get(), nullptr);
    // These fields do not start at zero: 50, the words {0, 1, 0} and {1, 1}. A constructor change
    // has to keep these values.
    EXPECT_EQ(download->m_Byte50, 50u);
    EXPECT_EQ(download->m_ActiveWords[0], 0u);
    EXPECT_EQ(download->m_ActiveWords[1], 1u);
    EXPECT_EQ(download->m_ActiveWords[2], 0u);
    EXPECT_EQ(download->m_Words[0], 1u);
    EXPECT_EQ(download->m_Words[1], 1u);
    EXPECT_TRUE(download->m_UrlSourceUrl.IsEmpty());
    EXPECT_EQ(download->m_Sources.m_Count, 0u);
    struct Row {
        const char* Path;
        u32 Value;
    };
    // Each row is read through its member path. Only DownloadState (3) and IsActive (1) start at
    // something other than zero.
    const Row defaults[] = {
        {"DownloadState", 3}, {"PriorityLevel", 0}, {"NbOfEffectiveSources", 0},
        {"IsActive", 1},      {"IsTransfering", 0}, {"AlreadyAskedMServer", 0},
        {"MSErrorCount", 0},  {"TotalSize", 0},     {"CurrentOffset", 0},
    };
    for (const Row& row : defaults)
        EXPECT_EQ(ReadU32(*download, row.Path), row.Value) << row.Path;

    // s_Stopped reads back as 4 through the path, as the next table shows.
    download->m_DownloadState = CNetFileTransferDownload::s_Stopped;
    download->m_PriorityLevel = 200;
    download->m_MSErrorCount = 255;
    download->m_NbOfEffectiveSources = 4;
    download->m_IsActive = 0;
    download->m_IsTransfering = 1;
    download->m_AlreadyAskedMServer = 1;
    download->m_TotalSize = 70000;
    download->m_CurrentOffset = 1234;
    download->m_Name = CClassicWideString(u"Pack");
    download->m_FileName = CClassicWideString(u"Skins\\Car.zip");
    download->m_Url.Assign("http://data.test/Car.zip");
    const Row values[] = {
        {"DownloadState", 4},  {"PriorityLevel", 200}, {"NbOfEffectiveSources", 4},
        {"IsActive", 0},       {"IsTransfering", 1},   {"AlreadyAskedMServer", 1},
        {"MSErrorCount", 255}, {"TotalSize", 70000},   {"CurrentOffset", 1234},
    };
    for (const Row& row : values) {
        EXPECT_EQ(ReadU32(*download, row.Path), row.Value) << row.Path;
        // Each path write returns 2 and leaves the field as it was: every one of these members
        // only reads through a path. The direct field writes above are the only way the values got
        // in.
        EXPECT_EQ(SetU32(*download, row.Path, 9), 2u) << row.Path;
        EXPECT_EQ(ReadU32(*download, row.Path), row.Value) << row.Path << " after a set";
    }
    EXPECT_EQ(ReadWideText(*download, "Name"), "Pack");
    EXPECT_EQ(ReadWideText(*download, "FileName"), "Skins\\Car.zip");

    // The URL's member has no name: no path finds it, its record reads the field.
    EXPECT_STREQ(CMwClassRegistry::GetMemberInfo(0x1201C008)->Name, "");
    // Both spellings must fail to parse, a nonzero result, because the member carries an empty
    // name.
    for (const char* text : {"m_Url", "Url"}) {
        CMwMemberPath path;
        EXPECT_NE(path.ParseFromText(u32(-1), download, CClassicString(text)), 0u) << text;
    }
    CMwParamValue url;
    // Reading through the member record itself works, returning 0, and the value points at the
    // field's CClassicString.
    ASSERT_EQ(download->GetMemberValue(CMwClassRegistry::GetMemberInfo(0x1201C008), &url), 0u);
    EXPECT_EQ(std::string(static_cast<const CClassicString*>(url.Value)->GetText()),
              "http://data.test/Car.zip");

    // Sources, each held once, reached by index and through to their own members.
    auto* first = new CNetSource;
    // AddSource takes the only reference, so the count is 1. The test never releases first or
    // second; the download's Release does.
    auto* second = new CNetSource;
    download->AddSource(first);
    download->AddSource(second);
    EXPECT_EQ(first->m_RefCount, 1);
    EXPECT_EQ(download->m_Sources.m_Count, 2u);
    // The index in the path picks the second entry, and the next read goes on through it into the
    // source's own SourceState member.
    EXPECT_EQ(ReadNod(*download, "Sources[1]"), second);
    second->m_State = 9;
    EXPECT_EQ(ReadU32(*download, "Sources[1].SourceState"), 9u);
    download->Release();
}

// The checksum reads as upper-case hex with a "0x" prefix and no leading zeros. For example,
// 0x00ABCDEF gives "0xABCDEF" and 0 gives "0x0".
TEST_F(NetTransferNods, ChecksumTextIsSharedAndUnpadded) {
    CNetFileTransferDownload download;
    CNetFileTransferUpload upload;
    struct Case {
        u32 Checksum;
        const char* Text;
    };
    const Case cases[] = {
        {0x00ABCDEF, "0xABCDEF"}, {0, "0x0"}, {0xFFFFFFFF, "0xFFFFFFFF"}, {0x10, "0x10"}};
    for (const Case& c : cases) {
        upload.m_Checksum = c.Checksum;
        EXPECT_EQ(ReadText(upload, "Checksum"), c.Text);
    }
    download.m_Checksum = 0x00ABCDEF;
    upload.m_Checksum = 0x12;
    // Both reads return a pointer rather than a copy, so a caller keeping the text must copy it
    // before any other Checksum read, on any record.
    const CMwParamValue a = ReadPath(download, "Checksum");
    const CMwParamValue b = ReadPath(upload, "Checksum");
    // One text for all: the second read replaced what the first pointed at.
    EXPECT_EQ(a.Value, b.Value);
    EXPECT_EQ(std::string(static_cast<const CClassicString*>(a.Value)->GetText()), "0x12");
    // Checksum is a computed text, and a path write of it returns 2 like the other read-only
    // members.
    EXPECT_EQ(SetU32(upload, "Checksum", 0), 2u);
}

TEST_F(NetTransferNods, UploadAndSourceDefaultsAndMembers) {
    CNetFileTransferUpload upload;
    // The upload has 13 members and the source 8, counts that include inherited ones. Adding a
    // member changes these and the table read by MemberRecordsMatchTheTable.
    EXPECT_EQ(upload.MemberCount(), 13u);
    EXPECT_EQ(upload.m_IdDownload, 0u);
    EXPECT_EQ(upload.m_Reserved1, 0u);
    EXPECT_EQ(upload.m_Locator, nullptr);
    EXPECT_EQ(upload.m_SecondConnection.Get(), nullptr);
    EXPECT_EQ(upload.m_Reserved2, 0u);
    // Like the download's 50, this field starts at a fixed nonzero value, 10240.
    EXPECT_EQ(upload.m_Word10240, 10240u);
    EXPECT_EQ(upload.m_Reserved3, 0u);
    EXPECT_EQ(upload.m_ReservedSendChannels, 0u);
    EXPECT_EQ(upload.m_Streams[0], nullptr);
    EXPECT_EQ(upload.m_Streams[1], nullptr);

    CNetSource source;
    EXPECT_EQ(source.MemberCount(), 8u);
    EXPECT_EQ(source.m_Download, nullptr);
    EXPECT_EQ(source.m_CountedAsCurrent, 0u);
    EXPECT_EQ(source.m_Locator, nullptr);
    EXPECT_EQ(source.m_ReservedReceiveChannels, 0u);
    EXPECT_TRUE(source.m_Text.IsEmpty());
    // The source's m_ManagerWord starts at 1. RestartDownload in the manager tests overwrites it
    // with the manager's own word.
    EXPECT_EQ(source.m_ManagerWord, 1u);
    EXPECT_EQ(source.m_Deadline, 0u);
    EXPECT_EQ(source.m_Bytes[0] | source.m_Bytes[1] | source.m_Bytes[2], 0);
    EXPECT_EQ(source.m_PendingBlock, nullptr);

    struct Row {
        CMwNod* Nod;
        const char* Path;
        u32* Field; // null for a computed member
        u32 Default;
    };
    const Row rows[] = {
        {&upload, "UploadState", &upload.m_UploadState, 0},
        {&upload, "CanConnectClient", &upload.m_CanConnectClient, 0},
        {&upload, "IsOnTransaction", &upload.m_IsOnTransaction, 0},
        {&upload, "IdDownload", nullptr, 0},
        {&source, "SourceState", &source.m_State, 0},
        {&source, "IsMSSource", &source.m_IsSourceFromMS, 0},
        {&source, "IsOnTransaction", &source.m_IsOnTransaction, 0},
        {&source, "OwnsFile", &source.m_OwnsFile, 1},
        {&source, "IdUpload", nullptr, 0},
    };
    // Each row is read at its default, its field is set to 7 directly, and then a path write of 5
    // is tried. The second loop sees 7, not 5, so every path write was refused.
    for (const Row& row : rows) {
        EXPECT_EQ(ReadU32(*row.Nod, row.Path), row.Default) << row.Path;
        if (row.Field)
            *row.Field = 7;
        EXPECT_EQ(SetU32(*row.Nod, row.Path, 5), 2u) << row.Path;
    }
    // The computed id members return the stored 16-bit values unchanged, up to 0xFFFF.
    upload.m_IdDownload = 0xFFFF;
    source.m_IdUpload = 0x8001;
    EXPECT_EQ(ReadU32(upload, "IdDownload"), 0xFFFFu);
    EXPECT_EQ(ReadU32(source, "IdUpload"), 0x8001u);
    for (const Row& row : rows) {
        if (row.Field) {
            EXPECT_EQ(ReadU32(*row.Nod, row.Path), 7u) << row.Path;
        }
    }
    // With no connection set, the Connection path reads as null instead of failing.
    EXPECT_EQ(ReadNod(upload, "Connection"), nullptr);
    EXPECT_EQ(ReadNod(source, "Connection"), nullptr);
}

// Values past the names read back as numbers; their text is the reflection's out-of-range text
// with its log line, and nothing past the names is read.
TEST_F(NetTransferNods, StatesWithoutNames) {
    CNetFileTransferUpload upload;
    CNetSource source;
    // s_CancelSent is 13 and s_ParkedForUrl is 20, both past their name lists. The path reads
    // still return the plain numbers.
    upload.m_UploadState = CNetFileTransferUpload::s_CancelSent;
    source.m_State = CNetSource::s_ParkedForUrl;
    EXPECT_EQ(ReadU32(upload, "UploadState"), 13u);
    EXPECT_EQ(ReadU32(source, "SourceState"), 20u);
    // These are the name counts: 12 upload names (0 to 11), 20 source names (0 to 19) and 7
    // download names (0 to 6). The first value past each list is the out-of-range case below.
    EXPECT_EQ(EnumNames(0x1201D000).size(), 12u);
    EXPECT_EQ(EnumNames(0x1201E000).size(), 20u);
    EXPECT_EQ(EnumNames(0x1201C000).size(), 7u);
    struct Case {
        u32 MemberId;
        u32 Value;
        const char* Text;
    };
    const Case cases[] = {
        {0x1201D000, 11, "Upload_ConnectingForCancel"}, {0x1201D000, 12, "Index hors limite!!"},
        {0x1201D000, 13, "Index hors limite!!"},        {0x1201E000, 19, "Source_WaitingOnError"},
        {0x1201E000, 20, "Index hors limite!!"},        {0x1201C000, 6, "Download_Simulate"},
        {0x1201C000, 7, "Index hors limite!!"},
    };
    for (const Case& c : cases) {
        const CMwMemberInfo* info = CMwClassRegistry::GetMemberInfo(c.MemberId);
        // The watch captures only what is logged after it is made, so each case sees just its own
        // assertion line.
        const CLogWatch log;
        CClassicWideString text;
        info->Param->ToText(text, &c.Value, info, CMwParamTextOptions{});
        std::string narrow;
        // The wide text is narrowed char by char, which is enough for these ASCII names.
        for (u32 i = 0; i < text.GetLength(); ++i)
            narrow += char(text.GetText()[i]);
        EXPECT_EQ(narrow, c.Text) << c.Value;
        const bool past = std::string(c.Text) == "Index hors limite!!";
        EXPECT_EQ(log.Since(), past ? "Assertion sur EnumCount!!!\r\n" : "") << c.Value;
    }
}

// ---------------------------------------------------------------------------------------------
// Id counters

TEST_F(NetTransferNods, IdCountersCountFromOneAndWrapToZero) {
    // Each class has its own counter: uploads made between sources do not move it.
    CNetFileTransferUpload::SetIdCounter(0);
    // After SetIdCounter(0) the first record made gets id 1, so the counter is advanced before the
    // id is handed out.
    CNetSource::SetIdCounter(0);
    std::vector<u32> uploads;
    std::vector<u32> sources;
    // Uploads and sources are made alternately. Each list still reads 1, 2, which shows that the
    // two counters are separate.
    for (int i = 0; i < 2; ++i) {
        CNetFileTransferUpload upload;
        CNetSource source;
        // The upload's id is read as IdUpload and the source's as IdDownload, each through its
        // path.
        uploads.push_back(ReadU32(upload, "IdUpload"));
        sources.push_back(ReadU32(source, "IdDownload"));
    }
    // From 65534 the ids go 65535, 0, 1. The counter wraps at 16 bits, and 0 is handed out after a
    // wrap even though a fresh start gives 1 first.
    CNetFileTransferUpload::SetIdCounter(65534);
    CNetSource::SetIdCounter(65534);
    for (int i = 0; i < 3; ++i) {
        CNetFileTransferUpload upload;
        uploads.push_back(upload.m_IdUpload);
        // A source made through the class factory draws from the same counter as one made with
        // new.
        auto* made = static_cast<CNetSource*>(CNetSource::s_ClassInfo.m_Factory());
        made->AddRef();
        sources.push_back(made->m_IdDownload);
        made->Release();
    }
    EXPECT_EQ(uploads, (std::vector<u32>{1, 2, 65535, 0, 1}));
    EXPECT_EQ(sources, (std::vector<u32>{1, 2, 65535, 0, 1}));
}

// ---------------------------------------------------------------------------------------------
// Connections and locators

class NetTransferLinks : public CNetFixture {
protected:
    void SetUp() override {
        CNetFixture::SetUp();
        // The previous bind address is kept so that TearDown can restore it for the tests that run
        // later.
        m_Bind = platform::SetStreamBindAddress(kTestLoopback);
        m_Settings.m_ShareDatagramSocket = 0;
        // The listener accepts on loopback, and its port goes into the server info. This gives the
        // connections a peer to connect to.
        m_Listener.Reset(BoundLoopback(SOCK_STREAM, 0, true));
        ASSERT_GE(m_Listener.Get(), 0);
        m_Info = new CNetServerInfo;
        m_Info->AddRef();
        m_Info->m_StreamAddress.SetAddress(kTestLoopback);
        m_Info->m_StreamAddress.SetPort(LocalPort(m_Listener.Get()));
        // The client keeps a pointer to m_Settings, so the settings have to outlive it. As a
        // fixture member, they do.
        m_Client = new CTestNetClient(&m_Settings, 0);
        m_Client->AddRef();
    }
    void TearDown() override {
        // Connections go first, then the client, then the info. Each test reference is dropped
        // while the objects it refers to still exist.
        for (CNetConnection* connection : m_Connections)
            connection->Release();
        m_Client->Release();
        m_Info->Release();
        m_Listener.Reset();
        platform::SetStreamBindAddress(m_Bind);
        CNetFixture::TearDown();
    }
    // A connection whose connect started (state 2), with a reference of the test's.
    CNetConnection* Connection() {
        CNetConnection* connection =
            m_Client->CreateConnection(m_Info, CClassicString(), nullptr, nullptr, 0, 1, 0);
        // Together with the client's own reference, this makes a count of 2 before any holder
        // takes one.
        connection->AddRef();
        m_Connections.push_back(connection);
        return connection;
    }

    CNetLinkSettings m_Settings;
    CHeld m_Listener;
    CNetServerInfo* m_Info = nullptr;
    CTestNetClient* m_Client = nullptr;
    std::vector<CNetConnection*> m_Connections;

private:
    u32 m_Bind = 0;
};

// Both holders follow one rule; each step gives the counts (the client's and the test's
// references, and the holder's) and the state of the connection let go.
template <class Holder>
void CheckSetConnection(Holder& holder, CNetConnection* a, CNetConnection* b) {
    holder.SetConnection(a);
    EXPECT_EQ(a->m_RefCount, 3);
    EXPECT_EQ(ReadNod(holder, "Connection"), a);
    // The same again: nothing, not even a close.
    holder.SetConnection(a);
    EXPECT_EQ(a->m_RefCount, 3);
    EXPECT_EQ(a->m_State, CNetConnection::s_StateConnecting);
    // Another: the first is closed (a connect in progress closes its sockets) and released.
    holder.SetConnection(b);
    EXPECT_EQ(a->m_RefCount, 2);
    EXPECT_EQ(a->m_State, CNetConnection::s_StateSocketsClosed);
    EXPECT_EQ(b->m_RefCount, 3);
    // Already closed: released without a second close (which would shut it down, state 256).
    b->CloseSockets();
    holder.SetConnection(a);
    EXPECT_EQ(b->m_RefCount, 2);
    EXPECT_EQ(b->m_State, CNetConnection::s_StateSocketsClosed);
    // A ready link is shut down on its send side when let go for null.
    a->m_State = 32;
    holder.SetConnection(nullptr);
    EXPECT_EQ(a->m_RefCount, 2);
    EXPECT_EQ(a->m_State, CNetConnection::s_StateSendShutdown);
    EXPECT_EQ(ReadNod(holder, "Connection"), nullptr);
    // Setting null on a holder that already holds nothing must neither crash nor touch a
    // connection.
    holder.SetConnection(nullptr);
}

// Each holder lives in its own scope, so it is destroyed before the next one is checked. The four
// connections stay in m_Connections until TearDown.
TEST_F(NetTransferLinks, SetConnection) {
    {
        CNetSource source;
        CheckSetConnection(source, Connection(), Connection());
    }
    {
        CNetFileTransferUpload upload;
        CheckSetConnection(upload, Connection(), Connection());
    }
}

// Sources and uploads close (unless closed) and release their connections, and drop their
// locators, when they go.
TEST_F(NetTransferLinks, DestructionLetsGo) {
    auto* locator = new SNetPeerLocator;
    locator->m_Address.SetPort(5000);
    // Hold and Drop count the locator's holders; the test's own Hold accounts for one of the three
    // counted below.
    SNetPeerLocator::Hold(locator); // the test's own
    CNetConnection* ready = Connection();
    // This ready connection is expected to end in send shutdown when the source goes.
    ready->m_State = 32;
    CNetConnection* closed = Connection();
    // This one is closed already, so the upload's destruction must only release it.
    closed->CloseSockets();
    CNetConnection* second = Connection();

    auto* source = new CNetSource;
    source->AddRef();
    source->SetConnection(ready);
    source->SetLocator(locator);
    // The count of 3 below is the test, the source and the upload. A repeated SetLocator with the
    // same pointer takes no extra reference.
    source->SetLocator(locator); // the same again changes no count
    // The test never deletes these buffers, so the holders' destruction has to.
    source->m_PendingBlock = new CClassicBufferMemory;
    auto* upload = new CNetFileTransferUpload;
    upload->AddRef();
    upload->SetConnection(closed);
    // The second connection is held through m_SecondConnection. It is closed and released on
    // destruction just like the main one.
    upload->m_SecondConnection.Set(second);
    upload->SetLocator(locator);
    upload->m_Streams[0] = new CClassicBufferMemory;
    upload->m_Streams[1] = new CClassicBufferMemory;
    EXPECT_EQ(locator->m_RefCount, 3u);

    source->Release();
    EXPECT_EQ(locator->m_RefCount, 2u);
    EXPECT_EQ(ready->m_RefCount, 2);
    EXPECT_EQ(ready->m_State, CNetConnection::s_StateSendShutdown);
    upload->Release();
    EXPECT_EQ(locator->m_RefCount, 1u);
    EXPECT_EQ(closed->m_RefCount, 2);
    EXPECT_EQ(closed->m_State, CNetConnection::s_StateSocketsClosed);
    EXPECT_EQ(second->m_RefCount, 2);
    EXPECT_EQ(second->m_State, CNetConnection::s_StateSocketsClosed);
    // The last holder deletes it (the leak checker sees a missed one).
    SNetPeerLocator::Drop(locator);
}

// ---------------------------------------------------------------------------------------------
// Chunks and sources of a download

TEST_F(NetTransferNods, AddChunkAndResetWithoutFile) {
    CNetFileTransferDownload download;
    download.m_CurrentOffset = 100;
    // AddChunk stores the buffer itself as the chunk's data, at the current offset. The offset
    // then advances by the chunk's size: 100 to 105, then to 108.
    CClassicBufferMemory* first = Written("hello", 5);
    CClassicBufferMemory* second = Written("partial", 3); // only what lies before the position
    download.AddChunk(first);
    download.AddChunk(second);
    EXPECT_EQ(download.m_CurrentOffset, 108u);
    ASSERT_EQ(download.m_ReceivedChunks.m_Count, 2u);
    struct Expected {
        void* Data;
        u32 Offset;
        u32 Size;
    };
    const Expected expected[] = {{first, 100, 5}, {second, 105, 3}};
    for (u32 i = 0; i < 2; ++i) {
        const SNetChunk* chunk = download.m_ReceivedChunks[i];
        EXPECT_EQ(chunk->m_Owner, nullptr);
        EXPECT_EQ(chunk->m_Data, expected[i].Data);
        EXPECT_EQ(chunk->m_Kind, SNetChunk::s_KindBuffer);
        EXPECT_EQ(chunk->m_Offset, expected[i].Offset);
        EXPECT_EQ(chunk->m_Size, expected[i].Size);
        EXPECT_EQ(chunk->m_Reserved, 0u);
        EXPECT_EQ(chunk->m_One, 1u);
    }

    // Without a file or a path: the chunks go, last first, and the offset is 0.
    std::vector<int> gone;
    // Chunks added straight to the list are still deleted by ResetChunks, in reverse order of
    // adding.
    download.m_ReceivedChunks.Add(TextChunk(&gone, 1));
    download.m_ReceivedChunks.Add(TextChunk(&gone, 2));
    download.ResetChunks();
    EXPECT_EQ(gone, (std::vector<int>{2, 1}));
    EXPECT_EQ(download.m_ReceivedChunks.m_Count, 0u);
    EXPECT_EQ(download.m_CurrentOffset, 0u);
    // A second reset on an empty list does nothing, and the offset stays 0.
    download.ResetChunks();
    EXPECT_EQ(download.m_CurrentOffset, 0u);
}

// A download that goes with chunks left deletes them in memory (the leak checker would see
// them otherwise), owners included.
TEST_F(NetTransferNods, DownloadGoneWithChunksFreesThem) {
    std::vector<int> gone;
    {
        CNetFileTransferDownload download;
        download.AddChunk(Written("abc", 3));
        download.m_ReceivedChunks.Add(TextChunk(&gone, 7));
        download.AddChunk(Written("defg", 4));
    }
    // Only the text chunk records its deletion; the two buffer chunks are freed by the same
    // destructor without leaving a trace here.
    EXPECT_EQ(gone, (std::vector<int>{7}));
}

TEST_F(NetTransferNods, ResumeSources) {
    auto* download = new CNetFileTransferDownload;
    download->AddRef();
    auto* urlSource = new CNetSource;
    download->m_UrlSource.Set(urlSource);
    std::vector<CNetSource*> sources;
    // Every state from 0 to 21 is tried. ResumeSources changes only 16, to 0, and 20, to 10,
    // leaving the rest alone.
    for (u32 state = 0; state <= 21; ++state) {
        auto* source = new CNetSource;
        source->m_State = state;
        download->AddSource(source);
        sources.push_back(source);
    }
    download->ResumeSources();
    for (u32 state = 0; state <= 21; ++state) {
        const u32 expected = state == 16 ? 0 : state == 20 ? 10 : state;
        EXPECT_EQ(sources[state]->m_State, expected) << state;
    }
    // The download holds the only references: they all go with it.
    const u32 live = CMwNod::GetLiveNodCount();
    // The drop of 24 nods is the 22 sources, the URL source and the download itself.
    download->Release();
    EXPECT_EQ(CMwNod::GetLiveNodCount(), live - 24);
}

// ---------------------------------------------------------------------------------------------
// The member records of the net records, one line per member, against a table written by hand.

std::string KindName(u32 typeCode) {
    // MwContainerElementType returns MwType_Count for a plain member, and for a container it
    // returns the element type. The suffix is then " array" when the code minus that element type
    // equals MwTypeArray, and " buffer" otherwise.
    const u32 base = MwContainerElementType(typeCode);
    const u32 kind = base == MwType_Count ? typeCode : base;
    std::string name;
    switch (kind) {
        case MwType_Bool:
            name = "bool";
            break;
        case MwType_Class:
            name = "class";
            break;
        case MwType_Enum:
            name = "enum";
            break;
        case MwType_Natural:
            name = "natural";
            break;
        case MwType_String:
            name = "string";
            break;
        case MwType_StringInt:
            name = "wide";
            break;
        // An unknown kind prints as "type" and its number, so a new kind shows up as a table
        // difference rather than a crash.
        default:
            name = "type" + std::to_string(kind);
    }
    if (base != MwType_Count)
        name += typeCode - base == MwTypeArray ? " array" : " buffer";
    return name;
}

std::string AccessName(u32 flags) {
    // Only three flag sets have names: 0x01 get, 0x03 get/set and 0x11 computed. Any other set
    // prints as "flags" and its number.
    switch (flags) {
        case 0x01:
            return "get";
        case 0x03:
            return "get/set";
        case 0x11:
            return "computed";
        default:
            return "flags" + std::to_string(flags);
    }
}

std::string Hex(u32 value) {
    // The hex is lower case without padding; for example, 0x1201A000 prints as "0x1201a000".
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

std::string DumpClass(const CMwClassInfo& info) {
    u32 total = 0;
    // The total walks up the parent chain, counting inherited members. The lines below list only
    // the class's own members.
    for (const CMwClassInfo* c = &info; c; c = c->m_Parent)
        total += c->m_MemberCount;
    // The parent's name is read without a check, so every class dumped must have a parent.
    std::string out =
        std::string(info.m_Name) + " " + Hex(info.m_ClassId) + " parent=" + info.m_Parent->m_Name +
        " factory=" + (info.m_Factory ? "yes" : "no") + " members=" + std::to_string(total) + "\n";
    for (u32 i = 0; i < info.m_MemberCount; ++i) {
        const CMwMemberInfo& m = *info.m_MemberInfos[i];
        out += "  " + Hex(m.MemberId) + " \"" + m.Name + "\" " + KindName(m.TypeCode) + " " +
               AccessName(m.Flags) + " field=" + m.FieldName + " label=\"" + m.Label + "\"";
        if (MwContainerElementType(m.TypeCode) != MwType_Count) {
            // Container members carry an element name, and an element class only when one is set.
            const auto& list = static_cast<const CMwMemberInfoContainer&>(m);
            out += std::string(" element=\"") + list.ElementName + "\"";
            if (list.ElementClassInfo)
                out += std::string(" class=") + list.ElementClassInfo->m_Name;
        } else if (m.TypeCode == MwType_Class) {
            const auto& nod = static_cast<const CMwMemberInfoClass&>(m);
            out += std::string(" class=") + nod.ClassInfo->m_Name;
            // " ref" marks a class member that takes a reference to its nod.
            if (nod.TakesReference)
                out += " ref";
        } else if (m.TypeCode == MwType_Enum) {
            const auto& names = static_cast<const CMwMemberInfoEnum&>(m);
            out += " names=";
            // The enum names are joined with "|" in their stored order.
            for (u32 n = 0; n < names.EnumCount; ++n)
                out += std::string(n ? "|" : "") + names.EnumNames[n];
        }
        out += "\n";
    }
    return out;
}

TEST_F(NetTransferNods, MemberRecordsMatchTheTable) {
    std::string dump;
    // The classes are dumped in this fixed order, and the dump has to match the file byte for
    // byte, in that same order.
    for (u32 id : {0x12015000u, 0x12016000u, 0x12017000u, 0x12019000u, 0x1201A000u, 0x1201C000u,
                   0x1201D000u, 0x1201E000u}) {
        const CMwClassInfo* info = CMwClassRegistry::GetClassInfoById(id);
        ASSERT_NE(info, nullptr) << std::hex << id;
        dump += DumpClass(*info);
    }
    // If the file cannot be opened, the expected text is empty and the comparison fails.
    std::ifstream in(std::string(ENGINE_TEST_SOURCE_DIR) +
                     "/tests/net/transfer/NetRecordMembers.txt");
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(dump, expected.str());
}

} // namespace
