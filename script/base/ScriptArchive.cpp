#include "script/base/ScriptArchive.h"

#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "script/base/MwCmdScript.h"

#include <unordered_set>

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
    if (read ? !FitsKind(read, kind) || IsBeingRead(read) || read->GetRefCount() != 0 : required)
        ScriptInvalidData(owner, chunkId);
    if (read)
        read->AddRef();
    child = read;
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
    }
    old->Release();
}

namespace {

// A writing archive whose nod references are followed: each script node met is written in turn
// (into memory, then dropped), which names every child it holds. Its bytes are never read, so the
// readers' cap on nested bodies does not apply.
class CHeldNodWalk : public CClassicArchive {
public:
    explicit CHeldNodWalk(const CMwNod* wanted) : m_Wanted(wanted) {
        m_Writing = 1;
        m_CapWrittenDepth = 0;
        SetBuffer(new CClassicBufferMemory);
    }
    void ArchiveNodRef(CMwNod*& nod) override { Visit(nod); }

    void Visit(CMwNod* nod) {
        if (!nod || m_Found)
            return;
        if (nod == m_Wanted) {
            m_Found = true;
            return;
        }
        if (!nod->IsKindOf(CMwCmdScript::s_ClassId) || !m_Seen.insert(nod).second)
            return;
        nod->Archive(*this);
    }

    bool m_Found = false;

private:
    const CMwNod* m_Wanted;
    std::unordered_set<const CMwNod*> m_Seen;
};

} // namespace

bool ScriptTreeHolds(CMwNod* root, const CMwNod* nod) {
    CHeldNodWalk walk(nod);
    walk.Visit(root);
    return walk.m_Found;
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
