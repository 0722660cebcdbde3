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
#include "plug/visual/PlugVisualIndexed.h"
#include "system/archive/SystemArchive.h"
#include "system/file/ClassicBufferFile.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"
#include "tests/plug/support/ImportOracle.h"
#include "tests/plug/support/ModelTriangles.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <meshoptimizer.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The options the car import exports with, and the same without the vertex-cache order.
const CPlugModelExportOptions kCarImport{nullptr, 1, 0, 1, 1, 0, 1, 1, 0};
const CPlugModelExportOptions kPolygonOrder{nullptr, 1, 0, 1, 0, 0, 1, 1, 0};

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

    // The solid saved in the data folder and loaded back (full load) equal; the loaded solid.
    CMwNodRef CheckFileRoad(CMwNod* solid, const std::string& what) {
        {
            CSystemArchive saver;
            EXPECT_EQ(saver.SaveNodToFile(Name("Import.Solid.Zun"), solid, nullptr, 0,
                                          kSystemArchiveLoadFull, false, false),
                      1)
                << what;
        }
        CSystemArchive loader;
        CMwNod* out = nullptr;
        EXPECT_EQ(loader.LoadNodFromFile(Name("Import.Solid.Zun"), &out, nullptr,
                                         kSystemArchiveLoadFull, false),
                  1)
            << what;
        const CMwNodRef loaded(out);
        if (!loaded || !loaded->IsKindOf(CPlugSolid::s_ClassId)) {
            ADD_FAILURE() << what << ": no solid loaded";
            return CMwNodRef();
        }
        u32 equal = 0;
        CompareNods(solid, loaded.Get(), &equal);
        EXPECT_EQ(equal, 1u) << what << ": the solid does not load back equal";
        return loaded;
    }

    bool CheckFile(const std::string& file, bool obj);
    // The last solid's dump: its visuals and assimp's figures of it.
    struct {
        u32 visuals = 0;
        importoracle::Figures figures;
    } m_LastDump;
    bool CheckPath(const std::string& path, const std::string& file, bool obj);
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
// Every index names a vertex of its visual, and every visual's order reaches the cache miss ratio
// that meshoptimizer's cache order reaches on the same visual's triangles in polygon order (the
// visuals of `polygonOrder`, the tree exported without the order, met in the same walk).
SDump DumpAndCheckVisuals(CPlugTree* root, CPlugTree* polygonOrder, const std::string& what) {
    std::vector<CPlugTree*> unordered;
    Walk(polygonOrder, unordered);
    std::vector<CPlugTree*> nodes;
    Walk(root, nodes);
    SDump dump;
    u64 written = 0;
    char line[128];
    EXPECT_EQ(nodes.size(), unordered.size()) << what;
    for (size_t n = 0; n < nodes.size(); ++n) {
        CPlugTree* node = nodes[n];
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
        CPlugVisual* plain = n < unordered.size() ? unordered[n]->GetVisual() : nullptr;
        const u16* plainIndices = nullptr;
        if (!plain || plain->GetIndexCount(&plainIndices) != count || !plainIndices) {
            ADD_FAILURE() << what << ": the visuals without the cache order differ";
        } else {
            const std::vector<u32> polygons(plainIndices, plainIndices + count);
            std::vector<u32> optimized(count);
            meshopt_optimizeVertexCache(optimized.data(), polygons.data(), count, vertices);
            EXPECT_EQ(meshopt_analyzeVertexCache(order.data(), count, vertices, 16, 0, 0).acmr,
                      meshopt_analyzeVertexCache(optimized.data(), count, vertices, 16, 0, 0).acmr)
                << what << " visual " << dump.visuals;
        }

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
    return CheckPath(modeltri::kModelFolder + file, file, obj);
}

bool ImportSolid::CheckPath(const std::string& path, const std::string& file, bool obj) {
    using namespace importoracle;
    m_LastDump = {};
    const CMwNodRef model = ReadFile(path, obj);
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

    const CMwNodRef plain = ExportModelSolid(source, kPolygonOrder);
    const SDump dump =
        DumpAndCheckVisuals(tree, static_cast<CPlugSolid*>(plain.Get())->GetTree(), file);
    EXPECT_EQ(dump.triangles, ours.triangles);
    if (dump.triangles == 0)
        return true;
    const std::string dumped = m_Temp.File("dump.obj");
    WriteWholeFile(dumped, dump.obj);
    Figures theirs;
    std::string error;
    EXPECT_TRUE(AssimpFigures(dumped, AssimpRead::Triangulate, theirs, &error)) << error;
    m_LastDump = {dump.visuals, theirs};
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

// An OBJ group of 16 400 separate quads (65 600 positions) needs more vertices than one visual's
// 16-bit indices name: its solid holds it in several visuals that together hold every triangle,
// and its dump meets assimp's reading of the file itself.
TEST_F(ImportSolidObj, GroupTooLargeForOneVisual) {
    constexpr int kQuads = 16400;
    std::string text = "g Tiles\n";
    for (int q = 0; q < kQuads; ++q) {
        const std::string x = std::to_string(q % 160 * 2), z = std::to_string(q / 160 * 2);
        const std::string x1 = std::to_string(q % 160 * 2 + 1),
                          z1 = std::to_string(q / 160 * 2 + 1);
        text += "v " + x + " 0 " + z + "\nv " + x + " 0 " + z1 + "\nv " + x1 + " 0 " + z1 + "\nv " +
                x1 + " 0 " + z + "\n";
    }
    for (int q = 0; q < kQuads; ++q)
        text += "f " + std::to_string(4 * q + 1) + " " + std::to_string(4 * q + 2) + " " +
                std::to_string(4 * q + 3) + " " + std::to_string(4 * q + 4) + "\n";
    const std::string tiles = m_Temp.File("tiles.obj");
    WriteWholeFile(tiles, text);
    const CLogWatch log;
    EXPECT_TRUE(CheckPath(tiles, "tiles", true));
    EXPECT_NE(log.Since().find("needs more than 65536 visual vertices; cut into 2 parts"),
              std::string::npos)
        << log.Since();
    EXPECT_GE(m_LastDump.visuals, 2u);
    importoracle::Figures source;
    ASSERT_TRUE(
        importoracle::AssimpFigures(tiles, importoracle::AssimpRead::Triangulate, source, nullptr));
    EXPECT_EQ(source.triangles, u64(2 * kQuads));
    EXPECT_EQ(importoracle::Compare(
                  m_LastDump.figures, source,
                  importoracle::kTriangles | importoracle::kBox | importoracle::kArea, 1e-4),
              "");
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

// 3DS files that assimp's exporter writes from other formats take the same road.
TEST_F(ImportSolid3ds, FilesWrittenByAssimpsExporter) {
    for (const char* source : {"OBJ/spider.obj", "Collada/duck.dae"}) {
        SCOPED_TRACE(source);
        const std::string path = m_Temp.File("exported.3ds");
        RunCommand(std::string("assimp export ") + modeltri::kModelFolder + source + " " + path);
        EXPECT_TRUE(CheckPath(path, source, false));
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

// The body of a nod, references written as indexes into the table.
std::string TableBody(CMwNod& nod, const std::vector<CMwNod*>& table) {
    CNodTableArchive archive(table);
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    nod.Archive(archive);
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

// The words of the line of the listing that starts with the chunk id, after the id.
std::vector<std::string> ChunkWords(const std::string& listing, const std::string& chunk) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(chunk + " ", 0) == 0) {
            std::istringstream words(line.substr(chunk.size()));
            std::vector<std::string> out;
            for (std::string word; words >> word;)
                out.push_back(word);
            return out;
        }
    return {};
}

// The solid of a 3DS file of five named objects, saved and loaded back, listed by decoders written
// from the stored layout alone: the solid's chunk names its tree; the nodes carry the five names,
// each with an indexed triangle visual and neither surface nor generator; every visual's body ends
// with its nested index buffer, as many indices as the visual holds.
TEST_F(ImportSolid3ds, SavedSolidListedByIndependentDecoders) {
    const CMwNodRef model =
        ReadFile(modeltri::kModelFolder + std::string("3DS/cubes_with_alpha.3DS"), false);
    ASSERT_TRUE(model);
    const CMwNodRef exported = ExportModelSolid(static_cast<CPlugModel&>(*model.Get()), kCarImport);
    const CMwNodRef loaded = CheckFileRoad(exported.Get(), "cubes_with_alpha");
    ASSERT_TRUE(loaded);
    auto& solid = static_cast<CPlugSolid&>(*loaded.Get());
    std::vector<CPlugTree*> nodes;
    Walk(solid.GetTree(), nodes);
    std::vector<CMwNod*> table = {&solid};
    table.insert(table.end(), nodes.begin(), nodes.end());
    for (CPlugTree* node : nodes)
        if (node->GetVisual())
            table.push_back(node->GetVisual());

    const std::string python = std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR;
    const std::string treeDecoder = python + "/tests/plug/tree/tree_chunks.py ";
    const std::string visualDecoder = python + "/tests/plug/visual/visual_reader.py --summary ";
    const std::string body = m_Temp.File("body.dat");
    WriteWholeFile(body, TableBody(solid, table));
    EXPECT_EQ(ChunkWords(RunCommand(treeDecoder + body), "0900500D"),
              (std::vector<std::string>{"use", "1", "tree", "1"}));

    std::vector<std::string> named;
    for (CPlugTree* node : nodes) {
        WriteWholeFile(body, TableBody(*node, table));
        const std::string listing = RunCommand(treeDecoder + body);
        const std::vector<std::string> visual = ChunkWords(listing, "0904F016");
        ASSERT_EQ(visual.size(), 4u) << listing;
        EXPECT_EQ(visual[2], "-") << "a surface: " << listing;
        EXPECT_EQ(visual[3], "-") << "a generator: " << listing;
        if (visual[0] == "-")
            continue;
        CMwNod* held = table.at(std::stoul(visual[0]));
        ASSERT_TRUE(held->IsKindOf(CPlugVisualIndexedTriangles::s_ClassId));
        const std::vector<std::string> id = ChunkWords(listing, "0904F00D");
        ASSERT_FALSE(id.empty()) << listing;
        named.push_back(id[0]);

        auto& triangles = static_cast<CPlugVisualIndexedTriangles&>(*held);
        CNodIndexArchive archive;
        auto* memory = new CClassicBufferMemory;
        archive.SetBuffer(memory);
        archive.m_Writing = 1;
        EXPECT_EQ(triangles.Archive(archive), 0u);
        WriteWholeFile(
            body, std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize()));
        const std::string summary = RunCommand(visualDecoder + body);
        const u16* indices = nullptr;
        const u32 count = triangles.GetIndexCount(&indices);
        EXPECT_NE(summary.find("\nindices " + std::to_string(count) + " largest " +
                               std::to_string(triangles.GetVertexCount() - 1) + "\n"),
                  std::string::npos)
            << summary;
    }
    EXPECT_EQ(named, (std::vector<std::string>{"Quader01", "Quader02", "Quader03", "Quader04",
                                               "Quader05"}));
}

} // namespace
