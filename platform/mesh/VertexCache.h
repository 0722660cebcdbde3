#pragma once
// Vertex-cache order of a triangle list, over meshoptimizer: the triangles reordered so that a
// post-transform vertex cache reuses the vertices it has just transformed, and the vertices
// renumbered in the order the reordered triangles first use them.
//
// The orders come back as permutations the caller applies to its own data: the library's
// reordered index list is only a means to them. Every output is checked before it is handed out;
// when something does not add up the identity orders are given instead (the geometry is never
// wrong, only less well ordered), and the answer says so for the caller to report.
#include "platform/Types.h"

#include <span>
#include <vector>

namespace platform {

// The most triangles on one vertex that the orders are computed for. The library's work grows
// with the square of the triangles on each vertex (a disc of 65 534 triangles round one vertex
// takes seconds), while real meshes keep a few dozen on their busiest vertex.
inline constexpr u32 kVertexCacheMaxValence = 4096;

enum class VertexCacheOrder : u8 {
    // The library's orders.
    Ordered,
    // The identity orders: a vertex carries more than kVertexCacheMaxValence triangles that draw.
    Crowded,
    // The identity orders: an index is not below the vertex count, the library ran out of memory
    // or its answer could not be turned into permutations.
    Failed,
};

// Orders the triangles of `indices` (three per triangle; a last incomplete triangle is not one)
// over `vertexCount` vertices:
//   faceOrder[j]   the input triangle that comes j-th (one entry per triangle);
//   vertexOrder[k] the input vertex that becomes vertex k (one entry per vertex): the vertices
//                  in the order the reordered triangles first use them, then those no triangle
//                  uses, in ascending order.
// When a vertex carries more than kVertexCacheMaxValence triangles, the triangles that draw
// nothing (two corners on one vertex, or the same three vertices in the same turn as an earlier
// triangle) are left out of the ordering: they come last, in input order, and a vertex only they
// use counts as unused; when a vertex still carries more than that many of the others, the
// orders are the identity (Crowded). The same input always gives the same orders.
VertexCacheOrder OptimizeVertexCache(std::span<const u32> indices, u32 vertexCount,
                                     std::vector<u32>& faceOrder, std::vector<u32>& vertexOrder);

// Matches each triangle of `reordered` with a triangle of `indices` holding the same three
// indices in the same cyclic order (as given, or rotated once or twice), each input triangle
// used once, duplicates in their input order: faceOrder[j] is the input triangle matched by
// reordered triangle j. False when the two lists differ in length or a triangle finds no match
// (faceOrder is then left in an unspecified state).
bool MatchReorderedTriangles(std::span<const u32> indices, std::span<const u32> reordered,
                             std::vector<u32>& faceOrder);

// True when `order` holds every number below its size exactly once.
bool IsPermutation(std::span<const u32> order);

} // namespace platform
