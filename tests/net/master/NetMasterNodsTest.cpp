// The master-server records: their member tables read through member paths, the transfer's
// hold on its request, a search page's lists, and a host's login and description.
#include "net/master/NetMasterNods.h"

#include "NetMemberReads.h"
#include "NetTestSupport.h"
#include "core/base/ClassicArchive.h"
#include "core/base/ClassicBuffer.h"
#include "core/nod/MwMemberPath.h"
#include "net/http/NetHttpResult.h"
#include "tests/support/net/TestMasterHost.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives the master-server tests their fixture, built on the master test class list so that the
// member paths, enum names and CTestMasterHost used below can be looked up.
class NetMasterNods : public CNetFixture {
protected:
    NetMasterNods() : CNetFixture(&g_NetMasterTestClassList) {}
};

TEST_F(NetMasterNods, FileTransferReadsEveryMemberAndRefusesWrites) {
    // The test holds its own reference to the request from here on, so the counts checked below
    // start from 1.
    auto* request = new CNetHttpResult("ms.test", "put.php", CNetHttpResult::s_KindPost);
    request->AddRef();
    auto* transfer = new CNetMasterServerFileTransfer;
    transfer->AddRef();
    EXPECT_EQ(transfer->MemberCount(), 8u);
    EXPECT_EQ(transfer->MemberIdByIndex(0), 0x01001000u);
    // A fresh transfer has no request and no completion pair set.
    EXPECT_EQ(transfer->GetHttpResult(), nullptr);
    EXPECT_EQ(transfer->m_CompletionMethod, nullptr);
    EXPECT_EQ(transfer->m_CompletionObject, nullptr);

    transfer->m_Mode = CNetMasterServerFileTransfer::s_ModePut;
    transfer->m_Err = CNetMasterServerFileTransfer::s_ErrHttpError;
    transfer->m_Type.Assign("devicecaps");
    transfer->m_Id.Assign("pc-1");
    transfer->m_Name.Assign("Caps");
    transfer->m_Size = 1234;
    transfer->SetHttpResult(request);
    // SetHttpResult takes a reference of its own: the test's one plus the transfer's makes 2.
    EXPECT_EQ(request->m_RefCount, 2);

    // Mode and Err read back as indexes into the enum name lists checked below: s_ModePut is 1
    // ("Put") and s_ErrHttpError is 6 ("HttpError").
    EXPECT_EQ(ReadU32(*transfer, "Mode"), 1u);
    EXPECT_EQ(ReadU32(*transfer, "Err"), 6u);
    EXPECT_EQ(ReadNod(*transfer, "HttpResult"), request);
    EXPECT_EQ(ReadText(*transfer, "Type"), "devicecaps");
    EXPECT_EQ(ReadText(*transfer, "Id"), "pc-1");
    EXPECT_EQ(ReadText(*transfer, "Name"), "Caps");
    EXPECT_EQ(ReadU32(*transfer, "Size"), 1234u);
    // Through the request to its own members.
    EXPECT_EQ(ReadText(*transfer, "HttpResult.Server"), "ms.test");

    // Names come in index order; the empty string at index 2 of the error list is a value with no
    // name.
    EXPECT_EQ(EnumNames(0x12016000), (std::vector<std::string>{"Get", "Put"}));
    EXPECT_EQ(EnumNames(0x12016001),
              (std::vector<std::string>{"Ok", "SameChecksum", "", "DoesntExist", "Internal",
                                        "IllFormedAnswer", "HttpError", "CouldNotSave"}));
    // Each write through a member path is refused with result 2, and the fields checked next keep
    // the values set above.
    for (const char* name : {"Mode", "Err", "Size"})
        EXPECT_EQ(SetU32(*transfer, name, 0), 2u) << name;
    EXPECT_EQ(transfer->m_Mode, 1u);
    EXPECT_EQ(transfer->m_Err, 6u);
    EXPECT_EQ(transfer->m_Size, 1234u);

    // Gone while its request is out: the request no longer points back, one count lower.
    request->m_UserData = transfer;
    // With only the test's reference left, this Release destroys the transfer, which clears the
    // request's m_UserData and drops its own reference, taking the count from 2 to 1.
    transfer->Release();
    EXPECT_EQ(request->m_UserData, nullptr);
    EXPECT_EQ(request->m_RefCount, 1);
    request->Release();
}

TEST_F(NetMasterNods, FileTransferCallsItsCompletionWithItself) {
    CNetMasterServerFileTransfer transfer;
    std::vector<CNetMasterServerFileTransfer*> calls;
    transfer.m_CompletionObject = &calls;
    // A lambda without captures converts to the plain function pointer; the object pointer passes
    // through untouched as the first argument.
    transfer.m_CompletionMethod = [](void* object, CNetMasterServerFileTransfer* t) {
        static_cast<std::vector<CNetMasterServerFileTransfer*>*>(object)->push_back(t);
    };
    transfer.m_CompletionMethod(transfer.m_CompletionObject, &transfer);
    EXPECT_EQ(calls, (std::vector<CNetMasterServerFileTransfer*>{&transfer}));
}

TEST_F(NetMasterNods, SearchResultListsAndRows) {
    auto* request = new CNetHttpResult("ms.test", "search.php", CNetHttpResult::s_KindGet);
    request->AddRef();
    {
        CNetMasterServerSearchResult page;
        EXPECT_EQ(page.MemberCount(), 8u);
        page.m_Type.Assign("hosts");
        page.m_PageNum = 3;
        page.m_NbPerPage = 20;
        page.m_Err = CNetMasterServerSearchResult::s_ErrIllFormedAnswer;
        for (const char* name : {"race", "flags"})
            page.m_PropertyNames.Add(CClassicString(name));
        for (const char* id : {"h1", "h2", "h3"})
            page.m_Ids.Add(CClassicString(id));
        // Set takes a reference, so the count goes from 1 to 2 while the page lives.
        page.m_HttpResult.Set(request);
        EXPECT_EQ(request->m_RefCount, 2);

        // Err reads 3 because s_ErrIllFormedAnswer sits at index 3 of the name list checked below.
        EXPECT_EQ(ReadU32(page, "Err"), 3u);
        EXPECT_EQ(ReadU32(page, "PageNum"), 3u);
        EXPECT_EQ(ReadU32(page, "NbPerPage"), 20u);
        EXPECT_EQ(ReadText(page, "Type"), "hosts");
        // Member paths index the string lists from zero: "flags" is the second name and "h3" the
        // third id.
        EXPECT_EQ(ReadText(page, "PropertyNames[1]"), "flags");
        EXPECT_EQ(ReadText(page, "Ids[2]"), "h3");
        EXPECT_EQ(ReadNod(page, "HttpResult"), request);
        EXPECT_EQ(EnumNames(0x12017000),
                  (std::vector<std::string>{"Ok", "", "Internal", "IllFormedAnswer", "HttpError"}));
        // The two list members are looked up by id to check the name each element is given.
        const auto* names =
            static_cast<const CMwMemberInfoContainer*>(CMwClassRegistry::GetMemberInfo(0x12017004));
        EXPECT_STREQ(names->ElementName, "PropertyName");
        const auto* ids =
            static_cast<const CMwMemberInfoContainer*>(CMwClassRegistry::GetMemberInfo(0x12017005));
        EXPECT_STREQ(ids->ElementName, "Id");
        // PageNum refuses writes like the transfer's members: result 2 and the field still reads
        // 3.
        EXPECT_EQ(SetU32(page, "PageNum", 9), 2u);
        EXPECT_EQ(page.m_PageNum, 3u);
    }
    // The page gave its reference back and freed its lists (the leak checker sees the rest).
    EXPECT_EQ(request->m_RefCount, 1);
    request->Release();
}

TEST_F(NetMasterNods, ServerInfoReadsAndWrites) {
    CNetMasterServerInfo info;
    EXPECT_EQ(info.MemberCount(), 8u);
    info.m_Addr.Assign("10.0.0.1");
    info.m_Prefix.Assign("/ms/");
    info.m_Name.Assign("Europe");
    // s_LevelExpert reads as 2, the index of "Expert" in the level names.
    info.m_Level = CNetMasterServerInfo::s_LevelExpert;
    info.m_NbOnline = 41;
    info.m_NbServer = 7;
    info.m_NbBuddy = 2;
    EXPECT_EQ(ReadText(info, "Addr"), "10.0.0.1");
    EXPECT_EQ(ReadText(info, "Prefix"), "/ms/");
    EXPECT_EQ(ReadText(info, "Name"), "Europe");
    EXPECT_EQ(ReadU32(info, "Level"), 2u);
    EXPECT_EQ(EnumNames(0x12019003), (std::vector<std::string>{"Beginner", "Normal", "Expert"}));
    // Each row pairs a member path with the field it must change, so the loop can check the write
    // result, the field and the read back for every member.
    struct Row {
        const char* Path;
        u32* Field;
    };
    const Row rows[] = {{"Level", &info.m_Level},
                        {"NbOnline", &info.m_NbOnline},
                        {"NbServer", &info.m_NbServer},
                        {"NbBuddy", &info.m_NbBuddy}};
    for (const Row& row : rows) {
        // Unlike the transfer and the search page, this record accepts writes, returning 0.
        EXPECT_EQ(SetU32(info, row.Path, 1), 0u) << row.Path;
        EXPECT_EQ(*row.Field, 1u) << row.Path;
        EXPECT_EQ(ReadU32(info, row.Path), 1u) << row.Path;
    }
    // Text writes go through the same member table as the reads.
    EXPECT_EQ(info.SetParamFromText(CClassicString("Name"), CClassicWideString(u"Asia")), 0u);
    EXPECT_EQ(ReadText(info, "Name"), "Asia");
}

TEST_F(NetMasterNods, HostLoginAndDescription) {
    CTestMasterHost host;
    EXPECT_TRUE(host.IsKindOf(0x12015000));
    EXPECT_EQ(host.MemberCount(), 2u);
    // HostName is set before the subclass hears of it, once per login.
    host.SetLogin("player_one");
    EXPECT_EQ(host.m_LoginChanges, 1u);
    EXPECT_EQ(std::string(host.m_LoginSeen.GetText()), "player_one");
    EXPECT_EQ(ReadText(host, "HostName"), "player_one");
    // Writing HostName through a member path changes the field without calling the login hook, so
    // the count stays at 1.
    EXPECT_EQ(host.SetParamFromText(CClassicString("HostName"), CClassicWideString(u"p2")), 0u);
    EXPECT_EQ(std::string(host.m_HostName.GetText()), "p2");
    EXPECT_EQ(host.m_LoginChanges, 1u);

    // The description round-trips, a spare word of 0 ending it in zero bytes.
    host.m_Race = 7;
    // Hosting and Full together give the flags byte 05 in the bytes checked below.
    host.m_Flags = CTestMasterHost::s_FlagHosting | CTestMasterHost::s_FlagFull;
    host.m_Server.Assign("srv");
    CClassicBufferMemory stream;
    {
        CClassicArchive archive;
        archive.SetBuffer(&stream);
        archive.m_Writing = 1;
        host.ArchiveDescription(archive);
        archive.DetachBuffer(true);
    }
    // The layout is the marker's four bytes, race 7 as a little-endian word, the flags byte, the
    // server's length 3, its text "srv" and a spare word of 0.
    const std::string bytes = TestHex(stream.GetData(), stream.GetSize());
    EXPECT_EQ(bytes, "484f5354"
                     "07000000"
                     "05"
                     "03000000"
                     "737276"
                     "00000000");
    // The stream is rewound so that the reading archive starts at the marker.
    stream.SetPosition(0);
    CTestMasterHost copy;
    // The copy starts with marker 0, so IsValid passing after the read shows the marker really
    // came from the stream.
    copy.m_Marker = 0;
    {
        CClassicArchive archive;
        archive.SetBuffer(&stream);
        archive.m_Writing = 0;
        copy.ArchiveDescription(archive);
        archive.DetachBuffer(true);
    }
    EXPECT_TRUE(copy.IsValid());
    EXPECT_TRUE(copy.IsHosting());
    EXPECT_FALSE(copy.IsPrivate());
    EXPECT_TRUE(copy.IsFull());
    EXPECT_EQ(copy.GetRace(), 7u);
    EXPECT_STREQ(copy.GetServer(), "srv");
    // Any other marker, such as 1, makes the description invalid again.
    copy.m_Marker = 1;
    EXPECT_FALSE(copy.IsValid());
}

// The base host answers nothing: a subclass that gives no answers of its own.
class CSilentHost : public CNetMasterHost {};

// Every answer comes from the base class: false for the flags, 0 for race and host word, null for
// the server, and a description that writes no bytes at all.
TEST_F(NetMasterNods, BaseHostAnswersNothing) {
    CSilentHost host;
    EXPECT_FALSE(host.IsValid());
    EXPECT_FALSE(host.IsHosting());
    EXPECT_FALSE(host.IsPrivate());
    EXPECT_FALSE(host.IsFull());
    EXPECT_EQ(host.GetRace(), 0u);
    EXPECT_EQ(host.GetHostWord(), 0u);
    EXPECT_EQ(host.GetServer(), nullptr);
    CClassicBufferMemory stream;
    CClassicArchive archive;
    archive.SetBuffer(&stream);
    archive.m_Writing = 1;
    host.ArchiveDescription(archive);
    archive.DetachBuffer(true);
    EXPECT_EQ(stream.GetSize(), 0u);
}

} // namespace
