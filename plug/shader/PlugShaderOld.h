#pragma once
// CPlugShaderOld, the earlier self-contained shader format, still read from old files:
// fixed-function lighting values stored one by one, blending, textures given either as a list of
// layers (MultiTexApply) or as five named material maps (MaterialMap), assembler vertex and pixel
// programs and a time function. It is no CPlugShader and tells no listener: every change only
// raises its changed flag.
#include "core/math/GmColor.h"
#include "core/nod/MwNod.h"
#include "plug/bitmap/PlugFile.h"

#include <vector>

class CFuncShader;
class CPlugBitmap;
class CPlugBitmapAddress;
class CPlugBitmapApply;
class CPlugFilePsh;
class CPlugFileVsh;

class CPlugShaderOld : public CPlug {
    MW_DECLARE_CLASS(CPlugShaderOld, CPlug, 0x09046000)
public:
    enum EShaderMode : u32 { MultiTexApply = 0, MaterialMap = 1 };
    enum EFillMode : u32 { Solid = 0, Wired = 1, LineWired = 2 };
    enum EMap : u32 { MapDiffuse = 0, MapLight, MapBump, MapSelfIllum, MapEnv, MapCount };
    // The most layers and static lighting colours a stored shader may list (besides the bytes
    // left).
    static constexpr u32 s_MaxStoredLayers = 0x10000;
    static constexpr u32 s_MaxStoredColors = 0x1000000;

    CPlugShaderOld();
    CPlugShaderOld(const CPlugShaderOld&) = delete;
    CPlugShaderOld& operator=(const CPlugShaderOld&) = delete;
    // The layers and maps go through their clearing operations, then the programs and the
    // function are let go.
    ~CPlugShaderOld() override;

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 AddParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 SubParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // The changed flag is raised and the texture coordinates recounted.
    void OnAfterLoad() override;

    // Nothing when unchanged; else stored and the texture coordinates recounted.
    void SetShaderMode(u32 mode);

    // The layer operations switch to MultiTexApply first.
    void SetBlend(u32 src, u32 dst);
    // A new layer without owner, appended; TexCoordCount grows to cover the index.
    CPlugBitmapApply* AddLayer(CPlugBitmap* bitmap, u32 textureOp, i32 texCoordIndex);
    // A new layer copied from the address (a plain address takes the operation given).
    CPlugBitmapApply* AddLayerFrom(CPlugBitmapAddress* address, u32 textureOp);
    // A copy of the layer given.
    CPlugBitmapApply* AddLayerCopy(CPlugBitmapApply* layer);
    // Nothing for an index past the count.
    void RemoveLayer(u32 index);
    void ClearLayers();
    u32 GetLayerCount() const { return m_BitmapApplys.m_Count; }
    CPlugBitmapApply* GetLayer(u32 index) const {
        return index < m_BitmapApplys.m_Count ? m_BitmapApplys.m_Items[index] : nullptr;
    }

    // The map operations switch to MaterialMap first; an index past the five changes nothing.
    void SetMap(u32 index, CPlugBitmap* bitmap, i32 texCoordIndex);
    // SetMap with the address's bitmap and index, then all its settings (the env map keeps
    // EnvMapTexOp).
    void SetMapFrom(u32 index, CPlugBitmapAddress* address);
    void RemoveMap(u32 index);
    void ClearMaps();
    CPlugBitmapAddress* GetMap(u32 index) const;
    void SetIsFrameAdditive(bool flag);
    void SetHasOpacityInVertexColors(bool flag);
    void SetHasOpacityInDiffuse(bool flag);
    void SetHasShinynessInDiffuse(bool flag);
    void SetEnvMapTexOp(u32 op);

    void SetVertexShader(CPlugFileVsh* program);
    void SetPixelShader(CPlugFilePsh* program);
    void SetFuncShader(CFuncShader* func);
    CPlugFileVsh* GetVertexShader() const;
    CPlugFilePsh* GetPixelShader() const;
    CFuncShader* GetFuncShader() const;

    // TexCoordCount from the maps (MaterialMap) or the layers (MultiTexApply).
    void RecountTexCoords();
    // IsTranslucentBlended from the blending or the material flags.
    void UpdateTranslucency();

    u32 m_Changed = 0;
    u32 m_Reserved = 0;
    u32 m_ShaderMode = MaterialMap;
    u32 m_UseAmbient = 1;
    u32 m_UseAmbientCV = 0;
    GmColorRgb m_AmbientRGB{1.0f, 1.0f, 1.0f};
    u32 m_UseDiffuse = 1;
    u32 m_UseDiffuseCV = 0;
    GmColorRgb m_DiffuseRGB{1.0f, 1.0f, 1.0f};
    f32 m_DiffuseAlpha = 1.0f;
    u32 m_UseSpecular = 0;
    GmColorRgb m_SpecularRGB{1.0f, 1.0f, 1.0f};
    f32 m_SpecularExp = 20.0f;
    u32 m_UseEmissive = 0;
    u32 m_UseEmissiveCV = 0;
    GmColorRgb m_EmissiveRGB{0.0f, 0.0f, 0.0f};
    // Stored after the emissive colour; nothing here reads them.
    f32 m_EmissiveExtra[3] = {0.0f, 0.0f, 0.0f};
    u32 m_IsDoubleSided = 0;
    u32 m_NormalizeNs = 0;
    u32 m_FillMode = Solid;
    GmColorRgb m_WireRGB{1.0f, 1.0f, 1.0f};
    f32 m_WireAlpha = 1.0f;
    u32 m_ShadowReceiver = 0;
    u32 m_ProjectorReceiver = 0;
    u32 m_StaticLighting = 0;
    u8 m_BiasZ = 0;
    u32 m_TexCoordCount = 0;
    u32 m_IsTranslucentBlended = 0;
    u32 m_SrcBlending = 1;
    u32 m_DstBlending = 0;
    // One reference each; the layers have no owner.
    CFastBuffer<CPlugBitmapApply*> m_BitmapApplys;
    // The five maps, each held by one reference.
    CMwNodRef m_MapDiffuse;
    CMwNodRef m_MapLight;
    CMwNodRef m_MapBump;
    CMwNodRef m_MapSelfIllum;
    CMwNodRef m_MapEnv;
    u32 m_IsFrameAdditive = 0;
    u32 m_HasOpacityInVertexColors = 0;
    u32 m_HasOpacityInDiffuse = 0;
    u32 m_HasShinynessInDiffuse = 0;
    u32 m_EnvMapTexOp = 3;
    std::vector<u32> m_StaticLightingColors;
    CMwNodRef m_VertexShader;
    CMwNodRef m_PixelShader;
    CMwNodRef m_FuncShader;
    u32 m_Reserved2[2] = {0, 0};

private:
    // The reference holding the map of an index below MapCount.
    CMwNodRef& MapRef(u32 index);
    void SwitchToLayers();
    void SwitchToMaps();
    void ApplyEnvDefaults();
    void AppendLayer(CPlugBitmapApply* layer);
    u32 SetMapMember(u32 index, CMwNod* nod);
    u32 SetFuncShaderMember(CMwNod* nod);
    void ArchiveLighting(CClassicArchive& archive);
    void ArchiveStaticColors(CClassicArchive& archive);
    bool ArchiveTextures(CClassicArchive& archive, bool oldForm);
    void ReadOldMaps(CClassicArchive& archive);
};
