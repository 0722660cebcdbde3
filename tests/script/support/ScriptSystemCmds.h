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
// The data files the root loads, as {name under the data folder ('/' separated), image}: a test
// statement and a block holding one.
std::vector<std::pair<std::string, std::string>> ScriptDataFiles();
