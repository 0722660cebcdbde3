/*
 * Defines three test nod classes and registers them in one class list. CArchiveTestNod writes and
 * reads a value chunk, a links chunk and a file chunk, and passes any other chunk to its base.
 * While a nod's body is being read, that nod sits on a file-local stack. The links chunk checks
 * that stack and SystemArchiveIsBeingRead, and refuses a link back to any nod still being read.
 * ApplyParamSets copies one parameter from the current set to the load set.
 */
#include "tests/system/archive/ArchiveTestNods.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemParamSet.h"

#include <algorithm>

namespace {

// The nods whose bodies are being read, innermost last.
std::vector<CMwNod*> s_Reading;

// Popping in the destructor keeps the stack balanced even when a chunk read throws.
class CReadingScope {
public:
    explicit CReadingScope(CMwNod* nod) { s_Reading.push_back(nod); }
    ~CReadingScope() { s_Reading.pop_back(); }
    CReadingScope(const CReadingScope&) = delete;
    CReadingScope& operator=(const CReadingScope&) = delete;
};

} // namespace

#define CARCHIVETESTNOD_CHUNKS(X) X(0x0B0F0000, 3) X(0x0B0F0001, 0x13) X(0x0B0F0002, 3)
MW_DEFINE_CLASS(CArchiveTestNod, MwFactory<CArchiveTestNod>, MW_NO_MEMBERS, CARCHIVETESTNOD_CHUNKS);
MW_DEFINE_CLASS(CArchiveTestPlugFile, MwFactory<CArchiveTestPlugFile>, MW_NO_MEMBERS, MW_NO_CHUNKS);
MW_DEFINE_CLASS(CArchiveTestBitmap, MwFactory<CArchiveTestBitmap>, MW_NO_MEMBERS, MW_NO_CHUNKS);

namespace {
// The count 3 in g_ArchiveTestClassList must match the number of entries here.
constinit CMwClassInfo* const s_Classes[] = {&CArchiveTestNod::s_ClassInfo,
                                             &CArchiveTestPlugFile::s_ClassInfo,
                                             &CArchiveTestBitmap::s_ClassInfo};
} // namespace
constinit const CMwClassList g_ArchiveTestClassList = {s_Classes, 3};

u32 CArchiveTestNod::Archive(CClassicArchive& archive) {
    if (archive.m_Writing)
        return Super::Archive(archive);
    // Only reading pushes onto the stack, so a nod being written is never taken for one being
    // read.
    const CReadingScope scope(this);
    return Super::Archive(archive);
}

void CArchiveTestNod::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        // Writing and reading serialize the same fields in the same order, and that order fixes
        // the chunk's layout.
        case s_ValueChunk:
            archive.SerializeUInts(&m_Value, 1);
            archive.SerializeWideStrings(&m_Name, 1);
            archive.SerializeFloats(&m_Real, 1);
            break;
        case s_LinksChunk: {
            // When writing, the count is the link total. When reading, the stored value overwrites
            // it.
            u32 count = u32(m_Links.size());
            archive.SerializeUInts(&count, 1);
            if (archive.m_Writing) {
                for (CMwNodRef& link : m_Links) {
                    CMwNod* nod = link.Get();
                    archive.ArchiveNodRef(nod);
                }
                break;
            }
            // The count is checked against s_MaxLinks before it sizes the reserve.
            archive.CheckReadSize(count, s_MaxLinks);
            // A read replaces any links the nod already had.
            m_Links.clear();
            m_Links.reserve(count);
            for (u32 i = 0; i < count; ++i) {
                CMwNod* nod = nullptr;
                archive.ArchiveNodRef(nod);
                // Links to test nods being read are refused by name; another nod the load is
                // reading (a reference buffer listing this one) would end up in a cycle.
                const bool otherBeingRead =
                    nod && !nod->IsKindOf(s_ClassId) && SystemArchiveIsBeingRead(nod);
                // A null reference passes both checks and is kept as an empty link, since the
                // stack never holds null.
                if (otherBeingRead ||
                    std::find(s_Reading.begin(), s_Reading.end(), nod) != s_Reading.end()) {
                    ClassicLogFormatLine("[Test] A link back to a nod being read");
                    // The throw ends the body read, and the scope in Archive still pops this nod.
                    throw CClassicBufferException(kClassicBufferErrorBadData);
                }
                m_Links.emplace_back(nod);
            }
            break;
        }
        case s_FileChunk:
            archive.ArchiveFidRef(m_File);
            break;
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}

void CArchiveTestNod::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    CSystemParamId record(s_ParamId);
    // The load set receives s_ParamId only when both sets exist and the current set has that
    // parameter.
    if (current && load && current->GetParam(record))
        load->SetParam(record);
}
