#pragma once
// CPlugFileGen, the image computed from a kind and a few parameters instead of read from a
// picture file: test patterns, gradients, lighting lookup tables, cube maps of directions and
// render-target descriptions that have a size and a format but no pixels in memory.
//
// Each Generate operation sets the kind, stores exactly the parameters it uses (the other
// parameter arrays emptied, unless the kind leaves them alone), replaces the image's word and
// size and makes the pixels where the kind has any. EnsureLoaded runs the kind's generator again
// with the stored parameters; the archive body holds the kind and the parameters (and the level-0
// pixels of a "Pixels" image), so a read generates the image again.
//
// Sizes and parameters can come from archives: every generator is defined for any size (sides of
// 0 or 1 included) and pixel blocks go through the image limit; a kind whose stored parameters
// are fewer than it reads generates nothing (with a log line). What a body's parameters would
// make is checked before anything is reserved: the generated kinds against s_MaxGeneratedBytes,
// a "Pixels" image's stored level 0 against the image limit and the bytes left.
#include "core/base/FastBuffer.h"
#include "core/math/Vec.h"
#include "plug/bitmap/PlugFileImg.h"

#include <initializer_list>

class CPlugFileGen : public CPlugFileImg {
    MW_DECLARE_CLASS(CPlugFileGen, CPlugFileImg, 0x0902F000)
public:
    enum EGenKind : u32 {
        Checker,
        LightMap,
        Plain,
        Point,
        Shade,
        Render,
        RenderCube,
        CubeNormals,
        Identity,
        Pixels,
        Depth,
        DepthCube,
        RenderF,
        Iradiance,
        Specular,
        TestNormal,
        RandNormal,
        SpecularCube,
        HemiReflec,
        CubeInvHemiReflec,
        SpecularsLA,
        HueGradient,
        SLGradient,
        VolumeRotate,
        SpecularCubeVect,
        TestMipMap,
        SpecCubeVectRgb,
        DdxInMipMap,
        GenKindCount
    };
    // The first word of the current archive body: the top bit marks it, version 1.
    static constexpr u32 s_ArchiveVersion = 0x80000001;
    // The most values a parameter array read from an archive holds.
    static constexpr u32 s_MaxParams = 64;
    // The largest pixel block (mip levels, faces and slices included) a kind generates, whoever
    // asks (a body's parameters, a bitmap's image like another's, a regeneration): 4096 x 4096
    // texels of 4 bytes, far above the game's own lookup tables (a few hundred texels a side),
    // cube maps and render targets, and a few seconds of work for the slowest kinds. A
    // "Pixels" image, whose level 0 a body holds, is held to the image limit and the bytes left.
    static constexpr u32 s_MaxGeneratedBytes = u32(64) << 20;
    // What the images generated while one archive load runs (its nested loads included) make
    // together, s_MaxGeneratedBytes unless set: past it the image is not generated and the load
    // fails whole (SystemArchiveCutLoad), so that many small bodies cannot make more than one.
    // Tests lower it.
    static u64 GetLoadLimit();
    static void SetLoadLimit(u64 bytes);

    CPlugFileGen() = default;

    // Generates the image again from the kind and the stored parameters, then tells the owner
    // bitmap (UpdateFromImage). 1 when the image now holds pixels; 0 for the render targets (no
    // pixels in memory), RandNormal, kinds past the list and stored parameters too few for the
    // kind (logged).
    i32 EnsureLoaded() override;
    // The kinds whose generator makes pixels again, while the pixels are still the generator's
    // (not rewritten in memory since); not "Pixels", whose content came from an archive and
    // would come back zeroed.
    bool CanReloadPixels() const override;
    // The body: version word, kind, the three counted parameter arrays (raw), and for "Pixels"
    // the level-0 bytes. Reading also takes the older body without version word (kind, integers
    // and vectors only). A body that cannot be read throws CClassicBufferException, logged.
    i32 ReadFromArchive(CClassicArchive& archive) override;
    i32 WriteToArchive(CClassicArchive& archive) override;

    // The generators; colours are (red, green, blue, alpha) in 0 to 1, stored as B, G, R, A.
    void GenerateChecker(u32 variant);
    void GenerateLightMap(u32 width, u32 height);
    void GeneratePlain(const Vec4& colour, u32 width, u32 height, u32 nbComp);
    void GeneratePoint(u32 width, u32 height, u32 nbComp);
    void GenerateShade(u32 width, u32 height);
    void GenerateRender(u32 width, u32 height, u32 nbComp);
    void GenerateRenderCube(u32 size, u32 nbComp);
    void GenerateCubeNormals(u32 size, u32 nbComp);
    void GenerateIdentity(u32 width, u32 height, u32 nbComp);
    void GeneratePixels(u32 width, u32 height, u32 nbComp, u32 format, u32 mipMaps);
    void GenerateDepth(u32 width, u32 height);
    void GenerateDepthCube(u32 size);
    void GenerateRenderF(u32 width, u32 height, u32 nbComp);
    void GenerateIradiance(u32 width, u32 height, f32 power);
    void GenerateSpecular(u32 width, f32 power);
    void GenerateTestNormal(u32 width, u32 height, u32 nbComp);
    // Sets the kind and empties the parameters; no image is made for it.
    void GenerateRandNormal();
    void GenerateSpecularCube(u32 size, f32 power);
    void GenerateHemiReflec(u32 width, u32 height);
    void GenerateCubeInvHemiReflec(u32 size);
    void GenerateSpecularsLA(u32 width, f32 powerA, f32 powerB);
    void GenerateHueGradient(u32 width, u32 height, f32 saturation, f32 value);
    void GenerateSLGradient(u32 width, u32 height, f32 hue);
    void GenerateVolumeRotate(u32 width, u32 height, u32 depth, u32 unused);
    void GenerateSpecularCubeVect(u32 size, const Vec3& direction, f32 power);
    void GenerateTestMipMap(u32 width, u32 height);
    void GenerateSpecCubeVectRgb(u32 size, const Vec4& colour, const Vec3& direction, f32 power);
    void GenerateDdxInMipMap(u32 width);

    // The cube face direction of texel (x, y) of face 0 to 5 of a cube of `size`, normalised
    // when its squared length exceeds 0.00001, in doubles.
    struct SDirection {
        f64 x, y, z;
    };
    static SDirection CubeDirection(u32 face, u32 x, u32 y, u32 size);

    u32 m_GenKind = Checker;
    CFastArray<u32> m_IntParams;
    CFastArray<Vec4> m_VecParams;
    CFastArray<f32> m_RealParams;

private:
    // Set while a body's parameters are run only to learn the image they define.
    bool m_SizingOnly = false;

    // Sets the kind and the three arrays (the values are copied before any array changes).
    void Store(u32 kind, std::initializer_list<u32> ints, std::initializer_list<Vec4> vecs = {},
               std::initializer_list<f32> reals = {});
    // Sets the kind and the integers; the other arrays stay as they are.
    void StoreInts(u32 kind, std::initializer_list<u32> ints);
    // Frees the pixels and sets the size and the image word (the mip skip kept); no block.
    void Define(u32 width, u32 height, u32 depth, u32 nbComp, u32 format, bool mipMaps,
                u32 dimension);
    // Runs the generator of the stored kind; false when nothing was generated.
    bool Dispatch();
    // The pixel block of a generator: none while only the sizes are being set.
    bool MakePixels();
    // Dispatch, then the owner bitmap told; false when nothing was generated.
    bool Regenerate();
};
