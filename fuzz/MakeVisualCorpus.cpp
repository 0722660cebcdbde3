// Writes the seed corpus of PlugVisualArchiveFuzz made here: indexed visuals (an empty triangle
// list; 3 vertices with a set, a skin, a bone, two streams, splits, sub-visuals and a triangle; a
// strip over 1 000 vertices with 8 sets, a skin of 4 indices and 3 bones; a triangle list of 4
// vertices with tangents, a skin of 2 indices, 2 bones and blend shapes of 2 targets of 2 keys;
// a strip whose vertices are a stream's only; a triangle list without an index buffer), quads
// of 10 vertices (two whole quads and a partial one) with default coordinates and a 3-float set,
// triangles of 7 vertices with two sets, 2D quads of 6 records with a set, the default sphere with
// a set, a sphere of 20 vertices (no sphere's count), box quads, and sprites on a 4 × 2 atlas
// grid with a set, each saved by the archive writer in binary and in text. The real meshes and the
// older index chunks are written by plug_tests (PlugVisualIndexedMesh.FuzzSeeds).
//
//   MakeVisualCorpus <corpus folder of the target>
#include "ArchiveSeeds.h"
#include "CorpusFolder.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/visual/PlugBlendShapes.h"
#include "plug/visual/PlugVisual2D.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "plug/visual/PlugVisualQuads.h"
#include "plug/visual/PlugVisualSprite.h"
#include "system/SystemClasses.h"
#include "tests/plug/visual/VertexStreamSamples.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <cstdio>

namespace {

void SetIndices(CPlugVisualIndexed& visual, std::initializer_list<u16> indices) {
    visual.GetIndexBuffer()->SetIndices(indices.begin(), u32(indices.size()));
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = CorpusFolderArgument(argc, argv);
    CMwIdTable::Create();
    CMwClassRegistry::AddClassList(g_MwCoreClassList);
    CMwClassRegistry::AddClassList(g_SystemClassList);
    CMwClassRegistry::AddClassList(g_PlugClassList);
    CMwClassRegistry::Init();
    bool written = true;
    {
        CMwNodRef empty(new CPlugVisualIndexedTriangles), small(new CPlugVisualIndexedTriangles),
            large(new CPlugVisualIndexedStrip), stream(new CPlugVertexStream),
            skipped(new CPlugVertexStream);
        auto& s = static_cast<CPlugVisualIndexedTriangles&>(*small.Get());
        FillSampleVisual(s, 3, 1, 0, 2, 1);
        SetIndices(s, {0, 1, 2});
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
        auto& l = static_cast<CPlugVisualIndexedStrip&>(*large.Get());
        FillSampleVisual(l, 1000, 8, 3, 4, 3);
        FillSampleVertices(l, 1000);
        std::vector<u16> strip;
        for (u16 i = 0; i < 1000; ++i)
            strip.push_back(u16(i % 17 == 5 ? i - 1 : i));
        l.GetIndexBuffer()->SetIndices(strip.data(), u32(strip.size()));
        written &= WriteArchiveSeeds(folder, "indexed-empty", empty.Get());
        written &= WriteArchiveSeeds(folder, "indexed-3", small.Get());
        written &= WriteArchiveSeeds(folder, "strip-1000", large.Get());

        CMwNodRef streamOnly(new CPlugVisualIndexedStrip),
            noBuffer(new CPlugVisualIndexedTriangles);
        auto& so = static_cast<CPlugVisualIndexedStrip&>(*streamOnly.Get());
        so.AddVertexStream(static_cast<CPlugVertexStream*>(stream.Get()));
        SetIndices(so, {0, 1, 2, 0, 1});
        written &= WriteArchiveSeeds(folder, "strip-stream", streamOnly.Get());
        auto& nb = static_cast<CPlugVisualIndexedTriangles&>(*noBuffer.Get());
        FillSampleVertices(nb, 3);
        nb.m_IndexBuffer.Set(nullptr);
        written &= WriteArchiveSeeds(folder, "indexed-nobuffer", noBuffer.Get());

        CMwNodRef solid(new CPlugVisualIndexedTriangles), blendHeld(new CPlugBlendShapes);
        auto& v = static_cast<CPlugVisualIndexedTriangles&>(*solid.Get());
        FillSampleVertices(v, 4);
        SetIndices(v, {0, 1, 2, 2, 1, 3, 3, 3, 0});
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
        written &= WriteArchiveSeeds(folder, "indexed-3d", solid.Get());

        CMwNodRef quadsHeld(new CPlugVisualQuads), trianglesHeld(new CPlugVisualTriangles),
            flatHeld(new CPlugVisualQuads2D);
        auto& quads = static_cast<CPlugVisualQuads&>(*quadsHeld.Get());
        FillSampleVisual(quads, 10, 1, 1, 0, 0);
        FillSampleVertices(quads, 10);
        quads.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
        written &= WriteArchiveSeeds(folder, "quads-partial", &quads);
        auto& triangles = static_cast<CPlugVisualTriangles&>(*trianglesHeld.Get());
        FillSampleVisual(triangles, 7, 2, 0, 0, 0);
        FillSampleVertices(triangles, 7);
        written &= WriteArchiveSeeds(folder, "triangles-7", &triangles);
        auto& flat = static_cast<CPlugVisualQuads2D&>(*flatHeld.Get());
        flat.SetVertexCount(6);
        for (u32 i = 0; i < 6; ++i)
            flat.m_Vertices[i] = {{f32(i & 1), f32(i >> 1)}, {1, 0}, {1, 0.5f, 0.25f, 1}};
        flat.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
        written &= WriteArchiveSeeds(folder, "quads2d-6", &flat);

        CMwNodRef sphereHeld(new CPlugVisualSphere), oddHeld(new CPlugVisualSphere),
            boxHeld(new CPlugVisualBoxQuads), spriteHeld(new CPlugVisualSprite);
        auto& sphere = static_cast<CPlugVisualSphere&>(*sphereHeld.Get());
        sphere.InitDefault();
        sphere.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
        written &= WriteArchiveSeeds(folder, "sphere-8", &sphere);
        auto& odd = static_cast<CPlugVisualSphere&>(*oddHeld.Get());
        FillSampleVertices(odd, 20);
        SetIndices(odd, {0, 1, 2, 17, 18, 19});
        odd.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
        written &= WriteArchiveSeeds(folder, "sphere-20", &odd);
        auto& box = static_cast<CPlugVisualBoxQuads&>(*boxHeld.Get());
        box.Generate({-1, 0, -2}, {1, 3, 2});
        written &= WriteArchiveSeeds(folder, "boxquads", &box);
        auto& sprite = static_cast<CPlugVisualSprite&>(*spriteHeld.Get());
        sprite.SetAtlasGrid(4 | 2u << 16);
        sprite.SetSpriteFlags(CPlugVisualSprite::s_UseTextureAtlasBit |
                              CPlugVisualSprite::s_RadiusInScreenBit | 1);
        sprite.SetVertexCount(5);
        for (u32 i = 0; i < 5; ++i)
            sprite.SetSprite(i, {f32(i), 0.5f * f32(i), 1.0f}, 1.0f + f32(i), {1, 0.5f, 0.25f, 1},
                             0.0f, i % 2 ? 0.5f : 2.0f, i);
        sprite.m_GlobalDirection = {0, 0, 1};
        sprite.m_PivotPoint = {0.5f, 0.25f};
        sprite.AddDefaultTexCoordSet(1, 1, 0, 0, 0);
        written &= WriteArchiveSeeds(folder, "sprite-atlas", &sprite);
    }
    CMwClassRegistry::Shutdown();
    CMwIdTable::Destroy();
    if (!written) {
        std::fprintf(stderr, "a seed could not be written\n");
        return 1;
    }
    return 0;
}
