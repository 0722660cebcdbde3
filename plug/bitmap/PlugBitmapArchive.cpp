// CPlugBitmap's archive chunks: the six written today and the older forms still read, whose flag
// words and payloads are brought to today's layout as they are read.
#include "core/base/ClassicArchive.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugBitmapMembers.h"
#include "plug/bitmap/PlugBitmapRender.h"
#include "plug/bitmap/PlugBitmapRenderOld.h"
#include "plug/bitmap/PlugBitmapShader.h"
#include "plug/bitmap/PlugByteColor.h"
#include "plug/bitmap/PlugFileImg.h"
#include "plug/bitmap/PlugFileVideo.h"

#include <cstring>

using namespace plugbitmap;

namespace {

// How the flag words of a chunk are stored.
enum EWordSource : u8 {
    kRaw4,  // raw 4: one word
    kBytes, // four u8 values: one word
    kRaw8,  // raw 8: both words
};

// How the payload of a chunk is stored.
enum EPayloadForm : u8 {
    kPayloadRecord,  // kind 4 a legacy record form, kind 5 a shader reference, kind 7 the regions
    kPayloadOld,     // as today, but kind 4 a legacy record's chunk stream and no kind 8
    kPayloadCurrent, // as today
};

// Bits 25-29 of a word of the first layout: U clamped by bit 25 or 28, V by bit 26 or 29, the
// lower-alpha flag in bit 27.
u32 ConvertLayoutA(u32 word) {
    // Only the clamp mode (2) or 0 comes out of this layout. Example: 0x18000000 (bits 27 and 28)
    // gives u = 2, v = 0 and lower alpha 1, so the result is 0x24000000: U's two-bit field at 25
    // holds 2 (bit 26), V's field at 27 stays 0, and the lower-alpha flag sits at bit 29.
    constexpr u32 kClamp = 2;
    const u32 u = (word & (1u << 25 | 1u << 28)) ? kClamp : 0;
    const u32 v = (word & (1u << 26 | 1u << 29)) ? kClamp : 0;
    const u32 lowerAlpha = (word >> 27) & 1;
    return (word & ~(0x1Fu << 25)) | u << 25 | v << 27 | lowerAlpha << 29;
}

// Inverse of the plug_bytes::Unpack the writers use, so a word written as four raw bytes reads
// back as the same word.
u32 WordOf(const u8 bytes[4]) {
    return plug_bytes::Pack(bytes);
}

// A nod read from a body must be of the class its place holds; another is refused and fails
// the read.
CMwNod* ReadChecked(CClassicArchive& archive, u32 classId, const char* what) {
    CMwNod* nod = nullptr;
    archive.ArchiveHeldNodRef(nod);
    // A null reference passes, so every caller must cope with a null nod.
    if (nod && !nod->IsKindOf(classId)) {
        ClassicLogFormatLine("CPlugBitmap: the %s read is a nod of class 0x%08X, not 0x%08X", what,
                             nod->GetClassId(), classId);
        // Throwing aborts the whole read instead of letting a nod of the wrong class be cast to
        // the class its place expects.
        throw CClassicBufferException(kClassicBufferErrorBadData, u"Bad bitmap reference");
    }
    return nod;
}

void WriteRef(CClassicArchive& archive, CMwNod* nod) {
    archive.ArchiveNodRef(nod);
}

// A stored count, checked against its limit and the bytes left (entryBytes each) before
// anything is sized by it.
u32 ReadCount(CClassicArchive& archive, u32 limit, u32 entryBytes) {
    // Bounds used here: specular regions 256 x 16 bytes, atlas entries 4096 x 4 bytes and fade
    // alphas 64 x 4 bytes, checked before any buffer is sized.
    u32 count = 0;
    archive.ReadUInts(&count, 1);
    archive.CheckReadSize(count, limit);
    archive.CheckReadSize(count * entryBytes, limit * entryBytes);
    return count;
}

} // namespace

// What a chunk that carries the image and the flag words holds.
struct CPlugBitmap::HeadForm {
    EWordSource Words;
    bool LayoutA;  // the first word in the first layout
    u32 SecondAnd; // the second word := (word AND SecondAnd) OR SecondOr
    u32 SecondOr;
    bool LodBias; // f32 MipMapLodBiasDefault after the two floats
    bool Border;  // u32 hex border colour after the floats
    EPayloadForm Payload;
    u32 RecordForm; // kPayloadRecord: the legacy record's form for kind 4
    bool ShaderRef; // kPayloadRecord: kind 5 holds a shader reference
    bool Regions;   // kPayloadRecord: kind 7 holds the regions
    bool Bit30;     // sets bit 30 of the first word
};

namespace {

using HeadForm = CPlugBitmap::HeadForm;
// In forms whose SecondAnd is 0 (chunks 00-03, 08, 09/0A), none of the stored second word survives
// and this constant becomes the second word.
constexpr u32 kSecondA = 0x1E440001;
// Forms 04, 05, 0B and 0C keep only bits 12 and 13 of the stored second word and take the rest
// from kSecondA.
constexpr u32 kKeepB = 0x3000;

constexpr HeadForm kForm00{
    kRaw4, true,  0,   kSecondA, false, false, kPayloadRecord, CPlugBitmapRenderOld::Form1,
    true,  false, true};
constexpr HeadForm kForm01{
    kRaw4, true,  0,    kSecondA, false, false, kPayloadRecord, CPlugBitmapRenderOld::Form2,
    true,  false, false};
constexpr HeadForm kForm02{
    kRaw4, true, 0,    kSecondA, false, false, kPayloadRecord, CPlugBitmapRenderOld::Form2,
    true,  true, false};
constexpr HeadForm kForm03{
    kRaw4, true, 0,    kSecondA, false, false, kPayloadRecord, CPlugBitmapRenderOld::Form3,
    true,  true, false};
constexpr HeadForm kForm04{kRaw8, true,  kKeepB,         kSecondA,
                           false, false, kPayloadRecord, CPlugBitmapRenderOld::Form3,
                           true,  true,  false};
constexpr HeadForm kForm05{kRaw8, true,  kKeepB,         kSecondA,
                           false, false, kPayloadRecord, CPlugBitmapRenderOld::FormInline,
                           true,  true,  false};
constexpr HeadForm kForm08{
    kBytes, true,  0,   kSecondA, false, false, kPayloadRecord, CPlugBitmapRenderOld::Form1,
    false,  false, true};
constexpr HeadForm kForm09{
    kBytes, true,  0,   kSecondA, false, false, kPayloadRecord, CPlugBitmapRenderOld::Form1,
    true,   false, true};
constexpr HeadForm kForm0B{kRaw8,       true, kKeepB, kSecondA, false, false,
                           kPayloadOld, 0,    false,  false,    false};
constexpr HeadForm kForm0C{kRaw8,       false, kKeepB, kSecondA, false, false,
                           kPayloadOld, 0,     false,  false,    false};
// Example: a stored second word 0xFFFFFFFF reads as (0xFFFFFFFF & 0x0183FFFE) | 0x1E440001 =
// 0x1FC7FFFF.
constexpr HeadForm kForm0D{kRaw8,       false, 0x0183FFFE, 0x1E440001, false, false,
                           kPayloadOld, 0,     false,      false,      false};
constexpr HeadForm kForm0E{kRaw8,       false, 0x0187FFFE, 0x1E400001, false, false,
                           kPayloadOld, 0,     false,      false,      false};
constexpr HeadForm kForm0F{kRaw8,       false, 0x019FFFFE, 0x1E400001, false, true,
                           kPayloadOld, 0,     false,      false,      false};
constexpr HeadForm kForm10{kRaw8,           false, 0x019FFFFE, 0x1E400001, false, true,
                           kPayloadCurrent, 0,     false,      false,      false};
constexpr HeadForm kForm12{kRaw8,           false, 0x9FFFFFFF, 0x1E000001, true, true,
                           kPayloadCurrent, 0,     false,      false,      false};
constexpr HeadForm kForm13{kRaw8,           false, 0x1FFFFFFE, 1,     true, true,
                           kPayloadCurrent, 0,     false,      false, false};
constexpr HeadForm kForm14{kRaw8,           false, 0x7FFFFFFE, 1,     true, true,
                           kPayloadCurrent, 0,     false,      false, false};
constexpr HeadForm kForm15{kRaw8,           false, 0xFFFFFFFF, 1,     true, true,
                           kPayloadCurrent, 0,     false,      false, false};
// Chunk 18 is the one ArchiveCurrentHead writes: the second word is kept exactly as stored, and
// the LOD bias and the border are present.
constexpr HeadForm kForm18{kRaw8,           false, 0xFFFFFFFF, 0,     true, true,
                           kPayloadCurrent, 0,     false,      false, false};

// Null means the chunk carries no head; ArchiveChunk then hands it to the base class.
const HeadForm* HeadFormOf(u32 chunkId) {
    switch (chunkId) {
        case 0x09011000:
            return &kForm00;
        case 0x09011001:
            return &kForm01;
        case 0x09011002:
            return &kForm02;
        case 0x09011003:
            return &kForm03;
        case 0x09011004:
            return &kForm04;
        case 0x09011005:
            return &kForm05;
        case 0x09011008:
            return &kForm08;
        case 0x09011009:
        case 0x0901100A:
            return &kForm09;
        case 0x0901100B:
            return &kForm0B;
        case 0x0901100C:
            return &kForm0C;
        case 0x0901100D:
            return &kForm0D;
        case 0x0901100E:
            return &kForm0E;
        case 0x0901100F:
            return &kForm0F;
        case 0x09011010:
        case 0x09011011:
            return &kForm10;
        case 0x09011012:
            return &kForm12;
        case 0x09011013:
            return &kForm13;
        case 0x09011014:
            return &kForm14;
        case 0x09011015:
            return &kForm15;
        case 0x09011018:
            return &kForm18;
        default:
            return nullptr;
    }
}

} // namespace

u32 CPlugBitmap::Archive(CClassicArchive& archive) {
    // Reload is true, so the written DDS becomes the image the head chunk references. The result
    // is not examined, so a failed compression does not stop the save.
    if (archive.m_Writing && archive.m_Release)
        CompressToDds(true, CClassicWideStringRef(), false);
    return Super::Archive(archive);
}

// Both read paths install renders through here: ArchivePayload and ReadLegacyRecord.
void CPlugBitmap::InstallRender(CMwNod* render) {
    if (render) {
        SetPixelUpdate(PixelUpdateRender, render);
        return;
    }
    // Kind 4 without a render.
    FreePayload();
    // The kind bits are set directly rather than through SetPixelUpdate. SetPixelUpdate would give
    // a bitmap with no render a new water render, whereas a stored null render must load as kind 4
    // without one.
    m_Flags[0] = (m_Flags[0] & ~(s_KindMask << s_KindShift)) | (PixelUpdateRender << s_KindShift);
    // Raises the dirty flag, so the listener hears of the change as with any other payload switch.
    SetDirty(true);
}

void CPlugBitmap::ArchiveSpecularRegions(CClassicArchive& archive, DynaSpecularRegionList* list) {
    // Only colour and exponent are stored per region: four floats, 16 bytes. Rectangles, transform
    // and the other words are never archived.
    u32 count = list ? list->GetCount() : 0;
    if (archive.m_Writing) {
        archive.WriteUInts(&count, 1);
    } else {
        count = ReadCount(archive, s_MaxSpecularRegions, 16);
        // When the bitmap's kind is not 7 (list null), the scratch list takes the values, so the
        // stream stays aligned and nothing of the bitmap changes.
        DynaSpecularRegionList scratch;
        if (!list)
            list = &scratch;
        // Grow first, then cut. Example: a list of 3 regions read with count 1 keeps region 0, and
        // Shrink resets the cursor. Regions added here start with Add's defaults.
        while (list->GetCount() < count)
            list->Add();
        list->Shrink(count);
        for (u32 i = 0; i < count; ++i) {
            DynaSpecularRegion& region = (*list)[i];
            f32 values[4];
            archive.ReadFloats(values, 4);
            region.Color = {values[0], values[1], values[2]};
            region.Exponent = values[3];
        }
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        DynaSpecularRegion& region = (*list)[i];
        f32 values[4] = {region.Color.r, region.Color.g, region.Color.b, region.Exponent};
        archive.WriteFloats(values, 4);
    }
}

void CPlugBitmap::ArchivePayload(CClassicArchive& archive, u32 kind) {
    // Reading, a payload of another kind than the bitmap's (a video image keeps its own) is read
    // and dropped.
    const bool own = archive.m_Writing || GetPixelUpdateKind() == kind;
    switch (kind) {
        case PixelUpdateRender: {
            if (archive.m_Writing) {
                // Only written with kind 4 in force, but GetRender may still give null (kind 4
                // installed without a render). A null reference is written and later read back as
                // kind 4 without a render.
                WriteRef(archive, GetRender());
                break;
            }
            CMwNod* render = ReadChecked(archive, CPlugBitmapRender::s_ClassId, "render");
            if (own)
                InstallRender(render);
            break;
        }
        case PixelUpdateShader: {
            CMwNodRef scratch;
            // A scratch payload, released when the scope ends, absorbs the shader bytes whenever
            // the bitmap has no shader payload of its own.
            CPlugBitmapShader* payload = own ? GetShaderPayload() : nullptr;
            if (!payload) {
                scratch.Set(new CPlugBitmapShader);
                payload = static_cast<CPlugBitmapShader*>(scratch.Get());
            }
            payload->Archive(archive);
            break;
        }
        case PixelUpdateDynaSpecular:
            ArchiveSpecularRegions(archive, own ? GetDynaSpecularRegions() : nullptr);
            break;
        case PixelUpdateClear: {
            u32 colour = 0;
            // Writing happens only with the kind in force, so the held colour is always present
            // then. Reading, the colour read is stored only when kind 8 is the bitmap's.
            if (u32* held = GetClearColor())
                colour = *held;
            archive.SerializeUIntsHex(&colour, 1);
            if (own && !archive.m_Writing)
                if (u32* held = GetClearColor())
                    *held = colour;
            break;
        }
        // Kinds 0, 1, 2, 3 and 6 store no payload in any chunk.
        default:
            break;
    }
}

void CPlugBitmap::ReadLegacyRecord(CClassicArchive& archive, u32 form, bool variant) {
    // The record goes with this scope, whatever the read does.
    const CMwNodRef held(new CPlugBitmapRenderOld);
    auto* record = static_cast<CPlugBitmapRenderOld*>(held.Get());
    // Defaults taken from this bitmap come first, so fields an old form lacks keep them.
    record->SetDefaults(this);
    // ~0u selects the record's own chunk stream, the kPayloadOld form; any other value names a
    // fixed legacy form.
    if (form == ~0u)
        record->Archive(archive);
    else
        record->ReadForm(archive, form, variant);
    const CMwNodRef render = record->ToRender();
    // Chunk 07 reads with Form0 without setting kind 4 beforehand, so that form installs the
    // render whatever the kind. Other forms install only when the head left kind 4 in force.
    if (GetPixelUpdateKind() == PixelUpdateRender || form == CPlugBitmapRenderOld::Form0)
        InstallRender(render.Get());
}

void CPlugBitmap::ReadOldPayload(CClassicArchive& archive, u32 kind, const HeadForm& form) {
    if (form.Payload == kPayloadCurrent) {
        ArchivePayload(archive, kind);
        return;
    }
    if (form.Payload == kPayloadOld) {
        // In this form kind 4 is a legacy record's chunk stream, and kind 8 stored no colour, so
        // its colour stays as SetPixelUpdate left it.
        if (kind == PixelUpdateRender)
            ReadLegacyRecord(archive, ~0u, false);
        else if (kind != PixelUpdateClear)
            ArchivePayload(archive, kind);
        return;
    }
    switch (kind) {
        case PixelUpdateRender:
            ReadLegacyRecord(archive, form.RecordForm, false);
            break;
        case PixelUpdateShader:
            if (form.ShaderRef) {
                // The reference is read unchecked. SetUpdateShader refuses a nod that is not a
                // shader, and it is only called when kind 5 is in force.
                CMwNod* shader = nullptr;
                archive.ArchiveHeldNodRef(shader);
                if (GetPixelUpdateKind() == PixelUpdateShader)
                    SetUpdateShader(shader);
            }
            break;
        case PixelUpdateDynaSpecular:
            // Only the forms of chunks 00, 08 and 09/0A store the regions. In other record forms
            // kind 7 loads with the regions it already had.
            if (form.Regions)
                ArchivePayload(archive, kind);
            break;
        default:
            break;
    }
}

void CPlugBitmap::ReadHead(CClassicArchive& archive, const HeadForm& form) {
    // The kind from the file never enters the flag words directly. Putting the remembered kind
    // back means the kind changes only through SetPixelUpdate, which switches the payload along
    // with it.
    const u32 remembered = GetPixelUpdateKind();
    auto* image =
        static_cast<CPlugFileImg*>(ReadChecked(archive, CPlugFileImg::s_ClassId, "image"));
    u32 words[2] = {0, 0};
    u8 raw[8] = {};
    if (form.Words == kBytes) {
        // Four separate u8 values. The second word stays 0 before SecondAnd and SecondOr are
        // applied.
        archive.ReadBytes(raw, 4);
    } else {
        // kRaw4 reads only four bytes, so the second word comes from the zeroed tail of raw.
        archive.ReadRaw(raw, form.Words == kRaw4 ? 4 : 8);
        words[1] = WordOf(raw + 4);
    }
    words[0] = WordOf(raw);
    if (form.LayoutA)
        words[0] = ConvertLayoutA(words[0]);
    if (form.Bit30)
        words[0] |= 1u << 30;
    words[1] = (words[1] & form.SecondAnd) | form.SecondOr;
    // Stored order: lower alpha, bump scale, then the optional LOD bias (forms 12 on) and the
    // border colour (forms 0F on).
    archive.ReadFloats(&m_MipMapLowerAlpha, 1);
    archive.ReadFloats(&m_BumpScaleFactor, 1);
    if (form.LodBias)
        archive.ReadFloats(&m_DefaultMipMapLodBias, 1);
    if (form.Border) {
        u32 border = 0;
        archive.ReadUIntsHex(&border, 1);
        // The border colour goes into the B, G, R, A byte array.
        plug_bytes::Unpack(border, m_BorderColor);
    }
    const u32 fileKind = (words[0] >> s_KindShift) & s_KindMask;
    m_Flags[0] = (words[0] & ~(s_KindMask << s_KindShift)) | (remembered << s_KindShift);
    m_Flags[1] = words[1];
    // The words read are brought in line with the image whether or not it is attached already
    // (a second head chunk, a bitmap read again): a stored file then loads to the same words as
    // the bitmap that saved it.
    if (image == m_Image && image)
        UpdateFromImage();
    else if (image)
        SetImage(image);
    // A video image set its own kind 3 through SetImage, and the file's kind is not applied over
    // it.
    if (!image || !image->IsKindOf(CPlugFileVideo::s_ClassId))
        SetPixelUpdate(fileKind);
    // A load leaves a fresh payload, so its update is never done, whether the kind changed (the
    // kind change clears the bit) or an earlier head of the same body installed it already.
    if (GetPixelUpdateKind() != PixelUpdateNone)
        m_Flags[1] &= ~s_PixelUpdateDoneBit;
    // The payload is read by the file's kind, not the kind in force, so its bytes are consumed
    // even when a video image has overridden the kind.
    ReadOldPayload(archive, fileKind, form);
}

void CPlugBitmap::ArchiveCurrentHead(CClassicArchive& archive) {
    WriteRef(archive, m_Image);
    u8 raw[8];
    // Same order as ReadHead with kForm18. The flag words go out as they stand, dirty and done
    // bits included; ReadHead clears the done bit again on load.
    plug_bytes::Unpack(m_Flags[0], raw);
    plug_bytes::Unpack(m_Flags[1], raw + 4);
    archive.WriteRaw(raw, 8);
    archive.WriteFloats(&m_MipMapLowerAlpha, 1);
    archive.WriteFloats(&m_BumpScaleFactor, 1);
    archive.WriteFloats(&m_DefaultMipMapLodBias, 1);
    const u32 border = plug_bytes::Pack(m_BorderColor);
    archive.WriteUIntsHex(&border, 1);
    ArchivePayload(archive, GetPixelUpdateKind());
}

void CPlugBitmap::ReadChunk07(CClassicArchive& archive) {
    auto* image =
        static_cast<CPlugFileImg*>(ReadChecked(archive, CPlugFileImg::s_ClassId, "image"));
    // Field order in the chunk: usage, cube, mode, depth, mips, seven bools, lower alpha, bump
    // scale, and for the Render usage one extra word.
    u32 usage = 0, cube = 0, mode = 0, depth = 0, mips = 0;
    archive.ReadUInts(&usage, 1);
    archive.ReadBools(&cube, 1);
    archive.ReadUInts(&mode, 1);
    archive.ReadUInts(&depth, 1);
    archive.ReadBools(&mips, 1);
    // IsOneBitAlpha, CanBeDeletedFromSystemMemory, CanBeCompressedInVideoMemory,
    // CompressInterpolatedAlpha, U clamped, V clamped, IsMipMapLowerAlphaEnable.
    u32 bools[7] = {};
    archive.ReadBools(bools, 7);
    archive.ReadFloats(&m_MipMapLowerAlpha, 1);
    archive.ReadFloats(&m_BumpScaleFactor, 1);
    u32 variant = 0;
    if (usage == Render)
        archive.ReadUInts(&variant, 1);
    // The image is attached before SetUsage, so the usage check runs against this image. SetUsage
    // leaves the usage unchanged for one the image cannot serve.
    if (image)
        SetImage(image);
    SetUsage(usage);
    // Mode 1 maps to kind 6 and mode 2 to kind 7. Any other mode leaves the kind as it was.
    if (mode == 1)
        SetPixelUpdate(PixelUpdateLegacy);
    else if (mode == 2)
        SetPixelUpdate(PixelUpdateDynaSpecular);
    SetWantedColorDepth(depth);
    SetWantMipMapping(mips != 0);
    SetFlagMember(mIsCubeMap, cube != 0);
    SetFlagMember(mIsOneBitAlpha, bools[0] != 0);
    SetFlagMember(mCanBeDeletedFromSystemMemory, bools[1] != 0);
    SetFlagMember(mCanBeCompressedInVideoMemory, bools[2] != 0);
    SetFlagMember(mCompressInterpolatedAlpha, bools[3] != 0);
    // Like ConvertLayoutA, the old boolean can only mean clamp (2) or 0.
    SetFlagMember(mTexAddressU, bools[4] ? 2 : 0);
    SetFlagMember(mTexAddressV, bools[5] ? 2 : 0);
    SetFlagMember(mIsMipMapLowerAlphaEnable, bools[6] != 0);
    // Bit 30 is set here as in the heads of chunks 00, 08 and 09/0A.
    m_Flags[0] |= 1u << 30;
    if (usage == Render)
        ReadLegacyRecord(archive, CPlugBitmapRenderOld::Form0, variant == 2);
}

void CPlugBitmap::ArchiveThirdWord(CClassicArchive& archive) {
    constexpr u32 kKept = 0x3FF;
    // Only bits 0-9 survive in either direction. Example: 0x1200 is written and kept as 0x200,
    // which is also the default third word.
    m_Flags[2] &= kKept;
    u8 raw[4];
    plug_bytes::Unpack(m_Flags[2], raw);
    // One call serves both directions. Writing, the repack below gives back the same masked word;
    // reading, it brings in the stored one.
    archive.SerializeRaw(raw, 4);
    m_Flags[2] = WordOf(raw) & kKept;
}

void CPlugBitmap::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09011018:
            if (archive.m_Writing)
                ArchiveCurrentHead(archive);
            else
                ReadHead(archive, kForm18);
            break;
        case 0x09011019:
            archive.SerializeFloats(&m_BumpScaleMipLevel, 1);
            break;
        case 0x0901101C: {
            // Packed as scale x, scale y, translation x, translation y, rotation. Writing sends
            // the current values, and reading overwrites all five.
            f32 values[5] = {m_DefaultTexCoordScale.x, m_DefaultTexCoordScale.y,
                             m_DefaultTexCoordTrans.x, m_DefaultTexCoordTrans.y,
                             m_DefaultTexCoordRotate};
            archive.SerializeFloats(values, 5);
            m_DefaultTexCoordScale = {values[0], values[1]};
            m_DefaultTexCoordTrans = {values[2], values[3]};
            m_DefaultTexCoordRotate = values[4];
            break;
        }
        case 0x0901101E: {
            if (archive.m_Writing) {
                const u32 count = m_AtlasEntries.m_Count;
                archive.WriteUInts(&count, 1);
                for (u32 i = 0; i < count; ++i) {
                    // CountU fills the low 16 bits and CountV the high 16. Example: 4 x 2 gives
                    // 0x00020004. The sub-entries are not stored by this chunk.
                    const u32 entry = u32(m_AtlasEntries[i].CountU) | u32(m_AtlasEntries[i].CountV)
                                                                          << 16;
                    u8 raw[4];
                    plug_bytes::Unpack(entry, raw);
                    archive.WriteRaw(raw, 4);
                }
                break;
            }
            // The whole block is read into a temporary before the old entries are freed.
            const u32 count = ReadCount(archive, s_MaxAtlasEntries, 4);
            CFastArray<u8> raw;
            raw.SetCount(count * 4);
            if (count)
                archive.ReadRaw(raw.m_Items, count * 4);
            m_AtlasEntries.FreeItems();
            for (u32 i = 0; i < count; ++i) {
                const u32 entry = WordOf(raw.m_Items + 4 * i);
                m_AtlasEntries.Add(PlugBitmapAtlas{u16(entry), u16(entry >> 16)});
            }
            break;
        }
        case 0x0901101F:
            ArchiveThirdWord(archive);
            break;
        case 0x09011020: {
            if (archive.m_Writing) {
                const u32 count = m_MipMapFadeAlphas.m_Count;
                archive.WriteUInts(&count, 1);
                for (u32 i = 0; i < count; ++i) {
                    u32 bits = 0;
                    // Each alpha goes out as its f32 bit pattern in four raw bytes. Reading
                    // restores the same bits.
                    std::memcpy(&bits, &m_MipMapFadeAlphas[i], 4);
                    u8 raw[4];
                    plug_bytes::Unpack(bits, raw);
                    archive.WriteRaw(raw, 4);
                }
                break;
            }
            const u32 count = ReadCount(archive, s_MaxFadeAlphas, 4);
            // Sized by the limit ReadCount enforces: 64 x 4 = 256 bytes.
            u8 raw[4 * s_MaxFadeAlphas];
            if (count)
                archive.ReadRaw(raw, count * 4);
            m_MipMapFadeAlphas.SetCount(count);
            for (u32 i = 0; i < count; ++i) {
                const u32 bits = WordOf(raw + 4 * i);
                std::memcpy(&m_MipMapFadeAlphas[i], &bits, 4);
            }
            break;
        }
        // Chunk 06 carries no bytes either way.
        case 0x09011006:
            break;
        case 0x09011007:
            if (!archive.m_Writing)
                ReadChunk07(archive);
            break;
        case 0x09011016:
        case 0x09011017:
        case 0x0901101A:
        case 0x0901101B:
            if (archive.m_Writing)
                break;
            {
                // Chunks 16, 17, 1A and 1B are read-only. Each starts with the third word; 17 and
                // 1A add the scale, 1A also the translation. The W address is then set to 2 for
                // all four.
                ArchiveThirdWord(archive);
                f32 values[4];
                if (chunkId == 0x09011017 || chunkId == 0x0901101A) {
                    archive.ReadFloats(values, 2);
                    m_DefaultTexCoordScale = {values[0], values[1]};
                }
                if (chunkId == 0x0901101A) {
                    archive.ReadFloats(values + 2, 2);
                    m_DefaultTexCoordTrans = {values[2], values[3]};
                }
                SetFlagMember(mTexAddressW, 2);
                break;
            }
        case 0x0901101D: {
            if (archive.m_Writing)
                break;
            u16 counts[2] = {};
            archive.ReadShorts(counts, 2);
            m_AtlasEntries.FreeItems();
            // A 1 x 1 subdivision means none, so the list is left empty. Any other pair becomes
            // the single entry.
            if (counts[0] != 1 || counts[1] != 1)
                m_AtlasEntries.Add(PlugBitmapAtlas{counts[0], counts[1]});
            break;
        }
        default:
            // The remaining head forms are only read, since chunk 18 is the one written. An id
            // with no head form goes to the base class.
            if (const HeadForm* form = HeadFormOf(chunkId)) {
                if (!archive.m_Writing)
                    ReadHead(archive, *form);
                break;
            }
            Super::ArchiveChunk(archive, chunkId);
    }
}
