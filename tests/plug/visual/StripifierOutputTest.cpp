#include "StripCheck.h"
#include "StripMeshes.h"
#include "StripifierRun.h"
#include "tests/core/CoreTestSupport.h"

#include <climits>
#include <gtest/gtest.h>
#include <random>

using Indices = std::vector<std::uint16_t>;
using plug::StripFace;
using plug::StripGroup;
using plug::Stripifier;
using plug::StripRecord;
using stripref::Triple;

namespace {

// The options are process-wide: every test leaves them at 16, off and the default work limit.
class PlugStripOutput : public ::testing::Test {
protected:
    void TearDown() override {
        Stripifier::SetVertexCacheSize(16);
        Stripifier::SetListOutputOnly(0);
        Stripifier::SetOrderWorkLimit(0);
    }
};

// Builds groups at a cache size option and output mode.
std::vector<StripGroup> Groups(const Indices& indices, std::int32_t option, bool lists) {
    Stripifier::SetVertexCacheSize(option);
    Stripifier::SetListOutputOnly(lists ? 1 : 0);
    return Stripifier::BuildStripGroups(indices);
}

// A piece holding the given faces of an info.
StripRecord Piece(const plug::StripifyInfo& info, std::initializer_list<int> faces) {
    StripRecord piece;
    piece.StripId = 0;
    for (const int f : faces)
        piece.Faces.push_back(const_cast<StripFace*>(&info.Faces[size_t(f)]));
    return piece;
}

TEST_F(PlugStripOutput, SmallInputsGiveTheDerivedGroups) {
    struct Case {
        const char* name;
        Indices indices;
        bool lists;
        std::vector<StripGroup> groups;
    };
    const Case cases[] = {
        {"one triangle", {4, 7, 9}, false, {{1, {4, 7, 9}}}},
        {"one triangle, lists", {4, 7, 9}, true, {{0, {4, 7, 9}}}},
        {"two sharing b-c", {0, 1, 2, 2, 1, 3}, false, {{1, {0, 1, 2, 3}}}},
        {"two sharing b-c, lists", {0, 1, 2, 2, 1, 3}, true, {{0, {0, 1, 2, 2, 1, 3}}}},
        {"nothing", {}, false, {{1, {}}}},
        {"nothing, lists", {0, 1}, true, {{0, {}}}},
        // The second face leaves vertex 1 out, so the first triangle starts 1, 0, 2 against its
        // face's order, and the strip begins with 1 twice.
        {"first triangle turned", {0, 1, 2, 0, 2, 3}, false, {{1, {1, 1, 0, 2, 3}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Groups(c.indices, 16, c.lists), c.groups);
    }
}

TEST_F(PlugStripOutput, FirstPieceRunningAgainstItsFaceStartsWithItsFirstVertexTwice) {
    // Each piece's second face decides which vertex leaves first; W false doubles it.
    const plug::StripifyInfo info =
        plug::BuildStripifyInfo(Indices{0, 1, 2, 0, 2, 3, 5, 6, 7, 7, 6, 8});
    struct Case {
        const char* name;
        std::vector<StripRecord> pieces;
        Indices strip;
    };
    const Case cases[] = {
        {"kept", {Piece(info, {2, 3})}, {5, 6, 7, 8}},
        {"turned", {Piece(info, {0, 1})}, {1, 1, 0, 2, 3}},
        {"turned, reversed order", {Piece(info, {1, 0})}, {3, 3, 2, 0, 1}},
        // The join repeats the last index, then the next first index enough times to start its
        // triangle at an odd place when turned and at an even one otherwise.
        {"two pieces",
         {Piece(info, {2, 3}), Piece(info, {0, 1})},
         {5, 6, 7, 8, 8, 1, 1, 1, 0, 2, 3}},
        {"two pieces, the other way",
         {Piece(info, {0, 1}), Piece(info, {2, 3})},
         {1, 1, 0, 2, 3, 3, 5, 5, 5, 6, 7, 8}},
        {"two pieces, two joins",
         {Piece(info, {2}), Piece(info, {3})},
         {5, 6, 7, 7, 7, 7, 7, 6, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Indices strip = Stripifier::EmitStripIndices(c.pieces);
        EXPECT_EQ(strip, c.strip);
        std::vector<std::vector<Triple>> faces;
        for (const StripRecord& piece : c.pieces) {
            faces.emplace_back();
            for (const StripFace* f : piece.Faces)
                faces.back().push_back(stripref::FaceOf(*f));
        }
        EXPECT_EQ(stripref::CheckStrip(strip, faces), "");
    }
}

TEST_F(PlugStripOutput, CacheSizeOptionGivesTheModelSizeWithoutOverflow) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {16, 10}, {7, 1},         {1, 1}, {0, 1},
        {-5, 1},  {INT32_MIN, 1}, {8, 2}, {INT32_MAX, INT32_MAX - 6}};
    for (const auto& [option, size] : cases) {
        EXPECT_EQ(Stripifier::CacheSizeFor(option), size) << option;
        EXPECT_EQ(Stripifier::Run(Indices{0, 1, 2}, option, 0).CacheSize, size) << option;
    }
    // A huge model holds every vertex it meets and allocates no more than one per vertex.
    EXPECT_EQ(Groups(stripmesh::Grid(3, 3), INT32_MAX, false).size(), 1u);
}

TEST_F(PlugStripOutput, LongStripIsCutToTheCacheSize) {
    // A row of 25 triangles, each sharing an edge with the next and wound alike.
    Indices row;
    for (std::uint16_t k = 0; k < 25; ++k) {
        if (k % 2 == 0)
            row.insert(row.end(), {k, std::uint16_t(k + 1), std::uint16_t(k + 2)});
        else
            row.insert(row.end(), {std::uint16_t(k + 1), k, std::uint16_t(k + 2)});
    }
    const Stripifier::RunResult run = Stripifier::Run(row, 16, 0);
    ASSERT_EQ(run.Search->Strips().size(), 1u);
    const std::vector<StripFace*>& strip = run.Search->Strips()[0].Faces;
    ASSERT_EQ(strip.size(), 25u);
    // Cut from the start of the strip into 10, 10 and 5 faces, then ordered apart.
    std::vector<std::vector<StripFace*>> cut = {{strip.begin(), strip.begin() + 10},
                                                {strip.begin() + 10, strip.begin() + 20},
                                                {strip.begin() + 20, strip.end()}};
    std::vector<std::vector<StripFace*>> got;
    for (const StripRecord& piece : run.Pieces) {
        EXPECT_TRUE(piece.Visited);
        got.push_back(piece.Faces);
    }
    std::sort(got.begin(), got.end());
    std::sort(cut.begin(), cut.end());
    EXPECT_EQ(got, cut);
    EXPECT_EQ(stripref::CheckGroups(row, 16, true, true, true), "");
}

// Scores held as floats: a later piece of the same score wins when the held value was rounded
// toward it. Three separate triangles (cost 0, first) fill the cache with 0 to 8; B and C have
// ten faces each, `cached` of them holding one cached vertex.
TEST_F(PlugStripOutput, HeldBestValuesAreRoundedTo32Bits) {
    struct Case {
        const char* name;
        int cached;             // slots of B and of C in the cache after A
        std::vector<int> order; // 0 = A, 1 = B, 2 = C
    };
    const Case cases[] = {
        // 0.7 rounds down to 0.699999988: C's 0.7 is strictly greater and wins.
        {"hits 0.7", 7, {0, 2, 1}},
        // 0.5 is exact: C only equals it, B stays.
        {"hits 0.5", 5, {0, 1, 2}},
        // 0.3 rounds up to 0.300000012: C does not beat it.
        {"hits 0.3", 3, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Indices indices{0, 1, 2, 3, 4, 5, 6, 7, 8};
        std::uint16_t fresh = 100;
        for (int piece = 0; piece < 2; ++piece)
            for (int f = 0; f < 10; ++f) {
                const std::uint16_t first = f < c.cached ? std::uint16_t(f) : fresh++;
                indices.insert(indices.end(), {first, fresh, std::uint16_t(fresh + 1)});
                fresh = std::uint16_t(fresh + 2);
            }
        const plug::StripifyInfo info = plug::BuildStripifyInfo(indices);
        std::vector<StripRecord> strips{Piece(info, {0, 1, 2}),
                                        Piece(info, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                                        Piece(info, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22})};
        std::vector<StripRecord> ordered;
        std::vector<StripFace*> leftovers;
        Stripifier::SplitAndOrder(info, strips, 10, 0, ordered, leftovers);
        std::vector<int> order;
        for (const StripRecord& piece : ordered)
            order.push_back(piece.Faces[0] == strips[0].Faces[0]   ? 0
                            : piece.Faces[0] == strips[1].Faces[0] ? 1
                                                                   : 2);
        EXPECT_EQ(order, c.order);
        EXPECT_TRUE(leftovers.empty());
    }
}

TEST_F(PlugStripOutput, LowestCostIsHeldAsAFloat) {
    // X and Y (ten faces each) touch across one edge: cost 0.1 each, held as 0.100000001, which
    // Y's 0.1 is below, so Y comes first. Z (two faces sharing an edge, cost 1) comes before
    // them in order and loses to both.
    Indices indices{50, 51, 52, 52, 51, 53};
    std::uint16_t fresh = 100;
    for (int f = 0; f < 20; ++f) {
        if (f == 9)
            indices.insert(indices.end(), {0, 1, 2});
        else if (f == 10)
            indices.insert(indices.end(), {1, 0, 3});
        else
            indices.insert(indices.end(),
                           {fresh, std::uint16_t(fresh + 1), std::uint16_t(fresh + 2)});
        fresh = std::uint16_t(fresh + 3);
    }
    const plug::StripifyInfo info = plug::BuildStripifyInfo(indices);
    ASSERT_EQ(Stripifier::NeighbourCount(info, info.Faces[11]), 1);
    ASSERT_EQ(Stripifier::NeighbourCount(info, info.Faces[0]), 1);
    ASSERT_EQ(Stripifier::NeighbourCount(info, info.Faces[2]), 0);
    std::vector<StripRecord> strips{Piece(info, {0, 1}),
                                    Piece(info, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
                                    Piece(info, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21})};
    std::vector<StripRecord> ordered;
    std::vector<StripFace*> leftovers;
    Stripifier::SplitAndOrder(info, strips, 10, 0, ordered, leftovers);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].Faces, strips[2].Faces);
}

TEST_F(PlugStripOutput, ShortPiecesGoToTheLeftoversInCacheOrder) {
    // With a minimum length of 3 the two single faces are pooled: after face 0 (nothing cached)
    // the face sharing two of its vertices is taken before the one sharing none.
    const plug::StripifyInfo info = plug::BuildStripifyInfo(
        Indices{0, 1, 2, 7, 8, 9, 1, 2, 5, 20, 21, 22, 21, 20, 23, 20, 23, 24});
    std::vector<StripRecord> pieces{Piece(info, {0}), Piece(info, {1}), Piece(info, {2}),
                                    Piece(info, {3, 4, 5})};
    const std::vector<StripFace*> leftovers = Stripifier::ExtractShortStrips(pieces, 10, 3);
    ASSERT_EQ(leftovers.size(), 3u);
    EXPECT_EQ(leftovers[0], &info.Faces[0]);
    EXPECT_EQ(leftovers[1], &info.Faces[2]);
    EXPECT_EQ(leftovers[2], &info.Faces[1]);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].Faces.size(), 3u);
}

TEST_F(PlugStripOutput, CacheModelCountsTheMissesMeshoptimizerCounts) {
    // meshopt_analyzeVertexCache with warp and group sizes 0 is the same push-on-miss FIFO.
    std::vector<std::pair<std::string, Indices>> meshes = {{"grid", stripmesh::Grid(20, 14)},
                                                           {"sphere", stripmesh::Sphere(32)}};
    for (const Indices& m : stripmesh::LoadModel("3DS/fels.3ds"))
        meshes.emplace_back("fels", m);
    for (const auto& [name, indices] : meshes) {
        const size_t vertices = *std::max_element(indices.begin(), indices.end()) + 1u;
        for (const std::int32_t size : {3, 10, 16, 32}) {
            SCOPED_TRACE(name + " " + std::to_string(size));
            plug::VertexCacheModel model(size);
            unsigned misses = 0;
            for (size_t t = 0; t + 2 < indices.size(); t += 3)
                for (size_t k = 0; k < 3; ++k)
                    if (!model.Contains(indices[t + k])) {
                        model.Push(indices[t + k]);
                        ++misses;
                    }
            const meshopt_VertexCacheStatistics stats = meshopt_analyzeVertexCache(
                indices.data(), indices.size(), vertices, unsigned(size), 0, 0);
            EXPECT_EQ(misses, stats.vertices_transformed);
        }
    }
    // Entry 0 is the newest; empty entries are -1 and never a vertex.
    plug::VertexCacheModel model(3);
    EXPECT_FALSE(model.Contains(-1));
    model.FeedFace(StripFace{4, 5, 4});
    EXPECT_EQ(model.Entry(0), 5);
    EXPECT_EQ(model.Entry(1), 4);
    EXPECT_EQ(model.Entry(2), -1);
    EXPECT_EQ(model.Push(6), -1);
    EXPECT_EQ(model.Push(7), 4);
    EXPECT_FALSE(model.Contains(4));
}

Indices RandomList(unsigned seed, unsigned triangles, unsigned vertices) {
    std::mt19937 random(seed);
    Indices out;
    for (unsigned i = 0; i < 3 * triangles; ++i)
        out.push_back(std::uint16_t(random() % vertices));
    return out;
}

// The ordering of the engine against the plain scan, and the groups against meshoptimizer's
// expansion, over varied meshes and cache sizes.
TEST_F(PlugStripOutput, OrderAndGroupsMatchThePlainScanAndKeepTheFaces) {
    std::vector<std::pair<std::string, Indices>> meshes = {
        {"random few vertices", RandomList(1, 200, 12)},
        {"random many vertices", RandomList(2, 600, 400)},
        {"grid", stripmesh::Grid(30, 20)},
        {"sphere 8", stripmesh::Sphere(8)},
        {"sphere 16", stripmesh::Sphere(16)},
        {"fan", stripmesh::Fan(50)},
        // A vertex in more than 64 pieces: the ordering finds its pieces by their other vertices.
        {"large fan", stripmesh::Fan(400)},
        {"random dense", RandomList(3, 1500, 24)},
    };
    for (const char* model : {"3DS/fels.3ds", "OBJ/spider.obj"})
        for (const Indices& m : stripmesh::LoadModel(model))
            meshes.emplace_back(model, m);
    for (const auto& [name, indices] : meshes)
        for (const std::int32_t option : {7, 16, 24, 64}) {
            SCOPED_TRACE(name + " at " + std::to_string(option));
            stripref::LineCapture quiet;
            std::vector<StripGroup> groups;
            EXPECT_EQ(stripref::CheckGroups(indices, option, true, true, true), "");
            EXPECT_EQ(stripref::CheckGroups(indices, option, false, true, false, &groups), "");
            EXPECT_EQ(stripref::CheckRenumbering(groups), "");
        }
}

// Consistently wound meshes need no cut: their strips are the plain ones index for index.
// Many random meshes against the plain search, the plain ordering and meshoptimizer's
// expansion: grids with holes and some faces turned over, fans, lists over few vertices with
// repeats, and strips of rows, at cache sizes from one entry to past the ranked limit.
TEST_F(PlugStripOutput, RandomMeshesMatchThePlainSearchAndOrder) {
    std::mt19937 random(99);
    const std::int32_t options[] = {-3, 7, 8, 12, 16, 24, 64, 1030, 1031};
    for (int round = 0; round < 96; ++round) {
        SCOPED_TRACE(round);
        Indices indices;
        switch (round % 4) {
            case 0: { // a grid with holes, some faces turned over
                const Indices grid = stripmesh::Grid(2 + random() % 14, 2 + random() % 14);
                for (size_t t = 0; t < grid.size(); t += 3) {
                    if (random() % 7 == 0)
                        continue;
                    const bool turned = random() % 9 == 0;
                    indices.insert(indices.end(), {grid[t], grid[t + (turned ? 2 : 1)],
                                                   grid[t + (turned ? 1 : 2)]});
                }
                break;
            }
            case 1: // a fan, shuffled
                indices = stripmesh::Fan(3 + random() % 120);
                for (size_t t = indices.size() / 3; t > 1; --t) {
                    const size_t u = random() % t;
                    std::swap_ranges(indices.begin() + ptrdiff_t(3 * (t - 1)),
                                     indices.begin() + ptrdiff_t(3 * t),
                                     indices.begin() + ptrdiff_t(3 * u));
                }
                break;
            case 2: // random triangles over few vertices, with repeats and rotations
                indices = RandomList(unsigned(random()), 20 + random() % 120, 6 + random() % 40);
                for (size_t t = 0; t + 3 <= indices.size(); t += 3)
                    if (random() % 6 == 0)
                        indices.insert(indices.end(), {indices[t + 1], indices[t + 2], indices[t]});
                break;
            default: // rows of a strip, each wound its own way
                for (std::uint16_t row = 0; row < 1 + random() % 6; ++row) {
                    const bool flip = random() % 2 == 0;
                    const std::uint16_t base = std::uint16_t(row * 40);
                    for (std::uint16_t k = 0; k < 10 + random() % 25; ++k) {
                        const std::uint16_t a = std::uint16_t(base + k), b = std::uint16_t(a + 1),
                                            c = std::uint16_t(a + 2);
                        const bool even = (k % 2 == 0) != flip;
                        indices.insert(indices.end(), {even ? a : b, even ? b : a, c});
                    }
                }
        }
        const std::int32_t option = options[random() % std::size(options)];
        stripref::LineCapture quiet;
        const stripref::Result plain = stripref::Search(indices);
        const Stripifier::RunResult run = Stripifier::Run(indices, option, 0);
        EXPECT_EQ(stripref::FromEngine(*run.Search).Strips, plain.Strips);
        EXPECT_EQ(stripref::CheckStrips(indices, *run.Search), "");
        EXPECT_EQ(stripref::CheckGroups(indices, run, option, true, true, true), "");
    }
}

TEST_F(PlugStripOutput, ConsistentlyWoundMeshesKeepEveryFaceWinding) {
    std::vector<std::pair<std::string, Indices>> meshes = {{"grid", stripmesh::Grid(12, 12)},
                                                           {"sphere", stripmesh::Sphere(16)}};
    for (const auto& [name, indices] : meshes) {
        SCOPED_TRACE(name);
        const Stripifier::RunResult run = Stripifier::Run(indices, 16, 0);
        std::vector<std::vector<Triple>> pieces;
        for (const StripRecord& piece : run.Pieces) {
            pieces.emplace_back();
            for (const StripFace* f : piece.Faces)
                pieces.back().push_back(stripref::FaceOf(*f));
        }
        EXPECT_TRUE(stripref::KeepsEveryWinding(pieces));
        EXPECT_EQ(Groups(indices, 16, false)[0].Indices, stripref::PlainStrip(pieces));
    }
}

// Faces that run their shared edge the same way (a surface wound inconsistently) cannot follow
// each other in a strip without the second being turned over: the strip is cut between them
// and joined again, and every face is drawn with its own winding.
TEST_F(PlugStripOutput, FacesRunningTheSameWayAcrossAnEdgeKeepTheirWinding) {
    // Both faces run 22 -> 23. One piece, cut in two: 23 25 22, then the join (22, and 22
    // three times to start the second run at an even place), then 22 23 24.
    const Indices pair{22, 23, 24, 23, 25, 22};
    EXPECT_EQ(Groups(pair, 16, false),
              (std::vector<StripGroup>{{1, {23, 25, 22, 22, 22, 22, 22, 23, 24}}}));
    // A key cap of a real keyboard model: a closed box of 20 faces whose bottom is wound like its
    // top, so against the sides around it.
    const Indices keyCap{0, 1, 2, 0,  2, 3,  8, 9, 10, 8,  10, 11, 0, 4, 5,  0, 5, 1, 1, 5,
                         6, 1, 6, 2,  6, 7,  2, 7, 3,  3,  7,  4,  3, 4, 0,  4, 8, 9, 4, 9,
                         5, 5, 9, 10, 5, 10, 6, 6, 10, 11, 6,  11, 7, 7, 11, 8, 7, 8, 4};
    for (const auto& [name, indices] : {std::pair{"two faces", pair}, {"key cap", keyCap}})
        for (const std::int32_t option : {7, 16, 64}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(option));
            const Stripifier::RunResult run = Stripifier::Run(indices, option, 0);
            std::vector<std::vector<Triple>> pieces;
            for (const StripRecord& piece : run.Pieces) {
                pieces.emplace_back();
                for (const StripFace* f : piece.Faces)
                    pieces.back().push_back(stripref::FaceOf(*f));
            }
            // At a cache of one face per piece nothing is left to cut.
            EXPECT_EQ(stripref::KeepsEveryWinding(pieces), option == 7);
            EXPECT_EQ(stripref::CheckGroups(indices, run, option, true, true, false), "");
        }
}

// Pieces that all hold nearly the same few dozen vertices: every vertex lies in more than 64 of
// them, and keeping each one's pieces by their other vertices would take more pairs than the
// ordering allows itself, so most vertices find their pieces by walking their lists. The order
// is still the plain scan's.
TEST_F(PlugStripOutput, PiecesSharingMostOfTheirVerticesAreOrderedAsThePlainScanOrdersThem) {
    std::mt19937 random(17);
    Indices indices;
    while (indices.size() < 3 * 80 * 40) {
        const std::uint16_t a = std::uint16_t(random() % 44), b = std::uint16_t(random() % 44),
                            c = std::uint16_t(random() % 44);
        if (a != b && b != c && c != a)
            indices.insert(indices.end(), {a, b, c});
    }
    stripref::LineCapture quiet;
    const plug::StripifyInfo info = plug::BuildStripifyInfo(indices);
    std::vector<Triple> kept;
    for (const StripFace& face : info.Faces)
        kept.push_back(stripref::FaceOf(face));
    // The faces in runs of 40, each run one piece at a cache of 40 entries.
    std::vector<StripRecord> strips;
    std::vector<std::vector<std::int32_t>> positions;
    for (size_t f = 0; f < info.Faces.size(); f += 40) {
        StripRecord& strip = strips.emplace_back();
        strip.StripId = 0;
        positions.emplace_back();
        for (size_t g = f; g < std::min(info.Faces.size(), f + 40); ++g) {
            strip.Faces.push_back(const_cast<StripFace*>(&info.Faces[g]));
            positions.back().push_back(std::int32_t(g));
        }
    }
    ASSERT_GE(strips.size(), 75u);
    std::vector<StripRecord> ordered;
    std::vector<StripFace*> leftovers;
    Stripifier::OrderWork work;
    Stripifier::SplitAndOrder(info, strips, 40, 0, ordered, leftovers, &work);
    EXPECT_EQ(work.PiecesOrdered, strips.size());
    std::vector<std::vector<std::int32_t>> got;
    for (const StripRecord& piece : ordered) {
        got.emplace_back();
        for (const StripFace* face : piece.Faces)
            got.back().push_back(std::int32_t(face - info.Faces.data()));
    }
    EXPECT_EQ(got, stripref::SplitAndOrder(kept, positions, 40, 0).Pieces);
}

// Faces on one hinge edge are one-face pieces that all hold its two vertices: each time one of
// them comes back into the cache every piece scores anew, so the ordering's work grows with the
// square of the faces. Its limit stops it; the pieces it did not place follow in the order they
// were cut in.
TEST_F(PlugStripOutput, OrderingOfFacesOnOneEdgeStopsAtItsWorkLimit) {
    const std::string stopped = "Stripifier: cache ordering stopped at its limit of ";
    for (const auto& [option, faces] : {std::pair{16, 400u}}) {
        SCOPED_TRACE(option);
        const Indices hinge = stripmesh::Hinge(faces);
        stripref::LineCapture quiet;
        Stripifier::SetOrderWorkLimit(~std::uint64_t(0));
        const Stripifier::RunResult whole = Stripifier::Run(hinge, option, 0);
        const size_t pieces = whole.Pieces.size();
        // The first two faces, the edge's own, make one strip.
        ASSERT_EQ(pieces, faces - 1);
        ASSERT_EQ(whole.Order.PiecesOrdered, pieces);
        const std::uint64_t spent = whole.Order.Spent;
        // Quadratic: far more than any ordinary mesh's few dozen steps a face.
        EXPECT_GT(spent, 100 * pieces);
        struct Case {
            std::uint64_t limit;
            bool all;
        };
        // Just enough, then far too little.
        for (const Case& c : {Case{spent, true}, Case{spent / 8, false}}) {
            SCOPED_TRACE(c.limit);
            Stripifier::SetOrderWorkLimit(c.limit);
            CLogWatch log;
            const Stripifier::RunResult run = Stripifier::Run(hinge, option, 0);
            EXPECT_EQ(run.Order.PiecesOrdered == pieces, c.all);
            EXPECT_GE(run.Order.PiecesOrdered, 1u);
            // At most one pick's work past the limit.
            EXPECT_LE(run.Order.Spent, c.limit + 8 * pieces);
            EXPECT_EQ(log.Since().find(stopped) != std::string::npos, !c.all);
            EXPECT_EQ(stripref::CheckGroups(hinge, run, option, true, true, false), "");
        }
    }
}

// A grid whose squares take one diagonal or the other at random: strips turn and stop often, so
// it cuts into pieces of every length, a few of one or two faces.
Indices FlipGrid(unsigned w, unsigned h, unsigned seed) {
    std::mt19937 random(seed);
    Indices out;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const auto a = std::uint16_t(y * (w + 1) + x), b = std::uint16_t(a + 1),
                       c = std::uint16_t(a + w + 1), d = std::uint16_t(c + 1);
            if (random() % 2 != 0)
                out.insert(out.end(), {a, c, b, b, c, d});
            else
                out.insert(out.end(), {a, c, d, a, d, b});
        }
    return out;
}

// The engine's ordering of a search's strips, as face positions, with its work, beside the plain
// scan's.
struct Orders {
    Stripifier::OrderWork Work;
    stripref::Ordering Engine, Plain;
    size_t Pieces = 0;
    size_t Pool = 0;
};

Orders OrderBoth(const Indices& indices, std::int32_t cacheSize, std::int32_t minStripLength,
                 std::uint64_t limit) {
    Stripifier search(plug::BuildStripifyInfo(indices));
    search.SearchStrips();
    const plug::StripifyInfo& info = search.Info();
    std::vector<Triple> kept;
    for (const StripFace& face : info.Faces)
        kept.push_back(stripref::FaceOf(face));
    std::vector<std::vector<std::int32_t>> strips;
    for (const StripRecord& strip : search.Strips())
        strips.push_back(stripref::PiecePositions(search, {strip})[0]);
    Orders out;
    out.Plain = stripref::SplitAndOrder(kept, strips, cacheSize, minStripLength);
    out.Pieces = out.Plain.Pieces.size();
    out.Pool = out.Plain.Leftovers.size();
    std::vector<StripRecord> ordered;
    std::vector<StripFace*> leftovers;
    out.Work.Limit = limit;
    Stripifier::SplitAndOrder(info, search.Strips(), cacheSize, minStripLength, ordered, leftovers,
                              &out.Work);
    out.Engine.Pieces = stripref::PiecePositions(search, ordered);
    for (const StripFace* face : leftovers)
        out.Engine.Leftovers.push_back(search.FacePosition(face));
    return out;
}

// Past a thousand entries the pieces are ranked as below it: a soup of short pieces and an
// ordinary mesh are ordered as the plain scan orders them within a few dozen steps a face, at
// a limit that does not grow with the cache.
TEST_F(PlugStripOutput, LargeCachesOrderPiecesWithinFewStepsAFace) {
    stripref::LineCapture quiet;
    const std::vector<std::pair<std::string, Indices>> meshes = {{"soup", RandomList(7, 160, 480)},
                                                                 {"flip grid", FlipGrid(10, 9, 3)}};
    for (const auto& [name, indices] : meshes)
        for (const std::int32_t cacheSize : {1025, 65530}) {
            SCOPED_TRACE(name + " at " + std::to_string(cacheSize));
            const size_t faces = indices.size() / 3;
            const Orders orders = OrderBoth(indices, cacheSize, 0, 48 * faces);
            EXPECT_EQ(orders.Work.PiecesOrdered, orders.Pieces);
            EXPECT_FALSE(orders.Work.Exhausted());
            EXPECT_EQ(orders.Engine, orders.Plain);
        }
}

// The faces of short pieces are ordered like one-face pieces, within a few steps a face, and
// leave the other pieces' ordering its own budget: both are ordered as the plain scan orders
// them at a limit far below the pool's square.
TEST_F(PlugStripOutput, ShortPieceFacesAndPiecesAreOrderedEachWithinTheLimit) {
    stripref::LineCapture quiet;
    const Indices grid = FlipGrid(30, 20, 5);
    const size_t faces = grid.size() / 3;
    for (const auto& [cacheSize, minStripLength] : {std::pair{10, 5}, {40, 5}}) {
        SCOPED_TRACE(std::to_string(cacheSize) + " " + std::to_string(minStripLength));
        const Orders orders = OrderBoth(grid, cacheSize, minStripLength, 24 * faces);
        ASSERT_GT(orders.Pool * orders.Pool, 24 * faces);
        ASSERT_GT(orders.Pieces, 50u);
        EXPECT_EQ(orders.Work.LeftoversOrdered, orders.Pool);
        EXPECT_EQ(orders.Work.PiecesOrdered, orders.Pieces);
        EXPECT_EQ(orders.Engine, orders.Plain);
    }
    // Called on its own, a pool cut at the limit writes the line too.
    const plug::StripifyInfo info = plug::BuildStripifyInfo(grid);
    std::vector<StripRecord> pieces;
    for (size_t f = 0; f < 200; ++f)
        pieces.push_back(Piece(info, {int(f)}));
    Stripifier::SetOrderWorkLimit(100);
    CLogWatch log;
    const std::vector<StripFace*> leftovers = Stripifier::ExtractShortStrips(pieces, 10, 3);
    EXPECT_EQ(leftovers.size(), 200u);
    EXPECT_NE(log.Since().find("Stripifier: cache ordering stopped at its limit of 100 steps: 0 "
                               "of 0 pieces and "),
              std::string::npos)
        << log.Since();
}

// The tables by vertex a run works with are lent from a stock kept from call to call and hold
// whatever the run before left in them. Searches built over the same vertex numbers (at the top
// of the 16-bit range) and all alive before any of them is searched or ordered must still give
// the plain strips and order, and every call hands its tables back for the next.
TEST_F(PlugStripOutput, RunsAliveTogetherKeepTheirOwnVertexTables) {
    const auto top = [](Indices indices) {
        for (std::uint16_t& v : indices)
            v = std::uint16_t(v + 0xFF00);
        return indices;
    };
    const std::vector<Indices> meshes = {top(stripmesh::Grid(12, 9)), top(stripmesh::Fan(90)),
                                         top(RandomList(5, 150, 40)), top(stripmesh::Hinge(70))};
    stripref::LineCapture quiet;
    // Runs before leave their marks and lists in the tables.
    for (const Indices& indices : meshes)
        Stripifier::BuildStripGroups(indices);
    std::vector<std::unique_ptr<Stripifier>> searches;
    for (const Indices& indices : meshes)
        searches.push_back(std::make_unique<Stripifier>(plug::BuildStripifyInfo(indices)));
    for (size_t m = 0; m < meshes.size(); ++m) {
        searches[m]->SearchStrips();
        EXPECT_EQ(stripref::FromEngine(*searches[m]).Strips, stripref::Search(meshes[m]).Strips)
            << m;
    }
    std::vector<std::vector<StripRecord>> orders(meshes.size());
    for (size_t m = 0; m < meshes.size(); ++m) {
        std::vector<StripFace*> leftovers;
        Stripifier::SplitAndOrder(searches[m]->Info(), searches[m]->Strips(), 10, 0, orders[m],
                                  leftovers);
    }
    for (size_t m = 0; m < meshes.size(); ++m) {
        std::vector<Triple> kept;
        for (const StripFace& face : searches[m]->Info().Faces)
            kept.push_back(stripref::FaceOf(face));
        std::vector<std::vector<std::int32_t>> strips;
        for (const StripRecord& strip : searches[m]->Strips())
            strips.push_back(stripref::PiecePositions(*searches[m], {strip})[0]);
        EXPECT_EQ(stripref::PiecePositions(*searches[m], orders[m]),
                  stripref::SplitAndOrder(kept, strips, 10, 0).Pieces)
            << m;
    }
    searches.clear();
    // Whole calls one after another take the same tables again.
    EXPECT_EQ(stripref::CheckGroups(meshes[0], 16, true, true, false), "");
    const size_t stock = plug::VertexTable<std::uint32_t>::Kept();
    EXPECT_GT(stock, 0u);
    for (const Indices& indices : meshes) {
        EXPECT_EQ(stripref::CheckGroups(indices, 16, true, true, false), "");
        EXPECT_EQ(plug::VertexTable<std::uint32_t>::Kept(), stock);
    }
}

TEST_F(PlugStripOutput, RenumbersInFirstUseOrder) {
    std::vector<StripGroup> renumbered;
    std::vector<std::uint16_t> table;
    ASSERT_TRUE(Stripifier::RenumberVertices(std::vector<StripGroup>{{1, {5, 3, 5, 9}}}, 10,
                                             renumbered, table));
    EXPECT_EQ(renumbered, (std::vector<StripGroup>{{1, {0, 1, 0, 2}}}));
    std::vector<std::uint16_t> expected(10, 0xFFFF);
    expected[5] = 0;
    expected[3] = 1;
    expected[9] = 2;
    EXPECT_EQ(table, expected);

    // Groups share one numbering and keep their types.
    ASSERT_TRUE(Stripifier::RenumberVertices(std::vector<StripGroup>{{1, {7, 2}}, {0, {2, 4, 7}}},
                                             8, renumbered, table));
    EXPECT_EQ(renumbered, (std::vector<StripGroup>{{1, {0, 1}}, {0, {1, 2, 0}}}));
}

TEST_F(PlugStripOutput, RenumbersAllSixteenBitVertices) {
    // 65 536 vertices, all used, from the last down: the table has every entry, and the vertex
    // given 0xFFFF keeps it when it comes again.
    StripGroup group{0, {}};
    for (std::uint32_t v = 0; v < 0x10000; ++v)
        group.Indices.push_back(std::uint16_t(0xFFFF - v));
    group.Indices.push_back(0);
    group.Indices.push_back(0xFFFF);
    std::vector<StripGroup> renumbered;
    std::vector<std::uint16_t> table;
    ASSERT_TRUE(
        Stripifier::RenumberVertices(std::vector<StripGroup>{group}, 0x10000, renumbered, table));
    ASSERT_EQ(table.size(), 0x10000u);
    EXPECT_EQ(table[0xFFFF], 0);
    EXPECT_EQ(table[0], 0xFFFF);
    EXPECT_EQ(table[1], 0xFFFE);
    ASSERT_EQ(renumbered[0].Indices.size(), group.Indices.size());
    EXPECT_EQ(renumbered[0].Indices[0xFFFF], 0xFFFF);
    EXPECT_EQ(renumbered[0].Indices[0x10000], 0xFFFF);
    EXPECT_EQ(renumbered[0].Indices[0x10001], 0);
}

TEST_F(PlugStripOutput, RenumberRefusesAnIndexPastTheVertices) {
    const std::vector<StripGroup> groups{{1, {0, 1, 2}}, {0, {2, 3, 10}}};
    std::vector<StripGroup> renumbered{{1, {42}}};
    std::vector<std::uint16_t> table{7};
    CLogWatch log;
    EXPECT_FALSE(Stripifier::RenumberVertices(groups, 10, renumbered, table));
    EXPECT_EQ(log.Since(), "Stripifier: vertex 10 of group 1 is past the 10 vertices\r\n");
    EXPECT_EQ(renumbered, (std::vector<StripGroup>{{1, {42}}}));
    EXPECT_EQ(table, std::vector<std::uint16_t>{7});
    EXPECT_FALSE(Stripifier::RenumberVertices(groups, 0, renumbered, table));
    EXPECT_TRUE(Stripifier::RenumberVertices(groups, 11, renumbered, table));
}

TEST_F(PlugStripOutput, OptionsStayUntilChanged) {
    EXPECT_EQ(Stripifier::VertexCacheSize(), 16);
    EXPECT_FALSE(Stripifier::ListOutputOnly());
    Stripifier::SetListOutputOnly(-3);
    EXPECT_TRUE(Stripifier::ListOutputOnly());
    EXPECT_EQ(Stripifier::BuildStripGroups(Indices{0, 1, 2})[0].Type, 0);
    EXPECT_EQ(Stripifier::BuildStripGroups(Indices{0, 1, 2})[0].Type, 0);
    Stripifier::SetListOutputOnly(0);
    EXPECT_EQ(Stripifier::BuildStripGroups(Indices{0, 1, 2})[0].Type, 1);
}

} // namespace
