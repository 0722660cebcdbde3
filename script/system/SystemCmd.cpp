#include "script/system/SystemCmd.h"

#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "script/base/ScriptArchive.h"
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlockMain.h"
#include "script/expression/MwCmdExpOperands.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"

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

} // namespace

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
        // What scripts made is bounded: past the bound nothing is loaded.
        if (!script::MayCreateNod())
            return;
        CSystemArchive archive;
        archive.LoadNodFromFile(name, &nod, folder, kSystemArchiveLoadFull, true);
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
    if (!script::MayCreateNod())
        return;
    // The copy's image is charged before the copy is made from it.
    u64 bytes = 0;
    bool fits = true;
    const bool copied = DuplicateNod(&nod, false, [&](u64 image) {
        bytes = image;
        fits = script::MadeBytesFit(image);
        return fits;
    });
    if (!fits)
        return;
    if (!copied || !nod) {
        ScriptWarning("Unable to duplicate nod.");
        return;
    }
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
