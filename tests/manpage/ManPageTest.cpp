// Help texts read back as structure, and the manual page written from them.
#include <gtest/gtest.h>

#include "HelpText.h"
#include "ManWriter.h"

using manpage::Block;

namespace {

// A help text with every block kind: the crc description runs onto a second line indented to the
// description column, which is expected to join the first with one space, and the two indented
// Example lines are expected to stay one literal block joined by a newline.
const char* const kToolHelp =
    "Usage: tool COMMAND [ARGS...]\n"
    "\n"
    "Does things to images. A second sentence.\n"
    "\n"
    "Commands:\n"
    "  image create IMAGE [--force]   make an image\n"
    "  crc FILE                       checksum of FILE,\n"
    "                                 as stored\n"
    "\n"
    "Example:\n"
    "  tool image create m.img\n"
    "  tool crc m.img\n";

TEST(HelpText, ReadsSynopsisParagraphsItemsAndLiterals) {
    const manpage::HelpText help = manpage::ParseHelp(kToolHelp);
    // The synopsis is whatever follows "Usage: " on the same line; ASSERT stops the test here
    // because every later check depends on this parse.
    ASSERT_EQ(help.synopsis, std::vector<std::string>{"tool COMMAND [ARGS...]"});
    const struct {
        Block::Kind kind;
        const char* term;
        const char* text;
    } expected[] = {
        {Block::Paragraph, "", "Does things to images. A second sentence."},
        {Block::Heading, "", "Commands"},
        {Block::Item, "image create IMAGE [--force]", "make an image"},
        {Block::Item, "crc FILE", "checksum of FILE, as stored"},
        {Block::Heading, "", "Example"},
        {Block::Literal, "", "tool image create m.img\ntool crc m.img"},
    };
    ASSERT_EQ(help.blocks.size(), std::size(expected));
    for (size_t i = 0; i < help.blocks.size(); ++i) {
        EXPECT_EQ(help.blocks[i].kind, expected[i].kind) << i;
        EXPECT_EQ(help.blocks[i].term, expected[i].term) << i;
        EXPECT_EQ(help.blocks[i].text, expected[i].text) << i;
    }
    // Command names are the item terms without their argument words, so "image create IMAGE
    // [--force]" gives "image create" and "crc FILE" gives "crc".
    EXPECT_EQ(manpage::CommandNames(help), (std::vector<std::string>{"image create", "crc"}));
    // The summary is the first sentence of the first paragraph, without its full stop and with
    // "Does" lowered to "does"; the last check of the next test shows that a name in capitals is
    // kept as it is.
    EXPECT_EQ(manpage::Summary(help), "does things to images");
}

// A bare "Usage:" takes the indented lines below it, up to the blank line, as the synopsis; the
// paragraph and the "/f" item after it make the two blocks.
TEST(HelpText, BareUsageTakesTheIndentedLinesBelowIt) {
    const manpage::HelpText help = manpage::ParseHelp(
        "Usage:\n  reg query KEY\n  reg add KEY [/f]\n\nReads the registry.\n  /f        overwrite\n");
    EXPECT_EQ(help.synopsis, (std::vector<std::string>{"reg query KEY", "reg add KEY [/f]"}));
    ASSERT_EQ(help.blocks.size(), 2u);
    EXPECT_EQ(help.blocks[1].term, "/f");
    // Continuation lines keep their indentation past the synopsis column.
    const struct {
        const char* text;
        std::vector<std::string> synopsis;
        size_t blocks;
    } continued[] = {
        {"Usage:\n  cfg clear [--full]   clear every board; --full\n                       leaves none\n  cfg list\n",
         {"cfg clear [--full]   clear every board; --full", "                     leaves none", "cfg list"}, 0},
        {"Usage: tool program IMAGE FILE\n         [--comment TEXT]\nStores FILE.\n",
         {"tool program IMAGE FILE", "  [--comment TEXT]"}, 1},
        // An indented line left of the synopsis column is no continuation.
        {"Usage: tool crc FILE\n  --json  as JSON\n", {"tool crc FILE"}, 1},
    };
    // The synopsis column is where the first synopsis text starts: 2 for indented lines, 7 after
    // "Usage: ". A continuation loses that many spaces, so 23 become 21 in the first case and 9
    // become 2 in the second, while "--json" at column 2 lies left of 7 and becomes a block.
    for (const auto& c : continued) {
        const manpage::HelpText h = manpage::ParseHelp(c.text);
        EXPECT_EQ(h.synopsis, c.synopsis) << c.text;
        EXPECT_EQ(h.blocks.size(), c.blocks) << c.text;
    }
    // A summary keeps a name in capitals as it is.
    EXPECT_EQ(manpage::Summary(manpage::ParseHelp("Usage: x\n\nRUX402 modules, listed.\n")), "RUX402 modules, listed");
}

// A line starting with '.' or '\'' gets the zero-width \& in front, also after an embedded
// newline, so the formatter reads it as text; a backslash becomes \e and each hyphen \-, while a
// dot or quote inside a line is left alone.
TEST(ManWriter, TextCannotBecomeAFormatterRequest) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {".start", "\\&.start"},
        {"'quoted' word", "\\&'quoted' word"},
        {"a\n.b", "a\n\\&.b"},
        {"HKLM\\Key", "HKLM\\eKey"},
        {"--size-exp", "\\-\\-size\\-exp"},
        {"mid.dle 'x'", "mid.dle 'x'"},
    };
    for (const auto& c : cases) EXPECT_EQ(manpage::Escape(c.text), c.escaped) << c.text;
}

// The header is expected to carry the program name in capitals, section 1, an empty date and the
// version, and NAME is expected to use the overview's summary.
TEST(ManWriter, PageHasNameSynopsisAndASubsectionPerCommand) {
    manpage::Manual m;
    m.program = "tool";
    m.version = "Suite 1.2.3";
    m.overview = manpage::ParseHelp(kToolHelp);
    m.commands.emplace_back("crc", manpage::ParseHelp("Usage: tool crc FILE\n\nPrints the checksum.\n"));
    m.commands.emplace_back("program",
                            manpage::ParseHelp("Usage: tool program IMAGE FILE\n         [--comment TEXT]\n"));
    m.seeAlso = {"other"};
    m.exitStatus = "0 done, 1 failed, 2 wrong command line.";
    m.environment = {{"TOOL_PATH", "where it looks"}};
    m.files = {{"~/.config/tool", "its settings"}};
    const std::string page = manpage::WriteManual(m);
    // Each part only has to appear somewhere in the page: in synopsis lines the program and
    // command name are bold, a continuation keeps its two spaces with escaped hyphens, environment
    // and file entries are tagged paragraphs with a bold term, and see-also names get section 1.
    for (const char* part : {".TH TOOL 1 \"\" \"Suite 1.2.3\"", ".SH NAME\ntool \\- does things to images\n",
                             ".SH SYNOPSIS\n.nf\n\\fBtool\\fR COMMAND [ARGS...]\n", ".SS crc\n",
                             "\\fBtool crc\\fR FILE\n",
                             "\\fBtool program\\fR IMAGE FILE\n  [\\-\\-comment TEXT]\n.fi\n",
                             ".SH EXIT STATUS\n0 done, 1 failed, 2 wrong command line.\n",
                             ".SH ENVIRONMENT\n.TP\n\\fBTOOL_PATH\\fR\nwhere it looks\n",
                             ".SH FILES\n.TP\n\\fB~/.config/tool\\fR\nits settings\n",
                             ".SH SEE ALSO\n\\fBother\\fR(1)\n"})
        EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
    // No empty line: the formatter would print it as a blank line of its own.
    EXPECT_EQ(page.find("\n\n"), std::string::npos);
}

}  // namespace
