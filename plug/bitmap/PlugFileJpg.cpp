/*
 * Decodes the JPEG at the path into a codec image, then converts it into this image's pixels and
 * load flags.
 */
#include "plug/bitmap/PlugFileJpg.h"

#include "plug/bitmap/GxImage.h"

MW_DEFINE_CLASS(CPlugFileJpg, MwFactory<CPlugFileJpg>, MW_NO_MEMBERS, MW_NO_CHUNKS);

i32 CPlugFileJpg::LoadFromPath(CClassicWideStringRef path) {
    GxImage codec;
    // Cleared first, so a failed load reports no cut-short picture from an earlier load.
    m_IsCutShort = false;
    if (!codec.LoadJpg(path)) {
        SetLoadFailed(true);
        return 0;
    }
    m_IsCutShort = codec.m_IsCutShort;
    FromCodecImage(codec);
    SetPixelsAreLoaded(IsLoaded());
    SetLoadFailed(!IsLoaded());
    return IsLoaded() ? 1 : 0;
}
