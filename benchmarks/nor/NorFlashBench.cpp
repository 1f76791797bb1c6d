// How fast the flash model moves bytes: it sits under every simulated carrier and
// under the offline image tool, so its cost is the floor of their speed.
#include <benchmark/benchmark.h>

#include <vector>

#include "NorFlash.h"

using rux::sim::ManualClock;
using rux::sim::NorFlash;
using rux::sim::NorTiming;

namespace {

constexpr NorTiming kInstant{0, 0, 0};

// One 32-byte write-buffer burst as the engine sends it, then its completion poll.
void BM_BufferProgramBurst(benchmark::State& state) {
    auto flash = NorFlash::CreateInMemory(25, kInstant, std::make_shared<ManualClock>(100));
    uint32_t address = 0;
    std::vector<AddressValue> data(NorFlash::kWriteBufferSize);
    uint8_t status[4];
    for (auto _ : state) {
        const uint32_t a = address;
        const AddressValue open[] = {{0xAAA, 0xAA}, {0x555, 0x55}, {a, 0x25}};
        const AddressValue count{a, NorFlash::kWriteBufferSize - 1};
        for (uint32_t i = 0; i < data.size(); ++i) data[i] = {a + i, i};
        const AddressValue confirm{a + NorFlash::kWriteBufferSize - 1, 0x29};
        flash->WriteTransfer(open, 3);
        flash->WriteTransfer(&count, 1);
        flash->WriteTransfer(data.data(), data.size());
        flash->WriteTransfer(&confirm, 1);
        flash->ReadTransfer(confirm.nAddress, status, 4);
        benchmark::DoNotOptimize(status);
        address = (address + NorFlash::kWriteBufferSize) & (flash->Size() - 1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * NorFlash::kWriteBufferSize);
}
BENCHMARK(BM_BufferProgramBurst);

// A table entry read: one transfer of 1340 bus reads.
void BM_ReadEntry(benchmark::State& state) {
    auto flash = NorFlash::CreateInMemory(25, kInstant, std::make_shared<ManualClock>(100));
    std::vector<uint8_t> entry(1340);
    for (auto _ : state) {
        flash->ReadTransfer(0x1FE001C, entry.data(), entry.size());
        benchmark::DoNotOptimize(entry.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1340);
}
BENCHMARK(BM_ReadEntry);

void BM_SectorErase(benchmark::State& state) {
    auto flash = NorFlash::CreateInMemory(25, kInstant, std::make_shared<ManualClock>(100));
    uint8_t status[4];
    for (auto _ : state) {
        const AddressValue erase[] = {{0xAAA, 0xAA}, {0x555, 0x55}, {0xAAA, 0x80},
                                      {0xAAA, 0xAA}, {0x555, 0x55}, {0x20000, 0x30}};
        flash->WriteTransfer(erase, 6);
        flash->ReadTransfer(0x20000, status, 4);
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * NorFlash::kSectorSize);
}
BENCHMARK(BM_SectorErase);

}  // namespace
