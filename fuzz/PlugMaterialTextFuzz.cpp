// Fuzzes material descriptions, with the System engine registered once over a temporary install
// folder whose data folder holds two model materials (one in a sub-folder), a TGA picture, a JPEG
// picture and a file that is no picture. Each input is parsed four ways: without folders; with a
// material folder and a texture folder; and into a material given from the start whose custom
// material has slots, colour and real records named as the seeds' keys, once on its own with both
// folders and once built on a model (so that textures reach a loaded shader's layer) without.
//
// Each parse ends with no material or a live one (the given material when there is one); nothing
// outside the data folder is made or changed (the install folder lies three levels below the
// target's own folder, whose other files, a material and a picture among them, are compared after
// every input); the data folder's own files never change; and once the files the input made are
// removed and the folder tree refreshed, exactly as many nods live as before.
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "FuzzPictureLimit.h"
#include "core/nod/MwNod.h"
#include "plug/PlugClasses.h"
#include "plug/PlugStart.h"
#include "plug/model/MaterialText.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugMaterialCustom.h"
#include "plug/shader/PlugShader.h"
#include "system/SystemClasses.h"
#include "system/archive/SystemArchive.h"
#include "system/fid/SystemFids.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {

// The longest description tried: real ones are a few lines.
constexpr size_t kMaxInput = 65536;

// An 8 x 8 JPEG of one colour.
constexpr unsigned char kSkyJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03,
    0x03, 0x03, 0x03, 0x04, 0x03, 0x03, 0x04, 0x05, 0x08, 0x05, 0x05, 0x04, 0x04, 0x05, 0x0a, 0x07,
    0x07, 0x06, 0x08, 0x0c, 0x0a, 0x0c, 0x0c, 0x0b, 0x0a, 0x0b, 0x0b, 0x0d, 0x0e, 0x12, 0x10, 0x0d,
    0x0e, 0x11, 0x0e, 0x0b, 0x0b, 0x10, 0x16, 0x10, 0x11, 0x13, 0x14, 0x15, 0x15, 0x15, 0x0c, 0x0f,
    0x17, 0x18, 0x16, 0x14, 0x18, 0x12, 0x14, 0x15, 0x14, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x03, 0x04,
    0x04, 0x05, 0x04, 0x05, 0x09, 0x05, 0x05, 0x09, 0x14, 0x0d, 0x0b, 0x0d, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0xff, 0xc0,
    0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
    0x01, 0xff, 0xc4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0xff, 0xc4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xc4, 0x00,
    0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x07, 0x08, 0xff, 0xc4, 0x00, 0x14, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01,
    0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x3d, 0x2a, 0xb1, 0x3b, 0xff, 0xd9};

// A 4 x 4 uncompressed 24-bit TGA, bottom-up, of a gradient.
std::string RockTga() {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 4;
    tga[14] = 4;
    tga[16] = 24;
    for (int i = 0; i < 16; ++i)
        tga += {char(i * 16), char(255 - i * 16), char(0x80)};
    return tga;
}

using FileMap = std::map<std::string, std::string>;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every file below the folder, by its path relative to the folder, with its bytes; the folder
// `skip` left out.
FileMap Snapshot(const std::filesystem::path& folder, const std::filesystem::path& skip) {
    FileMap files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        files[std::filesystem::relative(it->path(), folder).string() +
              (it->is_directory() ? "/" : "")] = it->is_directory() ? "" : ReadFile(it->path());
    }
    return files;
}

struct SWorld {
    CFuzzFolder Folder{"plugmaterialtextfuzz"};
    std::filesystem::path Install;
    std::filesystem::path Data;
    CSystemEngine* Engine = nullptr;
    CSystemFids* DataFolder = nullptr;
    FileMap Outside;
    FileMap DataFiles;
    u32 LiveNods = 0;
    // The loader alias file ids share, made on first use: held for the whole run.
    CMwNodRef Loader;

    SWorld() {
        FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
        FuzzLimitPictures();
        Install = std::filesystem::path(Folder.Host()) / "a" / "b" / "c";
        Data = Install / "GameData";
        std::filesystem::create_directories(Data / "Sub");
        std::filesystem::create_directories(Data / "Mat" / "Image");
        Engine = fuzz_engine::Register(Install);
        DataFolder = Engine->GetDataFolder();
        PlugStart();
        Loader.Set(CSystemDummyFidLoader::Get());
        SaveModel(Data / "Stone.Material.Zun", 0x000E0000);
        SaveModel(Data / "Sub" / "Metal.Material.Zun", 0x01AB0000);
        Write(Data / "Mat" / "Image" / "Rock.tga", RockTga());
        Write(Data / "Mat" / "Sky.jpg",
              std::string(reinterpret_cast<const char*>(kSkyJpeg), sizeof kSkyJpeg));
        Write(Data / "Mat" / "Notes.txt", "Model=Stone\n");
        // What a value that climbs out would find or overwrite: a material, a picture, a file.
        std::filesystem::copy_file(Data / "Stone.Material.Zun",
                                   std::filesystem::path(Folder.Host()) / "a" /
                                       "Outside.Material.Zun");
        Write(std::filesystem::path(Folder.Host()) / "Evil.tga", RockTga());
        Write(Install / "Keep.txt", "kept");
        Outside = Snapshot(Folder.Host(), Data);
        DataFiles = Snapshot(Data, {});
        Reset();
        LiveNods = CMwNod::GetLiveNodCount();
    }

    static void Write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        FUZZ_CHECK(out.good());
    }

    // A model material with an inline shader of one layer "Diffuse" without bitmap.
    static void SaveModel(const std::filesystem::path& path, u32 flags) {
        const CMwNodRef shader(new CPlugShaderApply);
        CPlugBitmapApply* layer =
            static_cast<CPlugShaderApply*>(shader.Get())->AddLayer(nullptr, GxTexOp_Modulate, 0);
        FUZZ_CHECK(layer != nullptr);
        layer->m_Name.SetFromName("Diffuse");
        const CMwNodRef model(new CPlugMaterial);
        auto* material = static_cast<CPlugMaterial*>(model.Get());
        material->SetDeviceShader(static_cast<CPlugShader*>(shader.Get()), 0);
        material->m_MaterialFlags = flags;
        CSystemArchive saver;
        const CClassicWideString name(platform::FromHostPath(path.string()).c_str());
        FUZZ_CHECK(saver.SaveNodToFile(name, material, nullptr, 0, kSystemArchiveLoadFull, false,
                                       false) == 1);
    }

    // The data folder as it was at start: the files an input made go, the unheld nods and the
    // folders of the tree too, and the tree is read again from disk.
    void Reset() {
        for (const auto& [name, bytes] : Snapshot(Data, {}))
            if (!DataFiles.count(name))
                std::filesystem::remove_all(Data / name);
        fuzz_engine::ClearDataFolder(DataFolder);
        DataFolder->Refresh(1);
        fuzz_engine::ForgetUnheldNods(DataFolder);
    }
};

SWorld* s_World = nullptr;

// A material of its own custom material: slots "Diffuse" twice, "Detail" and "Shine", colour
// records "Tint" and "Shine", real records "Gloss" and "Shine"; built on the model "Stone" when
// asked.
CMwNodRef Prepared(bool withModel) {
    CMwNodRef material(new CPlugMaterial);
    const CMwNodRef held(new CPlugMaterialCustom);
    auto* custom = static_cast<CPlugMaterialCustom*>(held.Get());
    for (const char* name : {"Diffuse", "Diffuse", "Detail", "Shine"})
        custom->m_BitmapSlots.emplace_back(CMwId::FromName(name), nullptr);
    custom->m_LoadFxColors.emplace_back(CMwId::FromName("Tint"));
    custom->m_LoadFxColors.emplace_back(CMwId::FromName("Shine"));
    custom->m_LoadFxReals.emplace_back(CMwId::FromName("Gloss"));
    custom->m_LoadFxReals.emplace_back(CMwId::FromName("Shine"));
    auto* m = static_cast<CPlugMaterial*>(material.Get());
    m->SetCustomMaterial(custom);
    if (withModel) {
        CMwNodRef model;
        FUZZ_CHECK(LookupNamedMaterial("Stone", CPlugMaterial::s_ClassId, model, false));
        FUZZ_CHECK(m->SetModel(static_cast<CPlugMaterial*>(model.Get())));
    }
    return material;
}

void Parse(CClassicStringRef text, const SMaterialTextFolders& folders, CPlugMaterial* given) {
    const CMwNodRef result(ParseMaterialText(text, folders, given));
    if (given)
        FUZZ_CHECK(result.Get() == given);
    else
        FUZZ_CHECK(!result || (CMwNod::IsValidNod(result.Get()) &&
                               result->IsKindOf(CPlugMaterial::s_ClassId)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_World = new SWorld;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    const CClassicStringRef text(reinterpret_cast<const char*>(data), u32(size));
    const SMaterialTextFolders none;
    const SMaterialTextFolders both{CClassicWideString(u"Mat\\"), CClassicWideString(u"Tex\\")};
    Parse(text, none, nullptr);
    Parse(text, both, nullptr);
    {
        const CMwNodRef alone = Prepared(false);
        Parse(text, both, static_cast<CPlugMaterial*>(alone.Get()));
        const CMwNodRef built = Prepared(true);
        Parse(text, none, static_cast<CPlugMaterial*>(built.Get()));
    }
    FUZZ_CHECK(Snapshot(s_World->Folder.Host(), s_World->Data) == s_World->Outside);
    // The data folder's own files are as they were (new files may have been added).
    const FileMap now = Snapshot(s_World->Data, {});
    for (const auto& [name, bytes] : s_World->DataFiles) {
        const auto found = now.find(name);
        FUZZ_CHECK(found != now.end() && found->second == bytes);
    }
    s_World->Reset();
    if (CMwNod::GetLiveNodCount() != s_World->LiveNods)
        fprintf(stderr, "live %u, at start %u\n", CMwNod::GetLiveNodCount(), s_World->LiveNods);
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == s_World->LiveNods);
    return 0;
}
