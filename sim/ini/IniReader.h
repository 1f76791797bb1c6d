// Reads the bench's plain INI texts (bench files, module descriptions) with inih,
// keeping what inih does not: the line of every key, and the first problem with
// the line it lies on. inih reports a failing handler only through its overall
// result, so a handler records the reason here and stops.
#pragma once

#include <ini.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace rux::sim {

class IniReader {
public:
    explicit IniReader(const std::filesystem::path& file);

    // Runs inih's handler over the file; false when the file could not be read
    // (a folder cannot), a section header appears twice, or a problem was
    // recorded (Error, ErrorLine).
    bool Parse(ini_handler handler, void* user);

    // Line of the key being handled.
    int Line() const { return m_line; }
    // Records the first problem at the current line; returns inih's "stop".
    int Fail(const std::string& reason);
    const std::string& Error() const { return m_error; }
    int ErrorLine() const { return m_errorLine; }  // 0: the file as a whole

private:
    static char* ReadLine(char* str, int num, void* stream);

    // A second [name] would silently merge into the first.
    void NoteSection(const std::string& line);

    std::filesystem::path m_file;
    std::ifstream m_in;
    std::set<std::string> m_sections;
    int m_line = 0;
    std::string m_error;
    int m_errorLine = 0;
};

std::string Lower(std::string s);

}  // namespace rux::sim
