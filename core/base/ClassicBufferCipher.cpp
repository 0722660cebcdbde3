/*
 * Enciphers or passes through the data of a stream that sits over another stream. Open and
 * OpenForReading attach the inner stream; for enciphered data they write or check the 14-byte
 * header and derive the key from its salt, and SetKey lays out the key stream once. Read, Write
 * and WriteInPlace then XOR bytes by their data position through Apply, which uses the widest XOR
 * routine the processor runs. Data positions count from the byte after the header, so GetPosition,
 * GetSize and SetPosition shift the inner stream's values by m_HeaderSize. A pass-through stream
 * (header size 0) hands Read, Write and WriteInPlace straight to the inner stream.
 */
#include "core/base/ClassicBufferCipher.h"

#include "core/base/ClassicLog.h"
#include "core/base/ClassicMd5.h"
#include "platform/Crt.h"
#include "platform/Endian.h"

#include <bit>
#include <cstring>

namespace {

// Largest piece handed to the inner stream at once.
constexpr u32 kChunkSize = 256;

void LogCipherLine(const char* reason) {
    g_ClassicLogLine.Assign("[Cipher] ");
    g_ClassicLogLine.Append(reason).Append("\r\n");
    ClassicLogWriteLine();
}

// data[i] ^= key[i] for i < n, eight bytes at a time (the compiler widens it to the vectors the
// function is built for).
[[gnu::always_inline]] inline void XorBytes(u8* data, const u8* key, u32 n) {
    // The word loop stops once fewer than 8 bytes remain: for n = 21 it XORs two words (bytes 0 to
    // 15), then five single bytes.
    u32 i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 word;
        u64 keyWord;
        std::memcpy(&word, data + i, 8);
        std::memcpy(&keyWord, key + i, 8);
        word ^= keyWord;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < n; ++i) {
        data[i] ^= key[i];
    }
}

void XorBytesPlain(u8* data, const u8* key, u32 n) {
    XorBytes(data, key, n);
}

#if defined(__x86_64__)
// The same with wider vectors, for processors that have them: on a music file's pieces about 1.5
// times as fast with 32-byte vectors, twice as fast with 64-byte ones.
[[gnu::target("avx2")]] void XorBytesAvx2(u8* data, const u8* key, u32 n) {
    XorBytes(data, key, n);
}

#if defined(__clang__)
[[gnu::target("avx512f,avx512bw")]]
#else
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]]
#endif
void XorBytesAvx512(u8* data, const u8* key, u32 n) {
    XorBytes(data, key, n);
}

using XorFunction = void (*)(u8*, const u8*, u32);

XorFunction ChooseXor() {
    // Runs before the feature queries, which read what it fills in.
    __builtin_cpu_init();
    // Both avx512f and avx512bw must be present, the same features XorBytesAvx512 is built for.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        return XorBytesAvx512;
    return __builtin_cpu_supports("avx2") ? XorBytesAvx2 : XorBytesPlain;
}
#endif

} // namespace

void ClassicDeriveCipherKey(u32 salt, const char* password, u8 key[16]) {
    if (!password || !*password) {
        password = kClassicCipherDefaultPassword;
    }
    u8 saltBytes[4];
    // The salt goes in as little-endian bytes, so the key is the same on hosts of either byte
    // order.
    platform::StoreU32Le(saltBytes, salt);
    CClassicMd5 md5;
    md5.Update(saltBytes, sizeof saltBytes);
    md5.Update(password, u32(std::strlen(password)));
    md5.Finish(key);
}

u32 ClassicRandomU32() {
    u32 value = 0;
    for (u32 i = 0; i < 4; ++i) {
        // Each draw is 15 bits; the scaling keeps its top 8: 0x7FFF gives 255, 0x4000 gives 128.
        value = (value << 8) | (platform::Random15() * 256 / 32768);
    }
    return value;
}

bool CClassicBufferCipher::Open(CClassicBuffer* inner, bool encipher, u32 /*reserved*/,
                                const char* password) {
    // Cleared first, so a failed open leaves IsOpen false even on a stream that was open before.
    m_Inner = nullptr;
    m_HeaderSize = -1;
    if (!inner) {
        LogCipherLine("Open without a stream");
        return false;
    }
    if (!encipher) {
        m_Inner = inner;
        m_HeaderSize = 0;
        return true;
    }
    const u32 salt = ClassicRandomU32();
    u8 header[kClassicCipherHeaderSize];
    std::memcpy(header, kClassicCipherMagic, sizeof kClassicCipherMagic);
    // Bytes 0 to 8 hold the magic, byte 9 the version and bytes 10 to 13 the salt, 14 bytes in
    // all.
    header[9] = kClassicCipherVersion;
    platform::StoreU32Le(header + 10, salt);
    if (inner->Write(header, sizeof header) != sizeof header) {
        LogCipherLine("The stream did not take the header");
        return false;
    }
    SetKey(salt, password);
    m_Inner = inner;
    m_HeaderSize = kClassicCipherHeaderSize;
    return true;
}

bool CClassicBufferCipher::OpenForReading(CClassicBuffer* inner, const char* password) {
    m_Inner = nullptr;
    m_HeaderSize = -1;
    if (!inner) {
        LogCipherLine("Open without a stream");
        return false;
    }
    u8 header[kClassicCipherHeaderSize];
    u32 got = 0;
    // A strict stream such as the memory stream throws on a short read; the exception is caught so
    // a short header gives false with a log line.
    try {
        got = inner->Read(header, sizeof header);
    } catch (const CClassicBufferException&) {
        got = 0;
    }
    if (got != sizeof header) {
        LogCipherLine("Not an enciphered file: the header is cut short");
        return false;
    }
    if (std::memcmp(header, kClassicCipherMagic, sizeof kClassicCipherMagic) != 0) {
        LogCipherLine("Not an enciphered file: no VorelFile magic");
        return false;
    }
    if (header[9] != kClassicCipherVersion) {
        g_ClassicLogLine.Format("[Cipher] Not an enciphered file: version %u is not supported\r\n",
                                unsigned(header[9]));
        ClassicLogWriteLine();
        return false;
    }
    SetKey(platform::LoadU32Le(header + 10), password);
    m_Inner = inner;
    m_HeaderSize = kClassicCipherHeaderSize;
    return true;
}

void CClassicBufferCipher::SetKey(u32 salt, const char* password) {
    ClassicDeriveCipherKey(salt, password, m_Key);
    // Entry p holds key[p % 16] rotated by (p / 17) % 8, so p = 20 holds key[4] rotated by 1.
    // There are 1360 entries, so a run of up to 1088 bytes that starts at any offset below 272
    // stays in bounds.
    for (u32 p = 0; p < kKeyStreamRun + kKeyStreamPeriod; ++p) {
        m_KeyStream[p] = std::rotl(m_Key[p % 16], int((p / 17) % 8));
    }
}

void CClassicBufferCipher::Apply(u8* data, u32 n, u32 position) const {
    // Positions count modulo 2^32, which is not a multiple of the period: a run that passes
    // 0xFFFFFFFF goes on from the stream's start.
    const u64 toWrap = 0x100000000 - u64(position);
    // For position 0xFFFFFFF0 and n = 32, toWrap is 16: the first 16 bytes use their own positions
    // and the last 16 restart at position 0.
    if (n > toWrap) {
        Apply(data, u32(toWrap), position);
        Apply(data + toWrap, u32(n - toWrap), 0);
        return;
    }
#if defined(__x86_64__)
    // The routine is chosen once, on the first call.
    static const XorFunction s_Xor = ChooseXor();
#else
    static constexpr auto s_Xor = XorBytesPlain;
#endif
    // The offset stays below 272, so offset + run is at most 1359. Every run but the last is 1088
    // bytes, four whole periods, so the next run starts at the same offset.
    u32 offset = position % kKeyStreamPeriod;
    while (n > 0) {
        const u32 run = n < kKeyStreamRun ? n : kKeyStreamRun;
        s_Xor(data, m_KeyStream + offset, run);
        data += run;
        n -= run;
        offset = (offset + run) % kKeyStreamPeriod;
    }
}

u32 CClassicBufferCipher::Read(void* data, u32 n) {
    if (!IsOpen()) {
        return 0;
    }
    if (m_HeaderSize == 0) {
        return m_Inner->Read(data, n);
    }
    // Taken before the inner read, which moves the position.
    const u32 position = GetPosition();
    const u32 got = m_Inner->Read(data, n);
    Apply(static_cast<u8*>(data), got < n ? got : n, position);
    return got;
}

u32 CClassicBufferCipher::Write(const void* data, u32 n) {
    if (!IsOpen()) {
        return 0;
    }
    if (m_HeaderSize == 0) {
        return m_Inner->Write(data, n);
    }
    const u8* source = static_cast<const u8*>(data);
    // The position advances only when a chunk is taken whole, because any shorter take ends the
    // loop.
    u32 position = GetPosition();
    u32 total = 0;
    u8 chunk[kChunkSize];
    while (total < n) {
        const u32 size = n - total < kChunkSize ? n - total : kChunkSize;
        std::memcpy(chunk, source + total, size);
        Apply(chunk, size, position);
        const u32 taken = m_Inner->Write(chunk, size);
        // A partial take still counts the bytes the inner stream accepted.
        total += taken < size ? taken : size;
        if (taken != size) {
            break;
        }
        position += size;
    }
    return total;
}

u32 CClassicBufferCipher::WriteInPlace(u8* data, u32 n) {
    if (!IsOpen()) {
        return 0;
    }
    if (m_HeaderSize != 0) {
        // The caller's buffer holds enciphered bytes afterwards, whatever count the inner write
        // accepts.
        Apply(data, n, GetPosition());
    }
    return m_Inner->Write(data, n);
}

bool CClassicBufferCipher::Close() {
    return IsOpen() && m_Inner->Close();
}

u32 CClassicBufferCipher::GetPosition() const {
    if (!IsOpen()) {
        return 0;
    }
    const u32 position = m_Inner->GetPosition();
    // An inner position still inside the header counts as data position 0.
    return position > u32(m_HeaderSize) ? position - u32(m_HeaderSize) : 0;
}

u32 CClassicBufferCipher::GetSize() const {
    if (!IsOpen()) {
        return 0;
    }
    const u32 size = m_Inner->GetSize();
    return size > u32(m_HeaderSize) ? size - u32(m_HeaderSize) : 0;
}

bool CClassicBufferCipher::CanSeek() const {
    return IsOpen() && m_Inner->CanSeek();
}

void CClassicBufferCipher::SetPosition(u32 position) {
    if (!IsOpen()) {
        return;
    }
    // The position is clamped so that adding the header cannot wrap: a request of 0xFFFFFFFF sets
    // the inner position to 0xFFFFFFFF.
    const u32 room = 0xFFFFFFFF - u32(m_HeaderSize);
    m_Inner->SetPosition((position < room ? position : room) + u32(m_HeaderSize));
}

const CClassicWideString* CClassicBufferCipher::GetName() const {
    return IsOpen() ? m_Inner->GetName() : nullptr;
}
