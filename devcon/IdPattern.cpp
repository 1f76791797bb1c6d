/*
 * Turns an Enable/Disable identifier argument into a pattern and tests device identifiers against
 * it, ignoring ASCII case. ParseIdPattern strips the optional "@" and "'" prefixes and records
 * where the first '*' is. MatchPattern compares the text before that star directly, then finds
 * each later piece in turn and anchors the last piece at the end. The pattern's text views the
 * caller's argument, so that string must outlive it.
 */
#include "IdPattern.h"

namespace rux::devcon {

namespace {

// Identifiers are ASCII; bytes of a multibyte character never equal an ASCII
// letter, so folding only ASCII steps over them safely.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

}  // namespace

IdPattern ParseIdPattern(std::string_view argument) {
    IdPattern p;
    if (!argument.empty() && argument.front() == '@') {
        p.instance = true;
        argument.remove_prefix(1);
    }
    // After "'" no wildcard position is recorded, so MatchPattern compares the whole rest as plain
    // text, '*' included.
    if (!argument.empty() && argument.front() == '\'') {
        argument.remove_prefix(1);
        p.text = argument;
        return p;
    }
    p.text = argument;
    const size_t star = argument.find('*');
    if (star != std::string_view::npos) p.firstWildcard = star;
    return p;
}

bool MatchPattern(std::string_view id, const IdPattern& pattern) {
    const std::string_view text = pattern.text;
    if (!pattern.firstWildcard) return EqualFolded(id, text);
    const size_t first = *pattern.firstWildcard;
    if (id.size() < first || !EqualFolded(id.substr(0, first), text.substr(0, first))) return false;
    size_t scan = first;
    size_t at = first;
    // Example: text "A*B*C" against "AXBYC": prefix "A" matches, "B" is found at 2, and the tail
    // "C" matches the last character, giving true. Stars are stepped over one by one, so a piece
    // is never empty; a text ending in '*' leaves the loop and accepts what remains.
    while (at < text.size()) {
        if (text[at] == '*') {
            ++at;
            continue;
        }
        const size_t next = text.find('*', at);
        if (next == std::string_view::npos) {
            const std::string_view last = text.substr(at);
            if (id.size() - scan < last.size()) return false;
            return EqualFolded(id.substr(id.size() - last.size()), last);
        }
        const std::string_view piece = text.substr(at, next - at);
        for (;;) {
            size_t candidate = scan;
            while (candidate < id.size() && Fold(id[candidate]) != Fold(piece.front())) ++candidate;
            if (candidate >= id.size()) return false;
            if (id.size() - candidate >= piece.size() && EqualFolded(id.substr(candidate, piece.size()), piece)) {
                scan = candidate + piece.size();
                at = next;
                break;
            }
            scan = candidate + 1;
        }
    }
    return true;
}

}  // namespace rux::devcon
