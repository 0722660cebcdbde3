#pragma once
// The parameter records a custom material publishes for the shaders of its model: another
// bitmap for a named sampler ("PlugSampler"), other values for a named LoadFx constant
// ("FileGpuFx"), other shader flags ("ShaderFlags") and animation functions that replace or join
// the shader's own ("FuncShader"). Shaders, passes and samplers read them in their parameter-set
// hook while they load. Records are plain objects, not nods; they are never written to a file as
// raw bytes, so the file ids they name are held as pointers.
#include "core/math/Vec.h"
#include "core/nod/MwId.h"
#include "core/nod/MwNod.h"
#include "system/fid/SystemParamSet.h"

#include <vector>

class CFuncShader;
class CSystemFid;

extern const CSystemParamKind g_SystemParamKindPlugSampler; // "PlugSampler"
extern const CSystemParamKind g_SystemParamKindFileGpuFx;   // "FileGpuFx"
extern const CSystemParamKind g_SystemParamKindShaderFlags; // "ShaderFlags"
extern const CSystemParamKind g_SystemParamKindFuncShader;  // "FuncShader"

// The bitmap file of one named sampler (a shader layer). Keyed by the name; empty without a file.
class CSystemParamPlugSampler : public CSystemParam {
public:
    // Shaders and samplers.
    static const u32 s_ClassFilter[];

    explicit CSystemParamPlugSampler(CMwId name = CMwId(), CSystemFid* bitmapFid = nullptr);

    bool IsEmpty() const override { return m_BitmapFid == nullptr; }
    CSystemParam* Clone() const override { return new CSystemParamPlugSampler(*this); }
    void Assign(const CSystemParam& other) override;
    // Equal: the same file id.
    void Compare(const CSystemParam& other, bool* equal, bool* differentKey) const override;
    u32 GetKeyHash() const override { return HashKey(m_Kind, m_Name.m_Value); }

    // The layer's name.
    CMwId m_Name;
    // The file of the bitmap or image that replaces the sampler's bitmap; no reference held.
    CSystemFid* m_BitmapFid;
};

// The values of one named LoadFx constant: elements of one to four components. The flag word
// keeps whether the values are the program's own (default), a flag handed to the consumer and
// the two counts; the element count always matches the value storage.
class CSystemParamFileGpuFx : public CSystemParam {
public:
    // Shaders and passes.
    static const u32 s_ClassFilter[];

    // The flag word: bit 0 default, bit 1 carried to the consumer, bits 2-4 the component count,
    // bits 5-14 the element count.
    static constexpr u32 s_DefaultBit = 1u << 0;
    static constexpr u32 s_CarriedBit = 1u << 1;
    static constexpr u32 s_ComponentShift = 2;
    static constexpr u32 s_ComponentMask = 7u << s_ComponentShift;
    static constexpr u32 s_ElementShift = 5;
    static constexpr u32 s_ElementMask = 0x3FFu << s_ElementShift;
    static constexpr u32 s_MaxComponents = 4;
    static constexpr u32 s_MaxElements = 0x3FF;
    // Default, 1 component, 1 element.
    static constexpr u32 s_NewFlags = 0x25;

    // Flag word s_NewFlags and a zero value.
    explicit CSystemParamFileGpuFx(CMwId name = CMwId());
    // A copy with storage of its own.
    CSystemParamFileGpuFx(const CSystemParamFileGpuFx& other);
    ~CSystemParamFileGpuFx() override;

    // Empty while the values are the program's own.
    bool IsEmpty() const override { return (m_Flags & s_DefaultBit) != 0; }
    CSystemParam* Clone() const override { return new CSystemParamFileGpuFx(*this); }
    // Takes the name, the flag word and every element; the storage follows the other's element
    // count.
    void Assign(const CSystemParam& other) override;
    // Equal: the same number of elements × components and as many leading floats of the value
    // equal byte for byte.
    void Compare(const CSystemParam& other, bool* equal, bool* differentKey) const override;
    u32 GetKeyHash() const override { return HashKey(m_Kind, m_Name.m_Value); }

    u32 GetFlags() const { return m_Flags; }
    // The whole flag word; false and nothing changed when either count is outside its range.
    // The storage follows the element count.
    bool SetFlags(u32 flags);
    bool IsDefault() const { return (m_Flags & s_DefaultBit) != 0; }
    void SetDefault(bool isDefault);
    bool IsCarried() const { return (m_Flags & s_CarriedBit) != 0; }
    void SetCarried(bool carried);
    u32 GetComponentCount() const { return (m_Flags & s_ComponentMask) >> s_ComponentShift; }
    // 1 to 4; false and nothing changed otherwise.
    bool SetComponentCount(u32 count);
    u32 GetElementCount() const { return (m_Flags & s_ElementMask) >> s_ElementShift; }
    // 1 to 1023; the storage keeps the leading elements and zeroes the new ones. False and
    // nothing changed otherwise.
    bool SetElementCount(u32 count);

    // The element-count elements.
    Vec4* GetValues() { return m_Values ? m_Values : &m_Value; }
    const Vec4* GetValues() const { return m_Values ? m_Values : &m_Value; }
    // An element below the element count, or null.
    Vec4* GetValue(u32 element) {
        return element < GetElementCount() ? GetValues() + element : nullptr;
    }

    // The constant's name.
    CMwId m_Name;

private:
    // Resizes the storage to the count (valid), keeping the leading elements.
    void ResizeStorage(u32 count);

    u32 m_Flags = s_NewFlags;
    // The one element when the element count is 1.
    Vec4 m_Value;
    // The elements when there are more than one (owned), else null.
    Vec4* m_Values = nullptr;
};

// Shader flags to override. OverrideFlags says which apply: bit 0 the view pair, bit 1 the
// extra depth bias (always applied from that bit), bit 2 double-sidedness, bit 3 eye-distance
// fog, bit 4 the shadow receive groups, bit 5 the parameter-set render bit, bit 6 TransTreeMip;
// bit 31 makes the record empty. One record per set (the kind is the key).
class CSystemParamShaderFlags : public CSystemParam {
public:
    // Shaders, passes and HLSL programs.
    static const u32 s_ClassFilter[];
    static constexpr u32 s_EmptyBit = 1u << 31;
    static constexpr u32 s_ViewBit = 1u << 0;

    CSystemParamShaderFlags();

    bool IsEmpty() const override { return (OverrideFlags & s_EmptyBit) != 0; }
    CSystemParam* Clone() const override { return new CSystemParamShaderFlags(*this); }
    void Assign(const CSystemParam& other) override;
    // Equal: the same view bit, masks, masked values and both words.
    void Compare(const CSystemParam& other, bool* equal, bool* differentKey) const override;

    u32 OverrideFlags = s_EmptyBit;
    // Which view flags the values set, and to what.
    u16 VIdMask = 0;
    u16 VIdValues = 0;
    // Values for the shader's render word and for its receive word (bits 4-15 the shadow
    // groups).
    u32 ShaderFlags1 = 0;
    u32 ShaderFlags2 = 0;
};

// Animation functions that replace or join a shader's own, each named by its file and, once
// loaded, held by one reference. One record per set (the kind is the key).
class CSystemParamFuncShader : public CSystemParam {
public:
    // Shaders.
    static const u32 s_ClassFilter[];

    struct SEntry {
        CFuncShader* GetFunc() const;
        // Takes a reference to the function and gives the previous one back.
        void SetFunc(CFuncShader* func);

        // The function's file; no reference held.
        CSystemFid* m_Fid = nullptr;
        // The loaded function (a CFuncShader), or none.
        CMwNodRef m_Func;
    };

    CSystemParamFuncShader();

    bool IsEmpty() const override { return m_Entries.empty(); }
    // The copy takes references of its own to the loaded functions.
    CSystemParam* Clone() const override { return new CSystemParamFuncShader(*this); }
    void Assign(const CSystemParam& other) override;
    // Equal: as many entries, each with the same file id.
    void Compare(const CSystemParam& other, bool* equal, bool* differentKey) const override;

    // An entry for the file, with no function loaded.
    void AddFid(CSystemFid* fid);

    std::vector<SEntry> m_Entries;
};

// One lookup of a parameter-set step: the record of the query's key in the set in force (when
// there is one) is assigned to the query, and the query is recorded in the load set (when there
// is one), found or not. Whether a record was found.
bool LookUpParam(CSystemParam& query, const CSystemParamSet* current, CSystemParamSet* load);

// The nod of a file id loaded in full (load mode 7) under the parameter set in force, with one
// reference held by the answer; empty when the file does not load.
CMwNodRef LoadFidInFull(CSystemFid* fid);

// A copy of the nod without its file, held by nobody yet (null when it cannot be copied). Its
// references are resolved under the records the nod's file id was loaded under, so that a part
// kept in a file of its own is the one the nod shows (loaded under those records), not what
// the part's file gives alone.
CMwNod* CopyAsLoaded(CMwNod* nod);
