// Where this user's carrier claims and named mutexes live. Two programs of one
// user must find the same folder whether or not their environment names a
// runtime folder: a script that cron starts has no XDG_RUNTIME_DIR, while the
// window beside it has /run/user/<uid>, and claims in two folders would let
// both write to one flash.
#pragma once

#include <sys/types.h>

#include <string>

namespace rux {

// $XDG_RUNTIME_DIR/korvella; without it, the user's login runtime folder
// (/run/user/<uid>/korvella) where that folder exists and is the user's own;
// else /tmp/korvella-<uid>.
std::string ClaimFolder();
// The same choice for a given environment value, user and root of the login
// runtime folders.
std::string ClaimFolderFor(const char* runtimeDir, uid_t uid, const std::string& loginRoot);

}  // namespace rux
