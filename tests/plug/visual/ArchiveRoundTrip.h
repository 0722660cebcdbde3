#pragma once
// Whole archive images of the plug tests: a nod saved with given flags or in an encoding
// (release save), an image loaded back as a new nod, and the round trip of both.
#include "core/base/ClassicBuffer.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"

#include <gtest/gtest.h>
#include <string>

// The save flags are the archive's: with 0 a memory image takes its file's own encoding, text;
// kSystemArchiveSaveKeepOwnFileInline asks for binary.
inline std::string SaveImageWithFlags(CSystemEngine& engine, CMwNod& nod, u32 flags) {
    CClassicBufferMemory image;
    CSystemArchive saver;
    EXPECT_EQ(saver.SaveToMemory(&image, &nod, flags), 1);
    engine.ReleaseMemoryFid(&image);
    return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
}

inline std::string SaveImage(CSystemEngine& engine, CMwNod& nod, bool text) {
    return SaveImageWithFlags(engine, nod,
                              kSystemArchiveSaveRelease | (text ? kSystemArchiveSaveText : 0));
}

// Null when the image does not load (which a test of damaged images expects).
inline CMwNodRef TryLoadImage(const std::string& bytes) {
    CClassicBufferMemory in;
    in.Write(bytes.data(), u32(bytes.size()));
    in.Rewind();
    CMwNod* out = nullptr;
    if (LoadNodFromMemoryBuffer(&in, &out) != 1)
        return CMwNodRef();
    return CMwNodRef(out);
}

// Null, and a failed expectation, when the image does not load.
inline CMwNodRef LoadImage(const std::string& bytes) {
    CMwNodRef loaded = TryLoadImage(bytes);
    EXPECT_TRUE(loaded.Get() != nullptr);
    return loaded;
}

inline CMwNodRef RoundTrip(CSystemEngine& engine, CMwNod& nod, bool text) {
    return LoadImage(SaveImage(engine, nod, text));
}
