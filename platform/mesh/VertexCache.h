#pragma once
// Vertex-cache order of a triangle list, over meshoptimizer: the triangles reordered so that a
// post-transform vertex cache reuses the vertices it has just transformed, and the vertices
// renumbered in the order the reordered triangles first use them.
//
// The triangles come back reordered, in the input's vertex numbers, and the vertex order as a
// permutation the caller applies to its own data. Every output is checked before it is handed
// out; when something does not add up the input order is given instead (the geometry is never
// wrong, only less well ordered), and the answer says so for the caller to report.
#include "platform/Types.h"

#include <span>
#include <vector>

namespace platform {

// The work of the library's order, per triangle ordered, past which the orders are not computed.
// Every triangle it places makes it go over the triangles of the vertices it has in its cache, so
// its work is about the sum over the vertices of the square of the triangles each carries (one
// hub of 4 096 triangles costs 16 million steps, some 80 ms; sixty-four such hubs over a shared
// rim, seconds). Real meshes come to about 20 a triangle (a grid of quads 18, the meshes of
// assimp's test models 12 to 30); bounding the sum by this many times the triangle count keeps
// the order's time linear in the triangles, whatever their layout.
inline constexpr u32 kVertexCacheWorkPerTriangle = 128;
// The work always allowed, however few the triangles: a small mesh made of one fan (a disc or a
// wheel's cap of up to 254 triangles round its centre) keeps the library's order. A mesh at this
// bound costs at most about its square root a triangle (a fan), so many such meshes stay linear
// in their triangles as well.
inline constexpr u32 kVertexCacheWorkAtLeast = 1u << 16;

enum class VertexCacheOrder : u8 {
    // The library's orders.
    Ordered,
    // The input order (the triangles as given, the identity vertex order): the sum over the
    // vertices of the square of the triangles that draw on each passes kVertexCacheWorkPerTriangle
    // times the count of those triangles and kVertexCacheWorkAtLeast.
    Crowded,
    // The input order: an index is not below the vertex count, the library ran out of memory or
    // its answer does not hold the triangles given.
    Failed,
};

// Orders the triangles of `indices` (three per triangle; a last incomplete triangle is not one)
// over `vertexCount` vertices:
//   ordered        the triangles in their new order, each the input's three indices as given
//                  (three entries per triangle; not the storage of `indices`);
//   vertexOrder[k] the input vertex that becomes vertex k (one entry per vertex): the vertices
//                  in the order the reordered triangles first use them, then those no triangle
//                  uses, in ascending order.
// When the sum over the vertices of the square of the triangles on each (a vertex used twice by
// one triangle counting twice) passes kVertexCacheWorkPerTriangle times the triangle count and
// kVertexCacheWorkAtLeast, the triangles that draw nothing (two corners on one vertex, or the
// same three vertices in the same turn as an earlier triangle) are left out of the ordering: they
// come last, in input order, and a vertex only they use counts as unused; when the sum over the
// others still passes that many times their count and kVertexCacheWorkAtLeast, the triangles
// keep their order and the vertex order is the identity (Crowded). The same input always gives
// the same orders.
VertexCacheOrder OptimizeVertexCache(std::span<const u32> indices, u32 vertexCount,
                                     std::vector<u32>& ordered, std::vector<u32>& vertexOrder);

// Matches each triangle of `reordered` with a triangle of `indices` holding the same three
// indices in the same cyclic order (as given, or rotated once or twice), each input triangle
// used once, duplicates in their input order: faceOrder[j] is the input triangle matched by
// reordered triangle j. False when the two lists differ in length or a triangle finds no match
// (faceOrder is then left in an unspecified state).
bool MatchReorderedTriangles(std::span<const u32> indices, std::span<const u32> reordered,
                             std::vector<u32>& faceOrder);

// Whether `reordered` holds the triangles of `indices` as they were given, each as often and in
// the same rotation, in any order (what the library hands back), then the same last incomplete
// triangle, every index below `vertexCount`. The indices are bounded exactly; the triangles are
// compared through the sums of their hashes, which a faulty answer shares with the input by
// chance once in 2^64. It guards against a library that goes wrong, not against lists made to
// collide (a search over millions of triangles finds such pairs). Both lists are read in turn,
// without a table.
bool HoldsTheTriangles(std::span<const u32> indices, std::span<const u32> reordered,
                       u32 vertexCount);

// vertexOrder[k]: the vertex that becomes vertex k when the vertices are numbered in the order
// `indices` first name them, those it does not name following in ascending order (what inverting
// meshoptimizer's vertex fetch remap gives). Every index is below `vertexCount`.
void FirstUseVertexOrder(std::span<const u32> indices, u32 vertexCount,
                         std::vector<u32>& vertexOrder);

// True when `order` holds every number below its size exactly once.
bool IsPermutation(std::span<const u32> order);

} // namespace platform
