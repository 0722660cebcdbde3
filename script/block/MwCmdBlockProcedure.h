#pragma once
// The procedure and function blocks: the bodies the script root lists in its Methods member. A
// procedure is a block whose parameters are ordinary variables of the block, given their values
// by its parameter statements when it is called; only calls push its frames, so it is made with
// bit 2 (own frame) clear. A function is a procedure that keeps the value expression of the
// return that ended it, from which the calling expression takes its value.
//
// A call (Call) runs the arguments, pushes a frame of its own (so that the procedure may call
// itself), gives each parameter statement its argument for one run, runs the body, then copies
// the parameters' final values back through the arguments that name a variable or a member
// (the identifier and member forms: constants and computed values are not written); a number
// goes back converted between Int and Float as an assignment converts it. At most
// s_MaxActivations calls are active at once of one procedure, and script::kMaxActivations
// activations (calls, runs through Run members and nested runs of script roots) in the whole
// process, so that recursion, direct or through other procedures and scripts, cannot exhaust the
// thread's stack.
//
// A Sleep or Wait in a body called by a statement suspends the execution through the call: the
// suspension climbs from the body to the block of the calling statement (SuspensionParent), the
// call ends with its frame kept and nothing copied back, and the body is not left marked, so that
// another execution's call starts a frame of its own. Continuing the execution, the statement
// brings the frame back (Resume); its next run finds the body marked again for the running
// execution and goes on in it where it stopped, without running the arguments or storing the
// parameters again, and the call ends as any call does. A body called by an expression (a
// function call) cannot stop halfway: a Sleep or Wait there is refused.
//
// Chunk 0x01098000 (read and written): u32 count and that many parameter statements
// (identifier assignments). Reading, each is held with one reference and told not to evaluate
// its own value: at a call it stores the value of an argument evaluated already.
#include "script/base/ScriptRun.h"
#include "script/block/MwCmdBlock.h"

class CMwCmdAffectIdent;
class CMwCmdExp;

class CMwCmdBlockProcedure : public CMwCmdBlock {
    MW_DECLARE_CLASS(CMwCmdBlockProcedure, CMwCmdBlock, 0x01098000)
public:
    static constexpr u32 s_ParametersChunk = 0x01098000;

    CMwCmdBlockProcedure();
    ~CMwCmdBlockProcedure() override;

    // The block's bind, then every parameter statement with the procedure as parent.
    void Bind(CMwCmdScript* parent) override;
    // Bit 4, and the chain ends here: the caller's blocks go on.
    void Return(CMwCmdExp* value) override;
    void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;

    static constexpr u32 s_MaxActivations = script::kMaxActivations;

    // Calls the procedure with the arguments (null entries are skipped) for the statement whose
    // block is `caller` (null for a call by an expression). False, with nothing run, when the
    // step budget is spent, or when s_MaxActivations calls of this procedure or
    // script::kMaxActivations activations in the process are active, which logs "Script Warning :
    // Recursive call too deep."; false, the arguments run, when the copies of the text arguments
    // the parameters would take pass the script texts' budget (script::TextBytesFit's line) or the
    // call's frame the frame budget (script::FrameBytesFit's line).
    // Arguments past the parameters run but are neither stored nor written back. A body the
    // running execution was suspended in, and which its continuation brought back, goes on.
    bool Call(const CFastArray<CMwCmdExp*>& arguments, CMwCmdBlock* caller);
    // A suspension climbs out of the body to the block of the statement making the call running.
    CMwCmdBlock* SuspensionParent() override { return m_CallingBlock; }
    // Logged when a call is bound: "Script Warning : More arguments than parameters in a call,
    // extra arguments ignored." when the call has more arguments than the procedure parameters.
    void CheckArgumentCount(u32 count) const;

    // Appends a parameter statement, taking one reference and clearing its evaluate flag (as the
    // chunk reader does).
    void AddParameter(CMwCmdAffectIdent* statement);

    CFastArray<CMwCmdAffectIdent*> m_Parameters;
    // The block of the statement making the innermost call running, null when an expression
    // makes it or none runs.
    CMwCmdBlock* m_CallingBlock = nullptr;
    // The calls running.
    u32 m_ActiveCalls = 0;
    // Marks the procedure while a suspension's climb is checked.
    bool m_OnClimb = false;

private:
    // Whether the body is suspended for the running execution (its continuation brought it back):
    // the call goes on in it. A mark left for another execution is cleared.
    bool IsContinued();
    // A call's first part: the arguments run, the frame pushed, the parameters stored; false,
    // with nothing pushed, when the parameters' texts would pass the script texts' budget or the
    // frame the frame budget.
    bool Enter(const CFastArray<CMwCmdExp*>& arguments);
    // Its last part: the parameters' final values captured, the frame ended, the arguments run
    // again and given the values back; a suspended body's frame is saved instead and the mark
    // cleared.
    void Leave(const CFastArray<CMwCmdExp*>& arguments);
};

class CMwCmdBlockFunction : public CMwCmdBlockProcedure {
    MW_DECLARE_CLASS(CMwCmdBlockFunction, CMwCmdBlockProcedure, 0x01099000)
public:
    // Bit 4, and the expression kept as the result.
    void Return(CMwCmdExp* value) override;

    // The value expression of the return that ended the activation running; not counted (the
    // return statement in the body holds it). A call through CMwCmdFuncCall starts with none and
    // gives the caller's activation its own back afterwards.
    CMwCmdExp* m_Result = nullptr;
};

// The link from a call to the procedure it calls: the caller (`owner`) is a dependant of the
// procedure, without reference, so that a procedure whose body calls itself does not keep itself
// alive. ScriptLinkProcedure moves the link (null unlinks; a procedure that nothing owns, no count,
// then goes, or goes when its holds end, and the calls that still name it, its own among them,
// forget it at once);
// ScriptForgetProcedure is what the owner asks first when it hears that a nod is released to
// zero (released) or destroyed: true when the nod was the procedure, which is then forgotten.
void ScriptLinkProcedure(CMwNod* owner, CMwNod*& link, CMwNod* procedure);
bool ScriptForgetProcedure(CMwNod* owner, CMwNod*& link, CMwNod* nod, bool released);
template <class T>
void ScriptLinkProcedure(CMwNod* owner, T*& link, T* procedure) {
    CMwNod* nod = link;
    ScriptLinkProcedure(owner, nod, procedure);
    link = static_cast<T*>(nod);
}
template <class T>
bool ScriptForgetProcedure(CMwNod* owner, T*& link, CMwNod* nod, bool released) {
    CMwNod* linked = link;
    const bool forgot = ScriptForgetProcedure(owner, linked, nod, released);
    link = static_cast<T*>(linked);
    return forgot;
}
