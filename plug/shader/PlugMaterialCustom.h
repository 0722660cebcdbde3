#pragma once
// CPlugMaterialCustom: what one material changes about the shaders of its model material, the
// bitmaps of named layers, the values of named LoadFx constants, the animation functions and a
// set of shader flags, published as a parameter set that the owning material pushes while it
// loads the model's shaders again.
#include "plug/bitmap/PlugFile.h"
#include "plug/shader/PlugParams.h"
#include "system/fid/SystemParamSet.h"

#include <vector>

class CPlugMaterial;
class CSystemFid;

class CPlugMaterialCustom : public CPlug {
    MW_DECLARE_CLASS(CPlugMaterialCustom, CPlug, 0x0903A000)
public:
    CPlugMaterialCustom();
    CPlugMaterialCustom(const CPlugMaterialCustom&) = delete;
    CPlugMaterialCustom& operator=(const CPlugMaterialCustom&) = delete;
    ~CPlugMaterialCustom() override;

    // Called by the material that installs or lets go of this one: a new owner is stored and
    // the parameter set rebuilt.
    void SetOwner(CPlugMaterial* owner);
    // The set the shaders load under: a ShaderFlags record with the flag override, every slot,
    // every colour then real value that is overridden, and one FuncShader record naming the
    // functions when there are any. A later record of an existing key replaces it.
    void BuildParamSet();

    // The two value lists (colours and reals hold the same record kind).
    enum ELoadFxList : u32 { ELoadFxList_Colors = 0, ELoadFxList_Reals = 1 };
    std::vector<CSystemParamFileGpuFx>& GetLoadFxList(ELoadFxList list);

    // Slot `slot` shows the bitmap (or image) file `fid`: the file is loaded in full, the slot
    // keeps it and the set is rebuilt. A material built on a model then loads its shaders again
    // under the new records, into nods of its own (OnCustomMaterialEdited); for a material
    // without a model the layer of the slot's name in its shader takes the file at once, in a
    // copy the material holds alone (CPlugMaterial::GetShaderToPatch). Nothing
    // changes for the file the slot already has, a slot index past the slots or a file that
    // does not load.
    void SetBitmap(u32 slot, CSystemFid* fid);
    // Record `index` of the list is overridden with `value`: the record (its one value, or its
    // element `element` when it has that many) and the set, then the material's shaders as
    // SetBitmap says (for a material without a model, the rows of the constant get the value at
    // once in the material's own copy, element `element` when the constant has that many
    // registers). The record keeps the value whether or not the shader chosen now knows the
    // name (another entry's may). An index past the list changes nothing.
    void SetLoadFxValue(ELoadFxList list, u32 index, const Vec4& value, u32 element);
    // The records of the list whose values are overridden (the ones stored).
    u32 CountOverriddenValues(ELoadFxList list) const;

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // The owning material; no reference (the material clears it when it lets go).
    CPlugMaterial* m_OwnerMaterial = nullptr;
    std::vector<CSystemParamPlugSampler> m_BitmapSlots;
    std::vector<CSystemParamFileGpuFx> m_LoadFxColors;
    std::vector<CSystemParamFileGpuFx> m_LoadFxReals;
    // Files of CFuncShader functions; no references.
    std::vector<CSystemFid*> m_FuncShaderFids;
    // The shader-flag override: which view flags are set and to what, the values of the two
    // flag words, and which of them apply.
    u16 m_VIdMask = 0;
    u16 m_VIdValues = 0;
    u32 m_ShaderFlags1 = 0;
    u32 m_ShaderFlags2 = 0;
    u32 m_OverrideFlags = 0;
    CSystemParamSet m_ParamSet;

private:
    // The layer of the name in the owning material's shader takes the loaded bitmap or image
    // file at once (a material without a model).
    void ShowInLayer(CMwId layerName, CMwNod* nod);
    void ArchiveSlots(CClassicArchive& archive, u32 chunkId);
    void ArchiveValues(CClassicArchive& archive, u32 chunkId);
    void ArchiveFunctions(CClassicArchive& archive, u32 chunkId);
    void ArchiveFlags(CClassicArchive& archive, u32 chunkId);
};
