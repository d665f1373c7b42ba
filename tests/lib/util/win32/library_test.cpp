#include "lib/util/win32/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::win32 {
namespace {

using ::testing::HasSubstr;

// A loader that records its calls and answers as the test sets it up: refusing the search
// flags as an old loader does, or failing every call with a given error.
struct Call {
  std::wstring file;
  DWORD flags;
};
std::vector<Call> g_calls;
DWORD g_refuse_flags_with = 0;  // the error for a call with LOAD_LIBRARY_SEARCH_SYSTEM32
DWORD g_fail_with = 0;          // the error for every other call; 0 = load kernel32.dll

HMODULE WINAPI FakeLoad(LPCWSTR file, HANDLE, DWORD flags) {
  g_calls.push_back({file, flags});
  if ((flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0 && g_refuse_flags_with != 0) {
    ::SetLastError(g_refuse_flags_with);
    return nullptr;
  }
  if (g_fail_with != 0) {
    ::SetLastError(g_fail_with);
    return nullptr;
  }
  return ::LoadLibraryW(L"kernel32.dll");  // a real handle for the owner to free
}

std::wstring SystemFolderFile(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length) + L"\\" + name;
}

class LoadSystemLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_refuse_flags_with = 0;
    g_fail_with = 0;
  }
};

TEST_F(LoadSystemLibraryTest, SearchesTheSystemFolderOnlyWhereTheLoaderKnowsTheFlag) {
  auto module = LoadSystemLibraryWith(L"pdh.dll", FakeLoad);
  ASSERT_TRUE(module.ok()) << module.error().Text();
  EXPECT_NE(module->get(), nullptr);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].file, L"pdh.dll");
  EXPECT_EQ(g_calls[0].flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
}

TEST_F(LoadSystemLibraryTest, AnOldLoaderGetsTheFullSystemPathNeverTheSearchOrder) {
  g_refuse_flags_with = ERROR_INVALID_PARAMETER;
  auto module = LoadSystemLibraryWith(L"iscsidsc.dll", FakeLoad);
  ASSERT_TRUE(module.ok()) << module.error().Text();
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].file, SystemFolderFile(L"iscsidsc.dll"));
  EXPECT_EQ(g_calls[1].flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
}

TEST_F(LoadSystemLibraryTest, FailuresNameTheLibraryAndKeepTheirCode) {
  struct Case {
    const char* what;
    DWORD refuse_flags_with;
    DWORD fail_with;
    std::size_t calls;  // a failure other than the refused flag is not retried
  };
  for (const Case& c : {Case{"missing library", 0, ERROR_MOD_NOT_FOUND, 1},
                        Case{"access denied", ERROR_ACCESS_DENIED, 0, 1},
                        Case{"old loader, missing library", ERROR_INVALID_PARAMETER, ERROR_MOD_NOT_FOUND, 2}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    g_refuse_flags_with = c.refuse_flags_with;
    g_fail_with = c.fail_with;
    auto module = LoadSystemLibraryWith(L"pdh.dll", FakeLoad);
    ASSERT_FALSE(module.ok());
    EXPECT_THAT(module.error().Text(), HasSubstr("LoadLibraryExW pdh.dll: "));
    const DWORD expected = c.fail_with != 0 ? c.fail_with : c.refuse_flags_with;
    EXPECT_EQ(module.error().code().value, static_cast<std::int64_t>(expected));
    EXPECT_EQ(g_calls.size(), c.calls);
  }
}

TEST_F(LoadSystemLibraryTest, LoadsARealSystemLibrary) {
  auto module = LoadSystemLibrary(L"kernel32.dll");
  ASSERT_TRUE(module.ok()) << module.error().Text();
  EXPECT_NE(GetProc<FARPROC>(module->get(), "GetSystemDirectoryW"), nullptr);
}

}  // namespace
}  // namespace hv::win32
