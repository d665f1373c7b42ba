/*
 * Checks CutEchoed, which prepares text for being repeated in a message: control characters become
 * visible escapes, and the result is cut at a limit with a note of how many bytes were left out.
 * One table fixes the exact output around the limit, a sweep over all byte values looks for
 * control characters that slip through, and a last table holds the list overload to the result of
 * the string overload.
 */
#include "lib/util/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::util {
namespace {

// limit counts bytes after escaping, while the note counts bytes of the source text. The note
// itself comes on top of the limit.
struct EchoCase {
  const char* name;
  std::string text;
  std::size_t limit;
  std::string echoed;
};

// With limit 10, "abcdefgh\x01z" keeps eight letters: the four-byte escape would reach 12, so 2
// source bytes are left out. With six letters before it the escape ends at exactly 10 and stays,
// and only the z is lost.
TEST(CutEchoed, EscapesControlCharactersAndCutsWithoutSplittingAnEscapeOrACharacter) {
  // After seven letters the character ends at byte 10 and is kept. After eight it would end at 11,
  // so it is dropped whole, and the note counts its 3 bytes plus the z.
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const std::vector<EchoCase> cases = {
      {"plain text stays as it is", "QuendaloriaID C:\\VMs\\a b", 100, "QuendaloriaID C:\\VMs\\a b"},
      {"line feed", "a\nb", 100, "a\\nb"},
      {"carriage return", "a\r\nb", 100, "a\\r\\nb"},
      {"tab", "a\tb", 100, "a\\tb"},
      {"NUL", std::string("a\0b", 3), 100, "a\\x00b"},
      {"escape and the last C0 character", "\x1b[31m\x1f", 100, "\\x1b[31m\\x1f"},
      {"DEL", "a\x7f", 100, "a\\x7f"},
      {"blank and tilde are not controls", " ~", 100, " ~"},
      {"a forged record stays on its line", "x\n2026/12/16 00:00:00.000000 h s  a/b.cpp:1: FATAL  forged",
       1000, "x\\n2026/12/16 00:00:00.000000 h s  a/b.cpp:1: FATAL  forged"},
      {"exactly at the limit", std::string(10, 'a'), 10, std::string(10, 'a')},
      {"one byte over the limit", std::string(11, 'a'), 10, std::string(10, 'a') + "...[1 bytes left out]"},
      {"escapes count toward the limit", std::string(9, 'a') + "\n", 10,
       std::string(9, 'a') + "...[1 bytes left out]"},
      {"cut before an escape that would cross the limit", "abcdefgh\x01z", 10,
       "abcdefgh...[2 bytes left out]"},
      {"an escape that ends at the limit is kept", "abcdef\x01z", 10, "abcdef\\x01...[1 bytes left out]"},
      {"cut before a character that would cross the limit", "abcdefgh" + euro + "z", 10,
       "abcdefgh...[4 bytes left out]"},
      {"a character that ends at the limit is kept", "abcdefg" + euro + "z", 10,
       "abcdefg" + euro + "...[1 bytes left out]"},
      {"a character that is not a control is never escaped", euro + euro, 100, euro + euro},
      {"long value", std::string(100000, 'd'), 4096, std::string(4096, 'd') + "...[95904 bytes left out]"},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutEchoed(c.text, c.limit), c.echoed);
  }
}

TEST(CutEchoed, NoEchoedTextHoldsAControlCharacter) {
  std::string every;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int c = 0; c < 256; ++c) every.push_back(static_cast<char>(c));
  // Limit 0 has room for no source byte, and 7 falls inside the second escape, as \x00 takes 4
  // bytes and \x01 would end at 8.
  for (std::size_t limit : {std::size_t{0}, std::size_t{7}, std::size_t{300}, kEchoLimit}) {
    const std::string echoed = CutEchoed(every, limit);
    for (char c : echoed) {
      // Where plain char is signed, bytes from 0x80 up would compare as negative and fail the test
      // below.
      const auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "limit " << limit << ": byte " << int(u);
    }
  }
}

TEST(CutEchoed, AListIsEchoedAsItsItemsBetweenBracketsWithoutWritingItAllOut) {
  const std::string big(1 << 20, 'x');
  struct ListCase {
    const char* name;
    std::vector<std::string> items;
    std::size_t limit;
    std::string echoed;
  };
  // In the third case "[abc d" fills the limit of 6, which leaves efgh and the closing bracket, 5
  // bytes. In the last one the bracket and 4095 letters fill 4096; the 3 added to the rest are the
  // blank, the y and the closing bracket.
  const std::vector<ListCase> cases = {
      {"no items", {}, 100, "[]"},
      {"items with a line break", {"a\nb", "c"}, 100, "[a\\nb c]"},
      {"cut inside the second item", {"abc", "defgh"}, 6, "[abc d...[5 bytes left out]"},
      {"closing bracket just over the limit", {"abcd"}, 5, "[abcd...[1 bytes left out]"},
      {"a megabyte item", {big, "y"}, 4096, "[" + big.substr(0, 4095) + "...[" + std::to_string(big.size() - 4095 + 3) +
                                                  " bytes left out]"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutEchoed(c.items, c.limit), c.echoed);
    // The same as echoing the list written out in full.
    std::string whole = "[";
    for (std::size_t i = 0; i < c.items.size(); ++i) whole += (i ? " " : "") + c.items[i];
    whole += "]";
    EXPECT_EQ(CutEchoed(whole, c.limit), c.echoed);
  }
}

}  // namespace
}  // namespace hv::util
