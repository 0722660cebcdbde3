// The texture layer classes: a new layer's members, the operations with the owner's dirty bits as
// their observable, the bitmap's defaults and the non-power-of-two rule, the coordinate source
// and transform rules, the transform taken from the bitmap (checked against Python in single
// precision), copies, and the chunks written today and read from older files.
#include "core/base/ClassicBuffer.h"
#include "plug/bitmap/PlugBitmap.h"
#include "system/archive/SystemArchive.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugMemberTestSupport.h"
#include "tests/plug/shader/ShaderTestSupport.h"
#include "tests/plug/visual/VertexStreamSamples.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

using plug_test::Get;
using plug_test::GetNod;
using plug_test::Set;
using plug_test::SetNod;

class PlugBitmapSampler : public CShaderFixture {};

template <class T>
T& As(const CMwNodRef& held) {
    return *static_cast<T*>(held.Get());
}

// A layer owned by a shader that starts clean, so that its dirty bit shows every owner call.
struct SOwnedLayer {
    SOwnedLayer() {
        Layer().SetOwner(&Shader());
        Clean();
    }
    CTestShader& Shader() { return As<CTestShader>(m_Shader); }
    CPlugBitmapApply& Layer() { return As<CPlugBitmapApply>(m_Layer); }
    void Clean() { Shader().SetDirty(0, 0); }
    bool Dirty() { return Shader().IsDirty(); }

    CMwNodRef m_Shader{new CTestShader};
    CMwNodRef m_Layer{new CPlugBitmapApply};
};

// A bitmap whose defaults differ from a new sampler's.
CMwNodRef MakeBitmap(bool nonPow2 = false) {
    CMwNodRef held(new CPlugBitmap);
    auto& bitmap = As<CPlugBitmap>(held);
    EXPECT_EQ(Set(&bitmap, "TexFilter", 1u), 0u);
    bitmap.SetTexAddress(GxTexAddress_Mirror, GxTexAddress_Wrap, GxTexAddress_MirrorOnce);
    bitmap.m_DefaultMipMapLodBias = -0.75f;
    if (nonPow2)
        bitmap.m_Flags[0] |= 1u << 31;
    return held;
}

std::string U32(u32 v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string F32(f32 v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

} // namespace

// A new layer of each class: its members through their names, its member and chunk lists.
TEST_F(PlugBitmapSampler, NewLayers) {
    const CMwNodRef held(new CPlugBitmapApply);
    CMwNod* layer = held.Get();
    EXPECT_EQ(Get<u32>(layer, "WantedFiltering"), u32(GxTexFilter_Trilinear));
    for (const char* address : {"TexAddressU", "TexAddressV", "TexAddressW"})
        EXPECT_EQ(Get<u32>(layer, address), u32(GxTexAddress_Wrap)) << address;
    for (const char* on : {"UseBitmapDefaults", "SynchNameWithShader", "IsSharedByDevices"})
        EXPECT_EQ(Get<u32>(layer, on), 1u) << on;
    for (const char* off : {"IsInternal", "TreeMipUseLodBias", "ForcePassFill", "UVTransfoIso3",
                            "UVTransfoMat4", "AreUVProjected", "GenerateUV"})
        EXPECT_EQ(Get<u32>(layer, off), 0u) << off;
    EXPECT_EQ(Get<f32>(layer, "FixedLodBias"), 0.0f);
    EXPECT_EQ(Get<f32>(layer, "BumpEnvScale"), 1.0f);
    EXPECT_EQ(Get<u32>(layer, "TexCoordIndex"), 0xFFFFFFFFu);
    EXPECT_EQ(Get<u32>(layer, "TextureOp"), u32(GxTexOp_Modulate));
    EXPECT_EQ(Get<u32>(layer, "TexOpArg"), u32(GxTexArg_Texture));
    // The name stays unassigned until a shader names the layer.
    EXPECT_EQ(As<CPlugBitmapApply>(held).m_Name.m_Value, CMwId::Unassigned);
    // SynchNameWithShader cannot be written.
    EXPECT_NE(Set(layer, "SynchNameWithShader", 0u), 0u);

    struct SClass {
        CMwNodRef Nod;
        u32 Members, Chunks;
        std::vector<u32> Written;
    } const classes[] = {
        {CMwNodRef(new CPlugBitmapSampler), 13, 8, {0x0907E006}},
        {CMwNodRef(new CPlugBitmapAddress), 26, 17, {0x0907E006, 0x09047007, 0x09047008}},
        {CMwNodRef(new CPlugBitmapApply), 28, 21, {0x0907E006, 0x09047007, 0x09047008, 0x09012003}},
    };
    for (const SClass& c : classes) {
        CMwNod& nod = *c.Nod.Get();
        SCOPED_TRACE(nod.GetClassId());
        EXPECT_EQ(nod.MemberCount(), c.Members);
        EXPECT_EQ(nod.ChunkCount(), c.Chunks);
        std::vector<u32> written;
        for (u32 i = 0; i < nod.ChunkCount(); ++i)
            if (nod.GetChunkInfo(nod.ChunkIdByIndex(i)) == 3)
                written.push_back(nod.ChunkIdByIndex(i));
        EXPECT_EQ(written, c.Written);
    }
    // The member ids, in order.
    EXPECT_EQ(CMwClassRegistry::GetMemberInfo(0x0907E00B)->Name, std::string("Bitmap"));
    EXPECT_EQ(CMwClassRegistry::GetMemberInfo(0x0904700C)->Name, std::string("TransfoMat4W"));
    EXPECT_EQ(CMwClassRegistry::GetMemberInfo(0x09012001)->Label, std::string("Op. Input"));
}

// Every operation that changes sampling state marks the owner dirty; those that change nothing
// leave it clean. A layer without an owner changes the same way.
TEST_F(PlugBitmapSampler, OwnerDirtyBits) {
    const CMwNodRef bitmap = MakeBitmap();
    auto* const bmp = &As<CPlugBitmap>(bitmap);
    struct SCase {
        const char* Name;
        std::function<void(CPlugBitmapApply&)> Before;
        std::function<void(CPlugBitmapApply&)> Call;
        bool Dirty;
    } const cases[] = {
        {"same bitmap", nullptr, [&](auto& l) { l.SetBitmap(nullptr); }, false},
        {"new bitmap", nullptr, [&](auto& l) { l.SetBitmap(bmp); }, true},
        {"same filtering", nullptr, [](auto& l) { l.SetFiltering(2); }, false},
        {"filtering", nullptr, [](auto& l) { l.SetFiltering(0); }, true},
        {"address modes", nullptr, [](auto& l) { l.SetAddressModes(0, 0, 0); }, true},
        {"same fixed bias", nullptr, [](auto& l) { l.SetFixedLodBias(0.0f); }, false},
        {"fixed bias", nullptr, [](auto& l) { l.SetFixedLodBias(1.5f); }, true},
        {"tree-mip start", nullptr, [](auto& l) { l.SetTreeMipStartZ(0.0f); }, true},
        {"same tree-mip start", [](auto& l) { l.SetTreeMipStartZ(0.25f); },
         [](auto& l) { l.SetTreeMipStartZ(0.25f); }, false},
        {"coordinate set", nullptr, [](auto& l) { l.SetTexCoordIndex(1); }, true},
        {"same source", nullptr, [](auto& l) { l.SetGenerateUV(0, false); }, false},
        {"projected", nullptr, [](auto& l) { l.SetGenerateUV(0, true); }, true},
        {"no transform to take away", nullptr, [](auto& l) { l.SetTransform(false, true); }, false},
        {"new transform", nullptr, [](auto& l) { l.SetTransform(true, true); }, true},
        {"transform there", [](auto& l) { l.SetTransform(true, false); },
         [](auto& l) { l.SetTransform(true, false); }, false},
        {"transform taken away", [](auto& l) { l.SetTransform(true, false); },
         [](auto& l) { l.SetTransform(false, false); }, true},
        {"operation", nullptr, [](auto& l) { l.SetTextureOp(GxTexOp_Add); }, true},
        {"input", nullptr, [](auto& l) { l.SetTexOpArg(GxTexArg_VertexDiffuse); }, true},
        {"reset", nullptr, [](auto& l) { l.ResetToDefaults(); }, true},
        {"internal bit alone", nullptr, [](auto& l) { EXPECT_EQ(Set(&l, "IsInternal", 1u), 0u); },
         false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SOwnedLayer owned;
        if (c.Before)
            c.Before(owned.Layer());
        owned.Clean();
        c.Call(owned.Layer());
        EXPECT_EQ(owned.Dirty(), c.Dirty);
        // Without owner nothing is told, and nothing fails.
        const CMwNodRef lone(new CPlugBitmapApply);
        if (c.Before)
            c.Before(As<CPlugBitmapApply>(lone));
        c.Call(As<CPlugBitmapApply>(lone));
    }
}

// The level-of-detail bias and the tree-mip start depth share one value.
TEST_F(PlugBitmapSampler, TreeMipAndFixedBias) {
    const CMwNodRef held(new CPlugBitmapSampler);
    CMwNod* sampler = held.Get();
    EXPECT_EQ(Set(sampler, "TreeMipUseLodBias", 1u), 0u);
    EXPECT_EQ(Get<f32>(sampler, "TreeMipStartZ"), 0.5f);
    EXPECT_EQ(Get<f32>(sampler, "FixedLodBias"), 0.5f);
    struct SCase {
        f32 Written, Stored;
    } const cases[] = {{1.0f, 0.999f}, {0.000001f, 0.0f}, {0.99999f, 0.99999f},
                       {0.3f, 0.3f},   {-2.0f, 0.0f},     {7.0f, 0.999f}};
    for (const SCase& c : cases) {
        EXPECT_EQ(Set(sampler, "TreeMipStartZ", c.Written), 0u);
        EXPECT_EQ(Get<f32>(sampler, "TreeMipStartZ"), c.Stored) << c.Written;
        EXPECT_EQ(Get<u32>(sampler, "TreeMipUseLodBias"), 1u);
    }
    // Off again: a fixed bias of 0; a fixed bias leaves the tree mip.
    EXPECT_EQ(Set(sampler, "TreeMipUseLodBias", 0u), 0u);
    EXPECT_EQ(Get<f32>(sampler, "FixedLodBias"), 0.0f);
    EXPECT_EQ(Set(sampler, "TreeMipStartZ", 0.25f), 0u);
    EXPECT_EQ(Set(sampler, "FixedLodBias", -1.0f), 0u);
    EXPECT_EQ(Get<u32>(sampler, "TreeMipUseLodBias"), 0u);
    EXPECT_EQ(Get<f32>(sampler, "TreeMipStartZ"), -1.0f);
}

// A bitmap given to a sampler that uses its defaults lends its filtering, address modes and bias
// (the bias only without tree mip); a conditional non-power-of-two bitmap forces U and V to Clamp.
TEST_F(PlugBitmapSampler, BitmapDefaultsAndNonPow2) {
    struct SCase {
        bool UseDefaults, TreeMip, NonPow2;
        u32 Filter, U, V, W;
        f32 Bias;
    } const cases[] = {
        {true, false, false, 1, 1, 0, 3, -0.75f}, {true, true, false, 1, 1, 0, 3, 0.5f},
        {false, false, false, 2, 0, 0, 0, 0.0f},  {true, false, true, 1, 2, 2, 3, -0.75f},
        {false, false, true, 2, 2, 2, 0, 0.0f},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.UseDefaults << c.TreeMip << c.NonPow2);
        const CMwNodRef bitmap = MakeBitmap(c.NonPow2);
        SOwnedLayer owned;
        CPlugBitmapApply& layer = owned.Layer();
        layer.SetUseBitmapDefaults(c.UseDefaults);
        if (c.TreeMip)
            layer.SetTreeMipStartZ(0.5f);
        owned.Clean();
        EXPECT_EQ(SetNod(&layer, "Bitmap", bitmap.Get()), 0u);
        EXPECT_EQ(layer.GetBitmap(), bitmap.Get());
        EXPECT_TRUE(owned.Dirty());
        EXPECT_EQ(layer.GetFiltering(), c.Filter);
        EXPECT_EQ(layer.GetTexAddressU(), c.U);
        EXPECT_EQ(layer.GetTexAddressV(), c.V);
        EXPECT_EQ(layer.GetTexAddressW(), c.W);
        EXPECT_EQ(layer.m_BiasValue, c.Bias);
        // Asking for Wrap again: the rule clamps U and V once more.
        layer.SetAddressModes(0, 0, 0);
        EXPECT_EQ(layer.GetTexAddressU(), c.NonPow2 ? 2u : 0u);
        EXPECT_EQ(layer.GetTexAddressV(), c.NonPow2 ? 2u : 0u);
        EXPECT_EQ(layer.GetTexAddressW(), 0u);
    }
    // A member of the bitmap written through the sampler is followed by the sampler.
    const CMwNodRef bitmap = MakeBitmap();
    SOwnedLayer owned;
    owned.Layer().SetBitmap(&As<CPlugBitmap>(bitmap));
    EXPECT_EQ(Set(&owned.Layer(), "Bitmap.TexFilter", 3u), 0u);
    EXPECT_EQ(owned.Layer().GetFiltering(), 3u);
    // Only bitmaps are taken.
    const CMwNodRef other(new CPlugBitmapApply);
    EXPECT_NE(SetNod(&owned.Layer(), "Bitmap", other.Get()), 0u);
    EXPECT_EQ(owned.Layer().GetBitmap(), bitmap.Get());
}

// The coordinate source and the vertex set: a generated source keeps no set; back to the vertex
// coordinates, a layer without a set takes the first. The source kinds decide.
TEST_F(PlugBitmapSampler, GenerateUVAndTexCoordIndex) {
    const CMwNodRef held(new CPlugBitmapApply);
    auto& layer = As<CPlugBitmapApply>(held);
    layer.m_TexCoordIndex = 2;
    struct SStep {
        u32 Mode;
        i32 Index;
        bool UsesVertex;
    } const steps[] = {
        {GxUVGenerate_WorldNormal, -1, false},
        {GxUVGenerate_NoGenerate, 0, true},
        {GxUVGenerate_ShadowB1Pw01, -1, false},
        {GxUVGenerate_MapTexel, 0, true},
        {GxUVGenerate_CameraReflectionVector, -1, false},
        // Past the known modes: the vertex coordinates.
        {200, 0, true},
    };
    for (const SStep& step : steps) {
        EXPECT_EQ(Set(held.Get(), "GenerateUV", step.Mode), 0u);
        EXPECT_EQ(layer.GetTexCoordIndex(), step.Index) << step.Mode;
        EXPECT_EQ(layer.UsesVertexTexCoords(), step.UsesVertex) << step.Mode;
    }
    // A vertex set kept while the mode changes within the vertex coordinates.
    layer.m_TexCoordIndex = 3;
    layer.SetGenerateUV(GxUVGenerate_Tex3AsPosPrCamera, true);
    EXPECT_EQ(layer.GetTexCoordIndex(), 3);
    EXPECT_EQ(Get<u32>(held.Get(), "AreUVProjected"), 1u);
    // The vertex colour as input: no vertex coordinates used.
    layer.SetTexOpArg(GxTexArg_VertexDiffuse);
    EXPECT_FALSE(layer.UsesVertexTexCoords());
    EXPECT_TRUE(static_cast<CPlugBitmapAddress&>(layer).CPlugBitmapAddress::UsesVertexTexCoords());
}

// The transforms through their members: clearing either takes both away; the rows of the matrix
// read by element, element -1 giving the row's length; no write reaches a missing transform.
TEST_F(PlugBitmapSampler, TransformMembers) {
    const CMwNodRef held(new CPlugBitmapAddress);
    auto& layer = As<CPlugBitmapAddress>(held);
    CMwNod* nod = held.Get();
    u32 result = 0;
    Get<Iso3>(nod, "TransfoIso3", &result);
    EXPECT_EQ(result, u32(MwParam_NotFound));
    EXPECT_NE(Set(nod, "TransfoMat4U", Vec4{1, 2, 3, 4}), 0u);
    EXPECT_NE(Set(nod, "TransfoIso3", Iso3{}), 0u);
    EXPECT_FALSE(layer.m_TexCoordTransfo || layer.m_TexCoordTransfoMat4);

    EXPECT_EQ(Set(nod, "UVTransfoIso3", 1u), 0u);
    EXPECT_EQ(Set(nod, "UVTransfoMat4", 1u), 0u);
    ASSERT_TRUE(layer.m_TexCoordTransfo && layer.m_TexCoordTransfoMat4);
    // Element -1 of a row: its length.
    const auto rowLength = [&](u32 memberId) {
        CMwMemberPath path;
        plug_test::MemberIndexPath(path, memberId, 0xFFFFFFFF);
        CMwParamValue out;
        f32 length = -1.0f;
        if (nod->GetParam(&path, &out) == 0 && out.Value)
            std::memcpy(&length, out.Value, sizeof length);
        return length;
    };
    EXPECT_EQ(rowLength(0x0904700A), 1.0f);
    EXPECT_EQ(Get<f32>(nod, "TransfoMat4V.y"), 1.0f);
    EXPECT_EQ(Get<f32>(nod, "TransfoMat4W.x"), 0.0f);
    EXPECT_EQ(Set(nod, "TransfoMat4V", Vec4{0, 3, 4, 0}), 0u);
    EXPECT_EQ(rowLength(0x0904700B), 5.0f);
    EXPECT_EQ(layer.m_TexCoordTransfoMat4->m[5], 3.0f);
    EXPECT_EQ(Set(nod, "TransfoMat4W.w", 9.0f), 0u);
    EXPECT_EQ(layer.m_TexCoordTransfoMat4->m[11], 9.0f);
    Iso3 iso;
    iso.t = {0.5f, -2.0f};
    EXPECT_EQ(Set(nod, "TransfoIso3", iso), 0u);
    EXPECT_EQ(layer.m_TexCoordTransfo->t.y, -2.0f);

    // Clearing the matrix takes the 2-D transform too.
    EXPECT_EQ(Set(nod, "UVTransfoMat4", 0u), 0u);
    EXPECT_FALSE(layer.m_TexCoordTransfo || layer.m_TexCoordTransfoMat4);
    EXPECT_EQ(Get<u32>(nod, "UVTransfoIso3"), 0u);
}

// The 2-D transform from the bitmap's defaults, against Python's float32 arithmetic: within one
// unit in the last place.
TEST_F(PlugBitmapSampler, TransformFromBitmapMatchesPython) {
    struct SCase {
        f32 Rotate, ScaleX, ScaleY, TransX, TransY;
    } const cases[] = {
        {30.0f, 2.0f, 0.5f, 0.25f, -1.0f}, {0.0f, 1.0f, 1.0f, 0.0f, 0.0f},
        {90.0f, 1.0f, 3.0f, 0.5f, 0.5f},   {215.5f, -1.5f, 0.75f, 10.0f, -0.125f},
        {359.9f, 4.0f, 4.0f, 1e-3f, 7.0f}, {45.0f, 0.1f, 10.0f, -3.0f, 2.0f},
    };
    const std::string script =
        "import math, struct, sys\n"
        "f = lambda x: struct.unpack('<f', struct.pack('<f', x))[0]\n"
        "r, sx, sy, tx, ty = (f(float(a)) for a in sys.argv[1:])\n"
        "a = f(f(r * f(3.1415927)) * f(0.0055555557))\n"
        "c, s = f(math.cos(a)), f(math.sin(a))\n"
        "print(' '.join(repr(v) for v in (f(c * sx), f(s * sx), f(-s * sy), f(c * sy), tx, ty)))\n";
    CTempFolder folder;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Rotate);
        const CMwNodRef bitmapHeld(new CPlugBitmap);
        auto& bitmap = As<CPlugBitmap>(bitmapHeld);
        bitmap.m_DefaultTexCoordRotate = c.Rotate;
        bitmap.m_DefaultTexCoordScale = {c.ScaleX, c.ScaleY};
        bitmap.m_DefaultTexCoordTrans = {c.TransX, c.TransY};
        SOwnedLayer owned;
        CPlugBitmapApply& layer = owned.Layer();
        layer.SetTransform(true, true);
        layer.SetUseBitmapTcScale(true);
        // Rebuilt when the bitmap comes.
        layer.SetBitmap(&bitmap);
        const Iso3& t = *layer.m_TexCoordTransfo;
        const f32 ours[] = {t.R.m00, t.R.m01, t.R.m10, t.R.m11, t.t.x, t.t.y};
        std::ostringstream args;
        args.precision(9);
        for (f32 v : {c.Rotate, c.ScaleX, c.ScaleY, c.TransX, c.TransY})
            args << v << ' ';
        std::istringstream out(RunPython(folder, script, args.str()));
        for (f32 mine : ours) {
            double theirs = 0;
            ASSERT_TRUE(out >> theirs);
            EXPECT_LE(std::fabs(mine - f32(theirs)),
                      std::fabs(std::nextafter(f32(theirs), 1e30f) - f32(theirs)))
                << mine << " " << theirs;
        }
    }
    // Without the flag, or without a 2-D transform, nothing is rebuilt.
    const CMwNodRef bitmap = MakeBitmap();
    As<CPlugBitmap>(bitmap).m_DefaultTexCoordScale = {3.0f, 3.0f};
    const CMwNodRef held(new CPlugBitmapAddress);
    auto& layer = As<CPlugBitmapAddress>(held);
    layer.SetTransform(true, true);
    layer.SetBitmap(&As<CPlugBitmap>(bitmap));
    EXPECT_EQ(layer.m_TexCoordTransfo->R.m00, 1.0f);
    layer.SetTransform(false, true);
    layer.SetUseBitmapTcScale(true);
    EXPECT_FALSE(layer.m_TexCoordTransfo);
}

// A copy takes the other layer's state and one transform (its 2-D one first), not its owner nor
// its records, and marks its own owner dirty.
TEST_F(PlugBitmapSampler, CopyFrom) {
    const CMwNodRef bitmap = MakeBitmap();
    struct SCase {
        bool Iso, Mat;
    } const cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Iso << c.Mat);
        SOwnedLayer source;
        CPlugBitmapApply& from = source.Layer();
        from.SetBitmap(&As<CPlugBitmap>(bitmap));
        from.m_Name.SetFromName("Diffuse");
        from.SetGenerateUV(GxUVGenerate_WorldVertex, true);
        from.m_BumpEnvScale = 2.5f;
        from.SetTextureOp(GxTexOp_Subtract);
        from.SetTexOpArg(GxTexArg_VertexDiffuse);
        from.m_Records.assign(20, 7);
        if (c.Iso) {
            from.SetTransform(true, true);
            from.m_TexCoordTransfo->t = {4.0f, 5.0f};
        }
        if (c.Mat) {
            from.SetTransform(true, false);
            from.m_TexCoordTransfoMat4->m[3] = 6.0f;
        }
        SOwnedLayer target;
        CPlugBitmapApply& to = target.Layer();
        to.SetTransform(true, false);
        to.m_Records.assign(40, 1);
        target.Clean();
        to.CopyFrom(&from);
        EXPECT_TRUE(target.Dirty());
        EXPECT_EQ(to.GetOwner(), &target.Shader());
        EXPECT_EQ(to.GetBitmap(), bitmap.Get());
        EXPECT_EQ(to.m_SamplerFlags, from.m_SamplerFlags);
        EXPECT_EQ(to.m_BiasValue, from.m_BiasValue);
        EXPECT_EQ(to.m_TexCoordIndex, -1);
        EXPECT_EQ(to.m_AddressFlags, from.m_AddressFlags);
        EXPECT_EQ(to.m_BumpEnvScale, 2.5f);
        EXPECT_EQ(to.m_Name.m_Value, from.m_Name.m_Value);
        EXPECT_EQ(to.m_TexOp, u32(GxTexOp_Subtract));
        EXPECT_EQ(to.m_TexArg, u32(GxTexArg_VertexDiffuse));
        EXPECT_EQ(to.m_Records.size(), 40u);
        EXPECT_EQ(bool(to.m_TexCoordTransfo), c.Iso);
        EXPECT_EQ(bool(to.m_TexCoordTransfoMat4), c.Mat && !c.Iso);
        if (c.Iso) {
            EXPECT_EQ(to.m_TexCoordTransfo->t.y, 5.0f);
        } else if (c.Mat) {
            EXPECT_EQ(to.m_TexCoordTransfoMat4->m[3], 6.0f);
        }
    }
}

// Setup, as a shader's AddLayer uses it.
TEST_F(PlugBitmapSampler, Setup) {
    const CMwNodRef bitmap = MakeBitmap();
    SOwnedLayer owned;
    const CMwNodRef held(new CPlugBitmapApply);
    auto& layer = As<CPlugBitmapApply>(held);
    layer.Setup(&owned.Shader(), &As<CPlugBitmap>(bitmap), 2, GxTexOp_Add, GxTexArg_VertexDiffuse);
    EXPECT_TRUE(owned.Dirty());
    EXPECT_EQ(layer.GetOwner(), &owned.Shader());
    EXPECT_EQ(layer.GetBitmap(), bitmap.Get());
    EXPECT_EQ(layer.m_TexCoordIndex, 2);
    EXPECT_EQ(layer.m_TexOp, u32(GxTexOp_Add));
    EXPECT_EQ(layer.m_TexArg, u32(GxTexArg_VertexDiffuse));
}

// The chunks written today, byte for byte, and read back in both encodings. A generated source
// stores and loads no vertex set.
TEST_F(PlugBitmapSampler, CurrentChunks) {
    const CMwNodRef bitmap = MakeBitmap();
    const CMwNodRef held(new CPlugBitmapApply);
    auto& layer = As<CPlugBitmapApply>(held);
    layer.m_Name.SetFromName("Layer0");
    layer.m_Bitmap.Set(bitmap.Get());
    layer.m_SamplerFlags = 0x12345685;
    layer.m_BiasValue = 0.5f;
    layer.m_AddressFlags = GxUVGenerate_CameraNormal | CPlugBitmapAddress::s_UseBumpEnvScaleBit;
    layer.m_TexCoordIndex = 2;
    layer.SetTransform(true, true);
    layer.SetTransform(true, false);
    layer.m_TexCoordTransfo->t = {0.25f, 0.75f};
    layer.m_TexCoordTransfoMat4->m[15] = 2.0f;
    layer.m_Records.assign(40, 0);
    layer.m_Records[21] = 0xAB;
    layer.m_BumpEnvScale = 3.0f;
    layer.m_TexOp = GxTexOp_DotProduct3;
    layer.m_TexArg = GxTexArg_VertexDiffuse;

    std::string transforms;
    for (f32 v : {1.0f, 0.0f, 0.0f, 1.0f, 0.25f, 0.75f})
        transforms += F32(v);
    for (u32 i = 0; i < 16; ++i)
        transforms += F32(i == 15 ? 2.0f : i % 5 == 0 ? 1.0f : 0.0f);
    // A generated source stores no vertex set, and the layer keeps none: the first save of the
    // layer stores what every later one does.
    const std::string head = U32(layer.m_AddressFlags);
    EXPECT_EQ(WriteChunkBody(layer, 0x09047007), head + U32(0xFFFFFFFF) + "\x03" + transforms);
    EXPECT_EQ(layer.m_TexCoordIndex, -1);
    EXPECT_EQ(WriteChunkBody(layer, 0x09047007), head + U32(0xFFFFFFFF) + "\x03" + transforms);
    EXPECT_EQ(WriteChunkBody(layer, 0x09047008),
              U32(2) + std::string(reinterpret_cast<const char*>(layer.m_Records.data()), 40) +
                  F32(3.0f));
    EXPECT_EQ(WriteChunkBody(layer, 0x09012003), U32(9) + U32(1));
    const std::string sampler = WriteChunkBody(layer, 0x0907E006);
    EXPECT_EQ(sampler.substr(sampler.size() - 12), U32(0) + U32(0x12345685) + F32(0.5f));

    for (bool text : {false, true}) {
        SCOPED_TRACE(text);
        const CMwNodRef backHeld(new CPlugBitmapApply);
        auto& back = As<CPlugBitmapApply>(backHeld);
        back.SetTransform(true, true);
        for (u32 chunk : {0x0907E006u, 0x09047007u, 0x09047008u, 0x09012003u})
            ReadChunkBody(back, chunk, WriteChunkBody(layer, chunk, text), text, bitmap.Get());
        EXPECT_EQ(back.m_Name.m_Value, layer.m_Name.m_Value);
        EXPECT_EQ(back.GetBitmap(), bitmap.Get());
        EXPECT_EQ(back.m_SamplerFlags, layer.m_SamplerFlags);
        EXPECT_EQ(back.m_BiasValue, 0.5f);
        EXPECT_EQ(back.m_AddressFlags, layer.m_AddressFlags);
        EXPECT_EQ(back.m_TexCoordIndex, -1);
        ASSERT_TRUE(back.m_TexCoordTransfo && back.m_TexCoordTransfoMat4);
        EXPECT_EQ(back.m_TexCoordTransfo->t.x, 0.25f);
        EXPECT_EQ(back.m_TexCoordTransfoMat4->m[15], 2.0f);
        EXPECT_EQ(back.m_Records, layer.m_Records);
        EXPECT_EQ(back.m_BumpEnvScale, 3.0f);
        EXPECT_EQ(back.m_TexOp, 9u);
        EXPECT_EQ(back.m_TexArg, 1u);
        // A stored index with a generated source reads as none.
        ReadChunkBody(back, 0x09047007,
                      U32(GxUVGenerate_CameraNormal) + U32(2) + std::string("\x00", 1));
        EXPECT_EQ(back.m_TexCoordIndex, -1);
        EXPECT_FALSE(back.m_TexCoordTransfo || back.m_TexCoordTransfoMat4);
    }
}

// The stored form of a name id alone, as the first field of a chunk.
std::string NameIdBytes(const char* text) {
    CMwNodRef held(new CPlugBitmapSampler);
    As<CPlugBitmapSampler>(held).m_Name.SetFromName(text);
    const std::string chunk = WriteChunkBody(*held.Get(), 0x0907E006);
    // The name is followed by the null reference, the word and the bias.
    return chunk.substr(0, chunk.size() - 12);
}

// Older sampler chunks, from byte images made from the stored forms' tables: the fields read and
// the bits each form forces. The sampler starts with every bit set, so that cleared bits show.
TEST_F(PlugBitmapSampler, OldSamplerChunks) {
    const CMwNodRef bitmap = MakeBitmap();
    const std::string ref = U32(0);
    const std::string null = U32(0xFFFFFFFF);
    const std::string name = NameIdBytes("Layer7");
    CMwId layer7;
    layer7.SetFromName("Layer7");
    const u32 all = 0xFFFFFFFF;
    struct SCase {
        u32 Chunk;
        std::string Body;
        u32 Sampler;
        f32 Bias;
        bool Named, WithBitmap;
    } const cases[] = {
        // Bitmap, filtering 5, U 6, V 3 (the low two bits kept), bias; defaults, tree mip and
        // internal off, W Wrap, shared and synchronised on.
        {0x0907E000, ref + U32(5) + U32(6) + U32(3) + F32(1.5f), 0xFFFFE672, 1.5f, false, true},
        {0x0907E001, ref + U32(all) + F32(2.0f), 0xFFFFE67F, 2.0f, false, true},
        {0x0907E002, name + null + U32(0x80) + F32(2.0f), 0x600, 2.0f, true, false},
        {0x0907E003, name + ref + U32(0x1980) + F32(0.5f), 0x680, 0.5f, true, true},
        {0x0907E004, name + ref + U32(0x1900) + F32(0.5f), 0x500, 0.5f, true, true},
        {0x0907E005, name + null + U32(all) + F32(0.5f), 0xFFFFE7FF, 0.5f, true, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Chunk);
        const CMwNodRef held(new CPlugBitmapSampler);
        auto& sampler = As<CPlugBitmapSampler>(held);
        sampler.m_SamplerFlags = all;
        ReadChunkBody(sampler, c.Chunk, c.Body, false, bitmap.Get());
        EXPECT_EQ(sampler.m_SamplerFlags, c.Sampler);
        EXPECT_EQ(sampler.m_BiasValue, c.Bias);
        EXPECT_EQ(sampler.m_Name.m_Value, c.Named ? layer7.m_Value : CMwId::Unassigned);
        EXPECT_EQ(sampler.GetBitmap() != nullptr, c.WithBitmap);
    }
}

// Older address chunks: the coordinate set, transforms, source, projection, the two kept bits,
// the sampling fields of the forms that had them, ForcePassFill cleared and the set dropped for a
// generated source.
TEST_F(PlugBitmapSampler, OldAddressChunks) {
    const CMwNodRef bitmap = MakeBitmap();
    struct SCase {
        u32 Chunk;
        std::string Body;
        i32 Index;
        u32 Address;
        bool Iso, Mat;
        u32 Filtering, U, V;
        f32 Bias;
    };
    const std::string kind3("\x03", 1);
    std::string floats;
    for (u32 i = 0; i < 22; ++i)
        floats += F32(f32(i));
    const std::vector<SCase> cases = {
        // index, 2-D, filtering, source, projected, U, V, bit 9, bit 10, bias
        {0x09047001,
         U32(1) + U32(1) + U32(7) + U32(0x1FF) + U32(1) + U32(5) + U32(2) + U32(0) + U32(1) +
             F32(0.25f),
         1, 0xFFu | 0x100u | 0x400u, true, false, 3, 1, 2, 0.25f},
        {0x09047001,
         U32(4) + U32(0) + U32(0) + U32(6) + U32(0) + U32(0) + U32(0) + U32(1) + U32(0) + F32(0.0f),
         -1, 6u | 0x200u, false, false, 0, 0, 0, 0.0f},
        {0x09047003,
         U32(2) + kind3 + U32(1) + U32(0) + U32(1) + U32(3) + U32(3) + U32(1) + U32(1) + F32(1.0f),
         2, 0x100u | 0x600u, true, true, 1, 3, 3, 1.0f},
        {0x09047004, U32(3) + std::string("\x02", 1) + U32(19) + U32(1) + U32(0) + U32(0), -1,
         19u | 0x100u, false, true, 2, 0, 0, 0.0f},
        // The rule is not among this form's steps: its set is kept as stored.
        {0x09047005, U32(3) + kind3 + U32(19) + U32(0) + U32(1) + U32(0) + floats, 3, 19u | 0x200u,
         true, true, 2, 0, 0, 0.0f},
        {0x09047006, U32(0x2000 | 0x1000 | 6) + U32(5) + std::string("\x00", 1), -1, 0x1006u, false,
         false, 2, 0, 0, 0.0f},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Chunk << " " << c.Index);
        const CMwNodRef held(new CPlugBitmapAddress);
        auto& layer = As<CPlugBitmapAddress>(held);
        layer.m_AddressFlags = CPlugBitmapAddress::s_ForcePassFillBit;
        ReadChunkBody(layer, c.Chunk, c.Body);
        EXPECT_EQ(layer.m_TexCoordIndex, c.Index);
        EXPECT_EQ(layer.m_AddressFlags, c.Address);
        EXPECT_EQ(bool(layer.m_TexCoordTransfo), c.Iso);
        EXPECT_EQ(bool(layer.m_TexCoordTransfoMat4), c.Mat);
        EXPECT_EQ(layer.GetFiltering(), c.Filtering);
        EXPECT_EQ(layer.GetTexAddressU(), c.U);
        EXPECT_EQ(layer.GetTexAddressV(), c.V);
        EXPECT_EQ(layer.m_BiasValue, c.Bias);
        if (c.Chunk == 0x09047005) {
            EXPECT_EQ(layer.m_TexCoordTransfo->t.y, 5.0f);
            EXPECT_EQ(layer.m_TexCoordTransfoMat4->m[15], 21.0f);
        }
    }
    // The oldest form: the bitmap alone, through SetBitmap (its defaults taken).
    const CMwNodRef held(new CPlugBitmapAddress);
    ReadChunkBody(*held.Get(), 0x09047000, U32(0), false, bitmap.Get());
    EXPECT_EQ(As<CPlugBitmapAddress>(held).GetBitmap(), bitmap.Get());
    EXPECT_EQ(As<CPlugBitmapAddress>(held).GetFiltering(), 1u);
    // The records alone.
    ReadChunkBody(*held.Get(), 0x09047002, U32(1) + std::string(20, '\x05'));
    EXPECT_EQ(As<CPlugBitmapAddress>(held).m_Records, std::vector<u8>(20, 5));
}

// Older apply chunks: the operation, the name and the input.
TEST_F(PlugBitmapSampler, OldApplyChunks) {
    struct SCase {
        u32 Chunk;
        std::string Body;
        const char* Name;
        u32 Op, Arg;
    } const cases[] = {
        {0x09012000, U32(4), "Layer ?", 4, 0},
        {0x09012001, U32(5) + "Bumpy" + U32(7), "Bumpy", 7, 0},
        {0x09012002, U32(3) + "Env" + U32(3) + U32(1), "Env", 3, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.Chunk);
        const CMwNodRef held(new CPlugBitmapApply);
        auto& layer = As<CPlugBitmapApply>(held);
        ReadChunkBody(layer, c.Chunk, c.Body);
        CMwId expected;
        expected.SetFromName(c.Name);
        EXPECT_EQ(layer.m_Name.m_Value, expected.m_Value);
        EXPECT_EQ(layer.m_TexOp, c.Op);
        EXPECT_EQ(layer.m_TexArg, c.Arg);
    }
}

// Damaged chunks: a record count past the bytes left fails before anything is made; a reference
// to a nod that is no bitmap is dropped with a line.
TEST_F(PlugBitmapSampler, BadChunks) {
    const CMwNodRef held(new CPlugBitmapApply);
    auto& layer = As<CPlugBitmapApply>(held);
    layer.m_Records.assign(20, 1);
    for (u32 count : {2u, 0x10001u, 0xFFFFFFFFu}) {
        CLogWatch log;
        EXPECT_THROW(ReadChunkBody(layer, 0x09047008, U32(count) + std::string(20, 'x')),
                     CClassicBufferException)
            << count;
        EXPECT_EQ(layer.m_Records, std::vector<u8>(20, 1));
    }
    const CMwNodRef notABitmap(new CPlugBitmapApply);
    CLogWatch log;
    ReadChunkBody(layer, 0x0907E001, U32(0) + U32(0x605) + F32(0.0f), false, notABitmap.Get());
    EXPECT_EQ(layer.GetBitmap(), nullptr);
    EXPECT_NE(log.Since().find("CPlugBitmapSampler: a bitmap of class 0x09012000 is dropped"),
              std::string::npos);
}

// Each layer class saved as an archive file with its bitmap loads back to the same state and
// saves to the same bytes, in both encodings. These files are the layer seeds of the shader
// archive fuzz target.
TEST_F(PlugBitmapSampler, SavedLayersLoad) {
    const CMwNodRef bitmap = MakeBitmap(true);
    struct SClass {
        CMwNodRef Nod;
        const char* Seed;
    } const classes[] = {{CMwNodRef(new CPlugBitmapSampler), "sampler"},
                         {CMwNodRef(new CPlugBitmapAddress), "address"},
                         {CMwNodRef(new CPlugBitmapApply), "layer"}};
    for (const SClass& c : classes) {
        auto& sampler = static_cast<CPlugBitmapSampler&>(*c.Nod.Get());
        sampler.m_Name.SetFromName("Diffuse");
        sampler.SetBitmap(&As<CPlugBitmap>(bitmap));
        sampler.SetTreeMipStartZ(0.25f);
        if (sampler.IsKindOf(CPlugBitmapAddress::s_ClassId)) {
            auto& address = static_cast<CPlugBitmapAddress&>(sampler);
            address.SetGenerateUV(GxUVGenerate_WorldVertexXZ, true);
            address.SetTransform(true, true);
            address.SetTransform(true, false);
            address.m_TexCoordTransfo->t = {0.5f, 0.25f};
            address.m_Records.assign(20, 3);
        }
        for (u32 flags :
             {kSystemArchiveSaveRelease, kSystemArchiveSaveRelease | kSystemArchiveSaveText}) {
            SCOPED_TRACE(testing::Message() << c.Seed << flags);
            const bool text = flags & kSystemArchiveSaveText;
            CClassicBufferMemory image;
            CSystemArchive saver;
            ASSERT_EQ(saver.SaveToMemory(&image, &sampler, flags), 1);
            Engine().ReleaseMemoryFid(&image);
            const std::string first(reinterpret_cast<const char*>(image.GetData()),
                                    image.GetSize());
            // Set when the fuzz target's seeds are to be written again.
            if (std::getenv("ENGINE_WRITE_SEEDS") && (!text || sampler.IsKindOf(0x09012000)))
                std::ofstream(std::string(ENGINE_TEST_SOURCE_DIR) +
                                  "/fuzz/corpus/PlugShaderArchiveFuzz/" + c.Seed +
                                  (text ? "-text.Zun" : ".Zun"),
                              std::ios::binary)
                    << first;
            CMwNod* out = nullptr;
            ASSERT_EQ(LoadNodFromMemoryBuffer(&image, &out), 1);
            const CMwNodRef loaded(out);
            ASSERT_EQ(out->GetClassId(), sampler.GetClassId());
            auto& back = static_cast<CPlugBitmapSampler&>(*out);
            EXPECT_EQ(back.m_Name.m_Value, sampler.m_Name.m_Value);
            ASSERT_NE(back.GetBitmap(), nullptr);
            EXPECT_EQ(back.m_SamplerFlags, sampler.m_SamplerFlags);
            EXPECT_EQ(back.m_BiasValue, 0.25f);
            // The non-power-of-two rule held before and after.
            EXPECT_EQ(back.GetTexAddressU(), u32(GxTexAddress_Clamp));
            CClassicBufferMemory again;
            CSystemArchive resaver;
            ASSERT_EQ(resaver.SaveToMemory(&again, out, flags), 1);
            Engine().ReleaseMemoryFid(&again);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.GetData()), again.GetSize()),
                      first);
        }
    }
}

// Every older chunk of the three classes again, from the byte images and expected state a Python
// script makes from the stored forms' field tables (tests/plug/shader/shader_chunks.py layers).
TEST_F(PlugBitmapSampler, OlderFormsGiveTheScriptsState) {
    std::istringstream lines(RunCommand(std::string(ENGINE_TEST_PYTHON) + " " +
                                        ENGINE_TEST_SOURCE_DIR +
                                        "/tests/plug/shader/shader_chunks.py layers"));
    std::string line;
    u32 cases = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        u32 chunk = 0, sampler = 0, biasBits = 0, address = 0, op = 0, arg = 0;
        i32 index = 0, kind = 0;
        std::string hex, floats, name;
        ASSERT_TRUE(fields >> std::hex >> chunk >> hex >> sampler >> biasBits >> address >>
                    std::dec >> index >> kind >> floats >> op >> arg);
        // The name is the rest of the line (the oldest one has a space).
        std::getline(fields >> std::ws, name);
        std::string body;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            body += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        const CMwNodRef held(new CPlugBitmapApply);
        auto& layer = As<CPlugBitmapApply>(held);
        layer.m_AddressFlags = CPlugBitmapAddress::s_ForcePassFillBit;
        ReadChunkBody(layer, chunk, body);
        EXPECT_EQ(layer.m_SamplerFlags, sampler);
        u32 bias = 0;
        std::memcpy(&bias, &layer.m_BiasValue, 4);
        EXPECT_EQ(bias, biasBits);
        EXPECT_EQ(layer.m_AddressFlags, address);
        EXPECT_EQ(layer.m_TexCoordIndex, index);
        EXPECT_EQ(bool(layer.m_TexCoordTransfo), bool(kind & 1));
        EXPECT_EQ(bool(layer.m_TexCoordTransfoMat4), bool(kind & 2));
        std::string ours;
        const auto add = [&](f32 f) {
            u32 bits = 0;
            std::memcpy(&bits, &f, 4);
            char text[16];
            std::snprintf(text, sizeof text, "%s%08x", ours.empty() ? "" : ",", bits);
            ours += text;
        };
        if (const Iso3* t = layer.m_TexCoordTransfo.get())
            for (f32 f : {t->R.m00, t->R.m01, t->R.m10, t->R.m11, t->t.x, t->t.y})
                add(f);
        if (const Mat4* m = layer.m_TexCoordTransfoMat4.get())
            for (f32 f : m->m)
                add(f);
        EXPECT_EQ(ours.empty() ? "-" : ours, floats);
        EXPECT_EQ(layer.m_TexOp, op);
        EXPECT_EQ(layer.m_TexArg, arg);
        CMwId expected;
        expected.SetFromName(name == "-" ? nullptr : name.c_str());
        EXPECT_EQ(layer.m_Name.m_Value, expected.m_Value);
        ++cases;
    }
    EXPECT_EQ(cases, 85u);
}
