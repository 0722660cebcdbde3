#pragma once
// Collision surfaces made from a model node's collision meshes: each collision sphere and
// ellipsoid becomes an analytic surface, and the polygons of the collidable materials of a mesh
// become one triangle-mesh surface. For looking at collision geometry, a tree node can also be
// given a display visual of its surface: translucent blue spheres, ellipsoids and boxes, and
// triangles coloured by material id.
//
// Material words: a collision shape carries a 16-bit word, the surface id in the low byte and
// the collision type in the high byte, which is the low half of a material's flag word. A shape
// whose material number is -1, names no entry or names an entry without a material gets the
// word 0. A material whose collision type is kNotCollidableType gives no collision polygons.
#include "core/base/FastBuffer.h"
#include "core/math/GmColor.h"
#include "core/math/Iso.h"
#include "core/nod/MwNod.h"
#include "platform/Types.h"

#include <span>
#include <vector>

class CPlugMaterial;
class CPlugModelMesh;
class CPlugSurface;
class CPlugTree;
class GmSurfMesh;

// The collision type of the materials whose polygons collide with nothing.
inline constexpr u32 kNotCollidableType = 3;
// Triangles of a triangle-mesh surface shown by one display visual.
inline constexpr u32 kSurfaceDisplayRunTriangles = 10000;

// The material's collision word: the low 16 bits of its flag word.
u16 MaterialCollisionWord(const CPlugMaterial& material);
// The word of material number `number` of the mesh; 0 when no material is there.
u16 MeshMaterialCollisionWord(const CPlugModelMesh& mesh, u32 number);

// Appends, for each mesh at its location M in order: per collision sphere a CPlugSurfaceGeom
// holding a sphere of its radius, located at its centre with M applied after; per collision
// ellipsoid one holding an ellipsoid of its radii, located at M applied after the ellipsoid's
// location; then, when the mesh has polygons of collidable materials, one CPlugSurfaceCrystal
// located at M. The crystal is built from those polygons alone (a polygon numbered -1 is left
// out even when material 0 is collidable): without normals, colours, texture layers or
// tangents, triangulated as the visual conversion triangulates (TriangulateMeshByEars: a concave
// polygon's triangles cover no air) and cleaned with the absolute area test (CleanupMesh (part,
// true)), then filled by MeshToCollisionMesh (no crystal when that fails). Every surface's box is
// updated. Numbers that are not finite reach no surface: a sphere or an ellipsoid whose size or
// place (M applied) is not finite, and the crystal of a mesh whose M is not, are left out, as are
// collidable polygons with a corner that is not finite and triangles whose plane would not be
// (corners too far apart for floats), each count in one log line. `surfaces` (one reference per
// entry) and `outLocations` grow in step. False, with a log line and nothing appended, when a mesh
// is null or the counts of meshes and locations differ.
bool MeshToSurfaces(std::span<CPlugModelMesh* const> meshes, std::span<const Iso4> locations,
                    CFastBuffer<CMwNodRef>& surfaces, std::vector<Iso4>& outLocations);

// Fills the shape from a mesh (normally triangulated): its vertices become the mesh's
// positions, and each polygon gives one triangle of its first three corners, carrying the word
// of its material when the mesh has materials (material 0 for a mesh without material numbers),
// else the low 16 bits of its material number (0 for -1); the planes are computed, then the
// box tree is built. A polygon of fewer than three corners gives no triangle. Nothing happens
// to a mesh without polygons (true). False, with a log line and the shape unchanged, when the
// mesh holds more vertices or triangles than a stored shape may (kGmSurfMeshMaxVertices,
// kGmSurfMeshMaxTriangles).
bool MeshToCollisionMesh(const CPlugModelMesh& mesh, GmSurfMesh& shape);

// The display colour of a material id: v = (b + 1) mod 64 picks one of the 4 x 4 x 4 levels
// {0, 1/3, 2/3, 1}: red 2/3 bit 3 + 1/3 bit 0, green 2/3 bit 4 + 1/3 bit 1, blue 2/3 bit 5 +
// 1/3 bit 2 of v; alpha 1.
GmColor MaterialIdColor(u8 id);

// Gives the node a visual showing the surface. A sphere: a 10-segment sphere of its radius in
// (0, 0, 1, 0.2); an ellipsoid: a 10-segment white unit sphere scaled by its radii; a box: the
// box quads between its corners; each with a new applied shader of colour (0, 0, 1, 0.5) lit by
// neither term, set on the node with no material, and for the sphere and the box the node's box
// updated afterwards. A triangle-mesh surface: per run of at most kSurfaceDisplayRunTriangles
// triangles (count / kSurfaceDisplayRunTriangles + 1 runs, the last one empty for a multiple)
// an indexed triangle visual of three vertices per triangle (position, plane normal,
// MaterialIdColor of the word's low byte) with vertex colours, its box and both static flags,
// and an applied shader lit by neither term, emissive from the vertex colours and BiasZ 1; the
// first run on the node, each later one on a new child node. No surface, or any other surface
// or shape kind, gives the node no visual (SetVisual with nothing, which drops the shader and
// material with a visual held).
void AddSurfaceDisplayVisual(CPlugTree& node, CPlugSurface* surface);
