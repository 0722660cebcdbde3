// Indexed triangle lists and strips: the index buffer they own or share, the strip expansion, the
// clean-up after a reorder with its log lines, welding, flipping, edges and neighbours, the
// chunks with the nested index buffer and the older index forms, and stripping a visual.
#include "plug/visual/PlugVisualIndexed.h"

#include "core/base/ClassicHash.h"
#include "core/nod/MwMemberPath.h"
#include "plug/visual/PlugBlendShapes.h"
#include "plug/visual/PlugVecMath.h"
#include "plug/visual/Stripifier.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VertexStreamSamples.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

class PlugVisualIndexed : public CPlugNodCountFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
        CPlugNodCountFixture::SetUp();
    }
};

using Indices = std::vector<u16>;

SPlugVertex3D At(f32 x, f32 y, f32 z, Vec3 normal = {}) {
    return {{x, y, z}, normal, {1, 1, 1, 1}};
}

template <class Visual>
Visual& Make(CMwNodRef& held) {
    held.Set(new Visual);
    return static_cast<Visual&>(*held.Get());
}

void SetGeometry(CPlugVisualIndexed& visual, const std::vector<SPlugVertex3D>& vertices,
                 const Indices& indices) {
    PlugVertexArray block = PlugAllocateVertices(u32(vertices.size()));
    std::copy(vertices.begin(), vertices.end(), block.get());
    CFastBuffer<u16> list;
    list.Reserve(u32(indices.size()));
    std::copy(indices.begin(), indices.end(), list.m_Items);
    list.m_Count = u32(indices.size());
    visual.SetGeometry(u32(vertices.size()), std::move(block), std::move(list));
}

// n vertices at x = 0, 1, 2, ... (y = i, z = 0).
std::vector<SPlugVertex3D> Row(u32 n) {
    std::vector<SPlugVertex3D> out;
    for (u32 i = 0; i < n; ++i)
        out.push_back(At(f32(i), f32(i), 0, {0, 0, 1}));
    return out;
}

Indices Expanded(CPlugVisual& visual) {
    Indices out(visual.GetIndexCount(nullptr));
    visual.CopyIndices(out.data());
    return out;
}

Indices Stored(CPlugVisualIndexed& visual) {
    u32 count = 0;
    const u16* data = nullptr;
    visual.GetIndexArray(&count, &data);
    return Indices(data, data + count);
}

std::vector<f32> Xs(CPlugVisual3D& visual) {
    std::vector<f32> out;
    for (u32 i = 0; i < visual.GetOwnVertexCount(); ++i)
        out.push_back(visual.GetOwnVertices()[i].m_Position.x);
    return out;
}

void Identity(CPlugVisualIndexed& visual) {
    const u32 n = visual.GetVertexCount();
    std::vector<PlugVertexReorder> table(n);
    for (u32 i = 0; i < n; ++i)
        table[i] = {i, i};
    visual.ReorderVertices(n, table.data());
}

void ExpectVec(const Vec3& v, f32 x, f32 y, f32 z) {
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

std::string Word(u32 w) {
    return {char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
}

// The body the nod writes, and the body made of the given chunks written one by one (id, then
// content) and the end marker, in the same encoding.
std::string WriteBody(CMwNod& nod, bool text, const std::vector<u32>* chunks = nullptr) {
    CNodIndexArchive archive;
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    archive.m_Text = text;
    if (!chunks) {
        EXPECT_EQ(nod.Archive(archive), 0u);
    } else {
        for (u32 id : *chunks) {
            archive.WriteUIntsHex(&id, 1);
            nod.ArchiveChunk(archive, id);
        }
        u32 end = CMwNod::s_UnknownChunk;
        archive.WriteUIntsHex(&end, 1);
    }
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

// ---------------------------------------------------------------------------------------------
// Classes, members, copies

TEST_F(PlugVisualIndexed, ClassesMembersAndChunkLists) {
    CMwNodRef triHeld, stripHeld;
    auto& tri = Make<CPlugVisualIndexedTriangles>(triHeld);
    auto& strip = Make<CPlugVisualIndexedStrip>(stripHeld);
    EXPECT_EQ(tri.GetVisualKind(), 2u);
    EXPECT_EQ(strip.GetVisualKind(), 3u);
    for (CPlugVisualIndexed* visual :
         {static_cast<CPlugVisualIndexed*>(&tri), static_cast<CPlugVisualIndexed*>(&strip)}) {
        EXPECT_TRUE(visual->IsKindOf(0x0906A000) && visual->IsKindOf(0x0902C000));
        ASSERT_NE(visual->GetIndexBuffer(), nullptr);
        EXPECT_EQ(visual->GetIndexBuffer()->GetIndexCount(), 0u);
        EXPECT_EQ(visual->MemberCount(), 32u);
        std::vector<u32> chunks;
        for (u32 i = 0; i < visual->ChunkCount(); ++i)
            chunks.push_back(visual->ChunkIdByIndex(i));
        ASSERT_EQ(chunks.size(), 20u);
        EXPECT_EQ(chunks[16], 0x0902C003u);
        EXPECT_EQ(chunks[17], 0x0906A000u);
        EXPECT_EQ(chunks[18], 0x0906A001u);
        EXPECT_EQ(chunks[19], visual->GetClassId());
        EXPECT_EQ(visual->GetChunkInfo(0x0906A001), 3u);
        for (u32 id : {0x0906A000u, 0x09009000u, visual->GetClassId()})
            EXPECT_EQ(visual->GetChunkInfo(id), 1u) << std::hex << id;
        EXPECT_FALSE(visual->HasGeometry());
    }
    EXPECT_EQ(CMwClassRegistry::GetClassInfoById(0x0906A000)->m_Factory, nullptr);

    SetGeometry(tri, Row(3), {0, 1, 2});
    EXPECT_TRUE(tri.HasGeometry());
    CMwMemberPath path;
    CMwParamValue value;
    ASSERT_EQ(path.ParseFromText(CMwNod::s_NoClassId, &tri, CClassicString("IndexCount")), 0u);
    ASSERT_EQ(tri.GetParam(&path, &value), 0u);
    u32 count = 0;
    std::memcpy(&count, value.Value, 4);
    EXPECT_EQ(count, 3u);
}

// A copy has its own index buffer with the same indices; a strip's count starts at 0.
TEST_F(PlugVisualIndexed, ClonesCopyTheIndicesIntoANewBuffer) {
    CMwNodRef triHeld, stripHeld;
    auto& tri = Make<CPlugVisualIndexedTriangles>(triHeld);
    auto& strip = Make<CPlugVisualIndexedStrip>(stripHeld);
    SetGeometry(tri, Row(3), {0, 1, 2});
    SetGeometry(strip, Row(4), {0, 1, 2, 3});
    strip.RefreshTriangleCount();
    EXPECT_EQ(strip.m_TriangleCount, 2u);
    for (CPlugVisualIndexed* source :
         {static_cast<CPlugVisualIndexed*>(&tri), static_cast<CPlugVisualIndexed*>(&strip)}) {
        const CMwNodRef copy(source->Clone());
        auto& visual = static_cast<CPlugVisualIndexed&>(*copy.Get());
        EXPECT_EQ(visual.GetClassId(), source->GetClassId());
        EXPECT_NE(visual.GetIndexBuffer(), source->GetIndexBuffer());
        EXPECT_EQ(Stored(visual), Stored(*source));
        EXPECT_EQ(visual.GetOwnVertexCount(), source->GetOwnVertexCount());
        if (visual.IsKindOf(CPlugVisualIndexedStrip::s_ClassId)) {
            EXPECT_EQ(static_cast<CPlugVisualIndexedStrip&>(visual).m_TriangleCount, 0u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Strips

TEST_F(PlugVisualIndexed, StripExpansion) {
    const struct {
        Indices Strip;
        Indices Triangles;
    } cases[] = {
        {{}, {}},
        {{0, 1}, {}},
        {{0, 1, 2, 3}, {0, 1, 2, 1, 3, 2}},
        {{0, 1, 1, 2}, {}},
        // A repeated index stitches two strips: the degenerate triangles are skipped and the
        // parity goes on.
        {{0, 1, 2, 2, 3, 3, 4, 5}, {0, 1, 2, 3, 5, 4}},
        {{0, 1, 2, 3, 4}, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        CMwNodRef held;
        auto& strip = Make<CPlugVisualIndexedStrip>(held);
        SetGeometry(strip, Row(6), c.Strip);
        const u16 sentinel = 0;
        const u16* data = &sentinel;
        EXPECT_EQ(strip.GetIndexCount(&data), u32(c.Triangles.size()));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(Expanded(strip), c.Triangles) << ::testing::PrintToString(c.Strip);
        EXPECT_EQ(Stored(strip), c.Strip);
    }
}

// ---------------------------------------------------------------------------------------------
// The clean-up

TEST_F(PlugVisualIndexed, CleanUpAfterAReorderLogsWhatItRemoved) {
    const struct {
        const char* Name;
        u32 Vertices;
        Indices Before;
        Indices After;
        std::vector<f32> XsAfter;
        std::string Log;
    } cases[] = {
        {"example",
         6,
         {0, 1, 1, 2, 3, 4},
         {0, 1, 2},
         {2, 3, 4},
         "Warning : 1 degenerated triangles removed\r\n"
         "Warning : 3 unused vertices removed\r\n"},
        {"all degenerate",
         3,
         {0, 0, 1, 2, 2, 2},
         {},
         {0, 1, 2},
         "Warning : all triangles were removed because degenerated => no more visual\r\n"},
        {"nothing to do keeps unused vertices", 5, {0, 1, 2}, {0, 1, 2}, {0, 1, 2, 3, 4}, ""},
        // A triangle naming a vertex that does not exist goes with the degenerate ones.
        {"missing vertex",
         4,
         {0, 1, 9, 1, 2, 3},
         {0, 1, 2},
         {1, 2, 3},
         "Warning : 1 degenerated triangles removed\r\n"
         "Warning : 1 unused vertices removed\r\n"},
        {"order kept",
         5,
         {4, 3, 2, 0, 0, 1, 2, 3, 4, 1, 1, 1, 0, 1, 2},
         {4, 3, 2, 2, 3, 4, 0, 1, 2},
         {0, 1, 2, 3, 4},
         "Warning : 2 degenerated triangles removed\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CMwNodRef held;
        auto& tri = Make<CPlugVisualIndexedTriangles>(held);
        SetGeometry(tri, Row(c.Vertices), c.Before);
        const CLogWatch log;
        Identity(tri);
        EXPECT_EQ(Stored(tri), c.After);
        EXPECT_EQ(Xs(tri), c.XsAfter);
        EXPECT_EQ(log.Since(), c.Log);
    }
}

// The counts are grouped by three as the log writes integers, and a long list with many
// degenerate triangles compacts in one pass with the order kept.
TEST_F(PlugVisualIndexed, CleanUpCountsAreGroupedAndLongListsCompact) {
    CMwNodRef held;
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    Indices list, expected;
    for (u16 a = 0; a < 1000; ++a) {
        list.insert(list.end(), {a, u16(a + 1), u16(a + 2)});
        expected.insert(expected.end(), {a, u16(a + 1), u16(a + 2)});
        list.insert(list.end(), {a, a, u16(a + 1)});
        if (a % 5 == 0)
            list.insert(list.end(), {u16(a + 2), u16(a + 1), u16(a + 2)});
    }
    SetGeometry(tri, Row(1002), list);
    const CLogWatch log;
    Identity(tri);
    EXPECT_EQ(log.Since(), "Warning : 1 200 degenerated triangles removed\r\n");
    EXPECT_EQ(Stored(tri), expected);
}

// A plain model of an indexed triangle list: every reorder gathers fresh arrays, and the clean-up
// removes one triangle at a time, then drops the unused vertices through a second whole reorder.
// The visual works in place; both must end the same.
class CReferenceTriangles {
public:
    // A per-vertex array as bytes: `Count` elements of `Bytes` each; an absent one is not
    // reordered (empty tangents), a null one becomes zeros (a set without data).
    struct Array {
        u32 Bytes = 0;
        u32 Count = 0;
        bool Present = true;
        std::vector<u8> Data;
    };
    std::vector<Array*> All() {
        return {&Vertices, &TangentU, &TangentV, &Set0, &Set2, &Empty, &Skin};
    }

    Array Vertices, TangentU, TangentV, Set0, Set2, Empty, Skin;
    Indices List;
    std::string Log;

    void Reorder(u32 n, const std::vector<PlugVertexReorder>& table) {
        const u32 records = std::max(n, Vertices.Count);
        for (Array* array : All()) {
            if (!array->Present)
                continue;
            std::vector<u8> data(size_t(n) * array->Bytes, 0);
            for (u32 i = 0; i < n; ++i)
                if (table[i].m_Source < array->Count && !array->Data.empty())
                    std::memcpy(&data[size_t(i) * array->Bytes],
                                &array->Data[size_t(table[i].m_Source) * array->Bytes],
                                array->Bytes);
            array->Data = std::move(data);
            array->Count = n;
        }
        for (u16& index : List)
            index = index < records ? u16(table[index].m_NewIndex) : u16(0xFFFF);
        CleanUp();
    }

private:
    // A count grouped by three with blanks, as the log writes it.
    static std::string Grouped(u32 count) {
        const std::string digits = std::to_string(count);
        std::string grouped;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0)
                grouped += ' ';
            grouped += digits[i];
        }
        return grouped;
    }

    void CleanUp() {
        const u32 count = Vertices.Count;
        u32 removed = 0;
        size_t t = 0;
        while (t + 3 <= List.size()) {
            const u16 a = List[t], b = List[t + 1], c = List[t + 2];
            if (a == b || b == c || a == c || a >= count || b >= count || c >= count) {
                List.erase(List.begin() + std::ptrdiff_t(t), List.begin() + std::ptrdiff_t(t) + 3);
                ++removed;
            } else {
                t += 3;
            }
        }
        if (removed == 0)
            return;
        if (t == 0) {
            Log += "Warning : all triangles were removed because degenerated => no more visual\r\n";
            return;
        }
        Log += std::string("Warning : ") + Grouped(removed) + " degenerated triangles removed\r\n";
        std::vector<bool> used(count, false);
        for (size_t i = 0; i < t; ++i)
            used[List[i]] = true;
        const u32 usedCount = u32(std::count(used.begin(), used.end(), true));
        if (usedCount == count)
            return;
        std::vector<PlugVertexReorder> table(count, {0xFFFFFFFFu, 0});
        u32 next = 0;
        for (u32 k = 0; k < count; ++k) {
            table[k].m_NewIndex = next;
            if (used[k])
                table[next++].m_Source = k;
        }
        Reorder(usedCount, table);
        Log += "Warning : " + Grouped(count - usedCount) + " unused vertices removed\r\n";
    }
};

// The clean-up after reorders of every shape (identity, reversal, a caller's compaction, a table
// that grows the visual) leaves the same records, side arrays, indices and log lines as the
// reference, with side arrays shorter and longer than the vertex count and a set without data,
// and again with every side array holding all the vertices (compacted where they lie).
TEST_F(PlugVisualIndexed, CleanUpMatchesTheReferenceWithSideArrays) {
    enum TableKind { kIdentity, kReverse, kDropVertex1, kGrowByTwo };
    const struct {
        const char* Name;
        u32 Vertices;
        Indices List;
        TableKind Table;
    } cases[] = {
        {"nothing removed", 6, {0, 1, 2, 2, 3, 4}, kIdentity},
        {"the example", 6, {0, 1, 1, 2, 3, 4}, kIdentity},
        {"unused first, in the middle and last, with a partial tail",
         9,
         {1, 1, 2, 2, 3, 5, 3, 5, 6, 9, 2, 3, 5, 6, 12},
         kIdentity},
        {"every vertex still used", 4, {0, 1, 2, 1, 1, 3, 1, 2, 3}, kIdentity},
        {"all degenerate", 5, {0, 0, 1, 4, 4, 4}, kIdentity},
        {"reversed", 7, {0, 1, 1, 6, 5, 3, 3, 5, 2}, kReverse},
        {"a caller's compaction naming the dropped vertex",
         6,
         {0, 1, 2, 2, 3, 4, 4, 5, 0},
         kDropVertex1},
        {"grown: new vertices are zero", 5, {0, 1, 2, 3, 3, 4, 2, 3, 4}, kGrowByTwo},
    };
    for (const auto& c : cases)
        for (const bool allHold : {false, true}) {
            SCOPED_TRACE(c.Name);
            SCOPED_TRACE(allHold ? "every side array holds all the vertices" : "short side arrays");
            const u32 n0 = c.Vertices;
            const u32 set2Count = allHold ? n0 : n0 - 2;
            CMwNodRef held;
            auto& tri = Make<CPlugVisualIndexedTriangles>(held);
            std::vector<SPlugVertex3D> records;
            for (u32 i = 0; i < n0; ++i)
                records.push_back({{f32(i), f32(i * i), 1}, {0, f32(i), 1}, {f32(i), 2, 3, 4}});
            SetGeometry(tri, records, c.List);
            for (u32 i = 0; i < n0; ++i)
                tri.m_TangentU.push_back({f32(i), 5, 6});
            for (u32 i = 0; i < n0 + 1; ++i)
                tri.m_TangentV.push_back({7, f32(i), 8});
            TexCoordSet set0;
            set0.m_Format = 0;
            set0.Allocate(n0);
            TexCoordSet set2;
            set2.m_Format = 2;
            set2.Allocate(set2Count);
            for (TexCoordSet* set : {&set0, &set2})
                for (u32 b = 0; b < set->m_Count * set->ElementBytes(); ++b)
                    set->m_Data[b] = u8(b * 7 + 1);
            ASSERT_EQ(tri.AddTexCoordSet(set0), 0);
            ASSERT_EQ(tri.AddTexCoordSet(set2), 1);
            if (!allHold) {
                TexCoordSet empty;
                empty.m_Format = 1;
                tri.m_TexCoordSets.push_back(std::move(empty));
            }
            tri.SetSkinIndexCount(2);
            tri.m_Skin->Allocate(n0, kPlugSkinEntryBytes[2]);
            for (u32 b = 0; b < n0 * kPlugSkinEntryBytes[2]; ++b)
                tri.m_Skin->m_Data[b] = u8(b + 3);

            // The reference starts from the same arrays.
            CReferenceTriangles ref;
            auto take = [](CReferenceTriangles::Array& array, const void* data, u32 count,
                           u32 bytes) {
                array.Bytes = bytes;
                array.Count = count;
                const auto* from = static_cast<const u8*>(data);
                array.Data.assign(from, from + size_t(count) * bytes);
            };
            take(ref.Vertices, tri.GetOwnVertices(), n0, sizeof(SPlugVertex3D));
            take(ref.TangentU, tri.m_TangentU.data(), n0, sizeof(Vec3));
            take(ref.TangentV, tri.m_TangentV.data(), n0 + 1, sizeof(Vec3));
            take(ref.Set0, tri.m_TexCoordSets[0].m_Data.get(), n0, 8);
            take(ref.Set2, tri.m_TexCoordSets[1].m_Data.get(), set2Count, 16);
            ref.Empty.Bytes = 12;
            ref.Empty.Present = !allHold;
            take(ref.Skin, tri.m_Skin->m_Data.get(), n0, kPlugSkinEntryBytes[2]);
            ref.List = c.List;

            u32 n = n0;
            std::vector<PlugVertexReorder> table(n0 + 2);
            for (u32 i = 0; i < n0 + 2; ++i)
                table[i] = {i, i};
            if (c.Table == kReverse) {
                for (u32 i = 0; i < n0; ++i)
                    table[i] = {n0 - 1 - i, n0 - 1 - i};
            } else if (c.Table == kDropVertex1) {
                n = n0 - 1;
                for (u32 i = 0; i < n0; ++i)
                    table[i] = {i < 1 ? i : i + 1, i < 1 ? i : i == 1 ? 0xFFFFu : i - 1};
            } else if (c.Table == kGrowByTwo) {
                n = n0 + 2;
                table[n0] = {70000, 0};
                table[n0 + 1] = {0xFFFFFFFFu, 0};
            }
            const CLogWatch log;
            tri.ReorderVertices(n, table.data());
            ref.Reorder(n, table);

            EXPECT_EQ(log.Since(), ref.Log);
            EXPECT_EQ(Stored(tri), ref.List);
            auto same = [](const CReferenceTriangles::Array& array, const void* data, u32 count,
                           const char* what) {
                SCOPED_TRACE(what);
                ASSERT_EQ(count, array.Count);
                EXPECT_EQ(std::memcmp(data, array.Data.data(), array.Data.size()), 0);
            };
            same(ref.Vertices, tri.GetOwnVertices(), tri.GetOwnVertexCount(), "records");
            EXPECT_EQ(tri.GetOwnVertexCapacity(), tri.GetOwnVertexCount());
            same(ref.TangentU, tri.m_TangentU.data(), u32(tri.m_TangentU.size()), "tangent U");
            same(ref.TangentV, tri.m_TangentV.data(), u32(tri.m_TangentV.size()), "tangent V");
            ASSERT_EQ(tri.m_TexCoordSets.size(), allHold ? 2u : 3u);
            same(ref.Set0, tri.m_TexCoordSets[0].m_Data.get(), tri.m_TexCoordSets[0].m_Count,
                 "set 0");
            same(ref.Set2, tri.m_TexCoordSets[1].m_Data.get(), tri.m_TexCoordSets[1].m_Count,
                 "set 1");
            if (!allHold)
                same(ref.Empty, tri.m_TexCoordSets[2].m_Data.get(), tri.m_TexCoordSets[2].m_Count,
                     "set without data");
            same(ref.Skin, tri.m_Skin->m_Data.get(), tri.m_Skin->m_Count, "skin");
        }
}

// Random lists and tables of every kind end as the reference does: tables that keep or move the
// vertices, that keep the vertices but renumber the indices, compactions, tables naming sources
// past the vertices, lists naming missing vertices, shorter and longer than the table, and
// visuals with more vertices than a 16-bit index reaches. The tangent array is sometimes one
// short, so the compaction takes the gathering road.
TEST_F(PlugVisualIndexed, CleanUpMatchesTheReferenceOnRandomLists) {
    enum TableKind { kIdentity, kRenumberOnly, kShuffle, kCompact, kAnything, kKinds };
    std::mt19937 random(68);
    auto below = [&random](u32 n) { return u32(random() % n); };
    for (u32 round = 0; round < 400; ++round) {
        const u32 n0 = round % 100 == 99 ? 0x10000 + below(200) : 1 + below(24);
        const auto kind = TableKind(round % kKinds);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << n0 << " vertices");
        // Indices mostly name existing vertices near each other, so triangles are kept, removed
        // as degenerate and left with unused vertices alike.
        const u32 base = n0 > 64 ? below(n0 - 64) : 0;
        const u32 span = std::min<u32>(n0, 64);
        Indices list(below(3 * std::max<u32>(span, 8)));
        for (u16& index : list)
            index = below(10) == 0 ? u16(base + span + below(4)) : u16(base + below(span));

        CMwNodRef held;
        auto& tri = Make<CPlugVisualIndexedTriangles>(held);
        std::vector<SPlugVertex3D> records(n0);
        for (u32 i = 0; i < n0; ++i)
            records[i] = {{f32(i), f32(round), 1}, {0, 1, 0}, {f32(i % 7), 2, 3, 4}};
        SetGeometry(tri, records, list);
        const u32 tangents = round % 3 == 0 ? n0 - 1 : n0;
        for (u32 i = 0; i < tangents; ++i)
            tri.m_TangentU.push_back({f32(i), 5, 6});

        CReferenceTriangles ref;
        ref.Vertices.Bytes = sizeof(SPlugVertex3D);
        ref.Vertices.Count = n0;
        const auto* from = reinterpret_cast<const u8*>(records.data());
        ref.Vertices.Data.assign(from, from + size_t(n0) * sizeof(SPlugVertex3D));
        ref.TangentU.Bytes = sizeof(Vec3);
        ref.TangentU.Count = tangents;
        ref.TangentU.Present = tangents > 0; // an empty array is no array
        from = reinterpret_cast<const u8*>(tri.m_TangentU.data());
        ref.TangentU.Data.assign(from, from + size_t(tangents) * sizeof(Vec3));
        for (CReferenceTriangles::Array* absent :
             {&ref.TangentV, &ref.Set0, &ref.Set2, &ref.Empty, &ref.Skin})
            absent->Present = false;
        ref.List = list;

        // The table holds a record for every old and every new vertex.
        u32 n = kind == kCompact    ? std::max<u32>(1, n0 - below(std::min<u32>(n0, 5)))
                : kind == kAnything ? n0 + below(3)
                                    : n0;
        std::vector<PlugVertexReorder> table(std::max(n, n0));
        for (u32 i = 0; i < table.size(); ++i)
            table[i] = {i, i};
        if (kind == kRenumberOnly || kind == kShuffle) {
            // A permutation of a stretch of the vertices (only its new indices for kRenumberOnly).
            const u32 at = below(n0), length = std::min(n0 - at, 1 + below(6));
            std::vector<u32> order(length);
            for (u32 i = 0; i < length; ++i)
                order[i] = at + i;
            std::shuffle(order.begin(), order.end(), random);
            for (u32 i = 0; i < length; ++i) {
                if (kind == kShuffle)
                    table[at + i].m_Source = order[i];
                table[order[i]].m_NewIndex = at + i;
            }
        } else if (kind == kCompact) {
            // Drops n0 - n vertices at random and keeps the order of the others.
            std::vector<u8> keep(n0, 1);
            for (u32 dropped = 0; dropped < n0 - n;)
                if (const u32 k = below(n0); keep[k]) {
                    keep[k] = 0;
                    ++dropped;
                }
            for (u32 k = 0, next = 0; k < n0; ++k) {
                table[k].m_NewIndex = keep[k] ? next : 0xFFFF;
                if (keep[k])
                    table[next++].m_Source = k;
            }
        } else if (kind == kAnything) {
            for (PlugVertexReorder& record : table)
                if (below(4) == 0)
                    record = {below(n0 + 4), below(n + 2)};
        }
        const CLogWatch log;
        tri.ReorderVertices(n, table.data());
        ref.Reorder(n, table);

        EXPECT_EQ(log.Since(), ref.Log);
        EXPECT_EQ(Stored(tri), ref.List);
        // The arrays as bytes (an empty one may have no block).
        auto bytes = [](const void* data, size_t size) {
            const auto* from = static_cast<const u8*>(data);
            return size ? std::vector<u8>(from, from + size) : std::vector<u8>();
        };
        EXPECT_EQ(bytes(tri.GetOwnVertices(), tri.GetOwnVertexCount() * sizeof(SPlugVertex3D)),
                  ref.Vertices.Data);
        EXPECT_EQ(tri.GetOwnVertexCapacity(), tri.GetOwnVertexCount());
        EXPECT_EQ(bytes(tri.m_TangentU.data(), tri.m_TangentU.size() * sizeof(Vec3)),
                  ref.TangentU.Data);
    }
}

// The remap of a reorder never reads past the table: an index past the old count becomes 0xFFFF,
// which a strip keeps and its expansion still hands out.
TEST_F(PlugVisualIndexed, ReorderRemapsIndicesAndMarksMissingVertices) {
    CMwNodRef held;
    auto& strip = Make<CPlugVisualIndexedStrip>(held);
    SetGeometry(strip, Row(3), {0, 1, 2, 7});
    const PlugVertexReorder reverse[] = {{2, 2}, {1, 1}, {0, 0}};
    strip.ReorderVertices(3, reverse);
    EXPECT_EQ(Stored(strip), (Indices{2, 1, 0, 0xFFFF}));
    EXPECT_EQ(Xs(strip), (std::vector<f32>{2, 1, 0}));
    strip.ComputeNormals();
    strip.ComputeBBox();
}

// ---------------------------------------------------------------------------------------------
// Welding

TEST_F(PlugVisualIndexed, WeldTable) {
    const Vec3 up{0, 1, 0}, down{0, -1, 0}, zero{};
    const struct {
        const char* Name;
        std::vector<SPlugVertex3D> Vertices;
        f32 Position, Angle;
        u32 Merged;
        std::vector<f32> XsAfter;
    } cases[] = {
        {"zero normal takes the other", {At(0, 0, 0, zero), At(0, 0, 0, up)}, 0.01f, 0.0f, 1, {0}},
        {"opposite normals stay", {At(0, 0, 0, up), At(0, 0, 0, down)}, 0.01f, 0.5f, 0, {0, 0}},
        // The angle of two equal unit normals is not quite 0 (the core's angle shrinks the dot
        // product first), so a zero angle tolerance keeps them apart.
        {"identical", {At(1, 2, 3, up), At(1, 2, 3, up)}, 0.0f, 0.01f, 1, {1}},
        {"identical, zero angle", {At(1, 2, 3, up), At(1, 2, 3, up)}, 0.0f, 0.0f, 0, {1, 1}},
        {"close in x", {At(0, 0, 0, up), At(0.001f, 0, 0, up)}, 0.01f, 0.01f, 1, {0.0005f}},
        {"window ends",
         {At(0, 0, 0, up), At(0.001f, 0, 0, up), At(0.021f, 0, 0, up)},
         0.01f,
         0.01f,
         1,
         {0.0005f, 0.021f}},
        // Within the distance slack, but past the window of a zero tolerance.
        {"window of zero", {At(0, 0, 0, up), At(0.001f, 0, 0, up)}, 0.0f, 0.01f, 0, {0, 0.001f}},
        {"sorted by x",
         {At(3, 0, 0, up), At(1, 0, 0, up), At(2, 0, 0, up), At(1, 0, 0, up)},
         0.0f,
         0.01f,
         1,
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CMwNodRef held;
        auto& tri = Make<CPlugVisualIndexedTriangles>(held);
        Indices list;
        for (u32 i = 0; i + 1 < c.Vertices.size(); ++i)
            list.insert(list.end(), {u16(i), u16(i + 1), u16(i)});
        SetGeometry(tri, c.Vertices, {});
        EXPECT_EQ(tri.WeldVertices(c.Position, c.Angle, 0.0f, 0.0f, false), c.Merged);
        const std::vector<f32> xs = Xs(tri);
        ASSERT_EQ(xs.size(), c.XsAfter.size());
        for (size_t i = 0; i < xs.size(); ++i)
            EXPECT_NEAR(xs[i], c.XsAfter[i], 1e-6f);
        if (std::string(c.Name) == "zero normal takes the other")
            ExpectVec(tri.GetOwnVertices()[0].m_Normal, 0, 1, 0);
    }
}

// The list names the survivor where it named either; colours, texture coordinates and the third
// coordinate average over the group, alpha stays the representative's.
TEST_F(PlugVisualIndexed, WeldRenumbersIndicesAndAveragesAttributes) {
    CMwNodRef held;
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    std::vector<SPlugVertex3D> vertices = {At(5, 0, 0, {0, 1, 0}), At(0, 0, 0, {0, 1, 0}),
                                           At(1, 0, 0, {0, 1, 0}), At(0, 0, 0, {0, 1, 0})};
    vertices[1].m_Color[0] = 0.2f;
    vertices[3].m_Color[0] = 0.4f;
    vertices[3].m_Color[3] = 0.5f;
    SetGeometry(tri, vertices, {1, 2, 0, 3, 0, 2});
    TexCoordSet set;
    set.m_Format = 1;
    set.Allocate(4);
    f32* uvw = reinterpret_cast<f32*>(set.m_Data.get());
    // Vertex 1: (0.1, 0, 0); vertex 3: (0.1, 0, 6): one third coordinate is 0, so only (u, v)
    // is compared and the average third coordinate is over the one that is not 0.
    uvw[3] = 0.1f;
    uvw[9] = 0.1f;
    uvw[11] = 6.0f;
    ASSERT_EQ(tri.AddTexCoordSet(set), 0);
    tri.SetUseVertexColor(true);
    const CLogWatch log;
    EXPECT_EQ(tri.WeldVertices(0.0f, 0.01f, 0.1f, 0.0f, false), 1u);
    EXPECT_EQ(log.Since(), "");
    EXPECT_EQ(Xs(tri), (std::vector<f32>{0, 1, 5}));
    EXPECT_EQ(Stored(tri), (Indices{0, 1, 2, 0, 2, 1}));
    const SPlugVertex3D& merged = tri.GetOwnVertices()[0];
    EXPECT_NEAR(merged.m_Color[0], 0.3f, 1e-6f);
    EXPECT_EQ(merged.m_Color[3], 1.0f);
    const f32* t = reinterpret_cast<const f32*>(tri.m_TexCoordSets[0].m_Data.get());
    EXPECT_NEAR(t[0], 0.1f, 1e-6f);
    EXPECT_EQ(t[2], 6.0f);

    // All third coordinates 0: the division by no vertex leaves it unchanged.
    CMwNodRef held2;
    auto& other = Make<CPlugVisualIndexedTriangles>(held2);
    SetGeometry(other, {At(0, 0, 0), At(0, 0, 0)}, {0, 1, 0});
    TexCoordSet flat;
    flat.m_Format = 2;
    flat.Allocate(2);
    ASSERT_EQ(other.AddTexCoordSet(flat), 0);
    EXPECT_EQ(other.WeldVertices(0.0f, 0.01f, 0.0f, 0.0f, false), 1u);
    const f32* f = reinterpret_cast<const f32*>(other.m_TexCoordSets[0].m_Data.get());
    EXPECT_EQ(f[2], 0.0f);
    EXPECT_FALSE(std::isnan(f[2]));
    // The merged triangle is degenerate now and goes.
    EXPECT_EQ(Stored(other), Indices{});
}

// With tangent sums asked for, two vertices whose tangent frames point apart stay apart.
TEST_F(PlugVisualIndexed, WeldKeepsOpposedTangentsApart) {
    for (const bool keepApart : {false, true}) {
        CMwNodRef held;
        auto& tri = Make<CPlugVisualIndexedTriangles>(held);
        // Two triangles sharing the edge (1, 2) by position, with u running opposite ways.
        SetGeometry(tri,
                    {At(0, 0, 0), At(1, 0, 0), At(1, 1, 0), At(1, 0, 0), At(1, 1, 0), At(2, 0, 0)},
                    {0, 1, 2, 3, 5, 4});
        TexCoordSet uv;
        uv.m_Format = 0;
        uv.Allocate(6);
        const f32 coords[] = {0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 0, 0};
        std::memcpy(uv.m_Data.get(), coords, sizeof coords);
        ASSERT_EQ(tri.AddTexCoordSet(uv), 0);
        tri.m_TangentU.assign(6, Vec3{1, 0, 0});
        EXPECT_EQ(tri.WeldVertices(0.0f, 1.0f, 0.0f, 0.0f, keepApart), keepApart ? 0u : 2u);
    }
}

// The weld written as a plain sweep over every later vertex in the window of x, on a copy of a
// strip visual's records and of its two sets (2 and 3 floats): the records and sets it leaves,
// in their new order, the new index of each old vertex and the merged count.
struct CPlainWeld {
    std::vector<SPlugVertex3D> V;
    std::vector<f32> Uv, Uvw;
    std::vector<u32> NewIndex;
    u32 Merged = 0;

    void Run(f32 position, f32 angle, f32 colorTolerance, f32 tex, bool useColor) {
        const u32 n = u32(V.size());
        std::vector<f32> keys(n);
        for (u32 i = 0; i < n; ++i)
            keys[i] = V[i].m_Position.x;
        std::vector<u32> order(size_t(n) * 2);
        ClassicSortByFloatKey(keys.data(), n, sizeof(f32), 0, order.data());
        const f32 positionLimit = position * position + 0.00001f;
        const f32 angleLimit = angle * std::numbers::pi_v<f32> + 0.00001f;
        const f32 colorLimit = 4.0f * colorTolerance + 0.00001f;
        const f32 texLimit = tex * tex + 0.00001f;
        auto distance = [](const f32* a, const f32* b, u32 count) {
            f32 sum = 0.0f;
            for (u32 i = 0; i < count; ++i)
                sum += (a[i] - b[i]) * (a[i] - b[i]);
            return sum;
        };
        auto zero = [](const Vec3& v) { return plug_math::Dot(v, v) <= 1e-10f; };
        auto passes = [&](u32 r, u32 k) {
            SPlugVertex3D& a = V[r];
            SPlugVertex3D& b = V[k];
            const Vec3 d = plug_math::Sub(b.m_Position, a.m_Position);
            if (!(plug_math::Dot(d, d) <= positionLimit))
                return false;
            const bool zeroA = zero(a.m_Normal), zeroB = zero(b.m_Normal);
            if (zeroA && !zeroB)
                a.m_Normal = b.m_Normal;
            else if (zeroB && !zeroA)
                b.m_Normal = a.m_Normal;
            else if (!zeroA && !zeroB &&
                     !(Vec3::AngleBetweenUnit(a.m_Normal, b.m_Normal) <= angleLimit))
                return false;
            if (useColor && !(distance(a.m_Color, b.m_Color, 4) <= colorLimit))
                return false;
            if (!(distance(&Uv[2 * r], &Uv[2 * k], 2) <= texLimit))
                return false;
            const u32 compared = (Uvw[3 * r + 2] == 0.0f) == (Uvw[3 * k + 2] == 0.0f) ? 3 : 2;
            return distance(&Uvw[3 * r], &Uvw[3 * k], compared) <= texLimit;
        };
        std::vector<u32> group(n);
        std::vector<u8> joined(n, 0);
        for (u32 i = 0; i < n; ++i)
            group[i] = i;
        for (u32 a = 0; a < n; ++a) {
            const u32 r = order[size_t(a) * 2];
            if (joined[r])
                continue;
            Vec3 sumP = V[r].m_Position, sumN = V[r].m_Normal;
            f32 color[3] = {V[r].m_Color[0], V[r].m_Color[1], V[r].m_Color[2]};
            f32 t[5] = {Uv[2 * r], Uv[2 * r + 1], Uvw[3 * r], Uvw[3 * r + 1], Uvw[3 * r + 2]};
            u32 thirds = Uvw[3 * r + 2] != 0.0f ? 1 : 0, members = 0;
            const f32 x = V[r].m_Position.x;
            for (u32 b = a + 1; b < n; ++b) {
                const u32 k = order[size_t(b) * 2];
                if (!(V[k].m_Position.x - x <= position))
                    break;
                if (joined[k] || !passes(r, k))
                    continue;
                joined[k] = 1;
                group[k] = r;
                ++members;
                sumP = plug_math::Add(sumP, V[k].m_Position);
                sumN = plug_math::Add(sumN, V[k].m_Normal);
                for (u32 c = 0; c < 3; ++c)
                    color[c] += V[k].m_Color[c];
                const f32 m[5] = {Uv[2 * k], Uv[2 * k + 1], Uvw[3 * k], Uvw[3 * k + 1],
                                  Uvw[3 * k + 2]};
                for (u32 c = 0; c < 5; ++c)
                    t[c] += m[c];
                thirds += Uvw[3 * k + 2] != 0.0f ? 1 : 0;
            }
            if (members == 0)
                continue;
            Merged += members;
            const f32 scale = 1.0f / f32(members + 1);
            V[r].m_Position = plug_math::Scale(sumP, scale);
            V[r].m_Normal = plug_math::NormalizeAbove(sumN, 1e-10f);
            for (u32 c = 0; c < 3; ++c)
                V[r].m_Color[c] = color[c] * scale;
            Uv[2 * r] = t[0] * scale;
            Uv[2 * r + 1] = t[1] * scale;
            Uvw[3 * r] = t[2] * scale;
            Uvw[3 * r + 1] = t[3] * scale;
            if (thirds != 0)
                Uvw[3 * r + 2] = t[4] / f32(thirds);
        }
        NewIndex.assign(n, 0);
        std::vector<SPlugVertex3D> v;
        std::vector<f32> uv, uvw;
        for (u32 a = 0; a < n; ++a) {
            const u32 i = order[size_t(a) * 2];
            if (joined[i])
                continue;
            NewIndex[i] = u32(v.size());
            v.push_back(V[i]);
            uv.insert(uv.end(), {Uv[2 * i], Uv[2 * i + 1]});
            uvw.insert(uvw.end(), {Uvw[3 * i], Uvw[3 * i + 1], Uvw[3 * i + 2]});
        }
        for (u32 i = 0; i < n; ++i)
            if (joined[i])
                NewIndex[i] = NewIndex[group[i]];
        if (Merged == 0)
            return;
        V = std::move(v);
        Uv = std::move(uv);
        Uvw = std::move(uvw);
    }
};

// Random clouds in walls, floors, clusters and lines, with repeats, zero and turned normals,
// colours, coordinates far out or not finite, and tolerances from none to none at all: the weld
// leaves exactly what the plain sweep leaves.
TEST_F(PlugVisualIndexed, WeldMatchesThePlainSweepOnRandomClouds) {
    std::mt19937 random(77);
    std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 tolerances[] = {0.01f, 0.0f,  -0.0f, 0.1f,  1e-7f,
                              2.0f,  -0.5f, 1e19f, 1e20f, std::nanf("")};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const f32 tolerance = tolerances[round % 10];
        const f32 step = (round % 10 < 6 && tolerance > 0.0f) ? tolerance : 0.01f;
        const int shape = (round / 10) % 5; // wall, floor, clusters, line, far out
        const u32 n = 2 + u32(random() % (round % 9 == 0 ? 1500 : 200));
        std::vector<SPlugVertex3D> vertices;
        for (u32 i = 0; i < n; ++i) {
            if (i > 0 && random() % 5 == 0) {
                vertices.push_back(vertices[random() % i]);
                continue;
            }
            // Lattice steps of half the tolerance to twice it, jittered a little.
            auto lattice = [&] {
                return f32(random() % 12) * step * (0.5f + 0.25f * f32(random() % 7)) +
                       (random() % 3 == 0 ? unit(random) * step * 0.1f : 0.0f);
            };
            Vec3 p;
            switch (shape) {
                case 0:
                    p = {f32(random() % 2), lattice(), lattice()};
                    break;
                case 1:
                    p = {lattice(), lattice(), 0.0f};
                    break;
                case 2: {
                    const f32 c = f32(random() % 4);
                    p = {c + lattice() * 0.2f, c + lattice() * 0.2f, lattice() * 0.2f};
                    break;
                }
                case 3:
                    p = {0.0f, 0.0f, lattice()};
                    break;
                default: {
                    const f32 far[] = {1e12f, -3e30f, 2.5e38f, inf, -inf, std::nanf(""), 7.0f};
                    p = {lattice(), far[random() % 7], random() % 2 ? far[random() % 7] : 0.0f};
                    break;
                }
            }
            const Vec3 normals[] = {{0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0.0998f, 0.995f}};
            SPlugVertex3D v{p, normals[random() % 4], {1, 1, 1, 1}};
            if (random() % 4 == 0)
                v.m_Color[random() % 4] = unit(random) * 0.2f;
            vertices.push_back(v);
        }
        CPlainWeld plain;
        plain.V = vertices;
        for (u32 i = 0; i < n; ++i) {
            plain.Uv.insert(plain.Uv.end(), {f32(random() % 3) * 0.01f, 0.5f});
            plain.Uvw.insert(plain.Uvw.end(),
                             {0.25f, f32(random() % 2) * 0.001f, f32(random() % 3) * 0.5f});
        }
        CMwNodRef held;
        auto& strip = Make<CPlugVisualIndexedStrip>(held);
        Indices list;
        for (u32 i = 0; i < n; ++i)
            list.push_back(u16(i));
        SetGeometry(strip, vertices, list);
        for (const auto& [format, floats] : {std::pair{0u, &plain.Uv}, {1u, &plain.Uvw}}) {
            TexCoordSet set;
            set.m_Format = format;
            set.Allocate(n);
            std::memcpy(set.m_Data.get(), floats->data(), floats->size() * sizeof(f32));
            ASSERT_GE(strip.AddTexCoordSet(set), 0);
        }
        const bool useColor = round % 3 == 0;
        strip.SetUseVertexColor(useColor);
        const f32 angle = round % 4 == 0 ? 0.5f : 0.05f;
        const u32 merged = strip.WeldVertices(tolerance, angle, 0.01f, 0.01f, false);
        plain.Run(tolerance, angle, 0.01f, 0.01f, useColor);
        ASSERT_EQ(merged, plain.Merged);
        ASSERT_EQ(strip.GetOwnVertexCount(), plain.V.size());
        EXPECT_EQ(std::memcmp(strip.GetOwnVertices(), plain.V.data(),
                              plain.V.size() * sizeof(SPlugVertex3D)),
                  0);
        EXPECT_EQ(std::memcmp(strip.m_TexCoordSets[0].m_Data.get(), plain.Uv.data(),
                              plain.Uv.size() * sizeof(f32)),
                  0);
        EXPECT_EQ(std::memcmp(strip.m_TexCoordSets[1].m_Data.get(), plain.Uvw.data(),
                              plain.Uvw.size() * sizeof(f32)),
                  0);
        Indices expected;
        for (u32 i = 0; i < n; ++i)
            expected.push_back(u16(plain.NewIndex[i]));
        EXPECT_EQ(Stored(strip), merged ? expected : list);
    }
}

// ---------------------------------------------------------------------------------------------
// Faces, edges, neighbours

TEST_F(PlugVisualIndexed, FlipFacesAndTheMirror) {
    CMwNodRef triHeld, stripHeld;
    auto& tri = Make<CPlugVisualIndexedTriangles>(triHeld);
    auto& strip = Make<CPlugVisualIndexedStrip>(stripHeld);
    SetGeometry(tri, {At(0, 0, 0, {1, 0, 0}), At(1, 0, 0, {0, 1, 0}), At(0, 1, 0, {0, 0, 1})},
                {0, 1, 2, 2, 1});
    SetGeometry(strip, {At(0, 0, 0, {1, 0, 0}), At(1, 0, 0), At(0, 1, 0), At(1, 1, 0)},
                {0, 1, 2, 3});
    tri.FlipFaces();
    EXPECT_EQ(Stored(tri), (Indices{1, 0, 2, 2, 1}));
    ExpectVec(tri.GetOwnVertices()[0].m_Normal, -1, 0, 0);
    tri.FlipFaces();
    EXPECT_EQ(Stored(tri), (Indices{0, 1, 2, 2, 1}));
    ExpectVec(tri.GetOwnVertices()[1].m_Normal, 0, 1, 0);
    strip.FlipFaces();
    EXPECT_EQ(Stored(strip), (Indices{0, 1, 2, 3}));
    ExpectVec(strip.GetOwnVertices()[0].m_Normal, 1, 0, 0);

    Iso4 mirror;
    mirror.R.m00 = -1.0f;
    tri.TransformAffine(mirror);
    ExpectVec(tri.GetOwnVertices()[0].m_Normal, -1, 0, 0);
    EXPECT_EQ(Stored(tri), (Indices{1, 0, 2, 2, 1}));
    strip.TransformAffine(mirror);
    ExpectVec(strip.GetOwnVertices()[0].m_Normal, 1, 0, 0);
}

TEST_F(PlugVisualIndexed, FlipFacesTurnsTheBlendShapesOver) {
    CMwNodRef held, blendHeld(new CPlugBlendShapes);
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    SetGeometry(tri, Row(3), {0, 1, 2});
    auto& blend = static_cast<CPlugBlendShapes&>(*blendHeld.Get());
    blend.m_RestVertices.resize(3);
    blend.m_RestVertices[0] = {{0, 0, 0}, {0, 0, 1}, 0};
    tri.SetBlendShapes(&blend);
    tri.FlipFaces();
    ExpectVec(blend.m_RestVertices[0].m_Normal, 0, 0, -1);
}

TEST_F(PlugVisualIndexed, EdgesAndNeighbours) {
    CMwNodRef held;
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    SetGeometry(tri, Row(5), {0, 1, 2, 2, 1, 3, 3, 4, 2, 0, 1, 2});
    ASSERT_EQ(tri.GetEdgeIndexCount(), 14u);
    Indices edges(14);
    tri.CopyEdgeIndices(edges.data());
    EXPECT_EQ(edges, (Indices{0, 1, 1, 2, 2, 0, 1, 3, 3, 2, 3, 4, 4, 2}));

    const struct {
        u32 Vertex;
        Indices Neighbours;
    } cases[] = {{2, {0, 1, 3, 4}}, {1, {0, 2, 3}}, {4, {3, 2}}, {9, {}}};
    CFastBuffer<u16> out;
    out.Add(77);
    for (const auto& c : cases) {
        tri.GetNeighbourVertices(c.Vertex, out);
        EXPECT_EQ(Indices(out.m_Items, out.m_Items + out.m_Count), c.Neighbours) << c.Vertex;
    }
    out.FreeItems();
}

// ---------------------------------------------------------------------------------------------
// Duplicates and detaching

TEST_F(PlugVisualIndexed, DuplicatesShareTheIndexBuffer) {
    CMwNodRef held, stream(new CPlugVertexStream);
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    SetGeometry(tri, Row(3), {0, 1, 2});
    EXPECT_EQ(tri.Duplicate(1), nullptr);
    EXPECT_NE(tri.GetIndexBuffer(), nullptr);

    SetGeometry(tri, {}, {0, 1, 2});
    MakeInterleavedStream(static_cast<CPlugVertexStream&>(*stream.Get()), 3);
    tri.AddVertexStream(static_cast<CPlugVertexStream*>(stream.Get()));
    CPlugIndexBuffer* buffer = tri.GetIndexBuffer();
    const CMwNodRef copy(tri.Duplicate(1));
    ASSERT_NE(copy.Get(), nullptr);
    auto& dup = static_cast<CPlugVisualIndexedTriangles&>(*copy.Get());
    EXPECT_EQ(tri.GetIndexBuffer(), buffer);
    EXPECT_EQ(dup.GetIndexBuffer(), buffer);
    EXPECT_EQ(dup.GetVertexStreamCount(), 1u);
    buffer->m_Indices.m_Items[0] = 2;
    EXPECT_EQ(Stored(dup), (Indices{2, 1, 2}));
}

TEST_F(PlugVisualIndexed, DetachHandsTheBlocksOver) {
    CMwNodRef held;
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    SetGeometry(tri, Row(3), {0, 1, 2});
    CFastBuffer<u16> indices = tri.DetachIndices();
    EXPECT_EQ(indices.m_Count, 3u);
    indices.FreeItems();
    SetGeometry(tri, Row(3), {0, 1, 2});
    const PlugVertexArray vertices = tri.DetachGeometry();
    EXPECT_EQ(vertices[2].m_Position.x, 2.0f);
    EXPECT_EQ(tri.GetOwnVertexCount(), 0u);
    EXPECT_EQ(tri.GetIndexBuffer()->m_Indices.m_Capacity, 0u);
    EXPECT_FALSE(tri.HasGeometry());
}

// ---------------------------------------------------------------------------------------------
// Chunks

// A saved triangle list: the visual's, the 3D visual's and the index-buffer chunks, in order,
// the buffer nested whole, in both encodings; a load and a second save give the same bytes.
TEST_F(PlugVisualIndexed, SavedChunksInOrderInBothEncodings) {
    const std::vector<u32> expected = {0x09006001, 0x09006004, 0x09006005, 0x09006006,
                                       0x09006007, 0x09006009, 0x0900600A, 0x0900600B,
                                       0x0902C002, 0x0902C003, 0x0906A001};
    CMwNodRef held;
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    SetGeometry(tri, Row(4), {0, 1, 2, 2, 1, 3});
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        const std::string body = WriteBody(tri, text);
        EXPECT_EQ(body, WriteBody(tri, text, &expected));
        if (!text) {
            // The nested buffer: bool 1, its chunk, its end marker, then the visual's.
            const std::string tail = Word(0x0906A001) + Word(1) + Word(0x09057000) + Word(2) +
                                     Word(6) + std::string("\0\0\1\0\2\0\2\0\1\0\3\0", 12) +
                                     Word(0xFACADE01) + Word(0xFACADE01);
            ASSERT_GE(body.size(), tail.size());
            EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
        }
        const CMwNodRef loaded = RoundTrip(Engine(), tri, text);
        ASSERT_NE(loaded.Get(), nullptr);
        ASSERT_EQ(loaded->GetClassId(), tri.GetClassId());
        auto& back = static_cast<CPlugVisualIndexedTriangles&>(*loaded.Get());
        EXPECT_EQ(Stored(back), Stored(tri));
        EXPECT_EQ(WriteBody(back, text), body);
    }
}

// A reader written from the layout alone walks the saved body: the chunks in order, the nested
// index buffer with its end marker, then the visual's.
TEST_F(PlugVisualIndexed, SavedBodyWalkedByAnIndependentReader) {
    CTempFolder temp;
    CMwNodRef held;
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    SetGeometry(tri, Row(4), {0, 1, 2, 2, 1, 3});
    tri.m_TangentU.assign(4, Vec3{1, 0, 0});
    tri.m_Splits.resize(1);
    tri.m_SubVisuals = {{0, 0, 6}};
    WriteWholeFile(temp.File("body.dat"), WriteBody(tri, false));
    std::string expected;
    for (u32 id : {0x09006001u, 0x09006004u, 0x09006005u, 0x09006006u, 0x09006007u, 0x09006009u,
                   0x0900600Au, 0x0900600Bu, 0x0902C002u, 0x0902C003u, 0x0906A001u}) {
        char line[32];
        std::snprintf(line, sizeof line, "chunk %08X\n", id);
        expected += line;
    }
    expected += "index buffer 09057000 6 indices\nindex buffer end FACADE01\nend\n";
    EXPECT_EQ(RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                         "/tests/plug/visual/visual_reader.py --body " + temp.File("body.dat")),
              expected);
}

// Reading the bool 0 removes the buffer; every operation then sees no indices, a save writes the
// bool 0 alone, and the older index chunks make a new buffer.
TEST_F(PlugVisualIndexed, WithoutAnIndexBuffer) {
    CMwNodRef held;
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    SetGeometry(tri, Row(3), {0, 1, 2});
    ReadChunkBody(tri, 0x0906A001, Word(0));
    EXPECT_EQ(tri.GetIndexBuffer(), nullptr);
    EXPECT_EQ(WriteChunkBody(tri, 0x0906A001), Word(0));
    EXPECT_EQ(tri.GetIndexCount(nullptr), 0u);
    EXPECT_FALSE(tri.HasGeometry());
    EXPECT_EQ(tri.GetEdgeIndexCount(), 0u);
    EXPECT_EQ(tri.Stripify(false, 16), nullptr);
    EXPECT_EQ(tri.WeldVertices(0.0f, 0.0f, 0.0f, 0.0f, false), 0u);
    Identity(tri);
    tri.FlipFaces();
    tri.ComputeNormals();
    CFastBuffer<u16> out;
    tri.GetNeighbourVertices(0, out);
    EXPECT_EQ(out.m_Count, 0u);
    EXPECT_EQ(tri.DetachIndices().m_Items, nullptr);

    ReadChunkBody(tri, 0x0906A000, Word(2) + std::string("\1\0\2\0", 4));
    ASSERT_NE(tri.GetIndexBuffer(), nullptr);
    EXPECT_EQ(Stored(tri), (Indices{1, 2}));
}

// The older index forms, and the counts that cannot fit in the bytes left.
TEST_F(PlugVisualIndexed, OlderIndexChunks) {
    const std::string shorts("\3\0\4\0\5\0", 6);
    const struct {
        u32 ClassId, Chunk;
        std::string Body;
        Indices Read;
    } cases[] = {
        {0x0901E000, 0x0906A000, Word(3) + shorts, {3, 4, 5}},
        {0x0901E000, 0x0901E000, Word(1) + shorts, {3, 4, 5}},
        {0x0901E000, 0x09009000, Word(2) + shorts.substr(0, 4), {3, 4}},
        {0x0902A000, 0x0902A000, Word(3) + shorts, {3, 4, 5}},
        {0x0902A000, 0x09009000, Word(0), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Chunk);
        const CMwNodRef held(CMwClassRegistry::GetClassInfoById(c.ClassId)->m_Factory());
        auto& visual = static_cast<CPlugVisualIndexed&>(*held.Get());
        SetGeometry(visual, Row(6), {0, 1, 2, 3});
        ReadChunkBody(visual, c.Chunk, c.Body);
        EXPECT_EQ(Stored(visual), c.Read);
    }
    // 3 x 0x55555556 wraps to 2 in 32 bits: the count is refused before anything is made.
    for (const auto& [chunk, count] :
         {std::pair{0x0901E000u, 0x55555556u}, std::pair{0x0906A000u, 0x40000000u},
          std::pair{0x09009000u, 4u}}) {
        CMwNodRef held;
        auto& tri = Make<CPlugVisualIndexedTriangles>(held);
        SetGeometry(tri, Row(3), {0, 1, 2});
        const CLogWatch log;
        EXPECT_THROW(ReadChunkBody(tri, chunk, Word(count) + shorts), CClassicBufferException);
        EXPECT_NE(log.Since().find("not read"), std::string::npos);
        EXPECT_EQ(Stored(tri), (Indices{0, 1, 2}));
    }
    // A text body that ends before its values fails the read; the indices read so far go with it
    // (the sanitizer's leak check sees them otherwise) and the stored ones stay.
    CMwNodRef held;
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    SetGeometry(tri, Row(3), {0, 1, 2});
    EXPECT_THROW(ReadChunkBody(tri, 0x0901E000, "1\r\n3\r\n4\r\n", true), CClassicBufferException);
    EXPECT_EQ(Stored(tri), (Indices{0, 1, 2}));
}

// A damaged strip image (found by fuzzing): its geometry chunk counts no vertex and one set,
// while its vertex stream holds three vertices. The load fails with one line on the chunk.
TEST_F(PlugVisualIndexed, GeometryCountOtherThanTheStreamsIsRefused) {
    const std::string image =
        ReadWholeFile(std::string(ENGINE_TEST_SOURCE_DIR) +
                      "/tests/plug/fixtures/visual/strip-count-past-stream.Zun");
    ASSERT_FALSE(image.empty());
    const CLogWatch log;
    EXPECT_EQ(TryLoadImage(image).Get(), nullptr);
    EXPECT_NE(log.Since().find("CPlugVisual: chunk 0x0900600A not read: a vertex count other than "
                               "its first stream's (0)"),
              std::string::npos)
        << log.Since();
}

TEST_F(PlugVisualIndexed, StripTriangleCountAfterLoad) {
    CMwNodRef held;
    auto& strip = Make<CPlugVisualIndexedStrip>(held);
    SetGeometry(strip, Row(5), {0, 1, 2, 3, 3, 4});
    for (const bool text : {false, true}) {
        const CMwNodRef loaded = RoundTrip(Engine(), strip, text);
        ASSERT_NE(loaded.Get(), nullptr);
        auto& back = static_cast<CPlugVisualIndexedStrip&>(*loaded.Get());
        EXPECT_EQ(back.m_TriangleCount, 2u);
        EXPECT_EQ(Stored(back), Stored(strip));
    }
}

// ---------------------------------------------------------------------------------------------
// Stripping

// A 4 x 4 grid of quads (two triangles each) over 25 vertices, with two unused vertices.
std::vector<SPlugVertex3D> GridVertices() {
    std::vector<SPlugVertex3D> out;
    for (u32 i = 0; i < 27; ++i)
        out.push_back(At(f32(i % 5), f32(i / 5), 0, {0, 0, 1}));
    return out;
}

Indices GridIndices() {
    Indices out;
    for (u16 y = 0; y < 4; ++y)
        for (u16 x = 0; x < 4; ++x) {
            const u16 a = u16(y * 5 + x + 2), b = u16(a + 1), c = u16(a + 5), d = u16(a + 6);
            out.insert(out.end(), {a, b, d, a, d, c});
        }
    // The corner vertices 0 and 1 are shifted away: every index names vertex + 2 wrapped.
    for (u16& i : out)
        i = u16(i % 27);
    return out;
}

// Triangles as sets of position triples, each rotated to start at its smallest position, so a
// triangle keeps its winding whatever corner it starts at.
std::vector<std::array<f32, 6>> Faces(CPlugVisual3D& visual, const Indices& triangles) {
    std::vector<std::array<f32, 6>> out;
    for (size_t t = 0; t + 3 <= triangles.size(); t += 3) {
        std::array<Vec3, 3> p;
        for (u32 c = 0; c < 3; ++c)
            p[c] = visual.GetOwnVertices()[triangles[t + c]].m_Position;
        u32 first = 0;
        for (u32 c = 1; c < 3; ++c)
            if (std::pair(p[c].x, p[c].y) < std::pair(p[first].x, p[first].y))
                first = c;
        std::array<f32, 6> face;
        for (u32 c = 0; c < 3; ++c) {
            face[2 * c] = p[(first + c) % 3].x;
            face[2 * c + 1] = p[(first + c) % 3].y;
        }
        out.push_back(face);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(PlugVisualIndexed, Stripify) {
    CMwNodRef held, empty;
    auto& tri = Make<CPlugVisualIndexedTriangles>(held);
    EXPECT_EQ(Make<CPlugVisualIndexedTriangles>(empty).Stripify(true, 16), nullptr);
    SetGeometry(tri, GridVertices(), GridIndices());
    const auto original = Faces(tri, Stored(tri));

    // Lists only: same vertex count, used vertices in first-use order, zeros behind them.
    const CMwNodRef list(tri.Stripify(false, 24));
    ASSERT_NE(list.Get(), nullptr);
    auto& out = static_cast<CPlugVisualIndexedTriangles&>(*list.Get());
    EXPECT_EQ(out.GetClassId(), CPlugVisualIndexedTriangles::s_ClassId);
    // The stripifier's options stay as the call set them.
    EXPECT_TRUE(plug::Stripifier::ListOutputOnly());
    EXPECT_EQ(plug::Stripifier::VertexCacheSize(), 24);
    EXPECT_EQ(out.GetVertexCount(), 27u);
    const Indices indices = Stored(out);
    u16 next = 0;
    for (u16 i : indices) {
        EXPECT_LE(i, next);
        if (i == next)
            ++next;
    }
    EXPECT_EQ(next, 25u);
    for (u32 i = 25; i < 27; ++i) {
        EXPECT_EQ(out.GetOwnVertices()[i].m_Position.y, 0.0f);
        EXPECT_EQ(out.GetOwnVertices()[i].m_Color[0], 0.0f);
    }
    EXPECT_EQ(Faces(out, indices), original);

    // Strips: the expansion holds the same triangles with their winding.
    const CMwNodRef strip(tri.Stripify(true, 16));
    ASSERT_NE(strip.Get(), nullptr);
    auto& s = static_cast<CPlugVisualIndexedStrip&>(*strip.Get());
    EXPECT_EQ(s.GetClassId(), CPlugVisualIndexedStrip::s_ClassId);
    EXPECT_EQ(s.m_TriangleCount, 32u);
    EXPECT_EQ(Faces(s, Expanded(s)), original);

    // Any visual with indices strips, here a 3D test visual that hands them out by copy only.
    CMwNodRef otherHeld(new CPlugVisual3DTest);
    auto& other = static_cast<CPlugVisual3DTest&>(*otherHeld.Get());
    FillSampleVertices(other, 4);
    other.m_Indices = {0, 1, 2, 2, 1, 3};
    other.m_CopyOnly = true;
    const CMwNodRef fromOther(other.Stripify(false, 16));
    ASSERT_NE(fromOther.Get(), nullptr);
    EXPECT_EQ(Stored(static_cast<CPlugVisualIndexed&>(*fromOther.Get())).size(), 6u);
    EXPECT_EQ(static_cast<CPlugVisualIndexed&>(*fromOther.Get()).GetOwnVertexCount(), 4u);

    // An index past the vertex count: no visual.
    CMwNodRef badHeld;
    auto& bad = Make<CPlugVisualIndexedTriangles>(badHeld);
    SetGeometry(bad, Row(3), {0, 1, 5});
    EXPECT_EQ(bad.Stripify(false, 16), nullptr);
}

} // namespace
