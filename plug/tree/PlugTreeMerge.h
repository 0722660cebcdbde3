#pragma once
// Merging a scene tree's visuals: CPlugTree::MergeVisuals builds, from a tree, a new and flatter
// tree in which the nodes that can be drawn together share one merged visual and one merged
// collision surface. The nodes are first sorted into merge groups (CollectMergeGroups, which the
// level-of-detail and light nodes override), then every group becomes one node of the result.
//
// Nodes share a group when they agree on the material, on their shaders (the same nod, or nods
// that save to the same bytes), on the vertex colour and normal switches of their visuals and on
// their surfaces, within the limits the options set. A node that cannot be merged (a model node
// past the limit, a visual without indices, with several sub-visuals or a skin) is copied as it
// is; a light is copied without its children; a level-of-detail node is rebuilt with each level
// merged on its own, and the coarsest levels of level-of-detail siblings merge into one far level.
//
// The merged index array is 16-bit: a group closes before its vertex total would pass 65 536, so
// no index wraps, whatever the options. A node copied whole is not grouped again, so no geometry
// appears twice. Each shader compared is saved once per merge. The source tree keeps its nodes,
// children and flags; the boxes of its visuals and surfaces may be refreshed (extent limit), and
// the post-processing fits the visuals that copied nodes share with it.
#include "core/base/FastBuffer.h"
#include "core/math/Aabb.h"
#include "core/math/Iso.h"
#include "core/nod/MwNod.h"

#include <memory>

class CPlugMaterial;
class CPlugShader;
class CPlugSurface;
class CPlugTree;
class CPlugTreeMergeContext;

// Read only by the merge.
struct CPlugTreeMergeOptions {
    // Bits of m_Flags.
    // A group's box may not be larger than m_MaxExtent on any axis.
    static constexpr u32 s_LimitExtent = 1u << 0;
    // A group's vertex total may not pass m_MaxVertices.
    static constexpr u32 s_LimitVertices = 1u << 1;
    // Nodes share a group only with equal flag bits 3, 4, 5, 14 and 15, and merged nodes take
    // the group's flags.
    static constexpr u32 s_AgreeFlags = 1u << 3;

    u32 m_Flags = 0;
    // Merged visuals become static geometry.
    u32 m_MakeStatic = 0;
    // Every visual of the result is fitted to its shader and post-processed.
    u32 m_ApplyRequirements = 0;
    // Every visual of the result is rebuilt as strips (m_StripMode not 0) or lists.
    u32 m_Strip = 0;
    u32 m_StripMode = 0;
    // Full size (twice the half size).
    f32 m_MaxExtent = 0.0f;
    u32 m_MaxVertices = 0;
    // Handed to the visuals' post-processing.
    u32 m_PostProcessValues[5] = {};
    // A node with a model takes part only when its visual has at most this many vertices.
    u32 m_ModelVertexLimit = 0;
};

// Where a node stands relative to the merge root: has-location, and the transform (identity
// without one).
struct SPlugTreeMergeLocation {
    u32 m_HasLocation = 0;
    Iso4 m_Location;
};

struct CPlugTreeMergeMember {
    CPlugTree* m_Node = nullptr;
    u32 m_HasLocation = 0;
    Iso4 m_Location;
};

class CPlugTreeMergeGroup {
public:
    // What the group becomes.
    enum : u32 {
        // A new node with the members' merged visual and surface.
        s_KindMerge = 0,
        // A copy of member 0 (CloneNode), placed at its location.
        s_KindCopy = 1,
        // An instance of member 0 (Instantiate), placed at its location.
        s_KindInstance = 2,
        // Member 0's node itself (a node the collection made).
        s_KindNode = 3,
    };
    // The most vertices a merged visual may hold: 16-bit indices reach them all.
    static constexpr u32 s_MaxMergedVertices = 0x10000;

    CPlugTreeMergeGroup() = default;
    CPlugTreeMergeGroup(const CPlugTreeMergeGroup&) = delete;
    CPlugTreeMergeGroup& operator=(const CPlugTreeMergeGroup&) = delete;
    ~CPlugTreeMergeGroup() { m_Members.FreeItems(); }

    // Appends the member (the array grows to the larger of the request and 1.5 x its capacity).
    void AddMember(CPlugTree* node, const SPlugTreeMergeLocation& location);

    u32 m_Kind = s_KindMerge;
    u32 m_Closed = 0;
    // Of the first member that had one; plain pointers, valid while the source tree lives.
    CPlugMaterial* m_Material = nullptr;
    CPlugShader* m_Shader = nullptr;
    CPlugSurface* m_Surface = nullptr;
    // The first member's m_Flags.
    u32 m_Flags = 0;
    // The union of the members' boxes in the merge root's frame; kept under the extent limit
    // only (its one reader), empty otherwise.
    Aabb m_Box{{}, {-1.0f, -1.0f, -1.0f}};
    // Sums over the members' visuals: indices, texture-coordinate vertices, vertices.
    u32 m_IndexTotal = 0;
    u32 m_SecondTotal = 0;
    u32 m_VertexTotal = 0;
    CFastBuffer<CPlugTreeMergeMember> m_Members;
    // The vertex colour and normal switches of the first member with a visual, which every
    // member with a visual shares.
    u32 m_HasVisual = 0;
    u32 m_VisualFlags = 0;
    // A kind-3 node the collection made, held while the group lives.
    CMwNodRef m_Made;
    // The merge's saved shaders, shared by every group of the merge.
    CPlugTreeMergeContext* m_Context = nullptr;
};

// A growable list of groups (they are freed with the list), tied to the merge's context: every
// list of one merge shares the saved shaders.
class CPlugTreeMergeGroupList {
public:
    // The first list of a merge, with a context of its own.
    explicit CPlugTreeMergeGroupList(u32 capacity);
    // A further list of the same merge.
    CPlugTreeMergeGroupList(const CPlugTreeMergeGroupList& sameMerge, u32 capacity);
    CPlugTreeMergeGroupList(const CPlugTreeMergeGroupList&) = delete;
    CPlugTreeMergeGroupList& operator=(const CPlugTreeMergeGroupList&) = delete;
    ~CPlugTreeMergeGroupList();

    u32 GetCount() const { return m_Groups.m_Count; }
    CPlugTreeMergeGroup& operator[](u32 index) const { return *m_Groups.m_Items[index]; }
    // A new empty group of the kind, open, appended.
    CPlugTreeMergeGroup& Append(u32 kind);
    // A closed group of the kind holding the node at the location, with its flags.
    CPlugTreeMergeGroup& AppendClosed(u32 kind, CPlugTree* node,
                                      const SPlugTreeMergeLocation& location, u32 flags);
    // Moves every group of the other list to the end of this one, in order.
    void TakeAll(CPlugTreeMergeGroupList& other);

    CPlugTreeMergeContext* GetContext() const { return m_Context; }

private:
    CFastBuffer<CPlugTreeMergeGroup*> m_Groups;
    std::shared_ptr<CPlugTreeMergeContext> m_OwnedContext;
    CPlugTreeMergeContext* m_Context = nullptr;
};
