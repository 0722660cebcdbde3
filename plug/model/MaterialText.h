#pragma once
// Material description files: a ".Material.txt" text of key=value lines that makes a material on
// an existing model material ("Model"), or names an existing material ("Name"), and then replaces
// the model's textures by pictures of the data folder (made into ".Texture.Zun" files), sets
// shader constants and gives the collision surface and type.
//
// Every value that names a file comes from the description, so each one, and each folder it is
// joined with, is checked before use: nothing may reach a file outside the data folder.
#include "core/base/ClassicString.h"
#include "core/math/Vec.h"
#include "platform/Types.h"

#include <string_view>

class CMwNodRef;
class CPlugMaterial;
class CSystemFid;

// The two folders a description is read with, relative to the data folder, each empty or ending
// with a backslash: where the descriptions and their pictures lie, and where pictures are copied
// before they become textures (empty: they are used where they lie).
struct SMaterialTextFolders {
    CClassicWideString MaterialFolder;
    CClassicWideString TextureFolder;
};

// The collision surface names of "CollisionId" and the collision type names of "CollisionType",
// each at its value; names are compared ignoring ASCII case.
inline constexpr const char* kCollisionIdNames[] = {
    "Concrete",   "Pavement",    "Grass",    "Ice",    "Metal",         "Sand",
    "Dirt",       "Turbo",       "DirtRoad", "Rubber", "SlidingRubber", "Test",
    "Rock",       "Water",       "Wood",     "Danger", "Asphalt",       "WetDirtRoad",
    "WetAsphalt", "WetPavement", "WetGrass", "Snow",   "ResonantMetal", "GolfBall",
    "GolfWall",   "GolfGround",  "Turbo2"};
inline constexpr const char* kCollisionTypeNames[] = {"Ground",        "Wall",     "Actor",
                                                      "NotCollidable", "Platform", "Bumper"};
inline constexpr u32 kDefaultCollisionId = 0;
inline constexpr u32 kDefaultCollisionType = 3;

// The largest description read: descriptions are a few lines.
inline constexpr u64 kMaxMaterialTextSize = 1u << 20;

// Reads data folder + material folder + file name and parses it. A missing file (or one that does
// not open) logs "File not found <path>" and gives null; so do a file above the size limit and a
// name or folder that would leave the data folder, each with its own log line. The result carries
// no reference.
CPlugMaterial* LoadMaterialText(CClassicWideStringRef fileName,
                                const SMaterialTextFolders& folders);

// Parses a description. Lines are split at runs of CR and LF; the key is the text before the
// first '=', the value the text up to the second one; lines without '=' or without a value are
// passed over, and keys are compared ignoring ASCII case, blanks kept. Until there is a material
// only "Model" (a new material built on the model found) and "Name" (the material found is the
// result, parsing ends) act; `material`, when given, is the material from the start. With a
// material, a key acts as every bitmap slot, colour record and real record of its custom
// material that bears its name, and as "CollisionId" and "CollisionType". At the end the
// material's flag word keeps its upper 16 bits and takes the collision id in bits 0-7 and the
// type in bits 8-15 (defaults 0 and 3). Null when no material was made or named. The result
// carries no reference.
CPlugMaterial* ParseMaterialText(CClassicStringRef text, const SMaterialTextFolders& folders,
                                 CPlugMaterial* material = nullptr);

// The texture of a picture of the data folder: the folder of the path (without a last component
// "Image\", case ignored) + the base name up to its first dot + ".Texture.Zun". An existing
// texture gives its file id; otherwise, unless lookupOnly, the picture is loaded and its image
// saved as a new bitmap at that path, whose file id is the result. Null when the picture is
// missing, does not load or is not an image, when the save fails, and for a path that would
// leave the data folder.
CSystemFid* FindMaterialTexture(CClassicWideStringRef path, bool lookupOnly);

// The existing material a "Model" or "Name" line names. A value with a backslash is the path
// relative to the data folder of "<value>.Material.Zun"; a bare name is the first file of that
// base name whose content is a kind of classId, asked folder by folder below the data folder in
// pre-order (sub-folders in the tree's order), after a refresh of the folder tree from disk when
// refreshFirst is set. Found only when the file loads in full as a CPlugMaterial of that kind,
// which `material` then holds; otherwise `material` is empty.
bool LookupNamedMaterial(CClassicStringRef name, u32 classId, CMwNodRef& material,
                         bool refreshFirst);

// A colour value: after blanks, "0x" (either case) and hexadecimal digits, '0' and octal digits,
// or decimal digits; reading stops at the first character that does not fit, a value past 32
// bits saturates at 0xFFFFFFFF, and text without digits reads 0.
u32 ParseMaterialColor(std::string_view text);
// The colour's bytes B, G, R, A (from the lowest) as (R, G, B, A), each divided by 255.
Vec4 MaterialColorToVec4(u32 color);

// Whether a path relative to the data folder stays below it: no '/', no ':' (a drive), no
// control character, no leading '\' and no ".." component. An empty path stays.
bool IsDataFolderPath(CClassicWideStringRef path);
