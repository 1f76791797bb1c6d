/*
 * Renders a Manual built from parsed help texts as man(7) source in one string. WriteManual writes
 * the sections in a fixed order: title, NAME, SYNOPSIS, DESCRIPTION, COMMANDS, EXIT STATUS,
 * ENVIRONMENT, FILES, SEE ALSO. It skips the optional ones that are empty and leaves synopsis
 * lines and blocks to the helpers. Text taken from the help passes through Escape, so a leading
 * dot or a backslash in it prints instead of being read by the formatter.
 */
#include "ManWriter.h"

#include <cctype>
#include <sstream>

namespace manpage {

namespace {

// Gives the .TH title in capitals; the program name is not escaped here.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A synopsis line: the program's name (and the command's words) in bold.
void WriteSynopsisLine(std::ostringstream& out, const std::string& line, const std::string& bold) {
    // The bold part applies only when the line starts with the whole string: "ruxbench list" under
    // "ruxbench" becomes a bold name followed by " list".
    if (!bold.empty() && line.compare(0, bold.size(), bold) == 0) {
        out << "\\fB" << Escape(bold) << "\\fR" << Escape(line.substr(bold.size())) << "\n";
    } else {
        out << Escape(line) << "\n";
    }
}

void WriteSynopsis(std::ostringstream& out, const std::vector<std::string>& lines, const std::string& bold) {
    if (lines.empty()) return;
    // .nf and .fi keep synopsis lines unfilled, so the indentation ParseHelp kept for continued
    // lines survives.
    out << ".nf\n";
    for (const std::string& line : lines) WriteSynopsisLine(out, line, bold);
    out << ".fi\n";
}

void WriteBlocks(std::ostringstream& out, const std::vector<Block>& blocks, bool headingsAsSubsections) {
    for (const Block& b : blocks) {
        switch (b.kind) {
        case Block::Paragraph: out << ".PP\n" << Escape(b.text) << "\n"; break;
        case Block::Heading:
            // In DESCRIPTION a heading becomes a subsection; under a command's .SS it cannot nest
            // one, so it becomes an italic line with its colon restored.
            if (headingsAsSubsections)
                out << ".SS " << Escape(b.text) << "\n";
            else
                out << ".PP\n\\fI" << Escape(b.text) << ":\\fR\n";
            break;
        case Block::Item: out << ".TP\n\\fB" << Escape(b.term) << "\\fR\n" << Escape(b.text) << "\n"; break;
        // Literal text is indented with .RS and left unfilled, so its newline-joined lines stay
        // separate.
        case Block::Literal: out << ".PP\n.RS\n.nf\n" << Escape(b.text) << "\n.fi\n.RE\n"; break;
        }
    }
}

}  // namespace

// lineStart is tested before it is updated, so only the first character or one after '\n' gets the
// \& guard: ".x" becomes "\&.x", while a dot later in a line is left alone.
std::string Escape(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        lineStart = c == '\n';
        // A backslash becomes \e, the formatter's printable backslash; a hyphen becomes \- so that
        // options such as --help print as real minus signs.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

std::string WriteManual(const Manual& m) {
    std::ostringstream out;
    out << ".\\\" Made from the texts '" << m.program << " --help' prints; edit those, not this.\n";
    // The .TH fields are the name, section 1, an empty date, the version shown in the footer, and
    // the manual's title.
    out << ".TH " << Upper(m.program) << " 1 \"\" \"" << Escape(m.version) << "\" \"User Commands\"\n";
    out << ".SH NAME\n" << Escape(m.program) << " \\- " << Escape(Summary(m.overview)) << "\n";
    out << ".SH SYNOPSIS\n";
    WriteSynopsis(out, m.overview.synopsis, m.program);
    out << ".SH DESCRIPTION\n";
    WriteBlocks(out, m.overview.blocks, true);
    if (!m.commands.empty()) {
        out << ".SH COMMANDS\n";
        for (const auto& [words, help] : m.commands) {
            out << ".SS " << Escape(words) << "\n";
            // A command's synopsis bolds the program name and the command words together, e.g.
            // "ruxbench image create".
            WriteSynopsis(out, help.synopsis, m.program + " " + words);
            WriteBlocks(out, help.blocks, false);
        }
    }
    if (!m.exitStatus.empty()) out << ".SH EXIT STATUS\n" << Escape(m.exitStatus) << "\n";
    // ENVIRONMENT and FILES share this tagged-paragraph layout; an empty list writes no section.
    auto list = [&out](const char* heading, const std::vector<std::pair<std::string, std::string>>& items) {
        if (items.empty()) return;
        out << ".SH " << heading << "\n";
        for (const auto& [name, text] : items) out << ".TP\n\\fB" << Escape(name) << "\\fR\n" << Escape(text) << "\n";
    };
    list("ENVIRONMENT", m.environment);
    list("FILES", m.files);
    if (!m.seeAlso.empty()) {
        out << ".SH SEE ALSO\n";
        for (size_t i = 0; i < m.seeAlso.size(); ++i) {
            // Each reference is written as a bold name followed by (1); every entry but the last
            // is followed by a comma.
            out << "\\fB" << Escape(m.seeAlso[i]) << "\\fR(1)" << (i + 1 < m.seeAlso.size() ? ",\n" : "\n");
        }
    }
    return out.str();
}

}  // namespace manpage
