// Peer connections on 127.0.0.1: the connect to a listener the test holds, the two roads of a
// form (a datagram to a Python receiver that rebuilds it byte for byte, or a framed buffer in the
// send queue that the same receiver rebuilds from its dump), the queue's ageing order, closing
// and the client's notifications, and the descriptors left behind.
#include "net/peer/NetConnection.h"

#include "NetTestSupport.h"
#include "net/message/NetForms.h"
#include "net/peer/NetClient.h"
#include "tests/support/net/FakeSocketCalls.h"
#include "tests/support/net/LoopbackSockets.h"
#include "tests/support/net/TestNetClient.h"
#include "tests/support/net/TestPythonPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The address the fixture makes the client bind its streams to, and the one ServerInfo writes into
// both addresses of a server description.
constexpr u32 kLoopback = kTestLoopback;

// The connection the listener accepts, or -1 when none came in time.
int Accept(int listener) {
    // SOCK_CLOEXEC keeps the accepted descriptor out of the processes the tests start (the ss
    // command and the Python receiver). The caller's peer address is not needed, so both address
    // arguments are null.
    return WaitFor(listener, POLLIN) ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// Counts the entries of /proc/self/fd. The directory listing holds a descriptor of its own while
// it runs, and that one is counted too; every call has the same extra one, so comparing two counts
// stays exact.
u32 OpenDescriptors() {
    u32 n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// A server description whose two local addresses are 127.0.0.1 at the ports.
CNetServerInfo* ServerInfo(u16 streamPort, u16 datagramPort) {
    // The AddRef is the test's reference, and Stop releases it. A connection adds a reference of
    // its own, which is why CreateConnectsToTheListener expects 2 after one connect.
    auto* info = new CNetServerInfo;
    info->AddRef();
    info->m_StreamAddress.SetAddress(kLoopback);
    info->m_StreamAddress.SetPort(streamPort);
    info->m_DatagramAddress.SetAddress(kLoopback);
    info->m_DatagramAddress.SetPort(datagramPort);
    return info;
}

// The compact table of the tests: every class it sends, most with a sequence, the admin form
// with a checksum too.
const CNetClassLink kClasses[] = {
    {0x12010000, 1, 1, 1, 0, 0}, {0x12002000, 2, 0, 1, 0, 0}, {0x12021000, 3, 1, 0, 0, 1},
    {0x120F1000, 4, 0, 0, 0, 0}, {0x1201b000, 5, 0, 1, 0, 0},
};

// m_Classes points at the static kClasses table, so copies of the returned settings all share it,
// with m_ClassCount 5. The client keeps a pointer to the settings (GetSettings returns &settings),
// so each test keeps its settings alive until its Stop. A share of 1 gives each new connection the
// client's datagram socket; DatagramWithoutSocketThrows passes 0.
CNetLinkSettings Settings(i32 framing, u32 share = 1) {
    CNetLinkSettings settings;
    settings.m_ShareDatagramSocket = share;
    settings.m_FramingMode = framing;
    settings.m_Classes = kClasses;
    settings.m_ClassCount = u32(std::size(kClasses));
    return settings;
}

// Dumps the whole buffer from its first byte, whatever its position is.
std::string Hex(const CClassicBufferMemory& buffer) {
    return TestHex(buffer.GetData(), buffer.GetSize());
}

// Writes the form alone through a writing archive into a fresh buffer, without the connection's
// framing. The archive is detached before the bytes are read. The receiver uses these bytes as the
// body it must find inside what the connection wrote.
std::string BodyHex(CNetNod& form) {
    CClassicBufferMemory stream;
    CClassicArchive archive;
    archive.SetBuffer(&stream);
    archive.m_Writing = 1;
    form.Archive(archive);
    archive.DetachBuffer(true);
    return Hex(stream);
}

// Counts the calls and adds up the bytes a callback was given.
struct SSent {
    u32 Calls = 0;
    u32 Bytes = 0;
    CNetSendCallback Callback() {
        // The lambda captures nothing, so it converts to a plain function; the object pointer
        // passed next to it does the work of a capture.
        return {this, [](void* object, u32 bytes) {
                    auto* sent = static_cast<SSent*>(object);
                    ++sent->Calls;
                    sent->Bytes += bytes;
                }};
    }
};

class NetPeer : public CNetFixture {
protected:
    void SetUp() override {
        CNetFixture::SetUp();
        // The previous bind address is returned and kept, so TearDown can put it back.
        m_Bind = platform::SetStreamBindAddress(kLoopback);
    }
    void TearDown() override {
        // Tests call Stop themselves. This second call matters only when an ASSERT ended the test
        // early, and after a normal end it finds nothing left to release.
        Stop();
        platform::SetStreamBindAddress(m_Bind);
        CNetFixture::TearDown();
    }

    // A client of the settings on a port the system chooses, and a listener with a server
    // description that names it.
    void Start(const CNetLinkSettings& settings, u16 datagramPort = 0) {
        // Port 0 lets the system choose the listener's port; LocalPort then reads the port it
        // chose for the server description.
        m_Listener = std::make_unique<CHeld>(BoundLoopback(SOCK_STREAM, 0, true));
        ASSERT_GE(m_Listener->Get(), 0);
        // The datagram port goes into the description unchanged: 0 by default, the Python
        // receiver's port, or 9 in the datagram and closing tests.
        m_Info = ServerInfo(LocalPort(m_Listener->Get()), datagramPort);
        // The client keeps &settings, and the AddRef is the reference Stop releases.
        m_Client = new CTestNetClient(&settings, 0);
        m_Client->AddRef();
    }
    // The connection to the listener, with a reference of the test's.
    CNetConnection* Connection() {
        // The client's list holds one reference (CreateConnectsToTheListener sees a count of 1).
        // The AddRef adds the test's, so the connection outlives the client, as
        // ClientDestructionClosesConnections needs. Each connection is recorded for Stop to
        // release.
        CNetConnection* connection =
            m_Client->CreateConnection(m_Info, CClassicString("peer"), nullptr, nullptr, 0, 1, 0);
        connection->AddRef();
        m_Connections.push_back(connection);
        return connection;
    }
    // Each step clears what it released. A second call therefore does nothing, and tests that call
    // Start and Stop in a loop begin each pass clean.
    void Stop() {
        for (CNetConnection* connection : m_Connections)
            connection->Release();
        m_Connections.clear();
        if (m_Client)
            m_Client->Release();
        m_Client = nullptr;
        if (m_Info)
            m_Info->Release();
        m_Info = nullptr;
        m_Listener.reset();
    }
    std::unique_ptr<CHeld> m_Listener;
    CNetServerInfo* m_Info = nullptr;
    CTestNetClient* m_Client = nullptr;
    std::vector<CNetConnection*> m_Connections;

private:
    u32 m_Bind = 0;
};

// ---------------------------------------------------------------------------------------------

TEST_F(NetPeer, StateClasses) {
    // The settings are a local, so GetSettings must return their address itself, not a copy.
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    Start(settings);
    CNetConnection* connection = Connection();
    EXPECT_EQ(connection->GetSettings(), &settings);
    struct Case {
        u32 State, Class;
    };
    // Each single state bit maps to a class: 32 and 64 give 1; 1 and 256 give 2; 0 and the bits 2,
    // 4, 8, 16 and 128 give 0. Two bits together (3, 48) and bits outside the list (512,
    // 0x80000000) give 2.
    const Case cases[] = {{0, 0},  {1, 2},   {2, 0},   {4, 0}, {8, 0},  {16, 0},  {32, 1},
                          {64, 1}, {128, 0}, {256, 2}, {3, 2}, {48, 2}, {512, 2}, {0x80000000, 2}};
    for (const Case& c : cases) {
        connection->m_State = c.State;
        EXPECT_EQ(connection->GetStateClass(), c.Class) << c.State;
    }
    // Puts back the 2 the connect left, so the releases in Stop do not meet the last case's
    // 0x80000000.
    connection->m_State = 2;
    Stop();
}

// The connection's starting values, and what a connect sets on it and on the client.
TEST_F(NetPeer, CreateConnectsToTheListener) {
    CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    Start(settings);
    // Keeps a system-chosen port busy. The client's m_LocalPort is set to it below, so the
    // connection has to open on a later port.
    CHeld held(BoundLoopback(SOCK_STREAM, 0));
    const u16 heldPort = LocalPort(held.Get());
    m_Client->m_LocalPort = heldPort;
    // Values the connect must reset: the quality goes back to 1.0, link value 3 and status value 2
    // go to 0, and status value 0 becomes 1.
    m_Client->m_LinkStatistics.m_Quality = 0.25f;
    m_Client->m_LinkStatistics.m_Values[3] = 9;
    m_Client->m_Status.m_Values[2] = 9;

    int data = 0;
    // Each argument is checked to land in its own field. The settings are passed only as an
    // arbitrary user pointer, and 0x5A is kept because a data pointer is given.
    CNetConnection* connection =
        m_Client->CreateConnection(m_Info, CClassicString("first"), &data, &settings, 3, 4, 0x5A);
    EXPECT_EQ(connection->m_State, 2u);
    EXPECT_EQ(connection->GetRefCount(), 1); // the list's
    EXPECT_EQ(m_Info->GetRefCount(), 2);     // the test's and the connection's
    ASSERT_EQ(m_Client->GetConnections().m_Count, 1u);
    EXPECT_EQ(m_Client->GetConnections()[0], connection);
    EXPECT_EQ(connection->GetClient(), m_Client);
    EXPECT_EQ(connection->GetPeerInfo(), m_Info);
    EXPECT_EQ(std::string(connection->GetName().GetText()), "first");
    EXPECT_EQ(connection->m_UserData, &data);
    EXPECT_EQ(connection->m_UserPointer, &settings);
    EXPECT_EQ(connection->m_UserWord3, 3u);
    EXPECT_EQ(connection->m_UserWord4, 4u);
    EXPECT_EQ(connection->m_Option, 0x5A);
    EXPECT_EQ(connection->m_ClientOwned, 1u);
    EXPECT_EQ(connection->m_InitialOne, 1u);
    EXPECT_EQ(connection->GetQueue().m_Count, 0u);
    EXPECT_EQ(connection->GetQueue().m_Capacity, CNetConnection::s_QueueCapacity);
    // Created by default; m_NoSpareBuffer later shows it can be left out.
    EXPECT_NE(connection->m_SpareBuffer, nullptr);
    EXPECT_NE(connection->m_DatagramBuffer, nullptr);
    EXPECT_EQ(connection->m_DatagramSocket.m_Socket, platform::kNoSocket); // the client has none
    EXPECT_GE(connection->m_OpenedSocket.m_Socket, 0);
    // After the connect, the opened and the connected socket are the same descriptor.
    EXPECT_EQ(connection->m_ConnectedSocket.m_Socket, connection->m_OpenedSocket.m_Socket);
    EXPECT_EQ(m_Client->m_LinkStatistics.m_Quality, 1.0f);
    EXPECT_EQ(m_Client->m_LinkStatistics.m_Values[3], 0u);
    EXPECT_EQ(m_Client->m_Status.m_Values[0], 1u);
    EXPECT_EQ(m_Client->m_Status.m_Values[2], 0u);

    // The held port was passed; the client's port stays where the walk ended.
    const u16 port = LocalPort(connection->m_OpenedSocket.m_Socket);
    EXPECT_GT(port, heldPort);
    EXPECT_EQ(m_Client->m_LocalPort, port);
    // The accept shows the connect reached the listener. The held descriptor keeps the server side
    // open until the test ends.
    CHeld accepted(Accept(m_Listener->Get()));
    EXPECT_GE(accepted.Get(), 0);

    // ss lists the socket with the port Open reported, and nothing once the sockets closed.
    const std::string filter = " '( sport = :" + std::to_string(port) + " )'";
    // -t lists TCP, -a lists all states, -n keeps ports numeric and -H drops the header. The
    // quotes pass the parenthesised source-port filter to ss as one argument. ESTAB and SYN-SENT
    // are both accepted because the handshake may not have finished when ss runs.
    const std::string listed = RunCommand("ss -tanH" + filter);
    EXPECT_TRUE(listed.find("ESTAB") != std::string::npos ||
                listed.find("SYN-SENT") != std::string::npos)
        << listed;
    EXPECT_NE(listed.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << listed;
    connection->CloseSockets();
    // ss -a would list TIME-WAIT too, so the empty output means no state at all is left for that
    // port.
    EXPECT_EQ(RunCommand("ss -tanH" + filter), "");

    // Without a data pointer the option byte is not kept; with the no-spare-buffer word there is
    // no spare buffer; with the share flag the client's datagram socket is copied in.
    settings.m_NoSpareBuffer = 1;
    // 77 is never opened. It is only a number the second connection must copy.
    m_Client->m_DatagramSocket = 77;
    CNetConnection* second =
        m_Client->CreateConnection(m_Info, CClassicString(), nullptr, nullptr, 0, 1, 0x5A);
    EXPECT_EQ(second->m_Option, 0);
    EXPECT_EQ(second->m_SpareBuffer, nullptr);
    EXPECT_EQ(second->m_DatagramSocket.m_Socket, 77);
    EXPECT_EQ(m_Client->GetConnections().m_Count, 2u);
    // The test's reference plus one for each of the two connections.
    EXPECT_EQ(m_Info->GetRefCount(), 3);
    // Restored before Stop, so the client is released holding no socket number it did not open.
    m_Client->m_DatagramSocket = platform::kNoSocket;
    Stop();
}

// A peer description that is not a server's has no addresses: the connect goes to 0.0.0.0:0.
TEST_F(NetPeer, ClientInfoPeerHasNoAddresses) {
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    Start(settings);
    // The test's reference is released after Stop. By then the client has gone, and with it the
    // listed connection that holds the other reference.
    auto* info = new CNetClientInfo;
    info->AddRef();
    CFakeSocketCalls fake;
    std::vector<std::string> targets;
    // Records each connect target as text and refuses it with ECONNREFUSED. Nothing leaves the
    // host, and CreateConnection throws. 32 characters is room enough for any IPv4 text.
    fake.Connect = [&](int, const sockaddr_in& to) {
        char text[32];
        inet_ntop(AF_INET, &to.sin_addr, text, sizeof text);
        targets.push_back(std::string(text) + ":" + std::to_string(ntohs(to.sin_port)));
        return CFakeSocketCalls::Fail(ECONNREFUSED);
    };
    std::string thrown = Thrown(
        [&] { m_Client->CreateConnection(info, CClassicString(), nullptr, nullptr, 0, 1, 0); });
    EXPECT_EQ(thrown, "0 CNetTcpConnectedSocket::Connect");
    EXPECT_EQ(targets, std::vector<std::string>{"0.0.0.0:0"});
    // The connection stays listed although CreateConnection threw. Only the client's list holds
    // it, so Stop frees it with the client.
    ASSERT_EQ(m_Client->GetConnections().m_Count, 1u);
    const CNetConnection* connection = m_Client->GetConnections()[0];
    EXPECT_EQ(connection->GetStreamAddress().GetPort(), 0);
    EXPECT_EQ(connection->GetDatagramAddress().GetAddress(), 0u);
    EXPECT_EQ(connection->m_State, 0u); // the throw came before the state
    Stop();
    info->Release();
}

// Refused stream options (SO_DEBUG without the capability) fail the connect: the client is told
// once, or only the flag is set while it defers.
TEST_F(NetPeer, OpenFailureNotifiesOnce) {
    CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    // Only the SO_DEBUG option is refused, with EACCES, and every other option call succeeds. The
    // zero Connect count then shows the failure stops the open before any connect is tried.
    settings.m_SoDebug = 1;
    // Each pass builds a fresh listener, description and client, so the deferred pass cannot see
    // the first pass's notification.
    for (u32 defer : {0u, 1u}) {
        SCOPED_TRACE(defer);
        Start(settings);
        m_Client->m_DeferDisconnections = defer;
        CFakeSocketCalls fake;
        fake.SetOption = [](int, int level, int name, const void*, socklen_t) {
            return level == SOL_SOCKET && name == SO_DEBUG ? CFakeSocketCalls::Fail(EACCES) : 0;
        };
        CNetConnection* connection = Connection();
        EXPECT_EQ(fake.m_Counts.Connect, 0u);
        // While disconnections are deferred, the failure is only recorded: the request flag is
        // set, the state stays 0 and nobody is told. Without deferral, one Failed notice carries
        // the fixed message and the connection's class becomes closed.
        if (defer) {
            EXPECT_TRUE(m_Client->m_Notifications.empty());
            EXPECT_EQ(connection->m_DisconnectRequested, 1u);
            EXPECT_EQ(connection->m_State, 0u);
        } else {
            ASSERT_EQ(m_Client->m_Notifications.size(), 1u);
            EXPECT_EQ(m_Client->m_Notifications[0].m_Kind, CTestNetClient::Kind::Failed);
            EXPECT_EQ(m_Client->m_Notifications[0].m_Connection, connection);
            EXPECT_EQ(m_Client->m_Notifications[0].m_Message, "Server is unreachable.");
            EXPECT_EQ(connection->m_DisconnectRequested, 0u);
            EXPECT_EQ(connection->GetStateClass(), CNetConnection::s_ClassClosed);
        }
        Stop();
    }
}

// ---------------------------------------------------------------------------------------------
// The send queue

TEST_F(NetPeer, EnqueueAgesAndOrders) {
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    Start(settings);
    CNetConnection* connection = Connection();
    struct Entry {
        char Name;
        u32 Counter;
    };
    struct Case {
        const char* What;
        std::vector<Entry> Before;
        u32 Priority;
        std::vector<Entry> After; // the new entry is 'N'
    };
    // The cases expect Enqueue to lower each nonzero counter by one, then insert the new entry
    // with its own priority before the first entry whose lowered counter is above that priority.
    // If that first entry is the head, the insert goes to 1 instead; with none, it appends. Trace
    // of "the head's place moves to 1": A5 and B1 become 4 and 0; the head's 4 is the first above
    // 0, so N goes to 1, before B.
    const Case cases[] = {
        {"empty queue appends", {}, 5, {{'N', 5}}},
        {"before the first aged counter above it",
         {{'A', 0}, {'B', 7}, {'C', 2}},
         3,
         {{'A', 0}, {'N', 3}, {'B', 6}, {'C', 1}}},
        {"never before the head", {{'A', 5}}, 0, {{'A', 4}, {'N', 0}}},
        {"the head's place moves to 1", {{'A', 5}, {'B', 1}}, 0, {{'A', 4}, {'N', 0}, {'B', 0}}},
        {"equal priorities append after them",
         {{'A', 3}, {'B', 3}},
         2,
         {{'A', 2}, {'B', 2}, {'N', 2}}},
        {"counters at 0 stay 0", {{'A', 0}, {'B', 0}}, 0, {{'A', 0}, {'B', 0}, {'N', 0}}},
        {"the largest priority never overtakes",
         {{'A', 5}, {'B', 0xFFFFFFFF}},
         0xFFFFFFFF,
         {{'A', 4}, {'B', 0xFFFFFFFE}, {'N', 0xFFFFFFFF}}},
    };
    SSent sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::map<const CClassicBufferMemory*, char> names;
        for (const Entry& e : c.Before) {
            auto* buffer = new CClassicBufferMemory;
            names[buffer] = e.Name;
            // Entries go into m_Queue directly with Add, so the only ageing applied is the one
            // Enqueue performs. They carry no callback.
            connection->m_Queue.Add({buffer, e.Counter, {}});
        }
        auto* added = new CClassicBufferMemory;
        // The position is set to 4 so the check that Enqueue rewinds the buffer to 0 can fail.
        added->Write("abcdef", 6);
        added->SetPosition(4);
        names[added] = 'N';
        connection->Enqueue(added, c.Priority, sent.Callback());
        EXPECT_EQ(added->GetPosition(), 0u);
        const auto& queue = connection->GetQueue();
        ASSERT_EQ(queue.m_Count, c.After.size());
        for (u32 i = 0; i < queue.m_Count; ++i) {
            // The map matches entries by buffer address, so a pointer that is copied or swapped
            // shows up as a wrong letter.
            EXPECT_EQ(names[queue[i].m_Buffer], c.After[i].Name) << i;
            EXPECT_EQ(queue[i].m_Counter, c.After[i].Counter) << i;
            EXPECT_EQ(bool(queue[i].m_Callback), c.After[i].Name == 'N') << i;
        }
        // The test frees the buffers and zeroes the count itself. The next case then starts empty,
        // while the capacity stays as it was.
        for (u32 i = 0; i < queue.m_Count; ++i)
            delete queue[i].m_Buffer;
        connection->m_Queue.m_Count = 0;
    }
    // The queue grows by the engine array rule: 16, then 24.
    for (u32 i = 0; i < 17; ++i)
        connection->Enqueue(new CClassicBufferMemory, 0, {});
    EXPECT_EQ(connection->GetQueue().m_Capacity, 24u);
    Stop();
}

// ---------------------------------------------------------------------------------------------
// The two roads of a form

struct SRoad {
    // Name is the trace label; Make builds a new form with no reference taken yet.
    const char* Name;
    std::function<CNetNod*()> Make;
    // Copied into the connection's m_AlwaysDatagram before the send.
    u32 AlwaysDatagram;
    bool Datagram; // else queued
    // The counter the queued entry must carry, which is its priority after the ageing.
    u32 Priority;
};

TEST_F(NetPeer, FormsTakeTheirRoadByteForByte) {
    // The script's first output line is JSON naming the port it listens on. Every later request is
    // one JSON line answered by one verdict line.
    CTestPythonPeer receiver("wirecheck.py");
    // The leading "0" keeps stoi from throwing when the field is missing or empty. The port then
    // reads as 0, and the ASSERT below stops the test.
    const u16 receiverPort =
        u16(std::stoi(std::string("0") + TestJsonField(receiver.ReadLine(), "port")));
    ASSERT_NE(receiverPort, 0);

    // Command 6 also carries a buffer of the given size, 600 bytes unless told otherwise; commands
    // 2 and 3 do not.
    const auto admin = [](u32 command, u32 bytes = 600) {
        return [command, bytes] {
            auto* form = new CNetFormConnectionAdmin;
            form->m_Command = command;
            form->m_Version = 2;
            form->m_ClientInfo.m_Text1 = "me";
            form->m_Text1 = "hello";
            form->m_Value1 = 0x10203;
            if (command == 6) {
                form->m_Buffer = new CClassicBufferMemory;
                for (u32 i = 0; i < bytes; ++i) {
                    // Each byte comes from the index by a fixed formula. Any dropped, doubled or
                    // moved byte therefore changes the comparison.
                    const u8 b = u8((i * 2654435761u) >> 24);
                    form->m_Buffer->Write(&b, 1);
                }
            }
            return static_cast<CNetNod*>(form);
        };
    };
    const auto server = [] {
        auto* info = new CNetServerInfo;
        info->m_Text1 = "game";
        info->m_Text4 = "track";
        return static_cast<CNetNod*>(info);
    };
    const auto rpc = [] {
        auto* form = new CNetFormRpcCall;
        form->m_Number = 12;
        form->m_Text = "Go";
        form->m_Flag2 = 1;
        return static_cast<CNetNod*>(form);
    };
    const auto data = [] {
        auto* form = new CNetFileTransferForm(6);
        form->m_Data = new CClassicBufferMemory;
        form->m_Data->Write("0123456789", 10);
        return static_cast<CNetNod*>(form);
    };
    // In the expectations below, admin commands 2 and 3 go as datagrams and command 6 is queued at
    // any size. Server info is queued unless always-datagram is set. The RPC call stays queued
    // even with that flag, and the transfer data is queued with a counter of 32.
    const SRoad roads[] = {
        {"admin 2", admin(2), 0, true, 0},
        {"admin 3", admin(3), 0, true, 0},
        {"admin 6", admin(6), 0, false, 0},
        {"admin 6, past the scratch's kept room", admin(6, 100000), 0, false, 0},
        {"admin 6 after it", admin(6), 0, false, 0},
        {"server info", server, 0, false, 0},
        {"server info, always datagram", server, 1, true, 0},
        {"rpc, always datagram", rpc, 1, false, 0},
        {"transfer data", data, 0, false, 32},
    };
    // The whole table runs once per framing mode, each time with a fresh client pointed at the
    // receiver's datagram port.
    for (i32 framing : {CNetLinkSettings::s_FramingCompact, CNetLinkSettings::s_FramingFull}) {
        SCOPED_TRACE(framing);
        const CNetLinkSettings settings = Settings(framing);
        Start(settings, receiverPort);
        // With the share flag set, the connection takes this socket, so datagrams have something
        // to go out on.
        ASSERT_TRUE(m_Client->OpenDatagramSocket());
        CNetConnection* connection = Connection();
        // The queue holds an entry first: datagrams do not wait for it.
        CNetFileTransferForm waiting(9);
        connection->SendForm(waiting);
        ASSERT_EQ(connection->GetQueue().m_Count, 1u);
        u32 meterTotal = 0;
        for (const SRoad& road : roads) {
            SCOPED_TRACE(road.Name);
            CNetNod* form = road.Make();
            form->AddRef();
            connection->m_AlwaysDatagram = road.AlwaysDatagram;
            // The snapshots let the test check that each road moves only its own sequence counter.
            const u32 datagramBefore = connection->m_DatagramSequence;
            const u32 streamBefore = connection->m_StreamSequence;
            const u32 queuedBefore = connection->GetQueue().m_Count;
            SSent sent;
            connection->SendForm(*form, sent.Callback());

            std::string written;
            if (road.Datagram) {
                EXPECT_EQ(connection->GetQueue().m_Count, queuedBefore);
                written = Hex(*connection->m_DatagramBuffer);
                EXPECT_EQ(sent.Calls, 1u);
                EXPECT_EQ(sent.Bytes, connection->m_DatagramBuffer->GetSize());
                // The meter grows by the datagram bytes only. A queued form adds nothing at
                // enqueue time, as the meter check below shows for the queued roads.
                meterTotal += sent.Bytes;
                EXPECT_EQ(connection->m_DatagramBlocked, 0u);
            } else {
                ASSERT_EQ(connection->GetQueue().m_Count, queuedBefore + 1);
                EXPECT_EQ(sent.Calls, 0u);
                const auto& queue = connection->GetQueue();
                // Ageing leaves a new entry of priority 0 behind the waiting ones.
                const CNetConnection::SQueueEntry& entry = queue[queue.m_Count - 1];
                EXPECT_EQ(entry.m_Counter, road.Priority);
                EXPECT_EQ(entry.m_Buffer->GetPosition(), 0u);
                written = Hex(*entry.m_Buffer);
                const u8* bytes = entry.m_Buffer->GetData();
                // The first four bytes are a little-endian count of the bytes after them. A
                // 20-byte buffer starts 10 00 00 00, that is 16.
                EXPECT_EQ(u32(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | u32(bytes[3]) << 24),
                          entry.m_Buffer->GetSize() - 4);
            }
            EXPECT_EQ(m_Client->GetSendMeter().GetTotal(), meterTotal);

            // The class's table entry, or null when the table lacks the class. It is handed to the
            // receiver so it can rebuild the header the connection wrote.
            const CNetClassLink* record = settings.FindClass(form->GetClassId());
            std::string recordJson = "null";
            if (record)
                recordJson = "{\"id\": " + std::to_string(record->m_ClassId) +
                             ", \"index\": " + std::to_string(record->m_ClassIndex) +
                             ", \"checksum\": " + std::to_string(record->m_Checksum) +
                             ", \"sequence\": " + std::to_string(record->m_Sequence) +
                             ", \"ordered\": " + std::to_string(record->m_Ordered) + "}";
            // The sequence counter as it stood before this send, on the road the form took.
            const u32 counterBefore = road.Datagram ? datagramBefore : streamBefore;
            // The request gives the receiver the form's own body, the compression flag, whether a
            // length prefix is expected (queued roads only) and the bytes the connection produced.
            // The receiver rebuilds those bytes from the rest and answers with a verdict.
            const std::string request =
                "{\"case\": \"" + std::string(road.Name) +
                "\", \"mode\": " + std::to_string(framing) +
                ", \"class\": " + std::to_string(form->GetClassId()) +
                ", \"record\": " + recordJson + ", \"counter\": " + std::to_string(counterBefore) +
                ", \"body\": \"" + BodyHex(*form) +
                "\", \"compressed\": " + (form->IsCompressed() ? "true" : "false") +
                ", \"start\": 0, \"prefix\": " + (road.Datagram ? "false" : "true") +
                ", \"stream\": \"" + written +
                "\", \"datagram\": " + (road.Datagram ? "true" : "false") + "}";
            ASSERT_TRUE(receiver.WriteLine(request));
            const std::string verdict = receiver.ReadLine();
            // The verdict also carries the counter the receiver reached, which must equal the
            // connection's counter after the send.
            EXPECT_EQ(TestJsonField(verdict, "ok"), "true") << verdict;
            // Each road advances its own counter only.
            EXPECT_EQ(TestJsonField(verdict, "counter"),
                      std::to_string(road.Datagram ? connection->m_DatagramSequence
                                                   : connection->m_StreamSequence));
            EXPECT_EQ(road.Datagram ? connection->m_StreamSequence : connection->m_DatagramSequence,
                      road.Datagram ? streamBefore : datagramBefore);
            form->Release();
        }
        Stop();
    }
}

// Without the client's datagram socket an admin datagram goes to -1: the send throws, nothing
// is counted.
TEST_F(NetPeer, DatagramWithoutSocketThrows) {
    // The share flag is 0, so the connection gets no socket although the client opens one below.
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull, 0);
    Start(settings, 9);
    ASSERT_TRUE(m_Client->OpenDatagramSocket());
    CNetConnection* connection = Connection();
    EXPECT_EQ(connection->m_DatagramSocket.m_Socket, platform::kNoSocket);
    CNetFormConnectionAdmin form;
    form.m_Command = 2;
    SSent sent;
    // The throw leaves the callback uncalled and the meter's total and count both at 0.
    EXPECT_EQ(Thrown([&] { connection->SendForm(form, sent.Callback()); }), "0 CNetUDP::SendTo");
    EXPECT_EQ(sent.Calls, 0u);
    EXPECT_EQ(m_Client->GetSendMeter().GetTotal(), 0u);
    EXPECT_EQ(m_Client->GetSendMeter().GetCount(), 0u);
    Stop();
}

// A datagram the system does not take at once sets the blocked flag and is still counted.
TEST_F(NetPeer, BlockedDatagramIsCounted) {
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    Start(settings, 9);
    ASSERT_TRUE(m_Client->OpenDatagramSocket());
    CNetConnection* connection = Connection();
    CFakeSocketCalls fake;
    bool block = true;
    // The system call refuses with EAGAIN while block is set and otherwise takes the whole
    // datagram.
    fake.SendTo = [&](int, const void*, size_t length, const sockaddr_in&) -> i64 {
        return block ? CFakeSocketCalls::Fail(EAGAIN) : i64(length);
    };
    CNetFormConnectionAdmin form;
    form.m_Command = 3;
    SSent sent;
    connection->SendForm(form, sent.Callback());
    // The blocked send still calls the callback once and adds the datagram's size to the meter.
    EXPECT_EQ(connection->m_DatagramBlocked, 1u);
    EXPECT_EQ(sent.Calls, 1u);
    EXPECT_EQ(m_Client->GetSendMeter().GetTotal(), connection->m_DatagramBuffer->GetSize());
    block = false;
    connection->SendForm(form);
    // A send that goes through clears the flag. The count of 2 shows the blocked send was counted
    // as well.
    EXPECT_EQ(connection->m_DatagramBlocked, 0u);
    EXPECT_EQ(m_Client->GetSendMeter().GetCount(), 2u);
    Stop();
}

// ---------------------------------------------------------------------------------------------
// Closing

// A closed connection drops forms; closing a connect in progress resets it, closing a ready link
// ends the stream; a connect in state 256 does nothing.
TEST_F(NetPeer, CloseResetsOrShutsDown) {
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    Start(settings, 9);
    ASSERT_TRUE(m_Client->OpenDatagramSocket());

    // Left in state 2, the connect in progress. The listener's accept supplies the peer that
    // watches how the connection ends.
    CNetConnection* connecting = Connection();
    CHeld first(Accept(m_Listener->Get()));
    ASSERT_GE(first.Get(), 0);
    connecting->Close();
    EXPECT_EQ(connecting->m_State, 1u);
    EXPECT_EQ(connecting->m_OpenedSocket.m_Socket, platform::kNoSocket);
    EXPECT_EQ(connecting->m_ConnectedSocket.m_Socket, platform::kNoSocket);
    ASSERT_TRUE(WaitFor(first.Get(), POLLIN));
    char byte;
    EXPECT_EQ(recv(first.Get(), &byte, 1, 0), -1);
    // The peer reads a reset (ECONNRESET) rather than an orderly end: closing during the connect
    // resets the stream. The state becomes 1 and both socket fields go empty.
    EXPECT_EQ(errno, ECONNRESET);

    CNetConnection* ready = Connection();
    CHeld second(Accept(m_Listener->Get()));
    ASSERT_GE(second.Get(), 0);
    // Forced to 32, a state of class 1, so Close takes the other path. The peer then reads 0, an
    // orderly end of stream, and the state becomes 256.
    ready->m_State = 32;
    ready->Close();
    EXPECT_EQ(ready->m_State, 256u);
    ASSERT_TRUE(WaitFor(second.Get(), POLLIN));
    EXPECT_EQ(recv(second.Get(), &byte, 1, 0), 0);

    CFakeSocketCalls fake;
    // A connect in state 256 returns 0, opens no socket and leaves the state alone.
    EXPECT_EQ(m_Client->Connect(ready), 0u);
    EXPECT_EQ(fake.m_Counts.Socket, 0u);
    EXPECT_EQ(ready->m_State, 256u);

    // Dropped on both closed connections: nothing queued, nothing sent, nothing counted.
    CNetFormConnectionAdmin datagram;
    datagram.m_Command = 2;
    CNetFormRpcCall queued;
    SSent sent;
    // The closed connections in states 1 and 256 both drop the datagram form and the queued form
    // alike.
    for (CNetConnection* closed : {connecting, ready}) {
        closed->SendForm(datagram, sent.Callback());
        closed->SendForm(queued, sent.Callback());
        EXPECT_EQ(closed->GetQueue().m_Count, 0u);
    }
    EXPECT_EQ(fake.m_Counts.SendTo, 0u);
    EXPECT_EQ(sent.Calls, 0u);
    EXPECT_EQ(m_Client->GetSendMeter().GetCount(), 0u);
    Stop();
}

// Once its sockets are closed, a connection never shuts down the number it held: Linux hands it
// to the next socket at once.
TEST_F(NetPeer, ClosedSocketsAreNotShutDownLater) {
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    Start(settings);
    CNetConnection* connection = Connection();
    const int number = connection->m_OpenedSocket.m_Socket;
    CFakeSocketCalls fake;
    connection->CloseSockets();
    EXPECT_EQ(fake.m_ClosedSockets, std::vector<int>{number});
    // Another socket takes the number.
    CHeld reused(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(reused.Get(), number);
    // The disconnect finds state and sockets already closed. It moves to 256 without a shutdown
    // reaching the reused number, and without a notice.
    m_Client->Disconnect(connection, 1, nullptr, 0);
    EXPECT_EQ(connection->m_State, 256u);
    EXPECT_EQ(fake.m_Counts.Shutdown, 0u);
    EXPECT_TRUE(m_Client->m_Notifications.empty()); // it was closed already
    Stop();
}

// A second connect while the first is in progress closes the first socket.
TEST_F(NetPeer, ReconnectLeaksNoDescriptor) {
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    Start(settings);
    CNetConnection* connection = Connection();
    // Counted with one connection socket open. A second connect that kept the first socket would
    // raise the count.
    const u32 afterOne = OpenDescriptors();
    EXPECT_EQ(m_Client->Connect(connection), 1u);
    EXPECT_EQ(connection->m_State, 2u);
    EXPECT_EQ(OpenDescriptors(), afterOne);
    EXPECT_EQ(connection->m_ConnectedSocket.m_Socket, connection->m_OpenedSocket.m_Socket);
    // Null is the current connection; with none, nothing happens.
    EXPECT_EQ(m_Client->Connect(nullptr), 0u);
    m_Client->m_CurrentConnection = connection;
    connection->CloseSockets();
    // Now that the current connection is set, the null connect reconnects it. The count is back to
    // a single socket.
    EXPECT_EQ(m_Client->Connect(nullptr), 1u);
    EXPECT_EQ(OpenDescriptors(), afterOne);
    Stop();
}

// A connect refused at once throws with the opened socket still held in state 0; the next connect
// of that connection closes it before it opens another.
TEST_F(NetPeer, RetryAfterAThrownConnectLeaksNoDescriptor) {
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    Start(settings);
    const u32 before = OpenDescriptors();
    CFakeSocketCalls fake;
    // Fails every connect with ENETUNREACH. Connection() throws before its AddRef, so the test
    // takes the listed connection and adds its reference by hand below.
    fake.Connect = [](int, const sockaddr_in&) { return CFakeSocketCalls::Fail(ENETUNREACH); };
    EXPECT_EQ(Thrown([&] { Connection(); }), "0 CNetTcpConnectedSocket::Connect");
    ASSERT_EQ(m_Client->GetConnections().m_Count, 1u);
    CNetConnection* connection = m_Client->GetConnections()[0];
    connection->AddRef();
    m_Connections.push_back(connection);
    ASSERT_EQ(connection->m_State, 0u);
    const int first = connection->m_OpenedSocket.m_Socket;
    ASSERT_NE(first, platform::kNoSocket);
    // The socket opened before the refused connect is still held.
    EXPECT_EQ(OpenDescriptors(), before + 1);

    fake.Connect = nullptr;
    // With no Connect override, each retry connects. The count staying at before + 1 shows each
    // retry closed the socket before it, starting with the one from the thrown connect.
    for (int retry = 0; retry < 3; ++retry) {
        EXPECT_EQ(m_Client->Connect(connection), 1u);
        EXPECT_EQ(connection->m_State, 2u);
        EXPECT_EQ(OpenDescriptors(), before + 1) << "retry " << retry;
    }
    ASSERT_FALSE(fake.m_ClosedSockets.empty());
    EXPECT_EQ(fake.m_ClosedSockets.front(), first);
    Stop();
}

TEST_F(NetPeer, DisconnectNotifications) {
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    struct Case {
        const char* What;
        u32 State;
        u32 Notify;
        const char* Message;
        u32 Forced;
        u32 Defer;
        const char* Told; // "closed", the failure's message, or "" for nothing
        u32 StateAfter;
        u32 Requested;
    };
    // Per the table, state 32 is told "closed" even with a notify word of 0. State 2 is told the
    // failure, with a fixed message when none is given, and goes to 1. States 16, 1 and 256 end at
    // 256 with no notice. Deferral only sets the request flag unless the forced word overrides it.
    const Case cases[] = {
        {"ready", 32, 0, "x", 0, 0, "closed", 256, 0},
        {"ready, 64", 64, 1, nullptr, 0, 0, "closed", 256, 0},
        {"in progress", 2, 1, "Bad version.", 0, 0, "Bad version.", 1, 0},
        {"in progress, no message", 2, 1, nullptr, 0, 0, "Server is unreachable.", 1, 0},
        {"later step, no notify", 16, 0, nullptr, 0, 0, "", 256, 0},
        {"already closed", 1, 1, "x", 0, 0, "", 256, 0},
        {"send side shut", 256, 1, nullptr, 0, 0, "", 256, 0},
        {"deferred", 32, 1, nullptr, 0, 1, "", 32, 1},
        {"deferred, forced", 32, 1, nullptr, 1, 1, "closed", 256, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Start(settings);
        CNetConnection* connection = Connection();
        // The disconnect below passes null, so it acts on this current connection.
        m_Client->m_CurrentConnection = connection;
        m_Client->m_CurrentWord = 5;
        m_Client->m_DeferDisconnections = c.Defer;
        // State 2 is already what the connect left.
        if (c.State != 2)
            connection->m_State = c.State;
        m_Client->Disconnect(nullptr, c.Notify, c.Message, c.Forced);
        EXPECT_EQ(connection->m_State, c.StateAfter);
        EXPECT_EQ(connection->m_DisconnectRequested, c.Requested);
        const std::string told = c.Told;
        if (told.empty()) {
            EXPECT_TRUE(m_Client->m_Notifications.empty());
        } else {
            ASSERT_EQ(m_Client->m_Notifications.size(), 1u);
            const auto& n = m_Client->m_Notifications[0];
            EXPECT_EQ(n.m_Connection, connection);
            EXPECT_EQ(n.m_Kind, told == "closed" ? CTestNetClient::Kind::Closed
                                                 : CTestNetClient::Kind::Failed);
            if (told != "closed") {
                EXPECT_EQ(n.m_Message, told);
            }
        }
        // The current connection and its word stay set only when a deferral was not forced.
        const bool cleared = !c.Defer || c.Forced;
        EXPECT_EQ(m_Client->m_CurrentConnection, cleared ? nullptr : connection);
        EXPECT_EQ(m_Client->m_CurrentWord, cleared ? 0u : 5u);
        // Disconnecting never removes the connection from the client's list; only the client's end
        // does that.
        EXPECT_EQ(m_Client->GetConnections().m_Count, 1u); // stays listed
        Stop();
    }
    // Deferred with no connection at all: nothing.
    Start(settings);
    m_Client->m_DeferDisconnections = 1;
    m_Client->Disconnect(nullptr, 1, nullptr, 0);
    m_Client->m_DeferDisconnections = 0;
    m_Client->Disconnect(nullptr, 1, nullptr, 0);
    EXPECT_TRUE(m_Client->m_Notifications.empty());
    Stop();
}

// The client closes its connections when it goes; one the test still holds is closed and drops
// what it is given.
TEST_F(NetPeer, ClientDestructionClosesConnections) {
    const CNetLinkSettings settings = Settings(CNetLinkSettings::s_FramingFull);
    Start(settings);
    CNetConnection* kept = Connection();
    // Created without the Connection helper, so it is not in m_Connections, and the test releases
    // it itself at the end.
    CNetConnection* ready =
        m_Client->CreateConnection(m_Info, CClassicString(), nullptr, nullptr, 0, 1, 0);
    ready->AddRef();
    ready->m_State = 32;
    // Both connects are accepted so each connection has a live peer while the client goes.
    CHeld a(Accept(m_Listener->Get()));
    CHeld b(Accept(m_Listener->Get()));
    const u32 before = OpenDescriptors();
    m_Client->Release();
    // Cleared so Stop does not release the client a second time.
    m_Client = nullptr;
    // Only the connect in progress lost its socket. The ready connection's socket stays open after
    // its shutdown until the connection itself is released.
    EXPECT_EQ(OpenDescriptors(), before - 1); // the connect in progress was closed
    EXPECT_EQ(kept->m_State, 1u);
    EXPECT_EQ(ready->m_State, 256u);
    for (CNetConnection* connection : {kept, ready}) {
        EXPECT_EQ(connection->GetClient(), nullptr);
        EXPECT_EQ(connection->GetStateClass(), CNetConnection::s_ClassClosed);
        EXPECT_EQ(connection->GetSettings(), nullptr);
        // The list's reference is gone with the client, and only the test's remains.
        EXPECT_EQ(connection->GetRefCount(), 1);
        CNetFormRpcCall form;
        connection->SendForm(form);
        EXPECT_EQ(connection->GetQueue().m_Count, 0u);
    }
    ready->Release(); // closes its socket as it goes
    EXPECT_EQ(OpenDescriptors(), before - 2);
    Stop();
}

} // namespace
