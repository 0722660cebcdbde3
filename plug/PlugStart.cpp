/*
 * Implements the file services as thin casts: each method checks the nod's class with IsKindOf,
 * passes it to the matching CPlugFile or CPlugFileZip method, and answers null, false or 0 for any
 * other nod. The one services object and the message output are file-level statics. PlugStart
 * installs the services object and the shared HLSL compiler; PlugStop clears both slots and then
 * stops that compiler.
 */
#include "plug/PlugStart.h"

#include "platform/gpu/HlslHelperCompiler.h"
#include "plug/bitmap/PlugFile.h"
#include "plug/bitmap/PlugFileZip.h"

namespace {

// Uses constinit with a constexpr constructor, so the object exists before any start-up code runs
// and PlugFileClasses can hand it out whether or not it is installed.
constinit CPlugFileClasses s_FileClasses;
constinit PlugMessageOutput s_MessageOutput = nullptr;

// A null nod yields null, as does a nod of another class; the downcast is made only after IsKindOf
// confirms the class.
CPlugFile* AsPlugFile(CMwNod* nod) {
    return nod && nod->IsKindOf(CPlugFile::s_ClassId) ? static_cast<CPlugFile*>(nod) : nullptr;
}

CPlugFileZip* AsZip(CMwNod* nod) {
    return nod && nod->IsKindOf(CPlugFileZip::s_ClassId) ? static_cast<CPlugFileZip*>(nod)
                                                         : nullptr;
}

} // namespace

u32 CPlugFileClasses::ClassIdFromFileName(CClassicWideStringRef name) {
    return CPlugFile::ClassIdFromFileName(name);
}

bool CPlugFileClasses::LoadFromPath(CMwNod* file, CClassicWideStringRef path) {
    CPlugFile* plugFile = AsPlugFile(file);
    return plugFile && plugFile->LoadFromPath(path) != 0;
}

u32 CPlugFileClasses::SaveToPath(CMwNod* file, CClassicWideStringRef path) {
    CPlugFile* plugFile = AsPlugFile(file);
    return plugFile ? u32(plugFile->SaveToPath(path)) : 0;
}

// Installs the zip's entries under folder, then returns the zip's own install folder rather than
// the folder it was given.
CSystemFids* CPlugFileClasses::InstallZip(CMwNod* zip, CSystemFids* folder) {
    CPlugFileZip* plugZip = AsZip(zip);
    if (!plugZip)
        return nullptr;
    plugZip->InstallFids(folder, true);
    return plugZip->GetInstallFolder();
}

CSystemFids* CPlugFileClasses::GetZipInstallFolder(CMwNod* zip) {
    CPlugFileZip* plugZip = AsZip(zip);
    return plugZip ? plugZip->GetInstallFolder() : nullptr;
}

void CPlugFileClasses::UninstallZip(CMwNod* zip) {
    if (CPlugFileZip* plugZip = AsZip(zip))
        plugZip->UninstallFids();
}

CClassicBuffer* CPlugFileClasses::OpenZipEntry(CMwNod* zip, CSystemFid* fid) {
    CPlugFileZip* plugZip = AsZip(zip);
    return plugZip ? plugZip->OpenEntry(fid) : nullptr;
}

void CPlugFileClasses::CloseZipEntry(CMwNod* zip, CClassicBuffer* stream) {
    // Only streams this zip opened come back here.
    if (CPlugFileZip* plugZip = AsZip(zip))
        plugZip->CloseEntry(static_cast<ZipEntryStream*>(stream));
}

CPlugFileClasses& PlugFileClasses() {
    return s_FileClasses;
}

void PlugStart() {
    SetPlugFileServices(&s_FileClasses);
    // The helper process starts with the first compile: a program that never compiles HLSL
    // (the launcher on its road to its first window) never starts it.
    platform::SetHlslCompiler(&platform::HlslHelperCompiler::Shared());
}

// Both slots are cleared before the shared compiler is stopped.
void PlugStop() {
    SetPlugFileServices(nullptr);
    platform::SetHlslCompiler(nullptr);
    platform::HlslHelperCompiler::Shared().Stop();
}

PlugMessageOutput SetPlugMessageOutput(PlugMessageOutput output) {
    const PlugMessageOutput old = s_MessageOutput;
    s_MessageOutput = output;
    return old;
}

PlugMessageOutput GetPlugMessageOutput() {
    return s_MessageOutput;
}

void PlugMessage(i32 level, const char* line) {
    if (s_MessageOutput)
        s_MessageOutput(level, line);
}
