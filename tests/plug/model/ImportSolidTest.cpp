// The whole import road on files nobody on the team wrote: every OBJ and 3DS file of Debian's
// assimp-testmodels (and the package's invalid files) read by our readers and exported to a solid
// with the car import's options. Each solid saves as a ".Solid.Zun" through the file road and
// loads back equal; its visuals, dumped as an OBJ in world space, are read by assimp (an
// independent reader of our output) and meet our reading of the source in the import oracle;
// every visual's index order reaches meshoptimizer's cache miss ratio on its triangles.
#include "platform/HostPath.h"
#include "plug/model/ModelExport.h"
#include "plug/model/ObjReader.h"
#include "plug/model/PlugModel.h"
#include "plug/model/Reader3ds.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisual3D.h"
#include "system/archive/SystemArchive.h"
#include "system/file/ClassicBufferFile.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/support/ImportOracle.h"
#include "tests/plug/support/ModelTriangles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <meshoptimizer.h>
#include <string>
#include <vector>

namespace {

// The options the car import exports with.
const CPlugModelExportOptions kCarImport{nullptr, 1, 0, 1, 1, 0, 1, 1, 0};

class ImportSolid : public CPlugNodCountFixture {
protected:
    // The file read by the reader its name asks for; null when it gives no model.
    static CMwNodRef ReadFile(const std::string& path, bool obj) {
        CClassicBufferFile file;
        EXPECT_EQ(file.Open(CClassicWideString(platform::FromHostPath(path).c_str()), false, false,
                            false, false),
                  1u)
            << path;
        CMwNodRef model(obj ? ReadObj(file) : Read3ds(file, Model3dsReadContext()));
        file.Close();
        return model;
    }

    // The solid saved in the data folder and loaded back (full load) equal.
    void CheckFileRoad(CMwNod* solid, const std::string& what) {
        {
            CSystemArchive saver;
            ASSERT_EQ(saver.SaveNodToFile(Name("Import.Solid.Zun"), solid, nullptr, 0,
                                          kSystemArchiveLoadFull, false, false),
                      1)
                << what;
        }
        CSystemArchive loader;
        CMwNod* out = nullptr;
        ASSERT_EQ(loader.LoadNodFromFile(Name("Import.Solid.Zun"), &out, nullptr,
                                         kSystemArchiveLoadFull, false),
                  1)
            << what;
        const CMwNodRef loaded(out);
        ASSERT_TRUE(loaded->IsKindOf(CPlugSolid::s_ClassId)) << what;
        u32 equal = 0;
        CompareNods(solid, loaded.Get(), &equal);
        EXPECT_EQ(equal, 1u) << what << ": the solid does not load back equal";
    }

    bool CheckFile(const std::string& file, bool obj);
};

// The nodes of a tree, depth first, the node before its children.
void Walk(CPlugTree* node, std::vector<CPlugTree*>& out) {
    out.push_back(node);
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        if (CPlugTree* child = node->GetChild(i))
            Walk(child, out);
}

struct SDump {
    std::string obj;
    u32 visuals = 0;
    u64 triangles = 0;
};

// The visuals of the solid's tree as an OBJ, one group per visual, positions in world space.
// Every index names a vertex of its visual, and every visual's order is the one meshoptimizer's
// cache order reaches on the same triangles.
SDump DumpAndCheckVisuals(CPlugTree* root, const std::string& what) {
    std::vector<CPlugTree*> nodes;
    Walk(root, nodes);
    SDump dump;
    u64 written = 0;
    char line[128];
    for (CPlugTree* node : nodes) {
        CPlugVisual* visual = node->GetVisual();
        if (!visual)
            continue;
        EXPECT_TRUE(visual->IsKindOf(CPlugVisual3D::s_ClassId)) << what;
        if (!visual->IsKindOf(CPlugVisual3D::s_ClassId))
            continue;
        auto* visual3d = static_cast<CPlugVisual3D*>(visual);
        const u16* indices = nullptr;
        const u32 count = visual->GetIndexCount(&indices);
        const u32 vertices = visual->GetVertexCount();
        EXPECT_EQ(count % 3, 0u) << what;
        if (!indices || count == 0)
            continue;
        const std::vector<u32> order(indices, indices + count);
        EXPECT_LT(*std::max_element(order.begin(), order.end()), vertices) << what;
        std::vector<u32> optimized(count);
        meshopt_optimizeVertexCache(optimized.data(), order.data(), count, vertices);
        EXPECT_EQ(meshopt_analyzeVertexCache(order.data(), count, vertices, 16, 0, 0).acmr,
                  meshopt_analyzeVertexCache(optimized.data(), count, vertices, 16, 0, 0).acmr)
            << what << " visual " << dump.visuals;

        Iso4 world;
        node->GetWorldLocation(world, true, nullptr);
        dump.obj += "g visual" + std::to_string(dump.visuals) + "\n";
        const SPlugVertex3D* records = visual3d->GetOwnVertices();
        for (u32 v = 0; v < vertices; ++v) {
            Vec3 p;
            p.SetTransformByIso4(records[v].m_Position, world);
            std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
            dump.obj += line;
        }
        for (u32 i = 0; i + 2 < count; i += 3) {
            std::snprintf(line, sizeof line, "f %llu %llu %llu\n",
                          (unsigned long long)(written + order[i] + 1),
                          (unsigned long long)(written + order[i + 1] + 1),
                          (unsigned long long)(written + order[i + 2] + 1));
            dump.obj += line;
        }
        written += vertices;
        dump.triangles += count / 3;
        ++dump.visuals;
    }
    return dump;
}

bool IsModelFile(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".obj" || ext == ".3ds" || ext == ".3DS" ||
           path.filename() == "testFormatDetection";
}

// The OBJ and 3DS files of a folder of the package (every file of invalid/), relative to the
// package folder, sorted.
std::vector<std::string> PackageFiles(const std::string& sub) {
    std::vector<std::string> files;
    const std::filesystem::path folder(modeltri::kModelFolder);
    for (const auto& entry : std::filesystem::directory_iterator(folder / sub))
        if (entry.is_regular_file() && (sub == "invalid" || IsModelFile(entry.path())))
            files.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// What the dump's reading is compared on where it is not the triangles, the box and the area.
const std::map<std::string, unsigned> kDifferences = {
    // A face whose four corners do not lie in one plane: our figures take its vector area, the
    // dump holds the two triangles the export cut it into.
    {"invalid/malformed.obj", importoracle::kTriangles | importoracle::kBox},
};

// The export of one file's model (read as OBJ or 3DS) with the car import's options: the solid
// goes through the file road, its dump through assimp and the oracle. False when the reader gave
// no model.
bool ImportSolid::CheckFile(const std::string& file, bool obj) {
    using namespace importoracle;
    const CMwNodRef model = ReadFile(modeltri::kModelFolder + file, obj);
    if (!model)
        return false;
    auto& source = static_cast<CPlugModel&>(*model.Get());
    const Figures ours = ModelFigures(&source);
    const CMwNodRef solid = ExportModelSolid(source, kCarImport);
    EXPECT_TRUE(solid && solid->IsKindOf(CPlugSolid::s_ClassId));
    CPlugTree* tree = solid ? static_cast<CPlugSolid*>(solid.Get())->GetTree() : nullptr;
    EXPECT_TRUE(tree);
    if (!tree)
        return true;
    CheckFileRoad(solid.Get(), file);

    const SDump dump = DumpAndCheckVisuals(tree, file);
    EXPECT_EQ(dump.triangles, ours.triangles);
    if (dump.triangles == 0)
        return true;
    const std::string dumped = m_Temp.File("dump.obj");
    WriteWholeFile(dumped, dump.obj);
    Figures theirs;
    std::string error;
    EXPECT_TRUE(AssimpFigures(dumped, AssimpRead::Triangulate, theirs, &error)) << error;
    const auto row = kDifferences.find(file);
    EXPECT_EQ(Compare(ours, theirs,
                      row == kDifferences.end() ? kTriangles | kBox | kArea : row->second, 1e-4),
              "");
    return true;
}

// One suite per format, so that the two run side by side.
class ImportSolidObj : public ImportSolid {};
class ImportSolid3ds : public ImportSolid {};

TEST_F(ImportSolidObj, PackageFilesBecomeSolidsThatAssimpReadsAsTheSource) {
    const std::vector<std::string> files = PackageFiles("OBJ");
    ASSERT_EQ(files.size(), 22u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(CheckFile(file, true));
    }
}

TEST_F(ImportSolid3ds, PackageFilesBecomeSolidsThatAssimpReadsAsTheSource) {
    const std::vector<std::string> files = PackageFiles("3DS");
    // testFormatDetection among them.
    ASSERT_EQ(files.size(), 10u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(CheckFile(file, false));
    }
}

// Every file of the package's invalid/ folder through both readers, never a fault or a leak: the
// OBJ reader makes a model of any text (lines it does not know are passed over), each of which
// still makes a solid; the 3DS reader makes none.
TEST_F(ImportSolid3ds, InvalidFilesThroughBothReaders) {
    const std::vector<std::string> files = PackageFiles("invalid");
    ASSERT_EQ(files.size(), 15u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(CheckFile(file, true));
        EXPECT_FALSE(CheckFile(file, false));
    }
}

// The five named objects of a 3DS file are five named nodes of its solid, each with one visual.
TEST_F(ImportSolid3ds, NamedObjectsBecomeNamedNodes) {
    const CMwNodRef model =
        ReadFile(modeltri::kModelFolder + std::string("3DS/cubes_with_alpha.3DS"), false);
    ASSERT_TRUE(model);
    const CMwNodRef solid = ExportModelSolid(static_cast<CPlugModel&>(*model.Get()), kCarImport);
    CPlugTree* tree = static_cast<CPlugSolid*>(solid.Get())->GetTree();
    ASSERT_TRUE(tree);
    std::vector<CPlugTree*> nodes;
    Walk(tree, nodes);
    std::vector<std::string> named;
    for (CPlugTree* node : nodes)
        if (node->GetVisual())
            named.push_back(node->m_Id.ToString().GetText());
    EXPECT_EQ(named, (std::vector<std::string>{"Quader01", "Quader02", "Quader03", "Quader04",
                                               "Quader05"}));
}

} // namespace
