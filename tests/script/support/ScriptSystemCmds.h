#pragma once
// Builders of the System engine's script commands for the tests, the benchmark and the fuzz
// corpus, and a sample of each. As with the other builders, a new node has no reference yet.
#include "script/block/MwCmdBlockMain.h"
#include "script/system/SystemCmd.h"
#include "tests/script/support/ScriptBuilders.h"

#include <string>
#include <utility>
#include <vector>

CSystemCmdLoadNod* NewLoadNod(const char* fileName);
CSystemCmdDuplicateNod* NewDuplicateNod(CMwCmdExpClass* source);
CSystemCmdExec* NewExec(CMwCmdExp* first, CMwCmdExp* second, u32 flag);
CSystemCmdAssert* NewAssert(CMwCmdExp* first, CMwCmdExp* second);

// The class ids of the four commands, in registration order.
const std::vector<u32>& ScriptSystemCmdClassIds();
// A node of the class with every field its chunk stores filled; null for another class.
CMwNod* NewSampleSystemCmd(u32 classId);

// A root "Files" on the test object whose statements load "Part.Zun" twice and "Sub\Tree.Zun"
// from the data folder, try "..\Part.Zun" (refused), duplicate the object, a null nod and a
// loaded nod, assign a loaded nod to the Class global "c", run an Exec and an Assert, sleep
// 10 ms and load "Part.Zun" once more.
TNodRef<CMwCmdBlockMain> MakeSystemCmdRootTree();
// A block holding a sample of each command.
TNodRef<CMwCmdBlock> MakeSystemCmdTree();
// A root "Runs" on the test object, stored as the data file "Root.Zun", that runs itself: globals
// n and m (Int) and r (Class, a root), the frame variable me (Int).
//   n = n + 1; me = n; r = LoadNod ("Root.Zun") (the running root, when it runs from that file);
//   If n < 3 { { Log ("a" + me); Sleep 50; Wait n > me; Log ("b" + me) } };
//   Mix (True, 7, 2.5, Mode 1, (1, 2), (1, 2, 3), a transform, "mix", m) on the object;
//   Adopt (ClassThis, r) on the object;
//   If n < 6 { r.Execute (ClassThis) }; If n < 9 { r.Run };
//   For k 1..2 { If n < 12 { r.Execute (ClassThis) }; Log ("k" + me);
//                If n < 15 { r.Cmds.3.IfBlock.Cmds.0.Run } } (the nested block that sleeps and
//                waits, run on its own);
//   If n < 18 { r.Methods.0.Run } (the procedure { m = m + 1; If m < 20 { r.Methods.0.Run };
//                Sleep 10 }, run on its own);
//   If n < 21 { r.Cmds.1.Run; r.Cmds.3.IfBlock.Cmds.0.Cmds.2.Run } (an assignment and the nested
//                block's Wait, run on their own);
//   Log ("end" + me).
TNodRef<CMwCmdBlockMain> MakeRunsRootTree();
// A root "Programs" on the test object: a Break of an outer While from an inner While and from an
// inner For, a Continue of an outer While from an inner While; procedures p (Int n) { n = n + 1 }
// and q (Float n) { n = n + 0.5 } called with a Float, an Int and a component of a Vec3 variable;
// a text doubled 25 times (past the longest text a script may build); Log "end".
TNodRef<CMwCmdBlockMain> MakeProgramsRootTree();
// The data files the root loads, as {name under the data folder ('/' separated), image}: a test
// statement, a block holding one, and the root that runs itself ("Root.Zun").
std::vector<std::pair<std::string, std::string>> ScriptDataFiles();
