// Merging a scene tree's visuals: the groups a tree sorts into (the shapes of the results), the
// merged geometry (placed positions, turned normals, offset indices, texture sets, tangents),
// the merged surfaces, the built nodes' flags, the post-processing, the two mended faults (no
// index wraps past 65 536 vertices, no geometry twice), the budgets against hostile trees, and a
// real model merged and read back through assimp.
#include "plug/tree/PlugTreeMerge.h"

#include "plug/shader/PlugMaterial.h"
#include "plug/shader/PlugShader.h"
#include "plug/tree/PlugSurface.h"
#include "plug/tree/PlugTree.h"
#include "plug/tree/PlugTreeLight.h"
#include "plug/tree/PlugTreeVisualMip.h"
#include "plug/tree/PlugTreeWalk.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"
#include "tests/plug/support/ModelTriangles.h"
#include "tests/plug/support/TreeTestNods.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

class PlugTreeMerge : public CFuncFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugTreeTestClassList);
        CFuncFixture::SetUp();
    }
};

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

CPlugVisual* Visual(const CMwNodRef& held) {
    return static_cast<CPlugVisual*>(held.Get());
}

CPlugShader* Shader(const CMwNodRef& held) {
    return static_cast<CPlugShader*>(held.Get());
}

// An indexed triangle list over the positions (normal +z, colour (0.5, 0.5, 0.5, 1)).
CMwNodRef Mesh(const std::vector<Vec3>& positions, const std::vector<u16>& indices) {
    CMwNodRef held(new CPlugVisualIndexedTriangles);
    PlugVertexArray vertices = PlugAllocateVertices(u32(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i) {
        vertices[i].m_Position = positions[i];
        vertices[i].m_Normal = Vec3{0.0f, 0.0f, 1.0f};
        for (f32& c : vertices[i].m_Color)
            c = 0.5f;
        vertices[i].m_Color[3] = 1.0f;
    }
    CFastBuffer<u16> list;
    list.Reserve(u32(indices.size()));
    for (u16 index : indices)
        list.m_Items[list.m_Count++] = index;
    static_cast<CPlugVisualIndexedTriangles*>(held.Get())
        ->SetGeometry(u32(positions.size()), std::move(vertices), std::move(list));
    return held;
}

// A square of the size in the z = 0 plane from (x, 0): 4 vertices, 2 triangles.
CMwNodRef Quad(f32 x, f32 size = 1.0f) {
    return Mesh({{x, 0.0f, 0.0f}, {x + size, 0.0f, 0.0f}, {x + size, size, 0.0f}, {x, size, 0.0f}},
                {0, 1, 2, 0, 2, 3});
}

// A new node named `name` (none for null) drawing the visual with the shader.
CPlugTree* Leaf(const char* name, const CMwNodRef& visual, const CMwNodRef& shader) {
    auto* node = new CPlugTree;
    if (name)
        node->SetIdName(name);
    if (visual)
        node->SetVisual(Visual(visual), Shader(shader), nullptr, false);
    return node;
}

Iso4 Turned(f32 tx, f32 ty, f32 tz) {
    // A quarter turn about z: x -> y, y -> -x.
    Iso4 iso;
    iso.R = Mat3{0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    iso.t = Vec3{tx, ty, tz};
    return iso;
}

void Place(CPlugTree* node, const Iso4& location) {
    node->SetLocation(location);
    node->SetUseLocation(true);
}

std::string Number(f32 value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
}

// The shape of a tree: "node", "mip" or "light", ":id" for a named node, "[vertices v
// triangles t]" for a visual, "{crystal}" or "{geom}" for a surface, "!" for a node not visible,
// the levels "<level@distance ...>" and the children "(...)".
std::string Describe(CPlugTree* node) {
    if (!node)
        return "-";
    std::string out = node->IsKindOf(CPlugTreeVisualMip::s_ClassId) ? "mip"
                      : node->IsKindOf(CPlugTreeLight::s_ClassId)   ? "light"
                                                                    : "node";
    if (node->m_Id.m_Value != CMwId::Unassigned)
        out += ":" + std::string(node->m_Id.ToString().GetText());
    if (CPlugVisual* visual = node->GetVisual())
        out += "[" + std::to_string(visual->GetVertexCount()) + "v" +
               std::to_string(visual->GetIndexCount(nullptr) / 3) + "t]";
    if (CPlugSurface* surface = node->GetSurface())
        out += surface->IsKindOf(CPlugSurfaceCrystal::s_ClassId) ? "{crystal}" : "{geom}";
    if (!node->IsVisible())
        out += "!";
    if (node->IsKindOf(CPlugTreeVisualMip::s_ClassId)) {
        auto* mip = static_cast<CPlugTreeVisualMip*>(node);
        out += "<";
        for (u32 i = 0; i < mip->GetLevelCount(); ++i)
            out += (i ? " " : "") + Describe(mip->GetLevel(i)) + "@" +
                   (mip->m_LevelDescsFarZ.m_Items[i] == FLT_MAX
                        ? std::string("max")
                        : Number(mip->m_LevelDescsFarZ.m_Items[i]));
        out += ">";
    }
    if (node->m_Childs.m_Count) {
        out += "(";
        for (u32 i = 0; i < node->m_Childs.m_Count; ++i)
            out += (i ? " " : "") + Describe(node->m_Childs.m_Items[i]);
        out += ")";
    }
    return out;
}

CMwNodRef Merge(CPlugTree* source, const CPlugTreeMergeOptions& options = {}) {
    CMwNodRef out;
    source->MergeVisuals(out, options);
    return out;
}

// A level node at the distances, level i a quad at x = i (named "<name>i").
CPlugTreeVisualMip* LevelNode(const char* name, std::initializer_list<f32> distances,
                              const CMwNodRef& shader) {
    auto* mip = new CPlugTreeVisualMip;
    mip->SetIdName(name);
    u32 i = 0;
    for (const f32 distance : distances) {
        const CMwNodRef level(Leaf((name + std::to_string(i)).c_str(), Quad(f32(i)), shader));
        EXPECT_TRUE(mip->InsertLevel(Node(level), distance));
        ++i;
    }
    return mip;
}

struct MergeCase {
    const char* name;
    // Builds the source tree from the shared shader.
    std::function<CMwNodRef(const CMwNodRef& shader)> build;
    std::function<void(CPlugTreeMergeOptions&)> options;
    const char* expected;
};

// The shapes of the results: which nodes share a group, which are copied, what the levels
// become. Every source saves to the same bytes after its merge.
TEST_F(PlugTreeMerge, GroupsOfTrees) {
    const auto none = [](CPlugTreeMergeOptions&) {};
    const auto extent = [](f32 limit) {
        return [limit](CPlugTreeMergeOptions& o) {
            o.m_Flags |= CPlugTreeMergeOptions::s_LimitExtent;
            o.m_MaxExtent = limit;
        };
    };
    const MergeCase cases[] = {
        {"two siblings with one shader and no material make one visual",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(Leaf("A", Quad(0.0f), shader));
             Node(root)->AddChild(Leaf("B", Quad(2.0f), shader));
             return root;
         },
         none, "node[8v4t]"},
        {"a visual with two sub-visuals is copied, its sibling merged",
         [](const CMwNodRef& shader) {
             const CMwNodRef split = Quad(0.0f);
             Visual(split)->m_SubVisuals.resize(2);
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(Leaf("S", split, shader));
             Node(root)->AddChild(Leaf("B", Quad(2.0f), shader));
             return root;
         },
         none, "node(node:S[4v2t] node[4v2t])"},
        {"extent 10: boxes spanning 12 stay apart",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(Leaf("A", Quad(0.0f), shader));
             Node(root)->AddChild(Leaf("B", Quad(11.0f), shader));
             return root;
         },
         extent(10.0f), "node(node[4v2t] node[4v2t])"},
        {"extent 12: boxes spanning 12 merge (the limit is included)",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(Leaf("A", Quad(0.0f), shader));
             Node(root)->AddChild(Leaf("B", Quad(11.0f), shader));
             return root;
         },
         extent(12.0f), "node[8v4t]"},
        {"extent 10: a location moves a box into reach",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(Leaf("A", Quad(0.0f), shader));
             CPlugTree* far = Leaf("B", Quad(11.0f), shader);
             Place(far, Iso4(Mat3{}, Vec3{-8.0f, 0.0f, 0.0f}));
             Node(root)->AddChild(far);
             return root;
         },
         extent(10.0f), "node[8v4t]"},
        {"a light is copied alone, without its children",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             auto* light = new CPlugTreeLight;
             light->SetIdName("L");
             light->AddChild(Leaf("Under", Quad(5.0f), shader));
             Node(root)->AddChild(light);
             Node(root)->AddChild(Leaf("A", Quad(0.0f), shader));
             return root;
         },
         none, "node(light:L! node[4v2t])"},
        {"a level child with three levels gives its coarsest level to a far level",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(LevelNode("M", {10.0f, 20.0f, 30.0f}, shader));
             return root;
         },
         none, "mip<mip<node[4v2t]@10 node[4v2t]@20 node[4v2t]@30>@20 node[4v2t]@max>"},
        {"the coarsest levels of two level children share the far level, at the largest distance",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(LevelNode("M", {10.0f, 20.0f, 30.0f}, shader));
             Node(root)->AddChild(LevelNode("N", {25.0f, 50.0f}, shader));
             Node(root)->AddChild(Leaf("A", Quad(9.0f), shader));
             return root;
         },
         none,
         "node(node[4v2t] mip<node(mip<node[4v2t]@10 node[4v2t]@20 node[4v2t]@30> "
         "mip<node[4v2t]@25 node[4v2t]@50>)@25 node[8v4t]@max>)"},
        {"a level child with one level is rebuilt in place",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(LevelNode("M", {10.0f}, shader));
             Node(root)->AddChild(Leaf("A", Quad(9.0f), shader));
             return root;
         },
         none, "node(mip<node[4v2t]@10> node[4v2t])"},
        {"a coarsest level with nothing to merge leaves the near node as it is",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             CPlugTreeVisualMip* mip = LevelNode("M", {10.0f}, shader);
             const CMwNodRef empty(Leaf("Empty", {}, {}));
             mip->InsertLevel(Node(empty), 20.0f);
             Node(root)->AddChild(mip);
             return root;
         },
         none, "mip<node[4v2t]@10 node@20>"},
        {"a node without visual, shader or surface only passes its children on",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             CPlugTree* group = Leaf("Group", {}, {});
             group->AddChild(Leaf("A", Quad(0.0f), shader));
             Node(root)->AddChild(group);
             Node(root)->AddChild(Leaf("B", Quad(3.0f), shader));
             return root;
         },
         none, "node[8v4t]"},
        {"a generator's rooted children take part, its generated ones not",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             const CMwNodRef generator(new CTestTreeGenerator);
             Node(root)->SetGenerator(static_cast<CPlugTreeGenerator*>(generator.Get()), true);
             Node(root)->AddChild(Leaf("A", Quad(0.0f), shader));
             EXPECT_EQ(Node(root)->m_Childs.m_Count, 3u);
             return root;
         },
         none, "node[4v2t]"},
        {"nodes that disagree on a flag merge apart only when the flags must agree",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(Leaf("A", Quad(0.0f), shader));
             CPlugTree* b = Leaf("B", Quad(2.0f), shader);
             b->SetIsShadowCaster(false);
             Node(root)->AddChild(b);
             return root;
         },
         [](CPlugTreeMergeOptions& o) { o.m_Flags |= CPlugTreeMergeOptions::s_AgreeFlags; },
         "node(node[4v2t] node[4v2t])"},
        {"a vertex limit of 6 keeps two quads apart",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(Leaf("A", Quad(0.0f), shader));
             Node(root)->AddChild(Leaf("B", Quad(2.0f), shader));
             Node(root)->AddChild(Leaf("C", Quad(4.0f), shader));
             return root;
         },
         [](CPlugTreeMergeOptions& o) {
             o.m_Flags |= CPlugTreeMergeOptions::s_LimitVertices;
             o.m_MaxVertices = 8;
         },
         "node(node[8v4t] node[4v2t])"},
        {"visuals with and without vertex colours merge apart",
         [](const CMwNodRef& shader) {
             CMwNodRef root(Leaf("Root", {}, {}));
             Node(root)->AddChild(Leaf("A", Quad(0.0f), shader));
             const CMwNodRef coloured = Quad(2.0f);
             Visual(coloured)->SetUseVertexColor(true);
             Node(root)->AddChild(Leaf("B", coloured, shader));
             Node(root)->AddChild(Leaf("C", Quad(4.0f), shader));
             return root;
         },
         none, "node(node[8v4t] node[4v2t])"},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CMwNodRef shader(new CPlugShaderApply);
        const CMwNodRef source = c.build(shader);
        Node(source)->UpdateBBox(true);
        CPlugTreeMergeOptions options;
        c.options(options);
        const std::string before = SaveImage(source.Get(), 0);
        const CMwNodRef merged = Merge(Node(source), options);
        ASSERT_TRUE(merged);
        EXPECT_EQ(Describe(Node(merged)), c.expected);
        EXPECT_EQ(Node(merged)->m_Parent, nullptr);
        EXPECT_EQ(SaveImage(source.Get(), 0), before) << "the source changed";
    }
}

// Two members: the second placed by a quarter turn and a shift. Its positions move with the
// whole location, its normals turn with the rotation, its indices follow the first's vertices;
// the vertex switches the members share are the merged visual's.
TEST_F(PlugTreeMerge, MergedGeometryIsPlacedInTheRootFrame) {
    const CMwNodRef shader(new CPlugShaderApply);
    const CMwNodRef root(Leaf("Root", {}, {}));
    Place(Node(root), Iso4(Mat3{}, Vec3{0.0f, 0.0f, 5.0f}));
    const CMwNodRef first = Mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    const CMwNodRef second = Mesh({{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 1, 0}}, {0, 1, 2, 2, 1, 3});
    static_cast<CPlugVisual3D*>(Visual(second))->GetOwnVertices()[0].m_Normal = Vec3{1, 0, 0};
    for (const CMwNodRef* visual : {&first, &second}) {
        Visual(*visual)->SetUseVertexColor(true);
        Visual(*visual)->SetUseVertexNormal(false);
    }
    Node(root)->AddChild(Leaf("A", first, shader));
    CPlugTree* b = Leaf("B", second, shader);
    Place(b, Turned(10.0f, 0.0f, 0.0f));
    Node(root)->AddChild(b);

    const CMwNodRef merged = Merge(Node(root));
    ASSERT_TRUE(merged);
    ASSERT_EQ(Describe(Node(merged)), "node[7v3t]");
    auto* visual = static_cast<CPlugVisualIndexedTriangles*>(Node(merged)->GetVisual());
    EXPECT_FALSE(Node(merged)->HasFlag(CPlugTree::s_UseLocationBit));
    const std::vector<std::array<f32, 3>> positions = {{0, 0, 5},  {1, 0, 5}, {0, 1, 5}, {10, 1, 5},
                                                       {10, 2, 5}, {9, 1, 5}, {9, 2, 5}};
    for (u32 i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const SPlugVertex3D& v = visual->GetOwnVertices()[i];
        EXPECT_FLOAT_EQ(v.m_Position.x, positions[i][0]);
        EXPECT_FLOAT_EQ(v.m_Position.y, positions[i][1]);
        EXPECT_FLOAT_EQ(v.m_Position.z, positions[i][2]);
        EXPECT_FLOAT_EQ(v.m_Color[0], 0.5f);
    }
    // (1, 0, 0) turned a quarter becomes (0, 1, 0); the translation does not move normals.
    EXPECT_FLOAT_EQ(visual->GetOwnVertices()[3].m_Normal.y, 1.0f);
    EXPECT_FLOAT_EQ(visual->GetOwnVertices()[3].m_Normal.x, 0.0f);
    EXPECT_FLOAT_EQ(visual->GetOwnVertices()[4].m_Normal.z, 1.0f);
    const u16* indices = nullptr;
    ASSERT_EQ(visual->GetIndexCount(&indices), 9u);
    EXPECT_EQ(std::vector<u16>(indices, indices + 9),
              (std::vector<u16>{0, 1, 2, 3, 4, 5, 5, 4, 6}));
    EXPECT_FALSE(visual->UseVertexNormal());
    EXPECT_TRUE(visual->UseVertexColor());
    EXPECT_EQ(Node(merged)->GetShader(), Shader(shader));
    // The box is the merged geometry's.
    EXPECT_FLOAT_EQ(Node(merged)->m_BoundingBoxCenter.x, 5.0f);
    EXPECT_FLOAT_EQ(Node(merged)->m_BoundingBoxHalfDiag.x, 5.0f);
}

// The shader's TexCoordCount decides how many sets the merged visual gets. Each set takes the
// first member's format; a member's set with fewer components is padded with 1.0, one with more
// is cut, a member without the set gives zeros.
TEST_F(PlugTreeMerge, TextureSetsFollowTheFirstMember) {
    const CMwNodRef shader(new CPlugShaderApply);
    static_cast<CPlugShaderApply*>(shader.Get())->AddLayer(nullptr, 0, 1);
    ASSERT_EQ(Shader(shader)->GetTexCoordCount(), 2u);
    const auto withSet = [](const CMwNodRef& visual, u32 format, f32 base) {
        TexCoordSet set;
        set.m_Format = format;
        const u32 n = Visual(visual)->GetVertexCount();
        set.Allocate(n);
        auto* values = reinterpret_cast<f32*>(set.m_Data.get());
        for (u32 i = 0; i < n * (format + 2); ++i)
            values[i] = base + f32(i);
        EXPECT_GE(Visual(visual)->AddTexCoordSet(set), 0);
    };
    const CMwNodRef a = Quad(0.0f), b = Quad(2.0f), c = Quad(4.0f);
    withSet(a, 1, 100.0f); // set 0: three floats
    withSet(a, 0, 200.0f); // set 1: two floats
    withSet(a, 0, 300.0f); // set 2: past the count
    withSet(b, 0, 400.0f); // set 0: two floats, padded
    withSet(b, 2, 500.0f); // set 1: four floats, cut
    // c has no set.
    const CMwNodRef root(Leaf("Root", {}, {}));
    Node(root)->AddChild(Leaf("A", a, shader));
    Node(root)->AddChild(Leaf("B", b, shader));
    Node(root)->AddChild(Leaf("C", c, shader));

    const CMwNodRef merged = Merge(Node(root));
    ASSERT_EQ(Describe(Node(merged)), "node[12v6t]");
    CPlugVisual* visual = Node(merged)->GetVisual();
    ASSERT_EQ(visual->GetTexCoordSetCount(), 2u);
    const TexCoordSet& first = visual->m_TexCoordSets[0];
    const TexCoordSet& second = visual->m_TexCoordSets[1];
    ASSERT_EQ(first.m_Format, 1u);
    ASSERT_EQ(second.m_Format, 0u);
    ASSERT_EQ(first.m_Count, 12u);
    const auto* u = reinterpret_cast<const f32*>(first.m_Data.get());
    const auto* v = reinterpret_cast<const f32*>(second.m_Data.get());
    // Member A as it is, B's pairs padded with 1.0, C zeros.
    EXPECT_EQ(std::vector<f32>(u, u + 3), (std::vector<f32>{100, 101, 102}));
    EXPECT_EQ(std::vector<f32>(u + 12, u + 18), (std::vector<f32>{400, 401, 1, 402, 403, 1}));
    EXPECT_EQ(std::vector<f32>(u + 24, u + 27), (std::vector<f32>{0, 0, 0}));
    // A's pairs, then B's quadruples cut to pairs.
    EXPECT_EQ(std::vector<f32>(v, v + 2), (std::vector<f32>{200, 201}));
    EXPECT_EQ(std::vector<f32>(v + 8, v + 12), (std::vector<f32>{500, 501, 504, 505}));
}

// A shader that requires tangents: a member's own tangents turn with its location; those of a
// member without them are computed on the merged geometry, and its source visual keeps none.
TEST_F(PlugTreeMerge, TangentsOfTheMembers) {
    const CMwNodRef shader(new CPlugShaderApply);
    static_cast<CPlugShaderApply*>(shader.Get())->AddLayer(nullptr, 0, 0);
    const auto mapped = [](f32 x) {
        const CMwNodRef quad = Quad(x);
        TexCoordSet set;
        set.m_Format = 0;
        set.Allocate(4);
        const f32 uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        std::memcpy(set.m_Data.get(), uv, sizeof uv);
        Visual(quad)->AddTexCoordSet(set);
        return quad;
    };
    const CMwNodRef own = mapped(0.0f), bare = mapped(2.0f);
    auto* own3D = static_cast<CPlugVisual3D*>(Visual(own));
    own3D->m_TangentU.assign(4, Vec3{0.0f, 0.0f, 7.0f});
    own3D->m_TangentU[1] = Vec3{1.0f, 0.0f, 0.0f};
    const CMwNodRef root(Leaf("Root", {}, {}));
    CPlugTree* a = Leaf("A", own, shader);
    Place(a, Turned(0.0f, 0.0f, 0.0f));
    Node(root)->AddChild(a);
    CPlugTree* b = Leaf("B", bare, shader);
    Place(b, Turned(0.0f, 0.0f, 0.0f));
    Node(root)->AddChild(b);
    Shader(shader)->m_RequirementFlags |= CPlugShader::s_ReqTangentU;

    const CMwNodRef merged = Merge(Node(root));
    ASSERT_EQ(Describe(Node(merged)), "node[8v4t]");
    auto* visual = static_cast<CPlugVisual3D*>(Node(merged)->GetVisual());
    ASSERT_EQ(visual->m_TangentU.size(), 8u);
    EXPECT_TRUE(visual->m_TangentV.empty());
    EXPECT_FLOAT_EQ(visual->m_TangentU[0].z, 7.0f);
    // (1, 0, 0) turned a quarter.
    EXPECT_FLOAT_EQ(visual->m_TangentU[1].x, 0.0f);
    EXPECT_FLOAT_EQ(visual->m_TangentU[1].y, 1.0f);
    // B's u runs along its own x, which the turn sends along y.
    for (u32 i = 4; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(visual->m_TangentU[i].x, 0.0f, 1e-6f);
        EXPECT_NEAR(visual->m_TangentU[i].y, 1.0f, 1e-6f);
    }
    EXPECT_TRUE(static_cast<CPlugVisual3D*>(Visual(bare))->m_TangentU.empty());
    EXPECT_EQ(own3D->m_TangentU[1].x, 1.0f);
}

// Crystals merge into one crystal placed in the root frame; any other surface is taken as it is
// and keeps crystals out of its group. Merged nodes with a surface are collidable.
TEST_F(PlugTreeMerge, SurfacesOfTheMembers) {
    const auto crystal = [](f32 x) {
        CMwNodRef held(new CPlugSurfaceCrystal);
        PlugSurfacePolygon polygon;
        polygon.vertexCount = 3;
        polygon.vertices[0] = Vec3{x, 0, 0};
        polygon.vertices[1] = Vec3{x + 1, 0, 0};
        polygon.vertices[2] = Vec3{x, 1, 0};
        polygon.normal = Vec3{0, 0, 1};
        polygon.materialWord = 0x0102;
        static_cast<CPlugSurfaceCrystal*>(held.Get())->BuildFromPolygons({&polygon, 1});
        return held;
    };
    const CMwNodRef shader(new CPlugShaderApply);
    const CMwNodRef root(Leaf("Root", {}, {}));
    CPlugTree* a = Leaf("A", Quad(0.0f), shader);
    const CMwNodRef aSurface = crystal(0.0f);
    a->SetSurface(static_cast<CPlugSurface*>(aSurface.Get()));
    Node(root)->AddChild(a);
    CPlugTree* b = Leaf("B", Quad(0.0f), shader);
    const CMwNodRef bSurface = crystal(0.0f);
    b->SetSurface(static_cast<CPlugSurface*>(bSurface.Get()));
    Place(b, Iso4(Mat3{}, Vec3{0.0f, 0.0f, 3.0f}));
    Node(root)->AddChild(b);
    // A surface alone (no visual) joins the crystals.
    CPlugTree* c = Leaf("C", {}, {});
    const CMwNodRef cSurface = crystal(5.0f);
    c->SetSurface(static_cast<CPlugSurface*>(cSurface.Get()));
    Node(root)->AddChild(c);
    // A geom opens a group of its own and is used as it is.
    CPlugTree* d = Leaf("D", Quad(0.0f), shader);
    const CMwNodRef dSurface(new CPlugSurfaceGeom);
    d->SetSurface(static_cast<CPlugSurface*>(dSurface.Get()));
    Node(root)->AddChild(d);

    const CMwNodRef merged = Merge(Node(root));
    ASSERT_EQ(Describe(Node(merged)), "node(node[8v4t]{crystal} node[4v2t]{geom})");
    CPlugTree* both = Node(merged)->m_Childs.m_Items[0];
    CPlugTree* geom = Node(merged)->m_Childs.m_Items[1];
    EXPECT_TRUE(both->HasFlag(CPlugTree::s_IsCollidableBit));
    EXPECT_TRUE(geom->HasFlag(CPlugTree::s_IsCollidableBit));
    EXPECT_EQ(geom->GetSurface(), dSurface.Get());
    const GmSurfMesh& mesh = static_cast<CPlugSurfaceCrystal*>(both->GetSurface())->m_Mesh;
    ASSERT_EQ(mesh.m_Triangles.m_Count, 3u);
    ASSERT_EQ(mesh.m_Vertices.m_Count, 9u);
    EXPECT_FLOAT_EQ(mesh.m_Vertices[3].z, 3.0f);
    EXPECT_FLOAT_EQ(mesh.m_Vertices[6].x, 5.0f);
    EXPECT_EQ(mesh.m_Triangles[1].indices[0], 3u);
    EXPECT_EQ(mesh.m_Triangles[2].materialId, 0x02);
    EXPECT_EQ(mesh.m_Triangles[2].materialType, 0x01);
    const Aabb& box = both->GetSurface()->m_BBox;
    EXPECT_FLOAT_EQ(box.centre.z, 1.5f);
    EXPECT_FLOAT_EQ(box.halfSize.x, 3.0f);
}

// Shaders match by nod or by saved bytes; materials by nod. Distinct shaders saving the same
// bytes merge, a shader with one value changed does not; the merged node keeps the material.
TEST_F(PlugTreeMerge, ShadersMatchByBytesAndMaterialsByNod) {
    const CMwNodRef first(new CPlugShaderApply), same(new CPlugShaderApply),
        other(new CPlugShaderApply);
    static_cast<CPlugShaderApply*>(other.Get())->SetAlphaRef(100);
    u32 equal = 0;
    CompareNods(first.Get(), same.Get(), &equal);
    ASSERT_EQ(equal, 1u);
    CompareNods(first.Get(), other.Get(), &equal);
    ASSERT_EQ(equal, 0u);
    {
        const CMwNodRef root(Leaf("Root", {}, {}));
        Node(root)->AddChild(Leaf("A", Quad(0.0f), first));
        Node(root)->AddChild(Leaf("B", Quad(2.0f), same));
        Node(root)->AddChild(Leaf("C", Quad(4.0f), other));
        const CMwNodRef merged = Merge(Node(root));
        EXPECT_EQ(Describe(Node(merged)), "node(node[8v4t] node[4v2t])");
        EXPECT_EQ(Node(merged)->m_Childs.m_Items[0]->GetShader(), Shader(first));
    }
    const CMwNodRef material(new CPlugMaterial), otherMaterial(new CPlugMaterial);
    static_cast<CPlugMaterial*>(material.Get())->SetDeviceShader(Shader(first), 0);
    static_cast<CPlugMaterial*>(otherMaterial.Get())->SetDeviceShader(Shader(same), 0);
    const auto withMaterial = [](const char* name, f32 x, const CMwNodRef& m) {
        auto* node = new CPlugTree;
        node->SetIdName(name);
        const CMwNodRef quad = Quad(x);
        node->SetVisual(Visual(quad), nullptr, static_cast<CPlugMaterial*>(m.Get()), false);
        return node;
    };
    const CMwNodRef root(Leaf("Root", {}, {}));
    Node(root)->AddChild(withMaterial("A", 0.0f, material));
    Node(root)->AddChild(withMaterial("B", 2.0f, otherMaterial));
    Node(root)->AddChild(withMaterial("C", 4.0f, material));
    Node(root)->AddChild(Leaf("D", Quad(6.0f), first));
    const CMwNodRef merged = Merge(Node(root));
    ASSERT_EQ(Describe(Node(merged)), "node(node[8v4t] node[4v2t] node[4v2t])");
    EXPECT_EQ(Node(merged)->m_Childs.m_Items[0]->GetMaterial(), material.Get());
    EXPECT_EQ(Node(merged)->m_Childs.m_Items[0]->GetShader(), Shader(first));
    EXPECT_EQ(Node(merged)->m_Childs.m_Items[1]->GetMaterial(), otherMaterial.Get());
    EXPECT_EQ(Node(merged)->m_Childs.m_Items[2]->GetMaterial(), nullptr);
}

// The nodes built: copies placed at their location relative to the merge root; with the flag
// agreement, the group's flags; the root of several groups ORs its children's flag bits 3, 4, 5,
// 6, 7 and 14; level nodes keep the first level collidable only.
TEST_F(PlugTreeMerge, FlagsAndLocationsOfBuiltNodes) {
    const CMwNodRef shader(new CPlugShaderApply);
    const CMwNodRef root(Leaf("Root", {}, {}));
    Place(Node(root), Iso4(Mat3{}, Vec3{1.0f, 0.0f, 0.0f}));
    CPlugTree* group = Leaf("Group", {}, {});
    Place(group, Turned(0.0f, 2.0f, 0.0f));
    Node(root)->AddChild(group);
    const CMwNodRef split = Quad(0.0f);
    Visual(split)->m_SubVisuals.resize(3);
    CPlugTree* copied = Leaf("S", split, shader);
    copied->m_Flags &= ~(CPlugTree::s_IsVisibleBit | CPlugTree::s_IsShadowCasterBit);
    group->AddChild(copied);
    CPlugTree* a = Leaf("A", Quad(0.0f), shader);
    a->m_Flags |= CPlugTree::s_IsPickableBit | 1u << 8;
    a->m_Flags &= ~CPlugTree::s_IsShadowCasterBit;
    Node(root)->AddChild(a);
    CPlugTree* b = Leaf("B", Quad(2.0f), shader);
    b->m_Flags &= ~CPlugTree::s_IsShadowCasterBit;
    Node(root)->AddChild(b);
    // Two levels with a surface each: the level node is split (its coarsest level far).
    CPlugTreeVisualMip* levels = LevelNode("M", {10.0f, 20.0f}, shader);
    const CMwNodRef geom(new CPlugSurfaceGeom);
    for (u32 i = 0; i < 2; ++i)
        levels->GetLevel(i)->SetSurface(static_cast<CPlugSurface*>(geom.Get()));
    group->AddChild(levels);

    CPlugTreeMergeOptions options;
    options.m_Flags = CPlugTreeMergeOptions::s_AgreeFlags;
    const CMwNodRef merged = Merge(Node(root), options);
    ASSERT_EQ(Describe(Node(merged)),
              "node(node:S[4v2t]! mip<mip<node[4v2t]{geom}@10 node[4v2t]{geom}@20>@10 "
              "node[4v2t]{geom}@max> node[8v4t])");
    CPlugTree* copy = Node(merged)->m_Childs.m_Items[0];
    // Root, then group: (x, y) -> (-y, x) + (0, 2), then + (1, 0).
    Iso4 expected;
    Iso4::Mult(expected, Turned(0.0f, 2.0f, 0.0f), Iso4(Mat3{}, Vec3{1.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(copy->HasFlag(CPlugTree::s_UseLocationBit));
    EXPECT_TRUE(copy->m_Location.IsEqual(expected));
    EXPECT_FLOAT_EQ(copy->m_Location.t.x, 1.0f);
    EXPECT_FLOAT_EQ(copy->m_Location.t.y, 2.0f);
    EXPECT_EQ(copy->GetVisual(), Visual(split));
    // The merged pair takes A's flags (the group's), pickable and bit 8 included.
    CPlugTree* pair = Node(merged)->m_Childs.m_Items[2];
    EXPECT_TRUE(pair->HasFlag(CPlugTree::s_IsPickableBit));
    EXPECT_TRUE(pair->HasFlag(1u << 8));
    EXPECT_FALSE(pair->IsShadowCaster());
    // Levels with a surface are collidable, except the levels past the first of a rebuilt level
    // node and the far level.
    auto* farSplit = static_cast<CPlugTreeVisualMip*>(Node(merged)->m_Childs.m_Items[1]);
    auto* rebuilt = static_cast<CPlugTreeVisualMip*>(farSplit->GetLevel(0));
    EXPECT_TRUE(rebuilt->GetLevel(0)->HasFlag(CPlugTree::s_IsCollidableBit));
    EXPECT_FALSE(rebuilt->GetLevel(1)->HasFlag(CPlugTree::s_IsCollidableBit));
    EXPECT_FALSE(farSplit->GetLevel(1)->HasFlag(CPlugTree::s_IsCollidableBit));
    EXPECT_TRUE(farSplit->IsShadowCaster());
    // The root's bits are the OR of its children's: visible and shadow caster (the level node),
    // pickable (the pair).
    const u32 ored = 1u << 7 | 1u << 3 | 1u << 14 | 1u << 4 | 1u << 5 | 1u << 6;
    u32 expectedBits = 0;
    for (u32 i = 0; i < 3; ++i)
        expectedBits |= Node(merged)->m_Childs.m_Items[i]->m_Flags & ored;
    EXPECT_EQ(Node(merged)->m_Flags & ored, expectedBits);
    EXPECT_TRUE(Node(merged)->IsVisible());
    EXPECT_TRUE(Node(merged)->HasFlag(CPlugTree::s_IsPickableBit));
    EXPECT_TRUE(Node(merged)->IsRooted());
}

// Make static marks merged visuals static and changed; apply requirements fits every visual to
// its shader and hides a node whose indexed visual has no index; strip replaces each visual by
// its strips and keeps the node's material.
TEST_F(PlugTreeMerge, PostProcessingOfTheResult) {
    const CMwNodRef shader(new CPlugShaderApply);
    static_cast<CPlugShaderApply*>(shader.Get())->AddLayer(nullptr, 0, 0);
    {
        const CMwNodRef root(Leaf("Root", {}, {}));
        Node(root)->AddChild(Leaf("A", Quad(0.0f), shader));
        Node(root)->AddChild(Leaf("B", Quad(2.0f), shader));
        // No index: copied, and hidden by the fitting.
        Node(root)->AddChild(Leaf("Empty", Mesh({{0, 0, 0}}, {}), shader));
        CPlugTreeMergeOptions options;
        options.m_MakeStatic = 1;
        options.m_ApplyRequirements = 1;
        const CMwNodRef merged = Merge(Node(root), options);
        ASSERT_EQ(Describe(Node(merged)), "node(node[8v4t] node:Empty[1v0t]!)");
        CPlugVisual* visual = Node(merged)->m_Childs.m_Items[0]->GetVisual();
        EXPECT_TRUE(visual->IsGeometryStatic());
        // Fitted to the shader: its one set made.
        EXPECT_EQ(visual->GetTexCoordSetCount(), 1u);
    }
    const CMwNodRef material(new CPlugMaterial);
    static_cast<CPlugMaterial*>(material.Get())->SetDeviceShader(Shader(shader), 0);
    const CMwNodRef root(Leaf("Root", {}, {}));
    for (const f32 x : {0.0f, 2.0f}) {
        auto* node = new CPlugTree;
        const CMwNodRef quad = Quad(x);
        node->SetVisual(Visual(quad), nullptr, static_cast<CPlugMaterial*>(material.Get()), false);
        Node(root)->AddChild(node);
    }
    CPlugTreeMergeOptions options;
    options.m_Strip = 1;
    options.m_StripMode = 1;
    const CMwNodRef merged = Merge(Node(root), options);
    ASSERT_EQ(Describe(Node(merged)), "node[8v4t]");
    EXPECT_TRUE(Node(merged)->GetVisual()->IsKindOf(CPlugVisualIndexedStrip::s_ClassId));
    EXPECT_EQ(Node(merged)->GetMaterial(), material.Get());
    EXPECT_EQ(Node(merged)->GetShader(), Shader(shader));
    options.m_StripMode = 0;
    const CMwNodRef lists = Merge(Node(root), options);
    EXPECT_TRUE(Node(lists)->GetVisual()->IsKindOf(CPlugVisualIndexedTriangles::s_ClassId));
}

// The post-processing step of indexed visuals recomputes the tangent arrays they carry and
// leaves the others alone.
TEST_F(PlugTreeMerge, PostProcessRecomputesCarriedTangents) {
    const u32 values[5] = {1, 2, 3, 4, 5};
    const CMwNodRef plain = Quad(0.0f);
    EXPECT_EQ(Visual(plain)->PostProcess(values), 0u);
    const CMwNodRef carried = Quad(0.0f);
    Visual(carried)->AddDefaultTexCoordSet(1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    auto* visual = static_cast<CPlugVisual3D*>(Visual(carried));
    visual->m_TangentV.assign(4, Vec3{0.0f, 0.0f, 9.0f});
    EXPECT_EQ(visual->PostProcess(values), 1u);
    ASSERT_EQ(visual->m_TangentV.size(), 4u);
    EXPECT_TRUE(visual->m_TangentU.empty());
    EXPECT_NE(visual->m_TangentV[0].z, 9.0f);
    // Without set 0 the tangents stay.
    const CMwNodRef bare = Quad(0.0f);
    static_cast<CPlugVisual3D*>(Visual(bare))->m_TangentU.assign(4, Vec3{0.0f, 0.0f, 9.0f});
    EXPECT_EQ(Visual(bare)->PostProcess(values), 0u);
    EXPECT_EQ(static_cast<CPlugVisual3D*>(Visual(bare))->m_TangentU[0].z, 9.0f);
}

// A group closes before its vertex total would pass 65 536, options or not: two visuals of
// 32 768 vertices fill one visual exactly (its last index 65 535), a third opens another.
TEST_F(PlugTreeMerge, GroupsCloseBeforeSixteenBitIndicesWrap) {
    const CMwNodRef shader(new CPlugShaderApply);
    std::vector<Vec3> positions(32768);
    std::vector<u16> indices;
    for (u32 i = 0; i < 32768; ++i)
        positions[i] = Vec3{f32(i % 256), f32(i / 256), 0.0f};
    for (u32 i = 0; i + 2 < 32768; i += 3)
        indices.insert(indices.end(), {u16(i), u16(i + 1), u16(i + 2)});
    indices.insert(indices.end(), {0, 1, 32767});
    const CMwNodRef big = Mesh(positions, indices);
    const CMwNodRef root(Leaf("Root", {}, {}));
    for (const char* name : {"A", "B", "C"})
        Node(root)->AddChild(Leaf(name, big, shader));
    Node(root)->AddChild(Leaf("D", Quad(0.0f), shader));
    CPlugTreeMergeOptions options;
    options.m_Flags = CPlugTreeMergeOptions::s_LimitVertices;
    options.m_MaxVertices = 0xFFFFFFFF;
    const CMwNodRef merged = Merge(Node(root), options);
    ASSERT_EQ(Describe(Node(merged)), "node(node[65536v21846t] node[32772v10925t])");
    for (u32 i = 0; i < 2; ++i) {
        CPlugVisual* visual = Node(merged)->m_Childs.m_Items[i]->GetVisual();
        const u16* data = nullptr;
        const u32 count = visual->GetIndexCount(&data);
        const u16 top = *std::max_element(data, data + count);
        EXPECT_EQ(u32(top) + 1, visual->GetVertexCount());
        // The second member's last triangle names the last vertex.
        if (i == 0) {
            EXPECT_EQ(data[count - 1], 65535);
            EXPECT_EQ(data[count - 3], 32768);
        }
    }
}

// A node copied whole is not grouped again, so its geometry appears once, as does the generated
// content of a copied generator node (the copy carries it).
TEST_F(PlugTreeMerge, CopiedNodesAppearOnce) {
    const CMwNodRef shader(new CPlugShaderApply);
    const CMwNodRef split = Quad(0.0f);
    Visual(split)->m_SubVisuals.resize(2);
    const CMwNodRef root(Leaf("S", split, shader));
    const CMwNodRef generator(new CTestTreeGenerator);
    Node(root)->SetGenerator(static_cast<CPlugTreeGenerator*>(generator.Get()), true);
    Node(root)->AddChild(Leaf("A", Quad(5.0f), shader));
    const CMwNodRef merged = Merge(Node(root));
    ASSERT_TRUE(merged);
    // The copy of S with its two generated boxes, and A.
    EXPECT_EQ(Describe(Node(merged)), "node(node:S[4v2t](node[24v12t] node[24v12t]) node[4v2t])");
    u32 withSplit = 0;
    CPlugTreeIterator walk(Node(merged), CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next())
        withSplit += node->GetVisual() == Visual(split) ? 1 : 0;
    EXPECT_EQ(withSplit, 1u);
}

// Trees that would make the merge copy without end fail with a log line and no tree: geometry
// shared by many nodes past the merged budget, and level nodes nested in their coarsest levels,
// whose visits double at each depth.
TEST_F(PlugTreeMerge, HostileTreesFailWithALogLine) {
    const CMwNodRef shader(new CPlugShaderApply);
    {
        std::vector<Vec3> positions(65536);
        const CMwNodRef big = Mesh(positions, {0, 1, 2});
        const CMwNodRef root(Leaf("Root", {}, {}));
        for (u32 i = 0; i < 17; ++i)
            Node(root)->AddChild(Leaf(nullptr, big, shader));
        const CLogWatch log;
        EXPECT_FALSE(Merge(Node(root)));
        EXPECT_NE(log.Since().find("the merged geometry would pass 1048576 vertices"),
                  std::string::npos)
            << log.Since();
    }
    const CMwNodRef root(Leaf("Root", {}, {}));
    CPlugTree* at = Node(root);
    for (u32 depth = 0; depth < 24; ++depth) {
        auto* mip = new CPlugTreeVisualMip;
        const CMwNodRef near(Leaf(nullptr, Quad(0.0f), shader));
        const CMwNodRef coarse(Leaf(nullptr, {}, {}));
        mip->InsertLevel(Node(near), 10.0f);
        mip->InsertLevel(Node(coarse), 20.0f);
        at->AddChild(mip);
        at = Node(coarse);
    }
    const CLogWatch log;
    EXPECT_FALSE(Merge(Node(root)));
    EXPECT_NE(log.Since().find("node visits (nested levels of detail); nothing is merged"),
              std::string::npos)
        << log.Since();
}

// Indices a visual does not own (past its vertices, or short of a whole triangle) are left out
// of the merged list with a log line, so every merged index names the member's own vertex.
TEST_F(PlugTreeMerge, ForeignIndicesAreLeftOut) {
    const CMwNodRef shader(new CPlugShaderApply);
    const CMwNodRef root(Leaf("Root", {}, {}));
    Node(root)->AddChild(
        Leaf("A", Mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 7, 2}), shader));
    Node(root)->AddChild(Leaf("B", Quad(3.0f), shader));
    const CLogWatch log;
    const CMwNodRef merged = Merge(Node(root));
    EXPECT_EQ(Describe(Node(merged)), "node[7v3t]");
    EXPECT_NE(log.Since().find("1 triangles naming a vertex past the 3 of a visual, and 1 indices "
                               "of no whole triangle, left out"),
              std::string::npos)
        << log.Since();
    const u16* data = nullptr;
    const u32 count = Node(merged)->GetVisual()->GetIndexCount(&data);
    EXPECT_EQ(std::vector<u16>(data, data + count), (std::vector<u16>{0, 1, 2, 3, 4, 5, 3, 5, 6}));
}

// Seeds of the tree archive fuzz target whose trees have something to merge: leaves sharing
// shaders by nod and by bytes, crystals, a material, a copied node, a level node with three
// levels beside one with two, a light with a child, texture sets and tangents, locations.
// PLUG_TREE_WRITE_SEEDS writes them; otherwise the committed ones must match.
TEST_F(PlugTreeMerge, FuzzSeeds) {
    const CMwNodRef shader(new CPlugShaderApply), twin(new CPlugShaderApply);
    static_cast<CPlugShaderApply*>(shader.Get())->AddLayer(nullptr, 0, 0);
    static_cast<CPlugShaderApply*>(twin.Get())->AddLayer(nullptr, 0, 0);
    const CMwNodRef material(new CPlugMaterial);
    static_cast<CPlugMaterial*>(material.Get())->SetDeviceShader(Shader(twin), 0);
    const CMwNodRef crystal(new CPlugSurfaceCrystal);
    PlugSurfacePolygon polygon;
    polygon.vertexCount = 4;
    polygon.vertices[1] = Vec3{1, 0, 0};
    polygon.vertices[2] = Vec3{1, 1, 0};
    polygon.vertices[3] = Vec3{0, 1, 0};
    polygon.normal = Vec3{0, 0, 1};
    static_cast<CPlugSurfaceCrystal*>(crystal.Get())->BuildFromPolygons({&polygon, 1});
    const CMwNodRef mapped = Quad(0.0f);
    Visual(mapped)->AddDefaultTexCoordSet(1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    static_cast<CPlugVisual3D*>(Visual(mapped))->ComputeTangents(0, false, true, true);
    const CMwNodRef split = Quad(0.0f);
    Visual(split)->m_SubVisuals.resize(2);

    const CMwNodRef root(Leaf("Root", {}, {}));
    CPlugTree* a = Leaf("A", mapped, shader);
    a->SetSurface(static_cast<CPlugSurface*>(crystal.Get()));
    Node(root)->AddChild(a);
    CPlugTree* b = Leaf("B", Quad(2.0f), twin);
    b->SetSurface(static_cast<CPlugSurface*>(crystal.Get()));
    Place(b, Turned(3.0f, 0.0f, 1.0f));
    Node(root)->AddChild(b);
    auto* c = new CPlugTree;
    c->SetIdName("C");
    c->SetVisual(Visual(Quad(4.0f)), nullptr, static_cast<CPlugMaterial*>(material.Get()), false);
    Node(root)->AddChild(c);
    Node(root)->AddChild(Leaf("D", split, shader));
    Node(root)->AddChild(LevelNode("M", {10.0f, 20.0f, 30.0f}, shader));
    Node(root)->AddChild(LevelNode("N", {15.0f, 40.0f}, twin));
    auto* light = new CPlugTreeLight;
    light->SetIdName("L");
    light->AddChild(Leaf("Under", Quad(6.0f), shader));
    Node(root)->AddChild(light);
    Node(root)->UpdateBBox(true);
    ASSERT_TRUE(Merge(Node(root)));

    std::vector<std::pair<std::string, std::string>> seeds;
    const struct {
        const char* name;
        u32 flags;
    } forms[] = {{"merge-binary.Zun", kSystemArchiveSaveKeepOwnFileInline},
                 {"merge-text.Zun", kSystemArchiveSaveText},
                 {"merge-release-binary.Zun", kSystemArchiveSaveRelease}};
    for (const auto& form : forms)
        seeds.emplace_back(form.name, SaveImage(root.Get(), form.flags));
    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugTreeArchiveFuzz";
    const bool write = std::getenv("PLUG_TREE_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        const std::string stored = CheckCommittedSeed(folder, name, bytes, write);
        const CMwNodRef loaded(LoadImage(stored));
        ASSERT_TRUE(loaded.Get());
        // The loaded tree merges as the one saved did.
        EXPECT_EQ(Describe(Node(Merge(static_cast<CPlugTree*>(loaded.Get())))),
                  Describe(Node(Merge(Node(root)))));
    }
}

// ---- A real model ----

using Mat4 = std::array<double, 16>;

Iso4 IsoOf(const Mat4& m) {
    Iso4 iso;
    iso.R = Mat3{f32(m[0]), f32(m[1]), f32(m[2]), f32(m[4]), f32(m[5]),
                 f32(m[6]), f32(m[8]), f32(m[9]), f32(m[10])};
    iso.t = Vec3{f32(m[3]), f32(m[7]), f32(m[11])};
    return iso;
}

struct STriangleFacts {
    u64 triangles = 0;
    double area = 0;
    std::array<double, 3> lo{INFINITY, INFINITY, INFINITY};
    std::array<double, 3> hi{-INFINITY, -INFINITY, -INFINITY};

    void Add(const std::array<double, 3>& a, const std::array<double, 3>& b,
             const std::array<double, 3>& c) {
        ++triangles;
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                             u[0] * v[1] - u[1] * v[0]};
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (const auto* p : {&a, &b, &c})
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], (*p)[k]);
                hi[k] = std::max(hi[k], (*p)[k]);
            }
    }
};

void ExpectSameFacts(const STriangleFacts& got, const STriangleFacts& want) {
    EXPECT_EQ(got.triangles, want.triangles);
    EXPECT_NEAR(got.area, want.area, 1e-4 * want.area);
    double extent = 0;
    for (int k = 0; k < 3; ++k)
        extent = std::max(extent, want.hi[k] - want.lo[k]);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got.lo[k], want.lo[k], 1e-4 * extent) << k;
        EXPECT_NEAR(got.hi[k], want.hi[k], 1e-4 * extent) << k;
    }
}

// The engine model read without post-processing: one node per file node (its transformation as
// its location), one child per mesh reference, every visual drawn with one shader. Its 84 657
// placed vertices cannot share one visual: the merge gives several, none past 65 536 vertices,
// whose world-space triangles, written as an OBJ file and read by assimp, are the file's.
TEST_F(PlugTreeMerge, RealModelMergesIntoSixteenBitVisuals) {
    const std::string path = std::string(modeltri::kModelFolder) +
                             "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
    modeltri::Scene scene;
    std::string error;
    ASSERT_TRUE(modeltri::LoadScene(path, scene, &error)) << error;
    const CMwNodRef shader(new CPlugShaderApply);
    std::vector<CMwNodRef> visuals;
    for (const modeltri::Mesh& mesh : scene.meshes) {
        std::vector<Vec3> positions;
        for (const auto& p : mesh.positions)
            positions.push_back(Vec3{p[0], p[1], p[2]});
        std::vector<u16> indices(mesh.indices.begin(), mesh.indices.end());
        visuals.push_back(Mesh(positions, indices));
    }
    std::vector<CPlugTree*> nodes;
    CMwNodRef root;
    u64 placed = 0;
    for (const modeltri::SceneNode& source : scene.nodes) {
        auto* node = new CPlugTree;
        Place(node, IsoOf(source.transform));
        for (unsigned m : source.meshes) {
            node->AddChild(Leaf(nullptr, visuals[m], shader));
            placed += scene.meshes[m].positions.size();
        }
        if (source.parent < 0)
            root.Set(node);
        else
            nodes[size_t(source.parent)]->AddChild(node);
        nodes.push_back(node);
    }
    ASSERT_EQ(placed, 84657u);

    const CMwNodRef merged = Merge(Node(root));
    ASSERT_TRUE(merged);
    u32 count = 0;
    const auto tmp = std::filesystem::temp_directory_path() / "PlugTreeMerge-engine.obj";
    std::ofstream obj(tmp);
    obj.precision(9);
    u64 written = 0;
    CPlugTreeIterator walk(Node(merged), CPlugTreeIterator::s_ModeAll);
    while (CPlugTree* node = walk.Next()) {
        CPlugVisual* visual = node->GetVisual();
        if (!visual)
            continue;
        ++count;
        EXPECT_LE(visual->GetVertexCount(), 65536u);
        Iso4 world;
        node->GetWorldLocation(world, true, nullptr);
        const auto* v = static_cast<CPlugVisual3D*>(visual)->GetOwnVertices();
        for (u32 i = 0; i < visual->GetVertexCount(); ++i) {
            Vec3 p;
            p.SetTransformByIso4(v[i].m_Position, world);
            obj << "v " << p.x << " " << p.y << " " << p.z << "\n";
        }
        const u16* data = nullptr;
        const u32 n = visual->GetIndexCount(&data);
        for (u32 i = 0; i + 2 < n; i += 3)
            obj << "f " << written + data[i] + 1 << " " << written + data[i + 1] + 1 << " "
                << written + data[i + 2] + 1 << "\n";
        written += visual->GetVertexCount();
    }
    obj.close();
    EXPECT_EQ(written, placed);
    EXPECT_GE(count, 2u);
    std::printf("%u merged visuals\n", count);

    std::vector<modeltri::Mesh> source, result;
    ASSERT_TRUE(modeltri::LoadTriangles(path, source, &error)) << error;
    ASSERT_TRUE(modeltri::LoadTriangles(tmp.string(), result, &error)) << error;
    std::filesystem::remove(tmp);
    const auto facts = [](const std::vector<modeltri::Mesh>& meshes) {
        STriangleFacts out;
        for (const modeltri::Mesh& mesh : meshes)
            for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
                std::array<std::array<double, 3>, 3> corner;
                for (int k = 0; k < 3; ++k)
                    for (int a = 0; a < 3; ++a)
                        corner[k][a] = mesh.positions[mesh.indices[i + k]][a];
                out.Add(corner[0], corner[1], corner[2]);
            }
        return out;
    };
    const STriangleFacts want = facts(source);
    EXPECT_EQ(want.triangles, 121496u);
    ExpectSameFacts(facts(result), want);
}

} // namespace
