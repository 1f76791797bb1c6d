/*
 * Drives the ruxflash binary as a child process against a 4 MiB image file kept in a temporary
 * folder for each test, then checks its exit status, what it printed and the bytes it left in the
 * image. Each test calls Create first; the fixture's helpers then read little-endian words from
 * the table sector and from the fixed-size entries after it, so a test can compare fields
 * directly. Usage errors are expected to exit with 2, other failures with 1, and every error line
 * starts with "ruxflash: ". RuxFlashFixes adds CutTable, which fakes a table write cut part way,
 * so the recover-table tests can check what is rebuilt from the "<image>.tables" journal.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "RunRuxflash.h"

namespace fs = std::filesystem;

namespace {

// A 4 MiB image: 32 sectors, the table in the last one.
constexpr uint32_t kSector = 0x20000;
// 31 sectors of 0x20000 give 0x3E0000, the start of the last sector in a 0x400000-byte image.
constexpr uint32_t kHeader = 31 * kSector;
// Stride between block entries: entry i starts at kFirstEntry + i * kEntrySize.
constexpr uint32_t kEntrySize = 1340;
// The header holds seven 4-byte words (offsets 0 to 24), so entry 0 starts 28 bytes in; the image
// also stores this offset itself at header offset 20.
constexpr uint32_t kFirstEntry = kHeader + 28;

using Bytes = std::vector<uint8_t>;

// Mirrors the bit order of one byte by moving bit i to bit 7-i, e.g. 0x01 becomes 0x80 and 0x35
// becomes 0xAC.
uint8_t Reverse(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
    return r;
}

class RuxFlashTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and different tests out of each
        // other's folders; remove_all clears anything left by an earlier run with the same pid.
        dir = fs::temp_directory_path() / ("ruxflash-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        image = (dir / "module.img").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    Result Run(const std::vector<std::string>& args) { return RunRuxflash(dir, "", args); }
    // Its ASSERT ends only this helper on failure, not the calling test. The message reads args[0]
    // and args[1], so callers must pass at least two arguments.
    void RunOk(const std::vector<std::string>& args) {
        const Result r = Run(args);
        ASSERT_EQ(0, r.exit) << args[0] << " " << args[1] << ": " << r.err;
    }

    // The temporary ofstream is closed at the end of the statement, so the file is complete before
    // its path is handed to ruxflash.
    std::string Write(const std::string& name, const Bytes& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
        return (dir / name).string();
    }
    // Opens the image afresh on every call so it sees what the last ruxflash run wrote. If the
    // file is shorter than at + count, the unread tail stays zero because the vector is
    // zero-filled.
    Bytes ImageBytes(uint32_t at, size_t count) {
        std::ifstream in(image, std::ios::binary);
        in.seekg(at);
        Bytes b(count);
        in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(count));
        return b;
    }
    uint32_t ImageWord(uint32_t at) {
        const Bytes b = ImageBytes(at, 4);
        // Little-endian: bytes 01 00 00 00 give 1.
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    // For example, index 1, offset 4 reads 0x3E0000 + 28 + 1340 + 4.
    uint32_t EntryWord(uint32_t index, uint32_t offset) { return ImageWord(kFirstEntry + index * kEntrySize + offset); }
    // 2^22 bytes is the 4 MiB layout the constants above assume.
    void Create() { RunOk({"image", "create", image, "--size-exp", "22"}); }

    fs::path dir;
    std::string image;
};

// A bitstream file: a header without 0xFF, then the configuration data from the first 0xFF on.
const Bytes kBitHeader = {0x00, 0x09, 0x0F, 0xF0, 'h', 'd', 'r', 0x00};
// Starts with the file's first 0xFF, since kBitHeader has none; everything before it is expected
// to be dropped when stored.
const Bytes kBitData = {0xFF, 0x01, 0x0F, 0x80, 0x00, 0x35};

// Builds the form ruxflash is expected to store: four 0xBC, the bit-reversed configuration data,
// then 00 BC BC BC, which is 14 bytes in all for the 6 data bytes.
Bytes StoredBit() {
    Bytes stored = {0xBC, 0xBC, 0xBC, 0xBC};
    for (uint8_t b : kBitData) stored.push_back(Reverse(b));
    for (uint8_t b : {0x00, 0xBC, 0xBC, 0xBC}) stored.push_back(b);
    return stored;
}

// Plain zlib CRC-32 with a zero seed, the value compared against the checksum word of each entry.
uint32_t Crc(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

TEST_F(RuxFlashTool, ProgramsListsAndErasesBlocksInTheImage) {
    Create();
    EXPECT_EQ(uint64_t{1} << 22, fs::file_size(image));
    Bytes bit = kBitHeader;
    bit.insert(bit.end(), kBitData.begin(), kBitData.end());
    const std::string bitFile = Write("top.bit", bit);
    Bytes data(kSector + 5);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const std::string dataFile = Write("table.dat", data);

    // Three blocks: a bitstream at position 0, and the same data file twice; being kSector + 5
    // bytes long, it spans two sectors.
    RunOk({"image", "program", image, bitFile, "--position", "0", "--version", "2.3", "--comment", "top"});
    RunOk({"image", "program", image, dataFile, "--position", "1", "--mode", "optimized", "--type", "data"});
    // Given --address 0x200001, this block is expected to be listed and found at 0x220000.
    RunOk({"image", "program", image, dataFile, "--position", "2", "--mode", "user", "--address", "0x200001"});

    const Result list = Run({"image", "list", image, "--json"});
    ASSERT_EQ(0, list.exit) << list.err;
    std::map<int, std::string> addresses;
    // The lazy .*? pairs each position with the next address. Because std::regex's dot does not
    // match a newline, both must sit on one line of the JSON.
    const std::regex block(R"re("position": (-?\d+),.*?"address": "(0x[0-9A-F]{8})")re");
    for (std::sregex_iterator it(list.out.begin(), list.out.end(), block), end; it != end; ++it) {
        addresses[std::stoi((*it)[1])] = (*it)[2];
    }
    const std::map<int, std::string> expected = {{0, "0x00000000"}, {1, "0x00020000"}, {2, "0x00220000"}};
    EXPECT_EQ(expected, addresses) << list.out;
    EXPECT_NE(std::string::npos, list.out.find(R"("version": "2.3")"));

    // The table as the flash stores it, field by field.
    EXPECT_EQ(1u, ImageWord(kHeader));
    EXPECT_EQ(0x91827364u, ImageWord(kHeader + 4));
    EXPECT_EQ(kSector, ImageWord(kHeader + 8));
    EXPECT_EQ(32u, ImageWord(kHeader + 12));
    EXPECT_EQ(kFirstEntry, ImageWord(kHeader + 20));
    EXPECT_EQ(3u, ImageWord(kHeader + 24));
    const Bytes stored = StoredBit();
    const uint32_t sizes[] = {static_cast<uint32_t>(stored.size()), static_cast<uint32_t>(data.size()),
                              static_cast<uint32_t>(data.size())};
    const uint32_t crcs[] = {Crc(stored), Crc(data), Crc(data)};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Entry fields by offset: 8 a fixed magic, 4 the position, 24 the stored size, 28 the CRC
        // of the stored bytes; 12 holds the address and 0 the type, as later tests read.
        EXPECT_EQ(0x34566543u, EntryWord(i, 8));
        EXPECT_EQ(i, EntryWord(i, 4));
        EXPECT_EQ(sizes[i], EntryWord(i, 24));
        EXPECT_EQ(crcs[i], EntryWord(i, 28));
    }
    // The bitstream is kept in its stored form, so its 8 header bytes do not appear in the image.
    EXPECT_EQ(stored, ImageBytes(0, stored.size()));
    EXPECT_EQ(data, ImageBytes(0x220000, data.size()));

    // crc must print the checksum of the stored form, not of the raw file, so it matches the
    // entry's CRC.
    const Result crc = Run({"crc", bitFile});
    EXPECT_EQ(0, crc.exit);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X\n", Crc(stored));
    EXPECT_EQ(text, crc.out);

    // After erasing position 1, the count drops to 2 and the entries close up: entry 1 now holds
    // position 2 at 0x220000. Both sectors the erased block spanned read 0xFF, and block 0 is
    // untouched.
    RunOk({"image", "erase-block", image, "--position", "1"});
    EXPECT_EQ(2u, ImageWord(kHeader + 24));
    EXPECT_EQ(0u, EntryWord(0, 4));
    EXPECT_EQ(2u, EntryWord(1, 4));
    EXPECT_EQ(0x220000u, EntryWord(1, 12));
    EXPECT_EQ(Bytes(2 * kSector, 0xFF), ImageBytes(0x20000, 2 * kSector));
    EXPECT_EQ(stored, ImageBytes(0, stored.size()));
}

// Standard input is /dev/null, so there is no one to ask: the run must fail with 1, point to
// --yes, and leave the old block and the count alone.
TEST_F(RuxFlashTool, ReplacingABlockNeedsConfirmationWithoutATerminal) {
    Create();
    const std::string first = Write("a.dat", Bytes(100, 0x11));
    const std::string second = Write("b.dat", Bytes(100, 0x22));
    // A step of 0x40000 puts position 1 at address 0x40000.
    RunOk({"image", "program", image, first, "--position", "1", "--position-step", "0x40000"});

    const Result refused = Run({"image", "program", image, second, "--position", "1", "--position-step", "0x40000"});
    EXPECT_EQ(1, refused.exit);
    EXPECT_EQ(0u, refused.err.rfind("ruxflash: ", 0)) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("--yes")) << refused.err;
    EXPECT_EQ(1u, ImageWord(kHeader + 24));
    EXPECT_EQ(Bytes(100, 0x11), ImageBytes(0x40000, 100));

    RunOk({"image", "program", image, second, "--position", "1", "--position-step", "0x40000", "--yes"});
    EXPECT_EQ(1u, ImageWord(kHeader + 24));
    EXPECT_EQ(Bytes(100, 0x22), ImageBytes(0x40000, 100));
}

TEST_F(RuxFlashTool, SetTypeAndWholeEraseKeepTheHeader) {
    Create();
    RunOk({"image", "program", image, Write("a.dat", Bytes(64, 0x00)), "--position", "0"});
    // 0x105 is 261, the number the text listing is expected to print.
    RunOk({"image", "set-type", image, "0x105"});
    EXPECT_EQ(0x105u, ImageWord(kHeader + 16));
    EXPECT_EQ(1u, ImageWord(kHeader + 24));
    // A whole erase empties the block count and the data, but the header magic and the module type
    // survive it.
    RunOk({"image", "erase", image});
    EXPECT_EQ(0x91827364u, ImageWord(kHeader + 4));
    EXPECT_EQ(0x105u, ImageWord(kHeader + 16));
    EXPECT_EQ(0u, ImageWord(kHeader + 24));
    EXPECT_EQ(Bytes(64, 0xFF), ImageBytes(0, 64));
    const Result list = Run({"image", "list", image});
    EXPECT_EQ(0, list.exit);
    EXPECT_NE(std::string::npos, list.out.find("Module type:  261")) << list.out;
}

// Each case is a usage error: a missing or extra argument, a bad number or option, or a value out
// of range, such as a 1024-byte comment or a size exponent of 40.
TEST_F(RuxFlashTool, BadCommandLinesExitWithTwo) {
    Create();
    const std::string file = Write("a.dat", Bytes(4, 0));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frob"},
        {"image"},
        {"image", "list"},
        {"image", "list", image, "extra"},
        {"image", "program", image, file},
        {"image", "program", image, file, "--position", "x1"},
        {"image", "program", image, file, "--position", "1", "--mode", "user"},
        {"image", "program", image, file, "--position", "1", "--address", "0x40000"},
        {"image", "program", image, file, "--position", "-1"},
        {"image", "program", image, file, "--position", "1", "--version", "2"},
        {"image", "program", image, file, "--position", "1", "--comment", std::string(1024, 'c')},
        {"image", "create", "new.img", "--size-exp", "40"},
        {"image", "set-type", image, "0"},
        {"image", "erase-block", image, "--position"},
        {"crc"},
    };
    for (const auto& args : cases) {
        std::string line;
        // Each argument is cut to 40 characters so the long comment case does not flood the trace.
        for (const auto& a : args) line += a.substr(0, 40) + " ";
        SCOPED_TRACE(line);
        const Result r = Run(args);
        EXPECT_EQ(2, r.exit) << r.err;
        EXPECT_EQ(0u, r.err.rfind("ruxflash: ", 0)) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "new.img"));
    // Only create ran successfully, so the header magic word must still read as erased.
    EXPECT_EQ(0xFFFFFFFFu, ImageWord(kHeader + 4)) << "no usage error touched the image";
}

TEST_F(RuxFlashTool, FailuresExitWithOneAndSayWhy) {
    Create();
    // 1000 bytes is not a size an image can have, so list must refuse it and name the size.
    std::ofstream(dir / "odd.img") << std::string(1000, 'x');
    struct Case { std::vector<std::string> args; const char* says; };
    const Case cases[] = {
        {{"image", "program", image, "missing.dat", "--position", "0"}, "missing.dat"},
        {{"image", "list", "missing.img"}, "missing.img"},
        {{"image", "list", "odd.img"}, "1000 bytes"},
        {{"image", "create", image}, "--force"},
        {{"image", "erase-block", image, "--position", "3"}, "position 3"},
        {{"crc", "missing.bit"}, "missing.bit: no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const Result r = Run(c.args);
        EXPECT_EQ(1, r.exit);
        EXPECT_EQ(0u, r.err.rfind("ruxflash: ", 0)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    }
    EXPECT_EQ(uint64_t{1} << 22, fs::file_size(image)) << "create without --force kept the image";
    EXPECT_EQ(1000u, fs::file_size(dir / "odd.img"));
}

// Both files are refused after the old block was programmed, and with --yes given, so the check
// must come before any erase.
TEST_F(RuxFlashTool, UnstorableFileIsRefusedBeforeTheOldBlockIsErased) {
    struct Case { const char* name; Bytes contents; const char* says; };
    const Case cases[] = {
        {"new.dat", Bytes(0x300000, 0x5A), "do not fit"},
        {"noff.bit", Bytes(64, 0x12), "Error when reading the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image is removed and made again on each pass, since create refuses an existing file
        // without --force.
        fs::remove(image);
        Create();
        RunOk({"image", "program", image, Write("old.dat", Bytes(100, 0x11)), "--position", "1", "--position-step",
               "0x100000"});
        const Result r = Run({"image", "program", image, Write(c.name, c.contents), "--position", "1",
                              "--position-step", "0x100000", "--yes"});
        EXPECT_EQ(1, r.exit);
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_EQ(1u, ImageWord(kHeader + 24));
        EXPECT_EQ(0x100000u, EntryWord(0, 12));
        EXPECT_EQ(Bytes(100, 0x11), ImageBytes(0x100000, 100));
    }
}

// No image is needed; each help request must exit with 0 and print usage on standard output.
TEST_F(RuxFlashTool, HelpIsOfferedForEveryCommand) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"image", "--help"}, {"image", "create", "--help"}, {"image", "list", "-h"},
        {"image", "program", "--help"}, {"image", "erase-block", "--help"}, {"image", "erase", "--help"},
        {"image", "set-type", "--help"}, {"crc", "--help"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back() + " of " + args.front());
        const Result r = Run(args);
        EXPECT_EQ(0, r.exit);
        EXPECT_EQ(0u, r.out.rfind("Usage: ruxflash", 0)) << r.out;
    }
}

}  // namespace

namespace {

class RuxFlashFixes : public RuxFlashTool {
protected:
    // Overwrites the table sector with 0xFF from byte `from` to its end; 0 wipes the whole table.
    // in|out mode keeps the rest of the file instead of truncating it.
    void CutTable(uint32_t from) {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(kHeader + from);
        const Bytes erased(kSector - from, 0xFF);
        f.write(reinterpret_cast<const char*>(erased.data()), static_cast<std::streamsize>(erased.size()));
    }
};

// Reprogramming position 0 with the same file and only a new comment must report block 0 at
// address 0, not the last block programmed.
TEST_F(RuxFlashFixes, MetadataOnlyReprogramNamesTheBlockProgrammed) {
    Create();
    const std::string a = Write("a.dat", Bytes(64, 0x11));
    const std::string b = Write("b.dat", Bytes(64, 0x22));
    RunOk({"image", "program", image, a, "--position", "0", "--position-step", "0x40000"});
    RunOk({"image", "program", image, b, "--position", "1", "--position-step", "0x40000"});
    const Result r = Run({"image", "program", image, a, "--position", "0", "--position-step", "0x40000", "--comment",
                          "new words"});
    ASSERT_EQ(0, r.exit) << r.err;
    // find must return 0, so the report has to start the output.
    EXPECT_EQ(0u, r.out.find(a + ": position 0 at 0x00000000")) << r.out;
}

// The engine calls a file a bitstream when ".bit" is anywhere in its full path;
// crc and the default type must judge the same path the same way, from any folder.
TEST_F(RuxFlashFixes, CrcAndDefaultTypeFollowTheEnginesRuleOnTheFullPath) {
    Create();
    // The folder name contains ".bit", so plain.dat's full path does too, and the file must be
    // treated as a bitstream.
    fs::create_directories(dir / "old.bitfiles");
    Bytes bit = kBitHeader;
    bit.insert(bit.end(), kBitData.begin(), kBitData.end());
    Write("old.bitfiles/plain.dat", bit);
    RunOk({"image", "program", image, "old.bitfiles/plain.dat", "--position", "0"});
    // Type 0 is the type a bitstream gets by default here.
    EXPECT_EQ(0u, EntryWord(0, 0)) << "stored as a bitstream, so typed as one";
    const Bytes stored = StoredBit();
    EXPECT_EQ(Crc(stored), EntryWord(0, 28));
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X\n", Crc(stored));
    EXPECT_EQ(text, Run({"crc", "old.bitfiles/plain.dat"}).out);
}

// The program command and crc must both name the empty file as the cause instead of failing some
// other way.
TEST_F(RuxFlashFixes, EmptyFileIsNamedAsEmpty) {
    Create();
    const std::string empty = Write("empty.dat", {});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"image", "program", image, empty, "--position", "0"},
          std::vector<std::string>{"crc", empty}}) {
        const Result r = Run(args);
        EXPECT_EQ(1, r.exit);
        EXPECT_NE(std::string::npos, r.err.find("the file is empty")) << r.err;
    }
}

TEST_F(RuxFlashFixes, JsonEscapesCommentBytesThatAreNotUtf8) {
    Create();
    // 0xE9 alone is not valid UTF-8, C3 A9 is a valid two-byte sequence, and a lone 0x80 is a
    // stray continuation byte.
    RunOk({"image", "program", image, Write("a.dat", Bytes(64, 0x11)), "--position", "0", "--comment",
           "caf\xE9 \xC3\xA9 \x80"});
    const Result r = Run({"image", "list", image, "--json"});
    ASSERT_EQ(0, r.exit) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(R"("comment": "caf\u00E9 )" "\xC3\xA9" R"( \u0080")")) << r.out;
}

struct RecoverCase {
    const char* name;
    uint32_t cutFrom;  // table sector bytes erased from here; kSector = none
    // When false, the image's ".tables" journal is deleted before the table is cut.
    bool withJournal;
    // The exit status recover-table must return.
    int exit;
    // Text expected somewhere in its standard output or error.
    const char* says;
};

class RecoverTable : public RuxFlashFixes, public ::testing::WithParamInterface<RecoverCase> {};

TEST_P(RecoverTable, WritesBackOnlyATableWhoseBlocksCheckOut) {
    const RecoverCase& c = GetParam();
    Create();
    RunOk({"image", "program", image, Write("a.dat", Bytes(300, 0x11)), "--position", "0", "--position-step", "0x40000"});
    RunOk({"image", "program", image, Write("b.dat", Bytes(300, 0x22)), "--position", "1", "--position-step", "0x40000"});
    // The sound two-block table as written, taken before any damage.
    const Bytes table = ImageBytes(kHeader, 28 + 2 * kEntrySize);
    if (!c.withJournal) fs::remove(image + ".tables");
    if (c.cutFrom < kSector) CutTable(c.cutFrom);
    const Bytes before = ImageBytes(kHeader, 28 + 2 * kEntrySize);
    // With a cut table but a journal, even a plain list has to point the user to recover-table on
    // standard error.
    if (c.withJournal && c.cutFrom < kSector) {
        EXPECT_NE(std::string::npos, Run({"image", "list", image}).err.find("recover-table"));
    }
    const Result r = Run({"image", "recover-table", image});
    EXPECT_EQ(c.exit, r.exit) << r.err;
    EXPECT_NE(std::string::npos, (r.out + r.err).find(c.says)) << r.out << r.err;
    // The table must be rebuilt only when recovery succeeds on a damaged table; a sound table or a
    // refusal leaves it as it was.
    EXPECT_EQ(c.exit == 0 && c.cutFrom < kSector ? table : before, ImageBytes(kHeader, 28 + 2 * kEntrySize));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoverTable,
    ::testing::Values(RecoverCase{"NoTable", 0, true, 0, "table with 2 blocks written back"},
                      RecoverCase{"CutInSecondEntry", 28 + kEntrySize + 40, true, 0, "written back"},
                      RecoverCase{"SoundTable", kSector, true, 0, "nothing to recover"},
                      RecoverCase{"NoJournal", 0, false, 1, "no saved table"}),
    [](const auto& info) { return std::string(info.param.name); });

// The journal keeps the last sound table beside the one about to be written: a
// cut after a block whose data never reached the flash leaves only that older
// table sound, and it is the one written back.
TEST_F(RuxFlashFixes, OnlyThePreviousTableChecksOutAndIsWrittenBack) {
    Create();
    RunOk({"image", "program", image, Write("a.dat", Bytes(300, 0x11)), "--position", "0", "--position-step", "0x40000"});
    RunOk({"image", "program", image, Write("b.dat", Bytes(300, 0x22)), "--position", "1", "--position-step", "0x40000"});
    const Bytes twoBlocks = ImageBytes(kHeader, 28 + 2 * kEntrySize);
    RunOk({"image", "program", image, Write("c.dat", Bytes(300, 0x33)), "--position", "2", "--position-step", "0x40000"});
    // The third block's data never got there, and the table write was cut.
    {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        // Position 2 at a step of 0x40000 is address 0x80000; its first sector is wiped so the
        // third block fails its checksum.
        f.seekp(2 * 0x40000);
        const Bytes erased(kSector, 0xFF);
        f.write(reinterpret_cast<const char*>(erased.data()), static_cast<std::streamsize>(erased.size()));
    }
    CutTable(0);
    const Result r = Run({"image", "recover-table", image});
    ASSERT_EQ(0, r.exit) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("table with 2 blocks written back")) << r.out;
    EXPECT_EQ(twoBlocks, ImageBytes(kHeader, 28 + 2 * kEntrySize));
}

// A journal file that is damaged, cut short or belongs to another flash is
// refused, and nothing is written back to the table sector.
struct DamagedJournalCase {
    const char* name;
    // Changes the journal bytes in place; `other` is the journal of a second image.
    void (*spoil)(Bytes& journal, const Bytes& other);
};

// The kept tables' places in a journal file: the magic, then per table its
// sequence number (8 bytes), size (4), bytes and checksum (4).
size_t TableAt(const Bytes& journal, int which) {
    // Skips the 8-byte magic, then walks each table record: its 8-byte sequence number, its 4-byte
    // size, the table and a 4-byte checksum. It returns the offset of the table bytes themselves;
    // for example, with table 0 of size S, table 1's bytes start at 8 + 12 + S + 4 + 12.
    size_t at = 8;
    for (int i = 0; i < which; ++i) {
        // The size field is little-endian and sits right after the sequence number.
        const uint32_t size = uint32_t{journal[at + 8]} | uint32_t{journal[at + 9]} << 8 |
                              uint32_t{journal[at + 10]} << 16 | uint32_t{journal[at + 11]} << 24;
        at += 12 + size + 4;
    }
    return at + 12;
}

class DamagedJournal : public RuxFlashFixes, public ::testing::WithParamInterface<DamagedJournalCase> {};

TEST_P(DamagedJournal, IsRefusedAndNothingIsWrittenBack) {
    // Another flash of the same size, with other blocks, gives the swapped-in file.
    const std::string mine = image;
    // image is pointed at other.img while a second flash is built, then set back, so Create and
    // RunOk work on either file.
    image = (dir / "other.img").string();
    Create();
    RunOk({"image", "program", image, Write("x.dat", Bytes(500, 0x5A)), "--position", "0", "--position-step", "0x40000"});
    RunOk({"image", "program", image, Write("y.dat", Bytes(500, 0xA5)), "--position", "1", "--position-step", "0x40000"});
    std::ifstream otherIn(image + ".tables", std::ios::binary);
    const Bytes other{std::istreambuf_iterator<char>(otherIn), {}};
    image = mine;

    Create();
    RunOk({"image", "program", image, Write("a.dat", Bytes(300, 0x11)), "--position", "0", "--position-step", "0x40000"});
    RunOk({"image", "program", image, Write("b.dat", Bytes(300, 0x22)), "--position", "1", "--position-step", "0x40000"});
    CutTable(0);
    Bytes journal;
    {
        std::ifstream in(image + ".tables", std::ios::binary);
        journal.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A journal this short could not hold a table, and the spoil functions index into it.
    ASSERT_GT(journal.size(), 100u);
    GetParam().spoil(journal, other);
    Write("module.img.tables", journal);

    // CutTable(0) left the sector all 0xFF, and a refused recovery must keep it so.
    const Bytes before = ImageBytes(kHeader, kSector);
    const Result r = Run({"image", "recover-table", image});
    EXPECT_EQ(1, r.exit) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("no saved table")) << r.err;
    EXPECT_EQ(before, ImageBytes(kHeader, kSector));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedJournal,
    ::testing::Values(
        // A comment byte of each kept table changed: their blocks still check
        // out, so only the file's own checksums can tell.
        DamagedJournalCase{"Damaged",
                           [](Bytes& j, const Bytes&) {
                               // Offset 28 + 60 lands in the first entry, 60 bytes in; flipping
                               // bit 0x40 changes one byte.
                               j[TableAt(j, 0) + 28 + 60] ^= 0x40;
                               j[TableAt(j, 1) + 28 + 60] ^= 0x40;
                           }},
        DamagedJournalCase{"Truncated", [](Bytes& j, const Bytes&) { j.resize(TableAt(j, 1) + 100); }},
        DamagedJournalCase{"CutInItsLastChecksum", [](Bytes& j, const Bytes&) { j.resize(j.size() - 2); }},
        DamagedJournalCase{"SwappedForAnotherFlashs", [](Bytes& j, const Bytes& other) { j = other; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A listed block whose data no longer matches its checksum is listed as damaged,
// the others not, and it can be erased.
TEST_F(RuxFlashFixes, ABlockWhoseDataFailsItsChecksumIsListedAsDamaged) {
    // Two 300-byte blocks, at 0 and 0x40000; byte 100 of the second is then set to 0xFF, so only
    // its CRC fails.
    Create();
    RunOk({"image", "program", image, Write("a.dat", Bytes(300, 0x11)), "--position", "0", "--position-step", "0x40000"});
    RunOk({"image", "program", image, Write("b.dat", Bytes(300, 0x22)), "--position", "1", "--position-step", "0x40000"});
    {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(0x40000 + 100);
        f.put(static_cast<char>(0xFF));  // half erased
    }
    const Result text = Run({"image", "list", image});
    ASSERT_EQ(0, text.exit) << text.err;
    // The text listing is split at b.dat's name, which assumes block a is printed before it.
    const size_t second = text.out.find("b.dat");
    ASSERT_NE(std::string::npos, second) << text.out;
    EXPECT_EQ(std::string::npos, text.out.substr(0, second).find("DAMAGED")) << text.out;
    EXPECT_NE(std::string::npos, text.out.substr(second).find("DAMAGED")) << text.out;
    const Result json = Run({"image", "list", image, "--json"});
    // In JSON, the damaged flag must follow each block's name.
    EXPECT_NE(std::string::npos, json.out.find("a.dat\", \"damaged\": false")) << json.out;
    EXPECT_NE(std::string::npos, json.out.find("b.dat\", \"damaged\": true")) << json.out;
    RunOk({"image", "erase-block", image, "--position", "1"});
    // Once the damaged block is erased, no remaining block is flagged.
    EXPECT_EQ(std::string::npos, Run({"image", "list", image}).out.find("DAMAGED"));
}

}  // namespace
