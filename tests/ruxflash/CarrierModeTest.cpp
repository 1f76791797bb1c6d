/*
 * Runs ruxflash's carrier commands (list, program, verify, erase, select and show) as a child
 * process against a bench with one simulated PCI carrier, and checks their output, exit codes and
 * the bytes left in the carrier's flash image. The fixture builds a fresh folder per test with the
 * bench file and an empty fake sysfs tree. Run points the tool at both through environment
 * variables, prefixed by extraEnvironment, which the USB tests set before calling Run. Exit 0
 * means success, 1 a failed request and 2 a bad command line.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RunRuxflash.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPartitionStep = 0x800000;  // partition n starts at n x 8 MiB

// ruxflash run as a user runs it, on a bench of one PCI carrier (type 14,
// version 2: switched through its configuration registers) in a temporary folder.
class CarrierMode : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name plus the process id keeps concurrent runs of the same test from sharing a
        // folder.
        dir = fs::path(RUX_BINARY_DIR) / "tmp" / "ruxflash-carrier" /
              (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        // The empty devices folder sits under ./sys, where RUX_SYSFS_ROOT points;
        // FailuresSayTheirCause adds a device to it.
        fs::create_directories(dir / "sys/bus/pci/devices");
        // size_exponent 25 gives a 32 MiB flash, and the zero times make every erase and program
        // instant.
        std::ofstream(dir / "test.bench") << "[bench]\nlog = bench.log\n\n"
                                             "[a]\nbus = pci\nname = Korvella RUX412\ntype = 14\nboard = 2\n"
                                             "version = 0x0201\nimage = a.img\nsize_exponent = 25\n"
                                             "program_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n";
    }
    void TearDown() override {
        // A failed test's folder is kept for inspection.
        if (!HasFailure()) fs::remove_all(dir);
    }

    Result Run(const std::vector<std::string>& args) {
        // extraEnvironment comes first, and each pair ends with a space, so it joins the fixed
        // variables cleanly.
        return RunRuxflash(dir, extraEnvironment + "HOME=. XDG_CONFIG_HOME=./cfg XDG_RUNTIME_DIR=. " +
                                    "RUX_REGISTRY=./registry.reg RUX_SYSFS_ROOT=./sys RUX_BENCH=./test.bench ",
                           args);
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Returns the absolute path, which program and verify receive unchanged.
        return (dir / name).string();
    }

    std::vector<uint8_t> ImageBytes(uint32_t at, size_t count) {
        std::ifstream in(dir / "a.img", std::ios::binary);
        // Partition n starts at n x kPartitionStep in the image.
        in.seekg(at);
        std::vector<uint8_t> b(count);
        in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(count));
        return b;
    }

    fs::path dir;
    std::string extraEnvironment;  // "NAME=value " pairs for the tool
};

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> b(size);
    // i * 13 alone repeats every 256 bytes; the i >> 8 term shifts the pattern every 256 bytes so
    // it does not repeat.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    return b;
}

TEST_F(CarrierMode, ProgramsVerifiesAndErasesAPartition) {
    const Result list = Run({"carrier", "list", "--json"});
    ASSERT_EQ(list.exit, 0) << list.err;
    // The JSON list gives each carrier's index, bus, type and name.
    EXPECT_NE(list.out.find(R"({"index": 0, "bus": "pci", "type": 14, "name": "Korvella RUX412"})"), std::string::npos)
        << list.out;

    const std::vector<uint8_t> data = Pattern(3000);
    const std::string file = Write("good.dat", data);
    Result r = Run({"carrier", "program", "0", file, "--partition", "2", "--version", "1.4", "--comment", "rev C"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The 3000 bytes land at the start of partition 2, at 2 x 8 MiB = 0x01000000.
    EXPECT_EQ(ImageBytes(2 * kPartitionStep, data.size()), data);

    r = Run({"carrier", "show", "0", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find(R"("partition": 2)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("version": "1.4")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("comment": "rev C")"), std::string::npos) << r.out;

    r = Run({"carrier", "verify", "0", file, "--partition", "2"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("partition 2 matches"), std::string::npos) << r.out;

    // A file that differs from byte 1700 on: the address is the flash address.
    std::vector<uint8_t> other = data;
    // XOR with 0x5A changes every byte from 1700 on.
    for (size_t i = 1700; i < other.size(); ++i) other[i] ^= 0x5A;
    r = Run({"carrier", "verify", "0", Write("other.dat", other), "--partition", "2", "--json"});
    EXPECT_EQ(r.exit, 1) << r.err;
    // The first difference is 0x01000000 + 1700 (0x6A4) = 0x010006A4, a flash address rather than
    // an offset in the file.
    EXPECT_NE(r.out.find(R"("match": false, "firstDifference": "0x010006A4")"), std::string::npos) << r.out;

    // An occupied partition is only replaced when asked to.
    r = Run({"carrier", "program", "0", Write("other.dat", other), "--partition", "2"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("partition 2 is in use"), std::string::npos) << r.err;
    // The refused program left the old data in place.
    EXPECT_EQ(ImageBytes(2 * kPartitionStep, data.size()), data);
    r = Run({"carrier", "program", "0", dir / "other.dat", "--partition", "2", "--replace"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ImageBytes(2 * kPartitionStep, other.size()), other);

    r = Run({"carrier", "erase", "0", "--partition", "2", "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "{\"erased\": \"partition\", \"partition\": 2}\n");
    // After the erase, the start of partition 2 reads back as erased bytes.
    EXPECT_EQ(ImageBytes(2 * kPartitionStep, 16), std::vector<uint8_t>(16, 0xFF));
    r = Run({"carrier", "verify", "0", file, "--partition", "2"});
    EXPECT_EQ(r.exit, 1);
    // Once erased, partition 2 no longer exists, and verify says so in exactly this one line.
    EXPECT_EQ(r.err, "ruxflash: no partition 2 on the carrier\n");
}

// A 16 MiB carrier restarted through sysfs after a switch (type 16, version 3):
// every failure is one line on standard error that names its cause, nothing is
// written, and the switch's device reports stay out of the JSON.
TEST_F(CarrierMode, FailuresSayTheirCauseInOneLine) {
    // Overwrites the default bench before any Run: type 16, version 0x0301, and size_exponent 24,
    // which is a 16 MiB flash.
    std::ofstream(dir / "test.bench") << "[bench]\nlog = bench.log\n\n"
                                         "[a]\nbus = pci\nname = Korvella RUX412\ntype = 16\nboard = 2\n"
                                         "version = 0x0301\nimage = a.img\nsize_exponent = 24\n"
                                         "program_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n";
    const fs::path carrier = dir / "sys/bus/pci/devices/0000:02:00.0";
    // The fake device gets a driver/unbind file and identity files, and drivers_probe exists, so
    // the restart through sysfs writes into plain files the test can read.
    fs::create_directories(carrier / "driver");
    std::ofstream(carrier / "driver/unbind");
    for (auto [name, value] : {std::pair{"vendor", "0x4144"}, {"device", "0x0010"}, {"subsystem_vendor", "0x0105"},
                               {"subsystem_device", "0x0000"}, {"revision", "0x01"}, {"class", "0x118000"}})
        std::ofstream(carrier / name) << value << "\n";
    std::ofstream(dir / "sys/bus/pci/drivers_probe");

    const std::string data = Write("good.dat", Pattern(3000));
    Write("empty.dat", {});
    Write("text.bit", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'b', 'i', 't', 's', 't', 'r', 'e', 'a', 'm'});
    struct Case {
        std::vector<std::string> args;
        const char* cause;
    } cases[] = {
        {{"carrier", "verify", "0", data, "--partition", "1"}, "ruxflash: no partition 1 on the carrier"},
        {{"carrier", "program", "0", data, "--partition", "3"}, "do not fit below the flash table at 0x00FE0000"},
        {{"carrier", "program", "0", "text.bit", "--partition", "0"}, "ruxflash: text.bit: not a bitstream"},
        {{"carrier", "verify", "0", "text.bit", "--partition", "0"}, "ruxflash: text.bit: not a bitstream"},
        {{"carrier", "program", "0", "empty.dat", "--partition", "0"}, "ruxflash: empty.dat: the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[3] + " --partition " + c.args[5]);
        const Result r = Run(c.args);
        EXPECT_EQ(r.exit, 1) << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
        // The only newline is the last character, so each message is a single line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.err.find("exception"), std::string::npos) << r.err;
        // Failures print nothing on standard output.
        EXPECT_EQ(r.out, "");
    }
    const Result show = Run({"carrier", "show", "0", "--json"});
    // None of the failing cases left a partition behind.
    EXPECT_NE(show.out.find("\"partitions\": []"), std::string::npos) << show.out;

    // A header, a 0xFF byte, then 500 pattern bytes, in the bitstream form described in
    // SelectsTheActivePartition.
    std::vector<uint8_t> bit = {0x00, 0x09, 'h', 'd', 'r', 0x00, 0xFF};
    const std::vector<uint8_t> body = Pattern(500);
    bit.insert(bit.end(), body.begin(), body.end());
    ASSERT_EQ(Run({"carrier", "program", "0", Write("one.bit", bit), "--partition", "1"}).exit, 0);
    const Result select = Run({"carrier", "select", "0", "--partition", "1", "--json"});
    EXPECT_EQ(select.exit, 0) << select.err;
    // The JSON holds only the active partition, with nothing from the device reports.
    EXPECT_EQ(select.out, "{\"activePartition\": 1}\n");
    // After the switch, the device's address was written to drivers_probe.
    EXPECT_EQ(ReadText(dir / "sys/bus/pci/drivers_probe"), "0000:02:00.0");
}

TEST_F(CarrierMode, SelectsTheActivePartition) {
    // A bitstream (header, then the configuration data from the first 0xFF on), so
    // that the FPGA finds its markers and the carrier keeps the partition.
    std::vector<uint8_t> bit = {0x00, 0x09, 'h', 'd', 'r', 0x00, 0xFF};
    const std::vector<uint8_t> data = Pattern(500);
    bit.insert(bit.end(), data.begin(), data.end());
    ASSERT_EQ(Run({"carrier", "program", "0", Write("one.bit", bit), "--partition", "1"}).exit, 0);
    const Result r = Run({"carrier", "select", "0", "--partition", "1"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "active partition: 1\n");
    // The bench log records the reconfiguration to the selected image.
    EXPECT_NE(ReadText(dir / "bench.log").find("reconfiguration to image 1"), std::string::npos);
    const Result show = Run({"carrier", "show", "0"});
    EXPECT_NE(show.out.find("the version word names partition 1"), std::string::npos) << show.out;

    const Result missing = Run({"carrier", "select", "0", "--partition", "3"});
    EXPECT_EQ(missing.exit, 1);
    // Partition 3 is in range but empty, so select fails with 1; partition 4 is refused as usage
    // with 2 in BadCommandLines.
    EXPECT_EQ(missing.err, "ruxflash: select: The partition doesn't exist\n");
}

#ifdef FAKE_USB_DIR
// The test USB carrier (type 7, listed as 107) after the PCI one.
TEST_F(CarrierMode, WorksOnAUsbCarrierToo) {
    // The library search path lists the fake USB library folder before the tool's own bin folder;
    // the fake carrier's image, type and version come from the variables that follow.
    extraEnvironment = "RUX_LIBRARY_PATH=" + Quote(FAKE_USB_DIR ":" RUX_BINARY_DIR "/bin") +
                       " RUX_FAKE_USB_IMAGE=./usb.img RUX_FAKE_USB_TYPE=7 RUX_FAKE_USB_VERSION=0x0201 ";
    const Result list = Run({"carrier", "list"});
    ASSERT_EQ(list.exit, 0) << list.err;
    // The USB carrier gets index 1, after the PCI carrier at 0, and its type 7 is listed as 107.
    EXPECT_NE(list.out.find("1      usb  107"), std::string::npos) << list.out;

    const std::vector<uint8_t> data = Pattern(2000);
    const std::string file = Write("usb.dat", data);
    Result r = Run({"carrier", "program", "1", file, "--partition", "0"});
    ASSERT_EQ(r.exit, 0) << r.err;
    r = Run({"carrier", "verify", "1", file, "--partition", "0", "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find(R"("match": true)"), std::string::npos) << r.out;
    r = Run({"carrier", "select", "1", "--partition", "0"});
    EXPECT_EQ(r.exit, 0) << r.err;
    // The fake records the select's switch in usb.img.switch.
    EXPECT_EQ(ReadText(dir / "usb.img.switch"), "partition 0 value 240\n");
    r = Run({"carrier", "erase", "1", "--partition", "0"});
    EXPECT_EQ(r.exit, 0) << r.err;
    r = Run({"carrier", "show", "1"});
    // After the erase, show reports no partitions.
    EXPECT_NE(r.out.find("partitions:       none"), std::string::npos) << r.out;
}

// The USB driver gives no reason for a carrier it does not open; the message does.
TEST_F(CarrierMode, AUsbCarrierThatCannotBeOpenedSaysWhy) {
    const std::string usb = "RUX_LIBRARY_PATH=" + Quote(FAKE_USB_DIR ":" RUX_BINARY_DIR "/bin") +
                            " RUX_FAKE_USB_IMAGE=./usb.img RUX_FAKE_USB_TYPE=7 ";
    // With RUX_FAKE_USB_CLAIMED set, the test expects an "in use by another program" reason.
    extraEnvironment = usb + "RUX_FAKE_USB_CLAIMED=1 ";
    struct Case {
        bool claimFolderBlocked;  // a file where the claim folder belongs
        const char* reason;
    } cases[] = {
        {false, "carrier 1 cannot be opened: it is in use by another program"},
        {true, "carrier 1 cannot be opened: its claim cannot be made: ./korvella is not a folder"},
    };
    for (const Case& c : cases) {
        // Puts a plain file named korvella where the claim folder belongs.
        if (c.claimFolderBlocked) std::ofstream(dir / "korvella") << "not a folder";
        const Result r = Run({"carrier", "show", "1"});
        EXPECT_EQ(r.exit, 1) << c.reason;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // Removed so the next case starts without the blocking file.
        fs::remove_all(dir / "korvella");
    }
}
#endif

TEST_F(CarrierMode, BadCommandLinesExitWithTwo) {
    // These cover a missing subcommand, an unknown one, erase with neither or both of --all and
    // --partition, partition 4 out of range, verify with no file, and a non-numeric carrier index.
    const std::vector<std::vector<std::string>> cases = {
        {"carrier"},
        {"carrier", "flash"},
        {"carrier", "erase", "0"},
        {"carrier", "erase", "0", "--all", "--partition", "1"},
        {"carrier", "select", "0", "--partition", "4"},
        {"carrier", "verify", "0", "--partition", "0"},
        {"carrier", "show", "zero"},
    };
    for (const auto& args : cases) {
        const Result r = Run(args);
        EXPECT_EQ(r.exit, 2) << args.back() << ": " << r.err;
        EXPECT_EQ(r.err.rfind("ruxflash: ", 0), 0u) << r.err;
    }
    const Result r = Run({"carrier", "show", "7"});
    EXPECT_EQ(r.exit, 1);
    // A well-formed line that names an absent carrier is a failed request (1), not a usage error.
    EXPECT_NE(r.err.find("no carrier 7"), std::string::npos) << r.err;
}

}  // namespace
