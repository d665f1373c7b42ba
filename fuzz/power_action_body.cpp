// Arbitrary bytes as a power-action request body: Base64 decoding is exact (what decodes
// encodes back to the same text, less its line breaks and unused padding bits), the decoded
// JSON either gives a request record or fails cleanly, and the PowerShell commands built from
// the record's names quote them so that PowerShell reads back exactly the escaped names and
// nothing after them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/util/base64.h"
#include "model/virtualization/manage_actions.h"
#include "src/handlers/virtualization_action.h"

namespace {

// The length of a single-quote character of PowerShell at the front of text, or 0.
std::size_t QuoteAt(std::string_view text) {
  if (!text.empty() && text[0] == '\'') return 1;
  for (std::string_view q : {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"}) {
    if (text.substr(0, q.size()) == q) return q.size();
  }
  return 0;
}

// Reads one verbatim string as PowerShell's tokenizer does: a quote character followed by
// another one stands for the second; any other ends the string. Gives the content and the
// rest of the text after the closing quote, or nothing when the string never ends.
std::optional<std::pair<std::string, std::string_view>> ReadLiteral(std::string_view text) {
  std::size_t q = QuoteAt(text);
  if (q == 0) return std::nullopt;
  text.remove_prefix(q);
  std::string content;
  while (!text.empty()) {
    q = QuoteAt(text);
    if (q == 0) {
      content.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    const std::size_t next = QuoteAt(text.substr(q));
    if (next == 0) return std::pair{content, text.substr(q)};
    content.append(text.substr(q, next));
    text.remove_prefix(q + next);
  }
  return std::nullopt;
}

void CheckCommand(std::string_view host, std::string_view guest) {
  const std::string command = hv::handlers::StatusQueryCommand(host, guest);
  constexpr std::string_view kHead = "get-vm -computername ";
  if (command.rfind(kHead, 0) != 0) __builtin_trap();
  auto first = ReadLiteral(std::string_view(command).substr(kHead.size()));
  if (!first || first->first != host) __builtin_trap();
  constexpr std::string_view kName = " -name ";
  if (first->second.substr(0, kName.size()) != kName) __builtin_trap();
  auto second = ReadLiteral(first->second.substr(kName.size()));
  if (!second || second->first != hv::handlers::EscapeWildcard(guest) || !second->second.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // The bytes as raw data survive a round trip.
  hv::Result<std::string> round = hv::base64::Decode(hv::base64::Encode(body));
  if (!round.ok() || *round != body) __builtin_trap();

  hv::Result<std::string> decoded = hv::base64::Decode(body);
  if (!decoded.ok()) {
    if (decoded.error().Text().rfind("illegal base64 data at input byte ", 0) != 0) __builtin_trap();
  } else {
    std::string compact;
    for (char c : body) {
      if (c != '\r' && c != '\n') compact.push_back(c);
    }
    // Encoding gives the same text back, except that the last character before the padding
    // may differ in the bits the padding leaves unused (decoding ignores them, as Go's does).
    const std::string again = hv::base64::Encode(*decoded);
    if (again.size() != compact.size()) __builtin_trap();
    const std::size_t last = compact.find_last_not_of('=');
    for (std::size_t i = 0; i < again.size(); ++i) {
      if (again[i] != compact[i] && i != last) __builtin_trap();
    }
  }

  // The decoded text (or, to reach the JSON reader directly, the body itself) as a request.
  const std::string_view json = decoded.ok() ? std::string_view(*decoded) : body;
  hv::Result<hv::model::virtualization::ManageActions> action = hv::model::virtualization::UnmarshalManageActions(json);
  if (!action.ok()) return 0;
  CheckCommand(action->Name, action->GuestName);
  (void)hv::handlers::LookupPowerAction(action->ActionType);
  return 0;
}
