#pragma once
// The owner of the master-server tests: it records every notification with its text, creates
// CTestMasterHost hosts (counting them) and reaches the internal uploads directly.
#include "net/master/NetMasterServer.h"
#include "tests/support/net/TestMasterHost.h"

#include <string>
#include <vector>

class CTestMasterServer : public CNetMasterServer {
public:
    CTestMasterServer() = default;

    // "ConnectFinished:<text>", "SubscribeFinished", "HostsRefreshed", "BeforeSendAlive".
    std::vector<std::string> m_Events;
    u32 m_HostsCreated = 0;
    // CreateHost answers null, as the base does.
    bool m_CreateNoHost = false;
    // BeforeSendAlive asks for another live request, as an owner refreshing its host may.
    bool m_SendAliveBeforeSend = false;

    using CNetMasterServer::OnGameLogSent;
    using CNetMasterServer::OnGenCapsAnswer;
    using CNetMasterServer::OnIdentAnswer;
    using CNetMasterServer::OnLiveAnswer;
    using CNetMasterServer::OnPubliAnswer;
    using CNetMasterServer::OnPutAnswer;
    using CNetMasterServer::OnSubscribeAnswer;
    using CNetMasterServer::PutFile;
    using CNetMasterServer::PutGameLog;
    using CNetMasterServer::SendDeviceCaps;
    using CNetMasterServer::SendGenCaps;
    using CNetMasterServer::SendGfxPerf;
    using CNetMasterServer::UploadCrashLogs;

protected:
    CNetMasterHost* CreateHost() override;
    void BeforeSendAlive() override {
        m_Events.push_back("BeforeSendAlive");
        if (m_SendAliveBeforeSend)
            SendAliveNow();
    }
    void ConnectFinished(CClassicStringRef text) override {
        m_Events.push_back("ConnectFinished:" + std::string(text.m_Text, text.m_Length));
    }
    void HostsRefreshed() override { m_Events.push_back("HostsRefreshed"); }
    void SubscribeFinished() override { m_Events.push_back("SubscribeFinished"); }
};
