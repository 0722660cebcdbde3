// Model files read into memory structures, the engine's readers against assimp's, on the same
// bytes in memory:
// - ReadObj from a memory stream against Assimp::Importer::ReadFileFromMemory (data, size, 0,
//   "obj"): its load alone, no post-processing. One importer serves every round; on both sides
//   the result of the operation before (model or scene) is freed untimed.
// - Read3ds (without materials) from a memory stream against ReadFileFromMemory (data, size, 0,
//   "3ds"), the same way; our side includes the clean-up and the smoothing normals.
// - The import to a solid (ImportObj, Import3ds): the reader over the bytes in memory, then
//   ExportModelSolid with the car import's options (saving excluded), against the same load
//   alone of assimp; the solid before is released untimed. ImportStages/<format>/<file> times
//   the import's steps apart (medians, ms): read_ms the reader (for 3DS with its clean-up and
//   smoothing), visual_ms every mesh turned into a visual in polygon order (grouping, clipping,
//   filling), cache_ms what the vertex-cache order adds to that, export_ms ExportModelSolid
//   whole; rest_ms = export_ms - visual_ms - cache_ms is the tree, the solid and its ids.
//   Import3ds has two more peers: assimp's load followed by meshopt_optimizeVertexCache on each
//   of the scene's meshes (its triangles gathered into an index list first; load_order), and
//   assimp's load whose meshes are welded by meshoptimizer (meshopt_generateVertexRemapMulti over
//   positions and, where present, normals and first texture coordinates, then the index and
//   vertex buffers remapped) before the same order (weld_order): the import's work, whose
//   visuals share their vertices as the welded meshes do (counters visual_vertices and
//   weld_vertices).
//   ImportObjGrid/n imports an OBJ grid of about n triangles made in memory (shared vertices with
//   normals) the same way, its counters per triangle on both sides; ImportObjGridWithoutNormals/n
//   the same grid without normals (the export computes face normals).
// The inputs: OBJ and 3DS files of Debian's assimp-testmodels (bench/install-inputs.sh), and three
// larger ones of each format that assimp's own exporter makes at start, into a temporary folder,
// from models of the same package. Counters beside BenchPair's: project_mb_s and peer_mb_s (input
// bytes), and faces (the polygons read; the same on both sides for OBJ files, or the benchmark
// fails; for 3DS files assimp's count, which keeps the faces with two corners at one position
// that the clean-up drops, may only be larger).
#include "BenchFileFolder.h"
#include "BenchPair.h"
#include "BenchPlugEngine.h"
#include "core/base/ClassicBuffer.h"
#include "plug/model/MeshToVisual.h"
#include "plug/model/ModelExport.h"
#include "plug/model/ObjReader.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/Reader3ds.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisual.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <meshoptimizer.h>
#include <string>
#include <vector>

namespace {

constexpr const char* kPackage = "assimp-testmodels";
constexpr const char* kModels = "/usr/share/assimp/models/";
// The export options of the car geometry import.
const CPlugModelExportOptions kCarImport{nullptr, 1, 0, 1, 1, 0, 1, 1, 0};

// A file of the package, or one made from a model of another format.
struct SInput {
    const char* Name;
    const char* Path;
    bool Made;
};

// The 3DS files: two of the package and three made the same way as the OBJ ones.
const SInput k3dsInputs[] = {
    {"fels", "3DS/fels.3ds", false},
    {"testFormatDetection", "3DS/testFormatDetection", false},
    {"human_from_zae", "Collada/human.zae", true},
    {"yxa_1_from_blend", "BLEND/yxa_1.blend", true},
    {"2CylinderEngine_from_glb", "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", true},
};

const SInput kInputs[] = {
    {"WusonOBJ", "OBJ/WusonOBJ.obj", false},
    {"regr01", "OBJ/regr01.obj", false},
    {"spider", "OBJ/spider.obj", false},
    {"human_from_zae", "Collada/human.zae", true},
    {"yxa_1_from_blend", "BLEND/yxa_1.blend", true},
    {"2CylinderEngine_from_glb", "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", true},
};

// The temporary folder of the made files, removed at exit.
const std::filesystem::path& MadeFolder() {
    static const CBenchTempFolder folder("import-bench");
    static const std::filesystem::path path(folder.m_Host);
    return path;
}

// The file of the input in the format (made on first use); empty with the reason in *error when
// it is not there.
std::string PathOf(const SInput& input, const std::string& format, std::string* error) {
    const std::string source = std::string(kModels) + input.Path;
    if (!std::filesystem::exists(source)) {
        *error =
            source + " is missing: install the package " + kPackage + " (bench/install-inputs.sh)";
        return {};
    }
    if (!input.Made)
        return source;
    const std::string made = (MadeFolder() / (std::string(input.Name) + "." + format)).string();
    if (std::filesystem::exists(made))
        return made;
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(source, 0);
    Assimp::Exporter exporter;
    if (!scene || exporter.Export(scene, format.c_str(), made) != AI_SUCCESS) {
        *error = "assimp could not make a " + format + " file of " + source;
        return {};
    }
    return made;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input's bytes, and a memory stream over them that the readers rewind.
struct SLoadedInput {
    std::string Bytes;
    CClassicBufferMemory Stream;
};

// Registers the engine and loads the input in the format; false (the benchmark skipped with the
// reason) when the file is not there.
bool LoadInput(benchmark::State& state, const SInput& input, const char* format,
               SLoadedInput& loaded) {
    RegisterPlugBenchEngine("import-bench-engine");
    std::string error;
    const std::string path = PathOf(input, format, &error);
    if (path.empty()) {
        state.SkipWithError(error.c_str());
        return false;
    }
    loaded.Bytes = ReadBytes(path);
    loaded.Stream.Write(loaded.Bytes.data(), u32(loaded.Bytes.size()));
    return true;
}

u64 FacesOf(const aiScene* scene) {
    u64 faces = 0;
    for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m)
        faces += scene->mMeshes[m]->mNumFaces;
    return faces;
}

// The polygons of every mesh of the tree.
u64 TreePolygonsOf(CPlugModel* model) {
    u64 polygons = 0;
    CPlugModelTreeIterator walk;
    walk.Start(model ? model->GetModelTree() : nullptr, true);
    while (CPlugModelTree* node = walk.Step())
        for (u32 i = 0; i < node->m_LodMeshes.m_Count; ++i)
            polygons += node->m_LodMeshes.m_Items[i]->GetLevelMesh(0, 0)->GetPolyCount();
    return polygons;
}

// The reader against assimp's load alone. Both sides read the same faces of an OBJ file; of a
// 3DS file assimp keeps faces the clean-up drops, so ours may only be fewer.
void ReadFile(benchmark::State& state, const SInput& input, bool obj) {
    const char* format = obj ? "obj" : "3ds";
    SLoadedInput loaded;
    if (!LoadInput(state, input, format, loaded))
        return;
    const std::string& bytes = loaded.Bytes;
    CMwNodRef model;
    Assimp::Importer importer;
    const Model3dsReadContext context;
    bench::InterleaveWithSetup(
        state,
        [&] {
            model.Set(nullptr);
            loaded.Stream.Rewind();
        },
        [&] { model.Set(obj ? ReadObj(loaded.Stream) : Read3ds(loaded.Stream, context)); },
        [&] { importer.FreeScene(); },
        [&] {
            benchmark::DoNotOptimize(
                importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, format));
        });
    const u64 ours = TreePolygonsOf(static_cast<CPlugModel*>(model.Get()));
    const u64 theirs = FacesOf(importer.GetScene());
    if (ours == 0 || ours > theirs || (obj && ours != theirs)) {
        const std::string message = "the two sides read different faces: " + std::to_string(ours) +
                                    " here, " + std::to_string(theirs) + " in assimp";
        state.SkipWithError(message.c_str());
        return;
    }
    state.counters["faces"] = double(theirs);
    state.counters["bytes"] = double(bytes.size());
    state.counters["project_mb_s"] = double(bytes.size()) / state.counters["project_ns"] * 1e3;
    state.counters["peer_mb_s"] = double(bytes.size()) / state.counters["peer_ns"] * 1e3;
}

// The triangles of every visual of the tree.
u64 TrianglesOf(CPlugTree* node) {
    u64 triangles = 0;
    if (CPlugVisual* visual = node->GetVisual()) {
        const u16* indices = nullptr;
        triangles += visual->GetIndexCount(&indices) / 3;
    }
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        if (CPlugTree* child = node->GetChild(i))
            triangles += TrianglesOf(child);
    return triangles;
}

// The vertices of every visual of the tree.
u64 VisualVerticesOf(CPlugTree* node) {
    u64 vertices = 0;
    if (CPlugVisual* visual = node->GetVisual())
        vertices += visual->GetVertexCount();
    for (u32 i = 0; i < node->GetChildCount(); ++i)
        if (CPlugTree* child = node->GetChild(i))
            vertices += VisualVerticesOf(child);
    return vertices;
}

// The triangles of the mesh as one index list.
void TriangleIndicesOf(const aiMesh& mesh, std::vector<unsigned>& indices) {
    indices.clear();
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
        if (mesh.mFaces[f].mNumIndices == 3)
            indices.insert(indices.end(), mesh.mFaces[f].mIndices, mesh.mFaces[f].mIndices + 3);
}

// The vertex-cache order of every triangle mesh of the scene, as meshoptimizer gives it: the
// work assimp's load leaves to the caller that the import does.
void OrderSceneForVertexCache(const aiScene* scene, std::vector<unsigned>& indices,
                              std::vector<unsigned>& ordered) {
    for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m) {
        const aiMesh& mesh = *scene->mMeshes[m];
        TriangleIndicesOf(mesh, indices);
        ordered.resize(indices.size());
        meshopt_optimizeVertexCache(ordered.data(), indices.data(), indices.size(),
                                    mesh.mNumVertices);
        benchmark::DoNotOptimize(ordered.data());
    }
}

// What welding assimp's meshes leaves: each mesh's vertex attributes and indices, remapped.
struct SWeldedScene {
    std::vector<unsigned> Indices;
    std::vector<unsigned> Remap;
    std::vector<unsigned> Welded;
    std::vector<aiVector3D> Positions;
    std::vector<aiVector3D> Normals;
    std::vector<aiVector3D> Uvs;
    std::vector<unsigned> Ordered;
    u64 Vertices = 0;
};

// Every triangle mesh of the scene welded as a caller of meshoptimizer welds it (vertices equal
// in position and, where the mesh has them, normal and first texture coordinates become one),
// then ordered for the vertex cache: the work the import does on its visuals.
void WeldAndOrderScene(const aiScene* scene, SWeldedScene& w) {
    w.Vertices = 0;
    for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m) {
        const aiMesh& mesh = *scene->mMeshes[m];
        TriangleIndicesOf(mesh, w.Indices);
        const size_t n = mesh.mNumVertices;
        meshopt_Stream streams[3];
        size_t count = 0;
        streams[count++] = {mesh.mVertices, sizeof(aiVector3D), sizeof(aiVector3D)};
        if (mesh.mNormals)
            streams[count++] = {mesh.mNormals, sizeof(aiVector3D), sizeof(aiVector3D)};
        if (mesh.mTextureCoords[0])
            streams[count++] = {mesh.mTextureCoords[0], sizeof(aiVector3D), sizeof(aiVector3D)};
        w.Remap.resize(n);
        const size_t welded = meshopt_generateVertexRemapMulti(w.Remap.data(), w.Indices.data(),
                                                               w.Indices.size(), n, streams, count);
        w.Welded.resize(w.Indices.size());
        meshopt_remapIndexBuffer(w.Welded.data(), w.Indices.data(), w.Indices.size(),
                                 w.Remap.data());
        const auto remapStream = [&](const aiVector3D* from, std::vector<aiVector3D>& to) {
            to.resize(welded);
            if (from)
                meshopt_remapVertexBuffer(to.data(), from, n, sizeof(aiVector3D), w.Remap.data());
        };
        remapStream(mesh.mVertices, w.Positions);
        remapStream(mesh.mNormals, w.Normals);
        remapStream(mesh.mTextureCoords[0], w.Uvs);
        w.Ordered.resize(w.Welded.size());
        meshopt_optimizeVertexCache(w.Ordered.data(), w.Welded.data(), w.Welded.size(), welded);
        benchmark::DoNotOptimize(w.Ordered.data());
        benchmark::DoNotOptimize(w.Positions.data());
        w.Vertices += welded;
    }
}

// The import of the file to a solid against assimp's load alone of the same bytes; a 3DS file
// also against assimp's load followed by meshoptimizer's vertex-cache order of its meshes
// (counters load_order_ns and ratio_load_order), since the import orders its visuals too, and
// against that load with its meshes welded before the order (weld_order_ns, ratio_weld_order),
// since the import's visuals share their vertices.
void ImportFile(benchmark::State& state, const SInput& input, bool obj) {
    const char* format = obj ? "obj" : "3ds";
    SLoadedInput loaded;
    if (!LoadInput(state, input, format, loaded))
        return;
    const std::string& bytes = loaded.Bytes;
    CClassicBufferMemory& stream = loaded.Stream;
    CMwNodRef solid;
    Assimp::Importer importer;
    const Model3dsReadContext context;
    const auto setup = [&] {
        solid.Set(nullptr);
        stream.Rewind();
    };
    const auto import = [&] {
        const CMwNodRef model(obj ? ReadObj(stream) : Read3ds(stream, context));
        if (model)
            solid = ExportModelSolid(static_cast<CPlugModel&>(*model.Get()), kCarImport);
    };
    const auto freeScene = [&] { importer.FreeScene(); };
    const auto load = [&] {
        benchmark::DoNotOptimize(
            importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, format));
    };
    std::vector<unsigned> indices, ordered;
    const auto loadAndOrder = [&] {
        load();
        OrderSceneForVertexCache(importer.GetScene(), indices, ordered);
    };
    SWeldedScene welded;
    const auto loadWeldAndOrder = [&] {
        load();
        WeldAndOrderScene(importer.GetScene(), welded);
    };
    if (obj)
        bench::InterleaveWithSetup(state, setup, import, freeScene, load);
    else
        bench::InterleaveWithPeers(state, setup, import, freeScene, load,
                                   bench::MakeNamedPeer("load_order", freeScene, loadAndOrder),
                                   bench::MakeNamedPeer("weld_order", freeScene, loadWeldAndOrder));
    CPlugTree* tree = solid ? static_cast<CPlugSolid*>(solid.Get())->GetTree() : nullptr;
    const u64 triangles = tree ? TrianglesOf(tree) : 0;
    if (triangles == 0) {
        state.SkipWithError("the import gave no triangles");
        return;
    }
    state.counters["triangles"] = double(triangles);
    if (!obj) {
        state.counters["visual_vertices"] = double(VisualVerticesOf(tree));
        state.counters["weld_vertices"] = double(welded.Vertices);
    }
    state.counters["bytes"] = double(bytes.size());
}

// An OBJ file of a square grid of `side` x `side` cells, two triangles each, over shared vertices
// on a gentle wave; with `normals`, each vertex has a normal of its own (so that no two
// neighbours face the same way), else the file has none and the export computes face normals.
std::string GridObj(u32 side, bool normals) {
    std::string text;
    text.reserve(size_t(side + 1) * (side + 1) * 64 + size_t(side) * side * 72);
    char line[128];
    for (u32 y = 0; y <= side; ++y)
        for (u32 x = 0; x <= side; ++x) {
            const double a = 0.05 * x, b = 0.07 * y;
            std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", 0.1 * x, 0.1 * y,
                          0.2 * std::sin(a) * std::cos(b));
            text += line;
            if (normals) {
                std::snprintf(line, sizeof line, "vn %.4f %.4f 1\n", -0.01 * std::cos(a),
                              0.014 * std::sin(b));
                text += line;
            }
        }
    const auto at = [side](u32 x, u32 y) { return y * (side + 1) + x + 1; };
    for (u32 y = 0; y < side; ++y)
        for (u32 x = 0; x < side; ++x) {
            const u32 a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), d = at(x, y + 1);
            if (normals)
                std::snprintf(line, sizeof line, "f %u//%u %u//%u %u//%u\nf %u//%u %u//%u %u//%u\n",
                              a, a, b, b, c, c, a, a, c, c, d, d);
            else
                std::snprintf(line, sizeof line, "f %u %u %u\nf %u %u %u\n", a, b, c, a, c, d);
            text += line;
        }
    return text;
}

// The import of a grid of about `triangles` triangles to a solid against assimp's load alone of
// the same bytes, per triangle: the cost per triangle is to stay flat as the grid grows.
void ImportObjGrid(benchmark::State& state, u32 triangles, bool normals) {
    RegisterPlugBenchEngine("import-bench-engine");
    const u32 side = u32(std::lround(std::sqrt(triangles / 2.0)));
    const std::string bytes = GridObj(side, normals);
    CClassicBufferMemory stream;
    stream.Write(bytes.data(), u32(bytes.size()));
    CMwNodRef solid;
    Assimp::Importer importer;
    bench::InterleaveWithSetup(
        state,
        [&] {
            solid.Set(nullptr);
            stream.Rewind();
        },
        [&] {
            const CMwNodRef model(ReadObj(stream));
            if (model)
                solid = ExportModelSolid(static_cast<CPlugModel&>(*model.Get()), kCarImport);
        },
        [&] { importer.FreeScene(); },
        [&] {
            benchmark::DoNotOptimize(
                importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "obj"));
        });
    CPlugTree* tree = solid ? static_cast<CPlugSolid*>(solid.Get())->GetTree() : nullptr;
    const u64 made = tree ? TrianglesOf(tree) : 0;
    if (made != 2ull * side * side) {
        state.SkipWithError("the import did not give the grid's triangles");
        return;
    }
    state.counters["triangles"] = double(made);
    state.counters["project_ns_per_triangle"] = state.counters["project_ns"] / double(made);
    state.counters["peer_ns_per_triangle"] = state.counters["peer_ns"] / double(made);
}

// The meshes of the first level of every lod mesh of the tree.
std::vector<CPlugModelMesh*> MeshesOf(CPlugModel* model) {
    std::vector<CPlugModelMesh*> meshes;
    CPlugModelTreeIterator walk;
    walk.Start(model ? model->GetModelTree() : nullptr, false);
    while (CPlugModelTree* node = walk.Step())
        for (u32 i = 0; i < node->m_LodMeshes.m_Count; ++i)
            for (u32 j = 0; j < node->m_LodMeshes.m_Items[i]->m_Levels[0].m_Meshes.size(); ++j)
                meshes.push_back(node->m_LodMeshes.m_Items[i]->GetLevelMesh(0, j));
    return meshes;
}

// The import's steps timed apart.
void ImportStages(benchmark::State& state, const SInput& input, bool obj) {
    SLoadedInput loaded;
    if (!LoadInput(state, input, obj ? "obj" : "3ds", loaded))
        return;
    CClassicBufferMemory& stream = loaded.Stream;
    const Model3dsReadContext context;
    std::vector<double> read, visual, cache, exported;
    for (auto _ : state) {
        stream.Rewind();
        double start = bench::WallNs();
        const CMwNodRef model(obj ? ReadObj(stream) : Read3ds(stream, context));
        read.push_back((bench::WallNs() - start) / 1e6);
        if (!model) {
            state.SkipWithError("the reader gave no model");
            return;
        }
        auto* m = static_cast<CPlugModel*>(model.Get());
        const std::vector<CPlugModelMesh*> meshes = MeshesOf(m);
        double plain = 0, ordered = 0;
        for (const bool order : {false, true}) {
            start = bench::WallNs();
            for (CPlugModelMesh* mesh : meshes)
                CMwNodRef(MeshToVisual(*mesh, nullptr, order));
            (order ? ordered : plain) = (bench::WallNs() - start) / 1e6;
        }
        visual.push_back(plain);
        cache.push_back(ordered - plain);
        start = bench::WallNs();
        CMwNodRef solid = ExportModelSolid(*m, kCarImport);
        exported.push_back((bench::WallNs() - start) / 1e6);
        solid.Set(nullptr);
    }
    state.counters["read_ms"] = bench::Median(read);
    state.counters["visual_ms"] = bench::Median(visual);
    state.counters["cache_ms"] = bench::Median(cache);
    state.counters["export_ms"] = bench::Median(exported);
    state.counters["rest_ms"] =
        bench::Median(exported) - bench::Median(visual) - bench::Median(cache);
}

struct CRegister {
    CRegister() {
        for (const SInput& input : kInputs)
            benchmark::RegisterBenchmark(
                (std::string("ReadObj/") + input.Name).c_str(),
                [&input](benchmark::State& state) { ReadFile(state, input, true); })
                ->Unit(benchmark::kMillisecond);
        for (const SInput& input : k3dsInputs)
            benchmark::RegisterBenchmark(
                (std::string("Read3ds/") + input.Name).c_str(),
                [&input](benchmark::State& state) { ReadFile(state, input, false); })
                ->Unit(benchmark::kMillisecond);
        for (const SInput& input : kInputs)
            benchmark::RegisterBenchmark(
                (std::string("ImportObj/") + input.Name).c_str(),
                [&input](benchmark::State& state) { ImportFile(state, input, true); })
                ->Unit(benchmark::kMillisecond);
        for (const SInput& input : k3dsInputs)
            benchmark::RegisterBenchmark(
                (std::string("Import3ds/") + input.Name).c_str(),
                [&input](benchmark::State& state) { ImportFile(state, input, false); })
                ->Unit(benchmark::kMillisecond);
        for (const u32 triangles : {10000u, 100000u, 1000000u})
            benchmark::RegisterBenchmark(
                (std::string("ImportObjGrid/") + std::to_string(triangles)).c_str(),
                [triangles](benchmark::State& state) { ImportObjGrid(state, triangles, true); })
                ->Unit(benchmark::kMillisecond);
        for (const u32 triangles : {10000u, 100000u, 1000000u})
            benchmark::RegisterBenchmark(
                (std::string("ImportObjGridWithoutNormals/") + std::to_string(triangles)).c_str(),
                [triangles](benchmark::State& state) { ImportObjGrid(state, triangles, false); })
                ->Unit(benchmark::kMillisecond);
        for (const SInput& input : kInputs)
            benchmark::RegisterBenchmark(
                (std::string("ImportStages/obj/") + input.Name).c_str(),
                [&input](benchmark::State& state) { ImportStages(state, input, true); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        for (const SInput& input : k3dsInputs)
            benchmark::RegisterBenchmark(
                (std::string("ImportStages/3ds/") + input.Name).c_str(),
                [&input](benchmark::State& state) { ImportStages(state, input, false); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
} s_Register;

} // namespace
