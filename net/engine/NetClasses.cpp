/*
 * A constant-initialized table of the class infos of the net module's 27 classes, published as
 * g_NetClassList together with its entry count.
 */
#include "net/engine/NetClasses.h"

#include "net/http/NetHttpClient.h"
#include "net/http/NetHttpResult.h"
#include "net/master/NetMasterNods.h"
#include "net/master/NetMasterServer.h"
#include "net/message/NetForms.h"
#include "net/message/NetNod.h"
#include "net/message/NetNodForms.h"
#include "net/peer/NetClient.h"
#include "net/peer/NetConnection.h"
#include "net/peer/NetDataServer.h"
#include "net/transfer/NetFileTransfer.h"
#include "net/transfer/NetFileTransferNods.h"

namespace {

// Because of constinit, the table is filled in at compile time. It can therefore be read during
// any other static initialization without depending on the order in which translation units start.
constinit CMwClassInfo* const s_NetClasses[] = {
    &CNetNod::s_ClassInfo,
    &CNetServerInfo::s_ClassInfo,
    &CNetClientInfo::s_ClassInfo,
    &CNetFormTimed::s_ClassInfo,
    &CNetFormQuerrySessions::s_ClassInfo,
    &CNetFormEnumSessions::s_ClassInfo,
    &CNetFormPing::s_ClassInfo,
    &CNetFormNodsContainer::s_ClassInfo,
    &CNetClient::s_ClassInfo,
    &CNetFormModelerPlugin::s_ClassInfo,
    &CNetConnection::s_ClassInfo,
    &CNetFormConnectionAdmin::s_ClassInfo,
    &CNetHttpClient::s_ClassInfo,
    &CNetHttpResult::s_ClassInfo,
    &CNetMasterServer::s_ClassInfo,
    &CNetMasterHost::s_ClassInfo,
    &CNetMasterServerFileTransfer::s_ClassInfo,
    &CNetMasterServerSearchResult::s_ClassInfo,
    &CNetFileTransfer::s_ClassInfo,
    &CNetMasterServerInfo::s_ClassInfo,
    &CNetFileTransferNod::s_ClassInfo,
    &CNetFileTransferForm::s_ClassInfo,
    &CNetFileTransferDownload::s_ClassInfo,
    &CNetFileTransferUpload::s_ClassInfo,
    &CNetSource::s_ClassInfo,
    &CNetDataServer::s_ClassInfo,
    &CNetFormRpcCall::s_ClassInfo,
};

} // namespace

// The count is worked out from the array's size, so an entry added to or removed from s_NetClasses
// changes it without further edits; today it is 27.
constinit const CMwClassList g_NetClassList = {s_NetClasses,
                                               sizeof(s_NetClasses) / sizeof(s_NetClasses[0])};
