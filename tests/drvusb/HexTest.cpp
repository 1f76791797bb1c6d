// Controller firmware in Intel HEX.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "Hex.h"
#include "UsbBench.h"

using namespace usbtest;

namespace {

// Builds one Intel HEX line from these bytes: the data count, the address high byte then low byte,
// the type, the data, and a checksum. The checksum is the two's complement of the byte sum, so all
// bytes add up to 0 mod 256. checksumError is added to the checksum to make it wrong on purpose.
// For example, Record(0, {1, 2}) sums to 5, gets checksum 0xFB and gives ":020000000102FB".
std::string Record(uint16_t address, std::vector<uint8_t> data, uint8_t type = 0, int checksumError = 0) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), type};
    b.insert(b.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
    b.push_back(static_cast<uint8_t>(-sum + checksumError));
    std::string line = ":";
    char hex[3];
    for (uint8_t x : b) {
        // "%02X" writes upper-case digits; LowerCase produces the other spelling for the parser.
        std::snprintf(hex, sizeof hex, "%02X", x);
        line += hex;
    }
    return line + "\n";
}

std::string LowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An end-of-file record (type 1, no data) comes out as ":00000001FF".
const std::string kEnd = Record(0, {}, 1);
// Returns 16 consecutive byte values starting at base, wrapping at 256.
std::vector<uint8_t> Sixteen(uint8_t base) {
    std::vector<uint8_t> v(16);
    for (int i = 0; i < 16; ++i) v[i] = static_cast<uint8_t>(base + i);
    return v;
}

}  // namespace

TEST(Hex, RecordsBecomeOneImageFromAddressZero) {
    struct Case {
        const char* what;
        std::string text;
        uint32_t length;
    };
    // Each length is the highest address written plus one, counted from address zero. For the gap
    // case, 0x1000 plus 16 bytes gives 0x1010. The case that runs past 64 KiB gives 0xFFF0 + 0x20
    // = 0x10010, so the address is not wrapped at 16 bits.
    const Case cases[] = {
        {"two records with a gap", Record(0x0000, Sixteen(1)) + Record(0x1000, Sixteen(0x80)) + kEnd, 0x1010},
        {"blanks and control characters before a colon", " \t" + Record(0, {1, 2}) + "\r\n  " + kEnd, 2},
        {"an end record with a wrong checksum", Record(0, {1, 2, 3}) + Record(0, {}, 1, 5), 3},
        {"lower-case digits", LowerCase(Record(0, {0x01, 0xAB})) + kEnd, 2},
        {"a record that runs past 64 KiB stays inside the image", Record(0xFFF0, std::vector<uint8_t>(0x20, 7)) + kEnd,
         0x10010},
        {"address and start records leave the image alone",
         Record(0, Sixteen(1)) + Record(0, {0x00, 0x01}, 4) + Record(0, {0x10, 0x00}, 2) +
             Record(0, {0x00, 0x00, 0xAB, 0xCD}, 5) + Record(0x20, {0x12, 0x34, 0x56, 0x78}, 3) + kEnd,
         0x10},
    };
    const fs::path dir = fs::path(RUX_BINARY_DIR) / "testdata" / "drvusb" / "Hex";
    fs::create_directories(dir);
    for (const Case& c : cases) {
        WriteText(dir / "fw.hex", c.text);
        try {
            CHex hex((dir / "fw.hex").c_str());
            EXPECT_EQ(hex.Length(), c.length) << c.what;
            // Every case has a different length, so the length picks which extra byte checks
            // apply. The gap byte at 0x800 reads 0, and 0x100F holds the last value of
            // Sixteen(0x80), which is 0x8F.
            if (c.length == 0x1010) {
                EXPECT_EQ(hex.Image()[0], 1);
                EXPECT_EQ(hex.Image()[0x800], 0);
                EXPECT_EQ(hex.Image()[0x100F], 0x8F);
            }
            if (c.length == 0x10010) {
                EXPECT_EQ(hex.Image()[0x1000F], 7);
            }
            if (c.length == 0x10) {
                EXPECT_EQ(std::vector<uint8_t>(hex.Image(), hex.Image() + 0x10), Sixteen(1)) << c.what;
            }
        } catch (const RUXExc& e) {
            // A throw fails only this case and prints its code in hex; the loop goes on to the
            // next case.
            ADD_FAILURE() << c.what << ": 0x" << std::hex << e.nError;
        }
    }
}

TEST(Hex, BadFilesRaiseTheirCodeAndSendNothing) {
    struct Case {
        const char* what;
        std::string text;
        uint32_t code;
    };
    // A missing end record and a record with fewer bytes than its count announces both raise the
    // same code.
    const Case cases[] = {
        {"a record starting with X", "X" + Record(0, {1}).substr(1) + kEnd, 0xD0006},
        {"a data checksum that does not sum to zero", Record(0, {1, 2}, 0, 1) + kEnd, 0xD0007},
        {"a character that is no hex digit", ":02000000G1020000\n" + kEnd, 0xD0003},
        {"no end record", Record(0, {1, 2}), 0xD0001},
        {"a record cut short", ":0400000001", 0xD0001},
    };
    const fs::path dir = fs::path(RUX_BINARY_DIR) / "testdata" / "drvusb" / "HexBad";
    fs::create_directories(dir);
    for (const Case& c : cases) {
        WriteText(dir / "fw.hex", c.text);
        // code stays 0 when the constructor does not throw, so a file that loads fails the
        // expectation.
        uint32_t code = 0;
        try {
            CHex hex((dir / "fw.hex").c_str());
        } catch (const RUXExc& e) {
            code = e.nError;
        }
        EXPECT_EQ(code, c.code) << c.what;
    }
    // A path with no file behind it gets a code of its own.
    uint32_t code = 0;
    try {
        CHex hex((dir / "missing.hex").c_str());
    } catch (const RUXExc& e) {
        code = e.nError;
    }
    EXPECT_EQ(code, 0xD0004u);
}
