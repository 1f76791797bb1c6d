// The bench file: a bench that loads names every carrier once, with a name, an
// absolute image (PCI) and a size in range; one that does not says where.
#include <set>

#include "Bench.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = fuzz::ScratchFolder() + "/fuzz.bench";
    fuzz::WriteFile(file, data, size);
    try {
        const rux::sim::Bench bench = rux::sim::LoadBench(file);
        std::set<std::string> sections;
        for (const rux::sim::BenchCarrier& c : bench.carriers) {
            FUZZ_CHECK(sections.insert(c.section).second, "a section is listed twice");
            FUZZ_CHECK(!c.name.empty(), "a carrier without a name");
            FUZZ_CHECK(c.bus != rux::sim::BenchBus::Pci || !c.image.empty(), "a PCI carrier without an image");
            FUZZ_CHECK(c.image.empty() || c.image.is_absolute(), "an image path left relative");
            FUZZ_CHECK(c.sizeExponent >= 17 && c.sizeExponent <= 28, "a flash size out of range");
        }
        FUZZ_CHECK(bench.log.is_absolute(), "the log path left relative");
    } catch (const rux::sim::BenchError& e) {
        const std::string what = e.what();
        FUZZ_CHECK(what.rfind("fuzz.bench:", 0) == 0 || what.rfind(file + ":", 0) == 0, "an error that names no file");
    }
    return 0;
}
