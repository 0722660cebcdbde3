#pragma once
// A stream without a window over bytes held in a string: it hands out at most `step` bytes a read
// and throws once `throwAt` bytes have gone, as a slow or damaged medium might. Readers met by it
// must neither take a short read for the end nor run past what they were given.
#include "core/base/ClassicBuffer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

class CTrickleStream : public CClassicBuffer {
public:
    explicit CTrickleStream(std::string bytes, u32 step, u32 throwAt = 0xFFFFFFFF)
        : m_Bytes(std::move(bytes)), m_Step(step), m_ThrowAt(throwAt) {}
    u32 Read(void* data, u32 n) override {
        if (m_Position >= m_ThrowAt)
            throw CClassicBufferException(kClassicBufferErrorPastEnd);
        const u32 got = std::min({n, m_Step, u32(m_Bytes.size()) - m_Position});
        std::memcpy(data, m_Bytes.data() + m_Position, got);
        m_Position += got;
        return got;
    }
    u32 Write(const void*, u32) override { return 0; }
    bool Close() override { return true; }
    u32 GetPosition() const override { return m_Position; }
    u32 GetSize() const override { return 0; }

private:
    std::string m_Bytes;
    u32 m_Step;
    u32 m_ThrowAt;
    u32 m_Position = 0;
};
