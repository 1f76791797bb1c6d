// The host's copy of a module flash's table, kept before every table write: the
// table about to be written and the last one that stood sound on the flash. One
// small file per module flash; a cut table write is brought back from it.
//
// Each kept table carries a sequence number (microseconds of the wall clock,
// never less than one above the file's last), so that the tables of two journals
// of one flash (a program's and an image's own) can be told newest first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rux {

struct SavedTables {
    std::vector<uint8_t> next;  // the table a write was about to put in place
    std::vector<uint8_t> good;  // the last table that stood sound before it
    uint64_t nextSequence = 0;
    uint64_t goodSequence = 0;
};

// One kept table and where it came from.
struct SavedTable {
    std::vector<uint8_t> bytes;
    uint64_t sequence = 0;
    std::string journal;  // the file's path
};

class TableJournal {
public:
    explicit TableJournal(std::string path) : m_path(std::move(path)) {}

    // $XDG_STATE_HOME/korvella/tables, else $HOME/.local/state/korvella/tables,
    // else the account's home from the user database; "" when there is no home
    // of our own to keep it in (never a shared folder).
    static std::string StateFolder();
    // A file name for a key made of free text (carrier and module identity).
    static std::string FileNameFor(const std::string& key);
    // The journal every program on this host keeps for the module flash of
    // `sectors` sectors on the carrier named `carrier`; "" without a state folder.
    static std::string SharedPath(const std::string& carrier, int sectors);

    // Keeps `next`, and `current` as the good table unless it is empty (then the
    // good table kept before stays). The file is replaced whole, never half
    // written. False when it could not be written.
    bool Record(const uint8_t* current, unsigned currentSize, const uint8_t* next, unsigned nextSize);
    // What the file holds; empty tables when there is none or it is damaged.
    SavedTables Load() const;
    const std::string& Path() const { return m_path; }

    // The tables the journals keep, newest first (a journal's next before its
    // good one when the numbers tie).
    static std::vector<SavedTable> NewestFirst(const std::vector<const TableJournal*>& journals);

    // Fits FlashFpgaSetTableJournal with the journal as its context.
    static void Hook(const unsigned char* current, unsigned currentSize, const unsigned char* next,
                     unsigned nextSize, void* context);

private:
    std::string m_path;
};

}  // namespace rux
