#include "plug/PlugStart.h"

#include "platform/gpu/glslang/GlslangHlsl.h"
#include "plug/bitmap/PlugFile.h"
#include "plug/bitmap/PlugFileZip.h"

#include <memory>

namespace {

// The glslang back-end, made by the first compile: glslang's process set-up and tear-down are
// no part of the start and end of a program that never compiles HLSL (the launcher's road to its
// first window).
class CHlslBackEndOnFirstUse final : public platform::HlslCompiler {
public:
    platform::HlslCompileResult Compile(const platform::HlslCompileRequest& request) override {
        if (!m_BackEnd)
            m_BackEnd = std::make_unique<platform::GlslangHlsl>();
        return m_BackEnd->Compile(request);
    }

private:
    std::unique_ptr<platform::GlslangHlsl> m_BackEnd;
};

constinit CPlugFileClasses s_FileClasses;
// The HLSL back-end PlugStart installed, until PlugStop.
constinit CHlslBackEndOnFirstUse* s_HlslBackEnd = nullptr;
constinit PlugMessageOutput s_MessageOutput = nullptr;

void DestroyHlslBackEnd() {
    platform::SetHlslCompiler(nullptr);
    delete s_HlslBackEnd;
    s_HlslBackEnd = nullptr;
}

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
    // A start after a start without a stop replaces the back-end rather than leak it.
    DestroyHlslBackEnd();
    s_HlslBackEnd = new CHlslBackEndOnFirstUse;
    platform::SetHlslCompiler(s_HlslBackEnd);
}

void PlugStop() {
    SetPlugFileServices(nullptr);
    DestroyHlslBackEnd();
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
