#pragma once
// The test shader function: it records every call it gets (phase, target, the state it was
// handed) and makes states that count themselves, so that tests see which state each position of
// a list keeps and when it goes.
#include "plug/func/FuncShader.h"

#include <vector>

// A state that knows how many of its kind are alive.
class CFuncTestState : public FuncState {
public:
    CFuncTestState() { ++s_Live; }
    ~CFuncTestState() override { --s_Live; }
    static inline i32 s_Live = 0;
};

class CFuncShaderTest : public CFuncShader {
    MW_DECLARE_CLASS(CFuncShaderTest, CFuncShader, 0x05FFF000)
public:
    struct SCall {
        f32 Phase;
        CPlugShader* Target;
        FuncState* State;
    };

    FuncState* CreateState(CPlugShader* target) override;
    void Evaluate(f32 phase, CPlugShader* target, FuncState** slot) override;

    std::vector<SCall> m_Calls;
    u32 m_Created = 0;
};

extern const CMwClassList g_FuncTestClassList;
