/*
 * Turns a failed call's exception record into a single error box; both overloads build the same
 * text from the error text, the message, the line and the file.
 */
#include "ExceptionBox.h"

#include <string>

#include "Boxes.h"
#include "FixedText.h"
#include "IFFlash.h"
#include "Presentation.h"
#include "RuxExc.h"

namespace flashutil {

void ShowException(CFlashExc& e) {
    // The message and file are fixed-size arrays, read up to their sizes.
    std::string text = ExceptionText(e.GetErrorText(), rux::FixedText(e.szMessage, sizeof e.szMessage).c_str(),
                                     e.nLine, rux::FixedText(e.szFile, sizeof e.szFile).c_str());
    ShowBox(text, "Exception", rux::MB_OK | rux::MB_ICONERROR);
}

void ShowException(const RUXExc& e) {
    std::string message = rux::FixedText(e.szMessage, sizeof e.szMessage);
    std::string text = ExceptionText(GetErrorText(e), message.c_str(), e.nLine,
                                     rux::FixedText(e.szFile, sizeof e.szFile).c_str());
    ShowBox(text, "Exception", rux::MB_OK | rux::MB_ICONERROR);
}

}  // namespace flashutil
