#include "plug/model/SubMesh.h"

#include "core/base/ClassicLog.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/PlugModelMesh.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace {

constexpr u32 kNone = 0xFFFFFFFF;
constexpr u32 kNoMaterial = CPlugModelMesh::s_NoMaterial;
u64 s_CarriedLimit = kSubMeshCarriedLimit;
// Along an axis whose cell size is at most this, every point is in cell 0.
constexpr f32 kGridSizeEpsilon = GmEpsilon;

u32 WeightsPerVertex(u32 influences) {
    return influences >= 2 ? influences - 1 : 0;
}

bool HasPolyMaterials(const CPlugModelMesh& mesh) {
    return mesh.GetPolyFormat().Has(PlugMeshPolyFormat::s_MaterialIndexBit);
}

bool HasSpriteMaterials(const CPlugModelMesh& mesh) {
    return mesh.GetSpriteFormat().Has(PlugMeshSpriteFormat::s_MaterialIndexBit);
}

// The material entry a polygon (or sprite) belongs to when they are sorted by material: its
// number, or 0 when it has none (no numbers in the mesh, -1, a number past the entries).
u32 SortingMaterial(bool numbered, const std::vector<u32>& numbers, u32 i, size_t entries) {
    if (!numbered)
        return 0;
    const u32 number = numbers[i];
    return number < entries ? number : 0;
}

// Sorts items 0 to count - 1 into buckets 0 to buckets - 1 by bucketOf (stable): bucket b holds
// order[start[b]] to order[start[b + 1] - 1].
template <class BucketOf>
void Bucket(u32 count, u32 buckets, BucketOf bucketOf, std::vector<u32>& start,
            std::vector<u32>& order) {
    start.assign(size_t(buckets) + 1, 0);
    for (u32 i = 0; i < count; ++i)
        ++start[bucketOf(i) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    order.resize(count);
    std::vector<u32> next(start.begin(), start.end() - 1);
    for (u32 i = 0; i < count; ++i)
        order[next[bucketOf(i)]++] = i;
}

std::span<const u32> BucketItems(const std::vector<u32>& start, const std::vector<u32>& order,
                                 u32 bucket) {
    return {order.data() + start[bucket], order.data() + start[bucket + 1]};
}

// ---- Laying polygons ----

// Lays polygons of source meshes into the empty polygon part of a new mesh as appending them one
// by one would: one group per corner count, in order of first appearance, each group's polygons
// in the order laid. Two passes over the same polygons in the same order: the caller maps each
// source group to a group of the new mesh (AddGroup makes one) and counts its polygons (Count),
// then Size makes room and Lay copies them with every datum the new mesh's format carries. One
// layout serves mesh after mesh (Begin), so that its tables are made once.
class CPolygonLayout {
public:
    void Begin(CPlugModelMesh& to) {
        m_To = &to;
        m_Counts.clear();
        m_Laid = 0;
    }

    u32 AddGroup(u32 n) {
        m_To->m_Groups.emplace_back().m_N = n;
        m_Counts.push_back(0);
        return u32(m_To->m_Groups.size() - 1);
    }

    void Count(u32 group) { ++m_Counts[group]; }

    void Size() {
        CPlugModelMesh& to = *m_To;
        const PlugMeshPolyFormat& format = to.GetPolyFormat();
        u64 polygons = 0;
        for (size_t g = 0; g < m_Counts.size(); ++g) {
            PlugMeshGroup& group = to.m_Groups[g];
            const size_t corners = size_t(m_Counts[g]) * group.m_N;
            group.m_Vertices.resize(corners);
            if (format.Has(PlugMeshPolyFormat::s_VertexNormalBit))
                group.m_Normals.resize(corners);
            if (format.Has(PlugMeshPolyFormat::s_VertexColorBit))
                group.m_Colors.resize(corners);
            group.m_Uvs.resize(corners * format.m_UvLayerCount);
            if (format.HasTangents())
                group.m_Tangents.resize(corners);
            polygons += m_Counts[g];
        }
        to.m_Polygons.resize(polygons);
        if (format.Has(PlugMeshPolyFormat::s_MaterialIndexBit))
            to.m_PolyMaterials.resize(polygons);
        if (format.Has(PlugMeshPolyFormat::s_SmoothingGroupBit))
            to.m_PolySmoothingGroups.resize(polygons);
        m_Filled.assign(m_Counts.size(), 0);
    }

    // Lays the polygons of `from` (whose format carries what the new mesh's does) into the groups
    // that groupOf gives for their source groups. Corner vertex numbers go through vertexOf,
    // material numbers through materialOf; with `turn`, corner normals and tangents are turned by
    // it. Runs of polygons of one source group (the usual case) reach their groups' arrays once.
    template <class GroupOf, class VertexOf, class MaterialOf>
    void Lay(const CPlugModelMesh& from, std::span<const u32> polygons, GroupOf&& groupOf,
             VertexOf&& vertexOf, MaterialOf&& materialOf, const Mat3* turn) {
        CPlugModelMesh& to = *m_To;
        const PlugMeshPolyFormat& format = to.GetPolyFormat();
        Run run;
        run.normals = format.Has(PlugMeshPolyFormat::s_VertexNormalBit);
        run.colors = format.Has(PlugMeshPolyFormat::s_VertexColorBit);
        run.tangents = format.HasTangents();
        run.layers = format.m_UvLayerCount;
        run.turn = turn;
        const bool materials = format.Has(PlugMeshPolyFormat::s_MaterialIndexBit);
        const bool smoothing = format.Has(PlugMeshPolyFormat::s_SmoothingGroupBit);
        const PlugMeshPolygon* records = from.m_Polygons.data();
        PlugMeshPolygon* laid = to.m_Polygons.data();
        u32 sourceGroup = kNone, target = 0;
        for (const u32 p : polygons) {
            const PlugMeshPolygon record = records[p];
            if (record.m_Group != sourceGroup) {
                sourceGroup = record.m_Group;
                target = groupOf(sourceGroup);
                run.Reach(from.m_Groups[sourceGroup], to.m_Groups[target]);
            }
            const u32 index = m_Filled[target]++;
            laid[m_Laid] = {target, index};
            const size_t s = size_t(record.m_Index) * run.n;
            const size_t d = size_t(index) * run.n;
            // Triangles and quads with their corner count known to the compiler.
            if (run.n == 3)
                run.Corners<3>(s, d, vertexOf);
            else if (run.n == 4)
                run.Corners<4>(s, d, vertexOf);
            else
                run.Corners<0>(s, d, vertexOf);
            if (materials)
                to.m_PolyMaterials[m_Laid] = materialOf(from.m_PolyMaterials[p]);
            if (smoothing)
                to.m_PolySmoothingGroups[m_Laid] = from.m_PolySmoothingGroups[p];
            ++m_Laid;
        }
    }

private:
    // The arrays of one source group and of its group in the new mesh.
    struct Run {
        bool normals = false, colors = false, tangents = false;
        size_t layers = 0;
        const Mat3* turn = nullptr;
        size_t n = 0;
        const u32* fromVertices = nullptr;
        const Vec3* fromNormals = nullptr;
        const PlugMeshColor* fromColors = nullptr;
        const Vec2* fromUvs = nullptr;
        const PlugMeshTangents* fromTangents = nullptr;
        u32* toVertices = nullptr;
        Vec3* toNormals = nullptr;
        PlugMeshColor* toColors = nullptr;
        Vec2* toUvs = nullptr;
        PlugMeshTangents* toTangents = nullptr;

        void Reach(const PlugMeshGroup& from, PlugMeshGroup& to) {
            n = from.m_N;
            fromVertices = from.m_Vertices.data();
            fromNormals = from.m_Normals.data();
            fromColors = from.m_Colors.data();
            fromUvs = from.m_Uvs.data();
            fromTangents = from.m_Tangents.data();
            toVertices = to.m_Vertices.data();
            toNormals = to.m_Normals.data();
            toColors = to.m_Colors.data();
            toUvs = to.m_Uvs.data();
            toTangents = to.m_Tangents.data();
        }

        // The corners of one polygon, from corner s of the source group to corner d of the new
        // one; N is the corner count when fixed, 0 when it is n.
        template <size_t N, class VertexOf>
        void Corners(size_t s, size_t d, VertexOf& vertexOf) const {
            const size_t count = N != 0 ? N : n;
            for (size_t c = 0; c < count; ++c)
                toVertices[d + c] = vertexOf(fromVertices[s + c]);
            if (normals) {
                if (turn)
                    for (size_t c = 0; c < count; ++c)
                        toNormals[d + c] = gm_detail::Apply(*turn, fromNormals[s + c]);
                else
                    for (size_t c = 0; c < count; ++c)
                        toNormals[d + c] = fromNormals[s + c];
            }
            if (colors)
                for (size_t c = 0; c < count; ++c)
                    toColors[d + c] = fromColors[s + c];
            if (layers == 1)
                for (size_t c = 0; c < count; ++c)
                    toUvs[d + c] = fromUvs[s + c];
            else
                for (size_t c = 0; c < count * layers; ++c)
                    toUvs[d * layers + c] = fromUvs[s * layers + c];
            if (tangents)
                for (size_t c = 0; c < count; ++c) {
                    PlugMeshTangents pair = fromTangents[s + c];
                    if (turn) {
                        pair.u = gm_detail::Apply(*turn, pair.u);
                        pair.v = gm_detail::Apply(*turn, pair.v);
                    }
                    toTangents[d + c] = pair;
                }
        }
    };

    CPlugModelMesh* m_To = nullptr;
    std::vector<u32> m_Counts;
    std::vector<u32> m_Filled;
    u32 m_Laid = 0;
};

// The per-sprite data the format flags, from sprite s of `from` to sprite d of `to` (both sized).
void CopySpriteData(const CPlugModelMesh& from, u32 s, CPlugModelMesh& to, u32 d) {
    const PlugMeshSpriteFormat& format = to.GetSpriteFormat();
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

// ---- Parts of one mesh ----

// Makes the parts of one source mesh. Its tables, indexed by source vertex, source group and
// source material entry, hold each one's number in the part being made (kNone while it has none)
// and are reset after each part for the entries it touched only, so that a part costs what it
// holds, however large the source.
//
// What a part carries whatever it holds (the bone list, a record per blend shape and target), its
// blend-shape entries (a vertex number and a position per target each) and its frame positions
// are weighed in bytes against a budget: the carried limit plus four times what the source itself
// carries. One part never exceeds it; many parts that share vertices, or each carry a long bone
// list, may.
class CPartBuilder {
public:
    explicit CPartBuilder(const CPlugModelMesh& source)
        : m_Source(source), m_VertexOf(source.GetVertexCount(), kNone),
          m_GroupOf(source.m_Groups.size(), kNone), m_MaterialOf(source.m_Materials.size(), kNone) {
        // Groups of one corner count (a load lets several through) share the first one's number.
        std::unordered_map<u32, u32> first;
        m_SameCount.resize(source.m_Groups.size());
        for (size_t g = 0; g < source.m_Groups.size(); ++g)
            m_SameCount[g] = first.try_emplace(source.m_Groups[g].m_N, u32(g)).first->second;
        // Blend-shape entries are numbered across the shapes, shape after shape.
        m_ShapeStart.reserve(source.m_BlendShapes.size() + 1);
        u64 entries = 0, shapeData = 0;
        m_PerPart =
            source.GetVertexInfluenceCount() != 0 ? source.m_Bones.size() * sizeof(CMwId) : 0;
        for (const PlugMeshBlendShape& shape : source.m_BlendShapes) {
            m_ShapeStart.push_back(entries);
            entries += shape.m_Vertices.size();
            shapeData += shape.m_Vertices.size() * EntryBytes(shape);
            m_PerPart +=
                sizeof(PlugMeshBlendShape) + shape.m_Targets.size() * sizeof(PlugMeshBlendTarget);
        }
        m_ShapeStart.push_back(entries);
        m_FullBudget =
            s_CarriedLimit + 4 * (m_PerPart + shapeData + source.m_Frames.size() * sizeof(Vec3));
        m_Budget = m_FullBudget;
    }

    // The next part is charged as if it were the first.
    void RenewBudget() { m_Budget = m_FullBudget; }

    // A part with the polygons and sprites given (numbers in range), with the source's materials
    // that they name; null when the parts made so far and this one carry more than the budget.
    CMwNodRef Copy(std::span<const u32> polygons, std::span<const u32> sprites) {
        CMwNodRef held(new CPlugModelMesh);
        CPlugModelMesh& part = static_cast<CPlugModelMesh&>(*held.Get());
        if (!Fill(part, polygons, sprites))
            return {};
        TakeNamedMaterials(part);
        return held;
    }

    // A part with the polygons of the listed materials, numbered by their material's position in
    // the list, the listed entries as its materials.
    CMwNodRef Extract(std::span<const u32> numbers) {
        const CPlugModelMesh& source = m_Source;
        const size_t entries = source.m_Materials.size();
        for (u32 k = 0; k < numbers.size(); ++k) {
            const u32 number = numbers[k];
            if (number >= entries)
                ClassicLogFormatLine("CPlugModelMesh: material %u listed for an extraction names "
                                     "none of the %zu entries; its entry stays empty",
                                     number, entries);
            else if (m_MaterialOf[number] == kNone)
                m_MaterialOf[number] = k;
        }
        const bool numbered = HasPolyMaterials(source);
        std::vector<u32> polygons;
        for (u32 p = 0; p < source.GetPolyCount(); ++p) {
            const u32 material = SortingMaterial(numbered, source.m_PolyMaterials, p, entries);
            if (material < entries && m_MaterialOf[material] != kNone)
                polygons.push_back(p);
        }
        CMwNodRef held(new CPlugModelMesh);
        CPlugModelMesh& part = static_cast<CPlugModelMesh&>(*held.Get());
        const bool filled = Fill(part, polygons, {});
        if (filled) {
            part.m_SpriteFormat = PlugMeshSpriteFormat();
            part.m_Materials.resize(numbers.size());
            for (size_t k = 0; k < numbers.size(); ++k)
                if (numbers[k] < entries)
                    part.m_Materials[k] = source.m_Materials[numbers[k]];
            for (u32& number : part.m_PolyMaterials)
                number = number < entries ? m_MaterialOf[number] : kNoMaterial;
        }
        for (const u32 number : numbers)
            if (number < entries)
                m_MaterialOf[number] = kNone;
        return filled ? held : CMwNodRef();
    }

private:
    u32 Receive(u32 vertex) {
        u32& number = m_VertexOf[vertex];
        if (number == kNone) {
            number = u32(m_Received.size());
            m_Received.push_back(vertex);
        }
        return number;
    }

    // The group of the part for a source group, made on first use.
    u32 GroupOf(u32 group) {
        u32& target = m_GroupOf[m_SameCount[group]];
        if (target == kNone) {
            target = m_Layout.AddGroup(m_Source.m_Groups[group].m_N);
            m_TouchedGroups.push_back(m_SameCount[group]);
        }
        return target;
    }

    // Fills a new part with the source's formats, the chosen polygons and sprites and what they
    // use; the material numbers as the source has them. False when the budget is spent.
    bool Fill(CPlugModelMesh& part, std::span<const u32> polygons, std::span<const u32> sprites) {
        const CPlugModelMesh& source = m_Source;
        part.m_PolyFormat = source.m_PolyFormat;
        part.m_SpriteFormat = source.m_SpriteFormat;
        part.m_BlendShapesId = source.m_BlendShapesId;

        // Polygons: their groups in order of first use, then the corners.
        m_Layout.Begin(part);
        u32 lastGroup = kNone, lastTarget = 0;
        for (const u32 p : polygons) {
            const u32 group = source.m_Polygons[p].m_Group;
            if (group != lastGroup) {
                lastGroup = group;
                lastTarget = GroupOf(group);
            }
            m_Layout.Count(lastTarget);
        }
        m_Layout.Size();
        m_Layout.Lay(
            source, polygons, [&](u32 group) { return m_GroupOf[m_SameCount[group]]; },
            [&](u32 vertex) { return Receive(vertex); }, [](u32 number) { return number; },
            nullptr);
        for (const u32 g : m_TouchedGroups)
            m_GroupOf[g] = kNone;
        m_TouchedGroups.clear();

        // Sprites.
        part.SetSpriteCount(u32(sprites.size()));
        const bool spriteMaterials = HasSpriteMaterials(source);
        for (u32 k = 0; k < sprites.size(); ++k) {
            const u32 s = sprites[k];
            part.m_SpriteVertices[k] = Receive(source.m_SpriteVertices[s]);
            if (spriteMaterials)
                part.m_SpriteMaterials[k] = source.m_SpriteMaterials[s];
            CopySpriteData(source, s, part, k);
        }

        const u64 charge = m_PerPart + GatherShapeEntries() +
                           u64(source.GetFrameCount()) * m_Received.size() * sizeof(Vec3);
        const bool within = charge <= m_Budget;
        if (within) {
            m_Budget -= charge;
            if (source.GetVertexInfluenceCount() != 0)
                part.m_Bones = source.m_Bones;
            ReceiveVertices(part);
            ReceiveBlendShapes(part);
        } else {
            ClassicLogFormatLine("CPlugModelMesh: the parts of a mesh of %u vertices, %zu bones "
                                 "and %zu blend shapes would carry more bone names, blend "
                                 "shapes and frame positions than %llu bytes beyond four times "
                                 "the mesh's own; the mesh is not split",
                                 source.GetVertexCount(), source.m_Bones.size(),
                                 source.m_BlendShapes.size(),
                                 static_cast<unsigned long long>(s_CarriedLimit));
        }
        for (const u32 vertex : m_Received)
            m_VertexOf[vertex] = kNone;
        m_Received.clear();
        return within;
    }

    // Positions, influences and frame rows of the received vertices, in their new order.
    void ReceiveVertices(CPlugModelMesh& part) {
        const CPlugModelMesh& source = m_Source;
        const size_t count = m_Received.size();
        const size_t influences = source.GetVertexInfluenceCount();
        const size_t weights = WeightsPerVertex(u32(influences));
        part.m_Vertices.resize(count);
        part.m_VertexBones.resize(count * influences);
        part.m_VertexWeights.resize(count * weights);
        for (size_t k = 0; k < count; ++k) {
            const size_t v = m_Received[k];
            part.m_Vertices[k] = source.m_Vertices[v];
            std::copy_n(source.m_VertexBones.begin() + ptrdiff_t(v * influences), influences,
                        part.m_VertexBones.begin() + ptrdiff_t(k * influences));
            std::copy_n(source.m_VertexWeights.begin() + ptrdiff_t(v * weights), weights,
                        part.m_VertexWeights.begin() + ptrdiff_t(k * weights));
        }
        const size_t frames = source.GetFrameCount();
        const size_t rows = source.GetVertexCount();
        part.m_Frames.resize(frames * count);
        for (size_t f = 0; f < frames; ++f)
            for (size_t k = 0; k < count; ++k)
                part.m_Frames[f * count + k] = source.m_Frames[f * rows + m_Received[k]];
    }

    // The bytes of a blend-shape entry in a part: its vertex number and a position per target.
    static u64 EntryBytes(const PlugMeshBlendShape& shape) {
        return sizeof(u32) + shape.m_Targets.size() * sizeof(Vec3);
    }

    // The blend-shape entries that name a received vertex, in entry order, into m_Survivors;
    // returns their bytes. The entries of
    // the received vertices are gathered through per-vertex lists and sorted, so that a small
    // part of a mesh with large shapes costs what it receives; once they pass an eighth of all
    // the entries, the shapes are walked whole instead.
    u64 GatherShapeEntries() {
        std::vector<u64>& survivors = m_Survivors;
        survivors.clear();
        const u64 entries = m_ShapeStart.back();
        if (entries == 0 || m_Received.empty())
            return 0;
        const bool listed = entries < kNone;
        if (listed && m_EntryNext.empty()) {
            // Each vertex's entries, in ascending order.
            m_EntryHead.assign(m_VertexOf.size(), kNone);
            m_EntryNext.resize(entries);
            const std::vector<PlugMeshBlendShape>& shapes = m_Source.m_BlendShapes;
            for (size_t i = shapes.size(); i-- > 0;)
                for (size_t k = shapes[i].m_Vertices.size(); k-- > 0;) {
                    const u32 e = u32(m_ShapeStart[i] + k);
                    u32& head = m_EntryHead[shapes[i].m_Vertices[k]];
                    m_EntryNext[e] = head;
                    head = e;
                }
        }
        bool walk = !listed;
        for (size_t k = 0; k < m_Received.size() && !walk; ++k) {
            for (u32 e = m_EntryHead[m_Received[k]]; e != kNone; e = m_EntryNext[e])
                survivors.push_back(e);
            walk = survivors.size() > entries / 8;
        }
        if (walk) {
            survivors.clear();
            for (size_t i = 0; i < m_Source.m_BlendShapes.size(); ++i) {
                const std::vector<u32>& vertices = m_Source.m_BlendShapes[i].m_Vertices;
                for (size_t k = 0; k < vertices.size(); ++k)
                    if (m_VertexOf[vertices[k]] != kNone)
                        survivors.push_back(m_ShapeStart[i] + k);
            }
        } else {
            std::sort(survivors.begin(), survivors.end());
        }
        u64 weight = 0;
        size_t shape = 0;
        for (const u64 e : survivors) {
            while (e >= m_ShapeStart[shape + 1])
                ++shape;
            weight += EntryBytes(m_Source.m_BlendShapes[shape]);
        }
        return weight;
    }

    // Every blend shape with its gathered entries (the received vertices in the shape's order) and
    // their target positions.
    void ReceiveBlendShapes(CPlugModelMesh& part) {
        part.m_BlendShapes.resize(m_Source.m_BlendShapes.size());
        size_t at = 0;
        for (size_t i = 0; i < part.m_BlendShapes.size(); ++i) {
            const PlugMeshBlendShape& from = m_Source.m_BlendShapes[i];
            PlugMeshBlendShape& to = part.m_BlendShapes[i];
            to.m_Id = from.m_Id;
            const size_t first = at;
            while (at < m_Survivors.size() && m_Survivors[at] < m_ShapeStart[i + 1])
                ++at;
            const size_t count = at - first;
            const auto entry = [&](size_t j) {
                return size_t(m_Survivors[first + j] - m_ShapeStart[i]);
            };
            to.m_Vertices.resize(count);
            for (size_t j = 0; j < count; ++j)
                to.m_Vertices[j] = m_VertexOf[from.m_Vertices[entry(j)]];
            to.m_Targets.resize(from.m_Targets.size());
            for (size_t t = 0; t < from.m_Targets.size(); ++t) {
                to.m_Targets[t].m_Value = from.m_Targets[t].m_Value;
                to.m_Targets[t].m_Positions.resize(count);
                for (size_t j = 0; j < count; ++j)
                    to.m_Targets[t].m_Positions[j] = from.m_Targets[t].m_Positions[entry(j)];
            }
        }
    }

    // The source's entries that the part's polygons and sprites name, each material (nod) once,
    // in entry order; the numbers follow, a number that names no entry becoming -1. What
    // CompactMeshMaterials leaves of the whole list, at the cost of the entries named. A source
    // without entries leaves the numbers as they are, as that does.
    void TakeNamedMaterials(CPlugModelMesh& part) {
        const std::vector<PlugMeshMaterial>& entries = m_Source.m_Materials;
        if (entries.empty())
            return;
        const bool polygons = HasPolyMaterials(part);
        const bool sprites = HasSpriteMaterials(part);
        std::vector<u32>& named = m_Named;
        named.clear();
        const auto name = [&](u32 number) {
            if (number < entries.size() && m_MaterialOf[number] == kNone) {
                m_MaterialOf[number] = 0;
                named.push_back(number);
            }
        };
        if (polygons)
            std::for_each(part.m_PolyMaterials.begin(), part.m_PolyMaterials.end(), name);
        if (sprites)
            std::for_each(part.m_SpriteMaterials.begin(), part.m_SpriteMaterials.end(), name);
        std::sort(named.begin(), named.end());
        // Entries that hold one material take the position of the first of them: the named
        // entries sorted by material (then number) give each one the first of its run, kept in
        // m_MaterialOf until the walk in entry order below, which reaches the first before the
        // others, turns it into a position.
        if (named.size() > 1) {
            std::vector<std::pair<CMwNod*, u32>>& byMaterial = m_ByMaterial;
            byMaterial.clear();
            for (const u32 number : named)
                byMaterial.emplace_back(entries[number].m_Material.Get(), number);
            std::sort(byMaterial.begin(), byMaterial.end());
            for (size_t k = 0; k < byMaterial.size(); ++k)
                m_MaterialOf[byMaterial[k].second] =
                    k != 0 && byMaterial[k].first == byMaterial[k - 1].first
                        ? m_MaterialOf[byMaterial[k - 1].second]
                        : byMaterial[k].second;
        } else {
            for (const u32 number : named)
                m_MaterialOf[number] = number;
        }
        for (const u32 number : named) {
            const u32 first = m_MaterialOf[number];
            if (first == number) {
                const u32 at = u32(part.m_Materials.size());
                PlugMeshMaterial& entry = part.m_Materials.emplace_back();
                entry.m_Id = CMwId::FromValue(at);
                entry.m_Material.Set(entries[number].m_Material.Get());
                m_MaterialOf[number] = at;
            } else {
                m_MaterialOf[number] = m_MaterialOf[first];
            }
        }
        const auto renumber = [&](u32& number) {
            number = number < entries.size() ? m_MaterialOf[number] : kNoMaterial;
        };
        if (polygons)
            std::for_each(part.m_PolyMaterials.begin(), part.m_PolyMaterials.end(), renumber);
        if (sprites)
            std::for_each(part.m_SpriteMaterials.begin(), part.m_SpriteMaterials.end(), renumber);
        for (const u32 number : named)
            m_MaterialOf[number] = kNone;
    }

    const CPlugModelMesh& m_Source;
    CPolygonLayout m_Layout;
    std::vector<u32> m_VertexOf;
    std::vector<u32> m_Received;
    // Per source group, the first group of its corner count; m_GroupOf is indexed by those.
    std::vector<u32> m_SameCount;
    std::vector<u32> m_GroupOf;
    std::vector<u32> m_TouchedGroups;
    std::vector<u32> m_MaterialOf;
    std::vector<u32> m_Named;
    std::vector<std::pair<CMwNod*, u32>> m_ByMaterial;
    // Blend-shape entries: the first entry of each shape (and the count of all of them last),
    // each vertex's entries as lists (made when first needed), those of the part being made.
    std::vector<u64> m_ShapeStart;
    std::vector<u32> m_EntryHead;
    std::vector<u32> m_EntryNext;
    std::vector<u64> m_Survivors;
    // What every part carries whatever it holds, and what the parts may still carry.
    u64 m_PerPart = 0;
    u64 m_FullBudget = 0;
    u64 m_Budget = 0;
};

// The numbers below `count`, or all of them; logs the ones past it.
std::span<const u32> NumbersBelow(std::span<const u32> numbers, u32 count, const char* what,
                                  std::vector<u32>& kept) {
    if (std::all_of(numbers.begin(), numbers.end(), [&](u32 n) { return n < count; }))
        return numbers;
    kept.clear();
    for (const u32 n : numbers)
        if (n < count)
            kept.push_back(n);
    ClassicLogFormatLine("CPlugModelMesh: %zu %s numbers past the %u of the mesh are skipped",
                         numbers.size() - kept.size(), what, count);
    return kept;
}

// Numbers grid cells by first appearance through an open-addressed table of cells and numbers
// (linear probing, at most half full), made once for a whole split.
class CGridCellNumbers {
public:
    // The number of `cell`, the next one (appended to `cells`) when it is new.
    u32 NumberOf(const PlugMeshGridCell& cell, std::vector<PlugMeshGridCell>& cells) {
        if (2 * (cells.size() + 1) > m_Slots.size())
            Grow(cells);
        const size_t mask = m_Slots.size() - 1;
        for (size_t at = Hash(cell) & mask;; at = (at + 1) & mask) {
            Slot& slot = m_Slots[at];
            if (slot.m_Number == kNone) {
                slot = {cell, u32(cells.size())};
                cells.push_back(cell);
                return slot.m_Number;
            }
            if (slot.m_Cell == cell)
                return slot.m_Number;
        }
    }

private:
    struct Slot {
        PlugMeshGridCell m_Cell;
        u32 m_Number = kNone;
    };

    static size_t Hash(const PlugMeshGridCell& cell) {
        u64 h = u64(u32(cell.m_X)) * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) + u64(u32(cell.m_Y)) * 0xBF58476D1CE4E5B9ull;
        h ^= (h >> 31) + u64(u32(cell.m_Z)) * 0x94D049BB133111EBull;
        return size_t(h ^ (h >> 32));
    }

    // Doubles the table (64 slots first) and puts the numbered cells back.
    void Grow(const std::vector<PlugMeshGridCell>& cells) {
        m_Slots.assign(std::max<size_t>(64, 2 * m_Slots.size()), Slot());
        const size_t mask = m_Slots.size() - 1;
        for (u32 k = 0; k < cells.size(); ++k) {
            size_t at = Hash(cells[k]) & mask;
            while (m_Slots[at].m_Number != kNone)
                at = (at + 1) & mask;
            m_Slots[at] = {cells[k], k};
        }
    }

    std::vector<Slot> m_Slots;
};

} // namespace

bool SplitMeshByMaterial(CPlugModelMesh& mesh, CFastBuffer<CMwNodRef>& out) {
    // The out list may hold the source's last reference.
    const CMwNodRef source(&mesh);
    MwNodListClear(out);
    const size_t entries = mesh.m_Materials.size();
    if (entries <= 1) {
        MwNodListAdd(out, &mesh);
        return true;
    }
    const bool polygonNumbers = HasPolyMaterials(mesh);
    const bool spriteNumbers = HasSpriteMaterials(mesh);
    std::vector<u32> polygonStart, polygonOrder, spriteStart, spriteOrder;
    Bucket(
        mesh.GetPolyCount(), u32(entries),
        [&](u32 p) { return SortingMaterial(polygonNumbers, mesh.m_PolyMaterials, p, entries); },
        polygonStart, polygonOrder);
    Bucket(
        mesh.GetSpriteCount(), u32(entries),
        [&](u32 s) { return SortingMaterial(spriteNumbers, mesh.m_SpriteMaterials, s, entries); },
        spriteStart, spriteOrder);
    CPartBuilder builder(mesh);
    MwNodListReserve(out, u32(entries));
    for (u32 i = 0; i < entries; ++i) {
        const CMwNodRef part = builder.Copy(BucketItems(polygonStart, polygonOrder, i),
                                            BucketItems(spriteStart, spriteOrder, i));
        if (!part) {
            MwNodListClear(out);
            return false;
        }
        MwNodListAdd(out, part.Get());
    }
    return true;
}

CMwNodRef CopySubMesh(const CPlugModelMesh& mesh, std::span<const u32> polygons,
                      std::span<const u32> sprites) {
    std::vector<u32> keptPolygons, keptSprites;
    polygons = NumbersBelow(polygons, mesh.GetPolyCount(), "polygon", keptPolygons);
    sprites = NumbersBelow(sprites, mesh.GetSpriteCount(), "sprite", keptSprites);
    // One part never carries more than its source: the budget is not reached.
    return CPartBuilder(mesh).Copy(polygons, sprites);
}

struct CSubMeshCopier::CBuilder : CPartBuilder {
    using CPartBuilder::CPartBuilder;
    std::vector<u32> m_Kept;
};

CSubMeshCopier::CSubMeshCopier(const CPlugModelMesh& mesh)
    : m_Mesh(mesh), m_Builder(std::make_unique<CBuilder>(mesh)) {}

CSubMeshCopier::~CSubMeshCopier() = default;

CMwNodRef CSubMeshCopier::Copy(std::span<const u32> polygons) {
    polygons = NumbersBelow(polygons, m_Mesh.GetPolyCount(), "polygon", m_Builder->m_Kept);
    m_Builder->RenewBudget();
    return m_Builder->Copy(polygons, {});
}

CMwNodRef ExtractSubMeshByMaterials(const CPlugModelMesh& mesh, std::span<const u32> numbers) {
    return CPartBuilder(mesh).Extract(numbers);
}

CMwNodRef MergeMeshes(std::span<const CPlugModelMesh* const> meshes,
                      std::span<const Iso4> locations) {
    if (meshes.empty())
        return {};
    if (locations.size() != meshes.size()) {
        ClassicLogFormatLine("CPlugModelMesh: a merge of %zu meshes is given %zu locations",
                             meshes.size(), locations.size());
        return {};
    }
    if (std::find(meshes.begin(), meshes.end(), nullptr) != meshes.end()) {
        ClassicLogFormatLine("CPlugModelMesh: a merge is given no mesh in place of one");
        return {};
    }
    const CPlugModelMesh& first = *meshes[0];
    u64 vertices = 0, bones = 0, materials = 0, polygons = 0, sprites = 0;
    for (const CPlugModelMesh* mesh : meshes) {
        if (!mesh->GetPolyFormat().IsSameAs(first.GetPolyFormat()) ||
            !mesh->GetSpriteFormat().IsSameAs(first.GetSpriteFormat()))
            return {};
        vertices += mesh->GetVertexCount();
        bones += mesh->m_Bones.size();
        materials += mesh->m_Materials.size();
        polygons += mesh->GetPolyCount();
        sprites += mesh->GetSpriteCount();
    }
    // Material numbers keep -1 for "none".
    if (std::max({vertices, bones, polygons, sprites}) > kNone || materials >= kNone) {
        ClassicLogFormatLine("CPlugModelMesh: a merge of %zu meshes would hold too many items to "
                             "number in 32 bits",
                             meshes.size());
        return {};
    }

    CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& to = static_cast<CPlugModelMesh&>(*held.Get());
    to.m_PolyFormat = first.m_PolyFormat;
    to.m_SpriteFormat = first.m_SpriteFormat;
    const u32 influences = to.GetVertexInfluenceCount();
    to.m_Vertices.reserve(vertices);
    to.m_VertexBones.reserve(vertices * influences);
    to.m_VertexWeights.reserve(vertices * WeightsPerVertex(influences));
    to.m_Materials.reserve(materials);
    to.m_Bones.reserve(bones);

    // Polygons: the groups of the result by corner count, in order of first appearance.
    CPolygonLayout layout;
    layout.Begin(to);
    std::unordered_map<u32, u32> groupOfCount;
    std::vector<std::vector<u32>> groupOf(meshes.size());
    std::vector<u32> all;
    for (size_t m = 0; m < meshes.size(); ++m) {
        const CPlugModelMesh& mesh = *meshes[m];
        groupOf[m].assign(mesh.m_Groups.size(), kNone);
        for (const PlugMeshPolygon& polygon : mesh.m_Polygons) {
            u32& target = groupOf[m][polygon.m_Group];
            if (target == kNone) {
                const u32 n = mesh.m_Groups[polygon.m_Group].m_N;
                const auto [at, added] = groupOfCount.try_emplace(n, 0);
                if (added)
                    at->second = layout.AddGroup(n);
                target = at->second;
            }
            layout.Count(target);
        }
    }
    layout.Size();
    to.SetSpriteCount(u32(sprites));

    const bool spriteNumbers = HasSpriteMaterials(to);
    u32 vertexBase = 0, boneBase = 0, materialBase = 0, spriteBase = 0;
    for (size_t m = 0; m < meshes.size(); ++m) {
        const CPlugModelMesh& mesh = *meshes[m];
        const Iso4& location = locations[m];
        for (const Vec3& p : mesh.m_Vertices)
            to.m_Vertices.emplace_back().SetTransformByIso4(p, location);
        for (const u32 bone : mesh.m_VertexBones)
            to.m_VertexBones.push_back(bone + boneBase);
        to.m_VertexWeights.insert(to.m_VertexWeights.end(), mesh.m_VertexWeights.begin(),
                                  mesh.m_VertexWeights.end());

        const u32 ownEntries = u32(mesh.m_Materials.size());
        const auto material = [&](u32 number) {
            return number < ownEntries ? number + materialBase : kNoMaterial;
        };
        all.resize(mesh.GetPolyCount());
        std::iota(all.begin(), all.end(), 0u);
        layout.Lay(
            mesh, all, [&](u32 group) { return groupOf[m][group]; },
            [&](u32 vertex) { return vertex + vertexBase; }, material, &location.R);

        for (u32 s = 0; s < mesh.GetSpriteCount(); ++s) {
            const u32 d = spriteBase + s;
            to.m_SpriteVertices[d] = mesh.m_SpriteVertices[s] + vertexBase;
            if (spriteNumbers)
                to.m_SpriteMaterials[d] = material(mesh.m_SpriteMaterials[s]);
            CopySpriteData(mesh, s, to, d);
        }

        to.m_Materials.insert(to.m_Materials.end(), mesh.m_Materials.begin(),
                              mesh.m_Materials.end());
        to.m_Bones.insert(to.m_Bones.end(), mesh.m_Bones.begin(), mesh.m_Bones.end());
        vertexBase += mesh.GetVertexCount();
        boneBase += u32(mesh.m_Bones.size());
        materialBase += ownEntries;
        spriteBase += mesh.GetSpriteCount();
    }
    CleanupMesh(to, false);
    return held;
}

u64 GetSubMeshCarriedLimit() {
    return s_CarriedLimit;
}

void SetSubMeshCarriedLimit(u64 limit) {
    s_CarriedLimit = limit;
}

i32 GridCellIndex(f32 q, f32 origin, f32 size) {
    if (!(std::fabs(size) > kGridSizeEpsilon))
        return 0;
    const f32 x = (q - origin) / size - 0.5f;
    if (std::isnan(x))
        return 0;
    // From 2^23 on every float is an integer: only the 32-bit range bounds it.
    if (!(std::fabs(x) < 8388608.0f)) {
        if (x >= 2147483648.0f)
            return 0x7FFFFFFF;
        if (x <= -2147483648.0f)
            return i32(-0x7FFFFFFF - 1);
        return i32(x);
    }
    // The nearest integer, an exact half to the even one, from the truncation (the rest is
    // exact below 2^23).
    i32 r = i32(x);
    const f32 rest = x - f32(r);
    if (rest > 0.5f || (rest == 0.5f && (r & 1) != 0))
        ++r;
    else if (rest < -0.5f || (rest == -0.5f && (r & 1) != 0))
        --r;
    return r;
}

bool SplitMeshByGrid(CPlugModelMesh& mesh, const Iso4& transform, const Vec3& origin,
                     const Vec3& size, CFastBuffer<CMwNodRef>& out,
                     std::vector<PlugMeshGridCell>& cells) {
    // The out list may hold the source's last reference.
    const CMwNodRef source(&mesh);
    MwNodListClear(out);
    cells.clear();
    if (size.IsEqual(Vec3{})) {
        MwNodListAdd(out, &mesh);
        return true;
    }
    const u32 polygons = mesh.GetPolyCount();
    const u32 sprites = mesh.GetSpriteCount();
    const auto cellOf = [&](const Vec3& point) {
        Vec3 q;
        q.SetTransformByIso4(point, transform);
        return PlugMeshGridCell{GridCellIndex(q.x, origin.x, size.x),
                                GridCellIndex(q.y, origin.y, size.y),
                                GridCellIndex(q.z, origin.z, size.z)};
    };
    // Each polygon's, then each sprite's cell number, cells numbered by first appearance.
    std::vector<u32> cellNumbers(size_t(polygons) + sprites);
    CGridCellNumbers numberOf;
    PlugMeshGridCell last;
    u32 lastNumber = kNone;
    const auto number = [&](const PlugMeshGridCell& cell) {
        if (lastNumber == kNone || !(cell == last)) {
            last = cell;
            lastNumber = numberOf.NumberOf(cell, cells);
        }
        return lastNumber;
    };
    const Vec3* positions = mesh.m_Vertices.data();
    for (u32 p = 0; p < polygons; ++p) {
        const PlugMeshPolygon record = mesh.m_Polygons[p];
        const PlugMeshGroup& group = mesh.m_Groups[record.m_Group];
        const u32 count = group.m_N;
        const u32* corners = group.m_Vertices.data() + size_t(record.m_Index) * count;
        Vec3 sum;
        for (u32 c = 0; c < count; ++c) {
            const Vec3& position = positions[corners[c]];
            sum = {sum.x + position.x, sum.y + position.y, sum.z + position.z};
        }
        const f32 n = f32(count);
        cellNumbers[p] = number(cellOf({sum.x / n, sum.y / n, sum.z / n}));
    }
    for (u32 s = 0; s < sprites; ++s)
        cellNumbers[size_t(polygons) + s] =
            number(cellOf(mesh.m_Vertices[mesh.m_SpriteVertices[s]]));

    std::vector<u32> polygonStart, polygonOrder, spriteStart, spriteOrder;
    const u32 count = u32(cells.size());
    Bucket(
        polygons, count, [&](u32 p) { return cellNumbers[p]; }, polygonStart, polygonOrder);
    Bucket(
        sprites, count, [&](u32 s) { return cellNumbers[size_t(polygons) + s]; }, spriteStart,
        spriteOrder);
    CPartBuilder builder(mesh);
    MwNodListReserve(out, count);
    for (u32 c = 0; c < count; ++c) {
        const CMwNodRef part = builder.Copy(BucketItems(polygonStart, polygonOrder, c),
                                            BucketItems(spriteStart, spriteOrder, c));
        if (!part) {
            MwNodListClear(out);
            cells.clear();
            return false;
        }
        MwNodListAdd(out, part.Get());
    }
    return true;
}
