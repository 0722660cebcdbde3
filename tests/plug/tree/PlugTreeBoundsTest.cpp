// Scene tree nodes over whole subtrees: the world location, node counts, hiding empty nodes, the
// boxes computed up the tree in each parent's frame (skinned visuals bounded by their bones) and
// moving a subtree.
#include "plug/tree/PlugTree.h"
#include "plug/visual/PlugVisualPrimitives.h"
#include "tests/plug/PlugTestSupport.h"

#include <vector>

namespace {

class PlugTreeBounds : public CPlugNodCountFixture {};

CPlugTree* Node(const CMwNodRef& held) {
    return static_cast<CPlugTree*>(held.Get());
}

// A quarter turn about z.
Mat3 QuarterTurn() {
    Mat3 r;
    r.m00 = 0.0f;
    r.m01 = -1.0f;
    r.m10 = 1.0f;
    r.m11 = 0.0f;
    return r;
}

CPlugTree* Located(const Iso4& location) {
    auto* node = new CPlugTree;
    node->SetLocation(location);
    node->SetUseLocation(true);
    return node;
}

// A node with a box visual from p to q.
CPlugTree* Boxed(const Vec3& p, const Vec3& q) {
    auto* node = new CPlugTree;
    const CMwNodRef box(new CPlugVisualBoxQuads);
    static_cast<CPlugVisualBoxQuads*>(box.Get())->Generate(p, q);
    node->SetVisual(static_cast<CPlugVisual*>(box.Get()), nullptr, nullptr, false);
    return node;
}

std::vector<f32> Components(const Vec3& v) {
    return {v.x, v.y, v.z};
}

std::vector<f32> Components(const Iso4& iso) {
    return {iso.R.m00, iso.R.m01, iso.R.m02, iso.R.m10, iso.R.m11, iso.R.m12,
            iso.R.m20, iso.R.m21, iso.R.m22, iso.t.x,   iso.t.y,   iso.t.z};
}

// A (quarter turn, at x 1) > B (no location) > C (at y 2).
TEST_F(PlugTreeBounds, WorldLocation) {
    const Iso4 a(QuarterTurn(), Vec3{1.0f, 0.0f, 0.0f});
    const Iso4 c(Mat3{}, Vec3{0.0f, 2.0f, 0.0f});
    const CMwNodRef root(Located(a));
    Node(root)->AddChild(new CPlugTree);
    CPlugTree* b = Node(root)->GetChild(0);
    b->AddChild(Located(c));
    CPlugTree* leaf = b->GetChild(0);

    const Iso4 whole(QuarterTurn(), Vec3{-1.0f, 0.0f, 0.0f});
    const struct {
        const char* Case;
        bool IncludeSelf;
        CPlugTree* StopAt;
        Iso4 Expected;
    } cases[] = {
        {"whole chain", true, nullptr, whole},
        {"parents only", false, nullptr, a},
        {"stopped at the parent", true, b, c},
        {"stopped at the root", true, Node(root), c},
        {"stopped at the parent without self", false, b, Iso4{}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Case);
        Iso4 out(Mat3{}, Vec3{9.0f, 9.0f, 9.0f});
        leaf->GetWorldLocation(out, k.IncludeSelf, k.StopAt);
        const std::vector<f32> got = Components(out), want = Components(k.Expected);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
    }
}

// R > {A (box), B > B1 (both empty), C (generated, box)}.
TEST_F(PlugTreeBounds, CountAndHide) {
    const CMwNodRef root(new CPlugTree);
    CPlugTree* r = Node(root);
    r->AddChild(Boxed({0, 0, 0}, {1, 1, 1}));
    r->AddChild(new CPlugTree);
    r->GetChild(1)->AddChild(new CPlugTree);
    CPlugTree* generated = Boxed({0, 0, 0}, {1, 1, 1});
    generated->SetIsRooted(false);
    r->AddChild(generated);

    EXPECT_EQ(r->CountNodes(false, false), 5u);
    EXPECT_EQ(r->CountNodes(false, true), 4u);
    EXPECT_TRUE(r->HideEmptyNodes());
    EXPECT_TRUE(r->GetChild(0)->IsVisible());
    EXPECT_FALSE(r->GetChild(1)->IsVisible());
    EXPECT_FALSE(r->GetChild(1)->GetChild(0)->IsVisible());
    EXPECT_EQ(r->CountNodes(true, false), 3u);
    EXPECT_EQ(r->CountNodes(true, true), 2u);
    // A hidden node is not looked at again.
    EXPECT_FALSE(r->GetChild(1)->HideEmptyNodes());
}

TEST_F(PlugTreeBounds, UpdateBBox) {
    // Nothing at all: the empty box and 0.
    const CMwNodRef lone(new CPlugTree);
    Node(lone)->m_BoundingBoxHalfDiag = Vec3{3.0f, 3.0f, 3.0f};
    EXPECT_FALSE(Node(lone)->UpdateBBox(true));
    EXPECT_EQ(Components(Node(lone)->m_BoundingBoxHalfDiag), Components(Vec3{-1, -1, -1}));

    // An empty first child does not seed or widen the box; the located parent carries the union
    // of its children by its location.
    const CMwNodRef root(Located(Iso4(QuarterTurn(), Vec3{10.0f, 0.0f, 0.0f})));
    Node(root)->AddChild(new CPlugTree);
    Node(root)->AddChild(Boxed({0, 0, 0}, {1, 1, 1}));
    Node(root)->AddChild(Boxed({2, 0, 0}, {3, 1, 1}));
    EXPECT_TRUE(Node(root)->UpdateBBox(true));
    EXPECT_LT(Node(root)->GetChild(0)->m_BoundingBoxHalfDiag.x, 0.0f);
    // Union centre (1.5, 0.5, 0.5), half (1.5, 0.5, 0.5); turned and moved.
    const std::vector<f32> centre = Components(Node(root)->m_BoundingBoxCenter);
    const std::vector<f32> half = Components(Node(root)->m_BoundingBoxHalfDiag);
    const std::vector<f32> wantCentre = {9.5f, 1.5f, 0.5f}, wantHalf = {0.5f, 1.5f, 0.5f};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_NEAR(centre[i], wantCentre[i], 1e-6f) << i;
        EXPECT_NEAR(half[i], wantHalf[i], 1e-6f) << i;
    }
}

// A skinned node's own box is the union of its bone boxes carried to the bone nodes; a bone
// without a node, or without a box in the skin record, gives no own box and leaves the visual's
// box alone.
TEST_F(PlugTreeBounds, SkinnedOwnBox) {
    const CMwNodRef root(new CPlugTree);
    CPlugTree* skinned = Boxed({0, 0, 0}, {1, 1, 1});
    Node(root)->AddChild(skinned);
    Node(root)->AddChild(Located(Iso4(Mat3{}, Vec3{5.0f, 0.0f, 0.0f})));
    CPlugTree* bone = Node(root)->GetChild(1);
    CPlugVisual* visual = skinned->GetVisual();
    visual->m_Skin = std::make_unique<PlugVisualSkin>();
    visual->m_Skin->m_Bones.resize(1);
    visual->m_Skin->m_BoneBoxes.push_back({Vec3{0.0f, 0.0f, 0.0f}, Vec3{0.25f, 0.25f, 0.25f}});
    skinned->SetBoneCount(1);

    Aabb out;
    EXPECT_FALSE(skinned->GetOwnBBox(true, out)) << "bone without node";
    EXPECT_FLOAT_EQ(visual->m_BBoxHalfDiag.x, 0.5f);

    skinned->SetBoneNode(0, bone);
    ASSERT_TRUE(skinned->GetOwnBBox(true, out));
    EXPECT_EQ(Components(out.centre), Components(Vec3{5.0f, 0.0f, 0.0f}));
    EXPECT_EQ(Components(out.halfSize), Components(Vec3{0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(Components(visual->m_BBoxCenter), Components(Vec3{5.0f, 0.0f, 0.0f}));

    // Two bones, one box in the record: no read past it.
    skinned->SetBoneCount(2);
    skinned->SetBoneNode(1, bone);
    EXPECT_FALSE(skinned->GetOwnBBox(true, out)) << "bone without box";
}

// Moving a node without location turns it on with the translation; the children's translations
// turn with the rotation and their own rotations stay.
TEST_F(PlugTreeBounds, Transform) {
    const CMwNodRef root(new CPlugTree);
    Node(root)->AddChild(Located(Iso4(Mat3{}, Vec3{1.0f, 0.0f, 0.0f})));
    Node(root)->AddChild(Boxed({0, 0, 0}, {1, 1, 1}));
    Node(root)->Transform(Iso4(QuarterTurn(), Vec3{0.0f, 0.0f, 3.0f}));

    EXPECT_TRUE(Node(root)->HasFlag(CPlugTree::s_UseLocationBit));
    EXPECT_TRUE(Node(root)->HasFlag(CPlugTree::s_LocationChangedBit));
    EXPECT_EQ(Components(Node(root)->m_Location), Components(Iso4(Mat3{}, Vec3{0, 0, 3})));
    CPlugTree* child = Node(root)->GetChild(0);
    const std::vector<f32> got = Components(child->m_Location);
    const std::vector<f32> want = Components(Iso4(Mat3{}, Vec3{0, 1, 0}));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
    // The box child turned its geometry: the unit box now spans x from -1 to 0.
    CPlugTree* boxed = Node(root)->GetChild(1);
    EXPECT_TRUE(boxed->UpdateBBox(true));
    EXPECT_NEAR(boxed->m_BoundingBoxCenter.x, -0.5f, 1e-6f);
    EXPECT_NEAR(boxed->m_BoundingBoxCenter.y, 0.5f, 1e-6f);
}

} // namespace
