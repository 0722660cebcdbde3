#include "tests/plug/support/EditableMeshes.h"

#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugMaterial.h"

#include <array>

namespace editmesh {

namespace {

// Appends the mesh's positions and triangles, the triangles with the material number given.
void Append(CPlugModelMesh& to, const modeltri::Mesh& mesh, u32 material) {
    const u32 first = to.GetVertexCount();
    to.SetVertexCount(first + u32(mesh.positions.size()));
    for (u32 v = 0; v < mesh.positions.size(); ++v)
        to.SetVertex(first + v, {mesh.positions[v][0], mesh.positions[v][1], mesh.positions[v][2]});
    const bool numbered = to.GetPolyFormat().Has(PlugMeshPolyFormat::s_MaterialIndexBit);
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const u32 p = to.AddPolygon(3);
        for (u32 c = 0; c < 3; ++c)
            to.SetPolygonVertex(p, c, first + mesh.indices[t + c]);
        if (numbered)
            to.SetPolygonMaterial(p, material);
    }
}

} // namespace

u32 AddPolygon(CPlugModelMesh& mesh, const std::vector<u32>& vertices) {
    const u32 p = mesh.AddPolygon(u32(vertices.size()));
    for (u32 c = 0; c < vertices.size(); ++c)
        mesh.SetPolygonVertex(p, c, vertices[c]);
    return p;
}

CMwNodRef MakeMesh(const std::vector<Vec3>& positions,
                   const std::vector<std::vector<u32>>& polygons) {
    CMwNodRef held(new CPlugModelMesh);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    mesh.SetVertexCount(u32(positions.size()));
    for (u32 v = 0; v < positions.size(); ++v)
        mesh.SetVertex(v, positions[v]);
    for (const std::vector<u32>& polygon : polygons)
        AddPolygon(mesh, polygon);
    return held;
}

CMwNodRef MeshOf(const modeltri::Mesh& mesh) {
    CMwNodRef held(new CPlugModelMesh);
    Append(static_cast<CPlugModelMesh&>(*held.Get()), mesh, 0);
    return held;
}

CMwNodRef JoinMeshes(const std::vector<modeltri::Mesh>& meshes) {
    CMwNodRef held(new CPlugModelMesh);
    auto& to = static_cast<CPlugModelMesh&>(*held.Get());
    to.SetPolyIsMaterialIndex(true);
    to.SetMaterialCount(u32(meshes.size()));
    for (u32 i = 0; i < meshes.size(); ++i) {
        const CMwNodRef material(new CPlugMaterial);
        to.SetMaterial(i, static_cast<CPlugMaterial*>(material.Get()));
        Append(to, meshes[i], i);
    }
    return held;
}

std::vector<Iso4> WorldLocations(const modeltri::Scene& scene) {
    using Matrix = std::array<double, 16>;
    std::vector<Matrix> world(scene.nodes.size());
    std::vector<Iso4> out(scene.nodes.size());
    for (size_t i = 0; i < scene.nodes.size(); ++i) {
        const modeltri::SceneNode& node = scene.nodes[i];
        Matrix& m = world[i];
        if (node.parent < 0) {
            m = node.transform;
        } else {
            const Matrix& a = world[size_t(node.parent)];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    double sum = 0;
                    for (int k = 0; k < 4; ++k)
                        sum += a[r * 4 + k] * node.transform[k * 4 + c];
                    m[r * 4 + c] = sum;
                }
        }
        out[i] = Iso4(Mat3{f32(m[0]), f32(m[1]), f32(m[2]), f32(m[4]), f32(m[5]), f32(m[6]),
                           f32(m[8]), f32(m[9]), f32(m[10])},
                      {f32(m[3]), f32(m[7]), f32(m[11])});
    }
    return out;
}

} // namespace editmesh
