// The census and the class-list check of the plug library, and its start-up.
#include "plug/PlugClasses.h"
#include "plug/PlugStart.h"
#include "plug/bitmap/PlugBitmapRender.h"
#include "plug/bitmap/PlugBitmapShader.h"
#include "plug/bitmap/PlugFile.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/bitmap/PlugFileJpg.h"
#include "plug/bitmap/PlugFileTga.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugLight.h"
#include "plug/shader/PlugMaterialCustom.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeLight.h"
#include "plug/tree/PlugTreeVisualMip.h"
#include "plug/visual/PlugBlendShapes.h"
#include "plug/visual/PlugVisual2D.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"
#include "tests/support/MwClassListCheck.h"

namespace {

class PlugClassList : public CPlugFixture {};

// Every record of the library is filed once, under engine 9, the Graphic engine 4 for the
// light models or the Function engine 5 for the time functions, with member ids that fit its
// class and a registered parent.
TEST_F(PlugClassList, Census) {
    const CMwClassCensus census = MwTakeClassCensus(g_PlugClassList);
    EXPECT_EQ(g_PlugClassList.m_Count, 80u);
    EXPECT_EQ(census.PerEngine[0x09], 66u);
    EXPECT_EQ(census.PerEngine[0x04], 6u);
    EXPECT_EQ(census.PerEngine[0x05], 8u);
    // CPlugFile, CPlugFileImg, CPlugFileVideo, the three GPU program bases, the visual base, the
    // 3D visual base, the indexed visual base, the 2D visual base, the render base, the two shader
    // bases, the three function bases, the collision surface base, the material effect base and the
    // tree generator base are abstract; the light, visual and tree functions are records only.
    EXPECT_EQ(census.WithoutFactory, 22u);
}

// CPlug, the picture file classes, the zip classes, the vertex stream, the index buffer, the
// bitmap, the generated image, the text file, the two HLSL and two assembler programs, the six
// lights, the applied shader, the shader pass, the shader payload, the render targets, the legacy
// render record, the function list, the layer animation, the light nod, the blend shapes, the two
// collision surfaces, the two indexed visuals, the sphere, the quads, box quads, triangles, sprite
// and 2D quads visuals, the three texture layer classes, the material effect list, the material,
// the custom material, the scene tree node, the solid, the editable mesh, the level-of-detail node,
// the light node, the model, its node and its lod mesh are made, filled, written and read back. The
// member records cannot fill the two geometry classes (none is writable), the blend shapes'
// targets, a visual's vertices and indices, the custom material's slots, values and flags or a
// mesh's polygons: they get content here. A render's filters are given the form every load gives
// them; the shader payload holds a shader, which the archive stores as a node index. A crystal gets
// a mesh of one quad. A solid gets a small tree, which its reference reads back as; a
// level-of-detail node a level, read back as a spare tree; a light node its default light, read
// back as a spare light. A model node gets a child generator (the shader) at a location, a lod mesh
// three levels without meshes. The fences and the fur are made and go through the same round too.
TEST_F(PlugClassList, ClassesRoundTrip) {
    const CMwNodRef shader(new CPlugShaderApply);
    CMwClassListCheck check;
    // What a stored reference reads back as: the shader, or for a solid a tree of its own (a
    // tree belongs to one solid only).
    CMwNod* reference = nullptr;
    const CMwNodRef spareTree(new CPlugTree);
    const CMwNodRef spareLight(new CPlugLight);
    check.Fill = [&](CMwNod& nod) {
        reference = shader.Get();
        if (nod.IsKindOf(CPlugTreeVisualMip::s_ClassId)) {
            MwFillMembers(nod);
            const CMwNodRef level(new CPlugTree);
            static_cast<CPlugTreeVisualMip&>(nod).InsertLevel(static_cast<CPlugTree*>(level.Get()),
                                                              40.0f);
            reference = spareTree.Get();
        } else if (nod.IsKindOf(CPlugTreeLight::s_ClassId)) {
            MwFillMembers(nod);
            nod.InitDefault();
            reference = spareLight.Get();
        } else if (nod.IsKindOf(CPlugVertexStream::s_ClassId)) {
            MakeInterleavedStream(static_cast<CPlugVertexStream&>(nod), 3);
        } else if (nod.IsKindOf(CPlugVisualIndexed::s_ClassId)) {
            MwFillMembers(nod);
            PlugVertexArray vertices = PlugAllocateVertices(4);
            for (u32 i = 0; i < 4; ++i)
                vertices[i] = {{f32(i), f32(i & 1), 1.0f}, {0, 0, 1}, {1, 0.5f, 0.25f, 1}};
            CFastBuffer<u16> indices;
            for (const u16 index : {0, 1, 2, 2, 1, 3})
                indices.Add(index);
            static_cast<CPlugVisualIndexed&>(nod).SetGeometry(4, std::move(vertices),
                                                              std::move(indices));
        } else if (nod.IsKindOf(CPlugVisual3D::s_ClassId)) {
            auto& visual = static_cast<CPlugVisual3D&>(nod);
            MwFillMembers(nod);
            visual.SetVertexCount(6);
            for (u32 i = 0; i < 6; ++i)
                visual.GetOwnVertices()[i] = {
                    {f32(i), f32(i & 1), 2.0f}, {0, 1, 0}, {0.5f, 1, 0.25f, 1}};
        } else if (nod.IsKindOf(CPlugVisual2D::s_ClassId)) {
            auto& visual = static_cast<CPlugVisual2D&>(nod);
            MwFillMembers(nod);
            visual.SetVertexCount(4);
            for (u32 i = 0; i < 4; ++i)
                visual.m_Vertices[i] = {{f32(i), f32(i >> 1)}, {1, 0}, {1, 0.5f, 0.25f, 1}};
        } else if (nod.IsKindOf(CPlugIndexBuffer::s_ClassId)) {
            MakeIndexBuffer(static_cast<CPlugIndexBuffer&>(nod), 7);
        } else if (nod.IsKindOf(CPlugSurfaceCrystal::s_ClassId)) {
            MwFillMembers(nod);
            PlugSurfacePolygon quad;
            quad.vertexCount = 4;
            quad.vertices[1] = {1.0f, 0.0f, 0.0f};
            quad.vertices[2] = {1.0f, 0.0f, 1.0f};
            quad.vertices[3] = {0.0f, 0.0f, 1.0f};
            quad.normal = {0.0f, 1.0f, 0.0f};
            quad.materialWord = 0x0203;
            static_cast<CPlugSurfaceCrystal&>(nod).BuildFromPolygons({&quad, 1});
        } else if (nod.IsKindOf(CPlugBlendShapes::s_ClassId)) {
            auto& blend = static_cast<CPlugBlendShapes&>(nod);
            MwFillMembers(nod);
            blend.m_RestVertices.resize(3);
            blend.m_RestVertices[2] = {{1, 2, 3}, {0, 0, 1}, 2};
            PlugBlendTarget& target = blend.m_Targets.emplace_back();
            target.m_Name.SetFromName("Smile");
            target.m_VertexIndices = {0, 2};
            target.m_Keys.resize(2);
            target.m_Keys[0] = {0.5f, {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 0}}}};
            target.m_Keys[1] = {1.0f, {{{2, 0, 0}, {0, 2, 0}}, {{0, 0, 2}, {2, 0, 0}}}};
        } else if (nod.IsKindOf(CPlugFileGen::s_ClassId)) {
            static_cast<CPlugFileGen&>(nod).GeneratePlain({0.5f, 0.25f, 1.0f, 1.0f}, 3, 2, 4);
        } else if (nod.IsKindOf(CPlugMaterialCustom::s_ClassId)) {
            auto& custom = static_cast<CPlugMaterialCustom&>(nod);
            custom.m_BitmapSlots.emplace_back(CMwId::FromName("Diffuse"), nullptr);
            CSystemParamFileGpuFx& value =
                custom.m_LoadFxReals.emplace_back(CMwId::FromName("Gloss"));
            value.SetFlags((2u << CSystemParamFileGpuFx::s_ComponentShift) |
                           (3u << CSystemParamFileGpuFx::s_ElementShift));
            value.GetValues()[2] = {0.5f, 0.25f, 0, 0};
            custom.m_OverrideFlags = 0x11;
            custom.m_ShaderFlags2 = 0x0120;
            custom.m_VIdValues = 0x0003;
            custom.m_VIdMask = 0x000F;
        } else if (nod.IsKindOf(CPlugModelMesh::s_ClassId)) {
            auto& mesh = static_cast<CPlugModelMesh&>(nod);
            mesh.SetPolyIsVertexNormal(true);
            mesh.SetPolyVertexUvLayerCount(1);
            mesh.SetPolyIsMaterialIndex(true);
            mesh.SetVertexCount(4);
            for (u32 v = 0; v < 4; ++v)
                mesh.SetVertex(v, {f32(v & 1), 0.0f, f32(v >> 1)});
            mesh.SetMaterialCount(1);
            for (u32 n : {3u, 4u}) {
                const u32 p = mesh.AddPolygon(n);
                for (u32 c = 0; c < n; ++c) {
                    mesh.SetPolygonVertex(p, c, c);
                    mesh.SetPolygonUv(p, c, 0, {f32(c), 1.0f});
                }
            }
            mesh.SetFrameCount(1);
            mesh.m_Spheres.push_back({1.0f, {0, 1, 0}, 0});
        } else if (nod.IsKindOf(CPlugModelTree::s_ClassId)) {
            auto& node = static_cast<CPlugModelTree&>(nod);
            MwFillMembers(nod);
            node.SetChildGenCount(1);
            node.SetChildGen(0, shader.Get());
            node.SetChildGenLoc(0, Iso4(Mat3{0, -1, 0, 1, 0, 0, 0, 0, 1}, Vec3{1, 2, 3}));
        } else if (nod.IsKindOf(CPlugModelLodMesh::s_ClassId)) {
            auto& lodMesh = static_cast<CPlugModelLodMesh&>(nod);
            MwFillMembers(nod);
            lodMesh.SetLevelCount(3);
            lodMesh.SetLevelDistance(0, 10.0f);
            lodMesh.SetLevelDistance(1, 50.0f);
        } else if (nod.IsKindOf(CPlugSolid::s_ClassId)) {
            // The records cannot install a tree: a small one is given here.
            auto& solid = static_cast<CPlugSolid&>(nod);
            solid.m_Physics.m_Mass = 2.5f;
            solid.m_Physics.SetOffset({1.0f, 2.0f, 3.0f});
            solid.m_Physics.m_MaxDistPerStep = 0.75f;
            solid.m_NextNodeId = 7;
            const CMwNodRef tree(new CPlugTree);
            const CMwNodRef child(new CPlugTree);
            static_cast<CPlugTree*>(child.Get())->SetIdName("Wheel");
            static_cast<CPlugTree*>(child.Get())->SetIsRooted(true);
            static_cast<CPlugTree*>(tree.Get())->AddChild(static_cast<CPlugTree*>(child.Get()));
            solid.SetTree(static_cast<CPlugTree*>(tree.Get()));
            reference = spareTree.Get();
        } else if (nod.IsKindOf(CPlugBitmapShader::s_ClassId)) {
            static_cast<CPlugBitmapShader&>(nod).SetShader(static_cast<CPlugShader*>(shader.Get()));
        } else {
            MwFillMembers(nod);
            // What a load rebuilds (a shader's reflection flag follows its refraction flag) is
            // settled before the first write.
            if (nod.IsKindOf(CPlugBitmapRender::s_ClassId) || nod.IsKindOf(CPlugShader::s_ClassId))
                nod.OnAfterLoad();
        }
    };
    check.MakeArchive = [&] { return std::make_unique<CNodIndexArchive>(reference); };
    // The sprite visual's marker chunk of non-release saves has no body.
    check.EmptyChunks = {0x09010004};
    const CMwClassListCheckCounts counts = MwCheckClassList(g_PlugClassList, check);
    EXPECT_EQ(counts.Created, 58u);
    // The lights write 1, 1, 2, 3, 4 and 5 chunks, the bitmap 6, the shader payload and render
    // targets 16, the legacy render record 1, the function list 2, the layer animation 2 (its
    // filled type, Reset, stores no parameters), the light nod 1, the applied shader its nods,
    // flag words, lighting and blending (4), the shader pass 3, each collision surface 3, the
    // blend shapes 2, each indexed visual and the sphere 11, the quads, box quads and triangles 10
    // each, the sprite 13, the 2D quads 9, the sampler 1, the addressing 3, the applied layer 4,
    // the material effect list 1, the material 4 (effect, custom material, entries, flags), the
    // custom material 4 (functions, slots, values, flags), the legacy shader 4 (function,
    // lighting, programs, textures), the scene tree node 7 (children, bones, id and model,
    // function, visual, the null reference, flags), the solid 5 (counter, skinning, tree, physics,
    // the null reference), the editable mesh 6, the level-of-detail and light nodes the scene
    // tree node's 7 and one of their own (levels, light) each, the model 2 (generator flags, tree),
    // the model node 4 (node, child generators, collision meshes, flags), the lod mesh 2 (grid,
    // levels), the fences 1 and the fur 3 (shape, seed, layers).
    EXPECT_EQ(counts.ChunksWritten, 213u);
}

// The picture file classes are images, file-backed nods and nods; each is of its own kind only.
TEST_F(PlugClassList, PictureClassKinds) {
    CMwNodRef tga(new CPlugFileTga);
    CMwNodRef jpg(new CPlugFileJpg);
    EXPECT_EQ(tga->GetClassId(), 0x09023000u);
    EXPECT_EQ(jpg->GetClassId(), 0x09022000u);
    for (u32 id : {0x09025000u, 0x09020000u, 0x0902B000u, 0x01001000u}) {
        EXPECT_TRUE(tga->IsKindOf(id)) << std::hex << id;
        EXPECT_TRUE(jpg->IsKindOf(id)) << std::hex << id;
    }
    EXPECT_TRUE(tga->IsKindOf(0x09023000));
    EXPECT_FALSE(tga->IsKindOf(0x09022000));
    EXPECT_TRUE(jpg->IsKindOf(0x09022000));
    EXPECT_FALSE(jpg->IsKindOf(0x09023000));
}

// Start-up installs the library's answers to the System engine; stopping puts the defaults back.
TEST_F(PlugClassList, StartAndStopInstallTheFileClasses) {
    ASSERT_NE(&PlugFileServices(), &PlugFileClasses());
    EXPECT_EQ(PlugFileServices().ClassIdFromFileName(u"a.tga"), 0xFFFFFFFFu);
    PlugStart();
    EXPECT_EQ(&PlugFileServices(), &PlugFileClasses());
    EXPECT_EQ(PlugFileServices().ClassIdFromFileName(u"a.tga"), 0x09023000u);
    EXPECT_EQ(PlugFileServices().ClassIdFromFileName(u"fr.mo"), 0x09055000u);
    PlugStop();
    EXPECT_NE(&PlugFileServices(), &PlugFileClasses());
    EXPECT_EQ(PlugFileServices().ClassIdFromFileName(u"a.tga"), 0xFFFFFFFFu);
}

} // namespace
