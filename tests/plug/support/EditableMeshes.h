#pragma once
// Editable meshes for the tests and benchmarks of the mesh operations: small ones written out by
// a test, and ones made from the triangles of model files read through assimp (ModelTriangles.h).
#include "core/math/Iso.h"
#include "core/nod/MwNod.h"
#include "tests/plug/support/ModelTriangles.h"

#include <random>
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

// Concave faces whose cut by the plain ear rule (the first convex corner followed by a reflex one)
// covers ground outside them, in the x-y plane, counter-clockwise: the smallest such pentagon, and
// a car's side panel of 26 corners written as one face, its sill broken by two wheel arches of
// seven corners each.
std::vector<Vec3> NotchedPentagon();
std::vector<Vec3> ArchedSidePanel();

// A simple polygon of n random corners in the unit square of the x-y plane: the corners joined
// in a random order, then crossing edges undone (the path between them turned round, which
// shortens the ring) until none is left. Its winding is either way.
std::vector<Vec3> RandomSimplePolygon(std::mt19937& random, u32 n);

// Each node's location in the world: its transform after its parents' (the 3 x 3 part as R, which
// may scale), composed in double.
std::vector<Iso4> WorldLocations(const modeltri::Scene& scene);

} // namespace editmesh
