#pragma once
// The host of the transfer manager, as the game would be, for the net tests: a temporary install
// folder as the System engine's current folder (its data folder "GameData" holding the cache
// folder "Cache" with a sub-folder "Sub"), the pack manager the engine's registration made, a
// client with the full framing and a datagram socket on 127.0.0.1, a data server whose HTTP
// client runs over the scripted transport, a clock that moves only when told, listeners on
// 127.0.0.1 standing for the peers, and the manager made through its class factory with every
// host field set. Functions make the files, pack descriptions, transfers, sources and peers the
// scenarios need.
//
// Made after the class registry holds the core, System and Net classes; destroyed before it
// goes. The manager goes first, then the host's parts, then the engine and the folder.
#include "net/peer/NetConnection.h"
#include "net/socket/NetLinkSettings.h"
#include "net/transfer/NetFileTransfer.h"
#include "tests/support/http/FakeHttpTransport.h"
#include "tests/support/net/LoopbackSockets.h"
#include "tests/support/net/TestNetClient.h"
#include "tests/system/engine/EngineTestSupport.h"

#include <memory>
#include <string>
#include <vector>

class CTestFileTransferHost {
public:
    // The clock stands at this millisecond until a test moves it.
    static constexpr u32 s_StartMs = 5000;
    // The cache limit the host gives: far above anything a test writes, so that completing a
    // download cleans nothing unless the test lowers it.
    static constexpr u64 s_RoomyLimit = u64(1) << 40;

    CTestFileTransferHost();
    ~CTestFileTransferHost();
    CTestFileTransferHost(const CTestFileTransferHost&) = delete;
    CTestFileTransferHost& operator=(const CTestFileTransferHost&) = delete;

    CNetFileTransfer& Manager() { return *m_Manager; }
    CSystemEngine& Engine() { return m_Engine->Engine(); }
    CTestNetClient& Client() { return *m_Client; }
    CTestDataServer& DataServer() { return *m_DataServer; }
    FakeHttpTransport& Transport() { return m_Transport; }
    FakeClock& Clock() { return m_Clock; }
    CTempFolder& Temp() { return m_Temp; }
    CSystemFids* CacheFolder();

    // Lets the manager go (its destruction is what some tests look at); the host's parts stay.
    void DestroyManager();

    // Host path of a file of the cache folder ("Sub/x.dat" for the sub-folder).
    std::string HostFile(const std::string& name) const;
    // The file id of a cache file, added to the tree when it is new.
    CSystemFid* Fid(const std::string& name);
    // The file's full engine name, as the manager builds its paths.
    std::string FullName(const std::string& name);
    // A cache file of that many bytes ('x').
    void Write(const std::string& name, u32 size);
    // A cache file with its pack description, dated at the millisecond of a fixed minute; the
    // description is made directly and added to the pack manager (no factory makes them).
    CSystemPackDesc* AddPack(const std::string& name, u32 size, u32 millisecond);
    // A pending request of the pack manager names the description (a file asked for inside the
    // pack, which is not present yet); the requester lives as long as the host.
    void MakePending(CSystemPackDesc* desc);
    // Binds a nod to the file id, as a loaded file has it.
    void BindNod(CSystemFid* fid);

    // A download or an upload of that checksum using the file (or none), in the manager's list.
    CNetFileTransferDownload* AddDownload(u32 checksum, CSystemFid* file = nullptr);
    CNetFileTransferUpload* AddUpload(u32 checksum, CSystemFid* file = nullptr);
    // A source of the download (its download pointer set), at the locator.
    CNetSource* AddSource(CNetFileTransferDownload* download, SNetPeerLocator* locator);
    // A peer: a listener on 127.0.0.1 and a locator at its address, held by the manager.
    SNetPeerLocator* AddPeer();
    // A locator at a port of 127.0.0.1 that nobody holds (bound, read and given back).
    SNetPeerLocator* AddAbsentPeer();
    // The listener of the peer made by AddPeer (its descriptor).
    int PeerListener(const SNetPeerLocator* locator) const;
    // A connection of the client to the peer, moved to the state.
    CNetConnection* Connect(SNetPeerLocator* locator, u32 state);
    // The state the receive side leaves a connection in once the peer has answered.
    static constexpr u32 s_StateReady = 32;
    static void MakeReady(CNetConnection* connection) { connection->m_State = s_StateReady; }

    // The files of the cache folder, relative and sorted (find -type f), and their bytes (du -b).
    std::vector<std::string> CacheFiles() const;
    u64 CacheBytes() const;

private:
    // A locator at 127.0.0.1:port, held by the host and the manager, with the peer's listener.
    SNetPeerLocator* AddLocator(u16 port, std::unique_ptr<CHeld> listener);

    CTempFolder m_Temp;
    FakeClock m_Clock{s_StartMs};
    FakeHttpTransport m_Transport;
    std::unique_ptr<CEngineHost> m_Engine;
    CNetLinkSettings m_Settings;
    u32 m_PreviousBind = 0;
    CTestNetClient* m_Client = nullptr;
    CTestDataServer* m_DataServer = nullptr;
    CNetFileTransfer* m_Manager = nullptr;
    struct SPeer {
        SNetPeerLocator* m_Locator;
        std::unique_ptr<CHeld> m_Listener;
    };
    std::vector<SPeer> m_Peers;
    std::vector<CMwNodRef> m_Held;
};
