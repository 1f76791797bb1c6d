// The program's command line: it needs none, but a script or a machine without
// a screen may ask for its version, its help, or a picture of its window.
#pragma once

#include <string>
#include <vector>

namespace flashutil {

struct StartOptions {
    bool help = false;
    bool version = false;
    std::string screenshot;  // empty: no picture
    bool quit = false;       // close once the picture is written
    std::string error;       // non-empty: the command line is wrong
};

extern const char* const kProgramHelp;

// Arguments after the program name, with the toolkit's own options (-platform ...)
// already taken out.
StartOptions ParseStartOptions(const std::vector<std::string>& args);

// Answers --help, --version and a wrong command line. Returns the exit status,
// or -1 to go on.
int AnswerWithoutWindow(const StartOptions& options);

// --help, --version and a wrong command line, answered before the toolkit
// starts, so that they work on a machine without a display. Returns the exit
// status, or -1 to go on.
int AnswerBeforeDisplay(int argc, char** argv);

}  // namespace flashutil
