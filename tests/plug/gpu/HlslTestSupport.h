#pragma once
// The fixture of the HLSL compilation and analysis tests: the Plug engine fixture with the Plug
// file services started, the scripted back-end in the compiler slot, the log's secondary output
// enabled (the failure reports go there and to the files only), and the common include texts
// released at the end.
#include "plug/PlugStart.h"
#include "plug/gpu/GpuCompile.h"
#include "plug/gpu/PlugFileHlsl.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/plug/PlugTestSupport.h"
#include "tests/support/gpu/ScriptedHlslCompiler.h"

#include <memory>
#include <string>

// A mark of the log's secondary stream, and what the stream received after a mark.
inline u64 SecondaryLogMark() {
    return g_ClassicLog.GetMemoryStream(2).GetBuffer().GetWritten();
}
inline std::string SecondaryLogSince(u64 mark) {
    const CClassicStringRef text = g_ClassicLog.GetMemoryStream(2).GetBuffer().GetTextSince(mark);
    return std::string(text.m_Text, text.m_Length);
}

class CHlslFixture : public CPlugEngineFixture {
protected:
    void SetUp() override {
        CPlugEngineFixture::SetUp();
        PlugStart();
        ++g_ClassicLog.m_SecondaryEnableCount;
        m_Compiler = std::make_unique<CScriptedHlslCompiler>();
        m_SecondaryStart = SecondaryLogMark();
    }
    void TearDown() override {
        m_Compiler.reset();
        g_GpuCompileHooks = GpuCompileHooks{};
        ReleaseCommonHlslTexts();
        --g_ClassicLog.m_SecondaryEnableCount;
        PlugStop();
        CPlugEngineFixture::TearDown();
    }

    // What the secondary output received during the test.
    std::string SecondarySince() const { return SecondaryLogSince(m_SecondaryStart); }

    CScriptedHlslCompiler& Compiler() { return *m_Compiler; }
    // A fresh back-end in the slot (the old one leaves first, putting back what it replaced).
    void NewCompiler() {
        m_Compiler.reset();
        m_Compiler = std::make_unique<CScriptedHlslCompiler>();
    }

    std::unique_ptr<CScriptedHlslCompiler> m_Compiler;
    u64 m_SecondaryStart = 0;
};

inline CPlugFilePHlsl* PixelOf(const CMwNodRef& ref) {
    return static_cast<CPlugFilePHlsl*>(ref.Get());
}
inline CPlugFileVHlsl* VertexOf(const CMwNodRef& ref) {
    return static_cast<CPlugFileVHlsl*>(ref.Get());
}

// A program of the class with the text, bound to no file.
template <class T>
CMwNodRef NewProgram(const std::string& text) {
    CMwNodRef ref(new T);
    static_cast<T*>(ref.Get())->m_Text.Assign(CClassicStringRef(text.data(), u32(text.size())));
    return ref;
}
