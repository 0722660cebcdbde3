#pragma once
// CPlugSolid, the object a ".Solid.Zun" file holds: a scene tree it owns and marks as its own,
// the physical record of the object, the counter that hands out numeric node ids, and optionally
// a model solid whose tree it copies. Inside a solid every authored node (every name-scope root)
// has an id no other authored node has, so that bones and model nodes are found by id.
//
// Ownership: the solid holds its tree with one counted reference and its model with another.
// Replacing the tree or destroying the solid clears the nodes' solid and gives the reference
// back. Solids hold solids through their models and the models of their tree's nodes; no link
// may lead back to the solid that makes it, or the solids would hold each other for ever: such a
// model is refused, and such a node's model is let go when the node joins the tree.
//
// A solid loaded from "<data folder>\<top>\Media\Solid\<path>" may be asked for its light
// skin: the solid in "<data folder>\<top>\Media\SolidSkins\<path>\Light.Solid.Zun", whose
// tree is copied beside the solid's own.
#include "core/math/Vec.h"
#include "plug/bitmap/PlugFile.h"

class CPlugTree;

// The physical properties of a solid: stored and reflected, read by no simulation here.
struct CPlugSolidPhysics {
    // Mass 1, the inverse inertia of a unit sphere, frictions 0.1 and 0.3, step 0.3.
    CPlugSolidPhysics() { SolidPhysicsDefaults(); }
    void SolidPhysicsDefaults();
    // The inverse inertia of a full sphere of the radius for the current mass: the identity
    // scaled by 3 / (pi r^3 4), then by 1 / mass, in floats in that order.
    void SetSphereInertia(f32 radius);
    // Every field but the tree pointer.
    void CopyFrom(const CPlugSolidPhysics& other);
    void SetOffset(const Vec3& offset) { m_PhysicsOffset = offset; }

    f32 m_Mass;
    // Row-major.
    f32 m_InvInertia[9];
    f32 m_LinearFluidFriction;
    f32 m_AngularFluidFriction;
    f32 m_MaxDistPerStep;
    // Not stored.
    f32 m_PhysicsFactor;
    Vec3 m_PhysicsOffset;
    // The solid's tree again (never released through this pointer).
    CPlugTree* m_PhysicsTree = nullptr;
};

class CPlugSolid : public CPlug {
    MW_DECLARE_CLASS(CPlugSolid, CPlug, 0x09005000)
public:
    CPlugSolid() = default;
    CPlugSolid(const CPlugSolid&) = delete;
    CPlugSolid& operator=(const CPlugSolid&) = delete;
    // The tree is let go (its nodes lose the solid), then the model.
    ~CPlugSolid() override;

    // Physics reals read and written as they stand; Tree refuses a new tree (a log line) but a
    // longer path goes into the tree; Model set to null drops the model, a longer path goes into
    // the model.
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;

    // Nothing for the current tree. A tree that has a parent or belongs to another solid is
    // refused (a log line).
    // Otherwise the current tree is let go, the new one held, generated, attached (ids made
    // unique), its bones resolved and its box updated.
    void SetTree(CPlugTree* tree);
    CPlugTree* GetTree() const { return m_Tree; }
    // Every node of the subtree names this solid and lets go of a model that holds the solid (a
    // log line; the node keeps the content it copied); then the whole tree's ids are made unique.
    void AttachTree(CPlugTree* subtree);
    // Every node of the subtree names no solid.
    void DetachTree(CPlugTree* subtree);
    // Refused (a log line) when the model is this solid or holds it (through its own model or
    // the models of its tree's nodes, at any distance). Otherwise the model replaces the current
    // one; with UseModel the counter, the skinning
    // flag and the physics are copied from it and a rooted copy of its tree (when it has one)
    // becomes the tree. False when refused.
    bool SetModel(CPlugSolid* model);
    CPlugSolid* GetModel() const;
    // On copies the model's tree again; off makes every node own its nods. Nothing when
    // unchanged or without a model.
    void SetUseModel(bool on);
    // Unless keepAsIs, the tree first owns its nods, is generated and bounded; then the model
    // goes.
    void DropModel(bool keepAsIs);
    // The counter's number, counted up; the unassigned id once the counter has reached the last
    // number id, where it stays: a stored counter must be a number id.
    u32 TakeNextNodeId();
    // Gives back the holder's reference to a model. A solid that goes lets go of its models
    // (its own and its nodes'); the solids this destroys in turn go after it, one after the
    // other, so that a chain of solids holding each other through their models never nests
    // their destructions however long it is.
    static void ReleaseModel(CMwNodRef& holder);
    // Null without a tree or for the unassigned id.
    CPlugTree* FindTreeNode(const CMwId& id);
    CPlugTree* FindTreeNodeByModelId(const CMwId& id);
    // Gives every name-scope root of the tree an id no other one has: unassigned ids and numbers
    // at or above the counter (or already taken) get the next number, a repeated name gets
    // "_" and a two-character suffix. Unique numbers below the counter stay. Once the counter
    // has run out of number ids, the nodes that need one are left unassigned (a log line).
    void MakeTreeIdsUnique();

    // ---- Light skin ----
    // While loading: the "SolidSkin_Light" record of the offered set (current) is copied into the
    // used set (load), the empty query when there is none. A value other than 0 puts the light
    // skin beside the tree: a new root, visible, pickable and collidable where either tree is,
    // holds the tree as child 0 and an instance of the skin's tree, named SolidSkin_Light, as
    // child 1, and becomes the tree (attached, its ids made unique, its bones resolved and its
    // box updated). No tree, no skin file or a skin without a tree: nothing changes (a log line).
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;
    // The folder of the solid's skins ("<data folder>\<top>\Media\SolidSkins\<path>\"), from
    // the path of the file the solid was loaded from (an alias's own file) in the data folder;
    // false when the solid has no file there or the file is not under "<top>\Media\Solid\".
    bool GetSkinFolder(CClassicWideString& out);
    // The skin folder from the data folder's path (ending with a backslash) and the solid file's
    // path relative to it: runs of backslashes count as one; the second and third components
    // must be "Media" and "Solid" (ASCII case ignored) and something must follow them.
    static bool MakeSkinFolder(CClassicWideStringRef dataFolder, CClassicWideStringRef relative,
                               CClassicWideString& out);
    // The skin folder + name + ".Solid.Zun".
    bool GetSkinPath(CClassicStringRef name, CClassicWideString& out);
    // The skin solid of the name, loaded in full when its file exists (one already loaded is
    // taken as it is), held by the answer; empty when there is none or the file holds another
    // class (let go, a log line).
    CMwNodRef LoadSkin(CClassicStringRef name);

    // The base line, then every pointer of the tree that is not a live nod of its class, under
    // the header "Tree" and the "Child n" + degree sign + index headers of the nodes above it;
    // then the model under "Solid Model". A healthy solid without a model writes its base line
    // alone.
    i32 Describe(CClassicString& text) override;

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // Attaches a tree that does not name this solid yet, resolves bones when skinned, then
    // generates and bounds the tree. A tree that ended up below another node is let go.
    void OnAfterLoad() override;
    // The default tree: one red box.
    void InitDefault() override { MakeDefaultTree(); }
    void MakeDefaultTree();

    u32 m_IsSkinned = 0;
    CPlugSolidPhysics m_Physics;
    u32 m_NextNodeId = 1;
    CPlugTree* m_Tree = nullptr;
    CMwNodRef m_Model;
    f32 m_ExclusionEllipsoidRadius = 0.0f;
    u32 m_UseModel = 1;

private:
    // Lets go of the model of every node of the subtree whose model holds this solid.
    void ReleaseModelLoops(CPlugTree* subtree);
    // Holds the tree as it is (no step), letting the current one go.
    void StoreTree(CPlugTree* tree);
    // The model chunk (current and older form): the model and the road to its tree.
    void ReadModel(CClassicArchive& archive, u32 chunkId, bool useModel, bool hasModel);
    void ReadOlderModelChunk(CClassicArchive& archive);
    // After a model read with UseModel off: the model's tree copied (unless `copied`, SetModel
    // having copied it already), then made independent.
    void KeepModelCopyApart(bool copied);
    // A tree reference read: a scene tree without parent, of no other solid, not still being
    // read; else null.
    CPlugTree* ReadTreeRef(CClassicArchive& archive, u32 chunkId);
    void ArchivePhysics(CClassicArchive& archive);
};
