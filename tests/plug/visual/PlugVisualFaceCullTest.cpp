// Face-cull cones of 3D visuals: the single flat triangle, the refusals with the record deleted
// and the pending bit cleared, the member action and members, and a brute-force check that every
// viewpoint inside a cone sees every triangle from the one side, on random caps and on caps cut
// from real meshes.
#include "core/math/GmQuery.h"
#include "core/nod/MwMemberPath.h"
#include "plug/visual/PlugVisual3D.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/IndexedMeshes.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

class PlugVisualFaceCull : public CPlugNodCountFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
        CPlugNodCountFixture::SetUp();
    }
};

constexpr f64 kPi = 3.14159265358979323846;

CPlugVisual3DTest& Make3D(CMwNodRef& held) {
    held.Set(new CPlugVisual3DTest);
    return static_cast<CPlugVisual3DTest&>(*held.Get());
}

void Fill(CPlugVisual3DTest& visual, const std::vector<Vec3>& positions,
          const std::vector<u16>& indices) {
    const u32 n = u32(positions.size());
    PlugVertexArray block = PlugAllocateVertices(n);
    for (u32 i = 0; i < n; ++i)
        block[i] = {positions[i], {0, 0, 1}, {1, 1, 1, 1}};
    visual.SetVertices(n, std::move(block));
    visual.m_Indices = indices;
}

void ExpectVec(const Vec3& v, f32 x, f32 y, f32 z, f32 tolerance = 1e-6f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

TEST_F(PlugVisualFaceCull, SingleTriangleGivesHalfSpaceCones) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    Fill(visual, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // A box centre off the plane shows the apexes moved onto it.
    visual.m_BBoxCenter = {0.5f, 0.25f, 4.0f};
    ASSERT_NE(visual.m_Flags & CPlugVisual::s_FaceCullPendingBit, 0u);

    // Through the member action.
    CMwMemberPath path;
    ASSERT_EQ(path.ParseFromText(CMwNod::s_NoClassId, &visual, CClassicString("ComputeFaceCull")),
              0u);
    const u32 one = 1;
    ASSERT_EQ(visual.SetParam(&path, &one), 0u);
    EXPECT_EQ(visual.m_Flags & CPlugVisual::s_FaceCullPendingBit, 0u);
    ASSERT_TRUE(visual.m_FaceCull);
    const PlugFaceCull& cull = *visual.m_FaceCull;
    EXPECT_NEAR(cull.m_BackCos, 0.0f, 1e-6f);
    EXPECT_NEAR(cull.m_FrontCos, 0.0f, 1e-6f);
    ExpectVec(cull.m_BackDir, 0, 0, -1);
    ExpectVec(cull.m_FrontDir, 0, 0, 1);
    ExpectVec(cull.m_BackTop, 0.5f, 0.25f, 0);
    ExpectVec(cull.m_FrontTop, 0.5f, 0.25f, 0);

    CMwParamValue value;
    ASSERT_EQ(path.ParseFromText(CMwNod::s_NoClassId, &visual, CClassicString("FCullFrontDir.z")),
              0u);
    ASSERT_EQ(visual.GetParam(&path, &value), 0u);
    EXPECT_EQ(*static_cast<const f32*>(value.Value), 1.0f);
}

// A triangle whose normal is `tilt` degrees off +z, turned `turn` degrees around z.
std::vector<Vec3> TriangleFacing(f64 tilt, f64 turn) {
    const f64 a = tilt * kPi / 180, phi = turn * kPi / 180;
    const Vec3 n = {f32(std::sin(a) * std::cos(phi)), f32(std::sin(a) * std::sin(phi)),
                    f32(std::cos(a))};
    // e1 perpendicular to n, e2 = n x e1: e1 x e2 = n.
    const Vec3 e1 = {f32(-std::sin(phi)), f32(std::cos(phi)), 0};
    const Vec3 e2 = {n.y * e1.z - n.z * e1.y, n.z * e1.x - n.x * e1.z, n.x * e1.y - n.y * e1.x};
    return {{0, 0, 0}, e1, e2};
}

// Every refusal deletes a record already there and clears the pending bit.
TEST_F(PlugVisualFaceCull, RefusalsDeleteTheRecord) {
    const std::vector<Vec3> cube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    std::vector<Vec3> tilted;
    for (u32 k = 0; k < 3; ++k)
        for (const Vec3& p : TriangleFacing(60, 120.0 * k))
            tilted.push_back(p);
    const struct {
        const char* Name;
        std::vector<Vec3> Positions;
        std::vector<u16> Indices;
        u32 Result;
    } cases[] = {
        {"closed box",
         cube,
         {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
          2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3},
         0},
        {"opposed normals", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 1}, 0},
        {"nearly opposed normals",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0.1f}, {0, 1, 0}},
         {0, 1, 2, 3, 5, 4},
         0},
        // Three normals 60 degrees off z, 120 degrees apart: the third leans past the
        // perpendicular of the axis the first two give.
        {"widest plane past the margin", tilted, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"two vertices", {{0, 0, 0}, {1, 0, 0}}, {0, 1, 1}, 0},
        {"no index", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, 0},
        {"all degenerate", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2, 0, 0, 1}, 0},
        {"only bad indices", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3, 700, 1, 2}, 0},
        // A triangle naming a vertex past the count is skipped; the rest is used.
        {"one bad index", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 9}, 1},
    };
    for (const auto& c : cases) {
        CMwNodRef held;
        CPlugVisual3DTest& visual = Make3D(held);
        Fill(visual, c.Positions, c.Indices);
        visual.m_FaceCull = std::make_unique<PlugFaceCull>();
        EXPECT_EQ(visual.ComputeFaceCull(), c.Result) << c.Name;
        EXPECT_EQ(visual.m_FaceCull != nullptr, c.Result == 1) << c.Name;
        EXPECT_EQ(visual.m_Flags & CPlugVisual::s_FaceCullPendingBit, 0u) << c.Name;
    }
}

// ---------------------------------------------------------------------------------------------
// Brute force: viewpoints inside the back cone (2 degrees in from its border) lie behind every
// triangle's plane, those inside the front cone in front of every one.

struct Shape {
    std::vector<Vec3> Positions;
    std::vector<u16> Indices;
};

Vec3 Sub(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f64 Dot(const Vec3& a, const Vec3& b) {
    return f64(a.x) * b.x + f64(a.y) * b.y + f64(a.z) * b.z;
}

// Directions at `angle` from the unit axis, around it.
std::vector<Vec3> Ring(const Vec3& axis, f64 angle) {
    const Vec3 helper = std::fabs(axis.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 a = Cross(axis, helper);
    const f64 la = std::sqrt(Dot(a, a));
    a = {f32(a.x / la), f32(a.y / la), f32(a.z / la)};
    const Vec3 b = Cross(axis, a);
    std::vector<Vec3> out;
    for (u32 k = 0; k < 12; ++k) {
        const f64 phi = 2 * kPi * k / 12;
        const f64 ca = std::cos(angle), sa = std::sin(angle);
        out.push_back({f32(ca * axis.x + sa * (std::cos(phi) * a.x + std::sin(phi) * b.x)),
                       f32(ca * axis.y + sa * (std::cos(phi) * a.y + std::sin(phi) * b.y)),
                       f32(ca * axis.z + sa * (std::cos(phi) * a.z + std::sin(phi) * b.z))});
    }
    return out;
}

// The number of (viewpoint, triangle) pairs seen from the wrong side.
u32 WrongSides(const Shape& shape, const Vec3& top, const Vec3& dir, f32 cosine, f64 size,
               f64 sign) {
    const f64 half = std::acos(std::clamp(f64(cosine), -1.0, 1.0)) - 2 * kPi / 180;
    u32 wrong = 0;
    std::vector<Vec3> directions = {dir};
    if (half > 0)
        for (const f64 angle : {half / 2, half})
            for (const Vec3& d : Ring(dir, angle))
                directions.push_back(d);
    for (const Vec3& d : directions)
        for (const f64 r : {0.01, 1.0, 100.0}) {
            const Vec3 eye = {f32(top.x + r * size * d.x), f32(top.y + r * size * d.y),
                              f32(top.z + r * size * d.z)};
            for (size_t t = 0; t + 3 <= shape.Indices.size(); t += 3) {
                const Vec3& p0 = shape.Positions[shape.Indices[t]];
                const Vec3 n = Cross(Sub(shape.Positions[shape.Indices[t + 1]], p0),
                                     Sub(shape.Positions[shape.Indices[t + 2]], p0));
                const f64 length = std::sqrt(Dot(n, n));
                if (length < 1e-5)
                    continue;
                // Signed distance of the eye from the plane, in front positive.
                if (sign * Dot(Sub(eye, p0), n) / length > 1e-4 * size)
                    ++wrong;
            }
        }
    return wrong;
}

// A cap of the sphere of radius r around c, out to `extent` radians from the axis, its triangles
// facing outward, turned by a random rotation.
Shape RandomCap(std::mt19937& random) {
    std::uniform_real_distribution<f64> unit(0.0, 1.0);
    const f64 extent = (5 + 75 * unit(random)) * kPi / 180;
    const f64 r = 0.5 + 10 * unit(random);
    const Vec3 c = {f32(20 * unit(random) - 10), f32(20 * unit(random) - 10),
                    f32(20 * unit(random) - 10)};
    // A random rotation from a random unit quaternion.
    f64 q[4];
    f64 length = 0;
    for (f64& v : q) {
        v = unit(random) * 2 - 1;
        length += v * v;
    }
    for (f64& v : q)
        v /= std::sqrt(length);
    const auto rotate = [&](f64 x, f64 y, f64 z) {
        const f64 w = q[0], a = q[1], b = q[2], d = q[3];
        return Vec3{f32((1 - 2 * (b * b + d * d)) * x + 2 * (a * b - w * d) * y +
                        2 * (a * d + w * b) * z + c.x),
                    f32(2 * (a * b + w * d) * x + (1 - 2 * (a * a + d * d)) * y +
                        2 * (b * d - w * a) * z + c.y),
                    f32(2 * (a * d - w * b) * x + 2 * (b * d + w * a) * y +
                        (1 - 2 * (a * a + b * b)) * z + c.z)};
    };
    const u32 rings = 2 + random() % 6, sectors = 3 + random() % 10;
    Shape shape;
    shape.Positions.push_back(rotate(0, 0, r));
    for (u32 i = 1; i <= rings; ++i)
        for (u32 j = 0; j < sectors; ++j) {
            const f64 theta = extent * i / rings, phi = 2 * kPi * j / sectors;
            shape.Positions.push_back(rotate(r * std::sin(theta) * std::cos(phi),
                                             r * std::sin(theta) * std::sin(phi),
                                             r * std::cos(theta)));
        }
    const auto at = [&](u32 i, u32 j) {
        return u16(i == 0 ? 0 : 1 + (i - 1) * sectors + j % sectors);
    };
    for (u32 j = 0; j < sectors; ++j)
        shape.Indices.insert(shape.Indices.end(), {at(0, 0), at(1, j), at(1, j + 1)});
    for (u32 i = 1; i < rings; ++i)
        for (u32 j = 0; j < sectors; ++j)
            shape.Indices.insert(shape.Indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1),
                                                       at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    return shape;
}

// The triangles of a real mesh whose normal lies within 60 degrees of an axis.
Shape CutCap(const indexedmesh::Mesh& mesh, const Vec3& axis) {
    Shape shape;
    for (const SPlugVertex3D& v : mesh.Vertices)
        shape.Positions.push_back(v.m_Position);
    for (size_t t = 0; t + 3 <= mesh.Indices.size(); t += 3) {
        const Vec3& p0 = shape.Positions[mesh.Indices[t]];
        const Vec3 n = Cross(Sub(shape.Positions[mesh.Indices[t + 1]], p0),
                             Sub(shape.Positions[mesh.Indices[t + 2]], p0));
        const f64 length = std::sqrt(Dot(n, n));
        if (length > 0 && Dot(n, axis) / length > 0.5)
            shape.Indices.insert(shape.Indices.end(), mesh.Indices.begin() + ptrdiff_t(t),
                                 mesh.Indices.begin() + ptrdiff_t(t) + 3);
    }
    return shape;
}

void CheckCones(const Shape& shape, const std::string& name, u32& withRecord) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    Fill(visual, shape.Positions, shape.Indices);
    visual.ComputeBBox();
    if (!visual.ComputeFaceCull())
        return;
    ++withRecord;
    const PlugFaceCull& cull = *visual.m_FaceCull;
    const Vec3& h = visual.m_BBoxHalfDiag;
    const f64 size = std::sqrt(Dot(h, h)) + 1e-3;
    EXPECT_EQ(WrongSides(shape, cull.m_BackTop, cull.m_BackDir, cull.m_BackCos, size, 1.0), 0u)
        << name << " back";
    EXPECT_EQ(WrongSides(shape, cull.m_FrontTop, cull.m_FrontDir, cull.m_FrontCos, size, -1.0), 0u)
        << name << " front";
}

TEST_F(PlugVisualFaceCull, ViewpointsInsideTheConesSeeOneSide) {
    std::mt19937 random(69);
    u32 withRecord = 0;
    for (u32 i = 0; i < 200; ++i)
        CheckCones(RandomCap(random), "cap " + std::to_string(i), withRecord);
    EXPECT_GE(withRecord, 150u);

    u32 realWithRecord = 0;
    for (const char* model : {"Collada/duck.dae", "3DS/fels.3ds", "OBJ/WusonOBJ.obj"}) {
        const auto meshes = indexedmesh::Load(model, true);
        ASSERT_FALSE(meshes.empty()) << model;
        for (const Vec3& axis : {Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{-1, 0, 0}})
            CheckCones(CutCap(meshes[0], axis), model, realWithRecord);
        // The whole mesh, closed or not: checked when it has cones.
        CheckCones({CutCap(meshes[0], {0, 1, 0}).Positions, meshes[0].Indices}, model,
                   realWithRecord);
    }
    EXPECT_GE(realWithRecord, 3u);
}

// The all-pairs scan the cones' search replaces: the first pair (j outer, i from j) whose dot
// product is below every earlier one, starting from 1.
PlugOpposedNormals AllPairs(const std::vector<GmPlane>& planes) {
    PlugOpposedNormals out;
    for (u32 j = 0; j < planes.size(); ++j)
        for (u32 i = j; i < planes.size(); ++i) {
            const Vec3& a = planes[j].normal;
            const Vec3& b = planes[i].normal;
            const f32 v = a.x * b.x + a.y * b.y + a.z * b.z;
            if (v < out.m_Least)
                out = {v, j, i};
        }
    return out;
}

// Unit normals as the cones make them from triangles: a float vector scaled by one over its
// length.
Vec3 Unit(f64 x, f64 y, f64 z) {
    const Vec3 n{f32(x), f32(y), f32(z)};
    const f32 length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return {n.x * (1.0f / length), n.y * (1.0f / length), n.z * (1.0f / length)};
}

// On random sets of normals: caps from a hair's width to a hemisphere around a random axis,
// nearly flat sets whose dot products all round to about 1, whole spheres (opposed pairs),
// height fields (many equal normals, many equal dot products), repeats and NaN normals: the
// search finds the least and the first pair of the all-pairs scan, or like it finds an opposed
// pair (which refuses the cones, whichever pair it is).
TEST(PlugOpposedNormals, MatchTheAllPairsScan) {
    std::mt19937 random(2024);
    std::uniform_real_distribution<f64> unit(0.0, 1.0);
    const f64 caps[] = {1e-5, 1e-3, 0.02, 0.3, 0.9, 1.4, 1.5707, 3.2};
    for (int round = 0; round < 240; ++round) {
        SCOPED_TRACE(round);
        const int kind = round % 5;
        const u32 count = 1 + u32(random() % (round % 7 == 0 ? 800 : 120));
        const f64 cap = caps[round % 8];
        // A random axis and two directions across it.
        const f64 az = unit(random) * 2 * kPi, el = std::acos(2 * unit(random) - 1);
        const f64 axis[3] = {std::sin(el) * std::cos(az), std::sin(el) * std::sin(az),
                             std::cos(el)};
        f64 u[3] = {-axis[1], axis[0], 0};
        if (std::fabs(axis[2]) > 0.9)
            u[0] = 1, u[1] = 0, u[2] = -axis[0] / axis[2];
        const f64 ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (f64& c : u)
            c /= ul;
        const f64 w[3] = {axis[1] * u[2] - axis[2] * u[1], axis[2] * u[0] - axis[0] * u[2],
                          axis[0] * u[1] - axis[1] * u[0]};
        std::vector<GmPlane> planes;
        for (u32 k = 0; k < count; ++k) {
            GmPlane plane{};
            if (k > 0 && random() % 6 == 0) {
                plane = planes[random() % planes.size()];
            } else if (kind == 4 && random() % 40 == 0) {
                plane.normal = {std::nanf(""), 0, 1};
            } else if (kind == 3) {
                // A height field's normals: slopes on a coarse lattice.
                const f64 sx = f64(i32(random() % 9) - 4) * cap / 4;
                const f64 sy = f64(i32(random() % 9) - 4) * cap / 4;
                plane.normal =
                    Unit(-sx * u[0] - sy * w[0] + axis[0], -sx * u[1] - sy * w[1] + axis[1],
                         -sx * u[2] - sy * w[2] + axis[2]);
            } else {
                const f64 t = std::acos(1 - unit(random) * (1 - std::cos(cap)));
                const f64 p = unit(random) * 2 * kPi;
                const f64 a = std::sin(t) * std::cos(p), b = std::sin(t) * std::sin(p);
                const f64 c = std::cos(t);
                plane.normal =
                    Unit(a * u[0] + b * w[0] + c * axis[0], a * u[1] + b * w[1] + c * axis[1],
                         a * u[2] + b * w[2] + c * axis[2]);
            }
            planes.push_back(plane);
        }
        const PlugOpposedNormals want = AllPairs(planes);
        const PlugOpposedNormals got = PlugMostOpposedNormals(planes);
        if (want.m_Least <= -0.99f) {
            EXPECT_LE(got.m_Least, -0.99f);
            continue;
        }
        EXPECT_EQ(got.m_Least, want.m_Least);
        EXPECT_EQ(got.m_J, want.m_J);
        EXPECT_EQ(got.m_I, want.m_I);
    }
    // No plane, and planes all NaN: no dot product below 1.
    const PlugOpposedNormals none = PlugMostOpposedNormals({});
    EXPECT_EQ(none.m_Least, 1.0f);
    const std::vector<GmPlane> nan(3, GmPlane{{std::nanf(""), 0, 0}, 0});
    EXPECT_EQ(PlugMostOpposedNormals(nan).m_Least, 1.0f);
}

} // namespace
