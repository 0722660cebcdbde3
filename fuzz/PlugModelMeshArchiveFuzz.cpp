// Fuzzes the loading of archive images whose main nod is an editable mesh: the current chunks
// and the older geometry forms, materials, shaders and extension nods, with the core, system and
// plug classes registered; and of images whose main nod is one of the mesh's extensions that
// build meshes, the fences and the fur (their shapes, maps and materials).
//
// A load ends loaded or failed, never in a fault, a hang or an allocation, and a failed load leaves
// no nod behind. A loaded mesh answers every member, and every index it holds (corners, sprites,
// blend shapes, influences, polygon records) is in range of what it indexes. The sub-mesh
// operations run on it with choices taken from the input's last bytes (the split by material, a
// copy of chosen polygons and sprites with repeats and in reverse order, an extraction of chosen
// material numbers, the merge of the mesh with itself at two locations, a grid split with sizes
// that are not a number, tiny or huge among them): every mesh they make passes the load's check and
// holds its indices in range, a copy saves and loads again to the same bytes, and the source saves
// the same bytes as before. It is turned into a visual with the vertex-cache order on and off: a
// visual of the mesh's counts whose indices, sub-visuals, skin, texture sets, tangents and blend
// shapes stay inside its vertices, which saves, loads and saves again to the same bytes; no visual
// only where a limit says so. Its materials then get collision words from the input and it becomes
// collision surfaces: a geom of the right kind per sphere and ellipsoid, and at most one crystal
// whose triangles name vertices it holds and whose tree has the builder's shape; each saves, loads
// and saves again to the same bytes. The mesh operations then run on it (the clean-up with either
// area test, bone compaction, triangulation, smoothing normals, a rotation and a mirror, the
// normalisation of every vertex's influences), each leaving a mesh that the load's check accepts;
// it then saves, loads and saves again to the same bytes. Loaded fences build their mesh, and a
// loaded fur its strands over two fixed sources (one skinned with tangents, texture coordinates
// outside [0, 1) and a polygon whose normals cancel; one bare, without normals): each mesh built
// passes the load's check, has the polygons and vertices its builder promises, and saves, loads and
// saves again to the same bytes, as the loaded nod does.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzReader.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "plug/PlugClasses.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/MeshToSurfaces.h"
#include "plug/model/MeshToVisual.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/SubMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/tree/PlugModelFences.h"
#include "plug/tree/PlugModelFur.h"
#include "plug/tree/PlugSurface.h"
#include "plug/visual/PlugBlendShapes.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "plug/visual/PlugVisualSprite.h"
#include "system/SystemClasses.h"
#include "system/fid/SystemFidFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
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

// The indexed visual of a mesh of n visual vertices a frame: everything it holds stays inside its
// records.
void CheckIndexedVisual(const CPlugModelMesh& mesh, CPlugVisualIndexedTriangles& visual, u32 n) {
    const u32 frames = mesh.GetFrameCount();
    const u32 records = visual.GetOwnVertexCount();
    FUZZ_CHECK(records == n * (frames >= 2 ? frames : 1));
    u32 count = 0;
    const u16* indices = nullptr;
    visual.GetIndexArray(&count, &indices);
    FUZZ_CHECK(count % 3 == 0);
    for (u32 i = 0; i < count; ++i)
        FUZZ_CHECK(indices[i] < n);
    FUZZ_CHECK(visual.m_SubVisuals.size() == frames);
    for (const PlugSubVisual& sub : visual.m_SubVisuals)
        FUZZ_CHECK(u64(sub.m_FirstVertex) + n <= records && sub.m_IndexCount == count);
    if (const u32 k = visual.GetSkinIndexCount()) {
        FUZZ_CHECK(frames == 0 && k <= 4 && visual.m_Skin && visual.m_Skin->m_Data);
        FUZZ_CHECK(visual.m_Skin->m_Count == records);
        FUZZ_CHECK(visual.m_Skin->m_EntryBytes == kPlugSkinEntryBytes[k]);
        FUZZ_CHECK(visual.m_Skin->m_Bones.size() == mesh.GetInfluenceCount());
        for (u32 j = 0; j < records; ++j)
            for (u32 b = 0; b < k; ++b)
                FUZZ_CHECK(visual.m_Skin->m_Data[size_t(j) * visual.m_Skin->m_EntryBytes + b] <
                           mesh.GetInfluenceCount());
    }
    for (const TexCoordSet& set : visual.m_TexCoordSets)
        FUZZ_CHECK(set.m_Format == 0 && set.m_Count == records && set.m_Data);
    FUZZ_CHECK(visual.m_TangentU.empty() || visual.m_TangentU.size() == records);
    FUZZ_CHECK(visual.m_TangentV.empty() || visual.m_TangentV.size() == records);
    if (CPlugBlendShapes* shapes = visual.GetBlendShapes()) {
        FUZZ_CHECK(frames == 0 && shapes->m_Visual == &visual);
        FUZZ_CHECK(shapes->m_RestVertices.size() == records);
        FUZZ_CHECK(shapes->m_BlendVals.m_Count == shapes->m_Targets.size());
        for (const PlugBlendTarget& target : shapes->m_Targets) {
            for (u32 index : target.m_VertexIndices)
                FUZZ_CHECK(index < records);
            for (const PlugBlendKey& key : target.m_Keys)
                FUZZ_CHECK(key.m_Offsets.size() == target.m_VertexIndices.size());
        }
    }
}

// The visual of the mesh, with its first material as the export passes it, both orders.
void Visualize(CPlugModelMesh& mesh) {
    const u32 n = CountMeshVisualVertices(mesh);
    CPlugMaterial* material = mesh.m_Materials.empty() ? nullptr : mesh.GetMaterial(0);
    u32 indexCount = 0xFFFFFFFF;
    for (const bool optimize : {false, true}) {
        const CMwNodRef visual(MeshToVisual(mesh, material, optimize));
        if (!visual) {
            // Nothing to show, or a limit.
            FUZZ_CHECK(mesh.GetVertexCount() == 0 ||
                       (mesh.GetPolyCount() == 0 && mesh.GetSpriteCount() == 0) ||
                       n == kPlugMeshVisualCountRefused || n > kPlugMeshVisualMaxVertices ||
                       u64(n) * std::max(1u, mesh.GetFrameCount()) > kPlugMeshVisualMaxRecords ||
                       !mesh.m_BlendShapes.empty() ||
                       mesh.GetSpriteCount() > kPlugMeshVisualMaxRecords);
            continue;
        }
        if (mesh.GetPolyCount()) {
            auto& triangles = static_cast<CPlugVisualIndexedTriangles&>(*visual.Get());
            FUZZ_CHECK(visual->IsKindOf(CPlugVisualIndexedTriangles::s_ClassId));
            CheckIndexedVisual(mesh, triangles, n);
            // Both orders hold the same triangles.
            const u32 count = triangles.GetIndexCount(nullptr);
            FUZZ_CHECK(indexCount == 0xFFFFFFFF || indexCount == count);
            indexCount = count;
        } else {
            FUZZ_CHECK(visual->IsKindOf(CPlugVisualSprite::s_ClassId));
            FUZZ_CHECK(static_cast<CPlugVisualSprite&>(*visual.Get()).GetOwnVertexCount() ==
                       mesh.GetSpriteCount());
        }
        FuzzCheckSaveReloads(visual.Get());
    }
    // Cut for visuals of a few vertices: each part's visual from the grouping the cut made is the
    // visual of the part alone.
    if (n == kPlugMeshVisualCountRefused || mesh.GetPolyCount() == 0)
        return;
    bool cut = false;
    const std::vector<PlugMeshVisualPart> parts = MeshVisualParts(mesh, 1 + n / 3, &cut);
    FUZZ_CHECK(cut == (n > 1 + n / 3));
    for (const PlugMeshVisualPart& part : parts) {
        const auto& partMesh = static_cast<const CPlugModelMesh&>(*part.m_Mesh.Get());
        const CMwNodRef given(MeshToVisual(partMesh, nullptr, true, part.m_Groups.get()));
        const CMwNodRef alone(MeshToVisual(partMesh, nullptr, true));
        FUZZ_CHECK(!given == !alone);
        if (!given)
            continue;
        auto& givenVisual = static_cast<CPlugVisual&>(*given.Get());
        auto& aloneVisual = static_cast<CPlugVisual&>(*alone.Get());
        const u16* givenIndices = nullptr;
        const u16* aloneIndices = nullptr;
        const u32 count = givenVisual.GetIndexCount(&givenIndices);
        FUZZ_CHECK(givenVisual.GetVertexCount() == aloneVisual.GetVertexCount());
        FUZZ_CHECK(count == aloneVisual.GetIndexCount(&aloneIndices));
        FUZZ_CHECK(count == 0 || std::memcmp(givenIndices, aloneIndices, 2 * size_t(count)) == 0);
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

CPlugModelMesh& AsMesh(const CMwNodRef& held) {
    return static_cast<CPlugModelMesh&>(*held.Get());
}

// A mesh made by a sub-mesh operation: consistent, its indices in range.
void CheckMade(const CMwNodRef& made) {
    FUZZ_CHECK(made && made->IsKindOf(CPlugModelMesh::s_ClassId));
    FUZZ_CHECK(AsMesh(made).FindBrokenRule() == nullptr);
    Exercise(AsMesh(made));
}

// Up to 16 numbers below count (none when count is 0), then, by a choice, every number below it
// in reverse order.
std::vector<u32> ChooseNumbers(CFuzzReader& choose, u32 count) {
    std::vector<u32> out;
    const u32 n = choose.Byte() % 17;
    for (u32 k = 0; k < n && count != 0; ++k)
        out.push_back(choose.Word() % count);
    if (choose.Byte() & 1)
        for (u32 k = count; k-- > 0;)
            out.push_back(k);
    return out;
}

// A cell size along one axis: a value of a table (not a number, tiny, huge, within and just past
// the epsilon, negative) or the bits of a word.
f32 ChooseSize(CFuzzReader& choose) {
    const f32 sizes[] = {std::numeric_limits<f32>::quiet_NaN(),
                         1e-30f,
                         1e30f,
                         0.0f,
                         0.00001f,
                         0.000011f,
                         0.5f,
                         1.0f,
                         -3.0f,
                         std::numeric_limits<f32>::infinity()};
    const u8 pick = choose.Byte();
    if (pick < std::size(sizes))
        return sizes[pick];
    return std::bit_cast<f32>(choose.Word());
}

// The sub-mesh operations on a loaded mesh, their choices read from the input's last 64 bytes.
void SubMeshes(CPlugModelMesh& mesh, const u8* data, size_t size) {
    // The source's image before and after (unless its extensions nest too deep to save).
    CClassicBufferMemory before, after;
    const bool saved = FuzzSaveBytes(&mesh, before);
    const size_t tail = std::min<size_t>(size, 64);
    CFuzzReader choose{data + size - tail, tail};
    CFastBuffer<CMwNodRef> parts;
    if (SplitMeshByMaterial(mesh, parts)) {
        const size_t entries = mesh.m_Materials.size();
        FUZZ_CHECK(parts.m_Count == (entries <= 1 ? 1 : entries));
        if (entries > 1)
            for (u32 i = 0; i < parts.m_Count; ++i)
                CheckMade(parts.m_Items[i]);
    }
    const std::vector<u32> polygons = ChooseNumbers(choose, mesh.GetPolyCount());
    const std::vector<u32> sprites = ChooseNumbers(choose, mesh.GetSpriteCount());
    const CMwNodRef copied = CopySubMesh(mesh, polygons, sprites);
    CheckMade(copied);
    FUZZ_CHECK(AsMesh(copied).GetPolyCount() == polygons.size());
    FUZZ_CHECK(AsMesh(copied).GetSpriteCount() == sprites.size());
    FuzzCheckSaveReloads(copied.Get());
    std::vector<u32> numbers = ChooseNumbers(choose, u32(mesh.m_Materials.size()) + 1);
    if (choose.Byte() & 1)
        numbers.push_back(CPlugModelMesh::s_NoMaterial);
    CheckMade(ExtractSubMeshByMaterials(mesh, numbers));
    const CPlugModelMesh* twice[] = {&mesh, &mesh};
    const Iso4 locations[] = {Iso4(Mat3{0.6f, -0.8f, 0, 0.8f, 0.6f, 0, 0, 0, 1}, {1, -2, 3}),
                              Iso4(Mat3{1, 0, 0, 0, 0, -1, 0, 1, 0}, {0, 0, 5})};
    // A sprite direction or pivot that is not a number (or infinite) compares equal to nothing,
    // not even itself, and such a mesh merges with no mesh.
    const CMwNodRef merged = MergeMeshes(twice, locations);
    if (mesh.GetSpriteFormat().IsSameAs(mesh.GetSpriteFormat()))
        CheckMade(merged);
    else
        FUZZ_CHECK(!merged);
    std::vector<PlugMeshGridCell> cells;
    const Vec3 origin{std::bit_cast<f32>(choose.Word()), 0.0f, -1.0f};
    const Vec3 cell{ChooseSize(choose), ChooseSize(choose), ChooseSize(choose)};
    const Iso4 transform = choose.Byte() & 1 ? locations[0] : Iso4();
    if (SplitMeshByGrid(mesh, transform, origin, cell, parts, cells)) {
        if (cell.IsEqual(Vec3{})) {
            FUZZ_CHECK(parts.m_Count == 1 && parts.m_Items[0].Get() == &mesh && cells.empty());
        } else {
            FUZZ_CHECK(parts.m_Count == cells.size());
            u64 polygonsMade = 0;
            for (u32 c = 0; c < parts.m_Count; ++c) {
                CheckMade(parts.m_Items[c]);
                polygonsMade += AsMesh(parts.m_Items[c]).GetPolyCount();
            }
            FUZZ_CHECK(polygonsMade == mesh.GetPolyCount());
        }
    }
    MwNodListFree(parts);
    if (saved)
        FUZZ_CHECK(FuzzSaveBytes(&mesh, after) && before.IsSameData(after));
}

// The mesh's collision surfaces, its materials' collision words (the type often NotCollidable)
// taken from the input's last bytes.
void Surfaces(CPlugModelMesh& mesh, const u8* data, size_t size) {
    const size_t tail = std::min<size_t>(size, 32);
    CFuzzReader choose{data + size - tail, tail};
    for (u32 k = 0; k < mesh.m_Materials.size(); ++k)
        if (CPlugMaterial* material = mesh.GetMaterial(k)) {
            const u32 type = choose.Byte() % 5;
            material->m_MaterialFlags =
                (material->m_MaterialFlags & 0xFFFF0000) | type << 8 | choose.Byte();
        }
    CPlugModelMesh* meshes[] = {&mesh};
    const Iso4 locations[] = {Iso4(Mat3{0.6f, -0.8f, 0, 0.8f, 0.6f, 0, 0, 0, 1}, {1, -2, 3})};
    CFastBuffer<CMwNodRef> surfaces;
    std::vector<Iso4> at;
    FUZZ_CHECK(MeshToSurfaces(meshes, locations, surfaces, at));
    FUZZ_CHECK(surfaces.m_Count == at.size());
    // The spheres and ellipsoids whose size and place (the location applied) are finite: the
    // others give no surface.
    const auto finite = [](const Iso4& iso, const Vec3& size) {
        const f32 values[] = {iso.R.m00, iso.R.m01, iso.R.m02, iso.R.m10, iso.R.m11,
                              iso.R.m12, iso.R.m20, iso.R.m21, iso.R.m22, iso.t.x,
                              iso.t.y,   iso.t.z,   size.x,    size.y,    size.z};
        return std::all_of(std::begin(values), std::end(values),
                           [](f32 v) { return std::isfinite(v); });
    };
    size_t spheres = 0, shapes = 0;
    for (const PlugMeshSphere& sphere : mesh.m_Spheres) {
        Iso4 place;
        place.t = sphere.m_Center;
        place.MultInPlaceBy(locations[0]);
        spheres += finite(place, Vec3{sphere.m_Radius, 0, 0});
    }
    shapes = spheres;
    for (const PlugMeshEllipsoid& ellipsoid : mesh.m_Ellipsoids) {
        Iso4 place = ellipsoid.m_Location;
        place.MultInPlaceBy(locations[0]);
        shapes += finite(place, ellipsoid.m_Radii);
    }
    FUZZ_CHECK(surfaces.m_Count == shapes || surfaces.m_Count == shapes + 1);
    for (u32 i = 0; i < surfaces.m_Count; ++i) {
        CMwNod* surface = surfaces.m_Items[i].Get();
        if (i < shapes) {
            FUZZ_CHECK(surface->IsKindOf(CPlugSurfaceGeom::s_ClassId));
            const GmSurf* shape = static_cast<CPlugSurfaceGeom*>(surface)->m_Surf.get();
            FUZZ_CHECK(shape && shape->m_GmSurfType ==
                                    (i < spheres ? GmSurfType::Sphere : GmSurfType::Ellipsoid));
        } else {
            FUZZ_CHECK(surface->IsKindOf(CPlugSurfaceCrystal::s_ClassId));
            const GmSurfMesh& shape = static_cast<CPlugSurfaceCrystal*>(surface)->m_Mesh;
            // A polygon of n corners gives at most n - 2 triangles.
            size_t corners = 0;
            for (const PlugMeshGroup& group : mesh.m_Groups)
                corners += group.m_Vertices.size();
            FUZZ_CHECK(shape.m_Triangles.m_Count <= corners);
            for (u32 t = 0; t < shape.m_Triangles.m_Count; ++t)
                for (u32 index : shape.m_Triangles[t].indices)
                    FUZZ_CHECK(index < shape.m_Vertices.m_Count);
            FUZZ_CHECK(shape.m_Tree.IsValid(shape.m_Triangles.m_Count));
        }
        FuzzCheckSaveReloads(surface);
    }
    MwNodListFree(surfaces);
}

// The sources the fur grows on, made once.
struct SSources {
    CMwNodRef Skinned{new CPlugModelMesh};
    CMwNodRef Bare{new CPlugModelMesh};
};
SSources* s_Sources = nullptr;

// Two influences over three bones, tangents, one texture layer reaching outside [0, 1), a
// triangle, a quad and a triangle whose corner normals cancel.
void MakeSkinnedSource(CPlugModelMesh& mesh) {
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyIsVertexTangent(true);
    mesh.SetPolyVertexUvLayerCount(1);
    mesh.SetVertexInfluenceCount(2);
    mesh.SetBoneCount(3);
    for (u32 b = 0; b < 3; ++b)
        mesh.SetBone(b, CMwId::FromValue(b));
    mesh.SetVertexCount(6);
    for (u32 v = 0; v < 6; ++v) {
        mesh.SetVertex(v, {f32(v % 3), f32(v / 3), 0.5f * f32(v)});
        mesh.SetVertexBone(v, 0, v % 3);
        mesh.SetVertexBone(v, 1, (v + 1) % 3);
        mesh.SetVertexWeight(v, 0, 0.2f * f32(v));
    }
    const std::vector<std::vector<u32>> polygons = {{0, 1, 3}, {1, 2, 5, 4}, {3, 4, 5}};
    for (u32 p = 0; p < polygons.size(); ++p) {
        const u32 n = u32(polygons[p].size());
        mesh.AddPolygon(n);
        for (u32 c = 0; c < n; ++c) {
            mesh.SetPolygonVertex(p, c, polygons[p][c]);
            const f32 sign = p == 2 && c == 1 ? -1.0f : 1.0f;
            mesh.SetPolygonNormal(p, c, p == 2 ? Vec3{0, 0, sign * f32(c % 2)} : Vec3{0, 0, 1});
            mesh.SetPolygonTangents(p, c, {{1, 0, 0}, {0, f32(p) - 1.0f, 1}});
            mesh.SetPolygonUv(p, c, 0, {2.5f * f32(c) - 1.25f, -3.0f + f32(p * c)});
        }
    }
}

// A triangle and a pentagon, positions only.
void MakeBareSource(CPlugModelMesh& mesh) {
    mesh.SetVertexCount(5);
    for (u32 v = 0; v < 5; ++v)
        mesh.SetVertex(v, {f32(v & 1), f32(v), f32(v * v) * 0.25f});
    for (u32 n : {3u, 5u}) {
        const u32 p = mesh.AddPolygon(n);
        for (u32 c = 0; c < n; ++c)
            mesh.SetPolygonVertex(p, c, c);
    }
}

// A mesh a builder made: consistent, with `quads` four-corner polygons over vertices of their own.
void CheckBuilt(const CMwNodRef& built, u32 quads) {
    FUZZ_CHECK(built && built->IsKindOf(CPlugModelMesh::s_ClassId));
    CPlugModelMesh& mesh = AsMesh(built);
    FUZZ_CHECK(mesh.FindBrokenRule() == nullptr);
    FUZZ_CHECK(mesh.GetPolyCount() == quads && mesh.GetPolyCountOfN(4) == quads);
    FUZZ_CHECK(mesh.GetVertexCount() == 4 * quads);
    Exercise(mesh);
    FuzzCheckSaveReloads(built.Get());
}

void Build(CMwNod& nod) {
    if (nod.IsKindOf(CPlugModelFences::s_ClassId)) {
        const CMwNodRef built = static_cast<CPlugModelFences&>(nod).BuildMesh();
        CheckBuilt(built, CPlugModelFences::s_PanelCount);
        FUZZ_CHECK(AsMesh(built).m_Materials.size() <= 1);
        return;
    }
    auto& fur = static_cast<CPlugModelFur&>(nod);
    const u32 layers = fur.m_DoubleLayer ? 2 : 1;
    for (const CMwNodRef* source : {&s_Sources->Skinned, &s_Sources->Bare}) {
        const CMwNodRef built = fur.BuildMesh(AsMesh(*source));
        CheckBuilt(built, AsMesh(*source).GetPolyCount() * layers);
        FUZZ_CHECK(AsMesh(built).m_Bones == AsMesh(*source).m_Bones);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
    // A fur's maps may be generated images of any size the input names: a megabyte is plenty
    // for the sampling and keeps one input from zeroing a gigabyte.
    CPlugFileImg::SetImageLimit(u64(1) << 20);
    s_Sources = new SSources;
    MakeSkinnedSource(AsMesh(s_Sources->Skinned));
    MakeBareSource(AsMesh(s_Sources->Bare));
    FUZZ_CHECK(AsMesh(s_Sources->Skinned).FindBrokenRule() == nullptr);
    FUZZ_CHECK(AsMesh(s_Sources->Bare).FindBrokenRule() == nullptr);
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
            SubMeshes(static_cast<CPlugModelMesh&>(*nod.Get()), data, size);
            Visualize(static_cast<CPlugModelMesh&>(*nod.Get()));
            Surfaces(static_cast<CPlugModelMesh&>(*nod.Get()), data, size);
            Operate(static_cast<CPlugModelMesh&>(*nod.Get()));
            FuzzCheckSaveReloads(nod.Get());
        } else if (nod && (nod->IsKindOf(CPlugModelFences::s_ClassId) ||
                           nod->IsKindOf(CPlugModelFur::s_ClassId))) {
            Build(*nod.Get());
            FuzzCheckSaveReloads(nod.Get());
        }
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
