// Putting code on the DSPs behind a carrier: prepared application files and
// COFF executables, sent down the bulk OUT pipe.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "BinLoad.h"
#include "HwUsb.h"
#include "ObjectFile.h"
#include "RuxExc.h"

namespace {
// Error codes raised by the loaders below; each reaches the caller through RUX_RAISE or
// RUX_RAISE_TEXT.
constexpr uint32_t kNoAppFile = 0x10001;
constexpr uint32_t kRootNotAccessible = 0x60001;
constexpr uint32_t kRootSilent = 0x60002;
constexpr uint32_t kRootWrongType = 0x60003;
constexpr uint32_t kNetworkMismatch = 0x60004;
constexpr uint32_t kBadHeader = 0x60005;
constexpr uint32_t kCorrupt = 0x60006;
constexpr uint32_t kUnexpectedEnd = 0x60007;
constexpr uint32_t kWriteFailed = 0xE0005;

// A file whose first word is kRootCheckAsked starts with a root check. That word is overwritten
// with kRootCheckSent before being sent, and a reply whose first word is kRootCheckPassed means
// the check passed.
constexpr uint32_t kRootCheckAsked = 0xCC000004;
constexpr uint32_t kRootCheckSent = 0xCC000002;
constexpr uint32_t kRootCheckPassed = 0xAA000003;
constexpr int kRootTimeoutMs = 1000;
constexpr size_t kReportSize = 80;

// Reads four bytes little-endian, so bytes 01 02 03 04 give 0x04030201; the caller must make sure
// four bytes are readable.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts longer text at 1023 characters and still ends it with a zero, so the returned
// string is never unterminated.
std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A null name and an empty name both count as no module type; the COFF loaders pass nullptr in
// either case.
bool HasName(const char* moduleType) { return moduleType && *moduleType; }
}  // namespace

// Opens the type information on first need, once the open function is bound, and keeps it in
// m_tim. Callers test m_tim afterwards to choose between a message with type names and one
// without.
std::string CHwUsb::TypeName(uint32_t type) {
    if (!m_tim && m_timLoad->RuxTimInfoOpen) m_tim = m_timLoad->RuxTimInfoOpen(0);
    if (!m_tim) return "";
    const char* name = m_tim->GetTypeName(static_cast<int>(type));
    return name ? name : "";
}

// A file that cannot be opened raises before presence is checked. An absent carrier returns 0 with
// nothing sent, and a short read raises kUnexpectedEnd.
int CHwUsb::LoadApplication(const char* fileName, int) {
    CBinLoadFile file(fileName);
    if (!file.IsOpen()) RUX_RAISE(kNoAppFile);
    if (CheckPresence() != 1) return 0;
    const int size = file.GetSize();
    std::vector<uint8_t> data;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        RUX_RAISE_TEXT(kNetworkMismatch, "out of memory");
    }
    if (file.ReadBytes(size, data.data()) != size) RUX_RAISE(kUnexpectedEnd);
    SendApplication(data);
    return 0;
}

// Takes data by non-const reference because the root check rewrites its first word in place.
// Checked pieces of the stream are sent as they are validated, so a fault found later can follow
// bytes already written.
void CHwUsb::SendApplication(std::vector<uint8_t>& data) {
    const size_t end = data.size();
    size_t p = 0;
    auto send = [&](size_t from, size_t count) {
        // A stream cut short (an abort) must not pass for a booted application.
        if (count > 0 && Write(data.data() + from, static_cast<int>(count)) != static_cast<int>(count))
            RUX_RAISE(kWriteFailed);
    };

    bool rootChecked = false;
    // The first word is rewritten, and the 8 bytes (word plus expected type) go out and are
    // answered within kRootTimeoutMs each. A timeout or failure on either side becomes a root
    // error code.
    if (end >= 4 && U32(data.data()) == kRootCheckAsked) {
        if (end < 8) RUX_RAISE(kUnexpectedEnd);
        const uint32_t expected = U32(data.data() + 4);
        const uint8_t sent[4] = {static_cast<uint8_t>(kRootCheckSent), static_cast<uint8_t>(kRootCheckSent >> 8),
                                 static_cast<uint8_t>(kRootCheckSent >> 16),
                                 static_cast<uint8_t>(kRootCheckSent >> 24)};
        std::memcpy(data.data(), sent, 4);
        try {
            WriteTimed(data.data(), 8, kRootTimeoutMs);
        } catch (const RUXExc&) {
            RUX_RAISE(kRootNotAccessible);
        }
        uint8_t reply[8] = {};
        int got = 0;
        try {
            got = ReadTimed(reply, 8, kRootTimeoutMs);
        } catch (const RUXExc&) {
            RUX_RAISE(kRootSilent);
        }
        // Fewer than 8 bytes is no answer at all, not a processor of type 0.
        if (got < 8) RUX_RAISE(kRootSilent);
        // Passing skips the 8 check bytes (p = 8) and makes the network report be read after the
        // code section.
        if (U32(reply) == kRootCheckPassed) {
            p = 8;
            rootChecked = true;
        } else {
            const uint32_t found = U32(reply + 4);
            // A reply that failed yet names the expected type gives no usable mismatch, so it
            // counts as silence.
            if (found == expected) RUX_RAISE(kRootSilent);
            const std::string want = TypeName(expected);
            const std::string have = TypeName(found);
            if (!m_tim) RUX_RAISE(kRootWrongType);
            RUX_RAISE_TEXT(kRootWrongType,
                           Format("Root processor is the wrong type.\n%s was expected but %s was found.", want.c_str(),
                                  have.c_str())
                               .c_str());
        }
    }

    // With fewer than 4 bytes left, or a first word whose upper half is not 0xBBBB, the rest goes
    // out unparsed in one write.
    if (end - p < 4 || (U32(data.data() + p) >> 16) != 0xBBBB) {
        send(p, end - p);
        return;
    }
    // The low half counts header words: 0xBBBB0003 at p = 8 puts q at 8 + 12 = 20.
    const uint32_t headerWords = U32(data.data() + p) & 0xFFFF;
    if (headerWords == 0) RUX_RAISE(kBadHeader);
    size_t q = p + 4ull * headerWords;
    if (q > end) RUX_RAISE(kUnexpectedEnd);
    // The network section: count, one word, count bytes; a count of 0 ends it.
    for (;;) {
        // Each entry is a count word, one more word, then count bytes. With k = 12, q advances 20.
        // A negative multiple of 4 adds no bytes, and the zero entry stays inside the range sent.
        if (end - q < 8) RUX_RAISE(kUnexpectedEnd);
        const auto k = static_cast<int32_t>(U32(data.data() + q));
        if (k % 4 != 0) RUX_RAISE(kCorrupt);
        if (k == 0) {
            q += 8;
            break;
        }
        const size_t bytes = k > 0 ? static_cast<size_t>(k) : 0;
        // Cannot underflow: end - q was checked to be at least 8 just above.
        if (end - q - 8 < bytes) RUX_RAISE(kUnexpectedEnd);
        q += 8 + bytes;
    }
    send(p, q - p);
    // The code section: four words, then the third word's count of bytes.
    while (end - q >= 4) {
        if (end - q < 16) RUX_RAISE(kUnexpectedEnd);
        const uint32_t w0 = U32(data.data() + q);
        const uint32_t w1 = U32(data.data() + q + 4);
        const uint32_t w2 = U32(data.data() + q + 8);
        if (w2 % 4 != 0) RUX_RAISE(kCorrupt);
        if (end - q - 16 < w2) RUX_RAISE(kUnexpectedEnd);
        send(q, 16 + w2);
        // After a record whose first word is 0 and whose second has its top bit set, 4 bytes are
        // read before the next record goes out; their value is not examined.
        if (w0 == 0 && (w1 & 0x80000000u)) {
            uint8_t ack[4];
            Read(ack, 4);
        }
        q += 16 + w2;
    }
    if (!rootChecked) return;

    // The report is a length word, then that many bytes, at most kReportSize. A first report word
    // of 0 means the network matched.
    uint8_t lengthBytes[4] = {};
    Read(lengthBytes, 4);
    const uint32_t length = U32(lengthBytes);
    if (length > kReportSize)
        RUX_RAISE_TEXT(kNetworkMismatch, Format("The network report of %u bytes is longer than %u bytes.", length,
                                                static_cast<unsigned>(kReportSize))
                                             .c_str());
    // Zeroed so that report + 16 holds terminated names even when the carrier sends fewer bytes.
    uint8_t report[kReportSize + 1] = {};  // one more zero ends the last name in any case
    Read(report, static_cast<int>(length));
    const uint32_t status = U32(report);
    if (status == 0) return;
    const auto link = static_cast<int>(U32(report + 4));
    const uint32_t expectedType = U32(report + 8);
    const uint32_t foundType = U32(report + 12);
    const char* name0 = reinterpret_cast<const char*>(report + 16);
    // name0 has at most 64 characters. name1 starts after its terminator but no later than
    // report[80], the extra zero. With name0 "DSP0", name1 starts at offset 21.
    const size_t name0Length = strnlen(name0, kReportSize - 16);
    const char* name1 = name0 + std::min(name0Length + 1, kReportSize - 16);
    // Status 1 means not responding and 2 means the wrong type; any other non-zero status raises
    // with empty text.
    if (status == 1)
        RUX_RAISE_TEXT(kNetworkMismatch,
                       Format("Processor %s, connected to link %d of processor %s, is not responding.", name1, link,
                              name0)
                           .c_str());
    if (status == 2) {
        const std::string want = TypeName(expectedType);
        const std::string have = TypeName(foundType);
        if (!m_tim)
            RUX_RAISE_TEXT(kNetworkMismatch,
                           Format("Processor %s, connected to link %d of processor %s, is the wrong type.\n", name1,
                                  link, name0)
                               .c_str());
        RUX_RAISE_TEXT(kNetworkMismatch,
                       Format("Processor %s, connected to link %d of processor %s, is the wrong type.\n%s was "
                              "expected but %s was found.",
                              name1, link, name0, want.c_str(), have.c_str())
                           .c_str());
    }
    RUX_RAISE_TEXT(kNetworkMismatch, "");
}

namespace {
// Every chunk the object-file writer produces goes through the board's Write; a short write
// raises, so a cut-off load is never taken for a finished one.
CObjectFile::Sink BoardSink(IFHwUsb* board) {
    return [board](const void* data, int size) {
        if (board->Write(data, size) != size) RUX_RAISE(kWriteFailed);
    };
}
}  // namespace

int CHwUsb::LoadCoffFile(const char* fileName, const char* moduleType, IFLoadProgress* progress) {
    // An absent carrier returns 2 before the file is opened.
    if (CheckPresence() != 1) return 2;
    CObjectFile coff(fileName);
    coff.SendRelocating(BoardSink(this), HasName(moduleType) ? moduleType : nullptr, progress);
    return 0;
}

int CHwUsb::LoadCoffFileBootTable(const char* fileName, const char* moduleType, IFLoadProgress* progress) {
    if (CheckPresence() != 1) return 2;
    CObjectFile coff(fileName);
    coff.SendBootTable(BoardSink(this), HasName(moduleType) ? moduleType : nullptr, progress);
    return 0;
}

int CHwUsb::LoadCoffImage(bool bootTable, const void* image, int size, const char* moduleType,
                          IFLoadProgress* progress) {
    if (CheckPresence() != 1) return 2;
    // A negative size is taken as an empty image.
    CObjectFile coff(image, size > 0 ? static_cast<size_t>(size) : 0);
    const char* type = HasName(moduleType) ? moduleType : nullptr;
    // bootTable chooses the same two send paths that the two file loaders use.
    if (bootTable) coff.SendBootTable(BoardSink(this), type, progress);
    else coff.SendRelocating(BoardSink(this), type, progress);
    return 0;
}
