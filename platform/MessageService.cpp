#include "MessageService.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "RuxExport.h"

namespace rux {

namespace detail {

// This code is linked statically into the program and into every library, so
// each of them has its own copy of every ordinary variable. The slot is a
// class with default visibility and inline static members: the compiler makes
// such members unique symbols, which the dynamic linker binds to one instance
// for the whole process even across libraries loaded with RTLD_LOCAL. The
// program's copy is exported by the link option that ruxplatform hands to its
// users, so a handler the program installs is the one every library sees.
struct RUX_EXPORT RuxMessageSlot {
    static inline std::mutex lock;
    static inline MessageHandler handler = nullptr;
    static inline void* context = nullptr;
};

}  // namespace detail

namespace {

using detail::RuxMessageSlot;

std::string OneLine(const char* text) {
    std::string line(text ? text : "");
    for (char& c : line)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return line;
}

}  // namespace

int DefaultMessageAnswer(unsigned style) {
    static const int kButtons[][3] = {
        {IDOK, IDOK, IDOK},                   // MB_OK
        {IDOK, IDCANCEL, IDCANCEL},           // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},         // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},              // MB_YESNOCANCEL
        {IDYES, IDNO, IDNO},                  // MB_YESNO
        {IDRETRY, IDCANCEL, IDCANCEL},        // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},   // MB_CANCELTRYCONTINUE
    };
    const unsigned type = style & MB_TYPEMASK;
    if (type >= sizeof kButtons / sizeof kButtons[0]) return IDOK;
    unsigned button = (style & MB_DEFMASK) >> 8;
    if (button > 2) button = 2;
    return kButtons[type][button];
}

void SetMessageHandler(MessageHandler handler, void* context) {
    std::lock_guard<std::mutex> guard(RuxMessageSlot::lock);
    RuxMessageSlot::handler = handler;
    RuxMessageSlot::context = context;
}

MessageHandler GetMessageHandler(void** context) {
    std::lock_guard<std::mutex> guard(RuxMessageSlot::lock);
    if (context) *context = RuxMessageSlot::context;
    return RuxMessageSlot::handler;
}

int ShowMessage(const char* text, const char* caption, unsigned style) {
    void* context = nullptr;
    // The handler runs without the lock: a box may wait for the user for minutes
    // and other threads must still be able to show theirs.
    MessageHandler handler = GetMessageHandler(&context);
    if (handler) return handler(text ? text : "", caption, style, context);
    std::fprintf(stderr, "%s: %s\n", caption ? caption : kDefaultMessageCaption, OneLine(text).c_str());
    std::fflush(stderr);
    return DefaultMessageAnswer(style);
}

}  // namespace rux
