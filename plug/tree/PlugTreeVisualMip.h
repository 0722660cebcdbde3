#pragma once
// CPlugTreeVisualMip, the level-of-detail node: besides its ordinary children it holds a list of
// level trees, each with the far distance up to which it is used, and picks one level from a
// distance. The levels count as children for every walk and search (children first, then the
// levels), so generation, boxes, id searches and copies cover them.
//
// Ownership: each level is held with one counted reference, like a child. Replacing or deleting
// a level detaches it and gives that reference back; RemoveChild of a level index hands it over
// to the caller. The attach rule of the children holds for levels too: no level may already have
// a parent or be one of the node's ancestors.
//
// The selection works on a five-bucket lookup rebuilt from the distances whenever a level is
// added or a distance changes. No caller of the selection exists in this system: a renderer
// would fill the two records below from its camera and from the node's place in front of it.
#include "plug/tree/PlugTree.h"

#include <vector>

// The view side of a selection: with m_UnitScale non-zero the distance is taken as it is,
// otherwise it is scaled by half the span between m_ScaleFrom and m_ScaleTo.
struct SPlugTreeLevelView {
    u32 m_UnitScale = 0;
    f32 m_ScaleFrom = 0.0f;
    f32 m_ScaleTo = 0.0f;
};

// The node side of a selection: its depth in front of the view, less an offset.
struct SPlugTreeLevelPosition {
    f32 m_Depth = 0.0f;
    f32 m_DepthOffset = 0.0f;
};

class CPlugTreeVisualMip : public CPlugTree {
    MW_DECLARE_CLASS(CPlugTreeVisualMip, CPlugTree, 0x09015000)
public:
    // Number of distance buckets of the lookup.
    static constexpr u32 s_LookupBuckets = 5;
    // The scale applied to every selection distance.
    static constexpr f32 s_DistanceScale = 1.0f;
    // Fractions of the lookup range below and above which the first and the last level are
    // taken without a look-up.
    static constexpr f32 s_RangeEpsilon = 0.00001f;
    // The lookup of fewer than three levels: the start of its range (a tenth of the largest
    // float when there is no second level) and its inverse length.
    static constexpr f32 s_NoRangeStart = 3.4028235e37f;
    static constexpr f32 s_NoRangeInverse = 100000.0f;
    // Selection flags: the first level, and the last level, whatever the distance.
    static constexpr u32 s_SelectFirstLevel = 1u << 2;
    static constexpr u32 s_SelectLastLevel = 1u << 6;

    // Drawn before the rest of the scene (UseRenderBefore).
    CPlugTreeVisualMip();
    CPlugTreeVisualMip(const CPlugTreeVisualMip&) = delete;
    CPlugTreeVisualMip& operator=(const CPlugTreeVisualMip&) = delete;
    // Every level is detached and given back, then the node goes as a scene tree node.
    ~CPlugTreeVisualMip() override;

    u32 GetLevelCount() const { return m_LevelDescsTree.m_Count; }
    // The level tree at the index (null for an empty slot), or null past the count.
    CPlugTree* GetLevel(u32 index) const;

    // Inserts the tree before the first level whose distance is strictly greater (an equal
    // distance goes after), generates it inside a solid, attaches it, makes level 0 current when
    // none was, and rebuilds the lookup. False (a log line) when the attach rule refuses it.
    bool InsertLevel(CPlugTree* tree, f32 farZ);
    // The level at the index is detached and given back; the tree takes its place, generated
    // inside a solid, and attached. False (a log line) for an index past the count or a tree
    // the attach rule refuses.
    bool ReplaceLevel(u32 index, CPlugTree* tree);
    // Below the count: the distance is stored only when it stays strictly between its
    // neighbours' (the first has no lower bound, the last no upper one); the lookup is rebuilt
    // either way. An index at or past the count is ignored.
    void SetLevelFarZ(u32 index, f32 value);
    // The levels inserted as InsertLevel would insert them one after the other (same lists,
    // refusals and their log lines, current level and lookup), but outside a solid the lists are
    // written once and the lookup rebuilt once, so a node of many levels is built in
    // O(n log n) rather than O(n^2). Inside a solid each level is inserted on its own: its
    // generation and the solid's notice need the levels before it in place. Returns the number
    // inserted.
    struct SLevelInsert {
        CPlugTree* m_Tree = nullptr;
        f32 m_FarZ = 0.0f;
    };
    u32 InsertLevels(const std::vector<SLevelInsert>& levels);
    // The lookup and its range from the distances.
    void RebuildLevelLookup();
    // How many times the lookup was rebuilt: every rebuild costs a pass over the levels.
    u32 GetLookupRebuildCount() const { return m_LookupRebuildCount; }

    // The current level is chosen from the flags (first or last level) or from the distance the
    // records give, through the lookup. A distance that is not a number selects the first level.
    void SelectLevel(const SPlugTreeLevelView& view, const SPlugTreeLevelPosition& position,
                     u32 flags) override;
    // The tree of the current level; null when the index is out of range or the slot is empty.
    CPlugTree* GetCurrentLevel() override;

    // ---- Levels as children: children first, then the levels ----
    u32 GetChildCount() override { return m_Childs.m_Count + m_LevelDescsTree.m_Count; }
    CPlugTree* GetChild(u32 index) override;
    // In the level range: ReplaceLevel.
    bool ReplaceChild(CPlugTree* child, u32 index) override;
    i32 IndexOfChild(CPlugTree* child) override;
    // Deletes the children, then the levels.
    void DeleteAllChilds() override;
    // Nothing is deleted or removed by node.
    void DeleteChildNode(CPlugTree* child) override;
    CPlugTree* RemoveChildNode(CPlugTree* child) override;
    // In the level range the level and its distance leave the lists, the others keeping their
    // order; the current level moves down by one when it was the level removed (and not the
    // first), and becomes -1 with no level left. The lookup is kept until the next rebuild (the
    // selection stays bounded by the last level). The caller receives the node's reference.
    CPlugTree* RemoveChild(u32 index) override;

    // ---- Copies ----
    using CPlugTree::CopyFrom;
    // The scene tree node's copy; from another level node also its distances, with as many empty
    // level slots (the levels themselves come with Clone), and the lookup rebuilt.
    void CopyFrom(CPlugTree* source, bool full) override;
    // Every level is cloned into the same slot of the target (an empty one) and attached; then
    // the children are cloned as a scene tree node's.
    CPlugTree* Clone(MakeNode makeNode, bool rootedOnly, CPlugTree* target) override;
    // With lastLevelOnly: the own visual, the children (the visible ones when asked) and the last
    // level only; otherwise over children and levels alike.
    u32 GetVertexCount(bool visibleOnly, bool lastLevelOnly = false) override;
    // A node that cannot be merged is copied (a closed copy group). The levels are then rebuilt
    // into a new level node, each merged on its own at its distance (every level but the first
    // not collidable), which one closed group holds. The ordinary children take no part.
    void CollectMergeGroups(CPlugTreeMergeGroupList& groups, const CPlugTreeMergeOptions& options,
                            const SPlugTreeMergeLocation& location) override;

    // Reading or setting LevelsFarZ's elements: through SetLevelFarZ.
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    // Written: the levels with their distances. Every chunk read sets UseRenderBefore again. A
    // level reference of another class, or one the attach rule refuses, is left out with its
    // distance (a log line); an empty slot stays empty. Distances out of order are kept (the
    // selection copes) and logged once.
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // The level trees (CPlugTree), one reference per non-null one. Held as nods: the member
    // descriptors read an array of nods as one of CMwNod pointers.
    CFastArray<CMwNod*> m_LevelDescsTree;
    // Ascending, as many as the levels.
    CFastArray<f32> m_LevelDescsFarZ;
    i32 m_CurrentLevel = -1;
    f32 m_LastDistance = 0.0f;
    // The level of each distance bucket.
    CFastArray<u32> m_LevelLookup;
    f32 m_LevelMinDistance = 0.0f;
    f32 m_LevelInvRange = 0.1f;

private:
    u32 m_LookupRebuildCount = 0;
    // Opens a slot at the index (null tree, the distance given).
    void InsertSlot(u32 index, f32 farZ);
    // Closes the slot at the index, without touching its tree.
    void EraseSlot(u32 index);
    // Stores the tree into the empty slot (one reference) and attaches it.
    void FillSlot(u32 index, CPlugTree* tree);
    // Every level detached and given back; the lists emptied.
    void ReleaseLevels();
    void ArchiveLevels(CClassicArchive& archive);
};
