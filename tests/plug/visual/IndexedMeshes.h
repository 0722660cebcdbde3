#pragma once
// Real meshes read through assimp as indexed triangle lists: positions, normals and the first
// texture-coordinate set, for the indexed visuals' tests, fuzz seeds and benchmark.
#include "plug/visual/PlugVisualIndexed.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cstring>
#include <string>
#include <vector>

namespace indexedmesh {

inline const char* kModelFolder = "/usr/share/assimp/models/";

struct Mesh {
    std::vector<SPlugVertex3D> Vertices;
    std::vector<f32> TexCoords; // u, v per vertex
    std::vector<u16> Indices;
};

// The triangle meshes of a model with fewer than 65 536 vertices; with `join`, assimp merges
// identical vertices first.
inline std::vector<Mesh> Load(const std::string& relative, bool join) {
    Assimp::Importer importer;
    const unsigned flags =
        unsigned(aiProcess_Triangulate) | (join ? unsigned(aiProcess_JoinIdenticalVertices) : 0u);
    const aiScene* scene = importer.ReadFile(kModelFolder + relative, flags);
    std::vector<Mesh> meshes;
    if (!scene)
        return meshes;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* in = scene->mMeshes[m];
        if (in->mNumVertices >= 0x10000)
            continue;
        Mesh out;
        for (unsigned i = 0; i < in->mNumVertices; ++i) {
            SPlugVertex3D v;
            v.m_Position = {in->mVertices[i].x, in->mVertices[i].y, in->mVertices[i].z};
            if (in->mNormals)
                v.m_Normal = {in->mNormals[i].x, in->mNormals[i].y, in->mNormals[i].z};
            v.m_Color[0] = v.m_Color[1] = v.m_Color[2] = v.m_Color[3] = 1.0f;
            out.Vertices.push_back(v);
            out.TexCoords.push_back(in->mTextureCoords[0] ? in->mTextureCoords[0][i].x : 0.0f);
            out.TexCoords.push_back(in->mTextureCoords[0] ? in->mTextureCoords[0][i].y : 0.0f);
        }
        for (unsigned f = 0; f < in->mNumFaces; ++f)
            if (in->mFaces[f].mNumIndices == 3)
                for (unsigned k = 0; k < 3; ++k)
                    out.Indices.push_back(u16(in->mFaces[f].mIndices[k]));
        if (!out.Indices.empty())
            meshes.push_back(std::move(out));
    }
    return meshes;
}

// The mesh as a visual's geometry and its texture-coordinate set 0.
inline void Fill(CPlugVisualIndexed& visual, const Mesh& mesh) {
    const u32 n = u32(mesh.Vertices.size());
    PlugVertexArray vertices = PlugAllocateVertices(n);
    std::memcpy(static_cast<void*>(vertices.get()), mesh.Vertices.data(),
                size_t(n) * sizeof(SPlugVertex3D));
    CFastBuffer<u16> indices;
    indices.Reserve(u32(mesh.Indices.size()));
    std::memcpy(indices.m_Items, mesh.Indices.data(), mesh.Indices.size() * 2);
    indices.m_Count = u32(mesh.Indices.size());
    visual.SetGeometry(n, std::move(vertices), std::move(indices));
    TexCoordSet set;
    set.m_Format = 0;
    set.Allocate(n);
    std::memcpy(set.m_Data.get(), mesh.TexCoords.data(), mesh.TexCoords.size() * sizeof(f32));
    visual.AddTexCoordSet(set);
}

} // namespace indexedmesh
