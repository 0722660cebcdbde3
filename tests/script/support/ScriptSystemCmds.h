#pragma once
// Builders of the System engine's script commands for the tests, the benchmark and the fuzz
// corpus, and a sample of each. As with the other builders, a new node has no reference yet.
#include "script/system/SystemCmd.h"

#include <vector>

CSystemCmdLoadNod* NewLoadNod(const char* fileName);
CSystemCmdDuplicateNod* NewDuplicateNod(CMwCmdExpClass* source);
CSystemCmdExec* NewExec(CMwCmdExp* first, CMwCmdExp* second, u32 flag);
CSystemCmdAssert* NewAssert(CMwCmdExp* first, CMwCmdExp* second);

// The class ids of the four commands, in registration order.
const std::vector<u32>& ScriptSystemCmdClassIds();
// A node of the class with every field its chunk stores filled; null for another class.
CMwNod* NewSampleSystemCmd(u32 classId);
