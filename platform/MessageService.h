// Message boxes asked for by libraries (the manager's "Error" boxes, the USB
// loader's boxes). The program installs a handler that shows a real box; without
// one a message becomes one line on standard error and the default button is the
// answer, so a library never blocks a process that has no user interface.
//
// The handler is process-wide: every copy of this code, linked statically into
// the program and into each library, reaches the same slot.
#pragma once

namespace rux {

// Styles and answers keep their Windows numbers: callers pass them through unchanged.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_CANCELTRYCONTINUE = 0x6;
constexpr unsigned MB_TYPEMASK = 0xF;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONSTOP = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONASTERISK = 0x40;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_ICONMASK = 0xF0;
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_DEFMASK = 0xF00;
constexpr unsigned MB_APPLMODAL = 0x0000;
constexpr unsigned MB_SYSTEMMODAL = 0x1000;
constexpr unsigned MB_TASKMODAL = 0x2000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

// Caption used when the caller gives none.
constexpr const char* kDefaultMessageCaption = "Error";

// Shows the message and returns the button chosen (IDOK ...). caption may be null.
// May be called from any thread; the handler decides where the box appears.
typedef int (*MessageHandler)(const char* text, const char* caption, unsigned style, void* context);

int ShowMessage(const char* text, const char* caption, unsigned style);
// Replaces the process-wide handler; null restores the standard-error fallback.
void SetMessageHandler(MessageHandler handler, void* context = nullptr);
MessageHandler GetMessageHandler(void** context = nullptr);

// The answer a box of this style gives when nobody presses a button: its default
// button (MB_DEFBUTTONn), or the last button when the style names fewer.
int DefaultMessageAnswer(unsigned style);

}  // namespace rux
