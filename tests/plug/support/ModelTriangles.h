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

// A 3x4 transform as assimp gives it: the rotation rows, each followed by its translation
// component (p' = R p + t).
using Rows = std::array<float, 12>;

// A node of the file's hierarchy: its name, its parent's index (-1 for the root) and its
// transform relative to the parent.
struct SceneNode {
    std::string name;
    int parent = -1;
    Rows local{};
};

// A bone of a mesh: its name and its offset matrix (mesh space to bone space).
struct SceneBone {
    std::string name;
    Rows offset{};
};

// A mesh: the node that holds it, its vertex count and its bones.
struct SceneMesh {
    std::string node;
    unsigned vertexCount = 0;
    std::vector<SceneBone> bones;
};

// The hierarchy in pre-order and the meshes with their bones, as the file holds them (no
// post-processing); false with assimp's reason in *error when it cannot be read.
bool LoadHierarchy(const std::string& path, std::vector<SceneNode>& nodes,
                   std::vector<SceneMesh>& meshes, std::string* error);

} // namespace modeltri
