// The compiler slot: the null back-end before and after a back-end is installed, the setter's
// answer, constant tables, and the scripted back-end's answers and records.
#include "platform/gpu/HlslCompiler.h"

#include "tests/support/gpu/ScriptedHlslCompiler.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

HlslCompileResult CompileText(std::string_view text, std::string_view profile,
                              const HlslIncludeCallback& include = {}) {
    const HlslMacro macros[] = {{"A", "1"}, {"B", "x y"}};
    HlslCompileRequest request;
    request.Text = text;
    request.Macros = macros;
    request.Include = include;
    request.Entry = "psMain";
    request.Profile = profile;
    request.Flags = 5;
    return GetHlslCompiler().Compile(request);
}

// The slot holds the null back-end until one is installed and again once it is taken out; the
// setter answers what it replaced.
TEST(HlslCompiler, SlotAndNullBackEnd) {
    // Precondition: nothing is installed when the test starts, so the slot still holds the null
    // back-end.
    ASSERT_EQ(&GetHlslCompiler(), &NullHlslCompiler());
    const HlslCompileResult none = CompileText("float4 psMain() : COLOR { return 0; }", "ps_2_0");
    // With no back-end installed, the null back-end answers a fixed failure code and message, with
    // no tokens and no constant table.
    EXPECT_EQ(none.Code, 0x80004005u);
    EXPECT_EQ(none.Errors, "no HLSL compiler is installed");
    EXPECT_TRUE(none.Tokens.empty());
    EXPECT_EQ(none.Constants, nullptr);
    {
        CScriptedHlslCompiler scripted;
        EXPECT_EQ(&GetHlslCompiler(), &scripted);
        CScriptedHlslCompiler inner;
        EXPECT_EQ(&GetHlslCompiler(), &inner);
        EXPECT_EQ(SetHlslCompiler(&scripted), &inner);
        EXPECT_EQ(SetHlslCompiler(&inner), &scripted);
    }
    // Once both scripted back-ends leave scope, the slot falls back to the null back-end, even
    // though the setter calls reordered them.
    EXPECT_EQ(&GetHlslCompiler(), &NullHlslCompiler());
    // Setting nullptr returns the null back-end, since that is what the slot held.
    EXPECT_EQ(SetHlslCompiler(nullptr), &NullHlslCompiler());
}

TEST(HlslCompiler, ConstantTableLookups) {
    HlslConstantDesc first;
    first.Name = "ZunTime";
    first.RegisterIndex = 3;
    HlslConstantDesc twin = first;
    twin.RegisterIndex = 9;
    HlslConstantDesc sampler;
    sampler.Name = "MapDiffuse";
    sampler.RegisterSet = HlslRegisterSet::Sampler;
    // twin reuses first's name with register 9 and sits after sampler, so the table holds a
    // duplicate name.
    const HlslConstantTable table({first, sampler, twin});
    EXPECT_EQ(table.GetCount(), 3u);
    EXPECT_EQ(table.GetConstant(1)->Name, "MapDiffuse");
    // An index equal to the count (3) returns null rather than failing.
    EXPECT_EQ(table.GetConstant(3), nullptr);
    ASSERT_NE(table.FindByName("ZunTime"), nullptr);
    // With a duplicate name, FindByName returns the earlier entry, register 3, not twin's 9.
    EXPECT_EQ(table.FindByName("ZunTime")->RegisterIndex, 3u);
    // The lookup is case-sensitive, and an empty name matches nothing.
    EXPECT_EQ(table.FindByName("zuntime"), nullptr);
    EXPECT_EQ(table.FindByName(""), nullptr);
    EXPECT_EQ(HlslConstantTable().GetCount(), 0u);
}

// Answers go in turn per profile, the last repeating; unscripted profiles get the default; every
// request is recorded with its macros in order, and scripted includes reach the callback.
TEST(HlslCompiler, ScriptedBackEnd) {
    CScriptedHlslCompiler scripted;
    SScriptedHlslAnswer ok;
    ok.Tokens = {0xFFFF0200, 7};
    ok.Constants.push_back({});
    ok.Constants[0].Name = "Tint";
    ok.Samplers.push_back({"MapDiffuse", 2});
    ok.Inputs.push_back({5, 1});
    ok.Outputs.push_back({10, 0});
    ok.Includes = {{kHlslIncludeLocal, "Light.h"}, {kHlslIncludeSystem, "Common.PHlsl.txt"}};
    // Two answers are queued for ps_2_0: the failure first, then ok, which repeats once the queue
    // is used up.
    scripted.Script("ps_2_0", SScriptedHlslAnswer::Failure("(3): error X1: once"));
    scripted.Script("ps_2_0", ok);

    std::vector<std::pair<u32, std::string>> asked;
    const HlslIncludeCallback include = [&](u32 type, std::string_view name) {
        asked.emplace_back(type, std::string(name));
        return type == kHlslIncludeLocal ? HlslIncludeAnswer{0, "float4 L;"} : HlslIncludeAnswer{};
    };
    const HlslCompileResult failed = CompileText("text", "ps_2_0", include);
    EXPECT_EQ(failed.Code, kHlslFail);
    EXPECT_EQ(failed.Errors, "(3): error X1: once");
    EXPECT_TRUE(asked.empty());
    // Two rounds show that the last scripted answer repeats rather than running out.
    for (int round = 0; round < 2; ++round) {
        const HlslCompileResult done = CompileText("text", "ps_2_0", include);
        EXPECT_EQ(done.Code, 0u);
        EXPECT_EQ(done.Tokens, (std::vector<u32>{0xFFFF0200, 7}));
        ASSERT_NE(done.Constants, nullptr);
        EXPECT_EQ(done.Constants->GetConstant(0)->Name, "Tint");
        ASSERT_EQ(done.Samplers.size(), 1u);
        EXPECT_EQ(done.Samplers[0].Register, 2u);
        ASSERT_EQ(done.Inputs.size(), 1u);
        EXPECT_EQ(done.Inputs[0].Usage, 5);
        EXPECT_EQ(done.Outputs[0].Usage, 10);
    }
    // ps_3_0 has no script, so it gets the default answer; no include callback is passed here.
    const HlslCompileResult other = CompileText("text", "ps_3_0");
    EXPECT_EQ(other.Errors, "no answer scripted");

    // Four requests in all: the failure, the two rounds and ps_3_0.
    ASSERT_EQ(scripted.m_Requests.size(), 4u);
    EXPECT_EQ(scripted.Profiles(),
              (std::vector<std::string>{"ps_2_0", "ps_2_0", "ps_2_0", "ps_3_0"}));
    const SScriptedHlslRequest& second = scripted.m_Requests[1];
    EXPECT_EQ(second.Text, "text");
    EXPECT_EQ(second.Entry, "psMain");
    EXPECT_EQ(second.Flags, 5u);
    EXPECT_EQ(second.Macros, (std::vector<HlslMacro>{{"A", "1"}, {"B", "x y"}}));
    EXPECT_EQ(second.Macro("B"), "x y");
    EXPECT_EQ(second.Macro("C"), "<none>");
    ASSERT_EQ(second.Includes.size(), 2u);
    // The local include is answered with result 0 and its bytes, while the empty answer for the
    // system include is recorded as not found.
    EXPECT_EQ(second.Includes[0].Result, 0u);
    EXPECT_EQ(second.Includes[0].Bytes, "float4 L;");
    EXPECT_EQ(second.Includes[1].Result, kHlslIncludeNotFound);
    // Each successful round asks for two includes, making four; asked[1] is the first round's
    // system include.
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[1], (std::pair<u32, std::string>{kHlslIncludeSystem, "Common.PHlsl.txt"}));
    // Without a callback an include is not found.
    scripted.m_Requests.clear();
    // With no callback, the recorded include result is not found.
    CompileText("text", "ps_2_0");
    EXPECT_EQ(scripted.m_Requests[0].Includes[0].Result, kHlslIncludeNotFound);
}

} // namespace
