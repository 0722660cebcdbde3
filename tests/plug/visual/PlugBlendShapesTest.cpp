// Blend shapes: blending by weight through keys, the guards against the data model's trusted
// limits, the member writes, the transforms carried along from the visual, and the chunks with
// their refusals.
#include "plug/visual/PlugBlendShapes.h"

#include "core/nod/MwMemberPath.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"
#include "tests/plug/visual/VisualTestNods.h"

#include <cmath>
#include <cstring>

namespace {

class PlugBlendShapes : public CPlugNodCountFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_PlugVisualTestClassList);
        CPlugNodCountFixture::SetUp();
        Reset();
    }

    void TearDown() override {
        m_Visual.Set(nullptr);
        m_Blend.Set(nullptr);
        CPlugNodCountFixture::TearDown();
    }

    // A fresh visual and blend shapes.
    void Reset() {
        m_Visual.Set(new CPlugVisual3DTest);
        m_Blend.Set(new CPlugBlendShapes);
        // Three vertices at rest: (0, 0, 0), (1, 0, 0), (0, 1, 0), all facing +z.
        PlugVertexArray records = PlugAllocateVertices(3);
        for (u32 i = 0; i < 3; ++i) {
            records[i] = {{f32(i == 1), f32(i == 2), 0}, {0, 0, 1}, {1, 1, 1, 1}};
            Blend().m_RestVertices.push_back({records[i].m_Position, records[i].m_Normal, 0});
        }
        Visual().SetVertices(3, std::move(records));
        Visual().SetBlendShapes(&Blend());
    }

    CPlugVisual3DTest& Visual() { return static_cast<CPlugVisual3DTest&>(*m_Visual.Get()); }
    CPlugBlendShapes& Blend() { return static_cast<CPlugBlendShapes&>(*m_Blend.Get()); }
    const SPlugVertex3D& Vertex(u32 i) { return Visual().GetOwnVertices()[i]; }

    // A target moving `indices`, one key per weight, key k offsetting by (k + 1) times the
    // offset and normal part given.
    void AddTarget(std::vector<u32> indices, std::vector<f32> weights, Vec3 offset = {2, 0, 0},
                   Vec3 normal = {0, 1, 0}) {
        PlugBlendTarget& target = Blend().m_Targets.emplace_back();
        target.m_VertexIndices = std::move(indices);
        for (size_t k = 0; k < weights.size(); ++k) {
            PlugBlendKey& key = target.m_Keys.emplace_back();
            key.m_Weight = weights[k];
            const f32 f = f32(k + 1);
            key.m_Offsets.assign(target.m_VertexIndices.size(),
                                 {{offset.x * f, offset.y * f, offset.z * f},
                                  {normal.x * f, normal.y * f, normal.z * f}});
        }
        Blend().m_BlendVals.SetCount(u32(Blend().m_Targets.size()));
        for (u32 i = 0; i < Blend().m_BlendVals.m_Count; ++i)
            Blend().m_BlendVals[i] = 0.0f;
    }

    CMwNodRef m_Visual, m_Blend;
};

void ExpectVec(const Vec3& v, f32 x, f32 y, f32 z) {
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

u32 SetBlendVal(CMwNod& nod, const char* path, f32 value) {
    CMwMemberPath parsed;
    if (parsed.ParseFromText(CMwNod::s_NoClassId, &nod, CClassicString(path)) != 0)
        return 99;
    return nod.SetParam(&parsed, &value);
}

std::string Words(std::initializer_list<u32> words) {
    std::string out;
    for (u32 w : words)
        out.append({char(w), char(w >> 8), char(w >> 16), char(w >> 24)});
    return out;
}

// Vertex 1 moved by one target: by weight a through its keys.
TEST_F(PlugBlendShapes, BlendsThroughKeys) {
    const struct {
        std::vector<f32> Weights;
        f32 A;
        f32 X; // vertex 1's x after blending
        bool Moved;
    } cases[] = {
        {{1.0f}, 0.5f, 2.0f, true},        // half the offset
        {{1.0f}, 2.0f, 5.0f, true},        // twice the offset
        {{0.5f, 1.0f}, 0.25f, 2.0f, true}, // key 0 scaled by 0.5
        {{0.5f, 1.0f}, 0.75f, 4.0f, true}, // halfway between the keys
        {{0.5f, 1.0f}, 1.5f, 7.0f, true},  // the line through both keys, extended
        {{1.0f}, 0.000005f, 1.0f, false},  // below the threshold: left out
        {{1.0f}, -0.000005f, 1.0f, false}, {{1.0f}, -1.0f, -1.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Weights.size() << " keys, a = " << c.A);
        Reset();
        AddTarget({1}, c.Weights);
        EXPECT_EQ(SetBlendVal(Blend(), "BlendVals[0]", c.A), 0u);
        EXPECT_EQ(Blend().m_BlendVals[0], c.A);
        ExpectVec(Vertex(1).m_Position, c.X, 0, 0);
        // The weighted normal parts, normalised; unmoved vertices keep their rest normal.
        if (c.Moved)
            ExpectVec(Vertex(1).m_Normal, 0, c.A > 0 ? 1.0f : -1.0f, 0);
        else
            ExpectVec(Vertex(1).m_Normal, 0, 0, 1);
        EXPECT_EQ(Blend().m_RestVertices[1].m_Counter, c.Moved ? 1u : 0u);
        ExpectVec(Vertex(0).m_Position, 0, 0, 0);
        ExpectVec(Vertex(0).m_Normal, 0, 0, 1);
        EXPECT_FLOAT_EQ(Vertex(1).m_Color[0], 1.0f);
    }
}

// Two targets add up; a vertex that no active target moves gets its rest normal back; with
// BlendNormals off the normals stay as they were; without NormalizeNormals they stay summed.
TEST_F(PlugBlendShapes, NormalsAndSwitches) {
    AddTarget({1, 2}, {1.0f}, {1, 0, 0}, {0, 2, 0});
    AddTarget({2}, {1.0f}, {0, 1, 0}, {2, 0, 0});
    Blend().SetBlendVal(0, 1.0f);
    Blend().SetBlendVal(1, 1.0f);
    ExpectVec(Vertex(2).m_Position, 1, 2, 0);
    const f32 h = std::sqrt(0.5f);
    ExpectVec(Vertex(2).m_Normal, h, h, 0);
    EXPECT_EQ(Blend().m_RestVertices[2].m_Counter, 2u);
    Blend().SetBlendVal(0, 0.0f);
    ExpectVec(Vertex(1).m_Position, 1, 0, 0);
    ExpectVec(Vertex(1).m_Normal, 0, 0, 1);
    ExpectVec(Vertex(2).m_Normal, 1, 0, 0);

    Blend().m_IsNormalizeNormals = 0;
    Blend().SetBlendVal(0, 0.5f);
    ExpectVec(Vertex(2).m_Normal, 2, 1, 0);

    Visual().GetOwnVertices()[1].m_Normal = {7, 7, 7};
    Blend().m_IsBlendNormals = 0;
    Blend().SetBlendVal(0, 1.0f);
    ExpectVec(Vertex(1).m_Position, 2, 0, 0);
    ExpectVec(Vertex(1).m_Normal, 7, 7, 7);
}

// Counts that disagree leave the visual as it was; so does a visual that is gone.
TEST_F(PlugBlendShapes, CountMismatchLeavesTheVisualUntouched) {
    AddTarget({1}, {1.0f});
    Blend().m_RestVertices.pop_back();
    EXPECT_TRUE(Blend().SetBlendVal(0, 1.0f));
    ExpectVec(Vertex(1).m_Position, 1, 0, 0);
    Blend().m_RestVertices.push_back({});
    Blend().m_BlendVals.SetCount(2);
    Blend().m_BlendVals[1] = 0.0f;
    EXPECT_TRUE(Blend().SetBlendVal(0, 1.0f));
    ExpectVec(Vertex(1).m_Position, 1, 0, 0);
}

// Limits the data model trusts: each case blends without a fault and leaves no inf or NaN.
TEST_F(PlugBlendShapes, TrustedLimitsAreGuarded) {
    const struct {
        const char* Name;
        std::vector<u32> Indices;
        std::vector<f32> Weights;
        f32 A;
        f32 X;
    } cases[] = {
        {"index past the count", {1, 3, 0xFFFFFFFF}, {1.0f}, 1.0f, 3.0f},
        {"target without keys", {1}, {}, 1.0f, 1.0f},
        // Keys of one weight: the lower key's offsets.
        {"equal key weights", {1}, {0.5f, 0.5f}, 0.75f, 3.0f},
        {"first key of weight 0 below it", {1}, {0.0f, 1.0f}, -0.5f, 1.0f},
        {"single key of weight 0", {1}, {0.0f}, 0.5f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        AddTarget(c.Indices, c.Weights);
        EXPECT_TRUE(Blend().SetBlendVal(0, c.A));
        ExpectVec(Vertex(1).m_Position, c.X, 0, 0);
        for (u32 i = 0; i < 3; ++i)
            EXPECT_TRUE(IsFinite(Vertex(i).m_Position) && IsFinite(Vertex(i).m_Normal)) << i;
    }
    // A key holding fewer offsets than its target has indices moves only those it holds.
    Reset();
    AddTarget({1, 2}, {0.5f, 1.0f});
    Blend().m_Targets[0].m_Keys[1].m_Offsets.resize(1);
    Blend().SetBlendVal(0, 0.75f);
    ExpectVec(Vertex(1).m_Position, 4, 0, 0);
    ExpectVec(Vertex(2).m_Position, 0, 1, 0);
}

// A weight is written one element at a time; an index at or past the count, or no index,
// answers 2 and changes nothing.
TEST_F(PlugBlendShapes, WeightMembers) {
    AddTarget({1}, {1.0f});
    EXPECT_EQ(SetBlendVal(Blend(), "BlendVals[1]", 1.0f), 2u);
    EXPECT_EQ(SetBlendVal(Blend(), "BlendVals", 1.0f), 2u);
    EXPECT_EQ(Blend().m_BlendVals[0], 0.0f);
    ExpectVec(Vertex(1).m_Position, 1, 0, 0);
    CMwMemberPath path;
    CMwParamValue value;
    ASSERT_EQ(path.ParseFromText(CMwNod::s_NoClassId, &Blend(), CClassicString("BlendNormals")),
              0u);
    ASSERT_EQ(Blend().GetParam(&path, &value), 0u);
    u32 on = 0;
    std::memcpy(&on, value.Value, 4);
    EXPECT_EQ(on, 1u);
    EXPECT_EQ(Blend().MemberCount(), 4u);
}

// The visual's transforms carry the rest copy and the offsets along; turning its faces over
// negates their normals.
TEST_F(PlugBlendShapes, TransformsFollowTheVisual) {
    AddTarget({1}, {1.0f}, {2, 0, 0}, {0, 1, 0});
    Iso4 scale;
    scale.R.m00 = 2.0f;
    scale.t = {0, 0, 5};
    Visual().TransformAffine(scale);
    ExpectVec(Blend().m_RestVertices[1].m_Position, 2, 0, 5);
    ExpectVec(Blend().m_RestVertices[1].m_Normal, 0, 0, 1);
    ExpectVec(Blend().m_Targets[0].m_Keys[0].m_Offsets[0].m_Position, 4, 0, 0);
    // Blending now gives what transforming the blended visual would.
    Blend().SetBlendVal(0, 1.0f);
    ExpectVec(Vertex(1).m_Position, 6, 0, 5);

    Iso4 turn;
    turn.R = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    turn.t = {1, 0, 0};
    Visual().TransformRigid(turn);
    ExpectVec(Blend().m_RestVertices[1].m_Position, 1, 2, 5);
    ExpectVec(Blend().m_Targets[0].m_Keys[0].m_Offsets[0].m_Position, 0, 4, 0);
    ExpectVec(Blend().m_Targets[0].m_Keys[0].m_Offsets[0].m_Normal, -1, 0, 0);

    Visual().FlipFaces();
    ExpectVec(Blend().m_RestVertices[0].m_Normal, 0, 0, -1);
    ExpectVec(Blend().m_Targets[0].m_Keys[0].m_Offsets[0].m_Normal, 1, 0, 0);
}

TEST_F(PlugBlendShapes, ChunksRoundTripAndResetTheWeights) {
    AddTarget({1, 2}, {0.5f, 1.0f});
    Blend().m_Targets[0].m_Name.SetFromName("Frown");
    Blend().m_RestVertices[2].m_Counter = 4;
    Blend().m_IsNormalizeNormals = 0;
    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        CMwNodRef held(new CPlugBlendShapes);
        auto& back = static_cast<CPlugBlendShapes&>(*held.Get());
        back.m_BlendVals.SetCount(5);
        back.m_BlendVals[0] = 3.0f;
        for (u32 chunk : {CPlugBlendShapes::s_SwitchesChunk, CPlugBlendShapes::s_TargetsChunk})
            ReadChunkBody(back, chunk, WriteChunkBody(Blend(), chunk, text), text);
        ASSERT_EQ(back.m_BlendVals.m_Count, 1u);
        EXPECT_EQ(back.m_BlendVals[0], 0.0f);
        EXPECT_EQ(back.m_IsNormalizeNormals, 0u);
        EXPECT_EQ(back.m_IsBlendNormals, 1u);
        ASSERT_EQ(back.m_Targets.size(), 1u);
        EXPECT_STREQ(back.m_Targets[0].m_Name.GetChars(), "Frown");
        EXPECT_EQ(back.m_Targets[0].m_VertexIndices, (std::vector<u32>{1, 2}));
        ASSERT_EQ(back.m_Targets[0].m_Keys.size(), 2u);
        EXPECT_EQ(back.m_Targets[0].m_Keys[1].m_Weight, 1.0f);
        ExpectVec(back.m_Targets[0].m_Keys[1].m_Offsets[1].m_Position, 4, 0, 0);
        ASSERT_EQ(back.m_RestVertices.size(), 3u);
        EXPECT_EQ(back.m_RestVertices[2].m_Counter, 4u);
        EXPECT_EQ(WriteChunkBody(back, CPlugBlendShapes::s_TargetsChunk, text),
                  WriteChunkBody(Blend(), CPlugBlendShapes::s_TargetsChunk, text));
    }
    // The older layout: one key of weight 1 per target, no vertex indices; the first field of
    // each record is not read.
    const std::string rest(28, '\0');
    f32 offset[6] = {1, 2, 3, 0, 0, 1};
    std::string body = Words({1}) + rest + Words({1, 3, 0xFFFFFFFF, 1, 12345});
    body.append(reinterpret_cast<const char*>(offset), 24);
    CMwNodRef held(new CPlugBlendShapes);
    auto& old = static_cast<CPlugBlendShapes&>(*held.Get());
    ReadChunkBody(old, CPlugBlendShapes::s_OldTargetsChunk, body);
    ASSERT_EQ(old.m_Targets.size(), 1u);
    EXPECT_TRUE(old.m_Targets[0].m_VertexIndices.empty());
    ASSERT_EQ(old.m_Targets[0].m_Keys.size(), 1u);
    EXPECT_EQ(old.m_Targets[0].m_Keys[0].m_Weight, 1.0f);
    ExpectVec(old.m_Targets[0].m_Keys[0].m_Offsets[0].m_Position, 1, 2, 3);
    EXPECT_EQ(old.m_BlendVals.m_Count, 1u);
}

// Every count is checked against the bytes left before anything is allocated for it.
TEST_F(PlugBlendShapes, DamagedBodiesAreRefused) {
    const u32 none = 0xFFFFFFFF; // an unassigned name, after the name encoding's version 3
    const struct {
        u32 Chunk;
        std::string Body;
        const char* Reason;
    } cases[] = {
        {0x0903E002, Words({0x10000000}), "rest vertices past the bytes left"},
        {0x0903E002, Words({0, 0x40000000}), "more targets than the bytes left"},
        {0x0903E002, Words({0, 1, 3, none, 0x1000, 0}), "vertex indices past the bytes left"},
        {0x0903E002, Words({0, 1, 3, none, 0, 0x1000}), "more keys than the bytes left"},
        {0x0903E002, Words({0, 1, 3, none, 0, 1, 0, 2}) + std::string(24, '\0'),
         "offsets past the bytes left"},
        {0x0903E000, Words({2}) + std::string(28, '\0'), "rest vertices past the bytes left"},
        {0x0903E000, Words({0, 0x40000000}), "more targets than the bytes left"},
        {0x0903E000, Words({0, 1, 3, none, 2}) + std::string(28, '\0'),
         "offsets past the bytes left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason);
        CMwNodRef held(new CPlugBlendShapes);
        CLogWatch log;
        try {
            ReadChunkBody(*held.Get(), c.Chunk, c.Body);
            ADD_FAILURE() << "read without failing";
        } catch (const CClassicBufferException& e) {
            EXPECT_EQ(e.m_Code, kClassicBufferErrorBadData);
        }
        const std::string text = log.Since();
        char head[64];
        std::snprintf(head, sizeof head, "CPlugBlendShapes: chunk 0x%08X not read: ", c.Chunk);
        EXPECT_NE(text.find(head), std::string::npos) << text;
        EXPECT_NE(text.find(c.Reason), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

} // namespace
