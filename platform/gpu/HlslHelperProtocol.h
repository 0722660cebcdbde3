#pragma once
// The messages between the engine and the HLSL helper program (HlslHelperCompiler.h) over their
// stream socket. A message is a header {kind, payload bytes} of two little-endian u32 and its
// payload; numbers in payloads are little-endian u32 (floats by their bits), texts a u32 length
// and their bytes.
//
//   engine -> helper  Compile        a request: time limit (ms), flags, profile, entry, macros,
//                                    text
//   helper -> engine  Include        an include request: type, name
//   engine -> helper  IncludeAnswer  its answer: result, bytes
//   helper -> engine  Result         the compile's result, with the processor time it took
//
// Every decoder checks each count and length against what is left of the payload, so a damaged
// message is refused, never read past its end. The engine trusts no message of the helper, whose
// code glslang's may have been made to run otherwise: an answer passes neither
// kHlslHelperMaxAnswerBytes nor, once decoded, that much memory; an include request holds one name
// of at most kHlslMaxIncludeNameBytes, and a compile asks at most kHlslMaxIncludeRequests.
#include "platform/gpu/HlslCompiler.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class HlslHelperMessage : u32 { Compile = 1, Include = 2, IncludeAnswer = 3, Result = 4 };

struct HlslHelperHeader {
    u32 Kind = 0;
    u32 Bytes = 0;
};
inline constexpr size_t kHlslHelperHeaderBytes = 8;
// No message is longer: the helper cannot hold more (its address space is smaller).
inline constexpr u32 kHlslHelperMaxMessageBytes = 256u << 20;
// No result is longer, and none decodes to more memory or holds longer messages: the helper cuts
// a compile's messages to kHlslHelperMaxMessagesBytes and answers a failure in place of a longer
// result.
inline constexpr u32 kHlslHelperMaxAnswerBytes = 32u << 20;
inline constexpr u32 kHlslHelperMaxMessagesBytes = 1u << 20;

// The descriptor of the helper's end of the channel, in the helper.
inline constexpr int kHlslHelperChannel = 3;
// The helper's exit statuses when it stops a compile that passed one of its limits.
inline constexpr int kHlslHelperExitTime = 90;
inline constexpr int kHlslHelperExitMemory = 91;

// A request as the helper receives it (the include callback is the channel itself).
struct HlslHelperRequest {
    std::chrono::milliseconds TimeLimit{0};
    u32 Flags = 0;
    std::string Profile;
    std::string Entry;
    std::vector<HlslMacro> Macros;
    std::string Text;
};

HlslHelperHeader DecodeHlslHeader(const char (&bytes)[kHlslHelperHeaderBytes]);

// Each encoder gives the whole message, header first; each decoder reads a payload.
std::string EncodeHlslRequest(const HlslCompileRequest& request);
bool DecodeHlslRequest(std::string_view payload, HlslHelperRequest& request);
std::string EncodeHlslInclude(u32 type, std::string_view name);
bool DecodeHlslInclude(std::string_view payload, u32& type, std::string& name);
std::string EncodeHlslIncludeAnswer(const HlslIncludeAnswer& answer);
bool DecodeHlslIncludeAnswer(std::string_view payload, HlslIncludeAnswer& answer);
std::string EncodeHlslResult(const HlslCompileResult& result);
// Also false for messages past kHlslHelperMaxMessagesBytes, and when what it makes (texts,
// tokens, constants, samplers, semantics) would pass kHlslHelperMaxAnswerBytes of memory.
bool DecodeHlslResult(std::string_view payload, HlslCompileResult& result);

} // namespace platform
