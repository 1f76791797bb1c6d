// ruxmanpage PROGRAM NAME VERSION OUTPUT [SEE-ALSO...]
// Makes NAME's manual page from what the built PROGRAM prints for --help and,
// for each command its help lists under "Commands:", for "COMMAND --help".
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "HelpText.h"
#include "ManWriter.h"

namespace {

// Runs the program with the arguments; false unless it ends with status 0.
bool Capture(const std::string& program, const std::vector<std::string>& args, std::string* out) {
    // The parent drains the pipe completely before waiting, so a long help text cannot leave the
    // child blocked on a full pipe.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        // A command that has no help of its own complains; the build log need not show it.
        const int quiet = open("/dev/null", O_WRONLY);
        // If /dev/null cannot be opened, the child keeps the stderr it inherited.
        if (quiet >= 0) dup2(quiet, STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        // argv[0] is the path as given; execv does no PATH search.
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit skips flushing the stdio buffers copied from the
        // parent, and status 127 makes Capture return false.
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file and the loop would
    // not end.
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal or any nonzero status counts as failure, even if help was printed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Splits on single spaces, and runs of spaces yield no empty words: "image  create" gives two
// words.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The help's own "Exit status: ..." paragraph, as one line; a program that
// states none gets the general rule.
std::string ExitStatus(const std::string& help) {
    // Searches the raw text for the first "Exit status:" and takes everything up to the next blank
    // line, or to the end of the text.
    size_t at = help.find("Exit status:");
    if (at == std::string::npos) return "0 when the program ends normally, another value when it fails.";
    at += std::string("Exit status:").size();
    size_t end = help.find("\n\n", at);
    std::string text = help.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string line;
    // Newlines become spaces and repeated or leading spaces are dropped: "Exit status:\n  0 ok,\n
    // 1 failed" gives "0 ok, 1 failed".
    for (char c : text) {
        if (c == '\n') c = ' ';
        if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    // PROGRAM, NAME, VERSION and OUTPUT are required; SEE-ALSO names, from argv[5] on, are
    // optional.
    if (argc < 5) {
        std::cerr << "usage: ruxmanpage PROGRAM NAME VERSION OUTPUT [SEE-ALSO...]\n";
        return 2;
    }
    // PROGRAM is the path that is run; NAME is what the manual shows, so the built file can sit at
    // any path.
    const std::string program = argv[1];
    manpage::Manual manual;
    manual.program = argv[2];
    manual.version = std::string("Korvella carrier suite ") + argv[3];
    for (int i = 5; i < argc; ++i) manual.seeAlso.push_back(argv[i]);

    std::string text;
    if (!Capture(program, {"--help"}, &text)) {
        std::cerr << "ruxmanpage: " << program << " --help failed\n";
        return 1;
    }
    manual.overview = manpage::ParseHelp(text);
    // Both are required, since the NAME and SYNOPSIS sections would otherwise be empty.
    if (manual.overview.synopsis.empty() || manpage::Summary(manual.overview).empty()) {
        std::cerr << "ruxmanpage: " << program << " --help has no \"Usage:\" line or no description\n";
        return 1;
    }
    // A command's words become separate arguments: "image create" runs PROGRAM image create
    // --help.
    for (const std::string& command : manpage::CommandNames(manual.overview)) {
        std::vector<std::string> args = Words(command);
        args.push_back("--help");
        std::string commandText;
        // A command without help of its own is described by the overview alone.
        if (!Capture(program, args, &commandText) || commandText == text) continue;
        manual.commands.emplace_back(command, manpage::ParseHelp(commandText));
    }

    // Read from the raw text, since ParseHelp would only have merged this paragraph into ordinary
    // running text.
    manual.exitStatus = ExitStatus(text);
    // These lists are fixed and are written into every program's manual alike.
    manual.environment = {
        {"RUX_BENCH", "the simulated bench file; unset, only real hardware is seen"},
        {"RUX_REGISTRY", "the registry file (default $XDG_CONFIG_HOME/korvella/registry.reg)"},
        {"RUX_LIBRARY_PATH", "colon-separated absolute folders searched first for the libraries loaded by name"},
        {"RUX_TIM_PATH", "the folder of module descriptions (default share/korvella/tim of the installed suite)"},
        {"XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR",
         "where the registry, the table journal, the user's bench and the carrier claims live "
         "(defaults ~/.config, ~/.local/state, ~/.local/share, a folder of the user's own)"},
    };
    manual.files = {
        {"~/.config/korvella/registry.reg", "the suite's settings (RUX_REGISTRY)"},
        {"~/.local/state/korvella/tables/", "the tables kept before each table write, to bring a lost one back"},
        {"$XDG_RUNTIME_DIR/korvella/", "claims of the carriers in use (without XDG_RUNTIME_DIR, as in a cron job, "
                                       "/run/user/UID/korvella/ where that folder is the user's, else /tmp/korvella-UID/)"},
        {"/usr/share/korvella/", "module descriptions, sample bitstreams, the default bench and the help file"},
    };

    // trunc replaces any earlier page; binary writes each '\n' unchanged.
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out << manpage::WriteManual(manual);
    out.close();
    // Checked after close, so a failure while flushing the buffered page is also reported.
    if (!out) {
        std::cerr << "ruxmanpage: " << argv[4] << ": cannot be written\n";
        return 1;
    }
    return 0;
}
