#include "plug/shader/PlugShader.h"

#include "plug/func/FuncShader.h"

MW_DEFINE_CLASS(CPlugShader, nullptr, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugShaderGeneric, nullptr, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugShaderApply, MwFactory<CPlugShaderApply>, MW_NO_MEMBERS, MW_NO_CHUNKS);

u32 CPlugShader::GetColorOutputCount(CPlugShader*) {
    // A shader without passes writes its one colour.
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The function binding

PlugFuncShaderBinding::~PlugFuncShaderBinding() {
    DropStates();
    if (m_Func)
        m_Func->Release();
}

void PlugFuncShaderBinding::DropStates() {
    delete m_State;
    m_State = nullptr;
    delete m_SecondState;
    m_SecondState = nullptr;
}

CPlugShader::~CPlugShader() {
    m_FuncShaderBinding.reset();
}

void CPlugShader::SetFuncShader(CFuncShader* func) {
    if (!func) {
        m_FuncShaderBinding.reset();
        return;
    }
    if (!m_FuncShaderBinding) {
        m_FuncShaderBinding = std::make_unique<PlugFuncShaderBinding>();
        func->AddRef();
        m_FuncShaderBinding->m_Func = func;
        return;
    }
    func->AddRef();
    CFuncShader* old = m_FuncShaderBinding->m_Func;
    m_FuncShaderBinding->m_Func = func;
    delete m_FuncShaderBinding->m_State;
    m_FuncShaderBinding->m_State = nullptr;
    if (old)
        old->Release();
}

void CPlugShader::DropFuncState() {
    if (!m_FuncShaderBinding)
        return;
    delete m_FuncShaderBinding->m_State;
    m_FuncShaderBinding->m_State = nullptr;
}
