#pragma once
// The scene tree node: CPlugTree carries a local transform, a visual drawn with a shader or a
// material, a collision surface, a generator, a tree function and bones, over the children it
// owns. CPlugTreeBone names one bone of a skinned visual; CPlugTreeBoneList holds exactly as
// many bones as its count says.
//
// Ownership: the node holds each child with one counted reference (taken by AddChild and
// ReplaceChild). Deleting a child detaches it and gives that reference back, so a child held by
// nothing else dies then, and one held elsewhere stays alive for its other holders. RemoveChild
// and RemoveChildNode hand the node's reference over to the caller instead.
//
// Refusals: adding or storing null, the node itself, one of its ancestors or a node that already
// has a parent, and any child index at or past the count, change nothing and log one line.
// The recursive operations rely on trees being at most s_MaxDepth (1 024) levels deep below their
// root where they come from files: the readers leave out, with a log line, a child or level that
// would make the tree deeper, by the height every node keeps (code that builds trees is trusted
// with the bound, as the generation walk is).
#include "core/math/Aabb.h"
#include "core/math/Iso.h"
#include "core/nod/MwId.h"
#include "plug/bitmap/PlugFile.h"

#include <memory>

class CPlugMaterial;
class CPlugShader;
class CPlugSolid;
class CPlugSurface;
class CPlugTree;
class CPlugTreeGenerator;
class CPlugTreeMergeGroup;
class CPlugTreeMergeGroupList;
class CPlugVisual;
struct CPlugTreeMergeOptions;
struct SPlugTreeMergeLocation;
struct SPlugTreeLevelPosition;
struct SPlugTreeLevelView;

// One bone of a skinned visual: the node (a plain pointer, resolved from the id by the solid or
// by SetupSkinBones, set only through CPlugTree::SetBoneNode and forgotten when that node goes)
// and its id.
struct CPlugTreeBone {
    CPlugTree* m_Node = nullptr;
    CMwId m_Id;
};

// Exactly m_Count bones.
struct CPlugTreeBoneList {
    // Exactly n records: the old ones up to n kept, new ones with a null node and no id. Through
    // CPlugTree::SetBoneCount, which first lets the records that go stop naming their nodes.
    void Resize(u32 n);

    u32 m_Count = 0;
    std::unique_ptr<CPlugTreeBone[]> m_Bones;
};

// Aligned to a cache line (see the fields).
class alignas(64) CPlugTree : public CPlug {
    MW_DECLARE_CLASS(CPlugTree, CPlug, 0x0904F000)
public:
    // The flag word.
    static constexpr u32 s_IsPortalBit = 1u << 0;
    static constexpr u32 s_UseLocationBit = 1u << 2;
    static constexpr u32 s_IsVisibleBit = 1u << 3;
    static constexpr u32 s_IsPickableBit = 1u << 6;
    static constexpr u32 s_IsCollidableBit = 1u << 7;
    static constexpr u32 s_IsFixedRatio2DBit = 1u << 8;
    static constexpr u32 s_IsLightVolumeBit = 1u << 9;
    static constexpr u32 s_IsLightVolumeVisibleBit = 1u << 10;
    static constexpr u32 s_UseRenderBeforeBit = 1u << 12;
    static constexpr u32 s_TestBBoxVisibilityBit = 1u << 13;
    static constexpr u32 s_IsShadowCasterBit = 1u << 14;
    static constexpr u32 s_IsRootedBit = 1u << 15;
    static constexpr u32 s_LocationChangedBit = 1u << 16;
    static constexpr u32 s_DefaultFlags = 0x0001E00A;
    // The shared shader of default sprites: system resource 29.
    static constexpr u32 s_SpriteShaderResource = 0x1D;
    // The deepest tree the recursive operations walk: levels below the root.
    static constexpr u32 s_MaxDepth = 1024;

    CPlugTree() = default;
    CPlugTree(const CPlugTree&) = delete;
    CPlugTree& operator=(const CPlugTree&) = delete;
    // The model goes, the children are deleted, the dependants told, the bones freed, then the
    // function, generator, material, shader, visual and surface go, and the child array.
    ~CPlugTree() override;

    CMwId* GetIdPtr() override { return &m_Id; }
    // SetId with the interned name.
    void SetIdName(const char* text) override;

    // The members: the flags (IsRooted through SetIsRooted), the clamped sub-visual selection,
    // and the visual, generator, material, shader, surface and function through their setters,
    // a path going on into the nod held (for writing, not into the shader). A sprite visual
    // whose render mode a path changes to a non-default one gives the node an applied shader
    // without passes. Removing an entry of Childs deletes that child.
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 AddParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 SubParamVirtual(CMwMemberPath* path, const void* value) override;
    // While loading: each file record of the offered set that names the file a layer of the
    // node's shader shows (its bitmap's image, an alias counting as its master file) makes the
    // node be drawn first and is copied into the current set.
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;

    // ---- Generator ----
    // With a generator, and force set or the node without a visual and without a generated
    // child, the generator builds the node's content and the box is updated; then every child
    // (the new ones included) is generated the same way, in index order. A generator that keeps
    // building generators stops at s_MaxDepth levels below this node, with a log line. The walk
    // is one generation of the node's tree (CPlugGenerationBudget), or part of the one under way:
    // what its generators make together, with what the tree already holds, is bounded, so that a
    // later walk adds only what the bound leaves.
    virtual void Generate(bool force);
    // (1) The old generator removes its output when generate is set or a new generator is
    // given; (2) when the node loses its generator without generate, the output stays as
    // authored content: the generated descendants lose their ids and, with the node, become
    // rooted; (3) the generator replaces the old one; (4) with both, it builds into the node.
    void SetGenerator(CPlugTreeGenerator* generator, bool generate);
    CPlugTreeGenerator* GetGenerator() const;

    // ---- World location, counts, boxes, transform ----
    // The node's place in the world: the locations (each with UseLocation) from the node (when
    // includeSelf) up through its parents, stopping below stopAt; identity when none applies.
    void GetWorldLocation(Iso4& out, bool includeSelf, CPlugTree* stopAt) const;
    // This node and its descendants; with visibleOnly a hidden node counts 0 with its subtree,
    // with rootedOnly so does a node that is not a name-scope root.
    u32 CountNodes(bool visibleOnly, bool rootedOnly);
    // On a visible node: the children first, then the node is hidden when its visual has no
    // geometry, or when it has no visual and no child stayed visible. Answers IsVisible.
    bool HideEmptyNodes();
    // The box of the node's subtree in its parent's frame: the own box, joined by every child's
    // box (every child updated), then carried by Location with UseLocation (centre R c + t, half
    // size |R| h: a conservative box). False, with the empty box, when nothing has a box.
    virtual bool UpdateBBox(bool force);
    // The box of the node's visual and surface in the node's frame (force recomputes them). A
    // skinned visual gives the union of its bone boxes, each carried by its bone node's world
    // location seen from the node's parent chain (the node's own location left out: without
    // UseLocation the two frames coincide); that union also becomes the visual's box. False at
    // once for a bone without a node or without a box, and when neither visual nor surface
    // contributed.
    virtual bool GetOwnBBox(bool force, Aabb& out);
    // Moves the subtree: the location's translation becomes R t + T (UseLocation turned on,
    // from the identity, when it was off); the rotation alone goes to the visual's geometry, the
    // surface and every child. The node's own rotation does not change.
    virtual void Transform(const Iso4& iso);

    // ---- Children ----
    // Defined here so that walks and searches over plain nodes can inline them.
    virtual u32 GetChildCount() { return m_Childs.m_Count; }
    // Null (and a log line) for an index at or past the count.
    virtual CPlugTree* GetChild(u32 index) {
        return index < m_Childs.m_Count ? m_Childs.m_Items[index] : RefuseChildIndex(index);
    }
    virtual CPlugTree* GetLastChild();
    // Appends the child, taking one reference, and attaches it (inside a solid, generated first, in
    // the generation of this node's tree). False when refused.
    virtual bool AddChild(CPlugTree* child);
    // Stores the child at the index (one reference), attaches it, then detaches and deletes the
    // one that was there. False when refused.
    virtual bool ReplaceChild(CPlugTree* child, u32 index);
    // The index, or -1.
    virtual i32 IndexOfChild(CPlugTree* child);
    virtual void DeleteAllChilds();
    // Deletes every child that is not rooted; their nodes and triangles are given back to the
    // generation under way when it counted this tree.
    virtual void DeleteGeneratedChilds();
    virtual void DeleteChild(u32 index);
    virtual void DeleteChildNode(CPlugTree* child);
    // Takes the child out: the last child moves into its place, the count drops and the child is
    // detached. The caller receives the node's reference on it (to be given back with Release);
    // null for an index at or past the count.
    virtual CPlugTree* RemoveChild(u32 index);
    // RemoveChild of the child's index, the same way; null when it is not a child.
    virtual CPlugTree* RemoveChildNode(CPlugTree* child);

    // ---- Searches ----
    // This node when it is a name-scope root whose id is the one asked (or a root without
    // parent asked for the unassigned id), else the first answer of the children in index
    // order; only name-scope roots answer, so the search stays among rooted nodes.
    virtual CPlugTree* FindById(const CMwId& id);
    // The same over the model node ids.
    virtual CPlugTree* FindByModelId(const CMwId& id);

    // ---- Saving and loading ----
    // Written: children, bones, id and model, function, visual and its companions (without a
    // model), a null reference (not in release saves), flags and location. Seven older forms
    // are read. Every reference read is checked for its class (a wrong one is logged and read as
    // null) and every child for the attach rule (a refused one is logged and left out).
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // The visual's chunk is not written for a node with a model.
    u32 GetChunkInfo(u32 chunkId) override;
    // LocationChanged is set; a node with a model is rebuilt from it.
    void OnAfterLoad() override;

    // ---- Model ----
    // The solid this node was made from, or null.
    CPlugSolid* GetModel() const;
    // The node of the model's tree this node follows: the one the model node id finds there
    // (the root for the unassigned id); null without a model or when the model has no tree.
    CPlugTree* FindModelNode() const;
    // The content of the model node without its location and the flags only a full copy takes
    // (nothing without a model node), then the generation.
    void RebuildFromModel();

    // ---- Copies ----
    // Makes a new node (held by nobody, as one made with new) from the node given; null when it
    // cannot.
    using MakeNode = CPlugTree* (*)(CPlugTree* node);
    // The flags of MakeOwnCopies: which shared nods are replaced by private copies.
    static constexpr u32 s_OwnSurface = 0x01;
    static constexpr u32 s_OwnVisual = 0x02;
    static constexpr u32 s_OwnShader = 0x04;
    static constexpr u32 s_OwnGenerator = 0x10;
    static constexpr u32 s_OwnFuncTree = 0x20;

    // CopyFrom(source, true) for a scene tree node; any other nod is ignored (a log line).
    void CopyFrom(CMwNod* source) override;
    // The content of source without its children: bones' ids (a source with bones), the
    // generator with its output or the visual, shader, material and surface, the function, flag
    // bits 0, 4, 5, 14 and 15; with full also the location, UseLocation and bits 3, 6, 7 and 12.
    // Then the box is updated. Null or the node itself does nothing.
    virtual void CopyFrom(CPlugTree* source, bool full);
    // target (made by makeNode from this node when null) receives a clone of every child that is
    // a name-scope root (rootedOnly) or of every other child (not rootedOnly), each cloned the
    // same way. Answers target. Every node made is charged to the generation (of the target's
    // tree, or the one under way): past its bound the makers make nothing and the clone stops
    // short (null when not even the top node is made).
    virtual CPlugTree* Clone(MakeNode makeNode, bool rootedOnly, CPlugTree* target);
    // A new node of the node's class with its content (CopyFrom full), its id as it is, and
    // IsRooted when the node is a name-scope root; null when the generation under way has no
    // room for a node.
    static CPlugTree* CloneNodeShallow(CPlugTree* node);
    // The maker of Instantiate: a node with a model is made from its model node
    // (CloneFromModelNode); a node whose model node is gone from the model's tree (a log line)
    // and a node without a model are copied from their own content (CloneNodeShallow).
    static CPlugTree* CloneNode(CPlugTree* node);
    // On a node of a model's tree: a new node of its class linked to it, holding the node's
    // solid as its model and the node's id as its model node id (unassigned for a root whose id
    // is a number, so that it follows whatever root the model has), with the node's content
    // (CopyFrom full). Null when the generation under way has no room for a node.
    static CPlugTree* CloneFromModelNode(CPlugTree* modelNode);
    // The rooted part of the subtree.
    CPlugTree* CloneRooted();
    // Clones of source's generated children join this node, in the generation of its tree.
    void CloneGeneratedInto(CPlugTree* source);
    // The rooted part cloned, then generated and its box updated: one generation.
    CPlugTree* Instantiate();
    // Releases the model; without one, nothing unless force. Then the nods the flags name are
    // replaced by private copies (saved to memory and loaded back), and the box is updated. Each
    // copy is charged to the generation of the node's tree by its image's size
    // (CPlugGenerationBudget::CopyNod); one that does not fit stays shared.
    virtual void MakeOwnCopies(bool force, u32 flags);
    // MakeOwnCopies on the node and on every descendant, in one generation: a descendant that a
    // rebuild took out of the tree on the way is passed over, and the boxes are updated once, at
    // the end, from the node.
    void MakeOwnCopiesRecursive(bool force, u32 flags);
    // After an export, on the root: every skinned node finds its bones by id (the first node in
    // pre-order with that id) and its skin record gets one matrix per bone, the node's world
    // location seen from the bone node's; a bone not found gets the identity and no node. Then
    // every skinned visual computes its bone boxes.
    void SetupSkinBones();

    // Inside a solid, on this node and every descendant: each bone without a node finds it in
    // the solid's tree by id (by model node id when the owning node has a model); a bone not
    // found gets the owning node. A node with bones marks the solid skinned.
    void ResolveBones();

    // The own visual's vertex count plus that of every child (every visible one when asked).
    // lastLevelOnly is for level-of-detail nodes (only their last level counts); it is passed on.
    virtual u32 GetVertexCount(bool visibleOnly, bool lastLevelOnly = false);
    // Levels of detail: no level here, and nothing to select.
    virtual CPlugTree* GetCurrentLevel() { return nullptr; }
    virtual void SelectLevel(const SPlugTreeLevelView& /*view*/,
                             const SPlugTreeLevelPosition& /*position*/, u32 /*flags*/) {}

    // ---- Visual merging (PlugTreeMerge.h) ----
    // A new, flatter tree in `out`: this node's subtree sorted into merge groups, each group
    // built into one node (one node directly, several under a new rooted node), then, as the
    // options ask, every visual fitted to its shader, post-processed and stripped.
    virtual void MergeVisuals(CMwNodRef& out, const CPlugTreeMergeOptions& options);
    // Appends the groups of this node and its subtree; `location` is the parent's place relative
    // to the merge root.
    virtual void CollectMergeGroups(CPlugTreeMergeGroupList& groups,
                                    const CPlugTreeMergeOptions& options,
                                    const SPlugTreeMergeLocation& location);
    // A node without a model, or one whose visual has at most the model vertex limit.
    bool IsMergeable(const CPlugTreeMergeOptions& options) const;
    // Whether the node, at `location` (its own place relative to the merge root), may join the
    // group; on success the group's box and totals grow by the node's.
    bool TryJoinGroup(CPlugTreeMergeGroup& group, const CPlugTreeMergeOptions& options,
                      const SPlugTreeMergeLocation& location);
    // The node the group becomes (null only when a copy cannot be made).
    static CMwNodRef BuildGroupNode(CPlugTreeMergeGroup& group,
                                    const CPlugTreeMergeOptions& options);
    // The members' visuals in one indexed triangle list in the merge root's frame; null without
    // a shader.
    static CMwNodRef MergeGroupVisuals(const CPlugTreeMergeGroup& group);
    // The group's surface, or one crystal of the members' crystals; null without a surface.
    static CMwNodRef MergeGroupSurfaces(const CPlugTreeMergeGroup& group);

    // The child's parent := this node and the heights above it raised; with notify, inside a
    // solid, the child's subtree is attached to the solid and the bones of this node's subtree
    // resolved.
    void AttachChild(CPlugTree* child, bool notify);
    // The child (already out of the lists) loses its parent, the heights above it are lowered,
    // and its whole subtree loses its solid.
    void DetachChild(CPlugTree* child);
    bool IsNameScopeRoot() const { return !m_Parent || IsRooted(); }
    // The levels below this node (0 without children), over its children and levels.
    u32 GetHeight() const { return m_Height; }

    // ---- Visual, shader, material ----
    // Gives the node a visual and the shader that draws it: the material's device shader, the
    // given shader, the current one emptied of its layers or a new default applied shader; a
    // default sprite gets the shared sprite shader, any other visual loses a sprite shader. With
    // applyToVisual the visual is fitted to the shader.
    void SetVisual(CPlugVisual* visual, CPlugShader* shader, CPlugMaterial* material,
                   bool applyToVisual);
    // Only on a node with a shader, for a different one: its requirements updated, it replaces
    // the current one, and a material that does not list it is dropped.
    void SetShader(CPlugShader* shader);
    // Only on a node with a shader, for a different material: stored, and the shader becomes its
    // device shader (possibly none).
    void SetMaterial(CPlugMaterial* material);
    // A new shader of the class replaces the current one (the lighting values kept when both
    // are generic shaders) and the visual is fitted to it. Nothing on a default sprite, without a
    // shader, for the class already there, or for a class id that does not make a shader (a log
    // line). Returns the node's shader.
    CPlugShader* SetShaderClass(u32 classId);
    CPlugVisual* GetVisual() const;
    CPlugShader* GetShader() const;
    CPlugMaterial* GetMaterial() const;

    // ---- Small setters ----
    void SetSurface(CPlugSurface* surface);
    CPlugSurface* GetSurface() const;
    void SetFuncTree(CMwNod* function);
    CMwNod* GetFuncTree() const { return m_FuncTree.Get(); }
    void SetLocation(const Iso4& location);
    void SetUseLocation(bool on);
    // Inside a solid, rooting a node makes the tree's ids unique again.
    void SetIsRooted(bool on);
    // Inside a solid, a new id on a name-scope root makes the tree's ids unique again.
    void SetId(const CMwId& id);
    void SetSolid(CPlugSolid* solid) { m_Solid = solid; }
    // 0 frees the bone list; otherwise it holds exactly n bones.
    void SetBoneCount(u32 n);
    u32 GetBoneCount() const { return m_Bones ? m_Bones->m_Count : 0; }
    // Points bone `index` (below the count) at `node`, or at none: the one way to name a bone's
    // node, as the nodes that bones name are listed with their users, so that the bones forget a
    // node when it goes.
    void SetBoneNode(u32 index, CPlugTree* node);

    // ---- Flags ----
    bool HasFlag(u32 bit) const { return (m_Flags & bit) != 0; }
    void SetFlag(u32 bit, bool on) { m_Flags = on ? m_Flags | bit : m_Flags & ~bit; }
    bool IsVisible() const { return HasFlag(s_IsVisibleBit); }
    bool IsRooted() const { return HasFlag(s_IsRootedBit); }
    bool IsShadowCaster() const { return HasFlag(s_IsShadowCasterBit); }
    void SetIsVisible(bool on) { SetFlag(s_IsVisibleBit, on); }
    void SetIsShadowCaster(bool on) { SetFlag(s_IsShadowCasterBit, on); }

    // ---- The two layouts of the sub-visual word ----
    u32 GetSubVisualIndex1() const { return m_SubVisualWord & 0xFFF; }
    u32 GetSubVisualIndex2() const { return (m_SubVisualWord >> 12) & 0xFFF; }
    u32 GetSubVisualIndexB() const { return m_SubVisualWord >> 24; }
    u32 GetSplitVisualIndex() const { return m_SubVisualWord & 0xFFFF; }
    u32 GetSplitVisualCount() const { return m_SubVisualWord >> 16; }
    void SetSubVisualIndex1(u32 v) { m_SubVisualWord = (m_SubVisualWord & ~0xFFFu) | (v & 0xFFF); }
    void SetSubVisualIndex2(u32 v) {
        m_SubVisualWord = (m_SubVisualWord & ~0xFFF000u) | ((v & 0xFFF) << 12);
    }
    void SetSubVisualIndexB(u32 v) {
        m_SubVisualWord = (m_SubVisualWord & 0xFFFFFFu) | ((v & 0xFF) << 24);
    }
    void SetSplitVisualIndex(u32 v) {
        m_SubVisualWord = (m_SubVisualWord & ~0xFFFFu) | (v & 0xFFFF);
    }
    void SetSplitVisualCount(u32 v) {
        m_SubVisualWord = (m_SubVisualWord & 0xFFFFu) | ((v & 0xFFFF) << 16);
    }

    // The fields are laid out for the hot paths, not in the order they are listed elsewhere (the
    // in-memory layout is stored nowhere). The node starts a cache line: the virtual table
    // pointer, the reference count and m_Parent share the first line, so AddChild touches one
    // line of each child; the child list, the flags and the id open the second line, so a walk
    // or a search reads two lines of a node.
    CPlugTree* m_Parent = nullptr;
    // One reference per child.
    CFastBuffer<CPlugTree*> m_Childs;
    u32 m_Flags = s_DefaultFlags;
    CMwId m_Id;
    CMwId m_ModelNodeId;
    // {index 1 in bits 0-11, index 2 in bits 12-23, blend in 24-31} or {split index in the low
    // half, split count in the high half}.
    u32 m_SubVisualWord = 0;
    // GetHeight, kept by AttachChild and DetachChild.
    u32 m_Height = 0;
    CPlugSolid* m_Solid = nullptr;
    // The solid this node was made from: a CPlugSolid, one reference.
    CMwNodRef m_Model;
    CMwNodRef m_Surface;
    CMwNodRef m_Visual;
    CMwNodRef m_Shader;
    CMwNodRef m_Material;
    // A CPlugTreeGenerator.
    CMwNodRef m_Generator;
    CMwNodRef m_FuncTree;
    std::unique_ptr<CPlugTreeBoneList> m_Bones;
    Vec3 m_BoundingBoxCenter{0.0f, 0.0f, 0.0f};
    // x < 0: no box.
    Vec3 m_BoundingBoxHalfDiag{-1.0f, -1.0f, -1.0f};
    Iso4 m_Location;

protected:
    // Logs and answers false when the child may not be added to this node.
    bool CanAdopt(CPlugTree* child, const char* operation);
    // True when the child's subtree placed below this node would lie deeper than s_MaxDepth
    // levels below the root.
    bool WouldBeTooDeep(const CPlugTree* child) const;
    // A reference read for a holder of the class given: a nod of another class, or one whose
    // body is still being read, is logged and read as null.
    static CMwNod* ReadRefOfClass(CClassicArchive& archive, u32 chunkId, u32 classId,
                                  const char* what);

private:
    // Logs an index at or past the child count and answers null.
    CPlugTree* RefuseChildIndex(u32 index) const;
    // A child whose height was lost - 1 left: this node's height and its ancestors' follow, up
    // to one that keeps its height.
    void LowerHeights(u32 lost);
    void GenerateAt(bool force, u32 depth);
    // The children's chunk: the children a save keeps; reading vets each child.
    void ArchiveChilds(CClassicArchive& archive);
    void ArchiveBones(CClassicArchive& archive);
    void ArchiveModel(CClassicArchive& archive);
    void ArchiveVisual(CClassicArchive& archive);
    // The older visual chunks: visual, shader, (material), surface, (generator).
    void ReadOlderVisual(CClassicArchive& archive, u32 chunkId);
    // The flags word, then the location when the word asks for it.
    void ArchiveFlags(CClassicArchive& archive);
    // The older flag chunks with their conversions.
    void ReadOlderFlags(CClassicArchive& archive, u32 chunkId);
    void ArchiveLocation(CClassicArchive& archive);
    // A loaded child this node may adopt; logs and answers false otherwise.
    bool CanAdoptLoaded(CMwNod* nod);
    // The nod held by a Class member, or null.
    CMwNod* GetMemberNod(u32 memberId) const;
    // The Visual member: stored through SetVisual, or a path going on into the visual.
    u32 SetVisualMember(CMwMemberPath* path, const void* value);
    // The other Class members at the end of a path: their setters, 2 for a nod of another class.
    u32 SetNodMember(u32 memberId, CMwNod* nod);
    // Every non-rooted descendant's id unassigned, not below rooted nodes.
    void ResetGeneratedIds();
    // IsRooted on this node and every non-rooted descendant.
    void MakeRootedRecursive();
    // The bones from `first` on stop naming their nodes.
    void UnlinkBones(u32 first);
    // Every bone naming this node forgets it.
    void ForgetBoneUsers();
    // A default sprite: a sprite visual with render mode 0.
    bool HasDefaultSprite() const;
    // The shared sprite shader, or null (a log line) when the resource does not load as one.
    static CPlugShader* LoadSpriteShader();
};

// The passes over a whole tree that each generator of a Generate walk would run again, left to
// the walk's end: while a walk is under way on a tree, a solid's unique ids (when that tree is
// the solid's), the bones of the nodes that receive children and the box from the tree's root
// (CPlugModel::Generate's, and the forced one below each node generated) are asked of the walk,
// which runs each once, in that order, when it ends. A tree of thousands of generators is then
// generated in time linear in its nodes, not in their square. Walks started inside the first (a
// child generated as it is added) join it; the same passes on any other tree run at once.
// Process-wide, like the walk's generation.
class CPlugTreeWalkUpdates {
public:
    // Opens the walk over the tree of `node` (its root), or joins the one under way.
    explicit CPlugTreeWalkUpdates(CPlugTree* node);
    // The outermost one runs the passes asked for, on the tree if it is still alive.
    ~CPlugTreeWalkUpdates();
    CPlugTreeWalkUpdates(const CPlugTreeWalkUpdates&) = delete;
    CPlugTreeWalkUpdates& operator=(const CPlugTreeWalkUpdates&) = delete;

    // Whether the pass is left to the walk under way: the solid's ids when its tree is the walk's,
    // the bones below `node` and the box from `root` when they are in the walk's tree.
    static bool DeferIds(const CPlugSolid* solid);
    static bool DeferBones(const CPlugTree* node);
    static bool DeferBox(const CPlugTree* root);
    // The forced box update below a node generated (its visuals' and surfaces' boxes made again),
    // left to the walk's end as one forced update from the root when the node is in the walk's
    // tree.
    static bool DeferForcedBox(const CPlugTree* node);
};
