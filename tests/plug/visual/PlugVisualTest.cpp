// The visual base through a concrete test visual: defaults and the copy rule, members, pending
// bits and the listener, texture-coordinate sets, skin, streams, the vertex operations, the
// chunks in both encodings and the refusals of damaged bodies.
#include "plug/visual/PlugVisual.h"

#include "core/nod/MwMemberPath.h"
#include "plug/func/FuncRecords.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VertexStreamSamples.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The three pending bits as one mask. A new visual starts with all of them set, so tests clear
// this mask first; otherwise a raise could not show in m_Flags and the listener would never be
// called.
constexpr u32 kPendingBits = CPlugVisual::s_PendingLayoutBit | CPlugVisual::s_PendingIndicesBit |
                             CPlugVisual::s_PendingGeometryBit;

class PlugVisual : public CPlugNodCountFixture {
protected:
    // Adds the visual test class list to the registry before the base set-up runs, so the test
    // classes are registered by the time the base fixture starts.
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
        CPlugNodCountFixture::SetUp();
    }
};

// Records every notification while it lives.
class CRecordingListener : public CPlugVisualListener {
public:
    // Installs itself as the one global listener. Only one recording listener is live at a time,
    // and whichever was constructed last receives the calls.
    CRecordingListener() { g_PlugVisualListener = this; }
    // Empties the global slot so no visual notifies a destroyed listener. A listener must
    // therefore outlive every visual whose notifications it is meant to count.
    ~CRecordingListener() { g_PlugVisualListener = nullptr; }
    // Copies are deleted because a copy's destructor would empty the global slot while the
    // original still expects calls.
    CRecordingListener(const CRecordingListener&) = delete;
    CRecordingListener& operator=(const CRecordingListener&) = delete;
    // One entry per notification, in order. size() counts the notifications and each entry names
    // the visual that raised a bit.
    void OnVisualChanged(CPlugVisual* visual) override { m_Calls.push_back(visual); }

    std::vector<CPlugVisual*> m_Calls;
};

// Builds a test visual owned by held; the returned reference is valid only while held keeps it.
// m_Count is written directly, so no set or skin is resized and no pending bit or notification
// comes from it.
CPlugVisualTest& MakeVisual(CMwNodRef& held, u32 count) {
    held.Set(new CPlugVisualTest);
    auto& visual = static_cast<CPlugVisualTest&>(*held.Get());
    visual.m_Count = count;
    return visual;
}

// Bone-index count k with a zeroed skin block for the visual's vertices.
void GiveSkin(CPlugVisualTest& visual, u32 k) {
    // SetSkinIndexCount leaves an empty skin record, so Allocate sizes it from the entry-size
    // table. K = 2 gives 8 bytes per vertex, 24 bytes for 3 vertices.
    visual.SetSkinIndexCount(k);
    visual.m_Skin->Allocate(visual.m_Count, kPlugSkinEntryBytes[k]);
}

// A set of `count` elements of the format whose floats count up from `first`.
TexCoordSet MakeSet(u32 format, u32 count, f32 first) {
    TexCoordSet set;
    set.m_Format = format;
    set.Allocate(count);
    // The block is filled as floats, count × ElementBytes / 4 of them. Format 0 (8-byte elements)
    // with 3 elements gives first to first + 5; format 2 (16 bytes) gives 4 per element.
    auto* floats = reinterpret_cast<f32*>(set.m_Data.get());
    for (u32 i = 0; i < count * set.ElementBytes() / 4; ++i)
        floats[i] = first + f32(i);
    return set;
}

f32 Float(const TexCoordSet& set, u32 element, u32 component) {
    f32 value;
    // Reads the float at byte element × ElementBytes + 4 × component, through memcpy so the
    // block's alignment does not matter. Format 1 (12 bytes), element 2, component 2 is byte 32,
    // float 8.
    std::memcpy(&value, set.m_Data.get() + element * set.ElementBytes() + 4 * component, 4);
    return value;
}

// Resolves text such as "FCullFrontTop.x" into a member path on nod and reads it. A parse failure
// returns 99, a code no test expects, so a misspelled path fails the comparison instead of reading
// anything.
u32 GetMember(CMwNod& nod, const char* text, CMwParamValue* value) {
    CMwMemberPath path;
    if (path.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(text)) != 0)
        return 99;
    return nod.GetParam(&path, value);
}

u32 GetNatural(CMwNod& nod, const char* text) {
    CMwParamValue value;
    EXPECT_EQ(GetMember(nod, text, &value), 0u) << text;
    // A null value pointer yields 0xDEAD instead of a dereference, which fails any expected count
    // or bool.
    return value.Value ? *static_cast<const u32*>(value.Value) : 0xDEAD;
}

// The write twin of GetMember: same parse, the same 99 on failure, then SetParam with a pointer to
// the new value.
u32 SetMember(CMwNod& nod, const char* text, const void* value) {
    CMwMemberPath path;
    if (path.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(text)) != 0)
        return 99;
    return nod.SetParam(&path, value);
}

// Four bytes per word, lowest first, so chunk bodies are spelled the same on any host: Words({2})
// is "\x02\0\0\0".
std::string Words(std::initializer_list<u32> words) {
    std::string out;
    for (u32 w : words)
        out.append({char(w), char(w >> 8), char(w >> 16), char(w >> 24)});
    return out;
}

// Copies each float's four bytes as the host stores them, so expected bodies can be built and
// compared byte for byte with what the writer produces.
std::string Floats(std::initializer_list<f32> floats) {
    std::string out;
    for (f32 f : floats)
        out.append(reinterpret_cast<const char*>(&f), 4);
    return out;
}

// Reads a body that must be refused: the damaged-stream exception and one log line naming the
// class, the chunk and the reason.
void ExpectRefused(CPlugVisual& visual, u32 chunkId, const std::string& body, const char* reason,
                   CMwNod* reference = nullptr) {
    // Collects log output from here on, so Since() holds only what this read logged.
    CLogWatch log;
    try {
        // Reaching the next line means the read returned normally, which counts as a failure. Any
        // exception other than CClassicBufferException leaves this helper and fails the test.
        ReadChunkBody(visual, chunkId, body, false, reference);
        ADD_FAILURE() << "read without failing";
    } catch (const CClassicBufferException& e) {
        EXPECT_EQ(e.m_Code, kClassicBufferErrorBadData);
    }
    const std::string text = log.Since();
    char head[64];
    // The head names the chunk in eight uppercase hex digits. The count of '\n' below then
    // requires exactly one logged line.
    std::snprintf(head, sizeof head, "CPlugVisual: chunk 0x%08X not read: ", chunkId);
    EXPECT_NE(text.find(head), std::string::npos) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// ---------------------------------------------------------------------------------------------
// Record, defaults, copies

TEST_F(PlugVisual, NewVisualDefaultsMembersAndChunkList) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 0);
    // A new visual's flag word. It equals s_DefaultFlags, as the check after the refused writes in
    // BoolMemberWritesRaiseOnlyOnChange shows.
    EXPECT_EQ(visual.m_Flags, 0x000804F0u);
    // The half diagonal starts at -1 on each axis, while the centre starts at zero.
    EXPECT_EQ(visual.m_BBoxHalfDiag.x, -1.0f);
    EXPECT_EQ(visual.m_BBoxHalfDiag.z, -1.0f);
    EXPECT_EQ(visual.m_BBoxCenter.y, 0.0f);
    EXPECT_EQ(visual.m_Id, CMwId(CMwId::Unassigned));
    EXPECT_EQ(visual.m_Reserved2, -1);
    EXPECT_EQ(visual.GetVisualKind(), 11u);
    EXPECT_TRUE(visual.IsKindOf(CPlugVisual::s_ClassId));
    EXPECT_TRUE(visual.IsKindOf(CPlug::s_ClassId));
    // The base class has no factory, so these tests work through the concrete CPlugVisualTest.
    EXPECT_EQ(CPlugVisual::s_ClassInfo.m_Factory, nullptr);

    // 24 members: IdName, then the visual's by index.
    ASSERT_EQ(visual.MemberCount(), 24u);
    // Member 0 is the inherited one. The rest carry the 0x09006000 prefix with their index minus
    // one in the low bits, so index 5 gives 0x09006004.
    EXPECT_EQ(visual.MemberIdByIndex(0), 0x01001000u);
    for (u32 i = 1; i < 24; ++i)
        EXPECT_EQ(visual.MemberIdByIndex(i), 0x09006000u | (i - 1));
    // Each member's name as parsed, and the label its member info holds. Several labels differ
    // from the names, e.g. TexCoordCount shows as NbTexCoord.
    const struct {
        const char* Name;
        const char* Label;
    } labels[] = {{"IsGeometryStatic", "StaticGeom"},
                  {"IsGeometryDynaPart", "DynaPartGeom"},
                  {"IsIndexationStatic", "StaticIndex"},
                  {"UseVertexNormal", "Vert.Normal"},
                  {"UseVertexColor", "Vert.Color"},
                  {"TexCoordCount", "NbTexCoord"},
                  {"SkinIndexCount", "NbSkinIndex"},
                  {"SubVisualCount", "NbSubVisual"},
                  {"SplitCount", "NbSplit"},
                  {"FCullFrontTop", "FCullFront Top"},
                  {"FCullBackCos", "FCullBack Cos"},
                  {"NPatchTessLevel", "NPatchTessLevel"},
                  {"VertexStreams", "VertexStreams"},
                  {"OptimizeInVision", "OptimizeInVision"}};
    for (const auto& l : labels) {
        CMwMemberPath path;
        ASSERT_EQ(path.ParseFromText(CMwNod::s_NoClassId, &visual, CClassicString(l.Name)), 0u)
            << l.Name;
        // For a one-step path, the first path value is the member info pointer.
        EXPECT_STREQ(reinterpret_cast<CMwMemberInfo*>(path.m_Values[0])->Label, l.Label);
    }
    // New-visual values through the members.
    const struct {
        const char* Name;
        u32 Value;
    } values[] = {{"IsGeometryStatic", 0}, {"IsIndexationStatic", 1}, {"UseVertexNormal", 1},
                  {"UseVertexColor", 0},   {"VertexCount", 0},        {"TexCoordCount", 0},
                  {"SkinIndexCount", 0},   {"SubVisualCount", 0},     {"SplitCount", 0},
                  {"OptimizeInVision", 0}, {"IsGeometryDynaPart", 0}};
    for (const auto& v : values)
        EXPECT_EQ(GetNatural(visual, v.Name), v.Value) << v.Name;

    // 13 chunks: the nod's, then 0x09006000 to 0x0900600B; four are read only.
    ASSERT_EQ(visual.ChunkCount(), 13u);
    // Chunk 0 is the nod's own; the visual's twelve follow in id order.
    EXPECT_EQ(visual.ChunkIdByIndex(0), 0x01001000u);
    for (u32 i = 1; i < 13; ++i) {
        const u32 id = 0x09006000u + i - 1;
        EXPECT_EQ(visual.ChunkIdByIndex(i), id);
        const bool readOnly =
            id == 0x09006000 || id == 0x09006002 || id == 0x09006003 || id == 0x09006008;
        // GetChunkInfo answers 1 for the four read-only chunks and 3 for the rest.
        EXPECT_EQ(visual.GetChunkInfo(id), readOnly ? 1u : 3u) << std::hex << id;
    }
}

TEST_F(PlugVisual, CopiesTakeTheFlagWordOnly) {
    CMwNodRef held, copyHeld;
    CPlugVisualTest& visual = MakeVisual(held, 4);
    // Sets every bit of the low 19 except the pending ones, so both the cleared and the forced
    // bits of the copy rule show.
    visual.m_Flags = 0x7FFFFu & ~kPendingBits;
    visual.SetSkinIndexCount(3);
    TexCoordSet set = MakeSet(0, 4, 0);
    visual.AddTexCoordSet(set);
    visual.m_BBoxHalfDiag = {1, 2, 3};
    visual.m_Splits.resize(2);
    visual.m_SubVisuals.resize(1);
    // Clone builds a new visual of the same class. The checks below show it carries the flag word
    // but no sets, skin, splits, sub-visuals or box.
    copyHeld.Set(visual.Clone());
    auto& copy = static_cast<CPlugVisualTest&>(*copyHeld.Get());
    // Bits 0-2, 17 and 18 cleared; 4, 6, 10 and 19 set.
    EXPECT_EQ(copy.m_Flags, (visual.m_Flags & ~0x60007u) | 0x80450u);
    EXPECT_EQ(copy.GetTexCoordSetCount(), 0u);
    EXPECT_EQ(copy.m_Skin, nullptr);
    EXPECT_TRUE(copy.m_Splits.empty());
    EXPECT_TRUE(copy.m_SubVisuals.empty());
    // The box is back at its new-visual value of -1, not the source's {1, 2, 3}.
    EXPECT_EQ(copy.m_BBoxHalfDiag.x, -1.0f);
}

// ---------------------------------------------------------------------------------------------
// Members, pending bits, listener

// Each writable Bool, written with its value and with the other: only a change raises its
// pending bit, and the listener hears of a bit once per change from 0 to 1.
TEST_F(PlugVisual, BoolMemberWritesRaiseOnlyOnChange) {
    // For each bool: its bit in m_Flags and the pending bit a change raises. The geometry-related
    // bools raise geometry; the normal and colour bools raise layout.
    const struct {
        const char* Name;
        u32 Bit;
        u32 Raised;
    } members[] = {{"IsGeometryStatic", 3, CPlugVisual::s_PendingGeometryBit},
                   {"IsIndexationStatic", 5, CPlugVisual::s_PendingGeometryBit},
                   {"OptimizeInVision", 17, CPlugVisual::s_PendingGeometryBit},
                   {"UseVertexNormal", 7, CPlugVisual::s_PendingLayoutBit},
                   {"UseVertexColor", 8, CPlugVisual::s_PendingLayoutBit}};
    for (const auto& m : members) {
        SCOPED_TRACE(m.Name);
        CMwNodRef held;
        CPlugVisualTest& visual = MakeVisual(held, 0);
        CRecordingListener listener;
        // Pending bits cleared so that a raise shows in m_Flags and reaches the listener.
        visual.m_Flags &= ~kPendingBits;
        // Writing the current value must leave the pending bits clear and call nobody.
        const u32 current = (visual.m_Flags >> m.Bit) & 1;
        EXPECT_EQ(SetMember(visual, m.Name, &current), 0u);
        EXPECT_EQ(visual.m_Flags & kPendingBits, 0u);
        EXPECT_TRUE(listener.m_Calls.empty());
        const u32 other = current ^ 1;
        EXPECT_EQ(SetMember(visual, m.Name, &other), 0u);
        // The member writes straight into its flag bit, and the read-back through the member
        // agrees.
        EXPECT_EQ((visual.m_Flags >> m.Bit) & 1, other);
        EXPECT_EQ(visual.m_Flags & kPendingBits, m.Raised);
        EXPECT_EQ(GetNatural(visual, m.Name), other);
        // Back again: the bit is already pending, no second notification.
        EXPECT_EQ(SetMember(visual, m.Name, &current), 0u);
        // Exactly one notification in all, carrying this visual's address.
        ASSERT_EQ(listener.m_Calls.size(), 1u);
        EXPECT_EQ(listener.m_Calls[0], &visual);
    }
    // The read-only flag members refuse writes.
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 0);
    const u32 one = 1;
    // Both refused writes leave the flag word at its default, checked next.
    EXPECT_NE(SetMember(visual, "IsGeometryDynaPart", &one), 0u);
    EXPECT_NE(SetMember(visual, "SkinIndexCount", &one), 0u);
    EXPECT_EQ(visual.m_Flags, CPlugVisual::s_DefaultFlags);
}

TEST_F(PlugVisual, PendingBitsNotifyOncePerRiseAndNeverForANewVisual) {
    CMwNodRef held;
    // Made before the visual and alive until the end, so it also hears the call made while
    // held.Set(nullptr) destroys the visual.
    CRecordingListener listener;
    CPlugVisualTest& visual = MakeVisual(held, 3);
    // A new visual's bits are all set: nothing it does notifies.
    visual.SetGeometryDirty(true);
    visual.SetUseVertexColor(true);
    TexCoordSet set = MakeSet(0, 3, 0);
    visual.AddTexCoordSet(set);
    // Dirtying geometry, turning colour on and adding a set all meet bits that are already set, so
    // the listener stays empty.
    EXPECT_TRUE(listener.m_Calls.empty());
    for (u32 bit : {CPlugVisual::s_PendingLayoutBit, CPlugVisual::s_PendingIndicesBit,
                    CPlugVisual::s_PendingGeometryBit}) {
        // Cleared, then raised twice. Only the first raise goes from 0 to 1 and notifies, so the
        // three bits give three calls.
        visual.m_Flags &= ~bit;
        visual.RaisePending(bit);
        visual.RaisePending(bit);
        EXPECT_NE(visual.m_Flags & bit, 0u);
    }
    EXPECT_EQ(listener.m_Calls.size(), 3u);
    // The geometry-dirty setter clears without notifying and notifies on the way up.
    visual.SetGeometryDirty(false);
    EXPECT_EQ(visual.m_Flags & CPlugVisual::s_PendingGeometryBit, 0u);
    EXPECT_EQ(listener.m_Calls.size(), 3u);
    visual.SetGeometryDirty(true);
    EXPECT_EQ(listener.m_Calls.size(), 4u);
    // The destructor clears the sets, which notifies while the visual is still whole.
    visual.m_Flags &= ~kPendingBits;
    // The address is saved before the release because the reference dangles once held lets go.
    CPlugVisual* address = &visual;
    held.Set(nullptr);
    // The fifth call comes from inside the destruction and must carry the saved address.
    ASSERT_EQ(listener.m_Calls.size(), 5u);
    EXPECT_EQ(listener.m_Calls.back(), address);
}

TEST_F(PlugVisual, NPatchTessLevelChangesFromOneHundredThousandth) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 0);
    CRecordingListener listener;
    visual.m_Flags &= ~kPendingBits;
    // 0.000005 lies within 0.00001 of the current 0, so it counts as no change: the level stays 0
    // and nothing is raised. 0.5 is a change and raises geometry.
    const f32 tiny = 0.000005f, half = 0.5f;
    EXPECT_EQ(SetMember(visual, "NPatchTessLevel", &tiny), 0u);
    EXPECT_EQ(visual.m_NPatchTessLevel, 0.0f);
    EXPECT_EQ(visual.m_Flags & kPendingBits, 0u);
    EXPECT_EQ(SetMember(visual, "NPatchTessLevel", &half), 0u);
    EXPECT_EQ(visual.m_NPatchTessLevel, 0.5f);
    EXPECT_EQ(visual.m_Flags & kPendingBits, CPlugVisual::s_PendingGeometryBit);
    CMwParamValue value;
    ASSERT_EQ(GetMember(visual, "NPatchTessLevel", &value), 0u);
    EXPECT_EQ(*static_cast<const f32*>(value.Value), 0.5f);
    // One notification, from the change to 0.5.
    EXPECT_EQ(listener.m_Calls.size(), 1u);
}

// Face-cull members answer 2 without a record; a Vec3 component by index, -1 its length. The
// function member sets through SetFuncVisual, and longer paths go into the function nod.
TEST_F(PlugVisual, FaceCullAndFunctionMembers) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 0);
    CMwParamValue value;
    // Without a PlugFaceCull record, every face-cull member answers 2 instead of a value.
    for (const char* name : {"FCullFrontTop", "FCullFrontDir", "FCullFrontCos", "FCullBackTop",
                             "FCullBackDir", "FCullBackCos"})
        EXPECT_EQ(GetMember(visual, name, &value), 2u) << name;
    visual.m_FaceCull = std::make_unique<PlugFaceCull>();
    visual.m_FaceCull->m_FrontTop = {3, 4, 12};
    visual.m_FaceCull->m_BackDir = {0, 1, 0};
    visual.m_FaceCull->m_BackCos = 0.25f;
    // Rows read Vec3 components by name. The .length of (3, 4, 12) is sqrt(9 + 16 + 144) = 13.
    const struct {
        const char* Path;
        f32 Value;
    } reads[] = {{"FCullFrontTop.x", 3},
                 {"FCullFrontTop.z", 12},
                 {"FCullFrontTop.length", 13},
                 {"FCullBackDir.y", 1},
                 {"FCullBackCos", 0.25f}};
    for (const auto& r : reads) {
        ASSERT_EQ(GetMember(visual, r.Path, &value), 0u) << r.Path;
        EXPECT_EQ(*static_cast<const f32*>(value.Value), r.Value) << r.Path;
    }
    // Box members are readable the same way; a new visual's half diagonal has y = -1.
    ASSERT_EQ(GetMember(visual, "BBoxHalfDiag.y", &value), 0u);
    EXPECT_EQ(*static_cast<const f32*>(value.Value), -1.0f);

    // Without a function, a longer path answers 2.
    const u32 one = 1;
    const CClassicString name("Fn");
    // Without a function the longer path cannot be followed, for writes and reads alike, while the
    // bare FuncVisual member reads as null.
    EXPECT_EQ(SetMember(visual, "FuncVisual.IdName", &name), 2u);
    EXPECT_EQ(GetMember(visual, "FuncVisual.IdName", &value), 2u);
    ASSERT_EQ(GetMember(visual, "FuncVisual", &value), 0u);
    EXPECT_EQ(value.Value, nullptr);
    // A visual function gets the longer paths; a nod of another class is refused.
    CMwNodRef otherHeld;
    CPlugVisualTest& other = MakeVisual(otherHeld, 0);
    // A visual is not accepted as the function: SetParam answers 2 and nothing is stored.
    EXPECT_EQ(SetMember(visual, "FuncVisual", &other), 2u);
    EXPECT_EQ(visual.GetFuncVisual(), nullptr);
    const CMwNodRef funcHeld(new CFuncVisual);
    auto& func = *static_cast<CFuncVisual*>(funcHeld.Get());
    // Accepted. The visual now holds a reference besides funcHeld's, hence the count of 2.
    EXPECT_EQ(SetMember(visual, "FuncVisual", &func), 0u);
    EXPECT_EQ(visual.GetFuncVisual(), &func);
    EXPECT_EQ(func.GetRefCount(), 2);
    const f32 period = 4.0f;
    // The path continues into the function nod and writes its Period.
    EXPECT_EQ(SetMember(visual, "FuncVisual.Period", &period), 0u);
    EXPECT_EQ(func.m_Period, 4.0f);
    // A null value clears the function and releases the visual's reference.
    EXPECT_EQ(SetMember(visual, "FuncVisual", nullptr), 0u);
    EXPECT_EQ(visual.m_FuncVisual, nullptr);
    EXPECT_EQ(func.GetRefCount(), 1);
    // The chunk takes a visual function with a reference.
    ReadChunkBody(visual, CPlugVisual::s_FuncVisualChunk, Words({0}), false, &func);
    EXPECT_EQ(visual.GetFuncVisual(), &func);
    EXPECT_EQ(func.GetRefCount(), 2);
    // Drops that reference, returning func to the single one funcHeld holds.
    visual.SetFuncVisual(nullptr);
    // Inverse does nothing.
    const u32 flags = visual.m_Flags;
    // Inverse is writable and answers 0, but the flag word stays as it was.
    EXPECT_EQ(SetMember(visual, "Inverse", &one), 0u);
    EXPECT_EQ(visual.m_Flags, flags);
}

// ---------------------------------------------------------------------------------------------
// Sets, skin, streams

TEST_F(PlugVisual, SkinIndexCounts) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 3);
    CRecordingListener listener;
    // Pending bits cleared so the closing checks can show that no count change raises anything.
    visual.m_Flags &= ~kPendingBits;
    // Rows run in order on one visual, so each starts from the previous row's count. 6 gives 5
    // after 5 but 0 after 0, so 6 and 7 keep the stored count; 9 stores 1 and 8 stores 0. Stored
    // counts 1 to 5 get entries of 1, 8, 12, 16 and 4 bytes.
    const struct {
        u32 Count;
        u32 Stored;
        bool Record;
        u32 EntryBytes;
    } cases[] = {{1, 1, true, 1}, {2, 2, true, 8},  {3, 3, true, 12}, {4, 4, true, 16},
                 {5, 5, true, 4}, {6, 5, true, 4},  {7, 5, true, 4},  {0, 0, false, 0},
                 {9, 1, true, 1}, {8, 0, false, 0}, {6, 0, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Count);
        visual.SetSkinIndexCount(c.Count);
        EXPECT_EQ(visual.GetSkinIndexCount(), c.Stored);
        EXPECT_EQ(GetNatural(visual, "SkinIndexCount"), c.Stored);
        ASSERT_EQ(visual.m_Skin != nullptr, c.Record);
        // Each stored non-zero count gets a fresh, empty record with no entries and no bones, even
        // though the visual has 3 vertices.
        if (c.Record) {
            EXPECT_EQ(visual.m_Skin->m_EntryBytes, c.EntryBytes);
            EXPECT_EQ(visual.m_Skin->m_Count, 0u);
            EXPECT_TRUE(visual.m_Skin->m_Bones.empty());
        }
    }
    // Changing the skin count alone raises no pending bit and calls no listener.
    EXPECT_EQ(visual.m_Flags & kPendingBits, 0u);
    EXPECT_TRUE(listener.m_Calls.empty());
}

TEST_F(PlugVisual, TexCoordSetAdders) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 4);
    TexCoordSet empty;
    // A record with no block is refused with -1.
    EXPECT_EQ(visual.AddTexCoordSet(empty), -1);
    TexCoordSet first = MakeSet(1, 4, 0);
    u8* block = first.m_Data.get();
    // Taking a set moves its block: the caller's pointer is emptied and the visual's set holds the
    // very same address.
    EXPECT_EQ(visual.AddTexCoordSet(first), 0);
    EXPECT_EQ(first.m_Data, nullptr);
    EXPECT_EQ(visual.m_TexCoordSets[0].m_Data.get(), block);
    EXPECT_EQ(visual.m_TexCoordSets[0].m_Format, 1u);
    // A record holding the visual's own block gives it up and adds nothing.
    TexCoordSet again;
    // The unique_ptr now names the visual's own block. The adder has to release it without freeing
    // it, which the null check below confirms.
    again.m_Data.reset(block);
    // The answer is the index of the set already holding the block, 0, and the count stays 1.
    EXPECT_EQ(visual.AddTexCoordSet(again), 0);
    EXPECT_EQ(again.m_Data, nullptr);
    EXPECT_EQ(visual.GetTexCoordSetCount(), 1u);
    // Indices 1 to 7 fill the visual to eight sets, the limit both adders hold to below.
    for (i32 i = 1; i < 8; ++i) {
        TexCoordSet set = MakeSet(u32(i) % 3, 4, 0);
        EXPECT_EQ(visual.AddTexCoordSet(set), i);
    }
    // The ninth set is refused by both adders; the caller keeps its block.
    TexCoordSet ninth = MakeSet(0, 4, 0);
    EXPECT_EQ(visual.AddTexCoordSet(ninth), -1);
    EXPECT_NE(ninth.m_Data, nullptr);
    // The default adder refuses at the same limit.
    EXPECT_EQ(visual.AddDefaultTexCoordSet(1, 1, 0, 0, 0), -1);
    EXPECT_EQ(GetNatural(visual, "TexCoordCount"), 8u);
    visual.ClearTexCoordSets();
    EXPECT_EQ(visual.GetTexCoordSetCount(), 0u);
}

TEST_F(PlugVisual, DefaultTexCoords) {
    // Rows give the vertex count, scales and offsets, then one element and its expected U and V. V
    // is element / (count - 1) and U is element / d, so with 9 vertices element 8 gives (8 / 2, 8
    // / 8) = (4, 1).
    const struct {
        u32 Count;
        f32 ScaleU, ScaleV, OffsetU, OffsetV;
        u32 Element;
        f32 U, V;
    } cases[] = {
        {9, 1, 1, 0.5f, 0.5f, 8, 4, 1},         // offsets alone change nothing; d = 2
        {9, 1, 1, 0, 0, 3, 1.5f, 0.375f},       // element 3 = (3 / 2, 3 / 8)
        {9, 2, 1, 0.5f, 0.25f, 8, 8.5f, 1.25f}, // a scale applies both offsets
        {9, 1.000001f, 1, 0.5f, 0.5f, 8, 4, 1}, // below 0.00001 from 1: unchanged
        {1, 1, 1, 0, 0, 0, 0, 0},               // one vertex: (0, 0)
        {16, 1, 1, 0, 0, 15, 5, 1},             // d = 3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Count);
        CMwNodRef held;
        CPlugVisualTest& visual = MakeVisual(held, c.Count);
        // The third argument, 7, is the same in every row. Each call adds the visual's first set,
        // so it lands at index 0 with format 0.
        ASSERT_EQ(visual.AddDefaultTexCoordSet(c.ScaleU, c.ScaleV, 7, c.OffsetU, c.OffsetV), 0);
        const TexCoordSet& set = visual.m_TexCoordSets[0];
        EXPECT_EQ(set.m_Format, 0u);
        ASSERT_EQ(set.m_Count, c.Count);
        // In the scaled row, element 8 gives 4 × 2 + 0.5 = 8.5 and 1 × 1 + 0.25 = 1.25: once a
        // scale differs from 1, both offsets are added.
        EXPECT_FLOAT_EQ(Float(set, c.Element, 0), c.U);
        EXPECT_FLOAT_EQ(Float(set, c.Element, 1), c.V);
    }
    // With a first set of the same format, the new set is its copy; of another format, pairs
    // 8 bytes apart from the start of the block, the rest zero.
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 4);
    TexCoordSet first = MakeSet(0, 4, 10);
    visual.AddTexCoordSet(first);
    // The first set has format 0 like the default, so the new set at index 1 is its byte copy: 4
    // elements × 8 bytes = 32 bytes.
    ASSERT_EQ(visual.AddDefaultTexCoordSet(1, 1, 0, 0, 0), 1);
    EXPECT_EQ(std::memcmp(visual.m_TexCoordSets[0].m_Data.get(),
                          visual.m_TexCoordSets[1].m_Data.get(), 32),
              0);
    TexCoordSet wide;
    wide.m_Format = 2;
    // Format 2 has 16-byte elements, but the pairs land every 8 bytes from the block start. With 4
    // vertices, floats 0 to 7 hold (i, i / 3) for i = 0 to 3 and floats 8 to 15 stay zero.
    visual.MakeDefaultTexCoords(wide, 0);
    ASSERT_EQ(wide.m_Count, 4u);
    const auto* floats = reinterpret_cast<const f32*>(wide.m_Data.get());
    // Only eight initialisers are given; the language makes the other eight entries zero.
    const f32 expected[16] = {0, 0, 1, 1.0f / 3, 2, 2.0f / 3, 3, 1};
    for (u32 i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(floats[i], expected[i]) << i;
}

TEST_F(PlugVisual, StreamsOrderSkipVisionLast) {
    CMwNodRef held, a(new CPlugVertexStream), b(new CPlugVertexStream), skip(new CPlugVertexStream),
        empty(new CPlugVertexStream);
    CPlugVisualTest& visual = MakeVisual(held, 3);
    auto* sa = static_cast<CPlugVertexStream*>(a.Get());
    auto* sb = static_cast<CPlugVertexStream*>(b.Get());
    auto* ss = static_cast<CPlugVertexStream*>(skip.Get());
    // Bit 0x8 is what SkipVision() reports, as ArchiveRoundTrips reads it back.
    ss->m_Flags |= 0x8;
    MakeInterleavedStream(*sb, 3);
    // With no streams there is no geometry.
    EXPECT_FALSE(visual.HasGeometry());
    // Null is ignored. The skip-vision stream, although added first, ends up after the other two.
    visual.AddVertexStream(nullptr);
    visual.AddVertexStream(ss);
    visual.AddVertexStream(sa);
    visual.AddVertexStream(sb);
    ASSERT_EQ(visual.m_VertexStreams.m_Count, 3u);
    EXPECT_EQ(visual.m_VertexStreams[0], sa);
    EXPECT_EQ(visual.m_VertexStreams[1], sb);
    EXPECT_EQ(visual.m_VertexStreams[2], ss);
    // The visual holds its own reference beside a's.
    EXPECT_EQ(sa->GetRefCount(), 2);
    // The first stream has no vertex; the interleaved records come from the second.
    EXPECT_FALSE(visual.HasGeometry());
    // The interleaved buffer comes from sb, the stream that has vertices.
    EXPECT_EQ(visual.GetInterleavedVertices(true, true, false), &sb->m_VertexBuffer);
    CMwParamValue value;
    // A numeric path step indexes the stream array; index 2 is the skip-vision stream.
    ASSERT_EQ(GetMember(visual, "VertexStreams.2", &value), 0u);
    EXPECT_EQ(value.Value, ss);
    MakeInterleavedStream(*sa, 2);
    EXPECT_TRUE(visual.HasGeometry());
}

// ---------------------------------------------------------------------------------------------
// Vertex operations

TEST_F(PlugVisual, SetVertexCountKeepsZeroesAndRaises) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 3);
    // Format 1 (12-byte elements) holding floats 1 to 9; skin count 2 gives 8-byte entries.
    TexCoordSet set = MakeSet(1, 3, 1);
    visual.AddTexCoordSet(set);
    visual.SetSkinIndexCount(2);
    // The same count as m_Count, so nothing happens and the skin record stays unallocated.
    visual.SetVertexCount(3);
    EXPECT_EQ(visual.m_Skin->m_Count, 0u) << "the same count does nothing";
    CRecordingListener listener;
    // Geometry static is set and pending is cleared, so a resize here raises layout and notifies.
    visual.m_Flags = (visual.m_Flags & ~kPendingBits) | CPlugVisual::s_GeometryStaticBit;
    visual.SetVertexCount(3);
    EXPECT_EQ(visual.m_Flags & kPendingBits, 0u);
    // Going from 3 to 5 vertices raises layout only. Old elements are kept (element 2, component 2
    // is float 8: 1 + 8 = 9) and elements 3 and 4 are zero.
    visual.SetVertexCount(5);
    EXPECT_EQ(visual.m_Flags & kPendingBits, CPlugVisual::s_PendingLayoutBit);
    const TexCoordSet& grown = visual.m_TexCoordSets[0];
    ASSERT_EQ(grown.m_Count, 5u);
    EXPECT_EQ(Float(grown, 2, 2), 9.0f);
    EXPECT_EQ(Float(grown, 3, 0), 0.0f);
    EXPECT_EQ(Float(grown, 4, 2), 0.0f);
    // The skin block grows to 5 entries of 8 bytes, all zero because it had none before.
    ASSERT_EQ(visual.m_Skin->m_Count, 5u);
    for (u32 i = 0; i < 5 * 8; ++i)
        EXPECT_EQ(visual.m_Skin->m_Data[i], 0);
    // Marks entry 1 (bytes 8 to 15) to show that a shrink keeps the entries that survive.
    visual.m_Skin->m_Data[8] = 7;
    visual.SetVertexCount(2);
    EXPECT_EQ(visual.m_TexCoordSets[0].m_Count, 2u);
    // Element 1, component 2 is float 5: 1 + 5 = 6. Shrinking truncates without moving data.
    EXPECT_EQ(Float(visual.m_TexCoordSets[0], 1, 2), 6.0f);
    EXPECT_EQ(visual.m_Skin->m_Data[8], 7);
    // Only the first raise notified; the shrink found layout already pending.
    EXPECT_EQ(listener.m_Calls.size(), 1u);
}

// Remap targets 0xFFFF and past the count are skipped; records nobody names are zero. The flag
// word, the skin entries, the bones and the box come from the source.
TEST_F(PlugVisual, CopyVertexAttributesWithRemap) {
    CMwNodRef sourceHeld, targetHeld;
    CPlugVisualTest& source = MakeVisual(sourceHeld, 4);
    CPlugVisualTest& target = MakeVisual(targetHeld, 4);
    TexCoordSet a = MakeSet(0, 4, 1), b = MakeSet(2, 4, 100);
    source.AddTexCoordSet(a);
    source.AddTexCoordSet(b);
    // One bone index per vertex: entries are 1 byte, set to 10 to 13.
    GiveSkin(source, 1);
    for (u32 i = 0; i < 4; ++i)
        source.m_Skin->m_Data[i] = u8(10 + i);
    source.m_Skin->m_Bones.resize(2);
    source.m_Skin->m_Bones[1].t = {1, 2, 3};
    source.m_BBoxCenter = {5, 6, 7};
    // A flag the target lacks, to show the whole word is copied.
    source.m_Flags |= CPlugVisual::s_VertexColorBit;
    TexCoordSet old = MakeSet(1, 4, 0);
    // The target's own format-1 set is replaced, not kept: after the copy it has exactly the
    // source's two sets.
    target.AddTexCoordSet(old);

    // remap[i] is where source vertex i goes: 0 to 2, 1 nowhere, 2 to 0, and 3 to 9, which is past
    // the 4 vertices and skipped.
    const u16 remap[4] = {2, 0xFFFF, 0, 9};
    target.CopyVertexAttributesFrom(&source, remap);
    EXPECT_EQ(target.m_Flags, source.m_Flags);
    ASSERT_EQ(target.GetTexCoordSetCount(), 2u);
    const TexCoordSet& first = target.m_TexCoordSets[0];
    EXPECT_EQ(first.m_Format, 0u);
    EXPECT_EQ(Float(first, 2, 0), 1.0f); // source 0
    // Source element 2, component 1 is float 5 of a set starting at 1, so 6.
    EXPECT_EQ(Float(first, 0, 1), 6.0f); // source 2
    EXPECT_EQ(Float(first, 1, 0), 0.0f); // nobody's
    EXPECT_EQ(Float(first, 3, 1), 0.0f); // source 3's target is past the count
    // Set b starts at 100 with 4 floats per element. Target element 2 is source element 0, and
    // component 3 gives 103.
    EXPECT_EQ(Float(target.m_TexCoordSets[1], 2, 3), 103.0f);
    ASSERT_NE(target.m_Skin, nullptr);
    // The same remap on 1-byte skin entries: target 0 gets source 2's 12, target 2 gets source 0's
    // 10, and the rest are zero.
    const u8 skin[4] = {12, 0, 10, 0};
    EXPECT_EQ(std::memcmp(target.m_Skin->m_Data.get(), skin, 4), 0);
    ASSERT_EQ(target.m_Skin->m_Bones.size(), 2u);
    EXPECT_EQ(target.m_Skin->m_Bones[1].t.z, 3.0f);
    EXPECT_EQ(target.m_BBoxCenter.y, 6.0f);

    // Without remap: straight copies.
    CMwNodRef plainHeld;
    CPlugVisualTest& plain = MakeVisual(plainHeld, 4);
    // A null remap copies vertex i to i. Element 3, component 1 is float 7 (1 + 7 = 8), and skin
    // byte 3 is 13.
    plain.CopyVertexAttributesFrom(&source, nullptr);
    EXPECT_EQ(Float(plain.m_TexCoordSets[0], 3, 1), 8.0f);
    EXPECT_EQ(plain.m_Skin->m_Data[3], 13);
}

// A table that drops and repeats vertices; a source past the old count gives zeros.
TEST_F(PlugVisual, ReorderVerticesDropsRepeatsAndZeroes) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 3);
    TexCoordSet set = MakeSet(0, 3, 0);
    visual.AddTexCoordSet(set);
    // Skin count 5 gives 4-byte entries, so byte 4 is the first byte of entry 1.
    GiveSkin(visual, 5);
    visual.m_Skin->m_Data[4] = 44;
    CRecordingListener listener;
    // Cleared so that both raises show and notify.
    visual.m_Flags &= ~kPendingBits;
    // Each row names the old vertex for a new slot; the second field is 0 throughout. Old 1
    // appears twice, old 2 is dropped, and 70000 is past the old count of 3.
    const PlugVertexReorder table[4] = {{1, 0}, {1, 0}, {0, 0}, {70000, 0}};
    visual.ReorderVertices(4, table);
    const TexCoordSet& out = visual.m_TexCoordSets[0];
    ASSERT_EQ(out.m_Count, 4u);
    // The old elements are (0, 1), (2, 3) and (4, 5), so the new slots read old 1, old 1, old 0
    // and then zeros.
    const f32 expected[8] = {2, 3, 2, 3, 0, 1, 0, 0};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(Float(out, i / 2, i % 2), expected[i]) << i;
    ASSERT_EQ(visual.m_Skin->m_Count, 4u);
    // Entries 0 and 1 come from old entry 1, so bytes 0 and 4 hold 44. Entry 2 comes from old
    // entry 0, which was zero.
    EXPECT_EQ(visual.m_Skin->m_Data[0], 44);
    EXPECT_EQ(visual.m_Skin->m_Data[4], 44);
    EXPECT_EQ(visual.m_Skin->m_Data[8], 0);
    // Layout and, indexation being static, indices.
    EXPECT_EQ(visual.m_Flags & kPendingBits,
              CPlugVisual::s_PendingLayoutBit | CPlugVisual::s_PendingIndicesBit);
    // One notification per pending bit raised.
    EXPECT_EQ(listener.m_Calls.size(), 2u);
}

TEST_F(PlugVisual, TransformAffineMovesBoneTranslations) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 0);
    visual.TransformAffine(Iso4()); // no skin: nothing
    visual.SetSkinIndexCount(1);
    visual.m_Skin->m_Bones.resize(1);
    visual.m_Skin->m_Bones[0].t = {1, 2, 3};
    Iso4 m;
    // Scale (2, 3, 4). The bone translation (1, 2, 3) comes out as (2, 6, 12), scaled per axis,
    // with nothing of the second argument's 100s.
    m.SetScale({2, 3, 4}, {100, 100, 100});
    visual.TransformAffine(m);
    EXPECT_EQ(visual.m_Skin->m_Bones[0].t.x, 2.0f);
    EXPECT_EQ(visual.m_Skin->m_Bones[0].t.y, 6.0f);
    EXPECT_EQ(visual.m_Skin->m_Bones[0].t.z, 12.0f);
}

// The copy shares the first two streams and the box; the source keeps all three.
TEST_F(PlugVisual, DuplicateSharesTheFirstStreams) {
    CMwNodRef held, s0(new CPlugVertexStream), s1(new CPlugVertexStream), s2(new CPlugVertexStream);
    CPlugVisualTest& visual = MakeVisual(held, 3);
    for (CMwNodRef* s : {&s0, &s1, &s2}) {
        MakeInterleavedStream(static_cast<CPlugVertexStream&>(*s->Get()), 3);
        visual.AddVertexStream(static_cast<CPlugVertexStream*>(s->Get()));
    }
    TexCoordSet set = MakeSet(0, 3, 5);
    visual.AddTexCoordSet(set);
    visual.m_BBoxCenter = {1, 2, 3};
    visual.m_BBoxHalfDiag = {4, 5, 6};
    // Duplicate(2) gives a new visual with the same vertex count, sets and box, but only the first
    // two streams.
    const CMwNodRef copyHeld(visual.Duplicate(2));
    ASSERT_NE(copyHeld.Get(), nullptr);
    auto& copy = static_cast<CPlugVisualTest&>(*copyHeld.Get());
    ASSERT_NE(&copy, &visual);
    EXPECT_EQ(copy.m_Count, 3u);
    ASSERT_EQ(copy.m_VertexStreams.m_Count, 2u);
    EXPECT_EQ(copy.m_VertexStreams[0], s0.Get());
    EXPECT_EQ(copy.m_VertexStreams[1], s1.Get());
    EXPECT_EQ(visual.m_VertexStreams.m_Count, 3u);
    // s2 is held by its handle and the source only; the copy takes no reference to it.
    EXPECT_EQ(s2->GetRefCount(), 2);
    EXPECT_EQ(copy.m_BBoxHalfDiag.z, 6.0f);
    ASSERT_EQ(copy.GetTexCoordSetCount(), 1u);
    // Set data come along: element 2, component 1 is float 5, so 5 + 5 = 10.
    EXPECT_EQ(Float(copy.m_TexCoordSets[0], 2, 1), 10.0f);
    // A visual that does not save (its function nod has no archive form) gives null and keeps
    // its streams.
    CMwNodRef func(new CPlugVertexStream);
    // A vertex stream set as the function nod.
    visual.SetFuncVisual(func.Get());
    CLogWatch log;
    // Null answer. The source's three streams, s2 still at index 2, are left in place.
    EXPECT_EQ(visual.Duplicate(3), nullptr);
    EXPECT_EQ(visual.m_VertexStreams.m_Count, 3u);
    EXPECT_EQ(visual.m_VertexStreams[2], s2.Get());
}

// ---------------------------------------------------------------------------------------------
// Chunks

// The geometry chunk of 3 vertices, one format-0 set, K = 2, no stream and one bone: 132 bytes.
TEST_F(PlugVisual, GeometryChunkBytes) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 3);
    TexCoordSet set = MakeSet(0, 3, 0.5f);
    visual.AddTexCoordSet(set);
    GiveSkin(visual, 2);
    for (u32 i = 0; i < 24; ++i)
        visual.m_Skin->m_Data[i] = u8(i);
    visual.m_Skin->m_Bones.resize(1);
    visual.m_Skin->m_Bones[0].SetIdentity();
    visual.m_Skin->m_Bones[0].t = {7, 8, 9};
    visual.SetUseVertexColor(true);
    std::string skin;
    for (u32 i = 0; i < 24; ++i)
        skin += char(i);
    // The words match the reader's header for the same visual in the last test: static geometry 0,
    // static indexation 1, one set, skin count 2, 3 vertices, no streams, then the set's format 0.
    // After 6 floats and 24 skin bytes come colour 1 and one bone: 9 axis floats, then its
    // translation.
    const std::string expected = Words({0, 1, 1, 2, 3, 0, 0}) +
                                 Floats({0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}) + skin +
                                 Words({1, 1}) + Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9});
    const std::string body = WriteChunkBody(visual, CPlugVisual::s_GeometryChunk);
    // 7 words (28) + 6 floats (24) + skin (24) + 2 words (8) + one 12-float bone (48) = 132 bytes.
    ASSERT_EQ(body.size(), 132u);
    EXPECT_EQ(body, expected);

    // Read into a fresh visual, it writes the same bytes.
    CMwNodRef backHeld;
    CPlugVisualTest& back = MakeVisual(backHeld, 0);
    // Reading takes the vertex count, colour flag and skin count from the body, replacing the
    // fresh visual's values.
    ReadChunkBody(back, CPlugVisual::s_GeometryChunk, body);
    EXPECT_EQ(back.m_Count, 3u);
    EXPECT_TRUE(back.UseVertexColor());
    EXPECT_EQ(back.GetSkinIndexCount(), 2u);
    EXPECT_EQ(WriteChunkBody(back, CPlugVisual::s_GeometryChunk), expected);

    // Text: values on lines, blocks as raw bytes.
    const std::string text = WriteChunkBody(visual, CPlugVisual::s_GeometryChunk, true);
    // In text the two bools come out as False and True and the counts as decimals, each line
    // ending in CR LF: 7 + 6 + 3 + 3 = 19 characters.
    EXPECT_EQ(text.substr(0, 19), "False\r\nTrue\r\n1\r\n2\r\n");
    // The skin block appears verbatim inside the text.
    EXPECT_NE(text.find(skin), std::string::npos);
    CMwNodRef textHeld;
    CPlugVisualTest& fromText = MakeVisual(textHeld, 0);
    // Read back from text, the visual writes the same binary body.
    ReadChunkBody(fromText, CPlugVisual::s_GeometryChunk, text, true);
    EXPECT_EQ(WriteChunkBody(fromText, CPlugVisual::s_GeometryChunk), expected);
}

// The older geometry chunks: 0x09006003 without streams and format words, 0x09006008 without
// streams. A change of the two static bools raises pending geometry.
TEST_F(PlugVisual, OlderGeometryChunks) {
    // old has no format word: static 1, indexation 0, one set, skin 0, 2 vertices, 4 floats of a
    // format-0 set, then colour 0 and no bones. older adds the format word 1, so its set is 2 × 3
    // floats, then colour 1 and no bones.
    const std::string old = Words({1, 0, 1, 0, 2}) + Floats({1, 2, 3, 4}) + Words({0, 0});
    const std::string older =
        Words({1, 0, 1, 0, 2, 1}) + Floats({1, 2, 3, 4, 5, 6}) + Words({1, 0});
    for (u32 chunk : {CPlugVisual::s_OldGeometryChunk, CPlugVisual::s_OlderGeometryChunk}) {
        SCOPED_TRACE(chunk);
        CMwNodRef held;
        CPlugVisualTest& visual = MakeVisual(held, 0);
        CRecordingListener listener;
        // Cleared so that the reads' raises show.
        visual.m_Flags &= ~kPendingBits;
        ReadChunkBody(visual, chunk, chunk == CPlugVisual::s_OldGeometryChunk ? old : older);
        EXPECT_EQ(visual.m_Count, 2u);
        EXPECT_TRUE(visual.IsGeometryStatic());
        EXPECT_FALSE(visual.IsIndexationStatic());
        ASSERT_EQ(visual.GetTexCoordSetCount(), 1u);
        const TexCoordSet& set = visual.m_TexCoordSets[0];
        EXPECT_EQ(set.m_Format, chunk == CPlugVisual::s_OldGeometryChunk ? 0u : 1u);
        // Element 1, component 1 is float 3 in format 0 (value 4) and float 4 in format 1 (value
        // 5).
        EXPECT_EQ(Float(set, 1, 1), chunk == CPlugVisual::s_OldGeometryChunk ? 4.0f : 5.0f);
        EXPECT_NE(visual.m_Flags & CPlugVisual::s_PendingGeometryBit, 0u);
        EXPECT_EQ(listener.m_Calls.size(), 2u); // geometry, then the layout of a static resize
    }
}

// With K = 0 the stored bones are read and dropped; a K that changes while N stays gets a block
// of the new entry size before its bytes are read.
TEST_F(PlugVisual, SkinChangesAndDroppedBones) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 0);
    // 48 bytes, the size of one bone's 12 floats.
    std::string bone(48, '\x01');
    // Skin count 0 with 2 bones. Both bones are consumed, so the read ends cleanly, but none is
    // kept and no skin record exists.
    ReadChunkBody(visual, CPlugVisual::s_GeometryChunk,
                  Words({0, 1, 0, 0, 2, 0, 0, 2}) + bone + bone);
    EXPECT_EQ(visual.m_Count, 2u);
    EXPECT_EQ(visual.m_Skin, nullptr);
    // Written back, the bone count is 0.
    EXPECT_EQ(WriteChunkBody(visual, CPlugVisual::s_GeometryChunk),
              Words({0, 1, 0, 0, 2, 0, 0, 0}));

    // Skin count 1 with 2 vertices: two 1-byte entries, \x05 and \x06, then colour 0 and no bones.
    ReadChunkBody(visual, CPlugVisual::s_GeometryChunk,
                  Words({0, 1, 0, 1, 2, 0}) + "\x05\x06" + Words({0, 0}));
    ASSERT_NE(visual.m_Skin, nullptr);
    EXPECT_EQ(visual.m_Skin->m_EntryBytes, 1u);
    std::string wide(2 * 16, '\0');
    for (u32 i = 0; i < wide.size(); ++i)
        wide[i] = char(i + 1);
    // Count 4 on the same 2 vertices. The block is rebuilt at 16 bytes per entry before its 32
    // bytes (1 to 32) are read, followed by colour 0 and one bone.
    ReadChunkBody(visual, CPlugVisual::s_GeometryChunk,
                  Words({0, 1, 0, 4, 2, 0}) + wide + Words({0, 1}) + bone);
    ASSERT_EQ(visual.m_Skin->m_EntryBytes, 16u);
    ASSERT_EQ(visual.m_Skin->m_Count, 2u);
    EXPECT_EQ(visual.m_Skin->m_Data[31], 32);
    EXPECT_EQ(visual.m_Skin->m_Bones.size(), 1u);
}

// A function source of the visual's own class gives its attributes before the geometry is
// written; a source of another class gives nothing.
TEST_F(PlugVisual, FunctionSourceGivesItsAttributesBeforeWriting) {
    CMwNodRef held, sourceHeld, func(new CPlugVertexStream);
    CPlugVisualTest& visual = MakeVisual(held, 2);
    CPlugVisualTest& source = MakeVisual(sourceHeld, 2);
    // The source is filled by the sample helper for 2 vertices.
    FillSampleVisual(source, 2, 1, 0, 0, 0);
    visual.SetFuncVisual(func.Get());
    // The function's m_Source gets a raw pointer, so the source gets a matching reference. The
    // count is back to 1 once the function is cleared.
    source.AddRef();
    visual.m_FuncVisual->m_Source = &source;
    // Writing first pulls the source's attributes into the visual: it then has one set and writes
    // exactly the source's body.
    const std::string body = WriteChunkBody(visual, CPlugVisual::s_GeometryChunk);
    ASSERT_EQ(visual.GetTexCoordSetCount(), 1u);
    EXPECT_EQ(body, WriteChunkBody(source, CPlugVisual::s_GeometryChunk));
    visual.SetFuncVisual(nullptr);
    EXPECT_EQ(source.GetRefCount(), 1);
}

// A body without sets may name any vertex count: the sets of an earlier body are dropped
// before the count changes, never grown to it.
TEST_F(PlugVisual, VertexCountWithoutSetsGrowsNoOldSet) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 0);
    // Gives the visual sets first, so there is something that could be grown.
    FillSampleVisual(visual, 2, 8, 2, 0, 0);
    // No sets, skin count 0, 0x40000000 vertices, no streams, colour 0 and no bones. Nothing sized
    // by the vertex count is read, so the huge count is accepted.
    ReadChunkBody(visual, CPlugVisual::s_GeometryChunk, Words({0, 1, 0, 0, 0x40000000, 0, 0, 0}));
    EXPECT_EQ(visual.m_Count, 0x40000000u);
    // The earlier sets are gone rather than resized to 2^30 elements.
    EXPECT_EQ(visual.GetTexCoordSetCount(), 0u);
}

// Sets shorter than the vertex count (a sprite's sets hold 4 elements) are written with zeros
// after their elements; the chunk keeps N elements per set.
TEST_F(PlugVisual, ShortSetsWriteZeros) {
    CMwNodRef held;
    CPlugVisualTest& visual = MakeVisual(held, 6);
    TexCoordSet set = MakeSet(0, 4, 1);
    visual.AddTexCoordSet(set);
    const std::string body = WriteChunkBody(visual, CPlugVisual::s_GeometryChunk);
    // 6 vertices but a 4-element format-0 set: 8 floats, then 2 × 8 = 16 zero bytes for elements 4
    // and 5.
    EXPECT_EQ(body, Words({0, 1, 1, 0, 6, 0, 0}) + Floats({1, 2, 3, 4, 5, 6, 7, 8}) +
                        std::string(16, '\0') + Words({0, 0}));
}

// Sub-visuals, splits, the skin flag, normals, the tessellation level and the identifier, saved
// and loaded whole in both encodings, with streams and sets of every format.
TEST_F(PlugVisual, ArchiveRoundTrips) {
    CMwNodRef held, s0(new CPlugVertexStream), s1(new CPlugVertexStream);
    CPlugVisualTest& visual = MakeVisual(held, 5);
    for (u32 format = 0; format < 3; ++format) {
        // One set per format, starting at 0, 100 and 200.
        TexCoordSet set = MakeSet(format, 5, f32(format * 100));
        visual.AddTexCoordSet(set);
    }
    // Skin count 3 gives 12-byte entries, 60 bytes for 5 vertices, compared whole below.
    GiveSkin(visual, 3);
    for (u32 i = 0; i < 5 * 12; ++i)
        visual.m_Skin->m_Data[i] = u8(3 * i);
    visual.m_Skin->m_Flag = 1;
    visual.m_Skin->m_Bones.resize(2);
    visual.m_Skin->m_Bones[1].t = {4, 5, 6};
    visual.m_SubVisuals = {{0, 0, 3}, {2, 3, 6}};
    PlugVisualSplit split;
    split.m_First = 7;
    split.m_Count = 8;
    // m_RuntimeA is not saved: it comes back 0 while the other split fields survive.
    split.m_RuntimeA = 99;
    split.m_Box[5] = 2.5f;
    visual.m_Splits = {split, PlugVisualSplit()};
    visual.SetUseVertexNormal(false);
    visual.m_NPatchTessLevel = 1.5f;
    visual.m_Id.SetFromName("Body");
    MakeInterleavedStream(static_cast<CPlugVertexStream&>(*s0.Get()), 5);
    // s1 is skip-vision and added first, so it ends at index 1.
    static_cast<CPlugVertexStream&>(*s1.Get()).m_Flags |= 0x8;
    visual.AddVertexStream(static_cast<CPlugVertexStream*>(s1.Get()));
    visual.AddVertexStream(static_cast<CPlugVertexStream*>(s0.Get()));
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        // Saves and loads the visual through the engine, once binary and once as text.
        const CMwNodRef loaded = RoundTrip(Engine(), visual, text);
        ASSERT_NE(loaded.Get(), nullptr);
        auto& back = static_cast<CPlugVisualTest&>(*loaded.Get());
        EXPECT_EQ(back.m_Count, 5u);
        ASSERT_EQ(back.GetTexCoordSetCount(), 3u);
        for (u32 format = 0; format < 3; ++format) {
            const TexCoordSet& set = back.m_TexCoordSets[format];
            EXPECT_EQ(set.m_Format, format);
            EXPECT_EQ(std::memcmp(set.m_Data.get(), visual.m_TexCoordSets[format].m_Data.get(),
                                  5 * set.ElementBytes()),
                      0);
        }
        ASSERT_NE(back.m_Skin, nullptr);
        EXPECT_EQ(std::memcmp(back.m_Skin->m_Data.get(), visual.m_Skin->m_Data.get(), 60), 0);
        EXPECT_EQ(back.m_Skin->m_Flag, 1u);
        ASSERT_EQ(back.m_Skin->m_Bones.size(), 2u);
        EXPECT_EQ(back.m_Skin->m_Bones[1].t.y, 5.0f);
        ASSERT_EQ(back.m_SubVisuals.size(), 2u);
        EXPECT_EQ(back.m_SubVisuals[1].m_IndexCount, 6u);
        ASSERT_EQ(back.m_Splits.size(), 2u);
        EXPECT_EQ(back.m_Splits[0].m_First, 7u);
        EXPECT_EQ(back.m_Splits[0].m_Count, 8u);
        EXPECT_EQ(back.m_Splits[0].m_RuntimeA, 0u);
        EXPECT_EQ(back.m_Splits[0].m_Box[5], 2.5f);
        EXPECT_FALSE(back.UseVertexNormal());
        EXPECT_EQ(back.m_NPatchTessLevel, 1.5f);
        EXPECT_STREQ(back.m_Id.GetChars(), "Body");
        ASSERT_EQ(back.m_VertexStreams.m_Count, 2u);
        EXPECT_EQ(back.GetVertexStream(0)->GetVertexCount(), 5u);
        EXPECT_TRUE(back.GetVertexStream(1)->SkipVision());
        EXPECT_EQ(back.m_FuncVisual, nullptr);
        // Saved again, the copy writes what the original wrote.
        u32 equal = 0;
        CompareNods(&visual, &back, &equal);
        EXPECT_EQ(equal, 1u);
    }
}

// Damaged bodies are refused before anything is allocated by their counts.
TEST_F(PlugVisual, DamagedBodiesAreRefused) {
    const u32 g = CPlugVisual::s_GeometryChunk;
    const std::string bone(48, '\0');
    // First rows, in header-word order (static, static, sets, skin count, vertices, streams): 9
    // sets is above eight; skin count 6 has no entry size; format 3 is unknown. 1000 format-0
    // vertices need 8000 bytes and 1000 count-5 vertices need 4000, with 64 given. 4 format-2
    // vertices need 64 bytes with 40 given.
    const struct {
        u32 Chunk;
        std::string Body;
        const char* Reason;
        bool Reference;
    } cases[] = {
        {g, Words({0, 0, 9, 0, 0, 0}), "more texture-coordinate sets", false},
        {g, Words({0, 0, 0, 6, 0, 0}), "bone-index count without an entry size", false},
        {g, Words({0, 0, 1, 0, 1, 0, 3}) + std::string(16, '\0'), "unknown format", false},
        {g, Words({0, 0, 1, 0, 1000, 0, 0}) + std::string(64, '\0'), "more vertices", false},
        {g, Words({0, 0, 0, 5, 1000, 0}) + std::string(64, '\0'), "more vertices", false},
        {g, Words({0, 0, 1, 0, 4, 0, 2}) + std::string(40, '\0'), "set past the bytes left", false},
        {g, Words({0, 0, 0, 0, 0, 0x10000000}), "more streams", false},
        {g, Words({0, 0, 0, 0, 0, 1, 0}), "not a vertex stream", true},
        {g, Words({0, 0, 0, 1, 0, 0, 0, 2}) + bone, "more bones", false},
        {g, Words({0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF}), "more bones", false},
        {CPlugVisual::s_OldGeometryChunk, Words({0, 0, 9, 0, 0}), "more texture-coordinate", false},
        {CPlugVisual::s_OlderGeometryChunk, Words({0, 0, 0, 7, 0}), "bone-index count", false},
        {CPlugVisual::s_SubVisualChunk, Words({2}) + std::string(20, '\0'), "more sub-visuals",
         false},
        {CPlugVisual::s_SplitChunk, Words({0x40000000}), "more splits", false},
        {CPlugVisual::s_FuncVisualChunk, Words({0}), "function", true},
    };
    // Offered as the reference where the body names a stream or a function. The remaining rows
    // declare 0x10000000 streams, 2 bones with one given, 0xFFFFFFFF bones, the older chunks' bad
    // counts, two sub-visuals in 20 bytes and 0x40000000 splits.
    CMwNodRef otherHeld;
    CPlugVisualTest& other = MakeVisual(otherHeld, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason);
        CMwNodRef held;
        CPlugVisualTest& visual = MakeVisual(held, 0);
        ExpectRefused(visual, c.Chunk, c.Body, c.Reason, c.Reference ? &other : nullptr);
    }
}

// Bodies decoded by a reader that shares no code with the engine.
TEST_F(PlugVisual, GeometryDecodedByAnIndependentReader) {
    CTempFolder temp;
    // The interpreter and the script path are joined with spaces; each call appends one file path.
    const std::string reader = std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                               "/tests/plug/visual/visual_reader.py ";
    CMwNodRef smallHeld, largeHeld;
    CPlugVisualTest& small = MakeVisual(smallHeld, 3);
    TexCoordSet set = MakeSet(0, 3, 0);
    small.AddTexCoordSet(set);
    small.SetSkinIndexCount(2);
    small.SetVertexCount(3);
    small.m_Skin->m_Bones.resize(1);
    small.SetUseVertexColor(true);
    // The small visual has the shape used in GeometryChunkBytes. Its body is written to a file and
    // decoded by the script.
    WriteWholeFile(temp.File("small.dat"), WriteChunkBody(small, CPlugVisual::s_GeometryChunk));
    // The reader reports skin bytes as vertices × entry size: 3 × 8 = 24.
    EXPECT_EQ(RunCommand(reader + temp.File("small.dat")),
              "static 0 1 sets 1 skin 2 vertices 3 streams 0\n"
              "set 0 format 0 bytes 24 first 0 last 5\n"
              "skin bytes 24 color 1 bones 1\n");

    CPlugVisualTest& large = MakeVisual(largeHeld, 1000);
    std::string expected = "static 1 1 sets 8 skin 4 vertices 1000 streams 0\n";
    // Eight sets cycle through formats 0, 1 and 2. Set i starts at i, so its last float is i +
    // floats - 1. Set 2 (format 2, 16-byte elements) has 4000 floats, 16000 bytes, last 4001.
    for (u32 i = 0; i < 8; ++i) {
        TexCoordSet s = MakeSet(i % 3, 1000, f32(i));
        const u32 floats = 1000 * s.ElementBytes() / 4;
        expected += "set " + std::to_string(i) + " format " + std::to_string(i % 3) + " bytes " +
                    std::to_string(4 * floats) + " first " + std::to_string(i) + " last " +
                    std::to_string(i + floats - 1) + "\n";
        large.AddTexCoordSet(s);
    }
    large.SetSkinIndexCount(4);
    large.SetVertexCount(1000);
    large.m_Skin->m_Bones.resize(3);
    // Static geometry is set directly, so the header's first number is 1.
    large.m_Flags |= CPlugVisual::s_GeometryStaticBit;
    // Skin count 4: 1000 × 16 = 16000 bytes.
    expected += "skin bytes 16000 color 0 bones 3\n";
    WriteWholeFile(temp.File("large.dat"), WriteChunkBody(large, CPlugVisual::s_GeometryChunk));
    EXPECT_EQ(RunCommand(reader + temp.File("large.dat")), expected);
}

} // namespace
