// Reader of Hyper-V key-value-pair exchange items. Each item is a small XML text that a
// guest publishes, describing one data item as an instance with named properties:
//
//   <INSTANCE CLASSNAME="Msvm_KvpExchangeDataItem">
//     <PROPERTY NAME="Data" TYPE="string"><VALUE>9a1b...</VALUE></PROPERTY>
//     <PROPERTY NAME="Name" TYPE="string"><VALUE>QuendaloriaID</VALUE></PROPERTY>
//   </INSTANCE>
//
// Items come from inside guests and are untrusted. The reader never writes into an item
// (the XML parser works on a copy of it) and refuses, with an error and without crashing:
// items above kMaxItemSize bytes, bytes that are not UTF-8 (or a NUL), document type
// declarations and entity declarations (so no entity is ever expanded; only the five
// predefined entities and character references are translated), elements nested deeper
// than kMaxNesting, and anything that is not well-formed XML 1.0 (closing tags must match
// their opening tags; a '&' must begin a predefined entity or a character reference of an
// XML character; no '<' in attribute values; no attribute twice on one element).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "lib/util/format.h"

namespace hv::common::kvp {

inline constexpr std::size_t kMaxItemSize = 1024 * 1024;
inline constexpr int kMaxNesting = 64;

// One PROPERTY element: its NAME attribute and the text of its VALUE child element.
struct property {
  std::string Name;
  std::string Value;
  bool operator==(const property&) const = default;
};

// The PROPERTY elements directly under the root element (whatever the root is named), in
// document order.
struct instance {
  std::vector<property> Property;
  bool operator==(const instance&) const = default;
};

// Reads one exchange item. The error text is the reason alone (callers wrap it). An item
// in the usual form (elements and attributes as Hyper-V writes them) is read in one pass;
// any other goes through the XML parser's document, with the same result.
Result<instance> ParseItem(std::string_view item);

// The same, always through the parser's document (tests compare the two readers).
Result<instance> ParseItemThroughDocument(std::string_view item);

// One PROPERTY element as an ItemReader gives it: its NAME attribute and the text of its
// VALUE child element, as ParseItem reads them.
struct PropertyView {
  std::string_view name;
  std::string_view value;
  bool operator==(const PropertyView&) const = default;
};

// Reads exchange items one after another, with ParseItem's results and errors, but without
// building strings: an item in the usual form is read into views of its own text (and of
// the reader's buffer where a text holds references), with no allocation once the reader
// has read a first item. What Read gives stays valid until the next Read, and only while
// the item's text does.
class ItemReader {
 public:
  Result<std::span<const PropertyView>> Read(std::string_view item);

 private:
  std::vector<PropertyView> views_;
  std::string scratch_;  // the texts whose references were translated
  instance read_;        // an item read through the parser's document
};

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool ValidUTF8(std::string_view text);

void FormatValue(FormatSink& sink, const property& value);
void FormatValue(FormatSink& sink, const instance& value);

}  // namespace hv::common::kvp
