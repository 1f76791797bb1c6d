// Verifying an 8 MiB partition through the board manager on a simulated PCI
// carrier whose every port transfer costs transfer_us = 125 microseconds. The
// figure to read beside the time: the transfers the read-back needs and the
// device-bound time they cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DynLib.h"
#include "IFFlashFpga.h"
#include "IFRuxSystem.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPartitionBytes = 8u << 20;
constexpr int kTransferUs = 125;
constexpr uint32_t kWordsPerTransfer = 1024;  // the board manager's read batch

uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
void NoSleep(unsigned) {}

struct Setup {
    fs::path dir;
    std::string file;
    IFRuxSystem* system = nullptr;
    IFRuxBoard* board = nullptr;
    PFN_RuxSystemClose close = nullptr;
    bool timed = false;  // the bench charges transfer_us
};

void WriteBench(const fs::path& dir, bool timed) {
    std::ofstream(dir / "verify.bench") << "[bench]\nlog = bench.log\n\n[a]\nbus = pci\nname = RUX412\ntype = 14\n"
                                           "version = 0x0201\nimage = a.img\nsize_exponent = 25\nprogram_us = 0\n"
                                           "sector_erase_ms = 0\nchip_erase_ms = 0\n"
                                        << (timed ? "transfer_us = " + std::to_string(kTransferUs) + "\n" : "");
}

// Programs the partition once, with no device time; only the verify is measured.
bool Prepare(Setup& s, std::string* why) {
    s.dir = fs::temp_directory_path() / ("rux-verify-bench-" + std::to_string(getpid()));
    fs::create_directories(s.dir);
    setenv("RUX_LIBRARY_PATH", RUX_BINARY_DIR "/bin", 0);
    setenv("RUX_BENCH", (s.dir / "verify.bench").c_str(), 1);
    setenv("RUX_SYSFS_ROOT", s.dir.c_str(), 1);
    void* library = rux::LoadLibraryByName("RuxBoard.dll");
    if (!library) return *why = rux::LastLibraryError(), false;
    auto open = reinterpret_cast<PFN_RuxSystemOpen>(rux::GetLibrarySymbol(library, "RuxSystemOpen"));
    s.close = reinterpret_cast<PFN_RuxSystemClose>(rux::GetLibrarySymbol(library, "RuxSystemClose"));
    auto setClock = reinterpret_cast<PFN_RuxBoardSetClock>(rux::GetLibrarySymbol(library, "RuxBoardSetClock"));
    static const FlashFpgaClock clock{&SteadyMs, &NoSleep};
    setClock(&clock);

    std::string data(kPartitionBytes, '\0');
    for (uint32_t i = 0; i < kPartitionBytes; ++i) data[i] = static_cast<char>(i * 31 + (i >> 11));
    s.file = (s.dir / "partition.dat").string();
    std::ofstream(s.file, std::ios::binary) << data;

    // Program without the transfer cost, then reopen the bench with it. A bench
    // that does not know transfer_us refuses the carrier; then it runs untimed.
    for (bool timed : {false, true}) {
        WriteBench(s.dir, timed);
        if (s.system) s.close(s.system);
        s.system = open();
        s.timed = timed;
        if (!s.system && timed) {
            WriteBench(s.dir, false);
            s.system = open();
            s.timed = false;
        }
        if (!s.system) return *why = "the bench cannot be opened", false;
        s.board = s.system->OpenBoard(0);
        if (!s.board) return *why = "the carrier cannot be opened", false;
        if (!timed) {
            PartitionInfo info{};
            std::snprintf(info.szFileName, sizeof info.szFileName, "%s", s.file.c_str());
            if (s.board->ProgramPartition(info) != 0) return *why = s.board->GetErrorText(-10), false;
        }
    }
    return true;
}

void BM_VerifyPartition8MiB(benchmark::State& state) {
    Setup s;
    std::string why;
    if (!Prepare(s, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        if (s.board->VerifyPartition(0, s.file.c_str()) != 0) state.SkipWithError("verify failed");
    }
    // A request-word transfer and an answer transfer per batch, per piece of about a hundredth.
    const uint32_t piece = kPartitionBytes / 100 + 1;
    uint64_t transfers = 0;
    for (uint32_t done = 0; done < kPartitionBytes; done += piece) {
        const uint32_t n = std::min(piece, kPartitionBytes - done);
        transfers += 2 * ((n + kWordsPerTransfer - 1) / kWordsPerTransfer);
    }
    state.counters["transfers"] = static_cast<double>(transfers);
    state.counters["device_bound_s"] = static_cast<double>(transfers) * kTransferUs / 1e6;
    state.counters["transfer_us_modelled"] = s.timed ? 1 : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPartitionBytes);
    state.SetLabel(s.timed ? "bench charges transfer_us 125"
                           : "bench without transfer_us: host cost only, device-bound time computed");
    s.close(s.system);
    fs::remove_all(s.dir);
}
BENCHMARK(BM_VerifyPartition8MiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
