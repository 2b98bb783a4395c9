// Figures of the updater: the manifest's first hash of an executable and the
// cached manifests after it, inflating an installer, a whole check over six
// loopback sources, and applying a downloaded executable.
//
// The executable measured is the program's own build when it exists
// (src/app/vellharbor beside this benchmark's build), else this benchmark.
// The check and the apply open loopback sockets: run inside the test
// environment, `scripts/test-env.sh build/bench/updater/updater_bench`.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "updater/update_stand_in.hpp"
#include "updater/updater_apply.hpp"
#include "updater/updater_archive.hpp"
#include "updater/updater_manifest.hpp"
#include "updater/updater_sources.hpp"
#include "installer_archive_writer.hpp"
#include "reach/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vh::updater;
using Bytes = std::vector<std::uint8_t>;

const Bytes& real_executable() {
    static const Bytes bytes = [] {
        fs::path path = VH_PROGRAM_EXECUTABLE;
        if (!fs::exists(path)) path = "/proc/self/exe";
        std::ifstream in(path, std::ios::binary);
        Bytes b{std::istreambuf_iterator<char>(in), {}};
        if (b.size() < kMinExecutableBytes) b.resize(kMinExecutableBytes, 0);
        return b;
    }();
    return bytes;
}

// What the first manifest does with the file: read it and hash it.
void BM_ManifestFirstHash(benchmark::State& state) {
    const Bytes& exe = real_executable();
    for (auto _ : state) benchmark::DoNotOptimize(sha256_bytes_hex(exe));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * exe.size()));
    state.counters["exe_bytes"] = static_cast<double>(exe.size());
}
BENCHMARK(BM_ManifestFirstHash)->Unit(benchmark::kMillisecond);

// Every later manifest: the environment and the installer lookup only.
void BM_ManifestCached(benchmark::State& state) {
    if (!current_exe_manifest()) {
        state.SkipWithError("manifest failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(current_exe_manifest());
}
BENCHMARK(BM_ManifestCached)->Unit(benchmark::kMicrosecond);

void BM_InflateInstaller(benchmark::State& state) {
    const Bytes setup = vh::tools::make_installer(
        {}, {{"README", Bytes(4096, 'r')}, {"vellharbor", real_executable()}});
    for (auto _ : state) {
        auto exe = extract_vellharbor_exe_from_setup_bytes(setup);
        if (!exe) state.SkipWithError("extract failed");
        benchmark::DoNotOptimize(exe);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * real_executable().size()));
    state.counters["compressed_bytes"] = static_cast<double>(setup.size());
}
BENCHMARK(BM_InflateInstaller)->Unit(benchmark::kMillisecond);

// The maker's endpoint, its backup and four LAN hosts, each answering at once.
void BM_CheckSixLoopbackSources(benchmark::State& state) {
    std::vector<std::unique_ptr<vh::test::UpdateStandIn>> stand_ins;
    for (int i = 0; i < 6; ++i)
        stand_ins.push_back(std::make_unique<vh::test::UpdateStandIn>("2.3.0"));
    UpdateCheckPlaces places;
    places.cloud = {false, "127.0.0.1", stand_ins[0]->port()};
    places.backup = {false, "127.0.0.1", stand_ins[1]->port()};
    std::vector<vh::host::DiscoveredHost> lan;
    for (int i = 2; i < 6; ++i) {
        vh::host::DiscoveredHost h;
        h.ip = "127.0.0.1";
        h.http_port = stand_ins[i]->port();
        lan.push_back(h);
    }
    for (auto _ : state) {
        const UpdateCheckResult r = check_all_update_sources("", lan, {}, places);
        if (r.checked_sources != 7) state.SkipWithError("a source was lost");
    }
}
BENCHMARK(BM_CheckSixLoopbackSources)->Unit(benchmark::kMillisecond)->UseRealTime();

// Download, checks, replace and installed copy; no relaunch.
void BM_ApplyFromLoopbackPeer(benchmark::State& state) {
    vh::test::UpdateStandIn peer("2.4.0", "peer", real_executable());
    vh::test::TempDir tmp;
    ApplySetup setup;
    setup.running_exe = tmp.path() / "bin" / "vellharbor";
    setup.relaunch = nullptr;
    auto offer = probe_update_source({"127.0.0.1", "LAN", "peer", peer.port(), false});
    if (!offer) {
        state.SkipWithError("no offer");
        return;
    }
    for (auto _ : state) {
        update_in_progress().store(false);
        auto r = apply_update_candidate(*offer, {}, setup);
        if (!r) state.SkipWithError(r.error().c_str());
        state.PauseTiming();
        for (const auto& e : fs::directory_iterator(setup.running_exe.parent_path())) {
            if (e.path() != setup.running_exe) fs::remove(e.path());
        }
        state.ResumeTiming();
    }
    update_in_progress().store(false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * real_executable().size()));
}
BENCHMARK(BM_ApplyFromLoopbackPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
