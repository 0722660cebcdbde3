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

// A node of a model's hierarchy as the file stores it: its name, the transformation relative to
// its parent (row-major 4 x 4, the translation in the last column), the parent's index (-1 for the
// root) and the indices of its meshes. Parents come before their children.
struct SceneNode {
    std::string name;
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

// The meshes of the file as assimp's post-processing steps `steps` (aiPostProcessSteps bits)
// leave them; LoadTriangles is this with triangulation and pre-transformed vertices.
bool LoadMeshes(const std::string& path, unsigned steps, std::vector<Mesh>& meshes,
                std::string* error);

// The file read without post-processing: its nodes and its meshes (triangle faces only).
bool LoadScene(const std::string& path, Scene& scene, std::string* error);

// A 3x4 transform as assimp gives it: the rotation rows, each followed by its translation
// component (p' = R p + t).
using Rows = std::array<float, 12>;

// A node of the file's hierarchy: its name, its parent's index (-1 for the root) and its
// transform relative to the parent.
struct SkeletonNode {
    std::string name;
    int parent = -1;
    Rows local{};
};

// A bone of a mesh: its name and its offset matrix (mesh space to bone space).
struct SkeletonBone {
    std::string name;
    Rows offset{};
};

// A mesh: the node that holds it, its vertex count and its bones.
struct SkeletonMesh {
    std::string node;
    unsigned vertexCount = 0;
    std::vector<SkeletonBone> bones;
};

// The hierarchy in pre-order and the meshes with their bones, as the file holds them (no
// post-processing); false with assimp's reason in *error when it cannot be read.
bool LoadHierarchy(const std::string& path, std::vector<SkeletonNode>& nodes,
                   std::vector<SkeletonMesh>& meshes, std::string* error);

} // namespace modeltri
