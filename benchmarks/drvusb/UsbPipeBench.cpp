// Reading a module flash through a USB carrier's bulk pipes: one read request per
// transfer pair, as a byte-at-a-time read callback does, against many requests in
// one OUT transfer with their answers in one IN transfer. Every transfer costs the
// carrier's round trip (125 us, one high-speed microframe), so the figure to
// compare is the time per byte beside device_bound_us, the round trips alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "CyUSBDevice.h"
#include "EmulatedUsbBackend.h"

namespace {

constexpr uint32_t kRoundTripUs = 125;
constexpr int kBytes = 256;

struct Bench {
    Bench() {
        rux::sim::UsbCarrierConfig config;
        config.name = "Korvella RUX248";
        config.transferUs = kRoundTripUs;
        backend = std::make_unique<rux::sim::EmulatedUsbBackend>(std::vector<rux::sim::UsbCarrierConfig>{config});
        rux::usb::SetUsbBackend(backend.get());
        device = std::make_unique<rux::usb::CCyUSBDevice>(nullptr, 0, true);
    }
    ~Bench() {
        device.reset();
        rux::usb::SetUsbBackend(nullptr);
    }
    std::unique_ptr<rux::sim::EmulatedUsbBackend> backend;
    std::unique_ptr<rux::usb::CCyUSBDevice> device;
};

void Request(std::vector<uint8_t>& out, uint32_t address) {
    const uint32_t w = address | 0x80000000u;
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
}

void Report(benchmark::State& state, int64_t transfers) {
    state.SetBytesProcessed(state.iterations() * kBytes);
    state.counters["transfers_per_byte"] = static_cast<double>(transfers) / kBytes;
    // Per pass over the bytes: what the round trips alone cost.
    state.counters["device_bound_us"] = static_cast<double>(transfers) * kRoundTripUs;
}

void BM_OneRequestPerTransfer(benchmark::State& state) {
    Bench bench;
    auto* out = bench.device->BulkOutEndPt;
    auto* in = bench.device->BulkInEndPt;
    in->TimeOut = 1000;
    for (auto _ : state) {
        for (int i = 0; i < kBytes; ++i) {
            std::vector<uint8_t> request;
            Request(request, static_cast<uint32_t>(i));
            int len = 4;
            out->Transfer(request.data(), &len);
            uint8_t answer[4];
            len = 4;
            in->Transfer(answer, &len);
            benchmark::DoNotOptimize(answer);
        }
    }
    Report(state, 2 * kBytes);
}
BENCHMARK(BM_OneRequestPerTransfer)->Unit(benchmark::kMillisecond);

void BM_RequestsBatchedInOneTransfer(benchmark::State& state) {
    Bench bench;
    auto* out = bench.device->BulkOutEndPt;
    auto* in = bench.device->BulkInEndPt;
    in->TimeOut = 1000;
    std::vector<uint8_t> request;
    for (int i = 0; i < kBytes; ++i) Request(request, static_cast<uint32_t>(i));
    std::vector<uint8_t> answers(4 * kBytes);
    for (auto _ : state) {
        int len = static_cast<int>(request.size());
        out->Transfer(request.data(), &len);
        len = static_cast<int>(answers.size());
        in->Transfer(answers.data(), &len);
        benchmark::DoNotOptimize(answers.data());
    }
    Report(state, 2);
}
BENCHMARK(BM_RequestsBatchedInOneTransfer)->Unit(benchmark::kMillisecond);

}  // namespace
