#pragma once
// The world the script fuzz targets load archives in, and their corpus tool writes its seeds
// from: the core, System and script classes and the script test nods registered, and the System
// engine built over a fake host in a temporary folder (memory images go through its memory
// folder). The log is suspended: it would keep every line of every run.
#include "FuzzClasses.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwEngine.h"
#include "core/nod/MwId.h"
#include "fuzz/FuzzEngine.h"
#include "platform/HostFacts.h"
#include "platform/HostPath.h"
#include "script/ScriptClasses.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFids.h"
#include "tests/script/support/ScriptBuilders.h"
#include "tests/script/support/ScriptTestNods.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Loads a memory image: the nod (no reference taken), or null. A load that answers against its
// nod stops the program.
inline CMwNod* ScriptFuzzLoad(const u8* data, size_t size) {
    CClassicPooledBuffer buffer;
    buffer->Write(data, u32(size));
    buffer->Rewind();
    CMwNod* nod = nullptr;
    const i32 loaded = LoadNodFromMemoryBuffer(buffer.Get(), &nod);
    if ((loaded != 0) != (nod != nullptr)) {
        std::fprintf(stderr, "a load answered against its nod\n");
        std::abort();
    }
    return nod;
}

class CScriptFuzzWorld {
public:
    CScriptFuzzWorld() {
        g_SystemExeChecksum = 1;
        FuzzRegisterClasses({g_SystemClassList, g_ScriptClassList, g_ScriptTestClassList});

        std::string pattern =
            (std::filesystem::temp_directory_path() / "scriptfuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_Folder = pattern;
        std::filesystem::create_directories(m_Folder / "GameData");
        SSystemEngineHost host;
        host.HostFacts = &fuzz_engine::Facts;
        host.Adapter = &fuzz_engine::Adapter;
        host.CurrentFolder = CClassicWideString(platform::FromHostPath(m_Folder.string()).c_str());
        m_Manager = new CMwEngineManager;
        m_Manager->AddRef();
        m_Engine = SystemRegisterEngine(host);
        // The drives with the resource table, and the loader shared by the file ids of files that
        // load through an archive, are made on first use: now, so that the first load does not
        // count them among its nods.
        if (!m_Engine || !m_Engine->m_MemoryFids || !m_Engine->GetDataFolder() ||
            !CSystemDummyFidLoader::Get())
            std::abort();
    }
    ~CScriptFuzzWorld() {
        m_Manager->ShutdownEngines();
        m_Manager->Release();
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }
    CScriptFuzzWorld(const CScriptFuzzWorld&) = delete;
    CScriptFuzzWorld& operator=(const CScriptFuzzWorld&) = delete;

    // One input: the image loaded and handed to `body` (the nod, or null when it does not load),
    // then released; afterwards no memory file id and no nod is left (the folder records of a
    // reference table join the engine's folder tree for good, as for a real file).
    template <class Body>
    void RunInput(const u8* data, size_t size, Body body) {
        const u32 before = CMwNod::GetLiveNodCount() - CountTreeNods();
        {
            const CMwNodRef nod(ScriptFuzzLoad(data, size));
            body(nod.Get());
        }
        if (m_Engine->m_MemoryFids->m_Leaves.m_Count != 0) {
            std::fprintf(stderr, "a memory file id was left\n");
            std::abort();
        }
        if (CMwNod::GetLiveNodCount() - CountTreeNods() != before) {
            std::fprintf(stderr, "a nod was left alive\n");
            std::abort();
        }
    }

    // The nods the engine's folder trees hold (folders and their file ids): the folder records
    // of an archive's reference table join the tree for good, as they would for a real file.
    u32 CountTreeNods() const {
        return CountTree(m_Engine->m_LocalDrive) + CountTree(m_Engine->m_ResourceDrive) +
               CountTree(m_Engine->m_MemoryFids);
    }

    std::filesystem::path m_Folder;
    CMwEngineManager* m_Manager = nullptr;
    CSystemEngine* m_Engine = nullptr;

private:
    static u32 CountTree(const CSystemFids* folder) {
        if (!folder)
            return 0;
        u32 count = 1 + folder->m_Leaves.m_Count;
        for (u32 i = 0; i < folder->m_Trees.m_Count; ++i)
            count += CountTree(folder->m_Trees.m_Items[i]);
        return count;
    }
};

// The object scripts run on, with a child object in its members (Child, Children, Kept); the
// links between them, including those a script made, go with it.
struct SScriptFuzzObjects {
    SScriptFuzzObjects() {
        m_Object->m_Child.Set(m_Child.Get());
        m_Object->m_Children.Add(m_Child.Get());
        m_Object->Keep(m_Child.Get());
    }
    ~SScriptFuzzObjects() {
        m_Object->DropLinks();
        m_Child->DropLinks();
    }
    SScriptFuzzObjects(const SScriptFuzzObjects&) = delete;
    SScriptFuzzObjects& operator=(const SScriptFuzzObjects&) = delete;

    const TNodRef<CScriptTestObject> m_Object{new CScriptTestObject};
    const TNodRef<CScriptTestObject> m_Child{new CScriptTestObject};
};
