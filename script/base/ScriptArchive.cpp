#include "script/base/ScriptArchive.h"

#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "script/base/MwCmdScript.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

void ScriptInvalidData(CMwNod* owner, u32 chunkId) {
    ClassicLogFormatLine("Script Warning : Invalid script data in %s, chunk 0x%08X",
                         owner->GetClassInfo()->m_Name, chunkId);
    throw CClassicBufferException(kClassicBufferErrorBadData, u"Invalid script data");
}

namespace {

bool FitsKind(CMwNod* child, const SScriptChildKind& kind) {
    if (!child->IsKindOf(kind.ClassId))
        return false;
    if (kind.ValueKind == kScriptAnyValueKind)
        return true;
    return child->IsKindOf(CMwCmdExp::s_ClassId) &&
           static_cast<CMwCmdExp*>(child)->m_ValueKind == kind.ValueKind;
}

bool IsBeingRead(CMwNod* child) {
    return child->IsKindOf(CMwCmdScript::s_ClassId) &&
           static_cast<CMwCmdScript*>(child)->IsBodyBeingRead();
}

// The owner takes the child's height plus one; false, changing nothing, when that passes the
// highest tree a load builds.
bool RaiseHeight(CMwNod* owner, CMwNod* child) {
    if (!owner->IsKindOf(CMwCmdScript::s_ClassId))
        return true;
    const u32 height =
        (child->IsKindOf(CMwCmdScript::s_ClassId) ? static_cast<CMwCmdScript*>(child)->m_Height
                                                  : 1u) +
        1;
    if (height > kScriptMaxTreeHeight)
        return false;
    auto* script = static_cast<CMwCmdScript*>(owner);
    script->m_Height = u16(std::max<u32>(script->m_Height, height));
    return true;
}

} // namespace

void ScriptArchiveChild(CClassicArchive& archive, CMwNod* owner, u32 chunkId, CMwNod*& child,
                        const SScriptChildKind& kind, bool required) {
    if (archive.m_Writing) {
        CMwNod* written = child;
        archive.ArchiveNodRef(written);
        return;
    }
    // A slot is filled once: the nod it holds may still be named by the archive's node table,
    // so it cannot be let go while the read goes on.
    if (child)
        ScriptInvalidData(owner, chunkId);
    CMwNod* read = nullptr;
    archive.ArchiveNodRef(read);
    if (read ? !FitsKind(read, kind) || IsBeingRead(read) || read->GetRefCount() != 0 ||
                   !RaiseHeight(owner, read)
             : required)
        ScriptInvalidData(owner, chunkId);
    if (read) {
        read->AddRef();
        if (read->IsKindOf(CMwCmdScript::s_ClassId))
            static_cast<CMwCmdScript*>(read)->m_Owner = owner;
    }
    child = read;
}

namespace {
// The releases going on, and those queued for the outermost one (each still holding its
// reference).
constinit u32 s_Releases = 0;
std::vector<CMwNod*>& QueuedReleases() {
    static std::vector<CMwNod*> queued;
    return queued;
}
} // namespace

void ScriptRelease(CMwNod* nod) {
    if (s_Releases >= kScriptDirectReleases) {
        QueuedReleases().push_back(nod);
        return;
    }
    ++s_Releases;
    nod->Release();
    if (s_Releases == 1) {
        // What a queued release lets go of is released from here again, at the same small
        // depth; it may queue more.
        std::vector<CMwNod*>& queued = QueuedReleases();
        while (!queued.empty()) {
            CMwNod* next = queued.back();
            queued.pop_back();
            next->Release();
        }
    }
    --s_Releases;
}

void ScriptReleaseChild(CMwNod* owner, CMwNod*& child) {
    CMwNod* old = child;
    child = nullptr;
    if (!old)
        return;
    if (old->IsKindOf(CMwCmdScript::s_ClassId)) {
        auto* script = static_cast<CMwCmdScript*>(old);
        if (script->m_Parent == owner)
            script->m_Parent = nullptr;
        if (script->m_Owner == owner)
            script->m_Owner = nullptr;
    }
    ScriptRelease(old);
}

namespace {

// A writing archive whose nod references are followed: each script node met is written in turn
// (into memory, then dropped), which names every child it holds. The nodes named wait on a list
// and are written one after the other, so that the walk never recurses however deep the tree or
// long a chain of links. Its bytes are never read, so the readers' cap on nested bodies does not
// apply.
class CHeldNodWalk : public CClassicArchive {
public:
    explicit CHeldNodWalk(const CMwNod* wanted) : m_Wanted(wanted) {
        m_Writing = 1;
        m_CapWrittenDepth = 0;
        SetBuffer(new CClassicBufferMemory);
    }
    void ArchiveNodRef(CMwNod*& nod) override { Meet(nod); }

    // Whether the tree under the node holds the wanted one.
    bool Finds(CMwNod* root) {
        Meet(root);
        while (!m_Found && !m_Waiting.empty()) {
            CMwNod* nod = m_Waiting.back();
            m_Waiting.pop_back();
            nod->Archive(*this);
            // Nothing written is kept.
            static_cast<CClassicBufferMemory*>(GetBuffer())->Clear();
        }
        return m_Found;
    }

private:
    void Meet(CMwNod* nod) {
        if (!nod || m_Found)
            return;
        if (nod == m_Wanted) {
            m_Found = true;
            return;
        }
        if (nod->IsKindOf(CMwCmdScript::s_ClassId) && m_Seen.insert(nod).second)
            m_Waiting.push_back(nod);
    }

    const CMwNod* m_Wanted;
    bool m_Found = false;
    std::unordered_set<const CMwNod*> m_Seen;
    std::vector<CMwNod*> m_Waiting;
};

} // namespace

bool ScriptTreeHolds(CMwNod* root, const CMwNod* nod) {
    CHeldNodWalk walk(nod);
    return walk.Finds(root);
}

void ScriptArchiveCount(CClassicArchive& archive, CMwNod* owner, u32 chunkId, u32& count,
                        u32 valuesPerItem) {
    archive.SerializeUInts(&count, 1);
    if (archive.m_Writing)
        return;
    bool fits = count <= kScriptMaxItems;
    const CClassicBuffer* stream = archive.GetBuffer();
    if (fits && stream) {
        const u64 least = u64(count) * valuesPerItem * (archive.m_Text ? 1 : 4);
        fits = least <= stream->GetBytesLeft();
    }
    if (!fits)
        ScriptInvalidData(owner, chunkId);
}
