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

} // namespace modeltri
