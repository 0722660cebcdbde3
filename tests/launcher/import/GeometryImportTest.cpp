// The car geometry import: the flows from the help dialog (a 3DS or OBJ file of the player's
// becomes a ".Solid.Zun" archive beside it, binary with an uncompressed body), its failures (no
// model, no triangle, a result that cannot be written: the failure box, and an old result as it
// was), and the archive written straight at the result giving the same bytes as one written in
// the install folder and copied there.
#include "launcher/import/GeometryImport.h"

#include "launcher/import/CustomDataDlg.h"
#include "plug/model/PlugModel.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/launcher/LauncherTestSupport.h"
#include "tests/launcher/import/ImportFlowSupport.h"
#include "tests/plug/support/ImportOracle.h"
#include "tests/system/SystemTestSupport.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using importflow::CloseAll;
using importflow::Quoted;
using importflow::ToCustomData;

// A tetrahedron: four triangles.
constexpr const char* kTetrahedronObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                                        "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";

std::string U16(u32 v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF)};
}
std::string U32(u32 v) {
    return U16(v & 0xFFFF) + U16(v >> 16);
}
std::string Chunk(u32 id, const std::string& content) {
    return U16(id) + U32(u32(content.size()) + 6) + content;
}
// A 3DS file whose one object is a triangle mesh without points or faces.
std::string EmptyMesh3ds() {
    const std::string mesh = Chunk(0x4100, Chunk(0x4110, U16(0)) + Chunk(0x4120, U16(0)));
    return Chunk(0x4D4D, Chunk(0x0002, U32(3)) +
                             Chunk(0x3D3D, Chunk(0x4000, std::string("Body") + '\0' + mesh)));
}

const std::string kSuccessLines[] = {
    "In order to use it in the game, you must rename and copy this file",
    "to a car skin file (.zip), with one of following names:",
    "\"MainBody.Solid.Zun\" is the low-resolution geometry",
    "\"MainBodyHigh.Solid.Zun\" is the high-resolution geometry",
};

std::string SuccessText(const std::string& result) {
    std::string text =
        "Your car geometry has been converted with success in the file\r\n" + result + "\r\n";
    for (const std::string& line : kSuccessLines)
        text += "\r\n" + line;
    return text;
}

class GeometryImportFlow : public CLauncherFixture {
protected:
    GeometryImportFlow() {
        WriteGpuTable(true);
        fs::create_directories(m_Outside.File("Cars"));
        WriteWholeFile(m_Outside.File("Cars/car.obj"), kTetrahedronObj);
    }
    // Every model and solid of the imports released, on every road.
    void TearDown() override {
        EXPECT_EQ(CMwNod::GetLiveNodCount(), m_LiveAtStart) << "a nod of the test is left";
    }

    // Car geometry, with a file picked.
    static ui::Script& Import(ui::Script& script, const std::string& source) {
        return script.In(kCustomDataDlgTemplateId)
            .Click(kCustomDataDlgGeometryId)
            .ChooseFile(source);
    }
    static ui::Script& Converted(ui::Script& script, const std::string& result) {
        return script.Answer(ui::IDOK, ui::Exactly("Geometry import ok"),
                             ui::Exactly(SuccessText(result)));
    }
    // The failure box's text: with the line that names what failed, when there is one.
    static std::string FailureText(const std::string& cause) {
        return "Failed to import geometry" + (cause.empty() ? "" : "\r\n" + cause);
    }
    static ui::Script& Failed(ui::Script& script, const std::string& cause) {
        return script.Answer(ui::IDOK, ui::Exactly("Geometry import"),
                             ui::Exactly(FailureText(cause)));
    }
    static std::string SuccessBox(const std::string& result) {
        std::string text;
        for (const char c : SuccessText(result))
            text += c == '"' ? std::string("\\\"") : std::string(1, c);
        return "box \"Geometry import ok\" " + Quoted(text) + " MB_OK OK";
    }
    static std::string FailureBox(const std::string& cause) {
        return "box \"Geometry import\" " + Quoted(FailureText(cause)) + " MB_OK|MB_ICONERROR OK";
    }
    static std::string NotWritten(const std::string& folder) {
        return "The file could not be written in this folder: " + folder + "/";
    }
    std::vector<std::string> Boxes() const { return importflow::BoxLines(Lines()); }

    // A 3DS file of the tetrahedron, written by assimp's exporter.
    void ExportTetrahedron3ds(const std::string& name) const {
        RunCommand("assimp export " + m_Outside.File("Cars/car.obj") + " " +
                   m_Outside.File("tmp.3ds") + " >/dev/null");
        fs::rename(m_Outside.File("tmp.3ds"), m_Outside.File(name));
    }

    // The files under a folder, relative, sorted.
    static std::vector<std::string> FilesUnder(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (!entry.is_directory())
                names.push_back(fs::relative(entry.path(), folder).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool TemporaryAnywhere() const {
        for (const std::string& folder : {m_Install.Path().string(), m_Outside.Path().string()})
            for (const std::string& name : FilesUnder(folder))
                if (name.find("Temp.Solid.Zun") != std::string::npos)
                    return true;
        return false;
    }

    CTempFolder m_Outside;
    const u32 m_LiveAtStart = CMwNod::GetLiveNodCount();
};

// The header's encoding letters and the independent reader's summary of a result: binary, plain.
void ExpectBinaryPlainSolid(const std::string& path) {
    const std::string bytes = ReadWholeFile(path);
    ASSERT_GT(bytes.size(), 7u) << path;
    EXPECT_EQ(bytes[5], 'B') << path;
    EXPECT_EQ(bytes[6], 'U') << path;
    const std::string summary =
        RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/system/archive/zun_reader.py " + path);
    EXPECT_EQ(summary.rfind("version 6 BU", 0), 0u) << summary;
    EXPECT_NE(summary.find("class 09005000"), std::string::npos) << summary;
}

// "Cars/My.Car.3ds" outside the install folder becomes "Cars/My.Solid.Zun"; "car.obj" typed
// although the filter shows "*.3ds" goes through the OBJ reader, "CAR2.OBJ" too. The chooser of
// the geometry kind, the success box with no owner and the host path; nothing in the install
// folder, no temporary file anywhere.
TEST_F(GeometryImportFlow, ConvertsBesideTheSource) {
    ExportTetrahedron3ds("Cars/My.Car.3ds");
    WriteWholeFile(m_Outside.File("Cars/CAR2.OBJ"), kTetrahedronObj);
    const std::vector<std::string> installBefore = FilesUnder(m_Install.Path().string());
    ui::Script script = ToCustomData();
    Converted(Import(script, m_Outside.File("Cars/My.Car.3ds")),
              m_Outside.File("Cars/My.Solid.Zun"));
    Converted(Import(script, m_Outside.File("Cars/car.obj")), m_Outside.File("Cars/car.Solid.Zun"));
    Converted(Import(script, m_Outside.File("Cars/CAR2.OBJ")),
              m_Outside.File("Cars/CAR2.Solid.Zun"));
    CloseAll(script);
    Run(std::move(script));

    EXPECT_TRUE(HasLine("file owner 151 title \"Import car geometry\" filter \"geometry files "
                        "(*.3ds)\" \"*.3ds\" ext \"3ds\" folder \"" +
                        m_Install.Path().string() + "/\" flags 0x1804"))
        << m_Ui.TranscriptText();
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{SuccessBox(m_Outside.File("Cars/My.Solid.Zun")),
                                        SuccessBox(m_Outside.File("Cars/car.Solid.Zun")),
                                        SuccessBox(m_Outside.File("Cars/CAR2.Solid.Zun"))}));
    EXPECT_EQ(FilesUnder(m_Outside.File("Cars")),
              (std::vector<std::string>{"CAR2.OBJ", "CAR2.Solid.Zun", "My.Car.3ds", "My.Solid.Zun",
                                        "car.Solid.Zun", "car.obj"}));
    for (const char* result : {"Cars/My.Solid.Zun", "Cars/car.Solid.Zun", "Cars/CAR2.Solid.Zun"})
        ExpectBinaryPlainSolid(m_Outside.File(result));
    // The configuration file and the run's lock are the launcher's own.
    std::vector<std::string> installAfter;
    for (const std::string& name : FilesUnder(m_Install.Path().string()))
        if (name != "Default.SystemConfig.Zun" && name.rfind("run/", 0) != 0)
            installAfter.push_back(name);
    EXPECT_EQ(installAfter, installBefore);
    EXPECT_FALSE(TemporaryAnywhere());
}

// Every source without a model or without a triangle: the failure box with the error sign and no
// owner, naming what failed, and no result file.
TEST_F(GeometryImportFlow, SourcesWithoutTrianglesFail) {
    WriteWholeFile(m_Outside.File("car.3ds.bak"), ReadWholeFile(m_Outside.File("Cars/car.obj")));
    WriteWholeFile(m_Outside.File("points.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n");
    WriteWholeFile(m_Outside.File("lines.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\n");
    WriteWholeFile(m_Outside.File("novertex.obj"), "f 1 2 3\n");
    WriteWholeFile(m_Outside.File("empty.3ds"), EmptyMesh3ds());
    WriteWholeFile(m_Outside.File("damaged.3ds"), std::string("\x4D\x4D\x02\x00\x00\x00", 6));
    WriteWholeFile(m_Outside.File("text.3ds"), "not a 3DS file at all\n");
    const std::string notGeometry = "The file is not a 3DS or OBJ model.";
    const std::string noTriangle = "The model holds no triangle.";
    const std::string damaged = "The file is damaged or of a kind the game does not read.";
    const std::pair<const char*, std::string> sources[] = {
        {"car.3ds.bak", notGeometry}, {"points.obj", noTriangle}, {"lines.obj", noTriangle},
        {"novertex.obj", noTriangle}, {"empty.3ds", noTriangle},  {"damaged.3ds", noTriangle},
        {"text.3ds", damaged}};
    ui::Script script = ToCustomData();
    std::vector<std::string> boxes;
    for (const auto& [source, cause] : sources) {
        Failed(Import(script, m_Outside.File(source)), cause);
        boxes.push_back(FailureBox(cause));
    }
    CloseAll(script);
    const CLogWatch log;
    Run(std::move(script));

    EXPECT_EQ(Boxes(), boxes);
    // One reason logged for each.
    const std::string logged = log.Since();
    size_t reasons = 0;
    for (size_t at = 0; (at = logged.find("[Launcher] The car geometry was not imported, ", at)) !=
                        std::string::npos;
         ++at)
        ++reasons;
    EXPECT_EQ(reasons, std::size(sources)) << logged;
    for (const std::string& name : FilesUnder(m_Outside.Path().string()))
        EXPECT_EQ(name.find(".Solid.Zun"), std::string::npos) << name;
    EXPECT_FALSE(TemporaryAnywhere());
}

// An existing result is replaced without a question; a read-only one is left as it was, with
// the failure box.
TEST_F(GeometryImportFlow, ReplacesAnExistingResultButNotAReadOnlyOne) {
    const std::string result = m_Outside.File("Cars/car.Solid.Zun");
    WriteWholeFile(result, "old result");
    WriteWholeFile(m_Outside.File("Cars/locked.obj"), kTetrahedronObj);
    WriteWholeFile(m_Outside.File("Cars/locked.Solid.Zun"), "locked result");
    chmod(m_Outside.File("Cars/locked.Solid.Zun").c_str(), 0444);
    ui::Script script = ToCustomData();
    Converted(Import(script, m_Outside.File("Cars/car.obj")), result);
    Failed(Import(script, m_Outside.File("Cars/locked.obj")), NotWritten(m_Outside.File("Cars")));
    CloseAll(script);
    Run(std::move(script));

    EXPECT_EQ(Boxes(), (std::vector<std::string>{SuccessBox(result),
                                                 FailureBox(NotWritten(m_Outside.File("Cars")))}));
    ExpectBinaryPlainSolid(result);
    EXPECT_EQ(ReadWholeFile(m_Outside.File("Cars/locked.Solid.Zun")), "locked result");
    EXPECT_EQ(
        FilesUnder(m_Outside.File("Cars")),
        (std::vector<std::string>{"car.Solid.Zun", "car.obj", "locked.Solid.Zun", "locked.obj"}));
}

// Names with characters the engine's file tree spells otherwise ('"', '<', '>', '|', a colon
// past the drive, and '*', which only a folder's name can hold here), in the file name or in a
// folder: the failure box, and nothing written, not
// even under the tree's spelling, where a file of the player's stays as it was. Other unusual
// names are converted under their own spelling.
TEST_F(GeometryImportFlow, ResultsAreWrittenUnderTheirOwnNameOrRefused) {
    struct SCase {
        const char* Source;
        const char* Result; // null: refused
    };
    const SCase cases[] = {
        {"odd/a:b.obj", nullptr},
        {"odd/q\"x.obj", nullptr},
        {"odd/l<g>.obj", nullptr},
        {"odd/p|q.obj", nullptr},
        {"my<cars>/car.obj", nullptr},
        {"my*cars/car.obj", nullptr},
        {"odd/100%1 sp@&.obj", "odd/100%1 sp@&.Solid.Zun"},
        {"odd/\xc3\xa9t\xc3\xa9.obj", "odd/\xc3\xa9t\xc3\xa9.Solid.Zun"},
    };
    fs::create_directories(m_Outside.File("odd"));
    fs::create_directories(m_Outside.File("my<cars>"));
    fs::create_directories(m_Outside.File("my*cars"));
    WriteWholeFile(m_Outside.File("odd/a_b.Solid.Zun"), "the player's own");
    std::vector<std::string> expected = {"my*cars/car.obj", "my<cars>/car.obj",
                                         "odd/a_b.Solid.Zun"};
    ui::Script script = ToCustomData();
    for (const SCase& c : cases) {
        WriteWholeFile(m_Outside.File(c.Source), kTetrahedronObj);
        if (c.Result) {
            Converted(Import(script, m_Outside.File(c.Source)), m_Outside.File(c.Result));
            expected.push_back(c.Result);
        } else {
            Failed(Import(script, m_Outside.File(c.Source)), "");
        }
        if (std::string(c.Source).rfind("odd/", 0) == 0)
            expected.push_back(c.Source);
    }
    CloseAll(script);
    Run(std::move(script));

    std::vector<std::string> files;
    for (const std::string& name : FilesUnder(m_Outside.Path().string()))
        if (name.rfind("Cars/", 0) != 0)
            files.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    EXPECT_EQ(ReadWholeFile(m_Outside.File("odd/a_b.Solid.Zun")), "the player's own");
    // Read under a name the reader's command line takes as it is.
    for (const SCase& c : cases) {
        if (!c.Result)
            continue;
        fs::copy_file(m_Outside.File(c.Result), m_Outside.File("check.Solid.Zun"),
                      fs::copy_options::overwrite_existing);
        ExpectBinaryPlainSolid(m_Outside.File("check.Solid.Zun"));
    }
}

// A write that fails (the file size limit of a child process that runs the flow, with SIGXFSZ
// ignored): the failure box, the old result as it was, a new one not made, no temporary file.
TEST_F(GeometryImportFlow, AFailedWriteLeavesTheOldResult) {
    std::string big;
    for (u32 i = 0; i < 3000; ++i)
        big += "v " + std::to_string(i) + " " + std::to_string(i % 7) + " " +
               std::to_string(i % 13) + "\n";
    for (u32 i = 1; i + 2 <= 3000; ++i)
        big += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
               std::to_string(i + 2) + "\n";
    WriteWholeFile(m_Outside.File("Cars/big.obj"), big);
    WriteWholeFile(m_Outside.File("Cars/other.obj"), big);
    WriteWholeFile(m_Outside.File("Cars/big.Solid.Zun"), "old result");
    const int code = RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {64 << 10, 64 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        ui::Script script = ToCustomData();
        const std::string cause = NotWritten(m_Outside.File("Cars"));
        Failed(Import(script, m_Outside.File("Cars/big.obj")), cause);
        Failed(Import(script, m_Outside.File("Cars/other.obj")), cause);
        CloseAll(script);
        m_Ui.Play(std::move(script));
        if (RunLauncher(m_Options) != 0)
            return 1;
        const std::vector<std::string> lines = Lines();
        if (std::count(lines.begin(), lines.end(), FailureBox(cause)) != 2)
            return 2;
        return m_Ui.Finish() ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadWholeFile(m_Outside.File("Cars/big.Solid.Zun")), "old result");
    EXPECT_EQ(FilesUnder(m_Outside.File("Cars")),
              (std::vector<std::string>{"big.Solid.Zun", "big.obj", "car.obj", "other.obj"}));

    // Without the limit the same import succeeds: the archive is larger than the limit.
    ui::Script script = ToCustomData();
    Converted(Import(script, m_Outside.File("Cars/big.obj")), m_Outside.File("Cars/big.Solid.Zun"));
    CloseAll(script);
    Run(std::move(script));
    EXPECT_GT(fs::file_size(m_Outside.File("Cars/big.Solid.Zun")), u64(64 << 10));
}

// The install folder's road (the source read and exported, saved in a writable install folder
// under a temporary name, copied beside the source) and ours (saved straight beside the source)
// give the same bytes: the references stored do not depend on the folder the archive is written
// in. The result loads back equal to the solid exported.
TEST_F(GeometryImportFlow, SavedStraightAtTheResultAsInTheInstallFolder) {
    ExportTetrahedron3ds("Cars/car.3ds");
    const std::string copied = m_Outside.File("copied.Solid.Zun");
    const std::string result = m_Outside.File("Cars/car.Solid.Zun");
    const CClassicWideString temporary(
        platform::FromHostPath(m_Install.File("Temp.Solid.Zun")).c_str());
    u32 compared = 0;
    ui::Script script = ToCustomData();
    script.Expect(
        [&](const ui::View&) {
            for (const char* name : {"Cars/car.obj", "Cars/car.3ds"}) {
                SCOPED_TRACE(name);
                const CClassicWideString source = m_Outside.Engine(name);
                // Each road reads and exports the source afresh, as an import does.
                const auto exported = [&] {
                    const CMwNodRef model = ReadImportGeometry(source);
                    EXPECT_TRUE(model.Get());
                    return model.Get()
                               ? ExportImportGeometry(*static_cast<CPlugModel*>(model.Get()))
                               : CMwNodRef();
                };
                const CMwNodRef inInstall = exported();
                const CMwNodRef straight = exported();
                if (!inInstall.Get() || !straight.Get()) {
                    ADD_FAILURE() << "no solid";
                    continue;
                }
                EXPECT_TRUE(SaveImportGeometry(*inInstall.Get(), temporary));
                fs::copy_file(m_Install.File("Temp.Solid.Zun"), copied,
                              fs::copy_options::overwrite_existing);
                fs::remove(m_Install.File("Temp.Solid.Zun"));
                EXPECT_TRUE(SaveImportGeometry(*straight.Get(), GeometryImportResultPath(source)));
                RunCommand("cmp " + copied + " " + result);
                ExpectBinaryPlainSolid(result);
                CSystemArchive loader;
                CMwNod* out = nullptr;
                EXPECT_EQ(loader.LoadNodFromFile(GeometryImportResultPath(source), &out, nullptr,
                                                 7 | kSystemArchiveLoadReload, false),
                          1);
                const CMwNodRef loaded(out);
                u32 equal = 0;
                CompareNods(straight.Get(), loaded.Get(), &equal);
                EXPECT_TRUE(equal);
                ++compared;
            }
            return true;
        },
        "both saves compared");
    CloseAll(script);
    Run(std::move(script));
    EXPECT_EQ(compared, 2u);
}

// ------------------------------------------------------------------------------------------------
// Real files nobody on the team wrote

// The triangles of a solid's visuals and their area, in the frames of their nodes (whose
// locations are isometries: the area is the world's).
struct SSolidTriangles {
    u64 Triangles = 0;
    double Area = 0;
};
SSolidTriangles SolidTriangles(CPlugSolid& solid) {
    SSolidTriangles out;
    std::vector<CPlugTree*> pending;
    if (CPlugTree* tree = solid.GetTree())
        pending.push_back(tree);
    while (!pending.empty()) {
        CPlugTree* tree = pending.back();
        pending.pop_back();
        for (u32 i = 0; i < tree->GetChildCount(); ++i)
            pending.push_back(tree->GetChild(i));
        CPlugVisual* visual = tree->GetVisual();
        if (!visual || !visual->IsKindOf(CPlugVisualIndexedTriangles::s_ClassId))
            continue;
        const u16* indices = nullptr;
        const u32 count = visual->GetIndexCount(&indices);
        i32 format = 0;
        u32 vertexCount = 0;
        const SPlugVertex3D* vertices = nullptr;
        static_cast<CPlugVisual3D*>(visual)->GetVertices3D(&format, &vertexCount, &vertices);
        out.Triangles += count / 3;
        for (u32 t = 0; indices && t + 2 < count; t += 3) {
            if (indices[t] >= vertexCount || indices[t + 1] >= vertexCount ||
                indices[t + 2] >= vertexCount) {
                ADD_FAILURE() << "index past the vertices";
                continue;
            }
            const Vec3& a = vertices[indices[t]].m_Position;
            const Vec3& b = vertices[indices[t + 1]].m_Position;
            const Vec3& c = vertices[indices[t + 2]].m_Position;
            const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
            const double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                 u[0] * v[1] - u[1] * v[0]};
            out.Area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        }
    }
    return out;
}

// Every OBJ and 3DS file of Debian's assimp-testmodels, the 3DS file without extension under a
// ".3ds" name, every file of its invalid folder and 3DS files assimp's exporter makes of four OBJ
// files, each picked in the chooser from a folder of
// its own: the outcome the table gives (the files without a triangle fail: empty, points, lines,
// a UTF-16 text the OBJ reader does not read, the files of other formats). Each result loads
// back equal to the source exported again; its triangles are the model's and assimp's (less
// the degenerate faces the 3DS clean-up drops), its area the model's and, where the reader's
// table compares areas, assimp's.
TEST_F(GeometryImportFlow, PackageFilesThroughTheButton) {
    using namespace importoracle;
    struct SRow {
        u64 Triangles;      // 0: the import fails
        i64 AssimpLess = 0; // assimp's triangles less ours; -1: not compared
        bool AssimpArea = false;
        // The model's area is Newell's per polygon: a bent polygon's differs from its triangles'.
        bool BentFaces = false;
    };
    const std::map<std::string, SRow> table = {
        {"3DS/CameraRollAnim.3ds", {12, 0, true}},
        {"3DS/CameraRollAnimWithChildObject.3ds", {24, 0, true}},
        {"3DS/RotatingCube.3DS", {12, 0, true}},
        {"3DS/TargetCameraAnim.3ds", {12, 0, true}},
        {"3DS/cube_with_diffuse_texture.3DS", {12, 0, true}},
        {"3DS/cube_with_specular_texture.3DS", {12, 0, true}},
        {"3DS/cubes_with_alpha.3DS", {60, 0, true}},
        {"3DS/fels.3ds", {768, 0, true}},
        // assimp applies the scale tracks, which are not read here.
        {"3DS/test1.3ds", {108, 0, false}},
        {"3DS/testFormatDetection.3ds", {1312, 56, true}},
        {"OBJ/WusonOBJ.obj", {3732, 0, true}},
        {"OBJ/box.obj", {12, 0, true}},
        {"OBJ/box_UTF16BE.obj", {0, -1}},
        {"OBJ/box_longline.obj", {944, 0, true}},
        {"OBJ/box_mat_with_spaces.obj", {12, 0, true}},
        {"OBJ/box_without_lineending.obj", {12, 0, true}},
        {"OBJ/concave_polygon.obj", {64, 0, true}},
        {"OBJ/cube_mtllib_after_g.obj", {12, 0, true}},
        {"OBJ/cube_usemtl.obj", {12, 0, true}},
        {"OBJ/cube_with_vertexcolors.obj", {12, 0, true}},
        {"OBJ/cube_with_vertexcolors_uni.obj", {12, 0, true}},
        {"OBJ/empty_mat.obj", {256, 0, true}},
        {"OBJ/multiple_spaces.obj", {1, 0, true}},
        {"OBJ/number_formats.obj", {1, 0, true}},
        {"OBJ/point_cloud.obj", {0, -1}},
        {"OBJ/regr01.obj", {2710, 0, true}},
        {"OBJ/regr_3429812.obj", {4, 0, true}},
        {"OBJ/space_in_material_name.obj", {64, 0, true}},
        {"OBJ/spider.obj", {1368, 0, true}},
        {"OBJ/testline.obj", {0, -1}},
        {"OBJ/testmixed.obj", {12, 0, true}},
        {"OBJ/testpoints.obj", {0, -1}},
        {"invalid/OutOfMemory.off", {0, -1}},
        {"invalid/empty.3ds", {0, -1}},
        {"invalid/empty.ase", {0, -1}},
        {"invalid/empty.lwo", {0, -1}},
        {"invalid/empty.md5mesh", {0, -1}},
        {"invalid/empty.obj", {0, -1}},
        {"invalid/empty.off", {0, -1}},
        {"invalid/empty.ply", {0, -1}},
        {"invalid/empty.raw", {0, -1}},
        {"invalid/empty.smd", {0, -1}},
        {"invalid/empty.x", {0, -1}},
        {"invalid/emptyIrrMesh.xml", {0, -1}},
        // assimp refuses both; the OBJ reader skips their bad faces.
        {"invalid/malformed.obj", {8, -1, false, true}},
        {"invalid/malformed2.obj", {10, -1}},
        {"invalid/readme.txt", {0, -1}},
        // 3DS files assimp's exporter makes of the package's OBJ files. The 3DS reader's clean-up
        // drops faces without area: the spider's 56 with two corners at one position (as in
        // testFormatDetection, the same model), 24 of regr01's (the area still agrees).
        {"made/WusonOBJ.3ds", {3732, 0, true}},
        {"made/concave_polygon.3ds", {64, 0, true}},
        {"made/regr01.3ds", {2686, 24, true}},
        {"made/spider.3ds", {1312, 56, true}},
    };
    // The package's files, as dpkg lists them (a missing package fails here).
    std::vector<std::string> files;
    const std::string prefix = "/usr/share/assimp/models/";
    std::istringstream listing(RunCommand("dpkg -L assimp-testmodels"));
    for (std::string line; std::getline(listing, line);) {
        if (line.rfind(prefix, 0) != 0 || fs::is_directory(line))
            continue;
        const std::string file = line.substr(prefix.size());
        std::string lower = file;
        for (char& c : lower)
            c = char(std::tolower(u8(c)));
        const bool model = lower.size() > 4 && (lower.substr(lower.size() - 4) == ".obj" ||
                                                lower.substr(lower.size() - 4) == ".3ds");
        if (model || file.rfind("invalid/", 0) == 0)
            files.push_back(file);
        if (file == "3DS/testFormatDetection")
            files.push_back(file + ".3ds");
    }
    for (const char* made : {"WusonOBJ", "concave_polygon", "regr01", "spider"})
        files.push_back(std::string("made/") + made + ".3ds");
    std::sort(files.begin(), files.end());
    std::vector<std::string> listed;
    for (const auto& [file, row] : table)
        listed.push_back(file);
    ASSERT_EQ(files, listed) << "the package's files are not those of the table";

    ui::Script script = ToCustomData();
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const std::string folder = m_Outside.File("package/" + std::to_string(i));
        fs::create_directories(folder);
        const std::string name = fs::path(file).filename().string();
        const std::string source = folder + "/" + name;
        if (file.rfind("made/", 0) == 0)
            RunCommand("assimp export " + prefix + "OBJ/" + name.substr(0, name.find('.')) +
                       ".obj " + source + " >/dev/null");
        else
            fs::copy_file(
                prefix + (file == "3DS/testFormatDetection.3ds" ? "3DS/testFormatDetection" : file),
                source);
        const std::string result = folder + "/" + name.substr(0, name.find('.')) + ".Solid.Zun";
        const SRow& row = table.at(file);
        if (row.Triangles == 0) {
            // What failed differs from file to file (another format, no triangle, a damaged
            // file): the test of the sources without triangles names each.
            Import(script, source)
                .Answer(ui::IDOK, ui::Exactly("Geometry import"),
                        ui::Contains("Failed to import geometry"));
            continue;
        }
        Converted(Import(script, source), result);
        script.Expect(
            [file, source, row](const ui::View&) {
                SCOPED_TRACE(file);
                const CClassicWideString engineSource(platform::FromHostPath(source).c_str());
                const CMwNodRef model = ReadImportGeometry(engineSource);
                EXPECT_TRUE(model.Get());
                if (!model.Get())
                    return true;
                const Figures figures = ModelFigures(static_cast<CPlugModel*>(model.Get()));
                const CMwNodRef solid =
                    ExportImportGeometry(*static_cast<CPlugModel*>(model.Get()));
                CSystemArchive loader;
                CMwNod* out = nullptr;
                EXPECT_EQ(loader.LoadNodFromFile(GeometryImportResultPath(engineSource), &out,
                                                 nullptr, 7 | kSystemArchiveLoadReload, false),
                          1);
                const CMwNodRef loaded(out);
                u32 equal = 0;
                CompareNods(solid.Get(), loaded.Get(), &equal);
                EXPECT_TRUE(equal);
                const SSolidTriangles ours =
                    SolidTriangles(*static_cast<CPlugSolid*>(loaded.Get()));
                EXPECT_EQ(ours.Triangles, row.Triangles);
                EXPECT_EQ(ours.Triangles, figures.triangles);
                if (!row.BentFaces) {
                    EXPECT_NEAR(ours.Area, figures.area, 1e-4 * std::max(1.0, figures.area));
                }
                if (row.AssimpLess >= 0) {
                    Figures theirs;
                    std::string error;
                    const bool obj = PathEndsWith(engineSource, ".obj");
                    EXPECT_TRUE(AssimpFigures(
                        source, obj ? AssimpRead::Triangulate : AssimpRead::TriangulatePreTransform,
                        theirs, &error))
                        << error;
                    EXPECT_EQ(i64(theirs.triangles) - i64(ours.Triangles), row.AssimpLess);
                    if (row.AssimpArea) {
                        EXPECT_NEAR(ours.Area, theirs.area, 1e-4 * std::max(1.0, theirs.area));
                    }
                }
                return true;
            },
            "the result of " + file);
    }
    CloseAll(script);
    Run(std::move(script));

    for (size_t i = 0; i < files.size(); ++i) {
        u64 results = 0;
        for (const auto& entry :
             fs::directory_iterator(m_Outside.File("package/" + std::to_string(i))))
            results += entry.path().string().find(".Solid.Zun") != std::string::npos;
        EXPECT_EQ(results, table.at(files[i]).Triangles ? 1u : 0u) << files[i];
    }
    EXPECT_FALSE(TemporaryAnywhere());
}

} // namespace
