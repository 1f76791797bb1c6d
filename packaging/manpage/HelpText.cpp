/*
 * Turns a program's plain --help output into a list of synopsis lines and a sequence of typed
 * blocks, then reads command names and a one-line summary back out of those blocks. ParseHelp
 * walks the text line by line with a small state machine: whether a synopsis is still open, the
 * column its lines start at, whether a paragraph is still taking lines, and the indentation of the
 * last item. CommandNames and Summary only read what ParseHelp built, so they depend on its rule
 * that a heading is stored without its trailing colon. Indentation is counted in spaces only.
 */
#include "HelpText.h"

#include <cctype>
#include <sstream>

namespace manpage {

namespace {

// Counts leading spaces only: a line starting with a tab has indent 0, although Trim removes the
// tab from its body.
size_t Indent(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// An all-blank line trims to "", which ParseHelp treats as a blank line.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The prefix must be given in lower case, since only s is lowered; an s shorter than the prefix
// fails.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

// No space goes before the first piece, so wrapped lines join as one sentence.
void Append(std::string& text, const std::string& more) {
    if (!text.empty()) text += ' ';
    text += more;
}

}  // namespace

// Each line falls into the first case that fits, in this order: blank, unindented "Usage:",
// synopsis line, unindented heading or paragraph text, continuation of an item, new item, literal.
HelpText ParseHelp(const std::string& text) {
    HelpText help;
    std::istringstream in(text);
    std::string line;
    bool inSynopsis = false;    // after a "Usage:" line, until a blank or less indented line
    size_t synopsisColumn = 0;  // where synopsis lines start; 0: at the next indented line
    bool paragraphOpen = false;  // the last block is a paragraph still taking lines
    size_t itemIndent = 0;
    while (std::getline(in, line)) {
        // Dropping the carriage return makes CRLF text parse the same, and leaves ':' as a
        // heading's last character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string body = Trim(line);
        const size_t indent = Indent(line);
        if (body.empty()) {
            // A blank line ends both a synopsis and a paragraph; an item's continuation does not
            // depend on this flag.
            inSynopsis = paragraphOpen = false;
            continue;
        }
        if (indent == 0 && StartsWithNoCase(body, "usage:")) {
            // The indent is 0 here, so the six characters of "usage:" start body as they start
            // line, whatever their case.
            const std::string rest = Trim(body.substr(6));
            // A bare "Usage:" takes the indented lines below it; one with its
            // synopsis on the line takes only lines that continue it.
            synopsisColumn = rest.empty() ? 0 : line.find_first_not_of(' ', 6);
            // For "Usage: prog [-v]" the column is 7; a later line indented 9 is kept as two
            // spaces followed by its text.
            if (!rest.empty()) help.synopsis.push_back(rest);
            inSynopsis = true;
            paragraphOpen = false;
            continue;
        }
        // With column 0, the first indented line sets it; after that, a line indented less than
        // the column leaves the synopsis and is parsed as ordinary text.
        if (inSynopsis && indent > 0 && (synopsisColumn == 0 || indent >= synopsisColumn)) {
            if (synopsisColumn == 0) synopsisColumn = indent;
            // A continued line keeps its indentation past the synopsis column, so
            // that it still lines up under what it continues.
            help.synopsis.push_back(std::string(indent - synopsisColumn, ' ') + body);
            continue;
        }
        // Any line that is not a synopsis line closes the synopsis, so a later indented line
        // cannot rejoin it.
        inSynopsis = false;
        if (indent == 0) {
            // A line ending in ':' is a heading only when no paragraph is open; inside running
            // text it is just another wrapped line.
            if (body.back() == ':' && !paragraphOpen) {
                // The colon is dropped, so "Commands:" is stored as "Commands", the text
                // CommandNames compares against.
                help.blocks.push_back({Block::Heading, "", body.substr(0, body.size() - 1)});
                continue;
            }
            if (!paragraphOpen) help.blocks.push_back({Block::Paragraph, "", ""});
            Append(help.blocks.back().text, body);
            paragraphOpen = true;
            continue;
        }
        // Any indented line closes the paragraph, so unindented text after it starts a new one.
        paragraphOpen = false;
        Block* last = help.blocks.empty() ? nullptr : &help.blocks.back();
        // A line deeper than the item's own indent continues its text; a line at the same indent
        // starts a new block.
        if (last && last->kind == Block::Item && indent > itemIndent) {
            Append(last->text, body);
            continue;
        }
        // Two spaces split term from text: "  -v, --verbose   print more" gives term "-v,
        // --verbose" and text "print more"; single spaces inside the term are kept.
        const size_t gap = body.find("  ");
        if (gap != std::string::npos) {
            help.blocks.push_back({Block::Item, body.substr(0, gap), Trim(body.substr(gap))});
            itemIndent = indent;
            continue;
        }
        // Consecutive indented lines without a gap join one literal, separated by newlines; they
        // lose their indentation because body is trimmed.
        if (last && last->kind == Block::Literal) {
            last->text += '\n' + body;
        } else {
            help.blocks.push_back({Block::Literal, "", body});
        }
    }
    return help;
}

// Only items after a heading that is exactly "Commands" count; any other heading ends that
// section.
std::vector<std::string> CommandNames(const HelpText& help) {
    std::vector<std::string> names;
    bool inCommands = false;
    for (const Block& b : help.blocks) {
        if (b.kind == Block::Heading) {
            inCommands = b.text == "Commands";
            continue;
        }
        if (!inCommands || b.kind != Block::Item) continue;
        std::istringstream words(b.term);
        std::string word, name;
        while (words >> word) {
            // A word counts only if every character is lower case or '-': "image create IMAGE"
            // gives "image create", and "list [--all]" gives "list".
            bool command = std::islower(static_cast<unsigned char>(word[0])) != 0;
            for (char c : word) command = command && (std::islower(static_cast<unsigned char>(c)) || c == '-');
            if (!command) break;
            Append(name, word);
        }
        // An item whose first word fails, such as "--help", adds nothing.
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// Only the first Paragraph block is used; headings, items and literals before it are skipped.
std::string Summary(const HelpText& help) {
    for (const Block& b : help.blocks) {
        if (b.kind != Block::Paragraph) continue;
        std::string s = b.text;
        // "Shows the cards. Reads more" is cut to "Shows the cards"; a paragraph of one sentence
        // just loses its final period.
        const size_t end = s.find(". ");
        if (end != std::string::npos) s.resize(end);
        if (!s.empty() && s.back() == '.') s.pop_back();
        // "Shows ..." reads "ruxbench - shows ...", unless the word is a name in capitals.
        if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) &&
            !std::isupper(static_cast<unsigned char>(s[1])))
            s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
        return s;
    }
    // The result is empty when the help has no paragraph, and main rejects that.
    return std::string();
}

}  // namespace manpage
