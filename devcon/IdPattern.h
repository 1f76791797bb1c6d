// One identifier argument of Enable/Disable and the matcher that tests a device
// identifier against it.
#pragma once

#include <optional>
#include <string_view>

namespace rux::devcon {

struct IdPattern {
    std::string_view text;                // the argument without its prefix characters
    std::optional<size_t> firstWildcard;  // first '*' of text; none when taken literally
    bool instance = false;                // names a device instance identifier
};

// "@" marks an instance identifier; a following "'" makes the rest literal.
IdPattern ParseIdPattern(std::string_view argument);

// Ignores case. '*' stands for any run of characters, the empty one included;
// the piece after the last '*' is anchored at the end of the identifier, and the
// pieces between are taken at their leftmost occurrence without backtracking.
bool MatchPattern(std::string_view id, const IdPattern& pattern);

}  // namespace rux::devcon
