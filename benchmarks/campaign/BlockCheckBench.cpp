// What checking a listed block's data costs: one read of the whole block through
// the carrier's flash port, compared with its checksum. Prints, for an 8 MiB
// block and for a full 32 MiB flash, the port transfers it takes, the host's time
// on the simulated flash, and that time plus a link's round trip per transfer
// (125 us, a USB carrier), beside the time it takes to program the same data.
//
//   bench_block_check [--mib N]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "SimClock.h"

namespace {

using rux::sim::ManualClock;
using rux::sim::NorFlash;

// The flash word port of a carrier, on the flash model: pairs are bus writes,
// read requests queue their answers.
struct Port {
    NorFlash* nor = nullptr;
    std::deque<uint32_t> answers;
    long sends = 0, receives = 0;
};

int Send(void* context, const uint32_t* words, int count) {
    auto& port = *static_cast<Port*>(context);
    ++port.sends;
    for (int i = 0; i < count; ++i) {
        if (words[i] & FLASH_PORT_READ) {
            port.answers.push_back(port.nor->BusRead(words[i] & ~FLASH_PORT_READ));
        } else if (i + 1 < count) {
            port.nor->BusWrite(words[i], static_cast<uint8_t>(words[i + 1]));
            ++i;
        }
    }
    return 0;
}
int Receive(void* context, uint32_t* answers, int count) {
    auto& port = *static_cast<Port*>(context);
    ++port.receives;
    if (static_cast<int>(port.answers.size()) < count) return 1;
    for (int i = 0; i < count; ++i) {
        answers[i] = port.answers.front();
        port.answers.pop_front();
    }
    return 0;
}
int Cancel(void*) { return 0; }

std::shared_ptr<ManualClock> g_clock = std::make_shared<ManualClock>(0);
uint64_t NowMs() { return g_clock->NowNs() / 1'000'000; }
void SleepMs(unsigned ms) { g_clock->Advance(uint64_t{ms} * 1'000'000); }
int Yes(int, int, int, void*) { return 1; }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    uint32_t mib = 8;
    if (argc == 3 && std::strcmp(argv[1], "--mib") == 0) mib = static_cast<uint32_t>(std::atoi(argv[2]));
    if (mib == 0 || mib > 24) {
        std::fprintf(stderr, "Usage: bench_block_check [--mib N]   (1 to 24)\n");
        return 2;
    }
    static const FlashFpgaClock clock{&NowMs, &SleepMs};
    FlashFpgaSetClock(&clock);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("block-check-" + std::to_string(getpid()) + ".dat");
    {
        std::vector<char> bytes(size_t{mib} << 20);
        std::mt19937 random(5);
        for (char& b : bytes) b = static_cast<char>(random());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    Port port;
    auto nor = NorFlash::CreateInMemory(25, {}, g_clock);
    port.nor = nor.get();
    const FlashPortFunctions functions{&Send, &Receive, &Cancel};
    IFFlashFpga* engine = FlashFpgaOpenPort(&functions, &port);
    engine->SetProgressCallback(&Yes, nullptr);
    FlashBlockEntry entry{};
    entry.nType = 1;
    entry.nAddrMode = AddrModeUser;
    std::strncpy(entry.szFileName, file.c_str(), sizeof entry.szFileName - 1);

    port.sends = port.receives = 0;
    auto start = std::chrono::steady_clock::now();
    engine->Program(&entry, 0x21);
    const double programSeconds = Seconds(std::chrono::steady_clock::now() - start);
    const long programTransfers = port.sends + port.receives;

    port.sends = port.receives = 0;
    start = std::chrono::steady_clock::now();
    const int sound = FlashFpgaCheckBlock(engine, 0);
    const double checkSeconds = Seconds(std::chrono::steady_clock::now() - start);
    const long checkTransfers = port.sends + port.receives;
    FlashFpgaClose(engine);
    std::filesystem::remove(file);

    constexpr double kRoundTrip = 125e-6;
    std::printf("checking a %u MiB block (%s): %ld port transfers, %.3f s on the host, %.2f s with a %.0f us round trip\n",
                mib, sound == 1 ? "sound" : "NOT sound", checkTransfers, checkSeconds,
                checkSeconds + checkTransfers * kRoundTrip, kRoundTrip * 1e6);
    std::printf("programming it:          %ld port transfers, %.3f s on the host, %.2f s with the round trip "
                "(device times not counted)\n",
                programTransfers, programSeconds, programSeconds + programTransfers * kRoundTrip);
    std::printf("a full 32 MiB flash: about %.1f s of checking with the round trip\n",
                (checkSeconds + checkTransfers * kRoundTrip) * 32.0 / mib);
    return sound == 1 ? 0 : 1;
}
