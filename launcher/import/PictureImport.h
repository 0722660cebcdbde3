#pragma once
// The picture import of the custom-data dialog: a TGA or JPEG picture of the player's becomes an
// avatar (a DDS texture of one level, at most 128 x 128) or a block skin (a zip archive whose one
// entry "Image.dds" is a DDS texture of at most 512 x 256 with its mip chain).
//
// The picture is fitted to the kind's aspect by growing its short side (nothing is cropped),
// rounded up to powers of two of at least 16, halved until within the kind's limit, resampled
// (bilinear, clamped) when a side changed, and wrapped in a new bitmap that writes itself as DDS.
#include "core/base/ClassicString.h"
#include "launcher/import/ImportProblem.h"
#include "platform/Types.h"

class CPlugBitmap;

// The sides a picture of width x height is fitted to for an import kind (kImportKindAvatar or
// kImportKindBlockSkin), counted in 64 bits. Both sides must be at least 1.
struct SImportSize {
    u64 Width;
    u64 Height;
};
SImportSize FitImportSize(u32 kind, u64 width, u64 height, bool hasAlpha);
// The estimated size of one DDS level with its 128-byte header: 4 x 4 blocks of 16 bytes with
// alpha, 8 without.
u64 EstimateImportDdsSize(u64 width, u64 height, bool hasAlpha);

// Loads the picture at the engine path (".jpg" or ".tga", ASCII case ignored) and fits it for the
// kind: a new bitmap that nobody references yet, its image set, mip mapping wanted for a block
// skin only, addressing Clamp, Clamp, Wrap, no mip level skipped. Grey pictures are expanded to
// three components. Null, with a log line and the problem when one is asked for, for another
// name, a picture that did not load (the image classes' default content is never taken for the
// player's picture; a frame of more than 100 million texels is refused as too large as soon as
// its header is read), a JPEG cut short (whose missing part the decoder makes grey), a side of 0
// or no pixels.
CPlugBitmap* LoadImportPicture(u32 kind, CClassicWideStringRef source,
                               EImportProblem* problem = nullptr);

// Writes the bitmap as the avatar's DDS file at the target (through a temporary file). False,
// with a log line and the problem when one is asked for, when the DDS could not be written; an
// old target is then as it was.
bool WriteImportAvatar(CPlugBitmap& bitmap, CClassicWideStringRef target,
                       EImportProblem* problem = nullptr);

// Writes the bitmap as a block skin's zip archive at the target: the DDS is made in memory and
// becomes the archive's one entry "Image.dds", deflated at zlib's default level, dated with the
// local time; the archive replaces the target only once complete, and no other file is made.
// False, with a log line and the problem when one is asked for, on any failure: the target is
// then as it was.
bool WriteImportBlockSkin(CPlugBitmap& bitmap, CClassicWideStringRef target,
                          EImportProblem* problem = nullptr);
