#pragma once
// A concrete shader for the tests of the shader base and of what uses it: the base's state and
// chunks, nothing of its own. Listed in g_ShaderTestClassList, never in the plug library's list.
#include "plug/shader/PlugShader.h"

class CTestShader : public CPlugShader {
    MW_DECLARE_CLASS(CTestShader, CPlugShader, 0x09FFC000)
};

extern const CMwClassList g_ShaderTestClassList;
