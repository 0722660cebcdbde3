#pragma once
// CPlugBitmapRenderOld, the render-to-texture settings of older bitmap archives in one record:
// when to render, what to clear to, and a projection that makes it a water, cube-map or camera
// render. A record lives for one conversion: it is read (from a bitmap's old chunks or from its
// own chunk stream) and turned into the render nod that the bitmap then holds.
#include "core/math/GmFrustum.h"
#include "core/math/Iso.h"
#include "core/math/Vec.h"
#include "plug/bitmap/PlugFile.h"

class CPlugBitmap;
class CPlugBitmapRender;

class CPlugBitmapRenderOld : public CPlug {
    MW_DECLARE_CLASS(CPlugBitmapRenderOld, CPlug, 0x09078000)
public:
    // The render types of flag bits 3-4.
    enum EType : u32 { TypeWater, TypeCubeMap, TypeCamera, TypeNone };
    static constexpr u32 s_DefaultFlags = 0x1A000185;
    static constexpr u32 s_TypeShift = 3;

    // The record forms of the bitmap's old chunks: 0 to 3, and the inline form.
    enum EForm : u32 { Form0, Form1, Form2, Form3, FormInline };

    CPlugBitmapRenderOld() = default;

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // The owner and the projection a new record of that bitmap starts with: six cube faces for
    // a cube map, else a perspective volume of 60 degrees each way.
    void SetDefaults(CPlugBitmap* bitmap);
    // A cube record (unless keepCube) becomes a 45-degree perspective volume over the cube's
    // depths; a record of type 3 becomes a cube over the volume's depths.
    void SetProjection(bool keepCube);
    // The render the record stands for (none for type 3), with the record's flags, item filter
    // and clear colour. The record is left as it was; its holder lets it go.
    CMwNodRef ToRender() const;
    // Reads one of the forms of the bitmap's old chunks; `variant` sets flag bit 0 (form 0).
    void ReadForm(CClassicArchive& archive, u32 form, bool variant);

    u32 GetType() const { return (m_Flags >> s_TypeShift) & 3; }
    void SetType(u32 type) {
        m_Flags = (m_Flags & ~(3u << s_TypeShift)) | ((type & 3) << s_TypeShift);
    }

    // No reference.
    CPlugBitmap* m_Owner = nullptr;
    // B, G, R, A.
    u8 m_ClearColor[4] = {};
    // Type 0: the view volume and its location.
    GmFrustum m_Volume;
    Iso4 m_Location;
    // Type 1: the cube.
    u32 m_FaceCount = 0;
    f32 m_NearZ = 0.0f;
    f32 m_FarZ = 0.0f;
    Vec3 m_Centre;
    // Type 2: the camera (no reference; nothing stored sets it) and two words.
    CMwNod* m_Camera = nullptr;
    u32 m_CameraWords[2] = {};
    // Bit 0 set by a type-0 read; bit 1 WaterType.
    u32 m_WaterFlags = 0;
    u32 m_Flags = s_DefaultFlags;
    u32 m_Unused = 0;

private:
    void ArchiveProjection(CClassicArchive& archive);
    void ReadOldProjection(CClassicArchive& archive);
    void ArchiveClearAndFlags(CClassicArchive& archive);
};
