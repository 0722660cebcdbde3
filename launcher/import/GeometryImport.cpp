/*
 * Imports a player's OBJ or 3DS file as car geometry: the file is read into a model, exported into
 * a solid, checked for a visible triangle and a finite box, and saved as a binary archive.
 * ImportGeometryFile runs ReadImportGeometry, ExportImportGeometry and SaveImportGeometry in that
 * order. Each step logs and sets the optional problem on failure, then returns null or false, so
 * the next step never runs. All logging goes through the shared g_ClassicLogLine, which is
 * formatted and then written before anything else logs.
 */
#include "launcher/import/GeometryImport.h"

#include "core/base/ClassicBuffer.h"
#include "core/base/ClassicLog.h"
#include "core/base/ClassicTranslator.h"
#include "core/math/Vec.h"
#include "launcher/LauncherApp.h"
#include "launcher/import/CustomDataDlg.h"
#include "plug/model/ObjReader.h"
#include "plug/model/PlugModel.h"
#include "plug/model/Reader3ds.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "system/archive/SystemArchive.h"
#include "system/engine/SystemEngine.h"
#include "system/fid/SystemFid.h"
#include "system/fid/SystemFids.h"
#include "system/file/ClassicBufferFile.h"
#include "system/file/PathHelpers.h"

#include <cmath>

namespace {

// The load mode the archive is saved for.
constexpr u32 kGeometryImportLoadMode = 7;

// The reason is worded to follow "not imported, " in the line, and the path is appended after it.
void LogFailure(const char* why, CClassicWideStringRef path) {
    g_ClassicLogLine.Format("[Launcher] The car geometry was not imported, %s: ", why);
    ClassicLogAppendWideText(g_ClassicLogLine, path);
    g_ClassicLogLine.Append("\r\n");
    ClassicLogWriteLine();
}

// The caller's problem is optional; a null pointer only skips the report.
void Tell(EImportProblem* problem, EImportProblem what) {
    if (problem)
        *problem = what;
}

// The result's file id in the local drive's tree, made when missing, set to the binary encoding
// with an uncompressed body: the save's registering road takes this file id and its format. Null
// when the result has no place in the tree.
CSystemFid* BinaryResultFid(CClassicWideStringRef result) {
    CSystemEngine* engine = GetSystemEngine();
    // Without an engine or a local drive for the result there is no tree to register the file in.
    CSystemFids* drive = engine ? engine->MountLocalDrive(result) : nullptr;
    if (!drive)
        return nullptr;
    CClassicWideString root;
    CClassicWideString relative;
    drive->GetFullDirName(root);
    // The drive keys its file ids by paths relative to its root, so a result outside that root
    // gets no file id.
    if (!MakeRelativePath(result, root, relative))
        return nullptr;
    CSystemFid* fid = drive->FindOrAddFid(relative, nullptr, false);
    if (fid)
        fid->m_Flags &= ~(kSystemFidText | kSystemFidCompressed);
    return fid;
}

} // namespace

CClassicWideString GeometryImportResultPath(CClassicWideStringRef source) {
    CClassicWideString result;
    RemovePathExtensions(source, result);
    result.Append(u".Solid.Zun");
    return result;
}

CClassicWideString GeometryImportSuccessText(CClassicWideStringRef result) {
    CClassicWideString text;
    text.Format1(g_ClassicTranslator.Translate(
                     u"Your car geometry has been converted with success in the file\r\n%1\r\n\r\n"
                     u"In order to use it in the game, you must rename and copy this file\r\n"
                     u"to a car skin file (.zip), with one of following names:\r\n"
                     u"\"MainBody.Solid.Zun\" is the low-resolution geometry\r\n"
                     u"\"MainBodyHigh.Solid.Zun\" is the high-resolution geometry"),
                 LauncherPathForPlayer(result));
    return text;
}

CPlugModelExportOptions GeometryImportExportOptions() {
    CPlugModelExportOptions options;
    options.m_SetRooted = 1;
    return options;
}

CMwNodRef ReadImportGeometry(CClassicWideStringRef source, EImportProblem* problem) {
    const bool obj = PathEndsWith(source, ".obj");
    if (!obj && !PathEndsWith(source, ".3ds")) {
        LogFailure("the file is neither an OBJ nor a 3DS file", source);
        Tell(problem, EImportProblem::NotGeometry);
        return CMwNodRef();
    }
    CClassicBufferFile file;
    if (!file.Open(source, false, false, false, false)) {
        LogFailure("the file could not be opened", source);
        Tell(problem, EImportProblem::Unreadable);
        return CMwNodRef();
    }
    CMwNodRef model;
    try {
        if (obj) {
            model.Set(ReadObj(file));
        } else {
            // A default context is passed, so the reader loads no materials and searches no
            // folders.
            const Model3dsReadContext context; // no materials, no folders
            Model3dsReadReport report;
            model.Set(Read3ds(file, context, &report));
            // What the reader salvages of a file cut short is not the player's whole car.
            if (model.Get() && report.CutShort) {
                // Each early return closes the file, just as the normal path does below.
                file.Close();
                LogFailure("the file is cut short", source);
                Tell(problem, EImportProblem::Damaged);
                return CMwNodRef();
            }
            // Nor is a car whose parts named many times passed the reader's copies.
            if (model.Get() && report.NodesWithoutMesh) {
                file.Close();
                LogFailure("it is too large", source);
                Tell(problem, EImportProblem::ModelTooLarge);
                return CMwNodRef();
            }
        }
    } catch (const CClassicBufferException& e) {
        g_ClassicLogLine.Format("[Launcher] Reading the car geometry stopped (stream error %d)\r\n",
                                e.m_Code);
        ClassicLogWriteLine();
        model.Set(nullptr);
    }
    file.Close();
    // This covers a reader that returned null as well as a read stopped by a stream exception.
    if (!model.Get()) {
        LogFailure("the file was not read", source);
        Tell(problem, EImportProblem::Damaged);
    }
    return model;
}

bool SolidHasTriangle(CPlugSolid& solid) {
    // Every node of the tree is visited, so the first visible triangle anywhere in the solid is
    // enough.
    CPlugTreeIterator walk(solid.GetTree(), CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* tree = walk.Next()) {
        CPlugVisual* visual = tree->GetVisual();
        // Only indexed triangle visuals are examined; other visuals cannot prove a triangle.
        if (!visual || !visual->IsKindOf(CPlugVisualIndexedTriangles::s_ClassId))
            continue;
        const u16* indices = nullptr;
        const u32 count = visual->GetIndexCount(&indices);
        i32 format = 0;
        u32 vertexCount = 0;
        const SPlugVertex3D* vertices = nullptr;
        static_cast<CPlugVisual3D*>(visual)->GetVertices3D(&format, &vertexCount, &vertices);
        // A trailing partial triangle is ignored: with 7 indices the loop tests t = 0 and 3, then
        // stops at t = 6 because 8 < 7 fails.
        for (u32 t = 0; indices && vertices && t + 2 < count; t += 3) {
            // A triangle with an index past the vertex count is skipped rather than read out of
            // bounds.
            if (indices[t] >= vertexCount || indices[t + 1] >= vertexCount ||
                indices[t + 2] >= vertexCount)
                continue;
            // Twice the area, in doubles: a sliver of float coordinates still counts, corners
            // at one place or on one line do not, nor does a corner that is not finite.
            const Vec3& a = vertices[indices[t]].m_Position;
            const Vec3& b = vertices[indices[t + 1]].m_Position;
            const Vec3& c = vertices[indices[t + 2]].m_Position;
            const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
            const double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                 u[0] * v[1] - u[1] * v[0]};
            // This is the squared length of the cross product, which is positive only when the
            // corners span a plane. For a(0,0,0), b(1,0,0), c(0,1,0), n is (0,0,1) and the value
            // is 1, which counts. With c at (2,0,0) the value is 0, which does not. A NaN fails
            // the comparison and an infinity fails isfinite.
            const double area = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
            if (area > 0.0 && std::isfinite(area))
                return true;
        }
    }
    return false;
}

bool SolidBoxIsFinite(CPlugSolid& solid) {
    const CPlugTree* tree = solid.GetTree();
    if (!tree)
        return true;
    return IsFinite(tree->m_BoundingBoxCenter) && IsFinite(tree->m_BoundingBoxHalfDiag);
}

CMwNodRef ExportImportGeometry(CPlugModel& model, EImportProblem* problem) {
    bool cut = false;
    // The export sets cut when its bounds stopped it before the whole model was converted.
    CMwNodRef solid = ExportModelSolid(model, GeometryImportExportOptions(), &cut);
    auto* plugSolid = static_cast<CPlugSolid*>(solid.Get());
    // What the export's bounds left of a car is not the player's whole car.
    if (cut) {
        ClassicLogFormatLine("[Launcher] The car geometry was not imported, it is too large");
        Tell(problem, EImportProblem::ModelTooLarge);
        return CMwNodRef();
    }
    // A null solid is reported as NoTriangle, the same as an empty one.
    if (!plugSolid || !SolidHasTriangle(*plugSolid)) {
        ClassicLogFormatLine("[Launcher] The car geometry was not imported, it has no triangle");
        Tell(problem, EImportProblem::NoTriangle);
        return CMwNodRef();
    }
    // The box is checked only once a visible triangle is known to exist.
    if (!SolidBoxIsFinite(*plugSolid)) {
        ClassicLogFormatLine("[Launcher] The car geometry was not imported, its box is not finite");
        Tell(problem, EImportProblem::Damaged);
        return CMwNodRef();
    }
    return solid;
}

bool SaveImportGeometry(CMwNod& solid, CClassicWideStringRef result, EImportProblem* problem) {
    // The file tree spells '"', '*', '<', '>', '|' and a colon past the drive as '_': the
    // archive would go to another file than the one named, over whatever that file holds.
    if (!IsImportPathSpellable(result)) {
        LogFailure("the file tree cannot spell the result's name", result);
        Tell(problem, EImportProblem::NameNotUsable);
        return false;
    }
    // This call registers the result in the drive's tree as binary and uncompressed before the
    // save; the returned id is only tested for null.
    if (!BinaryResultFid(result)) {
        LogFailure("the result has no place in the file tree", result);
        Tell(problem, EImportProblem::NotWritten);
        return false;
    }
    CSystemArchive archive;
    // Only a return value of 1 counts as written; any other value is a failure.
    if (archive.SaveNodToFile(result, &solid, nullptr, 0, kGeometryImportLoadMode, true, true) !=
        1) {
        LogFailure("the archive could not be written", result);
        Tell(problem, EImportProblem::NotWritten);
        return false;
    }
    return true;
}

bool ImportGeometryFile(CClassicWideStringRef source, CClassicWideStringRef result,
                        EImportProblem* problem) {
    // Refusing the name first spares reading and exporting a source whose result could never be
    // saved.
    if (!IsImportPathSpellable(result)) {
        LogFailure("the file tree cannot spell the result's name", result);
        Tell(problem, EImportProblem::NameNotUsable);
        return false;
    }
    // Read errors are caught inside the reader; this handler catches stream exceptions from the
    // export or the save and reports them as Damaged, replacing any problem set earlier.
    try {
        const CMwNodRef model = ReadImportGeometry(source, problem);
        if (!model.Get())
            return false;
        const CMwNodRef solid =
            ExportImportGeometry(*static_cast<CPlugModel*>(model.Get()), problem);
        if (!solid.Get())
            return false;
        return SaveImportGeometry(*solid.Get(), result, problem);
    } catch (const CClassicBufferException& e) {
        g_ClassicLogLine.Format("[Launcher] The car geometry was not imported (stream error %d): ",
                                e.m_Code);
        ClassicLogAppendWideText(g_ClassicLogLine, source);
        g_ClassicLogLine.Append("\r\n");
        ClassicLogWriteLine();
        Tell(problem, EImportProblem::Damaged);
        return false;
    }
}
