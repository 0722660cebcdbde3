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

// Orders the triangles of `indices` (three per triangle; a last incomplete triangle is not one)
// over `vertexCount` vertices:
//   faceOrder[j]   the input triangle that comes j-th (one entry per triangle);
//   vertexOrder[k] the input vertex that becomes vertex k (one entry per vertex): the vertices
//                  in the order the reordered triangles first use them, then those no triangle
//                  uses, in ascending order.
// The same input always gives the same orders. False, with both orders the identity, when an
// index is not below the vertex count, when the library runs out of memory, or when its answer
// cannot be turned into permutations.
bool OptimizeVertexCache(std::span<const u32> indices, u32 vertexCount, std::vector<u32>& faceOrder,
                         std::vector<u32>& vertexOrder);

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
