// ruxflash run as a user runs it: a shell in the test's folder, standard input
// on /dev/null, what it prints and its exit status kept.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct Result {
    int exit = -1;
    std::string out, err;
};

inline std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// environment: "NAME=value " settings put in front of the command.
inline Result RunRuxflash(const std::filesystem::path& dir, const std::string& environment,
                          const std::vector<std::string>& args) {
    std::string command = "cd " + Quote(dir.string()) + " && " + environment + Quote(RUX_BINARY_DIR "/bin/ruxflash");
    for (const std::string& a : args) command += " " + Quote(a);
    command += " </dev/null >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    Result r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(dir / "out.txt");
    r.err = ReadText(dir / "err.txt");
    return r;
}
