// Fuzzes the assembler programs' builds: the input is the text of a pixel and of a vertex
// program; its first byte chooses which of a few defines have a value for the pixel build's
// condition lines (the rest is the text).
//
// Promises: no fault, hang or sanitizer report; a pixel build of a non-empty text succeeds, its
// float bindings are contiguous (a LoadFx first binding at c0) and the float register span is
// the last binding's end; a vertex build keeps a prepared text exactly when it succeeds, and its
// bindings are contiguous as well; every nod made for an input is gone after it.
#include "FuzzCheck.h"
#include "FuzzClasses.h"
#include "core/nod/MwId.h"
#include "plug/PlugClasses.h"
#include "plug/gpu/PlugFileAsm.h"
#include "system/SystemClasses.h"

#include <iterator>

namespace {

constexpr const char* kDefines[] = {
    CPlugFilePsh::s_OpacityDefine, CPlugFilePsh::s_LightOccDefine, "A", "B", "C", "D"};

// Each binding starts where the one before it ends; the span is the last one's end.
void CheckBindings(const CPlugFileGPU& program) {
    u64 end = 0;
    for (size_t i = 0; i < program.m_FloatBindings.size(); ++i) {
        const GpuConstantBinding& binding = program.m_FloatBindings[i];
        FUZZ_CHECK(binding.IsLoadId() ? binding.GetIndex() < 173
                                      : binding.GetIndex() < program.m_LoadFx.size());
        if (i > 0 || !binding.IsLoadId())
            FUZZ_CHECK(binding.m_Register == end);
        end = u64(binding.m_Register) + program.GetBindingRegisterCount(binding);
    }
    FUZZ_CHECK(program.m_FloatRegisterCount == u32(end));
    for (const LoadFxEntry& entry : program.m_LoadFx)
        FUZZ_CHECK(entry.GetFirstDefault() < program.m_LoadFxDefaults.size());
}

void BuildPixel(const CClassicString& text, u8 defines) {
    CMwNodRef ref(new CPlugFilePsh);
    auto& pixel = *static_cast<CPlugFilePsh*>(ref.Get());
    pixel.m_Text = text;
    pixel.CollectDefines();
    for (u32 i = 0; i < std::size(kDefines); ++i)
        if (defines & (1u << i))
            pixel.SetDefineValue(CMwId::FromName(kDefines[i]), "1");
    const i32 result = pixel.Compile(1, 0);
    FUZZ_CHECK(result == (text.IsEmpty() ? 0 : 1));
    CheckBindings(pixel);
}

void BuildVertex(const CClassicString& text) {
    CMwNodRef ref(new CPlugFileVsh);
    auto& vertex = *static_cast<CPlugFileVsh*>(ref.Get());
    vertex.m_Text = text;
    const i32 result = vertex.Compile(1, 0);
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK((vertex.m_PreparedText.GetLength() > 0) == (result == 1));
    FUZZ_CHECK(vertex.m_IsAnalysed == u32(result));
    if (result == 1) {
        FUZZ_CHECK(vertex.m_InputMask & 1);
        FUZZ_CHECK(vertex.m_TexCoordSetCount <= 8);
    }
    CheckBindings(vertex);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzRegisterClasses({g_SystemClassList, g_PlugClassList});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size == 0 || size > (1u << 20))
        return 0;
    const u32 before = CMwNod::GetLiveNodCount();
    const CClassicString text(
        CClassicStringRef(reinterpret_cast<const char*>(data + 1), u32(size - 1)));
    BuildPixel(text, data[0]);
    BuildVertex(text);
    FUZZ_CHECK(CMwNod::GetLiveNodCount() == before);
    return 0;
}
