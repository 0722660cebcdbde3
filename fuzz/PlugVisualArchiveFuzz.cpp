// Fuzzes the loading of archive images whose main nod is a visual: an indexed visual (a triangle
// list, a sphere or a strip), quads (box quads among them), triangles, 2D quads or sprites. The
// geometry chunks (sets, skin, bones, streams), the older geometry chunks, sub-visuals, splits, the
// function reference and the switches, the 3D visual's vertices, tangents and blend shapes, the
// nested index buffer and the older index chunks, with the core, system and plug classes
// registered.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation past the bytes given,
// and a failed load leaves no nod behind. After a load every set element, skin entry, bone,
// split and sub-visual is read, so are all 32 members. The visual then runs its box, normals and
// ray tests, tangents with every switch and the face-cull cones, a mirror and a scale, its bone
// boxes and a full weight on each blend target in turn, its edge and neighbour lists, two welds, an
// identity reorder (with the clean-up of a triangle list), stripping in both modes, a face flip and
// a duplicate when it has no vertices of its own. Quads, triangles and 2D quads run their index
// lists, the three texture-space queries with points and boxes taken from the input, two face
// flips and default coordinates; 2D quads also their box, ray tests and a 2D transformation. A
// sphere first makes its default coordinates for whatever vertex count it holds; sprites run
// their box, ray tests with and without a screen scale, a transformation, a clone and a grid
// rebuilt from input values.
// Then the nod saves, loads and saves again to the same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzPictureLimit.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "core/nod/MwMemberPath.h"
#include "plug/PlugClasses.h"
#include "plug/visual/PlugBlendShapes.h"
#include "plug/visual/PlugVisual.h"
#include "plug/visual/PlugVisual2D.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "plug/visual/PlugVisualQuads.h"
#include "plug/visual/PlugVisualSprite.h"
#include "system/SystemClasses.h"
#include "system/fid/SystemFidFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

volatile u32 s_Sink;

u32 Sum(const void* data, size_t bytes) {
    u32 sum = 0;
    const auto* p = static_cast<const u8*>(data);
    for (size_t i = 0; i < bytes; ++i)
        sum += p[i];
    return sum;
}

void TouchVisual(CPlugVisual& visual) {
    const u32 n = visual.GetVertexCount();
    const u32 k = visual.GetSkinIndexCount();
    FUZZ_CHECK(visual.GetTexCoordSetCount() <= kPlugVisualMaxTexCoordSets);
    FUZZ_CHECK(k <= kPlugSkinMaxIndexCount);
    FUZZ_CHECK((visual.m_Skin != nullptr) == (k > 0));
    u32 sum = 0;
    for (const TexCoordSet& set : visual.m_TexCoordSets) {
        FUZZ_CHECK(set.m_Format <= 2 && set.m_Count == n && set.m_Data);
        sum += Sum(set.m_Data.get(), size_t(set.m_Count) * set.ElementBytes());
    }
    if (const PlugVisualSkin* skin = visual.m_Skin.get()) {
        FUZZ_CHECK(skin->m_Count == n && skin->m_EntryBytes == kPlugSkinEntryBytes[k]);
        sum += Sum(skin->m_Data.get(), size_t(skin->m_Count) * skin->m_EntryBytes);
        sum += Sum(skin->m_Bones.data(), skin->m_Bones.size() * sizeof(Iso4));
    }
    for (const PlugVisualSplit& split : visual.m_Splits)
        sum += split.m_First + split.m_Count + split.m_RuntimeA + split.m_RuntimeB +
               Sum(split.m_Box, sizeof split.m_Box);
    sum += Sum(visual.m_SubVisuals.data(), visual.m_SubVisuals.size() * sizeof(PlugSubVisual));
    for (u32 i = 0; i < visual.m_VertexStreams.m_Count; ++i)
        FUZZ_CHECK(visual.m_VertexStreams[i] != nullptr);
    // Every member, read whole: 32 on indexed visuals, 41 on sprites, 30 on the other 3D ones,
    // 24 on 2D ones.
    const u32 members = visual.MemberCount();
    FUZZ_CHECK(members == (visual.IsKindOf(CPlugVisualIndexed::s_ClassId)  ? 32u
                           : visual.IsKindOf(CPlugVisualSprite::s_ClassId) ? 41u
                           : visual.IsKindOf(CPlugVisual3D::s_ClassId)     ? 30u
                                                                           : 24u));
    for (u32 i = 0; i < members; ++i) {
        CMwMemberPath path;
        path.Reserve(1);
        path.PushFront(reinterpret_cast<MwPathValue>(
            CMwClassRegistry::GetMemberInfo(visual.MemberIdByIndex(i))));
        path.m_Kinds[0] = MwPathItem_Member;
        path.Reset();
        CMwParamValue value;
        if (visual.GetParam(&path, &value) == 0 && value.Value == value.Scratch)
            sum += Sum(value.Scratch, 4);
    }
    s_Sink = sum;
}

// The stored indices, which name vertices past the records as a loaded file may.
void CheckIndexList(CPlugVisual& visual) {
    const u32 n = visual.GetIndexCount(nullptr);
    std::vector<u16> indices(n);
    visual.CopyIndices(indices.data());
    s_Sink = Sum(indices.data(), indices.size() * 2);
}

void RunIndexed(CPlugVisualIndexed& visual) {
    const u32 own = visual.GetOwnVertexCount();
    FUZZ_CHECK(visual.m_TangentU.empty() || visual.m_TangentU.size() == own);
    FUZZ_CHECK(visual.m_TangentV.empty() || visual.m_TangentV.size() == own);
    CheckIndexList(visual);
    visual.ComputeBBox();
    visual.ComputeNormals();
    // Tangents from set 0 with every combination of the switches: the arrays are empty or one
    // entry per own vertex, whatever the sub-visual records and indices say.
    for (u32 switches = 0; switches < 8; ++switches) {
        const bool made = visual.ComputeTangents(0, switches & 1, switches & 2, switches & 4);
        FUZZ_CHECK(made == (visual.GetTexCoordSetCount() > 0));
        FUZZ_CHECK(visual.m_TangentU.size() == (made && (switches & 2) ? own : 0));
        FUZZ_CHECK(visual.m_TangentV.size() == (made && (switches & 4) ? own : 0));
    }
    // The cones, on visuals of up to 10 000 triangles: normals that differ only in their last
    // bits defeat the pruning of the pair search, which then compares every pair.
    if (visual.GetIndexCount(nullptr) <= 30000) {
        const u32 cones = visual.ComputeFaceCull();
        FUZZ_CHECK((cones != 0) == (visual.m_FaceCull != nullptr));
        FUZZ_CHECK((visual.m_Flags & CPlugVisual::s_FaceCullPendingBit) == 0);
    }
    u32 sum = 0;
    const u32 triangles = visual.GetIndexCount(nullptr) / 3;
    for (u32 r = 0; r < 4; ++r) {
        f32 best = 0.0f;
        Vec3 normal;
        SPlugRayHit hit;
        const Vec3 origin{visual.m_BBoxCenter.x, visual.m_BBoxCenter.y + f32(r), 10.0f};
        if (visual.RayTest(origin, {0.1f * f32(r), 0, -1}, r % 2 == 0, r == 3 ? -1e30f : 0.0f,
                           &best, &normal, &hit)) {
            FUZZ_CHECK(hit.m_Triangle < triangles);
            for (u16 index : hit.m_Indices)
                FUZZ_CHECK(index < visual.GetInterleavedVertices(true, false, false)->m_Count);
            sum += hit.m_Triangle;
        }
    }
    // Edges and neighbours.
    const u32 edges = visual.GetEdgeIndexCount();
    FUZZ_CHECK(edges % 2 == 0 && edges <= 2 * visual.GetIndexCount(nullptr));
    std::vector<u16> edgeList(edges);
    visual.CopyEdgeIndices(edgeList.data());
    sum += Sum(edgeList.data(), edgeList.size() * 2);
    CFastBuffer<u16> neighbours;
    for (u32 v : {0u, 1u, own / 2, 0xFFFFu}) {
        visual.GetNeighbourVertices(v, neighbours);
        sum += neighbours.m_Count;
    }
    neighbours.FreeItems();
    // Stripping in both modes, from the loaded lists.
    for (const bool strips : {false, true}) {
        const CMwNodRef made(visual.Stripify(strips, strips ? 16 : 24));
        if (auto* out = static_cast<CPlugVisualIndexed*>(made.Get())) {
            // The own records are copied (streams are not), renumbered below the count.
            FUZZ_CHECK(out->GetOwnVertexCount() == own);
            u32 count = 0;
            const u16* data = nullptr;
            out->GetIndexArray(&count, &data);
            for (u32 i = 0; i < count; ++i)
                FUZZ_CHECK(data[i] < visual.GetVertexCount());
            CheckIndexList(*out);
        }
    }
    // A duplicate shares the buffer; only a visual without its own vertices makes one.
    if (const CMwNodRef copy(visual.Duplicate(2)); copy) {
        FUZZ_CHECK(own == 0);
        FUZZ_CHECK(static_cast<CPlugVisualIndexed*>(copy.Get())->GetIndexBuffer() ==
                   visual.GetIndexBuffer());
    }
    Iso4 mirror;
    mirror.R.m00 = -1.0f;
    visual.TransformAffine(mirror);
    Iso4 scale;
    scale.SetScale({2.0f, 0.5f, 1.0f}, {1.0f, 0.0f, 0.0f});
    visual.TransformAffine(scale);
    visual.FlipFaces();
    visual.ComputeBoneBoxes();
    if (const PlugVisualSkin* skin = visual.m_Skin.get())
        FUZZ_CHECK(skin->m_Bones.empty() || skin->m_BoneBoxes.size() == skin->m_Bones.size());
    if (CPlugBlendShapes* blend = visual.GetBlendShapes()) {
        FUZZ_CHECK(blend->m_Visual == &visual);
        FUZZ_CHECK(blend->m_BlendVals.m_Count == blend->m_Targets.size());
        for (u32 i = 0; i < blend->m_BlendVals.m_Count; ++i) {
            if (i > 0)
                blend->SetBlendVal(i - 1, 0.0f);
            FUZZ_CHECK(blend->SetBlendVal(i, 1.0f));
        }
        FUZZ_CHECK(!blend->SetBlendVal(blend->m_BlendVals.m_Count, 1.0f));
    }
    // Welds (vertices crowded within the tolerance of one point are all compared with each
    // other: kept to 16 384 vertices), then an identity reorder with the clean-up.
    if (own <= 16384) {
        const u32 merged = visual.WeldVertices(0.01f, 0.05f, 0.01f, 0.01f, true);
        FUZZ_CHECK(merged < std::max(own, 1u));
        visual.WeldVertices(0.0f, 0.002f, 0.0f, 0.0f, false);
    }
    // A reorder moves the own records: a visual drawn from a stream has none to move (it would
    // get records that its geometry chunk does not count).
    const u32 n = visual.GetVertexCount();
    std::vector<PlugVertexReorder> identity(n);
    for (u32 i = 0; i < n; ++i)
        identity[i] = {i, i};
    if (visual.GetVertexStreamCount() == 0)
        visual.ReorderVertices(n, identity.data());
    if (visual.GetVertexStreamCount() == 0 &&
        visual.IsKindOf(CPlugVisualIndexedTriangles::s_ClassId)) {
        // The clean-up leaves whole triangles over existing, distinct vertices.
        u32 count = 0;
        const u16* data = nullptr;
        visual.GetIndexArray(&count, &data);
        const u32 vertices = visual.GetVertexCount();
        for (u32 t = 0; t + 3 <= count; t += 3) {
            FUZZ_CHECK(data[t] < vertices && data[t + 1] < vertices && data[t + 2] < vertices);
            FUZZ_CHECK(data[t] != data[t + 1] && data[t + 1] != data[t + 2] &&
                       data[t] != data[t + 2]);
        }
    }
    CheckIndexList(visual);
    for (u32 i = 0; i < visual.GetOwnVertexCount(); ++i)
        sum += IsFinite(visual.GetOwnVertices()[i].m_Position);
    s_Sink = sum;
}

// Floats taken from the input (its last bytes, wrapping), for query points and boxes.
struct InputFloats {
    const u8* Data;
    size_t Size;
    size_t Next = 0;

    f32 Take() {
        u8 bytes[4] = {};
        for (u8& b : bytes)
            b = Size ? Data[Size - 1 - (Next++ % Size)] : 0;
        f32 f;
        std::memcpy(&f, bytes, 4);
        return f;
    }
};

// The visuals whose triangles follow from the vertex order.
void RunOrdered(CPlugVisual& visual, InputFloats& input) {
    const u32 n = visual.GetVertexCount();
    const u32 count = visual.GetIndexCount(nullptr);
    FUZZ_CHECK(count % 3 == 0 || visual.IsKindOf(CPlugVisualTriangles::s_ClassId));
    FUZZ_CHECK(count <= std::max(n, n / 4 * 6));
    std::vector<u16> indices(count);
    visual.CopyIndices(indices.data());
    // Indices name existing vertices (past 65 536 vertices they wrap at 16 bits).
    for (u32 i = 0; i < count; ++i)
        FUZZ_CHECK(n > 0x10000 || indices[i] < n);
    u32 sum = Sum(indices.data(), indices.size() * 2);
    // The queries, on every set and one past them, from a few starts.
    const u32 sets = visual.GetTexCoordSetCount();
    for (u32 set = 0; set <= sets; ++set) {
        for (const u32 start : {0u, n / 2, n, 0xFFFFFFFFu}) {
            const Vec2 point{input.Take(), input.Take()};
            const f32 box[4] = {input.Take(), input.Take(), input.Take(), input.Take()};
            u32 position = start;
            u16 corners[3] = {};
            if (visual.FindTexSpaceTriangle(box, set, &position, corners)) {
                FUZZ_CHECK(set < sets && position + 3 <= n && position % 3 == 0);
                FUZZ_CHECK(corners[0] == u16(position) && corners[2] == u16(position + 2));
            }
            position = start;
            SPlugRayHit hit;
            if (visual.FindTexSpaceHit(point, set, &position, &hit)) {
                FUZZ_CHECK(set < sets && position + 3 <= n && hit.m_Triangle == position / 3);
                sum += u32(hit.m_U >= 0.0f) + u32(hit.m_V >= 0.0f);
            }
            position = start;
            SPlugVertex3D out{};
            if (visual.FindTexSpaceVertex(point, &out, set, &position))
                FUZZ_CHECK(set < sets && (!visual.IsKindOf(CPlugVisualTriangles::s_ClassId) ||
                                          position + 3 <= n));
            sum += Sum(&out, sizeof out);
        }
    }
    if (visual.IsKindOf(CPlugVisual3D::s_ClassId)) {
        CFastBuffer<u16> neighbours;
        for (const u32 v : {0u, n / 2, n - 1, n, 0xFFFFu}) {
            static_cast<CPlugVisual3D&>(visual).GetNeighbourVertices(v, neighbours);
            for (u32 i = 0; i < neighbours.m_Count; ++i)
                FUZZ_CHECK(n > 0x10000 || neighbours[i] < n);
        }
        neighbours.FreeItems();
    }
    visual.FlipFaces();
    visual.FlipFaces();
    TexCoordSet made;
    made.m_Format = n % 3;
    visual.MakeDefaultTexCoords(made, 0);
    FUZZ_CHECK(made.m_Count == visual.GetTexCoordVertexCount());
    sum += Sum(made.m_Data.get(), size_t(made.m_Count) * made.ElementBytes());
    if (visual.IsKindOf(CPlugVisual2D::s_ClassId)) {
        auto& flat = static_cast<CPlugVisual2D&>(visual);
        flat.ComputeBBox();
        for (u32 r = 0; r < 4; ++r) {
            f32 best = 0.0f;
            Vec3 normal;
            SPlugRayHit hit;
            const Vec3 origin{input.Take(), input.Take(), r % 2 ? 10.0f : -10.0f};
            if (flat.RayTest(origin, {0.01f * f32(r), 0, r % 2 ? -1.0f : 1.0f}, r < 2,
                             r == 3 ? -1e30f : 0.0f, &best, &normal, &hit)) {
                FUZZ_CHECK(hit.m_Triangle < count / 3);
                for (const u16 index : hit.m_Indices)
                    FUZZ_CHECK(index < n);
            }
            FUZZ_CHECK(normal.x == 0.0f && normal.y == 0.0f && normal.z == -1.0f);
        }
        const f32 m[6] = {input.Take(), input.Take(), input.Take(),
                          input.Take(), input.Take(), input.Take()};
        flat.Transform2D(m);
        FUZZ_CHECK(flat.GetVertexCount() == n);
    }
    s_Sink = sum;
}

// The sphere's coordinates for the count it holds, in every format: the search ends and every
// write stays inside the set (one element per vertex).
void RunSphere(CPlugVisualSphere& sphere) {
    u32 sum = 0;
    for (u32 format = 0; format < 3; ++format) {
        TexCoordSet made;
        made.m_Format = format;
        sphere.MakeDefaultTexCoords(made, 0);
        FUZZ_CHECK(made.m_Count == sphere.GetTexCoordVertexCount());
        sum += Sum(made.m_Data.get(), size_t(made.m_Count) * made.ElementBytes());
    }
    s_Sink = sum;
}

void RunSprite(CPlugVisualSprite& sprite, InputFloats& input) {
    const u32 cells = u32(sprite.m_AtlasGridCountU) * sprite.m_AtlasGridCountV;
    FUZZ_CHECK(cells >= 1 && cells <= CPlugVisualSprite::s_MaxAtlasCells);
    FUZZ_CHECK(sprite.m_AtlasCells.m_Count == cells);
    const u32 n = sprite.GetOwnVertexCount();
    sprite.ComputeBBox();
    u32 sum = 0;
    for (u32 r = 0; r < 4; ++r) {
        const Vec4 scale{input.Take(), input.Take(), input.Take(), input.Take()};
        sprite.m_SpriteFlags ^= r == 2 ? CPlugVisualSprite::s_RadiusInScreenBit : 0;
        f32 best = 0.0f;
        Vec3 normal;
        SPlugRayHit hit;
        const Vec3 origin{input.Take(), input.Take(), input.Take()};
        if (sprite.RayTest(origin, {0, 0, 1}, false, 0.0f, &best, &normal, &hit,
                           r % 2 ? &scale : nullptr)) {
            FUZZ_CHECK(hit.m_Triangle < n && normal.z == -1.0f);
            sum += hit.m_Triangle;
        }
    }
    Iso4 m;
    m.R.m00 = input.Take();
    m.R.m11 = input.Take();
    m.R.m21 = input.Take();
    m.t = {input.Take(), input.Take(), input.Take()};
    sprite.TransformAffine(m);
    FUZZ_CHECK(sprite.GetOwnVertexCount() == n);
    {
        const CMwNodRef clone(sprite.Clone());
        auto& copy = static_cast<CPlugVisualSprite&>(*clone.Get());
        FUZZ_CHECK(copy.m_SpriteFlags == sprite.m_SpriteFlags &&
                   copy.m_AtlasCells.m_Count == sprite.m_AtlasCells.m_Count);
    }
    // A grid from input values: accepted and rebuilt, or refused with the grid unchanged.
    f32 raw = input.Take();
    u32 grid;
    std::memcpy(&grid, &raw, sizeof grid);
    const u16 u = sprite.m_AtlasGridCountU, v = sprite.m_AtlasGridCountV;
    if (sprite.SetAtlasGrid(grid))
        FUZZ_CHECK(sprite.m_AtlasCells.m_Count ==
                   std::max(grid & 0xFFFF, 1u) * std::max(grid >> 16, 1u));
    else
        FUZZ_CHECK(sprite.m_AtlasGridCountU == u && sprite.m_AtlasGridCountV == v &&
                   sprite.m_AtlasCells.m_Count == cells);
    s_Sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
    FuzzLimitPictures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const u32 before = CMwNod::GetLiveNodCount();
    {
        std::unique_ptr<CSystemFidMemory> fid(new CSystemFidMemory);
        CSystemArchive archive;
        CMwNodRef nod(FuzzLoadBytes(archive, fid.get(), data, size));
        if (nod && nod->IsKindOf(CPlugVisual::s_ClassId)) {
            TouchVisual(static_cast<CPlugVisual&>(*nod.Get()));
            InputFloats input{data, size};
            if (nod->IsKindOf(CPlugVisualSphere::s_ClassId))
                RunSphere(static_cast<CPlugVisualSphere&>(*nod.Get()));
            if (nod->IsKindOf(CPlugVisualSprite::s_ClassId))
                RunSprite(static_cast<CPlugVisualSprite&>(*nod.Get()), input);
            else if (nod->IsKindOf(CPlugVisualIndexed::s_ClassId))
                RunIndexed(static_cast<CPlugVisualIndexed&>(*nod.Get()));
            else if (nod->IsKindOf(CPlugVisualQuads::s_ClassId) ||
                     nod->IsKindOf(CPlugVisualTriangles::s_ClassId) ||
                     nod->IsKindOf(CPlugVisual2D::s_ClassId))
                RunOrdered(static_cast<CPlugVisual&>(*nod.Get()), input);
            FuzzCheckSaveReloads(nod.Get());
        }
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
