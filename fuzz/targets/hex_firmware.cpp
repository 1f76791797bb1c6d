// Controller firmware in Intel HEX: a file that loads gives an image no longer
// than the highest record reaches (16-bit address plus count), the firmware
// reader gives the same bytes, and the image written out again as HEX records
// loads to the same bytes; an address record in front changes nothing. A file
// that does not load fails with a HEX error.
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Hex.h"
#include "RuxExc.h"

namespace {

constexpr uint32_t kHighestEnd = 0xFFFF + 0xFF;

bool HexError(uint32_t code) { return code == 0xD0001 || (code >= 0xD0003 && code <= 0xD0007); }

std::string Encode(const std::vector<uint8_t>& image) {
    std::string out;
    char line[80];
    for (size_t at = 0; at < image.size(); at += 16) {
        const size_t n = std::min<size_t>(16, image.size() - at);
        // Addresses past 0xFFFF wrap in the record; the reader places data at the
        // record's 16-bit address, so only images that fit there round-trip.
        uint8_t sum = uint8_t(n + (at >> 8) + at);
        std::snprintf(line, sizeof line, ":%02X%04X00", unsigned(n), unsigned(at));
        out += line;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "%02X", image[at + i]);
            out += line;
            sum = uint8_t(sum + image[at + i]);
        }
        std::snprintf(line, sizeof line, "%02X\r\n", unsigned(uint8_t(-sum)));
        out += line;
    }
    return out + ":00000001FF\n";
}

// 1: loaded into *image; 0: refused with a HEX error.
bool Load(const std::string& path, std::vector<uint8_t>* image) {
    try {
        CHex hex(path.c_str());
        FUZZ_CHECK(hex.Length() <= kHighestEnd, "the image runs past the highest address a record reaches");
        image->assign(hex.Image(), hex.Image() + hex.Length());
        return true;
    } catch (const RUXExc& e) {
        FUZZ_CHECK(HexError(e.nError), "a HEX file refused with another error");
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string hexPath = fuzz::ScratchFolder() + "/firmware.hex";
    const std::string rawPath = fuzz::ScratchFolder() + "/firmware.bin";
    fuzz::WriteFile(hexPath, data, size);
    fuzz::WriteFile(rawPath, data, size);

    FUZZ_CHECK(ReadFirmwareImage(rawPath.c_str()) == std::vector<uint8_t>(data, data + size),
               "a firmware file that is not HEX is not taken byte for byte");

    std::vector<uint8_t> image;
    if (!Load(hexPath, &image)) return 0;
    FUZZ_CHECK(ReadFirmwareImage(hexPath.c_str()) == image, "the firmware reader and the HEX reader disagree");

    // Address records carry no data: one in front of the file leaves the image as it was.
    const std::string prefixed = ":020000040001F9\n" + std::string(reinterpret_cast<const char*>(data), size);
    fuzz::WriteFile(hexPath, reinterpret_cast<const uint8_t*>(prefixed.data()), prefixed.size());
    std::vector<uint8_t> withAddress;
    FUZZ_CHECK(Load(hexPath, &withAddress), "a file with an address record in front does not load");
    FUZZ_CHECK(withAddress == image, "an address record changed the image");

    if (image.size() > 0x10000) return 0;
    const std::string again = Encode(image);
    fuzz::WriteFile(hexPath, reinterpret_cast<const uint8_t*>(again.data()), again.size());
    std::vector<uint8_t> reloaded;
    FUZZ_CHECK(Load(hexPath, &reloaded), "the image written as HEX does not load");
    FUZZ_CHECK(reloaded == image, "the image written as HEX loads to other bytes");
    return 0;
}
