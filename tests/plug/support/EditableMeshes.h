#pragma once
// Editable meshes for the tests and benchmarks of the mesh operations: small ones written out by
// a test, and ones made from the triangles of model files read through assimp (ModelTriangles.h).
#include "core/math/Iso.h"
#include "core/nod/MwNod.h"
#include "tests/plug/support/ModelTriangles.h"

#include <vector>

class CPlugModelMesh;

namespace editmesh {

// Appends a polygon of the given corner vertices; returns its number.
u32 AddPolygon(CPlugModelMesh& mesh, const std::vector<u32>& vertices);

// A mesh of these positions and polygons (corner vertex numbers).
CMwNodRef MakeMesh(const std::vector<Vec3>& positions,
                   const std::vector<std::vector<u32>>& polygons);

// One editable mesh of a mesh's positions and triangles, vertex for vertex.
CMwNodRef MeshOf(const modeltri::Mesh& mesh);

// One editable mesh holding all the meshes, one after the other: mesh i's triangles carry the
// material number i, and entry i holds a material of its own.
CMwNodRef JoinMeshes(const std::vector<modeltri::Mesh>& meshes);

// Each node's location in the world: its transform after its parents' (the 3 x 3 part as R, which
// may scale), composed in double.
std::vector<Iso4> WorldLocations(const modeltri::Scene& scene);

} // namespace editmesh
