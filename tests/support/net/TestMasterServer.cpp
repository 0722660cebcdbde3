#include "tests/support/net/TestMasterServer.h"

CNetMasterHost* CTestMasterServer::CreateHost() {
    if (m_CreateNoHost)
        return nullptr;
    ++m_HostsCreated;
    auto* host = new CTestMasterHost;
    // A host read from an answer proves itself by its marker.
    host->m_Marker = 0;
    return host;
}
