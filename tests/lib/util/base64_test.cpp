/*
 * Checks the Base64 encoder and decoder against fixed pairs, then the decoder alone on text with
 * line breaks and on malformed text. Failures are compared by their full message, so the reported
 * position is part of the contract.
 */
#include "lib/util/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::base64 {
namespace {

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  // The last row passes its length explicitly because its first byte is zero, which would
  // otherwise end the string. Its encoding contains both '+' and '/'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Encode(plain), encoded);
    auto back = Decode(encoded);
    ASSERT_TRUE(back.ok()) << encoded << ": " << back.error().Text();
    EXPECT_EQ(*back, plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(*Decode(Encode(all)), all);
}

TEST(Base64, DecodeSkipsLineBreaks) {
  EXPECT_EQ(*Decode("Zm9v\r\nYmFy\n"), "foobar");
  // Line breaks may fall inside a group of four and even between the two padding signs.
  EXPECT_EQ(*Decode("\nZ\rm\n8\r=\n"), "fo");
  EXPECT_EQ(*Decode("\r\n"), "");
}

TEST(Base64, DecodeRejectsInvalidInputWithItsPosition) {
  // Positions count from zero in the text as given, skipped line breaks included: in the last row
  // the break is byte 8 and the surplus '=' is byte 9. Text that ends too early reports its
  // length, so "Zm9" gives 3.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zm9v YmFy", "illegal base64 data at input byte 4"},
      {"Zm9v\tYmFy", "illegal base64 data at input byte 4"},
      {"Zm9-", "illegal base64 data at input byte 3"},
      {"Zm9_", "illegal base64 data at input byte 3"},
      {"Zm9", "illegal base64 data at input byte 3"},
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"=Zm9", "illegal base64 data at input byte 0"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm=v", "illegal base64 data at input byte 2"},
      {"Zm9vYg==\n=", "illegal base64 data at input byte 9"},
  };
  for (const auto& [text, error] : cases) {
    auto r = Decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().Text(), error) << text;
  }
}

}  // namespace
}  // namespace hv::base64
