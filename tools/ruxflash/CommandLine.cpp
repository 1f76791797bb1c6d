/*
 * Splits one subcommand's arguments into operands and option values, and reads the numbers a user
 * types; each problem is thrown as UsageError quoting the offending text.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>

namespace ruxflash {

Arguments::Arguments(const std::vector<std::string>& args, std::initializer_list<OptionSpec> known) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A word after "--", a lone "-", and any word not starting with '-' are operands.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            m_operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            m_help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            // A lone negative number is an operand (a module type, say), not an option.
            if (arg.find_first_not_of("-0123456789xXabcdefABCDEF") == std::string::npos) {
                m_operands.push_back(arg);
                continue;
            }
            throw UsageError("unknown option '" + arg + "'");
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : known) {
            if (name == s.name) option = &s;
        }
        if (option == nullptr) throw UsageError("unknown option '--" + name + "'");
        // Each option may appear once. A flag is stored with an empty value so that Has() sees it.
        if (m_values.count(name) != 0) throw UsageError("option '--" + name + "' given twice");
        if (!option->takesValue) {
            if (equals != std::string::npos) throw UsageError("option '--" + name + "' takes no value");
            m_values[name] = "";
        } else if (equals != std::string::npos) {
            m_values[name] = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            m_values[name] = args[++i];
        } else {
            throw UsageError("option '--" + name + "' needs a value");
        }
    }
}

std::optional<std::string> Arguments::Value(const std::string& name) const {
    auto it = m_values.find(name);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

void Arguments::ExpectOperands(std::initializer_list<const char*> names) const {
    if (m_operands.size() < names.size()) {
        // Names the first missing operand: with {"CARRIER", "FILE"} and one operand the message is
        // "missing FILE".
        throw UsageError(std::string("missing ") + names.begin()[m_operands.size()]);
    }
    if (m_operands.size() > names.size()) {
        throw UsageError("unexpected argument '" + m_operands[names.size()] + "'");
    }
}

int64_t ParseInteger(const std::string& text, const char* what, int64_t min, int64_t max) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 10 unless marked 0x: a leading zero does not make "010" octal.
    const size_t digits = (!text.empty() && text[0] == '-') ? 1 : 0;
    // A leading '-' is skipped before looking for 0x, and at least one character must follow the
    // prefix. "-0x10" is read in base 16 as -16, "010" in base 10 as 10, and "0x" alone is read in
    // base 10 and fails on the x.
    const bool hex = text.size() > digits + 2 && text[digits] == '0' && (text[digits + 1] == 'x' || text[digits + 1] == 'X');
    const long long value = std::strtoll(begin, &end, hex ? 16 : 10);
    // strtoll would also take leading blanks and a leading '+'; a typed number has neither.
    if (text.empty() || end != begin + text.size() || text[0] == ' ' || text[0] == '+' || errno == ERANGE ||
        value < min || value > max) {
        throw UsageError(std::string("invalid ") + what + " '" + text + "' (expected " + std::to_string(min) +
                         ".." + std::to_string(max) + ")");
    }
    return value;
}

}  // namespace ruxflash
