/*
 * Holds the stack as a queue of byte items and converts it to and from the stack file. A number is
 * one 4-byte little-endian item and a text is a number item for its length followed by an item of
 * its bytes, so each Pop must ask for exactly the size that was pushed. Serialize and Parse define
 * the file layout; ReadFile parses into a scratch stack and only then replaces the items.
 */
#include "Stack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Crc16.h"
#include "SafeWrite.h"

namespace {

constexpr const char* kReadFailed = "Read from stack failed";

// Least significant byte first: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

void CStack::Push(const void* data, uint32_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_items.emplace_back(p, p + n);
}

void CStack::Pop(void* data, uint32_t n) {
    // An empty stack or a size mismatch throws and leaves the front item in place.
    if (m_items.empty() || m_items.front().size() != n) throw CStackException(kReadFailed);
    // n of 0 pops an empty item, the shape an empty text's bytes take.
    if (n > 0) std::memcpy(data, m_items.front().data(), n);
    m_items.pop_front();
}

void CStack::PushNumber(uint32_t value) {
    std::vector<uint8_t> bytes;
    PutU32(bytes, value);
    Push(bytes.data(), 4);
}

uint32_t CStack::PopNumber() {
    uint8_t bytes[4];
    Pop(bytes, 4);
    return GetU32(bytes);
}

void CStack::PushText(const std::string& text) {
    // An empty text still pushes two items: a length of 0 and an empty item.
    PushNumber(static_cast<uint32_t>(text.size()));
    Push(text.data(), static_cast<uint32_t>(text.size()));
}

std::string CStack::PopText() {
    const uint32_t length = PopNumber();
    // Checked before allocating: a damaged length must not ask for gigabytes.
    if (m_items.empty() || m_items.front().size() != length) throw CStackException(kReadFailed);
    std::string text(length, '\0');
    Pop(text.data(), length);
    return text;
}

std::vector<uint8_t> CStack::Serialize(uint32_t version) const {
    std::vector<uint8_t> out;
    PutU32(out, version);
    PutU32(out, static_cast<uint32_t>(m_items.size()));
    for (const auto& item : m_items) {
        PutU32(out, static_cast<uint32_t>(item.size()));
        out.insert(out.end(), item.begin(), item.end());
    }
    // The check value covers the version, count and every item, and is stored low byte first after
    // them.
    const uint16_t crc = rux::cfg::Crc16(rux::cfg::kCrc16Start, out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

void CStack::Parse(const std::vector<uint8_t>& bytes, uint32_t version) {
    // Six bytes is the smallest file: the version and the two check bytes.
    if (bytes.size() < 6) throw CStackException("Stack file to small");
    if (GetU32(bytes.data()) != version) throw CStackException("Incorrect version number in stack file");
    const size_t end = bytes.size() - 2;
    const uint16_t stored = static_cast<uint16_t>(bytes[end] | (bytes[end + 1] << 8));
    // Verified before any item is read, so a file whose bytes changed is refused as a whole rather
    // than read in part.
    if (rux::cfg::Crc16(rux::cfg::kCrc16Start, bytes.data(), end) != stored) throw CStackException("Invalid stack file");

    m_items.clear();
    size_t at = 4;
    // A file holding only the version and the check value parses as an empty stack.
    if (end - at < 4) return;
    const uint32_t count = GetU32(&bytes[at]);
    at += 4;
    // Items that the file does not hold are simply not there; the reader of the
    // stack finds out when it asks for them.
    for (uint32_t i = 0; i < count; ++i) {
        if (end - at < 4) break;
        const uint32_t length = GetU32(&bytes[at]);
        // at never passes end: an item is taken only when its length field and all its bytes fit
        // before the check value.
        if (end - at - 4 < length) break;
        at += 4;
        m_items.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
}

void CStack::ReadFile(const std::string& path, uint32_t version) {
    // A folder opens as a stream and only fails, with an exception of the
    // library's own, once read: every file error is the stack's.
    std::error_code error;
    // With an error code, status does not throw; a path it cannot examine is not known to exist
    // and is reported as not found.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) throw CStackException("File not found");
    if (!std::filesystem::is_regular_file(status)) throw CStackException("Not a file (a folder or a device)");
    std::vector<uint8_t> bytes;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw CStackException("File cannot be opened");
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) throw CStackException("File cannot be read");
    } catch (const std::ios_base::failure&) {
        throw CStackException("File cannot be read");
    }
    // A parse exception thrown here keeps this stack's items as they were.
    CStack parsed;
    parsed.Parse(bytes, version);
    m_items = std::move(parsed.m_items);
}

void CStack::WriteFile(const std::string& path, uint32_t version) const {
    const std::vector<uint8_t> bytes = Serialize(version);
    // Beside the target, unique, never through a link someone left there.
    if (!rux::WriteFileSafely(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              nullptr))
        throw CStackException("File was not created");
}
