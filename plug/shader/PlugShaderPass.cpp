/*
 * Holds one shader pass: a vertex and a pixel GPU program, each with its own constant bindings
 * (LoadFx entries) and value rows, plus blending, cull mode and pass index packed into m_PassWord.
 * SetProgram installs a program, copying its layout and default values, and observes it. When the
 * program later sends its changed message, RebindValues moves the pass's values onto the new
 * layout and keeps those of constants that still match. Changes reach the owning CPlugShader
 * through its dirty flag and its changed message. Chunks 0x09067000 to 0x09067005 are only read,
 * 0x09067006 drops vertex samplers, 0x09067007 holds the pass word, and 0x09067008 holds the
 * programs with their bindings and values.
 */
#include "plug/shader/PlugShaderPass.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwMemberPath.h"
#include "core/nod/MwParam.h"
#include "core/nod/MwVirtualMember.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/PlugShader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace {

// Display names for the CullMode member, for the values 0 to 2 kept in bits 8 and 9 of the pass
// word.
constexpr const char* kCullModeNames[] = {"Default", "Inverse Culling", "DblSidedLighting"};

// Member ids that count up from 0x09067000 in the member table's order; the program members are
// used as slots by taking their difference from mVertexShader.
enum EPassMember : u32 {
    mPassIndex = 0x09067000,
    mBlendSrc,
    mBlendDst,
    mCullMode,
    mVertexShader,
    mPixelShader,
};

} // namespace

// The pass index, blend factors and cull mode are virtual members answered from the pass word; the
// two program members accept only nods of the vertex or pixel GPU file class.
#define CPLUGSHADERPASS_MEMBERS(X)                                                                 \
    X(Natural, 0x09067000, "iPass", MW_VIRTUAL(""), "Pass n\xB0", 0x11, 0x380)                     \
    X(Enum, 0x09067001, "BlendSrc", MW_VIRTUAL(""), "BlendSrc", 0x33, 0x380, "",                   \
      g_GxBlendFactorNames)                                                                        \
    X(Enum, 0x09067002, "BlendDst", MW_VIRTUAL(""), "BlendDst", 0x33, 0x380, "",                   \
      g_GxBlendFactorNames)                                                                        \
    X(Enum, 0x09067003, "CullMode", MW_VIRTUAL(""), "CullMode", 0x33, 0x380, "", kCullModeNames)   \
    X(Class, 0x09067004, "VertexShader", MW_VIRTUAL("m_VertexShader"), "VertexShader", 0x33,       \
      0x3FA0, &CPlugFileGPUV::s_ClassInfo, 1)                                                      \
    X(Class, 0x09067005, "PixelShader", MW_VIRTUAL("m_PixelShader"), "PixelShader", 0x33, 0x3FA0,  \
      &CPlugFileGPUP::s_ClassInfo, 1)
// Chunks up to 0x09067005 are earlier layouts that ArchiveChunk only reads; 0x09067006 to
// 0x09067008 are read and written.
#define CPLUGSHADERPASS_CHUNKS(X)                                                                  \
    X(0x09067000, 1)                                                                               \
    X(0x09067001, 1)                                                                               \
    X(0x09067002, 1)                                                                               \
    X(0x09067003, 1)                                                                               \
    X(0x09067004, 1)                                                                               \
    X(0x09067005, 1)                                                                               \
    X(0x09067006, 3)                                                                               \
    X(0x09067007, 3)                                                                               \
    X(0x09067008, 3)

MW_DEFINE_CLASS(CPlugShaderPass, MwFactory<CPlugShaderPass>, CPLUGSHADERPASS_MEMBERS,
                CPLUGSHADERPASS_CHUNKS);

namespace {

// Value rows are read and written as raw bytes, 16 for each row, so this layout must hold.
static_assert(sizeof(Vec4) == 16 && std::endian::native == std::endian::little,
              "a value row is stored as its four floats' bytes");

void LogVertexSamplers() {
    ClassicLogFormatLine("[Plug] A shader is using vertex samplers which are disabled.");
}

// Copies the value through memcpy, so the pointer needs no u32 alignment.
u32 ReadU32(const void* value) {
    u32 v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// Stores `value` when writing and returns what was read when reading; readers pass 0.
u32 SerializeWord(CClassicArchive& archive, u32 value) {
    archive.SerializeUInts(&value, 1);
    return value;
}

// The fewest bytes one stored u32 (or reference) takes: a text value is at least its line end.
u32 LeastWordBytes(const CClassicArchive& archive) {
    return archive.m_Text ? 2 : 4;
}

// The layouts match when every entry has the same name and the same fields but the conversion,
// which the pass neither stores nor compares.
bool SameEntry(const LoadFxEntry& a, const LoadFxEntry& b, bool withFirstIndex) {
    // Conversion bits 6 to 8 never count. First-index bits 19 to 31 count only when asked for, so
    // a constant moved to other rows still matches during a rebind.
    constexpr u32 kConversionBits = 7u << 6;
    constexpr u32 kFirstIndexBits = 0x1FFFu << 19;
    const u32 ignored = kConversionBits | (withFirstIndex ? 0 : kFirstIndexBits);
    return a.m_Name == b.m_Name && (a.m_Info & ~ignored) == (b.m_Info & ~ignored);
}

// Entries are compared pairwise in order, first index included, so the same constants in another
// order are not the same layout.
bool SameLayout(const std::vector<LoadFxEntry>& a, const std::vector<LoadFxEntry>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameEntry(a[i], b[i], true))
            return false;
    return true;
}

// Whether a constant's rows starting at `first` lie inside an array of `size` rows.
bool Fits(u32 first, u32 rows, size_t size) {
    // The sum is done in 64 bits: in u32, first 0xFFFFFFFF plus 2 rows would wrap to 1 and pass.
    return u64(first) + rows <= size;
}

} // namespace

// The owner is cleared first so that dropping the programs neither notifies nor dirties the
// shader; each program is released and no longer observed.
CPlugShaderPass::~CPlugShaderPass() {
    m_Owner = nullptr;
    SetProgram(Vertex, nullptr);
    SetProgram(Pixel, nullptr);
}

// Any slot other than Vertex maps to the pixel program class.
u32 CPlugShaderPass::SlotClassId(u32 slot) {
    return slot == Vertex ? CPlugFileGPUV::s_ClassId : CPlugFileGPUP::s_ClassId;
}

void CPlugShaderPass::DirtyOwner() {
    if (m_Owner)
        m_Owner->SetDirty(1, 1);
}

// Each factor is cut to 4 bits, src in bits 0 to 3 and dst in 4 to 7, and higher bits are kept;
// src 5 and dst 6 give a low byte of 0x65.
void CPlugShaderPass::SetBlend(u32 src, u32 dst) {
    m_PassWord = (m_PassWord & ~0xFFu) | (src & 0xF) | ((dst & 0xF) << 4);
    DirtyOwner();
}

void CPlugShaderPass::SetCullMode(u32 mode) {
    m_PassWord = (m_PassWord & ~0x300u) | ((mode & 3) << 8);
    DirtyOwner();
}

// The index is cut to 8 bits in bits 10 to 17; unlike the setters, the owner is not dirtied.
void CPlugShaderPass::SetOwner(CPlugShader* shader, u32 index) {
    m_Owner = shader;
    m_PassWord = (m_PassWord & ~(0xFFu << 10)) | ((index & 0xFF) << 10);
}

// Returns false and changes nothing for a bad slot, a program of the wrong class or one that fails
// to compile. Installing the same program returns true at once. Otherwise the slot's values are
// reset to the program's defaults, and values set earlier are lost.
bool CPlugShaderPass::SetProgram(u32 slot, CPlugFileGPU* program) {
    if (slot >= SlotCount)
        return false;
    CPlugFileGPU* old = m_Programs[slot];
    if (program == old)
        return true;
    if (program && !program->IsKindOf(SlotClassId(slot))) {
        ClassicLogFormatLine("CPlugShaderPass: a program of class 0x%08X cannot be the %s program",
                             program->GetClassId(), slot == Vertex ? "vertex" : "pixel");
        return false;
    }
    // Compile returning 0 is taken as failure, and an unanalysed program is compiled before it is
    // accepted.
    if (program && !program->m_IsAnalysed && program->Compile(1, 0) == 0)
        return false;

    // The new program is referenced before the old one is released, and the slot is updated in
    // between.
    if (program) {
        program->AddObserver(this);
        program->AddRef();
    }
    if (old)
        old->RemoveObserver(this);
    m_Programs[slot] = program;
    if (program) {
        m_Bindings[slot] = program->m_LoadFx;
        m_Values[slot] = program->m_LoadFxDefaults;
    } else {
        m_Bindings[slot].clear();
        m_Values[slot].clear();
    }
    if (old)
        old->Release();
    if (m_Owner) {
        m_Owner->NotifyObservers(CPlugShader::s_ChangedMessage, 0);
        m_Owner->SetDirty(1, 1);
    }
    return true;
}

void CPlugShaderPass::ApplyParamSets(CSystemParamSet* current, CSystemParamSet* load) {
    // Every constant the programs know is looked up by its name, and the lookup recorded found
    // or not: a pass loaded without a value for a constant is then not taken for one loaded
    // with a value (also when the pass is a file of its own, whose file id keeps the set).
    for (u32 slot = 0; slot < SlotCount; ++slot) {
        const CPlugFileGPU* program = m_Programs[slot];
        if (!program)
            continue;
        // A name listed twice takes its values where it is listed first.
        std::unordered_set<u32> seen;
        for (const LoadFxEntry& entry : program->m_LoadFx) {
            if (!seen.insert(entry.m_Name.m_Value).second)
                continue;
            // A constant whose lookup fails or finds an empty record keeps its current rows.
            CSystemParamFileGpuFx record(entry.m_Name);
            if (!LookUpParam(record, current, load) || record.IsEmpty())
                continue;
            // After a failed rebind the values may be laid out otherwise than the program's
            // list says: rows past them are not written.
            std::vector<Vec4>& values = m_Values[slot];
            // At most as many rows as both the record and the constant have are written; a record
            // of 3 elements for a 4-register constant writes 3 rows starting at the constant's
            // first default row.
            const size_t first = entry.GetFirstDefault();
            const size_t rows = std::min(record.GetElementCount(), entry.GetRegisterCount());
            const Vec4* source = record.GetValues();
            for (size_t row = 0; row < rows && first + row < values.size(); ++row)
                values[first + row] = source[row];
        }
    }
}

// Nothing is done without an analysed program. When the layout and the row count already match the
// program, the values are kept. Otherwise a new value array is built from the defaults, the
// bindings become the program's list, and the owner is sent the changed message but not dirtied;
// OnMessage does that.
void CPlugShaderPass::RebindValues(u32 slot) {
    CPlugFileGPU* program = GetProgram(slot);
    if (!program || !program->m_IsAnalysed)
        return;
    if (slot == Vertex && !program->m_Samplers.empty())
        LogVertexSamplers();
    const std::vector<LoadFxEntry>& layout = program->m_LoadFx;
    const std::vector<Vec4>& defaults = program->m_LoadFxDefaults;
    std::vector<LoadFxEntry>& bindings = m_Bindings[slot];
    std::vector<Vec4>& values = m_Values[slot];
    // A matching layout whose row count differs from the defaults cannot be trusted, so every row
    // is reset to the defaults first.
    if (SameLayout(bindings, layout)) {
        if (values.size() == defaults.size())
            return;
        values = defaults;
    }

    // Rows no constant covers keep the defaults. Bindings and values may come from a file: a
    // constant whose stored rows do not fit the stored values takes its defaults.
    std::vector<Vec4> rebound = defaults;
    for (const LoadFxEntry& entry : layout) {
        const u32 rows = entry.GetRegisterCount();
        const u32 first = entry.GetFirstDefault();
        // A constant whose rows fall outside the defaults is skipped, and those rows keep their
        // default values.
        if (!Fits(first, rows, defaults.size()))
            continue;
        const Vec4* from = &defaults[first];
        // The first stored binding with the same name and fields, wherever its rows start, gives
        // the rows to copy.
        for (const LoadFxEntry& binding : bindings) {
            if (SameEntry(binding, entry, false)) {
                if (Fits(binding.GetFirstDefault(), rows, values.size()))
                    from = &values[binding.GetFirstDefault()];
                break;
            }
        }
        std::copy(from, from + rows, rebound.begin() + first);
    }
    bindings = layout;
    values = std::move(rebound);
    if (m_Owner)
        m_Owner->NotifyObservers(CPlugShader::s_ChangedMessage, 0);
}

void CPlugShaderPass::OnMessage(u32* messageId, CMwNod* sender, u32 parameter) {
    // Messages other than a program's changed message go to the base class; any sender that is not
    // the vertex program is treated as the pixel program.
    if (!messageId || *messageId != kPlugFileGPUChangedMessage) {
        Super::OnMessage(messageId, sender, parameter);
        return;
    }
    RebindValues(sender == m_Programs[Vertex] ? Vertex : Pixel);
    DirtyOwner();
}

// ---------------------------------------------------------------------------------------------
// Members

u32 CPlugShaderPass::GetParamVirtual(CMwMemberPath* path, CMwParamValue* out) {
    // With path left after a program member, the query goes on inside that program; otherwise the
    // program pointer itself is the answer.
    return MwGetParamVirtual(this, path, out, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case mPassIndex:
                return MwAnswerValue(out, GetPassIndex());
            case mBlendSrc:
                return MwAnswerValue(out, GetBlendSrc());
            case mBlendDst:
                return MwAnswerValue(out, GetBlendDst());
            case mCullMode:
                return MwAnswerValue(out, GetCullMode());
            case mVertexShader:
            case mPixelShader: {
                CPlugFileGPU* program = m_Programs[member.MemberId - mVertexShader];
                if (path->HasCurrent())
                    return program ? program->GetParam(path, out) : u32(MwParam_NotFound);
                out->Value = program;
                return MwParam_Ok;
            }
            default:
                return MwNotOwnMember;
        }
    });
}

u32 CPlugShaderPass::SetParamVirtual(CMwMemberPath* path, const void* value) {
    // The pass index has no case here, so it is not set through this path. Setting one blend
    // factor rereads the other so it is kept.
    return MwSetParamVirtual(this, path, value, [&](CMwMemberInfo& member) -> MwOwnAnswer {
        switch (member.MemberId) {
            case mBlendSrc:
                SetBlend(ReadU32(value), GetBlendDst());
                return MwParam_Ok;
            case mBlendDst:
                SetBlend(GetBlendSrc(), ReadU32(value));
                return MwParam_Ok;
            case mCullMode:
                SetCullMode(ReadU32(value));
                return MwParam_Ok;
            case mVertexShader:
            case mPixelShader: {
                const u32 slot = member.MemberId - mVertexShader;
                if (path->HasCurrent())
                    return m_Programs[slot] ? m_Programs[slot]->SetParam(path, value)
                                            : u32(MwParam_NotFound);
                auto* nod = static_cast<CMwNod*>(const_cast<void*>(value));
                // A nod of the wrong class is refused here, before SetProgram would log it.
                if (nod && !nod->IsKindOf(SlotClassId(slot)))
                    return MwParam_NotFound;
                return SetProgram(slot, static_cast<CPlugFileGPU*>(nod)) ? MwParam_Ok
                                                                         : u32(MwParam_NotFound);
            }
            default:
                return MwNotOwnMember;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Chunks

namespace {

// Refuses (the stream's failure, with a log line) a stored count past its limit or past what the
// bytes left can hold at `least` bytes an item.
void CheckStoredCount(CClassicArchive& archive, u32 count, u32 least, u32 limit) {
    // A count over the limit asks for UINT32_MAX bytes, so the check fails; 10 rows at 16 bytes
    // must find 160 bytes left.
    archive.CheckReadSize(count > limit ? UINT32_MAX : count * least, limit * least);
}

// A row count, then that many raw 16-byte rows; a zero count reads nothing more.
std::vector<Vec4> ReadValueBlock(CClassicArchive& archive) {
    u32 rows = 0;
    archive.ReadUInts(&rows, 1);
    CheckStoredCount(archive, rows, 16, CPlugShaderPass::s_MaxStoredValues);
    std::vector<Vec4> values(rows);
    if (rows)
        archive.ReadRaw(values.data(), rows * 16);
    return values;
}

} // namespace

// A missing reference empties the slot. A nod of the wrong class is dropped but still counts as
// present, so the data that follows it is still read. Installed reports whether SetProgram
// accepted it.
CPlugShaderPass::SReadProgram CPlugShaderPass::ReadProgram(CClassicArchive& archive, u32 slot) {
    CMwNod* nod = nullptr;
    archive.ArchiveHeldNodRef(nod);
    if (!nod) {
        SetProgram(slot, nullptr);
        return {false, false};
    }
    if (!nod->IsKindOf(SlotClassId(slot))) {
        ClassicLogFormatLine("CPlugShaderPass: a nod of class 0x%08X read as the %s program is "
                             "dropped",
                             nod->GetClassId(), slot == Vertex ? "vertex" : "pixel");
        return {true, false};
    }
    return {true, SetProgram(slot, static_cast<CPlugFileGPU*>(nod))};
}

// Each binding is its name and then rows, columns, element count and first default row;
// ReadBindingsAndValues reads them back in that order.
void CPlugShaderPass::WriteBindingsAndValues(CClassicArchive& archive, u32 slot) {
    u32 count = u32(m_Bindings[slot].size());
    archive.WriteUInts(&count, 1);
    for (LoadFxEntry& entry : m_Bindings[slot]) {
        entry.m_Name.Archive(archive);
        const u32 fields[4] = {entry.GetRows(), entry.GetColumns(), entry.GetElementCount(),
                               entry.GetFirstDefault()};
        archive.WriteUInts(fields, 4);
    }
    u32 rows = u32(m_Values[slot].size());
    archive.WriteUInts(&rows, 1);
    if (rows)
        archive.WriteRaw(m_Values[slot].data(), rows * 16);
}

void CPlugShaderPass::ReadBindingsAndValues(CClassicArchive& archive, u32 slot, bool apply) {
    // Both blocks are read whole before anything changes. An entry whose fields do not fit a
    // LoadFx entry is left out, so that its constant takes the program's defaults.
    u32 count = 0;
    archive.ReadUInts(&count, 1);
    // An entry is a name id and four words at least.
    CheckStoredCount(archive, count, 5 * LeastWordBytes(archive), s_MaxStoredBindings);
    std::vector<LoadFxEntry> bindings;
    bindings.reserve(count);
    u32 refused = 0;
    for (u32 i = 0; i < count; ++i) {
        CMwId name;
        name.Archive(archive);
        u32 f[4];
        archive.ReadUInts(f, 4);
        LoadFxEntry entry;
        // The four stored words go in as rows, columns, element count and first default; the zero
        // between them is not stored.
        if (LoadFxEntry::Make(name, f[0], f[1], 0, f[2], f[3], entry))
            bindings.push_back(entry);
        else
            ++refused;
    }
    if (refused)
        ClassicLogFormatLine("CPlugShaderPass: %u stored constant bindings out of range are "
                             "dropped",
                             refused);
    std::vector<Vec4> values = ReadValueBlock(archive);
    // For a program not installed, both blocks are only read through, keeping the stream in step.
    if (!apply)
        return;
    m_Bindings[slot] = std::move(bindings);
    m_Values[slot] = std::move(values);
    // The stored bindings may not match the program now loaded, so the stored values are moved
    // onto its layout.
    RebindValues(slot);
}

// Blend factors are stored from 0x09067002 and the cull mode from 0x09067003. 0x09067005 has the
// layout of 0x09067008. The others store vertex program, one more reference that is read and
// dropped (except in 0x09067000), pixel program, then value blocks with no bindings.
void CPlugShaderPass::ReadOldChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId >= 0x09067002) {
        const u32 src = SerializeWord(archive, 0);
        const u32 dst = SerializeWord(archive, 0);
        SetBlend(src, dst);
        if (chunkId >= 0x09067003)
            SetCullMode(SerializeWord(archive, 0));
    }
    if (chunkId == 0x09067005) {
        ReadProgramSlots(archive);
        return;
    }
    const SReadProgram vertex = ReadProgram(archive, Vertex);
    if (chunkId != 0x09067000) {
        CMwNod* dropped = nullptr;
        archive.ArchiveNodRef(dropped);
    }
    const SReadProgram pixel = ReadProgram(archive, Pixel);
    // A value block follows a program that is there, and is kept only when it was installed.
    if (vertex.Present) {
        std::vector<Vec4> values = ReadValueBlock(archive);
        if (vertex.Installed)
            m_Values[Vertex] = std::move(values);
    }
    // Only 0x09067004 stores a value block for the pixel program.
    if (chunkId == 0x09067004 && pixel.Present) {
        std::vector<Vec4> values = ReadValueBlock(archive);
        if (pixel.Installed) {
            m_Values[Pixel] = std::move(values);
            if (m_Programs[Pixel]->m_IsAnalysed)
                m_Bindings[Pixel] = m_Programs[Pixel]->m_LoadFx;
        }
    }
}

// Vertex first, then pixel; each slot's bindings and values are read only when a reference was
// stored.
void CPlugShaderPass::ReadProgramSlots(CClassicArchive& archive) {
    for (u32 slot = 0; slot < SlotCount; ++slot) {
        const SReadProgram read = ReadProgram(archive, slot);
        if (read.Present)
            ReadBindingsAndValues(archive, slot, read.Installed);
    }
}

void CPlugShaderPass::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    switch (chunkId) {
        case 0x09067000:
        case 0x09067001:
        case 0x09067002:
        case 0x09067003:
        case 0x09067004:
        case 0x09067005:
            if (!archive.m_Writing)
                ReadOldChunk(archive, chunkId);
            break;
        case 0x09067006: {
            // Vertex samplers are not supported: none is written, and those read are dropped.
            const u32 count = SerializeWord(archive, 0);
            if (archive.m_Writing || count == 0)
                break;
            CheckStoredCount(archive, count, LeastWordBytes(archive), s_MaxStoredSamplers);
            for (u32 i = 0; i < count; ++i) {
                CMwNod* dropped = nullptr;
                archive.ArchiveNodRef(dropped);
            }
            LogVertexSamplers();
            break;
        }
        case 0x09067007: {
            // The word is stored as four bytes, lowest first, on any host; when writing, the
            // rebuilt word equals the old one.
            u8 b[4] = {u8(m_PassWord), u8(m_PassWord >> 8), u8(m_PassWord >> 16),
                       u8(m_PassWord >> 24)};
            archive.SerializeRaw(b, 4);
            m_PassWord = u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
            break;
        }
        case 0x09067008:
            if (!archive.m_Writing) {
                ReadProgramSlots(archive);
                break;
            }
            // For each slot, the reference and then its bindings and values only when that
            // reference is not null, matching what ReadProgramSlots expects.
            for (u32 slot = 0; slot < SlotCount; ++slot) {
                // A program made from the fixed pipeline is made again, never stored.
                CMwNod* program = m_Programs[slot];
                // A program made from the fixed pipeline is written as a null reference, and
                // neither bindings nor values follow it.
                if (program && m_Programs[slot]->m_IsGeneratedFromFixedPipe)
                    program = nullptr;
                archive.ArchiveNodRef(program);
                if (program)
                    WriteBindingsAndValues(archive, slot);
            }
            break;
        // Any other chunk is left to the base class.
        default:
            Super::ArchiveChunk(archive, chunkId);
    }
}
