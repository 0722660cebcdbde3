#pragma once
// What the model readers' tests look at in a model they read: its tree, a node's first mesh and
// name, and positions as text.
#include "core/math/Vec.h"
#include "core/nod/MwNod.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"

#include <sstream>
#include <string>

namespace modeltree {

inline CPlugModelTree* Root(const CMwNodRef& model) {
    return static_cast<CPlugModel*>(model.Get())->GetModelTree();
}

// The first mesh of the node's first lod mesh, null without one.
inline CPlugModelMesh* MeshOf(const CPlugModelTree* node) {
    if (node->m_LodMeshes.m_Count == 0)
        return nullptr;
    return node->m_LodMeshes.m_Items[0]->GetLevelMesh(0, 0);
}

inline std::string NameOf(const CPlugModelTree* node) {
    return node->m_Id.ToString().GetText();
}

inline std::string Text(const Vec3& v) {
    std::ostringstream out;
    out << v.x << ' ' << v.y << ' ' << v.z;
    return out.str();
}

} // namespace modeltree
