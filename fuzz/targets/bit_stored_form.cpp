// .bit headers and the stored form: a bitstream is stored as the lead marker,
// every byte from the first 0xFF on with its bits reversed, and the tail
// marker; a file that is not a bitstream is stored byte for byte. The size
// query and the data always agree.
#include "FuzzSupport.h"
#include "RuxExc.h"
#include "StoredForm.h"

#include <vector>

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// 1: the stored form; 0: refused as unreadable.
bool Stored(const std::string& file, std::vector<uint8_t>& out) {
    try {
        uint32_t size = 0;
        uint8_t none = 0;  // a null buffer is refused even where nothing is needed
        if (rux::flash::ReadStoredForm(file.c_str(), &none, size) == 0) {
            out.clear();
            return true;
        }
        out.assign(size, 0xAA);
        uint32_t given = size;
        FUZZ_CHECK(rux::flash::ReadStoredForm(file.c_str(), out.data(), given) == 0, "the size asked for does not do");
        return true;
    } catch (const RUXExc&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bit = fuzz::ScratchFolder() + "/design.bit";
    const std::string plain = fuzz::ScratchFolder() + "/design.dat";
    fuzz::WriteFile(bit, data, size);
    fuzz::WriteFile(plain, data, size);

    std::vector<uint8_t> stored;
    FUZZ_CHECK(Stored(plain, stored), "a readable plain file is refused");
    FUZZ_CHECK(stored == std::vector<uint8_t>(data, data + size), "a plain file is not stored as it is");

    size_t first = 0;
    while (first < size && data[first] != 0xFF) ++first;
    const bool ok = Stored(bit, stored);
    FUZZ_CHECK(ok == (first < size), "a bitstream is taken without data, or refused with it");
    if (!ok) return 0;
    const size_t n = size - first;
    FUZZ_CHECK(stored.size() == n + rux::flash::kBitstreamFraming, "the framed size is wrong");
    FUZZ_CHECK(Le32(stored.data()) == rux::flash::kBitstreamLead, "the lead marker is missing");
    FUZZ_CHECK(Le32(stored.data() + 4 + n) == rux::flash::kBitstreamTail, "the tail marker is missing");
    for (size_t i = 0; i < n; ++i)
        FUZZ_CHECK(stored[4 + i] == rux::flash::kBitReverse[data[first + i]], "a data byte is not bit-reversed");

    rux::flash::CSBFManage reader;
    FUZZ_CHECK(reader.Open(bit.c_str()), "the header reader refuses what the stored form took");
    FUZZ_CHECK(reader.DataOffset() == first, "the data does not start at the first 0xFF");
    return 0;
}
