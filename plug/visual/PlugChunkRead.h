#pragma once
// Checks shared by the visual classes' chunk readers: a count is refused, with one log line
// naming the class, the chunk and the reason, before anything is allocated for it. A refusal is
// the failure of a damaged stream, which the operation that started the read catches.
#include "platform/Types.h"

class CClassicArchive;

// Logs "<class>: chunk 0x........ not read: <reason> (<value>)" and throws the stream's bad-data
// failure.
[[noreturn]] void PlugRefuseChunk(const char* className, u32 chunkId, const char* reason,
                                  u64 value);
// Bytes left in a stream that knows its size; the largest u64 for one that does not.
u64 PlugBytesLeft(CClassicArchive& archive);
// The fewest bytes `items` stored values (u32, bool, float, reference) can take.
u64 PlugLeastValueBytes(const CClassicArchive& archive, u64 items);
// Refuses a count whose items of at least `least` bytes cannot all be in the bytes left, or whose
// raw block is past the archive's largest.
void PlugCheckCount(CClassicArchive& archive, const char* className, u32 chunkId, const char* what,
                    u64 count, u64 least, bool raw);
// Writes `have` bytes of the block, then zeros up to `want`.
void PlugWriteBlock(CClassicArchive& archive, const void* data, u64 have, u64 want);
