// Fuzzes the loading of archive images whose nod is a shader pass or a shader: the pass word, the
// program references of every stored form with their binding and value blocks, the dropped vertex
// samplers, the shader's flag words in their current and older forms, and a concrete shader's
// function, passes (shared or not), wire layer and companions with the after-load steps, and the
// three texture layer classes alone or as a shader's wire layer, in every stored form; the
// applied shader with every form of its lighting block, its blending, alpha test and layers; the
// legacy shader through every chunk id, with its maps or layers, programs and function. The
// programs are the tests' scripted ones, which compile to an empty layout; the shader is the
// tests' shader with layers. The images go through the memory file
// ids of a System engine registered once over a temporary folder, with the core, system and plug
// classes.
//
// After the image, an input may carry a parameter set: the marker "PRM" 0xA5, then records of
// the custom-material kinds (flag words, element and component counts, values, layer and
// constant names drawn from the loaded nod, functions built on the spot, and file ids of a
// bitmap file, a function file, a picture and a missing file) and render-path "Id" records with
// any value. A memory image's load runs no parameter-set step, so the target runs them itself:
// the loaded shader's, its passes', their programs' and its layers' steps, or the pass's (and
// its programs') or layer's own, with that set and a fresh set to record into. Before them an
// applied shader may get one more pass holding HLSL programs whose texts name the defines the
// input picks and whose samplers it names (installed without compiling), so that the programs'
// generators and the shader's layer steps meet every render path.
//
// A load ends loaded or failed, never in a fault, a hang or an allocation sized from the image,
// and leaves no nod behind. A loaded pass holds programs of its slots' classes only, and values
// that cover its bindings; a loaded layer holds a bitmap or nothing and whole records; pass, shader
// and layer save, load and save again to the same bytes. The steps keep those promises, record
// only records of the custom-material kinds and render-path queries, generate no define text
// longer than the shadow-source bound allows, leave the loading stack as it was and leave no nod
// behind either.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "FuzzPictureLimit.h"
#include "FuzzReader.h"
#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/PlugStart.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/func/FuncShader.h"
#include "plug/func/FuncShaderLayerUV.h"
#include "plug/gpu/PlugFileHlsl.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugParams.h"
#include "plug/shader/PlugShader.h"
#include "plug/shader/PlugShaderOld.h"
#include "plug/shader/PlugShaderPass.h"
#include "plug/shader/RenderPathId.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemFids.h"
#include "system/fid/SystemParamSet.h"
#include "tests/plug/gpu/TestGpuPrograms.h"
#include "tests/plug/shader/TestShader.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Marks the start of the parameter-set part of an input.
constexpr char kParamMarker[] = {'P', 'R', 'M', char(0xA5)};

// The longest define text the generators may write: eight shadow sources' declarations and
// code are under 3 KB.
constexpr u32 kMaxDefineText = 8192;

// A 2 x 2 picture: an uncompressed 24-bit TGA.
std::string SmallTga() {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = 2;
    bytes[14] = 2;
    bytes[16] = 24;
    return bytes + std::string(12, '\x7F');
}

struct SWorld {
    CFuzzFolder Folder{"plugshaderfuzz"};
    CSystemEngine* Engine = nullptr;
    CMwNodRef Loader;
    // The files a parameter set may name: a bitmap, a layer animation, a picture and one that is
    // not there.
    std::vector<CSystemFid*> Files;
    u32 DataLeaves = 0;

    SWorld() {
        FuzzRegisterClasses(
            {g_SystemClassList, g_PlugClassList, g_TestGpuProgramClassList, g_ShaderTestClassList});
        FuzzLimitPictures();
        std::filesystem::create_directories(Folder.File("GameData"));
        Engine = fuzz_engine::Register(Folder.Host());
        FUZZ_CHECK(Engine && Engine->m_MemoryFids && Engine->GetDataFolder()->m_Trees.m_Count == 0);
        Loader.Set(CSystemDummyFidLoader::Get());
        PlugStart();
        CFuncShaderLayerUV* anim = new CFuncShaderLayerUV;
        anim->SetLayerName("Diffuse");
        Files.push_back(SaveFile(new CPlugBitmap, "Param.Texture.Zun"));
        Files.push_back(SaveFile(anim, "Param.FuncShader.Zun"));
        Folder.Write("GameData/Param.tga", SmallTga());
        Files.push_back(FileFid("Param.tga"));
        Files.push_back(FileFid("Missing.Texture.Zun"));
        DataLeaves = Engine->GetDataFolder()->m_Leaves.m_Count;
    }

    CSystemFid* FileFid(const std::string& name) {
        const std::u16string path = platform::FromHostPath(Folder.File("GameData/" + name));
        CSystemFid* fid = Engine->GetFileFid(nullptr, CClassicWideString(path.c_str()), nullptr);
        FUZZ_CHECK(fid != nullptr);
        return fid;
    }
    // Saves a new nod as a file of the data folder; the nod goes, its file id stays.
    CSystemFid* SaveFile(CMwNod* nod, const std::string& name) {
        const CMwNodRef held(nod);
        const std::u16string path = platform::FromHostPath(Folder.File("GameData/" + name));
        CSystemArchive saver;
        FUZZ_CHECK(saver.SaveNodToFile(CClassicWideString(path.c_str()), nod, nullptr, 0, 7, false,
                                       true) == 1);
        FUZZ_CHECK(nod->GetFid() != nullptr);
        return nod->GetFid();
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

// The names a parameter set of this input may use: the loaded nod's layer names, its passes'
// constant names and the layer names of its functions, and a few of no layer.
struct SNames {
    std::vector<CMwId> Ids;

    void Add(CMwId id) { Ids.push_back(id); }
    void AddText(const char* text) {
        CMwId id;
        id.SetFromName(text);
        Ids.push_back(id);
    }
    void AddPass(CPlugShaderPass* pass) {
        for (u32 slot = 0; pass && slot < CPlugShaderPass::SlotCount; ++slot)
            if (CPlugFileGPU* program = pass->GetProgram(slot))
                for (const LoadFxEntry& entry : program->m_LoadFx)
                    Add(entry.m_Name);
    }
    void AddFunc(CFuncShader* func, u32 depth) {
        if (!func || depth >= CFuncShaders::s_MaxDepth)
            return;
        if (func->IsKindOf(CFuncShaderLayerUV::s_ClassId))
            AddText(static_cast<CFuncShaderLayerUV*>(func)->m_LayerName.GetText());
        else if (func->IsKindOf(CFuncShaders::s_ClassId))
            for (u32 i = 0; i < static_cast<CFuncShaders*>(func)->GetCount(); ++i)
                AddFunc(static_cast<CFuncShaders*>(func)->GetAt(i), depth + 1);
    }
    CMwId Pick(CFuzzReader& in) const {
        const u8 b = in.Byte();
        return Ids.empty() ? CMwId() : Ids[b % Ids.size()];
    }
};

// A function built from the input: a layer animation of a name, or a list of up to three.
CMwNodRef MakeFunc(CFuzzReader& in, const SNames& names, u32 depth) {
    CMwNodRef held;
    if ((in.Byte() & 3) == 0 && depth < 3) {
        auto* list = new CFuncShaders;
        held.Set(list);
        for (u32 n = in.Byte() % 4; n > 0; --n) {
            const CMwNodRef item = MakeFunc(in, names, depth + 1);
            list->AddUnique(static_cast<CFuncShader*>(item.Get()));
        }
        return held;
    }
    auto* anim = new CFuncShaderLayerUV;
    held.Set(anim);
    CClassicString text;
    names.Pick(in).GetText(text);
    anim->SetLayerName(text.GetText());
    return held;
}

// Up to 16 records of the four kinds, read from the input.
void MakeParamSet(CFuzzReader& in, const SNames& names, CSystemParamSet& set) {
    const auto pickFid = [&]() -> CSystemFid* {
        const u8 b = in.Byte();
        return b < 0x40 ? nullptr : s_World->Files[b % s_World->Files.size()];
    };
    for (u32 count = 0; count < 16 && in.More(); ++count) {
        const u8 kind = in.Byte();
        if (kind & 4) {
            // A render path (or an id no step asks about) with any value.
            const u8 path = in.Byte() % (RenderPath_Count + 1);
            CMwId id;
            if (path < RenderPath_Count)
                id = g_RenderPathIds[path];
            else
                id.SetFromName("Reflect");
            set.SetParam(CSystemParamId(id, in.Word()));
            continue;
        }
        switch (kind & 3) {
            case 0: {
                CSystemParamShaderFlags flags;
                flags.OverrideFlags = in.Word();
                const u32 view = in.Word();
                flags.VIdMask = u16(view);
                flags.VIdValues = u16(view >> 16);
                flags.ShaderFlags1 = in.Word();
                flags.ShaderFlags2 = in.Word();
                set.SetParam(flags);
                break;
            }
            case 1: {
                CSystemParamFileGpuFx fx(names.Pick(in));
                // Counts out of their fields are refused: the record keeps its storage.
                fx.SetFlags(in.Word());
                fx.SetComponentCount(in.Byte());
                fx.SetElementCount(u32(in.Byte()) | u32(in.Byte()) << 8);
                const u32 rows = std::min(fx.GetElementCount(), 8u);
                for (u32 i = 0; i < rows; ++i) {
                    const u32 words[4] = {in.Word(), in.Word(), in.Word(), in.Word()};
                    std::memcpy(static_cast<void*>(fx.GetValue(i)), words, sizeof words);
                }
                set.SetParam(fx);
                break;
            }
            case 2: {
                const CMwId name = names.Pick(in);
                set.SetParam(CSystemParamPlugSampler(name, pickFid()));
                break;
            }
            case 3: {
                CSystemParamFuncShader funcs;
                for (u32 n = in.Byte() % 4; n > 0; --n) {
                    if (in.Byte() & 1) {
                        funcs.AddFid(pickFid());
                    } else {
                        funcs.AddFid(nullptr);
                        const CMwNodRef func = MakeFunc(in, names, 0);
                        funcs.m_Entries.back().SetFunc(static_cast<CFuncShader*>(func.Get()));
                    }
                }
                set.SetParam(funcs);
                break;
            }
        }
    }
}

// Runs one nod's step with the set and checks what it recorded.
void ApplySet(CMwNod* nod, CSystemParamSet& set) {
    if (!nod)
        return;
    const u32 depth = GetParamSetDepth();
    CSystemParamSet used;
    nod->ApplyParamSets(&set, &used);
    FUZZ_CHECK(GetParamSetDepth() == depth);
    for (u32 i = 0; i < used.GetCount(); ++i) {
        const CSystemParamKind* kind = used.GetParamAt(i)->m_Kind;
        FUZZ_CHECK(kind == &g_SystemParamKindShaderFlags || kind == &g_SystemParamKindFuncShader ||
                   kind == &g_SystemParamKindFileGpuFx || kind == &g_SystemParamKindPlugSampler ||
                   kind == &g_SystemParamKindId ||
                   // A loaded bitmap file's own records join the set.
                   used.GetParamAt(i)->Admits(CPlugBitmapSampler::s_ClassId));
    }
}

// An HLSL program whose text names the table slots the input's bits pick, with up to five
// samplers named after the shadow and projector maps or other names, installed as its result.
CMwNodRef MakeHlslProgram(CFuzzReader& in, bool pixel) {
    const ShaderDefineTable& table = pixel ? GetPixelDefineTable() : GetVertexDefineTable();
    CMwNodRef held(pixel ? static_cast<CMwNod*>(new CPlugFilePHlsl) : new CPlugFileVHlsl);
    auto& program = static_cast<CPlugFileGPU&>(*held.Get());
    const u64 slots = u64(in.Word()) | u64(in.Word()) << 32;
    std::string text;
    for (u32 slot = 0; slot < table.GetCount(); ++slot)
        if ((slots >> slot) & 1)
            text.append(table.GetName(slot)).append("\n");
    program.m_Text.Assign(CClassicStringRef(text.data(), u32(text.size())));
    program.CollectDefines();
    GpuProgramResult result;
    for (u32 i = 0, n = in.Byte() % 6; i < n; ++i) {
        GpuSamplerEntry sampler;
        const u8 name = in.Byte();
        if (name < 0x80)
            sampler.m_Name = GetHlslSamplerId(EHlslSamplerName(name % HlslSampler_Count));
        else if (name < 0xC0)
            sampler.m_Name.SetFromName("Diffuse");
        sampler.m_RegisterKind = (i << 2) | GpuSamplerKind_2D;
        result.Samplers.push_back(sampler);
    }
    FUZZ_CHECK(program.InstallResult(std::move(result), false));
    return held;
}

// The programs' steps, and the bound on what they write.
void ApplyToPrograms(CPlugShaderPass* pass, CSystemParamSet& set) {
    for (u32 slot = 0; pass && slot < CPlugShaderPass::SlotCount; ++slot) {
        CPlugFileGPU* program = pass->GetProgram(slot);
        ApplySet(program, set);
        for (u32 i = 0; program && i < program->m_DefineValues.size(); ++i)
            FUZZ_CHECK(program->m_DefineValues[i].m_Value.GetLength() <= kMaxDefineText);
    }
}

// The steps of the nod and of the passes and layers it holds, with the set of the input.
void ApplyParamPart(CMwNod* nod, CFuzzReader& in) {
    if (nod->IsKindOf(CPlugShaderApply::s_ClassId) && (in.Byte() & 1)) {
        const CMwNodRef vertex = MakeHlslProgram(in, false);
        const CMwNodRef pixel = MakeHlslProgram(in, true);
        const CMwNodRef pass(new CPlugShaderPass);
        auto& added = static_cast<CPlugShaderPass&>(*pass.Get());
        FUZZ_CHECK(
            added.SetProgram(CPlugShaderPass::Vertex, static_cast<CPlugFileGPU*>(vertex.Get())));
        FUZZ_CHECK(
            added.SetProgram(CPlugShaderPass::Pixel, static_cast<CPlugFileGPU*>(pixel.Get())));
        static_cast<CPlugShader*>(nod)->AddPass(&added);
    }
    SNames names;
    if (nod->IsKindOf(CPlugShader::s_ClassId)) {
        auto& shader = static_cast<CPlugShader&>(*nod);
        for (u32 i = 0; i < shader.GetLayerCount(); ++i) {
            CClassicString text;
            shader.GetLayerName(i, text);
            names.AddText(text.GetText());
        }
        for (u32 i = 0; i < shader.GetPassCount(); ++i)
            names.AddPass(shader.GetPass(i));
        names.AddFunc(shader.GetFuncShader(), 0);
    } else if (nod->IsKindOf(CPlugShaderPass::s_ClassId)) {
        names.AddPass(static_cast<CPlugShaderPass*>(nod));
    } else if (nod->IsKindOf(CPlugBitmapSampler::s_ClassId)) {
        names.Add(static_cast<CPlugBitmapSampler*>(nod)->m_Name);
    }
    names.AddText("Diffuse");
    names.AddText("");
    CSystemParamSet set;
    MakeParamSet(in, names, set);

    if (nod->IsKindOf(CPlugShader::s_ClassId)) {
        auto& shader = static_cast<CPlugShader&>(*nod);
        for (u32 i = 0; i < shader.GetPassCount(); ++i) {
            ApplySet(shader.GetPass(i), set);
            ApplyToPrograms(shader.GetPass(i), set);
        }
        for (u32 i = 0; i < shader.GetSamplerCount(); ++i)
            ApplySet(shader.GetSampler(i), set);
        ApplySet(shader.GetSolidWiredApply(), set);
        ApplySet(&shader, set);
        CheckShader(shader);
        for (u32 i = 0; i < shader.GetPassCount(); ++i)
            CheckPass(*shader.GetPass(i));
    } else if (nod->IsKindOf(CPlugShaderPass::s_ClassId)) {
        ApplySet(nod, set);
        ApplyToPrograms(static_cast<CPlugShaderPass*>(nod), set);
        CheckPass(static_cast<CPlugShaderPass&>(*nod));
    } else {
        ApplySet(nod, set);
        CheckLayer(static_cast<CPlugBitmapSampler&>(*nod));
    }
}

// The data folder's leaves made by the input (aliases of the parameter sets' files) go, after
// the nods nobody holds.
void DropNewLeaves() {
    CSystemFids* data = s_World->Engine->GetDataFolder();
    fuzz_engine::ForgetUnheldNods(data);
    while (data->m_Leaves.m_Count > s_World->DataLeaves)
        CSystemEngine::DeleteFid(data->m_Leaves.m_Items[data->m_Leaves.m_Count - 1]);
}

// A loaded legacy shader holds maps, layers, programs and a function of their classes only, in a
// known mode, with the texture coordinates counted from what it holds.
void CheckLegacyShader(CPlugShaderOld& shader) {
    FUZZ_CHECK(shader.m_ShaderMode <= CPlugShaderOld::MaterialMap);
    FUZZ_CHECK(shader.m_Changed == 1);
    for (u32 i = 0; i < CPlugShaderOld::MapCount; ++i)
        FUZZ_CHECK(!shader.GetMap(i) || shader.GetMap(i)->IsKindOf(CPlugBitmapAddress::s_ClassId));
    for (u32 i = 0; i < shader.GetLayerCount(); ++i)
        FUZZ_CHECK(shader.GetLayer(i) && shader.GetLayer(i)->IsKindOf(CPlugBitmapApply::s_ClassId));
    FUZZ_CHECK(!shader.GetFuncShader() || shader.GetFuncShader()->IsKindOf(CFuncShader::s_ClassId));
    const u32 count = shader.m_TexCoordCount;
    shader.RecountTexCoords();
    FUZZ_CHECK(shader.m_TexCoordCount == count);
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
    // The image, and the parameter set after the last marker.
    size_t imageSize = size;
    CFuzzReader params{data, 0};
    for (size_t at = size; at >= sizeof kParamMarker; --at) {
        if (std::memcmp(data + at - sizeof kParamMarker, kParamMarker, sizeof kParamMarker) == 0) {
            imageSize = at - sizeof kParamMarker;
            params = CFuzzReader{data + at, size - at};
            break;
        }
    }
    {
        CClassicBufferMemory image;
        image.Write(data, u32(imageSize));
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
        } else if (nod && nod->IsKindOf(CPlugShaderOld::s_ClassId)) {
            CheckLegacyShader(static_cast<CPlugShaderOld&>(*out));
            FuzzCheckSaveReloads(out);
        }
        if (nod && params.Size != 0 &&
            (nod->IsKindOf(CPlugShaderPass::s_ClassId) || nod->IsKindOf(CPlugShader::s_ClassId) ||
             nod->IsKindOf(CPlugBitmapSampler::s_ClassId)))
            ApplyParamPart(out, params);
    }
    DropNewLeaves();
    fuzz_engine::ClearDataFolder(s_World->Engine->GetDataFolder());
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
