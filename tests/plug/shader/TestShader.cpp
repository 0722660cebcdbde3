/*
 * Defines the test shader class and its layer list. Each CPlugBitmapApply in m_Layers holds one
 * reference, taken when it is added, and has this shader as its owner. Both are given up when the
 * layer is replaced, removed, cleared or destroyed. Only SetLayer within the count marks the
 * shader dirty; appending and clearing do not.
 */
#include "tests/plug/shader/TestShader.h"

#include <algorithm>

MW_DEFINE_CLASS(CTestShader, MwFactory<CTestShader>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

constinit CMwClassInfo* const s_Classes[] = {&CTestShader::s_ClassInfo};

} // namespace

constinit const CMwClassList g_ShaderTestClassList = {s_Classes, 1};

CTestShader::~CTestShader() {
    // The layers are released first, while the buffer still holds their pointers; only then is the
    // storage freed.
    ClearLayers();
    m_Layers.FreeItems();
}

void CTestShader::AddLayer(CPlugBitmapApply* layer) {
    if (!layer)
        return;
    layer->AddRef();
    layer->SetOwner(this);
    m_Layers.Add(layer);
}

void CTestShader::GetLayerName(u32 index, CClassicString& out) {
    ++m_LayerNameReads;
    // Emptied first, so an index past the count or a layer without a name yields an empty string.
    out.SetLength(0);
    if (CPlugBitmapApply* layer = GetApply(index))
        if (const char* name = layer->m_Name.GetChars())
            out.Assign(name);
}

void CTestShader::SetLayer(u32 index, CPlugBitmapApply* layer) {
    if (index >= m_Layers.m_Count) {
        AddLayer(layer);
        return;
    }
    // Taken before the slot is overwritten or shifted, so it can be released once the list no
    // longer points at it.
    CPlugBitmapApply* old = m_Layers.m_Items[index];
    if (layer) {
        layer->AddRef();
        layer->SetOwner(this);
        m_Layers.m_Items[index] = layer;
    } else {
        // The order of the others is kept.
        std::copy(m_Layers.m_Items + index + 1, m_Layers.m_Items + m_Layers.m_Count,
                  m_Layers.m_Items + index);
        --m_Layers.m_Count;
    }
    old->SetOwner(nullptr);
    old->Release();
    SetDirty(1, 1);
}

void CTestShader::ClearLayers() {
    for (u32 i = 0; i < m_Layers.m_Count; ++i) {
        m_Layers.m_Items[i]->SetOwner(nullptr);
        m_Layers.m_Items[i]->Release();
    }
    // Only the count is reset; the buffer's storage is kept until the destructor frees it.
    m_Layers.m_Count = 0;
}

i32 CTestShader::FindLayerByNameId(CMwId name) {
    for (u32 i = 0; i < m_Layers.m_Count; ++i)
        if (m_Layers.m_Items[i]->m_Name == name)
            return i32(i);
    // The first layer with the name wins; -1 when none bears it.
    return -1;
}
