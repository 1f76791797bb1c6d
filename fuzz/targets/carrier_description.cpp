// The carrier description of `ruxflash plan` and `apply`, as TOML and as JSON: a
// description that loads has a selector with a field in every section, blocks in
// range at distinct positions, each naming a file that was found and measured;
// one that does not names a line of the text it was given.
#include <algorithm>
#include <set>

#include "Description.h"
#include "FuzzSupport.h"

namespace {

// Files a description may name: a data file and a bitstream in the scratch folder.
const std::string& Folder() {
    static const std::string folder = [] {
        const std::string f = fuzz::ScratchFolder();
        const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
        fuzz::WriteFile(f + "/a.dat", data, sizeof data);
        const uint8_t bit[] = {0x00, 0x01, 0x00, 'e', 0x00, 0x00, 0x00, 0x06, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
        fuzz::WriteFile(f + "/b.bit", bit, sizeof bit);
        return f;
    }();
    return folder;
}

void Check(const std::string& text, bool json) {
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    try {
        const ruxflash::Description d = ruxflash::ParseDescription(text, "fuzz", json, Folder());
        FUZZ_CHECK(!d.carriers.empty(), "a description without a carrier");
        for (const ruxflash::DescribedCarrier& c : d.carriers) {
            const ruxflash::CarrierSelector& s = c.selector;
            FUZZ_CHECK(s.index || s.bus || s.type || s.board || s.name || s.module, "a selector that takes every carrier");
            std::set<int> positions;
            for (const ruxflash::DescribedBlock& b : c.blocks) {
                FUZZ_CHECK(positions.insert(b.position).second, "a position given twice");
                FUZZ_CHECK(b.position >= 0 && b.position <= 255, "a position out of range");
                FUZZ_CHECK(b.storedBytes > 0, "a block with nothing to store");
                FUZZ_CHECK(!b.path.empty() && b.path[0] == '/', "a file path left relative");
                FUZZ_CHECK(b.comment.size() < 1024, "a comment longer than the table keeps");
                FUZZ_CHECK(b.verMajor >= 0 && b.verMinor >= 0, "a negative version");
            }
        }
    } catch (const ruxflash::DescriptionError& e) {
        FUZZ_CHECK(e.line >= 1 && static_cast<size_t>(e.line) <= lines, "an error on a line the text does not have");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check(text, false);
    Check(text, true);
    return 0;
}
