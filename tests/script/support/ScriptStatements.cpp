/*
 * Builds script statement nodes and their member-path operands for the tests. NewSegment parses a
 * path text against a class, looking a member up by name when the parser rejects it, and
 * AddPathSegment appends that path with an optional index expression to a statement's operand. The
 * New* builders combine these on fresh nodes. NewSampleStatement switches on a class id and
 * returns a filled node for each assignment and member-statement class it knows, a bare
 * registry-created node for a class of the extern variable kind, and null for any other id.
 */
#include "tests/script/support/ScriptStatements.h"

#include "core/nod/MwMemberPath.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "tests/script/support/ScriptBuilders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A text that neither parses nor names a member of the class ends in abort with a message on
// stderr. A bad test path therefore stops the run rather than returning null.
CMwMemberPath* NewSegment(const char* text, u32 classId) {
    auto* path = new CMwMemberPath;
    if (path->ParseFromText(classId, nullptr, CClassicString(text)) == MwParam_Ok)
        return path;
    // The text parser does not take a RefBuffer member: one named alone is looked up by name.
    const CMwClassInfo* info = CMwClassRegistry::GetClassInfoById(classId);
    // Only the class's own member list is scanned, and the first exact name match wins. An unknown
    // class id gives a null info, so the loop is skipped and the function aborts.
    for (u32 i = 0; info && i < info->m_MemberCount; ++i) {
        if (std::strcmp(info->m_MemberInfos[i]->Name, text) == 0) {
            // The fallback path holds a single item, the member info pointer stored as a raw path
            // value, with room reserved for it first.
            path->Reserve(1);
            path->PushFront(reinterpret_cast<MwPathValue>(info->m_MemberInfos[i]));
            path->Reset();
            return path;
        }
    }
    std::fprintf(stderr, "NewSegment: \"%s\" names no member of class 0x%08X\n", text, classId);
    std::abort();
}

CMwMemberPath* NewElementSegment(u32 memberId, u32 index) {
    // The index pushed here is a fixed number. NewSampleIndexedParam passes 0 and supplies the
    // run-time index as an expression added beside the segment.
    auto* path = new CMwMemberPath(2);
    path->PushFront(reinterpret_cast<MwPathValue>(CMwClassRegistry::GetMemberInfo(memberId)));
    path->PushFront(index);
    // Setting the kind of item 0 marks that item as an element index rather than a member pointer.
    path->m_Kinds[0] = MwPathItem_Index;
    path->Reset();
    return path;
}

// AddIndex is called even when the index is null. NewSampleIndexedParam adds its last segment with
// AddSegment alone instead.
void AddPathSegment(CMwCmdParamPath& param, const char* text, CMwCmdExpNum* index, u32 classId) {
    param.AddSegment(NewSegment(text, classId));
    param.AddIndex(index);
}

void StartAtVariable(CMwCmdParamPath& param, const char* name) {
    // Clearing m_This makes the access start at the named variable instead of the script's object.
    param.m_This = 0;
    param.m_VariableName.Assign(name);
}

CMwCmdAffectIdentNum* NewAffectIdentNum(const char* name, CMwCmdExp* value, i32 component) {
    auto* node = NewAffectIdent<CMwCmdAffectIdentNum>(name, value);
    // The NewAffectIdent template sets no component, so it is set afterwards. It defaults to -1,
    // and the Num sample uses 11.
    node->m_Component = component;
    return node;
}

CMwCmdCall* NewCall(const char* path) {
    auto* node = new CMwCmdCall;
    AddPathSegment(node->m_Param, path);
    return node;
}

// ArrayAdd and ArrayRemove have the same shape: a one-segment path parsed against the test
// object's class, starting at the object, followed by the value.
CMwCmdArrayAdd* NewArrayAdd(const char* path, CMwCmdExp* value) {
    auto* node = new CMwCmdArrayAdd;
    AddPathSegment(node->m_Param, path);
    node->SetValueExp(value);
    return node;
}

CMwCmdArrayRemove* NewArrayRemove(const char* path, CMwCmdExp* value) {
    auto* node = new CMwCmdArrayRemove;
    AddPathSegment(node->m_Param, path);
    node->SetValueExp(value);
    return node;
}

const std::vector<u32>& ScriptStatementClassIds() {
    // The vector is built once, on the first call, and every later call returns a reference to
    // that same vector.
    static const std::vector<u32> ids = {
        0x01032000, 0x01071000, 0x01072000, 0x01073000, 0x01074000, 0x01075000, 0x01076000,
        0x01077000, 0x010a5000, 0x01033000, 0x01078000, 0x01079000, 0x0107a000, 0x0107b000,
        0x0107c000, 0x0107d000, 0x0107e000, 0x0107f000, 0x01034000, 0x010a0000, 0x010a1000,
        0x01068000, 0x01069000, 0x0106a000, 0x0106b000, 0x0106c000, 0x0106d000, 0x0106e000,
        0x0106f000, 0x01070000, 0x010a6000, 0x01094000, 0x01097000};
    return ids;
}

namespace {

CMwCmdExpIso4* NewTranslation(f32 x, f32 y, f32 z) {
    // The first three vectors are the identity axes and the fourth carries the translation, so (1,
    // 2, 3) in NewSampleStartParam moves without rotating.
    return NewIso4(NewFloatVec3(1, 0, 0), NewFloatVec3(0, 1, 0), NewFloatVec3(0, 0, 1),
                   NewFloatVec3(x, y, z));
}

// Child.Integer from the variable "c": two segments, no index.
CMwCmdAffectParam* NewSampleUntypedParam() {
    auto* node = new CMwCmdAffectParam;
    StartAtVariable(node->m_Param, "c");
    AddPathSegment(node->m_Param, "Child");
    AddPathSegment(node->m_Param, "Integer");
    node->SetValueExp(NewInt(5));
    // Number kind 0 and reserved 7 give the untyped assignment non-default data in both fields.
    node->m_NumberKind = 0;
    node->m_Reserved = 7;
    return node;
}

// This member id goes to NewElementSegment because the text parser does not accept this member.
constexpr u32 kChildrenId = 0x01FC100E;

// Children.<1>.Integer: the first segment takes its index from an expression, the last none (one
// index expression fewer than segments).
CMwCmdAffectParamNum* NewSampleIndexedParam() {
    auto* node = new CMwCmdAffectParamNum;
    node->m_Param.AddSegment(NewElementSegment(kChildrenId, 0));
    // Int 1 is paired with the Children segment. The Integer segment after it gets no index entry.
    node->m_Param.AddIndex(NewInt(1));
    node->m_Param.AddSegment(NewSegment("Integer"));
    node->SetValueExp(NewFloat(-2.5f));
    node->m_NumberKind = 0;
    return node;
}

// Iso4 of the nod a start expression gives.
CMwCmdAffectParamIso4* NewSampleStartParam() {
    auto* node = new CMwCmdAffectParamIso4;
    // The this flag is cleared and a start expression is set, so the path begins at the nod that
    // the Class expression gives rather than at the object or a variable.
    node->m_Param.m_This = 0;
    node->m_Param.SetStart(NewClass(CScriptTestObject::s_ClassId));
    AddPathSegment(node->m_Param, "Iso4");
    node->SetValueExp(NewTranslation(1, 2, 3));
    return node;
}

} // namespace

CMwNod* NewSampleStatement(u32 classId) {
    // Both Enum samples index into the Mode member's enumeration: 3 for the variable "e" and 1 for
    // the member Mode.
    constexpr u32 kModeId = CScriptTestObject::s_ModeMemberId;
    switch (classId) {
        case CMwCmdReturn::s_ClassId: {
            auto* node = new CMwCmdReturn;
            node->SetValueExp(NewInt(3));
            return node;
        }
        case CMwCmdProc::s_ClassId: {
            // Both roads' data: the path of Sum, three arguments (one missing) and a procedure of
            // three Int parameters.
            auto* node = new CMwCmdProc;
            AddPathSegment(node->m_Param, "Sum");
            node->AddArgument(NewInt(4));
            node->AddArgument(NewNumIdent("i"));
            // The null third argument gives the sample a missing argument alongside the literal
            // and the identifier.
            node->AddArgument(nullptr);
            auto* procedure = new CMwCmdBlockProcedure;
            DeclareVariables(
                *procedure, false,
                {{"a", BlockVariable_Int}, {"b", BlockVariable_Int}, {"c", BlockVariable_Int}});
            // Each name is declared as an Int variable of the procedure first, then added as a
            // parameter through an assignment with no value and component -1.
            for (const char* name : {"a", "b", "c"})
                procedure->AddParameter(NewAffectIdentNum(name, nullptr));
            node->SetProcedure(procedure);
            return node;
        }
        case CMwCmdAffectIdent::s_ClassId:
            // The once flag is set only on the samples for "s", "c" and "v3". The others are plain
            // assignments.
            return NewAffectIdent<CMwCmdAffectIdent>("s", NewString("any"), true);
        case CMwCmdAffectIdentBool::s_ClassId:
            return NewAffectIdent<CMwCmdAffectIdentBool>("b", NewBool(1));
        case CMwCmdAffectIdentClass::s_ClassId:
            return NewAffectIdent<CMwCmdAffectIdentClass>(
                "c", NewClass(CScriptTestObject::s_ClassId), true);
        case CMwCmdAffectIdentIso4::s_ClassId:
            return NewAffectIdent<CMwCmdAffectIdentIso4>("m", NewTranslation(5, 6, 7));
        case CMwCmdAffectIdentNum::s_ClassId:
            return NewAffectIdentNum("m", NewFloat(2.5f), 11);
        case CMwCmdAffectIdentString::s_ClassId:
            return NewAffectIdent<CMwCmdAffectIdentString>("s", NewString("Hello"));
        case CMwCmdAffectIdentVec2::s_ClassId:
            return NewAffectIdent<CMwCmdAffectIdentVec2>("v2", NewVec2(NewInt(3), NewInt(4)));
        case CMwCmdAffectIdentVec3::s_ClassId:
            return NewAffectIdent<CMwCmdAffectIdentVec3>("v3", NewFloatVec3(1, 2, 2), true);
        case CMwCmdAffectIdentEnum::s_ClassId:
            return NewAffectIdent<CMwCmdAffectIdentEnum>("e", NewEnum(3, kModeId));
        case CMwCmdAffectParam::s_ClassId:
            return NewSampleUntypedParam();
        case CMwCmdAffectParamBool::s_ClassId:
            return NewAffectParam<CMwCmdAffectParamBool>("Bool", NewBool(1));
        case CMwCmdAffectParamClass::s_ClassId:
            return NewAffectParam<CMwCmdAffectParamClass>("Child",
                                                          NewClass(CScriptTestObject::s_ClassId));
        case CMwCmdAffectParamEnum::s_ClassId:
            return NewAffectParam<CMwCmdAffectParamEnum>("Mode", NewEnum(1, kModeId));
        case CMwCmdAffectParamIso4::s_ClassId:
            return NewSampleStartParam();
        case CMwCmdAffectParamNum::s_ClassId:
            return NewSampleIndexedParam();
        case CMwCmdAffectParamString::s_ClassId:
            // The string is written as byte escapes, and the number kind passed is the wide-string
            // kind. Every other member sample keeps the default 0xFFFFFFFF.
            return NewAffectParam<CMwCmdAffectParamString>("WideName",
                                                           NewString("\xEF\xBB\xBF"
                                                                     "caf\xC3\xA9"),
                                                           CMwCmdAffectParam::s_WideStringKind);
        case CMwCmdAffectParamVec2::s_ClassId:
            return NewAffectParam<CMwCmdAffectParamVec2>("Vec2", NewVec2(NewInt(1), NewInt(2)));
        case CMwCmdAffectParamVec3::s_ClassId:
            return NewAffectParam<CMwCmdAffectParamVec3>("Vec3", NewFloatVec3(1, 2, 3));
        case CMwCmdCall::s_ClassId:
            return NewCall("Touch");
        case CMwCmdArrayAdd::s_ClassId:
            return NewArrayAdd("Points", NewFloatVec3(4, 5, 6));
        case CMwCmdArrayRemove::s_ClassId:
            return NewArrayRemove("Points", NewInt(0));
        // A class id outside these cases yields a node only if the registry reports it as a kind
        // of the extern variable class. Any other id yields null.
        default:
            // The extern variable nods store nothing of their own.
            return CMwClassRegistry::IsClassKindOf(classId, CMwCmdScriptVar::s_ClassId)
                       ? CMwClassRegistry::CreateNodById(classId)
                       : nullptr;
    }
}
