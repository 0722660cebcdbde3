// Meshes turned into visuals: the corner tolerances, the group averages and the joining rule,
// the ear clipper (faces the plain rule leaves cut inside them, the plain rule's cut kept where
// it stays inside, assimp's triangulation of the package's OBJ files), golden visuals of small
// meshes with the cache order off (cubes, a quad, an L-shaped hexagon, frames, blend shapes,
// tangents, texture sets, every skin size), the sprite visual, the limits that give no visual,
// and, with the cache order on, properties of real meshes: the same triangles, the same visual
// twice, and the cache miss ratio that meshoptimizer reaches itself.
#include "plug/model/MeshToVisual.h"

#include "core/base/ClassicBuffer.h"
#include "core/math/GmColor.h"
#include "platform/HostPath.h"
#include "plug/model/EarClipper.h"
#include "plug/model/MeshCleanup.h"
#include "plug/model/ObjReader.h"
#include "plug/model/PlugModel.h"
#include "plug/model/PlugModelMesh.h"
#include "plug/model/Reader3ds.h"
#include "plug/model/SubMesh.h"
#include "plug/shader/PlugMaterial.h"
#include "plug/visual/PlugBlendShapes.h"
#include "plug/visual/PlugVecMath.h"
#include "plug/visual/PlugVisualIndexed.h"
#include "plug/visual/PlugVisualSprite.h"
#include "system/file/ClassicBufferFile.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/support/EditableMeshes.h"
#include "tests/plug/support/ImportOracle.h"
#include "tests/plug/support/ModelTriangles.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <meshoptimizer.h>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Indices = std::vector<u16>;
using Triples = std::vector<u32>;

constexpr f32 kDegree = GmPi / 180.0f;

class MeshVisual : public CShaderFixture {};

CPlugModelMesh& Mesh(const CMwNodRef& held) {
    return static_cast<CPlugModelMesh&>(*held.Get());
}

using editmesh::AddPolygon;
using editmesh::MakeMesh;

CMwNodRef Convert(const CMwNodRef& mesh, bool optimize = false, CPlugMaterial* material = nullptr) {
    return CMwNodRef(MeshToVisual(Mesh(mesh), material, optimize));
}

CPlugVisualIndexedTriangles& Tri(const CMwNodRef& held) {
    EXPECT_TRUE(held && held->IsKindOf(CPlugVisualIndexedTriangles::s_ClassId));
    return static_cast<CPlugVisualIndexedTriangles&>(*held.Get());
}

// Vectors compared whole, and printed, as arrays.
using V3 = std::array<f32, 3>;
V3 A(const Vec3& v) {
    return {v.x, v.y, v.z};
}

Indices IndicesOf(CPlugVisualIndexed& visual) {
    u32 count = 0;
    const u16* data = nullptr;
    visual.GetIndexArray(&count, &data);
    return Indices(data, data + count);
}

std::vector<V3> PositionsOf(CPlugVisual3D& visual) {
    std::vector<V3> out;
    for (u32 i = 0; i < visual.GetOwnVertexCount(); ++i)
        out.push_back(A(visual.GetOwnVertices()[i].m_Position));
    return out;
}

void ExpectNear(const Vec3& got, const Vec3& want, f32 tolerance = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

Vec3 Normalized(const Vec3& v) {
    return plug_math::NormalizeAbove(v, GmEpsilonSq);
}

// A unit vector in the y-z plane, `degrees` from +z towards +y.
Vec3 Tilted(f32 degrees) {
    return {0.0f, std::sin(degrees * kDegree), std::cos(degrees * kDegree)};
}

// ---------------------------------------------------------------------------------------------
// Corner tolerances and averages

// Two triangles sharing vertex 0, every corner attribute on (normals, colours, two texture
// layers, tangents), all corners alike: each case changes corner 0 of the second triangle (or
// the position of its vertex 3) and asks whether it may share a vertex with corner 0 of the
// first (or with corner 1 of the second).
TEST_F(MeshVisual, CornerTolerances) {
    const PlugMeshTangents tangents{{1, 0, 0}, {0, 1, 0}};
    const struct {
        const char* Name;
        void (*Change)(CPlugModelMesh&);
        bool Compatible;
    } cases[] = {
        {"alike", [](CPlugModelMesh&) {}, true},
        {"normals 8 degrees apart", [](CPlugModelMesh& m) { m.SetPolygonNormal(1, 0, Tilted(8)); },
         true},
        {"normals 10 degrees apart",
         [](CPlugModelMesh& m) { m.SetPolygonNormal(1, 0, Tilted(10)); }, false},
        {"a normal slightly long",
         [](CPlugModelMesh& m) {
             m.SetPolygonNormal(1, 0, {0, 0, 1.001f});
         },
         true},
        {"a long normal 10 degrees apart",
         [](CPlugModelMesh& m) { m.SetPolygonNormal(1, 0, plug_math::Scale(Tilted(10), 1.5f)); },
         false},
        {"a normal too short",
         [](CPlugModelMesh& m) {
             m.SetPolygonNormal(1, 0, {0, 0, 0.000005f});
         },
         false},
        {"a NaN normal",
         [](CPlugModelMesh& m) {
             m.SetPolygonNormal(1, 0, {0, 0, NAN});
         },
         false},
        {"alpha 0.4 apart and red 0.1",
         [](CPlugModelMesh& m) {
             m.SetPolygonColor(1, 0, {0.3f, 0.4f, 0.6f, 0.6f});
         },
         true},
        {"alpha 0.45 apart",
         [](CPlugModelMesh& m) {
             m.SetPolygonColor(1, 0, {0.2f, 0.4f, 0.6f, 0.55f});
         },
         false},
        {"layer 1 0.0104 apart",
         [](CPlugModelMesh& m) {
             m.SetPolygonUv(1, 0, 1, {0.5104f, 0.5f});
         },
         true},
        {"layer 1 0.0106 apart",
         [](CPlugModelMesh& m) {
             m.SetPolygonUv(1, 0, 1, {0.5f, 0.5106f});
         },
         false},
        {"tangent U turned over",
         [](CPlugModelMesh& m) {
             m.SetPolygonTangents(1, 0, {{-1, 0.1f, 0}, {0, 1, 0}});
         },
         false},
        {"tangent V at a right angle",
         [](CPlugModelMesh& m) {
             m.SetPolygonTangents(1, 0, {{1, 0, 0}, {1, 0, 0}});
         },
         false},
        {"tangents turned a little",
         [](CPlugModelMesh& m) {
             m.SetPolygonTangents(1, 0, {{1, 0.9f, 0}, {-0.9f, 1, 0}});
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 0, 0}},
                                        {{0, 1, 2}, {0, 3, 4}});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsVertexNormal(true);
        mesh.SetPolyIsVertexColor(true);
        mesh.SetPolyVertexUvLayerCount(2);
        mesh.SetPolyIsVertexTangent(true);
        for (u32 p = 0; p < 2; ++p)
            for (u32 c = 0; c < 3; ++c) {
                mesh.SetPolygonNormal(p, c, {0, 0, 1});
                mesh.SetPolygonColor(p, c, {0.2f, 0.4f, 0.6f, 1.0f});
                mesh.SetPolygonUv(p, c, 0, {0.25f, 0.75f});
                mesh.SetPolygonUv(p, c, 1, {0.5f, 0.5f});
                mesh.SetPolygonTangents(p, c, tangents);
            }
        c.Change(mesh);
        EXPECT_EQ(AreCornersCompatible(mesh, 0, 0, 1, 0), c.Compatible);
        EXPECT_EQ(AreCornersCompatible(mesh, 1, 0, 0, 0), c.Compatible);
    }
    // Positions: vertex 3 moved off vertex 0, compared through corner 1 of the second triangle.
    for (const auto& [offset, compatible] : {std::pair{0.0104f, true}, std::pair{0.0106f, false}}) {
        const CMwNodRef held = MakeMesh(
            {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, offset}, {-1, 0, 0}}, {{0, 1, 2}, {0, 3, 4}});
        EXPECT_EQ(AreCornersCompatible(Mesh(held), 0, 0, 1, 1), compatible) << offset;
    }
}

// The normal test as the arc cosine states it, for normals of any length and angles spread across
// the limit: the cosine of two normals through Vec3::AngleBetweenUnit, or, when the cosine passes
// 1, that of their directions in double precision clamped to 1.
TEST_F(MeshVisual, NormalsAcrossTheLimitAsTheArcCosineJudges) {
    const f32 limit = kPlugCornerTolerances.m_Normal * GmPi * 0.01f + GmEpsilon;
    const auto judged = [&](const Vec3& a, const Vec3& b) {
        const f32 cosine = (a.x * b.x + a.y * b.y + a.z * b.z) * (1.0f - GmEpsilon);
        if (!(cosine > 1.0f))
            return Vec3::AngleBetweenUnit(a, b) <= limit;
        const double dot = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
        const double lengths =
            std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z) *
            std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z);
        return std::acos(f32(std::min(dot / lengths, 1.0)) * (1.0f - GmEpsilon)) <= limit;
    };
    const CMwNodRef held =
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsVertexNormal(true);
    u32 state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return f32(state >> 8) / f32(1u << 24);
    };
    u32 within = 0, apart = 0;
    for (const f32 length : {0.9999f, 1.0f, 1.00001f, 1.001f, 1.5f, 40.0f}) {
        for (u32 i = 0; i < 2000; ++i) {
            // The second normal turned from the first by an angle within 0.002 rad of the limit
            // (or anywhere up to twice the limit, one time in four), about a random axis.
            const f32 angle = i % 4 == 0 ? 2.0f * limit * next() : limit + 0.004f * (next() - 0.5f);
            const Vec3 first = plug_math::Scale(
                Normalized({next() - 0.5f, next() - 0.5f, next() - 0.5f + 1e-3f}), length);
            const Vec3 side = Normalized(plug_math::Cross(first, {next() - 0.5f, 1.0f, 0.3f}));
            const Vec3 second = plug_math::Add(plug_math::Scale(first, std::cos(angle)),
                                               plug_math::Scale(side, length * std::sin(angle)));
            mesh.SetPolygonNormal(0, 0, first);
            mesh.SetPolygonNormal(1, 0, second);
            const bool want = judged(first, second);
            ASSERT_EQ(AreCornersCompatible(mesh, 0, 0, 1, 0), want)
                << length << " " << angle << " (" << first.x << ", " << first.y << ", " << first.z
                << ") (" << second.x << ", " << second.y << ", " << second.z << ")";
            (want ? within : apart) += 1;
        }
    }
    // Both answers are met many times.
    EXPECT_GT(within, 2000u);
    EXPECT_GT(apart, 2000u);
}

// Corners of one vertex: those within the tolerances share a visual vertex taking their average;
// a single corner keeps its values as they are; a corner that matches two groups joins both and
// takes the later one's vertex.
TEST_F(MeshVisual, GroupsTakeTheirAverages) {
    // Triangles (0, 1, 2), (0, 3, 4), (0, 5, 6): vertex 0 shared by all three.
    const auto fan = [] {
        return MakeMesh(
            {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}},
            {{0, 1, 2}, {0, 3, 4}, {0, 5, 6}});
    };
    {
        SCOPED_TRACE("normals 8 degrees apart, then one of 16 degrees, and a long one alone");
        const CMwNodRef held = fan();
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsVertexNormal(true);
        const Vec3 normals[3] = {Tilted(0), Tilted(16), Tilted(8)};
        for (u32 p = 0; p < 3; ++p)
            for (u32 c = 0; c < 3; ++c)
                mesh.SetPolygonNormal(p, c, c == 0 ? normals[p] : Vec3{0, 0, 2});
        const CMwNodRef visual = Convert(held);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        // Vertex 0: group 0 (0 and 8 degrees), group 3 (16 and 8 degrees), the third corner
        // taking group 3's vertex. Every other corner is alone with its long normal.
        EXPECT_EQ(tri.GetOwnVertexCount(), 8u);
        EXPECT_EQ(IndicesOf(tri), (Indices{0, 1, 2, 3, 4, 5, 3, 6, 7}));
        const SPlugVertex3D* records = tri.GetOwnVertices();
        ExpectNear(records[0].m_Normal, Normalized(plug_math::Add(Tilted(0), Tilted(8))));
        ExpectNear(records[3].m_Normal, Normalized(plug_math::Add(Tilted(16), Tilted(8))));
        EXPECT_EQ(A(records[1].m_Normal), (V3{0, 0, 2}));
    }
    {
        SCOPED_TRACE("normals 10 degrees apart");
        const CMwNodRef held = fan();
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsVertexNormal(true);
        for (u32 p = 0; p < 3; ++p)
            for (u32 c = 0; c < 3; ++c)
                mesh.SetPolygonNormal(p, c, Tilted(10.0f * f32(p)));
        const CMwNodRef visual = Convert(held);
        EXPECT_EQ(IndicesOf(Tri(visual)), (Indices{0, 1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(A(Tri(visual).GetOwnVertices()[3].m_Normal), A(Tilted(10)));
    }
    {
        SCOPED_TRACE("colours within the tolerance, alpha 0.4 apart");
        const CMwNodRef held = fan();
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsVertexColor(true);
        mesh.SetPolyVertexUvLayerCount(1);
        for (u32 p = 0; p < 3; ++p)
            for (u32 c = 0; c < 3; ++c) {
                mesh.SetPolygonColor(p, c,
                                     {0.2f + 0.1f * f32(p), 0.4f, 0.6f, 1.0f - 0.4f * f32(p)});
                mesh.SetPolygonUv(p, c, 0, {0.004f * f32(p), 1.0f});
            }
        const CMwNodRef visual = Convert(held);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        // Polygon 2's colour is 0.8 from polygon 0's in alpha: it joins polygon 1's group only.
        EXPECT_EQ(IndicesOf(tri), (Indices{0, 1, 2, 0, 3, 4, 5, 6, 7}));
        const f32* shared = tri.GetOwnVertices()[0].m_Color;
        EXPECT_FLOAT_EQ(shared[0], 0.25f);
        EXPECT_FLOAT_EQ(shared[1], 0.4f);
        EXPECT_FLOAT_EQ(shared[3], 1.0f);
        ASSERT_EQ(tri.GetTexCoordSetCount(), 1u);
        const auto* uvs = reinterpret_cast<const Vec2*>(tri.m_TexCoordSets[0].m_Data.get());
        EXPECT_FLOAT_EQ(uvs[0].x, 0.002f);
        EXPECT_FLOAT_EQ(uvs[5].x, 0.008f);
        EXPECT_TRUE(tri.UseVertexColor());
    }
}

// Normals read from files are seldom exactly unit length: two corners of one vertex whose
// normals are a little long share a vertex when their directions are within the limit.
TEST_F(MeshVisual, NormalsNotOfUnitLength) {
    const struct {
        const char* Name;
        Vec3 First, Second;
        u32 Vertices;
    } cases[] = {
        {"alike, of length 1.001", plug_math::Scale(Tilted(0), 1.001f),
         plug_math::Scale(Tilted(0), 1.001f), 5},
        {"alike, off every axis, of length 1.21", {0.7f, -0.7f, 0.7f}, {0.7f, -0.7f, 0.7f}, 5},
        {"alike, of length 1e20 (its square past the float range)",
         plug_math::Scale(Tilted(30), 1e20f), plug_math::Scale(Tilted(30), 1e20f), 5},
        {"alike, of length 0.5 (short normals are not judged by direction)",
         plug_math::Scale(Tilted(0), 0.5f), plug_math::Scale(Tilted(0), 0.5f), 6},
        {"8 degrees apart, of length 1.5", plug_math::Scale(Tilted(0), 1.5f),
         plug_math::Scale(Tilted(8), 1.5f), 5},
        {"10 degrees apart, of length 1.5", plug_math::Scale(Tilted(0), 1.5f),
         plug_math::Scale(Tilted(10), 1.5f), 6},
        {"90 degrees apart, of length 1.001", plug_math::Scale(Tilted(0), 1.001f),
         plug_math::Scale(Tilted(90), 1.001f), 6},
        {"90 degrees apart, of length 2", plug_math::Scale(Tilted(0), 2),
         plug_math::Scale(Tilted(90), 2), 6},
        {"opposite, of length 2", plug_math::Scale(Tilted(0), 2), plug_math::Scale(Tilted(180), 2),
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Triangles (0, 1, 2) and (0, 3, 4): only vertex 0 has two corners.
        const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                                        {{0, 1, 2}, {0, 3, 4}});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsVertexNormal(true);
        for (u32 k = 0; k < 3; ++k) {
            mesh.SetPolygonNormal(0, k, c.First);
            mesh.SetPolygonNormal(1, k, c.Second);
        }
        const CMwNodRef visual = Convert(held);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        EXPECT_EQ(tri.GetOwnVertexCount(), c.Vertices);
        EXPECT_EQ(CountMeshVisualVertices(mesh), c.Vertices);
        if (c.Vertices == 5) {
            EXPECT_EQ(IndicesOf(tri), (Indices{0, 1, 2, 0, 3, 4}));
            ExpectNear(tri.GetOwnVertices()[0].m_Normal,
                       Normalized(plug_math::Add(c.First, c.Second)));
        } else {
            EXPECT_EQ(IndicesOf(tri), (Indices{0, 1, 2, 3, 4, 5}));
            EXPECT_EQ(A(tri.GetOwnVertices()[3].m_Normal), A(c.Second));
        }
    }
}

// U and V summed and normalised, then V' = normalize(N x U), U' = V' x N, V' turned over to
// follow V.
TEST_F(MeshVisual, TangentAverages) {
    const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 2}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsVertexTangent(true);
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolygonTangents(0, 0, {{1, 0, 1}, {0, -1, 0}});
    mesh.SetPolygonTangents(1, 0, {{1, 0, 0}, {0.1f, -1, 0}});
    mesh.SetPolygonNormal(0, 0, {0, 0, 1});
    mesh.SetPolygonNormal(1, 0, {0, 0, 1});
    const std::vector<PlugMeshCornerRef> corners = {GetMeshCornerRef(mesh, 0, 0),
                                                    GetMeshCornerRef(mesh, 1, 0)};
    const PlugMeshTangents both = AverageCornerTangents(mesh, corners, {0, 0, 1});
    ExpectNear(both.u, {1, 0, 0});
    ExpectNear(both.v, {0, -1, 0});
    // One corner: its own U and V, made orthogonal to the normal all the same.
    const PlugMeshTangents one =
        AverageCornerTangents(mesh, std::span(corners).first(1), {1, 0, 0});
    ExpectNear(one.v, {0, -1, 0});
    ExpectNear(one.u, {0, 0, 1});
    ExpectNear(AverageCornerNormal(mesh, corners), {0, 0, 1});
}

// ---------------------------------------------------------------------------------------------
// Ear clipping

// The clipping rule as it reads, the ring scanned from its start for every ear: the reference
// the tests hold the clipper to.
Triples PlainClip(const std::vector<Vec3>& p) {
    using namespace plug_math;
    const u32 n = u32(p.size());
    if (n < 3)
        return {};
    if (n == 3)
        return {0, 1, 2};
    std::vector<u32> ring(n);
    for (u32 i = 0; i < n; ++i)
        ring[i] = i;
    std::vector<Vec3> turn(n);
    std::vector<bool> computed(n), convex(n);
    // A convex corner turns against the polygon's area normal.
    Vec3 normal{0, 0, 0};
    for (u32 i = 0; i < n; ++i)
        normal = Add(normal, Cross(p[i], p[(i + 1) % n]));
    const Vec3 reference = Neg(normal);
    Triples out;
    while (ring.size() > 2) {
        const size_t m = ring.size();
        for (size_t k = 0; k < m; ++k) {
            const u32 i = ring[k];
            if (computed[i])
                continue;
            turn[i] = Cross(Sub(p[ring[(k + m - 1) % m]], p[i]), Sub(p[ring[(k + 1) % m]], p[i]));
            computed[i] = true;
            convex[i] = Dot(turn[i], reference) >= 0;
        }
        size_t ear = m;
        for (size_t k = 0; k < m && ear == m; ++k)
            if (convex[ring[k]] && !convex[ring[(k + 1) % m]])
                ear = k;
        if (ear == m) {
            for (size_t k = 2; k < m; ++k)
                out.insert(out.end(), {ring[0], ring[k - 1], ring[k]});
            break;
        }
        const u32 before = ring[(ear + m - 1) % m], after = ring[(ear + 1) % m];
        out.insert(out.end(), {before, ring[ear], after});
        computed[before] = computed[after] = false;
        ring.erase(ring.begin() + ptrdiff_t(ear));
    }
    return out;
}

// The clipper's triangles of a polygon, and the work it did into `work` when given.
Triples Clip(const std::vector<Vec3>& positions, u64* work = nullptr) {
    const CMwNodRef held = MakeMesh(positions, {});
    std::vector<u32> corners(positions.size());
    for (u32 c = 0; c < corners.size(); ++c)
        corners[c] = c;
    AddPolygon(Mesh(held), corners);
    Triples out = {99};
    const u64 tests = TriangulatePolygon(Mesh(held), 0, out);
    if (work)
        *work = tests;
    return out;
}

// Twice the signed area in the x-y plane of the triangles, and of the polygon.
double TwiceArea(const std::vector<Vec3>& p, const Triples& triangles) {
    double sum = 0;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const Vec3 &a = p[triangles[t]], &b = p[triangles[t + 1]], &c = p[triangles[t + 2]];
        sum +=
            (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
    }
    return sum;
}

double TwicePolygonArea(const std::vector<Vec3>& p) {
    double sum = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Vec3 &a = p[i], &b = p[(i + 1) % p.size()];
        sum += double(a.x) * b.y - double(b.x) * a.y;
    }
    return sum;
}

std::vector<Vec3> Rotated(const std::vector<Vec3>& p, size_t by) {
    std::vector<Vec3> out(p.begin() + ptrdiff_t(by), p.end());
    out.insert(out.end(), p.begin(), p.begin() + ptrdiff_t(by));
    return out;
}

// The triangles wound against the polygon in the x-y plane, and twice the area they cover
// counted without sign.
size_t Reversed(const std::vector<Vec3>& p, const Triples& triangles) {
    const double sign = TwicePolygonArea(p) < 0.0 ? -1.0 : 1.0;
    size_t reversed = 0;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3)
        reversed += sign * TwiceArea(p, {triangles[t], triangles[t + 1], triangles[t + 2]}) < 0.0;
    return reversed;
}

double TwiceCoveredArea(const std::vector<Vec3>& p, const Triples& triangles) {
    double sum = 0;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3)
        sum += std::fabs(TwiceArea(p, {triangles[t], triangles[t + 1], triangles[t + 2]}));
    return sum;
}

// The triangles a face gives on the visual road: one polygon of those corners converted with the
// cache order off, whose visual vertices are then the corners in order.
Triples VisualTriangles(const std::vector<Vec3>& positions) {
    const CMwNodRef held = MakeMesh(positions, {});
    std::vector<u32> corners(positions.size());
    std::iota(corners.begin(), corners.end(), 0u);
    AddPolygon(Mesh(held), corners);
    const CMwNodRef visual = Convert(held);
    if (!visual)
        return {};
    const Indices indices = IndicesOf(Tri(visual));
    return Triples(indices.begin(), indices.end());
}

TEST_F(MeshVisual, TriangulatePolygonCases) {
    const std::vector<Vec3> ell = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0},
                                   {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    // Rows marked `Mended` are faces whose cut by the plain rule turns a triangle over and covers
    // ground outside them; an empty list of triangles holds a row to its area and facing only.
    const struct {
        const char* Name;
        std::vector<Vec3> Positions;
        Triples Triangles;
        bool Mended = false;
    } cases[] = {
        {"a corner", {{0, 0, 0}}, {}},
        {"two corners", {{0, 0, 0}, {1, 0, 0}}, {}},
        {"a triangle, even degenerate", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 1, 2}},
        {"a convex quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}},
        {"a quad wound the other way",
         {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}},
         {0, 1, 2, 0, 2, 3}},
        // The ear before the notch, then the one before it, then a fan of the rest.
        {"an L-shaped hexagon", ell, {1, 2, 3, 0, 1, 3, 0, 3, 4, 0, 4, 5}},
        // Starting at the notch: the first corner is reflex, the first ear the ring's last.
        {"the hexagon from its notch", Rotated(ell, 3), {4, 5, 0, 3, 4, 0, 0, 1, 2, 0, 2, 3}},
        {"a dart", {{0, 0, 0}, {2, 1, 0}, {0, 2, 0}, {0.5f, 1, 0}}, {1, 2, 3, 0, 1, 3}},
        {"collinear corners", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {0, 1, 2, 0, 2, 3}},
        // A notched pentagon whose first corner does not turn: the flags follow the polygon's
        // area, whatever its first corner.
        {"a notch, the first corner on a straight edge",
         {{30, 2, 0}, {30, 0, 0}, {34, 0, 0}, {34, 4, 0}, {32, 1, 0}, {30, 4, 0}},
         {2, 3, 4, 1, 2, 4, 0, 1, 4, 0, 4, 5}},
        {"a notch, the first corner repeated",
         {{30, 0, 0}, {30, 0, 0}, {34, 0, 0}, {34, 4, 0}, {32, 1, 0}, {30, 4, 0}},
         {2, 3, 4, 1, 2, 4, 0, 1, 4, 0, 4, 5}},
        // Corner 2 comes before reflex corner 3, but its triangle holds reflex corner 0: the
        // first ear is corner 4, before corner 0.
        {"the smallest pentagon the plain rule leaves",
         editmesh::NotchedPentagon(),
         {3, 4, 0, 2, 3, 0, 0, 1, 2},
         true},
        {"a side panel with two wheel arches", editmesh::ArchedSidePanel(), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Triples got = Clip(c.Positions);
        if (!c.Triangles.empty() || c.Positions.size() < 3) {
            EXPECT_EQ(got, c.Triangles);
        }
        const Triples plain = PlainClip(c.Positions);
        if (c.Mended) {
            EXPECT_GT(Reversed(c.Positions, plain), 0u);
        } else {
            EXPECT_EQ(got, plain);
        }
        if (c.Positions.size() > 3) {
            EXPECT_EQ(got.size(), 3 * (c.Positions.size() - 2));
            EXPECT_EQ(Reversed(c.Positions, got), 0u);
            EXPECT_DOUBLE_EQ(TwiceCoveredArea(c.Positions, got),
                             std::fabs(TwicePolygonArea(c.Positions)));
        }
        // The visual road cuts the face the same way.
        if (c.Positions.size() >= 3) {
            EXPECT_EQ(VisualTriangles(c.Positions), got);
        }
    }
}

// Two thousand random simple faces of 5 to 12 corners, as modellers write n-gons: every one is cut
// into triangles that cover it exactly, none turned over, on the visual road as well, where the
// plain rule leaves a good part of them. Their collision road is MeshToSurfacesTest's.
TEST_F(MeshVisual, RandomSimpleFacesStayInside) {
    std::mt19937 random(5);
    size_t plainLeaves = 0;
    for (u32 round = 0; round < 2000; ++round) {
        const std::vector<Vec3> p = editmesh::RandomSimplePolygon(random, 5 + random() % 8);
        SCOPED_TRACE(round);
        const Triples got = Clip(p);
        ASSERT_EQ(got.size(), 3 * (p.size() - 2));
        EXPECT_EQ(Reversed(p, got), 0u);
        EXPECT_NEAR(TwiceCoveredArea(p, got), std::fabs(TwicePolygonArea(p)), 1e-5);
        const Triples plain = PlainClip(p);
        if (Reversed(p, plain) != 0)
            ++plainLeaves;
        else
            EXPECT_EQ(got, plain);
        EXPECT_EQ(VisualTriangles(p), got);
    }
    EXPECT_GT(plainLeaves, 200u);
}

// Star polygons of random radii (concave, in a plane or bent out of it) and random corner soups:
// on the planar stars the triangles cover the polygon exactly and none is turned over, and where
// the plain scan's triangles do too, the clipper gives those; the work stays within its bound. A
// comb of 300 teeth keeps its exact area.
TEST_F(MeshVisual, TriangulateMatchesThePlainScanWhereItStaysInside) {
    std::mt19937 random(11);
    const auto unit = [&] { return f32(random() % 100000) / 100000.0f; };
    for (u32 round = 0; round < 600; ++round) {
        const u32 n = 4 + random() % 60;
        std::vector<Vec3> p(n);
        const bool planar = round % 3 != 2, soup = round % 7 == 6;
        for (u32 i = 0; i < n; ++i) {
            const f32 angle = 2.0f * GmPi * f32(i) / f32(n);
            const f32 radius = 0.2f + unit();
            p[i] = soup ? Vec3{unit(), unit(), unit()}
                        : Vec3{radius * std::cos(angle), radius * std::sin(angle),
                               planar ? 0.0f : 0.3f * unit()};
        }
        u64 work = 0;
        const Triples got = Clip(p, &work);
        EXPECT_EQ(got.size(), 3 * (n - 2));
        EXPECT_LE(work, EarClipper::WorkBound(n)) << "round " << round;
        if (planar && !soup) {
            EXPECT_EQ(Reversed(p, got), 0u) << "round " << round;
            EXPECT_NEAR(TwiceCoveredArea(p, got), TwicePolygonArea(p), 1e-4) << "round " << round;
            const Triples plain = PlainClip(p);
            if (Reversed(p, plain) == 0) {
                EXPECT_EQ(got, plain) << "round " << round;
            }
        }
    }
    // Teeth of heights 5, 6 and 7 by turns, each up its left side and down its right one, on a
    // spine along y = -1.
    std::vector<Vec3> comb;
    const u32 teeth = 300;
    for (u32 t = 0; t < teeth; ++t) {
        const f32 height = 5.0f + f32(t % 3);
        comb.insert(comb.end(), {{f32(2 * t), 0, 0},
                                 {f32(2 * t), height, 0},
                                 {f32(2 * t + 1), height, 0},
                                 {f32(2 * t + 1), 0, 0}});
    }
    comb.insert(comb.end(), {{f32(2 * teeth - 1), -1, 0}, {0, -1, 0}});
    std::reverse(comb.begin(), comb.end());
    u64 work = 0;
    const Triples got = Clip(comb, &work);
    EXPECT_EQ(got, PlainClip(comb));
    // A few cells and corners a corner: the thin triangles along the row of notches look only
    // at the cells they cross.
    EXPECT_LE(work, 16u * comb.size());
    EXPECT_EQ(Reversed(comb, got), 0u);
    EXPECT_NEAR(TwiceCoveredArea(comb, got), TwicePolygonArea(comb),
                1e-6 * std::fabs(TwicePolygonArea(comb)));
}

// A ring over three points, wound one way for its first half and the other way back: its first
// ear is by turns the ring's first corner and its last, with no ear between them, as in an
// uncleaned OBJ face whose corners go round a triangle and back. A search from the ring's start
// would cross the whole ring for every other ear (some four million tests at 4 094 corners); the
// clipper makes a few tests a corner and still cuts the ring as the plain scan does.
TEST_F(MeshVisual, TriangulateRingWithEarsAtBothEndsInFewTests) {
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    for (const u32 half : {100u, 682u}) {
        SCOPED_TRACE(half);
        std::vector<Vec3> p = {a, c};
        for (u32 k = 0; k < half; ++k)
            p.insert(p.end(), {a, b, c});
        for (u32 k = 0; k < half; ++k)
            p.insert(p.end(), {a, c, b});
        const u32 n = u32(p.size());
        u64 work = 0;
        const Triples got = Clip(p, &work);
        EXPECT_EQ(got.size(), 3 * (n - 2));
        EXPECT_LE(work, 8u * n);
        if (half == 100) {
            EXPECT_EQ(got, PlainClip(p));
        }
    }
}

// With the work of ear tests limited to a corner's worth, a comb of 50 teeth stops its tests at
// the bound: the rest of it is cut by the plain rule, still into n - 2 triangles, and the visual
// conversion says so in one line. The limit back, the comb is cut inside itself.
TEST_F(MeshVisual, TriangulateWorkStopsAtItsBound) {
    struct SRestore {
        ~SRestore() {
            EarClipper::SetWorkLimit(EarClipper::s_WorkPerCorner, EarClipper::s_WorkBase);
        }
    } restore;
    std::vector<Vec3> comb;
    for (u32 t = 0; t < 50; ++t)
        comb.insert(comb.end(), {{f32(2 * t), 0, 0},
                                 {f32(2 * t), 5, 0},
                                 {f32(2 * t + 1), 5, 0},
                                 {f32(2 * t + 1), 0, 0}});
    comb.insert(comb.end(), {{99, -1, 0}, {0, -1, 0}});
    std::reverse(comb.begin(), comb.end());
    const u32 n = u32(comb.size());
    EarClipper::SetWorkLimit(1, 0);
    u64 work = 0;
    const Triples got = Clip(comb, &work);
    EXPECT_EQ(got.size(), 3 * (n - 2));
    EXPECT_GT(work, EarClipper::WorkLimit(n));
    EXPECT_LE(work, EarClipper::WorkBound(n));
    const CLogWatch log;
    EXPECT_EQ(VisualTriangles(comb).size(), 3 * (n - 2));
    EXPECT_NE(log.Since().find("MeshToVisual: 1 polygons too intricate for the bound of their "
                               "ear tests"),
              std::string::npos)
        << log.Since();
    EarClipper::SetWorkLimit(EarClipper::s_WorkPerCorner, EarClipper::s_WorkBase);
    EXPECT_EQ(Reversed(comb, Clip(comb)), 0u);
}

// The model of an OBJ or 3DS file of the package (by its folder), or null.
CMwNodRef ReadModelFile(const std::string& path) {
    CClassicBufferFile file;
    if (file.Open(CClassicWideString(platform::FromHostPath(path).c_str()), false, false, false,
                  false) != 1)
        return CMwNodRef();
    CMwNodRef model(path.find("/3DS/") != std::string::npos ? Read3ds(file, Model3dsReadContext())
                                                            : ReadObj(file));
    file.Close();
    return model;
}

// Every mesh of a model, nodes in pre-order, every level of every lod mesh.
std::vector<CPlugModelMesh*> MeshesOf(const CMwNodRef& model) {
    std::vector<CPlugModelMesh*> out;
    std::vector<const CPlugModelTree*> nodes{static_cast<CPlugModel*>(model.Get())->GetModelTree()};
    while (!nodes.empty()) {
        const CPlugModelTree* node = nodes.back();
        nodes.pop_back();
        if (!node)
            continue;
        for (u32 l = 0; l < node->m_LodMeshes.m_Count; ++l)
            if (const CPlugModelLodMesh* lod = node->m_LodMeshes.m_Items[l])
                for (u32 level = 0; level < lod->GetLevelCount(); ++level)
                    for (u32 i = 0; i < lod->m_Levels[level].m_Meshes.size(); ++i)
                        if (CPlugModelMesh* mesh = lod->GetLevelMesh(level, i))
                            out.push_back(mesh);
        for (u32 c = node->GetChildCount(); c-- > 0;)
            nodes.push_back(node->GetChild(c));
    }
    return out;
}

double TriangleArea(const Vec3& a, const Vec3& b, const Vec3& c) {
    const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double x = e1[1] * e2[2] - e1[2] * e2[1], y = e1[2] * e2[0] - e1[0] * e2[2],
                 z = e1[0] * e2[1] - e1[1] * e2[0];
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

// The area of a mesh's polygons as the clipper cuts them, and their triangle count.
std::pair<double, u64> ClippedArea(const CPlugModelMesh& mesh) {
    double area = 0;
    u64 count = 0;
    Triples triangles;
    for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
        TriangulatePolygon(mesh, p, triangles);
        const PlugMeshGroup& group = mesh.GetPolygonGroup(p);
        const u32 first = mesh.GetPolygonCorner(p, 0);
        const auto at = [&](u32 c) { return mesh.m_Vertices[group.m_Vertices[first + c]]; };
        for (size_t t = 0; t < triangles.size(); t += 3)
            area += TriangleArea(at(triangles[t]), at(triangles[t + 1]), at(triangles[t + 2]));
        count += triangles.size() / 3;
    }
    return {area, count};
}

// The package's OBJ faces, clipped, cover what assimp's triangulation covers: the concave face
// of 66 corners gives 64 triangles of its area (a fan from its first corner would cover 3.22),
// and every file the same total area as assimp's triangles.
TEST_F(MeshVisual, ClippedObjFacesCoverAssimpsTriangles) {
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(modeltri::kModelFolder) / "OBJ"))
        if (entry.path().extension() == ".obj")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    u32 compared = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const CMwNodRef model = ReadModelFile(path);
        ASSERT_TRUE(model);
        double area = 0;
        u64 triangles = 0;
        for (const CPlugModelMesh* mesh : MeshesOf(model)) {
            const auto [a, t] = ClippedArea(*mesh);
            area += a;
            triangles += t;
        }
        importoracle::Figures theirs;
        if (!importoracle::AssimpFigures(path, importoracle::AssimpRead::Triangulate, theirs,
                                         nullptr) ||
            theirs.triangles == 0)
            continue;
        ++compared;
        EXPECT_EQ(triangles, theirs.triangles);
        EXPECT_NEAR(area, theirs.area, 1e-5 * theirs.area);
        if (path.ends_with("concave_polygon.obj")) {
            EXPECT_EQ(triangles, 64u);
            EXPECT_NEAR(area, 0.245497, 1e-6);
        }
    }
    EXPECT_GE(compared, 15u);
}

// ---------------------------------------------------------------------------------------------
// Golden visuals, cache order off

// The cube's corners: bit 0 of the number is x, bit 1 y, bit 2 z, each -1 or 1.
std::vector<Vec3> CubeCorners() {
    std::vector<Vec3> out;
    for (u32 v = 0; v < 8; ++v)
        out.push_back({v & 1 ? 1.0f : -1.0f, v & 2 ? 1.0f : -1.0f, v & 4 ? 1.0f : -1.0f});
    return out;
}

const std::vector<std::vector<u32>> kCubeFaces = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                                  {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
const Vec3 kCubeNormals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

TEST_F(MeshVisual, CubeByItsNormals) {
    {
        SCOPED_TRACE("a normal per face");
        const CMwNodRef held = MakeMesh(CubeCorners(), kCubeFaces);
        Mesh(held).SetPolyIsVertexNormal(true);
        for (u32 p = 0; p < 6; ++p)
            for (u32 c = 0; c < 4; ++c)
                Mesh(held).SetPolygonNormal(p, c, kCubeNormals[p]);
        const CMwNodRef visual = Convert(held);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        ASSERT_EQ(tri.GetOwnVertexCount(), 24u);
        Indices expected;
        for (u16 p = 0; p < 6; ++p)
            for (u16 k : {0, 1, 2, 0, 2, 3})
                expected.push_back(u16(4 * p + k));
        EXPECT_EQ(IndicesOf(tri), expected);
        for (u32 j = 0; j < 24; ++j) {
            EXPECT_EQ(A(tri.GetOwnVertices()[j].m_Position),
                      A(CubeCorners()[kCubeFaces[j / 4][j % 4]]));
            EXPECT_EQ(A(tri.GetOwnVertices()[j].m_Normal), A(kCubeNormals[j / 4]));
            EXPECT_EQ(std::vector<f32>(tri.GetOwnVertices()[j].m_Color,
                                       tri.GetOwnVertices()[j].m_Color + 4),
                      (std::vector<f32>{1, 1, 1, 1}));
        }
        EXPECT_FALSE(tri.UseVertexColor());
        EXPECT_TRUE(tri.IsGeometryStatic());
        EXPECT_TRUE(tri.IsIndexationStatic());
        EXPECT_TRUE(tri.m_Flags & CPlugVisual::s_PendingGeometryBit);
        EXPECT_EQ(A(tri.m_BBoxCenter), (V3{0, 0, 0}));
        EXPECT_EQ(A(tri.m_BBoxHalfDiag), (V3{1, 1, 1}));
        EXPECT_TRUE(tri.m_SubVisuals.empty());
        EXPECT_EQ(tri.GetTexCoordSetCount(), 0u);
        EXPECT_EQ(tri.GetSkinIndexCount(), 0u);
        EXPECT_EQ(tri.GetBlendShapes(), nullptr);
    }
    // One normal per vertex, or none (the face normals summed at each vertex): eight vertices,
    // numbered as the faces first meet them.
    const std::vector<u32> firstMet = {1, 3, 7, 5, 0, 4, 6, 2};
    const Indices shared = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 7, 6, 2, 7, 2, 1,
                            4, 0, 3, 4, 3, 5, 5, 3, 2, 5, 2, 6, 4, 7, 1, 4, 1, 0};
    for (const bool normals : {true, false}) {
        SCOPED_TRACE(normals ? "a normal per vertex" : "no normals");
        const CMwNodRef held = MakeMesh(CubeCorners(), kCubeFaces);
        if (normals) {
            Mesh(held).SetPolyIsVertexNormal(true);
            for (u32 p = 0; p < 6; ++p)
                for (u32 c = 0; c < 4; ++c)
                    Mesh(held).SetPolygonNormal(p, c, Normalized(CubeCorners()[kCubeFaces[p][c]]));
        }
        const CMwNodRef visual = Convert(held);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        ASSERT_EQ(tri.GetOwnVertexCount(), 8u);
        EXPECT_EQ(IndicesOf(tri), shared);
        for (u32 j = 0; j < 8; ++j) {
            const Vec3 corner = CubeCorners()[firstMet[j]];
            EXPECT_EQ(A(tri.GetOwnVertices()[j].m_Position), A(corner));
            ExpectNear(tri.GetOwnVertices()[j].m_Normal, Normalized(corner));
        }
    }
}

// Two quads sharing an edge, a polygon of two corners and a pentagon with a notch, positions only:
// the triangles in polygon order, the vertices in the order their corners are first met, the two
// corners giving vertices that no triangle uses.
TEST_F(MeshVisual, PolygonOrderAndFirstMetNumbering) {
    const CMwNodRef held = MakeMesh({{0, 0, 0},
                                     {1, 0, 0},
                                     {2, 0, 0},
                                     {0, 1, 0},
                                     {1, 1, 0},
                                     {2, 1, 0},
                                     {1, 0.6f, 0},
                                     {3, 3, 3},
                                     {4, 4, 4}},
                                    {{1, 2, 5, 4}, {0, 1, 4, 3}, {7, 8}, {0, 2, 5, 6, 3}});
    const CMwNodRef visual = Convert(held);
    CPlugVisualIndexedTriangles& tri = Tri(visual);
    EXPECT_EQ(PositionsOf(tri), (std::vector<V3>{{1, 0, 0},
                                                 {2, 0, 0},
                                                 {2, 1, 0},
                                                 {1, 1, 0},
                                                 {0, 0, 0},
                                                 {0, 1, 0},
                                                 {3, 3, 3},
                                                 {4, 4, 4},
                                                 {1, 0.6f, 0}}));
    // The pentagon (visual 4, 1, 2, 8, 5) loses the ear before its notch, then is fanned.
    EXPECT_EQ(IndicesOf(tri),
              (Indices{0, 1, 2, 0, 2, 3, 4, 0, 3, 4, 3, 5, 1, 2, 8, 4, 1, 8, 4, 8, 5}));
    // No normals: each vertex has its faces' normal; the two-corner polygon has none.
    for (u32 j : {0u, 1u, 4u, 8u})
        EXPECT_EQ(A(tri.GetOwnVertices()[j].m_Normal), (V3{0, 0, 1})) << j;
    EXPECT_EQ(A(tri.GetOwnVertices()[6].m_Normal), (V3{0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Frames, blend shapes, tangents, texture sets, skins

// A material whose shader asks for both tangents (not one the mesh holds: nothing updates it).
CMwNodRef TangentMaterial() {
    CMwNodRef material(new CPlugMaterial);
    const CMwNodRef shader(new CTestShader);
    static_cast<CTestShader&>(*shader.Get()).m_RequirementFlags =
        CPlugShader::s_ReqTangentU | CPlugShader::s_ReqTangentV;
    static_cast<CPlugMaterial&>(*material.Get())
        .SetDeviceShader(static_cast<CPlugShader*>(shader.Get()), 0);
    return material;
}

// A unit square as two triangles whose normals are 20 degrees apart, so that vertices 0 and 2
// give two visual vertices each: six in all, numbered 0, 1, 2 (vertices 0, 1, 2), 3, 4, 5
// (vertices 0, 2, 3). Tangents, one texture layer, two influences.
CMwNodRef SplitSquare() {
    const CMwNodRef held =
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyIsVertexNormal(true);
    mesh.SetPolyIsVertexTangent(true);
    mesh.SetPolyVertexUvLayerCount(1);
    for (u32 p = 0; p < 2; ++p)
        for (u32 c = 0; c < 3; ++c) {
            mesh.SetPolygonNormal(p, c, Tilted(20.0f * f32(p)));
            mesh.SetPolygonTangents(p, c, {{1, 0, 0}, {0, 1, 0}});
            mesh.SetPolygonUv(p, c, 0, {f32(p), f32(c)});
        }
    mesh.SetVertexInfluenceCount(2);
    mesh.SetBoneCount(2);
    for (u32 v = 0; v < 4; ++v) {
        mesh.SetVertexBone(v, 1, 1);
        mesh.SetVertexWeight(v, 0, 0.5f);
    }
    return held;
}

// Three frames: 3n records, a sub-visual per frame, the frames after the first with their row's
// positions and face normals, the first frame's colour, texture coordinates and tangents. The
// first frame's records keep the base positions and the corner normals (row 0 is not read).
// With frames there is no skin.
TEST_F(MeshVisual, Frames) {
    const CMwNodRef held = SplitSquare();
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetFrameCount(3);
    for (u32 v = 0; v < 4; ++v) {
        const Vec3 p = mesh.m_Vertices[v];
        mesh.SetFrameVertex(0, v, {9, 9, 9});
        mesh.SetFrameVertex(1, v, {p.x + 5, p.y, p.z});
        // Turned a quarter about x: the faces then look along -y.
        mesh.SetFrameVertex(2, v, {p.x, 0, p.y});
    }
    const CMwNodRef material = TangentMaterial();
    const CMwNodRef visual = Convert(held, false, static_cast<CPlugMaterial*>(material.Get()));
    CPlugVisualIndexedTriangles& tri = Tri(visual);
    ASSERT_EQ(tri.GetOwnVertexCount(), 18u);
    EXPECT_EQ(IndicesOf(tri), (Indices{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(tri.m_SubVisuals.size(), 3u);
    for (u32 f = 0; f < 3; ++f) {
        EXPECT_EQ(tri.m_SubVisuals[f].m_FirstVertex, 6 * f);
        EXPECT_EQ(tri.m_SubVisuals[f].m_FirstIndex, 0u);
        EXPECT_EQ(tri.m_SubVisuals[f].m_IndexCount, 6u);
    }
    const u32 vertexOf[6] = {0, 1, 2, 0, 2, 3};
    const SPlugVertex3D* records = tri.GetOwnVertices();
    const auto* uvs = reinterpret_cast<const Vec2*>(tri.m_TexCoordSets.at(0).m_Data.get());
    ASSERT_EQ(tri.m_TangentU.size(), 18u);
    ASSERT_EQ(tri.m_TangentV.size(), 18u);
    for (u32 j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        const Vec3 p = mesh.m_Vertices[vertexOf[j]];
        EXPECT_EQ(A(records[j].m_Position), A(p));
        EXPECT_EQ(A(records[j].m_Normal), A(Tilted(j < 3 ? 0.0f : 20.0f)));
        EXPECT_EQ(A(records[j + 6].m_Position), (V3{p.x + 5, p.y, p.z}));
        EXPECT_EQ(A(records[j + 12].m_Position), (V3{p.x, 0, p.y}));
        ExpectNear(records[j + 6].m_Normal, {0, 0, 1});
        ExpectNear(records[j + 12].m_Normal, {0, -1, 0});
        for (u32 f = 1; f < 3; ++f) {
            EXPECT_EQ(std::memcmp(records[j + 6 * f].m_Color, records[j].m_Color, 16), 0);
            EXPECT_EQ(uvs[j + 6 * f].x, uvs[j].x);
            EXPECT_EQ(uvs[j + 6 * f].y, uvs[j].y);
            EXPECT_EQ(A(tri.m_TangentU[j + 6 * f]), A(tri.m_TangentU[j]));
            EXPECT_EQ(A(tri.m_TangentV[j + 6 * f]), A(tri.m_TangentV[j]));
        }
    }
    EXPECT_EQ(tri.GetSkinIndexCount(), 0u);
    EXPECT_EQ(tri.m_Skin, nullptr);
    // One frame: one sub-visual, n records.
    mesh.SetFrameCount(1);
    const CMwNodRef single = Convert(held);
    EXPECT_EQ(Tri(single).GetOwnVertexCount(), 6u);
    ASSERT_EQ(Tri(single).m_SubVisuals.size(), 1u);
    EXPECT_EQ(Tri(single).m_SubVisuals[0].m_IndexCount, 6u);
}

// Tangents: orthogonalised around the group's normal; without corner normals around the
// vertex's face normal; none without a material asking for them or without mesh tangents.
TEST_F(MeshVisual, Tangents) {
    const CMwNodRef material = TangentMaterial();
    auto* asking = static_cast<CPlugMaterial*>(material.Get());
    {
        const CMwNodRef held = SplitSquare();
        const CMwNodRef visual = Convert(held, false, asking);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        ASSERT_EQ(tri.m_TangentU.size(), 6u);
        ExpectNear(tri.m_TangentU[0], {1, 0, 0});
        ExpectNear(tri.m_TangentV[0], {0, 1, 0});
        // Around a normal tilted 20 degrees towards +y, V leans with it.
        ExpectNear(tri.m_TangentU[3], {1, 0, 0});
        ExpectNear(tri.m_TangentV[3], {0, std::cos(20 * kDegree), -std::sin(20 * kDegree)});
        EXPECT_TRUE(Tri(Convert(held)).m_TangentU.empty());
        Mesh(held).SetPolyIsVertexTangent(false);
        EXPECT_TRUE(Tri(Convert(held, false, asking)).m_TangentV.empty());
    }
    {
        // No corner normals: the square's face normal, +z, for every vertex. Corner 0 of the first
        // triangle has tangents of its own (V turned over): alone in its group (its texture
        // coordinates split vertices 0 and 2 anyway), it keeps U's direction and V's side.
        const CMwNodRef held = SplitSquare();
        Mesh(held).SetPolyIsVertexNormal(false);
        Mesh(held).SetPolygonTangents(0, 0, {{1, 0, 1}, {0, -1, 0}});
        const CMwNodRef visual = Convert(held, false, asking);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        ASSERT_EQ(tri.GetOwnVertexCount(), 6u);
        ExpectNear(tri.GetOwnVertices()[0].m_Normal, {0, 0, 1});
        ExpectNear(tri.m_TangentU[0], {1, 0, 0});
        ExpectNear(tri.m_TangentV[0], {0, -1, 0});
        ExpectNear(tri.m_TangentU[3], {1, 0, 0});
        ExpectNear(tri.m_TangentV[3], {0, 1, 0});
    }
}

// The texture sets: one per mesh layer with the groups' mean coordinates, or, for a mesh with
// exactly one material, as many as its shaders' updated count, those past the mesh's layers
// zero.
TEST_F(MeshVisual, TextureSets) {
    const CMwNodRef held = SplitSquare();
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetPolyVertexUvLayerCount(2);
    mesh.SetPolygonUv(1, 1, 1, {0.5f, 0.25f});
    {
        const CMwNodRef visual = Convert(held);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        ASSERT_EQ(tri.GetTexCoordSetCount(), 2u);
        const auto* second = reinterpret_cast<const Vec2*>(tri.m_TexCoordSets[1].m_Data.get());
        EXPECT_EQ(tri.m_TexCoordSets[1].m_Format, 0u);
        EXPECT_EQ(tri.m_TexCoordSets[1].m_Count, 6u);
        EXPECT_EQ(second[4].x, 0.5f);
        EXPECT_EQ(second[4].y, 0.25f);
    }
    const CMwNodRef material(new CPlugMaterial);
    const CMwNodRef shader(new CTestShader);
    const CMwNodRef layer(new CPlugBitmapApply);
    static_cast<CPlugBitmapApply&>(*layer.Get()).m_TexCoordIndex = 2;
    static_cast<CTestShader&>(*shader.Get()).AddLayer(static_cast<CPlugBitmapApply*>(layer.Get()));
    static_cast<CPlugMaterial&>(*material.Get())
        .SetDeviceShader(static_cast<CPlugShader*>(shader.Get()), 0);
    mesh.SetMaterialCount(1);
    mesh.SetMaterial(0, static_cast<CPlugMaterial*>(material.Get()));
    const CMwNodRef visual = Convert(held);
    CPlugVisualIndexedTriangles& tri = Tri(visual);
    ASSERT_EQ(tri.GetTexCoordSetCount(), 3u);
    const auto* third = reinterpret_cast<const f32*>(tri.m_TexCoordSets[2].m_Data.get());
    EXPECT_TRUE(std::all_of(third, third + 12, [](f32 x) { return x == 0.0f; }));
    const auto* second = reinterpret_cast<const Vec2*>(tri.m_TexCoordSets[1].m_Data.get());
    EXPECT_EQ(second[4].x, 0.5f);
}

// Blend shapes without frames: the mesh's blend-shape id, rest positions and normals of every
// visual vertex, blended normals off, per shape every visual vertex of its mesh vertices with
// one key per mesh target ({target position, zero normal} for each), weights 0, the visual as
// owner. With the cache order on the vertex numbers follow the records.
TEST_F(MeshVisual, BlendShapes) {
    const CMwNodRef held = SplitSquare();
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetVertexInfluenceCount(0);
    mesh.SetBlendShapesId(CMwId::FromName("Face"));
    mesh.SetBlendShapeCount(2);
    mesh.SetBlendShapeId(0, CMwId::FromName("Smile"));
    mesh.SetBlendShapeVertexCount(0, 2);
    mesh.m_BlendShapes[0].m_Vertices = {2, 3};
    mesh.SetBlendShapeTargetCount(0, 2);
    mesh.m_BlendShapes[0].m_Targets[0] = {0.5f, {{1, 1, 0.5f}, {0, 1, 0.5f}}};
    mesh.m_BlendShapes[0].m_Targets[1] = {1.0f, {{1, 1, 1}, {0, 1, 1}}};
    mesh.SetBlendShapeId(1, CMwId::FromName("Blink"));
    mesh.SetBlendShapeVertexCount(1, 1);
    mesh.m_BlendShapes[1].m_Vertices = {1};
    mesh.SetBlendShapeTargetCount(1, 1);
    mesh.m_BlendShapes[1].m_Targets[0] = {1.0f, {{2, 0, 0}}};
    for (const bool optimize : {false, true}) {
        SCOPED_TRACE(optimize ? "cache order" : "polygon order");
        const CMwNodRef visual = Convert(held, optimize);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        EXPECT_FALSE(tri.IsGeometryStatic());
        CPlugBlendShapes* shapes = tri.GetBlendShapes();
        ASSERT_NE(shapes, nullptr);
        EXPECT_EQ(shapes->m_Visual, &tri);
        EXPECT_EQ(shapes->m_Id, CMwId::FromName("Face"));
        EXPECT_EQ(shapes->m_IsBlendNormals, 0u);
        ASSERT_EQ(shapes->m_RestVertices.size(), 6u);
        for (u32 j = 0; j < 6; ++j) {
            EXPECT_EQ(A(shapes->m_RestVertices[j].m_Position),
                      A(tri.GetOwnVertices()[j].m_Position));
            EXPECT_EQ(A(shapes->m_RestVertices[j].m_Normal), A(tri.GetOwnVertices()[j].m_Normal));
        }
        ASSERT_EQ(shapes->m_Targets.size(), 2u);
        ASSERT_EQ(shapes->m_BlendVals.m_Count, 2u);
        EXPECT_EQ(shapes->m_BlendVals[0], 0.0f);
        const PlugBlendTarget& smile = shapes->m_Targets[0];
        EXPECT_EQ(smile.m_Name, CMwId::FromName("Smile"));
        // Vertex 2 has two visual vertices, vertex 3 one.
        ASSERT_EQ(smile.m_VertexIndices.size(), 3u);
        const Vec3 sources[3] = {{1, 1, 0}, {1, 1, 0}, {0, 1, 0}};
        for (u32 i = 0; i < 3; ++i)
            EXPECT_EQ(A(tri.GetOwnVertices()[smile.m_VertexIndices[i]].m_Position), A(sources[i]));
        if (!optimize) {
            EXPECT_EQ(smile.m_VertexIndices, (std::vector<u32>{2, 4, 5}));
        }
        ASSERT_EQ(smile.m_Keys.size(), 2u);
        EXPECT_EQ(smile.m_Keys[0].m_Weight, 0.5f);
        EXPECT_EQ(smile.m_Keys[1].m_Weight, 1.0f);
        ASSERT_EQ(smile.m_Keys[1].m_Offsets.size(), 3u);
        EXPECT_EQ(A(smile.m_Keys[1].m_Offsets[0].m_Position), (V3{1, 1, 1}));
        EXPECT_EQ(A(smile.m_Keys[1].m_Offsets[1].m_Position), (V3{1, 1, 1}));
        EXPECT_EQ(A(smile.m_Keys[1].m_Offsets[2].m_Position), (V3{0, 1, 1}));
        EXPECT_EQ(A(smile.m_Keys[0].m_Offsets[2].m_Normal), (V3{0, 0, 0}));
        const PlugBlendTarget& blink = shapes->m_Targets[1];
        ASSERT_EQ(blink.m_VertexIndices.size(), 1u);
        EXPECT_EQ(A(tri.GetOwnVertices()[blink.m_VertexIndices[0]].m_Position), (V3{1, 0, 0}));
    }
    // With frames there are no blend shapes; the geometry is still not static.
    mesh.SetFrameCount(2);
    const CMwNodRef framed = Convert(held);
    EXPECT_EQ(Tri(framed).GetBlendShapes(), nullptr);
    EXPECT_FALSE(Tri(framed).IsGeometryStatic());
}

// The bytes of a skin entry: the bones, zeros to four bytes, then the weights.
std::string SkinEntry(std::vector<u8> bones, std::vector<f32> weights) {
    std::string out(bones.begin(), bones.end());
    if (!weights.empty())
        out.resize(4, '\0');
    for (f32 w : weights)
        out.append(reinterpret_cast<const char*>(&w), 4);
    return out;
}

std::string SkinBytes(const CPlugVisual& visual) {
    const PlugVisualSkin& skin = *visual.m_Skin;
    return std::string(reinterpret_cast<const char*>(skin.m_Data.get()),
                       size_t(skin.m_Count) * skin.m_EntryBytes);
}

// The skin of every size: entries of 1, 8, 12 and 16 bytes; six influences reduced to the four
// heaviest, normalised; a bone number past 255 gives no skin.
TEST_F(MeshVisual, Skins) {
    const auto skinned = [](u32 influences, u32 bones) {
        const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetVertexInfluenceCount(influences);
        mesh.SetBoneCount(bones);
        for (u32 b = 0; b < bones; ++b)
            mesh.SetBone(b, CMwId::FromValue(b));
        return held;
    };
    const struct {
        u32 Influences;
        std::string Entry;
    } cases[] = {
        {1, SkinEntry({2}, {})},
        {2, SkinEntry({2, 1}, {0.25f})},
        {3, SkinEntry({2, 1, 0}, {0.25f, 0.125f})},
        {4, SkinEntry({2, 1, 0, 3}, {0.25f, 0.125f, 0.5f})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Influences);
        const CMwNodRef held = skinned(c.Influences, 4);
        CPlugModelMesh& mesh = Mesh(held);
        const u32 bones[4] = {2, 1, 0, 3};
        const f32 weights[3] = {0.25f, 0.125f, 0.5f};
        for (u32 v = 0; v < 3; ++v)
            for (u32 k = 0; k < c.Influences; ++k) {
                mesh.SetVertexBone(v, k, v == 1 ? 3 - bones[k] : bones[k]);
                if (k + 1 < c.Influences)
                    mesh.SetVertexWeight(v, k, weights[k]);
            }
        const CMwNodRef visual = Convert(held);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        ASSERT_EQ(tri.GetSkinIndexCount(), c.Influences);
        ASSERT_NE(tri.m_Skin, nullptr);
        EXPECT_EQ(tri.m_Skin->m_EntryBytes, kPlugSkinEntryBytes[c.Influences]);
        EXPECT_EQ(tri.m_Skin->m_Count, 3u);
        EXPECT_EQ(tri.m_Skin->m_Flag, 0u);
        EXPECT_EQ(tri.m_Skin->m_Bones.size(), 4u);
        const std::string bytes = SkinBytes(tri);
        const size_t size = c.Entry.size();
        EXPECT_EQ(bytes.substr(0, size), c.Entry);
        EXPECT_EQ(bytes.substr(2 * size), c.Entry);
        EXPECT_EQ(u8(bytes[size]), 3 - bones[0]);
    }
    {
        SCOPED_TRACE("six influences");
        const CMwNodRef held = skinned(6, 6);
        CPlugModelMesh& mesh = Mesh(held);
        const f32 weights[5] = {0.125f, 0.25f, 0.0625f, 0.25f, 0.03125f};
        for (u32 v = 0; v < 3; ++v)
            for (u32 k = 0; k < 6; ++k) {
                mesh.SetVertexBone(v, k, k);
                if (k < 5)
                    mesh.SetVertexWeight(v, k, weights[k]);
            }
        const CMwNodRef visual = Convert(held);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        ASSERT_EQ(tri.GetSkinIndexCount(), 4u);
        // The last influence weighs 0.28125; bones 5, 1, 3 and 0 are kept.
        const f32 sum = 0.28125f + 0.25f + 0.25f + 0.125f;
        EXPECT_EQ(SkinBytes(tri).substr(0, 16),
                  SkinEntry({5, 1, 3, 0}, {0.28125f / sum, 0.25f / sum, 0.25f / sum}));
    }
    {
        SCOPED_TRACE("bone 256");
        const CMwNodRef held = skinned(1, 300);
        Mesh(held).SetVertexBone(2, 0, 256);
        const CLogWatch log;
        const CMwNodRef visual = Convert(held);
        EXPECT_EQ(Tri(visual).GetSkinIndexCount(), 0u);
        EXPECT_EQ(Tri(visual).m_Skin, nullptr);
        EXPECT_NE(log.Since().find("MeshToVisual: bone 256 does not fit the skin's bytes"),
                  std::string::npos);
        Mesh(held).SetVertexBone(2, 0, 255);
        EXPECT_EQ(Tri(Convert(held)).GetSkinIndexCount(), 1u);
    }
}

// A visual with every part saves, loads back and saves again to the same bytes, in both
// encodings.
TEST_F(MeshVisual, SavedAndLoadedBack) {
    const CMwNodRef material = TangentMaterial();
    for (const bool frames : {false, true}) {
        const CMwNodRef held = SplitSquare();
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsVertexColor(true);
        if (frames) {
            mesh.SetFrameCount(2);
        } else {
            mesh.SetBlendShapeCount(1);
            mesh.SetBlendShapeVertexCount(0, 1);
            mesh.SetBlendShapeTargetCount(0, 1);
        }
        const CMwNodRef visual = Convert(held, true, static_cast<CPlugMaterial*>(material.Get()));
        for (const bool text : {false, true}) {
            SCOPED_TRACE(testing::Message() << frames << text);
            const std::string first = SaveImage(Engine(), *visual.Get(), text);
            const CMwNodRef loaded = LoadImage(first);
            ASSERT_TRUE(loaded);
            EXPECT_EQ(SaveImage(Engine(), *loaded.Get(), text), first);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sprites

TEST_F(MeshVisual, Sprites) {
    const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 2, 3}, {-1, 0, 4}}, {});
    CPlugModelMesh& mesh = Mesh(held);
    // Render mode 1, size in screen, global direction, material numbers (not a sprite flag),
    // and every per-sprite list.
    mesh.SetSpriteFlags(0x1 | 0x8 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800);
    mesh.SetSpriteCount(2);
    mesh.m_SpriteVertices = {2, 1};
    mesh.m_SpriteDiameters = {0.5f, 2.0f};
    mesh.m_SpriteColors = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}};
    mesh.m_SpriteRotAngles = {0.25f, 0.75f};
    mesh.m_SpriteXYRatios = {2.0f, 1.0f};
    mesh.m_SpriteAtlasCells = {5, 7};
    mesh.m_SpriteFormat.m_GlobalDirection = {0, 0, 1};
    mesh.m_SpriteFormat.m_PivotPoint = {0.5f, 0.25f};
    mesh.m_SpriteFormat.m_AtlasCountX = 4;
    mesh.m_SpriteFormat.m_AtlasCountY = 2;
    const CMwNodRef visual = Convert(held);
    ASSERT_TRUE(visual && visual->IsKindOf(CPlugVisualSprite::s_ClassId));
    auto& sprites = static_cast<CPlugVisualSprite&>(*visual.Get());
    EXPECT_EQ(sprites.m_SpriteFlags, 0x69u);
    EXPECT_EQ(A(sprites.m_GlobalDirection), (V3{0, 0, 1}));
    EXPECT_EQ(sprites.m_PivotPoint.x, 0.5f);
    EXPECT_EQ(sprites.m_PivotPoint.y, 0.25f);
    EXPECT_EQ(sprites.m_AtlasGridCountU, 4u);
    EXPECT_EQ(sprites.m_AtlasGridCountV, 2u);
    ASSERT_EQ(sprites.GetOwnVertexCount(), 2u);
    const SPlugVertex3D* s = sprites.GetOwnVertices();
    EXPECT_EQ(A(s[0].m_Position), (V3{-1, 0, 4}));
    EXPECT_EQ(s[0].m_Normal.x, 0.5f);
    EXPECT_EQ(CPlugVisualSprite::GetSpriteCell(s[0]), 5u);
    EXPECT_EQ(s[0].m_Normal.z, 2.0f);
    EXPECT_EQ(s[1].m_Color[3], 0.5f);
    EXPECT_EQ(CPlugVisualSprite::GetSpriteCell(s[1]), 7u);
    // The box grows by half the largest extent (2) around the centres.
    EXPECT_EQ(A(sprites.m_BBoxHalfDiag), (V3{2, 2, 1.5f}));

    // The defaults: diameter 1, white, angle 0, ratio 1, no atlas.
    mesh.SetSpriteFlags(0);
    const CMwNodRef plain = Convert(held);
    const SPlugVertex3D& first = static_cast<CPlugVisualSprite&>(*plain.Get()).GetOwnVertices()[0];
    EXPECT_EQ(A(first.m_Normal), (V3{1, 0, 1}));
    EXPECT_EQ(std::vector<f32>(first.m_Color, first.m_Color + 4), (std::vector<f32>{1, 1, 1, 1}));
    EXPECT_EQ(static_cast<CPlugVisualSprite&>(*plain.Get()).m_SpriteFlags, 0u);

    // Polygons win over sprites; a mesh with neither, or without vertices, gives nothing.
    AddPolygon(mesh, {0, 1, 2});
    EXPECT_TRUE(Convert(held)->IsKindOf(CPlugVisualIndexedTriangles::s_ClassId));
    EXPECT_FALSE(Convert(MakeMesh({{0, 0, 0}}, {})));
    EXPECT_FALSE(Convert(MakeMesh({}, {})));
}

// ---------------------------------------------------------------------------------------------
// Limits

// A mesh of `triangles` triangles with vertices of their own, and `alone` one-corner polygons.
CMwNodRef Separate(u32 triangles, u32 alone) {
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetVertexCount(3 * triangles + alone);
    for (u32 v = 0; v < mesh.GetVertexCount(); ++v)
        mesh.SetVertex(v, {f32(v % 3), f32(v / 3), 0});
    for (u32 t = 0; t < triangles; ++t)
        AddPolygon(mesh, {3 * t, 3 * t + 1, 3 * t + 2});
    for (u32 i = 0; i < alone; ++i)
        AddPolygon(mesh, {3 * triangles + i});
    return held;
}

// 65 536 visual vertices fit 16-bit indices, 65 537 do not: no visual, a log line, and the count
// tells the caller how many there would be. Vertices no triangle uses stay, last.
TEST_F(MeshVisual, SixteenBitIndices) {
    const CMwNodRef fits = Separate(21845, 1);
    EXPECT_EQ(CountMeshVisualVertices(Mesh(fits)), 65536u);
    for (const bool optimize : {false, true}) {
        const CMwNodRef visual = Convert(fits, optimize);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        ASSERT_EQ(tri.GetOwnVertexCount(), 65536u);
        const Indices indices = IndicesOf(tri);
        EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 65534u);
        EXPECT_EQ(A(tri.GetOwnVertices()[65535].m_Position), A(Mesh(fits).m_Vertices[65535]));
    }
    const CMwNodRef past = Separate(21845, 2);
    EXPECT_EQ(CountMeshVisualVertices(Mesh(past)), 65537u);
    const CLogWatch log;
    EXPECT_FALSE(Convert(past));
    EXPECT_NE(log.Since().find("MeshToVisual: no visual: its visual would need more than 65536 "
                               "vertices"),
              std::string::npos);
}

// A vertex whose corners would form more than 1024 groups keeps 1024: a corner that matches none
// of them shares the vertex of the last group, without its own attributes (that group's average
// stays its own corners'), with a log line. A fan of 2 000 triangles round one vertex, each
// corner with its own texture coordinate, converts whole. Corners that can share with nothing (a
// zero normal) are not compared and do not count.
TEST_F(MeshVisual, GroupsAtAVertex) {
    const auto star = [](u32 corners, bool zeroNormals) {
        const CMwNodRef held = MakeMesh({{0, 0, 0}}, {});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyVertexUvLayerCount(1);
        mesh.SetPolyIsVertexNormal(zeroNormals);
        for (u32 i = 0; i < corners; ++i) {
            const u32 p = AddPolygon(mesh, {0});
            mesh.SetPolygonUv(p, 0, 0, {0.1f * f32(i), 0});
            if (zeroNormals)
                mesh.SetPolygonNormal(p, 0, {});
        }
        return held;
    };
    const auto uvOf = [](CPlugVisualIndexedTriangles& visual, u32 vertex) {
        return reinterpret_cast<const Vec2*>(visual.m_TexCoordSets[0].m_Data.get())[vertex].x;
    };
    EXPECT_EQ(CountMeshVisualVertices(Mesh(star(1024, false))), 1024u);
    EXPECT_EQ(Tri(Convert(star(1024, false))).GetOwnVertexCount(), 1024u);
    {
        const CMwNodRef many = star(1100, false);
        EXPECT_EQ(CountMeshVisualVertices(Mesh(many)), 1024u);
        const CLogWatch log;
        const CMwNodRef visual = Convert(many);
        ASSERT_EQ(Tri(visual).GetOwnVertexCount(), 1024u);
        EXPECT_FLOAT_EQ(uvOf(Tri(visual), 1023), 0.1f * 1023);
        EXPECT_NE(log.Since().find("MeshToVisual: 76 corners find no room among the 1024 groups"),
                  std::string::npos)
            << log.Since();
    }
    EXPECT_EQ(Tri(Convert(star(20000, true))).GetOwnVertexCount(), 20000u);

    // The fan: the hub at vertex 0, the rim from vertex 1 on.
    std::vector<Vec3> positions{{0, 0, 0}};
    std::vector<std::vector<u32>> triangles;
    for (u32 i = 0; i <= 2000; ++i) {
        const f32 angle = f32(i) * 2.0f * GmPi / 2001.0f;
        positions.push_back({std::cos(angle), std::sin(angle), 0});
        if (i)
            triangles.push_back({0, i, i + 1});
    }
    const CMwNodRef fan = MakeMesh(positions, triangles);
    Mesh(fan).SetPolyVertexUvLayerCount(1);
    for (u32 t = 0; t < 2000; ++t)
        for (u32 c = 0; c < 3; ++c)
            Mesh(fan).SetPolygonUv(t, c, 0, {f32(t), f32(c)});
    for (const bool optimize : {false, true}) {
        const CMwNodRef visual = Convert(fan, optimize);
        ASSERT_TRUE(visual) << optimize;
        EXPECT_EQ(IndicesOf(Tri(visual)).size(), 6000u) << optimize;
        // 1 024 vertices at the hub, two on every rim point but the first and the last.
        EXPECT_EQ(Tri(visual).GetOwnVertexCount(), 1024u + 2 * 2001 - 2) << optimize;
    }
}

// The cut of a mesh into runs for visuals as it was first made: every run copied (CopySubMesh)
// and counted whole, then halved and copied again while it did not fit. `halvings` counts the
// halvings.
std::vector<u32> CutByCopies(const CPlugModelMesh& mesh, u32 maxVertices, u32& halvings) {
    const u32 polygonCount = mesh.GetPolyCount();
    std::vector<u32> starts;
    std::vector<u32> stamp(mesh.GetVertexCount(), 0);
    std::vector<u32> polygons;
    u32 run = 0;
    for (u32 start = 0; start < polygonCount;) {
        starts.push_back(start);
        ++run;
        u32 end = start;
        for (u32 distinct = 0; end < polygonCount; ++end) {
            const PlugMeshGroup& group = mesh.GetPolygonGroup(end);
            u32 added = 0;
            for (u32 c = 0; c < group.m_N; ++c) {
                const u32 vertex = group.m_Vertices[mesh.GetPolygonCorner(end, c)];
                if (stamp[vertex] != run) {
                    stamp[vertex] = run;
                    ++added;
                }
            }
            if (distinct + added > maxVertices && end > start)
                break;
            distinct += added;
        }
        for (;;) {
            polygons.resize(end - start);
            for (u32 i = 0; i < polygons.size(); ++i)
                polygons[i] = start + i;
            const CMwNodRef part = CopySubMesh(mesh, polygons, {});
            const u32 count = CountMeshVisualVertices(Mesh(part));
            if (count <= maxVertices || count == kPlugMeshVisualCountRefused || end - start == 1)
                break;
            end = start + (end - start) / 2;
            ++halvings;
        }
        start = end;
    }
    return starts;
}

// A random mesh for the cut: few vertices (some not finite) shared by many polygons of 1 to 7
// corners, with corner attributes drawn from small sets so that corners of one vertex sometimes
// share a visual vertex and sometimes not (normals a few degrees apart or far apart, too short,
// slightly long or NaN; texture coordinates alike within the tolerance, apart or NaN; colours;
// tangents turned over or zero).
CMwNodRef RandomCutMesh(std::mt19937& random) {
    const auto pick = [&](u32 count) { return u32(random() % count); };
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    const u32 vertices = 3 + pick(40);
    mesh.SetVertexCount(vertices);
    const f32 inf = std::numeric_limits<f32>::infinity();
    for (u32 v = 0; v < vertices; ++v)
        mesh.SetVertex(v, pick(25) == 0 ? Vec3{inf, 0, 0}
                                        : Vec3{f32(pick(5)), f32(pick(5)), f32(pick(5))});
    const bool normals = pick(3) != 0, colors = pick(3) == 0, tangents = pick(4) == 0;
    const u32 layers = pick(3);
    mesh.SetPolyIsVertexNormal(normals);
    mesh.SetPolyIsVertexColor(colors);
    mesh.SetPolyIsVertexTangent(tangents);
    mesh.SetPolyVertexUvLayerCount(layers);
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const Vec3 normalSet[] = {{0, 0, 1},       Tilted(3), Tilted(7),  Tilted(40),
                              {0, 0, 1.0001f}, {0, 0, 0}, {nan, 0, 1}};
    const f32 uvSet[] = {0.0f, 0.005f, 0.5f, nan};
    const PlugMeshColor colorSet[] = {{1, 1, 1, 1}, {1, 0.9f, 1, 1}, {0, 0, 1, 1}};
    const PlugMeshTangents tangentSet[] = {
        {{1, 0, 0}, {0, 1, 0}}, {{-1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 1, 0}}};
    const u32 cornerCounts[] = {1, 2, 3, 3, 3, 3, 4, 4, 5, 7};
    const u32 polygons = 1 + pick(120);
    for (u32 k = 0; k < polygons; ++k) {
        const u32 n = cornerCounts[pick(std::size(cornerCounts))];
        const u32 p = mesh.AddPolygon(n);
        for (u32 c = 0; c < n; ++c) {
            mesh.SetPolygonVertex(p, c, pick(vertices));
            // Mostly the first entries, so that many corners agree.
            const auto often = [&](u32 count) { return pick(3) != 0 ? 0 : pick(count); };
            if (normals)
                mesh.SetPolygonNormal(p, c, normalSet[often(std::size(normalSet))]);
            if (colors)
                mesh.SetPolygonColor(p, c, colorSet[often(std::size(colorSet))]);
            for (u32 l = 0; l < layers; ++l)
                mesh.SetPolygonUv(p, c, l, {uvSet[often(std::size(uvSet))], 0.25f * f32(l)});
            if (tangents)
                mesh.SetPolygonTangents(p, c, tangentSet[often(std::size(tangentSet))]);
        }
    }
    return held;
}

// The cut counts each run on the mesh itself and copies nothing: its runs are those of the cut by
// copies over two hundred random meshes and bounds, over a vertex whose corners pass the 1 024
// groups it keeps, and over meshes with no polygons or one polygon too large for its bound.
TEST_F(MeshVisual, CutMatchesTheCutByCopies) {
    std::mt19937 random(20240611);
    u32 halvings = 0, several = 0;
    for (u32 i = 0; i < 200; ++i) {
        const CMwNodRef mesh = RandomCutMesh(random);
        ASSERT_EQ(Mesh(mesh).FindBrokenRule(), nullptr);
        const u32 bound = 1 + u32(random() % 48);
        const std::vector<u32> starts = CutMeshForVisuals(Mesh(mesh), bound);
        EXPECT_EQ(starts, CutByCopies(Mesh(mesh), bound, halvings)) << "mesh " << i;
        several += starts.size() > 1;
    }
    // The random meshes reach every step of the cut.
    EXPECT_GT(halvings, 200u);
    EXPECT_GT(several, 100u);

    // 1 100 one-corner polygons at vertex 0, each with its own texture coordinate, then triangles.
    const CMwNodRef crowded = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    Mesh(crowded).SetPolyVertexUvLayerCount(1);
    for (u32 i = 0; i < 1100; ++i)
        Mesh(crowded).SetPolygonUv(AddPolygon(Mesh(crowded), {0}), 0, 0, {f32(i), 0});
    for (u32 i = 0; i < 100; ++i)
        Mesh(crowded).SetPolygonUv(AddPolygon(Mesh(crowded), {0, 1, 2}), 1, 0, {f32(i), 0});
    for (const u32 bound : {1000u, 1024u, 1100u}) {
        u32 unused = 0;
        EXPECT_EQ(CutMeshForVisuals(Mesh(crowded), bound),
                  CutByCopies(Mesh(crowded), bound, unused))
            << bound;
    }
    const CMwNodRef empty = MakeMesh({{0, 0, 0}}, {});
    EXPECT_TRUE(CutMeshForVisuals(Mesh(empty), 4).empty());
    const CMwNodRef large = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}},
                                     {{0, 1, 2}, {0, 1, 2, 3, 4}, {1, 2, 3}});
    EXPECT_EQ(CutMeshForVisuals(Mesh(large), 4), (std::vector<u32>{0, 1, 2}));
}

// What a random cut mesh may carry beside its corners, each at random: two frames, skin
// influences over a few bones, or a blend shape of two targets over some of its vertices.
void AddRandomCarried(std::mt19937& random, CPlugModelMesh& mesh) {
    const auto pick = [&](u32 count) { return u32(random() % count); };
    const u32 vertices = mesh.GetVertexCount();
    const auto position = [&] { return Vec3{f32(pick(7)), f32(pick(7)), f32(pick(7))}; };
    if (pick(3) == 0) {
        mesh.SetFrameCount(2);
        for (u32 v = 0; v < vertices; ++v)
            mesh.SetFrameVertex(1, v, position());
    }
    if (pick(3) == 0) {
        const u32 influences = 1 + pick(2);
        mesh.SetVertexInfluenceCount(influences);
        mesh.SetBoneCount(5);
        for (u32 b = 0; b < 5; ++b)
            mesh.SetBone(b, CMwId::FromName(("Bone" + std::to_string(b)).c_str()));
        for (u32 v = 0; v < vertices; ++v)
            for (u32 k = 0; k < influences; ++k) {
                mesh.SetVertexBone(v, k, pick(5));
                if (k + 1 < influences)
                    mesh.SetVertexWeight(v, k, 0.25f * f32(1 + pick(3)));
            }
    }
    if (pick(3) == 0) {
        mesh.SetBlendShapesId(CMwId::FromName("Face"));
        mesh.SetBlendShapeCount(1);
        mesh.SetBlendShapeId(0, CMwId::FromName("Smile"));
        for (u32 v = 0; v < vertices; ++v)
            if (pick(2) == 0)
                mesh.m_BlendShapes[0].m_Vertices.push_back(v);
        mesh.SetBlendShapeTargetCount(0, 2);
        for (u32 t = 0; t < 2; ++t) {
            mesh.m_BlendShapes[0].m_Targets[t].m_Value = 0.5f * f32(t + 1);
            for (Vec3& target : mesh.m_BlendShapes[0].m_Targets[t].m_Positions)
                target = position();
        }
    }
}

// The visual's saved image, or "none".
std::string VisualImage(CSystemEngine& engine, const CMwNodRef& visual) {
    return visual ? SaveImage(engine, *visual.Get(), false) : std::string("none");
}

// The parts MeshVisualParts gives are the runs of the cut by copies, each copied by
// CopySubMesh, or the mesh itself when it fits one visual; the visual of each part from the
// grouping that came with it is the visual MeshToVisual makes of the part alone, byte for byte,
// in both orders, over 60 random meshes carrying frames, skins and blend shapes, and bounds that
// halve runs. A grouping is used only for its own part.
TEST_F(MeshVisual, VisualPartsAreTheCopiesOfTheCut) {
    std::mt19937 random(20250301);
    u32 halvings = 0, whole = 0, several = 0;
    for (u32 i = 0; i < 60; ++i) {
        SCOPED_TRACE(testing::Message() << "mesh " << i);
        const CMwNodRef held = RandomCutMesh(random);
        CPlugModelMesh& mesh = Mesh(held);
        AddRandomCarried(random, mesh);
        ASSERT_EQ(mesh.FindBrokenRule(), nullptr);
        const u32 bound = 1 + u32(random() % 48);
        const std::vector<u32> starts = CutByCopies(mesh, bound, halvings);
        bool cut = false;
        const std::vector<PlugMeshVisualPart> parts = MeshVisualParts(mesh, bound, &cut);
        ASSERT_EQ(parts.size(), starts.size());
        const u32 count = CountMeshVisualVertices(mesh);
        EXPECT_EQ(cut, count > bound);
        several += parts.size() > 1;
        for (size_t k = 0; k < parts.size(); ++k) {
            const u32 end = k + 1 < starts.size() ? starts[k + 1] : mesh.GetPolyCount();
            CMwNodRef expected;
            if (cut) {
                std::vector<u32> polygons(end - starts[k]);
                std::iota(polygons.begin(), polygons.end(), starts[k]);
                expected = CopySubMesh(mesh, polygons, {});
                ASSERT_NE(parts[k].m_Mesh.Get(), &mesh);
                EXPECT_EQ(SaveImage(Engine(), *parts[k].m_Mesh.Get(), false),
                          SaveImage(Engine(), *expected.Get(), false));
            } else {
                ++whole;
                expected = held;
                EXPECT_EQ(parts[k].m_Mesh.Get(), &mesh);
            }
            // Only a single polygon that does not fit comes without its grouping.
            EXPECT_EQ(parts[k].m_Groups == nullptr,
                      end - starts[k] == 1 && CountMeshVisualVertices(Mesh(expected)) > bound);
            for (const bool optimize : {false, true})
                EXPECT_EQ(VisualImage(Engine(),
                                      CMwNodRef(MeshToVisual(Mesh(parts[k].m_Mesh), nullptr,
                                                             optimize, parts[k].m_Groups.get()))),
                          VisualImage(Engine(), Convert(expected, optimize)))
                    << "part " << k << " of " << parts.size();
        }
        if (parts.size() > 1 && parts[0].m_Groups) {
            EXPECT_EQ(
                VisualImage(Engine(), CMwNodRef(MeshToVisual(Mesh(parts[1].m_Mesh), nullptr, false,
                                                             parts[0].m_Groups.get()))),
                VisualImage(Engine(), Convert(parts[1].m_Mesh)));
        }
    }
    // The random meshes reach every road: runs halved, meshes cut in several parts, meshes
    // kept whole.
    EXPECT_GT(halvings, 40u);
    EXPECT_GT(several, 20u);
    EXPECT_GT(whole, 2u);
}

// Everything a visual holds for its vertex j: the records of every frame, the texture
// coordinates of every set and the skin entry, as bytes.
std::string VertexBytes(CPlugVisualIndexedTriangles& tri, u32 j) {
    const u32 records = tri.GetOwnVertexCount();
    // One block of records per frame.
    const u32 n = records / std::max(1u, u32(tri.m_SubVisuals.size()));
    std::string bytes;
    for (u32 at = j; at < records; at += n) {
        bytes.append(reinterpret_cast<const char*>(tri.GetOwnVertices() + at),
                     sizeof(SPlugVertex3D));
        for (const TexCoordSet& set : tri.m_TexCoordSets)
            bytes.append(reinterpret_cast<const char*>(set.m_Data.get()) + sizeof(Vec2) * at,
                         sizeof(Vec2));
    }
    if (tri.m_Skin && tri.m_Skin->m_Data)
        bytes.append(reinterpret_cast<const char*>(tri.m_Skin->m_Data.get()) +
                         size_t(j) * tri.m_Skin->m_EntryBytes,
                     tri.m_Skin->m_EntryBytes);
    return bytes;
}

// The triangles of a visual as the bytes of their corners' vertices, sorted: the same for two
// visuals that differ only in the order of their triangles and of their vertices.
std::vector<std::string> TriangleBytes(const CMwNodRef& visual) {
    CPlugVisualIndexedTriangles& tri = Tri(visual);
    const Indices indices = IndicesOf(tri);
    std::vector<std::string> triangles;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        triangles.push_back(VertexBytes(tri, indices[t]) + VertexBytes(tri, indices[t + 1]) +
                            VertexBytes(tri, indices[t + 2]));
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

// A visual in vertex-cache order holds the visual in polygon order, its triangles and vertices
// moved together: each triangle's corners carry the same records of every frame, texture
// coordinates and skin entries, over 60 random meshes with normals, colours, texture layers,
// frames, skins and blend shapes, whole and from the groupings of their cut.
TEST_F(MeshVisual, CacheOrderMovesEachVertexWhole) {
    std::mt19937 random(20261214);
    u32 checked = 0;
    for (u32 i = 0; i < 60; ++i) {
        SCOPED_TRACE(testing::Message() << "mesh " << i);
        const CMwNodRef held = RandomCutMesh(random);
        CPlugModelMesh& mesh = Mesh(held);
        AddRandomCarried(random, mesh);
        ASSERT_EQ(mesh.FindBrokenRule(), nullptr);
        const CMwNodRef plain(MeshToVisual(mesh, nullptr, false));
        const CMwNodRef ordered(MeshToVisual(mesh, nullptr, true));
        ASSERT_EQ(plain.Get() == nullptr, ordered.Get() == nullptr);
        if (plain.Get()) {
            EXPECT_EQ(TriangleBytes(ordered), TriangleBytes(plain));
            ++checked;
        }
        bool cut = false;
        const std::vector<PlugMeshVisualPart> parts =
            MeshVisualParts(mesh, 1 + u32(random() % 48), &cut);
        for (const PlugMeshVisualPart& part : parts) {
            if (!part.m_Groups)
                continue;
            const CMwNodRef partPlain(
                MeshToVisual(Mesh(part.m_Mesh), nullptr, false, part.m_Groups.get()));
            const CMwNodRef partOrdered(
                MeshToVisual(Mesh(part.m_Mesh), nullptr, true, part.m_Groups.get()));
            ASSERT_NE(partPlain.Get(), nullptr);
            EXPECT_EQ(TriangleBytes(partOrdered), TriangleBytes(partPlain));
        }
    }
    EXPECT_GT(checked, 40u);
}

// The bytes of a visual, released: its records, its indices and, with `uvs`, its first
// texture-coordinate set.
std::string VisualImage(CPlugVisual* made, bool uvs) {
    const CMwNodRef visual(made);
    CPlugVisualIndexedTriangles& tri = Tri(visual);
    std::string bytes(reinterpret_cast<const char*>(tri.GetOwnVertices()),
                      tri.GetOwnVertexCount() * sizeof(SPlugVertex3D));
    for (const u16 index : IndicesOf(tri))
        bytes += std::to_string(index) + " ";
    if (uvs && !tri.m_TexCoordSets.empty())
        bytes.append(reinterpret_cast<const char*>(tri.m_TexCoordSets[0].m_Data.get()),
                     tri.GetOwnVertexCount() * sizeof(Vec2));
    return bytes;
}

// Two meshes cut at one bound give as many parts, the same cut answer, and the same visuals of
// their parts from the groupings handed with them. Returns the part count.
size_t ExpectSamePartVisuals(CPlugModelMesh& a, CPlugModelMesh& b, u32 bound, bool uvs) {
    bool cutA = false, cutB = false;
    const std::vector<PlugMeshVisualPart> partsA = MeshVisualParts(a, bound, &cutA);
    const std::vector<PlugMeshVisualPart> partsB = MeshVisualParts(b, bound, &cutB);
    EXPECT_EQ(cutA, cutB);
    EXPECT_EQ(partsA.size(), partsB.size());
    for (size_t k = 0; k < std::min(partsA.size(), partsB.size()); ++k) {
        EXPECT_EQ(partsA[k].m_Groups == nullptr, partsB[k].m_Groups == nullptr) << "part " << k;
        if (partsA[k].m_Groups && partsB[k].m_Groups) {
            EXPECT_EQ(VisualImage(MeshToVisual(Mesh(partsA[k].m_Mesh), nullptr, true,
                                               partsA[k].m_Groups.get()),
                                  uvs),
                      VisualImage(MeshToVisual(Mesh(partsB[k].m_Mesh), nullptr, true,
                                               partsB[k].m_Groups.get()),
                                  uvs))
                << "part " << k;
        }
    }
    return partsA.size();
}

// A mesh whose corners carry normals alone, or one texture layer alone, groups them as the same
// mesh with white corner colours added, whose colours are alike and average to the white of a
// mesh without them: the same records, triangles and texture coordinates, whole and cut, over
// random meshes with normals and coordinates about the tolerances, too short or not finite.
TEST_F(MeshVisual, NormalsAloneOrOneLayerAloneGroupAsWithAlikeColours) {
    std::mt19937 random(20261215);
    const auto pick = [&](u32 count) { return u32(random() % count); };
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const Vec3 normals[] = {{0, 0, 1},    Tilted(8.99f), Tilted(9.01f), Tilted(30),
                            {0, 0, 1.5f}, {0, 0, 5e-6f}, {0, 0, 0},     {nan, 0, 1},
                            {0, 0, 1},    {0, 0, 1},     Tilted(4.5f)};
    const Vec2 uvs[] = {{0, 0},   {0.0104f, 0}, {0.0106f, 0}, {0, 0.02f}, {0.5f, 0.25f},
                        {inf, 0}, {nan, 0},     {0, 0},       {0, 0}};
    for (const bool withNormals : {true, false})
        for (u32 i = 0; i < 40; ++i) {
            SCOPED_TRACE(testing::Message()
                         << (withNormals ? "normals" : "layer") << " mesh " << i);
            std::vector<Vec3> positions(3 + pick(30));
            for (Vec3& position : positions)
                position = pick(25) == 0 ? Vec3{inf, 0, 0}
                                         : Vec3{f32(pick(4)), f32(pick(4)), f32(pick(4))};
            const CMwNodRef alone = MakeMesh(positions, {}), coloured = MakeMesh(positions, {});
            for (const CMwNodRef& held : {alone, coloured}) {
                Mesh(held).SetPolyIsVertexNormal(withNormals);
                Mesh(held).SetPolyVertexUvLayerCount(withNormals ? 0 : 1);
            }
            Mesh(coloured).SetPolyIsVertexColor(true);
            const u32 cornerCounts[] = {1, 2, 3, 3, 3, 4, 5};
            for (u32 k = 1 + pick(120); k > 0; --k) {
                std::vector<u32> corners(cornerCounts[pick(std::size(cornerCounts))]);
                for (u32& corner : corners)
                    corner = pick(u32(positions.size()));
                const u32 p = AddPolygon(Mesh(alone), corners);
                AddPolygon(Mesh(coloured), corners);
                for (u32 c = 0; c < corners.size(); ++c) {
                    const Vec3 normal = normals[pick(std::size(normals))];
                    const Vec2 uv = uvs[pick(std::size(uvs))];
                    for (const CMwNodRef& held : {alone, coloured}) {
                        if (withNormals)
                            Mesh(held).SetPolygonNormal(p, c, normal);
                        else
                            Mesh(held).SetPolygonUv(p, c, 0, uv);
                    }
                    Mesh(coloured).SetPolygonColor(p, c, {1, 1, 1, 1});
                }
            }
            ASSERT_EQ(Mesh(coloured).FindBrokenRule(), nullptr);
            EXPECT_EQ(CountMeshVisualVertices(Mesh(alone)),
                      CountMeshVisualVertices(Mesh(coloured)));
            for (const bool optimize : {false, true})
                EXPECT_EQ(VisualImage(MeshToVisual(Mesh(alone), nullptr, optimize), true),
                          VisualImage(MeshToVisual(Mesh(coloured), nullptr, optimize), true));
            ExpectSamePartVisuals(Mesh(alone), Mesh(coloured), 1 + pick(48), true);
        }
}

// The face normals of a mesh without corner normals, made four polygons at a time, are the bytes
// of the polygon-by-polygon sums: per vertex (and frame) the normalised sum, in polygon order, of
// the normalised cross product of its polygons' first two normalised edges. Random meshes at
// scales where the squared lengths fall below, near and past the normalising threshold, or
// overflow; polygons of one to five corners, repeated corners, frames.
TEST_F(MeshVisual, FaceNormalsAsPolygonByPolygonSums) {
    using plug_math::NormalizeAbove;
    std::mt19937 random(20261214);
    const auto pick = [&](u32 count) { return u32(random() % count); };
    const f32 scales[] = {1e-6f, 3e-6f, 1e-5f, 0.5f, 1.0f, 1e19f, 1e20f};
    for (u32 i = 0; i < 60; ++i) {
        SCOPED_TRACE(testing::Message() << "mesh " << i);
        const f32 scale = scales[pick(std::size(scales))];
        const u32 vertexCount = 3 + pick(30);
        // x apart for every vertex, so that a record's position names its vertex.
        const auto position = [&](u32 v) {
            return Vec3{f32(v) * scale, f32(pick(5)) * scale, f32(pick(5)) * scale};
        };
        std::vector<Vec3> positions(vertexCount);
        for (u32 v = 0; v < vertexCount; ++v)
            positions[v] = position(v);
        const CMwNodRef held = MakeMesh(positions, {});
        CPlugModelMesh& mesh = Mesh(held);
        const u32 cornerCounts[] = {1, 2, 3, 3, 3, 4, 5};
        std::vector<std::vector<u32>> polygons(1 + pick(40));
        for (std::vector<u32>& corners : polygons) {
            corners.resize(cornerCounts[pick(std::size(cornerCounts))]);
            for (u32& corner : corners)
                corner = pick(vertexCount);
            AddPolygon(mesh, corners);
        }
        const u32 frames = pick(2) ? 0 : 2 + pick(2);
        if (frames) {
            mesh.SetFrameCount(frames);
            for (u32 f = 0; f < frames; ++f)
                for (u32 v = 0; v < vertexCount; ++v)
                    mesh.SetFrameVertex(f, v, position(v));
        }
        ASSERT_EQ(mesh.FindBrokenRule(), nullptr);
        const CMwNodRef visual = Convert(held);
        CPlugVisualIndexedTriangles& tri = Tri(visual);
        const u32 blocks = std::max(1u, frames);
        const u32 n = tri.GetOwnVertexCount() / blocks;
        ASSERT_EQ(n * blocks, tri.GetOwnVertexCount());
        for (u32 f = 0; f < blocks; ++f) {
            const Vec3* at = f == 0 ? mesh.m_Vertices.data() : &mesh.m_Frames[f * vertexCount];
            std::vector<Vec3> sums(vertexCount);
            for (const std::vector<u32>& corners : polygons) {
                if (corners.size() < 3)
                    continue;
                const Vec3 e1 =
                    NormalizeAbove(plug_math::Sub(at[corners[1]], at[corners[0]]), GmEpsilonSq);
                const Vec3 e2 =
                    NormalizeAbove(plug_math::Sub(at[corners[2]], at[corners[0]]), GmEpsilonSq);
                const Vec3 normal = NormalizeAbove(plug_math::Cross(e1, e2), GmEpsilonSq);
                for (const u32 corner : corners)
                    sums[corner] = plug_math::Add(sums[corner], normal);
            }
            for (u32 j = 0; j < n; ++j) {
                const SPlugVertex3D& record = tri.GetOwnVertices()[j];
                const auto v =
                    u32(std::find_if(positions.begin(), positions.end(),
                                     [&](const Vec3& p) { return p.x == record.m_Position.x; }) -
                        positions.begin());
                ASSERT_LT(v, vertexCount) << j;
                const Vec3 want = NormalizeAbove(sums[v], GmEpsilonSq);
                const Vec3& got = tri.GetOwnVertices()[j + f * n].m_Normal;
                EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0)
                    << "frame " << f << " record " << j << ": " << testing::PrintToString(A(got))
                    << " against " << testing::PrintToString(A(want));
            }
        }
    }
}

// A mesh without corner attributes groups its corners by their vertex alone; the same mesh with
// a texture layer whose coordinates are all alike groups them through the tolerance tests. Their
// visuals, whole and cut, hold the same records and triangles (the second only adds the layer),
// over 80 random meshes with positions that are not finite and polygons of one corner and more,
// many of them with every vertex within the bound (the first mesh one part, grouped whole in its
// own numbers), and over a mesh whose vertices fit but whose corners at a position that is not
// finite pass the bound.
TEST_F(MeshVisual, CornersWithoutAttributesGroupAsAlikeCornersDo) {
    std::mt19937 random(20261213);
    const auto pick = [&](u32 count) { return u32(random() % count); };
    const f32 inf = std::numeric_limits<f32>::infinity();
    u32 several = 0, fitting = 0;
    // The last mesh: four vertices within a bound of four, and a position that is not finite
    // named by eight corners, each of which makes a group of its own.
    for (u32 i = 0; i <= 80; ++i) {
        SCOPED_TRACE(testing::Message() << "mesh " << i);
        const bool last = i == 80;
        std::vector<Vec3> positions(last ? 4 : 3 + pick(40));
        for (Vec3& position : positions)
            position =
                pick(25) == 0 ? Vec3{inf, 0, 0} : Vec3{f32(pick(5)), f32(pick(5)), f32(pick(5))};
        if (last)
            positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {inf, 0, 0}};
        const CMwNodRef plain = MakeMesh(positions, {}), alike = MakeMesh(positions, {});
        Mesh(alike).SetPolyVertexUvLayerCount(1);
        const u32 cornerCounts[] = {1, 2, 3, 3, 3, 4, 5};
        for (u32 k = last ? 4 : 1 + pick(120); k > 0; --k) {
            std::vector<u32> corners(cornerCounts[pick(std::size(cornerCounts))]);
            for (u32& corner : corners)
                corner = pick(u32(positions.size()));
            if (last)
                corners = {3, k % 3, 3};
            AddPolygon(Mesh(plain), corners);
            AddPolygon(Mesh(alike), corners);
        }
        ASSERT_EQ(Mesh(alike).FindBrokenRule(), nullptr);
        EXPECT_EQ(CountMeshVisualVertices(Mesh(plain)), CountMeshVisualVertices(Mesh(alike)));
        for (const bool optimize : {false, true})
            EXPECT_EQ(VisualImage(MeshToVisual(Mesh(plain), nullptr, optimize), false),
                      VisualImage(MeshToVisual(Mesh(alike), nullptr, optimize), false));
        const u32 bound = last ? 4 : 1 + pick(48);
        fitting += positions.size() <= bound;
        EXPECT_EQ(CutMeshForVisuals(Mesh(plain), bound), CutMeshForVisuals(Mesh(alike), bound));
        if (last) {
            EXPECT_EQ(CutMeshForVisuals(Mesh(plain), bound), (std::vector<u32>{0, 1, 2, 3}));
        }
        several += ExpectSamePartVisuals(Mesh(plain), Mesh(alike), bound, false) > 1;
    }
    EXPECT_GT(several, 20u);
    EXPECT_GT(fitting, 20u);
}

// A mesh that breaks a rule of consistent meshes gives no visual and a log line.
TEST_F(MeshVisual, BrokenMesh) {
    const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    Mesh(held).SetPolygonVertex(0, 2, 7);
    const CLogWatch log;
    EXPECT_FALSE(Convert(held));
    EXPECT_NE(log.Since().find("MeshToVisual: no visual for a mesh that breaks a rule: a corner "
                               "vertex is past the vertices"),
              std::string::npos);
    EXPECT_EQ(CountMeshVisualVertices(Mesh(held)), kPlugMeshVisualCountRefused);
}

// ---------------------------------------------------------------------------------------------
// The cache order on real meshes

// A record's bytes, and a triangle's three corner positions as bytes starting with the least
// (a rotation keeps the winding).
std::string Bytes(const void* data, size_t n) {
    return std::string(static_cast<const char*>(data), n);
}

std::vector<std::string> SortedRecords(CPlugVisual3D& visual) {
    std::vector<std::string> out;
    for (u32 j = 0; j < visual.GetOwnVertexCount(); ++j)
        out.emplace_back(reinterpret_cast<const char*>(&visual.GetOwnVertices()[j]),
                         sizeof(SPlugVertex3D));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> SortedTriangles(CPlugVisualIndexedTriangles& visual) {
    const Indices indices = IndicesOf(visual);
    std::vector<std::string> out;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        std::string corners[3];
        for (u32 k = 0; k < 3; ++k)
            corners[k] = Bytes(&visual.GetOwnVertices()[indices[t + k]].m_Position, sizeof(Vec3));
        const u32 least = u32(std::min_element(corners, corners + 3) - corners);
        out.push_back(corners[least] + corners[(least + 1) % 3] + corners[(least + 2) % 3]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<u32> Wide(const Indices& indices) {
    return std::vector<u32>(indices.begin(), indices.end());
}

f32 Acmr(const std::vector<u32>& indices, u32 vertexCount) {
    return meshopt_analyzeVertexCache(indices.data(), indices.size(), vertexCount, 16, 0, 0).acmr;
}

struct CacheRatios {
    f32 polygonOrder = 0;
    f32 visual = 0;
};

// The visual of a mesh with the cache order on against the one with it off: the same records,
// the same triangles with their winding, the same visual again; its cache miss ratio is the one
// meshoptimizer reaches on the triangles in polygon order, and no worse than that order's.
CacheRatios CheckCacheOrder(const CPlugModelMesh& mesh) {
    const CMwNodRef off(MeshToVisual(mesh, nullptr, false));
    const CMwNodRef on(MeshToVisual(mesh, nullptr, true));
    CacheRatios ratios;
    if (!off || !on) {
        ADD_FAILURE() << "no visual";
        return ratios;
    }
    CPlugVisualIndexedTriangles& a = Tri(off);
    CPlugVisualIndexedTriangles& b = Tri(on);
    EXPECT_EQ(SortedRecords(a), SortedRecords(b));
    EXPECT_EQ(SortedTriangles(a), SortedTriangles(b));
    const CMwNodRef again(MeshToVisual(mesh, nullptr, true));
    EXPECT_EQ(IndicesOf(Tri(again)), IndicesOf(b));
    EXPECT_EQ(SortedRecords(Tri(again)), SortedRecords(b));
    const u32 n = b.GetOwnVertexCount();
    const std::vector<u32> polygonOrder = Wide(IndicesOf(a));
    std::vector<u32> library(polygonOrder.size());
    meshopt_optimizeVertexCache(library.data(), polygonOrder.data(), polygonOrder.size(), n);
    ratios.polygonOrder = Acmr(polygonOrder, n);
    ratios.visual = Acmr(Wide(IndicesOf(b)), n);
    EXPECT_EQ(ratios.visual, Acmr(library, n));
    EXPECT_LE(ratios.visual, ratios.polygonOrder);
    return ratios;
}

TEST_F(MeshVisual, CacheOrderOfRealMeshes) {
    for (const char* file :
         {"OBJ/WusonOBJ.obj", "OBJ/spider.obj", "3DS/fels.3ds", "3DS/testFormatDetection"}) {
        SCOPED_TRACE(file);
        const CMwNodRef model = ReadModelFile(modeltri::kModelFolder + std::string(file));
        ASSERT_TRUE(model);
        u32 meshes = 0;
        for (CPlugModelMesh* mesh : MeshesOf(model)) {
            CleanupMesh(*mesh, false);
            if (mesh->GetPolyCount() == 0)
                continue;
            CheckCacheOrder(*mesh);
            ++meshes;
        }
        EXPECT_GT(meshes, 0u);
    }
}

// A 60 x 60 grid of quads in a shuffled order: about 3 misses a triangle in that order, about
// 0.64 after.
TEST_F(MeshVisual, CacheOrderOfAShuffledGrid) {
    const CMwNodRef held(new CPlugModelMesh);
    CPlugModelMesh& mesh = Mesh(held);
    mesh.SetVertexCount(61 * 61);
    for (u32 v = 0; v < 61 * 61; ++v)
        mesh.SetVertex(v, {f32(v % 61), f32(v / 61), 0});
    std::vector<std::array<u32, 3>> triangles;
    for (u32 y = 0; y < 60; ++y)
        for (u32 x = 0; x < 60; ++x) {
            const u32 a = y * 61 + x;
            triangles.push_back({a, a + 1, a + 62});
            triangles.push_back({a, a + 62, a + 61});
        }
    std::mt19937 random(5);
    for (size_t i = triangles.size(); i > 1; --i)
        std::swap(triangles[i - 1], triangles[random() % i]);
    for (const auto& t : triangles)
        AddPolygon(mesh, {t[0], t[1], t[2]});
    const CacheRatios ratios = CheckCacheOrder(mesh);
    EXPECT_GT(ratios.polygonOrder, 2.9f);
    EXPECT_LT(ratios.visual, 0.7f);
}

// ---------------------------------------------------------------------------------------------
// A reader of the saved body

// A reader written from the layout alone decodes the saved bodies of visuals: the records, the
// sub-visuals, the skin block and the index buffer agree with the meshes they came from.
TEST_F(MeshVisual, SavedBodiesReadByAnIndependentReader) {
    CTempFolder temp;
    const auto summary = [&](CMwNod& visual) {
        CNodIndexArchive archive;
        auto* memory = new CClassicBufferMemory;
        archive.SetBuffer(memory);
        archive.m_Writing = 1;
        EXPECT_EQ(visual.Archive(archive), 0u);
        WriteWholeFile(
            temp.File("body.dat"),
            std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize()));
        return RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                          "/tests/plug/visual/visual_reader.py --summary " + temp.File("body.dat"));
    };
    {
        SCOPED_TRACE("a real mesh");
        const CMwNodRef model =
            ReadModelFile(modeltri::kModelFolder + std::string("OBJ/WusonOBJ.obj"));
        ASSERT_TRUE(model);
        const CPlugModelMesh& mesh = *MeshesOf(model).at(0);
        const u32 n = CountMeshVisualVertices(mesh);
        u32 indices = 0;
        for (u32 p = 0; p < mesh.GetPolyCount(); ++p)
            indices += 3 * (mesh.GetPolygonGroup(p).m_N - 2);
        const CMwNodRef visual(MeshToVisual(mesh, nullptr, true));
        ASSERT_TRUE(visual);
        Vec3 lo = mesh.m_Vertices[0], hi = lo;
        for (const Vec3& p : mesh.m_Vertices) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        char box[200];
        std::snprintf(box, sizeof box, "%g %g %g %g %g %g", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
        EXPECT_EQ(summary(*visual.Get()), "vertices " + std::to_string(n) +
                                              " sets 1 skin 0 skin bytes 0 bones 0\nrecords " +
                                              std::to_string(n) + " box " + box +
                                              " tangents 0 0\nindices " + std::to_string(indices) +
                                              " largest " + std::to_string(n - 1) + "\n");
    }
    {
        SCOPED_TRACE("a skinned mesh and frames");
        const CMwNodRef held = SplitSquare();
        Mesh(held).SetPolyVertexUvLayerCount(0);
        const CMwNodRef skinned = Convert(held);
        EXPECT_EQ(summary(*skinned.Get()), "vertices 6 sets 0 skin 2 skin bytes 48 bones 2\n"
                                           "records 6 box 0 0 0 1 1 0 tangents 0 0\n"
                                           "indices 6 largest 5\n");
        Mesh(held).SetFrameCount(3);
        const CMwNodRef framed = Convert(held, true);
        EXPECT_EQ(summary(*framed.Get()), "sub-visual 0 0 6\nsub-visual 6 0 6\nsub-visual 12 0 6\n"
                                          "vertices 18 sets 0 skin 0 skin bytes 0 bones 0\n"
                                          "records 18 box 0 0 0 1 1 0 tangents 0 0\n"
                                          "indices 6 largest 5\n");
    }
}

// ---------------------------------------------------------------------------------------------
// Fuzz seeds

// Seeds of PlugModelMeshArchiveFuzz on which the visual has work: corner groups split by normals,
// tangents and texture layers, concave polygons and one of two corners, six influences, blend
// shapes; frames with colours; sprites with every list. In both encodings; written with
// PLUG_MODEL_MESH_WRITE_SEEDS set, compared otherwise.
TEST_F(MeshVisual, FuzzSeeds) {
    const auto save = [&](const CMwNodRef& held, u32 flags) {
        CClassicBufferMemory image;
        CSystemArchive saver;
        EXPECT_EQ(saver.SaveToMemory(&image, held.Get(), flags), 1);
        Engine().ReleaseMemoryFid(&image);
        return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetSize());
    };
    const CMwNodRef material(new CPlugMaterial);
    std::vector<std::pair<std::string, CMwNodRef>> meshes;
    {
        const CMwNodRef held = SplitSquare();
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyVertexUvLayerCount(2);
        const u32 first = mesh.GetVertexCount();
        for (const Vec3& p :
             std::vector<Vec3>{{0, 0, 1}, {2, 0, 1}, {2, 1, 1}, {1, 1, 1}, {1, 2, 1}, {0, 2, 1}})
            mesh.SetVertex(mesh.AddVertex(), p);
        const u32 ell =
            AddPolygon(mesh, {first + 3, first + 4, first + 5, first, first + 1, first + 2});
        const u32 pair = AddPolygon(mesh, {first, first + 1});
        for (const u32 p : {ell, pair})
            for (u32 c = 0; c < mesh.GetPolygonGroup(p).m_N; ++c) {
                mesh.SetPolygonNormal(p, c, {0, 0, 1});
                mesh.SetPolygonTangents(p, c, {{1, 0, 0}, {0, 1, 0}});
            }
        mesh.SetVertexInfluenceCount(6);
        mesh.SetBoneCount(8);
        for (u32 b = 0; b < 8; ++b)
            mesh.SetBone(b, CMwId::FromValue(b));
        for (u32 v = 0; v < mesh.GetVertexCount(); ++v)
            for (u32 k = 0; k < 6; ++k) {
                mesh.SetVertexBone(v, k, (v + k) % 8);
                if (k < 5)
                    mesh.SetVertexWeight(v, k, 0.05f * f32(k + 1));
            }
        mesh.SetMaterialCount(1);
        mesh.SetMaterial(0, static_cast<CPlugMaterial*>(material.Get()));
        mesh.SetBlendShapesId(CMwId::FromName("Face"));
        mesh.SetBlendShapeCount(2);
        mesh.SetBlendShapeVertexCount(0, 2);
        mesh.m_BlendShapes[0].m_Vertices = {0, 2};
        mesh.SetBlendShapeTargetCount(0, 2);
        mesh.SetBlendShapeVertexCount(1, 1);
        mesh.m_BlendShapes[1].m_Vertices = {first + 3};
        mesh.SetBlendShapeTargetCount(1, 1);
        meshes.emplace_back("visual-blend", held);
    }
    {
        const CMwNodRef held = SplitSquare();
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetPolyIsVertexColor(true);
        for (u32 p = 0; p < 2; ++p)
            for (u32 c = 0; c < 3; ++c)
                mesh.SetPolygonColor(p, c, {0.25f * f32(c), 0.5f, 1, 1 - 0.5f * f32(p)});
        mesh.SetFrameCount(3);
        for (u32 f = 0; f < 3; ++f)
            for (u32 v = 0; v < 4; ++v)
                mesh.SetFrameVertex(f, v, {f32(v), f32(f), f32(v * f)});
        meshes.emplace_back("visual-frames", held);
    }
    {
        const CMwNodRef held = MakeMesh({{0, 0, 0}, {1, 2, 3}, {-1, 0, 4}}, {});
        CPlugModelMesh& mesh = Mesh(held);
        mesh.SetSpriteFlags(0xFA9);
        mesh.SetSpriteCount(3);
        mesh.m_SpriteVertices = {2, 1, 2};
        mesh.m_SpriteDiameters = {0.5f, 2.0f, 1.0f};
        mesh.m_SpriteColors = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0}};
        mesh.m_SpriteRotAngles = {0.25f, 0.75f, 0};
        mesh.m_SpriteXYRatios = {2.0f, 1.0f, 0.5f};
        mesh.m_SpriteAtlasCells = {5, 7, 0};
        mesh.m_SpriteFormat.m_AtlasCountX = 4;
        mesh.m_SpriteFormat.m_AtlasCountY = 2;
        meshes.emplace_back("visual-sprites", held);
    }
    const std::filesystem::path folder =
        std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / "fuzz/corpus/PlugModelMeshArchiveFuzz";
    const bool write = std::getenv("PLUG_MODEL_MESH_WRITE_SEEDS") != nullptr;
    for (const auto& [name, held] : meshes) {
        ASSERT_EQ(Mesh(held).FindBrokenRule(), nullptr) << name;
        EXPECT_TRUE(Convert(held, true)) << name;
        for (const auto& [suffix, flags] :
             {std::pair{"-binary.Zun", kSystemArchiveSaveKeepOwnFileInline},
              std::pair{"-text.Zun", kSystemArchiveSaveText}}) {
            const std::string file = name + suffix;
            SCOPED_TRACE(file);
            const std::string bytes = save(held, flags);
            CheckCommittedSeed(folder, file, bytes, write);
        }
    }
}

} // namespace
