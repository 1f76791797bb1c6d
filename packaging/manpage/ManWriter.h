// Writes a manual page (man(7) macros) from a program's help texts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HelpText.h"

namespace manpage {

struct Manual {
    std::string program;
    std::string version;  // "Korvella carrier suite 1.0.0" goes in the footer
    HelpText overview;    // the program's --help
    // Each command's words and its own --help.
    std::vector<std::pair<std::string, HelpText>> commands;
    std::vector<std::string> seeAlso;  // other programs with a manual in section 1
    std::string exitStatus;            // the EXIT STATUS section; none when empty
    // NAME and what it means, for the ENVIRONMENT and FILES sections.
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::pair<std::string, std::string>> files;
};

std::string WriteManual(const Manual& manual);

// Text made safe for the formatter: backslashes, hyphens, and a control
// character (. or ') at the start of a line.
std::string Escape(const std::string& text);

}  // namespace manpage
