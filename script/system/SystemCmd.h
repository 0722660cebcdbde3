#pragma once
// The System engine's script commands (engine 11). Two Class expressions make a new nod:
// CSystemCmdLoadNod loads one from a file of the System engine's data folder, and
// CSystemCmdDuplicateNod copies the nod of its source expression. Two statements,
// CSystemCmdExec and CSystemCmdAssert, keep and bind their operands and do nothing when run.
//
// A nod made by LoadNod or DuplicateNod is held by the running execution (the root's
// AddCreatedNod: one reference until the execution ends, released in reverse order of creation,
// a nod held already not listed again); the expression's value, as every Class value, holds
// none. What scripts hold so is bounded (script::kMaxCreatedNods): past the bound a command loads
// or copies nothing, its value null, with the bound's warning; and so are the bytes of the copies
// held (script::kMaxMadeBytes): a copy past them is not made, with that budget's warning. Without a
// script root at the top of the parent chain nothing is made: a nod without an execution to hold it
// would leak or dangle.
//
// The work behind the nods these commands made is bounded too, for all scripts together
// (script::kMaxMadeNodes and script::kMaxMadeTriangles): each made nod is charged, while it lives,
// the nodes and triangles its load made once read (a scene tree generating its content, as the
// Plug engine counts it: CSystemLoadWork) and, for a copy, a triangle for every 32 bytes of its
// image. Each load may make only what the bound leaves: one that would pass it fails whole, and
// the command makes nothing, with its warning; once nothing is left, a command loads or copies
// nothing, with the line "Script Warning : Nod not made, the nods scripts made hold <n> nodes and
// <t> triangles already.".
//
// The System engine creates these classes by class id through the class registry (its own
// library never names them): they are on the script library's class list, under engine 11.
//
// Chunks after the nod's (the expressions list CMwCmdExpClass's 0x01056000 first):
// - LoadNod 0x0b00d000, read and written: the file name (a narrow string);
// - DuplicateNod 0x0b00f000, read and written: the source, a Class expression (required);
// - Exec 0x0b010000, read only: first operand, flag; 0x0b010001, read and written: first
//   operand, second operand or null, flag;
// - Assert 0x0b011000, read and written: first operand, second operand or null.
// The operands of Exec and Assert are expressions of any kind; the first is required.
#include "core/base/ClassicString.h"
#include "script/expression/MwCmdExpClass.h"

namespace script {

// The work behind the nods LoadNod and DuplicateNod made that scripts may hold at once: what one
// load may make (the Plug engine's generation bounds), for all scripts together.
inline constexpr u64 kMaxMadeNodes = u64(1) << 16;
inline constexpr u64 kMaxMadeTriangles = u64(1) << 21;
// A copy is charged a triangle for every this many bytes of its image (what a visual holds of a
// triangle), as the Plug engine's private copies are.
inline constexpr u64 kMadeCopyBytesPerTriangle = 32;
// Sets the bounds (0: the defaults above); production code never sets them.
void SetMadeWorkBounds(u64 nodes, u64 triangles);
// The work charged to the nods that still live.
void GetMadeWork(u64& nodes, u64& triangles);

} // namespace script

class CSystemCmdLoadNod : public CMwCmdExpClass {
    MW_DECLARE_CLASS(CSystemCmdLoadNod, CMwCmdExpClass, 0x0b00d000)
public:
    static constexpr u32 s_Chunk = 0x0b00d000;

    // The file name, widened (UTF-8 after EF BB BF, else one character per byte), is loaded from
    // the data folder with a fresh archive (load mode 7, a file already loaded gives its nod as it
    // is); the nod becomes the value and the execution holds it. A name that could leave the data
    // folder (empty, absolute, with a drive, or with a "." or ".." component) is refused before
    // anything is read. Every failure leaves the value null and logs
    // "Script Warning : Unable to load nod "<name>"".
    void Run() override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    // Whether the wide name stays inside the folder it is taken in.
    static bool IsFolderRelativeName(const CClassicWideString& name);

    CClassicString m_FileName;
};

class CSystemCmdDuplicateNod : public CMwCmdExpClass {
    MW_DECLARE_CLASS(CSystemCmdDuplicateNod, CMwCmdExpClass, 0x0b00f000)
public:
    static constexpr u32 s_Chunk = 0x0b00f000;

    ~CSystemCmdDuplicateNod() override;

    // Runs the source; its nod (null, or gone since: "Trying to duplicate a null nod.") is copied
    // through memory without its file id, and the copy becomes the value, held by the execution.
    // A copy that cannot be made logs "Unable to duplicate nod." and leaves the value null.
    void Run() override;
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;

    // Building: one reference taken.
    void SetSource(CMwCmdExpClass* source);

    CMwCmdExpClass* m_Source = nullptr;
};

// The operands and their binding, shared by Exec and Assert; Run stays the base's, which does
// nothing.
class CSystemCmdOperands : public CMwCmdInst {
public:
    ~CSystemCmdOperands() override;

    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void OnAfterLoad() override;

    // Building: one reference taken on each.
    void SetOperands(CMwCmdExp* first, CMwCmdExp* second);

    CMwCmdExp* m_Value1 = nullptr;
    CMwCmdExp* m_Value2 = nullptr;

protected:
    // The operands of the chunk: the first (required), then the second when `withSecond`.
    void ArchiveOperands(CClassicArchive& archive, u32 chunkId, bool withSecond);
    // The chunk whose invalid-data line a load without first operand gives.
    virtual u32 OperandChunk() const = 0;
};

class CSystemCmdExec : public CSystemCmdOperands {
    MW_DECLARE_CLASS(CSystemCmdExec, CSystemCmdOperands, 0x0b010000)
public:
    static constexpr u32 s_OldChunk = 0x0b010000;
    static constexpr u32 s_Chunk = 0x0b010001;

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    u32 m_Flag = 0;

protected:
    u32 OperandChunk() const override { return s_Chunk; }
};

class CSystemCmdAssert : public CSystemCmdOperands {
    MW_DECLARE_CLASS(CSystemCmdAssert, CSystemCmdOperands, 0x0b011000)
public:
    static constexpr u32 s_Chunk = 0x0b011000;

    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

protected:
    u32 OperandChunk() const override { return s_Chunk; }
};
