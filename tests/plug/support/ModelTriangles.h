#pragma once
// Triangles of a model file read through assimp, for tests and benchmarks that need real meshes:
// per mesh, the positions in world space (the node transforms applied), the triangle indices and
// the box of the positions. Faces that are not triangles after triangulation are left out. The
// hierarchy of a file can be read as well, its meshes then kept in their own frames.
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

// A node of a model's hierarchy as the file stores it: the transformation relative to its parent
// (row-major 4 x 4, the translation in the last column), the parent's index (-1 for the root)
// and the indices of its meshes. Parents come before their children.
struct SceneNode {
    std::array<double, 16> transform{};
    int parent = -1;
    std::vector<unsigned> meshes;
};

// The hierarchy and the meshes, positions in each mesh's own frame.
struct Scene {
    std::vector<SceneNode> nodes;
    std::vector<Mesh> meshes;
};

// The folder of Debian's assimp-testmodels.
inline const char* const kModelFolder = "/usr/share/assimp/models/";

// The meshes of the file; false with assimp's reason in *error when it cannot be read.
bool LoadTriangles(const std::string& path, std::vector<Mesh>& meshes, std::string* error);

// The file read without post-processing: its nodes and its meshes (triangle faces only).
bool LoadScene(const std::string& path, Scene& scene, std::string* error);

} // namespace modeltri
