// `ruxflash apply`: the plan carried out on every selected carrier at once, one
// worker per carrier, with a line of progress each, a summary and a log record.
#pragma once

#include <string>
#include <vector>

namespace ruxflash {

int RunApplyCommand(const std::vector<std::string>& args);
extern const char* const kApplyHelp;

}  // namespace ruxflash
