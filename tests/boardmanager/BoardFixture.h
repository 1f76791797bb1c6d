// A bench of simulated PCI carriers in a temporary folder, a sysfs tree that
// records the carrier restarts, and the board manager library loaded by name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "IFRuxSystem.h"
#include "SimPortCounts.h"

namespace boardtest {

namespace fs = std::filesystem;

struct BoardLibrary {
    PFN_RuxSystemOpen open = nullptr;
    PFN_RuxSystemClose close = nullptr;
    PFN_RuxSystemError error = nullptr;
    PFN_RuxBoardReadPartition readPartition = nullptr;
    PFN_RuxBoardVerifyPartitionAt verifyAt = nullptr;
    PFN_RuxSimPortCounts portCounts = nullptr;  // of the PCI stand-in
};

class BoardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Carrier sections after [bench]; every carrier's image lives in the test folder.
    void WriteBench(const std::string& carriers);
    // The default bench: [a] type 16 version 3, [b] type 14 version 2, [c] type 12.
    void WriteDefaultBench();
    IFRuxSystem* Open();
    IFRuxBoard* Board(int index);
    // A data file of `size` bytes; `seed` makes its contents differ.
    std::string DataFile(const std::string& name, size_t size, uint8_t seed);
    int Program(IFRuxBoard* board, int position, const std::string& file, const char* comment = "");
    // Switches a carrier on or off as the bench's control file does, and waits
    // until the driver has seen it.
    void SetPower(int carrier, bool on);
    std::string ReadText(const fs::path& p) const;

    static BoardLibrary s_lib;
    fs::path m_dir;
    fs::path m_sysfs;
    IFRuxSystem* m_system = nullptr;
};

// Progress notices of a board manager: (value, user) in order.
struct Notices {
    static std::vector<std::pair<int, int>>& Seen();
    static void Record(int value, int user);
};

}  // namespace boardtest
