// The program's version facts, built in. Keep them equal to cmake/version.rc.in (the
// executable's version resource); tests/lib/app compares the two.
#include <string_view>

#include "build_info.h"
#include "lib/app/app.h"

namespace hv::app {

std::string_view VersionJSON() {
  return R"({
  "FixedFileInfo": {
    "FileVersion": {"Major": 1, "Minor": 0, "Patch": 610, "Build": 0},
    "ProductVersion": {"Major": 1, "Minor": 0, "Patch": 610, "Build": 0},
    "FileType": "01"
  },
  "StringFileInfo": {
    "FileDescription": "brivanta-hyperv-plugin",
    "LegalCopyright": "Copyright (C) Brivanta. All rights reserved.",
    "OriginalFilename": "brivanta-hyperv-plugin.exe",
    "ProductVersion": "1.0.610",
    "ProductName": "Quendaloria"
  },
  "VarFileInfo": {
    "Translation": {"LangID": "0409"}
  }
})";
}

std::string_view BuildTime() { return HV_BUILD_TIME; }
std::string_view BuildCommitSHA() { return HV_BUILD_COMMIT_SHA; }

}  // namespace hv::app
