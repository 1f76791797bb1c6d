// `ruxflash apply` of one 8 MiB bitstream to 1, 2, 4 and 8 simulated carriers with
// a real part's device times (20 us per 32-byte write buffer, 20 ms per sector
// erase), timed as a user sees it: the whole command, from start to exit.
// Printed beside one carrier's time (the goal for 8 carriers is at most 1.2x) and
// beside the sum of separate `ruxflash carrier program` calls, one per carrier.
//
//   bench_apply [--mib N]      N MiB instead of 8, for a quick look
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = RUX_BINARY_DIR "/bin/ruxflash";

// A .bit file as the samples are made: a header, then configuration data that
// starts with 0xFF padding and the sync word. Stored, it takes `storedBytes`.
void WriteBitstream(const fs::path& path, uint32_t storedBytes) {
    const uint32_t dataBytes = storedBytes - 8;  // the stored form adds 8 framing bytes
    std::string data(16, '\xff');
    data += "\xaa\x99\x55\x66";
    uint32_t state = 0x2545F491;
    while (data.size() < dataBytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data.append(reinterpret_cast<const char*>(&state), 4);
    }
    data.resize(dataBytes);
    std::string header = {0x00, 0x09, 0x0F, static_cast<char>(0xF0), 0x0F, static_cast<char>(0xF0), 0x0F,
                          static_cast<char>(0xF0), 0x0F, static_cast<char>(0xF0), 0x00, 0x00, 0x01};
    auto field = [&](char key, const std::string& text) {
        header += key;
        header += static_cast<char>((text.size() + 1) >> 8);
        header += static_cast<char>((text.size() + 1) & 0xFF);
        header += text;
        header += '\0';
    };
    field('a', "bench;UserID=0");
    field('b', "2v1000fg456");
    field('c', "2026/01/01");
    field('d', "00:00:00");
    header += 'e';
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((data.size() >> shift) & 0xFF);
    std::ofstream(path, std::ios::binary) << header << data;
}

// A folder with a bench of `carriers` RUX402 carriers, the registry the manager
// needs and the description of one block at position 0 on every carrier.
fs::path Workspace(int carriers, uint32_t storedBytes) {
    const fs::path dir = fs::path(RUX_BINARY_DIR) / "tmp" / "bench-apply" / std::to_string(carriers);
    fs::remove_all(dir);
    fs::create_directories(dir / "sys/bus/pci/devices");
    std::ofstream(dir / "registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\RUX8002\\RuxFFManager]\n"
                                           "\"BitstreamPath\"=\"" RUX_SOURCE_DIR "/data/bitstreams\"\n";
    std::ofstream bench(dir / "bench.bench");
    bench << "[bench]\nlog = bench.log\n";
    for (int i = 0; i < carriers; ++i)
        bench << "\n[c" << i << "]\nbus = pci\nname = RUX402\ntype = 16\nboard = " << i + 1
              << "\nversion = 0x0301\nimage = c" << i << ".img\nsize_exponent = 25\n"
              << "program_us = 20\nsector_erase_ms = 20\nchip_erase_ms = 3000\n";
    bench.close();
    WriteBitstream(dir / "block.bit", storedBytes);
    std::ofstream(dir / "d.toml") << "[[carrier]]\nmatch = { bus = \"pci\" }\nmodule = \"RUX402\"\n"
                                     "[[carrier.block]]\nposition = 0\nfile = \"block.bit\"\n";
    const std::string d = dir.string();
    setenv("HOME", d.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (d + "/cfg").c_str(), 1);
    setenv("XDG_STATE_HOME", (d + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    setenv("RUX_REGISTRY", (d + "/registry.reg").c_str(), 1);
    setenv("RUX_BENCH", (d + "/bench.bench").c_str(), 1);
    setenv("RUX_SYSFS_ROOT", (d + "/sys").c_str(), 1);
    setenv("RUX_TIM_PATH", RUX_SOURCE_DIR "/data/tim", 1);
    setenv("RUX_LIBRARY_PATH", RUX_BINARY_DIR "/bin", 1);
    return dir;
}

double Timed(const std::vector<std::string>& args, bool* ok) {
    const auto start = std::chrono::steady_clock::now();
    const ToolRun r = RunTool(kTool, args);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.exit != 0) {
        std::fprintf(stderr, "bench_apply: ruxflash %s failed (%d): %s\n", args[0].c_str(), r.exit, r.err.c_str());
        *ok = false;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t mib = 8;
    if (argc == 3 && std::strcmp(argv[1], "--mib") == 0) mib = static_cast<uint32_t>(std::atoi(argv[2]));
    if (mib < 1 || mib > 8) return std::fprintf(stderr, "usage: bench_apply [--mib 1..8]\n"), 2;
    const uint32_t stored = mib << 20;
    // Device-bound time of one carrier: its write buffers and its sector erases.
    const double deviceSeconds = stored / 32.0 * 20e-6 + stored / 0x20000 * 0.020;
    std::printf("apply of one %u MiB bitstream; device-bound time per carrier %.1f s\n\n", mib, deviceSeconds);

    bool ok = true;
    // Separate calls first: their sums are the comparison at every count.
    const fs::path separate = Workspace(8, stored);
    std::vector<double> sums;
    double sum = 0;
    for (int i = 0; i < 8; ++i) {
        sum += Timed({"carrier", "program", std::to_string(i), (separate / "block.bit").string(), "--partition", "0"},
                     &ok);
        sums.push_back(sum);
    }

    std::printf("%-8s %10s %10s %16s %12s\n", "CARRIERS", "APPLY s", "x ONE", "SEPARATE SUM s", "APPLY/SUM");
    double one = 0;
    for (int carriers : {1, 2, 4, 8}) {
        const fs::path dir = Workspace(carriers, stored);
        const double seconds = Timed({"apply", (dir / "d.toml").string()}, &ok);
        // The second apply writes nothing: the cost of reading and comparing.
        const double again = Timed({"apply", (dir / "d.toml").string()}, &ok);
        if (carriers == 1) one = seconds;
        const double separateSum = sums[static_cast<size_t>(carriers - 1)];
        std::printf("%-8d %10.2f %10.2f %16.2f %12.2f   (second apply %.2f s)\n", carriers, seconds, seconds / one,
                    separateSum, seconds / separateSum, again);
        std::fflush(stdout);
    }
    std::printf("\ngoal: 8 carriers within 1.2x of one\n");
    return ok ? 0 : 1;
}
