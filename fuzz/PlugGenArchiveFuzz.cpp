// Fuzzes the generated image's archive body: the input read as a body in binary and in text mode
// (a value archive over a memory stream holding it), then generated again from what was read,
// then written. A body the archive refuses throws CClassicBufferException, which the target
// catches as the archive operations do; nothing may crash, hang or allocate past the image limit
// (64 MB here). A body that was read whole writes a body that reads back to the same bytes
// (checked for images of up to 1 MB).
#include "FuzzCheck.h"
#include "core/base/ClassicArchive.h"
#include "core/base/ClassicLog.h"
#include "plug/bitmap/PlugFileGen.h"

#include <string>

namespace {

// The body written by the image; empty when the writer refused it.
std::string Write(CPlugFileGen& gen, bool text) {
    CClassicArchive archive;
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    archive.m_Writing = 1;
    archive.m_Text = text;
    try {
        gen.WriteToArchive(archive);
    } catch (const CClassicBufferException&) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(memory->GetData()), memory->GetSize());
}

// Reads the body into the image; false when the archive refused it.
bool Read(CPlugFileGen& gen, const u8* data, size_t size, bool text) {
    CClassicArchive archive;
    auto* memory = new CClassicBufferMemory;
    archive.SetBuffer(memory);
    if (size)
        memory->Write(data, u32(size));
    memory->Rewind();
    archive.m_Text = text;
    try {
        gen.ReadFromArchive(archive);
    } catch (const CClassicBufferException&) {
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The log would keep every line of every run.
    g_ClassicLog.m_SuspendCount = 1;
    CPlugFileImg::SetImageLimit(u64(64) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > 300000)
        return 0;
    for (bool text : {false, true}) {
        CMwNodRef held(new CPlugFileGen);
        auto& gen = *static_cast<CPlugFileGen*>(held.Get());
        if (!Read(gen, data, size, text))
            continue;
        gen.EnsureLoaded();
        const std::string body = Write(gen, text);
        // Reading back generates the image a third time: only for images of up to 1 MB, so that
        // large cubes (seconds each under the sanitizers) do not starve the run.
        if (body.empty() || gen.ByteSize(true) > (u64(1) << 20))
            continue;
        CMwNodRef again(new CPlugFileGen);
        auto& back = *static_cast<CPlugFileGen*>(again.Get());
        FUZZ_CHECK(Read(back, reinterpret_cast<const u8*>(body.data()), body.size(), text));
        FUZZ_CHECK(Write(back, text) == body);
    }
    return 0;
}
