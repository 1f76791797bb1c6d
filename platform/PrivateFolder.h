// A folder only this user may use, for files other users must not plant or
// change (claims, named mutexes): it lies in /tmp when there is no runtime
// folder, where anyone can make a name first.
#pragma once

#include <string>

namespace rux {

// Makes the folder (mode 0700) if missing; "" when it is a real folder of this
// user's, closed to others' writes, or else the reason it cannot be used.
std::string MakePrivateFolder(const std::string& folder);

}  // namespace rux
