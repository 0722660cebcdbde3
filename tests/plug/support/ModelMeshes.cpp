/*
 * Reads a model file through assimp and turns each of its meshes into one or more editable model
 * meshes. LoadMeshes imports the file with triangulation and identical-vertex joining, then cuts
 * each assimp mesh's face list into consecutive ranges. MeshOf builds one mesh per range, and the
 * map inside it gives one mesh vertex per distinct position bit pattern. Corner normals and
 * first-layer texture coordinates are copied per corner from the assimp vertex that the corner
 * uses.
 */
#include "tests/plug/support/ModelMeshes.h"

#include "plug/model/PlugModelMesh.h"

#include <algorithm>
#include <array>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cstring>
#include <map>

namespace modelmesh {

namespace {

// The editable mesh of faces [first, last) of an assimp mesh, with the vertices they use.
CMwNodRef MeshOf(const aiMesh* source, unsigned first, unsigned last) {
    CMwNodRef held(new CPlugModelMesh);
    auto& mesh = static_cast<CPlugModelMesh&>(*held.Get());
    const bool normals = source->HasNormals();
    const bool uvs = source->HasTextureCoords(0);
    mesh.SetPolyIsVertexNormal(normals);
    mesh.SetPolyVertexUvLayerCount(uvs ? 1 : 0);
    // assimp's vertices of one position become one mesh vertex (by their bits: what assimp
    // joined is bitwise equal).
    std::map<std::array<u32, 3>, u32> numbers;
    // 0xFFFFFFFF marks an assimp vertex that has no mesh vertex yet, so add handles each assimp
    // vertex only once even when many faces share it.
    std::vector<u32> vertexOf(source->mNumVertices, 0xFFFFFFFF);
    const auto add = [&](unsigned v) {
        if (vertexOf[v] != 0xFFFFFFFF)
            return;
        const aiVector3D& p = source->mVertices[v];
        std::array<u32, 3> key;
        std::memcpy(key.data(), &p, sizeof key);
        // A new key takes the current vertex count, which is the index AddVertex is about to
        // return. Positions differing only in bits, such as 0.0 and -0.0, stay separate vertices.
        const auto [at, added] = numbers.try_emplace(key, mesh.GetVertexCount());
        if (added)
            mesh.SetVertex(mesh.AddVertex(), {p.x, p.y, p.z});
        vertexOf[v] = at->second;
    };
    // The whole mesh keeps assimp's vertex order; a part takes the vertices its faces use.
    if (first == 0 && last == source->mNumFaces) {
        for (unsigned v = 0; v < source->mNumVertices; ++v)
            add(v);
    } else {
        for (unsigned f = first; f < last; ++f)
            for (unsigned i = 0; i < source->mFaces[f].mNumIndices; ++i)
                add(source->mFaces[f].mIndices[i]);
    }
    for (unsigned f = first; f < last; ++f) {
        const aiFace& face = source->mFaces[f];
        // Points and lines left after triangulation are skipped, but their vertices were already
        // added on the whole-mesh path.
        if (face.mNumIndices != 3)
            continue;
        const u32 polygon = mesh.AddPolygon(3);
        for (u32 c = 0; c < 3; ++c) {
            // Normals and texture coordinates come from assimp vertex v, not from the merged
            // vertex, so corners sharing a position keep their own normals.
            const unsigned v = face.mIndices[c];
            mesh.SetPolygonVertex(polygon, c, vertexOf[v]);
            if (normals) {
                const aiVector3D& n = source->mNormals[v];
                mesh.SetPolygonNormal(polygon, c, {n.x, n.y, n.z});
            }
            if (uvs) {
                const aiVector3D& uv = source->mTextureCoords[0][v];
                mesh.SetPolygonUv(polygon, c, 0, {uv.x, uv.y});
            }
        }
    }
    return held;
}

} // namespace

bool LoadMeshes(const std::string& path, std::vector<CMwNodRef>& meshes, std::string* error,
                unsigned maxFaces) {
    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
    // On failure the output vector is left untouched.
    if (!scene) {
        if (error)
            *error = importer.GetErrorString();
        return false;
    }
    meshes.clear();
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* source = scene->mMeshes[m];
        unsigned first = 0;
        // The loop is do-while, so a mesh with no faces still yields one empty editable mesh.
        do {
            // maxFaces 0 is treated as 1. For 10 faces and maxFaces 4 the ranges are [0,4), [4,8)
            // and [8,10).
            const unsigned last =
                first + std::min(std::max(maxFaces, 1u), source->mNumFaces - first);
            meshes.push_back(MeshOf(source, first, last));
            first = last;
        } while (first < source->mNumFaces);
    }
    return true;
}

} // namespace modelmesh
