// Controller firmware in Intel HEX: records of data at 16-bit addresses up to an
// end record, turned into one memory image from address 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CHex {
public:
    // Reads the whole file; raises RuxExcept 0xD0001 (end of file), 0xD0003 (bad hex
    // character), 0xD0004 (cannot open), 0xD0005 (no memory), 0xD0006 (unexpected
    // character before a record), 0xD0007 (checksum).
    explicit CHex(const char* path);
    virtual ~CHex() = default;

    const uint8_t* Image() const { return m_image.data(); }
    // The highest end address any record reached; bytes no record covered are 0.
    uint32_t Length() const { return m_length; }

private:
    uint8_t ReadByte();
    int ReadNibble();
    char NextChar();
    bool ReadRecord();

    std::vector<char> m_file;
    size_t m_cursor = 0;
    std::vector<uint8_t> m_image;
    uint32_t m_length = 0;
    uint8_t m_checksum = 0;
};

// A firmware file as the controller takes it: Intel HEX for a name ending exactly
// in ".hex", the raw bytes of any other file. Raises 0xD0004 for a file that
// cannot be read and the HEX reader's codes.
std::vector<uint8_t> ReadFirmwareImage(const char* path);
