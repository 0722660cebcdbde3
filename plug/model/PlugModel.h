#pragma once
// The editable model, the form an imported model takes before it becomes a scene tree:
// CPlugModel (a tree generator holding the root node, an export scale, where the model came from
// and an optional linked nod), CPlugModelTree (one node: location and pivots, lod meshes with
// their locations, children, collision meshes with their locations, child generators with their
// locations, the keep-when-optimising flag), CPlugModelLodMesh (levels of detail, each a switch
// distance and meshes, and the split grid of the export) and CPlugModelTreeIterator (the
// pre-order walk over a node tree).
//
// Ownership: every link is one counted reference (the model's tree and linked nod, a node's
// lists, a level's meshes) except a child's parent, a plain pointer kept right by the node's
// operations: a child leaving its parent's list, or outliving its parent, loses it.
//
// Node trees are trees: a node has at most one parent, never lies below itself and no tree is
// more than s_MaxDepth levels deep. The child operations and the readers refuse, with a log line,
// a child that would break this, so the walks and the recursive copies over a node tree end.
#include "core/base/ClassicString.h"
#include "core/base/FastBuffer.h"
#include "core/math/Iso.h"
#include "core/math/Vec.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwId.h"
#include "core/nod/MwNod.h"
#include "plug/tree/PlugTreeGenerator.h"

#include <limits>
#include <optional>
#include <utility>
#include <vector>

class CPlugModelMesh;
class CPlugModelTree;

// One level of detail: the distance up to which it is shown and its meshes (CPlugModelMesh, one
// reference each; a slot may be empty).
struct PlugModelLodLevel {
    f32 m_Distance = std::numeric_limits<f32>::max();
    std::vector<CMwNodRef> m_Meshes;
};

class CPlugModelLodMesh : public CMwNod {
    MW_DECLARE_CLASS(CPlugModelLodMesh, CMwNod, 0x0909C000)
public:
    // The distance of a level that is shown at any distance.
    static constexpr f32 s_FarDistance = std::numeric_limits<f32>::max();

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    // Written: the split grid and the levels. Read: those and the older form, one level per
    // mesh. A count the bytes left cannot hold fails the read; an entry that is not a mesh is
    // left out of its level with a log line.
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // The split grid is in use when its cell size is longer than 0.00001.
    bool IsSplitGridUsed() const;

    // The caller keeps indices within the counts.
    u32 GetLevelCount() const { return u32(m_Levels.size()); }
    // n levels (the first ones keep their meshes), every one at s_FarDistance.
    void SetLevelCount(u32 n);
    void SetLevelMeshCount(u32 level, u32 n) { m_Levels[level].m_Meshes.resize(n); }
    void SetLevelMesh(u32 level, u32 i, CPlugModelMesh* mesh);
    CPlugModelMesh* GetLevelMesh(u32 level, u32 i) const;
    void SetLevelDistance(u32 level, f32 distance) { m_Levels[level].m_Distance = distance; }

    // Nearest first.
    std::vector<PlugModelLodLevel> m_Levels;
    Vec3 m_SplitGridCellSize{0.0f, 0.0f, 0.0f};
    Vec3 m_SplitGridOrigin{0.0f, 0.0f, 0.0f};

private:
    void ArchiveLevels(CClassicArchive& archive);
    void ReadMeshLevels(CClassicArchive& archive);
};

class CPlugModelTree : public CMwNod {
    MW_DECLARE_CLASS(CPlugModelTree, CMwNod, 0x09072000)
public:
    static constexpr u32 s_IsKeepWhenOptimBit = 1u << 0;
    // The most levels a node tree may have, its root counting as one.
    static constexpr u32 s_MaxDepth = 1024;

    CPlugModelTree() = default;
    CPlugModelTree(const CPlugModelTree&) = delete;
    CPlugModelTree& operator=(const CPlugModelTree&) = delete;
    // The children still alive elsewhere lose their parent; every list is released.
    ~CPlugModelTree() override;

    CMwId* GetIdPtr() override { return &m_Id; }
    // IsKeepWhenOptim; the one-element set of ChildGensLocs; appending to and removing from the
    // four lists (an append through AddChild's rules for Childs, the other lists taking a nod of
    // their class with an identity location), a path going on into an element passed on to it.
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 AddParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 SubParamVirtual(CMwMemberPath* path, const void* value) override;
    // Written: the node with its lod meshes and children, the child generators, the collision
    // meshes, the flags. Read: those and six older node forms. Every entry read is checked for
    // its class (a wrong or null one is left out with its location, and a log line), every child
    // for the tree rules; a list whose location count differs from its own, and a count the
    // bytes left cannot hold, fail the read.
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // ---- Children (the caller keeps indices within the count) ----
    // Appends the child (one reference) and makes this node its parent. Null does nothing; a
    // child that would break the tree rules is refused with a log line. False when nothing was
    // added.
    bool AddChild(CPlugModelTree* child);
    // Every child is released; the list then holds n empty entries.
    void SetChildCount(u32 n);
    // Stores the child at i (one reference; null empties the entry), the child that was there
    // released. A child that would break the tree rules is refused with a log line: false.
    bool SetChild(u32 i, CPlugModelTree* child);
    u32 GetChildCount() const { return m_Childs.m_Count; }
    CPlugModelTree* GetChild(u32 i) const { return m_Childs.m_Items[i]; }
    CPlugModelTree* GetParent() const { return m_Parent; }
    // The levels below this node (0 for a node without children).
    u32 GetHeight() const { return m_Height; }

    // ---- Lod meshes and collision meshes, with their locations ----
    // n entries (the first ones kept), and every location the identity.
    void SetLodMeshCount(u32 n);
    void SetLodMesh(u32 i, CPlugModelLodMesh* lodMesh);
    void SetSurfaceCount(u32 n);
    void SetSurface(u32 i, CPlugModelMesh* mesh);

    // ---- Child generators, with their locations ----
    // Every generator is released; both lists then hold n entries, empty and at the identity.
    void SetChildGenCount(u32 n);
    void SetChildGen(u32 i, CMwNod* generator);
    void SetChildGenLoc(u32 i, const Iso4& location) { m_ChildGensLocs.m_Items[i] = location; }

    bool IsKeepWhenOptim() const { return (m_Flags & s_IsKeepWhenOptimBit) != 0; }
    void SetIsKeepWhenOptim(bool on) {
        m_Flags = on ? m_Flags | s_IsKeepWhenOptimBit : m_Flags & ~s_IsKeepWhenOptimBit;
    }

    CMwId m_Id;
    // Relative to the parent.
    Iso4 m_Location;
    Vec3 m_RotationPivot{0.0f, 0.0f, 0.0f};
    Vec3 m_ScalePivot{0.0f, 0.0f, 0.0f};
    // The lists below hold one reference per non-null entry and change only through the
    // operations above (the MwNodList helpers); each location list has its list's count.
    CFastBuffer<CPlugModelLodMesh*> m_LodMeshes;
    CFastBuffer<Iso4> m_LodMeshesLocs;
    CFastBuffer<CPlugModelTree*> m_Childs;
    // Collision meshes, which the export turns into collision surfaces.
    CFastBuffer<CPlugModelMesh*> m_Surfaces;
    CFastBuffer<Iso4> m_SurfacesLocs;
    // Tree generators (another model among them) or lights: the export decides what each gives.
    CFastBuffer<CMwNod*> m_ChildGens;
    CFastBuffer<Iso4> m_ChildGensLocs;
    u32 m_Flags = s_IsKeepWhenOptimBit;
    // Not referenced: set while this node is in its parent's child list.
    CPlugModelTree* m_Parent = nullptr;
    // Kept by the child operations for the depth rule.
    u32 m_Height = 0;

private:
    // Why the child may not become a child of this node, or null.
    const char* WhyNotAdopt(const CPlugModelTree* child) const;
    // Makes this node the parent of a child just stored and raises the heights above.
    void Adopt(CPlugModelTree* child);
    // The child loses this node as its parent.
    void Disown(CPlugModelTree* child);
    // Every child released and the list emptied (its block kept).
    void ClearChilds();
    // This node's height from its children, and the ancestors' after it, up to one that keeps
    // its height.
    void UpdateHeights();
    // The list a member names, handed to `use` with its location list (none for the children);
    // MwNotOwnMember for another member.
    template <class Use>
    std::optional<u32> WithList(u32 memberId, Use use);
    // Removes entry i of a list of nods with its location, keeping the order.
    template <class T>
    static void RemoveEntry(CFastBuffer<T*>& list, CFastBuffer<Iso4>* locations, u32 i);

    void ArchiveNode(CClassicArchive& archive, u32 chunkId);
    void ArchiveChildGens(CClassicArchive& archive, u32 chunkId);
    void ArchiveSurfaces(CClassicArchive& archive, u32 chunkId);
    // The older node forms: a single mesh (or a list of meshes with distances) as the one lod
    // mesh.
    void ReadOlderNode(CClassicArchive& archive, u32 chunkId);
    // The location, the pivots, then the rest of a node chunk.
    void ArchiveTransform(CClassicArchive& archive);
    // The children read: the old ones released, each new one checked.
    void TakeLoadedChilds(const std::vector<CMwNod*>& nods, u32 chunkId);
};

// The model: a tree generator whose output is the export of its node tree. The linked nod is a
// nod saved in place of the tree; no class of this system makes one, so the model only holds it
// with a reference: there is no owner to tell and no back pointer to keep.
class CPlugModel : public CPlugTreeGenerator {
    MW_DECLARE_CLASS(CPlugModel, CPlugTreeGenerator, 0x09092000)
public:
    CPlugModel() = default;
    CPlugModel(const CPlugModel&) = delete;
    CPlugModel& operator=(const CPlugModel&) = delete;
    // The linked nod is released, the origin freed, then the tree released.
    ~CPlugModel() override;

    // Removes the node's generated children, appends the export of the node tree (ExportModelTree
    // with the default options), hides the node's empty nodes and updates the boxes from the
    // node's root down. Rooted children stay; generating twice leaves one exported subtree.
    // All of it in the generation of the node's tree (CPlugGenerationBudget), which the removed
    // children are given back to: when the export gives nothing (the tree's nodes would pass what
    // is left of the bound), the node is left without generated children.
    void Generate(CPlugTree* node) override;
    // Removes the node's generated children.
    void Ungenerate(CPlugTree* node) override;
    // Written: the linked nod, or without one the tree, the origin and the export scale. Read:
    // that and two older forms. A tree reference that is not a node tree reads as null.
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // One reference on the new node; the old one released.
    void SetModelTree(CPlugModelTree* tree) { m_ModelTree.Set(tree); }
    CPlugModelTree* GetModelTree() const;
    void SetLinkedNod(CMwNod* nod) { m_LinkedNod.Set(nod); }
    CMwNod* GetLinkedNod() const { return m_LinkedNod.Get(); }

    // A CPlugModelTree.
    CMwNodRef m_ModelTree;
    f32 m_ExportScale = 1.0f;
    // Where the model came from.
    CClassicString m_Origin;
    CMwNodRef m_LinkedNod;
};

// A pre-order walk over a node tree, children in list order; empty entries are passed over.
// Nothing may change the lists of the nodes walked while the walk is under way.
class CPlugModelTreeIterator {
public:
    // The root is the current node; with skipRoot the walk starts at the node after it.
    void Start(CPlugModelTree* root, bool skipRoot);
    // The current node (null once the walk is over), and the walk moves to the next one.
    CPlugModelTree* Step();

private:
    CPlugModelTree* m_Current = nullptr;
    // From the root down to the current node's parent: each node and the index in its child
    // list of the child the walk is in.
    std::vector<std::pair<CPlugModelTree*, u32>> m_Indices;
};
