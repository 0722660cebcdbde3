// Fuzzes the loading of archive images whose main nod is an editable mesh: the current chunks
// and the older geometry forms, materials, shaders and extension nods, with the core, system and
// plug classes registered.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation, and a failed load
// leaves no nod behind. A loaded mesh answers every member, and every index it holds (corners,
// sprites, blend shapes, influences, polygon records) is in range of what it indexes; it saves,
// loads and saves again to the same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "plug/PlugClasses.h"
#include "plug/model/PlugModelMesh.h"
#include "system/SystemClasses.h"
#include "system/fid/SystemFidFile.h"

#include <memory>

namespace {

constexpr const char* kMembers[] = {"VertexCount",
                                    "InfluenceCount",
                                    "BlendShapeCount",
                                    "FrameCount",
                                    "VertexInfluenceCount",
                                    "PolyCount",
                                    "TriCount",
                                    "QuadCount",
                                    "PolyIsMaterialIndex",
                                    "PolyIsSmoothingGroup",
                                    "PolyIsVertexNormal",
                                    "PolyIsVertexColor",
                                    "PolyVertexUvLayerCount",
                                    "PolyIsVertexTangent",
                                    "SpriteCount",
                                    "SpriteIsMaterialIndex",
                                    "SpriteIsDiameter",
                                    "SpriteIsColor",
                                    "SpriteIsRotAngle",
                                    "SpriteIsXYRatio",
                                    "SpriteIsTextureAtlas",
                                    "Exts"};

// Every member answers, and every index the mesh holds is in range.
void Exercise(CPlugModelMesh& mesh) {
    for (const char* name : kMembers) {
        CMwMemberPath path;
        FUZZ_CHECK(path.ParseFromText(CMwNod::s_NoClassId, &mesh, CClassicString(name)) == 0);
        CMwParamValue out;
        FUZZ_CHECK(mesh.GetParam(&path, &out) == 0);
    }
    const PlugMeshPolyFormat& format = mesh.GetPolyFormat();
    const u32 vertices = mesh.GetVertexCount();
    f32 sum = 0.0f;
    for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
        const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
        for (u32 c = 0; c < group.m_N; ++c) {
            const u32 corner = mesh.GetPolygonCorner(p, c);
            FUZZ_CHECK(corner < group.m_Vertices.size());
            FUZZ_CHECK(group.m_Vertices[corner] < vertices);
            sum += mesh.m_Vertices[group.m_Vertices[corner]].x;
            if (format.Has(PlugMeshPolyFormat::s_VertexNormalBit))
                sum += group.m_Normals.at(corner).y;
            if (format.Has(PlugMeshPolyFormat::s_VertexColorBit))
                sum += group.m_Colors.at(corner).a;
            for (u32 l = 0; l < format.m_UvLayerCount; ++l)
                sum += group.m_Uvs.at(l + size_t(corner) * format.m_UvLayerCount).x;
            if (format.HasTangents())
                sum += group.m_Tangents.at(corner).v.z;
        }
        if (format.Has(PlugMeshPolyFormat::s_MaterialIndexBit)) {
            const u32 material = mesh.m_PolyMaterials.at(p);
            FUZZ_CHECK(material == CPlugModelMesh::s_NoMaterial ||
                       material < mesh.m_Materials.size());
        }
        if (format.Has(PlugMeshPolyFormat::s_SmoothingGroupBit))
            sum += f32(mesh.m_PolySmoothingGroups.at(p) & 1);
    }
    for (u32 vertex : mesh.m_SpriteVertices)
        FUZZ_CHECK(vertex < vertices);
    for (u32 bone : mesh.m_VertexBones)
        FUZZ_CHECK(bone < mesh.GetInfluenceCount());
    for (const PlugMeshBlendShape& shape : mesh.m_BlendShapes)
        for (u32 vertex : shape.m_Vertices)
            FUZZ_CHECK(vertex < vertices);
    FUZZ_CHECK(size_t(mesh.GetFrameCount()) * vertices == mesh.m_Frames.size());
    const CMwNodRef fresh(new CPlugModelMesh);
    const auto& empty = static_cast<CPlugModelMesh&>(*fresh.Get());
    if (format.IsSameAs(empty.GetPolyFormat()))
        FUZZ_CHECK(mesh.GetVertexInfluenceCount() == 0);
    (void)mesh.GetSpriteFormat().IsSameAs(empty.GetSpriteFormat());
    (void)sum;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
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
        if (nod && nod->IsKindOf(CPlugModelMesh::s_ClassId)) {
            Exercise(static_cast<CPlugModelMesh&>(*nod.Get()));
            FuzzCheckSaveReloads(nod.Get());
        }
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
