#include "platform/Stack.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <pthread.h>

namespace platform {

namespace {

struct SCall {
    void (*Body)(void*);
    void* Argument;
};

void* Run(void* call) {
    const SCall& run = *static_cast<SCall*>(call);
    run.Body(run.Argument);
    return nullptr;
}

} // namespace

bool RunWithStack(size_t bytes, void (*body)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    SCall call{body, argument};
    pthread_t thread;
    const bool made =
        pthread_attr_setstacksize(&attributes, std::max<size_t>(bytes, PTHREAD_STACK_MIN)) == 0 &&
        pthread_create(&thread, &attributes, Run, &call) == 0;
    pthread_attr_destroy(&attributes);
    if (made)
        pthread_join(thread, nullptr);
    return made;
}

size_t StackRoom() {
    // The lowest address of the thread's stack, found once per thread (0: not known).
    thread_local const uintptr_t low = [] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0)
            return uintptr_t(0);
        void* address = nullptr;
        size_t size = 0;
        const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
        pthread_attr_destroy(&attributes);
        return known ? reinterpret_cast<uintptr_t>(address) : uintptr_t(0);
    }();
    // The frame, not a local's address: a local may live outside the stack (a sanitizer's fake
    // stack).
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (low == 0)
        return SIZE_MAX;
    return frame > low ? frame - low : 0;
}

} // namespace platform
