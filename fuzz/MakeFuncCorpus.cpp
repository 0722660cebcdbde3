// Writes the seed corpus of PlugFuncArchiveFuzz: function lists (empty, flat, nested, with a
// null item), the test function, and light nods of each model kind, saved by the archive writer
// in binary and in text; and hand-built binary images whose current chunk is replaced by each
// older one (the test function's periodic chunks, the light's two reference chunks). Layer
// animations of each signal type (the copy type with its bitmap), and a translation whose
// parameter chunk is replaced by each older form that has no nod reference.
//
//   MakeFuncCorpus <corpus folder of the target>
#include "ArchiveSeeds.h"
#include "CorpusFolder.h"
#include "core/base/ClassicArchive.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/func/FuncShaderLayerUV.h"
#include "plug/shader/PlugLight.h"
#include "plug/visual/GxLight.h"
#include "system/SystemClasses.h"
#include "tests/plug/func/FuncTestNods.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Word(u32 value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

// The chunk's id and contents as the nod writes them (an older chunk in its own layout); for
// chunks without nod references.
std::string Chunk(CMwNod& nod, u32 chunkId) {
    CClassicArchive archive;
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    nod.ArchiveChunk(archive, chunkId);
    return Word(chunkId) +
           std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

// The binary image of a nod whose body is the one chunk `current` of `size` bytes, with that
// chunk replaced by `older`.
std::string WithOlderChunk(CMwNod& nod, u32 size, const std::string& older) {
    const std::string image = SaveArchiveImage(&nod, kSystemArchiveSaveRelease);
    const size_t body = 4 + size + 4;
    if (image.size() < body)
        return {};
    return image.substr(0, image.size() - body) + older + image.substr(image.size() - 4);
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = CorpusFolderArgument(argc, argv);
    CMwIdTable::Create();
    CMwClassRegistry::AddClassList(g_MwCoreClassList);
    CMwClassRegistry::AddClassList(g_SystemClassList);
    CMwClassRegistry::AddClassList(g_PlugClassList);
    CMwClassRegistry::AddClassList(g_FuncTestClassList);
    CMwClassRegistry::Init();
    bool written = true;
    {
        // Functions.
        const CMwNodRef single(new CFuncShaderTest);
        auto& func = *static_cast<CFuncShaderTest*>(single.Get());
        func.m_Period = 2.0f;
        func.m_Phase = 0.25f;
        func.m_RandomizePhase = 1;
        written &= WriteArchiveSeeds(folder, "function", &func);
        for (u32 older = 0x0500B000; older < 0x0500B004; ++older) {
            char file[64];
            std::snprintf(file, sizeof file, "function-chunk-%08x.Zun", older);
            written &= WriteSeedFile(folder / file, WithOlderChunk(func, 16, Chunk(func, older)));
        }

        const CMwNodRef empty(new CFuncShaders), flat(new CFuncShaders), nested(new CFuncShaders);
        auto& flatList = *static_cast<CFuncShaders*>(flat.Get());
        auto& nestedList = *static_cast<CFuncShaders*>(nested.Get());
        std::vector<CMwNodRef> members;
        for (u32 i = 0; i < 3; ++i) {
            members.emplace_back(new CFuncShaderTest);
            auto* member = static_cast<CFuncShaderTest*>(members.back().Get());
            member->m_Period = 0.5f * f32(i + 1);
            flatList.AddUnique(member);
        }
        nestedList.AddUnique(&flatList);
        nestedList.AddUnique(&func);
        nestedList.m_FuncShaders.Add(nullptr);
        written &= WriteArchiveSeeds(folder, "list-empty", empty.Get());
        written &= WriteArchiveSeeds(folder, "list-flat", &flatList);
        written &= WriteArchiveSeeds(folder, "list-nested", &nestedList);
        nestedList.RemoveAt(2);

        // Layer animations.
        for (u32 type = 0; type < 8; ++type) {
            const CMwNodRef held(new CFuncShaderLayerUV);
            auto& anim = *static_cast<CFuncShaderLayerUV*>(held.Get());
            anim.SetSignalType(type);
            anim.SetLayerName(type % 2 ? "Diffuse" : "EnvMap");
            anim.m_Type |= CFuncShaderLayerUV::s_PingPongBit * (type % 3 == 0);
            CMwNodRef bitmap;
            if (type == 3 || type == 5) {
                anim.SetWord(1, 6);
                anim.SetWord(2, 4);
                anim.UpdateCells();
            }
            if (type == 5) {
                bitmap.Set(new CPlugBitmap);
                const CMwNodRef image(new CPlugFileGen);
                static_cast<CPlugFileGen*>(image.Get())
                    ->GeneratePlain({1.0f, 0.5f, 0.0f, 1.0f}, 16, 8, 4);
                static_cast<CPlugBitmap*>(bitmap.Get())
                    ->SetImage(static_cast<CPlugFileGen*>(image.Get()));
                anim.SetWord(5, CFuncShaderLayerUV::s_BlendingBit);
                anim.SetBitmapCopy(static_cast<CPlugBitmap*>(bitmap.Get()));
            }
            char name[64];
            std::snprintf(name, sizeof name, "layer-uv-type%u", type);
            written &= WriteArchiveSeeds(folder, name, &anim);
        }
        {
            const CMwNodRef held(new CFuncShaderLayerUV);
            auto& anim = *static_cast<CFuncShaderLayerUV*>(held.Get());
            for (u32 older :
                 {0x05015000u, 0x05015002u, 0x05015003u, 0x05015004u, 0x0501500Bu, 0x0501500Cu}) {
                char file[64];
                std::snprintf(file, sizeof file, "layer-uv-chunk-%08x.Zun", older);
                written &=
                    WriteSeedFile(folder / file, WithOlderChunk(anim, 16, Chunk(anim, older)));
            }
        }

        // Lights.
        const struct {
            const char* Name;
            void (CPlugLight::*Make)();
        } lights[] = {{"light-point", &CPlugLight::MakePoint},
                      {"light-ball", &CPlugLight::MakeBall},
                      {"light-projector", &CPlugLight::MakeFrustrum},
                      {"light-spot", &CPlugLight::MakeSpot}};
        for (const auto& l : lights) {
            const CMwNodRef held(new CPlugLight);
            auto& light = *static_cast<CPlugLight*>(held.Get());
            (light.*l.Make)();
            light.GetLightModel()->SetColor(GmColorRgb{1.0f, 0.5f, 0.0f});
            light.m_Flags = 5;
            written &= WriteArchiveSeeds(folder, l.Name, &light);
        }
        const CMwNodRef bare(new CPlugLight);
        const std::string none = Word(0xFFFFFFFF);
        const std::string refs = none + none + none + none;
        written &= WriteSeedFile(folder / "light-chunk-0901d000.Zun",
                                 WithOlderChunk(*bare.Get(), 20, Word(0x0901D000) + refs));
        written &=
            WriteSeedFile(folder / "light-chunk-0901d001.Zun",
                          WithOlderChunk(*bare.Get(), 20, Word(0x0901D001) + refs + Word(3)));
    }
    CMwClassRegistry::Shutdown();
    CMwIdTable::Destroy();
    if (!written) {
        std::fprintf(stderr, "a seed could not be written\n");
        return 1;
    }
    return 0;
}
