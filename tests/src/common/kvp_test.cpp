/*
 * Drives the item reader with literal XML and checks either the list of name and value pairs or
 * the text of the refusal. The same input can take three routes: ParseItem, which gives an item of
 * its own; ParseItemThroughDocument, which goes by the parser's document; and ItemReader::Read,
 * which gives views that last until the next Read. The tests fix what counts as a property, then
 * the limits on size and nesting, and then that the three routes agree. Several tests read good
 * and bad items in turn, because parser state outlives a single item and must not show in the next
 * result.
 */
#include "src/common/kvp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using hv::common::kvp::instance;
using hv::common::kvp::ParseItem;
using hv::common::kvp::property;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Only elements spelled exactly PROPERTY and placed directly under the root count, so the
// lower-case one and the one inside WRAP give nothing. The root's own name does not matter.
TEST(KvpItem, ReadsPropertiesDirectlyUnderTheRoot) {
  auto parsed = ParseItem(
      "<?xml version=\"1.0\"?><ANY x='1'>"
      "<PROPERTY NAME=\"Data\" TYPE=\"string\"><VALUE>a &amp; b &lt;c&gt; &#x41;&#66;</VALUE></PROPERTY>"
      "<!-- a comment --><PROPERTY TYPE=\"string\"><VALUE><![CDATA[x<y]]> tail</VALUE></PROPERTY>"
      "<PROPERTY NAME=\"Empty\"/><property NAME=\"lower\"><VALUE>no</VALUE></property>"
      "<WRAP><PROPERTY NAME=\"Nested\"><VALUE>no</VALUE></PROPERTY></WRAP>"
      "<PROPERTY NAME=\"Name\"><VALUE>  spaced  </VALUE><VALUE>second</VALUE></PROPERTY></ANY>");
  ASSERT_TRUE(parsed.ok()) << parsed.error().Text();
  // Results keep document order. A missing NAME gives an empty name and a missing VALUE an empty
  // value, so neither drops the property. CDATA and the text after it join into "x<y tail",
  // &#x41;&#66; becomes "AB", blanks around a value stay, and of two VALUE elements the first
  // counts.
  EXPECT_THAT(parsed->Property, ElementsAre(property{"Data", "a & b <c> AB"}, property{"", "x<y tail"},
                                            property{"Empty", ""}, property{"Name", "  spaced  "}));
}

TEST(KvpItem, ReferencesInAttributesAreTranslated) {
  // A '<' may enter an attribute as the reference &#x3c;, while a literal one is refused in the
  // table of the next test.
  auto parsed = ParseItem("<I><PROPERTY NAME=\"a&amp;b&#x3c;&quot;&apos;\"><VALUE>&gt;x</VALUE></PROPERTY></I>");
  ASSERT_TRUE(parsed.ok()) << parsed.error().Text();
  EXPECT_THAT(parsed->Property, ElementsAre(property{"a&b<\"'", ">x"}));
}

TEST(KvpItem, RefusesHostileAndMalformedItems) {
  std::string deep_quoted;  // quoted "</" must not hide the nesting
  // One round adds a single opening tag of 17 bytes. A count that ignored quotes would take "</"
  // or '/>' for an end and stay near level zero, although the elements really go 10000 deep. The
  // total of 170000 bytes stays under the size limit, so nesting has to be the reason given.
  for (int i = 0; i < 10000; ++i) deep_quoted += "<a x=\"</\" y='/>'>";
  std::string deep_plain(3 * 100000, ' ');
  // Fills the blanks in place, three bytes a tag, so the result is 100000 unclosed tags in 300000
  // bytes, again below the size limit.
  for (int i = 0; i < 100000; ++i) deep_plain.replace(3 * i, 3, "<a>");
  std::string at_limit = "<I><PROPERTY NAME=\"Data\"><VALUE>";
  // The text before the value is 32 bytes and the closing tags are 23. Taking off 32 and 26 leaves
  // 1048518 'v' characters, and 32 + 1048518 + 23 is 1048573, three bytes under the limit. The
  // assertion below catches a change to either literal that forgets this sum.
  at_limit += std::string(hv::common::kvp::kMaxItemSize - at_limit.size() - 26, 'v') + "</VALUE></PROPERTY></I>";
  ASSERT_EQ(at_limit.size(), hv::common::kvp::kMaxItemSize - 3);
  EXPECT_TRUE(ParseItem(at_limit).ok());

  // Each row is an item that must be refused, with a part of the message that tells which check
  // refused it. Some rows break more than one rule and so fix the order of checks: the oversized
  // item is all blanks, yet it must be reported for its size and not for its missing root.
  struct Case {
    const char* name;
    // A std::string, because the NUL row holds a zero byte inside: its length of 8 is given
    // explicitly, where a C string would end after "<I>". The overlong row, c0 bc, is a two-byte
    // spelling of '<', which must not pass as markup or as text.
    std::string item;
    const char* reason;
  } cases[] = {
      {"doctype", "<!DOCTYPE I [<!ELEMENT I ANY>]><I/>", "document type or entity declaration"},
      {"lower-case doctype", "<!doctype I><I/>", "document type or entity declaration"},
      {"external entity", "<!ENTITY xxe SYSTEM \"file:///c:/windows/win.ini\"><I>&xxe;</I>",
       "document type or entity declaration"},
      {"too large", std::string(hv::common::kvp::kMaxItemSize + 1, ' '), "larger than the limit of 1048576 bytes"},
      {"invalid byte", "<I>\xc3\x28</I>", "not valid UTF-8"},
      {"overlong form", "<I>\xc0\xbc</I>", "not valid UTF-8"},
      {"surrogate", "<I>\xed\xa0\x80</I>", "not valid UTF-8"},
      {"truncated sequence", "<I>\xe2\x82", "not valid UTF-8"},
      {"NUL byte", std::string("<I>\0</I>", 8), "NUL"},
      {"NUL character reference", "<I><PROPERTY NAME=\"Data\"><VALUE>&#0;</VALUE></PROPERTY></I>", "not allowed"},
      {"surrogate reference", "<I><PROPERTY NAME=\"&#xD800;\"/></I>", "not allowed"},
      {"reference beyond Unicode", "<I>&#x110000;</I>", "XML syntax error"},
      {"bare ampersand", "<I><PROPERTY NAME=\"Data\"><VALUE>a&b</VALUE></PROPERTY></I>", "XML syntax error"},
      {"ampersand at the end", "<I>a &</I>", "XML syntax error"},
      {"empty reference", "<I>&;</I>", "XML syntax error"},
      {"undefined entity", "<I><PROPERTY NAME=\"Data\"><VALUE>&lol9;&xxe;</VALUE></PROPERTY></I>",
       "undefined entity &lol9;"},
      {"undefined entity in an attribute", "<I><PROPERTY NAME=\"&lol9;\"/></I>", "undefined entity"},
      {"undefined entity outside the properties", "<I><X>&nbsp;</X></I>", "undefined entity &nbsp;"},
      {"bad character reference", "<I>&#xZ1;</I>", "XML syntax error"},
      {"control character reference", "<I>&#1;</I>", "not allowed"},
      {"'<' in an attribute value", "<I><PROPERTY NAME=\"a<b\"/></I>", "'<' in an attribute value"},
      {"'<' in a single-quoted value", "<I x='<'/>", "'<' in an attribute value"},
      {"duplicate attribute", "<I><PROPERTY NAME=\"Name\" NAME=\"Data\"/></I>", "attribute NAME given twice"},
      {"duplicate attribute on the root", "<I a='1' b='2' a='3'/>", "attribute a given twice"},
      {"']]>' in character data", "<I>a]]>b</I>", "XML syntax error"},
      {"unclosed root", "<I><PROPERTY NAME=\"Name\"></PROPERTY>", "XML syntax error"},
      {"mismatched closing tag", "<I><PROPERTY></property></I>", "XML syntax error"},
      {"unterminated attribute", "<I a=\"x></I>", "XML syntax error"},
      {"unterminated comment", "<I><!-- x </I>", "XML syntax error"},
      {"two roots", "<I/><J/>", "more than one root element"},
      {"no root", "<?xml version=\"1.0\"?><!-- nothing -->", "no root element"},
      {"empty", "", "no root element"},
      {"text only", "QuendaloriaID", "XML syntax error"},
      {"lone bracket", "<", "XML syntax error"},
      {"deep nesting", deep_plain, "deeper than 64 levels"},
      {"deep nesting behind quotes", deep_quoted, "deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseItem(c.item);
    // Has to hold before error() is read below. A row that is wrongly accepted ends the whole test
    // here, and the trace names it.
    ASSERT_FALSE(parsed.ok());
    EXPECT_THAT(parsed.error().Text(), HasSubstr(c.reason));
  }
}

TEST(KvpItem, NestingUpToTheLimitIsRead) {
  std::string open, close;
  // With a limit of 64 this adds 63 elements, which together with the root make exactly 64 levels.
  for (int i = 0; i < hv::common::kvp::kMaxNesting - 1; ++i) {
    open += "<a>";
    close += "</a>";
  }
  // The property comes after the closing tags, back at level 2, so reading it shows that the walk
  // counts levels down again as elements close.
  auto ok = ParseItem("<I>" + open + close + "<PROPERTY NAME=\"k\"/></I>");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->Property.size(), 1u);
  // One more wrapper makes 65 levels, the first depth that is refused.
  EXPECT_FALSE(ParseItem("<I><a>" + open + close + "</a></I>").ok());
}

// Items are read one after another with the same parser state: nothing of an item (its
// nodes, a failure half-way, a pool grown by a large item) reaches the next one.
TEST(KvpItem, EachItemIsReadOnItsOwn) {
  std::string large = "<I>";
  // About 50 bytes a property, so 5000 of them come to roughly 250 KB: large enough to make the
  // parser's storage grow, yet well within the item limit.
  for (int i = 0; i < 5000; ++i) large += "<PROPERTY NAME=\"p" + std::to_string(i) + "\"><VALUE>v</VALUE></PROPERTY>";
  large += "</I>";
  const std::string small = "<I><PROPERTY NAME=\"Name\"><VALUE>OSName</VALUE></PROPERTY></I>";
  // The rounds matter for the order as well: from the second one on, the large item follows a
  // small item and a failed one, so leftovers would show in its count of 5000.
  for (int round = 0; round < 3; ++round) {
    auto big = ParseItem(large);
    ASSERT_TRUE(big.ok()) << big.error().Text();
    EXPECT_EQ(big->Property.size(), 5000u);
    EXPECT_EQ(big->Property.back(), (property{"p4999", "v"}));
    // The property is complete before the unclosed element makes the item fail. If it were kept,
    // "half" would turn up in the small item read next.
    EXPECT_FALSE(ParseItem("<I><PROPERTY NAME=\"Name\"><VALUE>half</VALUE></PROPERTY><open>").ok());
    auto one = ParseItem(small);
    ASSERT_TRUE(one.ok()) << one.error().Text();
    EXPECT_THAT(one->Property, ElementsAre(property{"Name", "OSName"}));
  }
}

// The one-pass reader of the usual form and the parser's document read every item alike:
// items as Hyper-V writes them, and every item one character away from them (removed,
// replaced or added), which covers the forms the one pass leaves to the document and the
// malformed ones (the one pass also makes the checks before parsing: a NUL, bytes that are
// not UTF-8, a declaration): the same properties, or the same error; and an ItemReader,
// reading all of them one after another, gives the same again.
TEST(KvpItem, TheUsualFormReadsAsTheDocumentDoes) {
  const std::string usual =
      "<INSTANCE CLASSNAME=\"Msvm_KvpExchangeDataItem\">"
      "<PROPERTY NAME=\"Caption\" PROPAGATED=\"true\" TYPE=\"string\"></PROPERTY>"
      "<PROPERTY NAME=\"Data\" TYPE=\"string\"><VALUE>Windows Server 2019 &amp; more</VALUE></PROPERTY>"
      "<PROPERTY NAME=\"Name\" TYPE=\"string\"><VALUE>OSName</VALUE></PROPERTY>"
      "<PROPERTY NAME=\"Source\" TYPE=\"uint16\"><VALUE>2</VALUE></PROPERTY>"
      "</INSTANCE>";
  // 17 properties with four '<' each, plus the two of the root, give 70, which is above 64.
  std::string many = "<I>";  // more '<' than the nesting limit, so the nesting is bounded by a walk
  for (int i = 0; i < 17; ++i) many += "<PROPERTY><VALUE>v</VALUE></PROPERTY>";
  many += "</I>";
  const std::string items[] = {
      usual,
      "<I><PROPERTY NAME=\"Data\"><VALUE> a </VALUE></PROPERTY><PROPERTY NAME=\"Name\"><VALUE>&#x41;&lt;</VALUE></PROPERTY></I>",
      "<I a=\"1\" b=\"2\"><PROPERTY NAME=\"N\" x=\"y\"><VALUE>v</VALUE></PROPERTY></I>",
      "<I><PROPERTY NAME=\"D\xc3\xa9j\xc3\xa0\" TYPE=\"\xe2\x82\xac\"><VALUE>\xf0\x9f\x98\x80 ]] ]></VALUE></PROPERTY></I>",
      "<I><PROPERTY a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" NAME=\"n\" TYPE=\"t\"><VALUE>&#233;&gt;</VALUE></PROPERTY></I>",
      "<I><PROPERTY NAME=\"N\" NAMEX=\"\" TYPE=\"\" TYPEX=\"\" PROPAGATED=\"\" PROPAGATEDX=\"\" CLASSNAME=\"\" "
      "CLASSNAMEX=\"\"></PROPERTY></I>",
      many,
  };
  // Markup characters, blanks and letters, then bytes that test the encoding: a NUL, a lone
  // continuation byte, a lead byte without its continuation, a whole two-byte character and an
  // encoded surrogate.
  const std::string extra[] = {"<", ">", "/", "\"", "'", " ", "\t", "&", ";", "=", "!", "?", "]", "a", "V",
                               "-", "#", "\n", std::string(1, '\0'), "\x80", "\xc3", "\xc3\xa9", "\xed\xa0\x80"};
  // One reader serves all the variants, so each read starts from whatever the previous item, often
  // a failed one, left in it.
  hv::common::kvp::ItemReader reader;
  // Compares the three routes on one item, with the document's answer as the reference. The ASSERT
  // lines return from this lambda only, so a disagreement on one variant does not stop the others
  // from running.
  auto same = [&reader](const std::string& item) {
    SCOPED_TRACE(item);
    auto one_pass = ParseItem(item);
    auto document = hv::common::kvp::ParseItemThroughDocument(item);
    auto views = reader.Read(item);
    // The message is evaluated only on a mismatch, when exactly one of the two has failed; the
    // conditional picks that one, since a successful result has no error to print.
    ASSERT_EQ(one_pass.ok(), document.ok()) << (one_pass.ok() ? document : one_pass).error().Text();
    ASSERT_EQ(views.ok(), document.ok()) << (views.ok() ? document.error() : views.error()).Text();
    if (document.ok()) {
      EXPECT_EQ(one_pass->Property, document->Property);
      // The reader gives views, so they are copied into owning pairs, which can then be compared
      // with the document's list.
      std::vector<property> read;
      for (const auto& v : *views) read.push_back(property{std::string(v.name), std::string(v.value)});
      EXPECT_EQ(read, document->Property);
    } else {
      EXPECT_EQ(one_pass.error().Text(), document.error().Text());
      EXPECT_EQ(views.error().Text(), document.error().Text());
    }
  };
  for (const std::string& item : items) {
    same(item);
    // The position counts bytes, so an edit can also split a multi-byte character. It runs up to
    // the size itself, where only adding is possible: removing or replacing there would call
    // substr one past the end, which throws. With 23 extra strings, an item of n bytes gives 47n +
    // 24 comparisons, the unchanged item included.
    for (std::size_t at = 0; at <= item.size(); ++at) {
      if (at < item.size()) same(item.substr(0, at) + item.substr(at + 1));
      for (const std::string& c : extra) {
        if (at < item.size()) same(item.substr(0, at) + c + item.substr(at + 1));
        same(item.substr(0, at) + c + item.substr(at));
      }
    }
  }
  // Agreement alone would also hold if the routes shared a mistake, so the usual item is checked
  // against its written-out properties too.
  auto parsed = ParseItem(usual);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Text();
  EXPECT_THAT(parsed->Property, ElementsAre(property{"Caption", ""}, property{"Data", "Windows Server 2019 & more"},
                                            property{"Name", "OSName"}, property{"Source", "2"}));
}

// What an ItemReader gives is whole until the next item: texts whose references were
// translated (several in one item) keep their values while the rest is read, and a
// failed item leaves nothing behind for the next.
TEST(KvpItem, AReaderGivesWholeItemsOneAfterAnother) {
  // A short translated text first, then longer ones: a buffer grown for them would move it.
  std::string long_text(300, 'x');
  const std::string translated =
      "<I><PROPERTY NAME=\"a\"><VALUE>&lt;&gt;</VALUE></PROPERTY>"
      "<PROPERTY NAME=\"b\"><VALUE>&amp;" + long_text + "&amp;</VALUE></PROPERTY><PROPERTY NAME=\"c\"><VALUE>plain</VALUE></PROPERTY>"
      "<PROPERTY NAME=\"d\"><VALUE>&#x10000;&quot;" + long_text + long_text + "</VALUE></PROPERTY></I>";
  // Single quotes and line breaks between elements differ from the usual form, so the same reader
  // has to cope with a change of form between items.
  const std::string other_form = "<I>\n <PROPERTY NAME='n'><VALUE>&apos;</VALUE></PROPERTY>\n</I>";
  using hv::common::kvp::PropertyView;
  hv::common::kvp::ItemReader reader;
  // The second round reads the long item again after a failure and an item of another form, on
  // buffers that have already been used.
  for (int round = 0; round < 2; ++round) {
    auto first = reader.Read(translated);
    ASSERT_TRUE(first.ok()) << first.error().Text();
    // Compared before the next Read, while the views are still good. The first translated text,
    // "<>", must have survived the longer ones translated after it, and &#x10000; becomes the four
    // bytes f0 90 80 80.
    EXPECT_THAT(*first, ElementsAre(PropertyView{"a", "<>"}, PropertyView{"b", "&" + long_text + "&"},
                                    PropertyView{"c", "plain"},
                                    PropertyView{"d", "\xf0\x90\x80\x80\"" + long_text + long_text}));
    // The first value is already translated when the second one fails, so the item breaks off with
    // a text in the reader's buffer.
    auto bad = reader.Read("<I><PROPERTY NAME=\"a\"><VALUE>&lt;</VALUE></PROPERTY><PROPERTY NAME=\"b\"><VALUE>&bad;</VALUE></PROPERTY></I>");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().Text(), "XML syntax error: undefined entity &bad;");
    auto second = reader.Read(other_form);
    ASSERT_TRUE(second.ok()) << second.error().Text();
    EXPECT_THAT(*second, ElementsAre(PropertyView{"n", "'"}));
  }
}

TEST(KvpItem, FormatsWithFieldNames) {
  instance i{{property{"Name", "QuendaloriaID"}}};
  // %+v puts the field names in front of the values, and a list stands in square brackets with its
  // elements separated only by their braces.
  EXPECT_EQ(hv::Sprintf("%+v", i), "{Property:[{Name:Name Value:QuendaloriaID}]}");
}

}  // namespace
