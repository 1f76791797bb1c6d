// What the engine costs the host: transfer calls per burst and CPU time when
// programming through the NOR model with zero device time, the block checksum,
// and the stored-form conversion of a bitstream.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Crc.h"
#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "StoredForm.h"

namespace {

constexpr size_t kMiB = 1 << 20;

// Transfer calls seen during one Program call; zeroed just before it and added to the run's totals
// right after, so the header read and the engine open are never counted.
struct Counts {
    uint64_t writes = 0;
    uint64_t reads = 0;
};
// Flash behind the counting callbacks, whose signatures carry no context; it points at the current
// iteration's flash only between its creation and FlashFpgaClose.
rux::sim::NorFlash* g_nor = nullptr;
Counts g_counts;

// The callback receives a byte count; dividing by 8 gives the number of address/value pairs, e.g.
// 256 bytes become 32 pairs for the flash model.
int CountingWrite(AddressValue* pairs, int byteCount) {
    ++g_counts.writes;
    return g_nor->WriteTransfer(pairs, static_cast<size_t>(byteCount) / 8);
}
int CountingRead(unsigned address, unsigned char* buffer, int count) {
    ++g_counts.reads;
    return g_nor->ReadTransfer(address, buffer, static_cast<size_t>(count));
}
// A clock that reads zero and never sleeps, so engine waits cost nothing and only host work is
// measured.
uint64_t NoTimeMs() { return 0; }
void NoSleep(unsigned) {}

// The process id in the name keeps concurrent bench processes from sharing a file; the destructor
// deletes it.
class TempFile {
public:
    TempFile(const std::string& name, const std::vector<uint8_t>& bytes)
        : m_path(std::filesystem::temp_directory_path() / ("rux-bench-" + std::to_string(getpid()) + "-" + name)) {
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(m_path); }
    std::string Path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345678;
    for (auto& b : v) {
        // Fixed-seed linear congruential step: every run gets the same bytes, and the top byte is
        // taken because the low bits of such a generator repeat in short cycles.
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void BM_Program8MiBThroughEngine(benchmark::State& state) {
    const size_t size = 8 * kMiB;
    const TempFile file("block.dat", Noise(size));
    static const FlashFpgaClock clock{&NoTimeMs, &NoSleep};
    FlashFpgaSetClock(&clock);
    double cpu = 0;
    Counts data;
    // Everything except Program runs with timing paused; a new flash and engine per iteration make
    // each Program start from the same state.
    for (auto _ : state) {
        state.PauseTiming();
        auto nor = rux::sim::NorFlash::CreateInMemory(25, rux::sim::NorTiming{0, 0, 0},
                                                      std::make_shared<rux::sim::ManualClock>(0));
        g_nor = nor.get();
        IFFlashFpga* engine = FlashFpgaOpen(&CountingWrite, &CountingRead, nullptr);
        FlashTableHeader header{};
        engine->GetHeader(&header);  // the table read is not part of programming
        FlashBlockEntry entry{};
        entry.nPosition = 0;
        // entry is zero-initialised and at most size-1 bytes are copied, so the name keeps its
        // terminator.
        std::strncpy(entry.szFileName, file.Path().c_str(), sizeof entry.szFileName - 1);
        g_counts = {};
        state.ResumeTiming();

        const double start = CpuSeconds();
        engine->Program(&entry, 0);
        cpu += CpuSeconds() - start;

        state.PauseTiming();
        data.writes += g_counts.writes;
        data.reads += g_counts.reads;
        FlashFpgaClose(engine);
        g_nor = nullptr;
        state.ResumeTiming();
    }
    FlashFpgaSetClock(nullptr);
    // One burst per 32 bytes, the flash model's write buffer: 8 MiB gives 262144 bursts per
    // iteration, so the call counts read as calls per burst.
    const double bursts = static_cast<double>(size / 32) * static_cast<double>(state.iterations());
    state.counters["write_calls_per_burst"] = static_cast<double>(data.writes) / bursts;
    state.counters["read_calls_per_burst"] = static_cast<double>(data.reads) / bursts;
    // Each iteration programs 8 MiB: e.g. 0.3 s of CPU over 3 iterations gives 300 / 24 = 12.5 ms
    // per MiB.
    state.counters["cpu_ms_per_MiB"] = cpu * 1000.0 / (8.0 * static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
BENCHMARK(BM_Program8MiBThroughEngine)->Unit(benchmark::kMillisecond)->Iterations(3);

// The plain byte-table checksum, for comparison with the library one.
uint32_t TableCrc(const uint8_t* data, size_t n) {
    // Built once, on the first call, by the local static initialiser: each entry is its index run
    // through eight reflected shift-and-XOR steps.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t r = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) r = table[(r ^ data[i]) & 0xFF] ^ (r >> 8);
    return r ^ 0xFFFFFFFFu;
}

void BM_CrcLibrary(benchmark::State& state) {
    const auto data = Noise(8 * kMiB);
    CCrc crc;
    for (auto _ : state) benchmark::DoNotOptimize(crc.Compute(data.data(), static_cast<int>(data.size())));
    state.SetBytesProcessed(static_cast<int64_t>(data.size()) * state.iterations());
}
BENCHMARK(BM_CrcLibrary)->Unit(benchmark::kMillisecond);

void BM_CrcByteTable(benchmark::State& state) {
    const auto data = Noise(8 * kMiB);
    // The two results are compared once before timing, so a faster but wrong table reports an
    // error instead of a figure.
    if (TableCrc(data.data(), data.size()) != CCrc().Compute(data.data(), static_cast<int>(data.size())))
        state.SkipWithError("the two checksums disagree");
    for (auto _ : state) benchmark::DoNotOptimize(TableCrc(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(data.size()) * state.iterations());
}
BENCHMARK(BM_CrcByteTable)->Unit(benchmark::kMillisecond);

void BM_StoredFormOf4MiBBitstream(benchmark::State& state) {
    std::vector<uint8_t> bytes = Noise(4 * kMiB);
    for (size_t i = 0; i < 200; ++i) bytes[i] = static_cast<uint8_t>(i % 0xFF);  // header text
    bytes[200] = 0xFF;
    const TempFile file("design.bit", bytes);
    std::vector<uint8_t> out(bytes.size() + 8);
    for (auto _ : state) {
        // ReadStoredForm takes the size by reference and may change it, so it is set back to the
        // buffer's size on every pass.
        uint32_t size = static_cast<uint32_t>(out.size());
        benchmark::DoNotOptimize(rux::flash::ReadStoredForm(file.Path().c_str(), out.data(), size));
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_StoredFormOf4MiBBitstream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
