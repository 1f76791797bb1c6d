// A COFF executable for the DSPs (TI form: 22-byte file header, 28-byte optional
// header, 48-byte section headers) and the two boot streams built from it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "IFHwUsb.h"

class CObjectFile {
public:
    struct Section {
        uint32_t address;
        uint32_t size;
        uint32_t offset;
        uint32_t flags;
        bool Loaded() const { return size != 0 && offset != 0 && (flags & 0x93) == 0; }
        bool Counts() const { return size != 0 && (flags & 0x93) == 0; }
    };

    // Raises 0x30001 for a file that cannot be read, 0x30003 without an optional
    // header, 0x30002 for a wrong one or for headers and section data that do not
    // lie within the image.
    explicit CObjectFile(const char* path);
    CObjectFile(const void* image, size_t size);
    virtual ~CObjectFile() = default;

    bool Executable() const;
    uint32_t EntryPoint() const;
    const std::vector<Section>& Sections() const { return m_sections; }
    const uint8_t* Data(const Section& s) const { return m_image + s.offset; }

    // Each 32-bit value of a stream and each piece of section data goes out as one
    // write. Raise 0x30004 for an image that is not executable, 0x30005 / 0x30007 /
    // 0x30008 for the memory map of moduleType (null: no map).
    using Sink = std::function<void(const void* data, int size)>;
    void SendRelocating(const Sink& sink, const char* moduleType, IFLoadProgress* progress) const;
    void SendBootTable(const Sink& sink, const char* moduleType, IFLoadProgress* progress) const;

    static constexpr uint32_t kMaxPiece = 0x3FFFC;
    static constexpr uint32_t kBootLoaderSize = 0x1020;

private:
    void Parse();
    void Report(IFLoadProgress* progress, int sent) const;

    std::vector<uint8_t> m_owned;
    const uint8_t* m_image = nullptr;
    size_t m_size = 0;
    std::vector<Section> m_sections;
};
