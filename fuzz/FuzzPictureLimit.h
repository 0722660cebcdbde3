#pragma once
// The image limit of the fuzz targets whose inputs can make pictures without being pictures
// themselves (an archive holding a generated image or a bitmap, a zip holding a TGA, a model
// naming its textures): 64 MB, as the picture targets hold theirs, so that their malloc limit
// (fuzz/<target>.options) stays at what their other limits allow one input to take.
#include "plug/bitmap/PlugFileImg.h"

inline constexpr u64 kFuzzImageLimit = u64(64) << 20;

inline void FuzzLimitPictures() {
    CPlugFileImg::SetImageLimit(kFuzzImageLimit);
}
