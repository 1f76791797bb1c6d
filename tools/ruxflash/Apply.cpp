/*
 * Carries out a flash plan on every selected carrier at once and records what came of it. The
 * description is loaded and the log opened before the plan is made, and any plan error ends the
 * run before a write. Each carrier whose plan changes something gets its own commit worker; all
 * are started, then polled until every one has finished. A thread per carrier then fills its
 * Outcome by reading the flash table back, and outcomes[i] always belongs to carriers[i]. Last,
 * one log line per carrier is appended, a summary printed and the exit status chosen.
 */
#include "Apply.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>
#include <thread>

#include "ApplyLog.h"
#include "CommandLine.h"
#include "FixedText.h"
#include "Listing.h"
#include "Plan.h"

namespace ruxflash {

const char* const kApplyHelp =
    "Usage: ruxflash apply FILE [--prune] [--verify] [--log LOG] [--dry-run] [--json]\n"
    "\n"
    "Brings the module flash of every carrier the description FILE selects to what\n"
    "it describes: the plan of 'ruxflash plan FILE', carried out on all carriers at\n"
    "once. Only what differs is written, so a second apply of the same file writes\n"
    "nothing. Nothing is written anywhere while the description or any selected\n"
    "carrier has a problem. A carrier that fails stops no other: the others finish,\n"
    "and the summary (carrier, blocks written, bytes, time, result) says which failed\n"
    "and why. Each apply appends one JSON line per carrier to a log: time, carrier,\n"
    "module, blocks before and after with their checksums, result.\n"
    "  --prune      delete the blocks the description does not name\n"
    "  --verify     read every described block back and compare it with its file\n"
    "  --log LOG    the log file (default $XDG_STATE_HOME/korvella/apply.jsonl,\n"
    "               that is ~/.local/state/korvella/apply.jsonl)\n"
    "  --dry-run    only show the plan, as 'ruxflash plan' does\n"
    "  --json       with --dry-run: the plan as JSON\n"
    "\n"
    "A progress line per carrier shows on a terminal.\n"
    "Exit status: 0 every carrier is as described, 1 a carrier failed or an error\n"
    "(with --dry-run: 0 nothing would change, 2 something would, 1 error).\n";

namespace {

// committed means a commit was started for this carrier. failed and reason gather every problem
// found, with reasons joined by "; ". after is the block table as read back once the worker is
// done.
struct Outcome {
    bool committed = false;
    bool failed = false;
    std::string reason;
    double seconds = 0;
    int blocksWritten = 0;
    uint64_t bytes = 0;
    std::vector<FlashBlockEntry> after;
};

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

// gmtime_r keeps this usable from the checking threads. The stamp is ISO 8601 in UTC with a
// trailing Z.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The progress of every carrier being written, one line each, drawn again in
// place on a terminal.
class ProgressLines {
public:
    explicit ProgressLines(const std::vector<CarrierPlan*>& carriers)
        : m_carriers(carriers), m_show(::isatty(STDERR_FILENO) != 0) {}

    // After the first draw, the cursor moves up one line per carrier (ESC [ n A) so the block is
    // redrawn in place, and each line is erased before it is written. The bar has 30 cells, so 57
    // percent fills 57*30/100 = 17 of them. Nothing is drawn when stderr is not a terminal.
    void Draw() {
        if (!m_show || m_carriers.empty()) return;
        if (m_drawn) std::fprintf(stderr, "\x1b[%zuA", m_carriers.size());
        for (CarrierPlan* c : m_carriers) {
            const int percent = c->flash->Percent();
            const bool done = c->flash->Finished();
            std::fprintf(stderr, "\r\x1b[K%-28.28s [%-30.*s] %3d%% %s\n", CarrierLabel(c->carrier).c_str(),
                         percent * 30 / 100, "##############################", percent,
                         done ? "done" : c->flash->Status().c_str());
        }
        std::fflush(stderr);
        m_drawn = true;
    }

private:
    std::vector<CarrierPlan*> m_carriers;
    bool m_show;
    bool m_drawn = false;
};

// listed, when given, gets the raw info of every index, deleted or not, so its positions line up
// with flash indices. The returned list keeps only the entries the fleet yields.
std::vector<FlashBlockEntry> StoredBlocks(Fleet& fleet, CarrierPlan& c, std::vector<FlashBlockInfo>* listed) {
    IFFlash& flash = c.flash->Flash();
    int count = 0;
    flash.GetBlockCount(&count);
    std::vector<FlashBlockEntry> stored;
    for (int i = 0; i < count; ++i) {
        FlashBlockInfo info{};
        flash.GetBlock(i, &info, nullptr);
        if (listed) listed->push_back(info);
        if (auto entry = fleet.StoredEntry(*c.flash, i)) stored.push_back(*entry);
    }
    return stored;
}

// After the write: each described block is in the table as described, and with
// --verify its data in the flash matches its file.
// The positions found as described are returned.
std::vector<int> CheckResult(Fleet& fleet, CarrierPlan& c, bool verify, Outcome& o) {
    std::vector<int> good;
    std::vector<FlashBlockInfo> listed;
    o.after = StoredBlocks(fleet, c, &listed);
    // For each described block, the first non-deleted index at its position is taken. The checks
    // run in this order: missing, then a differing checksum or stored size, then (with verify) a
    // read back other than 1. Only the first problem found is reported.
    for (const DescribedBlock& wanted : c.wanted->blocks) {
        int index = -1;
        for (size_t i = 0; i < listed.size(); ++i)
            if (listed[i].nPosition == wanted.position && !c.flash->Flash().IsBlockDeleted(static_cast<int>(i))) {
                index = static_cast<int>(i);
                break;
            }
        const auto stored = index >= 0 ? fleet.StoredEntry(*c.flash, index) : std::nullopt;
        std::string problem;
        if (!stored) problem = "is not in the flash table";
        else if (stored->nCrc != wanted.crc || stored->nByteCount != wanted.storedBytes)
            problem = "holds other data (checksum " + HexWord(stored->nCrc) + ", " + wanted.file + " has " +
                      HexWord(wanted.crc) + ")";
        else if (verify && fleet.CheckStoredBlock(*c.flash, index) != 1)
            problem = "reads back different from " + wanted.file;
        if (problem.empty()) {
            good.push_back(wanted.position);
            continue;
        }
        o.failed = true;
        o.reason += (o.reason.empty() ? "" : "; ") + std::string("position ") + std::to_string(wanted.position) + " " +
                    problem;
    }
    return good;
}

// A carrier's outcome once its worker is done: the commit's result, what the
// flash now holds, and which planned writes reached it.
void Conclude(Fleet& fleet, CarrierPlan& c, bool verify, Outcome& o) {
    // Wait blocks until the worker ends. Anything but kFlashResultDone, or a failure the worker
    // reported, marks the carrier failed. The reason is then the last error text followed by each
    // of the worker's messages.
    if (o.committed) {
        const int result = c.flash->Wait();
        o.seconds = c.flash->Seconds();
        if (result != kFlashResultDone || c.flash->ReportedFailure()) {
            o.failed = true;
            o.reason = c.flash->LastErrorText();
            for (const std::string& m : c.flash->Messages()) o.reason += "; " + m;
        }
    }
    std::vector<int> good;
    // A failure while checking is added to the reason rather than thrown. One carrier's read error
    // therefore stops neither the other threads nor the log.
    try {
        c.flash->BindThread();
        const bool committedFailure = o.failed;
        good = CheckResult(fleet, c, verify, o);
        if (committedFailure) o.failed = true;
    } catch (CFlashExc& e) {
        o.failed = true;
        o.reason += std::string(o.reason.empty() ? "" : "; ") + e.GetErrorText();
    } catch (const std::exception& e) {
        o.failed = true;
        o.reason += std::string(o.reason.empty() ? "" : "; ") + e.what();
    }
    // An uncommitted carrier is still checked, which fills after and reports a described block
    // that is not in place. It counts no blocks or bytes.
    if (!o.committed) return;
    // Only planned blocks that passed the check are counted. For example, an Add at position 2 of
    // 1000 stored bytes plus a Metadata at 4, both good, gives blocksWritten 2 and bytes 1000.
    // Other actions are skipped.
    for (const PlannedBlock& b : c.blocks) {
        const bool data = b.action == BlockAction::Add || b.action == BlockAction::Replace;
        if (!data && b.action != BlockAction::Metadata) continue;
        if (std::find(good.begin(), good.end(), b.position) == good.end()) continue;
        ++o.blocksWritten;
        if (data) o.bytes += b.wanted->storedBytes;
    }
}

// The fixed-size char fields go through FixedText with their array size. The comment and file name
// are escaped by JsonString.
std::string BlocksJson(const std::vector<FlashBlockEntry>& blocks) {
    std::ostringstream out;
    out << "[";
    const char* separator = "";
    for (const FlashBlockEntry& e : blocks) {
        out << separator << "{\"position\": " << e.nPosition << ", \"checksum\": \"" << HexWord(e.nCrc)
            << "\", \"bytes\": " << e.nByteCount << ", \"address\": \"" << HexWord(e.nAddress) << "\", \"type\": \""
            << TypeName(e.nType) << "\", \"version\": \"" << e.nVerMajor << "." << e.nVerMinor
            << "\", \"date\": \"" << DateText(e.stDate) << "\", \"comment\": "
            << JsonString(rux::FixedText(e.szComment, sizeof e.szComment))
            << ", \"file\": " << JsonString(rux::FixedText(e.szFileName, sizeof e.szFileName)) << "}";
        separator = ", ";
    }
    out << "]";
    return out.str();
}

std::string ResultText(const Outcome& o) {
    if (o.failed) return "failed";
    return o.committed ? "written" : "unchanged";
}

// Builds one JSON object with no line break, for one log line. The time is taken when the line is
// built, after the check. error appears only for a failed carrier.
std::string LogLine(const std::string& description, const CarrierPlan& c, const Outcome& o) {
    std::ostringstream out;
    out << "{\"time\": \"" << UtcNow() << "\", \"description\": " << JsonString(description)
        << ", \"carrier\": {\"index\": " << c.carrier.index << ", \"bus\": \"" << BusText(c.carrier.bus)
        << "\", \"name\": " << JsonString(c.carrier.name) << ", \"type\": " << c.carrier.type
        << ", \"board\": " << c.carrier.board << "}, \"module\": " << JsonString(c.module)
        << ", \"moduleType\": " << c.moduleType << ", \"before\": " << BlocksJson(c.before)
        << ", \"after\": " << BlocksJson(o.after) << ", \"blocksWritten\": " << o.blocksWritten
        << ", \"bytes\": " << o.bytes << ", \"seconds\": " << o.seconds << ", \"result\": \"" << ResultText(o)
        << "\"";
    if (o.failed) out << ", \"error\": " << JsonString(o.reason);
    out << "}";
    return out.str();
}

// carriers and outcomes are parallel. The name is cut to 16 characters, and a failed row carries
// its whole reason.
void PrintSummary(const std::vector<CarrierPlan*>& carriers, const std::vector<Outcome>& outcomes) {
    std::printf("%-7s %-4s %-16s %6s %10s %8s  %s\n", "CARRIER", "BUS", "NAME", "BLOCKS", "BYTES", "TIME", "RESULT");
    for (size_t i = 0; i < carriers.size(); ++i) {
        const CarrierPlan& c = *carriers[i];
        const Outcome& o = outcomes[i];
        std::string result = ResultText(o);
        if (o.failed) result += ": " + o.reason;
        std::printf("%-7d %-4s %-16.16s %6d %10llu %8s  %s\n", c.carrier.index, BusText(c.carrier.bus),
                    c.carrier.name.c_str(), o.blocksWritten, static_cast<unsigned long long>(o.bytes),
                    Seconds(o.seconds).c_str(), result.c_str());
    }
}

}  // namespace

int RunApplyCommand(const std::vector<std::string>& args) {
    Arguments a(args, {{"prune", false}, {"verify", false}, {"log", true}, {"dry-run", false}, {"json", false}});
    if (a.Help()) return std::fputs(kApplyHelp, stdout), 0;
    a.ExpectOperands({"FILE"});
    // Hands over to the plan command with FILE, --prune and --json. --verify and --log are not
    // passed on.
    if (a.Has("dry-run")) {
        std::vector<std::string> planArgs = {a.Operands()[0]};
        if (a.Has("prune")) planArgs.push_back("--prune");
        if (a.Has("json")) planArgs.push_back("--json");
        return RunPlanCommand(planArgs);
    }
    if (a.Has("json")) throw UsageError("--json goes with --dry-run");
    const std::string file = a.Operands()[0];
    const Description description = LoadDescription(file);
    // The record is opened first: a carrier is not written unless its line can be.
    ApplyLog log(a.Value("log").value_or(ApplyLog::DefaultPath()));

    Fleet fleet;
    Plan plan = MakePlan(fleet, description, a.Has("prune"));
    // All plan errors but the last go straight to stderr. The last is thrown with a note, so no
    // commit ever starts.
    if (!plan.errors.empty()) {
        for (size_t i = 0; i + 1 < plan.errors.size(); ++i) std::fprintf(stderr, "ruxflash: %s\n", plan.errors[i].c_str());
        throw std::runtime_error(plan.errors.back() + " (nothing was written)");
    }

    // These are pointers into plan.carriers, so that vector must not resize while they are held.
    std::vector<CarrierPlan*> carriers;
    for (CarrierPlan& c : plan.carriers) carriers.push_back(&c);
    std::vector<Outcome> outcomes(carriers.size());
    std::vector<CarrierPlan*> writing;
    for (size_t i = 0; i < carriers.size(); ++i) {
        CarrierPlan& c = *carriers[i];
        if (!c.Changes()) continue;
        outcomes[i].committed = true;
        // Each carrier's own worker writes it; all start before any is waited for.
        c.flash->StartCommit();
        writing.push_back(&c);
    }
    ProgressLines progress(writing);
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    // On a terminal, the loop redraws every 200 ms until all workers are finished. Otherwise it
    // blocks on each worker's Wait in turn, then checks again.
    for (;;) {
        bool all = true;
        for (CarrierPlan* c : writing) all = all && c->flash->Finished();
        progress.Draw();
        if (all) break;
        if (terminal) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        else for (CarrierPlan* c : writing) c->flash->Wait();
    }

    // Each carrier is checked on a thread of its own: a read back of every block
    // (--verify) costs as long as writing it did.
    std::vector<std::thread> checks;
    // Every carrier gets a thread, written or not. The lambda shares fleet, a, carriers and
    // outcomes by reference, so they must outlive the joins, and each thread writes only
    // outcomes[i].
    for (size_t i = 0; i < carriers.size(); ++i)
        checks.emplace_back([&, i] { Conclude(fleet, *carriers[i], a.Has("verify"), outcomes[i]); });
    for (std::thread& t : checks) t.join();

    bool anyFailed = false;
    // Every carrier is logged, unchanged ones too. A line that cannot be written counts as a
    // failure but does not stop the rest.
    for (size_t i = 0; i < carriers.size(); ++i) {
        anyFailed = anyFailed || outcomes[i].failed;
        try {
            log.Append(LogLine(file, *carriers[i], outcomes[i]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ruxflash: %s\n", e.what());
            anyFailed = true;
        }
    }
    PrintSummary(carriers, outcomes);
    if (anyFailed) {
        for (size_t i = 0; i < carriers.size(); ++i)
            if (outcomes[i].failed)
                std::fprintf(stderr, "ruxflash: %s: %s\n", CarrierLabel(carriers[i]->carrier).c_str(),
                             outcomes[i].reason.c_str());
    }
    return anyFailed ? 1 : 0;
}

}  // namespace ruxflash
