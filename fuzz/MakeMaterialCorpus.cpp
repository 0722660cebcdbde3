// Writes the material seeds of PlugMaterialArchiveFuzz: a material with entries whose shaders
// are stored inline, one with an effect list, a custom material and a fallback mode, one built
// on a model material, each saved by the archive writer in binary and in text; and a binary
// image of each older entry chunk and of the discarded records.
//
//   MakeMaterialCorpus <corpus folder of the target>
#include "ArchiveSeeds.h"
#include "CorpusFolder.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugMaterialCustom.h"
#include "plug/shader/PlugMaterialFx.h"
#include "plug/shader/PlugShader.h"
#include "system/SystemClasses.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

template <class T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The binary image of an empty material with its body replaced by the chunks given.
std::string WithBody(const std::string& chunks) {
    const CMwNodRef empty(new CPlugMaterial);
    const std::string image = SaveArchiveImage(empty.Get(), kSystemArchiveSaveRelease);
    // The body is the four written chunks and the end mark; it begins with the effect chunk.
    const u32 first = 0x09079001;
    const size_t at = image.find(std::string(reinterpret_cast<const char*>(&first), 4));
    if (at == std::string::npos)
        return {};
    std::string out = image.substr(0, at) + chunks;
    Put<u32>(out, 0xFACADE01);
    return out;
}

// One old chunk's id and body: two entries keyed PC2.4 and PC3.2, without files or shaders.
std::string OldEntries(u32 chunkId) {
    std::string out;
    Put<u32>(out, chunkId);
    if (chunkId == 0x09079008)
        Put<u32>(out, 0xFFFFFFFF); // no model
    Put<u32>(out, 2);
    for (const u16 minor : {u16(4), u16(2)}) {
        Put<u16>(out, minor == 4 ? 2 : 3);
        Put<u16>(out, minor);
        if (chunkId == 0x09079004 || chunkId == 0x09079008)
            Put<u32>(out, 0); // no file: the shader follows
        Put<u32>(out, 0xFFFFFFFF);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = CorpusFolderArgument(argc, argv);
    CMwIdTable::Create();
    CMwClassRegistry::AddClassList(g_MwCoreClassList);
    CMwClassRegistry::AddClassList(g_SystemClassList);
    CMwClassRegistry::AddClassList(g_PlugClassList);
    CMwClassRegistry::Init();
    bool written = true;
    {
        // Entries at PC0.0 and PC2.0, their shaders inline (one with a layer).
        const CMwNodRef material(new CPlugMaterial);
        auto& entries = static_cast<CPlugMaterial&>(*material.Get());
        const CMwNodRef plain(new CPlugShaderApply);
        const CMwNodRef layered(new CPlugShaderApply);
        static_cast<CPlugShaderApply&>(*layered.Get()).AddLayer(nullptr, 0, 0);
        entries.SetDeviceShader(static_cast<CPlugShader*>(plain.Get()), 0);
        entries.SetDeviceShader(static_cast<CPlugShader*>(layered.Get()), 2);
        entries.m_MaterialFlags = 0x000E0305;
        written &= WriteArchiveSeeds(folder, "material-entries", material.Get());

        // An effect list, a custom material and fallback mode 1.
        const CMwNodRef withFx(new CPlugMaterial);
        auto& fxMaterial = static_cast<CPlugMaterial&>(*withFx.Get());
        const CMwNodRef list(new CPlugMaterialFxs);
        const CMwNodRef inner(new CPlugMaterialFxs);
        static_cast<CPlugMaterialFxs&>(*list.Get())
            .AppendFx(static_cast<CPlugMaterialFx*>(inner.Get()));
        fxMaterial.m_MaterialFx.Set(list.Get());
        const CMwNodRef custom(new CPlugMaterialCustom);
        fxMaterial.SetCustomMaterial(static_cast<CPlugMaterialCustom*>(custom.Get()));
        fxMaterial.m_MaterialFlags |= 1u << CPlugMaterial::s_FallbackShift;
        written &= WriteArchiveSeeds(folder, "material-fx", withFx.Get());

        // Built on the first one.
        const CMwNodRef derived(new CPlugMaterial);
        static_cast<CPlugMaterial&>(*derived.Get()).SetModel(&entries);
        written &= WriteArchiveSeeds(folder, "material-derived", derived.Get());
        static_cast<CPlugMaterial&>(*derived.Get()).SetModel(nullptr);
        fxMaterial.SetCustomMaterial(nullptr);
    }
    {
        // The older chunks: entries in each old form, the first flag form, the discarded records.
        for (const u32 chunkId : {0x09079000u, 0x09079004u, 0x09079008u}) {
            char file[64];
            std::snprintf(file, sizeof file, "material-chunk-%08x.Zun", chunkId);
            written &= WriteSeedFile(folder / file, WithBody(OldEntries(chunkId)));
        }
        std::string old;
        Put<u32>(old, 0x09079002);
        Put<u32>(old, 0x01FE0102);
        Put<u32>(old, 0x09079003);
        Put<u32>(old, 1);
        Put<u16>(old, 1);
        Put<u16>(old, 0);
        Put<u32>(old, 0xFFFFFFFF); // no file
        Put<u32>(old, 0x09079005);
        Put<u32>(old, 1);
        Put<u32>(old, 3); // the id form's version, before the archive's first id
        Put<u32>(old, 7); // a numeric id
        Put<u32>(old, 0);
        Put<u32>(old, 0xFFFFFFFF);
        Put<u32>(old, 0x09079006);
        for (const u32 count : {1u, 0u}) {
            Put<u32>(old, count);
            for (u32 i = 0; i < count; ++i) {
                Put<u32>(old, 8);
                Put<u32>(old, 1);
                for (const f32 value : {1.0f, 0.5f, 0.25f, 1.0f})
                    Put<f32>(old, value);
            }
        }
        written &= WriteSeedFile(folder / "material-old-records.Zun", WithBody(old));
    }
    CMwClassRegistry::Shutdown();
    CMwIdTable::Destroy();
    if (!written) {
        std::fprintf(stderr, "a seed could not be written\n");
        return 1;
    }
    return 0;
}
