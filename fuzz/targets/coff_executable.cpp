// COFF executables for the DSPs: an image that parses has every loaded
// section's data inside the file, and both boot streams built from it decode
// back to exactly those sections (data, then zero padding to whole words) in
// file order, in pieces the loader takes. An image that does not parse, or is
// not executable, is refused with a COFF error.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "ObjectFile.h"
#include "RuxExc.h"

namespace {

using Section = CObjectFile::Section;

uint32_t U32(const std::vector<uint8_t>& s, size_t at) {
    FUZZ_CHECK(at + 4 <= s.size(), "the stream ends inside a word");
    return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | uint32_t(s[at + 3]) << 24;
}

uint32_t RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

// Checks `count` bytes of the stream at `at` against the section from `done` on.
void CheckData(const std::vector<uint8_t>& stream, size_t at, const CObjectFile& file, const Section& s, uint32_t done,
               uint32_t count) {
    FUZZ_CHECK(at + count <= stream.size(), "section data cut short in the stream");
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t want = done + i < s.size ? file.Data(s)[done + i] : 0;
        FUZZ_CHECK(stream[at + i] == want, "section data or its padding changed in the stream");
    }
}

void CheckRelocating(const CObjectFile& file, const std::vector<uint8_t>& stream) {
    size_t at = 0;
    FUZZ_CHECK(U32(stream, at) == 0xBBBB0002, "the relocating stream does not start with its header");
    at += 8;
    for (const Section& s : file.Sections()) {
        if (!s.Loaded()) continue;
        for (uint32_t done = 0; done < RoundUp4(s.size);) {
            const uint32_t piece = U32(stream, at);
            FUZZ_CHECK(piece > 0 && piece <= CObjectFile::kMaxPiece && piece % 4 == 0, "a piece of a size the loader refuses");
            FUZZ_CHECK(U32(stream, at + 4) == s.address + done, "a piece sent to the wrong address");
            CheckData(stream, at + 8, file, s, done, piece);
            at += 8 + piece;
            done += piece;
        }
    }
    FUZZ_CHECK(U32(stream, at) == 0 && U32(stream, at + 4) == file.EntryPoint(), "the relocating stream ends wrongly");
    FUZZ_CHECK(at + 8 == stream.size(), "bytes after the end of the relocating stream");
}

void CheckBootTable(const CObjectFile& file, const std::vector<uint8_t>& stream) {
    FUZZ_CHECK(U32(stream, 16) == file.EntryPoint(), "the boot table names the wrong entry point");
    size_t at = 24;
    for (const Section& s : file.Sections()) {
        if (!s.Loaded()) continue;
        FUZZ_CHECK(U32(stream, at) == RoundUp4(s.size) && U32(stream, at + 4) == s.address, "a boot table entry is wrong");
        CheckData(stream, at + 8, file, s, 0, RoundUp4(s.size));
        at += 8 + RoundUp4(s.size);
    }
    FUZZ_CHECK(U32(stream, at) == 0 && at + 4 == stream.size(), "the boot table ends wrongly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that any read past the image is caught.
    std::vector<uint8_t> image(data, data + size);
    try {
        const CObjectFile file(image.data(), image.size());
        for (const Section& s : file.Sections())
            FUZZ_CHECK(!s.Loaded() || uint64_t{s.offset} + s.size <= size, "a loaded section lies outside the file");

        std::vector<uint8_t> stream;
        const CObjectFile::Sink sink = [&](const void* p, int n) {
            FUZZ_CHECK(n >= 0, "a write of a negative size");
            const auto* b = static_cast<const uint8_t*>(p);
            stream.insert(stream.end(), b, b + n);
        };
        try {
            file.SendRelocating(sink, nullptr, nullptr);
            FUZZ_CHECK(file.Executable(), "an image that is not executable was sent");
            CheckRelocating(file, stream);
            stream.clear();
            file.SendBootTable(sink, nullptr, nullptr);
            CheckBootTable(file, stream);
        } catch (const RUXExc& e) {
            FUZZ_CHECK(e.nError == 0x30004 && !file.Executable() && stream.empty(),
                       "an executable image is not sent, or a refused one sent bytes");
        }
    } catch (const RUXExc& e) {
        FUZZ_CHECK(e.nError == 0x30002 || e.nError == 0x30003, "a COFF image refused with another error");
    }
    return 0;
}
