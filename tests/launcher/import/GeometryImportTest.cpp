// The car geometry import: the flows from the help dialog (a 3DS or OBJ file of the player's
// becomes a ".Solid.Zun" archive beside it, binary with an uncompressed body), its failures (no
// model, no triangle, a result that cannot be written: the failure box, and an old result as it
// was), and the archive written straight at the result giving the same bytes as one written in
// the install folder and copied there.
#include "launcher/import/GeometryImport.h"

#include "launcher/import/CustomDataDlg.h"
#include "plug/model/PlugModel.h"
#include "plug/model/Reader3ds.h"
#include "plug/tree/PlugGenerationBudget.h"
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
#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <sstream>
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

std::string F32(f32 v) {
    u32 bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}
std::string Vec(const Vec3& v) {
    return F32(v.x) + F32(v.y) + F32(v.z);
}
// A triangle mesh object: its points, its faces and, when given, its local transform (the axes
// and the origin, 12 floats).
std::string Object3ds(const std::string& name, const std::vector<Vec3>& points,
                      const std::vector<std::array<u32, 3>>& faces,
                      const std::vector<f32>& local = {}) {
    std::string p = U16(u32(points.size()));
    for (const Vec3& point : points)
        p += Vec(point);
    std::string f = U16(u32(faces.size()));
    for (const auto& face : faces)
        f += U16(face[0]) + U16(face[1]) + U16(face[2]) + U16(0);
    std::string mesh = Chunk(0x4110, p) + Chunk(0x4120, f);
    if (!local.empty()) {
        std::string l;
        for (const f32 value : local)
            l += F32(value);
        mesh += Chunk(0x4160, l);
    }
    return Chunk(0x4000, name + '\0' + Chunk(0x4100, mesh));
}
// A keyframer object node: its name, parent index and node id, pivot, and one key for each of
// its position and rotation (angle and axis) tracks.
std::string Node3ds(const std::string& name, u32 parent, u32 id, const Vec3& pivot = {},
                    const Vec3& position = {}, const std::array<f32, 4>& rotation = {0, 1, 0, 0}) {
    const auto track = [](u32 chunk, const std::vector<f32>& values) {
        std::string out = U16(0) + U32(0) + U32(0) + U32(1) + U32(0) + U16(0);
        for (const f32 v : values)
            out += F32(v);
        return Chunk(chunk, out);
    };
    return Chunk(0xB002, Chunk(0xB010, name + '\0' + U16(0) + U16(0) + U16(parent)) +
                             Chunk(0xB013, Vec(pivot)) +
                             track(0xB020, {position.x, position.y, position.z}) +
                             track(0xB021, {rotation[0], rotation[1], rotation[2], rotation[3]}) +
                             Chunk(0xB030, U16(id)));
}
std::string File3ds(const std::string& objects, const std::string& nodes = "") {
    return Chunk(0x4D4D, Chunk(0x0002, U32(3)) + Chunk(0x3D3D, objects) +
                             (nodes.empty() ? "" : Chunk(0xB000, nodes)));
}
const std::vector<Vec3> kTetrahedronPoints = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const std::vector<std::array<u32, 3>> kTetrahedronFaces = {
    {0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

// The triangles the assimp command finds in a file (its usual post-processing, which makes faces
// with two corners at one place lines or points): the faces of its triangle meshes.
u64 AssimpTriangles(const std::string& path) {
    // A file of no triangle at all is refused by the command.
    std::istringstream info(RunCommand("assimp info " + path + " 2>/dev/null || true"));
    u64 triangles = 0;
    bool meshes = false;
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("Meshes:  (name)", 0) == 0) {
            meshes = true;
            continue;
        }
        const size_t bar = line.find(" | triangle]");
        const size_t slash = line.rfind(" / ", bar);
        if (meshes && bar != std::string::npos && slash != std::string::npos)
            triangles += std::stoull(line.substr(slash + 3, bar - slash - 3));
    }
    return triangles;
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
// the geometry kind, the dialog busy while each conversion runs, the success box with no owner
// and the host path; nothing in the install folder, no temporary file anywhere.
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
    // While each conversion runs the dialog shows that it works: from the choice to the box.
    std::vector<std::string> steps, expected;
    for (const std::string& line : Lines())
        if (line.rfind("file -> ", 0) == 0 || line.rfind("busy ", 0) == 0 ||
            line.rfind("box \"", 0) == 0)
            steps.push_back(line);
    for (const char* name : {"My.Car.3ds", "car.obj", "CAR2.OBJ"}) {
        const std::string result = std::string(name).substr(0, std::string(name).find('.'));
        expected.insert(expected.end(),
                        {"file -> \"" + m_Outside.File("Cars/") + name + "\"", "busy 151 on",
                         "busy 151 off",
                         SuccessBox(m_Outside.File("Cars/" + result + ".Solid.Zun"))});
    }
    EXPECT_EQ(steps, expected);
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

// Every source without a model or without a triangle (faces without area included), and a 3DS
// file cut short: the failure box with the error sign and no owner, naming what failed, and no
// result file.
TEST_F(GeometryImportFlow, SourcesWithoutTrianglesFail) {
    WriteWholeFile(m_Outside.File("car.3ds.bak"), ReadWholeFile(m_Outside.File("Cars/car.obj")));
    WriteWholeFile(m_Outside.File("points.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n");
    WriteWholeFile(m_Outside.File("lines.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\n");
    WriteWholeFile(m_Outside.File("novertex.obj"), "f 1 2 3\n");
    WriteWholeFile(m_Outside.File("empty.3ds"), EmptyMesh3ds());
    WriteWholeFile(m_Outside.File("damaged.3ds"), std::string("\x4D\x4D\x02\x00\x00\x00", 6));
    WriteWholeFile(m_Outside.File("text.3ds"), "not a 3DS file at all\n");
    // Faces without area: three corners on a line, two at one place.
    WriteWholeFile(m_Outside.File("flat.obj"), "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\nf 1 1 2\n");
    // A whole tetrahedron, and a main chunk that claims 1 000 bytes more than the file holds.
    std::string cut = File3ds(Object3ds("Body", kTetrahedronPoints, kTetrahedronFaces));
    cut.replace(2, 4, U32(u32(cut.size()) + 1000));
    WriteWholeFile(m_Outside.File("cut.3ds"), cut);
    const std::string notGeometry = "The file is not a 3DS or OBJ model.";
    const std::string noTriangle = "The model holds no triangle.";
    const std::string damaged = "The file is damaged or of a kind the game does not read.";
    const std::pair<const char*, std::string> sources[] = {
        {"car.3ds.bak", notGeometry}, {"points.obj", noTriangle}, {"lines.obj", noTriangle},
        {"novertex.obj", noTriangle}, {"empty.3ds", noTriangle},  {"damaged.3ds", noTriangle},
        {"text.3ds", damaged},        {"flat.obj", noTriangle},   {"cut.3ds", damaged}};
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
// folder: the failure box naming the result and the characters, and nothing written, not even
// under the tree's spelling, where a file of the player's stays as it was. Other unusual names
// are converted under their own spelling.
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
            std::string result = m_Outside.File(c.Source);
            result.replace(result.rfind(".obj"), 4, ".Solid.Zun");
            Failed(Import(script, m_Outside.File(c.Source)),
                   "The game cannot use a name that holds one of these characters: \" * < > | "
                   ":\r\n" +
                       result);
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
// Calls visit(node, visual) for each node of the solid's tree whose visual holds triangles.
template <typename Visit>
void ForEachTriangleVisual(CPlugSolid& solid, Visit visit) {
    std::vector<CPlugTree*> pending;
    if (CPlugTree* tree = solid.GetTree())
        pending.push_back(tree);
    while (!pending.empty()) {
        CPlugTree* tree = pending.back();
        pending.pop_back();
        for (u32 i = 0; i < tree->GetChildCount(); ++i)
            pending.push_back(tree->GetChild(i));
        CPlugVisual* visual = tree->GetVisual();
        if (visual && visual->IsKindOf(CPlugVisualIndexedTriangles::s_ClassId))
            visit(*tree, *static_cast<CPlugVisual3D*>(visual));
    }
}

SSolidTriangles SolidTriangles(CPlugSolid& solid) {
    SSolidTriangles out;
    ForEachTriangleVisual(solid, [&](CPlugTree&, CPlugVisual3D& visual) {
        const u16* indices = nullptr;
        const u32 count = visual.GetIndexCount(&indices);
        i32 format = 0;
        u32 vertexCount = 0;
        const SPlugVertex3D* vertices = nullptr;
        visual.GetVertices3D(&format, &vertexCount, &vertices);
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
    });
    return out;
}

// Every OBJ and 3DS file of Debian's assimp-testmodels, the 3DS file without extension under a
// ".3ds" name, every file of its invalid folder and 3DS files assimp's exporter makes of four OBJ
// files, each picked in the chooser from a folder of
// its own: the outcome the table gives (the files without a triangle that can be seen fail: empty,
// points, lines, a face whose corners lie on a line, a UTF-16 text the OBJ reader does not read,
// the files of other formats). Each result loads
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
        // Its one face has its corners on a line: nothing to see.
        {"OBJ/number_formats.obj", {0, -1}},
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

// ------------------------------------------------------------------------------------------------
// Damaged, deep and crowded files

// The box of the solid's visual vertices in the world: each node's vertices placed by its world
// location.
std::pair<Vec3, Vec3> WorldBox(CPlugSolid& solid) {
    const f32 big = std::numeric_limits<f32>::max();
    Vec3 low{big, big, big}, high{-big, -big, -big};
    ForEachTriangleVisual(solid, [&](CPlugTree& tree, CPlugVisual3D& visual) {
        Iso4 world;
        tree.GetWorldLocation(world, true, nullptr);
        i32 format = 0;
        u32 count = 0;
        const SPlugVertex3D* vertices = nullptr;
        visual.GetVertices3D(&format, &count, &vertices);
        for (u32 v = 0; v < count; ++v) {
            Vec3 p;
            p.SetTransformByIso4(vertices[v].m_Position, world);
            low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
        }
    });
    return {low, high};
}

// What an import of a file gave: whether it succeeded and, loaded back, the result's triangles
// and the box of its tree. Run while the launcher's engine lives.
struct SImported {
    bool Done = false;
    EImportProblem Problem = EImportProblem::None;
    SSolidTriangles Triangles;
    Vec3 Center;
    Vec3 Half;
    std::pair<Vec3, Vec3> World;
};
SImported ImportAndLoad(const std::string& host) {
    SImported out;
    const CClassicWideString source(platform::FromHostPath(host).c_str());
    const CClassicWideString result = GeometryImportResultPath(source);
    out.Done = ImportGeometryFile(source, result, &out.Problem);
    if (!out.Done)
        return out;
    CSystemArchive loader;
    CMwNod* loaded = nullptr;
    EXPECT_EQ(loader.LoadNodFromFile(result, &loaded, nullptr, 7 | kSystemArchiveLoadReload, false),
              1);
    const CMwNodRef held(loaded);
    if (!loaded)
        return out;
    auto& solid = *static_cast<CPlugSolid*>(loaded);
    out.Triangles = SolidTriangles(solid);
    out.World = WorldBox(solid);
    if (CPlugTree* tree = solid.GetTree()) {
        out.Center = tree->m_BoundingBoxCenter;
        out.Half = tree->m_BoundingBoxHalfDiag;
    }
    return out;
}

bool SameBox(const SImported& a, const SImported& b) {
    const auto same = [](const Vec3& p, const Vec3& q) {
        return std::fabs(p.x - q.x) < 1e-5f && std::fabs(p.y - q.y) < 1e-5f &&
               std::fabs(p.z - q.z) < 1e-5f;
    };
    return same(a.Center, b.Center) && same(a.Half, b.Half);
}

// Values past the float range or not numbers at all, in OBJ text (a number too large, one of
// 5 000 digits) and in 3DS words (points, pivots, position and rotation keys, local transforms):
// faces at such a point are dropped and the rest is ignored, so the car is the tetrahedron it would
// be without them, with its box; a car whose only face is dropped, or whose box passes the float
// range, is not imported.
TEST_F(GeometryImportFlow, ValuesThatAreNotFinite) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    const std::string tetrahedron = kTetrahedronObj;
    const auto body =
        [&](const std::vector<Vec3>& points, const std::vector<std::array<u32, 3>>& faces,
            const std::vector<f32>& local = {}) { return Object3ds("Body", points, faces, local); };
    const std::string node = Node3ds("Body", 0xFFFF, 0);
    std::vector<Vec3> withNan = kTetrahedronPoints;
    withNan.push_back({nan, 0, 0});
    std::vector<std::array<u32, 3>> withNanFace = kTetrahedronFaces;
    withNanFace.push_back({0, 1, 4});
    const struct {
        const char* Name;
        std::string Bytes;
        bool Imported;
    } cases[] = {
        {"base.obj", tetrahedron, true},
        {"large.obj", tetrahedron + "v 1e39 1 0\nf 1 2 5\n", true},
        {"digits.obj", tetrahedron + "v 1" + std::string(5000, '0') + " 0 0\nf 5 2 3\n", true},
        {"attributes.obj",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 1e39 0\nvn 0 -1e39 0\n"
         "f 1/1/1 3/1/1 2/1/1\nf 1/1/1 2/1/1 4/1/1\nf 1/1/1 4/1/1 3/1/1\nf 2/1/1 3/1/1 4/1/1\n",
         true},
        {"only.obj", "v 1e39 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", false},
        {"base.3ds", File3ds(body(kTetrahedronPoints, kTetrahedronFaces), node), true},
        {"point.3ds", File3ds(body(withNan, withNanFace), node), true},
        {"pivot.3ds",
         File3ds(body(kTetrahedronPoints, kTetrahedronFaces),
                 Node3ds("Body", 0xFFFF, 0, {nan, 0, 0})),
         true},
        {"position.3ds",
         File3ds(body(kTetrahedronPoints, kTetrahedronFaces),
                 Node3ds("Body", 0xFFFF, 0, {}, {0, inf, 0})),
         true},
        {"angle.3ds",
         File3ds(body(kTetrahedronPoints, kTetrahedronFaces),
                 Node3ds("Body", 0xFFFF, 0, {}, {}, {nan, 0, 0, 1})),
         true},
        {"axis.3ds",
         File3ds(body(kTetrahedronPoints, kTetrahedronFaces),
                 Node3ds("Body", 0xFFFF, 0, {}, {}, {1, 1e30f, 0, 0})),
         true},
        {"local.3ds",
         File3ds(
             body(kTetrahedronPoints, kTetrahedronFaces, {1, 0, 0, 0, 1, 0, 0, 0, inf, 0, 0, 0}),
             node),
         true},
        {"flat.3ds",
         File3ds(
             body(kTetrahedronPoints, kTetrahedronFaces, {1, 0, 0, 0, 1, 0, 0, 0, 1e-39f, 0, 0, 0}),
             node),
         true},
        {"range.3ds",
         File3ds(body({{-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}}, {{0, 1, 2}}), node), false},
    };
    for (const auto& c : cases)
        WriteWholeFile(m_Outside.File(c.Name), c.Bytes);
    ui::Script script = ToCustomData();
    script.Expect(
        [&](const ui::View&) {
            SImported base[2];
            for (const auto& c : cases) {
                SCOPED_TRACE(c.Name);
                const SImported got = ImportAndLoad(m_Outside.File(c.Name));
                EXPECT_EQ(got.Done, c.Imported);
                // A refused car names its cause: no triangle left, or a box that is not finite.
                if (!got.Done) {
                    EXPECT_TRUE(got.Problem == EImportProblem::NoTriangle ||
                                got.Problem == EImportProblem::Damaged);
                }
                const bool obj = std::string(c.Name).find(".obj") != std::string::npos;
                if (std::string(c.Name).rfind("base.", 0) == 0)
                    base[obj] = got;
                if (!got.Done || !c.Imported)
                    continue;
                EXPECT_EQ(got.Triangles.Triangles, 4u);
                EXPECT_NEAR(got.Triangles.Area, base[obj].Triangles.Area, 1e-6);
                EXPECT_TRUE(SameBox(got, base[obj]))
                    << got.Center.x << " " << got.Center.y << " " << got.Center.z << " / "
                    << got.Half.x << " " << got.Half.y << " " << got.Half.z;
            }
            return true;
        },
        "every case imported");
    CloseAll(script);
    Run(std::move(script));
}

// OBJ text of `groups` groups of `triangles` triangles each, every triangle on points of its own.
std::string ObjGroups(u32 groups, u32 triangles) {
    std::string text;
    u32 next = 1;
    for (u32 g = 0; g < groups; ++g) {
        text += "g part" + std::to_string(g) + "\n";
        for (u32 t = 0; t < triangles; ++t, next += 3) {
            const std::string x = std::to_string(t), z = std::to_string(g);
            text += "v " + x + " 0 " + z + "\nv " + x + ".5 0 " + z + "\nv " + x + " 1 " + z +
                    "\nf " + std::to_string(next) + " " + std::to_string(next + 1) + " " +
                    std::to_string(next + 2) + "\n";
        }
    }
    return text;
}

// A 3DS file of `objects` objects of `triangles` triangles each, each with its keyframer node.
std::string Objects3ds(u32 objects, u32 triangles) {
    std::string bodies, nodes;
    for (u32 o = 0; o < objects; ++o) {
        std::vector<Vec3> points;
        std::vector<std::array<u32, 3>> faces;
        for (u32 t = 0; t < triangles; ++t) {
            const f32 x = f32(t), z = f32(o);
            points.insert(points.end(), {{x, 0, z}, {x + 0.5f, 0, z}, {x, 1, z}});
            faces.push_back({3 * t, 3 * t + 1, 3 * t + 2});
        }
        const std::string name = "part" + std::to_string(o);
        bodies += Object3ds(name, points, faces);
        nodes += Node3ds(name, 0xFFFF, o);
    }
    return File3ds(bodies, nodes);
}

// A 3DS file of one tetrahedron named by that many keyframer nodes: each node past the first
// holds a copy of it.
std::string Instances3ds(u32 nodes) {
    std::string named;
    for (u32 n = 0; n < nodes; ++n)
        named += Node3ds("Body", 0xFFFF, n);
    return File3ds(Object3ds("Body", kTetrahedronPoints, kTetrahedronFaces), named);
}

// A car that the import's bounds would cut is refused whole as too large, and nothing is written:
// past the triangles on each road that brings them (OBJ groups, 3DS objects, one large group),
// and past the nodes with many one-triangle groups or objects, never as a car without triangles.
// Within the bounds the same shapes import whole: a model of many parts makes one node a part,
// its copy charged two a part (the node and its lod mesh) and one for the root.
// A 3DS part named by so many nodes that the reader's copies of it pass their bound is refused
// the same way. The bounds are lowered to 40 nodes and 100 triangles, the copies' to 50 vertices
// and corners (a tetrahedron's copy is a few dozen).
TEST_F(GeometryImportFlow, CarsPastTheBoundsAreTooLarge) {
    struct SRestore {
        ~SRestore() {
            CPlugGenerationBudget::SetBounds(CPlugGenerationBudget::s_MaxNodes,
                                             CPlugGenerationBudget::s_MaxTriangles);
            SetMax3dsInstanceCopySize(kMax3dsInstanceCopySize);
        }
    } restore;
    CPlugGenerationBudget::SetBounds(40, 100);
    SetMax3dsInstanceCopySize(50);
    const struct {
        const char* Name;
        std::string Bytes;
        bool Imported;
    } cases[] = {
        {"groups.obj", ObjGroups(2, 60), false},   {"groups2.obj", ObjGroups(2, 50), true},
        {"objects.3ds", Objects3ds(4, 30), false}, {"objects2.3ds", Objects3ds(4, 25), true},
        {"one.obj", ObjGroups(1, 101), false},     {"one2.obj", ObjGroups(1, 100), true},
        {"parts.obj", ObjGroups(20, 1), false},    {"parts2.obj", ObjGroups(19, 1), true},
        {"parts.3ds", Objects3ds(20, 1), false},   {"parts2.3ds", Objects3ds(19, 1), true},
        {"named.3ds", Instances3ds(8), false},     {"named2.3ds", Instances3ds(2), true},
    };
    ui::Script script = ToCustomData();
    std::vector<std::string> boxes;
    for (const auto& c : cases) {
        WriteWholeFile(m_Outside.File(c.Name), c.Bytes);
        const std::string result =
            m_Outside.File(std::string(c.Name).substr(0, std::string(c.Name).find('.'))) +
            ".Solid.Zun";
        if (c.Imported) {
            Converted(Import(script, m_Outside.File(c.Name)), result);
            boxes.push_back(SuccessBox(result));
        } else {
            Failed(Import(script, m_Outside.File(c.Name)), "The model is too large.");
            boxes.push_back(FailureBox("The model is too large."));
        }
    }
    CloseAll(script);
    const CLogWatch log;
    Run(std::move(script));
    EXPECT_EQ(Boxes(), boxes);
    for (const auto& c : cases) {
        const std::string result =
            m_Outside.File(std::string(c.Name).substr(0, std::string(c.Name).find('.'))) +
            ".Solid.Zun";
        EXPECT_EQ(fs::exists(result), c.Imported) << c.Name;
    }
    EXPECT_NE(log.Since().find("[Launcher] The car geometry was not imported, it is too large"),
              std::string::npos)
        << log.Since();
    EXPECT_FALSE(TemporaryAnywhere());
}

// A chain of 300 keyframer nodes, each holding a triangle of its own, deeper than a solid archive
// holds: the nodes past the deepest level that can be saved hang there, where they keep their
// places; the result loads back with the 300 triangles assimp finds, and the area and the world
// box of the model read.
TEST_F(GeometryImportFlow, ChainDeeperThanAnArchiveHolds) {
    constexpr u32 kLevels = 300;
    std::string objects, nodes;
    for (u32 i = 0; i < kLevels; ++i) {
        const std::string name = std::string("n").append(std::to_string(i));
        const f32 x = f32(i);
        objects += Object3ds(name, {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, f32(i % 7)}}, {{0, 1, 2}});
        nodes += Node3ds(name, i == 0 ? 0xFFFF : i - 1, i, {}, {0.5f, 0, 0.25f}, {0.01f, 0, 0, 1});
    }
    const std::string path = m_Outside.File("deep.3ds");
    WriteWholeFile(path, File3ds(objects, nodes));
    EXPECT_EQ(AssimpTriangles(path), kLevels);
    ui::Script script = ToCustomData();
    script.Expect(
        [&](const ui::View&) {
            const CLogWatch log;
            const SImported got = ImportAndLoad(path);
            EXPECT_TRUE(got.Done);
            EXPECT_NE(log.Since().find(
                          "ModelExport: " + std::to_string(kLevels + 1 - kModelExportMaxDepth) +
                          " nodes lie deeper than the " + std::to_string(kModelExportMaxDepth) +
                          " levels"),
                      std::string::npos)
                << log.Since();
            EXPECT_EQ(got.Triangles.Triangles, kLevels);
            const CMwNodRef model = ReadImportGeometry(platform::FromHostPath(path).c_str());
            EXPECT_TRUE(model.Get());
            if (!model.Get())
                return true;
            const importoracle::Figures figures =
                importoracle::ModelFigures(static_cast<CPlugModel*>(model.Get()));
            EXPECT_EQ(figures.triangles, kLevels);
            EXPECT_NEAR(got.Triangles.Area, figures.area, 1e-4 * figures.area);
            const auto& [low, high] = got.World;
            const f32 lows[3] = {low.x, low.y, low.z}, highs[3] = {high.x, high.y, high.z};
            for (u32 axis = 0; axis < 3; ++axis) {
                EXPECT_NEAR(lows[axis], figures.min[axis], 1e-3) << axis;
                EXPECT_NEAR(highs[axis], figures.max[axis], 1e-3) << axis;
            }
            return true;
        },
        "the chain imported");
    CloseAll(script);
    Run(std::move(script));
}

// Files whose triangles crowd one vertex or repeat one another: one triangle given 5 000 times,
// 5 000 faces on one vertex thrice, a 3DS fan of 5 000 triangles round one vertex, one OBJ face of
// 5 000 corners, an OBJ fan of 2 000 triangles whose corners each have a texture coordinate of
// their own. Each imports with the triangles assimp finds; the faces on one vertex, which draw
// nothing, give no car.
TEST_F(GeometryImportFlow, CrowdedAndRepeatedTriangles) {
    std::string repeated = "v 0 0 0\nv 1 0 0\nv 0 1 0\n", flat = repeated, face = "", fan = "";
    // Past the work the cache order takes a triangle, and past the corners a face keeps whole.
    for (u32 i = 0; i < 5000; ++i) {
        repeated += "f 1 2 3\n";
        flat += "f 1 1 1\n";
    }
    std::string corners = "f";
    for (u32 i = 0; i < 5000; ++i) {
        const f32 angle = f32(i) * 6.2831853f / 5000.0f;
        face.append("v ").append(std::to_string(std::cos(angle))).append(" ");
        face.append(std::to_string(std::sin(angle))).append(" 0\n");
        corners.append(" ").append(std::to_string(i + 1));
    }
    face += corners + "\n";
    fan = "v 0 0 0\n";
    for (u32 i = 0; i <= 2000; ++i) {
        const f32 angle = f32(i) * 6.2831853f / 2001.0f;
        fan +=
            "v " + std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) + " 0\n";
    }
    for (u32 i = 0; i < 6000; ++i)
        fan += "vt " + std::to_string(i) + " 0\n";
    for (u32 i = 1; i <= 2000; ++i)
        fan += "f 1/" + std::to_string(3 * i - 2) + " " + std::to_string(i + 1) + "/" +
               std::to_string(3 * i - 1) + " " + std::to_string(i + 2) + "/" +
               std::to_string(3 * i) + "\n";
    std::vector<Vec3> disc{{0, 0, 0}};
    std::vector<std::array<u32, 3>> discFaces;
    for (u32 i = 0; i < 5000; ++i) {
        const f32 angle = f32(i) * 6.2831853f / 5000.0f;
        disc.push_back({std::cos(angle), std::sin(angle), 0});
        discFaces.push_back({0, i + 1, i + 1 < 5000 ? i + 2 : 1});
    }
    const struct {
        const char* Name;
        std::string Bytes;
        u64 Triangles; // 0: not imported
    } cases[] = {
        {"repeated.obj", repeated, 5000},
        {"flat.obj", flat, 0},
        {"disc.3ds", File3ds(Object3ds("Disc", disc, discFaces)), 5000},
        {"face.obj", face, 4998},
        {"fan.obj", fan, 2000},
    };
    for (const auto& c : cases) {
        WriteWholeFile(m_Outside.File(c.Name), c.Bytes);
        EXPECT_EQ(AssimpTriangles(m_Outside.File(c.Name)), c.Triangles) << c.Name;
    }
    ui::Script script = ToCustomData();
    script.Expect(
        [&](const ui::View&) {
            for (const auto& c : cases) {
                SCOPED_TRACE(c.Name);
                const SImported got = ImportAndLoad(m_Outside.File(c.Name));
                EXPECT_EQ(got.Done, c.Triangles != 0);
                EXPECT_EQ(got.Triangles.Triangles, c.Triangles);
            }
            return true;
        },
        "every case imported");
    CloseAll(script);
    Run(std::move(script));
}

} // namespace
