// Finding an executable through the search path.
#pragma once

#include <string>
#include <string_view>

#include "lib/util/error.h"

namespace hv::util {

// Returns the full path of `file`:
//  - a name with a path separator is checked as it stands (no search);
//  - otherwise each absolute directory of PATH is tried in order (empty and relative entries
//    are skipped, so the current folder is never searched implicitly).
// Windows: a name without one of the PATHEXT extensions is tried with each of them
// (default .COM;.EXE;.BAT;.CMD); quotes around PATH entries are removed.
// POSIX: the file must be a regular file with an execute bit.
// Not found: `exec: "powershell.exe": executable file not found in %PATH%` (Windows) or
// `... in $PATH` (POSIX).
Result<std::string> LookPath(std::string_view file);

}  // namespace hv::util
