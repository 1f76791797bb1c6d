// `ruxflash carrier ...`: the partitions of the module flash on a carrier,
// through the board manager library.
#pragma once

#include <string>
#include <vector>

namespace ruxflash {

// Runs one carrier command (the arguments after "carrier"); the exit status.
// Throws UsageError for a bad command line, std::runtime_error for a failure.
int RunCarrierCommand(const std::vector<std::string>& args);

extern const char* const kCarrierHelp;

}  // namespace ruxflash
