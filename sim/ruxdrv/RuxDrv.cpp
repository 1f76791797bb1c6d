// Simulated PCI carriers: each carrier of the bench file (RUX_BENCH) on the PCI
// bus becomes a board object whose flash port speaks the carrier's word protocol
// to a NOR flash model kept in an image file.
#include "RuxDrv.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "BurstLines.h"
#include "Crc.h"
#include "Event.h"
#include "FixedText.h"
#include "LinkSchedule.h"
#include "NorFlash.h"
#include "SimPortCounts.h"
#include "RuxExc.h"
#include "SafeWrite.h"

namespace fs = std::filesystem;
using rux::sim::Bench;
using rux::sim::BenchCarrier;
using rux::sim::LinkSchedule;
using rux::sim::NorFlash;

namespace {

constexpr uint32_t kDllVersion = 0x00010000;
constexpr uint32_t kDllBuild = 1;
constexpr int kRegionCount = 3;
constexpr uint32_t kRegionSize = 0x1000;
constexpr int kWatchPeriodMs = 100;
constexpr uint32_t kPartitionShift = 16;
constexpr uint32_t kPartitionMask = 0x7u << kPartitionShift;

// Codes of this library's own failures (RuxGetError and raised records).
constexpr uint32_t kErrBench = 0x90001;
constexpr uint32_t kErrImage = 0x90002;
constexpr uint32_t kErrPort = 0x90003;
constexpr uint32_t kErrPower = 0x90004;

std::mutex g_errorMutex;
uint32_t g_errorCode = 0;
std::string g_errorText;

void SetError(uint32_t code, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_errorCode = code;
    g_errorText = text;
}

[[noreturn]] void Raise(uint32_t code, const std::string& text) {
    SetError(code, text);
    RUX_RAISE_TEXT(code, text.c_str());
}

std::string LocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

class HWStatus final : public IFRuxHWStatus {
public:
    HWStatus(int index, int type, int status) : m_index(index), m_type(type), m_status(status) {}
    int GetBoardIndex() override { return m_index; }
    int GetBoardType() override { return m_type; }
    int GetStatus() override { return m_status; }

private:
    int m_index, m_type, m_status;
};

// Write transfers a carrier takes ahead of the link (a PCI bridge's posted
// writes): a host that keeps the link busy wakes once for every half of them,
// and may wake that many slots late without the link going idle.
constexpr unsigned kPostedWrites = 32;

class Carrier final : public IFRuxBoard {
public:
    Carrier(int index, const BenchCarrier& config, fs::path log)
        : m_index(index), m_config(config), m_log(std::move(log)),
          m_version(config.version), m_power(config.powerOn) {
        RestoreActiveImage();
    }

    // The image stays open (and mapped) from the first open of the board to RuxClose.
    void OpenFlash() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_flash) return;
        std::error_code ec;
        fs::create_directories(m_config.image.parent_path(), ec);
        m_flash = NorFlash::OpenImage(m_config.image, m_config.sizeExponent, m_config.timing, m_wireClock);
        m_flash->SetFaults(m_config.faults);
    }

    void SetPower(bool on) { m_power = on; }
    bool PowerOn() const { return m_power; }
    const BenchCarrier& Config() const { return m_config; }
    NorFlash* Flash() { return m_flash.get(); }

    int Init() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.clear();
        return 0;
    }
    int GetBoardIndex() override { return m_index; }
    int GetBoardType() override { return static_cast<int>(m_config.type); }
    int GetBoardNumber() override { return static_cast<int>(m_config.boardNumber); }
    int GetName(char* text, int size) override {
        if (!text || size <= 0) return 1;
        rux::CopyFixedText(text, static_cast<size_t>(size), m_config.name.c_str());
        return 0;
    }

    int ReadRegister(int region, uint32_t offset, uint32_t* value) override {
        if (!value || !ValidRegister(region, offset)) return 1;
        std::lock_guard<std::mutex> lock(m_mutex);
        *value = m_registers[Key(region, offset)];
        return 0;
    }

    int WriteRegister(int region, uint32_t offset, uint32_t value) override {
        // Register writes report by result: callers write them outside any handler.
        if (!ValidRegister(region, offset) || !m_power) return 1;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registers[Key(region, offset)] = value;
        if (region == kRuxRegionConfig && offset == kRuxRegControl && (value & kRuxControlConfigure)) {
            // The configuration bit clears itself once the FPGA has loaded.
            m_registers[Key(region, offset)] = value & ~kRuxControlConfigure;
            Configure(m_registers[Key(kRuxRegionConfig, kRuxRegImage)] & 7, "reconfiguration");
        }
        return 0;
    }

    int ReadMemory(int region, uint32_t offset, void* buffer, int count) override {
        if (!buffer || count < 0 || count % 4 != 0) return 1;
        for (int i = 0; i < count / 4; ++i) {
            uint32_t v = 0;
            if (ReadRegister(region, offset + 4u * static_cast<uint32_t>(i), &v) != 0) return 1;
            std::memcpy(static_cast<uint8_t*>(buffer) + 4 * i, &v, 4);
        }
        return 0;
    }

    int WriteMemory(int region, uint32_t offset, const void* buffer, int count) override {
        if (!buffer || count < 0 || count % 4 != 0) return 1;
        for (int i = 0; i < count / 4; ++i) {
            uint32_t v = 0;
            std::memcpy(&v, static_cast<const uint8_t*>(buffer) + 4 * i, 4);
            if (WriteRegister(region, offset + 4u * static_cast<uint32_t>(i), v) != 0) return 1;
        }
        return 0;
    }

    int GetRegionSize(int region) override {
        return region >= 0 && region < kRegionCount ? static_cast<int>(kRegionSize) : 0;
    }
    int GetHWStatus() override { return m_power ? kRuxHWOn : kRuxHWOff; }
    uint32_t GetVersionWord() override { return m_version; }
    int GetFlashExponent() override { return m_config.sizeExponent; }
    int GetPendingWords() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_answers.size());
    }

    // One read transfer: the answers queued by earlier read requests, in order.
    int ReadPort(void* buffer, int count) override {
        if (!buffer || count < 0 || count % 4 != 0) Raise(kErrPort, "Port reads move whole 32-bit words");
        RequirePower();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_flash) Raise(kErrPort, "The board is not open");
        Travel();
        ++m_counts.receives;
        if (Transfer(false) != 0) {
            // The answers of a failed read transfer are gone.
            m_answers.clear();
            Raise(RuxErr::FlashRead, "Flash port read transfer failed");
        }
        size_t words = static_cast<size_t>(count) / 4;
        // A real carrier would time out; nothing is taken from the queue then.
        if (words > m_answers.size()) Raise(kErrPort, "No answer waiting on the flash port");
        // Taken in one go: popping word by word kept the host a further
        // 20 us after the transfer's slot had ended.
        auto* out = static_cast<uint8_t*>(buffer);
        const auto taken = m_answers.begin() + static_cast<std::ptrdiff_t>(words);
        for (auto it = m_answers.begin(); it != taken; ++it, out += 4) {
            const uint32_t w = *it;
            for (int b = 0; b < 4; ++b) out[b] = static_cast<uint8_t>(w >> (8 * b));
        }
        m_answers.erase(m_answers.begin(), taken);
        return count;
    }

    // One write transfer: the carrier makes the bus cycles of its words in order
    // and queues an answer for every read request.
    int WritePort(const void* buffer, int count) override {
        if (!buffer || count < 0 || count % 4 != 0) Raise(kErrPort, "Port writes move whole 32-bit words");
        RequirePower();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_flash) Raise(kErrPort, "The board is not open");
        const auto* in = static_cast<const uint8_t*>(buffer);
        size_t words = static_cast<size_t>(count) / 4;
        auto word = [&](size_t i) {
            return static_cast<uint32_t>(in[4 * i]) | static_cast<uint32_t>(in[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(in[4 * i + 2]) << 16 | static_cast<uint32_t>(in[4 * i + 3]) << 24;
        };
        Count(words, word);
        if (Transfer(true) != 0)
            Raise(RuxErr::FlashWrite, "Flash port write transfer failed");
        // The write is posted: its bus cycles are made at the time its slot on
        // the link begins, and the host goes on meanwhile.
        m_wireClock->Pin(SteadyNs(m_link.Post(kPostedWrites)));
        struct Unpin {
            rux::sim::WireClock& clock;
            ~Unpin() { clock.Unpin(); }
        } unpin{*m_wireClock};
        // One hold of the chip's lock for the whole transfer; a partition switch,
        // which reads the flash itself, lets go of it meanwhile.
        std::optional<NorFlash::Cycles> bus(std::in_place, *m_flash);
        for (size_t i = 0; i < words;) {
            uint32_t w = word(i);
            if (w == kRuxPortVersion) {
                m_answers.push_back(m_version);
                ++i;
            } else if (w & kRuxPortRead) {
                m_answers.push_back(bus->Read(w & 0x7FFFFFFF));
                ++i;
            } else {
                if (i + 1 >= words) Raise(kErrPort, "Flash port write ends in half a pair");
                uint32_t value = word(i + 1);
                if (w & kRuxPortPartition) {
                    if (value != kRuxPortPartitionValue)
                        Raise(kErrPort, "Unknown carrier command " + Hex(w) + ", " + Hex(value));
                    bus.reset();
                    Configure(w & 7, "partition switch");
                    bus.emplace(*m_flash);
                } else {
                    bus->Write(w, static_cast<uint8_t>(value));
                }
                i += 2;
            }
        }
        return count;
    }

    // A transfer has reached the chip and not come back (for a bench probe).
    bool TransferUnderWay() const { return m_inTransfer.load() > 0; }

    RuxSimPortCounts Counts(bool reset) {
        std::lock_guard<std::mutex> lock(m_mutex);
        RuxSimPortCounts counts = m_counts;
        counts.distinctBursts = m_burstLines.Count();
        if (reset) {
            m_counts = RuxSimPortCounts{};
            m_burstLines.Clear();
        }
        return counts;
    }

    int CancelTransfer() override {
        // Called from the engine's watchdog while a port operation holds m_mutex.
        if (m_inTransfer.load() == 0 || !m_flash) return 0;
        m_flash->AbortTransfer();
        return 1;
    }

private:
    static uint32_t Key(int region, uint32_t offset) { return static_cast<uint32_t>(region) << 24 | offset; }
    static bool ValidRegister(int region, uint32_t offset) {
        return region >= 0 && region < kRegionCount && offset < kRegionSize && offset % 4 == 0;
    }

    void RequirePower() {
        if (!m_power) Raise(kErrPower, "Carrier " + std::to_string(m_index) + " is switched off");
    }

    // A read transfer takes its slot on the link after the writes posted
    // before it, and comes back when that slot ends.
    void Travel() { m_link.Carry(); }

    static uint64_t SteadyNs(LinkSchedule::Clock::time_point t) {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    }

    // A command is known by its unlock cycles, not by data that looks like it.
    template <class Word>
    void Count(size_t words, Word word) {
        ++m_counts.sends;
        for (size_t i = 0; i + 1 < words;) {
            if (word(i) & kRuxPortRead) {
                ++i;
                continue;
            }
            const bool unlocked = i >= 4 && word(i - 2) == 0x555 && word(i - 1) == 0x55;
            if (unlocked && word(i + 1) == 0x25) {
                ++m_counts.bursts;
                m_burstLines.Add(word(i));
            }
            if (unlocked && word(i + 1) == 0x30) ++m_counts.sectorErases;
            i += 2;
        }
    }

    // A cancel that sees the transfer under way releases it, even one that
    // comes before the transfer reaches its hang.
    int Transfer(bool write) {
        const uint64_t since = m_flash->AbortGeneration();
        ++m_inTransfer;
        const int rc = m_flash->TakeTransfer(write, since);
        --m_inTransfer;
        return rc;
    }

    fs::path StateFile() const { return fs::path(m_config.image.string() + ".fpga"); }

    // A carrier powered up again loads the image it was last configured from.
    void RestoreActiveImage() {
        std::ifstream in(StateFile());
        std::string line;
        uint32_t image = 0;
        bool configured = false, haveImage = false;
        while (std::getline(in, line)) {
            if (line.rfind("image = ", 0) == 0) haveImage = rux::sim::ParseU32(line.substr(8), &image);
            if (line == "status = configured") configured = true;
        }
        if (haveImage && configured && image < 8) m_version = (m_version.load() & ~kPartitionMask) | image << kPartitionShift;
    }

    // Loads the FPGA from image `image` and records what it found where users and
    // tests can see it: a state file beside the image and a line in the bench log.
    void Configure(uint32_t image, const char* how) {
        m_version = (m_version.load() & ~kPartitionMask) | (image & 7) << kPartitionShift;
        uint64_t start = static_cast<uint64_t>(image) * kRuxImageSlotSize;
        std::string status = "configured";
        bool marker = false;
        uint32_t length = 0, crc = 0;
        if (!m_flash || start >= m_flash->Size()) {
            status = "image outside the flash";
        } else {
            uint32_t slotEnd = static_cast<uint32_t>(std::min<uint64_t>(start + kRuxImageSlotSize, m_flash->Size()));
            std::vector<uint8_t> slot(slotEnd - start);
            m_flash->PeekRange(static_cast<uint32_t>(start), slot.data(), slot.size());
            static const uint8_t kHead[4] = {0xBC, 0xBC, 0xBC, 0xBC};
            static const uint8_t kTail[4] = {0x00, 0xBC, 0xBC, 0xBC};
            marker = slot.size() >= 8 && std::memcmp(slot.data(), kHead, 4) == 0;
            if (!marker) {
                status = "no bitstream";
            } else {
                // The FPGA takes data up to the first end marker.
                size_t end = 0;
                for (size_t i = 4; i + 4 <= slot.size(); ++i)
                    if (std::memcmp(&slot[i], kTail, 4) == 0) {
                        end = i + 4;
                        break;
                    }
                if (end == 0) {
                    status = "bitstream without end marker";
                } else {
                    length = static_cast<uint32_t>(end);
                    CCrc c;
                    crc = c.Compute(slot.data(), static_cast<int>(length));
                }
            }
        }
        std::string time = LocalTime();
        fs::path state = StateFile();
        std::ostringstream text;
        text << "image = " << image << "\n"
             << "time = " << time << "\n"
             << "how = " << how << "\n"
             << "status = " << status << "\n"
             << "marker = " << (marker ? "yes" : "no") << "\n"
             << "length = " << length << "\n"
             << "crc = " << Hex(crc) << "\n";
        // Readers see the previous state or this one, never half of it. A state
        // that cannot be written shows in the log line below.
        std::string error;
        if (!rux::WriteFileSafely(state.string(), text.str(), &error)) status += " (state not saved: " + error + ")";
        std::ofstream log(m_log, std::ios::app);
        log << time << " carrier " << m_index << " (" << m_config.name << "): " << how << " to image " << image
            << ": " << status;
        if (length) log << ", " << length << " bytes, CRC " << Hex(crc);
        log << "\n";
    }

    const int m_index;
    const BenchCarrier m_config;
    LinkSchedule m_link{m_config.transferUs};
    // The chip's time: its bus cycles come when their write's slot begins.
    std::shared_ptr<rux::sim::WireClock> m_wireClock = std::make_shared<rux::sim::WireClock>();
    const fs::path m_log;
    std::mutex m_mutex;
    std::unique_ptr<NorFlash> m_flash;
    std::deque<uint32_t> m_answers;
    std::map<uint32_t, uint32_t> m_registers;
    std::atomic<uint32_t> m_version;
    std::atomic<bool> m_power;
    std::atomic<int> m_inTransfer{0};
    RuxSimPortCounts m_counts;
    rux::sim::BurstLines m_burstLines;
};

// Everything between RuxOpen and RuxClose.
struct Driver {
    std::mutex mutex;
    bool open = false;
    Bench bench;
    std::vector<std::unique_ptr<Carrier>> carriers;
    RuxHWStatusCallback statusCallback = nullptr;
    void* statusContext = nullptr;
    bool statusCallbackNew = false;
    RuxRefreshCallback refreshCallback = nullptr;
    void* refreshContext = nullptr;
    int paused = 0;
    std::unique_ptr<rux::Event> stop;
    std::thread watcher;
};

Driver g_driver;
// Passes the control file watcher has finished, paused or not (for a bench probe).
std::atomic<uint64_t> g_watchPasses{0};

// Watches the control file beside the bench and reports power changes. Held back
// between RuxStartScan and RuxStopScan; what changed meanwhile is reported after.
void Watch() {
    fs::path control = rux::sim::ControlFile(g_driver.bench.file);
    while (!g_driver.stop->Wait(kWatchPeriodMs)) {
        std::map<int, bool> wanted = rux::sim::ReadPowerControl(control);
        std::vector<HWStatus> reports;
        RuxHWStatusCallback callback = nullptr;
        void* context = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_driver.mutex);
            if (g_driver.paused > 0) {
                ++g_watchPasses;
                continue;
            }
            bool announce = g_driver.statusCallbackNew;
            g_driver.statusCallbackNew = false;
            for (size_t i = 0; i < g_driver.carriers.size(); ++i) {
                Carrier& c = *g_driver.carriers[i];
                auto it = wanted.find(static_cast<int>(i));
                bool on = it != wanted.end() ? it->second : c.PowerOn();
                bool changed = on != c.PowerOn();
                c.SetPower(on);
                // A new listener assumes every carrier is on; tell it about those that are not.
                if (changed || (announce && !on))
                    reports.emplace_back(static_cast<int>(i), static_cast<int>(c.Config().type), on ? kRuxHWOn : kRuxHWOff);
            }
            callback = g_driver.statusCallback;
            context = g_driver.statusContext;
        }
        if (callback)
            for (HWStatus& s : reports) callback(&s, context);
        ++g_watchPasses;
    }
}

}  // namespace

RUX_EXTERN_C int RuxOpen() {
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    if (g_driver.open) return 0;
    g_driver.carriers.clear();
    g_driver.bench = Bench{};
    const char* benchFile = std::getenv("RUX_BENCH");
    if (benchFile && *benchFile) {
        try {
            g_driver.bench = rux::sim::LoadBench(benchFile);
        } catch (const std::exception& e) {
            SetError(kErrBench, e.what());
            std::fprintf(stderr, "RuxDrv: %s\n", e.what());
            return 1;
        }
        std::map<int, bool> power = rux::sim::ReadPowerControl(rux::sim::ControlFile(g_driver.bench.file));
        for (const BenchCarrier& c : g_driver.bench.carriers) {
            if (c.bus != rux::sim::BenchBus::Pci) continue;
            if (!c.extra.empty()) {
                const auto& [key, where] = *c.extra.begin();
                std::string text = g_driver.bench.file.filename().string() + ":" + std::to_string(where.second) +
                                   ": unknown key '" + key + "' for a PCI carrier";
                SetError(kErrBench, text);
                std::fprintf(stderr, "RuxDrv: %s\n", text.c_str());
                g_driver.carriers.clear();
                return 1;
            }
            int index = static_cast<int>(g_driver.carriers.size());
            g_driver.carriers.push_back(std::make_unique<Carrier>(index, c, g_driver.bench.log));
            auto it = power.find(index);
            if (it != power.end()) g_driver.carriers.back()->SetPower(it->second);
        }
    }
    g_driver.open = true;
    g_driver.paused = 0;
    if (!g_driver.bench.file.empty()) {
        g_driver.stop = std::make_unique<rux::Event>(rux::Event::Reset::Manual);
        g_driver.watcher = std::thread(Watch);
    }
    return 0;
}

RUX_EXTERN_C void RuxClose() {
    std::thread watcher;
    {
        std::lock_guard<std::mutex> lock(g_driver.mutex);
        if (!g_driver.open) return;
        g_driver.open = false;
        if (g_driver.stop) g_driver.stop->Set();
        watcher = std::move(g_driver.watcher);
    }
    if (watcher.joinable()) watcher.join();
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    for (auto& c : g_driver.carriers)
        if (c->Flash()) c->Flash()->Flush();
    g_driver.carriers.clear();
    g_driver.stop.reset();
    g_driver.statusCallback = nullptr;
    g_driver.refreshCallback = nullptr;
}

RUX_EXTERN_C IFRuxBoard* RuxOpenBoard(int index) {
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    if (index < 0 || static_cast<size_t>(index) >= g_driver.carriers.size()) {
        SetError(kErrImage, "No carrier " + std::to_string(index));
        return nullptr;
    }
    Carrier* c = g_driver.carriers[static_cast<size_t>(index)].get();
    try {
        c->OpenFlash();
    } catch (const std::exception& e) {
        SetError(kErrImage, e.what());
        std::fprintf(stderr, "RuxDrv: %s\n", e.what());
        return nullptr;
    }
    return c;
}

RUX_EXTERN_C int RuxCloseBoard(IFRuxBoard* board) { return board ? 0 : 1; }

RUX_EXTERN_C int RuxGetBoardInfo(int index, void* info) {
    if (!info) return 1;
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    if (index < 0 || static_cast<size_t>(index) >= g_driver.carriers.size()) return 1;
    Carrier& c = *g_driver.carriers[static_cast<size_t>(index)];
    RuxBoardInfo record{};
    record.nType = c.Config().type;
    rux::CopyFixedText(record.szName, c.Config().name.c_str());
    record.nBoardNumber = c.Config().boardNumber;
    record.nVersion = c.GetVersionWord();
    record.nBus = 0;
    record.nSlot = static_cast<uint32_t>(index);
    record.nFlashExponent = static_cast<uint32_t>(c.Config().sizeExponent);
    std::memcpy(info, &record, sizeof record);
    return 0;
}

RUX_EXTERN_C int RuxGetBoardCount() {
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    return static_cast<int>(g_driver.carriers.size());
}

RUX_EXTERN_C int RuxGetError(char* text, int size) {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    if (text && size > 0) rux::CopyFixedText(text, static_cast<size_t>(size), g_errorText.c_str());
    return static_cast<int>(g_errorCode);
}

RUX_EXTERN_C void RuxSetRefreshCallback(RuxRefreshCallback callback, void* context) {
    // The bench does not change while the library is open, so there is nothing to refresh.
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    g_driver.refreshCallback = callback;
    g_driver.refreshContext = context;
}

RUX_EXTERN_C void RuxSetHWStatusCallback(RuxHWStatusCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    g_driver.statusCallback = callback;
    g_driver.statusContext = context;
    g_driver.statusCallbackNew = callback != nullptr;
}

RUX_EXTERN_C int RuxGetBoardIndex(int boardNumber) {
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    for (size_t i = 0; i < g_driver.carriers.size(); ++i)
        if (static_cast<int>(g_driver.carriers[i]->Config().boardNumber) == boardNumber) return static_cast<int>(i);
    return -1;
}

RUX_EXTERN_C uint32_t RuxGetDLLVer() { return kDllVersion; }
RUX_EXTERN_C uint32_t RuxGetDLLBuildNo() { return kDllBuild; }
RUX_EXTERN_C uint32_t RuxGetPluginVersion() { return 0; }
RUX_EXTERN_C void* RuxGetFactory() { return nullptr; }

// Probes of the stand-in alone, for tests that wait on the bench rather than on
// the clock; a real driver has neither.
// The watcher's finished passes: one that began after a change of the control
// file has applied it and made its reports.
RUX_EXTERN_C uint64_t RuxSimWatchPasses() { return g_watchPasses.load(); }
// 1 while a transfer of carrier `index` is inside the chip (a hung one stays there).
RUX_EXTERN_C int RuxSimTransferUnderWay(int index) {
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    if (index < 0 || static_cast<size_t>(index) >= g_driver.carriers.size()) return 0;
    return g_driver.carriers[static_cast<size_t>(index)]->TransferUnderWay() ? 1 : 0;
}

RUX_EXTERN_C int RuxSimPortCounts(int index, RuxSimPortCounts* out, int reset) {
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    if (!out || index < 0 || static_cast<size_t>(index) >= g_driver.carriers.size()) return 1;
    *out = g_driver.carriers[static_cast<size_t>(index)]->Counts(reset != 0);
    return 0;
}

RUX_EXTERN_C void RuxStartScan() {
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    ++g_driver.paused;
}

RUX_EXTERN_C void RuxStopScan() {
    std::lock_guard<std::mutex> lock(g_driver.mutex);
    if (g_driver.paused > 0) --g_driver.paused;
}
