// DSP application files: sent as they are, or walked record by record with the
// root processor check and the network report of the DSP network behind the carrier.
#include <gtest/gtest.h>

#include "UsbBench.h"

using namespace usbtest;

namespace {

class Application : public UsbBenchTest {
protected:
    // Each call writes a fresh file named by the running counter (app0.app, app1.app, ...), so a
    // loop that loads several files in one test never overwrites one still in use.
    fs::path App(const std::vector<uint8_t>& bytes) {
        const fs::path file = m_dir / ("app" + std::to_string(m_files++) + ".app");
        WriteBytes(file, bytes);
        return file;
    }

    // 0 when it booted, else the raised code; the text goes to m_text.
    uint32_t Load(CHwUsb* board, const fs::path& file) {
        // Cleared first so that a load that succeeds after a failed one leaves an empty text,
        // which the boot case compares against "".
        m_text.clear();
        try {
            board->LoadApplication(file.c_str(), 0);
        } catch (const RUXExc& e) {
            m_text = e.szMessage;
            // The raised code is returned as is; the tests treat 0 as "booted", so this relies on
            // no raised error carrying code 0.
            return e.nError;
        }
        return 0;
    }

    // Concatenates the parts in the order given, so record groups can be written apart and read as
    // one file.
    static std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    // Root check for type 200, header of one word, one network record, the end
    // record, a code record, one that asks for an acknowledgement, and the start.
    static std::vector<uint8_t> CheckedApp() {
        return Join({Words({0xCC000004, 200}), Words({0xBBBB0001}), Words({4, 0x11, 0xAABBCCDD}), Words({0, 0}),
                     Words({1, 0x1000, 8, 0, 0x01020304, 0x05060708}), Words({0, 0x80000000, 0, 0}),
                     Words({0, 0, 0, 0})});
    }

    // Counts the files written by this fixture so far; it only grows, which keeps the names from
    // App unique within a test.
    int m_files = 0;
    std::string m_text;
};

}  // namespace

// A file that does not start with the header word is passed through: the bytes logged on the way
// out must equal the file exactly, with nothing added or dropped.
TEST_F(Application, FileWithoutHeaderGoesOutUnchangedAndWhole) {
    StartBench();
    CHwUsb* board = Board();
    // Two flash bus writes of the read-array command: harmless where they land.
    const std::vector<uint8_t> bytes = Words({0x100, 0xF0, 0x200, 0xF0, 0x300});
    // Cleared so that only bytes sent by this load are compared.
    Carrier().ClearOutLog();
    EXPECT_EQ(Load(board, App(bytes)), 0u);
    EXPECT_EQ(Carrier().OutLog(), bytes);
}

TEST_F(Application, RootCheckAndNetworkReport) {
    struct Case {
        const char* keys;
        uint32_t code;
        const char* text;
    };
    // The first case, with no bench keys, is the one that boots; the last has code 0x60004 with an
    // empty text, so a network failure with no report gives no message.
    const Case cases[] = {
        {"", 0, ""},
        {"dsp_root = nak\n", 0x60002, "The root processor did not respond."},
        {"dsp_root = silent\n", 0x60002, "The root processor did not respond."},
        {"dsp_root = nak\ndsp_root_type = 201\n", 0x60003,
         "Root processor is the wrong type.\nRUX200 was expected but RUX201 was found."},
        {"dsp_network = not_responding\ndsp_link = 2\ndsp_names = ROOT,NODE1\n", 0x60004,
         "Processor NODE1, connected to link 2 of processor ROOT, is not responding."},
        {"dsp_network = wrong_type\ndsp_link = 1\ndsp_expected_type = 200\ndsp_found_type = 201\n", 0x60004,
         "Processor DSP1, connected to link 1 of processor DSP0, is the wrong type.\nRUX200 was expected but RUX201 "
         "was found."},
        {"dsp_network = other\n", 0x60004, ""},
    };
    for (const Case& c : cases) {
        // The bench is built again for each case, so each case's keys take effect from a new
        // carrier.
        StartBench(c.keys);
        CHwUsb* board = Board();
        EXPECT_EQ(Load(board, App(CheckedApp())), c.code) << c.keys;
        EXPECT_EQ(m_text, c.text) << c.keys;
        if (c.code == 0) {
            EXPECT_TRUE(Carrier().DspStarted());
            const auto words = Carrier().DspWords();
            // Guards the indexing below: with fewer than three words, words[2] would read out of
            // range.
            ASSERT_GE(words.size(), 3u);
            EXPECT_EQ(words[0], 0xCC000002u);  // the check goes out as asked for
            EXPECT_EQ(words[2], 0xBBBB0001u);
        }
        // Boards are released, the backend is unregistered and then destroyed, so the next
        // StartBench starts from nothing.
        m_boards.clear();
        rux::usb::SetUsbBackend(nullptr);
        m_backend.reset();
    }
}

TEST_F(Application, BrokenFilesStopBeforeReadingPastTheirEnd) {
    StartBench();
    CHwUsb* board = Board();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t code;
    };
    // By the table, a header of zero words gives 0x60005, a count that is no multiple of 4 gives
    // 0x60006, and anything that reaches past the end of the file gives 0x60007.
    const Case cases[] = {
        {"a header of no words", Words({0xBBBB0000, 0, 0}), 0x60005},
        {"header words beyond the end", Words({0xBBBB0004, 1}), 0x60007},
        {"a network count that is no multiple of 4", Words({0xBBBB0001, 6, 0, 1, 2}), 0x60006},
        {"a network record past the end", Words({0xBBBB0001, 16, 0, 1}), 0x60007},
        {"no end record", Words({0xBBBB0001, 4, 0, 1}), 0x60007},
        {"a code record past the end", Join({Words({0xBBBB0001, 0, 0}), Words({1, 0, 64, 0, 1, 2})}), 0x60007},
        {"half a code record", Join({Words({0xBBBB0001, 0, 0}), Words({1, 0})}), 0x60007},
        {"a code count that is no multiple of 4", Join({Words({0xBBBB0001, 0, 0}), Words({1, 0, 3, 0, 1})}),
         0x60006},
        {"a root check without its type", Words({0xCC000004}), 0x60007},
    };
    for (const Case& c : cases) {
        // Each case starts from a reset board, so a load stopped halfway in one case cannot affect
        // the next.
        board->Reset();
        EXPECT_EQ(Load(board, App(c.bytes)), c.code) << c.what;
    }
    // A file that cannot be opened raises 0x10001, not one of the 0x6000x codes that the record
    // walk raises.
    EXPECT_EQ(Load(board, m_dir / "missing.app"), 0x10001u);
}

TEST_F(Application, NetworkReportLongerThanItsBufferIsRefused) {
    // The names are 50 and 30 characters, 81 with the comma, so the "not responding" report built
    // from them cannot fit in 80 bytes.
    StartBench("dsp_network = not_responding\ndsp_names = " + std::string(50, 'A') + "," + std::string(30, 'B') +
               "\n");
    CHwUsb* board = Board();
    EXPECT_EQ(Load(board, App(CheckedApp())), 0x60004u);
    // Only a part of the message is matched, and the full text is printed when it is missing.
    EXPECT_NE(m_text.find("longer than 80 bytes"), std::string::npos) << m_text;
}
