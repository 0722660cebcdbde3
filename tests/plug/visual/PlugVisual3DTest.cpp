// 3D visuals through a concrete test visual: the own array against streams, the copy rule,
// handing vertex blocks over, resizing and reordering, the transforms, box, normals and ray test,
// the members, the chunks with their refusals, and the bone boxes computed after a load.
#include "plug/visual/PlugVisual3D.h"

#include "core/nod/MwMemberPath.h"
#include "plug/visual/PlugBlendShapes.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/ArchiveRoundTrip.h"
#include "tests/plug/visual/VertexStreamSamples.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

class PlugVisual3D : public CPlugNodCountFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
        CPlugNodCountFixture::SetUp();
    }
};

CPlugVisual3DTest& Make3D(CMwNodRef& held) {
    held.Set(new CPlugVisual3DTest);
    return static_cast<CPlugVisual3DTest&>(*held.Get());
}

// Gives the visual the records, in order.
void SetRecords(CPlugVisual3D& visual, std::initializer_list<SPlugVertex3D> records) {
    PlugVertexArray block = PlugAllocateVertices(u32(records.size()));
    std::copy(records.begin(), records.end(), block.get());
    visual.SetVertices(u32(records.size()), std::move(block));
}

SPlugVertex3D At(f32 x, f32 y, f32 z, Vec3 normal = {}) {
    return {{x, y, z}, normal, {1, 1, 1, 1}};
}

void ExpectVec(const Vec3& v, f32 x, f32 y, f32 z) {
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

std::string Words(std::initializer_list<u32> words) {
    std::string out;
    for (u32 w : words)
        out.append({char(w), char(w >> 8), char(w >> 16), char(w >> 24)});
    return out;
}

u32 SetBool(CMwNod& nod, const char* name, u32 value) {
    CMwMemberPath path;
    if (path.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(name)) != 0)
        return 99;
    return nod.SetParam(&path, &value);
}

u32 GetBool(CMwNod& nod, const char* name) {
    CMwMemberPath path;
    CMwParamValue value;
    if (path.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(name)) != 0 ||
        nod.GetParam(&path, &value) != 0)
        return 99;
    u32 v;
    std::memcpy(&v, value.Value, 4);
    return v;
}

// ---------------------------------------------------------------------------------------------
// Own array, streams, copies

TEST_F(PlugVisual3D, DefaultsMembersAndChunkList) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    EXPECT_TRUE(visual.IsKindOf(0x0902C000));
    EXPECT_EQ(visual.GetVertexCount(), 0u);
    EXPECT_FALSE(visual.HasGeometry());
    EXPECT_EQ(visual.MemberCount(), 30u);
    EXPECT_EQ(visual.GetVertexFormat3D(), 0u);
    EXPECT_EQ(visual.GetVertexFormat2D(), -1);
    std::vector<u32> chunks;
    for (u32 i = 0; i < visual.ChunkCount(); ++i)
        chunks.push_back(visual.ChunkIdByIndex(i));
    ASSERT_EQ(chunks.size(), 17u);
    EXPECT_EQ(chunks[13], 0x0902C000u);
    EXPECT_EQ(chunks[16], 0x0902C003u);
    for (const auto& [chunk, flags] : {std::pair{0x0902C000u, 1u}, std::pair{0x0902C001u, 1u},
                                       std::pair{0x0902C002u, 3u}, std::pair{0x0902C003u, 3u}}) {
        EXPECT_EQ(visual.GetChunkInfo(chunk), flags) << std::hex << chunk;
    }
}

// With a stream, the stream's count stands even over a longer own array, and resizing touches
// the sets but not the own records.
TEST_F(PlugVisual3D, StreamCountOverridesTheOwnArray) {
    CMwNodRef held, stream(new CPlugVertexStream);
    CPlugVisual3DTest& visual = Make3D(held);
    FillSampleVertices(visual, 4);
    MakeInterleavedStream(static_cast<CPlugVertexStream&>(*stream.Get()), 3);
    visual.AddVertexStream(static_cast<CPlugVertexStream*>(stream.Get()));
    EXPECT_EQ(visual.GetVertexCount(), 3u);
    EXPECT_EQ(visual.GetTexCoordVertexCount(), 3u);
    EXPECT_EQ(visual.AddDefaultTexCoordSet(1, 1, 0, 0, 0), 0);
    EXPECT_EQ(visual.m_TexCoordSets[0].m_Count, 3u);
    visual.SetVertexCount(6);
    EXPECT_EQ(visual.m_TexCoordSets[0].m_Count, 6u);
    EXPECT_EQ(visual.GetOwnVertexCount(), 4u);
    // The stream's interleaved records are what the box covers.
    visual.ComputeBBox();
    const SPlugVertexBuffer* buffer = visual.GetInterleavedVertices(true, false, false);
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer, &visual.m_Vertices);
    EXPECT_TRUE(visual.HasGeometry());
}

TEST_F(PlugVisual3D, GrowingZeroesAndCopiesKeepTheCapacity) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    FillSampleVertices(visual, 4);
    visual.m_TangentU.assign(4, Vec3{1, 2, 3});
    visual.SetVertexCount(5);
    // One and a half times the capacity of 4.
    EXPECT_EQ(visual.GetOwnVertexCapacity(), 6u);
    const SPlugVertex3D zero{};
    EXPECT_EQ(std::memcmp(&visual.GetOwnVertices()[4], &zero, sizeof zero), 0);
    ASSERT_EQ(visual.m_TangentU.size(), 5u);
    ExpectVec(visual.m_TangentU[3], 1, 2, 3);
    ExpectVec(visual.m_TangentU[4], 0, 0, 0);
    EXPECT_TRUE(visual.m_TangentV.empty());
    // Shrinking, then growing within the capacity, gives zeros again.
    visual.SetVertexCount(2);
    visual.SetVertexCount(5);
    EXPECT_EQ(std::memcmp(&visual.GetOwnVertices()[3], &zero, sizeof zero), 0);

    CMwNodRef blend(new CPlugBlendShapes);
    visual.SetBlendShapes(static_cast<CPlugBlendShapes*>(blend.Get()));
    CMwNodRef copyHeld(visual.Clone());
    auto& copy = static_cast<CPlugVisual3DTest&>(*copyHeld.Get());
    EXPECT_EQ(copy.GetOwnVertexCount(), 5u);
    EXPECT_EQ(copy.GetOwnVertexCapacity(), 6u);
    EXPECT_EQ(std::memcmp(copy.GetOwnVertices(), visual.GetOwnVertices(), 5 * 40), 0);
    EXPECT_TRUE(copy.m_TangentU.empty());
    EXPECT_EQ(copy.GetBlendShapes(), nullptr);
}

// A block handed in is taken over, taken back out whole, and nothing is raised either way.
TEST_F(PlugVisual3D, SetVerticesAndDetachHandBlocksOver) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    visual.m_Flags &= ~(CPlugVisual::s_PendingLayoutBit | CPlugVisual::s_PendingGeometryBit);
    const u32 flags = visual.m_Flags;
    PlugVertexArray block = PlugAllocateVertices(3);
    block[2].m_Position = {7, 8, 9};
    SPlugVertex3D* records = block.get();
    visual.SetVertices(3, std::move(block));
    EXPECT_EQ(visual.GetOwnVertices(), records);
    EXPECT_EQ(visual.GetOwnVertexCapacity(), 3u);
    SPlugVertex3D copy[3];
    EXPECT_EQ(visual.CopyVertices(copy), 3u);
    ExpectVec(copy[2].m_Position, 7, 8, 9);
    i32 format = 0;
    u32 count = 0;
    const SPlugVertex3D* data = nullptr;
    visual.GetVertices3D(&format, &count, &data);
    EXPECT_EQ(format, -1);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(data, records);
    const PlugVertexArray back = visual.DetachGeometry();
    EXPECT_EQ(back.get(), records);
    EXPECT_EQ(visual.GetOwnVertexCount(), 0u);
    EXPECT_EQ(visual.GetOwnVertexCapacity(), 0u);
    EXPECT_EQ(visual.GetOwnVertices(), nullptr);
    EXPECT_EQ(visual.m_Flags, flags);
}

TEST_F(PlugVisual3D, ReorderAndCopyWithRemapMoveRecordsAndTangents) {
    CMwNodRef held, otherHeld;
    CPlugVisual3DTest& visual = Make3D(held);
    FillSampleVertices(visual, 4);
    visual.m_TangentV = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const PlugVertexReorder table[] = {{3, 0}, {1, 1}, {9, 2}};
    visual.ReorderVertices(3, table);
    ASSERT_EQ(visual.GetOwnVertexCount(), 3u);
    ExpectVec(visual.GetOwnVertices()[0].m_Position, 3, 2, 0);
    ExpectVec(visual.GetOwnVertices()[1].m_Position, 1, 1, 1);
    ExpectVec(visual.GetOwnVertices()[2].m_Position, 0, 0, 0);
    ASSERT_EQ(visual.m_TangentV.size(), 3u);
    ExpectVec(visual.m_TangentV[0], 3, 0, 0);
    EXPECT_TRUE(visual.m_TangentU.empty());

    CPlugVisual3DTest& other = Make3D(otherHeld);
    const u16 remap[] = {2, 0xFFFF, 0};
    other.CopyVertexAttributesFrom(&visual, remap);
    ASSERT_EQ(other.GetOwnVertexCount(), 3u);
    ExpectVec(other.GetOwnVertices()[2].m_Position, 3, 2, 0);
    ExpectVec(other.GetOwnVertices()[0].m_Position, 0, 0, 0);
    ExpectVec(other.GetOwnVertices()[1].m_Position, 0, 0, 0);
    ASSERT_EQ(other.m_TangentV.size(), 3u);
    ExpectVec(other.m_TangentV[2], 3, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Box, normals, ray, transforms

TEST_F(PlugVisual3D, BoundingBox) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    visual.ComputeBBox();
    ExpectVec(visual.m_BBoxHalfDiag, -1, -1, -1);
    SetRecords(visual, {At(1, 2, 3)});
    visual.ComputeBBox();
    ExpectVec(visual.m_BBoxCenter, 1, 2, 3);
    ExpectVec(visual.m_BBoxHalfDiag, 0, 0, 0);
    SetRecords(visual, {At(1, 2, 3), At(-3, 4, 0), At(0, 0, 5)});
    visual.ComputeBBox();
    ExpectVec(visual.m_BBoxCenter, -1, 2, 2.5f);
    ExpectVec(visual.m_BBoxHalfDiag, 2, 2, 2.5f);
}

// The box of every mesh of real models, against the one assimp computes over the same positions.
TEST_F(PlugVisual3D, BoundingBoxesOfRealMeshesMatchAssimp) {
    for (const char* model : {"Collada/duck.dae", "OBJ/WusonOBJ.obj", "3DS/fels.3ds"}) {
        SCOPED_TRACE(model);
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(std::string("/usr/share/assimp/models/") + model,
                                                 aiProcess_GenBoundingBoxes);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        ASSERT_GT(scene->mNumMeshes, 0u);
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
            const aiMesh* mesh = scene->mMeshes[m];
            CMwNodRef held;
            CPlugVisual3DTest& visual = Make3D(held);
            PlugVertexArray block = PlugAllocateVertices(mesh->mNumVertices);
            for (unsigned i = 0; i < mesh->mNumVertices; ++i)
                block[i].m_Position = {mesh->mVertices[i].x, mesh->mVertices[i].y,
                                       mesh->mVertices[i].z};
            visual.SetVertices(mesh->mNumVertices, std::move(block));
            visual.ComputeBBox();
            const aiVector3D lo = mesh->mAABB.mMin, hi = mesh->mAABB.mMax;
            EXPECT_FLOAT_EQ(visual.m_BBoxCenter.x, (lo.x + hi.x) / 2);
            EXPECT_FLOAT_EQ(visual.m_BBoxCenter.y, (lo.y + hi.y) / 2);
            EXPECT_FLOAT_EQ(visual.m_BBoxCenter.z, (lo.z + hi.z) / 2);
            EXPECT_FLOAT_EQ(visual.m_BBoxHalfDiag.x, (hi.x - lo.x) / 2);
            EXPECT_FLOAT_EQ(visual.m_BBoxHalfDiag.y, (hi.y - lo.y) / 2);
            EXPECT_FLOAT_EQ(visual.m_BBoxHalfDiag.z, (hi.z - lo.z) / 2);
        }
    }
}

// Unweighted sums of unit face normals; degenerate triangles and triangles with an index past
// the own records add nothing.
TEST_F(PlugVisual3D, ComputeNormals) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    // A big triangle facing +z and a small one facing +x share vertex 0.
    SetRecords(visual,
               {At(0, 0, 0), At(10, 0, 0), At(0, 10, 0), At(0, 1, 0), At(0, 0, 1), At(5, 5, 5)});
    visual.m_Indices = {0, 1, 2, 0, 3, 4, 5, 5, 5, 0, 1, 40};
    visual.m_Flags &= ~CPlugVisual::s_PendingLayoutBit;
    for (bool copyOnly : {false, true}) {
        visual.m_CopyOnly = copyOnly;
        visual.ComputeNormals();
        const f32 h = std::sqrt(0.5f);
        ExpectVec(visual.GetOwnVertices()[0].m_Normal, h, 0, h);
        ExpectVec(visual.GetOwnVertices()[1].m_Normal, 0, 0, 1);
        ExpectVec(visual.GetOwnVertices()[3].m_Normal, 1, 0, 0);
        ExpectVec(visual.GetOwnVertices()[5].m_Normal, 0, 0, 0);
        EXPECT_TRUE(visual.m_Flags & CPlugVisual::s_PendingLayoutBit);
    }
}

TEST_F(PlugVisual3D, RayTest) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    f32 best = 42.0f;
    EXPECT_FALSE(visual.RayTest({0, 0, 1}, {0, 0, -1}, false, 0.0f, &best, nullptr, nullptr));
    EXPECT_EQ(best, 42.0f);
    // Triangle 0 faces +z at z = 0, triangle 1 (a degenerate one) lies at z = -2, triangle 2
    // names a vertex past the records.
    SetRecords(visual, {At(0, 0, 0), At(1, 0, 0), At(0, 1, 0), At(0, 0, -2), At(1, 1, -2)});
    visual.m_Indices = {0, 1, 2, 3, 4, 4, 0, 1, 9};
    const struct {
        Vec3 Origin, Direction;
        bool OneSided;
        f32 MinDistance;
        bool Hit;
        f32 Best;
        Vec3 Normal;
        u32 Triangle;
    } cases[] = {
        // From above, both tests hit the near face; its normal faces the ray.
        {{0.25f, 0.25f, 1}, {0, 0, -1}, false, 0.0f, true, 1.0f, {0, 0, 1}, 0},
        {{0.25f, 0.25f, 1}, {0, 0, -1}, true, 0.0f, true, 1.0f, {0, 0, 1}, 0},
        // From below, the face looks away: only the two-sided test hits, normal flipped.
        {{0.25f, 0.25f, -1}, {0, 0, 1}, true, 0.0f, false, FLT_MAX, {}, 0},
        {{0.25f, 0.25f, -1}, {0, 0, 1}, false, 0.0f, true, 1.0f, {0, 0, -1}, 0},
        // Behind the origin: ignored at minimum distance 0, found when negative ones count.
        {{0.25f, 0.25f, -1}, {0, 0, -1}, false, 0.0f, false, FLT_MAX, {}, 0},
        {{0.25f, 0.25f, -1}, {0, 0, -1}, false, -5.0f, true, -1.0f, {0, 0, 1}, 0},
        // Past the minimum distance the nearer hit is left out.
        {{0.25f, 0.25f, 1}, {0, 0, -1}, false, 1.5f, false, FLT_MAX, {}, 0},
    };
    for (bool copyOnly : {false, true}) {
        visual.m_CopyOnly = copyOnly;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Origin.z << " " << c.Direction.z << " "
                                            << c.OneSided << " " << c.MinDistance);
            f32 nearest = 0.0f;
            Vec3 normal{9, 9, 9};
            SPlugRayHit hit;
            hit.m_Triangle = 77;
            EXPECT_EQ(visual.RayTest(c.Origin, c.Direction, c.OneSided, c.MinDistance, &nearest,
                                     &normal, &hit),
                      c.Hit);
            EXPECT_EQ(nearest, c.Best);
            if (!c.Hit) {
                EXPECT_EQ(hit.m_Triangle, 77u);
                continue;
            }
            ExpectVec(normal, c.Normal.x, c.Normal.y, c.Normal.z);
            EXPECT_EQ(hit.m_Triangle, c.Triangle);
            EXPECT_EQ(hit.m_Indices[0], 0);
            EXPECT_EQ(hit.m_Indices[2], 2);
            EXPECT_FLOAT_EQ(hit.m_U, 0.25f);
            EXPECT_FLOAT_EQ(hit.m_V, 0.25f);
        }
    }
}

// A mirror turns the faces over, then negates the normals; the normal matrix then carries them:
// a normal (1, 0, 0) under diag(-1, 1, 1) ends as (-1, 0, 0). Scales normalise the normals.
TEST_F(PlugVisual3D, AffineAndRigidTransforms) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    SetRecords(visual, {At(1, 2, 3, {1, 0, 0}), At(0, 0, 0, {1, 0, 0}), At(0, 1, 0, {0, 1, 0})});
    visual.m_Indices = {0, 1, 2};
    Iso4 mirror;
    mirror.R.m00 = -1.0f;
    mirror.t = {0, 0, 10};
    visual.TransformAffine(mirror);
    EXPECT_EQ(visual.m_Indices, (std::vector<u16>{0, 2, 1}));
    ExpectVec(visual.GetOwnVertices()[0].m_Position, -1, 2, 13);
    ExpectVec(visual.GetOwnVertices()[0].m_Normal, -1, 0, 0);
    ExpectVec(visual.GetOwnVertices()[2].m_Normal, 0, 1, 0);

    SetRecords(visual, {At(1, 1, 1, {std::sqrt(0.5f), std::sqrt(0.5f), 0})});
    Iso4 scale;
    scale.R.m00 = 2.0f;
    visual.TransformAffine(scale);
    ExpectVec(visual.GetOwnVertices()[0].m_Position, 2, 1, 1);
    const f32 n = 1.0f / std::sqrt(1.25f);
    ExpectVec(visual.GetOwnVertices()[0].m_Normal, 0.5f * n, n, 0);
    EXPECT_EQ(visual.m_Indices, (std::vector<u16>{0, 2, 1}));

    // A rotation by a quarter turn about z, then a move: normals are rotated, not normalised.
    SetRecords(visual, {At(1, 0, 0, {2, 0, 0})});
    Iso4 turn;
    turn.R = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    turn.t = {0, 0, 1};
    visual.TransformRigid(turn);
    ExpectVec(visual.GetOwnVertices()[0].m_Position, 0, 1, 1);
    ExpectVec(visual.GetOwnVertices()[0].m_Normal, 0, 2, 0);
}

TEST_F(PlugVisual3D, InterpolateVertex) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    SetRecords(visual, {At(0, 0, 0, {0, 0, 1}), At(4, 0, 0, {0, 1, 0}), At(0, 4, 0, {0, 1, 0})});
    SPlugVertex3D out;
    visual.InterpolateVertex(&out, 0.25f, 0.5f, 0, 1, 2);
    ExpectVec(out.m_Position, 1, 2, 0);
    const f32 n = 1.0f / std::sqrt(0.75f * 0.75f + 0.25f * 0.25f);
    ExpectVec(out.m_Normal, 0, 0.75f * n, 0.25f * n);
    EXPECT_FLOAT_EQ(out.m_Color[3], 1.0f);
    // An index past the records leaves the output as it was.
    out.m_Position = {9, 9, 9};
    visual.InterpolateVertex(&out, 0.25f, 0.5f, 0, 1, 3);
    ExpectVec(out.m_Position, 9, 9, 9);
}

// ---------------------------------------------------------------------------------------------
// Members

TEST_F(PlugVisual3D, TangentMembersAndActions) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    FillSampleVertices(visual, 3);
    visual.m_TangentU.assign(3, Vec3{1, 0, 0});
    visual.m_TangentV.assign(3, Vec3{0, 1, 0});
    EXPECT_EQ(GetBool(visual, "UseTgtU"), 1u);
    // The value it reads already: nothing happens.
    EXPECT_EQ(SetBool(visual, "UseTgtU", 1), 0u);
    EXPECT_EQ(visual.m_TangentU.size(), 3u);
    EXPECT_EQ(SetBool(visual, "UseTgtU", 0), 0u);
    EXPECT_TRUE(visual.m_TangentU.empty());
    EXPECT_EQ(visual.m_TangentV.size(), 3u);
    EXPECT_EQ(GetBool(visual, "UseTgtU"), 0u);
    // Asking for tangents runs the computation, which fails without a texture-coordinate set:
    // both go.
    EXPECT_EQ(SetBool(visual, "UseTgtU", 1), 0u);
    EXPECT_TRUE(visual.m_TangentU.empty());
    EXPECT_TRUE(visual.m_TangentV.empty());
    EXPECT_EQ(GetBool(visual, "UseTgtV"), 0u);
    const u32 flags = visual.m_Flags;
    for (const char* action : {"NegNormals", "ComputeOccBox", "ComputeFaceCull"})
        EXPECT_EQ(SetBool(visual, action, 1), 0u) << action;
    // Only the face-cull run changes a flag: its pending bit goes.
    EXPECT_EQ(visual.m_Flags, flags & ~CPlugVisual::s_FaceCullPendingBit);
    CMwNodRef blend(new CPlugBlendShapes);
    visual.SetBlendShapes(static_cast<CPlugBlendShapes*>(blend.Get()));
    CMwMemberPath path;
    CMwParamValue value;
    ASSERT_EQ(path.ParseFromText(CMwNod::s_NoClassId, &visual, CClassicString("BlendShapes")), 0u);
    ASSERT_EQ(visual.GetParam(&path, &value), 0u);
    EXPECT_EQ(value.Value, blend.Get());
}

// ---------------------------------------------------------------------------------------------
// Chunks

// A 3D visual without tangents ends its vertex chunk with two zero counts.
TEST_F(PlugVisual3D, VertexChunkBytes) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    SetRecords(visual, {At(1, 2, 3, {0, 0, 1})});
    EXPECT_EQ(WriteChunkBody(visual, CPlugVisual3D::s_VerticesChunk),
              std::string(reinterpret_cast<const char*>(visual.GetOwnVertices()), 40) +
                  Words({0, 0}));
    visual.m_TangentV = {{1, 2, 3}};
    const std::string body = WriteChunkBody(visual, CPlugVisual3D::s_VerticesChunk);
    ASSERT_EQ(body.size(), 40u + 4 + 4 + 12);
    EXPECT_EQ(body.substr(40, 8), Words({0, 1}));

    // The older chunk reads vertices and tangent U only.
    CMwNodRef backHeld;
    CPlugVisual3DTest& back = Make3D(backHeld);
    back.SetVertexCount(1);
    ReadChunkBody(back, CPlugVisual3D::s_OldVerticesChunk, body.substr(0, 44));
    ExpectVec(back.GetOwnVertices()[0].m_Position, 1, 2, 3);
    EXPECT_TRUE(back.m_TangentU.empty());
}

TEST_F(PlugVisual3D, ArchiveRoundTripsWithBlendShapesAndStreams) {
    CMwNodRef held, blendHeld(new CPlugBlendShapes), stream(new CPlugVertexStream);
    CPlugVisual3DTest& visual = Make3D(held);
    FillSampleVertices(visual, 4);
    visual.m_TangentU.assign(4, Vec3{1, 0, 0});
    visual.m_TangentV.assign(4, Vec3{0, 0, 1});
    auto& blend = static_cast<CPlugBlendShapes&>(*blendHeld.Get());
    blend.m_RestVertices.resize(4);
    blend.m_Targets.resize(1);
    blend.m_Targets[0].m_Keys.push_back({1.0f, {}});
    blend.m_BlendVals.SetCount(1);
    blend.m_BlendVals[0] = 0.5f;
    visual.SetBlendShapes(&blend);
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        const CMwNodRef loaded = RoundTrip(Engine(), visual, text);
        ASSERT_NE(loaded.Get(), nullptr);
        auto& back = static_cast<CPlugVisual3DTest&>(*loaded.Get());
        ASSERT_EQ(back.GetOwnVertexCount(), 4u);
        EXPECT_EQ(std::memcmp(back.GetOwnVertices(), visual.GetOwnVertices(), 160), 0);
        EXPECT_EQ(back.m_TangentU.size(), 4u);
        EXPECT_EQ(back.m_TangentV.size(), 4u);
        CPlugBlendShapes* readBlend = back.GetBlendShapes();
        ASSERT_NE(readBlend, nullptr);
        EXPECT_EQ(readBlend->m_Visual, &back);
        ASSERT_EQ(readBlend->m_BlendVals.m_Count, 1u);
        EXPECT_EQ(readBlend->m_BlendVals[0], 0.0f);
        u32 equal = 0;
        CompareNods(&visual, &back, &equal);
        EXPECT_EQ(equal, 1u);
    }
    // With a stream, the own records stay out of the count and a load keeps the stream's.
    CMwNodRef streamed;
    CPlugVisual3DTest& withStream = Make3D(streamed);
    MakeInterleavedStream(static_cast<CPlugVertexStream&>(*stream.Get()), 3);
    withStream.AddVertexStream(static_cast<CPlugVertexStream*>(stream.Get()));
    for (bool text : {false, true}) {
        const CMwNodRef loaded = RoundTrip(Engine(), withStream, text);
        ASSERT_NE(loaded.Get(), nullptr);
        auto& back = static_cast<CPlugVisual3DTest&>(*loaded.Get());
        EXPECT_EQ(back.GetVertexCount(), 3u);
        EXPECT_EQ(back.GetOwnVertexCount(), 0u);
    }
}

// Damaged bodies: one log line naming the class, the chunk and the reason, then the damaged
// stream's failure.
TEST_F(PlugVisual3D, DamagedBodiesAreRefused) {
    const std::string vertex(40, '\0');
    const struct {
        u32 Chunk;
        u32 Vertices;
        std::string Body;
        const char* Reason;
        bool Reference;
    } cases[] = {
        {0x0902C003, 1, vertex + Words({2}) + std::string(24, '\0') + Words({0}),
         "tangents that are not one per vertex", false},
        {0x0902C003, 1, vertex + Words({0, 3}) + std::string(36, '\0'),
         "tangents that are not one per vertex", false},
        {0x0902C001, 1, vertex + Words({1}), "tangents past the bytes left", false},
        {0x0902C001, 2, vertex + Words({0}), "vertices past the bytes left", false},
        {0x0902C002, 0, Words({0}), "blend shapes of another class", true},
        // A geometry chunk without streams must leave room for its vertex records.
        {0x0900600A, 0, Words({0, 0, 0, 0, 1000, 0, 0, 0}) + std::string(400, '\0'),
         "more vertices than the bytes left", false},
    };
    CMwNodRef otherHeld;
    CPlugVisual3DTest& other = Make3D(otherHeld);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason);
        CMwNodRef held;
        CPlugVisual3DTest& visual = Make3D(held);
        visual.SetVertexCount(c.Vertices);
        CLogWatch log;
        try {
            ReadChunkBody(visual, c.Chunk, c.Body, false, c.Reference ? &other : nullptr);
            ADD_FAILURE() << "read without failing";
        } catch (const CClassicBufferException& e) {
            EXPECT_EQ(e.m_Code, kClassicBufferErrorBadData);
        }
        const std::string text = log.Since();
        char head[64];
        std::snprintf(head, sizeof head, "chunk 0x%08X not read: ", c.Chunk);
        EXPECT_NE(text.find(head), std::string::npos) << text;
        EXPECT_NE(text.find(c.Reason), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

// The blend shapes stop naming a visual that lets them go.
TEST_F(PlugVisual3D, BlendShapesForgetTheVisualThatLetsThemGo) {
    CMwNodRef first(new CPlugBlendShapes), second(new CPlugBlendShapes);
    auto& a = static_cast<CPlugBlendShapes&>(*first.Get());
    auto& b = static_cast<CPlugBlendShapes&>(*second.Get());
    {
        CMwNodRef held;
        CPlugVisual3DTest& visual = Make3D(held);
        visual.SetBlendShapes(&a);
        EXPECT_EQ(a.m_Visual, &visual);
        visual.SetBlendShapes(&b);
        EXPECT_EQ(a.m_Visual, nullptr);
        EXPECT_EQ(b.m_Visual, &visual);
        // Reading another object in its place lets the old one go too.
        ReadChunkBody(visual, CPlugVisual3D::s_BlendShapesChunk, Words({0}), false, &a);
        EXPECT_EQ(b.m_Visual, nullptr);
        EXPECT_EQ(a.m_Visual, &visual);
    }
    EXPECT_EQ(a.m_Visual, nullptr);
    // Blending with no visual does nothing.
    a.m_Targets.resize(1);
    a.m_BlendVals.SetCount(1);
    EXPECT_TRUE(a.SetBlendVal(0, 1.0f));
}

// ---------------------------------------------------------------------------------------------
// Bone boxes

TEST_F(PlugVisual3D, BoneBoxes) {
    CMwNodRef held;
    CPlugVisual3DTest& visual = Make3D(held);
    SetRecords(visual, {At(1, 0, 0), At(-1, 2, 0), At(0, 0, 4)});
    visual.SetSkinIndexCount(1);
    visual.SetVertexCount(4);
    visual.SetVertexCount(3);
    // Vertex 2 names bone 7, which does not exist: skipped.
    const u8 entries[] = {0, 0, 7};
    std::memcpy(visual.m_Skin->m_Data.get(), entries, 3);
    visual.m_Skin->m_Bones.resize(2);
    visual.m_Skin->m_Bones[0].t = {10, 0, 0};
    visual.ComputeBoneBoxes();
    ASSERT_EQ(visual.m_Skin->m_BoneBoxes.size(), 2u);
    ExpectVec(visual.m_Skin->m_BoneBoxes[0].m_Center, 10, 1, 0);
    ExpectVec(visual.m_Skin->m_BoneBoxes[0].m_HalfDiag, 1, 1, 0);
    ExpectVec(visual.m_Skin->m_BoneBoxes[1].m_Center, 0, 0, 0);
    ExpectVec(visual.m_Skin->m_BoneBoxes[1].m_HalfDiag, 0, 0, 0);

    // Five indices a vertex live in a 4-byte entry: only those 4 bytes are read (a fifth would
    // be the next vertex's first byte, or past the block). Bone 1 is a quarter turn about z.
    visual.SetSkinIndexCount(5);
    visual.SetVertexCount(4);
    visual.SetVertexCount(3);
    const u8 wide[] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    std::memcpy(visual.m_Skin->m_Data.get(), wide, 12);
    visual.m_Skin->m_Bones.assign(2, Iso4());
    visual.m_Skin->m_Bones[1].R = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    visual.ComputeBoneBoxes();
    ExpectVec(visual.m_Skin->m_BoneBoxes[1].m_Center, -2, -1, 0);
    ExpectVec(visual.m_Skin->m_BoneBoxes[1].m_HalfDiag, 0, 0, 0);
    ExpectVec(visual.m_Skin->m_BoneBoxes[0].m_Center, 0.5f, 0, 2);
    ExpectVec(visual.m_Skin->m_BoneBoxes[0].m_HalfDiag, 0.5f, 0, 2);

    // A load computes them.
    const CMwNodRef loaded = RoundTrip(Engine(), visual, false);
    ASSERT_NE(loaded.Get(), nullptr);
    auto& back = static_cast<CPlugVisual3DTest&>(*loaded.Get());
    ASSERT_EQ(back.m_Skin->m_BoneBoxes.size(), 2u);
    ExpectVec(back.m_Skin->m_BoneBoxes[1].m_Center, -2, -1, 0);
}

// A visual that is not 3D, or has no bone, gets no boxes.
TEST_F(PlugVisual3D, BoneBoxesNeedA3DVisualWithBones) {
    CMwNodRef held(new CPlugVisualTest), held3D;
    auto& flat = static_cast<CPlugVisualTest&>(*held.Get());
    FillSampleVisual(flat, 3, 0, 0, 1, 2);
    flat.ComputeBoneBoxes();
    EXPECT_TRUE(flat.m_Skin->m_BoneBoxes.empty());
    CPlugVisual3DTest& visual = Make3D(held3D);
    FillSampleVertices(visual, 3);
    visual.SetSkinIndexCount(2);
    visual.ComputeBoneBoxes();
    EXPECT_TRUE(visual.m_Skin->m_BoneBoxes.empty());
}

} // namespace
