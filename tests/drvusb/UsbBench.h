// A bench with one emulated USB carrier in a temporary folder of the build tree,
// the libraries a board object binds (RuxTimInfo from bin/, a one-board
// configuration store from a folder of its own), and a stand-in for the board
// list that reopens a board when it comes back on the bus.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EmulatedUsbBackend.h"
#include "FirmwarePaths.h"
#include "HwUsb.h"
#include "RuxDrv.h"
#include "RuxExc.h"

namespace usbtest {

namespace fs = std::filesystem;

inline fs::path TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path dir = fs::path(RUX_BINARY_DIR) / "testdata" / "drvusb" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
}

inline std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

inline uint32_t WordAt(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// What the board list does for its boards: it is open, knows the firmware folder
// and, on every arrival, checks its boards again and tells them.
class ListStandIn final : public IUsbBoardOwner {
public:
    bool IsListOpen() override { return true; }
    std::string FirmwarePath(int model) override { return rux::usb::DefaultFirmwarePath(model); }
    std::string EepromFirmwarePath() override { return rux::usb::DefaultEepromFirmwarePath(); }

    void Follow(rux::usb::UsbBackend& backend, CHwUsb* board) {
        m_backend = &backend;
        m_handle = backend.AddHotplugListener({rux::usb::kKorvellaVendorId}, [board](bool arrived, uint16_t) {
            if (!arrived) return;
            board->CheckPresence();
            board->SignalArrival();
        });
    }
    void Stop() {
        if (m_backend) m_backend->RemoveHotplugListener(m_handle);
        m_backend = nullptr;
    }

private:
    rux::usb::UsbBackend* m_backend = nullptr;
    int m_handle = 0;
};

class UsbBenchTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = TestFolder();
        const std::string libs = std::string(DRVUSB_FAKE_CFG) + ":" + RUX_BINARY_DIR + "/bin";
        setenv("RUX_LIBRARY_PATH", libs.c_str(), 1);
        setenv("RUX_FIRMWARE_PATH", (fs::path(RUX_SOURCE_DIR) / "data" / "firmware").c_str(), 1);
        setenv("RUX_TIM_PATH", (fs::path(RUX_SOURCE_DIR) / "data" / "tim").c_str(), 1);
        unsetenv("RUX_FAKE_CFG_BOARD");
    }

    void TearDown() override {
        m_list.Stop();
        m_boards.clear();
        rux::usb::SetUsbBackend(nullptr);
        m_backend.reset();
    }

    // One carrier, section [usb0], with quick flash times and the extra keys given.
    void StartBench(const std::string& keys = "") {
        const fs::path bench = m_dir / "test.bench";
        WriteText(bench, "[usb0]\nbus = usb\nname = Korvella RUX248\nimage = flash.img\nsize_exponent = 17\n"
                         "program_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\neeprom = eeprom.bin\n" +
                             keys);
        m_backend = rux::sim::EmulatedUsbBackend::FromBench(bench);
        rux::usb::SetUsbBackend(m_backend.get());
    }

    rux::sim::Fx2Carrier& Carrier() { return m_backend->Carrier(0); }

    // A board at index 0 of kind 0, opened; time it would sleep is only noted.
    CHwUsb* Board(bool listed = false) {
        auto board = std::make_unique<CHwUsb>(0, listed ? &m_list : nullptr, nullptr, 0);
        board->SetSleepFunction([this](int ms) { m_slept.push_back(ms); });
        board->OpenWithRetry();
        if (listed) m_list.Follow(*m_backend, board.get());
        m_boards.push_back(std::move(board));
        return m_boards.back().get();
    }

    fs::path m_dir;
    std::unique_ptr<rux::sim::EmulatedUsbBackend> m_backend;
    ListStandIn m_list;
    std::vector<std::unique_ptr<CHwUsb>> m_boards;
    std::vector<int> m_slept;
};

}  // namespace usbtest
