#pragma once
// CPlugFileJpg, the image read from a JPEG file ("*.jpg", "*.jpeg"). JPEG is only read, and
// only by path: a file that cannot be read leaves the image as it was (there is no default
// picture) and the load answers 0.
//
// A file cut short still loads, the part it lacks grey, as a game showing a texture wants; the
// load remembers it (IsCutShort) for a caller that must refuse such a picture (the import of the
// player's pictures).
#include "plug/bitmap/PlugFileImg.h"

class CPlugFileJpg : public CPlugFileImg {
    MW_DECLARE_CLASS(CPlugFileJpg, CPlugFileImg, 0x09022000)
public:
    // 1 when the file was decoded into the image; 0 (logged "File Error", HasLoadFailed())
    // otherwise.
    i32 LoadFromPath(CClassicWideStringRef path) override;
    // After a load that answered 1: the file's data ended before the picture was whole.
    bool IsCutShort() const { return m_IsCutShort; }
    // JPEG is never written: 0.
    i32 SaveToPath(CClassicWideStringRef) override { return 0; }

private:
    bool m_IsCutShort = false;
};
