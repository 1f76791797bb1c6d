// The stand-ins as their callers meet them: both libraries bound by name, the
// bench's carriers and the module types listed, and a block programmed through
// the flash/FPGA engine over a simulated carrier's flash port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchFixture.h"
#include "Crc.h"
#include "IFFlashFpga.h"
#include "RuxDrvLoad.h"
#include "RuxTimInfoLoad.h"

using namespace benchtest;

namespace {

// The engine's callbacks carry no context: the carrier in use is process-wide.
IFRuxBoard* g_board = nullptr;

int PortWrite(AddressValue* pairs, int byteCount) {
    try {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < byteCount / 8; ++i)
            for (uint32_t w : {pairs[i].nAddress, pairs[i].nValue})
                for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
        g_board->WritePort(bytes.data(), static_cast<int>(bytes.size()));
        return 0;
    } catch (const RUXExc&) {
        return 1;
    }
}

int PortRead(unsigned address, unsigned char* buffer, int count) {
    try {
        for (int i = 0; i < count; ++i) {
            uint32_t request = (address + static_cast<uint32_t>(i)) | kRuxPortRead;
            uint8_t word[4] = {static_cast<uint8_t>(request), static_cast<uint8_t>(request >> 8),
                               static_cast<uint8_t>(request >> 16), static_cast<uint8_t>(request >> 24)};
            g_board->WritePort(word, 4);
            g_board->ReadPort(word, 4);
            buffer[i] = word[0];
        }
        return 0;
    } catch (const RUXExc&) {
        return 1;
    }
}

int PortCancel() { return g_board->CancelTransfer(); }

int AllowEverything(int, int, int, void*) { return 1; }

// The engine's clock for a chip that never finishes: every look at it is a
// millisecond later, so that the engine's time limit comes without real waiting.
std::atomic<uint64_t> g_engineMs{0};
uint64_t SteppingMs() { return g_engineMs += 1; }
void SkipMs(unsigned ms) { g_engineMs += ms; }

class BenchEndToEnd : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_engine) FlashFpgaClose(m_engine);
        g_board = nullptr;
        if (m_drv) m_drv->RuxClose();
        m_drv.reset();
        unsetenv("RUX_BENCH");
        unsetenv("RUX_TIM_PATH");
    }

    fs::path m_dir;
    fs::path m_bench;
    std::unique_ptr<CRuxDrvLoad> m_drv;
    IFFlashFpga* m_engine = nullptr;
};

TEST_F(BenchEndToEnd, ProgramsABlockOnASimulatedCarrierBoundByName) {
    m_dir = TestFolder();
    m_bench = m_dir / "test.bench";
    WriteText(m_bench, Carrier("rux402", "board = 3\n", 24) + "[usb]\nbus = usb\nname = USB carrier\ntype = 6\n" +
                           Carrier("rux412", "", 24));
    setenv("RUX_BENCH", m_bench.c_str(), 1);

    m_drv = std::make_unique<CRuxDrvLoad>();
    ASSERT_EQ(m_drv->RuxOpen(), 0);
    ASSERT_EQ(m_drv->RuxGetBoardCount(), 2);
    RuxBoardInfo info{};
    ASSERT_EQ(m_drv->RuxGetBoardInfo(0, &info), 0);
    EXPECT_STREQ(info.szName, "Korvella RUX402");
    EXPECT_EQ(info.nBoardNumber, 3u);

    CRuxTimInfoLoad tim;
    IFTimInfo* types = tim.RuxTimInfoOpen(0);
    ASSERT_NE(types, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < types->GetModuleCount(); ++i) names.push_back(types->GetModule(i)->GetName());
    EXPECT_NE(std::find(names.begin(), names.end(), "RUX402"), names.end());
    IFTimModule* rux402 = types->GetModuleByName("RUX402");
    ASSERT_NE(rux402, nullptr);
    int moduleType = rux402->GetInt("TimType", 0);

    g_board = m_drv->RuxOpenBoard(0);
    ASSERT_NE(g_board, nullptr);
    g_board->Init();
    m_engine = FlashFpgaOpen(PortWrite, PortRead, PortCancel);
    ASSERT_NE(m_engine, nullptr);
    m_engine->SetProgressCallback(AllowEverything, nullptr);

    std::string file = std::string(RUX_SOURCE_DIR) + "/data/bitstreams/loopback_rux402.bit";
    FlashBlockEntry entry{};
    entry.nType = 0;
    entry.nPosition = 1;
    entry.nAddrMode = AddrModeBasic;
    entry.nVerMajor = 1;
    std::snprintf(entry.szFileName, sizeof entry.szFileName, "%s", file.c_str());
    std::snprintf(entry.szComment, sizeof entry.szComment, "%s", "loopback");
    ASSERT_NO_THROW(m_engine->Program(&entry, moduleType));

    FlashTableHeader header{};
    m_engine->GetHeader(&header);
    EXPECT_EQ(header.nMagic, kFlashTableMagic);
    EXPECT_EQ(header.nModuleType, static_cast<uint32_t>(moduleType));
    ASSERT_EQ(header.nEntryCount, 1u);
    FlashBlockEntry stored{};
    m_engine->GetBlock(0, &stored);
    EXPECT_EQ(stored.nAddress, kRuxImageSlotSize);  // position 1 of 8 MiB steps
    uint32_t fileCrc = m_engine->GetFileCrc(file.c_str());
    EXPECT_EQ(stored.nCrc, fileCrc);

    // The bytes in the flash, read back over the port, are the file's stored form.
    std::vector<uint8_t> back(stored.nByteCount);
    ASSERT_EQ(PortRead(stored.nAddress, back.data(), static_cast<int>(back.size())), 0);
    CCrc crc;
    EXPECT_EQ(crc.Compute(back.data(), static_cast<int>(back.size())), fileCrc);

    // Configuring the FPGA from that slot finds the same bitstream.
    ASSERT_EQ(g_board->WriteRegister(kRuxRegionConfig, kRuxRegImage, stored.nAddress >> 23), 0);
    ASSERT_EQ(g_board->WriteRegister(kRuxRegionConfig, kRuxRegControl, kRuxControlConfigure), 0);
    char crcText[32];
    std::snprintf(crcText, sizeof crcText, "crc = 0x%08X\n", fileCrc);
    std::string state = ReadText(m_dir / "images" / "rux402.img.fpga");
    EXPECT_NE(state.find("status = configured\n"), std::string::npos) << state;
    EXPECT_NE(state.find(crcText), std::string::npos) << state;
    tim.RuxTimInfoClose(types);
}

// A chip that never finishes, or that gives up on its own time limit, set in the
// bench file: the engine's program fails with the reason instead of hanging or
// reporting success, and the table is left without the block.
TEST_F(BenchEndToEnd, ChipFaultsOfTheBenchEndTheEnginesProgram) {
    struct Case {
        const char* key;
        const char* status;  // the engine's status text afterwards
    } cases[] = {
        {"stuck_busy = yes\n", "Device busy"},
        {"time_limit = yes\n", "Time limits exceeded"},
    };
    static const FlashFpgaClock clock{&SteppingMs, &SkipMs};
    FlashFpgaSetClock(&clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        m_dir = TestFolder();
        m_bench = m_dir / "test.bench";
        WriteText(m_bench, Carrier("a", c.key, 24));
        setenv("RUX_BENCH", m_bench.c_str(), 1);
        m_drv = std::make_unique<CRuxDrvLoad>();
        ASSERT_EQ(m_drv->RuxOpen(), 0);
        g_board = m_drv->RuxOpenBoard(0);
        ASSERT_NE(g_board, nullptr);
        g_board->Init();
        m_engine = FlashFpgaOpen(PortWrite, PortRead, PortCancel);
        ASSERT_NE(m_engine, nullptr);
        m_engine->SetProgressCallback(AllowEverything, nullptr);

        const std::string file = (m_dir / "block.dat").string();
        WriteText(file, std::string(1000, 'k'));
        FlashBlockEntry entry{};
        entry.nType = 1;
        entry.nPosition = 1;
        entry.nAddrMode = AddrModeBasic;
        std::snprintf(entry.szFileName, sizeof entry.szFileName, "%s", file.c_str());
        EXPECT_THROW(m_engine->Program(&entry, 402), RUXExc);
        EXPECT_NE(std::string(m_engine->GetStatusText()).find(c.status), std::string::npos)
            << m_engine->GetStatusText();

        FlashFpgaClose(m_engine);
        m_engine = nullptr;
        g_board = nullptr;
        m_drv->RuxClose();
        m_drv.reset();
    }
    FlashFpgaSetClock(nullptr);
}

}  // namespace
