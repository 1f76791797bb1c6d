/*
 * Works out what applying a description would change on each carrier, without ever committing.
 * MakePlan gives each listed carrier at most one described section and claims its flash. It then
 * reads every claimed carrier at once, settles each one's module, and selects that module's table.
 * For each carrier, Decide sorts every described and stored block into an action. Stage then
 * replays the deletions, edits and additions in the manager's list, so that the engine's
 * placement, overlap checks and error boxes show problems before anything is written. Errors
 * gather per carrier and then in the plan. RunPlanCommand prints either the errors or the plan, as
 * text or JSON.
 */
#include "Plan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

#include "CommandLine.h"
#include "FixedText.h"
#include "Listing.h"

namespace ruxflash {

const char* const kPlanHelp =
    "Usage: ruxflash plan FILE [--prune] [--json]\n"
    "\n"
    "Shows what 'ruxflash apply FILE' would change on each carrier the description\n"
    "FILE selects, without writing anything. Every selected carrier's flash table is\n"
    "read (all carriers at once), and each described block is one of:\n"
    "  add        the position is free\n"
    "  replace    the flash holds other data there (its checksum differs)\n"
    "  metadata   the data is as described, only version, comment or type differ:\n"
    "             updated in the table, the data is not written again\n"
    "  unchanged  the block is as described and is left alone\n"
    "Blocks on the flash that the description does not name are kept, or deleted\n"
    "with --prune. A change of the recorded module type is shown as well.\n"
    "  --prune    delete the blocks the description does not name\n"
    "  --json     machine-readable output\n"
    "\n"
    "FILE is TOML (a name ending in .json is read as JSON); see the README's\n"
    "'ruxflash apply' section. Its mistakes are named with file, line and reason.\n"
    "Exit status: 0 nothing would change, 2 something would, 1 error.\n";

namespace {

// Folds ASCII case byte by byte; passing an unsigned char to tolower keeps bytes above 0x7F
// defined.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Splits at every non-alphanumeric byte and lowercases the words. The appended space flushes the
// last word, so "PCIe-FX 2" gives "pcie", "fx" and "2".
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Every selector field that is set must agree, and unset fields agree with anything, so a selector
// with no fields selects every carrier. The name is compared whole and without case. The module
// must equal one word of the carrier's name, so module "FX" selects "PCIe-FX 2".
bool Matches(const CarrierSelector& s, const CarrierIdentity& c) {
    if (s.index && *s.index != c.index) return false;
    if (s.bus && *s.bus != c.bus) return false;
    if (s.type && *s.type != c.type) return false;
    if (s.board && *s.board != c.board) return false;
    if (s.name && Lower(*s.name) != Lower(c.name)) return false;
    if (s.module) {
        const std::vector<std::string> words = Words(c.name);
        if (std::find(words.begin(), words.end(), Lower(*s.module)) == words.end()) return false;
    }
    return true;
}

// The "file:line: " prefix that points a message at the description.
std::string At(const Description& d, int line) { return d.file + ":" + std::to_string(line) + ": "; }

std::string Version(int major, int minor) { return std::to_string(major) + "." + std::to_string(minor); }

// Runs one request on every carrier at once and waits for all of them; a
// carrier whose request failed gets the manager's reason.
template <typename StartFn>
void OnEveryCarrier(std::vector<CarrierPlan*>& carriers, const char* what, StartFn start) {
    // All requests are started before any is waited for, so the carriers work side by side and the
    // whole step lasts as long as the slowest one.
    for (CarrierPlan* c : carriers) start(*c);
    for (CarrierPlan* c : carriers) {
        const int result = c->flash->Wait();
        // A request may end as done and still have raised an error box, so both are checked.
        if (result == kFlashResultDone && !c->flash->ReportedFailure()) continue;
        std::string reason = c->flash->LastErrorText();
        for (const std::string& m : c->flash->Messages()) reason += "; " + m;
        c->errors.push_back(CarrierLabel(c->carrier) + ": " + what + ": " + reason);
    }
    // Failed carriers leave only this work list; the plan keeps them, along with their errors.
    std::erase_if(carriers, [](CarrierPlan* c) { return !c->errors.empty(); });
}

// The module the carrier's flash is written for: the described one, else the one
// its table records, else the module its name shows.
std::string ResolveModule(Fleet& fleet, const Description& d, CarrierPlan& c) {
    // A described module may be a type number or a name. A number is turned into its name, and
    // either way the name must map back to a nonzero type. If it does not, the error points at the
    // module line and the module stays empty.
    if (c.wanted->module) {
        const std::string& m = *c.wanted->module;
        const bool number = m.find_first_not_of("0123456789") == std::string::npos;
        const std::string name = number ? fleet.ModuleName(std::stoi(m)) : m;
        if (name.empty() || fleet.ModuleType(name) == 0) {
            c.errors.push_back(At(d, c.wanted->moduleLine) + "module '" + m + "' is not known to the module descriptions");
            return {};
        }
        return name;
    }
    // The recorded type is used only when the module descriptions can name it.
    if (c.recordedType != 0) {
        const std::string name = fleet.ModuleName(static_cast<int>(c.recordedType));
        if (!name.empty()) return name;
    }
    // The first word of the carrier's name that is a known module name wins.
    for (const std::string& word : Words(c.carrier.name)) {
        if (const int type = fleet.ModuleType(word); type != 0) return fleet.ModuleName(type);
    }
    c.errors.push_back(At(d, c.wanted->line) + CarrierLabel(c.carrier) +
                       ": its flash records no known module type; say which with 'module'");
    return {};
}

// One entry of the manager's list: what the manager shows, the table's stored entry when it has
// one, and whether a described block has claimed it.
struct ListedBlock {
    FlashBlockInfo info{};
    std::optional<FlashBlockEntry> stored;
    bool taken = false;
};

// Blocks are read in list order, so a vector index is the manager's list index, which DeleteBlock
// and EditBlock expect later. The stored entries are also kept in c.before, showing the flash as
// it was.
std::vector<ListedBlock> ReadList(Fleet& fleet, CarrierPlan& c) {
    IFFlash& flash = c.flash->Flash();
    int count = 0;
    flash.GetBlockCount(&count);
    std::vector<ListedBlock> list;
    for (int i = 0; i < count; ++i) {
        ListedBlock b;
        flash.GetBlock(i, &b.info, nullptr);
        b.stored = fleet.StoredEntry(*c.flash, i);
        if (b.stored) c.before.push_back(*b.stored);
        list.push_back(b);
    }
    return list;
}

// The data counts as the same on checksum and stored byte count alone; the file it came from is
// not compared.
bool SameData(const FlashBlockEntry& stored, const DescribedBlock& wanted) {
    return stored.nCrc == wanted.crc && stored.nByteCount == wanted.storedBytes;
}

// Compares only version, comment, and whether the type is zero; address mode and date are not
// compared.
bool SameMetadata(const FlashBlockInfo& info, const DescribedBlock& wanted) {
    return info.nVerMajor == wanted.verMajor && info.nVerMinor == wanted.verMinor &&
           rux::FixedText(info.szComment, sizeof info.szComment) == wanted.comment &&
           (info.nType == 0) == (wanted.type == 0);
}

// Works on a copy, so the `taken` marks stay local. Each described block claims the first
// unclaimed stored block at its position. If a second described block shares that position and no
// other stored block is there, it becomes an Add.
void Decide(const std::vector<ListedBlock>& constList, CarrierPlan& c, bool prune, std::vector<int>* doomed,
            std::vector<std::pair<int, const DescribedBlock*>>* edits, std::vector<const DescribedBlock*>* writes) {
    std::vector<ListedBlock> list = constList;
    for (const DescribedBlock& wanted : c.wanted->blocks) {
        PlannedBlock p;
        p.position = wanted.position;
        p.wanted = &wanted;
        auto found = std::find_if(list.begin(), list.end(),
                                  [&](const ListedBlock& b) { return !b.taken && b.info.nPosition == wanted.position; });
        // No stored block is at the position, so the block is written fresh.
        if (found == list.end()) {
            p.action = BlockAction::Add;
            writes->push_back(&wanted);
        } else {
            found->taken = true;
            p.stored = found->stored;
            const int index = static_cast<int>(found - list.begin());
            const bool samePath = rux::FixedText(found->info.szFileName, sizeof found->info.szFileName) == wanted.path;
            // A listed block without a stored entry counts as holding different data.
            if (!found->stored || !SameData(*found->stored, wanted)) {
                p.action = BlockAction::Replace;
            } else if (SameMetadata(found->info, wanted)) {
                p.action = BlockAction::Unchanged;
            } else if (samePath) {
                p.action = BlockAction::Metadata;
                edits->push_back({index, &wanted});
            } else {
                // The table is updated in place only from the file it names; a
                // block recorded from elsewhere is written anew from this one.
                p.action = BlockAction::Replace;
            }
            // A replace deletes the old block and writes the new one. An index is either replaced
            // or edited, never both, so no edit targets a doomed block.
            if (p.action == BlockAction::Replace) {
                doomed->push_back(index);
                writes->push_back(&wanted);
            }
        }
        c.blocks.push_back(p);
    }
    // Stored blocks that no description claimed carry no `wanted`, which the printers use to tell
    // them apart from described blocks.
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].taken) continue;
        PlannedBlock p;
        p.position = list[i].info.nPosition;
        p.stored = list[i].stored;
        p.action = prune ? BlockAction::Delete : BlockAction::Keep;
        if (prune) doomed->push_back(static_cast<int>(i));
        c.blocks.push_back(p);
    }
}

// The changes made in the manager's list: deletions first, so that a replaced
// block's place is free, then the table edits, then the new blocks, each placed
// by the engine and checked against the flash and the blocks before it.
void Stage(const Description& d, CarrierPlan& c, const std::vector<int>& doomedIn,
           const std::vector<std::pair<int, const DescribedBlock*>>& edits, const std::vector<const DescribedBlock*>& writes) {
    IFFlash& flash = c.flash->Flash();
    c.flash->BindThread();
    std::vector<int> doomed = doomedIn;
    std::sort(doomed.rbegin(), doomed.rend());
    // Stored blocks stay in the list when marked, so with the later ones marked
    // first each block's rank among the unmarked ones is its own index.
    for (int index : doomed) flash.DeleteBlock(index);
    for (const auto& [index, wanted] : edits)
        flash.EditBlock(index, wanted->position, wanted->verMajor, wanted->verMinor, wanted->type, wanted->comment.c_str());

    int flashSize = 0;
    flash.GetFlashSize(&flashSize);
    // The table sits in the last sector. For a 16 MiB flash with 0x20000-byte sectors, for
    // example, this gives 0xFE0000.
    const uint64_t tableSector = static_cast<uint64_t>(flashSize) - kFlashSectorSize;
    // Each list index added here maps to its described block, so an overlap with a just-added
    // block can name that block's description line.
    std::map<int, const DescribedBlock*> added;  // list index -> described block
    for (const DescribedBlock* wanted : writes) {
        int before = 0;
        flash.GetBlockCount(&before);
        // Counted before the add, so only the messages this AddBlock raised are reported against
        // it.
        const size_t messagesBefore = c.flash->Messages().size();
        flash.AddBlock(wanted->position, wanted->verMajor, wanted->verMinor, wanted->path.c_str(), wanted->comment.c_str(),
                       wanted->type, AddrModeBasic, 0);
        const std::vector<int> overlaps = c.flash->TakeOverlapQuestions();
        for (int index : overlaps) {
            FlashBlockInfo other{};
            flash.GetBlock(index, &other, nullptr);
            // An overlapped block not added here is matched to the description by position, the
            // last match winning. A found block is one the description names, so its line is
            // given; otherwise it is a kept, undescribed block, hence the --prune hint.
            const DescribedBlock* described = added.count(index) ? added[index] : nullptr;
            if (described == nullptr) {
                for (const DescribedBlock& b : c.wanted->blocks)
                    if (b.position == other.nPosition) described = &b;
            }
            if (described) {
                c.errors.push_back(At(d, wanted->line) + "the block at position " + std::to_string(wanted->position) +
                                   " overlaps the one at position " + std::to_string(described->position) +
                                   " (line " + std::to_string(described->line) + ") on " + CarrierLabel(c.carrier));
            } else {
                c.errors.push_back(At(d, wanted->line) + "the block at position " + std::to_string(wanted->position) +
                                   " overlaps the block at position " + std::to_string(other.nPosition) + " on " +
                                   CarrierLabel(c.carrier) + ", which the description does not name (--prune deletes it)");
            }
        }
        const std::vector<std::string> messages = c.flash->Messages();
        for (size_t m = messagesBefore; m < messages.size(); ++m)
            c.errors.push_back(At(d, wanted->line) + CarrierLabel(c.carrier) + ": " + messages[m]);
        int after = 0;
        flash.GetBlockCount(&after);
        // The count did not grow by exactly one, so the add was refused. The generic reason is
        // given only if no overlap or message explains it already, and the fit check is skipped.
        if (after != before + 1) {
            if (overlaps.empty() && messages.size() == messagesBefore)
                c.errors.push_back(At(d, wanted->line) + CarrierLabel(c.carrier) + ": the block at position " +
                                   std::to_string(wanted->position) + " cannot be added");
            continue;
        }
        FlashBlockInfo placed{};
        // A block that was added is the last in the list.
        flash.GetBlock(after - 1, &placed, nullptr);
        added[after - 1] = wanted;
        // The block's last byte sits at nAddress + nLastOffset, and it must lie below the table
        // sector. For example, 0xFD0000 + 0x1FFFF + 1 = 0xFF0000 would run past 0xFE0000. The
        // 64-bit sum cannot wrap.
        if (uint64_t{placed.nAddress} + placed.nLastOffset + 1 > tableSector) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "%s (%u bytes at position %d, address 0x%08X) does not fit below the table sector of %s "
                          "(%d MiB flash)",
                          wanted->file.c_str(), wanted->storedBytes, wanted->position, placed.nAddress,
                          CarrierLabel(c.carrier).c_str(), flashSize >> 20);
            c.errors.push_back(At(d, wanted->line) + text);
        }
    }
}

// Reads the recorded type, the pending type change and the block list after the table was selected
// but before Stage alters the list, so the plan's view is the flash as it stands.
void PlanCarrier(Fleet& fleet, const Description& d, CarrierPlan& c, bool prune) {
    c.recordedType = c.flash->RecordedType();
    c.typeChange = c.flash->TypeChangePending();
    c.moduleType = static_cast<uint32_t>(fleet.ModuleType(c.module));
    const std::vector<ListedBlock> list = ReadList(fleet, c);
    std::vector<int> doomed;
    std::vector<std::pair<int, const DescribedBlock*>> edits;
    std::vector<const DescribedBlock*> writes;
    Decide(list, c, prune, &doomed, &edits, &writes);
    Stage(d, c, doomed, edits, writes);
}

}  // namespace

const char* ActionName(BlockAction action) {
    switch (action) {
        case BlockAction::Add: return "add";
        case BlockAction::Replace: return "replace";
        case BlockAction::Metadata: return "metadata";
        case BlockAction::Unchanged: return "unchanged";
        case BlockAction::Delete: return "delete";
        default: return "keep";
    }
}

std::string HexWord(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string CarrierLabel(const CarrierIdentity& c) {
    return "carrier " + std::to_string(c.index) + " (" + BusText(c.bus) + " " + c.name + ")";
}

// A pending module type write counts as a change even if every block is unchanged or kept.
bool CarrierPlan::Changes() const {
    if (typeChange) return true;
    return std::any_of(blocks.begin(), blocks.end(), [](const PlannedBlock& b) {
        return b.action != BlockAction::Unchanged && b.action != BlockAction::Keep;
    });
}

// Only Add and Replace write data; a metadata edit rewrites the table alone.
int CarrierPlan::DataWrites() const {
    return static_cast<int>(std::count_if(blocks.begin(), blocks.end(), [](const PlannedBlock& b) {
        return b.action == BlockAction::Add || b.action == BlockAction::Replace;
    }));
}

// Add and Replace arise only for described blocks, so `wanted` is set for every block counted
// here.
uint64_t CarrierPlan::DataBytes() const {
    uint64_t bytes = 0;
    for (const PlannedBlock& b : blocks)
        if (b.action == BlockAction::Add || b.action == BlockAction::Replace) bytes += b.wanted->storedBytes;
    return bytes;
}

bool Plan::Changes() const {
    return std::any_of(carriers.begin(), carriers.end(), [](const CarrierPlan& c) { return c.Changes(); });
}

// Each carrier goes to the first section, in description order, that selects it; each later
// section that also selects it adds an error. Every match is counted, even for carriers already
// taken, so a section is reported as unmatched only if no carrier at all fits it.
Plan MakePlan(Fleet& fleet, const Description& d, bool prune) {
    Plan plan;
    // Which section each carrier answers to: one at most.
    std::vector<int> matched(d.carriers.size(), 0);
    for (const CarrierIdentity& carrier : fleet.Carriers()) {
        const DescribedCarrier* chosen = nullptr;
        for (size_t s = 0; s < d.carriers.size(); ++s) {
            const DescribedCarrier& wanted = d.carriers[s];
            if (!Matches(wanted.selector, carrier)) continue;
            ++matched[s];
            if (chosen) {
                plan.errors.push_back(At(d, wanted.selector.line) + CarrierLabel(carrier) +
                                      " is also selected by the carrier at line " + std::to_string(chosen->line));
                continue;
            }
            chosen = &wanted;
        }
        // A carrier that no section selects is left out of the plan.
        if (!chosen) continue;
        CarrierPlan c;
        c.carrier = carrier;
        c.wanted = chosen;
        plan.carriers.push_back(std::move(c));
    }
    for (size_t s = 0; s < d.carriers.size(); ++s) {
        if (matched[s] == 0)
            plan.errors.push_back(At(d, d.carriers[s].selector.line) + "no carrier matches (see 'ruxflash carrier list')");
    }

    std::vector<CarrierPlan*> live;
    for (CarrierPlan& c : plan.carriers) {
        try {
            // The claimed flash lives in the CarrierPlan, so the claim lasts as long as the plan.
            // A failed claim records the reason and keeps the carrier out of the requests.
            c.flash = fleet.Claim(c.carrier);
            live.push_back(&c);
        } catch (const std::exception& e) {
            c.errors.push_back(CarrierLabel(c.carrier) + ": " + e.what());
        }
    }
    OnEveryCarrier(live, "reading the flash", [](CarrierPlan& c) { c.flash->StartRead(); });
    for (CarrierPlan* c : live) {
        // With no sound table, planning stops for this carrier; the remaining carriers go on.
        if (c->flash->OfferedTableRestore()) {
            c->errors.push_back(CarrierLabel(c->carrier) +
                                ": the flash holds no sound table, but a saved one can be written back; do that first "
                                "(RuxFlashUtil asks when it reads the module)");
            continue;
        }
        // The recorded type is known only after the read, and ResolveModule may fall back on it.
        c->recordedType = c->flash->RecordedType();
        c->module = ResolveModule(fleet, d, *c);
    }
    // Carriers with a restore offer or without a module are dropped before the table is selected.
    std::erase_if(live, [](CarrierPlan* c) { return !c->errors.empty(); });
    OnEveryCarrier(live, "reading the table", [](CarrierPlan& c) { c.flash->StartSelect(c.module); });
    for (CarrierPlan* c : live) {
        try {
            PlanCarrier(fleet, d, *c, prune);
        } catch (CFlashExc& e) {
            c->errors.push_back(CarrierLabel(c->carrier) + ": " + e.GetErrorText());
        }
    }
    // Errors from the carrier sections come first, followed by each carrier's errors in carrier
    // order.
    for (const CarrierPlan& c : plan.carriers) plan.errors.insert(plan.errors.end(), c.errors.begin(), c.errors.end());
    return plan;
}

// ---------------------------------------------------------------- output

void PrintPlan(std::ostream& out, const Plan& plan) {
    for (const CarrierPlan& c : plan.carriers) {
        out << CarrierLabel(c.carrier) << ": module " << c.module;
        // A type of 0 is shown as "no type".
        if (c.typeChange) {
            out << " (the flash records " << (c.recordedType ? std::to_string(c.recordedType) : "no type")
                << "; " << c.moduleType << " is written)";
        }
        out << (c.Changes() ? "" : ", nothing to change") << "\n";
        for (const PlannedBlock& b : c.blocks) {
            char line[400];
            // Described blocks show their file and what changes. Undescribed ones show the file
            // their stored entry names, which is empty without an entry.
            if (b.wanted) {
                std::string detail = b.wanted->file;
                if (b.action == BlockAction::Replace && b.stored)
                    detail += " (checksum " + HexWord(b.stored->nCrc) + " -> " + HexWord(b.wanted->crc) + ")";
                else if (b.action == BlockAction::Metadata && b.stored)
                    detail += " (version " + Version(b.stored->nVerMajor, b.stored->nVerMinor) + " -> " +
                              Version(b.wanted->verMajor, b.wanted->verMinor) + ", comment \"" + b.wanted->comment + "\")";
                else
                    detail += " (" + Version(b.wanted->verMajor, b.wanted->verMinor) + ", " + HexWord(b.wanted->crc) + ")";
                // A line longer than the 400-byte buffer is cut short by snprintf.
                std::snprintf(line, sizeof line, "  %-9s position %-3d %s\n", ActionName(b.action), b.position,
                              detail.c_str());
            } else {
                const std::string file =
                    b.stored ? rux::FixedText(b.stored->szFileName, sizeof b.stored->szFileName) : std::string();
                std::snprintf(line, sizeof line, "  %-9s position %-3d %s%s\n", ActionName(b.action), b.position,
                              file.c_str(), b.action == BlockAction::Keep ? " (not described; --prune deletes it)" : "");
            }
            out << line;
        }
    }
}

void PrintPlanJson(std::ostream& out, const Plan& plan) {
    out << "{\"changes\": " << (plan.Changes() ? "true" : "false") << ", \"carriers\": [";
    const char* separator = "\n  ";
    for (const CarrierPlan& c : plan.carriers) {
        out << separator << "{\"index\": " << c.carrier.index << ", \"bus\": \"" << BusText(c.carrier.bus)
            << "\", \"name\": " << JsonString(c.carrier.name) << ", \"type\": " << c.carrier.type
            << ", \"board\": " << c.carrier.board << ", \"module\": " << JsonString(c.module)
            << ", \"recordedModuleType\": " << c.recordedType << ", \"moduleType\": " << c.moduleType
            << ", \"moduleTypeChange\": " << (c.typeChange ? "true" : "false")
            << ", \"changes\": " << (c.Changes() ? "true" : "false") << ", \"blocks\": [";
        const char* blockSeparator = "\n    ";
        for (const PlannedBlock& b : c.blocks) {
            out << blockSeparator << "{\"action\": \"" << ActionName(b.action) << "\", \"position\": " << b.position;
            // "current" appears only with a stored entry and "described" only for a described
            // block, so an add has no "current", and keep or delete entries have no "described".
            if (b.stored) {
                out << ", \"current\": {\"checksum\": \"" << HexWord(b.stored->nCrc)
                    << "\", \"bytes\": " << b.stored->nByteCount << ", \"version\": \""
                    << Version(b.stored->nVerMajor, b.stored->nVerMinor) << "\", \"comment\": "
                    << JsonString(rux::FixedText(b.stored->szComment, sizeof b.stored->szComment))
                    << ", \"file\": " << JsonString(rux::FixedText(b.stored->szFileName, sizeof b.stored->szFileName))
                    << "}";
            }
            if (b.wanted) {
                out << ", \"described\": {\"checksum\": \"" << HexWord(b.wanted->crc) << "\", \"bytes\": "
                    << b.wanted->storedBytes << ", \"version\": \"" << Version(b.wanted->verMajor, b.wanted->verMinor)
                    << "\", \"type\": \"" << TypeName(b.wanted->type) << "\", \"comment\": " << JsonString(b.wanted->comment)
                    << ", \"file\": " << JsonString(b.wanted->path) << ", \"line\": " << b.wanted->line << "}";
            }
            out << "}";
            blockSeparator = ",\n    ";
        }
        // An empty block array stays "[]" on the carrier's line.
        out << (c.blocks.empty() ? "]}" : "\n  ]}");
        separator = ",\n  ";
    }
    out << (plan.carriers.empty() ? "]}\n" : "\n]}\n");
}

// The description is loaded before Fleet is built, so a bad file fails before the manager is
// loaded. The plan is destroyed before the fleet, so the carriers' flash objects go before the
// manager closes.
int RunPlanCommand(const std::vector<std::string>& args) {
    Arguments a(args, {{"prune", false}, {"json", false}});
    // The comma expression prints the help text and returns 0.
    if (a.Help()) return std::fputs(kPlanHelp, stdout), 0;
    a.ExpectOperands({"FILE"});
    const Description description = LoadDescription(a.Operands()[0]);
    Fleet fleet;
    const Plan plan = MakePlan(fleet, description, a.Has("prune"));
    if (!plan.errors.empty()) {
        // Every error but the last goes to stderr here; the last is thrown for the caller to
        // report.
        for (size_t i = 0; i + 1 < plan.errors.size(); ++i) std::fprintf(stderr, "ruxflash: %s\n", plan.errors[i].c_str());
        throw std::runtime_error(plan.errors.back());
    }
    if (a.Has("json")) PrintPlanJson(std::cout, plan);
    else PrintPlan(std::cout, plan);
    // 2 means something would change and 0 means nothing would, matching the help text.
    return plan.Changes() ? 2 : 0;
}

}  // namespace ruxflash
