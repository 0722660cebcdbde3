// Zip archives as folders: the listing, installed file ids, entries read and loaded, the safe
// save, the header of an archive entry read through the zip, and packs. Archives are made by
// Python's zipfile (zip_fixtures.py) and saved archives checked by it and by unzip.
#include "plug/bitmap/PlugFileZip.h"

#include "core/base/ClassicArchive.h"
#include "core/nod/MwMemberPath.h"
#include "platform/Clock.h"
#include "plug/PlugStart.h"
#include "plug/gpu/PlugFileText.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFidFile.h"
#include "system/fid/SystemFids.h"
#include "system/fid/SystemPack.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/bitmap/PictureTestSupport.h"
#include "tests/plug/support/LargestAllocation.h"

#include <chrono>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const std::string kFixtures =
    std::string(ENGINE_TEST_SOURCE_DIR) + "/tests/plug/bitmap/zip_fixtures.py";

std::string Fixtures(const std::string& arguments) {
    return RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + kFixtures + " " + arguments);
}

CPlugTestWav* Wav(CMwNod* nod) {
    return static_cast<CPlugTestWav*>(nod);
}

// A fixed wall clock: 2021-03-04 05:06:08 UTC.
i64 FixedClock() {
    return i64(1614834368) * 1000000000;
}

struct SInode {
    ino_t Inode;
    std::string Bytes;
    bool operator==(const SInode&) const = default;
};

SInode Snapshot(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, ReadWholeFile(path)};
}

class PlugFileZip : public CPlugEngineFixture {
protected:
    void SetUp() override {
        CPlugEngineFixture::SetUp();
        PlugStart();
        m_OldClock = platform::SetWallClockSource(&FixedClock);
        setenv("TZ", "UTC", 1);
    }
    void TearDown() override {
        platform::SetWallClockSource(m_OldClock);
        PlugStop();
        CPlugEngineFixture::TearDown();
    }

    // Makes the archive of the kind as GameData/<name>.
    void Make(const std::string& kind, const std::string& name) {
        fs::create_directories(fs::path(HostFile(name)).parent_path());
        Fixtures("make " + kind + " " + HostFile(name));
    }
    // A zip nod bound to the file id of GameData/<name>, listed (held by the test).
    CPlugFileZip* Load(const std::string& name, i32 expected = 1) {
        auto* zip = new CPlugFileZip;
        m_Held.emplace_back(zip);
        CSystemFid* fid = Engine().GetFileFid(nullptr, Name(name), nullptr);
        EXPECT_NE(fid, nullptr);
        CSystemEngine::AttachNodToFid(zip, fid);
        EXPECT_EQ(zip->LoadFromPath(Name(name)), expected) << name;
        return zip;
    }
    static std::vector<std::string> Listed(CPlugFileZip* zip) {
        std::vector<std::string> names;
        for (u32 i = 0; i < zip->GetFileCount(); ++i)
            names.push_back(zip->GetFileInfo(i)->m_FileName.GetText());
        return names;
    }
    static std::string Read(CPlugFileZip* zip, CSystemFid* fid) {
        ZipEntryStream* stream = zip->OpenEntry(fid);
        if (!stream)
            return "<none>";
        std::string bytes(stream->GetSize(), '\0');
        bytes.resize(stream->Read(bytes.data(), u32(bytes.size())));
        EXPECT_TRUE(zip->CloseEntry(stream));
        return bytes;
    }
    CSystemFid* EntryFid(const std::string& path) {
        return Engine().FindFidByFullPath(Name(path), false);
    }

    std::vector<CMwNodRef> m_Held;
    platform::WallClockSource m_OldClock = nullptr;
};

// The listing: files in directory order, with their sizes and ratios; folders and empty files
// not listed but counted; names that could leave the install folder, are too long or empty, or
// name a folder though the entry holds bytes, skipped with a log line; archives that cannot be
// opened or announce nothing give 0 and the line of each case.
TEST_F(PlugFileZip, Listing) {
    Make("mixed", "Mixed.zip");
    CPlugFileZip* zip = Load("Mixed.zip");
    EXPECT_EQ(zip->m_NbFile, 7u);
    std::vector<std::string> expected;
    std::istringstream names(Fixtures("names " + HostFile("Mixed.zip")));
    for (std::string line; std::getline(names, line);)
        expected.push_back(line);
    // Python prints the UTF-8 names as the archive stores them.
    EXPECT_EQ(Listed(zip), expected);
    EXPECT_EQ(Listed(zip),
              (std::vector<std::string>{"Readme.txt", "Sounds/Engine.wav", "Skins/Blue/Car.tga",
                                        "Caf\xc3\xa9/Menu.wav", "Mixed/CaSe.Wav"}));
    ASSERT_EQ(zip->m_FileNames.m_Count, 5u);
    EXPECT_STREQ(zip->m_FileNames[3].GetText(), "Caf\xc3\xa9/Menu.wav");
    const CPlugFileZipInfo* readme = zip->GetFileInfo(0);
    EXPECT_EQ(readme->m_SizeUncomp, 1000u);
    EXPECT_LT(readme->m_SizeComp, 100u);
    EXPECT_EQ(readme->m_Ratio, readme->m_SizeComp * 100 / 1000);
    EXPECT_EQ(zip->GetFileInfo(1)->m_Ratio, 100u); // stored
    EXPECT_FALSE(zip->HasLoadFailed());

    // unzip agrees, less its folders and empty files.
    std::string unzip = RunCommand("unzip -Z1 " + HostFile("Mixed.zip"));
    for (const char* left : {"Sounds/\n", "Sounds/Empty.wav\n"})
        unzip.erase(unzip.find(left), std::strlen(left));
    std::string ours;
    for (const std::string& name : Listed(zip))
        ours += name + "\n";
    EXPECT_EQ(ours, unzip);

    Make("folders", "Folders.zip");
    zip = Load("Folders.zip");
    EXPECT_EQ(zip->GetFileCount(), 0u);
    EXPECT_EQ(zip->m_NbFile, 3u);

    {
        Make("unsafe", "Unsafe.zip");
        CLogWatch log;
        zip = Load("Unsafe.zip");
        EXPECT_EQ(Listed(zip), std::vector<std::string>{"Good.wav"});
        EXPECT_EQ(zip->m_NbFile, 11u);
        const std::string text = log.Since();
        for (const char* line : {"Zip entry not listed (name with a \".\" or \"..\" component): "
                                 "'../Evil.wav' in '",
                                 "Zip entry not listed (absolute name): '/Abs.wav'",
                                 "Zip entry not listed (name with a drive): 'C:Drive.wav'",
                                 "(name with a \".\" or \"..\" component): 'a/./b.wav'",
                                 "(name with a \".\" or \"..\" component): 'a/../b.wav'",
                                 "(empty folder name): 'a//b.wav'",
                                 "(name with a \".\" or \"..\" component): 'Dots/..'",
                                 "Zip entry not listed (name longer than 1024 bytes): 'xxx",
                                 "Zip entry not listed (folder name holding bytes): 'dirlike/'",
                                 "Zip entry not listed (folder name holding bytes): 'end\\'"})
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }

    // The failures: the path is kept, nothing listed, the nod's load failed.
    WriteWholeFile(HostFile("Damaged.zip"), "PK\x03\x04 not really a zip");
    Make("empty", "Empty.zip");
    const struct {
        const char* Name;
        const char* Line;
    } failures[] = {
        {"Damaged.zip", "Failed to load zip file: '"},
        {"Missing.zip", "Failed to load zip file: '"},
        {"Empty.zip", "Failed to load zip file (2): '"},
    };
    for (const auto& failure : failures) {
        CLogWatch log;
        zip = Load(failure.Name, 0);
        EXPECT_EQ(log.Since(), failure.Line + Narrow(Name(failure.Name)) + "'.\r\n");
        EXPECT_EQ(zip->GetFileCount(), 0u);
        EXPECT_EQ(zip->m_NbFile, 0u);
        EXPECT_TRUE(zip->HasLoadFailed());
        EXPECT_EQ(Narrow(zip->GetPath()), Narrow(Name(failure.Name)));
    }
}

// Installing: one file id per entry, in the sub-folder named after the archive; the zip is their
// loader and finds each entry again through it; a reload binds the same folder again; the
// uninstall deletes them. Entries named alike but for case share one file id.
TEST_F(PlugFileZip, InstallOpenAndUninstall) {
    Make("skins", "Cars/Skins.zip");
    CPlugFileZip* zip = Load("Cars/Skins.zip");
    CSystemFids* cars = Engine().GetDataFolder()->FindFolder(u"Cars", false);
    ASSERT_NE(cars, nullptr);
    zip->InstallFids(cars, true);
    CSystemFid* tga = EntryFid("Cars/Skins/a/b.tga");
    CSystemFid* top = EntryFid("Cars/Skins/Top.wav");
    ASSERT_NE(tga, nullptr);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(zip->GetInstallFolder(), cars->FindFolder(u"Skins", false));
    EXPECT_EQ(zip->GetFileInfo(0)->m_InstalledFid, tga);
    EXPECT_EQ(tga->GetLoader(), zip);
    std::string tgaBytes;
    for (int i = 0; i < 100; ++i)
        tgaBytes += "TGA";
    EXPECT_EQ(Read(zip, tga), tgaBytes);
    EXPECT_EQ(Read(zip, top), "wav 3");
    // A file id outside the install folder is no entry.
    EXPECT_EQ(zip->OpenEntry(Engine().GetFileFid(nullptr, Name("Top.wav"), nullptr)), nullptr);

    // Reloading rebinds the new entry objects to the same file ids.
    ASSERT_EQ(zip->LoadFromPath(Name("Cars/Skins.zip")), 1);
    EXPECT_EQ(zip->GetFileInfo(0)->m_InstalledFid, tga);
    EXPECT_EQ(zip->GetFileInfo(1)->m_InstalledFid, top);

    // A file id destroyed elsewhere is forgotten by its entry.
    CSystemEngine::DeleteFid(top);
    EXPECT_EQ(zip->GetFileInfo(1)->m_InstalledFid, nullptr);

    zip->UninstallFids();
    EXPECT_EQ(EntryFid("Cars/Skins/a/b.tga"), nullptr);
    EXPECT_EQ(zip->GetFileInfo(0)->m_InstalledFid, nullptr);
    EXPECT_EQ(zip->GetInstallFolder(), nullptr);
    EXPECT_EQ(zip->GetRefCount(), 1);

    // The actions: "Install" into the data folder itself, "Install In SubFolder" beside the zip.
    CMwMemberPath member;
    ASSERT_EQ(member.ParseFromText(CMwNod::s_NoClassId, zip, CClassicString("UiInstallFids")), 0u);
    EXPECT_EQ(zip->SetParam(&member, nullptr), 0u);
    EXPECT_NE(EntryFid("Top.wav"), nullptr);
    EXPECT_EQ(EntryFid("Top.wav")->GetLoader(), zip);
    ASSERT_EQ(
        member.ParseFromText(CMwNod::s_NoClassId, zip, CClassicString("UiInstallFidsInSubFolder")),
        0u);
    EXPECT_EQ(zip->SetParam(&member, nullptr), 0u);
    EXPECT_NE(EntryFid("Cars/Skins/a/b.tga"), nullptr);

    // Twins: the search ignores case, each entry is found where it was listed.
    Make("twins", "Twins.zip");
    CPlugFileZip* twins = Load("Twins.zip");
    EXPECT_EQ(Listed(twins), (std::vector<std::string>{"Case.wav", "CASE.WAV"}));
    twins->InstallFids(nullptr, true);
    CSystemFid* twin = EntryFid("Twins/case.wav");
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(Read(twins, twin), "wav 1");
    twins->UninstallFids();
    EXPECT_EQ(EntryFid("Twins/case.wav"), nullptr);
}

// The open files of the process.
size_t OpenFileCount() {
    return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Entries read one after another share the archive's handle, yet always read the archive file
// as it is now: one put in its place or rewritten in place (same size) since the last entry is
// read afresh. Entries open at the same time each read their own; no handle outlives the
// install, even one whose entry was still open when the zip was uninstalled.
TEST_F(PlugFileZip, EntriesFollowTheArchiveFile) {
    const size_t filesBefore = OpenFileCount();
    Make("skins", "Skins.zip");
    CPlugFileZip* zip = Load("Skins.zip");
    zip->InstallFids(nullptr, true);
    CSystemFid* top = EntryFid("Skins/Top.wav");
    CSystemFid* tga = EntryFid("Skins/a/b.tga");
    ASSERT_NE(top, nullptr);
    ASSERT_NE(tga, nullptr);
    // An old date, so that a rewrite now changes it whatever the file system's clock grain.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(HostFile("Skins.zip"), old);
    EXPECT_EQ(Read(zip, top), "wav 3");

    // The same entries with Top.wav of another value, stored: the archive keeps its size.
    const auto archiveWith = [&](const char* value) {
        fs::create_directories(HostFile("Make/a"));
        WriteWholeFile(HostFile("Make/Top.wav"), value);
        WriteWholeFile(HostFile("Make/a/b.tga"), "TGA");
        RunCommand("cd " + HostFile("Make") + " && rm -f New.zip && zip -q -X -0 New.zip " +
                   "a/b.tga Top.wav");
        return ReadWholeFile(HostFile("Make/New.zip"));
    };
    const std::string seven = archiveWith("wav 7");
    WriteWholeFile(HostFile("Replaced.zip"), seven);
    fs::rename(HostFile("Replaced.zip"), HostFile("Skins.zip"));
    EXPECT_EQ(Read(zip, top), "wav 7") << "put in place";
    EXPECT_EQ(Read(zip, tga), "TGA");

    const std::string eight = archiveWith("wav 8");
    ASSERT_EQ(eight.size(), seven.size());
    fs::last_write_time(HostFile("Skins.zip"), old);
    EXPECT_EQ(Read(zip, top), "wav 7");
    const auto inode = Snapshot(HostFile("Skins.zip")).Inode;
    {
        std::ofstream rewrite(HostFile("Skins.zip"), std::ios::binary | std::ios::in);
        rewrite.write(eight.data(), std::streamsize(eight.size()));
    }
    EXPECT_EQ(Snapshot(HostFile("Skins.zip")).Inode, inode);
    EXPECT_EQ(Read(zip, top), "wav 8") << "rewritten in place";

    // Two entries open at once, closed in the order they were opened; then read again.
    ZipEntryStream* first = zip->OpenEntry(tga);
    ZipEntryStream* second = zip->OpenEntry(top);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    char bytes[16] = {};
    EXPECT_EQ(std::string(bytes, second->Read(bytes, sizeof bytes)), "wav 8");
    EXPECT_EQ(std::string(bytes, first->Read(bytes, sizeof bytes)), "TGA");
    EXPECT_TRUE(zip->CloseEntry(first));
    EXPECT_TRUE(zip->CloseEntry(second));
    EXPECT_EQ(Read(zip, tga), "TGA");
    EXPECT_EQ(Read(zip, top), "wav 8");

    // An entry still open when the zip is uninstalled gives its handle up when it closes.
    ZipEntryStream* open = zip->OpenEntry(top);
    ASSERT_NE(open, nullptr);
    zip->UninstallFids();
    EXPECT_TRUE(zip->CloseEntry(open));
    EXPECT_EQ(OpenFileCount(), filesBefore);

    // A zip that goes while its handle is kept (its file ids, which hold it, cleared away with
    // their folder) closes it.
    {
        CMwNodRef other(new CPlugFileZip);
        auto* otherZip = static_cast<CPlugFileZip*>(other.Get());
        ASSERT_EQ(otherZip->LoadFromPath(Name("Skins.zip")), 1);
        otherZip->InstallFids(nullptr, true);
        EXPECT_EQ(Read(otherZip, EntryFid("Skins/Top.wav")), "wav 8");
        EXPECT_GT(OpenFileCount(), filesBefore);
        Engine().GetDataFolder()->Clear();
        EXPECT_EQ(otherZip->GetRefCount(), 1);
    }
    EXPECT_EQ(OpenFileCount(), filesBefore);
}

// Loading entries: a file of another format through the extension table and the guarded read
// (damaged: the default content), a ".Zun" entry as an archive, whose header is also read
// through the zip; a CRC mismatch and an encrypted entry fail with a log line.
TEST_F(PlugFileZip, LoadEntries) {
    {
        CMwNodRef wav(new CPlugTestWav);
        Wav(wav.Get())->m_Value = 31;
        CMwNodRef holder(new CPlugTestHolder);
        static_cast<CPlugTestHolder*>(holder.Get())->m_Links.emplace_back(wav.Get());
        CSystemArchive saver;
        ASSERT_EQ(
            saver.SaveNodToFile(Name("Scene.Holder.Zun"), holder.Get(), nullptr, 0, 7, false, true),
            1);
    }
    WriteWholeFile(HostFile("Bad.wav"), "damaged");
    RunCommand("cd " + HostFile("") +
               " && zip -q -X Pack.zip Scene.Holder.Zun Bad.wav && "
               "echo 'wav 41' > Good.wav && zip -q -X Pack.zip Good.wav && rm Scene.Holder.Zun "
               "Bad.wav Good.wav");
    Engine().GetDataFolder()->Clear();
    CPlugFileZip* zip = Load("Pack.zip");
    zip->InstallFids(nullptr, true);

    CSystemFid* scene = EntryFid("Pack/Scene.Holder.Zun");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetContentClassId(), CPlugTestHolder::s_ClassId);
    CMwNod* loaded = nullptr;
    ASSERT_EQ(zip->LoadFid(&loaded, scene), 1);
    ASSERT_NE(loaded, nullptr);
    CMwNodRef held(loaded);
    EXPECT_EQ(loaded->GetFid(), scene);
    // Its reference names a file the test did not put in the zip.
    ASSERT_EQ(static_cast<CPlugTestHolder*>(loaded)->m_Links.size(), 1u);

    CMwNod* good = nullptr;
    // "echo" adds a line end: the test reader takes digits only.
    CSystemFid* goodFid = EntryFid("Pack/Good.wav");
    ASSERT_NE(goodFid, nullptr);
    EXPECT_EQ(zip->LoadFid(&good, goodFid), 1);
    ASSERT_NE(good, nullptr);
    const CMwNodRef heldGood(good);
    EXPECT_EQ(good->GetFid(), goodFid);
    EXPECT_EQ(Wav(good)->m_Value, CPlugTestWav::s_DefaultValue);

    CMwNod* bad = nullptr;
    {
        CLogWatch log;
        EXPECT_EQ(zip->LoadFid(&bad, EntryFid("Pack/Bad.wav")), 1);
        ASSERT_NE(bad, nullptr);
        const CMwNodRef heldBad(bad);
        EXPECT_EQ(Wav(bad)->m_Value, CPlugTestWav::s_DefaultValue);
        EXPECT_TRUE(Wav(bad)->HasLoadFailed());
        EXPECT_NE(log.Since().find("Failed to load " + Narrow(Name("Pack/Bad.wav"))),
                  std::string::npos);
    }
    // Loading into a given nod reads into it (the reload road of CPlugFile).
    CMwNodRef again(new CPlugTestWav);
    CMwNod* into = again.Get();
    WriteWholeFile(HostFile("Sound.wav"), "wav 8");
    RunCommand("cd " + HostFile("") + " && zip -q -X Sounds.zip Sound.wav && rm Sound.wav");
    CPlugFileZip* sounds = Load("Sounds.zip");
    sounds->InstallFids(nullptr, false);
    EXPECT_EQ(sounds->LoadFid(&into, EntryFid("Sound.wav")), 1);
    EXPECT_EQ(into, again.Get());
    EXPECT_EQ(Wav(into)->m_Value, 8u);

    // Damage the CRC (local and central records) of the one entry; then mark it encrypted.
    std::string bytes = ReadWholeFile(HostFile("Sounds.zip"));
    for (size_t at : {size_t(14), bytes.find("PK\x01\x02") + 16})
        bytes[at] ^= 0x55;
    WriteWholeFile(HostFile("Sounds.zip"), bytes);
    ASSERT_EQ(sounds->LoadFromPath(Name("Sounds.zip")), 1);
    {
        CLogWatch log;
        CMwNod* nod = nullptr;
        EXPECT_EQ(sounds->LoadFid(&nod, EntryFid("Sound.wav")), 0);
        // The nod made for the entry stays bound to it; the test lets it go.
        const CMwNodRef made(nod);
        EXPECT_NE(log.Since().find("Zip entry CRC mismatch: '" + Narrow(Name("Sounds.zip"))),
                  std::string::npos)
            << log.Since();
    }
    for (size_t at : {size_t(14), bytes.find("PK\x01\x02") + 16})
        bytes[at] ^= 0x55;
    for (size_t at : {size_t(6), bytes.find("PK\x01\x02") + 8})
        bytes[at] |= 1;
    WriteWholeFile(HostFile("Sounds.zip"), bytes);
    ASSERT_EQ(sounds->LoadFromPath(Name("Sounds.zip")), 1);
    {
        CLogWatch log;
        EXPECT_EQ(sounds->OpenEntry(EntryFid("Sound.wav")), nullptr);
        EXPECT_NE(log.Since().find("Encrypted zip entry refused: 'Sound.wav'"), std::string::npos)
            << log.Since();
    }
}

// Pictures in a zip: TGA entries (deflated, stored) load through the zip into the same image as
// the file by path, and load again into their nod through its file id; a JPEG entry cannot be
// read from a stream (JPEG reads by path only) and loads as empty, logged, while the same bytes
// load by path.
TEST_F(PlugFileZip, PictureEntries) {
    Make("pictures", "Pictures.zip");
    CPlugFileZip* zip = Load("Pictures.zip");
    zip->InstallFids(nullptr, true);
    for (const auto& [entry, fixture] : {std::pair{"Pictures/Skins/Car.tga", "rgb24.tga"},
                                         std::pair{"Pictures/Skins/Cross.tga", "rle-cross.tga"}}) {
        SCOPED_TRACE(entry);
        CMwNodRef byPath(new CPlugFileTga);
        ASSERT_EQ(static_cast<CPlugFileTga*>(byPath.Get())->LoadFromPath(FixtureName(fixture)), 1);
        const std::vector<u8> expected = ImageBytes(*static_cast<CPlugFileTga*>(byPath.Get()));
        ASSERT_FALSE(expected.empty());

        CSystemFid* fid = EntryFid(entry);
        ASSERT_NE(fid, nullptr);
        CMwNod* nod = nullptr;
        EXPECT_EQ(zip->LoadFid(&nod, fid), 1);
        ASSERT_NE(nod, nullptr);
        const CMwNodRef held(nod);
        ASSERT_TRUE(nod->IsKindOf(CPlugFileTga::s_ClassId));
        auto* tga = static_cast<CPlugFileTga*>(nod);
        EXPECT_EQ(nod->GetFid(), fid);
        EXPECT_FALSE(tga->HasLoadFailed());
        EXPECT_EQ(ImageBytes(*tga), expected);
        tga->FreePixels();
        EXPECT_EQ(tga->EnsureLoaded(), 1);
        EXPECT_EQ(ImageBytes(*tga), expected);
    }

    CSystemFid* sky = EntryFid("Pictures/Photos/Sky.jpg");
    ASSERT_NE(sky, nullptr);
    CMwNod* nod = nullptr;
    CLogWatch log;
    EXPECT_EQ(zip->LoadFid(&nod, sky), 0);
    ASSERT_NE(nod, nullptr);
    const CMwNodRef held(nod);
    ASSERT_TRUE(nod->IsKindOf(CPlugFileJpg::s_ClassId));
    EXPECT_EQ(nod->GetFid(), sky);
    auto* jpg = static_cast<CPlugFileJpg*>(nod);
    EXPECT_TRUE(jpg->HasLoadFailed());
    EXPECT_EQ(jpg->m_Pixels, nullptr);
    EXPECT_EQ(log.Since(), "Failed to load " + Narrow(Name("Pictures/Photos/Sky.jpg")) + "\r\n");
    CMwNodRef byPath(new CPlugFileJpg);
    EXPECT_EQ(static_cast<CPlugFileJpg*>(byPath.Get())->LoadFromPath(FixtureName("colour420.jpg")),
              1);
}

// Saving an entry: the entry named alike but for case is replaced, deflated, last and dated by
// the clock; every other entry keeps its record and bytes; the archive is listed again.
TEST_F(PlugFileZip, SaveReplacesTheEntry) {
    Make("mixed", "Mixed.zip");
    fs::copy_file(HostFile("Mixed.zip"), HostFile("Before.zip"));
    CPlugFileZip* zip = Load("Mixed.zip");
    zip->InstallFids(nullptr, true);
    // The file id of an entry, spelled in another case.
    CSystemFid* fid = zip->GetInstallFolder()->FindOrAddFid(u"Skins\\Blue\\car.TGA", nullptr, true);
    ASSERT_NE(fid, nullptr);
    EXPECT_EQ(fid, zip->GetFileInfo(2)->m_InstalledFid);
    CMwNodRef wav(new CPlugTestWav);
    Wav(wav.Get())->m_Value = 1234;
    EXPECT_EQ(zip->SaveFid(wav.Get(), fid), 1);
    EXPECT_EQ(Fixtures("check " + HostFile("Before.zip") + " " + HostFile("Mixed.zip") +
                       " Skins/Blue/car.TGA 2021,3,4,5,6,8 " + "7761762031323334"),
              "ok\n");
    RunCommand("unzip -tq " + HostFile("Mixed.zip"));
    RunCommand("zipinfo " + HostFile("Mixed.zip"));
    EXPECT_EQ(RunCommand("unzip -p " + HostFile("Mixed.zip") + " Skins/Blue/car.TGA"), "wav 1234");
    // Listed again, in the same folder.
    EXPECT_EQ(zip->GetFileInfo(4)->m_FileName.GetText(), std::string("Skins/Blue/car.TGA"));
    EXPECT_EQ(zip->GetFileInfo(4)->m_InstalledFid, fid);
    EXPECT_EQ(Read(zip, fid), "wav 1234");

    // A missing archive starts anew with the entry alone.
    CPlugFileZip* fresh = Load("Fresh.zip", 0);
    fresh->InstallFids(nullptr, false);
    CSystemFid* made = Engine().GetFileFid(Engine().GetDataFolder(), u"Made.wav", nullptr);
    EXPECT_EQ(fresh->SaveFid(wav.Get(), made), 1);
    EXPECT_EQ(RunCommand("unzip -Z1 " + HostFile("Fresh.zip")), "Made.wav\n");
    RunCommand("unzip -tq " + HostFile("Fresh.zip"));
}

// Names of bytes above 127 that are not UTF-8 (as old archivers store them) are kept byte for
// byte: the entry named "pic_" 0xFF 0xE9 ".tga" opens through its file id, and a save through
// it replaces that very entry (Python's zipfile reads the names and bytes back).
TEST_F(PlugFileZip, ByteNamesOpenAndSaveThemselves) {
    Make("byte-names", "Bytes.zip");
    CPlugFileZip* zip = Load("Bytes.zip");
    ASSERT_EQ(Listed(zip), (std::vector<std::string>{"pic_\xFF\xE9.tga", "Other.wav"}));
    zip->InstallFids(nullptr, true);
    CSystemFid* fid = zip->GetFileInfo(0)->m_InstalledFid;
    ASSERT_NE(fid, nullptr);
    EXPECT_EQ(static_cast<CSystemFidFile*>(fid)->m_FileName.GetLength(), 10u);
    EXPECT_EQ(static_cast<CSystemFidFile*>(fid)->m_FileName.GetText()[4], u'\xFF');
    EXPECT_EQ(Read(zip, fid), "TGA 1");

    CMwNodRef wav(new CPlugTestWav);
    Wav(wav.Get())->m_Value = 55;
    ASSERT_EQ(zip->SaveFid(wav.Get(), fid), 1);
    // "wav 2" and "wav 55" in hex.
    EXPECT_EQ(Fixtures("raw " + HostFile("Bytes.zip")),
              "4f746865722e776176 7761762032\n7069635fffe92e746761 776176203535\n");
    EXPECT_EQ(Listed(zip), (std::vector<std::string>{"Other.wav", "pic_\xFF\xE9.tga"}));
    EXPECT_EQ(zip->GetFileInfo(1)->m_InstalledFid, fid);
    EXPECT_EQ(Read(zip, fid), "wav 55");

    // A file id whose name holds a character above 255 is no entry of a stored name: nothing is
    // opened and nothing saved.
    CSystemFid* wide = Engine().GetFileFid(zip->GetInstallFolder(), u"pic_\u0100.tga", nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(zip->OpenEntry(wide), nullptr);
    EXPECT_EQ(zip->SaveFid(wav.Get(), wide), 0);
    EXPECT_EQ(Fixtures("raw " + HostFile("Bytes.zip")),
              "4f746865722e776176 7761762032\n7069635fffe92e746761 776176203535\n");
}

// A TGA entry is held to the bytes it holds, as the same file by path is: a header that
// claims more pixels than follow is refused before the pixel block is allocated, raw or
// run-length, bottom row or top row first.
TEST_F(PlugFileZip, ShortPictureEntriesAreRefusedBeforeAllocating) {
    // 2048 x 2048 x 32 bits is 16 MB, within the lowered limit; 100 bytes follow the header.
    const CImageLimit limit(u64(32) << 20);
    const struct {
        const char* Name;
        u8 Type, Descriptor;
    } cases[] = {{"raw.tga", 2, 8}, {"top.tga", 2, 0x28}, {"rle.tga", 10, 8}};
    std::string zipList;
    for (const auto& c : cases) {
        std::string tga(18, '\0');
        tga[2] = char(c.Type);
        tga[12] = tga[14] = 0x00;
        tga[13] = tga[15] = 0x08;
        tga[16] = 32;
        tga[17] = char(c.Descriptor);
        tga += std::string(100, '\x7F');
        ASSERT_EQ(tga.size(), 118u);
        WriteWholeFile(HostFile(c.Name), tga);
        zipList += std::string(" ") + c.Name;
    }
    RunCommand("cd " + HostFile("") + " && zip -q -X Short.zip" + zipList);
    CPlugFileZip* zip = Load("Short.zip");
    zip->InstallFids(nullptr, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const bool byPath : {true, false}) {
            CMwNodRef image(new CPlugFileTga);
            auto* tga = static_cast<CPlugFileTga*>(image.Get());
            CLogWatch log;
            const CLargestAllocation largest;
            if (byPath) {
                tga->LoadFromPath(Name(c.Name));
            } else {
                CMwNod* nod = tga;
                CSystemFid* fid = EntryFid(std::string("Short/") + c.Name);
                ASSERT_NE(fid, nullptr);
                EXPECT_EQ(zip->LoadFid(&nod, fid), 1);
                EXPECT_EQ(nod, tga);
            }
            EXPECT_LT(largest.Get(), 64u << 10) << (byPath ? "by path" : "in the zip");
            EXPECT_TRUE(tga->HasLoadFailed());
            EXPECT_NE(log.Since().find("GxImage : TGA pixel data cut short"), std::string::npos)
                << log.Since();
            // The class's default picture.
            EXPECT_EQ(tga->m_Width, 8u);
        }
    }
}

// What a TGA entry makes is charged against the archive's bytes, not what they inflate to: a
// run-length picture of 128 x 685 grey texels in 1388 bytes is within what those bytes may make
// (the small-input limit lowered) and loads by path; deflated into a zip entry of a few dozen
// bytes it passes what they may make, and is refused as too large before its block is made.
TEST_F(PlugFileZip, PictureEntriesAreHeldToThePackedBytes) {
    const CSmallInputLimit small(1 << 16, 16);
    std::string tga("\0\0\x0B\0\0\0\0\0\0\0\0\0\x80\0\xAD\x02\x08\0", 18);
    for (u32 i = 0; i < 685; ++i)
        tga += std::string("\xFF\x07", 2);
    ASSERT_LE(128u * 685, (1u << 16) + 16 * tga.size());
    WriteWholeFile(HostFile("Runs.tga"), tga);
    RunCommand("cd " + HostFile("") + " && zip -q -X -9 Packed.zip Runs.tga");
    CPlugFileZip* zip = Load("Packed.zip");
    ASSERT_EQ(zip->m_FileInfos.m_Count, 1u);
    ASSERT_GT(128u * 685, (1u << 16) + 16 * u64(zip->m_FileInfos[0]->m_SizeComp));
    zip->InstallFids(nullptr, true);
    for (const bool byPath : {true, false}) {
        SCOPED_TRACE(byPath ? "by path" : "in the zip");
        CMwNodRef image(new CPlugFileTga);
        auto* picture = static_cast<CPlugFileTga*>(image.Get());
        GxClearReadProblem();
        const CLogWatch log;
        const CLargestAllocation largest;
        if (byPath) {
            picture->LoadFromPath(Name("Runs.tga"));
        } else {
            CMwNod* nod = picture;
            EXPECT_EQ(zip->LoadFid(&nod, EntryFid("Packed/Runs.tga")), 1);
        }
        EXPECT_EQ(picture->HasLoadFailed(), !byPath);
        if (byPath) {
            EXPECT_EQ(picture->m_Height, 685u);
            continue;
        }
        EXPECT_LT(largest.Get(), 4096u);
        EXPECT_EQ(GxGetReadProblem(), EGxReadProblem::TooLarge);
        EXPECT_NE(log.Since().find("GxImage : TGA picture larger than the "), std::string::npos)
            << log.Since();
    }
}

// A reading entry stream knows its size, though it cannot seek: the bytes left count down as it
// reads, and a value read over it that claims more bytes than are left is refused before a byte
// of it is read or room made for it, as over a file. A writing stream knows no size.
TEST_F(PlugFileZip, EntryStreamsKnowTheBytesLeft) {
    // A binary string of 1 MB claimed, 4 bytes there.
    WriteWholeFile(HostFile("Sized.bin"), std::string("\x00\x00\x10\x00"
                                                      "abcd",
                                                      8));
    RunCommand("cd " + HostFile("") + " && zip -q -X Sized.zip Sized.bin && rm Sized.bin");
    CPlugFileZip* zip = Load("Sized.zip");
    zip->InstallFids(nullptr, true);
    ZipEntryStream* stream = zip->OpenEntry(EntryFid("Sized/Sized.bin"));
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->CanSeek());
    EXPECT_EQ(stream->GetBytesLeft(), 8u);
    {
        CClassicArchive archive;
        archive.SetBuffer(stream);
        CLogWatch log;
        CClassicString value;
        try {
            archive.ReadStrings(&value, 1);
            ADD_FAILURE() << "read";
        } catch (const CClassicBufferException& error) {
            EXPECT_EQ(error.m_Code, kClassicBufferErrorPastEnd);
        }
        EXPECT_EQ(log.Since(),
                  "[Archive] Stored size 1048576 is past the end of the stream (4 left)\r\n");
        EXPECT_EQ(stream->GetBytesLeft(), 4u);
        archive.DetachBuffer(true);
    }
    char bytes[8] = {};
    EXPECT_EQ(stream->Read(bytes, sizeof bytes), 4u);
    EXPECT_EQ(stream->GetBytesLeft(), 0u);
    EXPECT_TRUE(zip->CloseEntry(stream));

    ZipEntryStream writing(nullptr, true, 0);
    EXPECT_EQ(writing.GetBytesLeft(), UINT64_MAX);
}

// A stream answers for the bytes its entry's compressed data can give, not for the size its
// records declare: a deflated entry at most 1032 bytes a compressed byte (deflate's largest
// ratio) and a little, a stored one its compressed size; a stored entry whose two sizes differ
// is refused as damaged, and an entry of a method the library does not decode (it would give
// the compressed bytes as they are). So a TGA header deflated alone that declares its whole
// picture is found short before the pixel block is reserved, as the same bytes by path are, and
// a text that declares 32 MB reserves what its bytes can give, within a text limit of 1 MB.
TEST_F(PlugFileZip, DeclaredSizesAreHeldToTheEntryBytes) {
    Make("declared-sizes", "Declared.zip");
    CPlugFileZip* zip = Load("Declared.zip");
    zip->InstallFids(nullptr, true);
    const struct {
        const char* Entry;
        u64 BytesLeft;
        const char* Refusal; // null: opened
    } cases[] = {
        {"Big.tga", 12 * 1032 + 1032, nullptr},
        {"Long.bin", 100000, nullptr},
        {"Whole.bin", 1000, nullptr},
        {"Stored.bin", 0, "Stored zip entry of two sizes refused: "},
        {"Packed.bin", 0, "Zip entry of an unknown compression method refused: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        CLogWatch log;
        ZipEntryStream* stream = zip->OpenEntry(EntryFid(std::string("Declared/") + c.Entry));
        if (c.Refusal) {
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(log.Since(), c.Refusal + ("'" + std::string(c.Entry) + "' in '") +
                                       Narrow(Name("Declared.zip")) + "'.\r\n");
            continue;
        }
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->GetBytesLeft(), c.BytesLeft);
        zip->CloseEntry(stream);
    }

    // 2048 x 2048 x 32 bits is 16 MB, within the lowered limit.
    const CImageLimit limit(u64(32) << 20);
    CMwNodRef image(new CPlugFileTga);
    auto* tga = static_cast<CPlugFileTga*>(image.Get());
    CMwNod* nod = tga;
    CLogWatch log;
    const CLargestAllocation largest;
    EXPECT_EQ(zip->LoadFid(&nod, EntryFid("Declared/Big.tga")), 0);
    EXPECT_LT(largest.Get(), 64u << 10);
    EXPECT_TRUE(tga->HasLoadFailed());
    EXPECT_NE(log.Since().find("GxImage : TGA pixel data cut short"), std::string::npos)
        << log.Since();
    EXPECT_NE(log.Since().find("Zip entry shorter than its size: 'Big.tga'"), std::string::npos)
        << log.Since();
    EXPECT_EQ(tga->m_Width, 8u);

    const u32 oldTextLimit = CPlugFileText::SetTextLimit(1u << 20);
    CMwNodRef text(new CPlugFileText);
    nod = text.Get();
    const std::string before = log.Since();
    EXPECT_EQ(zip->LoadFid(&nod, EntryFid("Declared/Big.txt")), 0);
    CPlugFileText::SetTextLimit(oldTextLimit);
    const std::string lines = log.Since().substr(before.size());
    EXPECT_EQ(lines.find("is larger than"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Zip entry shorter than its size: 'Big.txt'"), std::string::npos) << lines;
}

// An entry whose data end, or fail, before its declared size is read as far as it goes, then
// its close fails with a log line, as a CRC mismatch does: the library checks the CRC only of
// an entry read to its declared end. A whole entry read to its end closes well.
TEST_F(PlugFileZip, EntriesEndingBeforeTheirSizeFailTheirClose) {
    Make("declared-sizes", "Declared.zip");
    CPlugFileZip* zip = Load("Declared.zip");
    zip->InstallFids(nullptr, true);
    // Each holds 1000 bytes; the cut one gives fewer.
    const struct {
        const char* Entry;
        bool Whole, GivesAll;
    } cases[] = {{"Long.bin", false, true}, {"Cut.bin", false, false}, {"Whole.bin", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        ZipEntryStream* stream = zip->OpenEntry(EntryFid(std::string("Declared/") + c.Entry));
        ASSERT_NE(stream, nullptr);
        CLogWatch log;
        char piece[4096];
        u32 total = 0;
        while (const u32 got = stream->Read(piece, sizeof piece))
            total += got;
        EXPECT_EQ(total == 1000, c.GivesAll) << total;
        EXPECT_EQ(zip->CloseEntry(stream), c.Whole);
        EXPECT_EQ(log.Since(), c.Whole
                                   ? ""
                                   : "Zip entry shorter than its size: '" + std::string(c.Entry) +
                                         "' in '" + Narrow(Name("Declared.zip")) + "'.\r\n");
    }
}

// Sizes made up in an entry's records promise no more than the archive holds from the entry's
// data on: a stored TGA header whose two sizes declare a 16 MB picture is found cut short
// before its pixels are reserved, and deflated bytes whose compressed size claims 2 GB answer
// for what the archive's bytes can inflate to.
TEST_F(PlugFileZip, MadeUpSizesAreHeldToTheArchive) {
    Make("partly-read", "Parts.zip");
    const u64 archive = fs::file_size(HostFile("Parts.zip"));
    CPlugFileZip* zip = Load("Parts.zip");
    zip->InstallFids(nullptr, true);
    for (const auto& [entry, most] :
         {std::pair{"Huge.tga", archive}, std::pair{"Huge.bin", (archive + 1) * 1032}}) {
        SCOPED_TRACE(entry);
        ZipEntryStream* stream = zip->OpenEntry(EntryFid(std::string("Parts/") + entry));
        ASSERT_NE(stream, nullptr);
        EXPECT_LE(stream->GetBytesLeft(), most);
        zip->CloseEntry(stream);
    }

    const CImageLimit limit(u64(32) << 20);
    CMwNodRef image(new CPlugFileTga);
    auto* tga = static_cast<CPlugFileTga*>(image.Get());
    CMwNod* nod = tga;
    CLogWatch log;
    const CLargestAllocation largest;
    EXPECT_EQ(zip->LoadFid(&nod, EntryFid("Parts/Huge.tga")), 0);
    EXPECT_LT(largest.Get(), 64u << 10);
    EXPECT_TRUE(tga->HasLoadFailed());
    EXPECT_NE(log.Since().find("GxImage : TGA pixel data cut short"), std::string::npos)
        << log.Since();
}

// A picture's reader stops after its pixels; the load reads the rest of the entry, so a
// damaged footer fails its CRC and a picture that declares more bytes than it holds is found
// short. Either way, as for a damaged pixel, the load answers 0 and the nod is marked failed
// with its default picture, not the bytes read.
TEST_F(PlugFileZip, EntriesReadInPartAreCheckedWhole) {
    Make("partly-read", "Parts.zip");
    CPlugFileZip* zip = Load("Parts.zip");
    zip->InstallFids(nullptr, true);
    const struct {
        const char* Entry;
        const char* Line;
    } cases[] = {{"Footer.tga", "Zip entry CRC mismatch: "},
                 {"Long.tga", "Zip entry shorter than its size: 'Long.tga' in "},
                 {"Pixel.tga", "Zip entry CRC mismatch: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        CMwNodRef image(new CPlugFileTga);
        auto* tga = static_cast<CPlugFileTga*>(image.Get());
        CMwNod* nod = tga;
        CLogWatch log;
        EXPECT_EQ(zip->LoadFid(&nod, EntryFid(std::string("Parts/") + c.Entry)), 0);
        EXPECT_EQ(
            log.Since(),
            std::string(c.Line).append("'").append(Narrow(Name("Parts.zip"))).append("'.\r\n"));
        EXPECT_TRUE(tga->HasLoadFailed());
        EXPECT_EQ(tga->m_Width, 8u);
    }
}

// An entry stored with backslashes between its folders is installed under those folders and
// is read, found again after the archive changed under it, and replaced by a save (not kept
// beside the saved one).
TEST_F(PlugFileZip, BackslashSeparatedEntries) {
    Make("backslashes", "Back.zip");
    CPlugFileZip* zip = Load("Back.zip");
    EXPECT_EQ(Listed(zip), (std::vector<std::string>{"Old\\Style\\Inner.wav", "Top.wav"}));
    zip->InstallFids(nullptr, true);
    CSystemFid* inner = EntryFid("Back/Old/Style/Inner.wav");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(Read(zip, inner), "wav 7");

    // Another archive in its place, the entry now second: found by the search.
    Make("backslashes-moved", "Moved.zip");
    fs::rename(HostFile("Moved.zip"), HostFile("Back.zip"));
    EXPECT_EQ(Read(zip, inner), "wav 8");

    CMwNodRef wav(new CPlugTestWav);
    Wav(wav.Get())->m_Value = 1234;
    EXPECT_EQ(zip->SaveFid(wav.Get(), inner), 1);
    EXPECT_EQ(Fixtures("names " + HostFile("Back.zip")), "Top.wav\nOld/Style/Inner.wav\n");
    EXPECT_EQ(Read(zip, inner), "wav 1234");
}

// Every failed save leaves the archive as it was (same bytes, same file) and no temporary file:
// a ".Zun" name, a read-only archive, a damaged one, one whose entry lies about its size, a nod
// that fails to write or throws, a zip without a file id of its own; a missing archive stays
// missing.
TEST_F(PlugFileZip, FailedSavesLeaveTheArchive) {
    Make("mixed", "Mixed.zip");
    CPlugFileZip* zip = Load("Mixed.zip");
    zip->InstallFids(nullptr, true);
    CSystemFids* folder = zip->GetInstallFolder();
    CSystemFid* wavFid = Engine().GetFileFid(folder, u"Saved.wav", nullptr);
    CSystemFid* zunFid = Engine().GetFileFid(folder, u"Saved.Holder.Zun", nullptr);
    CMwNodRef wav(new CPlugTestWav);

    const auto expectUntouched = [&](const char* what, CSystemFid* fid, const std::string& bytes,
                                     u32 mode) {
        SCOPED_TRACE(what);
        WriteWholeFile(HostFile("Mixed.zip"), bytes);
        chmod(HostFile("Mixed.zip").c_str(), mode);
        const SInode before = Snapshot(HostFile("Mixed.zip"));
        const auto names = m_Temp.Names();
        EXPECT_EQ(zip->SaveFid(wav.Get(), fid), 0);
        EXPECT_EQ(Snapshot(HostFile("Mixed.zip")), before);
        EXPECT_EQ(m_Temp.Names(), names);
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(HostFile("")))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"Mixed.zip"})) << what;
        chmod(HostFile("Mixed.zip").c_str(), 0644);
    };
    const std::string good = ReadWholeFile(HostFile("Mixed.zip"));
    expectUntouched("zun name", zunFid, good, 0644);
    expectUntouched("read-only", wavFid, good, 0444);
    expectUntouched("damaged", wavFid, "PK\x03\x04 damaged", 0644);
    // The stored entry "Sounds/Engine.wav" claims 5 000 compressed bytes in its directory record.
    std::string lying = good;
    const size_t central = lying.find("PK\x01\x02", lying.find("Sounds/Engine.wav"));
    const size_t record = lying.find("Sounds/Engine.wav", central) - 46;
    lying[record + 20] = char(0x88);
    lying[record + 21] = char(0x13);
    expectUntouched("lying sizes", wavFid, lying, 0644);
    Wav(wav.Get())->m_WriteMode = CPlugTestWav::WriteFails;
    expectUntouched("write fails", wavFid, good, 0644);
    Wav(wav.Get())->m_WriteMode = CPlugTestWav::WriteThrows;
    expectUntouched("write throws", wavFid, good, 0644);

    // Without a file id of its own the zip writes nothing.
    CSystemEngine::DetachNodFromFid(zip);
    Wav(wav.Get())->m_WriteMode = CPlugTestWav::WriteText;
    expectUntouched("no file id", wavFid, good, 0644);

    // A missing archive stays missing when the nod fails to write.
    CPlugFileZip* fresh = Load("Fresh.zip", 0);
    fresh->InstallFids(nullptr, false);
    Wav(wav.Get())->m_WriteMode = CPlugTestWav::WriteFails;
    EXPECT_EQ(fresh->SaveFid(wav.Get(), Engine().GetFileFid(nullptr, Name("New.wav"), nullptr)), 0);
    EXPECT_FALSE(fs::exists(HostFile("Fresh.zip")));
    // The whole archive is never written by path.
    EXPECT_EQ(zip->SaveToPath(Name("Other.zip")), 0);
    EXPECT_FALSE(fs::exists(HostFile("Other.zip")));
}

// Packs use real zips as folders: a plain file is its own answer, a zip is loaded once and
// installed beside the pack file (its ".Zun" entries found by class through their headers), a
// zip that cannot be loaded gives nothing, and the release takes the entries away.
TEST_F(PlugFileZip, PacksUseZipsAsFolders) {
    {
        CMwNodRef holder(new CPlugTestHolder);
        CSystemArchive saver;
        ASSERT_EQ(
            saver.SaveNodToFile(Name("Red.Holder.Zun"), holder.Get(), nullptr, 0, 7, false, true),
            1);
    }
    fs::create_directories(HostFile("Packs"));
    RunCommand("cd " + HostFile("") + " && zip -q -X Packs/Cars.zip Red.Holder.Zun && rm " +
               "Red.Holder.Zun");
    WriteWholeFile(HostFile("Packs/Broken.zip"), "not a zip");
    WriteWholeFile(HostFile("Packs/Plain.wav"), "wav 2");
    Engine().GetDataFolder()->Clear();
    CSystemFids* packs = Engine().GetDataFolder()->FindOrAddFolderPath(u"Packs\\", nullptr);
    ASSERT_NE(packs, nullptr);

    const auto pack = [&](const char16_t* file) {
        auto* desc = new CSystemPackDesc;
        m_Held.emplace_back(desc);
        desc->SetFid(Engine().GetFileFid(packs, file, nullptr), 0);
        return desc;
    };
    CSystemFids* folder = nullptr;
    CSystemFid* file = nullptr;

    CSystemPackDesc* plain = pack(u"Plain.wav");
    plain->GetZipFolder(&folder, &file);
    EXPECT_EQ(folder, nullptr);
    EXPECT_EQ(file, plain->m_Fid);

    CSystemPackDesc* broken = pack(u"Broken.zip");
    broken->GetZipFolder(&folder, &file);
    EXPECT_EQ(folder, nullptr);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(broken->m_ZipFolderNod, nullptr);

    CSystemPackDesc* cars = pack(u"Cars.zip");
    cars->m_Present = 1;
    cars->GetZipFolder(&folder, &file);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(folder, packs->FindFolder(u"Cars", false));
    ASSERT_NE(cars->m_ZipFolderNod, nullptr);
    EXPECT_EQ(cars->m_ZipFolderNod->GetClassId(), CPlugFileZip::s_ClassId);
    CSystemFids* again = nullptr;
    cars->GetZipFolder(&again, &file);
    EXPECT_EQ(again, folder);

    // The entry is found by its base name and class: its header was read through the zip.
    EXPECT_NE(folder->FindFidByBaseName(u"Red", CPlugTestHolder::s_ClassId), nullptr);
    u32 missing = 7;
    CSystemFid* red =
        g_SystemPackManager->LookUp(cars, "Red", CPlugTestHolder::s_ClassId, &missing, 1);
    EXPECT_NE(red, nullptr);
    EXPECT_EQ(missing, 0u);

    cars->ReleaseZip();
    EXPECT_EQ(cars->m_ZipFolderNod, nullptr);
    EXPECT_EQ(folder->FindFid(u"Red.Holder.Zun", false), nullptr);
}

// Identity and members.
TEST_F(PlugFileZip, KindsAndMembers) {
    CMwNodRef zip(CMwClassRegistry::CreateNodById(0x09084000));
    ASSERT_TRUE(zip);
    for (u32 id : {0x09084000u, 0x09020000u, 0x0902B000u, 0x01001000u})
        EXPECT_TRUE(zip->IsKindOf(id)) << std::hex << id;
    ASSERT_EQ(zip->MemberCount(), 7u);
    const u32 ids[] = {0x01001000, 0x09020000, 0x09084000, 0x09084001,
                       0x09084002, 0x09084003, 0x09084004};
    for (u32 i = 0; i < 7; ++i)
        EXPECT_EQ(zip->MemberIdByIndex(i), ids[i]);
    const struct {
        u32 Id;
        const char* Name;
        const char* Label;
        u32 Type;
    } members[] = {
        {0x09084000, "FileNames", "FileNames", MwType_String + MwTypeBuffer},
        {0x09084001, "NbFile", "File count", MwType_Natural},
        {0x09084002, "FileInfos", "File Infos", MwType_Class + MwTypeBuffer},
        {0x09084003, "UiInstallFidsInSubFolder", "Install In SubFolder", MwType_Action},
        {0x09084004, "UiInstallFids", "Install", MwType_Action},
        {0x09085000, "FileName", "Filename", MwType_String},
        {0x09085001, "SizeUncomp", "Uncompressed Size", MwType_Natural},
        {0x09085002, "SizeComp", "Compressed Size", MwType_Natural},
        {0x09085003, "Ratio", "Ratio", MwType_Natural},
    };
    for (const auto& m : members) {
        const CMwMemberInfo* info = CMwClassRegistry::GetMemberInfo(m.Id);
        ASSERT_NE(info, nullptr) << std::hex << m.Id;
        EXPECT_STREQ(info->Name, m.Name);
        EXPECT_STREQ(info->Label, m.Label);
        EXPECT_EQ(info->TypeCode, m.Type) << m.Name;
    }
    CMwNodRef info(CMwClassRegistry::CreateNodById(0x09085000));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->IsKindOf(0x0902B000));
    EXPECT_FALSE(info->IsKindOf(0x09020000));
    EXPECT_EQ(info->MemberCount(), 5u);
}

} // namespace
