#pragma once
// The three abstract bases of every script node: CMwCmdScript, a command with a parent link;
// CMwCmdInst, the base of the statements; CMwCmdExp, the base of the expressions. A block
// (CMwCmdBlock) derives from CMwCmdScript directly: it is neither a statement nor an expression,
// yet it may stand in a block's statement list.
//
// A script is a tree of these nods, loaded from an archive; there is no parser. Running a
// statement executes it; running an expression leaves its value in the node.
//
// Ownership: a node holds its children (the statements of a block, the operands of an
// expression, the blocks of a control statement) with one counted reference each, taken when its
// chunk is read through the readers of ScriptArchive.h and given back by its destructor. The
// parent link, and the links that point up or across the tree, are not counted.
//
// Life of a tree: load; Bind with a null parent on the root (each node stores its parent and
// binds its children with the block that is their parent: a block binds its statements with
// itself, statements and expressions pass their own parent block on, so an expression's parent is
// always a block); then, for each execution, SetThis with the object the script works on and Run.
// Names are resolved at bind time only.
#include "core/nod/MwCmd.h"
#include "script/base/ScriptValue.h"

class CClassicString;
class CMwCmdExp;

class CMwCmdScript : public CMwCmd {
    MW_DECLARE_CLASS(CMwCmdScript, CMwCmd, 0x01052000)
public:
    // The Action member whose write runs the node (CMwCmd::Run).
    static constexpr u32 s_RunMemberId = 0x01052000;

    // Stores the parent. Nodes with children bind them after, with their parent block.
    virtual void Bind(CMwCmdScript* parent) { m_Parent = parent; }
    // Gives the object the script works on to the children that keep it or pass it on; a null
    // nod clears it. Nothing here.
    virtual void SetThis(CMwNod*) {}
    // The object the script works on; nodes ask their parent chain and the root answers. Null
    // here.
    virtual CMwNod* GetThis() { return nullptr; }

    // The node reached by following parents up to one without parent (this node when it has
    // none).
    CMwCmdScript* GetRoot();
    // What writing the Run member does: the node runs on its own (script::CScriptAloneRun), as
    // one activation (script::CScriptActivation, counted like a call: past the cap or the stack's
    // room, the warning and nothing run), held while it runs.
    virtual void RunOnItsOwn();

    // The texts the expressions of a tree compute while it runs (CMwCmdExp::HoldTexts) are listed
    // by its script root (ListTexts: false for any other node, which lists nothing) and given
    // back once no execution of the script is alive: a script that ended keeps none of them
    // charged. ForgetTexts: the node goes. TextsMayGoBack: a node of the tree ran on its own.
    virtual bool ListTexts(CMwCmdExp*) { return false; }
    virtual void ForgetTexts(CMwCmdExp*) {}
    virtual void TextsMayGoBack() {}

    // Reading, the node counts as being read until its body ends, so that a child reference back
    // to it (a cycle) is refused as invalid data.
    u32 Archive(CClassicArchive& archive) override;
    bool IsBodyBeingRead() const { return m_BodyBeingRead != 0; }

    // Set by Bind: the block that binds this node, null for the root. Not counted.
    CMwCmdScript* m_Parent = nullptr;
    // The node that holds this one as a child, as a load read it or a setter took it (null for
    // the top of a tree): a node has one owner. Not counted; the owner clears it when it lets go.
    CMwNod* m_Owner = nullptr;
    // The height of the tree under this node as its children were read (1 without children), and
    // raised as setters give it deeper operands: the depth that binding, running and releasing it
    // recurse through, which the readers and the setters bound (kScriptMaxTreeHeight).
    u16 m_Height = 1;

private:
    u8 m_BodyBeingRead = 0;
};

// Keeps a nod through a run: what the run does may let go of its last reference. A nod that was
// counted when the run began goes at its end if no reference is left; one that nothing counted
// stays as it was, its owner's to delete.
class CScriptRunHold {
public:
    explicit CScriptRunHold(CMwNod* nod) : m_Nod(nod), m_Counted(nod->GetRefCount() > 0) {
        nod->AddHold();
    }
    ~CScriptRunHold() {
        if (m_Counted)
            m_Nod->RemoveHoldAndRelease();
        else
            m_Nod->RemoveHold();
    }
    CScriptRunHold(const CScriptRunHold&) = delete;
    CScriptRunHold& operator=(const CScriptRunHold&) = delete;

private:
    CMwNod* m_Nod;
    bool m_Counted;
};

class CMwCmdInst : public CMwCmdScript {
    MW_DECLARE_CLASS(CMwCmdInst, CMwCmdScript, 0x01031000)
public:
    // Continues a suspended execution at this statement; depth is the index of the execution's
    // call frame in the root. Nothing here.
    virtual void Resume(u32) {}
    // A loop is asked to stop: by a Break statement, or with null by a Return, Sleep or Wait in
    // its body. Nothing here.
    virtual void Break(CMwCmdInst*) {}
    // A loop is asked to go on with its next pass. Nothing here.
    virtual void Continue(CMwCmdInst*) {}
};

class CMwCmdExp : public CMwCmdScript {
    MW_DECLARE_CLASS(CMwCmdExp, CMwCmdScript, 0x01038000)
public:
    // 1 when the other expression, of the same value kind, holds an equal value; else 0.
    virtual u32 IsEqual(CMwCmdExp* other) = 0;
    // The address of the node's value.
    virtual void* GetValuePtr() = 0;
    // Stores the node's value back where it was read from (a variable, a member); the result of
    // the store. Nothing here: 0.
    virtual u32 WriteBack() { return 0; }
    // Overwrites the node's value with the value of the node's kind at the address.
    virtual void SetValue(const void* value) = 0;
    // The address of the node's value, as GetValuePtr.
    virtual void* GetResultPtr() = 0;
    // 1 when the value must be copied; 0 when it may be referenced and written back (the
    // identifier and member forms).
    virtual u32 IsConstant() { return 1; }
    // Points the record's Value at a copy of the value that stays valid until the node runs again.
    virtual void GetValue(CmdExpValueRecord& record) = 0;
    // The value's text.
    virtual void ToString(CClassicString& text) = 0;

    // A CmdExpValueType, set by each value class's constructor; never stored.
    i32 m_ValueKind = CmdExpValue_None;

    // Leaves the list of its script root.
    ~CMwCmdExp() override;
    // The node computed texts (a String expression's value, a copy it handed out): its script
    // root lists it, once, and calls GiveTextsBack when no execution of the script is alive. A
    // node whose tree has no script root keeps its texts until it runs again or goes.
    void HoldTexts();
    // Frees the texts the node computed. Nothing here.
    virtual void GiveTextsBack() {}

    // The root that lists the node, and its place there (1 + index; 0 when not listed).
    CMwCmdScript* m_TextRoot = nullptr;
    u32 m_TextEntry = 0;
};
