#pragma once
// Edits of JPEG files that tests of the decoder and of the picture imports share.
#include <string>

// The file of one scan with each interval between its restart markers cut to its first third
// (the markers kept).
std::string JpegIntervalsCut(const std::string& jpeg);
