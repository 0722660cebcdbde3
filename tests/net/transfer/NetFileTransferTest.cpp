// The transfer manager over a System engine with a temporary install folder: the disk cache
// cleaner on real files, the completion of a download, and the lifecycle operations.
#include "net/transfer/NetFileTransfer.h"

#include "core/nod/MwCmdBufferCore.h"
#include "net/engine/NetClasses.h"
#include "net/http/NetHttpClient.h"
#include "net/http/NetHttpResult.h"
#include "net/message/NetForms.h"
#include "net/peer/NetConnection.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "system/fid/SystemPack.h"
#include "tests/support/net/TestFileTransferHost.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The class registry with the Net classes, and the host of the manager from SetUp to TearDown;
// every nod a test made is gone at its end.
class NetFileTransfer : public CSystemFixture {
protected:
    NetFileTransfer() : CSystemFixture(&g_NetClassList) {}
    void SetUp() override {
        CSystemFixture::SetUp();
        m_LiveNods = CMwNod::GetLiveNodCount();
        m_Host = std::make_unique<CTestFileTransferHost>();
        m_Manager = &m_Host->Manager();
    }
    void TearDown() override {
        m_Host.reset();
        EXPECT_EQ(CMwNod::GetLiveNodCount(), m_LiveNods) << "nods left alive by the test";
        CSystemFixture::TearDown();
    }

    CTestFileTransferHost& Host() { return *m_Host; }
    CSystemFid* Fid(const std::string& name) { return m_Host->Fid(name); }
    void Write(const std::string& name, u32 size) { m_Host->Write(name, size); }
    // The log text of a deleted cache file.
    std::string DeletedLine(const char* kind, const std::string& name) {
        return std::string("[NetFileTransfer] CleanCache : Delete ") + kind + " :" +
               m_Host->FullName(name) + "\r\n";
    }

    std::unique_ptr<CTestFileTransferHost> m_Host;
    CNetFileTransfer* m_Manager = nullptr;
    u32 m_LiveNods = 0;
};

TEST_F(NetFileTransfer, Defaults) {
    EXPECT_EQ(CNetFileTransfer::s_Manager, m_Manager);
    EXPECT_EQ(m_Manager->m_Uploads.m_Capacity, 10u);
    EXPECT_EQ(m_Manager->m_Downloads.m_Capacity, 10u);
    EXPECT_EQ(m_Manager->m_OtherNods.m_Capacity, 10u);
    EXPECT_EQ(m_Manager->GetSendMeter().GetCapacity(), 100u);
    EXPECT_EQ(m_Manager->GetReceiveMeter().GetCapacity(), 100u);
    EXPECT_EQ(m_Manager->AllowsMServerInfo(), 1u);
    EXPECT_EQ(m_Manager->m_MasterSourceWord, 1u);
    struct Row {
        u32 Index;
        const char* Name;
        const char* Label;
        u32 Flags;
        u32 Value;
    };
    m_Manager->m_DiskCacheSize = 0x100000007ull;
    m_Manager->CountSentBytes(40);
    const Row rows[] = {
        {0, "AllowDownload", "AllowDownload", 0x03, 1},
        {2, "AllowMServerAsInfoSource", "Allow MS Info", 0x03, 1},
        {3, "NbOfCurrentDls", "Nb current dls", 0x01, 0},
        {12, "TotalSendingSize", "TotalSendingSize", 0x11, 40},
        {17, "DiskCacheSize", "DiskCacheSize", 0x11, 7},
        {18, "MaxFileSize", "MaxFileSize", 0x03, 64u << 20}, // the host's
        {19, "MaxConnectionsDone", "MaxConnectionsDone", 0x11, 50},
        {20, "MaxConnectionsInProgress", "MaxConnectionsInProgress", 0x11, 30},
        {21, "MinSizeTransfer", "MinSizeTransfer", 0x11, 100},
        {22, "MaxSizeTransfer", "MaxSizeTransfer", 0x11, 1024},
        {23, "MaxDownloads", "MaxDownloads", 0x11, 6},
        {24, "MaxUploads", "MaxUploads", 0x11, 5},
        {25, "MaxChannelPerTransfer", "MaxChannelPerTransfer", 0x11, 15},
        {26, "MaxChannelReservation", "MaxChannelReservation", 0x11, 5},
    };
    EXPECT_EQ(m_Manager->MemberCount(), 1u + 27u); // with the base nod's
    for (const Row& row : rows) {
        CMwMemberInfo* member =
            CMwClassRegistry::GetMemberInfo(CNetFileTransfer::s_ClassId + row.Index);
        ASSERT_NE(member, nullptr) << row.Name;
        EXPECT_STREQ(member->Name, row.Name);
        EXPECT_STREQ(member->Label, row.Label);
        EXPECT_EQ(member->Flags, row.Flags) << row.Name;
        CMwParamValue value;
        ASSERT_EQ(m_Manager->GetMemberValue(member, &value), 0u) << row.Name;
        EXPECT_EQ(*static_cast<const u32*>(value.Value), row.Value) << row.Name;
    }

    // A manager fresh from the factory: the host fields wait for the host, all 0, and so do the
    // bytes nothing uses.
    CMwNodRef fresh(CNetFileTransfer::s_ClassInfo.m_Factory());
    const auto* made = static_cast<const CNetFileTransfer*>(fresh.Get());
    EXPECT_EQ(made->m_PeerSide, nullptr);
    EXPECT_EQ(made->m_Client, nullptr);
    EXPECT_EQ(made->m_PackManager, nullptr);
    EXPECT_EQ(made->m_DataServer, nullptr);
    EXPECT_EQ(made->m_DiskCacheDir, nullptr);
    EXPECT_EQ(made->m_DiskCacheSize | made->m_DiskCacheLimit, 0u);
    EXPECT_EQ(made->m_MaxFileSize | made->m_SendBandwidthLimit | made->m_ReceiveBandwidthLimit |
                  made->m_Word2,
              0u);
    EXPECT_TRUE(std::all_of(std::begin(made->m_Unused), std::end(made->m_Unused),
                            [](u8 byte) { return byte == 0; }));
}

struct CleanCase {
    const char* Name;
    u64 Size;
    u64 Limit;
    // A pack made read-only, or null.
    const char* ReadOnly;
    // Deleted, in order ("F:" an orphan, "P:" a pack).
    std::vector<std::string> Deleted;
    u64 SizeAfter;
};

// The case's name in gtest's messages, instead of its bytes.
void PrintTo(const CleanCase& c, std::ostream* out) {
    *out << c.Name;
}

class NetFileTransferClean : public NetFileTransfer,
                             public ::testing::WithParamInterface<CleanCase> {};

// The cache: orphans in the root and in a sub-folder (the latter named like a file of the root
// that a download uses), four packs dated 1 ms apart (oldest first: Pack3, Pack1, Pack4, Pack2), a
// pack in use, a pending pack, a file of an upload, an orphan whose file id holds a loaded nod,
// and files the cleaner spares whatever the size.
TEST_P(NetFileTransferClean, DeletesOrphansThenOldestPacks) {
    const CleanCase& c = GetParam();
    Write("Orphan.dat", 100);
    Write("Sub/Shared.dat", 100);
    Write("Shared.dat", 50);
    Write("Upload.dat", 50);
    Write("Loaded.dat", 50);
    Host().AddPack("Pack1.dat", 1000, 1);
    Host().AddPack("Pack2.dat", 1000, 3);
    Host().AddPack("Pack3.dat", 1000, 0);
    Host().AddPack("Pack4.dat", 1000, 2);
    CSystemPackDesc* inUse = Host().AddPack("InUse.dat", 1000, 0);
    CSystemPackDesc* pending = Host().AddPack("Pending.dat", 1000, 0);
    Host().MakePending(pending);
    ASSERT_TRUE(g_SystemPackManager->IsPackDescPending(pending));
    for (const char* spared : {"Pack1.dat.loc", "Temp.TMP", "Locators.txt", "PackList.dat"})
        Write(spared, 10);
    g_SystemPackManager->m_FileName = u"packlist.DAT";
    Host().BindNod(Fid("InUse.dat"));
    Host().BindNod(Fid("Loaded.dat"));
    Host().AddDownload(1, Fid("Shared.dat"));
    Host().AddUpload(2, Fid("Upload.dat"));
    if (c.ReadOnly)
        chmod(Host().HostFile(c.ReadOnly).c_str(), 0444);

    std::string expectedLog;
    std::vector<std::string> expectedFiles = Host().CacheFiles();
    ASSERT_EQ(expectedFiles.size(), 15u);
    const u64 bytesBefore = Host().CacheBytes();
    ASSERT_EQ(bytesBefore, 6390u);
    u64 bytesDeleted = 0;
    std::vector<CSystemPackDesc*> deletedPacks;
    for (const std::string& entry : c.Deleted) {
        const std::string name = entry.substr(2);
        const bool pack = entry[0] == 'P';
        expectedLog += DeletedLine(pack ? "PackDesc from Fid" : "Fid", name);
        expectedFiles.erase(std::find(expectedFiles.begin(), expectedFiles.end(), name));
        bytesDeleted += pack ? 1000 : 100;
        if (pack)
            deletedPacks.push_back(g_SystemPackManager->GetPackDescOfFid(Fid(name)));
    }
    m_Manager->m_DiskCacheSize = c.Size;
    m_Manager->m_DiskCacheLimit = c.Limit;
    CFileSinkWatch log;
    m_Manager->CleanCache();

    EXPECT_EQ(log.Text(), expectedLog);
    EXPECT_EQ(Host().CacheFiles(), expectedFiles);
    EXPECT_EQ(Host().CacheBytes(), bytesBefore - bytesDeleted);
    EXPECT_EQ(m_Manager->m_DiskCacheSize, c.SizeAfter);
    // A deleted pack has let its file go; the others keep theirs.
    const CFastBuffer<CSystemPackDesc*>& descs = g_SystemPackManager->GetPackDescs();
    for (u32 i = 0; i < descs.m_Count; ++i) {
        const bool deleted = std::count(deletedPacks.begin(), deletedPacks.end(), descs[i]) != 0;
        EXPECT_EQ(descs[i]->m_Fid == nullptr, deleted) << i;
    }
    EXPECT_NE(inUse->m_Fid, nullptr);
    EXPECT_NE(pending->m_Fid, nullptr);
    if (c.ReadOnly)
        chmod(Host().HostFile(c.ReadOnly).c_str(), 0644);
}

const std::vector<std::string> kOrphans = {"F:Orphan.dat", "F:Sub/Shared.dat"};

std::vector<std::string> OrphansThen(std::vector<std::string> packs) {
    std::vector<std::string> all = kOrphans;
    all.insert(all.end(), packs.begin(), packs.end());
    return all;
}

// The host's figure says 5390 bytes in most cases; the files that may go are the two orphans of
// 100 and the four packs of 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetFileTransferClean,
    ::testing::Values(CleanCase{"BelowTheLimit", 5389, 5390, nullptr, {}, 5389},
                      CleanCase{"EqualToTheLimit", 5390, 5390, nullptr, kOrphans, 5190},
                      CleanCase{"EveryOrphanAlthoughTheFirstSuffices", 5390, 5300, nullptr,
                                kOrphans, 5190},
                      CleanCase{"PacksOldestFirst", 5390, 3000, nullptr,
                                OrphansThen({"P:Pack3.dat", "P:Pack1.dat", "P:Pack4.dat"}), 2190},
                      CleanCase{"ReadOnlyPackSkipped", 5390, 3000, "Pack3.dat",
                                OrphansThen({"P:Pack1.dat", "P:Pack4.dat", "P:Pack2.dat"}), 2190},
                      CleanCase{"HostFigureBelowTheFiles", 150, 100, nullptr, kOrphans, 0}),
    [](const ::testing::TestParamInfo<CleanCase>& info) { return info.param.Name; });

// Without the pack manager or the cache folder every pack file would look like an orphan: the
// cleaner leaves the cache alone.
TEST_F(NetFileTransfer, CleanCacheWithoutItsHostParts) {
    Write("Pack.dat", 100);
    CSystemFids* cache = m_Manager->m_DiskCacheDir;
    for (const bool packManager : {false, true}) {
        m_Manager->m_PackManager = packManager ? g_SystemPackManager : nullptr;
        m_Manager->m_DiskCacheDir = packManager ? nullptr : cache;
        m_Manager->m_DiskCacheSize = 100;
        m_Manager->m_DiskCacheLimit = 10;
        CFileSinkWatch log;
        m_Manager->CleanCache();
        EXPECT_EQ(log.Text(), "");
        EXPECT_EQ(Host().CacheFiles(), std::vector<std::string>{"Pack.dat"});
        EXPECT_EQ(m_Manager->m_DiskCacheSize, 100u);
    }
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A finished download: its description takes the file, the URL and the name, the ".loc" companion
// holds the URL's bytes, the date is touched below priority 200, the description is published
// once, waiting uploads are served, and the download leaves the list.
TEST_F(NetFileTransfer, OnDownloadCompleted) {
    struct Case {
        u8 Priority;
        bool OldLocator; // a read-only ".loc" already there: the write fails
    };
    u32 files = 0;
    for (const Case c : {Case{199, false}, Case{200, false}, Case{10, true}}) {
        SCOPED_TRACE(c.Priority);
        files += 2; // the pack and its ".loc"
        const std::string name = "Done" + std::to_string(c.Priority) + ".zip";
        Write(name, 64);
        const std::string locPath = Host().HostFile(name + ".loc");
        if (c.OldLocator) {
            WriteWholeFile(locPath, "old address");
            chmod(locPath.c_str(), 0444);
        }
        auto* desc = new CSystemPackDesc;
        g_SystemPackManager->AddPackDesc(desc);
        CNetFileTransferDownload* download = Host().AddDownload(0xC0FFEE, Fid(name));
        download->m_PackDesc.Set(desc);
        download->m_Name = u"Track pack";
        download->m_Url.Assign("http://127.0.0.1/packs/a b.zip");
        download->m_UrlSourceUrl.Assign("http://127.0.0.1/");
        download->m_PriorityLevel = c.Priority;
        CNetFileTransferUpload* waiting = Host().AddUpload(0xC0FFEE);
        waiting->m_UploadState = 8;
        CNetFileTransferUpload* busy = Host().AddUpload(0xC0FFEE); // not waiting: left alone
        busy->m_UploadState = 4;

        m_Manager->OnDownloadCompleted(download);

        EXPECT_EQ(desc->m_Present, 1u);
        EXPECT_EQ(desc->m_Fid, Fid(name));
        EXPECT_EQ(std::string(desc->m_Url.GetText()), "http://127.0.0.1/packs/a b.zip");
        EXPECT_EQ(Narrow(desc->m_Name), "Track pack");
        if (c.OldLocator) {
            EXPECT_EQ(ReadBytes(locPath), "old address");
            EXPECT_EQ(desc->m_LocatorFid, nullptr);
            chmod(locPath.c_str(), 0644);
        } else {
            EXPECT_EQ(RunPython(Host().Temp(),
                                "import sys\nprint(open(sys.argv[1], 'rb').read() == "
                                "b'http://127.0.0.1/packs/a b.zip')\n",
                                locPath),
                      "True\n");
            EXPECT_EQ(desc->m_LocatorFid, Fid(name + ".loc"));
        }
        EXPECT_EQ(desc->m_Date.m_Word0 != 0 || desc->m_Date.m_Word1 != 0, c.Priority < 200);
        // Published once, with one reference; a second publication changes nothing.
        const u32 refs = desc->m_RefCount;
        m_Manager->PublishPackDesc(desc);
        EXPECT_EQ(desc->m_RefCount, refs);
        EXPECT_EQ(std::count(m_Manager->m_PublishedPackDesc.m_Items,
                             m_Manager->m_PublishedPackDesc.m_Items +
                                 m_Manager->m_PublishedPackDesc.m_Count,
                             desc),
                  1);
        EXPECT_EQ(waiting->m_File, Fid(name));
        EXPECT_EQ(waiting->m_UploadState, 2u);
        EXPECT_EQ(waiting->m_Deadline, CTestFileTransferHost::s_StartMs + 600000u);
        EXPECT_EQ(Narrow(waiting->m_Name), "Track pack");
        EXPECT_EQ(busy->m_UploadState, 4u);
        EXPECT_EQ(busy->m_File, nullptr);
        EXPECT_EQ(m_Manager->m_Downloads.m_Count, 0u);
        // The host's limit is far above the cache: nothing was cleaned.
        EXPECT_EQ(Host().CacheFiles().size(), files);
        m_Manager->Shutdown();
    }
}

// A finished download without a file stops the uploads that waited for it; checksum 0 serves
// and cancels nothing.
TEST_F(NetFileTransfer, WaitingUploadsWithoutAFileOrChecksum) {
    CNetFileTransferUpload* upload = Host().AddUpload(0);
    upload->m_UploadState = 1;
    CNetFileTransferDownload* download = Host().AddDownload(0);

    m_Manager->ServeWaitingUploads(download); // checksum 0 on both
    m_Manager->CancelUploadsOf(0);
    EXPECT_EQ(upload->m_UploadState, 1u);

    download->m_Checksum = upload->m_Checksum = 7;
    m_Manager->ServeWaitingUploads(download);
    EXPECT_EQ(upload->m_UploadState, CNetFileTransferUpload::s_Error); // no connection to tell
}

// Restarting: a master-server source when there is none, or only a reset with sources, or the
// waiting uploads stopped when the master server may not be asked.
TEST_F(NetFileTransfer, RestartDownload) {
    struct Case {
        const char* Name;
        bool HasSource;
        u32 AllowMServer;
        u32 State;
        u32 Sources;
    };
    const Case cases[] = {
        {"master-server source made", false, 1, 2, 1},
        {"sources kept", true, 1, 2, 1},
        {"nothing to ask", false, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        m_Manager->m_AllowMServerAsInfoSource = c.AllowMServer;
        m_Manager->m_MasterSourceWord = 9;
        CNetFileTransferDownload* download = Host().AddDownload(3, Fid("Orphan.dat"));
        download->m_Deadline = 77;
        if (c.HasSource)
            Host().AddSource(download, nullptr);
        CNetFileTransferUpload* upload = Host().AddUpload(3);
        upload->m_UploadState = 2;

        m_Manager->RestartDownload(download);
        EXPECT_EQ(download->m_File, nullptr);
        EXPECT_EQ(download->m_DownloadState, c.State);
        ASSERT_EQ(download->m_Sources.m_Count, c.Sources);
        if (!c.HasSource && c.AllowMServer) {
            auto* source = static_cast<CNetSource*>(download->m_Sources[0]);
            EXPECT_EQ(source->m_State, 17u);
            EXPECT_EQ(source->m_IsSourceFromMS, 1u);
            EXPECT_EQ(source->m_ManagerWord, 9u);
            EXPECT_EQ(source->m_Download, download);
            EXPECT_EQ(download->m_ActiveSource, source);
            EXPECT_EQ(download->m_IsTransfering, 1u);
            EXPECT_EQ(download->m_NbOfEffectiveSources, 1u);
        }
        EXPECT_EQ(download->m_Deadline, c.State == 3 ? 0u : 77u);
        EXPECT_EQ(upload->m_UploadState, c.State == 3 ? CNetFileTransferUpload::s_Error : 2u);
        m_Manager->Shutdown();
    }
}

// Cancelling: the description keeps or loses its file by its present flag, sources give their
// receive channels back (never above the limit / 1000), and the download leaves the list.
TEST_F(NetFileTransfer, CancelDownload) {
    for (const u32 present : {0u, 1u}) {
        SCOPED_TRACE(present);
        CSystemPackDesc* desc = Host().AddPack("Part.zip", 10, 0);
        desc->m_Present = present;
        CNetFileTransferDownload* download = Host().AddDownload(0);
        download->m_PackDesc.Set(desc);
        download->m_Name = u"Named";
        m_Manager->m_ReceiveBandwidthLimit = 12999; // at most 12 free channels
        m_Manager->m_NbReceiveChannelLeft = 5;
        m_Manager->m_NbReceiveChannelUsed = 9;
        for (const u32 reserved : {4u, 5u}) {
            CNetSource* source = Host().AddSource(download, nullptr);
            source->m_State = 9;
            source->m_ReservedReceiveChannels = reserved;
        }
        m_Manager->CancelDownload(download);
        EXPECT_EQ(m_Manager->m_NbReceiveChannelUsed, 0u);
        EXPECT_EQ(m_Manager->m_NbReceiveChannelLeft, 12u);
        EXPECT_EQ(m_Manager->m_Downloads.m_Count, 0u);
        EXPECT_EQ(desc->m_Present, 1u);
        EXPECT_EQ(desc->m_Fid == nullptr, present == 1);
        EXPECT_EQ(Narrow(desc->m_Name), present ? "Named" : "");
    }
}

// The meters keep their samples during the first second (now - 1000 would wrap), then keep the
// last second.
TEST_F(NetFileTransfer, TrimMeters) {
    Host().Clock().SetMs(10);
    m_Manager->CountSentBytes(5);
    Host().Clock().SetMs(900);
    m_Manager->TrimMeters();
    EXPECT_EQ(m_Manager->GetSendMeter().GetTotal(), 5u);
    m_Manager->CountSentBytes(6);
    Host().Clock().SetMs(1500);
    m_Manager->TrimMeters();
    EXPECT_EQ(m_Manager->GetSendMeter().GetTotal(), 6u);
}

// With the scheduling core's buffers the trim command is installed on buffer 2 at construction
// (the manager's reference beside the buffer's, this manager as its target) and trims when the
// buffer runs. The manager's destruction uninstalls it: the buffer drops it at its next pass.
TEST_F(NetFileTransfer, TrimCommandOnBufferTwo) {
    EXPECT_EQ(m_Manager->GetTrimCommand(), nullptr); // the host made its manager without a core
    CMwCmdBufferCore::CreateSingleton();
    CMwCmdBufferCore* core = CMwCmdBufferCore::GetSingleton();
    core->CreateBuffers();
    CMwCmdBuffer* buffer = core->GetBuffer(2);
    auto* manager = static_cast<CNetFileTransfer*>(CNetFileTransfer::s_ClassInfo.m_Factory());
    manager->AddRef();
    ASSERT_EQ(buffer->m_Cmds.GetCount(), 1u);
    CMwCmdFastCall* trim = manager->GetTrimCommand();
    ASSERT_NE(trim, nullptr);
    EXPECT_EQ(buffer->m_Cmds.m_Items.m_Items[0], trim);
    EXPECT_EQ(trim->m_Target, manager);
    EXPECT_EQ(trim->GetRefCount(), 2);

    Host().Clock().SetMs(2000);
    manager->CountSentBytes(8);
    Host().Clock().SetMs(3500);
    buffer->RunBucket(0);
    EXPECT_EQ(manager->GetSendMeter().GetTotal(), 0u);

    const u32 alive = CMwNod::GetLiveNodCount();
    manager->Release();
    EXPECT_EQ(trim->m_State, CMwCmd::s_RemovalPending);
    EXPECT_EQ(trim->GetRefCount(), 1);
    buffer->RunBucket(0);
    EXPECT_EQ(buffer->m_Cmds.GetCount(), 0u);
    EXPECT_EQ(CMwNod::GetLiveNodCount(), alive - 2); // the manager and its command
    CMwCmdBufferCore::DeleteSingleton();
}

// Shutdown and destruction with every list filled. The host's manager has a data server with a
// request under way and its temporary file, a served URL source and the nod kept beside the data
// server; a second manager has neither data server nor pack manager, so nothing is touched
// through them, and the class-wide pointer names the manager still alive.
TEST_F(NetFileTransfer, ShutdownAndDestruction) {
    auto* second = static_cast<CNetFileTransfer*>(CNetFileTransfer::s_ClassInfo.m_Factory());
    second->AddRef();
    EXPECT_EQ(CNetFileTransfer::s_Manager, second);
    for (CNetFileTransfer* manager : {m_Manager, second}) {
        auto* download = new CNetFileTransferDownload;
        download->m_PackDesc.Set(new CSystemPackDesc);
        download->AddSource(new CNetSource);
        manager->AddDownload(download);
        manager->AddUpload(new CNetFileTransferUpload);
        manager->AddLocator(new SNetPeerLocator);
        manager->PublishPackDesc(new CSystemPackDesc);
        manager->m_OtherNods.Add(new CNetSource);
        manager->m_OtherNods[0]->AddRef();
        manager->m_NbOfCurrentUls = 3;
        manager->m_NbSendChannelUsed = 4;
        manager->m_Words[5] = 6;
    }
    second->m_PackManager = nullptr;

    // The data server's request under way and its temporary file.
    CTestDataServer& server = Host().DataServer();
    Host().Transport().Add("files/a.dat",
                           {{fake_http::Headers("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"),
                             fake_http::Idle(60000)}});
    ASSERT_TRUE(server.m_HttpDownloadClient->Open(CClassicString("data.test"), 80));
    CMwNodRef request(
        server.m_HttpDownloadClient->Get(CClassicString("files/a.dat"), true, true, 0));
    ASSERT_NE(request.Get(), nullptr);
    server.SetCurrentRequest(static_cast<CNetHttpResult*>(request.Get()));
    Write("Part.tmp", 5);
    server.m_TempPath = CClassicWideString(Host().Temp().Engine("GameData/Cache/Part.tmp"));
    CMwNodRef served(new CNetSource);
    static_cast<CNetSource*>(served.Get())->m_State = 11;
    served->AddRef();
    m_Manager->m_ServedUrlSource = static_cast<CNetSource*>(served.Get());
    CMwNodRef kept(new CNetSource);
    kept->AddRef();
    m_Manager->m_DataServerNod = kept.Get();

    g_SystemPackManager->m_DescReleaseCallback = [](CSystemPackDesc*) {};
    m_Manager->Shutdown();
    EXPECT_EQ(m_Manager->m_Downloads.m_Count, 0u);
    EXPECT_EQ(m_Manager->m_Uploads.m_Count, 0u);
    EXPECT_EQ(m_Manager->m_OtherNods.m_Count, 0u);
    EXPECT_EQ(m_Manager->m_NbOfCurrentUls, 0u);
    EXPECT_EQ(m_Manager->m_NbSendChannelUsed, 0u);
    EXPECT_EQ(m_Manager->m_Words[5], 0u);
    EXPECT_EQ(static_cast<CNetHttpResult*>(request.Get())->m_Status,
              CNetHttpResult::s_StatusCancelled);
    EXPECT_EQ(server.m_CurrentRequest, nullptr);
    EXPECT_FALSE(std::filesystem::exists(Host().HostFile("Part.tmp")));
    EXPECT_EQ(m_Manager->m_ServedUrlSource, nullptr);
    EXPECT_EQ(served->GetRefCount(), 1);
    EXPECT_EQ(m_Manager->m_DataServerNod, nullptr);
    EXPECT_EQ(kept->GetRefCount(), 1);

    // The first manager goes: the pointer still names the second.
    Host().DestroyManager();
    m_Manager = nullptr;
    EXPECT_EQ(CNetFileTransfer::s_Manager, second);
    EXPECT_EQ(g_SystemPackManager->m_DescReleaseCallback, nullptr);
    second->Release();
    EXPECT_EQ(CNetFileTransfer::s_Manager, nullptr);
}

// The cancel forms and the connections they need, against listeners on 127.0.0.1 standing for
// the peers. A queued form is rebuilt by Python's struct from the full framing.
class NetFileTransferCancel : public NetFileTransfer {
protected:
    void SetUp() override {
        NetFileTransfer::SetUp();
        m_Locator = Host().AddPeer();
    }
    // "kind checksum upload download" of the one queued frame, read by Python's struct.
    std::string Queued(CNetConnection* connection) {
        if (connection->GetQueue().m_Count != 1)
            return "queue of " + std::to_string(connection->GetQueue().m_Count);
        const CClassicBufferMemory* frame = connection->GetQueue()[0].m_Buffer;
        std::string hex;
        char byte[3];
        for (u32 i = 0; i < frame->GetSize(); ++i) {
            std::snprintf(byte, sizeof byte, "%02x", frame->GetData()[i]);
            hex += byte;
        }
        return RunPython(
            Host().Temp(),
            "import struct, sys\n"
            "b = bytes.fromhex(sys.argv[1])\n"
            "n, version, cls, kind, crc, up, down = struct.unpack_from('<IIII4sHH', b)\n"
            "assert n == len(b) - 4 and version == 0x10000 and cls == 0x1201B000\n"
            "print(kind, crc.hex(), up, down)\n",
            hex);
    }

    SNetPeerLocator* m_Locator = nullptr;
};

TEST_F(NetFileTransferCancel, StopSource) {
    Host().Clock().SetMs(3000);
    enum Road { Ready, Connecting, Open, NoUploadId };
    struct Case {
        const char* Name;
        Road Way;
        u32 State;
        u32 Deadline;
        const char* Queued; // on the source's connection
    };
    const Case cases[] = {
        {"ready: kind 9 sent", Ready, 14, 0, "9 44332211 513 7\n"},
        {"still connecting", Connecting, 13, 0, "queue of 0"},
        {"no connection: one opened", Open, 13, 63000, "queue of 0"},
        {"no peer upload id", NoUploadId, 14, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CNetFileTransferDownload* download = Host().AddDownload(0x11223344);
        CNetSource* source = Host().AddSource(download, m_Locator);
        source->m_IdUpload = c.Way == NoUploadId ? 0 : 513;
        source->m_IdDownload = 7;
        if (c.Way == Ready)
            source->SetConnection(Host().Connect(m_Locator, CTestFileTransferHost::s_StateReady));
        else if (c.Way == Connecting)
            source->SetConnection(Host().Connect(m_Locator, CNetConnection::s_StateConnecting));
        const u32 sentBefore = m_Manager->GetSendMeter().GetTotal();

        m_Manager->StopSource(source, download, 1);
        EXPECT_EQ(source->m_State, c.State);
        EXPECT_EQ(source->m_Deadline, c.Deadline);
        auto* connection = static_cast<CNetConnection*>(source->m_Connection.Get());
        if (c.Queued) {
            ASSERT_NE(connection, nullptr);
            EXPECT_EQ(Queued(connection), c.Queued);
            EXPECT_EQ(source->m_IsOnTransaction, c.Way == Ready ? 0u : 1u);
        } else {
            EXPECT_EQ(connection, nullptr);
        }
        if (c.Way == Open) {
            EXPECT_EQ(connection->m_InitialOne, 0u);
            EXPECT_EQ(Narrow(CClassicWideString(connection->GetName())), "");
        }
        // The queued frame is counted once it is sent, not here.
        EXPECT_EQ(m_Manager->GetSendMeter().GetTotal(), sentBefore);
        m_Manager->Shutdown();
    }
}

TEST_F(NetFileTransferCancel, StopUpload) {
    Host().Clock().SetMs(4000);
    enum Road { Ready, Connecting, Open, NoClient };
    struct Case {
        const char* Name;
        Road Way;
        u32 State;
        u32 Deadline;
        const char* Queued;
    };
    const Case cases[] = {
        {"ready: kind 10 sent", Ready, 13, 19000, "10 ddccbbaa 300 9\n"},
        {"still connecting", Connecting, 11, 64000, "queue of 0"},
        {"no connection: one opened", Open, 11, 64000, "queue of 0"},
        {"no connection, may not connect", NoClient, 8, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CNetFileTransferUpload::SetIdCounter(299);
        CNetFileTransferUpload* upload = Host().AddUpload(0xAABBCCDD);
        upload->m_IdDownload = 9;
        upload->m_UploadState = 7;
        upload->m_ReservedSendChannels = 2;
        upload->m_CanConnectClient = c.Way == NoClient ? 0 : 1;
        upload->SetLocator(m_Locator);
        m_Manager->m_NbOfCurrentUls = 1;
        m_Manager->m_NbSendChannelUsed = 2;
        m_Manager->m_SendBandwidthLimit = 1000;
        if (c.Way == Ready)
            upload->SetConnection(Host().Connect(m_Locator, CTestFileTransferHost::s_StateReady));
        else if (c.Way == Connecting)
            upload->SetConnection(Host().Connect(m_Locator, CNetConnection::s_StateConnecting));

        m_Manager->StopUpload(upload, 1);
        EXPECT_EQ(upload->m_UploadState, c.State);
        EXPECT_EQ(upload->m_Deadline, c.Deadline);
        EXPECT_EQ(m_Manager->m_NbOfCurrentUls, 0u);
        EXPECT_EQ(m_Manager->m_NbSendChannelUsed, 0u);
        EXPECT_EQ(m_Manager->m_NbSendChannelLeft, 1u); // capped at 1000 / 1000
        auto* connection = static_cast<CNetConnection*>(upload->m_Connection.Get());
        if (c.Queued) {
            ASSERT_NE(connection, nullptr);
            EXPECT_EQ(Queued(connection), c.Queued);
        } else {
            EXPECT_EQ(connection, nullptr);
        }
        if (c.Way == Open) {
            EXPECT_EQ(connection->m_InitialOne, 0u);
        }
        m_Manager->Shutdown();
    }
}

// A cancel towards a port of 127.0.0.1 that nobody holds: the connect's error reaches the caller,
// or the connect is under way (the refusal comes later), in which case the transfer waits for it
// as for any connect. Both are what the system does; nothing else is.
TEST_F(NetFileTransferCancel, CancelToAPortNobodyHolds) {
    SNetPeerLocator* absent = Host().AddAbsentPeer();
    // Either road: the error thrown (no deadline yet) or the connection waited for.
    const auto check = [](const std::string& thrown, u32 state, u32 expectedState,
                          const CMwNod* connection, u32 deadline) {
        SCOPED_TRACE(thrown);
        EXPECT_EQ(state, expectedState);
        if (thrown == "none") {
            EXPECT_NE(connection, nullptr);
            EXPECT_EQ(deadline, CTestFileTransferHost::s_StartMs + 60000);
        } else {
            EXPECT_EQ(deadline, 0u);
        }
    };
    CNetFileTransferDownload* download = Host().AddDownload(5);
    CNetSource* source = Host().AddSource(download, absent);
    source->m_IdUpload = 4;
    const std::string sourceThrown = Thrown([&] { m_Manager->StopSource(source, download, 1); });
    check(sourceThrown, source->m_State, 13, source->m_Connection.Get(), source->m_Deadline);

    CNetFileTransferUpload* upload = Host().AddUpload(6);
    upload->m_IdDownload = 3;
    upload->m_CanConnectClient = 1;
    upload->SetLocator(absent);
    const std::string uploadThrown = Thrown([&] { m_Manager->StopUpload(upload, 1); });
    check(uploadThrown, upload->m_UploadState, 11, upload->m_Connection.Get(), upload->m_Deadline);
}

// The peer side of an opened connection: the client's texts and the locator's address.
TEST_F(NetFileTransferCancel, OpenConnectionTo) {
    Host().Client().m_InfoText2.Assign("player");
    Host().Client().m_InfoText3.Assign("zone");
    CNetConnection* connection = m_Manager->OpenConnectionTo(m_Locator);
    ASSERT_NE(connection, nullptr);
    const auto* info = static_cast<const CNetServerInfo*>(connection->GetPeerInfo());
    EXPECT_TRUE(info->m_Text1.IsEmpty());
    EXPECT_EQ(std::string(info->m_Text2.GetText()), "player");
    EXPECT_EQ(std::string(info->m_Text3.GetText()), "zone");
    EXPECT_TRUE(info->m_Text4.IsEmpty());
    EXPECT_EQ(connection->GetStreamAddress().GetPort(), m_Locator->m_Address.GetPort());
    EXPECT_EQ(connection->GetDatagramAddress().GetPort(), m_Locator->m_Address.GetPort());
    EXPECT_EQ(connection->m_UserWord4, 1u);
    // The listener sees the connect.
    EXPECT_TRUE(WaitFor(Host().PeerListener(m_Locator), POLLIN));
}

} // namespace
