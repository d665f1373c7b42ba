/*
 * Checks how a content type is guessed from the first bytes of a body. The table covers markup,
 * byte order marks, file signatures and the fallback between plain text and binary; the second
 * test fixes how far into the data the guess looks.
 */
#include "lib/plugin/protocol/http/http.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace hv::protocol::http {
namespace {

TEST(DetectContentType, Table) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of literals with zero bytes; without it the UTF-16 row
  // would shrink to its two-byte mark. The MP4 literal is split after \x18 because the f of "ftyp"
  // is a hex digit and would join the escape. Its first four bytes give the box length, 0x18 = 24,
  // which is the length of the whole sample.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "text/plain; charset=utf-8"},
      {R"({"vms":[]})", "text/plain; charset=utf-8"},
      {"1.0.610", "text/plain; charset=utf-8"},
      {"\n\t plain text\r\n", "text/plain; charset=utf-8"},
      {"<!DOCTYPE HTML><html>", "text/html; charset=utf-8"},
      {"<!doctype html>", "text/html; charset=utf-8"},
      {"   <HtMl>", "text/html; charset=utf-8"},
      {"<p ", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},   // "<P" needs a blank or '>' after it
      {"<html", "text/plain; charset=utf-8"},   // no terminating byte
      {"\n<?xml version", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"\x89PNG\r\n\x1A\n...."s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {"BM....", "image/bmp"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"ID3\x03"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {"wOFF....", "font/woff"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04...."s, "application/zip"},
      {"Rar!\x1A\x07\x00."s, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D\x01"s, "application/wasm"},
      {"\x01\x02\x03"s, "application/octet-stream"},
      {"text then \x00 zero"s, "application/octet-stream"},
      {"escape \x1B is text"s, "text/plain; charset=utf-8"},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(DetectContentType(data), want) << ::testing::PrintToString(data);
}

TEST(DetectContentType, OnlyFirst512BytesCount) {
  std::string data(512, 'a');
  // The zero byte sits at index 512, just past the window, so the data still counts as text.
  EXPECT_EQ(DetectContentType(data + std::string(1, '\x00')), "text/plain; charset=utf-8");
  // Index 511 is the last byte looked at, and a single zero there is enough to make the data
  // binary.
  data[511] = '\x00';
  EXPECT_EQ(DetectContentType(data), "application/octet-stream");
}

}  // namespace
}  // namespace hv::protocol::http
