#pragma once
// The GPU programs written in HLSL: CPlugFileVHlsl (vertex, entry "vsMain") and CPlugFilePHlsl
// (pixel, entry "psMain"). Their texts are searched for "DZun" defines, and Compile is the HLSL
// compilation of CPlugFileGPU::CompileHlsl (GpuCompile.cpp).
#include "plug/gpu/PlugFileGPU.h"

class CPlugFileVHlsl : public CPlugFileGPUV {
    MW_DECLARE_CLASS(CPlugFileVHlsl, CPlugFileGPUV, 0x09074000)
public:
    const char* GetEntryName() override { return "vsMain"; }
    i32 Compile(i32 a, i32 b) override { return CompileHlsl(a, b); }

protected:
    bool ScansDefines() override { return true; }
};

class CPlugFilePHlsl : public CPlugFileGPUP {
    MW_DECLARE_CLASS(CPlugFilePHlsl, CPlugFileGPUP, 0x09077000)
public:
    const char* GetEntryName() override { return "psMain"; }
    i32 Compile(i32 a, i32 b) override { return CompileHlsl(a, b); }

protected:
    bool ScansDefines() override { return true; }
};
