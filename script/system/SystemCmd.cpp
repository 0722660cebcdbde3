#include "script/system/SystemCmd.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "script/base/ScriptArchive.h"
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlockMain.h"
#include "script/expression/MwCmdExpOperands.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"

#include <algorithm>
#include <cinttypes>
#include <vector>

#define CSYSTEMCMDLOADNOD_CHUNKS(X) X(0x0b00d000, 3)
#define CSYSTEMCMDDUPLICATENOD_CHUNKS(X) X(0x0b00f000, 3)
#define CSYSTEMCMDEXEC_CHUNKS(X) X(0x0b010000, 1) X(0x0b010001, 3)
#define CSYSTEMCMDASSERT_CHUNKS(X) X(0x0b011000, 3)

MW_DEFINE_CLASS(CSystemCmdLoadNod, MwFactory<CSystemCmdLoadNod>, MW_NO_MEMBERS,
                CSYSTEMCMDLOADNOD_CHUNKS);
MW_DEFINE_CLASS(CSystemCmdDuplicateNod, MwFactory<CSystemCmdDuplicateNod>, MW_NO_MEMBERS,
                CSYSTEMCMDDUPLICATENOD_CHUNKS);
MW_DEFINE_CLASS_WITH_PARENT(CSystemCmdExec, CMwCmdInst, MwFactory<CSystemCmdExec>, MW_NO_MEMBERS,
                            CSYSTEMCMDEXEC_CHUNKS);
MW_DEFINE_CLASS_WITH_PARENT(CSystemCmdAssert, CMwCmdInst, MwFactory<CSystemCmdAssert>,
                            MW_NO_MEMBERS, CSYSTEMCMDASSERT_CHUNKS);

namespace {

// The root of the node's tree when it is a script root, which can hold the nods the node makes.
// The C++ type decides: a block may answer the root's kind test without holding created nods.
CMwCmdBlockMain* ScriptRootOf(CMwCmdScript* node) {
    return dynamic_cast<CMwCmdBlockMain*>(node->GetRoot());
}

// Operands of any value kind.
constexpr SScriptChildKind kAnyExpression = {CMwCmdExp::s_ClassId};

// ---- The work behind the nods made ----

// A made nod (its class, to know it from a later nod at its address) and what it was charged.
struct SMadeNod {
    CMwNod* m_Nod;
    u32 m_ClassId;
    u64 m_Nodes;
    u64 m_Triangles;
};

struct SMadeWork {
    std::vector<SMadeNod> m_Made;
    u64 m_Nodes = 0;
    u64 m_Triangles = 0;
    u64 m_MaxNodes = script::kMaxMadeNodes;
    u64 m_MaxTriangles = script::kMaxMadeTriangles;
};

// Built on first use, never destroyed: nods may go at exit.
SMadeWork& MadeWork() {
    static SMadeWork* work = new SMadeWork;
    return *work;
}

// The nods gone give their charges back.
void ForgetGoneNods() {
    SMadeWork& work = MadeWork();
    std::erase_if(work.m_Made, [&](const SMadeNod& made) {
        if (CMwNod::IsValidNod(made.m_Nod) && made.m_Nod->GetClassId() == made.m_ClassId)
            return false;
        work.m_Nodes -= made.m_Nodes;
        work.m_Triangles -= made.m_Triangles;
        return true;
    });
}

// What the next command may have its load make: false, with the warning, when nothing is left.
// The charges of nods gone are looked at only when less than half of either bound is left, so
// that commands far from the bound do not walk the list.
bool MadeWorkLeft(u64& nodes, u64& triangles) {
    SMadeWork& work = MadeWork();
    const auto left = [&] {
        nodes = work.m_MaxNodes - std::min(work.m_Nodes, work.m_MaxNodes);
        triangles = work.m_MaxTriangles - std::min(work.m_Triangles, work.m_MaxTriangles);
    };
    left();
    if (nodes < work.m_MaxNodes / 2 || triangles < work.m_MaxTriangles / 2) {
        ForgetGoneNods();
        left();
    }
    if (nodes != 0 && triangles != 0)
        return true;
    ScriptWarning("Nod not made, the nods scripts made hold %" PRIu64 " nodes and %" PRIu64
                  " triangles already.",
                  work.m_Nodes, work.m_Triangles);
    return false;
}

// The made nod is charged the work its command took.
void ChargeMadeNod(CMwNod* nod, u64 nodes, u64 triangles) {
    if (nodes == 0 && triangles == 0)
        return;
    SMadeWork& work = MadeWork();
    work.m_Made.push_back({nod, nod->GetClassId(), nodes, triangles});
    work.m_Nodes += nodes;
    work.m_Triangles += triangles;
}

} // namespace

void script::SetMadeWorkBounds(u64 nodes, u64 triangles) {
    MadeWork().m_MaxNodes = nodes ? nodes : kMaxMadeNodes;
    MadeWork().m_MaxTriangles = triangles ? triangles : kMaxMadeTriangles;
}

void script::GetMadeWork(u64& nodes, u64& triangles) {
    ForgetGoneNods();
    nodes = MadeWork().m_Nodes;
    triangles = MadeWork().m_Triangles;
}

// ---------------------------------------------------------------------------------------------
// LoadNod

bool CSystemCmdLoadNod::IsFolderRelativeName(const CClassicWideString& name) {
    const u32 length = name.GetLength();
    const char16_t* text = name.GetText();
    if (length == 0 || text[0] == u'\\' || text[0] == u'/')
        return false;
    u32 start = 0;
    for (u32 i = 0; i <= length; ++i) {
        const char16_t c = i < length ? text[i] : u'\\';
        // A colon names a drive (or a stream): never part of a name inside the folder.
        if (c == u':')
            return false;
        if (c != u'\\' && c != u'/')
            continue;
        const u32 size = i - start;
        if ((size == 1 && text[start] == u'.') ||
            (size == 2 && text[start] == u'.' && text[start + 1] == u'.'))
            return false;
        start = i + 1;
    }
    return true;
}

void CSystemCmdLoadNod::Run() {
    m_Value = nullptr;
    CClassicWideString name;
    name.AssignFromNarrow(m_FileName);
    CMwCmdBlockMain* root = ScriptRootOf(this);
    CSystemEngine* engine = GetSystemEngine();
    CSystemFids* folder = engine ? engine->GetDataFolder() : nullptr;
    CMwNod* nod = nullptr;
    if (root && folder && IsFolderRelativeName(name)) {
        // What scripts made is bounded: past the bound nothing is loaded, and the load may make
        // only what the bound leaves.
        u64 nodes = 0, triangles = 0;
        if (!script::MayCreateNod() || !MadeWorkLeft(nodes, triangles))
            return;
        CSystemLoadWork work(nodes, triangles);
        CSystemArchive archive;
        archive.LoadNodFromFile(name, &nod, folder, kSystemArchiveLoadFull, true);
        if (nod)
            ChargeMadeNod(nod, work.GetNodes(), work.GetTriangles());
    }
    if (!nod) {
        ScriptWarning("Unable to load nod \"%s\"", m_FileName.GetText());
        return;
    }
    m_Value = nod;
    root->AddCreatedNod(nod);
}

void CSystemCmdLoadNod::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId == s_Chunk)
        archive.SerializeStrings(&m_FileName, 1);
    else
        Super::ArchiveChunk(archive, chunkId);
}

// ---------------------------------------------------------------------------------------------
// DuplicateNod

CSystemCmdDuplicateNod::~CSystemCmdDuplicateNod() {
    ScriptReleaseChild(this, m_Source);
}

void CSystemCmdDuplicateNod::Run() {
    m_Value = nullptr;
    if (!m_Source)
        return;
    CMwCmdBlockMain* root = ScriptRootOf(this);
    if (!root) {
        ScriptWarning("Unable to duplicate nod.");
        return;
    }
    m_Source->Run();
    CMwNod* nod = m_Source->m_Value;
    // A Class value holds no reference: a nod destroyed since is no nod to copy.
    if (!nod || !CMwNod::IsValidNod(nod)) {
        ScriptWarning("Trying to duplicate a null nod.");
        return;
    }
    u64 nodes = 0, triangles = 0;
    if (!script::MayCreateNod() || !MadeWorkLeft(nodes, triangles))
        return;
    // The copy's image is charged before it is loaded: its bytes to the copies' budget, its
    // triangles to the work's; its load may make what is left then.
    CSystemLoadWork work(nodes, triangles);
    u64 bytes = 0, image = 0;
    bool fits = true;
    const bool copied = DuplicateNod(&nod, false, [&](u64 size) {
        bytes = size;
        fits = script::MadeBytesFit(size);
        if (!fits)
            return false;
        image = (size + script::kMadeCopyBytesPerTriangle - 1) / script::kMadeCopyBytesPerTriangle;
        if (image >= triangles)
            return false;
        work.SetBounds(nodes, triangles - image);
        return true;
    });
    if (!fits)
        return;
    if (!copied || !nod) {
        ScriptWarning("Unable to duplicate nod.");
        return;
    }
    ChargeMadeNod(nod, work.GetNodes(), work.GetTriangles() + image);
    m_Value = nod;
    root->AddCreatedNod(nod, bytes);
}

void CSystemCmdDuplicateNod::Bind(CMwCmdScript* parent) {
    Super::Bind(parent);
    if (m_Source)
        m_Source->Bind(parent);
}

void CSystemCmdDuplicateNod::SetThis(CMwNod* nod) {
    Super::SetThis(nod);
    if (m_Source)
        m_Source->SetThis(nod);
}

void CSystemCmdDuplicateNod::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId == s_Chunk)
        ScriptArchiveRequiredChild(archive, this, chunkId, m_Source,
                                   ScriptOperandKind<CMwCmdExpClass>());
    else
        Super::ArchiveChunk(archive, chunkId);
}

void CSystemCmdDuplicateNod::OnAfterLoad() {
    Super::OnAfterLoad();
    if (!m_Source)
        ScriptInvalidData(this, s_Chunk);
}

void CSystemCmdDuplicateNod::SetSource(CMwCmdExpClass* source) {
    if (source)
        source->AddRef();
    ScriptReleaseChild(this, m_Source);
    m_Source = source;
}

// ---------------------------------------------------------------------------------------------
// Exec and Assert

CSystemCmdOperands::~CSystemCmdOperands() {
    ScriptReleaseChild(this, m_Value1);
    ScriptReleaseChild(this, m_Value2);
}

void CSystemCmdOperands::Bind(CMwCmdScript* parent) {
    CMwCmdInst::Bind(parent);
    if (m_Value1)
        m_Value1->Bind(parent);
    if (m_Value2)
        m_Value2->Bind(parent);
}

void CSystemCmdOperands::SetThis(CMwNod* nod) {
    CMwCmdInst::SetThis(nod);
    if (m_Value1)
        m_Value1->SetThis(nod);
    if (m_Value2)
        m_Value2->SetThis(nod);
}

void CSystemCmdOperands::OnAfterLoad() {
    CMwCmdInst::OnAfterLoad();
    if (!m_Value1)
        ScriptInvalidData(this, OperandChunk());
}

void CSystemCmdOperands::SetOperands(CMwCmdExp* first, CMwCmdExp* second) {
    for (CMwCmdExp* operand : {first, second})
        if (operand)
            operand->AddRef();
    ScriptReleaseChild(this, m_Value1);
    ScriptReleaseChild(this, m_Value2);
    m_Value1 = first;
    m_Value2 = second;
}

void CSystemCmdOperands::ArchiveOperands(CClassicArchive& archive, u32 chunkId, bool withSecond) {
    ScriptArchiveRequiredChild(archive, this, chunkId, m_Value1, kAnyExpression);
    if (withSecond)
        ScriptArchiveOptionalChild(archive, this, chunkId, m_Value2, kAnyExpression);
}

void CSystemCmdExec::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId == s_OldChunk && !archive.m_Writing) {
        ArchiveOperands(archive, chunkId, false);
        archive.SerializeBools(&m_Flag, 1);
    } else if (chunkId == s_Chunk) {
        ArchiveOperands(archive, chunkId, true);
        archive.SerializeBools(&m_Flag, 1);
    } else {
        Super::ArchiveChunk(archive, chunkId);
    }
}

void CSystemCmdAssert::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
    if (chunkId == s_Chunk)
        ArchiveOperands(archive, chunkId, true);
    else
        Super::ArchiveChunk(archive, chunkId);
}
