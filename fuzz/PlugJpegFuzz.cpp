// Fuzzes the JPEG decoder as a load runs it once the file is in memory (GxImage::DecodeJpg),
// then the bridge into the image. The image limit is 64 MB, which also bounds the decoder's
// own memory; no crash, leak, hang or allocation past those limits. A Huffman-coded picture
// that decodes has no more 8 x 8 blocks than eight a byte of its file: with sampling factors of
// 1 to 4, at most 1024 texels a byte (an arithmetic-coded one is held to the image limit only).
#include "FuzzReader.h"
#include "core/base/ClassicLog.h"
#include "plug/bitmap/GxImage.h"
#include "plug/bitmap/PlugFileJpg.h"

#include <cstdlib>

namespace {

volatile u32 g_Sink;

// Whether the first frame header of the file is of an arithmetic-coded frame (SOF9 to SOF15,
// less DAC), its markers found as the decoder finds them: bytes before a marker skipped, fill
// bytes and stuffed zeros too, every segment but the standalone markers skipped by its length.
bool IsArithmeticFrame(const u8* data, size_t size) {
    size_t at = 2;
    while (at < size) {
        while (at < size && data[at] != 0xFF)
            ++at;
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at >= size)
            break;
        const u8 marker = data[at++];
        // 0xFF 0x00 is a stuffed zero, not a marker: the decoder skips it.
        if (marker == 0x00)
            continue;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
            return marker >= 0xC9;
        const bool standalone = marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
        if (!standalone && at + 2 <= size)
            at += (size_t(data[at]) << 8) | data[at + 1];
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_ClassicLog.m_SuspendCount = 1;
    CPlugFileImg::SetImageLimit(u64(64) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    GxImage codec;
    if (!codec.DecodeJpg(data, size))
        return 0;
    FUZZ_CHECK(codec.m_Bits == 8 || codec.m_Bits == 24);
    FUZZ_CHECK(u64(codec.m_Width) * codec.m_Height <= 1024 * u64(size) ||
               IsArithmeticFrame(data, size));
    CPlugFileJpg image;
    image.FromCodecImage(codec);
    FUZZ_CHECK(image.m_Pixels &&
               image.m_ByteSize == u64(image.m_Width) * image.m_Height * (codec.m_Bits / 8));
    // The sanitizers see every byte of the recorded block read.
    u32 sum = 0;
    for (u32 i = 0; i < image.m_ByteSize; ++i)
        sum += image.m_Pixels[i];
    g_Sink = sum;
    return 0;
}
