/*
 * Builds one tree of sized files in the temporary folder, describes the same paths and sizes to a
 * simulated host as JSON, and then puts the same questions to both file systems. SetUp has to
 * finish first, because the real files and sim_ both come from its table. The tests go through
 * existing and missing paths and compare sizes, listings and errors; each ends with values fixed
 * in the test, so two sides that are wrong in the same way still fail.
 */
#include "lib/files/file_system.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/util/win32/system_error.h"
#include "lib/util/win32/utf16.h"
#include "sim/files.h"
#include "sim/host.h"

namespace hv::files {
namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::uint64_t>>;

// A sized file without data (sparse where the file system has them).
void MakeFile(const fs::path& path, std::uint64_t size) {
  // CreateFileW creates the file but no missing folders, so the parents must exist first.
  fs::create_directories(path.parent_path());
  HANDLE file =
      CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << win32::Narrow(path.wstring());
  DWORD ignored = 0;
  // The result is not checked: where this fails, the file stays an ordinary one and still gets its
  // size below.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  // The end of the file is set where the pointer stands, so no data is written; size 0 leaves the
  // file empty.
  EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
  CloseHandle(file);
}

// The same tree on this system's file system and in a simulated host's "files": each
// answer of the Windows file system is the simulated host's for the same paths, error codes
// and wording included (the reason is the system's own words, which Wine words otherwise).
class FileSystemAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    // The process id keeps test programs running at the same time apart.
    root_ = fs::path(temp) / (L"hv-files-test-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root_);
    const std::pair<const char*, std::uint64_t> files[] = {
        {"vm\\vm.vhdx", 5ull << 30},  // more than 32 bits
        {"vm\\Snapshots\\CA-1.vmcx", 49152},
        {"vm\\Snapshots\\CA-1.VMRS", 24576},
        {"vm\\Snapshots\\Disks\\vm_CA-1.avhdx", 1048576},
        {"vm\\Snapshots\\Disks\\empty.avhdx", 0},
    };
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [relative, size] : files) {
      ASSERT_NO_FATAL_FAILURE(MakeFile(root_ / win32::Widen(relative), size));
      // The key is the full path, so one string can be put to both file systems.
      doc["files"][Path(relative)] = size;
    }
    auto host = sim::Host::FromJson(doc, "(test tree)");
    ASSERT_TRUE(host.ok()) << host.error().Text();
    sim_ = sim::NewSimFileSystem(*host);
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed removal here instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Joined as text, so a trailing backslash as in "vm\\Snapshots\\" reaches both file systems
  // unchanged.
  std::string Path(const std::string& relative) const { return win32::Narrow(root_.wstring()) + "\\" + relative; }

  static Entries Walked(FileSystem& fs, const std::string& folder, Error& error) {
    Entries out;
    error = fs.Walk(folder, [&](std::string_view name, std::uint64_t size) { out.emplace_back(name, size); });
    // Sorting makes the comparison independent of the order in which each side reports files.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Same outcome: both fine, or the same code, and texts that agree up to the reason.
  static void ExpectSameError(const Error& windows, const Error& simulated, const std::string& what) {
    ASSERT_EQ(windows.ok(), simulated.ok()) << what << ": " << windows.Text() << " | " << simulated.Text();
    if (windows.ok()) return;
    EXPECT_EQ(windows.code(), simulated.code()) << what << ": " << windows.Text() << " | " << simulated.Text();
    // "CreateFile <path>: <reason>": the simulated host gives Windows's words, this system its own.
    const std::string head = "CreateFile " + what + ": ";
    // The expected text is rebuilt from the error's own code, so code and wording must belong
    // together.
    EXPECT_EQ(windows.Text(), head + win32::SystemMessage(static_cast<DWORD>(windows.code().value)));
    EXPECT_EQ(simulated.Text().substr(0, head.size()), head);
  }

  fs::path root_;
  std::shared_ptr<FileSystem> sim_;
  std::shared_ptr<FileSystem> windows_ = NewPlatformFileSystem();
};

TEST_F(FileSystemAgreement, FileSizes) {
  for (const char* relative : {"vm\\vm.vhdx", "vm\\Snapshots\\CA-1.vmcx", "vm\\Snapshots\\Disks\\empty.avhdx",
                               "vm\\missing.vhdx", "vm\\Nowhere\\missing.vhdx", "Elsewhere\\Deeper\\x.vhdx"}) {
    const std::string path = Path(relative);
    auto windows = windows_->FileSize(path);
    auto simulated = sim_->FileSize(path);
    ASSERT_NO_FATAL_FAILURE(
        ExpectSameError(windows.ok() ? Error() : windows.error(), simulated.ok() ? Error() : simulated.error(), path));
    // ExpectSameError has already established that both sides agree, so a good Windows result
    // means *simulated can be read too.
    if (windows.ok()) {
      EXPECT_EQ(*windows, *simulated) << path;
    }
  }
  // 5ull << 30 is 5368709120; cut to 32 bits it would read 1073741824.
  EXPECT_EQ(*windows_->FileSize(Path("vm\\vm.vhdx")), 5ull << 30);
}

TEST_F(FileSystemAgreement, Walks) {
  for (const char* relative :
       {"vm", "vm\\Snapshots", "vm\\Snapshots\\", "vm\\Snapshots\\CA-1.VMRS", "vm\\Missing", "Elsewhere\\Missing"}) {
    const std::string path = Path(relative);
    Error windows_error, sim_error;
    const Entries windows = Walked(*windows_, path, windows_error);
    const Entries simulated = Walked(*sim_, path, sim_error);
    ASSERT_NO_FATAL_FAILURE(ExpectSameError(windows_error, sim_error, path));
    EXPECT_EQ(windows, simulated) << path;
  }
  Error error;
  const Entries snapshots = Walked(*windows_, Path("vm\\Snapshots"), error);
  // Files from the Disks subfolder appear by bare name and the folder itself does not. Sorting by
  // bytes puts "VMRS" before "vmcx".
  const Entries want = {{"CA-1.VMRS", 24576}, {"CA-1.vmcx", 49152}, {"empty.avhdx", 0}, {"vm_CA-1.avhdx", 1048576}};
  EXPECT_EQ(snapshots, want);
}

}  // namespace
}  // namespace hv::files
