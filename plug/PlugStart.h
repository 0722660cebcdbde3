#pragma once
// What the Plug library answers the System engine (system/fid/PlugFileServices.h): the class of
// a file from its name (CPlugFile's extension table), and the loading and saving of file-backed
// nods by path, and zip containers used as folders. Start-up installs these answers with PlugStart;
// PlugStop puts the System library's defaults back.
#include "platform/Types.h"
#include "system/fid/PlugFileServices.h"

class CPlugFileClasses final : public CPlugFileServices {
public:
    constexpr CPlugFileClasses() = default;

    u32 ClassIdFromFileName(CClassicWideStringRef name) override;
    // For a CPlugFile: true when its LoadFromPath answers non-zero (default content included:
    // the nod's HasLoadFailed() tells that apart); false for any other nod.
    bool LoadFromPath(CMwNod* file, CClassicWideStringRef path) override;
    // For a CPlugFile: its SaveToPath; 0 for any other nod.
    u32 SaveToPath(CMwNod* file, CClassicWideStringRef path) override;
    // Zip containers (CPlugFileZip); other nods get the defaults' answers. InstallZip installs
    // the entries in the sub-folder named after the archive below the folder.
    CSystemFids* InstallZip(CMwNod* zip, CSystemFids* folder) override;
    CSystemFids* GetZipInstallFolder(CMwNod* zip) override;
    void UninstallZip(CMwNod* zip) override;
    CClassicBuffer* OpenZipEntry(CMwNod* zip, CSystemFid* fid) override;
    void CloseZipEntry(CMwNod* zip, CClassicBuffer* stream) override;
};

// The library's one services object, installed or not.
CPlugFileClasses& PlugFileClasses();

// Installs the file services and puts the HLSL compiler that runs the helper program in the
// compiler slot (the helper starts with the first compile).
void PlugStart();
// Puts the System library's defaults and the null HLSL back-end back, and ends the helper
// process if a compile started it.
void PlugStop();

// Where the Plug library's warning lines go: a function given the level and the line (ending
// "\r\n"). Null, the default, discards them. Set returns the function that was installed, so that
// a caller can put it back.
using PlugMessageOutput = void (*)(i32 level, const char* line);
PlugMessageOutput SetPlugMessageOutput(PlugMessageOutput output);
PlugMessageOutput GetPlugMessageOutput();
// Hands the line to the installed output, if any.
void PlugMessage(i32 level, const char* line);
