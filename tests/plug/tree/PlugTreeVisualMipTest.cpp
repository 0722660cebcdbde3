// Level-of-detail nodes: the data model, the lookup and the level selection (checked against a
// reference computed apart in 32-bit floats), levels inserted, replaced, removed and moved, the
// levels counted as children by walks, searches, boxes and copies, and the levels chunk saved,
// decoded apart and read back with its refusals.
#include "plug/tree/PlugTreeVisualMip.h"

#include "core/nod/MwClassInfo.h"
#include "core/nod/MwMemberInfo.h"
#include "plug/shader/PlugLight.h"
#include "plug/tree/PlugSolid.h"
#include "plug/tree/PlugTreeLight.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/GxLight.h"
#include "plug/visual/PlugVisual3D.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"
#include "tests/plug/support/TreeTestNods.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

class PlugTreeVisualMip : public CFuncFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugTreeTestClassList);
        CFuncFixture::SetUp();
    }
};

constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInf = std::numeric_limits<f32>::infinity();

CPlugTreeVisualMip* Mip(const CMwNodRef& held) {
    return static_cast<CPlugTreeVisualMip*>(held.Get());
}

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

CPlugTree* Named(const char* name) {
    auto* node = new CPlugTree;
    node->SetIdName(name);
    return node;
}

std::string NameOf(CPlugTree* node) {
    return node ? node->m_Id.ToString().GetText() : "-";
}

// A level node whose levels are new nodes "L0", "L1" ... inserted in the order of the distances.
CMwNodRef MipWith(std::initializer_list<f32> farZ) {
    CMwNodRef held(new CPlugTreeVisualMip);
    u32 i = 0;
    for (const f32 far : farZ) {
        const CMwNodRef level(Named((std::string("L") + std::to_string(i++)).c_str()));
        EXPECT_TRUE(Mip(held)->InsertLevel(Node(level), far));
    }
    return held;
}

// The levels' names and distances, "L0@10 L1@20".
std::string Levels(CPlugTreeVisualMip& mip) {
    std::string out;
    for (u32 i = 0; i < mip.GetLevelCount(); ++i) {
        char far[32];
        std::snprintf(far, sizeof far, "%g", double(mip.m_LevelDescsFarZ.m_Items[i]));
        out += std::string(i ? " " : "") + NameOf(mip.GetLevel(i)) + "@" + far;
        if (CPlugTree* level = mip.GetLevel(i)) {
            EXPECT_EQ(level->m_Parent, &mip) << out;
        }
    }
    return out;
}

std::vector<u32> Lookup(const CPlugTreeVisualMip& mip) {
    return {mip.m_LevelLookup.m_Items, mip.m_LevelLookup.m_Items + mip.m_LevelLookup.m_Count};
}

// The level a distance selects (taken as it is).
i32 Select(CPlugTreeVisualMip& mip, f32 distance, u32 flags = 0) {
    mip.SelectLevel(SPlugTreeLevelView{1, 0.0f, 0.0f}, SPlugTreeLevelPosition{distance, 0.0f},
                    flags);
    return mip.m_CurrentLevel;
}

std::string Bits(f32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", std::bit_cast<u32>(value));
    return text;
}

// The levels chunk of the distances, every level an empty slot (references are table indexes).
std::string EmptyLevels(const std::vector<f32>& farZ) {
    std::string bytes = Words({u32(farZ.size())});
    for (const f32 far : farZ)
        bytes += Floats({far}) + Words({0xFFFFFFFF});
    return bytes;
}

TEST_F(PlugTreeVisualMip, NewNodeAndTables) {
    const CMwNodRef held(new CPlugTreeVisualMip);
    CPlugTreeVisualMip& mip = *Mip(held);
    EXPECT_EQ(mip.m_Flags, CPlugTree::s_DefaultFlags | CPlugTree::s_UseRenderBeforeBit);
    EXPECT_EQ(mip.m_CurrentLevel, -1);
    EXPECT_EQ(mip.m_LastDistance, 0.0f);
    EXPECT_EQ(mip.m_LevelMinDistance, 0.0f);
    EXPECT_EQ(mip.m_LevelInvRange, 0.1f);
    EXPECT_EQ(mip.GetLevelCount(), 0u);
    EXPECT_EQ(mip.m_LevelLookup.m_Count, 0u);
    EXPECT_EQ(mip.GetCurrentLevel(), nullptr);
    EXPECT_TRUE(mip.IsKindOf(CPlugTree::s_ClassId));

    ASSERT_EQ(mip.ChunkCount(), 30u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(mip.ChunkIdByIndex(27 + i), 0x09015000u + i);
        EXPECT_EQ(mip.GetChunkInfo(0x09015000 + i), i == 2 ? 3u : 1u);
    }
    EXPECT_EQ(mip.GetChunkInfo(0x09015003), CMwNod::s_UnknownChunk);
    // IdName, the scene tree node's 30, then the two of the level node.
    ASSERT_EQ(mip.MemberCount(), 33u);
    const CMwMemberInfo* trees = CMwClassRegistry::GetMemberInfo(0x09015000);
    const CMwMemberInfo* farZ = CMwClassRegistry::GetMemberInfo(0x09015001);
    ASSERT_TRUE(trees && farZ);
    EXPECT_STREQ(trees->Name, "LevelsTree");
    EXPECT_STREQ(trees->Label, "Trees Mip");
    EXPECT_STREQ(farZ->Name, "LevelsFarZ");
    EXPECT_STREQ(farZ->Label, "FarsZ");
}

// The lookup and the selection for the sizes the rebuild treats apart, a rounding tie, the two
// flags, and the distances with no fraction of the range: not a number, infinities, and levels
// with equal distances (a range of length 0 met at its start).
TEST_F(PlugTreeVisualMip, LookupAndSelection) {
    const struct {
        const char* Name;
        std::initializer_list<f32> FarZ;
        std::vector<u32> Lookup;
        f32 Start;
        f32 Inverse;
        std::vector<std::pair<f32, i32>> Selections;
    } cases[] = {
        {"four levels",
         {10, 20, 30, 40},
         {1, 1, 1, 2, 2},
         10.0f,
         0.05f,
         {{5, 0}, {10, 0}, {14.5f, 1}, {21, 1}, {25, 2}, {29.99f, 2}, {30, 3}, {35, 3}}},
        {"three levels", {10, 20, 30}, {1}, 10.0f, 0.1f, {{5, 0}, {10.5f, 1}, {19.9f, 1}, {25, 2}}},
        {"two levels", {10, 20}, {0}, 10.0f, 100000.0f, {{9, 0}, {10, 0}, {10.5f, 1}, {25, 1}}},
        {"one level",
         {10},
         {0},
         3.4028235e37f,
         100000.0f,
         {{-5, 0}, {10, 0}, {1e30f, 0}, {3.4e38f, 0}}},
        // Buckets start at 0, 8, 16, 24 and 32. A distance of 24 gives 2.5 buckets to round:
        // the even neighbour (2) wins, where rounding half away from zero would give 3.
        {"six levels",
         {0, 10, 20, 30, 40, 50},
         {1, 1, 2, 3, 4},
         0.0f,
         0.025f,
         {{24, 2}, {26, 3}, {33, 4}, {39.9f, 4}, {40, 5}}},
        {"not a number and infinities",
         {10, 20, 30, 40},
         {1, 1, 1, 2, 2},
         10.0f,
         0.05f,
         {{kNaN, 0}, {kInf, 3}, {-kInf, 0}}},
        {"equal distances",
         {10, 10, 10, 10},
         {1, 1, 1, 1, 1},
         10.0f,
         kInf,
         {{10, 0}, {9, 0}, {11, 3}}},
        {"three, two equal", {10, 10, 20}, {1}, 10.0f, kInf, {{10, 0}, {10.5f, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CMwNodRef held = MipWith(c.FarZ);
        CPlugTreeVisualMip& mip = *Mip(held);
        EXPECT_EQ(Lookup(mip), c.Lookup);
        EXPECT_EQ(mip.m_LevelMinDistance, c.Start);
        EXPECT_EQ(mip.m_LevelInvRange, c.Inverse);
        for (const auto& [distance, level] : c.Selections) {
            EXPECT_EQ(Select(mip, distance), level) << distance;
            if (std::isnan(distance)) {
                EXPECT_TRUE(std::isnan(mip.m_LastDistance));
            } else {
                EXPECT_EQ(mip.m_LastDistance, distance);
            }
            EXPECT_EQ(mip.GetCurrentLevel(), mip.GetLevel(u32(level)));
        }
    }

    // The flags choose the first or the last level and forget the distance; the first wins.
    const CMwNodRef held = MipWith({10, 20, 30, 40});
    CPlugTreeVisualMip& mip = *Mip(held);
    const struct {
        u32 Flags;
        i32 Level;
    } flagCases[] = {{4, 0}, {0x40, 3}, {0x44, 0}, {0x3B, 3}};
    for (const auto& f : flagCases) {
        EXPECT_EQ(Select(mip, 35.0f, f.Flags), f.Level) << f.Flags;
        EXPECT_EQ(mip.m_LastDistance, f.Flags & 0x44 ? 0.0f : 35.0f);
    }
    // Without a unit scale the depth is scaled by half the view's span: (6 - 2) / 2 x (12 - 2).
    mip.SelectLevel(SPlugTreeLevelView{0, 2.0f, 6.0f}, SPlugTreeLevelPosition{12.0f, 2.0f}, 0);
    EXPECT_EQ(mip.m_LastDistance, 20.0f);
    EXPECT_EQ(mip.m_CurrentLevel, 1);

    // A node without levels selects no tree.
    const CMwNodRef empty(new CPlugTreeVisualMip);
    for (const f32 distance : {-1.0f, 1.0f, 5.0f, 100.0f, kNaN})
        Select(*Mip(empty), distance);
    EXPECT_EQ(Mip(empty)->GetCurrentLevel(), nullptr);
}

// The selection against a reference written apart (python, every step rounded to a 32-bit
// float, halves rounded to even): 2 000 random sets of 1 to 8 distances, equal neighbours and
// some out of order included, with 50 selections each from distances at, between and beyond the
// levels' own, not a number and infinities, both view forms and both flags.
TEST_F(PlugTreeVisualMip, SelectionMatchesReference) {
    std::mt19937 random(95);
    const auto uniform = [&](f32 low, f32 high) {
        return std::uniform_real_distribution<f32>(low, high)(random);
    };
    const auto pick = [&](u32 n) { return u32(random() % n); };
    std::ostringstream input;
    std::vector<std::string> want;
    u32 orderedSets = 0;
    for (u32 set = 0; set < 2000; ++set) {
        const u32 n = 1 + pick(8);
        std::vector<f32> farZ;
        // Whole distances half of the time, so that bucket bounds fall on exact halves.
        const bool whole = pick(2) == 0;
        f32 far = whole ? f32(pick(100)) : uniform(-50.0f, 200.0f);
        for (u32 i = 0; i < n; ++i) {
            farZ.push_back(far);
            // Equal neighbours a quarter of the time.
            if (pick(4) != 0)
                far += whole || pick(3) == 0 ? f32(5 * (1 + pick(8))) : uniform(0.001f, 80.0f);
        }
        if (pick(10) == 0)
            std::shuffle(farZ.begin(), farZ.end(), random);
        orderedSets += std::is_sorted(farZ.begin(), farZ.end()) ? 1 : 0;
        // Read as stored: empty slots with the distances in the order given.
        const CMwNodRef held(new CPlugTreeVisualMip);
        CPlugTreeVisualMip& mip = *Mip(held);
        ReadChunk(mip, 0x09015002, EmptyLevels(farZ));
        ASSERT_EQ(mip.GetLevelCount(), n);
        input << "L";
        for (const f32 f : farZ)
            input << " " << Bits(f);
        input << "\n";
        std::string lookup = "lookup", levels = "levels";
        for (const u32 entry : Lookup(mip))
            lookup += " " + std::to_string(entry);
        for (u32 s = 0; s < 50; ++s) {
            f32 depth;
            switch (pick(8)) {
                case 0:
                    depth = farZ[pick(n)];
                    break;
                case 3:
                    // A bucket bound: a rounding tie.
                    depth = farZ[0] + (farZ[n > 1 ? n - 2 : 0] - farZ[0]) * f32(1 + pick(4)) / 5.0f;
                    break;
                case 1:
                    depth = std::nextafter(farZ[pick(n)], pick(2) ? kInf : -kInf);
                    break;
                case 2:
                    depth = std::array<f32, 4>{kNaN, kInf, -kInf, 3e38f}[pick(4)];
                    break;
                default:
                    depth = uniform(-100.0f, 500.0f);
            }
            const u32 flags = pick(10) == 0 ? std::array<u32, 3>{4, 0x40, 0x44}[pick(3)] : 0;
            const u32 unit = pick(2);
            const f32 from = uniform(-2.0f, 2.0f), to = uniform(-2.0f, 4.0f);
            const f32 offset = pick(3) == 0 ? uniform(-10.0f, 10.0f) : 0.0f;
            input << "S " << flags << " " << unit << " " << Bits(from) << " " << Bits(to) << " "
                  << Bits(depth) << " " << Bits(offset) << "\n";
            mip.SelectLevel(SPlugTreeLevelView{unit, from, to},
                            SPlugTreeLevelPosition{depth, offset}, flags);
            ASSERT_GE(mip.m_CurrentLevel, 0);
            ASSERT_LT(mip.m_CurrentLevel, i32(n));
            levels += " " + std::to_string(mip.m_CurrentLevel);
        }
        want.push_back(lookup);
        want.push_back(levels);
    }
    EXPECT_GT(orderedSets, 1500u);
    const CTempFolder temp;
    WriteWholeFile(temp.File("sets.txt"), input.str());
    const std::string output =
        RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/plug/tree/level_select.py " + temp.File("sets.txt"));
    std::istringstream lines(output);
    std::string line;
    for (u32 i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << "the reference stops at line " << i;
        ASSERT_EQ(line, want[i]) << "set " << i / 2;
    }
    EXPECT_FALSE(std::getline(lines, line));
}

// A level goes before the first one whose distance is strictly greater: an equal distance goes
// after. The first level becomes current, each level is held once and attached, and the lookup
// follows the distances.
TEST_F(PlugTreeVisualMip, InsertLevel) {
    const CMwNodRef held(new CPlugTreeVisualMip);
    CPlugTreeVisualMip& mip = *Mip(held);
    const struct {
        const char* Name;
        f32 FarZ;
        const char* Levels;
    } steps[] = {
        {"A", 20, "A@20"},
        {"B", 10, "B@10 A@20"},
        {"C", 30, "B@10 A@20 C@30"},
        {"D", 20, "B@10 A@20 D@20 C@30"},
        {"E", 10, "B@10 E@10 A@20 D@20 C@30"},
        {"F", 99, "B@10 E@10 A@20 D@20 C@30 F@99"},
    };
    std::vector<CMwNodRef> levels;
    for (const auto& s : steps) {
        levels.emplace_back(Named(s.Name));
        ASSERT_TRUE(mip.InsertLevel(Node(levels.back()), s.FarZ));
        EXPECT_EQ(Levels(mip), s.Levels);
        EXPECT_EQ(mip.m_CurrentLevel, 0);
        EXPECT_EQ(Node(levels.back())->GetRefCount(), 2);
    }
    // Range 30 - 10: buckets at 10, 14, 18, 22 and 26.
    EXPECT_EQ(Lookup(mip), (std::vector<u32>{1, 2, 2, 4, 4}));
    EXPECT_EQ(mip.m_LevelInvRange, 0.05f);

    // The attach rule: not the node itself, no null, no node with a parent, not an ancestor.
    {
        const CLogWatch log;
        EXPECT_FALSE(mip.InsertLevel(&mip, 1.0f));
        EXPECT_NE(
            log.Since().find("CPlugTree::InsertLevel refused: a node cannot be its own child"),
            std::string::npos)
            << log.Since();
    }
    const CMwNodRef parent(Named("Parent"));
    ASSERT_TRUE(Node(parent)->AddChild(&mip));
    const CMwNodRef other(Named("Other"));
    CPlugTree* adopted = Named("Adopted");
    Node(other)->AddChild(adopted);
    const struct {
        const char* Name;
        CPlugTree* Tree;
        const char* Line;
    } refusals[] = {
        {"null", nullptr, "no child given"},
        {"a level again", Node(levels[0]), "the child already has a parent"},
        {"a child of another node", adopted, "the child already has a parent"},
        {"its parent", Node(parent), "an ancestor cannot become a child"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.Name);
        const CLogWatch log;
        EXPECT_FALSE(mip.InsertLevel(r.Tree, 1.0f));
        EXPECT_NE(log.Since().find(std::string("CPlugTree::InsertLevel refused: ") + r.Line),
                  std::string::npos)
            << log.Since();
        EXPECT_EQ(mip.GetLevelCount(), 6u);
    }
    Node(parent)->RemoveChild(0)->Release();
    // Every level is given back with the node.
    levels.clear();
}

// Inside a solid an inserted or replacing level is generated, attached to the solid and given an
// id of its own; outside, it is only attached.
TEST_F(PlugTreeVisualMip, LevelsInsideASolid) {
    const CMwNodRef generator(new CTestTreeGenerator);
    const auto generated = [&](const char* name) {
        CPlugTree* tree = Named(name);
        tree->SetGenerator(static_cast<CTestTreeGenerator*>(generator.Get()), false);
        return CMwNodRef(tree);
    };
    const CMwNodRef loose(new CPlugTreeVisualMip);
    const CMwNodRef apart = generated("Apart");
    ASSERT_TRUE(Mip(loose)->InsertLevel(Node(apart), 10.0f));
    EXPECT_EQ(Node(apart)->GetChildCount(), 0u) << "not generated outside a solid";

    const CMwNodRef solid(new CPlugSolid);
    const CMwNodRef root(new CPlugTreeVisualMip);
    Node(root)->SetIdName("Car");
    static_cast<CPlugSolid*>(solid.Get())->SetTree(Node(root));
    const CMwNodRef first = generated("Car");
    ASSERT_TRUE(Mip(root)->InsertLevel(Node(first), 10.0f));
    EXPECT_EQ(Node(first)->GetChildCount(), 2u) << "generated inside a solid";
    EXPECT_EQ(Node(first)->m_Solid, solid.Get());
    EXPECT_EQ(Node(first)->GetChild(0)->m_Solid, solid.Get());
    EXPECT_EQ(NameOf(Node(first)), "Car_ 1") << "the solid's ids stay unique";

    const CMwNodRef second = generated("Far");
    ASSERT_TRUE(Mip(root)->ReplaceLevel(0, Node(second)));
    EXPECT_EQ(Node(second)->GetChildCount(), 2u);
    EXPECT_EQ(Node(second)->m_Solid, solid.Get());
    EXPECT_EQ(Node(first)->m_Parent, nullptr);
    EXPECT_EQ(Node(first)->m_Solid, nullptr) << "the old level leaves the solid";
    EXPECT_EQ(Node(first)->GetRefCount(), 1);
    // The solid finds levels by id, as any node of its tree.
    EXPECT_EQ(static_cast<CPlugSolid*>(solid.Get())->FindTreeNode(CMwId::FromName("Far")),
              Node(second));
}

// Levels inserted together land exactly where inserting them one by one puts them (ties, NaN
// and infinite distances, existing levels out of order, trees refused), with the same current
// level and lookup, but the lookup is rebuilt once instead of once per level.
TEST_F(PlugTreeVisualMip, InsertLevelsAsOneByOne) {
    struct SCase {
        std::vector<f32> Existing;
        // Distances written over the existing ones after they are inserted (out of order).
        std::vector<f32> Overwrite;
        std::vector<f32> Added;
    };
    std::vector<SCase> cases = {
        {{}, {}, {30, 10, 20, 10, 30}},
        {{}, {}, {kNaN, 5, kNaN, -kInf, 5, kInf, kNaN, -kInf}},
        {{}, {}, {-0.0f, 0.0f, -0.0f}},
        {{10, 20, 30}, {}, {25, 5, 30, kNaN, 10}},
        {{10, 20, 30}, {40, 20, 5}, {30, 7, 45, kNaN, 20}},
        {{10, 20}, {kNaN, kNaN}, {15, kNaN, -kInf, 3}},
    };
    // Distances from a small pool make ties and NaNs frequent.
    std::mt19937 random(7);
    const f32 pool[] = {kNaN, -kInf, kInf, -1, 0, 1, 2, 3};
    const auto draw = [&](u32 most) {
        std::vector<f32> out(random() % (most + 1));
        for (f32& far : out)
            far = pool[random() % std::size(pool)];
        return out;
    };
    for (u32 c = 0; c < 300; ++c) {
        SCase drawn{draw(6), {}, draw(10)};
        if (c % 2)
            drawn.Overwrite = draw(u32(drawn.Existing.size()));
        drawn.Overwrite.resize(std::min(drawn.Overwrite.size(), drawn.Existing.size()));
        cases.push_back(drawn);
    }
    for (u32 c = 0; c < cases.size(); ++c) {
        const SCase& tc = cases[c];
        SCOPED_TRACE(c);
        // The same existing levels on both nodes: E0, E1 ... then the distances overwritten.
        const auto prepare = [&](const CMwNodRef& held) {
            for (u32 i = 0; i < tc.Existing.size(); ++i) {
                const CMwNodRef level(Named((std::string("E") + std::to_string(i)).c_str()));
                EXPECT_TRUE(Mip(held)->InsertLevel(Node(level), tc.Existing[i]));
            }
            for (u32 i = 0; i < tc.Overwrite.size(); ++i)
                Mip(held)->m_LevelDescsFarZ.m_Items[i] = tc.Overwrite[i];
        };
        const CMwNodRef one(new CPlugTreeVisualMip);
        const CMwNodRef all(new CPlugTreeVisualMip);
        prepare(one);
        prepare(all);
        std::vector<CMwNodRef> held;
        std::vector<CPlugTreeVisualMip::SLevelInsert> batch;
        for (u32 i = 0; i < tc.Added.size(); ++i) {
            const std::string name = std::string("N") + std::to_string(i);
            const CMwNodRef mine(Named(name.c_str()));
            const CMwNodRef theirs(Named(name.c_str()));
            held.push_back(mine);
            held.push_back(theirs);
            EXPECT_TRUE(Mip(one)->InsertLevel(Node(theirs), tc.Added[i]));
            batch.push_back({Node(mine), tc.Added[i]});
        }
        const u32 rebuilds = Mip(all)->GetLookupRebuildCount();
        EXPECT_EQ(Mip(all)->InsertLevels(batch), tc.Added.size());
        EXPECT_EQ(Levels(*Mip(all)), Levels(*Mip(one)));
        EXPECT_EQ(Mip(all)->m_CurrentLevel, Mip(one)->m_CurrentLevel);
        EXPECT_EQ(Lookup(*Mip(all)), Lookup(*Mip(one)));
        EXPECT_EQ(Bits(Mip(all)->m_LevelMinDistance), Bits(Mip(one)->m_LevelMinDistance));
        EXPECT_EQ(Bits(Mip(all)->m_LevelInvRange), Bits(Mip(one)->m_LevelInvRange));
        EXPECT_EQ(Mip(all)->GetLookupRebuildCount() - rebuilds, tc.Added.empty() ? 0u : 1u);
        for (const CMwNodRef& level : held)
            EXPECT_EQ(Node(level)->GetRefCount(), 2);
    }

    // Refusals as one by one: a tree given twice is kept once, null and an ancestor are refused
    // with the line InsertLevel writes; nothing inserted, nothing rebuilt.
    const CMwNodRef parent(Named("Parent"));
    const CMwNodRef held(new CPlugTreeVisualMip);
    CPlugTreeVisualMip& mip = *Mip(held);
    ASSERT_TRUE(Node(parent)->AddChild(&mip));
    const CMwNodRef twice(Named("Twice"));
    {
        const CLogWatch log;
        EXPECT_EQ(mip.InsertLevels(
                      {{Node(twice), 20}, {nullptr, 5}, {Node(twice), 10}, {Node(parent), 1}}),
                  1u);
        for (const char* line : {"no child given", "the child already has a parent",
                                 "an ancestor cannot become a child"})
            EXPECT_NE(log.Since().find(std::string("CPlugTree::InsertLevel refused: ") + line),
                      std::string::npos)
                << log.Since();
    }
    EXPECT_EQ(Levels(mip), "Twice@20");
    EXPECT_EQ(Node(twice)->GetRefCount(), 2);
    const u32 rebuilds = mip.GetLookupRebuildCount();
    EXPECT_EQ(mip.InsertLevels({{nullptr, 1}, {&mip, 2}}), 0u);
    EXPECT_EQ(mip.GetLookupRebuildCount(), rebuilds);
    EXPECT_EQ(Levels(mip), "Twice@20");
    Node(parent)->RemoveChild(0)->Release();
}

// Inside a solid the levels are inserted one by one: each is generated and the solid's ids stay
// unique.
TEST_F(PlugTreeVisualMip, InsertLevelsInsideASolid) {
    const CMwNodRef generator(new CTestTreeGenerator);
    const CMwNodRef solid(new CPlugSolid);
    const CMwNodRef root(new CPlugTreeVisualMip);
    Node(root)->SetIdName("Car");
    static_cast<CPlugSolid*>(solid.Get())->SetTree(Node(root));
    std::vector<CMwNodRef> held;
    std::vector<CPlugTreeVisualMip::SLevelInsert> batch;
    for (const f32 far : {20.0f, 10.0f}) {
        CPlugTree* tree = Named("Car");
        held.emplace_back(tree);
        tree->SetGenerator(static_cast<CTestTreeGenerator*>(generator.Get()), false);
        batch.push_back({tree, far});
    }
    EXPECT_EQ(Mip(root)->InsertLevels(batch), 2u);
    for (const CMwNodRef& level : held) {
        EXPECT_EQ(Node(level)->GetChildCount(), 2u) << "generated inside a solid";
        EXPECT_EQ(Node(level)->m_Solid, solid.Get());
    }
    EXPECT_EQ(Mip(root)->GetLevel(0), Node(held[1]));
    EXPECT_NE(NameOf(Node(held[0])), NameOf(Node(held[1])));
}

// A distance is stored only strictly between its neighbours'; the lookup is rebuilt in every case
// (here over a stale one); an index past the count changes nothing. The member path goes the
// same way.
TEST_F(PlugTreeVisualMip, SetLevelFarZ) {
    const struct {
        u32 Index;
        f32 Value;
        const char* Levels;
        bool Rebuilt;
    } cases[] = {
        {1, 15, "L0@10 L1@15 L2@30", true},   {1, 10, "L0@10 L1@20 L2@30", true},
        {1, 30, "L0@10 L1@20 L2@30", true},   {1, 29.5f, "L0@10 L1@29.5 L2@30", true},
        {0, -5, "L0@-5 L1@20 L2@30", true},   {0, 20, "L0@10 L1@20 L2@30", true},
        {2, 500, "L0@10 L1@20 L2@500", true}, {2, 20, "L0@10 L1@20 L2@30", true},
        {1, kNaN, "L0@10 L1@20 L2@30", true}, {3, 1, "L0@10 L1@20 L2@30", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Index) + " := " + std::to_string(c.Value));
        const CMwNodRef held = MipWith({10, 20, 30});
        CPlugTreeVisualMip& mip = *Mip(held);
        mip.m_LevelLookup.m_Items[0] = 7;
        mip.m_LevelMinDistance = -1.0f;
        mip.SetLevelFarZ(c.Index, c.Value);
        EXPECT_EQ(Levels(mip), c.Levels);
        EXPECT_EQ(mip.m_LevelLookup.m_Items[0], c.Rebuilt ? 1u : 7u);
        EXPECT_EQ(mip.m_LevelMinDistance, c.Rebuilt ? mip.m_LevelDescsFarZ.m_Items[0] : -1.0f);
        EXPECT_EQ(mip.m_LevelInvRange,
                  c.Rebuilt ? 1.0f / (mip.m_LevelDescsFarZ.m_Items[1] - mip.m_LevelDescsFarZ[0])
                            : 0.1f);
        // The same through the member path, from a fresh node.
        const CMwNodRef other = MipWith({10, 20, 30});
        EXPECT_EQ(SetValue(*Mip(other), ("LevelsFarZ." + std::to_string(c.Index)).c_str(), c.Value),
                  c.Index < 3 ? u32(MwParam_Ok) : u32(MwParam_NotFound));
        EXPECT_EQ(Levels(*Mip(other)), c.Levels);
    }
    const CMwNodRef held = MipWith({10, 20, 30});
    EXPECT_EQ(GetValue<f32>(*Mip(held), "LevelsFarZ.1"), 20.0f);
    EXPECT_EQ(GetNod(*Mip(held), "LevelsTree.2"), Mip(held)->GetLevel(2));
    // The trees are read only: a path through one goes on into it.
    EXPECT_EQ(SetNod(*Mip(held), "LevelsTree.0", nullptr), u32(MwParam_NotFound));
    EXPECT_EQ(SetValue(*Mip(held), "LevelsTree.0.IsVisible", u32(0)), u32(MwParam_Ok));
    EXPECT_FALSE(Mip(held)->GetLevel(0)->IsVisible());
}

// Children come first, then the levels, for every operation by index; walks, searches, counts
// and boxes go through both.
TEST_F(PlugTreeVisualMip, LevelsAsChildren) {
    const CMwNodRef held = MipWith({10, 20, 30});
    CPlugTreeVisualMip& mip = *Mip(held);
    mip.SetIdName("Mip");
    mip.AddChild(Named("A"));
    mip.AddChild(Named("B"));
    mip.GetLevel(1)->AddChild(Named("Deep"));
    const CMwNodRef box(new CPlugVisualBoxQuads);
    static_cast<CPlugVisualBoxQuads*>(box.Get())->Generate(Vec3{4, 0, 0}, Vec3{6, 1, 1});
    mip.GetLevel(2)->SetVisual(static_cast<CPlugVisual*>(box.Get()), nullptr, nullptr, false);

    ASSERT_EQ(mip.GetChildCount(), 5u);
    std::string names;
    for (u32 i = 0; i < 5; ++i)
        names += NameOf(mip.GetChild(i)) + " ";
    EXPECT_EQ(names, "A B L0 L1 L2 ");
    {
        const CLogWatch log;
        EXPECT_EQ(mip.GetChild(5), nullptr);
        EXPECT_NE(log.Since().find("index 5 past the 2 children and 3 levels"), std::string::npos);
    }
    EXPECT_EQ(mip.IndexOfChild(mip.GetLevel(1)), 3);
    EXPECT_EQ(mip.IndexOfChild(mip.GetChild(1)), 1);
    const CMwNodRef stranger(Named("Stranger"));
    EXPECT_EQ(mip.IndexOfChild(Node(stranger)), -1);
    EXPECT_EQ(mip.IndexOfChild(nullptr), -1);

    std::string walked;
    CPlugTreeIterator walk(&mip, CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        walked += NameOf(node) + " ";
    EXPECT_EQ(walked, "Mip A B L0 L1 Deep L2 ");
    EXPECT_EQ(mip.CountNodes(false, false), 7u);
    EXPECT_EQ(mip.FindById(CMwId::FromName("Deep")), mip.GetLevel(1)->GetChild(0));
    ASSERT_TRUE(mip.UpdateBBox(true));
    EXPECT_EQ(mip.m_BoundingBoxCenter.x, 5.0f);
    EXPECT_EQ(mip.m_BoundingBoxHalfDiag.x, 1.0f);
    EXPECT_EQ(mip.GetVertexCount(false), 24u);

    // Nothing is deleted or removed by node.
    CPlugTree* a = mip.GetChild(0);
    mip.DeleteChildNode(a);
    EXPECT_EQ(mip.RemoveChildNode(mip.GetLevel(0)), nullptr);
    EXPECT_EQ(mip.GetChildCount(), 5u);

    // Replacing at a level index replaces the level; the old one goes back detached.
    const CMwNodRef old(mip.GetLevel(0));
    const CMwNodRef fresh(Named("Fresh"));
    ASSERT_TRUE(mip.ReplaceChild(Node(fresh), 2));
    EXPECT_EQ(Levels(mip), "Fresh@10 L1@20 L2@30");
    EXPECT_EQ(Node(old)->m_Parent, nullptr);
    EXPECT_EQ(Node(old)->GetRefCount(), 1);
    const CMwNodRef past(Named("Past"));
    EXPECT_FALSE(mip.ReplaceChild(Node(past), 5));
    // A child index stays a child.
    ASSERT_TRUE(mip.ReplaceChild(Named("C"), 0));
    EXPECT_EQ(NameOf(mip.GetChild(0)), "C");

    // Deleting them all goes through the children, then the levels.
    mip.m_CurrentLevel = 2;
    mip.DeleteAllChilds();
    EXPECT_EQ(mip.GetChildCount(), 0u);
    EXPECT_EQ(mip.GetLevelCount(), 0u);
    EXPECT_EQ(mip.m_CurrentLevel, -1);
    EXPECT_EQ(Node(fresh)->m_Parent, nullptr);
    EXPECT_EQ(Node(fresh)->GetRefCount(), 1);
}

// A level taken out keeps the others in order and hands its reference over; the current level
// follows it down when it was the level removed (and not the first); the lookup is left as it was
// and the selection stays bounded by the last level.
TEST_F(PlugTreeVisualMip, RemoveLevel) {
    const struct {
        i32 Current;
        u32 Removed;
        const char* Levels;
        i32 CurrentAfter;
    } cases[] = {
        {2, 2, "L0@10 L1@20 L3@40", 1}, {0, 0, "L1@20 L2@30 L3@40", 0},
        {3, 1, "L0@10 L2@30 L3@40", 3}, {1, 1, "L0@10 L2@30 L3@40", 0},
        {1, 3, "L0@10 L1@20 L2@30", 1}, {-1, 0, "L1@20 L2@30 L3@40", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Current) + " remove " + std::to_string(c.Removed));
        const CMwNodRef held = MipWith({10, 20, 30, 40});
        CPlugTreeVisualMip& mip = *Mip(held);
        mip.AddChild(Named("Child"));
        mip.m_CurrentLevel = c.Current;
        CPlugTree* level = mip.GetLevel(c.Removed);
        EXPECT_EQ(mip.RemoveChild(1 + c.Removed), level);
        const CMwNodRef taken(level);
        level->Release();
        EXPECT_EQ(level->m_Parent, nullptr);
        EXPECT_EQ(level->GetRefCount(), 1);
        EXPECT_EQ(Levels(mip), c.Levels);
        EXPECT_EQ(mip.m_CurrentLevel, c.CurrentAfter);
        EXPECT_EQ(Lookup(mip), (std::vector<u32>{1, 1, 1, 2, 2})) << "not rebuilt";
    }
    // Down to two levels under the old lookup: a bucket naming level 2 gives the last one.
    const CMwNodRef held = MipWith({10, 20, 30, 40});
    CPlugTreeVisualMip& mip = *Mip(held);
    mip.DeleteChild(0);
    mip.DeleteChild(0);
    EXPECT_EQ(Select(mip, 25.0f), 1);
    // The last level leaves no current one.
    mip.DeleteChild(0);
    mip.DeleteChild(0);
    EXPECT_EQ(mip.m_CurrentLevel, -1);
    const CLogWatch log;
    EXPECT_EQ(mip.RemoveChild(0), nullptr);
    EXPECT_NE(log.Since().find("RemoveChild refused"), std::string::npos);
}

// A copy takes the distances with as many empty slots and gives back the levels it had; a clone
// fills the slots with clones of the levels, attached, then clones the children; the last level
// alone can be counted.
TEST_F(PlugTreeVisualMip, CopiesAndVertexCounts) {
    const CMwNodRef held = MipWith({10, 20, 30});
    CPlugTreeVisualMip& mip = *Mip(held);
    mip.SetIdName("Mip");
    mip.AddChild(Named("Child"));
    mip.GetLevel(2)->AddChild(Named("Deep"));
    const auto boxOf = [](u32 quads) {
        CMwNodRef visual(new CPlugVisualBoxQuads);
        static_cast<CPlugVisual3D*>(visual.Get())->SetVertexCount(quads * 4);
        return visual;
    };
    const CMwNodRef v1 = boxOf(1), v2 = boxOf(2), v4 = boxOf(4), v8 = boxOf(8);
    mip.SetVisual(static_cast<CPlugVisual*>(v1.Get()), nullptr, nullptr, false);
    mip.GetChild(0)->SetVisual(static_cast<CPlugVisual*>(v2.Get()), nullptr, nullptr, false);
    mip.GetLevel(0)->SetVisual(static_cast<CPlugVisual*>(v4.Get()), nullptr, nullptr, false);
    mip.GetLevel(2)->GetChild(0)->SetVisual(static_cast<CPlugVisual*>(v8.Get()), nullptr, nullptr,
                                            false);
    EXPECT_EQ(mip.GetVertexCount(false, false), 4u + 8 + 16 + 32);
    EXPECT_EQ(mip.GetVertexCount(false, true), 4u + 8 + 32);
    mip.GetChild(0)->SetIsVisible(false);
    EXPECT_EQ(mip.GetVertexCount(true, true), 4u + 32);
    // A scene tree node above passes the choice on.
    const CMwNodRef top(Named("Top"));
    Node(top)->AddChild(&mip);
    EXPECT_EQ(Node(top)->GetVertexCount(false, true), 4u + 8 + 32);
    Node(top)->RemoveChild(0)->Release();

    const CMwNodRef target = MipWith({1, 2});
    const CMwNodRef formerLevel(Mip(target)->GetLevel(0));
    Mip(target)->CopyFrom(&mip, true);
    EXPECT_EQ(Levels(*Mip(target)), "-@10 -@20 -@30");
    EXPECT_EQ(Lookup(*Mip(target)), (std::vector<u32>{1}));
    EXPECT_EQ(Mip(target)->m_LevelMinDistance, 10.0f);
    EXPECT_EQ(Node(formerLevel)->m_Parent, nullptr);
    EXPECT_EQ(Node(formerLevel)->GetRefCount(), 1);
    EXPECT_EQ(Mip(target)->GetChildCount(), 3u) << "children are not copied";
    EXPECT_EQ(Mip(target)->GetCurrentLevel(), nullptr);
    // From a plain node only the node's content comes.
    const CMwNodRef plain(Named("Plain"));
    Mip(target)->CopyFrom(Node(plain), true);
    EXPECT_EQ(Mip(target)->GetLevelCount(), 3u);

    for (const bool instance : {false, true}) {
        SCOPED_TRACE(instance ? "instance" : "rooted clone");
        const CMwNodRef copy(instance ? mip.Instantiate() : mip.CloneRooted());
        ASSERT_TRUE(copy.Get() && copy->IsKindOf(CPlugTreeVisualMip::s_ClassId));
        CPlugTreeVisualMip& clone = *Mip(copy);
        EXPECT_EQ(Levels(clone), "L0@10 L1@20 L2@30");
        EXPECT_NE(clone.GetLevel(0), mip.GetLevel(0));
        EXPECT_EQ(clone.GetLevel(0)->GetVisual(), mip.GetLevel(0)->GetVisual());
        ASSERT_EQ(clone.GetLevel(2)->GetChildCount(), 1u);
        EXPECT_EQ(NameOf(clone.GetLevel(2)->GetChild(0)), "Deep");
        ASSERT_EQ(clone.m_Childs.m_Count, 1u) << "the levels are not added as children";
        EXPECT_EQ(NameOf(clone.GetChild(0)), "Child");
        EXPECT_EQ(clone.GetVertexCount(false, false), mip.GetVertexCount(false, false));
    }
    // A clone into a target without empty slots keeps the target's levels.
    const CMwNodRef full = MipWith({5});
    const CLogWatch log;
    mip.Clone(&CPlugTree::CloneNodeShallow, true, Mip(full));
    EXPECT_EQ(Levels(*Mip(full)), "L0@5");
    EXPECT_NE(log.Since().find("no empty level slot 0"), std::string::npos);
    EXPECT_EQ(NameOf(Mip(full)->GetChild(0)), "Child");
}

// The levels chunk written with each level's distance and reference, decoded apart; a node saved
// through an archive image and read back keeps its levels, parents and lookup, and any chunk read
// makes it drawn first again.
TEST_F(PlugTreeVisualMip, SaveAndLoad) {
    const CMwNodRef held = MipWith({10, 20, 30.5f});
    CPlugTreeVisualMip& mip = *Mip(held);
    mip.SetIdName("Mip");
    mip.AddChild(Named("Child"));
    mip.GetLevel(1)->AddChild(Named("Deep"));
    const std::vector<CMwNod*> table = {mip.GetLevel(0), mip.GetLevel(1), mip.GetLevel(2)};
    const std::string bytes = WriteChunk(mip, 0x09015002, table);
    EXPECT_EQ(bytes, Words({3}) + Floats({10}) + Words({0}) + Floats({20}) + Words({1}) +
                         Floats({30.5f}) + Words({2}));
    {
        // The python chunk decoder lists the levels after the scene tree node's chunks; only the
        // second level is in the table here.
        const CTempFolder temp;
        CNodTableArchive archive({mip.GetLevel(1)});
        auto* memory = new CClassicBufferMemory;
        archive.SetBuffer(memory);
        archive.m_Writing = 1;
        mip.Archive(archive);
        WriteWholeFile(
            temp.File("body.dat"),
            std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize()));
        const std::string listing =
            RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                       "/tests/plug/tree/tree_chunks.py " + temp.File("body.dat"));
        EXPECT_NE(listing.find("\n0904F019 0001F00A\n09015002 [10:-,20:0,30.5:-]\n"),
                  std::string::npos)
            << listing;
    }

    mip.SetFlag(CPlugTree::s_UseRenderBeforeBit, false);
    for (const u32 flags : {u32(kSystemArchiveSaveKeepOwnFileInline), u32(kSystemArchiveSaveText),
                            u32(kSystemArchiveSaveRelease)}) {
        SCOPED_TRACE(flags);
        const CMwNodRef loaded(LoadImage(SaveImage(&mip, flags)));
        ASSERT_TRUE(loaded.Get() && loaded->IsKindOf(CPlugTreeVisualMip::s_ClassId));
        CPlugTreeVisualMip& copy = *Mip(loaded);
        EXPECT_EQ(Levels(copy), "L0@10 L1@20 L2@30.5");
        EXPECT_EQ(NameOf(copy.GetChild(0)), "Child");
        EXPECT_EQ(NameOf(copy.GetLevel(1)->GetChild(0)), "Deep");
        EXPECT_EQ(Lookup(copy), Lookup(mip));
        EXPECT_EQ(copy.m_LevelInvRange, mip.m_LevelInvRange);
        EXPECT_TRUE(copy.HasFlag(CPlugTree::s_UseRenderBeforeBit));
    }
    // Each chunk read sets the flag again, the scene tree node's flag word included.
    const CMwNodRef fresh(new CPlugTreeVisualMip);
    ReadChunk(*Mip(fresh), 0x0904F019, Words({CPlugTree::s_DefaultFlags}));
    EXPECT_TRUE(Mip(fresh)->HasFlag(CPlugTree::s_UseRenderBeforeBit));
    for (const u32 id : {0x09015000u, 0x09015001u}) {
        Mip(fresh)->SetFlag(CPlugTree::s_UseRenderBeforeBit, false);
        ReadChunk(*Mip(fresh), id, "");
        EXPECT_TRUE(Mip(fresh)->HasFlag(CPlugTree::s_UseRenderBeforeBit));
    }
}

// Reading the levels: a reference of another class or one the attach rule refuses is left out
// with its distance, an empty slot stays, distances out of order are kept with one log line, and
// a count past the bytes left fails before anything changes.
TEST_F(PlugTreeVisualMip, ReadRefusals) {
    const CMwNodRef parent(Named("Parent"));
    const CMwNodRef held(new CPlugTreeVisualMip);
    CPlugTreeVisualMip& mip = *Mip(held);
    Node(parent)->AddChild(&mip);
    const CMwNodRef a(Named("A")), b(Named("B")), other(Named("Other"));
    CPlugTree* taken = Named("Taken");
    Node(other)->AddChild(taken);
    const CMwNodRef visual(new CPlugVisualBoxQuads);
    // 0 A, 1 B, 2 a visual, 3 a node with a parent, 4 the node itself, 5 its parent.
    const std::vector<CMwNod*> table = {a.Get(), b.Get(), visual.Get(), taken, &mip, parent.Get()};
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Levels;
        const char* Line;
    } cases[] = {
        {"two levels", Words({2}) + Floats({10}) + Words({0}) + Floats({20}) + Words({1}),
         "A@10 B@20", nullptr},
        {"another class", Words({2}) + Floats({10}) + Words({2}) + Floats({20}) + Words({1}),
         "B@20", "a level that is not a scene tree node"},
        {"a node with a parent", Words({2}) + Floats({10}) + Words({3}) + Floats({20}) + Words({0}),
         "A@20", "a level the attach rule refuses"},
        {"the node itself", Words({1}) + Floats({10}) + Words({4}), "",
         "a level the attach rule refuses"},
        {"its parent", Words({1}) + Floats({10}) + Words({5}), "", "an ancestor cannot become"},
        {"an empty slot",
         Words({2}) + Floats({10}) + Words({0xFFFFFFFF}) + Floats({20}) + Words({1}), "-@10 B@20",
         nullptr},
        {"out of order",
         Words({3}) + Floats({30}) + Words({0}) + Floats({20}) + Words({1}) + Floats({kNaN}) +
             Words({0xFFFFFFFF}),
         "A@30 B@20 -@nan", "not in ascending order"},
        {"the same levels again",
         Words({2}) + Floats({10}) + Words({0}) + Floats({20}) + Words({1}), "A@10 B@20", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CLogWatch log;
        ReadChunk(mip, 0x09015002, c.Bytes, table);
        EXPECT_EQ(Levels(mip), c.Levels);
        if (c.Line) {
            const std::string lines = log.Since();
            EXPECT_NE(lines.find(c.Line), std::string::npos) << lines;
            EXPECT_EQ(lines.find(c.Line), lines.rfind(c.Line)) << "logged once";
        }
    }
    EXPECT_EQ(taken->m_Parent, Node(other));
    EXPECT_EQ(Node(a)->GetRefCount(), 2);

    // Counts the bytes cannot hold fail the read, and the levels stay.
    for (const std::string& bytes :
         {Words({0x20000000}), Words({2}) + Floats({10}) + Words({0}) + Floats({20})}) {
        const CLogWatch log;
        EXPECT_THROW(ReadChunk(mip, 0x09015002, bytes, table), CClassicBufferException);
        EXPECT_EQ(Levels(mip), "A@10 B@20");
    }
    Node(parent)->RemoveChild(0)->Release();
}

// A node of many levels (empty slots but the last) is read and emptied in time linear in their
// number, not growing or shrinking the exact-size lists one level at a time.
TEST_F(PlugTreeVisualMip, ManyLevels) {
    constexpr u32 kLevels = 1u << 16;
    std::string bytes = Words({kLevels});
    for (u32 i = 0; i < kLevels; ++i)
        bytes += Floats({f32(i)}) + Words({i + 1 == kLevels ? 0u : 0xFFFFFFFF});
    const CMwNodRef held(new CPlugTreeVisualMip);
    CPlugTreeVisualMip& mip = *Mip(held);
    const CMwNodRef last(Named("Last"));

    ReadChunk(mip, 0x09015002, bytes, {last.Get()});
    ASSERT_EQ(mip.GetLevelCount(), kLevels);
    EXPECT_EQ(mip.GetLevel(0), nullptr);
    EXPECT_EQ(mip.GetLevel(kLevels - 1), Node(last));
    EXPECT_EQ(Node(last)->m_Parent, &mip);
    EXPECT_EQ(mip.m_LevelDescsFarZ.m_Items[kLevels - 1], f32(kLevels - 1));
    EXPECT_EQ(mip.GetHeight(), 1u);

    mip.AddChild(Named("Child"));
    mip.m_CurrentLevel = 3;
    mip.DeleteAllChilds();
    EXPECT_EQ(mip.GetChildCount(), 0u);
    EXPECT_EQ(mip.GetLevelCount(), 0u);
    EXPECT_EQ(mip.m_CurrentLevel, -1);
    EXPECT_EQ(mip.GetHeight(), 0u);
    EXPECT_EQ(Node(last)->m_Parent, nullptr);
    EXPECT_EQ(Node(last)->GetRefCount(), 1);
}

// The seeds of the tree and solid fuzz targets for level and light nodes: level nodes with levels
// holding subtrees, equal, descending and not-a-number distances and empty slots; light nodes
// with and without NightOnly, a projector, and each older form of the light's chunk; a solid
// whose tree holds both. Written with PLUG_TREE_WRITE_SEEDS (tree corpus) or
// PLUG_SOLID_WRITE_SEEDS (solid corpus) set, compared and loaded otherwise.
TEST_F(PlugTreeVisualMip, FuzzSeeds) {
    constexpr u32 kBinary = kSystemArchiveSaveKeepOwnFileInline;
    std::vector<std::pair<std::string, std::string>> treeSeeds, solidSeeds;
    const auto save = [&](auto& seeds, const std::string& name, CMwNod* nod, bool release) {
        for (const u32 flags : {kBinary, u32(kSystemArchiveSaveText)})
            seeds.emplace_back(name +
                                   ((flags & kSystemArchiveSaveText) ? "-text.Zun" : "-binary.Zun"),
                               SaveImage(nod, flags));
        if (release)
            seeds.emplace_back(name + "-release-binary.Zun",
                               SaveImage(nod, kSystemArchiveSaveRelease | kBinary));
    };

    const CMwNodRef box(new CPlugVisualBoxQuads);
    static_cast<CPlugVisualBoxQuads*>(box.Get())->Generate(Vec3{0, 0, 0}, Vec3{1, 1, 1});
    const auto levelNode = [&](std::initializer_list<f32> farZ) {
        CMwNodRef held = MipWith(farZ);
        Mip(held)->SetIdName("Mip");
        Mip(held)->AddChild(Named("Child"));
        Mip(held)->GetLevel(0)->SetVisual(static_cast<CPlugVisual*>(box.Get()), nullptr, nullptr,
                                          false);
        Mip(held)->GetLevel(Mip(held)->GetLevelCount() - 1)->AddChild(Named("Deep"));
        return held;
    };
    const CMwNodRef levels = levelNode({10, 20, 30, 40});
    save(treeSeeds, "mip-levels", levels.Get(), true);
    save(treeSeeds, "mip-equal", levelNode({10, 10, 10, 10}).Get(), false);
    {
        const CMwNodRef odd = levelNode({10, 20, 30, 40, 50});
        CPlugTreeVisualMip& mip = *Mip(odd);
        for (u32 i = 0; i < 5; ++i)
            mip.m_LevelDescsFarZ.m_Items[i] = 50.0f - 10.0f * f32(i);
        save(treeSeeds, "mip-descending", &mip, false);
        mip.m_LevelDescsFarZ.m_Items[2] = kNaN;
        mip.m_LevelDescsFarZ.m_Items[4] = kInf;
        save(treeSeeds, "mip-nan", &mip, false);
        const CMwNodRef copy(new CPlugTreeVisualMip);
        Mip(copy)->CopyFrom(&mip, true);
        save(treeSeeds, "mip-empty-slots", copy.Get(), false);
    }

    const auto lightNode = [](bool nightOnly, i32 projectorMode) {
        CMwNodRef held(new CPlugTreeLight);
        auto& node = *static_cast<CPlugTreeLight*>(held.Get());
        node.InitDefault();
        CPlugLight& light = *node.GetPlugLight();
        if (!nightOnly)
            light.m_Flags = CPlugLight::s_DuplicateGxLightBit;
        if (projectorMode >= 0) {
            light.MakeFrustrum();
            auto* frustum = static_cast<GxLightFrustrum*>(light.GetLightModel());
            frustum->m_ProjectorFlags |= u32(projectorMode) << 11;
        }
        return held;
    };
    const CMwNodRef lamp = lightNode(true, -1);
    save(treeSeeds, "light-night", lamp.Get(), true);
    save(treeSeeds, "light-day-projector", lightNode(false, 3).Get(), false);
    {
        // The older forms: a second light node shares the first one's light, and its chunk is
        // rewritten to name the light's model (the first reference the light's body holds) and
        // nothing else.
        const CMwNodRef root(Named("Lamps"));
        CPlugTree* first = new CPlugTreeLight;
        CPlugTree* second = new CPlugTreeLight;
        Node(root)->AddChild(first);
        Node(root)->AddChild(second);
        static_cast<CPlugTreeLight*>(first)->InitDefault();
        static_cast<CPlugTreeLight*>(second)->SetPlugLight(
            static_cast<CPlugTreeLight*>(first)->GetPlugLight());
        const std::string image = SaveImage(Node(root), kBinary);
        const std::string lightChunk = Words({0x09062004});
        const size_t firstAt = image.find(lightChunk);
        const size_t secondAt = image.find(lightChunk, firstAt + 4);
        const size_t modelAt = image.find(Words({CPlugLight::s_CurrentChunk}));
        ASSERT_NE(secondAt, std::string::npos);
        ASSERT_NE(modelAt, std::string::npos);
        u32 model = 0;
        std::memcpy(&model, image.data() + modelAt + 4, 4);
        const u32 none = 0xFFFFFFFF;
        const std::pair<const char*, std::string> older[] = {
            {"light-older-01", Words({0x09062001, model, none})},
            {"light-older-02", Words({0x09062002, model, none, none})},
            {"light-older-03", Words({0x09062003, model, none, none, none})},
        };
        for (const auto& [name, chunk] : older) {
            std::string bytes = image;
            bytes.replace(secondAt, 8, chunk);
            treeSeeds.emplace_back(std::string(name) + "-binary.Zun", bytes);
        }
    }

    // A solid whose tree holds a level node and a light node.
    {
        const CMwNodRef solid(new CPlugSolid);
        const CMwNodRef root(Named("Car"));
        Node(root)->AddChild(Mip(levelNode({5, 15, 15, 45})));
        Node(root)->AddChild(Node(lightNode(true, -1)));
        Node(root)->AddChild(Node(lightNode(false, 2)));
        static_cast<CPlugSolid*>(solid.Get())->SetTree(Node(root));
        save(solidSeeds, "levels-lights", solid.Get(), false);
    }

    for (const auto& [corpus, env, seeds, classId] :
         {std::tuple{"PlugTreeArchiveFuzz", "PLUG_TREE_WRITE_SEEDS", &treeSeeds,
                     CPlugTree::s_ClassId},
          std::tuple{"PlugSolidArchiveFuzz", "PLUG_SOLID_WRITE_SEEDS", &solidSeeds,
                     CPlugSolid::s_ClassId}}) {
        const std::filesystem::path folder =
            std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus" / corpus;
        const bool write = std::getenv(env) != nullptr;
        for (const auto& [name, bytes] : *seeds) {
            SCOPED_TRACE(name);
            const std::string stored = CheckCommittedSeed(folder, name, bytes, write);
            const CMwNodRef loaded(LoadImage(stored));
            ASSERT_TRUE(loaded.Get());
            EXPECT_TRUE(loaded->IsKindOf(classId));
        }
    }
}

} // namespace
