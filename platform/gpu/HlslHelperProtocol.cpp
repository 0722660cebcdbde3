/*
 * Builds and reads the helper protocol's messages. Writer appends a header whose size is a
 * placeholder and patches it in Finish. Reader takes numbers and texts off the payload's front;
 * its first failure empties what is left, so every later read fails too. Each decoder therefore
 * runs all its reads without checking them one by one and asks Done at the end. Counts pass
 * through Count before any resize, which bounds both the read and the memory made by what the
 * payload can hold and by the decoder's limit.
 */
#include "platform/gpu/HlslHelperProtocol.h"

#include <algorithm>
#include <bit>

namespace platform {

namespace {

// A message being written: the header's size is filled in by Finish.
class Writer {
public:
    explicit Writer(HlslHelperMessage kind) {
        // Placeholder for the payload size, which Finish overwrites once the whole message is
        // known.
        U32(u32(kind));
        U32(0);
    }
    void U32(u32 value) {
        // Little-endian, low byte first: 0x01020304 goes out as 04 03 02 01.
        for (int shift = 0; shift < 32; shift += 8)
            m_Bytes.push_back(char((value >> shift) & 0xFF));
    }
    void Text(std::string_view text) {
        U32(u32(text.size()));
        m_Bytes.append(text);
    }
    std::string Finish() {
        // The size counts the payload only: EncodeHlslInclude(type, "ab") makes 8 header bytes, 4
        // for the type, 4 for the length and 2 of text, 18 in all, so the header says 10.
        const u32 bytes = u32(m_Bytes.size() - kHlslHelperHeaderBytes);
        for (int i = 0; i < 4; ++i)
            m_Bytes[4 + size_t(i)] = char((bytes >> (8 * i)) & 0xFF);
        return std::move(m_Bytes);
    }

private:
    std::string m_Bytes;
};

u32 ReadU32(const char* at) {
    // Expects four readable bytes at `at`; callers check the length first.
    u32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= u32(u8(at[i])) << (8 * i);
    return value;
}

// A payload being read: a read past the end fails, and so does every read after it, and so does a
// read that would make more than `madeLimit` bytes of memory in all.
class Reader {
public:
    Reader(std::string_view payload, u64 madeLimit) : m_Left(payload), m_MadeLimit(madeLimit) {}
    bool U32(u32& value) {
        if (m_Left.size() < 4)
            return Fail();
        value = ReadU32(m_Left.data());
        m_Left.remove_prefix(4);
        return true;
    }
    bool Text(std::string& text) {
        u32 size = 0;
        // The length is checked against what is left before Make counts it, so the copy never
        // reaches past the payload's end.
        if (!U32(size) || size > m_Left.size() || !Make(size))
            return Fail();
        text.assign(m_Left.substr(0, size));
        m_Left.remove_prefix(size);
        return true;
    }
    // A count of items of at least `itemBytes` each, which must fit in what is left, and of
    // `madeBytes` each once decoded, which must fit in what the decode may still make; 0 when
    // either does not.
    bool Count(u32& count, size_t itemBytes, size_t madeBytes) {
        // The products are taken in u64, so a count near 2^32 cannot wrap; with 20 bytes left, a
        // count of 3 items of at least 8 bytes (24) is refused.
        if (U32(count) && u64(count) * itemBytes <= m_Left.size() && Make(u64(count) * madeBytes))
            return true;
        count = 0;
        return Fail();
    }
    // The whole payload was read, and nothing failed.
    bool Done() const { return m_Ok && m_Left.empty(); }

private:
    bool Fail() {
        m_Ok = false;
        // Nothing left means every later read fails, which keeps Done false.
        m_Left = {};
        return false;
    }
    // Counts memory the decode makes; false past the limit.
    bool Make(u64 bytes) {
        // m_Made never passes m_MadeLimit, so this subtraction cannot wrap.
        if (bytes > m_MadeLimit - m_Made)
            return false;
        m_Made += bytes;
        return true;
    }
    std::string_view m_Left;
    bool m_Ok = true;
    const u64 m_MadeLimit;
    u64 m_Made = 0;
};

} // namespace

HlslHelperHeader DecodeHlslHeader(const char (&bytes)[kHlslHelperHeaderBytes]) {
    return {ReadU32(bytes), ReadU32(bytes + 4)};
}

std::string EncodeHlslRequest(const HlslCompileRequest& request) {
    Writer out(HlslHelperMessage::Compile);
    // A negative time limit is sent as 0.
    out.U32(u32(std::max<long long>(request.TimeLimit.count(), 0)));
    out.U32(request.Flags);
    out.Text(request.Profile);
    out.Text(request.Entry);
    out.U32(u32(request.Macros.size()));
    for (const HlslMacro& macro : request.Macros) {
        out.Text(macro.Name);
        out.Text(macro.Definition);
    }
    out.Text(request.Text);
    return out.Finish();
}

bool DecodeHlslRequest(std::string_view payload, HlslHelperRequest& request) {
    // When this answers false, fields may hold values read before the failure.
    Reader in(payload, kHlslHelperMaxMessageBytes);
    u32 limit = 0, count = 0;
    in.U32(limit);
    in.U32(request.Flags);
    in.Text(request.Profile);
    in.Text(request.Entry);
    // A macro takes at least its two 4-byte text lengths, hence 8 bytes each.
    in.Count(count, 8, sizeof(HlslMacro));
    // Count sets 0 after a failure, so this never grows past what the payload could hold.
    request.Macros.resize(count);
    for (HlslMacro& macro : request.Macros) {
        in.Text(macro.Name);
        in.Text(macro.Definition);
    }
    in.Text(request.Text);
    request.TimeLimit = std::chrono::milliseconds(limit);
    return in.Done();
}

std::string EncodeHlslInclude(u32 type, std::string_view name) {
    Writer out(HlslHelperMessage::Include);
    out.U32(type);
    out.Text(name);
    return out.Finish();
}

bool DecodeHlslInclude(std::string_view payload, u32& type, std::string& name) {
    // The helper's include request is held to the answer limit.
    Reader in(payload, kHlslHelperMaxAnswerBytes);
    in.U32(type);
    in.Text(name);
    return in.Done();
}

std::string EncodeHlslIncludeAnswer(const HlslIncludeAnswer& answer) {
    Writer out(HlslHelperMessage::IncludeAnswer);
    out.U32(answer.Result);
    out.Text(answer.Bytes);
    return out.Finish();
}

bool DecodeHlslIncludeAnswer(std::string_view payload, HlslIncludeAnswer& answer) {
    Reader in(payload, kHlslHelperMaxMessageBytes);
    in.U32(answer.Result);
    in.Text(answer.Bytes);
    return in.Done();
}

std::string EncodeHlslResult(const HlslCompileResult& result) {
    Writer out(HlslHelperMessage::Result);
    out.U32(result.Code);
    out.U32(u32(std::max<long long>(result.TimeUsed.count(), 0)));
    out.Text(result.Errors);
    out.U32(u32(result.Tokens.size()));
    for (u32 token : result.Tokens)
        out.U32(token);
    const u32 constants = result.Constants ? result.Constants->GetCount() : 0;
    // This flag tells a missing table apart from an empty one; the decoder refuses constants sent
    // without it.
    out.U32(result.Constants ? 1 : 0);
    out.U32(constants);
    for (u32 i = 0; i < constants; ++i) {
        const HlslConstantDesc& desc = *result.Constants->GetConstant(i);
        out.Text(desc.Name);
        for (u32 value : {u32(desc.RegisterSet), desc.RegisterIndex, desc.RegisterCount,
                          u32(desc.Class), u32(desc.Type), desc.Rows, desc.Columns, desc.Elements})
            out.U32(value);
        out.U32(u32(desc.DefaultValue.size()));
        for (float value : desc.DefaultValue)
            out.U32(std::bit_cast<u32>(value));
    }
    out.U32(u32(result.Samplers.size()));
    for (const HlslSampler& sampler : result.Samplers) {
        out.Text(sampler.Name);
        out.U32(sampler.Register);
    }
    for (const auto* semantics : {&result.Inputs, &result.Outputs}) {
        out.U32(u32(semantics->size()));
        for (const HlslSemantic& semantic : *semantics)
            out.U32(u32(semantic.Usage) | u32(semantic.Index) << 8);
    }
    return out.Finish();
}

bool DecodeHlslResult(std::string_view payload, HlslCompileResult& result) {
    // Cleared first, so a refused payload leaves nothing of an earlier result behind.
    result = HlslCompileResult{};
    Reader in(payload, kHlslHelperMaxAnswerBytes);
    u32 used = 0, count = 0, hasTable = 0;
    in.U32(result.Code);
    in.U32(used);
    result.TimeUsed = std::chrono::milliseconds(used);
    in.Text(result.Errors);
    // Texts are already held to the answer limit; this holds the messages to the smaller one the
    // helper cuts them to.
    if (result.Errors.size() > kHlslHelperMaxMessagesBytes)
        return false;
    in.Count(count, 4, sizeof(u32));
    result.Tokens.resize(count);
    for (u32& token : result.Tokens)
        in.U32(token);
    in.U32(hasTable);
    // A constant is at least its name's length and nine numbers.
    in.Count(count, 40, sizeof(HlslConstantDesc));
    std::vector<HlslConstantDesc> constants(count);
    for (HlslConstantDesc& desc : constants) {
        u32 values[8] = {};
        in.Text(desc.Name);
        for (u32& value : values)
            in.U32(value);
        // Numbers past each enum's last value are refused before they are cast to it.
        if (values[0] > u32(HlslRegisterSet::Sampler) || values[3] > u32(HlslClass::Struct) ||
            values[4] > u32(HlslType::SamplerCube))
            return false;
        desc.RegisterSet = HlslRegisterSet(values[0]);
        desc.RegisterIndex = values[1];
        desc.RegisterCount = values[2];
        desc.Class = HlslClass(values[3]);
        desc.Type = HlslType(values[4]);
        desc.Rows = values[5];
        desc.Columns = values[6];
        desc.Elements = values[7];
        u32 floats = 0;
        in.Count(floats, 4, sizeof(float));
        desc.DefaultValue.resize(floats);
        for (float& value : desc.DefaultValue) {
            u32 bits = 0;
            in.U32(bits);
            value = std::bit_cast<float>(bits);
        }
    }
    // Constants sent without the table flag make the result refused.
    if (hasTable)
        result.Constants = std::make_shared<const HlslConstantTable>(std::move(constants));
    else if (!constants.empty())
        return false;
    in.Count(count, 8, sizeof(HlslSampler));
    result.Samplers.resize(count);
    for (HlslSampler& sampler : result.Samplers) {
        in.Text(sampler.Name);
        in.U32(sampler.Register);
    }
    for (auto* semantics : {&result.Inputs, &result.Outputs}) {
        in.Count(count, 4, sizeof(HlslSemantic));
        semantics->resize(count);
        for (HlslSemantic& semantic : *semantics) {
            u32 packed = 0;
            in.U32(packed);
            // Only the low two bytes are used; higher bits are dropped.
            semantic = {u8(packed & 0xFF), u8((packed >> 8) & 0xFF)};
        }
    }
    // Done also needs the whole payload read, so trailing bytes refuse the result.
    return in.Done();
}

} // namespace platform
