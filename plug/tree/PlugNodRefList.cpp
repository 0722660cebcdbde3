/*
 * Writes and reads a list of nod references as a two-u32 header followed by one reference each,
 * and reads a single reference for a holder of one class. That single reference is dropped to null
 * when it is of the wrong class or still being read.
 */
#include "plug/tree/PlugNodRefList.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwNod.h"
#include "plug/visual/PlugChunkRead.h"
#include "system/archive/SystemArchive.h"

#include <algorithm>

void ArchiveNodRefList(CClassicArchive& archive, std::vector<CMwNod*>& nods, const char* className,
                       u32 chunkId) {
    // When writing, this holds the version and the list's size; when reading, ReadUInts overwrites
    // both with the stored values.
    u32 header[2] = {kPlugNodRefListVersion, u32(nods.size())};
    if (archive.m_Writing) {
        archive.WriteUInts(header, 2);
        for (CMwNod* nod : nods)
            archive.ArchiveNodRef(nod);
        return;
    }
    archive.ReadUInts(header, 2);
    const u32 count = header[1];
    // Each stored reference takes at least one byte, so a count above the bytes left fails here,
    // before reserve sizes anything by it.
    PlugCheckCount(archive, className, chunkId, "nod references past the bytes left", count,
                   PlugLeastValueBytes(archive, 1), false);
    nods.clear();
    // A stream that does not know its size cannot bound the count: the list grows as it is read.
    nods.reserve(std::min<u32>(count, 4096));
    for (u32 i = 0; i < count; ++i) {
        CMwNod* nod = nullptr;
        archive.ArchiveNodRef(nod);
        nods.push_back(nod);
    }
}

void ArchiveNodRefOfClass(CClassicArchive& archive, CMwNodRef& holder, u32 classId,
                          const char* className, u32 chunkId, const char* what) {
    // The holder's nod is passed in so that writing stores it; when reading, ArchiveNodRef
    // overwrites it with the nod read.
    CMwNod* nod = holder.Get();
    archive.ArchiveNodRef(nod);
    if (archive.m_Writing)
        return;
    if (nod && !nod->IsKindOf(classId)) {
        ClassicLogFormatLine("%s: chunk 0x%08X: the %s read is a nod of class 0x%08X, not 0x%08X; "
                             "read as null",
                             className, chunkId, what, nod->GetClassId(), classId);
        nod = nullptr;
    } else if (nod && SystemArchiveIsBeingRead(nod)) {
        ClassicLogFormatLine("%s: chunk 0x%08X: the %s read is still being read; read as null",
                             className, chunkId, what);
        nod = nullptr;
    }
    // Also reached with null (a null read, or a rejected nod), which empties the holder.
    holder.Set(nod);
}
