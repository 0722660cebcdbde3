// Layer UV animation: the class and its defaults, the type change and its defaults, the member
// handlers, the transforms written for each type, the atlas copy requests, the lazy binding by
// layer name with its log line, the chunks (with the counts of 0 a file may hold), and the
// naming of stored layer numbers after a shader loads.
#include "plug/func/FuncShaderLayerUV.h"

#include "core/math/Iso.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileGen.h"
#include "plug/shader/PlugBitmapSampler.h"
#include "system/fid/SystemFidFile.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/bitmap/PictureTestSupport.h"
#include "tests/plug/func/FuncTestSupport.h"
#include "tests/plug/shader/TestShader.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// SetUp adds g_ShaderTestClassList to the class registry before CFuncFixture::SetUp runs, so the
// test shader classes are registered by the time the base fixture sets up.
class FuncShaderLayerUVTest : public CFuncFixture {
protected:
    void SetUp() override {
        CMwClassRegistry::AddClassList(g_ShaderTestClassList);
        CFuncFixture::SetUp();
    }
};

// Casts the held nod with static_cast and dereferences it, with no kind check, so each caller
// names the class it just put into the reference.
template <class T>
T& As(const CMwNodRef& held) {
    return *static_cast<T*>(held.Get());
}

// A bitmap over a plain image of the size given.
CMwNodRef MakeBitmap(u32 width, u32 height, u32 bytesPerPixel = 4) {
    // Only the size and bytes per pixel vary between calls. The colour is the same for every
    // bitmap, and the generated image reaches the bitmap through SetImage.
    CMwNodRef bitmap(new CPlugBitmap);
    const CMwNodRef image(new CPlugFileGen);
    As<CPlugFileGen>(image).GeneratePlain({0.5f, 0.25f, 1.0f, 1.0f}, width, height, bytesPerPixel);
    As<CPlugBitmap>(bitmap).SetImage(&As<CPlugFileGen>(image));
    return bitmap;
}

// A test shader that keeps no layer list: its layers are read through the virtual queries only.
class CQueriesOnlyShader : public CTestShader {
public:
    // Runs after CTestShader's constructor and clears the layer list it holds, so GetLayerList
    // reports none and the animation has to reach the layers through the shader's virtual queries.
    // CLayeredShader picks this class when layerList is false.
    CQueriesOnlyShader() { m_LayerList = nullptr; }
};

// A test shader whose layers carry the names given, each over a small bitmap of its own.
struct CLayeredShader {
    // Adds one CPlugBitmapApply per name, in the order given, each over a fresh 4 by 4 bitmap, so
    // layer i carries names[i]. For example, {"Diffuse", "EnvMap"} puts the default layer name
    // "EnvMap" at index 1, which the binding checks below expect.
    explicit CLayeredShader(std::initializer_list<const char*> names, bool layerList = true)
        : Held(layerList ? new CTestShader : new CQueriesOnlyShader) {
        for (const char* name : names) {
            const CMwNodRef layer(new CPlugBitmapApply);
            As<CPlugBitmapApply>(layer).m_Name.SetFromName(name);
            const CMwNodRef bitmap = MakeBitmap(4, 4);
            As<CPlugBitmapApply>(layer).SetBitmap(&As<CPlugBitmap>(bitmap));
            Shader().AddLayer(&As<CPlugBitmapApply>(layer));
        }
    }
    // Both shader classes derive from CTestShader, so this cast holds whichever one the
    // constructor made.
    CTestShader& Shader() const { return As<CTestShader>(Held); }
    // Dereferences GetApply(i) directly, so i must be below the number of layers added.
    CPlugBitmapApply& Layer(u32 i) const { return *Shader().GetApply(i); }

    CMwNodRef Held;
};

// A function and the state slot of one shader, deleted at the end.
struct CAnim {
    // Owns the state slot that the function fills through Evaluate. The destructor deletes
    // whatever state is left, and copying is deleted so that one state is never deleted twice.
    CAnim() : Held(new CFuncShaderLayerUV) {}
    ~CAnim() { delete State; }
    CAnim(const CAnim&) = delete;
    CAnim& operator=(const CAnim&) = delete;
    CFuncShaderLayerUV& Func() const { return As<CFuncShaderLayerUV>(Held); }
    // Passes the address of State so the function can create the state on first use, replace it,
    // or set it back to null, as the tests of vanished layers check.
    void Evaluate(f32 phase, CTestShader& shader) { Func().Evaluate(phase, &shader, &State); }

    CMwNodRef Held;
    // Stays null until the first evaluation binds a layer.
    FuncState* State = nullptr;
};

// Float bits on one line, neighbours one apart (-0 and +0 both 0).
i64 OrderedBits(u32 bits) {
    // Maps sign-and-magnitude float bits onto one integer line: positives as they stand, negatives
    // as minus their magnitude. Neighbouring floats then differ by 1. The bits of -0 and +0 both
    // give 0, and the smallest negative subnormal gives -1, one step from +0.
    return bits & 0x80000000 ? -i64(bits & 0x7FFFFFFF) : i64(bits);
}

// Reinterprets a stored word as a float, so words are compared by value rather than by their bits.
f32 Real(u32 word) {
    return std::bit_cast<f32>(word);
}

// ---------------------------------------------------------------------------------------------
// Class, defaults, type changes

TEST_F(FuncShaderLayerUVTest, ClassAndDefaults) {
    // The class ids are checked as raw values, together with the parent's id and the presence of a
    // factory.
    const CMwClassInfo& info = CFuncShaderLayerUV::s_ClassInfo;
    EXPECT_EQ(info.m_ClassId, 0x05015000u);
    ASSERT_NE(info.m_Parent, nullptr);
    EXPECT_EQ(info.m_Parent->m_ClassId, 0x05011000u);
    EXPECT_NE(info.m_Factory, nullptr);
    // The class is kind of itself and of each listed id, and not of 0x05014000.
    for (u32 id : {0x05015000u, 0x05011000u, 0x0500B000u, 0x05010000u, 0x01001000u})
        EXPECT_TRUE(CMwClassRegistry::IsClassKindOf(0x05015000, id)) << std::hex << id;
    EXPECT_FALSE(CMwClassRegistry::IsClassKindOf(0x05015000, 0x05014000));

    // A new function starts at signal type 0 (TransLinear) with no shaping bits in m_Type, layer
    // index -1 and the layer name "EnvMap". GetReal takes 1-based word numbers, so expected[n - 1]
    // is word n.
    const CAnim anim;
    const CFuncShaderLayerUV& f = anim.Func();
    EXPECT_EQ(f.GetSignalType(), u32(SignalType::TransLinear));
    EXPECT_EQ(f.m_Type, 0u);
    EXPECT_EQ(f.m_LayerIndex, -1);
    EXPECT_STREQ(f.m_LayerName.GetText(), "EnvMap");
    const f32 expected[6] = {0, 0, 1, 1, 0, 0};
    for (u32 n = 1; n <= 6; ++n)
        EXPECT_EQ(f.GetReal(n), expected[n - 1]) << n;
}

// Each type sets its own words over whatever the words held; the others keep their content.
TEST_F(FuncShaderLayerUVTest, TypeChangeSetsTheNewTypesWords) {
    // kFill matches none of the defaults, so a word that still holds it after the change is one
    // the new type left alone. Words are compared as raw bits because TransSubTexture and
    // CopySubTexture keep counts there, and those counts start at 1.
    constexpr u32 kFill = 0x12345678;
    const struct {
        SignalType Type;
        u32 Words[6];
    } cases[] = {
        {SignalType::TransLinear, {0, 0, 0x3F800000, 0x3F800000, kFill, kFill}},
        {SignalType::TransCircular, {0, 0, 0x3F800000, 0x3F800000, 0, 0}},
        {SignalType::Rotate, {0x3F000000, 0x3F000000, 0, 0x43B40000, kFill, kFill}},
        {SignalType::TransSubTexture, {1, 1, kFill, kFill, kFill, kFill}},
        {SignalType::TransLinearScale, {0, 0, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}},
        {SignalType::CopySubTexture, {1, 1, kFill, kFill, kFill & ~7u, kFill}},
        {SignalType::Scale, {0x3F800000, 0x3F800000, 0x3F000000, 0x3F000000, 0, 0}},
        {SignalType::Reset, {kFill, kFill, kFill, kFill, kFill, kFill}},
    };
    // CopySubTexture expects kFill in word 5 with its three low bits cleared: that type resets
    // those bits and keeps the rest of the word. Reset leaves every word as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(u32(c.Type));
        const CAnim anim;
        CFuncShaderLayerUV& f = anim.Func();
        // Start from a type other than the case's, with every word filled and both shapings on.
        f.SetSignalType(c.Type == SignalType::Scale ? 7 : 6);
        for (u32 n = 1; n <= 6; ++n)
            f.SetWord(n, kFill);
        // Ping-pong and smooth sit above the type in m_Type. Together they read as 0x300, which
        // the check below expects to survive the type change.
        f.m_Type |= CFuncShaderLayerUV::s_PingPongBit | CFuncShaderLayerUV::s_SmoothBit;
        f.SetSignalType(u32(c.Type));
        for (u32 n = 1; n <= 6; ++n)
            EXPECT_EQ(f.GetWord(n), c.Words[n - 1]) << "word " << n;
        EXPECT_EQ(f.m_Type, u32(c.Type) | 0x300u);
    }
    // The same type again changes nothing.
    const CAnim anim;
    // The function is already at type 0, so SetSignalType(0) leaves kFill in word 1 instead of
    // writing TransLinear's default.
    anim.Func().SetWord(1, kFill);
    anim.Func().SetSignalType(0);
    EXPECT_EQ(anim.Func().GetWord(1), kFill);
}

// ---------------------------------------------------------------------------------------------
// Members

TEST_F(FuncShaderLayerUVTest, MemberHandlers) {
    const CAnim anim;
    CFuncShaderLayerUV& f = anim.Func();
    // SetValue returns 0 when a member is written and 2 when it is refused. Under type 2 (Rotate),
    // AngleEnd reads 360.
    EXPECT_EQ(SetValue(f, "SignalType", 2u), 0u);
    EXPECT_EQ(GetValue<u32>(f, "SignalType"), 2u);
    EXPECT_EQ(GetValue<f32>(f, "AngleEnd"), 360.0f);
    // Each angle pushes the other so that start never passes end.
    const struct {
        const char* Path;
        f32 Value, Start, End;
    } angles[] = {
        {"AngleStart", 90.0f, 90.0f, 360.0f},
        {"AngleEnd", 30.0f, 30.0f, 30.0f},
        {"AngleStart", 45.0f, 45.0f, 45.0f},
        {"AngleEnd", 120.0f, 45.0f, 120.0f},
    };
    // Trace of the table: start 90 is below end 360, so end stays. End 30 is below start 90, so
    // start is pulled down to 30. Start 45 is above end 30, so end is pushed up to 45. End 120 is
    // above start 45, so start stays.
    for (const auto& a : angles) {
        SCOPED_TRACE(a.Path);
        EXPECT_EQ(SetValue(f, a.Path, a.Value), 0u);
        EXPECT_EQ(GetValue<f32>(f, "AngleStart"), a.Start);
        EXPECT_EQ(GetValue<f32>(f, "AngleEnd"), a.End);
    }
    // Vectors whole and one component; the length through index -1.
    EXPECT_EQ(SetValue(f, "Base", Vec2{3.0f, 4.0f}), 0u);
    EXPECT_EQ(GetValue<f32>(f, "Base.length"), 5.0f);
    // Base occupies words 1 and 2, so writing only its y component changes word 2 and keeps the 3
    // in word 1.
    EXPECT_EQ(SetValue(f, "Base.y", 0.25f), 0u);
    EXPECT_EQ(f.GetReal(1), 3.0f);
    EXPECT_EQ(f.GetReal(2), 0.25f);
    EXPECT_EQ(SetValue(f, "Scale", Vec2{2.0f, 0.5f}), 0u);
    // Offset.y reads back the 0.5 just written as the second component of Scale.
    EXPECT_EQ(GetValue<f32>(f, "Offset.y"), 0.5f);
    // Counts are stored as at least 1, and the atlas cells follow them.
    EXPECT_EQ(SetValue(f, "SignalType", 3u), 0u);
    EXPECT_EQ(SetValue(f, "NbSubTexture", 6u), 0u);
    EXPECT_EQ(SetValue(f, "NbSubTexturePerLine", 0u), 0u);
    // A per-line count of 0 is stored as 1 in word 2.
    EXPECT_EQ(f.GetWord(2), 1u);
    EXPECT_EQ(SetValue(f, "NbSubTexturePerLine", 4u), 0u);
    // With 6 cells at 4 to a line, the cells lie on 2 lines. Words 3 and 4 then hold a cell's
    // size: 1/4 of the width and 1/2 of the height.
    EXPECT_EQ(f.GetReal(3), 0.25f);
    EXPECT_EQ(f.GetReal(4), 0.5f);
    // The flags.
    const struct {
        const char* Path;
        const u32* Word;
        u32 Bit;
    } flags[] = {
        {"EnablePingPong", &f.m_Type, CFuncShaderLayerUV::s_PingPongBit},
        {"EnableSmooth", &f.m_Type, CFuncShaderLayerUV::s_SmoothBit},
        {"EnableMipMapping", &f.m_Words[4], CFuncShaderLayerUV::s_MipMappingBit},
        {"EnableBlending", &f.m_Words[4], CFuncShaderLayerUV::s_BlendingBit},
        {"EnableSmoothBlend", &f.m_Words[4], CFuncShaderLayerUV::s_SmoothBlendBit},
    };
    // Each entry points at the word that holds its bit: two shaping bits in m_Type and three in
    // word 5. m_Words is 0-based, so m_Words[4] is GetWord(5). Any non-zero value sets the bit,
    // which then reads back as 1; writing 0 clears it.
    for (const auto& flag : flags) {
        SCOPED_TRACE(flag.Path);
        EXPECT_EQ(SetValue(f, flag.Path, 7u), 0u);
        EXPECT_EQ(*flag.Word & flag.Bit, flag.Bit);
        EXPECT_EQ(GetValue<u32>(f, flag.Path), 1u);
        EXPECT_EQ(SetValue(f, flag.Path, 0u), 0u);
        EXPECT_EQ(*flag.Word & flag.Bit, 0u);
    }
}

// The copy bitmap is a reference of its own: word 6 is a plain word whatever is written there,
// and paths into the bitmap are refused under the other types.
TEST_F(FuncShaderLayerUVTest, BitmapCopyIsAReferenceOfItsOwn) {
    const CAnim anim;
    CFuncShaderLayerUV& f = anim.Func();
    const CMwNodRef atlas = MakeBitmap(256, 128);
    EXPECT_EQ(SetNod(f, "BitmapCopy", atlas.Get()), 0u);
    // Under type 0 the write is accepted with 0 but nothing is held, and a path into the bitmap is
    // refused with 2.
    EXPECT_EQ(f.GetBitmapCopy(), nullptr) << "only CopySubTexture holds a bitmap";
    EXPECT_EQ(SetValue(f, "BitmapCopy.WantMipMapping", 1u), 2u);

    // Type 5 is CopySubTexture, the type under which the bitmap is kept.
    EXPECT_EQ(SetValue(f, "SignalType", 5u), 0u);
    EXPECT_EQ(SetNod(f, "BitmapCopy", atlas.Get()), 0u);
    EXPECT_EQ(GetNod(f, "BitmapCopy"), atlas.Get());
    // Writing reals through Offset and Scale, word 6 among them, leaves the bitmap reference in
    // place, so the reference is not stored in the words.
    EXPECT_EQ(SetValue(f, "Offset.y", 0.75f), 0u);
    EXPECT_EQ(SetValue(f, "Scale", Vec2{1.0f, 2.0f}), 0u);
    EXPECT_EQ(f.GetReal(6), 2.0f);
    EXPECT_EQ(GetNod(f, "BitmapCopy"), atlas.Get());
    // A nod that is no bitmap is refused; the path goes on into the bitmap.
    const CMwNodRef other(new CFuncShaderLayerUV);
    // The refused write leaves the atlas held, so the path through BitmapCopy still reaches a
    // bitmap.
    EXPECT_EQ(SetNod(f, "BitmapCopy", other.Get()), 2u);
    EXPECT_EQ(SetValue(f, "BitmapCopy.WantMipMapping", 1u), 0u);
    EXPECT_EQ(GetValue<u32>(f, "BitmapCopy.WantMipMapping"), 1u);
    // Leaving the type gives the bitmap back.
    EXPECT_EQ(SetValue(f, "SignalType", 0u), 0u);
    EXPECT_EQ(f.GetBitmapCopy(), nullptr);
    EXPECT_EQ(GetNod(f, "BitmapCopy"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Transforms

TEST_F(FuncShaderLayerUVTest, TransformsByType) {
    // s and cs are the sine and cosine of a right angle, a quarter of the Rotate type's default
    // range. The expected translation keeps the centre (0.5, 0.5) fixed: t = centre - R·centre.
    const f32 s = std::sin(0.5f * 3.1415927f);
    const f32 cs = std::cos(0.5f * 3.1415927f);
    const struct {
        const char* Name;
        SignalType Type;
        u32 Shaping;
        std::vector<std::pair<u32, f32>> Words;
        f32 Phase;
        f32 R[4];
        Vec2 T;
    } cases[] = {
        {"linear",
         SignalType::TransLinear,
         0,
         {{1, 0.1f}, {2, 0.2f}},
         0.5f,
         {1, 0, 0, 1},
         {0.1f + 0.5f, 0.2f + 0.5f}},
        {"ping-pong at 0", SignalType::TransLinear, 0x100, {}, 0.0f, {1, 0, 0, 1}, {1, 1}},
        {"ping-pong at 0.25",
         SignalType::TransLinear,
         0x100,
         {},
         0.25f,
         {1, 0, 0, 1},
         {0.5f, 0.5f}},
        {"ping-pong at 0.5", SignalType::TransLinear, 0x100, {}, 0.5f, {1, 0, 0, 1}, {0, 0}},
        {"smooth at 0.5",
         SignalType::TransLinear,
         0x200,
         {},
         0.5f,
         {1, 0, 0, 1},
         {0.5f - 0.5f * std::cos(3.1415927f * 0.5f), 0.5f - 0.5f * std::cos(3.1415927f * 0.5f)}},
        {"rotate a quarter turn",
         SignalType::Rotate,
         0,
         {},
         0.25f,
         {cs, -s, s, cs},
         {0.5f - (cs * 0.5f + -s * 0.5f), 0.5f - (s * 0.5f + cs * 0.5f)}},
        {"first cell", SignalType::TransSubTexture, 0, {}, 0.0f, {0.25f, 0, 0, 0.5f}, {0, 0}},
        {"last cell",
         SignalType::TransSubTexture,
         0,
         {},
         0.999f,
         {0.25f, 0, 0, 0.5f},
         {0.25f, 0.5f}},
        {"linear scale",
         SignalType::TransLinearScale,
         0,
         {{5, 2.0f}, {6, 3.0f}},
         0.5f,
         {2, 0, 0, 3},
         {0.5f, 0.5f}},
        {"scale",
         SignalType::Scale,
         0,
         {{5, 0.5f}, {6, 0.25f}},
         0.5f,
         {1.25f, 0, 0, 1.25f},
         {-1.25f * 0.5f, -1.25f * 0.25f}},
        {"circle",
         SignalType::TransCircular,
         0,
         {{5, 0.25f}},
         0.0f,
         {1, 0, 0, 1},
         {std::cos(2.0f * 3.1415927f * 0.25f), std::sin(2.0f * 3.1415927f * 0.0f)}},
        {"not a number acts as 0",
         SignalType::TransSubTexture,
         0,
         {},
         NAN,
         {0.25f, 0, 0, 0.5f},
         {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The animation targets the default name "EnvMap", at index 1, so layer 0 must come out
        // with no transform.
        const CLayeredShader shader({"Diffuse", "EnvMap"});
        CAnim anim;
        CFuncShaderLayerUV& f = anim.Func();
        f.SetSignalType(u32(c.Type));
        f.m_Type |= c.Shaping;
        // The counts go through the member handlers so that the cell sizes are derived from them,
        // as MemberHandlers shows.
        if (c.Type == SignalType::TransSubTexture) {
            EXPECT_EQ(SetValue(f, "NbSubTexture", 6u), 0u);
            EXPECT_EQ(SetValue(f, "NbSubTexturePerLine", 4u), 0u);
        }
        for (const auto& [n, v] : c.Words)
            f.SetReal(n, v);
        anim.Evaluate(c.Phase, shader.Shader());
        ASSERT_NE(anim.State, nullptr);
        EXPECT_EQ(static_cast<FuncLayerState*>(anim.State)->m_LayerIndex, 1u);
        EXPECT_EQ(shader.Layer(0).m_TexCoordTransfo, nullptr);
        const Iso3* iso = shader.Layer(1).m_TexCoordTransfo.get();
        ASSERT_NE(iso, nullptr);
        EXPECT_FLOAT_EQ(iso->R.m00, c.R[0]);
        EXPECT_FLOAT_EQ(iso->R.m01, c.R[1]);
        EXPECT_FLOAT_EQ(iso->R.m10, c.R[2]);
        EXPECT_FLOAT_EQ(iso->R.m11, c.R[3]);
        EXPECT_FLOAT_EQ(iso->t.x, c.T.x);
        EXPECT_FLOAT_EQ(iso->t.y, c.T.y);
    }
}

// The transforms of a table of types, shapings and phases agree with a model written apart from
// the engine (in Python, single precision after every operation) within one unit in the last
// place.
TEST_F(FuncShaderLayerUVTest, TransformsAgreeWithTheModel) {
    // Each animation is a type, its shaping flags and six raw words. Reals are given as their
    // bits; for type 3 the words are the cell count and the per-line count.
    const auto bits = [](f32 v) { return std::bit_cast<u32>(v); };
    const struct {
        u32 Type, Flags;
        u32 Words[6];
    } animations[] = {
        {0, 0, {bits(0.1f), bits(-0.2f), bits(1.5f), bits(0.75f), 0, 0}},
        {0, 0x300, {bits(0.3f), bits(0.0f), bits(-2.0f), bits(1.0f), 0, 0}},
        {1, 0, {bits(0.5f), bits(0.5f), bits(0.25f), bits(0.125f), bits(0.1f), bits(0.7f)}},
        {1, 0x200, {0, 0, bits(1.0f), bits(1.0f), bits(0.0f), bits(0.33f)}},
        {2, 0, {bits(0.5f), bits(0.5f), bits(0.0f), bits(360.0f), 0, 0}},
        {2, 0x100, {bits(0.25f), bits(0.75f), bits(30.0f), bits(45.0f), 0, 0}},
        {3, 0, {6, 4, 0, 0, 0, 0}},
        {3, 0x100, {13, 5, 0, 0, 0, 0}},
        {3, 0, {64, 8, 0, 0, 0, 0}},
        {4, 0, {bits(0.1f), bits(0.2f), bits(0.5f), bits(0.5f), bits(2.0f), bits(3.0f)}},
        {6, 0x200, {bits(1.0f), bits(1.0f), bits(0.5f), bits(0.5f), bits(0.5f), bits(0.25f)}},
    };
    const f32 phases[] = {0.0f, 0.1f, 0.25f, 0.3333333f, 0.5f, 0.7f, 0.9f, 0.999f, 0.99999f};
    struct Ours {
        u32 Values[6];
    };
    std::vector<Ours> ours;
    std::string arguments;
    for (const auto& a : animations) {
        for (f32 phase : phases) {
            const CLayeredShader shader({"EnvMap"});
            CAnim anim;
            CFuncShaderLayerUV& f = anim.Func();
            f.SetSignalType(a.Type);
            f.m_Type |= a.Flags;
            for (u32 n = 1; n <= 6; ++n)
                f.SetWord(n, a.Words[n - 1]);
            // UpdateCells is called after the raw writes and before evaluation. The words sent to
            // the model are read back after it, so both sides work from the same words.
            f.UpdateCells();
            anim.Evaluate(phase, shader.Shader());
            // "EnvMap" is the only layer here, so its transform has to exist after each
            // evaluation.
            const Iso3& iso = *shader.Layer(0).m_TexCoordTransfo;
            ours.push_back({{bits(iso.R.m00), bits(iso.R.m01), bits(iso.R.m10), bits(iso.R.m11),
                             bits(iso.t.x), bits(iso.t.y)}});
            char argument[160];
            // Each evaluation adds one argument of the form type:flags:six words:phase bits, all
            // in hex except the type. Arguments are added in the same order as the results pushed
            // to `ours`.
            std::snprintf(argument, sizeof argument, " %u:%x:%x,%x,%x,%x,%x,%x:%x", a.Type, a.Flags,
                          f.GetWord(1), f.GetWord(2), f.GetWord(3), f.GetWord(4), f.GetWord(5),
                          f.GetWord(6), bits(phase));
            arguments += argument;
        }
    }
    // One run of the model takes every argument and answers with one line per evaluation, in the
    // same order, each line holding six hex fields.
    const std::string output =
        RunCommand(std::string(ENGINE_TEST_PYTHON) + " " + ENGINE_TEST_SOURCE_DIR +
                   "/tests/plug/func/layer_uv_model.py" + arguments);
    std::istringstream lines(output);
    for (size_t i = 0; i < ours.size(); ++i) {
        // Evaluation i is animation i / 9 at phase i % 9, since there are nine phases per
        // animation.
        SCOPED_TRACE(testing::Message() << "animation " << i / std::size(phases) << " at "
                                        << phases[i % std::size(phases)]);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << output;
        std::istringstream fields(line);
        for (u32 k = 0; k < 6; ++k) {
            std::string field;
            fields >> field;
            const u32 want = u32(std::stoul(field, nullptr, 16));
            // Within one unit in the last place (the two sides' cosines may round apart).
            EXPECT_LE(std::llabs(OrderedBits(ours[i].Values[k]) - OrderedBits(want)), 1)
                << "value " << k << ": " << std::hex << ours[i].Values[k] << " against " << want;
        }
    }
    // The model's atlas frame of N = 6, P = 4 at 0.999: the last of the six.
    EXPECT_NE(output.find("3e800000 00000000 00000000 3f000000 3e800000 3f000000 5\n"),
              std::string::npos);
}

// Phases only a direct call can give stay defined: the frame is bounded before it becomes an
// integer.
TEST_F(FuncShaderLayerUVTest, OutOfRangePhasesStayDefined) {
    // Word 1 holds 0xFFFFFFFF cells or 0 cells, with ping-pong on, under phases of infinity, huge
    // magnitudes and -3. Only the finiteness of the translation is checked.
    for (const u32 cells : {0xFFFFFFFFu, 0u}) {
        for (f32 phase :
             {std::numeric_limits<f32>::infinity(), -1.0e30f, 1.0e30f, 3.0e38f, -3.0f}) {
            SCOPED_TRACE(testing::Message() << cells << " " << phase);
            const CLayeredShader shader({"EnvMap"});
            CAnim anim;
            anim.Func().SetSignalType(u32(SignalType::TransSubTexture));
            anim.Func().SetWord(1, cells);
            anim.Func().m_Type |= CFuncShaderLayerUV::s_PingPongBit;
            anim.Evaluate(phase, shader.Shader());
            ASSERT_NE(shader.Layer(0).m_TexCoordTransfo, nullptr);
            EXPECT_TRUE(std::isfinite(shader.Layer(0).m_TexCoordTransfo->t.x));
        }
    }
}

// Copy requests of such phases name a cell at the bounded frame: the cell's row and column stay
// within 32-bit pixel positions however tall the cells, exact copies and blends alike.
TEST_F(FuncShaderLayerUVTest, CopyRequestsOfOutOfRangePhasesStayDefined) {
    // Word 3 packs a cell's width into its low 16 bits and its height into the high ones; in
    // CopyRequests, 256 by 128 over 4 by 2 cells gives 64 | 64 << 16. Here the cells are 1 wide
    // and 0xFFFF tall, with 0xFFFFFFFF of them at one to a line.
    for (const bool exact : {true, false}) {
        for (f32 phase : {-1.0e30f, 1.0e30f}) {
            SCOPED_TRACE(testing::Message() << exact << " " << phase);
            const CLayeredShader shader({"EnvMap"});
            CAnim anim;
            CFuncShaderLayerUV& f = anim.Func();
            const CMwNodRef atlas = MakeBitmap(2, 2);
            f.SetSignalType(u32(SignalType::CopySubTexture));
            f.SetBitmapCopy(&As<CPlugBitmap>(atlas));
            f.SetWord(1, 0xFFFFFFFF);
            f.SetWord(2, 1);
            f.SetWord(3, 1u | 0xFFFFu << 16);
            f.SetWord(4, 1u | 1u << 16);
            // The exact-copy bit decides whether the request lands in the copy regions or as blend
            // region A.
            f.SetWord(5, exact ? f.GetWord(5) | CFuncShaderLayerUV::s_ExactCopyBit
                               : f.GetWord(5) & ~CFuncShaderLayerUV::s_ExactCopyBit);
            CPlugBitmap& target = *shader.Layer(0).GetBitmap();
            // The first evaluation makes the target's image. Setting the update-done bit
            // afterwards lets the second evaluation post a request.
            anim.Evaluate(0.0f, shader.Shader());
            target.m_Flags[1] |= CPlugBitmap::s_PixelUpdateDoneBit;
            anim.Evaluate(phase, shader.Shader());
            const BitmapRect r = exact ? target.GetCopyRegions()->Rects.m_Items[0]
                                       : target.GetBlendRegions()->A;
            // One cell to a line keeps every request in column 0. A positive phase lands past row
            // 0; a negative one lands at row 0.
            EXPECT_EQ(r.X0, 0);
            EXPECT_EQ(r.Y1 - r.Y0, 0xFFFF);
            EXPECT_EQ(r.Y0 > 0, phase > 0);
        }
    }
}

// Reset and binding remove the transform an earlier type wrote.
TEST_F(FuncShaderLayerUVTest, ResetAndBindRemoveTheTransform) {
    // The default type writes a transform at phase 0.5, and Reset then removes it. A fresh
    // function binding to the same shader also clears the transform the first function left.
    const CLayeredShader shader({"EnvMap"});
    CAnim anim;
    anim.Evaluate(0.5f, shader.Shader());
    ASSERT_NE(shader.Layer(0).m_TexCoordTransfo, nullptr);
    anim.Func().SetSignalType(u32(SignalType::Reset));
    anim.Evaluate(0.5f, shader.Shader());
    EXPECT_EQ(shader.Layer(0).m_TexCoordTransfo, nullptr);

    anim.Func().SetSignalType(u32(SignalType::TransLinear));
    anim.Evaluate(0.5f, shader.Shader());
    ASSERT_NE(shader.Layer(0).m_TexCoordTransfo, nullptr);
    CAnim fresh;
    fresh.Func().Bind(&shader.Shader(), &fresh.State);
    EXPECT_NE(fresh.State, nullptr);
    EXPECT_EQ(shader.Layer(0).m_TexCoordTransfo, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Atlas copies

TEST_F(FuncShaderLayerUVTest, CopyRequests) {
    const struct {
        const char* Name;
        u32 Width, Height;
        bool Blending, SmoothBlend;
        u32 Cells, Pow2;
        bool Exact;
        f32 Phase;
        BitmapRect A, B;
        f32 Factor;
    } cases[] = {
        {"exact",
         256,
         128,
         false,
         false,
         64 | 64 << 16,
         64 | 64 << 16,
         true,
         0.7f,
         {64, 64, 128, 128},
         {},
         0.0f},
        {"exact asked to blend",
         256,
         128,
         true,
         false,
         64 | 64 << 16,
         64 | 64 << 16,
         false,
         0.7f,
         {64, 64, 128, 128},
         {128, 64, 192, 128},
         1.0f - (0.99999f * 8.0f * 0.7f - 5.0f)},
        {"blended",
         240,
         120,
         false,
         false,
         60 | 60 << 16,
         64 | 64 << 16,
         false,
         0.3f,
         {120, 0, 180, 60},
         {180, 0, 240, 60},
         1.0f - (0.99999f * 8.0f * 0.3f - 2.0f)},
        {"blended smoothly, last frame wraps",
         240,
         120,
         false,
         true,
         60 | 60 << 16,
         64 | 64 << 16,
         false,
         0.99f,
         {180, 60, 240, 120},
         {0, 0, 60, 60},
         (std::cos(3.1415927f * (0.99999f * 8.0f * 0.99f - 7.0f)) + 1.0f) / 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CLayeredShader shader({"EnvMap"});
        CAnim anim;
        CFuncShaderLayerUV& f = anim.Func();
        const CMwNodRef atlas = MakeBitmap(c.Width, c.Height);
        EXPECT_EQ(SetValue(f, "SignalType", 5u), 0u);
        EXPECT_EQ(SetValue(f, "NbSubTexture", 8u), 0u);
        EXPECT_EQ(SetValue(f, "NbSubTexturePerLine", 4u), 0u);
        EXPECT_EQ(SetValue(f, "EnableBlending", u32(c.Blending)), 0u);
        EXPECT_EQ(SetValue(f, "EnableSmoothBlend", u32(c.SmoothBlend)), 0u);
        EXPECT_EQ(SetNod(f, "BitmapCopy", atlas.Get()), 0u);
        EXPECT_EQ(f.GetWord(3), c.Cells);
        EXPECT_EQ(f.GetWord(4), c.Pow2);
        EXPECT_EQ((f.GetWord(5) & CFuncShaderLayerUV::s_ExactCopyBit) != 0, c.Exact);

        CPlugBitmap& target = *shader.Layer(0).GetBitmap();
        constexpr u32 kPending = CPlugBitmap::s_PixelUpdateDoneBit;
        // With the done bit cleared, the first evaluation makes the 64 by 64 image named by word 4
        // and queues no rectangle.
        target.m_Flags[1] &= ~kPending;
        anim.Evaluate(c.Phase, shader.Shader());
        ASSERT_NE(target.GetImage(), nullptr);
        EXPECT_EQ(target.GetImage()->m_Width, 64u);
        EXPECT_EQ(target.GetImage()->m_Height, 64u);
        if (c.Exact) {
            EXPECT_EQ(target.GetPixelUpdateKind(), u32(CPlugBitmap::PixelUpdateCopy));
            ASSERT_NE(target.GetCopyRegions(), nullptr);
            EXPECT_EQ(target.GetCopyRegions()->Rects.m_Count, 0u) << "nothing is pending";
            // With the bit set, the evaluation posts one rectangle from the atlas and clears the
            // bit again.
            target.m_Flags[1] |= kPending;
            anim.Evaluate(c.Phase, shader.Shader());
            EXPECT_EQ(target.m_Flags[1] & kPending, 0u);
            const BitmapCopyRegions& regions = *target.GetCopyRegions();
            ASSERT_EQ(regions.Rects.m_Count, 1u);
            ASSERT_EQ(regions.Sources.m_Count, 1u);
            const BitmapRect& r = regions.Rects.m_Items[0];
            EXPECT_EQ(r.X0, c.A.X0);
            EXPECT_EQ(r.Y0, c.A.Y0);
            EXPECT_EQ(r.X1, c.A.X1);
            EXPECT_EQ(r.Y1, c.A.Y1);
            EXPECT_EQ(regions.Sources.m_Items[0].Source, &As<CPlugBitmap>(atlas));
            EXPECT_EQ(regions.Sources.m_Items[0].Count, 1u);
            continue;
        }
        // Besides the two rectangles and the factor, a blend sets the target's usage to render and
        // asks for colour depth 2.
        EXPECT_EQ(target.GetPixelUpdateKind(), u32(CPlugBitmap::PixelUpdateBlend));
        EXPECT_EQ(target.GetUsage(), u32(CPlugBitmap::Render));
        EXPECT_EQ(target.GetWantedColorDepth(), 2u);
        const BitmapBlendRegions* blend = target.GetBlendRegions();
        ASSERT_NE(blend, nullptr);
        EXPECT_EQ(blend->Source, &As<CPlugBitmap>(atlas));
        for (const auto& [got, want] : {std::pair{blend->A, c.A}, std::pair{blend->B, c.B}}) {
            EXPECT_EQ(got.X0, want.X0);
            EXPECT_EQ(got.Y0, want.Y0);
            EXPECT_EQ(got.X1, want.X1);
            EXPECT_EQ(got.Y1, want.Y1);
        }
        EXPECT_FLOAT_EQ(blend->Factor, c.Factor);
        // The render image is kept while it fits.
        const CPlugFileImg* image = target.GetImage();
        target.m_Flags[1] |= kPending;
        anim.Evaluate(c.Phase, shader.Shader());
        EXPECT_EQ(target.GetImage(), image);
        EXPECT_EQ(target.m_Flags[1] & kPending, 0u);
    }
}

// Atlases drawn by ImageMagick (8 cells of distinct colours, 4 to a row) and read from TGA: the
// rectangle each frame's request names, cut out of the picture by ImageMagick, is one colour, the
// colour of that cell in reading order.
TEST_F(FuncShaderLayerUVTest, CopyRequestsNameTheCellsOfAPicture) {
    const char* colours[] = {"#FF0000", "#00FF00", "#0000FF", "#FFFF00",
                             "#FF00FF", "#00FFFF", "#808080", "#FFFFFF"};
    // Cells of 64 pixels are powers of two, so they become exact copies read from the copy
    // regions. Cells of 60 become blends, whose region A is the frame's cell.
    for (const u32 cell : {64u, 60u}) {
        SCOPED_TRACE(cell);
        const CTempFolder folder;
        const std::string path = folder.File("atlas.tga");
        std::string command = "convert";
        // Each line of four squares is joined sideways with +append inside escaped parentheses,
        // and the two lines are then stacked with -append.
        for (u32 row = 0; row < 2; ++row) {
            command += " \\(";
            for (u32 k = 0; k < 4; ++k)
                command += " -size " + std::to_string(cell) + "x" + std::to_string(cell) + " xc:'" +
                           colours[4 * row + k] + "'";
            command += " +append \\)";
        }
        RunCommand(command + " -append -type TrueColor " + path);
        const CMwNodRef atlas(new CPlugBitmap);
        const CMwNodRef image(new CPlugFileTga);
        ASSERT_EQ(ReadTgaBytes(As<CPlugFileTga>(image), ReadWholeFile(path)), 1);
        As<CPlugBitmap>(atlas).SetImage(&As<CPlugFileTga>(image));
        ASSERT_EQ(As<CPlugFileTga>(image).m_Width, 4 * cell);

        const CLayeredShader shader({"EnvMap"});
        CAnim anim;
        CFuncShaderLayerUV& f = anim.Func();
        f.SetSignalType(u32(SignalType::CopySubTexture));
        EXPECT_EQ(SetValue(f, "NbSubTexture", 8u), 0u);
        EXPECT_EQ(SetValue(f, "NbSubTexturePerLine", 4u), 0u);
        f.SetBitmapCopy(&As<CPlugBitmap>(atlas));
        CPlugBitmap& target = *shader.Layer(0).GetBitmap();
        // The first call makes the target's image, whose making clears a pending update.
        anim.Evaluate(0.0f, shader.Shader());
        for (u32 frame = 0; frame < 8; ++frame) {
            SCOPED_TRACE(frame);
            target.m_Flags[1] |= CPlugBitmap::s_PixelUpdateDoneBit;
            // A phase of (frame + 0.5) / 8 lies in the middle of that frame's eighth, away from
            // its edges.
            anim.Evaluate((f32(frame) + 0.5f) / 8.0f, shader.Shader());
            BitmapRect r;
            if (cell == 64) {
                ASSERT_NE(target.GetCopyRegions(), nullptr);
                ASSERT_EQ(target.GetCopyRegions()->Rects.m_Count, 1u);
                r = target.GetCopyRegions()->Rects.m_Items[0];
            } else {
                ASSERT_NE(target.GetBlendRegions(), nullptr);
                r = target.GetBlendRegions()->A;
            }
            // -crop cuts out the requested rectangle. The format then prints the count of distinct
            // colours, the size and the first pixel in hex, which is compared with the colour
            // without its leading '#'.
            const std::string cut = RunCommand(
                "convert " + path + " -crop " + std::to_string(r.X1 - r.X0) + "x" +
                std::to_string(r.Y1 - r.Y0) + "+" + std::to_string(r.X0) + "+" +
                std::to_string(r.Y0) + " +repage -format '%k %wx%h %[hex:p{0,0}]' info:");
            EXPECT_EQ(cut, "1 " + std::to_string(cell) + "x" + std::to_string(cell) + " " +
                               std::string(colours[frame] + 1));
        }
    }
}

// An image smaller than the cell grid has cells of 0 pixels: no request is made.
TEST_F(FuncShaderLayerUVTest, CellsOfNoPixelsMakeNoRequest) {
    const CLayeredShader shader({"EnvMap"});
    CAnim anim;
    CFuncShaderLayerUV& f = anim.Func();
    // 2 by 2 pixels over 4 by 2 cells give cells 0 wide and 1 tall in word 3, and power-of-two
    // sizes of 1 by 1 in word 4. With no pixels to copy, no update kind is set and the target
    // keeps its 4 by 4 image.
    const CMwNodRef atlas = MakeBitmap(2, 2);
    f.SetSignalType(u32(SignalType::CopySubTexture));
    EXPECT_EQ(SetValue(f, "NbSubTexture", 8u), 0u);
    EXPECT_EQ(SetValue(f, "NbSubTexturePerLine", 4u), 0u);
    f.SetBitmapCopy(&As<CPlugBitmap>(atlas));
    EXPECT_EQ(f.GetWord(3), 0u | 1u << 16);
    EXPECT_EQ(f.GetWord(4), 1u | 1u << 16);
    CPlugBitmap& target = *shader.Layer(0).GetBitmap();
    target.m_Flags[1] |= CPlugBitmap::s_PixelUpdateDoneBit;
    anim.Evaluate(0.5f, shader.Shader());
    EXPECT_EQ(target.GetPixelUpdateKind(), u32(CPlugBitmap::PixelUpdateNone));
    EXPECT_EQ(target.GetImage()->m_Width, 4u);
}

// ---------------------------------------------------------------------------------------------
// Binding by name

TEST_F(FuncShaderLayerUVTest, MissingLayerIsLoggedAndTheLastOneAnimated) {
    // File ids give the shader and the second layer's bitmap their file names. The log line then
    // names where the missing layer was looked for: the shader's file, otherwise the last layer's
    // bitmap file, otherwise nothing after "using".
    CMwNodRef shaderFid(new CSystemFidFile);
    As<CSystemFidFile>(shaderFid).SetFileName(u"Body.Shader.Zun");
    CMwNodRef bitmapFid(new CSystemFidFile);
    As<CSystemFidFile>(bitmapFid).SetFileName(u"Rock.dds");
    const struct {
        const char* Name;
        bool ShaderFromFile, BitmapFromFile;
        std::string Tail;
    } cases[] = {
        {"shader from a file", true, true, " in Body.Shader.Zun"},
        {"bitmap from a file", false, true, " using Rock.dds"},
        {"nothing from a file", false, false, " using "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const CLayeredShader shader({"Diffuse", "Detail"});
        CTestShader& s = shader.Shader();
        CPlugBitmap& second = *shader.Layer(1).GetBitmap();
        if (c.ShaderFromFile)
            s.m_Fid = &As<CSystemFid>(shaderFid);
        if (c.BitmapFromFile)
            second.m_Fid = &As<CSystemFid>(bitmapFid);
        CAnim anim;
        // "Glow" names no layer, so the animation falls back to the last layer, index 1, and still
        // writes that layer's transform.
        anim.Func().SetLayerName("Glow");
        CLogWatch log;
        anim.Evaluate(0.0f, s);
        s.m_Fid = nullptr;
        second.m_Fid = nullptr;
        const std::string line = "[Func] Can't find layer \"Glow\"" + c.Tail + "\r\n";
        // The log is searched for the whole line, CR LF included.
        EXPECT_NE(log.Since().find(line), std::string::npos) << log.Since();
        ASSERT_NE(anim.State, nullptr);
        EXPECT_EQ(static_cast<FuncLayerState*>(anim.State)->m_LayerIndex, 1u);
        EXPECT_NE(shader.Layer(1).m_TexCoordTransfo, nullptr);
    }
}

// A state whose layer went away is deleted; the next evaluation at a time binds again.
TEST_F(FuncShaderLayerUVTest, StateOfAVanishedLayerIsMadeAgain) {
    // The state binds EnvMap at index 1. Once layer 0 is set to null, the next evaluation finds
    // the state's layer gone, deletes the state and leaves the slot null.
    const CLayeredShader shader({"Diffuse", "EnvMap"});
    CAnim anim;
    anim.Func().EvaluateAtTime(250, &shader.Shader(), &anim.State);
    ASSERT_NE(anim.State, nullptr);
    EXPECT_EQ(static_cast<FuncLayerState*>(anim.State)->m_LayerIndex, 1u);
    shader.Shader().SetLayer(0, nullptr);
    anim.Evaluate(0.5f, shader.Shader());
    EXPECT_EQ(anim.State, nullptr);
    // Binding again finds EnvMap at index 0. A t.x of 0.25 is the default linear motion at the
    // phase this time gives.
    anim.Func().EvaluateAtTime(250, &shader.Shader(), &anim.State);
    ASSERT_NE(anim.State, nullptr);
    EXPECT_EQ(static_cast<FuncLayerState*>(anim.State)->m_LayerIndex, 0u);
    ASSERT_NE(shader.Layer(0).m_TexCoordTransfo, nullptr);
    EXPECT_FLOAT_EQ(shader.Layer(0).m_TexCoordTransfo->t.x, 0.25f);
}

// Every frame reads the shader's current layers, from its layer list or, for a shader that keeps
// none, through the layer queries, with the same transforms either way: a layer replaced between
// frames is the one animated, and one removed from under the state drops it.
TEST_F(FuncShaderLayerUVTest, LayersAreReadAtEveryFrameWithOrWithoutAList) {
    // bits is indexed by layerList. The same 18 words are collected with and without a layer list
    // and must match bit for bit.
    std::vector<u32> bits[2];
    for (const bool layerList : {true, false}) {
        SCOPED_TRACE(layerList ? "layer list" : "queries only");
        const CLayeredShader shader({"Diffuse", "EnvMap"}, layerList);
        EXPECT_EQ(shader.Shader().GetLayerList() != nullptr, layerList);
        std::vector<u32>& out = bits[layerList];
        const auto keep = [&out](const CPlugBitmapApply& layer) {
            ASSERT_NE(layer.m_TexCoordTransfo, nullptr);
            const Iso3& iso = *layer.m_TexCoordTransfo;
            for (const f32 v : {iso.R.m00, iso.R.m01, iso.R.m10, iso.R.m11, iso.t.x, iso.t.y})
                out.push_back(std::bit_cast<u32>(v));
        };
        CAnim anim;
        // A quarter turn at time 250 puts a sine of 1 in R.m10, the third collected word.
        anim.Func().SetSignalType(u32(SignalType::Rotate));
        anim.Func().EvaluateAtTime(250, &shader.Shader(), &anim.State);
        keep(shader.Layer(1));
        ASSERT_EQ(out.size(), 6u);
        EXPECT_FLOAT_EQ(std::bit_cast<f32>(out[2]), 1.0f); // a quarter turn

        // Layer 1 is replaced by a new apply with the same name. The next frame animates the new
        // one and leaves layer 0 untouched.
        const CMwNodRef fresh(new CPlugBitmapApply);
        As<CPlugBitmapApply>(fresh).m_Name.SetFromName("EnvMap");
        shader.Shader().SetLayer(1, &As<CPlugBitmapApply>(fresh));
        anim.Func().EvaluateAtTime(500, &shader.Shader(), &anim.State);
        keep(As<CPlugBitmapApply>(fresh));
        EXPECT_EQ(shader.Layer(0).m_TexCoordTransfo, nullptr);

        // Removing layer 0 drops the state. Binding at time 125 then finds "EnvMap", the
        // replacement, at index 0.
        shader.Shader().SetLayer(0, nullptr);
        anim.Evaluate(0.5f, shader.Shader());
        EXPECT_EQ(anim.State, nullptr);
        anim.Func().EvaluateAtTime(125, &shader.Shader(), &anim.State);
        ASSERT_NE(anim.State, nullptr);
        EXPECT_EQ(static_cast<FuncLayerState*>(anim.State)->m_LayerIndex, 0u);
        keep(As<CPlugBitmapApply>(fresh));
    }
    EXPECT_EQ(bits[0].size(), 18u);
    EXPECT_EQ(bits[0], bits[1]);
}

// The layer member names a layer of the shader being edited.
TEST_F(FuncShaderLayerUVTest, LayerMemberGoesThroughTheEditedShader) {
    const CLayeredShader shader({"Diffuse", "EnvMap"});
    const CAnim anim;
    CFuncShaderLayerUV& f = anim.Func();
    // With no shader being edited, LayerEnum reads 0.
    EXPECT_EQ(GetValue<u32>(f, "LayerEnum"), 0u);
    {
        // Inside the scope, the member reads 1, EnvMap's index. Writing 0 takes layer 0's name,
        // writing an index past the two layers keeps the current name, and a name the shader lacks
        // reads -1.
        const CurrentEditedShaderScope scope(&shader.Shader());
        EXPECT_EQ(GetValue<i32>(f, "LayerEnum"), 1);
        EXPECT_EQ(SetValue(f, "LayerEnum", 0u), 0u);
        EXPECT_STREQ(f.m_LayerName.GetText(), "Diffuse");
        EXPECT_EQ(SetValue(f, "LayerEnum", 2u), 0u);
        EXPECT_STREQ(f.m_LayerName.GetText(), "Diffuse");
        f.SetLayerName("Gone");
        EXPECT_EQ(GetValue<i32>(f, "LayerEnum"), -1);
    }
}

// ---------------------------------------------------------------------------------------------
// Chunks

TEST_F(FuncShaderLayerUVTest, ChunksReadAndWritten) {
    const CAnim anim;
    CFuncShaderLayerUV& f = anim.Func();
    // The name chunk below resets this stored index to -1.
    f.m_LayerIndex = 3;
    // The name chunk applies the type first: the type's chunk then overwrites its defaults.
    ReadChunk(f, 0x05015005, Words({4}) + "Glow" + Words({0x102}));
    EXPECT_STREQ(f.m_LayerName.GetText(), "Glow");
    EXPECT_EQ(f.m_Type, 0x102u);
    EXPECT_EQ(f.m_LayerIndex, -1);
    EXPECT_EQ(f.GetReal(4), 360.0f);
    // Type 2's own chunk carries four reals and is written back byte for byte.
    ReadChunk(f, 0x05015014, Floats({0.25f, 0.75f, 10.0f, 20.0f}));
    EXPECT_EQ(f.GetReal(2), 0.75f);
    EXPECT_EQ(f.GetReal(4), 20.0f);
    EXPECT_EQ(WriteChunk(f, 0x05015014), Floats({0.25f, 0.75f, 10.0f, 20.0f}));
    // The old type bytes: type and layer index, then the period.
    ReadChunk(f, 0x05015003, Words({0x00000203}) + Floats({4.0f}));
    EXPECT_EQ(f.GetSignalType(), 3u);
    EXPECT_EQ(f.m_LayerIndex, 2);
    EXPECT_EQ(f.m_Period, 4.0f);
    // Counts of 0 from a file read as 1; the cells follow.
    CLogWatch log;
    // This is the counts chunk for type 3. Both zeros are stored as 1 and a line is logged; word
    // 3, the cell width, follows as 1.
    ReadChunk(f, 0x05015012, Words({0, 0}));
    EXPECT_EQ(f.GetWord(1), 1u);
    EXPECT_EQ(f.GetWord(2), 1u);
    EXPECT_EQ(f.GetReal(3), 1.0f);
    EXPECT_NE(log.Since().find("cell count of 0"), std::string::npos);
    // Only the current type's chunk is written.
    for (u32 type = 0; type < 8; ++type) {
        f.SetSignalType(type);
        for (u32 id = 0x05015009; id <= 0x05015014; ++id)
            EXPECT_EQ((f.GetChunkInfo(id) & 2) != 0, id == CFuncShaderLayerUV::TypeChunk(type))
                << type << " " << std::hex << id;
        EXPECT_EQ(f.GetChunkInfo(0x05015005) & 2, 2u);
    }
    // Counts that a reals chunk of another type left at 0 are written as the 1 a load reads.
    for (const SignalType type : {SignalType::TransSubTexture, SignalType::CopySubTexture}) {
        // A reals chunk of another type writes 0 into word 1 raw. The type's own chunk still
        // writes both counts as 1 in its first 8 bytes, which are two words.
        f.SetSignalType(u32(type));
        ReadChunk(f, 0x0501500D, Floats({0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}));
        EXPECT_EQ(f.GetWord(1), 0u);
        EXPECT_EQ(WriteChunk(f, CFuncShaderLayerUV::TypeChunk(u32(type))).substr(0, 8),
                  Words({1, 1}));
    }
}

// A copy chunk names the bitmap through the archive; any other nod is dropped with a line.
TEST_F(FuncShaderLayerUVTest, CopyChunkKeepsOnlyBitmaps) {
    const CAnim anim;
    CFuncShaderLayerUV& f = anim.Func();
    f.SetSignalType(u32(SignalType::CopySubTexture));
    const CMwNodRef atlas = MakeBitmap(256, 128);
    const CMwNodRef stranger(new CFuncShaderLayerUV);
    // Seven words plus the archive's nod table. The chunk names the atlas, and the cell words are
    // derived from its 256 by 128 size: 64 by 64 for 8 cells with 4 to a line.
    const std::string body = Words({8, 4, 0, 0, 0, 0, 0});
    ReadChunk(f, 0x05015010, body, {atlas.Get(), stranger.Get()});
    EXPECT_EQ(f.GetBitmapCopy(), &As<CPlugBitmap>(atlas));
    EXPECT_EQ(f.GetWord(3), 64u | 64u << 16);
    // Chunk 0x05015011 holds six words and names the atlas through the nod table given.
    EXPECT_EQ(WriteChunk(f, 0x05015011, {atlas.Get()}), Words({8, 4, 0, 0, 0, 0}));
    CLogWatch log;
    // This body names the other nod of the table, which is no bitmap. The held bitmap is dropped
    // with a log line, while the mipmapping bit is still read into word 5.
    ReadChunk(f, 0x05015011, Words({8, 4, 1, 0, 0, 1}), {atlas.Get(), stranger.Get()});
    EXPECT_EQ(f.GetBitmapCopy(), nullptr);
    EXPECT_NE(log.Since().find("it is dropped"), std::string::npos);
    EXPECT_EQ(f.GetWord(5) & CFuncShaderLayerUV::s_MipMappingBit, 1u);
}

// Saved, loaded and saved again to the same bytes, for every type.
TEST_F(FuncShaderLayerUVTest, ArchiveRoundTrip) {
    for (u32 type = 0; type < 8; ++type) {
        SCOPED_TRACE(type);
        const CAnim anim;
        CFuncShaderLayerUV& f = anim.Func();
        f.SetSignalType(type);
        f.SetLayerName("Detail");
        // Types 3 and 5 keep counts in word 1, so they get 6; every other type gets the bits of
        // 0.125.
        f.SetWord(1, type == 3 || type == 5 ? 6 : std::bit_cast<u32>(0.125f));
        f.m_Type |= CFuncShaderLayerUV::s_SmoothBit;
        const std::string first = SaveImage(&f, 0);
        const CMwNodRef loaded(LoadImage(first));
        ASSERT_NE(loaded.Get(), nullptr);
        ASSERT_TRUE(loaded->IsKindOf(CFuncShaderLayerUV::s_ClassId));
        auto& back = As<CFuncShaderLayerUV>(loaded);
        EXPECT_EQ(back.m_Type, f.m_Type);
        EXPECT_STREQ(back.m_LayerName.GetText(), "Detail");
        // Reset stores no parameters.
        if (type != 7) {
            EXPECT_EQ(back.GetWord(1), f.GetWord(1));
        }
        // A second save of the loaded function gives the same bytes as the first, and word 3
        // compares equal as a real.
        EXPECT_EQ(SaveImage(&back, 0), first);
        EXPECT_EQ(Real(back.GetWord(3)), Real(f.GetWord(3)));
    }
}

// ---------------------------------------------------------------------------------------------
// After a shader loads

TEST_F(FuncShaderLayerUVTest, StoredLayerNumbersGetNames) {
    // Two nested lists are walked by OnAfterLoad. The named animation keeps its name, the one
    // stored as layer 1 is named "Detail", and the one stored as layer 7, past the two layers,
    // gets an empty name and a log line.
    const CLayeredShader shader({"Diffuse", "Detail"});
    const CMwNodRef list(new CFuncShaders);
    const CMwNodRef inner(new CFuncShaders);
    CAnim named, numbered, missing;
    named.Func().SetLayerName("Kept");
    numbered.Func().m_LayerIndex = 1;
    missing.Func().m_LayerIndex = 7;
    As<CFuncShaders>(inner).AddUnique(&numbered.Func());
    As<CFuncShaders>(inner).AddUnique(&missing.Func());
    As<CFuncShaders>(list).AddUnique(&named.Func());
    As<CFuncShaders>(list).AddUnique(&As<CFuncShaders>(inner));
    shader.Shader().SetFuncShader(&As<CFuncShaders>(list));
    CLogWatch log;
    shader.Shader().OnAfterLoad();
    EXPECT_STREQ(named.Func().m_LayerName.GetText(), "Kept");
    EXPECT_STREQ(numbered.Func().m_LayerName.GetText(), "Detail");
    EXPECT_STREQ(missing.Func().m_LayerName.GetText(), "");
    EXPECT_NE(log.Since().find("FuncShaderLayerUV : can't find name of shader's layer n\xB0"
                               "7\r\n"),
              std::string::npos)
        << log.Since();
    shader.Shader().SetFuncShader(nullptr);
}

// Lists that share lists: each list is walked once per depth, where walking every path would
// name the animations 6^7 times here; the names are those of the whole walk, an animation met
// first past the nesting bound and again near the top being named.
TEST_F(FuncShaderLayerUVTest, SharedListsNameTheirAnimationsOnce) {
    const CLayeredShader shader({"Diffuse", "Detail"});
    const auto list = [](const CMwNodRef& held) -> CFuncShaders& { return As<CFuncShaders>(held); };
    // Levels of six lists, each holding the six of the next level; those of the last level hold
    // the same four animations, two of them of layers the shader lacks.
    constexpr u32 kWidth = 6;
    // Eight levels of six lists, each holding all six of the next level, give 6^7 paths from the
    // top list to the last level.
    constexpr u32 kLevels = 8;
    std::vector<std::vector<CMwNodRef>> levels(kLevels);
    for (auto& level : levels)
        for (u32 i = 0; i < kWidth; ++i)
            level.emplace_back(new CFuncShaders);
    for (u32 k = 0; k + 1 < kLevels; ++k)
        for (const CMwNodRef& held : levels[k])
            for (const CMwNodRef& sub : levels[k + 1])
                ASSERT_TRUE(list(held).AddUnique(&list(sub)));
    // Layers 1 and 0 exist; 9 and 7 do not. The animations are added in the order detail, past9,
    // diffuse, past7, which sets the order of the log lines checked below.
    CAnim detail, past9, diffuse, past7;
    detail.Func().m_LayerIndex = 1;
    past9.Func().m_LayerIndex = 9;
    diffuse.Func().m_LayerIndex = 0;
    past7.Func().m_LayerIndex = 7;
    for (const CMwNodRef& held : levels.back())
        for (const CAnim* anim : {&detail, &past9, &diffuse, &past7})
            ASSERT_TRUE(list(held).AddUnique(&anim->Func()));
    shader.Shader().SetFuncShader(&list(levels[0][0]));
    // The shader counts its layer-name reads. Starting the count at 0 lets the walk's reads be
    // bounded below.
    shader.Shader().m_LayerNameReads = 0;
    CLogWatch log;
    CFuncShaderLayerUV::NameLayersOf(shader.Shader());
    EXPECT_STREQ(detail.Func().m_LayerName.GetText(), "Detail");
    EXPECT_STREQ(diffuse.Func().m_LayerName.GetText(), "Diffuse");
    EXPECT_STREQ(past9.Func().m_LayerName.GetText(), "");
    // The missing layers are logged in the order of the list.
    const std::string logged = log.Since();
    const auto missing = [&](const char* number) {
        return logged.find(std::string("layer n\xB0") + number + "\r\n");
    };
    EXPECT_NE(missing("7"), std::string::npos) << logged;
    EXPECT_LT(missing("9"), missing("7")) << logged;
    // Once through each list of the last level.
    EXPECT_LE(shader.Shader().m_LayerNameReads, 2 * kWidth);

    // The start holds a chain of `chain` lists leading to a shared list, which holds an animation
    // of layer 1, and when `direct` the shared list itself after the chain.
    const struct {
        u32 Chain;
        bool Direct;
        const char* Name;
    } cases[] = {{15, true, "Detail"}, {15, false, "EnvMap"}, {14, false, "Detail"}};
    // The start list is level 0, chain[i] is level i + 1 and the shared list is level Chain + 1.
    // With a chain of 14 the shared list lies one level shallower than with 15. At 15 it is past
    // the bound and the animation keeps the default "EnvMap", unless `direct` also places the
    // shared list at level 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chain);
        const CMwNodRef start(new CFuncShaders), shared(new CFuncShaders);
        std::vector<CMwNodRef> chain;
        for (u32 i = 0; i < c.Chain; ++i)
            chain.emplace_back(new CFuncShaders);
        ASSERT_TRUE(list(start).AddUnique(&list(chain[0])));
        if (c.Direct) {
            ASSERT_TRUE(list(start).AddUnique(&list(shared)));
        }
        for (u32 i = 0; i + 1 < chain.size(); ++i)
            ASSERT_TRUE(list(chain[i]).AddUnique(&list(chain[i + 1])));
        ASSERT_TRUE(list(chain.back()).AddUnique(&list(shared)));
        CAnim anim;
        anim.Func().m_LayerIndex = 1;
        ASSERT_TRUE(list(shared).AddUnique(&anim.Func()));
        shader.Shader().SetFuncShader(&list(start));
        CFuncShaderLayerUV::NameLayersOf(shader.Shader());
        EXPECT_STREQ(anim.Func().m_LayerName.GetText(), c.Name);
    }
    shader.Shader().SetFuncShader(nullptr);
}

} // namespace
