#pragma once
// A concrete shader for the tests of the shader base and of what uses it: the base's state and
// chunks, and layers answered from a list of CPlugBitmapApply (one reference each, named by
// their IdName; the shader's layer list), every layer taking texture coordinates. Listed in
// g_ShaderTestClassList, never in the plug library's list.
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugShader.h"

class CTestShader : public CPlugShader {
    MW_DECLARE_CLASS(CTestShader, CPlugShader, 0x09FFC000)
public:
    CTestShader() { m_LayerList = &m_Layers; }
    CTestShader(const CTestShader&) = delete;
    CTestShader& operator=(const CTestShader&) = delete;
    ~CTestShader() override;

    // Appends a layer (a reference taken, this shader its owner).
    void AddLayer(CPlugBitmapApply* layer);

    // Final: the layer list gives the same answers.
    u32 GetLayerCount() final { return m_Layers.m_Count; }
    u32 GetTexCoordLayerCount() override { return m_Layers.m_Count; }
    // Counted in m_LayerNameReads.
    void GetLayerName(u32 index, CClassicString& out) override;
    CPlugBitmapAddress* GetLayer(u32 index) final { return GetApply(index); }
    // Past the count the layer is appended; null removes the layer at the index.
    void SetLayer(u32 index, CPlugBitmapApply* layer) override;
    void ClearLayers() override;
    u32 GetSamplerCount() override { return m_Layers.m_Count; }
    CPlugBitmapSampler* GetSampler(u32 index) override { return GetApply(index); }
    i32 FindLayerByNameId(CMwId name) override;
    CPlugBitmapSampler* GetLayerSampler(u32 index) override { return GetApply(index); }

    CPlugBitmapApply* GetApply(u32 index) const {
        return index < m_Layers.m_Count ? m_Layers.m_Items[index] : nullptr;
    }

    // How many times a layer name was asked for.
    u32 m_LayerNameReads = 0;

private:
    CFastBuffer<CPlugBitmapApply*> m_Layers;
};

extern const CMwClassList g_ShaderTestClassList;
