/*
 * Reads model files through assimp into plain test structures. MeshOf copies every vertex
 * position, only the triangle faces as index triples, and the bounding box of the positions.
 * LoadMeshes and LoadTriangles apply the given post-processing and collect one Mesh per assimp
 * mesh. LoadScene reads the file without post-processing, listing the meshes and flattening the
 * node tree breadth-first with parent indices. LoadHierarchy walks the tree depth-first, recording
 * each node's 3x4 transform and, for each mesh a node holds, its bone names and offsets.
 */
#include "tests/plug/support/ModelTriangles.h"

#include <algorithm>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <utility>

namespace modeltri {

namespace {

Mesh MeshOf(const aiMesh* source) {
    Mesh mesh;
    // All vertices are copied, including those no triangle uses, so the indices keep assimp's
    // numbering.
    for (unsigned v = 0; v < source->mNumVertices; ++v) {
        const aiVector3D& p = source->mVertices[v];
        mesh.positions.push_back({p.x, p.y, p.z});
    }
    for (unsigned f = 0; f < source->mNumFaces; ++f)
        if (source->mFaces[f].mNumIndices == 3)
            for (unsigned k = 0; k < 3; ++k)
                mesh.indices.push_back(source->mFaces[f].mIndices[k]);
    if (!mesh.positions.empty()) {
        // The box starts at the first position rather than at zero, so a mesh lying wholly at
        // negative coordinates gets its true box. A mesh with no positions keeps the zero box.
        mesh.min = mesh.max = mesh.positions[0];
        for (const auto& p : mesh.positions)
            for (unsigned a = 0; a < 3; ++a) {
                mesh.min[a] = std::min(mesh.min[a], p[a]);
                mesh.max[a] = std::max(mesh.max[a], p[a]);
            }
    }
    return mesh;
}

} // namespace

bool LoadTriangles(const std::string& path, std::vector<Mesh>& meshes, std::string* error) {
    // Pre-transforming bakes the node transforms into the positions, which puts them in world
    // space.
    return LoadMeshes(path, aiProcess_Triangulate | aiProcess_PreTransformVertices, meshes, error);
}

bool LoadMeshes(const std::string& path, unsigned steps, std::vector<Mesh>& meshes,
                std::string* error) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, steps);
    if (!scene) {
        if (error)
            *error = importer.GetErrorString();
        return false;
    }
    meshes.clear();
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        meshes.push_back(MeshOf(scene->mMeshes[m]));
    return true;
}

bool LoadScene(const std::string& path, Scene& scene, std::string* error) {
    Assimp::Importer importer;
    const aiScene* source = importer.ReadFile(path, 0);
    // A scene without a root node counts as a failure, because the walk below starts from that
    // node.
    if (!source || !source->mRootNode) {
        if (error)
            *error = importer.GetErrorString();
        return false;
    }
    // Resetting the output drops any nodes and meshes left from an earlier load.
    scene = Scene();
    for (unsigned m = 0; m < source->mNumMeshes; ++m)
        scene.meshes.push_back(MeshOf(source->mMeshes[m]));
    // Parents first: a queue of (node, parent index).
    std::vector<std::pair<const aiNode*, int>> queue{{source->mRootNode, -1}};
    // The queue is walked by index while children are appended to it. Each node's index in nodes
    // therefore equals its index in queue, which makes every parent precede its children.
    for (size_t at = 0; at < queue.size(); ++at) {
        // The entry is copied before emplace_back, which may reallocate the queue.
        const auto [node, parent] = queue[at];
        SceneNode out;
        out.name = node->mName.C_Str();
        const aiMatrix4x4& m = node->mTransformation;
        // aiMatrix4x4's operator[] gives a row, so transform is filled row-major.
        const ai_real* rows[4] = {m[0], m[1], m[2], m[3]};
        for (unsigned r = 0; r < 4; ++r)
            for (unsigned c = 0; c < 4; ++c)
                out.transform[r * 4 + c] = double(rows[r][c]);
        out.parent = parent;
        out.meshes.assign(node->mMeshes, node->mMeshes + node->mNumMeshes);
        scene.nodes.push_back(std::move(out));
        for (unsigned c = 0; c < node->mNumChildren; ++c)
            queue.emplace_back(node->mChildren[c], int(at));
    }
    return true;
}

namespace {

Rows RowsOf(const aiMatrix4x4& m) {
    // The bottom row (d1 to d4) is dropped, leaving the affine 3x4 part.
    return {m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4};
}

void AddSkeletonNodes(const aiScene* scene, const aiNode* node, int parent,
                      std::vector<SkeletonNode>& nodes, std::vector<SkeletonMesh>& meshes) {
    // The index is taken before the push, so the children recursed into below get this node's
    // position as their parent.
    const int index = int(nodes.size());
    nodes.push_back({node->mName.C_Str(), parent, RowsOf(node->mTransformation)});
    // Meshes are listed in the pre-order of the nodes that name them, so a mesh named by two nodes
    // appears twice.
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        const aiMesh* source = scene->mMeshes[node->mMeshes[i]];
        SkeletonMesh mesh;
        mesh.node = node->mName.C_Str();
        mesh.vertexCount = source->mNumVertices;
        for (unsigned b = 0; b < source->mNumBones; ++b)
            mesh.bones.push_back(
                {source->mBones[b]->mName.C_Str(), RowsOf(source->mBones[b]->mOffsetMatrix)});
        meshes.push_back(std::move(mesh));
    }
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        AddSkeletonNodes(scene, node->mChildren[i], index, nodes, meshes);
}

} // namespace

bool LoadHierarchy(const std::string& path, std::vector<SkeletonNode>& nodes,
                   std::vector<SkeletonMesh>& meshes, std::string* error) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || !scene->mRootNode) {
        if (error)
            *error = importer.GetErrorString();
        return false;
    }
    nodes.clear();
    meshes.clear();
    AddSkeletonNodes(scene, scene->mRootNode, -1, nodes, meshes);
    return true;
}

} // namespace modeltri
