#pragma once
// CPlugVisualSprite: a visual whose vertices are camera-facing quads. Each record of the 3D
// vertex array is one sprite read with other meanings: the position is its centre, normal x its
// diameter, normal y its rotation angle (or, with UseTextureAtlas, the 32-bit index of its atlas
// cell), normal z its width-to-height ratio, and the colour its colour. The visual keeps the
// sprite settings (a flag word, a global direction, a pivot, a depth bias factor and an atlas grid
// with its cell rectangles) and computes the sprites' box, a ray test and their transformation.
// Nothing here draws sprites.
#include "core/base/FastBuffer.h"
#include "core/math/GmColor.h"
#include "plug/visual/PlugVisual3D.h"

#include <bit>

class CPlugVisualSprite : public CPlugVisual3D {
    MW_DECLARE_CLASS(CPlugVisualSprite, CPlugVisual3D, 0x09010000)
public:
    enum ERenderMode : u32 { ERenderMode_Quad = 0, ERenderMode_RotatedQuad = 1 };
    enum EOutColor : u32 {
        EOutColor_Copy = 0,
        EOutColor_LightDirObject = 1,
        EOutColor_LightDirSprite = 2
    };

    // The sprite flag word.
    static constexpr u32 s_RenderModeMask = 0x7;
    static constexpr u32 s_RadiusInScreenBit = 1u << 3;
    static constexpr u32 s_SortBackToFrontBit = 1u << 4;
    static constexpr u32 s_UseGlobalDirBit = 1u << 5;
    static constexpr u32 s_UseTextureAtlasBit = 1u << 6;
    static constexpr u32 s_OutColor0Shift = 7;
    static constexpr u32 s_OutColor0Mask = 0x7u << s_OutColor0Shift;
    // The most cells an atlas grid has: its count is a 16-bit number.
    static constexpr u32 s_MaxAtlasCells = 0xFFFF;
    // The chunk written for the flag word, direction and pivot, and the one of the grid.
    static constexpr u32 s_SettingsChunk = 0x09010005;
    static constexpr u32 s_AtlasChunk = 0x09010006;

    // Vertex colours on, the 1 × 1 atlas.
    CPlugVisualSprite();

    u32 GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) override;
    u32 SetParamVirtual(CMwMemberPath* path, const void* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    u32 GetVisualKind() override { return 7; }
    // Sprites receive no shadows or projectors; a generic shader uses neither ambient nor diffuse
    // lighting on them.
    void UseShader(CPlugShader* shader) override;
    // A new sprite visual with this one's flag word, direction, pivot and atlas grid (cells
    // copied); no sprites, depth bias or other visual state.
    CPlugVisual* Clone() override;
    // Each texture-coordinate set of a sprite visual holds the four corners of a quad.
    u32 GetTexCoordVertexCount() override { return 4; }
    u32 GetIndexCount(const u16** data) override;
    void CopyIndices(u16*) override {}
    void FlipFaces() override {}
    // Positions by m; diameters times the length of m's first column. Raises pending layout;
    // the box is not recomputed.
    void TransformAffine(const Iso4& m) override;
    // The first sprite in index order whose disc of radius diameter / 2 (times the value of
    // spriteScale at its centre when given and RadiusInScreen is set) the line through origin
    // along the unit direction passes strictly inside. The distance may be negative (a sprite
    // behind the origin); the hit names the sprite as triangle and corners, the normal is
    // (0, 0, -1). Nothing is written without a hit. The one-sided flag and minimum distance play
    // no part.
    bool RayTest(const Vec3& origin, const Vec3& direction, bool oneSided, f32 minDistance,
                 f32* best, Vec3* normal, SPlugRayHit* hit,
                 const Vec4* spriteScale = nullptr) override;
    // The positions' box grown by half the largest sprite extent; unchanged without sprites.
    void ComputeBBox() override;

    // Operations kept at the end of the table for derived renderers: nothing, and 0, here.
    virtual void ReservedOperation() {}
    virtual u32 ReservedQuery(u32, u32, u32, u32, u32) { return 0; }

    // Stores the whole word; raises pending geometry.
    void SetSpriteFlags(u32 flags);
    // U in the low 16 bits, V in the high 16 bits, each raised to 1; the cells are rebuilt. A grid
    // of more than 65 535 cells is refused (false) and the counts stay as they were.
    bool SetAtlasGrid(u32 counts);
    // Writes sprite `index` of the own array; with UseTextureAtlas the cell is stored in place of
    // the angle. Nothing for an index at or past the own vertex count.
    void SetSprite(u32 index, const Vec3& position, f32 diameter, const GmColor& colour, f32 angle,
                   f32 ratio, u32 cell);

    // The 4-byte field of a sprite that holds the angle or the atlas cell, read as a cell.
    static u32 GetSpriteCell(const SPlugVertex3D& sprite) {
        return std::bit_cast<u32>(sprite.m_Normal.y);
    }

    u32 GetRenderMode() const { return m_SpriteFlags & s_RenderModeMask; }
    bool UsesTextureAtlas() const { return (m_SpriteFlags & s_UseTextureAtlasBit) != 0; }
    bool IsRadiusInScreen() const { return (m_SpriteFlags & s_RadiusInScreenBit) != 0; }

    Vec3 m_GlobalDirection{0.0f, 1.0f, 0.0f};
    Vec2 m_PivotPoint;
    // Neither archived nor cloned.
    f32 m_ZBiasFactor = 0.0f;
    u32 m_SpriteFlags = 0;
    u16 m_AtlasGridCountU = 1;
    u16 m_AtlasGridCountV = 1;
    // U × V rectangles (u min, v min, u max, v max), row by row.
    CFastArray<Vec4> m_AtlasCells;

private:
    // Stores the counts (each raised to 1) and rebuilds the cells; false, changing nothing, for
    // a grid past s_MaxAtlasCells.
    bool SetAtlasCounts(u32 u, u32 v);
    void RebuildAtlasCells();
};
