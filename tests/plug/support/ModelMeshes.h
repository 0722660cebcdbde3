#pragma once
// Editable meshes of real model files read through assimp (triangulated, identical vertices
// joined), for the tests and benchmarks of what takes editable meshes: per assimp mesh, one
// editable mesh whose vertices are the distinct positions (in the mesh's own frame), whose
// polygons are the triangles, with corner normals and one texture layer where the file has them.
#include "core/nod/MwNod.h"

#include <string>
#include <vector>

namespace modelmesh {

// The meshes of the file, each held once; false with assimp's reason in *error when it cannot be
// read. Faces that are not triangles after triangulation (points, lines) are left out. An assimp
// mesh of more than `maxFaces` faces (at least 1) is cut into meshes of that many faces (the last
// fewer), each with the vertices its faces use.
bool LoadMeshes(const std::string& path, std::vector<CMwNodRef>& meshes, std::string* error,
                unsigned maxFaces = 0xFFFFFFFF);

} // namespace modelmesh
