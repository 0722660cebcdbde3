#pragma once
// The car geometry import of the custom-data dialog: a 3DS or OBJ file of the player's is read
// into an editable model (no materials, no textures), exported into a solid holding its scene
// tree, and saved as a ".Solid.Zun" archive beside the source, which the player then renames and
// puts into a car skin.
//
// The archive is written straight at the result path (through a temporary file in the result's
// own folder, which replaces the result only once whole), in the binary encoding with an
// uncompressed body. Nothing is written in the install folder.
#include "core/base/ClassicString.h"
#include "core/nod/MwNod.h"
#include "launcher/import/ImportProblem.h"
#include "plug/model/ModelExport.h"

class CPlugSolid;

// Where the import of a source writes: the source's drive, folder and name up to its first dot,
// then ".Solid.Zun" ("Cars\\My.Car.3ds" gives "Cars\\My.Solid.Zun").
CClassicWideString GeometryImportResultPath(CClassicWideStringRef source);

// The success box's text (translated) naming the result in the form shown to players, with the
// names the player gives it in a car skin.
CClassicWideString GeometryImportSuccessText(CClassicWideStringRef result);

// The export options of the import: the defaults with SetRooted on.
CPlugModelExportOptions GeometryImportExportOptions();

// Reads the source by its extension (".obj" or ".3ds", ASCII case ignored, at the end of the
// whole path) into a referenced model; the 3DS reader loads no materials. Null, with a log line
// and the problem when one is asked for, for another extension, a file that does not open, a
// reader's failure, a 3DS file cut short (the reader's salvage is not the whole car), a 3DS file
// whose nodes the reader left without their mesh (ModelTooLarge) or a stream exception.
CMwNodRef ReadImportGeometry(CClassicWideStringRef source, EImportProblem* problem = nullptr);

// The model exported with the import's options into a referenced solid. Null, with a log line,
// when the export's bounds left work undone (ModelTooLarge: part of the car would be missing),
// when the solid shows no triangle (an invisible car is no car) or its box is not finite; the
// problem, when one is asked for, says which.
CMwNodRef ExportImportGeometry(CPlugModel& model, EImportProblem* problem = nullptr);

// Whether a visual of the solid's tree holds a triangle that can be seen: three corners whose
// positions span a non-zero, finite area.
bool SolidHasTriangle(CPlugSolid& solid);

// Whether the box of the solid's tree is finite (a tree without a box is).
bool SolidBoxIsFinite(CPlugSolid& solid);

// Saves the solid at the result as a binary archive with an uncompressed body (load mode 7),
// replacing a file of that name; the result's file id in the local drive's tree becomes the
// solid's. False, with a log line and the problem when one is asked for, when the file could not
// be written (NotWritten: a read-only result included, or a result without a place in the file
// tree) or the file tree would spell the result's name otherwise (NameNotUsable: '"', '*', '<',
// '>', '|' or a colon past the drive, in any component): an old result is then as it was.
bool SaveImportGeometry(CMwNod& solid, CClassicWideStringRef result,
                        EImportProblem* problem = nullptr);

// The whole import: read, export, save. False, with a log line and the problem when one is asked
// for, on any failure; nothing is written then. A result whose name the file tree cannot spell
// is refused before the source is read.
bool ImportGeometryFile(CClassicWideStringRef source, CClassicWideStringRef result,
                        EImportProblem* problem = nullptr);
