/*
 * Reads the command line in two steps. AnswerBeforeDisplay drops the toolkit's single-dash options
 * and their values, and ParseStartOptions turns the rest into StartOptions, stopping at the first
 * error. AnswerWithoutWindow then answers a wrong command line, --help or --version with an exit
 * status, in that order of priority. It returns -1 when the program should go on and open its
 * window, and none of this needs a display.
 */
#include "StartOptions.h"

#include <cstdio>

#include "InstallLayout.h"

namespace flashutil {

const char* const kProgramHelp =
    "Usage: RuxFlashUtil [--screenshot FILE [--quit]]\n"
    "\n"
    "The flash programming utility for FPGA modules. It finds the modules on the\n"
    "carriers, shows and edits the bitstreams and data blocks stored in their flash,\n"
    "and writes them. Without a display, run it on a virtual one (xvfb-run).\n"
    "\n"
    "Options:\n"
    "  --screenshot FILE   write a picture of the main window to FILE (PNG) once\n"
    "                      the module tree is filled; until then message boxes are\n"
    "                      not shown but written to standard error with the\n"
    "                      cautious answer (No, Cancel, OK)\n"
    "  --quit              end the program once the picture is written\n"
    "  --help              print this help\n"
    "  --version           print the version\n"
    "\n"
    "Settings live in the registry file (RUX_REGISTRY, else\n"
    "$XDG_CONFIG_HOME/korvella/registry.reg); ruxreg reads and changes it. An\n"
    "installed program sets \"BitstreamPath\" to the shipped bitstreams when it is\n"
    "absent, and opens the shipped help when no \"Help\" value names another file.\n"
    "\n"
    "Exit status: 0 closed normally, 1 could not start or the picture could not be\n"
    "written, 2 wrong command line.\n";

StartOptions ParseStartOptions(const std::vector<std::string>& args) {
    StartOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--quit") {
            o.quit = true;
        } else if (a == "--screenshot") {
            // The file name is the next argument; a missing or empty one is an error, and on
            // success i skips past it so it is not read as an option.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                o.error = "--screenshot needs a file name";
                return o;
            }
            o.screenshot = args[++i];
        } else if (a.rfind("--screenshot=", 0) == 0) {
            // 13 is the length of "--screenshot=", so "--screenshot=a.png" leaves "a.png"; a
            // repeated option keeps the last file.
            o.screenshot = a.substr(13);
            if (o.screenshot.empty()) {
                o.error = "--screenshot needs a file name";
                return o;
            }
        } else {
            o.error = "unknown option '" + a + "'";
            return o;
        }
    }
    // Checked after the loop, so --quit may come before or after --screenshot.
    if (o.quit && o.screenshot.empty()) o.error = "--quit needs --screenshot";
    return o;
}

int AnswerWithoutWindow(const StartOptions& options) {
    if (!options.error.empty()) {
        std::fprintf(stderr, "RuxFlashUtil: %s\nTry 'RuxFlashUtil --help'.\n", options.error.c_str());
        return 2;
    }
    // The comma operator prints first and then yields 0; --help wins when both --help and
    // --version are given.
    if (options.help) return std::fputs(kProgramHelp, stdout), 0;
    if (options.version) return std::puts(rux::VersionText("RuxFlashUtil").c_str()), 0;
    return -1;
}

int AnswerBeforeDisplay(int argc, char** argv) {
    // The toolkit's own options start with a single dash (-platform offscreen);
    // they and their values are left for it. The rest must be ours.
    std::vector<std::string> ours;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-", anything with two dashes, and "-h" count as ours; for "-platform offscreen
        // --version", ours holds only "--version".
        const bool toolkit = a.size() > 1 && a[0] == '-' && a[1] != '-' && a != "-h";
        if (!toolkit) {
            ours.push_back(a);
        } else if (i + 1 < argc && argv[i + 1][0] != '-') {
            ++i;
        }
    }
    return AnswerWithoutWindow(ParseStartOptions(ours));
}

}  // namespace flashutil
