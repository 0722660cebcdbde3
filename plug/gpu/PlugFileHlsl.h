#pragma once
// The GPU programs written in HLSL: CPlugFileVHlsl (vertex, entry "vsMain") and CPlugFilePHlsl
// (pixel, entry "psMain"). Their texts are searched for the "DZun" defines of their class's
// ShaderDefineTable, and Compile is the HLSL compilation of CPlugFileGPU::CompileHlsl
// (GpuCompile.cpp).
#include "plug/gpu/PlugFileGPU.h"

// The define names an HLSL class knows, in slot order, and their ids: interned when the name pool
// is created, unassigned when it is destroyed.
class ShaderDefineTable {
public:
    ShaderDefineTable(const char* const* names, CMwId* ids, u32 count)
        : m_Names(names), m_Ids(ids), m_Count(count) {}

    u32 GetCount() const { return m_Count; }
    const char* GetName(u32 slot) const { return m_Names[slot]; }
    CMwId GetId(u32 slot) const { return m_Ids[slot]; }
    // The slot of the id, or -1.
    i32 FindSlot(CMwId id) const;
    // The pool hook's work: 1 interns every name, 0 unassigns every slot.
    void OnNamePool(int created);

private:
    const char* const* m_Names;
    CMwId* m_Ids;
    u32 m_Count;
};

inline constexpr u32 kVertexDefineCount = 36;
inline constexpr u32 kPixelDefineCount = 33;
// Slots 0 to 7 of both tables are the ExtraTexCoordStartAt names.
inline constexpr u32 kExtraTexCoordStartSlots = 8;

const ShaderDefineTable& GetVertexDefineTable();
const ShaderDefineTable& GetPixelDefineTable();

// The sampler names the applied shader looks for, interned with the pixel table.
enum EHlslSamplerName : u32 {
    HlslSampler_ZunShadow0,
    HlslSampler_ZunShadow1,
    HlslSampler_ZunShadow2,
    HlslSampler_Projector,
    HlslSampler_Count
};
CMwId GetHlslSamplerId(EHlslSamplerName name);

// The process-wide shadow filter setting: mode 1 is bilinear, mode 2 soft shadows with the
// dichotomy count. Nothing in the system changes it; tests set it through the hook below.
struct GpuShadowFilter {
    u32 m_Mode = 1;
    u32 m_DichotomyCount = 3;
};
const GpuShadowFilter& GetGpuShadowFilter();
// Test hook: replaces the setting and answers the previous one (to be restored).
GpuShadowFilter SetGpuShadowFilterForTests(const GpuShadowFilter& filter);

// The class filter of the render-path queries: CPlugShader, CPlugShaderPass, CPlugFileVHlsl,
// CPlugFileGPUP, ended by 0xFFFFFFFF.
extern const u32 g_RenderPathQueryClassFilter[5];
// The value of a render path under the parameter sets: an "Id" record keyed by the path's id,
// value 0 when the set in force has none; the query is recorded in the load set (LookUpParam).
// Shared by the HLSL generators, the applied shader and the pixel assembler class.
u32 QueryRenderPath(u32 path, const CSystemParamSet* current, CSystemParamSet* load);
// The most shadow sources a generator writes declarations and code for: a larger count from a
// parameter set is used as this one (with a log line).
inline constexpr u32 kMaxShadowSources = 8;

class CPlugFileVHlsl : public CPlugFileGPUV {
    MW_DECLARE_CLASS(CPlugFileVHlsl, CPlugFileGPUV, 0x09074000)
public:
    const char* GetEntryName() override { return "vsMain"; }
    i32 Compile(i32 a, i32 b) override { return CompileHlsl(a, b); }
    // True for a slot of the vertex table; an ExtraTexCoordStartAt name also records its number
    // as the extra texture-coordinate start.
    bool IsKnownDefine(const CMwId* define) override;
    bool SupportsRenderPath(const RenderPathId* path) override;
    // The vertex generators, in order: the shader flags (double-sidedness and TransTreeMip),
    // Shadow, Projector, PreLight, the two MRT paths, Opacity and LightOcc. Each path supported
    // is looked up and, with a value, its defines receive their generated texts; values not
    // written stay.
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;

    // The extra texture-coordinate start the text names last, -1 for none.
    i32 m_ExtraTexCoordStart = -1;

protected:
    bool ScansDefines() override { return true; }
    // The start belongs to the text: a text without an ExtraTexCoordStartAt name has none.
    void ForgetScannedDefines() override { m_ExtraTexCoordStart = -1; }
};

class CPlugFilePHlsl : public CPlugFileGPUP {
    MW_DECLARE_CLASS(CPlugFilePHlsl, CPlugFileGPUP, 0x09077000)
public:
    const char* GetEntryName() override { return "psMain"; }
    i32 Compile(i32 a, i32 b) override { return CompileHlsl(a, b); }
    bool IsKnownDefine(const CMwId* define) override;
    bool SupportsRenderPath(const RenderPathId* path) override;
    // The pixel generators, in order: Shadow (with the shadow filter setting), Projector,
    // WaterFog, the two MRT paths and Opacity.
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;

    i32 m_ExtraTexCoordStart = -1;

protected:
    bool ScansDefines() override { return true; }
    // The start belongs to the text: a text without an ExtraTexCoordStartAt name has none.
    void ForgetScannedDefines() override { m_ExtraTexCoordStart = -1; }
};
