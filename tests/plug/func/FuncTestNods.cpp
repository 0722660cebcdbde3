/*
 * Registers the test shader function as a nod class and implements its two overrides: CreateState
 * counts each call and returns a new live-counted state, and Evaluate appends each call to
 * m_Calls.
 */
#include "tests/plug/func/FuncTestNods.h"

MW_DEFINE_CLASS(CFuncShaderTest, MwFactory<CFuncShaderTest>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {
constinit CMwClassInfo* const s_Classes[] = {&CFuncShaderTest::s_ClassInfo};
} // namespace
// Holds the single entry of s_Classes; CFuncFixture::SetUp adds this list to the registry before
// the base fixture starts.
constinit const CMwClassList g_FuncTestClassList = {s_Classes, 1};

FuncState* CFuncShaderTest::CreateState(CPlugShader*) {
    ++m_Created;
    return new CFuncTestState;
}

void CFuncShaderTest::Evaluate(f32 phase, CPlugShader* target, FuncState** slot) {
    // A null slot is stored as a null state instead of being dereferenced.
    m_Calls.push_back({phase, target, slot ? *slot : nullptr});
}
