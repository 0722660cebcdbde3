#pragma once
// The shader classes: CPlugShader, the abstract base of every shader (the render state a visual
// is drawn with), CPlugShaderGeneric, the abstract fixed-function lighting shader, and
// CPlugShaderApply, the concrete default shader. For now they carry their identities and what
// the bitmap's shader payload asks of them.
#include "plug/bitmap/PlugFile.h"

#include <memory>

class CFuncShader;
class FuncState;

// The function a shader is animated with: the shader's evaluation state, a second state no code
// here uses (held null, destroyed with the record), and one reference to the function.
struct PlugFuncShaderBinding {
    PlugFuncShaderBinding() = default;
    PlugFuncShaderBinding(const PlugFuncShaderBinding&) = delete;
    PlugFuncShaderBinding& operator=(const PlugFuncShaderBinding&) = delete;
    // Deletes both states and gives the function's reference back.
    ~PlugFuncShaderBinding();
    void DropStates();

    FuncState* m_State = nullptr;
    FuncState* m_SecondState = nullptr;
    CFuncShader* m_Func = nullptr;
};

class CPlugShader : public CPlug {
    MW_DECLARE_CLASS(CPlugShader, CPlug, 0x09002000)
public:
    CPlugShader() = default;
    CPlugShader(const CPlugShader&) = delete;
    CPlugShader& operator=(const CPlugShader&) = delete;
    ~CPlugShader() override;

    // With a function: the binding is made when absent, or its function replaced (the new
    // reference taken before the old one is given back) and its evaluation state destroyed.
    // With null: the binding is destroyed.
    void SetFuncShader(CFuncShader* func);
    // Destroys the evaluation state and keeps the function, which makes a new state at its next
    // evaluation; nothing without a binding.
    void DropFuncState();
    CFuncShader* GetFuncShader() const {
        return m_FuncShaderBinding ? m_FuncShaderBinding->m_Func : nullptr;
    }
    // The evaluation state's slot, which a host hands to the function's calls; null without a
    // binding.
    FuncState** GetFuncStateSlot() {
        return m_FuncShaderBinding ? &m_FuncShaderBinding->m_State : nullptr;
    }

    // How many colour outputs the shader's passes write: 2 when a pass writes a second colour,
    // else 1 (also for none). Sizes the extra render targets of a shader payload.
    static u32 GetColorOutputCount(CPlugShader* shader);

    std::unique_ptr<PlugFuncShaderBinding> m_FuncShaderBinding;
};

class CPlugShaderGeneric : public CPlugShader {
    MW_DECLARE_CLASS(CPlugShaderGeneric, CPlugShader, 0x09004000)
};

class CPlugShaderApply : public CPlugShaderGeneric {
    MW_DECLARE_CLASS(CPlugShaderApply, CPlugShaderGeneric, 0x09026000)
};
