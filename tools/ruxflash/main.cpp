// ruxflash: prepare and inspect module flash images offline with the suite's own
// flash engine, and compute the checksum a stored file gets.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Apply.h"
#include "CarrierCommands.h"
#include "CommandLine.h"
#include "FixedText.h"
#include "ImageSession.h"
#include "InstallLayout.h"
#include "Listing.h"
#include "Plan.h"

namespace fs = std::filesystem;
using namespace ruxflash;

namespace {

// Exit statuses main returns from its catch blocks: 1 for any failure other than a bad command
// line, 2 for a UsageError. A command's own return value passes through main unchanged, so `plan`
// returning 2 for "changes" shares its number with a bad command line.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The default image size is 2^25 bytes. ImageCreate prints this as 1ULL << 25 = 33554432 bytes (32
// MiB), the value the create help names.
constexpr int kDefaultSizeExponent = 25;

// Printed for "-h", "--help" or "help" as the first argument, and for "image -h" or "image
// --help".
const char* const kToolHelp =
    "Usage: ruxflash COMMAND [ARGS...]\n"
    "\n"
    "Prepare or inspect a module flash image offline, and compute file checksums.\n"
    "An image is the raw contents of a module's NOR flash (2^N bytes, erased = 0xFF),\n"
    "with the table of contents in its last 128 KiB sector. Image commands run the\n"
    "suite's flash engine against a simulated flash at memory speed: no device\n"
    "time-outs or pauses cost real time.\n"
    "\n"
    "Commands:\n"
    "  image create IMAGE [--size-exp N] [--force]   make an erased image\n"
    "  image list IMAGE [--json]                     show the table and its blocks\n"
    "  image program IMAGE FILE --position N [...]   store a bitstream or data file\n"
    "  image erase-block IMAGE --position N          erase one block\n"
    "  image erase IMAGE                             erase everything but the header\n"
    "  image set-type IMAGE TYPE                     record the module type\n"
    "  image recover-table IMAGE                     write back a table lost by a cut write\n"
    "  crc FILE                                      checksum of FILE as stored\n"
    "  carrier COMMAND ...                           partitions of a carrier's module flash\n"
    "                                                ('ruxflash carrier --help')\n"
    "  plan FILE [--prune] [--json]                  what apply would change on the carriers\n"
    "                                                a description file selects\n"
    "  apply FILE [--prune] [--verify] [--log LOG]   bring those carriers to the description,\n"
    "                                                all at once, writing only what differs\n"
    "\n"
    "'ruxflash COMMAND --help' describes each command; 'ruxflash --version' prints\n"
    "the version.\n"
    "Exit status: 0 success, 1 failure, 2 bad command line.\n";

// Each command's help is printed to stdout, and the command returns 0 as soon as Arguments reports
// --help, before any operand is checked.
const char* const kCreateHelp =
    "Usage: ruxflash image create IMAGE [--size-exp N] [--force]\n"
    "\n"
    "Creates IMAGE as an erased flash (every byte 0xFF, no table) of 2^N bytes.\n"
    "  --size-exp N   device size exponent, 17..31 (default 25: 32 MiB)\n"
    "  --force        replace an existing file\n";

const char* const kListHelp =
    "Usage: ruxflash image list IMAGE [--json]\n"
    "\n"
    "Shows the table header (format, magic, geometry, module type, first entry,\n"
    "entry count, or \"no table\") and every block: position, type, address, address\n"
    "mode, bytes, last offset, checksum, version, date, comment and file. Each\n"
    "block's data is read back: one that fails its checksum (a cut left it half\n"
    "erased or half written) is marked DAMAGED (\"damaged\": true in JSON).\n"
    "  --json   machine-readable output\n";

const char* const kProgramHelp =
    "Usage: ruxflash image program IMAGE FILE --position N [OPTIONS]\n"
    "\n"
    "Stores FILE as a block. A name containing \".bit\" is stored as a bitstream\n"
    "(header dropped, bits reversed, framed); anything else byte for byte. A block\n"
    "with the same position, and blocks the new one overlaps, are erased first;\n"
    "on a terminal you are asked, otherwise this needs --yes.\n"
    "  --position N         the block's position (ID); -1 = none (user mode only)\n"
    "  --mode M             basic (position x step), optimized (after position N-1)\n"
    "                       or user (at --address); default basic\n"
    "  --address A          first byte in user mode, rounded up to a sector\n"
    "  --version M.m        version (default 1.0)\n"
    "  --comment TEXT       comment, up to 1023 bytes\n"
    "  --type T             bitstream, data or a number (default: by file name)\n"
    "  --module-type T      module type to record in the header (default: keep)\n"
    "  --position-step S    address step of basic placement (default 0x800000)\n"
    "  --yes                erase replaced or overlapped blocks without asking\n"
    "Numbers are decimal or 0x-prefixed hexadecimal.\n";

const char* const kEraseBlockHelp =
    "Usage: ruxflash image erase-block IMAGE --position N\n"
    "\n"
    "Erases the sectors of the first block with position N and removes it from the\n"
    "table.\n";

const char* const kEraseHelp =
    "Usage: ruxflash image erase IMAGE\n"
    "\n"
    "Erases the whole device, then writes the header back with no entries.\n";

const char* const kSetTypeHelp =
    "Usage: ruxflash image set-type IMAGE TYPE\n"
    "\n"
    "Records module type TYPE (non-zero) in the table header and rewrites the table.\n";

const char* const kRecoverHelp =
    "Usage: ruxflash image recover-table IMAGE\n"
    "\n"
    "Every table write erases the table sector first; before that, the table about\n"
    "to be written and the last sound one are kept in IMAGE.tables, and, when IMAGE is\n"
    "the module flash of a carrier of the bench named by RUX_BENCH, in the journal\n"
    "every program keeps for that carrier in the state folder. When IMAGE holds no\n"
    "table, or a damaged one, this writes back the newest kept table of either whose\n"
    "blocks are all still in the flash as their entries describe them (checksum of\n"
    "each block's data). A sound table is left alone.\n";

const char* const kCrcHelp =
    "Usage: ruxflash crc FILE\n"
    "\n"
    "Prints the CRC-32 of FILE's stored form as 0xXXXXXXXX: the checksum a block\n"
    "programmed from FILE has in the table. As when programming, FILE is a\n"
    "bitstream when its full path contains \".bit\".\n";

// Progress bar and the engine's questions (may this block be erased?).
struct EngineDialog {
    // The progress bar is drawn only when stderr is a terminal, so redirected output never
    // collects carriage-return redraws.
    bool bar = ::isatty(STDERR_FILENO) != 0;
    // Questions need both ends on a terminal: the question is written to stderr and the answer is
    // read from stdin. Otherwise Ask refuses unless assumeYes is set.
    bool interactive = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0;
    bool assumeYes = false;
    // Set by Ask when an erase is declined, so ImageProgram can tell the user's refusal from any
    // other engine error after Program throws.
    bool refused = false;
    // -1 means no bar line is open. EndBar only prints a newline when a bar has been drawn.
    int lastPercent = -1;
    // The engine asks by list index and erases each block it was allowed to, so
    // this copy of the list follows it to name the block in the question.
    std::vector<FlashBlockEntry> blocks;
    // The text of the refused question, reused in the error message ImageProgram throws.
    std::string refusedBlock;

    // Ends the open bar line so a question or error message starts on a fresh line. It resets
    // lastPercent so the next bar starts anew.
    void EndBar() {
        if (lastPercent >= 0) std::fputc('\n', stderr);
        lastPercent = -1;
    }

    // The engine's C-style callback with this dialog as context. Kind 1 is a question, with value
    // holding the block's list index. Every other kind is treated as progress. The return value is
    // the engine's answer: 1 to go on or allow, 0 to refuse.
    static int Callback(int kind, int value, int total, void* context) {
        auto& self = *static_cast<EngineDialog*>(context);
        return kind == 1 ? self.Ask(value) : self.Progress(value, total);
    }

    // Clamps to 0..100 and skips redraws of an unchanged percent. For 37%, filled = 37*40/100 =
    // 14, so "%-40.*s" prints 14 '#' padded with spaces to 40 columns. The result is
    // "\r[##############...]  37%", and the \r redraws over the previous line. It always returns
    // 1, so progress never stops the engine.
    int Progress(int percent, int /*total*/) {
        if (!bar || percent == lastPercent) return 1;
        if (percent < 0) percent = 0;
        if (percent > 100) percent = 100;
        lastPercent = percent;
        char line[64];
        const int filled = percent * 40 / 100;
        std::snprintf(line, sizeof line, "\r[%-40.*s] %3d%%", filled, "########################################",
                      percent);
        std::fputs(line, stderr);
        std::fflush(stderr);
        return 1;
    }

    // Names the block from the local copy when the index is in range, falling back to "table block
    // N". An empty answer, or one not starting with y/Y, counts as no. Non-interactive runs
    // without --yes always refuse.
    int Ask(int index) {
        std::string what = "table block " + std::to_string(index);
        if (index >= 0 && static_cast<size_t>(index) < blocks.size()) {
            const FlashBlockEntry& e = blocks[static_cast<size_t>(index)];
            char text[96];
            std::snprintf(text, sizeof text, "block at position %d (0x%08X, %u bytes)", e.nPosition, e.nAddress,
                          e.nByteCount);
            what = text;
        }
        // --yes answers every question without asking, even on a terminal.
        bool yes = assumeYes;
        if (!yes && interactive) {
            EndBar();
            std::fprintf(stderr, "ruxflash: %s will be erased. Continue? [y/N] ", what.c_str());
            std::fflush(stderr);
            std::string answer;
            std::getline(std::cin, answer);
            yes = !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
        }
        if (!yes) {
            refused = true;
            refusedBlock = what;
            return 0;
        }
        // Once allowed, the entry is dropped from the copy so later indices line up with the
        // engine's list. For example, with [A,B,C], allowing index 0 leaves [B,C], and a later
        // question about index 0 names B.
        if (index >= 0 && static_cast<size_t>(index) < blocks.size()) blocks.erase(blocks.begin() + index);
        return 1;
    }
};

// Rethrows an engine exception as a plain runtime_error prefixed with the operation. Describe gets
// the engine for context. Being noreturn, callers need no return after their catch.
[[noreturn]] void Fail(const char* operation, const RUXExc& e, IFFlashFpga& engine) {
    throw std::runtime_error(std::string(operation) + ": " + Describe(e, &engine));
}

// The table as the engine read it; a block whose entry is damaged is not in it.
ImageListing ReadListing(ImageSession& session) {
    IFFlashFpga& engine = session.Engine();
    ImageListing listing;
    listing.image = session.Path().string();
    listing.imageBytes = session.Flash().Size();
    try {
        engine.GetHeader(&listing.header);
        engine.GetSectorCount(&listing.sectorCount);
        // Without the magic there is no table, so the loop never runs and the listing has no
        // blocks.
        listing.hasTable = listing.header.nMagic == kFlashTableMagic;
        for (uint32_t i = 0; listing.hasTable && i < listing.header.nEntryCount; ++i) {
            FlashBlockEntry entry{};
            try {
                engine.GetBlock(static_cast<int>(i), &entry);
            } catch (const RUXExc& e) {
                // The header's entry count can exceed the entries the engine can actually return.
                // A NoSuchId stops the listing there instead of failing; every other error is
                // rethrown to the outer catch.
                if (e.nError == RuxErr::NoSuchId) break;
                throw;
            }
            listing.blocks.push_back(entry);
            // A block whose data fails its checksum (a cut left it half erased or
            // half written) is listed as damaged, so that no one takes it for sound.
            listing.damaged.push_back(FlashFpgaCheckBlock(&engine, static_cast<int>(i)) == 0);
        }
    } catch (const RUXExc& e) {
        Fail("reading the table", e, engine);
    }
    return listing;
}

// The name the engine is given, and judges the file by: whole and absolute.
std::string EnginePath(const std::string& file) { return fs::absolute(file).lexically_normal().string(); }

// A file the engine can read; an empty one has nothing to store.
void RequireDataFile(const std::string& file) {
    // The checks run in this order, so the message names the first problem: missing, directory,
    // unreadable, then empty.
    std::error_code ec;
    if (!fs::exists(file, ec)) throw std::runtime_error(file + ": no such file");
    if (fs::is_directory(file, ec)) throw std::runtime_error(file + ": is a directory");
    if (!std::ifstream(file, std::ios::binary)) throw std::runtime_error(file + ": cannot be read");
    // file_size reports failure through ec rather than returning 0. Only a size read without error
    // and equal to 0 is refused as empty.
    if (fs::file_size(file, ec) == 0 && !ec) throw std::runtime_error(file + ": the file is empty");
}

// A saved table that can bring back what the image lost, or null.
// The newest kept table, of every journal of the flash, whose blocks all check
// out; none while the flash holds a sound table.
std::optional<rux::SavedTable> RecoverableTable(ImageSession& session) {
    // Only a missing or damaged table leads on. A sound or unreadable table yields nothing, so
    // ImageList gives no hint and ImageRecoverTable never overwrites a sound table.
    const int state = FlashFpgaGetTableState(&session.Engine());
    if (state != kFlashTableMissing && state != kFlashTableDamaged) return std::nullopt;
    // Journals are tried newest first, and the first saved table the engine accepts (check result
    // above 0) is returned. Older tables are not considered after that.
    for (rux::SavedTable& table : rux::TableJournal::NewestFirst(session.Journals())) {
        if (FlashFpgaCheckTable(&session.Engine(), table.bytes.data(), static_cast<unsigned>(table.bytes.size())) > 0)
            return std::move(table);
    }
    return std::nullopt;
}

// size counts the terminating zero, so text must be at most size-1 bytes. A 1024-byte field takes
// up to 1023 bytes. Longer text is a UsageError (exit 2), not silently cut.
void CopyField(char* field, size_t size, const std::string& text, const char* what) {
    if (text.size() >= size) {
        throw UsageError(std::string(what) + " longer than " + std::to_string(size - 1) + " bytes");
    }
    rux::CopyFixedText(field, size, text.c_str());
}

// The exponent is range-checked by ParseInteger before the file is touched. --force lets Create
// replace an existing file.
int ImageCreate(const std::vector<std::string>& args) {
    Arguments a(args, {{"size-exp", true}, {"force", false}});
    if (a.Help()) return std::fputs(kCreateHelp, stdout), 0;
    a.ExpectOperands({"IMAGE"});
    int exponent = kDefaultSizeExponent;
    if (auto v = a.Value("size-exp")) {
        exponent = static_cast<int>(ParseInteger(*v, "size exponent", kMinSizeExponent, kMaxSizeExponent));
    }
    ImageSession::Create(a.Operands()[0], exponent, a.Has("force"));
    std::printf("%s: %llu bytes, erased\n", a.Operands()[0].c_str(), 1ULL << exponent);
    return 0;
}

// The recovery hint goes to stderr so JSON on stdout stays machine-readable. The command returns 0
// even when blocks are damaged or the table is missing.
int ImageList(const std::vector<std::string>& args) {
    Arguments a(args, {{"json", false}});
    if (a.Help()) return std::fputs(kListHelp, stdout), 0;
    a.ExpectOperands({"IMAGE"});
    auto session = ImageSession::Open(a.Operands()[0]);
    const ImageListing listing = ReadListing(*session);
    if (RecoverableTable(*session)) {
        std::fprintf(stderr,
                     "ruxflash: %s holds no sound table, but a saved one whose blocks all check out can be "
                     "written back with 'ruxflash image recover-table %s'\n",
                     a.Operands()[0].c_str(), a.Operands()[0].c_str());
    }
    if (a.Has("json")) {
        PrintListingJson(std::cout, listing);
    } else {
        PrintListing(std::cout, listing);
    }
    return 0;
}

// Every option is parsed and checked before the data file is examined and the image is opened, so
// any usage error leaves the image untouched.
int ImageProgram(const std::vector<std::string>& args) {
    Arguments a(args, {{"position", true},
                       {"mode", true},
                       {"address", true},
                       {"version", true},
                       {"comment", true},
                       {"type", true},
                       {"module-type", true},
                       {"position-step", true},
                       {"yes", false}});
    if (a.Help()) return std::fputs(kProgramHelp, stdout), 0;
    a.ExpectOperands({"IMAGE", "FILE"});
    const std::string file = a.Operands()[1];

    FlashBlockEntry entry{};
    const auto position = a.Value("position");
    if (!position) throw UsageError("missing --position");
    entry.nPosition = static_cast<int32_t>(ParseInteger(*position, "position", -1, INT32_MAX));

    const std::string mode = a.Value("mode").value_or("basic");
    if (mode == "basic") entry.nAddrMode = AddrModeBasic;
    else if (mode == "optimized") entry.nAddrMode = AddrModeOptimized;
    else if (mode == "user") entry.nAddrMode = AddrModeUser;
    else throw UsageError("invalid mode '" + mode + "' (basic, optimized or user)");
    // --address and --mode user require each other. Either one alone is a usage error.
    if (auto address = a.Value("address")) {
        if (entry.nAddrMode != AddrModeUser) throw UsageError("--address needs --mode user");
        entry.nAddress = static_cast<uint32_t>(ParseInteger(*address, "address", 0, UINT32_MAX));
    } else if (entry.nAddrMode == AddrModeUser) {
        throw UsageError("--mode user needs --address");
    }
    if (entry.nPosition < 0 && entry.nAddrMode != AddrModeUser) {
        throw UsageError("position -1 is only allowed with --mode user");
    }

    // Split at the first dot. "2.10" gives major 2 and minor 10, while "2" is refused as having no
    // dot.
    const std::string version = a.Value("version").value_or("1.0");
    const size_t dot = version.find('.');
    if (dot == std::string::npos) throw UsageError("invalid version '" + version + "' (expected MAJOR.MINOR)");
    entry.nVerMajor = static_cast<int32_t>(ParseInteger(version.substr(0, dot), "version major", 0, INT32_MAX));
    entry.nVerMinor = static_cast<int32_t>(ParseInteger(version.substr(dot + 1), "version minor", 0, INT32_MAX));

    // The engine stores the file by its full path and judges it by that path: the
    // default type follows the very same rule on the very same text.
    const std::string enginePath = EnginePath(file);
    // The default type tests the absolute path, not the name given. So "/w/a.bit/f.dat" or
    // "/w/x.bitmap" also count as bitstreams, exactly as the engine will judge them. Type 0 is
    // bitstream, 1 is data, and any other number is passed through.
    const std::string type =
        a.Value("type").value_or(enginePath.find(".bit") != std::string::npos ? "bitstream" : "data");
    if (type == "bitstream") entry.nType = 0;
    else if (type == "data") entry.nType = 1;
    else entry.nType = static_cast<int32_t>(ParseInteger(type, "type", INT32_MIN, INT32_MAX));

    CopyField(entry.szComment, sizeof entry.szComment, a.Value("comment").value_or(""), "comment");
    // The engine reads the file again by this name, so it must be whole and absolute.
    CopyField(entry.szFileName, sizeof entry.szFileName, enginePath, "file path");

    // 0, the default, is passed to Program as "keep the recorded module type".
    int moduleType = 0;
    if (auto v = a.Value("module-type")) moduleType = static_cast<int>(ParseInteger(*v, "module type", 0, UINT32_MAX));
    // 0 leaves the engine's own position step in place. An explicit step must be at least 1.
    int positionStep = 0;
    if (auto v = a.Value("position-step")) {
        positionStep = static_cast<int>(ParseInteger(*v, "position step", 1, INT32_MAX));
    }

    // Checked only after the command line is valid, and before the image is opened.
    RequireDataFile(file);

    auto session = ImageSession::Open(a.Operands()[0]);
    IFFlashFpga& engine = session->Engine();
    EngineDialog dialog;
    dialog.assumeYes = a.Has("yes");
    // Seeded with the table as it stands, so Ask can name the blocks the engine asks to erase.
    dialog.blocks = ReadListing(*session).blocks;
    if (positionStep != 0) engine.SetPositionStep(positionStep);
    // The engine refuses a block that does not fit below the table sector before
    // it erases anything, but only with its general programming error; placing and
    // measuring the block here first lets the user read where it would go and why
    // it does not fit. A file without a stored form is refused here as well.
    try {
        // Placement is worked out on a copy, so entry still goes to Program as the user gave it.
        // The table sector is the last one, starting at kFlashSectorSize × (sectors-1); with 256
        // sectors, that is 255 sectors in. The sum is taken in 64 bits, so an address like
        // 0xFFFF0000 plus 0x20000 bytes cannot wrap past the limit.
        FlashBlockEntry planned = entry;
        engine.PrepareBitstream(&planned);
        int sectors = 0;
        engine.GetSectorCount(&sectors);
        const uint64_t tableAddress = uint64_t{kFlashSectorSize} * static_cast<uint64_t>(sectors - 1);
        if (uint64_t{planned.nAddress} + planned.nByteCount > tableAddress) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "%s: %u bytes at 0x%08X do not fit below the table sector at 0x%08llX", file.c_str(),
                          planned.nByteCount, planned.nAddress, static_cast<unsigned long long>(tableAddress));
            // This runtime_error is not a RUXExc, so it passes the catch below and reaches main as
            // exit 1.
            throw std::runtime_error(text);
        }
    } catch (const RUXExc& e) {
        Fail("program", e, engine);
    }
    try {
        // The callback is installed just before Program. EndBar runs on both paths so the summary
        // or error starts on its own line.
        engine.SetProgressCallback(&EngineDialog::Callback, &dialog);
        engine.Program(&entry, moduleType);
        dialog.EndBar();
    } catch (const RUXExc& e) {
        dialog.EndBar();
        // A refusal gets its own message naming the block, since the engine's error alone would
        // not say the user declined. "(use --yes)" is added only when no question could be asked.
        if (dialog.refused) {
            throw std::runtime_error(dialog.refusedBlock + " would be erased; not confirmed" +
                                     (dialog.interactive ? "" : " (use --yes)"));
        }
        Fail("program", e, engine);
    }
    // The block just programmed: a new one goes to the end of the table, one whose
    // metadata alone changed keeps its slot.
    const ImageListing after = ReadListing(*session);
    const FlashBlockEntry* programmed = nullptr;
    for (const FlashBlockEntry& e : after.blocks) {
        // Matching position and stored file path; the loop keeps the last match. If no entry
        // matches, nothing is printed and the command still succeeds.
        if (e.nPosition == entry.nPosition && rux::SameFixedText(e.szFileName, entry.szFileName)) programmed = &e;
    }
    if (programmed != nullptr) {
        const FlashBlockEntry& stored = *programmed;
        std::printf("%s: position %d at 0x%08X, %u bytes, checksum 0x%08X\n", file.c_str(), stored.nPosition,
                    stored.nAddress, stored.nByteCount, stored.nCrc);
    }
    return 0;
}

// FindBlock gives the index of the first block with that position. A missing position gets a plain
// message instead of the engine's error text.
int ImageEraseBlock(const std::vector<std::string>& args) {
    Arguments a(args, {{"position", true}});
    if (a.Help()) return std::fputs(kEraseBlockHelp, stdout), 0;
    a.ExpectOperands({"IMAGE"});
    const auto position = a.Value("position");
    if (!position) throw UsageError("missing --position");
    const int wanted = static_cast<int>(ParseInteger(*position, "position", -1, INT32_MAX));
    auto session = ImageSession::Open(a.Operands()[0]);
    IFFlashFpga& engine = session->Engine();
    // The dialog here draws progress only. Its block list is empty and --yes is not offered, so
    // any engine question would be named by index and answered at the terminal or refused.
    EngineDialog dialog;
    int index = -1;
    try {
        engine.FindBlock(wanted, &index);
    } catch (const RUXExc& e) {
        if (e.nError == RuxErr::NoSuchId) throw std::runtime_error("no block at position " + std::to_string(wanted));
        Fail("erase-block", e, engine);
    }
    try {
        engine.SetProgressCallback(&EngineDialog::Callback, &dialog);
        engine.EraseBitstream(index);
        dialog.EndBar();
    } catch (const RUXExc& e) {
        dialog.EndBar();
        Fail("erase-block", e, engine);
    }
    return 0;
}

// Erases everything through the engine with a progress bar. As the help states, only the header is
// written back, with no entries.
int ImageErase(const std::vector<std::string>& args) {
    Arguments a(args, {});
    if (a.Help()) return std::fputs(kEraseHelp, stdout), 0;
    a.ExpectOperands({"IMAGE"});
    auto session = ImageSession::Open(a.Operands()[0]);
    IFFlashFpga& engine = session->Engine();
    EngineDialog dialog;
    try {
        engine.SetProgressCallback(&EngineDialog::Callback, &dialog);
        engine.Erase();
        dialog.EndBar();
    } catch (const RUXExc& e) {
        dialog.EndBar();
        Fail("erase", e, engine);
    }
    return 0;
}

// The range 1..UINT32_MAX keeps 0 out, because 0 would leave the recorded type unchanged.
int ImageSetType(const std::vector<std::string>& args) {
    Arguments a(args, {});
    if (a.Help()) return std::fputs(kSetTypeHelp, stdout), 0;
    a.ExpectOperands({"IMAGE", "TYPE"});
    // The engine keeps the recorded type when given 0, so 0 cannot be set.
    const int type = static_cast<int>(ParseInteger(a.Operands()[1], "module type", 1, UINT32_MAX));
    auto session = ImageSession::Open(a.Operands()[0]);
    IFFlashFpga& engine = session->Engine();
    try {
        engine.UpdateHeader(type);
    } catch (const RUXExc& e) {
        Fail("set-type", e, engine);
    }
    return 0;
}

// The checksum needs no image, so a FileEngine is used alone. The path is normalized as in
// ImageProgram, so bitstream detection and the stored form match, and the printed CRC equals what
// program records. Describe gets no engine, as there is no flash to describe.
int Crc(const std::vector<std::string>& args) {
    Arguments a(args, {});
    if (a.Help()) return std::fputs(kCrcHelp, stdout), 0;
    a.ExpectOperands({"FILE"});
    const std::string& file = a.Operands()[0];
    RequireDataFile(file);
    FileEngine engine;
    try {
        std::printf("0x%08X\n", engine.Engine().GetFileCrc(EnginePath(file).c_str()));
    } catch (const RUXExc& e) {
        throw std::runtime_error(file + ": " + Describe(e, nullptr));
    }
    return 0;
}

// A sound table is reported and left alone with status 0. An unreadable image is an error.
// Otherwise the newest saved table whose blocks all check out is written back.
int ImageRecoverTable(const std::vector<std::string>& args) {
    Arguments a(args, {});
    if (a.Help()) return std::fputs(kRecoverHelp, stdout), 0;
    a.ExpectOperands({"IMAGE"});
    const std::string& image = a.Operands()[0];
    auto session = ImageSession::Open(image);
    IFFlashFpga& engine = session->Engine();
    if (FlashFpgaGetTableState(&engine) == kFlashTableSound) {
        std::printf("%s: the table is sound; nothing to recover\n", image.c_str());
        return 0;
    }
    if (FlashFpgaGetTableState(&engine) == kFlashTableUnreadable) throw std::runtime_error(image + ": cannot be read");
    const std::optional<rux::SavedTable> table = RecoverableTable(*session);
    if (!table) {
        // The error names every journal searched: the image's own, plus the carrier's shared
        // journal when there is one.
        std::string kept = session->Journal().Path();
        if (session->SharedJournal() != nullptr) kept += " or " + session->SharedJournal()->Path();
        throw std::runtime_error(image + ": no saved table in " + kept + " whose blocks all check out");
    }
    try {
        // The saved table is checked again while restoring. A nonzero result means its blocks no
        // longer match, for example after a write since the check.
        if (FlashFpgaRestoreTable(&engine, table->bytes.data(), static_cast<unsigned>(table->bytes.size())) != 0)
            throw std::runtime_error(image + ": the saved table no longer checks out");
    } catch (const RUXExc& e) {
        Fail("recover-table", e, engine);
    }
    // The header is reread to report how many entries came back: "1 block" or, for 3, "3 blocks".
    FlashTableHeader header{};
    engine.GetHeader(&header);
    std::printf("%s: table with %u block%s written back from %s\n", image.c_str(), header.nEntryCount,
                header.nEntryCount == 1 ? "" : "s", table->journal.c_str());
    return 0;
}

// A name-to-handler pair for the image subcommands. Each handler gets the arguments after its name
// and returns the exit status.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
};

// Searched in order by Run; a name not listed is a usage error.
constexpr Command kImageCommands[] = {
    {"create", ImageCreate}, {"list", ImageList},   {"program", ImageProgram}, {"erase-block", ImageEraseBlock},
    {"erase", ImageErase},   {"set-type", ImageSetType}, {"recover-table", ImageRecoverTable},
};

// Top-level commands are matched before "image". Each handler receives the arguments after its
// command word, and an image handler those after the subcommand. "help" works only at the top
// level; after "image", only -h and --help do.
int Run(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError("missing command");
    const std::string& command = args[0];
    if (command == "-h" || command == "--help" || command == "help") return std::fputs(kToolHelp, stdout), 0;
    if (command == "--version") return std::puts(rux::VersionText("ruxflash").c_str()), 0;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "crc") return Crc(rest);
    if (command == "carrier") return RunCarrierCommand(rest);
    if (command == "plan") return RunPlanCommand(rest);
    if (command == "apply") return RunApplyCommand(rest);
    if (command != "image") throw UsageError("unknown command '" + command + "'");
    if (rest.empty()) throw UsageError("missing image command");
    if (rest[0] == "-h" || rest[0] == "--help") return std::fputs(kToolHelp, stdout), 0;
    for (const Command& c : kImageCommands) {
        if (rest[0] == c.name) return c.run(std::vector<std::string>(rest.begin() + 1, rest.end()));
    }
    throw UsageError("unknown image command '" + rest[0] + "'");
}

}  // namespace

// Arguments exclude the program name. UsageError is caught first so it alone gets the "Try --help"
// hint and exit 2. Engine and other exceptions print one line and fall through to exit 1.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return Run(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ruxflash: %s\nTry 'ruxflash --help'.\n", e.what());
        return kExitUsage;
    } catch (const RUXExc& e) {
        std::fprintf(stderr, "ruxflash: %s\n", Describe(e, nullptr).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ruxflash: %s\n", e.what());
    }
    return kExitFailure;
}
