// The host's copy of a module flash's table, kept before every table write: the
// table about to be written and the last one that stood sound on the flash. One
// small file per module flash; a cut table write is brought back from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rux {

struct SavedTables {
    std::vector<uint8_t> next;  // the table a write was about to put in place
    std::vector<uint8_t> good;  // the last table that stood sound before it
};

class TableJournal {
public:
    explicit TableJournal(std::string path) : m_path(std::move(path)) {}

    // $XDG_STATE_HOME/korvella/tables, else ~/.local/state/korvella/tables.
    static std::string StateFolder();
    // A file name for a key made of free text (carrier and module identity).
    static std::string FileNameFor(const std::string& key);

    // Keeps `next`, and `current` as the good table unless it is empty (then the
    // good table kept before stays). The file is replaced whole, never half
    // written. False when it could not be written.
    bool Record(const uint8_t* current, unsigned currentSize, const uint8_t* next, unsigned nextSize);
    // What the file holds; empty tables when there is none or it is damaged.
    SavedTables Load() const;
    const std::string& Path() const { return m_path; }

    // Fits FlashFpgaSetTableJournal with the journal as its context.
    static void Hook(const unsigned char* current, unsigned currentSize, const unsigned char* next,
                     unsigned nextSize, void* context);

private:
    std::string m_path;
};

}  // namespace rux
