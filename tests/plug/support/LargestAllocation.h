#pragma once
// The largest block asked of the non-throwing array new, the form the picture readers allocate
// their pixel blocks with, while a watch lives: a test tells a refusal made before the block
// from one made after it. The plug test program replaces that form of new to count.
#include "platform/Types.h"

class CLargestAllocation {
public:
    CLargestAllocation();
    ~CLargestAllocation();
    CLargestAllocation(const CLargestAllocation&) = delete;
    CLargestAllocation& operator=(const CLargestAllocation&) = delete;

    // The largest request since the watch began, in bytes.
    u64 Get() const;
};
