/*
 * Animates one texture layer of a shader over a phase in [0, 1]. CFuncShaderLayerUV finds its
 * layer by name and keeps the index in a per-shader FuncLayerState. Each evaluation either writes
 * the layer's texture-coordinate transform or, for the copy type, fills the layer's bitmap with
 * one cell, or a blend of two cells, of another bitmap's atlas. Parameters live in numbered words
 * that one signal type reads as floats and another as counts or flags, so SetSignalType resets
 * them to the new type's defaults and UpdateCells recomputes the cell sizes whenever counts, flags
 * or the copied bitmap change. The member accessors and the chunk reader feed those words, and
 * NameLayersOf refreshes layer names through nested function lists.
 */
#include "plug/func/FuncShaderLayerUV.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/math/Iso.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugBitmapMembers.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugShader.h"
#include "system/fid/SystemFidFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// The enum follows the member table's ids in order, starting at the LayerName id, so the member
// switches can name members and SetParamVirtual can test the range mLayerEnum to
// mEnableSmoothBlend.
enum : u32 {
    mLayerName = 0x05015000,
    mLayerEnum,
    mSignalType,
    mBase,
    mAmplitude,
    mOffset,
    mScale,
    mAngleStart,
    mAngleEnd,
    mNbSubTexture,
    mNbSubTexturePerLine,
    mEnablePingPong,
    mEnableSmooth,
    mEnableMipMapping,
    mEnableBlending,
    mEnableSmoothBlend,
    mBitmapCopy,
};

// The SignalType member's value names, by index, in the same order TypeChunk lists the types.
constexpr const char* kSignalTypeNames[] = {
    "TransLinear",      "TransCircular",  "Rotate", "TransSubTexture",
    "TransLinearScale", "CopySubTexture", "Scale",  "Reset"};
constexpr const char* kXyNames[] = {"x", "y"};
constexpr CMwClassInfo* kBitmapClass = &CPlugBitmap::s_ClassInfo;

// The constants of the animation, in single precision.
constexpr f32 kFrameScale = 0.99999f;
constexpr f32 kPi = 3.1415927f;

// A frame number far past any atlas: phases only a direct call can give stay defined.
constexpr f32 kFrameLimit = 1.0e15f;

// The member value arrives untyped, so its bytes are copied rather than read through a cast, which
// needs no alignment.
u32 ReadU32(const void* value) {
    u32 v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

f32 ReadF32(const void* value) {
    f32 v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// The smallest power of two at or above n; 1 for 0.
u32 PowerOfTwoAbove(u32 n) {
    // Examples: 48 gives 64, 64 stays 64 and 0 gives 1.
    return n <= 1 ? 1 : std::bit_ceil(n);
}

// The pending bit of a bitmap's pixel update.
bool TakePending(CPlugBitmap& bitmap) {
    // Answers true only when the bit was set, and clears it, so a second call without a new update
    // answers false.
    if (!(bitmap.m_Flags[1] & CPlugBitmap::s_PixelUpdateDoneBit))
        return false;
    bitmap.m_Flags[1] &= ~CPlugBitmap::s_PixelUpdateDoneBit;
    return true;
}

void AppendFileName(CClassicString& line, CSystemFid* fid) {
    CClassicWideString name;
    // The cast needs a file fid, so each caller tests IsFileFid first.
    static_cast<CSystemFidFile*>(fid)->GetFullFileName(name);
    ClassicLogAppendWideText(line, name);
}

bool IsFileFid(CSystemFid* fid) {
    return fid && fid->IsKindOf(CSystemFidFile::s_ClassId);
}

// The shader's layer count and layer at an index, as GetLayerCount and GetLayer answer them, read
// from its layer list without their virtual calls when it keeps one: an evaluation needs both
// for every animation at every frame.
u32 LayerCountOf(CPlugShader& shader) {
    // With no layer list, both helpers fall back to the virtual calls; LayerOf answers null for an
    // index past the list.
    const CFastBuffer<CPlugBitmapApply*>* list = shader.GetLayerList();
    return list ? list->m_Count : shader.GetLayerCount();
}

CPlugBitmapAddress* LayerOf(CPlugShader& shader, u32 index) {
    const CFastBuffer<CPlugBitmapApply*>* list = shader.GetLayerList();
    if (!list)
        return shader.GetLayer(index);
    return index < list->m_Count ? list->m_Items[index] : nullptr;
}

// The shallowest depth at which each list of one walk was walked. A list met again no shallower
// has nothing more to name (the earlier walk reached at least as far below it, and naming an
// animation again gives it the same name), so lists that share lists are walked at most once
// per depth rather than once per path through them.
using WalkedDepths = std::unordered_map<const CFuncShader*, u32>;

// Recurses through lists, one depth step per level. Example: a list holding list B twice walks B
// once at depth 1, and the second meeting returns early. If B is first met at depth 3 and later at
// depth 1, it is walked again and its recorded depth becomes 1.
void NameLayersWithin(CFuncShader* func, CPlugShader& shader, u32 depth, WalkedDepths& walked) {
    if (!func)
        return;
    if (func->IsKindOf(CFuncShaders::s_ClassId)) {
        const auto [known, first] = walked.try_emplace(func, depth);
        if (!first) {
            if (known->second <= depth)
                return;
            known->second = depth;
        }
        // The list is recorded before this check, so a list at the limit logs on each meeting that
        // is shallower than the one before.
        if (depth >= CFuncShaders::s_MaxDepth) {
            ClassicLogFormatLine("CFuncShaders: lists nested deeper than %u are not walked",
                                 CFuncShaders::s_MaxDepth);
            return;
        }
        auto* list = static_cast<CFuncShaders*>(func);
        for (u32 i = 0; i < list->GetCount(); ++i)
            NameLayersWithin(list->GetAt(i), shader, depth + 1, walked);
        return;
    }
    if (!func->IsKindOf(CFuncShaderLayerUV::s_ClassId))
        return;
    auto* anim = static_cast<CFuncShaderLayerUV*>(func);
    // An index of -1 means none is stored, and the name is left as it is.
    if (anim->m_LayerIndex == -1)
        return;
    if (u32(anim->m_LayerIndex) >= shader.GetLayerCount()) {
        // The degree sign is the single byte of the log's narrow text.
        ClassicLogFormatLine("FuncShaderLayerUV : can't find name of shader's layer n\xB0%d",
                             anim->m_LayerIndex);
        // An index past the shader's layers clears the name, so a later CreateState cannot find
        // the layer.
        anim->SetLayerName("");
        return;
    }
    shader.GetLayerName(u32(anim->m_LayerIndex), anim->m_LayerName);
}

} // namespace

// Only LayerName is a stored field. Every other member is virtual and is answered by id in the
// ParamVirtual methods below; AngleStart and AngleEnd are ranges from 0 to 360, and BitmapCopy
// takes CPlugBitmap nods.
#define CFUNCSHADERLAYERUV_MEMBERS(X)                                                              \
    X(String, 0x05015000, "LayerName", MW_FIELD(m_LayerName), "LayerName", 0x03, 0x380)            \
    X(Enum, 0x05015001, "LayerEnum", MW_VIRTUAL(""), "Layer", 0x33, 0x380, "", MwNoEnumNames)      \
    X(Enum, 0x05015002, "SignalType", MW_VIRTUAL(""), "SignalType", 0x33, 0x380, "",               \
      kSignalTypeNames)                                                                            \
    X(Vec2, 0x05015003, "Base", MW_VIRTUAL(""), "Base", 0x33, 0x380, kXyNames)                     \
    X(Vec2, 0x05015004, "Amplitude", MW_VIRTUAL(""), "Amplitude", 0x33, 0x380, kXyNames)           \
    X(Vec2, 0x05015005, "Offset", MW_VIRTUAL(""), "Offset", 0x33, 0x380, kXyNames)                 \
    X(Vec2, 0x05015006, "Scale", MW_VIRTUAL(""), "Scale", 0x33, 0x380, kXyNames)                   \
    X(RealRange, 0x05015007, "AngleStart", MW_VIRTUAL(""), "AngleStart", 0x33, 0x380, 0.0f,        \
      360.0f)                                                                                      \
    X(RealRange, 0x05015008, "AngleEnd", MW_VIRTUAL(""), "AngleEnd", 0x33, 0x380, 0.0f, 360.0f)    \
    X(Natural, 0x05015009, "NbSubTexture", MW_VIRTUAL(""), "NbSubTexture", 0x33, 0x380)            \
    X(Natural, 0x0501500A, "NbSubTexturePerLine", MW_VIRTUAL(""), "NbSubTex Per line", 0x33,       \
      0x380)                                                                                       \
    X(Bool, 0x0501500B, "EnablePingPong", MW_VIRTUAL(""), "PingPong", 0x33, 0x380)                 \
    X(Bool, 0x0501500C, "EnableSmooth", MW_VIRTUAL(""), "Smooth", 0x33, 0x380)                     \
    X(Bool, 0x0501500D, "EnableMipMapping", MW_VIRTUAL(""), "MipMapping", 0x33, 0x380)             \
    X(Bool, 0x0501500E, "EnableBlending", MW_VIRTUAL(""), "Blending", 0x33, 0x380)                 \
    X(Bool, 0x0501500F, "EnableSmoothBlend", MW_VIRTUAL(""), "SmoothBlend", 0x33, 0x380)           \
    X(Class, 0x05015010, "BitmapCopy", MW_VIRTUAL(""), "BitmapToCopy", 0xFF, 0x3FA0, kBitmapClass, \
      1)
// The chunk ids the class registers, 0x05015000 to 0x05015014; ArchiveChunk reads each of them,
// and several are empty.
#define CFUNCSHADERLAYERUV_CHUNKS(X)                                                               \
    X(0x05015000, 1)                                                                               \
    X(0x05015001, 1)                                                                               \
    X(0x05015002, 1) X(0x05015003, 1) X(0x05015004, 1) X(0x05015005, 3) X(0x05015006, 1)           \
        X(0x05015007, 1) X(0x05015008, 1) X(0x05015009, 1) X(0x0501500A, 1) X(0x0501500B, 1)       \
            X(0x0501500C, 1) X(0x0501500D, 1) X(0x0501500E, 1) X(0x0501500F, 1) X(0x05015010, 1)   \
                X(0x05015011, 1) X(0x05015012, 1) X(0x05015013, 1) X(0x05015014, 1)

MW_DEFINE_CLASS(CFuncShaderLayerUV, MwFactory<CFuncShaderLayerUV>, CFUNCSHADERLAYERUV_MEMBERS,
                CFUNCSHADERLAYERUV_CHUNKS);

CFuncShaderLayerUV::CFuncShaderLayerUV() {
    m_LayerName.Assign("EnvMap");
    // Words 3 and 4 (the amplitude pair) start at 1.0, the same values SetSignalType gives
    // TransLinear.
    SetReal(3, 1.0f);
    SetReal(4, 1.0f);
}

f32 CFuncShaderLayerUV::GetReal(u32 n) const {
    // Words are numbered from 1: GetReal(3) reinterprets m_Words[2] bit for bit. This lets one
    // word hold a count for one type and a real for another.
    return std::bit_cast<f32>(m_Words[n - 1]);
}

void CFuncShaderLayerUV::SetReal(u32 n, f32 value) {
    m_Words[n - 1] = std::bit_cast<u32>(value);
}

CPlugBitmap* CFuncShaderLayerUV::GetBitmapCopy() const {
    // The cast relies on the setters storing only CPlugBitmap nods: SetBitmapCopy takes one, and
    // ArchiveBitmapCopy drops anything else.
    return static_cast<CPlugBitmap*>(m_BitmapCopy.Get());
}

// ---------------------------------------------------------------------------------------------
// Operations

void CFuncShaderLayerUV::SetSignalType(u32 type) {
    // Only the type bits change; the shaping bits above them are carried over by the last line. An
    // unchanged type returns early, so the parameters already set are kept.
    type &= s_TypeMask;
    if (type == GetSignalType())
        return;
    // The test reads the old type: leaving CopySubTexture gives up the bitmap, since only that
    // type holds one.
    if (IsType(SignalType::CopySubTexture))
        m_BitmapCopy.Set(nullptr);
    const auto setPair = [&](u32 first, f32 x, f32 y) {
        SetReal(first, x);
        SetReal(first + 1, y);
    };
    // Writes the new type's defaults into the shared words. Linear types use base 1-2 and
    // amplitude 3-4; TransCircular adds phase offsets 5-6. Rotate uses a pivot in 1-2 and start
    // and end angles in degrees in 3-4. The sub-texture types keep integer counts in words 1 and
    // 2.
    switch (SignalType(type)) {
        case SignalType::TransLinear:
            setPair(1, 0.0f, 0.0f);
            setPair(3, 1.0f, 1.0f);
            break;
        case SignalType::TransCircular:
            setPair(1, 0.0f, 0.0f);
            setPair(3, 1.0f, 1.0f);
            setPair(5, 0.0f, 0.0f);
            break;
        case SignalType::Rotate:
            setPair(1, 0.5f, 0.5f);
            setPair(3, 0.0f, 360.0f);
            break;
        case SignalType::TransSubTexture:
            SetWord(1, 1);
            SetWord(2, 1);
            break;
        case SignalType::TransLinearScale:
            setPair(1, 0.0f, 0.0f);
            setPair(3, 1.0f, 1.0f);
            setPair(5, 1.0f, 1.0f);
            break;
        case SignalType::CopySubTexture:
            SetWord(1, 1);
            SetWord(2, 1);
            // Word 5 holds the copy flags; a new copy starts with no mipmapping and no blending.
            SetWord(5, GetWord(5) & ~(s_MipMappingBit | s_BlendingBit | s_SmoothBlendBit));
            break;
        case SignalType::Scale:
            setPair(1, 1.0f, 1.0f);
            setPair(3, 0.5f, 0.5f);
            setPair(5, 0.0f, 0.0f);
            break;
        // Reset and stored values past it keep the words as they are.
        default:
            break;
    }
    m_Type = (m_Type & ~s_TypeMask) | type;
}

void CFuncShaderLayerUV::UpdateCells() {
    // The setters and the reader never store a count of 0, but the members that share the words
    // can: such a count acts as 1.
    const u64 perLine = std::max<u32>(GetWord(2), 1);
    // Rows round up and are computed in 64 bits, so a count near 2^32 cannot wrap. Example: 10
    // cells at 4 per line give 3 rows.
    const u64 rows = std::max<u64>((u64(GetWord(1)) + perLine - 1) / perLine, 1);
    if (IsType(SignalType::TransSubTexture)) {
        // The cell size in texture units for the transform. With 4 per line and 3 rows, reals 3
        // and 4 become 0.25 and 0.3333.
        SetReal(3, 1.0f / f32(perLine));
        SetReal(4, 1.0f / f32(rows));
        return;
    }
    if (!IsType(SignalType::CopySubTexture) || !GetBitmapCopy())
        return;
    const CPlugFileImg* image = GetBitmapCopy()->GetImage();
    // Pixel cell size, cut to 16 bits. A 256 by 192 image with 4 per line and 3 rows gives 64 by
    // 64 cells; no image gives 0, and EvaluateCopy then copies nothing.
    const u32 cellW = u16((image ? image->m_Width : 0) / perLine);
    const u32 cellH = u16((image ? image->m_Height : 0) / rows);
    // Past 32768 the power of two does not fit its 16 bits: it reads as 0 and no copy is made.
    const u32 potW = u16(PowerOfTwoAbove(cellW));
    const u32 potH = u16(PowerOfTwoAbove(cellH));
    // Word 3 packs the cell size and word 4 the power-of-two size: width in the low 16 bits,
    // height in the high.
    SetWord(3, cellW | cellH << 16);
    SetWord(4, potW | potH << 16);
    // A cell that already has power-of-two sides, with blending off, lets EvaluateCopy take its
    // region-copy path instead of the blend path.
    const bool exact = !(GetWord(5) & s_BlendingBit) && cellW == potW && cellH == potH;
    SetWord(5, exact ? GetWord(5) | s_ExactCopyBit : GetWord(5) & ~s_ExactCopyBit);
}

void CFuncShaderLayerUV::SetBitmapCopy(CPlugBitmap* bitmap) {
    // Other types never hold a bitmap. The cells are recomputed because their pixel size depends
    // on the bitmap's image.
    if (!IsType(SignalType::CopySubTexture))
        return;
    m_BitmapCopy.Set(bitmap);
    UpdateCells();
}

// ---------------------------------------------------------------------------------------------
// Evaluation

FuncState* CFuncShaderLayerUV::CreateState(CPlugShader* target) {
    if (!target)
        return new FuncLayerState(u32(-1));
    const i32 found = target->FindLayerByName(m_LayerName.GetText());
    if (found >= 0)
        return new FuncLayerState(u32(found));
    // The log line names the shader's file when its fid is a file; otherwise it names the first
    // layer bitmap that comes from a file.
    CClassicString& line = g_ClassicLogLine;
    line.Assign("[Func] Can't find layer \"");
    ClassicLogAppendText(line, m_LayerName);
    line.Append("\"");
    if (IsFileFid(target->GetFid())) {
        line.Append(" in ");
        AppendFileName(line, target->GetFid());
    } else {
        line.Append(" using ");
        for (u32 i = 0; i < target->GetLayerCount(); ++i) {
            CPlugBitmapAddress* layer = target->GetLayer(i);
            CPlugBitmap* bitmap = layer ? layer->GetBitmap() : nullptr;
            if (bitmap && IsFileFid(bitmap->GetFid())) {
                AppendFileName(line, bitmap->GetFid());
                break;
            }
        }
    }
    line.Append("\r\n");
    ClassicLogWriteLine();
    // Falls back to the last layer. With no layers the index wraps to u32(-1), which EvaluateBound
    // drops on every evaluation.
    return new FuncLayerState(target->GetLayerCount() - 1);
}

void CFuncShaderLayerUV::Frame(f32 c, f32* framePos, i64* frame) const {
    // The scale keeps f below the cell count even at a phase of 1: 8 cells at c = 1 give f =
    // 7.99992 and frame 7. For a fractional f the frame is its floor. A whole f is a tie, which
    // nearbyint breaks to even under the default rounding mode: 4.0 gives 4, 3.0 gives 2.
    const f32 f = kFrameScale * f32(GetWord(1)) * c;
    const f32 g = std::nearbyint(f - 0.5f);
    *framePos = f;
    *frame = i64(std::clamp(g, -kFrameLimit, kFrameLimit));
}

void CFuncShaderLayerUV::EvaluateAtTime(i32 timeMs, CPlugShader* target, FuncState** slot) {
    if (!slot)
        return;
    // The qualified call skips virtual dispatch, so this class's state is made even if a derived
    // class overrides CreateState. The state is made even without a target.
    if (!*slot)
        *slot = CFuncShaderLayerUV::CreateState(target);
    if (target)
        EvaluateBound(PhaseAtTime(m_Period, timeMs), target, slot);
}

void CFuncShaderLayerUV::Evaluate(f32 phase, CPlugShader* target, FuncState** slot) {
    // Here state creation is left to EvaluateBound.
    if (target && slot)
        EvaluateBound(phase, target, slot);
}

[[gnu::always_inline]] inline void CFuncShaderLayerUV::EvaluateBound(f32 phase, CPlugShader* target,
                                                                     FuncState** slot) {
    // A state made by another function is made again.
    if (*slot && (*slot)->GetKind() != 1) {
        delete *slot;
        *slot = nullptr;
    }
    if (!*slot)
        *slot = CreateState(target);
    // Only a direct call can give a phase that is not a number: it acts as 0.
    f32 c = std::isfinite(phase) ? phase : 0.0f;
    // One test for both shapings: most animations use neither.
    const u32 typeWord = m_Type;
    if (typeWord & (s_PingPongBit | s_SmoothBit)) {
        // Ping-pong maps 0, 0.25, 0.5 and 1 to 1, 0.5, 0 and 1, so the value runs down and back up
        // once per period.
        if (typeWord & s_PingPongBit)
            c = std::fabs(c - 0.5f) * 2.0f;
        // Smoothing eases the ends: 0, 0.5 and 1 stay 0, 0.5 and 1, with a flat slope at 0 and 1.
        // It runs after ping-pong when both bits are set.
        if (typeWord & s_SmoothBit)
            c = 0.5f - 0.5f * std::cos(kPi * c);
        // Ping-pong shaping doubles the phase: near the float range's end it overflows, and acts
        // as 0.
        if (!std::isfinite(c))
            c = 0.0f;
    }

    const u32 index = static_cast<FuncLayerState*>(*slot)->m_LayerIndex;
    // A layer index past the count, for example after layers were removed, drops the state; the
    // next evaluation finds the layer by name again.
    if (index >= LayerCountOf(*target)) {
        delete *slot;
        *slot = nullptr;
        return;
    }
    CPlugBitmapAddress* layer = LayerOf(*target, index);
    if (!layer)
        return;
    const SignalType type = SignalType(typeWord & s_TypeMask);
    // Reset only takes the transform off a layer that has one, through SetTransform(false, true).
    if (type == SignalType::Reset) {
        if (layer->m_TexCoordTransfo)
            layer->SetTransform(false, true);
        return;
    }
    if (type == SignalType::CopySubTexture) {
        EvaluateCopy(c, *layer);
        return;
    }
    // SetSignalType stores any value within the type mask, so values past Reset reach here and do
    // nothing.
    if (type > SignalType::Reset)
        return;
    // The transform is made on first use, and every later evaluation rewrites it in place.
    if (!layer->m_TexCoordTransfo)
        layer->SetTransform(true, true);
    Iso3& iso = *layer->m_TexCoordTransfo;
    const f32 bx = GetReal(1), by = GetReal(2), ax = GetReal(3), ay = GetReal(4);
    const f32 ox = GetReal(5), oy = GetReal(6);
    const auto setDiagonal = [&](f32 x, f32 y) {
        iso.R.m00 = x;
        iso.R.m01 = 0.0f;
        iso.R.m10 = 0.0f;
        iso.R.m11 = y;
    };
    switch (type) {
        case SignalType::TransLinear:
            setDiagonal(1.0f, 1.0f);
            // Example: base (0, 0), amplitude (1, 1) and c = 0.25 give a translation of (0.25,
            // 0.25).
            iso.t = {bx + c * ax, by + c * ay};
            break;
        case SignalType::TransCircular:
            setDiagonal(1.0f, 1.0f);
            // An ellipse of radii ax and ay around the base; ox and oy shift each axis's phase in
            // turns. With zero offsets, c = 0.25 gives (bx, by + ay).
            iso.t = {bx + ax * std::cos(2.0f * kPi * (c + ox)),
                     by + ay * std::sin(2.0f * kPi * (c + oy))};
            break;
        case SignalType::Rotate: {
            // The angle runs from the start (ax) to the end (ay) in degrees, then turns into
            // radians. The translation b - R b keeps the pivot fixed. Example: pivot (0.5, 0.5), 0
            // to 360 and c = 0.25 give 90 degrees and t = (1, 0), and R (0.5, 0.5) + t is (0.5,
            // 0.5).
            const f32 a = (ax + (ay - ax) * c) * kPi / 180.0f;
            const f32 cs = std::cos(a), sn = std::sin(a);
            iso.R.m00 = cs;
            iso.R.m01 = -sn;
            iso.R.m10 = sn;
            iso.R.m11 = cs;
            iso.t = {bx - (cs * bx + -sn * by), by - (sn * bx + cs * by)};
            break;
        }
        // Scales by the cell size from UpdateCells and moves to the frame's column and row.
        // Example: 10 cells at 4 per line and c = 0.5 give frame 4, so column 0, row 1 and t = (0,
        // 0.3333).
        case SignalType::TransSubTexture: {
            f32 f = 0.0f;
            i64 g = 0;
            Frame(c, &f, &g);
            const i64 perLine = std::max<u32>(GetWord(2), 1);
            setDiagonal(ax, ay);
            iso.t = {f32(g % perLine) * ax, f32(g / perLine) * ay};
            break;
        }
        case SignalType::TransLinearScale:
            // Moves like TransLinear, with a fixed scale taken from words 5 and 6.
            setDiagonal(ox, oy);
            iso.t = {bx + c * ax, by + c * ay};
            break;
        default: { // Scale
            // Maps u to s(u - o). With the defaults (base 1, amplitude 0.5, center 0), c = 1 gives
            // a scale of 1.5 and no translation.
            const f32 sx = bx + c * ax, sy = by + c * ay;
            setDiagonal(sx, sy);
            iso.t = {-sx * ox, -sy * oy};
            break;
        }
    }
}

void CFuncShaderLayerUV::EvaluateCopy(f32 c, CPlugBitmapAddress& layer) {
    f32 f = 0.0f;
    i64 g = 0;
    Frame(c, &f, &g);
    const i64 perLine = std::max<u32>(GetWord(2), 1);
    const i64 count = GetWord(1);
    CPlugBitmap* target = layer.GetBitmap();
    CPlugBitmap* source = GetBitmapCopy();
    if (!target || !source)
        return;
    // Unpacks the sizes UpdateCells stored in words 3 and 4.
    const u32 cellW = GetWord(3) & 0xFFFF, cellH = GetWord(3) >> 16;
    const u32 potW = GetWord(4) & 0xFFFF, potH = GetWord(4) >> 16;
    // A cell grid finer than the image (or a cell too large) gives no region to copy.
    if (cellW == 0 || cellH == 0 || potW == 0 || potH == 0)
        return;
    // The row is bounded before it is scaled: a frame of 10^15 times a cell of 65535 pixels
    // would not fit 64 bits.
    const auto rectOf = [&](i64 frame) {
        BitmapRect r;
        const i64 row = std::clamp<i64>(frame / perLine, INT32_MIN, INT32_MAX);
        r.X0 = i32(std::clamp<i64>(frame % perLine * cellW, INT32_MIN, INT32_MAX - 0xFFFF));
        r.Y0 = i32(std::clamp<i64>(row * cellH, INT32_MIN, INT32_MAX - 0xFFFF));
        r.X1 = r.X0 + i32(cellW);
        r.Y1 = r.Y0 + i32(cellH);
        return r;
    };
    const bool mipWanted = GetWord(5) & s_MipMappingBit;
    if (GetWord(5) & s_ExactCopyBit) {
        // The exact path copies one region into an image made like the source at the power-of-two
        // size.
        target->CreateImageLike(potW, potH, mipWanted, source);
        if (target->GetPixelUpdateKind() != CPlugBitmap::PixelUpdateCopy)
            target->SetPixelUpdate(CPlugBitmap::PixelUpdateCopy);
        // The regions are replaced only after a pixel update has completed, and the bit is taken
        // so each completion is acted on once.
        if (!TakePending(*target))
            return;
        BitmapCopyRegions* regions = target->GetCopyRegions();
        if (!regions)
            return;
        const BitmapRect rect = rectOf(g);
        // A frame that still shows the same cell leaves the regions untouched.
        if (regions->Rects.m_Count == 1 && regions->Rects.m_Items[0].X0 == rect.X0 &&
            regions->Rects.m_Items[0].Y0 == rect.Y0)
            return;
        regions->Rects.m_Count = 0;
        regions->Rects.Add(rect);
        regions->Sources.m_Count = 0;
        BitmapCopySource one;
        one.Source = source;
        one.Count = 1;
        regions->Sources.Add(one);
        return;
    }
    // Mipmaps are made only when both this function and the source bitmap want them.
    const bool mip = mipWanted && source->GetFlagMember(plugbitmap::mWantMipMapping);
    const CPlugFileImg* sourceImage = source->GetImage();
    u32 components = sourceImage ? sourceImage->GetNbComp() : 0;
    // A one-component source is treated as three components, and the target gets alpha only for
    // four.
    if (components == 1)
        components = 3;
    const CPlugFileImg* image = target->GetImage();
    // The render image is made again only when its usage, component count, size or mipmap wish
    // differ, so a steady frame keeps its image.
    if (target->GetUsage() != CPlugBitmap::Render || !image || image->GetNbComp() != components ||
        image->m_Width != potW || image->m_Height != potH ||
        (target->GetFlagMember(plugbitmap::mWantMipMapping) != 0) != mip) {
        target->CreateRenderImage(potW, potH, components == 4, false, target->GetPixelUpdateKind());
        target->SetWantMipMapping(mip);
        target->SetWantedColorDepth(2);
    }
    if (target->GetPixelUpdateKind() != CPlugBitmap::PixelUpdateBlend)
        target->SetPixelUpdate(CPlugBitmap::PixelUpdateBlend);
    target->m_Flags[1] &= ~CPlugBitmap::s_PixelUpdateDoneBit;
    BitmapBlendRegions* blend = target->GetBlendRegions();
    if (!blend)
        return;
    blend->Source = source;
    blend->A = rectOf(g);
    // The second cell is the next frame, wrapping to 0 after the last: with 8 cells, frame 7
    // blends toward frame 0. A count of 0 uses 0.
    blend->B = rectOf(count ? (g + 1) % count : 0);
    // frac lies in [0, 1] and Factor falls from 1 to 0 across it, either linearly or along a
    // cosine: frac 0.5 gives 0.5 in both modes.
    const f32 frac = f - f32(g);
    blend->Factor =
        (GetWord(5) & s_SmoothBlendBit) ? (std::cos(kPi * frac) + 1.0f) / 2.0f : 1.0f - frac;
}

void CFuncShaderLayerUV::Bind(CPlugShader* target, FuncState** slot) {
    if (!target || !slot)
        return;
    // Keeps or makes the state as EvaluateBound does, then takes any transform off the bound
    // layer, using the virtual layer calls.
    if (*slot && (*slot)->GetKind() != 1) {
        delete *slot;
        *slot = nullptr;
    }
    if (!*slot)
        *slot = CreateState(target);
    const u32 index = static_cast<FuncLayerState*>(*slot)->m_LayerIndex;
    CPlugBitmapAddress* layer = index < target->GetLayerCount() ? target->GetLayer(index) : nullptr;
    if (layer && layer->m_TexCoordTransfo)
        layer->SetTransform(false, true);
}

void CFuncShaderLayerUV::NameLayersOf(CPlugShader& shader) {
    // A fresh map per call, so depths recorded by an earlier walk cannot cut this one short.
    WalkedDepths walked;
    NameLayersWithin(shader.GetFuncShader(), shader, 0, walked);
}

// ---------------------------------------------------------------------------------------------
// Members

u32 CFuncShaderLayerUV::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    // Members this lambda does not own answer MwNotOwnMember and are left to MwGetParamVirtual.
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // The pair comes from two consecutive words and is passed on to the member's param
        // together with the rest of the path.
        const auto vec = [&](u32 first) {
            MwAnswerValue(out, Vec2{GetReal(first), GetReal(first + 1)});
            return member.Param->Get(out->Scratch, path, out);
        };
        switch (member.MemberId) {
            case mLayerEnum:
                // Answers the named layer's index in the shader being edited, which is negative
                // when the name is not found, or 0 when no shader is being edited.
                return MwAnswerValue(
                    out, CurrentEditedShader
                             ? CurrentEditedShader->FindLayerByName(m_LayerName.GetText())
                             : 0);
            case mSignalType:
                return MwAnswerValue(out, GetSignalType());
            case mBase:
                return vec(1);
            case mAmplitude:
                return vec(3);
            case mOffset:
            // Offset and Scale are two views of words 5 and 6.
            case mScale:
                return vec(5);
            case mAngleStart:
                // The angles share words 3 and 4 with Amplitude.
                return MwAnswerValue(out, GetReal(3));
            case mAngleEnd:
                return MwAnswerValue(out, GetReal(4));
            case mNbSubTexture:
                return MwAnswerValue(out, GetWord(1));
            case mNbSubTexturePerLine:
                return MwAnswerValue(out, GetWord(2));
            case mEnablePingPong:
                return MwAnswerValue(out, u32((m_Type & s_PingPongBit) != 0));
            case mEnableSmooth:
                return MwAnswerValue(out, u32((m_Type & s_SmoothBit) != 0));
            case mEnableMipMapping:
                return MwAnswerValue(out, u32((GetWord(5) & s_MipMappingBit) != 0));
            case mEnableBlending:
                return MwAnswerValue(out, u32((GetWord(5) & s_BlendingBit) != 0));
            case mEnableSmoothBlend:
                return MwAnswerValue(out, u32((GetWord(5) & s_SmoothBlendBit) != 0));
            case mBitmapCopy: {
                // No bitmap unless the type is CopySubTexture. A path going on past the member is
                // answered by the bitmap itself.
                CPlugBitmap* bitmap =
                    IsType(SignalType::CopySubTexture) ? GetBitmapCopy() : nullptr;
                if (path->HasCurrent())
                    return bitmap ? bitmap->GetParam(path, out) : u32(MwParam_NotFound);
                out->Value = static_cast<CMwNod*>(bitmap);
                return MwParam_Ok;
            }
            default:
                return MwNotOwnMember;
        }
    });
}

u32 CFuncShaderLayerUV::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId == mBitmapCopy) {
            if (path->HasCurrent()) {
                // Into the bitmap, only while the type has one.
                CPlugBitmap* bitmap =
                    IsType(SignalType::CopySubTexture) ? GetBitmapCopy() : nullptr;
                if (!bitmap)
                    return MwParam_NotFound;
                // Holds a reference for the length of the call. UpdateCells follows because the
                // set may change the image's size.
                const CMwNodRef held(bitmap);
                const u32 result = bitmap->SetParam(path, value);
                UpdateCells();
                return result;
            }
            // For this member the value is the nod itself. Null clears the bitmap (in copy mode)
            // and a nod of another class is refused.
            auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
            if (nod && !nod->IsKindOf(CPlugBitmap::s_ClassId))
                return MwParam_NotFound;
            SetBitmapCopy(static_cast<CPlugBitmap*>(nod));
            return MwParam_Ok;
        }
        // LayerName is a stored field, so it falls outside this range and is not handled here.
        if (member.MemberId < mLayerEnum || member.MemberId > mEnableSmoothBlend)
            return MwNotOwnMember;
        if (!value)
            return MwParam_NotFound;
        // Edits a copy of the pair, so a failed set leaves both words unchanged.
        const auto vec = [&](u32 first) -> u32 {
            Vec2 v{GetReal(first), GetReal(first + 1)};
            const u32 result = member.Param->Set(&v, path, value);
            if (result == MwParam_Ok) {
                SetReal(first, v.x);
                SetReal(first + 1, v.y);
            }
            return result;
        };
        // Any nonzero value sets the bit. Cells are recomputed after each change because blending
        // decides the exact-copy bit.
        const auto setBit = [&](u32* word, u32 bit) {
            *word = ReadU32(value) ? *word | bit : *word & ~bit;
            UpdateCells();
            return u32(MwParam_Ok);
        };
        switch (member.MemberId) {
            case mLayerEnum: {
                const u32 index = ReadU32(value);
                // The index has to be a layer of the edited shader. Its name is stored, and the
                // shader's function state is dropped so that states are made again by the new
                // name. Without an edited shader the value is ignored but still reported as set.
                if (CurrentEditedShader && index < CurrentEditedShader->GetLayerCount()) {
                    CurrentEditedShader->GetLayerName(index, m_LayerName);
                    CurrentEditedShader->DropFuncState();
                }
                return MwParam_Ok;
            }
            case mSignalType:
                SetSignalType(ReadU32(value));
                return MwParam_Ok;
            case mBase:
                return vec(1);
            case mAmplitude:
                return vec(3);
            case mOffset:
            case mScale:
                return vec(5);
            case mAngleStart: {
                // Keeps start at or below end by moving the other angle: setting the start to 200
                // when the end is 90 makes both 200.
                const f32 v = ReadF32(value);
                SetReal(3, v);
                if (v > GetReal(4))
                    SetReal(4, v);
                return MwParam_Ok;
            }
            case mAngleEnd: {
                const f32 v = ReadF32(value);
                SetReal(4, v);
                if (v < GetReal(3))
                    SetReal(3, v);
                return MwParam_Ok;
            }
            case mNbSubTexture:
            case mNbSubTexturePerLine:
                // A count of 0 is stored as 1.
                SetWord(member.MemberId == mNbSubTexture ? 1 : 2, std::max(ReadU32(value), 1u));
                UpdateCells();
                return MwParam_Ok;
            case mEnablePingPong:
                return setBit(&m_Type, s_PingPongBit);
            case mEnableSmooth:
                return setBit(&m_Type, s_SmoothBit);
            case mEnableMipMapping:
                // m_Words[4] is word 5, which holds the copy flags.
                return setBit(&m_Words[4], s_MipMappingBit);
            case mEnableBlending:
                return setBit(&m_Words[4], s_BlendingBit);
            default: // mEnableSmoothBlend
                return setBit(&m_Words[4], s_SmoothBlendBit);
        }
    });
}

u32 CFuncShaderLayerUV::AddParamVirtual(CMwMemberPath* path, const void* value) {
    // Only a path into the copied bitmap is handled, and only while the type is CopySubTexture.
    return MwAddParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mBitmapCopy)
            return MwNotOwnMember;
        CPlugBitmap* bitmap = IsType(SignalType::CopySubTexture) ? GetBitmapCopy() : nullptr;
        if (!path->HasCurrent() || !bitmap)
            return MwParam_NotFound;
        const CMwNodRef held(bitmap);
        return bitmap->AddParam(path, value);
    });
}

u32 CFuncShaderLayerUV::SubParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSubParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mBitmapCopy)
            return MwNotOwnMember;
        CPlugBitmap* bitmap = IsType(SignalType::CopySubTexture) ? GetBitmapCopy() : nullptr;
        if (!path->HasCurrent() || !bitmap)
            return MwParam_NotFound;
        const CMwNodRef held(bitmap);
        return bitmap->SubParam(path, value);
    });
}

// ---------------------------------------------------------------------------------------------
// Chunks

u32 CFuncShaderLayerUV::TypeChunk(u32 type) {
    // The chunk each type's parameters are stored in; Reset and values past it have none and give
    // 0. ArchiveChunk reads 4 reals for TransLinear and Rotate, 6 for TransCircular,
    // TransLinearScale and Scale, the counts for TransSubTexture, and counts, flags and bitmap for
    // CopySubTexture.
    switch (SignalType(type)) {
        case SignalType::TransLinear:
            return 0x05015009;
        case SignalType::TransCircular:
            return 0x0501500A;
        case SignalType::Rotate:
            return 0x05015014;
        case SignalType::TransSubTexture:
            return 0x05015012;
        case SignalType::TransLinearScale:
            return 0x0501500D;
        case SignalType::CopySubTexture:
            return 0x05015011;
        case SignalType::Scale:
            return 0x05015013;
        default:
            return 0;
    }
}

u32 CFuncShaderLayerUV::GetChunkInfo(u32 chunkId) {
    // Of the parameter chunks, only the current type's is written.
    const u32 flags = Super::GetChunkInfo(chunkId);
    // The name chunk, unknown chunks and other classes' chunks keep their flags. This class's
    // other chunks get bit 2 only when they are the current type's chunk.
    if ((chunkId & 0xFFFFF000) != s_ClassId || chunkId == s_NameChunk || flags == s_UnknownChunk)
        return flags;
    return chunkId == TypeChunk(GetSignalType()) ? flags | 2 : flags & ~2u;
}

void CFuncShaderLayerUV::ArchiveReals(CClassicArchive& archive, u32 first, u32 count) {
    // Callers pass 2, 4 or 6 values. The values go through a buffer, and are written back into the
    // words only when reading.
    f32 values[6];
    for (u32 i = 0; i < count; ++i)
        values[i] = GetReal(first + i);
    archive.SerializeFloats(values, count);
    if (!archive.m_Writing)
        for (u32 i = 0; i < count; ++i)
            SetReal(first + i, values[i]);
}

void CFuncShaderLayerUV::ArchiveWordBit(CClassicArchive& archive, u32* word, u32 bit) {
    // One flag is stored as a 32-bit bool.
    u32 flag = (*word & bit) != 0;
    archive.SerializeBools(&flag, 1);
    if (!archive.m_Writing)
        *word = flag ? *word | bit : *word & ~bit;
}

void CFuncShaderLayerUV::ArchiveCountsFromFile(CClassicArchive& archive) {
    if (archive.m_Writing) {
        // A count of 0 (left by a reals chunk or member of another type sharing the word) is
        // written as the 1 it evaluates as and a load reads it as, so a reload saves the same.
        const u32 counts[2] = {std::max(m_Words[0], 1u), std::max(m_Words[1], 1u)};
        archive.WriteUInts(counts, 2);
        return;
    }
    // Reads words 1 and 2 raw, then repairs zeros below.
    archive.SerializeUInts(m_Words, 2);
    // A count of 0 would leave the atlas without cells (and divide by zero): it reads as 1.
    for (u32 n = 1; n <= 2; ++n) {
        if (GetWord(n) == 0) {
            ClassicLogFormatLine("CFuncShaderLayerUV: a stored cell count of 0 reads as 1");
            SetWord(n, 1);
        }
    }
}

void CFuncShaderLayerUV::ArchiveTypeBytes(CClassicArchive& archive) {
    // The four bytes are the type, the layer index's low byte and two zeros. On reading, the index
    // becomes 0 to 255, and SetSignalType then applies the stored type's defaults.
    u8 bytes[4] = {u8(GetSignalType()), u8(m_LayerIndex), 0, 0};
    archive.SerializeRaw(bytes, 4);
    if (archive.m_Writing)
        return;
    m_LayerIndex = bytes[1];
    SetSignalType(bytes[0]);
}

void CFuncShaderLayerUV::ArchiveBitmapCopy(CClassicArchive& archive, u32 chunkId) {
    CMwNod* nod = m_BitmapCopy.Get();
    archive.ArchiveNodRef(nod);
    if (archive.m_Writing)
        return;
    if (nod && !nod->IsKindOf(CPlugBitmap::s_ClassId)) {
        ClassicLogFormatLine("CFuncShaderLayerUV: chunk 0x%08X names a nod of class 0x%08X as "
                             "the bitmap to copy; it is dropped",
                             chunkId, nod->GetClassId());
        nod = nullptr;
    }
    // UpdateCells runs even when the type is not CopySubTexture, in which case SetBitmapCopy
    // ignores the nod.
    UpdateCells();
    SetBitmapCopy(static_cast<CPlugBitmap*>(nod));
}

void CFuncShaderLayerUV::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    // Several stored layouts carry the same data, and each case reads its own.
    switch (chunkId) {
        // These chunks carry nothing.
        case 0x05015000:
        case 0x05015001:
        case 0x05015006:
        case 0x05015007:
        case 0x05015008:
            break;
        case 0x05015002: {
            u32 type = GetSignalType();
            // The order is layer index, period, then type; the type is applied only when reading.
            archive.SerializeInts(&m_LayerIndex, 1);
            archive.SerializeFloats(&m_Period, 1);
            archive.SerializeUInts(&type, 1);
            if (!archive.m_Writing)
                SetSignalType(type);
            break;
        }
        case 0x05015003:
            ArchiveTypeBytes(archive);
            archive.SerializeFloats(&m_Period, 1);
            break;
        case 0x05015004:
            ArchiveTypeBytes(archive);
            break;
        case s_NameChunk: {
            archive.SerializeStrings(&m_LayerName, 1);
            u8 bytes[4];
            u32 type = m_Type;
            // The type word goes out as four bytes, low byte first, so its layout does not depend
            // on the host's byte order.
            for (u32 i = 0; i < 4; ++i)
                bytes[i] = u8(type >> (8 * i));
            archive.SerializeRaw(bytes, 4);
            if (!archive.m_Writing) {
                type =
                    u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
                // The new type's defaults come first: the type's own chunk follows.
                SetSignalType(type & s_TypeMask);
                // After the defaults, the whole stored word is restored so that the shaping bits
                // come back.
                m_Type = type;
            }
            // Both reading and writing set the index to -1, so afterwards the layer is known by
            // name alone.
            m_LayerIndex = -1;
            break;
        }
        case 0x05015009:
        case 0x05015014:
            ArchiveReals(archive, 1, 4);
            break;
        case 0x0501500A:
        case 0x0501500D:
        case 0x05015013:
            ArchiveReals(archive, 1, 6);
            break;
        // Only words 1 and 2.
        case 0x0501500B:
            ArchiveReals(archive, 1, 2);
            break;
        case 0x0501500C:
            // The counts and the ping-pong bit, then the cells for whatever type is current.
            ArchiveCountsFromFile(archive);
            ArchiveWordBit(archive, &m_Type, s_PingPongBit);
            if (!archive.m_Writing)
                UpdateCells();
            break;
        // Copy layouts: 0E has counts, ping-pong and blending; 0F adds smooth blend; 10 adds
        // mipmapping; 11 keeps 10's flags but drops ping-pong. Each then reads the bitmap.
        case 0x0501500E:
        case 0x0501500F:
        case 0x05015010:
        case 0x05015011:
            ArchiveCountsFromFile(archive);
            if (chunkId != 0x05015011)
                ArchiveWordBit(archive, &m_Type, s_PingPongBit);
            if (chunkId == 0x05015010 || chunkId == 0x05015011)
                ArchiveWordBit(archive, &m_Words[4], s_MipMappingBit);
            ArchiveWordBit(archive, &m_Words[4], s_BlendingBit);
            if (chunkId != 0x0501500E)
                ArchiveWordBit(archive, &m_Words[4], s_SmoothBlendBit);
            ArchiveBitmapCopy(archive, chunkId);
            break;
        // Counts only; UpdateCells then derives the texture-unit cell size that TransSubTexture
        // reads.
        case 0x05015012:
            ArchiveCountsFromFile(archive);
            if (!archive.m_Writing)
                UpdateCells();
            break;
        default:
            // Ids not listed are handed to the base class.
            Super::ArchiveChunk(archive, chunkId);
    }
}
