/*
 * Registers the two test visual classes with no members or chunks, lists them in a two-entry class
 * list, and fills visuals with sample data. FillSampleVertices hands a 3D visual a freshly
 * allocated vertex array. FillSampleVisual resets a visual's texture-coordinate sets and vertex
 * count, then refills them. When the visual has a skin, it also fills the skin entries and bone
 * matrices.
 */
#include "tests/plug/visual/VisualTestNods.h"

MW_DEFINE_CLASS(CPlugVisualTest, MwFactory<CPlugVisualTest>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugVisual3DTest, MwFactory<CPlugVisual3DTest>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {
// The count 2 given to the class list below must match this array's length.
constinit CMwClassInfo* const s_Classes[] = {&CPlugVisualTest::s_ClassInfo,
                                             &CPlugVisual3DTest::s_ClassInfo};
} // namespace
constinit const CMwClassList g_PlugVisualTestClassList = {s_Classes, 2};

void FillSampleVertices(CPlugVisual3D& visual, u32 n) {
    PlugVertexArray vertices = PlugAllocateVertices(n);
    for (u32 i = 0; i < n; ++i)
        vertices[i] = {{f32(i), f32(i * i % 7), f32(i % 3)}, {0.0f, 0.0f, 1.0f}, {1, 1, 1, 1}};
    visual.SetVertices(n, std::move(vertices));
}

void FillSampleVisual(CPlugVisual& visual, u32 n, u32 sets, u32 format, u32 k, u32 bones) {
    visual.ClearTexCoordSets();
    visual.SetSkinIndexCount(k);
    // Going to zero first means the resize to n starts from an empty count, not from the visual's
    // previous count.
    visual.SetVertexCount(0);
    visual.SetVertexCount(n);
    for (u32 i = 0; i < sets; ++i) {
        TexCoordSet set;
        // Formats 0 to 2 apply to every set; any larger value cycles, so set 4 gets format 1.
        set.m_Format = format > 2 ? i % 3 : format;
        set.Allocate(n);
        auto* floats = reinterpret_cast<f32*>(set.m_Data.get());
        // The set holds n * ElementBytes / 4 floats: with 8-byte elements and n = 3, six floats i
        // + j / 64.
        for (u32 j = 0; j < n * set.ElementBytes() / 4; ++j)
            floats[j] = f32(i) + f32(j) / 64.0f;
        visual.AddTexCoordSet(set);
    }
    // Without a skin there are no entries or bones to fill.
    if (!visual.m_Skin)
        return;
    for (u32 j = 0; j < n * visual.m_Skin->m_EntryBytes; ++j)
        visual.m_Skin->m_Data[j] = u8(j / visual.m_Skin->m_EntryBytes + j);
    visual.m_Skin->m_Bones.resize(bones);
    for (u32 b = 0; b < bones; ++b) {
        visual.m_Skin->m_Bones[b].SetIdentity();
        visual.m_Skin->m_Bones[b].t = {f32(b), 1.0f, 2.0f};
    }
}
