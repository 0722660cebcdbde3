// The transfer manager's disk cache cleaner (CNetFileTransfer::CleanCache) over cache folders of
// n = 500 to 8000 files of 64 bytes, half of them orphans and half packs with distinct dates
// (their order unrelated to their names), the host's figure at n * 64 and the limit a quarter of
// it: every orphan goes, then the oldest packs until the cache is below the limit. Against a
// plain peer doing the same on the same folder: a std::filesystem walk that sorts the files into
// orphans and packs (their dates in a hash map by name, as the pack manager knows them), removes
// every orphan, sorts the packs by date and removes them until the same limit is reached.
// - Pair/n: both sides in alternating rounds (see BenchPair.h), a fresh cache made untimed before
//   each round: the files written again, and for the engine the descriptions made again and the
//   folder's file ids read from disk.
// - Scaling/n: the engine alone, each pass timed by the thread's CPU clock, with the complexity
//   fit against n.
// Before every fresh cache both sides' survivors are checked: the newest packs, by name.
#include "BenchPair.h"
#include "BenchSystemHost.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwEngine.h"
#include "core/nod/MwId.h"
#include "net/engine/NetClasses.h"
#include "net/transfer/NetFileTransfer.h"
#include "system/SystemClasses.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "system/fid/SystemPack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr u32 kFileSize = 64;

// The System engine over a temporary install folder whose "GameData\Cache" is the cache, and a
// transfer manager whose host fields name it; removed at exit.
struct CCacheBenchWorld {
    CCacheBenchWorld() {
        // The cleaner's log lines stay out of memory over the many rounds.
        g_ClassicLog.m_SuspendCount = 1;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "cache-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_Folder = pattern;
        m_Cache = m_Folder + "/GameData/Cache";
        std::filesystem::create_directories(m_Cache);
        setenv("ENGINE_REGISTRY_DIR", (m_Folder + "/registry").c_str(), 1);
        CMwIdTable::Create();
        CMwClassRegistry::AddClassList(g_MwCoreClassList);
        CMwClassRegistry::AddClassList(g_SystemClassList);
        CMwClassRegistry::AddClassList(g_NetClassList);
        CMwClassRegistry::Init();
        g_SystemExeChecksum = 0x12345678;
        m_Engines = new CMwEngineManager;
        m_Engines->AddRef();
        CSystemEngine* engine = SystemRegisterEngine(BenchEngineHost(m_Folder));
        if (!engine || !g_SystemPackManager)
            std::abort();
        m_Manager = static_cast<CNetFileTransfer*>(CNetFileTransfer::s_ClassInfo.m_Factory());
        m_Manager->AddRef();
        m_Manager->m_PackManager = g_SystemPackManager;
        m_Manager->m_DiskCacheDir = engine->GetDataFolder()->FindFolder(u"Cache", true);
        if (!m_Manager->m_DiskCacheDir)
            std::abort();
    }
    ~CCacheBenchWorld() {
        m_Manager->Release();
        m_Engines->ShutdownEngines();
        m_Engines->Release();
        CMwClassRegistry::Shutdown();
        CMwIdTable::Destroy();
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }
    CCacheBenchWorld(const CCacheBenchWorld&) = delete;
    CCacheBenchWorld& operator=(const CCacheBenchWorld&) = delete;

    std::string m_Folder;
    std::string m_Cache;
    CMwEngineManager* m_Engines = nullptr;
    CNetFileTransfer* m_Manager = nullptr;
};

CCacheBenchWorld& World() {
    static CCacheBenchWorld s_World;
    return s_World;
}

// The cache of n files: "Orphan%05u.dat" and "Pack%05u.dat", the packs' dates a permutation of
// their numbers, and what the cleaning leaves (the newest packs, sorted by name).
struct CCacheLayout {
    explicit CCacheLayout(u32 n) : m_Count(n) {
        const u32 packs = n / 2;
        for (u32 i = 0; i < packs; ++i) {
            // 7919 is prime and divides none of the counts: a permutation of 0 .. packs - 1.
            m_PackDates.emplace(Name("Pack", i), u32((u64(i) * 7919) % packs));
        }
        m_Size = u64(n) * kFileSize;
        m_Limit = m_Size / 4;
        // Below the limit once fewer than n / 4 packs are left: the newest n / 4 - 1 stay.
        for (const auto& [name, date] : m_PackDates)
            if (date >= packs - (n / 4 - 1))
                m_Survivors.push_back(name);
        std::sort(m_Survivors.begin(), m_Survivors.end());
    }

    static std::string Name(const char* kind, u32 i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%05u.dat", kind, i);
        return name;
    }

    // Whether the folder holds the survivors, and nothing else.
    bool LeftSurvivors(const std::string& folder) const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        return left == m_Survivors;
    }

    // Writes every file again, after checking that the last cleaning left the survivors (when
    // there was one).
    bool Lay(const std::string& folder, bool check) const {
        if (check && !LeftSurvivors(folder))
            return false;
        static const std::string bytes(kFileSize, 'x');
        for (u32 i = 0; i < m_Count / 2; ++i) {
            for (const char* kind : {"Orphan", "Pack"}) {
                const std::string path = folder + "/" + Name(kind, i);
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                    std::abort();
                close(fd);
            }
        }
        return true;
    }

    u32 m_Count;
    u64 m_Size;
    u64 m_Limit;
    std::unordered_map<std::string, u32> m_PackDates;
    std::vector<std::string> m_Survivors;
};

// The engine's fresh cache: the files, the folder's file ids read from disk, one description per
// pack file dated by the layout (made directly, as the transfer code does), the host's figures.
void FreshEngineCache(CCacheBenchWorld& world, const CCacheLayout& layout, bool& checked) {
    if (!layout.Lay(world.m_Cache, checked))
        std::abort();
    checked = true;
    g_SystemPackManager->ClearPackDescs();
    CSystemFids* cache = world.m_Manager->m_DiskCacheDir;
    cache->Refresh(1);
    CFastBuffer<CSystemFid*> fids;
    cache->CollectFids(fids, true);
    for (u32 i = 0; i < fids.m_Count; ++i) {
        auto* file = static_cast<CSystemFidFile*>(fids[i]);
        std::string name; // the layout's names are ASCII
        for (u32 c = 0; c < file->m_FileName.GetLength(); ++c)
            name += char(file->m_FileName.GetText()[c]);
        const auto found = layout.m_PackDates.find(name);
        if (found == layout.m_PackDates.end())
            continue;
        auto* desc = new CSystemPackDesc;
        g_SystemPackManager->AddPackDesc(desc);
        desc->SetFid(file, 0);
        const u32 date = found->second;
        desc->m_Date.SetFromCivilTime(
            {2026, 12, 5, 11, 20, date / 60000 % 60, date / 1000 % 60, date % 1000});
    }
    fids.FreeItems();
    world.m_Manager->m_DiskCacheSize = layout.m_Size;
    world.m_Manager->m_DiskCacheLimit = layout.m_Limit;
}

bool EndsWithNoCase(const std::string& name, const char* tail) {
    const size_t n = std::char_traits<char>::length(tail);
    if (name.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != tail[i])
            return false;
    }
    return true;
}

// The peer: the same rules on the same folder with the standard library.
void PeerClean(const std::string& folder, const std::unordered_map<std::string, u32>& dates,
               u64 size, u64 limit) {
    std::vector<std::filesystem::path> orphans;
    std::vector<std::pair<u32, std::filesystem::path>> packs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        if ((name.size() == 12 && EndsWithNoCase(name, "locators.txt")) ||
            EndsWithNoCase(name, ".tmp") || EndsWithNoCase(name, ".loc"))
            continue;
        const auto found = dates.find(name);
        if (found == dates.end())
            orphans.push_back(entry.path());
        else
            packs.emplace_back(found->second, entry.path());
    }
    const auto removeFile = [&size](const std::filesystem::path& path) {
        std::error_code error;
        const u64 bytes = std::filesystem::file_size(path, error);
        if (!error && std::filesystem::remove(path, error))
            size -= std::min(size, bytes);
    };
    for (const auto& path : orphans)
        removeFile(path);
    if (size < limit || packs.empty())
        return;
    std::sort(packs.begin(), packs.end());
    for (const auto& pack : packs) {
        removeFile(pack.second);
        if (size < limit)
            break;
    }
}

// Checks what the last cleaning left, then empties the cache for the next size.
void Finish(benchmark::State& state, CCacheBenchWorld& world, const CCacheLayout& layout) {
    if (!layout.LeftSurvivors(world.m_Cache))
        state.SkipWithError("the survivors differ");
    g_SystemPackManager->ClearPackDescs();
    std::filesystem::remove_all(world.m_Cache);
    std::filesystem::create_directories(world.m_Cache);
    world.m_Manager->m_DiskCacheDir->Refresh(1);
    state.SetComplexityN(state.range(0));
}

void Pair(benchmark::State& state) {
    CCacheBenchWorld& world = World();
    const CCacheLayout layout(u32(state.range(0)));
    bool checked = false;
    bench::InterleaveWithSetup(
        state, [&] { FreshEngineCache(world, layout, checked); },
        [&] { world.m_Manager->CleanCache(); },
        [&] {
            if (!layout.Lay(world.m_Cache, checked))
                std::abort();
            checked = true;
        },
        [&] { PeerClean(world.m_Cache, layout.m_PackDates, layout.m_Size, layout.m_Limit); });
    Finish(state, world, layout);
}

void Scaling(benchmark::State& state) {
    CCacheBenchWorld& world = World();
    const CCacheLayout layout(u32(state.range(0)));
    bool checked = false;
    for (auto _ : state) {
        FreshEngineCache(world, layout, checked);
        const double start = bench::ThreadCpuNs();
        world.m_Manager->CleanCache();
        state.SetIterationTime((bench::ThreadCpuNs() - start) / 1e9);
    }
    Finish(state, world, layout);
}

// Caches of 500 to 8000 files: each count a multiple of 4.
void CacheSizes(benchmark::internal::Benchmark* b) {
    for (const int n : {500, 1000, 2000, 4000, 8000})
        b->Arg(n);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Pair)->Apply(CacheSizes);
BENCHMARK(Scaling)->Apply(CacheSizes)->UseManualTime()->Complexity(benchmark::oN);

} // namespace
