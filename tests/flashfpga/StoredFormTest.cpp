// How files become the bytes stored in the flash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuxExc.h"
#include "StoredForm.h"
#include "TempDir.h"

using namespace rux::flash;

namespace {

// Calls twice. With no buffer, the call returns 1 and writes the needed size into size. The second
// call fills a buffer of that size and returns 0.
std::vector<uint8_t> Stored(const std::string& file) {
    uint32_t size = 0;
    EXPECT_EQ(ReadStoredForm(file.c_str(), nullptr, size), 1);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(ReadStoredForm(file.c_str(), out.data(), size), 0);
    return out;
}

// Offers a 16-byte buffer only when withBuffer is set, and returns the code of the RUXExc raised,
// or 0 if none is.
uint32_t RaisedCode(const std::string& file, bool withBuffer) {
    uint8_t buffer[16];
    uint32_t size = withBuffer ? sizeof buffer : 0;
    try {
        ReadStoredForm(file.c_str(), withBuffer ? buffer : nullptr, size);
    } catch (const RUXExc& e) {
        return e.nError;
    }
    return 0;
}

// Each byte maps to the byte with its bit order reversed: 0x35 = 00110101 becomes 10101100 = 0xAC.
// Palindromic bytes such as 0xA5 and 0xFF map to themselves.
TEST(StoredForm, BitOrderIsReversedPerByte) {
    const std::pair<uint8_t, uint8_t> cases[] = {
        {0x01, 0x80}, {0x0F, 0xF0}, {0xFF, 0xFF}, {0x00, 0x00}, {0x02, 0x40}, {0xA5, 0xA5}, {0x35, 0xAC}};
    for (const auto& [in, out] : cases) EXPECT_EQ(kBitReverse[in], out) << int(in);
}

// For a lower-case .bit file, everything before the first 0xFF is dropped, leaving 1000 - 120 =
// 880 data bytes, each bit-reversed. Four 0xBC bytes go in front and 00 BC BC BC goes behind,
// giving 4 + 880 + 4 = 888 bytes.
TEST(StoredForm, BitstreamLosesItsHeaderAndIsFramed) {
    TempDir dir;
    std::vector<uint8_t> file = Pattern(1000);
    file[120] = 0xFF;
    file[121] = 0x01;
    file[500] = 0xFF;  // later markers are data
    const std::string name = dir.File("design.bit", file);

    const std::vector<uint8_t> stored = Stored(name);
    ASSERT_EQ(stored.size(), 888u);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 4), std::vector<uint8_t>(4, 0xBC));
    EXPECT_EQ(std::vector<uint8_t>(stored.end() - 4, stored.end()), (std::vector<uint8_t>{0x00, 0xBC, 0xBC, 0xBC}));
    for (size_t i = 0; i < 880; ++i) ASSERT_EQ(stored[4 + i], kBitReverse[file[120 + i]]) << i;
    // file[121] is 0x01, and reversed it becomes 0x80.
    EXPECT_EQ(stored[5], 0x80);
}

// Only a name ending in lower-case .bit is transformed. Other names, including .BIT and .sbf, are
// copied byte for byte even when they hold 0xFF.
TEST(StoredForm, OtherFilesAreStoredAsTheyAre) {
    TempDir dir;
    const std::vector<uint8_t> header = {0x00, 0x09, 0x0F, 0xF0, 0xFF, 0x01};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"table.dat", {1, 2, 3, 4, 5}},
        {"DESIGN.BIT", header},  // upper case is not a bitstream
        {"boot.sbf", header},
    };
    for (const auto& c : cases) EXPECT_EQ(Stored(dir.File(c.name, c.bytes)), c.bytes) << c.name;
}

// The first 0xFF is at 100, so n = 300 - 100 = 200 and the stored form needs 200 + 8 = 208 bytes.
// A size of 207 returns 1 and sets 208, and a large enough size returns 0 and leaves it unchanged.
TEST(StoredForm, SizeQueryAnswersOnlyWhenTheBufferIsTooSmall) {
    TempDir dir;
    std::vector<uint8_t> file = Pattern(300);
    file[100] = 0xFF;
    const std::string name = dir.File("a.bit", file);
    std::vector<uint8_t> buffer(300);

    uint32_t size = 207;  // one short of n + 8
    EXPECT_EQ(ReadStoredForm(name.c_str(), buffer.data(), size), 1);
    EXPECT_EQ(size, 208u);
    EXPECT_EQ(ReadStoredForm(name.c_str(), buffer.data(), size), 0);
    EXPECT_EQ(size, 208u);
}

TEST(StoredForm, UnreadableFilesRaise) {
    TempDir dir;
    const struct {
        const char* name;
        std::string path;
        bool withBuffer;
        uint32_t code;
    } cases[] = {
        {"bitstream without a 0xFF byte", dir.File("none.bit", Pattern(64)), true, 0xF0007},
        {"empty bitstream", dir.File("empty.bit", {}), true, 0xF0007},
        {"missing file", (dir.Path() / "missing.dat").string(), true, 0xF0007},
        {"missing bitstream", (dir.Path() / "missing.bit").string(), true, 0xF0007},
        {"a folder", dir.Path().string(), true, 0xF0007},
        {"empty data file needs a buffer", dir.File("empty.dat", {}), false, 0xF0006},
    };
    // A file that cannot be opened, or a bitstream holding no 0xFF, raises 0xF0007. An empty data
    // file queried without a buffer raises 0xF0006.
    for (const auto& c : cases) EXPECT_EQ(RaisedCode(c.path, c.withBuffer), c.code) << c.name;

    uint32_t size = 0;
    try {
        ReadStoredForm(nullptr, nullptr, size);
        ADD_FAILURE() << "a null name must raise";
    } catch (const RUXExc& e) {
        EXPECT_EQ(e.nError, 0xF0006u);
    }
}

// DataOffset is the index of the first 0xFF and DataSize counts the bytes from there to the end,
// so {1, 0xFF, 0xFF} gives offset 1 and size 2.
TEST(StoredForm, DataOffsetIsTheFirstMarkerByte) {
    TempDir dir;
    const struct {
        std::vector<uint8_t> bytes;
        uint64_t offset;
    } cases[] = {{{0xFF, 1, 2}, 0}, {{1, 2, 0xFF}, 2}, {{1, 0xFF, 0xFF}, 1}};
    for (const auto& c : cases) {
        CSBFManage reader;
        ASSERT_TRUE(reader.Open(dir.File("x.bit", c.bytes).c_str()));
        EXPECT_EQ(reader.DataOffset(), c.offset);
        EXPECT_EQ(reader.DataSize(), c.bytes.size() - c.offset);
    }
}

}  // namespace
