// COFF executables booted through a carrier: the relocating stream with its
// boot loader placed in the module's memory map, and the boot-table stream.
#include <gtest/gtest.h>

#include "UsbBench.h"

using namespace usbtest;

namespace {

// One section to put in an image: its load address, its size in bytes and the flags written into
// its header (0x10 is used below for a section that loads nothing).
struct SectionSpec {
    uint32_t address;
    uint32_t size;
    uint32_t flags = 0;
};

// Writes v little-endian at b[at]; there is no bounds check, so callers stay inside the buffer.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// An executable image: file header, optional header with the entry point, one
// section header for each section given, then the data of each (byte i of a section is i & 0xFF).
std::vector<uint8_t> CoffImage(const std::vector<SectionSpec>& sections, uint32_t entry = 0x1234, uint16_t flags = 2,
                          uint16_t optional = 28) {
    // A 22-byte file header, a 28-byte optional header and 48 bytes for each section header;
    // section data follows. Two sections give 22 + 28 + 96 = 146 bytes of headers.
    const size_t headers = 22 + 28 + 48 * sections.size();
    size_t total = headers;
    for (const auto& s : sections) total += s.size;
    std::vector<uint8_t> b(total, 0);
    // The file header holds 0x00C2 at offset 0, the section count at 2, the optional header size
    // at 16 and the flags at 18; the tests use 2 as "executable".
    Put16(b, 0, 0x00C2);
    Put16(b, 2, static_cast<uint16_t>(sections.size()));
    Put16(b, 16, optional);
    Put16(b, 18, flags);
    // The entry point sits 16 bytes into the optional header, which begins right after the 22-byte
    // file header.
    Put32(b, 22 + 16, entry);
    size_t data = headers;
    for (size_t i = 0; i < sections.size(); ++i) {
        // Section header i starts at 50 + 48·i, with the address at +8, the size at +16, the file
        // offset of its data at +20 and the flags at +40.
        const size_t h = 50 + 48 * i;
        Put32(b, h + 8, sections[i].address);
        Put32(b, h + 16, sections[i].size);
        Put32(b, h + 20, static_cast<uint32_t>(data));
        Put32(b, h + 40, sections[i].flags);
        // Byte k of each section is k & 0xFF, so the tests can predict words: the bytes at
        // 0x3FFFC..0x3FFFF, FC FD FE FF, read as the word 0xFFFEFDFC.
        for (uint32_t k = 0; k < sections[i].size; ++k) b[data + k] = static_cast<uint8_t>(k);
        data += sections[i].size;
    }
    return b;
}

// Keeps each (kind, value) pair it receives, in order, so a test can compare the whole sequence.
class ProgressNotes final : public IFLoadProgress {
public:
    void Progress(int kind, int value) override { seen.emplace_back(kind, value); }
    std::vector<std::pair<int, int>> seen;
};

class Coff : public UsbBenchTest {
protected:
    // Gives 0 when the image was sent, else the raised code; bootTable picks the boot-table stream
    // over the relocating one.
    uint32_t Boot(bool bootTable, const std::vector<uint8_t>& image, const char* type = nullptr,
                  IFLoadProgress* progress = nullptr) {
        try {
            m_board->LoadCoffImage(bootTable, image.data(), static_cast<int>(image.size()), type, progress);
        } catch (const RUXExc& e) {
            return e.nError;
        }
        return 0;
    }

    // Must run before a test uses m_board: RUX_TIM_PATH is set before StartBench so the bench can
    // find the USBTEST module type.
    void Start() {
        // A module type of our own: a small internal block and one external block
        // whose top is not a multiple of 32.
        fs::create_directories(m_dir / "tim");
        // The external block runs from 0x80000000 for 0x8010 bytes, so its top is 0x80008010.
        WriteText(m_dir / "tim" / "USBTEST.tim",
                  "[Module]\nName = USBTEST\nTimType = 77\n[Memory0]\nName = IRAM\nType = internal\nStart = 0\n"
                  "Length = 0x10000\n[Memory1]\nName = SDRAM\nType = external\nStart = 0x80000000\n"
                  "Length = 0x8010\n");
        setenv("RUX_TIM_PATH", (m_dir / "tim").c_str(), 1);
        StartBench();
        m_board = Board();
    }

    CHwUsb* m_board = nullptr;
};

}  // namespace

TEST_F(Coff, LargeSectionGoesOutInPiecesWithAdvancingAddresses) {
    Start();
    ProgressNotes progress;
    // The first section is 0x50000 bytes; it goes out as a piece of 0x3FFFC bytes and one of
    // 0x10004 (together 0x50000), each with a count and an address word. The empty section and the
    // 0x10 section add nothing.
    const std::vector<uint8_t> image = CoffImage({{0x00010000, 0x50000}, {0, 0}, {0x200, 16, 0x10}}, 0xABCD);
    ASSERT_EQ(Boot(false, image, nullptr, &progress), 0u);
    const auto w = Carrier().DspWords();
    // The two header words, two words plus data for each piece, and two closing words: 0 and then
    // the entry point.
    ASSERT_EQ(w.size(), 2u + 2 + 0x3FFFC / 4 + 2 + 0x10004 / 4 + 2);
    EXPECT_EQ(w[0], 0xBBBB0002u);
    EXPECT_EQ(w[1], 0u);  // no module type: no boot loader address
    EXPECT_EQ(w[2], 0x3FFFCu);
    EXPECT_EQ(w[3], 0x00010000u);
    // The index of the second piece's count: four words before the first piece's data, plus that
    // data.
    const size_t second = 4 + 0x3FFFC / 4;
    EXPECT_EQ(w[second], 0x10004u);
    EXPECT_EQ(w[second + 1], 0x00010000u + 0x3FFFC);
    EXPECT_EQ(w[second + 2], 0xFFFEFDFCu);  // data continues where the first piece stopped
    EXPECT_EQ(w[w.size() - 2], 0u);
    EXPECT_EQ(w.back(), 0xABCDu);
    // The empty and the no-load sections count for nothing.
    EXPECT_EQ(progress.seen, (std::vector<std::pair<int, int>>{{1, 100}}));
}

TEST_F(Coff, BootLoaderSitsAtTheTopOfTheLastBlockWithRoomAndStaysInIt) {
    Start();
    const std::vector<uint8_t> image = CoffImage({{0x80000000, 0x100}, {0x100, 0x40}});
    // 0x80008010 − 0x1020 = 0x80006FF0; the next multiple of 32, 0x80007000, would end 0x10 bytes
    // past the top, so the expected address is 0x80006FE0.
    ASSERT_EQ(Boot(false, image, "USBTEST"), 0u);
    // The top of the external block is 0x80008010: 0x1020 bytes below it, then up to
    // a multiple of 32 that still ends inside the block.
    EXPECT_EQ(Carrier().DspWords()[1], 0x80006FE0u);
}

TEST_F(Coff, MemoryMapRefusesWhatDoesNotFit) {
    Start();
    struct Case {
        const char* what;
        std::vector<SectionSpec> sections;
        const char* type;
        uint32_t code;
    };
    // 0xFFF0 + 0x20 runs past the internal top of 0x10000. In the third case only 0x8010 − 0x7800
    // = 0x810 and 0x10000 − 0xF800 = 0x800 bytes are left, both under 0x1020.
    const Case cases[] = {
        {"a section outside every block", {{0x40000000, 0x10}}, "USBTEST", 0x30005},
        {"a section across two blocks", {{0xFFF0, 0x20}}, "USBTEST", 0x30005},
        {"no room left for the boot loader", {{0x80000000, 0x7800}, {0, 0xF800}}, "USBTEST", 0x30007},
        {"an unknown module type", {{0, 4}}, "RUX999", 0x30008},
    };
    for (const Case& c : cases) {
        m_board->Reset();
        Carrier().ClearOutLog();
        EXPECT_EQ(Boot(false, CoffImage(c.sections), c.type), c.code) << c.what;
        // Every refusal comes before any byte is sent.
        EXPECT_TRUE(Carrier().OutLog().empty()) << c.what;
    }
}

TEST_F(Coff, BadImagesAreRefusedBeforeAnythingIsSent) {
    Start();
    // The header is made to claim 40 sections, far more than the file holds; dataBeyond points its
    // section data near 0x7FFFFFF0.
    std::vector<uint8_t> countBeyond = CoffImage({{0, 8}});
    Put16(countBeyond, 2, 40);
    std::vector<uint8_t> dataBeyond = CoffImage({{0, 8}});
    Put32(dataBeyond, 50 + 20, 0x7FFFFFF0);
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        uint32_t code;
    };
    const Case cases[] = {
        {"shorter than its file header", std::vector<uint8_t>(10, 0), 0x30002},
        {"no optional header", CoffImage({{0, 8}}, 0, 2, 0), 0x30003},
        {"an optional header of another size", CoffImage({{0, 8}}, 0, 2, 30), 0x30002},
        {"section headers beyond the end", countBeyond, 0x30002},
        {"section data beyond the end", dataBeyond, 0x30002},
        {"not executable", CoffImage({{0, 8}}, 0, 0), 0x30004},
    };
    for (const Case& c : cases) {
        Carrier().ClearOutLog();
        EXPECT_EQ(Boot(false, c.image), c.code) << c.what;
        // Both streams refuse the same bad image with the same code and send nothing.
        EXPECT_EQ(Boot(true, c.image), c.code) << c.what;
        EXPECT_TRUE(Carrier().OutLog().empty()) << c.what;
    }
    uint32_t code = 0;
    try {
        m_board->LoadCoffFile((m_dir / "missing.out").c_str(), nullptr, nullptr);
    } catch (const RUXExc& e) {
        code = e.nError;
    }
    // A file that cannot be opened raises 0x30001.
    EXPECT_EQ(code, 0x30001u);
}

TEST_F(Coff, BootTableStreamPadsSectionsToWholeWords) {
    Start();
    const std::vector<uint8_t> image = CoffImage({{0x80000000, 6}}, 0x80000040);
    ASSERT_EQ(Boot(true, image, "USBTEST"), 0u);
    // The 6-byte section goes out with a count of 8: bytes 00..05 fill the word 0x03020100 and the
    // word 0x00000504, whose top two bytes are padding.
    EXPECT_EQ(Carrier().DspWords(), (std::vector<uint32_t>{0x00003779, 0x3E39FFF0, 0x3E39FFF0, 1, 0x80000040, 0, 8,
                                                            0x80000000, 0x03020100, 0x00000504, 0}));
}
