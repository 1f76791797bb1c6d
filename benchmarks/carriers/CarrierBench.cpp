// Programming at the speed of the flash, on simulated carriers with the device
// times of a real part (0.5 s per 128 KiB sector erase, 100 us per 32-byte
// buffer) and a link that takes transfer_us per port transfer:
//  - Program/<us>/<cheap>: an 8 MiB block replacing one of the same size,
//    through the engine on the carrier's word port, whose status reads are
//    cheap (1, a PCI carrier's window) or a round trip each (0, USB); port
//    transfers per burst, bursts sent per burst needed, wall time against the
//    device-bound time (sector erases and bursts the device was given, times
//    its own figures), host CPU as a share of wall time, what one transfer of
//    the bench's link really took, and the share of the processors' time a
//    virtual machine's host kept them waiting meanwhile (steal);
//  - SlowChip/<percent>: a 1 MiB block on a chip that takes that share of the
//    typical time its query table states (128 us), link 125 us; time against
//    the chip's own time;
//  - BoardManager/125: `ruxflash carrier program` of an 8 MiB partition (erase,
//    then program) through the board manager library;
//  - ReadBack/125: 8 MiB read back in the engine's batches;
//  - Commit/<n>: n carriers committing an 8 MiB block each through the manager
//    at the same time, as a ratio to one carrier;
//  - StartToTable/<n>: manager opened, carriers found and their tables read;
//  - StartDefaultBench/<order>, CloseWhileStarting: start-up with the default
//    bench (first module listed, all ready) and closing during it.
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
#include <thread>
#include <vector>

#include "BurstLines.h"
#include "DynLib.h"
#include "IFFlash.h"
#include "IFFlashFpga.h"
#include "IFSystem.h"
#include "MessageService.h"
#include "IFRuxSystem.h"
#include "RuxDrv.h"
#include "SimPortCounts.h"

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

// The machine's processor time so far, from /proc/stat: all of it, and what a
// virtual machine's host kept its processors waiting (steal). Each wake-up
// from a short sleep waits for the host, so a run's own sleeps add to it; a
// busy host adds more, and then wake-ups come late.
struct MachineTime {
    uint64_t total = 0, steal = 0;
    static MachineTime Now() {
        MachineTime t;
        std::ifstream stat("/proc/stat");
        std::string cpu;
        stat >> cpu;
        for (int field = 0; field < 8; ++field) {
            uint64_t v = 0;
            if (!(stat >> v)) break;
            t.total += v;
            if (field == 7) t.steal = v;
        }
        return t;
    }
    // Share of the machine's time stolen since `start`.
    double StealSince(const MachineTime& start) const {
        return total > start.total ? static_cast<double>(steal - start.steal) / static_cast<double>(total - start.total)
                                   : 0.0;
    }
};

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
    const fs::path& Dir() const { return m_dir; }

    // carriers PCI carriers with the given times; images carrier<i>.img. A chip
    // may take programUs while its query table states statedUs.
    void WriteBench(int carriers, bool deviceTimes, uint32_t transferUs, uint32_t programUs = kProgramUs,
                    uint32_t statedUs = 0) {
        std::ofstream out(m_dir / "bench.bench", std::ios::trunc);
        out << "[bench]\nlog = bench.log\n";
        for (int i = 0; i < carriers; ++i) {
            out << "\n[c" << i << "]\nbus = pci\nname = Korvella RUX402\ntype = 16\nboard = " << i + 1
                << "\nversion = 0x0301\nimage = images/carrier" << i << ".img\nsize_exponent = 24\n"
                << "program_us = " << (deviceTimes ? programUs : 0) << "\nstated_program_us = " << statedUs
                << "\nsector_erase_ms = "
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
    bool cheapStatus = false;  // as a PCI carrier's port; otherwise as USB
    uint64_t sends = 0, receives = 0, bursts = 0, sectorErases = 0;
    double portSeconds = 0;  // wall time inside the carrier's port (the link and the chip)
    rux::sim::BurstLines burstLines;  // a burst sent again is counted once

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
                p.burstLines.Add(words[i]);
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
    static unsigned Traits(void* context) {
        // The stand-in's writes are posted on either kind of port.
        const unsigned status = static_cast<CountingPort*>(context)->cheapStatus ? FLASH_PORT_CHEAP_STATUS : 0u;
        return status | FLASH_PORT_POSTED_WRITES;
    }
};
const FlashPortFunctions kCountingPort{&CountingPort::Send, &CountingPort::Receive, &CountingPort::Cancel,
                                       &CountingPort::Traits};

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
    double wall = 0, cpu = 0, steal = 0;
    CountingPort port;
    bool ok = false;
};

ProgramRun ProgramOnCarrier(Driver& drv, const std::string& file, bool cheapStatus = false) {
    ProgramRun run;
    if (drv.open() != 0) return run;
    run.port.cheapStatus = cheapStatus;
    run.port.board = drv.openBoard(0);
    if (!run.port.board) return run;
    run.port.board->Init();
    IFFlashFpga* engine = FlashFpgaOpenPort(&kCountingPort, &run.port);
    engine->SetProgressCallback(&AnswerYes, nullptr);  // reads the table first
    IFRuxBoard* board = run.port.board;
    run.port = CountingPort();
    run.port.board = board;
    run.port.cheapStatus = cheapStatus;
    FlashBlockEntry entry = Entry(file);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    const MachineTime machine = MachineTime::Now();
    try {
        engine->Program(&entry, 402);
        run.ok = true;
    } catch (...) {
    }
    run.cpu = CpuSeconds() - cpu;
    run.steal = MachineTime::Now().StealSince(machine);
    run.wall = Seconds(std::chrono::steady_clock::now() - start);
    FlashFpgaClose(engine);
    drv.close();
    return run;
}

// The figures every programming row prints: transfers per burst, bursts sent
// per burst needed, time against what the device needs, the bench's link.
void ReportProgram(benchmark::State& state, const ProgramRun& run, double chipUs) {
    const auto bursts = static_cast<double>(run.port.burstLines.Count());
    const double device =
        static_cast<double>(run.port.sectorErases) * kSectorEraseMs / 1000.0 + bursts * chipUs / 1e6;
    const double transfers = static_cast<double>(run.port.sends + run.port.receives);
    state.SetIterationTime(run.wall);
    state.counters["bursts"] = bursts;
    state.counters["sent/needed"] = static_cast<double>(run.port.bursts) / std::max(bursts, 1.0);
    state.counters["xfer/burst"] = transfers / std::max(bursts, 1.0);
    state.counters["device_s"] = device;
    state.counters["x_device"] = run.wall / device;
    state.counters["cpu_share"] = run.cpu / run.wall;
    state.counters["steal"] = run.steal;
    // What one transfer really took on this machine (the bench's link sleeps
    // transfer_us; the carrier's own work rides on top).
    state.counters["link_us"] = run.port.portSeconds / std::max(transfers, 1.0) * 1e6;
}

void BM_Program(benchmark::State& state) {
    const auto transferUs = static_cast<uint32_t>(state.range(0));
    const bool cheapStatus = state.range(1) != 0;
    Driver drv;
    Workspace& ws = Space();
    for (auto _ : state) {
        // A block of the same size is there already: the new one erases it first.
        ws.EraseImages();
        ws.WriteBench(1, false, 0);
        ProgramOnCarrier(drv, ws.DataFile("old.dat", 1));
        ws.WriteBench(1, true, transferUs);
        const ProgramRun run = ProgramOnCarrier(drv, ws.DataFile("new.dat", 2), cheapStatus);
        if (!run.ok) state.SkipWithError("programming failed");
        ReportProgram(state, run, kProgramUs);
    }
}

// A chip slower than the typical time it states (128 us per buffer): it takes
// percent of that, well inside its stated maximum (8 times). A 1 MiB block at
// a link of 125 us; the time is set against the chip's own.
constexpr uint32_t kStatedProgramUs = 128;

void BM_SlowChip(benchmark::State& state) {
    const auto chipUs = static_cast<uint32_t>(kStatedProgramUs * state.range(0) / 100);
    const uint32_t saved = g_blockBytes;
    g_blockBytes = std::max<uint32_t>(g_blockBytes / 8, 1u << 20);
    Driver drv;
    Workspace& ws = Space();
    for (auto _ : state) {
        ws.EraseImages();
        ws.WriteBench(1, false, 0);
        ProgramOnCarrier(drv, ws.DataFile("old1.dat", 3));
        ws.WriteBench(1, true, 125, chipUs, kStatedProgramUs);
        const ProgramRun run = ProgramOnCarrier(drv, ws.DataFile("new1.dat", 4));
        if (!run.ok) state.SkipWithError("programming failed");
        ReportProgram(state, run, chipUs);
        state.counters["chip_us"] = chipUs;
    }
    g_blockBytes = saved;
}

// 8 MiB read back in the engine's batches: 4096 read requests in one send,
// their answers in one receive.
void BM_ReadBack(benchmark::State& state) {
    const auto transferUs = static_cast<uint32_t>(state.range(0));
    Driver drv;
    Workspace& ws = Space();
    const std::string file = ws.DataFile("new.dat", 2);
    for (auto _ : state) {
        // The block to read back, programmed here: the rows before may have
        // left another one.
        ws.EraseImages();
        ws.WriteBench(1, false, 0);
        if (!ProgramOnCarrier(drv, file).ok) state.SkipWithError("programming failed");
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

// ---- the board manager, as `ruxflash carrier program` drives it ----

struct BoardLibrary {
    PFN_RuxSystemOpen open = nullptr;
    PFN_RuxSystemClose close = nullptr;
    PFN_RuxSimPortCounts counts = nullptr;
    BoardLibrary() {
        void* library = rux::LoadLibraryByName("RuxBoard.dll");
        void* driver = rux::LoadLibraryByName("RuxDrv.dll");
        if (!library || !driver) {
            std::fprintf(stderr, "bench_carriers: %s\n", rux::LastLibraryError().c_str());
            std::exit(1);
        }
        open = reinterpret_cast<PFN_RuxSystemOpen>(rux::GetLibrarySymbol(library, "RuxSystemOpen"));
        close = reinterpret_cast<PFN_RuxSystemClose>(rux::GetLibrarySymbol(library, "RuxSystemClose"));
        counts = reinterpret_cast<PFN_RuxSimPortCounts>(rux::GetLibrarySymbol(driver, "RuxSimPortCounts"));
    }
    // Erases partition 0 and programs `file` there, as the tool does; counts,
    // when asked for, what went over the port from opening the system on.
    bool Program(const std::string& file, RuxSimPortCounts* sent = nullptr) {
        IFRuxSystem* system = open();
        if (!system) return false;
        RuxBoardManager::IFRuxBoard* board = system->OpenBoard(0);
        bool ok = board != nullptr;
        if (ok) {
            PartitionInfo info{};
            std::snprintf(info.szFileName, sizeof info.szFileName, "%s", file.c_str());
            if (board->FindPartition(0) >= 0) ok = board->ErasePartition(0) == 0;
            ok = ok && board->ProgramPartition(info) == 0;
        }
        if (sent) counts(0, sent, 1);
        close(system);
        return ok;
    }
};

void BM_BoardManager(benchmark::State& state) {
    const auto transferUs = static_cast<uint32_t>(state.range(0));
    Workspace& ws = Space();
    setenv("RUX_SYSFS_ROOT", ws.Dir().c_str(), 1);
    BoardLibrary boards;
    if (!boards.counts) {
        state.SkipWithError("the stand-in driver does not count its transfers");
        return;
    }
    for (auto _ : state) {
        ws.EraseImages();
        ws.WriteBench(1, false, 0);
        boards.Program(ws.DataFile("old.dat", 1));
        ws.WriteBench(1, true, transferUs);
        RuxSimPortCounts counts{};
        const auto start = std::chrono::steady_clock::now();
        const double cpu = CpuSeconds();
        const MachineTime machine = MachineTime::Now();
        // The counts start with the system: opening it reads the table too.
        const bool ok = boards.Program(ws.DataFile("new.dat", 2), &counts);
        const double wall = Seconds(std::chrono::steady_clock::now() - start);
        const double cpuUsed = CpuSeconds() - cpu;
        state.counters["steal"] = MachineTime::Now().StealSince(machine);
        if (!ok) state.SkipWithError("programming failed");
        const auto bursts = static_cast<double>(counts.distinctBursts);
        const double device =
            static_cast<double>(counts.sectorErases) * kSectorEraseMs / 1000.0 + bursts * kProgramUs / 1e6;
        state.SetIterationTime(wall);
        state.counters["bursts"] = bursts;
        state.counters["sent/needed"] = static_cast<double>(counts.bursts) / std::max(bursts, 1.0);
        state.counters["xfer/burst"] = static_cast<double>(counts.sends + counts.receives) / std::max(bursts, 1.0);
        state.counters["device_s"] = device;
        state.counters["x_device"] = wall / device;
        state.counters["cpu_share"] = cpuUsed / wall;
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

BENCHMARK(BM_Program)
    ->Args({0, 1})
    ->Args({125, 0})
    ->Args({125, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_SlowChip)->Arg(110)->Arg(160)->Arg(300)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadBack)->Arg(125)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Commit)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// The manager opened on a fresh copy of the default bench, its scan done.
IFSystem* OpenDefaultBench(Manager& mgr, Workspace& ws, Waiter& waiter) {
    fs::copy_file(RUX_SOURCE_DIR "/data/bench/default.bench", ws.Dir() / "bench.bench",
                  fs::copy_options::overwrite_existing);
    IFSystem* system = mgr.open(&Waiter::OnScan, reinterpret_cast<intptr_t>(&waiter), 0);
    system->Refresh();
    waiter.WaitScan();
    return system;
}

// Start-up with the default bench (two PCI carriers, one USB carrier whose
// reset waits 2.5 s), from opening the manager: when the first module can be
// listed and when every module's table is read, with the modules taken in the
// window's order (1: PCI first, the USB reset overlapping their reads) and in
// the order before (0: USB first).
void BM_StartDefaultBench(benchmark::State& state) {
    const bool pciFirst = state.range(0) != 0;
    Manager mgr;
    Workspace& ws = Space();
    for (auto _ : state) {
        Waiter waiter;
        const auto start = std::chrono::steady_clock::now();
        IFSystem* system = OpenDefaultBench(mgr, ws, waiter);
        const double scanned = Seconds(std::chrono::steady_clock::now() - start);
        int pci = 0, usb = 0;
        system->GetBoardCount(&pci, &usb);
        double firstListed = 0;
        int started = 0;
        const int before = waiter.Finished();
        auto open = [&](int bus, int count) {
            for (int i = 0; i < count; ++i) {
                IFFlash* flash = system->GetFlash(bus, i);
                if (!flash) continue;
                if (firstListed == 0) firstListed = Seconds(std::chrono::steady_clock::now() - start);
                flash->SetCallback(&Waiter::OnFlash, reinterpret_cast<intptr_t>(&waiter));
                flash->ReadFlashInfo();
                ++started;
            }
        };
        open(pciFirst ? kBusPci : kBusUsb, pciFirst ? pci : usb);
        open(pciFirst ? kBusUsb : kBusPci, pciFirst ? usb : pci);
        waiter.WaitFor(before, started);
        const double ready = Seconds(std::chrono::steady_clock::now() - start);
        mgr.close(system);
        if (started != pci + usb || usb == 0) state.SkipWithError("a carrier of the default bench is missing");
        state.SetIterationTime(ready);
        state.counters["scan_s"] = scanned;
        state.counters["first_listed_s"] = firstListed;
        state.counters["all_ready_s"] = ready;
    }
}

// Closing the manager with the default bench while the USB carrier's reset
// still waits for its module (as a window closed right after it appeared): the
// PCI carriers are read, the USB one is being made on another thread, as the
// program's discovery does. The wait is given up, not sat out (2.5 s before).
void BM_CloseWhileStarting(benchmark::State& state) {
    Manager mgr;
    Workspace& ws = Space();
    for (auto _ : state) {
        Waiter waiter;
        IFSystem* system = OpenDefaultBench(mgr, ws, waiter);
        int pci = 0, usb = 0;
        system->GetBoardCount(&pci, &usb);
        std::thread discovery([&] {
            for (int i = 0; i < usb; ++i) system->GetFlash(kBusUsb, i);
        });
        int started = 0;
        const int before = waiter.Finished();
        for (int i = 0; i < pci; ++i) {
            if (IFFlash* flash = system->GetFlash(kBusPci, i)) {
                flash->SetCallback(&Waiter::OnFlash, reinterpret_cast<intptr_t>(&waiter));
                flash->ReadFlashInfo();
                ++started;
            }
        }
        waiter.WaitFor(before, started);
        const auto start = std::chrono::steady_clock::now();
        mgr.close(system);
        const double closed = Seconds(std::chrono::steady_clock::now() - start);
        discovery.join();
        if (usb == 0 || started != pci) state.SkipWithError("a carrier of the default bench is missing");
        state.SetIterationTime(closed);
        state.counters["close_s"] = closed;
    }
}

BENCHMARK(BM_StartToTable)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CloseWhileStarting)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StartDefaultBench)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// Last: once the board manager's libraries are loaded, a row after it that
// rewrites the bench file no longer finds the default bench's USB carrier.
BENCHMARK(BM_BoardManager)->Arg(125)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
    if (!std::getenv("RUX_LIBRARY_PATH")) setenv("RUX_LIBRARY_PATH", fs::absolute(fs::path(argv[0]).parent_path()).c_str(), 1);
    // The manager's boxes (no USB driver in this build) are not what is measured.
    rux::SetMessageHandler([](const char*, const char*, unsigned style, void*) { return rux::DefaultMessageAnswer(style); });
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
