// What the setup server keeps: the registered device drivers with the processor
// types each supports, and the setup boards with their processors. It lives in a
// plain text file (RUX_CCS_SETUP, else ~/.config/korvella/ccs-setup.txt) that is
// read when a system setup object is created and replaced as a whole when the
// configuration is saved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ccs {

struct DriverRecord {
    std::string name;                  // as registered, e.g. "rux510.dvr"
    std::string file;                  // the driver description file it was registered from
    std::vector<std::string> types;    // processor types the driver supports, file order
};

struct ProcessorRecord {
    std::string name;
    std::string type;
};

struct BoardRecord {
    std::string name;
    std::string driverName;
    std::string driverFile;
    int32_t number = 0;
    std::string configFile;
    bool configEnabled = false;
    std::vector<std::shared_ptr<ProcessorRecord>> processors;
};

struct SetupState {
    std::vector<std::shared_ptr<DriverRecord>> drivers;
    std::vector<std::shared_ptr<BoardRecord>> boards;
};

// The state file in use.
std::string StateFilePath();

// Reads a state file; a missing file is an empty configuration. False with
// *error ("line 7: ...") when the file cannot be read or holds a line the server
// does not understand; *state is then left as it was.
bool LoadState(const std::string& path, SetupState* state, std::string* error);
// Writes a temporary file beside the old one and renames it over it.
bool SaveState(const std::string& path, const SetupState& state, std::string* error);

// A driver description file: a "[processor types]" section with one "type = NAME"
// line per processor type the driver supports (at least one).
bool ReadDriverDescription(const std::string& path, std::vector<std::string>* types, std::string* error);

// A text the file can hold: no control characters, no surrounding spaces.
bool StorableText(const std::string& text);

}  // namespace ccs
