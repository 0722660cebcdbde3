/*
 * Registers the test shader class with the factory and lists it alone in g_ShaderTestClassList.
 */
#include "tests/plug/shader/ShaderTestNods.h"

MW_DEFINE_CLASS(CTestShader, MwFactory<CTestShader>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

constinit CMwClassInfo* const s_Classes[] = {&CTestShader::s_ClassInfo};

} // namespace

constinit const CMwClassList g_ShaderTestClassList = {s_Classes, 1};
