#pragma once
// What the script corpus tools share: seed files written from images, from a nod saved in the
// four forms, and the script roots that both script targets start from. They run inside a
// CScriptFuzzWorld.
#include "core/base/ClassicBuffer.h"
#include "fuzz/ScriptFuzzWorld.h"
#include "system/archive/SystemArchive.h"
#include "tests/script/support/ScriptSamples.h"
#include "tests/script/support/ScriptSystemCmds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

inline bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return !bytes.empty() && file.good();
}

inline bool WriteSample(const std::filesystem::path& folder, const std::string& prefix,
                        CMwNod* nod) {
    CSystemArchive archive;
    archive.SetSaveFlags(kSystemArchiveSaveRelease);
    CClassicBufferMemory out;
    return archive.Save(nod, &out) &&
           WriteFile(folder / (prefix + nod->GetClassInfo()->m_Name + ".Zun"),
                     std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize()));
}

// The nod saved in four forms: binary or text, plain or compressed; release unless told.
inline bool WriteForms(const std::filesystem::path& folder, const std::string& name, CMwNod* nod,
                       u32 release) {
    const struct {
        const char* Suffix;
        u32 Flags;
    } forms[] = {{"-binary", 0},
                 {"-text", kSystemArchiveSaveText},
                 {"-binary-lzo", kSystemArchiveSaveCompressed},
                 {"-text-lzo", kSystemArchiveSaveText | kSystemArchiveSaveCompressed}};
    for (const auto& form : forms) {
        CSystemArchive archive;
        archive.SetSaveFlags(form.Flags | release);
        CClassicBufferMemory out;
        if (!archive.Save(nod, &out) ||
            !WriteFile(folder / (name + form.Suffix + ".Zun"),
                       std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize())))
            return false;
    }
    return true;
}

// The script roots: the sample root (externs of every type, methods, a Sleep) in the four forms
// and without the release flag, the roots with calls, with control statements, with the System
// commands (loading the data files of ScriptRunFuzz), the root that runs itself (ScriptRunFuzz's
// "Root.Zun": run as an input, it loads that file and runs it) and the root of small programs
// (loops left from inside others, numbers copied back, a text past its limit) in the four forms,
// and the older layouts 0x01067003 and 0x01067004 in both encodings, with and without the release
// flag.
inline bool WriteRootSeeds(const std::filesystem::path& folder) {
    bool written = WriteForms(folder, "root-tree", MakeRootTree().Get(), kSystemArchiveSaveRelease);
    written &= WriteForms(folder, "root-tree-nonrelease", MakeRootTree().Get(), 0);
    written &=
        WriteForms(folder, "root-calls", MakeCallRootTree().Get(), kSystemArchiveSaveRelease);
    written &=
        WriteForms(folder, "root-control", MakeControlRootTree().Get(), kSystemArchiveSaveRelease);
    written &= WriteForms(folder, "root-commands", MakeSystemCmdRootTree().Get(),
                          kSystemArchiveSaveRelease);
    written &= WriteForms(folder, "root-runs", MakeRunsRootTree().Get(), kSystemArchiveSaveRelease);
    written &= WriteForms(folder, "root-programs", MakeProgramsRootTree().Get(),
                          kSystemArchiveSaveRelease);
    for (const u32 chunk : {0x01067003u, 0x01067004u}) {
        for (const bool text : {false, true}) {
            for (const bool release : {false, true}) {
                char name[64];
                std::snprintf(name, sizeof name, "root-older-%08x-%s%s.Zun", chunk,
                              text ? "text" : "binary", release ? "" : "-nonrelease");
                written &= WriteFile(folder / name, RootOlderFixture(text, chunk, release));
            }
        }
    }
    return written;
}
