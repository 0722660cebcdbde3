#include "tests/script/support/ScriptSystemCmds.h"

#include "tests/script/support/ScriptExpressions.h"
#include "tests/script/support/ScriptStatements.h"
#include "tests/script/support/ScriptTestNods.h"

CSystemCmdLoadNod* NewLoadNod(const char* fileName) {
    auto* node = new CSystemCmdLoadNod;
    node->m_FileName.Assign(fileName);
    return node;
}

CSystemCmdDuplicateNod* NewDuplicateNod(CMwCmdExpClass* source) {
    auto* node = new CSystemCmdDuplicateNod;
    node->SetSource(source);
    return node;
}

CSystemCmdExec* NewExec(CMwCmdExp* first, CMwCmdExp* second, u32 flag) {
    auto* node = new CSystemCmdExec;
    node->SetOperands(first, second);
    node->m_Flag = flag;
    return node;
}

CSystemCmdAssert* NewAssert(CMwCmdExp* first, CMwCmdExp* second) {
    auto* node = new CSystemCmdAssert;
    node->SetOperands(first, second);
    return node;
}

const std::vector<u32>& ScriptSystemCmdClassIds() {
    static const std::vector<u32> ids = {CSystemCmdLoadNod::s_ClassId,
                                         CSystemCmdDuplicateNod::s_ClassId,
                                         CSystemCmdExec::s_ClassId, CSystemCmdAssert::s_ClassId};
    return ids;
}

CMwNod* NewSampleSystemCmd(u32 classId) {
    switch (classId) {
        case CSystemCmdLoadNod::s_ClassId:
            return NewLoadNod("Sub\\Part.Zun");
        case CSystemCmdDuplicateNod::s_ClassId:
            return NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId));
        case CSystemCmdExec::s_ClassId:
            return NewExec(NewString("run"), NewInt(3), 1);
        case CSystemCmdAssert::s_ClassId:
            return NewAssert(NewBinary<CMwCmdExpSup>(NewInt(2), NewInt(1)), NewString("two"));
        default:
            return nullptr;
    }
}

TNodRef<CMwCmdBlockMain> MakeSystemCmdRootTree() {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    root->m_IdName.SetFromName("Files");
    DeclareVariables(*root, true, {{"c", BlockVariable_Class, CScriptTestCmd::s_ClassId}});
    root->AddCmd(NewLoadNod("Part.Zun"));
    root->AddCmd(NewLoadNod("Part.Zun"));
    root->AddCmd(NewLoadNod("Sub\\Tree.Zun"));
    root->AddCmd(NewLoadNod("..\\Part.Zun"));
    root->AddCmd(NewDuplicateNod(NewClassThis(CScriptTestObject::s_ClassId)));
    root->AddCmd(NewDuplicateNod(NewClass(CScriptTestObject::s_ClassId)));
    root->AddCmd(NewDuplicateNod(NewLoadNod("Sub\\Tree.Zun")));
    root->AddCmd(NewAffectIdent<CMwCmdAffectIdentClass>("c", NewLoadNod("Part.Zun")));
    root->AddCmd(NewExec(NewIdent<CMwCmdExpClassIdent>("c"), nullptr, 0));
    root->AddCmd(NewAssert(NewBool(0), NewString("never checked")));
    root->AddCmd(NewTestCmd(1, CScriptTestCmd::Action_Sleep, 10));
    root->AddCmd(NewLoadNod("Part.Zun"));
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    return root;
}

TNodRef<CMwCmdBlock> MakeSystemCmdTree() {
    TNodRef<CMwCmdBlock> block = MakeBlock({});
    for (u32 classId : ScriptSystemCmdClassIds())
        block->AddCmd(static_cast<CMwCmdScript*>(NewSampleSystemCmd(classId)));
    return block;
}

std::vector<std::pair<std::string, std::string>> ScriptDataFiles() {
    const TNodRef<CScriptTestCmd> part(NewTestCmd(3));
    const TNodRef<CMwCmdBlock> tree = MakeBlock({NewTestCmd(4)});
    return {{"Part.Zun", ScriptSaveImage(part.Get(), true, false)},
            {"Sub/Tree.Zun", ScriptSaveImage(tree.Get(), true, true)}};
}
