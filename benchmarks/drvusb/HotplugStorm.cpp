// A hot-plug storm on the emulated bus: three carriers and two devices of other
// vendors plugged and unplugged at random (carriers also moved to other ports)
// while one program commits a block to each carrier in turn. The storm runs in a
// child process so that a crash is counted, not suffered. Prints one line of
// figures; exit 1 when anything crashed or a block landed on a carrier it was not
// meant for. What a departure in the middle of a commit leaves on the carrier it
// was meant for (a block reported written but gone, one whose sectors no longer
// match its checksum, a table entry cut off) is counted too: lost, damaged,
// cut_entries; that is the table's own recovery's business.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/drvusb/StoredBlocks.h"
#include "EmulatedUsbBackend.h"
#include "FactoryUsb.h"

namespace fs = std::filesystem;

namespace {

struct Figures {
    long events = 0, commits = 0, cleanFailures = 0, misplaced = 0, lost = 0, damaged = 0, cutEntries = 0;
};

constexpr int kCarriers = 3;
constexpr int kDevices = 5;  // the carriers, then two foreign devices
constexpr int kPositions = 2;  // the engine places positions 8 MiB apart

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: usb_hotplug_storm [--events N] [--seed S] [--folder DIR]\n"
                 "  Plugs and unplugs three emulated USB carriers and two foreign devices N times\n"
                 "  (default 200, seed 1) while a program commits to each carrier in turn, then\n"
                 "  checks both ends. Prints: events commits clean_failures crashes misplaced lost.\n");
}

std::string BenchText() {
    std::string text;
    const std::string flash = "size_exponent = 24\nprogram_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n";
    for (int i = 0; i < kCarriers; ++i)
        text += "[usb" + std::to_string(i) + "]\nbus = usb\nname = Carrier " + std::string(1, char('A' + i)) +
                "\nimage = flash" + std::to_string(i) + ".img\nport = " + std::to_string(i + 1) + "\nserial = S" +
                std::to_string(i) + "\n" + flash;
    text += "[usb3]\nbus = usb\nname = Mouse\nvendor_id = 0x046d\nproduct_id = 0xc077\nport = 8\npower = off\n";
    text += "[usb4]\nbus = usb\nname = Stick\nvendor_id = 0x0781\nproduct_id = 0x5567\nport = 9\npower = off\n";
    return text;
}

// The storm itself, in the child: its figures go to `out`.
Figures Storm(const fs::path& folder, long events, unsigned seed) {
    Figures f;
    fs::create_directories(folder);
    const fs::path bench = folder / "storm.bench";
    std::ofstream(bench) << BenchText();
    auto backend = rux::sim::EmulatedUsbBackend::FromBench(bench);
    rux::usb::SetUsbBackend(backend.get());
    auto list = std::make_unique<rux::usb::CFactoryUsb>();
    if (list->Open(kRuxUsbOwnWindow) != 0 || list->BoardCount() != kCarriers) {
        std::fprintf(stderr, "usb_hotplug_storm: the bench's carriers were not listed\n");
        std::exit(3);
    }
    IFHwUsb* boards[kCarriers];
    for (int i = 0; i < kCarriers; ++i) boards[i] = list->OpenBoard(static_cast<unsigned>(i));

    std::map<std::string, int> meantFor;
    // Per carrier and position: the last block reported written, and the attempts
    // that failed after it. A failed replacement may have taken the old block
    // (the table forgets it before its sectors are erased) or landed after all.
    struct Expected {
        std::string written;
        std::vector<std::string> failedSince;
    };
    std::map<int, std::map<int, Expected>> expected;
    std::atomic<bool> stormOver{false};
    std::atomic<long> eventCount{0};
    std::thread storm([&] {
        std::mt19937 random(seed);
        int nextPort = 20;
        for (long e = 0; e < events; ++e) {
            const size_t device = random() % kDevices;
            rux::sim::Fx2Carrier& d = backend->Carrier(device);
            const bool on = !d.Present();
            // A carrier sometimes comes back at another port.
            if (on && device < kCarriers && random() % 4 == 0) d.MoveToPort(nextPort++ % 100 + 20);
            d.SetPlugged(on);
            ++eventCount;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
        }
        for (size_t d = 0; d < kCarriers; ++d) backend->Carrier(d).SetPlugged(true);
        stormOver = true;
    });

    std::vector<uint8_t> bytes;
    for (long round = 0; !stormOver || round % kCarriers != 0; ++round) {
        const int carrier = static_cast<int>(round % kCarriers);
        const int position = static_cast<int>((round / kCarriers) % kPositions);
        const fs::path file = folder / ("c" + std::to_string(carrier) + "-r" + std::to_string(round) + ".bin");
        bytes.assign(1500 + 11 * static_cast<size_t>(round % 50), 0);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + round);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        meantFor[file.string()] = carrier;
        // A carrier's board may be missing (it was away when claimed): claim it again.
        if (!boards[carrier]) boards[carrier] = list->OpenBoard(static_cast<unsigned>(carrier));
        const int rc = boards[carrier] ? boards[carrier]->FlashProgramBlock(file.c_str(), position, 1, 0) : 1;
        ++f.commits;
        Expected& e = expected[carrier][position];
        if (rc == 0) {
            e.written = file.string();
            e.failedSince.clear();
        } else {
            ++f.cleanFailures;
            e.failedSince.push_back(file.string());
        }
    }
    storm.join();
    backend->WaitForNotices();
    f.events = eventCount;

    for (int carrier = 0; carrier < kCarriers; ++carrier) {
        std::map<int, std::string> found;
        int cut = 0;
        const std::vector<usbtest::StoredBlock> blocks = usbtest::StoredBlocks(*backend->Carrier(carrier).Flash(), &cut);
        f.cutEntries += cut;
        for (const usbtest::StoredBlock& block : blocks) {
            auto meant = meantFor.find(block.file);
            if (meant == meantFor.end() || meant->second != carrier) {
                ++f.misplaced;
                std::fprintf(stderr, "usb_hotplug_storm: %s found on carrier %c\n", block.file.c_str(), 'A' + carrier);
            }
            if (!block.dataMatches) {
                ++f.damaged;
                std::fprintf(stderr, "usb_hotplug_storm: %s on carrier %c fails its checksum\n", block.file.c_str(),
                             'A' + carrier);
            }
            found[block.position] = block.file;
        }
        for (const auto& [position, e] : expected[carrier]) {
            const std::string& there = found[position];
            if (e.written.empty() || there == e.written) continue;
            const bool replacedByAFailure =
                !e.failedSince.empty() &&
                (there.empty() || std::find(e.failedSince.begin(), e.failedSince.end(), there) != e.failedSince.end());
            if (replacedByAFailure) continue;
            ++f.lost;
            std::fprintf(stderr, "usb_hotplug_storm: %s, reported written, is not at position %d of carrier %c (%s is)\n",
                         e.written.c_str(), position, 'A' + carrier, there.c_str());
        }
    }
    for (int i = 0; i < kCarriers; ++i) list->CloseBoard(static_cast<unsigned>(i));
    list.reset();
    rux::usb::SetUsbBackend(nullptr);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    long events = 200;
    unsigned seed = 1;
    fs::path folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if ((arg == "--events" || arg == "--seed" || arg == "--folder") && i + 1 < argc) {
            const char* value = argv[++i];
            char* end = nullptr;
            if (arg == "--folder") folder = value;
            else if (arg == "--events") events = std::strtol(value, &end, 10);
            else seed = static_cast<unsigned>(std::strtoul(value, &end, 10));
            if (end && (*end != '\0' || events < 0)) {
                std::fprintf(stderr, "usb_hotplug_storm: %s needs a number, not '%s'\n", arg.c_str(), value);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "usb_hotplug_storm: unknown argument '%s' (see --help)\n", arg.c_str());
        return 2;
    }
    if (folder.empty()) {
        char name[] = "/tmp/usb_hotplug_storm.XXXXXX";
        if (!mkdtemp(name)) {
            std::perror("usb_hotplug_storm: a temporary folder");
            return 2;
        }
        folder = name;
    }

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::perror("usb_hotplug_storm: pipe");
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const Figures f = Storm(folder, events, seed);
        const ssize_t written = write(pipeFds[1], &f, sizeof f);
        _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 4);
    }
    close(pipeFds[1]);
    Figures f;
    const bool told = read(pipeFds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const int crashes = (!told || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ? 1 : 0;
    if (crashes && WIFSIGNALED(status))
        std::fprintf(stderr, "usb_hotplug_storm: the storm died of signal %d\n", WTERMSIG(status));
    std::printf("events=%ld commits=%ld clean_failures=%ld crashes=%d misplaced=%ld lost=%ld damaged=%ld cut_entries=%ld\n",
                f.events, f.commits, f.cleanFailures, crashes, f.misplaced, f.lost, f.damaged, f.cutEntries);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return crashes || f.misplaced ? 1 : 0;
}
