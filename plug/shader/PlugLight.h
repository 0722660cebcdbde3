#pragma once
// CPlugLight, the asset form of one scene light: a light model (a GxLight of one of its kinds),
// an optional light function, an optional projector and lens-flare bitmap, and three flags. A new
// model of a chosen kind carries over the old one's colour, intensity and flags; after loading,
// the light takes its colour from the smallest mip level of its projector.
#include "plug/bitmap/PlugFile.h"

class CPlugBitmap;
class CFuncLight;
class GxLight;

class CPlugLight : public CPlug {
    MW_DECLARE_CLASS(CPlugLight, CPlug, 0x0901D000)
public:
    // Bits of the flag word.
    static constexpr u32 s_NightOnlyBit = 1u << 0;
    static constexpr u32 s_ReflectByGroundBit = 1u << 1;
    static constexpr u32 s_DuplicateGxLightBit = 1u << 2;
    static constexpr u32 s_CurrentChunk = 0x0901D002;

    // A new model of the kind (defaults reset) that takes the old model's colour, intensity and
    // flag word, and replaces it. A new spot without an old model does no lighting.
    void MakePoint();
    void MakeBall();
    void MakeFrustrum();
    void MakeSpot();
    // A ball light.
    void InitDefault() override;
    // The model's colour from the projector's smallest mip level.
    void OnAfterLoad() override;

    GxLight* GetLightModel() const;
    CFuncLight* GetFuncLight() const;
    CPlugBitmap* GetBitmapProjector() const;
    CPlugBitmap* GetBitmapFlare() const;

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    CMwNodRef m_FuncLight;
    CMwNodRef m_BitmapFlare;
    CMwNodRef m_BitmapProjector;
    u32 m_Flags = s_NightOnlyBit;
    CMwNodRef m_GxLightModel;

private:
    void MakeModel(GxLight* light);
    void ArchiveReferences(CClassicArchive& archive);
};
