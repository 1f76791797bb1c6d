/*
 * Runs the carrier subcommands. RunCarrierCommand picks a handler from kCommands by the first
 * argument. Each handler parses its options with Arguments and checks numbers and files before it
 * opens a CarrierSession, then works on one IFRuxBoard taken from that session. Long board
 * operations run inside a ProgressBar, which routes the board manager's progress callback through
 * a static pointer to the one live bar and draws on standard error. Results go to standard output
 * as text or, with --json, as one JSON object. Failures are thrown as std::runtime_error carrying
 * ResultText, and bad command lines as UsageError.
 */
#include "CarrierCommands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "CarrierSession.h"
#include "CommandLine.h"
#include "FixedText.h"
#include "Listing.h"
#include "RuxExc.h"
#include "StoredForm.h"

namespace fs = std::filesystem;

namespace ruxflash {

// Printed for -h or --help, both before and after the command name. The exit statuses it promises
// come from the handlers' return values, where only Verify returns 1, and from UsageError for a
// bad command line.
const char* const kCarrierHelp =
    "Usage: ruxflash carrier COMMAND [ARGS...]\n"
    "\n"
    "Works on the module flash of a carrier board (PCI or USB) as up to four\n"
    "partitions: the blocks at positions 0 to 3, each a bitstream the carrier's FPGA\n"
    "can start from. CARRIER is the index shown by 'carrier list'.\n"
    "\n"
    "Commands:\n"
    "  list [--json]                                 the carriers found\n"
    "  show CARRIER [--json]                         version, active partition, partitions\n"
    "  program CARRIER FILE --partition N [OPTIONS]  store FILE in partition N; options:\n"
    "                                                --version M.m, --comment TEXT, --json,\n"
    "                                                --replace (erase a partition already\n"
    "                                                there first)\n"
    "  verify CARRIER FILE --partition N [--json]    compare the partition with FILE; on a\n"
    "                                                mismatch, name the first differing address\n"
    "  erase CARRIER (--partition N | --all) [--json]  erase one partition or the whole flash\n"
    "  select CARRIER --partition N [--json]         start the FPGA from partition N (the\n"
    "                                                carrier restarts; takes a few seconds)\n"
    "\n"
    "A progress bar shows on a terminal. Exit status: 0 success (verify: the same),\n"
    "1 failure (verify: different), 2 bad command line.\n";

namespace {

// --partition accepts 0..kPartitions-1, that is 0 to 3, and Partition() enforces this before any
// carrier is opened.
constexpr int kPartitions = 4;

// The board manager's progress notices, drawn as a bar on a terminal.
class ProgressBar {
public:
    // Notice is a static function, so it reaches this bar through s_current. Only one bar may be
    // live at a time, which the handlers keep by giving each bar its own scope. Drawing happens
    // only when standard error is a terminal.
    explicit ProgressBar(IFRuxBoard& board) : m_board(board), m_show(::isatty(STDERR_FILENO) != 0) {
        s_current = this;
        m_board.SetCallback(&ProgressBar::Notice, 0);
    }
    // Removes the callback before s_current is cleared, so a late notice cannot reach a destroyed
    // bar, then ends the bar's line.
    ~ProgressBar() {
        m_board.SetCallback(nullptr, 0);
        End();
        s_current = nullptr;
    }
    // Prints a newline only if something was drawn, then resets m_last so a second call prints
    // nothing.
    void End() {
        if (m_last >= 0) std::fputc('\n', stderr);
        m_last = -1;
    }

private:
    // Clamps the reported value to 0..100 and ignores notices while no bar is live; the second
    // argument is not used.
    static void Notice(int value, int) {
        if (s_current) s_current->Draw(std::clamp(value, 0, 100));
    }
    // Skips the redraw when not on a terminal or when the percent is unchanged. The fill is
    // percent*40/100 marks from the 40-mark run, left-aligned in a 40-wide field: 57% gives
    // 2280/100 = 22 marks and 18 blanks. '\r' redraws over the same line.
    void Draw(int percent) {
        if (!m_show || percent == m_last) return;
        m_last = percent;
        std::fprintf(stderr, "\r[%-40.*s] %3d%%", percent * 40 / 100, "########################################",
                     percent);
        std::fflush(stderr);
    }

    // The live bar, or null between bars.
    static inline ProgressBar* s_current = nullptr;
    IFRuxBoard& m_board;
    bool m_show;
    // Last percent drawn, or -1 while nothing is on the line.
    int m_last = -1;
};

// Eight upper-case hex digits after 0x, so 0x1A2B gives "0x00001A2B"; used for checksums and flash
// addresses.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Bus code 0 shows as pci and 1 as usb, the same codes a description's 'bus' maps to; any other
// code shows as "?".
const char* BusName(int bus) { return bus == 0 ? "pci" : bus == 1 ? "usb" : "?"; }

// Here the first operand is only checked to be a non-negative int; CarrierSession::Board rejects
// an index beyond the carriers found.
int CarrierIndex(const Arguments& a) {
    return static_cast<int>(ParseInteger(a.Operands()[0], "carrier", 0, INT32_MAX));
}

// Every command that calls this needs --partition, and its value must lie in 0..3.
int Partition(const Arguments& a) {
    const auto value = a.Value("partition");
    if (!value) throw UsageError("missing --partition");
    return static_cast<int>(ParseInteger(*value, "partition", 0, kPartitions - 1));
}

// Turns the common file problems into messages that name the file, before any carrier is opened.
void RequireReadableFile(const std::string& file) {
    if (!fs::exists(file)) throw std::runtime_error(file + ": no such file");
    if (fs::is_directory(file)) throw std::runtime_error(file + ": is a directory");
    if (!std::ifstream(file, std::ios::binary)) throw std::runtime_error(file + ": cannot be read");
}

// The engine would only say "Error when reading the file": say which file, and
// when a bitstream by its name holds no configuration data. The name is judged
// as the engine will see it.
void RequireStoredForm(const std::string& shown, const std::string& engineName) {
    // An empty file is reported separately, before the engine is asked. ReadStoredForm with a null
    // buffer only asks for the size; here just its throwing matters, and the size is discarded.
    if (fs::file_size(shown) == 0) throw std::runtime_error(shown + ": the file is empty");
    uint32_t size = 0;
    try {
        rux::flash::ReadStoredForm(engineName.c_str(), nullptr, size);
    } catch (const RUXExc&) {
        if (rux::flash::IsBitstreamName(engineName.c_str()))
            throw std::runtime_error(shown + ": not a bitstream (no configuration data after its header)");
        throw std::runtime_error(shown + ": cannot be read");
    }
}

// [[noreturn]] lets callers write 'if (result < 0) Fail(...)' with no else. The message is the
// step's name, a colon, then the board's text for the result.
[[noreturn]] void Fail(const char* what, IFRuxBoard& board, int result) {
    throw std::runtime_error(std::string(what) + ": " + ResultText(board, result));
}

// The partitions of the table, in table order; none when there is no table.
std::vector<PartitionInfo> ReadPartitions(IFRuxBoard& board, bool* hasTable) {
    // hasTable is set before any throw: a negative count means no readable table. FlashCorrupted
    // is the one negative count returned as no partitions instead of thrown. Any other negative
    // count, or a failed GetPartition, throws.
    const int count = board.GetPartitionCount();
    *hasTable = count >= 0;
    if (count == RuxBoardResult::FlashCorrupted) return {};
    if (count < 0) Fail("reading the table", board, count);
    std::vector<PartitionInfo> partitions;
    for (int i = 0; i < count; ++i) {
        PartitionInfo info{};
        const int result = board.GetPartition(i, &info);
        if (result < 0) Fail("reading the table", board, result);
        partitions.push_back(info);
    }
    return partitions;
}

int List(const std::vector<std::string>& args) {
    Arguments a(args, {{"json", false}});
    if (a.Help()) return std::fputs(kCarrierHelp, stdout), 0;
    a.ExpectOperands({});
    // The session is opened even to list, so a library that cannot be loaded or a system that
    // cannot be opened fails the listing too.
    CarrierSession session;
    const auto carriers = session.Carriers();
    if (a.Has("json")) {
        std::cout << "{\"carriers\": [";
        // A comma goes before every element but the first, and with no carriers the output is
        // {"carriers": []}.
        for (size_t i = 0; i < carriers.size(); ++i) {
            const SystemBoardRecord& r = carriers[i];
            std::cout << (i ? ",\n  " : "\n  ") << "{\"index\": " << r.nIndex << ", \"bus\": \"" << BusName(r.nBus)
                      << "\", \"type\": " << r.nBoardType << ", \"name\": "
                      << JsonString(rux::FixedText(r.szDescription, sizeof r.szDescription)) << "}";
        }
        std::cout << (carriers.empty() ? "]}\n" : "\n]}\n");
        return 0;
    }
    if (carriers.empty()) {
        std::cout << "no carriers found\n";
        return 0;
    }
    std::printf("%-6s %-4s %-5s %s\n", "INDEX", "BUS", "TYPE", "NAME");
    for (const SystemBoardRecord& r : carriers)
        std::printf("%-6d %-4s %-5d %s\n", r.nIndex, BusName(r.nBus), r.nBoardType,
                    rux::FixedText(r.szDescription, sizeof r.szDescription).c_str());
    return 0;
}

int Show(const std::vector<std::string>& args) {
    Arguments a(args, {{"json", false}});
    if (a.Help()) return std::fputs(kCarrierHelp, stdout), 0;
    a.ExpectOperands({"CARRIER"});
    CarrierSession session;
    const int index = CarrierIndex(a);
    IFRuxBoard& board = session.Board(index);
    // ReadVersion may return null. Then JSON shows the version as null, and the text form prints
    // the board's text for NoVersion.
    const VersionInfo* v = board.ReadVersion();
    const bool haveVersion = v != nullptr;
    const VersionInfo version = haveVersion ? *v : VersionInfo{};
    bool hasTable = false;
    const std::vector<PartitionInfo> partitions = ReadPartitions(board, &hasTable);
    // The active partition is asked of the board apart from the partition named in the version
    // word. A negative result prints as the board's text, or as null in JSON.
    const int active = board.GetActivePartition(nullptr);
    const std::string activeText = active >= 0 ? std::to_string(active) : ResultText(board, active);

    if (a.Has("json")) {
        std::cout << "{\n  \"carrier\": " << index;
        if (haveVersion) {
            std::cout << ",\n  \"version\": " << version.nVersion << ",\n  \"revision\": " << version.nRevision
                      << ",\n  \"versionWordPartition\": " << version.nActivePartition;
        } else {
            std::cout << ",\n  \"version\": null";
        }
        std::cout << ",\n  \"activePartition\": " << (active >= 0 ? std::to_string(active) : "null")
                  << ",\n  \"table\": " << (hasTable ? "true" : "false") << ",\n  \"partitions\": [";
        for (size_t i = 0; i < partitions.size(); ++i) {
            const PartitionInfo& p = partitions[i];
            std::cout << (i ? ",\n    " : "\n    ") << "{\"partition\": " << p.nPosition << ", \"checksum\": \""
                      << Hex(p.nCrc) << "\", \"version\": \"" << p.nVerMajor << "." << p.nVerMinor
                      << "\", \"date\": \"" << DateText(p.stDate) << "\", \"comment\": "
                      << JsonString(rux::FixedText(p.szComment, sizeof p.szComment))
                      << ", \"file\": " << JsonString(rux::FixedText(p.szFileName, sizeof p.szFileName)) << "}";
        }
        std::cout << (partitions.empty() ? "]\n}\n" : "\n  ]\n}\n");
        return 0;
    }
    if (haveVersion) {
        std::printf("version:          %u.%u (the version word names partition %u)\n", version.nVersion,
                    version.nRevision, version.nActivePartition);
    } else {
        std::printf("version:          %s\n", ResultText(board, RuxBoardResult::NoVersion).c_str());
    }
    std::printf("active partition: %s\n", activeText.c_str());
    // No table and an empty table both print none; the note in parentheses tells them apart.
    if (!hasTable || partitions.empty()) {
        std::printf("partitions:       none%s\n", hasTable ? "" : " (the flash holds no table)");
        return 0;
    }
    // Header and rows share the widths 9, 10, 7 and 19 plus four separating spaces, 49 columns in
    // all. The 48 blanks and one space before each file name therefore put the path under the
    // COMMENT / FILE column.
    std::printf("%-9s %-10s %-7s %-19s %s\n", "PARTITION", "CHECKSUM", "VERSION", "DATE", "COMMENT / FILE");
    for (const PartitionInfo& p : partitions) {
        const std::string versionText = std::to_string(p.nVerMajor) + "." + std::to_string(p.nVerMinor);
        std::printf("%-9d %-10s %-7s %-19s %s\n", p.nPosition, Hex(p.nCrc).c_str(), versionText.c_str(),
                    DateText(p.stDate).c_str(), rux::FixedText(p.szComment, sizeof p.szComment).c_str());
        std::printf("%-48s %s\n", "", rux::FixedText(p.szFileName, sizeof p.szFileName).c_str());
    }
    return 0;
}

int Program(const std::vector<std::string>& args) {
    Arguments a(args, {{"partition", true}, {"version", true}, {"comment", true}, {"replace", false}, {"json", false}});
    if (a.Help()) return std::fputs(kCarrierHelp, stdout), 0;
    a.ExpectOperands({"CARRIER", "FILE"});
    // Options and the file are all checked before the session opens, so a bad command line or file
    // fails without touching a carrier.
    PartitionInfo info{};
    info.nPosition = Partition(a);
    // Without --version the partition is recorded as 1.0. The text splits at the first dot and
    // each side must be a whole number. "2.5" gives 2 and 5, while "2.5.1" leaves "5.1" as the
    // minor, which fails.
    const std::string version = a.Value("version").value_or("1.0");
    const size_t dot = version.find('.');
    if (dot == std::string::npos) throw UsageError("invalid version '" + version + "' (expected MAJOR.MINOR)");
    info.nVerMajor = static_cast<int32_t>(ParseInteger(version.substr(0, dot), "version major", 0, INT32_MAX));
    info.nVerMinor = static_cast<int32_t>(ParseInteger(version.substr(dot + 1), "version minor", 0, INT32_MAX));
    const std::string comment = a.Value("comment").value_or("");
    // One byte of the field is kept for the terminating zero, so 1023 bytes is the longest comment
    // accepted.
    if (comment.size() >= sizeof info.szComment) throw UsageError("comment longer than 1023 bytes");
    rux::CopyFixedText(info.szComment, comment.c_str());
    const std::string file = a.Operands()[1];
    RequireReadableFile(file);
    // The engine reads the file again by this name, so it must be whole and absolute.
    const std::string path = fs::absolute(file).lexically_normal().string();
    if (path.size() >= sizeof info.szFileName) throw UsageError("file path longer than 259 bytes");
    // The file is checked under the absolute name the engine will read, but messages name it as
    // the user typed it.
    RequireStoredForm(file, path);
    rux::CopyFixedText(info.szFileName, path.c_str());

    CarrierSession session;
    IFRuxBoard& board = session.Board(CarrierIndex(a));
    // A partition already at this position is erased only with --replace. Each operation has its
    // own bar, so the erase bar's line ends and its callback is removed before programming starts.
    if (board.FindPartition(info.nPosition) >= 0) {
        if (!a.Has("replace")) {
            throw std::runtime_error("partition " + std::to_string(info.nPosition) +
                                     " is in use; erase it first or use --replace");
        }
        ProgressBar bar(board);
        if (int result = board.ErasePartition(info.nPosition); result < 0) Fail("erase", board, result);
    }
    {
        ProgressBar bar(board);
        if (int result = board.ProgramPartition(info); result < 0) Fail("program", board, result);
    }
    // The checksum reported is the one the carrier's table now records, read back after
    // programming.
    const int stored = board.FindPartition(info.nPosition);
    PartitionInfo after{};
    if (stored < 0 || board.GetPartition(stored, &after) < 0) Fail("reading the table", board, stored);
    if (a.Has("json")) {
        std::cout << "{\"partition\": " << after.nPosition << ", \"checksum\": \"" << Hex(after.nCrc) << "\"}\n";
    } else {
        std::printf("%s: partition %d, checksum %s\n", file.c_str(), after.nPosition, Hex(after.nCrc).c_str());
    }
    return 0;
}

int Verify(const std::vector<std::string>& args) {
    Arguments a(args, {{"partition", true}, {"json", false}});
    if (a.Help()) return std::fputs(kCarrierHelp, stdout), 0;
    a.ExpectOperands({"CARRIER", "FILE"});
    const int partition = Partition(a);
    const std::string file = a.Operands()[1];
    RequireReadableFile(file);
    // Verify hands the engine the name as given, so the file is checked under that same name.
    RequireStoredForm(file, file);
    CarrierSession session;
    IFRuxBoard& board = session.Board(CarrierIndex(a));
    // A partition that is not in the table is refused before any read.
    if (board.FindPartition(partition) < 0)
        throw std::runtime_error("no partition " + std::to_string(partition) + " on the carrier");
    int result = 0;
    unsigned difference = 0;
    {
        // One read of the partition: the difference comes from the same data.
        ProgressBar bar(board);
        result = session.VerifyPartition(board, partition, file, &difference);
    }
    // Ok and WrongCrc are the two results of a finished comparison; anything else throws. So the
    // command returns 1 only for WrongCrc.
    if (result != RuxBoardResult::Ok && result != RuxBoardResult::WrongCrc) Fail("verify", board, result);
    const bool same = result == RuxBoardResult::Ok;
    if (a.Has("json")) {
        std::cout << "{\"partition\": " << partition << ", \"file\": " << JsonString(file)
                  << ", \"match\": " << (same ? "true" : "false");
        // The first differing flash address is printed only on a mismatch, as filled in by
        // VerifyPartition.
        if (!same) std::cout << ", \"firstDifference\": \"" << Hex(difference) << "\"";
        std::cout << "}\n";
    } else if (same) {
        std::printf("partition %d matches %s\n", partition, file.c_str());
    } else {
        std::printf("partition %d differs from %s: first difference at %s\n", partition, file.c_str(),
                    Hex(difference).c_str());
    }
    return same ? 0 : 1;
}

int Erase(const std::vector<std::string>& args) {
    Arguments a(args, {{"partition", true}, {"all", false}, {"json", false}});
    if (a.Help()) return std::fputs(kCarrierHelp, stdout), 0;
    a.ExpectOperands({"CARRIER"});
    // Exactly one of --all and --partition is allowed: both, or neither, make the two tests equal
    // and are refused.
    if (a.Has("all") == a.Has("partition")) throw UsageError("erase needs either --partition N or --all");
    // From here on, -1 means the whole flash.
    const int partition = a.Has("partition") ? Partition(a) : -1;
    CarrierSession session;
    IFRuxBoard& board = session.Board(CarrierIndex(a));
    // Only a single-partition erase checks that the partition exists; --all erases the flash
    // whatever it holds.
    if (partition >= 0 && board.FindPartition(partition) < 0)
        throw std::runtime_error("no partition " + std::to_string(partition) + " on the carrier");
    ProgressBar bar(board);
    const int result = partition >= 0 ? board.ErasePartition(partition) : board.EraseFlash();
    // Ends the bar's line before any error is thrown, so the message starts on a fresh line; the
    // destructor's End then prints nothing.
    bar.End();
    if (result < 0) Fail("erase", board, result);
    // Without --json a successful erase prints nothing.
    if (a.Has("json")) {
        std::cout << "{\"erased\": " << (partition >= 0 ? "\"partition\", \"partition\": " + std::to_string(partition)
                                                       : std::string("\"flash\"")) << "}\n";
    }
    return 0;
}

// Device control reports each device it restarts on standard output; while a
// carrier restarts those lines go to standard error, so that the command's own
// output (JSON for a script) stays as it is.
class ReportsToStandardError {
public:
    // Both the C++ and the C stdout buffers are flushed first, so output already produced reaches
    // the real standard output before descriptor 1 is pointed at standard error. If dup fails,
    // nothing is redirected.
    ReportsToStandardError() {
        std::cout.flush();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        if (m_saved >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    // Flushes what was written during the redirection, which goes to standard error, then puts the
    // saved descriptor back and closes the copy.
    ~ReportsToStandardError() {
        std::fflush(stdout);
        if (m_saved < 0) return;
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    ReportsToStandardError(const ReportsToStandardError&) = delete;
    ReportsToStandardError& operator=(const ReportsToStandardError&) = delete;

private:
    int m_saved = -1;
};

int Select(const std::vector<std::string>& args) {
    Arguments a(args, {{"partition", true}, {"json", false}});
    if (a.Help()) return std::fputs(kCarrierHelp, stdout), 0;
    a.ExpectOperands({"CARRIER"});
    const int partition = Partition(a);
    CarrierSession session;
    IFRuxBoard& board = session.Board(CarrierIndex(a));
    int result = 0;
    {
        // The bar is built before the redirection, so standard output is restored before the bar
        // removes its callback and ends its line.
        ProgressBar bar(board);
        ReportsToStandardError reports;
        result = board.SelectPartition(static_cast<unsigned>(partition));
    }
    // The partition reported is the one requested, not one read back from the carrier.
    if (result < 0) Fail("select", board, result);
    if (a.Has("json")) std::cout << "{\"activePartition\": " << partition << "}\n";
    else std::printf("active partition: %d\n", partition);
    return 0;
}

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
};

// Names are matched exactly, and each handler gets only the arguments after the command name.
constexpr Command kCommands[] = {{"list", List},   {"show", Show},   {"program", Program},
                                 {"verify", Verify}, {"erase", Erase}, {"select", Select}};

}  // namespace

int RunCarrierCommand(const std::vector<std::string>& args) {
    // An empty list, a leading help flag and an unknown name are settled here. A help flag after
    // the command name reaches the handler through Arguments::Help.
    if (args.empty()) throw UsageError("missing carrier command");
    if (args[0] == "-h" || args[0] == "--help") return std::fputs(kCarrierHelp, stdout), 0;
    for (const Command& c : kCommands)
        if (args[0] == c.name) return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
    throw UsageError("unknown carrier command '" + args[0] + "'");
}

}  // namespace ruxflash
