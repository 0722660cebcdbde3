#pragma once
// Editable meshes made from the triangles of model files read through assimp (ModelTriangles.h),
// for the tests and benchmarks of the mesh operations.
#include "core/math/Iso.h"
#include "core/nod/MwNod.h"
#include "tests/plug/support/ModelTriangles.h"

#include <vector>

namespace editmesh {

// One editable mesh of a mesh's positions and triangles, vertex for vertex.
CMwNodRef MeshOf(const modeltri::Mesh& mesh);

// One editable mesh holding all the meshes, one after the other: mesh i's triangles carry the
// material number i, and entry i holds a material of its own.
CMwNodRef JoinMeshes(const std::vector<modeltri::Mesh>& meshes);

// Each node's location in the world: its transform after its parents' (the 3 x 3 part as R, which
// may scale), composed in double.
std::vector<Iso4> WorldLocations(const modeltri::Scene& scene);

} // namespace editmesh
