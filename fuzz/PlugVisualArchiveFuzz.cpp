// Fuzzes the loading of archive images whose main nod is a visual: the geometry chunks (sets,
// skin, bones, streams), the older geometry chunks, sub-visuals, splits, the function reference
// and the switches, the 3D visual's vertices, tangents and blend shapes, with the core, system and
// plug classes and the concrete test visuals registered.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation past the bytes given,
// and a failed load leaves no nod behind. After a load every set element, skin entry, bone,
// split and sub-visual is read, so are all members (24, or 30 for a 3D visual). A 3D visual then
// gets an index list that also names vertices past its records, and runs its box, normals, ray
// tests, a mirror and a scale, its bone boxes and a full weight on each blend target in turn.
// Then the nod saves, loads and saves again to the same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "core/nod/MwMemberPath.h"
#include "plug/PlugClasses.h"
#include "plug/visual/PlugBlendShapes.h"
#include "plug/visual/PlugVisual.h"
#include "system/SystemClasses.h"
#include "system/fid/SystemFidFile.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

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
    // Every member, read whole.
    const u32 members = visual.MemberCount();
    FUZZ_CHECK(members == (visual.IsKindOf(CPlugVisual3D::s_ClassId) ? 30u : 24u));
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

bool Finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void Run3D(CPlugVisual3DTest& visual) {
    const u32 own = visual.GetOwnVertexCount();
    FUZZ_CHECK(visual.m_TangentU.empty() || visual.m_TangentU.size() == own);
    FUZZ_CHECK(visual.m_TangentV.empty() || visual.m_TangentV.size() == own);
    // Triangles over every vertex and two past the records.
    const u32 n = std::min(visual.GetVertexCount(), 0xFFFDu) + 2;
    for (u32 i = 0; i < std::min(3 * n, 3000u); ++i)
        visual.m_Indices.push_back(u16((i * 7 + i / 3) % n));
    visual.ComputeBBox();
    visual.ComputeNormals();
    u32 sum = 0;
    for (u32 r = 0; r < 4; ++r) {
        f32 best = 0.0f;
        Vec3 normal;
        SPlugRayHit hit;
        const Vec3 origin{visual.m_BBoxCenter.x, visual.m_BBoxCenter.y + f32(r), 10.0f};
        if (visual.RayTest(origin, {0.1f * f32(r), 0, -1}, r % 2 == 0, r == 3 ? -1e30f : 0.0f,
                           &best, &normal, &hit)) {
            FUZZ_CHECK(hit.m_Triangle < visual.m_Indices.size() / 3);
            for (u16 index : hit.m_Indices)
                FUZZ_CHECK(index < visual.GetInterleavedVertices(true, false, false)->m_Count);
            sum += hit.m_Triangle;
        }
    }
    Iso4 mirror;
    mirror.R.m00 = -1.0f;
    visual.TransformAffine(mirror);
    Iso4 scale;
    scale.SetScale({2.0f, 0.5f, 1.0f}, {1.0f, 0.0f, 0.0f});
    visual.TransformAffine(scale);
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
    for (u32 i = 0; i < visual.GetOwnVertexCount(); ++i)
        sum += Finite(visual.GetOwnVertices()[i].m_Position);
    s_Sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The log would keep every line of every run.
    g_ClassicLog.m_SuspendCount = 1;
    CMwIdTable::Create();
    CMwClassRegistry::AddClassList(g_MwCoreClassList);
    CMwClassRegistry::AddClassList(g_SystemClassList);
    CMwClassRegistry::AddClassList(g_PlugClassList);
    CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
    CMwClassRegistry::Init();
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
            if (nod->IsKindOf(CPlugVisual3DTest::s_ClassId))
                Run3D(static_cast<CPlugVisual3DTest&>(*nod.Get()));
            FuzzCheckSaveReloads(nod.Get());
        }
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
