// The cut campaign: on several simulated module flashes, random commits,
// deletes, replaces and erases through the engine, many of them cut short (the
// power goes at a random transfer, a transfer fails or hangs until abandoned, the
// chip exceeds its time limit). After each, the carrier restarts: a new engine
// reads the flash and, where the table is gone or damaged, the journal's newest
// sound table is accepted. Then every listed block is checked against the file
// it came from.
//
// Prints the operations, the cuts, the blocks lost (a block the operation did not
// touch that is no longer listed with its data) and the listed blocks whose data
// is wrong. Both must be 0; the exit status is 1 otherwise.
//
//   cut_campaign [--seed N] [--operations N] [--carriers N] [--quiet-ok]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Crc.h"
#include "IFFlashFpga.h"
#include "NorFlash.h"
#include "RuxExc.h"
#include "SimClock.h"
#include "TableJournal.h"

namespace fs = std::filesystem;
using rux::sim::ManualClock;
using rux::sim::NorFlash;

namespace {

constexpr int kExponent = 21;  // 2 MiB: 16 sectors, the table in the last
constexpr uint32_t kSector = 0x20000;
constexpr uint32_t kStep = 0x40000;
constexpr int kPositions = 7;  // 0 .. 6 fit below the table sector
constexpr int kModuleType = 0x21;

enum class Fault { None, PowerOff, FailedTransfer, HungTransfer, TimeLimit };
const char* const kFaultNames[] = {"none", "power off", "failed transfer", "hung transfer", "time limit"};

// One simulated carrier: its flash and the journal every program keeps for it.
struct Carrier {
    std::unique_ptr<NorFlash> nor;
    std::unique_ptr<rux::TableJournal> journal;
};

// The carrier the engine's plain-function callbacks reach, and the fault armed on it.
struct Bench {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000);
    Carrier* current = nullptr;
    Fault fault = Fault::None;
    long faultAt = -1;  // write transfers to pass before the fault
    long writes = 0;    // write transfers of the running operation
    bool dead = false;
    bool fired = false;
} g_bench;

int Write(AddressValue* pairs, int byteCount) {
    Bench& b = g_bench;
    if (b.dead) return 1;
    if (b.fault != Fault::None && !b.fired && b.writes++ == b.faultAt) {
        b.fired = true;
        switch (b.fault) {
        case Fault::PowerOff: b.dead = true; return 1;
        // A hung transfer ends as the engine's watchdog abandons it: failed.
        case Fault::FailedTransfer:
        case Fault::HungTransfer: return 1;
        case Fault::TimeLimit: {
            rux::sim::NorFaults faults = b.current->nor->Faults();
            faults.exceedTimeLimit = true;
            b.current->nor->SetFaults(faults);
            break;
        }
        case Fault::None: break;
        }
    } else if (b.fault == Fault::None || b.fired) {
        ++b.writes;
    }
    return b.current->nor->WriteTransfer(pairs, static_cast<size_t>(byteCount) / sizeof(AddressValue));
}
int Read(unsigned address, unsigned char* buffer, int count) {
    if (g_bench.dead) return 1;
    return g_bench.current->nor->ReadTransfer(address, buffer, static_cast<size_t>(count));
}
int Timeout() {
    g_bench.current->nor->AbortTransfer();
    return 0;
}
uint64_t NowMs() { return g_bench.clock->NowNs() / 1'000'000; }
void SleepMs(unsigned ms) { g_bench.clock->Advance(uint64_t{ms} * 1'000'000); }
int AnswerYes(int, int, int, void*) { return 1; }

struct Listed {
    FlashBlockEntry entry;
    bool soundData;
};

class Campaign {
public:
    Campaign(uint32_t seed, int carriers) : m_random(seed) {
        m_dir = fs::temp_directory_path() / ("cut-campaign-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
        static const FlashFpgaClock clock{&NowMs, &SleepMs};
        FlashFpgaSetClock(&clock);
        // Data files of one to three sectors and a bit; a data file is stored as it is.
        for (int i = 0; i < 10; ++i) {
            std::vector<uint8_t> bytes(kSector / 2 + m_random() % (2 * kSector + kSector / 2));
            for (auto& b : bytes) b = static_cast<uint8_t>(m_random());
            const fs::path file = m_dir / ("file" + std::to_string(i) + ".dat");
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            m_files[file.string()] = bytes;
        }
        for (int i = 0; i < carriers; ++i) {
            auto carrier = std::make_unique<Carrier>();
            carrier->nor = NorFlash::CreateInMemory(kExponent, {}, g_bench.clock);
            carrier->journal =
                std::make_unique<rux::TableJournal>((m_dir / ("carrier" + std::to_string(i) + ".tables")).string());
            m_carriers.push_back(std::move(carrier));
        }
    }
    ~Campaign() {
        FlashFpgaSetClock(nullptr);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    void Run(int operations) {
        for (int op = 0; op < operations; ++op) {
            Carrier& carrier = *m_carriers[m_random() % m_carriers.size()];
            g_bench.current = &carrier;
            const std::vector<Listed> before = Restart(carrier);
            ArmFault();
            std::vector<bool> touched(before.size(), false);
            RunOperation(before, touched);
            ++m_operations;
            if (g_bench.fault != Fault::None && g_bench.fired) ++m_cuts[static_cast<int>(g_bench.fault)];
            m_longest = std::max(m_longest, g_bench.writes);
            const std::vector<Listed> after = Restart(carrier);
            Check(before, touched, after);
        }
    }

    int Report(bool quietWhenOk) const {
        long cuts = 0;
        for (long c : m_cuts) cuts += c;
        const bool ok = m_lost == 0 && m_badListed == 0;
        if (!ok || !quietWhenOk) {
            std::printf("operations %ld, cuts %ld (", m_operations, cuts);
            for (int f = 1; f < 5; ++f) std::printf("%s%s %ld", f > 1 ? ", " : "", kFaultNames[f], m_cuts[f]);
            std::printf("), tables restored %ld\n", m_restored);
            std::printf("blocks lost %ld, listed blocks with bad data %ld (goal: 0 and 0)\n", m_lost, m_badListed);
        }
        for (const std::string& line : m_findings) std::printf("  %s\n", line.c_str());
        return ok ? 0 : 1;
    }

private:
    // A fresh engine on the carrier as a program starting finds it; the saved table
    // accepted where the flash has none that is sound. The listed blocks.
    std::vector<Listed> Restart(Carrier& carrier) {
        g_bench.fault = Fault::None;
        g_bench.dead = false;
        g_bench.fired = false;
        g_bench.writes = 0;
        // Time passes before the carrier is used again: a cut erase runs to its end.
        while (carrier.nor->IsBusy()) g_bench.clock->Advance(1'000'000);
        carrier.nor->SetFaults({});
        const AddressValue reset[] = {{0x000, 0xF0}};
        carrier.nor->WriteTransfer(reset, 1);
        if (m_engine) FlashFpgaClose(m_engine);
        m_engine = FlashFpgaOpen(&Write, &Read, &Timeout);
        m_engine->SetProgressCallback(&AnswerYes, nullptr);
        m_engine->SetPositionStep(kStep);
        FlashFpgaSetTableJournal(m_engine, &rux::TableJournal::Hook, carrier.journal.get());
        const int state = FlashFpgaGetTableState(m_engine);
        if (state == kFlashTableMissing || state == kFlashTableDamaged) {
            for (const rux::SavedTable& saved : rux::TableJournal::NewestFirst({carrier.journal.get()})) {
                const unsigned size = static_cast<unsigned>(saved.bytes.size());
                if (FlashFpgaCheckTable(m_engine, saved.bytes.data(), size) < 0) continue;
                if (FlashFpgaRestoreTable(m_engine, saved.bytes.data(), size) == 0) ++m_restored;
                break;
            }
        }
        std::vector<Listed> listed;
        for (int i = 0;; ++i) {
            FlashBlockEntry e{};
            try {
                m_engine->GetBlock(i, &e);
            } catch (const RUXExc&) {
                break;
            }
            listed.push_back({e, FlashFpgaCheckBlock(m_engine, i) == 1});
        }
        return listed;
    }

    void ArmFault() {
        g_bench.fault = Fault::None;
        if (m_random() % 10 < 3) return;  // three in ten run whole
        g_bench.fault = static_cast<Fault>(1 + m_random() % 4);
        // Spread evenly over the scale of the operations' lengths, so that short
        // operations (a table write) are cut as often as long ones.
        std::uniform_real_distribution<double> scale(0.0, std::log(static_cast<double>(m_longest + 2)));
        g_bench.faultAt = static_cast<long>(std::exp(scale(m_random))) - 1;
    }

    static uint64_t End(const FlashBlockEntry& e) { return uint64_t{e.nAddress} + e.nLastOffset; }

    std::string RandomFile() {
        auto it = m_files.begin();
        std::advance(it, static_cast<long>(m_random() % m_files.size()));
        return it->first;
    }

    // One random operation; marks the listed blocks it may change or remove.
    void RunOperation(const std::vector<Listed>& before, std::vector<bool>& touched) {
        const unsigned kind = m_random() % 10;
        try {
            if (kind < 5 || before.empty()) {
                // A commit of a block: new, or replacing the one at its position.
                FlashBlockEntry e{};
                e.nType = 1;
                e.nPosition = static_cast<int32_t>(m_random() % kPositions);
                e.nAddrMode = AddrModeBasic;
                e.nVerMajor = static_cast<int32_t>(m_random() % 9);
                const std::string file = RandomFile();
                std::strncpy(e.szFileName, file.c_str(), sizeof e.szFileName - 1);
                const uint64_t first = uint64_t{kStep} * static_cast<uint32_t>(e.nPosition);
                const uint64_t last = first + ((m_files[file].size() + kSector - 1) / kSector) * kSector - 1;
                for (size_t i = 0; i < before.size(); ++i) {
                    const FlashBlockEntry& b = before[i].entry;
                    if (b.nPosition == e.nPosition || (b.nAddress <= last && End(b) >= first)) touched[i] = true;
                }
                m_engine->Program(&e, kModuleType);
            } else if (kind < 8) {
                const int index = static_cast<int>(m_random() % before.size());
                touched[static_cast<size_t>(index)] = true;
                m_engine->EraseBitstream(index);
            } else if (kind < 9) {
                // Safe erase: everything from the second position on.
                for (size_t i = 0; i < before.size(); ++i)
                    if (before[i].entry.nAddress >= kStep || End(before[i].entry) > kStep) touched[i] = true;
                m_engine->EraseRegion(kStep, (1u << kExponent) - kStep, kModuleType);
            } else {
                std::fill(touched.begin(), touched.end(), true);
                m_engine->Erase();
            }
        } catch (const RUXExc&) {
            // Cut short, or refused; the restart shows what is left.
        }
    }

    // Every listed block holds its file's bytes; every untouched block is still there.
    void Check(const std::vector<Listed>& before, const std::vector<bool>& touched, const std::vector<Listed>& after) {
        for (const Listed& l : after) {
            const auto file = m_files.find(l.entry.szFileName);
            bool good = l.soundData && file != m_files.end() && file->second.size() == l.entry.nByteCount;
            if (good) {
                std::vector<uint8_t> data(l.entry.nByteCount);
                g_bench.current->nor->PeekRange(l.entry.nAddress, data.data(), data.size());
                good = data == file->second;
            }
            if (!good) {
                ++m_badListed;
                Finding("listed with bad data: position " + std::to_string(l.entry.nPosition));
            }
        }
        for (size_t i = 0; i < before.size(); ++i) {
            if (touched[i] || !before[i].soundData) continue;
            const bool kept = std::any_of(after.begin(), after.end(), [&](const Listed& l) {
                return l.entry.nAddress == before[i].entry.nAddress && l.entry.nCrc == before[i].entry.nCrc &&
                       l.entry.nPosition == before[i].entry.nPosition && l.soundData;
            });
            if (!kept) {
                ++m_lost;
                Finding("lost: position " + std::to_string(before[i].entry.nPosition) + " after a " +
                        kFaultNames[static_cast<int>(g_bench.fault)]);
            }
        }
    }
    void Finding(const std::string& text) {
        if (m_findings.size() < 20) m_findings.push_back("operation " + std::to_string(m_operations) + ": " + text);
    }

    std::mt19937 m_random;
    fs::path m_dir;
    std::map<std::string, std::vector<uint8_t>> m_files;
    std::vector<std::unique_ptr<Carrier>> m_carriers;
    IFFlashFpga* m_engine = nullptr;
    long m_operations = 0, m_lost = 0, m_badListed = 0, m_restored = 0, m_longest = 50;
    long m_cuts[5] = {};
    std::vector<std::string> m_findings;

public:
    void CloseEngine() {
        if (m_engine) FlashFpgaClose(m_engine);
        m_engine = nullptr;
    }
};

}  // namespace

int main(int argc, char** argv) {
    long seed = static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7FFFFFFF);
    long operations = 3000, carriers = 3;
    bool quietOk = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long* number = arg == "--seed" ? &seed : arg == "--operations" ? &operations : arg == "--carriers" ? &carriers
                                                                                                            : nullptr;
        if (arg == "--help" || arg == "-h") {
            std::printf("Usage: cut_campaign [--seed N] [--operations N] [--carriers N] [--quiet-ok]\n");
            return 0;
        }
        if (arg == "--quiet-ok") {
            quietOk = true;
        } else if (number != nullptr && i + 1 < argc) {
            char* end = nullptr;
            *number = std::strtol(argv[++i], &end, 0);
            if (*end != '\0' || *number <= 0 || *number > 1'000'000'000) {
                std::fprintf(stderr, "cut_campaign: %s needs a positive number\n", arg.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "cut_campaign: unknown argument '%s'\n", arg.c_str());
            return 2;
        }
    }
    std::printf("cut campaign: seed %ld, %ld operations on %ld carriers\n", seed, operations, carriers);
    Campaign campaign(static_cast<uint32_t>(seed), static_cast<int>(carriers));
    campaign.Run(static_cast<int>(operations));
    campaign.CloseEngine();
    return campaign.Report(quietOk);
}
