/*
 * Builds editable CPlugModelMesh nodes for tests. Meshes come either from given positions and
 * polygons or from modeltri meshes, whose triangles are appended after the vertices already
 * present. JoinMeshes turns on material numbering before appending, so each source mesh's
 * triangles carry its position in the list. The file also makes polygon outlines in the x-y plane,
 * among them a random one untangled by reversals. WorldLocations composes scene node transforms
 * into world locations in double, and it needs each parent listed before its children.
 */
#include "tests/plug/support/EditableMeshes.h"

#include "plug/model/PlugModelMesh.h"
#include "plug/shader/PlugMaterial.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace editmesh {

namespace {

// Appends the mesh's positions and triangles, the triangles with the material number given.
void Append(CPlugModelMesh& to, const modeltri::Mesh& mesh, u32 material) {
    // Indices of the appended triangles are offset by the vertices already there, so several
    // meshes can share one editable mesh.
    const u32 first = to.GetVertexCount();
    to.SetVertexCount(first + u32(mesh.positions.size()));
    for (u32 v = 0; v < mesh.positions.size(); ++v)
        to.SetVertex(first + v, {mesh.positions[v][0], mesh.positions[v][1], mesh.positions[v][2]});
    // Material numbers are written only when the poly format carries them, which JoinMeshes
    // switches on before its first Append.
    const bool numbered = to.GetPolyFormat().Has(PlugMeshPolyFormat::s_MaterialIndexBit);
    // A trailing group of fewer than three indices is skipped.
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const u32 p = to.AddPolygon(3);
        for (u32 c = 0; c < 3; ++c)
            to.SetPolygonVertex(p, c, first + mesh.indices[t + c]);
        if (numbered)
            to.SetPolygonMaterial(p, material);
    }
}

} // namespace

std::vector<Vec3> NotchedPentagon() {
    return {{4, -7, 0}, {-3, -8, 0}, {9, -7, 0}, {3, 1, 0}, {1, 8, 0}};
}

std::vector<Vec3> ArchedSidePanel() {
    std::vector<Vec3> panel = {{0, 0, 0}};
    // Each arch from its front foot over the wheel to its rear foot, in steps of 30 degrees.
    for (const f32 centre : {2.0f, 6.0f})
        for (u32 k = 0; k <= 6; ++k) {
            // k = 0 gives angle pi, the front foot at centre - 0.8. k = 3 gives the top of the
            // arch at height 0.8, and k = 6 the rear foot at centre + 0.8. So the arch at 2 runs
            // from x 1.2 to 2.8.
            const f32 angle = GmPi - f32(k) * GmPi / 6.0f;
            panel.push_back({centre + 0.8f * std::cos(angle), 0.8f * std::sin(angle), 0});
        }
    // The rear, the roof line and the front.
    panel.insert(panel.end(), {{8, 0, 0},
                               {8, 1, 0},
                               {7.8f, 1.3f, 0},
                               {7, 1.4f, 0},
                               {5.5f, 1.5f, 0},
                               {4.8f, 2.1f, 0},
                               {4.5f, 2.2f, 0},
                               {2.5f, 2.2f, 0},
                               {2.2f, 2.1f, 0},
                               {1.5f, 1.5f, 0},
                               {0, 1.2f, 0}});
    return panel;
}

std::vector<Vec3> RandomSimplePolygon(std::mt19937& random, u32 n) {
    // Coordinates from 0 to 0.99999 in steps of 0.00001.
    const auto unit = [&] { return f32(random() % 100000) / 100000.0f; };
    std::vector<Vec3> p(n);
    for (Vec3& corner : p)
        corner = {unit(), unit(), 0};
    // Twice the signed area of triangle abc, positive when c lies left of the line a to b;
    // computed in double.
    const auto orient = [&](u32 a, u32 b, u32 c) {
        return (double(p[b].x) - p[a].x) * (double(p[c].y) - p[a].y) -
               (double(p[b].y) - p[a].y) * (double(p[c].x) - p[a].x);
    };
    // Counts only proper crossings: each edge's ends lie strictly on opposite sides of the other
    // edge's line. Touching or collinear edges are not counted.
    const auto cross = [&](u32 a, u32 b, u32 c, u32 d) {
        return orient(a, b, c) * orient(a, b, d) < 0 && orient(c, d, a) * orient(c, d, b) < 0;
    };
    // The scan restarts after every reversal, since a reversal changes the order of the corners
    // between the two edges.
    for (bool crossed = true; crossed;) {
        crossed = false;
        for (u32 i = 0; i < n && !crossed; ++i)
            for (u32 j = i + 2; j < n && !crossed; ++j) {
                // Edges 0 and n - 1 share corner 0, so they are neighbours rather than a crossing;
                // j starting at i + 2 skips the other neighbours.
                if (i == 0 && j == n - 1)
                    continue;
                if (cross(i, i + 1, j, (j + 1) % n)) {
                    // Reversing corners i + 1 to j swaps edges (i, i + 1) and (j, j + 1) for (i,
                    // j) and (i + 1, j + 1). Each swap shortens the ring, so the loop ends.
                    std::reverse(p.begin() + i + 1, p.begin() + j + 1);
                    crossed = true;
                }
            }
    }
    return p;
}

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
    // Numbering is switched on before any triangle is appended, so Append writes mesh i's number
    // onto each of its triangles.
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
        // A root keeps its own transform. A child multiplies its parent's world matrix, already
        // filled because parents come first, by its local one, row-major.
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
        // The upper 3 x 3 rows become R and the last column becomes t, both narrowed to float; the
        // bottom row is dropped.
        out[i] = Iso4(Mat3{f32(m[0]), f32(m[1]), f32(m[2]), f32(m[4]), f32(m[5]), f32(m[6]),
                           f32(m[8]), f32(m[9]), f32(m[10])},
                      {f32(m[3]), f32(m[7]), f32(m[11])});
    }
    return out;
}

} // namespace editmesh
