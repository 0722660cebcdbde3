/*
 * Gathers the class descriptions of every script node type into one constant table and publishes
 * it as a single class list with its length. The table holds the abstract bases (CMwCmdScript,
 * CMwCmdInst and CMwCmdExp, whose value methods are pure virtual) beside the statements,
 * expressions, blocks, external variables and System commands that derive from them. Each entry is
 * the address of a class's static s_ClassInfo, so the table holds no copies and needs no code at
 * start-up. The only way out of this file is g_ScriptClassList.
 */
#include "script/ScriptClasses.h"

#include "script/base/MwCmdScript.h"
#include "script/block/BlockVariable.h"
#include "script/block/MwCmdBlock.h"
#include "script/block/MwCmdBlockCast.h"
#include "script/block/MwCmdBlockMain.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/expression/MwCmdExpClass.h"
#include "script/expression/MwCmdExpEnum.h"
#include "script/expression/MwCmdExpFunction.h"
#include "script/expression/MwCmdExpIdent.h"
#include "script/expression/MwCmdExpNum.h"
#include "script/expression/MwCmdExpParam.h"
#include "script/expression/MwCmdExpString.h"
#include "script/expression/MwCmdExpStringOps.h"
#include "script/expression/MwCmdExpVec.h"
#include "script/statement/MwCmdAffectIdent.h"
#include "script/statement/MwCmdAffectParam.h"
#include "script/statement/MwCmdCall.h"
#include "script/statement/MwCmdControl.h"
#include "script/statement/MwCmdProc.h"
#include "script/statement/MwCmdReturn.h"
#include "script/statement/MwCmdSleep.h"
#include "script/system/SystemCmd.h"
#include "script/var/MwCmdScriptVar.h"

namespace {

// Both the array and its pointers are constant, so its contents are fixed when the program loads
// and cannot depend on the order in which files are initialised. The anonymous namespace keeps it
// private, so its entries are read only through the list below. The comments inside only group
// related classes. A class left out of this table is missing from the published list, so a new
// node class needs its own line here. A class listed twice appears twice, because nothing here
// checks for repeats.
constinit CMwClassInfo* const s_ScriptClasses[] = {
    // Object model, blocks and variables.
    &CMwCmdScript::s_ClassInfo,
    &CMwCmdInst::s_ClassInfo,
    &CMwCmdExp::s_ClassInfo,
    &CBlockVariable::s_ClassInfo,
    &CMwCmdBlock::s_ClassInfo,
    &CMwCmdBlockMain::s_ClassInfo,
    &CMwCmdBlockProcedure::s_ClassInfo,
    &CMwCmdBlockFunction::s_ClassInfo,
    // Numbers and Booleans.
    &CMwCmdExpNum::s_ClassInfo,
    &CMwCmdExpNumBin::s_ClassInfo,
    &CMwCmdExpAdd::s_ClassInfo,
    &CMwCmdExpSub::s_ClassInfo,
    &CMwCmdExpMult::s_ClassInfo,
    &CMwCmdExpDiv::s_ClassInfo,
    &CMwCmdExpPower::s_ClassInfo,
    &CMwCmdExpNeg::s_ClassInfo,
    &CMwCmdExpNumFunction::s_ClassInfo,
    &CMwCmdExpBool::s_ClassInfo,
    &CMwCmdExpBoolBin::s_ClassInfo,
    &CMwCmdExpSup::s_ClassInfo,
    &CMwCmdExpSupEgal::s_ClassInfo,
    &CMwCmdExpInf::s_ClassInfo,
    &CMwCmdExpInfEgal::s_ClassInfo,
    &CMwCmdExpEgal::s_ClassInfo,
    &CMwCmdExpDiff::s_ClassInfo,
    &CMwCmdExpAnd::s_ClassInfo,
    &CMwCmdExpOr::s_ClassInfo,
    &CMwCmdExpNot::s_ClassInfo,
    // Vectors and matrices.
    &CMwCmdExpVec2::s_ClassInfo,
    &CMwCmdExpVec3::s_ClassInfo,
    &CMwCmdExpIso4::s_ClassInfo,
    &CMwCmdExpVec2Add::s_ClassInfo,
    &CMwCmdExpVec2Sub::s_ClassInfo,
    &CMwCmdExpVec2Neg::s_ClassInfo,
    &CMwCmdExpVec2Mult::s_ClassInfo,
    &CMwCmdExpVec3Add::s_ClassInfo,
    &CMwCmdExpVec3Sub::s_ClassInfo,
    &CMwCmdExpVec3Neg::s_ClassInfo,
    &CMwCmdExpVec3Mult::s_ClassInfo,
    &CMwCmdExpVec3MultIso::s_ClassInfo,
    &CMwCmdExpVec3Product::s_ClassInfo,
    &CMwCmdExpIso4Mult::s_ClassInfo,
    &CMwCmdExpIso4Inverse::s_ClassInfo,
    &CMwCmdExpNumDotProduct2::s_ClassInfo,
    &CMwCmdExpNumDotProduct3::s_ClassInfo,
    // Strings, enumerations and classes.
    &CMwCmdExpString::s_ClassInfo,
    &CMwCmdExpEnum::s_ClassInfo,
    &CMwCmdExpClass::s_ClassInfo,
    &CMwCmdExpStringConcat::s_ClassInfo,
    &CMwCmdExpStringTrunc::s_ClassInfo,
    &CMwCmdExpStringUpDownCase::s_ClassInfo,
    &CMwCmdExpEnumCastedNum::s_ClassInfo,
    &CMwCmdExpNumCastedEnum::s_ClassInfo,
    &CMwCmdExpClassThis::s_ClassInfo,
    // Variables and members read by expressions.
    &CMwCmdExpNumIdent::s_ClassInfo,
    &CMwCmdExpBoolIdent::s_ClassInfo,
    &CMwCmdExpStringIdent::s_ClassInfo,
    &CMwCmdExpClassIdent::s_ClassInfo,
    &CMwCmdExpEnumIdent::s_ClassInfo,
    &CMwCmdExpVec2Ident::s_ClassInfo,
    &CMwCmdExpVec3Ident::s_ClassInfo,
    &CMwCmdExpIso4Ident::s_ClassInfo,
    &CMwCmdExpNumParam::s_ClassInfo,
    &CMwCmdExpBoolParam::s_ClassInfo,
    &CMwCmdExpStringParam::s_ClassInfo,
    &CMwCmdExpClassParam::s_ClassInfo,
    &CMwCmdExpEnumParam::s_ClassInfo,
    &CMwCmdExpVec2Param::s_ClassInfo,
    &CMwCmdExpVec3Param::s_ClassInfo,
    &CMwCmdExpIso4Param::s_ClassInfo,
    // Assignments to variables.
    &CMwCmdAffectIdent::s_ClassInfo,
    &CMwCmdAffectIdentBool::s_ClassInfo,
    &CMwCmdAffectIdentClass::s_ClassInfo,
    &CMwCmdAffectIdentIso4::s_ClassInfo,
    &CMwCmdAffectIdentNum::s_ClassInfo,
    &CMwCmdAffectIdentString::s_ClassInfo,
    &CMwCmdAffectIdentVec2::s_ClassInfo,
    &CMwCmdAffectIdentVec3::s_ClassInfo,
    &CMwCmdAffectIdentEnum::s_ClassInfo,
    // Assignments to members, and the other member statements.
    &CMwCmdAffectParam::s_ClassInfo,
    &CMwCmdAffectParamBool::s_ClassInfo,
    &CMwCmdAffectParamClass::s_ClassInfo,
    &CMwCmdAffectParamEnum::s_ClassInfo,
    &CMwCmdAffectParamIso4::s_ClassInfo,
    &CMwCmdAffectParamNum::s_ClassInfo,
    &CMwCmdAffectParamString::s_ClassInfo,
    &CMwCmdAffectParamVec2::s_ClassInfo,
    &CMwCmdAffectParamVec3::s_ClassInfo,
    &CMwCmdCall::s_ClassInfo,
    &CMwCmdArrayAdd::s_ClassInfo,
    &CMwCmdArrayRemove::s_ClassInfo,
    // Calls and returns.
    &CMwCmdReturn::s_ClassInfo,
    &CMwCmdProc::s_ClassInfo,
    &CMwCmdExpBoolFunction::s_ClassInfo,
    &CMwCmdExpClassFunction::s_ClassInfo,
    &CMwCmdExpIso4Function::s_ClassInfo,
    &CMwCmdExpStringFunction::s_ClassInfo,
    &CMwCmdExpVec2Function::s_ClassInfo,
    &CMwCmdExpVec3Function::s_ClassInfo,
    // Control statements.
    &CMwCmdIf::s_ClassInfo,
    &CMwCmdWhile::s_ClassInfo,
    &CMwCmdFor::s_ClassInfo,
    &CMwCmdSwitch::s_ClassInfo,
    &CMwCmdSwitchType::s_ClassInfo,
    &CMwCmdBlockCast::s_ClassInfo,
    &CMwCmdBreak::s_ClassInfo,
    &CMwCmdContinue::s_ClassInfo,
    // Sleep, Wait and Log.
    &CMwCmdSleep::s_ClassInfo,
    &CMwCmdWait::s_ClassInfo,
    &CMwCmdLog::s_ClassInfo,
    // Extern variable nods.
    &CMwCmdScriptVar::s_ClassInfo,
    &CMwCmdScriptVarBool::s_ClassInfo,
    &CMwCmdScriptVarClass::s_ClassInfo,
    &CMwCmdScriptVarFloat::s_ClassInfo,
    &CMwCmdScriptVarInt::s_ClassInfo,
    &CMwCmdScriptVarIso4::s_ClassInfo,
    &CMwCmdScriptVarString::s_ClassInfo,
    &CMwCmdScriptVarVec2::s_ClassInfo,
    &CMwCmdScriptVarVec3::s_ClassInfo,
    &CMwCmdScriptVarEnum::s_ClassInfo,
    // The System engine's commands (engine 11).
    &CSystemCmdLoadNod::s_ClassInfo,
    &CSystemCmdDuplicateNod::s_ClassInfo,
    &CSystemCmdExec::s_ClassInfo,
    &CSystemCmdAssert::s_ClassInfo,
};

} // namespace

// The count comes from the array's size in bytes divided by the size of one pointer, so it follows
// any entry that is added or removed without an edit here. With the 124 entries above, the array
// spans 124 pointer widths, which gives a count of 124. constinit makes an initialiser that is not
// a constant expression a compile error rather than a silent start-up step.
constinit const CMwClassList g_ScriptClassList = {s_ScriptClasses, sizeof(s_ScriptClasses) /
                                                                       sizeof(s_ScriptClasses[0])};
