/*
 * Builds procedural textures from a kind number and three parameter lists (integers, vectors,
 * reals), and archives them as those parameters rather than as pixels, except for the Pixels kind,
 * whose stored bytes follow. Each GenerateX records its own arguments with Store or StoreInts,
 * sizes the image with Define, then asks MakePixels for a block and fills it through Fill2d,
 * FillCube or its own loops. Dispatch replays the stored lists into the matching generator.
 * ReadFromArchive first runs Dispatch with m_SizingOnly set, so the image size can be checked
 * against the archive before Regenerate reserves anything. MakePixels charges each generated image
 * against a per-load byte budget held in file-level state that all instances share.
 */
#include "plug/bitmap/PlugFileGen.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/math/GmColor.h"
#include "core/nod/MwCmdBufferCore.h"
#include "plug/bitmap/PlugBitmap.h"
#include "system/archive/SystemArchive.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstring>

namespace {

// Indexed by kind number for the field description, the Dispatch log and the MakePixels log; the
// static_assert below checks only the count, so an entry out of order would mislabel a kind.
constexpr const char* kGenKindNames[] = {
    "Checker",     "LightMap",        "Plain",        "Point",        "Shade",
    "Render",      "RenderCube",      "CubeNormals",  "Identity",     "Pixels",
    "Depth",       "DepthCube",       "RenderF",      "Iradiance",    "Specular",
    "TestNormal",  "RandNormal",      "SpecularCube", "HemiReflec",   "CubeInvHemiReflec",
    "SpecularsLA", "HueGradient",     "SLGradient",   "VolumeRotate", "SpecularCubeVect",
    "TestMipMap",  "SpecCubeVectRgb", "DdxInMipMap"};
static_assert(sizeof kGenKindNames / sizeof kGenKindNames[0] == CPlugFileGen::GenKindCount);

} // namespace

// The class's one described member: the kind, as an enum field whose labels are kGenKindNames;
// MW_DEFINE_CLASS below expands this list.
#define CPLUGFILEGEN_MEMBERS(X)                                                                    \
    X(Enum, 0x0902F000, "GenKind", MW_FIELD(m_GenKind), "GenMode", 0x01, 0x380, "", kGenKindNames)

MW_DEFINE_CLASS(CPlugFileGen, MwFactory<CPlugFileGen>, CPLUGFILEGEN_MEMBERS, MW_NO_CHUNKS);

namespace {

using G = CPlugFileGen;
using I = CPlugFileImg;

// The parameters each kind reads: integers, vectors, reals.
struct SNeeds {
    // Minimum counts Dispatch requires before it calls a generator; extra entries pass the check,
    // and Pixels also reads a fourth and fifth integer when they are present.
    u8 Ints, Vecs, Reals;
};
// One row per kind, in kind order; each row matches what Dispatch passes, e.g. SpecularCubeVect
// reads n[0] as the size and r[0] to r[3] as direction and power. The RandNormal row is never
// read, since Dispatch refuses that kind before the lookup.
constexpr SNeeds kNeeds[G::GenKindCount] = {
    {1, 0, 0}, // Checker
    {2, 0, 0}, // LightMap
    {3, 1, 0}, // Plain
    {3, 0, 0}, // Point
    {2, 0, 0}, // Shade
    {3, 0, 0}, // Render
    {2, 0, 0}, // RenderCube
    {2, 0, 0}, // CubeNormals
    {3, 0, 0}, // Identity
    {3, 0, 0}, // Pixels (Format and mip flag when stored)
    {2, 0, 0}, // Depth
    {1, 0, 0}, // DepthCube
    {3, 0, 0}, // RenderF
    {2, 0, 1}, // Iradiance
    {1, 0, 1}, // Specular
    {3, 0, 0}, // TestNormal
    {0, 0, 0}, // RandNormal
    {1, 0, 1}, // SpecularCube
    {2, 0, 0}, // HemiReflec
    {1, 0, 0}, // CubeInvHemiReflec
    {1, 0, 2}, // SpecularsLA
    {2, 0, 2}, // HueGradient
    {2, 0, 1}, // SLGradient
    {4, 0, 0}, // VolumeRotate
    {1, 0, 4}, // SpecularCubeVect
    {2, 0, 0}, // TestMipMap
    {1, 1, 4}, // SpecCubeVectRgb
    {1, 0, 0}, // DdxInMipMap
};

static_assert(std::endian::native == std::endian::little,
              "the parameter arrays are archived as raw little-endian blocks");

// A byte or 16-bit value of a real: NaN gives 0, the rest is clamped, then truncated.
u8 ToByte(f64 value) {
    // The negated test sends NaN to 0 along with zero and negatives, because every comparison with
    // NaN is false; in-range values truncate, e.g. 127.9 gives 127.
    if (!(value > 0.0))
        return 0;
    return value >= 255.0 ? 255 : u8(value);
}
u16 ToU16(f64 value) {
    if (!(value > 0.0))
        return 0;
    return value >= 65535.0 ? 65535 : u16(value);
}
// Little-endian whatever the host order, low byte first: 0x1234 is written as 34 then 12.
void PutU16(u8* at, u16 value) {
    at[0] = u8(value);
    at[1] = u8(value >> 8);
}

// x / (side - 1), 0 for a side of 1 or less.
f64 Ratio(u32 x, u32 side) {
    // The last texel always reaches exactly 1: x 3 of side 4 gives 3 / 3.
    return side > 1 ? f64(x) / f64(side - 1) : 0.0;
}
// 255 x / (side - 1) in integers, divided by at least 1.
u8 IntGradient(u32 x, u32 side) {
    // The divisor is side - 1, raised to 1 so that sides 0 and 1 never divide by zero, and the u64
    // product keeps 255 x from wrapping; x 2 of side 5 gives 510 / 4 = 127.
    return u8(u64(255) * x / std::max(1u, side - (side > 0 ? 1 : 0)));
}
// 255 x / (side - 1) in reals, 0 for a side of 1.
f64 RealGradient(u32 x, u32 side) {
    return side > 1 ? 255.0 * f64(x) / f64(side - 1) : 0.0;
}

// The six checker variants and their image: size, NbComp.
struct SCheckerVariant {
    u32 Side, NbComp;
};
// Indexed by the variant that GenerateChecker takes; variants 2 and 4 carry alpha, and variants 3
// and 5 are single-channel masks.
constexpr SCheckerVariant kCheckerVariants[] = {{2, 3}, {4, 3}, {4, 4}, {16, 1}, {4, 4}, {8, 1}};

// B, G, R of white, black, blue, green, red.
constexpr u8 kWhite[3] = {255, 255, 255};
constexpr u8 kBlack[3] = {0, 0, 0};
constexpr u8 kBlue[3] = {255, 0, 0};
constexpr u8 kGreen[3] = {0, 255, 0};
constexpr u8 kRed[3] = {0, 0, 255};

void PutBgr(u8* at, const u8 bgr[3]) {
    std::memcpy(at, bgr, 3);
}
// Writes four bytes, so it is used only on checker variants 2 and 4, whose images have four
// components.
void PutBgra(u8* at, const u8 bgr[3], u8 alpha) {
    std::memcpy(at, bgr, 3);
    at[3] = alpha;
}

// The TestMipMap level colours as B, G, R, level 0 first; later levels keep the last.
constexpr u8 kMipColours[12][3] = {{0, 0, 0x40}, {0, 0x40, 0}, {0x40, 0, 0}, {0, 0, 0x80},
                                   {0, 0x80, 0}, {0x80, 0, 0}, {0, 0, 0xC0}, {0, 0xC0, 0},
                                   {0xC0, 0, 0}, {0, 0, 0xFF}, {0, 0xFF, 0}, {0xFF, 0, 0}};

// The VolumeRotate texels by (x + y + slice) mod 4.
constexpr u8 kVolumeTexels[4][4] = {
    {254, 127, 254, 127}, {0, 127, 0, 127}, {127, 254, 127, 0}, {127, 0, 127, 254}};

// The hemisphere coordinates of TestNormal and HemiReflec: (x - floor(w / 2)) / (0.5 w).
f64 DiscCoordinate(u32 x, u32 side) {
    // side / 2 is integer division, so an odd side puts its middle texel at exactly 0 (side 5: x 2
    // gives 0, x 0 gives -0.8), and an even side runs from -1 to just under 1 (side 4: -1, -0.5,
    // 0, 0.5).
    return (f64(x) - f64(side / 2)) / (0.5 * f64(side));
}

// (c + 1) x 32767 for a component in -1 to 1, clamped.
u16 SignedToU16(f64 c) {
    // -1 gives 0, 0 gives 32767 and 1 gives 65534.
    return ToU16((c + 1.0) * 32767.0);
}

// Reads only the first three floats of l and does not normalise them, so a longer light vector
// scales the dot product.
f64 Dot(const G::SDirection& a, const f32* l) {
    return a.x * f64(l[0]) + a.y * f64(l[1]) + a.z * f64(l[2]);
}

// Logs, then throws the archive's bad-data exception, so no caller continues with a half-read
// body.
[[noreturn]] void RefuseBody(const char* what, u32 value) {
    ClassicLogFormatLine("CPlugFileGen : %s (%u), the body is refused", what, value);
    throw CClassicBufferException(kClassicBufferErrorBadData);
}

// A parameter count read from the body, checked against the limit and the bytes left.
u32 ReadCount(CClassicArchive& archive, u32 itemSize) {
    u32 count = 0;
    archive.ReadUInts(&count, 1);
    // A count above s_MaxParams is replaced by UINT32_MAX before any multiplication, so count *
    // itemSize cannot wrap into a small size that would pass; the limit given is the whole
    // parameter budget, s_MaxParams * itemSize.
    archive.CheckReadSize(count > G::s_MaxParams ? UINT32_MAX : count * itemSize,
                          G::s_MaxParams * itemSize);
    return count;
}

template <class T>
void ReadArray(CClassicArchive& archive, CFastArray<T>& out) {
    // The count is checked before SetCount, so the array is never sized from an unchecked value.
    const u32 count = ReadCount(archive, sizeof(T));
    out.SetCount(count);
    if (count)
        archive.ReadRaw(out.m_Items, count * u32(sizeof(T)));
}

template <class T>
void WriteArray(CClassicArchive& archive, const CFastArray<T>& array) {
    // The u32 count followed by the raw items, which is the layout ReadArray reads back.
    const u32 count = array.m_Count;
    archive.WriteUInts(&count, 1);
    if (count)
        archive.WriteRaw(array.m_Items, count * u32(sizeof(T)));
}

template <class T>
void Assign(CFastArray<T>& array, std::initializer_list<T> values) {
    array.SetCount(u32(values.size()));
    std::copy(values.begin(), values.end(), array.m_Items);
}

template <class T>
void Take(CFastArray<T>& to, CFastArray<T>& from) {
    // Copies rather than moves: the code here leaves from unchanged, and to ends with exactly
    // from's count.
    to.SetCount(from.m_Count);
    if (from.m_Count)
        std::memcpy(to.m_Items, from.m_Items, from.m_Count * sizeof(T));
}

// The largest power of two at most n; 0 for 0.
u32 FloorPowerOfTwo(u32 n) {
    // 100 has 25 leading zeros, so it gives 1 << 6 = 64; 0 is caught first because countl_zero(0)
    // is 32 and the shift would be negative.
    return n ? u32(1) << (31 - std::countl_zero(n)) : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Parameters and image

void CPlugFileGen::Store(u32 kind, std::initializer_list<u32> ints,
                         std::initializer_list<Vec4> vecs, std::initializer_list<f32> reals) {
    // All three lists are replaced, so a kind stored after another never keeps the earlier kind's
    // vectors or reals.
    StoreInts(kind, ints);
    Assign(m_VecParams, vecs);
    Assign(m_RealParams, reals);
}

void CPlugFileGen::StoreInts(u32 kind, std::initializer_list<u32> ints) {
    // Touches only the kind and the integers: Pixels and DdxInMipMap call this directly, so they
    // keep whatever vector and real lists an earlier kind left.
    m_GenKind = kind;
    Assign(m_IntParams, ints);
    // Every generator starts here: the pixels it makes are the kind's, made again on demand.
    SetPixelsAreLoaded(true);
}

void CPlugFileGen::Define(u32 width, u32 height, u32 depth, u32 nbComp, u32 format, bool mipMaps,
                          u32 dimension) {
    // Drops the old block first, so the fields set below describe an image without pixels until
    // MakePixels reserves one.
    FreePixels();
    // No stored input size applies to a freshly defined image; ReadFromArchive sets it after
    // Regenerate for Pixels bodies, because this call would otherwise overwrite it.
    m_InputBytes = UINT64_MAX;
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    // Only the mip-skip bits of the old word survive. Each new value is masked to its field, so an
    // oversized nbComp or format is cut short rather than spilling into the neighbouring bits.
    m_ImageWord = (m_ImageWord & (s_MipSkipMask << s_MipSkipShift)) |
                  ((dimension & s_DimensionMask) << s_DimensionShift) |
                  ((nbComp & s_NbCompMask) << s_NbCompShift) |
                  ((format & s_FormatMask) << s_FormatShift) | (mipMaps ? s_MipMapBit : 0);
}

// Faces in order +X, -X, +Y, -Y, +Z, then -Z for 5 and any higher value. Texel centres are spread
// by l = (size - 0.5) / size: for size 4, l is 0.875, so x 0 gives a = -0.875 and x 3 gives a =
// 0.875. Size 0 gives the bare axis.
CPlugFileGen::SDirection CPlugFileGen::CubeDirection(u32 face, u32 x, u32 y, u32 size) {
    // A cube of side 1 has no spread: its single texel looks at the face's corner direction.
    const f64 e = size > 1 ? 2.0 / (f64(size) - 1.0) : 0.0;
    const f64 l = size ? (f64(size) - 0.5) / f64(size) : 0.0;
    const f64 a = l * (e * f64(x) - 1.0);
    const f64 b = l * (e * f64(y) - 1.0);
    f64 d[3];
    switch (face) {
        case 0:
            d[0] = 1.0, d[1] = -b, d[2] = -a;
            break;
        case 1:
            d[0] = -1.0, d[1] = -b, d[2] = a;
            break;
        case 2:
            d[0] = a, d[1] = 1.0, d[2] = b;
            break;
        case 3:
            d[0] = a, d[1] = -1.0, d[2] = -b;
            break;
        case 4:
            d[0] = a, d[1] = -b, d[2] = 1.0;
            break;
        default:
            d[0] = -a, d[1] = -b, d[2] = -1.0;
            break;
    }
    // Each face sets one component to plus or minus 1, so lengthSq is at least 1 and the
    // normalisation always runs here.
    const f64 lengthSq = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (lengthSq > 0.00001) {
        const f64 length = std::sqrt(lengthSq);
        d[0] /= length, d[1] /= length, d[2] /= length;
    }
    return {d[0], d[1], d[2]};
}

namespace {

// Calls fill(texel, direction) for every texel of a cube image without chain, faces in order,
// rows in order.
template <class F>
void FillCube(CPlugFileImg& image, u32 texelBytes, F fill) {
    const u32 s = image.m_Width;
    const u64 faceBytes = u64(s) * s * texelBytes;
    // Assumes the six faces lie back to back with no mip chain; a missing block or one smaller
    // than six faces is left unwritten.
    if (!image.m_Pixels || image.m_ByteSize < faceBytes * 6)
        return;
    u8* out = image.m_Pixels;
    for (u32 face = 0; face < 6; ++face)
        for (u32 y = 0; y < s; ++y)
            for (u32 x = 0; x < s; ++x, out += texelBytes)
                fill(out, CPlugFileGen::CubeDirection(face, x, y, s));
}

// Calls fill(texel, x, y) for every texel of level 0 of a 2d image.
template <class F>
void Fill2d(CPlugFileImg& image, u32 texelBytes, F fill) {
    const u32 w = image.m_Width, h = image.m_Height;
    // The size is computed in u64 so w * h * texelBytes cannot wrap before the check; on a mip
    // image only the first w * h texels, level 0, are written.
    if (!image.m_Pixels || image.m_ByteSize < u64(w) * h * texelBytes)
        return;
    u8* out = image.m_Pixels;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x, out += texelBytes)
            fill(out, x, y);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Generators

void CPlugFileGen::GenerateChecker(u32 variant) {
    // The variant is stored even when it is unknown, so the body round-trips and Dispatch replays
    // the same empty image.
    Store(Checker, {variant});
    if (variant >= std::size(kCheckerVariants)) {
        // An unknown variant: the word of the pattern images, no size and no pixels.
        Define(0, 0, 1, 0, EFormat_BGRA, false, EDimension_2d);
        return;
    }
    const SCheckerVariant& v = kCheckerVariants[variant];
    Define(v.Side, v.Side, 1, v.NbComp, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    Fill2d(*this, v.NbComp, [&](u8* t, u32 x, u32 y) {
        switch (variant) {
            case 0:
                PutBgr(t, (x + y) % 2 == 0 ? kWhite : kBlack);
                break;
            case 1: {
                static constexpr const u8* kColours[4] = {kWhite, kBlue, kGreen, kRed};
                // (x - y) wraps as unsigned and & 3 keeps it in range, so the colours shift one
                // step per row: row 0 reads white, blue, green, red, and row 1 starts with red.
                PutBgr(t, kColours[(x - y) & 3]);
                break;
            }
            case 2:
                if (y % 2 == 0)
                    x % 2 == 0 ? PutBgra(t, kWhite, 0) : PutBgra(t, kBlue, 255);
                else
                    x % 2 == 0 ? PutBgra(t, kBlue, 128) : PutBgra(t, kWhite, 64);
                break;
            case 3:
                // On the 16 by 16 mask, texels are white only where x and y fall in the same
                // 8-texel band, which gives two white blocks on the diagonal.
                t[0] = (x / 8) == (y / 8) ? 255 : 0;
                break;
            case 4:
                (x + y) % 2 == 0 ? PutBgra(t, kWhite, 0) : PutBgra(t, kBlue, 255);
                break;
            default:
                // On the 8 by 8 mask, the upper-left triangle up to and including the
                // anti-diagonal x + y = 7 is 255.
                t[0] = x + y <= 7 ? 255 : 0;
                break;
        }
    });
}

void CPlugFileGen::GenerateLightMap(u32 width, u32 height) {
    Store(LightMap, {width, height});
    Define(width, height, 1, 3, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    Fill2d(*this, 3, [&](u8* t, u32 x, u32 y) {
        // Alternate texels are white; the others hold the x ramp in red and the y ramp in green
        // (bytes are B, G, R), e.g. x 2 of width 4 gives red 170.
        if ((x + y) % 2 == 1) {
            PutBgr(t, kWhite);
        } else {
            t[0] = 0;
            t[1] = IntGradient(y, height);
            t[2] = IntGradient(x, width);
        }
    });
}

void CPlugFileGen::GeneratePlain(const Vec4& colour, u32 width, u32 height, u32 nbComp) {
    Store(Plain, {width, height, nbComp}, {colour});
    Define(width, height, 1, nbComp, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    // The colour's x, y, z and w become R, G, B and A in B, G, R, A byte order, scaled by 255 and
    // clamped, so x 0.5 gives red 127.
    const u8 bytes[4] = {ToByte(255.0 * f64(colour.z)), ToByte(255.0 * f64(colour.y)),
                         ToByte(255.0 * f64(colour.x)), ToByte(255.0 * f64(colour.w))};
    // Read back from the image word because Define masked it; only the first min(n, 4) colour
    // bytes are copied, so one component keeps blue alone.
    const u32 n = GetNbComp();
    Fill2d(*this, n, [&](u8* t, u32, u32) { std::memcpy(t, bytes, std::min(n, 4u)); });
}

void CPlugFileGen::GeneratePoint(u32 width, u32 height, u32 nbComp) {
    Store(Point, {width, height, nbComp});
    Define(width, height, 1, nbComp, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    const u32 n = GetNbComp();
    Fill2d(*this, n, [&](u8* t, u32 x, u32 y) {
        const f64 u = 2.0 * Ratio(x, width) - 1.0;
        const f64 v = 2.0 * Ratio(y, height) - 1.0;
        // The squared distance from the centre, capped at 1; the texel value is 255 (1 - r)^2 in
        // every component, so a width-3 centre gives 255 and the corners give 0.
        const f64 r = std::min(1.0, u * u + v * v);
        std::memset(t, ToByte(255.0 * (1.0 - r) * (1.0 - r)), n);
    });
}

void CPlugFileGen::GenerateShade(u32 width, u32 height) {
    Store(Shade, {width, height});
    Define(width, height, 1, 3, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    Fill2d(*this, 3, [&](u8* t, u32 x, u32 y) {
        // Blue follows x and red follows y, with green zero.
        t[0] = IntGradient(x, width);
        t[1] = 0;
        t[2] = IntGradient(y, height);
    });
}

// Only sizes the image: there is no MakePixels call, so no block is reserved or charged. The same
// holds for RenderCube, Depth, DepthCube and RenderF.
void CPlugFileGen::GenerateRender(u32 width, u32 height, u32 nbComp) {
    Store(Render, {width, height, nbComp});
    Define(width, height, 1, nbComp, EFormat_BGRA, false, EDimension_2d);
}

void CPlugFileGen::GenerateRenderCube(u32 size, u32 nbComp) {
    Store(RenderCube, {size, nbComp});
    Define(size, size, 1, nbComp, EFormat_BGRA, false, EDimension_Cube);
}

void CPlugFileGen::GenerateCubeNormals(u32 size, u32 nbComp) {
    Store(CubeNormals, {size, nbComp});
    // The size is rounded down to a power of two (100 becomes 64), and any component count other
    // than 1 becomes three 16-bit channels.
    const u32 s = FloorPowerOfTwo(size);
    const u32 n = nbComp == 1 ? 1 : 3;
    Define(s, s, 1, n, EFormat_RGBA16, false, EDimension_Cube);
    CMwCmdBufferCoreEntry entry;
    if (!MakePixels())
        return;
    FillCube(*this, 2 * n, [&](u8* t, const G::SDirection& d) {
        if (n == 1) {
            // One channel keeps only the upward z, clamped at 0 and scaled to 65535; three
            // channels map each component from -1..1 to 0..65534.
            PutU16(t, ToU16(std::max(0.0, d.z) * 65535.0));
        } else {
            PutU16(t, ToU16((d.x + 1.0) * 32767.0));
            PutU16(t + 2, ToU16((d.y + 1.0) * 32767.0));
            PutU16(t + 4, ToU16((d.z + 1.0) * 32767.0));
        }
    });
}

void CPlugFileGen::GenerateIdentity(u32 width, u32 height, u32 nbComp) {
    Store(Identity, {width, height, nbComp});
    Define(width, height, 1, nbComp, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    const u32 n = GetNbComp();
    Fill2d(*this, n, [&](u8* t, u32 x, u32 y) {
        // A one-texel-wide or one-texel-tall image becomes a grey ramp along its long side;
        // otherwise byte 0 follows x, byte 1 follows y, and any further bytes are 0.
        if (width == 1) {
            std::memset(t, IntGradient(y, height), n);
        } else if (height == 1) {
            std::memset(t, IntGradient(x, width), n);
        } else {
            const u8 bytes[4] = {IntGradient(x, width), IntGradient(y, height), 0, 0};
            std::memcpy(t, bytes, std::min(n, 4u));
        }
    });
}

void CPlugFileGen::GeneratePixels(u32 width, u32 height, u32 nbComp, u32 format, u32 mipMaps) {
    StoreInts(Pixels, {width, height, nbComp, format, mipMaps});
    // Any format other than RGBA16 is defined as BGRA, but the requested format and mip flag stay
    // in the integers, so a body keeps them.
    Define(width, height, 1, nbComp, format == EFormat_RGBA16 ? EFormat_RGBA16 : EFormat_BGRA,
           mipMaps != 0, EDimension_2d);
    // MakePixels charges nothing for this kind, and no pixels are written here: ReadFromArchive
    // fills the block from the body.
    MakePixels();
}

void CPlugFileGen::GenerateDepth(u32 width, u32 height) {
    Store(Depth, {width, height});
    Define(width, height, 1, 1, EFormat_BGRA, false, EDimension_2d);
}

void CPlugFileGen::GenerateDepthCube(u32 size) {
    Store(DepthCube, {size});
    Define(size, size, 1, 1, EFormat_BGRA, false, EDimension_Cube);
}

void CPlugFileGen::GenerateRenderF(u32 width, u32 height, u32 nbComp) {
    Store(RenderF, {width, height, nbComp});
    Define(width, height, 1, nbComp, EFormat_RGBA16F, false, EDimension_2d);
}

void CPlugFileGen::GenerateIradiance(u32 width, u32 height, f32 power) {
    Store(Iradiance, {width, height}, {}, {power});
    Define(width, height, 1, 4, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    Fill2d(*this, 4, [&](u8* t, u32 x, u32 y) {
        std::memset(t, ToByte(RealGradient(x, width)), 3);
        // The colour is a horizontal grey ramp and alpha rises down the rows as ratio^power; with
        // power 2, height 3 and y 1, 255 * 0.25 truncates to 63.
        t[3] = ToByte(255.0 * std::pow(Ratio(y, height), f64(power)));
    });
}

void CPlugFileGen::GenerateSpecular(u32 width, f32 power) {
    Store(Specular, {width}, {}, {power});
    Define(width, 1, 1, 1, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    Fill2d(*this, 1, [&](u8* t, u32 x, u32) {
        // Power 0 gives a full row of 255 because pow(0, 0) is 1.
        t[0] = ToByte(255.0 * std::pow(Ratio(x, width), f64(power)));
    });
}

void CPlugFileGen::GenerateTestNormal(u32 width, u32 height, u32 nbComp) {
    Store(TestNormal, {width, height, nbComp});
    // Two or three 16-bit channels whatever count is asked for.
    const u32 n = std::clamp(nbComp, 2u, 3u);
    Define(width, height, 1, n, EFormat_RGBA16, false, EDimension_2d);
    if (!MakePixels())
        return;
    Fill2d(*this, 2 * n, [&](u8* t, u32 x, u32 y) {
        const f64 u = DiscCoordinate(x, width), v = DiscCoordinate(y, height);
        const f64 r = u * u + v * v;
        // Inside the unit disc the texel holds the hemisphere normal (u, v, sqrt(1 - r)); outside
        // it holds straight up, (0, 0, 1). The centre texel stores 32767, 32767 and 65534.
        const f64 c[3] = {r < 1.0 ? u : 0.0, r < 1.0 ? v : 0.0, r < 1.0 ? std::sqrt(1.0 - r) : 1.0};
        for (u32 k = 0; k < n; ++k)
            PutU16(t + 2 * k, SignedToU16(c[k]));
    });
}

void CPlugFileGen::GenerateRandNormal() {
    // Neither defines nor fills an image, and Dispatch refuses this kind, so it is never
    // regenerated.
    Store(RandNormal, {});
}

void CPlugFileGen::GenerateSpecularCube(u32 size, f32 power) {
    Store(SpecularCube, {size}, {}, {power});
    Define(size, size, 1, 1, EFormat_BGRA, false, EDimension_Cube);
    CMwCmdBufferCoreEntry entry;
    if (!MakePixels())
        return;
    FillCube(*this, 1, [&](u8* t, const G::SDirection& d) {
        // Raises the upward component to the power; every texel with z at or below 0 is 0, so the
        // -Z face is black.
        t[0] = ToByte(255.0 * std::pow(std::max(0.0, d.z), f64(power)));
    });
}

void CPlugFileGen::GenerateHemiReflec(u32 width, u32 height) {
    Store(HemiReflec, {width, height});
    Define(width, height, 1, 3, EFormat_RGBA16, false, EDimension_2d);
    if (!MakePixels())
        return;
    // Each texel is the vector (0, 0, 1) reflected about the hemisphere normal (u, v, f), i.e. d -
    // 2 (d . n) n; texels outside the disc store a zero vector, which encodes as 32767 in every
    // channel.
    Fill2d(*this, 6, [&](u8* t, u32 x, u32 y) {
        const f64 u = DiscCoordinate(x, width), v = DiscCoordinate(y, height);
        const f64 r = u * u + v * v;
        f64 c[3] = {0.0, 0.0, 0.0};
        if (r < 1.0) {
            const f64 f = std::sqrt(1.0 - r);
            c[0] = -2.0 * f * u;
            c[1] = -2.0 * f * v;
            c[2] = 1.0 - 2.0 * f * f;
            const f64 length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            if (length > 0.0)
                c[0] /= length, c[1] /= length, c[2] /= length;
        }
        for (u32 k = 0; k < 3; ++k)
            PutU16(t + 2 * k, SignedToU16(c[k]));
    });
}

void CPlugFileGen::GenerateCubeInvHemiReflec(u32 size) {
    Store(CubeInvHemiReflec, {size});
    Define(size, size, 1, 2, EFormat_RGBA16, false, EDimension_Cube);
    if (!MakePixels())
        return;
    FillCube(*this, 4, [&](u8* t, const G::SDirection& d) {
        // below is (1 - z) / 2, ranging from 0 straight up to 1 straight down; q scales x and y by
        // 0.5 / sqrt(below). d = (1, 0, 0) gives below 0.5, q about 0.707, and a first channel of
        // about 0.854 * 65535, i.e. 55937.
        const f64 below = (1.0 - d.z) * 0.5;
        if (!(below > 0.0)) {
            // Straight up: the centre of the map.
            PutU16(t, 0x7FFF);
            PutU16(t + 2, 0x7FFF);
            return;
        }
        const f64 q = 0.5 / std::sqrt(below);
        PutU16(t, ToU16(65535.0 * std::clamp((d.x * q + 1.0) * 0.5, 0.0, 1.0)));
        PutU16(t + 2, ToU16(65535.0 * std::clamp((d.y * q + 1.0) * 0.5, 0.0, 1.0)));
    });
}

void CPlugFileGen::GenerateSpecularsLA(u32 width, f32 powerA, f32 powerB) {
    Store(SpecularsLA, {width}, {}, {powerA, powerB});
    Define(width, 1, 1, 2, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    Fill2d(*this, 2, [&](u8* t, u32 x, u32) {
        // Two channels share the same x ramp, raised to two different powers.
        const f64 r = Ratio(x, width);
        t[0] = ToByte(255.0 * std::pow(r, f64(powerA)));
        t[1] = ToByte(255.0 * std::pow(r, f64(powerB)));
    });
}

namespace {

// Converts with alpha 1 and writes the result as B, G, R; the callers pass 0..1 ratios or stored
// reals as hue, saturation and value.
void PutHsv(u8* t, f64 h, f64 s, f64 v) {
    GmColor rgb;
    GmHsvToRgb(rgb, GmHsv{f32(h), f32(s), f32(v)}, 1.0f);
    t[0] = ToByte(255.0 * f64(rgb.b));
    t[1] = ToByte(255.0 * f64(rgb.g));
    t[2] = ToByte(255.0 * f64(rgb.r));
}

} // namespace

void CPlugFileGen::GenerateHueGradient(u32 width, u32 height, f32 saturation, f32 value) {
    Store(HueGradient, {width, height}, {}, {saturation, value});
    Define(width, height, 1, 3, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    // Hue runs across x and every row is the same.
    Fill2d(*this, 3, [&](u8* t, u32 x, u32) { PutHsv(t, Ratio(x, width), saturation, value); });
}

void CPlugFileGen::GenerateSLGradient(u32 width, u32 height, f32 hue) {
    Store(SLGradient, {width, height}, {}, {hue});
    Define(width, height, 1, 3, EFormat_BGRA, false, EDimension_2d);
    if (!MakePixels())
        return;
    // Saturation runs across x and value runs down y, with the stored hue held fixed.
    Fill2d(*this, 3,
           [&](u8* t, u32 x, u32 y) { PutHsv(t, hue, Ratio(x, width), Ratio(y, height)); });
}

void CPlugFileGen::GenerateVolumeRotate(u32 width, u32 height, u32 depth, u32 unused) {
    Store(VolumeRotate, {width, height, depth, unused});
    Define(width, height, depth, 4, EFormat_BGRA, false, EDimension_Volume);
    // Checks itself that the block covers every slice, because Fill2d writes one slice only; the
    // texel index uses u64 so x + y + slice cannot wrap, and the pattern repeats every 4 texels
    // along each axis.
    if (!MakePixels() || m_ByteSize < u64(width) * height * depth * 4)
        return;
    u8* t = m_Pixels;
    for (u32 slice = 0; slice < depth; ++slice)
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x, t += 4)
                std::memcpy(t, kVolumeTexels[(u64(x) + y + slice) % 4], 4);
}

void CPlugFileGen::GenerateSpecularCubeVect(u32 size, const Vec3& direction, f32 power) {
    // The direction is stored as the first three reals and the power as the fourth, which is the
    // order Dispatch reads back.
    Store(SpecularCubeVect, {size}, {}, {direction.x, direction.y, direction.z, power});
    Define(size, size, 1, 1, EFormat_BGRA, false, EDimension_Cube);
    CMwCmdBufferCoreEntry entry;
    if (!MakePixels())
        return;
    const f32 l[3] = {direction.x, direction.y, direction.z};
    FillCube(*this, 1, [&](u8* t, const G::SDirection& d) {
        t[0] = ToByte(255.0 * std::pow(std::max(0.0, Dot(d, l)), f64(power)));
    });
}

// Each level is split into quadrants: top-right and bottom-left take the level's colour and the
// other two are black.
void CPlugFileGen::GenerateTestMipMap(u32 width, u32 height) {
    Store(TestMipMap, {width, height});
    Define(width, height, 1, 3, EFormat_BGRA, true, EDimension_2d);
    if (!MakePixels())
        return;
    for (u32 level = 0;; ++level) {
        u32 w = 0, h = 0;
        // Walks levels until GetLevel returns null; on a level one texel wide or tall, w / 2 or h
        // / 2 is 0, so the coloured quadrants vanish and a 1 by 1 level is black.
        u8* t = GetLevel(0, level, nullptr, &w, &h);
        if (!t)
            break;
        const u8* colour = kMipColours[std::min(level, 11u)];
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x, t += 3)
                PutBgr(t, (x < w / 2) != (y < h / 2) ? colour : kBlack);
    }
}

void CPlugFileGen::GenerateSpecCubeVectRgb(u32 size, const Vec4& colour, const Vec3& direction,
                                           f32 power) {
    Store(SpecCubeVectRgb, {size}, {colour}, {direction.x, direction.y, direction.z, power});
    Define(size, size, 1, 3, EFormat_BGRA, false, EDimension_Cube);
    CMwCmdBufferCoreEntry entry;
    if (!MakePixels())
        return;
    const f32 l[3] = {direction.x, direction.y, direction.z};
    FillCube(*this, 3, [&](u8* t, const G::SDirection& d) {
        // k is the 0..255 intensity after byte truncation, scaled per channel: with k 200 and
        // colour (1, 0.5, 0), red is 200, green 100 and blue 0.
        const f64 k = ToByte(255.0 * std::pow(std::max(0.0, Dot(d, l)), f64(power)));
        t[0] = ToByte(k * f64(colour.z));
        t[1] = ToByte(k * f64(colour.y));
        t[2] = ToByte(k * f64(colour.x));
    });
}

void CPlugFileGen::GenerateDdxInMipMap(u32 width) {
    StoreInts(DdxInMipMap, {width});
    Define(width, 1, 1, 1, EFormat_RGBA16, true, EDimension_2d);
    if (!MakePixels())
        return;
    // The bit length of the width, which is the level count of a halving chain: width 8 gives 4
    // levels (8, 4, 2, 1), and width 0 gives none, so the loop below never runs.
    const u32 levels = 32 - u32(std::countl_zero(width));
    // Level 0 is left as MakePixels made it; level l gets 0xFFFF >> (levels - 1 - l), so width 8
    // gives 0x3FFF, 0x7FFF and 0xFFFF on levels 1 to 3.
    for (u32 level = 1; level < levels; ++level) {
        u32 w = 0, size = 0;
        u8* t = GetLevel(0, level, &size, &w, nullptr);
        if (!t)
            break;
        const u16 value = u16(0xFFFFu >> (levels - 1 - level));
        for (u32 x = 0; x < w; ++x)
            PutU16(t + 2 * x, value);
    }
}

// ---------------------------------------------------------------------------------------------
// Regeneration

bool CPlugFileGen::Dispatch() {
    const u32 kind = m_GenKind;
    // RandNormal is refused here, so its empty parameters never reach a generator.
    if (kind >= GenKindCount || kind == RandNormal)
        return false;
    const SNeeds& needs = kNeeds[kind];
    if (m_IntParams.m_Count < needs.Ints || m_VecParams.m_Count < needs.Vecs ||
        m_RealParams.m_Count < needs.Reals) {
        ClassicLogFormatLine("CPlugFileGen : %s needs %u integers, %u vectors and %u reals; %u, "
                             "%u and %u are stored, nothing is generated",
                             kGenKindNames[kind], needs.Ints, needs.Vecs, needs.Reals,
                             m_IntParams.m_Count, m_VecParams.m_Count, m_RealParams.m_Count);
        return false;
    }
    const u32* n = m_IntParams.m_Items;
    const f32* r = m_RealParams.m_Items;
    // A zero vector stands in when none is stored; only Plain and SpecCubeVectRgb read it, and
    // both require one above.
    const Vec4 c = m_VecParams.m_Count ? m_VecParams.m_Items[0] : Vec4{};
    // Each generator stores its own arguments again, so after this call the integers hold exactly
    // what the kind reads: extra entries are dropped, and a three-integer Pixels body gains its
    // format and mip flag.
    switch (kind) {
        case Checker:
            GenerateChecker(n[0]);
            break;
        case LightMap:
            GenerateLightMap(n[0], n[1]);
            break;
        case Plain:
            GeneratePlain(c, n[0], n[1], n[2]);
            break;
        case Point:
            GeneratePoint(n[0], n[1], n[2]);
            break;
        case Shade:
            GenerateShade(n[0], n[1]);
            break;
        case Render:
            GenerateRender(n[0], n[1], n[2]);
            break;
        case RenderCube:
            GenerateRenderCube(n[0], n[1]);
            break;
        case CubeNormals:
            GenerateCubeNormals(n[0], n[1]);
            break;
        case Identity:
            GenerateIdentity(n[0], n[1], n[2]);
            break;
        case Pixels: {
            const u32 count = m_IntParams.m_Count;
            // The format and mip flag are optional and default to 0.
            GeneratePixels(n[0], n[1], n[2], count >= 4 ? n[3] : 0, count >= 5 ? n[4] : 0);
            break;
        }
        case Depth:
            GenerateDepth(n[0], n[1]);
            break;
        case DepthCube:
            GenerateDepthCube(n[0]);
            break;
        case RenderF:
            GenerateRenderF(n[0], n[1], n[2]);
            break;
        case Iradiance:
            GenerateIradiance(n[0], n[1], r[0]);
            break;
        case Specular:
            GenerateSpecular(n[0], r[0]);
            break;
        case TestNormal:
            GenerateTestNormal(n[0], n[1], n[2]);
            break;
        case SpecularCube:
            GenerateSpecularCube(n[0], r[0]);
            break;
        case HemiReflec:
            GenerateHemiReflec(n[0], n[1]);
            break;
        case CubeInvHemiReflec:
            GenerateCubeInvHemiReflec(n[0]);
            break;
        case SpecularsLA:
            GenerateSpecularsLA(n[0], r[0], r[1]);
            break;
        case HueGradient:
            GenerateHueGradient(n[0], n[1], r[0], r[1]);
            break;
        case SLGradient:
            GenerateSLGradient(n[0], n[1], r[0]);
            break;
        case VolumeRotate:
            GenerateVolumeRotate(n[0], n[1], n[2], n[3]);
            break;
        case SpecularCubeVect:
            GenerateSpecularCubeVect(n[0], Vec3{r[0], r[1], r[2]}, r[3]);
            break;
        case TestMipMap:
            GenerateTestMipMap(n[0], n[1]);
            break;
        case SpecCubeVectRgb:
            GenerateSpecCubeVectRgb(n[0], c, Vec3{r[0], r[1], r[2]}, r[3]);
            break;
        // Every other kind below GenKindCount has its own case and RandNormal returned above, so
        // only DdxInMipMap reaches here.
        default:
            GenerateDdxInMipMap(n[0]);
            break;
    }
    return true;
}

namespace {

// Process-wide: SetLoadLimit changes it for every instance and every later load.
constinit u64 s_LoadLimit = CPlugFileGen::s_MaxGeneratedBytes;

// What the archive load under way has generated so far (its number as SystemArchiveOutermostLoad
// gives it, 0 for none), and whether it was refused an image.
struct SLoadCharge {
    // 0 means that no load has been charged yet.
    u64 Load;
    u64 Bytes;
    // Set after the first refusal in a load, so that load logs only once.
    bool Refused;
};
constinit SLoadCharge s_LoadCharge{};

} // namespace

u64 CPlugFileGen::GetLoadLimit() {
    return s_LoadLimit;
}

void CPlugFileGen::SetLoadLimit(u64 bytes) {
    s_LoadLimit = bytes;
}

bool CPlugFileGen::MakePixels() {
    // During the sizing pass of ReadFromArchive this returns false, so each generator stops right
    // after Define and leaves only the image word and sizes set.
    if (m_SizingOnly)
        return false;
    // A "Pixels" image holds what its body stored; every other kind makes what its parameters
    // ask, charged here, before its block is reserved.
    const u64 size = m_GenKind == Pixels ? 0 : ByteSize(true);
    const char* kind = m_GenKind < GenKindCount ? kGenKindNames[m_GenKind] : "?";
    if (size > s_MaxGeneratedBytes) {
        ClassicLogFormatLine("CPlugFileGen : %s image of %" PRIu64
                             " bytes not generated, above the generated bound of %u bytes",
                             kind, size, s_MaxGeneratedBytes);
        return false;
    }
    // Charging applies only inside an archive load and only to non-empty images; a new load number
    // resets the running total.
    if (const u64 load = SystemArchiveOutermostLoad(); load != 0 && size != 0) {
        if (s_LoadCharge.Load != load)
            s_LoadCharge = {load, 0, false};
        // Written so it cannot overflow Bytes + size: with limit 100, 70 already charged and size
        // 40, 70 > 60 refuses.
        if (size > s_LoadLimit || s_LoadCharge.Bytes > s_LoadLimit - size) {
            if (!s_LoadCharge.Refused)
                ClassicLogFormatLine("CPlugFileGen : %s image of %" PRIu64
                                     " bytes not generated: the images one load generates make "
                                     "at most %" PRIu64 " bytes",
                                     kind, size, s_LoadLimit);
            s_LoadCharge.Refused = true;
            SystemArchiveCutLoad();
            return false;
        }
        // Charged before the block is reserved, so a failed reservation still counts against the
        // load.
        s_LoadCharge.Bytes += size;
    }
    return EnsurePixelBuffer();
}

bool CPlugFileGen::Regenerate() {
    if (!Dispatch())
        return false;
    // The owner is updated only after a successful dispatch.
    if (m_Owner)
        m_Owner->UpdateFromImage();
    return true;
}

i32 CPlugFileGen::EnsureLoaded() {
    // 1 only when the image was regenerated and IsLoaded reports it loaded.
    return Regenerate() && IsLoaded() ? 1 : 0;
}

bool CPlugFileGen::CanReloadPixels() const {
    // Pixels is excluded because its bytes come from the body and cannot be rebuilt from
    // parameters; RandNormal is excluded because Dispatch refuses it.
    return ArePixelsLoaded() && m_GenKind < GenKindCount && m_GenKind != Pixels &&
           m_GenKind != RandNormal;
}

// ---------------------------------------------------------------------------------------------
// Archive body

i32 CPlugFileGen::ReadFromArchive(CClassicArchive& archive) {
    u32 first = 0;
    archive.ReadUInts(&first, 1);
    // A set high bit marks the current layout: version word, then kind, then three arrays. A clear
    // high bit is an older body that starts with the kind itself and has no reals.
    const bool current = (first & 0x80000000u) != 0;
    // Any other version with the high bit set is refused before anything more is read.
    if (current && first != s_ArchiveVersion)
        RefuseBody("unknown body version", first & 0x7FFFFFFFu);
    u32 kind = first;
    if (current)
        archive.ReadUInts(&kind, 1);
    CFastArray<u32> ints;
    CFastArray<Vec4> vecs;
    CFastArray<f32> reals;
    ReadArray(archive, ints);
    ReadArray(archive, vecs);
    if (current)
        ReadArray(archive, reals);
    else if (kind == Render && ints.m_Count >= 3)
        ints[2] = ints[2] ? 4 : 3; // older bodies stored an alpha flag for the components
    else if (kind == RenderCube && ints.m_Count >= 2)
        ints[1] = ints[1] ? 4 : 3;
    // The parameters are installed only after all three arrays have been read, so a throw from a
    // read leaves the previous parameters in place.
    m_GenKind = kind;
    Take(m_IntParams, ints);
    Take(m_VecParams, vecs);
    Take(m_RealParams, reals);

    // The image these parameters define, checked before anything is reserved.
    m_SizingOnly = true;
    const bool defined = Dispatch();
    m_SizingOnly = false;
    // Saturates, so a size over 4 GiB still fails the u32 checks below instead of wrapping small.
    const auto asU32 = [](u64 size) { return size > UINT32_MAX ? UINT32_MAX : u32(size); };
    if (kind == Pixels) {
        if (!defined)
            RefuseBody("a Pixels body without its size, integers", m_IntParams.m_Count);
        // A Pixels body must contain its bytes, so the size is checked against the bytes left and
        // the image limit; other kinds are held to the generated bound.
        archive.CheckReadSize(asU32(ByteSize(false)),
                              u32(std::min<u64>(GetImageLimit(), UINT32_MAX)));
    } else if (defined) {
        archive.CheckSizeLimit(asU32(ByteSize(true)), s_MaxGeneratedBytes);
    }

    // The real pass reserves and fills the block, or for Pixels only reserves it; its result is
    // not checked, so a refused image still lets the body finish reading.
    Regenerate();
    if (kind == Pixels) {
        // The stored pixels are a picture of the file's bytes: what is made of them later (a mip
        // chain) is held to those bytes' picture limit.
        m_InputBytes = archive.GetStoredBytes();
        const u32 size = u32(ByteSize(false));
        // With no block, or one that is too small (for instance refused by a limit), the stored
        // bytes are skipped so the archive stays aligned with what follows.
        if (m_Pixels && m_ByteSize >= size)
            archive.ReadRaw(m_Pixels, size);
        else
            archive.SkipRaw(size);
    }
    return 1;
}

i32 CPlugFileGen::WriteToArchive(CClassicArchive& archive) {
    // Always writes the current layout, so an older body read earlier is saved with its converted
    // Render component counts and an empty reals array.
    const u32 head[2] = {s_ArchiveVersion, m_GenKind};
    archive.WriteUInts(head, 2);
    WriteArray(archive, m_IntParams);
    WriteArray(archive, m_VecParams);
    WriteArray(archive, m_RealParams);
    if (m_GenKind == Pixels) {
        const u64 size = ByteSize(false);
        // For Pixels, writes the block's level-0-and-chain bytes exactly as ByteSize(false) counts
        // them, matching what ReadFromArchive reads.
        if (m_Pixels && m_ByteSize >= size) {
            archive.WriteRaw(m_Pixels, u32(size));
        } else {
            // No block (refused by the image limit): the zeroed pixels a read would make.
            if (size > std::min<u64>(GetImageLimit(), UINT32_MAX))
                RefuseBody("Pixels image above the image limit, bytes",
                           u32(std::min<u64>(size, UINT32_MAX)));
            static constexpr u8 kZeros[4096] = {};
            // Zeros are written in 4096-byte pieces until size bytes are out, so the body length
            // always matches what a read expects.
            for (u64 left = size; left > 0;) {
                const u32 piece = u32(std::min<u64>(left, sizeof kZeros));
                archive.WriteRaw(kZeros, piece);
                left -= piece;
            }
        }
    }
    return 1;
}
