// `ruxflash plan`: what it takes to bring each described carrier's module flash to
// its description, worked out on the manager's block lists of all carriers read
// at once. The changes are made in those lists, never committed by the plan:
// `apply` commits them.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Description.h"
#include "Fleet.h"
#include "FlashTable.h"

namespace ruxflash {

enum class BlockAction { Add, Replace, Metadata, Unchanged, Delete, Keep };
const char* ActionName(BlockAction action);

struct PlannedBlock {
    BlockAction action = BlockAction::Keep;
    int position = -1;
    const DescribedBlock* wanted = nullptr;       // the described block; null for delete and keep
    std::optional<FlashBlockEntry> stored;  // what the flash holds at that position now
};

struct CarrierPlan {
    CarrierIdentity carrier;
    const DescribedCarrier* wanted = nullptr;
    std::unique_ptr<CarrierFlash> flash;
    std::string module;          // the module the flash is written for
    uint32_t recordedType = 0;   // the module type the flash records now
    uint32_t moduleType = 0;
    bool typeChange = false;     // the module type is written with the next commit
    std::vector<FlashBlockEntry> before;  // the stored blocks as read
    std::vector<PlannedBlock> blocks;
    std::vector<std::string> errors;

    bool Changes() const;
    // Blocks whose data is written, and their bytes.
    int DataWrites() const;
    uint64_t DataBytes() const;
};

struct Plan {
    std::vector<CarrierPlan> carriers;
    std::vector<std::string> errors;  // every carrier's, and the description's
    bool Changes() const;
};

// Reads every matched carrier (all at once) and works out its changes. Problems
// with the description or a carrier land in Plan::errors; nothing is written.
Plan MakePlan(Fleet& fleet, const Description& description, bool prune);

void PrintPlan(std::ostream& out, const Plan& plan);
void PrintPlanJson(std::ostream& out, const Plan& plan);

// Exit status of `plan`: 0 nothing to change, 2 changes; 1 is thrown as an error.
int RunPlanCommand(const std::vector<std::string>& args);
extern const char* const kPlanHelp;

// "0x1234ABCD"
std::string HexWord(uint32_t value);
std::string CarrierLabel(const CarrierIdentity& carrier);

}  // namespace ruxflash
