// Writes the seed corpus of PlugVisualArchiveFuzz: test visuals (empty; 3 vertices with a set, a
// skin, a bone, two streams, splits and sub-visuals; 1 000 vertices with 8 sets, a skin of 4
// indices and 3 bones; a 3D visual of 4 vertices with tangents, a skin of 2 indices, 2 bones and
// blend shapes of 2 targets of 2 keys), each saved by the archive writer in binary and in text.
//
//   MakeVisualCorpus <corpus folder of the target>
#include "ArchiveSeeds.h"
#include "CorpusFolder.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/visual/PlugBlendShapes.h"
#include "system/SystemClasses.h"
#include "tests/plug/visual/VertexStreamSamples.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <cstdio>

int main(int argc, char** argv) {
    const std::filesystem::path folder = CorpusFolderArgument(argc, argv);
    CMwIdTable::Create();
    CMwClassRegistry::AddClassList(g_MwCoreClassList);
    CMwClassRegistry::AddClassList(g_SystemClassList);
    CMwClassRegistry::AddClassList(g_PlugClassList);
    CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
    CMwClassRegistry::Init();
    bool written = true;
    {
        CMwNodRef empty(new CPlugVisualTest), small(new CPlugVisualTest),
            large(new CPlugVisualTest), stream(new CPlugVertexStream),
            skipped(new CPlugVertexStream);
        auto& s = static_cast<CPlugVisualTest&>(*small.Get());
        FillSampleVisual(s, 3, 1, 0, 2, 1);
        MakeInterleavedStream(static_cast<CPlugVertexStream&>(*stream.Get()), 3);
        static_cast<CPlugVertexStream&>(*skipped.Get()).m_Flags |= 0x8;
        s.AddVertexStream(static_cast<CPlugVertexStream*>(skipped.Get()));
        s.AddVertexStream(static_cast<CPlugVertexStream*>(stream.Get()));
        s.m_Splits.resize(2);
        s.m_Splits[1].m_First = 3;
        s.m_Splits[1].m_Box[3] = 1.0f;
        s.m_SubVisuals = {{0, 0, 3}, {1, 3, 3}};
        s.m_Skin->m_Flag = 1;
        s.m_NPatchTessLevel = 2.0f;
        s.SetUseVertexColor(true);
        s.m_Id.SetFromName("Seed");
        FillSampleVisual(static_cast<CPlugVisualTest&>(*large.Get()), 1000, 8, 3, 4, 3);
        written &= WriteArchiveSeeds(folder, "visual-empty", empty.Get());
        written &= WriteArchiveSeeds(folder, "visual-3", small.Get());
        written &= WriteArchiveSeeds(folder, "visual-1000", large.Get());

        CMwNodRef solid(new CPlugVisual3DTest), blendHeld(new CPlugBlendShapes);
        auto& v = static_cast<CPlugVisual3DTest&>(*solid.Get());
        FillSampleVertices(v, 4);
        v.m_TangentU.assign(4, Vec3{1, 0, 0});
        v.m_TangentV.assign(4, Vec3{0, 1, 0});
        v.SetSkinIndexCount(2);
        v.SetVertexCount(5);
        v.SetVertexCount(4);
        for (u32 j = 0; j < 4 * 8; ++j)
            v.m_Skin->m_Data[j] = u8(j % 8 < 2 ? j / 8 % 2 : 0);
        v.m_Skin->m_Bones.resize(2);
        v.m_Skin->m_Bones[1].t = {0, 1, 0};
        auto& blend = static_cast<CPlugBlendShapes&>(*blendHeld.Get());
        for (u32 i = 0; i < 4; ++i)
            blend.m_RestVertices.push_back({v.m_Vertices.m_Data[i].m_Position, {0, 0, 1}, 0});
        for (u32 t = 0; t < 2; ++t) {
            PlugBlendTarget& target = blend.m_Targets.emplace_back();
            target.m_Name.SetFromName(t ? "Open" : "Close");
            target.m_VertexIndices = {t, t + 2};
            for (u32 k = 0; k < 2; ++k)
                target.m_Keys.push_back(
                    {0.5f * f32(k + 1),
                     {{{f32(k), 1, 0}, {0, 1, 0}}, {{0, 0, f32(k)}, {1, 0, 0}}}});
        }
        v.SetBlendShapes(&blend);
        written &= WriteArchiveSeeds(folder, "visual-3d", solid.Get());
    }
    CMwClassRegistry::Shutdown();
    CMwIdTable::Destroy();
    if (!written) {
        std::fprintf(stderr, "a seed could not be written\n");
        return 1;
    }
    return 0;
}
