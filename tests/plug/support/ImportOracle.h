#pragma once
// The import oracle: a model file read by assimp (an independent reader) and by our readers, each
// reduced to the same few figures, so that the two can be compared without either side's
// numbering or splitting of meshes mattering:
//   - the groups with faces (assimp: the nodes holding triangles) and their names in order;
//   - the triangles (n - 2 per polygon on our side, assimp's triangulated faces on its side);
//   - the sum over groups of their distinct positions taken from the face corners (values in
//     world space, not indices);
//   - the world box of those positions;
//   - the area (Newell's vector area per polygon on our side, exact for planar concave faces;
//     the sum of assimp's triangles).
// Our model is taken in world space: node locations and lod mesh locations applied, the first
// level of each lod mesh.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CPlugModel;

namespace importoracle {

struct Figures {
    std::uint64_t groups = 0;
    std::uint64_t triangles = 0;
    std::uint64_t positions = 0;
    // The box is empty (both corners 0) without positions.
    std::array<double, 3> min{};
    std::array<double, 3> max{};
    double area = 0;
    std::vector<std::string> names;
};

// What a comparison looks at.
enum What : unsigned {
    kGroups = 1u << 0,
    kTriangles = 1u << 1,
    kPositions = 1u << 2,
    kBox = 1u << 3,
    kArea = 1u << 4,
    kNames = 1u << 5,
    kAll = kGroups | kTriangles | kPositions | kBox | kArea | kNames,
};

// How assimp reads the file: OBJ files with triangulation only, each node's meshes taken together
// (assimp splits a group into one mesh per material; merging meshes across nodes would mix
// groups); formats that carry transformations with the meshes pre-transformed as well. With
// PreTransformObjects the triangles, box and area are those of the pre-transformed reading, while
// the groups, their names and their distinct positions come from a reading without
// post-processing, each node's meshes taken together: pre-transforming merges the meshes of one
// material across nodes.
enum class AssimpRead { Triangulate, TriangulatePreTransform, PreTransformObjects };

// assimp's figures of the file; false, with assimp's reason in *error, when it refuses the file.
bool AssimpFigures(const std::string& path, AssimpRead how, Figures& out, std::string* error);

// The figures of our model.
Figures ModelFigures(CPlugModel* model);

// The figures of `what` that differ, one line each ("triangles: 12 here, 10 in assimp");
// empty when they agree. Counts and names are compared exactly, the box and the area within the
// relative tolerance.
std::string Compare(const Figures& ours, const Figures& theirs, unsigned what = kAll,
                    double tolerance = 1e-5);

} // namespace importoracle
