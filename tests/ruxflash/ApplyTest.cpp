// `ruxflash plan` and `ruxflash apply` run as a user runs them, on a bench of
// simulated PCI carriers in a temporary folder, through the flash-file manager.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RunRuxflash.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kStep = 0x800000;  // RUX402 blocks: position n at n x 8 MiB

// Each test gets its own folder under the build tree. It holds a registry that points the
// flash-file manager at the source tree's bitstreams, a bench of simulated carriers, and the data
// files the test creates. Run starts ruxflash with environment variables that direct the registry,
// the bench and the state into that folder.
class ApplyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name plus the process id keeps concurrent runs of the same test from sharing a
        // folder.
        dir = fs::path(RUX_BINARY_DIR) / "tmp" / "ruxflash-apply" /
              (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
               std::to_string(::getpid()));
        // Clearing first removes whatever a failed earlier run left, since TearDown keeps the
        // folder on failure.
        fs::remove_all(dir);
        fs::create_directories(dir / "files");
        std::ofstream(dir / "registry.reg")
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\RUX8002\\RuxFFManager]\n"
               "\"BitstreamPath\"=\"" RUX_SOURCE_DIR "/data/bitstreams\"\n";
        // One carrier by default; tests that need more call WriteBench again, which rewrites
        // test.bench from scratch.
        WriteBench(1);
    }
    void TearDown() override {
        // A failed test's folder is kept for inspection.
        if (!HasFailure()) fs::remove_all(dir);
    }

    // Carriers 0..count-1, RUX402 modules with 32 MiB flashes and no device
    // times; `extra` is added to the section of carrier `faulty`.
    void WriteBench(int count, int faulty = -1, const std::string& extra = "") {
        std::ofstream bench(dir / "test.bench");
        bench << "[bench]\nlog = bench.log\n";
        for (int i = 0; i < count; ++i) {
            // Sections are named c0, c1 and so on, while board numbers start at 1. size_exponent
            // 25 gives 2^25 bytes (32 MiB), and the zero times make every erase and program
            // instant.
            bench << "\n[c" << i << "]\nbus = pci\nname = RUX402\ntype = 16\nboard = " << i + 1
                  << "\nversion = 0x0301\nimage = c" << i << ".img\nsize_exponent = 25\n"
                  << "program_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n";
            // extra goes only into the faulty carrier's section; the default of -1 matches no
            // carrier.
            if (i == faulty) bench << extra << "\n";
        }
    }

    Result Run(const std::vector<std::string>& args) {
        // The state folder is given as an absolute path under dir because LogLines reads the apply
        // log from dir/state/korvella.
        return RunRuxflash(dir,
                           "HOME=. XDG_CONFIG_HOME=./cfg XDG_STATE_HOME=" + (dir / "state").string() +
                               " XDG_RUNTIME_DIR=. RUX_REGISTRY=./registry.reg RUX_BENCH=./test.bench "
                               "RUX_TIM_PATH=" RUX_SOURCE_DIR "/data/tim ",
                           args);
    }

    // A data file of `size` bytes whose contents depend on `seed`.
    std::string DataFile(const std::string& name, size_t size, int seed) {
        std::vector<char> bytes(size);
        // i * 7 alone repeats every 256 bytes; the i >> 9 term shifts the pattern every 512 bytes.
        // seed offsets every byte, so files made with different seeds differ.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + seed * 31 + (i >> 9));
        std::ofstream(dir / "files" / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        // The path is returned relative, in the form the description files use.
        return "files/" + name;
    }

    std::string Describe(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return name;
    }

    std::vector<char> Image(int carrier) {
        std::ifstream in(dir / ("c" + std::to_string(carrier) + ".img"), std::ios::binary);
        // Reads the whole image, which is 32 MiB with the bench written by WriteBench.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::vector<std::string> LogLines() {
        // The apply log holds one JSON record per line.
        std::ifstream in(dir / "state" / "korvella" / "apply.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir;
};

std::string Block(int position, const std::string& file, const std::string& more = "") {
    // more is appended as further keys of the same block, such as version or comment.
    return "[[carrier.block]]\nposition = " + std::to_string(position) + "\nfile = \"" + file + "\"\n" + more;
}

// ---------------------------------------------------------------- description errors

struct DescriptionCase {
    const char* name;
    const char* text;  // {A} and {B} stand for two existing data files
    const char* where;  // expected "FILE:LINE: ..." start
    const char* reason;
};

// The case's name, not its bytes, in the test's name and its failures.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

class DescriptionErrors : public ApplyFixture, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(DescriptionErrors, NameFileLineAndReasonAndTouchNothing) {
    const DescriptionCase& c = GetParam();
    const std::string a = DataFile("a.dat", 3000, 1);
    // Larger than one 8 MiB position step: it reaches into the next position.
    const std::string big = DataFile("big.dat", kStep + 0x100, 2);
    // Every occurrence of {A} and {BIG} is replaced with the matching file's relative path. No
    // newlines are added, so the line numbers expected in the messages still hold.
    std::string text = c.text;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{A}", a}, {"{BIG}", big}}) {
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    // Cases with Json in their name are written as d.json so the tool parses them as JSON; the
    // rest are written as TOML.
    const bool json = std::string(c.name).find("Json") != std::string::npos;
    const std::string file = Describe(json ? "d.json" : "d.toml", text);
    // plan and apply must both refuse the same description with exit 1 and give the same file,
    // line and reason.
    for (const char* command : {"plan", "apply"}) {
        const Result r = Run({command, file});
        EXPECT_EQ(r.exit, 1) << command << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("ruxflash: ") + c.where), std::string::npos) << command << ": " << r.err;
        // BadSyntax has an empty reason, and find("") always matches, so for that case only the
        // file and line are checked.
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << command << ": " << r.err;
    }
    // The bench's flash starts erased; nothing may have been written to it.
    const std::vector<char> image = Image(0);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](char b) { return b == '\xFF'; })) << "the flash was touched";
}

// Worked numbers: in BlockDoesNotFit, position 3 starts at 3 x 8 MiB = 24 MiB and the big file is
// 8 MiB + 0x100 long, so it ends 0x100 bytes past the 32 MiB flash. In BlocksOverlap the same file
// at position 0 runs 0x100 bytes into position 1. The last argument names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(
    ApplyTest, DescriptionErrors,
    ::testing::Values(
        DescriptionCase{"UnknownBlockKey", "[[carrier]]\nmatch = { index = 0 }\n[[carrier.block]]\nposition = 0\n"
                                           "file = \"{A}\"\nvesion = \"1.1\"\n",
                        "d.toml:6: ", "unknown key 'vesion' in a block"},
        DescriptionCase{"UnknownTopKey", "[[carrier]]\nmatch = { index = 0 }\n\n[bench]\nx = 1\n", "d.toml:4: ",
                        "unknown key 'bench'"},
        DescriptionCase{"MissingFile", "[[carrier]]\nmatch = { index = 0 }\n[[carrier.block]]\nposition = 0\n"
                                       "file = \"files/none.dat\"\n",
                        "d.toml:5: ", "files/none.dat: no such file"},
        // A device has no end: reading it for a checksum would never finish.
        DescriptionCase{"DeviceFile", "[[carrier]]\nmatch = { index = 0 }\n[[carrier.block]]\nposition = 0\n"
                                      "file = \"/dev/zero\"\n",
                        "d.toml:5: ", "/dev/zero: not a regular file"},
        DescriptionCase{"SamePositionTwice", "[[carrier]]\nmatch = { index = 0 }\n[[carrier.block]]\nposition = 2\n"
                                             "file = \"{A}\"\n[[carrier.block]]\nposition = 2\nfile = \"{A}\"\n",
                        "d.toml:7: ", "position 2 is already given at line 4"},
        DescriptionCase{"VersionNotText", "[[carrier]]\nmatch = { index = 0 }\n[[carrier.block]]\nposition = 0\n"
                                          "file = \"{A}\"\nversion = 1.2\n",
                        "d.toml:6: ", "'version' must be text"},
        DescriptionCase{"BadSyntax", "[[carrier]]\nmatch = { index = 0 \n", "d.toml:2: ", ""},
        DescriptionCase{"EmptyMatch", "[[carrier]]\nmatch = {}\n", "d.toml:2: ", "'match' names no field"},
        DescriptionCase{"NoCarrierMatches", "[[carrier]]\nmatch = { index = 7 }\n", "d.toml:2: ",
                        "no carrier matches"},
        DescriptionCase{"BlockDoesNotFit", "[[carrier]]\nmatch = { index = 0 }\nmodule = \"RUX402\"\n"
                                           "[[carrier.block]]\nposition = 3\nfile = \"{BIG}\"\n",
                        "d.toml:5: ", "does not fit in the flash"},
        DescriptionCase{"BlocksOverlap", "[[carrier]]\nmatch = { index = 0 }\nmodule = \"RUX402\"\n"
                                         "[[carrier.block]]\nposition = 0\nfile = \"{BIG}\"\n"
                                         "[[carrier.block]]\nposition = 1\nfile = \"{A}\"\n",
                        "d.toml:8: ", "overlaps the one at position 0 (line 5)"},
        DescriptionCase{"UnknownModule", "[[carrier]]\nmatch = { index = 0 }\nmodule = \"RUX999\"\n", "d.toml:3: ",
                        "module 'RUX999' is not known"},
        DescriptionCase{"JsonUnknownKey",
                        "{\"carrier\": [\n  {\"match\": {\"index\": 0},\n   \"block\": [\n"
                        "     {\"position\": 0,\n      \"file\": \"{A}\",\n      \"colour\": \"red\"}]}]}\n",
                        "d.json:6: ", "unknown key 'colour' in a block"},
        DescriptionCase{"JsonDuplicateKey", "{\"carrier\": [\n  {\"match\": {\"index\": 0},\n   \"match\": {}}]}\n",
                        "d.json:3: ", "'match' is given twice"}),
    [](const ::testing::TestParamInfo<DescriptionCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- plan

std::string PlanEntry(const std::string& json, int position) {
    // Requiring ", " or "}" after the number keeps position 1 from matching "position": 10.
    const std::string key = "\"position\": " + std::to_string(position);
    // Each entry starts at {"action": and runs to the end of its line. If nothing matches, the
    // empty result makes the caller's find fail.
    const size_t at = json.find("{\"action\": ");
    for (size_t from = at; from != std::string::npos; from = json.find("{\"action\": ", from + 1)) {
        const size_t end = json.find('\n', from);
        const std::string entry = json.substr(from, end - from);
        if (entry.find(key + ",") != std::string::npos || entry.find(key + "}") != std::string::npos) return entry;
    }
    return {};
}

TEST_F(ApplyFixture, PlanNamesEveryKindOfChange) {
    // Five distinct files of 5000 to 9000 bytes, so that byte totals identify which files were
    // written.
    const std::string a = DataFile("a.dat", 5000, 1), b = DataFile("b.dat", 6000, 2), c = DataFile("c.dat", 7000, 3),
                      d = DataFile("d.dat", 8000, 4), e = DataFile("e.dat", 9000, 5);
    // An RUX420 places its blocks 4 MiB apart: room for eight positions.
    constexpr uint32_t step = 0x400000;
    const std::string first = Describe("first.toml", "[[carrier]]\nmatch = { index = 0 }\nmodule = \"RUX420\"\n" +
                                                         Block(0, a) + Block(1, b) + Block(2, c) + Block(3, d));
    // The first apply lays down a, b, c and d at positions 0 to 3.
    ASSERT_EQ(Run({"apply", first}).exit, 0);

    // 0 as it is, 1 another file, 2 the same file with a new version, 3 not named, 5 new.
    const std::string second = Describe(
        "second.toml", "[[carrier]]\nmatch = { index = 0 }\nmodule = \"RUX420\"\n" + Block(0, a) + Block(1, e) +
                           Block(2, c, "version = \"1.1\"\ncomment = \"rev B\"\n") + Block(5, d));
    Result r = Run({"plan", second, "--json"});
    // plan exits 2 when it has changes to propose and 0 when there is nothing to change.
    ASSERT_EQ(r.exit, 2) << r.err;
    const struct {
        int position;
        const char* action;
    } expected[] = {{0, "unchanged"}, {1, "replace"}, {2, "metadata"}, {3, "keep"}, {5, "add"}};
    // Without --prune, position 3 is kept even though the second description no longer names it.
    for (const auto& x : expected)
        EXPECT_NE(PlanEntry(r.out, x.position).find(std::string("\"action\": \"") + x.action + "\""), std::string::npos)
            << "position " << x.position << " in " << r.out;

    r = Run({"plan", second, "--prune", "--json"});
    ASSERT_EQ(r.exit, 2) << r.err;
    // With --prune, the block that is no longer described becomes a delete.
    EXPECT_NE(PlanEntry(r.out, 3).find("\"action\": \"delete\""), std::string::npos) << r.out;

    // Carried out, the plan has nothing left. A byte cleared behind the tool's
    // back in the block whose metadata alone changes shows whether its data was
    // written again: an erase and a new write would bring the byte back.
    constexpr uint32_t marker = 2 * step + 100;
    {
        std::fstream image(dir / "c0.img", std::ios::in | std::ios::out | std::ios::binary);
        image.seekp(marker);
        // The stream closes at the end of the scope, so the cleared byte is in the file before
        // apply runs.
        image.put('\0');
    }
    r = Run({"apply", second, "--prune"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const std::vector<char> after = Image(0);
    EXPECT_EQ(after[marker], '\0') << "the block whose metadata alone changed was written again";
    // Position 3 starts at 3 x step and must read 0xFF there, which means it was erased.
    EXPECT_EQ(static_cast<unsigned char>(after[3 * step]), 0xFF) << "the pruned block's data is still there";
    // 3 blocks and 17000 bytes: e (9000) replacing b, plus d (8000) added at position 5. The
    // metadata-only block is counted but adds no data bytes.
    EXPECT_NE(r.out.find("3      17000"), std::string::npos) << "written: 1 replaced, 1 metadata, 1 added\n" << r.out;
    r = Run({"plan", second, "--prune"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("nothing to change"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- apply

TEST_F(ApplyFixture, SecondApplyWritesNothing) {
    // Two RUX402 carriers; the description matches both by module.
    WriteBench(2);
    const std::string a = DataFile("a.dat", 40000, 1), b = DataFile("b.dat", 30000, 2);
    const std::string file =
        Describe("d.toml", "[[carrier]]\nmatch = { module = \"RUX402\" }\n" + Block(0, a) + Block(1, b));
    Result r = Run({"apply", file});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    // Each carrier gets 2 blocks of 40000 + 30000 = 70000 bytes.
    EXPECT_NE(r.out.find("2      70000  "), std::string::npos) << r.out;

    // The modification time of each image is recorded after the first apply, so the second can be
    // checked for writes.
    struct stat first[2] {};
    std::vector<char> images[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(::stat((dir / ("c" + std::to_string(i) + ".img")).c_str(), &first[i]), 0);
        images[i] = Image(i);
    }
    r = Run({"apply", file, "--verify"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    // With nothing to write, no carrier is reported as written, even though --verify reads every
    // block back.
    EXPECT_EQ(r.out.find("written"), std::string::npos) << r.out;
    for (int i = 0; i < 2; ++i) {
        struct stat second {};
        ASSERT_EQ(::stat((dir / ("c" + std::to_string(i) + ".img")).c_str(), &second), 0);
        // No erase and no program reached the flash model: its image file was not written.
        EXPECT_EQ(second.st_mtim.tv_sec, first[i].st_mtim.tv_sec);
        EXPECT_EQ(second.st_mtim.tv_nsec, first[i].st_mtim.tv_nsec);
        EXPECT_EQ(Image(i), images[i]);
    }
    // One record per carrier and apply: what each holds, and that the second wrote nothing.
    const std::vector<std::string> log = LogLines();
    // Two carriers times two applies gives four records: the first apply's two in carrier order,
    // then the second's.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].find("\"result\": \"written\""), std::string::npos) << log[0];
    // The first record's before list is empty because the carrier started blank.
    EXPECT_NE(log[0].find("\"before\": [], \"after\": [{\"position\": 0"), std::string::npos) << log[0];
    EXPECT_NE(log[3].find("\"blocksWritten\": 0"), std::string::npos) << log[3];
    EXPECT_NE(log[3].find("\"result\": \"unchanged\""), std::string::npos) << log[3];
}

TEST_F(ApplyFixture, FailingCarrierStopsNoOther) {
    // Carrier 2's chip reports its time limit exceeded on every erase and program.
    WriteBench(4, 2, "time_limit = yes");
    const std::string a = DataFile("a.dat", 20000, 1);
    // Matching by bus selects all four carriers.
    const std::string file = Describe("d.toml", "[[carrier]]\nmatch = { bus = \"pci\" }\nmodule = \"RUX402\"\n" + Block(0, a));
    const Result r = Run({"apply", file});
    // One failed carrier makes the whole run exit 1, yet the other carriers are still written.
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    std::istringstream summary(r.out);
    std::string line;
    std::getline(summary, line);  // heading
    for (int carrier = 0; carrier < 4; ++carrier) {
        ASSERT_TRUE(std::getline(summary, line)) << r.out;
        // Each summary row starts with its carrier's index, in order 0 to 3.
        EXPECT_EQ(line.rfind(std::to_string(carrier), 0), 0u) << line;
        if (carrier == 2) {
            // The failed carrier shows 0 blocks and 0 bytes written.
            EXPECT_NE(line.find("      0          0"), std::string::npos) << line;
            EXPECT_NE(line.find("failed: "), std::string::npos) << line;
        } else {
            EXPECT_NE(line.find("      1      20000"), std::string::npos) << line;
            EXPECT_NE(line.find("written"), std::string::npos) << line;
            const std::vector<char> image = Image(carrier);
            const std::string expected = [&] {
                std::ifstream in(dir / a, std::ios::binary);
                return std::string{std::istreambuf_iterator<char>(in), {}};
            }();
            // The first 20000 bytes of each good carrier's image equal the data file written at
            // position 0.
            EXPECT_EQ(std::string(image.begin(), image.begin() + 20000), expected) << "carrier " << carrier;
        }
    }
    // The failure is also reported on standard error, with the carrier's bus and module.
    EXPECT_NE(r.err.find("ruxflash: carrier 2 (pci RUX402): "), std::string::npos) << r.err;
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 4u);
    // A failed carrier still gets its own log record.
    EXPECT_NE(log[2].find("\"result\": \"failed\""), std::string::npos) << log[2];
}

TEST_F(ApplyFixture, VerifyFindsABlockChangedBehindItsBack) {
    const std::string a = DataFile("a.dat", 20000, 1);
    const std::string file = Describe("d.toml", "[[carrier]]\nmatch = { index = 0 }\nmodule = \"RUX402\"\n" + Block(0, a));
    ASSERT_EQ(Run({"apply", file, "--verify"}).exit, 0);
    {
        // Bits cleared in the flash, as a stray write would: the table still says
        // the block is there with its checksum.
        std::fstream image(dir / "c0.img", std::ios::in | std::ios::out | std::ios::binary);
        // Offset 12345 lies inside the 20000-byte block at position 0.
        image.seekp(12345);
        image.put('\0');
    }
    Result r = Run({"apply", file});
    EXPECT_EQ(r.exit, 0) << "without a read back the table is all that is seen\n" << r.err;
    r = Run({"apply", file, "--verify"});
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    // With --verify the tool reads the flash back and names both the position and the file that
    // differ.
    EXPECT_NE(r.err.find("position 0 reads back different from files/a.dat"), std::string::npos) << r.err;
}

TEST_F(ApplyFixture, CommandsAnswerHelpAndRefuseBadLines) {
    for (const char* command : {"plan", "apply"}) {
        Result r = Run({command, "--help"});
        EXPECT_EQ(r.exit, 0) << command;
        // On help, the usage line starts the output.
        EXPECT_EQ(r.out.rfind(std::string("Usage: ruxflash ") + command + " FILE", 0), 0u) << r.out;
        r = Run({command});
        EXPECT_EQ(r.exit, 2) << command;
        EXPECT_NE(r.err.find("missing FILE"), std::string::npos) << r.err;
    }
    // --json is accepted by plan, but apply refuses it as a usage error.
    EXPECT_EQ(Run({"apply", "x.toml", "--json"}).exit, 2);
    const Result r = Run({"plan", "absent.toml"});
    // A missing description file is a failed request (1), not a usage error.
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("ruxflash: absent.toml: no such file"), std::string::npos) << r.err;
}

}  // namespace
