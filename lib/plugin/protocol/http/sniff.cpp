// Content-type sniffing by the WHATWG MIME-sniffing rules, in the signature order the
// standard gives for HTTP responses.
#include <array>
#include <cstdint>
#include <string>

#include "lib/plugin/protocol/http/http.h"

namespace hv::protocol::http {
namespace {

// Upper bound on the bytes examined; DetectContentType cuts its input to this before any test.
constexpr std::size_t kSniffLen = 512;

bool IsWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
// Requiring one of these after a tag keeps a short tag from matching the start of a longer word.
bool IsTagTerminator(unsigned char b) { return b == ' ' || b == '>'; }

using namespace std::string_view_literals;

// "<TAG" followed by a blank or '>', compared without regard to letter case.
const char* MatchHTML(std::string_view data, std::size_t first_non_ws) {
  static constexpr std::array kTags = {
      "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv, "<DIV"sv, "<FONT"sv, "<TABLE"sv,
      "<A"sv, "<STYLE"sv, "<TITLE"sv, "<B"sv, "<BODY"sv, "<BR"sv, "<P"sv, "<!--"sv};
  std::string_view d = data.substr(first_non_ws);
  for (std::string_view tag : kTags) {
    // One byte beyond the tag must exist, because the terminator is read at d[tag.size()].
    if (d.size() < tag.size() + 1) continue;
    bool ok = true;
    for (std::size_t i = 0; i < tag.size() && ok; ++i) {
      unsigned char b = static_cast<unsigned char>(tag[i]);
      unsigned char db = static_cast<unsigned char>(d[i]);
      // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done only where the tag has a
      // letter, so '<', '!', '-' and digits must match exactly.
      if (b >= 'A' && b <= 'Z') db &= 0xDF;
      ok = b == db;
    }
    // For "<br>", the entry "<B" matches its two bytes but is followed by 'r', so the loop goes on
    // until "<BR" is followed by '>'.
    if (ok && IsTagTerminator(static_cast<unsigned char>(d[tag.size()]))) return "text/html; charset=utf-8";
  }
  return nullptr;
}

// A signature in which some bytes may vary. The mask must be at least as long as the pattern, and
// the pattern must hold 0 wherever the mask does, since only the data byte is masked before the
// comparison.
struct Masked {
  std::string_view mask;
  std::string_view pattern;
  bool skip_ws;
  const char* type;
};

// Compares from the first non-blank byte when skip_ws is set, otherwise from byte 0. The type is
// not read here; it serves the callers that loop over tables.
bool MatchMasked(std::string_view data, std::size_t first_non_ws, const Masked& sig) {
  std::string_view d = sig.skip_ws ? data.substr(first_non_ws) : data;
  if (d.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    if ((static_cast<unsigned char>(d[i]) & static_cast<unsigned char>(sig.mask[i])) !=
        static_cast<unsigned char>(sig.pattern[i])) {
      return false;
    }
  }
  return true;
}

bool MatchExact(std::string_view data, std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; }

// Looks for a brand beginning with "mp4" in a leading "ftyp" box. The first four bytes are the box
// size, high byte first: 00 00 00 18 is 24, and the brands are then read at offsets 8, 16 and 20.
bool MatchMP4(std::string_view data) {
  if (data.size() < 12) return false;
  auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  std::uint32_t box_size = (u8(0) << 24) | (u8(1) << 16) | (u8(2) << 8) | u8(3);
  // The whole box must lie within the examined bytes, which also keeps each substr below in range.
  // A size of 0 passes here, but the loop then never runs and the answer is false.
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::size_t st = 8; st < box_size; st += 4) {
    if (st == 12) continue;  // the minor version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Rejects control bytes other than tab, line feed, form feed, carriage return and escape (0x1B).
// Bytes from 0x80 up are accepted, and so is empty input.
bool IsText(std::string_view data, std::size_t first_non_ws) {
  for (char c : data.substr(first_non_ws)) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
  }
  return true;
}

}  // namespace

// The first matching signature decides, so the order of the tests is part of the result. Some
// answer is always given: text or octet-stream when no signature fits.
std::string DetectContentType(std::string_view data) {
  data = data.substr(0, kSniffLen);
  std::size_t first_non_ws = 0;
  while (first_non_ws < data.size() && IsWS(static_cast<unsigned char>(data[first_non_ws]))) ++first_non_ws;

  if (const char* t = MatchHTML(data, first_non_ws)) return t;
  // Like the HTML tags, this may follow leading blanks, but its letter case must match. The
  // signatures from here on are compared from byte 0.
  if (MatchMasked(data, first_non_ws, {"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, true, "text/xml; charset=utf-8"})) {
    return "text/xml; charset=utf-8";
  }
  static const std::array<std::pair<std::string_view, const char*>, 2> kDocs = {{
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
  }};
  for (const auto& [prefix, type] : kDocs) {
    if (MatchExact(data, prefix)) return type;
  }
  // Masked-out bytes may have any value but must be present: the three bytes EF BB BF alone are
  // too short for the last entry.
  static const std::array<Masked, 3> kBOMs = {{
      {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
      {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, false, "text/plain; charset=utf-16le"},
      {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, false, "text/plain; charset=utf-8"},
  }};
  for (const Masked& sig : kBOMs) {
    if (MatchMasked(data, first_non_ws, sig)) return sig.type;
  }
  // The sv suffix keeps the length of each literal; built from a plain char pointer, a view of the
  // first entry would end at its leading zero byte.
  static const std::array<std::pair<std::string_view, const char*>, 5> kImages1 = {{
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM"sv, "image/bmp"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
  }};
  for (const auto& [prefix, type] : kImages1) {
    if (MatchExact(data, prefix)) return type;
  }
  // RIFF files share their first four bytes, and the next four are masked out. The name at offset
  // 8 tells them apart: WEBPVP here, "AVI " and WAVE in the table below.
  if (MatchMasked(data, first_non_ws,
                  {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv, false,
                   "image/webp"})) {
    return "image/webp";
  }
  if (MatchExact(data, "\x89PNG\x0D\x0A\x1A\x0A"sv)) return "image/png";
  if (MatchExact(data, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  // The FORM and RIFF literals are split before AIFF and AVI because 'A' is a hex digit and would
  // be read as part of the preceding \x00 escape.
  static const std::array<Masked, 6> kMedia = {{
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00"
                                                             "AIFF"sv,
       false, "audio/aiff"},
      {"\xFF\xFF\xFF"sv, "ID3"sv, false, "audio/mpeg"},
      {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, false, "application/ogg"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, false, "audio/midi"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00"
                                                             "AVI "sv,
       false, "video/avi"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, false, "audio/wave"},
  }};
  for (const Masked& sig : kMedia) {
    if (MatchMasked(data, first_non_ws, sig)) return sig.type;
  }
  if (MatchMP4(data)) return "video/mp4";
  if (MatchExact(data, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  {
    // 34 bytes of anything, then "LP".
    static const std::string mask = std::string(34, '\x00') + "\xFF\xFF";
    // Both strings are static, so the views made from them stay valid. The 34 leading zeros match
    // the zero mask bytes, which leaves only offsets 34 and 35 to be compared.
    static const std::string pattern = std::string(34, '\x00') + "LP";
    if (MatchMasked(data, first_non_ws, {mask, pattern, false, "application/vnd.ms-fontobject"})) {
      return "application/vnd.ms-fontobject";
    }
  }
  static const std::array<std::pair<std::string_view, const char*>, 10> kRest = {{
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"ttcf"sv, "font/collection"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D"sv, "application/wasm"},
  }};
  for (const auto& [prefix, type] : kRest) {
    if (MatchExact(data, prefix)) return type;
  }
  // Reached only when no signature matched. Empty or all-blank data ends here as plain text.
  if (IsText(data, first_non_ws)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace hv::protocol::http
