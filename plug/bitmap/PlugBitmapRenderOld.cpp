/*
 * Turns the single render record of older bitmap archives into one of the render nods. A record is
 * filled in one of two ways: ReadForm reads it from the forms a bitmap's old chunks hold, and
 * ArchiveChunk reads it from its own chunk stream. SetDefaults seeds it from its owner bitmap
 * beforehand, and SetProjection can swap a cube record for a perspective volume afterwards. The
 * type in flag bits 3-4 decides which projection fields are archived and which nod ToRender
 * builds, and ToRender carries the flags, item filter and clear colour into that nod.
 */
#include "plug/bitmap/PlugBitmapRenderOld.h"

#include "core/base/ClassicArchive.h"
#include "core/math/Aabb.h"
#include "core/math/GmConst.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugBitmapMembers.h"
#include "plug/bitmap/PlugBitmapRender.h"
#include "plug/bitmap/PlugByteColor.h"
#include "plug/shader/PlugBitmapRenderCamera.h"

#include <cmath>
#include <cstring>

// Written: the form with the water type after a water volume; the two before it are read only.
#define CPLUGBITMAPRENDEROLD_CHUNKS(X) X(0x09078000, 1) X(0x09078001, 1) X(0x09078002, 3)

MW_DEFINE_CLASS(CPlugBitmapRenderOld, MwFactory<CPlugBitmapRenderOld>, MW_NO_MEMBERS,
                CPLUGBITMAPRENDEROLD_CHUNKS);

namespace {

// A symmetric perspective volume whose side slopes are tan(halfAngle) each way.
void SetPerspective(GmFrustum& volume, f32 halfAngleDegrees, f32 nearZ, f32 farZ) {
    // The half angle in radians gives each side's slope per unit of depth. For example, 30 degrees
    // gives tan ≈ 0.577, so x and y span ±0.577 at depth 1, which is a 60-degree volume.
    const f32 slope = std::tan(halfAngleDegrees * GmPi / 180.0f);
    volume.ortho = GmFrustum::kPerspective;
    volume.minX = volume.minY = -slope;
    volume.maxX = volume.maxY = slope;
    volume.zNear = nearZ;
    volume.zFar = farZ;
}

void SetBit(u32& word, u32 bit, bool on) {
    word = on ? word | (1u << bit) : word & ~(1u << bit);
}

} // namespace

void CPlugBitmapRenderOld::SetDefaults(CPlugBitmap* bitmap) {
    m_Owner = bitmap;
    // A null bitmap, or one that is not a cube map, gets a water record. m_Owner is kept without a
    // reference, and later it decides whether ReadForm reads the cube bool.
    if (bitmap && bitmap->GetFlagMember(plugbitmap::mIsCubeMap)) {
        SetType(TypeCubeMap);
        m_FaceCount = 6;
        m_NearZ = 0.5f;
        m_FarZ = 1000.0f;
        m_Centre = {};
        return;
    }
    SetType(TypeWater);
    SetPerspective(m_Volume, 30.0f, 0.5f, 1000.0f);
    m_Location = {};
}

void CPlugBitmapRenderOld::SetProjection(bool keepCube) {
    // A cube with keepCube false becomes water and keeps its depths, and type 3 becomes a cube.
    // Water, camera and a kept cube are left as they are.
    if (GetType() == TypeCubeMap && !keepCube) {
        SetType(TypeWater);
        SetPerspective(m_Volume, 22.5f, m_NearZ, m_FarZ);
        m_Location = {};
    } else if (GetType() == TypeNone) {
        SetType(TypeCubeMap);
        m_FaceCount = 6;
        if (m_Volume.ortho == GmFrustum::kPerspective) {
            m_NearZ = m_Volume.zNear;
            m_FarZ = m_Volume.zFar;
        } else {
            // The box holds its centre and half-size.
            m_NearZ = m_Volume.zNear - m_Volume.zFar;
            m_FarZ = m_Volume.zNear + m_Volume.zFar;
        }
        m_Centre = {};
    }
}

CMwNodRef CPlugBitmapRenderOld::ToRender() const {
    CMwNodRef held;
    CPlugBitmapRender* render = nullptr;
    switch (GetType()) {
        case TypeWater: {
            // Each new nod goes into held at once, so the returned reference keeps it. Type 3
            // returns held empty.
            auto* water = new CPlugBitmapRenderWater;
            held.Set(water);
            water->m_Frustum = m_Volume;
            water->m_Location = m_Location;
            // The render keeps its own water bits above bit 1 and takes the record's read marker
            // (bit 0) and water type (bit 1).
            water->m_WaterFlags = (water->m_WaterFlags & ~3u) | (m_WaterFlags & 3);
            render = water;
            break;
        }
        case TypeCubeMap: {
            auto* cube = new CPlugBitmapRenderCubeMap;
            held.Set(cube);
            cube->m_DirtyFaceCount = m_FaceCount;
            cube->m_NearZ = m_NearZ;
            cube->m_FarZ = m_FarZ;
            cube->m_CenterPosInVisual = m_Centre;
            render = cube;
            break;
        }
        case TypeCamera: {
            auto* camera = new CPlugBitmapRenderCamera;
            held.Set(camera);
            camera->m_HmsCamera.Set(m_Camera);
            camera->m_LegacyWords[0] = m_CameraWords[0];
            camera->m_LegacyWords[1] = m_CameraWords[1];
            render = camera;
            break;
        }
        default:
            return held;
    }
    // The old word maps to the new one as follows. Bit 0 set gives TriggerEachFrame; otherwise bit
    // 1 gives TriggerNone or TriggerOnce. Bit 2 stays, bits 5-8 move to 3-6, bit 25 goes to 23,
    // and bits 26-28 go to 24-26. The type bits 3-4 are not carried. For example, the default
    // 0x1A000185 gives low bits 0x66 (trigger 2, bit 2, and 0b1100 at bits 3-6), bit 23 set and 6
    // in bits 24-26.
    const u32 old = m_Flags;
    u32 flags = render->m_RenderFlags & ~0x7Fu;
    flags |= (old & 1) ? CPlugBitmapRender::TriggerEachFrame : (old >> 1) & 1;
    flags |= old & 4;
    flags |= ((old >> 5) & 0xF) << 3;
    // Bits 22-26 are cleared before the moved bits go in.
    flags &= ~(7u << 22 | 7u << 24 | 1u << 23);
    flags |= ((old >> 25) & 1) << 23;
    flags |= ((old >> 26) & 7) << 24;
    render->m_RenderFlags = flags;
    // The item filter's mask comes from old bits 9-16 and its ref from bits 17-24.
    render->m_ItemFilter.Mask = u16((old >> 9) & 0xFF);
    render->m_ItemFilter.Ref = u16((old >> 17) & 0xFF);
    std::memcpy(render->m_ClearColor, m_ClearColor, sizeof m_ClearColor);
    return held;
}

void CPlugBitmapRenderOld::ArchiveClearAndFlags(CClassicArchive& archive) {
    u32 colour = plug_bytes::Pack(m_ClearColor);
    // The colour is stored as one hex word and the flags as four bytes, lowest first, so the
    // stored order does not depend on the host. On read, both locals are filled before either is
    // unpacked.
    archive.SerializeUIntsHex(&colour, 1);
    u8 raw[4];
    for (u32 i = 0; i < 4; ++i)
        raw[i] = u8(m_Flags >> (8 * i));
    archive.SerializeRaw(raw, 4);
    if (!archive.m_Writing) {
        plug_bytes::Unpack(colour, m_ClearColor);
        m_Flags = u32(raw[0]) | u32(raw[1]) << 8 | u32(raw[2]) << 16 | u32(raw[3]) << 24;
    }
}

void CPlugBitmapRenderOld::ArchiveProjection(CClassicArchive& archive) {
    // Only the active type's fields are archived. A cube's centre is not stored and keeps its
    // value, and a type-3 record has no fields at all.
    switch (GetType()) {
        case TypeWater:
            ArchiveViewVolume(archive, m_Volume, m_Location);
            if (!archive.m_Writing)
                m_WaterFlags |= 1;
            break;
        case TypeCubeMap:
            archive.SerializeUInts(&m_FaceCount, 1);
            archive.SerializeFloats(&m_NearZ, 1);
            archive.SerializeFloats(&m_FarZ, 1);
            break;
        case TypeCamera:
            // The camera values are not stored.
            if (!archive.m_Writing) {
                m_Camera = nullptr;
                m_CameraWords[0] = m_CameraWords[1] = 0;
            }
            break;
        default:
            break;
    }
}

void CPlugBitmapRenderOld::ReadOldProjection(CClassicArchive& archive) {
    // This projection is read-only. A non-cube record of any type becomes water, and a
    // non-perspective volume arrives as min and max corners rather than as the ArchiveViewVolume
    // words.
    if (GetType() == TypeCubeMap) {
        archive.ReadUInts(&m_FaceCount, 1);
        archive.ReadFloats(&m_NearZ, 1);
        archive.ReadFloats(&m_FarZ, 1);
        return;
    }
    SetType(TypeWater);
    u32 ortho = 0;
    archive.ReadUInts(&ortho, 1);
    Aabb box;
    f32 corners[6];
    archive.ReadFloats(corners, 6);
    if (ortho == GmFrustum::kPerspective) {
        m_Volume = {GmFrustum::kPerspective,
                    corners[0],
                    corners[1],
                    corners[2],
                    corners[3],
                    corners[4],
                    corners[5]};
    } else {
        // For example, corners (0,0,0) and (4,2,6) give centre (2,1,3) and half-size (2,1,3). The
        // ortho word that was read is kept after SetOrtho.
        const Vec3 lo{corners[0], corners[1], corners[2]}, hi{corners[3], corners[4], corners[5]};
        box.centre = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
        box.halfSize = {(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f};
        m_Volume.SetOrtho(box);
        m_Volume.ortho = ortho;
    }
    f32 words[12];
    archive.ReadFloats(words, 12);
    m_Location.R = {words[0], words[1], words[2], words[3], words[4],
                    words[5], words[6], words[7], words[8]};
    m_Location.t = {words[9], words[10], words[11]};
    m_WaterFlags |= 1;
}

void CPlugBitmapRenderOld::ReadForm(CClassicArchive& archive, u32 form, bool variant) {
    u32 value = 0;
    // The inline form is laid out like the chunk body.
    if (form == FormInline) {
        ArchiveClearAndFlags(archive);
        ArchiveProjection(archive);
        return;
    }
    u32 colour = 0;
    // Form 0 stores no bit-0 bool, so the caller's variant gives that bit, and the colour comes
    // after the bit-2 bool. The later forms put the colour first.
    if (form == Form0) {
        SetBit(m_Flags, 0, variant);
        archive.ReadBools(&value, 1);
        SetBit(m_Flags, 2, value != 0);
        archive.ReadUIntsHex(&colour, 1);
    } else {
        archive.ReadUIntsHex(&colour, 1);
        archive.ReadBools(&value, 1);
        SetBit(m_Flags, 0, value != 0);
        archive.ReadBools(&value, 1);
        SetBit(m_Flags, 2, value != 0);
    }
    plug_bytes::Unpack(colour, m_ClearColor);
    if (form == Form0 || form == Form1) {
        // The cube bool of a cube map: false makes the record a volume over the cube's depths
        // once the cube is read.
        u32 keepCube = 1;
        // The bool is stored only when the owner is a cube map; otherwise the record is kept as
        // read. A water record stays as it is even with the bool false.
        if (m_Owner && m_Owner->GetFlagMember(plugbitmap::mIsCubeMap))
            archive.ReadBools(&keepCube, 1);
        ReadOldProjection(archive);
        if (!keepCube)
            SetProjection(false);
        return;
    }
    // Form 3 adds a bool for flag bit 6. Forms 2 and 3 then read a type byte (only its low two
    // bits count) and that type's projection.
    if (form == Form3) {
        archive.ReadBools(&value, 1);
        SetBit(m_Flags, 6, value != 0);
    }
    u8 type = 0;
    archive.ReadBytes(&type, 1);
    SetType(type);
    ArchiveProjection(archive);
}

void CPlugBitmapRenderOld::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // The three chunks share the clear colour, flags and projection. Only 0x09078002 then
        // stores the water type, and reading it sets water bits 0 and 1 from the bool.
        case 0x09078000:
        case 0x09078001:
        case 0x09078002:
            ArchiveClearAndFlags(archive);
            ArchiveProjection(archive);
            if (chunkId == 0x09078002) {
                if (GetType() == TypeWater) {
                    u32 waterType = (m_WaterFlags >> 1) & 1;
                    archive.SerializeBools(&waterType, 1);
                    if (!archive.m_Writing)
                        m_WaterFlags = (m_WaterFlags & ~3u) | 1 | (waterType ? 2 : 0);
                }
                break;
            }
            // The two read-only chunks carry no water type, so a water record gets bits 0 and 1
            // both set.
            if (GetType() == TypeWater)
                m_WaterFlags |= 3;
            // Chunk 0x09078000 also clears flag bit 27 and sets bits 26 and 28, so ToRender puts 5
            // into render bits 24-26.
            if (chunkId == 0x09078000)
                m_Flags = (m_Flags & 0xF7FFFFFF) | 0x14000000;
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}
