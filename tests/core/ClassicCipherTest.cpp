/*
 * Tests a stream wrapper that writes a 14-byte header and then XORs every data byte with a
 * key-stream byte chosen by its position. The header holds nine magic letters, version 1 and a
 * salt drawn from the platform generator. The key is MD5 of the salt's four bytes, least
 * significant first, followed by the password. Two helper streams stand in for the inner stream:
 * one records every write size and can cap how much it takes, the other shifts reported positions
 * toward the top of the 32-bit range. Tests that compare salts seed the platform generator with
 * platform::RandomSetState before each Open.
 */
#include "CoreTestSupport.h"
#include "ExternalToolSupport.h"
#include "core/base/ClassicBufferCipher.h"
#include "core/base/ClassicMd5.h"
#include "platform/Crt.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Copies the memory stream's whole contents from its start, whatever its current position.
Bytes Content(const CClassicBufferMemory& stream) {
    return Bytes(stream.GetData(), stream.GetData() + stream.GetSize());
}

// Each draw keeps only its low 8 bits, and the same seed always gives the same bytes, so a failing
// case can be replayed.
Bytes RandomData(u32 n, u32 seed) {
    std::mt19937 random(seed);
    Bytes data(n);
    for (u8& b : data) {
        b = u8(random());
    }
    return data;
}

// Reference key built independently of the cipher. For salt 0x009031CF the MD5 input starts CF 31
// 90 00, the same order the header stores.
Bytes ExpectedKey(u32 salt, const std::string& password) {
    // A std::string holds embedded NULs, so the four salt bytes may be zero without cutting the
    // input short.
    std::string input(4, '\0');
    for (u32 i = 0; i < 4; ++i) {
        input[i] = char(salt >> (8 * i));
    }
    input += password;
    Bytes key(16);
    ClassicMd5(input.data(), u32(input.size()), key.data());
    return key;
}

// A stream over a memory stream that records the size of every write and takes at most
// `budget` bytes in all.
class CRecordingStream : public CClassicBuffer {
public:
    u32 Read(void* data, u32 n) override { return m_Memory.Read(data, n); }
    // The requested size is recorded even when the budget takes less. The short count returned is
    // how a full inner stream looks to the cipher: with budget 10, a 14-byte header write records
    // 14, returns 10 and leaves the budget at 0.
    u32 Write(const void* data, u32 n) override {
        m_Writes.push_back(n);
        const u32 take = n < m_Budget ? n : m_Budget;
        m_Budget -= take;
        return m_Memory.Write(data, take);
    }
    bool Close() override { return m_Memory.Close(); }
    u32 GetPosition() const override { return m_Memory.GetPosition(); }
    u32 GetSize() const override { return m_Memory.GetSize(); }
    bool CanSeek() const override { return true; }
    void SetPosition(u32 position) override { m_Memory.SetPosition(position); }

    CClassicBufferMemory m_Memory;
    std::vector<u32> m_Writes;
    // All ones acts as an unlimited budget, since no single u32 write can exceed it.
    u32 m_Budget = 0xFFFFFFFF;
};

// A memory stream that reports every position `m_Shift` further on (modulo 2^32), so that the
// cipher's positions reach far into their range, up to the top, over a few bytes of data.
class CShiftedStream : public CClassicBuffer {
public:
    explicit CShiftedStream(u32 shift) : m_Shift(shift) {}
    u32 Read(void* data, u32 n) override { return m_Memory.Read(data, n); }
    u32 Write(const void* data, u32 n) override { return m_Memory.Write(data, n); }
    bool Close() override { return m_Memory.Close(); }
    // The addition wraps modulo 2^32, and SetPosition subtracts the same shift, so a position read
    // and then set again lands on the same byte.
    u32 GetPosition() const override { return m_Memory.GetPosition() + m_Shift; }
    u32 GetSize() const override { return m_Memory.GetSize() + m_Shift; }
    bool CanSeek() const override { return true; }
    void SetPosition(u32 position) override { m_Memory.SetPosition(position - m_Shift); }

    CClassicBufferMemory m_Memory;
    const u32 m_Shift;
};

// The key stream byte by byte, as the format states it.
u8 KeyByte(const u8 key[16], u32 position) {
    // Example at position 153: 153 % 16 = 9 and (153 / 17) % 8 = 1, giving key[9] rotated left by
    // one bit.
    return std::rotl(key[position % 16], int((position / 17) % 8));
}

// The generator behind the salt is the project's 15-bit one: from state 1 it draws
// 41, 18467, 6334, 26500, then 19169, 15724, 11478, 29358, each scaled to a byte.
TEST(ClassicCipher, RandomU32DrawsFourBytesMostSignificantFirst) {
    // From state 1 the four draws fill the result from its highest byte down, so 0x009031CF is the
    // first value and becomes the salt in the next test.
    platform::RandomSetState(1);
    EXPECT_EQ(ClassicRandomU32(), 0x009031CFu);
    EXPECT_EQ(ClassicRandomU32(), 0x957A59E5u);
}

TEST(ClassicCipher, HeaderCarriesMagicVersionAndSalt) {
    platform::RandomSetState(1);
    CClassicBufferMemory inner;
    CClassicBufferCipher cipher;
    ASSERT_TRUE(cipher.Open(&inner, true, 0, nullptr));

    // Nine magic letters, version 1, then salt 0x009031CF written least significant byte first.
    const Bytes header = {'V', 'o', 'r', 'e', 'l', 'F', 'i', 'l', 'e', 1, 0xCF, 0x31, 0x90, 0x00};
    EXPECT_EQ(Content(inner), header);
    EXPECT_EQ(cipher.GetPosition(), 0u);
    EXPECT_EQ(cipher.GetSize(), 0u);
    // A null password derives the key from the default password.
    EXPECT_EQ(Bytes(cipher.m_Key, cipher.m_Key + 16), ExpectedKey(0x009031CF, "Quiet,lamp42!"));
}

// Both null and empty select the default, while a prefix of the default password is a different
// password.
TEST(ClassicCipher, MissingPasswordsStandForTheDefault) {
    const u32 salt = 0xA1B2C3D4;
    const Bytes standard = ExpectedKey(salt, "Quiet,lamp42!");
    const struct {
        const char* password;
        Bytes key;
    } cases[] = {
        {nullptr, standard},
        {"", standard},
        {"Quiet,lamp42!", standard},
        {"Quiet,lamp42", ExpectedKey(salt, "Quiet,lamp42")},
        {"secret", ExpectedKey(salt, "secret")},
    };
    for (const auto& c : cases) {
        u8 key[16];
        ClassicDeriveCipherKey(salt, c.password, key);
        EXPECT_EQ(Bytes(key, key + 16), c.key) << (c.password ? c.password : "(null)");
    }
    // Without this check, a derivation that ignored the password could pass every case above.
    EXPECT_NE(ExpectedKey(salt, "secret"), standard);
}

// Zeros written through the stream show the key stream: key[p mod 16] rotated left by
// (p / 17) mod 8.
TEST(ClassicCipher, KeyByteRotatesWithThePosition) {
    CClassicBufferMemory inner;
    CClassicBufferCipher cipher;
    ASSERT_TRUE(cipher.Open(&inner, true, 0, "secret"));
    const Bytes zeros(300, 0);
    ASSERT_EQ(cipher.Write(zeros.data(), u32(zeros.size())), 300u);
    const u8* key = cipher.m_Key;
    const struct {
        u32 position;
        u8 expected;
    } cases[] = {
        {0, key[0]},
        {16, key[0]},
        {17, std::rotl(key[1], 1)},
        {135, std::rotl(key[7], 7)},
        {136, key[8]},
        {153, std::rotl(key[9], 1)},
        {299, std::rotl(key[11], 1)},
    };
    for (const auto& c : cases) {
        // Data byte p sits after the header in the inner stream.
        EXPECT_EQ(inner.GetData()[kClassicCipherHeaderSize + c.position], c.expected)
            << "position " << c.position;
    }
}

// Random keys, data positions from the start to the top of the 32-bit range, writes of random
// lengths that each resume where the last one ended (through Write or WriteInPlace, at random),
// and reads from random positions: every byte is the plain byte XORed with the key stream's byte
// at its position.
TEST(ClassicCipher, EveryByteFollowsTheKeyStreamAtItsPosition) {
    // A fixed seed makes the lengths, salts and read positions repeatable across runs.
    std::mt19937 random(20240613);
    const struct {
        u32 base;    // the data position of the first byte written
        bool pieces; // written in random pieces (else in one call)
    } cases[] = {
        {0, true},          {1, true},           {16, true},          {135, true},
        {271, true},        {272, true},         {3'000'017, true},   {0x7FFFFF00, true},
        {0xFFFFF000, true}, {0xFFFFFF00, false}, {0xFFFFFFF0, false}, {0xFFFFFFF1, false},
    };
    const char* const passwords[] = {nullptr, "secret", "a longer password, 31 characters"};
    for (const auto& c : cases) {
        for (const char* password : passwords) {
            SCOPED_TRACE(testing::Message()
                         << "base " << c.base << ", password " << (password ? password : "(null)"));
            const Bytes data = RandomData(1 + random() % 3000, u32(random()));
            const u32 size = u32(data.size());
            // The cipher reports positions relative to the data, so after the header its position
            // starts at the shifted base.
            CShiftedStream inner(c.base);
            // The salt comes from the platform generator, so seeding it from the test's generator
            // varies the salt per case.
            platform::RandomSetState(u32(random()));
            CClassicBufferCipher writer;
            ASSERT_TRUE(writer.Open(&inner, true, 0, password));
            ASSERT_EQ(writer.GetPosition(), c.base);
            for (u32 at = 0; at < size;) {
                // A piece can be zero bytes long, which the loop accepts because `at` then stays
                // put and the next draw continues.
                const u32 piece = c.pieces ? std::min<u32>(random() % 700, size - at) : size;
                if (random() % 2) {
                    // WriteInPlace enciphers the buffer it is handed, so it gets a copy and data
                    // stays plain for the checks below.
                    Bytes scratch(data.begin() + at, data.begin() + at + piece);
                    ASSERT_EQ(writer.WriteInPlace(scratch.data(), piece), piece);
                } else {
                    ASSERT_EQ(writer.Write(data.data() + at, piece), piece);
                }
                at += piece;
            }
            const u8* key = writer.m_Key;
            const u8* written = inner.m_Memory.GetData() + kClassicCipherHeaderSize;
            for (u32 i = 0; i < size; ++i) {
                ASSERT_EQ(written[i], u8(data[i] ^ KeyByte(key, c.base + i))) << "byte " << i;
            }

            // Rewinding lets OpenForReading read the header from the start of the inner stream.
            inner.m_Memory.Rewind();
            CClassicBufferCipher reader;
            ASSERT_TRUE(reader.OpenForReading(&inner, password));
            for (u32 n = 0; n < 20; ++n) {
                u32 from = n == 0 ? 0 : u32(random() % size);
                // The stream's positions, the header's 14 bytes included, are 32-bit: the data's
                // last 14 cannot be sought to.
                if (u32(c.base + from) > 0xFFFFFFFF - kClassicCipherHeaderSize)
                    from = 0;
                // The length runs from 0 up to the bytes left after `from`, so empty reads and
                // reads to the very end both occur.
                const u32 count = n == 0 ? size : u32(random() % (size - from + 1));
                reader.SetPosition(c.base + from);
                Bytes back(count);
                ASSERT_EQ(reader.Read(back.data(), count), count);
                EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + from))
                    << count << " bytes from " << from;
            }
        }
    }
}

// The header arrives as one write of 14. A 5-byte write passes as one piece, and 600 bytes split
// into 256, 256 and 88.
TEST(ClassicCipher, WritesReachTheInnerStreamInChunksOf256) {
    const Bytes data = RandomData(600, 1);
    const Bytes copy = data;
    CRecordingStream inner;
    CClassicBufferCipher cipher;
    ASSERT_TRUE(cipher.Open(&inner, true, 0, nullptr));
    EXPECT_EQ(cipher.Write(data.data(), 5), 5u);
    EXPECT_EQ(cipher.Write(data.data(), 600), 600u);
    EXPECT_EQ(inner.m_Writes, (std::vector<u32>{14, 5, 256, 256, 88}));
    // Write enciphers into its own buffer, so the caller's bytes must come back unchanged.
    EXPECT_EQ(data, copy) << "the caller's bytes were changed";
    EXPECT_EQ(cipher.GetPosition(), 605u);
    EXPECT_EQ(cipher.GetSize(), 605u);
}

// WriteInPlace hands the inner stream one piece, enciphered as Write would, and answers what the
// inner stream took.
TEST(ClassicCipher, WriteInPlaceWritesOnePiece) {
    const Bytes data = RandomData(600, 4);
    CRecordingStream chunked, inPlace;
    // The budget lets the header and the first 5 bytes through, then only 500 of the 595 that
    // follow.
    inPlace.m_Budget = 14 + 5 + 500;
    CClassicBufferCipher byChunks, byPiece;
    // Both ciphers draw the same salt from state 9, so their key streams match byte for byte.
    platform::RandomSetState(9);
    ASSERT_TRUE(byChunks.Open(&chunked, true, 0, nullptr));
    platform::RandomSetState(9);
    ASSERT_TRUE(byPiece.Open(&inPlace, true, 0, nullptr));
    Bytes scratch = data;
    EXPECT_EQ(byChunks.Write(data.data(), 600), 600u);
    EXPECT_EQ(byPiece.WriteInPlace(scratch.data(), 5), 5u);
    // The answer is what the inner stream took, 500, while the recording shows a single write of
    // 595.
    EXPECT_EQ(byPiece.WriteInPlace(scratch.data() + 5, 595), 500u);
    EXPECT_EQ(inPlace.m_Writes, (std::vector<u32>{14, 5, 595}));
    Bytes expected = Content(chunked.m_Memory);
    // Only the header and the 505 data bytes the inner stream kept can be compared.
    expected.resize(14 + 505);
    EXPECT_EQ(Content(inPlace.m_Memory), expected);
}

TEST(ClassicCipher, WriteStopsAtTheFirstShortChunk) {
    const Bytes data = RandomData(600, 2);
    CRecordingStream inner;
    // The first 256-byte chunk fits, the second gets 44 of 256 and comes back short, so the third
    // is never tried and the total is 256 + 44 = 300.
    inner.m_Budget = 14 + 300;
    CClassicBufferCipher cipher;
    ASSERT_TRUE(cipher.Open(&inner, true, 0, nullptr));
    EXPECT_EQ(cipher.Write(data.data(), 600), 300u);
    EXPECT_EQ(inner.m_Writes, (std::vector<u32>{14, 256, 256}));
}

TEST(ClassicCipher, PassThroughWritesNoHeaderAndChangesNothing) {
    const Bytes data = RandomData(700, 3);
    CClassicBufferMemory inner;
    CClassicBufferCipher cipher;
    // Passing false skips the header and the cipher, even with a password given.
    ASSERT_TRUE(cipher.Open(&inner, false, 0, "secret"));
    EXPECT_EQ(cipher.m_HeaderSize, 0);
    EXPECT_EQ(cipher.Write(data.data(), u32(data.size())), 700u);
    EXPECT_EQ(Content(inner), data);
    EXPECT_EQ(cipher.GetPosition(), 700u);
    cipher.SetPosition(100);
    Bytes back(50);
    EXPECT_EQ(cipher.Read(back.data(), 50), 50u);
    EXPECT_EQ(back, Bytes(data.begin() + 100, data.begin() + 150));
}

TEST(ClassicCipher, ReaderDeciphersFromAnyPosition) {
    const Bytes data = RandomData(1000, 4);
    CClassicBufferMemory inner;
    {
        CClassicBufferCipher writer;
        ASSERT_TRUE(writer.Open(&inner, true, 0, "secret"));
        ASSERT_EQ(writer.Write(data.data(), u32(data.size())), 1000u);
        // The stored data must differ from the plain data, or the later reads would prove nothing.
        EXPECT_NE(Bytes(inner.GetData() + 14, inner.GetData() + 1014), data);
        EXPECT_TRUE(writer.Close());
    }
    CClassicBufferCipher reader;
    ASSERT_TRUE(reader.OpenForReading(&inner, "secret"));
    // The reported size excludes the 14-byte header.
    EXPECT_EQ(reader.GetSize(), 1000u);
    EXPECT_TRUE(reader.CanSeek());
    const struct {
        u32 position;
        u32 count;
    } reads[] = {{0, 1000}, {500, 100}, {17, 1}, {999, 1}, {133, 300}};
    for (const auto& r : reads) {
        reader.SetPosition(r.position);
        Bytes back(r.count);
        ASSERT_EQ(reader.Read(back.data(), r.count), r.count);
        EXPECT_EQ(back, Bytes(data.begin() + r.position, data.begin() + r.position + r.count))
            << "at " << r.position;
        EXPECT_EQ(reader.GetPosition(), r.position + r.count);
    }

    // The wrong password reads other bytes.
    inner.Rewind();
    CClassicBufferCipher wrong;
    // A null password means the default, which differs from the password used to write.
    ASSERT_TRUE(wrong.OpenForReading(&inner, nullptr));
    Bytes back(1000);
    ASSERT_EQ(wrong.Read(back.data(), 1000), 1000u);
    EXPECT_NE(back, data);
}

TEST(ClassicCipher, ReaderRefusesWhatIsNotAnEncipheredFile) {
    // The explicit length 10 keeps the version byte as part of the literal. The version-0 case
    // below needs that to carry its NUL.
    const std::string good = std::string("VorelFile\x01", 10) + "\x11\x22\x33\x44" + "data";
    const struct {
        const char* name;
        std::string bytes;
        const char* log;
    } cases[] = {
        {"empty", "", "[Cipher] Not an enciphered file: the header is cut short\r\n"},
        {"13 bytes", good.substr(0, 13),
         "[Cipher] Not an enciphered file: the header is cut short\r\n"},
        {"other magic", "VorelFilf" + good.substr(9),
         "[Cipher] Not an enciphered file: no VorelFile magic\r\n"},
        {"version 2", "VorelFile\x02" + good.substr(10),
         "[Cipher] Not an enciphered file: version 2 is not supported\r\n"},
        {"version 0", std::string("VorelFile\0", 10) + good.substr(10),
         "[Cipher] Not an enciphered file: version 0 is not supported\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CClassicBufferMemory inner;
        inner.Write(c.bytes.data(), u32(c.bytes.size()));
        inner.Rewind();
        CClassicBufferCipher cipher;
        CLogWatch log;
        EXPECT_FALSE(cipher.OpenForReading(&inner, nullptr));
        EXPECT_EQ(log.Since(), c.log);
        u8 byte = 0;
        // After a refused open, reads yield nothing and the size stays 0.
        EXPECT_EQ(cipher.Read(&byte, 1), 0u);
        EXPECT_EQ(cipher.GetSize(), 0u);
    }

    CClassicBufferMemory inner;
    inner.Write(good.data(), u32(good.size()));
    inner.Rewind();
    CClassicBufferCipher cipher;
    EXPECT_TRUE(cipher.OpenForReading(&inner, nullptr));
    // 18 bytes in all, less the 14-byte header, leaves 4 bytes of data.
    EXPECT_EQ(cipher.GetSize(), 4u);
}

// Every operation of a stream that was never opened, or whose opening failed, answers without
// touching an inner stream.
TEST(ClassicCipher, OperationsBeforeOpenFailCleanly) {
    CRecordingStream full;
    full.m_Budget = 10; // takes only part of the header
    CClassicBufferCipher neverOpened, noStream, headerRefused;
    CLogWatch log;
    EXPECT_FALSE(noStream.Open(nullptr, true, 0, nullptr));
    EXPECT_FALSE(headerRefused.Open(&full, true, 0, nullptr));
    // A missing stream and a header that was only partly taken each log their own line.
    EXPECT_EQ(log.Since(),
              "[Cipher] Open without a stream\r\n[Cipher] The stream did not take the header\r\n");
    for (CClassicBufferCipher* cipher : {&neverOpened, &noStream, &headerRefused}) {
        u8 bytes[4] = {1, 2, 3, 4};
        EXPECT_EQ(cipher->Read(bytes, 4), 0u);
        EXPECT_EQ(cipher->Write(bytes, 4), 0u);
        EXPECT_EQ(cipher->WriteInPlace(bytes, 4), 0u);
        EXPECT_EQ(bytes[0], 1);
        EXPECT_EQ(cipher->GetPosition(), 0u);
        EXPECT_EQ(cipher->GetSize(), 0u);
        EXPECT_FALSE(cipher->CanSeek());
        EXPECT_FALSE(cipher->Close());
        EXPECT_EQ(cipher->GetName(), nullptr);
        cipher->SetPosition(7);
        // A header size of -1 marks a stream that is not open, both before any Open and after a
        // failed one.
        EXPECT_EQ(cipher->m_HeaderSize, -1);
    }
    // Only the header write reached the inner stream; nothing was written after the failure.
    EXPECT_EQ(full.m_Writes.size(), 1u);
}

// A few lines of Python, knowing only the file format, decipher what the stream wrote; and the
// stream reads back what Python enciphered.
TEST(ClassicCipher, PythonAgreesOnTheFormat) {
    CTempFolder folder;
    const Bytes source = RandomData(5000, 5);
    const std::string sourceText(source.begin(), source.end());
    WriteWholeFile(folder.File("source"), sourceText);
    const struct {
        const char* name;
        const char* password;
    } files[] = {{"default", nullptr}, {"secret", "secret"}};
    // The generator is seeded once, so the second file draws the next salt and the two files get
    // different keys.
    platform::RandomSetState(12345);
    for (const auto& f : files) {
        CClassicBufferMemory inner;
        CClassicBufferCipher cipher;
        ASSERT_TRUE(cipher.Open(&inner, true, 0, f.password));
        // Uneven writes: chunking must not show in the bytes.
        ASSERT_EQ(cipher.Write(source.data(), 1000), 1000u);
        // 1000 is not a multiple of 256, so chunk edges fall at different places than in a single
        // write.
        ASSERT_EQ(cipher.Write(source.data() + 1000, 4000), 4000u);
        WriteWholeFile(folder.File(std::string(f.name) + ".cry"),
                       std::string(inner.GetData(), inner.GetData() + inner.GetSize()));
    }
    // The script checks the magic and version, derives the key from the stored salt, and deciphers
    // both files. It also enciphers the source with its own salt, packed little-endian like the
    // header, and the password "python".
    const std::string script = R"(
import hashlib, struct, sys
folder = sys.argv[1]
def rotl(b, n):
    return ((b << n) | (b >> (8 - n))) & 0xFF
def crypt(key, data):
    return bytes(b ^ rotl(key[p % 16], (p // 17) % 8) for p, b in enumerate(data))
for name, password in (("default", b"Quiet,lamp42!"), ("secret", b"secret")):
    blob = open(f"{folder}/{name}.cry", "rb").read()
    assert blob[:10] == b"VorelFile\x01", blob[:10]
    key = hashlib.md5(blob[10:14] + password).digest()
    open(f"{folder}/{name}.txt", "wb").write(crypt(key, blob[14:]))
source = open(f"{folder}/source", "rb").read()
salt = struct.pack("<I", 0x89ABCDEF)
key = hashlib.md5(salt + b"python").digest()
open(f"{folder}/python.cry", "wb").write(b"VorelFile\x01" + salt + crypt(key, source))
print("ok")
)";
    // RunPython's output is "ok" only if the script got past every assert to its final print.
    ASSERT_EQ(RunPython(folder, script, folder.Path().string()), "ok\n");
    for (const auto& f : files) {
        EXPECT_EQ(ReadWholeFile(folder.File(std::string(f.name) + ".txt")), sourceText) << f.name;
    }

    const std::string python = ReadWholeFile(folder.File("python.cry"));
    CClassicBufferMemory inner;
    inner.Write(python.data(), u32(python.size()));
    inner.Rewind();
    CClassicBufferCipher reader;
    // Reading what Python wrote proves the reader parses a header it did not produce itself.
    ASSERT_TRUE(reader.OpenForReading(&inner, "python"));
    Bytes back(source.size());
    ASSERT_EQ(reader.Read(back.data(), u32(back.size())), back.size());
    EXPECT_EQ(back, source);
}

} // namespace
