// The transfer manager over a System engine with a temporary install folder: the disk cache
// cleaner on real files, the completion of a download, and the lifecycle operations.
#include "net/transfer/NetFileTransfer.h"

#include "net/engine/NetClasses.h"
#include "net/message/NetForms.h"
#include "net/peer/NetConnection.h"
#include "platform/Clock.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "system/fid/SystemPack.h"
#include "tests/support/net/LoopbackSockets.h"
#include "tests/support/net/TestNetClient.h"
#include "tests/system/engine/EngineTestSupport.h"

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

class CNetSystemFixture : public CSystemFixture {
protected:
    CNetSystemFixture() : CSystemFixture(&g_NetClassList) {}
};

class NetFileTransfer : public CInstallFixture<CNetSystemFixture> {
protected:
    void SetUp() override {
        CInstallFixture::SetUp();
        ASSERT_NE(g_SystemPackManager, nullptr);
        std::filesystem::create_directories(HostFile("Cache/Sub"));
        // As the host makes it: through the class factory.
        m_Manager = static_cast<CNetFileTransfer*>(CNetFileTransfer::s_ClassInfo.m_Factory());
        ASSERT_NE(m_Manager, nullptr);
        m_Manager->AddRef();
        m_Manager->m_PackManager = g_SystemPackManager;
    }
    void TearDown() override {
        if (m_Manager)
            m_Manager->Release();
        m_Loaded.clear();
        CInstallFixture::TearDown();
    }

    CSystemFids* CacheFolder() { return Engine().GetDataFolder()->FindFolder(u"Cache", true); }
    CSystemFid* Fid(const std::string& name) {
        return Engine().FindFidByFullPath(Name("Cache/" + name), true);
    }
    void Write(const std::string& name, u32 size) {
        WriteWholeFile(HostFile("Cache/" + name), std::string(size, 'x'));
    }
    // A description of the cached file, dated at the given millisecond of a fixed minute.
    CSystemPackDesc* AddPack(const std::string& name, u32 size, u32 millisecond) {
        Write(name, size);
        auto* desc = new CSystemPackDesc;
        g_SystemPackManager->AddPackDesc(desc);
        desc->SetFid(Fid(name), 0);
        desc->m_Date.SetFromCivilTime({2026, 12, 5, 11, 20, 0, 0, millisecond});
        return desc;
    }
    // Binds a nod to the file id, as a loaded file has it.
    void BindNod(CSystemFid* fid) {
        m_Loaded.emplace_back(new CNetSource);
        fid->SetNod(m_Loaded.back().Get());
    }
    std::vector<std::string> FilesLeft() {
        std::vector<std::string> names;
        const std::filesystem::path root = HostFile("Cache");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file())
                names.push_back(entry.path().lexically_relative(root).generic_string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The log text of a deleted cache file.
    std::string DeletedLine(const char* kind, const std::string& name) {
        CClassicWideString path;
        static_cast<CSystemFidFile*>(Fid(name))->GetFullFileName(path);
        return std::string("[NetFileTransfer] CleanCache : Delete ") + kind + " :" + Narrow(path) +
               "\r\n";
    }

    CNetFileTransfer* m_Manager = nullptr;
    std::vector<CMwNodRef> m_Loaded;
    CTempFolder m_Scripts;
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
        {18, "MaxFileSize", "MaxFileSize", 0x03, 0},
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

class NetFileTransferClean : public NetFileTransfer,
                             public ::testing::WithParamInterface<CleanCase> {};

// The cache: orphans in the root and in a sub-folder (the latter named like a file of the root
// that a download uses), four packs dated 1 ms apart (oldest first: Pack3, Pack1, Pack4, Pack2), a
// pack in use, and files the cleaner spares whatever the size.
TEST_P(NetFileTransferClean, DeletesOrphansThenOldestPacks) {
    const CleanCase& c = GetParam();
    Write("Orphan.dat", 100);
    Write("Sub/Shared.dat", 100);
    Write("Shared.dat", 50);
    Write("Upload.dat", 50);
    Write("Loaded.dat", 50);
    AddPack("Pack1.dat", 1000, 1);
    AddPack("Pack2.dat", 1000, 3);
    AddPack("Pack3.dat", 1000, 0);
    AddPack("Pack4.dat", 1000, 2);
    CSystemPackDesc* inUse = AddPack("InUse.dat", 1000, 0);
    for (const char* spared : {"Pack1.dat.loc", "Temp.TMP", "Locators.txt", "PackList.dat"})
        Write(spared, 10);
    g_SystemPackManager->m_FileName = u"packlist.DAT";
    BindNod(Fid("InUse.dat"));
    BindNod(Fid("Loaded.dat"));
    auto* download = new CNetFileTransferDownload;
    download->m_File = Fid("Shared.dat");
    m_Manager->AddDownload(download);
    auto* upload = new CNetFileTransferUpload;
    upload->m_File = Fid("Upload.dat");
    m_Manager->AddUpload(upload);
    if (c.ReadOnly)
        chmod(HostFile(std::string("Cache/") + c.ReadOnly).c_str(), 0444);

    std::string expectedLog;
    std::vector<std::string> expectedFiles = FilesLeft();
    ASSERT_EQ(expectedFiles.size(), 14u);
    std::vector<CSystemPackDesc*> deletedPacks;
    for (const std::string& entry : c.Deleted) {
        const std::string name = entry.substr(2);
        const bool pack = entry[0] == 'P';
        expectedLog += DeletedLine(pack ? "PackDesc from Fid" : "Fid", name);
        expectedFiles.erase(std::find(expectedFiles.begin(), expectedFiles.end(), name));
        if (pack)
            deletedPacks.push_back(g_SystemPackManager->GetPackDescOfFid(Fid(name)));
    }
    m_Manager->m_DiskCacheDir = CacheFolder();
    m_Manager->m_DiskCacheSize = c.Size;
    m_Manager->m_DiskCacheLimit = c.Limit;
    CFileSinkWatch log;
    m_Manager->CleanCache();

    EXPECT_EQ(log.Text(), expectedLog);
    EXPECT_EQ(FilesLeft(), expectedFiles);
    EXPECT_EQ(m_Manager->m_DiskCacheSize, c.SizeAfter);
    // A deleted pack has let its file go; the others keep theirs.
    const CFastBuffer<CSystemPackDesc*>& descs = g_SystemPackManager->GetPackDescs();
    for (u32 i = 0; i < descs.m_Count; ++i) {
        const bool deleted = std::count(deletedPacks.begin(), deletedPacks.end(), descs[i]) != 0;
        EXPECT_EQ(descs[i]->m_Fid == nullptr, deleted) << i;
    }
    EXPECT_NE(inUse->m_Fid, nullptr);
    if (c.ReadOnly)
        chmod(HostFile(std::string("Cache/") + c.ReadOnly).c_str(), 0644);
}

const std::vector<std::string> kOrphans = {"F:Orphan.dat", "F:Sub/Shared.dat"};

std::vector<std::string> OrphansThen(std::vector<std::string> packs) {
    std::vector<std::string> all = kOrphans;
    all.insert(all.end(), packs.begin(), packs.end());
    return all;
}

// The files hold 5390 bytes: two orphans of 100, four packs of 1000 that may go.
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
    for (const bool packManager : {false, true}) {
        m_Manager->m_PackManager = packManager ? g_SystemPackManager : nullptr;
        m_Manager->m_DiskCacheDir = packManager ? nullptr : CacheFolder();
        m_Manager->m_DiskCacheSize = 100;
        m_Manager->m_DiskCacheLimit = 10;
        CFileSinkWatch log;
        m_Manager->CleanCache();
        EXPECT_EQ(log.Text(), "");
        EXPECT_EQ(FilesLeft(), std::vector<std::string>{"Pack.dat"});
        EXPECT_EQ(m_Manager->m_DiskCacheSize, 100u);
    }
}

// The Net engine's clock, moved by the test.
i64 g_NowNs = 0;
i64 FakeNow() {
    return g_NowNs;
}

class CFakeClock {
public:
    explicit CFakeClock(u32 ms) : m_Previous(platform::SetCounterSource(&FakeNow)) { Set(ms); }
    ~CFakeClock() { platform::SetCounterSource(m_Previous); }
    CFakeClock(const CFakeClock&) = delete;
    CFakeClock& operator=(const CFakeClock&) = delete;
    void Set(u32 ms) { g_NowNs = i64(ms) * 1000000; }

private:
    platform::CounterSource m_Previous;
};

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A finished download: its description takes the file, the URL and the name, the ".loc" companion
// holds the URL's bytes, the date is touched below priority 200, the description is published
// once, waiting uploads are served, and the download leaves the list.
TEST_F(NetFileTransfer, OnDownloadCompleted) {
    CFakeClock clock(5000);
    struct Case {
        u8 Priority;
        bool OldLocator; // a read-only ".loc" already there: the write fails
    };
    for (const Case c : {Case{199, false}, Case{200, false}, Case{10, true}}) {
        SCOPED_TRACE(c.Priority);
        const std::string name = "Done" + std::to_string(c.Priority) + ".zip";
        Write(name, 64);
        const std::string locPath = HostFile("Cache/" + name + ".loc");
        if (c.OldLocator) {
            WriteWholeFile(locPath, "old address");
            chmod(locPath.c_str(), 0444);
        }
        auto* desc = new CSystemPackDesc;
        g_SystemPackManager->AddPackDesc(desc);
        auto* download = new CNetFileTransferDownload;
        download->m_PackDesc.Set(desc);
        download->m_File = Fid(name);
        download->m_Name = u"Track pack";
        download->m_Url.Assign("http://127.0.0.1/packs/a b.zip");
        download->m_UrlSourceUrl.Assign("http://127.0.0.1/");
        download->m_PriorityLevel = c.Priority;
        download->m_Checksum = 0xC0FFEE;
        m_Manager->AddDownload(download);
        auto* waiting = new CNetFileTransferUpload;
        waiting->m_Checksum = 0xC0FFEE;
        waiting->m_UploadState = 8;
        m_Manager->AddUpload(waiting);
        auto* busy = new CNetFileTransferUpload; // not waiting: left alone
        busy->m_Checksum = 0xC0FFEE;
        busy->m_UploadState = 4;
        m_Manager->AddUpload(busy);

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
            EXPECT_EQ(RunPython(m_Scripts,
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
        EXPECT_EQ(waiting->m_Deadline, 5000u + 600000u);
        EXPECT_EQ(Narrow(waiting->m_Name), "Track pack");
        EXPECT_EQ(busy->m_UploadState, 4u);
        EXPECT_EQ(busy->m_File, nullptr);
        EXPECT_EQ(m_Manager->m_Downloads.m_Count, 0u);
        m_Manager->Shutdown();
    }
}

// A finished download without a file stops the uploads that waited for it; checksum 0 serves
// and cancels nothing.
TEST_F(NetFileTransfer, WaitingUploadsWithoutAFileOrChecksum) {
    auto* upload = new CNetFileTransferUpload;
    upload->m_UploadState = 1;
    m_Manager->AddUpload(upload);
    auto* download = new CNetFileTransferDownload;
    m_Manager->AddDownload(download);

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
        auto* download = new CNetFileTransferDownload;
        download->m_File = Fid("Orphan.dat");
        download->m_Checksum = 3;
        download->m_Deadline = 77;
        if (c.HasSource)
            download->AddSource(new CNetSource);
        m_Manager->AddDownload(download);
        auto* upload = new CNetFileTransferUpload;
        upload->m_Checksum = 3;
        upload->m_UploadState = 2;
        m_Manager->AddUpload(upload);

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
        Write("Part.zip", 10);
        auto* desc = new CSystemPackDesc;
        g_SystemPackManager->AddPackDesc(desc);
        desc->SetFid(Fid("Part.zip"), 0);
        desc->m_Present = present;
        auto* download = new CNetFileTransferDownload;
        download->m_PackDesc.Set(desc);
        download->m_Name = u"Named";
        m_Manager->AddDownload(download);
        m_Manager->m_ReceiveBandwidthLimit = 12999; // at most 12 free channels
        m_Manager->m_NbReceiveChannelLeft = 5;
        m_Manager->m_NbReceiveChannelUsed = 9;
        for (const u32 reserved : {4u, 5u}) {
            auto* source = new CNetSource;
            source->m_State = 9;
            source->m_ReservedReceiveChannels = reserved;
            source->m_Download = download;
            download->AddSource(source);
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
    CFakeClock clock(10);
    m_Manager->CountSentBytes(5);
    clock.Set(900);
    m_Manager->TrimMeters();
    EXPECT_EQ(m_Manager->GetSendMeter().GetTotal(), 5u);
    m_Manager->CountSentBytes(6);
    clock.Set(1500);
    m_Manager->TrimMeters();
    EXPECT_EQ(m_Manager->GetSendMeter().GetTotal(), 6u);
}

// Shutdown and destruction with every list filled; without a pack manager or a data server
// nothing is touched through them, and the class-wide pointer names the manager still alive.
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
        auto* locator = new SNetPeerLocator;
        manager->AddLocator(locator);
        auto* desc = new CSystemPackDesc;
        manager->PublishPackDesc(desc);
        manager->m_NbOfCurrentUls = 3;
    }
    second->m_PackManager = nullptr;
    g_SystemPackManager->m_DescReleaseCallback = [](CSystemPackDesc*) {};
    m_Manager->Shutdown();
    EXPECT_EQ(m_Manager->m_Downloads.m_Count, 0u);
    EXPECT_EQ(m_Manager->m_Uploads.m_Count, 0u);
    EXPECT_EQ(m_Manager->m_NbOfCurrentUls, 0u);
    // The first manager goes: the pointer still names the second.
    m_Manager->Release();
    m_Manager = nullptr;
    EXPECT_EQ(CNetFileTransfer::s_Manager, second);
    EXPECT_EQ(g_SystemPackManager->m_DescReleaseCallback, nullptr);
    second->Release();
    EXPECT_EQ(CNetFileTransfer::s_Manager, nullptr);
}

// The cancel forms and the connections they need, against a listener on 127.0.0.1 standing for
// the peer. A queued form is rebuilt by Python's struct from the full framing.
class NetFileTransferCancel : public NetFileTransfer {
protected:
    void SetUp() override {
        NetFileTransfer::SetUp();
        m_Bind = platform::SetStreamBindAddress(kTestLoopback);
        m_Listener = std::make_unique<CHeld>(BoundLoopback(SOCK_STREAM, 0, true));
        ASSERT_GE(m_Listener->Get(), 0);
        m_Client = new CTestNetClient(&m_Settings, 0);
        m_Client->AddRef();
        m_Manager->m_Client = m_Client;
        m_Locator = new SNetPeerLocator;
        m_Locator->m_Address.SetAddress(kTestLoopback);
        m_Locator->m_Address.SetPort(LocalPort(m_Listener->Get()));
        m_Manager->AddLocator(m_Locator);
    }
    void TearDown() override {
        if (m_Manager)
            m_Manager->Release();
        m_Manager = nullptr;
        m_Client->Release();
        m_Listener.reset();
        platform::SetStreamBindAddress(m_Bind);
        NetFileTransfer::TearDown();
    }
    // A connection to the peer in the given state, as the receive side leaves it.
    CNetConnection* Connection(u32 state) {
        CNetConnection* connection = m_Manager->OpenConnectionTo(m_Locator);
        connection->m_State = state;
        return connection;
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
            m_Scripts,
            "import struct, sys\n"
            "b = bytes.fromhex(sys.argv[1])\n"
            "n, version, cls, kind, crc, up, down = struct.unpack_from('<IIII4sHH', b)\n"
            "assert n == len(b) - 4 and version == 0x10000 and cls == 0x1201B000\n"
            "print(kind, crc.hex(), up, down)\n",
            hex);
    }

    CNetLinkSettings m_Settings;
    u32 m_Bind = 0;
    std::unique_ptr<CHeld> m_Listener;
    CTestNetClient* m_Client = nullptr;
    SNetPeerLocator* m_Locator = nullptr;
};

TEST_F(NetFileTransferCancel, StopSource) {
    CFakeClock clock(3000);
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
        auto* download = new CNetFileTransferDownload;
        download->m_Checksum = 0x11223344;
        m_Manager->AddDownload(download);
        auto* source = new CNetSource;
        download->AddSource(source);
        source->m_Download = download;
        source->m_IdUpload = c.Way == NoUploadId ? 0 : 513;
        source->m_IdDownload = 7;
        source->SetLocator(m_Locator);
        if (c.Way == Ready)
            source->SetConnection(Connection(32));
        else if (c.Way == Connecting)
            source->SetConnection(Connection(CNetConnection::s_StateConnecting));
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
    CFakeClock clock(4000);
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
        auto* upload = new CNetFileTransferUpload;
        m_Manager->AddUpload(upload);
        upload->m_Checksum = 0xAABBCCDD;
        upload->m_IdDownload = 9;
        upload->m_UploadState = 7;
        upload->m_ReservedSendChannels = 2;
        upload->m_CanConnectClient = c.Way == NoClient ? 0 : 1;
        upload->SetLocator(m_Locator);
        m_Manager->m_NbOfCurrentUls = 1;
        m_Manager->m_NbSendChannelUsed = 2;
        m_Manager->m_SendBandwidthLimit = 1000;
        if (c.Way == Ready)
            upload->SetConnection(Connection(32));
        else if (c.Way == Connecting)
            upload->SetConnection(Connection(CNetConnection::s_StateConnecting));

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
        if (c.Way == Open)
            EXPECT_EQ(connection->m_InitialOne, 0u);
        m_Manager->Shutdown();
    }
}

// The peer side of an opened connection: the client's texts and the locator's address.
TEST_F(NetFileTransferCancel, OpenConnectionTo) {
    m_Client->m_InfoText2.Assign("player");
    m_Client->m_InfoText3.Assign("zone");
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
    EXPECT_TRUE(WaitFor(m_Listener->Get(), POLLIN));
}

} // namespace
