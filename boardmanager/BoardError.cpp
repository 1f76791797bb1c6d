/*
 * Builds zero-initialised RuxBoardExc records, either for the library's own failures with a fixed
 * unit name and line, or by copying a suite RUXExc's line, code, file and message.
 */
#include "BoardError.h"

#include "FixedText.h"

namespace rux::board {

RuxBoardExc MakeBoardExc(const char* message, uint32_t code) {
    RuxBoardExc e{};
    e.nLine = kOwnLine;
    rux::CopyFixedText(e.szFile, kOwnUnit);
    rux::CopyFixedText(e.szMessage, message);
    e.nCode = code;
    return e;
}

RuxBoardExc MakeBoardExc(const RUXExc& source) {
    RuxBoardExc e{};
    e.nLine = source.nLine;
    e.nCode = source.nError;
    rux::CopyFixedField(e.szFile, source.szFile);
    rux::CopyFixedField(e.szMessage, source.szMessage);
    return e;
}

}  // namespace rux::board
