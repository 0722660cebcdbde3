#pragma once
// The three programs of the statement-dispatch benchmark, built as script roots for the VM (the
// benchmark's plain interpreter builds its own form of them), and their final variables as text.
//
// - A: For i from 1 to n, eight statements per pass over the Int globals a..e, s, t and the Bool
//   global f: a = i + 3; b = a - 1; c = b * 2; d = c / 3; s = s + d; e = s - i;
//   If d > 1000 { t = t + 1 }; f = d < 50.
// - B: For i from 1 to n { s = s + i }.
// - C: r = fib (n), fib (x) being: If x < 2 { Return x }; Return fib (x - 1) + fib (x - 2).
//
// n is the Int global "n", read by the For before every pass (and by C's first call), so that one
// tree serves every size. The roots run on a CScriptTestObject (ExecuteOn).
#include "script/block/MwCmdBlockMain.h"
#include "tests/script/support/ScriptBuilders.h"

#include <string>

TNodRef<CMwCmdBlockMain> MakeDispatchProgram(char program);
// Sets n, clears the other globals, and executes the root on the object.
void RunDispatchProgram(CMwCmdBlockMain& root, CMwNod* object, i32 n);
// "name=value" for each global but n, separated by spaces, in the order listed above; Ints as
// signed decimals, Bools as 0 or 1.
std::string DispatchFinalVariables(CMwCmdBlockMain& root, char program);
// The statements a run with that n executes: the For and If bodies' statements (A, B), and two
// per call of fib (C: the If and one Return).
u64 DispatchStatementCount(char program, i32 n);
