// The replacement of the non-throwing array new of the plug test program: it notes the size
// asked while a watch lives and allocates through the throwing form, so that delete[] frees
// what it always freed.
#include "tests/plug/support/LargestAllocation.h"

#include <atomic>
#include <new>

namespace {

std::atomic<u32> s_Watches{0};
std::atomic<u64> s_Largest{0};

} // namespace

CLargestAllocation::CLargestAllocation() {
    s_Largest.store(0);
    s_Watches.fetch_add(1);
}

CLargestAllocation::~CLargestAllocation() {
    s_Watches.fetch_sub(1);
}

u64 CLargestAllocation::Get() const {
    return s_Largest.load();
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (s_Watches.load(std::memory_order_relaxed) != 0) {
        u64 largest = s_Largest.load(std::memory_order_relaxed);
        while (size > largest && !s_Largest.compare_exchange_weak(largest, size))
            ;
    }
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
