#pragma once
// The Plug benchmarks that clone through the class registry or copy through memory archives need
// the System engine: the log quiet, the System and Plug classes registered, and an engine over a
// temporary folder (removed at exit), all set up once per process.
#include "BenchSystemHost.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwEngine.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "system/SystemClasses.h"

#include <cstdlib>
#include <filesystem>
#include <string>

// `name` starts the temporary folder's name ("<name>-XXXXXX"); only the first call's counts.
inline void RegisterPlugBenchEngine(const char* name) {
    static const bool done = [name] {
        g_ClassicLog.m_SuspendCount = 1;
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        static std::filesystem::path s_Folder;
        s_Folder = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(s_Folder, ignored);
        });
        std::filesystem::create_directories(s_Folder / "GameData");
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_SystemClassList);
        CMwClassRegistry::AddClassList(g_PlugClassList);
        CMwClassRegistry::Init();
        auto* manager = new CMwEngineManager;
        manager->AddRef();
        if (!SystemRegisterEngine(BenchEngineHost(s_Folder.string())))
            std::abort();
        return true;
    }();
    (void)done;
}
