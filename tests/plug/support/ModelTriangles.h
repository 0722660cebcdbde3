#pragma once
// Triangles of a model file read through assimp, for tests and benchmarks that need real meshes:
// per mesh, the positions in world space (the node transforms applied), the triangle indices and
// the box of the positions. Faces that are not triangles after triangulation are left out.
#include <array>
#include <string>
#include <vector>

namespace modeltri {

struct Mesh {
    std::vector<std::array<float, 3>> positions;
    // Three per triangle.
    std::vector<unsigned> indices;
    std::array<float, 3> min{};
    std::array<float, 3> max{};

    unsigned TriangleCount() const { return unsigned(indices.size() / 3); }
};

// The folder of Debian's assimp-testmodels.
inline const char* const kModelFolder = "/usr/share/assimp/models/";

// The meshes of the file; false with assimp's reason in *error when it cannot be read.
bool LoadTriangles(const std::string& path, std::vector<Mesh>& meshes, std::string* error);

} // namespace modeltri
