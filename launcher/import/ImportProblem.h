#pragma once
// Why an import failed, as far as the conversion knows it. The failure box names it on a line of
// its own under the kind's failure text; the log line of the failure gives the details.
#include "platform/Types.h"

enum class EImportProblem : u8 {
    None,            // no line of its own
    NotAPicture,     // a name that ends neither in ".tga" nor in ".jpg" or ".jpeg"
    NotMusic,        // an empty file, or no OGG capture pattern at its start
    NotGeometry,     // a name that ends neither in ".3ds" nor in ".obj"
    Unreadable,      // the file could not be opened or read whole
    CutShort,        // the picture's data ends before the picture does
    PictureTooLarge, // more texels than the image limit, or than memory holds
    FileTooLarge,    // a file of 4 GB or more
    Damaged,         // the reader refused what the file holds
    NoTriangle,      // the model holds no whole triangle
    ModelTooLarge,   // the model makes more nodes or triangles than one import may
    NotWritten,      // the result could not be written in its folder
    NameNotUsable,   // the result's path holds a character the game's file tree cannot spell
    NoBaseName,      // the source's name begins with a dot: the result would have no name
    TextureNotMade,  // the picture's DDS texture could not be made
};
