// The partial file of a download, with a System engine over a temporary install folder: reset
// deletes it with its file id, destruction keeps it.
#include "NetMemberReads.h"
#include "TransferTestChunks.h"
#include "net/engine/NetClasses.h"
#include "net/transfer/NetFileTransferNods.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemPack.h"
#include "system/file/ClassicBufferFile.h"
#include "tests/system/engine/EngineTestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

class CNetSystemFixture : public CSystemFixture {
protected:
    CNetSystemFixture() : CSystemFixture(&g_NetClassList) {}
};

class NetTransferFiles : public CInstallFixture<CNetSystemFixture> {
protected:
    // What Python's os.path.exists says of the host path: "True" or "False".
    std::string Exists(const std::string& path) {
        return RunPython(m_Scripts, "import os, sys\nprint(os.path.exists(sys.argv[1]))\n", path);
    }
    CTempFolder m_Scripts;
};

TEST_F(NetTransferFiles, ResetChunksDeletesThePartialFileAndItsFid) {
    std::filesystem::create_directories(HostFile("Cache"));
    WriteWholeFile(HostFile("Cache/Car.zip.part"), "partial bytes");
    WriteWholeFile(HostFile("Cache/Other.dat"), "kept");
    // The engine form, spelt in another case than on disk.
    const CClassicWideString path = Name("cache/CAR.zip.part");

    auto* pack = new CSystemPackDesc;
    auto* download = new CNetFileTransferDownload;
    download->AddRef();
    download->m_PackDesc.Set(pack);
    EXPECT_EQ(pack->m_RefCount, 1);
    download->m_PartialPath = path;
    download->m_OpenFile = new CClassicBufferFile;
    ASSERT_EQ(download->m_OpenFile->Open(Name("Cache/Car.zip.part"), true, false, false, false),
              1u);
    download->m_OpenFile->Write("more", 4);
    std::vector<int> gone;
    download->AddChunk(Written("abc", 3));
    download->m_ReceivedChunks.Add(TextChunk(&gone, 1));

    // The file id is in the tree, and the transfer shows it.
    CSystemFid* fid = Engine().FindFidByFullPath(path, true);
    ASSERT_NE(fid, nullptr);
    download->m_File = fid;
    EXPECT_EQ(ReadNod(*download, "File"), fid);
    download->m_File = nullptr;
    EXPECT_EQ(Exists(HostFile("Cache/Car.zip.part")), "True\n");

    download->ResetChunks();
    EXPECT_EQ(download->m_OpenFile, nullptr);
    EXPECT_EQ(download->m_ReceivedChunks.m_Count, 0u);
    EXPECT_EQ(gone, std::vector<int>{1});
    EXPECT_EQ(download->m_CurrentOffset, 0u);
    EXPECT_EQ(Narrow(download->m_PartialPath), Narrow(path)); // the path stays
    EXPECT_EQ(Exists(HostFile("Cache/Car.zip.part")), "False\n");
    EXPECT_EQ(Engine().FindFidByFullPath(path, false), nullptr);
    EXPECT_EQ(Exists(HostFile("Cache/Other.dat")), "True\n");

    // Again, with the file gone: nothing else happens.
    download->ResetChunks();
    download->Release(); // the pack goes with it
}

// A download that goes never touches its partial file: resetting is the manager's decision.
TEST_F(NetTransferFiles, DestructionKeepsThePartialFile) {
    WriteWholeFile(HostFile("Car.zip.part"), "partial bytes");
    auto* download = new CNetFileTransferDownload;
    download->AddRef();
    download->m_PartialPath = Name("Car.zip.part");
    download->AddChunk(Written("abc", 3));
    download->Release();
    EXPECT_EQ(ReadWholeFile(HostFile("Car.zip.part")), "partial bytes");
}

} // namespace
