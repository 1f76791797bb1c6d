/*
 * Implements the board manager fixture. SetUpTestSuite binds the board library's entry points and
 * the PCI driver's port counters once into s_lib, and gives the library a clock whose sleeps
 * return at once. SetUp builds a fresh folder per test holding images, a sysfs tree for one PCI
 * carrier, a registry file and a bench file, and exports their paths in RUX_SYSFS_ROOT,
 * RUX_REGISTRY and RUX_BENCH. Open then creates the system lazily on first use. TearDown closes
 * the system and deletes the folder only when the test passed.
 */
#include "BoardFixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "BenchProbe.h"
#include "DynLib.h"
#include "IFFlashFpga.h"

namespace boardtest {

// Shared by every test of every suite using this fixture; it is filled once per process.
BoardLibrary BoardTest::s_lib;

namespace {

// Milliseconds from the monotonic clock, so the library's timeouts are unaffected by wall-clock
// changes.
uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
// A carrier restart and the engine's pause before a table read cost nothing here.
void NoSleep(unsigned) {}

// Truncates any existing file; empty text leaves an empty file that still exists.
void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

}  // namespace

void BoardTest::SetUpTestSuite() {
    // A later suite finds the entries already bound and reuses them.
    if (s_lib.open) return;
    void* library = rux::LoadLibraryByName("RuxBoard.dll");
    ASSERT_NE(library, nullptr) << rux::LastLibraryError();
    s_lib.open = reinterpret_cast<PFN_RuxSystemOpen>(rux::GetLibrarySymbol(library, "RuxSystemOpen"));
    s_lib.close = reinterpret_cast<PFN_RuxSystemClose>(rux::GetLibrarySymbol(library, "RuxSystemClose"));
    s_lib.error = reinterpret_cast<PFN_RuxSystemError>(rux::GetLibrarySymbol(library, "RuxSystemError"));
    s_lib.readPartition =
        reinterpret_cast<PFN_RuxBoardReadPartition>(rux::GetLibrarySymbol(library, "RuxBoardReadPartition"));
    s_lib.verifyAt =
        reinterpret_cast<PFN_RuxBoardVerifyPartitionAt>(rux::GetLibrarySymbol(library, "RuxBoardVerifyPartitionAt"));
    // The port counters live in the PCI driver library, not in the board library.
    void* driver = rux::LoadLibraryByName("RuxDrv.dll");
    ASSERT_NE(driver, nullptr) << rux::LastLibraryError();
    s_lib.portCounts = reinterpret_cast<PFN_RuxSimPortCounts>(rux::GetLibrarySymbol(driver, "RuxSimPortCounts"));
    // ASSERT in a void function only returns from SetUpTestSuite; the tests then run with whatever
    // was bound.
    ASSERT_TRUE(s_lib.verifyAt && s_lib.portCounts);
    auto setClock = reinterpret_cast<PFN_RuxBoardSetClock>(rux::GetLibrarySymbol(library, "RuxBoardSetClock"));
    ASSERT_TRUE(s_lib.open && s_lib.close && s_lib.error && s_lib.readPartition && setClock);
    // Static, so the pointer handed to setClock stays valid after this function returns.
    static const FlashFpgaClock clock{&SteadyMs, &NoSleep};
    setClock(&clock);
}

void BoardTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is removed first, so files from an earlier failed run, kept by TearDown, cannot
    // leak into this one.
    m_dir = fs::path(RUX_BINARY_DIR) / "tmp" / "boardmanager" /
            (std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "images");
    // The machine's sysfs as the carrier restart sees it: the carrier on the PCI bus.
    m_sysfs = m_dir / "sys";
    // One carrier at a fixed PCI address, with an unbind file and the identity files a restart
    // reads.
    const fs::path carrier = m_sysfs / "bus/pci/devices/0000:02:00.0";
    fs::create_directories(carrier / "driver");
    WriteFile(carrier / "driver/unbind", "");
    for (auto [name, value] : {std::pair{"vendor", "0x4144"}, {"device", "0x0010"}, {"subsystem_vendor", "0x0105"},
                               {"subsystem_device", "0x0000"}, {"revision", "0x01"}, {"class", "0x118000"}})
        WriteFile(carrier / name, std::string(value) + "\n");
    WriteFile(m_sysfs / "bus/pci/drivers_probe", "");
    fs::create_directories(m_sysfs / "bus/usb/devices");
    setenv("RUX_SYSFS_ROOT", m_sysfs.c_str(), 1);
    setenv("RUX_REGISTRY", (m_dir / "registry.reg").c_str(), 1);
    setenv("RUX_BENCH", (m_dir / "test.bench").c_str(), 1);
    WriteDefaultBench();
    Notices::Seen().clear();
}

void BoardTest::TearDown() {
    // Closing before the folder goes away keeps the system from touching deleted files.
    if (m_system) s_lib.close(m_system);
    m_system = nullptr;
    // A failed test keeps its folder for inspection; SetUp of the next run removes it.
    if (!HasFailure()) fs::remove_all(m_dir);
}

void BoardTest::WriteBench(const std::string& carriers) {
    // Every bench starts with the [bench] section naming its log file; the carrier sections follow
    // verbatim.
    WriteFile(m_dir / "test.bench", "[bench]\nlog = bench.log\n\n" + carriers);
}

void BoardTest::WriteDefaultBench() {
    // Zero program and erase times make the simulated flash answer at once.
    const char* timing = "program_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n";
    WriteBench(std::string("[a]\nbus = pci\nname = Korvella RUX402 on RUX8002\ntype = 16\nboard = 1\n"
                           "version = 0x0301\nimage = images/a.img\nsize_exponent = 25\n") +
               timing +
               "\n[b]\nbus = pci\nname = Korvella RUX412\ntype = 14\nboard = 2\nversion = 0x0201\n"
               "image = images/b.img\nsize_exponent = 25\n" +
               timing +
               "\n[c]\nbus = pci\nname = Korvella RUX100\ntype = 12\nboard = 3\nversion = 0x0301\n"
               "image = images/c.img\nsize_exponent = 20\n" +
               timing);
}

// The system is created on first use and reused after that. If open fails it stays null, and Board
// then returns null.
IFRuxSystem* BoardTest::Open() {
    if (!m_system) m_system = s_lib.open();
    return m_system;
}

IFRuxBoard* BoardTest::Board(int index) {
    IFRuxSystem* system = Open();
    return system ? system->OpenBoard(index) : nullptr;
}

std::string BoardTest::DataFile(const std::string& name, size_t size, uint8_t seed) {
    const fs::path path = m_dir / name;
    std::string bytes(size, '\0');
    // Byte i is seed + 7*i + i/256, truncated to 8 bits. With seed 0, byte 1 is 7, and byte 256 is
    // 1792 + 1, which is 1 after truncation, so each 256-byte block is shifted.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 8));
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// Programs at the given position with a fixed version of 2.5; snprintf truncates and terminates an
// over-long comment or file name.
int BoardTest::Program(IFRuxBoard* board, int position, const std::string& file, const char* comment) {
    PartitionInfo info{};
    info.nPosition = position;
    info.nVerMajor = 2;
    info.nVerMinor = 5;
    snprintf(info.szComment, sizeof info.szComment, "%s", comment);
    snprintf(info.szFileName, sizeof info.szFileName, "%s", file.c_str());
    return board->ProgramPartition(info);
}

void BoardTest::SetPower(int carrier, bool on) {
    const BenchProbe probe = BenchProbe::Load();
    ASSERT_TRUE(probe) << rux::LastLibraryError();
    // Appends one command line such as "power 1 on" to the control file next to the bench.
    std::ofstream(m_dir / "test.bench.ctl", std::ios::app) << "power " << carrier << (on ? " on\n" : " off\n");
    // Waits for the driver to complete a pass over the control file, so the change is in effect on
    // return.
    ASSERT_TRUE(probe.WaitForWatchPass()) << "the bench driver stopped watching its control file";
}

std::string BoardTest::ReadText(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file in binary; a missing file gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

// A function-local static is constructed on first use, so Record works even before SetUp clears
// it.
std::vector<std::pair<int, int>>& Notices::Seen() {
    static std::vector<std::pair<int, int>> seen;
    return seen;
}

void Notices::Record(int value, int user) { Seen().emplace_back(value, user); }

}  // namespace boardtest
