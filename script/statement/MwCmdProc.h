#pragma once
// CMwCmdProc: the procedure-call statement. With a procedure (a CMwCmdBlockProcedure of the
// script) it calls it with its arguments (CMwCmdBlockProcedure::Call). Without one it calls a
// native procedure, a Proc member of a nod, reached through its member-path operand: the member
// is the first item of the path's last segment, and the arguments go to the member's method as
// argument items of a copy of that segment, each carrying the address of a value (a constant's
// copy, or the expression's own value, which an out argument then writes back).
//
// A native call is made only when it fits: the segment names a Proc member, the statement has as
// many arguments as the member, and each argument is of the value kind its declared type takes
// (and a nod argument of a class id type is of that class). Otherwise the statement does nothing
// and logs "Script Warning : Procedure member called with unfitting arguments, ignored.".
//
// The procedure is linked without reference: the statement is its dependant and forgets it when
// it is released to zero. The arguments are held with one reference each (null allowed); the
// operand is owned.
//
// Chunks: 0x01097000 (read only) the operand in its older form, then the arguments (u32 n and n
// references); 0x01097001 (read only) the same, then the procedure (a nod reference);
// 0x01097002 the operand in its current form, the arguments, the procedure. A procedure that is
// not a CMwCmdBlockProcedure, or a load that gave neither a procedure nor a path, is invalid data.
#include "script/base/MwCmdScript.h"
#include "script/operand/MwCmdParamPath.h"

class CMwCmdBlockProcedure;
struct CMwMemberInfoProc;

class CMwCmdProc : public CMwCmdInst {
    MW_DECLARE_CLASS(CMwCmdProc, CMwCmdInst, 0x01097000)
public:
    static constexpr u32 s_OldChunk = 0x01097000;
    static constexpr u32 s_OldProcedureChunk = 0x01097001;
    static constexpr u32 s_Chunk = 0x01097002;

    CMwCmdProc();
    // Leaves the procedure's dependants, gives the arguments back, frees the operand.
    ~CMwCmdProc() override;

    void Run() override;
    // The execution was suspended inside the called body: the body's frame comes back on top and
    // the walk goes on in it, so that the next run goes on in the body and then ends the call.
    void Resume(u32 depth) override;
    // Stores the parent and binds the operand and the arguments with it (with the warning of a
    // call that has more arguments than the procedure parameters).
    void Bind(CMwCmdScript* parent) override;
    void SetThis(CMwNod* nod) override;
    void OnDependencyDestroyed(CMwNod* nod) override;
    void OnDependencyReleased(CMwNod* nod) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
    void OnAfterLoad() override;

    // The kind of the argument item that carries an argument of the member type (or class id).
    static u32 ArgumentItemKind(u32 type);

    // Links the procedure (null unlinks); appends an argument, taking one reference.
    void SetProcedure(CMwCmdBlockProcedure* procedure);
    void AddArgument(CMwCmdExp* argument);

    CMwCmdParamPath m_Param;
    CFastArray<CMwCmdExp*> m_Arguments;
    CMwCmdBlockProcedure* m_Procedure = nullptr;

private:
    void CallNative();
    // The Proc member the last segment names, when the arguments fit its declaration; else null.
    const CMwMemberInfoProc* FittingMember();
    // Whether the nods of the arguments of a class id type are of that class (or null).
    bool NodArgumentsFit(const CMwMemberInfoProc& member);
    void ArchiveArguments(CClassicArchive& archive, u32 chunkId);
    void ArchiveProcedure(CClassicArchive& archive, u32 chunkId);
};
