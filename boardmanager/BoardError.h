// The library's error records: its own failures and the suite's exceptions
// turned into RuxBoardExc.
#pragma once

#include "IFRuxSystem.h"
#include "RuxExc.h"

namespace rux::board {

constexpr int kOwnLine = 77;
constexpr const char* kOwnUnit = "RuxBoardManager";

RuxBoardExc MakeBoardExc(const char* message, uint32_t code);
// Line, code, file and message, the texts cut to the record's fields.
RuxBoardExc MakeBoardExc(const RUXExc& e);

}  // namespace rux::board
