// A simulated bench in a temporary folder (two PCI carriers), a registry file of
// its own, and the manager opened by name, with a recorder for its callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DynLib.h"
#include "FlashTable.h"
#include "IFFlash.h"
#include "IFFlashFpga.h"
#include "IFSystem.h"
#include "MessageService.h"
#include "RegEdit.h"

namespace fs = std::filesystem;

namespace fftest {

constexpr uint32_t kSector = 0x20000;
constexpr uint32_t k32MiB = 1u << 25;
constexpr uint32_t k16MiB = 1u << 24;

// Records every callback of one flash object and answers its questions.
class Recorder {
public:
    struct Event {
        int kind, a;
        intptr_t b;
        std::string text;  // message code 0
    };

    static int Callback(int kind, int a, intptr_t b, intptr_t user) {
        return reinterpret_cast<Recorder*>(user)->On(kind, a, b);
    }

    void Attach(IFFlash* flash) { flash->SetCallback(&Recorder::Callback, reinterpret_cast<intptr_t>(this)); }
    void Answer(int question, int answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[question] = answer;
    }
    // Runs on the worker thread with each event, before it is recorded.
    void OnEvent(std::function<void(const Event&)> hook) { m_hook = std::move(hook); }

    // Starts a request and waits for its completion; the result, or -100 on time-out.
    int Run(const std::function<int()>& request) {
        int before = Finished();
        int direct = request();
        if (direct != kFlashResultPending) return direct;
        return Wait(before);
    }
    int Finished() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished;
    }
    int Wait(int before) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_finished > before; })) return -100;
        return m_lastResult;
    }

    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }
    std::vector<Event> Of(int kind, int a = -1) {
        std::vector<Event> out;
        for (const Event& e : Events())
            if (e.kind == kind && (a < 0 || e.a == a)) out.push_back(e);
        return out;
    }
    bool HasText(const std::string& text) {
        for (const Event& e : Of(kFlashCbMessage, kFlashMsgText))
            if (e.text == text) return true;
        return false;
    }

private:
    int On(int kind, int a, intptr_t b) {
        Event e{kind, a, b, {}};
        if (kind == kFlashCbMessage && a == kFlashMsgText && b) e.text = reinterpret_cast<const char*>(b);
        if (m_hook) m_hook(e);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
        if (kind == kFlashCbFinished) {
            ++m_finished;
            m_lastResult = a;
            m_cv.notify_all();
        }
        if (kind == kFlashCbQuestion) {
            auto it = m_answers.find(a);
            return it == m_answers.end() ? 0 : it->second;
        }
        return 0;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
    std::map<int, int> m_answers;
    std::function<void(const Event&)> m_hook;
    int m_finished = 0;
    int m_lastResult = -1;
};

// A block placed in a hand-made flash image.
struct ImageBlock {
    int32_t type;
    int32_t position;
    uint32_t address;
    int32_t mode;
    std::string file;  // data file whose bytes are stored at the address
    int32_t verMajor = 1;
    int32_t verMinor = 0;
};

inline uint32_t LastOffset(uint32_t bytes) { return ((bytes + kSector - 1) / kSector) * kSector - 1; }

inline std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return v;
}

// The table as the flash keeps it, read back from an image file.
struct StoredTable {
    uint32_t magic = 0, moduleType = 0, count = 0;
    struct Entry {
        int32_t position;
        uint32_t address, byteCount;
        int32_t verMajor;
        std::string file;
    };
    std::vector<Entry> entries;
};

inline StoredTable ReadTable(const std::vector<uint8_t>& image) {
    StoredTable t;
    size_t header = image.size() - kSector;
    t.magic = Get32(image, header + 4);
    t.moduleType = Get32(image, header + 16);
    t.count = Get32(image, header + 24);
    if (t.magic != kFlashTableMagic || t.count > 97) return t;
    for (uint32_t i = 0; i < t.count; ++i) {
        size_t at = header + 28 + i * 1340;
        StoredTable::Entry e;
        e.position = static_cast<int32_t>(Get32(image, at + 4));
        e.address = Get32(image, at + 12);
        e.byteCount = Get32(image, at + 24);
        e.verMajor = static_cast<int32_t>(Get32(image, at + 32));
        e.file = std::string(reinterpret_cast<const char*>(&image[at + 1080]));
        t.entries.push_back(e);
    }
    return t;
}

inline bool AllErased(const std::vector<uint8_t>& image, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
        if (image[i] != 0xFF) return false;
    return true;
}

struct MessageBox {
    std::string text, caption;
};

class ManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();

    void SetUp() override;
    void TearDown() override;

    // The bench's images, relative to the folder.
    fs::path Image(int carrier) const { return m_dir / (carrier == 0 ? "images/a.img" : "images/b.img"); }
    // The bench: two PCI carriers with instant device times; extra lines go to the first.
    void WriteBench(const std::string& extraForFirst);
    // A data file of `size` bytes in the bitstream folder; its stored form is itself.
    std::string DataFile(const std::string& name, uint32_t size, uint8_t seed);
    // A flash image holding the given blocks and their table.
    void WriteImage(int carrier, uint32_t moduleType, const std::vector<ImageBlock>& blocks);
    void SetBitstreamPath(bool present);
    void SetTest(uint32_t value);

    void Open();
    void Close();
    // Opens, scans, and gets carrier `index` with the recorder attached.
    IFFlash* Flash(int index, Recorder& recorder);
    // ReadFlashInfo then SelectModule, both expected to succeed.
    void ReadAndSelect(IFFlash* flash, Recorder& recorder, const char* module);
    std::vector<FlashBlockInfo> Blocks(IFFlash* flash);

    static std::vector<MessageBox> Boxes();
    static void ClearBoxes();

    fs::path m_dir;
    IFSystem* m_system = nullptr;
    std::vector<int> m_scanStates;
    std::mutex m_scanMutex;
    std::condition_variable m_scanCv;

    static PFN_RuxFFManagerOpen s_open;
    static PFN_RuxFFManagerClose s_close;
};

}  // namespace fftest
