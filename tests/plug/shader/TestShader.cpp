#include "tests/plug/shader/TestShader.h"

MW_DEFINE_CLASS(CTestShader, MwFactory<CTestShader>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

constinit CMwClassInfo* const s_Classes[] = {&CTestShader::s_ClassInfo};

} // namespace

constinit const CMwClassList g_ShaderTestClassList = {s_Classes, 1};

CTestShader::~CTestShader() {
    ClearLayers();
}

void CTestShader::AddLayer(CPlugBitmapApply* layer) {
    if (!layer)
        return;
    layer->AddRef();
    layer->SetOwner(this);
    m_Layers.push_back(layer);
}

void CTestShader::GetLayerName(u32 index, CClassicString& out) {
    out.SetLength(0);
    if (CPlugBitmapApply* layer = GetApply(index))
        if (const char* name = layer->m_Name.GetChars())
            out.Assign(name);
}

void CTestShader::SetLayer(u32 index, CPlugBitmapApply* layer) {
    if (index >= m_Layers.size()) {
        AddLayer(layer);
        return;
    }
    CPlugBitmapApply* old = m_Layers[index];
    if (layer) {
        layer->AddRef();
        layer->SetOwner(this);
        m_Layers[index] = layer;
    } else {
        m_Layers.erase(m_Layers.begin() + index);
    }
    old->SetOwner(nullptr);
    old->Release();
    SetDirty(1, 1);
}

void CTestShader::ClearLayers() {
    for (CPlugBitmapApply* layer : m_Layers) {
        layer->SetOwner(nullptr);
        layer->Release();
    }
    m_Layers.clear();
}

i32 CTestShader::FindLayerByNameId(CMwId name) {
    for (size_t i = 0; i < m_Layers.size(); ++i)
        if (m_Layers[i]->m_Name == name)
            return i32(i);
    return -1;
}
