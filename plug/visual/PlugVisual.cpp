/*
 * Implements the base visual: the per-vertex attribute blocks (texture-coordinate sets and skin
 * entries) resized and reordered with the vertices, the vertex streams it references, an optional
 * function visual, the flag word and its members, and its chunks. A change that calls for
 * rebuilding goes through RaisePending, which sets a pending bit and tells g_PlugVisualListener
 * only when that bit was clear. Readers check each count against the bytes left before allocating,
 * and refuse a chunk through PlugRefuseChunk, which logs and throws. ReadGeometry validates the
 * streams first, then applies the header, the streams and the vertex count, and only then reads
 * the sets, skin entries and bones.
 */
#include "plug/visual/PlugVisual.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwBitFieldMember.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/func/FuncRecords.h"
#include "plug/shader/PlugShader.h"
#include "plug/visual/PlugChunkRead.h"
#include "plug/visual/PlugVertexReorderPlan.h"
#include "plug/visual/PlugVertexStream.h"
#include "plug/visual/PlugVisual3D.h"
#include "system/archive/SystemArchive.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// Sub-visuals, sets, skin entries and bone matrices are read and written as raw memory bytes.
static_assert(std::endian::native == std::endian::little, "raw blocks are copied as bytes");

// While this is null, changes are not reported. RaisePending calls it once for each newly raised
// bit.
CPlugVisualListener* g_PlugVisualListener = nullptr;

namespace {

// Member ids, one apart, in the order of the member list; GetParamVirtual and SetParamVirtual
// switch on them.
enum EMember : u32 {
    mInverse = 0x09006000,
    mIsGeometryStatic,
    mIsGeometryDynaPart,
    mIsIndexationStatic,
    mOptimizeInVision,
    mVertexCount,
    mUseVertexNormal,
    mUseVertexColor,
    mTexCoordCount,
    mSkinIndexCount,
    mSubVisualCount,
    mSplitCount,
    mFuncVisual,
    mBBoxCenter,
    mBBoxHalfDiag,
    mFCullFrontTop,
    mFCullFrontDir,
    mFCullFrontCos,
    mFCullBackTop,
    mFCullBackDir,
    mFCullBackCos,
    mNPatchTessLevel,
    mVertexStreams,
    mEnd
};
// Catches an enumerator added or dropped, since the member list below holds 23 members.
static_assert(mEnd - mInverse == 23);

// The flag members: a write stores the bits and, when the word changed, raises the pending bit
// given as the rule (0: nothing).
constexpr auto kFlagMembers = MwBitFieldTable<CPlugVisual::s_ClassId, 1>({
    // member id, word, first bit, width, largest value, pending bit raised by a change
    {mIsGeometryStatic, 0, 3, 1, 1, CPlugVisual::s_PendingGeometryBit},
    {mIsGeometryDynaPart, 0, 18, 1, 1, 0},
    {mIsIndexationStatic, 0, 5, 1, 1, CPlugVisual::s_PendingGeometryBit},
    {mOptimizeInVision, 0, 17, 1, 1, CPlugVisual::s_PendingGeometryBit},
    {mUseVertexNormal, 0, 7, 1, 1, CPlugVisual::s_PendingLayoutBit},
    {mUseVertexColor, 0, 8, 1, 1, CPlugVisual::s_PendingLayoutBit},
    {mSkinIndexCount, 0, 0, 3, 7, 0},
});

// Component names for the Vec3 members.
constexpr const char* kXyzNames[] = {"x", "y", "z"};

// The class of the FuncVisual member and chunk.
constexpr CMwClassInfo* kFuncVisualClass = &CFuncVisual::s_ClassInfo;

} // namespace

// MW_FIELD members are read straight from their fields. MW_VIRTUAL members go through the Get,
// Set, Add and SubParamVirtual methods below. Inverse is an action that calls
// CPlugVisual::Inverse.
#define CPLUGVISUAL_MEMBERS(X)                                                                     \
    X(Action, 0x09006000, "Inverse", MW_VIRTUAL(""), "Inverse", 0x02, 0x380,                       \
      MwThunk<&CPlugVisual::Inverse>::Call)                                                        \
    X(Bool, 0x09006001, "IsGeometryStatic", MW_VIRTUAL(""), "StaticGeom", 0x33, 0x380)             \
    X(Bool, 0x09006002, "IsGeometryDynaPart", MW_VIRTUAL(""), "DynaPartGeom", 0x11, 0x380)         \
    X(Bool, 0x09006003, "IsIndexationStatic", MW_VIRTUAL(""), "StaticIndex", 0x33, 0x380)          \
    X(Bool, 0x09006004, "OptimizeInVision", MW_VIRTUAL(""), "OptimizeInVision", 0x33, 0x380)       \
    X(Natural, 0x09006005, "VertexCount", MW_VIRTUAL(""), "VertexCount", 0x11, 0x380)              \
    X(Bool, 0x09006006, "UseVertexNormal", MW_VIRTUAL(""), "Vert.Normal", 0x33, 0x380)             \
    X(Bool, 0x09006007, "UseVertexColor", MW_VIRTUAL(""), "Vert.Color", 0x33, 0x380)               \
    X(Natural, 0x09006008, "TexCoordCount", MW_VIRTUAL(""), "NbTexCoord", 0x11, 0x380)             \
    X(Natural, 0x09006009, "SkinIndexCount", MW_VIRTUAL(""), "NbSkinIndex", 0x11, 0x380)           \
    X(Natural, 0x0900600A, "SubVisualCount", MW_VIRTUAL(""), "NbSubVisual", 0x11, 0x380)           \
    X(Natural, 0x0900600B, "SplitCount", MW_VIRTUAL(""), "NbSplit", 0x11, 0x380)                   \
    X(Class, 0x0900600C, "FuncVisual", MW_VIRTUAL(""), "FuncVisual", 0xFF, 0x3FA0,                 \
      kFuncVisualClass, 1)                                                                         \
    X(Vec3, 0x0900600D, "BBoxCenter", MW_FIELD(m_BBoxCenter), "BBoxCenter", 0x01, 0x380,           \
      kXyzNames)                                                                                   \
    X(Vec3, 0x0900600E, "BBoxHalfDiag", MW_FIELD(m_BBoxHalfDiag), "BBoxHalfDiag", 0x01, 0x380,     \
      kXyzNames)                                                                                   \
    X(Vec3, 0x0900600F, "FCullFrontTop", MW_VIRTUAL(""), "FCullFront Top", 0x11, 0x380, kXyzNames) \
    X(Vec3, 0x09006010, "FCullFrontDir", MW_VIRTUAL(""), "FCullFront Dir", 0x11, 0x380, kXyzNames) \
    X(Real, 0x09006011, "FCullFrontCos", MW_VIRTUAL(""), "FCullFront Cos", 0x11, 0x380)            \
    X(Vec3, 0x09006012, "FCullBackTop", MW_VIRTUAL(""), "FCullBack Top", 0x11, 0x380, kXyzNames)   \
    X(Vec3, 0x09006013, "FCullBackDir", MW_VIRTUAL(""), "FCullBack Dir", 0x11, 0x380, kXyzNames)   \
    X(Real, 0x09006014, "FCullBackCos", MW_VIRTUAL(""), "FCullBack Cos", 0x11, 0x380)              \
    X(Real, 0x09006015, "NPatchTessLevel", MW_VIRTUAL("m_NPatchTessLevel"), "NPatchTessLevel",     \
      0x33, 0x380)                                                                                 \
    X(Array, 0x09006016, "VertexStreams", MW_FIELD(m_VertexStreams), "VertexStreams", 0x01, 0x382, \
      MwType_Class, 0x1, "VertexStream", &CPlugVertexStream::s_ClassInfo)
// ArchiveChunk handles each of these ids; 0x09006000 and 0x09006002 carry no body.
#define CPLUGVISUAL_CHUNKS(X)                                                                      \
    X(0x09006000, 1)                                                                               \
    X(0x09006001, 3)                                                                               \
    X(0x09006002, 1)                                                                               \
    X(0x09006003, 1)                                                                               \
    X(0x09006004, 3)                                                                               \
    X(0x09006005, 3)                                                                               \
    X(0x09006006, 3)                                                                               \
    X(0x09006007, 3)                                                                               \
    X(0x09006008, 1)                                                                               \
    X(0x09006009, 3)                                                                               \
    X(0x0900600A, 3)                                                                               \
    X(0x0900600B, 3)

MW_DEFINE_CLASS(CPlugVisual, nullptr, CPLUGVISUAL_MEMBERS, CPLUGVISUAL_CHUNKS);

namespace {

// Every refusal names this class. PlugRefuseChunk throws, so nothing after the call runs.
[[noreturn]] void Refuse(u32 chunkId, const char* reason, u64 value) {
    PlugRefuseChunk("CPlugVisual", chunkId, reason, value);
}

u64 LeastValueBytes(const CClassicArchive& archive, u64 items) {
    return PlugLeastValueBytes(archive, items);
}

void CheckCount(CClassicArchive& archive, u32 chunkId, const char* what, u64 count, u64 least,
                bool raw) {
    PlugCheckCount(archive, "CPlugVisual", chunkId, what, count, least, raw);
}

void WriteBlock(CClassicArchive& archive, const u8* data, u64 have, u64 want) {
    PlugWriteBlock(archive, data, have, want);
}

// Returns what the archive holds after the call: the given value when writing and the value read
// when reading, which is why readers pass 0.
u32 SerializeWord(CClassicArchive& archive, u32 value) {
    archive.SerializeUInts(&value, 1);
    return value;
}

u32 SerializeBool(CClassicArchive& archive, u32 value) {
    archive.SerializeBools(&value, 1);
    return value;
}

// Member values arrive as untyped pointers with no promise of alignment, so memcpy reads them
// wherever they lie.
u32 ReadU32(const void* value) {
    u32 v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// The copy of min(n, from's count) elements of from's size into a block of n elements of
// `bytes` (zeros past them).
std::unique_ptr<u8[]> CopyElements(const u8* from, u32 fromCount, u32 n, u32 bytes) {
    const size_t size = size_t(n) * bytes;
    const size_t kept = from ? size_t(std::min(n, fromCount)) * bytes : 0;
    // One byte more than n elements, so a zero n still allocates. Example: n 5, fromCount 3 and
    // 8-byte elements give 41 bytes, with 24 copied and 17 zeroed; a null from copies nothing.
    std::unique_ptr<u8[]> block(new u8[size + 1]);
    if (kept)
        std::memcpy(block.get(), from, kept);
    std::memset(block.get() + kept, 0, size + 1 - kept);
    return block;
}

// Puts the whole vector in out, then lets the member's Param follow the rest of the path, so a
// path ending in x, y or z answers one component.
u32 AnswerStruct(CMwMemberInfo& member, CMwMemberPath* path, CMwParamValue* out,
                 const Vec3& value) {
    MwAnswerValue(out, value);
    return member.Param->Get(out->Scratch, path, out);
}

} // namespace

// Shared by the chunk readers of several classes. It logs the class, chunk, reason and value, then
// throws, so the caller never resumes.
void PlugRefuseChunk(const char* className, u32 chunkId, const char* reason, u64 value) {
    ClassicLogFormatLine("%s: chunk 0x%08X not read: %s (%llu)", className, chunkId, reason,
                         static_cast<unsigned long long>(value));
    throw CClassicBufferException(kClassicBufferErrorBadData, u"Bad visual");
}

u64 PlugBytesLeft(CClassicArchive& archive) {
    const CClassicBuffer* stream = archive.GetBuffer();
    return stream ? stream->GetBytesLeft() : UINT64_MAX;
}

// Example: eight values need 32 bytes in a binary archive and 16 in a text one.
u64 PlugLeastValueBytes(const CClassicArchive& archive, u64 items) {
    // A text value is at least its line end.
    return items * (archive.m_Text ? 2 : 4);
}

void PlugCheckCount(CClassicArchive& archive, const char* className, u32 chunkId, const char* what,
                    u64 count, u64 least, bool raw) {
    // Refuses before anything is sized: count × least is checked against the bytes left and, for
    // raw reads, also against kClassicArchiveMaxRawSize, since ReadRaw takes a 32-bit size.
    // Example: 1000 splits at 32 bytes each need 32000 bytes left.
    if (count * least > PlugBytesLeft(archive) ||
        (raw && count * least > kClassicArchiveMaxRawSize))
        PlugRefuseChunk(className, chunkId, what, count);
}

void PlugWriteBlock(CClassicArchive& archive, const void* data, u64 have, u64 want) {
    static constexpr u8 kZeros[4096] = {};
    // Writes exactly want bytes: the first min(have, want) bytes from data, then zeros in pieces
    // of up to 4096. Example: have 24 and want 40 give 24 data bytes and 16 zeros, so the reader,
    // which expects want bytes from the vertex count, stays in step.
    have = std::min(have, want);
    if (have)
        archive.WriteRaw(data, u32(have));
    for (u64 done = have; done < want;) {
        const u32 piece = u32(std::min<u64>(want - done, sizeof kZeros));
        archive.WriteRaw(kZeros, piece);
        done += piece;
    }
}

void TexCoordSet::Allocate(u32 n) {
    // Zero-filled, with one byte past the end so a zero n still allocates. ElementBytes depends on
    // m_Format, which must be set first.
    m_Data.reset(new u8[size_t(n) * ElementBytes() + 1]());
    m_Count = n;
}

void PlugVisualSkin::Allocate(u32 n, u32 entryBytes) {
    // Works like TexCoordSet::Allocate, and also records the entry size the block was made for,
    // which EnsureSkinBlock and WriteGeometry compare against.
    m_Data.reset(new u8[size_t(n) * entryBytes + 1]());
    m_Count = n;
    m_EntryBytes = entryBytes;
}

// ---------------------------------------------------------------------------------------------
// Life

CPlugVisual::CPlugVisual(const CPlugVisual& source)
    : CPlug(),
      m_Flags((source.m_Flags & ~(s_SkinIndexMask | s_OptimizeInVisionBit | s_DynaPartBit)) |
              s_PendingLayoutBit | s_PendingIndicesBit | s_PendingGeometryBit |
              s_FaceCullPendingBit) {}

CPlugVisual::~CPlugVisual() {
    // Clearing the sets raises pending geometry while the visual is still whole.
    ClearTexCoordSets();
    m_Skin.reset();
    SetFuncVisual(nullptr);
    m_FaceCull.reset();
    m_SubVisuals.clear();
    ReleaseStreams();
    m_Splits.clear();
}

void CPlugVisual::ReleaseStreams() {
    // The list is emptied before any Release, so code run by a release sees no streams. The old
    // array block is then handed to a local CFastArray, which frees it on leaving.
    const u32 count = m_VertexStreams.m_Count;
    CMwNod** streams = m_VertexStreams.m_Items;
    m_VertexStreams.m_Items = nullptr;
    m_VertexStreams.m_Count = 0;
    for (u32 i = 0; i < count; ++i)
        streams[i]->Release();
    // The block was the array's: give it back the way the array frees it.
    CFastArray<CMwNod*> old;
    old.m_Items = streams;
    old.m_Count = count;
}

// ---------------------------------------------------------------------------------------------
// Flags

void CPlugVisual::RaisePending(u32 bit) {
    // A bit already raised returns without a second report. The listener hears of that bit again
    // only after it is cleared, as SetGeometryDirty(false) does.
    if (m_Flags & bit)
        return;
    m_Flags |= bit;
    if (g_PlugVisualListener)
        g_PlugVisualListener->OnVisualChanged(this);
}

// Clearing is silent; only raising a bit reports it.
void CPlugVisual::SetGeometryDirty(bool dirty) {
    if (dirty)
        RaisePending(s_PendingGeometryBit);
    else
        m_Flags &= ~s_PendingGeometryBit;
}

void CPlugVisual::SetUseVertexNormal(bool on) {
    // Returns when the value is unchanged, so the XOR below flips the bit to the wanted value, and
    // pending layout is raised only on a real change.
    if (on == UseVertexNormal())
        return;
    m_Flags ^= s_VertexNormalBit;
    RaisePending(s_PendingLayoutBit);
}

void CPlugVisual::SetUseVertexColor(bool on) {
    if (on == UseVertexColor())
        return;
    m_Flags ^= s_VertexColorBit;
    RaisePending(s_PendingLayoutBit);
}

void CPlugVisual::SetOptimizeInVision(bool on) {
    // The same pattern as the setters above, raising pending geometry instead of layout.
    if (on == ((m_Flags & s_OptimizeInVisionBit) != 0))
        return;
    m_Flags ^= s_OptimizeInVisionBit;
    RaisePending(s_PendingGeometryBit);
}

void CPlugVisual::SetSkinIndexCount(u32 count) {
    // The count is masked to its field first; a count above kPlugSkinMaxIndexCount then leaves the
    // flags and the skin as they are. Zero drops the skin. Any other count replaces it with an
    // empty skin of the matching entry size, so the entries and bones held before are gone.
    count &= s_SkinIndexMask;
    if (count > kPlugSkinMaxIndexCount)
        return;
    m_Flags = (m_Flags & ~s_SkinIndexMask) | count;
    if (count == 0) {
        m_Skin.reset();
        return;
    }
    m_Skin = std::make_unique<PlugVisualSkin>();
    m_Skin->m_EntryBytes = kPlugSkinEntryBytes[count];
}

PlugVisualSkin& CPlugVisual::EnsureSkinBlock(u32 n) {
    // Reallocates, zeroing every entry, only when there is no block or when its count or entry
    // size differs. The entry size follows the current skin index count.
    const u32 entryBytes = kPlugSkinEntryBytes[GetSkinIndexCount()];
    if (!m_Skin)
        m_Skin = std::make_unique<PlugVisualSkin>();
    if (!m_Skin->m_Data || m_Skin->m_Count != n || m_Skin->m_EntryBytes != entryBytes)
        m_Skin->Allocate(n, entryBytes);
    return *m_Skin;
}

// ---------------------------------------------------------------------------------------------
// Texture-coordinate sets, streams, function

i32 CPlugVisual::AddTexCoordSet(TexCoordSet& set) {
    // Takes ownership of set.m_Data and returns its index, or returns -1 and leaves the set with
    // the caller. Null data, a full list, or a format above 2 is refused.
    if (!set.m_Data)
        return -1;
    // When the block is already in the list, the caller's pointer lets go of it without freeing,
    // so it is not freed twice, and the existing index is returned.
    for (u32 i = 0; i < m_TexCoordSets.size(); ++i)
        if (m_TexCoordSets[i].m_Data.get() == set.m_Data.get()) {
            (void)set.m_Data.release();
            set.m_Count = 0;
            return i32(i);
        }
    if (m_TexCoordSets.size() >= kPlugVisualMaxTexCoordSets || set.m_Format > 2)
        return -1;
    m_TexCoordSets.push_back(std::move(set));
    set = TexCoordSet();
    RaisePending(s_PendingGeometryBit);
    return i32(m_TexCoordSets.size() - 1);
}

// The third argument is unused. The default coordinates are scaled and offset only for format 0,
// and only when a scale differs from 1 by at least 0.00001. Example: scaleU 2 and offsetU 0.5 turn
// u 0.25 into 1.0.
i32 CPlugVisual::AddDefaultTexCoordSet(f32 scaleU, f32 scaleV, f32, f32 offsetU, f32 offsetV) {
    if (m_TexCoordSets.size() >= kPlugVisualMaxTexCoordSets)
        return -1;
    TexCoordSet set;
    MakeDefaultTexCoords(set, 0);
    if (set.m_Format == 0 &&
        (std::fabs(scaleU - 1.0f) >= 0.00001f || std::fabs(scaleV - 1.0f) >= 0.00001f)) {
        auto* uv = reinterpret_cast<f32*>(set.m_Data.get());
        for (u32 i = 0; i < set.m_Count; ++i) {
            uv[2 * i] = scaleU * uv[2 * i] + offsetU;
            uv[2 * i + 1] = scaleV * uv[2 * i + 1] + offsetV;
        }
    }
    m_TexCoordSets.push_back(std::move(set));
    RaisePending(s_PendingGeometryBit);
    return i32(m_TexCoordSets.size() - 1);
}

void CPlugVisual::ClearTexCoordSets() {
    // Pending geometry is raised even when there were no sets.
    m_TexCoordSets.clear();
    RaisePending(s_PendingGeometryBit);
}

void CPlugVisual::AddVertexStream(CPlugVertexStream* stream) {
    // A stream without SkipVision goes before the first stream that has it, so SkipVision streams
    // stay at the end; a stream with SkipVision goes last. Example: adding C to [A, B(skip)] gives
    // [A, C, B]. The list holds a reference on each stream.
    if (!stream)
        return;
    u32 at = m_VertexStreams.m_Count;
    if (!stream->SkipVision())
        for (u32 i = 0; i < m_VertexStreams.m_Count && at == m_VertexStreams.m_Count; ++i)
            if (GetVertexStream(i)->SkipVision())
                at = i;
    stream->AddRef();
    m_VertexStreams.Grow(1);
    for (u32 i = m_VertexStreams.m_Count - 1; i > at; --i)
        m_VertexStreams[i] = m_VertexStreams[i - 1];
    m_VertexStreams[at] = stream;
    RaisePending(s_PendingGeometryBit);
}

CPlugVertexStream* CPlugVisual::GetVertexStream(u32 i) const {
    // The cast is not checked; ReadGeometry admits only vertex streams into the list.
    return static_cast<CPlugVertexStream*>(m_VertexStreams[i]);
}

void CPlugVisual::SetFuncVisual(CMwNod* func) {
    // The new function is referenced before the old one is released, so setting the same function
    // again keeps it alive. Null moves the holder out first and then releases its function and
    // source; the holder itself is freed on return.
    if (func) {
        if (!m_FuncVisual)
            m_FuncVisual = std::make_unique<PlugFuncVisualHolder>();
        func->AddRef();
        CMwNod* old = m_FuncVisual->m_Func;
        m_FuncVisual->m_Func = func;
        if (old)
            old->Release();
        return;
    }
    if (!m_FuncVisual)
        return;
    const std::unique_ptr<PlugFuncVisualHolder> holder = std::move(m_FuncVisual);
    if (holder->m_Func)
        holder->m_Func->Release();
    if (holder->m_Source)
        holder->m_Source->Release();
}

// ---------------------------------------------------------------------------------------------
// Operations

CPlugVisual* CPlugVisual::Duplicate(u32 maxStreams) {
    // The stream list is taken out while the copy is made, and put back whatever happens.
    struct StreamsOut {
        CFastArray<CMwNod*>& List;
        CMwNod** Items;
        u32 Count;
        // Moves the stream list out of the visual and puts it back in its destructor, also on the
        // early return, so DuplicateNod copies a visual with no streams.
        explicit StreamsOut(CFastArray<CMwNod*>& list)
            : List(list), Items(list.m_Items), Count(list.m_Count) {
            list.m_Items = nullptr;
            list.m_Count = 0;
        }
        ~StreamsOut() {
            List.m_Items = Items;
            List.m_Count = Count;
        }
    };
    CMwNod* copy = this;
    {
        const StreamsOut out(m_VertexStreams);
        // copy starts as this and comes back as the new node.
        if (!DuplicateNod(&copy, false) || !copy)
            return nullptr;
    }
    if (!copy->IsKindOf(s_ClassId)) {
        // A copy of another class is released, and nothing is returned.
        CMwNodRef drop(copy);
        return nullptr;
    }
    auto* visual = static_cast<CPlugVisual*>(copy);
    // Streams are shared with the copy, not duplicated, up to maxStreams of them; AddVertexStream
    // takes a reference on each. The bounding box is set afterwards, so it matches this visual.
    for (u32 i = 0; i < std::min(maxStreams, m_VertexStreams.m_Count); ++i)
        visual->AddVertexStream(GetVertexStream(i));
    visual->m_BBoxCenter = m_BBoxCenter;
    visual->m_BBoxHalfDiag = m_BBoxHalfDiag;
    return visual;
}

void CPlugVisual::OnAfterLoad() {
    Super::OnAfterLoad();
    // Bone boxes depend on the loaded skin and vertices, so they are computed after the base
    // class's load step.
    ComputeBoneBoxes();
}

void CPlugVisual::ComputeBoneBoxes() {
    constexpr u32 kVisual3DClassId = 0x0902C000;
    // Runs only for visuals of class kVisual3DClassId that have a skin with bones. Each index byte
    // in a vertex's skin entry names a bone, and the vertex position, moved by that bone's Iso4,
    // extends that bone's box.
    if (!IsKindOf(kVisual3DClassId) || !m_Skin || m_Skin->m_Bones.empty())
        return;
    PlugVisualSkin& skin = *m_Skin;
    const u32 bones = u32(skin.m_Bones.size());
    struct Running {
        Vec3 Min, Max;
        bool Named = false;
    };
    std::vector<Running> boxes(bones);
    i32 format = 0;
    u32 count = 0;
    const SPlugVertex3D* vertices = nullptr;
    GetVertices3D(&format, &count, &vertices);
    // Only the entry's index bytes are read (a 5-index entry has 4 bytes), only bones that
    // exist, and only vertices that the own array and the skin block both hold.
    const u32 indices = std::min(GetSkinIndexCount(), skin.m_EntryBytes);
    // With no own vertices or no skin block, n is 0 and every box stays unnamed.
    const u32 n = vertices && skin.m_Data ? std::min(count, skin.m_Count) : 0;
    for (u32 v = 0; v < n; ++v) {
        const u8* entry = skin.m_Data.get() + size_t(v) * skin.m_EntryBytes;
        for (u32 i = 0; i < indices; ++i) {
            const u32 b = entry[i];
            if (b >= bones)
                continue;
            Vec3 p;
            p.SetTransformByIso4(vertices[v].m_Position, skin.m_Bones[b]);
            Running& box = boxes[b];
            if (!box.Named) {
                box.Min = box.Max = p;
                box.Named = true;
                continue;
            }
            box.Min = {std::min(box.Min.x, p.x), std::min(box.Min.y, p.y),
                       std::min(box.Min.z, p.z)};
            box.Max = {std::max(box.Max.x, p.x), std::max(box.Max.y, p.y),
                       std::max(box.Max.z, p.z)};
        }
    }
    // Every box is reset, so a bone that no vertex names ends with a default PlugBoneBox. Example:
    // points with x at 1 and at 5 give a centre of 3 and a half-diagonal of 2.
    skin.m_BoneBoxes.assign(bones, PlugBoneBox{});
    for (u32 b = 0; b < bones; ++b) {
        const Running& box = boxes[b];
        if (!box.Named)
            continue;
        skin.m_BoneBoxes[b].m_Center = {(box.Min.x + box.Max.x) / 2, (box.Min.y + box.Max.y) / 2,
                                        (box.Min.z + box.Max.z) / 2};
        skin.m_BoneBoxes[b].m_HalfDiag = {(box.Max.x - box.Min.x) / 2, (box.Max.y - box.Min.y) / 2,
                                          (box.Max.z - box.Min.z) / 2};
    }
}

SPlugVertexBuffer* CPlugVisual::GetInterleavedVertices(bool position, bool normal, bool colour) {
    // A stream holding none of position, normal or colour 0 is skipped. The first stream whose
    // layout matches returns its record array.
    const u32 wanted = PlugVertexKindMask(EPlugVertexKind_Position) |
                       PlugVertexKindMask(EPlugVertexKind_Normal) |
                       PlugVertexKindMask(EPlugVertexKind_Color0);
    for (u32 i = 0; i < m_VertexStreams.m_Count; ++i) {
        CPlugVertexStream* stream = GetVertexStream(i);
        if (!(stream->m_ComponentMask & wanted))
            continue;
        if (SPlugVertexBuffer* buffer = stream->GetInterleavedBuffer(position, normal, colour))
            return buffer;
    }
    return nullptr;
}

bool CPlugVisual::HasGeometry() {
    // Only the first stream's count decides.
    return m_VertexStreams.m_Count > 0 && GetVertexStream(0)->GetVertexCount() != 0;
}

void CPlugVisual::TransformAffine(const Iso4& m) {
    // Only the bone translations change, moved by m's linear part R with m's translation dropped.
    // Bone rotations and vertices are left as they are here.
    if (!m_Skin)
        return;
    const Iso4 linear(m.R, Vec3());
    for (Iso4& bone : m_Skin->m_Bones) {
        const Vec3 t = bone.t;
        bone.t.SetTransformByIso4(t, linear);
    }
}

void CPlugVisual::SetVertexCount(u32 n) {
    // Resizes every set, and the skin block when the skin index count is nonzero, to n entries,
    // keeping the first min(n, old) of each and zeroing the rest. The count that GetVertexCount
    // reports is not changed here. Example: going from 10 vertices to 6 keeps six entries of each
    // set.
    const u32 old = GetVertexCount();
    if (n == old)
        return;
    const u32 keep = std::min(n, old);
    for (TexCoordSet& set : m_TexCoordSets) {
        set.m_Data =
            CopyElements(set.m_Data.get(), std::min(keep, set.m_Count), n, set.ElementBytes());
        set.m_Count = n;
    }
    if (const u32 k = GetSkinIndexCount()) {
        const u32 entryBytes = kPlugSkinEntryBytes[k];
        if (!m_Skin)
            m_Skin = std::make_unique<PlugVisualSkin>();
        // Entries of another size are not copied, so the block starts zeroed.
        const bool same = m_Skin->m_EntryBytes == entryBytes;
        m_Skin->m_Data = CopyElements(same ? m_Skin->m_Data.get() : nullptr,
                                      std::min(keep, m_Skin->m_Count), n, entryBytes);
        m_Skin->m_Count = n;
        m_Skin->m_EntryBytes = entryBytes;
    }
    if (IsGeometryStatic())
        RaisePending(s_PendingLayoutBit);
    const u32 kind = GetVisualKind();
    // Visual kinds 2 and 3 with static indexation also need their indices rebuilt.
    if ((kind == 2 || kind == 3) && IsIndexationStatic())
        RaisePending(s_PendingIndicesBit);
}

// Base visuals do nothing here and report 0.
u32 CPlugVisual::PostProcess(const u32 (&)[5]) {
    return 0;
}

void CPlugVisual::MakeDefaultTexCoords(TexCoordSet& set, u32) {
    // Copies the first set when it has the same format; otherwise fills in a grid of pairs.
    const u32 n = GetTexCoordVertexCount();
    set.Allocate(n);
    if (!m_TexCoordSets.empty() && m_TexCoordSets[0].m_Format == set.m_Format) {
        const TexCoordSet& first = m_TexCoordSets[0];
        if (first.m_Data)
            std::memcpy(set.m_Data.get(), first.m_Data.get(),
                        size_t(std::min(n, first.m_Count)) * set.ElementBytes());
        return;
    }
    // Pairs 8 bytes apart whatever the format; a set of no known format has no room for them.
    if (set.ElementBytes() < 8)
        return;
    // Example: n 9 gives d = 3 - 1 = 2, so vertex 4 gets u = 2.0 and v = 0.5; n 1 gives d 1 and v
    // 0.
    const u32 d = std::max(2u, u32(std::floor(std::sqrt(f64(n))))) - 1;
    auto* data = set.m_Data.get();
    for (u32 i = 0; i < n; ++i) {
        const f32 uv[2] = {f32(i) / f32(d), n > 1 ? f32(i) / f32(n - 1) : 0.0f};
        std::memcpy(data + size_t(i) * 8, uv, sizeof uv);
    }
}

void CPlugVisual::CopyVertexAttributesFrom(CPlugVisual* source, const u16* remap) {
    // Rebuilds this visual's sets and skin from source, sized to source's vertex count n. Without
    // remap, entry j goes to slot j; with it, entry j goes to slot remap[j], and remap is read for
    // each of the first min(n, count) entries. Slots that no entry reaches stay zero.
    if (!source || source == this)
        return;
    const u32 n = source->GetVertexCount();
    ClearTexCoordSets();
    for (const TexCoordSet& from : source->m_TexCoordSets) {
        TexCoordSet set;
        set.m_Format = from.m_Format;
        set.Allocate(n);
        const u32 bytes = set.ElementBytes();
        const u32 have = from.m_Data ? std::min(n, from.m_Count) : 0;
        if (!remap) {
            if (have)
                std::memcpy(set.m_Data.get(), from.m_Data.get(), size_t(have) * bytes);
        } else {
            for (u32 j = 0; j < have; ++j)
                if (remap[j] != 0xFFFF && remap[j] < n)
                    std::memcpy(set.m_Data.get() + size_t(remap[j]) * bytes,
                                from.m_Data.get() + size_t(j) * bytes, bytes);
        }
        m_TexCoordSets.push_back(std::move(set));
    }
    // The flags are copied whole, pending bits included, so the RaisePending calls below report
    // only bits that source had clear.
    m_Flags = source->m_Flags;
    const u32 k = GetSkinIndexCount();
    // A skin index count out of range is cleared from the copied flags, and the skin is dropped.
    if (k == 0 || k > kPlugSkinMaxIndexCount) {
        m_Flags &= ~s_SkinIndexMask;
        m_Skin.reset();
    } else {
        auto skin = std::make_unique<PlugVisualSkin>();
        const u32 entryBytes = kPlugSkinEntryBytes[k];
        skin->Allocate(n, entryBytes);
        const PlugVisualSkin* from = source->m_Skin.get();
        if (from && from->m_Data && from->m_EntryBytes == entryBytes) {
            const u32 have = std::min(n, from->m_Count);
            for (u32 j = 0; j < have; ++j) {
                const u32 to = remap ? remap[j] : j;
                if (to < n)
                    std::memcpy(skin->m_Data.get() + size_t(to) * entryBytes,
                                from->m_Data.get() + size_t(j) * entryBytes, entryBytes);
            }
        }
        // Bones are taken even when the entries were not, for example when the entry sizes differ.
        if (from)
            skin->m_Bones = from->m_Bones;
        m_Skin = std::move(skin);
    }
    m_BBoxCenter = source->m_BBoxCenter;
    m_BBoxHalfDiag = source->m_BBoxHalfDiag;
    RaisePending(s_PendingLayoutBit);
    if (IsIndexationStatic())
        RaisePending(s_PendingIndicesBit);
}

// table[i].m_Source is the old index of new record i; a source at or past a block's count gives a
// zero record. Every set and the skin end with a count of n.
void CPlugVisual::ReorderVertices(u32 n, const PlugVertexReorder* table) {
    // The table is read for a plan only when there is a block to reorder.
    PlugVertexReorderPlan plan;
    bool planned = false;
    // A block that holds the n records is reordered where it lies when the table allows it;
    // otherwise a new block is gathered. A source outside the old elements gives a zero element.
    auto reorder = [&](std::unique_ptr<u8[]>& data, u32 fromCount, u32 bytes) {
        // The plan depends only on n and the table, so it is made once, for the first block that
        // holds n records, and reused for the rest.
        if (data && fromCount >= n && !planned) {
            // Example: n 3 with sources {0, 2, 5} over 4 old records. The plan starts at 1 and
            // finds every source at or above its index, so record 1 takes record 2, and record 2,
            // whose source lies past the block, becomes zeros.
            plan = PlugPlanVertexReorder(n, table);
            planned = true;
        }
        // Reordering in place keeps the old block, including any records past n.
        if (plan.m_InPlace && data && fromCount >= n) {
            PlugReorderInPlace(data.get(), fromCount, bytes, n, table, plan);
            return;
        }
        const u8* from = data.get();
        // Gathering writes into a fresh block, so any table works. The extra byte is zeroed, as in
        // the other allocators.
        std::unique_ptr<u8[]> block(new u8[size_t(n) * bytes + 1]);
        block[size_t(n) * bytes] = 0;
        for (u32 i = 0; i < n; ++i) {
            u8* to = block.get() + size_t(i) * bytes;
            if (from && table[i].m_Source < fromCount)
                std::memcpy(to, from + size_t(table[i].m_Source) * bytes, bytes);
            else
                std::memset(to, 0, bytes);
        }
        data = std::move(block);
    };
    for (TexCoordSet& set : m_TexCoordSets) {
        reorder(set.m_Data, set.m_Count, set.ElementBytes());
        set.m_Count = n;
    }
    if (GetSkinIndexCount() > 0 && m_Skin) {
        reorder(m_Skin->m_Data, m_Skin->m_Count, m_Skin->m_EntryBytes);
        m_Skin->m_Count = n;
    }
    RaisePending(s_PendingLayoutBit);
    if (IsIndexationStatic())
        RaisePending(s_PendingIndicesBit);
}

// ---------------------------------------------------------------------------------------------
// Members

u32 CPlugVisual::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Flag members are answered first, from their bits in m_Flags.
        if (const MwBitField* field = kFlagMembers.Find(member.MemberId))
            return MwAnswerValue(out, MwGetBitField(&m_Flags, *field));
        const PlugFaceCull* cull = m_FaceCull.get();
        switch (member.MemberId) {
            case mVertexCount:
                return MwAnswerValue(out, GetVertexCount());
            case mTexCoordCount:
                return MwAnswerValue(out, u32(m_TexCoordSets.size()));
            case mSubVisualCount:
                return MwAnswerValue(out, u32(m_SubVisuals.size()));
            case mSplitCount:
                return MwAnswerValue(out, u32(m_Splits.size()));
            case mFuncVisual:
                // A path that goes on past FuncVisual is passed into the function; without a
                // function it is not found.
                if (path->HasCurrent())
                    return GetFuncVisual() ? GetFuncVisual()->GetParam(path, out)
                                           : u32(MwParam_NotFound);
                out->Value = GetFuncVisual();
                return MwParam_Ok;
            case mFCullFrontTop:
            case mFCullFrontDir:
            case mFCullBackTop:
            case mFCullBackDir:
                // The face-cull members exist only while m_FaceCull does.
                if (!cull)
                    return MwParam_NotFound;
                return AnswerStruct(member, path, out,
                                    member.MemberId == mFCullFrontTop   ? cull->m_FrontTop
                                    : member.MemberId == mFCullFrontDir ? cull->m_FrontDir
                                    : member.MemberId == mFCullBackTop  ? cull->m_BackTop
                                                                        : cull->m_BackDir);
            case mFCullFrontCos:
            case mFCullBackCos:
                if (!cull)
                    return MwParam_NotFound;
                return MwAnswerValue(out, member.MemberId == mFCullFrontCos ? cull->m_FrontCos
                                                                            : cull->m_BackCos);
            case mNPatchTessLevel:
                return MwAnswerValue(out, m_NPatchTessLevel);
            default:
                return MwNotOwnMember;
        }
    });
}

u32 CPlugVisual::SetParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (const MwBitField* field = kFlagMembers.Find(member.MemberId)) {
            if (!value)
                return MwParam_NotFound;
            // The rule bit is raised only when the stored bits changed and the member has a rule.
            if (MwSetBitField(&m_Flags, *field, ReadU32(value)) && field->Rule)
                RaisePending(field->Rule);
            return MwParam_Ok;
        }
        switch (member.MemberId) {
            case mNPatchTessLevel: {
                if (!value)
                    return MwParam_NotFound;
                f32 level;
                std::memcpy(&level, value, sizeof level);
                // A change smaller than 0.00001 is ignored and raises nothing.
                if (std::fabs(level - m_NPatchTessLevel) >= 0.00001f) {
                    m_NPatchTessLevel = level;
                    RaisePending(s_PendingGeometryBit);
                }
                return MwParam_Ok;
            }
            case mFuncVisual: {
                if (path->HasCurrent())
                    return GetFuncVisual() ? GetFuncVisual()->SetParam(path, value)
                                           : u32(MwParam_NotFound);
                auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
                // Null clears the function; a node of another class is refused, and the current
                // function is kept.
                if (nod && !nod->IsKindOf(kFuncVisualClass->m_ClassId))
                    return MwParam_NotFound;
                SetFuncVisual(nod);
                return MwParam_Ok;
            }
            default:
                return MwNotOwnMember;
        }
    });
}

u32 CPlugVisual::AddParamVirtual(CMwMemberPath* path, const void* value) {
    return MwAddParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        // Adding and removing apply only inside the function visual.
        if (member.MemberId != mFuncVisual)
            return MwNotOwnMember;
        return path->HasCurrent() && GetFuncVisual() ? GetFuncVisual()->AddParam(path, value)
                                                     : u32(MwParam_NotFound);
    });
}

u32 CPlugVisual::SubParamVirtual(CMwMemberPath* path, const void* value) {
    return MwSubParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        if (member.MemberId != mFuncVisual)
            return MwNotOwnMember;
        return path->HasCurrent() && GetFuncVisual() ? GetFuncVisual()->SubParam(path, value)
                                                     : u32(MwParam_NotFound);
    });
}

// ---------------------------------------------------------------------------------------------
// Chunks

void CPlugVisual::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // Nothing is read or written for these two ids.
        case 0x09006000:
        case 0x09006002:
            break;
        case 0x09006001:
            m_Id.Archive(archive);
            break;
        case s_FuncVisualChunk: {
            CMwNod* func = GetFuncVisual();
            archive.ArchiveNodRef(func);
            if (archive.m_Writing)
                break;
            // When reading, a function of another class refuses the chunk.
            if (func && !func->IsKindOf(kFuncVisualClass->m_ClassId))
                Refuse(chunkId, "a function that is not a visual function", func->GetClassId());
            SetFuncVisual(func);
            break;
        }
        case s_SubVisualChunk:
            if (archive.m_Writing) {
                SerializeWord(archive, u32(m_SubVisuals.size()));
                WriteBlock(archive, reinterpret_cast<const u8*>(m_SubVisuals.data()),
                           m_SubVisuals.size() * sizeof(PlugSubVisual),
                           m_SubVisuals.size() * sizeof(PlugSubVisual));
            } else {
                ReadSubVisuals(archive);
            }
            break;
        case 0x09006006:
            // Writing passes the current value back and changes nothing; reading raises pending
            // layout only when the value differs.
            SetUseVertexNormal(SerializeBool(archive, UseVertexNormal()) != 0);
            break;
        case 0x09006007: {
            // When this chunk is read before the geometry chunk, no skin may exist yet. The flag
            // is then kept in m_LoadedSkinFlag and given to the skin that ReadGeometry creates.
            const u32 flag = SerializeBool(archive, m_Skin ? m_Skin->m_Flag : 0);
            if (!archive.m_Writing) {
                if (m_Skin)
                    m_Skin->m_Flag = flag;
                else
                    m_LoadedSkinFlag = flag;
            }
            break;
        }
        case 0x09006009:
            archive.SerializeFloats(&m_NPatchTessLevel, 1);
            break;
        case s_GeometryChunk:
        case s_OldGeometryChunk:
        case s_OlderGeometryChunk:
            if (archive.m_Writing)
                WriteGeometry(archive);
            else
                ReadGeometry(archive, chunkId);
            break;
        case s_SplitChunk:
            if (archive.m_Writing) {
                SerializeWord(archive, u32(m_Splits.size()));
                // Written field by field, in the order ReadSplits reads them back.
                for (PlugVisualSplit& split : m_Splits) {
                    archive.SerializeUInts(&split.m_First, 1);
                    archive.SerializeUInts(&split.m_Count, 1);
                    archive.SerializeFloats(split.m_Box, 6);
                }
            } else {
                ReadSplits(archive);
            }
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CPlugVisual::ReadSubVisuals(CClassicArchive& archive) {
    // Read into a local vector and moved in only once complete, so a throw leaves the old list in
    // place.
    const u32 count = SerializeWord(archive, 0);
    CheckCount(archive, s_SubVisualChunk, "more sub-visuals than the bytes left", count,
               sizeof(PlugSubVisual), true);
    std::vector<PlugSubVisual> read(count);
    if (count)
        archive.ReadRaw(read.data(), u32(count * sizeof(PlugSubVisual)));
    m_SubVisuals = std::move(read);
}

void CPlugVisual::ReadSplits(CClassicArchive& archive) {
    const u32 count = SerializeWord(archive, 0);
    // Each split needs at least eight values, its two counts and six box floats, which is 32 bytes
    // in binary.
    CheckCount(archive, s_SplitChunk, "more splits than the bytes left", count,
               LeastValueBytes(archive, 8), false);
    if (count == 0)
        return;
    std::vector<PlugVisualSplit> read(count);
    for (PlugVisualSplit& split : read) {
        archive.ReadUInts(&split.m_First, 1);
        archive.ReadUInts(&split.m_Count, 1);
        archive.ReadFloats(split.m_Box, 6);
    }
    m_Splits = std::move(read);
}

void CPlugVisual::WriteGeometry(CClassicArchive& archive) {
    // When the function visual's source is another visual of the same class, its attributes are
    // copied in first, so the sets and skin written are the source's.
    if (m_FuncVisual && m_FuncVisual->m_Source && m_FuncVisual->m_Source != this &&
        m_FuncVisual->m_Source->GetClassId() == GetClassId())
        CopyVertexAttributesFrom(m_FuncVisual->m_Source, nullptr);
    const u32 k = GetSkinIndexCount();
    const u32 n = GetVertexCount();
    // The order matches ReadGeometry: the two statics as bools, then the set count, skin index
    // count and vertex count; the stream references; each set's format and block; the skin
    // entries; the colour switch; then the bone count and bones.
    u32 header[5] = {u32(IsGeometryStatic()), u32(IsIndexationStatic()), u32(m_TexCoordSets.size()),
                     k, n};
    archive.WriteBools(header, 2);
    archive.WriteUInts(header + 2, 3);
    u32 streamCount = m_VertexStreams.m_Count;
    archive.WriteUInts(&streamCount, 1);
    for (u32 i = 0; i < streamCount; ++i) {
        CMwNod* stream = m_VertexStreams[i];
        archive.ArchiveNodRef(stream);
    }
    for (const TexCoordSet& set : m_TexCoordSets) {
        archive.WriteUInts(&set.m_Format, 1);
        const u64 bytes = set.ElementBytes();
        // Each block is padded with zeros or cut to n elements, the size the reader expects.
        WriteBlock(archive, set.m_Data.get(), set.m_Data ? set.m_Count * bytes : 0, n * bytes);
    }
    const PlugVisualSkin* skin = m_Skin.get();
    if (k > 0) {
        const u64 entryBytes = kPlugSkinEntryBytes[k];
        // An entry block of another size is not written; n zero entries go out instead.
        const bool usable = skin && skin->m_Data && skin->m_EntryBytes == entryBytes;
        WriteBlock(archive, usable ? skin->m_Data.get() : nullptr,
                   usable ? skin->m_Count * entryBytes : 0, n * entryBytes);
    }
    const u32 color = UseVertexColor();
    archive.WriteBools(&color, 1);
    // Bones are written only with a nonzero skin index count; otherwise the count written is 0.
    const u32 bones = k > 0 && skin ? u32(skin->m_Bones.size()) : 0;
    archive.WriteUInts(&bones, 1);
    if (bones)
        archive.WriteRaw(skin->m_Bones.data(), bones * u32(sizeof(Iso4)));
}

void CPlugVisual::ReadGeometry(CClassicArchive& archive, u32 chunkId) {
    u32 header[5];
    archive.ReadBools(header, 2);
    archive.ReadUInts(header + 2, 3);
    const u32 t = header[2], k = header[3], n = header[4];
    // Both counts are checked before use, since k also indexes kPlugSkinEntryBytes.
    if (t > kPlugVisualMaxTexCoordSets)
        Refuse(chunkId, "more texture-coordinate sets than a visual holds", t);
    if (k > kPlugSkinMaxIndexCount)
        Refuse(chunkId, "a bone-index count without an entry size", k);
    const u64 entryBytes = kPlugSkinEntryBytes[k];

    // The streams, read before anything of the visual changes.
    std::vector<CMwNodRef> streams;
    // Only s_GeometryChunk carries a stream list. For the older ids the list stays empty, so the
    // visual is left without streams below.
    if (chunkId == s_GeometryChunk) {
        const u32 s = SerializeWord(archive, 0);
        CheckCount(archive, chunkId, "more streams than the bytes left", s,
                   LeastValueBytes(archive, 1), false);
        streams.reserve(s);
        for (u32 i = 0; i < s; ++i) {
            CMwNod* nod = nullptr;
            // Null references are skipped, and any other class refuses the chunk while nothing of
            // the visual has changed yet.
            archive.ArchiveHeldNodRef(nod);
            if (nod && !nod->IsKindOf(CPlugVertexStream::s_ClassId))
                Refuse(chunkId, "a stream that is not a vertex stream", nod->GetClassId());
            if (nod)
                streams.emplace_back(nod);
        }
    }
    // The least the sets and the skin take, and the own vertex records that a visual without
    // streams reads in its later chunks.
    CheckCount(archive, chunkId, "more vertices than the bytes left", n,
               8 * t + entryBytes + (streams.empty() ? OwnVertexBytes() : 0), false);

    // The header applies before the rest is read.
    const u32 statics =
        (header[0] ? s_GeometryStaticBit : 0) | (header[1] ? s_IndexationStaticBit : 0);
    // Pending geometry is raised only when a static bit changed.
    const u32 before = m_Flags;
    m_Flags = (m_Flags & ~(s_GeometryStaticBit | s_IndexationStaticBit)) | statics;
    if (m_Flags != before)
        SetGeometryDirty(true);
    // The skin index count is set directly rather than through SetSkinIndexCount, so the skin is
    // replaced only below, by EnsureSkinBlock.
    m_Flags = (m_Flags & ~s_SkinIndexMask) | k;
    // The sets are cut to T before the vertex count changes, so that the resize never grows a
    // set that the bytes left were not checked for.
    m_TexCoordSets.resize(t);
    // The streams come first: a visual that takes its vertices from a stream keeps its own
    // records as they are.
    ReleaseStreams();
    for (CMwNodRef& stream : streams)
        AddVertexStream(static_cast<CPlugVertexStream*>(stream.Get()));
    // A skin created by this read takes the flag that chunk 0x09006007 left in m_LoadedSkinFlag.
    const bool hadSkin = m_Skin != nullptr;
    SetVertexCount(n);
    // A visual drawn from streams counts the vertices of its first stream. The writer stores
    // that count; another one would leave the sets and the skin longer or shorter than the
    // vertices they describe.
    if (GetVertexCount() != n)
        Refuse(chunkId, "a vertex count other than its first stream's", n);
    if (k > 0) {
        EnsureSkinBlock(n);
        if (!hadSkin)
            m_Skin->m_Flag = m_LoadedSkinFlag;
    } else {
        m_Skin.reset();
    }

    for (TexCoordSet& set : m_TexCoordSets) {
        // s_OldGeometryChunk stores no format, so its sets are format 0.
        set.m_Format = chunkId == s_OldGeometryChunk ? 0 : SerializeWord(archive, 0);
        if (set.m_Format > 2)
            Refuse(chunkId, "a texture-coordinate set of an unknown format", set.m_Format);
        CheckCount(archive, chunkId, "a texture-coordinate set past the bytes left", n,
                   set.ElementBytes(), true);
        set.Allocate(n);
        archive.ReadRaw(set.m_Data.get(), u32(u64(n) * set.ElementBytes()));
    }
    if (k > 0) {
        CheckCount(archive, chunkId, "skin entries past the bytes left", n, entryBytes, true);
        archive.ReadRaw(m_Skin->m_Data.get(), u32(n * entryBytes));
    }
    // The colour switch is stored without raising anything.
    if (SerializeBool(archive, 0))
        m_Flags |= s_VertexColorBit;
    else
        m_Flags &= ~s_VertexColorBit;
    // Bones are stored even without a skin index count; in that case they are checked and then
    // skipped. Example: 3 bones skip 3 × sizeof(Iso4) bytes.
    const u32 bones = SerializeWord(archive, 0);
    CheckCount(archive, chunkId, "more bones than the bytes left", bones, sizeof(Iso4), true);
    if (k == 0) {
        archive.SkipRaw(u32(bones * sizeof(Iso4)));
        return;
    }
    std::vector<Iso4> read(bones);
    if (bones)
        archive.ReadRaw(read.data(), u32(bones * sizeof(Iso4)));
    m_Skin->m_Bones = std::move(read);
}

bool CPlugVisual::ApplyShaderRequirements(CPlugShader*& shader, CPlugShader* fallback) {
    // Visuals of class kSpriteClassId get no default sets.
    constexpr u32 kSpriteClassId = 0x09010000;
    bool changed = false;
    if (GetClassId() != kSpriteClassId)
        // The shader may ask for up to 15 sets and a visual holds 8: stop at the adder's refusal.
        while (GetTexCoordSetCount() < shader->GetTexCoordCount() &&
               AddDefaultTexCoordSet(1.0f, 1.0f, 0.0f, 0.0f, 0.0f) >= 0)
            changed = true;
    // Normal and colour are turned on through their setters, which raise pending layout.
    const u32 required = shader->m_RequirementFlags;
    if ((required & CPlugShader::s_ReqNormal) && !UseVertexNormal()) {
        SetUseVertexNormal(true);
        changed = true;
    }
    if ((required & CPlugShader::s_ReqColor0) && !UseVertexColor()) {
        SetUseVertexColor(true);
        changed = true;
    }
    const bool wantU = (required & CPlugShader::s_ReqTangentU) != 0;
    const bool wantV = (required & CPlugShader::s_ReqTangentV) != 0;
    if (!wantU && !wantV)
        return changed;
    // Tangents are computed only for CPlugVisual3D; any other visual gets the fallback shader.
    if (!IsKindOf(CPlugVisual3D::s_ClassId)) {
        shader = fallback;
        return changed;
    }
    auto* visual = static_cast<CPlugVisual3D*>(this);
    bool needU = wantU && visual->m_TangentU.empty();
    bool needV = wantV && visual->m_TangentV.empty();
    // A tangent already present in the visual's own array or in any of its streams is not computed
    // again.
    for (u32 i = 0; i < m_VertexStreams.m_Count; ++i) {
        const u32 mask = GetVertexStream(i)->m_ComponentMask;
        if (mask & PlugVertexKindMask(EPlugVertexKind_TangentU))
            needU = false;
        if (mask & PlugVertexKindMask(EPlugVertexKind_TangentV))
            needV = false;
    }
    if (!needU && !needV)
        return changed;
    // On failure the fallback shader replaces the one asked for. True is returned either way,
    // since tangents were attempted.
    if (!visual->ComputeTangents(0, false, wantU, wantV))
        shader = fallback;
    return true;
}
