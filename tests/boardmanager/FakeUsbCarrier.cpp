// A USB carrier for the board manager tests, built as libRuxDrvUsb.so in a folder
// of its own: one board whose bulk pipes speak the carrier's flash word protocol
// to a NOR flash model kept in an image file.
//   RUX_FAKE_USB_IMAGE     the image (unset: RuxUsbOpen finds no carrier)
//   RUX_FAKE_USB_TYPE      USB type code (default 9)
//   RUX_FAKE_USB_VERSION   version word (default 0x0301)
//   RUX_FAKE_USB_CLAIMED   1: another program holds the carrier (no board, access 2)
// Every partition-switch command is appended to "<image>.switch" as "partition N";
// the last one gives the version word's partition when the carrier is opened.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NorFlash.h"
#include "RuxDrvUsb.h"

namespace {

// Bit 31 marks a read and bits 31 and 30 together mark the version query. kVersion also has the
// read bit, so it must be tested first or it would become a read of address 0x40000000.
constexpr uint32_t kRead = 0x80000000, kVersion = 0xC0000000, kSwitch = 0x40000000;

// strtoul with base 0 accepts "0x0301" as hex and a leading 0 as octal. An unset or empty variable
// gives the fallback, and text that is no number gives 0.
uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

class FakeBoard final : public IFHwUsb {
public:
    // Replays every logged switch, so the last one decides the version word's partition. The image
    // is opened with size exponent 25 and zero timings.
    explicit FakeBoard(const std::string& image)
        : m_image(image), m_version(EnvNumber("RUX_FAKE_USB_VERSION", 0x0301)) {
        m_flash = rux::sim::NorFlash::OpenImage(image, 25, rux::sim::NorTiming{0, 0, 0});
        std::ifstream log(image + ".switch");
        for (std::string line; std::getline(log, line);)
            if (line.rfind("partition ", 0) == 0) SetPartition(static_cast<uint32_t>(std::stoul(line.substr(10))));
    }
    // Flushing on destruction writes the flash model back to the image when RuxUsbClose destroys
    // the board.
    ~FakeBoard() override { m_flash->Flush(); }

    // Drops every queued answer, as a pipe reset would, and counts resets for the tests.
    int Reset() override {
        m_answers.clear();
        ++resets;
        return 0;
    }
    int LoadCarrierFirmware() override { return 0; }
    int GetIndex() override { return 0; }
    bool IsOpen() override { return true; }
    // Answers are whole 4-byte words. If fewer are queued than asked for, nothing is consumed and
    // 0 is returned. Bytes past the last full word are left unwritten but counted.
    int Read(void* buffer, int count) override {
        const size_t words = static_cast<size_t>(count) / 4;
        if (words > m_answers.size()) return 0;  // the pipe times out
        for (size_t i = 0; i < words; ++i) {
            std::memcpy(static_cast<uint8_t*>(buffer) + 4 * i, &m_answers.front(), 4);
            m_answers.pop_front();
        }
        return count;
    }
    // Walks the words as commands. For example [0x10, 0xAA, 0x80000010] queues the write pair
    // (0x10, 0xAA), then the read flushes it first, so the answer is the byte just written.
    int Write(const void* buffer, int count) override {
        std::vector<uint32_t> w(static_cast<size_t>(count) / 4);
        std::memcpy(w.data(), buffer, w.size() * 4);
        std::vector<AddressValue> pairs;
        // Consecutive address/value pairs go to the flash as one transfer; any other command
        // flushes them first to keep the order.
        auto flush = [&] {
            if (!pairs.empty()) m_flash->WriteTransfer(pairs.data(), pairs.size());
            pairs.clear();
        };
        for (size_t i = 0; i < w.size(); ++i) {
            if (w[i] == kVersion) {
                flush();
                m_answers.push_back(m_version);
            } else if (w[i] & kRead) {
                flush();
                uint8_t byte = 0xFF;
                // The address is the low 31 bits. An unread byte stays 0xFF, the erased value.
                m_flash->ReadTransfer(w[i] & 0x7FFFFFFF, &byte, 1);
                m_answers.push_back(byte);
            } else if (i + 1 < w.size()) {
                // The partition is the low 3 bits of the command, logged with its value word so
                // the next open replays it.
                if (w[i] & kSwitch) {
                    flush();
                    std::ofstream(m_image + ".switch", std::ios::app)
                        << "partition " << (w[i] & 7) << " value " << w[i + 1] << "\n";
                    SetPartition(w[i] & 7);
                } else {
                    pairs.push_back(AddressValue{w[i], w[i + 1]});
                }
                // Skips the value word just consumed.
                ++i;
            }
        }
        flush();
        return count;
    }
    int Abort() override { return 0; }
    int LoadApplication(const char*, int) override { return 1; }
    int LoadCoffFile(const char*, const char*, IFLoadProgress*) override { return 2; }
    int LoadCoffImage(bool, const void*, int, const char*, IFLoadProgress*) override { return 2; }
    int LoadCoffFileBootTable(const char*, const char*, IFLoadProgress*) override { return 2; }
    int WriteConfigurationReport(const char*) override { return 1; }
    int WriteDeviceReport(const char*) override { return 1; }
    int WritePipeReport(const char*) override { return 1; }
    int SaveRam(const char*) override { return 1; }
    int LoadFirmwareFile(const char*) override { return 1; }
    int WriteScratch(void*, int*, int, bool) override { return 1; }
    int ReadScratch(void*, int*, int, bool) override { return 1; }
    int FlashErase() override { return 1; }
    int FlashEraseBlock(int) override { return 1; }
    int FlashProgramBlock(const char*, int, int, int) override { return 1; }
    void SetFlashProgressCallback(FlashProgressCallback, void*) override {}
    void GetFlashProgressCallback(FlashProgressCallback*, void**) override {}
    int FlashGetBlockText(int, char*, unsigned*) override { return 2; }
    const char* FlashGetStatusText() override { return "unknown"; }

    int resets = 0;

private:
    // Bits 16 to 18 hold the partition: version 0x0301 switched to partition 2 becomes 0x20301.
    void SetPartition(uint32_t p) { m_version = (m_version & ~0x70000u) | (p & 7) << 16; }

    std::string m_image;
    uint32_t m_version;
    std::unique_ptr<rux::sim::NorFlash> m_flash;
    std::deque<uint32_t> m_answers;
};

// Shared by every export. The board exists only between RuxUsbOpenBoard and RuxUsbClose.
std::unique_ptr<FakeBoard> g_board;
bool g_open = false;

}  // namespace

RUX_EXTERN_C int RuxUsbOpen(intptr_t) {
    const char* image = std::getenv("RUX_FAKE_USB_IMAGE");
    // Without an image there is no carrier: RuxUsbOpen returns 1 and later calls see it closed.
    if (!image || !*image) return 1;
    g_open = true;
    return 0;
}
RUX_EXTERN_C int RuxUsbClose() {
    // Destroying the board flushes the flash image.
    g_board.reset();
    g_open = false;
    return 0;
}
RUX_EXTERN_C IFHwUsb* RuxUsbOpenBoard(unsigned index) {
    // Only index 0 exists. A claimed carrier never yields a board, although its info still lists
    // it.
    if (!g_open || index != 0 || EnvNumber("RUX_FAKE_USB_CLAIMED", 0) == 1) return nullptr;
    // Created once and returned again on later opens, so queued answers and the reset count
    // persist.
    if (!g_board) g_board = std::make_unique<FakeBoard>(std::getenv("RUX_FAKE_USB_IMAGE"));
    return g_board.get();
}
// A no-op: the board lives until RuxUsbClose.
RUX_EXTERN_C void RuxUsbCloseBoard(unsigned) {}
RUX_EXTERN_C int RuxUsbGetBoardCount() { return g_open ? 1 : 0; }
RUX_EXTERN_C int RuxUsbGetBoardIndex(int) { return g_open ? 0 : -1; }
RUX_EXTERN_C int RuxUsbGetBoardInfo(unsigned index, UsbBoardInfo* info) {
    // Returns 3 when closed, for another index or with no buffer, and writes nothing.
    if (!g_open || index != 0 || !info) return 3;
    *info = UsbBoardInfo{};
    info->nType = static_cast<int32_t>(EnvNumber("RUX_FAKE_USB_TYPE", 9));
    std::strcpy(info->szName, "Korvella RUX8000 USB carrier with a rather long friendly name");
    info->nStatus = 1;
    info->nPresent = 1;
    // Access 2 tells the board manager that another program holds the carrier.
    info->nAccess = EnvNumber("RUX_FAKE_USB_CLAIMED", 0) == 1 ? 2 : 0;
    return 0;
}
RUX_EXTERN_C const char* RuxUsbGetError(int) { return "no error"; }
RUX_EXTERN_C void RuxUsbSetRefreshCallback(RuxUsbRefreshCallback, void*) {}
RUX_EXTERN_C void RuxUsbSetHWStatusCallback(RuxUsbHWStatusCallback, void*) {}
// Reports version 0.0.0 through whichever pointers are non-null.
RUX_EXTERN_C int RuxUsbGetDLLVer(int* a, int* b, int* c) {
    if (a) *a = 0;
    if (b) *b = 0;
    if (c) *c = 0;
    return 0;
}
