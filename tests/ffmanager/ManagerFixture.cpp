/*
 * Builds a throwaway bench for each test and drives the flash manager library through it.
 * SetUpTestSuite loads the library once per process, sends message boxes to a recorder and
 * installs a clock whose sleep does nothing. SetUp makes a fresh folder and points the bench,
 * registry, table journal and runtime environment variables into it. Flash opens the system on
 * first use and waits for a new scan to finish before fetching a carrier. WriteImage lays out a
 * flash image by hand: the data at each block's address, and the table in the last sector as a
 * 28-byte header followed by 1340-byte entries.
 */
#include "ManagerFixture.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "Crc.h"

namespace fftest {

// Loaded once in SetUpTestSuite and shared by every test in the process.
PFN_RuxFFManagerOpen ManagerTest::s_open = nullptr;
PFN_RuxFFManagerClose ManagerTest::s_close = nullptr;

namespace {

// Guards g_boxes, which RecordBox fills and Boxes and ClearBoxes read.
std::mutex g_boxMutex;
std::vector<MessageBox> g_boxes;

// Null text or caption is stored as an empty string, and the default answer for the style is
// returned, so no dialog waits for a user.
int RecordBox(const char* text, const char* caption, unsigned style, void*) {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    g_boxes.push_back({text ? text : "", caption ? caption : ""});
    return rux::DefaultMessageAnswer(style);
}

// Milliseconds from the steady clock, so the reading never goes backwards.
uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
// The engine's one-second pause before reading the table costs nothing here.
void NoSleep(unsigned) {}

}  // namespace

void ManagerTest::SetUpTestSuite() {
    // The last argument 0 keeps a library path already set in the environment; only a missing one
    // is filled in.
    setenv("RUX_LIBRARY_PATH", RUX_BINARY_DIR "/bin", 0);
    rux::SetMessageHandler(&RecordBox);
    // Static, so the clock outlives this call for as long as the engine keeps the pointer.
    static const FlashFpgaClock clock{&SteadyMs, &NoSleep};
    FlashFpgaSetClock(&clock);
    // Later suites reuse the pointers found by the first one instead of loading the library again.
    if (!s_open) {
        void* library = rux::LoadLibraryByName("RuxFFManager.dll");
        ASSERT_NE(library, nullptr) << rux::LastLibraryError();
        s_open = reinterpret_cast<PFN_RuxFFManagerOpen>(rux::GetLibrarySymbol(library, "RuxFFManagerOpen"));
        s_close = reinterpret_cast<PFN_RuxFFManagerClose>(rux::GetLibrarySymbol(library, "RuxFFManagerClose"));
        ASSERT_NE(s_open, nullptr);
        ASSERT_NE(s_close, nullptr);
    }
}

void ManagerTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite name, test name and process id give each run its own folder, so parallel test
    // processes do not share images or journals.
    m_dir = fs::path(RUX_BINARY_DIR) / "tmp" / "ffmanager" /
            (std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid()));
    // Clears whatever a failed earlier run with the same name left behind.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "bitstreams");
    fs::create_directories(m_dir / "images");
    fs::create_directories(m_dir / "run");
    // The bench file is written before RUX_BENCH points to it, so the variable never names a
    // missing file.
    WriteBench("");
    setenv("RUX_BENCH", (m_dir / "test.bench").c_str(), 1);
    setenv("RUX_REGISTRY", (m_dir / "registry.reg").c_str(), 1);
    // The table journals go to the test's own state folder.
    setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
    // And the carrier claims to its own runtime folder.
    setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
    setenv("RUX_TIM_PATH", RUX_SOURCE_DIR "/data/tim", 1);
    SetBitstreamPath(true);
    ClearBoxes();
}

// Carrier a is 2^25 bytes (32 MiB) and carrier b 2^24 bytes (16 MiB), both with zero program and
// erase times; extraForFirst is inserted after a's keys, so its lines belong to a and not to b.
void ManagerTest::WriteBench(const std::string& extraForFirst) {
    std::ofstream bench(m_dir / "test.bench", std::ios::trunc);
    bench << "[bench]\nlog = bench.log\n\n"
             "[a]\nbus = pci\nname = Korvella RUX402 on RUX8002\ntype = 16\nboard = 1\nversion = 0x0301\n"
             "image = images/a.img\nsize_exponent = 25\nprogram_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n"
          << extraForFirst
          << "\n[b]\nbus = pci\nname = Korvella RUX412 on RUX8002\ntype = 16\nboard = 2\nversion = 0x0302\n"
             "image = images/b.img\nsize_exponent = 24\nprogram_us = 0\nsector_erase_ms = 0\nchip_erase_ms = 0\n";
}

void ManagerTest::TearDown() {
    Close();
    // On failure the folder stays, with its images, journals and bench log, for inspection.
    if (!HasFailure()) fs::remove_all(m_dir);
}

std::string ManagerTest::DataFile(const std::string& name, uint32_t size, uint8_t seed) {
    fs::path path = m_dir / "bitstreams" / name;
    std::vector<char> bytes(size);
    // Byte i is seed + 7·i + (i >> 8), truncated to 8 bits; with seed 1, byte 0 is 1, byte 1 is 8
    // and byte 256 is 1 + 1792 + 1 = 1794, stored as 2.
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 8));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

void ManagerTest::WriteImage(int carrier, uint32_t moduleType, const std::vector<ImageBlock>& blocks) {
    // Carrier 0 gets a 32 MiB image and any other carrier 16 MiB, matching the bench's size
    // exponents.
    const uint32_t size = carrier == 0 ? k32MiB : k16MiB;
    std::vector<uint8_t> image(size, 0xFF);
    // The table sits in the last sector: for 32 MiB it starts at 0x2000000 − 0x20000 = 0x1FE0000.
    const uint32_t header = size - kSector;
    Put32(image, header + 0, 1);
    Put32(image, header + 4, kFlashTableMagic);
    Put32(image, header + 8, kSector);
    // The sector count is 0x2000000 / 0x20000 = 256 for carrier 0.
    Put32(image, header + 12, size / kSector);
    Put32(image, header + 16, moduleType);
    // The header stores the offset of the first entry, which follows the 28 header bytes.
    Put32(image, header + 20, header + 28);
    Put32(image, header + 24, static_cast<uint32_t>(blocks.size()));
    for (size_t i = 0; i < blocks.size(); ++i) {
        const ImageBlock& b = blocks[i];
        std::vector<uint8_t> data = ReadFile(b.file);
        // A block said to lie beyond the device keeps only its entry.
        if (static_cast<uint64_t>(b.address) + data.size() <= header)
            std::copy(data.begin(), data.end(), image.begin() + b.address);
        // Entries are 1340 bytes each and are zeroed first, so the unset fields and the end of the
        // file name read as zero.
        size_t at = header + 28 + i * 1340;
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), 1340, 0);
        Put32(image, at + 0, static_cast<uint32_t>(b.type));
        Put32(image, at + 4, static_cast<uint32_t>(b.position));
        Put32(image, at + 8, kFlashEntryMagic);
        Put32(image, at + 12, b.address);
        Put32(image, at + 16, static_cast<uint32_t>(b.mode));
        // The offset of the block's last byte, rounded up to whole sectors: a 0x1000-byte file
        // gives 0x1FFFF.
        Put32(image, at + 20, LastOffset(static_cast<uint32_t>(data.size())));
        Put32(image, at + 24, static_cast<uint32_t>(data.size()));
        // The CRC covers exactly the file's bytes, the same bytes that were copied to the block's
        // address.
        Put32(image, at + 28, CCrc().Compute(data.data(), static_cast<int>(data.size())));
        Put32(image, at + 32, static_cast<uint32_t>(b.verMajor));
        Put32(image, at + 36, static_cast<uint32_t>(b.verMinor));
        // The file name goes 1080 bytes into the entry, where ReadTable reads it back as a
        // zero-terminated string.
        std::copy(b.file.begin(), b.file.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 1080));
    }
    std::ofstream(Image(carrier), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// Rewrites the registry file in .reg text form; with present false the key is still there but
// holds no BitstreamPath value.
void ManagerTest::SetBitstreamPath(bool present) {
    fs::path registry = m_dir / "registry.reg";
    std::ofstream out(registry, std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvella\\RUX8002\\RuxFFManager]\n";
    if (present) out << "\"BitstreamPath\"=\"" << (m_dir / "bitstreams").string() << "\"\n";
}

// Writes the DWORD "Test" under the same key that SetBitstreamPath writes, and expects the write
// to return 0.
void ManagerTest::SetTest(uint32_t value) {
    CRegEdit key("SOFTWARE\\Korvella\\RUX8002", "RuxFFManager");
    ASSERT_EQ(key.WriteDword("Test", value), 0);
}

void ManagerTest::Open() {
    // The lambda captures nothing, so it converts to a plain function pointer; the fixture travels
    // as the context and receives every scan state, and each waiter in Flash is woken.
    m_system = s_open(
        [](intptr_t context, int state) {
            auto* self = reinterpret_cast<ManagerTest*>(context);
            std::lock_guard<std::mutex> lock(self->m_scanMutex);
            self->m_scanStates.push_back(state);
            self->m_scanCv.notify_all();
        },
        reinterpret_cast<intptr_t>(this), 0);
    ASSERT_NE(m_system, nullptr);
}

void ManagerTest::Close() {
    // Safe to call twice, since the pointer is cleared; TearDown relies on this after tests that
    // already closed.
    if (m_system) s_close(m_system);
    m_system = nullptr;
}

IFFlash* ManagerTest::Flash(int index, Recorder& recorder) {
    if (!m_system) {
        Open();
        // Finished scans are counted before Refresh, so a scan that finished during Open is not
        // taken for the one Refresh starts.
        size_t finished;
        {
            std::lock_guard<std::mutex> lock(m_scanMutex);
            finished = std::count(m_scanStates.begin(), m_scanStates.end(), kScanFinished);
        }
        m_system->Refresh();
        std::unique_lock<std::mutex> lock(m_scanMutex);
        // Waits at most 30 s for the finished count to rise above the earlier figure.
        m_scanCv.wait_for(lock, std::chrono::seconds(30), [&] {
            return static_cast<size_t>(std::count(m_scanStates.begin(), m_scanStates.end(), kScanFinished)) >
                   finished;
        });
    }
    IFFlash* flash = m_system->GetFlash(kBusPci, index);
    // The recorder is attached only when the carrier exists; a null result goes back to the caller
    // unchanged.
    if (flash) recorder.Attach(flash);
    return flash;
}

void ManagerTest::ReadAndSelect(IFFlash* flash, Recorder& recorder, const char* module) {
    // Each step runs through the recorder, so this works whether the request finishes at once or
    // by callback.
    ASSERT_EQ(recorder.Run([&] { return flash->ReadFlashInfo(); }), kFlashResultDone);
    ASSERT_EQ(recorder.Run([&] { return flash->SelectModule(module, nullptr); }), kFlashResultDone);
}

std::vector<FlashBlockInfo> ManagerTest::Blocks(IFFlash* flash) {
    int count = 0;
    flash->GetBlockCount(&count);
    // Entries are fetched one by one in the manager's index order, so positions in the vector are
    // the indices that the IFFlash calls take.
    std::vector<FlashBlockInfo> blocks(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) flash->GetBlock(i, &blocks[i], nullptr);
    return blocks;
}

std::vector<MessageBox> ManagerTest::Boxes() {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    // Returns a copy, so the caller can go through it while the handler keeps adding boxes.
    return g_boxes;
}

void ManagerTest::ClearBoxes() {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    g_boxes.clear();
}

}  // namespace fftest
