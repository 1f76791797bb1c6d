#include "IniReader.h"

#include <cctype>

#include "FixedText.h"

namespace rux::sim {

IniReader::IniReader(const std::filesystem::path& file) : m_in(file) {}

bool IniReader::Parse(ini_handler handler, void* user) {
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
    if (!std::getline(reader->m_in, line)) return nullptr;
    ++reader->m_line;
    // The parser takes lines of a fixed size; a longer one would silently lose its end.
    if (line.size() + 2 > static_cast<size_t>(num))
        reader->Fail("line is longer than " + std::to_string(num - 2) + " characters");
    line += '\n';
    rux::CopyFixedText(str, static_cast<size_t>(num), line.c_str());
    return str;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace rux::sim
