#pragma once
// CPlugMaterialCustom: what one material changes about the shaders of its model material, the
// bitmaps of named layers, the values of named LoadFx constants, the animation functions and a
// set of shader flags, published as a parameter set that the owning material pushes while it
// loads the model's shaders again.
#include "plug/bitmap/PlugFile.h"
#include "plug/shader/PlugParams.h"
#include "system/fid/SystemParamSet.h"

#include <vector>

class CPlugMaterial;
class CSystemFid;

class CPlugMaterialCustom : public CPlug {
    MW_DECLARE_CLASS(CPlugMaterialCustom, CPlug, 0x0903A000)
public:
    CPlugMaterialCustom();
    CPlugMaterialCustom(const CPlugMaterialCustom&) = delete;
    CPlugMaterialCustom& operator=(const CPlugMaterialCustom&) = delete;
    ~CPlugMaterialCustom() override;

    // Called by the material that installs or lets go of this one: a new owner is stored and
    // the parameter set rebuilt.
    void SetOwner(CPlugMaterial* owner);
    // The set the shaders load under: a ShaderFlags record with the flag override, every slot,
    // every colour then real value that is overridden, and one FuncShader record naming the
    // functions when there are any. A later record of an existing key replaces it.
    void BuildParamSet();

    // The owning material; no reference (the material clears it when it lets go).
    CPlugMaterial* m_OwnerMaterial = nullptr;
    std::vector<CSystemParamPlugSampler> m_BitmapSlots;
    std::vector<CSystemParamFileGpuFx> m_LoadFxColors;
    std::vector<CSystemParamFileGpuFx> m_LoadFxReals;
    // Files of CFuncShader functions; no references.
    std::vector<CSystemFid*> m_FuncShaderFids;
    // The shader-flag override: which view flags are set and to what, the values of the two
    // flag words, and which of them apply.
    u16 m_VIdMask = 0;
    u16 m_VIdValues = 0;
    u32 m_ShaderFlags1 = 0;
    u32 m_ShaderFlags2 = 0;
    u32 m_OverrideFlags = 0;
    CSystemParamSet m_ParamSet;
};
