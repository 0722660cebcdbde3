// Fuzzes HLSL compilation and the analysis of its result: the input scripts the compiler's
// answers per profile (constants with names, register sets, registers, classes, counts and
// default values, samplers, semantics, messages, failures) and gives the program's define values
// and text; CompileHlsl then runs its whole profile loop and the analysis.
//
// Input: a flags byte (bit 0: vertex program), define values, answers, then the program text
// (see the readers below). Promises: no fault, at most 64 compiler calls per compilation,
// bindings and samplers sorted by register, every LoadFx entry's values inside the default
// values and its fields in range, and every nod made for an input gone after it.
#include "FuzzClasses.h"
#include "FuzzReader.h"
#include "core/base/ClassicLog.h"
#include "core/nod/MwClassInfo.h"
#include "core/nod/MwCoreClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/gpu/GpuCompile.h"
#include "plug/gpu/GpuTables.h"
#include "plug/gpu/PlugFileHlsl.h"
#include "system/SystemClasses.h"
#include "tests/support/gpu/ScriptedHlslCompiler.h"

#include <algorithm>
#include <memory>

namespace {

using namespace platform;

// Short texts: a length byte, then that many bytes.
std::string ShortText(CFuzzReader& in) {
    return in.Bytes(in.Byte());
}

// A constant or sampler name: an engine constant with a suffix, a sampler-like or prefixed
// name, or raw bytes.
std::string ConstantName(CFuzzReader& in) {
    const u8 kind = in.Byte();
    static const char* const kPrefixes[] = {"$",    "Map", "$Map", "Rgba", "Rgb", "Alpha",
                                            "In01", "Inv", "",     "Zun",  "$Zun"};
    switch (kind % 4) {
        case 0:
        case 1: {
            std::string name = std::string(kind & 4 ? "$Zun" : "Zun") +
                               g_GpuLoadIds[in.Byte() % kGpuLoadIdCount].Name;
            return name + ShortText(in);
        }
        case 2: {
            std::string name = kPrefixes[in.Byte() % 11];
            return name + ShortText(in);
        }
        default:
            return ShortText(in);
    }
}

HlslConstantDesc Constant(CFuzzReader& in) {
    HlslConstantDesc c;
    c.Name = ConstantName(in);
    const u8 shape = in.Byte();
    c.RegisterSet = HlslRegisterSet(shape % 4);
    c.Class = HlslClass((shape >> 2) % 6);
    c.Type = HlslType(in.Byte() % 15);
    const u8 sizes = in.Byte();
    // Mostly small registers and counts, sometimes any word.
    c.RegisterIndex = sizes & 1 ? in.Word() : in.Byte();
    c.RegisterCount = sizes & 2 ? in.Word() % 20000 : in.Byte() % 8;
    c.Rows = in.Byte() % 9;
    c.Columns = in.Byte() % 9;
    c.Elements = sizes & 4 ? in.Word() % 4096 : in.Byte() % 4;
    if (sizes & 8) {
        const u32 floats = std::min<u32>(in.Byte(), 64);
        for (u32 i = 0; i < floats; ++i)
            c.DefaultValue.push_back(float(in.Byte()));
    }
    return c;
}

SScriptedHlslAnswer Answer(CFuzzReader& in) {
    SScriptedHlslAnswer answer;
    const u8 kind = in.Byte();
    answer.Code = kind & 1 ? kHlslFail : 0;
    const u32 low = in.Byte();
    answer.Errors = in.Bytes(low | u32(in.Byte() & 3) << 8);
    const u32 tokens = in.Byte() % 4;
    answer.Tokens.clear();
    for (u32 i = 0; i < tokens; ++i)
        answer.Tokens.push_back(in.Word());
    const u32 constants = in.Byte() % 24;
    for (u32 i = 0; i < constants; ++i)
        answer.Constants.push_back(Constant(in));
    const u32 samplers = in.Byte() % 8;
    for (u32 i = 0; i < samplers; ++i) {
        const u8 pick = in.Byte();
        // A sampler of the table (by index) or a name of its own.
        if (pick & 1 && !answer.Constants.empty())
            answer.Samplers.push_back(
                {answer.Constants[(pick >> 1) % answer.Constants.size()].Name, in.Byte()});
        else
            answer.Samplers.push_back({ConstantName(in), in.Byte()});
    }
    for (auto* list : {&answer.Inputs, &answer.Outputs}) {
        const u32 count = in.Byte() % 16;
        for (u32 i = 0; i < count; ++i)
            list->push_back({u8(in.Byte() % 16), u8(in.Byte() % 10)});
    }
    const u32 includes = in.Byte() % 4;
    for (u32 i = 0; i < includes; ++i) {
        const u32 type = in.Byte() % 3;
        answer.Includes.emplace_back(type, ShortText(in));
    }
    return answer;
}

template <class T>
bool SortedByRegister(const std::vector<T>& list, u32 (*reg)(const T&)) {
    return std::is_sorted(list.begin(), list.end(),
                          [reg](const T& a, const T& b) { return reg(a) < reg(b); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    const u32 before = CMwNod::GetLiveNodCount();
    CFuzzReader in{data, size};
    const u8 flags = in.Byte();
    {
        CScriptedHlslCompiler compiler;
        compiler.m_Default = SScriptedHlslAnswer::Failure("");
        CMwNodRef ref(flags & 1 ? static_cast<CMwNod*>(new CPlugFileVHlsl)
                                : static_cast<CMwNod*>(new CPlugFilePHlsl));
        auto& program = *static_cast<CPlugFileGPU*>(ref.Get());
        static const char* const kDefines[] = {"DZunShadowSoftPC3_DichotomyCount",
                                               "DZunPDefinedPC3_Shadow_Bilinear", "DZunOther"};
        const u32 values = in.Byte() % 4;
        for (u32 i = 0; i < values; ++i) {
            const char* define = kDefines[in.Byte() % 3];
            const std::string value = ShortText(in);
            program.SetDefineValue(CMwId::FromName(define),
                                   CClassicStringRef(value.data(), u32(value.size())));
        }
        const GpuProfileTable& profiles = flags & 1 ? g_GpuVertexProfiles : g_GpuPixelProfiles;
        const u32 answers = in.Byte() % 12;
        for (u32 i = 0; i < answers; ++i) {
            const std::string profile = profiles.Profiles[in.Byte() % profiles.Count].Name;
            compiler.Script(profile, Answer(in));
        }
        const std::string text = in.Bytes(size);
        program.m_Text.Assign(CClassicStringRef(text.data(), u32(text.size())));

        // Twice: a second compilation replaces what the first installed.
        for (int round = 0; round < 2; ++round) {
            compiler.m_Requests.clear();
            program.Compile(1, 0);
            FUZZ_CHECK(compiler.m_Requests.size() <= kGpuMaxCompileAttempts);
            const auto reg = [](const GpuConstantBinding& b) { return b.m_Register; };
            FUZZ_CHECK(SortedByRegister<GpuConstantBinding>(program.m_FloatBindings, reg));
            FUZZ_CHECK(SortedByRegister<GpuConstantBinding>(program.m_IntBindings, reg));
            FUZZ_CHECK(SortedByRegister<GpuSamplerEntry>(
                program.m_Samplers, [](const GpuSamplerEntry& s) { return s.GetRegister(); }));
            for (const LoadFxEntry& entry : program.m_LoadFx) {
                FUZZ_CHECK(entry.GetRows() <= 7 && entry.GetColumns() <= 7);
                FUZZ_CHECK(entry.GetConversion() <= 4);
                FUZZ_CHECK(u64(entry.GetFirstDefault()) + entry.GetRegisterCount() <=
                           program.m_LoadFxDefaults.size());
            }
            for (const GpuConstantBinding& binding : program.m_FloatBindings)
                FUZZ_CHECK(binding.IsLoadId() ? binding.GetIndex() < kGpuLoadIdCount
                                              : binding.GetIndex() < program.m_LoadFx.size());
            FUZZ_CHECK(program.m_IsAnalysed == 0 || program.m_Code.m_Count > 0);
        }
    }
    ReleaseCommonHlslTexts();
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
