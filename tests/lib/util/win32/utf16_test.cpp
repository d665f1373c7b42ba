/*
 * Checks that Widen and Narrow convert between UTF-8 and UTF-16 without loss for well-formed text,
 * and put U+FFFD in place of what is ill-formed.
 */
#include "lib/util/win32/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::win32 {
namespace {

struct Utf16Case {
  const char* name;
  std::string utf8;
  std::wstring utf16;
};

// Strings with an embedded NUL are built with an explicit length, since a bare literal would end
// at the NUL.
TEST(Utf16, WidenAndNarrowAreInverses) {
  const std::vector<Utf16Case> cases = {
      {"empty", "", L""},
      {"ASCII", "C:\\Windows\\System32", L"C:\\Windows\\System32"},
      {"two-byte", "caf\xC3\xA9", L"caf\u00E9"},
      {"three-byte", "\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
      {"outside the BMP: a surrogate pair", "\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
      {"embedded NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Widen(c.utf8), c.utf16);
    EXPECT_EQ(Narrow(c.utf16), c.utf8);
  }
}

TEST(Utf16, IllFormedInputBecomesTheReplacementCharacter) {
  // A lone surrogate (UTF-16) and a stray continuation byte (UTF-8).
  EXPECT_EQ(Narrow(std::wstring{L'a', wchar_t(0xD800), L'b'}), "a\xEF\xBF\xBD" "b");
  // The literal is split because b is a hex digit and would be read as part of the \x80 escape.
  EXPECT_EQ(Widen("a\x80" "b"), (std::wstring{L'a', wchar_t(0xFFFD), L'b'}));
}

}  // namespace
}  // namespace hv::win32
