/*
 * Stores the sizes and materials of a fence and turns them into a mesh. ArchiveChunk reads or
 * writes one chunk holding four floats, SizeXZ then RangeY, followed by the fence and grass
 * material references. BuildMesh then reads those members to make a new CPlugModelMesh of
 * s_PanelCount quads. GetMaterialFences filters the member by class, so only a nod of class
 * CPlugMaterial reaches the mesh.
 */
#include "plug/tree/PlugModelFences.h"

#include "core/base/ClassicArchive.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/tree/PlugNodRefList.h"

namespace {

constexpr const char* kClassName = "CPlugModelFences";
constexpr u32 kFencesChunk = 0x090A4000;

// Component names for the two Vec2 members of the table below.
constexpr const char* kXyNames[] = {"x", "y"};

} // namespace

#define CPLUGMODELFENCES_MEMBERS(X)                                                                \
    X(Class, 0x090A4000, "MaterialFences", MW_FIELD(m_MaterialFences), "MaterialFences", 0x03,     \
      0x3FA0, &CPlugMaterial::s_ClassInfo, 1)                                                      \
    X(Class, 0x090A4001, "MaterialGrass", MW_FIELD(m_MaterialGrass), "MaterialGrass", 0x03,        \
      0x3FA0, &CPlugMaterial::s_ClassInfo, 1)                                                      \
    X(Vec2, 0x090A4002, "SizeXZ", MW_FIELD(m_SizeXZ), "SizeXZ", 0x03, 0x380, kXyNames)             \
    X(Vec2, 0x090A4003, "RangeY", MW_FIELD(m_RangeY), "RangeY", 0x03, 0x380, kXyNames)
#define CPLUGMODELFENCES_CHUNKS(X) X(0x090A4000, 3)

MW_DEFINE_CLASS(CPlugModelFences, MwFactory<CPlugModelFences>, CPLUGMODELFENCES_MEMBERS,
                CPLUGMODELFENCES_CHUNKS);

void CPlugModelFences::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case kFencesChunk: {
            // The array is filled from the members and copied back after the call, so the same
            // steps serve an archive that writes and one that reads; the order of the four floats
            // is the chunk's layout.
            f32 sizes[4] = {m_SizeXZ.x, m_SizeXZ.y, m_RangeY.x, m_RangeY.y};
            archive.SerializeFloats(sizes, 4);
            m_SizeXZ = {sizes[0], sizes[1]};
            m_RangeY = {sizes[2], sizes[3]};
            // The two references follow the floats, fence material first; exchanging the two calls
            // would exchange the materials of every stored fence.
            ArchiveNodRefOfClass(archive, m_MaterialFences, CPlugMaterial::s_ClassId, kClassName,
                                 chunkId, "fence material");
            ArchiveNodRefOfClass(archive, m_MaterialGrass, CPlugMaterial::s_ClassId, kClassName,
                                 chunkId, "grass material");
            break;
        }
        default:
            // Any other chunk id is left to the base class.
            Super::ArchiveChunk(archive, chunkId);
    }
}

CPlugMaterial* CPlugModelFences::GetMaterialFences() const {
    CMwNod* nod = m_MaterialFences.Get();
    // The class test turns a nod of another class set through the member into null rather than a
    // wrong cast.
    return nod && nod->IsKindOf(CPlugMaterial::s_ClassId) ? static_cast<CPlugMaterial*>(nod)
                                                          : nullptr;
}

CMwNodRef CPlugModelFences::BuildMesh() const {
    CMwNodRef held(new CPlugModelMesh);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    mesh.SetPolyIsVertexNormal(false);
    // The texture layer is declared but its coordinates are never set here; without a material the
    // mesh gets no material index and no layer.
    if (CPlugMaterial* material = GetMaterialFences()) {
        mesh.SetMaterialCount(1);
        mesh.SetMaterial(0, material);
        mesh.SetPolyIsMaterialIndex(true);
        mesh.SetPolyVertexUvLayerCount(1);
    }
    // With the default sizes, length is 16 × 0.25 = 4, and the panels stand at x = 0, 0.25, …,
    // 3.75, from y = 0 to 0.5.
    const f32 length = 16.0f * m_SizeXZ.y;
    // Vertices are made before any polygon; panel i owns vertices 4i to 4i + 3, none shared, so 16
    // panels use 64.
    mesh.SetVertexCount(4 * s_PanelCount);
    for (u32 i = 0; i < s_PanelCount; ++i) {
        const f32 x = f32(i) * m_SizeXZ.x;
        const Vec3 corners[4] = {{x, m_RangeY.x, 0.0f},
                                 {x, m_RangeY.x, length},
                                 {x, m_RangeY.y, length},
                                 {x, m_RangeY.y, 0.0f}};
        const u32 polygon = mesh.AddPolygon(4);
        for (u32 c = 0; c < 4; ++c) {
            mesh.SetVertex(4 * i + c, corners[c]);
            mesh.SetPolygonVertex(polygon, c, 4 * i + c);
        }
    }
    return held;
}
