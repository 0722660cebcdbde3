#include "plug/shader/PlugShader.h"

#include "core/base/ClassicArchive.h"
#include "plug/func/FuncShader.h"

#define CPLUGSHADER_CHUNKS(X)                                                                      \
    X(0x09002000, 1)                                                                               \
    X(0x09002001, 1)                                                                               \
    X(0x09002002, 1)                                                                               \
    X(0x09002003, 1)                                                                               \
    X(0x09002004, 1)                                                                               \
    X(0x09002005, 1)                                                                               \
    X(0x09002006, 1)                                                                               \
    X(0x09002008, 1)                                                                               \
    X(0x09002009, 1)                                                                               \
    X(0x0900200A, 1)                                                                               \
    X(0x0900200B, 1)                                                                               \
    X(0x0900200C, 1)                                                                               \
    X(0x0900200D, 1)                                                                               \
    X(0x0900200F, 1)                                                                               \
    X(0x09002010, 1)                                                                               \
    X(0x09002011, 1)                                                                               \
    X(0x09002012, 1)                                                                               \
    X(0x09002013, 1)                                                                               \
    X(0x09002014, 1)                                                                               \
    X(0x09002015, 3)

MW_DEFINE_CLASS(CPlugShader, nullptr, MW_NO_MEMBERS, CPLUGSHADER_CHUNKS);
MW_DEFINE_CLASS(CPlugShaderGeneric, nullptr, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CPlugShaderApply, MwFactory<CPlugShaderApply>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {

constinit CPlugShaderChangeListener* s_ChangeListener = nullptr;

// A bit field of a word: its first bit and width.
struct SBits {
    u32 First;
    u32 Width;
    constexpr u32 Mask() const { return (Width == 32 ? ~0u : (1u << Width) - 1) << First; }
};

constexpr u32 Get(u32 word, SBits bits) {
    return (word & bits.Mask()) >> bits.First;
}
constexpr u32 Bit(u32 word, u32 bit) {
    return (word >> bit) & 1;
}
void Put(u32& word, SBits bits, u32 value) {
    word = (word & ~bits.Mask()) | ((value << bits.First) & bits.Mask());
}

// The render word's fields.
constexpr SBits kFillMode{0, 2};
constexpr SBits kBiasZ{2, 5};
constexpr SBits kTransTreeMip{9, 1};
constexpr SBits kDoubleSided{10, 1};
constexpr SBits kShadowMPass{11, 1};
constexpr SBits kProjectorReceiver{12, 1};
constexpr SBits kFogEyeZ{13, 1};
constexpr SBits kFogPlane{14, 1};
constexpr SBits kSortCustom{18, 1};
constexpr SBits kSortIndex{19, 7};
constexpr SBits kSortPosition{26, 2};
constexpr SBits kSortZTest{28, 1};
constexpr SBits kSortZWrite{29, 1};
constexpr SBits kAlpha01SoftEdges{31, 1};
// The receive word's twelve shadow groups.
constexpr SBits kShadowGroups{4, 12};

// A flag word is its four little-endian bytes, in text archives too.
u32 ReadRawWord(CClassicArchive& archive) {
    u8 b[4];
    archive.ReadRaw(b, 4);
    return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
}

void WriteRawWord(CClassicArchive& archive, u32 word) {
    const u8 b[4] = {u8(word), u8(word >> 8), u8(word >> 16), u8(word >> 24)};
    archive.WriteRaw(b, 4);
}

// A reference the current form no longer holds: read and let go with the load.
void DropNodRef(CClassicArchive& archive) {
    CMwNod* nod = nullptr;
    archive.ArchiveNodRef(nod);
}

// What an old word says beside the render word: whether the shader receives shadows, and only
// from the first group.
struct SReceiver {
    u32 Receiver = 0;
    u32 Single = 0;
};

// The fields the oldest forms share (A, and the first word of F and G).
SReceiver DecodeA(u32& render, u32 w) {
    Put(render, kFillMode, Get(w, {0, 2}));
    Put(render, kBiasZ, Get(w, {2, 5}));
    Put(render, kDoubleSided, Bit(w, 11));
    Put(render, kProjectorReceiver, Bit(w, 13));
    Put(render, kSortCustom, Bit(w, 17));
    Put(render, kSortIndex, Get(w, {18, 6}));
    Put(render, kSortPosition, Get(w, {24, 2}));
    Put(render, kSortZTest, Bit(w, 26));
    Put(render, kSortZWrite, Bit(w, 27));
    Put(render, kFogEyeZ, Bit(w, 28));
    Put(render, kFogPlane, Bit(w, 29));
    Put(render, kShadowMPass, 1);
    Put(render, kAlpha01SoftEdges, 1);
    return {Bit(w, 12), 0};
}

SReceiver DecodeB(u32& render, u32 first, u32 second) {
    Put(render, kFillMode, Get(first, {0, 2}));
    Put(render, kBiasZ, Get(second, {0, 5}));
    Put(render, kFogEyeZ, !Bit(second, 8));
    Put(render, kFogPlane, !Bit(second, 8));
    Put(render, kDoubleSided, Bit(second, 12));
    Put(render, kProjectorReceiver, Bit(second, 14));
    return {Bit(second, 13), 0};
}

SReceiver DecodeC(u32& render, u32 w) {
    Put(render, kFillMode, Get(w, {0, 2}));
    const u32 bias = Get(w, {2, 8});
    Put(render, kBiasZ, bias == 255 ? 31 : bias > 16 ? 16 : bias);
    Put(render, kFogEyeZ, !Bit(w, 10));
    Put(render, kFogPlane, !Bit(w, 10));
    Put(render, kDoubleSided, Bit(w, 14));
    Put(render, kProjectorReceiver, Bit(w, 16));
    Put(render, kSortCustom, !Bit(w, 20));
    Put(render, kSortIndex, Get(w, {21, 7}));
    Put(render, kSortPosition, Bit(w, 29));
    return {Bit(w, 15), 0};
}

SReceiver DecodeD(u32& render, u32 w) {
    Put(render, kFillMode, Get(w, {0, 2}));
    const u32 bias = Get(w, {2, 5});
    Put(render, kBiasZ, bias > 16 ? 16 : bias);
    Put(render, kDoubleSided, Bit(w, 11));
    Put(render, kProjectorReceiver, Bit(w, 13));
    Put(render, kSortCustom, !Bit(w, 17));
    Put(render, kSortIndex, Get(w, {18, 7}));
    Put(render, kSortPosition, Bit(w, 26));
    Put(render, kFogEyeZ, Bit(w, 27));
    Put(render, kFogPlane, Bit(w, 28));
    return {Bit(w, 12), 0};
}

SReceiver DecodeH(u32& render, u32 first, u32 second) {
    Put(render, kFillMode, Get(first, {0, 2}));
    Put(render, kBiasZ, Get(first, {2, 5}));
    Put(render, kTransTreeMip, Bit(first, 9));
    Put(render, kDoubleSided, Bit(first, 10));
    Put(render, kProjectorReceiver, Bit(first, 12));
    Put(render, kFogEyeZ, Bit(first, 13));
    Put(render, kFogPlane, Bit(first, 14));
    Put(render, kSortCustom, Bit(first, 19));
    Put(render, kSortIndex, Get(first, {20, 6}));
    Put(render, kSortPosition, Get(first, {26, 2}));
    Put(render, kSortZTest, Bit(first, 28));
    Put(render, kSortZWrite, Bit(first, 29));
    Put(render, kAlpha01SoftEdges, Bit(first, 31));
    Put(render, kShadowMPass, Bit(second, 4));
    return {Bit(first, 11), Bit(first, 15)};
}

// The forms A to D know neither TransTreeMip, ShadowMPassEnable nor Alpha01SoftEdges, nor
// view-dependent visibility.
void ForceAsA(u32& render, u16& view) {
    Put(render, kTransTreeMip, 0);
    Put(render, kShadowMPass, 1);
    Put(render, kAlpha01SoftEdges, 1);
    view = 0;
}

// The custom sort positions of the old forms, moved to today's.
void RemapSortPosition(u32& render) {
    if (!Get(render, kSortCustom))
        return;
    const u32 position = Get(render, kSortPosition);
    if (position != 0)
        Put(render, kSortPosition, position == 1 ? 2 : 3);
}

} // namespace

void CPlugShader::SetChangeListener(CPlugShaderChangeListener* listener) {
    s_ChangeListener = listener;
}

CPlugShaderChangeListener* CPlugShader::GetChangeListener() {
    return s_ChangeListener;
}

u32 CPlugShader::GetColorOutputCount(CPlugShader*) {
    // A shader without passes writes its one colour.
    return 1;
}

void CPlugShader::SetDirty(u32 dirty, u32 secondDirty) {
    m_RenderFlags =
        secondDirty ? m_RenderFlags | s_SecondDirtyBit : m_RenderFlags & ~s_SecondDirtyBit;
    const bool wanted = dirty != 0;
    if (IsDirty() == wanted)
        return;
    if (!wanted) {
        m_RenderFlags &= ~s_DirtyBit;
        return;
    }
    m_RenderFlags |= s_DirtyBit;
    if (s_ChangeListener)
        s_ChangeListener->OnShaderDirty(this);
}

void CPlugShader::ArchiveCurrentFlags(CClassicArchive& archive) {
    if (archive.m_Writing) {
        WriteRawWord(archive, m_RenderFlags);
        WriteRawWord(archive, m_ReceiveFlags);
    } else {
        m_RenderFlags = ReadRawWord(archive);
        m_ReceiveFlags = ReadRawWord(archive);
    }
    archive.SerializeFloats(&m_LightMapQuality, 1);
    // Written as none; one read here is not kept.
    DropNodRef(archive);
    archive.SerializeShorts(&m_ViewFlags, 1);
}

void CPlugShader::ReadOldFlags(CClassicArchive& archive, u32 chunkId) {
    u32 render = m_RenderFlags;
    u16 view = m_ViewFlags;
    SReceiver receiver;
    bool receiverStep = true;
    const u32 first = ReadRawWord(archive);
    switch (chunkId) {
        case 0x09002000:
        case 0x0900200A:
            if (chunkId == 0x09002000)
                archive.ReadFloats(&m_LightMapQuality, 1);
            receiver = DecodeA(render, first);
            ForceAsA(render, view);
            break;
        case 0x09002005:
            receiver = DecodeB(render, first, ReadRawWord(archive));
            ForceAsA(render, view);
            break;
        case 0x09002008:
            receiver = DecodeC(render, first);
            ForceAsA(render, view);
            break;
        case 0x09002009:
            receiver = DecodeD(render, first);
            ForceAsA(render, view);
            break;
        case 0x0900200B:
            ReadRawWord(archive);
            archive.ReadFloats(&m_LightMapQuality, 1);
            render = first;
            Put(render, kTransTreeMip, 0);
            Put(render, kShadowMPass, 1);
            view = 0;
            receiverStep = false;
            break;
        case 0x0900200C:
            archive.ReadFloats(&m_LightMapQuality, 1);
            DropNodRef(archive);
            render = first;
            Put(render, kShadowMPass, 1);
            view = 0;
            receiverStep = false;
            break;
        case 0x09002014:
            // Today's words, with the old sort positions.
            m_ReceiveFlags = ReadRawWord(archive);
            archive.ReadFloats(&m_LightMapQuality, 1);
            DropNodRef(archive);
            archive.ReadShorts(&view, 1);
            render = first;
            receiverStep = false;
            break;
        default: {
            // 0x0900200D to 0x09002013: two words, the quality and a dropped reference; from
            // 0x09002010 on, the view flags follow.
            const u32 second = ReadRawWord(archive);
            archive.ReadFloats(&m_LightMapQuality, 1);
            DropNodRef(archive);
            if (chunkId >= 0x09002010)
                archive.ReadShorts(&view, 1);
            if (chunkId <= 0x09002010) {
                // F and G: the first word as A, with TransTreeMip of its own.
                receiver = DecodeA(render, first);
                Put(render, kTransTreeMip, Bit(first, 31));
                if (chunkId == 0x09002010)
                    receiver.Single = Bit(second, 6);
                else
                    view = chunkId == 0x0900200D ? 0 : u16(Get(second, {1, 16}));
                break;
            }
            receiver = DecodeH(render, first, second);
            if (chunkId <= 0x09002012)
                Put(render, kShadowMPass, 1);
            if (chunkId == 0x09002011)
                Put(render, kAlpha01SoftEdges, 1);
        }
    }
    if (receiverStep)
        Put(m_ReceiveFlags, kShadowGroups,
            receiver.Receiver ? (receiver.Single ? 1u : 0xFFFu) : 0u);
    RemapSortPosition(render);
    m_RenderFlags = render;
    m_ViewFlags = view;
}

void CPlugShader::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09002001:
        case 0x09002002:
        case 0x09002003:
        case 0x09002004:
        case 0x09002006:
            break;
        case 0x09002000:
        case 0x09002005:
        case 0x09002008:
        case 0x09002009:
        case 0x0900200A:
        case 0x0900200B:
        case 0x0900200C:
        case 0x0900200D:
        case 0x0900200F:
        case 0x09002010:
        case 0x09002011:
        case 0x09002012:
        case 0x09002013:
        case 0x09002014:
            if (!archive.m_Writing)
                ReadOldFlags(archive, chunkId);
            break;
        case s_FlagsChunk:
            ArchiveCurrentFlags(archive);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

// ---------------------------------------------------------------------------------------------
// The function binding

PlugFuncShaderBinding::~PlugFuncShaderBinding() {
    DropStates();
    if (m_Func)
        m_Func->Release();
}

void PlugFuncShaderBinding::DropStates() {
    delete m_State;
    m_State = nullptr;
    delete m_SecondState;
    m_SecondState = nullptr;
}

CPlugShader::~CPlugShader() {
    m_FuncShaderBinding.reset();
}

void CPlugShader::SetFuncShader(CFuncShader* func) {
    if (!func) {
        m_FuncShaderBinding.reset();
        return;
    }
    if (!m_FuncShaderBinding) {
        m_FuncShaderBinding = std::make_unique<PlugFuncShaderBinding>();
        func->AddRef();
        m_FuncShaderBinding->m_Func = func;
        return;
    }
    func->AddRef();
    CFuncShader* old = m_FuncShaderBinding->m_Func;
    m_FuncShaderBinding->m_Func = func;
    delete m_FuncShaderBinding->m_State;
    m_FuncShaderBinding->m_State = nullptr;
    if (old)
        old->Release();
}

void CPlugShader::DropFuncState() {
    if (!m_FuncShaderBinding)
        return;
    delete m_FuncShaderBinding->m_State;
    m_FuncShaderBinding->m_State = nullptr;
}
