// Sub-meshes: the split by material, the copy of chosen polygons and sprites, the extraction of
// chosen materials, the merge at locations and the grid split; each against a reference built
// through the mesh's editing operations on random meshes, on small fixtures that show the rules,
// and on real models read through assimp.
#include "plug/model/SubMesh.h"

#include "plug/model/MeshCleanup.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/support/EditableMeshes.h"
#include "tests/plug/support/ModelTriangles.h"

#include <algorithm>
#include <array>
#include <assimp/postprocess.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr u32 kNo = CPlugModelMesh::s_NoMaterial;
using Polys = std::vector<std::vector<u32>>;

class SubMesh : public CPlugNodCountFixture {
protected:
    // The image of a nod (binary unless the flags say text; its materials inline).
    std::string Save(CMwNod* nod, u32 flags = 0) {
        CClassicBufferMemory image;
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveToMemory(&image, nod, kSystemArchiveSaveKeepOwnFileInline | flags), 1);
        Engine().ReleaseMemoryFid(&image);
        return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
    }
};

CPlugModelMesh& Mesh(const CMwNodRef& held) {
    return static_cast<CPlugModelMesh&>(*held.Get());
}

CPlugModelMesh& Mesh(const CFastBuffer<CMwNodRef>& list, u32 i) {
    return Mesh(list.m_Items[i]);
}

CPlugMaterial* AsMaterial(const CMwNodRef& held) {
    return static_cast<CPlugMaterial*>(held.Get());
}

using editmesh::AddPolygon;
using editmesh::MakeMesh;

Polys Polygons(const CPlugModelMesh& mesh) {
    Polys out;
    for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
        const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
        const u32 first = mesh.GetPolygonCorner(p, 0);
        out.emplace_back(group.m_Vertices.begin() + first,
                         group.m_Vertices.begin() + first + group.m_N);
    }
    return out;
}

// The positions of every polygon's corners.
std::vector<std::vector<Vec3>> CornerPositions(const CPlugModelMesh& mesh) {
    std::vector<std::vector<Vec3>> out;
    for (const std::vector<u32>& polygon : Polygons(mesh)) {
        out.emplace_back();
        for (u32 v : polygon)
            out.back().push_back(mesh.m_Vertices[v]);
    }
    return out;
}

void ExpectVec(const Vec3& got, const Vec3& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
}

void ExpectConsistent(const CPlugModelMesh& mesh) {
    const char* rule = mesh.FindBrokenRule();
    EXPECT_EQ(rule, nullptr) << rule;
}

std::vector<CMwNod*> Materials(const CPlugModelMesh& mesh) {
    std::vector<CMwNod*> out;
    for (const PlugMeshMaterial& entry : mesh.m_Materials)
        out.push_back(entry.m_Material.Get());
    return out;
}

// ---- A reference built through the editing operations ----

// The format and the lists of `from` that a part takes before its polygons.
void TakeFormat(CPlugModelMesh& to, const CPlugModelMesh& from, bool sprites) {
    const PlugMeshPolyFormat& format = from.GetPolyFormat();
    to.SetPolyIsMaterialIndex(format.Has(PlugMeshPolyFormat::s_MaterialIndexBit));
    to.SetPolyIsSmoothingGroup(format.Has(PlugMeshPolyFormat::s_SmoothingGroupBit));
    to.SetPolyIsVertexNormal(format.Has(PlugMeshPolyFormat::s_VertexNormalBit));
    to.SetPolyIsVertexColor(format.Has(PlugMeshPolyFormat::s_VertexColorBit));
    to.SetPolyVertexUvLayerCount(format.m_UvLayerCount);
    to.SetPolyIsVertexTangent(format.HasTangents());
    to.SetVertexInfluenceCount(format.m_InfluenceCount);
    to.m_PolyFormat = format;
    if (sprites)
        to.m_SpriteFormat = from.GetSpriteFormat();
}

// Appends polygon p of `from` with every datum, its corners' vertices through `vertexOf`, its
// material number through `materialOf`; the corner normals and tangents turned by `turn`.
template <class VertexOf, class MaterialOf>
void AppendPolygon(CPlugModelMesh& to, const CPlugModelMesh& from, u32 p, VertexOf vertexOf,
                   MaterialOf materialOf, const Mat3& turn = Mat3()) {
    const PlugMeshPolyFormat& format = from.GetPolyFormat();
    const PlugMeshGroup& group = from.GetPolygonGroup(p);
    const u32 q = to.AddPolygon(group.m_N);
    for (u32 c = 0; c < group.m_N; ++c) {
        const u32 corner = from.GetPolygonCorner(p, c);
        to.SetPolygonVertex(q, c, vertexOf(group.m_Vertices[corner]));
        if (format.Has(PlugMeshPolyFormat::s_VertexNormalBit))
            to.SetPolygonNormal(q, c, gm_detail::Apply(turn, group.m_Normals[corner]));
        if (format.Has(PlugMeshPolyFormat::s_VertexColorBit))
            to.SetPolygonColor(q, c, group.m_Colors[corner]);
        for (u32 l = 0; l < format.m_UvLayerCount; ++l)
            to.SetPolygonUv(q, c, l, group.m_Uvs[l + corner * format.m_UvLayerCount]);
        if (format.HasTangents()) {
            const PlugMeshTangents& pair = group.m_Tangents[corner];
            to.SetPolygonTangents(q, c,
                                  {gm_detail::Apply(turn, pair.u), gm_detail::Apply(turn, pair.v)});
        }
    }
    if (format.Has(PlugMeshPolyFormat::s_MaterialIndexBit))
        to.SetPolygonMaterial(q, materialOf(from.m_PolyMaterials[p]));
    if (format.Has(PlugMeshPolyFormat::s_SmoothingGroupBit))
        to.SetPolygonSmoothingGroup(q, from.m_PolySmoothingGroups[p]);
}

// Sprite s of `from` into sprite d of `to`, by the flags.
template <class VertexOf, class MaterialOf>
void SetSprite(CPlugModelMesh& to, u32 d, const CPlugModelMesh& from, u32 s, VertexOf vertexOf,
               MaterialOf materialOf) {
    const PlugMeshSpriteFormat& format = from.GetSpriteFormat();
    to.m_SpriteVertices[d] = vertexOf(from.m_SpriteVertices[s]);
    if (format.Has(PlugMeshSpriteFormat::s_MaterialIndexBit))
        to.m_SpriteMaterials[d] = materialOf(from.m_SpriteMaterials[s]);
    if (format.Has(PlugMeshSpriteFormat::s_DiameterBit))
        to.m_SpriteDiameters[d] = from.m_SpriteDiameters[s];
    if (format.Has(PlugMeshSpriteFormat::s_ColorBit))
        to.m_SpriteColors[d] = from.m_SpriteColors[s];
    if (format.Has(PlugMeshSpriteFormat::s_RotAngleBit))
        to.m_SpriteRotAngles[d] = from.m_SpriteRotAngles[s];
    if (format.Has(PlugMeshSpriteFormat::s_XYRatioBit))
        to.m_SpriteXYRatios[d] = from.m_SpriteXYRatios[s];
    if (format.Has(PlugMeshSpriteFormat::s_TextureAtlasBit))
        to.m_SpriteAtlasCells[d] = from.m_SpriteAtlasCells[s];
}

// A part as the rules describe it, built with the editing operations: the chosen polygons and
// sprites, the vertices they use by first use with their data, every blend shape's received
// vertices, and the whole material list then compacted (`extract` empty); or, for an extraction,
// the listed entries and the numbers of their first positions, no sprites.
CMwNodRef Reference(const CPlugModelMesh& from, const std::vector<u32>& polygons,
                    const std::vector<u32>& sprites, const std::vector<u32>* extract = nullptr) {
    CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& to = Mesh(held);
    TakeFormat(to, from, !extract);
    to.SetBlendShapesId(from.m_BlendShapesId);
    if (from.GetVertexInfluenceCount() != 0) {
        to.SetBoneCount(from.GetInfluenceCount());
        for (u32 b = 0; b < from.GetInfluenceCount(); ++b)
            to.SetBone(b, from.m_Bones[b]);
    }
    std::map<u32, u32> newOf;
    std::vector<u32> used;
    const auto receive = [&](u32 v) {
        const auto [at, added] = newOf.try_emplace(v, u32(used.size()));
        if (added)
            used.push_back(v);
        return at->second;
    };
    const size_t entries = from.m_Materials.size();
    const auto material = [&](u32 number) -> u32 {
        if (!extract)
            return number;
        if (number >= entries)
            return kNo;
        return u32(std::find(extract->begin(), extract->end(), number) - extract->begin());
    };
    for (u32 p : polygons)
        AppendPolygon(to, from, p, receive, material);
    to.SetSpriteCount(u32(sprites.size()));
    for (u32 k = 0; k < sprites.size(); ++k)
        SetSprite(to, k, from, sprites[k], receive, material);
    to.SetVertexCount(u32(used.size()));
    const u32 influences = from.GetVertexInfluenceCount();
    for (u32 k = 0; k < used.size(); ++k) {
        to.SetVertex(k, from.m_Vertices[used[k]]);
        for (u32 i = 0; i < influences; ++i)
            to.SetVertexBone(k, i, from.m_VertexBones[used[k] * influences + i]);
        for (u32 i = 0; i + 1 < influences; ++i)
            to.SetVertexWeight(k, i, from.m_VertexWeights[used[k] * (influences - 1) + i]);
    }
    to.SetFrameCount(from.GetFrameCount());
    for (u32 f = 0; f < to.GetFrameCount(); ++f)
        for (u32 k = 0; k < used.size(); ++k)
            to.SetFrameVertex(f, k, from.m_Frames[f * from.GetVertexCount() + used[k]]);
    to.SetBlendShapeCount(from.GetBlendShapeCount());
    for (u32 i = 0; i < from.GetBlendShapeCount(); ++i) {
        const PlugMeshBlendShape& shape = from.m_BlendShapes[i];
        to.SetBlendShapeId(i, shape.m_Id);
        std::vector<u32> kept;
        for (u32 k = 0; k < shape.m_Vertices.size(); ++k)
            if (newOf.count(shape.m_Vertices[k]))
                kept.push_back(k);
        to.SetBlendShapeVertexCount(i, u32(kept.size()));
        for (u32 j = 0; j < kept.size(); ++j)
            to.m_BlendShapes[i].m_Vertices[j] = newOf[shape.m_Vertices[kept[j]]];
        to.SetBlendShapeTargetCount(i, u32(shape.m_Targets.size()));
        for (u32 t = 0; t < shape.m_Targets.size(); ++t) {
            to.m_BlendShapes[i].m_Targets[t].m_Value = shape.m_Targets[t].m_Value;
            for (u32 j = 0; j < kept.size(); ++j)
                to.m_BlendShapes[i].m_Targets[t].m_Positions[j] =
                    shape.m_Targets[t].m_Positions[kept[j]];
        }
    }
    if (extract) {
        to.SetMaterialCount(u32(extract->size()));
        for (u32 k = 0; k < extract->size(); ++k)
            if ((*extract)[k] < entries) {
                to.SetMaterial(k, from.GetMaterial((*extract)[k]));
                to.SetMaterialId(k, from.m_Materials[(*extract)[k]].m_Id);
            }
        return held;
    }
    to.SetMaterialCount(u32(entries));
    for (u32 i = 0; i < entries; ++i) {
        to.SetMaterial(i, from.GetMaterial(i));
        to.SetMaterialId(i, from.m_Materials[i].m_Id);
    }
    CompactMeshMaterials(to);
    return held;
}

// The material a polygon or sprite is sorted under: its number, 0 without one.
u32 SortedUnder(bool numbered, const std::vector<u32>& numbers, u32 i, size_t entries) {
    return numbered && numbers[i] < entries ? numbers[i] : 0;
}

// A merge as the rules describe it, through the editing operations, then cleaned.
CMwNodRef ReferenceMerge(const std::vector<const CPlugModelMesh*>& meshes,
                         const std::vector<Iso4>& locations) {
    CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& to = Mesh(held);
    TakeFormat(to, *meshes[0], true);
    u32 vertexBase = 0, boneBase = 0, materialBase = 0;
    const u32 influences = to.GetVertexInfluenceCount();
    for (size_t m = 0; m < meshes.size(); ++m) {
        const CPlugModelMesh& from = *meshes[m];
        const u32 entries = u32(from.m_Materials.size());
        const auto material = [&](u32 n) { return n < entries ? n + materialBase : kNo; };
        const auto vertex = [&](u32 v) { return v + vertexBase; };
        to.SetVertexCount(vertexBase + from.GetVertexCount());
        for (u32 v = 0; v < from.GetVertexCount(); ++v) {
            Vec3 p;
            p.SetTransformByIso4(from.m_Vertices[v], locations[m]);
            to.SetVertex(vertexBase + v, p);
            for (u32 i = 0; i < influences; ++i)
                to.SetVertexBone(vertexBase + v, i,
                                 from.m_VertexBones[v * influences + i] + boneBase);
            for (u32 i = 0; i + 1 < influences; ++i)
                to.SetVertexWeight(vertexBase + v, i,
                                   from.m_VertexWeights[v * (influences - 1) + i]);
        }
        for (u32 p = 0; p < from.GetPolyCount(); ++p)
            AppendPolygon(to, from, p, vertex, material, locations[m].R);
        const u32 spriteBase = to.GetSpriteCount();
        to.SetSpriteCount(spriteBase + from.GetSpriteCount());
        for (u32 s = 0; s < from.GetSpriteCount(); ++s)
            SetSprite(to, spriteBase + s, from, s, vertex, material);
        to.SetMaterialCount(materialBase + entries);
        for (u32 i = 0; i < entries; ++i) {
            to.SetMaterial(materialBase + i, from.GetMaterial(i));
            to.SetMaterialId(materialBase + i, from.m_Materials[i].m_Id);
        }
        to.SetBoneCount(boneBase + from.GetInfluenceCount());
        for (u32 b = 0; b < from.GetInfluenceCount(); ++b)
            to.SetBone(boneBase + b, from.m_Bones[b]);
        vertexBase += from.GetVertexCount();
        boneBase += from.GetInfluenceCount();
        materialBase += entries;
    }
    CleanupMesh(to, false);
    return held;
}

// ---- Random meshes ----

struct Format {
    u32 flags = 0;
    u32 layers = 0;
    u32 influences = 0;
    bool tangents = false;
    u32 spriteFlags = 1;
};

Format RandomFormat(std::mt19937& random) {
    Format format;
    format.flags = random() & 0xF;
    format.layers = random() % 3;
    format.influences = random() % 4;
    format.tangents = random() % 2;
    format.spriteFlags = 1 | ((random() & 0x3F) << 6);
    return format;
}

// A consistent mesh of the format with every part drawn at random: polygons of 3 to 5 corners
// whose records are shuffled and partly moved to a second group of three corners (as a load may
// lay them), material numbers among the entries, -1 and one past them, entries sharing materials
// or holding none, sprites, frames, blend shapes and influences.
CMwNodRef RandomMesh(std::mt19937& random, const Format& format,
                     const std::vector<CMwNodRef>& pool) {
    const auto below = [&](u32 n) { return u32(random() % n); };
    const auto real = [&] { return f32(below(2001)) * 0.01f - 10.0f; };
    CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsMaterialIndex(format.flags & PlugMeshPolyFormat::s_MaterialIndexBit);
    mesh.SetPolyIsSmoothingGroup(format.flags & PlugMeshPolyFormat::s_SmoothingGroupBit);
    mesh.SetPolyIsVertexNormal(format.flags & PlugMeshPolyFormat::s_VertexNormalBit);
    mesh.SetPolyIsVertexColor(format.flags & PlugMeshPolyFormat::s_VertexColorBit);
    mesh.SetPolyVertexUvLayerCount(format.layers);
    mesh.SetPolyIsVertexTangent(format.tangents);
    mesh.SetVertexInfluenceCount(format.influences);
    mesh.SetSpriteFlags(format.spriteFlags);
    mesh.SetBlendShapesId(CMwId::FromValue(below(5)));
    const u32 vertices = 4 + below(12);
    mesh.SetVertexCount(vertices);
    const u32 bones = format.influences ? 1 + below(4) : below(2);
    mesh.SetBoneCount(bones);
    for (u32 b = 0; b < bones; ++b)
        mesh.SetBone(b, CMwId::FromValue(100 + below(50)));
    for (u32 v = 0; v < vertices; ++v) {
        mesh.SetVertex(v, {real(), real(), real()});
        for (u32 i = 0; i < format.influences; ++i)
            mesh.SetVertexBone(v, i, below(bones));
        for (u32 i = 0; i + 1 < format.influences; ++i)
            mesh.SetVertexWeight(v, i, real());
    }
    const u32 entries = below(5);
    mesh.SetMaterialCount(entries);
    for (u32 i = 0; i < entries; ++i) {
        const u32 pick = below(u32(pool.size()) + 1);
        mesh.SetMaterial(i, pick < pool.size() ? AsMaterial(pool[pick]) : nullptr);
        mesh.SetMaterialId(i, CMwId::FromValue(200 + below(50)));
    }
    const auto number = [&] {
        const u32 pick = below(entries + 2);
        return pick < entries ? pick : pick == entries ? kNo : entries;
    };
    const u32 polygons = below(16);
    for (u32 p = 0; p < polygons; ++p) {
        const u32 n = 3 + below(3);
        const u32 q = mesh.AddPolygon(n);
        for (u32 c = 0; c < n; ++c) {
            mesh.SetPolygonVertex(q, c, below(vertices));
            if (format.flags & PlugMeshPolyFormat::s_VertexNormalBit)
                mesh.SetPolygonNormal(q, c, {real(), real(), real()});
            if (format.flags & PlugMeshPolyFormat::s_VertexColorBit)
                mesh.SetPolygonColor(q, c, {real(), real(), real(), real()});
            for (u32 l = 0; l < format.layers; ++l)
                mesh.SetPolygonUv(q, c, l, {real(), real()});
            if (format.tangents)
                mesh.SetPolygonTangents(q, c, {{real(), real(), real()}, {real(), real(), real()}});
        }
        if (format.flags & PlugMeshPolyFormat::s_MaterialIndexBit)
            mesh.SetPolygonMaterial(q, number());
        if (format.flags & PlugMeshPolyFormat::s_SmoothingGroupBit)
            mesh.SetPolygonSmoothingGroup(q, u32(random()));
    }
    // A second group of three corners takes the first group's last triangle, when there is one.
    if (!mesh.m_Groups.empty() && mesh.m_Groups[0].m_N == 3 && mesh.GetPolyCountOfN(3) > 1 &&
        below(2)) {
        PlugMeshGroup& from = mesh.m_Groups[0];
        const u32 index = from.GetPolyCount() - 1;
        PlugMeshGroup moved;
        moved.m_N = 3;
        const auto take = [&](auto& source, auto& target, size_t width) {
            if (source.size() < (size_t(index) + 1) * 3 * width)
                return;
            target.assign(source.end() - ptrdiff_t(3 * width), source.end());
            source.resize(source.size() - 3 * width);
        };
        take(from.m_Vertices, moved.m_Vertices, 1);
        take(from.m_Normals, moved.m_Normals, 1);
        take(from.m_Colors, moved.m_Colors, 1);
        take(from.m_Uvs, moved.m_Uvs, format.layers);
        take(from.m_Tangents, moved.m_Tangents, 1);
        mesh.m_Groups.push_back(std::move(moved));
        for (PlugMeshPolygon& record : mesh.m_Polygons)
            if (record.m_Group == 0 && record.m_Index == index)
                record = {u32(mesh.m_Groups.size() - 1), 0};
    }
    // Shuffled records, their per-polygon lists with them.
    std::vector<u32> order(mesh.GetPolyCount());
    for (u32 p = 0; p < order.size(); ++p)
        order[p] = p;
    std::shuffle(order.begin(), order.end(), random);
    const auto permute = [&](auto& list) {
        if (list.size() != order.size())
            return;
        auto copy = list;
        for (u32 p = 0; p < order.size(); ++p)
            list[p] = copy[order[p]];
    };
    permute(mesh.m_Polygons);
    permute(mesh.m_PolyMaterials);
    permute(mesh.m_PolySmoothingGroups);
    mesh.SetSpriteCount(below(6));
    for (u32 s = 0; s < mesh.GetSpriteCount(); ++s)
        mesh.m_SpriteVertices[s] = below(vertices);
    for (f32& value : mesh.m_SpriteDiameters)
        value = real();
    for (PlugMeshColor& color : mesh.m_SpriteColors)
        color = {real(), real(), real(), real()};
    for (f32& value : mesh.m_SpriteRotAngles)
        value = real();
    for (f32& value : mesh.m_SpriteXYRatios)
        value = real();
    for (u32& cell : mesh.m_SpriteAtlasCells)
        cell = below(9);
    for (u32& material : mesh.m_SpriteMaterials)
        material = number();
    mesh.SetFrameCount(below(3));
    for (Vec3& position : mesh.m_Frames)
        position = {real(), real(), real()};
    mesh.SetBlendShapeCount(below(4));
    for (u32 i = 0; i < mesh.GetBlendShapeCount(); ++i) {
        mesh.SetBlendShapeId(i, CMwId::FromValue(300 + i));
        mesh.SetBlendShapeVertexCount(i, below(40));
        for (u32& vertex : mesh.m_BlendShapes[i].m_Vertices)
            vertex = below(vertices);
        mesh.SetBlendShapeTargetCount(i, below(3));
        for (PlugMeshBlendTarget& target : mesh.m_BlendShapes[i].m_Targets) {
            target.m_Value = real();
            for (Vec3& position : target.m_Positions)
                position = {real(), real(), real()};
        }
    }
    return held;
}

// ---- Against the reference ----

// On random meshes: the copy of random polygon and sprite lists (repeats, reverse order), the
// split by material, the extraction of random lists of numbers (repeats, numbers naming none) and
// the merge of two meshes of one format at random locations equal their references built through
// the editing operations (byte for byte), are consistent and leave their sources as they were.
TEST_F(SubMesh, OperationsMatchTheirReferencesOnRandomMeshes) {
    std::mt19937 random(104);
    const std::vector<CMwNodRef> pool = {CMwNodRef(new CPlugMaterial),
                                         CMwNodRef(new CPlugMaterial)};
    const auto list = [&](u32 count, u32 length) {
        std::vector<u32> out;
        for (u32 k = 0; k < length && count != 0; ++k)
            out.push_back(u32(random() % count));
        return out;
    };
    for (u32 round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        const Format format = RandomFormat(random);
        const CMwNodRef held = RandomMesh(random, format, pool);
        const CPlugModelMesh& mesh = Mesh(held);
        ASSERT_EQ(mesh.FindBrokenRule(), nullptr);
        const std::string before = Save(held.Get());
        const auto same = [&](const CMwNodRef& got, const CMwNodRef& want) {
            ASSERT_TRUE(got);
            ExpectConsistent(Mesh(got));
            EXPECT_EQ(Save(got.Get()), Save(want.Get()));
        };

        std::vector<u32> polygons = list(mesh.GetPolyCount(), random() % 12);
        std::vector<u32> sprites = list(mesh.GetSpriteCount(), random() % 5);
        if (round % 2)
            std::reverse(polygons.begin(), polygons.end());
        same(CopySubMesh(mesh, polygons, sprites), Reference(mesh, polygons, sprites));
        // A small part of a mesh with larger blend shapes finds its entries through its vertices.
        const std::vector<u32> one = list(mesh.GetPolyCount(), 1);
        same(CopySubMesh(mesh, one, {}), Reference(mesh, one, {}));

        CFastBuffer<CMwNodRef> parts;
        ASSERT_TRUE(SplitMeshByMaterial(Mesh(held), parts));
        const size_t entries = mesh.m_Materials.size();
        if (entries <= 1) {
            ASSERT_EQ(parts.m_Count, 1u);
            EXPECT_EQ(parts.m_Items[0].Get(), held.Get());
        } else {
            ASSERT_EQ(parts.m_Count, entries);
            const bool polygonNumbers = format.flags & PlugMeshPolyFormat::s_MaterialIndexBit;
            const bool spriteNumbers =
                format.spriteFlags & PlugMeshSpriteFormat::s_MaterialIndexBit;
            for (u32 i = 0; i < entries; ++i) {
                std::vector<u32> ofMaterial, spritesOf;
                for (u32 p = 0; p < mesh.GetPolyCount(); ++p)
                    if (SortedUnder(polygonNumbers, mesh.m_PolyMaterials, p, entries) == i)
                        ofMaterial.push_back(p);
                for (u32 s = 0; s < mesh.GetSpriteCount(); ++s)
                    if (SortedUnder(spriteNumbers, mesh.m_SpriteMaterials, s, entries) == i)
                        spritesOf.push_back(s);
                same(parts.m_Items[i], Reference(mesh, ofMaterial, spritesOf));
            }
        }
        MwNodListFree(parts);

        const std::vector<u32> numbers = list(u32(entries) + 1, random() % 4);
        std::vector<u32> chosen;
        for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
            const u32 under = SortedUnder(format.flags & PlugMeshPolyFormat::s_MaterialIndexBit,
                                          mesh.m_PolyMaterials, p, entries);
            if (under < entries &&
                std::find(numbers.begin(), numbers.end(), under) != numbers.end())
                chosen.push_back(p);
        }
        same(ExtractSubMeshByMaterials(mesh, numbers), Reference(mesh, chosen, {}, &numbers));

        const CMwNodRef other = RandomMesh(random, format, pool);
        const f32 angle = f32(random() % 628) * 0.01f;
        const std::vector<Iso4> locations = {
            Iso4(Mat3{std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0, 0,
                      0, 1},
                 {1, 2, 3}),
            Iso4(Mat3{1, 0, 0, 0, 0, -1, 0, 1, 0}, {-4, 0, 0.5f})};
        const std::vector<const CPlugModelMesh*> pair = {&mesh, &Mesh(other)};
        same(MergeMeshes(pair, locations), ReferenceMerge(pair, locations));

        // A copier gives copy after copy what CopySubMesh gives, a number past the polygons
        // skipped.
        CSubMeshCopier copier(mesh);
        for (int k = 0; k < 3; ++k) {
            std::vector<u32> chosen = list(mesh.GetPolyCount(), random() % 12);
            same(copier.Copy(chosen), Reference(mesh, chosen, {}));
            chosen.push_back(mesh.GetPolyCount());
            same(copier.Copy(chosen), CopySubMesh(mesh, chosen, {}));
        }

        EXPECT_EQ(Save(held.Get()), before) << "the source changed";
    }
}

// ---- The split by material ----

// A triangle per material entry and the rules that sort polygons and sprites: the parts come one
// per entry, in order, even when empty; a polygon without a number (no numbers in the mesh, or -1,
// or a number past the entries) goes to the first part and keeps its own number; a mesh of at most
// one entry gives itself; the out list is emptied first.
TEST_F(SubMesh, SplitByMaterialGivesOnePartPerEntry) {
    const CMwNodRef a(new CPlugMaterial), b(new CPlugMaterial), c(new CPlugMaterial);
    struct Case {
        const char* name;
        std::vector<CPlugMaterial*> entries;
        bool numbered;
        std::vector<u32> polygonNumbers;
        bool spritesNumbered;
        std::vector<u32> spriteNumbers;
        // Per part: its polygons (by their first vertex), its sprites (by vertex), its materials
        // and its polygons' numbers.
        std::vector<std::vector<u32>> polygons;
        std::vector<std::vector<u32>> sprites;
        std::vector<std::vector<CMwNod*>> materials;
        std::vector<std::vector<u32>> numbers;
    };
    const Case cases[] = {
        {"three entries, the second used by nothing",
         {AsMaterial(a), AsMaterial(b), AsMaterial(c)},
         true,
         {2, 0, 2},
         true,
         {2, 0},
         {{3}, {}, {0, 6}},
         {{1}, {}, {0}},
         {{a.Get()}, {}, {c.Get()}},
         {{0}, {}, {0, 0}}},
        {"no numbers: everything in the first part",
         {AsMaterial(a), AsMaterial(b)},
         false,
         {},
         false,
         {},
         {{0, 3, 6}, {}},
         {{0, 1}, {}},
         {{}, {}},
         {{}, {}}},
        {"-1 and a number past the entries go to the first part and name nothing",
         {AsMaterial(a), AsMaterial(b)},
         true,
         {1, kNo, 7},
         true,
         {kNo, 1},
         {{3, 6}, {0}},
         {{0}, {1}},
         {{}, {b.Get()}},
         {{kNo, kNo}, {0}}},
        {"two entries of one material keep a part each",
         {AsMaterial(a), AsMaterial(a)},
         true,
         {1, 0, 1},
         false,
         {},
         {{3}, {0, 6}},
         {{0, 1}, {}},
         {{a.Get()}, {a.Get()}},
         {{0}, {0, 0}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const CMwNodRef held = MakeMesh({{0, 0, 0},
                                         {1, 0, 0},
                                         {0, 1, 0},
                                         {2, 0, 0},
                                         {3, 0, 0},
                                         {2, 1, 0},
                                         {4, 0, 0},
                                         {5, 0, 0},
                                         {4, 1, 0}},
                                        {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsMaterialIndex(true);
        mesh.m_PolyMaterials = t.numbered ? t.polygonNumbers : std::vector<u32>{0, 1, 0};
        mesh.SetPolyIsMaterialIndex(t.numbered);
        mesh.SetSpriteFlags(1 | PlugMeshSpriteFormat::s_MaterialIndexBit);
        mesh.SetSpriteCount(2);
        mesh.m_SpriteVertices = {0, 1};
        mesh.m_SpriteMaterials = t.spritesNumbered ? t.spriteNumbers : std::vector<u32>{1, 1};
        mesh.m_SpriteFormat.m_Flags = t.spritesNumbered ? mesh.m_SpriteFormat.m_Flags : 1;
        mesh.SetMaterialCount(u32(t.entries.size()));
        for (u32 i = 0; i < t.entries.size(); ++i)
            mesh.SetMaterial(i, t.entries[i]);
        CFastBuffer<CMwNodRef> parts;
        MwNodListAdd(parts, a.Get());
        ASSERT_TRUE(SplitMeshByMaterial(mesh, parts));
        ASSERT_EQ(parts.m_Count, t.entries.size());
        for (u32 i = 0; i < parts.m_Count; ++i) {
            SCOPED_TRACE(i);
            const CPlugModelMesh& part = Mesh(parts, i);
            ExpectConsistent(part);
            std::vector<u32> firsts, sprites;
            for (const std::vector<Vec3>& polygon : CornerPositions(part))
                firsts.push_back(u32(polygon[0].x * 1.5f));
            for (u32 vertex : part.m_SpriteVertices)
                sprites.push_back(u32(part.m_Vertices[vertex].x));
            EXPECT_EQ(firsts, t.polygons[i]);
            EXPECT_EQ(sprites, t.sprites[i]);
            EXPECT_EQ(Materials(part), t.materials[i]);
            EXPECT_EQ(part.m_PolyMaterials, t.numbers[i]);
        }
        MwNodListFree(parts);
    }
    // At most one entry: the mesh itself, held by the list, even when the list held the mesh's
    // only reference before the split.
    for (u32 entries : {0u, 1u}) {
        CFastBuffer<CMwNodRef> parts;
        {
            const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
            Mesh(held).SetMaterialCount(entries);
            MwNodListAdd(parts, held.Get());
        }
        CPlugModelMesh& mesh = Mesh(parts, 0);
        ASSERT_TRUE(SplitMeshByMaterial(mesh, parts));
        ASSERT_EQ(parts.m_Count, 1u);
        EXPECT_EQ(parts.m_Items[0].Get(), &mesh);
        EXPECT_EQ(mesh.GetRefCount(), 1);
        MwNodListFree(parts);
    }
}

// ---- The copy ----

// A mesh with every datum: two influences over three bones, two frames, a blend shape of four
// vertices with two targets, every corner attribute, polygons of material 0, 1, 2 and -1 (a
// triangle, a quad, two triangles) where entries 0 and 2 hold material a, two sprites with every
// flag, a collision sphere.
CMwNodRef RichMesh(const CMwNodRef& a, const CMwNodRef& b) {
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsMaterialIndex(true);
    mesh.SetPolyIsSmoothingGroup(true);
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyIsVertexColor(true);
    mesh.SetPolyVertexUvLayerCount(2);
    mesh.SetPolyIsVertexTangent(true);
    mesh.SetVertexInfluenceCount(2);
    mesh.SetBoneCount(3);
    for (u32 bone = 0; bone < 3; ++bone)
        mesh.SetBone(bone, CMwId::FromValue(50 + bone));
    mesh.SetVertexCount(8);
    for (u32 v = 0; v < 8; ++v) {
        mesh.SetVertex(v, {f32(v), 10.0f + f32(v), 0});
        mesh.SetVertexBone(v, 0, v % 3);
        mesh.SetVertexBone(v, 1, (v + 1) % 3);
        mesh.SetVertexWeight(v, 0, 0.125f * f32(v));
    }
    mesh.SetFrameCount(2);
    for (u32 f = 0; f < 2; ++f)
        for (u32 v = 0; v < 8; ++v)
            mesh.SetFrameVertex(f, v, {100.0f * f32(f) + f32(v), 0, 0});
    mesh.SetBlendShapesId(CMwId::FromValue(7));
    mesh.SetBlendShapeCount(1);
    mesh.SetBlendShapeId(0, CMwId::FromValue(8));
    mesh.SetBlendShapeVertexCount(0, 4);
    mesh.m_BlendShapes[0].m_Vertices = {7, 1, 4, 0};
    mesh.SetBlendShapeTargetCount(0, 2);
    for (u32 t = 0; t < 2; ++t) {
        mesh.m_BlendShapes[0].m_Targets[t].m_Value = 0.5f * f32(t + 1);
        for (u32 k = 0; k < 4; ++k)
            mesh.m_BlendShapes[0].m_Targets[t].m_Positions[k] = {f32(t), f32(k), 0};
    }
    mesh.SetMaterialCount(3);
    mesh.SetMaterial(0, AsMaterial(a));
    mesh.SetMaterial(1, AsMaterial(b));
    mesh.SetMaterial(2, AsMaterial(a));
    const Polys polygons = {{0, 1, 2}, {2, 3, 4, 5}, {5, 6, 7}, {1, 3, 5}};
    const u32 numbers[] = {0, 1, 2, kNo};
    for (u32 p = 0; p < polygons.size(); ++p) {
        AddPolygon(mesh, polygons[p]);
        mesh.SetPolygonMaterial(p, numbers[p]);
        mesh.SetPolygonSmoothingGroup(p, 1u << p);
        for (u32 c = 0; c < polygons[p].size(); ++c) {
            const f32 fp = f32(p), fc = f32(c);
            mesh.SetPolygonNormal(p, c, {fp, fc, 1});
            mesh.SetPolygonColor(p, c, {fp, fc, 0, 1});
            for (u32 l = 0; l < 2; ++l)
                mesh.SetPolygonUv(p, c, l, {fp + 0.25f * fc, f32(l)});
            mesh.SetPolygonTangents(p, c, {{fp, fc, 0}, {0, fp, fc}});
        }
    }
    mesh.SetSpriteFlags(0x0FC1);
    mesh.SetSpriteCount(2);
    mesh.m_SpriteVertices = {6, 0};
    mesh.m_SpriteMaterials = {1, kNo};
    mesh.m_SpriteDiameters = {1.5f, 2.5f};
    mesh.m_SpriteColors = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    mesh.m_SpriteRotAngles = {0.25f, 0.75f};
    mesh.m_SpriteXYRatios = {2, 3};
    mesh.m_SpriteAtlasCells = {4, 5};
    mesh.m_Spheres.push_back({1.0f, {}, 1});
    ExpectConsistent(mesh);
    return held;
}

// Polygons (2, 0) and sprites (1, 0) of the rich mesh number polygon 2's vertices first, carry
// every corner's and polygon's data, the frame rows, the influences, the blend shape's surviving
// vertices in the shape's order with their target positions, and the materials named (entries 0
// and 2 holding one material become one).
TEST_F(SubMesh, CopyCarriesWhatTheChosenPolygonsAndSpritesUse) {
    const CMwNodRef a(new CPlugMaterial), b(new CPlugMaterial);
    const CMwNodRef held = RichMesh(a, b);
    const CPlugModelMesh& mesh = Mesh(held);
    const std::string before = Save(held.Get());

    const std::vector<u32> chosen = {2, 0}, sprites = {1, 0};
    const CMwNodRef copied = CopySubMesh(mesh, chosen, sprites);
    ASSERT_TRUE(copied);
    const CPlugModelMesh& part = Mesh(copied);
    ExpectConsistent(part);
    EXPECT_EQ(Save(copied.Get()), Save(Reference(mesh, chosen, sprites).Get()));
    EXPECT_EQ(Save(held.Get()), before);

    // Vertices 5, 6, 7 then 0, 1, 2; the sprites name old 0 and 6.
    EXPECT_EQ(Polygons(part), (Polys{{0, 1, 2}, {3, 4, 5}}));
    ASSERT_EQ(part.GetVertexCount(), 6u);
    const u32 old[] = {5, 6, 7, 0, 1, 2};
    for (u32 k = 0; k < 6; ++k) {
        ExpectVec(part.m_Vertices[k], mesh.m_Vertices[old[k]]);
        EXPECT_EQ(part.m_VertexBones[2 * k], old[k] % 3);
        EXPECT_EQ(part.m_VertexWeights[k], 0.125f * f32(old[k]));
        ExpectVec(part.m_Frames[6 + k], {100.0f + f32(old[k]), 0, 0});
    }
    EXPECT_EQ(part.m_SpriteVertices, (std::vector<u32>{3, 1}));
    EXPECT_EQ(part.m_SpriteDiameters, (std::vector<f32>{2.5f, 1.5f}));
    EXPECT_EQ(part.m_SpriteAtlasCells, (std::vector<u32>{5, 4}));
    EXPECT_EQ(part.m_Bones, mesh.m_Bones);
    EXPECT_EQ(part.m_BlendShapesId, CMwId::FromValue(7));
    // Shape vertices 7, 1, 0 survive (4 does not), in the shape's order.
    ASSERT_EQ(part.m_BlendShapes.size(), 1u);
    EXPECT_EQ(part.m_BlendShapes[0].m_Vertices, (std::vector<u32>{2, 4, 3}));
    ASSERT_EQ(part.m_BlendShapes[0].m_Targets.size(), 2u);
    EXPECT_EQ(part.m_BlendShapes[0].m_Targets[1].m_Value, 1.0f);
    ExpectVec(part.m_BlendShapes[0].m_Targets[1].m_Positions[2], {1, 3, 0});
    // Entries 0 and 2 hold one material; the sprites name entry 1 and nothing.
    EXPECT_EQ(Materials(part), (std::vector<CMwNod*>{a.Get(), b.Get()}));
    EXPECT_EQ(part.m_PolyMaterials, (std::vector<u32>{0, 0}));
    EXPECT_EQ(part.m_SpriteMaterials, (std::vector<u32>{kNo, 1}));
    EXPECT_EQ(part.m_PolySmoothingGroups, (std::vector<u32>{4, 1}));
    EXPECT_TRUE(part.m_Spheres.empty());
    const PlugMeshGroup& group = part.m_Groups[0];
    EXPECT_EQ(group.m_Uvs[1 + 2 * 2].x, 2.5f); // layer 1 of polygon 2's corner 2
    ExpectVec(group.m_Tangents[4].v, {0, 0, 1});

    // Numbers past the polygons and sprites are skipped, with a log line.
    const CLogWatch log;
    const std::vector<u32> past = {9, 2, 0}, pastSprites = {1, 2, 0};
    const CMwNodRef skipped = CopySubMesh(mesh, past, pastSprites);
    EXPECT_EQ(Save(skipped.Get()), Save(copied.Get()));
    EXPECT_NE(log.Since().find("polygon numbers past the 4 of the mesh are skipped"),
              std::string::npos);
    EXPECT_NE(log.Since().find("sprite numbers past the 2 of the mesh are skipped"),
              std::string::npos);
}

// Seeds of PlugModelMeshArchiveFuzz on which every sub-mesh operation has work: the rich mesh,
// in both encodings. Written with PLUG_MODEL_MESH_WRITE_SEEDS set, compared otherwise.
TEST_F(SubMesh, FuzzSeeds) {
    const CMwNodRef a(new CPlugMaterial), b(new CPlugMaterial);
    const CMwNodRef held = RichMesh(a, b);
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"submesh-rich-binary.Zun", Save(held.Get())},
        {"submesh-rich-text.Zun", Save(held.Get(), kSystemArchiveSaveText)},
    };
    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugModelMeshArchiveFuzz";
    const bool write = std::getenv("PLUG_MODEL_MESH_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        CheckCommittedSeed(folder, name, bytes, write);
    }
    // The split by material has three parts to make.
    CFastBuffer<CMwNodRef> parts;
    ASSERT_TRUE(SplitMeshByMaterial(Mesh(held), parts));
    EXPECT_EQ(parts.m_Count, 3u);
    MwNodListFree(parts);
}

// ---- The extraction ----

// The entries listed (repeats and a number naming none included) become the materials as they
// stand, ids kept; the polygons of listed materials come in polygon order with the number of
// their material's first position; one without a number goes with material 0 and keeps -1; no
// sprites, and the sprite format is a new mesh's.
TEST_F(SubMesh, ExtractKeepsTheListedMaterialsInListOrder) {
    const CMwNodRef a(new CPlugMaterial), b(new CPlugMaterial), c(new CPlugMaterial);
    const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
                                    {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}, {0, 4, 3}, {2, 4, 0}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsMaterialIndex(true);
    mesh.m_PolyMaterials = {2, 1, kNo, 0, 2};
    mesh.SetMaterialCount(3);
    mesh.SetMaterial(0, AsMaterial(a));
    mesh.SetMaterial(1, AsMaterial(b));
    mesh.SetMaterial(2, AsMaterial(c));
    mesh.SetMaterialId(2, CMwId::FromName("Glass"));
    mesh.SetSpriteFlags(1 | PlugMeshSpriteFormat::s_DiameterBit);
    mesh.m_SpriteFormat.m_PivotPoint = {0.5f, 0.5f};
    mesh.SetSpriteCount(1);
    const CLogWatch log;
    const std::vector<u32> numbers = {2, 0, 9, 2};
    const CMwNodRef extracted = ExtractSubMeshByMaterials(mesh, numbers);
    ASSERT_TRUE(extracted);
    const CPlugModelMesh& part = Mesh(extracted);
    ExpectConsistent(part);
    EXPECT_EQ(Materials(part), (std::vector<CMwNod*>{c.Get(), a.Get(), nullptr, c.Get()}));
    EXPECT_EQ(part.m_Materials[0].m_Id, CMwId::FromName("Glass"));
    EXPECT_EQ(part.m_PolyMaterials, (std::vector<u32>{0, kNo, 1, 0}));
    EXPECT_EQ(Polygons(part), (Polys{{0, 1, 2}, {1, 3, 4}, {0, 3, 4}, {2, 3, 0}}));
    EXPECT_EQ(part.GetSpriteCount(), 0u);
    EXPECT_EQ(part.GetSpriteFormat().m_Flags, PlugMeshSpriteFormat().m_Flags);
    EXPECT_EQ(part.GetSpriteFormat().m_PivotPoint.x, 0.0f);
    EXPECT_NE(log.Since().find("material 9 listed for an extraction names none of the 3 entries"),
              std::string::npos);
    // Nothing listed: an empty mesh of the source's format.
    const CMwNodRef none = ExtractSubMeshByMaterials(mesh, {});
    EXPECT_EQ(Mesh(none).GetPolyCount(), 0u);
    EXPECT_TRUE(Mesh(none).GetPolyFormat().Has(PlugMeshPolyFormat::s_MaterialIndexBit));
}

// ---- The merge ----

// Two meshes of one material each, a triangle and a sprite each: the second's polygon and sprite
// point at entry 1, or at entry 0 when both hold the same material; -1 stays -1; bones follow.
TEST_F(SubMesh, MergeOffsetsNumbersAndFoldsSharedMaterials) {
    const CMwNodRef a(new CPlugMaterial), b(new CPlugMaterial);
    const auto make = [&](const CMwNodRef& material, f32 x, u32 number) {
        CMwNodRef held = MakeMesh({{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}, {{0, 1, 2}});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsMaterialIndex(true);
        mesh.SetPolygonMaterial(0, number);
        mesh.SetMaterialCount(1);
        mesh.SetMaterial(0, AsMaterial(material));
        mesh.SetVertexInfluenceCount(1);
        mesh.SetBoneCount(2);
        mesh.SetBone(0, CMwId::FromValue(u32(x)));
        mesh.SetBone(1, CMwId::FromValue(u32(x) + 1));
        mesh.SetVertexBone(1, 0, 1);
        mesh.SetSpriteFlags(1 | PlugMeshSpriteFormat::s_MaterialIndexBit);
        mesh.SetSpriteCount(1);
        mesh.m_SpriteVertices[0] = 2;
        mesh.m_SpriteMaterials[0] = number;
        return held;
    };
    struct Case {
        const char* name;
        const CMwNodRef* second;
        u32 secondNumber;
        size_t entries;
        std::vector<u32> numbers;
    };
    const Case cases[] = {
        {"two materials", &b, 0, 2, {0, 1}},
        {"one material shared", &a, 0, 1, {0, 0}},
        {"-1 stays -1", &b, kNo, 1, {0, kNo}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const CMwNodRef first = make(a, 0, 0), second = make(*t.second, 10, t.secondNumber);
        const std::vector<const CPlugModelMesh*> meshes = {&Mesh(first), &Mesh(second)};
        const std::vector<Iso4> at(2);
        const CMwNodRef merged = MergeMeshes(meshes, at);
        ASSERT_TRUE(merged);
        const CPlugModelMesh& mesh = Mesh(merged);
        ExpectConsistent(mesh);
        EXPECT_EQ(mesh.m_Materials.size(), t.entries);
        EXPECT_EQ(mesh.m_PolyMaterials, t.numbers);
        EXPECT_EQ(mesh.m_SpriteMaterials, t.numbers);
        EXPECT_EQ(Polygons(mesh), (Polys{{0, 1, 2}, {3, 4, 5}}));
        EXPECT_EQ(mesh.m_SpriteVertices, (std::vector<u32>{2, 5}));
        EXPECT_EQ(mesh.m_VertexBones, (std::vector<u32>{0, 1, 0, 2, 3, 2}));
        EXPECT_EQ(mesh.m_Bones.size(), 4u);
        EXPECT_EQ(mesh.m_Bones[3], CMwId::FromValue(11));
    }
}

// Null for an empty list, formats that differ (two texture layers against one, another sprite
// flag, another pivot), a null mesh and a count of locations that is not the count of meshes.
TEST_F(SubMesh, MergeRefusesWhatCannotMerge) {
    const auto make = [](u32 layers, u32 spriteFlags, f32 pivot) {
        CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        Mesh(held).SetPolyVertexUvLayerCount(layers);
        Mesh(held).SetSpriteFlags(spriteFlags);
        Mesh(held).m_SpriteFormat.m_PivotPoint = {pivot, 0};
        return held;
    };
    const CMwNodRef base = make(1, 1, 0), twoLayers = make(2, 1, 0),
                    colored = make(1, 1 | PlugMeshSpriteFormat::s_ColorBit, 0),
                    otherVisualFlags = make(1, 7, 0), pivot = make(1, 1, 0.5f);
    const std::vector<Iso4> two(2), one(1);
    using List = std::vector<const CPlugModelMesh*>;
    EXPECT_FALSE(MergeMeshes(List{}, {}));
    EXPECT_FALSE(MergeMeshes(List{&Mesh(base), &Mesh(twoLayers)}, two));
    EXPECT_FALSE(MergeMeshes(List{&Mesh(base), &Mesh(colored)}, two));
    EXPECT_FALSE(MergeMeshes(List{&Mesh(base), &Mesh(pivot)}, two));
    // Flag bits 0 to 2 belong to the sprite visual and are not compared.
    EXPECT_TRUE(MergeMeshes(List{&Mesh(base), &Mesh(otherVisualFlags)}, two));
    const CLogWatch log;
    EXPECT_FALSE(MergeMeshes(List{&Mesh(base), nullptr}, two));
    EXPECT_FALSE(MergeMeshes(List{&Mesh(base), &Mesh(base)}, one));
    EXPECT_NE(log.Since().find("a merge of 2 meshes is given 1 locations"), std::string::npos);
    EXPECT_NE(log.Since().find("a merge is given no mesh in place of one"), std::string::npos);
}

// A location whose rotation takes (1, 0, 0) to (0, 0, -1) and translates by (0, 0, 5) moves
// vertex (1, 0, 0) to (0, 0, 4) and turns its normals and tangents with it, without renormalising
// them; colours, texture coordinates and smoothing masks come as they are; frames, blend shapes,
// spheres and ellipsoids are left behind.
TEST_F(SubMesh, MergeTurnsVerticesNormalsAndTangents) {
    const CMwNodRef held = MakeMesh({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyIsVertexTangent(true);
    mesh.SetPolyIsVertexColor(true);
    mesh.SetPolyIsSmoothingGroup(true);
    mesh.SetPolyVertexUvLayerCount(1);
    mesh.SetPolygonNormal(0, 0, {2, 0, 0});
    mesh.SetPolygonTangents(0, 0, {{0, 1, 0}, {3, 0, 0}});
    mesh.SetPolygonColor(0, 1, {0.25f, 0.5f, 0.75f, 1});
    mesh.SetPolygonUv(0, 2, 0, {0.5f, 2});
    mesh.SetPolygonSmoothingGroup(0, 6);
    mesh.SetFrameCount(1);
    mesh.SetBlendShapeCount(1);
    mesh.m_Spheres.push_back({1, {}, kNo});
    mesh.m_Ellipsoids.resize(1);
    // Columns: x to (0, 0, -1), y stays, z to (1, 0, 0).
    const std::vector<Iso4> at = {Iso4(Mat3{0, 0, 1, 0, 1, 0, -1, 0, 0}, {0, 0, 5})};
    const std::vector<const CPlugModelMesh*> meshes = {&mesh};
    const CMwNodRef merged = MergeMeshes(meshes, at);
    ASSERT_TRUE(merged);
    const CPlugModelMesh& out = Mesh(merged);
    ExpectConsistent(out);
    ASSERT_EQ(out.GetPolyCount(), 1u);
    const PlugMeshGroup& group = out.GetPolygonGroup(0);
    // The weld renumbers by x: (0, 0, 4), (0, 1, 5), (1, 0, 5).
    ExpectVec(out.m_Vertices[group.m_Vertices[0]], {0, 0, 4});
    ExpectVec(out.m_Vertices[group.m_Vertices[1]], {0, 1, 5});
    ExpectVec(out.m_Vertices[group.m_Vertices[2]], {1, 0, 5});
    ExpectVec(group.m_Normals[0], {0, 0, -2});
    ExpectVec(group.m_Tangents[0].u, {0, 1, 0});
    ExpectVec(group.m_Tangents[0].v, {0, 0, -3});
    EXPECT_EQ(group.m_Colors[1].g, 0.5f);
    EXPECT_EQ(group.m_Uvs[2].y, 2.0f);
    EXPECT_EQ(out.m_PolySmoothingGroups[0], 6u);
    EXPECT_EQ(out.GetFrameCount(), 0u);
    EXPECT_EQ(out.GetBlendShapeCount(), 0u);
    EXPECT_TRUE(out.m_Spheres.empty());
    EXPECT_TRUE(out.m_Ellipsoids.empty());
}

// ---- The grid split ----

// The cell of a coordinate along one axis: (q - o) / s - 0.5 to the nearest integer, halves to
// even; 0 along an axis whose size is at most 0.00001 or not a number; not-a-number quotients
// give 0 and those beyond 32 bits the nearest end.
TEST_F(SubMesh, GridCellIndexRoundsHalvesToEven) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    struct Case {
        f32 q, o, s;
        i32 cell;
    };
    const Case cases[] = {
        {15, 0, 10, 1},
        {10, 0, 10, 0},
        {20, 0, 10, 2},
        {5, 0, 10, 0},
        {0, 0, 10, -0},
        {-5, 0, 10, -1},
        {-10, 0, 10, -2},
        {-20, 0, 10, -2},
        {16, 1, 10, 1},
        {26, 1, 10, 2},
        {25, 0, -10, -3},
        {7, 0, 0.00001f, 0},
        {1, 0, 0x1p-16f, 65536},
        {7, 0, 1e-30f, 0},
        {7, 0, nan, 0},
        {nan, 0, 10, 0},
        {inf, 0, 10, 0x7FFFFFFF},
        {-inf, 0, 10, std::numeric_limits<i32>::min()},
        {1e30f, 0, 1, 0x7FFFFFFF},
        {-1e30f, 0, 1, std::numeric_limits<i32>::min()},
        {inf, inf, 10, 0},
        {7, 0, inf, 0},
        {3e9f, 0, 1, 0x7FFFFFFF},
    };
    for (const Case& t : cases)
        EXPECT_EQ(GridCellIndex(t.q, t.o, t.s), t.cell) << t.q << " " << t.o << " " << t.s;
}

// Cells of size 10 from the origin: triangles with centroids at x = 15, 10, 20 and 5 fall in cells
// 1, 0, 2 and 0 along x, numbered by first appearance; a sprite in a triangle's cell travels with
// it, one elsewhere makes a cell of its own after the polygons'; the location applies first.
TEST_F(SubMesh, GridSplitCutsByCentroid) {
    // A triangle of centroid (x, 5, 5) for each x.
    const auto triangle = [](f32 x) {
        return std::vector<Vec3>{{x - 1, 4, 5}, {x + 2, 5, 5}, {x - 1, 6, 5}};
    };
    std::vector<Vec3> positions;
    Polys polygons;
    for (f32 x : {15.0f, 10.0f, 20.0f, 5.0f}) {
        const u32 first = u32(positions.size());
        for (const Vec3& p : triangle(x))
            positions.push_back(p);
        polygons.push_back({first, first + 1, first + 2});
    }
    positions.push_back({25, 5, 5}); // a sprite with the third triangle
    positions.push_back({5, -5, 5}); // a sprite alone
    const CMwNodRef held = MakeMesh(positions, polygons);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetSpriteCount(3);
    mesh.m_SpriteVertices = {13, 12, 0};
    CFastBuffer<CMwNodRef> parts;
    std::vector<PlugMeshGridCell> cells;
    ASSERT_TRUE(SplitMeshByGrid(mesh, Iso4(), {}, {10, 10, 10}, parts, cells));
    ASSERT_EQ(cells, (std::vector<PlugMeshGridCell>{{1, 0, 0}, {0, 0, 0}, {2, 0, 0}, {0, -1, 0}}));
    ASSERT_EQ(parts.m_Count, 4u);
    // Per cell: the centroids' x of its triangles and its sprites' positions' x.
    const std::vector<std::vector<f32>> centroids = {{15}, {10, 5}, {20}, {}};
    const std::vector<std::vector<Vec3>> sprites = {{{14, 4, 5}}, {}, {{25, 5, 5}}, {{5, -5, 5}}};
    for (u32 c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const CPlugModelMesh& part = Mesh(parts, c);
        ExpectConsistent(part);
        std::vector<f32> xs;
        for (const std::vector<Vec3>& corners : CornerPositions(part))
            xs.push_back(corners[0].x + 1);
        EXPECT_EQ(xs, centroids[c]);
        ASSERT_EQ(part.GetSpriteCount(), sprites[c].size());
        for (u32 s = 0; s < part.GetSpriteCount(); ++s)
            ExpectVec(part.m_Vertices[part.m_SpriteVertices[s]], sprites[c][s]);
    }
    // Moved by (-20, 0, 0) and cut from the origin (0, 0, 10): x cells two lower (moving by one
    // cell would change which halves round up), z cells -1.
    ASSERT_TRUE(
        SplitMeshByGrid(mesh, Iso4(Mat3(), {-20, 0, 0}), {0, 0, 10}, {10, 10, 10}, parts, cells));
    EXPECT_EQ(cells,
              (std::vector<PlugMeshGridCell>{{-1, 0, -1}, {-2, 0, -1}, {0, 0, -1}, {-2, -1, -1}}));
    // A size of zero gives the mesh itself and no cell; so does one within the epsilon.
    for (const Vec3& size : {Vec3{}, Vec3{0.000001f, 0, -0.000001f}}) {
        ASSERT_TRUE(SplitMeshByGrid(mesh, Iso4(), {}, size, parts, cells));
        ASSERT_EQ(parts.m_Count, 1u);
        EXPECT_EQ(parts.m_Items[0].Get(), held.Get());
        EXPECT_TRUE(cells.empty());
    }
    // Sizes that cannot make a grid fall back to cell 0 or the ends of the range: no fault.
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    ASSERT_TRUE(SplitMeshByGrid(mesh, Iso4(), {}, {nan, 1e-30f, 1e30f}, parts, cells));
    EXPECT_EQ(cells, (std::vector<PlugMeshGridCell>{{0, 0, 0}}));
    EXPECT_EQ(Mesh(parts, 0).GetPolyCount(), 4u);
    ASSERT_TRUE(SplitMeshByGrid(mesh, Iso4(Mat3(), {0, 0, 1e6f}), {}, {1e-20f, 1e-20f, 1.5e-5f},
                                parts, cells));
    EXPECT_EQ(cells, (std::vector<PlugMeshGridCell>{{0, 0, 0x7FFFFFFF}}));
    MwNodListFree(parts);
}

// Sets the carried limit of the splits while it lives.
struct CCarriedLimit {
    explicit CCarriedLimit(u64 limit) { SetSubMeshCarriedLimit(limit); }
    ~CCarriedLimit() { SetSubMeshCarriedLimit(m_Old); }
    CCarriedLimit(const CCarriedLimit&) = delete;
    CCarriedLimit& operator=(const CCarriedLimit&) = delete;
    u64 m_Old = GetSubMeshCarriedLimit();
};

// A fan of five triangles round vertex 0, one per material, their centroids 20 apart in x, and a
// blend shape of eight entries naming vertex 0 with one target: every part holds vertex 0 and
// carries the shape's 8 entries with a position each and the shape's and the target's records,
// as much as the whole mesh. Without a limit beyond four times that, five parts are refused
// (with a log line, both lists left empty, nothing left behind) and three are made.
TEST_F(SubMesh, SplitsRefusePartsThatCarryTooMuch) {
    const CCarriedLimit limit(0);
    std::vector<Vec3> positions = {{0, 0, 0}};
    Polys polygons;
    for (u32 k = 0; k < 5; ++k) {
        positions.push_back({30.0f * f32(k) + 27, 0, 0});
        positions.push_back({30.0f * f32(k) + 30, 3, 0});
        polygons.push_back({0, 2 * k + 1, 2 * k + 2});
    }
    const CMwNodRef held = MakeMesh(positions, polygons);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsMaterialIndex(true);
    mesh.m_PolyMaterials = {0, 1, 2, 3, 4};
    mesh.SetBlendShapeCount(1);
    mesh.SetBlendShapeVertexCount(0, 8);
    mesh.SetBlendShapeTargetCount(0, 1);
    CFastBuffer<CMwNodRef> parts;
    std::vector<PlugMeshGridCell> cells;
    {
        const CLogWatch log;
        EXPECT_FALSE(SplitMeshByGrid(mesh, Iso4(), {}, {10, 10, 10}, parts, cells));
        EXPECT_EQ(parts.m_Count, 0u);
        EXPECT_TRUE(cells.empty());
        EXPECT_NE(log.Since().find("the mesh is not split"), std::string::npos);
    }
    ASSERT_TRUE(SplitMeshByGrid(mesh, Iso4(), {}, {40, 40, 40}, parts, cells));
    ASSERT_EQ(parts.m_Count, 3u);
    EXPECT_EQ(Mesh(parts, 2).m_BlendShapes[0].m_Vertices, (std::vector<u32>(8, 0)));
    mesh.SetMaterialCount(5);
    EXPECT_FALSE(SplitMeshByMaterial(mesh, parts));
    EXPECT_EQ(parts.m_Count, 0u);
    mesh.SetMaterialCount(4);
    mesh.m_PolyMaterials = {0, 1, 2, 3, 0};
    EXPECT_TRUE(SplitMeshByMaterial(mesh, parts));
    EXPECT_EQ(parts.m_Count, 4u);
    // One part never passes the limit.
    const std::vector<u32> all = {0, 1, 2, 3, 4};
    EXPECT_TRUE(CopySubMesh(mesh, all, {}));
    // Nor does a copier's copy: each is charged alone, so six copies of the whole mesh are made.
    CSubMeshCopier copier(mesh);
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(copier.Copy(all)) << k;
    MwNodListFree(parts);
}

// ---- Real models ----

// One mesh of all of assimp's meshes of a file, mesh i under material i, split by material: part
// i holds mesh i's triangles and its distinct positions.
TEST_F(SubMesh, SplitOfRealModelsGivesAssimpMeshes) {
    struct Case {
        const char* file;
        unsigned steps;
        size_t meshes;
    };
    const Case cases[] = {{"OBJ/spider.obj", aiProcess_Triangulate, 19},
                          {"3DS/testFormatDetection", 0, 4}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.file);
        std::vector<modeltri::Mesh> meshes;
        std::string error;
        ASSERT_TRUE(modeltri::LoadMeshes(modeltri::kModelFolder + std::string(t.file), t.steps,
                                         meshes, &error))
            << error;
        ASSERT_EQ(meshes.size(), t.meshes);
        const CMwNodRef joined = editmesh::JoinMeshes(meshes);
        ExpectConsistent(Mesh(joined));
        CFastBuffer<CMwNodRef> parts;
        ASSERT_TRUE(SplitMeshByMaterial(Mesh(joined), parts));
        ASSERT_EQ(parts.m_Count, meshes.size());
        u32 triangles = 0;
        for (u32 i = 0; i < parts.m_Count; ++i) {
            SCOPED_TRACE(i);
            const CPlugModelMesh& part = Mesh(parts, i);
            ExpectConsistent(part);
            EXPECT_EQ(part.GetPolyCountOfN(3), meshes[i].TriangleCount());
            EXPECT_EQ(part.GetPolyCount(), meshes[i].TriangleCount());
            ASSERT_EQ(part.m_Materials.size(), 1u);
            EXPECT_EQ(part.GetMaterial(0), Mesh(joined).GetMaterial(i));
            std::set<std::array<f32, 3>> ours, theirs;
            for (u32 index : meshes[i].indices)
                theirs.insert(meshes[i].positions[index]);
            for (const std::vector<Vec3>& corners : CornerPositions(part))
                for (const Vec3& p : corners)
                    ours.insert({p.x, p.y, p.z});
            EXPECT_EQ(ours, theirs);
            EXPECT_EQ(part.GetVertexCount(),
                      std::set<u32>(meshes[i].indices.begin(), meshes[i].indices.end()).size());
            triangles += part.GetPolyCount();
        }
        EXPECT_EQ(triangles, Mesh(joined).GetPolyCount());
        MwNodListFree(parts);
    }
}

// The meshes of a glTF engine model, each at each of its nodes' world locations, merged into one:
// its box is the box of assimp's pre-transformed vertices (to a millionth of its size: the two
// compose the node transforms in their own orders), and its area is theirs to 1e-4 (the clean-up
// removes only degenerate triangles and welds within 0.00001).
TEST_F(SubMesh, MergeOfARealModelMatchesAssimpPreTransformed) {
    const std::string path = std::string(modeltri::kModelFolder) +
                             "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
    modeltri::Scene scene;
    std::vector<modeltri::Mesh> placed;
    std::string error;
    ASSERT_TRUE(modeltri::LoadScene(path, scene, &error)) << error;
    ASSERT_TRUE(modeltri::LoadTriangles(path, placed, &error)) << error;
    ASSERT_EQ(scene.nodes.size(), 83u);
    ASSERT_EQ(scene.meshes.size(), 34u);
    std::vector<CMwNodRef> meshes;
    for (const modeltri::Mesh& mesh : scene.meshes)
        meshes.push_back(editmesh::MeshOf(mesh));
    const std::vector<Iso4> world = editmesh::WorldLocations(scene);
    std::vector<const CPlugModelMesh*> list;
    std::vector<Iso4> locations;
    size_t holders = 0;
    for (size_t n = 0; n < scene.nodes.size(); ++n) {
        holders += !scene.nodes[n].meshes.empty();
        for (unsigned m : scene.nodes[n].meshes) {
            list.push_back(&Mesh(meshes[m]));
            locations.push_back(world[n]);
        }
    }
    EXPECT_EQ(holders, 67u);
    ASSERT_EQ(list.size(), 115u);
    const CMwNodRef merged = MergeMeshes(list, locations);
    ASSERT_TRUE(merged);
    const CPlugModelMesh& mesh = Mesh(merged);
    ExpectConsistent(mesh);

    const auto area = [](const Vec3& a, const Vec3& b, const Vec3& c) {
        const double e[2][3] = {{double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z},
                                {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z}};
        const double x = e[0][1] * e[1][2] - e[0][2] * e[1][1],
                     y = e[0][2] * e[1][0] - e[0][0] * e[1][2],
                     z = e[0][0] * e[1][1] - e[0][1] * e[1][0];
        return 0.5 * std::sqrt(x * x + y * y + z * z);
    };
    double theirArea = 0;
    std::array<f32, 3> low{}, high{};
    bool first = true;
    for (const modeltri::Mesh& part : placed) {
        for (size_t t = 0; t + 2 < part.indices.size(); t += 3) {
            Vec3 p[3];
            for (u32 k = 0; k < 3; ++k) {
                const auto& q = part.positions[part.indices[t + k]];
                p[k] = {q[0], q[1], q[2]};
                for (u32 a = 0; a < 3; ++a) {
                    low[a] = first ? q[a] : std::min(low[a], q[a]);
                    high[a] = first ? q[a] : std::max(high[a], q[a]);
                }
                first = false;
            }
            theirArea += area(p[0], p[1], p[2]);
        }
    }
    // Every vertex is a corner after the clean-up.
    double ourArea = 0;
    for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
        const u32* corners =
            mesh.GetPolygonGroup(p).m_Vertices.data() + mesh.GetPolygonCorner(p, 0);
        ourArea += area(mesh.m_Vertices[corners[0]], mesh.m_Vertices[corners[1]],
                        mesh.m_Vertices[corners[2]]);
    }
    ASSERT_FALSE(mesh.m_Vertices.empty());
    Vec3 ourLow = mesh.m_Vertices[0], ourHigh = ourLow;
    for (const Vec3& p : mesh.m_Vertices)
        for (u32 a = 0; a < 3; ++a) {
            f32& lowest = *ourLow.GetComponentPtr(a);
            f32& highest = *ourHigh.GetComponentPtr(a);
            lowest = std::min(lowest, *p.GetComponentPtr(a));
            highest = std::max(highest, *p.GetComponentPtr(a));
        }
    EXPECT_EQ(mesh.GetPolyCountOfN(3), mesh.GetPolyCount());
    EXPECT_NEAR(ourArea, theirArea, 1e-4 * theirArea);
    for (u32 a = 0; a < 3; ++a) {
        const f32 tolerance = 1e-6f * (high[a] - low[a]);
        EXPECT_NEAR(*ourLow.GetComponentPtr(a), low[a], tolerance) << a;
        EXPECT_NEAR(*ourHigh.GetComponentPtr(a), high[a], tolerance) << a;
    }
}

} // namespace
