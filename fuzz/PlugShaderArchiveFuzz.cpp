// Fuzzes the loading of archive images whose nod is a shader pass or a shader: the pass word, the
// program references of every stored form with their binding and value blocks, the dropped vertex
// samplers, the shader's flag words in their current and older forms, and a concrete shader's
// function, passes (shared or not), wire layer and companions with the after-load steps, and the
// three texture layer classes alone or as a shader's wire layer, in every stored form; the
// applied shader with every form of its lighting block, its blending, alpha test and layers. The
// programs are the tests' scripted ones, which compile to an empty layout; the shader is the
// tests' shader with layers. The images go through the memory file
// ids of a System engine registered once over a temporary folder, with the core, system and plug
// classes.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation sized from the image,
// and leaves no nod behind. A loaded pass holds programs of its slots' classes only, and values
// that cover its bindings; a loaded layer holds a bitmap or nothing and whole records; pass, shader
// and layer save, load and save again to the same bytes.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugShader.h"
#include "plug/shader/PlugShaderPass.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFids.h"
#include "tests/plug/gpu/TestGpuPrograms.h"
#include "tests/plug/shader/TestShader.h"

#include <filesystem>

namespace {

struct SWorld {
    CFuzzFolder Folder{"plugshaderfuzz"};
    CSystemEngine* Engine = nullptr;
    CMwNodRef Loader;

    SWorld() {
        FuzzRegisterClasses(
            {g_SystemClassList, g_PlugClassList, g_TestGpuProgramClassList, g_ShaderTestClassList});
        std::filesystem::create_directories(Folder.File("GameData"));
        Engine = fuzz_engine::Register(Folder.Host());
        FUZZ_CHECK(Engine && Engine->m_MemoryFids && Engine->GetDataFolder()->m_Trees.m_Count == 0);
        Loader.Set(CSystemDummyFidLoader::Get());
    }
};

SWorld* s_World = nullptr;

// A loaded shader holds what its members promise, and its requirements can be rebuilt.
void CheckShader(CPlugShader& shader) {
    for (u32 i = 0; i < shader.GetPassCount(); ++i)
        FUZZ_CHECK(shader.GetPass(i) && shader.GetPass(i)->IsKindOf(CPlugShaderPass::s_ClassId));
    FUZZ_CHECK(!shader.GetSolidWiredApply() ||
               shader.GetSolidWiredApply()->IsKindOf(CPlugBitmapApply::s_ClassId));
    for (u32 i = 0; i < CPlugShader::s_CompanionCount; ++i)
        FUZZ_CHECK(!shader.GetCustomShader(i) ||
                   shader.GetCustomShader(i)->IsKindOf(CPlugShader::s_ClassId));
    // The count stays in its 4 bits: the shadow groups beside it are untouched.
    const u32 groups = shader.m_ReceiveFlags & ~0xFu;
    shader.UpdateRequirements();
    FUZZ_CHECK((shader.m_ReceiveFlags & ~0xFu) == groups);
    FUZZ_CHECK(CPlugShader::GetColorOutputCount(&shader) >= 1);
    if (!shader.IsKindOf(CPlugShaderGeneric::s_ClassId))
        return;
    // Any bits of the lighting block give one of the five modes; the flags keep ten bits.
    auto& generic = static_cast<CPlugShaderGeneric&>(shader);
    FUZZ_CHECK(u32(generic.GetLighting()) <= CPlugShaderGeneric::LightVertex);
    FUZZ_CHECK((generic.m_Lighting.m_Flags & ~SPlugShaderLighting::s_FlagsMask) == 0);
    if (!shader.IsKindOf(CPlugShaderApply::s_ClassId))
        return;
    // The layers are applied layers owned by the shader; the alpha test keeps nine bits.
    auto& apply = static_cast<CPlugShaderApply&>(shader);
    for (u32 i = 0; i < apply.GetLayerCount(); ++i) {
        CPlugBitmapApply* layer = apply.GetApply(i);
        FUZZ_CHECK(layer && layer->IsKindOf(CPlugBitmapApply::s_ClassId) &&
                   layer->GetOwner() == &apply);
    }
    FUZZ_CHECK(apply.GetLayer(apply.GetLayerCount()) == nullptr);
    FUZZ_CHECK((apply.m_AlphaTest & ~0x1FFu) == 0);
    apply.UpdateBlendFlags();
}

void CheckPass(CPlugShaderPass& pass) {
    FUZZ_CHECK(!pass.GetProgram(0) || pass.GetProgram(0)->IsKindOf(CPlugFileGPUV::s_ClassId));
    FUZZ_CHECK(!pass.GetProgram(1) || pass.GetProgram(1)->IsKindOf(CPlugFileGPUP::s_ClassId));
    for (u32 slot = 0; slot < 2; ++slot) {
        // An analysed program's layout is what the slot's values follow.
        CPlugFileGPU* program = pass.GetProgram(slot);
        if (program && program->m_IsAnalysed) {
            pass.RebindValues(slot);
            FUZZ_CHECK(pass.m_Values[slot].size() == program->m_LoadFxDefaults.size());
        }
    }
}

void CheckLayer(CPlugBitmapSampler& sampler) {
    FUZZ_CHECK(!sampler.GetBitmap() || sampler.GetBitmap()->IsKindOf(CPlugBitmap::s_ClassId));
    if (!sampler.IsKindOf(CPlugBitmapAddress::s_ClassId))
        return;
    auto& layer = static_cast<CPlugBitmapAddress&>(sampler);
    FUZZ_CHECK(layer.m_Records.size() % CPlugBitmapAddress::s_RecordSize == 0);
    FUZZ_CHECK(layer.m_Records.size() <=
               CPlugBitmapAddress::s_MaxStoredRecords * CPlugBitmapAddress::s_RecordSize);
    layer.UsesVertexTexCoords();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_World = new SWorld;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    const u32 before = CMwNod::GetLiveNodCount();
    {
        CClassicBufferMemory image;
        image.Write(data, u32(size));
        image.Rewind();
        CMwNod* out = nullptr;
        const i32 loaded = LoadNodFromMemoryBuffer(&image, &out);
        FUZZ_CHECK((loaded == 1) == (out != nullptr));
        CMwNodRef nod(out);
        if (nod && nod->IsKindOf(CPlugShaderPass::s_ClassId)) {
            CheckPass(static_cast<CPlugShaderPass&>(*out));
            FuzzCheckSaveReloads(out);
        } else if (nod && nod->IsKindOf(CPlugShader::s_ClassId)) {
            CheckShader(static_cast<CPlugShader&>(*out));
            FuzzCheckSaveReloads(out);
        } else if (nod && nod->IsKindOf(CPlugBitmapSampler::s_ClassId)) {
            CheckLayer(static_cast<CPlugBitmapSampler&>(*out));
            FuzzCheckSaveReloads(out);
        }
    }
    fuzz_engine::ClearDataFolder(s_World->Engine->GetDataFolder());
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
