#pragma once
// CPlugTreeLight, a scene tree node that places a light (CPlugLight) in the tree and keeps the
// GxLight a renderer would use for it: the light's model, or a private copy of it when the light
// asks for one (DuplicateGxLight, or a light function with a random phase). While loading, the
// GxLight is refreshed from the parameters "IsNight", "DisableProjector2dBallLight" and
// "DisableProjectorShadow": a night-only light by day, and a projector whose mode is switched
// off, keep none. No renderer reads the GxLight in this system.
//
// The node holds the light and the GxLight with one reference each. Its box is a point: a light
// never widens its parent's box beyond the node's position. New nodes are not visible.
#include "plug/tree/PlugTree.h"

class CPlugLight;
class GxLight;

class CPlugTreeLight : public CPlugTree {
    MW_DECLARE_CLASS(CPlugTreeLight, CPlugTree, 0x09062000)
public:
    // The MakeOwnCopies flag that gives the node a private light.
    static constexpr u32 s_OwnLight = 0x40;
    // The projector modes (bits 11-13 of a projector's flags) that parameters can switch off.
    static constexpr u32 s_ProjectorMode2dBallLight = 2;
    static constexpr u32 s_ProjectorModeShadow = 3;

    CPlugTreeLight();
    CPlugTreeLight(const CPlugTreeLight&) = delete;
    CPlugTreeLight& operator=(const CPlugTreeLight&) = delete;
    // The GxLight and the light go, then the node as a scene tree node.
    ~CPlugTreeLight() override;

    CPlugLight* GetPlugLight() const;
    GxLight* GetGxLight() const;
    // Holds the light instead of the current one; the GxLight is left as it is.
    void SetPlugLight(CPlugLight* light);
    // The GxLight becomes the light's model, or a private copy of it when the light has
    // DuplicateGxLight or its function has RandomizePhase; none without a light or model.
    void UpdateGxLight();

    // A new light with its default content (a ball light), then its GxLight.
    void InitDefault() override;
    // The scene tree node's step, then the three "Id" parameters are looked up in the set in
    // force and recorded in the load's set; the GxLight is refreshed unless the light is
    // night-only by day, or its model is a projector in a mode the parameters switch off.
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;
    // With s_OwnLight the light is replaced by a private copy (and a GxLight refreshed from it);
    // then the scene tree node's copies.
    void MakeOwnCopies(bool force, u32 flags) override;
    using CPlugTree::CopyFrom;
    // The scene tree node's copy; from another light node also its light, and its GxLight
    // refreshed when the source had one.
    void CopyFrom(CPlugTree* source, bool full) override;
    // A point at the node's origin.
    bool GetOwnBBox(bool force, Aabb& out) override;
    // The node is copied alone (a closed copy group); its children take no part.
    void CollectMergeGroups(CPlugTreeMergeGroupList& groups, const CPlugTreeMergeOptions& options,
                            const SPlugTreeMergeLocation& location) override;

    // PlugLight set at the end of a path goes through SetPlugLight; a longer path sets members
    // of the light.
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    // Written: the light. Three older forms carry the light's own references, from which a new
    // light is made. Every reference read is checked for its class.
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // A CPlugLight.
    CMwNodRef m_PlugLight;
    // A GxLight.
    CMwNodRef m_GxLight;

private:
    // The older chunks: the light's model and function, then its projector and its flare.
    void ReadOlderLight(CClassicArchive& archive, u32 chunkId);
    // Whether the parameters let the GxLight be refreshed.
    bool AllowsRefresh(u32 isNight, u32 no2dBallLight, u32 noShadow) const;
};
