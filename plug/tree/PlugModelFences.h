#pragma once
// CPlugModelFences, an extension nod of an editable mesh that stands for a fence instead of
// storing it: BuildMesh makes the fence's geometry, 16 vertical panels side by side, from two
// sizes. The model export builds it and converts the mesh like any other.
#include "core/math/Vec.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwNod.h"

class CPlugMaterial;

class CPlugModelFences : public CMwNod {
    MW_DECLARE_CLASS(CPlugModelFences, CMwNod, 0x090A4000)
public:
    // The panels of a fence.
    static constexpr u32 s_PanelCount = 16;

    CPlugModelFences() = default;
    CPlugModelFences(const CPlugModelFences&) = delete;
    CPlugModelFences& operator=(const CPlugModelFences&) = delete;

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // A new mesh without corner normals: panel i (0 to 15) stands at x = i x SizeXZ.x, runs
    // from z = 0 to z = 16 x SizeXZ.y and from y = RangeY.x to y = RangeY.y, as one polygon of
    // four new vertices (bottom near, bottom far, top far, top near). With MaterialFences the
    // mesh holds that one material, every polygon names it and the corners get one texture layer
    // whose coordinates stay (0, 0).
    CMwNodRef BuildMesh() const;

    // The fence's material, or null (also for a nod of another class set through the member).
    CPlugMaterial* GetMaterialFences() const;

    // A CPlugMaterial, or null.
    CMwNodRef m_MaterialFences;
    // A CPlugMaterial, or null: stored, not used by the builder.
    CMwNodRef m_MaterialGrass;
    // The spacing of the panels along x and, times 16, their length along z.
    Vec2 m_SizeXZ{0.25f, 0.25f};
    // The bottom and the top of the panels.
    Vec2 m_RangeY{0.0f, 0.5f};
};
