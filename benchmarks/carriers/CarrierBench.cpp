// Programming at the speed of the flash, on simulated carriers with the device
// times of a real part (0.5 s per 128 KiB sector erase, 100 us per 32-byte
// buffer) and a link that takes transfer_us per port transfer:
//  - Program/<us>: an 8 MiB block replacing one of the same size, through the
//    engine on the carrier's word port; port transfers per burst, wall time
//    against the device-bound time (sector erases and bursts the device was
//    given, times its own figures), host CPU as a share of wall time;
//  - ReadBack/125: 8 MiB read back in the engine's batches;
//  - Commit/<n>: n carriers committing an 8 MiB block each through the manager
//    at the same time, as a ratio to one carrier;
//  - StartToTable/<n>: manager opened, carriers found and their tables read.
// Run on demand: bin/bench_carriers [--mib N] (N MiB blocks instead of 8).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "DynLib.h"
#include "IFFlash.h"
#include "IFFlashFpga.h"
#include "IFSystem.h"
#include "MessageService.h"
#include "RuxDrv.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kProgramUs = 100;
constexpr uint32_t kSectorEraseMs = 500;
constexpr uint32_t kSectorSize = 0x20000;

uint32_t g_blockBytes = 8u << 20;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// A bench folder of its own: carriers, images, data files and the registry.
class Workspace {
public:
    Workspace() : m_dir(fs::temp_directory_path() / ("rux-bench-carriers-" + std::to_string(getpid()))) {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "bitstreams");
        fs::create_directories(m_dir / "images");
        setenv("RUX_BENCH", (m_dir / "bench.bench").c_str(), 1);
        setenv("RUX_REGISTRY", (m_dir / "registry.reg").c_str(), 1);
        setenv("RUX_TIM_PATH", RUX_SOURCE_DIR "/data/tim", 1);
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        std::ofstream(m_dir / "registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\RUX8002\\RuxFFManager]\n"
                                                 "\"BitstreamPath\"=\""
                                              << (m_dir / "bitstreams").string() << "\"\n";
    }
    ~Workspace() { fs::remove_all(m_dir); }

    // carriers PCI carriers with the given times; images carrier<i>.img.
    void WriteBench(int carriers, bool deviceTimes, uint32_t transferUs) {
        std::ofstream out(m_dir / "bench.bench", std::ios::trunc);
        out << "[bench]\nlog = bench.log\n";
        for (int i = 0; i < carriers; ++i) {
            out << "\n[c" << i << "]\nbus = pci\nname = Korvella RUX402\ntype = 16\nboard = " << i + 1
                << "\nversion = 0x0301\nimage = images/carrier" << i << ".img\nsize_exponent = 24\n"
                << "program_us = " << (deviceTimes ? kProgramUs : 0) << "\nsector_erase_ms = "
                << (deviceTimes ? kSectorEraseMs : 0) << "\nchip_erase_ms = " << (deviceTimes ? 60000 : 0)
                << "\ntransfer_us = " << transferUs << "\n";
        }
    }
    void EraseImages() {
        for (const auto& e : fs::directory_iterator(m_dir / "images")) fs::remove(e.path());
    }
    std::string DataFile(const std::string& name, uint32_t seed) {
        const fs::path path = m_dir / "bitstreams" / name;
        if (!fs::exists(path)) {
            const std::vector<uint8_t> bytes = Noise(g_blockBytes, seed);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        return path.string();
    }

private:
    fs::path m_dir;
};

Workspace& Space() {
    static Workspace space;
    return space;
}

// ---- the engine on one carrier's word port, counting what goes over it ----

struct Driver {
    PFN_RuxOpen open = nullptr;
    PFN_RuxClose close = nullptr;
    PFN_RuxOpenBoard openBoard = nullptr;
    Driver() {
        void* library = rux::LoadLibraryByName("RuxDrv.dll");
        if (!library) {
            std::fprintf(stderr, "bench_carriers: %s\n", rux::LastLibraryError().c_str());
            std::exit(1);
        }
        open = reinterpret_cast<PFN_RuxOpen>(rux::GetLibrarySymbol(library, "RuxOpen"));
        close = reinterpret_cast<PFN_RuxClose>(rux::GetLibrarySymbol(library, "RuxClose"));
        openBoard = reinterpret_cast<PFN_RuxOpenBoard>(rux::GetLibrarySymbol(library, "RuxOpenBoard"));
    }
};

struct CountingPort {
    IFRuxBoard* board = nullptr;
    uint64_t sends = 0, receives = 0, bursts = 0, sectorErases = 0;
    double portSeconds = 0;  // wall time inside the carrier's port (the link and the chip)
    std::unordered_set<uint32_t> burstAddresses;  // a burst sent again is counted once

    static int Send(void* context, const uint32_t* words, int count) {
        auto& p = *static_cast<CountingPort*>(context);
        ++p.sends;
        for (int i = 0; i + 1 < count;) {
            if (words[i] & FLASH_PORT_READ) {
                ++i;
                continue;
            }
            // A command is known by its unlock cycles, not by data that looks like it.
            const bool unlocked = i >= 2 && words[i - 2] == 0x555 && words[i - 1] == 0x55;
            if (unlocked && words[i + 1] == 0x25) {
                ++p.bursts;
                p.burstAddresses.insert(words[i]);
            }
            if (unlocked && words[i + 1] == 0x30 && i >= 6 && words[i - 6] == 0xAAA && words[i - 5] == 0x80)
                ++p.sectorErases;
            i += 2;
        }
        const auto start = std::chrono::steady_clock::now();
        int result = 1;
        try {
            result = p.board->WritePort(words, count * 4) == count * 4 ? 0 : 1;
        } catch (...) {
        }
        p.portSeconds += Seconds(std::chrono::steady_clock::now() - start);
        return result;
    }
    static int Receive(void* context, uint32_t* answers, int count) {
        auto& p = *static_cast<CountingPort*>(context);
        ++p.receives;
        const auto start = std::chrono::steady_clock::now();
        int result = 1;
        try {
            result = p.board->ReadPort(answers, count * 4) == count * 4 ? 0 : 1;
        } catch (...) {
        }
        p.portSeconds += Seconds(std::chrono::steady_clock::now() - start);
        return result;
    }
    static int Cancel(void* context) { return static_cast<CountingPort*>(context)->board->CancelTransfer(); }
};
const FlashPortFunctions kCountingPort{&CountingPort::Send, &CountingPort::Receive, &CountingPort::Cancel};

int AnswerYes(int, int, int, void*) { return 1; }

FlashBlockEntry Entry(const std::string& file) {
    FlashBlockEntry e{};
    e.nPosition = 0;
    e.nAddrMode = AddrModeBasic;
    std::strncpy(e.szFileName, file.c_str(), sizeof e.szFileName - 1);
    return e;
}

// The engine programs `file` on carrier 0; the port's counts for that alone.
struct ProgramRun {
    double wall = 0, cpu = 0;
    CountingPort port;
    bool ok = false;
};

ProgramRun ProgramOnCarrier(Driver& drv, const std::string& file) {
    ProgramRun run;
    if (drv.open() != 0) return run;
    run.port.board = drv.openBoard(0);
    if (!run.port.board) return run;
    run.port.board->Init();
    IFFlashFpga* engine = FlashFpgaOpenPort(&kCountingPort, &run.port);
    engine->SetProgressCallback(&AnswerYes, nullptr);  // reads the table first
    IFRuxBoard* board = run.port.board;
    run.port = CountingPort();
    run.port.board = board;
    FlashBlockEntry entry = Entry(file);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    try {
        engine->Program(&entry, 402);
        run.ok = true;
    } catch (...) {
    }
    run.cpu = CpuSeconds() - cpu;
    run.wall = Seconds(std::chrono::steady_clock::now() - start);
    FlashFpgaClose(engine);
    drv.close();
    return run;
}

void BM_Program(benchmark::State& state) {
    const auto transferUs = static_cast<uint32_t>(state.range(0));
    Driver drv;
    Workspace& ws = Space();
    for (auto _ : state) {
        // A block of the same size is there already: the new one erases it first.
        ws.EraseImages();
        ws.WriteBench(1, false, 0);
        ProgramOnCarrier(drv, ws.DataFile("old.dat", 1));
        ws.WriteBench(1, true, transferUs);
        const ProgramRun run = ProgramOnCarrier(drv, ws.DataFile("new.dat", 2));
        if (!run.ok) state.SkipWithError("programming failed");
        const auto bursts = static_cast<double>(run.port.burstAddresses.size());
        const double device =
            static_cast<double>(run.port.sectorErases) * kSectorEraseMs / 1000.0 + bursts * kProgramUs / 1e6;
        state.SetIterationTime(run.wall);
        state.counters["bursts"] = bursts;
        state.counters["resent"] = static_cast<double>(run.port.bursts) - bursts;
        state.counters["xfer/burst"] = static_cast<double>(run.port.sends + run.port.receives) / std::max(bursts, 1.0);
        state.counters["device_s"] = device;
        state.counters["x_device"] = run.wall / device;
        state.counters["cpu_share"] = run.cpu / run.wall;
        // What one transfer really took on this machine (the bench's link sleeps
        // transfer_us), and the floor that sets: erases, and per burst the
        // longer of the device's time and one transfer.
        const double transfers = static_cast<double>(run.port.sends + run.port.receives);
        const double linkUs = run.port.portSeconds / std::max(transfers, 1.0) * 1e6;
        state.counters["link_us"] = linkUs;
        state.counters["x_floor"] = (static_cast<double>(run.port.sectorErases) * kSectorEraseMs / 1000.0 +
                                     bursts * std::max<double>(kProgramUs, linkUs) / 1e6) /
                                    device;
    }
}

// 8 MiB read back in the engine's batches: 4096 read requests in one send,
// their answers in one receive.
void BM_ReadBack(benchmark::State& state) {
    const auto transferUs = static_cast<uint32_t>(state.range(0));
    Driver drv;
    Workspace& ws = Space();
    const std::string file = ws.DataFile("new.dat", 2);
    for (auto _ : state) {
        ws.WriteBench(1, true, transferUs);
        if (drv.open() != 0) state.SkipWithError("no driver");
        CountingPort port;
        port.board = drv.openBoard(0);
        port.board->Init();
        std::vector<uint8_t> back(g_blockBytes);
        std::vector<uint32_t> words(FLASH_PORT_MAX_ANSWERS), answers(FLASH_PORT_MAX_ANSWERS);
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t done = 0; done < g_blockBytes;) {
            const uint32_t n = std::min<uint32_t>(FLASH_PORT_MAX_ANSWERS, g_blockBytes - done);
            for (uint32_t i = 0; i < n; ++i) words[i] = (done + i) | FLASH_PORT_READ;
            if (CountingPort::Send(&port, words.data(), static_cast<int>(n)) != 0 ||
                CountingPort::Receive(&port, answers.data(), static_cast<int>(n)) != 0) {
                state.SkipWithError("read failed");
                break;
            }
            for (uint32_t i = 0; i < n; ++i) back[done + i] = static_cast<uint8_t>(answers[i]);
            done += n;
        }
        const double wall = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(wall);
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> expected(g_blockBytes);
        in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
        state.counters["matches"] = back == expected ? 1 : 0;
        state.counters["transfers"] = static_cast<double>(port.sends + port.receives);
        drv.close();
    }
}

// ---- the manager, several carriers ----

struct Manager {
    PFN_RuxFFManagerOpen open = nullptr;
    PFN_RuxFFManagerClose close = nullptr;
    Manager() {
        void* library = rux::LoadLibraryByName("RuxFFManager.dll");
        if (!library) {
            std::fprintf(stderr, "bench_carriers: %s\n", rux::LastLibraryError().c_str());
            std::exit(1);
        }
        open = reinterpret_cast<PFN_RuxFFManagerOpen>(rux::GetLibrarySymbol(library, "RuxFFManagerOpen"));
        close = reinterpret_cast<PFN_RuxFFManagerClose>(rux::GetLibrarySymbol(library, "RuxFFManagerClose"));
    }
};

// Counts finished requests of every carrier; answers every question with yes.
struct Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    int finished = 0;
    int failed = 0;
    bool scanned = false;

    static int OnFlash(int kind, int a, intptr_t, intptr_t user) {
        auto& w = *reinterpret_cast<Waiter*>(user);
        if (kind == kFlashCbQuestion) return 1;
        if (kind != kFlashCbFinished) return 0;
        std::lock_guard lock(w.mutex);
        ++w.finished;
        if (a != kFlashResultDone) ++w.failed;
        w.changed.notify_all();
        return 0;
    }
    static void OnScan(intptr_t context, int state) {
        auto& w = *reinterpret_cast<Waiter*>(context);
        std::lock_guard lock(w.mutex);
        if (state == kScanFinished) w.scanned = true;
        w.changed.notify_all();
    }
    void WaitScan() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return scanned; });
    }
    // Waits until `count` more requests have finished.
    void WaitFor(int before, int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished >= before + count; });
    }
    int Finished() {
        std::lock_guard lock(mutex);
        return finished;
    }
};

// Opens the manager and gets every carrier; their tables are read by ReadFlashInfo.
std::vector<IFFlash*> OpenCarriers(Manager& mgr, Waiter& waiter, IFSystem*& system, int carriers) {
    system = mgr.open(&Waiter::OnScan, reinterpret_cast<intptr_t>(&waiter), 0);
    system->Refresh();
    waiter.WaitScan();
    std::vector<IFFlash*> flashes;
    for (int i = 0; i < carriers; ++i) {
        IFFlash* flash = system->GetFlash(kBusPci, i);
        if (flash) {
            flash->SetCallback(&Waiter::OnFlash, reinterpret_cast<intptr_t>(&waiter));
            flashes.push_back(flash);
        }
    }
    return flashes;
}

double g_oneCarrier = 0;

void BM_Commit(benchmark::State& state) {
    const int carriers = static_cast<int>(state.range(0));
    Manager mgr;
    Workspace& ws = Space();
    for (auto _ : state) {
        ws.EraseImages();
        ws.WriteBench(carriers, true, 125);
        Waiter waiter;
        IFSystem* system = nullptr;
        std::vector<IFFlash*> flashes = OpenCarriers(mgr, waiter, system, carriers);
        int before = waiter.Finished();
        for (IFFlash* f : flashes) f->ReadFlashInfo();
        waiter.WaitFor(before, static_cast<int>(flashes.size()));
        before = waiter.Finished();
        for (IFFlash* f : flashes) f->SelectModule("RUX402", nullptr);
        waiter.WaitFor(before, static_cast<int>(flashes.size()));
        for (size_t i = 0; i < flashes.size(); ++i)
            flashes[i]->AddBlock(0, 1, 0, ws.DataFile("c" + std::to_string(i) + ".dat", uint32_t(10 + i)).c_str(),
                                 "", 1, AddrModeBasic, 0);
        before = waiter.Finished();
        const auto start = std::chrono::steady_clock::now();
        for (IFFlash* f : flashes) f->Commit();
        waiter.WaitFor(before, static_cast<int>(flashes.size()));
        const double wall = Seconds(std::chrono::steady_clock::now() - start);
        mgr.close(system);
        if (static_cast<int>(flashes.size()) != carriers || waiter.failed != 0) state.SkipWithError("commit failed");
        if (carriers == 1) g_oneCarrier = wall;
        state.SetIterationTime(wall);
        if (g_oneCarrier > 0) state.counters["x_one"] = wall / g_oneCarrier;
    }
}

// From opening the manager to every carrier's table read; the tables were
// written by the commits before.
void BM_StartToTable(benchmark::State& state) {
    const int carriers = static_cast<int>(state.range(0));
    Manager mgr;
    Workspace& ws = Space();
    for (auto _ : state) {
        ws.WriteBench(carriers, true, 0);
        Waiter waiter;
        IFSystem* system = nullptr;
        const auto start = std::chrono::steady_clock::now();
        std::vector<IFFlash*> flashes = OpenCarriers(mgr, waiter, system, carriers);
        const int before = waiter.Finished();
        for (IFFlash* f : flashes) f->ReadFlashInfo();
        waiter.WaitFor(before, static_cast<int>(flashes.size()));
        const double wall = Seconds(std::chrono::steady_clock::now() - start);
        int valid = 0;
        for (IFFlash* f : flashes) {
            int flashState = 0;
            f->GetFlashState(&flashState);
            if (flashState == kFlashStateValid) ++valid;
        }
        mgr.close(system);
        if (valid != carriers) state.SkipWithError("a table was not read");
        state.SetIterationTime(wall);
    }
}

BENCHMARK(BM_Program)->Arg(0)->Arg(125)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadBack)->Arg(125)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Commit)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StartToTable)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // --mib N: blocks of N MiB instead of 8, for a quick look.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) {
            g_blockBytes = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i]))) << 20;
            continue;
        }
        rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    if (!std::getenv("RUX_LIBRARY_PATH")) setenv("RUX_LIBRARY_PATH", (fs::path(argv[0]).parent_path()).c_str(), 1);
    // The manager's boxes (no USB driver in this build) are not what is measured.
    rux::SetMessageHandler([](const char*, const char*, unsigned style, void*) { return rux::DefaultMessageAnswer(style); });
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
