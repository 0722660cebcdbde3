#pragma once
// Builders of the control statements and of Sleep, Wait and Log for the tests and the fuzz corpus,
// and a sample of each such class.
//
// As with the other builders, a new node has no reference yet; the node it is given to takes one,
// as its chunk reader would. A Break or Continue names its loop without reference: make the loop
// first, then the body holding the Break, then give the loop its body.
#include "script/block/MwCmdBlockCast.h"
#include "script/statement/MwCmdControl.h"
#include "script/statement/MwCmdSleep.h"
#include "tests/script/support/ScriptBuilders.h"
#include "tests/script/support/ScriptExpressions.h"

#include <initializer_list>
#include <vector>

CMwCmdIf* NewIf(CMwCmdExpBool* condition, CMwCmdBlock* ifBlock, CMwCmdBlock* elseBlock = nullptr);
CMwCmdWhile* NewWhile(CMwCmdExpBool* condition, CMwCmdBlock* block);
// A For over the counter of that name.
CMwCmdFor* NewFor(const char* name, CMwCmdExpNum* min, CMwCmdExpNum* max, CMwCmdBlock* block);
CMwCmdBreak* NewBreak(CMwCmdLoop* loop);
CMwCmdContinue* NewContinue(CMwCmdLoop* loop);
CMwCmdSwitch* NewSwitch(CMwCmdExpEnum* value, std::initializer_list<CMwCmdBlock*> cases,
                        CMwCmdBlock* defaultBlock = nullptr);
// A cast block of the variable and class, holding the statements and declaring the frame
// variables.
CMwCmdBlockCast* NewCastBlock(const char* name, u32 classId,
                              std::initializer_list<CMwCmdScript*> cmds,
                              std::initializer_list<SScriptVariableSpec> frame = {});
CMwCmdSleep* NewSleep(CMwCmdExpNum* time);
CMwCmdWait* NewWait(CMwCmdExpBool* condition);
CMwCmdLog* NewLog(CMwCmdExpString* text);
// Log of a constant text.
CMwCmdLog* NewLogText(const char* text);

// The class ids of the control statements, the cast block and Sleep, Wait and Log, in
// registration order.
const std::vector<u32>& ScriptControlClassIds();
// A node of the class holding data in every field its chunk stores (null cases and an else block
// among them); null for a class that is not of that list.
CMwNod* NewSampleControl(u32 classId);
