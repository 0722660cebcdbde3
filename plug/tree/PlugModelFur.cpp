/*
 * Grows fur over the polygons of a source mesh as a new mesh of flat strands. BuildMesh seeds the
 * engine's random generator from m_RandSeed. For each polygon it averages the corners' positions,
 * normals, tangents, texture coordinates and bone weights (the Poly steps), samples the
 * stick-to-skin, length and colour maps at the averaged coordinate, draws random variations, and
 * hands the result to AddStrand, which writes one quad, or two with DoubleLayer. The draws are
 * made in a fixed order per polygon, including polygons that get no strand. ArchiveChunk reads or
 * writes the shape, the seed and the layering as three chunks.
 */
#include "plug/tree/PlugModelFur.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/math/GmColor.h"
#include "core/math/Mat.h"
#include "platform/Crt.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugNodRefList.h"
#include "plug/visual/PlugVecMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace plug_math;

namespace {

constexpr const char* kClassName = "CPlugModelFur";
constexpr u32 kShapeChunk = 0x0909D000;
constexpr u32 kSeedChunk = 0x0909D001;
constexpr u32 kDoubleLayerChunk = 0x0909D002;

// The constants of the builder, as 32-bit floats.
constexpr f32 kPi = 3.1415927f;
// Scales a spread in [0, 1] to at most π/3: with spread 1, each angle of RandomDirection reaches
// ±60 degrees.
constexpr f32 kThird = 0.33333334f;
// 1 / 32767: turns a 15-bit number into [0, 1].
constexpr f32 kRandomScale = 3.0518509e-5f;
// A sum of vectors is normalised only when its squared length exceeds this.
constexpr f32 kNormalEpsilon = 1e-10f;

// A number of the engine's generator spread over [-1, 1].
f32 RandomSigned() {
    // Random15 gives 0 to 32767: 0 maps to -1, 32767 to 1, and 16384 to about 0.00003.
    return f32(platform::Random15()) * kRandomScale * 2.0f - 1.0f;
}

// Any index above 1 returns the third column.
Vec3 Column(const Mat3& m, u32 i) {
    switch (i) {
        case 0:
            return {m.m00, m.m10, m.m20};
        case 1:
            return {m.m01, m.m11, m.m21};
        default:
            return {m.m02, m.m12, m.m22};
    }
}

// A direction within `spread` x 60 degrees of `direction` on each of two angles, drawn in turn
// (the first about the basis's second axis, the second about its first).
Vec3 RandomDirection(const Vec3& direction, f32 spread) {
    Mat3 basis;
    basis.SetBasisFromDirection(direction, false);
    // Both angles are drawn whatever the spread, so a spread of 0 still takes two numbers from the
    // generator and keeps the sequence in step. Example: spread 0.5 and a draw of 1 give π × 0.5 /
    // 3, which is 30 degrees.
    const f32 angle1 = RandomSigned() * kPi * spread * kThird;
    const f32 angle2 = RandomSigned() * kPi * spread * kThird;
    const f32 cos1 = std::cos(angle1), sin1 = std::sin(angle1);
    const f32 cos2 = std::cos(angle2), sin2 = std::sin(angle2);
    // With both angles 0, the result is the basis's third column.
    return Add(Add(Scale(Column(basis, 2), cos1 * cos2), Scale(Column(basis, 1), sin2)),
               Scale(Column(basis, 0), sin1 * cos2));
}

// The image a map is sampled from: loaded, uncompressed, with at least one byte a pixel and a
// size; null otherwise (the map then counts as missing).
CPlugFileImg* SampledImage(const CPlugBitmap* map) {
    if (!map)
        return nullptr;
    CPlugFileImg* image = map->GetImage();
    // Compressed images, images of zero bytes a pixel and empty images are refused here, so
    // SamplePixel can index their bytes directly.
    if (!image || !image->IsLoaded() || image->IsCompressed() || image->GetBytesPerPixel() == 0 ||
        image->m_Width == 0 || image->m_Height == 0)
        return nullptr;
    return image;
}

// trunc (side x coordinate), clamped to the pixels of that side; a coordinate that is not a
// number reads pixel 0.
u32 PixelIndex(f32 coordinate, u32 side) {
    // The test is written as !(at >= 1) so that a NaN also falls to pixel 0. Example: side 256 and
    // coordinate 0.5 give 128; coordinate 1 gives 256, clamped to 255; -0.2 gives 0.
    const f32 at = f32(side) * coordinate;
    if (!(at >= 1.0f))
        return 0;
    if (at >= f32(side))
        return side - 1;
    return std::min(u32(at), side - 1);
}

// The map's pixel at uv, clamped to the image, or null when the map counts as missing or the
// pixel does not lie inside the image's block.
const u8* SamplePixel(const CPlugBitmap* map, const Vec2& uv, u32* components) {
    CPlugFileImg* image = SampledImage(map);
    if (!image)
        return nullptr;
    const u32 x = PixelIndex(uv.x, image->m_Width);
    const u32 y = PixelIndex(uv.y, image->m_Height);
    const u64 bytes = image->GetBytesPerPixel();
    // The end of the pixel must lie within the image's bytes; u64 keeps the product from wrapping.
    // Example: 4 × 4 pixels of 3 bytes make 48 bytes, and pixel (3, 3) ends at (3 + 12 + 1) × 3 =
    // 48, so it is read.
    if ((u64(x) + u64(y) * image->m_Width + 1) * bytes > image->m_ByteSize)
        return nullptr;
    if (components)
        *components = std::min<u32>(image->GetNbComp(), u32(bytes));
    return image->GetPixelPtr(x, y);
}

template <class T>
T* NodOfClass(const CMwNodRef& holder) {
    CMwNod* nod = holder.Get();
    return nod && nod->IsKindOf(T::s_ClassId) ? static_cast<T*>(nod) : nullptr;
}

// Log names for the maps, in the order of the maps array in the shape chunk, which differs from
// the member table's order.
constexpr const char* kMapNames[] = {"colour map", "density map", "length map",
                                     "stick-to-skin map"};

} // namespace

// What a strand of a polygon is made of.
struct CPlugModelFur::SStrand {
    // The polygon's averaged corner position, which becomes the midpoint of the quad's root edge.
    Vec3 m_Center;
    // The polygon's normal, the axis AddStrand builds its basis around.
    Vec3 m_Normal;
    // The growth direction after random variation; together with the normal it fixes the basis's
    // other axes.
    Vec3 m_Bend;
    f32 m_Width = 0.0f;
    f32 m_Length = 0.0f;
    // cos and sin of the normal bend's angle.
    f32 m_BendCos = 1.0f;
    f32 m_BendSin = 0.0f;
    PlugMeshColor m_Color;
    // Points at a vector owned by BuildMesh and refilled for each polygon; AddStrand reads its
    // first m_InfluenceCount entries.
    const std::vector<PlugMeshInfluence>* m_Influences = nullptr;
};

#define CPLUGMODELFUR_MEMBERS(X)                                                                   \
    X(Class, 0x0909D000, "Material", MW_FIELD(m_Material), "Material", 0x03, 0x3FA0,               \
      &CPlugMaterial::s_ClassInfo, 1)                                                              \
    X(Class, 0x0909D001, "ColorMap", MW_FIELD(m_ColorMap), "ColorMap", 0x03, 0x3FA0,               \
      &CPlugBitmap::s_ClassInfo, 1)                                                                \
    X(Class, 0x0909D002, "DensityMap", MW_FIELD(m_DensityMap), "DensityMap", 0x03, 0x3FA0,         \
      &CPlugBitmap::s_ClassInfo, 1)                                                                \
    X(Class, 0x0909D003, "StickToSkinMap", MW_FIELD(m_StickToSkinMap), "SitckToSkinMap", 0x03,     \
      0x3FA0, &CPlugBitmap::s_ClassInfo, 1)                                                        \
    X(Class, 0x0909D004, "LengthMap", MW_FIELD(m_LengthMap), "Length", 0x03, 0x3FA0,               \
      &CPlugBitmap::s_ClassInfo, 1)                                                                \
    X(Natural, 0x0909D005, "RandSeed", MW_FIELD(m_RandSeed), "RandSeed", 0x03, 0x380)              \
    X(Bool, 0x0909D006, "Enabled", MW_FIELD(m_Enabled), "Enabled", 0x03, 0x380)                    \
    X(RealRange, 0x0909D007, "DirVar", MW_FIELD(m_DirVar), "DirVar", 0x03, 0x380, 0.0f, 1.0f)      \
    X(RealRange, 0x0909D008, "StickToSkin", MW_FIELD(m_StickToSkin), "StickToSkin", 0x03, 0x380,   \
      0.0f, 1.0f)                                                                                  \
    X(RealRange, 0x0909D009, "StickToSkinVar", MW_FIELD(m_StickToSkinVar), "StickToSkinVar", 0x03, \
      0x380, 0.0f, 1.0f)                                                                           \
    X(Real, 0x0909D00A, "Width", MW_FIELD(m_Width), "Width", 0x03, 0x380)                          \
    X(RealRange, 0x0909D00B, "WidthVar", MW_FIELD(m_WidthVar), "WidthVar", 0x03, 0x380, 0.0f,      \
      1.0f)                                                                                        \
    X(Real, 0x0909D00C, "Length", MW_FIELD(m_Length), "Length", 0x03, 0x380)                       \
    X(RealRange, 0x0909D00D, "LengthVar", MW_FIELD(m_LengthVar), "LengthVar", 0x03, 0x380, 0.0f,   \
      1.0f)                                                                                        \
    X(RealRange, 0x0909D00E, "NormalBend", MW_FIELD(m_NormalBend), "NormalBend", 0x03, 0x380,      \
      0.0f, 1.0f)                                                                                  \
    X(Bool, 0x0909D00F, "Debug", MW_FIELD(m_Debug), "Debug", 0x03, 0x380)                          \
    X(Bool, 0x0909D010, "DoubleLayer", MW_FIELD(m_DoubleLayer), "DoubleLayer", 0x03, 0x380)
// The three chunks ArchiveChunk handles: shape, seed and double layer.
#define CPLUGMODELFUR_CHUNKS(X) X(0x0909D000, 3) X(0x0909D001, 3) X(0x0909D002, 3)

MW_DEFINE_CLASS(CPlugModelFur, MwFactory<CPlugModelFur>, CPLUGMODELFUR_MEMBERS,
                CPLUGMODELFUR_CHUNKS);

void CPlugModelFur::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case kShapeChunk: {
            // Filled from the members and copied back after the call, so one pass serves reading
            // and writing. The eleven floats are the grow direction's x, y and z, then DirVar,
            // StickToSkin, StickToSkinVar, Width, WidthVar, Length, LengthVar and NormalBend; the
            // Debug flag, the material and the maps follow.
            f32 values[11] = {m_GrowDirection.x, m_GrowDirection.y, m_GrowDirection.z, m_DirVar,
                              m_StickToSkin,     m_StickToSkinVar,  m_Width,           m_WidthVar,
                              m_Length,          m_LengthVar,       m_NormalBend};
            archive.SerializeFloats(values, 11);
            m_GrowDirection = {values[0], values[1], values[2]};
            m_DirVar = values[3];
            m_StickToSkin = values[4];
            m_StickToSkinVar = values[5];
            m_Width = values[6];
            m_WidthVar = values[7];
            m_Length = values[8];
            m_LengthVar = values[9];
            m_NormalBend = values[10];
            archive.SerializeBools(&m_Debug, 1);
            ArchiveNodRefOfClass(archive, m_Material, CPlugMaterial::s_ClassId, kClassName, chunkId,
                                 "material");
            // The chunk stores the maps as colour, density, length, stick-to-skin; kMapNames
            // follows the same order.
            CMwNodRef* maps[] = {&m_ColorMap, &m_DensityMap, &m_LengthMap, &m_StickToSkinMap};
            for (u32 i = 0; i < 4; ++i)
                ArchiveNodRefOfClass(archive, *maps[i], CPlugBitmap::s_ClassId, kClassName, chunkId,
                                     kMapNames[i]);
            break;
        }
        case kSeedChunk:
            archive.SerializeUInts(&m_RandSeed, 1);
            break;
        case kDoubleLayerChunk:
            archive.SerializeBools(&m_DoubleLayer, 1);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

CPlugMaterial* CPlugModelFur::GetMaterial() const {
    return NodOfClass<CPlugMaterial>(m_Material);
}
CPlugBitmap* CPlugModelFur::GetColorMap() const {
    return NodOfClass<CPlugBitmap>(m_ColorMap);
}
CPlugBitmap* CPlugModelFur::GetStickToSkinMap() const {
    return NodOfClass<CPlugBitmap>(m_StickToSkinMap);
}
CPlugBitmap* CPlugModelFur::GetLengthMap() const {
    return NodOfClass<CPlugBitmap>(m_LengthMap);
}

// ---- Polygon steps ----

Vec3 CPlugModelFur::PolyCenter(const CPlugModelMesh& mesh, u32 polygon) {
    // Averages the positions of the vertices the corners name. It divides by the corner count, so
    // BuildMesh calls it only for polygons with corners.
    const PlugMeshGroup& group = mesh.GetPolygonGroup(polygon);
    Vec3 sum;
    for (u32 c = 0; c < group.m_N; ++c)
        sum = Add(sum, mesh.m_Vertices[group.m_Vertices[mesh.GetPolygonCorner(polygon, c)]]);
    return Scale(sum, 1.0f / f32(group.m_N));
}

Vec3 CPlugModelFur::PolyNormal(const CPlugModelMesh& mesh, u32 polygon) {
    const PlugMeshGroup& group = mesh.GetPolygonGroup(polygon);
    Vec3 sum;
    for (u32 c = 0; c < group.m_N; ++c)
        sum = Add(sum, group.m_Normals[mesh.GetPolygonCorner(polygon, c)]);
    // A sum whose squared length is 1e-10 or less, as when corner normals cancel, is left
    // unnormalised.
    return NormalizeAbove(sum, kNormalEpsilon);
}

Vec3 CPlugModelFur::PolyTangent(const CPlugModelMesh& mesh, u32 polygon) {
    const PlugMeshGroup& group = mesh.GetPolygonGroup(polygon);
    Vec3 sum;
    for (u32 c = 0; c < group.m_N; ++c)
        sum = Add(sum, group.m_Tangents[mesh.GetPolygonCorner(polygon, c)].v);
    return NormalizeAbove(sum, kNormalEpsilon);
}

Vec2 CPlugModelFur::PolyUv(const CPlugModelMesh& mesh, u32 polygon) {
    const PlugMeshGroup& group = mesh.GetPolygonGroup(polygon);
    const size_t layers = mesh.GetPolyFormat().m_UvLayerCount;
    Vec2 sum;
    for (u32 c = 0; c < group.m_N; ++c) {
        // Corner UVs are stored layer by layer for each corner, so corner × layers is layer 0 of
        // that corner: with two layers, corner 3 reads entry 6.
        const Vec2& uv = group.m_Uvs[mesh.GetPolygonCorner(polygon, c) * layers];
        sum = {sum.x + uv.x, sum.y + uv.y};
    }
    const f32 n = f32(group.m_N);
    return {sum.x / n, sum.y / n};
}

void CPlugModelFur::PolyInfluences(const CPlugModelMesh& mesh, u32 polygon,
                                   std::vector<PlugMeshInfluence>& out) {
    const PlugMeshGroup& group = mesh.GetPolygonGroup(polygon);
    // Each vertex has n bones but only n - 1 stored weights; the last weight is what the stored
    // ones leave of 1.
    const u32 n = mesh.GetVertexInfluenceCount();
    const f32 corners = f32(group.m_N);
    out.clear();
    for (u32 c = 0; c < group.m_N; ++c) {
        const size_t vertex = group.m_Vertices[mesh.GetPolygonCorner(polygon, c)];
        const u32* bones = &mesh.m_VertexBones[vertex * n];
        // With n = 1 nothing is stored, and the only bone gets weight 1.
        const f32* weights = n >= 2 ? &mesh.m_VertexWeights[vertex * (n - 1)] : nullptr;
        f32 stored = 0.0f;
        for (u32 j = 0; j + 1 < n; ++j)
            stored += weights[j];
        for (u32 j = 0; j < n; ++j) {
            const f32 weight = j + 1 < n ? weights[j] : 1.0f - stored;
            // Each weight is divided by the corner count, so the weights of all corners sum to 1.
            // Example: n = 2 and stored weight 0.7 on a triangle: each corner adds 0.7 / 3 ≈ 0.233
            // and 0.3 / 3 = 0.1.
            out.push_back({bones[j], weight / corners});
        }
    }
    // The list holds corners × n entries when it is handed to NormalizeVertexInfluences with n.
    NormalizeVertexInfluences(out, n);
}

f32 CPlugModelFur::SampleMap(const CPlugBitmap* map, const Vec2& uv) {
    const u8* pixel = SamplePixel(map, uv, nullptr);
    // Only the first byte is read, scaled to [0, 1] (128 gives about 0.502). A missing map gives
    // 1, which leaves the factor it multiplies unchanged.
    return pixel ? f32(pixel[0]) * (1.0f / 255.0f) : 1.0f;
}

PlugMeshColor CPlugModelFur::SampleColorMap(const CPlugBitmap* map, const Vec2& uv) {
    u32 components = 0;
    const u8* pixel = SamplePixel(map, uv, &components);
    // Opaque white when the map counts as missing or the pixel lies outside the image.
    GmColor color{1.0f, 1.0f, 1.0f, 1.0f};
    if (pixel)
        GmColorFromBytes(color, pixel, components);
    return {color.r, color.g, color.b, color.a};
}

// ---- The builder ----

void CPlugModelFur::AddStrand(CPlugModelMesh& mesh, const SStrand& strand, f32 stick, u32 first) {
    Mat3 basis;
    // The basis follows the normal and the bend. The tilt then turns it in proportion to stick: 0
    // leaves the strand upright, and 1 turns it a quarter turn.
    basis.SetBasisY(strand.m_Normal, strand.m_Bend);
    Mat3 tilt;
    tilt.RotateX(-kPi / 2.0f * stick);
    basis.MultInPlace(tilt);
    const Vec3 across = Column(basis, 0);
    const Vec3 side = Scale(Scale(across, strand.m_Width), 0.5f);
    const Vec3 up = Scale(Column(basis, 2), strand.m_Length);
    // The normals lean across the strand by NormalBend: the left corners get normal − lean, the
    // right ones normal + lean. With NormalBend 0, all four are column 1; with 1, they point
    // almost along ∓ the across axis.
    const Vec3 normal = Scale(Column(basis, 1), strand.m_BendCos);
    const Vec3 lean = Scale(across, strand.m_BendSin);

    const Vec3 positions[4] = {Sub(strand.m_Center, side), Add(Sub(strand.m_Center, side), up),
                               Add(Add(strand.m_Center, side), up), Add(strand.m_Center, side)};
    const Vec3 normals[4] = {Sub(normal, lean), Sub(normal, lean), Add(normal, lean),
                             Add(normal, lean)};
    // u runs across the strand, v from root to tip.
    static constexpr Vec2 kUvs[4] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};

    const PlugMeshPolyFormat& format = mesh.GetPolyFormat();
    // Vertices first to first + 3 must already exist: BuildMesh sizes the vertex array before any
    // strand.
    const u32 polygon = mesh.AddPolygon(4);
    const u32 n = format.m_InfluenceCount;
    for (u32 c = 0; c < 4; ++c) {
        mesh.SetVertex(first + c, positions[c]);
        mesh.SetPolygonVertex(polygon, c, first + c);
        mesh.SetPolygonNormal(polygon, c, normals[c]);
        for (u32 layer = 0; layer < format.m_UvLayerCount; ++layer)
            mesh.SetPolygonUv(polygon, c, layer, kUvs[c]);
        if (format.Has(PlugMeshPolyFormat::s_VertexColorBit))
            mesh.SetPolygonColor(polygon, c, strand.m_Color);
        for (u32 i = 0; i < n; ++i) {
            mesh.SetVertexBone(first + c, i, (*strand.m_Influences)[i].m_Bone);
            // Only the first n - 1 weights are written; the last is implied, as in the source's
            // storage.
            if (i + 1 < n)
                mesh.SetVertexWeight(first + c, i, (*strand.m_Influences)[i].m_Weight);
        }
    }
    if (format.Has(PlugMeshPolyFormat::s_MaterialIndexBit))
        mesh.SetPolygonMaterial(polygon, 0);
}

CMwNodRef CPlugModelFur::BuildMesh(const CPlugModelMesh& source) const {
    CMwNodRef held(new CPlugModelMesh);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    // Every draw below follows this state; the order of draws per polygon must stay fixed for a
    // seed to give the same fur.
    platform::RandomSetState(m_RandSeed);
    const bool debug = m_Debug != 0;

    mesh.SetPolyIsVertexNormal(true);
    if (debug) {
        // Debug fur gets a fresh material whose shader lights by vertex colour, and a random
        // colour per strand, in place of the fur's own material and colour map.
        const CMwNodRef shader(new CPlugShaderApply);
        static_cast<CPlugShaderApply&>(*shader.Get()).SetVertexColorLighting(true, true);
        const CMwNodRef material(new CPlugMaterial(static_cast<CPlugShader*>(shader.Get())));
        mesh.SetMaterialCount(1);
        mesh.SetMaterial(0, static_cast<CPlugMaterial*>(material.Get()));
        mesh.SetPolyIsMaterialIndex(true);
        mesh.SetPolyIsVertexColor(true);
    } else {
        // Outside debug, a material brings a material index and one texture layer, and a colour
        // map alone turns on vertex colours.
        if (CPlugMaterial* material = GetMaterial()) {
            mesh.SetMaterialCount(1);
            mesh.SetMaterial(0, material);
            mesh.SetPolyIsMaterialIndex(true);
            mesh.SetPolyVertexUvLayerCount(1);
        }
        if (GetColorMap())
            mesh.SetPolyIsVertexColor(true);
    }
    const u32 influences = source.GetVertexInfluenceCount();
    // Influence counts and bones are copied from the source, so the bone indices the strands take
    // from it name the same bones.
    mesh.SetVertexInfluenceCount(influences);
    mesh.SetBoneCount(source.GetInfluenceCount());
    for (u32 i = 0; i < source.GetInfluenceCount(); ++i)
        mesh.SetBone(i, source.m_Bones[i]);

    const PlugMeshPolyFormat& format = source.GetPolyFormat();
    const bool layered = m_DoubleLayer != 0;
    // Every strand has four vertices of its own, all made at once.
    u64 strands = 0;
    // Polygons with no corners get no strand; every other polygon gets one, or two with
    // DoubleLayer.
    for (u32 p = 0; p < source.GetPolyCount(); ++p)
        strands += source.GetPolygonGroup(p).m_N != 0 ? (layered ? 2 : 1) : 0;
    // The count is held in u64 so the check itself cannot wrap; past 2^32 vertices, the mesh is
    // returned with no strands. Example: 2^31 strands need 2^33 vertices and are refused.
    if (4 * strands > UINT32_MAX) {
        ClassicLogFormatLine("CPlugModelFur: %llu strands are more than a mesh can number; no fur "
                             "grown",
                             static_cast<unsigned long long>(strands));
        return held;
    }
    // next advances by 4 per quad and ends at exactly 4 × strands, since the loop below skips the
    // same polygons the count skipped.
    mesh.SetVertexCount(u32(4 * strands));
    u32 next = 0;
    const CPlugBitmap* stickMap = GetStickToSkinMap();
    const CPlugBitmap* lengthMap = GetLengthMap();
    const CPlugBitmap* colorMap = GetColorMap();
    std::vector<PlugMeshInfluence> polyInfluences;
    SStrand strand;
    // The bend angle is NormalBend × 90 degrees, the same for every strand: 0.5 gives cos = sin ≈
    // 0.707.
    strand.m_BendCos = std::cos(m_NormalBend * kPi * 0.5f);
    strand.m_BendSin = std::sin(m_NormalBend * kPi * 0.5f);
    strand.m_Influences = &polyInfluences;
    const auto debugColor = [] {
        // Scales a 15-bit draw to [0, s_DebugColorCount). Bits 0, 1 and 2 of the entry give red,
        // green and blue, so entry 5 is (1, 0, 1).
        const u32 entry = platform::Random15() * s_DebugColorCount / 32768;
        return PlugMeshColor{f32(entry & 1), f32((entry >> 1) & 1), f32((entry >> 2) & 1), 1.0f};
    };

    for (u32 p = 0; p < source.GetPolyCount(); ++p) {
        const bool corners = source.GetPolygonGroup(p).m_N != 0;
        // The growth direction is m_GrowDirection unless the source has tangents, in which case
        // the polygon's averaged tangent replaces it.
        Vec3 grow = m_GrowDirection;
        Vec2 uv;
        if (corners) {
            strand.m_Center = PolyCenter(source, p);
            strand.m_Normal =
                format.Has(PlugMeshPolyFormat::s_VertexNormalBit)
                    ? PolyNormal(source, p)
                    : NormalizeAbove(ComputePolygonFaceNormal(source, p), kNormalEpsilon);
            if (format.HasTangents())
                grow = PolyTangent(source, p);
            if (format.m_UvLayerCount != 0)
                uv = PolyUv(source, p);
        }
        // Each polygon takes five draws in this order: two angles, stick, width, length. They are
        // made even for polygons without corners.
        strand.m_Bend = RandomDirection(grow, m_DirVar);
        // Example: map value 1, StickToSkinVar 0.2 and a draw of -0.5 give 0.9 × StickToSkin.
        const f32 stick =
            SampleMap(stickMap, uv) * (1.0f + RandomSigned() * m_StickToSkinVar) * m_StickToSkin;
        strand.m_Width = (1.0f + RandomSigned() * m_WidthVar) * m_Width;
        strand.m_Length =
            SampleMap(lengthMap, uv) * (1.0f + RandomSigned() * m_LengthVar) * m_Length;
        strand.m_Color = SampleColorMap(colorMap, uv);
        // A polygon without corners has no place for a strand; its draws are kept so that the
        // strands of the polygons after it do not change.
        if (!corners) {
            // One draw per layer, matching the debugColor calls a polygon with corners makes.
            if (debug)
                for (u32 layer = layered ? 2 : 1; layer > 0; --layer)
                    platform::Random15();
            continue;
        }
        if (influences != 0)
            PolyInfluences(source, p, polyInfluences);
        if (debug)
            strand.m_Color = debugColor();
        AddStrand(mesh, strand, stick, next);
        next += 4;
        if (layered) {
            if (debug)
                strand.m_Color = debugColor();
            // The second quad reuses every value of the first except the tilt, which is scaled by
            // s_SecondLayerStick, and, in debug, its colour.
            AddStrand(mesh, strand, stick * s_SecondLayerStick, next);
            next += 4;
        }
    }
    return held;
}
