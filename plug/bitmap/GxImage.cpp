#include "plug/bitmap/GxImage.h"

#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "platform/Memory.h"
#include "plug/bitmap/PlugFileImg.h"
#include "system/archive/SystemArchive.h"
#include "system/file/ClassicBufferFile.h"

#include <algorithm>
#include <cinttypes>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <new>

// The decoder's message codes and its entropy decoder's interface (whose MCU function the
// decode watches in arithmetic-coded scans); jpeglib.h must come first.
#include <jerror.h>
#include <jpegint.h>

namespace {

// ---------------------------------------------------------------------------------------------
// Reading bytes

// Reads exactly n bytes; false when the stream ends first. A strict stream's throw (a memory
// stream read past its end) is a short file too.
bool ReadExact(CClassicBuffer& stream, void* data, u64 n) {
    u8* out = static_cast<u8*>(data);
    while (n > 0) {
        const u32 want = u32(std::min<u64>(n, 0x40000000));
        const u32 got = stream.Read(out, want);
        if (got == 0)
            return false;
        out += got;
        n -= got;
    }
    return true;
}

// Reads and drops n bytes.
bool Skip(CClassicBuffer& stream, u64 n) {
    u8 scratch[4096];
    while (n > 0) {
        const u32 want = u32(std::min<u64>(n, sizeof scratch));
        if (!ReadExact(stream, scratch, want))
            return false;
        n -= want;
    }
    return true;
}

u16 GetU16(const u8* p) {
    return u16(p[0] | (p[1] << 8));
}

void PutU16(u8* p, u32 value) {
    p[0] = u8(value);
    p[1] = u8(value >> 8);
}

constinit EGxReadProblem s_ReadProblem = EGxReadProblem::None;

// The picture limit of a small file: this much, and this much more a byte of file.
constinit u64 s_SmallInputFloor = kSmallInputFloorBytes;
constinit u64 s_BytesPerInputByte = kSmallInputBytesPerByte;
// The most texels of a frame (0: no bound of its own).
constinit u64 s_FrameLimit = 0;

void NoteReadProblem(EGxReadProblem problem) {
    if (s_ReadProblem == EGxReadProblem::None)
        s_ReadProblem = problem;
}

// The pictures the archive load under way reads (its number as SystemArchiveOutermostLoad gives
// it): the stored bytes of their files and what their reads hold at once, summed. A load's
// pictures share the picture limit of all their files' bytes, so that many small files (the
// entries of one zip among them) cannot each make the small-input floor.
struct SLoadPictures {
    u64 Load;
    u64 Stored;
    u64 Held;
};
constinit SLoadPictures s_LoadPictures{};

// Charges what a picture read from a file of `inputBytes` bytes holds at once to the archive load
// under way, if any; false (with a log line, and the load cut) past the picture limit of the
// load's files.
bool ChargeLoadPicture(const char* what, u64 inputBytes, u64 held) {
    const u64 load = SystemArchiveOutermostLoad();
    if (load == 0 || inputBytes == UINT64_MAX)
        return true;
    if (s_LoadPictures.Load != load)
        s_LoadPictures = {load, 0, 0};
    const u64 stored = s_LoadPictures.Stored + inputBytes;
    const u64 limit = GxGetPictureLimit(stored);
    if (limit < CPlugFileImg::GetImageLimit() && s_LoadPictures.Held + held > limit) {
        ClassicLogFormatLine("GxImage : %s of %" PRIu64 " bytes not read: the pictures one load "
                             "reads hold at most %" PRIu64 " bytes for their %" PRIu64
                             " bytes of files",
                             what, held, limit, stored);
        NoteReadProblem(EGxReadProblem::TooLarge);
        SystemArchiveCutLoad();
        return false;
    }
    s_LoadPictures.Stored = stored;
    s_LoadPictures.Held += held;
    return true;
}

void LogTga(EGxReadProblem problem, const char* reason) {
    ClassicLogFormatLine("GxImage : TGA %s", reason);
    NoteReadProblem(problem);
}

// ---------------------------------------------------------------------------------------------
// TGA

constexpr u32 kTgaHeaderSize = 18;

struct STgaHeader {
    u8 IdLength;
    u8 ColourMapType;
    u8 ImageType;
    u16 ColourMapFirst;
    u16 ColourMapLength;
    u8 ColourMapEntrySize;
    u16 Width;
    u16 Height;
    u8 PixelDepth;
    u8 Descriptor;
};

STgaHeader ParseTgaHeader(const u8 (&b)[kTgaHeaderSize]) {
    STgaHeader h;
    h.IdLength = b[0];
    h.ColourMapType = b[1];
    h.ImageType = b[2];
    h.ColourMapFirst = GetU16(b + 3);
    h.ColourMapLength = GetU16(b + 5);
    h.ColourMapEntrySize = b[7];
    // The origin (bytes 8 to 11) is not consulted.
    h.Width = GetU16(b + 12);
    h.Height = GetU16(b + 14);
    h.PixelDepth = b[16];
    h.Descriptor = b[17];
    return h;
}

// The refusal of a header, or null when it can be read.
const char* CheckTgaHeader(const STgaHeader& h) {
    if (h.ColourMapType >= 2)
        return "colour map type is neither 0 nor 1";
    if (h.PixelDepth == 0 || h.PixelDepth > 32)
        return "pixel depth outside 1 to 32";
    if ((h.Descriptor & 0x0F) != 0 && (h.Descriptor & 0x0F) != 8)
        return "alpha bits are neither 0 nor 8";
    if (h.Descriptor & 0xD0)
        return "descriptor bits 4, 6 or 7 set";
    const u32 type = h.ImageType >= 9 ? h.ImageType - 8u : h.ImageType;
    if (type < 1 || type > 3 || (h.ImageType > 3 && h.ImageType < 9) || h.ImageType > 11)
        return "image type unknown";
    if (h.Width == 0 || h.Height == 0)
        return "picture without texels";
    if ((type == 1 || type == 3) && h.PixelDepth != 8)
        return "colour-mapped or grey picture not of 8 bits";
    if (type == 2 && h.PixelDepth != 15 && h.PixelDepth != 16 && h.PixelDepth != 24 &&
        h.PixelDepth != 32)
        return "true-colour depth other than 15, 16, 24, 32";
    if (type == 1) {
        if (h.ColourMapType != 1)
            return "colour-mapped picture without colour map";
        const u8 e = h.ColourMapEntrySize;
        if (e != 15 && e != 16 && e != 24 && e != 32)
            return "colour map entries other than 15, 16, 24, 32 bits";
    }
    return nullptr;
}

// A 5-5-5 pixel (red in bits 10 to 14) as (B << 16) | (G << 8) | R, each value v as v << 3.
u32 PackedFrom555(u32 pixel) {
    const u32 r = ((pixel >> 10) & 31) << 3;
    const u32 g = ((pixel >> 5) & 31) << 3;
    const u32 b = (pixel & 31) << 3;
    return (b << 16) | (g << 8) | r;
}

// Reads the colour map into 256 palette entries: entry i of the map is the colour of index
// first + i; indexes it does not reach stay black.
bool ReadColourMap(CClassicBuffer& stream, const STgaHeader& h, u32* palette) {
    const u32 entryBytes = (h.ColourMapEntrySize + 7u) / 8u;
    u8 entry[4];
    for (u32 i = 0; i < h.ColourMapLength; ++i) {
        if (!ReadExact(stream, entry, entryBytes))
            return false;
        const u32 index = u32(h.ColourMapFirst) + i;
        if (index >= 256)
            continue;
        palette[index] = entryBytes == 2 ? PackedFrom555(GetU16(entry))
                                         : (u32(entry[0]) << 16) | (u32(entry[1]) << 8) | entry[2];
    }
    return true;
}

// Decodes run-length packets into the block: the picture's rows follow each other in file
// order (packets may cross them), row r of the file going to block row rowOf(r).
bool ReadRunLength(CClassicBuffer& stream, u8* block, u32 width, u32 height, u32 pitch,
                   u32 bytesPerPixel, bool topFirst) {
    const u64 total = u64(width) * height;
    u64 done = 0;
    u32 x = 0, fileRow = 0;
    u8* row = block + u64(topFirst ? height - 1 : 0) * pitch;
    u8 pixel[4];
    const auto put = [&](const u8* from) {
        std::memcpy(row + u64(x) * bytesPerPixel, from, bytesPerPixel);
        ++done;
        if (++x == width) {
            x = 0;
            ++fileRow;
            if (fileRow < height)
                row = block + u64(topFirst ? height - 1 - fileRow : fileRow) * pitch;
        }
    };
    while (done < total) {
        u8 packet;
        if (!ReadExact(stream, &packet, 1))
            return false;
        // Pixels past the last one are dropped.
        const u64 count = std::min<u64>((packet & 0x7F) + 1u, total - done);
        if (packet & 0x80) {
            if (!ReadExact(stream, pixel, bytesPerPixel))
                return false;
            for (u64 i = 0; i < count; ++i)
                put(pixel);
        } else {
            for (u64 i = 0; i < count; ++i) {
                if (!ReadExact(stream, pixel, bytesPerPixel))
                    return false;
                put(pixel);
            }
        }
    }
    return true;
}

} // namespace

GxImage::~GxImage() {
    delete[] m_Pixels;
    delete[] m_Palette;
}

bool GxImage::IsOneBitAlpha(const u8* bgra, u64 texels) {
    for (u64 i = 0; i < texels; ++i) {
        const u8 alpha = bgra[4 * i + 3];
        if (alpha != 0 && alpha != 255)
            return false;
    }
    return true;
}

u8* GxImage::DetachPixels() {
    u8* pixels = m_Pixels;
    m_Pixels = nullptr;
    return pixels;
}

void GxImage::ComputeChannelShifts() {
    const u32 masks[4] = {m_BlueMask, m_GreenMask, m_RedMask, m_AlphaMask};
    for (u32 k = 0; k < 4; ++k) {
        const u32 m = masks[k];
        if (m == 0) {
            m_RightShift[k] = 32;
            m_LeftShift[k] = 8;
            m_ByteOffset[k] = 255;
            continue;
        }
        const u32 right = u32(__builtin_ctz(m));
        const u32 shifted = m >> right;
        const u32 ones = shifted == 0xFFFFFFFF ? 32 : u32(__builtin_ctz(~shifted));
        m_RightShift[k] = u8(right);
        m_LeftShift[k] = u8(8 - ones);
        m_ByteOffset[k] = ones == 8 ? u8(right / 8) : 255;
    }
}

bool GxImage::ReadTga(CClassicBuffer& stream) {
    try {
        m_InputBytes = stream.GetStoredBytes();
        const u64 limit = std::min<u64>(GxGetPictureLimit(m_InputBytes), UINT32_MAX);
        u8 bytes[kTgaHeaderSize];
        if (!ReadExact(stream, bytes, kTgaHeaderSize)) {
            LogTga(EGxReadProblem::CutShort, "header cut short");
            return false;
        }
        const STgaHeader h = ParseTgaHeader(bytes);
        if (const char* refusal = CheckTgaHeader(h)) {
            LogTga(EGxReadProblem::Damaged, refusal);
            return false;
        }
        if (s_FrameLimit != 0 && u64(h.Width) * h.Height > s_FrameLimit) {
            ClassicLogFormatLine("GxImage : TGA frame of %u x %u texels above the frame limit of "
                                 "%" PRIu64 " texels",
                                 h.Width, h.Height, s_FrameLimit);
            NoteReadProblem(EGxReadProblem::TooLarge);
            return false;
        }
        const bool runLength = h.ImageType >= 9;
        const u32 type = runLength ? h.ImageType - 8u : h.ImageType;
        const bool topFirst = (h.Descriptor & 0x20) != 0;

        const u32 bytesPerPixel = (h.PixelDepth + 7u) / 8u;
        const u64 pitch = u64(h.Width) * bytesPerPixel;
        const u64 size = pitch * h.Height;
        // What the load holds at once: the file's pixel block and, for a picture whose texels
        // the image converts (a colour-mapped one's indexes, 15- or 16-bit pixels), the image's
        // block of three bytes a texel beside it; other pictures' blocks become the image's.
        const bool converted = type == 1 || bytesPerPixel == 2;
        const u64 held = size + (converted ? u64(h.Width) * h.Height * 3 : 0);
        if (held > limit) {
            if (held <= std::min<u64>(CPlugFileImg::GetImageLimit(), UINT32_MAX)) {
                ClassicLogFormatLine("GxImage : TGA picture larger than the %" PRIu64
                                     " bytes its file may make",
                                     limit);
                NoteReadProblem(EGxReadProblem::TooLarge);
            } else {
                LogTga(EGxReadProblem::TooLarge, "picture larger than the image limit");
            }
            return false;
        }
        if (!ChargeLoadPicture("TGA picture", m_InputBytes, held))
            return false;

        if (!Skip(stream, h.IdLength)) {
            LogTga(EGxReadProblem::CutShort, "image ID cut short");
            return false;
        }
        std::unique_ptr<u32[]> palette;
        if (type == 1) {
            palette.reset(new u32[256]());
            if (!ReadColourMap(stream, h, palette.get())) {
                LogTga(EGxReadProblem::CutShort, "colour map cut short");
                return false;
            }
        } else if (h.ColourMapType == 1 &&
                   !Skip(stream, u64(h.ColourMapLength) * ((h.ColourMapEntrySize + 7u) / 8u))) {
            LogTga(EGxReadProblem::CutShort, "colour map cut short");
            return false;
        }

        // A stream that knows its size tells a short file before the block is allocated: raw
        // data needs every byte, a run-length packet of 1 + bytesPerPixel bytes gives at most
        // 128 pixels.
        const u64 left = stream.GetBytesLeft();
        if (left != UINT64_MAX) {
            const u64 most = runLength ? left / (1 + bytesPerPixel) * 128 * bytesPerPixel : left;
            if (size > most) {
                LogTga(EGxReadProblem::CutShort, "pixel data cut short");
                return false;
            }
        }
        std::unique_ptr<u8[]> block(new (std::nothrow) u8[size]);
        if (!block) {
            LogTga(EGxReadProblem::TooLarge, "picture larger than the memory left");
            return false;
        }
        platform::AdviseHugePagesWithin(block.get(), size);
        bool complete;
        if (runLength) {
            complete = ReadRunLength(stream, block.get(), h.Width, h.Height, u32(pitch),
                                     bytesPerPixel, topFirst);
        } else if (topFirst) {
            complete = true;
            for (u32 row = h.Height; complete && row-- > 0;)
                complete = ReadExact(stream, block.get() + row * pitch, pitch);
        } else {
            complete = ReadExact(stream, block.get(), size);
        }
        if (!complete) {
            LogTga(EGxReadProblem::CutShort, "pixel data cut short");
            return false;
        }

        delete[] m_Pixels;
        delete[] m_Palette;
        m_Pixels = block.release();
        m_Palette = palette.release();
        m_PaletteSize = m_Palette ? 256 : 0;
        m_Width = h.Width;
        m_Height = h.Height;
        m_Bits = type == 2 ? h.PixelDepth : 8;
        m_Pitch = u32(pitch);
        m_RedMask = m_GreenMask = m_BlueMask = m_AlphaMask = 0;
        if (m_Bits == 15 || m_Bits == 16) {
            m_RedMask = 0x7C00;
            m_GreenMask = 0x03E0;
            m_BlueMask = 0x001F;
        } else if (m_Bits >= 24) {
            m_RedMask = 0xFF0000;
            m_GreenMask = 0xFF00;
            m_BlueMask = 0xFF;
            m_AlphaMask = m_Bits == 32 ? 0xFF000000 : 0;
        }
        ComputeChannelShifts();
        return true;
    } catch (const CClassicBufferException&) {
        LogTga(EGxReadProblem::CutShort, "file cut short");
        return false;
    }
}

bool GxImage::WriteTga(CClassicBuffer& stream) const {
    if ((m_Bits != 24 && m_Bits != 32) || !m_Pixels || m_Width == 0 || m_Height == 0 ||
        m_Width > 0xFFFF || m_Height > 0xFFFF || m_Pitch < u64(m_Width) * (m_Bits / 8)) {
        ClassicLogFormatLine("GxImage : TGA picture that cannot be written");
        return false;
    }
    u8 header[kTgaHeaderSize] = {};
    header[2] = 2;
    PutU16(header + 12, m_Width);
    PutU16(header + 14, m_Height);
    header[16] = u8(m_Bits);
    if (stream.Write(header, kTgaHeaderSize) != kTgaHeaderSize)
        return false;
    const u32 rowBytes = m_Width * (m_Bits / 8);
    for (u32 row = 0; row < m_Height; ++row) {
        if (stream.Write(m_Pixels + u64(row) * m_Pitch, rowBytes) != rowBytes)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Conversions

namespace {

// Channel k of a 15/16-bit pixel: (pixel >> right shift) << left shift, cut to 8 bits; 0 for a
// channel without mask.
inline u8 Channel(const GxImage& image, u32 pixel, u32 k) {
    const u32 right = image.m_RightShift[k];
    return right >= 32 ? 0 : u8((pixel >> right) << (image.m_LeftShift[k] & 31));
}

// Byte k of a pixel from its byte offset; 0 for a channel that is not a whole byte.
inline u8 ByteAt(const GxImage& image, const u8* pixel, u32 k) {
    const u32 offset = image.m_ByteOffset[k];
    return offset < image.m_Bits / 8 ? pixel[offset] : 0;
}

bool IsIdentityLayout(const GxImage& image, u32 bytes) {
    for (u32 k = 0; k < bytes; ++k) {
        if (image.m_ByteOffset[k] != k)
            return false;
    }
    return true;
}

} // namespace

void GxImage::CopyToGrey(u8* destination) const {
    if (!m_Pixels)
        return;
    for (u32 y = 0; y < m_Height; ++y)
        std::memcpy(destination + u64(y) * m_Width, m_Pixels + u64(y) * m_Pitch, m_Width);
}

void GxImage::CopyToBGR(u8* destination) const {
    if (!m_Pixels)
        return;
    const u64 rowBytes = u64(m_Width) * 3;
    if (m_Bits == 24 && IsIdentityLayout(*this, 3) && m_Pitch == rowBytes) {
        std::memcpy(destination, m_Pixels, rowBytes * m_Height);
        return;
    }
    for (u32 y = 0; y < m_Height; ++y) {
        const u8* from = m_Pixels + u64(y) * m_Pitch;
        u8* to = destination + u64(y) * rowBytes;
        for (u32 x = 0; x < m_Width; ++x, to += 3) {
            if (m_Bits == 24) {
                const u8* pixel = from + u64(x) * 3;
                for (u32 k = 0; k < 3; ++k)
                    to[k] = ByteAt(*this, pixel, k);
            } else if (m_Bits == 8) {
                const u32 entry = m_Palette ? m_Palette[from[x]] : 0;
                to[0] = u8(entry >> 16);
                to[1] = u8(entry >> 8);
                to[2] = u8(entry);
            } else {
                const u32 pixel = GetU16(from + u64(x) * 2);
                for (u32 k = 0; k < 3; ++k)
                    to[k] = Channel(*this, pixel, k);
            }
        }
    }
}

void GxImage::CopyToBGRA(u8* destination, bool* oneBitAlpha) const {
    if (!m_Pixels)
        return;
    const u64 rowBytes = u64(m_Width) * 4;
    if (m_Bits == 32 && IsIdentityLayout(*this, 4) && m_Pitch == rowBytes) {
        std::memcpy(destination, m_Pixels, rowBytes * m_Height);
    } else {
        for (u32 y = 0; y < m_Height; ++y) {
            const u8* from = m_Pixels + u64(y) * m_Pitch;
            u8* to = destination + u64(y) * rowBytes;
            for (u32 x = 0; x < m_Width; ++x, to += 4) {
                if (m_Bits == 32) {
                    for (u32 k = 0; k < 4; ++k)
                        to[k] = ByteAt(*this, from + u64(x) * 4, k);
                } else {
                    const u32 pixel = GetU16(from + u64(x) * 2);
                    for (u32 k = 0; k < 4; ++k)
                        to[k] = Channel(*this, pixel, k);
                }
            }
        }
    }
    if (oneBitAlpha)
        *oneBitAlpha = IsOneBitAlpha(destination, u64(m_Width) * m_Height);
}

// ---------------------------------------------------------------------------------------------
// JPEG

namespace {

constinit u32 s_JpegScanLimit = 500;
// The blocks all scans decode together (each scan decodes every block of its components once
// more): at most this many passes over the frame's blocks, and this many blocks in all. Real
// files take at most about 6 passes, and the largest frames the image limit lets a progressive
// picture keep (about 5.6 million blocks) some 34 million blocks.
constinit u32 s_JpegScanPassLimit = 32;
constinit u64 s_JpegScanBlockLimit = u64(1) << 26;
// An arithmetic coder leaves what its model foresees for the end of a scan's data (a flat rest,
// or any well-predicted one: a gradient's steady changes, even signs coded at even odds that
// the decoder's zero bits happen to give) uncoded: the decoder meets the next marker early and
// decodes the rest from zero bits. Data cut short and closed by a marker decode the same way,
// to what the model foresees where the picture went on. What a whole scan can leave so is what
// its last bytes code: those the decoder still holds when it meets the marker, those its
// coder's flush writes, and the zero bytes that flush drops, at the scan's own rate (the
// blocks it changes per byte of its data, over the whole scan). Blocks that change after the
// marker beyond what this many bytes code at that rate tell a cut. (Progressive pictures
// libjpeg's encoder writes, photos and gradients, need up to 18 bytes, once the blocks the same
// as their left neighbour are left out: a vertical gradient's steady rows can end a scan long
// after its data met the marker.)
constexpr u64 kJpegArithmeticTailBytes = 24;
// Each further interval between restart markers ends in a flush of its own: the two bytes the
// decoder holds and the two its coder's flush writes.
constexpr u64 kJpegArithmeticIntervalTailBytes = 4;
// A DC refinement codes one bit a block at even odds, which no model foresees: the zero bits
// after a marker decode it to a steady run of unchanged blocks, and a block it changes costs a
// bit of real data. Its changed blocks after the marker are held to the bits of its intervals'
// flushes alone.
constexpr u64 kJpegBitsPerByte = 8;

// The decoder's error manager; libjpeg's pointer to it is a pointer to its first member.
struct SJpegError {
    jpeg_error_mgr Manager;
    jmp_buf Jump;
    // The library's own message handler, which logs the first warning only.
    void (*EmitMessage)(j_common_ptr, int);
    // Set when the data ended before the picture was whole.
    bool CutShort;
};

// Everything one decode changes, kept out of the function that calls setjmp, so that nothing
// it holds is a local changed between setjmp and longjmp. Plain C data only.
struct SJpegJob {
    jpeg_decompress_struct Info;
    SJpegError Error;
    jpeg_progress_mgr Progress;
    const u8* Data;
    u64 Size;
    EJpegLayout Layout;
    u64 Limit;
    u8* Pixels;
    u32 Width, Height, Components;
    bool CutShort;

    // The scans, watched by the progress monitor, which runs before each row of input.
    u32 ScanLimit;
    int Scan;            // the scan last seen (0: none yet)
    u32 ComponentsCoded; // a bit per component a scan carried (progressive: its DC's first)
    u64 FrameBlocks;     // the 8 x 8 blocks of all components
    u64 ScanBlocks;      // the blocks the scans seen so far decode
    u64 ScanBlockLimit;
    // An arithmetic-coded scan: the library's MCU decoder, which the watch calls, and what the
    // scan decoded before and after its data met a marker.
    boolean (*DecodeMcu)(j_decompress_ptr, JBLOCKROW*);
    JCOEF LastDc[MAX_COMPS_IN_SCAN];
    JBLOCK Before[D_MAX_BLOCKS_IN_MCU];
    // The blocks the MCU before decoded to.
    JBLOCK Previous[D_MAX_BLOCKS_IN_MCU];
    u64 DataStart;          // the offset of the scan's coded data
    u64 DataEnd;            // the offset past the last marker its data met
    u32 MarkersMet;         // the intervals whose data met a marker
    bool DcRefinement;      // the scan refines DC coefficients
    u64 ChangedBlocks;      // the blocks the scan changed
    u64 ChangedAfterMarker; // those decoded once the data met a marker
    u32 McuInScan;          // the MCUs of the scan decoded so far
    int CutScan;            // the arithmetic-coded scan found cut (0: none)
};

void JpegOutputMessage(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    ClassicLogFormatLine("GxImage : %s", text);
    if (info->err->msg_code == JWRN_JPEG_EOF)
        NoteReadProblem(EGxReadProblem::CutShort);
}

// Notes the warnings of data that ended before the picture was whole before the library's
// handler logs them: the file ends before its end-of-image marker (libjpeg makes one up), a
// scan's Huffman-coded data stops at a marker while blocks remain, another marker stands where a
// restart marker should, or arithmetic-coded data decode to a value no block holds (the decoder
// stops decoding the scan). libjpeg fills what is missing with zeros: the rest is grey.
void JpegEmitMessage(j_common_ptr info, int level) {
    SJpegError* error = reinterpret_cast<SJpegError*>(info->err);
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER ||
                      code == JWRN_MUST_RESYNC || code == JWRN_ARITH_BAD_CODE))
        error->CutShort = true;
    error->EmitMessage(info, level);
}

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
    (*info->err->output_message)(info);
    NoteReadProblem(info->err->msg_code == JERR_OUT_OF_MEMORY ? EGxReadProblem::TooLarge
                                                              : EGxReadProblem::Damaged);
    std::longjmp(reinterpret_cast<SJpegError*>(info->err)->Jump, 1);
}

// The offset in the data where the decoder reads next (the end, once it reads the end-of-image
// marker the source makes up past it).
u64 JpegReadOffset(const SJpegJob* job, j_decompress_ptr info) {
    const JOCTET* next = info->src->next_input_byte;
    return next >= job->Data && next <= job->Data + job->Size ? u64(next - job->Data) : job->Size;
}

// Decodes one MCU of an arithmetic-coded scan through the library's decoder and counts what the
// judgement at the scan's end weighs: the bytes of its data and the intervals whose data met a
// marker, the blocks it changed (a DC other than the block before it, of that component, in
// this scan, or any other coefficient the scan changed), and those of them decoded from the MCU
// during which the data met a marker on, but for blocks the same as the one at their place in
// the MCU before, in the same row, which the coder's model codes in next to nothing. Blocks of the
// scan's last row are not counted after the marker: the coder may leave their last changes to the
// bits the decoder still holds. An MCU decoded after a restart the decoder took belongs to the next
// interval, whose data it read.
boolean WatchArithmeticMcu(j_decompress_ptr info, JBLOCKROW* mcu) {
    auto* job = static_cast<SJpegJob*>(info->client_data);
    const int marker = info->unread_marker;
    const int blocks = info->blocks_in_MCU;
    if (job->McuInScan == 0) {
        job->DataStart = JpegReadOffset(job, info);
        job->DcRefinement = info->Ss == 0 && info->Ah != 0;
    }
    for (int b = 0; b < blocks; ++b)
        std::memcpy(job->Before[b], mcu[b][0], sizeof(JBLOCK));
    const boolean decoded = job->DecodeMcu(info, mcu);
    // The MCU that begins an interval reads its data after the restart marker.
    const bool restarted =
        info->restart_interval != 0 && job->McuInScan % info->restart_interval == 0;
    ++job->McuInScan;
    if (info->unread_marker != 0 && (marker == 0 || restarted)) {
        job->DataEnd = JpegReadOffset(job, info);
        ++job->MarkersMet;
    }
    const bool watched =
        info->input_iMCU_row + 1 < info->total_iMCU_rows && !restarted && marker != 0;
    const bool dcFirst = info->Ss == 0 && info->Ah == 0;
    const bool rowGoesOn = info->MCUs_per_row > 1 && (job->McuInScan - 1) % info->MCUs_per_row != 0;
    for (int b = 0; b < blocks; ++b) {
        const JCOEF* block = mcu[b][0];
        const int c = info->MCU_membership[b];
        const bool flat =
            block[0] == (dcFirst ? job->LastDc[c] : job->Before[b][0]) &&
            std::memcmp(block + 1, job->Before[b] + 1, (DCTSIZE2 - 1) * sizeof(JCOEF)) == 0;
        const bool repeated =
            rowGoesOn && std::memcmp(block, job->Previous[b], sizeof(JBLOCK)) == 0;
        job->ChangedBlocks += !flat;
        job->ChangedAfterMarker += watched && !flat && !repeated;
        if (dcFirst)
            job->LastDc[c] = block[0];
        std::memcpy(job->Previous[b], block, sizeof(JBLOCK));
    }
    return decoded;
}

// At the end of an arithmetic-coded scan: the scan is cut when the blocks that changed once its
// data met a marker are more than its last bytes code at its own rate.
void JudgeArithmeticScan(SJpegJob* job) {
    if (job->CutScan != 0 || job->MarkersMet == 0 || job->ChangedAfterMarker == 0)
        return;
    const u64 flushes = kJpegArithmeticIntervalTailBytes * job->MarkersMet;
    bool cut;
    if (job->DcRefinement) {
        cut = job->ChangedAfterMarker > flushes * kJpegBitsPerByte;
    } else {
        const u64 tail = kJpegArithmeticTailBytes - kJpegArithmeticIntervalTailBytes + flushes;
        const u64 data = std::max<u64>(job->DataEnd - std::min(job->DataStart, job->DataEnd), 1);
        cut = job->ChangedAfterMarker * data > tail * job->ChangedBlocks;
    }
    if (cut)
        job->CutScan = job->Scan;
}

// Watches each scan as it starts: refuses a picture of more scans than the scan limit (each may
// cost a pass over the whole coefficient buffer) or whose scans decode more blocks than their
// limits (as too large), records the components each scan carries, and watches the MCUs of an
// arithmetic-coded scan.
void JpegProgress(j_common_ptr common) {
    if (!common->is_decompressor)
        return;
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    auto* job = static_cast<SJpegJob*>(info->client_data);
    if (info->input_scan_number != job->Scan) {
        JudgeArithmeticScan(job);
        job->Scan = info->input_scan_number;
        if (job->Scan > i32(job->ScanLimit)) {
            ClassicLogFormatLine("GxImage : progressive picture of more than %u scans",
                                 job->ScanLimit);
            NoteReadProblem(EGxReadProblem::Damaged);
            std::longjmp(job->Error.Jump, 1);
        }
        job->ScanBlocks += u64(info->MCUs_per_row) * info->MCU_rows_in_scan * info->blocks_in_MCU;
        const u64 limit = std::min(job->ScanBlockLimit, job->FrameBlocks * s_JpegScanPassLimit);
        if (job->ScanBlocks > limit) {
            ClassicLogFormatLine("GxImage : JPEG scan %d refused: its scans decode %" PRIu64
                                 " blocks, above the limit of %" PRIu64,
                                 job->Scan, job->ScanBlocks, limit);
            NoteReadProblem(EGxReadProblem::TooLarge);
            std::longjmp(job->Error.Jump, 1);
        }
        // A progressive picture's component is there once a scan gave its DC a first time.
        if (!info->progressive_mode || (info->Ss == 0 && info->Ah == 0)) {
            for (int i = 0; i < info->comps_in_scan; ++i)
                job->ComponentsCoded |= 1u << (info->cur_comp_info[i]->component_index & 31);
        }
        std::fill_n(job->LastDc, MAX_COMPS_IN_SCAN, JCOEF(0));
        job->DataStart = job->DataEnd = 0;
        job->MarkersMet = 0;
        job->DcRefinement = false;
        job->ChangedBlocks = job->ChangedAfterMarker = 0;
        job->McuInScan = 0;
    }
    // The library picks its MCU decoder as each scan starts.
    if (info->arith_code && info->entropy && info->entropy->decode_mcu != WatchArithmeticMcu) {
        job->DecodeMcu = info->entropy->decode_mcu;
        info->entropy->decode_mcu = WatchArithmeticMcu;
    }
}

// After the whole input of a picture of several scans: the first component that no scan
// carried, or (progressive) whose DC no scan gave a first time; -1 when there is none.
int FirstComponentNotCoded(const SJpegJob* job) {
    for (int c = 0; c < job->Info.num_components; ++c) {
        if (!((job->ComponentsCoded >> c) & 1))
            return c;
    }
    return -1;
}

// The libjpeg calls, in one function that holds no C++ object: a fatal error of the library
// jumps back to its setjmp.
bool RunJpegDecode(SJpegJob* job) {
    job->Info.err = jpeg_std_error(&job->Error.Manager);
    job->Error.EmitMessage = job->Error.Manager.emit_message;
    job->Error.Manager.emit_message = JpegEmitMessage;
    job->Error.Manager.error_exit = JpegErrorExit;
    job->Error.Manager.output_message = JpegOutputMessage;
    job->Error.CutShort = false;
    job->Pixels = nullptr;
    job->ScanLimit = s_JpegScanLimit;
    job->ScanBlockLimit = s_JpegScanBlockLimit;
    if (setjmp(job->Error.Jump)) {
        jpeg_destroy_decompress(&job->Info);
        delete[] job->Pixels;
        job->Pixels = nullptr;
        return false;
    }
    jpeg_create_decompress(&job->Info);
    jpeg_decompress_struct& info = job->Info;
    info.client_data = job;
    const u64 limit = std::min<u64>(job->Limit, UINT32_MAX);
    // The library's work areas stay within the image limit; beyond, it fails (there is no
    // backing store) instead of allocating.
    info.mem->max_memory_to_use = long(limit);
    job->Progress.progress_monitor = JpegProgress;
    info.progress = &job->Progress;
    jpeg_mem_src(&info, job->Data, static_cast<unsigned long>(job->Size));
    jpeg_read_header(&info, TRUE);

    if (s_FrameLimit != 0 && u64(info.image_width) * info.image_height > s_FrameLimit) {
        ClassicLogFormatLine("GxImage : JPEG frame of %u x %u texels above the frame limit of "
                             "%" PRIu64 " texels",
                             info.image_width, info.image_height, s_FrameLimit);
        NoteReadProblem(EGxReadProblem::TooLarge);
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool colour = info.num_components == 3 &&
                        (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB);
    if (!grey && !colour) {
        ClassicLogFormatLine("GxImage : JPEG of %d components in colour space %d refused",
                             info.num_components, i32(info.jpeg_color_space));
        NoteReadProblem(EGxReadProblem::Damaged);
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (colour)
        info.out_color_space = job->Layout == EJpegLayout::BgrBottomFirst ? JCS_EXT_BGR : JCS_RGB;
    jpeg_calc_output_dimensions(&info);
    const u64 stride = u64(info.output_width) * u32(info.output_components);
    const u64 bytes = stride * info.output_height;
    if (bytes == 0 || bytes > limit) {
        if (bytes <= std::min<u64>(CPlugFileImg::GetImageLimit(), UINT32_MAX))
            ClassicLogFormatLine("GxImage : JPEG of %u x %u texels larger than the %" PRIu64
                                 " bytes its %" PRIu64 " bytes may make",
                                 info.output_width, info.output_height, limit, job->Size);
        else
            ClassicLogFormatLine("GxImage : JPEG of %u x %u texels larger than the image limit",
                                 info.output_width, info.output_height);
        NoteReadProblem(EGxReadProblem::TooLarge);
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Every 8 x 8 block of every component of a Huffman-coded picture codes at least its DC
    // difference, a code of one bit or more: a file of fewer bytes than its blocks / 8 is
    // damaged, whatever its frame says. An arithmetic coder codes a block of a flat picture in
    // less than a bit: its pictures are held to the image limit alone. A progressive or
    // non-interleaved picture also keeps every block's coefficients (128 bytes a block) until its
    // last scan: with the pixels, they must fit the image limit.
    u64 blocks = 0, coefficients = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const u64 wide = component.width_in_blocks, high = component.height_in_blocks;
        const u64 h = u64(component.h_samp_factor), v = u64(component.v_samp_factor);
        blocks += wide * high;
        coefficients += (wide + h - 1) / h * h * ((high + v - 1) / v * v) * sizeof(JBLOCK);
    }
    if (!info.arith_code && blocks > 8 * job->Size) {
        ClassicLogFormatLine("GxImage : JPEG frame of %u x %u texels (%" PRIu64
                             " blocks) larger than its %" PRIu64 " bytes can hold",
                             info.image_width, info.image_height, blocks, job->Size);
        NoteReadProblem(EGxReadProblem::Damaged);
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool wholeImage = info.progressive_mode || info.comps_in_scan < info.num_components;
    if (wholeImage && coefficients > limit - bytes) {
        ClassicLogFormatLine(
            "GxImage : JPEG of %u x %u texels needs more memory than the %s (%" PRIu64
            " bytes of coefficients)",
            info.output_width, info.output_height,
            bytes + coefficients <= std::min<u64>(CPlugFileImg::GetImageLimit(), UINT32_MAX)
                ? "limit of its file's bytes"
                : "image limit",
            coefficients);
        NoteReadProblem(EGxReadProblem::TooLarge);
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (!ChargeLoadPicture("JPEG picture", job->Size, bytes + (wholeImage ? coefficients : 0))) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    job->FrameBlocks = blocks;
    info.mem->max_memory_to_use = long(std::max<u64>(limit - bytes, 1));
    jpeg_start_decompress(&info);
    // A picture of several scans has read its whole input by now.
    int notCoded = -1;
    if (jpeg_has_multiple_scans(&info) && (notCoded = FirstComponentNotCoded(job)) >= 0) {
        ClassicLogFormatLine(info.progressive_mode
                                 ? "GxImage : no scan codes the DC of JPEG component %d of %d"
                                 : "GxImage : no scan codes JPEG component %d of %d",
                             notCoded + 1, info.num_components);
    }
    job->Pixels = new (std::nothrow) u8[bytes];
    if (!job->Pixels) {
        ClassicLogFormatLine("GxImage : JPEG larger than the memory left");
        NoteReadProblem(EGxReadProblem::TooLarge);
        jpeg_destroy_decompress(&info);
        return false;
    }
    platform::AdviseHugePagesWithin(job->Pixels, bytes);
    const u32 height = info.output_height;
    const bool bottomFirst = job->Layout == EJpegLayout::BgrBottomFirst;
    JSAMPROW rows[16];
    while (info.output_scanline < height) {
        const u32 first = info.output_scanline;
        const u32 count = std::min<u32>(16, height - first);
        for (u32 i = 0; i < count; ++i)
            rows[i] = job->Pixels + (bottomFirst ? height - 1 - (first + i) : first + i) * stride;
        jpeg_read_scanlines(&info, rows, count);
    }
    job->Width = info.output_width;
    job->Height = height;
    job->Components = u32(info.output_components);
    jpeg_finish_decompress(&info);
    JudgeArithmeticScan(job);
    if (job->CutScan != 0) {
        ClassicLogFormatLine(
            "GxImage : JPEG scan %d: its arithmetic-coded data end before its last blocks",
            job->CutScan);
    }
    job->CutShort = job->Error.CutShort || notCoded >= 0 || job->CutScan != 0;
    if (job->CutShort)
        NoteReadProblem(EGxReadProblem::CutShort);
    jpeg_destroy_decompress(&info);
    return true;
}

// The whole file at the path, read through the engine's file stream; null (size 0) with a log
// line when it cannot be opened or read, or is larger than the image limit.
std::unique_ptr<u8[]> ReadJpegFile(CClassicWideStringRef path, u64* size) {
    *size = 0;
    CClassicBufferFile file;
    if (!file.Open(path, false, false, false, false)) {
        g_ClassicLogLine.Assign("GxImage : Unable to open ");
        ClassicLogAppendWideText(g_ClassicLogLine, path);
        g_ClassicLogLine.Append("\r\n");
        ClassicLogWriteLine();
        NoteReadProblem(EGxReadProblem::Unreadable);
        return nullptr;
    }
    const u64 bytes = file.GetSize();
    std::unique_ptr<u8[]> data;
    if (bytes <= CPlugFileImg::GetImageLimit())
        data.reset(new (std::nothrow) u8[std::max<u64>(bytes, 1)]);
    if (!data || !ReadExact(file, data.get(), bytes)) {
        ClassicLogFormatLine("GxImage : JPEG file of %" PRIu64 " bytes not read", bytes);
        NoteReadProblem(bytes > CPlugFileImg::GetImageLimit() || !data
                            ? EGxReadProblem::TooLarge
                            : EGxReadProblem::Unreadable);
        return nullptr;
    }
    *size = bytes;
    return data;
}

void LogFileError() {
    g_ClassicLogLine.Assign("File Error\r\n");
    ClassicLogWriteLine();
}

} // namespace

u64 GxGetPictureLimit(u64 inputBytes) {
    const u64 limit = CPlugFileImg::GetImageLimit();
    if (limit <= s_SmallInputFloor || s_BytesPerInputByte == 0 ||
        inputBytes >= (limit - s_SmallInputFloor) / s_BytesPerInputByte)
        return limit;
    return s_SmallInputFloor + inputBytes * s_BytesPerInputByte;
}

void GxSetSmallInputLimit(u64 floorBytes, u64 bytesPerInputByte) {
    s_SmallInputFloor = floorBytes;
    s_BytesPerInputByte = bytesPerInputByte;
}

u64 GxGetSmallInputFloor() {
    return s_SmallInputFloor;
}

u64 GxGetSmallInputBytesPerByte() {
    return s_BytesPerInputByte;
}

u64 GxGetFrameLimit() {
    return s_FrameLimit;
}

void GxSetFrameLimit(u64 texels) {
    s_FrameLimit = texels;
}

EGxReadProblem GxGetReadProblem() {
    return s_ReadProblem;
}

void GxClearReadProblem() {
    s_ReadProblem = EGxReadProblem::None;
}

u32 GxJpegGetScanLimit() {
    return s_JpegScanLimit;
}

void GxJpegSetScanLimit(u32 scans) {
    s_JpegScanLimit = scans;
}

u32 GxJpegGetScanPassLimit() {
    return s_JpegScanPassLimit;
}

void GxJpegSetScanPassLimit(u32 passes) {
    s_JpegScanPassLimit = passes;
}

u64 GxJpegGetScanBlockLimit() {
    return s_JpegScanBlockLimit;
}

void GxJpegSetScanBlockLimit(u64 blocks) {
    s_JpegScanBlockLimit = blocks;
}

bool GxJpegDecode(const u8* data, u64 size, EJpegLayout layout, u8** pixels, u32* width,
                  u32* height, u32* bits, bool* cutShort) {
    SJpegJob job{};
    job.Data = data;
    job.Size = size;
    job.Layout = layout;
    job.Limit = GxGetPictureLimit(size);
    if (!RunJpegDecode(&job))
        return false;
    *pixels = job.Pixels;
    *width = job.Width;
    *height = job.Height;
    *bits = 8 * job.Components;
    if (cutShort)
        *cutShort = job.CutShort;
    return true;
}

bool GxJpegRead(CClassicWideStringRef path, u8** pixels, u32* width, u32* height, u32* bits) {
    u64 size;
    const std::unique_ptr<u8[]> data = ReadJpegFile(path, &size);
    return data &&
           GxJpegDecode(data.get(), size, EJpegLayout::RgbTopFirst, pixels, width, height, bits);
}

bool GxImage::DecodeJpg(const u8* data, u64 size) {
    u8* pixels;
    u32 width, height, bits;
    bool cutShort;
    if (!GxJpegDecode(data, size, EJpegLayout::BgrBottomFirst, &pixels, &width, &height, &bits,
                      &cutShort))
        return false;
    m_IsCutShort = cutShort;
    m_InputBytes = size;
    delete[] m_Pixels;
    delete[] m_Palette;
    m_Palette = nullptr;
    m_PaletteSize = 0;
    m_Pixels = pixels;
    m_Width = width;
    m_Height = height;
    m_Bits = bits;
    m_Pitch = width * (bits / 8);
    m_RedMask = bits == 24 ? 0xFF0000 : 0;
    m_GreenMask = bits == 24 ? 0xFF00 : 0;
    m_BlueMask = bits == 24 ? 0xFF : 0;
    m_AlphaMask = 0;
    ComputeChannelShifts();
    return true;
}

bool GxImage::LoadJpg(CClassicWideStringRef path) {
    u64 size;
    const std::unique_ptr<u8[]> data = ReadJpegFile(path, &size);
    if (data && DecodeJpg(data.get(), size))
        return true;
    LogFileError();
    return false;
}
