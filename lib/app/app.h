// The program's own description: version numbers and names (the same facts as the
// executable's version resource, built in as a JSON text), when it was built, since when it
// runs and the source revision; and the outer command-line layer that serves "Version".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "lib/util/io.h"
#include "lib/util/time.h"

namespace hv::app {

struct SymanticVersion {
  std::int32_t major = 0;  // "Major"
  std::int32_t minor = 0;  // "Minor"
  std::int32_t patch = 0;  // "Patch"
  std::int32_t build = 0;  // "Build"
  // "major.minor.patch.build"
  std::string String() const;
};

struct FixedFileInfo {
  SymanticVersion file_version;     // "FileVersion"
  SymanticVersion product_version;  // "ProductVersion"
  std::string file_type;            // "FileType"
};

struct StringFileInfo {
  std::string description;      // "FileDescription"
  std::string copyright;        // "LegalCopyright"
  std::string filename;         // "OriginalFilename"
  std::string product_version;  // "ProductVersion"
  std::string product_name;     // "ProductName"
};

struct Metadata {
  FixedFileInfo fixed_file_info;    // "FixedFileInfo"
  StringFileInfo string_file_info;  // "StringFileInfo"
  Time running_since;               // "RunningSince"
  Time compiled_on;                 // "CompiledOn"
  std::string build_sha;            // "BuildSHA"
};

// The record the "Version" command writes; keys in this order, none left out.
struct Version {
  std::string name;             // "name"
  std::string file_version;     // "file_version"
  std::string product_version;  // "product_version"
  Time last_modified_on;        // "lastModifiedOn"
  std::string build_sha;        // "build_sha"
  Time compiled_on;             // "compiled_on"
  Time running_since;           // "running_since"
};

// The build facts as built into the program.
std::string_view BuildTime();       // RFC 1123 with numeric zone
std::string_view BuildCommitSHA();  // empty when the build did not set it
std::string_view VersionJSON();     // the version JSON text

// Decodes a version JSON text into meta (keys matched without regard to case; unknown keys
// ignored). Fields the text does not hold keep their values.
Error DecodeVersionJSON(std::string_view text, Metadata& meta);

// Builds a Metadata from build facts: running_since = now, compiled_on = build_time parsed
// as RFC 1123 with a numeric zone (when it does not parse, the parse error is written to
// notes as one line and now is used), build_sha, then the decoded version text (its
// decoding error is returned together with the record).
struct MetadataResult {
  Metadata metadata;
  Error error;
};
MetadataResult MakeMetadata(std::string_view build_time, std::string_view build_sha,
                            std::string_view version_json, const Time& now, io::Writer& notes);

// The process's Metadata, made once (thread-safe) and then returned as it is: RunningSince
// is the time of the first call. A build time that does not parse is reported as one line
// on standard output and the current time is used; a version text that does not decode is
// returned as the error, with the record (every call).
Result<Metadata> GetMetadata();

Result<Version> CreateVersion();
// The record as compact JSON (no line feed at the end).
Result<std::string> VersionText();
// Writes the record as compact JSON in one write.
Error WriteVersion(io::Writer& out);

// The root command's run function: given the positional arguments left by this layer.
using RunFunc = std::function<Error(const std::vector<std::string>& args)>;

// The outer command-line layer over the process argument list (hv::runtime::ProcessArgs),
// printing to standard output and standard error. See the overload.
// arguments: what the program's positional arguments are, shown first in the help's footer.
Error Create(const RunFunc& run, std::string_view arguments = {});

// The outer command-line layer over os_args (element 0 is the program path):
//   - first argument exactly "Version": writes the version record to out, closes out when
//     it is also a Closer, returns no error;
//   - options are read up to the first argument that does not begin with "-" ("--" ends
//     them too): -h/--help and the "help"/"h" command print the usage to out, -v/--version
//     prints the name and version; both return no error; any other option is reported on
//     err with the usage and returned as the error;
//   - otherwise run is called with the remaining arguments and its error returned.
Error Create(const RunFunc& run, const std::vector<std::string>& os_args, io::Writer& out,
             io::Writer& err, std::string_view arguments = {});

}  // namespace hv::app
