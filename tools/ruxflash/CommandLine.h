// The tool's argument parsing: options and operands of one subcommand, and the
// number forms the user may type.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruxflash {

// Bad command line: the tool says why and exits with 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    const char* name;  // without the leading "--"
    bool takesValue;
};

class Arguments {
public:
    // Options may come anywhere, as "--name value" or "--name=value"; "--" ends them.
    // "-h"/"--help" is always known.
    Arguments(const std::vector<std::string>& args, std::initializer_list<OptionSpec> known);

    bool Help() const { return m_help; }
    const std::vector<std::string>& Operands() const { return m_operands; }
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    std::optional<std::string> Value(const std::string& name) const;
    // Exactly `count` operands, named in the message when missing or extra.
    void ExpectOperands(std::initializer_list<const char*> names) const;

private:
    bool m_help = false;
    std::vector<std::string> m_operands;
    std::map<std::string, std::string> m_values;
};

// Decimal, or hexadecimal with 0x; the whole text must be the number.
int64_t ParseInteger(const std::string& text, const char* what, int64_t min, int64_t max);

}  // namespace ruxflash
