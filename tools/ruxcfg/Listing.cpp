/*
 * Reads what an IFCfg reports about stored boards into plain Board records, then renders those
 * records, or a ccs::SetupState, as readable text or as JSON. ReadBoards is the only function here
 * that calls IFCfg. It collects each board's name, type, master, TIM module names and four strings
 * per processor, so the renderers work on plain data alone. Strings come from IFCfg through a
 * two-call protocol: ask for the size, then read. JSON output passes every string through
 * JsonString.
 */
#include "Listing.h"

#include <cstdio>
#include <functional>
#include <sstream>

namespace ruxcfg {

namespace {

using Getter = int32_t (IFCfg::*)(uint32_t, uint32_t, char*, uint32_t*);

// A text getter asked for the size first, then read; "" when there is none.
std::string Text(const std::function<int32_t(char*, uint32_t*)>& get) {
    // The first call passes a null buffer only to learn the size; its return value is not looked
    // at.
    uint32_t size = 0;
    get(nullptr, &size);
    if (size == 0) return std::string();
    std::string text(size, '\0');
    if (get(text.data(), &size) != 0) return std::string();
    // The size includes the terminating NUL, which is dropped here: "RUX" reports 4, the buffer
    // holds 4, and the string ends at 3.
    text.resize(size - 1);
    return text;
}

std::string ProcText(IFCfg& cfg, Getter get, uint32_t board, uint32_t proc) {
    // Binds the board and processor to the chosen getter so Text can use it like any other getter.
    return Text([&](char* b, uint32_t* s) { return (cfg.*get)(board, proc, b, s); });
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::vector<Board> ReadBoards(IFCfg& cfg) {
    std::vector<Board> boards;
    uint32_t count = 0;
    // Counts start at 0 and their status codes are not checked, so a failed count call simply
    // lists nothing.
    cfg.GetBoardCount(&count);
    for (uint32_t b = 0; b < count; ++b) {
        Board board;
        board.index = b;
        board.name = Text([&](char* buf, uint32_t* s) { return cfg.GetBoardName(b, buf, s); });
        cfg.GetBoardType(b, &board.type);
        // A negative master means the board heads its own JTAG chain, as BoardsText shows.
        board.master = cfg.GetMaster(b);
        uint32_t modules = 0, processors = 0;
        cfg.GetTimCount(b, &modules);
        for (uint32_t t = 0; t < modules; ++t)
            board.modules.push_back(Text([&](char* buf, uint32_t* s) { return cfg.GetTimName(b, t, buf, s); }));
        cfg.GetProcCount(b, &processors);
        for (uint32_t p = 0; p < processors; ++p)
            board.processors.push_back({ProcText(cfg, &IFCfg::GetProcName, b, p), ProcText(cfg, &IFCfg::GetProcCcsDriver, b, p),
                                        ProcText(cfg, &IFCfg::GetProcCcsInternal, b, p),
                                        ProcText(cfg, &IFCfg::GetProcCcsType, b, p)});
        boards.push_back(std::move(board));
    }
    return boards;
}

std::string BoardsText(const std::vector<Board>& boards) {
    std::ostringstream out;
    // An empty list still produces one line, so the output is never blank.
    if (boards.empty()) out << "No boards stored.\n";
    for (const Board& b : boards) {
        out << "Board " << b.index << "  " << Quoted(b.name) << "  type " << b.type << "  ";
        if (b.master < 0) out << "heads its JTAG chain\n";
        else out << "joins the JTAG chain of board " << b.master << "\n";
        for (size_t t = 0; t < b.modules.size(); ++t) out << "  TIM " << t << "   " << Quoted(b.modules[t]) << "\n";
        for (size_t p = 0; p < b.processors.size(); ++p) {
            const Processor& proc = b.processors[p];
            out << "  PROC " << p << "  " << Quoted(proc.name) << "  driver " << Quoted(proc.driver) << "  internal "
                << Quoted(proc.internal) << "  type " << Quoted(proc.type) << "\n";
        }
    }
    return out.str();
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Eight bytes hold the six escape characters plus the terminating NUL.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string BoardsJson(const std::vector<Board>& boards) {
    std::ostringstream out;
    // Writes the whole document on one line. Each element after the first is preceded by a comma,
    // and master is written as a plain, possibly negative, number.
    out << "{\"boards\":[";
    for (size_t i = 0; i < boards.size(); ++i) {
        const Board& b = boards[i];
        out << (i ? "," : "") << "{\"index\":" << b.index << ",\"name\":" << JsonString(b.name) << ",\"type\":" << b.type
            << ",\"master\":" << b.master << ",\"modules\":[";
        for (size_t t = 0; t < b.modules.size(); ++t) out << (t ? "," : "") << JsonString(b.modules[t]);
        out << "],\"processors\":[";
        for (size_t p = 0; p < b.processors.size(); ++p) {
            const Processor& proc = b.processors[p];
            out << (p ? "," : "") << "{\"name\":" << JsonString(proc.name) << ",\"driver\":" << JsonString(proc.driver)
                << ",\"internal\":" << JsonString(proc.internal) << ",\"type\":" << JsonString(proc.type) << "}";
        }
        out << "]}";
    }
    out << "]}\n";
    return out.str();
}

std::string SetupText(const ccs::SetupState& state) {
    std::ostringstream out;
    for (const auto& d : state.drivers) {
        out << "Driver " << Quoted(d->name) << "  " << d->file << "\n  types:";
        for (const auto& t : d->types) out << " " << t;
        out << "\n";
    }
    for (const auto& b : state.boards) {
        out << "Setup board " << Quoted(b->name) << "  number " << b->number << "  driver " << Quoted(b->driverName)
            << "\n  configuration file: " << (b->configFile.empty() ? "(none)" : b->configFile) << "\n";
        for (size_t p = 0; p < b->processors.size(); ++p)
            out << "  cpu " << p << "  " << Quoted(b->processors[p]->name) << "  type " << b->processors[p]->type << "\n";
    }
    // The empty notice appears only when there are neither drivers nor boards.
    if (state.drivers.empty() && state.boards.empty()) out << "The setup is empty.\n";
    return out.str();
}

std::string SetupJson(const ccs::SetupState& state) {
    std::ostringstream out;
    // Follows the same layout as SetupText: drivers first, each with its list of types, then
    // boards, each with its processors.
    out << "{\"drivers\":[";
    for (size_t i = 0; i < state.drivers.size(); ++i) {
        const auto& d = *state.drivers[i];
        out << (i ? "," : "") << "{\"name\":" << JsonString(d.name) << ",\"file\":" << JsonString(d.file) << ",\"types\":[";
        for (size_t t = 0; t < d.types.size(); ++t) out << (t ? "," : "") << JsonString(d.types[t]);
        out << "]}";
    }
    out << "],\"boards\":[";
    for (size_t i = 0; i < state.boards.size(); ++i) {
        const auto& b = *state.boards[i];
        out << (i ? "," : "") << "{\"name\":" << JsonString(b.name) << ",\"number\":" << b.number
            << ",\"driver\":" << JsonString(b.driverName) << ",\"config\":" << JsonString(b.configFile) << ",\"processors\":[";
        for (size_t p = 0; p < b.processors.size(); ++p)
            out << (p ? "," : "") << "{\"name\":" << JsonString(b.processors[p]->name)
                << ",\"type\":" << JsonString(b.processors[p]->type) << "}";
        out << "]}";
    }
    out << "]}\n";
    return out.str();
}

}  // namespace ruxcfg
