#pragma once
// The shader classes: CPlugShader, the abstract base of every shader (the render state a visual
// is drawn with), CPlugShaderGeneric, the abstract fixed-function lighting shader, and
// CPlugShaderApply, the concrete default shader. The base holds the render, receive, requirement
// and view words, the dirty protocol with its change listener, every stored form of those words,
// the binding of the function the shader is animated with, the passes that carry its GPU
// programs, the overlay layer of the SolidWired fill mode, up to five companion shaders and the
// fill value. Its layer operations are answered by the concrete shaders.
#include "core/math/GmColor.h"
#include "core/math/Vec.h"
#include "core/nod/MwId.h"
#include "plug/bitmap/PlugFile.h"

#include <array>
#include <memory>
#include <type_traits>

class CClassicString;
class CFuncShader;
class CPlugBitmap;
class CPlugBitmapAddress;
class CPlugBitmapApply;
class CPlugBitmapSampler;
class CPlugShaderPass;
class CSystemParamFuncShader;
class CSystemParamShaderFlags;
class FuncState;
struct LoadFxEntry;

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

class CPlugShader;

// The renderer's side of shader changes: told each time a shader becomes dirty. One process-wide
// listener, none unless a host installs one (nothing in this system does; tests do).
class CPlugShaderChangeListener {
public:
    virtual void OnShaderDirty(CPlugShader* shader) = 0;

protected:
    ~CPlugShaderChangeListener() = default;
};

class CPlugShader : public CPlug {
    MW_DECLARE_CLASS(CPlugShader, CPlug, 0x09002000)
public:
    enum EFillMode : u32 { Solid, Wired, LineWired, SolidWired };
    enum ESortPosition : u32 { Beginning, BeforeAlpha01, BeforeTrans, Ending };

    // The companion shaders: slot 0 the depth-to-alpha shader, slot 1 the glow input; the others
    // are only stored.
    static constexpr u32 s_CompanionCount = 5;
    enum ECompanion : u32 { Companion_DepthToAlpha = 0, Companion_GlowInput = 1 };
    using CompanionArray = std::array<CMwNod*, s_CompanionCount>;
    // How deep companions of companions are followed.
    static constexpr u32 s_MaxCompanionDepth = 16;

    // The value a renderer fills in over time, present while ComputeFillValue is on.
    struct SFillValue {
        f32 FillValue = 0.0f;
        u32 FillValueTime = 0xFFFFFFFF;
    };

    CPlugShader() = default;
    CPlugShader(const CPlugShader&) = delete;
    CPlugShader& operator=(const CPlugShader&) = delete;
    // The fill value, the function binding, the wire layer and the companions are let go, each
    // pass is detached and let go, then the observers are told s_ChangedMessage.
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

    static constexpr u32 s_DefaultRenderFlags = 0xB003F800;
    static constexpr u32 s_DefaultReceiveFlags = 0x0000FFF0;
    static constexpr u32 s_DefaultRequirementFlags = 0x00000040;
    static constexpr u16 s_DefaultViewFlags = 0x0001;
    // Render bits: the dirty bit, the second dirty bit and the bit a parameter set raises.
    static constexpr u32 s_DirtyBit = 1u << 16;
    static constexpr u32 s_SecondDirtyBit = 1u << 17;
    static constexpr u32 s_ParamSetBit = 1u << 30;
    // Requirement bits read by visuals and materials.
    static constexpr u32 s_ReqPosition = 1u << 0;
    static constexpr u32 s_ReqNormal = 1u << 6;
    static constexpr u32 s_ReqColor0 = 1u << 9;
    static constexpr u32 s_ReqTangentU = 1u << 27;
    static constexpr u32 s_ReqTangentV = 1u << 29;
    // The receive word's texture-coordinate count: 4 bits.
    static constexpr u32 s_MaxTexCoordCount = 15;
    // The message a shader's observers get when its passes or their values change, and when it
    // is destroyed.
    static constexpr u32 s_ChangedMessage = 0x09002000;
    // The chunks every shader writes: the function, passes, wire layer and companions, then its
    // words.
    static constexpr u32 s_NodsChunk = 0x0900200E;
    static constexpr u32 s_OldNodsChunk = 0x09002007;
    static constexpr u32 s_FlagsChunk = 0x09002015;
    // The most passes a stored shader may list.
    static constexpr u32 s_MaxStoredPasses = 0x10000;
    // The mismatch between the layers' and the vertex programs' texture-coordinate sets.
    static constexpr const char* s_TexCoordMismatchLine =
        "!! Shader TexCoord usage does not match vertex shader : ";

    // The listener (none by default); the host's object outlives every shader it is told of.
    static void SetChangeListener(CPlugShaderChangeListener* listener);
    static CPlugShaderChangeListener* GetChangeListener();

    // How many colour outputs the shader's passes write: the largest count of their pixel
    // programs, at least 1 (also for no shader). Sizes the extra render targets of a shader
    // payload.
    static u32 GetColorOutputCount(CPlugShader* shader);

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // The words rebuilt, passes told their index, requirements and blend flags updated,
    // StaticLighting on, the wire layer let go unless SolidWired, the shader dirty.
    void OnAfterLoad() override;
    // The custom material's records, after loading: the shader flags it overrides, then the
    // animation functions that replace those of the same layers or join the shader's own.
    // current: the set in force, read from; load: the set the load records what it read into
    // (either may be null).
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;
    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 AddParamVirtual(CMwMemberPath* path, const void* value) override;
    u32 SubParamVirtual(CMwMemberPath* path, const void* value) override;
    // The short member list: IsDoubleSided and BiasZ.
    u32 AuxMemberIdByIndex(u32 index) override;
    u32 AuxMemberCount() override;

    // The operations every shader adds. The first query and the last two have no caller here.
    virtual bool IsLayered() { return false; }
    virtual u32 GetLayerCount() = 0;
    // The layers that take texture coordinates.
    virtual u32 GetTexCoordLayerCount() = 0;
    // The name id of the text of GetLayerName.
    virtual void GetLayerNameId(u32 index, CMwId& out);
    virtual void GetLayerName(u32 index, CClassicString& out) = 0;
    virtual CPlugBitmapAddress* GetLayer(u32 index) = 0;
    virtual void SetLayer(u32 index, CPlugBitmapApply* layer) = 0;
    virtual void ClearLayers() = 0;
    virtual u32 GetSamplerCount() = 0;
    virtual CPlugBitmapSampler* GetSampler(u32 index) = 0;
    // The index of the layer of that name, or -1.
    virtual i32 FindLayerByNameId(CMwId name) = 0;
    virtual CPlugBitmapSampler* GetLayerSampler(u32 index) = 0;
    // The buffer the shader keeps its layers in, when it keeps them in one of its own; its
    // GetLayerCount and GetLayer then answer from it, and code run for every frame reads it
    // without their virtual calls. Null for a shader that answers only through the queries.
    const CFastBuffer<CPlugBitmapApply*>* GetLayerList() const { return m_LayerList; }
    // Rebuilds TexCoordCount and the requirement word from the passes' vertex programs and the
    // layers. A vertex program not yet analysed is compiled, on every call while it fails, once a
    // call however many passes share it.
    virtual void UpdateRequirements();
    // An alpha-blended shader that does not blend by (SrcAlpha, 1-SrcAlpha) loses both fog flags.
    virtual void UpdateBlendFlags();
    // (One, Zero) here.
    virtual void GetBlendFactors(u32& src, u32& dst);
    virtual bool IsReservedQuery0() { return true; }
    virtual bool IsReservedQuery1() { return true; }

    // Second dirty bit := secondDirty != 0; the dirty bit := dirty != 0, and when it rises the
    // listener is told.
    void SetDirty(u32 dirty, u32 secondDirty);
    bool IsDirty() const { return (m_RenderFlags & s_DirtyBit) != 0; }

    // Nothing when unchanged; else the mode is stored, the wire layer let go unless the mode is
    // SolidWired, and the shader dirty.
    void SetFillMode(u32 mode);
    u32 GetFillMode() const { return m_RenderFlags & 3; }
    // The low byte of the value, 31 when it is 32 or more; dirty.
    void SetBiasZ(u32 value);
    u32 GetBiasZ() const { return (m_RenderFlags >> 2) & 31; }
    // Nothing when unchanged; else dirty.
    void SetIsDoubleSided(bool flag);
    bool IsDoubleSided() const { return (m_RenderFlags >> 10) & 1; }
    // The low 12 bits into the twelve shadow groups; not dirty.
    void SetShadowRecvGroups(u32 mask);
    // Not dirty.
    void SetProjectorReceiver(bool flag);
    // Creates the fill value as {0, 0xFFFFFFFF} when absent, or deletes it.
    void SetComputeFillValue(bool flag);
    bool GetComputeFillValue() const { return m_FillValue != nullptr; }
    u32 GetTexCoordCount() const { return m_ReceiveFlags & 0xF; }
    i32 GetSortIndex() const;
    // Clamped to -63..63; dirty.
    void SetSortIndex(i32 value);

    u32 GetPassCount() const { return m_Passes.m_Count; }
    // The pass at an index below the count; null past it.
    CPlugShaderPass* GetPass(u32 index) const {
        return index < m_Passes.m_Count ? m_Passes.m_Items[index] : nullptr;
    }
    // Takes a reference on the pass and makes this shader its owner, at the list's end.
    void AddPass(CPlugShaderPass* pass);
    // Detaches and lets go of every pass and empties the list.
    void DeletePasses();
    // Replaces every pass that has a file of its own by a copy without it, so that an edit of
    // the pass reaches no other shader naming that file; layered shaders do the same with their
    // layers. False when one cannot be copied (those copied so far stay).
    virtual bool MakePartsOwn();
    // The wire layer (one reference), let go of whatever the mode when null.
    void SetSolidWiredApply(CPlugBitmapApply* layer);
    CPlugBitmapApply* GetSolidWiredApply() const;
    // The companion in a slot below s_CompanionCount, or null.
    CPlugShader* GetCustomShader(u32 slot) const;
    // Takes a reference on the shader and lets go of the previous one; the array is made on the
    // first shader stored and freed when every slot is empty again.
    void SetCustomShader(u32 slot, CPlugShader* shader);
    bool HasCustomShaders() const { return m_CustomShaders != nullptr; }
    // Whether the shader is the target or reaches it through companions, a chain deeper than
    // s_MaxCompanionDepth counting as reaching it: storing it as the target's companion would
    // make the two hold each other and never go. `visits`, when given, is told how many shaders
    // the walk entered.
    static bool ReachesThroughCompanions(CPlugShader* shader, const CPlugShader* target,
                                         u32* visits = nullptr);
    const SFillValue* GetFillValue() const { return m_FillValue.get(); }
    SFillValue* GetFillValue() { return m_FillValue.get(); }

    // The first layer whose GetLayerName is the text, exactly; -1 for none.
    i32 FindLayerByName(const char* name);
    CPlugBitmapAddress* GetLayerByName(const char* name);
    // The first program of the passes (each pass's vertex program, then its pixel program) whose
    // LoadFx list holds the name: every given out-argument is filled, and the answer is the row
    // of that pass's values where the entry's values start. Null when no program knows the name,
    // or when the pass's values do not reach that row.
    Vec4* FindLoadFxValue(CMwId name, const LoadFxEntry** outEntry, CPlugShaderPass** outPass,
                          u32* outProgramIndex, u32* outEntryIndex);

    std::unique_ptr<CompanionArray> m_CustomShaders;
    f32 m_LightMapQuality = 1.0f;
    u32 m_RenderFlags = s_DefaultRenderFlags;
    u32 m_ReceiveFlags = s_DefaultReceiveFlags;
    // Rebuilt from the passes' vertex programs; never stored.
    u32 m_RequirementFlags = s_DefaultRequirementFlags;
    u16 m_ViewFlags = s_DefaultViewFlags;
    // One reference each; the passes are told this shader is their owner.
    CFastBuffer<CPlugShaderPass*> m_Passes;
    std::unique_ptr<PlugFuncShaderBinding> m_FuncShaderBinding;
    // A CPlugBitmapApply.
    CMwNodRef m_SolidWiredApply;
    std::unique_ptr<SFillValue> m_FillValue;

protected:
    // Set by the constructor of a shader that keeps its layers in a buffer member: the address
    // of that member, so it lives as long as the shader and always shows its current layers.
    // Such a shader's GetLayerCount and GetLayer are final and answer from the same buffer.
    const CFastBuffer<CPlugBitmapApply*>* m_LayerList = nullptr;

private:
    // The stored forms of the words, each turned into today's words.
    void ReadOldFlags(CClassicArchive& archive, u32 chunkId);
    void ArchiveCurrentFlags(CClassicArchive& archive);
    // The function, the passes and the wire layer (0x09002007, the first part of 0x0900200E),
    // and the companions.
    void ArchiveNods(CClassicArchive& archive);
    void ArchiveCompanions(CClassicArchive& archive);
    // Whether a pass has a program written by hand (not generated from the fixed pipeline): only
    // then are the passes saved.
    bool HasOwnPrograms() const;
    void ReleasePasses();
    // Writes of the members the flag table holds, with the side effect of each.
    u32 SetFlagMember(u32 memberId, u32 value);
    u32 SetFuncShaderMember(CMwNod* nod);
    // The two parameter-set steps.
    void ApplyShaderFlags(const CSystemParamShaderFlags& flags);
    void ApplyFuncShaders(CSystemParamFuncShader& record);
    u32 SetPassMember(CMwMemberPath* path, const void* value, bool add);
};

// The fixed-function lighting of a generic shader, stored byte for byte (88 bytes, little-endian
// fields in this order).
struct SPlugShaderLighting {
    // The lighting flags; CV: the term takes its colour from the vertex colours.
    static constexpr u32 s_UseAmbient = 1u << 0;
    static constexpr u32 s_UseAmbientCV = 1u << 1;
    static constexpr u32 s_UseDiffuse = 1u << 2;
    static constexpr u32 s_UseDiffuseCV = 1u << 3;
    static constexpr u32 s_UseSpecular = 1u << 4;
    static constexpr u32 s_UseEmissive = 1u << 5;
    static constexpr u32 s_UseEmissiveCV = 1u << 6;
    static constexpr u32 s_NormalizeNs = 1u << 7;
    static constexpr u32 s_OnlyInfiniteLights = 1u << 8;
    static constexpr u32 s_DblSidedLighting = 1u << 9;
    static constexpr u32 s_FlagsMask = 0x3FF;

    GmColorRgb m_Ambient{1, 1, 1};
    GmColorRgb m_Diffuse{1, 1, 1};
    f32 m_DiffuseAlpha = 1;
    GmColorRgb m_Specular{1, 1, 1};
    f32 m_SpecularExp = 20;
    GmColorRgb m_Emissive{1, 1, 1};
    // Stored and copied only.
    GmColorRgb m_Reserved{0, 0, 0};
    GmColorRgb m_Wire{1, 1, 1};
    f32 m_WireAlpha = 1;
    // The terms used and where their colours come from; the low 10 bits are used.
    u32 m_Flags = s_UseAmbient | s_UseDiffuse;
};
static_assert(sizeof(SPlugShaderLighting) == 88 &&
              std::is_trivially_copyable_v<SPlugShaderLighting>);

class CPlugShaderGeneric : public CPlugShader {
    MW_DECLARE_CLASS(CPlugShaderGeneric, CPlugShader, 0x09004000)
public:
    // The computed lighting mode.
    enum ELighting : u32 { Custom, Copy, CopyVertex, Light, LightVertex };
    // Colour components whose magnitudes are all below this count as no colour.
    static constexpr f32 s_ZeroColor = 0.00001f;
    static constexpr u32 s_LightingChunk = 0x09004003;

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // The base's requirements; then, when the first pass has no vertex program (or there is no
    // pass), the normal and vertex colour requirements of the fixed-function lighting.
    void UpdateRequirements() override;
    // The base's steps, then "PreLight": when the first pass's vertex program supports it (or,
    // without one, when a coloured ambient or diffuse term lights the shader) and the path has a
    // value, the lighting takes the prelit vertex colours (diffuse from the vertex colours, no
    // ambient, diffuse or emissive term).
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;

    // Refused (false) when the shader needs vertex colours; a shader without the diffuse term
    // first gets a black diffuse one. The alpha is stored without marking the shader dirty.
    virtual bool SetAlpha(f32 alpha);

    ELighting GetLighting() const;
    // Every setter below marks the shader dirty unless said otherwise.
    void SetLightingValues(const SPlugShaderLighting& lighting);
    // A plain colour: lit by the ambient and diffuse terms as asked, emissive when by neither.
    void SetColor(const GmColor& rgba, bool ambientLit, bool diffuseLit);
    // The ambient and diffuse terms from the vertex colours; no emissive term.
    void SetVertexColorLighting(bool ambient, bool diffuse);
    // Sets whether the ambient and diffuse terms are used; dirty only when one changed.
    void SetUseAmbientDiffuse(bool ambient, bool diffuse);
    // The diffuse source and colour; a change of alpha alone keeps the dirty bit as it is when
    // the old alpha was below 0.99.
    void SetDiffuse(bool fromVertexColor, const GmColor& rgba);
    // The emissive switches (dirty when they change), then the colour when it is used from the
    // shader and differs (the dirty bit kept as it is).
    void SetEmissive(bool use, const Vec3& rgb, bool fromVertexColor);
    bool UsesAmbient() const { return HasLightingFlag(SPlugShaderLighting::s_UseAmbient); }
    bool UsesDiffuse() const { return HasLightingFlag(SPlugShaderLighting::s_UseDiffuse); }
    bool HasLightingFlag(u32 flag) const { return (m_Lighting.m_Flags & flag) != 0; }

    SPlugShaderLighting m_Lighting;

private:
    void SetLightingFlag(u32 flag, bool on);
    // SetDirty with the current dirty bit: the second dirty bit rises, the first stays.
    void MarkSecondDirty();
};

// The concrete default shader: framebuffer blending, the alpha test and its own texture layers.
// Every living applied shader holds one reference on the default texture (system resource 4),
// which the first one loads.
class CPlugShaderApply : public CPlugShaderGeneric {
    MW_DECLARE_CLASS(CPlugShaderApply, CPlugShaderGeneric, 0x09026000)
public:
    static constexpr u32 s_DefaultTextureResource = 4;
    // The alpha-test word: bit 0 the test, bits 1-8 the reference value.
    static constexpr u32 s_TestAlphaBit = 1u << 0;
    static constexpr u32 s_AlphaRefShift = 1;
    static constexpr u32 s_AlphaRefMax = 255;
    // The most layers a stored shader may list (besides the bytes left).
    static constexpr u32 s_MaxStoredLayers = 0x10000;

    CPlugShaderApply();
    CPlugShaderApply(const CPlugShaderApply&) = delete;
    CPlugShaderApply& operator=(const CPlugShaderApply&) = delete;
    // The passes, then the layers, then the default texture's reference.
    ~CPlugShaderApply() override;

    // The default texture while an applied shader holds it; null otherwise.
    static CPlugBitmap* GetDefaultTexture() { return s_DefaultTexture; }
    static u32 GetLivingCount() { return s_LivingCount; }

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    // The base's steps, then every layer is told this shader owns it.
    void OnAfterLoad() override;
    // The generic steps, then the layers are lined up with the programs' samplers: the shadow
    // maps' and the projector's layers configured (added when missing), layers past the pixel
    // program's samplers removed for Opacity and LightOcc, "Layer ?" layers numbered, and a
    // layer added for every pixel sampler without one, named after it.
    void ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) override;

    bool IsLayered() override { return true; }
    // Final: the layer list (m_BitmapApplys, see GetLayerList) gives the same answers.
    u32 GetLayerCount() final { return m_BitmapApplys.m_Count; }
    u32 GetTexCoordLayerCount() override { return m_BitmapApplys.m_Count; }
    void GetLayerNameId(u32 index, CMwId& out) override;
    void GetLayerName(u32 index, CClassicString& out) override;
    // The layer at an index below the count; null past it.
    CPlugBitmapAddress* GetLayer(u32 index) final;
    // Past the count a new layer copies the given one; at an existing index the layer copies it,
    // or is removed for null.
    void SetLayer(u32 index, CPlugBitmapApply* layer) override;
    void ClearLayers() override;
    bool MakePartsOwn() override;
    u32 GetSamplerCount() override { return m_BitmapApplys.m_Count; }
    CPlugBitmapSampler* GetSampler(u32 index) override;
    i32 FindLayerByNameId(CMwId name) override;
    CPlugBitmapSampler* GetLayerSampler(u32 index) override;
    // Translucency and alpha blending from the blend factors, then the base's fog rule.
    void UpdateBlendFlags() override;
    void GetBlendFactors(u32& src, u32& dst) override;
    // The generic alpha, then SrcAlpha over 1-SrcAlpha blending below 0.999, else none.
    bool SetAlpha(f32 alpha) override;

    CPlugBitmapApply* GetApply(u32 index) const {
        return index < m_BitmapApplys.m_Count ? m_BitmapApplys.m_Items[index] : nullptr;
    }
    // Nothing when both are unchanged; else stored, the blend flags updated, dirty.
    void SetBlend(u32 src, u32 dst);
    // A new layer owned by this shader, appended; TexCoordCount grows (up to 15) to cover a
    // vertex set the index names.
    CPlugBitmapApply* AddLayer(CPlugBitmap* bitmap, u32 textureOp, i32 texCoordIndex);
    // Nothing for an index past the count.
    void RemoveLayer(u32 index);
    bool GetTestAlpha() const { return (m_AlphaTest & s_TestAlphaBit) != 0; }
    u32 GetAlphaRef() const { return (m_AlphaTest >> s_AlphaRefShift) & s_AlphaRefMax; }
    void SetTestAlpha(bool on);
    // Above 255 the value is 255.
    void SetAlphaRef(u32 value);

    f32 m_AlphaBlendConstant = 1.0f;
    u32 m_SrcBlending = 1;
    u32 m_DstBlending = 0;
    // One reference each; this shader is their owner.
    CFastBuffer<CPlugBitmapApply*> m_BitmapApplys;
    u32 m_AlphaTest = 0;

private:
    void ArchiveLayers(CClassicArchive& archive);
    void ReleaseLayer(CPlugBitmapApply* layer);
    // The layers from `kept` on go, the last one first, each slot emptied before its release.
    void ReleaseLayersFrom(u32 kept);
    // The parameter-set steps of the layers, in their order.
    void ApplyShadowLayers(CSystemParamSet* current, CSystemParamSet* load);
    void ApplyProjectorLayer(CSystemParamSet* current, CSystemParamSet* load);
    // Removes the layers past the first pass's pixel samplers when that program supports the
    // path (and, with onlyWithValue, the path has a value).
    void TrimLayersForPath(u32 path, bool onlyWithValue, CSystemParamSet* current,
                           CSystemParamSet* load);
    void NameLayers();
    // Pixel sampler k of all passes takes layer k, added with the default texture when missing.
    void BindLayersToSamplers();

    // This shader's reference on the default texture, when it was there at construction.
    CMwNodRef m_DefaultTextureRef;

    static CPlugBitmap* s_DefaultTexture;
    static u32 s_LivingCount;
    // The shaders that hold a reference on s_DefaultTexture: the pointer goes with the last.
    static u32 s_HolderCount;
};
