// A source of bytes for the application loader.
#pragma once

#include <cstdint>
#include <cstdio>

class CBinLoad {
public:
    virtual ~CBinLoad() = default;
    // 4 when a whole word was read (little-endian), else what was read.
    virtual int ReadWord(uint32_t* word) = 0;
    virtual int ReadBytes(int count, void* buffer) = 0;
    virtual int GetSize() = 0;
};

// A file opened for reading; every operation gives 0 when it could not be opened.
class CBinLoadFile final : public CBinLoad {
public:
    explicit CBinLoadFile(const char* path);
    ~CBinLoadFile() override;
    CBinLoadFile(const CBinLoadFile&) = delete;
    CBinLoadFile& operator=(const CBinLoadFile&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    int ReadWord(uint32_t* word) override;
    int ReadBytes(int count, void* buffer) override;
    int GetSize() override;

private:
    std::FILE* m_file = nullptr;
};
