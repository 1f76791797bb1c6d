// A bench in a temporary folder of the build tree, opened through the driver's
// entry points and closed again after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RuxDrv.h"
#include "RuxExc.h"

namespace benchtest {

namespace fs = std::filesystem;

inline fs::path TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name, with slashes from parameterised names replaced so each test gets a
    // single folder level.
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path dir = fs::path(RUX_BINARY_DIR) / "testdata" / "sim_ruxdrv" / name;
    // Wiped and recreated, so each test starts from an empty folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline void WriteText(const fs::path& file, const std::string& text) {
    // Truncates, so rewriting a bench replaces it whole.
    std::ofstream out(file, std::ios::trunc);
    out << text;
}

inline std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One PCI carrier, quick device times, 16 MiB flash.
inline std::string Carrier(const std::string& section, const std::string& extra = "", int exponent = 24) {
    // The extra text is appended last, inside the same section, so it can add keys such as fault
    // switches.
    return "[" + section + "]\nbus = pci\nname = Korvella RUX402\ntype = 16\nversion = 0x0301\nimage = images/" +
           section + ".img\nsize_exponent = " + std::to_string(exponent) +
           "\nprogram_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n" + extra;
}

class BenchTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Closes the driver and drops the bench path, so the next test opens on its own bench.
        RuxClose();
        unsetenv("RUX_BENCH");
    }

    // Writes the bench and opens the driver on it.
    int Open(const std::string& text) {
        m_dir = TestFolder();
        m_bench = m_dir / "test.bench";
        WriteText(m_bench, text);
        setenv("RUX_BENCH", m_bench.c_str(), 1);
        return RuxOpen();
    }

    static void PutWords(IFRuxBoard* board, const std::vector<uint32_t>& words) {
        std::vector<uint8_t> bytes;
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        board->WritePort(bytes.data(), static_cast<int>(bytes.size()));
    }

    static uint32_t GetWord(IFRuxBoard* board) {
        uint8_t b[4] = {};
        board->ReadPort(b, 4);
        // The top byte is widened before shifting, so bit 31 is not shifted into the sign of an
        // int.
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }

    static uint8_t ReadFlash(IFRuxBoard* board, uint32_t address) {
        // A single read request word with the read flag set; the reply carries the flash byte in
        // its low byte.
        PutWords(board, {address | kRuxPortRead});
        return static_cast<uint8_t>(GetWord(board) & 0xFF);
    }

    // The chip's byte program sequence, sent as pairs through the port.
    static void ProgramByte(IFRuxBoard* board, uint32_t address, uint8_t value) {
        // Eight words, read as address/value pairs: two unlock cycles, the program command, then
        // the target byte.
        PutWords(board, {0xAAA, 0xAA, 0x555, 0x55, 0xAAA, 0xA0, address, value});
    }

    fs::path m_dir;
    fs::path m_bench;
};

}  // namespace benchtest
