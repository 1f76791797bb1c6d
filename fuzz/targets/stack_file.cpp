// The configuration store's stack file. The input is read as it is, and again
// with the store's version in front and a correct check value behind, so that
// damaged item lists get past the check. A file that loads holds no byte the
// file did not, saves to a file that loads to the same items, and is the same
// file when its item count was right; popping its items as numbers and texts
// never asks for more than is there. A file that does not load keeps the
// items that were there before.
#include <string>
#include <vector>

#include "Cfg.h"
#include "Crc16.h"
#include "FuzzSupport.h"
#include "Stack.h"

namespace {

constexpr uint32_t kVersion = rux::cfg::kStackVersion;

std::vector<uint8_t> WithCheckValue(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes = {uint8_t(kVersion), uint8_t(kVersion >> 8), uint8_t(kVersion >> 16), uint8_t(kVersion >> 24)};
    bytes.insert(bytes.end(), data, data + size);
    const uint16_t crc = rux::cfg::Crc16(rux::cfg::kCrc16Start, bytes.data(), bytes.size());
    bytes.push_back(uint8_t(crc));
    bytes.push_back(uint8_t(crc >> 8));
    return bytes;
}

size_t StoredCount(const std::vector<uint8_t>& bytes) {
    return bytes[4] | bytes[5] << 8 | bytes[6] << 16 | size_t(bytes[7]) << 24;
}

void Check(const std::vector<uint8_t>& bytes) {
    const std::string path = fuzz::ScratchFolder() + "/settings.stk";
    fuzz::WriteFile(path, bytes.data(), bytes.size());

    CStack stack;
    stack.PushText("kept");
    const std::vector<uint8_t> before = stack.Serialize(kVersion);
    try {
        stack.ReadFile(path, kVersion);
    } catch (const CStackException&) {
        FUZZ_CHECK(stack.Serialize(kVersion) == before, "a file that does not load changed the items");
        return;
    }
    const std::vector<uint8_t> saved = stack.Serialize(kVersion);
    // Version, count and check value, plus a length for every item: all but the
    // items' bytes, which must all come from the file.
    FUZZ_CHECK(saved.size() - 10 - 4 * stack.Count() <= bytes.size(), "items hold bytes the file did not");
    if (bytes.size() >= 10 && StoredCount(bytes) == stack.Count() && saved.size() == bytes.size())
        FUZZ_CHECK(saved == bytes, "a whole file saves to other bytes");

    const std::string copy = fuzz::ScratchFolder() + "/copy.stk";
    stack.WriteFile(copy, kVersion);
    CStack again;
    again.ReadFile(copy, kVersion);
    FUZZ_CHECK(again.Serialize(kVersion) == saved, "a saved stack loads to other items");

    // The store reads numbers and texts in turn; a damaged length must fail
    // cleanly, not allocate what it says.
    for (bool text = false; again.Count() > 0; text = !text) {
        try {
            if (text) FUZZ_CHECK(again.PopText().size() <= bytes.size(), "a text longer than the file");
            else again.PopNumber();
        } catch (const CStackException&) {
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(std::vector<uint8_t>(data, data + size));
    Check(WithCheckValue(data, size));
    return 0;
}
