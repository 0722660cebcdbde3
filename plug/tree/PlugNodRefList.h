#pragma once
// The saved form of a list of nods, shared by the classes that save such lists (the scene tree's
// children, the editable mesh's lists): u32 10, u32 count, then count nod references. And the
// reading of a single reference for a holder of nods of one class.
#include "platform/Types.h"

#include <vector>

class CClassicArchive;
class CMwNod;
class CMwNodRef;

// The version written before the count (not checked on reading).
inline constexpr u32 kPlugNodRefListVersion = 10;

// Writing: the header and the references of `nods`, in order. Reading: `nods` receives the
// references read, in order, nulls included; the caller vets each one and builds its own list
// from them (a count of 0 leaves the caller's list as it was). The nods read are plain pointers
// that the load keeps alive until it ends. A stored count that the bytes left cannot hold is
// refused before anything is sized by it: one log line naming the class and the chunk, then the
// stream's bad-data failure.
void ArchiveNodRefList(CClassicArchive& archive, std::vector<CMwNod*>& nods, const char* className,
                       u32 chunkId);

// One nod reference, in either direction, for a holder that keeps nods of one class. Writing
// stores the holder's nod. Reading replaces the holder's nod by the one read (the holder's
// reference taken on the new nod before the old one is given back); a nod of another class, or
// one whose body is still being read (holding it could close a loop of holders), is logged and
// read as null, and the body goes on.
void ArchiveNodRefOfClass(CClassicArchive& archive, CMwNodRef& holder, u32 classId,
                          const char* className, u32 chunkId, const char* what);
