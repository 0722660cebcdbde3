// Tangent frames of 3D visuals: the arrays by wish, the directions on a regular quad, mirrored and
// failed vertices with their log line, sub-visual ranges (and damaged ones), the tangent members,
// a real mesh against assimp's tangent space, and fitting a visual to its shader.
#include "core/nod/MwMemberPath.h"
#include "plug/shader/PlugShader.h"
#include "plug/visual/PlugVisual3D.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/IndexedMeshes.h"
#include "tests/plug/visual/VertexStreamSamples.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

class PlugVisualTangent : public CPlugNodCountFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
        CPlugNodCountFixture::SetUp();
    }
};

struct Mesh {
    std::vector<Vec3> Positions;
    std::vector<Vec2> TexCoords;
    std::vector<u16> Indices;
};

// The quad (0, 0)-(2, 1) in z = 0, counter-clockwise seen from +z, u along x and v along y.
Mesh Quad() {
    return {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}},
            {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
            {0, 1, 2, 0, 2, 3}};
}

CPlugVisual3DTest& Make3D(CMwNodRef& held) {
    held.Set(new CPlugVisual3DTest);
    return static_cast<CPlugVisual3DTest&>(*held.Get());
}

// Own vertices with normal (0, 0, 1), the indices and one set of the format; the floats of an
// element past (u, v) hold 1000 so that a read at the wrong stride shows.
void Fill(CPlugVisual3DTest& visual, const Mesh& mesh, u32 format = 0) {
    const u32 n = u32(mesh.Positions.size());
    PlugVertexArray block = PlugAllocateVertices(n);
    for (u32 i = 0; i < n; ++i)
        block[i] = {mesh.Positions[i], {0, 0, 1}, {1, 1, 1, 1}};
    visual.SetVertices(n, std::move(block));
    visual.m_Indices = mesh.Indices;
    TexCoordSet set;
    set.m_Format = format;
    set.Allocate(n);
    const u32 floats = set.ElementBytes() / 4;
    std::vector<f32> values(size_t(n) * floats, 1000.0f);
    for (u32 i = 0; i < n; ++i) {
        values[size_t(i) * floats] = mesh.TexCoords[i].x;
        values[size_t(i) * floats + 1] = mesh.TexCoords[i].y;
    }
    std::memcpy(set.m_Data.get(), values.data(), values.size() * 4);
    ASSERT_EQ(visual.AddTexCoordSet(set), 0);
}

void ExpectVec(const Vec3& v, f32 x, f32 y, f32 z, const std::string& where) {
    EXPECT_NEAR(v.x, x, 1e-5f) << where;
    EXPECT_NEAR(v.y, y, 1e-5f) << where;
    EXPECT_NEAR(v.z, z, 1e-5f) << where;
}

u32 SetBool(CMwNod& nod, const char* name, u32 value) {
    CMwMemberPath path;
    if (path.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(name)) != 0)
        return 99;
    return nod.SetParam(&path, &value);
}

TEST_F(PlugVisualTangent, WithoutTheSetBothArraysGoAndNothingIsLogged) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    FillSampleVertices(visual, 4);
    visual.m_Indices = {0, 1, 2};
    for (const u32 sets : {0u, 1u}) {
        if (sets)
            FillSampleVisual(visual, 4, 1, 0, 0, 0);
        visual.m_TangentU.assign(4, Vec3{1, 0, 0});
        visual.m_TangentV.assign(4, Vec3{0, 1, 0});
        const CLogWatch log;
        EXPECT_FALSE(visual.ComputeTangents(sets, false, true, true)) << sets;
        EXPECT_TRUE(visual.m_TangentU.empty());
        EXPECT_TRUE(visual.m_TangentV.empty());
        EXPECT_EQ(log.Since(), "");
    }
}

// Every format and every wish: the wanted arrays hold one entry per vertex, the others are
// empty; U runs along +x (u grows), V along +y; nothing is logged; the layout is pending.
TEST_F(PlugVisualTangent, RegularQuadGivesTangentsAlongTheMapping) {
    for (const u32 format : {0u, 1u, 2u})
        for (const bool wantU : {false, true})
            for (const bool wantV : {false, true}) {
                const std::string where = "format " + std::to_string(format) + " U " +
                                          std::to_string(wantU) + " V " + std::to_string(wantV);
                CMwNodRef held;
                CPlugVisual3DTest& visual = Make3D(held);
                Fill(visual, Quad(), format);
                visual.m_Flags &= ~CPlugVisual::s_PendingLayoutBit;
                const CLogWatch log;
                ASSERT_TRUE(visual.ComputeTangents(0, false, wantU, wantV)) << where;
                EXPECT_EQ(log.Since(), "") << where;
                EXPECT_NE(visual.m_Flags & CPlugVisual::s_PendingLayoutBit, 0u) << where;
                ASSERT_EQ(visual.m_TangentU.size(), wantU ? 4u : 0u) << where;
                ASSERT_EQ(visual.m_TangentV.size(), wantV ? 4u : 0u) << where;
                for (const Vec3& u : visual.m_TangentU)
                    ExpectVec(u, 1, 0, 0, where);
                for (const Vec3& v : visual.m_TangentV)
                    ExpectVec(v, 0, 1, 0, where);
            }
}

// Recomputed normals are added to what the normals held (not cleared first), normalised, then
// become U x V when both tangents are made.
TEST_F(PlugVisualTangent, RecomputedNormals) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    Mesh quad = Quad();
    // Seen from -z: the face normals point down, while the mapping's U x V points up.
    quad.Indices = {0, 2, 1, 0, 3, 2};
    Fill(visual, quad);
    ASSERT_TRUE(visual.ComputeTangents(0, true, false, false));
    // (0, 0, 1) held + face normals (0, 0, -1) summed once or twice: vertices 0 and 2 get
    // (0, 0, -1), vertices 1 and 3 sum to 0 and stay.
    ExpectVec(visual.GetOwnVertices()[0].m_Normal, 0, 0, -1, "vertex 0");
    ExpectVec(visual.GetOwnVertices()[1].m_Normal, 0, 0, 0, "vertex 1");
    ASSERT_TRUE(visual.ComputeTangents(0, true, true, true));
    for (u32 i = 0; i < 4; ++i)
        ExpectVec(visual.GetOwnVertices()[i].m_Normal, 0, 0, 1, "vertex " + std::to_string(i));
}

// The log line by the failed and mirrored shares of the own vertices.
TEST_F(PlugVisualTangent, FailedAndMirroredVerticesAreLogged) {
    const struct {
        const char* Name;
        Mesh Geometry;
        std::string Log;
        std::vector<u32> Failed;
    } cases[] = {
        // The second triangle maps u backwards: vertices 0 and 2 see both sides.
        {"mirrored",
         {Quad().Positions, {{0, 0}, {1, 0}, {1, 1}, {2, 1}}, Quad().Indices},
         "[Plug] 50% of the tangents were mirrored\r\n",
         {}},
        {"one of four unused",
         {Quad().Positions, Quad().TexCoords, {0, 1, 2}},
         "[Plug] 25% of the tangents could not be computed\r\n",
         {3}},
        {"one of three flat in u and v",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 0}, {6, 5, 0}, {5, 6, 0}},
          {{0, 0}, {1, 0}, {0, 1}, {2, 2}, {2, 2}, {2, 2}},
          {0, 1, 2, 3, 4, 5}},
         "[Plug] 50% of the tangents could not be computed\r\n",
         {3, 4, 5}},
        {"both",
         {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {9, 9, 9}},
          {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {0, 0}},
          Quad().Indices},
         "[Plug] 20% of the tangents could not be computed\r\n"
         "[Plug] 40% of the tangents were mirrored\r\n",
         {4}},
        {"a third",
         {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1}},
         "[Plug] 100% of the tangents could not be computed\r\n",
         {0, 1, 2}},
    };
    for (const auto& c : cases) {
        CMwNodRef held;
        CPlugVisual3DTest& visual = Make3D(held);
        Fill(visual, c.Geometry);
        const CLogWatch log;
        ASSERT_TRUE(visual.ComputeTangents(0, false, true, true)) << c.Name;
        EXPECT_EQ(log.Since(), c.Log) << c.Name;
        // A vertex without tangents stores zeros, never what the memory held.
        for (const u32 k : c.Failed) {
            ExpectVec(visual.m_TangentU[k], 0, 0, 0, c.Name);
            ExpectVec(visual.m_TangentV[k], 0, 0, 0, c.Name);
        }
    }
}

TEST_F(PlugVisualTangent, PercentagesUseThreeSignificantDigits) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    Mesh mesh = Quad();
    mesh.Positions.push_back({5, 5, 5});
    mesh.Positions.push_back({6, 5, 5});
    mesh.TexCoords.push_back({0, 0});
    mesh.TexCoords.push_back({0, 0});
    Fill(visual, mesh);
    const CLogWatch log;
    ASSERT_TRUE(visual.ComputeTangents(0, false, false, true));
    EXPECT_EQ(log.Since(), "[Plug] 33.3% of the tangents could not be computed\r\n");
}

// Two ranges holding the same quad (the second moved and its indices relative to its first
// vertex) get the same tangents as the quad alone.
TEST_F(PlugVisualTangent, SubVisualRangesAreComputedApart) {
    const std::vector<Vec2> mirrored = {{0, 0}, {1, 0}, {1, 1}, {2, 1}};
    Mesh twice = {Quad().Positions, mirrored, Quad().Indices};
    for (u32 k = 0; k < 4; ++k) {
        const Vec3 p = Quad().Positions[k];
        twice.Positions.push_back({p.x + 10, p.y, p.z});
        twice.TexCoords.push_back(mirrored[k]);
    }
    for (const u16 i : Quad().Indices)
        twice.Indices.push_back(i);
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    Fill(visual, twice);
    visual.m_SubVisuals = {{0, 0, 6}, {4, 6, 6}};
    const CLogWatch log;
    ASSERT_TRUE(visual.ComputeTangents(0, false, true, true));
    EXPECT_EQ(log.Since(), "[Plug] 50% of the tangents were mirrored\r\n");

    CMwNodRef heldAlone;
    CPlugVisual3DTest& alone = Make3D(heldAlone);
    Fill(alone, {Quad().Positions, mirrored, Quad().Indices});
    ASSERT_TRUE(alone.ComputeTangents(0, false, true, true));
    for (u32 k = 0; k < 4; ++k)
        for (const u32 first : {0u, 4u}) {
            const std::string where = "vertex " + std::to_string(first + k);
            ExpectVec(visual.m_TangentU[first + k], alone.m_TangentU[k].x, alone.m_TangentU[k].y,
                      alone.m_TangentU[k].z, where);
            ExpectVec(visual.m_TangentV[first + k], alone.m_TangentV[k].x, alone.m_TangentV[k].y,
                      alone.m_TangentV[k].z, where);
        }
}

// Records from a damaged file: a range starting past the vertices or before the previous one,
// or whose indices run past the list, is dropped; a triangle reaching outside its range is
// skipped. What is left is computed, and nothing outside an array is read.
TEST_F(PlugVisualTangent, DamagedRangesAreSkipped) {
    const struct {
        const char* Name;
        std::vector<PlugSubVisual> Records;
        std::vector<u16> Indices;
        std::string Log;
    } cases[] = {
        {"first vertex past the count",
         {{0, 0, 6}, {9, 6, 6}},
         {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3},
         "[Plug] 50% of the tangents could not be computed\r\n"},
        {"huge first vertex",
         {{0, 0, 6}, {0xFFFFFFF0u, 6, 6}},
         {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3},
         "[Plug] 50% of the tangents could not be computed\r\n"},
        {"indices past the list",
         {{0, 0, 6}, {4, 6, 60}},
         {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3},
         "[Plug] 50% of the tangents could not be computed\r\n"},
        {"index span wrapping",
         {{0, 0, 6}, {4, 0xFFFFFFFFu, 7}},
         {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3},
         "[Plug] 50% of the tangents could not be computed\r\n"},
        // Vertices 0 to 3 then belong to no range: neither computed nor counted.
        {"before the previous range",
         {{4, 6, 6}, {0, 0, 6}},
         {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3},
         ""},
        {"index outside its range",
         {{0, 0, 6}, {4, 6, 6}},
         {0, 1, 2, 0, 2, 7, 0, 1, 2, 0, 2, 3},
         "[Plug] 12.5% of the tangents could not be computed\r\n"},
        {"index outside the vertices",
         {},
         {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 700},
         "[Plug] 12.5% of the tangents could not be computed\r\n"},
    };
    for (const auto& c : cases) {
        Mesh mesh = Quad();
        for (const Vec3& p : Quad().Positions)
            mesh.Positions.push_back({p.x, p.y + 5, p.z});
        for (const Vec2& t : Quad().TexCoords)
            mesh.TexCoords.push_back(t);
        mesh.Indices = c.Indices;
        CMwNodRef held;
        CPlugVisual3DTest& visual = Make3D(held);
        Fill(visual, mesh);
        visual.m_SubVisuals = c.Records;
        const CLogWatch log;
        ASSERT_TRUE(visual.ComputeTangents(0, false, true, true)) << c.Name;
        EXPECT_EQ(log.Since(), c.Log) << c.Name;
    }
}

// A set shorter than the own vertices (vertices from a stream elsewhere) is never read past.
TEST_F(PlugVisualTangent, ShortSetIsNotReadPast) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    Fill(visual, Quad());
    visual.m_TexCoordSets[0].Allocate(3);
    const CLogWatch log;
    ASSERT_TRUE(visual.ComputeTangents(0, false, true, false));
    // Both triangles use vertex 2 or 3 with coordinates past the set... only 0, 1, 2 are read,
    // and their triangle maps no area: all four fail.
    EXPECT_EQ(log.Since(), "[Plug] 100% of the tangents could not be computed\r\n");
}

// Writing UseTgtU or UseTgtV true computes the array (keeping the other one's presence), false
// frees it.
TEST_F(PlugVisualTangent, TangentMembersRunTheComputation) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    Fill(visual, Quad());
    EXPECT_EQ(SetBool(visual, "UseTgtV", 1), 0u);
    EXPECT_TRUE(visual.m_TangentU.empty());
    ASSERT_EQ(visual.m_TangentV.size(), 4u);
    ExpectVec(visual.m_TangentV[1], 0, 1, 0, "V");
    EXPECT_EQ(SetBool(visual, "UseTgtU", 1), 0u);
    ASSERT_EQ(visual.m_TangentU.size(), 4u);
    ASSERT_EQ(visual.m_TangentV.size(), 4u);
    ExpectVec(visual.m_TangentU[2], 1, 0, 0, "U");
    EXPECT_EQ(SetBool(visual, "UseTgtV", 0), 0u);
    EXPECT_TRUE(visual.m_TangentV.empty());
    EXPECT_EQ(visual.m_TangentU.size(), 4u);
    // Without sets, asking for one frees both.
    visual.ClearTexCoordSets();
    EXPECT_EQ(SetBool(visual, "UseTgtV", 1), 0u);
    EXPECT_TRUE(visual.m_TangentU.empty());
    EXPECT_TRUE(visual.m_TangentV.empty());
}

// A smooth real mesh: assimp's tangents (made by code we did not write) and ours agree within
// 10 degrees on at least 95 % of the vertices neither side leaves out; ours is projected onto
// the vertex's tangent plane first.
TEST_F(PlugVisualTangent, RealMeshAgreesWithAssimp) {
    Assimp::Importer importer;
    // Each vertex on its own, as ours are: no blending with other vertices at the same place.
    importer.SetPropertyFloat(AI_CONFIG_PP_CT_MAX_SMOOTHING_ANGLE, 0.0f);
    const aiScene* scene =
        importer.ReadFile(std::string(indexedmesh::kModelFolder) + "Collada/duck.dae",
                          aiProcess_Triangulate | aiProcess_CalcTangentSpace);
    ASSERT_NE(scene, nullptr) << "the model folder of libassimp";
    ASSERT_GE(scene->mNumMeshes, 1u);
    const aiMesh* in = scene->mMeshes[0];
    ASSERT_TRUE(in->mTangents && in->mNormals && in->mTextureCoords[0]);
    ASSERT_LT(in->mNumVertices, 0x10000u);
    Mesh mesh;
    for (u32 i = 0; i < in->mNumVertices; ++i) {
        mesh.Positions.push_back({in->mVertices[i].x, in->mVertices[i].y, in->mVertices[i].z});
        mesh.TexCoords.push_back({in->mTextureCoords[0][i].x, in->mTextureCoords[0][i].y});
    }
    for (u32 f = 0; f < in->mNumFaces; ++f)
        for (u32 k = 0; k < 3; ++k)
            mesh.Indices.push_back(u16(in->mFaces[f].mIndices[k]));
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    Fill(visual, mesh);
    for (u32 i = 0; i < in->mNumVertices; ++i)
        visual.GetOwnVertices()[i].m_Normal = {in->mNormals[i].x, in->mNormals[i].y,
                                               in->mNormals[i].z};
    ASSERT_TRUE(visual.ComputeTangents(0, false, true, true));

    // Vertices whose triangles disagree on the mapping's side, on our count.
    std::vector<u32> sides(in->mNumVertices, 0);
    for (size_t t = 0; t + 3 <= mesh.Indices.size(); t += 3) {
        const Vec2 a = mesh.TexCoords[mesh.Indices[t]], b = mesh.TexCoords[mesh.Indices[t + 1]],
                   c = mesh.TexCoords[mesh.Indices[t + 2]];
        const u32 side = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) >= 0 ? 2 : 1;
        for (u32 k = 0; k < 3; ++k)
            sides[mesh.Indices[t + k]] |= side;
    }
    u32 compared = 0, close = 0;
    for (u32 i = 0; i < in->mNumVertices; ++i) {
        const aiVector3D theirs = in->mTangents[i];
        const Vec3 n = visual.GetOwnVertices()[i].m_Normal;
        Vec3 ours = visual.m_TangentU[i];
        const f32 along = ours.x * n.x + ours.y * n.y + ours.z * n.z;
        ours = {ours.x - along * n.x, ours.y - along * n.y, ours.z - along * n.z};
        const f32 lo = std::sqrt(ours.x * ours.x + ours.y * ours.y + ours.z * ours.z);
        const f32 lt = theirs.Length();
        if (sides[i] == 3 || lo < 1e-6f || !(lt > 1e-6f) || !std::isfinite(lt))
            continue;
        ++compared;
        const f32 cosine = (ours.x * theirs.x + ours.y * theirs.y + ours.z * theirs.z) / (lo * lt);
        if (cosine >= std::cos(10.0f * 3.14159265f / 180.0f))
            ++close;
    }
    ASSERT_GT(compared, in->mNumVertices / 2);
    EXPECT_GE(f64(close), 0.95 * compared) << close << " of " << compared;
}

// ---------------------------------------------------------------------------------------------
// Fitting a visual to its shader

struct ShaderCase {
    const char* Name;
    u32 TexCoordCount;
    u32 Requirements;
    bool NormalsOff;
    u32 Sets;
    bool Normal;
    bool Color;
    bool TangentU;
    bool TangentV;
    bool Changed;
};

TEST_F(PlugVisualTangent, ApplyShaderRequirementsOnA3DVisual) {
    const u32 normal = CPlugShader::s_ReqNormal, color = CPlugShader::s_ReqColor0,
              tu = CPlugShader::s_ReqTangentU, tv = CPlugShader::s_ReqTangentV;
    const ShaderCase cases[] = {
        {"nothing", 0, 0, false, 1, true, false, false, false, false},
        {"normal already on", 0, normal, false, 1, true, false, false, false, false},
        {"normal", 0, normal, true, 1, true, false, false, false, true},
        {"colour", 0, color, false, 1, true, true, false, false, true},
        {"two sets", 2, 0, false, 2, true, false, false, false, true},
        // The adder refuses a ninth set: the loop stops at 8.
        {"twelve sets", 12, 0, false, 8, true, false, false, false, true},
        {"fifteen sets", 15, tu, false, 8, true, false, true, false, true},
        {"tangent U", 0, tu, false, 1, true, false, true, false, true},
        {"tangent V", 2, tv | color, false, 2, true, true, false, true, true},
        {"both tangents", 0, tu | tv, false, 1, true, false, true, true, true},
    };
    for (const ShaderCase& c : cases) {
        CMwNodRef held, shaderHeld(new CPlugShaderApply), fallbackHeld(new CPlugShaderApply);
        CPlugVisual3DTest& visual = Make3D(held);
        Fill(visual, Quad());
        if (c.NormalsOff)
            visual.SetUseVertexNormal(false);
        auto* wanted = static_cast<CPlugShader*>(shaderHeld.Get());
        wanted->m_ReceiveFlags = (wanted->m_ReceiveFlags & ~0xFu) | c.TexCoordCount;
        wanted->m_RequirementFlags = c.Requirements;
        CPlugShader* shader = wanted;
        EXPECT_EQ(
            visual.ApplyShaderRequirements(shader, static_cast<CPlugShader*>(fallbackHeld.Get())),
            c.Changed)
            << c.Name;
        EXPECT_EQ(shader, wanted) << c.Name;
        EXPECT_EQ(visual.GetTexCoordSetCount(), c.Sets) << c.Name;
        EXPECT_EQ(visual.UseVertexNormal(), c.Normal) << c.Name;
        EXPECT_EQ(visual.UseVertexColor(), c.Color) << c.Name;
        EXPECT_EQ(visual.m_TangentU.size(), c.TangentU ? 4u : 0u) << c.Name;
        EXPECT_EQ(visual.m_TangentV.size(), c.TangentV ? 4u : 0u) << c.Name;
        // Asked again, the visual has all it needs.
        EXPECT_FALSE(
            visual.ApplyShaderRequirements(shader, static_cast<CPlugShader*>(fallbackHeld.Get())))
            << c.Name;
    }
}

// The fallback: tangents asked of a visual that is not 3D, or of one without sets (the shader
// asks for none); a sprite gets no sets; a stream carrying tangents removes the need.
TEST_F(PlugVisualTangent, ApplyShaderRequirementsFallbackSpritesAndStreams) {
    CMwNodRef shaderHeld(new CPlugShaderApply), fallbackHeld(new CPlugShaderApply);
    auto* wanted = static_cast<CPlugShader*>(shaderHeld.Get());
    auto* fallback = static_cast<CPlugShader*>(fallbackHeld.Get());
    wanted->m_RequirementFlags = CPlugShader::s_ReqTangentU;

    CMwNodRef flatHeld(new CPlugVisualTest);
    auto& flat = static_cast<CPlugVisualTest&>(*flatHeld.Get());
    CPlugShader* shader = wanted;
    EXPECT_FALSE(flat.ApplyShaderRequirements(shader, fallback));
    EXPECT_EQ(shader, fallback);

    CMwNodRef bareHeld;
    CPlugVisual3DTest& bare = Make3D(bareHeld);
    FillSampleVertices(bare, 3);
    shader = wanted;
    EXPECT_TRUE(bare.ApplyShaderRequirements(shader, fallback));
    EXPECT_EQ(shader, fallback);

    // A sprite (by its class id) takes no default sets.
    class CPlugSpriteLike : public CPlugVisual3DTest {
    public:
        u32 GetClassId() override { return 0x09010000; }
    };
    CMwNodRef spriteHeld(new CPlugSpriteLike);
    auto& sprite = static_cast<CPlugSpriteLike&>(*spriteHeld.Get());
    wanted->m_ReceiveFlags = (wanted->m_ReceiveFlags & ~0xFu) | 2;
    wanted->m_RequirementFlags = 0;
    shader = wanted;
    EXPECT_FALSE(sprite.ApplyShaderRequirements(shader, fallback));
    EXPECT_EQ(sprite.GetTexCoordSetCount(), 0u);
    wanted->m_ReceiveFlags &= ~0xFu;
    wanted->m_RequirementFlags = CPlugShader::s_ReqTangentU;

    CMwNodRef streamedHeld;
    CPlugVisual3DTest& streamed = Make3D(streamedHeld);
    Fill(streamed, Quad());
    CMwNodRef streamHeld(new CPlugVertexStream);
    auto& stream = static_cast<CPlugVertexStream&>(*streamHeld.Get());
    MakeInterleavedStream(stream, 4);
    constexpr u32 kOwnedTangentU = 0x40000000u | (12u << 18) | EPlugVertexKind_TangentU;
    stream.AddOwningElement(kOwnedTangentU);
    ASSERT_NE(stream.m_ComponentMask & PlugVertexKindMask(EPlugVertexKind_TangentU), 0u);
    streamed.AddVertexStream(&stream);
    shader = wanted;
    EXPECT_FALSE(streamed.ApplyShaderRequirements(shader, fallback));
    EXPECT_EQ(shader, wanted);
    EXPECT_TRUE(streamed.m_TangentU.empty());
}

} // namespace
