#include "tests/plug/support/ModelTriangles.h"

#include <algorithm>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace modeltri {

bool LoadTriangles(const std::string& path, std::vector<Mesh>& meshes, std::string* error) {
    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_PreTransformVertices);
    if (!scene) {
        if (error)
            *error = importer.GetErrorString();
        return false;
    }
    meshes.clear();
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* source = scene->mMeshes[m];
        Mesh mesh;
        for (unsigned v = 0; v < source->mNumVertices; ++v) {
            const aiVector3D& p = source->mVertices[v];
            mesh.positions.push_back({p.x, p.y, p.z});
        }
        for (unsigned f = 0; f < source->mNumFaces; ++f)
            if (source->mFaces[f].mNumIndices == 3)
                for (unsigned k = 0; k < 3; ++k)
                    mesh.indices.push_back(source->mFaces[f].mIndices[k]);
        if (!mesh.positions.empty()) {
            mesh.min = mesh.max = mesh.positions[0];
            for (const auto& p : mesh.positions)
                for (unsigned a = 0; a < 3; ++a) {
                    mesh.min[a] = std::min(mesh.min[a], p[a]);
                    mesh.max[a] = std::max(mesh.max[a], p[a]);
                }
        }
        meshes.push_back(std::move(mesh));
    }
    return true;
}

namespace {

Rows RowsOf(const aiMatrix4x4& m) {
    return {m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4};
}

void AddNodes(const aiScene* scene, const aiNode* node, int parent, std::vector<SceneNode>& nodes,
              std::vector<SceneMesh>& meshes) {
    const int index = int(nodes.size());
    nodes.push_back({node->mName.C_Str(), parent, RowsOf(node->mTransformation)});
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        const aiMesh* source = scene->mMeshes[node->mMeshes[i]];
        SceneMesh mesh;
        mesh.node = node->mName.C_Str();
        mesh.vertexCount = source->mNumVertices;
        for (unsigned b = 0; b < source->mNumBones; ++b)
            mesh.bones.push_back(
                {source->mBones[b]->mName.C_Str(), RowsOf(source->mBones[b]->mOffsetMatrix)});
        meshes.push_back(std::move(mesh));
    }
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        AddNodes(scene, node->mChildren[i], index, nodes, meshes);
}

} // namespace

bool LoadHierarchy(const std::string& path, std::vector<SceneNode>& nodes,
                   std::vector<SceneMesh>& meshes, std::string* error) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || !scene->mRootNode) {
        if (error)
            *error = importer.GetErrorString();
        return false;
    }
    nodes.clear();
    meshes.clear();
    AddNodes(scene, scene->mRootNode, -1, nodes, meshes);
    return true;
}

} // namespace modeltri
