/*
 * Generates the define values of HLSL vertex and pixel programs. Two tables of known "DZun" define
 * names, plus the pixel sampler names, are interned into ids whenever the name pool is created.
 * IsKnownDefine accepts a token found in its table, and SupportsRenderPath answers from which
 * table slots the program's m_Defines holds, so both rely on CollectDefines having filled
 * m_Defines first. ApplyParamSets then queries the parameter sets for each supported render path
 * and writes generated macro-body texts into the defines of fixed slots through SetDefineValue,
 * where BuildMacros later reads them. Slot numbers throughout are indexes into the name tables.
 */
#include "plug/gpu/PlugFileHlsl.h"

#include "core/base/ClassicLog.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/RenderPathId.h"

#include <algorithm>
#include <initializer_list>
#include <string>

// Both HLSL classes register a factory and declare no members or chunks of their own here.
MW_DEFINE_CLASS(CPlugFileVHlsl, MwFactory<CPlugFileVHlsl>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugFilePHlsl, MwFactory<CPlugFilePHlsl>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

// The vertex define names; an index here is the slot number the vertex functions below hard-code
// (11 is DZunVGenLoadPC3_Shadow, 33 DZunGenCodePC3_VS_Shadow), so inserting or reordering a name
// shifts every slot after it. Indexes below kExtraTexCoordStartSlots also become the extra
// texture-coordinate start in KnowsDefine.
constexpr const char* kVertexDefineNames[kVertexDefineCount] = {
    "DZunVGlobalSet_ExtraTexCoordStartAt0",
    "DZunVGlobalSet_ExtraTexCoordStartAt1",
    "DZunVGlobalSet_ExtraTexCoordStartAt2",
    "DZunVGlobalSet_ExtraTexCoordStartAt3",
    "DZunVGlobalSet_ExtraTexCoordStartAt4",
    "DZunVGlobalSet_ExtraTexCoordStartAt5",
    "DZunVGlobalSet_ExtraTexCoordStartAt6",
    "DZunVGlobalSet_ExtraTexCoordStartAt7",
    "DZunGenCodePC0_AutoFog",
    "DZunVDefinedPC3_Shadow",
    "DZunVSetDeclPC3_Shadow_Count3",
    "DZunVGenLoadPC3_Shadow",
    "DZunVGenCodePC3_Shadow",
    "DZunVDefinedPC3_Projector",
    "DZunVGenLoadPC3_Projector",
    "DZunVGenCodePC3_Projector",
    "DZunVGenLoadPC3_Projector_TcInPS",
    "DZunVGenCodePC3_Projector_TcInPS",
    "DZunVGenLoadPC3_Projector_NoDot",
    "DZunVGenCodePC3_Projector_NoDot",
    "DZunVDefinedPC2_Prelight",
    "DZunVGenCodePC2_Prelight",
    "DZunVDefinedPC3_Prelight",
    "DZunVGenCodePC3_Prelight",
    "DZunVGenCodePC3_Prelight_NoDot",
    "DZunVGenCodePC3_TransTreeMip",
    "DZunVGenOutputPC3_MrtEffects",
    "DZunVGenLoadPC3_MrtEffects",
    "DZunVGenCodePC3_MrtEffects",
    "DZunVDefinedPC3_OccMap",
    "DZunVDefinedPC2_RenderPath_Opacity",
    "DZunVDefinedPC2_LightOcc",
    "DZunGenLoadPC3_VS_Shadow",
    "DZunGenCodePC3_VS_Shadow",
    "DZunGenCodePC3_PrelightCV",
    "DZunGenCodePC3_PrelightCV_DblSidedAmbient",
};

// The pixel define names, indexed by the slot numbers the pixel functions below hard-code (9 is
// DZunGenCodePC3_PS_Shadow, 24 DZunPGenCodePC3_WaterFog); the order must stay in step with those
// numbers.
constexpr const char* kPixelDefineNames[kPixelDefineCount] = {
    "DZunPGlobalSet_ExtraTexCoordStartAt0",
    "DZunPGlobalSet_ExtraTexCoordStartAt1",
    "DZunPGlobalSet_ExtraTexCoordStartAt2",
    "DZunPGlobalSet_ExtraTexCoordStartAt3",
    "DZunPGlobalSet_ExtraTexCoordStartAt4",
    "DZunPGlobalSet_ExtraTexCoordStartAt5",
    "DZunPGlobalSet_ExtraTexCoordStartAt6",
    "DZunPGlobalSet_ExtraTexCoordStartAt7",
    "DZunGenLoadPC3_PS_Shadow",
    "DZunGenCodePC3_PS_Shadow",
    "DZunShadowSoftPC3_DichotomyCount",
    "DZunPDefinedPC3_Shadow",
    "DZunPDefinedPC3_Shadow_Bilinear",
    "DZunPSetDeclPC3_Shadow_Count3",
    "DZunPGenLoadPC3_Shadow",
    "DZunPGenCodePC3_Shadow",
    "DZunPDefinedPC3_Projector",
    "DZunPGenLoadPC3_Projector",
    "DZunPGenCodePC3_Projector",
    "DZunPGenLoadPC3_Projector_TcInPS",
    "DZunPGenCodePC3_Projector_TcInPS",
    "DZunPGenLoadPC3_Projector_NoDot",
    "DZunPGenCodePC3_Projector_NoDot",
    "DZunPGenLoadPC3_WaterFog",
    "DZunPGenCodePC3_WaterFog",
    "DZunPMrtDepthBlurPC3_TapCount",
    "DZunPMrtMotionBlurPC3_TapCount",
    "DZunPGenInputPC3_MrtEffects",
    "DZunPGenOutputPC3_MrtEffects",
    "DZunPGenLoadPC3_MrtEffects",
    "DZunPGenCodePC3_MrtEffects",
    "DZunPDefinedPC3_OccMap",
    "DZunPDefinedPC2_RenderPath_Opacity",
};

// Indexed by EHlslSamplerName through GetHlslSamplerId; only the pixel pool hook interns them.
constexpr const char* kHlslSamplerNames[HlslSampler_Count] = {"ZunShadow0", "ZunShadow1",
                                                              "ZunShadow2", "Projector"};

// The generated texts. They are macro bodies: each line starts with a backslash, CR and LF so
// that the macro continues, and the CR-LF pairs are part of the text (never line ends of the
// platform). Numbers are appended in decimal where a text is split.

// Vertex: TransTreeMip.
constexpr const char* kVTransTreeMip =
    "\\\r\n\tOutput.Color0.a\t= ZunTransTreeMip.x;\\\r\n\tOutput.Color1.a\t= ZunTransTreeMip.x;";
// Vertex: Shadow, one source.
constexpr const char* kVShadowLoad = "\\\r\n\tuniform const float4x4\tZunVisualPw01Shadow0;";
constexpr const char* kVShadowCode =
    "\\\r\n\tOutput.TcShadowBuffer = mul(v.Position, ZunVisualPw01Shadow0);";
// Vertex: Shadow, per source i: load A i B; code C i D i E.
constexpr const char* kVShadowSourceLoadA = "\\\r\n\tuniform const float4x4\tZunVisualPw01Shadow";
constexpr const char* kVShadowSourceLoadB = ";";
// Example for source 1: load "uniform const float4x4 ZunVisualPw01Shadow1;" and code
// "Output.TcZunShadow1 = mul(v.Position, ZunVisualPw01Shadow1);", each after its backslash, CR-LF
// and tab.
constexpr const char* kVShadowSourceCodeA = "\\\r\n\tOutput.TcZunShadow";
constexpr const char* kVShadowSourceCodeB = " = mul(v.Position, ZunVisualPw01Shadow";
constexpr const char* kVShadowSourceCodeC = ");";
// Vertex: Projector, deferred and the three variants.
constexpr const char* kVProjectorDeferredLoad =
    "\\\r\n\tuniform const float4x3\tZunVisualPz01Camera;";
constexpr const char* kVProjectorDeferredCode =
    "\\\r\n\tOutput.Position\t  = mul(v.Position, ZunVisualPz01Camera).xyzz;";
constexpr const char* kVProjectorLoad = "\\\r\n\tuniform const float4x3\tZunVisualPz01Projector0;";
// Indexed by the projector variant FirstSlot picks: 0 for DZunVGenCodePC3_Projector, 1 for the
// TcInPS name (no projector coordinate, and no load text is written for it), 2 for the NoDot name.
constexpr const char* kVProjectorCode[3] = {
    "\\\r\n\tOutput.Position\t  = v.Position;\\\r\n\tOutput.Normal\t  = v.Normal;\\\r\n\t"
    "Output.TcProjector = mul(v.Position, ZunVisualPz01Projector0).xyzz;",
    "\\\r\n\tOutput.Position\t  = v.Position;\\\r\n\tOutput.Normal\t  = v.Normal;",
    "\\\r\n\tOutput.Position\t  = v.Position;\\\r\n\t"
    "Output.TcProjector = mul(v.Position, ZunVisualPz01Projector0).xyzz;",
};
// Vertex: PreLight.
constexpr const char* kVPrelightPC2 = "\\\r\n\tOutput.Color0.rgb\t= v.Color0;\\\r\n";
// Written for PreLight when the shader flags ask for double sides, or always when the code slot is
// 35 or 24.
constexpr const char* kVPrelightDblSided =
    "\\\r\n\tfloat3\t\tModCV = saturate(ZunPrelight_ScaleTrans.x*v.Color1 + "
    "ZunPrelight_ScaleTrans.y);\\\r\n\tOutput.Color0.rgb\t= ModCV*v.Color0.a*(v.Color0);\\\r\n\t"
    "Output.Color1.rgb\t= ModCV*v.Color0.a*saturate(v.Color0+ZunLightDirRgbDblSided0);";
constexpr const char* kVPrelightLit =
    "\\\r\n\tfloat3\t\tModCV = saturate(ZunPrelight_ScaleTrans.x*v.Color1 + "
    "ZunPrelight_ScaleTrans.y);\\\r\n\tfloat3\t\tLightDir;\\\r\n\t"
    "LightDir = ZunLightDirRgb0*max(0,dot(v.Normal, -ZunLightDirDir0));\\\r\n\t"
    "Output.Color0.rgb\t= ModCV*v.Color0.a*(v.Color0);\\\r\n\t"
    "Output.Color1.rgb\t= ModCV*v.Color0.a*saturate(v.Color0+LightDir);";
// Written when the program supports PreLight, its value is 0, and the shader flags make the
// program double-sided.
constexpr const char* kVPrelightAmbientDblSided =
    "\\\r\n\tOutput.Color0.rgb = v.Color0*ZunLightAmbient;\\\r\n\t"
    "Output.Color1.rgb = v.Color0*saturate(ZunLightAmbient+ZunLightDirRgbDblSided0);";
// Both classes: the MRT declaration, "float" 1|4 A start B.
constexpr const char* kMrtDeclarationHead = "\\\r\n\tfloat";
constexpr const char* kMrtDeclarationA = " MRT_DepthIn01_Motion : TEXCOORD";
constexpr const char* kMrtDeclarationB = ";";
// Vertex: the MRT load and code.
constexpr const char* kVMrtLoad =
    "\\\r\n\tconst float4 ZunVisualToCameraZ01;\\\r\n\tconst float4x4 ZunVisualPrCameraPrev;";
constexpr const char* kVMrtCode =
    "\\\r\n\tOutput.MRT_DepthIn01_Motion.x = mul(v.Position, ZunVisualToCameraZ01);";
// Appended to kVMrtCode only for motion blur; it reads ZunVisualPrCameraPrev, which kVMrtLoad
// declares for both MRT paths.
constexpr const char* kVMrtMotionCode =
    "\\\r\n\tfloat4 MrtHPosCurr = mul(v.Position, ZunVisualPrCamera);\\\r\n\t"
    "float4 MrtHPosPrev = mul(v.Position, ZunVisualPrCameraPrev);\\\r\n\t"
    "Output.MRT_DepthIn01_Motion.y =-(MrtHPosCurr.x*MrtHPosPrev.w - "
    "MrtHPosPrev.x*MrtHPosCurr.w);\\\r\n\t"
    "Output.MRT_DepthIn01_Motion.z =+(MrtHPosCurr.y*MrtHPosPrev.w - "
    "MrtHPosPrev.y*MrtHPosCurr.w);\\\r\n\t"
    "Output.MRT_DepthIn01_Motion.w =  MrtHPosCurr.w;";

// Pixel: Shadow, one source.
constexpr const char* kPShadowLoad =
    "\\\r\n\tsampler2D MapZunShadow0;\\\r\n\t"
    "uniform const float4x2 ZunSamplerBilinearCorners_ZunShadow0;\\\r\n\t"
    "uniform const float4   ZunSampler_W_H_0x5_1_ZunShadow0;\\\r\n\t"
    "uniform const fpart4   ZunShadowInShaderRgb1;";
constexpr const char* kPShadowCode =
    "\\\r\n\tfpart4 ShadowSpecular = SoftShadow(MapZunShadow0, v.TcShadowBuffer, "
    "ZunSamplerBilinearCorners_ZunShadow0, ZunSampler_W_H_0x5_1_ZunShadow0);\\\r\n\t"
    "fpart4 ShadowDiffus = saturate(ZunShadowInShaderRgb1+(1-ZunShadowInShaderRgb1)*"
    "ShadowSpecular);";
// Pixel: Shadow, per source with N the source's sampler name.
constexpr const char* kPShadowSourcesCodeStart =
    "\\\r\n\tfpart ShadowDiffs[3] = {1,1,1};\\\r\n\tfpart ShadowSpecs[3] = {1,1,1};";
// Each source's names get its index appended: source 2 uses ZunShadow2, so MapZunShadow2,
// ZunSamplerBilinearCorners_ZunShadow2 and ZunSampler_W_H_0x5_1_ZunShadow2.
constexpr const char* kPShadowSourceName = "ZunShadow";
// load: A N B N C N D.
constexpr const char* kPShadowSourceLoadA = "\\\r\n\tsampler2D Map";
constexpr const char* kPShadowSourceLoadB = ";\\\r\n\tfloat4x2 ZunSamplerBilinearCorners_";
constexpr const char* kPShadowSourceLoadC = ";\\\r\n\tfloat4   ZunSampler_W_H_0x5_1_";
constexpr const char* kPShadowSourceLoadD = ";";
// code: A i B N C N D N E N F, then G i H i I.
constexpr const char* kPShadowSourceCodeA = "\\\r\n\tShadowSpecs[";
// Example for source 1: "ShadowSpecs[1] = SoftShadow(MapZunShadow1, v.TcZunShadow1,
// ZunSamplerBilinearCorners_ZunShadow1, ZunSampler_W_H_0x5_1_ZunShadow1);".
constexpr const char* kPShadowSourceCodeB = "] = SoftShadow(Map";
constexpr const char* kPShadowSourceCodeC = ", v.Tc";
constexpr const char* kPShadowSourceCodeD = ", ZunSamplerBilinearCorners_";
constexpr const char* kPShadowSourceCodeE = ", ZunSampler_W_H_0x5_1_";
constexpr const char* kPShadowSourceCodeF = ");";
// Example for source 1, written right after its SoftShadow line: "ShadowDiffs[1] =
// saturate(ZunShadowInShaderRgb1+(1-ZunShadowInShaderRgb1)*ShadowSpecs[1]);".
constexpr const char* kPShadowSourceCodeG = "\\\r\n\tShadowDiffs[";
constexpr const char* kPShadowSourceCodeH =
    "] = saturate(ZunShadowInShaderRgb1+(1-ZunShadowInShaderRgb1)*ShadowSpecs[";
constexpr const char* kPShadowSourceCodeI = "]);";
// Appended once after every source's load text, so the shared tint is declared a single time.
constexpr const char* kPShadowSourcesLoadEnd =
    "\\\r\n\tuniform const fpart4 ZunShadowInShaderRgb1;";
// Pixel: Projector, deferred and the three variants (variant 1 is variant 0's code with
// another texture-coordinate line).
constexpr const char* kPProjectorDeferredLoad =
    "\\\r\n\tsampler2D MapProjector;\\\r\n\tconst fpart ZunProjectorDeferedScale;";
// Unlike the other texts, this one starts with a tab and no backslash, CR-LF pair.
constexpr const char* kPProjectorDeferredCode =
    "\tfpart4 ProjectorBuffer = tex2Dproj(MapProjector, v.PosInVisual)*"
    "ZunProjectorDeferedScale;\\\r\n\t"
    "fpart4 ProjectorDiffus = saturate(fpart4(ProjectorBuffer.rgb, 1));\\\r\n\t"
    "fpart4 ProjectorSpecular = ProjectorBuffer.a;";
// Indexed by variant; only variant 1 declares ZunVisualPz01Projector0, which its kPProjectorTcLine
// entry reads, and variant 2 declares ZunProjectorBaseRgb0 for kPProjectorNoDotCode instead of
// ZunProjectorRgb0.
constexpr const char* kPProjectorLoad[3] = {
    "\\\r\n\tsampler2D MapProjector;\\\r\n\tuniform const float4 ZunProjectorPos_wInvFarZ20;"
    "\\\r\n\tuniform const fpart4 ZunProjectorRgb0;",
    "\\\r\n\tsampler2D MapProjector;\\\r\n\tuniform const float4   ZunProjectorPos_wInvFarZ20;"
    "\\\r\n\tuniform const float4x3 ZunVisualPz01Projector0;\\\r\n\t"
    "uniform const fpart4   ZunProjectorRgb0;",
    "\\\r\n\tsampler2D MapProjector;\\\r\n\tuniform const float4 ZunProjectorPos_wInvFarZ20;"
    "\\\r\n\tuniform const fpart4 ZunProjectorBaseRgb0;",
};
constexpr const char* kPProjectorCodeHead =
    "\\\r\n\tfloat3 ProjectorEyeV = ZunProjectorPos_wInvFarZ20-v.PosInVisual;\\\r\n\t"
    "fpart3 ProjectorDir = normalize(ProjectorEyeV);\\\r\n\t"
    "fpart  ProjectorDot = dot(Normal, ProjectorDir);\\\r\n\t"
    "ProjectorDot = saturate(ProjectorDot);";
// Entry 0 reads the coordinate the vertex program passes in; entry 1 projects the pixel's position
// itself with the matrix that variant's load declares.
constexpr const char* kPProjectorTcLine[2] = {
    "\\\r\n\tfloat4 ProjectorTc = v.TcProjector;",
    "\\\r\n\tfloat4 ProjectorTc = mul(v.PosInVisual, ZunVisualPz01Projector0).xyzz;",
};
constexpr const char* kPProjectorCodeTail =
    "\\\r\n\tfpart4 ProjectorMask = tex2Dproj(MapProjector, ProjectorTc)*(ProjectorTc.w>0);"
    "\\\r\n\tfpart  ProjectorAtt = saturate(v.PosInVisual.w-ZunProjectorPos_wInvFarZ20.w*"
    "dot(ProjectorEyeV,ProjectorEyeV));\\\r\n\t"
    "fpart  ProjectorTmp = ProjectorMask*ZunProjectorRgb0*ProjectorAtt;\\\r\n\t"
    "fpart  ProjectorAmbient = ProjectorTmp;\\\r\n\t"
    "fpart4 ProjectorDiffus = saturate(ProjectorTmp*sqrt(ProjectorDot));\\\r\n\t"
    "fpart4 ProjectorSpecular = ProjectorTmp;";
// Variant 2's whole code: there is no normal dot product, so diffuse and specular both equal the
// masked, attenuated base tint.
constexpr const char* kPProjectorNoDotCode =
    "\\\r\n\tfloat3 ProjectorEyeV = ZunProjectorPos_wInvFarZ20-v.PosInVisual;\\\r\n\t"
    "float4 ProjectorTc = v.TcProjector;\\\r\n\t"
    "fpart4 ProjectorMask = tex2Dproj(MapProjector, ProjectorTc)*(ProjectorTc.w>0);\\\r\n\t"
    "fpart  ProjectorAtt = saturate(v.PosInVisual.w-ZunProjectorPos_wInvFarZ20.w*"
    "dot(ProjectorEyeV,ProjectorEyeV));\\\r\n\t"
    "fpart  ProjectorTmp = ProjectorMask*ZunProjectorBaseRgb0*ProjectorAtt;\\\r\n\t"
    "fpart  ProjectorAmbient = ProjectorTmp;\\\r\n\t"
    "fpart4 ProjectorDiffus = ProjectorTmp;\\\r\n\t"
    "fpart4 ProjectorSpecular = ProjectorTmp;";
// Pixel: WaterFog. Its code reads MapShadowBuffer, which the program's own text declares.
constexpr const char* kPWaterFogLoad = "\\\r\n\\\r\n\tsampler2D MapWaterFog;";
constexpr const char* kPWaterFogCode =
    "\\\r\n\tfpart4 ShadowSpecular = SoftShadow(MapShadowBuffer, v.TcShadowBuffer);\\\r\n\t"
    "fpart4 ShadowDiffus = saturate(ZunShadowInShaderRgb1+(1-ZunShadowInShaderRgb1)*"
    "ShadowSpecular);";
// Pixel: the MRT output, load and code.
constexpr const char* kPMrtOutput = "\\\r\n\tfloat4 DepthBlur : COLOR1;";
// Added only for motion blur; DepthBlur on COLOR1 is declared in every MRT case, so a motion-only
// program still declares it.
constexpr const char* kPMrtMotionOutput = "\\\r\n\tfloat4 Motion : COLOR2;";
constexpr const char* kPMrtLoad = "\\\r\n\tconst float2 ZunFxDOF_FocusZ01_Scale;";
constexpr const char* kPMrtCode = "\\\r\n\tOutput.DepthBlur.x = v.MRT_DepthIn01_Motion.x;";
// Appended only when depth blur is supported with a non-zero value.
constexpr const char* kPMrtDepthCode =
    "\\\r\n\tOutput.DepthBlur.y = abs(v.MRT_DepthIn01_Motion.x-ZunFxDOF_FocusZ01_Scale.x)*"
    "ZunFxDOF_FocusZ01_Scale.y;";
constexpr const char* kPMrtMotionCode =
    "\\\r\n\tfloat MrtInvW2 = 1/(v.MRT_DepthIn01_Motion.w*v.MRT_DepthIn01_Motion.w);\\\r\n\t"
    "Output.Motion.x = v.MRT_DepthIn01_Motion.y*MrtInvW2;\\\r\n\t"
    "Output.Motion.y = v.MRT_DepthIn01_Motion.z*MrtInvW2;";

// The shader-flag bits the vertex generator reads: which overrides apply, and the values.
constexpr u32 kOverrideDoubleSided = 1u << 2;
// A flag counts only with its override bit: double-sidedness needs kOverrideDoubleSided in
// OverrideFlags and kFlagDoubleSided in ShaderFlags1, TransTreeMip the two TransTreeMip bits.
constexpr u32 kOverrideTransTreeMip = 1u << 6;
constexpr u32 kFlagTransTreeMip = 1u << 9;
constexpr u32 kFlagDoubleSided = 1u << 10;
// The projector value's bit for deferred projection.
constexpr u32 kProjectorDeferred = 1u << 10;

// Filled by the pool hooks from the name tables, index for index; default ids while no pool
// exists.
CMwId s_VertexDefineIds[kVertexDefineCount];
CMwId s_PixelDefineIds[kPixelDefineCount];
CMwId s_HlslSamplerIds[HlslSampler_Count];

// Pair each name list with its id array; FindSlot and GetId work on the ids.
ShaderDefineTable s_VertexDefineTable(kVertexDefineNames, s_VertexDefineIds, kVertexDefineCount);
ShaderDefineTable s_PixelDefineTable(kPixelDefineNames, s_PixelDefineIds, kPixelDefineCount);

// Read by the pixel generator through GetGpuShadowFilter; tests swap it with
// SetGpuShadowFilterForTests.
GpuShadowFilter s_ShadowFilter;

// Name-pool hook: interns the vertex names on creation and resets them to default ids otherwise.
void OnVertexNamePool(int created) {
    s_VertexDefineTable.OnNamePool(created);
}

// The pixel hook also handles the sampler ids, so they follow the same pool events as the pixel
// names.
void OnPixelNamePool(int created) {
    s_PixelDefineTable.OnNamePool(created);
    for (u32 i = 0; i < HlslSampler_Count; ++i) {
        if (created)
            s_HlslSamplerIds[i].SetFromName(kHlslSamplerNames[i]);
        else
            s_HlslSamplerIds[i] = CMwId();
    }
}

// AddHook takes the addresses of these hook objects, so they are statics living as long as the
// program.
CMwIdTable::CHook s_VertexHook;
CMwIdTable::CHook s_PixelHook;

// Registered while the program starts, before any pool exists.
[[maybe_unused]] const bool s_HooksAdded = [] {
    CMwIdTable::AddHook(&s_VertexHook, OnVertexNamePool);
    CMwIdTable::AddHook(&s_PixelHook, OnPixelNamePool);
    // A table created before registration gets its ids filled here directly.
    if (CMwIdTable::IsCreated()) {
        OnVertexNamePool(1);
        OnPixelNamePool(1);
    }
    return true;
}();

// The table's answer for a define; an ExtraTexCoordStartAt slot also becomes the start.
bool KnowsDefine(const ShaderDefineTable& table, const CMwId* define, i32& extraStart) {
    // A null or unassigned id is refused before the search.
    if (!define || define->m_Value == CMwId::Unassigned)
        return false;
    const i32 slot = table.FindSlot(*define);
    if (slot < 0)
        return false;
    // A slot below kExtraTexCoordStartSlots is itself the start: slot 3 sets extraStart to 3. Each
    // such call overwrites the previous value, so when a text names several, the last one checked
    // wins; other slots leave it alone.
    if (u32(slot) < kExtraTexCoordStartSlots)
        extraStart = slot;
    return true;
}

bool HasSlot(const CPlugFileGPU& program, const ShaderDefineTable& table, u32 slot) {
    // Linear search of the program's collected defines for the slot's id.
    const CMwId id = table.GetId(slot);
    return std::find(program.m_Defines.begin(), program.m_Defines.end(), id) !=
           program.m_Defines.end();
}

bool HasAnySlot(const CPlugFileGPU& program, const ShaderDefineTable& table,
                std::initializer_list<u32> slots) {
    return std::any_of(slots.begin(), slots.end(),
                       [&](u32 slot) { return HasSlot(program, table, slot); });
}

bool HasAllSlots(const CPlugFileGPU& program, const ShaderDefineTable& table,
                 std::initializer_list<u32> slots) {
    // Every listed slot must be named; the MRT paths use it for their three (vertex) or four
    // (pixel) names together.
    return std::all_of(slots.begin(), slots.end(),
                       [&](u32 slot) { return HasSlot(program, table, slot); });
}

// The first of the slots the program names (its index in the list), or -1.
i32 FirstSlot(const CPlugFileGPU& program, const ShaderDefineTable& table,
              std::initializer_list<u32> slots) {
    // Returns the position in the list, not the slot: with {15, 17, 19} and a program naming 17
    // and 19, the result is 1.
    i32 index = 0;
    for (u32 slot : slots) {
        if (HasSlot(program, table, slot))
            return index;
        ++index;
    }
    return -1;
}

// Writes a text into the define of a slot.
void SetSlot(CPlugFileGPU& program, const ShaderDefineTable& table, u32 slot,
             const std::string& text) {
    // SetDefineValue appends an entry when the program had no value for the define, else replaces
    // it.
    program.SetDefineValue(table.GetId(slot), CClassicStringRef(text.data(), u32(text.size())));
}

// The value of a path the program supports, 0 for one it does not (then nothing is looked up).
u32 SupportedValue(CPlugFileGPU& program, u32 path, const CSystemParamSet* current,
                   CSystemParamSet* load) {
    // An unsupported path returns 0 without a parameter lookup, so a non-zero result in the
    // callers also means the path is supported.
    if (!program.SupportsRenderPath(&g_RenderPathIds[path]))
        return 0;
    return QueryRenderPath(path, current, load);
}

// The shadow source count a generator writes texts for: a count above the bound (a damaged or
// hostile record) would make megabytes of text, so it is used as the bound.
u32 BoundedShadowCount(u32 value, const char* className) {
    // A count at or under kMaxShadowSources passes unchanged; a larger one is logged with the
    // class name and clamped to the bound.
    if (value <= kMaxShadowSources)
        return value;
    ClassicLogFormatLine("%s: a Shadow count of %u is used as %u", className, value,
                         kMaxShadowSources);
    return kMaxShadowSources;
}

// The MRT declaration both classes write: float4 with motion, else float1, on the program's
// extra texture coordinate.
std::string MrtDeclaration(bool motion, i32 extraStart) {
    // Example: motion with start 3 gives backslash, CR-LF, tab, then "float4 MRT_DepthIn01_Motion
    // : TEXCOORD3;"; depth only gives "float1" instead.
    return std::string(kMrtDeclarationHead) + (motion ? "4" : "1") + kMrtDeclarationA +
           std::to_string(extraStart) + kMrtDeclarationB;
}

// The path's place in the render-path list, or RenderPath_Count for any other id.
u32 RenderPathOf(const RenderPathId* path) {
    // Null or unassigned ids, and ids not in g_RenderPathIds, give RenderPath_Count, which the
    // switches below send to false.
    if (!path || path->m_Value == CMwId::Unassigned)
        return RenderPath_Count;
    for (u32 i = 0; i < RenderPath_Count; ++i)
        if (g_RenderPathIds[i] == *path)
            return i;
    return RenderPath_Count;
}

} // namespace

i32 ShaderDefineTable::FindSlot(CMwId id) const {
    // Linear search over m_Count ids; -1 when the id is absent.
    for (u32 i = 0; i < m_Count; ++i)
        if (m_Ids[i] == id)
            return i32(i);
    return -1;
}

void ShaderDefineTable::OnNamePool(int created) {
    // On creation every name is interned into its id; otherwise every id goes back to a default
    // CMwId.
    for (u32 i = 0; i < m_Count; ++i) {
        if (created)
            m_Ids[i].SetFromName(m_Names[i]);
        else
            m_Ids[i] = CMwId();
    }
}

const ShaderDefineTable& GetVertexDefineTable() {
    return s_VertexDefineTable;
}

const ShaderDefineTable& GetPixelDefineTable() {
    return s_PixelDefineTable;
}

CMwId GetHlslSamplerId(EHlslSamplerName name) {
    // An out-of-range name gives a default id instead of reading past the array.
    return name < HlslSampler_Count ? s_HlslSamplerIds[name] : CMwId();
}

const GpuShadowFilter& GetGpuShadowFilter() {
    return s_ShadowFilter;
}

GpuShadowFilter SetGpuShadowFilterForTests(const GpuShadowFilter& filter) {
    // Returns the old filter so a test can put it back.
    const GpuShadowFilter previous = s_ShadowFilter;
    s_ShadowFilter = filter;
    return previous;
}

// Attached as the class filter of each query QueryRenderPath builds.
constinit const u32 g_RenderPathQueryClassFilter[5] = {0x09002000, 0x09067000, 0x09074000,
                                                       0x09076000, 0xFFFFFFFF};

u32 QueryRenderPath(u32 path, const CSystemParamSet* current, CSystemParamSet* load) {
    // An index past the render-path list answers 0 without a lookup; otherwise LookUpParam fills
    // the query's m_Value from current and load.
    if (path >= RenderPath_Count)
        return 0;
    CSystemParamId query(g_RenderPathIds[path], 0);
    query.m_ClassFilter = g_RenderPathQueryClassFilter;
    LookUpParam(query, current, load);
    return query.m_Value;
}

bool CPlugFileVHlsl::IsKnownDefine(const CMwId* define) {
    // Also records the extra texture-coordinate start in m_ExtraTexCoordStart when the define is
    // one of the start slots.
    return KnowsDefine(s_VertexDefineTable, define, m_ExtraTexCoordStart);
}

bool CPlugFileVHlsl::SupportsRenderPath(const RenderPathId* path) {
    const ShaderDefineTable& t = s_VertexDefineTable;
    switch (RenderPathOf(path)) {
        case RenderPath_Shadow:
            // Shadow is supported through either the VS_Shadow code name (33) or the VGen one
            // (12).
            return HasAnySlot(*this, t, {33, 12});
        case RenderPath_Projector:
            return HasAnySlot(*this, t, {15, 17, 19});
        case RenderPath_PreLight:
            return HasAnySlot(*this, t, {34, 35, 21, 23, 24});
        case RenderPath_MrtGenDepthBlur:
        case RenderPath_MrtGenMotionBlur:
            // The MRT paths need output, load and code names all present and an extra
            // texture-coordinate start, which the generated declaration uses as its TEXCOORD
            // index.
            return HasAllSlots(*this, t, {26, 27, 28}) && m_ExtraTexCoordStart >= 0;
        case RenderPath_Opacity:
            return HasSlot(*this, t, 30);
        case RenderPath_LightOcc:
            return HasSlot(*this, t, 31);
        default:
            return false;
    }
}

bool CPlugFilePHlsl::IsKnownDefine(const CMwId* define) {
    return KnowsDefine(s_PixelDefineTable, define, m_ExtraTexCoordStart);
}

bool CPlugFilePHlsl::SupportsRenderPath(const RenderPathId* path) {
    const ShaderDefineTable& t = s_PixelDefineTable;
    switch (RenderPathOf(path)) {
        case RenderPath_Shadow:
            // Shadow is supported through either the PS_Shadow code name (9) or the PGen one (15).
            return HasAnySlot(*this, t, {9, 15});
        case RenderPath_Projector:
            return HasAnySlot(*this, t, {18, 20, 22});
        case RenderPath_WaterFog:
            return HasSlot(*this, t, 24);
        case RenderPath_MrtGenDepthBlur:
        case RenderPath_MrtGenMotionBlur:
            // Input, output, load and code names must all be present, with an extra start for the
            // declaration's TEXCOORD index.
            return HasAllSlots(*this, t, {27, 28, 29, 30}) && m_ExtraTexCoordStart >= 0;
        case RenderPath_Opacity:
            return HasSlot(*this, t, 32);
        default:
            return false;
    }
}

// Each supported path with a non-zero value gets its texts written. Nothing here clears a define,
// so a value written by an earlier call stays until overwritten. The shader flags are read first
// because the PreLight texts depend on double-sidedness.
void CPlugFileVHlsl::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    const ShaderDefineTable& t = s_VertexDefineTable;
    const auto has = [&](u32 slot) { return HasSlot(*this, t, slot); };
    const auto set = [&](u32 slot, const std::string& text) { SetSlot(*this, t, slot, text); };

    // The shader flags: double-sidedness for PreLight, and TransTreeMip.
    bool doubleSided = false;
    CSystemParamShaderFlags flags;
    LookUpParam(flags, current, load);
    // Empty flags leave doubleSided false and TransTreeMip unwritten.
    if (!flags.IsEmpty()) {
        doubleSided =
            (flags.OverrideFlags & kOverrideDoubleSided) && (flags.ShaderFlags1 & kFlagDoubleSided);
        // TransTreeMip is written only when both its bits are set and the text names slot 25.
        if ((flags.OverrideFlags & kOverrideTransTreeMip) &&
            (flags.ShaderFlags1 & kFlagTransTreeMip) && has(25))
            set(25, kVTransTreeMip);
    }

    // Shadow: the value is the count of shadow sources.
    if (const u32 shadow = SupportedValue(*this, RenderPath_Shadow, current, load)) {
        set(9, "1");
        // Programs naming DZunGenCodePC3_VS_Shadow get the VS_Shadow load and code pair (32, 33);
        // others the VGen pair (11, 12).
        const bool vsSlots = has(33);
        const u32 loadSlot = vsSlots ? 32 : 11;
        const u32 codeSlot = vsSlots ? 33 : 12;
        // Without the Count3 declaration name (slot 10) one source is written whatever the count;
        // with it, one load and one code line per source.
        if (!has(10)) {
            set(loadSlot, kVShadowLoad);
            set(codeSlot, kVShadowCode);
        } else {
            std::string loadText, codeText;
            // Example: a count of 2 declares ZunVisualPw01Shadow0 and ZunVisualPw01Shadow1 and
            // writes TcZunShadow0 and TcZunShadow1.
            const u32 count = BoundedShadowCount(shadow, "CPlugFileVHlsl");
            for (u32 i = 0; i < count; ++i) {
                const std::string n = std::to_string(i);
                loadText += kVShadowSourceLoadA + n + kVShadowSourceLoadB;
                codeText += kVShadowSourceCodeA + n + kVShadowSourceCodeB + n + kVShadowSourceCodeC;
            }
            set(loadSlot, loadText);
            set(codeSlot, codeText);
        }
    }

    // Projector: the value is a bit set; the variant is the first code slot the text names.
    if (const u32 projector = SupportedValue(*this, RenderPath_Projector, current, load)) {
        set(13, "1");
        // Cannot be -1: a non-zero value means SupportsRenderPath found one of these slots.
        // Variants 0, 1, 2 give the load and code pairs 14/15, 16/17, 18/19.
        const i32 variant = FirstSlot(*this, t, {15, 17, 19});
        const u32 loadSlot = 14 + 2 * u32(variant);
        const u32 codeSlot = loadSlot + 1;
        // Deferred projection writes the camera texts into the variant's slots, whatever the
        // variant.
        if (projector & kProjectorDeferred) {
            set(loadSlot, kVProjectorDeferredLoad);
            set(codeSlot, kVProjectorDeferredCode);
        } else {
            // The TcInPS variant gets no load text; its code reads no projector matrix.
            if (variant != 1)
                set(loadSlot, kVProjectorLoad);
            set(codeSlot, kVProjectorCode[variant]);
        }
    }

    // PreLight: the code slot is the first of its code names the text has.
    if (SupportsRenderPath(&g_RenderPathIds[RenderPath_PreLight])) {
        // kCodeSlots repeats the search order, turning FirstSlot's list position back into a slot:
        // a text naming 34 and 23 gets 34.
        static constexpr u32 kCodeSlots[] = {21, 34, 23, 35, 24};
        const u32 codeSlot = kCodeSlots[FirstSlot(*this, t, {21, 34, 23, 35, 24})];
        // The value is queried only after support is known; unlike the other paths, a zero value
        // still writes the double-sided ambient text.
        if (QueryRenderPath(RenderPath_PreLight, current, load) != 0) {
            set(22, "1");
            // PC2 keeps its own text; slots 35 and 24 always take the double-sided text, the
            // others only when the flags say so.
            if (codeSlot == 21)
                set(codeSlot, kVPrelightPC2);
            else if (doubleSided || codeSlot == 35 || codeSlot == 24)
                set(codeSlot, kVPrelightDblSided);
            else
                set(codeSlot, kVPrelightLit);
        } else if (doubleSided) {
            set(codeSlot, kVPrelightAmbientDblSided);
        }
    }

    // The MRT paths: depth blur and motion blur share the declaration on the extra coordinate.
    const u32 depth = SupportedValue(*this, RenderPath_MrtGenDepthBlur, current, load);
    // Both values are read before writing, because the declaration width and the code depend on
    // motion: depth only gives float1 and no motion lines.
    const u32 motion = SupportedValue(*this, RenderPath_MrtGenMotionBlur, current, load);
    if (depth || motion) {
        set(26, MrtDeclaration(motion != 0, m_ExtraTexCoordStart));
        set(27, kVMrtLoad);
        set(28, std::string(kVMrtCode) + (motion ? kVMrtMotionCode : ""));
    }

    // Opacity and LightOcc only mark their define with "1" when supported with a non-zero value.
    if (SupportedValue(*this, RenderPath_Opacity, current, load))
        set(30, "1");
    if (SupportedValue(*this, RenderPath_LightOcc, current, load))
        set(31, "1");
}

// The pixel counterpart: Shadow, Projector, WaterFog, the MRT paths and Opacity write their slots
// when supported with a non-zero value; like the vertex generator, it never clears a define.
void CPlugFilePHlsl::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    const ShaderDefineTable& t = s_PixelDefineTable;
    const auto has = [&](u32 slot) { return HasSlot(*this, t, slot); };
    const auto set = [&](u32 slot, const std::string& text) { SetSlot(*this, t, slot, text); };

    // Shadow: the value is the count of shadow sources, each sampled through its own map.
    if (const u32 shadow = SupportedValue(*this, RenderPath_Shadow, current, load)) {
        set(11, "1");
        // Programs naming DZunGenCodePC3_PS_Shadow get the PS load and code pair (8, 9); others
        // the PGen pair (14, 15).
        const bool psSlots = has(9);
        const u32 loadSlot = psSlots ? 8 : 14;
        const u32 codeSlot = psSlots ? 9 : 15;
        if (!has(13)) {
            set(loadSlot, kPShadowLoad);
            set(codeSlot, kPShadowCode);
        } else {
            // The code opens with the ShadowDiffs and ShadowSpecs arrays, which each source's
            // lines then fill at its own index.
            std::string loadText, codeText = kPShadowSourcesCodeStart;
            const u32 count = BoundedShadowCount(shadow, "CPlugFilePHlsl");
            for (u32 i = 0; i < count; ++i) {
                const std::string n = std::to_string(i);
                const std::string name = kPShadowSourceName + n;
                loadText += kPShadowSourceLoadA + name + kPShadowSourceLoadB + name +
                            kPShadowSourceLoadC + name + kPShadowSourceLoadD;
                codeText += kPShadowSourceCodeA + n + kPShadowSourceCodeB + name +
                            kPShadowSourceCodeC + name + kPShadowSourceCodeD + name +
                            kPShadowSourceCodeE + name + kPShadowSourceCodeF;
                codeText += kPShadowSourceCodeG + n + kPShadowSourceCodeH + n + kPShadowSourceCodeI;
            }
            loadText += kPShadowSourcesLoadEnd;
            set(loadSlot, loadText);
            set(codeSlot, codeText);
        }
        // The filter mode picks the soft-shadow defines: mode 1 sets Shadow_Bilinear to 1, mode 2
        // writes the dichotomy count into DichotomyCount; any other mode writes 0 to both.
        const GpuShadowFilter& filter = GetGpuShadowFilter();
        set(12, filter.m_Mode == 1 ? "1" : "0");
        set(10, filter.m_Mode == 2 ? std::to_string(filter.m_DichotomyCount) : "0");
    }

    // Projector: the value is a bit set; the variant is the first code slot the text names.
    if (const u32 projector = SupportedValue(*this, RenderPath_Projector, current, load)) {
        set(16, "1");
        // As in the vertex generator, the variant is never -1 here; variants 0, 1, 2 give the load
        // and code pairs 17/18, 19/20, 21/22.
        const i32 variant = FirstSlot(*this, t, {18, 20, 22});
        const u32 loadSlot = 17 + 2 * u32(variant);
        const u32 codeSlot = loadSlot + 1;
        if (projector & kProjectorDeferred) {
            set(loadSlot, kPProjectorDeferredLoad);
            set(codeSlot, kPProjectorDeferredCode);
        } else {
            set(loadSlot, kPProjectorLoad[variant]);
            // Variant 2 has its own code; variants 0 and 1 share head and tail and differ only in
            // the texture-coordinate line.
            if (variant == 2)
                set(codeSlot, kPProjectorNoDotCode);
            else
                set(codeSlot, std::string(kPProjectorCodeHead) + kPProjectorTcLine[variant] +
                                  kPProjectorCodeTail);
        }
    }

    // Writes both WaterFog texts; the code samples through MapShadowBuffer, which the program text
    // itself must declare.
    if (SupportedValue(*this, RenderPath_WaterFog, current, load)) {
        set(23, kPWaterFogLoad);
        set(24, kPWaterFogCode);
    }

    const u32 depth = SupportedValue(*this, RenderPath_MrtGenDepthBlur, current, load);
    const u32 motion = SupportedValue(*this, RenderPath_MrtGenMotionBlur, current, load);
    // DepthBlur is always declared and its x always copies the depth; the blur term is added for
    // depth, and the Motion output and motion vector for motion.
    if (depth || motion) {
        set(27, MrtDeclaration(motion != 0, m_ExtraTexCoordStart));
        set(28, std::string(kPMrtOutput) + (motion ? kPMrtMotionOutput : ""));
        set(29, kPMrtLoad);
        set(30, std::string(kPMrtCode) + (depth ? kPMrtDepthCode : "") +
                    (motion ? kPMrtMotionCode : ""));
    }

    // Opacity only marks its define with "1" when supported with a non-zero value.
    if (SupportedValue(*this, RenderPath_Opacity, current, load))
        set(32, "1");
}
