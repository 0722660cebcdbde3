/*
 * Builds the twelve net classes that can be created by class id, and registers one CNetEngine with
 * the global engine manager. CreateByClassId is a plain switch that returns a new object, or null
 * for any other id. NetRegisterEngine looks the engine up by its number first, so calling it more
 * than once returns the engine it made the first time.
 */
#include "net/engine/NetEngine.h"

#include "net/message/NetForms.h"
#include "net/message/NetNodForms.h"
#include "net/transfer/NetFileTransferNods.h"

// The third parameter is not read. Only the ids listed below produce an object.
CMwNod* CNetEngine::CreateByClassId(u32 classId, CMwNod** out, u32) {
    CMwNod* nod = nullptr;
    switch (classId) {
        case CNetServerInfo::s_ClassId:
            nod = new CNetServerInfo;
            break;
        case CNetClientInfo::s_ClassId:
            nod = new CNetClientInfo;
            break;
        case CNetFormQuerrySessions::s_ClassId:
            nod = new CNetFormQuerrySessions;
            break;
        case CNetFormEnumSessions::s_ClassId:
            nod = new CNetFormEnumSessions;
            break;
        case CNetFormPing::s_ClassId:
            nod = new CNetFormPing;
            break;
        case CNetFormNodsContainer::s_ClassId:
            nod = new CNetFormNodsContainer;
            break;
        case CNetFormModelerPlugin::s_ClassId:
            nod = new CNetFormModelerPlugin;
            break;
        case CNetFormConnectionAdmin::s_ClassId:
            nod = new CNetFormConnectionAdmin;
            break;
        case CNetFileTransferForm::s_ClassId:
            nod = new CNetFileTransferForm;
            break;
        case CNetFileTransferDownload::s_ClassId:
            nod = new CNetFileTransferDownload;
            break;
        case CNetFileTransferUpload::s_ClassId:
            nod = new CNetFileTransferUpload;
            break;
        case CNetSource::s_ClassId:
            nod = new CNetSource;
            break;
        // Any other id gives null, including the ids of classes that g_NetClassList registers but
        // this switch does not list, such as CNetClient or CNetHttpClient.
        default:
            break;
    }
    // On an unknown id, null is written through out as well, so the caller never keeps a stale
    // pointer there.
    if (out)
        *out = nod;
    return nod;
}

CMwEngine* NetRegisterEngine() {
    // Without an engine manager, nothing is created and null is returned.
    if (!g_MwEngineManager)
        return nullptr;
    // The engine number is the top 8 bits of the engine id; for example, an id of 0xAB000000 gives
    // number 0xAB.
    const u32 number = CNetEngine::s_EngineId >> 24;
    if (CMwEngine* engine = g_MwEngineManager->GetEngine(number))
        return engine;
    auto* engine = new CNetEngine;
    engine->m_EngineId = CNetEngine::s_EngineId;
    // The node lists are created before AddEngine, so the engine is complete before the manager
    // can hand it out.
    engine->CreateNodLists();
    g_MwEngineManager->AddEngine(CNetEngine::s_EngineId, engine);
    return engine;
}
