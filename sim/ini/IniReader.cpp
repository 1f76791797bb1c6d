#include "IniReader.h"

#include <cctype>

#include "FixedText.h"

namespace rux::sim {

IniReader::IniReader(const std::filesystem::path& file) : m_file(file), m_in(file) {}

bool IniReader::Parse(ini_handler handler, void* user) {
    std::error_code ec;
    // A folder opens as a stream that reads nothing: it would pass as an empty file.
    if (std::filesystem::is_directory(m_file, ec)) {
        m_error = "is a folder, not a file";
        return false;
    }
    if (!m_in) {
        m_error = "cannot be read";
        return false;
    }
    const int result = ini_parse_stream(&IniReader::ReadLine, this, handler, user);
    if (!m_error.empty()) return false;
    if (result > 0) {
        m_line = result;
        Fail("not a section, key or comment");
    } else if (result < 0) {
        m_error = "cannot be read";
    }
    return m_error.empty();
}

int IniReader::Fail(const std::string& reason) {
    if (m_error.empty()) {
        m_error = reason;
        m_errorLine = m_line;
    }
    return 0;
}

char* IniReader::ReadLine(char* str, int num, void* stream) {
    auto* reader = static_cast<IniReader*>(stream);
    std::string line;
    if (!std::getline(reader->m_in, line)) {
        if (reader->m_in.bad()) reader->Fail("cannot be read");
        return nullptr;
    }
    ++reader->m_line;
    reader->NoteSection(line);
    // The parser takes lines of a fixed size; a longer one would silently lose its end.
    if (line.size() + 2 > static_cast<size_t>(num))
        reader->Fail("line is longer than " + std::to_string(num - 2) + " characters");
    line += '\n';
    rux::CopyFixedText(str, static_cast<size_t>(num), line.c_str());
    return str;
}

void IniReader::NoteSection(const std::string& line) {
    // The header as the parser reads it: blanks first, then [name].
    const size_t open = line.find_first_not_of(" \t\r");
    if (open == std::string::npos || line[open] != '[') return;
    const size_t close = line.find(']', open);
    if (close == std::string::npos) return;
    const std::string name = line.substr(open + 1, close - open - 1);
    if (!m_sections.insert(name).second) Fail("section [" + name + "] appears twice");
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace rux::sim
