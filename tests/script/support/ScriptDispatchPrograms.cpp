/*
 * Builds the three benchmark programs as script roots, runs them on an object, prints their
 * globals and predicts how many statements a run executes. MakeDispatchProgram declares n and the
 * program's globals, attaches either a For over a body or the recursive fib function, and binds
 * last. RunDispatchProgram resets the globals before each execution. DispatchStatementCount works
 * the count out arithmetically, without the tree, so it can be checked against what the VM
 * reports.
 */
#include "tests/script/support/ScriptDispatchPrograms.h"

#include "script/block/BlockVariable.h"
#include "script/block/MwCmdBlockProcedure.h"
#include "script/statement/MwCmdReturn.h"
#include "tests/script/support/ScriptControls.h"
#include "tests/script/support/ScriptExpressions.h"
#include "tests/script/support/ScriptStatements.h"

namespace {

CMwCmdExpNum* Var(const char* name) {
    return NewNumIdent(name);
}

const char* const kProgramAGlobals[] = {"a", "b", "c", "d", "e", "s", "t"};

// Globals of each program but n, Ints first; the Bool last (A's f).
std::vector<const char*> Globals(char program) {
    if (program == 'A') {
        std::vector<const char*> names(std::begin(kProgramAGlobals), std::end(kProgramAGlobals));
        names.push_back("f");
        return names;
    }
    // B keeps only s; any other letter, C included, gets r.
    return {program == 'B' ? "s" : "r"};
}

CMwCmdAffectIdentNum* Assign(const char* name, CMwCmdExp* value) {
    return NewAffectIdentNum(name, value);
}

// The Call kind takes no direct argument: the callee and its one argument go through m_Call, and
// fib's own body uses this to call fib.
CMwCmdExpNumFunction* CallFib(CMwCmdBlockFunction* fib, CMwCmdExpNum* argument) {
    CMwCmdExpNumFunction* call = NewNumFunction(script::NumFunction_Call, nullptr);
    call->m_Call.SetFunction(fib);
    call->m_Call.AddArgument(argument);
    return call;
}

} // namespace

TNodRef<CMwCmdBlockMain> MakeDispatchProgram(char program) {
    TNodRef<CMwCmdBlockMain> root(new CMwCmdBlockMain);
    root->m_IdName.SetFromName("Dispatch");
    // n is declared on its own because Globals leaves it out, and every program reads it.
    DeclareVariables(*root, true, {{"n", BlockVariable_Int}});
    for (const char* name : Globals(program))
        DeclareVariables(
            *root, true,
            {{name, std::string(name) == "f" ? BlockVariable_Bool : BlockVariable_Int}});
    if (program == 'A') {
        // The counter i is declared on the body block, not on the root. For i = 1: a = 4, b = 3, c
        // = 6, d = 2, so t is not incremented and f becomes true.
        CMwCmdBlock* body =
            NewBlock({Assign("a", NewBinary<CMwCmdExpAdd>(Var("i"), NewInt(3))),
                      Assign("b", NewBinary<CMwCmdExpSub>(Var("a"), NewInt(1))),
                      Assign("c", NewBinary<CMwCmdExpMult>(Var("b"), NewInt(2))),
                      Assign("d", NewBinary<CMwCmdExpDiv>(Var("c"), NewInt(3))),
                      Assign("s", NewBinary<CMwCmdExpAdd>(Var("s"), Var("d"))),
                      Assign("e", NewBinary<CMwCmdExpSub>(Var("s"), Var("i"))),
                      NewIf(NewBinary<CMwCmdExpSup>(Var("d"), NewInt(1000)),
                            NewBlock({Assign("t", NewBinary<CMwCmdExpAdd>(Var("t"), NewInt(1)))})),
                      NewAffectIdent<CMwCmdAffectIdentBool>(
                          "f", NewBinary<CMwCmdExpInf>(Var("d"), NewInt(50)))},
                     {}, {{"i", BlockVariable_Int}});
        root->AddCmd(NewFor("i", NewInt(1), Var("n"), body));
    } else if (program == 'B') {
        CMwCmdBlock* body = NewBlock({Assign("s", NewBinary<CMwCmdExpAdd>(Var("s"), Var("i")))}, {},
                                     {{"i", BlockVariable_Int}});
        root->AddCmd(NewFor("i", NewInt(1), Var("n"), body));
    } else {
        auto* fib = new CMwCmdBlockFunction;
        DeclareVariables(*fib, false, {{"x", BlockVariable_Int}});
        fib->AddParameter(NewAffectIdentNum("x", nullptr));
        auto* small = new CMwCmdReturn;
        small->SetValueExp(Var("x"));
        fib->AddCmd(NewIf(NewBinary<CMwCmdExpInf>(Var("x"), NewInt(2)), NewBlock({small})));
        auto* sum = new CMwCmdReturn;
        sum->SetValueExp(
            NewBinary<CMwCmdExpAdd>(CallFib(fib, NewBinary<CMwCmdExpSub>(Var("x"), NewInt(1))),
                                    CallFib(fib, NewBinary<CMwCmdExpSub>(Var("x"), NewInt(2)))));
        fib->AddCmd(sum);
        root->AddProcedure(fib);
        root->AddCmd(Assign("r", CallFib(fib, Var("n"))));
    }
    root->SetThisClassId(CScriptTestObject::s_ClassId);
    root->Bind(nullptr);
    return root;
}

void RunDispatchProgram(CMwCmdBlockMain& root, CMwNod* object, i32 n) {
    root.FindLocalVariable("n")->SetInt(n);
    // The list is the union of all three programs' globals; names this root lacks are skipped, and
    // the Bool f is cleared through SetInt as well.
    for (const char* name : {"a", "b", "c", "d", "e", "f", "s", "t", "r"})
        if (CBlockVariable* variable = root.FindLocalVariable(name))
            variable->SetInt(0);
    root.ExecuteOn(object);
}

std::string DispatchFinalVariables(CMwCmdBlockMain& root, char program) {
    std::string text;
    for (const char* name : Globals(program)) {
        const CBlockVariable* variable = root.FindLocalVariable(name);
        // A space goes before every entry but the first; for B with n = 4 the text is s=10.
        if (!text.empty())
            text += ' ';
        text += std::string(name) + "=" +
                (variable ? std::to_string(variable->GetInt()) : std::string("missing"));
    }
    return text;
}

u64 DispatchStatementCount(char program, i32 n) {
    // With n < 1 the For runs no pass, but C still calls fib once.
    if (n < 1 && program != 'C')
        return 0;
    if (program == 'A') {
        // The If's block runs when d = (2 (i + 2)) / 3 is above 1000.
        u64 count = 0;
        for (i64 i = 1; i <= n; ++i)
            count += 8 + ((2 * (i + 2)) / 3 > 1000 ? 1 : 0);
        return count;
    }
    if (program == 'B')
        return u64(n);
    // Calls of fib (n): calls (x) = 1 for x < 2, else 1 + calls (x - 1) + calls (x - 2).
    u64 previous = 1, current = 1;
    for (i32 x = 2; x <= n; ++x) {
        const u64 next = 1 + current + previous;
        previous = current;
        current = next;
    }
    return 2 * current;
}
