/*
 * Reads TGA streams into the image's pixels through a codec image, builds the default stripes, and
 * writes level 0 back through a codec view that shares the image's own block.
 */
#include "plug/bitmap/PlugFileTga.h"

#include "plug/bitmap/GxImage.h"

MW_DEFINE_CLASS(CPlugFileTga, MwFactory<CPlugFileTga>, MW_NO_MEMBERS, MW_NO_CHUNKS);

i32 CPlugFileTga::CreateDefault() {
    FreePixels();
    Create(8, 8, 3, EFormat_BGRA, nullptr, 0, false, false, EDimension_2d, 1);
    // When the block may not be allocated, the answer is still 1 and the image has no pixels.
    if (!EnsurePixelBuffer())
        return 1;
    for (u32 y = 0; y < 8; ++y) {
        for (u32 x = 0; x < 8; ++x) {
            u8* texel = GetPixelPtr(x, y);
            texel[0] = 0;
            // Example: texel (1, 0) has x + y = 1, so green and red are both 255, which gives
            // yellow.
            texel[1] = (x + y) % 6 == 1 ? 255 : 0;
            texel[2] = (x + y) % 2 == 1 ? 255 : 0;
        }
    }
    // What a load of the same file gives again.
    SetPixelsAreLoaded(true);
    return 1;
}

i32 CPlugFileTga::ReadFromStream(CClassicBuffer& stream) {
    GxImage codec;
    if (!codec.ReadTga(stream))
        return 0;
    FromCodecImage(codec);
    SetPixelsAreLoaded(IsLoaded());
    return IsLoaded() ? 1 : 0;
}

i32 CPlugFileTga::WriteToStream(CClassicBuffer& stream) {
    const u32 nbComp = GetNbComp();
    if (GetFormat() != EFormat_BGRA || nbComp < 3 || nbComp > 4)
        return 0;
    GxImage codec;
    ToCodecImage(codec);
    // The block must hold level 0 whole.
    const bool written = m_ByteSize >= u64(m_Width) * m_Height * nbComp && codec.WriteTga(stream);
    // The pixels stay the image's.
    codec.DetachPixels();
    return written ? 1 : 0;
}
