// Writes the material seeds of PlugMaterialArchiveFuzz: a material with entries whose shaders
// are stored inline, one with an effect list, a custom material and a fallback mode, one built
// on a model material and a custom material with slots, values and flags, each saved by the
// archive writer in binary and in text; and a binary image of each older entry chunk, of the
// discarded records and of each older custom-material chunk.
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

// The binary image of an empty material (or custom material) with its body replaced by the
// chunks given.
std::string WithBody(const std::string& chunks, bool custom = false) {
    const CMwNodRef empty(custom ? static_cast<CMwNod*>(new CPlugMaterialCustom)
                                 : static_cast<CMwNod*>(new CPlugMaterial));
    const std::string image = SaveArchiveImage(empty.Get(), kSystemArchiveSaveRelease);
    // The body is the four written chunks and the end mark; it begins with the effect chunk (the
    // function chunk of a custom material).
    const u32 first = custom ? 0x0903A004 : 0x09079001;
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

// One older custom-material chunk's id and body, with two records or slots and the view pair.
std::string OldCustomChunk(u32 chunkId) {
    std::string out;
    Put<u32>(out, chunkId);
    bool firstId = true;
    auto id = [&](u32 number) {
        if (firstId)
            Put<u32>(out, 3); // the id form's version, before the archive's first id
        firstId = false;
        Put<u32>(out, number);
    };
    switch (chunkId) {
        case 0x0903A000:
        case 0x0903A003:
            Put<u32>(out, 2);
            for (const u32 name : {5u, 6u}) {
                id(name);
                if (chunkId == 0x0903A003)
                    id(name + 10);
                Put<u32>(out, 0);
                Put<u32>(out, 0xFFFFFFFF); // no file
            }
            break;
        case 0x0903A002:
            Put<u32>(out, 0xFFFFFFFF); // no function
            break;
        case 0x0903A005:
            Put<u32>(out, 0x3);
            Put<u16>(out, 0x0042);
            break;
        default: // 0x0903A001, 0x0903A007, 0x0903A008
            for (const u32 count : {2u, 1u}) {
                Put<u32>(out, count);
                for (u32 i = 0; i < count; ++i) {
                    id(20 + i);
                    if (chunkId == 0x0903A001)
                        Put<u32>(out, 0);
                    if (chunkId == 0x0903A008) {
                        Put<u32>(out, 2 + i);
                        Put<u32>(out, i);
                    }
                    const u32 floats = chunkId == 0x0903A008 ? 2 + i : 4;
                    for (u32 f = 0; f < floats; ++f)
                        Put<f32>(out, 0.5f * f32(f + 1));
                }
            }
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
    {
        // A custom material with two slots, a value of each list (one of three elements) and
        // the flag override with the view pair.
        const CMwNodRef held(new CPlugMaterialCustom);
        auto& custom = static_cast<CPlugMaterialCustom&>(*held.Get());
        custom.m_BitmapSlots.emplace_back(CMwId::FromName("Diffuse"), nullptr);
        custom.m_BitmapSlots.emplace_back(CMwId::FromName("Normal"), nullptr);
        CSystemParamFileGpuFx& colour = custom.m_LoadFxColors.emplace_back(CMwId::FromName("Tint"));
        colour.SetDefault(false);
        colour.GetValues()[0] = {1, 0.5f, 0.25f, 1};
        CSystemParamFileGpuFx& real = custom.m_LoadFxReals.emplace_back(CMwId::FromName("Gloss"));
        real.SetFlags((2u << CSystemParamFileGpuFx::s_ComponentShift) |
                      (3u << CSystemParamFileGpuFx::s_ElementShift));
        custom.m_LoadFxReals.emplace_back(CMwId::FromName("Bias"));
        custom.m_OverrideFlags = 0x1F;
        custom.m_ShaderFlags1 = 0x40000001;
        custom.m_ShaderFlags2 = 0x0000FFF0;
        custom.m_VIdMask = 0x000F;
        custom.m_VIdValues = 0x0005;
        written &= WriteArchiveSeeds(folder, "material-custom", held.Get());
        // The older chunks, each alone.
        for (const u32 chunkId : {0x0903A000u, 0x0903A001u, 0x0903A002u, 0x0903A003u, 0x0903A005u,
                                  0x0903A007u, 0x0903A008u}) {
            char file[64];
            std::snprintf(file, sizeof file, "material-custom-chunk-%08x.Zun", chunkId);
            written &= WriteSeedFile(folder / file, WithBody(OldCustomChunk(chunkId), true));
        }
    }
    CMwClassRegistry::Shutdown();
    CMwIdTable::Destroy();
    if (!written) {
        std::fprintf(stderr, "a seed could not be written\n");
        return 1;
    }
    return 0;
}
