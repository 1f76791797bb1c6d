// What ruxcfg shows: the stored boards, and the setup server's configuration, as
// text for people or as JSON for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IFCfg.h"
#include "SetupState.h"

namespace ruxcfg {

struct Processor {
    std::string name, driver, internal, type;
};

struct Board {
    uint32_t index = 0;
    std::string name;
    int32_t type = 0;
    int32_t master = -1;
    std::vector<std::string> modules;
    std::vector<Processor> processors;
};

// Everything the store holds for its boards.
std::vector<Board> ReadBoards(IFCfg& cfg);

std::string BoardsText(const std::vector<Board>& boards);
std::string BoardsJson(const std::vector<Board>& boards);
std::string SetupText(const ccs::SetupState& state);
std::string SetupJson(const ccs::SetupState& state);

std::string JsonString(const std::string& text);

}  // namespace ruxcfg
