// Fuzzes the loading of archive images whose main nod is an editable mesh: the current chunks
// and the older geometry forms, materials, shaders and extension nods, with the core, system and
// plug classes registered.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation, and a failed load
// leaves no nod behind. A loaded mesh answers every member, and every index it holds (corners,
// sprites, blend shapes, influences, polygon records) is in range of what it indexes. The mesh
// operations then run on it (the clean-up with either area test, bone compaction, triangulation,
// smoothing normals, a rotation and a mirror, the normalisation of every vertex's influences),
// each leaving a mesh that the load's check accepts; it then saves, loads and saves again to the
// same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "plug/PlugClasses.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/PlugModelMesh.h"
#include "system/SystemClasses.h"
#include "system/fid/SystemFidFile.h"

#include <memory>
#include <vector>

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

// Each vertex's influences (the last weight being 1 less the stored ones) normalised and stored
// back.
void NormalizeEveryVertex(CPlugModelMesh& mesh) {
    const u32 n = mesh.GetVertexInfluenceCount();
    if (n == 0)
        return;
    std::vector<PlugMeshInfluence> list;
    for (u32 v = 0; v < mesh.GetVertexCount(); ++v) {
        list.clear();
        f32 rest = 1.0f;
        for (u32 k = 0; k < n; ++k) {
            const f32 weight = k + 1 < n ? mesh.m_VertexWeights[size_t(v) * (n - 1) + k] : rest;
            rest -= weight;
            list.push_back({mesh.m_VertexBones[size_t(v) * n + k], weight});
        }
        NormalizeVertexInfluences(list, n);
        FUZZ_CHECK(list.size() == n);
        for (u32 k = 0; k < n; ++k) {
            mesh.SetVertexBone(v, k, list[k].m_Bone);
            if (k + 1 < n)
                mesh.SetVertexWeight(v, k, list[k].m_Weight);
        }
    }
}

// The mesh operations in turn, each leaving a consistent mesh.
void Operate(CPlugModelMesh& mesh) {
    const auto check = [&] {
        FUZZ_CHECK(mesh.FindBrokenRule() == nullptr);
        Exercise(mesh);
    };
    const u32 sprites = mesh.GetSpriteCount();
    CleanupMesh(mesh, false);
    check();
    CleanupMesh(mesh, true);
    check();
    FUZZ_CHECK(mesh.GetSpriteCount() == sprites);
    CompactMeshBones(mesh);
    check();
    TriangulateMesh(mesh);
    check();
    for (u32 p = 0; p < mesh.GetPolyCount(); ++p)
        FUZZ_CHECK(mesh.GetPolygonGroup(p).m_N <= 3);
    ComputeSmoothingGroupNormals(mesh);
    check();
    const Iso4 rotation(Mat3{0.6f, -0.8f, 0, 0.8f, 0.6f, 0, 0, 0, 1}, {1, -2, 3});
    const Iso4 mirror(Mat3{-1, 0, 0, 0, 1, 0, 0, 0, 1}, {});
    TransformMesh(mesh, rotation);
    TransformMesh(mesh, mirror);
    check();
    NormalizeEveryVertex(mesh);
    check();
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
            Operate(static_cast<CPlugModelMesh&>(*nod.Get()));
            FuzzCheckSaveReloads(nod.Get());
        }
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
