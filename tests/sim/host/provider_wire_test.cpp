/*
 * Checks the byte messages through which a front end asks a simulated host to connect, describe a
 * class or run a query. Requests are built, in part encoded and decoded again, and handed to
 * wire::Answer with a parsed host; the bytes it returns go through the decoder for that kind of
 * answer. The results are compared with the host's own evaluation or with tables of expected
 * statuses. A last test cuts, extends and forges messages to show that the decoders refuse them.
 */
#include "sim/provider_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/host.h"
#include "sim/wql.h"
#include "tests/sim/host/cim_type_cases.h"
#include "tests/sim/host/misbehaving_fixture.h"

namespace hv::sim {
namespace {

using testing::Describe;

// Reports a parse failure and returns null, so callers need their own ASSERT_NE before they use
// the host.
std::shared_ptr<const Host> Parse(std::string_view fixture) {
  auto host = Host::Parse(fixture);
  EXPECT_TRUE(host.ok()) << host.error().Text();
  return host.ok() ? *host : nullptr;
}

// Sends the request through its encoded form instead of handing it over directly, so the request
// format is tested with each query. An empty result means that the request or the answer did not
// decode.
std::optional<wire::QueryAnswer> Query(const std::shared_ptr<const Host>& host, std::string_view ns,
                                       std::string_view wql) {
  const std::string request = wire::EncodeRequest({wire::RequestKind::kQuery, std::string(ns), std::string(wql)});
  auto decoded = wire::DecodeRequest(request);
  EXPECT_TRUE(decoded.has_value());
  if (!decoded) return std::nullopt;
  return wire::DecodeQueryAnswer(wire::Answer(host, *decoded));
}

// A query's rows arrive with every value as the host's own evaluation gives it, each CIM
// type's form included, with the class's description.
TEST(ProviderWire, QueryAnswersCarryTheRowsAndTheClass) {
  auto host = Parse(testing::CimTypeFixture());
  ASSERT_NE(host, nullptr);
  auto answer = Query(host, "root\\probe", "SELECT * FROM Probe");
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->status, wire::kOk);
  EXPECT_EQ(answer->failure, wire::kOk);
  ASSERT_NE(answer->cls, nullptr);
  // Both lookups are dereferenced unchecked; the query above has already been accepted for this
  // namespace and class.
  const WmiClass* cls = host->FindNamespace("root\\probe")->FindClass("Probe");
  EXPECT_EQ(answer->cls->name, cls->name);
  EXPECT_EQ(answer->cls->columns.names(), cls->properties);
  EXPECT_EQ(answer->cls->types, cls->types);
  auto expected = RunWql(*host, "root\\probe", "SELECT * FROM Probe");
  ASSERT_TRUE(expected.ok());
  // The counts must agree before the rows are walked side by side, and the reader must report its
  // end right after the last expected row.
  ASSERT_EQ(answer->row_count, expected->size());
  wire::RowReader reader(*answer);
  std::vector<wmi::Value> values;
  for (const wmi::Row& row : *expected) {
    ASSERT_TRUE(reader.Next(values));
    ASSERT_EQ(values.size(), cls->properties.size());
    for (std::uint32_t i = 0; i < values.size(); ++i) {
      // Describe puts the kind in front of the value, as in string "v", so a value that arrives in
      // another CIM form shows up even if its digits agree.
      EXPECT_EQ(Describe(values[i]), Describe(row.At(i))) << cls->properties[i];
    }
  }
  EXPECT_FALSE(reader.Next(values));
}

using testing::kMisbehavingFixture;

// Where each failure shows: refused at once (the status), or while reading (the failure
// after the rows); the delays and hangs the front end turns into Next's time-outs.
TEST(ProviderWire, QueryAnswersCarryWhereAQueryFails) {
  auto host = Parse(kMisbehavingFixture);
  ASSERT_NE(host, nullptr);
  // The status tells whether the query was accepted; the later fields are compared for accepted
  // queries only. OneBad shows that a failure can depend on the rows concerned: read whole it
  // fails, but filtered to Name = 'a' it gives one row and no failure.
  struct Case {
    const char* ns;
    const char* wql;
    std::uint32_t status;
    std::uint32_t failure;
    std::uint32_t rows;
    long long delay_ms;
    bool hang;
  } cases[] = {
      {"root\\missing", "SELECT * FROM Good", wire::kInvalidNamespace, 0, 0, 0, false},
      {"root\\t", "SELECT * FROM Nope", wire::kInvalidClass, 0, 0, 0, false},
      {"root\\t", "SELECT Nope FROM Good", wire::kInvalidQuery, 0, 0, 0, false},
      {"root\\t", "SELECT * FROM Good WHERE", wire::kInvalidQuery, 0, 0, 0, false},
      {"root\\t", "SELECT Name FROM Good", wire::kOk, wire::kOk, 2, 0, false},
      {"root\\t", "SELECT * FROM Broken", wire::kOk, wire::kFailed, 0, 0, false},
      {"root\\t", "SELECT * FROM OneBad", wire::kOk, wire::kFailed, 0, 0, false},
      {"root\\t", "SELECT * FROM OneBad WHERE Name = 'a'", wire::kOk, wire::kOk, 1, 0, false},
      {"root\\t", "SELECT * FROM Stuck", wire::kOk, wire::kOk, 1, 0, true},
      {"root\\t", "SELECT * FROM Slow", wire::kOk, wire::kOk, 1, 1200, false},
  };
  for (const Case& c : cases) {
    auto answer = Query(host, c.ns, c.wql);
    ASSERT_TRUE(answer.has_value()) << c.wql;
    EXPECT_EQ(answer->status, c.status) << c.wql;
    if (c.status != wire::kOk) continue;
    EXPECT_EQ(answer->failure, c.failure) << c.wql;
    EXPECT_EQ(answer->row_count, c.rows) << c.wql;
    // The latency is 7 ms for each accepted query here, whereas delay and hang differ by class and
    // travel in the class description.
    EXPECT_EQ(answer->latency.count(), 7) << c.wql;
    EXPECT_EQ(answer->cls->delay.count(), c.delay_ms) << c.wql;
    EXPECT_EQ(answer->cls->hang, c.hang) << c.wql;
    EXPECT_EQ(answer->cls->host_name, "HV01") << c.wql;
  }
}

// A resource may name the machine as a dot, localhost, its own name in any case, or not at all.
// Slashes become back-slashes, but the namespace keeps the case it was written in, so ROOT\T comes
// back unchanged. Another machine's name gives kServerUnavailable; a missing or unknown namespace
// gives kInvalidNamespace.
TEST(ProviderWire, ConnectAndClassAnswers) {
  auto host = Parse(kMisbehavingFixture);
  ASSERT_NE(host, nullptr);
  struct ConnectCase {
    const char* resource;
    std::uint32_t status;
    const char* wmi_namespace;
  } connects[] = {
      {"\\\\.\\root\\t", wire::kOk, "root\\t"},         {"//localhost/root/t", wire::kOk, "root\\t"},
      {"\\\\hv01\\ROOT\\T", wire::kOk, "ROOT\\T"},      {"root\\t", wire::kOk, "root\\t"},
      {"\\\\other\\root\\t", wire::kServerUnavailable, ""}, {"\\\\.\\root\\missing", wire::kInvalidNamespace, ""},
      {"\\\\.", wire::kInvalidNamespace, ""},
  };
  for (const ConnectCase& c : connects) {
    auto answer = wire::DecodeConnectAnswer(wire::Answer(host, {wire::RequestKind::kConnect, "", c.resource}));
    ASSERT_TRUE(answer.has_value()) << c.resource;
    EXPECT_EQ(answer->status, c.status) << c.resource;
    EXPECT_EQ(answer->wmi_namespace, c.wmi_namespace) << c.resource;
  }
  auto found = wire::DecodeClassAnswer(wire::Answer(host, {wire::RequestKind::kClass, "root\\t", "GOOD"}));
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->status, wire::kOk);
  EXPECT_EQ(found->cls->columns.names(), (std::vector<std::string>{"Name", "Size"}));
  // Asking for an unknown class directly gives kNotFound, while a query on one is refused with
  // kInvalidClass.
  auto missing = wire::DecodeClassAnswer(wire::Answer(host, {wire::RequestKind::kClass, "root\\t", "Nope"}));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, wire::kNotFound);
  // An Error in place of the host still yields a well-formed answer, with the status kFailed.
  auto unread = wire::DecodeQueryAnswer(
      wire::Answer(Error("no such file"), {wire::RequestKind::kQuery, "root\\t", "SELECT * FROM Good"}));
  ASSERT_TRUE(unread.has_value());
  EXPECT_EQ(unread->status, wire::kFailed);
}

// A damaged message is refused, never read past its end: every shortened form of an answer
// and of a request, trailing bytes, and counts or positions beyond what the message holds.
TEST(ProviderWire, DamagedMessagesAreRefused) {
  auto host = Parse(testing::CimTypeFixture());
  ASSERT_NE(host, nullptr);
  const std::string answer =
      wire::Answer(host, {wire::RequestKind::kQuery, "root\\probe", "SELECT * FROM Probe"});
  ASSERT_TRUE(wire::DecodeQueryAnswer(answer).has_value());
  // Cuts the message at each length from 0 to one byte short, so every field boundary and every
  // position inside a field is tried.
  for (std::size_t n = 0; n < answer.size(); ++n) {
    EXPECT_FALSE(wire::DecodeQueryAnswer(answer.substr(0, n)).has_value()) << n << " of " << answer.size();
  }
  EXPECT_FALSE(wire::DecodeQueryAnswer(answer + "x").has_value());
  const std::string request = wire::EncodeRequest({wire::RequestKind::kClass, "root\\t", "Good"});
  for (std::size_t n = 0; n < request.size(); ++n) {
    EXPECT_FALSE(wire::DecodeRequest(request.substr(0, n)).has_value()) << n;
  }
  // The request's first byte is its kind, and 9 is not one the decoder accepts.
  std::string unknown_kind = request;
  unknown_kind[0] = 9;
  EXPECT_FALSE(wire::DecodeRequest(unknown_kind).has_value());

  // An answer of one class with one property and one row, its numbers written out.
  auto small = [](std::uint32_t rows, std::uint32_t values, std::uint32_t column) {
    // The body holds one row with one value whatever the arguments say; they set only the numbers
    // claimed for it, so anything but (1, 1, 0) contradicts the bytes or the class.
    std::string m;
    auto u32 = [&m](std::uint32_t v) {
      // Numbers are written as four bytes, lowest first: 1 becomes 01 00 00 00. A text is its
      // length in this form followed by its bytes.
      for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    u32(wire::kOk);
    u32(1), m += "C";  // name
    u32(0);            // host name
    u32(0), m.push_back(0);  // delay, hang
    u32(1), u32(1), m += "P", m.push_back(8), m.push_back(0), m.push_back(0);  // one string property
    u32(0), u32(0);    // latency, failure
    u32(rows);
    // A row starts with its number of values, and a value carries its column position before its
    // kind byte and content.
    u32(values), u32(column), m.push_back(5), u32(1), m += "v";  // one string value
    return m;
  };
  // The consistent message has to decode first; otherwise the refusals below could come from a
  // mistake in the hand-written layout.
  auto good = wire::DecodeQueryAnswer(small(1, 1, 0));
  ASSERT_TRUE(good.has_value());
  std::vector<wmi::Value> values;
  wire::RowReader reader(*good);
  ASSERT_TRUE(reader.Next(values));
  EXPECT_EQ(Describe(values[0]), "string \"v\"");
  EXPECT_FALSE(wire::DecodeQueryAnswer(small(0xFFFFFFFF, 1, 0)).has_value());  // more rows than bytes
  EXPECT_FALSE(wire::DecodeQueryAnswer(small(1, 2, 0)).has_value());           // more values than properties
  EXPECT_FALSE(wire::DecodeQueryAnswer(small(1, 1, 1)).has_value());           // a position outside the class
}

}  // namespace
}  // namespace hv::sim
