/*
 * Builds the control-statement nodes used by script tests. Each New helper allocates a node with
 * new, passes its parts to that node's setter and returns the raw pointer to the caller.
 * NewSampleControl composes these helpers, along with the expression and block helpers, into one
 * sample for each class id in ScriptControlClassIds, and returns null for any other id. Callers
 * can walk that id list and ask for a sample of each class.
 */
#include "tests/script/support/ScriptControls.h"

#include "tests/script/support/ScriptTestNods.h"

CMwCmdIf* NewIf(CMwCmdExpBool* condition, CMwCmdBlock* ifBlock, CMwCmdBlock* elseBlock) {
    auto* node = new CMwCmdIf;
    node->Set(condition, ifBlock, elseBlock);
    return node;
}

CMwCmdWhile* NewWhile(CMwCmdExpBool* condition, CMwCmdBlock* block) {
    auto* node = new CMwCmdWhile;
    node->Set(condition, block);
    return node;
}

CMwCmdFor* NewFor(const char* name, CMwCmdExpNum* min, CMwCmdExpNum* max, CMwCmdBlock* block) {
    auto* node = new CMwCmdFor;
    node->Set(name, min, max, block);
    return node;
}

CMwCmdBreak* NewBreak(CMwCmdLoop* loop) {
    auto* node = new CMwCmdBreak;
    node->SetLoop(loop);
    return node;
}

CMwCmdContinue* NewContinue(CMwCmdLoop* loop) {
    auto* node = new CMwCmdContinue;
    node->SetLoop(loop);
    return node;
}

CMwCmdSwitch* NewSwitch(CMwCmdExpEnum* value, std::initializer_list<CMwCmdBlock*> cases,
                        CMwCmdBlock* defaultBlock) {
    auto* node = new CMwCmdSwitch;
    node->Set(value, cases, defaultBlock);
    return node;
}

// Sets the variable name and class id directly, appends the commands in list order, and then
// declares the frame's variables on the block.
CMwCmdBlockCast* NewCastBlock(const char* name, u32 classId,
                              std::initializer_list<CMwCmdScript*> cmds,
                              std::initializer_list<SScriptVariableSpec> frame) {
    auto* block = new CMwCmdBlockCast;
    block->m_VariableName.Assign(name);
    block->m_ClassId = classId;
    for (CMwCmdScript* cmd : cmds)
        block->AddCmd(cmd);
    DeclareVariables(*block, false, frame);
    return block;
}

CMwCmdSleep* NewSleep(CMwCmdExpNum* time) {
    auto* node = new CMwCmdSleep;
    node->SetTime(time);
    return node;
}

CMwCmdWait* NewWait(CMwCmdExpBool* condition) {
    auto* node = new CMwCmdWait;
    node->SetCondition(condition);
    return node;
}

CMwCmdLog* NewLog(CMwCmdExpString* text) {
    auto* node = new CMwCmdLog;
    node->SetText(text);
    return node;
}

// Shorthand that wraps a literal in a string expression before building the log statement.
CMwCmdLog* NewLogText(const char* text) {
    return NewLog(NewString(text));
}

// The static list is built on the first call and shared after that. Every one of its eleven ids
// has a case in NewSampleControl.
const std::vector<u32>& ScriptControlClassIds() {
    static const std::vector<u32> ids = {
        CMwCmdIf::s_ClassId,     CMwCmdWhile::s_ClassId,      CMwCmdFor::s_ClassId,
        CMwCmdSwitch::s_ClassId, CMwCmdSwitchType::s_ClassId, CMwCmdBlockCast::s_ClassId,
        CMwCmdBreak::s_ClassId,  CMwCmdContinue::s_ClassId,   CMwCmdSleep::s_ClassId,
        CMwCmdWait::s_ClassId,   CMwCmdLog::s_ClassId};
    return ids;
}

// Returns null for an id without a sample, so callers can detect classes that are not covered.
CMwNod* NewSampleControl(u32 classId) {
    constexpr u32 kModeId = CScriptTestObject::s_ModeMemberId;
    switch (classId) {
        case CMwCmdIf::s_ClassId:
            return NewIf(NewBool(1), NewBlock({NewLogText("yes")}), NewBlock({NewLogText("no")}));
        case CMwCmdWhile::s_ClassId:
            return NewWhile(NewBool(0), NewBlock({NewLogText("pass")}));
        case CMwCmdFor::s_ClassId:
            // The bounds mix an integer minimum with a float maximum. The block declares k as an
            // Int variable.
            return NewFor("k", NewInt(1), NewFloat(4.5f),
                          NewBlock({NewLogText("pass")}, {}, {{"k", BlockVariable_Int}}));
        // The case list holds a null entry between a logging block and an empty block, so a
        // missing case and an empty case are both present.
        case CMwCmdSwitch::s_ClassId:
            return NewSwitch(NewEnum(2, kModeId),
                             {NewBlock({NewLogText("off")}), nullptr, NewBlock({})},
                             NewBlock({NewLogText("default")}));
        case CMwCmdSwitchType::s_ClassId: {
            auto* node = new CMwCmdSwitchType;
            node->m_VariableName.Assign("c");
            node->AddCase(CScriptTestObject::s_ClassId,
                          NewCastBlock("c", CScriptTestObject::s_ClassId, {NewLogText("object")}));
            // Registers a case whose block is null.
            node->AddCase(CMwCmdExp::s_ClassId, nullptr);
            node->SetDefault(NewBlock({NewLogText("other")}));
            return node;
        }
        case CMwCmdBlockCast::s_ClassId:
            return NewCastBlock("c", CScriptTestObject::s_ClassId, {NewLogText("cast")},
                                {{"c", BlockVariable_Class, CScriptTestObject::s_ClassId}});
        case CMwCmdBreak::s_ClassId:
            // The target loop is a new loop built here, not one that encloses the statement.
            return NewBreak(NewWhile(NewBool(1), NewBlock({})));
        case CMwCmdContinue::s_ClassId:
            return NewContinue(NewFor("k", NewInt(3), NewInt(1), NewBlock({})));
        case CMwCmdSleep::s_ClassId:
            return NewSleep(NewFloat(1.9f));
        case CMwCmdWait::s_ClassId:
            return NewWait(NewBinary<CMwCmdExpSup>(NewNumIdent("i"), NewInt(2)));
        case CMwCmdLog::s_ClassId:
            return NewLog(NewBinary<CMwCmdExpStringConcat>(NewString("a"), NewString("b")));
        default:
            return nullptr;
    }
}
