/*
 * Builds a file-transfer manager inside a temporary install folder and gives tests helpers to
 * drive it. The constructor creates the cache folders, starts the engine at the temporary folder
 * and points stream binding at the loopback address. It then creates a reference-counted client
 * and data server and a manager from its class factory, wired to both. Helpers write cache files,
 * make pack descriptions, downloads, uploads, sources and peers, and read the cache back through
 * shell commands. The destructor releases things in reverse order: the manager first, then what it
 * points at, then the engine.
 */
#include "tests/support/net/TestFileTransferHost.h"

#include "platform/net/Socket.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "system/fid/SystemPack.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

CTestFileTransferHost::CTestFileTransferHost() {
    // The folders must exist on disk before the engine starts at this folder.
    std::filesystem::create_directories(m_Temp.File("GameData/Cache/Sub"));
    CClassicWideString current = m_Temp.Engine();
    // Temp().Engine() with no name ends in a backslash, for example "...\systest-abc\", and this
    // trims it to "...\systest-abc".
    StripTrailingSlashes(current);
    m_Engine = std::make_unique<CEngineHost>(FakeEngineHost(current));

    // The previous bind address is kept so that the destructor can restore it.
    m_PreviousBind = platform::SetStreamBindAddress(kTestLoopback);
    m_Settings.m_FramingMode = CNetLinkSettings::s_FramingFull;
    m_Client = new CTestNetClient(&m_Settings, 0);
    m_Client->AddRef();
    if (!m_Client->OpenDatagramSocket())
        ADD_FAILURE() << "no datagram socket on 127.0.0.1 for the client";
    m_DataServer = new CTestDataServer;
    m_DataServer->AddRef();

    // As the game makes it: by its class factory, then the host fields.
    m_Manager = static_cast<CNetFileTransfer*>(CNetFileTransfer::s_ClassInfo.m_Factory());
    m_Manager->AddRef();
    m_Manager->m_Client = m_Client;
    m_Manager->m_PackManager = g_SystemPackManager;
    m_Manager->m_DataServer = m_DataServer;
    m_Manager->m_DiskCacheDir = CacheFolder();
    m_Manager->m_DiskCacheSize = 0;
    m_Manager->m_DiskCacheLimit = s_RoomyLimit;
    // 64 << 20 is 67108864 bytes.
    m_Manager->m_MaxFileSize = 64 << 20;
    m_Manager->m_SendBandwidthLimit = 16000;
    m_Manager->m_ReceiveBandwidthLimit = 16000;
}

CTestFileTransferHost::~CTestFileTransferHost() {
    // The manager goes first because it still points at the client, the data server and the
    // locators.
    DestroyManager();
    m_Held.clear();
    // This drops the host's own hold on each locator, the one taken by Hold in AddLocator.
    for (SPeer& peer : m_Peers)
        SNetPeerLocator::Drop(peer.m_Locator);
    m_Peers.clear();
    m_DataServer->Release();
    m_Client->Release();
    platform::SetStreamBindAddress(m_PreviousBind);
    m_Engine.reset();
}

void CTestFileTransferHost::DestroyManager() {
    if (m_Manager)
        m_Manager->Release();
    m_Manager = nullptr;
}

CSystemFids* CTestFileTransferHost::CacheFolder() {
    return Engine().GetDataFolder()->FindFolder(u"Cache", true);
}

std::string CTestFileTransferHost::HostFile(const std::string& name) const {
    return m_Temp.File("GameData/Cache/" + name);
}

CSystemFid* CTestFileTransferHost::Fid(const std::string& name) {
    // Any '/' in the name becomes '\', so "Sub/x.dat" resolves to "...\GameData\Cache\Sub\x.dat".
    return Engine().FindFidByFullPath(m_Temp.Engine("GameData/Cache/" + name), true);
}

std::string CTestFileTransferHost::FullName(const std::string& name) {
    CClassicWideString path;
    // This assumes the id for a cache name is a file id.
    static_cast<CSystemFidFile*>(Fid(name))->GetFullFileName(path);
    return Narrow(path);
}

void CTestFileTransferHost::Write(const std::string& name, u32 size) {
    // A size of 0 writes an empty file.
    WriteWholeFile(HostFile(name), std::string(size, 'x'));
}

CSystemPackDesc* CTestFileTransferHost::AddPack(const std::string& name, u32 size,
                                                u32 millisecond) {
    Write(name, size);
    auto* desc = new CSystemPackDesc;
    g_SystemPackManager->AddPackDesc(desc);
    desc->SetFid(Fid(name), 0);
    desc->m_Date.SetFromCivilTime({2026, 12, 5, 11, 20, 0, 0, millisecond});
    return desc;
}

void CTestFileTransferHost::MakePending(CSystemPackDesc* desc) {
    // m_Held keeps the requester alive for the host's lifetime, and the pack manager receives only
    // its raw pointer.
    m_Held.emplace_back(new CNetSource);
    g_SystemPackManager->ResolveFid(desc, "Inside.dat", CSystemPackDesc::s_ClassId, desc->m_Fid,
                                    m_Held.back().Get());
}

void CTestFileTransferHost::BindNod(CSystemFid* fid) {
    m_Held.emplace_back(new CNetSource);
    fid->SetNod(m_Held.back().Get());
}

CNetFileTransferDownload* CTestFileTransferHost::AddDownload(u32 checksum, CSystemFid* file) {
    auto* download = new CNetFileTransferDownload;
    download->m_Checksum = checksum;
    download->m_File = file;
    m_Manager->AddDownload(download);
    return download;
}

CNetFileTransferUpload* CTestFileTransferHost::AddUpload(u32 checksum, CSystemFid* file) {
    auto* upload = new CNetFileTransferUpload;
    upload->m_Checksum = checksum;
    upload->m_File = file;
    m_Manager->AddUpload(upload);
    return upload;
}

CNetSource* CTestFileTransferHost::AddSource(CNetFileTransferDownload* download,
                                             SNetPeerLocator* locator) {
    auto* source = new CNetSource;
    download->AddSource(source);
    source->m_Download = download;
    source->SetLocator(locator);
    return source;
}

SNetPeerLocator* CTestFileTransferHost::AddPeer() {
    // Port 0 lets the system pick a free port, which LocalPort then reads back.
    auto listener = std::make_unique<CHeld>(BoundLoopback(SOCK_STREAM, 0, true));
    if (listener->Get() < 0)
        ADD_FAILURE() << "no listener on 127.0.0.1 for a peer";
    const u16 port = LocalPort(listener->Get());
    return AddLocator(port, std::move(listener));
}

SNetPeerLocator* CTestFileTransferHost::AddAbsentPeer() {
    u16 port = 0;
    {
        // The socket is closed when the block ends, so the port was free a moment ago and nothing
        // listens on it.
        CHeld taken(BoundLoopback(SOCK_STREAM, 0));
        port = LocalPort(taken.Get());
    }
    return AddLocator(port, nullptr);
}

SNetPeerLocator* CTestFileTransferHost::AddLocator(u16 port, std::unique_ptr<CHeld> listener) {
    auto* locator = new SNetPeerLocator;
    locator->m_Address.SetAddress(kTestLoopback);
    locator->m_Address.SetPort(port);
    SNetPeerLocator::Hold(locator);
    m_Manager->AddLocator(locator);
    // The listener is stored with the peer so its port stays bound. An absent peer stores null
    // here.
    m_Peers.push_back({locator, std::move(listener)});
    return locator;
}

int CTestFileTransferHost::PeerListener(const SNetPeerLocator* locator) const {
    for (const SPeer& peer : m_Peers)
        if (peer.m_Locator == locator && peer.m_Listener)
            return peer.m_Listener->Get();
    // Returns -1 for an absent peer or for a locator the host did not make.
    return -1;
}

CNetConnection* CTestFileTransferHost::Connect(SNetPeerLocator* locator, u32 state) {
    CNetConnection* connection = m_Manager->OpenConnectionTo(locator);
    // A null connection is returned as it is, with no state set.
    if (connection)
        connection->m_State = state;
    return connection;
}

std::vector<std::string> CTestFileTransferHost::CacheFiles() const {
    std::istringstream lines(
        RunCommand("cd '" + m_Temp.File("GameData/Cache") + "' && find . -type f | LC_ALL=C sort"));
    std::vector<std::string> names;
    // Each line from find starts with "./", so "./Sub/a.dat" becomes "Sub/a.dat".
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(2)); // "./"
    return names;
}

u64 CTestFileTransferHost::CacheBytes() const {
    // The files only: du counts a folder's own entry too.
    const std::string total = RunCommand("cd '" + m_Temp.File("GameData/Cache") +
                                         "' && find . -type f -print0 | du -cb --files0-from=- | "
                                         "tail -n 1 | cut -f 1");
    // du -c ends with a total line such as "30\ttotal" for files of 10 and 20 bytes, and tail plus
    // cut leave "30". Empty output parses to 0.
    return std::strtoull(total.c_str(), nullptr, 10);
}
