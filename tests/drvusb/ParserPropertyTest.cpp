// The parsers of outside data under random damage: COFF images and
// configuration descriptors are handed over in a buffer that ends at an
// inaccessible page, so a single byte read past the data stops the test; HEX
// files never grow an image beyond what 16-bit addresses can reach.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "Hex.h"
#include "ObjectFile.h"
#include "RuxExc.h"
#include "UsbConfiguration.h"
#include "UsbBench.h"

using namespace usbtest;

namespace {

// n bytes whose last one sits just before a page that may not be touched.
class GuardedBuffer {
public:
    // Rounds the data up to whole pages and adds one page as a guard. With 4096-byte pages and 39
    // bytes: (39 + 4095) / 4096 = 1, plus 1, so 8192 bytes are mapped and the second page becomes
    // the guard.
    explicit GuardedBuffer(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        m_size = ((bytes.size() + page - 1) / page + 1) * page;
        m_base = static_cast<uint8_t*>(::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ::mprotect(m_base + m_size - page, page, PROT_NONE);
        // The data is placed so that its last byte ends right at the guard page. In the example it
        // starts at offset 4057, and one byte past it is offset 4096. With no bytes, m_data is the
        // guard page itself, so any read at all faults.
        m_data = m_base + m_size - page - bytes.size();
        if (!bytes.empty()) std::memcpy(m_data, bytes.data(), bytes.size());
    }
    ~GuardedBuffer() { ::munmap(m_base, m_size); }
    const uint8_t* data() const { return m_data; }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// Makes one to four random changes. A cut always shortens the copy, so later changes index into
// what is left, and the loop stops once the copy is empty.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 3);
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < changes && !bytes.empty(); ++i) {
        const size_t at = rng() % bytes.size();
        switch (kind(rng)) {
            case 0: bytes[at] = static_cast<uint8_t>(rng()); break;            // any byte
            case 1: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;  // one bit
            case 2: bytes.resize(at); break;                                       // cut short
            default: bytes[at] = (rng() & 1) ? 0xFF : 0; break;                    // extremes
        }
    }
    return bytes;
}

// Two 48-byte headers start at offsets 50 and 98. Their data offsets are 146 and 166, each 20
// bytes long, so the second block ends exactly at the buffer's size, 186. put32 stores the least
// significant byte first.
std::vector<uint8_t> ValidCoff() {
    std::vector<uint8_t> b(22 + 28 + 2 * 48 + 40, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[2] = 2;
    b[16] = 28;
    b[18] = 2;
    put32(22 + 16, 0x100);
    for (int s = 0; s < 2; ++s) {
        const size_t h = 50 + 48 * static_cast<size_t>(s);
        put32(h + 8, 0x1000u * static_cast<uint32_t>(s + 1));
        put32(h + 16, 20);
        put32(h + 20, static_cast<uint32_t>(146 + 20 * s));
    }
    return b;
}

}  // namespace

// The fixed seed makes every run damage the same way. A parse may reject its input with RUXExc,
// but any read past the end hits the guard page and ends the test process.
TEST(ParserProperties, DamagedCoffImagesAreNeverReadPastTheirEnd) {
    std::mt19937 rng(1234);
    const std::vector<uint8_t> valid = ValidCoff();
    int parsed = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::vector<uint8_t> bytes = Damaged(valid, rng);
        GuardedBuffer guarded(bytes);
        uint64_t sent = 0;
        // The sink only adds up sizes, so both streams run in full without keeping any output.
        auto sink = [&](const void*, int size) { sent += static_cast<uint64_t>(size); };
        try {
            CObjectFile coff(guarded.data(), bytes.size());
            ++parsed;
            coff.SendRelocating(sink, nullptr, nullptr);
            coff.SendBootTable(sink, nullptr, nullptr);
        } catch (const RUXExc&) {
        }
    }
    EXPECT_GT(parsed, 100);  // the damage leaves enough images whole to reach the streams
}

TEST(ParserProperties, DamagedConfigurationDescriptorsAreNeverReadPastTheirEnd) {
    std::mt19937 rng(99);
    // The third byte, 39, is the descriptor set's total length and matches the list's own size.
    const std::vector<uint8_t> valid = {9, 2, 39, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 3, 0xFF, 0, 0, 0,
                                        7, 5, 0x02, 2, 0, 2, 0, 5, 0x24, 1, 0, 0, 7, 5, 0x86, 2, 0, 2, 0, 7, 5};
    for (int i = 0; i < 4000; ++i) {
        const std::vector<uint8_t> bytes = Damaged(valid, rng);
        GuardedBuffer guarded(bytes);
        // Nothing is caught here, so the parser must return a bounded result for every damaged
        // input, not throw.
        auto config = rux::usb::ParseConfiguration(guarded.data(), static_cast<int>(bytes.size()), nullptr);
        ASSERT_LE(config->AltInterfaces(), rux::usb::kMaxInterfaces);
        for (const auto& intf : config->Interfaces) ASSERT_LT(intf->EndpointPlaces(), rux::usb::kMaxEndpointPlaces);
    }
}

TEST(ParserProperties, DamagedHexFilesStayWithinSixteenBitAddresses) {
    std::mt19937 rng(7);
    // The second record starts at 0xFFF8 and holds 16 bytes, so it already reaches past 0xFFFF.
    // The bound allows one record of at most 0xFF bytes starting at the top address.
    const std::string text = ":10000000000102030405060708090A0B0C0D0E0F78\n:10FFF800101112131415161718191A1B1C1D1E1F04\n"
                             ":00000001FF\n";
    const fs::path dir = fs::path(RUX_BINARY_DIR) / "testdata" / "drvusb" / "HexDamage";
    fs::create_directories(dir);
    const std::vector<uint8_t> valid(text.begin(), text.end());
    for (int i = 0; i < 300; ++i) {
        WriteBytes(dir / "fw.hex", Damaged(valid, rng));
        try {
            CHex hex((dir / "fw.hex").c_str());
            ASSERT_LE(hex.Length(), 0xFFFFu + 0xFF);
        } catch (const RUXExc&) {
        }
    }
}
