// The plain help texts the suite's programs print, read back as structure so
// that a manual page can be made from them instead of written a second time.
//
// What a help text may hold, and what it means:
//   "Usage: PROG ARGS"     a synopsis line; "Usage:" alone takes the indented
//                          lines below it as synopsis lines. Lines indented
//                          deeper than the synopsis continue it and keep
//                          that extra indentation
//   "Heading:"             an unindented line ending in ':' opens a list
//   "  TERM   text"        an indented line with a gap of two spaces is a list
//                          item; deeper indented lines below continue its text
//   "  any text"           an indented line without a gap is shown as it is
//   anything else          running text; a blank line ends a paragraph
#pragma once

#include <string>
#include <vector>

namespace manpage {

struct Block {
    enum Kind { Paragraph, Heading, Item, Literal } kind = Paragraph;
    std::string term;  // Item only
    std::string text;  // a literal block keeps its lines, joined by '\n'
};

struct HelpText {
    std::vector<std::string> synopsis;
    std::vector<Block> blocks;
};

HelpText ParseHelp(const std::string& text);

// The words naming each command listed under a "Commands:" heading: the leading
// lower-case words of each item ("image create" of "image create IMAGE ...").
std::vector<std::string> CommandNames(const HelpText& help);

// The first sentence of the first paragraph, for the manual's NAME line.
std::string Summary(const HelpText& help);

}  // namespace manpage
