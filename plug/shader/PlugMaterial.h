#pragma once
// Materials: CPlugMaterial describes one kind of surface apart from the geometry that uses it.
// It holds one shader per device level (MaterialDeviceShader, sorted by key), chosen by the
// process-wide CurrentDeviceLevel and loaded lazily from its day or night file; a flag word with
// the surface's collision identity and a few render properties; an optional material effect; and
// optionally a model material whose shaders it takes, reloaded through the parameter set of its
// custom material (other bitmaps, constants and flags).
#include "plug/bitmap/PlugFile.h"
#include "plug/gpu/GpuCompileBudget.h"

#include <vector>

class CClassicString;
class CPlugMaterialCustom;
class CPlugMaterialFx;
class CPlugShader;
class CPlugTree;
class CSystemFid;

// The device level shaders are chosen for, (major << 16) + minor. Nothing in this system writes
// it (a renderer would); its start value lets every key qualify, so the last entry is chosen.
inline constexpr u32 kInitialDeviceLevel = 0xFFFF0003;
extern u32 CurrentDeviceLevel;

constexpr u32 MakeDeviceKey(u32 major, u32 minor) {
    return (major << 16) + minor;
}
// "PC%d.%d" of the key's major and minor.
void FormatDeviceKey(u32 key, CClassicString& out);

// One device entry: the shader files for day and night, the one selected, and the shader once
// loaded. File ids are held without references: the System engine keeps them.
struct MaterialDeviceShader {
    u32 GetMajor() const { return Key >> 16; }
    u32 GetMinor() const { return Key & 0xFFFF; }
    CPlugShader* GetShader() const;
    // Nothing and null without a selected file; else the file loaded (through the custom
    // material's parameters when one is given) becomes the shader, null when loading failed.
    CPlugShader* LoadShader(CPlugMaterialCustom* custom);
    // The shader loaded from the selected file becomes the entry's; null (the load failed)
    // keeps the file from being tried again until another is selected.
    void TakeLoaded(CPlugShader* shader);
    // The shader's file: the selected one, else the shader's own, else the day or the night
    // file; null for a shader kept inline.
    CSystemFid* FindShaderFile() const;
    // The file the loaded shader came from: the selected one, else the shader's own; null for a
    // shader kept inline.
    CSystemFid* GetLoadedFile() const;

    u32 Key = 0;
    CSystemFid* DayShaderFid = nullptr;
    CSystemFid* NightShaderFid = nullptr;
    CSystemFid* ShaderFid = nullptr;
    // One reference, a CPlugShader.
    CMwNodRef Shader;
    // The shader was loaded through custom-material records that have changed since: the entry
    // loads again, under the records of now, when it is next used. Not stored.
    bool IsStale = false;
    // The file whose load last gave no shader: it is not tried again (with another log line) on
    // every use until the entry selects another file. Not stored.
    CSystemFid* FailedFid = nullptr;
    // A shader stored inline for the side whose file is empty (an edit's copy), which gave way to
    // the other side's file when the material was loaded by that side's time: not shown, but
    // written back in its place, so that a material loaded and saved by the other side's time
    // keeps it.
    CMwNodRef KeptShader;
};

class CPlugMaterial : public CPlug {
    MW_DECLARE_CLASS(CPlugMaterial, CPlug, 0x09079000)
public:
    static constexpr u32 s_DefaultFlags = 0x000E0000;
    // Flag bits: 0-7 the collision surface id and 8-15 the collision type (read together as one
    // surface id by the collision builder), 16 from a material-properties effect, then visible,
    // shadow caster, vertex colour and vertex normal taken from the shaders, and the fallback
    // mode in 21-24.
    static constexpr u32 s_VisibleBit = 1u << 17;
    static constexpr u32 s_ShadowCasterBit = 1u << 18;
    static constexpr u32 s_VertexColorFromShaderBit = 1u << 19;
    static constexpr u32 s_VertexNormalFromShaderBit = 1u << 20;
    static constexpr u32 s_FallbackShift = 21;
    static constexpr u32 s_FallbackMask = 0xFu << s_FallbackShift;
    // The bits a material-properties effect gives: its property word, the bit after it and the
    // visible, shadow and vertex bits.
    static constexpr u32 s_PropertiesMask = 0x001FFFFF;
    // The effects whose properties a material absorbs (no class of this system has this id).
    static constexpr u32 s_MaterialPropertiesClassId = 0x0907B000;
    // The devices the fallback lowers a PC3 level to.
    static constexpr u32 s_FallbackVendorId = 0x10DE;
    static constexpr u32 s_FallbackVendorLevel = MakeDeviceKey(2, 3);
    static constexpr u32 s_FallbackOtherLevel = MakeDeviceKey(2, 4);
    // The most entries and discarded records a stored material may list (besides the bytes
    // left), and the longest model chain followed.
    static constexpr u32 s_MaxStoredEntries = 0x10000;
    static constexpr u32 s_MaxStoredRecords = 0x10000;
    static constexpr u32 s_MaxModelDepth = 256;

    CPlugMaterial() = default;
    // A material with the one shader (SetDeviceShader with minimum major 0).
    explicit CPlugMaterial(CPlugShader* shader);
    CPlugMaterial(const CPlugMaterial&) = delete;
    CPlugMaterial& operator=(const CPlugMaterial&) = delete;
    // The entries, then the custom material (its owner link cleared), the model and the effect.
    ~CPlugMaterial() override;

    // The key a shader needs: from the largest version its pixel programs need, else PC1.0 for
    // a sampler with projected coordinates, a cube map or a render target, else PC0.0.
    static u32 ShaderDeviceLevel(CPlugShader* shader);
    // Inserts the shader at its key (raised to the minimum major), before the first larger key;
    // an entry of the same key gets the shader instead, and selects no file any more (the
    // shader's own is found from it). Day and night files := the shader's file.
    // 1 when an entry was added, 0 when an entry got the shader or the shader is null.
    u32 SetDeviceShader(CPlugShader* shader, u32 minimumMajor);
    // The shader of the last entry whose key is at most the device level (else of the first),
    // loaded on demand (again when stale); null without entries or when the entry cannot be
    // loaded.
    CPlugShader* GetShader();
    // The same entry's shader as it is, stale or not (loaded only when the entry has none): for
    // looking up layer and constant names, which do not depend on the records it was loaded
    // under.
    CPlugShader* GetShaderForLookup();
    // The same entry's shader, made this material's own before an edit patches it: a shader that
    // has a file id (others load the same nod) or that another holder keeps is replaced in the
    // entry by a copy, which no file gives back (the entry selects no file any more and is
    // saved inline). Null without a shader or when the copy cannot be made (log line).
    CPlugShader* GetShaderToPatch();
    // 1 and the index of the first entry holding the shader, else 0.
    u32 FindShaderIndex(CPlugShader* shader, u32& index) const;
    // Loads the shader of every entry that has none yet or a stale one. Entries that select the
    // same file share its one load.
    void LoadShaders();
    // The largest texture-coordinate count of the shaders; whether any needs tangents U and V;
    // the OR of their requirement words; their requirement update. Each loads the shaders first.
    u32 GetTexCoordCount();
    void GetTangentNeeds(u32& u, u32& v);
    void GetShaderRequirements(u32& mask);
    void UpdateShaderRequirements();

    // The model whose shaders this material takes: with one, its entries are copied and reloaded
    // through the custom material; without, the custom material and the entries go. A model that
    // is this material or leads back to it is refused (false).
    bool SetModel(CPlugMaterial* model);
    // Installs the custom material (this material its owner); one that belongs to another
    // material is refused silently; null lets go of the current one. With a model, the shaders
    // then load again under the records of the new one (OnCustomMaterialEdited).
    void SetCustomMaterial(CPlugMaterialCustom* custom);
    // Takes the model's entries, making an empty custom material when there is none; the
    // shaders the model had loaded that have a file (selected, their own, or the entry's day or
    // night file) are loaded again from it through the custom material. A shader kept inline in
    // the model stays the entry's shader.
    void CopyFromModel();
    // Whether the shaders load through the custom material's records: with a model only.
    bool LoadsThroughCustomMaterial() const { return GetModel() != nullptr; }
    // The custom material's records changed. The loaded shaders that have a file (selected, or
    // their own for a shader given directly) become stale, so that they load again under the
    // new records into nods of their own, while the nods filed under the old records stay as
    // they are for whoever else holds them. A shader kept inline (a model's, without a file)
    // cannot load again and is never changed for one material: a log line says it is left as
    // it is. Nothing without a model.
    void OnCustomMaterialEdited();
    void ClearDeviceShaders();
    // The shader file loaded in full under the custom material's shader records (when one is
    // given); null when the file does not load or holds no shader.
    static CPlugShader* LoadShaderWithParams(CSystemFid* fid, CPlugMaterialCustom* custom);
    // Whether the material is this one or leads back to it through its models (a chain longer
    // than the bound counts as leading back).
    bool IsReachedFromModel(CPlugMaterial* model) const;
    // Takes the flag bits of a material-properties effect.
    void CopyMaterialProperties(CPlugMaterialFx* fx);
    // Gives the node the visible and shadow-caster bits; with the vertex colour or normal bit,
    // the node's visual (when it has one) uses vertex colours or normals as the shaders require;
    // then an effect that acts on trees acts on the node.
    void ApplyToTree(CPlugTree* tree);

    u32 GetFallbackMode() const { return (m_MaterialFlags & s_FallbackMask) >> s_FallbackShift; }
    CPlugMaterialFx* GetMaterialFx() const;
    CPlugMaterial* GetModel() const;
    CPlugMaterialCustom* GetCustomMaterial() const;
    u32 GetDeviceShaderCount() const { return u32(m_DeviceShaders.size()); }
    MaterialDeviceShader& GetDeviceShader(u32 index) { return m_DeviceShaders[index]; }

    // Writing leaves the material as it is: an entry whose shader was loaded under records is
    // written as a copy of what it shows (CopyShown).
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // The model's fallback mode and entries, the properties effects absorbed, PC3 entries
    // keyed PC3.0.
    void OnAfterLoad() override;
    // The "Id" record IsNight chooses the night or the day file of every entry. A shader stored
    // inline for one side whose file is empty gives way to the other side's file.
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;

    u32 m_MaterialFlags = s_DefaultFlags;
    // A CPlugMaterialFx.
    CMwNodRef m_MaterialFx;
    std::vector<MaterialDeviceShader> m_DeviceShaders;
    // A CPlugMaterial.
    CMwNodRef m_ModelMaterial;
    // A CPlugMaterialCustom; changed only through SetCustomMaterial.
    CMwNodRef m_CustomMaterial;
    // The compile budget of the load the material was made in: the shader files it loads later
    // (and their programs' compiles) are charged to it. One made outside any load takes its
    // first model's; null without either.
    std::shared_ptr<SGpuCompileBudget> m_CompileBudget = CGpuCompileBudget::Current();

private:
    // The entry GetShader chooses, or null without entries.
    MaterialDeviceShader* ChooseEntry();
    // The entry's shader replaced by a copy without a file of what it shows, which the entry
    // then holds alone and selects no file for; the copy stands for the day or night side whose
    // file gave the shader, the other side keeps its file. Null, the entry unchanged, when no
    // copy can be made (log line).
    CPlugShader* MakeShaderOwn(MaterialDeviceShader& entry);
    // A copy of the shader as it shows, with parts of its own (none from a file); empty when it
    // cannot be made (log line).
    static CMwNodRef CopyShown(CPlugShader* shader);
    CPlugShader* GetChosenShader(bool reloadStale);
    // Absorbs the properties effects of a list and of its nested lists.
    void AbsorbPropertiesIn(CPlugMaterialFx* list, u32 depth);
    void ArchiveEntries(CClassicArchive& archive, u32 chunkId);
    // The model reference, then (without one) the entry list in the form of the chunk given.
    void ReadModel(CClassicArchive& archive, u32 listChunkId);
};
