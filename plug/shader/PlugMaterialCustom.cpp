#include "plug/shader/PlugMaterialCustom.h"

#include "plug/shader/PlugMaterial.h"

MW_DEFINE_CLASS(CPlugMaterialCustom, MwFactory<CPlugMaterialCustom>, MW_NO_MEMBERS, MW_NO_CHUNKS);

CPlugMaterialCustom::CPlugMaterialCustom() : m_ParamSet(CSystemParamSet::s_Default) {}

CPlugMaterialCustom::~CPlugMaterialCustom() = default;

void CPlugMaterialCustom::SetOwner(CPlugMaterial* owner) {
    if (owner == m_OwnerMaterial)
        return;
    m_OwnerMaterial = owner;
    BuildParamSet();
}

void CPlugMaterialCustom::BuildParamSet() {
    m_ParamSet.Assign(CSystemParamSet::s_Default);
    CSystemParamShaderFlags flags;
    flags.OverrideFlags = m_OverrideFlags & ~CSystemParamShaderFlags::s_EmptyBit;
    flags.VIdMask = m_VIdMask;
    flags.VIdValues = m_VIdValues;
    flags.ShaderFlags1 = m_ShaderFlags1;
    flags.ShaderFlags2 = m_ShaderFlags2;
    m_ParamSet.SetParam(flags);
    for (const CSystemParamPlugSampler& slot : m_BitmapSlots)
        m_ParamSet.SetParam(slot);
    for (const auto* list : {&m_LoadFxColors, &m_LoadFxReals})
        for (const CSystemParamFileGpuFx& value : *list)
            if (!value.IsDefault())
                m_ParamSet.SetParam(value);
    if (!m_FuncShaderFids.empty()) {
        CSystemParamFuncShader functions;
        for (CSystemFid* fid : m_FuncShaderFids)
            functions.AddFid(fid);
        m_ParamSet.SetParam(functions);
    }
}
