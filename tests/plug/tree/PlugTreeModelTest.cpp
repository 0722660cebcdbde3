// A scene tree built from a real model's hierarchy read by assimp: every node's world location
// against the product of the file's transformations, the root's box against the exact box of the
// world-space positions and against the same conservative construction in double precision,
// and the node counts and hiding against counts made from the file.
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/support/ModelTriangles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

class PlugTreeModel : public CPlugFixture {};

using Mat4 = std::array<double, 16>;

// Row-major 4×4 product, with out[r][c] as the sum of a[r][k]·b[k][c]. The sum relies on {}
// zeroing out first. Mult(parent, local) applies local first and then parent, which is how the
// world matrices are composed below.
Mat4 Mult(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                out[r * 4 + c] += a[r * 4 + k] * b[k * 4 + c];
    return out;
}

// Treats p as a point with w = 1: each of the upper three rows is dotted with p, and its
// translation element (3, 7 or 11) is added. The bottom row is never read.
std::array<double, 3> Apply(const Mat4& m, const std::array<double, 3>& p) {
    std::array<double, 3> out{};
    for (int r = 0; r < 3; ++r)
        out[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
    return out;
}

// Narrows the upper-left 3×3 block to R and the last column to t, in single precision. The tree's
// locations and the expected world locations both pass through this, so they are compared at f32
// precision.
Iso4 IsoOf(const Mat4& m) {
    Iso4 iso;
    iso.R.m00 = f32(m[0]), iso.R.m01 = f32(m[1]), iso.R.m02 = f32(m[2]);
    iso.R.m10 = f32(m[4]), iso.R.m11 = f32(m[5]), iso.R.m12 = f32(m[6]);
    iso.R.m20 = f32(m[8]), iso.R.m21 = f32(m[9]), iso.R.m22 = f32(m[10]);
    iso.t = Vec3{f32(m[3]), f32(m[7]), f32(m[11])};
    return iso;
}

// A box as its lower and upper corners, in double precision.
struct Box {
    // With +∞ and −∞ corners, the first Add sets both corners to that point. lo[0] > hi[0] holds
    // only before then, which is what Empty tests.
    std::array<double, 3> lo{INFINITY, INFINITY, INFINITY};
    std::array<double, 3> hi{-INFINITY, -INFINITY, -INFINITY};
    bool Empty() const { return lo[0] > hi[0]; }
    void Add(const std::array<double, 3>& p) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    // An empty box is skipped because adding its lo corner at +∞ would push hi to +∞.
    void Add(const Box& b) {
        if (!b.Empty()) {
            Add(b.lo);
            Add(b.hi);
        }
    }
    // Centre R c + t, half size |R| h.
    Box Transformed(const Mat4& m) const {
        // Only the centre is mapped exactly. Each output row's half size is Σ|m[r][a]|·h[a], so
        // the result encloses every transformed corner. Example: half sizes (1,1,1) under a 45°
        // turn about z give row 0 = (0.707, −0.707, 0), so the x half size is 1.414.
        std::array<double, 3> c, h;
        for (int a = 0; a < 3; ++a) {
            c[a] = 0.5 * (lo[a] + hi[a]);
            h[a] = 0.5 * (hi[a] - lo[a]);
        }
        Box out;
        const std::array<double, 3> centre = Apply(m, c);
        for (int r = 0; r < 3; ++r) {
            const double half = std::fabs(m[r * 4]) * h[0] + std::fabs(m[r * 4 + 1]) * h[1] +
                                std::fabs(m[r * 4 + 2]) * h[2];
            out.lo[r] = centre[r] - half;
            out.hi[r] = centre[r] + half;
        }
        return out;
    }
};

struct SModelTree {
    modeltri::Scene scene;
    // The tree node of every file node, in the file's order.
    std::vector<CPlugTree*> nodes;
    CMwNodRef root;
    // Nodes added for the further meshes of a node.
    u32 meshChildren = 0;
};

// One node per file node (its transformation as the location), the first mesh as its visual and
// one child at the identity for every further mesh.
void Build(SModelTree& tree) {
    // One visual per mesh, indexed by the mesh numbers that file nodes list. They are held here
    // while the nodes are made.
    std::vector<CMwNodRef> visuals;
    for (const modeltri::Mesh& mesh : tree.scene.meshes) {
        // Indices are stored as u16, so a mesh may have at most 0x10000 vertices. On failure the
        // ASSERT returns from Build, leaving the tree unfinished.
        ASSERT_LE(mesh.positions.size(), 0x10000u);
        auto* visual = new CPlugVisualIndexedTriangles;
        visuals.emplace_back(visual);
        PlugVertexArray vertices = PlugAllocateVertices(u32(mesh.positions.size()));
        for (size_t i = 0; i < mesh.positions.size(); ++i)
            vertices[i].m_Position =
                Vec3{mesh.positions[i][0], mesh.positions[i][1], mesh.positions[i][2]};
        // Items are written straight into m_Items after Reserve, with m_Count bumped by hand, so
        // Reserve must leave room for every index.
        CFastBuffer<u16> indices;
        indices.Reserve(u32(mesh.indices.size()));
        for (unsigned index : mesh.indices)
            indices.m_Items[indices.m_Count++] = u16(index);
        visual->SetGeometry(u32(mesh.positions.size()), std::move(vertices), std::move(indices));
    }
    // Each parent must come before its children in the file's order, because tree.nodes[parent] is
    // read before this node is pushed.
    for (const modeltri::SceneNode& source : tree.scene.nodes) {
        auto* node = new CPlugTree;
        node->SetLocation(IsoOf(source.transform));
        node->SetUseLocation(true);
        // The first mesh becomes the node's own visual. Each further mesh gets a child with no
        // location of its own, so it sits in the node's frame. These children are counted in
        // meshChildren for the node totals.
        for (size_t k = 0; k < source.meshes.size(); ++k) {
            auto* visual = static_cast<CPlugVisual*>(visuals[source.meshes[k]].Get());
            if (k == 0) {
                node->SetVisual(visual, nullptr, nullptr, false);
                continue;
            }
            auto* extra = new CPlugTree;
            extra->SetVisual(visual, nullptr, nullptr, false);
            node->AddChild(extra);
            ++tree.meshChildren;
        }
        // The parentless node becomes the root. The box test reads bound[0] as the root's box, so
        // it expects the file's first node to be the root.
        if (source.parent < 0)
            tree.root.Set(node);
        else
            tree.nodes[size_t(source.parent)]->AddChild(node);
        tree.nodes.push_back(node);
    }
}

void LoadEngine(SModelTree& tree) {
    std::string error;
    ASSERT_TRUE(modeltri::LoadScene(std::string(modeltri::kModelFolder) +
                                        "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
                                    tree.scene, &error))
        << error;
    Build(tree);
}

TEST_F(PlugTreeModel, WorldLocationsAndBox) {
    SModelTree tree;
    // An ASSERT failing inside LoadEngine only returns from it, so this check is what stops the
    // test.
    ASSERT_NO_FATAL_FAILURE(LoadEngine(tree));
    const auto& nodes = tree.scene.nodes;
    u32 withMeshes = 0, references = 0;
    // references − withMeshes is the number of further meshes, hence of mesh children: 115 − 67 =
    // 48.
    for (const auto& node : nodes) {
        withMeshes += node.meshes.empty() ? 0 : 1;
        references += u32(node.meshes.size());
    }
    // The file as measured with assimp 5.2.5.
    EXPECT_EQ(nodes.size(), 83u);
    EXPECT_EQ(tree.scene.meshes.size(), 34u);
    EXPECT_EQ(withMeshes, 67u);
    EXPECT_EQ(references, 115u);

    // World transformations in double precision, parents first.
    std::vector<Mat4> world(nodes.size());
    // Parents come first, so world[parent] is already set when a child is multiplied onto it.
    for (size_t i = 0; i < nodes.size(); ++i)
        world[i] = nodes[i].parent < 0 ? nodes[i].transform
                                       : Mult(world[size_t(nodes[i].parent)], nodes[i].transform);
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        Iso4 location;
        tree.nodes[i]->GetWorldLocation(location, true, nullptr);
        const Iso4 expected = IsoOf(world[i]);
        const f32 got[12] = {location.R.m00, location.R.m01, location.R.m02, location.R.m10,
                             location.R.m11, location.R.m12, location.R.m20, location.R.m21,
                             location.R.m22, location.t.x,   location.t.y,   location.t.z};
        const f32 want[12] = {expected.R.m00, expected.R.m01, expected.R.m02, expected.R.m10,
                              expected.R.m11, expected.R.m12, expected.R.m20, expected.R.m21,
                              expected.R.m22, expected.t.x,   expected.t.y,   expected.t.z};
        // The tolerance scales with the largest wanted component, and is never below that of 1.
        // Rotation entries get 1e-5, while a translation of 200 allows 2e-3.
        f32 scale = 1.0f;
        for (const f32 w : want)
            scale = std::max(scale, std::fabs(w));
        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR(got[k], want[k], 1e-5f * scale) << k;
    }

    // The exact box of the world-space positions, and the conservative box built bottom-up.
    Box exact;
    std::vector<Box> bound(nodes.size());
    // Children follow their parents in the file, so walking back to front finishes each child's
    // box and adds it into bound[parent] before the parent is reached. own holds local-frame
    // positions, while exact takes them in world space.
    for (size_t i = nodes.size(); i-- > 0;) {
        Box own;
        for (unsigned m : nodes[i].meshes) {
            const modeltri::Mesh& mesh = tree.scene.meshes[m];
            for (const auto& p : mesh.positions) {
                const std::array<double, 3> position{p[0], p[1], p[2]};
                own.Add(position);
                exact.Add(Apply(world[i], position));
            }
        }
        own.Add(bound[i]); // the children's boxes, gathered below
        // Children's boxes are already in this node's frame, so they join the local box before the
        // one transformation. An empty box is not transformed, because its centre 0.5·(∞ − ∞)
        // would be NaN.
        bound[i] = own.Empty() ? own : own.Transformed(nodes[i].transform);
        if (nodes[i].parent >= 0)
            bound[size_t(nodes[i].parent)].Add(bound[i]);
    }
    CPlugTree* root = static_cast<CPlugTree*>(tree.root.Get());
    ASSERT_TRUE(root->UpdateBBox(true));
    const Vec3 c = root->m_BoundingBoxCenter, h = root->m_BoundingBoxHalfDiag;
    const double got[2][3] = {{c.x - h.x, c.y - h.y, c.z - h.z}, {c.x + h.x, c.y + h.y, c.z + h.z}};
    const Box& want = bound[0];
    // extent, the longest side of the expected box, scales both tolerances. The looser 1e-4 covers
    // rounding differences from the f32 construction, while 1e-5 bounds how far inside the exact
    // box the tree's box may fall.
    double extent = 0;
    for (int a = 0; a < 3; ++a)
        extent = std::max(extent, want.hi[a] - want.lo[a]);
    for (int a = 0; a < 3; ++a) {
        SCOPED_TRACE(a);
        EXPECT_NEAR(got[0][a], want.lo[a], 1e-4 * extent);
        EXPECT_NEAR(got[1][a], want.hi[a], 1e-4 * extent);
        EXPECT_LE(got[0][a], exact.lo[a] + 1e-5 * extent);
        EXPECT_GE(got[1][a], exact.hi[a] - 1e-5 * extent);
    }
}

TEST_F(PlugTreeModel, CountsAndHiding) {
    SModelTree tree;
    ASSERT_NO_FATAL_FAILURE(LoadEngine(tree));
    const auto& nodes = tree.scene.nodes;
    // Nodes whose subtree holds a mesh, children before parents.
    std::vector<bool> holds(nodes.size(), false);
    u32 withMeshes = 0;
    // Back to front, every child has passed its flag up before its parent is visited. holding
    // therefore counts nodes with a mesh anywhere in their subtree.
    for (size_t i = nodes.size(); i-- > 0;) {
        withMeshes += nodes[i].meshes.empty() ? 0 : 1;
        holds[i] = holds[i] || !nodes[i].meshes.empty();
        if (holds[i] && nodes[i].parent >= 0)
            holds[size_t(nodes[i].parent)] = true;
    }
    const u32 holding = u32(std::count(holds.begin(), holds.end(), true));

    CPlugTree* root = static_cast<CPlugTree*>(tree.root.Get());
    // All file nodes plus the mesh children, which the file does not list as nodes.
    const u32 all = u32(nodes.size()) + tree.meshChildren;
    EXPECT_EQ(root->CountNodes(false, false), all);
    EXPECT_EQ(root->CountNodes(true, true), all);
    // A generated node counts nowhere with rootedOnly, with its subtree.
    tree.nodes[1]->SetIsRooted(false);
    EXPECT_LT(root->CountNodes(false, true), all);
    tree.nodes[1]->SetIsRooted(true);

    EXPECT_TRUE(root->HideEmptyNodes());
    // After hiding, the visible nodes should be those holding a mesh plus every mesh child, since
    // each mesh child carries a visual.
    EXPECT_EQ(root->CountNodes(true, false), holding + tree.meshChildren);
    u32 visibleWithVisual = 0;
    // Only file nodes are checked here. A visible node with a visual must be exactly one whose
    // file node lists a mesh.
    for (CPlugTree* node : tree.nodes)
        visibleWithVisual += node->IsVisible() && node->GetVisual() ? 1 : 0;
    EXPECT_EQ(visibleWithVisual, withMeshes);
}

} // namespace
