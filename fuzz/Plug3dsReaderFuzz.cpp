// Fuzzes the 3DS reader with the core, system and plug classes registered and the System engine
// made once over a temporary install folder whose data folder holds a model material and two
// descriptions ("Red" built on it, "Blue" naming it). Each input is read as a 3DS file from a
// memory stream without materials and, when its first byte is odd, again with them.
//
// A reading ends with no model or a model whose root is "KorvaneDummy"; every mesh passes the
// load check of meshes; the tree is a tree (every child names its parent, no node is met twice)
// of at most 1024 levels; the model saves, loads and saves again to the same bytes (when its
// image nests no deeper than an archive reads); it goes on to the export to a solid with the car
// import's options (the solid's tree walked, the solid saved and its save reloaded); and once all
// is released and the data folder reset, exactly as many nods live as before.
#include "FuzzArchive.h"
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "FuzzGenerationBounds.h"
#include "FuzzPictureLimit.h"
#include "FuzzSolid.h"
#include "core/base/ClassicBuffer.h"
#include "plug/PlugClasses.h"
#include "plug/PlugStart.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/model/MaterialText.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/Reader3ds.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFids.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// The longest input tried: the largest 3DS file of the seeds is about 90 KB.
constexpr size_t kMaxInput = 131072;

struct SWorld {
    CFuzzFolder Folder{"plug3dsreaderfuzz"};
    std::filesystem::path Data;
    CSystemEngine* Engine = nullptr;
    CSystemFids* DataFolder = nullptr;
    std::set<std::string> DataFiles;
    u32 LiveNods = 0;
    // The loader alias file ids share, made on first use: held for the whole run.
    CMwNodRef Loader;
    // An applied shader held for the whole run, and with it the default texture, which every
    // shader an export makes would otherwise look for on disk again.
    CMwNodRef Shader;

    SWorld() {
        FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
        FuzzLimitPictures();
        const std::filesystem::path install = Folder.Host();
        Data = install / "GameData";
        std::filesystem::create_directories(Data);
        Engine = fuzz_engine::Register(install);
        DataFolder = Engine->GetDataFolder();
        PlugStart();
        Loader.Set(CSystemDummyFidLoader::Get());
        SaveDefaultTexture(install / "Resource/Media/Texture/NoBitmap.Texture.Zun");
        Shader.Set(new CPlugShaderApply);
        FUZZ_CHECK(CPlugShaderApply::GetDefaultTexture() != nullptr);
        SaveModel(Data / "Stone.Material.Zun");
        Write(Data / "Red.Material.txt", "Model=Stone\nCollisionId=Sand\n");
        Write(Data / "Blue.Material.txt", "Name=Stone\n");
        for (const auto& entry : std::filesystem::directory_iterator(Data))
            DataFiles.insert(entry.path().filename().string());
        // Both descriptions give a material: the material road is open to the inputs.
        for (const char16_t* name : {u"Red.Material.txt", u"Blue.Material.txt"}) {
            const CMwNodRef material(
                LoadMaterialText(CClassicWideString(name), SMaterialTextFolders()));
            FUZZ_CHECK(material);
        }
        Reset();
        LiveNods = CMwNod::GetLiveNodCount();
    }

    static void Write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        FUZZ_CHECK(out.good());
    }

    // The default texture's resource: a bitmap over a generated 8 x 8 image.
    static void SaveDefaultTexture(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        const CMwNodRef image(new CPlugFileGen);
        static_cast<CPlugFileGen*>(image.Get())->GeneratePlain({1.0f, 1.0f, 1.0f, 1.0f}, 8, 8, 4);
        const CMwNodRef bitmap(new CPlugBitmap);
        static_cast<CPlugBitmap*>(bitmap.Get())->SetImage(static_cast<CPlugFileImg*>(image.Get()));
        CSystemArchive saver;
        const CClassicWideString name(platform::FromHostPath(path.string()).c_str());
        FUZZ_CHECK(saver.SaveNodToFile(name, bitmap.Get(), nullptr, 0, kSystemArchiveLoadFull,
                                       false, false) == 1);
    }

    // A model material with an inline shader of one layer "Diffuse" without bitmap.
    static void SaveModel(const std::filesystem::path& path) {
        const CMwNodRef shader(new CPlugShaderApply);
        CPlugBitmapApply* layer =
            static_cast<CPlugShaderApply*>(shader.Get())->AddLayer(nullptr, GxTexOp_Modulate, 0);
        FUZZ_CHECK(layer != nullptr);
        layer->m_Name.SetFromName("Diffuse");
        const CMwNodRef model(new CPlugMaterial);
        auto* material = static_cast<CPlugMaterial*>(model.Get());
        material->SetDeviceShader(static_cast<CPlugShader*>(shader.Get()), 0);
        CSystemArchive saver;
        const CClassicWideString name(platform::FromHostPath(path.string()).c_str());
        FUZZ_CHECK(saver.SaveNodToFile(name, material, nullptr, 0, kSystemArchiveLoadFull, false,
                                       false) == 1);
    }

    bool HasNewFiles() const {
        for (const auto& entry : std::filesystem::directory_iterator(Data))
            if (!DataFiles.count(entry.path().filename().string()))
                return true;
        return false;
    }

    // The data folder as it was at start: files an input made go, the unheld nods and the
    // folders of the tree too, and the tree is read again from disk.
    void Reset() {
        for (const auto& entry : std::filesystem::directory_iterator(Data))
            if (!DataFiles.count(entry.path().filename().string()))
                std::filesystem::remove_all(entry.path());
        fuzz_engine::ClearDataFolder(DataFolder);
        DataFolder->Refresh(1);
        fuzz_engine::ForgetUnheldNods(DataFolder);
    }
};

SWorld* s_World = nullptr;

void CheckMesh(CPlugModelMesh* mesh) {
    FUZZ_CHECK(mesh && CMwNod::IsValidNod(mesh));
    FUZZ_CHECK(mesh->FindBrokenRule() == nullptr);
}

// The tree below the root, depth first over an explicit stack: every child names its parent, no
// node is met twice, no node lies deeper than the limit, every lod mesh's meshes are whole.
void CheckTree(CPlugModelTree* root) {
    std::set<CPlugModelTree*> seen;
    std::vector<std::pair<CPlugModelTree*, u32>> stack{{root, 1}};
    while (!stack.empty()) {
        const auto [node, level] = stack.back();
        stack.pop_back();
        FUZZ_CHECK(node && CMwNod::IsValidNod(node));
        FUZZ_CHECK(seen.insert(node).second);
        FUZZ_CHECK(level <= CPlugModelTree::s_MaxDepth);
        for (u32 i = 0; i < node->m_LodMeshes.m_Count; ++i) {
            const CPlugModelLodMesh* lod = node->m_LodMeshes.m_Items[i];
            FUZZ_CHECK(lod);
            for (u32 l = 0; l < lod->GetLevelCount(); ++l)
                for (u32 m = 0; m < lod->m_Levels[l].m_Meshes.size(); ++m)
                    CheckMesh(lod->GetLevelMesh(l, m));
        }
        for (u32 i = 0; i < node->GetChildCount(); ++i) {
            FUZZ_CHECK(node->GetChild(i)->GetParent() == node);
            stack.emplace_back(node->GetChild(i), level + 1);
        }
    }
}

void ReadAndCheck(const u8* data, size_t size, u32 loadMaterials) {
    CClassicBufferMemory memory;
    memory.Write(data, u32(size));
    memory.Rewind();
    Model3dsReadContext context;
    context.LoadMaterials = loadMaterials;
    const CMwNodRef model(Read3ds(memory, context));
    if (!model)
        return;
    auto* m = static_cast<CPlugModel*>(model.Get());
    CPlugModelTree* root = m->GetModelTree();
    FUZZ_CHECK(root && root->GetParent() == nullptr && root->m_Id.GetChars() &&
               std::strcmp(root->m_Id.GetChars(), "KorvaneDummy") == 0);
    CheckTree(root);
    // A deep chain of nodes is read whole but its save is refused past the archive's nesting cap.
    FuzzCheckSaveReloads(model.Get());
    FuzzCheckExportSolid(*m, g_FuzzCarImportOptions, true);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_World = new SWorld;
    FuzzLowerGenerationBounds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    ReadAndCheck(data, size, 0);
    // Only a reading with materials touches the data folder; nothing to undo when it loaded
    // nothing.
    if (size != 0 && (data[0] & 1)) {
        ReadAndCheck(data, size, 1);
        if (CMwNod::GetLiveNodCount() != s_World->LiveNods || s_World->HasNewFiles())
            s_World->Reset();
    }
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == s_World->LiveNods);
    return 0;
}
