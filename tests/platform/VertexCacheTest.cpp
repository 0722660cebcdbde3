// The vertex-cache order over meshoptimizer: the triangles it returns are the input's, whole and
// unrotated (pinned, so that a library that starts rotating them is noticed); the matcher that
// recovers the face order from them; the vertex order by first use with the unused vertices
// last; the checks that fall back to the identity; and the cache quality, judged by
// meshoptimizer's own analyser.
#include "platform/mesh/VertexCache.h"

#include <algorithm>
#include <array>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <meshoptimizer.h>
#include <numeric>
#include <random>
#include <vector>

namespace {

using Indices = std::vector<u32>;

// The triangles of an n x n grid of quads, two per quad, in row order.
Indices Grid(u32 n) {
    Indices out;
    const u32 row = n + 1;
    for (u32 y = 0; y < n; ++y)
        for (u32 x = 0; x < n; ++x) {
            const u32 a = y * row + x, b = a + 1, c = a + row, d = c + 1;
            out.insert(out.end(), {a, b, d, a, d, c});
        }
    return out;
}

// The triangles in an order drawn by a fixed generator (its own Fisher-Yates, so that the order
// does not depend on the standard library).
Indices Shuffled(const Indices& in, u32 seed) {
    std::mt19937 random(seed);
    const size_t triangles = in.size() / 3;
    std::vector<size_t> order(triangles);
    std::iota(order.begin(), order.end(), size_t(0));
    for (size_t i = triangles; i > 1; --i)
        std::swap(order[i - 1], order[random() % i]);
    Indices out;
    for (size_t t : order)
        out.insert(out.end(), in.begin() + 3 * t, in.begin() + 3 * t + 3);
    return out;
}

float Acmr(const Indices& indices, u32 vertexCount) {
    return meshopt_analyzeVertexCache(indices.data(), indices.size(), vertexCount, 16, 0, 0).acmr;
}

// The triangles with their vertices renumbered by the vertex order.
Indices Renumber(const Indices& ordered, const Indices& vertexOrder) {
    Indices newIndex(vertexOrder.size());
    for (u32 k = 0; k < vertexOrder.size(); ++k)
        newIndex[vertexOrder[k]] = k;
    Indices out;
    for (u32 index : ordered)
        out.push_back(newIndex[index]);
    return out;
}

Indices Iota(u32 n) {
    Indices out(n);
    std::iota(out.begin(), out.end(), 0u);
    return out;
}

// meshoptimizer hands back the very triangles it was given: each output triple is an input
// triple in the same rotation, each input triangle used once. The matcher's rotations are a
// fallback; the cache ratio below relies on this.
TEST(VertexCache, LibraryReturnsTrianglesWholeAndUnrotated) {
    std::mt19937 random(7);
    Indices soup;
    for (u32 t = 0; t < 3000; ++t) {
        const u32 a = random() % 500;
        const u32 b = (a + 1 + random() % 499) % 500;
        u32 c = random() % 500;
        while (c == a || c == b)
            c = random() % 500;
        soup.insert(soup.end(), {a, b, c});
    }
    for (const auto& [name, in, vertices] :
         {std::tuple{"grid", Shuffled(Grid(60), 1), 61u * 61u}, std::tuple{"soup", soup, 500u}}) {
        SCOPED_TRACE(name);
        Indices out(in.size());
        meshopt_optimizeVertexCache(out.data(), in.data(), in.size(), vertices);
        std::map<std::array<u32, 3>, int> count;
        for (size_t i = 0; i < in.size(); i += 3)
            ++count[{in[i], in[i + 1], in[i + 2]}];
        for (size_t i = 0; i < out.size(); i += 3) {
            const std::array<u32, 3> triangle{out[i], out[i + 1], out[i + 2]};
            EXPECT_GE(--count[triangle], 0) << "triangle " << i / 3;
        }
        EXPECT_NE(out, in);
    }
}

TEST(VertexCache, MatcherRecoversTheFaceOrder) {
    const Indices in = {0, 1, 2, 2, 1, 3, 0, 1, 2, 4, 5, 6};
    const struct {
        const char* Name;
        Indices Reordered;
        bool Matched;
        Indices FaceOrder;
    } cases[] = {
        {"same order", in, true, {0, 1, 2, 3}},
        {"reordered", {4, 5, 6, 2, 1, 3, 0, 1, 2, 0, 1, 2}, true, {3, 1, 0, 2}},
        // Duplicates are taken in their input order, wherever they come.
        {"duplicates", {0, 1, 2, 4, 5, 6, 0, 1, 2, 2, 1, 3}, true, {0, 3, 2, 1}},
        {"rotated once and twice", {1, 3, 2, 6, 4, 5, 0, 1, 2, 1, 2, 0}, true, {1, 3, 0, 2}},
        {"reversed winding", {0, 2, 1, 2, 1, 3, 0, 1, 2, 4, 5, 6}, false, {}},
        {"a triangle too many", {0, 1, 2, 0, 1, 2, 0, 1, 2, 4, 5, 6}, false, {}},
        {"a triangle not given", {0, 1, 2, 2, 1, 3, 0, 1, 2, 4, 5, 7}, false, {}},
        {"shorter", {0, 1, 2, 2, 1, 3, 0, 1, 2}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Indices faceOrder;
        EXPECT_EQ(platform::MatchReorderedTriangles(in, c.Reordered, faceOrder), c.Matched);
        if (c.Matched) {
            EXPECT_EQ(faceOrder, c.FaceOrder);
        }
    }
}

// The check of the library's answer: the same triangles in any order pass; a triangle rotated
// or turned, an index changed, a triangle given twice for another, a list of another length, an
// index past the vertices and another incomplete last triangle do not.
TEST(VertexCache, HoldsTheTrianglesAsGiven) {
    const Indices in = Grid(3);
    const Indices shuffled = Shuffled(in, 9);
    const auto changed = [&](size_t at, u32 value) {
        Indices out = shuffled;
        out[at] = value;
        return out;
    };
    Indices rotated = shuffled, turned = shuffled, twice = shuffled;
    std::rotate(rotated.begin() + 6, rotated.begin() + 7, rotated.begin() + 9);
    std::swap(turned[4], turned[5]);
    std::copy_n(twice.begin(), 3, twice.begin() + 3);
    const struct {
        const char* Name;
        Indices In, Reordered;
        u32 Vertices;
        bool Holds;
    } cases[] = {
        {"shuffled", in, shuffled, 16, true},
        {"the same", in, in, 16, true},
        {"nothing", {}, {}, 0, true},
        {"rotated", in, rotated, 16, false},
        {"turned", in, turned, 16, false},
        {"an index changed", in, changed(10, shuffled[10] ^ 1), 16, false},
        {"a triangle twice", in, twice, 16, false},
        {"shorter", in, Indices(shuffled.begin(), shuffled.end() - 3), 16, false},
        {"an index past the vertices", {0, 1, 16}, {0, 1, 16}, 16, false},
        {"the same incomplete last triangle", {0, 1, 2, 5}, {0, 1, 2, 5}, 16, true},
        {"another incomplete last triangle", {0, 1, 2, 5}, {0, 1, 2, 7}, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(platform::HoldsTheTriangles(c.In, c.Reordered, c.Vertices), c.Holds);
    }
}

// The matcher's rule written plainly: each reordered triangle takes the first input triangle
// not taken yet with its three indices as given, else rotated once, else twice.
Indices PlainMatch(const Indices& in, const Indices& reordered) {
    std::map<std::array<u32, 3>, std::deque<u32>> open;
    for (u32 f = 0; f < in.size() / 3; ++f)
        open[{in[3 * f], in[3 * f + 1], in[3 * f + 2]}].push_back(f);
    Indices out;
    for (size_t j = 0; j < reordered.size(); j += 3) {
        const u32 x = reordered[j], y = reordered[j + 1], z = reordered[j + 2];
        for (const std::array<u32, 3>& key : {std::array{x, y, z}, {z, x, y}, {y, z, x}}) {
            auto it = open.find(key);
            if (it != open.end() && !it->second.empty()) {
                out.push_back(it->second.front());
                it->second.pop_front();
                break;
            }
        }
    }
    return out;
}

// Inputs of every shape the matcher meets: a grid (small groups of triangles a vertex); a fan
// of 300 triangles around one vertex, plain and given twice; triangles that share their index
// sum by threes, each given twice; indices near the top of the range. Shuffled, and shuffled
// with every triangle rotated, they give the plain rule's face order.
TEST(VertexCache, MatcherOnFansAndFarIndices) {
    Indices fan, far, sums;
    for (u32 i = 0; i < 300; ++i)
        fan.insert(fan.end(), {0, i + 1, i + 2});
    Indices twice = fan;
    twice.insert(twice.end(), fan.begin(), fan.end());
    for (u32 i = 0; i < 100; ++i)
        for (u32 copy = 0; copy < 2; ++copy)
            sums.insert(sums.end(), {i, i + 1, i + 5, i + 1, i + 2, i + 3, i + 4, i + 2, i});
    for (u32 index : Grid(8))
        far.push_back(index + 0xFFFF0000u);
    far.insert(far.end(), {0xFFFFFFFFu, 1, 2, 3, 0xFFFFFFFFu, 1});
    for (const auto& [name, in] :
         {std::pair{"grid", Grid(20)}, std::pair{"fan", fan}, std::pair{"fan twice", twice},
          std::pair{"sums", sums}, std::pair{"far", far}}) {
        SCOPED_TRACE(name);
        const Indices shuffled = Shuffled(in, 3);
        Indices rotated = shuffled;
        for (size_t j = 0; j < rotated.size(); j += 3)
            std::rotate(rotated.begin() + j, rotated.begin() + j + 1, rotated.begin() + j + 3);
        for (const Indices& reordered : {shuffled, rotated}) {
            Indices faceOrder;
            ASSERT_TRUE(platform::MatchReorderedTriangles(in, reordered, faceOrder));
            EXPECT_EQ(faceOrder, PlainMatch(in, reordered));
            EXPECT_TRUE(platform::IsPermutation(faceOrder));
        }
    }
}

// The order by first use is the inverse of meshoptimizer's vertex fetch remap, the vertices it
// leaves unnumbered last in ascending order: random index lists over vertex counts from 0 to a
// few hundred, some vertices named by nothing, the first or last vertex unused, every word
// boundary of the bit set crossed; the vector handed in holds stale entries.
TEST(VertexCache, FirstUseOrderInvertsTheFetchRemap) {
    std::mt19937 random(41);
    for (u32 round = 0; round < 300; ++round) {
        const u32 vertexCount = round < 4 ? round : u32(random() % 300);
        const u32 indexCount = vertexCount ? 3 * u32(random() % (vertexCount + 8)) : 0;
        // Indices drawn from a part of the vertices only, so that many stay unused.
        const u32 span = vertexCount ? 1 + u32(random() % vertexCount) : 0;
        const u32 offset = vertexCount ? u32(random() % (vertexCount - span + 1)) : 0;
        Indices indices(indexCount);
        for (u32& index : indices)
            index = offset + u32(random() % span);
        std::vector<unsigned> remap(vertexCount);
        const size_t used = vertexCount
                                ? meshopt_optimizeVertexFetchRemap(remap.data(), indices.data(),
                                                                   indices.size(), vertexCount)
                                : 0;
        Indices want(vertexCount, ~0u);
        u32 unused = u32(used);
        for (u32 v = 0; v < vertexCount; ++v)
            (remap[v] == ~0u ? want[unused++] : want[remap[v]]) = v;
        Indices got(vertexCount + 5, 7);
        platform::FirstUseVertexOrder(indices, vertexCount, got);
        ASSERT_EQ(got, want) << "round " << round << ", " << vertexCount << " vertices";
    }
}

TEST(VertexCache, Permutations) {
    const struct {
        Indices Order;
        bool Permutation;
    } cases[] = {
        {{}, true}, {{0}, true}, {{2, 0, 1}, true}, {{0, 0}, false}, {{1, 2}, false}, {{1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::IsPermutation(c.Order), c.Permutation)
            << testing::PrintToString(c.Order);
}

// A shuffled 60 x 60 grid with 40 vertices nobody uses: the orders are permutations, the face
// order is meshoptimizer's, the vertices come by first use and then the unused ones ascending,
// the cache ratio falls from about 3 to what meshoptimizer reaches itself, and a second run gives
// the same orders.
TEST(VertexCache, OrdersOfAShuffledGrid) {
    const u32 used = 61 * 61, vertexCount = used + 40;
    // The grid's vertices spread over the first `vertexCount` numbers, every 92nd one unused.
    Indices place(used);
    for (u32 v = 0, next = 0; v < used; ++v, ++next) {
        if (next % 92 == 91)
            ++next;
        place[v] = next;
    }
    ASSERT_EQ(place.back() + 1, vertexCount);
    Indices in = Shuffled(Grid(60), 3);
    for (u32& index : in)
        index = place[index];

    Indices ordered, vertexOrder;
    ASSERT_EQ(platform::OptimizeVertexCache(in, vertexCount, ordered, vertexOrder),
              platform::VertexCacheOrder::Ordered);
    ASSERT_EQ(vertexOrder.size(), vertexCount);
    EXPECT_TRUE(platform::IsPermutation(vertexOrder));

    Indices library(in.size());
    meshopt_optimizeVertexCache(library.data(), in.data(), in.size(), vertexCount);
    EXPECT_EQ(ordered, library);

    const Indices out = Renumber(ordered, vertexOrder);
    u32 next = 0;
    for (u32 index : out) {
        ASSERT_LE(index, next);
        next = std::max(next, index + 1);
    }
    EXPECT_EQ(next, used);
    Indices unused(vertexOrder.begin() + used, vertexOrder.end());
    for (u32 k = 0; k < unused.size(); ++k)
        EXPECT_EQ(unused[k], 92 * k + 91);

    const float before = Acmr(in, vertexCount), after = Acmr(out, vertexCount);
    EXPECT_GT(before, 2.9f);
    EXPECT_LT(after, 0.7f);
    EXPECT_EQ(after, Acmr(library, vertexCount));

    Indices ordered2, vertexOrder2;
    ASSERT_EQ(platform::OptimizeVertexCache(in, vertexCount, ordered2, vertexOrder2),
              platform::VertexCacheOrder::Ordered);
    EXPECT_EQ(ordered2, ordered);
    EXPECT_EQ(vertexOrder2, vertexOrder);
}

// Triangles that draw nothing (two corners on one vertex; the same three vertices in the same
// turn as an earlier triangle, as given or rotated) crowding a vertex are left out of the
// ordering: the others come in the library's order of them alone, these after them in input
// order, and vertices only they use come last with the unused ones. The same three vertices in
// the other turn show the back and are ordered. Without a crowded vertex every triangle is
// ordered by the library, those that draw nothing among them.
TEST(VertexCache, TrianglesThatDrawNothingComeLast) {
    const u32 grid = 9 * 9, vertexCount = grid + 3;
    const Indices drawing = Shuffled(Grid(8), 5);
    const u32 drawn = u32(drawing.size() / 3);
    Indices in = drawing;
    // Drawn: the back of triangle 4. Not drawn: two flat ones, repeats of triangle 3 as given
    // and rotated, a flat one on vertices no other triangle uses.
    in.insert(in.end(), {in[14], in[13], in[12]});
    Indices nothing = {0,      0,      1,     in[9],    in[10],   in[11],   5, 6, 5,
                       in[10], in[11], in[9], grid + 1, grid + 1, grid + 2, 7, 7, 7};
    {
        Indices ordered, vertexOrder;
        Indices few = in;
        few.insert(few.end(), nothing.begin(), nothing.end());
        ASSERT_EQ(platform::OptimizeVertexCache(few, vertexCount, ordered, vertexOrder),
                  platform::VertexCacheOrder::Ordered);
        Indices library(few.size());
        meshopt_optimizeVertexCache(library.data(), few.data(), few.size(), vertexCount);
        EXPECT_EQ(ordered, library);
    }
    // Vertex 0 crowded by flat triangles: 8 192 corners on it.
    for (u32 i = 0; i < 4096; ++i)
        nothing.insert(nothing.end(), {0, 1, 0});
    in.insert(in.end(), nothing.begin(), nothing.end());

    Indices ordered, vertexOrder;
    ASSERT_EQ(platform::OptimizeVertexCache(in, vertexCount, ordered, vertexOrder),
              platform::VertexCacheOrder::Ordered);
    EXPECT_TRUE(platform::IsPermutation(vertexOrder));
    const auto firstNothing = in.begin() + 3 * (drawn + 1);
    const Indices drawingFirst(in.begin(), firstNothing);
    Indices library(drawingFirst.size());
    meshopt_optimizeVertexCache(library.data(), drawingFirst.data(), drawingFirst.size(),
                                vertexCount);
    ASSERT_EQ(ordered.size(), in.size());
    EXPECT_EQ(Indices(ordered.begin(), ordered.begin() + library.size()), library);
    EXPECT_EQ(Indices(ordered.begin() + library.size(), ordered.end()),
              Indices(firstNothing, in.end()));
    // The grid's vertices by first use, then the three only flat triangles use.
    EXPECT_EQ(Indices(vertexOrder.begin() + grid, vertexOrder.end()),
              (Indices{grid, grid + 1, grid + 2}));
}

// The library's order is computed while the sum over the vertices of the square of the triangles
// on each stays within kVertexCacheWorkPerTriangle (128) times the triangles or within
// kVertexCacheWorkAtLeast (65 536). A fan of K triangles sums K^2 + 4 K - 2, and K lone
// triangles 3 K: a fan of 254 (65 530) is ordered as the library orders it, one of 255 (66 043)
// keeps the identity orders; a fan of 1 000 beside 7 008 lone triangles (1 025 022 against
// 1 025 024) is ordered, beside 7 007 (1 025 019 against 1 024 896) it is not. Many vertices
// each just under a per-vertex bound do not pass either: sixteen hubs of 4 096 triangles over
// one shared rim keep the identity, as a grid of the same size is ordered. One triangle given
// many times over is ordered (its repeats draw nothing, and leave the sum).
TEST(VertexCache, OrderWorkIsBoundedPerTriangle) {
    ASSERT_EQ(platform::kVertexCacheWorkPerTriangle, 128u);
    ASSERT_EQ(platform::kVertexCacheWorkAtLeast, 65536u);
    const struct {
        u32 Fan, Lone;
        bool Ordered;
    } cases[] = {{254, 0, true}, {255, 0, false}, {1000, 7008, true}, {1000, 7007, false}};
    Indices ordered, vertexOrder;
    for (const auto& c : cases) {
        Indices in;
        for (u32 i = 0; i < c.Fan; ++i)
            in.insert(in.end(), {0, i + 1, i + 2});
        for (u32 i = 0, v = c.Fan + 2; i < c.Lone; ++i, v += 3)
            in.insert(in.end(), {v, v + 1, v + 2});
        const u32 vertexCount = c.Fan + 2 + 3 * c.Lone;
        const platform::VertexCacheOrder order =
            platform::OptimizeVertexCache(in, vertexCount, ordered, vertexOrder);
        if (c.Ordered) {
            EXPECT_EQ(order, platform::VertexCacheOrder::Ordered) << c.Fan << " " << c.Lone;
            Indices library(in.size());
            meshopt_optimizeVertexCache(library.data(), in.data(), in.size(), vertexCount);
            EXPECT_EQ(ordered, library) << c.Fan << " " << c.Lone;
        } else {
            EXPECT_EQ(order, platform::VertexCacheOrder::Crowded) << c.Fan << " " << c.Lone;
            EXPECT_EQ(ordered, in);
            EXPECT_EQ(vertexOrder, Iota(vertexCount));
        }
    }

    constexpr u32 kRim = 4097, kHubs = 16;
    Indices hubs;
    for (u32 h = 0; h < kHubs; ++h)
        for (u32 i = 0; i + 1 < kRim; ++i)
            hubs.insert(hubs.end(), {kRim + h, i, i + 1});
    EXPECT_EQ(platform::OptimizeVertexCache(hubs, kRim + kHubs, ordered, vertexOrder),
              platform::VertexCacheOrder::Crowded);
    EXPECT_EQ(ordered, hubs);
    const Indices grid = Grid(181); // 65 522 triangles
    EXPECT_EQ(platform::OptimizeVertexCache(grid, 182 * 182, ordered, vertexOrder),
              platform::VertexCacheOrder::Ordered);

    Indices repeated;
    for (u32 i = 0; i < 12288; ++i)
        repeated.insert(repeated.end(), {2, 0, 1});
    EXPECT_EQ(platform::OptimizeVertexCache(repeated, 3, ordered, vertexOrder),
              platform::VertexCacheOrder::Ordered);
    EXPECT_EQ(ordered, repeated);
    EXPECT_EQ(vertexOrder, (Indices{2, 0, 1}));
}

// What cannot be ordered gives the identity orders and a failure; the trivial inputs are ordered.
TEST(VertexCache, IdentityWhenNothingCanBeOrdered) {
    const struct {
        const char* Name;
        Indices In;
        u32 Vertices;
        bool Ordered;
        size_t Faces;
    } cases[] = {
        {"an index past the vertices", {0, 1, 2, 2, 1, 4}, 4, false, 2},
        {"no vertices", {0, 0, 0}, 0, false, 1},
        {"nothing", {}, 0, true, 0},
        {"vertices without triangles", {}, 5, true, 0},
        {"a last incomplete triangle", {0, 1, 2, 3, 4}, 5, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Indices ordered{9, 9}, vertexOrder{9};
        EXPECT_EQ(platform::OptimizeVertexCache(c.In, c.Vertices, ordered, vertexOrder),
                  c.Ordered ? platform::VertexCacheOrder::Ordered
                            : platform::VertexCacheOrder::Failed);
        EXPECT_EQ(ordered, Indices(c.In.begin(), c.In.begin() + 3 * c.Faces));
        if (!c.Ordered || c.In.empty()) {
            EXPECT_EQ(vertexOrder, Iota(c.Vertices));
        } else {
            EXPECT_TRUE(platform::IsPermutation(vertexOrder));
            EXPECT_EQ(vertexOrder.size(), c.Vertices);
        }
    }
}

} // namespace
