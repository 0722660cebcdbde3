// The block skin conversion of the custom-data import without the dialog (the JPEG decoded, fitted
// and resampled to 512 x 256, its DDS with the whole DXT1 chain made in memory and zipped)
// against ImageMagick doing the same job as one process:
//   sh -c 'convert -limit thread 1 in.jpg -resize 512x256! -define dds:compression=dxt1
//          -define dds:mipmaps=9 Image.dds && zip -q -X skin.zip Image.dds'
// The peer is another process: both sides are timed by the wall clock, alternating. Counters:
// project_ms and peer_ms (medians), ratio (median of project / peer of each pair).
// Stages/<picture> times the project's steps apart: decode_ms, resample_ms, dds_ms (medians).
// Inputs: real pictures of Debian packages (bench/install-inputs.sh).
#include "BenchPair.h"
#include "launcher/import/CustomDataDlg.h"
#include "launcher/import/PictureImport.h"
#include "platform/HostPath.h"
#include "plug/bitmap/PlugBitmap.h"
#include "plug/bitmap/PlugFileJpg.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct SInput {
    const char* Path;
    const char* Package;
};
const SInput kInputs[] = {
    {"/usr/share/assimp/models/LWO/LWO2/MappingModes/earthCylindric.jpg", "assimp-testmodels"},
    {"/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg", "lomiri-wallpapers-20.04"},
};

CClassicWideString EngineName(const std::string& host) {
    return CClassicWideString(platform::FromHostPath(host).c_str());
}

// A scratch folder under the system's temporary folder, removed with what it holds.
struct CScratch {
    CScratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "skin-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        Path = pattern;
    }
    ~CScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::string File(const std::string& name) const { return Path + "/" + name; }
    std::string Path;
};

const SInput* Input(benchmark::State& state) {
    const SInput& input = kInputs[state.range(0)];
    if (access(input.Path, R_OK) != 0) {
        state.SkipWithError((std::string("missing ") + input.Path + ": install Debian's " +
                             input.Package + " (bench/install-inputs.sh)")
                                .c_str());
        return nullptr;
    }
    return &input;
}

bool Project(const SInput& input, const CClassicWideString& target) {
    CPlugBitmap* bitmap = LoadImportPicture(kImportKindBlockSkin, EngineName(input.Path));
    if (!bitmap)
        return false;
    bitmap->AddRef();
    const bool written = WriteImportBlockSkin(*bitmap, target);
    bitmap->Release();
    return written;
}

bool Peer(const SInput& input, const CScratch& scratch) {
    const std::string command =
        "cd '" + scratch.Path + "' && rm -f skin.zip && /usr/bin/convert -limit thread 1 '" +
        input.Path +
        "' -resize 512x256! -define dds:compression=dxt1 -define dds:mipmaps=9 Image.dds && "
        "zip -q -X skin.zip Image.dds";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>(command.c_str()), nullptr};
    pid_t child = 0;
    int status = 0;
    return posix_spawnp(&child, "sh", nullptr, nullptr, argv, environ) == 0 &&
           waitpid(child, &status, 0) == child && status == 0;
}

void BlockSkin(benchmark::State& state) {
    const SInput* input = Input(state);
    if (!input)
        return;
    CScratch scratch;
    const CClassicWideString target = EngineName(scratch.File("ours.zip"));
    std::vector<double> ours, theirs, ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double pair[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            const bool runOurs = (side == 0) == oursFirst;
            const double start = bench::WallNs();
            const bool ok = runOurs ? Project(*input, target) : Peer(*input, scratch);
            if (!ok) {
                state.SkipWithError(runOurs ? "the import failed" : "ImageMagick or zip failed");
                return;
            }
            pair[runOurs ? 0 : 1] = (bench::WallNs() - start) / 1e6;
        }
        ours.push_back(pair[0]);
        theirs.push_back(pair[1]);
        ratios.push_back(pair[0] / pair[1]);
        oursFirst = !oursFirst;
    }
    state.counters["project_ms"] = bench::Median(ours);
    state.counters["peer_ms"] = bench::Median(theirs);
    state.counters["ratio"] = bench::Median(ratios);
}

void Stages(benchmark::State& state) {
    const SInput* input = Input(state);
    if (!input)
        return;
    CScratch scratch;
    const CClassicWideString target = EngineName(scratch.File("stage.dds"));
    std::vector<double> decode, resample, dds;
    for (auto _ : state) {
        auto* image = new CPlugFileJpg;
        image->AddRef();
        double start = bench::WallNs();
        image->LoadFromPath(EngineName(input->Path));
        decode.push_back((bench::WallNs() - start) / 1e6);
        const SImportSize size =
            FitImportSize(kImportKindBlockSkin, image->m_Width, image->m_Height, false);
        start = bench::WallNs();
        image->Resample(u32(size.Width), u32(size.Height), true, CPlugFileImg::s_AddressClamp);
        resample.push_back((bench::WallNs() - start) / 1e6);
        auto* bitmap = new CPlugBitmap;
        bitmap->AddRef();
        bitmap->SetImage(image);
        bitmap->SetWantMipMapping(true);
        bitmap->SetTexAddress(2, 2, 0);
        bitmap->SetMipLevelSkipCountMax(0);
        start = bench::WallNs();
        const bool ok = bitmap->CompressToDds(false, target, false);
        dds.push_back((bench::WallNs() - start) / 1e6);
        bitmap->Release();
        image->Release();
        if (!ok) {
            state.SkipWithError("the DDS was not written");
            return;
        }
    }
    state.counters["decode_ms"] = bench::Median(decode);
    state.counters["resample_ms"] = bench::Median(resample);
    state.counters["dds_ms"] = bench::Median(dds);
}

BENCHMARK(BlockSkin)
    ->ArgName("picture")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);
BENCHMARK(Stages)->ArgName("picture")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
