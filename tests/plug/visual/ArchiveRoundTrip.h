#pragma once
// Whole archive images of the visual tests: a nod saved in an encoding (release save), and a
// round trip that loads the image back as a new nod.
#include "core/base/ClassicBuffer.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"

#include <gtest/gtest.h>
#include <string>

inline std::string SaveImage(CSystemEngine& engine, CMwNod& nod, bool text) {
    CClassicBufferMemory image;
    CSystemArchive saver;
    EXPECT_EQ(saver.SaveToMemory(&image, &nod,
                                 kSystemArchiveSaveRelease | (text ? kSystemArchiveSaveText : 0)),
              1);
    engine.ReleaseMemoryFid(&image);
    return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
}

// Null when the image does not load.
inline CMwNodRef LoadImage(const std::string& bytes) {
    CClassicBufferMemory in;
    in.Write(bytes.data(), u32(bytes.size()));
    in.Rewind();
    CMwNod* out = nullptr;
    EXPECT_EQ(LoadNodFromMemoryBuffer(&in, &out), 1);
    return CMwNodRef(out);
}

inline CMwNodRef RoundTrip(CSystemEngine& engine, CMwNod& nod, bool text) {
    return LoadImage(SaveImage(engine, nod, text));
}
