/*
 * Cuts each entropy-coded interval of a JPEG scan to its first third. Restart markers and
 * everything after the scan are kept.
 */
#include "tests/plug/support/JpegEdits.h"

#include "platform/Types.h"

#include <gtest/gtest.h>

std::string JpegIntervalsCut(const std::string& jpeg) {
    const size_t scan = jpeg.find("\xFF\xDA");
    EXPECT_NE(scan, std::string::npos);
    // Skips the start-of-scan segment; its big-endian length includes its own two bytes but not
    // the marker.
    size_t at = scan + 2 + (u8(jpeg[scan + 2]) << 8 | u8(jpeg[scan + 3]));
    std::string out = jpeg.substr(0, at);
    for (size_t start = at;; ++at) {
        // FF followed by 00 is a stuffed data byte, not a marker.
        if (u8(jpeg[at]) != 0xFF || u8(jpeg[at + 1]) == 0)
            continue;
        out += jpeg.substr(start, (at - start) / 3);
        // D0 to D7 are restart markers; any other marker ends the scan.
        if ((u8(jpeg[at + 1]) & 0xF8) != 0xD0)
            return out + jpeg.substr(at);
        out += jpeg.substr(at, 2);
        start = ++at + 1;
    }
}
